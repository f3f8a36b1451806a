/*
 * Starts, replaces and stops the camera extension for requests that one manager thread serves in
 * turn. Activation checks the program, asks the delegate before it replaces a running extension,
 * starts the new one as a detached process or a systemd user service, waits until its device
 * answers and reports how its picture can be reached. Deactivation stops the recorded process, or
 * else removes the service. The manager's mutex guards the request list and the stop flag and is
 * not held during the work; delegate calls go through the request's own queue.
 */
#include "coremediaio/system_extensions.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "avfoundation/v4l2_io.h"
#include "coremediaio/cmio.h"
#include "coremediaio/hardware.h"
#include "coremediaio/runtime_folder.h"
#include "coremediaio/shared_defaults.h"
#include "llog/llog.h"

extern char** environ;

namespace sysext {

namespace {

std::string SysextTrim(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return std::string();
  const size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

// Runs a program with fixed arguments (looked up in PATH), its output and
// errors captured up to a cap; false when it cannot start or outlives
// `timeout_ms` (it is then killed).
bool SysextRun(const std::vector<std::string>& argv, int timeout_ms, std::string* output, int* exit_code) {
  // Both ends close on exec; the child keeps only the copies that dup2 makes as its output and
  // error streams.
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // posix_spawnp returns its error code. No child exists in this case, so there is nothing to wait
  // for.
  if (rc != 0) {
    ::close(out[0]);
    return false;
  }
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  bool timed_out = false;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    const int n = ::poll(&p, 1, int(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) continue;
    char buffer[1024];
    const ssize_t got = ::read(out[0], buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    // End of output means that every holder of the write end has closed it. The loop waits for
    // that and not for the exit, so a descendant that keeps the stream open can stretch the call
    // to its timeout.
    if (got <= 0) break;
    // Output past the cap is read and dropped, or the program would block on a full pipe. The last
    // piece may overshoot the 16384 bytes by up to 1023.
    if (text.size() < 16384) text.append(buffer, size_t(got));
  }
  ::close(out[0]);
  if (timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  // A killed child is waited for too, otherwise it would stay behind as a zombie.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (output) *output = text;
  // -1 stands for a program ended by a signal, which has no exit code.
  if (exit_code) *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return !timed_out;
}

// The process `pid` is alive (not a zombie), belongs to this user and was
// started as `executable`.
bool SysextIsOurProcess(pid_t pid, const std::string& executable) {
  if (pid <= 0) return false;
  const std::string proc = "/proc/" + std::to_string(pid);
  struct stat st {};
  if (::stat(proc.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return false;
  std::ifstream stat_file(proc + "/stat");
  std::string stat_text((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
  // The program name stands in parentheses and may itself contain one, so the last ")" ends it. In
  // "42 (a) b) S 1" the state two characters further on is S.
  const size_t paren = stat_text.rfind(')');
  if (paren == std::string::npos || paren + 2 >= stat_text.size()) return false;
  const char state = stat_text[paren + 2];
  if (state == 'Z' || state == 'X' || state == 'x') return false;
  std::ifstream cmdline(proc + "/cmdline");
  std::string argv0;
  std::getline(cmdline, argv0, '\0');
  // Pids are reused. Comparing the first argument with the recorded path keeps a stale pid file
  // from pointing at an unrelated process.
  return argv0 == executable;
}

// Checks no owner or program, unlike SysextIsOurProcess, so it suits only a pid the caller has
// already identified. A zombie counts as ended, since its parent may be slow to collect it.
bool SysextIsAlive(pid_t pid) {
  if (pid <= 0) return false;
  std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat_text((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
  const size_t paren = stat_text.rfind(')');
  if (paren == std::string::npos || paren + 2 >= stat_text.size()) return false;
  const char state = stat_text[paren + 2];
  return state != 'Z' && state != 'X' && state != 'x';
}

// The pid file: the pid and the executable it was started as.
bool SysextReadPidFile(const std::string& path, pid_t* pid, std::string* executable) {
  std::string text;
  if (!cmio::ReadOwnFile(path, 8192, &text)) return false;
  std::istringstream in(text);
  long value = 0;
  // The upper bound keeps the conversion to pid_t from changing the number.
  if (!(in >> value) || value <= 0 || value > INT_MAX) return false;
  std::string rest;
  // Skips the rest of the first line. "4242\n/opt/cam/ext\n" gives pid 4242 and "/opt/cam/ext"; a
  // file without the second line is rejected.
  std::getline(in, rest);
  std::getline(in, *executable);
  *pid = pid_t(value);
  return !executable->empty();
}

// What the started process reports on its way to `execve`: the step that
// failed and its errno.
struct SysextSpawnFailure {
  int step;  // 0: the pid file, 1: execve
  int error;
};

// Starts `executable` in a session of its own, detached from this process
// (a grandchild, so that it is never this process's zombie), with its
// standard streams on /dev/null and no descriptor of ours. The process puts
// itself on record in `pid_path` (its pid and `executable`, written whole
// under a temporary name and renamed into place) before it becomes the
// extension: whenever this process ends, even halfway through this call,
// an extension that runs is one the pid file names. Only async-signal-safe
// calls run between fork and exec.
pid_t SysextSpawnDetached(const std::string& executable, const std::string& pid_path, std::string* error) {
  std::string temp = pid_path + ".XXXXXX";
  const int record_fd = ::mkostemp(&temp[0], O_CLOEXEC);
  if (record_fd < 0) {
    *error = "its pid file cannot be written: " + std::string(std::strerror(errno));
    return -1;
  }
  // Built before the fork, because allocating memory in the forked child is not async-signal-safe.
  const std::string executable_line = executable + "\n";
  // The first pipe brings back the grandchild's pid. The second brings a failure, or closes
  // without data when execve succeeds, because its ends close on exec.
  int pid_pipe[2];
  int exec_pipe[2];
  if (::pipe2(pid_pipe, O_CLOEXEC) != 0) {
    *error = std::strerror(errno);
    ::close(record_fd);
    ::unlink(temp.c_str());
    return -1;
  }
  if (::pipe2(exec_pipe, O_CLOEXEC) != 0) {
    *error = std::strerror(errno);
    ::close(pid_pipe[0]);
    ::close(pid_pipe[1]);
    ::close(record_fd);
    ::unlink(temp.c_str());
    return -1;
  }
  char* const argv[] = {const_cast<char*>(executable.c_str()), nullptr};
  sigset_t all;
  // An empty set: it clears the blocked signals that the extension would otherwise inherit from
  // the calling thread through execve.
  sigemptyset(&all);
  // Asked before the fork, as sysconf is not async-signal-safe. It may return -1 for no fixed
  // limit, and then 1024 is used.
  const long open_max = std::max(1024L, ::sysconf(_SC_OPEN_MAX));
  const pid_t child = ::fork();
  if (child < 0) {
    *error = std::strerror(errno);
    for (int fd : {pid_pipe[0], pid_pipe[1], exec_pipe[0], exec_pipe[1], record_fd}) ::close(fd);
    ::unlink(temp.c_str());
    return -1;
  }
  if (child == 0) {
    ::setsid();
    // The middle process exits at once, so the grandchild gets a new parent that collects it. As
    // it does not lead the session, it cannot acquire a controlling terminal by accident.
    const pid_t grandchild = ::fork();
    if (grandchild != 0) {
      // A failed fork is sent as -1, which the parent rejects because it is not positive.
      const pid_t value = grandchild;
      if (::write(pid_pipe[1], &value, sizeof(value)) < 0) _exit(2);
      _exit(grandchild > 0 ? 0 : 1);
    }
    // The record first: its pid in decimal, then the program.
    char digits[24];
    size_t length = 0;
    // Digits come out last first, 4207 as 7, 0, 2, 4, and the next loop turns them round. The line
    // buffer has one more byte for the newline.
    for (unsigned long value = static_cast<unsigned long>(::getpid()); value != 0 || length == 0; value /= 10) {
      digits[length++] = char('0' + value % 10);
    }
    char line[sizeof(digits) + 1];
    for (size_t i = 0; i < length; ++i) line[i] = digits[length - 1 - i];
    line[length++] = '\n';
    bool recorded = true;
    for (const auto& part : {std::make_pair(static_cast<const char*>(line), length),
                             std::make_pair(executable_line.data(), executable_line.size())}) {
      size_t done = 0;
      while (recorded && done < part.second) {
        const ssize_t n = ::write(record_fd, part.first + done, part.second - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) recorded = false;
        if (n > 0) done += size_t(n);
      }
    }
    if (recorded && ::fsync(record_fd) != 0) recorded = false;
    if (::close(record_fd) != 0) recorded = false;
    // The rename comes before execve, so a failed record means that the extension is not run at
    // all.
    if (!recorded || ::rename(temp.c_str(), pid_path.c_str()) != 0) {
      // A write that returned 0 may leave errno at 0; EIO then stands in for it.
      const SysextSpawnFailure failure{0, errno != 0 ? errno : EIO};
      if (::write(exec_pipe[1], &failure, sizeof(failure)) < 0) _exit(126);
      _exit(126);
    }
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      ::dup2(null_fd, 0);
      ::dup2(null_fd, 1);
      ::dup2(null_fd, 2);
      if (null_fd > 2) ::close(null_fd);
    }
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    // Whatever this process holds open stays here.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      // Used where the kernel refuses close_range. Descriptors are marked rather than closed,
      // because the failure pipe must still work if execve returns.
      for (long fd = 3; fd < open_max; ++fd) ::fcntl(int(fd), F_SETFD, FD_CLOEXEC);
    }
    ::execve(argv[0], argv, environ);
    // execve returns only when it has failed.
    const SysextSpawnFailure failure{1, errno};
    if (::write(exec_pipe[1], &failure, sizeof(failure)) < 0) _exit(127);
    _exit(127);
  }
  ::close(record_fd);
  ::close(pid_pipe[1]);
  ::close(exec_pipe[1]);
  pid_t grandchild = -1;
  ssize_t got = 0;
  do {
    // The parent has closed its own write ends, so a child that dies early gives end of file here
    // instead of a read that never returns.
    got = ::read(pid_pipe[0], &grandchild, sizeof(grandchild));
  } while (got < 0 && errno == EINTR);
  ::close(pid_pipe[0]);
  int status = 0;
  // Collects the middle process, which exits right after it has sent the pid.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (got != ssize_t(sizeof(grandchild)) || grandchild <= 0) {
    *error = "cannot start a process";
    ::close(exec_pipe[0]);
    ::unlink(temp.c_str());
    return -1;
  }
  SysextSpawnFailure failure{};
  do {
    // Blocks until execve closes the last write end or a failure arrives. Reading nothing is the
    // success case, and it means only that the program was loaded, not that its device is up.
    got = ::read(exec_pipe[0], &failure, sizeof(failure));
  } while (got < 0 && errno == EINTR);
  ::close(exec_pipe[0]);
  if (got == ssize_t(sizeof(failure))) {
    if (failure.step == 0) {
      *error = "its pid file cannot be written: " + std::string(std::strerror(failure.error));
      ::unlink(temp.c_str());
    } else {
      *error = std::strerror(failure.error);
      // The record names a process that never became the extension.
      pid_t recorded = 0;
      std::string recorded_executable;
      // The record is removed only while it still names this grandchild; another start may have
      // replaced it meanwhile.
      if (SysextReadPidFile(pid_path, &recorded, &recorded_executable) && recorded == grandchild) {
        ::unlink(pid_path.c_str());
      }
    }
    return -1;
  }
  return grandchild;
}

// A path as one quoted word of a unit file: quotes and backslashes
// escaped, specifiers doubled, and variables too for a command line
// (an assignment of Environment= expands none). False for control
// characters, which have no place in a path.
bool SysextUnitQuote(const std::string& path, std::string* quoted, bool command = true) {
  std::string out = "\"";
  for (char c : path) {
    // A newline would end the line in the unit file and turn the rest of the path into a directive
    // of its own.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    if (c == '"' || c == '\\') out.push_back('\\');
    // For a command line, /opt/50%/a$b becomes "/opt/50%%/a$$b"; in an assignment the dollar sign
    // stays single.
    if (c == '%') out.push_back('%');
    if (c == '$' && command) out.push_back('$');
    out.push_back(c);
  }
  out.push_back('"');
  *quoted = out;
  return true;
}

// The process of this user that serves the device socket of `folder`, by
// the credentials of its listening end; 0 when none answers there (no
// socket, or one left by an extension that ended).
pid_t SysextDeviceServerPid(const std::string& folder) {
  const std::string path = cmio::DeviceSocketPath(folder);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must fit together with its terminating zero. A longer one cannot be a socket address,
  // so nobody can be serving there.
  if (path.size() >= sizeof(address.sun_path)) return 0;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  pid_t pid = 0;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    // On the connecting side these are the credentials of the process that listens. A server that
    // belongs to another user is reported as none.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && size == sizeof(credentials) &&
        credentials.uid == ::geteuid()) {
      pid = credentials.pid;
    }
  }
  ::close(fd);
  return pid;
}

// The environment `pid` was started with; false when it cannot be read
// (the process ended, or it is closed to this user).
bool SysextProcessEnvironment(pid_t pid, std::map<std::string, std::string>* environment) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  if (!in) return false;
  std::string entry;
  bool any = false;
  while (std::getline(in, entry, '\0')) {
    // The file may open and still give no entries, which counts as unreadable and not as an empty
    // environment.
    any = true;
    // Split at the first equals sign, so "A=b=c" gives A the value "b=c".
    const size_t equals = entry.find('=');
    if (equals != std::string::npos) (*environment)[entry.substr(0, equals)] = entry.substr(equals + 1);
  }
  return any;
}

std::string SysextEnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

bool StreamOutputReady(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISREG(st.st_mode));
}

// Finds who serves the device and whether that extension matches the options. The pid is filled in
// even for a mismatch, so the caller can stop that process, and the reason is given in words.
ServingExtension FindServingExtension(const ManagerOptions& options) {
  ServingExtension serving;
  const std::string folder = options.runtime_folder.empty() ? cmio::DefaultRuntimeFolder() : options.runtime_folder;
  serving.pid = SysextDeviceServerPid(folder);
  if (serving.pid <= 0) {
    serving.pid = 0;
    serving.why = "no camera extension runs";
    return serving;
  }
  std::map<std::string, std::string> environment;
  if (!SysextProcessEnvironment(serving.pid, &environment)) {
    // Nothing tells what it serves: it is taken as it is rather than
    // replaced again and again.
    serving.current = true;
    return serving;
  }
  const std::string source = environment.count("VEYRA_SIMULATOR") ? environment["VEYRA_SIMULATOR"] : "";
  // A value that names no socket is a simulated camera inside the process
  // itself, which no other process shares: then there is nothing to match.
  const bool shared_source = options.camera_source.empty() || options.camera_source.find('/') != std::string::npos;
  // With "/run/cam.sock" as its source the application needs an extension started with the same
  // value, with an empty source one started without any; a word without a slash skips the
  // comparison.
  if (shared_source && source != options.camera_source) {
    serving.why = "it reads the camera of " + (source.empty() ? std::string("the system") : "\"" + source + "\"") +
                  ", this application " +
                  (options.camera_source.empty() ? std::string("the system's") : "\"" + options.camera_source + "\"");
    return serving;
  }
  const std::string output =
      environment.count("VEYRA_EXTENSION_OUTPUT") ? environment["VEYRA_EXTENSION_OUTPUT"] : "";
  // An application that expects no stream accepts any output of the extension.
  if (!options.stream_output.empty() && output != options.stream_output) {
    serving.why = "it streams to \"" + output + "\", this application reads \"" + options.stream_output + "\"";
    return serving;
  }
  serving.current = true;
  return serving;
}

void ApplyEnvironment(ManagerOptions* options, const std::string& fallback_executable) {
  const char* executable = std::getenv("VEYRA_CAMERA_EXTENSION");
  // An empty variable counts as unset and leaves the fallback in place.
  options->executable = (executable != nullptr && executable[0] != '\0') ? executable : fallback_executable;
  const char* launch = std::getenv("VEYRA_CAMERA_EXTENSION_LAUNCH");
  const std::string mode = launch != nullptr ? launch : "";
  if (mode == "process") {
    options->launch = LaunchMode::kProcess;
  } else if (mode == "user-service") {
    options->launch = LaunchMode::kUserService;
  } else {
    // An unset or unknown word selects the automatic choice, which Activate resolves anew for each
    // request.
    options->launch = LaunchMode::kAuto;
  }
  // The extension receives the same two variables, by inheritance as a process or through the unit
  // file as a service, and FindServingExtension compares them later.
  options->camera_source = SysextEnvironmentValue("VEYRA_SIMULATOR");
  options->stream_output = SysextEnvironmentValue("VEYRA_EXTENSION_OUTPUT");
}

bool UserManagerRuns() {
  std::string output;
  int code = -1;
  if (!SysextRun({"systemctl", "--user", "is-system-running"}, 5000, &output, &code)) return false;
  // The exit code is ignored on purpose: systemctl returns success only for "running", while a
  // degraded or starting manager can run the service as well.
  const std::string state = SysextTrim(output);
  return state == "running" || state == "degraded" || state == "starting" || state == "initializing";
}

ExtensionManager::ExtensionManager(ManagerOptions options) : options_(std::move(options)) {
  // Started in the body, once all members exist, because Run uses them at once.
  thread_ = std::thread([this] { Run(); });
}

ExtensionManager::~ExtensionManager() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Waits for the request in progress. The waits for an answer, for approval and for the device
  // notice the stop flag; StopProcess and SysextRun go on to their own time limits.
  if (thread_.joinable()) thread_.join();
}

void ExtensionManager::SubmitRequest(Request request) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    requests_.push_back(std::move(request));
  }
  wake_.notify_all();
}

bool ExtensionManager::Busy() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_request_ || !requests_.empty();
}

std::string ExtensionManager::Folder() const {
  return options_.runtime_folder.empty() ? cmio::DefaultRuntimeFolder() : options_.runtime_folder;
}

std::string ExtensionManager::UnitName() const { return options_.identifier + ".service"; }

std::string ExtensionManager::UnitPath() const {
  std::string folder = options_.user_unit_folder;
  if (folder.empty()) {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    // Relative values are ignored. The identifier "a.b" gives ".config/systemd/user/a.b.service"
    // below the home folder, and an empty result means that there is no place for a unit.
    if (config != nullptr && config[0] == '/') {
      folder = std::string(config) + "/systemd/user";
    } else if (home != nullptr && home[0] == '/') {
      folder = std::string(home) + "/.config/systemd/user";
    }
  }
  return folder.empty() ? std::string() : folder + "/" + UnitName();
}

pid_t ExtensionManager::RunningExtensionPid() const {
  pid_t pid = 0;
  std::string executable;
  if (!SysextReadPidFile(cmio::ExtensionPidPath(Folder()), &pid, &executable)) return 0;
  // A stale pid file gives 0 and is left where it is; the next start replaces it.
  return SysextIsOurProcess(pid, executable) ? pid : 0;
}

bool ExtensionManager::Interrupted() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopping_ || !requests_.empty();
}

// True means interrupted, by the end of the manager or by a newer request; false means that the
// time simply ran out.
bool ExtensionManager::Pause(int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_ || !requests_.empty(); });
}

// Hands a delegate call to the requester's queue, where it may run after the request is done. The
// delegate is therefore shared and callers capture by value. Without a queue or a delegate the
// report is dropped.
void ExtensionManager::Post(const Request& request, std::function<void(RequestDelegate&)> call) {
  if (!request.queue || !request.delegate) return;
  std::shared_ptr<RequestDelegate> delegate = request.delegate;
  request.queue([delegate, call] { call(*delegate); });
}

void ExtensionManager::Run() {
  pthread_setname_np(pthread_self(), "sysext-request");
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !requests_.empty(); });
    // Requests still waiting are dropped without a report when the manager ends.
    if (stopping_) return;
    Request request = std::move(requests_.front());
    requests_.pop_front();
    // Set under the same lock that takes the request off the list, so Busy never sees a gap
    // between waiting and running.
    running_request_ = true;
    lock.unlock();
    if (request.kind == Request::Kind::kActivation) {
      Activate(request);
    } else {
      Deactivate(request);
    }
    lock.lock();
    running_request_ = false;
  }
}

// Blocks the manager's thread until the delegate has answered on its own queue, for 30 seconds at
// most. No delegate means replace; no answer in time, or the end of the manager, means cancel.
ReplacementAction ExtensionManager::AskReplacement(const Request& request, const ExtensionProperties& existing,
                                                   const ExtensionProperties& replacement) {
  if (!request.queue || !request.delegate) return ReplacementAction::kReplace;
  struct Answer {
    std::mutex mutex;
    std::condition_variable done;
    bool answered = false;
    ReplacementAction action = ReplacementAction::kCancel;
  };
  // Shared with the queued block, which may run long after this call has given up.
  auto answer = std::make_shared<Answer>();
  std::shared_ptr<RequestDelegate> delegate = request.delegate;
  request.queue([answer, delegate, existing, replacement] {
    // The delegate is asked without the lock, so a slow one does not keep the waiting side from
    // checking the stop flag.
    const ReplacementAction action = delegate->ActionForReplacingExtension(existing, replacement);
    std::lock_guard<std::mutex> lock(answer->mutex);
    answer->action = action;
    answer->answered = true;
    answer->done.notify_all();
  });
  // The requester's queue may never run the question (it is shutting
  // down): look again now and then whether this manager is ending.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::unique_lock<std::mutex> lock(answer->mutex);
  while (!answer->answered && std::chrono::steady_clock::now() < deadline) {
    answer->done.wait_for(lock, std::chrono::milliseconds(100));
    // Released before the manager's mutex is taken, so the two locks are never held together.
    lock.unlock();
    {
      std::lock_guard<std::mutex> state(mutex_);
      if (stopping_) return ReplacementAction::kCancel;
    }
    lock.lock();
  }
  return answer->answered ? answer->action : ReplacementAction::kCancel;
}

// Checks come before anything is stopped, so an unusable program leaves the running extension
// alone. The old process is stopped before the new one starts, because both use the same folder.
// Each path posts one final result, except that a wait for approval may be interrupted without
// one.
void ExtensionManager::Activate(const Request& request) {
  // The delegate reports the failure; it is logged there.
  auto fail = [&](long code, const std::string& description) {
    Post(request, [code, description](RequestDelegate& d) { d.RequestDidFailWithError({code, description}); });
  };
  // An empty identifier in the options matches no request, not even an empty one.
  if (request.identifier != options_.identifier || options_.identifier.empty()) {
    fail(kErrorExtensionNotFound, "no extension with the identifier " + request.identifier);
    return;
  }
  const std::string& executable = options_.executable;
  struct stat st {};
  if (executable.empty() || executable[0] != '/' || ::stat(executable.c_str(), &st) != 0) {
    fail(kErrorExtensionNotFound, "the camera extension was not found at \"" + executable + "\"");
    return;
  }
  if (!S_ISREG(st.st_mode) || ::access(executable.c_str(), X_OK) != 0) {
    fail(kErrorValidationFailed, "the camera extension at \"" + executable + "\" is not an executable file");
    return;
  }
  // Neither the program nor its folder may be open to other users' changes.
  struct stat folder {};
  // "/opt/cam/ext" gives "/opt/cam"; for "/ext" the minimum of one character keeps "/" instead of
  // an empty path.
  const std::string parent = executable.substr(0, std::max<size_t>(1, executable.rfind('/')));
  // A folder that others can write to passes only with the sticky bit, as on /tmp, where they
  // cannot rename or delete files they do not own. Its owner must be this user or root.
  const bool folder_ok = ::stat(parent.c_str(), &folder) == 0 &&
                         ((folder.st_mode & 022) == 0 || (folder.st_mode & S_ISVTX) != 0) &&
                         (folder.st_uid == ::geteuid() || folder.st_uid == 0);
  // Mode 0755 passes, while 0775 leaves 020 and is refused.
  if ((st.st_mode & 022) != 0 || (st.st_uid != ::geteuid() && st.st_uid != 0) || !folder_ok) {
    fail(kErrorValidationFailed,
         "the camera extension at \"" + executable + "\" may be changed by other users; it is not run");
    return;
  }
  const bool service = options_.launch == LaunchMode::kUserService ||
                       (options_.launch == LaunchMode::kAuto && UserManagerRuns());
  // An extension that runs already is replaced by the one asked for:
  // the one this manager started, else whichever serves the device (one
  // that an earlier run of the application left behind).
  pid_t running = RunningExtensionPid();
  bool service_active = false;
  if (service) {
    std::string output;
    int code = -1;
    service_active = SysextRun({"systemctl", "--user", "is-active", UnitName()}, 5000, &output, &code) && code == 0;
  }
  // Only the pid counts here: an extension that already matches the options is replaced too, if
  // the delegate agrees.
  if (running == 0 && !service_active) running = FindServingExtension(options_).pid;
  if (running > 0 || service_active) {
    ExtensionProperties existing{options_.identifier, std::string(), std::string()};
    // The running version comes from the shared defaults and stays empty if nothing was stored
    // there.
    if (!options_.defaults_suite.empty()) {
      existing.short_version =
          cmio::SharedDefaults(options_.defaults_suite, options_.runtime_folder).StringForKey("version").value_or("");
    }
    ExtensionProperties replacement{options_.identifier, std::string(), std::string()};
    std::string output;
    int code = -1;
    // The new program is asked itself: its first line is the version, its second the build. If it
    // fails, both stay empty and the delegate is asked all the same.
    if (SysextRun({executable, "--version"}, 5000, &output, &code) && code == 0) {
      std::istringstream lines(output);
      std::getline(lines, replacement.short_version);
      std::getline(lines, replacement.build_version);
      replacement.short_version = SysextTrim(replacement.short_version);
      replacement.build_version = SysextTrim(replacement.build_version);
    }
    if (AskReplacement(request, existing, replacement) != ReplacementAction::kReplace) {
      fail(kErrorRequestCanceled, "the running camera extension was kept");
      return;
    }
    // An active service is not stopped here; StartUserService restarts it with the new unit.
    if (running > 0 && !StopProcess(running)) {
      fail(kErrorUnknown, "the running camera extension (pid " + std::to_string(running) + ") does not stop");
      return;
    }
  }
  std::string error;
  const bool started = service ? StartUserService(service_active, &error) : StartProcess(request, &error);
  if (!started) {
    fail(kErrorUnknown, error);
    return;
  }
  // The extension runs from here on, and what follows only picks the report. The loopback device
  // comes first, as it lets other programs see the camera; then a stream already published, one
  // ready to be read, and a device due at the next boot.
  if (LoopbackPresent()) {
    LLOGI << "camera extension activated";
    Post(request, [](RequestDelegate& d) { d.RequestDidFinishWithResult(RequestResult::kCompleted); });
    return;
  }
  const std::string stream = PublishedStream();
  if (!stream.empty()) {
    // Without a loopback device the extension's picture is read from its
    // stream; the extension itself is as usable as with the device.
    LLOGI << "camera extension activated; without a video loopback device it streams to " << stream;
    Post(request, [](RequestDelegate& d) { d.RequestDidFinishWithResult(RequestResult::kCompleted); });
    return;
  }
  if (StreamOutputReady(options_.stream_output)) {
    // The stream the user set up (a FIFO): the extension writes it as soon
    // as a program opens it to read.
    LLOGI << "camera extension activated; without a video loopback device it streams to " << options_.stream_output
          << " once a program reads it";
    Post(request, [](RequestDelegate& d) { d.RequestDidFinishWithResult(RequestResult::kCompleted); });
    return;
  }
  if (LoopbackConfiguredAtBoot()) {
    LLOGI << "camera extension runs; its video loopback device is set to load at the next boot";
    Post(request, [](RequestDelegate& d) { d.RequestDidFinishWithResult(RequestResult::kWillCompleteAfterReboot); });
    return;
  }
  LLOGW << "camera extension runs, but other programs see it only through a video loopback device labelled \""
        << options_.loopback_label << "\" (v4l2loopback with exclusive_caps=1 card_label=\"" << options_.loopback_label
        << "\"); waiting for it";
  // This notice is not final. The manager's thread stays with the request until a way to see the
  // picture appears or something interrupts it.
  Post(request, [](RequestDelegate& d) { d.RequestNeedsUserApproval(); });
  WaitForApproval(request);
}

void ExtensionManager::WaitForApproval(const Request& request) {
  // An interruption leaves the loop without a report and the extension goes on running, so a newer
  // request need not wait for the user.
  while (!Pause(options_.approval_poll_ms)) {
    if (LoopbackPresent()) {
      LLOGI << "video loopback device \"" << options_.loopback_label << "\" appeared: camera extension activated";
      Post(request, [](RequestDelegate& d) { d.RequestDidFinishWithResult(RequestResult::kCompleted); });
      return;
    }
    // Or the stream the user set up: the extension publishes it once it
    // streams into it.
    const std::string stream = PublishedStream();
    if (!stream.empty() || StreamOutputReady(options_.stream_output)) {
      LLOGI << "camera extension activated; it streams to " << (stream.empty() ? options_.stream_output : stream);
      Post(request, [](RequestDelegate& d) { d.RequestDidFinishWithResult(RequestResult::kCompleted); });
      return;
    }
  }
}

bool ExtensionManager::StartProcess(const Request& request, std::string* error) {
  (void)request;
  const std::string folder = Folder();
  if (!cmio::PrepareRuntimeFolder(folder)) {
    *error = "the runtime folder " + folder + " cannot be used";
    return false;
  }
  std::string spawn_error;
  const pid_t pid = SysextSpawnDetached(options_.executable, cmio::ExtensionPidPath(folder), &spawn_error);
  if (pid <= 0) {
    *error = "the camera extension cannot be started: " + spawn_error;
    return false;
  }
  LLOGI << "camera extension started, pid " << pid;
  if (!WaitForDevice(pid, error)) {
    // Does not leave a process behind that never published its device. Stopping it also removes
    // the pid file that names it.
    StopProcess(pid);
    return false;
  }
  return true;
}

bool ExtensionManager::StartUserService(bool restart, std::string* error) {
  const std::string unit_path = UnitPath();
  std::string quoted;
  if (unit_path.empty() || !SysextUnitQuote(options_.executable, &quoted)) {
    *error = unit_path.empty() ? "no folder for user services" : "the extension path cannot be put in a unit file";
    return false;
  }
  const std::string folder = unit_path.substr(0, unit_path.rfind('/'));
  std::string output;
  int code = -1;
  // The -p option also creates missing parents, which a single mkdir call would not.
  if (!SysextRun({"mkdir", "-p", folder}, 5000, &output, &code) || code != 0) {
    *error = "cannot create " + folder;
    return false;
  }
  // The service runs in the user manager's environment: what the extension
  // must serve is handed to it in the unit.
  std::string environment;
  for (const auto& variable : {std::make_pair("VEYRA_SIMULATOR", options_.camera_source),
                               std::make_pair("VEYRA_EXTENSION_OUTPUT", options_.stream_output)}) {
    // An empty option gets no line, so the service sees the variable unset unless the user manager
    // sets it.
    if (variable.second.empty()) continue;
    std::string value;
    // The whole assignment is one quoted word, so spaces survive:
    // Environment="VEYRA_SIMULATOR=/run/a b".
    if (!SysextUnitQuote(std::string(variable.first) + "=" + variable.second, &value, false)) {
      *error = std::string(variable.first) + " cannot be put in a unit file";
      return false;
    }
    environment += "Environment=" + value + "\n";
  }
  const std::string unit = "[Unit]\nDescription=Corvana Virtual Camera extension\n\n[Service]\nExecStart=" + quoted +
                           "\n" + environment + "Restart=on-failure\n\n[Install]\nWantedBy=default.target\n";
  std::string write_error;
  if (!cmio::WriteFileAtomically(unit_path, unit, 0644, &write_error)) {
    *error = "cannot write " + unit_path + ": " + write_error;
    return false;
  }
  // The reload comes first, or systemd would go on using the unit it has in memory. An active
  // service needs a restart, because "enable --now" leaves it running with the old program.
  const std::vector<std::vector<std::string>> steps = {
      {"systemctl", "--user", "daemon-reload"},
      restart ? std::vector<std::string>{"systemctl", "--user", "restart", UnitName()}
              : std::vector<std::string>{"systemctl", "--user", "enable", "--now", UnitName()}};
  for (const auto& step : steps) {
    if (!SysextRun(step, 30000, &output, &code) || code != 0) {
      *error = "\"" + step[2] + "\" of the user service failed: " + SysextTrim(output).substr(0, 300);
      return false;
    }
  }
  LLOGI << "camera extension started as the user service " << UnitName();
  // The service's pid is not known here, so 0 turns off the check for an early end and only the
  // time limit gives up.
  return WaitForDevice(0, error);
}

bool ExtensionManager::WaitForDevice(pid_t pid, std::string* error) {
  cmio::HardwareOptions probe_options;
  probe_options.runtime_folder = Folder();
  probe_options.timeout_ms = 1000;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.start_timeout_ms);
  for (;;) {
    if (pid > 0 && !SysextIsAlive(pid)) {
      *error = "the camera extension ended during its start";
      return false;
    }
    {
      // A new connection for each try, closed at the end of the block. The device must also carry
      // the expected uid, so a different camera at the same socket does not count as started.
      cmio::Hardware probe(probe_options);
      std::vector<cmio::ObjectID> devices;
      std::string uid;
      if (probe.GetDeviceList(&devices) == cmio::kNoError && !devices.empty() &&
          probe.GetStringProperty(devices.front(), {cmio::kDevicePropertyDeviceUID}, &uid) == cmio::kNoError &&
          uid == options_.device_uid) {
        return true;
      }
    }
    // Checked after the probe, so there is at least one try even with a limit of 0, and a slow
    // probe can overrun the limit a little.
    if (std::chrono::steady_clock::now() >= deadline) {
      *error = "the camera extension did not publish its device within " +
               std::to_string(options_.start_timeout_ms / 1000) + " s";
      return false;
    }
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Only the end of the manager breaks this wait. A newer request does not, unlike in Pause,
      // so a start is not abandoned halfway.
      if (wake_.wait_for(lock, std::chrono::milliseconds(50), [this] { return stopping_; })) {
        *error = "the application is ending";
        return false;
      }
    }
  }
}

bool ExtensionManager::StopProcess(pid_t pid) {
  // ESRCH means that the process is already gone, which is what the caller wants.
  if (::kill(pid, SIGTERM) != 0 && errno == ESRCH) return true;
  // The first round follows the SIGTERM and lasts stop_timeout_ms, the second follows the SIGKILL
  // and lasts 2000 ms. With 5000 ms configured the call gives up after about 7 seconds.
  for (int round = 0; round < 2; ++round) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(round == 0 ? options_.stop_timeout_ms : 2000);
    while (std::chrono::steady_clock::now() < deadline) {
      // Polled, because the extension is not a child of this process and waitpid cannot wait for
      // it.
      if (!SysextIsAlive(pid)) {
        const std::string pid_path = cmio::ExtensionPidPath(Folder());
        pid_t recorded = 0;
        std::string executable;
        // The record goes only if it still names this pid, so that of another extension is kept.
        if (SysextReadPidFile(pid_path, &recorded, &executable) && recorded == pid) ::unlink(pid_path.c_str());
        return true;
      }
      ::usleep(20000);
    }
    if (round == 0) {
      LLOGW << "camera extension (pid " << pid << ") did not end on request, killing it";
      ::kill(pid, SIGKILL);
    }
  }
  return false;
}

void ExtensionManager::Deactivate(const Request& request) {
  auto fail = [&](long code, const std::string& description) {
    Post(request, [code, description](RequestDelegate& d) { d.RequestDidFailWithError({code, description}); });
  };
  if (request.identifier != options_.identifier || options_.identifier.empty()) {
    fail(kErrorExtensionNotFound, "no extension with the identifier " + request.identifier);
    return;
  }
  // A recorded process takes precedence; the service is looked at only when none runs.
  const pid_t pid = RunningExtensionPid();
  if (pid > 0) {
    if (!StopProcess(pid)) {
      fail(kErrorUnknown, "the camera extension (pid " + std::to_string(pid) + ") does not stop");
      return;
    }
    LLOGI << "camera extension stopped";
    Post(request, [](RequestDelegate& d) { d.RequestDidFinishWithResult(RequestResult::kCompleted); });
    return;
  }
  const std::string unit_path = UnitPath();
  struct stat st {};
  // The unit file is the sign that a service was set up, whether or not it is active now.
  if (!unit_path.empty() && ::lstat(unit_path.c_str(), &st) == 0) {
    std::string output;
    int code = -1;
    // Must come before the file is deleted, since systemctl reads from the unit which links to
    // remove. On failure the file stays and the request can be repeated.
    if (!SysextRun({"systemctl", "--user", "disable", "--now", UnitName()}, 30000, &output, &code) || code != 0) {
      fail(kErrorUnknown, "\"disable\" of the user service failed: " + SysextTrim(output).substr(0, 300));
      return;
    }
    ::unlink(unit_path.c_str());
    // The result is ignored: the service is already stopped, and the reload only makes systemd
    // forget the deleted unit.
    SysextRun({"systemctl", "--user", "daemon-reload"}, 30000, &output, &code);
    LLOGI << "camera extension user service removed";
    Post(request, [](RequestDelegate& d) { d.RequestDidFinishWithResult(RequestResult::kCompleted); });
    return;
  }
  fail(kErrorExtensionNotFound, "no camera extension is running");
}

// Empty when no suite is configured or no stream is published; callers take both as no stream.
std::string ExtensionManager::PublishedStream() const {
  if (options_.defaults_suite.empty()) return std::string();
  return cmio::SharedDefaults(options_.defaults_suite, options_.runtime_folder)
      .StringForKey(cmio::kStreamOutputKey)
      .value_or(std::string());
}

bool ExtensionManager::LoopbackPresent() const {
  std::shared_ptr<avf::V4l2Io> io = options_.video ? options_.video : avf::DefaultV4l2Io();
  // An empty label would be found in every device name, so it counts as no device.
  if (!io || options_.loopback_label.empty()) return false;
  const std::string root = "/sys/class/video4linux";
  std::vector<std::string> names;
  if (io->ListDir(root, names) < 0) return false;
  for (const auto& name : names) {
    // Keeps entries such as "video0" and skips others such as "v4l-subdev0".
    if (name.compare(0, 5, "video") != 0) continue;
    std::string label;
    // The label may be part of a longer name: "Cam" is found in "My Cam 2". Devices whose name
    // cannot be read are passed over.
    if (io->ReadFile(root + "/" + name + "/name", label) == 0 &&
        SysextTrim(label).find(options_.loopback_label) != std::string::npos) {
      return true;
    }
  }
  return false;
}

bool ExtensionManager::LoopbackConfiguredAtBoot() const {
  // The module must exist for the running kernel, and a modules-load.d file
  // must name it.
  utsname system{};
  if (::uname(&system) != 0) return false;
  std::ifstream modules(options_.modules_root + "/" + system.release + "/modules.dep");
  const std::string dep((std::istreambuf_iterator<char>(modules)), std::istreambuf_iterator<char>());
  // The text also matches compressed modules such as "v4l2loopback.ko.xz". The file read belongs
  // to the running kernel, so a module built for another one does not count.
  if (dep.find("/v4l2loopback.ko") == std::string::npos) return false;
  for (const auto& folder : options_.boot_module_folders) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) continue;
    bool named = false;
    while (dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      // Six characters at least, so "a.conf" is read and a bare ".conf" is not.
      if (name.size() < 6 || name.compare(name.size() - 5, 5, ".conf") != 0) continue;
      std::ifstream in(folder + "/" + name);
      std::string line;
      while (std::getline(in, line)) {
        line = SysextTrim(line);
        // The whole line must be the module name, so a commented "# v4l2loopback" does not count.
        // The loop reads on after a match, and the folder is closed before the result is returned.
        if (line == "v4l2loopback") named = true;
      }
    }
    ::closedir(dir);
    if (named) return true;
  }
  return false;
}

}  // namespace sysext
