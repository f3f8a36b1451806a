#include "detector/yolov3_detector/mnn/mnn_yolov3_detector.h"

#include <opencv2/imgproc.hpp>

#include "detector/detect_util.h"
#include "detector/yolov3_detector/feature_map_parser.h"
#include "detector/yolov3_detector/yolov3_decode.h"
#include "util/feature_map.h"
#include "util/kernel/mnn/mnn_pipeline.h"
#include "util/tools/log_guard.h"
#include "util/util_functions.h"
#include "util/vxa_log.h"

namespace vxa {

MNNYolov3Detector::MNNYolov3Detector(const std::string& model_path, const Yolov3DetectionConfig& config)
    : config_(config) {
  log_util::LogGuard guard("mnn_yolov3_detector", &status_);
  model_info = config_.GetModelDescription()->GetModelInfo();
  parsers_ = MakeYolov3Parsers(config_);
  pipeline_ = std::make_shared<util::MNNPipeline>(model_path, config_.GetModelDescription(), config_.mnn_params);
  status_ = pipeline_->IsOpen();
}

MNNYolov3Detector::~MNNYolov3Detector() = default;

int MNNYolov3Detector::Detect(const cv::Mat& image, std::vector<ObjectDetection>& detections, bool nms) {
  if (Yolov3ImageStatus(image) != 0) return 2;
  cv::Mat rgb;
  if (ConvertToModelColour(image, false, rgb) != 0) return 3;
  if (status_ != 0) return status_;
  const util::ModelInfo& info = config_.GetModelDescription()->GetModelInfo();
  Yolov3Letterbox box;
  box.input_size = GetInputSize();
  box.source_size = image.size();
  const cv::Mat input = DetectPreprocess(rgb, box.input_size, &box.scale, &box.pad_x, &box.pad_y);
  cv::Mat scaled, planar;
  input.convertTo(scaled, CV_32F, 1.0 / 255.0);
  ChangeMatLayout(scaled, planar, 0);
  int rc = pipeline_->SetInputTensorData(planar, info.input_names[0], MNN::Tensor::CAFFE);
  if (rc != 0) return rc;
  rc = pipeline_->RunSession();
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
