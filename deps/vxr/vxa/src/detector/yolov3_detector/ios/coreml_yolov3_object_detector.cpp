/*
 * Runs the Yolov3 network through the CoreML pipeline: the picture is letterboxed, predicted as a
 * pixel buffer, and the output maps are decoded back with the same letterbox. The parsers are made
 * once, after the pipeline has opened, and serve each later call.
 */
#include "detector/yolov3_detector/ios/coreml_yolov3_object_detector.h"

#include <opencv2/imgproc.hpp>

#include "coreml/coreml.h"
#include "detector/detect_util.h"
#include "detector/yolov3_detector/feature_map_parser.h"
#include "detector/yolov3_detector/yolov3_decode.h"
#include "util/feature_map.h"
#include "util/kernel/ios/coreml_pipeline.h"
#include "util/tools/log_guard.h"
#include "util/util_functions.h"
#include "util/vxa_log.h"

namespace vxa {

CoremlYolov3ObjectDetector::CoremlYolov3ObjectDetector(const std::string& model_path,
                                                       const Yolov3DetectionConfig& config)
    : config_(config) {
  // The guard gets the address of the status, not its value, so it can report a code that is set
  // further down.
  log_util::LogGuard guard("coreml_yolov3_object_detector", &status_);
  model_info = config_.GetModelDescription()->GetModelInfo();
  pipeline_ = std::make_shared<util::CoremlPipeline>(model_path, config_.GetModelDescription(), config_.coreml_params);
  status_ = pipeline_->IsOpen();
  if (status_ != 0) return;
  parsers_ = MakeYolov3Parsers(config_);
}

CoremlYolov3ObjectDetector::~CoremlYolov3ObjectDetector() = default;

int CoremlYolov3ObjectDetector::Detect(const cv::Mat& image, std::vector<ObjectDetection>& detections, bool nms) {
  Yolov3Letterbox box;
  cv::Mat input;
  const int prepared = Yolov3PrepareInput(*this, image, true, status_, box, input);
  if (prepared != 0) return prepared;
  const util::ModelInfo& info = config_.GetModelDescription()->GetModelInfo();
  // A failed prediction leaves here with its own code, before the detections are handed to the
  // decoder.
  const int rc = pipeline_->PredictWithPixelBufferInput(input, info.input_names[0], false);
  if (rc != 0) return rc;
  return Yolov3DecodeOutputs(config_, parsers_, Yolov3OutputMaps(*pipeline_, info.output_names), box, nms,
                             detections);
}

}  // namespace vxa
