// The handlers' score utilities through libcamfx's exports: the spread and
// smoothing of sampled scores against numpy and scipy, the border of the
// sampled range, the person preprocessing against OpenCV's resize and its
// per-frame cache.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "application/autoeditor_v3/frontend/handler/handler_utils.h"
#include "handler_test_support.h"

namespace {

using vxa::autoeditor_v3::FrontendResult;
using vxa::autoeditor_v3::FullModuleItem;
using vxa::autoeditor_v3::SampledModuleItem;
using vxa::autoeditor_v3::frontend::DetPreprocess;
using vxa::autoeditor_v3::frontend::FrameBuffer;
using vxa::autoeditor_v3::frontend::GetPreproMat;
using vxa::autoeditor_v3::frontend::GetScore;
using vxa::autoeditor_v3::frontend::HandleBorder;
using vxa::autoeditor_v3::frontend::RemoveOldFromMap;

// Smoothing windows of seconds x rate samples: the median of scipy over the
// scores times 10, spread with numpy's interp; without smoothing both lists
// are the plain spread.
TEST(HandlerUtils, GetScoreSmoothsAndSpreadsLikeScipyAndNumpy) {
  struct Case {
    int frames;
    float seconds, rate;
    int kernel;  // what seconds x rate gives: truncated, made odd
    std::vector<int32_t> ids;
    std::vector<float> scores;
  };
  const Case cases[] = {
      {120, 1.5f, 2.0f, 3, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110}, {0, 1, 0, 1, 1, 0.5f, 1, 0, 0, 1, 0, 1}},
      {100, 2.0f, 2.4f, 5, {5, 15, 25, 35, 45, 55, 65, 75}, {1, 0.2f, 0.9f, 0.1f, 0.7f, 0.7f, 0, 1}},
      {40, 0.0f, 3.0f, 1, {0, 13, 26, 39}, {0.25f, 1, 0, 0.75f}},
      {50, 3.0f, 3.0f, 9, {0, 10, 20, 30, 40}, {1, 0, 1, 0, 1}},  // fewer scores than the kernel: unsmoothed
  };
  handler_test::Scratch dir;
  std::ofstream request(dir.file("series.json"));
  request << "{\"out\":\"" << dir.path() << "\",\"cases\":[";
  const size_t n = sizeof(cases) / sizeof(cases[0]);
  for (size_t k = 0; k < 2 * n; ++k) {
    const Case& c = cases[k % n];
    request << (k ? "," : "") << "{\"frames\":" << c.frames << ",\"kernel\":" << (k < n ? c.kernel : 1)
            << ",\"ids\":[";
    for (size_t i = 0; i < c.ids.size(); ++i) request << (i ? "," : "") << c.ids[i];
    request << "],\"scores\":[";
    for (size_t i = 0; i < c.scores.size(); ++i) request << (i ? "," : "") << c.scores[i];
    request << "]}";
  }
  request << "]}";
  request.close();
  ASSERT_EQ(handler_test::RunReference("series_reference.py", dir.file("series.json")), 0);
  for (size_t k = 0; k < n; ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(k);
    SampledModuleItem sampled{c.ids, c.scores};
    const std::vector<double> smooth = handler_test::ReadDoubles(dir.file("series_" + std::to_string(k) + ".f64"));
    const std::vector<double> plain = handler_test::ReadDoubles(dir.file("series_" + std::to_string(k + n) + ".f64"));
    ASSERT_EQ(smooth.size(), static_cast<size_t>(c.frames));
    for (bool on : {true, false}) {
      FullModuleItem full;
      GetScore(full, sampled, c.frames, c.seconds, c.rate, on);
      ASSERT_EQ(full.interp_scores.size(), static_cast<size_t>(c.frames));
      ASSERT_EQ(full.smooth_scores.size(), static_cast<size_t>(c.frames));
      for (int i = 0; i < c.frames; ++i) {
        EXPECT_NEAR(full.interp_scores[i], plain[i], 1e-5) << i;
        EXPECT_NEAR(full.smooth_scores[i], on ? smooth[i] : plain[i], 1e-5) << i << (on ? " smoothed" : "");
      }
    }
  }
}

TEST(HandlerUtils, GetScoreOfNothingIsEmpty) {
  FullModuleItem full;
  full.interp_scores = {1};
  full.smooth_scores = {2};
  GetScore(full, SampledModuleItem{}, 30, 1.0f, 3.0f, true);
  EXPECT_TRUE(full.interp_scores.empty());
  EXPECT_TRUE(full.smooth_scores.empty());
  // A rate from a zero interval: no window to speak of, the scores spread as they are.
  GetScore(full, SampledModuleItem{{0, 5, 9}, {1, 0, 1}}, 10, 0.0f, INFINITY, true);
  EXPECT_EQ(full.smooth_scores, full.interp_scores);
  EXPECT_EQ(full.smooth_scores.size(), 10u);
}

TEST(HandlerUtils, HandleBorderZeroesOutsideTheSampledRange) {
  struct Case {
    std::vector<int32_t> ids;
    int frames;
    size_t interp_len, smooth_len;
    int first_kept, last_kept;  // the kept range, inclusive
  };
  const Case cases[] = {
      {{10, 50, 90}, 100, 100, 100, 10, 90},
      {{-5, 40}, 50, 50, 50, 0, 40},       // ids outside the video are clamped
      {{0, 120}, 100, 100, 100, 0, 99},
      {{20, 70}, 100, 60, 100, 20, 70},    // a short list is written up to its end
      {{}, 100, 100, 100, 0, 99},          // nothing sampled: nothing changes
  };
  for (const Case& c : cases) {
    FullModuleItem full;
    full.interp_scores.assign(c.interp_len, 5.0f);
    full.smooth_scores.assign(c.smooth_len, 7.0f);
    SampledModuleItem sampled;
    sampled.frame_ids = c.ids;
    HandleBorder(full, sampled, c.frames);
    ASSERT_EQ(full.interp_scores.size(), c.interp_len);
    ASSERT_EQ(full.smooth_scores.size(), c.smooth_len);
    for (size_t i = 0; i < c.interp_len; ++i) {
      const bool kept = static_cast<int>(i) >= c.first_kept && static_cast<int>(i) <= c.last_kept;
      EXPECT_EQ(full.interp_scores[i], kept ? 5.0f : 0.0f) << i;
    }
    for (size_t i = 0; i < c.smooth_len; ++i) {
      const bool kept = static_cast<int>(i) >= c.first_kept && static_cast<int>(i) <= c.last_kept;
      EXPECT_EQ(full.smooth_scores[i], kept ? 7.0f : 0.0f) << i;
    }
  }
}

// The astronaut, letterboxed into 640 x 640 against OpenCV's bilinear
// resize and the ImageNet means and deviations of red, green and blue, in
// planes of red, green and blue.
TEST(HandlerUtils, DetPreprocessMatchesOpenCvAndImageNetNormalisation) {
  cv::Mat photo = cv::imread(handler_test::Photo("astronaut.png"), cv::IMREAD_COLOR);
  ASSERT_FALSE(photo.empty());
  cv::Mat wide;
  cv::resize(photo, wide, {1280, 720}, 0, 0, cv::INTER_AREA);  // a 16:9 frame
  DetPreprocess pre;
  EXPECT_EQ(pre.width, 640);
  EXPECT_EQ(pre.height, 640);
  cv::Mat dst;
  ASSERT_EQ(pre.Run(dst, wide), 0);
  ASSERT_EQ(dst.type(), CV_32FC3);
  ASSERT_EQ(dst.size(), cv::Size(640, 640));

  cv::Mat content;
  cv::resize(wide, content, {640, 360}, 0, 0, cv::INTER_LINEAR);
  cv::Mat boxed;
  cv::copyMakeBorder(content, boxed, 140, 140, 0, 0, cv::BORDER_CONSTANT, cv::Scalar::all(127));
  const double mean[3] = {123.675, 116.28, 103.53}, deviation[3] = {58.395, 57.12, 57.375};
  const float* planes = dst.ptr<float>();
  double worst = 0, total = 0;
  for (int c = 0; c < 3; ++c) {
    for (int y = 0; y < 640; ++y) {
      for (int x = 0; x < 640; ++x) {
        const double v = boxed.at<cv::Vec3b>(y, x)[2 - c];
        const double want = (v - mean[c]) / deviation[c];
        const double d = std::fabs(planes[(c * 640 + y) * 640 + x] - want);
        worst = std::max(worst, d);
        total += d;
      }
    }
  }
  EXPECT_LT(worst, 2.5 / 57.0) << "more than two levels off";
  EXPECT_LT(total / (3.0 * 640 * 640), 0.5 / 57.0);

  // A destination of the right form is written in place.
  const float* before = dst.ptr<float>();
  ASSERT_EQ(pre.Run(dst, wide), 0);
  EXPECT_EQ(dst.ptr<float>(), before);
  // A destination of the right size but another element type is made anew.
  cv::Mat bytes(640, 640, CV_8UC3, cv::Scalar::all(0));
  ASSERT_EQ(pre.Run(bytes, wide), 0);
  ASSERT_EQ(bytes.type(), CV_32FC3);
  EXPECT_EQ(cv::norm(bytes, dst, cv::NORM_INF), 0.0);
}

TEST(HandlerUtils, DetPreprocessRefusesWhatItCannotRead) {
  struct Case {
    const char* what;
    cv::Mat src;
    bool option_b;
    int status;
  };
  const Case cases[] = {
      {"empty", cv::Mat(), true, 2},
      {"no rows", cv::Mat(0, 10, CV_8UC3), true, 2},
      {"grey", cv::Mat(20, 20, CV_8UC1, cv::Scalar(1)), true, 3},
      {"four channels", cv::Mat(20, 20, CV_8UC4, cv::Scalar::all(1)), true, 3},
      {"colour without the second option", cv::Mat(20, 20, CV_8UC3, cv::Scalar::all(1)), false, 3},
  };
  for (const Case& c : cases) {
    DetPreprocess pre;
    pre.option_b = c.option_b;
    cv::Mat dst(5, 5, CV_8UC1, cv::Scalar(9));
    EXPECT_EQ(pre.Run(dst, c.src), c.status) << c.what;
    EXPECT_EQ(dst.size(), cv::Size(5, 5)) << c.what << ": the destination is left alone";
  }
  // A region of a larger image (not continuous) is read as its own pixels.
  cv::Mat big(100, 200, CV_8UC3);
  cv::randu(big, 0, 255);
  const cv::Mat roi = big(cv::Rect(30, 10, 160, 90));
  ASSERT_FALSE(roi.isContinuous());
  cv::Mat a, b;
  DetPreprocess pre;
  ASSERT_EQ(pre.Run(a, roi), 0);
  ASSERT_EQ(pre.Run(b, roi.clone()), 0);
  EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0);
}

TEST(HandlerUtils, GetPreproMatPreparesAFrameOnce) {
  std::map<int32_t, cv::Mat> cache;
  FrameBuffer frame;
  frame.image = cv::Mat(72, 128, CV_8UC3, cv::Scalar(10, 20, 30));
  frame.frame_id = 5;
  cv::Mat first, second;
  GetPreproMat(first, cache, frame);
  ASSERT_EQ(first.size(), cv::Size(640, 640));
  frame.image = cv::Mat(72, 128, CV_8UC3, cv::Scalar(200, 200, 200));  // same id: the cache answers
  GetPreproMat(second, cache, frame);
  EXPECT_EQ(second.data, first.data);
  EXPECT_EQ(cache.size(), 1u);
  FrameBuffer grey;
  grey.image = cv::Mat(10, 10, CV_8UC1);
  grey.frame_id = 6;
  GetPreproMat(second, cache, grey);
  EXPECT_TRUE(second.empty()) << "a frame the preprocessing refuses is kept empty";
  EXPECT_EQ(cache.size(), 2u);
}

TEST(HandlerUtils, RemoveOldFromMapKeepsEightSeconds) {
  struct Case {
    float fps;
    int current;
    int first_kept;
  };
  const Case cases[] = {{30.0f, 300, 60}, {29.97f, 300, 61}, {25.0f, 100, 0}, {0.0f, 50, 50}};
  for (const Case& c : cases) {
    FrontendResult result;
    result.fps = c.fps;
    for (int id = 0; id <= 320; id += 1) result.prepro_mats[id] = cv::Mat();
    FrameBuffer frame;
    frame.frame_id = c.current;
    RemoveOldFromMap(result, frame);
    ASSERT_FALSE(result.prepro_mats.empty());
    EXPECT_EQ(result.prepro_mats.begin()->first, c.first_kept) << c.fps;
    EXPECT_EQ(result.prepro_mats.rbegin()->first, 320);
  }
}

// The shared helpers, as the handlers' callers reach them.
TEST(HandlerUtils, TheSharedHelpersAreExported) {
  EXPECT_EQ(vxa::MedianFilt<float>({1, 5, 2, 8, 3}, 3), (std::vector<float>{1, 2, 5, 3, 3}));
  EXPECT_EQ(vxa::LinearInterp<float>(0, 6, {1, 3}, {2, 4}), (std::vector<float>{2, 2, 3, 4, 4, 4}));
  EXPECT_EQ(vxa::autoeditor_v3::frontend::GetInterval(30.0f, 7), 7);
  EXPECT_EQ(vxa::autoeditor_v3::frontend::WeightingScore({0.5f}), std::vector<float>{5.0f});
}

// Inputs the callers could get wrong: samples that start before the first
// frame asked for are interpolated between as anywhere else (not zeros), and
// a mask filter with fewer values than ids fills the ids without a value.
TEST(HandlerUtils, TheSharedHelpersStayInsideTheirInputs) {
  EXPECT_EQ(vxa::LinearInterp<float>(2, 6, {0, 4, 8}, {0, 4, 8}), (std::vector<float>{2, 3, 4, 5}));
  EXPECT_EQ(vxa::LinearInterp<float>(3, 7, {-6, 4}, {0, 10}), (std::vector<float>{9, 10, 10, 10}));
  EXPECT_EQ(vxa::autoeditor_v3::frontend::MaskFilter({10, 10, 10, 10}, {7}, {0, 1, 2}, 1.0f, 1.0f, -1.0f),
            (std::vector<float>{7, -1, -1}));
}

}  // namespace
