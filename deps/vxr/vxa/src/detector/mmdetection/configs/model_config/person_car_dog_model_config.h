#pragma once

#include <string>
#include <vector>

#include "detector/mmdetection/configs/config.h"
#include "detector/mmdetection/configs/model_config/model_config_common.h"
#include "util/vxa_log.h"

namespace vxa {
namespace mmdet {

// The three-class detector of people, cars and dogs: anchor models and
// YOLOX models.
class PersonCarDogModelConfig : public CustomConfig {
 public:
  PersonCarDogModelConfig(const InputAspectRatio& aspect_ratio, const std::string& version)
      : CustomConfig(aspect_ratio, version) {}
  ~PersonCarDogModelConfig() override = default;

  std::string GetReleaseVersion(const InputAspectRatio& aspect_ratio) override {
    switch (aspect_ratio) {
      case kRatio1x1:
        return "363dc61f";
      case kRatio16x9:
        return "6240ff0f";
      case kRatio9x16:
        return "23f06dc3";
      case kRatio3x1:
        return "36d1a9c1";
      default:
        VXA_LOGE("invalid aspect ratio\n");
        return "";
    }
  }

  int SetParam(ModelExtraInfo& info, BboxHead& head) override {
    using namespace model_values;
    const std::vector<float> stds_small = {0.1f, 0.1f, 0.2f, 0.2f};
    const std::vector<float> stds_unit = {1.0f, 1.0f, 1.0f, 1.0f};
    const std::string& v = version_;
    if (v == "baac8da5" || v == "5acd6a5b") {
      SetAnchor(info, head, 416, 416, Names("", 505, 10), Names("", 506, 10), true, 4, stds_small);
    } else if (v == "363dc61f") {
      SetAnchor(info, head, 416, 416, Names("", 660, 10), Names("", 661, 10), true, 4, stds_small);
    } else if (v == "8ae7b143" || v == "f7591e3f") {
      SetAnchor(info, head, 416, 416, Names("", 660, 10), Names("", 661, 10), true, 4, stds_unit);
    } else if (v == "36d1a9c1") {
      SetAnchor(info, head, 416, 1248, Names("", 660, 10), Names("", 661, 10), true, 4, stds_unit);
    } else if (v == "6240ff0f") {
      SetAnchor(info, head, 416, 736, Names("", 505, 10), Names("", 506, 10), false, 4, stds_small);
    } else if (v == "23f06dc3") {
      SetAnchor(info, head, 736, 416, Names("", 505, 10), Names("", 506, 10), false, 4, stds_small);
    } else if (v == "e8403a6b") {
      SetAnchor(info, head, 416, 416, Names("", 498, 6), Names("", 499, 6), false, 4, stds_small);
    } else if (v == "59c36caf") {
      SetAnchor(info, head, 416, 416, Names("", 498, 6), Names("", 499, 6), false, 2, stds_small);
    } else if (v == "bd43edfa") {
      SetYolox(info, head, 576, 320, Names("", 845, 19), Names("", 846, 19), Names("", 847, 19), true);
    } else if (v == "775d5bb4") {
      SetYolox(info, head, 416, 416, Names("", 845, 19), Names("", 846, 19), Names("", 847, 19), true);
    } else if (v == "e95028c5") {
      SetYolox(info, head, 416, 416, Names("cls_", 0, 1), Names("reg_", 0, 1), Names("obj_", 0, 1), false);
      info.output_names = {"reg_0", "reg_1", "reg_2", "cls_0", "cls_1", "cls_2", "obj_0", "obj_1", "obj_2"};
      info.keep_ratio = false;
      info.center_pad = false;
    } else {
      VXA_LOGE("invalid version number: %s\n", version_.c_str());
      return -1;
    }
    return 0;
  }

 private:
  static void SetAnchor(ModelExtraInfo& info, BboxHead& head, int height, int width,
                        const std::vector<std::string>& cls, const std::vector<std::string>& box, bool with_shapes,
                        int num_classes, const std::vector<float>& stds) {
    using namespace model_values;
    std::vector<std::vector<int32_t>> shapes;
    if (with_shapes) {
      AppendLevelShapes(shapes, 9 * (num_classes - 1), height, width);
      AppendLevelShapes(shapes, 36, height, width);
    }
    info.SetParam({"img"}, {{1, 3, height, width}}, shapes, cls, box, {}, ImageNetMean(), ImageNetScale(), {});
    head.SetModelParam(KAnchorBHead, num_classes, true, true);
    head.SetBodyParam({0.5f, 1.0f, 2.0f}, {8, 16, 32}, {4.0f, 5.0397f, 6.3496f}, {}, {0, 0, 0, 0}, stds, false, 0.5f,
                      {});
  }

  static void SetYolox(ModelExtraInfo& info, BboxHead& head, int height, int width,
                       const std::vector<std::string>& cls, const std::vector<std::string>& box,
                       const std::vector<std::string>& obj, bool imagenet) {
    using namespace model_values;
    info.input_names = {"img"};
    info.input_shapes = {{1, 3, height, width}};
    info.output_shapes.clear();
    AppendLevelShapes(info.output_shapes, 3, height, width);
    AppendLevelShapes(info.output_shapes, 4, height, width);
    AppendLevelShapes(info.output_shapes, 1, height, width);
    info.cls_output_names = cls;
    info.box_output_names = box;
    info.obj_output_names = obj;
    info.mean = imagenet ? ImageNetMean() : UnitMean();
    info.scale = imagenet ? ImageNetScale() : UnitScale();
    head.head_type = KYOLOXHead;
    head.num_classes = 3;
    head.center_offset = 0.0f;
    head.strides = {8, 16, 32};
  }
};

}  // namespace mmdet
}  // namespace vxa
