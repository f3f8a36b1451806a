/*
 * Chooses between two unrelated head families by version, so the version decides the decoder as
 * well as the input size. The base class resolves the version before SetParam, which delegates
 * each family to a shared helper. An unknown version returns -1 with both outputs unchanged.
 */
#pragma once

#include <string>

#include "detector/mmdetection/configs/config.h"
#include "detector/mmdetection/configs/model_config/model_config_common.h"
#include "util/vxa_log.h"

namespace vxa {
namespace mmdet {

// The building detector: a one-class anchor model and a seven-class YOLOX model.
class BuildingModelConfig : public CustomConfig {
 public:
  BuildingModelConfig(const InputAspectRatio& aspect_ratio, const std::string& version)
      : CustomConfig(aspect_ratio, version) {}
  ~BuildingModelConfig() override = default;

  std::string GetReleaseVersion(const InputAspectRatio& aspect_ratio) override {
    // The ratio serves as a lookup key here; the release it selects takes a 576 x 1152 input.
    if (aspect_ratio == kRatio1x1) return "3ee5f428";
    VXA_LOG_AT_LINE(18, 1, ::crv::kError, "invalid aspect ratio\n");
    return "";
  }

  int SetParam(ModelExtraInfo& info, BboxHead& head) override {
    using namespace model_values;
    if (version_ == "3ee5f428") {
      SetBuildingAnchor(info, head, 576, 1152);
    } else if (version_ == "0cf59baf") {
      // The 7 is the class count, with no background entry as in the anchor heads.
      SetYoloxCard(info, head, 640, 1280, Names("cls_", 0, 1), Names("det_", 0, 1), Names("obj_", 0, 1), 7, false,
                   true, false);
    } else {
      VXA_LOG_AT_LINE(69, 1, ::crv::kError, "invalid version number: %s\n", version_.c_str());
      return -1;
    }
    return 0;
  }
};

}  // namespace mmdet
}  // namespace vxa
