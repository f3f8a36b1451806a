#pragma once

#include <string>
#include <vector>

#include "detector/mmdetection/configs/config.h"
#include "detector/mmdetection/configs/model_config/model_config_common.h"
#include "util/vxa_log.h"

namespace vxa {
namespace mmdet {

// One network with a person head and a head head, filled as a head list.
class MultiDetPersonHeadFaceModelConfig : public CustomConfig {
 public:
  MultiDetPersonHeadFaceModelConfig(const InputAspectRatio& aspect_ratio, const std::string& version)
      : CustomConfig(aspect_ratio, version) {}
  ~MultiDetPersonHeadFaceModelConfig() override = default;

  std::string GetReleaseVersion(const InputAspectRatio& aspect_ratio) override {
    if (aspect_ratio == kRatio1x1) return "f9a9246d";
    VXA_LOG_AT_LINE(16, 1, ::crv::kError, "invalid aspect ratio\n");
    return "";
  }

  int SetParam(ModelExtraInfo& /*info*/, BboxHead& /*head*/) override { return -1; }

  int MultiSetParam(ModelExtraInfo& info, std::vector<BboxHead>& heads) override {
    using namespace model_values;
    if (version_ != "f9a9246d") {
      VXA_LOG_AT_LINE(71, 1, ::crv::kError, "invalid version number: %s\n", version_.c_str());
      return -1;
    }
    info.input_names = {"img"};
    info.input_shapes = {{1, 3, 416, 416}};
    info.output_shapes.clear();
    for (int h = 0; h < 2; ++h) {
      AppendLevelShapes(info.output_shapes, 1, 416, 416);
      AppendLevelShapes(info.output_shapes, 4, 416, 416);
      AppendLevelShapes(info.output_shapes, 1, 416, 416);
    }
    info.multi_cls_output_names = {Names("cls_1_", 1, 1), Names("cls_2_", 1, 1)};
    info.multi_box_output_names = {Names("det_1_", 1, 1), Names("det_2_", 1, 1)};
    info.multi_obj_output_names = {Names("obj_1_", 1, 1), Names("obj_2_", 1, 1)};
    info.mean = UnitMean();
    info.scale = UnitScale();
    for (int h = 0; h < 2; ++h) {
      BboxHead head;
      head.head_type = KMultiYOLOXHead;
      head.num_classes = 1;
      head.strides = {8, 16, 32};
      head.center_offset = 0.0f;
      heads.push_back(head);
    }
    return 0;
  }
};

}  // namespace mmdet
}  // namespace vxa
