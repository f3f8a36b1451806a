#pragma once

// The stitch renderer's per-sample steps, shared with the fused window
// renderer, which must give the same bytes.

#include <opencv2/core.hpp>

#include <algorithm>
#include <limits>

namespace vxc {
namespace stitcher {

// Truncation toward zero into the sample type (a NaN gives 0); written with
// comparisons and a plain conversion, which stay inline where trunc() would
// be a library call per channel.
template <typename T>
inline T SrStore(float v) {
  constexpr float kTop = static_cast<float>(std::numeric_limits<T>::max());
  v = v > 0.f ? v : 0.f;
  v = v < kTop ? v : kTop;
  return static_cast<T>(v);
}

// Bilinear lens-image sample at pixel (px, py), already inside the image,
// each channel truncated to the element type.
template <typename T, int N>
inline void SrLensSample(const cv::Mat& img, float px, float py, float* p) {
  const int x0 = static_cast<int>(px), y0 = static_cast<int>(py);
  const int x1 = std::min(x0 + 1, img.cols - 1), y1 = std::min(y0 + 1, img.rows - 1);
  const float fx = px - static_cast<float>(x0), fy = py - static_cast<float>(y0);
  const T* r0 = img.ptr<T>(y0);
  const T* r1 = img.ptr<T>(y1);
  const float w00 = (1.f - fx) * (1.f - fy), w01 = fx * (1.f - fy), w10 = (1.f - fx) * fy, w11 = fx * fy;
  for (int c = 0; c < N; ++c) {
    const float s = w00 * r0[x0 * N + c] + w01 * r0[x1 * N + c] + w10 * r1[x0 * N + c] + w11 * r1[x1 * N + c];
    p[c] = static_cast<float>(static_cast<T>(s));
  }
}

}  // namespace stitcher
}  // namespace vxc
