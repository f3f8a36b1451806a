/*
 * Decides which handler mixes microphone and system audio for a recording. Creation consults a
 * process-wide factory slot guarded by one mutex and falls back to the DSP handler when the slot
 * is empty. The averaging handler is a plain implementation of the same interface.
 */
#include "align_handler_seam.h"

#include "airecording/audio/dsp_align_handler.h"

#include <mutex>

namespace Rureva {
namespace {

std::mutex& AlignFactoryMutex() {
  static std::mutex mutex;
  return mutex;
}

AlignHandlerFactory& AlignFactorySlot() {
  static AlignHandlerFactory factory;
  return factory;
}

}  // namespace

void SetAlignHandlerFactory(AlignHandlerFactory factory) {
  std::lock_guard<std::mutex> lock(AlignFactoryMutex());
  AlignFactorySlot() = std::move(factory);
}

std::shared_ptr<AlignHandler> CreateAlignHandler(const AlignHandlerConfig& config) {
  AlignHandlerFactory factory;
  {
    // The factory is copied under the lock but called after it is released, so a factory that
    // itself installs another one cannot deadlock on this non-recursive mutex.
    std::lock_guard<std::mutex> lock(AlignFactoryMutex());
    factory = AlignFactorySlot();
  }
  if (factory) return factory(config);
  return std::make_shared<DspAlignHandler>(config);
}

int AveragingAlignHandler::Process(const AlignAudioView& mic, const AlignAudioView& speaker, AlignAudioView& out) {
  if (!mic.data || !speaker.data) return 200;
  if (mic.samplerate != speaker.samplerate) return 430;
  if (mic.channels <= 0 || speaker.channels <= 0) return 430;
  // Sizes are in bytes: 3840 bytes of stereo give 3840 / 2 / 4 = 480 frames.
  const int32_t frames = mic.size / mic.channels / 4;
  if (frames != speaker.size / speaker.channels / 4) return 430;
  if (frames > capacity_) {
    buffer_.reset(new float[size_t(frames)]);
    capacity_ = frames;
  }
  for (int32_t i = 0; i < frames; ++i) {
    const float m = mic.data[size_t(i) * size_t(mic.channels) + size_t(mic.channel_index)];
    const float s = speaker.data[size_t(i) * size_t(speaker.channels) + size_t(speaker.channel_index)];
    buffer_[size_t(i)] = 0.5f * m + 0.5f * s;
  }
  out.data = buffer_.get();
  out.size = frames * 4;
  out.samplerate = config_.samplerate;
  return 0;
}

}  // namespace Rureva
