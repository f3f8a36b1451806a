#pragma once

// Input layout shared by the codec parser harnesses:
//   byte 0: flags (bit 0: the first unit is the codec context's extradata;
//           bit 1: HEVC only, flush the parser before every access unit)
//   then access units, each a 2-byte big-endian length and that many bytes
//   (a length past the end takes what is left).

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

namespace veyra_fuzz {

struct CodecUnits {
  uint8_t flags = 0;
  std::vector<std::vector<uint8_t>> units;
};

inline CodecUnits SplitCodecUnits(const uint8_t* data, size_t size) {
  CodecUnits out;
  if (size == 0) return out;
  out.flags = data[0];
  size_t pos = 1;
  while (pos < size) {
    size_t n = pos + 2 <= size ? (size_t{data[pos]} << 8 | data[pos + 1]) : 0;
    pos += pos + 2 <= size ? 2 : size - pos;
    if (n > size - pos) n = size - pos;
    // Each unit in a buffer of its own size, so a read past it is caught.
    out.units.emplace_back(data + pos, data + pos + n);
    pos += n;
  }
  return out;
}

// A codec context with the given extradata (padded as the framework pads it).
inline AVCodecContext* FuzzCodecContext(AVCodecID id, const std::vector<uint8_t>* extradata) {
  av_log_set_level(AV_LOG_QUIET);
  AVCodecContext* ctx = avcodec_alloc_context3(nullptr);
  if (!ctx) return nullptr;
  ctx->codec_type = AVMEDIA_TYPE_VIDEO;
  ctx->codec_id = id;
  if (extradata && !extradata->empty()) {
    ctx->extradata = static_cast<uint8_t*>(av_mallocz(extradata->size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (ctx->extradata) {
      std::copy(extradata->begin(), extradata->end(), ctx->extradata);
      ctx->extradata_size = static_cast<int>(extradata->size());
    }
  }
  return ctx;
}

}  // namespace veyra_fuzz
