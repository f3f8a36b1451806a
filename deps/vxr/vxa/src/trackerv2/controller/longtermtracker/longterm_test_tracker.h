#pragma once

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>
#include <memory>
#include <string>

#include "trackerv2/plane_tracker.h"

namespace vxa {

class TrackerAlgorithm;

// A stand-in tracker for exercising callers: it ignores the pictures and
// reports a square a tenth of the frame wide that swings left and right
// about the frame's centre, three widths to each side every 240 updates.
// It keeps the algorithm it is made with but never runs it.
class LongTermTestTracker : public PlaneTracker {
 public:
  explicit LongTermTestTracker(const std::shared_ptr<TrackerAlgorithm>& tracker);
  ~LongTermTestTracker() override;

  // Nothing to configure.
  int SetParameter(const std::string& config_path, const std::string& model_dir) override;
  // Only "unknown" targets, in a non-empty frame, with a box wider and
  // higher than 5 pixels; 1 otherwise.
  int Init(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box, std::string label) override;
  // 1 before a successful Init.
  int Update(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box) override;
  cv::Rect_<double> GetTargetPosition() override { return target_box_; }

 private:
  int frame_count_ = 0;
  long long last_timestamp_ = 0;
  cv::Rect_<double> target_box_;
  cv::Rect_<double> initial_box_;
  cv::Mat work_image_;
  long long init_timestamp_ = 0;
  // 1 until the first successful Init.
  int status_ = 1;
  std::shared_ptr<TrackerAlgorithm> tracker_;
};

}  // namespace vxa
