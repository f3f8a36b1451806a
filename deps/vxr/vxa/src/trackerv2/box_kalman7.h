#pragma once

#include <opencv2/core/matx.hpp>

namespace vxa {

// The seven-state, four-observation linear Kalman filter shared by the box
// predictors. Everything is fixed size and held by value.
struct BoxKalman7 {
  using Vec7 = cv::Matx<double, 7, 1>;
  using Vec4 = cv::Matx<double, 4, 1>;
  using Mat7 = cv::Matx<double, 7, 7>;

  Vec7 x;
  Mat7 F;
  cv::Matx<double, 4, 7> H;
  cv::Matx<double, 7, 4> K;
  Mat7 P;
  Mat7 Q;
  cv::Matx44d R;

  // Constant-velocity transition for the first three components and
  // H = [I(4) | 0].
  void SetConstantVelocityModel();
  // diag(a, b, c, d, 1, 1, 1) with F[0][4] = F[1][5] = F[2][6] = 1.
  void SetTransition(double a, double b, double c, double d);
  void PredictState() { x = F * x; }
  void PredictCovariance() { P = F * P * F.t() + Q; }
  // The gain and the innovation covariance for the current P and R; false
  // (gain zero) when the innovation covariance is singular.
  bool ComputeGain();
  // x += K y and P = (I - K H) P, with the gain of ComputeGain.
  void Correct(const Vec4& innovation);
};

}  // namespace vxa
