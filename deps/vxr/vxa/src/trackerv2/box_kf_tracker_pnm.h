#pragma once

#include "trackerv2/box_kalman7.h"
#include "trackerv2/track_predictor_base.h"

namespace vxa {

// Box centre, area and aspect ratio with constant velocity of the centre and
// the area. A positive wrap width makes the centre column periodic, for
// panoramas whose left and right edges meet.
class BoxKFTrackerPNM : public TrackPredictorBase {
 public:
  BoxKFTrackerPNM(const cv::Size& frame_size, int wrap_width, bool adaptive_noise);

  // Low velocity noise when `low_velocity_noise` is set.
  void SetSystemDefaultParam(bool low_velocity_noise);

  cv::Rect_<double> Reset(const cv::Rect_<double>& box) override;
  cv::Rect_<double> Propagate() override;
  cv::Rect_<double> Update(const cv::Rect_<double>& box) override;
  void SetStateCov(const float& value) override;
  void ResetParam(float a, float b, float c, float d) override;

  const BoxKalman7& filter() const { return kf_; }
  bool initialised() const { return initialised_; }

 private:
  double Wrap(double column) const;
  cv::Rect_<double> StateBox() const;

  int32_t wrap_width_;
  bool initialised_ = false;
  bool adaptive_noise_;
  BoxKalman7 kf_;
};

}  // namespace vxa
