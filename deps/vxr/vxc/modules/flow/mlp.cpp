/*
 * Solves for an image from a guide and two gradient pairs: rebuild checks the five inputs,
 * getLaplacian builds the right-hand side from them, and a DCT, an element-wise division and an
 * inverse DCT give the result. The divisor comes from getFourierMat, which reads it off the DFT of
 * a stencil, and stays in fourier_mat_ between calls of one size. An accepted call overwrites the
 * member matrices, so concurrent rebuild calls need separate objects.
 */
#include "flow/mlp.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cmath>
#include <exception>

#include "llog/llog.h"

namespace vxc {

void circshift(const cv::Mat& src, const int& row_shift, const int& col_shift, cv::Mat& dst) {
  const int H = src.rows, W = src.cols;
  if (H <= 0 || W <= 0) {
    dst.release();
    return;
  }
  // The remainder keeps the shift's sign, so H is added before the second modulo: for H = 6, a
  // shift of -7 gives -1, then 5.
  const int r = (H + row_shift % H) % H;
  const int c = (W + col_shift % W) % W;
  cv::Mat source = src;
  // Copying blocks within one buffer would read pixels already overwritten.
  if (dst.data == src.data) source = src.clone();
  if (dst.size() != src.size() || dst.type() != src.type()) dst.create(src.size(), src.type());
  auto block = [&](cv::Rect from, cv::Rect to) {
    if (from.width > 0 && from.height > 0 && to.width > 0 && to.height > 0) source(from).copyTo(dst(to));
  };
  // The bottom-right r x c corner wraps to the top left; blocks left empty by a zero shift are
  // skipped.
  block(cv::Rect(W - c, H - r, c, r), cv::Rect(0, 0, c, r));
  block(cv::Rect(0, H - r, W - c, r), cv::Rect(c, 0, W - c, r));
  block(cv::Rect(W - c, 0, c, H - r), cv::Rect(0, r, c, H - r));
  block(cv::Rect(0, 0, W - c, H - r), cv::Rect(c, r, W - c, H - r));
}

void computeRes(const cv::Mat& gx_in, const cv::Mat& gy_in, cv::Mat& out) {
  // The flat index i * W + j needs rows without padding.
  const cv::Mat gx = gx_in.isContinuous() ? gx_in : gx_in.clone();
  const cv::Mat gy = gy_in.isContinuous() ? gy_in : gy_in.clone();
  const int H = gx.rows, W = gx.cols;
  out = cv::Mat::zeros(H, W, CV_32F);
  const float* px = gx.ptr<float>();
  const float* py = gy.ptr<float>();
  float* o = out.ptr<float>();
  for (int i = 0; i < H; ++i) {
    const int ip = (i - 1 + H) % H;
    for (int j = 0; j < W; ++j) {
      const int jp = (j - 1 + W) % W;
      o[i * W + j] = px[i * W + j] - px[i * W + jp] + py[i * W + j] - py[ip * W + j];
    }
  }
}

MLP::MLP() : lambda_(0.0001f), eps_(0.00000001f) {}

MLP::~MLP() {
  for (cv::Mat* m : {&gx_, &gy_, &res_, &lap_, &fourier_mat_, &freq_}) m->release();
}

cv::Mat MLP::getLaplacian(const std::vector<cv::Mat>& in) {
  // gx_(y, x) becomes half of in[1](y, x) + in[3](y, x + 1); the last column takes column 0 of
  // in[3].
  circshift(in[3], 0, -1, gx_);
  cv::add(gx_, in[1], gx_);
  gx_.convertTo(gx_, CV_32F, 0.5);
  circshift(in[4], -1, 0, gy_);
  cv::add(gy_, in[2], gy_);
  gy_.convertTo(gy_, CV_32F, 0.5);
  computeRes(gx_, gy_, res_);
  res_ = -res_;
  res_ = res_ + in[0] * static_cast<double>(lambda_);
  return res_;
}

void MLP::fft2(const cv::Mat& src, cv::Mat& dst) {
  // Double precision: the divisor's smallest eigenvalue is lambda (1e-4), a
  // difference of terms near 4 that single precision gets wrong by 0.1 %.
  cv::Mat re;
  src.convertTo(re, CV_64F);
  cv::Mat planes[] = {re, cv::Mat::zeros(src.size(), CV_64F)};
  cv::Mat complex;
  cv::merge(planes, 2, complex);
  cv::dft(complex, dst, 0);
}

void MLP::getFourierMat(cv::Size size, cv::Mat& out) {
  const int H = size.height, W = size.width;
  cv::Mat K = cv::Mat::zeros(2 * H, 2 * W, CV_64F);
  const int r = 2 * H / 2, c = 2 * W / 2;
  // The stencil is centred at (H, W) of the 2H x 2W grid, not at the origin, which multiplies DFT
  // term (i, j) by (-1)^(i+j).
  K.at<double>(r, c) = static_cast<double>(lambda_) + 4.0;
  K.at<double>(r, c - 1) = -1.0;
  K.at<double>(r, c + 1) = -1.0;
  K.at<double>(r - 1, c) = -1.0;
  K.at<double>(r + 1, c) = -1.0;
  cv::Mat F;
  fft2(K, F);
  // Kept in double: the solve divides in double as well.
  out = cv::Mat::zeros(H, W, CV_64F);
  for (int i = 0; i < H; ++i) {
    const cv::Vec2d* f = F.ptr<cv::Vec2d>(i);
    double* o = out.ptr<double>(i);
    for (int j = 0; j < W; ++j) {
      double v = f[j][0];
      // Undoes that sign, leaving lambda + 4 - 2cos(pi i / H) - 2cos(pi j / W): lambda at (0, 0),
      // about 0.586 at (0, 1) for W = 4.
      if ((i + j) % 2) v = -v;
      if (std::fabs(v) < eps_) v = v > 0 ? eps_ : -eps_;
      o[j] = v;
    }
  }
}

void MLP::frequencyDomainDivision(cv::Mat& num, cv::Mat& den, cv::Mat& out) {
  // In place works because each quotient overwrites only the element it was read from.
  if (out.data != num.data) out.create(num.size(), CV_64F);
  tbb::parallel_for(tbb::blocked_range<int>(0, num.rows, 1), [&](const tbb::blocked_range<int>& rr) {
    for (int y = rr.begin(); y < rr.end(); ++y) {
      const double* n = num.ptr<double>(y);
      const double* d = den.ptr<double>(y);
      double* o = out.ptr<double>(y);
      for (int x = 0; x < num.cols; ++x) o[x] = n[x] / d[x];
    }
  });
}

int MLP::rebuild(const std::vector<cv::Mat>& inputs, cv::Mat& out) {
  if (inputs.size() != 5) return -1;
  for (const cv::Mat& m : inputs)
    if (m.rows != inputs[0].rows || m.cols != inputs[0].cols || m.type() != CV_32FC1 || m.dims != 2) return -1;
  if (inputs[0].empty()) return -1;
  try {
    lap_ = getLaplacian(inputs);
    if (fourier_mat_.empty() || fourier_mat_.rows != inputs[0].rows || fourier_mat_.cols != inputs[0].cols)
      getFourierMat(inputs[0].size(), fourier_mat_);
    cv::Mat lap64;
    lap_.convertTo(lap64, CV_64F);
    cv::dct(lap64, freq_, 0);
    frequencyDomainDivision(freq_, fourier_mat_, freq_);
    cv::Mat result;
    cv::idct(freq_, result, 0);
    // out is written last, so a transform that throws leaves it untouched.
    result.convertTo(out, CV_32F);
  } catch (const cv::Exception& e) {
    crv::LLogMessage("mlp.cpp", "rebuild", __LINE__, crv::kError) << "vxc: rebuild: " << e.err;
    return -4;
  } catch (const std::exception& e) {
    crv::LLogMessage("mlp.cpp", "rebuild", __LINE__, crv::kError) << "vxc: rebuild: " << e.what();
    return -4;
  }
  return 0;
}

}  // namespace vxc
