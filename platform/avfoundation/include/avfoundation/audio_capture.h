#pragma once

// Microphone capture for recordings over PulseAudio: the list of audio
// inputs and a capture stream of interleaved 32-bit float samples, read on a
// named thread and time-stamped on the monotonic clock.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace avf {

struct AudioInputInfo {
  std::string unique_id;       // the PulseAudio source name
  std::string localized_name;  // its description
  std::string model_id;        // the card's product name when known
};

// Microphones only (monitors of output devices are left out). Empty when no
// sound server answers within `timeout_ms`.
std::vector<AudioInputInfo> ListAudioInputs(int timeout_ms = 2000);

struct AudioFormat {
  int sample_rate = 48000;
  int channels = 2;
  int bits_per_channel = 32;  // float
};

class AudioCapture {
 public:
  // Samples of one read: `frames` frames of interleaved float samples.
  using SampleHandler = std::function<void(const float* samples, int frames, const AudioFormat& format,
                                           int64_t pts_us)>;
  // The stream ended without Stop() (device gone, server gone).
  using ErrorHandler = std::function<void(const std::string& reason)>;

  AudioCapture() = default;
  ~AudioCapture();
  AudioCapture(const AudioCapture&) = delete;
  AudioCapture& operator=(const AudioCapture&) = delete;

  // An empty source records the default microphone. False when the stream
  // cannot be opened (no server, no such source).
  bool Start(const std::string& source, const AudioFormat& format, const std::string& thread_name,
             SampleHandler on_samples, ErrorHandler on_error);
  void Stop();
  bool Running() const { return thread_.joinable(); }
  // Applied to every sample before it is handed on; 0 mutes.
  void SetGain(float gain) { gain_.store(gain); }
  float Gain() const { return gain_.load(); }

 private:
  void Run(std::string thread_name);

  void* stream_ = nullptr;  // pa_simple
  AudioFormat format_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<float> gain_{1.0f};
  SampleHandler on_samples_;
  ErrorHandler on_error_;
};

}  // namespace avf
