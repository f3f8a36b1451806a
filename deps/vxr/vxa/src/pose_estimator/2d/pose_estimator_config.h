#pragma once

#include <memory>

#include "util/model_info.h"
#include "util/util_model_id.h"

namespace vxa {

// The pose network: input "image" of 192 x 256, output "feature" with one
// heatmap channel per keypoint.
class PoseEstimatorModelDescription : public util::ModelDescription {
 public:
  PoseEstimatorModelDescription();
  const util::ModelInfo& GetModelInfo() const override { return info_; }

 private:
  util::ModelInfo info_;
};

// Each estimator keeps its own copy; copies share the description.
class PoseEstimatorConfig {
 public:
  PoseEstimatorConfig();

  std::shared_ptr<util::ModelDescription> GetModelDescription() const { return model_description; }

  MNNParams mnn_params;
  CoremlParams coreml_params;
  ModelID model_id = kModelIDNone;
  std::shared_ptr<util::ModelDescription> model_description;
};

}  // namespace vxa
