/*
 * Runs a camera model on CoreML. A frame is checked, fitted into a planar input and predicted, and
 * the first output is read into anchor rows. Those rows are either decoded into detections or, for
 * the automatic editor, appended unthresholded. The status set by the constructor guards each run,
 * because the pipeline does not exist when the configuration was refused.
 */
#include "detector/yolov8_detector/camera/ios/coreml_yolov8_detector.h"

#include "coreml/coreml.h"
#include "detector/yolov8_detector/camera/yolov8_camera_steps.h"
#include "util/feature_map.h"
#include "util/kernel/ios/coreml_pipeline.h"
#include "util/vxa_log.h"

namespace vxa {
namespace camera {

CoremlYolov8ObjectDetector::CoremlYolov8ObjectDetector(const std::string& model_path,
                                                       const Yolov8DetectionConfig& config)
    : config_(config) {
  status_ = CameraCheckConfig(config_);
  // Returning here leaves pipeline_ null, so status_ has to be tested before the pipeline is
  // touched.
  if (status_ != 0) return;
  model_info = config_.GetModelDescription()->GetModelInfo();
  pipeline_ = std::make_shared<util::CoremlPipeline>(model_path, config_.GetModelDescription(), config_.coreml_params);
  status_ = pipeline_->IsOpen();
  if (status_ != 0) {
    VXA_LOGE("coreml pipeline build failed, there is not enough memory to allocate objects\n");
  }
}

CoremlYolov8ObjectDetector::~CoremlYolov8ObjectDetector() = default;

int CoremlYolov8ObjectDetector::Infer(const cv::Mat& planar, std::vector<std::vector<float>>& rows) {
  if (status_ != 0) return status_;
  const ModelExtraInfo& info = config_.GetModelDescription()->GetModelInfo();
  const int rc = pipeline_->PredictWithMLMultiArrayInputs({planar}, info.input_names);
  if (rc != 0) return rc;
  // Only the first output is requested, even when the model description lists more.
  const auto outputs = pipeline_->GetOutputData({info.output_names[0]});
  if (outputs.empty() || !outputs[0]) {
    VXA_LOGE("the model gave no output \"%s\"\n", info.output_names[0].c_str());
    return 19;
  }
  // The map below reads the elements as 32-bit floats, so an array of another type must be refused
  // before it is wrapped.
  if (outputs[0]->dataType() != coreml::MLMultiArrayDataType::Float32) return DETECTOR_INVALID_OUTPUT_SHAPES;
  // The map is given a bare pointer, so `outputs` must stay in scope until the rows have been
  // read.
  const CoremlFeatureMap<float> map(outputs[0].get());
  return CameraReadFirstOutput(map, config_, rows);
}

int CoremlYolov8ObjectDetector::Detect(const cv::Mat& image, std::vector<ObjectDetection>& detections,
                                       bool /*flag*/) {
  // Only this automatic-editor task takes the raw path here; the others, scenery included, go
  // through CameraDecodeRows.
  if (config_.task == kDynamicAutoEdit) return DynamicAutoEditDetect(image, detections, false);
  // The image is tested before the status, so an unusable image gives 2 even on a detector that
  // failed to open.
  if (!CameraImageUsable(image)) return 2;
  if (status_ != 0) return status_;
  CameraLetterbox box;
  cv::Point origin;
  cv::Mat planar;
  // The crop flag is false whatever config_.center_crop says, so `origin` is not needed when the
  // rows are decoded.
  if (CameraFrameInput(image, config_, false, box, origin, planar) != 0) return 3;
  std::vector<std::vector<float>> rows;
  const int rc = Infer(planar, rows);
  if (rc != 0) return rc;
  CameraDecodeRows(rows, config_, box, detections);
  return 0;
}

int CoremlYolov8ObjectDetector::DynamicAutoEditDetect(const cv::Mat& image, std::vector<ObjectDetection>& detections,
                                                      bool /*flag*/) {
  if (!CameraImageUsable(image)) return 2;
  if (status_ != 0) return status_;
  CameraLetterbox box;
  cv::Point origin;
  cv::Mat planar;
  if (CameraFrameInput(image, config_, config_.center_crop, box, origin, planar) != 0) return 3;
  std::vector<std::vector<float>> rows;
  const int rc = Infer(planar, rows);
  if (rc != 0) return rc;
  // The crop flag and origin must be the ones used to prepare the input, or the boxes would be
  // placed in the wrong part of the frame.
  CameraAppendRawRows(rows, config_, box, origin, config_.center_crop, detections);
  return 0;
}

}  // namespace camera
}  // namespace vxa
