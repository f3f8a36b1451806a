#pragma once

#include <string>
#include <vector>

#include "detector/mmdetection/configs/config.h"
#include "detector/mmdetection/configs/model_config/model_config_common.h"
#include "util/vxa_log.h"

namespace vxa {
namespace mmdet {

// The two-class person and rider detector (a YOLOX model).
class PersonRiderModelConfig : public CustomConfig {
 public:
  PersonRiderModelConfig(const InputAspectRatio& aspect_ratio, const std::string& version)
      : CustomConfig(aspect_ratio, version) {}
  ~PersonRiderModelConfig() override = default;

  std::string GetReleaseVersion(const InputAspectRatio& aspect_ratio) override {
    if (aspect_ratio == kRatio1x1) return "f354893c";
    VXA_LOGE("invalid aspect ratio\n");
    return "";
  }

  int SetParam(ModelExtraInfo& info, BboxHead& head) override {
    using namespace model_values;
    if (version_ != "f354893c" && version_ != "fc537daa") {
      VXA_LOGE("invalid version number: %s\n", version_.c_str());
      return -1;
    }
    info.input_names = {"img"};
    info.input_shapes = {{1, 3, 640, 1280}};
    info.output_shapes.clear();
    AppendLevelShapes(info.output_shapes, 2, 640, 1280);
    AppendLevelShapes(info.output_shapes, 4, 640, 1280);
    AppendLevelShapes(info.output_shapes, 1, 640, 1280);
    info.cls_output_names = Names("cls_", 0, 1);
    info.box_output_names = Names("det_", 0, 1);
    info.obj_output_names = Names("obj_", 0, 1);
    info.mean = ImageNetMean();
    info.scale = ImageNetScale();
    info.keep_ratio = true;
    info.center_pad = false;
    head.head_type = KYOLOXHead;
    head.num_classes = 2;
    head.strides = {8, 16, 32};
    head.center_offset = 0.0f;
    return 0;
  }
};

}  // namespace mmdet
}  // namespace vxa
