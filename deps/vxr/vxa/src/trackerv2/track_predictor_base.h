#pragma once

#include <cstdint>
#include <opencv2/core/types.hpp>

namespace vxa {

// A box predictor of one track: started on a box, propagated once per frame
// and corrected with each measured box. Boxes are top-left x, y, width and
// height in frame pixels, with positive width and height.
class TrackPredictorBase {
 public:
  explicit TrackPredictorBase(const cv::Size& frame_size)
      : frame_height_(frame_size.height), frame_width_(frame_size.width) {}
  virtual ~TrackPredictorBase() = default;

  // Starts (or restarts) the filter on the box; returns the box of the new state.
  virtual cv::Rect_<double> Reset(const cv::Rect_<double>& box) = 0;
  // One step forward; returns the predicted box.
  virtual cv::Rect_<double> Propagate() = 0;
  // Corrects the state with a measured box; returns the corrected box.
  virtual cv::Rect_<double> Update(const cv::Rect_<double>& box) = 0;
  virtual void SetStateCov(const float& value) { (void)value; }
  // Rewrites the transition as diag(a, b, c, d, 1, 1, 1) with unit velocity
  // coupling of the first three components.
  virtual void ResetParam(float a, float b, float c, float d) = 0;

 protected:
  int32_t frame_height_;
  int32_t frame_width_;
};

}  // namespace vxa
