#pragma once

#include <string>

#include "detector/mmdetection/configs/config.h"
#include "detector/mmdetection/configs/model_config/model_config_common.h"
#include "util/vxa_log.h"

namespace vxa {
namespace mmdet {

// The whiteboard and notebook detector (a sigmoid anchor model).
class WhiteBoard2clsModelConfig : public CustomConfig {
 public:
  WhiteBoard2clsModelConfig(const InputAspectRatio& aspect_ratio, const std::string& version)
      : CustomConfig(aspect_ratio, version) {}
  ~WhiteBoard2clsModelConfig() override = default;

  std::string GetReleaseVersion(const InputAspectRatio& aspect_ratio) override {
    if (aspect_ratio == kRatio1x1) return "fc1a5b62";
    VXA_LOG_AT_LINE(17, 1, ::crv::kError, "invalid aspect ratio\n");
    return "";
  }

  int SetParam(ModelExtraInfo& info, BboxHead& head) override {
    using namespace model_values;
    if (version_ != "fc1a5b62") {
      VXA_LOG_AT_LINE(33, 1, ::crv::kError, "invalid version number: %s\n", version_.c_str());
      return -1;
    }
    SetAnchorCard(info, head,
                  {416, 416, Names("", 660, 10), Names("", 661, 10), 18, 36, KAnchorBHead, 3, true, true,
                   OctaveRatios(), OctaveScales(), {}, {8, 16, 32}, {1, 1, 1, 1}});
    return 0;
  }
};

}  // namespace mmdet
}  // namespace vxa
