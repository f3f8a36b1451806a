#include "perception/depth_estimator/depth_anything/depth_anything_context.h"

#include "util/tools/log_guard.h"

namespace vxa {
namespace depth_anything {

DepthAnythingContext::DepthAnythingContext(const std::string& model_path, const DepthAnythingConfig& config,
                                           const AIEngineType& engine) {
  status = 0;
  log_util::LogGuard guard("depth_anything_context", &status);
  if (engine == kAIEngineCoreML) {
    factory = std::make_shared<CoremlDepthAnythingFactory>();
  } else if (engine == kAIEngineMNN) {
    factory = std::make_shared<MNNDepthAnythingFactory>();
  } else {
    status = 140;
    return;
  }
  estimator = factory->CreateDepthEstimator(model_path, config);
  status = estimator ? estimator->IsOpen() : 140;
}

int DepthAnythingContext::Estimate(const cv::Mat& image, DepthResult& result) {
  if (!estimator) return 140;
  return estimator->Estimate(image, result);
}

}  // namespace depth_anything
}  // namespace vxa
