// The whiteboard corner detector on boards with a tag in each corner,
// warped into photographs.

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "application/tag_detection/tag_detector.h"
#include "application/tag_detection/tag_matd.h"
#include "application/tag_detection/wborad_detector.h"
#include "tag_test_support.h"

namespace {

using J = nlohmann::json;

J BoardCase(const char* photo, int w, int h, std::vector<std::vector<double>> corners, J extra = J::object()) {
  J c = {{"photo", photo}, {"frame", {w, h}}, {"board", {1200, 800}}, {"corners", corners}};
  for (auto it = extra.begin(); it != extra.end(); ++it) c[it.key()] = it.value();
  return c;
}

// The board's width over its height between the tags' corners.
double BoardRatio() { return (1200.0 - 2 * 20) / (800.0 - 2 * 20); }

TEST(WBoardDetectorTest, FourTaggedCornersGiveTheBoardAndItsProportions) {
  J cases = J::array();
  cases.push_back(BoardCase("astronaut", 1280, 720, {{200, 90}, {180, 640}, {1100, 620}, {1060, 110}}));
  cases.push_back(BoardCase("coffee", 1920, 1080, {{300, 150}, {260, 980}, {1650, 1000}, {1600, 120}}, {{"noise", 3.0}}));
  cases.push_back(BoardCase("chelsea", 1280, 720, {{300, 100}, {250, 600}, {1000, 650}, {1050, 60}}, {{"blur", 1.0}}));
  const auto oracle = tagtest::RunTagOracle({{"mode", "board"}, {"cases", cases}});
  ASSERT_EQ(oracle.size(), cases.size()) << "the oracle did not run";
  vxa::WBoardDetector detector(4);
  for (size_t c = 0; c < oracle.size(); ++c) {
    SCOPED_TRACE("case " + std::to_string(c));
    std::vector<cv::Point2f> corners;
    float ratio = -7;
    EXPECT_TRUE(detector.Detect(oracle[c].grey, corners, &ratio));
    ASSERT_EQ(corners.size(), 4u);
    for (size_t k = 0; k < 4; ++k) {
      const cv::Point2d truth = oracle[c].truth[k][0];
      EXPECT_LT(std::hypot(corners[k].x - truth.x, corners[k].y - truth.y), 0.5) << k;
    }
    EXPECT_NEAR(ratio, BoardRatio(), 0.05 * BoardRatio());
    EXPECT_EQ(detector.TagDetector()->decimation, oracle[c].grey.cols >= 721 && oracle[c].grey.rows >= 721 ? 2.0f : 1.0f);
    EXPECT_EQ(detector.TagDetector()->white_cap, 255);
    EXPECT_EQ(detector.LastPasses(), 1);
  }
}

// A fresh vector gets (-1, -1) for every corner without a tag; a vector
// that already held points keeps them in the places no tag fills.
TEST(WBoardDetectorTest, AMissingCornerIsMarkedInAFreshVectorAndKeptInAReusedOne) {
  J cases = J::array();
  cases.push_back(BoardCase("astronaut", 1280, 720, {{200, 90}, {180, 640}, {1100, 620}, {1060, 110}}, {{"missing", {2}}}));
  cases.push_back(BoardCase("camera", 1280, 720, {{200, 90}, {180, 640}, {1100, 620}, {1060, 110}},
                            {{"missing", {0, 1, 2, 3}}}));
  const auto oracle = tagtest::RunTagOracle({{"mode", "board"}, {"cases", cases}});
  ASSERT_EQ(oracle.size(), cases.size()) << "the oracle did not run";
  vxa::WBoardDetector detector(4);
  for (size_t c = 0; c < oracle.size(); ++c) {
    SCOPED_TRACE("case " + std::to_string(c));
    const std::vector<cv::Point2f> earlier = {{11, 12}, {13, 14}, {15, 16}, {17, 18}, {19, 20}};
    // Fresh, shorter than four, exactly four, and longer: each ends with four.
    for (const size_t held : {0u, 2u, 4u, 5u}) {
      SCOPED_TRACE("held " + std::to_string(held));
      std::vector<cv::Point2f> corners(earlier.begin(), earlier.begin() + static_cast<long>(held));
      float ratio = -7;
      EXPECT_FALSE(detector.Detect(oracle[c].grey, corners, &ratio));
      ASSERT_EQ(corners.size(), 4u);
      for (size_t k = 0; k < 4; ++k) {
        if (oracle[c].truth[k].empty()) {
          EXPECT_EQ(corners[k], k < held ? earlier[k] : cv::Point2f(-1, -1)) << k;
        } else {
          const cv::Point2d truth = oracle[c].truth[k][0];
          EXPECT_LT(std::hypot(corners[k].x - truth.x, corners[k].y - truth.y), 0.5) << k;
        }
      }
      EXPECT_EQ(ratio, -7);
    }
    // With tags found a white level is known and a second pass is tried;
    // without any, there is none.
    EXPECT_EQ(detector.LastPasses(), c == 0 ? 2 : 1);
    EXPECT_EQ(detector.TagDetector()->white_cap, 255);
  }
  // The detector keeps one frame's detections: frames after the first,
  // with one pass or two, leave the memory in use where it was.
  std::vector<cv::Point2f> corners;
  float ratio = -7;
  for (int round = 0; round < 2; ++round) {
    for (const auto& frame : oracle) detector.Detect(frame.grey, corners, &ratio);
  }
  const int64_t before = tagtest::HeapInUse();
  for (int round = 0; round < 4; ++round) {
    for (const auto& frame : oracle) detector.Detect(frame.grey, corners, &ratio);
  }
  EXPECT_EQ(tagtest::HeapInUse() - before, 0) << tagtest::kHeapCountNote;
}

TEST(WBoardDetectorTest, DamagedPicturesFindNoCornerAndDoNotCrash) {
  vxa::WBoardDetector detector(4);
  const cv::Mat wide(8, 40000, CV_8UC1, cv::Scalar(200));
  const cv::Mat big(1080, 1920, CV_8UC1, cv::Scalar(200));
  const cv::Mat pictures[] = {
      cv::Mat(),
      cv::Mat(1, 640, CV_8UC1, cv::Scalar(128)),
      cv::Mat(640, 1, CV_8UC1, cv::Scalar(128)),
      cv::Mat(3, 3, CV_8UC1, cv::Scalar(128)),
      cv::Mat(480, 640, CV_8UC3, cv::Scalar(128, 128, 128)),
      cv::Mat(480, 640, CV_16UC1, cv::Scalar(128)),
      big(cv::Rect(10, 10, 800, 800)),
      wide,
  };
  for (const cv::Mat& m : pictures) {
    std::vector<cv::Point2f> corners = {{1, 1}, {2, 2}};
    float ratio = -7;
    EXPECT_FALSE(detector.Detect(m, corners, &ratio)) << m.cols << "x" << m.rows;
    EXPECT_EQ(corners, (std::vector<cv::Point2f>{{1, 1}, {2, 2}, {-1, -1}, {-1, -1}}));
    EXPECT_EQ(ratio, -7);
    // None of them is searched: not grey bytes in contiguous rows, or no
    // whole tile to threshold.
    EXPECT_EQ(detector.LastPasses(), 0) << m.cols << "x" << m.rows << " type " << m.type();
  }
}

vxa::tag::apriltag_detection* WbdMade(std::vector<cv::Point2d> c) {
  auto* d = static_cast<vxa::tag::apriltag_detection*>(vxa::tag::tag_calloc(1, sizeof(vxa::tag::apriltag_detection)));
  for (int k = 0; k < 4; ++k) {
    d->corners[k][0] = c[static_cast<size_t>(k)].x;
    d->corners[k][1] = c[static_cast<size_t>(k)].y;
  }
  return d;
}

// Corners (0, 10), (long, 10) and the same two moved `side` along a line
// `degrees` below the x axis.
std::vector<cv::Point2d> WbdSlanted(double degrees, double long_side, double side) {
  const double t = degrees * M_PI / 180;
  const cv::Point2d d(side * std::cos(t), -side * std::sin(t));
  return {{0, 10}, {long_side, 10}, cv::Point2d(long_side, 10) + d, cv::Point2d(0, 10) + d};
}

std::vector<cv::Point2d> WbdNudged(std::vector<cv::Point2d> c, size_t k, cv::Point2d by) {
  c[k] += by;
  return c;
}

TEST(WBoardDetectorTest, QuadShapesOutsideTheirBoundsAreNoTags) {
  const double a = 40 * M_PI / 180;
  struct Case {
    const char* name;
    std::vector<cv::Point2d> c;
    bool valid;
  };
  const Case cases[] = {
      {"square", {{0, 10}, {10, 10}, {10, 0}, {0, 0}}, true},
      {"opposite sides 40 degrees apart", {{0, 10}, {10, 10}, {10 + 10 * std::sin(a), 10 - 10 * std::cos(a)}, {0, 0}}, false},
      {"a parallelogram twice as long as wide", {{0, 10}, {20, 10}, {20, 0}, {0, 0}}, true},
      {"a parallelogram 2.3 times as long as wide", {{0, 10}, {23, 10}, {23, 0}, {0, 0}}, false},
      {"a degenerate side", {{0, 10}, {0, 10}, {10, 0}, {0, 0}}, false},
      {"a parallelogram exactly 2.2 times as long as wide", {{0, 10}, {22, 10}, {22, 0}, {0, 0}}, true},
      // Corner angles of 55 and 125 degrees: an error of 140, twice as long as wide.
      {"a slanted parallelogram with error 140", WbdSlanted(55, 20, 10), true},
      {"a slanted parallelogram with error 160", WbdSlanted(50, 10, 10), false},
      // One pair of sides 5.7 degrees apart: the tighter limits hold.
      {"a trapezoid 1.75 times as long as wide", {{0, 10}, {17.5, 10}, {16.5, 0}, {0, 0}}, true},
      {"a trapezoid 1.85 times as long as wide", {{0, 10}, {18.5, 10}, {17.5, 0}, {0, 0}}, false},
      {"a slanted quad of error 123 with one pair of sides 5.7 degrees apart",
       WbdNudged(WbdSlanted(62, 10, 10), 2, {1.2, 0}), false},
      {"a slanted quad of error 116 with one pair of sides 5.9 degrees apart",
       WbdNudged(WbdSlanted(64, 10, 10), 2, {1.2, 0}), true},
  };
  for (const Case& c : cases) {
    vxa::tag::apriltag_detection* d = WbdMade(c.c);
    EXPECT_EQ(vxa::IsValidQuad(d), c.valid) << c.name;
    vxa::tag::tag_free(d);
  }
}

float WbdError(const std::vector<cv::Point2d>& c) {
  vxa::tag::apriltag_detection* d = WbdMade(c);
  const float e = vxa::tag::apriltag_detection_err(d);
  vxa::tag::tag_free(d);
  return e;
}

// Corner k of `c` moved by t along `dir`, with t the first point of [lo, hi]
// (by bisection over doubles) where the corner-angle error reaches
// `target`: the quad whose error is exactly the limit, and the one of the
// next larger error.
struct WbdEdge {
  std::vector<cv::Point2d> at, past;
  float at_error = 0, past_error = 0;
};
WbdEdge WbdErrorEdge(const std::vector<cv::Point2d>& c, size_t k, cv::Point2d dir, double lo, double hi, float target) {
  const auto err = [&](double t) { return WbdError(WbdNudged(c, k, dir * t)); };
  const bool rising = err(lo) < err(hi);
  const auto below = [&](double t) { return rising ? err(t) < target : err(t) > target; };
  for (int i = 0; i < 2000; ++i) {
    const double mid = (lo + hi) / 2;
    if (mid == lo || mid == hi) break;
    (below(mid) ? lo : hi) = mid;
  }
  WbdEdge edge;
  edge.at = WbdNudged(c, k, dir * hi);
  edge.at_error = err(hi);
  double t = hi, step = 1e-15;
  while (!(err(t) > target)) {
    t = hi + (rising ? step : -step);
    step *= 2;
  }
  edge.past = WbdNudged(c, k, dir * t);
  edge.past_error = err(t);
  return edge;
}

// A corner-angle error of exactly 150 still passes a near-parallelogram, and
// exactly 120 a quad with a pair of sides 5 degrees or more apart; the next
// larger errors do not.
TEST(WBoardDetectorTest, CornerAngleErrorsExactlyAtTheirLimitsPass) {
  struct Case {
    const char* name;
    std::vector<cv::Point2d> base;
    cv::Point2d dir;
    double lo, hi;
    float limit;
  };
  const Case cases[] = {
      {"a rhombus of 52.5 degree corners", WbdSlanted(52.5, 10, 10), {1, 0}, -0.01, 0.01, 150.0f},
      {"a slanted quad with one pair of sides about 5.8 degrees apart", WbdSlanted(63, 10, 10), {1, 0}, 1.0, 1.4,
       120.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WbdEdge edge = WbdErrorEdge(c.base, 2, c.dir, c.lo, c.hi, c.limit);
    ASSERT_EQ(edge.at_error, c.limit);
    ASSERT_GT(edge.past_error, c.limit);
    vxa::tag::apriltag_detection* at = WbdMade(edge.at);
    vxa::tag::apriltag_detection* past = WbdMade(edge.past);
    EXPECT_TRUE(vxa::IsValidQuad(at));
    EXPECT_FALSE(vxa::IsValidQuad(past));
    vxa::tag::tag_free(at);
    vxa::tag::tag_free(past);
  }
}

cv::Point2d WbdDir(cv::Point2d v) { return v / std::hypot(v.x, v.y); }

cv::Point2d WbdTurn(cv::Point2d v, double degrees) {
  const double a = degrees * M_PI / 180;
  return {v.x * std::cos(a) - v.y * std::sin(a), v.x * std::sin(a) + v.y * std::cos(a)};
}

// A tag whose corner 2 sits on corner i of `board` (top-left, bottom-left,
// bottom-right, top-right): its edge c1 -> c2 is `in` degrees off the board
// edge that arrives at the corner, its edge c2 -> c3 `out` degrees off the
// edge that leaves it; the two edges are `side_in` and `side_out` long.
std::vector<cv::Point2d> WbdCornerTag(const std::vector<cv::Point2d>& board, int i, double in, double out,
                                      double side_in = 40, double side_out = 40) {
  const cv::Point2d p = board[static_cast<size_t>(i)];
  const cv::Point2d arriving = WbdDir(p - board[static_cast<size_t>((i + 3) % 4)]);
  const cv::Point2d leaving = WbdDir(board[static_cast<size_t>((i + 1) % 4)] - p);
  const cv::Point2d c1 = p - side_in * WbdTurn(arriving, in);
  const cv::Point2d c3 = p + side_out * WbdTurn(leaving, out);
  return {c1 + c3 - p, c1, p, c3};
}

struct WbdList {
  vxa::tag::zarray* za = vxa::tag::zarray_create(sizeof(vxa::tag::apriltag_detection*));
  std::vector<vxa::tag::apriltag_detection*> dets;
  vxa::tag::apriltag_detection* Add(std::vector<cv::Point2d> c) {
    dets.push_back(WbdMade(std::move(c)));
    vxa::tag::zarray_add(za, &dets.back());
    return dets.back();
  }
  ~WbdList() {
    for (auto* d : dets) {
      vxa::tag::matd_destroy(d->homography);
      vxa::tag::tag_free(d);
    }
    vxa::tag::zarray_destroy(za);
  }
};

TEST(WBoardDetectorTest, AngleErrorIsTheLargestAndTheTotalOfTheEightEdgeAngles) {
  const std::vector<cv::Point2d> board = {{100, 80}, {90, 600}, {900, 640}, {950, 60}};
  // Per corner: the turns of the arriving and the leaving tag edge.
  const std::vector<std::vector<double>> cases = {
      {1, 2, 3, 4, 5, 6, 7, 8},
      {9, -1.5, -3, 2, -1, 4, 2.5, 1.5},
      {-2, 3, 12, -4, 1, 1, -6, 2},
  };
  for (const auto& turns : cases) {
    WbdList list;
    vxa::tag::apriltag_detection* t[4];
    for (int i = 0; i < 4; ++i) {
      t[i] = list.Add(WbdCornerTag(board, i, turns[static_cast<size_t>(2 * i)], turns[static_cast<size_t>(2 * i + 1)]));
    }
    // Both are overwritten, whatever they held.
    float mx = 1000, sum = 1000;
    vxa::GetAngleError(t[0], t[1], t[2], t[3], mx, sum);
    double want_max = 0, want_sum = 0;
    for (double a : turns) {
      want_max = std::max(want_max, std::fabs(a));
      want_sum += std::fabs(a);
    }
    EXPECT_NEAR(mx, want_max, 0.01) << turns[0];
    EXPECT_NEAR(sum, want_sum, 0.05) << turns[0];
  }
}

TEST(WBoardDetectorTest, CornerCandidatesAreChosenByTheSmallestAngleSum) {
  const std::vector<cv::Point2d> board = {{100, 80}, {90, 600}, {900, 640}, {950, 60}};
  vxa::WBoardDetector detector(4);
  const cv::Mat grey(720, 1280, CV_8UC1, cv::Scalar(0));
  struct Case {
    const char* name;
    // The turns of the second top-left candidate (the first has 2 and 2).
    double in, out;
    bool second_first;  // the second candidate comes first in the list
    int chosen;         // 0: the well-turned tag, 1: the other
  };
  const Case cases[] = {
      {"a worse second candidate", 6, 6, false, 0},
      {"a better second candidate", 0.5, 0.5, false, 1},
      {"a better candidate listed first", 0.5, 0.5, true, 1},
      {"an equal sum keeps the earlier tag", 2, 2, false, 0},
      {"an equal sum keeps the earlier tag, reversed", 2, 2, true, 1},
  };
  for (const Case& c : cases) {
    WbdList list;
    const auto good = WbdCornerTag(board, 0, 2, 2);
    const auto other = WbdCornerTag(board, 0, c.in, c.out);
    vxa::tag::apriltag_detection* cand[2];
    if (c.second_first) {
      cand[1] = list.Add(other);
      cand[0] = list.Add(good);
    } else {
      cand[0] = list.Add(good);
      cand[1] = list.Add(other);
    }
    for (int i = 1; i < 4; ++i) list.Add(WbdCornerTag(board, i, 2, -2));
    float angle = -5;
    ASSERT_TRUE(detector.ParseWhiteBoardInfo(grey, list.za, angle)) << c.name;
    const auto& tags = detector.CornerTags();
    for (const auto& l : tags) ASSERT_EQ(l.size(), 1u) << c.name;
    EXPECT_EQ(tags[0][0], cand[c.chosen]) << c.name;
    EXPECT_EQ(tags[1][0], list.dets[2]) << c.name;
    // The largest angle of the chosen set: the other corners' 2 degrees.
    EXPECT_NEAR(angle, 2, 0.01) << c.name;
  }
}

TEST(WBoardDetectorTest, WithoutFourCornersEachListKeepsTheTagNearestItsPictureCorner) {
  const std::vector<cv::Point2d> board = {{100, 80}, {90, 600}, {900, 640}, {950, 60}};
  const std::vector<cv::Point2d> inner = {{300, 250}, {280, 450}, {700, 470}, {720, 240}};
  vxa::WBoardDetector detector(4);
  const cv::Mat grey(720, 1280, CV_8UC1, cv::Scalar(0));
  for (int missing = 0; missing < 4; ++missing) {
    for (bool near_first : {true, false}) {
      WbdList list;
      vxa::tag::apriltag_detection* near[4] = {};
      for (int i = 0; i < 4; ++i) {
        if (i == missing) continue;
        if (near_first) near[i] = list.Add(WbdCornerTag(board, i, 1, 1));
        list.Add(WbdCornerTag(inner, i, 1, 1));
        if (!near_first) near[i] = list.Add(WbdCornerTag(board, i, 1, 1));
      }
      float angle = -5;
      EXPECT_FALSE(detector.ParseWhiteBoardInfo(grey, list.za, angle));
      EXPECT_EQ(angle, -5);
      for (int i = 0; i < 4; ++i) {
        const auto& l = detector.CornerTags()[static_cast<size_t>(i)];
        if (i == missing) {
          EXPECT_TRUE(l.empty()) << missing << " " << i;
        } else {
          ASSERT_EQ(l.size(), 1u) << missing << " " << i;
          EXPECT_EQ(l[0], near[i]) << missing << " " << i << " " << near_first;
        }
      }
    }
  }
  // Two tags as near as each other to their picture corner: the first stays.
  {
    WbdList list;
    vxa::tag::apriltag_detection* first = list.Add(WbdCornerTag(board, 1, 1, 1));
    list.Add(WbdCornerTag(board, 1, 3, 2, 30, 50));
    float angle = -5;
    EXPECT_FALSE(detector.ParseWhiteBoardInfo(grey, list.za, angle));
    ASSERT_EQ(detector.CornerTags()[1].size(), 1u);
    EXPECT_EQ(detector.CornerTags()[1][0], first);
  }
  // Tags no nearer to their picture corner than the picture's diagonal
  // are left as they are; in a narrow, tall picture the diagonal is far
  // longer than the width.
  const struct {
    int cols, rows;
    size_t kept;
  } pictures[] = {{20, 20, 2}, {100, 600, 1}};
  for (const auto& pic : pictures) {
    const cv::Mat small(pic.rows, pic.cols, CV_8UC1, cv::Scalar(0));
    WbdList list;
    vxa::tag::apriltag_detection* nearest = list.Add(WbdCornerTag(board, 0, 1, 1));
    list.Add(WbdCornerTag(inner, 0, 1, 1));
    float angle = -5;
    EXPECT_FALSE(detector.ParseWhiteBoardInfo(small, list.za, angle));
    ASSERT_EQ(detector.CornerTags()[0].size(), pic.kept) << pic.cols;
    EXPECT_EQ(detector.CornerTags()[0][0], nearest);
  }
}

// The homography of a tag: tag coordinates (-1 .. 1) to picture pixels.
vxa::tag::matd_t* WbdHomography(const cv::Matx33d& h) {
  return vxa::tag::matd_create_data(3, 3, h.val);
}

std::vector<cv::Point2d> WbdProjected(const cv::Matx33d& h, std::vector<cv::Point2d> pts) {
  std::vector<cv::Point2d> out;
  cv::perspectiveTransform(pts, out, cv::Mat(h));
  return out;
}

TEST(WBoardDetectorTest, WhiteLevelIsTheLowerQuartileOfTheWhiteCellsSampledInsideThePicture) {
  // The Part's cell pattern: rows are tag y, columns tag x.
  const char* const pattern[7] = {"ooooooo", "o#####o", "o#ooo#o", "o###o#o", "o###o#o", "o#####o", "ooooooo"};
  // Noise around the picture too: a sample taken outside it would be seen.
  cv::Mat parent(400, 400, CV_8UC1);
  cv::RNG rng(7);
  rng.fill(parent, cv::RNG::UNIFORM, 0, 256);
  const cv::Mat picture = parent(cv::Rect(100, 100, 200, 180));
  // Brighter to the right and downwards, so that a column or a row more
  // or less moves the quartile.
  cv::Mat ramp(100, 100, CV_8UC1);
  for (int y = 0; y < ramp.rows; ++y) {
    for (int x = 0; x < ramp.cols; ++x) ramp.at<uint8_t>(y, x) = cv::saturate_cast<uint8_t>(2 * (x + y - 40) + rng.uniform(0, 8));
  }
  const cv::Matx33d inside(30, 4, 90, -3, 28, 80, 0.0005, 0.0008, 1);
  const cv::Matx33d across(25, 2, 12, 1, 26, 165, 0.0004, -0.0003, 1);  // over the left and bottom edges
  const cv::Matx33d outside(20, 0, -100, 0, 20, 60, 0, 0, 1);
  const std::vector<cv::Point2d> unit = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
  struct Case {
    const char* name;
    std::vector<cv::Matx33d> tags;
    std::vector<bool> valid;
    int side = 0;  // a square picture of this side instead
  };
  // A tag 48 pixels across whose first cells sample at 0.25 and whose last
  // at 48.25, one past the last pixel pair of a 49-pixel picture.
  const cv::Matx33d edges(20, 0, 24.75, 0, 20, 24.75, 0, 0, 1);
  const Case cases[] = {
      {"one tag inside", {inside}, {true}},
      {"cells on the first and past the last pixel pair", {edges}, {true}, 49},
      {"one tag over two edges", {across}, {true}},
      {"two tags and one of no tag's shape", {inside, across, inside}, {true, true, false}},
      {"a tag wholly outside", {outside}, {true}},
  };
  vxa::WBoardDetector detector(4);
  for (const Case& c : cases) {
    const cv::Mat grey = c.side > 0 ? ramp(cv::Rect(20, 20, c.side, c.side)) : picture;
    WbdList list;
    std::vector<float> white;
    for (size_t t = 0; t < c.tags.size(); ++t) {
      auto corners = WbdProjected(c.tags[t], unit);
      if (!c.valid[t]) corners[2] = corners[1] + 3.0 * (corners[2] - corners[1]);
      list.Add(corners)->homography = WbdHomography(c.tags[t]);
      if (!c.valid[t]) continue;
      for (int r = 0; r < 7; ++r) {
        for (int k = 0; k < 7; ++k) {
          if (pattern[r][k] != 'o') continue;
          const cv::Point2d p = WbdProjected(c.tags[t], {{-1.2 + 0.4 * k, -1.2 + 0.4 * r}})[0] - cv::Point2d(0.5, 0.5);
          if (std::floor(p.x) < 0 || std::floor(p.y) < 0 || std::ceil(p.x) >= grey.cols || std::ceil(p.y) >= grey.rows) {
            continue;
          }
          cv::Mat patch;
          cv::getRectSubPix(grey, cv::Size(1, 1), cv::Point2f(static_cast<float>(p.x), static_cast<float>(p.y)), patch,
                            CV_32F);
          white.push_back(patch.at<float>(0, 0));
        }
      }
    }
    ASSERT_FALSE(vxa::IsValidQuad(list.dets.back()) && !c.valid.back()) << c.name;
    std::sort(white.begin(), white.end());
    const float want = white.empty() ? -1.0f : white[white.size() / 4];
    if (std::string(c.name) == "one tag over two edges") EXPECT_LT(white.size(), 25u);
    EXPECT_NEAR(detector.EstimateWhiteVal(grey, list.za), want, 0.02) << c.name << " " << white.size();
  }
}

TEST(WBoardDetectorTest, BoardProportionsComeFromTheCornerTagsInTheBoardsSquare) {
  struct Case {
    const char* name;
    std::vector<cv::Point2d> board;
    // Per corner: turns and side lengths of its tag.
    std::vector<std::vector<double>> tags;
    double want;  // 0: from OpenCV's homography below
  };
  const Case cases[] = {
      {"an upright board with square tags", {{100, 80}, {100, 580}, {900, 580}, {900, 80}},
       {{0, 0, 40, 40}, {0, 0, 40, 40}, {0, 0, 40, 40}, {0, 0, 40, 40}}, 1.6},
      {"a board in perspective with uneven tags", {{100, 80}, {90, 600}, {900, 640}, {950, 60}},
       {{3, -2, 40, 46}, {-4, 1, 52, 38}, {2, 5, 35, 44}, {-1, -6, 48, 41}}, 0},
      {"the same tags on another board", {{210, 95}, {150, 660}, {1180, 610}, {1010, 40}},
       {{7, 2, 31, 47}, {1, -3, 44, 50}, {-5, 4, 57, 39}, {3, 3, 36, 36}}, 0},
  };
  vxa::WBoardDetector detector(4);
  const cv::Mat grey(720, 1280, CV_8UC1, cv::Scalar(0));
  for (const Case& c : cases) {
    WbdList list;
    std::vector<std::vector<cv::Point2d>> tags;
    for (int i = 0; i < 4; ++i) {
      const auto& t = c.tags[static_cast<size_t>(i)];
      tags.push_back(WbdCornerTag(c.board, i, t[0], t[1], t[2], t[3]));
      list.Add(tags.back());
    }
    float angle = -5;
    ASSERT_TRUE(detector.ParseWhiteBoardInfo(grey, list.za, angle)) << c.name;
    double want = c.want;
    if (want == 0) {
      std::vector<cv::Point2f> from, to = {{0, 0}, {0, 1000}, {1000, 1000}, {1000, 0}};
      for (const auto& p : c.board) from.emplace_back(static_cast<float>(p.x), static_cast<float>(p.y));
      const cv::Mat h = cv::getPerspectiveTransform(from, to);
      std::vector<double> ratios;
      for (int i = 0; i < 4; ++i) {
        std::vector<cv::Point2d> cut, q;
        for (const auto& p : tags[static_cast<size_t>(i)]) cut.emplace_back(std::trunc(p.x), std::trunc(p.y));
        cv::perspectiveTransform(cut, q, h);
        const auto at = [&](int k) { return q[static_cast<size_t>((k + 4) % 4)]; };
        ratios.push_back(cv::norm(at(i) - at(i + 1)) / cv::norm(at(i) - at(i - 1)));
        ratios.push_back(cv::norm(at(i + 2) - at(i - 1)) / cv::norm(at(i + 2) - at(i + 1)));
      }
      std::sort(ratios.begin(), ratios.end());
      want = 0;
      for (size_t k = 1; k + 1 < ratios.size(); ++k) want += ratios[k] / 6;
      EXPECT_GT(ratios.back() - ratios.front(), 0.1) << c.name;
    }
    EXPECT_NEAR(detector.EstimateWHRatio(), want, 1e-4 * want) << c.name;
  }
  // Four tags turned to the four corners but meeting at one point span no
  // board.
  const std::vector<cv::Point2d> board = {{100, 80}, {90, 600}, {900, 640}, {950, 60}};
  WbdList list;
  for (int i = 0; i < 4; ++i) {
    auto tag = WbdCornerTag(board, i, 1, 1);
    for (auto& p : tag) p += cv::Point2d(400, 300) - board[static_cast<size_t>(i)];
    list.Add(tag);
  }
  float angle = -5;
  ASSERT_TRUE(detector.ParseWhiteBoardInfo(grey, list.za, angle));
  EXPECT_EQ(detector.EstimateWHRatio(), -1);
}

}  // namespace
