/*
 * Maps a horse model version to its settings. One version goes through the shared YOLOX card, the
 * other is written out here as a YOLOv5 model. An unknown version returns -1 with info and head
 * unchanged.
 */
#pragma once

#include <string>

#include "detector/mmdetection/configs/config.h"
#include "detector/mmdetection/configs/model_config/model_config_common.h"
#include "util/vxa_log.h"

namespace vxa {
namespace mmdet {

// The one-class horse detector: a YOLOX model and a YOLOv5 model with three
// anchors per location.
class HorseModelConfig : public CustomConfig {
 public:
  HorseModelConfig(const InputAspectRatio& aspect_ratio, const std::string& version)
      : CustomConfig(aspect_ratio, version) {}
  ~HorseModelConfig() override = default;

  std::string GetReleaseVersion(const InputAspectRatio& aspect_ratio) override {
    if (aspect_ratio == kRatio1x1) return "da8762be";
    VXA_LOG_AT_LINE(17, 1, ::crv::kError, "invalid aspect ratio\n");
    return "";
  }

  int SetParam(ModelExtraInfo& info, BboxHead& head) override {
    using namespace model_values;
    if (version_ == "da8762be") {
      // The card takes both resize flags as arguments, so the current values are read first and
      // handed back, which keeps the caller's choice.
      const bool keep = info.keep_ratio, center = info.center_pad;
      // The box names come before the objectness names here.
      SetYoloxCard(info, head, 384, 640, Names("cls_", 0, 1), Names("reg_", 0, 1), Names("obj_", 0, 1), 1, true,
                   keep, center);
    } else if (version_ == "57a0f470") {
      info.input_names = {"img"};
      info.input_shapes = {{1, 3, 416, 416}};
      info.output_shapes.clear();
      // Three anchors and one class: 3 class scores, 3 x 4 = 12 box values and 3 objectness
      // scores.
      AppendLevelShapes(info.output_shapes, 3, 416, 416);
      AppendLevelShapes(info.output_shapes, 12, 416, 416);
      AppendLevelShapes(info.output_shapes, 3, 416, 416);
      info.cls_output_names = Names("cls_", 0, 1);
      info.box_output_names = Names("reg_", 0, 1);
      info.obj_output_names = Names("obj_", 0, 1);
      info.mean = UnitMean();
      info.scale = UnitScale();
      head.head_type = KYOLOv5Head;
      head.num_classes = 1;
      head.strides = {8, 16, 32};
      // Width and height pairs, three per stride: (12, 16), (19, 36) and (40, 28) belong to stride
      // 8, and the last three pairs to stride 32.
      head.anchor_base_sizes = {12, 16, 19, 36, 40, 28, 36, 75, 76, 55, 72, 146, 142, 110, 192, 243, 459, 401};
    } else {
      VXA_LOG_AT_LINE(67, 1, ::crv::kError, "invalid version number: %s\n", version_.c_str());
      return -1;
    }
    return 0;
  }
};

}  // namespace mmdet
}  // namespace vxa
