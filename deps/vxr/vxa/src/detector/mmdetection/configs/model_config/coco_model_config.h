/*
 * Describes five-level anchor models that differ in input size alone. The base class resolves the
 * version, SetParam turns it into a height and width, and one SetAnchorCard call supplies the
 * layout they share.
 */
#pragma once

#include <string>

#include "detector/mmdetection/configs/config.h"
#include "detector/mmdetection/configs/model_config/model_config_common.h"
#include "util/vxa_log.h"

namespace vxa {
namespace mmdet {

// The 80-class COCO detector (five-level anchor models).
class CocoModelConfig : public CustomConfig {
 public:
  CocoModelConfig(const InputAspectRatio& aspect_ratio, const std::string& version)
      : CustomConfig(aspect_ratio, version) {}
  ~CocoModelConfig() override = default;

  std::string GetReleaseVersion(const InputAspectRatio& aspect_ratio) override {
    if (aspect_ratio == kRatio1x1) return "a8d06303";
    VXA_LOG_AT_LINE(18, 1, ::crv::kError, "invalid aspect ratio\n");
    return "";
  }

  int SetParam(ModelExtraInfo& info, BboxHead& head) override {
    using namespace model_values;
    // Placeholders that are always replaced before use, since an unknown version returns -1 and
    // leaves info and head unchanged.
    int height = 0, width = 0;
    if (version_ == "a8d06303") {
      height = 640;
      width = 640;
    } else if (version_ == "1263e389") {
      height = 416;
      width = 832;
    } else {
      VXA_LOG_AT_LINE(37, 1, ::crv::kError, "invalid version number\n");
      return -1;
    }
    // The class count of 81 is the 80 object classes plus background. Strides run from 8 to 128,
    // so both name lists ask for five entries, and the box deviations are 1 rather than the 0.1
    // and 0.2 of the three-level anchor models.
    SetAnchorCard(info, head,
                  {height, width, Names("", 557, 18, 5), Names("", 558, 18, 5), 0, 0, KAnchorCHead, 81, true, true,
                   OctaveRatios(), OctaveScales(), {}, {8, 16, 32, 64, 128}, {1, 1, 1, 1}});
    return 0;
  }
};

}  // namespace mmdet
}  // namespace vxa
