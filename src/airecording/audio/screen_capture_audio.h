#pragma once

// Captures the system audio (everything the computer plays) and hands it,
// block by block, to a callback as interleaved 32-bit float PCM. When the
// sound server ends the stream unexpectedly, the capture restarts itself
// after a delay that grows with every attempt, and gives up after five quick
// attempts in a row or at once on errors that cannot recover.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Rureva {

class ScreenCaptureAudio {
 public:
  // data, frames, channels, sample rate, timestamp (ms).
  using AudioCallback = std::function<void(const float* data, uint64_t frame_count, int32_t channels,
                                           int32_t sample_rate, int64_t timestamp_ms)>;

  ScreenCaptureAudio();
  ~ScreenCaptureAudio();
  ScreenCaptureAudio(const ScreenCaptureAudio&) = delete;
  ScreenCaptureAudio& operator=(const ScreenCaptureAudio&) = delete;

  bool StartCapture(AudioCallback callback);
  void StopCapture();
  bool IsCapturing() const { return capturing.load(); }

  // The system audio can be recorded: the sound server offers the monitor of
  // its default output.
  static bool HasScreenRecordingPermission();
  static void RequestScreenRecordingPermission();

  // Delay unit of the automatic restarts (attempt n waits n units); tests
  // shorten it.
  static void SetRestartDelayUnitMs(int ms);
  // Stops further apart than this from the last start count from attempt 1
  // again; tests shorten it.
  static void SetRestartWindowMs(int64_t ms);
  // The clock (milliseconds) on which that window is measured; null puts
  // the wall clock back. Tests step it by hand.
  static void SetRestartClock(int64_t (*clock_ms)());

  const int32_t sampleRate = 48000;
  const int32_t channels = 2;
  std::atomic<bool> capturing{false};

  struct Impl;

 private:
  bool StartCaptureInternal();
  void cleanup();
  void HandleUnexpectedStop(int32_t code, const std::string& domain, const std::string& description);

  std::unique_ptr<Impl> impl;
};

}  // namespace Rureva
