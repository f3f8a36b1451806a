#pragma once

#include <memory>
#include <string>

#include "perception/depth_estimator/depth_anything/config/model_config.h"
#include "perception/depth_estimator/depth_estimator.h"
#include "util/kernel/mnn/mnn_pipeline.h"

namespace vxa {
namespace depth_anything {

class MNNDepthAnything : public DepthEstimator {
 public:
  MNNDepthAnything(const std::string& model_path, const DepthAnythingConfig& config);
  int IsOpen() const override { return status; }
  int Estimate(const cv::Mat& image, DepthResult& result) override;

  DepthAnythingConfig config;
  std::shared_ptr<util::MNNPipeline> pipeline;
};

}  // namespace depth_anything
}  // namespace vxa
