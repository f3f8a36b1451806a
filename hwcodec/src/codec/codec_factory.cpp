/*
 * Picks an FFmpeg audio encoder for a codec id, fits the requested settings to what that encoder
 * supports, and wraps the context in an FfEncoder. The settings go in before the encoder is
 * opened, which is left to the caller through Open.
 */
#include "codec/codec_factory.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
}

#include "llog/llog.h"

namespace hwcodec {

std::string FFErrStr(int err) {
  char text[64] = {0};
  av_strerror(err, text, sizeof(text));
  return text;
}

std::unique_ptr<AVCodecContext, AVCodecContextDeleter> NewAudioEncodeContext(AVCodecID codec_id) {
  const AVCodec* codec = nullptr;
  if (codec_id == AV_CODEC_ID_MP3) {
    codec = avcodec_find_encoder_by_name("libmp3lame");
  } else if (codec_id == AV_CODEC_ID_VORBIS) {
    codec = avcodec_find_encoder_by_name("libvorbis");
  } else if (codec_id == AV_CODEC_ID_OPUS) {
    codec = avcodec_find_encoder_by_name("libopus");
  }
  // Reached with null both for codecs without a preferred encoder and when the preferred one is
  // not built into FFmpeg.
  if (!codec) codec = avcodec_find_encoder(codec_id);
  if (!codec) {
    LLOGE << "no audio encoder for codec id " << int(codec_id);
    return nullptr;
  }
  LLOGI << "audio encoder: " << (codec->name ? codec->name : "null");
  return std::unique_ptr<AVCodecContext, AVCodecContextDeleter>(avcodec_alloc_context3(codec));
}

void ApplyAudioEncodeOptions(AVCodecContext* context, const AudioEncodeOptions& options) {
  if (!context) return;
  const AVCodec* codec = context->codec;
  int sample_fmt = options.sample_fmt;
  if (codec && codec->sample_fmts) {
    bool listed = false;
    for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f) {
      if (*f == sample_fmt) listed = true;
    }
    // An unsupported format is replaced by the encoder's first one, so callers must read
    // `sample_fmt` back from the context before preparing frames.
    if (!listed) sample_fmt = codec->sample_fmts[0];
  }
  context->sample_fmt = AVSampleFormat(sample_fmt);

  int rate = options.sample_rate;
  if (codec && codec->supported_samplerates) {
    bool listed = false;
    int highest = 0;
    for (const int* r = codec->supported_samplerates; *r != 0; ++r) {
      if (*r == rate) listed = true;
      if (*r > highest) highest = *r;
    }
    // If 50000 is asked for and the list holds 48000, 44100 and 32000, the result is 48000: the
    // highest rate, not the nearest.
    if (!listed) rate = highest;
  }
  // Overrides both the request and the list.
  if (context->codec_id == AV_CODEC_ID_OPUS) rate = 48000;
  context->sample_rate = rate;

  context->bit_rate = options.bit_rate;
  // Lets avcodec_open2 accept encoders that FFmpeg marks as experimental, which the fallback by id
  // may select.
  context->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;

  av_channel_layout_uninit(&context->ch_layout);
  if (options.channel_layout != 0) {
    av_channel_layout_from_mask(&context->ch_layout, options.channel_layout);
  } else {
    av_channel_layout_default(&context->ch_layout, options.channels);
  }
  // One tick per sample, so frame timestamps are sample counts, as AudioResampler::Pop produces
  // them. The fallback to 1 avoids a zero denominator.
  context->time_base = AVRational{1, rate > 0 ? rate : 1};
  if (options.profile != -99) context->profile = options.profile;
  if (options.global_header) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
}

std::unique_ptr<IEncoder> CreateAudioEncoder(AVCodecID codec_id, const AudioEncodeOptions& options) {
  auto context = NewAudioEncodeContext(codec_id);
  if (!context) return nullptr;
  ApplyAudioEncodeOptions(context.get(), options);
  return std::make_unique<FfEncoder>(std::move(context), HWAccelType::None);
}

}  // namespace hwcodec
