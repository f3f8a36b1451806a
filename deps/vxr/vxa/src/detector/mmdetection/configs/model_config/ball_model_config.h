/*
 * Maps a version to one of two anchor layouts for a detector with a single foreground class. The
 * base class resolves the version before SetParam runs, and both branches pass a braced parameter
 * list to the shared SetAnchorCard helper. An unknown version returns -1 before anything is
 * written.
 */
#pragma once

#include <string>

#include "detector/mmdetection/configs/config.h"
#include "detector/mmdetection/configs/model_config/model_config_common.h"
#include "util/vxa_log.h"

namespace vxa {
namespace mmdet {

// The one-class ball detector (anchor models).
class BallModelConfig : public CustomConfig {
 public:
  BallModelConfig(const InputAspectRatio& aspect_ratio, const std::string& version)
      : CustomConfig(aspect_ratio, version) {}
  ~BallModelConfig() override = default;

  std::string GetReleaseVersion(const InputAspectRatio& aspect_ratio) override {
    if (aspect_ratio == kRatio1x1) return "7ba67e75";
    VXA_LOG_AT_LINE(17, 1, ::crv::kError, "invalid aspect ratio\n");
    return "";
  }

  int SetParam(ModelExtraInfo& info, BboxHead& head) override {
    using namespace model_values;
    const std::string& v = version_;
    if (v == "efbd2f62" || v == "7ba67e75" || v == "4fd725ed") {
      // Sigmoid scores carry no background channel: 36 / 4 = 9 anchors times 1 class gives 9,
      // while the class count of 2 includes background.
      SetAnchorCard(info, head,
                    {416, 416, Names("", 660, 10), Names("", 661, 10), 9, 36, KAnchorBHead, 2, true, true,
                     OctaveRatios(), OctaveScales(), {}, {8, 16, 32}, {0.1f, 0.1f, 0.2f, 0.2f}});
    } else if (v == "fe17fbd7") {
      // Without sigmoid the background has its own channel: 5 scales give 5 anchors, so 5 x 2 = 10
      // scores and 5 x 4 = 20 box values. Sizes continue across levels in steps of about 1.26: 16
      // x 2.52 is 40.3, and the next base is 50.8.
      SetAnchorCard(info, head,
                    {640, 640, Names("", 461, 2), Names("", 462, 2), 10, 20, KAnchorAHead, 2, false, true, {1.0f},
                     {1.0f, 1.26f, 1.587f, 2.0f, 2.52f}, {16.0f, 50.8f, 161.27f}, {8, 16, 32},
                     {0.1f, 0.1f, 0.2f, 0.2f}});
    } else {
      VXA_LOG_AT_LINE(42, 1, ::crv::kError, "invalid version number: %s\n", version_.c_str());
      return -1;
    }
    return 0;
  }
};

}  // namespace mmdet
}  // namespace vxa
