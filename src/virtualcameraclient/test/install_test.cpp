// Installing the camera extension end to end on this machine, through the
// application's client and the view model the interface binds to: the
// stand-in is started as a process of the user, found, replaced and
// stopped, and every state the interface can show is reached.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <QtTest/QSignalSpy>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "appkit/appkit.h"
#include "client_test_env.h"
#include "llog/log_capture.h"
#include "previewer/camera_previewer.h"
#include "coremediaio/shared_defaults.h"
#include "settings/app_settings.h"
#include "virtualcameraclient/mac/virtual_cam_client.h"
#include "virtualcameraclient/virtual_cam_install_controller.h"

namespace {

using vcamtest::FilesWithPrefix;
using vclienttest::ProcessEventsUntil;

bool InstallProcessEnded(pid_t pid) {
  const std::string stat = vcamtest::ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  const char state = stat[stat.rfind(')') + 2];
  return state == 'Z' || state == 'X';
}

// Marks the processes this test starts: they inherit its environment.
const char kOwnerVariable[] = "VEYRA_INSTALL_TEST_OWNER";

std::string OwnerMark() { return std::string(kOwnerVariable) + "=" + std::to_string(::getpid()); }

// The live processes this test started that run the same program as `pid`
// (the extension detaches itself, so they are not its children).
std::set<pid_t> LiveProcessesLike(pid_t pid) {
  std::set<pid_t> found;
  char target[4096] = {};
  const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t n = ::readlink(exe.c_str(), target, sizeof(target) - 1);
  if (n <= 0) return found;
  const std::string program(target, static_cast<size_t>(n));
  const std::string mark = OwnerMark();
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long other = std::strtol(entry->d_name, &end, 10);
    if (other <= 0 || *end != '\0') continue;
    const std::string folder = "/proc/" + std::to_string(other);
    const std::string stat = vcamtest::ReadWholeFile(folder + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) continue;
    const char state = stat[close + 2];
    if (state == 'Z' || state == 'X') continue;
    char link[4096] = {};
    const ssize_t m = ::readlink((folder + "/exe").c_str(), link, sizeof(link) - 1);
    if (m <= 0 || std::string(link, static_cast<size_t>(m)) != program) continue;
    // The environment is a list of texts each ended by a zero byte.
    std::string environ_text = vcamtest::ReadWholeFile(folder + "/environ");
    environ_text.insert(environ_text.begin(), '\0');
    if (environ_text.find('\0' + mark + '\0') != std::string::npos) found.insert(static_cast<pid_t>(other));
  }
  ::closedir(proc);
  return found;
}

class InstallTest : public testing::Test {
 protected:
  void SetUp() override {
    vclienttest::EnsureClientTestApp();
    ::setenv(kOwnerVariable, std::to_string(::getpid()).c_str(), 1);
    kernel_ = vclienttest::FreshVideoKernel();
    ::unsetenv("VEYRA_STANDIN_VERSION");
    Rureva::AppSettings::Singleton()->setMacVirtualCameraRebootCount(0);
    Rureva::AppSettings::Singleton()->setUserUninstallVirtualCamera(false);
    sysext::ManagerOptions options = VirtualCamClient::DefaultManagerOptions();
    options.executable = vcamtest::StandinProgram();
    options.launch = sysext::LaunchMode::kProcess;
    options.video = kernel_;
    options.approval_poll_ms = 100;
    options.boot_module_folders = {folders_.root.path() + "/modules-load.d"};
    options.modules_root = folders_.root.path() + "/modules";
    options_ = options;
    client().SetExtensionManager(std::make_unique<sysext::ExtensionManager>(options));
    system_ = std::dynamic_pointer_cast<platform::appkit::ScriptedSystem>(platform::appkit::CurrentSystem());
    ASSERT_TRUE(system_) << "VEYRA_SIMULATOR gives the scripted system";
    system_->launched.clear();
  }

  void TearDown() override {
    if (const pid_t pid = client().ExtensionManager().RunningExtensionPid()) {
      ::kill(pid, SIGKILL);
      vcamtest::WaitUntil([&] { return InstallProcessEnded(pid); });
    }
    client().SetExtensionManager(nullptr);
    ::unsetenv("VEYRA_STANDIN_VERSION");
    ::unsetenv("VEYRA_EXTENSION_OUTPUT");
  }

  static VirtualCamClient& client() { return VirtualCamClient::GetInstance(); }

  // A manager whose requests start nothing: they fail.
  std::unique_ptr<sysext::ExtensionManager> NothingToStart() const {
    sysext::ManagerOptions options = options_;
    options.executable = folders_.root.path() + "/no-extension-here";
    return std::make_unique<sysext::ExtensionManager>(options);
  }

  size_t SettingsPagesOpened() const {
    size_t n = 0;
    for (const auto& argv : system_->launched) {
      if (argv == std::vector<std::string>{"gnome-control-center", "applications"}) ++n;
    }
    return n;
  }

  vclienttest::ExtensionFolders folders_;
  std::shared_ptr<simvideo::SimVideoKernel> kernel_;
  sysext::ManagerOptions options_;
  std::shared_ptr<platform::appkit::ScriptedSystem> system_;
};

TEST_F(InstallTest, ApprovalActivationUseAndRemoval) {
  Rureva::VirtualCamInstallController view;
  QSignalSpy installed(&view, &Rureva::VirtualCamInstallController::virtualCameraInstallStatus);
  QSignalSpy removed(&view, &Rureva::VirtualCamInstallController::virtualCameraUnInstallStatus);
  QSignalSpy messages(&view, &Rureva::VirtualCamInstallController::systemExtensionMessage);
  QSignalSpy resend(&view, &Rureva::VirtualCamInstallController::requestUpdateVirtualCameraParam);
  EXPECT_FALSE(view.hasVirtualCamera());

  // No loopback device yet: the extension runs and the user is asked.
  view.installVirtualCamera();
  ASSERT_TRUE(ProcessEventsUntil([&] { return client().isOpenSystempreferences(); }));
  EXPECT_EQ(SettingsPagesOpened(), 1u);
  const pid_t pid = client().ExtensionManager().RunningExtensionPid();
  ASSERT_GT(pid, 0);
  // Asked again while the approval is pending: the page opens again and
  // nothing is started.
  const std::set<pid_t> before = LiveProcessesLike(pid);
  ASSERT_EQ(before, std::set<pid_t>{pid});
  view.installVirtualCamera();
  EXPECT_EQ(SettingsPagesOpened(), 2u);
  // The extension that runs is the one that ran, alive, and no second one
  // was launched beside it.
  EXPECT_EQ(client().ExtensionManager().RunningExtensionPid(), pid);
  EXPECT_FALSE(InstallProcessEnded(pid));
  EXPECT_EQ(LiveProcessesLike(pid), before);

  // The user sets up the loopback device.
  vclienttest::PlugVirtualCameraNode(*kernel_);
  ASSERT_TRUE(ProcessEventsUntil([&] { return installed.count() == 1; }));
  // By now a start the second request had set off would show.
  EXPECT_EQ(LiveProcessesLike(pid), before);
  EXPECT_EQ(resend.count(), 1);
  EXPECT_EQ(messages.count(), 0);
  EXPECT_TRUE(view.hasVirtualCamera());
  EXPECT_FALSE(client().isOpenSystempreferences());
  EXPECT_FALSE(client().RestartApp());
  EXPECT_EQ(Rureva::AppSettings::Singleton()->macVirtualCameraRebootCount(), 0);
  EXPECT_EQ(client().ExtensionManager().RunningExtensionPid(), pid);
  EXPECT_EQ(client().GetVirtualCameraDocumentDir().toStdString(), folders_.documents);
  // Usable: a switch reaches the extension by its property.
  client().SwitchCamera();
  EXPECT_TRUE(vcamtest::WaitUntil([&] { return FilesWithPrefix(folders_.records, "swcm-").size() == 1; }));
  // Already installed and current: nothing more to do.
  Rureva::AppSettings::Singleton()->setMacVirtualCameraRebootCount(4);
  view.installVirtualCamera();
  EXPECT_EQ(Rureva::AppSettings::Singleton()->macVirtualCameraRebootCount(), 0);
  EXPECT_FALSE(client().ExtensionManager().Busy());
  {
    // A client told that its activation completes only after a reboot,
    // asked to install while the current extension is usable: no restart
    // is asked for any more.
    VirtualCamClient other;
    other.SetExtensionManager(NothingToStart());
    SystemExtensionActivationDelegate delegate(&other);
    delegate.RequestDidFinishWithResult(sysext::RequestResult::kWillCompleteAfterReboot);
    ASSERT_TRUE(other.RestartApp());
    other.InstallVirtualCamera();
    EXPECT_FALSE(other.RestartApp());
    EXPECT_FALSE(other.ExtensionManager().Busy()) << "nothing to install";
  }

  view.unInstallVirtualCamera();
  ASSERT_TRUE(ProcessEventsUntil([&] { return removed.count() == 1; }));
  EXPECT_TRUE(vcamtest::WaitUntil([&] { return InstallProcessEnded(pid); }));
  EXPECT_EQ(client().ExtensionManager().RunningExtensionPid(), 0);
  EXPECT_TRUE(Rureva::AppSettings::Singleton()->userUnInstallVirtualCamera());
  // The device node is still there, but the user removed the camera.
  EXPECT_FALSE(view.hasVirtualCamera());
}

// The real extension, started by the installation flow on a machine with
// neither a loopback device nor the stream the user is to set up: it is
// activated and keeps running, the interface says it waits for the user,
// and once the stream (a FIFO) appears the extension streams into it
// without a restart.
TEST_F(InstallTest, TheRealExtensionWaitsForItsOutputAndThenStreams) {
  sysext::ManagerOptions options = options_;
  options.executable = VEYRA_REAL_EXTENSION_BIN;
  client().SetExtensionManager(std::make_unique<sysext::ExtensionManager>(options));
  const std::string fifo = folders_.root.path() + "/stream.y4m";
  ::setenv("VEYRA_EXTENSION_OUTPUT", fifo.c_str(), 1);
  Rureva::VirtualCamInstallController view;
  QSignalSpy installed(&view, &Rureva::VirtualCamInstallController::virtualCameraInstallStatus);
  QSignalSpy messages(&view, &Rureva::VirtualCamInstallController::systemExtensionMessage);
  view.installVirtualCamera();
  ASSERT_TRUE(ProcessEventsUntil([&] { return client().isOpenSystempreferences(); })) << messages.count();
  EXPECT_EQ(messages.count(), 0);
  const pid_t pid = client().ExtensionManager().RunningExtensionPid();
  ASSERT_GT(pid, 0);
  // It waits, alive, for as long as nothing is there to stream to.
  EXPECT_FALSE(ProcessEventsUntil([&] { return InstallProcessEnded(pid) || installed.count() > 0; }, 3000));

  // The user sets up the stream: a FIFO with a reader.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(ProcessEventsUntil([&] { return installed.count() == 1; }));
  EXPECT_FALSE(client().isOpenSystempreferences());
  EXPECT_EQ(client().ExtensionManager().RunningExtensionPid(), pid) << "the extension was restarted";
  // Frames come through the FIFO: ffprobe reads the header and frames.
  ::fcntl(reader, F_SETFL, ::fcntl(reader, F_GETFL) & ~O_NONBLOCK);
  const std::string copy = folders_.root.path() + "/copy.y4m";
  {
    std::ofstream out(copy, std::ios::binary);
    std::string header;
    size_t total = 0;
    char buffer[65536];
    while (total < 8u * 1024 * 1024) {
      const ssize_t n = ::read(reader, buffer, sizeof(buffer));
      if (n <= 0) break;
      out.write(buffer, n);
      total += size_t(n);
    }
  }
  ::close(reader);
  FILE* probe = ::popen(("ffprobe -v error -show_entries stream=width,height,codec_name -of csv=p=0 " + copy).c_str(),
                        "r");
  ASSERT_NE(probe, nullptr);
  char line[256] = {0};
  const bool got = std::fgets(line, sizeof(line), probe) != nullptr;
  ::pclose(probe);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(line), "rawvideo,1920,1080\n");
  ::unlink(fifo.c_str());
}

TEST_F(InstallTest, AnExtensionThatStreamsToAFileIsReadyWithoutALoopbackDevice) {
  // The set-up of a machine without the loopback module: the extension
  // streams into a FIFO, and nobody is asked for a device.
  ::setenv("VEYRA_EXTENSION_OUTPUT", (folders_.root.path() + "/stream.y4m").c_str(), 1);
  Rureva::VirtualCamInstallController view;
  QSignalSpy installed(&view, &Rureva::VirtualCamInstallController::virtualCameraInstallStatus);
  QSignalSpy messages(&view, &Rureva::VirtualCamInstallController::systemExtensionMessage);
  view.installVirtualCamera();
  ASSERT_TRUE(ProcessEventsUntil([&] { return installed.count() == 1; }));
  EXPECT_EQ(messages.count(), 0);
  EXPECT_EQ(SettingsPagesOpened(), 0u);
  EXPECT_TRUE(view.hasVirtualCamera());
  EXPECT_EQ(client().GetVirtualCameraDocumentDir().toStdString(), folders_.documents);
  client().SwitchCamera();
  EXPECT_TRUE(vcamtest::WaitUntil([&] { return FilesWithPrefix(folders_.records, "swcm-").size() == 1; }));

  // The extension ends: the camera is not installed any more.
  const pid_t pid = client().ExtensionManager().RunningExtensionPid();
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGKILL);
  ASSERT_TRUE(vcamtest::WaitUntil([&] { return InstallProcessEnded(pid); }));
  EXPECT_TRUE(vcamtest::WaitUntil([&] { return !client().HasVirtualCamera(); }));
}

TEST_F(InstallTest, AnExtensionThatIsNotUsableAsksForRestartsAndPolls) {
  // An old extension: it runs and its loopback device exists, but the
  // application does not use it.
  ::setenv("VEYRA_STANDIN_VERSION", "1.0.71", 1);
  vclienttest::PlugVirtualCameraNode(*kernel_);
  Rureva::VirtualCamInstallController view;
  QSignalSpy installed(&view, &Rureva::VirtualCamInstallController::virtualCameraInstallStatus);
  QSignalSpy messages(&view, &Rureva::VirtualCamInstallController::systemExtensionMessage);

  // The first completed activation asks for the application's restart.
  view.installVirtualCamera();
  ASSERT_TRUE(ProcessEventsUntil([&] { return messages.count() == 1; }));
  EXPECT_EQ(messages.at(0).at(0).toBool(), true);
  EXPECT_EQ(messages.at(0).at(1).toString(), "install_virtualcam_mac_restart_app");
  EXPECT_EQ(messages.at(0).at(2).toString(), "install_virtualcam_mac_restart_app_content2");
  EXPECT_TRUE(client().RestartApp());
  EXPECT_EQ(Rureva::AppSettings::Singleton()->macVirtualCameraRebootCount(), 1);

  // The second replaces the running extension, then polls six times and
  // asks for the computer's restart.
  const pid_t first = client().ExtensionManager().RunningExtensionPid();
  view.installVirtualCamera();
  ASSERT_TRUE(ProcessEventsUntil([&] { return view.checkTimer().isActive(); }));
  EXPECT_NE(client().ExtensionManager().RunningExtensionPid(), first);
  ASSERT_TRUE(ProcessEventsUntil([&] { return messages.count() == 2; }, 60000));
  EXPECT_EQ(messages.at(1).at(0).toBool(), false);
  EXPECT_EQ(messages.at(1).at(1).toString(), "install_virtualcam_mac_restart_pc");
  EXPECT_EQ(messages.at(1).at(2).toString(), "install_virtualcam_mac_restart_pc_content_v2");
  EXPECT_FALSE(view.checkTimer().isActive());
  EXPECT_EQ(view.checkCount(), 0);
  EXPECT_EQ(installed.count(), 0);

  // Polling that finds the camera (the extension was updated meanwhile)
  // reports it and asks for no restart.
  view.installVirtualCamera();
  ASSERT_TRUE(ProcessEventsUntil([&] { return view.checkTimer().isActive(); }));
  cmio::SharedDefaults(VirtualCamClient::kAppGroup).SetStrings({{"version", "1.0.72"}});
  ASSERT_TRUE(ProcessEventsUntil([&] { return installed.count() == 1; }));
  EXPECT_FALSE(view.checkTimer().isActive());
  // The ticks of this poll stay counted.
  EXPECT_GE(view.checkCount(), 1);
  EXPECT_EQ(messages.count(), 2);
  EXPECT_TRUE(view.hasVirtualCamera());
}

TEST_F(InstallTest, ALoopbackModuleLoadedAtBootAsksForTheComputersRestart) {
  utsname system{};
  ASSERT_EQ(::uname(&system), 0);
  const std::string modules = folders_.root.path() + "/modules/" + system.release;
  ASSERT_EQ(::system(("mkdir -p '" + modules + "' '" + folders_.root.path() + "/modules-load.d'").c_str()), 0);
  std::ofstream(modules + "/modules.dep") << "extra/v4l2loopback.ko: kernel/drivers/media/v4l2-core/videodev.ko\n";
  std::ofstream(folders_.root.path() + "/modules-load.d/v4l2loopback.conf") << "v4l2loopback\n";
  Rureva::VirtualCamInstallController view;
  QSignalSpy messages(&view, &Rureva::VirtualCamInstallController::systemExtensionMessage);
  view.installVirtualCamera();
  ASSERT_TRUE(ProcessEventsUntil([&] { return messages.count() == 1; }));
  EXPECT_EQ(messages.at(0).at(0).toBool(), false);
  EXPECT_EQ(messages.at(0).at(1).toString(), "install_virtualcam_mac_restart_pc");
  EXPECT_TRUE(client().RestartApp());
  EXPECT_EQ(client().ActivationDelegate()->lastErrorMessage(), "Error.SystemExtension.CompleteAfterReboot");
}

TEST_F(InstallTest, AFailedRequestShowsTheInterfaceNothingAndKeepsTheReason) {
  sysext::ManagerOptions options = options_;
  options.executable = folders_.root.path() + "/no-extension-here";
  client().SetExtensionManager(std::make_unique<sysext::ExtensionManager>(options));
  Rureva::VirtualCamInstallController view;
  QSignalSpy installed(&view, &Rureva::VirtualCamInstallController::virtualCameraInstallStatus);
  QSignalSpy removed(&view, &Rureva::VirtualCamInstallController::virtualCameraUnInstallStatus);
  QSignalSpy messages(&view, &Rureva::VirtualCamInstallController::systemExtensionMessage);

  view.installVirtualCamera();
  ASSERT_TRUE(ProcessEventsUntil([&] {
    return client().ActivationDelegate()->isError() &&
           client().ActivationDelegate()->lastErrorMessage().contains("no-extension-here");
  }));
  // Nothing is running, so removing it fails too; a failure frees the way
  // for the next request.
  view.unInstallVirtualCamera();
  ASSERT_TRUE(ProcessEventsUntil([&] {
    return client().ActivationDelegate()->lastErrorMessage() == "no camera extension is running";
  }));
  ASSERT_TRUE(ProcessEventsUntil([&] { return !client().ExtensionManager().Busy(); }));
  EXPECT_EQ(installed.count() + removed.count() + messages.count(), 0);
  EXPECT_FALSE(client().isOpenSystempreferences());
  EXPECT_FALSE(view.hasVirtualCamera());
}

// The log lines of one level that carry `text`.
int InstallLogLines(const crv::testing::LogCapture& log, char level, const std::string& text) {
  std::istringstream lines(log.Text());
  int n = 0;
  const std::string mark = std::string(" ") + level + " ";
  for (std::string line; std::getline(lines, line);) {
    if (line.find(mark) != std::string::npos && line.find(text) != std::string::npos) ++n;
  }
  return n;
}

// The delegate of a client of the test's own, told each report of a
// request by hand, as the system would tell it. The client's own requests
// report through its thread's event loop, which these tests do not run, so
// only the reports given here arrive.
TEST_F(InstallTest, EachFinishedRequestReachesTheInterfaceAsItsKindAndTheRebootCountSay) {
  struct Case {
    const char* name;
    bool uninstalling;
    sysext::RequestResult result;
    int count_before;
    int installs;  // virtualCameraInstallSuccess raised (with `restart`)
    int removals;  // virtualCameraUnInstallSuccess raised (with `restart`)
    bool restart;
    int count_after;
    bool restart_required;
    bool user_uninstalled;
    bool installed;
    const char* message;
  } cases[] = {
      {"first completed activation", false, sysext::RequestResult::kCompleted, 0, 1, 0, true, 1, true, false, true, ""},
      {"second completed activation", false, sysext::RequestResult::kCompleted, 1, 1, 0, true, 2, true, false, true, ""},
      {"third completed activation", false, sysext::RequestResult::kCompleted, 2, 1, 0, false, 3, true, false, true, ""},
      {"completed deactivation", true, sysext::RequestResult::kCompleted, 2, 0, 1, true, 2, false, true, true, ""},
      {"activation after a reboot", false, sysext::RequestResult::kWillCompleteAfterReboot, 1, 1, 0, false, 1, true,
       false, false, "Error.SystemExtension.CompleteAfterReboot"},
      {"deactivation after a reboot", true, sysext::RequestResult::kWillCompleteAfterReboot, 1, 0, 1, false, 1, false,
       true, false, "Error.SystemExtension.CompleteAfterReboot"},
      {"a result of no known kind", false, static_cast<sysext::RequestResult>(7), 1, 0, 0, false, 1, false, true, false,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rureva::AppSettings::Singleton()->setMacVirtualCameraRebootCount(c.count_before);
    // The setting from before: only a report that stores it changes it.
    Rureva::AppSettings::Singleton()->setUserUninstallVirtualCamera(true);
    VirtualCamClient client;
    client.SetExtensionManager(NothingToStart());
    if (c.uninstalling) client.UnInstallVirtualCamera();
    QSignalSpy installs(&client, &VirtualCamClient::virtualCameraInstallSuccess);
    QSignalSpy removals(&client, &VirtualCamClient::virtualCameraUnInstallSuccess);
    SystemExtensionActivationDelegate delegate(&client);
    EXPECT_FALSE(delegate.isInstalled());
    EXPECT_FALSE(delegate.isHasUserRequest());
    EXPECT_FALSE(delegate.isError());
    EXPECT_TRUE(delegate.lastErrorMessage().isEmpty());
    crv::testing::LogCapture log;
    delegate.RequestDidFinishWithResult(c.result);
    ASSERT_EQ(installs.count(), c.installs);
    ASSERT_EQ(removals.count(), c.removals);
    if (c.installs > 0) EXPECT_EQ(installs.at(0).at(0).toBool(), c.restart);
    if (c.removals > 0) EXPECT_EQ(removals.at(0).at(0).toBool(), c.restart);
    EXPECT_EQ(Rureva::AppSettings::Singleton()->macVirtualCameraRebootCount(), c.count_after);
    EXPECT_EQ(client.RestartApp(), c.restart_required);
    EXPECT_EQ(Rureva::AppSettings::Singleton()->userUnInstallVirtualCamera(), c.user_uninstalled);
    EXPECT_EQ(delegate.isInstalled(), c.installed);
    EXPECT_FALSE(delegate.isHasUserRequest());
    EXPECT_EQ(delegate.lastErrorMessage().toStdString(), c.message);
    const bool completed = c.result == sysext::RequestResult::kCompleted;
    EXPECT_EQ(InstallLogLines(log, 'I', "successed active system extension"), completed ? 1 : 0) << log.Text();
    EXPECT_EQ(InstallLogLines(log, 'I', "active system extension :Error.SystemExtension.CompleteAfterReboot"),
              *c.message != '\0' ? 1 : 0)
        << log.Text();
    if (c.installs + c.removals == 0) continue;
    // The removal is over: the next completed request is an activation.
    installs.clear();
    removals.clear();
    delegate.RequestDidFinishWithResult(sysext::RequestResult::kCompleted);
    EXPECT_EQ(installs.count(), 1);
    EXPECT_EQ(removals.count(), 0);
    EXPECT_FALSE(Rureva::AppSettings::Singleton()->userUnInstallVirtualCamera());
  }
}

TEST_F(InstallTest, AnApprovalRequestOpensTheSettingsAndAFailureKeepsItsReasonAndEndsTheRemoval) {
  struct Case {
    const char* name;
    long code;
    const char* description;
    const char* kept;
    const char* logged;
  } cases[] = {
      {"not in the applications folder", sysext::kErrorUnsupportedParentBundleLocation, "moved",
       "Error.SystemExtension.WrongLocation", "failed to active system extension :Error.SystemExtension.WrongLocation"},
      {"any other failure", sysext::kErrorValidationFailed, "the extension is damaged", "the extension is damaged",
       "failed to active system extension :OSSystemExtensionErrorCode 9 (\"the extension is damaged\")"},
      {"an unknown code", 42, "", "", "failed to active system extension :OSSystemExtensionErrorCode 42 (\"\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualCamClient client;
    client.SetExtensionManager(NothingToStart());
    SystemExtensionActivationDelegate delegate(&client);
    const size_t pages = SettingsPagesOpened();
    {
      crv::testing::LogCapture log;
      delegate.RequestNeedsUserApproval();
      EXPECT_EQ(InstallLogLines(log, 'I', "requestNeedsUserApproval~~~~~~~~~~~"), 1) << log.Text();
    }
    EXPECT_TRUE(delegate.isHasUserRequest());
    EXPECT_FALSE(delegate.isInstalled());
    EXPECT_EQ(SettingsPagesOpened(), pages + 1);

    client.UnInstallVirtualCamera();
    QSignalSpy installs(&client, &VirtualCamClient::virtualCameraInstallSuccess);
    QSignalSpy removals(&client, &VirtualCamClient::virtualCameraUnInstallSuccess);
    crv::testing::LogCapture log;
    sysext::Error error;
    error.code = c.code;
    error.description = c.description;
    delegate.RequestDidFailWithError(error);
    EXPECT_TRUE(delegate.isError());
    EXPECT_EQ(delegate.lastErrorMessage().toStdString(), c.kept);
    EXPECT_EQ(InstallLogLines(log, 'E', c.logged), 1) << log.Text();
    // The interface hears nothing, and the approval still counts as asked.
    EXPECT_EQ(installs.count() + removals.count(), 0);
    EXPECT_TRUE(delegate.isHasUserRequest());
    EXPECT_FALSE(delegate.isInstalled());
    // The removal ended with the failure: a request that completes now is
    // an activation.
    delegate.RequestDidFinishWithResult(sysext::RequestResult::kCompleted);
    EXPECT_EQ(installs.count(), 1);
    EXPECT_EQ(removals.count(), 0);
    EXPECT_TRUE(delegate.isInstalled());
    EXPECT_FALSE(delegate.isHasUserRequest());
  }
}

TEST_F(InstallTest, AnInstalledExtensionIsAlwaysReplacedWhateverTheTwoVersions) {
  VirtualCamClient client;
  SystemExtensionActivationDelegate delegate(&client);
  for (const char* existing : {"1.0.71", "1.0.72", "1.0.73"}) {
    SCOPED_TRACE(existing);
    crv::testing::LogCapture log;
    EXPECT_EQ(delegate.ActionForReplacingExtension({"id", existing, "b1"}, {"id", "1.0.72", "b2"}),
              sysext::ReplacementAction::kReplace);
    EXPECT_EQ(InstallLogLines(log, 'I',
                              std::string("active system extension :camera-extension: Replacement requested. Existing "
                                          "version: ") +
                                  existing + " (b1), new version: 1.0.72 (b2). Replacing..."),
              1)
        << log.Text();
  }
}

TEST_F(InstallTest, ARemovalAsksOnceWhileOneIsPending) {
  VirtualCamClient client;
  client.SetExtensionManager(NothingToStart());
  crv::testing::LogCapture log;
  client.UnInstallVirtualCamera();
  client.UnInstallVirtualCamera();
  EXPECT_EQ(InstallLogLines(log, 'I', "begin install cmois system Extension"), 2) << log.Text();
  EXPECT_EQ(InstallLogLines(log, 'I', "end install cmois system Extension"), 1) << log.Text();
  // An activation asked for meanwhile ends the removal's claim.
  QSignalSpy removals(&client, &VirtualCamClient::virtualCameraUnInstallSuccess);
  QSignalSpy installs(&client, &VirtualCamClient::virtualCameraInstallSuccess);
  client.InstallVirtualCamera();
  EXPECT_EQ(InstallLogLines(log, 'I', "begin install cmois system Extension"), 3) << log.Text();
  client.NotifyAppNeedToReboot();
  EXPECT_EQ(removals.count(), 0);
  EXPECT_EQ(installs.count(), 1);
}

// The view model's answers to a finished activation, its check ticks and a
// finished removal, with no virtual camera usable.
TEST_F(InstallTest, AnActivationWithoutAUsableCameraAsksForTheRestartTheCountCalls) {
  struct Case {
    int count;
    bool app_restart;
    bool polls;
    bool message_enable;
  } cases[] = {{0, true, false, true}, {1, true, false, true}, {1, false, false, false},
               {2, true, true, false},  {5, false, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "count " << c.count << ", app restart " << c.app_restart);
    Rureva::VirtualCamInstallController view;
    QSignalSpy messages(&view, &Rureva::VirtualCamInstallController::systemExtensionMessage);
    QSignalSpy installed(&view, &Rureva::VirtualCamInstallController::virtualCameraInstallStatus);
    QSignalSpy resend(&view, &Rureva::VirtualCamInstallController::requestUpdateVirtualCameraParam);
    Rureva::AppSettings::Singleton()->setMacVirtualCameraRebootCount(c.count);
    view.onVirtualCameraInstallSuccess(c.app_restart);
    EXPECT_EQ(view.checkTimer().isActive(), c.polls);
    EXPECT_EQ(view.checkTimer().interval(), 1000);
    EXPECT_EQ(installed.count() + resend.count(), 0);
    EXPECT_FALSE(view.hasVirtualCamera());
    if (c.polls) {
      EXPECT_EQ(messages.count(), 0);
      continue;
    }
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages.at(0).at(0).toBool(), c.message_enable);
    EXPECT_EQ(messages.at(0).at(1).toString(),
              c.message_enable ? "install_virtualcam_mac_restart_app" : "install_virtualcam_mac_restart_pc");
    EXPECT_EQ(messages.at(0).at(2).toString(), c.message_enable ? "install_virtualcam_mac_restart_app_content2"
                                                                : "install_virtualcam_mac_restart_pc_content_v2");
  }
}

TEST_F(InstallTest, SixChecksThatFindNothingAskForTheComputersRestart) {
  Rureva::VirtualCamInstallController view;
  QSignalSpy messages(&view, &Rureva::VirtualCamInstallController::systemExtensionMessage);
  QSignalSpy installed(&view, &Rureva::VirtualCamInstallController::virtualCameraInstallStatus);
  Rureva::AppSettings::Singleton()->setMacVirtualCameraRebootCount(2);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    view.onVirtualCameraInstallSuccess(true);
    ASSERT_TRUE(view.checkTimer().isActive());
    for (int tick = 1; tick <= 5; ++tick) {
      view.onCheckVirtualCameraStatusTimeout();
      EXPECT_EQ(view.checkCount(), tick);
      EXPECT_TRUE(view.checkTimer().isActive());
    }
    EXPECT_EQ(messages.count(), round);
    view.onCheckVirtualCameraStatusTimeout();
    // The sixth: the polling ends and starts from nothing the next time.
    EXPECT_FALSE(view.checkTimer().isActive());
    EXPECT_EQ(view.checkCount(), 0);
    ASSERT_EQ(messages.count(), round + 1);
    EXPECT_EQ(messages.at(round).at(0).toBool(), false);
    EXPECT_EQ(messages.at(round).at(1).toString(), "install_virtualcam_mac_restart_pc");
    EXPECT_EQ(messages.at(round).at(2).toString(), "install_virtualcam_mac_restart_pc_content_v2");
  }
  EXPECT_EQ(installed.count(), 0);
}

// The count of checks runs on across polls: a camera found on the third
// tick leaves it at 3, so the next polling run asks for the computer's
// restart after three more; a camera found on the sixth tick is reported
// and the restart is asked for all the same.
TEST_F(InstallTest, TheCheckCountRunsOnAcrossPollsAndEndsAtSix) {
  Rureva::VirtualCamInstallController view;
  QSignalSpy messages(&view, &Rureva::VirtualCamInstallController::systemExtensionMessage);
  QSignalSpy installed(&view, &Rureva::VirtualCamInstallController::virtualCameraInstallStatus);
  vcamtest::StandinProcess standin;
  int node = -1;
  const auto appear = [&] {
    node = vclienttest::PlugVirtualCameraNode(*kernel_);
    ASSERT_TRUE(standin.Start(folders_.StandinOptions()));
    ASSERT_TRUE(client().HasVirtualCamera());
  };
  const auto vanish = [&] {
    ASSERT_EQ(standin.Stop(), 0);
    kernel_->Unplug(node);
    ASSERT_FALSE(client().HasVirtualCamera());
  };
  const auto poll = [&] {
    Rureva::AppSettings::Singleton()->setMacVirtualCameraRebootCount(2);
    view.onVirtualCameraInstallSuccess(true);
    ASSERT_TRUE(view.checkTimer().isActive());
  };

  ASSERT_NO_FATAL_FAILURE(poll());
  view.onCheckVirtualCameraStatusTimeout();
  view.onCheckVirtualCameraStatusTimeout();
  ASSERT_NO_FATAL_FAILURE(appear());
  view.onCheckVirtualCameraStatusTimeout();
  EXPECT_EQ(installed.count(), 1);
  EXPECT_FALSE(view.checkTimer().isActive());
  EXPECT_EQ(view.checkCount(), 3);
  EXPECT_EQ(messages.count(), 0);

  ASSERT_NO_FATAL_FAILURE(vanish());
  ASSERT_NO_FATAL_FAILURE(poll());
  view.onCheckVirtualCameraStatusTimeout();
  view.onCheckVirtualCameraStatusTimeout();
  EXPECT_TRUE(view.checkTimer().isActive());
  EXPECT_EQ(messages.count(), 0);
  ASSERT_NO_FATAL_FAILURE(appear());
  // The sixth tick in all, and it finds the camera.
  view.onCheckVirtualCameraStatusTimeout();
  EXPECT_EQ(installed.count(), 2);
  EXPECT_FALSE(view.checkTimer().isActive());
  EXPECT_EQ(view.checkCount(), 0);
  ASSERT_EQ(messages.count(), 1);
  EXPECT_EQ(messages.at(0).at(0).toBool(), false);
  EXPECT_EQ(messages.at(0).at(1).toString(), "install_virtualcam_mac_restart_pc");
  EXPECT_EQ(messages.at(0).at(2).toString(), "install_virtualcam_mac_restart_pc_content_v2");
  ASSERT_EQ(standin.Stop(), 0);
}

// With the current extension running and its loopback device present.
TEST_F(InstallTest, AUsableCameraIsReportedOnceWithTheSettingsSentAgain) {
  vclienttest::PlugVirtualCameraNode(*kernel_);
  vcamtest::StandinProcess standin;
  ASSERT_TRUE(standin.Start(folders_.StandinOptions()));
  ASSERT_TRUE(client().HasVirtualCamera());
  std::vector<std::string> order;
  Rureva::VirtualCamInstallController view;
  QObject::connect(&view, &Rureva::VirtualCamInstallController::virtualCameraInstallStatus, &view,
                   [&] { order.push_back("installed"); });
  QObject::connect(&view, &Rureva::VirtualCamInstallController::requestUpdateVirtualCameraParam, &view,
                   [&] { order.push_back("resend"); });
  QObject::connect(&view, &Rureva::VirtualCamInstallController::hasVirtualCameraChanged, &view,
                   [&] { order.push_back("changed"); });
  QSignalSpy messages(&view, &Rureva::VirtualCamInstallController::systemExtensionMessage);

  // A finished activation: the reboot count is reset by finding the camera
  // before it is looked at, so however high it was nothing polls.
  Rureva::AppSettings::Singleton()->setMacVirtualCameraRebootCount(5);
  Rureva::AppSettings::Singleton()->setUserUninstallVirtualCamera(true);
  view.onVirtualCameraInstallSuccess(false);
  EXPECT_EQ(order, (std::vector<std::string>{"changed", "resend", "installed"}));
  EXPECT_FALSE(view.checkTimer().isActive());
  EXPECT_EQ(Rureva::AppSettings::Singleton()->macVirtualCameraRebootCount(), 0);
  EXPECT_TRUE(Rureva::AppSettings::Singleton()->userUnInstallVirtualCamera());
  // The cached answer while the user's removal is the last word: true now.
  EXPECT_TRUE(view.hasVirtualCamera());
  order.clear();
  view.onVirtualCameraInstallSuccess(true);
  EXPECT_EQ(order, (std::vector<std::string>{"resend", "installed"})) << "no change to announce";

  // A check tick that finds it: the other order, and the removal is over.
  Rureva::AppSettings::Singleton()->setMacVirtualCameraRebootCount(2);
  Rureva::AppSettings::Singleton()->setUserUninstallVirtualCamera(true);
  view.enableHasVirtualCamera(false);
  order.clear();
  view.onCheckVirtualCameraStatusTimeout();
  EXPECT_EQ(order, (std::vector<std::string>{"changed", "installed", "resend"}));
  EXPECT_FALSE(Rureva::AppSettings::Singleton()->userUnInstallVirtualCamera());
  EXPECT_EQ(messages.count(), 0);

  // A finished removal: the cached answer goes false and the preview
  // leaves the virtual camera.
  QSignalSpy removed(&view, &Rureva::VirtualCamInstallController::virtualCameraUnInstallStatus);
  Rureva::AppSettings::Singleton()->setUserUninstallVirtualCamera(true);
  order.clear();
  view.onVirtualCameraUnInstallSuccess(true);
  EXPECT_EQ(order, (std::vector<std::string>{"changed"}));
  EXPECT_EQ(removed.count(), 1);
  EXPECT_FALSE(Rureva::CameraPreviewer::Singleton()->isVirtual());
  EXPECT_FALSE(view.hasVirtualCamera()) << "the user's removal is the last word, whatever runs";
  Rureva::AppSettings::Singleton()->setUserUninstallVirtualCamera(false);
  EXPECT_TRUE(view.hasVirtualCamera()) << "otherwise the live answer";
  ASSERT_EQ(standin.Stop(), 0);
}

TEST_F(InstallTest, TheWritablePropertiesAnnounceOnlyAChange) {
  Rureva::VirtualCamInstallController view;
  EXPECT_TRUE(view.supportVirtualCamera());
  EXPECT_TRUE(view.supportVulkan());
  EXPECT_EQ(view.checkCount(), 0);
  EXPECT_FALSE(view.checkTimer().isActive());
  QSignalSpy support(&view, &Rureva::VirtualCamInstallController::supportVirtualCameraChanged);
  QSignalSpy vulkan(&view, &Rureva::VirtualCamInstallController::supportVulkanChanged);
  QSignalSpy has(&view, &Rureva::VirtualCamInstallController::hasVirtualCameraChanged);
  Rureva::AppSettings::Singleton()->setUserUninstallVirtualCamera(true);  // the cached answer is read
  for (bool value : {true, false, false, true}) {
    view.enableSupportVirtualCamera(value);
    view.enableSupportVulkan(value);
    view.enableHasVirtualCamera(!value);
    EXPECT_EQ(view.supportVirtualCamera(), value);
    EXPECT_EQ(view.supportVulkan(), value);
    EXPECT_EQ(view.hasVirtualCamera(), !value);
  }
  EXPECT_EQ(support.count(), 2);
  EXPECT_EQ(vulkan.count(), 2);
  EXPECT_EQ(has.count(), 2);
}

}  // namespace
