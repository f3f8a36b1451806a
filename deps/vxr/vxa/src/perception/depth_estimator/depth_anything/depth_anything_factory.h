#pragma once

#include <memory>
#include <string>

#include "perception/depth_estimator/depth_anything/config/model_config.h"
#include "perception/depth_estimator/depth_estimator.h"

namespace vxa {
namespace depth_anything {

class DepthAnythingFactory {
 public:
  virtual ~DepthAnythingFactory() = default;
  virtual std::shared_ptr<DepthEstimator> CreateDepthEstimator(const std::string& model_path,
                                                               const DepthAnythingConfig& config) const = 0;
};

class CoremlDepthAnythingFactory : public DepthAnythingFactory {
 public:
  std::shared_ptr<DepthEstimator> CreateDepthEstimator(const std::string& model_path,
                                                       const DepthAnythingConfig& config) const override;
};

class MNNDepthAnythingFactory : public DepthAnythingFactory {
 public:
  std::shared_ptr<DepthEstimator> CreateDepthEstimator(const std::string& model_path,
                                                       const DepthAnythingConfig& config) const override;
};

}  // namespace depth_anything
}  // namespace vxa
