/*
 * Describes a single wide-input anchor model with five feature levels. The base class resolves the
 * version, and SetParam accepts one value and hands all parameters to the shared SetAnchorCard
 * helper in one braced list.
 */
#pragma once

#include <string>

#include "detector/mmdetection/configs/config.h"
#include "detector/mmdetection/configs/model_config/model_config_common.h"
#include "util/vxa_log.h"

namespace vxa {
namespace mmdet {

// The nine-class animal detector: one panoramic five-level anchor model.
class Aninal9CLSModelConfig : public CustomConfig {
 public:
  Aninal9CLSModelConfig(const InputAspectRatio& aspect_ratio, const std::string& version)
      : CustomConfig(aspect_ratio, version) {}
  ~Aninal9CLSModelConfig() override = default;

  std::string GetReleaseVersion(const InputAspectRatio& aspect_ratio) override {
    if (aspect_ratio == kRatio3x1) return "d35a0c0d";
    VXA_LOG_AT_LINE(18, 1, ::crv::kError, "invalid aspect ratio\n");
    return "";
  }

  int SetParam(ModelExtraInfo& info, BboxHead& head) override {
    using namespace model_values;
    // Rejecting before the helper runs keeps info and head unchanged on failure.
    if (version_ != "d35a0c0d") {
      VXA_LOG_AT_LINE(45, 1, ::crv::kError, "invalid version number\n");
      return -1;
    }
    // Each cell has 36 / 4 = 9 anchors, so 81 score channels are 9 anchors times 9 classes. The
    // class count of 10 adds the background.
    SetAnchorCard(info, head,
                  {1024, 3072, Names("", 1063, 18, 5), Names("", 1064, 18, 5), 81, 36, KAnchorCHead, 10, true, false,
                   OctaveRatios(), OctaveScales(), {}, {8, 16, 32, 64, 128}, {1, 1, 1, 1}});
    return 0;
  }
};

}  // namespace mmdet
}  // namespace vxa
