#pragma once

#include <string>

#include "detector/mmdetection/configs/config.h"
#include "detector/mmdetection/configs/model_config/model_config_common.h"
#include "util/vxa_log.h"

namespace vxa {
namespace mmdet {

// The ten-class detector of the tracker family (a YOLOX model).
class TVKModelConfig : public CustomConfig {
 public:
  TVKModelConfig(const InputAspectRatio& aspect_ratio, const std::string& version)
      : CustomConfig(aspect_ratio, version) {}
  ~TVKModelConfig() override = default;

  std::string GetReleaseVersion(const InputAspectRatio& aspect_ratio) override {
    if (aspect_ratio == kRatio1x1) return "7cdadb7b";
    VXA_LOG_AT_LINE(16, 1, ::crv::kError, "invalid aspect ratio\n");
    return "";
  }

  int SetParam(ModelExtraInfo& info, BboxHead& head) override {
    using namespace model_values;
    if (version_ != "7cdadb7b") {
      VXA_LOG_AT_LINE(46, 1, ::crv::kError, "invalid version number: %s\n", version_.c_str());
      return -1;
    }
    info.input_names = {"img"};
    info.input_shapes = {{1, 3, 416, 416}};
    info.output_shapes.clear();
    AppendLevelShapes(info.output_shapes, 10, 416, 416);
    AppendLevelShapes(info.output_shapes, 4, 416, 416);
    AppendLevelShapes(info.output_shapes, 1, 416, 416);
    info.cls_output_names = Names("", 887, 27);
    info.box_output_names = Names("", 888, 27);
    info.obj_output_names = Names("", 889, 27);
    info.mean = UnitMean();
    info.scale = UnitScale();
    info.keep_ratio = false;
    info.center_pad = false;
    head.head_type = KYOLOXHead;
    head.num_classes = 10;
    head.strides = {8, 16, 32};
    head.center_offset = 0.0f;
    return 0;
  }
};

}  // namespace mmdet
}  // namespace vxa
