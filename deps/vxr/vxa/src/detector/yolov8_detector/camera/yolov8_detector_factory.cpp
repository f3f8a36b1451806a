/*
 * Builds the Core ML and MNN detectors and returns them as plain Detector pointers. The concrete
 * headers are included here rather than in the factory header, so users of the factories need not
 * compile against either back end. The factories keep no reference to what they make.
 */
#include "detector/yolov8_detector/camera/yolov8_detector_factory.h"

#include "detector/yolov8_detector/camera/ios/coreml_yolov8_detector.h"
#include "detector/yolov8_detector/camera/mnn/mnn_yolov8_detector.h"

namespace vxa {
namespace camera {

std::shared_ptr<Detector> CoremlYolov8DetectorFactory::CreateDetector(const std::string& model_path,
                                                                      const Yolov8DetectionConfig& config) const {
  return std::make_shared<CoremlYolov8ObjectDetector>(model_path, config);
}

std::shared_ptr<Detector> MNNYolov8DetectorFactory::CreateDetector(const std::string& model_path,
                                                                   const Yolov8DetectionConfig& config) const {
  return std::make_shared<MNNYolov8Detector>(model_path, config);
}

}  // namespace camera
}  // namespace vxa
