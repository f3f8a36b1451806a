/*
 * Maps a head model version to the settings of either a two-class anchor head or a one-class YOLOX
 * head. SetParam first builds the lists that many models share, then one branch hands them to
 * SetAnchor or SetYolox, which write into the caller's info and head. A few branches adjust info
 * after the setter returns, so that order matters. An unknown version returns -1 with both objects
 * unchanged.
 */
#pragma once

#include <string>
#include <vector>

#include "detector/mmdetection/configs/config.h"
#include "detector/mmdetection/configs/model_config/model_config_common.h"
#include "util/vxa_log.h"

namespace vxa {
namespace mmdet {

// The head detector: softmax anchor models and one-class YOLOX models.
class HeadModelConfig : public CustomConfig {
 public:
  HeadModelConfig(const InputAspectRatio& aspect_ratio, const std::string& version)
      : CustomConfig(aspect_ratio, version) {}
  ~HeadModelConfig() override = default;

  std::string GetReleaseVersion(const InputAspectRatio& aspect_ratio) override {
    if (aspect_ratio == kRatio1x1) return "1f76db8a";
    VXA_LOGE("invalid aspect ratio\n");
    return "";
  }

  int SetParam(ModelExtraInfo& info, BboxHead& head) override {
    using namespace model_values;
    const std::string& v = version_;
    // Bases and scales belong together as one ladder: 16 x 2.52 x 1.26 gives 50.8, so the next
    // level starts one step above the last size of the level before. Pairing a scale list with
    // other bases leaves gaps or overlaps in the sizes.
    const std::vector<float> five = {1.0f, 1.26f, 1.587f, 2.0f, 2.52f}, five_bases = {16.0f, 50.8f, 161.27f};
    // Four steps per level: 8 x 2 x 1.26 = 20.16 and 20.16 x 2 x 1.26 = 50.8.
    const std::vector<float> four = {1.0f, 1.259921f, 1.587401f, 2.0f}, four_bases = {8.0f, 20.158737f, 50.796833f};
    // This list also has five scales, so its models get 5 x 2 = 10 class and 5 x 4 = 20 box
    // channels.
    const std::vector<float> nine = {1.0f, 1.256f, 1.5874f, 2.0f, 2.52f}, nine_bases = {8.0f, 25.4f, 80.635f};
    const std::vector<float> root2 = {1.0f, 1.4142135f, 2.0f};
    const std::vector<float> root2_bases = {11.313708f, 32.0f, 90.50967f};
    // Meant for bases that double: 16 x 1.5875 x 1.26 is about 32.
    const std::vector<float> cube = {1.0f, 1.26f, 1.5875f};
    const std::vector<float> small_centers = {4.0f, 8.0f, 16.0f}, wide_centers = {3.5f, 7.5f, 16.5f};
    // Class and box tensors alternate in the numbering, so each box name is its class name plus
    // one.
    const std::vector<std::string> cls_a1 = {"461", "463", "465"}, box_a1 = {"462", "464", "466"};
    const std::vector<std::string> cls_a3 = {"678", "680", "682"}, box_a3 = {"679", "681", "683"};
    const std::vector<std::string> cls_a6 = {"409", "411", "413"}, box_a6 = {"410", "412", "414"};
    const std::vector<std::string> cls = Names("cls_", 0, 1), reg = Names("reg_", 0, 1);
    // Some YOLOX models name their box outputs det_ and others reg_; the branches pass the
    // matching list as the box argument.
    const std::vector<std::string> det = Names("det_", 0, 1), obj = Names("obj_", 0, 1);
    if (v == "b718db97") {
      // The only model that overrides the default stds; the branch below has the same values apart
      // from that.
      SetAnchor(info, head, {640, 640, cls_a1, box_a1, true, true, false, {1}, five, five_bases, 0.5f, {}},
                {1.0f, 1.0f, 0.2f, 0.2f});
    } else if (v == "b57bcca2" || v == "044dc839") {
      SetAnchor(info, head, {640, 640, cls_a1, box_a1, true, true, false, {1}, five, five_bases, 0.5f, {}});
    } else if (v == "940a8b32" || v == "d11bd539" || v == "1f76db8a") {
      SetAnchor(info, head, {640, 640, cls_a3, box_a3, true, true, false, {1}, five, five_bases, 0.5f, {}});
    } else if (v == "5181087b") {
      // Same as the branch above, but with_shapes is false, so no output shapes are declared.
      SetAnchor(info, head, {640, 640, cls_a3, box_a3, false, true, false, {1}, five, five_bases, 0.5f, {}});
    } else if (v == "57b9a9b8") {
      SetAnchor(info, head,
                {416, 416, {"479", "481", "483"}, {"480", "482", "484"}, false, true, false, {1}, five, five_bases,
                 0.5f, {}});
    } else if (v == "d613597b") {
      SetAnchor(info, head, {128, 128, cls_a6, box_a6, true, true, true, {1}, four, four_bases, 0.5f, {}});
    } else if (v == "fdd706da") {
      SetAnchor(info, head,
                {128, 128, {"363", "365", "367"}, {"364", "366", "368"}, true, true, true, {1}, four, four_bases,
                 0.5f, {}});
    } else if (v == "ceae4861") {
      // Declared with four anchors' channels although it has five scales.
      SetAnchor(info, head,
                {256, 256, cls_a6, box_a6, true, true, true, {1}, {1.0f, 1.2599211f, 1.587401f, 2.0f, 2.5198421f},
                 {8.0f, 25.398417f, 80.63495f}, 0.5f, {}, 4});
    } else if (v == "7dabe602") {
      SetAnchor(info, head,
                {224, 224, {"184", "186", "188"}, {"185", "187", "189"}, true, false, true, {1}, nine, nine_bases,
                 0.5f, {}});
    } else if (v == "5dc0d63a") {
      SetAnchor(info, head, {168, 224, cls, reg, true, false, true, {1}, nine, nine_bases, 0.5f, {}});
    } else if (v == "cc3bdbc1") {
      // By the mmdetection convention the ratio is height over width, so 1.2 makes anchors taller
      // than wide at equal area: a size of 32 becomes about 35 high and 29 wide. The bases 8,
      // 22.63 and 64 again keep root-two steps across levels.
      SetAnchor(info, head, {168, 224, cls, reg, true, false, true, {1.2f}, root2, {8.0f, 22.63f, 64.0f}, 0.5f, {}});
    } else if (v == "e3877547") {
      SetAnchor(info, head, {192, 256, cls, reg, true, false, true, {1.2f}, root2, {8.0f, 22.63f, 64.0f}, 0.5f, {}});
    } else if (v == "a83e8ca9" || v == "4bbaf214") {
      SetAnchor(info, head, {168, 168, cls, reg, true, false, true, {1}, root2, root2_bases, 0.5f, {}});
    } else if (v == "32ccf603") {
      SetAnchor(info, head, {224, 224, cls, reg, true, false, true, {1}, root2, root2_bases, 0.5f, {}});
    } else if (v == "58721bc1" || v == "dc4d29bf") {
      SetAnchor(info, head, {192, 256, cls, reg, true, false, true, {1.2f}, root2, root2_bases, 0.5f, {}});
    } else if (v == "1e7a277c") {
      SetAnchor(info, head, {256, 192, cls, reg, true, false, true, {1.2f}, root2, root2_bases, 0.5f, {}});
    } else if (v == "657dddd4") {
      SetAnchor(info, head, {224, 384, cls, reg, true, false, true, {1.2f}, root2, root2_bases, 0.5f, {}});
    } else if (v == "8bf66d2a") {
      SetAnchor(info, head, {384, 224, cls, reg, true, false, true, {1.2f}, root2, root2_bases, 0.5f, {}});
    } else if (v == "1b33755b") {
      // Explicit centers replace the half-cell offset here; 4, 8 and 16 are half of the strides 8,
      // 16 and 32.
      SetAnchor(info, head, {256, 256, cls, reg, true, false, true, {1.2f}, root2, root2_bases, 0.0f, small_centers});
    } else if (v == "ae841900") {
      SetAnchor(info, head, {384, 384, cls, reg, true, false, true, {1.2f}, root2, root2_bases, 0.0f, small_centers});
    } else if (v == "6335ea3e") {
      SetAnchor(info, head,
                {192, 352, cls, reg, true, false, true, {1.2f}, {1.0f, 1.414f, 2.0f}, {11.31f, 32.0f, 90.51f}, 0.0f,
                 small_centers});
    } else if (v == "3e85856f") {
      SetAnchor(info, head,
                {544, 960, cls, reg, true, false, true, {1.2f}, cube, {16.0f, 32.0f, 64.0f}, 0.0f, wide_centers});
    } else if (v == "4b02a231") {
      // Two scales per level double the size each step: 8, 16, 32, 64, 128, 256.
      SetAnchor(info, head,
                {544, 960, cls, reg, true, false, true, {1.2f}, {1.0f, 2.0f}, {8.0f, 32.0f, 128.0f}, 0.0f,
                 wide_centers});
    } else if (v == "326b325b") {
      // The one model with four levels. Names, base sizes, centers and strides must all have four
      // entries, because they are matched up by level.
      AnchorSet s = {448, 800, Names("cls_", 0, 1, 4), Names("reg_", 0, 1, 4), true, false, true, {1.2f}, cube,
                     {16.0f, 32.0f, 64.0f, 128.0f}, 0.0f, {1.5f, 3.5f, 7.5f, 16.5f}};
      // Assigned by name so that declared_anchors, which stands before strides, keeps its default
      // of 0. It has to happen before SetAnchor reads the set.
      s.strides = {4, 8, 16, 32};
      SetAnchor(info, head, s);
    } else if (v == "16cded54") {
      SetYolox(info, head, 384, 640, cls, obj, reg, true, true);
    } else if (v == "b6bcc2c2") {
      SetYolox(info, head, 448, 800, cls, obj, reg, true, true);
    } else if (v == "3492ab18" || v == "42662590") {
      SetYolox(info, head, 544, 960, cls, obj, det, true, true);
    } else if (v == "ac3374a2") {
      SetYolox(info, head, 192, 352, cls, obj, det, true, true);
    } else if (v == "3ab0918c") {
      SetYolox(info, head, 416, 416, cls, obj, det, false, false);
      // SetYolox does not touch the two resize flags, so this branch sets them itself; YOLOX
      // branches without such lines keep what info already held.
      info.keep_ratio = true;
      info.center_pad = true;
    } else if (v == "f9a9246d") {
      // These tensor names count from 1, not from 0 as in the other YOLOX models.
      SetYolox(info, head, 416, 416, Names("cls_2_", 1, 1), Names("obj_2_", 1, 1), Names("det_2_", 1, 1), false,
               false);
      info.keep_ratio = true;
      info.center_pad = true;
    } else if (v == "b3393738") {
      // Differs from 3ab0918c only in filling output_names.
      SetYolox(info, head, 416, 416, cls, obj, det, false, true);
      info.keep_ratio = true;
      info.center_pad = true;
    } else if (v == "cb940659" || v == "3fd1a986") {
      SetYolox(info, head, 256, 256, cls, obj, det, false, false);
    } else if (v == "172dcd83") {
      SetYolox(info, head, 320, 320, cls, obj, reg, false, false);
    } else {
      VXA_LOGE("invalid version number: %s\n", version_.c_str());
      return -1;
    }
    return 0;
  }

 private:
  // One anchor model, filled by position. The last two members have defaults, so a brace list may
  // stop after centers; a new member without a default would have to be added to the lists.
  struct AnchorSet {
    int height, width;
    std::vector<std::string> cls, box;
    bool with_shapes, background_first, anchor_centers;
    std::vector<float> ratios, scales, base_sizes;
    float center_offset;
    std::vector<float> centers;
    // Anchors per location the declared maps are sized for; 0: the anchor lists'.
    int declared_anchors = 0;
    std::vector<int> strides = {8, 16, 32};
  };

  // Writes one AnchorSet into info and head; stds stays outside the set because nearly all models
  // use the default.
  static void SetAnchor(ModelExtraInfo& info, BboxHead& head, const AnchorSet& s,
                        const std::vector<float>& stds = {0.1f, 0.1f, 0.2f, 0.2f}) {
    using namespace model_values;
    // One anchor for each pair of ratio and scale: 1 x 5 = 5, unless the set declares its own
    // number.
    const int anchors =
        s.declared_anchors > 0 ? s.declared_anchors : static_cast<int>(s.ratios.size() * s.scales.size());
    // Stays empty when with_shapes is false and is passed on like that.
    std::vector<std::vector<int32_t>> shapes;
    if (s.with_shapes) {
      AppendLevelShapes(shapes, 2 * anchors, s.height, s.width, s.strides);
      AppendLevelShapes(shapes, 4 * anchors, s.height, s.width, s.strides);
    }
    info.SetParam({"img"}, {{1, 3, s.height, s.width}}, shapes, s.cls, s.box, {}, ImageNetMean(), ImageNetScale(),
                  {});
    head.SetModelParam(KAnchorAHead, 2, false, s.background_first);
    // The shapes are built from integer strides, while the head takes them as floats.
    const std::vector<float> strides(s.strides.begin(), s.strides.end());
    head.SetBodyParam(s.ratios, strides, s.scales, s.base_sizes, {0, 0, 0, 0}, stds, s.anchor_centers,
                      s.center_offset, s.centers);
  }

  // Note the argument order: class, objectness, box. All three are lists of one type, so a swap
  // would still compile.
  static void SetYolox(ModelExtraInfo& info, BboxHead& head, int height, int width,
                       const std::vector<std::string>& cls, const std::vector<std::string>& obj,
                       const std::vector<std::string>& box, bool imagenet, bool set_names) {
    using namespace model_values;
    info.input_names = {"img"};
    info.input_shapes = {{1, 3, height, width}};
    info.output_shapes.clear();
    // Each cell makes one prediction without anchors: one class score, four box values and one
    // objectness score.
    AppendLevelShapes(info.output_shapes, 1, height, width);
    AppendLevelShapes(info.output_shapes, 4, height, width);
    AppendLevelShapes(info.output_shapes, 1, height, width);
    info.cls_output_names = cls;
    info.obj_output_names = obj;
    info.box_output_names = box;
    info.mean = imagenet ? ImageNetMean() : UnitMean();
    info.scale = imagenet ? ImageNetScale() : UnitScale();
    // If false, output_names is left as it was, not cleared.
    if (set_names) {
      // The assignment drops any earlier names before the inserts, so repeated calls do not make
      // the list grow.
      info.output_names = cls;
      info.output_names.insert(info.output_names.end(), obj.begin(), obj.end());
      info.output_names.insert(info.output_names.end(), box.begin(), box.end());
    }
    head.head_type = KYOLOXHead;
    head.num_classes = 1;
    head.strides = {8, 16, 32};
    head.center_offset = 0.0f;
  }
};

}  // namespace mmdet
}  // namespace vxa
