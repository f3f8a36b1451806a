/*
 * Runs the Yolov3 network through the MNN pipeline: the picture is letterboxed, scaled to floats,
 * made planar and copied into the input tensor, then the session runs and its maps are decoded.
 * Each step that fails ends the call with its own code, before the decoder receives the
 * detections.
 */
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
  // The guard takes the address of the status, so the code assigned at the end of the constructor
  // is what it sees.
  log_util::LogGuard guard("mnn_yolov3_detector", &status_);
  model_info = config_.GetModelDescription()->GetModelInfo();
  parsers_ = MakeYolov3Parsers(config_);
  pipeline_ = std::make_shared<util::MNNPipeline>(model_path, config_.GetModelDescription(), config_.mnn_params);
  status_ = pipeline_->IsOpen();
}

MNNYolov3Detector::~MNNYolov3Detector() = default;

int MNNYolov3Detector::Detect(const cv::Mat& image, std::vector<ObjectDetection>& detections, bool nms) {
  Yolov3Letterbox box;
  cv::Mat input;
  const int prepared = Yolov3PrepareInput(*this, image, false, status_, box, input);
  if (prepared != 0) return prepared;
  const util::ModelInfo& info = config_.GetModelDescription()->GetModelInfo();
  cv::Mat scaled, planar;
  // Bytes 0 to 255 become 0 to 1.
  input.convertTo(scaled, CV_32F, 1.0 / 255.0);
  ChangeMatLayout(scaled, planar, 0);
  // CAFFE names the channel-first layout, which is why the picture was made planar beforehand.
  int rc = pipeline_->SetInputTensorData(planar, info.input_names[0], MNN::Tensor::CAFFE);
  if (rc != 0) return rc;
  rc = pipeline_->RunSession();
  if (rc != 0) return rc;
  return Yolov3DecodeOutputs(config_, parsers_, Yolov3OutputMaps(*pipeline_, info.output_names), box, nms,
                             detections);
}

}  // namespace vxa
