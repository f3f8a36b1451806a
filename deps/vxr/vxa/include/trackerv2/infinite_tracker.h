#pragma once

#include <memory>

#include "trackerv2/plane_tracker.h"
#include "trackerv2/tracker_algorithm.h"

namespace vxa {

// The plain target tracker: forwards every frame to its algorithm, with no
// configuration, detector or recovery of its own.
class InfiniteTracker : public PlaneTracker {
 public:
  // The code of Init and Update when the algorithm fails.
  static constexpr int kAlgorithmFailed = 1;

  explicit InfiniteTracker(const std::shared_ptr<TrackerAlgorithm>& algorithm);
  ~InfiniteTracker() override = default;

  int SetParameter(const std::string& config_path, const std::string& model_dir) override;
  // Keeps the box when the algorithm fails.
  int Init(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box, std::string label) override;
  // A hint of positive width restarts the search from it; otherwise the
  // search goes on from the current box.
  int Update(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box) override;
  cv::Rect_<double> GetTargetPosition() override { return target_; }

 private:
  std::shared_ptr<TrackerAlgorithm> algorithm_;
  cv::Rect_<double> target_;
};

}  // namespace vxa
