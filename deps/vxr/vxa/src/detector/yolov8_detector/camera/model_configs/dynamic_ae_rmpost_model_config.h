/*
 * Accepts a single model version and writes its tensor description into the caller's record; any
 * other version is logged and refused with -1 before the record is touched.
 */
#pragma once

#include <string>

#include "detector/yolov8_detector/camera/model_configs/model_config_common.h"

namespace vxa {
namespace camera {

class DynamicAutoEditRmPostModelConfig : public CustomConfig {
 public:
  explicit DynamicAutoEditRmPostModelConfig(const std::string& version) : CustomConfig(version) {}
  std::string GetReleaseVersion() override { return std::string(); }
  int SetParam(ModelExtraInfo& info) override {
    if (!CameraVersionKnown(version_, {"6bbb1b3d"})) {
      VXA_LOGE("invalid version number: %s\n", version_.c_str());
      return -1;
    }
    // The 2100 anchors of a 320 by 320 input are 40 x 40 + 20 x 20 + 10 x 10 cells.
    FillCameraModelInfo(info, {1, 3, 320, 320}, {"output0"}, {{1, 69, 2100}}, 0);
    return 0;
  }
};

}  // namespace camera
}  // namespace vxa
