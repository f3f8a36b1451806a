/*
 * Carries out the matrix steps of the filter; Correct uses the K left by ComputeGain, so that call
 * must come first for the current P and R.
 */
#include "trackerv2/box_kalman7.h"

#include <opencv2/core/base.hpp>

namespace vxa {

void BoxKalman7::SetConstantVelocityModel() {
  SetTransition(1, 1, 1, 1);
  H = cv::Matx<double, 4, 7>::zeros();
  for (int i = 0; i < 4; ++i) H(i, i) = 1.0;
}

void BoxKalman7::SetTransition(double a, double b, double c, double d) {
  F = Mat7::zeros();
  F(0, 0) = a;
  F(1, 1) = b;
  F(2, 2) = c;
  F(3, 3) = d;
  for (int i = 4; i < 7; ++i) F(i, i) = 1.0;
  F(0, 4) = F(1, 5) = F(2, 6) = 1.0;
}

bool BoxKalman7::ComputeGain() {
  cv::Matx44d s = H * P * H.t() + R;
  cv::Matx44d s_inv = cv::Matx44d::eye();
  // LU overwrites s and turns the identity in s_inv into the inverse. After a failure s_inv is
  // unusable, so it is zeroed and a Correct would change nothing.
  const bool regular = cv::LU(s.val, 4 * sizeof(double), 4, s_inv.val, 4 * sizeof(double), 4) != 0;
  if (!regular) s_inv = cv::Matx44d::zeros();
  K = P * H.t() * s_inv;
  return regular;
}

void BoxKalman7::Correct(const Vec4& innovation) {
  x = x + K * innovation;
  P = (Mat7::eye() - K * H) * P;
}

}  // namespace vxa
