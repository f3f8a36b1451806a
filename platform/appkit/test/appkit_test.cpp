#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "appkit/appkit.h"

namespace {

namespace appkit = platform::appkit;

TEST(AppkitLinuxTest, ReadsMachineFactsFromTheKernel) {
  auto system = appkit::CreateLinuxSystem();
  EXPECT_NE(appkit::CpuModel(*system), "");
  EXPECT_GT(appkit::PhysicalMemoryMiB(*system), 16.0);
  EXPECT_NE(appkit::OsVersion(*system), "");
}

TEST(AppkitLinuxTest, LaunchReportsWhetherTheProgramStarted) {
  auto system = appkit::CreateLinuxSystem();
  EXPECT_TRUE(system->Launch({"true"}));
  EXPECT_FALSE(system->Launch({"/nonexistent/program-that-does-not-exist"}));
  EXPECT_FALSE(system->Launch({}));
}

TEST(AppkitLinuxTest, SoundServerAbsenceIsReportedNotPretended) {
  ::setenv("PULSE_SERVER", "unix:/nonexistent/pulse/native", 1);
  auto system = appkit::CreateLinuxSystem();
  std::vector<appkit::AudioSource> sources;
  EXPECT_FALSE(system->ListAudioSources(&sources));
  EXPECT_EQ(appkit::MicrophonePermission(*system), appkit::kNotDetermined);
  ::unsetenv("PULSE_SERVER");
}

TEST(AppkitScriptedTest, OsReleaseQuotingAndFallbacks) {
  appkit::ScriptedSystem s;
  s.files = {{"/etc/os-release", "PRETTY_NAME='Plain OS 1'\n"}};
  EXPECT_EQ(appkit::OsVersion(s), "Plain OS 1");
  s.files = {{"/etc/os-release", "PRETTY_NAME=\n"}};
  EXPECT_EQ(appkit::OsVersion(s), "Unknown");
  EXPECT_FALSE(appkit::OpenSettingsPage(s, "/usr/bin/evil"));
  EXPECT_TRUE(s.launched.empty());
}

// Sets (or with null, unsets) an environment variable for the life of the
// object.
class EnvScope {
 public:
  EnvScope(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value) ::setenv(name, value, 1); else ::unsetenv(name);
  }
  ~EnvScope() {
    if (had_) ::setenv(name_, old_.c_str(), 1); else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

// A private session bus in a 0700 folder; with `portal_activatable` its
// service folder offers the desktop portal (started on demand, never here).
class PrivateSessionBus {
 public:
  explicit PrivateSessionBus(bool portal_activatable) {
    char pattern[] = "/tmp/appkit-bus-XXXXXX";
    if (!::mkdtemp(pattern)) return;
    folder_ = pattern;
    ::mkdir((folder_ + "/services").c_str(), 0700);
    if (portal_activatable) {
      std::ofstream(folder_ + "/services/portal.service")
          << "[D-BUS Service]\nName=org.freedesktop.portal.Desktop\nExec=/bin/false\n";
    }
    std::ofstream(folder_ + "/bus.conf")
        << "<busconfig><type>session</type><listen>unix:path=" << folder_ << "/bus</listen>"
        << "<auth>EXTERNAL</auth><servicedir>" << folder_ << "/services</servicedir>"
        << "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
        << "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      const std::string config = "--config-file=" + folder_ + "/bus.conf";
      const std::string print = "--print-address=" + std::to_string(fds[1]);
      ::execlp("dbus-daemon", "dbus-daemon", "--nofork", print.c_str(), config.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    char c = 0;
    while (pid_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') address_.push_back(c);
    ::close(fds[0]);
  }
  ~PrivateSessionBus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (!folder_.empty()) std::system(("rm -rf '" + folder_ + "'").c_str());
  }
  const std::string& address() const { return address_; }
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
  std::string address_;
  pid_t pid_ = -1;
};

// The real backend asks the session bus whether the portal is there; under
// Wayland screen capture is granted only then, under X11 with a display.
TEST(AppkitLinuxTest, ScreenCaptureFollowsTheDisplayAndThePortal) {
  if (::access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_FAIL() << "no dbus-daemon";
  PrivateSessionBus with_portal(true);
  PrivateSessionBus without_portal(false);
  ASSERT_FALSE(with_portal.address().empty());
  ASSERT_FALSE(without_portal.address().empty());
  const EnvScope runtime("XDG_RUNTIME_DIR", with_portal.folder().c_str());  // its "bus" socket, no address
  const struct {
    const char* name;
    const char* bus;
    const char* wayland;
    const char* display;
    int permission;
  } cases[] = {
      {"wayland with the portal", with_portal.address().c_str(), "wayland-0", nullptr, appkit::kGranted},
      {"wayland and xwayland, portal", with_portal.address().c_str(), "wayland-0", ":0", appkit::kGranted},
      {"wayland without the portal", without_portal.address().c_str(), "wayland-0", ":0", appkit::kDenied},
      {"wayland, bus gone", "unix:path=/nonexistent/bus", "wayland-0", nullptr, appkit::kDenied},
      {"wayland, the runtime folder's bus", nullptr, "wayland-0", nullptr, appkit::kGranted},
      {"x11", without_portal.address().c_str(), nullptr, ":5", appkit::kGranted},
      {"no display", with_portal.address().c_str(), nullptr, nullptr, appkit::kDenied},
  };
  auto system = appkit::CreateLinuxSystem();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const EnvScope bus("DBUS_SESSION_BUS_ADDRESS", c.bus);
    const EnvScope wayland("WAYLAND_DISPLAY", c.wayland);
    const EnvScope display("DISPLAY", c.display);
    EXPECT_EQ(appkit::ScreenCapturePermission(*system), c.permission);
  }
}

// The simulated application answers with the display it really runs on,
// unless a test scripts the display.
TEST(AppkitSimulatedTest, TheDisplayIsTheRealOneUnlessScripted) {
  const EnvScope simulator("VEYRA_SIMULATOR", "1");
  const EnvScope wayland("WAYLAND_DISPLAY", nullptr);
  const EnvScope bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  appkit::SetCurrentSystem(nullptr);
  auto system = appkit::CurrentSystem();
  ASSERT_NE(std::dynamic_pointer_cast<appkit::ScriptedSystem>(system), nullptr);
  {
    const EnvScope display("DISPLAY", ":7");
    EXPECT_EQ(appkit::ScreenCapturePermission(*system), appkit::kGranted);
  }
  {
    const EnvScope display("DISPLAY", nullptr);
    EXPECT_EQ(appkit::ScreenCapturePermission(*system), appkit::kDenied);
  }
  auto scripted = std::dynamic_pointer_cast<appkit::ScriptedSystem>(system);
  scripted->displayFromScript = true;
  scripted->env = {{"WAYLAND_DISPLAY", "wayland-1"}};
  scripted->sessionServices = {"org.freedesktop.portal.Desktop"};
  const EnvScope display("DISPLAY", ":7");
  EXPECT_EQ(appkit::ScreenCapturePermission(*system), appkit::kGranted);
  scripted->sessionServices.clear();
  EXPECT_EQ(appkit::ScreenCapturePermission(*system), appkit::kDenied);
  appkit::SetCurrentSystem(nullptr);
}

}  // namespace
