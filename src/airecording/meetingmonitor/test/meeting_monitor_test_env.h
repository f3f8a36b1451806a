#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pulse_home_environment.h"

extern char** environ;

// The private home, Qt application and PulseAudio daemon of the whole test
// program; the daemon's address is in PULSE_SERVER for the monitor and for
// the clients the tests start.
PulseHomeEnvironment* MeetingMonitorPulse();

// A sound client (paplay, parecord) that runs until it is stopped.
class SoundClient {
 public:
  explicit SoundClient(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (::posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) pid_ = 0;
  }
  SoundClient(const SoundClient&) = delete;
  SoundClient& operator=(const SoundClient&) = delete;
  ~SoundClient() { Stop(); }
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
};

// A program that plays to the test sink under the name `name`.
inline std::unique_ptr<SoundClient> StartPlayer(const char* name) {
  return std::make_unique<SoundClient>(std::vector<std::string>{
      "paplay", std::string("--client-name=") + name, "-d", "spk", "--raw", "--rate=48000", "--channels=1",
      "--format=s16le", "/dev/zero"});
}

// A program that records from the test microphone under the name `name`.
inline std::unique_ptr<SoundClient> StartRecorder(const char* name) {
  return std::make_unique<SoundClient>(std::vector<std::string>{
      "parecord", std::string("--client-name=") + name, "-d", "testmic", "--raw", "/dev/null"});
}
