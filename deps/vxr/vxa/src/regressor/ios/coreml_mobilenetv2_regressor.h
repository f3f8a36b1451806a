#pragma once

#include <memory>
#include <string>

#include "regressor/regressor.h"
#include "regressor/regressor_config.h"
#include "util/kernel/ios/coreml_pipeline.h"

namespace vxa {
namespace regressor {

class CoremlMobilenetv2Regressor : public Regressor {
 public:
  CoremlMobilenetv2Regressor(const std::string& model_path, const RegressorConfig& config);
  int IsOpen() const override { return status; }
  int Regress(const cv::Mat& image, RegressorResult* result) override;

  int status = 0;
  RegressorConfig config;
  std::shared_ptr<util::CoremlPipeline> pipeline;
};

}  // namespace regressor
}  // namespace vxa
