/*
 * Runs the landmark model through a Core ML pipeline. The Predict overloads hand this object, as a
 * LandmarksRunner, to the shared LandmarksPredictFace and LandmarksPredictWhole together with the
 * open status and model details; RunModel is the step that is specific to this back end.
 */
#include "face_modules/landmarks_detection/ios/coreml_pfld_landmark.h"

#include "util/feature_map.h"
#include "util/kernel/ios/coreml_pipeline.h"
#include "util/tools/log_guard.h"

namespace vxa {
namespace face_attr {

CoreMLPFLDLandmark::CoreMLPFLDLandmark(const std::string& model_path, LandmarksConfig& config) : config_(config) {
  log_util::LogGuard guard("coreml_pfld_landmarks", &status_);
  // The pipeline is built from the member copy of the configuration, not from the caller's object.
  pipeline_ = std::make_shared<util::CoremlPipeline>(model_path, config_.GetModelDescription(), config_.coreml_params);
  status_ = pipeline_->IsOpen();
}

CoreMLPFLDLandmark::~CoreMLPFLDLandmark() = default;

int CoreMLPFLDLandmark::Predict(const cv::Mat& image, Attributes& attributes) {
  // Points go straight into the record's own list, behind those it already holds.
  return Predict(image, attributes.face_box, attributes.landmarks);
}

int CoreMLPFLDLandmark::Predict(const cv::Mat& image, cv::Rect_<double>& face_box,
                                std::vector<cv::Point_<float>>& points) {
  return LandmarksPredictFace(*this, status_, config_.GetExtraInfo(), image, face_box, points);
}

int CoreMLPFLDLandmark::Predict(const cv::Mat& image, std::vector<cv::Point_<float>>& points, bool to_pixels) {
  return LandmarksPredictWhole(*this, status_, config_.GetExtraInfo(), image, points, to_pixels);
}

int CoreMLPFLDLandmark::RunModel(const cv::Mat& input, std::shared_ptr<FeatureMap<float>>& output) {
  const LandmarksModelExtraInfo& info = config_.GetExtraInfo();
  const int rc = pipeline_->PredictWithMLMultiArrayInputs({input}, info.input_names);
  // A failed prediction returns before `output` is assigned, so the caller's pointer keeps its old
  // value.
  if (rc != 0) return rc;
  // The map keeps the prediction's array alive until the caller drops it.
  output = pipeline_->GetOutputFeatureMapData<float>(info.output_names[0]);
  return 0;
}

}  // namespace face_attr
}  // namespace vxa
