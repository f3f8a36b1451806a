/*
 * Runs the landmark network on an MNN pipeline. The Predict overloads hand the object itself to
 * the shared face and whole-image routines, which prepare the input, call back into RunModel and
 * decode the result. The open status goes along with them, so those routines stop before RunModel
 * when the pipeline failed to open.
 */
#include "face_modules/landmarks_detection/mnn/mnn_pfld_landmark.h"

#include "util/feature_map.h"
#include "util/kernel/mnn/mnn_pipeline.h"
#include "util/tools/log_guard.h"

namespace vxa {
namespace face_attr {

MNNPFLDLandmark::MNNPFLDLandmark(const std::string& model_path, LandmarksConfig& config) : config_(config) {
  log_util::LogGuard guard("mnn_pfld_landmarks", &status_);
  pipeline_ = std::make_shared<util::MNNPipeline>(model_path, config_.GetModelDescription(), config_.mnn_params);
  status_ = pipeline_->IsOpen();
}

MNNPFLDLandmark::~MNNPFLDLandmark() = default;

int MNNPFLDLandmark::Predict(const cv::Mat& image, Attributes& attributes) {
  return Predict(image, attributes.face_box, attributes.landmarks);
}

int MNNPFLDLandmark::Predict(const cv::Mat& image, cv::Rect_<double>& face_box,
                             std::vector<cv::Point_<float>>& points) {
  return LandmarksPredictFace(*this, status_, config_.GetExtraInfo(), image, face_box, points);
}

int MNNPFLDLandmark::Predict(const cv::Mat& image, std::vector<cv::Point_<float>>& points, bool to_pixels) {
  return LandmarksPredictWhole(*this, status_, config_.GetExtraInfo(), image, points, to_pixels);
}

int MNNPFLDLandmark::RunModel(const cv::Mat& input, std::shared_ptr<FeatureMap<float>>& output) {
  const LandmarksModelExtraInfo& info = config_.GetExtraInfo();
  // CAFFE is MNN's channel-first layout, matching the 1 x 3 x 112 x 112 input shape in the
  // configuration.
  int rc = pipeline_->SetInputTensorData(input, info.input_names[0], MNN::Tensor::CAFFE);
  if (rc != 0) return rc;
  rc = pipeline_->RunSession();
  if (rc != 0) return rc;
  // The map is returned unchecked; the shared routines refuse a null or short one before reading
  // it.
  output = pipeline_->GetOutputFeatureMapData<float>(info.output_names[0]);
  return 0;
}

}  // namespace face_attr
}  // namespace vxa
