#pragma once

#include <memory>
#include <string>
#include <vector>

#include "trackerv2/controller/longtermtracker/longterm_tracker.h"

namespace vxa {

// The long-term tracker around a correlation-filter algorithm. Its
// recovery judges the score against the run's own mean score as well as
// the threshold; every few frames the detector puts a drifting filter back
// on the target (any class) or checks for persons crowding a person
// target; after a near-person recovery the filter moves softly (ReInit)
// instead of starting over.
class LongTermCFTracker : public LongTermTracker {
 public:
  explicit LongTermCFTracker(const std::shared_ptr<TrackerAlgorithm>& tracker);

  // Sections "LongtermCFTracker" and "CFFailureRecovery"; the algorithm's
  // own settings are left alone. 0, or 1 when the file is refused.
  int SetParameter(const std::string& config_path, const std::string& model_dir) override;
  // 0; 39 when no detection of the class overlaps the box by more than
  // 0.1 IOU or a restart fails; the near-person check's own codes.
  int RunDetectAssist(const cv::Mat& image, const cv::Rect_<double>& box) override;
  int Reinit(const cv::Mat& image, const cv::Rect_<double>& box, const FailureStatus& status,
             const std::vector<ObjectDetection>& detections, int index) override;

 protected:
  std::shared_ptr<FailureRecovery> CreateFailureRecovery() override;
};

}  // namespace vxa
