#pragma once

// The stitch renderer's per-sample steps, shared with the fused window
// renderer, which must give the same bytes.

#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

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

// Whether none of the n floats at p is an infinity or NaN (exponent bits
// all set).
inline bool SrAllFinite(const float* p, size_t n) {
  const cv::v_uint32x4 e = cv::v_setall_u32(0x7f800000u);
  cv::v_uint32x4 bad0 = cv::v_setzero_u32(), bad1 = bad0, bad2 = bad0, bad3 = bad0;
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    bad0 = bad0 | ((cv::v_reinterpret_as_u32(cv::v_load(p + i)) & e) == e);
    bad1 = bad1 | ((cv::v_reinterpret_as_u32(cv::v_load(p + i + 4)) & e) == e);
    bad2 = bad2 | ((cv::v_reinterpret_as_u32(cv::v_load(p + i + 8)) & e) == e);
    bad3 = bad3 | ((cv::v_reinterpret_as_u32(cv::v_load(p + i + 12)) & e) == e);
  }
  if (cv::v_check_any((bad0 | bad1) | (bad2 | bad3))) return false;
  for (; i < n; ++i) {
    if (!std::isfinite(p[i])) return false;
  }
  return true;
}

// Row y of a float map of N channels as its bilinear sample reads it at the
// whole positions (x, y), x = 0 .. cols - 1. The weights there are 1, 0, 0
// and 0, so a sample is its element, except that a corner of weight 0 that
// is not finite still makes its channel NaN (0 * inf and 0 * NaN are NaN),
// as the blend at any other position would. The right-hand corner of the
// last column is column 0 with `wrap` and the column itself without; the
// row below the last row is that row. With `skipInvalid` an element equal
// to `invalid` in every channel keeps no weight at all and is the sample
// itself. Where the row and the one below hold finite values only (almost
// always; `finite` says so, from SrFiniteRows::Pair) the map's own row is
// returned; otherwise the samples are written to `scratch`, which the result
// then points into.
template <int N>
const float* SrWholeSamples(const cv::Mat& map, int y, bool wrap, bool skipInvalid, const float* invalid,
                            std::vector<float>& scratch, bool finite) {
  const int cols = map.cols;
  const size_t n = static_cast<size_t>(cols) * N;
  const float* r0 = map.ptr<float>(y);
  const float* r1 = map.ptr<float>(std::min(y + 1, map.rows - 1));
  if (finite) return r0;
  scratch.resize(n);
  float* out = scratch.data();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (int x = 0; x < cols; ++x) {
    const int x1 = x + 1 < cols ? x + 1 : (wrap ? 0 : cols - 1);
    const float* p00 = r0 + static_cast<size_t>(x) * N;
    const float* p01 = r0 + static_cast<size_t>(x1) * N;
    const float* p10 = r1 + static_cast<size_t>(x) * N;
    const float* p11 = r1 + static_cast<size_t>(x1) * N;
    bool marker = skipInvalid;
    for (int c = 0; c < N && marker; ++c) marker = p00[c] == invalid[c];
    for (int c = 0; c < N; ++c) {
      const bool finite = std::isfinite(p01[c]) && std::isfinite(p10[c]) && std::isfinite(p11[c]);
      out[static_cast<size_t>(x) * N + c] = marker || finite ? p00[c] : nan;
    }
  }
  return out;
}

// Whether each row of a float map holds finite values only, looked at the
// first time the row is asked about and then known for the rest of one
// render, so that every row is read once however many destination rows
// read it (a row is asked about as itself and as the row below another).
// Rows may be asked about from several threads at once: two that look at
// the same row find the same answer.
class SrFiniteRows {
 public:
  explicit SrFiniteRows(const cv::Mat& map)
      : map_(map), state_(new std::atomic<unsigned char>[static_cast<size_t>(std::max(map.rows, 1))]()) {}
  bool Row(int y) const {
    std::atomic<unsigned char>& s = state_[static_cast<size_t>(y)];
    unsigned char v = s.load(std::memory_order_relaxed);
    if (v == 0) {
      v = SrAllFinite(map_.ptr<float>(y), static_cast<size_t>(map_.cols) * static_cast<size_t>(map_.channels())) ? 1 : 2;
      s.store(v, std::memory_order_relaxed);
    }
    return v == 1;
  }
  // Row y and the row below it (the last row's is itself).
  bool Pair(int y) const {
    const int y1 = std::min(y + 1, map_.rows - 1);
    return Row(y) && (y1 == y || Row(y1));
  }

 private:
  cv::Mat map_;
  std::unique_ptr<std::atomic<unsigned char>[]> state_;  // 0 not looked at, 1 finite, 2 not
};

}  // namespace stitcher
}  // namespace vxc
