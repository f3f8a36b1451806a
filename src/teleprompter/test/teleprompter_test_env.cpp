#include "teleprompter_test_env.h"

#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "utilities/shell_hooks.h"

namespace {

pid_t g_teleprompter_xvfb_pid = -1;

// Starts Xvfb on a free display (it reports the number it took); returns
// the display number or -1.
int StartTeleprompterXvfb() {
  if (std::getenv("QT_QPA_PLATFORM") != nullptr) return -1;
  if (::access("/usr/bin/Xvfb", X_OK) != 0) return -1;
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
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
  g_teleprompter_xvfb_pid = pid;
  return std::atoi(text.c_str());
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
      qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    static int argc = 1;
    static char name[] = "teleprompter_test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QGuiApplication>(argc, argv);
    QCoreApplication::setOrganizationName("Corvana");
    QCoreApplication::setApplicationName("Corvana Veyra Controller");
  }
  void TearDown() override {
    app_.reset();
    if (g_teleprompter_xvfb_pid > 0) {
      ::kill(g_teleprompter_xvfb_pid, SIGTERM);
      ::waitpid(g_teleprompter_xvfb_pid, nullptr, 0);
      g_teleprompter_xvfb_pid = -1;
    }
  }

 private:
  std::unique_ptr<QGuiApplication> app_;
};

const auto* const kTeleprompterEnv = ::testing::AddGlobalTestEnvironment(new TeleprompterQtEnvironment);

}  // namespace

bool TeleprompterTestsUseXvfb() { return g_teleprompter_xvfb_pid > 0; }

QString TeleprompterTestDataFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}

TeleprompterReports::TeleprompterReports() {
  Rureva::ShellHooks::SetEventReporter(
      [this](const QString& op, const QVariantList& args) { events.emplace_back(op, args); });
}

TeleprompterReports::~TeleprompterReports() { Rureva::ShellHooks::SetEventReporter(nullptr); }

std::vector<QVariantList> TeleprompterReports::Of(const QString& operation) const {
  std::vector<QVariantList> out;
  for (const auto& e : events) {
    if (e.first == operation) out.push_back(e.second);
  }
  return out;
}
