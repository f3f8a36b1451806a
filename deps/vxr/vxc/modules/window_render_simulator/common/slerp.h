#pragma once

// Bilinear sampling of maps and images at fractional positions, with a
// periodic or clamped axis each, positions in pixels or in map units, and
// neighbours that carry an invalid marker left out of the blend.

#include <opencv2/core.hpp>

#include <cmath>
#include <type_traits>

namespace vxc {
namespace stitcher {

namespace slerp_detail {

// Brings one coordinate into [0, size - 1] (clamped) or [0, size)
// (periodic). A periodic coordinate that is not a number, or one that the
// added period rounds up to exactly `size`, lands on 0 so that no element
// outside the map is ever addressed.
inline float SlerpAxis(float v, float size, bool wrap) {
  if (!wrap) {
    v = v < size - 1.f ? v : size - 1.f;
    return v > 0.f ? v : 0.f;
  }
  if (v < 0.f) {
    v = std::fmod(v, size) + size;
  } else if (v >= size) {
    v = std::fmod(v, size);
  }
  if (!(v >= 0.f && v < size)) v = 0.f;
  return v;
}

inline int SlerpSecond(int v0, int size, bool wrap) {
  int v1 = v0 + 1;
  if (wrap && v1 >= size) v1 -= size;
  v1 = v1 < size - 1 ? v1 : size - 1;
  return v1 > 0 ? v1 : 0;
}

// Float samples stay as they are; integer samples are truncated toward zero
// (and kept inside the type, which a blend of in-range corners never leaves).
template <typename T>
inline T SlerpToElement(float v) {
  if constexpr (std::is_floating_point<T>::value) {
    return static_cast<T>(v);
  } else {
    return cv::saturate_cast<T>(std::trunc(v));
  }
}

template <typename T, int N>
inline bool SlerpEqual(const cv::Vec<T, N>& a, const cv::Vec<T, N>& b) {
  for (int c = 0; c < N; ++c) {
    if (!(a[c] == b[c])) return false;
  }
  return true;
}

}  // namespace slerp_detail

// Samples `map` (H rows of W elements of N channels of T) at `point`
// (x = column, y = row). The caller guarantees a non-empty map whose
// element type is cv::Vec<T, N>.
template <typename T, int N>
inline void Slerp(const cv::Mat& map, const cv::Vec<float, 2>& point, cv::Vec<T, N>& value, bool wrapX,
                  bool wrapY, bool normalized, bool skipInvalid, cv::Vec<T, N> invalidValue,
                  bool copyIfUniform) {
  using namespace slerp_detail;
  const float W = static_cast<float>(map.cols);
  const float H = static_cast<float>(map.rows);
  float x = point[0];
  float y = point[1];
  if (normalized) {
    x *= W;
    y *= H;
  }
  x = SlerpAxis(x, W, wrapX);
  y = SlerpAxis(y, H, wrapY);
  const int x0 = static_cast<int>(x);
  const int y0 = static_cast<int>(y);
  const int x1 = SlerpSecond(x0, map.cols, wrapX);
  const int y1 = SlerpSecond(y0, map.rows, wrapY);

  const cv::Vec<T, N>* row0 = map.ptr<cv::Vec<T, N>>(y0);
  const cv::Vec<T, N>* row1 = map.ptr<cv::Vec<T, N>>(y1);
  const cv::Vec<T, N>& p00 = row0[x0];
  const cv::Vec<T, N>& p01 = row0[x1];
  const cv::Vec<T, N>& p10 = row1[x0];
  const cv::Vec<T, N>& p11 = row1[x1];

  if (copyIfUniform && SlerpEqual(p00, p01) && SlerpEqual(p00, p10) && SlerpEqual(p00, p11)) {
    value = p00;
    return;
  }

  const float a = static_cast<float>(x0) + (1.f - x);
  const float b = static_cast<float>(y0) + (1.f - y);
  const float ab = a * b;
  float w00 = ab;
  float w01 = b - ab;
  float w10 = a - ab;
  float w11 = ((1.f - a) - b) + ab;
  float s = 1.f;
  if (skipInvalid) {
    if (SlerpEqual(p00, invalidValue)) w00 = 0.f;
    if (SlerpEqual(p01, invalidValue)) w01 = 0.f;
    if (SlerpEqual(p10, invalidValue)) w10 = 0.f;
    if (SlerpEqual(p11, invalidValue)) w11 = 0.f;
    s = ((w00 + w01) + w10) + w11;
    if (s == 0.f) {
      value = invalidValue;
      return;
    }
  }
  for (int c = 0; c < N; ++c) {
    const float v = ((w00 * static_cast<float>(p00[c]) + w01 * static_cast<float>(p01[c])) +
                     w10 * static_cast<float>(p10[c])) +
                    w11 * static_cast<float>(p11[c]);
    if (!skipInvalid) {
      value[c] = SlerpToElement<T>(v);
    } else if constexpr (std::is_floating_point<T>::value) {
      value[c] = static_cast<T>(v / s);
    } else {
      value[c] = SlerpToElement<T>(static_cast<float>(SlerpToElement<T>(v)) / s);
    }
  }
}

}  // namespace stitcher
}  // namespace vxc
