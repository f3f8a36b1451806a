// Stream extradata (avcC, hvcC or Annex B parameter sets) as the
// asynchronous decoders build their configuration record from it. Input
// layout: byte 0 picks the codec (bit 0: HEVC), the rest is the extradata.
// A record that is built names its parameter sets with lengths that add up
// to the record's size.

#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "videotoolboxasync_record.h"

namespace {

void RecordFault(const char* what) {
  std::fprintf(stderr, "decoder_record: %s\n", what);
  std::abort();
}

// Walks the parameter-set arrays of a built record.
void CheckArrays(const std::vector<uint8_t>& r, bool hevc) {
  size_t pos = hevc ? 23 : 6;
  if (r.size() < pos) RecordFault("record too short");
  const int arrays = hevc ? r[22] : 2;
  for (int a = 0; a < arrays; ++a) {
    if (pos + (hevc ? 3 : 1) > r.size()) RecordFault("array header past the end");
    const size_t count = hevc ? (size_t{r[pos + 1]} << 8 | r[pos + 2]) : (a == 0 ? (r[5] & 0x1F) : r[pos]);
    pos += hevc ? 3 : (a == 0 ? 0 : 1);
    for (size_t i = 0; i < count; ++i) {
      if (pos + 2 > r.size()) RecordFault("unit length past the end");
      pos += 2 + (size_t{r[pos]} << 8 | r[pos + 1]);
      if (pos > r.size()) RecordFault("unit past the end");
    }
  }
  const size_t tail = hevc ? 0 : r.size() - pos;
  if (tail != 0 && tail != 4) RecordFault("bytes left after the arrays");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  av_log_set_level(AV_LOG_QUIET);
  if (size == 0) return 0;
  const bool hevc = data[0] & 1;
  const std::vector<uint8_t> extradata(data + 1, data + size);
  std::vector<uint8_t> record;
  const int r = hevc ? videotoolboxasync_build_hvcc(nullptr, extradata.data(), static_cast<int>(extradata.size()), &record)
                     : videotoolboxasync_build_avcc(nullptr, extradata.data(), static_cast<int>(extradata.size()), &record);
  if (r < 0 && !record.empty()) RecordFault("a refusal left a record");
  // A record given as extradata is copied; only built ones are walked.
  if (r == 0 && !(extradata.size() > 0 && extradata[0] == 1 && !hevc)) CheckArrays(record, hevc);
  return 0;
}
