#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "detector/test/det_test_support.h"
#include "detector/yolov3_detector/detect_config.h"
#include "detector/yolov3_detector/feature_map_parser.h"
#include "detector/yolov3_detector/yolov3_decode.h"
#include "util/vxa_log.h"
#include "yolov3_test_support.h"

namespace {

using dettest::OwnedMap;

struct Y3Cands {
  std::vector<int> ids;
  std::vector<cv::Rect_<int>> boxes;
  std::vector<float> scores;
};

int Y3Parse(const vxa::FeatureMapParser& parser, const vxa::FeatureMap<float>& map, Y3Cands& c, int size = 416) {
  return parser.Parse(size, size, map, c.ids, c.boxes, c.scores);
}

// An objectness logit that no threshold above 1e-5 lets through.
constexpr float kY3Off = -20.0f;

std::shared_ptr<OwnedMap> Y3Quiet(int classes, int grid) {
  auto m = dettest::MakeMap(3 * (classes + 5), grid, grid);
  for (int a = 0; a < 3; ++a) {
    for (int i = 0; i < grid; ++i) {
      for (int j = 0; j < grid; ++j) m->Set(a * (classes + 5) + 4, i, j) = kY3Off;
    }
  }
  return m;
}

TEST(Yolov3DetectionConfig, TasksAndTheirTables) {
  const vxa::Yolov3DetectionConfig pcd(vxa::PersonCarDog);
  EXPECT_EQ(pcd.GetClasses(), (std::vector<std::string>{"person", "car", "dog"}));
  EXPECT_FLOAT_EQ(pcd.score_threshold, 0.1f);
  EXPECT_FLOAT_EQ(pcd.nms_threshold, 0.45f);
  EXPECT_EQ(pcd.model_id, vxa::kModelIDNone);
  EXPECT_EQ(pcd.coreml_params.compute_units, 2);
  ASSERT_EQ(pcd.GetAnchorBoxes().size(), 3u);
  EXPECT_EQ(pcd.GetAnchorBoxes()[0][0], cv::Size2f(58, 188));
  EXPECT_EQ(pcd.GetAnchorBoxes()[2][2], cv::Size2f(39, 37));
  const auto& info = pcd.GetModelDescription()->GetModelInfo();
  EXPECT_EQ(info.description, "yolov3");
  EXPECT_TRUE(info.is_image_input);
  EXPECT_EQ(info.input_names, std::vector<std::string>{"img"});
  EXPECT_EQ(info.input_shapes, (std::vector<std::vector<int>>{{1, 3, 416, 416}}));
  EXPECT_EQ(info.output_names, (std::vector<std::string>{"feature0", "feature1", "feature2"}));
  EXPECT_EQ(info.output_shapes, (std::vector<std::vector<int>>{{1, 24, 13, 13}, {1, 24, 26, 26}, {1, 24, 52, 52}}));

  const vxa::Yolov3DetectionConfig coco(vxa::Coco80);
  ASSERT_EQ(coco.GetClasses().size(), 80u);
  EXPECT_EQ(coco.GetClasses()[2], "car");
  EXPECT_EQ(coco.GetClasses()[77], "teddy bear");
  EXPECT_EQ(coco.GetClasses()[79], "toothbrush");
  EXPECT_EQ(coco.GetAnchorBoxes()[0][2], cv::Size2f(373, 326));
  // One description for both tasks.
  EXPECT_EQ(coco.GetModelDescription()->GetModelInfo().output_shapes, info.output_shapes);
  EXPECT_EQ(coco.GetModelDescription()->GetModelInfo().input_shapes, info.input_shapes);
  EXPECT_EQ(coco.GetModelDescription()->GetModelInfo().output_names, info.output_names);

  const int level = vxa::g_log_level;
  vxa::g_log_level = 1;
  testing::internal::CaptureStderr();
  const vxa::Yolov3DetectionConfig bad(static_cast<vxa::Yolov3DetectionTask>(5));
  const std::string bad_log = testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  { const vxa::Yolov3DetectionConfig good(vxa::PersonCarDog); }
  const std::string good_log = testing::internal::GetCapturedStderr();
  vxa::g_log_level = level;
  const std::string said = "yolov3 detection: invalid task type\n";
  ASSERT_NE(bad_log.find(said), std::string::npos) << bad_log;
  EXPECT_EQ(bad_log.find(said, bad_log.find(said) + 1), std::string::npos) << "said once: " << bad_log;
  EXPECT_EQ(good_log.find("invalid task"), std::string::npos) << good_log;
  EXPECT_TRUE(bad.GetClasses().empty());
  EXPECT_TRUE(bad.GetAnchorBoxes().empty());
  EXPECT_EQ(bad.GetModelDescription()->GetModelInfo().description, "yolov3");
  EXPECT_TRUE(bad.GetModelDescription()->GetModelInfo().input_names.empty());
  EXPECT_FALSE(bad.GetModelDescription()->GetModelInfo().is_image_input);
  // Both tables, width x height per anchor, in every configuration.
  using Anchors = std::vector<std::vector<cv::Size2f>>;
  const Anchors coco_table = {{{116, 90}, {156, 198}, {373, 326}}, {{30, 61}, {62, 45}, {59, 119}},
                              {{10, 13}, {16, 30}, {33, 23}}};
  const Anchors pcd_table = {{{58, 188}, {119, 254}, {238, 326}}, {{19, 56}, {36, 98}, {87, 96}},
                             {{6, 12}, {13, 24}, {39, 37}}};
  for (const auto* c : {&pcd, &coco, &bad}) {
    ASSERT_EQ(c->task_anchor_boxes.size(), 2u);
    EXPECT_EQ(c->task_anchor_boxes[0], coco_table);
    EXPECT_EQ(c->task_anchor_boxes[1], pcd_table);
  }
  EXPECT_EQ(coco.GetAnchorBoxes(), coco_table);
  EXPECT_EQ(pcd.GetAnchorBoxes(), pcd_table);
  const vxa::Yolov3DetectionConfig copy = pcd;
  EXPECT_EQ(copy.GetModelDescription().get(), pcd.GetModelDescription().get());
}

// Planted maps of both class layouts against the reference decoder, with
// and without suppression.
TEST(FeatureMapParser, MatchesTheReferenceDecoder) {
  for (const int classes : {3, 80}) {
    for (const bool nms : {false, true}) {
      SCOPED_TRACE(testing::Message() << classes << " classes, nms " << nms);
      std::mt19937 rng(classes * 7 + nms);
      vxa::Yolov3DetectionConfig config(classes == 3 ? vxa::PersonCarDog : vxa::Coco80);
      std::vector<std::shared_ptr<OwnedMap>> maps;
      dettest::TempDir dir;
      const int grids[3] = {13, 26, 52};
      std::uniform_real_distribution<float> any(-2.5f, 2.5f), obj(-6.0f, 3.0f);
      for (int k = 0; k < 3; ++k) {
        auto m = dettest::RandomMap(3 * (classes + 5), grids[k], grids[k], rng, -2.5f, 2.5f);
        // Most cells quiet, a few hundred candidates, some overlapping.
        for (int a = 0; a < 3; ++a) {
          for (int i = 0; i < grids[k]; ++i) {
            for (int j = 0; j < grids[k]; ++j) {
              const bool on = rng() % 9 == 0;
              m->Set(a * (classes + 5) + 4, i, j) = on ? obj(rng) : kY3Off;
              // A leading class, so that many candidates also pass as scores.
              if (on && rng() % 2 == 0) m->Set(a * (classes + 5) + 5 + rng() % classes, i, j) = 2.0f + any(rng) * 2;
            }
          }
        }
        dettest::WriteFloats(dir.path() + "/map" + std::to_string(k) + ".f32", m->Values());
        maps.push_back(m);
      }
      std::ostringstream args;
      args << "{\"classes\":" << classes << ",\"thr\":0.1,\"nms_thr\":0.45,\"nms\":" << (nms ? "true" : "false")
           << ",\"w\":416,\"h\":416,\"grids\":[[13,13],[26,26],[52,52]],\"anchors\":[";
      for (int k = 0; k < 3; ++k) {
        args << (k ? "," : "") << "[";
        for (int a = 0; a < 3; ++a) {
          const auto& s = config.anchor_boxes[k][a];
          args << (a ? "," : "") << "[" << s.width << "," << s.height << "]";
        }
        args << "]";
      }
      args << "]}";
      ASSERT_TRUE(Yolov3Oracle("decode", dir.path(), args.str()));
      const auto expected = Yolov3ReadRows(dir.path() + "/out.f64");
      ASSERT_GT(expected.size(), 20u);

      vxa::Yolov3Letterbox box;
      box.input_size = box.source_size = cv::Size(416, 416);
      std::vector<vxa::ObjectDetection> got(1);  // kept in front
      got[0].label = "earlier";
      const auto parsers = vxa::MakeYolov3Parsers(config);
      ASSERT_EQ(vxa::Yolov3DecodeMaps(config, parsers, {maps[0].get(), maps[1].get(), maps[2].get()}, box, nms, got),
                0);
      ASSERT_EQ(got.size(), expected.size() + 1);
      EXPECT_EQ(got[0].label, "earlier");
      for (size_t n = 0; n < expected.size(); ++n) {
        const auto& e = expected[n];
        const auto& d = got[n + 1];
        SCOPED_TRACE(n);
        EXPECT_EQ(d.class_id, static_cast<int>(e[0]));
        EXPECT_EQ(d.label, config.classes[d.class_id]);
        EXPECT_NEAR(d.score, e[1], 2e-6);
        // Source pixels of an unscaled input: right edge x + w - 1 clipped to
        // 415. The size is computed through the grid (anchor x scale / cells x
        // input), which can land a hair under the anchor's own product and
        // truncate one pixel lower.
        const double l = std::max(e[2], 0.0), t = std::max(e[3], 0.0);
        const double r = std::min(e[2] + e[4] - 1, 415.0), b = std::min(e[3] + e[5] - 1, 415.0);
        EXPECT_NEAR(d.box.x, l, 1.001);
        EXPECT_NEAR(d.box.y, t, 1.001);
        EXPECT_NEAR(d.box.width, r - l + 1, 1.001);
        EXPECT_NEAR(d.box.height, b - t + 1, 1.001);
        if (nms) {
          EXPECT_GT(d.score, 0.1f);
          if (n > 0) {
            EXPECT_LE(d.score, got[n].score);
          }
        }
      }
    }
  }
}

TEST(FeatureMapParser, ThresholdTiesAndPlacement) {
  const std::vector<cv::Size2f> anchors = {{100, 50}, {200, 300}, {20, 10}};
  // Objectness exactly at the threshold (logit 0 is 0.5) is kept; just below is not.
  {
    auto m = Y3Quiet(3, 13);
    m->Set(4, 6, 6) = 0.0f;
    m->Set(8 + 4, 7, 7) = -1e-4f;
    Y3Cands c;
    ASSERT_EQ(Y3Parse(vxa::FeatureMapParser(3, 0, 0.5f, anchors), *m, c), 0);
    ASSERT_EQ(c.scores.size(), 1u);
    // Three equal logits: class 0 with a third of the objectness; centre of
    // cell 6 at 6.5 / 13 of the input, the anchor's own size at scale 0.
    EXPECT_EQ(c.ids[0], 0);
    EXPECT_FLOAT_EQ(c.scores[0], 0.5f / 3.0f);
    EXPECT_EQ(c.boxes[0], cv::Rect(208 - 50, 208 - 25, 100, 50));
  }
  // Two largest logits equal: the lower class; a large anchor in cell (0, 0)
  // gives a negative corner, kept as it is.
  {
    auto m = Y3Quiet(3, 26);
    const int b = 2 * 8;
    m->Set(b + 4, 0, 0) = 5.0f;
    m->Set(b + 0, 0, 0) = -4.0f;
    m->Set(b + 1, 0, 0) = -4.0f;
    m->Set(b + 5, 0, 0) = 0.0f;
    m->Set(b + 6, 0, 0) = 2.0f;
    m->Set(b + 7, 0, 0) = 2.0f;
    Y3Cands c;
    c.ids = {9};
    c.boxes = {cv::Rect(1, 2, 3, 4)};
    c.scores = {0.9f};
    ASSERT_EQ(Y3Parse(vxa::FeatureMapParser(3, 1, 0.1f, anchors), *m, c), 0);
    ASSERT_EQ(c.ids.size(), 2u);
    EXPECT_EQ(c.ids[0], 9);
    EXPECT_EQ(c.ids[1], 1);
    EXPECT_LT(c.boxes[1].x, 0);
    EXPECT_LT(c.boxes[1].y, 0);
    EXPECT_EQ(c.boxes[1].width, 20);
    EXPECT_EQ(c.boxes[1].height, 10);
  }
  // Logits far apart: the softmax is taken from the largest, so the winner
  // keeps all the probability instead of overflowing; with the largest
  // first or last.
  for (const auto& logits : {std::vector<float>{0.0f, 100.0f, -3.0f}, std::vector<float>{120.0f, 0.0f, 10.0f}}) {
    auto m = Y3Quiet(3, 13);
    m->Set(4, 2, 3) = 3.0f;
    for (int k = 0; k < 3; ++k) m->Set(5 + k, 2, 3) = logits[static_cast<size_t>(k)];
    Y3Cands c;
    ASSERT_EQ(Y3Parse(vxa::FeatureMapParser(3, 0, 0.1f, anchors), *m, c), 0);
    ASSERT_EQ(c.scores.size(), 1u);
    EXPECT_EQ(c.ids[0], logits[1] > logits[0] ? 1 : 0);
    EXPECT_FLOAT_EQ(c.scores[0], 1.0f / (1.0f + std::exp(-3.0f)));
  }
  // One class: the score is the objectness.
  {
    auto m = Y3Quiet(1, 13);
    m->Set(4, 1, 2) = 2.0f;
    Y3Cands c;
    ASSERT_EQ(Y3Parse(vxa::FeatureMapParser(1, 0, 0.1f, anchors), *m, c), 0);
    ASSERT_EQ(c.scores.size(), 1u);
    EXPECT_FLOAT_EQ(c.scores[0], 1.0f / (1.0f + std::exp(-2.0f)));
  }
}

// A grid of 8 columns and 4 rows on a 256 x 128 input at scale 1 (factor
// 1/16): every position and size is scaled by the cells of its own axis.
// Offsets of 0 put a centre mid-cell and sizes of 0 keep the anchor times
// 2 / 32 / cells x input, so the boxes follow by hand.
TEST(FeatureMapParser, OblongGridsScaleEachAxisByItsOwnCells) {
  const std::vector<cv::Size2f> anchors = {{64, 32}, {48, 40}, {16, 8}};
  auto m = dettest::MakeMap(24, 4, 8);
  for (int a = 0; a < 3; ++a) {
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 8; ++j) m->Set(a * 8 + 4, i, j) = kY3Off;
    }
  }
  struct Plant {
    int row, col, anchor;
    float tx, ty, tw, th;
    cv::Rect want;
  };
  // centre (176, 48), size 64 x 1/16 / 8 x 256 = 128 by 32 x 1/16 / 4 x 128 = 64;
  // centre (240, 16), width e x 16 / 16 / 8 x 256 = 86.99: the halves are
  // taken of the truncated integers (240 - 43, not 240 - 43.49);
  // centre (55.39, 72.61), height e x 40 / 16 / 4 x 128 = 217.46.
  const Plant plants[] = {{1, 5, 0, 0, 0, 0, 0, {112, 16, 128, 64}},
                          {0, 7, 2, 0, 0, 1, 0, {197, 8, 86, 16}},
                          {2, 1, 1, 1, -1, 0, 1, {7, -36, 96, 217}}};
  for (const Plant& p : plants) {
    const int b = p.anchor * 8;
    m->Set(b + 4, p.row, p.col) = 2.0f;
    m->Set(b + 0, p.row, p.col) = p.tx;
    m->Set(b + 1, p.row, p.col) = p.ty;
    m->Set(b + 2, p.row, p.col) = p.tw;
    m->Set(b + 3, p.row, p.col) = p.th;
  }
  Y3Cands c;
  ASSERT_EQ(vxa::FeatureMapParser(3, 1, 0.1f, anchors).Parse(256, 128, *m, c.ids, c.boxes, c.scores), 0);
  // Row by row, then column, then anchor.
  ASSERT_EQ(c.boxes.size(), 3u);
  EXPECT_EQ(c.boxes[0], plants[1].want);
  EXPECT_EQ(c.boxes[1], plants[0].want);
  EXPECT_EQ(c.boxes[2], plants[2].want);
}

TEST(FeatureMapParser, DecodingWantsThreeMapsAndThreeParsers) {
  const vxa::Yolov3DetectionConfig config(vxa::PersonCarDog);
  const auto parsers = vxa::MakeYolov3Parsers(config);
  ASSERT_EQ(parsers.size(), 3u);
  // Objectness that passes everywhere: any map read would give detections.
  auto m0 = dettest::MakeMap(24, 13, 13, 5.0f), m1 = dettest::MakeMap(24, 26, 26, 5.0f);
  vxa::Yolov3Letterbox box;
  box.input_size = box.source_size = cv::Size(416, 416);
  std::vector<vxa::ObjectDetection> got;
  EXPECT_EQ(vxa::Yolov3DecodeMaps(config, parsers, {m0.get(), m1.get()}, box, false, got),
            vxa::DETECTOR_INVALID_OUTPUT_SHAPES);
  EXPECT_EQ(vxa::Yolov3DecodeMaps(config, {parsers[0], parsers[1]}, {m0.get(), m1.get(), m1.get()}, box, false, got),
            vxa::DETECTOR_INVALID_OUTPUT_SHAPES);
  EXPECT_EQ(vxa::Yolov3DecodeMaps(config, parsers, {m0.get(), nullptr, m1.get()}, box, false, got),
            vxa::DETECTOR_GET_MODEL_OUTPUT_FAILED);
  EXPECT_TRUE(got.empty());
}

TEST(FeatureMapParser, QuietEmptyAndMismatchedMaps) {
  const vxa::Yolov3DetectionConfig config(vxa::PersonCarDog);
  const vxa::FeatureMapParser parser(3, 0, 0.1f, config.anchor_boxes[0]);
  Y3Cands c;
  EXPECT_EQ(Y3Parse(parser, *Y3Quiet(3, 13), c), 0);
  EXPECT_TRUE(c.ids.empty());
  EXPECT_EQ(Y3Parse(parser, OwnedMap(24, 0, 0), c), 0);
  EXPECT_TRUE(c.ids.empty());
  // A map without data reads nothing, whatever its shape says.
  struct NoData : vxa::FeatureMap<float> {
    int Channel() const override { return 24; }
    int Width() const override { return 13; }
    int Height() const override { return 13; }
    int ElementSize() const override { return 24 * 13 * 13; }
    float* Ptr() const override { return nullptr; }
    float At(int, int, int, int) const override { return 5.0f; }
  };
  EXPECT_EQ(Y3Parse(parser, NoData(), c), 0);
  EXPECT_TRUE(c.ids.empty());
  // A grid without rows or without columns has nothing to read, whatever
  // its depth says.
  struct Flat : vxa::FeatureMap<float> {
    Flat(int rows, int cols) : rows_(rows), cols_(cols) {}
    int Channel() const override { return 255; }
    int Width() const override { return cols_; }
    int Height() const override { return rows_; }
    int ElementSize() const override { return 0; }
    float* Ptr() const override { return const_cast<float*>(&cell_); }
    float At(int, int, int, int) const override { return 5.0f; }
    int rows_, cols_;
    float cell_ = 5.0f;
  };
  for (const Flat& flat : {Flat(0, 13), Flat(13, 0)}) {
    EXPECT_EQ(Y3Parse(parser, flat, c), 0) << flat.rows_ << " x " << flat.cols_;
    EXPECT_TRUE(c.ids.empty());
  }
  // A map of the 80-class layout read with three classes, and the other way
  // round, is refused: nothing appended even where objectness would pass.
  struct Case {
    int classes, channels;
  };
  for (const Case k : {Case{3, 255}, Case{80, 24}, Case{3, 23}, Case{3, 25}}) {
    SCOPED_TRACE(k.channels);
    auto m = dettest::MakeMap(k.channels, 13, 13, 5.0f);
    const vxa::FeatureMapParser p(k.classes, 0, 0.1f, config.anchor_boxes[0]);
    EXPECT_EQ(Y3Parse(p, *m, c), vxa::DETECTOR_INVALID_OUTPUT_SHAPES);
    EXPECT_TRUE(c.ids.empty());
    EXPECT_TRUE(c.boxes.empty());
    EXPECT_TRUE(c.scores.empty());
  }
}

}  // namespace
