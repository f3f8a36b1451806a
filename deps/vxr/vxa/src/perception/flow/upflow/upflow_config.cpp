#include "perception/flow/upflow/upflow_config.h"

#include "util/vxa_log.h"

namespace vxa {
namespace flow {

UPFlowModelDescription::UPFlowModelDescription(const UPFlowTask& task, int height, int width, int channels,
                                               int flow_height, int flow_width) {
  auto normal = [&](const char* type, int c, int h, int w, int fh, int fw) {
    info_.description = type;
    info_.input_shapes = {{1, c, h, w}, {1, c, h, w}};
    info_.input_names = {"input_0", "input_1"};
    info_.output_names = {"flow_f"};
    info_.output_shapes = {{1, 2, fh, fw}};
  };
  switch (task) {
    case kUPFlowBinoStitch:
      info_.description = "bino_stitch";
      info_.input_shapes = {{1, 1, height, width},
                            {1, 1, height, width},
                            {1, 1, height, width},
                            {1, 2, height / 8, width / 8},
                            {1, 2, height / 8, width / 8}};
      info_.input_names = {"input_0", "input_1", "mask", "inflow_f", "inflow_b"};
      info_.output_names = {"flow_f", "flow_b"};
      info_.output_shapes = {{1, 2, height / 4, width / 4}, {1, 2, height / 4, width / 4}};
      break;
    case kUPFlowNormal:
      normal("normal", channels, height, width, flow_height, flow_width);
      break;
    case kUPFlowFixed96x168:
      normal("normal", 1, 96, 168, 24, 42);
      break;
    case kUPFlowFixed144x256:
      normal("normal", 1, 144, 256, 36, 64);
      break;
    case kUPFlowFixed736x1472:
      normal("normal", 1, 736, 1472, 184, 368);
      break;
    case kUPFlowFixed736x736:
      normal("normal", 1, 736, 736, 184, 184);
      break;
    case kUPFlowFixed736x752:
      normal("normal", 1, 736, 752, 184, 188);
      break;
    case kUPFlowDeflick:
      normal("normal_deflick", channels, height, width, flow_height, flow_width);
      break;
    default:
      VXA_LOGE("UPFlowModelDescription: unknown flow task %d", static_cast<int>(task));
      break;
  }
}

UPFlowConfig::UPFlowConfig(const UPFlowTask& task, int height, int width, float mean, float scale, int channel_count,
                           int flow_h, int flow_w) {
  const int fh = flow_h > 0 ? flow_h : height / 4;
  const int fw = flow_w > 0 ? flow_w : width / 4;
  model_description = std::make_shared<UPFlowModelDescription>(task, height, width, channel_count, fh, fw);
  norm_mean = mean;
  norm_scale = scale;
  channels = static_cast<float>(channel_count);
  flow_height = static_cast<float>(fh);
  flow_width = static_cast<float>(fw);
}

}  // namespace flow
}  // namespace vxa
