/*
 * Smooths a box over time: the owner sets the matrices, calls Init with a first box, then
 * Propagate to predict and Update to correct with a measured box.
 */
#include "trackerv2/zede_general_kal_flt.h"

#include <cmath>
#include <opencv2/core/base.hpp>

namespace vxa {

void ZedeGeneralKalFlt::SetSystemDefaultParam(float noise) { SetIndividualParam(noise, noise, noise, noise); }

void ZedeGeneralKalFlt::SetIndividualParam(float r0, float r1, float r2, float r3) {
  F = cv::Matx44d::eye();
  H = cv::Matx44d::eye();
  Q = cv::Matx44d::eye();
  R = cv::Matx44d::diag(cv::Vec4d(r0, r1, r2, r3));
}

// A box at (10, 20) of size 40 x 20 becomes (30, 30, 800, 2); StateToBox recovers height sqrt(800
// / 2) = 20 and width 2 * 20 = 40.
cv::Vec4d ZedeGeneralKalFlt::BoxToState(const cv::Rect_<double>& box) {
  return {box.x + 0.5 * box.width, box.y + 0.5 * box.height, box.width * box.height, box.width / box.height};
}

cv::Rect_<double> ZedeGeneralKalFlt::StateToBox(const cv::Vec4d& s) {
  const double h = std::sqrt(s[2] / s[3]);
  const double w = s[3] * h;
  return {s[0] - 0.5 * w, s[1] - 0.5 * h, w, h};
}

cv::Rect_<double> ZedeGeneralKalFlt::Init(const cv::Rect_<double>& box) {
  P = cv::Matx44d::eye() * 1000.0;
  x = BoxToState(box);
  return StateToBox(x);
}

cv::Rect_<double> ZedeGeneralKalFlt::Propagate() {
  x = F * x;
  // With F and Q identity the box stays put and each variance grows by 1.
  P = F * P * F.t() + Q;
  return StateToBox(x);
}

cv::Rect_<double> ZedeGeneralKalFlt::Update(const cv::Rect_<double>& box) {
  const cv::Vec4d z = BoxToState(box);
  cv::Matx44d s = H * P * H.t() + R;
  cv::Matx44d s_inv = cv::Matx44d::eye();
  // cv::LU returns 0 for a singular matrix. The zero inverse then makes the gain zero, so the
  // measurement is ignored and x and P stay as they were.
  if (cv::LU(s.val, 4 * sizeof(double), 4, s_inv.val, 4 * sizeof(double), 4) == 0) s_inv = cv::Matx44d::zeros();
  K = P * H.t() * s_inv;
  x = x + K * (z - H * x);
  P = (cv::Matx44d::eye() - K * H) * P;
  return StateToBox(x);
}

}  // namespace vxa
