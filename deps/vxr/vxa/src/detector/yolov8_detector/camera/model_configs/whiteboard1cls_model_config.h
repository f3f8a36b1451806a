/*
 * Accepts four versions that share one 640 by 640 description; any other is logged and refused
 * with -1, leaving the record unchanged.
 */
#pragma once

#include <string>

#include "detector/yolov8_detector/camera/model_configs/model_config_common.h"

namespace vxa {
namespace camera {

class WhiteboardModelConfig : public CustomConfig {
 public:
  explicit WhiteboardModelConfig(const std::string& version) : CustomConfig(version) {}
  std::string GetReleaseVersion() override { return std::string(); }
  int SetParam(ModelExtraInfo& info) override {
    if (!CameraVersionKnown(version_, {"3d3c92cc", "fd00b2d4", "2440ba3c", "ba4086f5"})) {
      VXA_LOGE("invalid version number: %s\n", version_.c_str());
      return -1;
    }
    // The empty shape list and the 0 leave the record's output shapes and keypoint count as the
    // caller had them.
    FillCameraModelInfo(info, {1, 3, 640, 640}, {"output0"}, {}, 0);
    return 0;
  }
};

}  // namespace camera
}  // namespace vxa
