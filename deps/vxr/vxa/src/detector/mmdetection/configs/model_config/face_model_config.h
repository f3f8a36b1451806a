/*
 * Turns a model version string into the tensor names, shapes, normalisation and head settings of a
 * face detector. Three config classes draw on the same value tables and row setters; each runs an
 * if chain over version_, picks one model and writes it into the caller's ModelExtraInfo and
 * BboxHead. The release lookup is separate: it maps an aspect ratio to a version string and leaves
 * version_ alone. An unknown version is logged and returns -1 before either output object has been
 * written.
 */
#pragma once

#include <string>
#include <vector>

#include "detector/mmdetection/configs/config.h"
#include "detector/mmdetection/configs/model_config/model_config_common.h"
#include "util/vxa_log.h"

namespace vxa {
namespace mmdet {

namespace face_values {

// An anchor face model: softmax over background and face, one ratio.
struct AnchorRow {
  // Rows are filled by position, so this member order is part of the brace lists below. Neighbours
  // of one type, such as height and width or the two flags, can be swapped without a compile
  // error.
  int height, width;
  std::vector<std::string> cls, box;
  // Channels of the declared maps, typed into the row and not computed from scales. For example,
  // five scales with one ratio and two classes give 5 x 2 = 10 class channels and 5 x 4 = 20 box
  // channels.
  int cls_channels, box_channels;
  std::vector<float> scales, base_sizes, stds;
  bool anchor_centers, background_first;
  // In the rows of this file an offset of 0.5 goes with empty centers, and an offset of 0 goes
  // with three explicit centers, one per stride.
  float center_offset;
  std::vector<float> centers;
};

// The table is built once, on first use, and lives until the program ends, so the returned
// reference stays valid.
inline const std::vector<float>& FiveScales() {
  static const std::vector<float> v = {1.0f, 1.26f, 1.587f, 2.0f, 2.52f};
  return v;
}
inline const std::vector<float>& FiveBases() {
  // Each base continues the scale ladder of the level before it: 16 x 2.52 = 40.3 is the largest
  // size of the first level, and one more step of 1.26 gives 50.8.
  static const std::vector<float> v = {16.0f, 50.8f, 161.27f};
  return v;
}
inline const std::vector<float>& RootTwoScales() {
  static const std::vector<float> v = {1.0f, 1.4142135f, 2.0f};
  return v;
}
inline const std::vector<float>& RootTwoBases() {
  // The sizes grow by the square root of two across levels: 11.31, 16 and 22.63, then 32, 45.25
  // and 64, then 90.51 and up.
  static const std::vector<float> v = {11.313708f, 32.0f, 90.50967f};
  return v;
}
inline std::vector<float> WideStds() { return {1.0f, 1.0f, 0.2f, 0.2f}; }
inline std::vector<float> NarrowStds() { return {0.1f, 0.1f, 0.2f, 0.2f}; }

// Class maps are added before box maps, the same order in which SetAnchorRow passes the names.
inline std::vector<std::vector<int32_t>> AnchorShapes(const AnchorRow& r) {
  std::vector<std::vector<int32_t>> shapes;
  model_values::AppendLevelShapes(shapes, r.cls_channels, r.height, r.width);
  model_values::AppendLevelShapes(shapes, r.box_channels, r.height, r.width);
  return shapes;
}

inline void SetAnchorRow(ModelExtraInfo& info, BboxHead& head, const AnchorRow& r) {
  using namespace model_values;
  info.SetParam({"img"}, {{1, 3, r.height, r.width}}, AnchorShapes(r), r.cls, r.box, {}, ImageNetMean(),
                ImageNetScale(), {});
  // Background counts as one of the two classes; a row can only choose whether it comes first.
  head.SetModelParam(KAnchorAHead, 2, false, r.background_first);
  // With three strides fixed here, a row needs three base sizes, and three centers if it gives
  // them. The target means are zero, so the stds alone scale the deltas.
  head.SetBodyParam({1.0f}, {8, 16, 32}, r.scales, r.base_sizes, {0, 0, 0, 0}, r.stds, r.anchor_centers,
                    r.center_offset, r.centers);
}

// A YOLOv8 keypoint face model: one class, 68 points of three values.
inline void SetKeypointRow(ModelExtraInfo& info, BboxHead& head, int height, int width) {
  using namespace model_values;
  info.input_names = {"images"};
  info.input_shapes = {{1, 3, height, width}};
  // AppendLevelShapes adds to the list, so shapes left from an earlier call would stay in front
  // without this.
  info.output_shapes.clear();
  AppendLevelShapes(info.output_shapes, 1, height, width);
  // 68 points x 3 values = 204 channels.
  AppendLevelShapes(info.output_shapes, 204, height, width);
  AppendLevelShapes(info.output_shapes, 4, height, width);
  // The groups follow the order of the shapes above: class, keypoint, box.
  info.output_names = {"cls_0", "cls_1", "cls_2", "kpt_0", "kpt_1", "kpt_2", "reg_0", "reg_1", "reg_2"};
  info.cls_output_names = Names("cls_", 0, 1);
  info.box_output_names = Names("reg_", 0, 1);
  info.kpt_output_names = Names("kpt_", 0, 1);
  info.mean = UnitMean();
  info.scale = UnitScale();
  info.keep_ratio = true;
  // The resized image sits in the middle of the padding. A 1280 x 720 picture for a 640 x 640
  // input shrinks to 640 x 360, and the 280 spare rows split into 140 above and 140 below.
  info.center_pad = true;
  info.pad_value = 114;
  head.head_type = KYOLOv8KptHead;
  head.num_classes = 1;
  // Grid points lie in the middle of their cells: at stride 8, column 3 maps to (3 + 0.5) x 8 = 28
  // pixels.
  head.center_offset = 0.5f;
  head.strides = {8, 16, 32};
}

}  // namespace face_values

// The face detector of the standard task: an anchor model and YOLOv8
// keypoint models.
class FaceModelConfig : public CustomConfig {
 public:
  FaceModelConfig(const InputAspectRatio& aspect_ratio, const std::string& version)
      : CustomConfig(aspect_ratio, version) {}
  ~FaceModelConfig() override = default;

  // The argument decides here, not the ratio given to the constructor.
  std::string GetReleaseVersion(const InputAspectRatio& aspect_ratio) override {
    if (aspect_ratio == kRatio1x1) return "fdbc5e99";
    VXA_LOGE("invalid aspect ratio\n");
    return "";
  }

  int SetParam(ModelExtraInfo& info, BboxHead& head) override {
    using namespace face_values;
    using model_values::Names;
    if (version_ == "fdbc5e99") {
      SetAnchorRow(info, head,
                   {640, 640, {"678", "680", "682"}, {"679", "681", "683"}, 10, 20, FiveScales(), FiveBases(),
                    WideStds(), false, true, 0.5f, {}});
    } else if (version_ == "1021b84b") {
      SetKeypointRow(info, head, 416, 416);
    } else if (version_ == "98c34826") {
      SetKeypointRow(info, head, 640, 640);
    } else if (version_ == "384288") {
      // Height comes first, so this input is taller than it is wide.
      SetKeypointRow(info, head, 384, 288);
    } else {
      VXA_LOGE("invalid version number\n");
      return -1;
    }
    return 0;
  }
};

// The anchor face detectors of the small-input task.
class FaceAmbarellaModelConfig : public CustomConfig {
 public:
  FaceAmbarellaModelConfig(const InputAspectRatio& aspect_ratio, const std::string& version)
      : CustomConfig(aspect_ratio, version) {}
  ~FaceAmbarellaModelConfig() override = default;

  std::string GetReleaseVersion(const InputAspectRatio& aspect_ratio) override {
    if (aspect_ratio == kRatio1x1) return "3e2931fd";
    VXA_LOGE("invalid aspect ratio\n");
    return "";
  }

  int SetParam(ModelExtraInfo& info, BboxHead& head) override {
    using namespace face_values;
    using model_values::Names;
    const std::vector<std::string> cls_b1 = {"479", "481", "483"}, box_b1 = {"480", "482", "484"};
    const std::vector<std::string> cls_b6 = Names("cls_", 0, 1), box_b6 = Names("reg_", 0, 1);
    const std::string& v = version_;
    // Four versions differ in nothing but their square input size. Zero is no usable size, so it
    // marks that none of them matched and the chain below goes on.
    int side = 0;
    if (v == "e460c6e3") side = 320;
    if (v == "21a4997a") side = 416;
    if (v == "2d87f1b3") side = 512;
    if (v == "b0aafa4d") side = 640;
    if (side != 0) {
      SetAnchorRow(info, head,
                   {side, side, cls_b1, box_b1, 10, 20, FiveScales(), FiveBases(), WideStds(), false, true, 0.5f, {}});
    } else if (v == "3e2931fd") {
      // This model has the same 416 x 416 input as 21a4997a, but other tensor names, narrow stds
      // and the background class last, so the two are not interchangeable.
      SetAnchorRow(info, head,
                   {416, 416, {"487", "489", "491"}, {"488", "490", "492"}, 10, 20, FiveScales(), FiveBases(),
                    NarrowStds(), true, false, 0.5f, {}});
    } else if (v == "f4790596" || v == "08c10fd5") {
      // Three scales give 3 x 2 = 6 class and 3 x 4 = 12 box channels. The scale step is the cube
      // root of two, so 16 x 1.587 x 1.26 reaches the next base, 32.
      SetAnchorRow(info, head,
                   {100, 100, cls_b6, box_b6, 6, 12, {1.0f, 1.2599211f, 1.587401f}, {16.0f, 32.0f, 64.0f},
                    NarrowStds(), true, false, 0.5f, {}});
    } else if (v == "f58db0f1") {
      SetAnchorRow(info, head,
                   {168, 168, cls_b6, box_b6, 6, 12, RootTwoScales(), RootTwoBases(), NarrowStds(), true, false,
                    0.5f, {}});
    } else if (v == "f928f8a4") {
      // The explicit centers are half of each stride: 4, 8 and 16 for strides 8, 16 and 32.
      SetAnchorRow(info, head,
                   {192, 256, cls_b6, box_b6, 10, 20, RootTwoScales(), RootTwoBases(), NarrowStds(), true, false,
                    0.0f, {4.0f, 8.0f, 16.0f}});
    } else if (v == "38bab52a") {
      SetAnchorRow(info, head,
                   {180, 320, cls_b6, box_b6, 10, 20, RootTwoScales(), RootTwoBases(), NarrowStds(), true, false,
                    0.0f, {4.0f, 8.0f, 16.0f}});
    } else {
      VXA_LOGE("invalid version number\n");
      return -1;
    }
    return 0;
  }
};

// The medium face detectors: anchor models and RetinaFace landmark models.
class FaceMediumModelConfig : public CustomConfig {
 public:
  FaceMediumModelConfig(const InputAspectRatio& aspect_ratio, const std::string& version)
      : CustomConfig(aspect_ratio, version) {}
  ~FaceMediumModelConfig() override = default;

  std::string GetReleaseVersion(const InputAspectRatio& aspect_ratio) override {
    if (aspect_ratio == kRatio1x1) return "230d568a";
    VXA_LOGE("invalid aspect ratio\n");
    return "";
  }

  int SetParam(ModelExtraInfo& info, BboxHead& head) override {
    using namespace face_values;
    using namespace model_values;
    const std::string& v = version_;
    const std::vector<std::string> ordered = {"cls_0",  "cls_1", "cls_2", "ldmk_0", "ldmk_1",
                                              "ldmk_2", "reg_0", "reg_1", "reg_2"};
    if (v == "230d568a") {
      SetAnchorRow(info, head,
                   {320, 320, {"482", "484", "486"}, {"483", "485", "487"}, 10, 20, FiveScales(), FiveBases(),
                    WideStds(), false, true, 0.5f, {}});
    } else if (v == "19cc80af" || v == "fc667a3f") {
      // Only the listed members: no output-name list, no level index.
      const AnchorRow r = {640, 640, Names("cls_", 0, 1), Names("reg_", 0, 1), 10, 20, FiveScales(), FiveBases(),
                           NarrowStds(), true, false, 0.0f, {7.5f, 31.5f, 127.5f}};
      info.input_names = {"img"};
      info.input_shapes = {{1, 3, r.height, r.width}};
      info.output_shapes = AnchorShapes(r);
      info.cls_output_names = r.cls;
      info.box_output_names = r.box;
      info.mean = ImageNetMean();
      info.scale = ImageNetScale();
      head.head_type = KAnchorAHead;
      head.num_classes = 2;
      head.use_sigmoid_cls = false;
      head.background_first = r.background_first;
      head.use_anchor_centers = r.anchor_centers;
      head.center_offset = r.center_offset;
      head.anchor_ratios = {1.0f};
      head.strides = {8, 16, 32};
      head.anchor_scales = r.scales;
      head.anchor_base_sizes = r.base_sizes;
      head.anchor_centers = r.centers;
      head.target_means = {0, 0, 0, 0};
      head.target_stds = r.stds;
    } else if (v == "b1ff29ec" || v == "fefa4b16" || v == "2a4a604d" || v == "925d0f90") {
      SetRetinaFace(info, head, 640, 640, Names("cls_", 0, 1), Names("reg_", 0, 1), Names("ldmk_", 0, 1),
                    {16, 64, 256});
      // SetRetinaFace does not write output_names, so a model that needs the list sets it after
      // the call.
      info.output_names = ordered;
    } else if (v == "1031eb39") {
      // Same settings as the group above, except that output_names keeps whatever info already
      // held.
      SetRetinaFace(info, head, 640, 640, Names("cls_", 0, 1), Names("reg_", 0, 1), Names("ldmk_", 0, 1),
                    {16, 64, 256});
    } else if (v == "b78c1e01") {
      SetRetinaFace(info, head, 320, 320, Names("", 672, 3), Names("", 673, 3), Names("", 674, 3), {8, 32, 128});
      info.output_names = {"672", "675", "678", "674", "677", "680", "673", "676", "679"};
      // SetRetinaFace leaves num_classes alone; this branch and the next set it, while the other
      // landmark models keep the value already in head.
      head.num_classes = 2;
    } else if (v == "b5ee7217") {
      SetRetinaFace(info, head, 320, 576, Names("cls_", 0, 1), Names("reg_", 0, 1), Names("ldmk_", 0, 1),
                    {8, 32, 128});
      info.output_names = ordered;
      head.num_classes = 2;
    } else {
      VXA_LOGE("invalid version number: %s\n", version_.c_str());
      return -1;
    }
    return 0;
  }

 private:
  // Fills what the landmark models share. Names, input size and base sizes vary by caller;
  // strides, scales, centers and stds are fixed here.
  static void SetRetinaFace(ModelExtraInfo& info, BboxHead& head, int height, int width,
                            const std::vector<std::string>& cls, const std::vector<std::string>& box,
                            const std::vector<std::string>& landmarks, const std::vector<float>& base_sizes) {
    using namespace model_values;
    info.input_names = {"img"};
    info.input_shapes = {{1, 3, height, width}};
    info.output_shapes.clear();
    // Two scales with one ratio make two anchors per location: 2 x 2 = 4 class scores, 2 x 4 = 8
    // box values and 2 x 5 points x 2 coordinates = 20 landmark values.
    AppendLevelShapes(info.output_shapes, 4, height, width);
    AppendLevelShapes(info.output_shapes, 8, height, width);
    AppendLevelShapes(info.output_shapes, 20, height, width);
    info.cls_output_names = cls;
    info.box_output_names = box;
    info.kpt_output_names = landmarks;
    info.mean = ImageNetMean();
    info.scale = ImageNetScale();
    head.head_type = KRetinaFaceHead;
    head.num_keypoints = 5;
    // In the usual RetinaFace decoding this scales landmark offsets by anchor size: a raw 2.0 on a
    // 16 pixel anchor moves the point 2.0 x 0.1 x 16 = 3.2 pixels.
    head.keypoint_variance = 0.1f;
    head.center_offset = 0.0f;
    head.use_anchor_centers = true;
    head.anchor_ratios = {1.0f};
    head.strides = {8, 16, 32};
    // With bases 16, 64 and 256 the sizes double without a gap: 16, 32, 64, 128, 256, 512.
    head.anchor_scales = {1.0f, 2.0f};
    head.anchor_base_sizes = base_sizes;
    // These centers stay the same whichever base_sizes the caller passes.
    head.anchor_centers = {7.5f, 31.5f, 127.5f};
    head.target_means = {0, 0, 0, 0};
    head.target_stds = {0.1f, 0.1f, 0.2f, 0.2f};
  }
};

}  // namespace mmdet
}  // namespace vxa
