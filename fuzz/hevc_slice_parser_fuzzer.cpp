// HEVC access units as the asynchronous decoder hands them to its
// picture-order parser, one after another on one parser (parameter sets,
// the temporal-layer-0 POC anchor and the random-access state carry over),
// with a flush before each unit when flag bit 1 is set. Input layout:
// codec_units.h. A skipped picture is always a RASL picture's answer 0.

#include <cstdio>
#include <cstdlib>

#include "codec_units.h"
#include "ffvtcodec_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  veyra_fuzz::CodecUnits in = veyra_fuzz::SplitCodecUnits(data, size);
  const std::vector<uint8_t>* extradata = (in.flags & 1) && !in.units.empty() ? &in.units[0] : nullptr;
  AVCodecContext* ctx = veyra_fuzz::FuzzCodecContext(AV_CODEC_ID_HEVC, extradata);
  FFVTCodecParser* parser = ffvtcodec_hevc_parser_alloc(ctx);
  if (!parser) std::abort();
  for (size_t i = extradata ? 1 : 0; i < in.units.size(); ++i) {
    if (in.flags & 2) ffvtcodec_hevc_flush(parser);
    const auto& au = in.units[i];
    const int r = ffvtcodec_hevc_parse(parser, au.data(), static_cast<int>(au.size()));
    if (r > 1 || (parser->skip && r != 0)) {
      std::fprintf(stderr, "hevc_slice_parser: result %d with skip %d\n", r, parser->skip);
      std::abort();
    }
    if (r == 1 && (parser->width <= 0 || parser->height <= 0 || parser->coded_width < parser->width ||
                   parser->coded_height < parser->height)) {
      std::fprintf(stderr, "hevc_slice_parser: implausible size\n");
      std::abort();
    }
  }
  ffvtcodec_hevc_parser_free(&parser);
  avcodec_free_context(&ctx);
  return 0;
}
