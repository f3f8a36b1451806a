#pragma once

// The recorder's way into the audio signal processing: one handler per
// recording aligns the microphone with the system audio and mixes them. The
// recorder only knows this interface. Unless a factory is installed through
// SetAlignHandlerFactory, every recording gets the signal-processing
// library's handler (delay alignment, average, single-band gain control).

#include <cstdint>
#include <functional>
#include <memory>

namespace Rureva {

// The handler's configuration: sample rate of both streams, frame length in
// samples, and the largest delays (in 192-sample blocks) by which the system
// audio may lead or trail the microphone.
struct AlignHandlerConfig {
  int32_t samplerate = 48000;
  int32_t cache = 1024;
  int32_t max_ahead_delay = 50;
  int32_t max_behind_delay = 50;
};

// A non-owning view of one interleaved float buffer (full scale 1.0).
struct AlignAudioView {
  float* data = nullptr;
  int32_t size = 0;  // bytes: frames x channels x 4
  int32_t channels = 1;
  int32_t channel_index = 0;
  int32_t samplerate = 48000;
};

class AlignHandler {
 public:
  virtual ~AlignHandler() = default;
  // 0 on success.
  virtual int Init() = 0;
  // Aligns and mixes one pair of equal-length frames (microphone first). On
  // 0, `out` points to the mixed mono frame, owned by the handler and valid
  // until the next call; any other result means the caller mixes itself.
  virtual int Process(const AlignAudioView& mic, const AlignAudioView& speaker, AlignAudioView& out) = 0;
};

using AlignHandlerFactory = std::function<std::shared_ptr<AlignHandler>(const AlignHandlerConfig&)>;

// Replaces the factory of every later recording; an empty factory restores
// the signal-processing library's handler.
void SetAlignHandlerFactory(AlignHandlerFactory factory);

// A handler for one recording, from the installed factory.
std::shared_ptr<AlignHandler> CreateAlignHandler(const AlignHandlerConfig& config);

// The plain average of the two streams, sample by sample, with no delay.
class AveragingAlignHandler : public AlignHandler {
 public:
  explicit AveragingAlignHandler(const AlignHandlerConfig& config) : config_(config) {}
  int Init() override { return 0; }
  int Process(const AlignAudioView& mic, const AlignAudioView& speaker, AlignAudioView& out) override;

 private:
  AlignHandlerConfig config_;
  std::unique_ptr<float[]> buffer_;
  int32_t capacity_ = 0;
};

}  // namespace Rureva
