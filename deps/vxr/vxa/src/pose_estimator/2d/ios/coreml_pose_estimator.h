#pragma once

#include <memory>
#include <string>

#include "pose_estimator/2d/pose_estimator.h"
#include "pose_estimator/2d/pose_estimator_config.h"

namespace vxa {
namespace util {
class CoremlPipeline;
}  // namespace util

// The pose network on the compiled-model runtime, fed BGRA crops.
class CoremlPoseEstimator : public PoseEstimator {
 public:
  CoremlPoseEstimator(const std::string& model_path, const PoseEstimatorConfig& config);
  ~CoremlPoseEstimator() override;

  int IsOpen() const override { return status_; }
  int PoseEstimate(const cv::Mat& frame, const cv::Rect_<double>& box,
                   std::vector<PoseEstimationResult>& results) override;

 private:
  int status_ = 0;
  PoseEstimatorConfig config_;
  std::shared_ptr<util::CoremlPipeline> pipeline_;
};

}  // namespace vxa
