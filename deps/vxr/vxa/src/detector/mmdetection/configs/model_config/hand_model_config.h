/*
 * Maps a hand model version to its input, output and head settings. The softmax models go through
 * one private setter and differ only in input size, class count and anchor centers, while the
 * single sigmoid model is described by a SetAnchorCard call. An unknown version returns -1 with
 * info and head unchanged.
 */
#pragma once

#include <string>
#include <vector>

#include "detector/mmdetection/configs/config.h"
#include "detector/mmdetection/configs/model_config/model_config_common.h"
#include "util/vxa_log.h"

namespace vxa {
namespace mmdet {

// The hand detector: softmax anchor models with three anchors per location
// and one sigmoid anchor model.
class HandModelConfig : public CustomConfig {
 public:
  HandModelConfig(const InputAspectRatio& aspect_ratio, const std::string& version)
      : CustomConfig(aspect_ratio, version) {}
  ~HandModelConfig() override = default;

  std::string GetReleaseVersion(const InputAspectRatio& aspect_ratio) override {
    if (aspect_ratio == kRatio1x1) return "77e51635";
    VXA_LOG_AT_LINE(18, 1, ::crv::kError, "invalid aspect ratio\n");
    return "";
  }

  int SetParam(ModelExtraInfo& info, BboxHead& head) override {
    using namespace model_values;
    const std::string& v = version_;
    // An empty list means that the model gives no explicit centers. The other two differ only in
    // their last entry, the one for stride 32.
    const std::vector<float> none, near = {4.0f, 8.0f, 16.0f}, far = {4.0f, 8.0f, 32.0f};
    if (v == "77e51635" || v == "bb30c1f2" || v == "08976b01") {
      SetSoftmax(info, head, 168, 168, 2, none);
    } else if (v == "9b599b34") {
      SetSoftmax(info, head, 224, 224, 2, none);
    } else if (v == "32sdgd0d" || v == "32886b1f") {
      SetSoftmax(info, head, 320, 320, 2, none);
    } else if (v == "ea922eac") {
      SetSoftmax(info, head, 208, 256, 2, none);
    } else if (v == "33d4fbfa") {
      SetSoftmax(info, head, 320, 320, 2, near);
    } else if (v == "62f5e84b") {
      SetSoftmax(info, head, 320, 320, 2, far);
    } else if (v == "50475b4c" || v == "5851504b") {
      SetSoftmax(info, head, 208, 256, 2, far);
    } else if (v == "0f009b4e" || v == "1448a1d1") {
      // The third class widens the class maps from 3 x 2 = 6 to 3 x 3 = 9 channels; the box maps
      // stay at 12.
      SetSoftmax(info, head, 208, 256, 3, far);
    } else if (v == "570f9e57" || v == "6e52cd8c") {
      SetSoftmax(info, head, 176, 304, 3, far);
    } else if (v == "c5df8b87") {
      SetSoftmax(info, head, 176, 304, 2, far);
    } else if (v == "61d7c96f") {
      // 36 box channels are four values for each of nine anchors, so the nine class channels hold
      // one score per anchor, with no channel for background.
      SetAnchorCard(info, head,
                    {416, 416, Names("", 505, 10), Names("", 506, 10), 9, 36, KAnchorBHead, 2, true, true,
                     OctaveRatios(), OctaveScales(), {}, {8, 16, 32}, {0.1f, 0.1f, 0.2f, 0.2f}});
      // Both flags are set after the card, so these values hold whatever the call wrote.
      info.keep_ratio = false;
      info.center_pad = false;
    } else {
      VXA_LOG_AT_LINE(210, 1, ::crv::kError, "invalid version number: %s\n", version_.c_str());
      return -1;
    }
    return 0;
  }

 private:
  static void SetSoftmax(ModelExtraInfo& info, BboxHead& head, int height, int width, int num_classes,
                         const std::vector<float>& centers) {
    using namespace model_values;
    std::vector<std::vector<int32_t>> shapes;
    // Three scales with one ratio give three anchors per location, hence 3 x num_classes scores
    // and 3 x 4 = 12 box values. Changing the scale list below means changing both counts.
    AppendLevelShapes(shapes, 3 * num_classes, height, width);
    AppendLevelShapes(shapes, 12, height, width);
    info.SetParam({"img"}, {{1, 3, height, width}}, shapes, Names("cls_", 0, 1), Names("reg_", 0, 1), {},
                  ImageNetMean(), ImageNetScale(), {});
    head.SetModelParam(KAnchorAHead, num_classes, false, false);
    head.SetBodyParam({1.0f}, {8, 16, 32}, {1.0f, 1.4142135f, 2.0f}, {11.313708f, 32.0f, 90.50967f}, {0, 0, 0, 0},
                      {0.1f, 0.1f, 0.2f, 0.2f}, true, 0.5f, centers);
  }
};

}  // namespace mmdet
}  // namespace vxa
