#pragma once

// Activation and deactivation of the camera extension. Activating starts
// the extension executable and waits until its device answers on the
// socket: as a systemd user service where a user manager runs, otherwise as
// a process of the user, detached from the application (one instance, its
// pid kept in the runtime folder). Other programs see the virtual camera
// only through a video loopback device that the user sets up; while there
// is none the request waits for it and says so ("needs user approval"),
// or, when a loopback module is configured to load at boot, says that it
// completes after a reboot. Deactivating stops the extension. The outcome
// of each request reaches its delegate through the request's queue.

#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace avf {
class V4l2Io;
}

namespace sysext {

enum class RequestResult : int { kCompleted = 0, kWillCompleteAfterReboot = 1 };
enum class ReplacementAction : int { kCancel = 0, kReplace = 1 };

// Error codes of a failed request.
enum ErrorCode : long {
  kErrorUnknown = 1,
  kErrorMissingEntitlement = 2,
  kErrorUnsupportedParentBundleLocation = 3,
  kErrorExtensionNotFound = 4,
  kErrorExtensionMissingIdentifier = 5,
  kErrorDuplicateExtensionIdentifier = 6,
  kErrorUnknownExtensionCategory = 7,
  kErrorCodeSignatureInvalid = 8,
  kErrorValidationFailed = 9,
  kErrorForbiddenBySystemPolicy = 10,
  kErrorRequestCanceled = 11,
  kErrorRequestSuperseded = 12,
  kErrorAuthorizationRequired = 13,
};

struct Error {
  long code = kErrorUnknown;
  std::string description;
};

struct ExtensionProperties {
  std::string identifier;
  std::string short_version;
  std::string build_version;
};

class RequestDelegate {
 public:
  virtual ~RequestDelegate() = default;
  virtual ReplacementAction ActionForReplacingExtension(const ExtensionProperties& existing,
                                                        const ExtensionProperties& replacement) = 0;
  virtual void RequestNeedsUserApproval() = 0;
  virtual void RequestDidFinishWithResult(RequestResult result) = 0;
  virtual void RequestDidFailWithError(const Error& error) = 0;
};

// Runs a delegate call where the requester wants it (its main thread).
using CallbackQueue = std::function<void(std::function<void()>)>;

struct Request {
  enum class Kind { kActivation, kDeactivation };
  Kind kind = Kind::kActivation;
  std::string identifier;
  CallbackQueue queue;
  std::shared_ptr<RequestDelegate> delegate;
};

enum class LaunchMode { kAuto, kProcess, kUserService };

struct ManagerOptions {
  // The one extension this manager knows: its identifier and executable.
  std::string identifier;
  std::string executable;
  LaunchMode launch = LaunchMode::kAuto;  // kAuto: a user service when a user manager runs
  // The device the extension publishes, waited for after a start.
  std::string runtime_folder;  // empty: cmio::DefaultRuntimeFolder()
  std::string device_uid;
  // The shared defaults whose "version" names the running extension's version.
  std::string defaults_suite;
  // The label of the video loopback device other programs see.
  std::string loopback_label;
  std::shared_ptr<avf::V4l2Io> video;  // null: avf::DefaultV4l2Io()
  // Where a loopback module set to load at boot is looked for.
  std::vector<std::string> boot_module_folders = {"/etc/modules-load.d", "/run/modules-load.d",
                                                  "/usr/lib/modules-load.d"};
  std::string modules_root = "/lib/modules";
  std::string user_unit_folder;  // empty: $XDG_CONFIG_HOME/systemd/user (or ~/.config/systemd/user)
  // What the extension is started with and must still have to serve this
  // application: the simulated camera's socket (VEYRA_SIMULATOR; empty:
  // the system's cameras; a value without a '/' is a simulated camera
  // inside the application, which no extension shares) and the stream file or FIFO used without a
  // loopback device (VEYRA_EXTENSION_OUTPUT; empty: whatever it has).
  std::string camera_source;
  std::string stream_output;
  int start_timeout_ms = 10000;
  int stop_timeout_ms = 5000;
  int approval_poll_ms = 1000;
};

// Reads the extension's executable and launch mode from the environment:
// VEYRA_CAMERA_EXTENSION (else `fallback_executable`) and
// VEYRA_CAMERA_EXTENSION_LAUNCH ("process" or "user-service"), and what
// the extension is to serve: VEYRA_SIMULATOR and VEYRA_EXTENSION_OUTPUT.
void ApplyEnvironment(ManagerOptions* options, const std::string& fallback_executable);

// The extension that serves the device socket of `options`' runtime
// folder: its pid (0 when no process of this user answers there), and
// whether it serves what `options` asks for. An extension started for an
// earlier run can outlive it and still read that run's simulated camera or
// write another stream; it is then not current, and `why` says what
// differs.
struct ServingExtension {
  pid_t pid = 0;
  bool current = false;
  std::string why;
};
ServingExtension FindServingExtension(const ManagerOptions& options);

// Whether `path` names a stream the extension can write: a FIFO or a file
// that exists (the extension waits for one that does not).
bool StreamOutputReady(const std::string& path);

// Whether a systemd user manager answers `systemctl --user`.
bool UserManagerRuns();

class ExtensionManager {
 public:
  explicit ExtensionManager(ManagerOptions options);
  // Ends a request under way at its next step (a start under way is waited
  // for up to its time-out) and joins the thread.
  ~ExtensionManager();
  ExtensionManager(const ExtensionManager&) = delete;
  ExtensionManager& operator=(const ExtensionManager&) = delete;

  // Queues the request; requests run one after the other on the thread
  // "sysext-request". A request that arrives while an activation waits for
  // the loopback device ends that wait (without a further report).
  void SubmitRequest(Request request);

  // The pid of the running extension started as a process, 0 when none.
  pid_t RunningExtensionPid() const;
  // Whether a request is queued or running (tests).
  bool Busy() const;
  const ManagerOptions& options() const { return options_; }

 private:
  void Run();
  void Activate(const Request& request);
  void Deactivate(const Request& request);
  bool StartProcess(const Request& request, std::string* error);
  bool StartUserService(bool restart, std::string* error);
  bool StopProcess(pid_t pid);
  bool WaitForDevice(pid_t pid, std::string* error);
  bool LoopbackPresent() const;
  // The file or FIFO the running extension published as its output when
  // it has no loopback device; empty when it published none.
  std::string PublishedStream() const;
  bool LoopbackConfiguredAtBoot() const;
  void WaitForApproval(const Request& request);
  ReplacementAction AskReplacement(const Request& request, const ExtensionProperties& existing,
                                   const ExtensionProperties& replacement);
  void Post(const Request& request, std::function<void(RequestDelegate&)> call);
  bool Interrupted();
  // Sleeps up to `ms`; true when the wait was cut short by a new request
  // or the end of the manager.
  bool Pause(int ms);
  std::string UnitName() const;
  std::string UnitPath() const;
  std::string Folder() const;

  ManagerOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Request> requests_;
  bool running_request_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace sysext
