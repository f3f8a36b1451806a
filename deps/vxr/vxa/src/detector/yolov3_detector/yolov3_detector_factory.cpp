/*
 * Ties each Yolov3 factory to the detector class it builds, so the engine headers are included
 * here and the context sees only the factory interface. make_shared does not yield null, so a
 * failed open shows only in the detector's status.
 */
#include "detector/yolov3_detector/yolov3_detector_factory.h"

#include "detector/yolov3_detector/ios/coreml_yolov3_object_detector.h"
#include "detector/yolov3_detector/mnn/mnn_yolov3_detector.h"

namespace vxa {

std::shared_ptr<Detector> CoremlYolov3DetectorFactory::CreateDetector(const std::string& model_path,
                                                                      const Yolov3DetectionConfig& config) const {
  return std::make_shared<CoremlYolov3ObjectDetector>(model_path, config);
}

std::shared_ptr<Detector> MNNYolov3DetectorFactory::CreateDetector(const std::string& model_path,
                                                                   const Yolov3DetectionConfig& config) const {
  return std::make_shared<MNNYolov3Detector>(model_path, config);
}

}  // namespace vxa
