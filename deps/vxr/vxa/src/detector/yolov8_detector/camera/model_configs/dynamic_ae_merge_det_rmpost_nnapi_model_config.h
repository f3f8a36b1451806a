/*
 * Describes a 320 x 320 automatic-editor model with three undecoded output levels, for the
 * raw-head path of the MNN camera detector.
 */
#pragma once

#include <string>

#include "detector/yolov8_detector/camera/model_configs/model_config_common.h"

namespace vxa {
namespace camera {

class DynamicAutoEditMergeDetRmPostNnapiModelConfig : public CustomConfig {
 public:
  explicit DynamicAutoEditMergeDetRmPostNnapiModelConfig(const std::string& version) : CustomConfig(version) {}
  std::string GetReleaseVersion() override { return std::string(); }
  int SetParam(ModelExtraInfo& info) override {
    // Tested before anything is written, so a refused version leaves `info` untouched.
    if (!CameraVersionKnown(version_, {"58f76a62"})) {
      VXA_LOGE("invalid version number: %s\n", version_.c_str());
      return -1;
    }
    // The grids must stay at 320 divided by 8, 16 and 32, or EnsureRawTables refuses them.
    FillCameraModelInfo(info, {1, 3, 320, 320}, {"/model.22/Concat_output_0", "/model.22/Concat_1_output_0", "/model.22/Concat_2_output_0"}, {{1, 69, 40, 40}, {1, 69, 20, 20}, {1, 69, 10, 10}}, 0);
    return 0;
  }
};

}  // namespace camera
}  // namespace vxa
