#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "util/model_info.h"
#include "util/util_model_id.h"

namespace vxa {

enum RoiReIDTask : int32_t { kRoiReIDTiny = 0, kRoiReIDFull = 1 };

// Task names of the trackers' settings.
extern const std::map<std::string, RoiReIDTask> kNameToReIDTask;

// The tensors of one model version and the normalisation of its input:
// each channel value becomes (value x scale - mean) x multiplier.
struct RoiReIDModelExtraInfo : public util::ModelInfo {
  float scale = 0.0f;
  std::vector<float> mean;
  std::vector<float> multiplier;

  void SetParam(const std::string& model_name, const std::vector<std::vector<int32_t>>& input_shapes_in,
                const std::vector<std::vector<int32_t>>& output_shapes_in,
                const std::vector<std::string>& input_names_in, const std::vector<std::string>& output_names_in,
                const std::vector<util::ElementSize>& input_sizes, const std::vector<util::ElementSize>& output_sizes,
                bool image_input, float scale_in, const std::vector<float>& mean_in,
                const std::vector<float>& multiplier_in);
};

class RoiReIDModelDescription : public util::ModelDescription {
 public:
  const util::ModelInfo& GetModelInfo() const override { return info_; }
  const RoiReIDModelExtraInfo& GetExtraInfo() const { return info_; }
  void SetExtraInfo(const RoiReIDModelExtraInfo& info) { info_ = info; }

 private:
  RoiReIDModelExtraInfo info_;
};

// A copy shares the description: set the version before opening a context.
class RoiReIDConfig {
 public:
  // An empty version takes the task's default.
  RoiReIDConfig(const RoiReIDTask& task, const std::string& version);

  // 0, or 9 for a version it does not know (the settings then stay).
  int32_t SetVersion(const std::string& version);
  std::shared_ptr<util::ModelDescription> GetModelDescription() const { return model_description; }
  const RoiReIDModelExtraInfo& GetExtraInfo() const { return model_description->GetExtraInfo(); }

  CoremlParams coreml_params;
  MNNParams mnn_params;
  ModelID model_id = kModelIDNone;
  std::shared_ptr<RoiReIDModelDescription> model_description;
  RoiReIDTask task = kRoiReIDTiny;
};

}  // namespace vxa
