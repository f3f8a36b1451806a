#pragma once

// For tests: a private PulseAudio daemon in a 0700 folder of its own, with
// the devices of the test script (null sink "spk" whose monitor is the
// system audio, a microphone "testmic" fed through the null sink "micfeed"),
// reached only through its UNIX socket. This process's clients are pointed
// at it through PULSE_SERVER; the daemon is stopped by the destructor.

#include <memory>
#include <string>
#include <vector>

namespace coreaudio {
namespace testing {

class PulseTestServer {
 public:
  // `first_module` (a module with its arguments) is loaded before the
  // devices above, so that its device takes the server's first numbers.
  explicit PulseTestServer(std::string first_module = {});
  ~PulseTestServer();
  PulseTestServer(const PulseTestServer&) = delete;
  PulseTestServer& operator=(const PulseTestServer&) = delete;

  // False (with the reason) when no daemon could be started.
  bool Start(std::string* why = nullptr);
  void Shutdown();
  // Runs pactl against this daemon; its standard output, or nothing on failure.
  bool Pactl(const std::string& args, std::string* out = nullptr) const;
  // Runs pacmd (the daemon's command line) against this daemon.
  bool Pacmd(const std::string& args, std::string* out = nullptr) const;
  const std::string& socket() const { return socket_; }

 private:
  std::string first_module_;
  std::string folder_;
  std::string socket_;
  int pid_ = 0;
};

// Plays float samples into one sink with a short buffer, so that what is
// written is heard within a few tens of milliseconds. A steady feed whose
// timing does not matter asks for a longer buffer (`buffer_us`), so that a
// writer held up on a busy machine leaves no hole in what the sink plays.
class PulsePlayer {
 public:
  PulsePlayer(const std::string& sink, int sample_rate, int channels, unsigned buffer_us = 30000);
  ~PulsePlayer();
  PulsePlayer(const PulsePlayer&) = delete;
  PulsePlayer& operator=(const PulsePlayer&) = delete;
  bool ok() const { return stream_ != nullptr; }
  // Blocks until the server has room for the samples.
  bool Write(const std::vector<float>& samples);
  void Drain();

 private:
  void* stream_ = nullptr;
};

}  // namespace testing
}  // namespace coreaudio
