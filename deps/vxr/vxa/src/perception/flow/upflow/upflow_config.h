#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "util/model_info.h"
#include "util/util_model_id.h"

namespace vxa {
namespace flow {

// Layout of the flow model: 0 two frames, a mask and two initial flows in,
// forward and backward flow out; 1 to 7 two frames in, one flow out.
enum UPFlowTask : int32_t {
  kUPFlowBinoStitch = 0,
  kUPFlowNormal = 1,
  kUPFlowFixed96x168 = 2,
  kUPFlowFixed144x256 = 3,
  kUPFlowFixed736x1472 = 4,
  kUPFlowFixed736x736 = 5,
  kUPFlowFixed736x752 = 6,
  kUPFlowDeflick = 7,
};

class UPFlowModelDescription : public util::ModelDescription {
 public:
  UPFlowModelDescription(const UPFlowTask& task, int height, int width, int channels, int flow_height,
                         int flow_width);
  const util::ModelInfo& GetModelInfo() const override { return info_; }

 private:
  util::ModelInfo info_;
};

// Run parameters of other inference engines; carried along with the record
// and not read by the flow code.
struct FlowAuxRuntimeA {
  int32_t device = -1;
  bool enabled = false;
  int32_t level = 7;
  std::vector<int32_t> values;
  int32_t threads = 8;
};

struct FlowAuxRuntimeB {
  int32_t mode = 2;
  bool first_flag = false;
  bool second_flag = false;
  int64_t handle = 0;
  int32_t extra = 0;
};

class UPFlowConfig {
 public:
  UPFlowConfig(const UPFlowTask& task, int height, int width, float norm_mean, float norm_scale, int channels,
               int flow_height, int flow_width);
  UPFlowConfig(const UPFlowConfig&) = default;
  UPFlowConfig& operator=(const UPFlowConfig&) = default;
  virtual ~UPFlowConfig() = default;

  virtual const std::shared_ptr<UPFlowModelDescription>& GetUPFlowModelDescription() const {
    return model_description;
  }

  float input_scale = 1.0f;
  int size_align = 8;
  float norm_mean = 0.0f;
  float norm_scale = 1.0f;
  float channels = 1.0f;
  float flow_height = 0.0f;
  float flow_width = 0.0f;
  MNNParams mnn_params;
  FlowAuxRuntimeA aux_runtime_a;
  FlowAuxRuntimeB aux_runtime_b;
  ModelID model_id = kModelIDNone;
  std::shared_ptr<UPFlowModelDescription> model_description;
};

}  // namespace flow
}  // namespace vxa
