/*
 * Plain per-element loops over float and byte arrays for blending, scaling, complex packing and
 * colour conversion. The functions keep no state and check no lengths, so the caller must supply
 * arrays large enough for n. Byte and float grey go through the same integer formula, so their
 * results agree exactly.
 */
#include "trackerv2/operations/arr_ops.h"

#include <algorithm>
#include <opencv2/core/mat.hpp>

namespace vxa {

void ArrLinearAdd(const float* x, const float* y, float a, float b, float* dst, int n) {
  for (int i = 0; i < n; ++i) dst[i] = x[i] * a + y[i] * b;
}

void ArrLinearUpdate(const float* src, float a, float b, float* dst, int n) {
  for (int i = 0; i < n; ++i) dst[i] = dst[i] * a + src[i] * b;
}

void ArrMulArrFloat32(const float* src, float* dst, int n) {
  for (int i = 0; i < n; ++i) dst[i] = src[i] * dst[i];
}

void ArrComplexToReal(const float* src, float* dst, int n) {
  // Going forwards lets dst be src: slot i is written once slot 2i has been read, and later reads
  // lie beyond it.
  for (int i = 0; i < n; ++i) dst[i] = src[2 * i];
}

void ArrRealToComplex(const float* src, float* dst, int n) {
  // Backwards, so that src may be the front half of dst.
  for (int i = n - 1; i >= 0; --i) dst[2 * i] = src[i];
}

float ArrSumSqrtEnergy(float* src, float ref, int n) {
  float sum = 0.0f;
  for (int i = 0; i < n; ++i) {
    const float d = src[i] - ref;
    sum += d * d;
  }
  return sum;
}

namespace {
inline int GreyOfBgr(const uint8_t* p) {
  // Exact for every sum up to 255,500: (s * 67109) >> 26 == s / 1000.
  const uint32_t s = 114u * p[0] + 587u * p[1] + 299u * p[2] + 500u;
  // The product needs 64 bits: white gives s = 255500, and 255500 * 67109 is about 1.7e10 before
  // the shift brings it down to 255.
  return static_cast<int>((static_cast<uint64_t>(s) * 67109u) >> 26);
}
}  // namespace

void ArrBgrToGray(const uint8_t* bgr, uint8_t* dst, int n) {
  for (int i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(GreyOfBgr(bgr + 3 * i));
}

void ArrBgrToGrayF32(const uint8_t* bgr, float* dst, int n) {
  for (int i = 0; i < n; ++i) dst[i] = static_cast<float>(GreyOfBgr(bgr + 3 * i));
}

void MatBgrToGrayF32(const cv::Mat& bgr, cv::Mat& dst) {
  CV_Assert(bgr.type() == CV_8UC3 && bgr.isContinuous());
  dst.create(bgr.rows, bgr.cols, CV_32FC1);
  ArrBgrToGrayF32(bgr.ptr<uint8_t>(), dst.ptr<float>(), bgr.rows * bgr.cols);
}

void ArrToNormalizeFeat(const uint8_t* src, float* dst, float scale, float offset, int n) {
  for (int i = 0; i < n; ++i) dst[i] = static_cast<float>(src[i]) * scale - offset;
}

void ArrBgrToHsvF32(const uint8_t* bgr, float* hsv, int n) {
  for (int i = 0; i < n; ++i) {
    const int b = bgr[3 * i], g = bgr[3 * i + 1], r = bgr[3 * i + 2];
    const int mx = std::max(b, std::max(g, r));
    const int mn = std::min(b, std::min(g, r));
    const float diff = static_cast<float>(mx - mn);
    const float sat = mx > 0 ? diff * 255.0f / static_cast<float>(mx) : 0.0f;
    double hue = 0.0;
    if (mx != mn) {
      // Ties go to blue first: magenta (255, 0, 255) gives 255 * 60 / 255 + 240 = 300, stored as
      // 150.
      if (mx == b) {
        hue = (r - g) * 60.0 / diff + 240.0;
      } else if (mx == g) {
        hue = (b - r) * 60.0 / diff + 120.0;
      } else {
        hue = (g - b) * 60.0 / diff;
      }
      // Only the red branch can go negative: b = 128, g = 0, r = 255 gives about -30.1, wrapped to
      // 329.9 and stored as about 164.9.
      if (hue < 0) hue += 360.0;
    }
    hsv[3 * i] = static_cast<float>(hue) * 0.5f;
    hsv[3 * i + 1] = sat;
    hsv[3 * i + 2] = static_cast<float>(mx);
  }
}

}  // namespace vxa
