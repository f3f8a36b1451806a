// H.264 access units as the asynchronous decoder hands them to its
// picture-order parser, one after another on one parser, so parameter sets,
// SEI and the picture order count history carry from unit to unit. Input
// layout: codec_units.h. Besides not crashing, a parse that succeeds
// reports a picture type of the codec and sizes that are not negative.

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "codec_units.h"
#include "ffvtcodec_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  veyra_fuzz::CodecUnits in = veyra_fuzz::SplitCodecUnits(data, size);
  const std::vector<uint8_t>* extradata = (in.flags & 1) && !in.units.empty() ? &in.units[0] : nullptr;
  AVCodecContext* ctx = veyra_fuzz::FuzzCodecContext(AV_CODEC_ID_H264, extradata);
  FFVTCodecParser* parser = ffvtcodec_h264_parser_alloc(ctx);
  if (!parser) std::abort();
  for (size_t i = extradata ? 1 : 0; i < in.units.size(); ++i) {
    const auto& au = in.units[i];
    const int r = ffvtcodec_h264_parse(parser, au.data(), static_cast<int>(au.size()));
    if (r > 0) std::abort();
    if (r == 0 && !au.empty() && (parser->pict_type < AV_PICTURE_TYPE_I || parser->pict_type > AV_PICTURE_TYPE_BI ||
                                  parser->width < 0 || parser->height < 0 || parser->coded_width < parser->width ||
                                  parser->coded_height < parser->height)) {
      std::fprintf(stderr, "h264_slice_parser: implausible result\n");
      std::abort();
    }
  }
  ffvtcodec_h264_parser_free(&parser);
  avcodec_free_context(&ctx);
  return 0;
}
