#pragma once

#include <memory>
#include <string>

#include "pose_estimator/2d/pose_estimator.h"
#include "pose_estimator/2d/pose_estimator_config.h"

namespace vxa {
namespace util {
class MNNPipeline;
}  // namespace util

// The pose network on the model engine; crops are normalised by the
// engine's image conversion, channels in the frame's own order.
class MNNPoseEstimator : public PoseEstimator {
 public:
  MNNPoseEstimator(const std::string& model_path, const PoseEstimatorConfig& config);
  ~MNNPoseEstimator() override;

  int IsOpen() const override { return status_; }
  int PoseEstimate(const cv::Mat& frame, const cv::Rect_<double>& box,
                   std::vector<PoseEstimationResult>& results) override;

 private:
  int status_ = 0;
  PoseEstimatorConfig config_;
  std::shared_ptr<util::MNNPipeline> pipeline_;
};

}  // namespace vxa
