#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "util/model_info.h"

namespace vxa {

// The embedding model a configuration is built for.
enum FeatureExtractorTask : int32_t {
  kImageFeature224 = 0,
  kMultiOutput320 = 1,
  kFace112 = 2,
  kSscd224 = 3,
};

// A feature model record: the tensors plus the input normalisation. Plane k
// comes from source channel k (2 - k with to_rgb), each value p becoming
// (p * scale - mean_values[k]) * norm_values[k].
struct FeatModelExtraInfo : public util::ModelInfo {
  bool to_rgb = false;
  float scale = 0.003921569f;
  std::vector<float> mean_values{0.485f, 0.456f, 0.406f};
  std::vector<float> norm_values{4.366812f, 4.464285f, 4.444445f};
};

class FeatureExtractorModelDescription : public util::ModelDescription {
 public:
  explicit FeatureExtractorModelDescription(const FeatureExtractorTask& task);
  // The back ends read this as the full FeatModelExtraInfo.
  const util::ModelInfo& GetModelInfo() const override { return extra_info_; }
  const FeatModelExtraInfo& GetExtraInfo() const { return extra_info_; }

 private:
  FeatModelExtraInfo extra_info_;
};

// Engine parameters and the task's description. Copies share one
// description.
struct FeatureExtractorConfig {
  explicit FeatureExtractorConfig(const FeatureExtractorTask& task);

  const std::shared_ptr<FeatureExtractorModelDescription>& GetModelDescription() const { return model_description_; }
  FeatureExtractorTask GetTaskType() const { return task_type_; }

  CoremlParams coreml_params_;
  MNNParams mnn_params_;
  // Carried for the callers that set them; neither engine reads them.
  int32_t engine_value0_ = 2;
  int16_t engine_value1_ = 0;
  int64_t engine_value2_ = 0;
  int32_t engine_value3_ = 0;
  int32_t engine_value4_ = -1;
  bool engine_flag_ = false;
  int32_t engine_value5_ = 7;
  std::vector<int32_t> engine_list_;
  int32_t engine_value6_ = 8;
  FeatureExtractorTask task_type_ = kImageFeature224;
  std::shared_ptr<FeatureExtractorModelDescription> model_description_;
};

}  // namespace vxa
