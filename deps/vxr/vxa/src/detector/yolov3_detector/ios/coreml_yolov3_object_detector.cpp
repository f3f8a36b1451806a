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
  log_util::LogGuard guard("coreml_yolov3_object_detector", &status_);
  model_info = config_.GetModelDescription()->GetModelInfo();
  pipeline_ = std::make_shared<util::CoremlPipeline>(model_path, config_.GetModelDescription(), config_.coreml_params);
  status_ = pipeline_->IsOpen();
  if (status_ != 0) return;
  parsers_ = MakeYolov3Parsers(config_);
}

CoremlYolov3ObjectDetector::~CoremlYolov3ObjectDetector() = default;

int CoremlYolov3ObjectDetector::Detect(const cv::Mat& image, std::vector<ObjectDetection>& detections, bool nms) {
  if (Yolov3ImageStatus(image) != 0) return 2;
  cv::Mat rgba;
  if (ConvertToModelColour(image, true, rgba) != 0) return 3;
  if (status_ != 0) return status_;
  const util::ModelInfo& info = config_.GetModelDescription()->GetModelInfo();
  Yolov3Letterbox box;
  box.input_size = GetInputSize();
  box.source_size = image.size();
  const cv::Mat input = DetectPreprocess(rgba, box.input_size, &box.scale, &box.pad_x, &box.pad_y);
  const int rc = pipeline_->PredictWithPixelBufferInput(input, info.input_names[0], false);
  if (rc != 0) return rc;
  std::vector<std::shared_ptr<FeatureMap<float>>> maps;
  std::vector<const FeatureMap<float>*> views;
  for (size_t k = 0; k < 3; ++k) {
    maps.push_back(k < info.output_names.size() ? pipeline_->GetOutputFeatureMapData<float>(info.output_names[k])
                                                : nullptr);
    views.push_back(maps.back().get());
  }
  return Yolov3DecodeMaps(config_, parsers_, views, box, nms, detections);
}

}  // namespace vxa
