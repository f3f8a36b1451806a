/*
 * Chooses a factory by engine type, lets it build the detector, and forwards size queries and
 * detection to that detector. The back end's open status is read once, in the constructor, and
 * kept as the context's own.
 */
#include "detector/yolov8_detector/camera/yolov8_detector_context.h"

#include "detector/yolov8_detector/camera/yolov8_detector_factory.h"
#include "util/tools/log_guard.h"
#include "util/vxa_log.h"

namespace vxa {
namespace camera {

Yolov8DetectorContext::Yolov8DetectorContext(const std::string& model_path, const Yolov8DetectionConfig& config,
                                             const AIEngineType& engine_type) {
  log_util::LogGuard guard("yolov8_detector_context", &status_);
  if (engine_type == kAIEngineCoreML) {
    factory_ = std::make_shared<CoremlYolov8DetectorFactory>();
  } else if (engine_type == kAIEngineMNN) {
    factory_ = std::make_shared<MNNYolov8DetectorFactory>();
  }
  if (!factory_) {
    // `detector_` stays null from here on, so GetInputSize gives an empty size and Detect returns
    // this status.
    status_ = kYolov8NoEngineStatus;
    return;
  }
  detector_ = factory_->CreateDetector(model_path, config);
  status_ = detector_->IsOpen();
}

// The factory goes first, then the detector it made.
Yolov8DetectorContext::~Yolov8DetectorContext() {
  factory_.reset();
  detector_.reset();
}

cv::Size Yolov8DetectorContext::GetInputSize() const { return detector_ ? detector_->GetInputSize() : cv::Size(); }

int Yolov8DetectorContext::Detect(const cv::Mat& image, std::vector<ObjectDetection>& detections, bool flag) {
  // Only a missing detector is answered here; one that reported a non-zero open status still
  // receives the call.
  if (!detector_) return status_;
  return detector_->Detect(image, detections, flag);
}

}  // namespace camera
}  // namespace vxa
