/*
 * Supplies the stateless array steps around a correlation filter: windowing and transforming
 * feature maps, converting between real and complex, building the training label, and cropping and
 * scoring the response. GenerateGaussianResponse writes with the same circular index rule that
 * CropFilterResponse reads with, so the two must change together.
 */
#include "trackerv2/library/cf_kit/cf_utils.h"

#include <cmath>
#include <opencv2/core.hpp>

#include "trackerv2/operations/resize_patch.h"

namespace vxt {

namespace {

// Symmetric Hann factors as a 1 x n row.
cv::Mat HannRow(int n) {
  cv::Mat row(1, n, CV_32F);
  float* v = row.ptr<float>();
  // A single sample would make the divisor n - 1 below zero.
  if (n == 1) {
    v[0] = 1.0f;
    return row;
  }
  for (int i = 0; i < n; ++i) {
    // For n = 5 the factors are 0, 0.5, 1, 0.5, 0.
    v[i] = static_cast<float>(0.5 * (1.0 - std::cos(6.283185307179586 * i / (n - 1))));
  }
  return row;
}

}  // namespace

void FeatureImageDFT(const cv::Mat& src, cv::Mat& dst, int flags) { cv::dft(src, dst, flags, 0); }

// The window must be CV_32F and at least as large as each map, since it is read at the map's own
// row and column indices.
void ApplyHannWindow(const cv::Mat& window, std::vector<cv::Mat>& maps) {
  for (cv::Mat& m : maps) {
    if (m.rows <= 0 || m.cols <= 0) continue;
    for (int r = 0; r < m.rows; ++r) {
      float* p = m.ptr<float>(r);
      const float* w = window.ptr<float>(r);
      for (int c = 0; c < m.cols; ++c) p[c] *= w[c];
    }
  }
}

void CalculateHannWindow(cv::Size size, cv::Mat& window) {
  const cv::Mat w = HannRow(size.width);
  const cv::Mat h = HannRow(size.height);
  // A column times a row gives the outer product, size.height rows by size.width columns.
  window = h.t() * w;
}

void GenerateMeshGrid(cv::Range xs, cv::Range ys, cv::Mat& X, cv::Mat& Y) {
  // The end is included here, unlike in OpenCV's usual reading of a Range: -2 to 2 gives 5 values.
  const int nx = xs.end - xs.start + 1;
  const int ny = ys.end - ys.start + 1;
  cv::Mat xrow(1, nx, CV_32S);
  cv::Mat ycol(ny, 1, CV_32S);
  for (int j = 0; j < nx; ++j) xrow.at<int>(0, j) = xs.start + j;
  for (int i = 0; i < ny; ++i) ycol.at<int>(i, 0) = ys.start + i;
  cv::repeat(xrow, ny, 1, X);
  cv::repeat(ycol, 1, nx, Y);
}

void GenerateGaussianResponse(cv::Size size, double sigma, cv::Mat& label) {
  const int W = size.width;
  const int H = size.height;
  const int hw = (W - 1) / 2;
  const int hh = (H - 1) / 2;
  cv::Mat X, Y;
  GenerateMeshGrid(cv::Range(-hw, W - 1 - hw), cv::Range(-hh, H - 1 - hh), X, Y);
  label.create(H, W, CV_32FC2);
  const double denom = (sigma + sigma) * sigma;
  for (int i = 0; i < H; ++i) {
    for (int j = 0; j < W; ++j) {
      const int dx = X.at<int>(i, j);
      const int dy = Y.at<int>(i, j);
      // For H = 5 the offsets -2, -1, 0, 1, 2 land in rows 2, 3, 4, 0, 1.
      const int row = ((dy + H - 1) % H + H) % H;
      const int col = ((dx + W - 1) % W + W) % W;
      const double v = std::exp(-static_cast<double>(dx * dx + dy * dy) / denom);
      label.at<cv::Vec2f>(row, col) = cv::Vec2f(static_cast<float>(v), 0.0f);
    }
  }
}

cv::Mat MatComplexToReal(const cv::Mat& complex) {
  cv::Mat real(complex.rows, complex.cols, CV_32F);
  for (int r = 0; r < complex.rows; ++r) {
    const float* s = complex.ptr<float>(r);
    float* d = real.ptr<float>(r);
    for (int c = 0; c < complex.cols; ++c) d[c] = s[2 * c];
  }
  return real;
}

void MatRealToComplex(const std::vector<cv::Mat>& real, std::vector<cv::Mat>& complex) {
  for (const cv::Mat& m : real) {
    // Created inside the loop so that each map gets its own pixels; copies of one cv::Mat would
    // share them.
    cv::Mat out(m.rows, m.cols, CV_32FC2);
    for (int r = 0; r < m.rows; ++r) {
      const float* s = m.ptr<float>(r);
      float* d = out.ptr<float>(r);
      for (int c = 0; c < m.cols; ++c) {
        d[2 * c] = s[c];
        d[2 * c + 1] = 0.0f;
      }
    }
    complex.push_back(out);
  }
}

cv::Mat CropFilterResponse(const cv::Mat& response, const cv::Size& size, int cell) {
  const int w = size.width / cell;
  const int h = size.height / cell;
  // An odd count gives the zero offset a cell of its own in the middle: a width of 64 with cells
  // of 8 makes 8, cut to 7, with the centre at 3.
  const int nw = (w % 2 == 1) ? w : w - 1;
  const int nh = (h % 2 == 1) ? h : h - 1;
  const int R = response.rows;
  const int C = response.cols;
  cv::Mat out = cv::Mat::zeros(nh, nw, CV_32F);
  for (int i = 0; i < nh; ++i) {
    const int k = i - (nh - 1) / 2;
    // Undoes the circular layout: with 8 response rows and nh = 7, output row 3 reads row 7 and
    // output row 0 reads row 4.
    const float* src = response.ptr<float>(((k + R - 1) % R + R) % R);
    float* dst = out.ptr<float>(i);
    for (int j = 0; j < nw; ++j) {
      const int l = j - (nw - 1) / 2;
      dst[j] = src[((l + C - 1) % C + C) % C];
    }
  }
  // With a cell of 1 the odd crop is returned as it is, so a width of 64 comes back as 63.
  if (cell > 1) vxa::ResizePatch(out, out, size, vxa::kPatchResizeLinear);
  return out;
}

void CalcAPCE(const cv::Mat& response, float& peak, float& apce) {
  double min_v = 0.0;
  double max_v = 0.0;
  cv::minMaxLoc(response, &min_v, &max_v);
  // The tiny start value keeps the division below defined for a flat response, whose APCE then
  // comes out as 0.
  float sum = 1e-8f;
  for (int r = 0; r < response.rows; ++r) {
    const float* v = response.ptr<float>(r);
    for (int c = 0; c < response.cols; ++c) {
      const double d = static_cast<double>(v[c]) - min_v;
      sum = static_cast<float>(static_cast<double>(sum) + d * d);
    }
  }
  const float n = static_cast<float>(response.rows * response.cols);
  const float range = static_cast<float>((max_v - min_v) * (max_v - min_v));
  // Squared range over the mean squared height above the minimum: values 0, 0, 0, 2 give 4 / 1 =
  // 4, while a response with many high cells scores lower.
  apce = range / ((1.0f / n) * sum);
  peak = static_cast<float>(max_v);
}

}  // namespace vxt
