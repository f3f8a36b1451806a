#pragma once

#include <string>

#include "detector/mmdetection/configs/config.h"
#include "detector/mmdetection/configs/model_config/model_config_common.h"
#include "util/vxa_log.h"

namespace vxa {
namespace mmdet {

// The person and pet detector (a YOLOX model). Its release id is not one of
// the versions it knows, so only the named version builds a model.
class PersonPetModelConfig : public CustomConfig {
 public:
  PersonPetModelConfig(const InputAspectRatio& aspect_ratio, const std::string& version)
      : CustomConfig(aspect_ratio, version) {}
  ~PersonPetModelConfig() override = default;

  std::string GetReleaseVersion(const InputAspectRatio& aspect_ratio) override {
    if (aspect_ratio == kRatio1x1) return "3fc52900";
    VXA_LOG_AT_LINE(17, 1, ::crv::kError, "invalid aspect ratio\n");
    return "";
  }

  int SetParam(ModelExtraInfo& info, BboxHead& head) override {
    using namespace model_values;
    if (version_ != "a94fbe94") {
      VXA_LOG_AT_LINE(45, 1, ::crv::kError, "invalid version number: %s\n", version_.c_str());
      return -1;
    }
    const bool keep = info.keep_ratio, center = info.center_pad;
    SetYoloxCard(info, head, 416, 416, Names("cls_", 0, 1), Names("det_", 0, 1), Names("obj_", 0, 1), 2, false, keep,
                 center);
    return 0;
  }
};

}  // namespace mmdet
}  // namespace vxa
