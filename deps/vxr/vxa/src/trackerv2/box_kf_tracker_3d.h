#pragma once

#include <opencv2/core/matx.hpp>

#include "trackerv2/box_kalman7.h"
#include "trackerv2/track_predictor_base.h"

namespace vxa {

// Follows an object of an equirectangular 360-degree frame as a point in
// space around the camera: horizontal position, height and physical width,
// with velocities. An assumed object height turns a box's angular height
// into a distance.
class BoxKFTracker3D : public TrackPredictorBase {
 public:
  explicit BoxKFTracker3D(const cv::Size& frame_size);

  void SetSystemDefaultParam();
  cv::Vec<double, 4> Obj2Observ(const cv::Rect_<double>& box) const;
  cv::Rect_<double> Observ2Box(const cv::Vec<double, 4>& observation) const;

  cv::Rect_<double> Reset(const cv::Rect_<double>& box) override;
  cv::Rect_<double> Propagate() override;
  cv::Rect_<double> Update(const cv::Rect_<double>& box) override;
  void ResetParam(float a, float b, float c, float d) override;

  const BoxKalman7& filter() const { return kf_; }
  bool initialised() const { return initialised_; }

 private:
  void LimitVelocity();
  cv::Rect_<double> StateBox() const;

  bool initialised_ = false;
  double object_height_ = 1.75;
  double max_angular_width_ = 2.827433388230814;
  double max_speed_ = 0.3;
  double top_row_limit_ = 0.1;
  double bottom_row_limit_ = 0.95;
  double min_distance_ = 0.3;
  BoxKalman7 kf_;
};

}  // namespace vxa
