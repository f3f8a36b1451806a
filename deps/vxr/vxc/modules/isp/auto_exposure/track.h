#pragma once

// One tracked face box: a constant-velocity Kalman filter over the box's
// centre and size.

#include <cstdint>

#include <opencv2/core/types.hpp>

#include "kalman_filter.h"

namespace vxc {

class Track {
 public:
  Track();

  // Starts the track at box, with zero velocity.
  void Init(const cv::Rect_<int>& box);
  void Predict();
  void Update(const cv::Rect_<int>& box);

  // (centre x, centre y, width, height).
  Eigen::VectorXd ConvertBboxToObservation(const cv::Rect_<int>& box) const;
  cv::Rect_<int> ConvertStateToBbox(const Eigen::VectorXd& state) const;
  cv::Rect_<int> GetStateAsBbox() const;
  float GetNIS() const;

  int32_t missed_frames_ = 0;
  int32_t hit_run_ = 0;
  uint64_t hit_count_ = 0;
  KalmanFilter filter_;
};

}  // namespace vxc
