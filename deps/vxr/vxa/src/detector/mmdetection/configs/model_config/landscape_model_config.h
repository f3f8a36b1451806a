/*
 * Picks the class count and normalisation for a landscape model version, then fills info and head
 * through one shared YOLOX card call. The versions differ only in whether ImageNet normalisation
 * is used.
 */
#pragma once

#include <string>

#include "detector/mmdetection/configs/config.h"
#include "detector/mmdetection/configs/model_config/model_config_common.h"
#include "util/vxa_log.h"

namespace vxa {
namespace mmdet {

// The one-class landscape detector (YOLOX models on 640 x 1280).
class LandscapeModelConfig : public CustomConfig {
 public:
  LandscapeModelConfig(const InputAspectRatio& aspect_ratio, const std::string& version)
      : CustomConfig(aspect_ratio, version) {}
  ~LandscapeModelConfig() override = default;

  std::string GetReleaseVersion(const InputAspectRatio& aspect_ratio) override {
    if (aspect_ratio == kRatio1x1) return "3f9e5b41";
    VXA_LOG_AT_LINE(18, 1, ::crv::kError, "invalid aspect ratio\n");
    return "";
  }

  int SetParam(ModelExtraInfo& info, BboxHead& head) override {
    using namespace model_values;
    // Zero marks an unknown version; the check below returns -1 before info or head is touched.
    int classes = 0;
    bool imagenet = false;
    if (version_ == "7083b154") {
      classes = 1;
    } else if (version_ == "3f9e5b41" || version_ == "41138f9d") {
      classes = 1;
      imagenet = true;
    }
    if (classes == 0) {
      VXA_LOG_AT_LINE(94, 1, ::crv::kError, "invalid version number: %s\n", version_.c_str());
      return -1;
    }
    // Height comes first, 640 by 1280. The last two flags keep the aspect ratio but do not centre
    // the padding.
    SetYoloxCard(info, head, 640, 1280, Names("cls_", 0, 1), Names("det_", 0, 1), Names("obj_", 0, 1), classes,
                 imagenet, true, false);
    return 0;
  }
};

}  // namespace mmdet
}  // namespace vxa
