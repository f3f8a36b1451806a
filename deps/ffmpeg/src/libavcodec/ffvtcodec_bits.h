#pragma once

// Bit-level reading of H.264 and HEVC units: NAL unit scanning, removal of
// emulation-prevention bytes and a big-endian bit reader with Exp-Golomb
// codes. A read past the end yields zero bits and marks the reader, so a
// truncated unit is refused by its parser instead of being read out of
// bounds.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ffvt {

// One NAL unit of an Annex B buffer: its bytes as they stand in the stream
// (header included, emulation-prevention bytes kept, trailing zero bytes
// dropped).
struct NalUnit {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

// Splits an Annex B buffer at its three- and four-byte start codes. Bytes
// before the first start code are not a unit.
std::vector<NalUnit> SplitAnnexB(const uint8_t* buf, size_t size);

// Copies at most max_bytes of a unit with every 03 byte that follows two
// zero bytes removed.
void ExtractRbsp(const uint8_t* src, size_t size, size_t max_bytes, std::vector<uint8_t>* out);

class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : data_(data), size_bits_(size * 8) {}

  uint32_t Bits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | Bit();
    return v;
  }
  uint32_t Bit() {
    if (pos_ >= size_bits_) {
      ++pos_;
      overread_ = true;
      return 0;
    }
    const uint32_t b = (data_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1;
    ++pos_;
    return b;
  }
  void Skip(size_t n) {
    pos_ += n;
    if (pos_ > size_bits_) overread_ = true;
  }

  // Exp-Golomb code of up to 31 leading zero bits (values up to 2^32 - 2);
  // a longer prefix marks the reader and yields UINT32_MAX.
  uint32_t UeLong() {
    int zeros = 0;
    while (Bit() == 0) {
      if (overread_ || ++zeros > 31) {
        overread_ = true;
        return UINT32_MAX;
      }
    }
    if (zeros == 0) return 0;
    return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + Bits(zeros));
  }
  // Signed Exp-Golomb code over the same prefix range.
  int64_t Se() {
    const uint32_t k = UeLong();
    if (k == UINT32_MAX) return 0;
    const int64_t m = (static_cast<int64_t>(k) + 1) / 2;
    return (k & 1) ? m : -m;
  }
  // Exp-Golomb code of up to 12 leading zero bits, the reader of ids and
  // small counts; a longer code is logged and yields AVERROR_INVALIDDATA,
  // which every range check rejects.
  int Ue();
  // Exp-Golomb code read from a 9-bit window, for values up to 30: a code
  // that does not fit the window reads as 32 (31 for the window 000001000)
  // and passes over 11 to 19 bits, as many as its window's leading zeros
  // say.
  int Ue31();

  size_t Pos() const { return pos_; }
  size_t SizeBits() const { return size_bits_; }
  bool Overread() const { return overread_ || pos_ > size_bits_; }
  // Whether payload bits remain before the trailing stop bit.
  bool MoreRbspData() const;

 private:
  const uint8_t* data_;
  size_t size_bits_;
  size_t pos_ = 0;
  bool overread_ = false;
};

// Bits needed to code values below n (ceil(log2(n)), 0 for n <= 1).
inline int CeilLog2(uint32_t n) {
  int bits = 0;
  while (bits < 32 && (uint64_t{1} << bits) < n) ++bits;
  return bits;
}

}  // namespace ffvt
