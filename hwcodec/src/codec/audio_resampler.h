#pragma once

// Sample-format, rate and layout conversion into a FIFO from which frames of
// any size are taken.

#include <cstdint>

struct AVAudioFifo;
struct AVFrame;
struct SwrContext;

namespace hwcodec {

struct AudioFormat {
  int32_t sample_rate = 48000;
  int32_t sample_fmt = 8;  // planar 32-bit float; -1 is invalid
  int32_t channels = 2;
  uint64_t channel_layout = 0;  // 0: the default layout of `channels`
};

class AudioResampler {
 public:
  AudioResampler() = default;
  ~AudioResampler();
  AudioResampler(const AudioResampler&) = delete;
  AudioResampler& operator=(const AudioResampler&) = delete;

  int Init(const AudioFormat& in, const AudioFormat& out);
  // A null frame moves the converter's delay into the FIFO.
  int Push(const AVFrame* frame);
  // `samples` > 0: exactly that many or -2; otherwise everything buffered.
  int Pop(int samples, AVFrame* frame);
  int Buffered() const;
  int ConvertInto(const AVFrame* frame);

 private:
  SwrContext* swr_ = nullptr;
  AVAudioFifo* fifo_ = nullptr;
  AudioFormat in_;
  AudioFormat out_;
  int64_t samples_out_ = 0;
};

}  // namespace hwcodec
