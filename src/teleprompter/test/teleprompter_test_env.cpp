/*
 * Prepares the process in which the Qt tests run. Before the first test, a global environment
 * points the home and XDG variables at a temporary folder, picks a display platform and creates
 * the one application object. The free functions and the report recorder below serve the tests
 * themselves.
 */
#include "teleprompter_test_env.h"

#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <gtest/gtest.h>


#include <cstdlib>
#include <memory>
#include <string>

#include "utilities/shell_hooks.h"
#include "testing/xvfb_session.h"

namespace {

xvfb_session::Server g_teleprompter_xvfb;

// Starts Xvfb on a free display unless a platform is chosen already; returns
// the display number or -1.
int StartTeleprompterXvfb() {
  if (std::getenv("QT_QPA_PLATFORM") != nullptr) return -1;
  return g_teleprompter_xvfb.Start();
}

std::unique_ptr<QTemporaryDir> g_teleprompter_home;

class TeleprompterQtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    g_teleprompter_home = std::make_unique<QTemporaryDir>();
    const QString home = g_teleprompter_home->path();
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_DATA_HOME", (home + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + "/config").toUtf8());
    qputenv("XDG_RUNTIME_DIR", home.toUtf8());
    const int display = StartTeleprompterXvfb();
    if (display >= 0) {
      qputenv("DISPLAY", QByteArray(":") + QByteArray::number(display));
      qputenv("QT_QPA_PLATFORM", "xcb");
    } else if (qgetenv("QT_QPA_PLATFORM").isEmpty()) {
      // Reached when Xvfb gave no display, or when the variable is set but empty: the start is
      // then skipped with -1, yet a platform is still needed.
      qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // QGuiApplication keeps references to argc and argv, so they must outlive this function.
    static int argc = 1;
    static char name[] = "teleprompter_test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QGuiApplication>(argc, argv);
    QCoreApplication::setOrganizationName("Corvana");
    QCoreApplication::setApplicationName("Corvana Veyra Controller");
  }
  void TearDown() override {
    // The application goes first, while the X server it may be connected to still runs.
    app_.reset();
    g_teleprompter_xvfb.Stop();
  }

 private:
  std::unique_ptr<QGuiApplication> app_;
};

// Registers during static initialisation; googletest owns and deletes the object.
const auto* const kTeleprompterEnv = ::testing::AddGlobalTestEnvironment(new TeleprompterQtEnvironment);

}  // namespace

bool TeleprompterTestsUseXvfb() { return g_teleprompter_xvfb.Running(); }

QString TeleprompterTestDataFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}

TeleprompterReports::TeleprompterReports() {
  Rureva::ShellHooks::SetEventReporter(
      [this](const QString& op, const QVariantList& args) { events.emplace_back(op, args); });
}

// The reporter captured `this`, so it must not outlive the object.
TeleprompterReports::~TeleprompterReports() { Rureva::ShellHooks::SetEventReporter(nullptr); }

std::vector<QVariantList> TeleprompterReports::Of(const QString& operation) const {
  std::vector<QVariantList> out;
  for (const auto& e : events) {
    if (e.first == operation) out.push_back(e.second);
  }
  return out;
}
