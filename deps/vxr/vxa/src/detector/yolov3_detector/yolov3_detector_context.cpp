/*
 * Opens a Yolov3 detector through the factory of the requested engine and forwards calls to it.
 * The constructor settles one status. A failed model check or an engine with no factory leaves the
 * detector pointer null, and Detect then returns that status instead of running anything.
 */
#include "detector/yolov3_detector/yolov3_detector_context.h"

#include "detector/yolov3_detector/yolov3_detector_factory.h"
#include "util/model_interact.h"
#include "util/tools/log_guard.h"
#include "util/vxa_log.h"

namespace vxa {

Yolov3DetectorContext::Yolov3DetectorContext(const std::string& model_path, const Yolov3DetectionConfig& config,
                                             const AIEngineType& engine_type) {
  log_util::LogGuard guard("yolov3_detector_context", &status_);
  // With kModelIDNone there is no id to check against, so the model is opened unchecked.
  if (config.model_id != kModelIDNone && Check(model_path, config.model_id, engine_type) != 0) {
    VXA_LOGE("model check failed\n");
    status_ = kYolov3ModelCheckStatus;
    return;
  }
  if (engine_type == kAIEngineCoreML) {
    factory_ = std::make_shared<CoremlYolov3DetectorFactory>();
  } else if (engine_type == kAIEngineMNN) {
    factory_ = std::make_shared<MNNYolov3DetectorFactory>();
  } else {
    status_ = kYolov3NoEngineStatus;
    return;
  }
  detector_ = factory_->CreateDetector(model_path, config);
  // A back end that failed to open is kept, so later Detect calls still reach it.
  status_ = detector_ ? detector_->IsOpen() : kYolov3NoEngineStatus;
}

Yolov3DetectorContext::~Yolov3DetectorContext() = default;

cv::Size Yolov3DetectorContext::GetInputSize() const { return detector_ ? detector_->GetInputSize() : cv::Size(); }

int Yolov3DetectorContext::Detect(const cv::Mat& image, std::vector<ObjectDetection>& detections, bool nms) {
  if (!detector_) return status_;
  return detector_->Detect(image, detections, nms);
}

}  // namespace vxa
