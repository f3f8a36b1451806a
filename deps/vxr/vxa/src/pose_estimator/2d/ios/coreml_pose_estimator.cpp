#include "pose_estimator/2d/ios/coreml_pose_estimator.h"

#include <opencv2/imgproc.hpp>

#include "coreml/coreml.h"
#include "llog/llog_message.h"
#include "util/feature_map.h"
#include "util/kernel/ios/coreml_pipeline.h"
#include "util/tools/log_guard.h"

namespace vxa {

CoremlPoseEstimator::CoremlPoseEstimator(const std::string& model_path, const PoseEstimatorConfig& config)
    : config_(config) {
  log_util::LogGuard guard("coreml_pose_estimator", &status_);
  pipeline_ = std::make_shared<util::CoremlPipeline>(model_path, config_.GetModelDescription(), config_.coreml_params);
  status_ = pipeline_->IsOpen();
}

CoremlPoseEstimator::~CoremlPoseEstimator() {
  pipeline_.reset();
}

int CoremlPoseEstimator::PoseEstimate(const cv::Mat& frame, const cv::Rect_<double>& box,
                                      std::vector<PoseEstimationResult>& results) {
  if (frame.data == nullptr || frame.total() == 0) {
    LLOGE << "Error! Image is empty!";
    return 2;
  }
  cv::Mat work;
  if (frame.channels() == 3) {
    cv::cvtColor(frame, work, cv::COLOR_BGR2BGRA);
  } else if (frame.channels() == 4) {
    work = frame.clone();
  } else {
    return 3;
  }
  if (status_ != 0) return status_;
  const util::ModelInfo& info = config_.GetModelDescription()->GetModelInfo();
  const cv::Size input_size(info.input_shapes[0][3], info.input_shapes[0][2]);
  PoseCrop crop;
  int rc = PoseCropFrame(work, box, input_size, crop);
  if (rc != 0) return rc;
  rc = pipeline_->PredictWithPixelBufferInput(crop.image, info.input_names[0], false);
  if (rc != 0) return rc;
  const std::shared_ptr<FeatureMap<float>> map =
      info.output_names.empty() ? nullptr : pipeline_->GetOutputFeatureMapData<float>(info.output_names[0]);
  return PoseResultsFromOutput(map.get(), crop, results);
}

}  // namespace vxa
