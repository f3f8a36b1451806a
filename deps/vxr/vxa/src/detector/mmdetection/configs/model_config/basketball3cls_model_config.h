/*
 * Sets up a three-level YOLOX detector whose versions differ in input size alone. The base class
 * resolves the version, then SetParam picks a height and width and builds the shapes, names and
 * head from them. Normalisation and strides are shared by all accepted versions.
 */
#pragma once

#include <string>

#include "detector/mmdetection/configs/config.h"
#include "detector/mmdetection/configs/model_config/model_config_common.h"
#include "util/vxa_log.h"

namespace vxa {
namespace mmdet {

// The ball, basket and board detector (YOLOX models). Its score maps are
// declared with one channel for three classes.
class BasketBall3ClsModelConfig : public CustomConfig {
 public:
  BasketBall3ClsModelConfig(const InputAspectRatio& aspect_ratio, const std::string& version)
      : CustomConfig(aspect_ratio, version) {}
  ~BasketBall3ClsModelConfig() override = default;

  std::string GetReleaseVersion(const InputAspectRatio& aspect_ratio) override {
    if (aspect_ratio == kRatio1x1) return "b8b21ad2";
    VXA_LOG_AT_LINE(17, 1, ::crv::kError, "invalid aspect ratio\n");
    return "";
  }

  int SetParam(ModelExtraInfo& info, BboxHead& head) override {
    using namespace model_values;
    // The zeros never reach the shapes, because a version that sets no size returns -1 below.
    int height = 0, width = 0;
    if (version_ == "b8b21ad2") {
      height = 640;
      width = 640;
    } else if (version_ == "96d66987" || version_ == "29fc3089" || version_ == "581a9ce7") {
      height = 384;
      width = 640;
    } else if (version_ == "43905497") {
      // Both sides must divide by the largest stride, 32, for whole grids: 288 x 512 gives 36 x
      // 64, 18 x 32 and 9 x 16.
      height = 288;
      width = 512;
    } else {
      VXA_LOG_AT_LINE(90, 1, ::crv::kError, "invalid version number: %s\n", version_.c_str());
      return -1;
    }
    info.input_names = {"img"};
    info.input_shapes = {{1, 3, height, width}};
    // Clearing first matters because the helper appends, so shapes left in the record would shift
    // the new ones. The letterbox fields are not set here and keep the record's defaults, ratio
    // kept and padding centred.
    info.output_shapes.clear();
    AppendLevelShapes(info.output_shapes, 1, height, width);
    AppendLevelShapes(info.output_shapes, 4, height, width);
    AppendLevelShapes(info.output_shapes, 1, height, width);
    info.cls_output_names = Names("cls_", 0, 1);
    info.box_output_names = Names("reg_", 0, 1);
    info.obj_output_names = Names("obj_", 0, 1);
    info.mean = ImageNetMean();
    info.scale = ImageNetScale();
    head.head_type = KYOLOXHead;
    head.num_classes = 3;
    head.strides = {8, 16, 32};
    head.center_offset = 0.0f;
    return 0;
  }
};

}  // namespace mmdet
}  // namespace vxa
