#pragma once

#include <memory>
#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>
#include <string>

#include "trackerv2/controller/longtermtracker/longterm_tracker.h"

namespace vxa {

// The long-term tracker around a Siamese deep algorithm. It remembers the
// last frame on which the algorithm was very confident, with its box: a
// target of no class, which no detector can find again, is restarted on
// that frame when tracking fails, and on the current frame every few
// confident frames so that the template follows the target's changing
// look. Targets of a known class take the base's detector recovery.
class LongTermDeepTracker : public LongTermTracker {
 public:
  explicit LongTermDeepTracker(const std::shared_ptr<TrackerAlgorithm>& tracker);
  ~LongTermDeepTracker() override;

  // Sections "AlgorithmParam", "LongtermDeepTracker", "LongtermTracker"
  // and "FailureRecovery". 1 when the file is refused, else the
  // algorithm's answer to its parameters.
  int SetParameter(const std::string& config_path, const std::string& model_dir) override;
  // 0 tracking, 3 lost and retrying, 2 lost for good, 1 error, 5 to 7 the
  // algorithm's codes 250 to 252.
  int UpdateNoDetection(const cv::Mat& image, const cv::Rect_<double>& box) override;
  // Remembers the frame when `score` is above the template threshold and,
  // once the interval has passed, restarts the algorithm on it; 0, or 39
  // when the restart fails.
  int UpdateTemplate(const cv::Mat& image, const cv::Rect_<double>& box, const float& score);

 protected:
  int deep_max_unknown_try_num_ = 10;
  int template_update_interval_ = 10;
  float deep_valid_conf_ = 0.85f;
  float valid_update_template_conf_ = 0.96f;
  cv::Mat template_image_;
  cv::Rect_<double> template_box_;
};

}  // namespace vxa
