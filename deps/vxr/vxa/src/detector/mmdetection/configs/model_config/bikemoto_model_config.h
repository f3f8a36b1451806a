/*
 * Describes one three-level anchor layout that two model versions share. The base class resolves
 * the version, and SetParam checks it and passes the full layout to the shared SetAnchorCard
 * helper.
 */
#pragma once

#include <string>

#include "detector/mmdetection/configs/config.h"
#include "detector/mmdetection/configs/model_config/model_config_common.h"
#include "util/vxa_log.h"

namespace vxa {
namespace mmdet {

// The bicycle and motorcycle detector (an anchor model).
class BikeMotoModelConfig : public CustomConfig {
 public:
  BikeMotoModelConfig(const InputAspectRatio& aspect_ratio, const std::string& version)
      : CustomConfig(aspect_ratio, version) {}
  ~BikeMotoModelConfig() override = default;

  std::string GetReleaseVersion(const InputAspectRatio& aspect_ratio) override {
    if (aspect_ratio == kRatio1x1) return "92b2a201";
    VXA_LOG_AT_LINE(18, 1, ::crv::kError, "invalid aspect ratio\n");
    return "";
  }

  int SetParam(ModelExtraInfo& info, BboxHead& head) override {
    using namespace model_values;
    // Both versions get identical parameters; one that needs other values has to branch before the
    // call below.
    if (version_ != "92b2a201" && version_ != "95f9b6f3") {
      VXA_LOG_AT_LINE(43, 1, ::crv::kError, "invalid version number\n");
      return -1;
    }
    // With 36 / 4 = 9 anchors per cell, two sigmoid classes take 9 x 2 = 18 score channels. The
    // class count of 3 includes the background.
    SetAnchorCard(info, head,
                  {416, 416, Names("", 660, 10), Names("", 661, 10), 18, 36, KAnchorBHead, 3, true, true,
                   OctaveRatios(), OctaveScales(), {}, {8, 16, 32}, {0.1f, 0.1f, 0.2f, 0.2f}});
    return 0;
  }
};

}  // namespace mmdet
}  // namespace vxa
