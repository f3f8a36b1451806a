// The camera extension: publishes the virtual camera and streams the
// physical camera through the effect library to a v4l2loopback device, or
// to a Y4M file or FIFO.
// Usage: com.corvana.veyracontroller.camera-extension [--version]
//          [--output PATH] [--format INDEX] [--fps 24|25|30] [--frames N]
// Environment: VEYRA_EXTENSION_OUTPUT (the Y4M file or FIFO used when no
// loopback device exists; waited for until it appears), VEYRA_SIMULATOR (the simulated camera's socket).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <chrono>

#include "extension_provider.h"
#include "llog/llog.h"
#include "mac_helper.h"

namespace {

int g_ext_signal_pipe[2] = {-1, -1};

void ExtOnSignal(int) {
  const char byte = 1;
  if (::write(g_ext_signal_pipe[1], &byte, 1) < 0) {
    // Nothing else can be done in a signal handler.
  }
}

// The effect engine's own documents folder: the settings file, the overlay
// scenes and the spool folder the application writes lie in one place.
std::string ExtDocumentDir() {
  const std::string path = GetDocumentPath();
  if (path.empty()) return path;
  // Every missing level is made, before the log file opens in it.
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      std::fprintf(stderr, "Failed to create directory at %s, error: %s\n", part.c_str(), std::strerror(errno));
      break;
    }
  }
  return path;
}

std::string ExtAppDir() {
  char self[1024] = {0};
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  std::string path = length > 0 ? std::string(self, size_t(length)) : std::string();
  path = path.substr(0, path.rfind('/') + 1);
  return path;
}

bool ExtParseInt(const char* text, long long* out) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  *out = std::strtoll(text, &end, 10);
  return errno == 0 && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  crv::ExtensionOptions options;
  // The stream a user set up (a FIFO) is waited for until it appears; one
  // named on the command line is made when missing.
  if (const char* output = std::getenv("VEYRA_EXTENSION_OUTPUT")) {
    options.output = output;
    options.create_output = false;
  }
  // Without a format or rate on the command line, a start streams in the
  // last one clients chose.
  options.resume_format = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    long long number = 0;
    if (arg == "--version") {
      std::printf("%s\n", VEYRA_CAMERA_EXTENSION_VERSION);
      return 0;
    } else if (arg == "--output" && value != nullptr) {
      options.output = value;
      options.create_output = true;
      ++i;
    } else if (arg == "--format" && ExtParseInt(value, &number)) {
      // An index outside the table is reported and the default kept.
      options.format_index = int(std::max(-1LL, std::min(number, 1000LL)));
      options.resume_format = false;
      ++i;
    } else if (arg == "--fps" && ExtParseInt(value, &number)) {
      options.fps = int(std::max(0LL, std::min(number, 1000LL)));
      options.resume_format = false;
      ++i;
    } else if (arg == "--frames" && ExtParseInt(value, &number)) {
      options.max_frames = number;
      ++i;
    } else {
      std::fprintf(stderr, "unknown or incomplete argument: %s\n", arg.c_str());
      return 2;
    }
  }
  if (::pipe2(g_ext_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
  struct sigaction action {};
  action.sa_handler = ExtOnSignal;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  options.documents = ExtDocumentDir();
  options.app_dir = ExtAppDir();
  // The resources folder beside the executable's own (the build tree's
  // Resources, an installed bundle's Resources).
  options.resources = options.app_dir + "../Resources/models/photo";
  crv::ExtensionProvider provider(options);
  if (!provider.Start()) return 1;

  std::thread stream([&provider] {
    // A writer that fails at once again must not spin.
    while (provider.RunStream()) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  });
  // The stream ends by itself when its reader goes away or the frame count
  // is reached; a signal ends it from here.
  std::thread watcher([&provider] {
    char byte = 0;
    for (;;) {
      fd_set set;
      FD_ZERO(&set);
      FD_SET(g_ext_signal_pipe[0], &set);
      if (::select(g_ext_signal_pipe[0] + 1, &set, nullptr, nullptr, nullptr) > 0 &&
          ::read(g_ext_signal_pipe[0], &byte, 1) == 1) {
        break;
      }
    }
    if (byte == 1) provider.Stop();
  });
  stream.join();
  // Wake the watcher if the stream ended on its own.
  const char quit = 2;
  if (::write(g_ext_signal_pipe[1], &quit, 1) < 0) {
    // The watcher then ends at the next signal only.
  }
  watcher.join();
  return 0;
}
