/*
 * Finds NAL units in an Annex B buffer, strips their escape bytes and decodes Exp-Golomb codes
 * from the result. Units from SplitAnnexB are still escaped, so they go through ExtractRbsp before
 * a BitReader reads them. The views it returns point into the caller's buffer, which must outlive
 * them.
 */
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
    // Saved before the trim below, because the scan must resume at the start code itself, not at
    // the trimmed end.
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
    // The count runs over output bytes: 00 00 03 01 gives 00 00 01.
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

int BitReader::Ue31() {
  // Peeks without moving pos_; bits past the end read as zero.
  uint32_t window = 0;
  for (int i = 0; i < 9; ++i) {
    const size_t at = pos_ + static_cast<size_t>(i);
    const uint32_t b = at < size_bits_ ? (data_[at >> 3] >> (7 - (at & 7))) & 1 : 0;
    window = (window << 1) | b;
  }
  if (window < 16) {
    // Five or more leading zeros: 11 bits for five, 13 for six, 15 for
    // seven, 17 for eight and 19 for nine.
    static constexpr uint8_t kLength[16] = {19, 17, 15, 15, 13, 13, 13, 13, 11, 11, 11, 11, 11, 11, 11, 11};
    Skip(kLength[window]);
    return window == 8 ? 31 : 32;
  }
  int zeros = 0;
  while (!(window & (0x100u >> zeros))) ++zeros;
  const int length = 2 * zeros + 1;
  Skip(static_cast<size_t>(length));
  // Window 001010000 has two leading zeros, so length is 5 and the value is 5 - 1 = 4.
  return static_cast<int>(window >> (9 - length)) - 1;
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
  // An all-zero payload has no stop bit, so nothing remains.
  if (last == size_bits_) return false;
  return pos_ < last;
}

}  // namespace ffvt
