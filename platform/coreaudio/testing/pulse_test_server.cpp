/*
 * Runs a real PulseAudio daemon as a child process in a temporary folder, sends it commands
 * through the shell, and plays samples into its sinks. Start makes the folder, forks the daemon
 * and polls it until it answers; Shutdown stops the child, then removes the folder, also after a
 * start that failed midway. Start sets PULSE_SERVER for the whole process and PulsePlayer relies
 * on that, so a player is made after Start.
 */
#include "pulse_test_server.h"

#include <pulse/channelmap.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

namespace coreaudio {
namespace testing {
namespace {

// Output is read to its end before pclose, since a command blocked on a full pipe would never
// exit. out receives whatever was printed, also when the command fails; a command ended by a
// signal counts as failed.
bool PulseTestRun(const std::string& command, std::string* out) {
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return false;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0) text.append(buf, n);
  const int status = ::pclose(p);
  if (out) *out = text;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

PulseTestServer::PulseTestServer(std::string first_module) : first_module_(std::move(first_module)) {}
PulseTestServer::~PulseTestServer() { Shutdown(); }

bool PulseTestServer::Start(std::string* why) {
  if (!PulseTestRun("command -v pulseaudio >/dev/null 2>&1 && command -v pactl >/dev/null 2>&1", nullptr)) {
    if (why) *why = "pulseaudio or pactl is not installed";
    return false;
  }
  char tmpl[] = "/tmp/veyra-pulse-XXXXXX";
  if (!::mkdtemp(tmpl)) {
    if (why) *why = "no private folder";
    return false;
  }
  folder_ = tmpl;
  ::chmod(folder_.c_str(), 0700);
  socket_ = folder_ + "/native";
  // The daemon is our own child, not a daemonised orphan, and it is told to
  // stop when this process dies: a test killed by its time-out or a crash
  // leaves no daemon behind. Everything the child needs is made before the
  // fork: only async-signal-safe calls run between fork and exec.
  std::vector<std::string> args = {"pulseaudio",
                                   "--daemonize=no",
                                   "--exit-idle-time=-1",
                                   "--disallow-exit",
                                   "-n",
                                   "--use-pid-file=yes",
                                   "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_,
                                   "--load=module-cli-protocol-unix",
                                   "--load=module-null-sink sink_name=spk",
                                   "--load=module-null-sink sink_name=micfeed",
                                   "--load=module-remap-source source_name=testmic master=micfeed.monitor "
                                   "source_properties=device.description=testmic"};
  // Index 8 is the spk sink, after the program name, five options and two protocol modules; an
  // argument added or removed ahead of it shifts this number.
  if (!first_module_.empty()) args.insert(args.begin() + 8, "--load=" + first_module_);
  std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + folder_, "HOME=" + folder_};
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "XDG_RUNTIME_DIR=", 16) != 0 && std::strncmp(*e, "HOME=", 5) != 0) env.emplace_back(*e);
  }
  // These point into the strings of args and env, so both lists must be complete by now: a later
  // insertion could move the strings.
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string log = folder_ + "/daemon.log";
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) {
    if (why) *why = "the daemon could not be started";
    Shutdown();
    return false;
  }
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, no signal will come; a changed parent id shows
    // that, and the child leaves.
    if (::getppid() != parent) ::_exit(127);
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    ::execvpe("pulseaudio", argv.data(), envp.data());
    ::_exit(127);
  }
  pid_ = child;
  ::setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (Pactl("info")) {
      // The microphone is the default source; the system audio is spk.
      Pactl("set-default-sink spk");
      Pactl("set-default-source testmic");
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const bool exited = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
  // waitpid has reaped the child, so its number may be reused; zero keeps Shutdown from signalling
  // it.
  if (exited) pid_ = 0;
  if (why) *why = exited ? "the daemon did not start" : "the daemon does not answer";
  Shutdown();
  return false;
}

// A second call does nothing, as each half clears its own state; the destructor relies on that
// after an explicit call.
void PulseTestServer::Shutdown() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    pid_t done = 0;
    while ((done = ::waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // waitpid gives 0 while the child still runs, so this is a daemon that outlasted the ten
    // seconds after SIGTERM.
    if (done == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = 0;
  }
  if (!folder_.empty()) {
    PulseTestRun("rm -rf '" + folder_ + "'", nullptr);
    folder_.clear();
  }
}

// pacmd takes no server address: it finds the daemon by the pid file and socket in the runtime
// folder, so XDG_RUNTIME_DIR must match the one given to the daemon.
bool PulseTestServer::Pacmd(const std::string& args, std::string* out) const {
  return PulseTestRun("XDG_RUNTIME_DIR='" + folder_ + "' pacmd " + args + " 2>/dev/null", out);
}

bool PulseTestServer::Pactl(const std::string& args, std::string* out) const {
  return PulseTestRun("PULSE_SERVER='unix:" + socket_ + "' pactl " + args + " 2>/dev/null", out);
}

PulsePlayer::PulsePlayer(const std::string& sink, int sample_rate, int channels, unsigned buffer_us) {
  pa_sample_spec sample_format{PA_SAMPLE_FLOAT32LE, uint32_t(sample_rate), uint8_t(channels)};
  pa_buffer_attr attr{};
  attr.maxlength = uint32_t(-1);
  // The target length is in bytes: 30000 us of stereo float at 48000 Hz is 1440 frames of 8 bytes,
  // so 11520. The fields set to -1 leave the choice to the server.
  attr.tlength = uint32_t(pa_usec_to_bytes(buffer_us, &sample_format));
  attr.prebuf = uint32_t(-1);
  attr.minreq = uint32_t(-1);
  attr.fragsize = uint32_t(-1);
  int err = 0;
  // The same positions as a null sink of that many channels has, so that
  // every channel reaches the sink's channel of the same index.
  pa_channel_map map;
  pa_channel_map_init_extend(&map, uint8_t(channels), PA_CHANNEL_MAP_DEFAULT);
  // A null server name means the one in PULSE_SERVER. On failure stream_ is null; ok() and Write
  // then return false and Drain does nothing.
  stream_ = pa_simple_new(nullptr, "test player", PA_STREAM_PLAYBACK, sink.c_str(), "test", &sample_format, &map, &attr,
                          &err);
}

// Samples not yet played are lost here unless Drain ran first.
PulsePlayer::~PulsePlayer() {
  if (stream_) pa_simple_free(static_cast<pa_simple*>(stream_));
}

bool PulsePlayer::Write(const std::vector<float>& samples) {
  int err = 0;
  return stream_ &&
         pa_simple_write(static_cast<pa_simple*>(stream_), samples.data(), samples.size() * sizeof(float), &err) == 0;
}

void PulsePlayer::Drain() {
  int err = 0;
  if (stream_) pa_simple_drain(static_cast<pa_simple*>(stream_), &err);
}

}  // namespace testing
}  // namespace coreaudio
