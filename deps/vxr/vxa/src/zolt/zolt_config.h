#pragma once

// The model configuration of the panoramic editor's view-prediction network:
// the whole network, and the same network split into a backbone and a
// transformer head that run on different devices.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "util/model_info.h"

namespace vxa {

struct ZoltIDTask {
  uint32_t task_id = 0;
};

struct ZoltModelExtraInfo {
  util::ModelInfo model_info;
  std::string text;
  std::vector<std::string> output_names;
  std::vector<float> mean;
  std::vector<float> norm;
  // Replaces the tensor lists and the normalisation; the record's output
  // names are filled from `output_names` only while it has none.
  void SetParam(const std::vector<std::string>& input_names, const std::vector<std::vector<int32_t>>& input_shapes,
                const std::vector<std::vector<int32_t>>& output_shapes, const std::vector<std::string>& output_names,
                const std::vector<float>& mean, const std::vector<float>& norm);
};

class ZoltModelDescription : public util::ModelDescription {
 public:
  ZoltModelDescription() = default;
  ~ZoltModelDescription() override = default;
  const util::ModelInfo& GetModelInfo() const override { return model_info; }
  void SetModelInfo(const ZoltModelExtraInfo& extra);
  void SetModelPath(const std::string& path) { model_path = path; }
  const std::string& GetModelPath() const { return model_path; }

  util::ModelInfo model_info;
  std::string text;
  std::vector<std::string> output_names;
  std::vector<float> mean;
  std::vector<float> norm;
  std::string model_path;
};

// Run parameters of a further engine; carried, not read here.
struct ZoltAuxParams {
  bool enabled = false;
};

class ZoltConfig {
 public:
  ZoltConfig(const ZoltIDTask& task, const std::string& version);
  ZoltConfig(const ZoltIDTask& task, bool sep_infer, const std::string& version);

  // Every version gets the one parameter set; returns 0.
  int32_t SetVersion(const std::string& version);
  void setCachePath(const std::string& transformer_cache_dir, const std::string& backbone_cache_dir);

  const std::shared_ptr<ZoltModelDescription>& GetModelDescription() const { return model_description; }
  const std::shared_ptr<ZoltModelDescription>& GetBackboneModelDescription() const {
    return backbone_model_description;
  }
  const std::shared_ptr<ZoltModelDescription>& GetTransformerModelDescription() const {
    return transformer_model_description;
  }

  MNNParams mnn_params;
  MNNParams backbone_model_params;
  MNNParams transformer_mnn_params;
  ZoltAuxParams aux_params;
  OrtParams ort_params;
  bool sep_infer = false;
  std::string extra_text;
  std::string transformer_model_path;
  float extra_value = 0.5f;
  std::shared_ptr<ZoltModelDescription> model_description;
  std::shared_ptr<ZoltModelDescription> backbone_model_description;
  std::shared_ptr<ZoltModelDescription> transformer_model_description;
  ZoltIDTask task;
};

}  // namespace vxa
