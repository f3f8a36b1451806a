/*
 * Converts audio frames with libswresample and stores the result in a FIFO, so that output frames
 * need not match input frames in size. Init checks both formats and builds converter and FIFO;
 * Push feeds a frame through ConvertInto into the FIFO, and Pop cuts frames of the wanted size out
 * of it. Push and Pop return an error until Init has built both. At the end of a stream, push a
 * null frame first and then pop the rest.
 */
#include "codec/audio_resampler.h"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "codec/hw_status.h"
#include "llog/llog.h"

namespace hwcodec {
namespace {

// The layout of one side: its own mask, else the default for its channels.
bool ResamplerLayoutOf(const AudioFormat& f, AVChannelLayout* layout) {
  if (f.channel_layout != 0) return av_channel_layout_from_mask(layout, f.channel_layout) == 0;
  av_channel_layout_default(layout, f.channels);
  // FFmpeg leaves the order unspecified for a channel count that has no default layout, and such a
  // format is refused here.
  return layout->nb_channels > 0 && layout->order != AV_CHANNEL_ORDER_UNSPEC;
}

}  // namespace

AudioResampler::~AudioResampler() {
  if (swr_) swr_free(&swr_);
  if (fifo_) av_audio_fifo_free(fifo_);
}

int AudioResampler::Init(const AudioFormat& in, const AudioFormat& out) {
  in_ = in;
  out_ = out;
  if (in.sample_rate <= 0 || out.sample_rate <= 0 || in.channels <= 0 || out.channels <= 0 || in.sample_fmt == -1 ||
      out.sample_fmt == -1) {
    LLOGE << "AudioResampler::Init invalid format: in(rate=" << in.sample_rate << ",ch=" << in.channels
          << ",fmt=" << in.sample_fmt << ") out(rate=" << out.sample_rate << ",ch=" << out.channels
          << ",fmt=" << out.sample_fmt << ")";
    return kInvalidArgument;
  }
  // Zeroed so that both can be uninitialized on the error path, even when the first derivation
  // fails and the second is never tried.
  AVChannelLayout in_layout{}, out_layout{};
  if (!ResamplerLayoutOf(in, &in_layout) || !ResamplerLayoutOf(out, &out_layout)) {
    LLOGE << "AudioResampler::Init cannot derive channel layout: in_ch=" << in.channels << " out_ch=" << out.channels;
    av_channel_layout_uninit(&in_layout);
    av_channel_layout_uninit(&out_layout);
    return kInvalidArgument;
  }
  // A repeated Init starts over and drops whatever was still buffered. swr_free clears the pointer
  // itself, while av_audio_fifo_free gets a copy, so `fifo_` has to be cleared by hand.
  if (swr_) swr_free(&swr_);
  if (fifo_) {
    av_audio_fifo_free(fifo_);
    fifo_ = nullptr;
  }
  swr_ = swr_alloc();
  if (!swr_) {
    LLOGE << "swr_alloc failed";
    av_channel_layout_uninit(&in_layout);
    av_channel_layout_uninit(&out_layout);
    return kRuntimeFailure;
  }
  // The options have to be in place before swr_init. The setter copies the layout, which is why
  // both local layouts can be released straight afterwards.
  av_opt_set_chlayout(swr_, "in_chlayout", &in_layout, 0);
  av_opt_set_int(swr_, "in_sample_rate", in.sample_rate, 0);
  av_opt_set_sample_fmt(swr_, "in_sample_fmt", AVSampleFormat(in.sample_fmt), 0);
  av_opt_set_chlayout(swr_, "out_chlayout", &out_layout, 0);
  av_opt_set_int(swr_, "out_sample_rate", out.sample_rate, 0);
  av_opt_set_sample_fmt(swr_, "out_sample_fmt", AVSampleFormat(out.sample_fmt), 0);
  av_channel_layout_uninit(&in_layout);
  av_channel_layout_uninit(&out_layout);
  const int r = swr_init(swr_);
  if (r < 0) {
    LLOGE << "swr_init failed: " << FFErrStr(r);
    swr_free(&swr_);
    return kRuntimeFailure;
  }
  // One sample is only the starting size; av_audio_fifo_write grows the FIFO when needed.
  fifo_ = av_audio_fifo_alloc(AVSampleFormat(out.sample_fmt), out.channels, 1);
  if (!fifo_) {
    LLOGE << "av_audio_fifo_alloc failed";
    swr_free(&swr_);
    return kRuntimeFailure;
  }
  samples_out_ = 0;
  return kOk;
}

int AudioResampler::Push(const AVFrame* frame) {
  if (!swr_ || !fifo_) return kNotReady;
  return ConvertInto(frame);
}

int AudioResampler::ConvertInto(const AVFrame* frame) {
  const int n = frame ? frame->nb_samples : 0;
  // Upper bound for the output: the samples still held in the converter plus the new ones,
  // rescaled and rounded up. With no delay, 1024 samples from 44100 to 48000 Hz give 1114.56, so
  // room for 1115. A null frame with no delay left gives 0 and ends the call early.
  const int64_t capacity =
      av_rescale_rnd(swr_get_delay(swr_, in_.sample_rate) + n, out_.sample_rate, in_.sample_rate, AV_ROUND_UP);
  if (capacity <= 0) return kOk;
  AVFrame* tmp = av_frame_alloc();
  if (!tmp) return kRuntimeFailure;
  tmp->format = out_.sample_fmt;
  tmp->sample_rate = out_.sample_rate;
  AVChannelLayout layout{};
  ResamplerLayoutOf(out_, &layout);
  av_channel_layout_copy(&tmp->ch_layout, &layout);
  av_channel_layout_uninit(&layout);
  tmp->nb_samples = int(capacity);
  int r = av_frame_get_buffer(tmp, 0);
  if (r < 0) {
    LLOGE << "av_frame_get_buffer failed: " << FFErrStr(r);
    av_frame_free(&tmp);
    return kRuntimeFailure;
  }
  // A null input with a count of 0 makes swr_convert flush its delay. It may return fewer samples
  // than `capacity`, and only that many go into the FIFO.
  const int converted = swr_convert(swr_, tmp->extended_data, int(capacity),
                                    frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr, n);
  if (converted < 0) {
    LLOGE << "swr_convert failed: " << FFErrStr(converted);
    av_frame_free(&tmp);
    return kRuntimeFailure;
  }
  int status = kOk;
  if (converted > 0) {
    const int written = av_audio_fifo_write(fifo_, reinterpret_cast<void**>(tmp->extended_data), converted);
    if (written < converted) {
      LLOGE << "av_audio_fifo_write short write";
      status = kRuntimeFailure;
    }
  }
  av_frame_free(&tmp);
  return status;
}

int AudioResampler::Pop(int samples, AVFrame* frame) {
  if (!frame || !fifo_) return kInvalidArgument;
  const int buffered = av_audio_fifo_size(fifo_);
  // With 1500 samples buffered, a request for 1024 succeeds and leaves 476; the next request for
  // 1024 gets kTryAgain and takes nothing. A request of 0 then yields the 476.
  if (buffered == 0 || (samples > 0 && samples > buffered)) return kTryAgain;
  const int count = samples > 0 ? samples : buffered;
  frame->format = out_.sample_fmt;
  frame->sample_rate = out_.sample_rate;
  av_channel_layout_uninit(&frame->ch_layout);
  ResamplerLayoutOf(out_, &frame->ch_layout);
  frame->nb_samples = count;
  // The caller's frame must not hold buffers yet, since av_frame_get_buffer would overwrite the
  // references and leak them.
  int r = av_frame_get_buffer(frame, 0);
  if (r < 0) {
    LLOGE << "Pop av_frame_get_buffer failed: " << FFErrStr(r);
    return kRuntimeFailure;
  }
  const int read = av_audio_fifo_read(fifo_, reinterpret_cast<void**>(frame->extended_data), count);
  if (read < count) {
    LLOGE << "av_audio_fifo_read short read";
    av_frame_unref(frame);
    return kRuntimeFailure;
  }
  // Timestamps count output samples since Init, so frames of 1024 get 0, 1024, 2048. The pts of
  // pushed frames is not used, and a failed Pop does not advance the count.
  frame->pts = samples_out_;
  samples_out_ += count;
  return kOk;
}

int AudioResampler::Buffered() const { return fifo_ ? av_audio_fifo_size(fifo_) : 0; }

}  // namespace hwcodec
