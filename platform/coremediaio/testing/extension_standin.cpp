// A stand-in for the camera extension, for tests: it serves the virtual
// camera's device over the platform's device socket, publishes its folders
// and version in the shared defaults, and applies what the application
// sends by property or by file the way the extension does, recording each
// arrival under "<documents>/standin/" instead of applying it:
//   efpr-<n>.txt   the n-th "efpr" text written to the property
//   swcm-<n>.txt   the n-th new switch token, by property or by file
//   spool-<name>   the bytes of an applied spool file
//   stale-<name>   a spool file deleted unapplied (number not above the last)
//   ready          written once the device is served (holds the pid)
// Usage: vcam_extension_standin [--version] [--commands]
//   --version   prints the version and a build number, then ends
//   --commands  reads lines from standard input: "afps TEXT", "ovst TEXT"
//               (publish), "refuse SELECTOR on|off", "quit"; ends at EOF
// Environment: VEYRA_STANDIN_DOCUMENTS (the documents folder; else one in
// the runtime folder),
// VEYRA_STANDIN_VERSION (the version published), VEYRA_STANDIN_REFUSE
// (comma-separated selectors whose writes are refused as busy),
// VEYRA_STANDIN_ACCEPT_UID (the one user served), VEYRA_STANDIN_FAIL
// ("exit": ends at once with status 3; "silent": never serves its device).
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "coremediaio/cmio.h"
#include "coremediaio/device_server.h"
#include "coremediaio/downlink_notifications.h"
#include "coremediaio/runtime_folder.h"
#include "coremediaio/shared_defaults.h"
#include "llog/llog.h"

namespace {

constexpr char kStandinUid[] = "4BA85DDE-7965-43F0-BEF3-EF2BD91FB4D3";
constexpr char kStandinSuite[] = "K4T9PX2VQM.com.corvana.veyracontroller";

int g_signal_pipe[2] = {-1, -1};

void StandinOnSignal(int) {
  const char byte = 1;
  if (::write(g_signal_pipe[1], &byte, 1) < 0) {
    // Nothing else can be done in a signal handler.
  }
}

std::string StandinEnv(const char* name, const std::string& fallback = std::string()) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : fallback;
}

class Standin {
 public:
  explicit Standin(std::string documents)
      : documents_(std::move(documents)), records_(documents_ + "/standin"), scratch_(documents_ + "/.standin") {}

  bool Prepare() {
    for (const std::string& folder : {documents_, records_, scratch_}) {
      if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
  }

  // Written aside and moved in whole, so that a test listing the records
  // never sees a part of one.
  void Record(const std::string& name, const std::string& content) {
    if (cmio::WriteFileAtomically(scratch_ + "/" + name, content, 0600)) {
      ::rename((scratch_ + "/" + name).c_str(), (records_ + "/" + name).c_str());
    }
  }

  void SetRefused(const std::string& selector, bool refused) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (refused) {
      refused_.insert(selector);
    } else {
      refused_.erase(selector);
    }
  }

  bool Refused(const std::string& selector) {
    std::lock_guard<std::mutex> lock(mutex_);
    return refused_.count(selector) != 0;
  }

  cmio::OSStatus OnEffectParam(const std::string& value) {
    if (Refused("efpr")) return cmio::kUnspecifiedError;
    std::lock_guard<std::mutex> lock(mutex_);
    Record("efpr-" + std::to_string(++effect_count_) + ".txt", value);
    return cmio::kNoError;
  }

  cmio::OSStatus OnSwitchCamera(const std::string& value) {
    if (Refused("swcm")) return cmio::kUnspecifiedError;
    TakeToken(value);
    return cmio::kNoError;
  }

  void TakeToken(const std::string& token) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (have_token_ && token == last_token_) return;
    have_token_ = true;
    last_token_ = token;
    Record("swcm-" + std::to_string(++switch_count_) + ".txt", token);
  }

  // Applies the spool files in name order, as the extension does.
  void DrainSpool() {
    std::lock_guard<std::mutex> lock(drain_mutex_);
    const std::string folder = cmio::DownlinkSpoolFolder(documents_);
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
      while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".msg") == 0) names.push_back(name);
      }
      ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
      unsigned long long number = 0;
      for (char c : name) {
        if (c < '0' || c > '9') break;
        number = number * 10 + unsigned(c - '0');
      }
      const std::string path = folder + "/" + name;
      if (number != 0 && number <= highest_) {
        Record("stale-" + name, std::string());
        ::unlink(path.c_str());
        continue;
      }
      std::ifstream in(path, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (number != 0) highest_ = number;
      if (!bytes.empty()) Record("spool-" + name, bytes);
      ::unlink(path.c_str());
    }
  }

  void DrainToken() {
    std::ifstream in(cmio::SwitchTokenPath(documents_), std::ios::binary);
    if (!in) return;
    const std::string token((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!token.empty()) TakeToken(token);
  }

 private:
  const std::string documents_;
  const std::string records_;
  const std::string scratch_;
  std::mutex mutex_;
  std::set<std::string> refused_;
  int effect_count_ = 0;
  int switch_count_ = 0;
  bool have_token_ = false;
  std::string last_token_;
  std::mutex drain_mutex_;
  unsigned long long highest_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string version = StandinEnv("VEYRA_STANDIN_VERSION", VEYRA_CAMERA_EXTENSION_VERSION);
  bool commands = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--version") {
      std::printf("%s\n72\n", version.c_str());
      return 0;
    }
    if (arg == "--commands") commands = true;
  }
  const std::string failure = StandinEnv("VEYRA_STANDIN_FAIL");
  if (failure == "exit") return 3;

  // Standard output carries the answers to the test's commands, read only
  // when the test sends one: the log goes to standard error, which is
  // always read, so a busy socket's log never blocks the device's thread.
  crv::log_to_stderr = true;
  if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
  struct sigaction action {};
  action.sa_handler = StandinOnSignal;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  // Without a folder of its own it keeps to its runtime folder, never the
  // user's documents.
  const std::string documents = StandinEnv("VEYRA_STANDIN_DOCUMENTS", cmio::DefaultRuntimeFolder() + "/standin-documents");
  Standin standin(documents);
  if (!cmio::PrepareRuntimeFolder(cmio::DefaultRuntimeFolder()) || !standin.Prepare()) return 1;
  std::stringstream refused(StandinEnv("VEYRA_STANDIN_REFUSE"));
  for (std::string selector; std::getline(refused, selector, ',');) standin.SetRefused(selector, true);

  cmio::DeviceServerOptions options;
  options.device_uid = kStandinUid;
  options.name = "Corvana Virtual Camera";
  options.model = "Corvana Model";
  const std::string accept = StandinEnv("VEYRA_STANDIN_ACCEPT_UID");
  if (!accept.empty()) {
    const uid_t only = uid_t(std::strtoul(accept.c_str(), nullptr, 10));
    options.accept_peer = [only](uid_t peer) { return peer == only; };
  }
  cmio::DeviceServer server(options);
  server.SetWriteHandler(cmio::FourCC("efpr"), [&](const std::string& v) { return standin.OnEffectParam(v); });
  server.SetWriteHandler(cmio::FourCC("swcm"), [&](const std::string& v) { return standin.OnSwitchCamera(v); });
  server.DeclareProperty(cmio::FourCC("afps"), "0");
  server.DeclareProperty(cmio::FourCC("ovst"), "[]");

  char self[4096];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  std::string app_path = length > 0 ? std::string(self, size_t(length)) : std::string();
  app_path = app_path.substr(0, app_path.rfind('/') + 1);
  cmio::SharedDefaults defaults(kStandinSuite);
  defaults.SetStrings({{"logPath", documents}, {"documentPath", documents}, {"appPath", app_path},
                       {"version", version}, {cmio::kStreamOutputKey, StandinEnv("VEYRA_EXTENSION_OUTPUT")}});

  cmio::DownlinkNotificationObserver observer(documents, [&](const std::string& name) {
    if (name == cmio::kEffectParamNotification) standin.DrainSpool();
    if (name == cmio::kSwitchCameraNotification) standin.DrainToken();
  });
  if (!observer.Start()) return 1;
  standin.DrainSpool();

  if (failure != "silent") {
    if (!server.Start()) return 1;
    standin.Record("ready", std::to_string(::getpid()));
  }

  std::string pending;
  for (;;) {
    pollfd fds[2] = {{g_signal_pipe[0], POLLIN, 0}, {commands ? 0 : -1, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if ((fds[0].revents & POLLIN) != 0) break;
    if (!commands || fds[1].revents == 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(0, buffer, sizeof(buffer));
    if (n <= 0) break;
    pending.append(buffer, size_t(n));
    bool quit = false;
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      const size_t space = line.find(' ');
      const std::string verb = line.substr(0, space);
      const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
      if (verb == "quit") quit = true;
      if (verb == "afps") server.Publish(cmio::FourCC("afps"), rest);
      if (verb == "ovst") server.Publish(cmio::FourCC("ovst"), rest);
      if (verb == "refuse") {
        const size_t split = rest.find(' ');
        standin.SetRefused(rest.substr(0, split), split != std::string::npos && rest.substr(split + 1) == "on");
      }
      std::printf("done %s\n", verb.c_str());
      std::fflush(stdout);
    }
    if (quit) break;
  }
  observer.Stop();
  server.Stop();
  return 0;
}
