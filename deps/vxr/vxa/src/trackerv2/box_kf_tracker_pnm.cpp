/*
 * Tracks a box as centre, area and aspect ratio, with velocities for the first three, and treats
 * columns as circular when a wrap width is set. SetSystemDefaultParam fills the model and noise
 * matrices, which the constructor does not do itself. Reset then starts a track, Propagate
 * predicts and Update corrects. Each step that changes the centre column wraps it again.
 */
#include "trackerv2/box_kf_tracker_pnm.h"

#include <cmath>
#include <opencv2/core/utils/logger.hpp>

namespace vxa {

BoxKFTrackerPNM::BoxKFTrackerPNM(const cv::Size& frame_size, int wrap_width, bool adaptive_noise)
    : TrackPredictorBase(frame_size), wrap_width_(wrap_width), adaptive_noise_(adaptive_noise) {}

void BoxKFTrackerPNM::SetSystemDefaultParam(bool low_velocity_noise) {
  kf_.SetConstantVelocityModel();
  kf_.Q = BoxKalman7::Mat7::zeros();
  const double q[7] = {1, 1, 1, 1, 1, 1, 0.01};
  // Velocity noise a hundred times smaller makes the track change speed more slowly.
  const double q_low[7] = {1, 1, 1, 1, 0.01, 0.01, 0.0001};
  for (int i = 0; i < 7; ++i) kf_.Q(i, i) = low_velocity_noise ? q_low[i] : q[i];
  kf_.R = cv::Matx44d::zeros();
  for (int i = 0; i < 4; ++i) kf_.R(i, i) = 10.0;
}

double BoxKFTrackerPNM::Wrap(double column) const {
  if (wrap_width_ <= 0) return column;
  const double w = static_cast<double>(wrap_width_);
  // floor also handles negative columns: with width 1000, -30 becomes 970 and 1030 becomes 30.
  return column - std::floor(column / w) * w;
}

cv::Rect_<double> BoxKFTrackerPNM::StateBox() const {
  // Area is w * h and ratio is w / h, so h = sqrt(area / ratio). Area 5000 and ratio 2 give h = 50
  // and w = 100.
  const double h = std::sqrt(kf_.x(2) / kf_.x(3));
  const double w = kf_.x(3) * h;
  return {kf_.x(0) - w / 2, kf_.x(1) - h / 2, w, h};
}

cv::Rect_<double> BoxKFTrackerPNM::Reset(const cv::Rect_<double>& box) {
  kf_.P = BoxKalman7::Mat7::zeros();
  for (int i = 0; i < 4; ++i) kf_.P(i, i) = 10.0;
  for (int i = 4; i < 7; ++i) kf_.P(i, i) = 10000.0;
  kf_.x = BoxKalman7::Vec7(Wrap(box.x + 0.5 * box.width), box.y + 0.5 * box.height, box.width * box.height,
                           box.width / box.height, 0, 0, 0);
  initialised_ = true;
  // The returned box goes through single precision, as the track stores it.
  const float s = static_cast<float>(kf_.x(2));
  const float r = static_cast<float>(kf_.x(3));
  const float h = std::sqrt(s / r);
  const float w = r * h;
  return {static_cast<float>(kf_.x(0)) - w / 2, static_cast<float>(kf_.x(1)) - h / 2, w, h};
}

cv::Rect_<double> BoxKFTrackerPNM::Propagate() {
  if (!initialised_) {
    CV_LOG_WARNING(nullptr, "BoxKFTrackerPNM::Propagate: you must call BoxKFTrackerPNM::Reset() at the first frame.");
    Reset(cv::Rect_<double>());
  }
  // An area that would shrink below zero stops shrinking instead.
  if (kf_.x(6) + kf_.x(2) < 0) kf_.x(6) = 0;
  // Must follow the check above: an area of 20 with velocity -30 stays 20 instead of reaching -10.
  kf_.PredictState();
  kf_.x(0) = Wrap(kf_.x(0));
  kf_.PredictCovariance();
  return StateBox();
}

cv::Rect_<double> BoxKFTrackerPNM::Update(const cv::Rect_<double>& box) {
  if (!initialised_) {
    CV_LOG_WARNING(nullptr, "BoxKFTrackerPNM::Update: you must call BoxKFTrackerPNM::Reset() at the first frame.");
    return Reset(box);
  }
  const BoxKalman7::Vec4 z(Wrap(box.x + 0.5 * box.width), box.y + 0.5 * box.height, box.width * box.height,
                           box.width / box.height);
  if (adaptive_noise_) {
    // Centres are trusted less the more the area jumps.
    const double dx = z(0) - kf_.x(0);
    const double dy = z(1) - kf_.x(1);
    const float q = static_cast<float>(dx * dx + dy * dy);
    // Relative area change. From 1000 to 1500 it is 0.5; with the centre off by (3, 4), q is 25,
    // the centre noise 0.02 * 25 * 0.0625 = 0.03125 and the area noise 5.
    const float g = static_cast<float>(std::fabs(z(2) - kf_.x(2)) / kf_.x(2));
    kf_.R(0, 0) = kf_.R(1, 1) = 0.02f * (q * g * g * g * g);
    kf_.R(2, 2) = g * 10.0f;
  }
  if (kf_.ComputeGain()) {
    BoxKalman7::Vec4 hx = kf_.H * kf_.x;
    hx(0) = Wrap(hx(0));
    BoxKalman7::Vec4 y = z - hx;
    if (wrap_width_ > 0) {
      const double w = static_cast<double>(wrap_width_);
      // Takes the short way round the seam: measured 10 against predicted 990 at width 1000 gives
      // -980, which becomes 20.
      if (y(0) > w / 2) {
        y(0) -= w;
      } else if (y(0) < -w / 2) {
        y(0) += w;
      }
    }
    kf_.Correct(y);
    kf_.x(0) = Wrap(kf_.x(0));
  }
  return StateBox();
}

void BoxKFTrackerPNM::SetStateCov(const float& value) {
  kf_.P = BoxKalman7::Mat7::zeros();
  // A value of 10 gives the same covariance as Reset.
  for (int i = 0; i < 7; ++i) kf_.P(i, i) = value * (i < 4 ? 1.0 : 1000.0);
}

void BoxKFTrackerPNM::ResetParam(float a, float b, float c, float d) { kf_.SetTransition(a, b, c, d); }

}  // namespace vxa
