#pragma once

// Helpers of the detection-core tests, the fuzz harness and the benchmark:
// an owning feature map, configurations for every head and the numpy/OpenCV
// oracle run.

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../../../test/scratch_dir.h"
#include "detector/mmdetection/configs/config.h"
#include "detector/mmdetection/heads/base_head.h"
#include "util/feature_map.h"

namespace dettest {

// A (1, C, H, W) float tensor that owns its values.
class OwnedMap : public vxa::FeatureMap<float> {
 public:
  OwnedMap(int c, int h, int w, float fill = 0.0f) : c_(c), h_(h), w_(w), v_(static_cast<size_t>(c) * h * w, fill) {}
  int Channel() const override { return c_; }
  int Width() const override { return w_; }
  int Height() const override { return h_; }
  int ElementSize() const override { return static_cast<int>(v_.size()); }
  float* Ptr() const override { return const_cast<float*>(v_.data()); }
  float At(int /*n*/, int c, int h, int w) const override {
    return v_[(static_cast<size_t>(c) * h_ + h) * w_ + w];
  }
  float& Set(int c, int h, int w) { return v_[(static_cast<size_t>(c) * h_ + h) * w_ + w]; }
  std::vector<float>& Values() { return v_; }

 private:
  int c_, h_, w_;
  std::vector<float> v_;
};

inline std::shared_ptr<OwnedMap> MakeMap(int c, int h, int w, float fill = 0.0f) {
  return std::make_shared<OwnedMap>(c, h, w, fill);
}

inline std::shared_ptr<OwnedMap> RandomMap(int c, int h, int w, std::mt19937& rng, float lo, float hi) {
  auto m = MakeMap(c, h, w);
  std::uniform_real_distribution<float> d(lo, hi);
  for (float& v : m->Values()) v = d(rng);
  return m;
}

inline vxa::mmdet::MMDetectionConfig MakeConfig(vxa::mmdet::HeadType type, int width, int height, int classes,
                                                std::vector<float> strides, float offset) {
  vxa::mmdet::MMDetectionConfig config;
  vxa::mmdet::ModelExtraInfo info;
  info.input_shapes = {{1, 3, height, width}};
  config.model_description->SetModelInfo(info);
  vxa::mmdet::BboxHead head;
  head.head_type = type;
  head.num_classes = classes;
  head.strides = std::move(strides);
  head.center_offset = offset;
  config.bbox_head = head;
  std::vector<std::string> names;
  for (int i = 0; i < classes; ++i) names.push_back("c" + std::to_string(i));
  config.classes = names;
  return config;
}

// A head configuration with zero-filled maps of the sizes it implies.
struct HeadCase {
  vxa::mmdet::MMDetectionConfig config;
  std::vector<std::shared_ptr<OwnedMap>> score, extra, box;
  vxa::mmdet::FeatureMapList Score() const { return {score.begin(), score.end()}; }
  vxa::mmdet::FeatureMapList Extra() const { return {extra.begin(), extra.end()}; }
  vxa::mmdet::FeatureMapList Box() const { return {box.begin(), box.end()}; }
};

inline int CeilDiv(int v, float s) { return static_cast<int>(std::ceil(static_cast<float>(v) / s)); }

// The three-list heads (types 1, 2, 6, 7, 8, 9, 11) and the multi-head
// YOLOX head (10, two heads; its maps are those of head 0).
inline HeadCase MakeHeadCase(vxa::mmdet::HeadType type, int width, int height, int classes) {
  using namespace vxa::mmdet;
  HeadCase hc;
  const std::vector<float> strides = {8, 16, 32};
  hc.config = MakeConfig(type, width, height, classes, strides, type == KYOLOXHead || type == KMultiYOLOXHead ? 0.0f : 0.5f);
  BboxHead head = hc.config.GetBboxHead();
  int score_ch = classes, extra_ch = 0, box_ch = 4;
  switch (type) {
    case KYOLOXHead:
      extra_ch = 1;
      break;
    case KFoveaAttrHead:
      head.base_edges = {4, 8, 16};
      head.attr_class_counts.assign(static_cast<size_t>(classes), 2);
      head.attr_class_names.assign(static_cast<size_t>(classes), std::vector<std::string>{"open", "closed"});
      extra_ch = 2 * classes;
      break;
    case KRetinaFaceHead:
      head.anchor_scales = {1, 2};
      head.anchor_ratios = {1};
      head.num_keypoints = 5;
      head.keypoint_variance = 0.1f;
      head.target_means = {0, 0, 0, 0};
      head.target_stds = {0.1f, 0.1f, 0.2f, 0.2f};
      score_ch = 4;
      extra_ch = 20;
      box_ch = 8;
      break;
    case KYOLOv5Head:
      head.anchor_base_sizes = {10, 13, 16, 30, 33, 23, 30, 61, 62, 45, 59, 119, 116, 90, 156, 198, 373, 326};
      score_ch = 3 * classes;
      extra_ch = 3;
      box_ch = 12;
      break;
    case KYOLOv8KptHead:
      extra_ch = 51;
      break;
    case KMultiYOLOXHead: {
      BboxHead h0 = head, h1 = head;
      h0.head_type = KMultiYOLOXHead;
      h1.num_classes = 1;
      h1.strides = {16, 32};
      hc.config.multi_bbox_heads = {h0, h1};
      std::vector<std::string> names;
      for (int i = 0; i < classes; ++i) names.push_back("h0c" + std::to_string(i));
      hc.config.multi_classes = {names, {"h1c0"}};
      hc.config.head_detection_params.resize(2);
      extra_ch = 1;
      break;
    }
    default:
      break;
  }
  hc.config.bbox_head = head;
  for (const float s : strides) {
    const int fh = CeilDiv(height, s), fw = CeilDiv(width, s);
    hc.score.push_back(MakeMap(score_ch, fh, fw));
    if (extra_ch > 0) hc.extra.push_back(MakeMap(extra_ch, fh, fw));
    hc.box.push_back(MakeMap(box_ch, fh, fw));
  }
  return hc;
}

// A private folder removed when the object goes.
class TempDir : public vxa_test::ScratchDir {
 public:
  TempDir() : ScratchDir("vxa-det") {}
};

inline void WriteFloats(const std::string& path, const std::vector<float>& values) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
}

inline std::vector<double> ReadDoubles(const std::string& path) {
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  std::vector<double> v;
  if (!f) return v;
  const std::streamsize n = f.tellg();
  f.seekg(0);
  v.resize(static_cast<size_t>(n) / sizeof(double));
  f.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(double)));
  return v;
}

#ifdef VEYRA_DETECTOR_TEST_DIR
// Runs the oracle over `dir` with `args` (JSON text) as DIR/args.json;
// true when it succeeded.
inline bool RunOracle(const std::string& dir, const std::string& args) {
  {
    std::ofstream f(dir + "/args.json");
    f << args;
  }
  const std::string cmd =
      std::string(VEYRA_PYTHON " ") + VEYRA_DETECTOR_TEST_DIR + "/detector_oracle.py '" + dir + "'";
  return std::system(cmd.c_str()) == 0;
}
#endif

}  // namespace dettest
