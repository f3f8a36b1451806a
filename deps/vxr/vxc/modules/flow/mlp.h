#pragma once

// Screened Poisson reconstruction: rebuilds an image u from a guide image and
// two averaged gradient fields by solving (lambda - Laplacian) u =
// lambda * guide - div(g) in the cosine-transform domain (mirrored borders).

#include <opencv2/core.hpp>

#include <vector>

namespace vxc {

// dst(y, x) = src((y - row_shift) mod H, (x - col_shift) mod W).
void circshift(const cv::Mat& src, const int& row_shift, const int& col_shift, cv::Mat& dst);
// Periodic backward-difference divergence of (gx, gy).
void computeRes(const cv::Mat& gx, const cv::Mat& gy, cv::Mat& out);

class MLP {
 public:
  MLP();
  ~MLP();

  // inputs: guide, gx1, gy1, gx2, gy2 (CV_32FC1, one size). 0 with `out`
  // the rebuilt image; -1 (nothing changed) for a wrong count, size or
  // type; -4 when the transform cannot run (odd or empty sizes, allocation
  // failure).
  int rebuild(const std::vector<cv::Mat>& inputs, cv::Mat& out);
  // The divisor and the spectrum are kept in double precision (CV_64F).

  cv::Mat getLaplacian(const std::vector<cv::Mat>& inputs);
  void fft2(const cv::Mat& src, cv::Mat& dst);
  void getFourierMat(cv::Size size, cv::Mat& out);
  void frequencyDomainDivision(cv::Mat& num, cv::Mat& den, cv::Mat& out);

  float lambda_;
  float eps_;
  cv::Mat gx_, gy_, res_, lap_, fourier_mat_, freq_;
};

}  // namespace vxc
