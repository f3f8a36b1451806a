#pragma once

// Audio encoder choice and settings over FFmpeg.

#include <cstdint>
#include <memory>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "codec/ff_encoder.h"
#include "codec/hw_status.h"

struct AVCodecContext;

namespace hwcodec {

struct AudioEncodeOptions {
  int32_t sample_rate = 48000;
  int32_t sample_fmt = 8;  // planar 32-bit float
  int32_t channels = 2;
  uint64_t channel_layout = 0;  // 0: the default layout of `channels`
  int64_t bit_rate = 96000;
  int32_t profile = -99;  // -99: the codec's default
  bool global_header = false;
};

// A context for the encoder of `codec_id` (MP3, Opus and Vorbis by their
// preferred encoder first); null when FFmpeg has no encoder for it.
std::unique_ptr<AVCodecContext, AVCodecContextDeleter> NewAudioEncodeContext(AVCodecID codec_id);
void ApplyAudioEncodeOptions(AVCodecContext* context, const AudioEncodeOptions& options);
// An encoder not opened yet; null when the codec has no encoder.
std::unique_ptr<IEncoder> CreateAudioEncoder(AVCodecID codec_id, const AudioEncodeOptions& options);

}  // namespace hwcodec
