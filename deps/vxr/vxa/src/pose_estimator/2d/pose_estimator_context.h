#pragma once

#include <memory>
#include <string>

#include "pose_estimator/2d/pose_estimator.h"
#include "pose_estimator/2d/pose_estimator_config.h"

namespace vxa {

class PoseEstimatorFactory {
 public:
  virtual ~PoseEstimatorFactory() = default;
  // Always returns an estimator; its IsOpen() tells whether it can be used.
  virtual std::shared_ptr<PoseEstimator> CreateEstimator(const std::string& model_path,
                                                         const PoseEstimatorConfig& config) const = 0;
};

class CoremlPoseEstimatorFactory : public PoseEstimatorFactory {
 public:
  std::shared_ptr<PoseEstimator> CreateEstimator(const std::string& model_path,
                                                 const PoseEstimatorConfig& config) const override;
};

class MNNPoseEstimatorFactory : public PoseEstimatorFactory {
 public:
  std::shared_ptr<PoseEstimator> CreateEstimator(const std::string& model_path,
                                                 const PoseEstimatorConfig& config) const override;
};

// The pose estimator: engine 0 on the compiled-model runtime, engine 1 on
// the model engine. Read IsOpen() first; 0 means usable.
class PoseEstimatorContext : public PoseEstimator {
 public:
  PoseEstimatorContext(const std::string& model_path, const PoseEstimatorConfig& config,
                       const AIEngineType& engine_type);
  ~PoseEstimatorContext() override;

  int IsOpen() const override { return status_; }
  // The estimator's result; the context's own status when it has none.
  int PoseEstimate(const cv::Mat& frame, const cv::Rect_<double>& box,
                   std::vector<PoseEstimationResult>& results) override;

 private:
  int status_ = 0;
  std::shared_ptr<PoseEstimatorFactory> factory_;
  std::shared_ptr<PoseEstimator> estimator_;
};

}  // namespace vxa
