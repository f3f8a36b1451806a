#pragma once

// 8-bit RGB to 8-bit CIE L*a*b* (D65 white) in fixed point with lookup
// tables: interleaved pixels to interleaved L, a, b, or three channel planes
// to the lightness alone.

#include "Utils/camfx_api.h"

namespace vxa {
namespace crvcv {

CAMFX_API extern const float kSRgb2XyzD65[9];
CAMFX_API extern const float kD65[3];

class CAMFX_API RGB2Lab_b {
 public:
  // `blue_index` (0 or 2) is the position of blue among the first three bytes
  // of a pixel; null `coeffs` / `white_point` take the sRGB D65 defaults.
  RGB2Lab_b(int src_channels, int blue_index, const float* coeffs, const float* white_point, bool srgb);

  void operator()(const unsigned char* src, unsigned char* dst, int n) const;
  void operator()(const unsigned char* p0, const unsigned char* p1, const unsigned char* p2, unsigned char* dst,
                  int n) const;

  const int* Coeffs() const { return coeffs_; }

 private:
  int src_channels_;
  int coeffs_[9];
  bool is_srgb_;
};

}  // namespace crvcv
}  // namespace vxa
