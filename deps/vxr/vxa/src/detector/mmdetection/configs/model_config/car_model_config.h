/*
 * Spells out a one-class anchor model through the record's and head's own setters instead of a
 * shared card helper. The base class resolves the version, and SetParam accepts one value before
 * writing anything.
 */
#pragma once

#include <string>
#include <vector>

#include "detector/mmdetection/configs/config.h"
#include "detector/mmdetection/configs/model_config/model_config_common.h"
#include "util/vxa_log.h"

namespace vxa {
namespace mmdet {

// The one-class car detector (an anchor model).
class CarModelConfig : public CustomConfig {
 public:
  CarModelConfig(const InputAspectRatio& aspect_ratio, const std::string& version)
      : CustomConfig(aspect_ratio, version) {}
  ~CarModelConfig() override = default;

  std::string GetReleaseVersion(const InputAspectRatio& aspect_ratio) override {
    if (aspect_ratio == kRatio1x1) return "09ea63e2";
    VXA_LOGE("invalid aspect ratio\n");
    return "";
  }

  int SetParam(ModelExtraInfo& info, BboxHead& head) override {
    using namespace model_values;
    if (version_ != "09ea63e2") {
      VXA_LOGE("invalid version number: %s\n", version_.c_str());
      return -1;
    }
    std::vector<std::vector<int32_t>> shapes;
    // Three ratios times three scales give 9 anchors per cell: 9 x 1 sigmoid score channels, then
    // 9 x 4 = 36 box channels.
    AppendLevelShapes(shapes, 9, 352, 352);
    AppendLevelShapes(shapes, 36, 352, 352);
    // The empty last list makes the setter derive the level index; the other empty list means
    // there are no objectness maps.
    info.SetParam({"img"}, {{1, 3, 352, 352}}, shapes, Names("", 660, 14), Names("", 661, 14), {}, ImageNetMean(),
                  ImageNetScale(), {});
    head.SetModelParam(KAnchorBHead, 2, true, true);
    // The scales are a third of an octave apart: 4 x 1.26 = 5.04 and 4 x 1.587 = 6.35.
    head.SetBodyParam({0.5f, 1.0f, 2.0f}, {8, 16, 32}, {4.0f, 5.0397f, 6.3496f}, {}, {0, 0, 0, 0},
                      {0.1f, 0.1f, 0.2f, 0.2f}, false, 0.5f, {});
    return 0;
  }
};

}  // namespace mmdet
}  // namespace vxa
