#pragma once

// Stand-in detection networks for the trackers' detection limits: the
// installed networks never give more boxes than a tracker keeps, so these
// have the catalogue row's tensor names and grids and answer planted maps.
// Boxes go on the stride-32 level, one per cell, decoded as the published
// heads decode them (YOLOX: centre (t + cell) x 32, side exp(t) x 32, score
// sigmoid(obj) x sigmoid(cls); YOLOv5, whose maps are already
// probabilities: centre (2p - 0.5 + cell) x 32, side (2p)^2 x anchor,
// score obj x cls).

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "detector/detector.h"
#include "detector/mmdetection/configs/config.h"
#include "generated_models_env.h"

namespace plantednet {

struct Box {
  int class_id;
  float score;
  double cx, cy;  // the centre, in input pixels, inside its stride-32 cell
};

inline std::string Shape(const std::vector<int>& s) {
  std::ostringstream o;
  o << "[";
  for (size_t i = 0; i < s.size(); ++i) o << (i ? "," : "") << s[i];
  return o.str() + "]";
}

inline float Logit(double p) { return static_cast<float>(std::log(p / (1.0 - p))); }

// Writes and seals the network of `config` answering `boxes`, each `side`
// pixels square; returns the sealed file's path. With `yolov5` the head is
// the anchor form with its anchors of `anchor` (the stride-32 level's index).
inline std::string Write(const std::string& dir, const vxa::mmdet::MMDetectionConfig& config,
                         const std::vector<Box>& boxes, double side, bool yolov5) {
  const auto& info = config.GetModelDescription()->GetExtraInfo();
  const auto& bh = config.GetBboxHead();
  const int in_w = info.input_shapes[0][3], in_h = info.input_shapes[0][2];
  const int C = bh.num_classes;
  const int A = yolov5 ? static_cast<int>(bh.anchor_base_sizes.size() / 2 / bh.strides.size()) : 1;
  const std::vector<std::string>* names[3] = {&info.cls_output_names, &info.box_output_names, &info.obj_output_names};
  const int channels[3] = {A * C, A * 4, A};
  std::ostringstream layout;
  layout << "{\"dir\":\"" << dir << "\",\"name\":\"" << config.version << "\",\"input\":[\"" << info.input_names[0]
         << "\"," << Shape(info.input_shapes[0]) << "],\"outputs\":[";
  int k = 0;
  for (int role = 0; role < 3; ++role) {
    for (size_t l = 0; l < names[role]->size(); ++l) {
      const int stride = static_cast<int>(bh.strides[l]);
      const int gh = (in_h + stride - 1) / stride, gw = (in_w + stride - 1) / stride;
      const int c = channels[role];
      // Nothing anywhere else: YOLOX logits far below zero, YOLOv5 zeros.
      const float fill = yolov5 ? 0.0f : (role == 1 ? 0.0f : -20.0f);
      std::vector<float> v(static_cast<size_t>(c) * gh * gw, fill);
      if (l + 1 == names[role]->size()) {
        for (const Box& b : boxes) {
          const int col = static_cast<int>(b.cx / stride), row = static_cast<int>(b.cy / stride);
          auto at = [&](int ch) -> float& { return v[(static_cast<size_t>(ch) * gh + row) * gw + col]; };
          if (!yolov5) {
            if (role == 0) at(b.class_id) = 20.0f;
            if (role == 2) at(0) = Logit(b.score);
            if (role == 1) {
              at(0) = static_cast<float>(b.cx / stride - col);
              at(1) = static_cast<float>(b.cy / stride - row);
              at(2) = at(3) = static_cast<float>(std::log(side / stride));
            }
          } else {
            // Anchor 0 of the level carries the box.
            const double aw = bh.anchor_base_sizes[(l * A) * 2], ah = bh.anchor_base_sizes[(l * A) * 2 + 1];
            if (role == 0) at(b.class_id) = 1.0f;
            if (role == 2) at(0) = b.score;
            if (role == 1) {
              at(0) = static_cast<float>((b.cx / stride - col + 0.5) / 2);
              at(1) = static_cast<float>((b.cy / stride - row + 0.5) / 2);
              at(2) = static_cast<float>(std::sqrt(side / aw) / 2);
              at(3) = static_cast<float>(std::sqrt(side / ah) / 2);
            }
          }
        }
      }
      const std::string raw = dir + "/planted_" + std::to_string(k) + ".f32";
      {
        std::ofstream f(raw, std::ios::binary);
        f.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(float)));
      }
      layout << (k ? "," : "") << "[\"" << (*names[role])[l] << "\"," << Shape({1, c, gh, gw}) << ",\"" << raw
             << "\"]";
      ++k;
    }
  }
  layout << "]}";
  {
    std::ofstream f(dir + "/" + config.version + ".json");
    f << layout.str();
  }
  const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_SOURCE_DIR +
                          "/deps/vxr/vxa/src/detector/test/detector_models.py '" + dir + "/" + config.version +
                          ".json'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const std::string sealed = dir + "/" + config.version + ".mnn";
  std::remove(sealed.c_str());
  return vxa_test::SealedModel(dir + "/" + config.version + ".onnx", sealed);
}

// Matches each detection to the planted box nearest its centre, which it
// must lie on (within a pixel) with the box's side and score, and with its
// class where `same_class`; no box is matched twice. Gives which boxes were
// found.
inline std::vector<bool> Match(const std::vector<vxa::ObjectDetection>& found, const std::vector<Box>& planted,
                               double side, bool same_class) {
  std::vector<bool> seen(planted.size(), false);
  for (const vxa::ObjectDetection& d : found) {
    const double cx = d.box.x + d.box.width / 2, cy = d.box.y + d.box.height / 2;
    size_t near = 0;
    for (size_t i = 1; i < planted.size(); ++i) {
      if (std::hypot(planted[i].cx - cx, planted[i].cy - cy) < std::hypot(planted[near].cx - cx, planted[near].cy - cy))
        near = i;
    }
    SCOPED_TRACE(near);
    EXPECT_LT(std::hypot(planted[near].cx - cx, planted[near].cy - cy), 1.0);
    EXPECT_NEAR(d.box.width, side, 1.0);
    if (same_class) EXPECT_EQ(d.class_id, planted[near].class_id);
    EXPECT_NEAR(d.score, planted[near].score, 1e-4);
    EXPECT_FALSE(seen[near]);
    seen[near] = true;
  }
  return seen;
}

}  // namespace plantednet
