#pragma once

#include <string>
#include <vector>

#include "detector/mmdetection/configs/config.h"

namespace vxa {
namespace mmdet {
namespace model_values {

// ImageNet statistics: mean and reciprocal standard deviation per channel.
inline const std::vector<float>& ImageNetMean() {
  static const std::vector<float> v = {123.675f, 116.28f, 103.53f};
  return v;
}
inline const std::vector<float>& ImageNetScale() {
  static const std::vector<float> v = {0.017124753f, 0.017507004f, 0.017429193f};
  return v;
}
// 0..255 to 0..1.
inline const std::vector<float>& UnitMean() {
  static const std::vector<float> v = {0.0f, 0.0f, 0.0f};
  return v;
}
inline const std::vector<float>& UnitScale() {
  static const std::vector<float> v = {0.003921569f, 0.003921569f, 0.003921569f};
  return v;
}
inline const std::vector<float>& RawScale() {
  static const std::vector<float> v = {1.0f, 1.0f, 1.0f};
  return v;
}

inline std::vector<std::string> Names(const std::string& prefix, int first, int step, int count = 3) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back(prefix + std::to_string(first + i * step));
  return names;
}

// One {1, channels, ceil(H/s), ceil(W/s)} map per stride.
inline void AppendLevelShapes(std::vector<std::vector<int32_t>>& shapes, int channels, int height, int width,
                              const std::vector<int>& strides = {8, 16, 32}) {
  for (const int s : strides) shapes.push_back({1, channels, (height + s - 1) / s, (width + s - 1) / s});
}

// Three ratios by three octave scales, on each level's stride.
inline const std::vector<float>& OctaveRatios() {
  static const std::vector<float> v = {0.5f, 1.0f, 2.0f};
  return v;
}
inline const std::vector<float>& OctaveScales() {
  static const std::vector<float> v = {4.0f, 5.0397f, 6.3496f};
  return v;
}

// An ImageNet-normalised anchor model read from "img": score maps, then box
// maps, no objectness; no explicit anchor centres, centre offset 0.5.
struct AnchorCard {
  int height, width;
  std::vector<std::string> cls, box;
  int cls_channels, box_channels;  // 0: no output shapes declared
  HeadType type;
  int num_classes;
  bool sigmoid, background_first;
  std::vector<float> ratios, scales, base_sizes, strides, stds;
};

inline void SetAnchorCard(ModelExtraInfo& info, BboxHead& head, const AnchorCard& c) {
  std::vector<std::vector<int32_t>> shapes;
  if (c.cls_channels > 0) {
    const std::vector<int> strides(c.strides.begin(), c.strides.end());
    AppendLevelShapes(shapes, c.cls_channels, c.height, c.width, strides);
    AppendLevelShapes(shapes, c.box_channels, c.height, c.width, strides);
  }
  info.SetParam({"img"}, {{1, 3, c.height, c.width}}, shapes, c.cls, c.box, {}, ImageNetMean(), ImageNetScale(), {});
  head.SetModelParam(c.type, c.num_classes, c.sigmoid, c.background_first);
  head.SetBodyParam(c.ratios, c.strides, c.scales, c.base_sizes, {0, 0, 0, 0}, c.stds, false, 0.5f, {});
}

// A YOLOX model read from "img": score, box and objectness maps per level;
// of the head only the type, class count, strides and offset 0.
inline void SetYoloxCard(ModelExtraInfo& info, BboxHead& head, int height, int width,
                         const std::vector<std::string>& cls, const std::vector<std::string>& box,
                         const std::vector<std::string>& obj, int num_classes, bool imagenet, bool keep_ratio,
                         bool center_pad) {
  info.input_names = {"img"};
  info.input_shapes = {{1, 3, height, width}};
  info.output_shapes.clear();
  AppendLevelShapes(info.output_shapes, num_classes, height, width);
  AppendLevelShapes(info.output_shapes, 4, height, width);
  AppendLevelShapes(info.output_shapes, 1, height, width);
  info.cls_output_names = cls;
  info.box_output_names = box;
  info.obj_output_names = obj;
  info.mean = imagenet ? ImageNetMean() : UnitMean();
  info.scale = imagenet ? ImageNetScale() : UnitScale();
  info.keep_ratio = keep_ratio;
  info.center_pad = center_pad;
  head.head_type = KYOLOXHead;
  head.num_classes = num_classes;
  head.strides = {8, 16, 32};
  head.center_offset = 0.0f;
}

// The one-class sigmoid anchor model of buildings and sculptures.
inline void SetBuildingAnchor(ModelExtraInfo& info, BboxHead& head, int height, int width) {
  std::vector<std::vector<int32_t>> shapes;
  AppendLevelShapes(shapes, 9, height, width);
  AppendLevelShapes(shapes, 36, height, width);
  info.input_names = {"img"};
  info.input_shapes = {{1, 3, height, width}};
  info.output_shapes = shapes;
  info.cls_output_names = Names("cls_", 0, 1);
  info.box_output_names = Names("det_", 0, 1);
  info.mean = ImageNetMean();
  info.scale = ImageNetScale();
  info.keep_ratio = true;
  info.center_pad = false;
  head.SetModelParam(KAnchorBHead, 2, true, true);
  head.SetBodyParam(OctaveRatios(), {8, 16, 32}, OctaveScales(), {}, {0, 0, 0, 0}, {0.1f, 0.1f, 0.2f, 0.2f}, false,
                    0.5f, {});
}

}  // namespace model_values
}  // namespace mmdet
}  // namespace vxa
