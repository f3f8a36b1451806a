#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "covered_sequences.h"
#include "trackerv2/controller/failure_recovery/occlution_detection.h"

namespace {

using coverseq::Cover;

// Frame by frame against the ground truth: the detector learns the target
// on the first frame and judges the true box of every later one.
TEST(OcclutionDetect, ReportsTheCoveredFramesOfMadeSequences) {
  for (const Cover cover : {Cover::kBrickWall, Cover::kCoveredLens}) {
    const coverseq::CoveredSequence s = coverseq::MakeCoveredSequence(cover);
    ASSERT_FALSE(s.frames.empty());
    vxa::OcclutionDetect detector;
    ASSERT_EQ(detector.Init(s.frames[0], s.truth[0]), 0);
    int hits = 0, false_alarms = 0, covered = 0;
    for (size_t f = 1; f < s.frames.size(); ++f) {
      bool occluded = false;
      ASSERT_EQ(detector.Update(s.frames[f], s.truth[f], occluded), 0) << f;
      EXPECT_TRUE(std::isfinite(detector.last_score())) << f;
      if (std::getenv("VEYRA_TRACE_SEQUENCE"))
        std::printf("%zu visible %d rise %.3f\n", f, static_cast<int>(s.visible[f]), detector.last_score() - detector.ref_score());
      if (s.visible[f]) {
        false_alarms += occluded;
      } else {
        ++covered;
        hits += occluded;
      }
    }
    EXPECT_EQ(hits, covered) << static_cast<int>(cover);
    EXPECT_EQ(false_alarms, 0) << static_cast<int>(cover);
  }
}

TEST(OcclutionDetect, SameViewHasNoRiseAndKeepsItsModel) {
  const coverseq::CoveredSequence s = coverseq::MakeCoveredSequence(Cover::kBrickWall);
  ASSERT_FALSE(s.frames.empty());
  vxa::OcclutionDetect detector;
  ASSERT_EQ(detector.Init(s.frames[0], s.truth[0]), 0);
  const cv::Mat learnt = detector.target_hist().clone();
  EXPECT_NEAR(cv::sum(learnt)[0], 1.0, 1e-5);
  EXPECT_NEAR(cv::sum(detector.background_hist())[0], 1.0, 1e-5);
  for (int k = 0; k < 3; ++k) {
    bool occluded = true;
    ASSERT_EQ(detector.Update(s.frames[0], s.truth[0], occluded), 0);
    EXPECT_FALSE(occluded);
    EXPECT_FLOAT_EQ(detector.last_score(), detector.ref_score());
    // The box kept its size: the target model never adapts.
    EXPECT_FALSE(detector.update_target());
    EXPECT_EQ(cv::norm(detector.target_hist(), learnt, cv::NORM_INF), 0.0);
  }
  // A box grown by 3 pixels while the target still looks the same lets the
  // next call blend the model.
  bool occluded = true;
  cv::Rect_<double> grown = s.truth[0];
  grown.width += 4;
  ASSERT_EQ(detector.Update(s.frames[0], grown, occluded), 0);
  EXPECT_FALSE(occluded);
  EXPECT_TRUE(detector.update_target());
  ASSERT_EQ(detector.Update(s.frames[0], grown, occluded), 0);
  EXPECT_GT(cv::norm(detector.target_hist(), learnt, cv::NORM_INF), 0.0);
  EXPECT_NEAR(cv::sum(detector.target_hist())[0], 1.0, 1e-5);
}

TEST(OcclutionDetect, GeometryNearTheBorderAndTooSmallBoxes) {
  const cv::Mat image(240, 320, CV_8UC3, cv::Scalar(40, 120, 200));
  vxa::OcclutionDetect detector;
  // Padded to 100 + 100 = 200 wide inside a 320 image, patch of about 22500.
  ASSERT_EQ(detector.Init(image, {10, 10, 100, 100}), 0);
  EXPECT_EQ(detector.padded_size(), cv::Size(200, 200));
  EXPECT_EQ(detector.patch_size(), cv::Size(150, 150));
  EXPECT_EQ(detector.inner_size(), cv::Size(80, 80));
  EXPECT_EQ(detector.window_size(), cv::Size(75, 75));
  // A box as tall as the image is padded to the image height less one,
  // kept an even difference from the box.
  ASSERT_EQ(detector.Init(image, {100, 0, 60, 200}), 0);
  EXPECT_EQ(detector.padded_size().height, 238);
  struct Bad {
    cv::Rect_<double> box;
  };
  for (const Bad b : {Bad{{5, 5, 0, 10}}, Bad{{5, 5, 10, -4}}, Bad{{0, 0, 320, 10}}, Bad{{0, 0, NAN, 10}},
                      Bad{{NAN, 0, 10, 10}}, Bad{{0, 0, 1e300, 1e300}}, Bad{{-1e300, 0, 10, 10}}}) {
    vxa::OcclutionDetect fresh;
    EXPECT_NE(fresh.Init(image, b.box), 0) << b.box;
  }
  vxa::OcclutionDetect unready;
  bool occluded = false;
  EXPECT_NE(unready.Update(image, {10, 10, 50, 50}, occluded), 0);
  EXPECT_NE(unready.Init(cv::Mat(), {10, 10, 50, 50}), 0);
  EXPECT_NE(unready.Init(cv::Mat(100, 100, CV_8UC1, cv::Scalar(3)), {10, 10, 50, 50}), 0);
}

TEST(OcclutionDetect, QuantisationCodes) {
  struct Case {
    int h, s, v, code;
  };
  const std::vector<Case> cases = {
      {0, 200, 200, 0 * 16 + 3 * 4 + 3},   {8, 40, 38, 0 * 16 + 1 * 4 + 0},    {9, 102, 103, 1 * 16 + 1 * 4 + 2},
      {23, 103, 192, 2 * 16 + 2 * 4 + 2},  {24, 193, 193, 3 * 16 + 3 * 4 + 3}, {84, 39, 39, 8 * 16 + 1 * 4 + 1},
      {172, 255, 255, 255},                {173, 255, 255, 0 * 16 + 3 * 4 + 3}, {179, 60, 60, 0 * 16 + 1 * 4 + 1},
      {100, 14, 250, 0 * 16 + 0 * 4 + 3},  {100, 15, 250, 9 * 16 + 0 * 4 + 3}, {166, 0, 0, 0},
  };
  std::vector<cv::Mat> hsv(3, cv::Mat(1, static_cast<int>(cases.size()), CV_8UC1));
  for (auto& p : hsv) p = cv::Mat(1, static_cast<int>(cases.size()), CV_8UC1);
  for (size_t i = 0; i < cases.size(); ++i) {
    hsv[0].at<uchar>(0, static_cast<int>(i)) = static_cast<uchar>(cases[i].h);
    hsv[1].at<uchar>(0, static_cast<int>(i)) = static_cast<uchar>(cases[i].s);
    hsv[2].at<uchar>(0, static_cast<int>(i)) = static_cast<uchar>(cases[i].v);
  }
  cv::Mat codes;
  vxa::OcclutionDetect().HSVimgQuantization(hsv, codes);
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(codes.at<uchar>(0, static_cast<int>(i)), cases[i].code) << cases[i].h << " " << cases[i].s;
}

TEST(PreprocessRGBImg, GreyWorldBalanceKeepsUnlitChannelsBlack) {
  cv::Mat image(4, 4, CV_8UC3, cv::Scalar(50, 100, 0));
  cv::Mat out;
  vxa::PreprocessRGBImg(image, out);
  // Grey is 50: blue stays, green halves, the unlit red stays 0.
  EXPECT_EQ(out.at<cv::Vec3b>(1, 1), cv::Vec3b(50, 50, 0));
  vxa::PreprocessRGBImg(cv::Mat(4, 4, CV_8UC3, cv::Scalar::all(0)), out);
  EXPECT_EQ(cv::countNonZero(out.reshape(1)), 0);
  cv::Mat bright(2, 2, CV_8UC3, cv::Scalar(10, 250, 250));
  vxa::PreprocessRGBImg(bright, out);
  // 170 / 10 saturates.
  EXPECT_EQ(out.at<cv::Vec3b>(0, 0), cv::Vec3b(170, 170, 170));
}

}  // namespace
