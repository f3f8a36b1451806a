#pragma once

#include <string>
#include <vector>

#include "detector/mmdetection/configs/config.h"
#include "detector/mmdetection/configs/model_config/model_config_common.h"
#include "util/vxa_log.h"

namespace vxa {
namespace mmdet {

// The person detector: anchor, FoveaAttr (adult, baby, kids), YOLOX,
// YOLOv8 keypoint and YOLOv11 models.
class PersonModelConfig : public CustomConfig {
 public:
  PersonModelConfig(const InputAspectRatio& aspect_ratio, const std::string& version)
      : CustomConfig(aspect_ratio, version) {}
  ~PersonModelConfig() override = default;

  std::string GetReleaseVersion(const InputAspectRatio& aspect_ratio) override {
    if (aspect_ratio == kRatio1x1) return "48fbdae7";
    VXA_LOGE("invalid aspect ratio\n");
    return "";
  }

  int SetParam(ModelExtraInfo& info, BboxHead& head) override {
    using namespace model_values;
    const std::string& v = version_;
    if (v == "754387d9" || v == "48fbdae7") {
      SetAnchor(info, head, 416, 416, KAnchorBHead, Names("", 660, 10), Names("", 661, 10), true, true, false,
                {0.5f, 1.0f, 2.0f}, {4.0f, 5.0397f, 6.3496f}, {});
    } else if (v == "1ce9086a" || v == "655705c3") {
      SetAnchor(info, head, 640, 640, KAnchorBHead, Names("cls_", 0, 1), Names("det_", 0, 1), true, true, false,
                {0.5f, 1.0f, 2.0f}, {4.0f, 5.0397f, 6.3496f}, {});
    } else if (v == "008109ee") {
      SetAnchor(info, head, 320, 320, KAnchorAHead, Names("cls_", 0, 1), Names("reg_", 0, 1), false, false, true,
                {1.0f}, {1.0f, 1.4142135f, 2.0f}, {11.313708f, 32.0f, 90.50967f});
    } else if (v == "bea26913" || v == "550cb13d" || v == "4b01009d" || v == "d86cad3e") {
      SetFoveaAttr(info, head);
    } else if (v == "e0547af4") {
      SetYolox(info, head, 416, 416, false);
    } else if (v == "11622b9b") {
      SetYolox(info, head, 256, 416, false);
    } else if (v == "bc1f83c5") {
      SetYolox(info, head, 416, 416, true);
    } else if (v == "4076ee24") {
      SetYolox(info, head, 640, 1280, false);
      info.keep_ratio = true;
      info.center_pad = false;
    } else if (v == "ae28e8fa") {
      SetYolox(info, head, 640, 640, true);
      info.keep_ratio = true;
      info.center_pad = true;
    } else if (v == "5bf8f20a") {
      SetYolox(info, head, 320, 320, false);
    } else if (v == "a58a7366" || v == "f43143c9") {
      SetKeypoint(info, head, 416, 416);
      info.pad_value = 114;
    } else if (v == "6f2afb74" || v == "e1d78a56") {
      SetKeypoint(info, head, 640, 640);
      info.pad_value = 114;
    } else if (v == "9a6f5106") {
      SetKeypoint(info, head, 416, 416);
    } else if (v == "deebb804") {
      SetKeypoint(info, head, 256, 256);
    } else if (v == "cf5ebe7c") {
      SetKeypoint(info, head, 320, 320);
    } else if (v == "384288") {
      SetKeypoint(info, head, 384, 288);
      info.pad_value = 114;
    } else if (v == "72dbef50") {
      SetKeypoint(info, head, 320, 640);
      info.input_names = {"img"};
      info.box_output_names = Names("det_", 0, 1);
      info.output_shapes.clear();
      AppendLevelShapes(info.output_shapes, 1, 320, 640);
      AppendLevelShapes(info.output_shapes, 4, 320, 640);
      AppendLevelShapes(info.output_shapes, 51, 320, 640);
      info.output_names = {"cls_0", "cls_1", "cls_2", "det_0", "det_1", "det_2", "kpt_0", "kpt_1", "kpt_2"};
      info.mean = UnitMean();
      info.scale = RawScale();
      info.center_pad = false;
    } else if (v == "3bed295e") {
      info.input_names = {"img"};
      info.input_shapes = {{1, 3, 640, 1280}};
      info.output_shapes.clear();
      AppendLevelShapes(info.output_shapes, 4, 640, 1280);
      AppendLevelShapes(info.output_shapes, 4, 640, 1280);
      info.cls_output_names = {"cls1", "cls2", "cls3"};
      info.box_output_names = {"det1", "det2", "det3"};
      info.output_names = {"cls1", "cls2", "cls3", "det1", "det2", "det3"};
      info.mean = UnitMean();
      info.scale = UnitScale();
      info.keep_ratio = false;
      info.center_pad = false;
      head.head_type = KYOLOv11Head;
      head.num_classes = 7;
      head.strides = {8, 16, 32};
      head.center_offset = 0.5f;
    } else {
      VXA_LOGE("invalid version number: %s\n", version_.c_str());
      return -1;
    }
    return 0;
  }

 private:
  static void SetAnchor(ModelExtraInfo& info, BboxHead& head, int height, int width, HeadType type,
                        const std::vector<std::string>& cls, const std::vector<std::string>& box, bool sigmoid,
                        bool bg_first, bool anchor_centers, const std::vector<float>& ratios,
                        const std::vector<float>& scales, const std::vector<float>& base_sizes) {
    using namespace model_values;
    const int anchors = static_cast<int>(ratios.size() * scales.size());
    const int score_channels = sigmoid ? 1 : 2;
    std::vector<std::vector<int32_t>> shapes;
    AppendLevelShapes(shapes, anchors * score_channels, height, width);
    AppendLevelShapes(shapes, 4 * anchors, height, width);
    info.SetParam({"img"}, {{1, 3, height, width}}, shapes, cls, box, {}, ImageNetMean(), ImageNetScale(), {});
    head.SetModelParam(type, 2, sigmoid, bg_first);
    head.SetBodyParam(ratios, {8, 16, 32}, scales, base_sizes, {0, 0, 0, 0}, {0.1f, 0.1f, 0.2f, 0.2f},
                      anchor_centers, 0.5f, {});
  }

  static void SetFoveaAttr(ModelExtraInfo& info, BboxHead& head) {
    using namespace model_values;
    info.input_names = {"img"};
    info.input_shapes = {{1, 3, 640, 640}};
    info.output_shapes.clear();
    AppendLevelShapes(info.output_shapes, 1, 640, 640);
    AppendLevelShapes(info.output_shapes, 4, 640, 640);
    AppendLevelShapes(info.output_shapes, 3, 640, 640);
    info.output_names = {"cls_0", "cls_1", "cls_2", "attr_0", "attr_1", "attr_2", "det_0", "det_1", "det_2"};
    info.cls_output_names = Names("cls_", 0, 1);
    info.box_output_names = Names("det_", 0, 1);
    info.attr_output_names = Names("attr_", 0, 1);
    info.mean = ImageNetMean();
    info.scale = ImageNetScale();
    info.keep_ratio = true;
    info.center_pad = true;
    head.head_type = KFoveaAttrHead;
    head.num_classes = 1;
    head.strides = {8, 16, 32};
    head.base_edges = {16, 32, 64};
    head.attr_class_counts = {3};
    head.attr_class_names = {{"adult", "baby", "kids"}};
  }

  static void SetYolox(ModelExtraInfo& info, BboxHead& head, int height, int width, bool set_names) {
    using namespace model_values;
    info.input_names = {"img"};
    info.input_shapes = {{1, 3, height, width}};
    info.output_shapes.clear();
    AppendLevelShapes(info.output_shapes, 1, height, width);
    AppendLevelShapes(info.output_shapes, 4, height, width);
    AppendLevelShapes(info.output_shapes, 1, height, width);
    info.cls_output_names = Names("cls_", 0, 1);
    info.box_output_names = Names("det_", 0, 1);
    info.obj_output_names = Names("obj_", 0, 1);
    info.mean = UnitMean();
    info.scale = UnitScale();
    if (set_names) {
      info.output_names = {"cls_0", "cls_1", "cls_2", "obj_0", "obj_1", "obj_2", "det_0", "det_1", "det_2"};
    }
    head.head_type = KYOLOXHead;
    head.num_classes = 1;
    head.strides = {8, 16, 32};
    head.center_offset = 0.0f;
  }

  static void SetKeypoint(ModelExtraInfo& info, BboxHead& head, int height, int width) {
    using namespace model_values;
    info.input_names = {"images"};
    info.input_shapes = {{1, 3, height, width}};
    info.output_shapes.clear();
    AppendLevelShapes(info.output_shapes, 1, height, width);
    AppendLevelShapes(info.output_shapes, 51, height, width);
    AppendLevelShapes(info.output_shapes, 4, height, width);
    info.cls_output_names = Names("cls_", 0, 1);
    info.box_output_names = Names("reg_", 0, 1);
    info.kpt_output_names = Names("kpt_", 0, 1);
    info.output_names = {"cls_0", "cls_1", "cls_2", "kpt_0", "kpt_1", "kpt_2", "reg_0", "reg_1", "reg_2"};
    info.mean = UnitMean();
    info.scale = UnitScale();
    info.keep_ratio = true;
    info.center_pad = true;
    head.head_type = KYOLOv8KptHead;
    head.num_classes = 1;
    head.strides = {8, 16, 32};
    head.center_offset = 0.5f;
  }
};

}  // namespace mmdet
}  // namespace vxa
