/*
 * Maps each version to a YOLOX input size, a set of output names and a class count. The base class
 * resolves the version, then SetParam makes one SetYoloxCard call in the matching branch. An
 * unknown version returns -1 before either output is written.
 */
#pragma once

#include <string>

#include "detector/mmdetection/configs/config.h"
#include "detector/mmdetection/configs/model_config/model_config_common.h"
#include "util/vxa_log.h"

namespace vxa {
namespace mmdet {

// The camera-holder detector (YOLOX models).
class CamholderModelConfig : public CustomConfig {
 public:
  CamholderModelConfig(const InputAspectRatio& aspect_ratio, const std::string& version)
      : CustomConfig(aspect_ratio, version) {}
  ~CamholderModelConfig() override = default;

  std::string GetReleaseVersion(const InputAspectRatio& aspect_ratio) override {
    if (aspect_ratio == kRatio1x1) return "d584abd7";
    VXA_LOG_AT_LINE(18, 1, ::crv::kError, "invalid aspect ratio\n");
    return "";
  }

  int SetParam(ModelExtraInfo& info, BboxHead& head) override {
    using namespace model_values;
    const std::string& v = version_;
    // All inputs are twice as wide as high, and this release, returned for kRatio1x1, is the
    // largest at 640 x 1280. The box map prefix is part of the version: two versions use box_ and
    // the rest det_, so it cannot be merged across branches.
    if (v == "d584abd7") {
      SetYoloxCard(info, head, 640, 1280, Names("cls_", 0, 1), Names("box_", 0, 1), Names("obj_", 0, 1), 1, false,
                   true, false);
    } else if (v == "0e6c616c") {
      SetYoloxCard(info, head, 320, 640, Names("cls_", 0, 1), Names("box_", 0, 1), Names("obj_", 0, 1), 1, false,
                   true, false);
    } else if (v == "e85c3db6") {
      SetYoloxCard(info, head, 416, 832, Names("cls_", 0, 1), Names("det_", 0, 1), Names("obj_", 0, 1), 1, false,
                   true, true);
    } else if (v == "c7e0ef7f" || v == "76affe5c") {
      // These two share everything except the class count, which is 2 for 76affe5c and 1 for the
      // other.
      SetYoloxCard(info, head, 384, 768, Names("cls_", 0, 1), Names("det_", 0, 1), Names("obj_", 0, 1),
                   v == "76affe5c" ? 2 : 1, false, true, true);
    } else {
      VXA_LOG_AT_LINE(147, 1, ::crv::kError, "invalid version number: %s\n", version_.c_str());
      return -1;
    }
    return 0;
  }
};

}  // namespace mmdet
}  // namespace vxa
