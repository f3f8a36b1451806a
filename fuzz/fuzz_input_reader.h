#pragma once

// Reading a harness's input in order: bytes, integers and floats (any bit
// pattern, NaN and infinities included), zero past the end, and sizes that
// are either any int or small.

#include <cstdint>
#include <cstring>

namespace veyra_fuzz {

class InputReader {
 public:
  InputReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  int32_t Int() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(Byte()) << (8 * i);
    int32_t s;
    std::memcpy(&s, &v, sizeof(s));
    return s;
  }
  float Float() {
    const int32_t i = Int();
    float f;
    std::memcpy(&f, &i, sizeof(f));
    return f;
  }
  // A float near [lo, hi] from one byte.
  float Near(float lo, float hi) { return lo + (hi - lo) * (Byte() / 255.f); }
  bool Empty() const { return at_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// A size of any int, or a small one; sizes a renderer takes but that would
// take long to render are brought down to at most `small` a side, so that
// one input stays fast. `fits` is the renderer's own limit.
inline void FuzzSize(InputReader& in, int small, bool (*fits)(long long, long long), int& w, int& h) {
  const uint8_t mode = in.Byte();
  if (mode & 1) {
    w = in.Int();
    h = in.Int();
    if (fits(w, h) && (w > small || h > small)) {
      w = 1 + (w - 1) % small;
      h = 1 + (h - 1) % small;
    }
  } else {
    w = int(in.Byte() % small) + (mode & 2 ? 0 : 1);
    h = int(in.Byte() % small) + (mode & 4 ? 0 : 1);
  }
}

}  // namespace veyra_fuzz
