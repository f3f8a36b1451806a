// Box measures checked against OpenCV: pixel masks of integer boxes (their
// counted overlap, cover, bounding box and moments) and polygon clipping of
// fractional boxes, beside worked values of small box pairs.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "trackerv2/box_ruler.h"
#include "trackerv2/box_util.h"

namespace {

using Box = cv::Rect_<double>;
using vxa::BoxRuler;
using vxa::BoxUtil;

constexpr int kCanvas = 64;

cv::Mat BoxMask(const cv::Rect& r) {
  cv::Mat m = cv::Mat::zeros(kCanvas, kCanvas, CV_8U);
  m(r).setTo(255);
  return m;
}

// Measures of two integer boxes as OpenCV counts them on their masks.
struct MaskMeasures {
  double inter, uni, area_a, area_b, enclosing, enclosing_diag2, centre_dist, rows_both, rows_span;
};

MaskMeasures MeasureMasks(const cv::Rect& a, const cv::Rect& b) {
  const cv::Mat ma = BoxMask(a);
  const cv::Mat mb = BoxMask(b);
  MaskMeasures m{};
  m.inter = cv::countNonZero(ma & mb);
  m.uni = cv::countNonZero(ma | mb);
  m.area_a = cv::countNonZero(ma);
  m.area_b = cv::countNonZero(mb);
  const cv::Rect e = cv::boundingRect(ma | mb);
  m.enclosing = e.area();
  m.enclosing_diag2 = double(e.width) * e.width + double(e.height) * e.height;
  // Pixel (i, j) covers [i, i + 1): its centre lies half a pixel further.
  const cv::Moments moa = cv::moments(ma, true);
  const cv::Moments mob = cv::moments(mb, true);
  m.centre_dist = std::hypot(moa.m10 / moa.m00 - mob.m10 / mob.m00, moa.m01 / moa.m00 - mob.m01 / mob.m00);
  cv::Mat rows_a, rows_b;
  cv::reduce(ma, rows_a, 1, cv::REDUCE_MAX);
  cv::reduce(mb, rows_b, 1, cv::REDUCE_MAX);
  m.rows_both = cv::countNonZero(rows_a & rows_b);
  m.rows_span = cv::countNonZero(rows_a | rows_b);
  return m;
}

cv::Rect RandomBox(std::mt19937& rng) {
  std::uniform_int_distribution<int> pos(0, 40);
  std::uniform_int_distribution<int> size(1, 24);
  return {pos(rng), pos(rng), size(rng), size(rng)};
}

// Random pairs plus the arrangements random draws rarely hit: shared
// edges, shared corners, containment, identity and a vertical gap.
std::vector<std::pair<cv::Rect, cv::Rect>> MaskPairs() {
  std::vector<std::pair<cv::Rect, cv::Rect>> pairs = {
      {{0, 0, 10, 10}, {10, 0, 10, 10}}, {{0, 0, 10, 10}, {0, 10, 10, 10}}, {{0, 0, 10, 10}, {10, 10, 5, 5}},
      {{5, 5, 30, 30}, {10, 12, 4, 6}},  {{3, 4, 17, 9}, {3, 4, 17, 9}},    {{0, 0, 10, 10}, {2, 30, 6, 6}},
      {{0, 0, 40, 4}, {18, 0, 4, 40}},
  };
  std::mt19937 rng(58);
  for (int i = 0; i < 300; ++i) pairs.emplace_back(RandomBox(rng), RandomBox(rng));
  return pairs;
}

Box ToBox(const cv::Rect& r) { return Box(r.x, r.y, r.width, r.height); }

TEST(BoxUtilTest, MeasuresMatchPixelCountsOfTheirMasks) {
  for (const auto& [ra, rb] : MaskPairs()) {
    SCOPED_TRACE(::testing::Message() << ra << " " << rb);
    const MaskMeasures m = MeasureMasks(ra, rb);
    const Box a = ToBox(ra);
    const Box b = ToBox(rb);
    const double iou = m.inter / m.uni;
    EXPECT_DOUBLE_EQ(BoxUtil::Intersection(a, b), m.inter);
    EXPECT_DOUBLE_EQ(BoxUtil::IOU(a, b), iou);
    EXPECT_DOUBLE_EQ(BoxUtil::IOU(b, a), iou);
    EXPECT_NEAR(BoxUtil::GIOU(a, b), iou - (m.enclosing - m.uni) / m.enclosing, 1e-12);
    EXPECT_DOUBLE_EQ(BoxUtil::IOA(a, b), m.inter / m.area_a);
    EXPECT_DOUBLE_EQ(BoxUtil::IOSmaller(a, b), m.inter / std::min(m.area_a, m.area_b));
    const double ratio = std::max(m.area_a, m.area_b) / std::min(m.area_a, m.area_b);
    EXPECT_NEAR(BoxUtil::AreaRatio(a, b), ratio, 1e-12);
    EXPECT_NEAR(BoxUtil::AreaRatio(b, a), ratio, 1e-12);
    EXPECT_NEAR(BoxUtil::Eud(a, b), m.centre_dist, 1e-9);
    const double diou = iou / std::sqrt(ratio) - m.centre_dist * m.centre_dist / (m.enclosing_diag2 + 0.01);
    EXPECT_NEAR(BoxUtil::DIOU(a, b), diou, 1e-9);
    const double hiou = m.inter > 0 ? iou * m.rows_both / m.rows_span : 0.0;
    EXPECT_NEAR(BoxUtil::HIOU(a, b), hiou, 1e-6);
  }
}

TEST(BoxUtilTest, FractionalBoxesMatchPolygonClipping) {
  std::mt19937 rng(7);
  // Quarter pixels are exact in the single precision that the clipping
  // works in.
  std::uniform_int_distribution<int> pos(0, 120);
  std::uniform_int_distribution<int> size(1, 80);
  auto quarter = [&rng](std::uniform_int_distribution<int>& d) { return 0.25 * d(rng); };
  for (int i = 0; i < 300; ++i) {
    const Box a(quarter(pos), quarter(pos), quarter(size), quarter(size));
    const Box b(quarter(pos), quarter(pos), quarter(size), quarter(size));
    SCOPED_TRACE(::testing::Message() << a << " " << b);
    auto corners = [](const Box& r) {
      return std::vector<cv::Point2f>{{float(r.x), float(r.y)},
                                      {float(r.x + r.width), float(r.y)},
                                      {float(r.x + r.width), float(r.y + r.height)},
                                      {float(r.x), float(r.y + r.height)}};
    };
    std::vector<cv::Point2f> clipped;
    const double inter = cv::intersectConvexConvex(corners(a), corners(b), clipped, true);
    EXPECT_NEAR(BoxUtil::Intersection(a, b), std::max(inter, 0.0), 1e-6 * (1.0 + inter));
    EXPECT_NEAR(BoxUtil::Intersection(a, b), (a & b).area(), 1e-9);
    const double uni = a.area() + b.area() - inter;
    const Box e = a | b;
    EXPECT_NEAR(BoxUtil::IOU(a, b), inter / uni, 1e-6);
    EXPECT_NEAR(BoxUtil::GIOU(a, b), inter / uni - (e.area() - uni) / e.area(), 1e-6);
  }
}

struct WorkedPair {
  Box a, b;
  double iou, giou, diou, hiou, ioa;
};

TEST(BoxUtilTest, WorkedPairs) {
  const WorkedPair cases[] = {
      {{0, 0, 10, 10}, {5, 0, 10, 10}, 1.0 / 3, 1.0 / 3, 0.2564126, 0.3333333432674408, 0.5},
      {{0, 0, 10, 10}, {5, 5, 10, 10}, 1.0 / 7, -0.0793651, 0.0317485, 0.0476190, 0.25},
      {{0, 0, 10, 10}, {20, 0, 10, 10}, 0.0, -1.0 / 3, -0.399996, 0.0, 0.0},
      {{0, 0, 10, 10}, {10, 0, 10, 10}, 0.0, 0.0, -100.0 / 500.01, 0.0, 0.0},
  };
  for (const WorkedPair& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.a << " " << c.b);
    EXPECT_NEAR(BoxUtil::IOU(c.a, c.b), c.iou, 1e-7);
    EXPECT_NEAR(BoxUtil::GIOU(c.a, c.b), c.giou, 1e-7);
    EXPECT_NEAR(BoxUtil::DIOU(c.a, c.b), c.diou, 1e-6);
    EXPECT_NEAR(BoxUtil::HIOU(c.a, c.b), c.hiou, 1e-7);
    EXPECT_NEAR(BoxUtil::IOA(c.a, c.b), c.ioa, 1e-12);
  }
  // Single precision on the way out.
  EXPECT_EQ(BoxUtil::HIOU({0, 0, 10, 10}, {5, 0, 10, 10}), static_cast<double>(1.0f / 3.0f));
}

TEST(BoxUtilTest, DegenerateBoxesGiveFiniteMeasures) {
  const double inf = std::numeric_limits<double>::infinity();
  const Box unit(0, 0, 10, 10);
  const Box twice(0, 0, 20, 10);
  const Box flat(30, 0, 0, 10);
  const Box empty(0, 0, 0, 0);
  EXPECT_DOUBLE_EQ(BoxUtil::AreaRatio(unit, twice), 2.0);
  EXPECT_DOUBLE_EQ(BoxUtil::AreaRatio(twice, unit), 2.0);
  EXPECT_EQ(BoxUtil::AreaRatio(unit, flat), inf);
  EXPECT_EQ(BoxUtil::AreaRatio(flat, unit), inf);
  EXPECT_EQ(BoxUtil::AreaRatio(empty, empty), inf);
  // A zero-area box earns no overlap credit, only the distance penalty:
  // centres 25 apart, enclosing box the unit box itself.
  EXPECT_NEAR(BoxUtil::DIOU(flat, unit), -625.0 / (200.0 + 0.01), 1e-12);
  // Both empty: every quotient would be 0 / 0.
  const Box both[] = {empty, flat};
  for (const Box& e : both) {
    EXPECT_EQ(BoxUtil::IOU(empty, e), 0.0);
    EXPECT_TRUE(std::isfinite(BoxUtil::GIOU(empty, e)));
    EXPECT_EQ(BoxUtil::IOA(empty, e), 0.0);
    EXPECT_EQ(BoxUtil::IOSmaller(empty, e), 0.0);
    EXPECT_EQ(BoxUtil::HIOU(empty, e), 0.0);
    EXPECT_TRUE(std::isfinite(BoxUtil::DIOU(empty, e)));
  }
  // An empty first box: the enclosing box is the second one.
  EXPECT_DOUBLE_EQ(BoxUtil::GIOU(Box(100, 100, -5, 4), unit), 0.0 - (100.0 - 80.0) / 100.0);
}

TEST(BoxUtilTest, CrowdingOfAnIndexedBox) {
  const Box target(0, 0, 10, 10);
  struct Case {
    std::vector<Box> boxes;
    int index;
    bool crowded;
  };
  const Case cases[] = {
      {{}, 0, false},
      {{target}, 0, false},
      {{target, {8, 0, 10, 10}}, 0, true},     // covers a fifth of the target
      {{target, {9.5, 0, 10, 10}}, 0, false},  // covers a twentieth: GIOU below 0.05 too
      {{{100, 0, 10, 10}, target, {0, 9.5, 10, 10}}, 1, false},
      {{{100, 0, 10, 10}, target, {0, 9, 10, 10}}, 1, true},  // a tenth covered, GIOU just above 0.05
      {{{100, 0, 10, 10}, target, {0, 8, 10, 10}}, 1, true},
      {{target, {20, 0, 10, 10}}, 0, false},
      {{{8, 0, 10, 10}, target}, 1, true},  // the crowding box comes first
      // A box inside the target covering a twentieth of it: IOA 0.05 and
      // GIOU exactly 0.05, neither above its bound.
      {{target, {0, 0, 1, 5}}, 0, false},
      {{target, {0, 0, 1, 6}}, 0, true},  // GIOU 0.06
      // A long box covering exactly a tenth of the target: IOA 0.1, not
      // above its bound, and GIOU about 0.009.
      {{target, {9, 0, 100, 10}}, 0, false},
      {{target, {8, 0, 10, 10}}, 2, false},  // outside the list
      {{target, {8, 0, 10, 10}}, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "index " << c.index << " of " << c.boxes.size());
    EXPECT_EQ(BoxUtil::IsCrowded(c.boxes, c.index), c.crowded);
  }
}

// A list shrunk from a longer one keeps its old entries in the storage past
// its end; only the entries in the list count.
TEST(BoxUtilTest, CrowdingReadsOnlyTheListsEntries) {
  std::vector<Box> boxes;
  boxes.reserve(3);
  boxes.push_back(Box(0, 0, 10, 10));
  boxes.push_back(Box(50, 0, 10, 10));
  boxes.push_back(Box(2, 0, 10, 10));
  ASSERT_TRUE(BoxUtil::IsCrowded(boxes, 0));
  boxes.pop_back();
  EXPECT_FALSE(BoxUtil::IsCrowded(boxes, 0));
}

TEST(BoxUtilTest, CrowdingAroundAGivenBox) {
  const Box box(0, 0, 10, 10);
  struct Case {
    const char* what;
    std::vector<Box> boxes;
    bool crowded;
  };
  const Case cases[] = {
      {"one entry", {{0, 0, 10, 10}}, false},
      {"touched box overlaps another", {{2, 0, 10, 10}, {8, 0, 10, 10}}, true},
      {"touched boxes apart", {{2, 0, 10, 10}, {50, 0, 10, 10}}, false},
      // Nothing touches the box; the nearest one (by GIOU) overlaps a
      // fourth of the next.
      {"nearest overlaps", {{200, 0, 10, 10}, {15, 0, 10, 10}, {21, 0, 10, 10}}, true},
      // The far pair overlaps but the nearest one stands alone.
      {"far pair overlaps", {{15, 0, 10, 10}, {200, 0, 10, 10}, {204, 0, 10, 10}}, false},
      // The touched box overlaps the first entry, which does not touch
      // the box (IoU 20 / 180).
      {"touched box overlaps the first", {{11, 0, 10, 10}, {3, 0, 10, 10}}, true},
      // The first entry is the only one touched and overlaps the next (IoU
      // 15 / 185), which stays clear of the box.
      {"first entry touched and overlapping the next", {{2, 0, 10, 10}, {10.5, 0, 10, 10}}, true},
      // The box below shares only an edge (GIOU 0): no candidate, though
      // it overlaps the last one; the box touched on the left overlaps none.
      {"edge only", {{-5, 0, 10, 10}, {0, 10, 10, 10}, {0, 15, 10, 10}}, false},
      // Touched box's overlap is below the 0.05 IoU bound.
      {"slight overlap", {{2, 0, 10, 10}, {11.5, 0, 10, 10}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(BoxUtil::IsCrowded(box, c.boxes), c.crowded);
  }
}

TEST(BoxRulerTest, PanoramaWrapsAcrossTheSeam) {
  const Box right(970, 0, 40, 40);
  const Box left(0, 0, 40, 40);
  const BoxRuler pano(1000, 500, true);
  const BoxRuler flat(1000, 500, false);
  EXPECT_EQ(pano.width, 1000u);
  EXPECT_EQ(pano.height, 500u);
  EXPECT_NEAR(pano.GetGiouDist(right, left), 6.0 / 7.0, 1e-12);
  // Either box may be the one moved: the distance keeps its value.
  EXPECT_NEAR(pano.GetGiouDist(left, right), 6.0 / 7.0, 1e-12);
  EXPECT_NEAR(flat.GetGiouDist(right, left), 1.0 + (40400.0 - 3200.0) / 40400.0, 1e-12);
  EXPECT_NEAR(flat.GetGiouDist(right, left), 1.9207921, 1e-7);
  EXPECT_DOUBLE_EQ(pano.GetDiouDist(right, left), flat.GetDiouDist(right, left));
  EXPECT_DOUBLE_EQ(pano.GetDiouDist(right, left), 1.0 - BoxUtil::DIOU(right, left));
  // Boxes in the middle of the frame are not moved.
  const Box a(400, 0, 40, 40), b(420, 0, 40, 40);
  EXPECT_DOUBLE_EQ(pano.GetGiouDist(a, b), flat.GetGiouDist(a, b));
  EXPECT_DOUBLE_EQ(pano.GetGiouDist(a, b), 1.0 - BoxUtil::GIOU(a, b));
}

TEST(BoxRulerTest, PanoramaTakesTheShorterWayRound) {
  const BoxRuler pano(1000, 500, true);
  // Half a frame apart both ways round are as long; a pixel more and the
  // way across the seam is shorter.
  const Box a(0, 0, 40, 40);
  const Box half(500, 0, 40, 40);
  const Box more(501, 0, 40, 40);
  EXPECT_DOUBLE_EQ(pano.GetGiouDist(a, half), 1.0 - BoxUtil::GIOU(a, half));
  EXPECT_DOUBLE_EQ(pano.GetGiouDist(half, a), 1.0 - BoxUtil::GIOU(half, a));
  EXPECT_DOUBLE_EQ(pano.GetGiouDist(a, more), 1.0 - BoxUtil::GIOU(Box(1000, 0, 40, 40), more));
  EXPECT_DOUBLE_EQ(pano.GetGiouDist(more, a), 1.0 - BoxUtil::GIOU(more, Box(1000, 0, 40, 40)));
  for (const Box& b : {half, more}) {
    EXPECT_GE(pano.GetGiouDist(a, b), 0.0);
    EXPECT_LE(pano.GetGiouDist(a, b), 2.0);
  }
}

}  // namespace
