/*
 * Picks the detector back end for an engine type and hands it the model path and configuration
 * unchanged.
 */
#include "detector/mmdetection/impl/ios/coreml_mmdetector.h"
#include "detector/mmdetection/impl/mnn/mnn_mmdetector.h"
#include "detector/mmdetection/mmdetector.h"

namespace vxa {
namespace mmdet {

std::shared_ptr<MMDetector> MMDectectorFactory::Create(const std::string& model_path, const MMDetectionConfig& config,
                                                       const AIEngineType& engine) {
  // Switching on the plain integer sends an engine value with no case here to the default.
  switch (static_cast<int>(engine)) {
    case kAIEngineCoreML:
      return std::make_shared<CoremlMMDetector>(model_path, config);
    case kAIEngineMNN:
      return std::make_shared<MNNMMDetector>(model_path, config);
    default:
      return nullptr;
  }
}

}  // namespace mmdet
}  // namespace vxa
