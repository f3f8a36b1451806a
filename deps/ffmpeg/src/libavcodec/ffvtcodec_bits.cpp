#include "ffvtcodec_bits.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace ffvt {

std::vector<NalUnit> SplitAnnexB(const uint8_t* buf, size_t size) {
  std::vector<NalUnit> units;
  if (!buf) return units;
  size_t i = 0;
  auto next_start = [&](size_t from) {
    for (size_t j = from; j + 2 < size; ++j) {
      if (buf[j] == 0 && buf[j + 1] == 0 && buf[j + 2] == 1) return j;
    }
    return size;
  };
  i = next_start(0);
  while (i < size) {
    const size_t begin = i + 3;
    size_t end = next_start(begin);
    const size_t next = end;
    while (end > begin && buf[end - 1] == 0) --end;
    if (end > begin) units.push_back({buf + begin, end - begin});
    i = next;
  }
  return units;
}

void ExtractRbsp(const uint8_t* src, size_t size, size_t max_bytes, std::vector<uint8_t>* out) {
  out->clear();
  const size_t n = size < max_bytes ? size : max_bytes;
  out->reserve(n);
  int zeros = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = src[i];
    if (zeros >= 2 && b == 3) {
      zeros = 0;
      continue;
    }
    out->push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
}

int BitReader::Ue() {
  int zeros = 0;
  while (Bit() == 0) {
    if (overread_ || ++zeros > 12) {
      av_log(nullptr, AV_LOG_ERROR, "Invalid UE golomb code\n");
      return AVERROR_INVALIDDATA;
    }
  }
  if (zeros == 0) return 0;
  return static_cast<int>((1u << zeros) - 1 + Bits(zeros));
}

bool BitReader::MoreRbspData() const {
  if (pos_ >= size_bits_) return false;
  // The last set bit of the payload is the stop bit.
  size_t last = size_bits_;
  for (size_t byte = size_bits_ / 8; byte-- > 0;) {
    if (data_[byte]) {
      int bit = 0;
      while (!((data_[byte] >> bit) & 1)) ++bit;
      last = byte * 8 + (7 - bit);
      break;
    }
  }
  if (last == size_bits_) return false;
  return pos_ < last;
}

}  // namespace ffvt
