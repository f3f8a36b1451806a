#pragma once

#include <string>

#include "detector/mmdetection/configs/config.h"
#include "detector/mmdetection/configs/model_config/model_config_common.h"
#include "util/vxa_log.h"

namespace vxa {
namespace mmdet {

// The person, rider, baby, kids and camera-holder detector (a YOLOX model).
class PersonRBKCModelConfig : public CustomConfig {
 public:
  PersonRBKCModelConfig(const InputAspectRatio& aspect_ratio, const std::string& version)
      : CustomConfig(aspect_ratio, version) {}
  ~PersonRBKCModelConfig() override = default;

  std::string GetReleaseVersion(const InputAspectRatio& aspect_ratio) override {
    if (aspect_ratio == kRatio1x1) return "5172eb34";
    VXA_LOG_AT_LINE(17, 1, ::crv::kError, "invalid aspect ratio\n");
    return "";
  }

  int SetParam(ModelExtraInfo& info, BboxHead& head) override {
    using namespace model_values;
    if (version_ != "5172eb34" && version_ != "146b9be6" && version_ != "94d45304") {
      VXA_LOG_AT_LINE(93, 1, ::crv::kError, "invalid version number: %s\n", version_.c_str());
      return -1;
    }
    SetYoloxCard(info, head, 640, 1280, Names("cls_", 0, 1), Names("det_", 0, 1), Names("obj_", 0, 1), 5, true, true,
                 false);
    return 0;
  }
};

}  // namespace mmdet
}  // namespace vxa
