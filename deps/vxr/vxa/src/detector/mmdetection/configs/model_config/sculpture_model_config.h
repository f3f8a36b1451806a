#pragma once

#include <string>

#include "detector/mmdetection/configs/config.h"
#include "detector/mmdetection/configs/model_config/model_config_common.h"
#include "util/vxa_log.h"

namespace vxa {
namespace mmdet {

// The one-class sculpture detector (an anchor model).
class SculptureModelConfig : public CustomConfig {
 public:
  SculptureModelConfig(const InputAspectRatio& aspect_ratio, const std::string& version)
      : CustomConfig(aspect_ratio, version) {}
  ~SculptureModelConfig() override = default;

  std::string GetReleaseVersion(const InputAspectRatio& aspect_ratio) override {
    if (aspect_ratio == kRatio1x1) return "323a4d2c";
    VXA_LOG_AT_LINE(18, 1, ::crv::kError, "invalid aspect ratio\n");
    return "";
  }

  int SetParam(ModelExtraInfo& info, BboxHead& head) override {
    using namespace model_values;
    if (version_ != "323a4d2c") {
      VXA_LOG_AT_LINE(44, 1, ::crv::kError, "invalid version number: %s\n", version_.c_str());
      return -1;
    }
    SetBuildingAnchor(info, head, 640, 1280);
    return 0;
  }
};

}  // namespace mmdet
}  // namespace vxa
