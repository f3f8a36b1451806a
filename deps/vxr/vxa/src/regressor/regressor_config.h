#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "util/model_info.h"
#include "util/util_model_id.h"

namespace vxa {
namespace regressor {

enum RegressionTask : int32_t {
  kRegressionNima = 0,
  kRegressionFeature = 1,
  kRegressionAesthetic = 2,
  kRegressionMobileNetV3A = 3,
  kRegressionMobileNetV3B = 4,
};

class RegressorModelDescription : public util::ModelDescription {
 public:
  explicit RegressorModelDescription(const RegressionTask& task);
  const util::ModelInfo& GetModelInfo() const override { return info_; }

 private:
  util::ModelInfo info_;
};

// Run parameters of other inference engines; carried along, not read here.
struct RegressorAuxRuntimeB {
  int32_t mode = 2;
  bool first_flag = false;
  bool second_flag = false;
  int64_t handle = 0;
  int32_t extra = 0;
};

struct RegressorAuxRuntimeA {
  int32_t device = -1;
  bool enabled = false;
  int32_t level = 7;
  std::vector<int32_t> values;
  int32_t threads = 8;
};

class RegressorConfig {
 public:
  RegressorConfig();
  explicit RegressorConfig(const RegressionTask& task);

  RegressionTask GetTaskType() const { return task; }
  const std::shared_ptr<RegressorModelDescription>& GetModelDescription() const { return model_description; }

  CoremlParams coreml_params;
  MNNParams mnn_params;
  RegressorAuxRuntimeB aux_runtime_b;
  RegressorAuxRuntimeA aux_runtime_a;
  ModelID model_id = kModelIDNone;
  RegressionTask task = kRegressionNima;
  std::shared_ptr<RegressorModelDescription> model_description;
};

}  // namespace regressor
}  // namespace vxa
