#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "det_test_support.h"
#include "llog/log_capture.h"
#include "detector/mmdetection/heads/anchor_head.h"
#include "detector/mmdetection/heads/fovea_attr_head.h"
#include "detector/mmdetection/heads/mmdet_head_factory.h"
#include "detector/mmdetection/heads/multi_yolox_head.h"
#include "detector/mmdetection/heads/retina_face_head.h"
#include "detector/mmdetection/heads/yolov11_head.h"
#include "detector/mmdetection/heads/yolov5_head.h"
#include "detector/mmdetection/heads/yolov8_head.h"
#include "detector/mmdetection/heads/yolov8_kpt_head.h"
#include "detector/mmdetection/heads/yolox_head.h"

namespace {

using namespace vxa::mmdet;
using dettest::HeadCase;
using dettest::MakeHeadCase;

float Sigmoid(float v) { return 1.0f / (1.0f + std::exp(-v)); }

void Fill(const std::vector<std::shared_ptr<dettest::OwnedMap>>& maps, float v) {
  for (const auto& m : maps) std::fill(m->Values().begin(), m->Values().end(), v);
}

// A record the caller already held, with members no head writes.
vxa::ObjectDetection HeldRecord() {
  vxa::ObjectDetection d;
  d.label = "held";
  d.keypoints = {{1, 2}};
  d.attribute = "kept";
  d.tag = 42;
  return d;
}

void ExpectHeld(const std::vector<vxa::ObjectDetection>& dets) {
  ASSERT_FALSE(dets.empty());
  EXPECT_EQ(dets[0].label, "held");
  EXPECT_EQ(dets[0].keypoints.size(), 1u);
  EXPECT_EQ(dets[0].attribute, "kept");
  EXPECT_EQ(dets[0].tag, 42);
}

std::shared_ptr<BaseHead> Make(const MMDetectionConfig& config, bool kpt_flag = false) {
  std::shared_ptr<BaseHead> head;
  MMDetHeadFactory::GreateHead(config, head, kpt_flag);
  return head;
}

// A one-class pose head on a 64 square whose cells all score low, with
// unit box distances and keypoint maps of the given channel count.
HeadCase QuietKeypointCase(int keypoint_channels) {
  HeadCase hc = MakeHeadCase(KYOLOv8KptHead, 64, 64, 1);
  for (auto& m : hc.extra) *m = dettest::OwnedMap(keypoint_channels, m->Height(), m->Width());
  Fill(hc.score, -10.0f);
  Fill(hc.box, 1.0f);
  return hc;
}

TEST(HeadFactory, TypesAndInvalidNumbers) {
  struct Case {
    int type;
    bool made;
  };
  for (const Case c : {Case{1, true}, Case{2, true}, Case{3, true}, Case{4, true}, Case{5, true}, Case{6, true},
                       Case{7, true}, Case{8, true}, Case{9, true}, Case{11, true}, Case{10, false}, Case{0, false},
                       Case{12, false}, Case{-1, false}}) {
    MMDetectionConfig config = dettest::MakeConfig(KYOLOv8Head, 64, 64, 2, {8, 16, 32}, 0.5f);
    BboxHead head = config.GetBboxHead();
    head.head_type = static_cast<HeadType>(c.type);
    config.bbox_head = head;
    auto previous = std::make_shared<BaseHead>();
    std::shared_ptr<BaseHead> out = previous;
    crv::testing::LogCapture log;
    MMDetHeadFactory::GreateHead(config, out, false);
    EXPECT_EQ(out != previous, c.made) << c.type;
    // A refused type is told as an error.
    EXPECT_EQ(log.ContainsError("Invalid head type"), !c.made) << c.type << log.Text();
    if (c.type >= 3 && c.type <= 5) {
      EXPECT_NE(dynamic_cast<AnchorHead*>(out.get()), nullptr);
    }
  }
  HeadCase multi = MakeHeadCase(KMultiYOLOXHead, 64, 64, 2);
  EXPECT_NE(dynamic_cast<MultiYOLOXHead*>(Make(multi.config).get()), nullptr);
  // A multi-head list whose first entry is no multi-YOLOX head: the single head counts.
  std::vector<BboxHead> heads = multi.config.GetMultiBboxHead();
  heads[0].head_type = KYOLOv8Head;
  multi.config.multi_bbox_heads = heads;
  BboxHead single = multi.config.GetBboxHead();
  single.head_type = KYOLOv11Head;
  multi.config.bbox_head = single;
  EXPECT_NE(dynamic_cast<YOLOv11Head*>(Make(multi.config).get()), nullptr);
}

TEST(BaseHeadRoutines, Delta2BboxCases) {
  const std::vector<float> means = {0, 0, 0, 0}, stds = {1, 1, 1, 1};
  cv::Rect_<double> box;
  BaseHead::Delta2Bbox({0, 0, 15, 15}, {0, 0, 0, 0}, means, stds, 4.1351666f, cv::Size(0, 0), box);
  EXPECT_EQ(box, cv::Rect_<double>(0, 0, 16, 16));
  cv::Rect_<double> big, capped;
  BaseHead::Delta2Bbox({100, 100, 115, 115}, {0, 0, 9, 9}, means, stds, 4.1351666f, cv::Size(0, 0), big);
  BaseHead::Delta2Bbox({100, 100, 115, 115}, {0, 0, 4.1351666f, 4.1351666f}, means, stds, 4.1351666f,
                       cv::Size(0, 0), capped);
  EXPECT_EQ(big, capped);
  EXPECT_LT(big.x, 0.0);
  BaseHead::Delta2Bbox({100, 100, 115, 115}, {0, 0, 9, 9}, means, stds, 4.1351666f, cv::Size(320, 240), box);
  EXPECT_GE(box.x, 0.0);
  EXPECT_LE(box.x + box.width - 1, 319.0);
  EXPECT_LE(box.y + box.height - 1, 239.0);
}

TEST(BaseHeadRoutines, Delta2BboxOfAnOblongAnchorWithMeansAndStds) {
  // numpy in single precision, step by step from the decoding rule.
  cv::Rect_<double> box;
  BaseHead::Delta2Bbox({10, 20, 49, 39}, {0.5f, -0.25f, 0.3f, -0.2f}, {0.1f, 0.2f, 0.05f, -0.05f},
                       {0.1f, 0.1f, 0.2f, 0.2f}, 4.135f, cv::Size(0, 0), box);
  EXPECT_NEAR(box.x, 13.6744384765625, 1e-4);
  EXPECT_NEAR(box.y, 24.360689163208008, 1e-4);
  EXPECT_NEAR(box.width, 44.651123046875, 1e-4);
  EXPECT_NEAR(box.height, 18.278623580932617, 1e-4);
}

TEST(BaseHeadRoutines, ClassBandsSpanEveryBoxWhateverItsOrder) {
  // The far box comes first; the class-1 box copies the near one. Shifted by
  // less than the whole spread, it would touch the far box and, at an IoU
  // threshold of 0, be suppressed by it.
  std::vector<cv::Rect_<double>> boxes = {{100, 0, 10, 10}, {0, 0, 10, 10}, {0, 0, 10, 10}};
  const std::vector<cv::Rect_<double>> before = boxes;
  std::vector<int> keep;
  BaseHead::MultiClassNMS(boxes, {0.9f, 0.8f, 0.7f}, {0, 0, 1}, 100, 0.1f, 0.0f, 0, keep);
  EXPECT_EQ(keep, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(boxes, before);
}

TEST(BaseHeadRoutines, FeatureSizesAreTheCeilingOfTheInputOverTheStride) {
  EXPECT_EQ(BaseHead::FeatureSizes({1, 8, 16, 32}, 100, 1),
            (std::vector<cv::Size>{{100, 1}, {13, 1}, {7, 1}, {4, 1}}));
  // Strides below 1 or not numbers, and inputs of no width or height, give no grid.
  EXPECT_EQ(BaseHead::FeatureSizes({0.5f, std::nanf(""), 8}, 100, 50),
            (std::vector<cv::Size>{{0, 0}, {0, 0}, {13, 7}}));
  EXPECT_EQ(BaseHead::FeatureSizes({8}, 0, 50), (std::vector<cv::Size>{{0, 0}}));
  EXPECT_EQ(BaseHead::FeatureSizes({8}, 50, 0), (std::vector<cv::Size>{{0, 0}}));
}

TEST(BaseHeadRoutines, UnansweredFormsLeaveOutputs) {
  HeadCase hc = MakeHeadCase(KYOLOv8Head, 64, 64, 2);
  AnchorHead anchor(hc.config);
  std::vector<vxa::ObjectDetection> dets = {HeldRecord()};
  EXPECT_EQ(anchor.GetBboxes(hc.Score(), hc.Extra(), hc.Box(), dets, true, false), 0);
  EXPECT_EQ(dets.size(), 1u);
  YOLOv8Head v8(hc.config);
  // The multi-head form, which neither head answers.
  for (BaseHead* head : {static_cast<BaseHead*>(&anchor), static_cast<BaseHead*>(&v8)}) {
    EXPECT_EQ(head->GetBboxes(hc.Score(), hc.Extra(), hc.Box(), 0, dets, true), 0);
    ASSERT_EQ(dets.size(), 1u);
    ExpectHeld(dets);
  }
  // Lists the caller filled stay as they were, entries included.
  const std::vector<std::vector<cv::Rect_<double>>> held_boxes(2, {cv::Rect_<double>(1, 2, 3, 4)});
  const std::vector<std::vector<float>> held_scores(2, {0.5f});
  const std::vector<std::vector<int>> held_keep(2, {0});
  std::vector<std::vector<cv::Rect_<double>>> boxes = held_boxes;
  std::vector<std::vector<float>> scores = held_scores;
  std::vector<std::vector<int>> keep = held_keep;
  EXPECT_EQ(v8.GetBboxes(hc.Score(), hc.Box(), true, boxes, scores, keep), 0);
  EXPECT_EQ(boxes, held_boxes);
  EXPECT_EQ(scores, held_scores);
  EXPECT_EQ(keep, held_keep);
}

TEST(Yolov8Head, PlantedCellAppendedAfterHeldRecords) {
  HeadCase hc = MakeHeadCase(KYOLOv8Head, 64, 64, 3);
  Fill(hc.score, -10.0f);
  Fill(hc.box, 1.0f);
  hc.score[1]->Set(1, 2, 1) = 5.0f;
  for (int j = 0; j < 4; ++j) hc.box[1]->Set(j, 2, 1) = 0.5f * (j + 1);
  auto head = Make(hc.config);
  std::vector<vxa::ObjectDetection> dets = {HeldRecord(), HeldRecord()};
  ASSERT_EQ(head->GetBboxes(hc.Score(), hc.Extra(), hc.Box(), dets, true, false), 0);
  ExpectHeld(dets);
  ASSERT_EQ(dets.size(), 3u);
  EXPECT_EQ(dets[1].label, "held");
  EXPECT_EQ(dets[2].class_id, 1);
  EXPECT_EQ(dets[2].label, "c1");
  EXPECT_FLOAT_EQ(dets[2].score, Sigmoid(5.0f));
  EXPECT_EQ(dets[2].box, cv::Rect_<double>(16, 24, 32, 48));
  // Without suppression every cell gives a record: 8x8 + 4x4 + 2x2.
  dets.clear();
  ASSERT_EQ(head->GetBboxes(hc.Score(), hc.Extra(), hc.Box(), dets, false, false), 0);
  EXPECT_EQ(dets.size(), 84u);
  // Equal greatest logits take the lower class; a panorama box left of 0 wraps.
  hc.score[0]->Set(0, 0, 0) = 2.0f;
  hc.score[0]->Set(2, 0, 0) = 2.0f;
  dets.clear();
  ASSERT_EQ(head->GetBboxes(hc.Score(), hc.Extra(), hc.Box(), dets, false, true), 0);
  EXPECT_EQ(dets[0].class_id, 0);
  EXPECT_DOUBLE_EQ(dets[0].box.x, 4.0 - 8.0 + 64.0);
  EXPECT_DOUBLE_EQ(dets[0].box.width, 16.0);
  EXPECT_DOUBLE_EQ(dets[1].box.x, 4.0);  // x1 right of 0 stays
}

TEST(Yolov8Head, MapsThatDoNotFitAreRefused) {
  struct Case {
    const char* what;
    int level, channels, height, width;
    bool drop_box, null_map, extra_level;
  };
  const Case cases[] = {
      {"taller class map", 0, 3, 9, 8, false, false, false},
      {"narrower class map", 1, 3, 4, 3, false, false, false},
      {"fewer class channels", 2, 2, 2, 2, false, false, false},
      {"missing box level", 0, 3, 8, 8, true, false, false},
      {"null map", 1, 3, 4, 4, false, true, false},
      {"more levels than strides", 0, 3, 8, 8, false, false, true},
  };
  for (const Case& c : cases) {
    HeadCase hc = MakeHeadCase(KYOLOv8Head, 64, 64, 3);
    auto score = hc.Score();
    auto box = hc.Box();
    if (c.null_map) {
      score[c.level] = nullptr;
    } else {
      score[c.level] = dettest::MakeMap(c.channels, c.height, c.width);
    }
    if (c.drop_box) box.pop_back();
    if (c.extra_level) {
      score.push_back(dettest::MakeMap(3, 1, 1));
      box.push_back(dettest::MakeMap(4, 1, 1));
    }
    for (const HeadType t : {KYOLOv8Head, KYOLOv11Head, KYOLOv8KptHead}) {
      HeadCase cfg = MakeHeadCase(t, 64, 64, 3);
      auto head = Make(cfg.config);
      std::vector<vxa::ObjectDetection> dets = {HeldRecord()};
      EXPECT_EQ(head->GetBboxes(score, cfg.Extra(), box, dets, true, false), vxa::DETECTOR_INVALID_OUTPUT_SHAPES)
          << c.what << " type " << t;
      EXPECT_EQ(dets.size(), 1u);
    }
  }
  // An empty list decodes nothing; a zero-size input refuses any map.
  HeadCase hc = MakeHeadCase(KYOLOv8Head, 64, 64, 3);
  auto head = Make(hc.config);
  std::vector<vxa::ObjectDetection> dets;
  EXPECT_EQ(head->GetBboxes({}, {}, {}, dets, true, false), 0);
  EXPECT_TRUE(dets.empty());
  HeadCase zero = MakeHeadCase(KYOLOv8Head, 0, 0, 3);
  EXPECT_EQ(Make(zero.config)->GetBboxes(hc.Score(), {}, hc.Box(), dets, true, false),
            vxa::DETECTOR_INVALID_OUTPUT_SHAPES);
  // A head of no classes has no score to read, whatever maps it is given.
  for (const HeadType t : {KYOLOv8Head, KYOLOv11Head, KYOLOv8KptHead}) {
    HeadCase none = MakeHeadCase(t, 64, 64, 0);
    EXPECT_EQ(Make(none.config)->GetBboxes(none.Score(), none.Extra(), none.Box(), dets, true, false),
              vxa::DETECTOR_INVALID_OUTPUT_SHAPES)
        << t;
  }
  EXPECT_TRUE(dets.empty());
}

TEST(Heads, EveryHeadAppendsAndRefusesAMisfitMap) {
  for (const HeadType t : {KYOLOXHead, KFoveaAttrHead, KRetinaFaceHead, KYOLOv5Head, KYOLOv8Head, KYOLOv8KptHead,
                           KYOLOv11Head, KMultiYOLOXHead}) {
    HeadCase hc = MakeHeadCase(t, 96, 64, 2);
    // Scores that pass every threshold, boxes spread by the priors.
    Fill(hc.score, t == KYOLOv5Head ? 0.9f : 2.0f);
    Fill(hc.extra, t == KYOLOv5Head ? 0.9f : 2.0f);
    if (t == KRetinaFaceHead) {
      for (const auto& m : hc.score) {
        for (int a = 0; a < 2; ++a) {
          for (int y = 0; y < m->Height(); ++y) {
            for (int x = 0; x < m->Width(); ++x) m->Set(2 * a + 1, y, x) = -2.0f;
          }
        }
      }
    }
    if (t == KYOLOv5Head) Fill(hc.box, 0.5f);
    auto head = Make(hc.config);
    ASSERT_TRUE(head) << t;
    std::vector<vxa::ObjectDetection> dets = {HeldRecord()};
    const int rc = t == KMultiYOLOXHead ? head->GetBboxes(hc.Score(), hc.Extra(), hc.Box(), 0, dets, true)
                                        : head->GetBboxes(hc.Score(), hc.Extra(), hc.Box(), dets, true, false);
    ASSERT_EQ(rc, 0) << t;
    ExpectHeld(dets);
    EXPECT_GT(dets.size(), 1u) << t;
    for (size_t i = 1; i < dets.size(); ++i) EXPECT_NE(dets[i].label, "held") << t;
    // The box map of level 1 one row short.
    auto box = hc.Box();
    box[1] = dettest::MakeMap(box[1]->Channel(), box[1]->Height() - 1, box[1]->Width());
    std::vector<vxa::ObjectDetection> before = dets;
    const int bad = t == KMultiYOLOXHead ? head->GetBboxes(hc.Score(), hc.Extra(), box, 0, dets, true)
                                         : head->GetBboxes(hc.Score(), hc.Extra(), box, dets, true, false);
    EXPECT_EQ(bad, vxa::DETECTOR_INVALID_OUTPUT_SHAPES) << t;
    EXPECT_EQ(dets.size(), before.size()) << t;
    // Extra maps with too few channels.
    if (!hc.extra.empty()) {
      auto extra = hc.Extra();
      extra[0] = dettest::MakeMap(t == KYOLOv8KptHead ? 50 : 0, extra[0]->Height(), extra[0]->Width());
      const int e = t == KMultiYOLOXHead ? head->GetBboxes(hc.Score(), extra, hc.Box(), 0, dets, true)
                                         : head->GetBboxes(hc.Score(), extra, hc.Box(), dets, true, false);
      if (t == KYOLOv8KptHead) {
        EXPECT_EQ(e, 0);  // 50 channels: 16 keypoints, but level 1 still has 51
      } else {
        EXPECT_EQ(e, vxa::DETECTOR_INVALID_OUTPUT_SHAPES) << t;
      }
    }
  }
}

TEST(Heads, NonFiniteScoresNeverSurviveSuppression) {
  for (const HeadType t : {KYOLOXHead, KFoveaAttrHead, KYOLOv5Head, KYOLOv8Head, KYOLOv8KptHead, KYOLOv11Head}) {
    HeadCase hc = MakeHeadCase(t, 64, 64, 2);
    Fill(hc.score, std::numeric_limits<float>::quiet_NaN());
    Fill(hc.extra, std::numeric_limits<float>::infinity());
    Fill(hc.box, std::numeric_limits<float>::infinity());
    auto head = Make(hc.config);
    std::vector<vxa::ObjectDetection> dets;
    EXPECT_EQ(head->GetBboxes(hc.Score(), hc.Extra(), hc.Box(), dets, true, true), 0) << t;
    for (const auto& d : dets) EXPECT_FALSE(std::isnan(d.score)) << t;
  }
}

TEST(Heads, LabelsPastTheClassListAreEmpty) {
  HeadCase hc = MakeHeadCase(KYOLOXHead, 64, 64, 3);
  hc.config.classes = {"only"};
  Fill(hc.score, -5.0f);
  hc.score[0]->Set(2, 1, 1) = 4.0f;
  std::vector<vxa::ObjectDetection> dets;
  ASSERT_EQ(Make(hc.config)->GetBboxes(hc.Score(), hc.Extra(), hc.Box(), dets, true, false), 0);
  ASSERT_EQ(dets.size(), 1u);
  EXPECT_EQ(dets[0].class_id, 2);
  EXPECT_EQ(dets[0].label, "");
}

TEST(YoloxHead, PlantedCellsAndPartCases) {
  HeadCase hc = MakeHeadCase(KYOLOXHead, 64, 64, 2);
  Fill(hc.score, -10.0f);
  Fill(hc.extra, -10.0f);
  hc.score[0]->Set(0, 3, 2) = 1.0f;
  hc.score[0]->Set(1, 3, 2) = 3.0f;
  hc.extra[0]->Set(0, 3, 2) = 0.0f;
  hc.box[0]->Set(2, 3, 2) = std::log(2.0f);
  std::vector<vxa::ObjectDetection> dets;
  auto head = Make(hc.config);
  ASSERT_EQ(head->GetBboxes(hc.Score(), hc.Extra(), hc.Box(), dets, true, true), 0);
  ASSERT_EQ(dets.size(), 1u);
  EXPECT_EQ(dets[0].class_id, 1);
  EXPECT_NEAR(dets[0].score, 0.5f * Sigmoid(3.0f), 1e-6);
  // Zero prior offset, stride 8, cell (x 2, y 3): centre (16, 24), width doubled.
  EXPECT_NEAR(dets[0].box.x, 8.0, 1e-5);
  EXPECT_NEAR(dets[0].box.y, 20.0, 1e-5);
  EXPECT_NEAR(dets[0].box.width, 16.0, 1e-5);
  EXPECT_NEAR(dets[0].box.height, 8.0, 1e-5);
  // Equal greatest logits: the lower class wins.
  hc.score[0]->Set(0, 6, 5) = 2.0f;
  hc.score[0]->Set(1, 6, 5) = 2.0f;
  hc.extra[0]->Set(0, 6, 5) = 0.0f;
  dets.clear();
  ASSERT_EQ(head->GetBboxes(hc.Score(), hc.Extra(), hc.Box(), dets, true, true), 0);
  ASSERT_EQ(dets.size(), 2u);
  EXPECT_EQ(dets[1].class_id, 0);
  EXPECT_NEAR(dets[1].score, 0.5f * Sigmoid(2.0f), 1e-6);
  // A box left of 0 stays there: this head has no panorama wrap.
  hc.box[0]->Set(0, 0, 0) = -3.0f;
  dets.clear();
  ASSERT_EQ(head->GetBboxes(hc.Score(), hc.Extra(), hc.Box(), dets, false, true), 0);
  EXPECT_EQ(dets.size(), 84u);
  EXPECT_LT(dets[0].box.x, 0.0);
}

TEST(Yolov5Head, PlantedAnchor) {
  MMDetectionConfig config = dettest::MakeConfig(KYOLOv5Head, 32, 32, 2, {8, 16}, 0.5f);
  BboxHead head = config.GetBboxHead();
  head.anchor_base_sizes = {10, 13, 30, 61};
  config.bbox_head = head;
  auto cls0 = dettest::MakeMap(2, 4, 4), cls1 = dettest::MakeMap(2, 2, 2);
  auto obj0 = dettest::MakeMap(1, 4, 4), obj1 = dettest::MakeMap(1, 2, 2);
  auto box0 = dettest::MakeMap(4, 4, 4, 0.5f), box1 = dettest::MakeMap(4, 2, 2, 0.5f);
  cls0->Set(0, 1, 2) = 0.2f;
  cls0->Set(1, 1, 2) = 0.9f;
  obj0->Set(0, 1, 2) = 0.5f;
  box1->Set(2, 0, 0) = 1.0f;  // four times the anchor width
  obj1->Set(0, 0, 0) = 0.8f;
  cls1->Set(0, 0, 0) = 0.5f;
  cls1->Set(1, 0, 0) = 0.5f;
  auto h = Make(config);
  std::vector<vxa::ObjectDetection> dets;
  ASSERT_EQ(h->GetBboxes({cls0, cls1}, {obj0, obj1}, {box0, box1}, dets, true, false), 0);
  ASSERT_EQ(dets.size(), 2u);
  EXPECT_EQ(dets[0].class_id, 1);
  EXPECT_FLOAT_EQ(dets[0].score, 0.45f);
  EXPECT_EQ(dets[0].box, cv::Rect_<double>(15, 5.5, 10, 13));  // the anchor box itself
  EXPECT_EQ(dets[1].class_id, 0);                              // tie: lower class
  EXPECT_FLOAT_EQ(dets[1].score, 0.4f);
  EXPECT_EQ(dets[1].box, cv::Rect_<double>(8 - 60, 8 - 30.5, 120, 61));
  // A panorama wraps a box whose left edge is left of 0; one exactly at 0 stays.
  box0->Set(0, 1, 2) = -0.4375f;  // x1 = -15 + 20 - 5 = 0
  dets.clear();
  ASSERT_EQ(h->GetBboxes({cls0, cls1}, {obj0, obj1}, {box0, box1}, dets, true, true), 0);
  ASSERT_EQ(dets.size(), 2u);
  EXPECT_EQ(dets[0].box, cv::Rect_<double>(0, 5.5, 10, 13));
  EXPECT_EQ(dets[1].box, cv::Rect_<double>(8 - 60 + 32, 8 - 30.5, 120, 61));
  box0->Set(0, 1, 2) = 0.5f;
  // Fewer class channels than classes: no anchor, no candidate.
  auto one = dettest::MakeMap(1, 4, 4);
  dets.clear();
  EXPECT_EQ(h->GetBboxes({one, cls1}, {obj0, obj1}, {box0, box1}, dets, false, false), 0);
  EXPECT_TRUE(dets.empty());
  // Two anchors' channels against one configured anchor: refused.
  EXPECT_EQ(h->GetBboxes({dettest::MakeMap(4, 4, 4), cls1}, {obj0, obj1}, {box0, box1}, dets, false, false),
            vxa::DETECTOR_INVALID_OUTPUT_SHAPES);
}

TEST(Yolov8KptHead, KeypointsOfSurvivorsOnly) {
  HeadCase hc = QuietKeypointCase(6);
  // Level 1, row 0, column 0: the first cell of level 1 (cell index 64).
  hc.score[1]->Set(0, 0, 0) = 4.0f;
  hc.box[1]->Set(0, 0, 0) = 1.5f;  // x1 = 8 - 24 < 0: wrapped on a panorama
  hc.extra[1]->Set(0, 0, 0) = 0.25f;
  hc.extra[1]->Set(1, 0, 0) = -0.25f;
  hc.extra[1]->Set(2, 0, 0) = 0.0f;
  hc.extra[1]->Set(3, 0, 0) = 1.0f;
  hc.extra[1]->Set(5, 0, 0) = 2.0f;
  auto head = Make(hc.config);
  for (const bool wrap : {false, true}) {
    std::vector<vxa::ObjectDetection> dets = {HeldRecord()};
    ASSERT_EQ(head->GetBboxes(hc.Score(), hc.Extra(), hc.Box(), dets, true, wrap), 0);
    ASSERT_EQ(dets.size(), 2u);
    ExpectHeld(dets);
    const vxa::ObjectDetection& d = dets[1];
    ASSERT_EQ(d.keypoints.size(), 2u);
    const float shift = wrap ? 64.0f : 0.0f;
    EXPECT_FLOAT_EQ(d.keypoints[0].x, 8.0f + shift);  // px + (2 kx - 0.5) s
    EXPECT_FLOAT_EQ(d.keypoints[0].y, 8.0f - 16.0f);
    EXPECT_FLOAT_EQ(d.keypoints[1].x, 8.0f + 24.0f + shift);
    EXPECT_FLOAT_EQ(d.keypoint_scores[0], 0.5f);
    EXPECT_FLOAT_EQ(d.keypoint_scores[1], Sigmoid(2.0f));
    EXPECT_DOUBLE_EQ(d.box.x, wrap ? 8.0 - 24.0 + 64.0 : 8.0 - 24.0);
  }
  std::vector<vxa::ObjectDetection> all;
  ASSERT_EQ(head->GetBboxes(hc.Score(), hc.Extra(), hc.Box(), all, false, false), 0);
  EXPECT_EQ(all.size(), 84u);
  for (const auto& d : all) EXPECT_TRUE(d.keypoints.empty());
  // Fewer than three channels: no keypoints, records still made.
  for (auto& m : hc.extra) *m = dettest::OwnedMap(2, m->Height(), m->Width());
  all.clear();
  ASSERT_EQ(head->GetBboxes(hc.Score(), hc.Extra(), hc.Box(), all, true, false), 0);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_TRUE(all[0].keypoints.empty());
}

TEST(Yolov11Head, CrossClassPairAndScoreOrder) {
  // Classes 4 and 5 in neighbouring cells: 8-wide boxes only touch, 16-wide
  // ones overlap by a third; both pass the class-aware step either way.
  for (const bool overlap : {true, false}) {
    HeadCase hc = MakeHeadCase(KYOLOv11Head, 64, 64, 7);
    Fill(hc.score, -10.0f);
    Fill(hc.box, 0.5f);
    hc.score[0]->Set(4, 1, 1) = 3.0f;
    hc.score[0]->Set(5, 1, 2) = 2.0f;
    hc.score[0]->Set(1, 5, 5) = 4.0f;
    if (overlap) {
      for (int j = 0; j < 4; ++j) {
        hc.box[0]->Set(j, 1, 1) = 1.0f;
        hc.box[0]->Set(j, 1, 2) = 1.0f;
      }
    }
    std::vector<vxa::ObjectDetection> dets;
    ASSERT_EQ(Make(hc.config)->GetBboxes(hc.Score(), hc.Extra(), hc.Box(), dets, true, false), 0);
    ASSERT_EQ(dets.size(), overlap ? 2u : 3u);
    for (size_t i = 1; i < dets.size(); ++i) EXPECT_GE(dets[i - 1].score, dets[i].score);
    EXPECT_EQ(dets[0].class_id, 1);
    EXPECT_EQ(dets[1].class_id, 4);
    if (!overlap) {
      EXPECT_EQ(dets[2].class_id, 5);
    }
  }
  EXPECT_FLOAT_EQ(YOLOv11Head::CalculateIoU({0, 0, 10, 10}, {5, 0, 10, 10}), 50.0f / 150.0f);
  EXPECT_FLOAT_EQ(YOLOv11Head::CalculateIoU({0, 0, 10, 10}, {20, 0, 10, 10}), 0.0f);
  EXPECT_FLOAT_EQ(YOLOv11Head::CalculateIoU({0, 0, 10, 10}, {0, 0, 10, 10}), 1.0f);
}

TEST(Yolov11Head, WithoutSuppressionMatchesYolov8) {
  HeadCase hc = MakeHeadCase(KYOLOv11Head, 64, 64, 6);
  std::mt19937 rng(5);
  for (auto& m : hc.score) m = dettest::RandomMap(m->Channel(), m->Height(), m->Width(), rng, -4, 4);
  for (auto& m : hc.box) m = dettest::RandomMap(m->Channel(), m->Height(), m->Width(), rng, 0, 3);
  std::vector<vxa::ObjectDetection> a, b;
  ASSERT_EQ(YOLOv11Head(hc.config).GetBboxes(hc.Score(), {}, hc.Box(), a, false, true), 0);
  ASSERT_EQ(YOLOv8Head(hc.config).GetBboxes(hc.Score(), {}, hc.Box(), b, false, true), 0);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].box, b[i].box);
    EXPECT_EQ(a[i].class_id, b[i].class_id);
  }
}

TEST(MultiYoloxHead, PerHeadClassesAndThresholds) {
  HeadCase hc = MakeHeadCase(KMultiYOLOXHead, 64, 64, 2);
  hc.config.head_detection_params[0].score_threshold = 0.2f;
  hc.config.head_detection_params[1].score_threshold = 0.3f;
  auto head = Make(hc.config);
  // Head 1: strides 16 and 32, one class.
  auto cls0 = dettest::MakeMap(1, 4, 4, -10.0f), cls1 = dettest::MakeMap(1, 2, 2, -10.0f);
  auto obj0 = dettest::MakeMap(1, 4, 4, 0.0f), obj1 = dettest::MakeMap(1, 2, 2, 0.0f);
  auto box0 = dettest::MakeMap(4, 4, 4), box1 = dettest::MakeMap(4, 2, 2);
  cls0->Set(0, 1, 1) = 0.0f;  // score 0.25: above head 0's threshold only
  cls1->Set(0, 0, 0) = 10.0f;
  std::vector<vxa::ObjectDetection> dets;
  ASSERT_EQ(head->GetBboxes({cls0, cls1}, {obj0, obj1}, {box0, box1}, 1, dets, true), 0);
  ASSERT_EQ(dets.size(), 1u);
  EXPECT_EQ(dets[0].label, "h1c0");
  EXPECT_EQ(dets[0].box, cv::Rect_<double>(-16, -16, 32, 32));  // zero offset: centred on (0, 0)
  // Head 0 with the same kind of cell: label 0, score 0.25, kept at 0.2.
  Fill(hc.score, -10.0f);
  hc.score[0]->Set(1, 3, 2) = 0.0f;
  hc.score[0]->Set(0, 3, 2) = 0.0f;
  dets.clear();
  ASSERT_EQ(head->GetBboxes(hc.Score(), hc.Extra(), hc.Box(), 0, dets, true), 0);
  ASSERT_EQ(dets.size(), 1u);
  EXPECT_EQ(dets[0].label, "h0c0");
  EXPECT_FLOAT_EQ(dets[0].score, 0.25f);
  EXPECT_EQ(dets[0].box, cv::Rect_<double>(12, 20, 8, 8));
  // Every one of the cell's four box values moves or sizes its box: centre
  // (2 + 0.5) x 8, (3 - 0.25) x 8, width 8 e^ln2, height 8 e^0.5.
  const float box_values[4] = {0.5f, -0.25f, std::log(2.0f), 0.5f};
  for (int k = 0; k < 4; ++k) hc.box[0]->Set(k, 3, 2) = box_values[k];
  dets.clear();
  ASSERT_EQ(head->GetBboxes(hc.Score(), hc.Extra(), hc.Box(), 0, dets, true), 0);
  ASSERT_EQ(dets.size(), 1u);
  const float tall = 8.0f * std::exp(0.5f);
  EXPECT_NEAR(dets[0].box.x, 20.0 - 8.0, 1e-5);
  EXPECT_NEAR(dets[0].box.y, 22.0 - 0.5 * tall, 1e-5);
  EXPECT_NEAR(dets[0].box.width, 16.0, 1e-5);
  EXPECT_NEAR(dets[0].box.height, tall, 1e-5);
  EXPECT_EQ(head->GetBboxes(hc.Score(), hc.Extra(), hc.Box(), 2, dets, true), vxa::DETECTOR_INVALID_PARAMETERS);
  EXPECT_EQ(head->GetBboxes(hc.Score(), hc.Extra(), hc.Box(), -1, dets, true), vxa::DETECTOR_INVALID_PARAMETERS);
}

TEST(RetinaFaceHead, ThresholdLandmarksAndSuppression) {
  MMDetectionConfig config = dettest::MakeConfig(KRetinaFaceHead, 32, 32, 1, {16}, 0.5f);
  BboxHead head = config.GetBboxHead();
  head.anchor_scales = {1};
  head.anchor_ratios = {1};
  head.num_keypoints = 1;
  head.keypoint_variance = 0.1f;
  head.target_means = {0, 0, 0, 0};
  head.target_stds = {1, 1, 1, 1};
  config.bbox_head = head;
  config.classes = {"face"};
  auto score = dettest::MakeMap(2, 2, 2, 0.0f), box = dettest::MakeMap(4, 2, 2), lmk = dettest::MakeMap(2, 2, 2);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 2; ++x) score->Set(1, y, x) = 5.0f;
  }
  score->Set(1, 0, 0) = 0.0f;  // p = 0.5 at cell (0, 0)
  lmk->Set(0, 0, 0) = 1.0f;
  lmk->Set(1, 0, 0) = -1.0f;
  for (const float thr : {0.5f, 0.5001f}) {
    config.detection_params.score_threshold = thr;
    auto h = Make(config);
    std::vector<vxa::ObjectDetection> dets;
    ASSERT_EQ(h->GetBboxes({score}, {lmk}, {box}, dets, false, false), 0);
    ASSERT_EQ(dets.size(), thr == 0.5f ? 1u : 0u);
    if (!dets.empty()) {
      EXPECT_EQ(dets[0].label, "face");
      EXPECT_EQ(dets[0].box, cv::Rect_<double>(0, 0, 16, 16));
      ASSERT_EQ(dets[0].keypoints.size(), 1u);
      EXPECT_FLOAT_EQ(dets[0].keypoints[0].x, 7.5f + 1.5f);
      EXPECT_FLOAT_EQ(dets[0].keypoints[0].y, 7.5f - 1.5f);
    }
    dets.clear();
    ASSERT_EQ(h->GetBboxes({score}, {lmk}, {box}, dets, true, false), 0);
    EXPECT_TRUE(dets.empty());
  }
  // Two overlapping faces: the better one keeps its own landmarks.
  config.detection_params.score_threshold = 0.5f;
  auto s2 = dettest::MakeMap(2, 2, 2, 0.0f);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 2; ++x) s2->Set(1, y, x) = 5.0f;
  }
  s2->Set(0, 0, 0) = 4.0f;
  s2->Set(1, 0, 0) = 0.0f;
  s2->Set(0, 0, 1) = 3.0f;
  s2->Set(1, 0, 1) = 0.0f;
  auto b2 = dettest::MakeMap(4, 2, 2);
  b2->Set(0, 0, 1) = -0.9f;  // moved onto the first face
  auto l2 = dettest::MakeMap(2, 2, 2);
  l2->Set(0, 0, 1) = 3.0f;
  std::vector<vxa::ObjectDetection> dets;
  ASSERT_EQ(Make(config)->GetBboxes({s2}, {l2}, {b2}, dets, true, false), 0);
  ASSERT_EQ(dets.size(), 1u);
  EXPECT_FLOAT_EQ(dets[0].keypoints[0].x, 7.5f);
  // A first score map of one channel yields nothing.
  dets.clear();
  ASSERT_EQ(Make(config)->GetBboxes({dettest::MakeMap(1, 2, 2)}, {l2}, {b2}, dets, false, false), 0);
  EXPECT_TRUE(dets.empty());
}

TEST(FoveaAttrHead, AttributeLabelsAndCounts) {
  MMDetectionConfig config = dettest::MakeConfig(KFoveaAttrHead, 16, 16, 2, {8}, 0.5f);
  BboxHead head = config.GetBboxHead();
  head.base_edges = {4};
  head.attr_class_counts = {2, 3};
  head.attr_class_names = {{"open", "closed"}, {"a", "b", "c"}};
  config.bbox_head = head;
  config.classes = {"door", "window"};
  auto cls = dettest::MakeMap(2, 2, 2, -10.0f), attr = dettest::MakeMap(5, 2, 2), box = dettest::MakeMap(4, 2, 2);
  cls->Set(0, 0, 1) = 2.0f;
  attr->Set(1, 0, 1) = 3.0f;
  cls->Set(0, 1, 0) = -2.95f;  // sigmoid below 0.05
  auto h = Make(config);
  std::vector<vxa::ObjectDetection> dets = {HeldRecord()};
  ASSERT_EQ(h->GetBboxes({cls}, {attr}, {box}, dets, true, false), 0);
  ASSERT_EQ(dets.size(), 2u);
  ExpectHeld(dets);
  EXPECT_EQ(dets[1].label, "door(closed)");
  EXPECT_EQ(dets[1].attribute, "closed");
  EXPECT_FLOAT_EQ(dets[1].attribute_score, 1.0f / (1.0f + std::exp(-3.0f)));
  EXPECT_EQ(dets[1].box, cv::Rect_<double>(8, 0, 9, 9));
  dets.clear();
  ASSERT_EQ(h->GetBboxes({cls}, {attr}, {box}, dets, false, false), 0);
  EXPECT_EQ(dets.size(), 4u);
  EXPECT_EQ(dets[0].label, "door(open)");  // equal logits: class 0, attribute 0
  // Attribute maps with fewer channels than the attributes need: refused.
  EXPECT_EQ(h->GetBboxes({cls}, {dettest::MakeMap(4, 2, 2)}, {box}, dets, false, false),
            vxa::DETECTOR_INVALID_OUTPUT_SHAPES);
}

TEST(AnchorHead, SigmoidAndSoftmaxCandidates) {
  for (const bool sigmoid : {true, false}) {
    MMDetectionConfig config = dettest::MakeConfig(KAnchorAHead, 64, 64, 3, {16}, 0.5f);
    BboxHead head = config.GetBboxHead();
    head.use_sigmoid_cls = sigmoid;
    head.anchor_scales = {2};
    head.anchor_ratios = {1};
    head.target_means = {0, 0, 0, 0};
    head.target_stds = {1, 1, 1, 1};
    config.bbox_head = head;
    config.detection_params.score_threshold = 0.5f;
    const int c = sigmoid ? 2 : 3;
    auto cls = dettest::MakeMap(c, 4, 4, -10.0f), reg = dettest::MakeMap(4, 4, 4);
    if (sigmoid) {
      cls->Set(1, 1, 1) = 3.0f;
      cls->Set(0, 2, 2) = 0.0f;     // exactly the logit threshold: dropped
      cls->Set(0, 3, 3) = 0.0001f;  // just above: kept
    } else {
      cls->Set(1, 1, 1) = 5.0f;
      cls->Set(2, 2, 2) = 20.0f;  // background last never wins
    }
    auto h = Make(config);
    std::vector<std::vector<cv::Rect_<double>>> boxes(2);
    std::vector<std::vector<float>> scores(2);
    std::vector<std::vector<int>> keep(2);
    ASSERT_EQ(h->GetBboxes({cls}, {reg}, true, boxes, scores, keep), 0);
    ASSERT_EQ(scores[1].size(), 1u) << sigmoid;
    EXPECT_EQ(boxes[1][0], cv::Rect_<double>(8, 8, 32, 32));
    EXPECT_EQ(keep[1], std::vector<int>{0});
    EXPECT_EQ(scores[0].size(), sigmoid ? 1u : 0u);
    if (sigmoid) {
      EXPECT_GT(scores[0][0], 0.5f);
    }
    // Too few result lists for the classes: refused, nothing read.
    std::vector<std::vector<cv::Rect_<double>>> b1(1);
    std::vector<std::vector<float>> s1(1);
    std::vector<std::vector<int>> k1(1);
    EXPECT_EQ(h->GetBboxes({cls}, {reg}, true, b1, s1, k1), vxa::DETECTOR_INVALID_PARAMETERS);
    // Only the kept-index lists short: refused too, not written past.
    std::vector<std::vector<int>> k_short(1);
    EXPECT_EQ(h->GetBboxes({cls}, {reg}, true, boxes, scores, k_short), vxa::DETECTOR_INVALID_PARAMETERS);
    EXPECT_TRUE(k_short[0].empty());
    // A grid that differs from the configuration's.
    for (auto& l : boxes) l.clear();
    for (auto& l : scores) l.clear();
    EXPECT_EQ(h->GetBboxes({dettest::MakeMap(c, 5, 4)}, {dettest::MakeMap(4, 5, 4)}, true, boxes, scores, keep),
              vxa::DETECTOR_INVALID_OUTPUT_SHAPES);
  }
}

TEST(AnchorHead, BypassAndCapPerClass) {
  MMDetectionConfig config = dettest::MakeConfig(KAnchorAHead, 256, 256, 2, {16}, 0.5f);
  BboxHead head = config.GetBboxHead();
  head.use_sigmoid_cls = true;
  head.anchor_scales = {4};  // neighbours overlap by IoU 0.6: a suppression would drop them
  head.anchor_ratios = {1};
  head.target_means = {0, 0, 0, 0};
  head.target_stds = {1, 1, 1, 1};
  config.bbox_head = head;
  config.detection_params.max_per_class = 200;
  auto cls = dettest::MakeMap(1, 16, 16, 1.0f), reg = dettest::MakeMap(4, 16, 16);
  std::vector<std::vector<cv::Rect_<double>>> boxes(1);
  std::vector<std::vector<float>> scores(1);
  std::vector<std::vector<int>> keep(1);
  ASSERT_EQ(Make(config)->GetBboxes({cls}, {reg}, false, boxes, scores, keep), 0);
  EXPECT_EQ(scores[0].size(), 256u);
  ASSERT_EQ(keep[0].size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(keep[0][i], i);
  // A level with fewer channels than classes gives nothing.
  for (auto& l : boxes) l.clear();
  for (auto& l : scores) l.clear();
  ASSERT_EQ(Make(config)->GetBboxes({dettest::MakeMap(0, 16, 16)}, {reg}, false, boxes, scores, keep), 0);
  EXPECT_TRUE(scores[0].empty());
  // Box statistics of fewer than four entries make the configuration unusable.
  for (const bool short_means : {true, false}) {
    MMDetectionConfig broken = config;
    (short_means ? broken.bbox_head.target_means : broken.bbox_head.target_stds) = {0, 0, 0};
    for (auto& l : scores) l.clear();
    EXPECT_EQ(Make(broken)->GetBboxes({cls}, {reg}, false, boxes, scores, keep), vxa::DETECTOR_GET_WRONG_CONFIG)
        << short_means;
    EXPECT_TRUE(scores[0].empty());
  }
}

}  // namespace

namespace {

TEST(Yolov8KptHead, AlternateBoxLayoutReadsTheSameBoxes) {
  using namespace vxa::mmdet;
  // A square input: the alternate layout keeps rows in the channels.
  HeadCase hc = MakeHeadCase(KYOLOv8KptHead, 64, 64, 2);
  std::mt19937 rng(9);
  for (auto& m : hc.score) m = dettest::RandomMap(m->Channel(), m->Height(), m->Width(), rng, -3, 3);
  for (auto& m : hc.box) m = dettest::RandomMap(m->Channel(), m->Height(), m->Width(), rng, 0, 2);
  for (auto& m : hc.extra) m = dettest::RandomMap(m->Channel(), m->Height(), m->Width(), rng, -1, 1);
  FeatureMapList alt;
  for (const auto& m : hc.box) {
    // Distance j of row r, column c at (channel c, row j, column r).
    auto t = dettest::MakeMap(m->Width(), 4, m->Height());
    for (int j = 0; j < 4; ++j) {
      for (int r = 0; r < m->Height(); ++r) {
        for (int c = 0; c < m->Width(); ++c) t->Set(c, j, r) = m->At(0, j, r, c);
      }
    }
    alt.push_back(t);
  }
  std::vector<vxa::ObjectDetection> plain, swapped;
  ASSERT_EQ(YOLOv8KptHead(hc.config, false).GetBboxes(hc.Score(), hc.Extra(), hc.Box(), plain, true, false), 0);
  ASSERT_EQ(YOLOv8KptHead(hc.config, true).GetBboxes(hc.Score(), hc.Extra(), alt, swapped, true, false), 0);
  ASSERT_EQ(plain.size(), swapped.size());
  ASSERT_GT(plain.size(), 2u);
  for (size_t i = 0; i < plain.size(); ++i) {
    EXPECT_EQ(plain[i].box, swapped[i].box);
    EXPECT_EQ(plain[i].keypoints, swapped[i].keypoints);
  }
  // The ordinary layout handed to a head that expects the alternate one is refused.
  std::vector<vxa::ObjectDetection> none;
  EXPECT_EQ(YOLOv8KptHead(hc.config, true).GetBboxes(hc.Score(), hc.Extra(), hc.Box(), none, true, false),
            vxa::DETECTOR_INVALID_OUTPUT_SHAPES);
  // So is an alternate map with one channel too many on a single level.
  for (size_t level = 0; level < alt.size(); ++level) {
    FeatureMapList wrong = alt;
    const auto& m = alt[level];
    wrong[level] = dettest::MakeMap(m->Channel() + 1, m->Height(), m->Width());
    EXPECT_EQ(YOLOv8KptHead(hc.config, true).GetBboxes(hc.Score(), hc.Extra(), wrong, none, true, false),
              vxa::DETECTOR_INVALID_OUTPUT_SHAPES)
        << level;
  }
  EXPECT_TRUE(none.empty());
}

TEST(Yolov8Head, PanoramaWrapStartsBelowZero) {
  using namespace vxa::mmdet;
  HeadCase hc = MakeHeadCase(KYOLOv8Head, 64, 64, 1);
  hc.box[0]->Set(0, 0, 0) = 0.5f;  // x1 = 4 - 0.5 * 8 = 0: not moved
  hc.box[0]->Set(0, 0, 1) = 1.75f;  // x1 = 12 - 14 = -2: moved by the width
  std::vector<vxa::ObjectDetection> dets;
  ASSERT_EQ(YOLOv8Head(hc.config).GetBboxes(hc.Score(), {}, hc.Box(), dets, false, true), 0);
  EXPECT_DOUBLE_EQ(dets[0].box.x, 0.0);
  EXPECT_DOUBLE_EQ(dets[1].box.x, 62.0);
  EXPECT_DOUBLE_EQ(dets[1].box.width, 14.0);
  dets.clear();
  ASSERT_EQ(YOLOv8Head(hc.config).GetBboxes(hc.Score(), {}, hc.Box(), dets, false, false), 0);
  EXPECT_DOUBLE_EQ(dets[1].box.x, -2.0);
}

}  // namespace

namespace {

// Configurations and maps that do not describe one another are refused
// before any cell is read: each case would otherwise index past a list the
// configuration made.
TEST(Heads, MapsTheConfigurationCannotDecodeAreRefused) {
  {
    // Fewer base edges than levels.
    HeadCase hc = MakeHeadCase(KFoveaAttrHead, 64, 64, 2);
    hc.config.bbox_head.base_edges = {4, 8};
    std::vector<vxa::ObjectDetection> dets;
    EXPECT_EQ(Make(hc.config)->GetBboxes(hc.Score(), hc.Extra(), hc.Box(), dets, false, false),
              vxa::DETECTOR_INVALID_OUTPUT_SHAPES);
    EXPECT_TRUE(dets.empty());
  }
  {
    // Three anchors per cell in the maps, two in the configuration.
    HeadCase hc = MakeHeadCase(KRetinaFaceHead, 64, 64, 1);
    for (size_t l = 0; l < hc.score.size(); ++l) {
      const int h = hc.score[l]->Height(), w = hc.score[l]->Width();
      hc.score[l] = dettest::MakeMap(6, h, w);
      hc.box[l] = dettest::MakeMap(12, h, w);
      hc.extra[l] = dettest::MakeMap(30, h, w);
    }
    std::vector<vxa::ObjectDetection> dets;
    EXPECT_EQ(Make(hc.config)->GetBboxes(hc.Score(), hc.Extra(), hc.Box(), dets, false, false),
              vxa::DETECTOR_INVALID_OUTPUT_SHAPES);
    EXPECT_TRUE(dets.empty());
  }
  {
    // A head without classes (its anchors per cell would divide by zero),
    // and a missing first class map.
    HeadCase hc = MakeHeadCase(KYOLOv5Head, 64, 64, 2);
    auto score = hc.Score();
    score[0] = nullptr;
    std::vector<vxa::ObjectDetection> dets;
    EXPECT_EQ(Make(hc.config)->GetBboxes(score, hc.Extra(), hc.Box(), dets, false, false),
              vxa::DETECTOR_INVALID_OUTPUT_SHAPES);
    // Maps of two anchors per cell, all three consistent, for a
    // configuration of three.
    HeadCase two = MakeHeadCase(KYOLOv5Head, 64, 64, 2);
    for (size_t l = 0; l < two.score.size(); ++l) {
      const int h = two.score[l]->Height(), w = two.score[l]->Width();
      two.score[l] = dettest::MakeMap(4, h, w);
      two.extra[l] = dettest::MakeMap(2, h, w);
      two.box[l] = dettest::MakeMap(8, h, w);
    }
    EXPECT_EQ(Make(two.config)->GetBboxes(two.Score(), two.Extra(), two.Box(), dets, false, false),
              vxa::DETECTOR_INVALID_OUTPUT_SHAPES);
    hc.config.bbox_head.num_classes = 0;
    EXPECT_EQ(Make(hc.config)->GetBboxes(hc.Score(), hc.Extra(), hc.Box(), dets, false, false),
              vxa::DETECTOR_INVALID_OUTPUT_SHAPES);
    EXPECT_TRUE(dets.empty());
  }
  {
    // YOLOX: a fourth level for three strides, and a head without classes.
    HeadCase hc = MakeHeadCase(KYOLOXHead, 64, 64, 2);
    auto score = hc.Score(), extra = hc.Extra(), box = hc.Box();
    score.push_back(dettest::MakeMap(2, 1, 1));
    extra.push_back(dettest::MakeMap(1, 1, 1));
    box.push_back(dettest::MakeMap(4, 1, 1));
    std::vector<vxa::ObjectDetection> dets;
    EXPECT_EQ(Make(hc.config)->GetBboxes(score, extra, box, dets, false, false), vxa::DETECTOR_INVALID_OUTPUT_SHAPES);
    hc.config.bbox_head.num_classes = 0;
    EXPECT_EQ(Make(hc.config)->GetBboxes(hc.Score(), hc.Extra(), hc.Box(), dets, false, false),
              vxa::DETECTOR_INVALID_OUTPUT_SHAPES);
    EXPECT_TRUE(dets.empty());
  }
  {
    // A head without classes, and a fourth level for a head of three strides.
    HeadCase hc = MakeHeadCase(KMultiYOLOXHead, 64, 64, 2);
    MultiYOLOXHead ok(hc.config);
    auto score = hc.Score(), extra = hc.Extra(), box = hc.Box();
    score.push_back(dettest::MakeMap(2, 1, 1));
    extra.push_back(dettest::MakeMap(1, 1, 1));
    box.push_back(dettest::MakeMap(4, 1, 1));
    std::vector<vxa::ObjectDetection> dets;
    EXPECT_EQ(ok.GetBboxes(score, extra, box, 0, dets, false), vxa::DETECTOR_INVALID_OUTPUT_SHAPES);
    hc.config.multi_bbox_heads[0].num_classes = 0;
    MultiYOLOXHead none(hc.config);
    EXPECT_EQ(none.GetBboxes(hc.Score(), hc.Extra(), hc.Box(), 0, dets, false), vxa::DETECTOR_INVALID_OUTPUT_SHAPES);
    EXPECT_TRUE(dets.empty());
  }
}

// One box per prior, appended behind what the list held:
// centre = value * stride + prior, size = e^value * stride.
// Both YOLOX heads decode a prior list the same way: one box per prior
// and delta pair, appended behind what the list held.
template <class Head>
void ExpectOneBoxPerPrior(Head& head) {
  std::vector<cv::Rect_<double>> boxes = {cv::Rect_<double>(1, 2, 3, 4)};
  // The last prior is oblong: widths follow its x stride, heights its y stride.
  const std::vector<std::array<float, 4>> priors = {{20, 28, 8, 8}, {40, 8, 16, 16}, {10, 30, 4, 12}};
  const std::vector<std::array<float, 4>> deltas = {
      {0, 0, 0, 0}, {0.5f, -0.25f, std::log(2.0f), 0}, {0.5f, 0.5f, std::log(2.0f), std::log(0.5f)}, {9, 9, 9, 9}};
  head.BboxesDecode(priors, deltas, boxes);
  ASSERT_EQ(boxes.size(), 4u);
  EXPECT_EQ(boxes[0], cv::Rect_<double>(1, 2, 3, 4));
  EXPECT_EQ(boxes[1], cv::Rect_<double>(16, 24, 8, 8));
  EXPECT_NEAR(boxes[2].x, 40 + 8 - 16, 1e-5);
  EXPECT_NEAR(boxes[2].y, 8 - 4 - 8, 1e-5);
  EXPECT_NEAR(boxes[2].width, 32, 1e-5);
  EXPECT_NEAR(boxes[2].height, 16, 1e-5);
  EXPECT_NEAR(boxes[3].x, 12 - 4, 1e-5);
  EXPECT_NEAR(boxes[3].y, 36 - 3, 1e-5);
  EXPECT_NEAR(boxes[3].width, 8, 1e-5);
  EXPECT_NEAR(boxes[3].height, 6, 1e-5);
}

TEST(MultiYoloxHead, BoxDecodingAppendsOneBoxPerPrior) {
  HeadCase hc = MakeHeadCase(KMultiYOLOXHead, 64, 64, 2);
  MultiYOLOXHead head(hc.config);
  ExpectOneBoxPerPrior(head);
}

TEST(YoloxHead, BoxDecodingAppendsOneBoxPerPrior) {
  HeadCase hc = MakeHeadCase(KYOLOXHead, 64, 64, 2);
  YOLOXHead head(hc.config);
  ExpectOneBoxPerPrior(head);
}

}  // namespace

namespace {

// The softmax subtracts the largest value before exponentiating: a class
// logit 100 above the background's stays a probability of 1 instead of
// overflowing to infinity over infinity.
TEST(AnchorHead, SoftmaxOfALogitFarAboveTheOthersIsOne) {
  MMDetectionConfig config = dettest::MakeConfig(KAnchorAHead, 64, 64, 3, {16}, 0.5f);
  config.bbox_head.use_sigmoid_cls = false;
  config.bbox_head.background_first = true;
  config.bbox_head.anchor_scales = {2};
  config.bbox_head.anchor_ratios = {1};
  config.bbox_head.target_means = {0, 0, 0, 0};
  config.bbox_head.target_stds = {1, 1, 1, 1};
  config.detection_params.score_threshold = 0.5f;
  auto cls = dettest::MakeMap(3, 4, 4, -10.0f), reg = dettest::MakeMap(4, 4, 4);
  cls->Set(1, 2, 1) = 90.0f;  // class 0 behind the background channel
  std::vector<std::vector<cv::Rect_<double>>> boxes(2);
  std::vector<std::vector<float>> scores(2);
  std::vector<std::vector<int>> keep(2);
  ASSERT_EQ(Make(config)->GetBboxes({cls}, {reg}, false, boxes, scores, keep), 0);
  ASSERT_EQ(scores[0].size(), 1u);
  EXPECT_FLOAT_EQ(scores[0][0], 1.0f);
  EXPECT_EQ(boxes[0][0], cv::Rect_<double>(8, 24, 32, 32));
  EXPECT_TRUE(scores[1].empty());
}

}  // namespace

namespace {

// Without both classes of the pair the cross-class step changes nothing:
// two boxes of one of them overlapping by a third (under the class-aware
// threshold, over the pair's 0.1) both stay.
TEST(Yolov11Head, OneClassOfThePairAloneKeepsItsOverlaps) {
  for (const int c : {4, 5}) {
    HeadCase hc = MakeHeadCase(KYOLOv11Head, 64, 64, 7);
    Fill(hc.score, -10.0f);
    Fill(hc.box, 0.5f);
    hc.score[0]->Set(c, 1, 1) = 3.0f;
    hc.score[0]->Set(c, 1, 2) = 2.0f;
    hc.score[0]->Set(1, 5, 5) = 4.0f;
    for (int j = 0; j < 4; ++j) {
      hc.box[0]->Set(j, 1, 1) = 1.0f;
      hc.box[0]->Set(j, 1, 2) = 1.0f;
    }
    std::vector<vxa::ObjectDetection> dets;
    ASSERT_EQ(Make(hc.config)->GetBboxes(hc.Score(), hc.Extra(), hc.Box(), dets, true, false), 0);
    ASSERT_EQ(dets.size(), 3u) << c;
    EXPECT_EQ(dets[0].class_id, 1);
    EXPECT_EQ(dets[1].class_id, c);
    EXPECT_EQ(dets[2].class_id, c);
  }
}

// Corners without a +1, both axes: intersection over union of the plain areas.
TEST(Yolov11Head, OverlapRatioOnBothAxes) {
  struct Case {
    cv::Rect_<double> a, b;
    float ratio;
  };
  const Case cases[] = {
      {{0, 0, 10, 10}, {0, 5, 10, 10}, 50.0f / 150.0f},
      {{2, 3, 4, 6}, {4, 6, 4, 6}, 6.0f / 42.0f},
      {{0, 0, 10, 10}, {0, 10, 10, 10}, 0.0f},
      {{10, 20, 30, 40}, {10, 20, 30, 40}, 1.0f},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(YOLOv11Head::CalculateIoU(c.a, c.b), c.ratio);
    EXPECT_FLOAT_EQ(YOLOv11Head::CalculateIoU(c.b, c.a), c.ratio);
  }
}

}  // namespace

namespace {

// On a panorama only the keypoints of a box that wrapped move by the input
// width; a box right of 0 keeps a keypoint left of 0 where it is.
TEST(Yolov8KptHead, OnlyWrappedBoxesShiftTheirKeypoints) {
  HeadCase hc = QuietKeypointCase(3);
  // Level 0, row 2, column 5: prior (44, 20, 8), x1 = 36; keypoint x = 44 + (2 * -3 - 0.5) * 8.
  hc.score[0]->Set(0, 2, 5) = 3.0f;
  hc.extra[0]->Set(0, 2, 5) = -3.0f;
  // Level 1, row 0, column 0: prior (8, 8, 16), x1 = 8 - 24 < 0; keypoint x = 8 + (2 * 0.25 - 0.5) * 16.
  hc.score[1]->Set(0, 0, 0) = 4.0f;
  hc.box[1]->Set(0, 0, 0) = 1.5f;
  hc.extra[1]->Set(0, 0, 0) = 0.25f;
  std::vector<vxa::ObjectDetection> dets;
  ASSERT_EQ(Make(hc.config)->GetBboxes(hc.Score(), hc.Extra(), hc.Box(), dets, true, true), 0);
  ASSERT_EQ(dets.size(), 2u);
  for (const vxa::ObjectDetection& d : dets) {
    ASSERT_EQ(d.keypoints.size(), 1u);
    if (d.score > Sigmoid(3.5f)) {
      EXPECT_DOUBLE_EQ(d.box.x, 8.0 - 24.0 + 64.0);
      EXPECT_FLOAT_EQ(d.keypoints[0].x, 8.0f + 64.0f);
    } else {
      EXPECT_DOUBLE_EQ(d.box.x, 36.0);
      EXPECT_FLOAT_EQ(d.keypoints[0].x, -8.0f);
    }
  }
}

}  // namespace

namespace {

// A grid of equal scores: both orderings by score are handed many ties
// (more than a sort finishes by insertion), and every box of the pair's
// classes only touches its neighbours, so all of them stay.
TEST(Yolov11Head, ManyEqualScoresOfThePairAllStay) {
  HeadCase hc = MakeHeadCase(KYOLOv11Head, 64, 64, 7);
  Fill(hc.score, -10.0f);
  Fill(hc.box, 0.5f);
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) hc.score[0]->Set((r + c) % 2 == 0 ? 4 : 5, r, c) = 2.0f;
  }
  std::vector<vxa::ObjectDetection> dets;
  ASSERT_EQ(Make(hc.config)->GetBboxes(hc.Score(), hc.Extra(), hc.Box(), dets, true, false), 0);
  ASSERT_EQ(dets.size(), 64u);
  std::vector<int> cells;
  for (const vxa::ObjectDetection& d : dets) {
    EXPECT_FLOAT_EQ(d.score, Sigmoid(2.0f));
    const int r = static_cast<int>(d.box.y) / 8, c = static_cast<int>(d.box.x) / 8;
    EXPECT_EQ(d.class_id, (r + c) % 2 == 0 ? 4 : 5);
    cells.push_back(r * 8 + c);
  }
  std::sort(cells.begin(), cells.end());
  EXPECT_EQ(std::unique(cells.begin(), cells.end()), cells.end());
}

}  // namespace

namespace {

// A list shorter than the class maps, or a level past the strides, is
// refused naming the first level that is missing.
TEST(Heads, ShortListsNameTheirFirstMissingLevel) {
  struct Case {
    const char* what;
    size_t extra, box;
    bool fourth_level;
    const char* line;
  };
  const Case cases[] = {
      {"one objectness map", 1, 3, false, "the objectness map of level 1 does not fit"},
      {"two box maps", 3, 2, false, "the box map of level 2 does not fit"},
      {"no objectness map", 0, 3, false, "the objectness map of level 0 does not fit"},
      {"a fourth level", 3, 3, true, "the class map of level 3 does not fit"},
  };
  for (const HeadType t : {KYOLOv5Head, KYOLOXHead, KMultiYOLOXHead}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " type " + std::to_string(t));
      HeadCase hc = MakeHeadCase(t, 64, 64, 2);
      auto score = hc.Score(), extra = hc.Extra(), box = hc.Box();
      if (c.fourth_level) {
        score.push_back(dettest::MakeMap(score[0]->Channel(), 1, 1));
        extra.push_back(dettest::MakeMap(extra[0]->Channel(), 1, 1));
        box.push_back(dettest::MakeMap(box[0]->Channel(), 1, 1));
      }
      extra.resize(c.extra);
      box.resize(c.box);
      std::vector<vxa::ObjectDetection> dets;
      testing::internal::CaptureStderr();
      auto head = Make(hc.config);
      const int rc = t == KMultiYOLOXHead ? head->GetBboxes(score, extra, box, 0, dets, true)
                                          : head->GetBboxes(score, extra, box, dets, true, false);
      const std::string log = testing::internal::GetCapturedStderr();
      EXPECT_EQ(rc, vxa::DETECTOR_INVALID_OUTPUT_SHAPES);
      EXPECT_NE(log.find(c.line), std::string::npos) << log;
      EXPECT_TRUE(dets.empty());
    }
  }
}

// Maps past the class levels are never read: a trailing empty box entry
// changes nothing.
TEST(Yolov5Head, BoxMapsPastTheClassLevelsAreNotRead) {
  HeadCase hc = MakeHeadCase(KYOLOv5Head, 64, 64, 2);
  std::mt19937 rng(3);
  for (auto& m : hc.score) m = dettest::RandomMap(m->Channel(), m->Height(), m->Width(), rng, 0, 1);
  for (auto& m : hc.extra) m = dettest::RandomMap(m->Channel(), m->Height(), m->Width(), rng, 0, 1);
  for (auto& m : hc.box) m = dettest::RandomMap(m->Channel(), m->Height(), m->Width(), rng, 0, 1);
  auto head = Make(hc.config);
  std::vector<vxa::ObjectDetection> plain, padded;
  ASSERT_EQ(head->GetBboxes(hc.Score(), hc.Extra(), hc.Box(), plain, false, false), 0);
  auto box = hc.Box();
  box.push_back(nullptr);
  ASSERT_EQ(head->GetBboxes(hc.Score(), hc.Extra(), box, padded, false, false), 0);
  ASSERT_EQ(plain.size(), padded.size());
  for (size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(plain[i].box, padded[i].box) << i;
}

}  // namespace

namespace {

// Many catalogue models have a single class: its logit alone decides.
TEST(YoloxHead, ASingleClassHeadDecodes) {
  HeadCase hc = MakeHeadCase(KYOLOXHead, 64, 64, 1);
  Fill(hc.score, -10.0f);
  Fill(hc.extra, -10.0f);
  hc.score[2]->Set(0, 1, 0) = 2.0f;
  hc.extra[2]->Set(0, 1, 0) = 1.0f;
  std::vector<vxa::ObjectDetection> dets;
  ASSERT_EQ(Make(hc.config)->GetBboxes(hc.Score(), hc.Extra(), hc.Box(), dets, true, false), 0);
  ASSERT_EQ(dets.size(), 1u);
  EXPECT_EQ(dets[0].class_id, 0);
  EXPECT_EQ(dets[0].label, "c0");
  EXPECT_NEAR(dets[0].score, Sigmoid(2.0f) * Sigmoid(1.0f), 1e-6);
  // Stride 32, cell (x 0, y 1), zero offset: a 32 square centred on (0, 32).
  EXPECT_EQ(dets[0].box, cv::Rect_<double>(-16, 16, 32, 32));
}

}  // namespace
