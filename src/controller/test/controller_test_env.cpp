#include "controller_test_env.h"

#include <QtCore/QDir>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "settings/app_settings.h"

namespace {

pid_t g_xvfb_pid = -1;

// Starts Xvfb on a free display; returns the display number or -1.
int StartXvfb() {
  if (std::getenv("QT_QPA_PLATFORM") != nullptr) return -1;
  if (::access("/usr/bin/Xvfb", X_OK) != 0) return -1;
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // The server goes with the test process, and keeps none of its output
    // streams open.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      ::dup2(null_fd, 0);
      ::dup2(null_fd, 1);
      ::dup2(null_fd, 2);
    }
    const std::string fd = std::to_string(fds[1]);
    ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return -1;
  }
  std::string text;
  char c = 0;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') text.push_back(c);
  ::close(fds[0]);
  if (text.empty()) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    return -1;
  }
  g_xvfb_pid = pid;
  return std::atoi(text.c_str());
}

class ControllerQtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    home_ = std::make_unique<QTemporaryDir>();
    qputenv("HOME", home_->path().toUtf8());
    qputenv("XDG_DATA_HOME", (home_->path() + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home_->path() + "/config").toUtf8());
    qputenv("XDG_DOCUMENTS_DIR", (home_->path() + "/Documents").toUtf8());
    qputenv("XDG_RUNTIME_DIR", home_->path().toUtf8());
    const int display = StartXvfb();
    if (display >= 0) {
      qputenv("DISPLAY", QByteArray(":") + QByteArray::number(display));
      qputenv("QT_QPA_PLATFORM", "xcb");
    } else if (qgetenv("QT_QPA_PLATFORM").isEmpty()) {
      qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    static int argc = 1;
    static char name[] = "controller_test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QGuiApplication>(argc, argv);
    QCoreApplication::setOrganizationName("Corvana");
    QCoreApplication::setApplicationName("Corvana Veyra Controller");
    QSettings ini(Rureva::InitFilePath(), QSettings::IniFormat);
    ini.setValue("develop/camera_status_freq", 40);
    ini.sync();
  }
  void TearDown() override {
    app_.reset();
    if (g_xvfb_pid > 0) {
      ::kill(g_xvfb_pid, SIGTERM);
      ::waitpid(g_xvfb_pid, nullptr, 0);
      g_xvfb_pid = -1;
    }
  }

 private:
  std::unique_ptr<QTemporaryDir> home_;
  std::unique_ptr<QGuiApplication> app_;
};

const auto* const kControllerEnv = ::testing::AddGlobalTestEnvironment(new ControllerQtEnvironment);

}  // namespace

bool ControllerTestsUseXvfb() { return g_xvfb_pid > 0; }
