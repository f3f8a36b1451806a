#pragma once

#include <memory>
#include <string>

#include "regressor/regressor.h"
#include "regressor/regressor_config.h"
#include "regressor/regressor_factory.h"

namespace vxa {
namespace regressor {

// Image-level score: engine 0 runs the compiled model folder, engine 1 the
// model file. With a model id set the file is checked against the registry.
class RegressorContext : public Regressor {
 public:
  RegressorContext(const std::string& model_path, const RegressorConfig& config, const AIEngineType& engine);
  int IsOpen() const override { return status; }
  // The context's status while it holds no regressor.
  int Regress(const cv::Mat& image, RegressorResult* result) override;

  int status = 0;
  std::shared_ptr<RegressorFactory> factory;
  std::shared_ptr<Regressor> regressor;
};

}  // namespace regressor
}  // namespace vxa
