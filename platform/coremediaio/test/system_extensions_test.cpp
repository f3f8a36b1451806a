// Activation and deactivation of the camera extension on this machine:
// the real stand-in executable started, found, replaced and stopped as a
// process of the user, and every failure a request can report.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "coremediaio/cmio.h"
#include "coremediaio/dispatch_queue.h"
#include "coremediaio/hardware.h"
#include "coremediaio/runtime_folder.h"
#include "coremediaio/system_extensions.h"
#include "sim_video.h"
#include "standin_process.h"

namespace {

using vcamtest::ReadWholeFile;
using vcamtest::WaitUntil;

// Also the name of the systemd unit in the user-service test, with ".service" added. A request
// with another identifier fails with kErrorExtensionNotFound.
constexpr char kSysextIdentifier[] = "com.corvana.veyracontroller.camera-extension";
constexpr char kSysextDeviceUid[] = "4BA85DDE-7965-43F0-BEF3-EF2BD91FB4D3";
// Shared by the manager's options and the simulated node of PlugLoopback(); the two must agree for
// the manager to recognise the loopback device.
constexpr char kSysextLabel[] = "Corvana Virtual Camera";

// Turns the callbacks into short strings in the order they came, such as "replace?", "finished:0"
// or "failed:" with the code, so a test can compare a whole course of events at once. The
// callbacks run on the fixture's queue while the test thread looks on, so everything is kept under
// one mutex and the getters return copies.
class RecordingDelegate : public sysext::RequestDelegate {
 public:
  sysext::ReplacementAction ActionForReplacingExtension(const sysext::ExtensionProperties& existing,
                                                        const sysext::ExtensionProperties& replacement) override {
    // The properties are stored under the same lock as the event, so a test that has seen
    // "replace?" also finds both sets of properties. The answer is read here, which is why
    // Answer() has to be called before the request is submitted.
    std::lock_guard<std::mutex> lock(mutex_);
    existing_ = existing;
    replacement_ = replacement;
    events_.push_back("replace?");
    return answer_;
  }
  void RequestNeedsUserApproval() override { Add("approval"); }
  void RequestDidFinishWithResult(sysext::RequestResult result) override {
    Add("finished:" + std::to_string(int(result)));
  }
  void RequestDidFailWithError(const sysext::Error& error) override {
    // Description and event go in under one lock: whoever sees "failed:" can read the reason right
    // away.
    std::lock_guard<std::mutex> lock(mutex_);
    description_ = error.description;
    events_.push_back("failed:" + std::to_string(error.code));
  }

  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  // `n` counts all events since the delegate was made, not new ones. A test that uses one delegate
  // for two plain requests waits for 1 and then for 2.
  bool WaitFor(size_t n) {
    return WaitUntil([&] { return events().size() >= n; });
  }
  void Answer(sysext::ReplacementAction answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = answer;
  }
  sysext::ExtensionProperties existing() {
    std::lock_guard<std::mutex> lock(mutex_);
    return existing_;
  }
  sysext::ExtensionProperties replacement() {
    std::lock_guard<std::mutex> lock(mutex_);
    return replacement_;
  }
  std::string description() {
    std::lock_guard<std::mutex> lock(mutex_);
    return description_;
  }

 private:
  // Takes the mutex itself, so it must not be called with the mutex held. The two callbacks that
  // store more than the event push it directly for that reason.
  void Add(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
  }
  std::mutex mutex_;
  std::vector<std::string> events_;
  // Replacement is the default, so a test has to call Answer() just to cancel.
  sysext::ReplacementAction answer_ = sysext::ReplacementAction::kReplace;
  sysext::ExtensionProperties existing_;
  sysext::ExtensionProperties replacement_;
  std::string description_;
};

// Reads the fields after the last ')', because the program's name before it may hold spaces. From
// "77 (cam) S 1 77" the state is 'S' and the parent 1. The process must still exist: with nothing
// to read, substr would throw.
pid_t ParentOf(pid_t pid) {
  std::string stat = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream in(stat.substr(stat.rfind(')') + 2));
  char state = 0;
  long parent = 0;
  in >> state >> parent;
  return pid_t(parent);
}

// A process whose stat cannot be read is gone. A zombie counts as ended as well: it runs no more
// code, and when its entry disappears depends on its parent, which for a detached extension is not
// this test.
bool ProcessEnded(pid_t pid) {
  const std::string stat = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  const char state = stat[stat.rfind(')') + 2];
  return state == 'Z' || state == 'X';
}

// Starts real processes but keeps the rest in the test's own root folder: the runtime folder, the
// documents, the module folders, and a simulated video kernel in place of the machine's devices.
// The extension outlives the manager that started it, so TearDown has to look for one and end it.
class SystemExtensionsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.path().empty());
    runtime_ = root_.path() + "/veyra-virtual-camera";
    // The extension inherits this process's environment.
    saved_runtime_ = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
    ::setenv("XDG_RUNTIME_DIR", root_.path().c_str(), 1);
    ::setenv("VEYRA_STANDIN_DOCUMENTS", (root_.path() + "/docs").c_str(), 1);
    ::unsetenv("VEYRA_STANDIN_FAIL");
    // From here on the options describe a manager that is a stranger to the machine. Tests change
    // single fields before they build their manager from them.
    options_.identifier = kSysextIdentifier;
    options_.executable = vcamtest::StandinProgram();
    // A plain process started by the manager; the service of the systemd user manager is tried in
    // its own test below.
    options_.launch = sysext::LaunchMode::kProcess;
    options_.runtime_folder = runtime_;
    options_.device_uid = kSysextDeviceUid;
    options_.defaults_suite = "K4T9PX2VQM.com.corvana.veyracontroller";
    options_.loopback_label = kSysextLabel;
    options_.video = video_;
    // Both module paths lie in the root folder, so whether the machine itself has the loopback
    // module installed or loads it at boot does not change a result.
    options_.boot_module_folders = {root_.path() + "/modules-load.d"};
    options_.modules_root = root_.path() + "/modules";
    // A short interval, so that a loopback device plugged in while a request waits is noticed
    // within a fraction of a second.
    options_.approval_poll_ms = 100;
  }

  void TearDown() override {
    // Whatever a test left running is stopped here.
    sysext::ExtensionManager manager(options_);
    // This new manager did not start the extension and finds it all the same, as it is built from
    // the same options. The wait keeps the process from still using the root folder when that is
    // removed.
    if (const pid_t pid = manager.RunningExtensionPid()) {
      ::kill(pid, SIGKILL);
      WaitUntil([&] { return ProcessEnded(pid); });
    }
    ::unsetenv("VEYRA_STANDIN_FAIL");
    ::unsetenv("VEYRA_STANDIN_DOCUMENTS");
    // If nothing was saved the variable is removed again, so that later tests do not see a path
    // into a folder that no longer exists.
    if (saved_runtime_.empty()) {
      ::unsetenv("XDG_RUNTIME_DIR");
    } else {
      ::setenv("XDG_RUNTIME_DIR", saved_runtime_.c_str(), 1);
    }
  }

  void PlugLoopback() {
    simvideo::CameraNodeConfig node;
    node.name = kSysextLabel;
    // options_.video points to this same simulated kernel, so a node added here is seen by a
    // manager already at work, even in the middle of a request.
    video_->AddCamera(node);
  }

  sysext::Request MakeRequest(sysext::Request::Kind kind, std::shared_ptr<RecordingDelegate> delegate,
                              const std::string& identifier = kSysextIdentifier) {
    sysext::Request request;
    request.kind = kind;
    request.identifier = identifier;
    // Callbacks go through the fixture's queue and so arrive on another thread than the test's.
    // That is why the tests wait for events and do not expect them when SubmitRequest returns.
    request.queue = [this](std::function<void()> call) { main_.Async(std::move(call)); };
    request.delegate = std::move(delegate);
    return request;
  }

  // Asks as an application would, with a new client each time, so no earlier connection can hide
  // that the device has gone. The order of the conditions matters: devices[0] is read after the
  // size is known to be 1.
  bool DeviceAnswers() {
    cmio::HardwareOptions options;
    options.runtime_folder = runtime_;
    cmio::Hardware hardware(options);
    std::vector<cmio::ObjectID> devices;
    std::string uid;
    return hardware.GetDeviceList(&devices) == cmio::kNoError && devices.size() == 1 &&
           hardware.GetStringProperty(devices[0], {cmio::kDevicePropertyDeviceUID}, &uid) == cmio::kNoError &&
           uid == kSysextDeviceUid;
  }

  vcamtest::PrivateFolder root_;
  std::string runtime_;
  std::string saved_runtime_;
  std::shared_ptr<simvideo::SimVideoKernel> video_ = std::make_shared<simvideo::SimVideoKernel>();
  sysext::ManagerOptions options_;
  cmio::DispatchQueue main_{"test.main"};
};

TEST_F(SystemExtensionsTest, ActivationStartsOneDetachedExtensionThatDeactivationStops) {
  PlugLoopback();
  sysext::ExtensionManager manager(options_);
  auto delegate = std::make_shared<RecordingDelegate>();
  manager.SubmitRequest(MakeRequest(sysext::Request::Kind::kActivation, delegate));
  // One event and no more is expected: with the loopback device plugged in beforehand there is
  // nothing to ask the user.
  ASSERT_TRUE(delegate->WaitFor(1));
  EXPECT_EQ(delegate->events(), std::vector<std::string>{"finished:0"}) << delegate->description();

  const pid_t pid = manager.RunningExtensionPid();
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(DeviceAnswers());
  // Its own process: not a child of the application, in a session of its own.
  EXPECT_NE(ParentOf(pid), ::getpid());
  EXPECT_NE(::getsid(pid), ::getsid(0));
  // The pid file has two lines, the process id and the path of the executable, for example "4321"
  // and then the program's path.
  EXPECT_EQ(ReadWholeFile(cmio::ExtensionPidPath(runtime_)),
            std::to_string(pid) + "\n" + options_.executable + "\n");

  manager.SubmitRequest(MakeRequest(sysext::Request::Kind::kDeactivation, delegate));
  // The delegate is the one from the activation, so its events go on counting: the second one
  // belongs to the deactivation.
  ASSERT_TRUE(delegate->WaitFor(2));
  EXPECT_EQ(delegate->events().back(), "finished:0") << delegate->description();
  EXPECT_TRUE(WaitUntil([&] { return ProcessEnded(pid); }));
  // Three traces must be gone besides the process: the manager's pid, the device on the socket and
  // the pid file. A pid file left behind could later name an unrelated process.
  EXPECT_EQ(manager.RunningExtensionPid(), 0);
  EXPECT_FALSE(DeviceAnswers());
  struct stat st {};
  EXPECT_NE(::stat(cmio::ExtensionPidPath(runtime_).c_str(), &st), 0);
}

TEST_F(SystemExtensionsTest, WithoutALoopbackDeviceTheRequestWaitsForTheUser) {
  sysext::ExtensionManager manager(options_);
  auto delegate = std::make_shared<RecordingDelegate>();
  manager.SubmitRequest(MakeRequest(sysext::Request::Kind::kActivation, delegate));
  ASSERT_TRUE(delegate->WaitFor(1));
  EXPECT_EQ(delegate->events(), std::vector<std::string>{"approval"}) << delegate->description();
  // The extension runs meanwhile; other programs cannot see it yet.
  EXPECT_GT(manager.RunningExtensionPid(), 0);
  EXPECT_TRUE(DeviceAnswers());
  // "approval" is an announcement, not a result: the request stays open and the manager busy until
  // a loopback device turns up.
  EXPECT_TRUE(manager.Busy());

  // Nothing is submitted again; the waiting request notices the new node at its next poll, 100 ms
  // apart here, and finishes by itself.
  PlugLoopback();
  ASSERT_TRUE(delegate->WaitFor(2));
  EXPECT_EQ(delegate->events().back(), "finished:0");
  // Waited for and not just checked, because the finishing callback may be seen before the manager
  // has put the request away.
  EXPECT_TRUE(WaitUntil([&] { return !manager.Busy(); }));
}

TEST_F(SystemExtensionsTest, ALoopbackModuleSetToLoadAtBootCompletesAfterAReboot) {
  utsname system{};
  ASSERT_EQ(::uname(&system), 0);
  // The running kernel's release is part of the path, as modules are installed separately for each
  // kernel.
  const std::string modules = root_.path() + "/modules/" + system.release;
  ASSERT_EQ(::mkdir((root_.path() + "/modules").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(modules.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((root_.path() + "/modules-load.d").c_str(), 0700), 0);
  // The two files together make the case: modules.dep says that the module is installed for this
  // kernel, the .conf file that it is loaded at boot. The comment line in the latter must be
  // skipped when it is read.
  std::ofstream(modules + "/modules.dep") << "updates/dkms/v4l2loopback.ko.xz: kernel/drivers/media/v4l2-core/videodev.ko.xz\n";
  std::ofstream(root_.path() + "/modules-load.d/camera.conf") << "# the virtual camera\nv4l2loopback\n";

  sysext::ExtensionManager manager(options_);
  auto delegate = std::make_shared<RecordingDelegate>();
  manager.SubmitRequest(MakeRequest(sysext::Request::Kind::kActivation, delegate));
  ASSERT_TRUE(delegate->WaitFor(1));
  // Result 1 in place of 0: the request is over, but takes full effect after a reboot. The test
  // before this one, also without a device but with no module files, gets "approval".
  EXPECT_EQ(delegate->events(), std::vector<std::string>{"finished:1"}) << delegate->description();
}

TEST_F(SystemExtensionsTest, EveryFailedRequestSaysWhyAndLeavesNothingRunning) {
  const std::string plain = root_.path() + "/plain-file";
  std::ofstream(plain) << "not a program\n";
  // chmod() sets the exact mode whatever the umask is. Here no execute bit is left.
  ASSERT_EQ(::chmod(plain.c_str(), 0644), 0);
  const std::string shared = root_.path() + "/shared-extension";
  {
    std::ifstream in(vcamtest::StandinProgram(), std::ios::binary);
    std::ofstream out(shared, std::ios::binary);
    out << in.rdbuf();
  }
  // The copy runs as well as the original program; the group's write bit alone, 0775 and not 0755,
  // is the reason to refuse it.
  ASSERT_EQ(::chmod(shared.c_str(), 0775), 0);
  const std::string open_folder = root_.path() + "/open";
  ASSERT_EQ(::mkdir(open_folder.c_str(), 0700), 0);
  {
    std::ifstream in(vcamtest::StandinProgram(), std::ios::binary);
    std::ofstream out(open_folder + "/extension", std::ios::binary);
    out << in.rdbuf();
  }
  ASSERT_EQ(::chmod((open_folder + "/extension").c_str(), 0755), 0);
  // The executable inside has an acceptable mode, 0755. The folder is what fails, since anyone who
  // may write to it can put another file in the program's place.
  ASSERT_EQ(::chmod(open_folder.c_str(), 0777), 0);
  // A program the system cannot run: its interpreter does not exist.
  const std::string unrunnable = root_.path() + "/unrunnable";
  std::ofstream(unrunnable) << "#!/nonexistent/interpreter\n";
  // The mode is in order, so this one passes the checks and fails at the start itself. It is
  // therefore expected to give kErrorUnknown and not kErrorValidationFailed.
  ASSERT_EQ(::chmod(unrunnable.c_str(), 0755), 0);

  struct Case {
    const char* name;
    std::string executable;
    const char* fail_mode;  // VEYRA_STANDIN_FAIL
    sysext::Request::Kind kind;
    std::string identifier;
    long code;
    // The pid file's place is taken (a folder with something in it), so the
    // process cannot be put on record.
    bool record_blocked = false;
  } cases[] = {
      {"missing executable", root_.path() + "/nowhere", "", sysext::Request::Kind::kActivation, kSysextIdentifier,
       sysext::kErrorExtensionNotFound},
      {"not a program", plain, "", sysext::Request::Kind::kActivation, kSysextIdentifier, sysext::kErrorValidationFailed},
      {"writable by others", shared, "", sysext::Request::Kind::kActivation, kSysextIdentifier,
       sysext::kErrorValidationFailed},
      {"in a folder others may change", open_folder + "/extension", "", sysext::Request::Kind::kActivation,
       kSysextIdentifier, sysext::kErrorValidationFailed},
      {"ends at its start", vcamtest::StandinProgram(), "exit", sysext::Request::Kind::kActivation, kSysextIdentifier,
       sysext::kErrorUnknown},
      {"never publishes its device", vcamtest::StandinProgram(), "silent", sysext::Request::Kind::kActivation,
       kSysextIdentifier, sysext::kErrorUnknown},
      {"unknown extension", vcamtest::StandinProgram(), "", sysext::Request::Kind::kActivation, "com.other.extension",
       sysext::kErrorExtensionNotFound},
      {"nothing to deactivate", vcamtest::StandinProgram(), "", sysext::Request::Kind::kDeactivation, kSysextIdentifier,
       sysext::kErrorExtensionNotFound},
      {"cannot be run", unrunnable, "", sysext::Request::Kind::kActivation, kSysextIdentifier,
       sysext::kErrorUnknown},
      {"cannot be put on record", vcamtest::StandinProgram(), "", sysext::Request::Kind::kActivation,
       kSysextIdentifier, sysext::kErrorUnknown, true},
  };
  const std::string record = cmio::ExtensionPidPath(runtime_);
  // Plugged in for all cases, so that a request cannot end up waiting for approval and the failure
  // is the single event.
  PlugLoopback();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The extension inherits this process's environment, so the variable must be right before the
    // request is submitted, and be removed for the cases that do not use it.
    if (*c.fail_mode != '\0') {
      ::setenv("VEYRA_STANDIN_FAIL", c.fail_mode, 1);
    } else {
      ::unsetenv("VEYRA_STANDIN_FAIL");
    }
    if (c.record_blocked) {
      // A file cannot be renamed onto a folder, and a folder with something in it cannot be
      // removed by a plain rmdir either, so the place stays taken until the end of the case.
      ASSERT_TRUE(cmio::PrepareRuntimeFolder(runtime_));
      ASSERT_EQ(::mkdir(record.c_str(), 0700), 0);
      std::ofstream(record + "/held") << "x";
    }
    sysext::ManagerOptions options = options_;
    options.executable = c.executable;
    // The case that does not publish its device runs into this limit; 1.5 seconds keep the wait
    // for it short.
    options.start_timeout_ms = 1500;
    sysext::ExtensionManager manager(options);
    auto delegate = std::make_shared<RecordingDelegate>();
    manager.SubmitRequest(MakeRequest(c.kind, delegate, c.identifier));
    ASSERT_TRUE(delegate->WaitFor(1));
    EXPECT_EQ(delegate->events(), std::vector<std::string>{"failed:" + std::to_string(c.code)});
    EXPECT_FALSE(delegate->description().empty());
    EXPECT_TRUE(WaitUntil([&] { return !manager.Busy(); }));
    // A failure must also clean up: a process started before it, as in the "silent" case, may not
    // stay behind or serve the device.
    EXPECT_EQ(manager.RunningExtensionPid(), 0);
    EXPECT_FALSE(DeviceAnswers());
    // In the blocked case the path exists because the test's own folder lies there, so its absence
    // cannot be asked for.
    if (!c.record_blocked) {
      EXPECT_NE(::access(record.c_str(), F_OK), 0) << "a failed start leaves no record of a process";
    }
    if (c.record_blocked) {
      EXPECT_NE(delegate->description().find("pid file"), std::string::npos) << delegate->description();
      // No temporary record is left beside the record's place.
      if (DIR* dir = ::opendir(runtime_.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
          // The dot at the end of the prefix matters: it matches names like "extension.pid.x" but
          // not the folder "extension.pid" that the test put there.
          EXPECT_NE(std::string(entry->d_name).rfind("extension.pid.", 0), 0u) << entry->d_name;
        }
        ::closedir(dir);
      }
      // Clears up for what follows. The pid is checked because kill() with 0 would signal this
      // test's own process group. The file inside goes before the folder, since rmdir takes empty
      // folders alone.
      const pid_t server = sysext::FindServingExtension(options).pid;
      if (server > 0) ::kill(server, SIGKILL);
      ::unlink((record + "/held").c_str());
      ::rmdir(record.c_str());
    }
  }
}

TEST_F(SystemExtensionsTest, ARunningExtensionIsReplacedOnlyWhenTheDelegateSaysSo) {
  PlugLoopback();
  sysext::ExtensionManager manager(options_);
  auto delegate = std::make_shared<RecordingDelegate>();
  manager.SubmitRequest(MakeRequest(sysext::Request::Kind::kActivation, delegate));
  ASSERT_TRUE(delegate->WaitFor(1));
  const pid_t first = manager.RunningExtensionPid();
  ASSERT_GT(first, 0);

  manager.SubmitRequest(MakeRequest(sysext::Request::Kind::kActivation, delegate));
  // Three events in all: the result of the first activation, the question, and the result of the
  // second.
  ASSERT_TRUE(delegate->WaitFor(3));
  EXPECT_EQ(delegate->events(), (std::vector<std::string>{"finished:0", "replace?", "finished:0"}));
  EXPECT_EQ(delegate->existing().short_version, "1.0.72");
  EXPECT_EQ(delegate->replacement().short_version, "1.0.72");
  EXPECT_EQ(delegate->replacement().build_version, "72");
  const pid_t second = manager.RunningExtensionPid();
  EXPECT_GT(second, 0);
  EXPECT_NE(second, first);
  // Checked without waiting: the old extension has to be gone by the time the replacement is
  // reported as finished, as both use the same runtime folder.
  EXPECT_TRUE(ProcessEnded(first));

  delegate->Answer(sysext::ReplacementAction::kCancel);
  manager.SubmitRequest(MakeRequest(sysext::Request::Kind::kActivation, delegate));
  // Two more events, a second "replace?" and the failure. Cancelling counts as a failed request
  // with a code of its own, and the running extension must be left as it was, with the same pid
  // and still answering.
  ASSERT_TRUE(delegate->WaitFor(5));
  EXPECT_EQ(delegate->events().back(), "failed:" + std::to_string(sysext::kErrorRequestCanceled));
  EXPECT_EQ(manager.RunningExtensionPid(), second);
  EXPECT_TRUE(DeviceAnswers());
}

// Reads a process's starting environment as the kernel keeps it.
std::string SysextTestEnvironmentOf(pid_t pid, const std::string& name) {
  // The entries in environ are separated by zero bytes, not line ends, hence the delimiter below.
  // The result is empty if the variable was not set or the process is gone.
  std::istringstream in(ReadWholeFile("/proc/" + std::to_string(pid) + "/environ"));
  std::string entry;
  while (std::getline(in, entry, '\0')) {
    // The '=' is part of the comparison, so a name that is merely the beginning of another does
    // not match. For VEYRA_SIMULATOR, 15 characters long, 16 are compared and the value starts at
    // index 16.
    if (entry.compare(0, name.size() + 1, name + "=") == 0) return entry.substr(name.size() + 1);
  }
  return std::string();
}

TEST_F(SystemExtensionsTest, AnExtensionLeftByAnEarlierRunIsToldApartByWhatItServes) {
  // Started by an earlier run of the application for its simulated camera
  // and its stream, and not known to this manager's pid file.
  vcamtest::StandinProcess left;
  vcamtest::StandinProcess::Options standin;
  standin.xdg_runtime = root_.path();
  standin.documents = root_.path() + "/docs";
  standin.env["VEYRA_SIMULATOR"] = root_.path() + "/first-run/sim.sock";
  standin.env["VEYRA_EXTENSION_OUTPUT"] = root_.path() + "/stream.y4m";
  ASSERT_TRUE(left.Start(standin));
  struct Case {
    const char* name;
    std::string source;
    std::string output;
    bool current;
    const char* why;
  } cases[] = {
      {"the same camera and stream", standin.env["VEYRA_SIMULATOR"], standin.env["VEYRA_EXTENSION_OUTPUT"], true, ""},
      {"the same camera, no stream named", standin.env["VEYRA_SIMULATOR"], "", true, ""},
      {"another simulated camera", root_.path() + "/second-run/sim.sock", "", false, "/first-run/sim.sock"},
      {"the system's cameras", "", "", false, "/first-run/sim.sock"},
      // A simulated camera inside the application is no other process's.
      {"a camera inside the application", "in-process", "", true, ""},
      {"another stream", standin.env["VEYRA_SIMULATOR"], root_.path() + "/other.y4m", false, "/stream.y4m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    options_.camera_source = c.source;
    options_.stream_output = c.output;
    // The pid is found in each case; what differs is whether the process serves what the options
    // ask for. If not, `why` has to name the camera or stream it serves now.
    const sysext::ServingExtension serving = sysext::FindServingExtension(options_);
    EXPECT_EQ(serving.pid, left.pid());
    EXPECT_EQ(serving.current, c.current);
    EXPECT_NE(serving.why.find(c.why), std::string::npos) << serving.why;
  }

  // A new run with another simulated camera replaces it with one of its own.
  const std::string source = root_.path() + "/second-run/sim.sock";
  ::setenv("VEYRA_SIMULATOR", source.c_str(), 1);
  sysext::ApplyEnvironment(&options_, options_.executable);
  // Set once more after ApplyEnvironment, so that the test's program and a plain process are used
  // whatever that call put there.
  options_.executable = vcamtest::StandinProgram();
  options_.launch = sysext::LaunchMode::kProcess;
  EXPECT_EQ(options_.camera_source, source);
  EXPECT_FALSE(sysext::FindServingExtension(options_).current);
  PlugLoopback();
  sysext::ExtensionManager manager(options_);
  auto delegate = std::make_shared<RecordingDelegate>();
  manager.SubmitRequest(MakeRequest(sysext::Request::Kind::kActivation, delegate));
  // Both events have to be in before the variable is removed: the new extension takes its camera
  // from the environment it inherits at its start.
  ASSERT_TRUE(delegate->WaitFor(2));
  ::unsetenv("VEYRA_SIMULATOR");
  // The question comes first although this manager has started nothing yet: an extension it merely
  // found is put to the delegate like one of its own.
  EXPECT_EQ(delegate->events(), (std::vector<std::string>{"replace?", "finished:0"})) << delegate->description();
  EXPECT_TRUE(WaitUntil([&] { return !left.Running(); }));
  const pid_t replacement = manager.RunningExtensionPid();
  ASSERT_GT(replacement, 0);
  // Proof from the kernel that the new process was really started for the second camera,
  // independent of what the manager says about it.
  EXPECT_EQ(SysextTestEnvironmentOf(replacement, "VEYRA_SIMULATOR"), source);
  const sysext::ServingExtension serving = sysext::FindServingExtension(options_);
  EXPECT_EQ(serving.pid, replacement);
  EXPECT_TRUE(serving.current) << serving.why;

  // Once it has gone, nothing serves.
  manager.SubmitRequest(MakeRequest(sysext::Request::Kind::kDeactivation, delegate));
  ASSERT_TRUE(delegate->WaitFor(3));
  EXPECT_EQ(sysext::FindServingExtension(options_).pid, 0);
}

TEST_F(SystemExtensionsTest, WithoutALoopbackDeviceTheStreamTheUserSetUpCompletesTheRequest) {
  // The run command's FIFO: the extension writes it once a program reads
  // it, so nothing waits for the user.
  options_.stream_output = root_.path() + "/stream.y4m";
  // No loopback device is plugged in here. The FIFO named in the options is what makes the request
  // finish with 0, where the earlier test without a device gets "approval".
  ASSERT_EQ(::mkfifo(options_.stream_output.c_str(), 0600), 0);
  sysext::ExtensionManager manager(options_);
  auto delegate = std::make_shared<RecordingDelegate>();
  manager.SubmitRequest(MakeRequest(sysext::Request::Kind::kActivation, delegate));
  ASSERT_TRUE(delegate->WaitFor(1));
  EXPECT_EQ(delegate->events(), std::vector<std::string>{"finished:0"}) << delegate->description();
  EXPECT_TRUE(WaitUntil([&] { return !manager.Busy(); }));
}

TEST_F(SystemExtensionsTest, AsAUserServiceWhereAUserManagerRuns) {
  // Without a user manager there is nothing to test; skipping shows in the results, where a silent
  // return would look like a pass.
  if (!sysext::UserManagerRuns()) {
    GTEST_SKIP() << "no systemd user manager answers `systemctl --user` here; the user-service path is not tried";
  }
  // The user manager reads units only from the user's own folders, and
  // starts the extension with the session's environment, not this test's.
  sysext::ManagerOptions options = options_;
  options.launch = sysext::LaunchMode::kUserService;
  // The service runs with the session's environment, so the manager must look in the session's
  // runtime folder and not in the test's. The folder saved in SetUp gives that path.
  options.runtime_folder = saved_runtime_.empty() ? std::string() : saved_runtime_ + "/veyra-virtual-camera";
  ::setenv("XDG_RUNTIME_DIR", saved_runtime_.c_str(), 1);
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // User units lie under XDG_CONFIG_HOME, or under .config in the home folder if that is not set,
  // for example ~/.config/systemd/user/ with the identifier and ".service".
  const std::string unit = (config ? std::string(config) : std::string(std::getenv("HOME")) + "/.config") +
                           "/systemd/user/" + kSysextIdentifier + ".service";
  struct stat st {};
  // An installed unit belongs to the user's real camera extension. Going on would replace it, and
  // the deactivation at the end would remove it.
  if (saved_runtime_.empty() || ::stat(unit.c_str(), &st) == 0) {
    GTEST_SKIP() << "the session has no runtime folder, or a camera extension is installed as " << unit;
  }
  PlugLoopback();
  sysext::ExtensionManager manager(options);
  auto delegate = std::make_shared<RecordingDelegate>();
  manager.SubmitRequest(MakeRequest(sysext::Request::Kind::kActivation, delegate));
  ASSERT_TRUE(delegate->WaitFor(1));
  EXPECT_EQ(delegate->events().front(), "finished:0") << delegate->description();
  EXPECT_EQ(::stat(unit.c_str(), &st), 0);
  manager.SubmitRequest(MakeRequest(sysext::Request::Kind::kDeactivation, delegate));
  ASSERT_TRUE(delegate->WaitFor(2));
  EXPECT_EQ(delegate->events().back(), "finished:0") << delegate->description();
  // Deactivation takes back what activation installed: the unit file is there after the first
  // request and gone after the second.
  EXPECT_NE(::stat(unit.c_str(), &st), 0);
}

}  // namespace
