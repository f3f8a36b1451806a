#include "perception/depth_estimator/depth_anything/depth_anything_factory.h"

#include "perception/depth_estimator/depth_anything/coreml/coreml_depth_anything.h"
#include "perception/depth_estimator/depth_anything/mnn/mnn_depth_anything.h"

namespace vxa {
namespace depth_anything {

std::shared_ptr<DepthEstimator> CoremlDepthAnythingFactory::CreateDepthEstimator(
    const std::string& model_path, const DepthAnythingConfig& config) const {
  return std::make_shared<CoremlDepthAnything>(model_path, config);
}

std::shared_ptr<DepthEstimator> MNNDepthAnythingFactory::CreateDepthEstimator(const std::string& model_path,
                                                                             const DepthAnythingConfig& config) const {
  return std::make_shared<MNNDepthAnything>(model_path, config);
}

}  // namespace depth_anything
}  // namespace vxa
