#include <gtest/gtest.h>

#include <algorithm>

#include <opencv2/core.hpp>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "det_test_support.h"
#include "detector/detect_util.h"
#include "detector/mmdetection/heads/base_head.h"

namespace {

std::vector<int> AsInts(const std::vector<double>& v) { return std::vector<int>(v.begin(), v.end()); }

double PlainIou(const cv::Rect2d& a, const cv::Rect2d& b) {
  const double inter = (a & b).area();
  return inter / (a.area() + b.area() - inter);
}

// Clustered boxes with distinct scores, so that many overlap.
struct RandomBoxes {
  std::vector<cv::Rect2d> xywh;
  std::vector<float> scores;
  std::vector<int> labels;
};

RandomBoxes MakeBoxes(int n, unsigned seed, float x_lo, float x_hi, int classes) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> centre(x_lo, x_hi), jitter(-15, 15), size(10, 60);
  std::uniform_int_distribution<int> label(0, classes - 1);
  RandomBoxes b;
  std::vector<std::pair<float, float>> clusters;
  for (int i = 0; i < n / 8 + 1; ++i) clusters.emplace_back(centre(rng), centre(rng) * 0.5f + 100.f);
  for (int i = 0; i < n; ++i) {
    const auto& c = clusters[static_cast<size_t>(i) % clusters.size()];
    const float w = size(rng), h = size(rng);
    b.xywh.emplace_back(c.first + jitter(rng) - w / 2, c.second + jitter(rng) - h / 2, w, h);
    b.scores.push_back(0.001f + static_cast<float>(i * 7919 % n) / static_cast<float>(n));
    b.labels.push_back(label(rng));
  }
  return b;
}

TEST(RunNms, PartCases) {
  struct Case {
    std::vector<std::vector<float>> rows;
    float thr;
    std::vector<int> keep;
  };
  const Case cases[] = {
      {{{0, 0, 9, 9, 0.9f}, {0, 0, 9, 9, 0.8f}}, 0.5f, {0}},
      {{{0, 0, 9, 9, 0.9f}, {0, 0, 9, 9, 0.8f}}, 1.0f, {0, 1}},
      {{{0, 0, 9, 9, 0.5f}, {50, 50, 59, 59, 0.5f}}, 0.5f, {1, 0}},
      {{{0, 0, 9, 9, 0.9f}, {5, 0, 14, 9, 0.8f}}, 0.3f, {0}},
      {{{0, 0, 9, 9, 0.9f}, {5, 0, 14, 9, 0.8f}}, 0.35f, {0, 1}},
      // Apart along both axes: the negative width and height give no
      // overlap, not a positive product of the two.
      {{{0, 0, 9, 9, 0.9f}, {20, 20, 29, 29, 0.8f}}, 0.5f, {0, 1}},
      // Apart along one axis the overlap is 0, not negative: it is above a
      // threshold below 0, so the lower row goes.
      {{{0, 0, 9, 9, 0.9f}, {20, 0, 29, 9, 0.8f}}, -0.1f, {0}},
      {{{0, 0, 9, 9, 0.9f}, {0, 20, 9, 29, 0.8f}}, -0.1f, {0}},
      {{}, 0.5f, {}},
      // A row without a score goes last; one without an overlap (NaN corner) is dropped.
      {{{0, 0, 9, 9, std::nanf("")}, {100, 100, 109, 109, 0.1f}}, 0.5f, {1, 0}},
      {{{0, 0, 9, 9, 0.9f}, {std::nanf(""), 0, 9, 9, 0.8f}}, 0.5f, {0}},
  };
  for (const Case& c : cases) {
    std::vector<std::vector<float>> rows = c.rows;
    EXPECT_EQ(vxa::RunNms(rows, c.thr), c.keep);
    ASSERT_EQ(rows.size(), c.rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(std::memcmp(rows[i].data(), c.rows[i].data(), rows[i].size() * sizeof(float)), 0);
    }
  }
  std::vector<std::vector<float>> at_threshold = {{0, 0, 9, 9, 0.5f}, {20, 20, 29, 29, 0.6f}};
  vxa::NmsAgnostic(at_threshold, 0.5f, 0.5f);
  ASSERT_EQ(at_threshold.size(), 1u);
  EXPECT_EQ(at_threshold[0][4], 0.6f);
  EXPECT_EQ(vxa::CompareWithIndex(5.0f, {1, 9, 4}, {0, 1, 2}, true), (std::vector<float>{9, 5}));
  EXPECT_EQ(vxa::CompareWithIndex(5.0f, {1, 9, 4}, {2, 0}, false), (std::vector<float>{1}));
}

TEST(RunNms, AgreesWithNumpyGreedyWithInclusiveAreas) {
  for (const float thr : {0.3f, 0.5f, 0.7f}) {
    const RandomBoxes b = MakeBoxes(400, 17, 0, 640, 1);
    std::vector<std::vector<float>> rows;
    std::vector<float> flat;
    for (size_t i = 0; i < b.xywh.size(); ++i) {
      const cv::Rect2d& r = b.xywh[i];
      const std::vector<float> row = {static_cast<float>(r.x), static_cast<float>(r.y),
                                      static_cast<float>(r.x + r.width), static_cast<float>(r.y + r.height),
                                      b.scores[i]};
      rows.push_back(row);
      flat.insert(flat.end(), row.begin(), row.begin() + 4);
    }
    dettest::TempDir dir;
    dettest::WriteFloats(dir.path() + "/boxes.f32", flat);
    dettest::WriteFloats(dir.path() + "/scores.f32", b.scores);
    char args[128];
    std::snprintf(args, sizeof(args), "{\"mode\":\"nms\",\"n\":400,\"thr\":%.3f,\"score_thr\":0.4}", thr);
    ASSERT_TRUE(dettest::RunOracle(dir.path(), args));
    const std::vector<int> want = AsInts(dettest::ReadDoubles(dir.path() + "/greedy_plus1.f64"));
    const std::vector<int> got = vxa::RunNms(rows, thr);
    EXPECT_EQ(got, want) << "threshold " << thr;
    EXPECT_LT(got.size(), rows.size());
    const std::vector<int> agnostic = AsInts(dettest::ReadDoubles(dir.path() + "/agnostic.f64"));
    std::vector<std::vector<float>> kept = rows;
    vxa::NmsAgnostic(kept, thr, 0.4f);
    ASSERT_EQ(kept.size(), agnostic.size());
    for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i], rows[agnostic[i]]) << i;
  }
}

TEST(MultiClassNms, AgreesWithOpenCvPerClassAlsoForBoxesOutsideTheInput) {
  struct Case {
    float x_lo, x_hi;
    const char* what;
  };
  // Boxes inside [0, 640), and boxes spread over a wrapped panorama (x from
  // -200 to 900) whose bands by the input width would overlap.
  for (const Case& c : {Case{0, 600, "inside"}, Case{-200, 900, "outside"}}) {
    const RandomBoxes b = MakeBoxes(500, 23, c.x_lo, c.x_hi, 4);
    std::vector<float> flat, labels;
    for (size_t i = 0; i < b.xywh.size(); ++i) {
      const cv::Rect2d& r = b.xywh[i];
      flat.insert(flat.end(), {static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.width),
                               static_cast<float>(r.height)});
      labels.push_back(static_cast<float>(b.labels[i]));
    }
    std::vector<cv::Rect2d> boxes;
    for (size_t i = 0; i < flat.size(); i += 4) boxes.emplace_back(flat[i], flat[i + 1], flat[i + 2], flat[i + 3]);
    dettest::TempDir dir;
    dettest::WriteFloats(dir.path() + "/boxes.f32", flat);
    dettest::WriteFloats(dir.path() + "/scores.f32", b.scores);
    dettest::WriteFloats(dir.path() + "/labels.f32", labels);
    ASSERT_TRUE(
        dettest::RunOracle(dir.path(), "{\"mode\":\"multiclass\",\"n\":500,\"thr\":0.45,\"score_thr\":0.2}"));
    const std::vector<int> want = AsInts(dettest::ReadDoubles(dir.path() + "/kept.f64"));
    EXPECT_EQ(AsInts(dettest::ReadDoubles(dir.path() + "/kept_numpy.f64")), want) << "the two oracles disagree";
    const std::vector<cv::Rect2d> before = boxes;
    std::vector<int> keep;
    vxa::mmdet::BaseHead::MultiClassNMS(boxes, b.scores, b.labels, 640, 0.2f, 0.45f, 0, keep);
    EXPECT_EQ(keep, want) << c.what;
    EXPECT_EQ(boxes, before);
  }
}

TEST(MultiClassNms, BoxesOfTwoClassesAcrossTheBandEdgeBothSurvive) {
  // Class 0 reaches past the right edge, class 1 starts left of 0: shifted
  // by the input width they would cover each other.
  std::vector<cv::Rect2d> boxes = {{600, 100, 100, 100}, {-40, 100, 100, 100}, {600, 100, 100, 100}};
  std::vector<int> keep;
  vxa::mmdet::BaseHead::MultiClassNMS(boxes, {0.9f, 0.8f, 0.7f}, {0, 1, 0}, 640, 0.05f, 0.5f, 0, keep);
  EXPECT_EQ(keep, (std::vector<int>{0, 1}));
  boxes = {{10, 10, 50, 50}, {10, 10, 50, 50}};
  vxa::mmdet::BaseHead::MultiClassNMS(boxes, {0.9f, 0.8f}, {0, 1}, 64, 0.05f, 0.5f, 0, keep);
  EXPECT_EQ(keep, (std::vector<int>{0, 1}));
  vxa::mmdet::BaseHead::MultiClassNMS(boxes, {0.9f, 0.8f}, {1, 1}, 64, 0.05f, 0.5f, 0, keep);
  EXPECT_EQ(keep, (std::vector<int>{0}));
  // Every box left of 0 (a wrapped panorama puts them there): the bands
  // start at the leftmost box, so class 1 does not land on class 0.
  boxes = {{-420, 0, 100, 100}, {-500, 0, 100, 100}};
  vxa::mmdet::BaseHead::MultiClassNMS(boxes, {0.9f, 0.8f}, {0, 1}, 64, 0.05f, 0.5f, 0, keep);
  EXPECT_EQ(keep, (std::vector<int>{0, 1}));
  // A lone candidate over the score threshold survives.
  boxes = {{10, 10, 50, 50}};
  vxa::mmdet::BaseHead::MultiClassNMS(boxes, {0.9f}, {3}, 64, 0.05f, 0.5f, 0, keep);
  EXPECT_EQ(keep, std::vector<int>{0});
  // Non-finite boxes and scores, a negative threshold: no crash, no survivor
  // without a score; a box without a defined overlap is dropped, as OpenCV
  // drops it.
  boxes = {{std::numeric_limits<double>::infinity(), 0, 1, 1}, {0, 0, std::nan(""), 1}, {0, 0, 5, 5}};
  vxa::mmdet::BaseHead::MultiClassNMS(boxes, {std::nanf(""), 0.9f, 0.8f}, {2, 0, 1}, 64, 0.05f, 0.5f, 0, keep);
  EXPECT_EQ(keep, std::vector<int>{1});
  vxa::mmdet::BaseHead::MultiClassNMS(boxes, {0.5f, 0.9f, 0.8f}, {2, 0, 1}, 64, -1.0f, 0.5f, 0, keep);
  EXPECT_TRUE(keep.empty());
  // A box at a finite place with an infinite width does not stretch the
  // bands: two equal boxes of classes 1 and 2 stay apart and both survive,
  // two of one class still meet and one goes.
  boxes = {{0, 0, std::numeric_limits<double>::infinity(), 10}, {10, 10, 20, 20}, {10, 10, 20, 20}};
  vxa::mmdet::BaseHead::MultiClassNMS(boxes, {0.5f, 0.9f, 0.8f}, {0, 1, 2}, 64, 0.05f, 0.5f, 0, keep);
  EXPECT_EQ(std::count(keep.begin(), keep.end(), 1), 1);
  EXPECT_EQ(std::count(keep.begin(), keep.end(), 2), 1);
  vxa::mmdet::BaseHead::MultiClassNMS(boxes, {0.5f, 0.9f, 0.8f}, {0, 1, 1}, 64, 0.05f, 0.5f, 0, keep);
  EXPECT_EQ(std::count(keep.begin(), keep.end(), 1), 1);
  EXPECT_EQ(std::count(keep.begin(), keep.end(), 2), 0);
}

TEST(SoftNms, AgreesWithGaussianSoftNmsTranscription) {
  const RandomBoxes b = MakeBoxes(120, 31, 0, 400, 1);
  std::vector<float> flat;
  std::vector<vxa::ObjectDetection> dets;
  for (size_t i = 0; i < b.xywh.size(); ++i) {
    const cv::Rect2d& r = b.xywh[i];
    flat.insert(flat.end(), {static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.width),
                             static_cast<float>(r.height)});
    vxa::ObjectDetection d;
    d.box = cv::Rect2d(flat[flat.size() - 4], flat[flat.size() - 3], flat[flat.size() - 2], flat.back());
    d.score = b.scores[i];
    d.tag = static_cast<int>(i);
    dets.push_back(d);
  }
  dettest::TempDir dir;
  dettest::WriteFloats(dir.path() + "/boxes.f32", flat);
  dettest::WriteFloats(dir.path() + "/scores.f32", b.scores);
  ASSERT_TRUE(dettest::RunOracle(dir.path(), "{\"mode\":\"softnms\",\"n\":120,\"sigma\":0.5,\"thr\":0.01}"));
  const std::vector<double> want = dettest::ReadDoubles(dir.path() + "/soft.f64");
  vxa::RunSoftNMS(dets, 1.0 / 0.5, 0.01,
                  [](const cv::Rect2d& a, const cv::Rect2d& m) { return 1.0 - PlainIou(a, m); });
  ASSERT_EQ(dets.size() * 2, want.size());
  for (size_t i = 0; i < dets.size(); ++i) {
    EXPECT_EQ(dets[i].tag, static_cast<int>(want[2 * i])) << i;
    // Overlaps of at most 0.01 are left alone, the paper's kernel would
    // take off at most exp(-0.0002).
    EXPECT_NEAR(dets[i].score, want[2 * i + 1], 1e-3 * want[2 * i + 1]) << i;
  }
}

TEST(SoftNms, ChosenScoresStayAndNonPositiveScoresAreUntouched) {
  std::vector<vxa::ObjectDetection> dets(3);
  dets[0].box = cv::Rect2d(0, 0, 10, 10);
  dets[0].score = 0.9f;
  dets[1].box = cv::Rect2d(0, 0, 10, 10);
  dets[1].score = 0.8f;
  dets[2].box = cv::Rect2d(100, 100, 10, 10);
  dets[2].score = 0.7f;
  const auto overlap = [](const cv::Rect2d& a, const cv::Rect2d& m) { return 1.0 - PlainIou(a, m); };
  vxa::RunSoftNMS(dets, 2.0, 0.0, overlap);
  ASSERT_EQ(dets.size(), 3u);
  EXPECT_FLOAT_EQ(dets[0].score, 0.9f);
  EXPECT_FLOAT_EQ(dets[1].score, static_cast<float>(0.8 * std::exp(-2.0)));
  EXPECT_FLOAT_EQ(dets[2].score, 0.7f);
  std::vector<vxa::ObjectDetection> zeros(2);
  zeros[1].score = -0.5f;
  vxa::RunSoftNMS(zeros, 2.0, -1.0, overlap);
  ASSERT_EQ(zeros.size(), 2u);
  EXPECT_EQ(zeros[1].score, -0.5f);
  std::vector<vxa::ObjectDetection> none;
  vxa::RunSoftNMS(none, 2.0, 0.0, overlap);
  EXPECT_TRUE(none.empty());
}

}  // namespace
