#pragma once

#include <opencv2/core/types.hpp>

#include "trackerv2/zede_general_kal_flt.h"

namespace vxa {

// Smooths a sequence of boxes.
class BoxSmoothFilter {
 public:
  virtual ~BoxSmoothFilter() = default;
  // Restarts on a box; returns the box as the filter holds it.
  virtual cv::Rect2d Init(const cv::Rect2d& box) = 0;
  // One measured box in, the smoothed box out.
  virtual cv::Rect2d Update(const cv::Rect2d& box) = 0;
};

// A Kalman filter of a box's centre, area and aspect with identity motion,
// observation and process noise.
class BoxKalmanFilter : public BoxSmoothFilter {
 public:
  // `noise`: the measurement noise on every state component.
  explicit BoxKalmanFilter(float noise);

  // A box without a positive, finite width and height has no area and
  // aspect to filter: Init and Update log it and leave the filter as it was
  // (Init returns the box, Update the filter's current box).
  cv::Rect2d Init(const cv::Rect2d& box) override;
  // Predicts, then corrects with the box. A filter that holds no box yet
  // starts on it.
  cv::Rect2d Update(const cv::Rect2d& box) override;

  const ZedeGeneralKalFlt& filter() const { return filter_; }

 private:
  ZedeGeneralKalFlt filter_{};
};

}  // namespace vxa
