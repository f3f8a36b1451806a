// The whiteboard corner detector on boards with a tag in each corner,
// warped into photographs.

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "application/tag_detection/tag_detector.h"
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

TEST(WBoardDetectorTest, AMissingCornerIsMarkedMissingEvenInAReusedVector) {
  J cases = J::array();
  cases.push_back(BoardCase("astronaut", 1280, 720, {{200, 90}, {180, 640}, {1100, 620}, {1060, 110}}, {{"missing", {2}}}));
  cases.push_back(BoardCase("camera", 1280, 720, {{200, 90}, {180, 640}, {1100, 620}, {1060, 110}},
                            {{"missing", {0, 1, 2, 3}}}));
  const auto oracle = tagtest::RunTagOracle({{"mode", "board"}, {"cases", cases}});
  ASSERT_EQ(oracle.size(), cases.size()) << "the oracle did not run";
  vxa::WBoardDetector detector(4);
  for (size_t c = 0; c < oracle.size(); ++c) {
    SCOPED_TRACE("case " + std::to_string(c));
    // Corners left from an earlier frame.
    std::vector<cv::Point2f> corners = {{11, 12}, {13, 14}, {15, 16}, {17, 18}};
    float ratio = -7;
    EXPECT_FALSE(detector.Detect(oracle[c].grey, corners, &ratio));
    ASSERT_EQ(corners.size(), 4u);
    for (size_t k = 0; k < 4; ++k) {
      if (oracle[c].truth[k].empty()) {
        EXPECT_EQ(corners[k], cv::Point2f(-1, -1)) << k;
      } else {
        const cv::Point2d truth = oracle[c].truth[k][0];
        EXPECT_LT(std::hypot(corners[k].x - truth.x, corners[k].y - truth.y), 0.5) << k;
      }
    }
    EXPECT_EQ(ratio, -7);
    // With tags found a white level is known and a second pass is tried;
    // without any, there is none.
    EXPECT_EQ(detector.LastPasses(), c == 0 ? 2 : 1);
    EXPECT_EQ(detector.TagDetector()->white_cap, 255);
  }
}

TEST(WBoardDetectorTest, DamagedPicturesGiveFourMissingCornersAndNoCrash) {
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
    EXPECT_EQ(corners, std::vector<cv::Point2f>(4, cv::Point2f(-1, -1)));
    EXPECT_EQ(ratio, -7);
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
  };
  for (const Case& c : cases) {
    vxa::tag::apriltag_detection* d = WbdMade(c.c);
    EXPECT_EQ(vxa::IsValidQuad(d), c.valid) << c.name;
    vxa::tag::tag_free(d);
  }
}

}  // namespace
