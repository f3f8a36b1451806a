/*
 * Routes a long list of versions to one of two private builders, one for anchor heads and one for
 * YOLOX heads. The base class resolves the version first, then SetParam matches it and passes the
 * builder an input size plus the settings that vary within that family. Both builders write the
 * record and the head together, so the head type always fits the output maps. An unknown version
 * returns -1 before a builder runs.
 */
#pragma once

#include <string>
#include <vector>

#include "detector/mmdetection/configs/config.h"
#include "detector/mmdetection/configs/model_config/model_config_common.h"
#include "util/vxa_log.h"

namespace vxa {
namespace mmdet {

// The face and mask detector: anchor models and YOLOX models.
class FaceAndMaskModelConfig : public CustomConfig {
 public:
  FaceAndMaskModelConfig(const InputAspectRatio& aspect_ratio, const std::string& version)
      : CustomConfig(aspect_ratio, version) {}
  ~FaceAndMaskModelConfig() override = default;

  std::string GetReleaseVersion(const InputAspectRatio& aspect_ratio) override {
    if (aspect_ratio == kRatio1x1) return "c83802e2";
    VXA_LOG_AT_LINE(17, 1, ::crv::kError, "invalid aspect ratio\n");
    return "";
  }

  int SetParam(ModelExtraInfo& info, BboxHead& head) override {
    const std::string& v = version_;
    // Anchor sizes are base times scale, one base per level. Here they double throughout: 8 and
    // 16, then 32 and 64, then 128 and 256.
    const std::vector<float> two = {1.0f, 2.0f}, two_bases = {8.0f, 32.0f, 128.0f};
    // This set steps by about 1.41 without a gap between levels: 8, 11.3, 16, then 22.63, 31.9,
    // 45.3, then 64, 90.2, 128. Scales and bases must change together to keep that spacing.
    const std::vector<float> three = {1.0f, 1.41f, 2.0f}, three_bases = {8.0f, 22.63f, 64.0f};
    if (v == "647789a0" || v == "e4a11c6a" || v == "c83802e2" || v == "f30b2d6b") {
      SetAnchor(info, head, 416, 416, false, two, two_bases);
    } else if (v == "be8c9a62" || v == "cfd0c91f") {
      SetAnchor(info, head, 192, 352, true, three, three_bases);
    } else if (v == "b8f8fbae" || v == "a9d9763a") {
      SetAnchor(info, head, 352, 192, true, three, three_bases);
    } else if (v == "1e2d51d7") {
      SetAnchor(info, head, 192, 352, false, two, two_bases);
    } else if (v == "02ceccab") {
      SetAnchor(info, head, 352, 192, false, two, two_bases);
    } else if (v == "741f328b" || v == "0c32c3f8") {
      // The first size is the network input and the second is the one the output grids are
      // computed from; here they agree.
      SetYolox(info, head, 352, 352, 352, 352, false);
    } else if (v == "043882d3" || v == "1f6ffd97" || v == "f4531387") {
      SetYolox(info, head, 192, 352, 192, 352, false);
    } else if (v == "1d684150" || v == "297b44d7" || v == "ea4e43b9") {
      SetYolox(info, head, 352, 192, 352, 192, false);
    } else if (v == "21dc696c" || v == "7a928457" || v == "c8fa1074") {
      SetYolox(info, head, 256, 256, 256, 256, false);
    } else if (v == "99e4d5d0") {
      // These three keep the output grids of a 352 x 352 input.
      SetYolox(info, head, 352, 192, 352, 352, false);
    } else if (v == "5512a0c5") {
      SetYolox(info, head, 192, 352, 352, 352, false);
    } else if (v == "2b2ded32") {
      SetYolox(info, head, 256, 256, 352, 352, false);
    } else if (v == "9f71fc44") {
      // The final true makes the builder write the output name list itself.
      SetYolox(info, head, 640, 640, 640, 640, true);
    } else if (v == "c0b56526") {
      SetYolox(info, head, 352, 352, 352, 352, true);
    } else {
      VXA_LOG_AT_LINE(293, 1, ::crv::kError, "invalid version number: %s\n", version_.c_str());
      return -1;
    }
    return 0;
  }

 private:
  // The maps are declared with 18 and 36 channels whatever the anchors.
  static void SetAnchor(ModelExtraInfo& info, BboxHead& head, int height, int width, bool sigmoid,
                        const std::vector<float>& scales, const std::vector<float>& base_sizes) {
    using namespace model_values;
    std::vector<std::vector<int32_t>> shapes;
    AppendLevelShapes(shapes, 18, height, width);
    AppendLevelShapes(shapes, 36, height, width);
    // The empty lists say there are no objectness maps and let the setter derive the level index.
    info.SetParam({"img"}, {{1, 3, height, width}}, shapes, Names("cls_", 0, 1), Names("reg_", 0, 1), {},
                  ImageNetMean(), ImageNetScale(), {});
    head.SetModelParam(KAnchorCHead, 3, sigmoid, false);
    // The explicit centres are half of each stride, 4, 8 and 16, which puts an anchor in the
    // middle of its cell, so the offset stays 0.
    head.SetBodyParam({1.0f}, {8, 16, 32}, scales, base_sizes, {0, 0, 0, 0}, {0.1f, 0.1f, 0.2f, 0.2f}, true, 0.0f,
                      {4.0f, 8.0f, 16.0f});
  }

  static void SetYolox(ModelExtraInfo& info, BboxHead& head, int height, int width, int grid_height,
                       int grid_width, bool set_names) {
    using namespace model_values;
    info.input_names = {"img"};
    info.input_shapes = {{1, 3, height, width}};
    // The helper appends, so old shapes must go first or the new maps would no longer start at
    // index 0.
    info.output_shapes.clear();
    // Grids come from the grid size, not the input: 352 gives 44, 22 and 11 cells at strides 8, 16
    // and 32. The order is scores (2), boxes (4), objectness (1).
    AppendLevelShapes(info.output_shapes, 2, grid_height, grid_width);
    AppendLevelShapes(info.output_shapes, 4, grid_height, grid_width);
    AppendLevelShapes(info.output_shapes, 1, grid_height, grid_width);
    info.cls_output_names = Names("cls_", 0, 1);
    info.obj_output_names = Names("obj_", 0, 1);
    info.box_output_names = Names("reg_", 0, 1);
    // When the flag is off, a fresh record keeps this list empty and the names are derived when
    // the description stores it.
    if (set_names) {
      info.output_names = {"cls_0", "cls_1", "cls_2", "obj_0", "obj_1", "obj_2", "reg_0", "reg_1", "reg_2"};
    }
    info.mean = ImageNetMean();
    info.scale = ImageNetScale();
    info.keep_ratio = true;
    info.center_pad = true;
    // Just these four head fields are written; anything else in the caller's head stays as it was.
    head.head_type = KYOLOXHead;
    head.num_classes = 2;
    head.center_offset = 0.0f;
    head.strides = {8, 16, 32};
  }
};

}  // namespace mmdet
}  // namespace vxa
