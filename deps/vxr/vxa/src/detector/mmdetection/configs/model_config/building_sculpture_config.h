/*
 * Configures YOLOX models that share input size, output names and normalisation and differ in the
 * number of classes. The base class resolves the version, SetParam turns it into a class count,
 * and one common SetYoloxCard call fills the record and head.
 */
#pragma once

#include <string>

#include "detector/mmdetection/configs/config.h"
#include "detector/mmdetection/configs/model_config/model_config_common.h"
#include "util/vxa_log.h"

namespace vxa {
namespace mmdet {

// The building and sculpture detector (YOLOX models on 640 x 1280); its default model has eleven class channels.
class BuildingSculptureModelConfig : public CustomConfig {
 public:
  BuildingSculptureModelConfig(const InputAspectRatio& aspect_ratio, const std::string& version)
      : CustomConfig(aspect_ratio, version) {}
  ~BuildingSculptureModelConfig() override = default;

  std::string GetReleaseVersion(const InputAspectRatio& aspect_ratio) override {
    if (aspect_ratio == kRatio1x1) return "47521ec6";
    VXA_LOG_AT_LINE(18, 1, ::crv::kError, "invalid aspect ratio\n");
    return "";
  }

  int SetParam(ModelExtraInfo& info, BboxHead& head) override {
    using namespace model_values;
    // Zero marks an unrecognised version, so each accepted branch must set a positive count;
    // otherwise the check below rejects it.
    int classes = 0;
    bool imagenet = false;
    if (version_ == "47521ec6") {
      classes = 11;
      imagenet = true;
    } else if (version_ == "a6ed42cf") {
      classes = 8;
      imagenet = true;
    }
    if (classes == 0) {
      VXA_LOG_AT_LINE(72, 1, ::crv::kError, "invalid version number: %s\n", version_.c_str());
      return -1;
    }
    // Reached with 11 or 8 classes, after the check, so a failed lookup leaves info and head as
    // they were.
    SetYoloxCard(info, head, 640, 1280, Names("cls_", 0, 1), Names("det_", 0, 1), Names("obj_", 0, 1), classes,
                 imagenet, true, false);
    return 0;
  }
};

}  // namespace mmdet
}  // namespace vxa
