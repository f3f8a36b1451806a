#pragma once

#include <string>

#include "detector/mmdetection/configs/config.h"
#include "detector/mmdetection/configs/model_config/model_config_common.h"
#include "util/vxa_log.h"

namespace vxa {
namespace mmdet {

// The one-class whiteboard detector (YOLOX models, letterboxed top left).
class WhiteBoardModelConfig : public CustomConfig {
 public:
  WhiteBoardModelConfig(const InputAspectRatio& aspect_ratio, const std::string& version)
      : CustomConfig(aspect_ratio, version) {}
  ~WhiteBoardModelConfig() override = default;

  std::string GetReleaseVersion(const InputAspectRatio& aspect_ratio) override {
    if (aspect_ratio == kRatio1x1) return "418f3ca8";
    VXA_LOG_AT_LINE(17, 1, ::crv::kError, "invalid aspect ratio\n");
    return "";
  }

  int SetParam(ModelExtraInfo& info, BboxHead& head) override {
    using namespace model_values;
    int side = 0;
    if (version_ == "e18133be") side = 416;
    if (version_ == "418f3ca8" || version_ == "40597dd4") side = 640;
    if (side == 0) {
      VXA_LOG_AT_LINE(75, 1, ::crv::kError, "invalid version number: %s\n", version_.c_str());
      return -1;
    }
    info.input_names = {"img"};
    info.input_shapes = {{1, 3, side, side}};
    info.output_shapes.clear();
    AppendLevelShapes(info.output_shapes, 1, side, side);
    AppendLevelShapes(info.output_shapes, 4, side, side);
    AppendLevelShapes(info.output_shapes, 1, side, side);
    info.cls_output_names = Names("cls_", 0, 1);
    info.obj_output_names = Names("obj_", 0, 1);
    info.box_output_names = Names("reg_", 0, 1);
    info.mean = ImageNetMean();
    info.scale = ImageNetScale();
    if (side == 640) {
      info.output_names = {"cls_0", "cls_1", "cls_2", "obj_0", "obj_1", "obj_2", "reg_0", "reg_1", "reg_2"};
    }
    info.keep_ratio = true;
    info.center_pad = false;
    head.head_type = KYOLOXHead;
    head.num_classes = 1;
    head.center_offset = 0.0f;
    head.strides = {8, 16, 32};
    return 0;
  }
};

}  // namespace mmdet
}  // namespace vxa
