#pragma once

#include <string>

#include "detector/mmdetection/configs/config.h"
#include "detector/mmdetection/configs/model_config/model_config_common.h"
#include "util/vxa_log.h"

namespace vxa {
namespace mmdet {

// The dog and cat detector: a YOLOX model and YOLOv8 models.
class Pet2ClsModelConfig : public CustomConfig {
 public:
  Pet2ClsModelConfig(const InputAspectRatio& aspect_ratio, const std::string& version)
      : CustomConfig(aspect_ratio, version) {}
  ~Pet2ClsModelConfig() override = default;

  std::string GetReleaseVersion(const InputAspectRatio& aspect_ratio) override {
    if (aspect_ratio == kRatio1x1) return "520b8331";
    VXA_LOG_AT_LINE(17, 1, ::crv::kError, "Invalid aspect ratio\n");
    return "";
  }

  int SetParam(ModelExtraInfo& info, BboxHead& head) override {
    using namespace model_values;
    int side = 0;
    bool yolox = false;
    if (version_ == "520b8331") {
      side = 416;
      yolox = true;
    } else if (version_ == "6069f6b1") {
      side = 416;
    } else if (version_ == "08f463f6") {
      side = 320;
    } else {
      VXA_LOG_AT_LINE(85, 1, ::crv::kError, "invalid version number: %s\n", version_.c_str());
      return -1;
    }
    info.input_names = {yolox ? "img" : "images"};
    info.input_shapes = {{1, 3, side, side}};
    info.output_shapes.clear();
    AppendLevelShapes(info.output_shapes, 2, side, side);
    AppendLevelShapes(info.output_shapes, 4, side, side);
    info.cls_output_names = Names("cls_", 0, 1);
    info.box_output_names = Names("reg_", 0, 1);
    if (yolox) {
      AppendLevelShapes(info.output_shapes, 1, side, side);
      info.obj_output_names = Names("pt_", 0, 1);
      info.keep_ratio = false;
      info.center_pad = false;
    }
    info.mean = UnitMean();
    info.scale = UnitScale();
    head.head_type = yolox ? KYOLOXHead : KYOLOv8Head;
    head.num_classes = 2;
    head.strides = {8, 16, 32};
    head.center_offset = yolox ? 0.0f : 0.5f;
    return 0;
  }
};

}  // namespace mmdet
}  // namespace vxa
