#include "pose_estimator/2d/mnn/mnn_pose_estimator.h"

#include <opencv2/imgproc.hpp>

#include "util/feature_map.h"
#include "util/kernel/mnn/mnn_pipeline.h"
#include "util/tools/log_guard.h"

namespace vxa {

MNNPoseEstimator::MNNPoseEstimator(const std::string& model_path, const PoseEstimatorConfig& config)
    : config_(config) {
  log_util::LogGuard guard("mnn_pose_estimator", &status_);
  pipeline_ = std::make_shared<util::MNNPipeline>(model_path, config_.GetModelDescription(), config_.mnn_params);
  status_ = pipeline_->IsOpen();
  if (status_ != 0) return;
  status_ = pipeline_->InitImageProcess({123.68f, 116.78f, 103.94f}, {0.01712f, 0.0175f, 0.01742f}, "RGB", "RGB",
                                        "BILINEAR");
}

MNNPoseEstimator::~MNNPoseEstimator() {
  pipeline_.reset();
}

int MNNPoseEstimator::PoseEstimate(const cv::Mat& frame, const cv::Rect_<double>& box,
                                   std::vector<PoseEstimationResult>& results) {
  if (frame.data == nullptr || frame.total() == 0) return 2;
  cv::Mat work;
  if (frame.channels() == 3) {
    work = frame.clone();
  } else if (frame.channels() == 4) {
    cv::cvtColor(frame, work, cv::COLOR_BGRA2BGR);
  } else {
    return 3;
  }
  if (status_ != 0) return status_;
  const util::ModelInfo& info = config_.GetModelDescription()->GetModelInfo();
  const cv::Size input_size(info.input_shapes[0][3], info.input_shapes[0][2]);
  PoseCrop crop;
  int rc = PoseCropFrame(work, box, input_size, crop);
  if (rc != 0) return rc;
  rc = pipeline_->RunImageProcess(crop.image, info.input_names[0]);
  if (rc != 0) return rc;
  rc = pipeline_->RunSession();
  if (rc != 0) return rc;
  return PoseResultsFromOutput(pipeline_->GetOutputFeatureMapData<float>(info.output_names[0]).get(), crop, results);
}

}  // namespace vxa
