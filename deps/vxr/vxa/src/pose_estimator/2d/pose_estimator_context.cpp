#include "pose_estimator/2d/pose_estimator_context.h"

#include "pose_estimator/2d/ios/coreml_pose_estimator.h"
#include "pose_estimator/2d/mnn/mnn_pose_estimator.h"
#include "util/model_interact.h"
#include "util/tools/log_guard.h"
#include "util/vxa_log.h"

namespace vxa {

std::shared_ptr<PoseEstimator> CoremlPoseEstimatorFactory::CreateEstimator(const std::string& model_path,
                                                                           const PoseEstimatorConfig& config) const {
  return std::make_shared<CoremlPoseEstimator>(model_path, config);
}

std::shared_ptr<PoseEstimator> MNNPoseEstimatorFactory::CreateEstimator(const std::string& model_path,
                                                                        const PoseEstimatorConfig& config) const {
  return std::make_shared<MNNPoseEstimator>(model_path, config);
}

PoseEstimatorContext::PoseEstimatorContext(const std::string& model_path, const PoseEstimatorConfig& config,
                                           const AIEngineType& engine_type) {
  log_util::LogGuard guard("pose_estimator_context", &status_);
  if (config.model_id != kModelIDNone && Check(model_path, config.model_id, engine_type) != 0) {
    VXA_LOG_AT_LINE(17, 1, ::crv::kError, "model check failed\n");
    status_ = kPoseModelCheckStatus;
    return;
  }
  if (engine_type == kAIEngineCoreML) {
    factory_ = std::make_shared<CoremlPoseEstimatorFactory>();
  } else if (engine_type == kAIEngineMNN) {
    factory_ = std::make_shared<MNNPoseEstimatorFactory>();
  } else {
    status_ = kPoseNoEngineStatus;
    return;
  }
  estimator_ = factory_->CreateEstimator(model_path, config);
  status_ = estimator_ ? estimator_->IsOpen() : kPoseNoEngineStatus;
}

PoseEstimatorContext::~PoseEstimatorContext() {
  estimator_.reset();
  factory_.reset();
}

int PoseEstimatorContext::PoseEstimate(const cv::Mat& frame, const cv::Rect_<double>& box,
                                       std::vector<PoseEstimationResult>& results) {
  if (!estimator_) return status_;
  return estimator_->PoseEstimate(frame, box, results);
}

}  // namespace vxa
