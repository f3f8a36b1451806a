#pragma once

// CIE L*a*b* of 8-bit sRGB values as the smoother's CPU path computes it
// (sRGB companding, D65 white), for the device kernel to give the same
// colours.

#include <algorithm>
#include <cmath>

namespace vxc {
namespace neural_lut {

inline float SrgbToLinear(float v) { return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); }
inline float LinearToSrgb(float v) {
  v = std::min(std::max(v, 0.f), 1.f);
  return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.f / 2.4f) - 0.055f;
}

inline float LabF(float t) { return t > 0.008856f ? std::cbrt(t) : 7.787f * t + 16.f / 116.f; }

// r, g, b in [0, 1]; lab = L (0..100), a*, b*.
inline void RgbToLab(float r, float g, float b, float lab[3]) {
  r = SrgbToLinear(r);
  g = SrgbToLinear(g);
  b = SrgbToLinear(b);
  const float x = (0.412453f * r + 0.357580f * g + 0.180423f * b) / 0.950456f;
  const float y = 0.212671f * r + 0.715160f * g + 0.072169f * b;
  const float z = (0.019334f * r + 0.119193f * g + 0.950227f * b) / 1.088754f;
  const float fx = LabF(x), fy = LabF(y), fz = LabF(z);
  lab[0] = y > 0.008856f ? 116.f * fy - 16.f : 903.3f * y;
  lab[1] = 500.f * (fx - fy);
  lab[2] = 200.f * (fy - fz);
}

inline void LabToRgb(const float lab[3], float rgb[3]) {
  const float L = lab[0];
  float y, fy;
  if (L <= 8.f) {
    y = L / 903.3f;
    fy = 7.787f * y + 16.f / 116.f;
  } else {
    fy = (L + 16.f) / 116.f;
    y = fy * fy * fy;
  }
  const float fx = lab[1] / 500.f + fy;
  const float fz = fy - lab[2] / 200.f;
  auto inv = [](float f) { return f > 0.206893f ? f * f * f : (f - 16.f / 116.f) / 7.787f; };
  const float x = inv(fx) * 0.950456f;
  const float z = inv(fz) * 1.088754f;
  const float r = 3.240479f * x - 1.53715f * y - 0.498535f * z;
  const float g = -0.969256f * x + 1.875991f * y + 0.041556f * z;
  const float b = 0.055648f * x - 0.204043f * y + 1.057311f * z;
  rgb[0] = LinearToSrgb(r);
  rgb[1] = LinearToSrgb(g);
  rgb[2] = LinearToSrgb(b);
}

}  // namespace neural_lut
}  // namespace vxc
