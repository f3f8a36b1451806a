#pragma once

#include <memory>
#include <string>

#include "perception/depth_estimator/depth_anything/config/model_config.h"
#include "perception/depth_estimator/depth_anything/depth_anything_factory.h"
#include "perception/depth_estimator/depth_estimator.h"

namespace vxa {
namespace depth_anything {

// Monocular depth: engine 0 runs the compiled model folder, engine 1 the
// (possibly encrypted) model file. Check IsOpen() before estimating.
class DepthAnythingContext : public DepthEstimator {
 public:
  DepthAnythingContext(const std::string& model_path, const DepthAnythingConfig& config, const AIEngineType& engine);
  int IsOpen() const override { return status; }
  // 140 when the context holds no estimator.
  int Estimate(const cv::Mat& image, DepthResult& result) override;

  std::shared_ptr<DepthEstimator> estimator;
  std::shared_ptr<DepthAnythingFactory> factory;
};

}  // namespace depth_anything
}  // namespace vxa
