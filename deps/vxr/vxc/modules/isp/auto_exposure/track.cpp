/*
 * Keeps a box as an eight-element filter state: centre, size and their velocities. Init seeds the
 * state from a first box. After that each frame calls Predict and, when a detection was paired
 * with the track, Update. The two share the counters that tell a caller how long the track has
 * gone without a box.
 */
#include "track.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vxc {

namespace {

// To a 32-bit integer toward zero; a value outside the range (or not a
// number) gives the smallest int.
int TrkTruncToInt(double v) {
  // Written as a negated range test so that NaN, which fails both comparisons, takes this branch
  // too; converting such a value to int would be undefined behaviour.
  if (!(v > static_cast<double>(std::numeric_limits<int>::min()) - 1.0 &&
        v < static_cast<double>(std::numeric_limits<int>::max()) + 1.0))
    return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

}  // namespace

Track::Track() : filter_(8, 4) {
  Eigen::MatrixXd& F = filter_.transition_;
  F = Eigen::MatrixXd::Identity(8, 8);
  // One step adds velocity i + 4 to component i, so velocities are in pixels per Predict call.
  for (int i = 0; i < 4; ++i) F(i, i + 4) = 1.0;
  filter_.covariance_ = Eigen::MatrixXd::Identity(8, 8);
  filter_.observation_model_ = Eigen::MatrixXd::Zero(4, 8);
  for (int i = 0; i < 4; ++i) filter_.observation_model_(i, i) = 1.0;
  Eigen::VectorXd q(8);
  q << 1, 1, 1, 1, 0.01, 0.01, 0.0001, 0.0001;
  filter_.process_noise_ = q.asDiagonal();
  filter_.measurement_noise_ = Eigen::MatrixXd::Identity(4, 4) * 10.0;
}

void Track::Init(const cv::Rect_<int>& box) {
  const Eigen::VectorXd z = ConvertBboxToObservation(box);
  filter_.state_.head(4) = z;
  filter_.observation_smooth_ = z;
  ++hit_run_;
  ++hit_count_;
}

void Track::Predict() {
  filter_.Predict();
  // Tested before the increment: the first Predict after an Update keeps the run, and a second one
  // without an Update between them clears it.
  if (missed_frames_ > 0) hit_run_ = 0;
  ++missed_frames_;
}

void Track::Update(const cv::Rect_<int>& box) {
  missed_frames_ = 0;
  ++hit_run_;
  ++hit_count_;
  filter_.Update(ConvertBboxToObservation(box));
}

Eigen::VectorXd Track::ConvertBboxToObservation(const cv::Rect_<int>& box) const {
  Eigen::VectorXd z(4);
  z(0) = static_cast<double>(static_cast<float>(box.x) + static_cast<float>(box.width) * 0.5f);
  z(1) = static_cast<double>(static_cast<float>(box.y) + static_cast<float>(box.height) * 0.5f);
  z(2) = static_cast<double>(static_cast<float>(box.width));
  z(3) = static_cast<double>(static_cast<float>(box.height));
  return z;
}

cv::Rect_<int> Track::ConvertStateToBbox(const Eigen::VectorXd& state) const {
  // The filter can drive a size below zero, hence the floor. The corner uses the truncated size:
  // centre 10 and width 5.8 give width 5 and x = 7.
  const int width = std::max(0, TrkTruncToInt(state(2)));
  const int height = std::max(0, TrkTruncToInt(state(3)));
  const int x = TrkTruncToInt(state(0) - 0.5 * width);
  const int y = TrkTruncToInt(state(1) - 0.5 * height);
  return cv::Rect_<int>(x, y, width, height);
}

cv::Rect_<int> Track::GetStateAsBbox() const { return ConvertStateToBbox(filter_.state_); }

float Track::GetNIS() const { return filter_.nis_; }

}  // namespace vxc
