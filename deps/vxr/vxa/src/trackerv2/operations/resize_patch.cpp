/*
 * Cuts patches out of images, resizes them and normalises their values. One path is a fixed-point
 * bilinear resize that reads a window straight from the source and clamps positions outside it;
 * the other uses OpenCV and replicates the border first when the window sticks out. Both take
 * their window from PatchWindow, which keeps it overlapping the picture. The float helpers at the
 * end work in place or by reading a flat array, so they need continuous matrices.
 */
#include "trackerv2/operations/resize_patch.h"

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "trackerv2/operations/auto_buffer.h"

namespace vxa {

namespace {

inline int16_t Sat16Round(float v) {
  const float r = std::nearbyint(v);  // ties to even under the default rounding mode
  return static_cast<int16_t>(std::min(32767.0f, std::max(-32768.0f, r)));
}

// Truncation toward zero, one less for negative values.
inline int TruncMinusOne(float v) {
  // For -0.3 this gives -1, as floor would. For -1.0 it gives -2, and the fraction of 1 then puts
  // the full weight on -1, so the sampled position is the same.
  const int t = static_cast<int>(v);
  return v < 0 ? t - 1 : t;
}

inline size_t RoundUp16(size_t n) { return (n + 15) & ~static_cast<size_t>(15); }

}  // namespace

// Bilinear resize in two passes with weights scaled by 2048: source rows are first interpolated
// horizontally into ints, then pairs of them are blended vertically. The roi may reach outside the
// source, where the nearest edge pixel is repeated. Output rows are packed, with no padding
// between them.
void ResizeRoiNe10(uint8_t* dst, unsigned dst_width, unsigned dst_height, uint8_t* src, unsigned src_width,
                   unsigned src_height, unsigned channels, unsigned src_stride, cv::Rect roi, AutoIncBuffer& buf) {
  const int c = static_cast<int>(channels);
  const int dw = static_cast<int>(dst_width);
  const int dh = static_cast<int>(dst_height);
  const int W = dw * c;
  const size_t table_bytes = ((8u * static_cast<unsigned>(W) + 120u) & ~127u);
  // Layout: column offsets and weights, row sources and weights, two rows
  // of horizontally interpolated values.
  const size_t row_len = RoundUp16(static_cast<size_t>(W));
  // Each output element and each output row takes 8 bytes of tables, followed by two int rows; the
  // 64 spare bytes leave room for aligning those rows. For a 64 x 64 output with 3 channels this
  // is 1536 + 512 + 1536 + 64 = 3648.
  const size_t need = static_cast<size_t>(W) * (sizeof(int) + 2 * sizeof(int16_t)) +
                      static_cast<size_t>(dh) * (sizeof(int) + 2 * sizeof(int16_t)) + 2 * row_len * sizeof(int) + 64;
  buf.IncreaseTo(static_cast<unsigned>(
      std::max(need, table_bytes + 12u * (static_cast<size_t>(W) + static_cast<size_t>(dst_height)))));
  // Read only after the growth above, which may have moved the block.
  uint8_t* base = static_cast<uint8_t*>(buf.data);
  int* xofs = reinterpret_cast<int*>(base);
  int16_t* alpha = reinterpret_cast<int16_t*>(xofs + W);
  int* yofs = reinterpret_cast<int*>(alpha + 2 * W);
  int16_t* beta = reinterpret_cast<int16_t*>(yofs + dh);
  uintptr_t rows_at = reinterpret_cast<uintptr_t>(beta + 2 * dh);
  rows_at = (rows_at + 15) & ~static_cast<uintptr_t>(15);
  int* rows[2] = {reinterpret_cast<int*>(rows_at), reinterpret_cast<int*>(rows_at) + row_len};

  const double sx_scale = static_cast<double>(roi.width) / dw;
  int xmax = dw;
  for (int dx = 0; dx < dw; ++dx) {
    // Pixel centres are mapped onto each other: shrinking 4 columns to 2 puts dx = 0 at 0.5, an
    // even mix of columns 0 and 1, and dx = 1 at 2.5, a mix of 2 and 3.
    const float fx = static_cast<float>((dx + 0.5) * sx_scale - 0.5) + static_cast<float>(roi.x);
    int sx = TruncMinusOne(fx);
    float f;
    if (sx < 0) {
      sx = 0;
      f = 0.0f;
    } else {
      f = fx - static_cast<float>(sx);
    }
    // The last source column has no right neighbour. xmax records the first output column that
    // lands there, and the columns from it on use a single pixel.
    if (sx + 1 >= static_cast<int>(src_width)) {
      sx = static_cast<int>(src_width) - 1;
      f = 0.0f;
      xmax = std::min(xmax, dx);
    }
    for (int k = 0; k < c; ++k) {
      // Offsets count elements, not pixels, so the neighbour of the same channel lies c further
      // on.
      xofs[dx * c + k] = sx * c + k;
      alpha[2 * (dx * c + k)] = Sat16Round((1.0f - f) * 2048.0f);
      alpha[2 * (dx * c + k) + 1] = Sat16Round(f * 2048.0f);
    }
  }
  const double sy_scale = static_cast<double>(roi.height) / dh;
  for (int dy = 0; dy < dh; ++dy) {
    const float fy = static_cast<float>((dy + 0.5) * sy_scale - 0.5) + static_cast<float>(roi.y);
    const int sy = TruncMinusOne(fy);
    const float f = fy - static_cast<float>(sy);
    // Rows are stored unclamped; the blending loop clamps both neighbours. A value of -3 makes
    // both of them row 0, and since the weights add up to 2048 the result is that row itself.
    yofs[dy] = sy;
    beta[2 * dy] = Sat16Round((1.0f - f) * 2048.0f);
    beta[2 * dy + 1] = Sat16Round(f * 2048.0f);
  }

  const int linear_end = c * xmax;
  auto interpolate = [&](int r, int* d) {
    const uint8_t* s = src + static_cast<size_t>(r) * src_stride;
    for (int k = 0; k < linear_end; ++k) {
      d[k] = s[xofs[k]] * alpha[2 * k] + s[xofs[k] + c] * alpha[2 * k + 1];
    }
    // Multiplying by 2048 gives these elements the same scale as the interpolated ones without
    // reading past the row's end.
    for (int k = linear_end; k < W; ++k) d[k] = s[xofs[k]] * 2048;
  };
  const int last_row = static_cast<int>(src_height) - 1;
  // The -1 matches no clamped row, so the first pass fills both buffers.
  int held[2] = {-1, -1};  // source rows now in rows[0] and rows[1]
  for (int dy = 0; dy < dh; ++dy) {
    const int r0 = std::min(std::max(yofs[dy], 0), last_row);
    const int r1 = std::min(std::max(yofs[dy] + 1, 0), last_row);
    if (held[0] != r0) {
      // Moving down one source row turns the old lower row into the new upper one: holding 4 and 5
      // and needing 5 and 6, the swap keeps 5 and only 6 is computed. The held indices must be
      // swapped together with the pointers.
      if (held[1] == r0) {
        std::swap(rows[0], rows[1]);
        std::swap(held[0], held[1]);
      } else {
        interpolate(r0, rows[0]);
        held[0] = r0;
      }
    }
    if (held[1] != r1) {
      if (r1 == r0) {
        std::copy(rows[0], rows[0] + W, rows[1]);
      } else {
        interpolate(r1, rows[1]);
      }
      held[1] = r1;
    }
    const int b0 = beta[2 * dy], b1 = beta[2 * dy + 1];
    uint8_t* out = dst + static_cast<size_t>(dy) * W;
    const int* d0 = rows[0];
    const int* d1 = rows[1];
    for (int k = 0; k < W; ++k) {
      // Two weights of 2^11 give a scale of 2^22, and adding 2^21 rounds to nearest. Pixels 100
      // and 200 at equal weights come to 150.
      const int v = static_cast<int>((static_cast<long long>(d0[k]) * b0 + static_cast<long long>(d1[k]) * b1 +
                                      (1LL << 21)) >> 22);
      out[k] = static_cast<uint8_t>(std::min(255, std::max(0, v)));
    }
  }
}

void ResizeImage(const cv::Mat& src, cv::Mat& dst, AutoIncBuffer& /*buf*/) {
  // The target size is taken from dst itself, so dst must already have it.
  cv::resize(src, dst, dst.size(), 0, 0, cv::INTER_LINEAR);
}

// The output size is that of dst, which must be allocated beforehand. Continuity is required
// because the row stride is computed as columns times channels.
void ResizeRoi(const cv::Mat& src, cv::Mat& dst, cv::Rect roi, AutoIncBuffer& buf) {
  CV_Assert(src.depth() == CV_8U && src.isContinuous() && dst.type() == src.type() && dst.isContinuous());
  const unsigned c = static_cast<unsigned>(src.channels());
  ResizeRoiNe10(dst.data, static_cast<unsigned>(dst.cols), static_cast<unsigned>(dst.rows), src.data,
                static_cast<unsigned>(src.cols), static_cast<unsigned>(src.rows), c, static_cast<unsigned>(src.cols) * c,
                roi, buf);
}

namespace {

cv::Rect PatchWindow(const cv::Mat& src, const cv::Point2f& centre, const cv::Size& size) {
  const cv::Size s(std::max(size.width, 2), std::max(size.height, 2));
  // For a centre of 10 and a width of 5 this is 11 - 2.5 + 0.5 = 9, so the window covers columns 9
  // to 13.
  int x = static_cast<int>(static_cast<double>(centre.x + 1.0f) - s.width * 0.5 + 0.5);
  int y = static_cast<int>(static_cast<double>(centre.y + 1.0f) - s.height * 0.5 + 0.5);
  // The limits leave at least one column inside the picture: at x = 1 - width the window's last
  // column is column 0. SamplePatch relies on this for a non-empty view.
  x = std::min(std::max(x, 1 - s.width), src.cols - 1);
  y = std::min(std::max(y, 1 - s.height), src.rows - 1);
  return cv::Rect(x, y, s.width, s.height);
}

}  // namespace

void SamplePatchAt(const cv::Mat& src, const cv::Point2f& centre, const cv::Size& size, cv::Mat& dst,
                   AutoIncBuffer& buf) {
  ResizeRoi(src, dst, PatchWindow(src, centre, size), buf);
}

void SamplePatch(const cv::Mat& src, const cv::Point2f& centre, const cv::Size& patch_size, const cv::Size& model_size,
                 cv::Mat& dst) {
  const cv::Rect w = PatchWindow(src, centre, patch_size);
  const int bx = w.x + w.width, by = w.y + w.height;
  const int left = std::max(w.x, 0), top = std::max(w.y, 0);
  // Both limits are inclusive, hence the + 1 in the sizes and the - 1 in the border widths below.
  // A window from -2 with width 6 keeps columns 0 to 3 and gets a left border of 2.
  const int right = std::min(bx - 1, src.cols - 1), bottom = std::min(by - 1, src.rows - 1);
  cv::Mat inside = src(cv::Rect(left, top, right - left + 1, bottom - top + 1));
  // A window inside the picture is resampled where it lies (the resize
  // reads nothing beyond the view it is given); only one that reaches
  // outside is copied first, with its borders replicated.
  if (inside.size() == w.size()) {
    cv::resize(inside, dst, model_size, 0, 0, cv::INTER_LINEAR);
    return;
  }
  cv::Mat patch;
  cv::copyMakeBorder(inside, patch, top - w.y, by - 1 - bottom, left - w.x, bx - 1 - right, cv::BORDER_REPLICATE);
  cv::resize(patch, dst, model_size, 0, 0, cv::INTER_LINEAR);
}

void ResizePatch(const cv::Mat& src, cv::Mat& dst, const cv::Size& size, PatchResizeMode mode) {
  int interpolation = cv::INTER_LINEAR;
  if (mode == kPatchResizeArea) {
    interpolation = cv::INTER_AREA;
  } else if (mode == kPatchResizeAuto) {
    // Only the widths are compared: 100 to 50 columns, or an equal width, uses area averaging,
    // while 100 to 200 uses linear interpolation.
    interpolation = size.width <= src.cols ? cv::INTER_AREA : cv::INTER_LINEAR;
  }
  cv::resize(src, dst, size, 0, 0, interpolation);
}

void MeanStdDev32FC1(const cv::Mat& m, float* mean, float* stddev) {
  const int n = m.rows * m.cols;
  const float* v = m.ptr<float>();
  float sum = 0.0f;
  for (int i = 0; i < n; ++i) sum += v[i];
  const float mu = sum / static_cast<float>(n);
  *mean = mu;
  // The deviation is optional and divides by n, not n - 1: values 1 and 3 give mean 2 and
  // deviation 1.
  if (stddev) {
    float sq = 0.0f;
    for (int i = 0; i < n; ++i) sq += (v[i] - mu) * (v[i] - mu);
    *stddev = std::sqrt(sq / static_cast<float>(n));
  }
}

// Shifts and scales the values in place to mean 0 and deviation 1: 2 and 6 have mean 4 and
// deviation 2 and become -1 and 1. The squares then add up to the element count, which is why a
// correlation sum divided by the area reads as a normalised score.
void Whiten32FC1(cv::Mat& m) {
  const int n = m.rows * m.cols;
  if (n < 1) return;
  float* v = m.ptr<float>();
  float sum = 0.0f;
  for (int i = 0; i < n; ++i) sum += v[i];
  const float mu = sum / static_cast<float>(n);
  float sq = 0.0f;
  for (int i = 0; i < n; ++i) sq += (v[i] - mu) * (v[i] - mu);
  const float scale = 1.0f / std::sqrt(sq / static_cast<float>(n));
  for (int i = 0; i < n; ++i) v[i] = (v[i] - mu) * scale;
}

}  // namespace vxa
