#pragma once

#include <array>
#include <string>
#include <vector>

#include "util/model_info.h"

namespace vxt {

// Settings of the LightTrack algorithm: its three models (template, search,
// head), the engine that runs them, crop sizes, tracking factors, the input
// normalisation and the tensors of each model. The tensors and the
// normalisation are filled for a model family by SetModelInfo.
struct LightTrackerConfig {
  std::string template_model;
  std::string search_model;
  std::string head_model;
  // Registry ids the model files are checked against; 0 skips the check.
  int32_t template_model_id = 0;
  int32_t search_model_id = 0;
  int32_t head_model_id = 0;
  // Only travel with engine 3, for which LightTrack has no back end.
  std::array<int32_t, 3> engine_options{{0, 0, 0}};
  vxa::AIEngineType engine_type = vxa::kAIEngineMNN;
  std::string model_name = "official";
  std::string tracker_name = "light";
  int32_t stride = 16;
  int32_t template_size = 127;
  int32_t search_size = 255;
  float penalty_k = 0.007f;
  float window_influence = 0.225f;
  float lr = 0.5f;
  float context_amount = 0.465f;
  // Offset of a cell's centre, in cells.
  float grid_offset = 0.0f;
  bool planar_input = true;
  // Frames are BGR; the models take RGB.
  bool swap_rb = true;
  std::vector<float> mean;
  std::vector<float> norm;
  vxa::util::ModelInfo template_info;
  vxa::util::ModelInfo search_info;
  vxa::util::ModelInfo head_info;

  // Fills the three tensor descriptions, mean, norm and grid_offset for the
  // model family "official" or "mmtracking" (exact match). Any other name is
  // logged and changes nothing.
  void SetModelInfo(const std::string& name);
};

// One LightTrack model's tensors for the model runtime's pipelines.
class LightTrackerModelDescription : public vxa::util::ModelDescription {
 public:
  explicit LightTrackerModelDescription(const vxa::util::ModelInfo& info) : info_(info) {}
  const vxa::util::ModelInfo& GetModelInfo() const override { return info_; }

 private:
  vxa::util::ModelInfo info_;
};

}  // namespace vxt
