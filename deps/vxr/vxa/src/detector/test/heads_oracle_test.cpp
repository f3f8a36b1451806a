// The heads on random maps against numpy decoders written from the
// published YOLOX, YOLOv5, YOLOv8(-pose) and YOLOv11 formulas, with
// OpenCV's suppression per class for the survivors.

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "det_test_support.h"
#include "detector/mmdetection/heads/mmdet_head_factory.h"

namespace {

using namespace vxa::mmdet;

// Gives a JSON array with one [channels,height,width] triple per level, in the same order in which
// WriteMaps numbers its files. The .f32 files are written from bare values, so the shapes have to
// travel in the arguments. Three classes on a 96 by 64 input at stride 8 give [3,8,12].
std::string ShapeList(const std::vector<std::shared_ptr<dettest::OwnedMap>>& maps) {
  std::ostringstream s;
  s << "[";
  for (size_t i = 0; i < maps.size(); ++i) {
    s << (i ? "," : "") << "[" << maps[i]->Channel() << "," << maps[i]->Height() << "," << maps[i]->Width() << "]";
  }
  s << "]";
  return s.str();
}

void WriteMaps(const std::string& dir, const char* prefix, const std::vector<std::shared_ptr<dettest::OwnedMap>>& maps) {
  for (size_t l = 0; l < maps.size(); ++l) {
    dettest::WriteFloats(dir + "/" + prefix + "_" + std::to_string(l) + ".f32", maps[l]->Values());
  }
}

struct OracleCase {
  HeadType type;
  const char* name;
  // Ranges for the random class and box maps. The YOLOv5 head takes class values as probabilities,
  // hence 0 to 1; the others take logits, hence -4 to 4.
  float score_lo, score_hi, box_lo, box_hi;
};

class HeadsOracle : public ::testing::TestWithParam<OracleCase> {};

TEST_P(HeadsOracle, DecodeAndSuppressionAgree) {
  const OracleCase& c = GetParam();
  const int classes = 3;
  dettest::HeadCase hc = dettest::MakeHeadCase(c.type, 96, 64, classes);
  // The seed depends on the head type alone, so a failing case repeats. Class, extra and box maps
  // draw from this one generator in turn; reordering the loops changes the data.
  std::mt19937 rng(static_cast<unsigned>(c.type) * 101u);
  for (auto& m : hc.score) m = dettest::RandomMap(m->Channel(), m->Height(), m->Width(), rng, c.score_lo, c.score_hi);
  for (auto& m : hc.extra) {
    m = dettest::RandomMap(m->Channel(), m->Height(), m->Width(), rng, c.type == KYOLOv5Head ? 0.0f : -3.0f,
                           c.type == KYOLOv5Head ? 1.0f : 3.0f);
  }
  for (auto& m : hc.box) m = dettest::RandomMap(m->Channel(), m->Height(), m->Width(), rng, c.box_lo, c.box_hi);
  dettest::TempDir dir;
  // Written only after the random maps have replaced the initial ones, so that both decoders read
  // the same values.
  WriteMaps(dir.path(), "cls", hc.score);
  WriteMaps(dir.path(), "box", hc.box);
  std::ostringstream args;
  args << "{\"mode\":\"heads\",\"head\":\"" << c.name << "\",\"strides\":[8,16,32],\"width\":96,\"classes\":" << classes
       << ",\"cls_shapes\":" << ShapeList(hc.score) << ",\"box_shapes\":" << ShapeList(hc.box)
       << ",\"nms\":true,\"score_thr\":0.05,\"iou_thr\":0.5";
  // The extra maps mean objectness for these two heads and keypoints for the pose head, so the
  // oracle gets them under different names.
  if (c.type == KYOLOXHead || c.type == KYOLOv5Head) {
    WriteMaps(dir.path(), "obj", hc.extra);
    args << ",\"obj_shapes\":" << ShapeList(hc.extra);
  }
  if (c.type == KYOLOv8KptHead) {
    WriteMaps(dir.path(), "kpt", hc.extra);
    args << ",\"kpt_shapes\":" << ShapeList(hc.extra);
  }
  // Three width and height pairs per stride. They have to equal the anchors in hc.config, or the
  // two sides decode different boxes.
  if (c.type == KYOLOv5Head) args << ",\"anchors\":[[10,13,16,30,33,23],[30,61,62,45,59,119],[116,90,156,198,373,326]]";
  args << "}";
  ASSERT_TRUE(dettest::RunOracle(dir.path(), args.str()));
  const std::vector<double> decoded = dettest::ReadDoubles(dir.path() + "/decoded.f64");
  const std::vector<double> kept = dettest::ReadDoubles(dir.path() + "/kept.f64");

  std::shared_ptr<BaseHead> head;
  MMDetHeadFactory::GreateHead(hc.config, head, false);
  ASSERT_TRUE(head);
  std::vector<vxa::ObjectDetection> all;
  // No suppression and no panorama wrap: the records must match the oracle's rows one for one, in
  // order.
  ASSERT_EQ(head->GetBboxes(hc.Score(), hc.Extra(), hc.Box(), all, false, false), 0);
  ASSERT_EQ(all.size() * 6, decoded.size());
  for (size_t i = 0; i < all.size(); ++i) {
    // Six doubles per row: class, score, x, y, width, height.
    const double* r = &decoded[i * 6];
    ASSERT_EQ(all[i].class_id, static_cast<int>(r[0])) << i;
    EXPECT_NEAR(all[i].score, r[1], 1e-5) << i;
    EXPECT_NEAR(all[i].box.x, r[2], 1e-3) << i;
    EXPECT_NEAR(all[i].box.y, r[3], 1e-3) << i;
    EXPECT_NEAR(all[i].box.width, r[4], 1e-3) << i;
    EXPECT_NEAR(all[i].box.height, r[5], 1e-3) << i;
  }
  std::vector<vxa::ObjectDetection> survivors;
  ASSERT_EQ(head->GetBboxes(hc.Score(), hc.Extra(), hc.Box(), survivors, true, false), 0);
  ASSERT_EQ(survivors.size(), kept.size());
  // Keeps the comparison from passing on a nearly empty result.
  ASSERT_GT(survivors.size(), 3u);
  for (size_t n = 0; n < kept.size(); ++n) {
    // A kept entry is a row index stored as a double: 7 points at decoded[42].
    const double* r = &decoded[static_cast<size_t>(kept[n]) * 6];
    EXPECT_NEAR(survivors[n].score, r[1], 1e-5) << n;
    EXPECT_NEAR(survivors[n].box.x, r[2], 1e-3) << n;
  }
  if (c.type == KYOLOv8KptHead) {
    const std::vector<double> kpts = dettest::ReadDoubles(dir.path() + "/kept_kpts.f64");
    // 17 keypoints of x, y and score make 51 doubles per survivor; keypoint 2 of survivor 1 starts
    // at 51 + 6 = 57.
    ASSERT_EQ(kpts.size(), kept.size() * 51);
    for (size_t n = 0; n < kept.size(); ++n) {
      ASSERT_EQ(survivors[n].keypoints.size(), 17u);
      for (int j = 0; j < 17; ++j) {
        EXPECT_NEAR(survivors[n].keypoints[j].x, kpts[n * 51 + 3 * j], 1e-3) << n << " " << j;
        EXPECT_NEAR(survivors[n].keypoints[j].y, kpts[n * 51 + 3 * j + 1], 1e-3) << n << " " << j;
        EXPECT_NEAR(survivors[n].keypoint_scores[j], kpts[n * 51 + 3 * j + 2], 1e-5) << n << " " << j;
      }
    }
  }
}

// Each name is both the head name sent to the oracle and the test's suffix, so it must be unique
// and free of punctuation.
INSTANTIATE_TEST_SUITE_P(PublishedFormulas, HeadsOracle,
                         ::testing::Values(OracleCase{KYOLOXHead, "yolox", -4, 4, -1, 1},
                                           OracleCase{KYOLOv5Head, "yolov5", 0, 1, 0, 1},
                                           OracleCase{KYOLOv8Head, "yolov8", -4, 4, 0, 3},
                                           OracleCase{KYOLOv8KptHead, "yolov8pose", -4, 4, 0, 3},
                                           OracleCase{KYOLOv11Head, "yolov11", -4, 4, 0, 3}),
                         [](const ::testing::TestParamInfo<OracleCase>& info) { return std::string(info.param.name); });

}  // namespace
