/*
 * Fills the model record and box head of a YOLOX animal detector from a version string. The base
 * class resolves a missing version through GetReleaseVersion, then passes SetParam a fresh record
 * and the caller's head. SetParam first reduces the version to a few local settings, then writes
 * both outputs from them.
 */
#pragma once

#include <string>

#include "detector/mmdetection/configs/config.h"
#include "detector/mmdetection/configs/model_config/model_config_common.h"
#include "util/vxa_log.h"

namespace vxa {
namespace mmdet {

// The four-class animal detector (YOLOX models).
class Aninal4CLSModelConfig : public CustomConfig {
 public:
  Aninal4CLSModelConfig(const InputAspectRatio& aspect_ratio, const std::string& version)
      : CustomConfig(aspect_ratio, version) {}
  ~Aninal4CLSModelConfig() override = default;

  std::string GetReleaseVersion(const InputAspectRatio& aspect_ratio) override {
    if (aspect_ratio == kRatio3x1) return "6efc9409";
    VXA_LOG_AT_LINE(18, 1, ::crv::kError, "invalid aspect ratio\n");
    return "";
  }

  int SetParam(ModelExtraInfo& info, BboxHead& head) override {
    using namespace model_values;
    const std::string& v = version_;
    int height = 640, width = 640;
    bool imagenet = true, center_pad = true, names = false;
    // The branches touch locals alone, so an unknown version returns -1 with info and head
    // unchanged.
    if (v == "6efc9409" || v == "6ed0bd13" || v == "0cc39302") {
      imagenet = false;
    } else if (v == "6b2f64e6") {
      width = 1280;
      center_pad = false;
    } else if (v == "fcb26b6c" || v == "e4196c6a") {
      names = true;
    } else {
      VXA_LOG_AT_LINE(107, 1, ::crv::kError, "invalid version number\n");
      return -1;
    }
    info.input_names = {"img"};
    info.input_shapes = {{1, 3, height, width}};
    info.cls_output_names = Names("cls_", 0, 1);
    info.box_output_names = Names("det_", 0, 1);
    info.obj_output_names = Names("obj_", 0, 1);
    info.output_shapes.clear();
    // Shapes go in as class scores (4), boxes (4), then objectness (1). At 640 x 640, strides 8,
    // 16 and 32 mean grids of 80, 40 and 20 cells.
    AppendLevelShapes(info.output_shapes, 4, height, width);
    AppendLevelShapes(info.output_shapes, 4, height, width);
    AppendLevelShapes(info.output_shapes, 1, height, width);
    // The other versions leave this list empty in a fresh record, and it is derived when the
    // description stores the record.
    if (names) info.output_names = {"cls_0", "cls_1", "cls_2", "obj_0", "obj_1", "obj_2", "det_0", "det_1", "det_2"};
    info.mean = imagenet ? ImageNetMean() : UnitMean();
    info.scale = imagenet ? ImageNetScale() : UnitScale();
    info.keep_ratio = true;
    info.center_pad = center_pad;
    head.head_type = KYOLOXHead;
    head.num_classes = 4;
    head.center_offset = 0.0f;
    head.strides = {8, 16, 32};
    return 0;
  }
};

}  // namespace mmdet
}  // namespace vxa
