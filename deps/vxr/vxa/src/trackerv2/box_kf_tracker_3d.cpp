/*
 * Converts boxes of a panoramic frame to a position around the camera and filters them there.
 * Obj2Observ turns columns into longitude and rows into latitude, then into x, y, height and
 * width; Observ2Box goes back. Reset sets the state, after which Propagate predicts and Update
 * corrects, each returning the state as a box. As x and y are Cartesian, the seam between the left
 * and right frame edges causes no jump in the innovation.
 */
#include "trackerv2/box_kf_tracker_3d.h"

#include <algorithm>
#include <cmath>
#include <opencv2/core/utils/logger.hpp>

namespace vxa {

namespace {
constexpr double kPi3d = 3.14159265358979323846;
inline float Single3d(double v) { return static_cast<float>(v); }
}  // namespace

BoxKFTracker3D::BoxKFTracker3D(const cv::Size& frame_size) : TrackPredictorBase(frame_size) {
  SetSystemDefaultParam();
}

void BoxKFTracker3D::SetSystemDefaultParam() {
  kf_.SetConstantVelocityModel();
  kf_.Q = BoxKalman7::Mat7::zeros();
  const double q[7] = {0.1, 0.1, 0.1, 0.1, 5, 5, 5};
  // Velocities get far more process noise than positions, so they adapt quickly. In R below, width
  // has the smallest noise and is trusted most.
  for (int i = 0; i < 7; ++i) kf_.Q(i, i) = q[i];
  kf_.R = cv::Matx44d::zeros();
  const double r[4] = {10, 10, 10, 1};
  for (int i = 0; i < 4; ++i) kf_.R(i, i) = r[i];
}

cv::Vec<double, 4> BoxKFTracker3D::Obj2Observ(const cv::Rect_<double>& box) const {
  const double wf = static_cast<double>(frame_width_);
  const double hf = static_cast<double>(frame_height_);
  // Rows near the poles are too distorted to measure: clip the box to the
  // usable band.
  const double y_top = top_row_limit_ * hf;
  const double y_bottom = bottom_row_limit_ * hf;
  // With a frame 1000 rows high the band is 100 to 950, so a box at row 900 with height 100 is cut
  // to height 50.
  double t = box.y > y_bottom ? y_bottom - 1 : box.y;
  if (y_top > t) t = y_top;
  double g = t + box.height > y_bottom ? y_bottom - t : box.height;
  if (t + g < y_top) g = y_top + 1 - t;

  const double lam_l = Single3d(2 * kPi3d * Single3d(box.x) / wf);
  const double lam_r = Single3d(2 * kPi3d * Single3d(box.x + box.width) / wf);
  const float c = Single3d(box.x) + Single3d(box.width) * 0.5f;
  const double lam_c = Single3d(2 * kPi3d * c / wf);
  const double phi_t = Single3d(kPi3d / 2 - kPi3d * Single3d(t) / hf);
  const double phi_b = Single3d(kPi3d / 2 - kPi3d * Single3d(t + g) / hf);

  double d_r = lam_r - lam_c;
  double d_l = lam_l - lam_c;
  // Brings an angle difference back into -pi to pi, by one full turn at most.
  auto fold = [](double d) {
    if (d < -kPi3d) return d + 2 * kPi3d;
    if (d > kPi3d) return d - 2 * kPi3d;
    return d;
  };
  d_r = fold(d_r);
  d_l = fold(d_l);
  // Half the angular width. The cap of about 1.41 stays below pi / 2, so tan(alpha) below remains
  // finite.
  const double alpha = std::min({max_angular_width_ / 2, std::fabs(d_r), std::fabs(d_l)});

  const double tan_t = std::tan(phi_t);
  const double tan_b = std::tan(phi_b);
  // At distance rho the object spans rho * (tan_t - tan_b). With tangents 0.1 and -0.4, rho = 1.75
  // / 0.5 = 3.5 and the centre height is 3.5 * -0.15 = -0.525.
  double rho = object_height_ / (tan_t - tan_b);
  // NaN fails every comparison, so it needs its own test; it and negative distances become the
  // minimum.
  if (rho < min_distance_ || std::isnan(rho)) rho = min_distance_;
  return {rho * std::cos(lam_c), rho * std::sin(lam_c), rho * std::tan(std::atan((tan_t + tan_b) / 2)),
          2 * rho * std::tan(alpha)};
}

cv::Rect_<double> BoxKFTracker3D::Observ2Box(const cv::Vec<double, 4>& v) const {
  const float x = Single3d(v[0]);
  const float y = Single3d(v[1]);
  const float z = Single3d(v[2]);
  const float hh = Single3d(object_height_ * 0.5);
  float lam = std::atan2(y, x);
  // atan2 gives -pi to pi, but columns count from 0 to a full turn. The left edge can still be
  // negative when the box crosses the seam.
  if (lam < 0) lam = Single3d(lam + 2 * kPi3d);
  const float rho = std::sqrt(x * x + y * y);
  const float phi_t = Single3d(std::atan2(Single3d(z + hh), rho));
  const float phi_b = Single3d(std::atan2(Single3d(z - hh), rho));
  const double alpha = std::atan(0.5 * v[3] / rho);
  // Half the width over pi is the number of pixels per radian of longitude.
  const double sx = static_cast<double>(frame_width_ / 2) / kPi3d;
  const double sy = static_cast<double>(frame_height_) / kPi3d;
  const double left = (lam - alpha) * sx;
  const double right = (lam + alpha) * sx;
  const double top = (kPi3d / 2 - phi_t) * sy;
  const double bottom = (kPi3d / 2 - phi_b) * sy;
  return {left, top, right - left, bottom - top};
}

cv::Rect_<double> BoxKFTracker3D::StateBox() const {
  return Observ2Box(cv::Vec<double, 4>(Single3d(kf_.x(0)), Single3d(kf_.x(1)), Single3d(kf_.x(2)),
                                       Single3d(kf_.x(3))));
}

void BoxKFTracker3D::LimitVelocity() {
  for (int i = 4; i < 7; ++i) {
    const double v = kf_.x(i);
    // Keeps the sign: -0.6 / (0.6 / 0.3) = -0.3. Each component is limited separately.
    if (std::fabs(v) > max_speed_) kf_.x(i) = v / (std::fabs(v) / max_speed_);
  }
}

cv::Rect_<double> BoxKFTracker3D::Reset(const cv::Rect_<double>& box) {
  kf_.P = BoxKalman7::Mat7::zeros();
  for (int i = 0; i < 4; ++i) kf_.P(i, i) = 0.1;
  // One box says nothing about motion, so the large variance lets the first updates set the
  // velocities.
  for (int i = 4; i < 7; ++i) kf_.P(i, i) = 100.0;
  const cv::Vec<double, 4> z = Obj2Observ(box);
  kf_.x = BoxKalman7::Vec7(z[0], z[1], z[2], z[3], 0, 0, 0);
  initialised_ = true;
  return StateBox();
}

cv::Rect_<double> BoxKFTracker3D::Propagate() {
  if (!initialised_) {
    CV_LOG_WARNING(nullptr, "BoxKFTracker3D::Propagate: you must call BoxKFTracker3D::Reset() at the first frame.");
    Reset(cv::Rect_<double>());
  }
  kf_.PredictState();
  LimitVelocity();
  kf_.PredictCovariance();
  return StateBox();
}

cv::Rect_<double> BoxKFTracker3D::Update(const cv::Rect_<double>& box) {
  if (!initialised_) {
    CV_LOG_WARNING(nullptr, "BoxKFTracker3D::Update: you must call BoxKFTracker3D::Reset() at the first frame.");
    return Reset(box);
  }
  const cv::Vec<double, 4> zv = Obj2Observ(box);
  const BoxKalman7::Vec4 z(zv[0], zv[1], zv[2], zv[3]);
  // If the gain cannot be computed, the predicted state is kept.
  if (kf_.ComputeGain()) kf_.Correct(z - kf_.H * kf_.x);
  LimitVelocity();
  return StateBox();
}

// Replaces F only; the state, covariance and noise stay.
void BoxKFTracker3D::ResetParam(float a, float b, float c, float d) { kf_.SetTransition(a, b, c, d); }

}  // namespace vxa
