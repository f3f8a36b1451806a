/*
 * Builds 3x3 rotations from angles and resamples images through maps of fractional positions. The
 * two image functions pick a row template by pixel type, validate their arguments, then run the
 * rows in parallel; a row writes just its own line of dst, so no locking is needed. Their lookups
 * clamp at the borders, whereas slerpFloat and mapMerge work on raw interleaved float arrays and
 * wrap both axes. Bad arguments to the image functions throw std::invalid_argument before a pixel
 * is written; the raw-array functions rely on the caller for valid sizes.
 */
#include "window_render_simulator/common/transform.h"

#include <tbb/parallel_for.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace vxc {
namespace stitcher {

namespace {

constexpr float kTransformDeg2Rad = 0.017453292f;

void TransformPostMultiply(float* m, const float* r) { mul(m, r); }

// The size must be positive. With size 8, -0.25 gives -0.25 + 8 = 7.75 and 9.5 gives 1.5.
float TransformWrap(float v, int size) {
  const float s = static_cast<float>(size);
  if (v < 0.f) {
    v = std::fmod(v, s) + s;
  } else if (v >= s) {
    v = std::fmod(v, s);
  }
  // Not a number, or a tiny negative value that the period rounds up to s.
  if (!(v >= 0.f && v < s)) v = 0.f;
  return v;
}

// Bilinear pair of (u, v) read from a CV_32FC2 map at a clamped position.
cv::Vec2f TransformMapSample(const cv::Mat& map, float row, float col) {
  // Row comes before column in the arguments. Clamping to the last index keeps r0 and c0 inside
  // the map, and r1 and c1 repeat the last element there, so the border value is held.
  row = std::min(std::max(row, 0.f), static_cast<float>(map.rows - 1));
  col = std::min(std::max(col, 0.f), static_cast<float>(map.cols - 1));
  const int r0 = static_cast<int>(row), c0 = static_cast<int>(col);
  const int r1 = std::min(r0 + 1, map.rows - 1), c1 = std::min(c0 + 1, map.cols - 1);
  const float fy = row - static_cast<float>(r0), fx = col - static_cast<float>(c0);
  const cv::Vec2f* p0 = map.ptr<cv::Vec2f>(r0);
  const cv::Vec2f* p1 = map.ptr<cv::Vec2f>(r1);
  return (p0[c0] * (1.f - fx) + p0[c1] * fx) * (1.f - fy) + (p1[c0] * (1.f - fx) + p1[c1] * fx) * fy;
}

// The destination must come allocated, because its size sets the output grid and the map ratios.
void TransformCheckCommon(const cv::Mat& src, const cv::Mat& dst, const cv::Mat& normMap) {
  if (normMap.empty() || normMap.type() != CV_32FC2) throw std::invalid_argument("normMap must be CV_32FC2");
  if (src.empty()) throw std::invalid_argument("src is empty");
  if (dst.empty()) throw std::invalid_argument("dst must be allocated");
}

template <typename T, int N>
void TransformNnRow(const cv::Mat& src, cv::Mat& dst, const cv::Mat& normMap, int r, float ratioX, float ratioY) {
  cv::Vec<T, N>* out = dst.ptr<cv::Vec<T, N>>(r);
  // The cast rounds down: with 4 map rows and 8 output rows ratioY is 0.5, so rows 0 and 1 both
  // read map row 0 and row 7 reads map row 3.
  int mr = static_cast<int>(std::min(std::max(static_cast<float>(r) * ratioY, 0.f),
                                     static_cast<float>(normMap.rows - 1)));
  const cv::Vec2f* m = normMap.ptr<cv::Vec2f>(mr);
  for (int c = 0; c < dst.cols; ++c) {
    const int mc = static_cast<int>(std::min(std::max(static_cast<float>(c) * ratioX, 0.f),
                                             static_cast<float>(normMap.cols - 1)));
    const cv::Vec2f uv = m[mc];
    // Fractions span 0 to cols - 1, so u = 1 is exactly the last column. Over 5 columns, u = 0.7
    // gives 2.8 and reads column 2.
    const float sx = std::min(std::max(uv[0] * static_cast<float>(src.cols - 1), 0.f), static_cast<float>(src.cols - 1));
    const float sy = std::min(std::max(uv[1] * static_cast<float>(src.rows - 1), 0.f), static_cast<float>(src.rows - 1));
    // A NaN survives min/max: it reads the first pixel.
    const int ix = sx == sx ? static_cast<int>(sx) : 0;
    const int iy = sy == sy ? static_cast<int>(sy) : 0;
    out[c] = src.ptr<cv::Vec<T, N>>(iy)[ix];
  }
}

template <typename T, int N>
void TransformUcharRow(const cv::Mat& src, cv::Mat& dst, const cv::Mat& normMap, int r, float ratioX, float ratioY,
                       float scale) {
  uint8_t* out = dst.ptr<uint8_t>(r);
  for (int c = 0; c < dst.cols; ++c) {
    const cv::Vec2f uv = TransformMapSample(normMap, static_cast<float>(r) * ratioY, static_cast<float>(c) * ratioX);
    // Scaled by the full cols and rows, unlike TransformNnRow: over 5 columns u = 0.5 gives 2.5,
    // and the clamp below holds u = 1 at column 4.
    float px = uv[0] * static_cast<float>(src.cols), py = uv[1] * static_cast<float>(src.rows);
    px = std::min(std::max(px, 0.f), static_cast<float>(src.cols - 1));
    py = std::min(std::max(py, 0.f), static_cast<float>(src.rows - 1));
    // NaN passes through min and max, and casting it to int is undefined; it is the one value that
    // differs from itself.
    if (px != px) px = 0.f;
    if (py != py) py = 0.f;
    const int x0 = static_cast<int>(px), y0 = static_cast<int>(py);
    const int x1 = std::min(x0 + 1, src.cols - 1), y1 = std::min(y0 + 1, src.rows - 1);
    const float fx = px - static_cast<float>(x0), fy = py - static_cast<float>(y0);
    const T* s0 = src.ptr<T>(y0);
    const T* s1 = src.ptr<T>(y1);
    for (int k = 0; k < N; ++k) {
      const float v = (1.f - fx) * (1.f - fy) * static_cast<float>(s0[x0 * N + k]) +
                      fx * (1.f - fy) * static_cast<float>(s0[x1 * N + k]) +
                      (1.f - fx) * fy * static_cast<float>(s1[x0 * N + k]) + fx * fy * static_cast<float>(s1[x1 * N + k]);
      // The blend is cut to the source type before scaling, so its fraction is lost: 1000.9
      // becomes 1000, and a scale of 1/256 then gives trunc(3.906 + 0.5) = 4.
      const T t = static_cast<T>(v);
      const float o = std::trunc(static_cast<float>(t) * scale + 0.5f);
      // A 16-bit 65535 at scale 1/256 rounds to 256, which a byte cannot hold; the clamp stores
      // 255.
      out[c * N + k] = static_cast<uint8_t>(o < 255.f ? (o > 0.f ? o : 0.f) : 255.f);
    }
  }
}

}  // namespace

void mul(float* a, const float* b) {
  // Later elements still need the old values of a, so the product is gathered here first; this
  // also lets b be the same array as a.
  float r[9];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      r[i * 3 + j] = a[i * 3 + 0] * b[0 * 3 + j] + a[i * 3 + 1] * b[1 * 3 + j] + a[i * 3 + 2] * b[2 * 3 + j];
    }
  }
  for (int i = 0; i < 9; ++i) a[i] = r[i];
}

// Turns about the first axis. m becomes m * r, so it must already hold a matrix, such as the
// identity, and the turn added last acts first on a column vector.
void rotRoll(float angle, float* m) {
  // Whole turns are dropped and the sign is kept: 450 becomes 90, -450 becomes -90.
  const float rad = std::fmod(angle, 360.f) * kTransformDeg2Rad;
  const float s = std::sin(rad), c = std::cos(rad);
  const float r[9] = {1.f, 0.f, 0.f, 0.f, c, -s, 0.f, s, c};
  TransformPostMultiply(m, r);
}

// Turns about the second axis; a positive angle carries +z toward +x, which is why the sine signs
// sit the other way round from the other two.
void rotPitch(float angle, float* m) {
  const float rad = std::fmod(angle, 360.f) * kTransformDeg2Rad;
  const float s = std::sin(rad), c = std::cos(rad);
  const float r[9] = {c, 0.f, s, 0.f, 1.f, 0.f, -s, 0.f, c};
  TransformPostMultiply(m, r);
}

// Turns about the third axis: 90 degrees on an identity matrix carries (1, 0, 0) to (0, 1, 0).
void rotYaw(float angle, float* m) {
  const float rad = std::fmod(angle, 360.f) * kTransformDeg2Rad;
  const float s = std::sin(rad), c = std::cos(rad);
  const float r[9] = {c, -s, 0.f, s, c, 0.f, 0.f, 0.f, 1.f};
  TransformPostMultiply(m, r);
}

void getImageNorm_nn(const cv::Mat& src, cv::Mat& dst, const cv::Mat& normMap) {
  using Row = void (*)(const cv::Mat&, cv::Mat&, const cv::Mat&, int, float, float);
  Row row = nullptr;
  // The type is settled before the other checks, so an unsupported one is reported first.
  switch (src.type()) {
    case CV_8UC1: row = &TransformNnRow<uint8_t, 1>; break;
    case CV_8UC2: row = &TransformNnRow<uint8_t, 2>; break;
    case CV_8UC3: row = &TransformNnRow<uint8_t, 3>; break;
    case CV_16UC1: row = &TransformNnRow<uint16_t, 1>; break;
    case CV_16UC2: row = &TransformNnRow<uint16_t, 2>; break;
    case CV_16UC3: row = &TransformNnRow<uint16_t, 3>; break;
    default: throw std::invalid_argument("not supported type");
  }
  TransformCheckCommon(src, dst, normMap);
  if (dst.type() != src.type()) throw std::invalid_argument("dst must have the type of src");
  // Map elements per output pixel; the map may be smaller or larger than dst.
  const float ratioX = static_cast<float>(normMap.cols) / static_cast<float>(dst.cols);
  const float ratioY = static_cast<float>(normMap.rows) / static_cast<float>(dst.rows);
  tbb::parallel_for(0, dst.rows, [&](int r) { row(src, dst, normMap, r, ratioX, ratioY); });
}

void getImageNormUchar(const cv::Mat& src, cv::Mat& dst, const cv::Mat& normMap, float scale) {
  using Row = void (*)(const cv::Mat&, cv::Mat&, const cv::Mat&, int, float, float, float);
  Row row = nullptr;
  const int depth = src.depth();
  const int ch = src.channels();
  if ((depth != CV_8U && depth != CV_16U) || ch < 1 || ch > 3) throw std::invalid_argument("not supported type");
  if (depth == CV_8U) {
    row = ch == 1 ? &TransformUcharRow<uint8_t, 1> : ch == 2 ? &TransformUcharRow<uint8_t, 2> : &TransformUcharRow<uint8_t, 3>;
  } else {
    row = ch == 1 ? &TransformUcharRow<uint16_t, 1> : ch == 2 ? &TransformUcharRow<uint16_t, 2> : &TransformUcharRow<uint16_t, 3>;
  }
  TransformCheckCommon(src, dst, normMap);
  // The row code writes ch bytes per pixel, so a dst with fewer channels would be written past its
  // row.
  if (dst.type() != CV_MAKETYPE(CV_8U, ch)) throw std::invalid_argument("dst must be 8-bit with the channels of src");
  const float ratioX = static_cast<float>(normMap.cols) / static_cast<float>(dst.cols);
  const float ratioY = static_cast<float>(normMap.rows) / static_cast<float>(dst.rows);
  tbb::parallel_for(0, dst.rows, [&](int r) { row(src, dst, normMap, r, ratioX, ratioY, scale); });
}

void slerpFloat(const float* data, float x, float y, float* out, int width, int height, int channels) {
  x = TransformWrap(x, width);
  y = TransformWrap(y, height);
  if (channels <= 0) return;
  const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
  // With width 4, x = -0.5 wraps to 3.5, so columns 3 and 0 count half each.
  const int x1 = x0 + 1 >= width ? 0 : x0 + 1;
  const int y1 = y0 + 1 >= height ? 0 : y0 + 1;
  const float dx = x - static_cast<float>(x0), dy = y - static_cast<float>(y0);
  for (int k = 0; k < channels; ++k) {
    // Widening to size_t first keeps the index of a large array from overflowing int.
    const auto P = [&](int r, int c) { return data[(static_cast<size_t>(r) * width + c) * channels + k]; };
    out[k] = (1 - dx) * (1 - dy) * P(y0, x0) + dx * (1 - dy) * P(y0, x1) + (1 - dx) * dy * P(y1, x0) +
             dx * dy * P(y1, x1);
  }
}

// Chains two maps: out(p) = second(first(p)). Positions in first are pixels of second, not
// fractions, and out has the size of first.
void mapMerge(const float* first, const float* second, float* out, int width, int height, int secondWidth,
              int secondHeight) {
  if (width <= 0 || height <= 0) return;
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      const size_t i = (static_cast<size_t>(r) * width + c) * 2;
      // The position is passed by value, so out may be first itself; it must not overlap second,
      // which later pixels still read.
      slerpFloat(second, first[i], first[i + 1], out + i, secondWidth, secondHeight, 2);
    }
  }
}

}  // namespace stitcher
}  // namespace vxc
