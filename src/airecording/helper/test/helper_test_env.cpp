#include "helper_test_env.h"

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>

#include <cstdlib>
#include <memory>
#include <string>

#include "airecording/helper/ai_record_params_manager.h"
#include "testing/xvfb_session.h"

namespace {

xvfb_session::Server g_helper_xvfb;
std::string g_helper_display;

// One X screen shown as two monitors side by side, as a desktop with two
// displays lays them out: RandR monitors of different sizes, the left one
// on the screen's output.
bool SplitIntoTwoMonitors(const std::string& display) {
  const std::string prefix = "DISPLAY=" + display + " xrandr ";
  return std::system((prefix + "--setmonitor veyra-left 700/185x480/127+0+0 screen >/dev/null").c_str()) == 0 &&
         std::system((prefix + "--setmonitor veyra-right 580/153x360/95+700+0 none >/dev/null").c_str()) == 0;
}

// The store path is fixed for the life of the process, so the whole test
// program shares one private data folder, set before the first lookup. The
// screen grabs need a real X server, started before the application.
class HelperTestEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(dir_->isValid());
    qputenv("XDG_DATA_HOME", dir_->path().toUtf8());
    qputenv("XDG_RUNTIME_DIR", dir_->path().toUtf8());
    // The grabs are of the test's own X server, never a desktop's portal.
    qunsetenv("WAYLAND_DISPLAY");
    if (g_helper_xvfb.Start({"1280x480x24"}, {"-noreset"}) >= 0 && SplitIntoTwoMonitors(g_helper_xvfb.Display())) {
      g_helper_display = g_helper_xvfb.Display();
      qputenv("DISPLAY", QByteArray::fromStdString(g_helper_display));
      qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
      g_helper_xvfb.Stop();
      qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    static int argc = 1;
    static char arg0[] = "airecording_helper_test";
    static char* argv[] = {arg0, nullptr};
    app_ = std::make_unique<QGuiApplication>(argc, argv);
    ASSERT_TRUE(Rureva::StoreFilePath().startsWith(dir_->path()));
  }
  void TearDown() override {
    app_.reset();
    g_helper_xvfb.Stop();
    dir_.reset();
  }

 private:
  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<QGuiApplication> app_;
};

const auto* const kHelperTestEnvironment =
    ::testing::AddGlobalTestEnvironment(new HelperTestEnvironment);  // gtest owns it

}  // namespace

std::string HelperTestDisplay() { return g_helper_display; }
