// The bokeh renderer: CoC maps from masks and depth maps, the CPU render
// judged against OpenCV's resizing and filtering, and refusals.

#include "application/bokeh/bokeh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>
#include <string>
#include <vector>

namespace {

using vxa::bokeh::BlurConfig;
using vxa::bokeh::Bokeh;

BlurConfig RtConfig(int mode, int format, int spot = -1, int method = 0) {
  return BlurConfig{method, static_cast<vxa::bokeh::SpotTypes>(spot), mode, format, -1.0f};
}

// A person (a striped ellipse) in front of a noisy backdrop, its mask at the
// model's resolution and two regions to judge: the person's core, where the
// frame must come through untouched, and the backdrop well away from the
// person, where it must be blurred.
struct RtScene {
  cv::Mat frame;
  cv::Mat mask;
  cv::Mat person_core;
  cv::Mat backdrop;
};

RtScene RtMakeScene(cv::Size frame_size, cv::Size mask_size, int seed) {
  RtScene s;
  s.frame.create(frame_size, CV_8UC3);
  cv::RNG rng(seed);
  rng.fill(s.frame, cv::RNG::UNIFORM, 0, 256);
  auto ellipse = [](cv::Mat& img, double scale, const cv::Scalar& value) {
    const cv::Point centre(cvRound(img.cols * 0.5), cvRound(img.rows * 0.55));
    const cv::Size axes(cvRound(img.cols * 0.18 * scale), cvRound(img.rows * 0.35 * scale));
    cv::ellipse(img, centre, axes, 0, 0, 360, value, -1);
  };
  cv::Mat person(frame_size, CV_8U, cv::Scalar(0));
  ellipse(person, 1.0, cv::Scalar(255));
  cv::Mat stripes(frame_size, CV_8UC3);
  for (int x = 0; x < frame_size.width; ++x)
    stripes.col(x).setTo(x % 6 < 3 ? cv::Scalar(30, 200, 90) : cv::Scalar(220, 40, 160));
  stripes.copyTo(s.frame, person);
  s.mask = cv::Mat(mask_size, CV_32FC1, cv::Scalar(0));
  ellipse(s.mask, 1.0, cv::Scalar(1.0));
  s.person_core = cv::Mat(frame_size, CV_8U, cv::Scalar(0));
  ellipse(s.person_core, 0.75, cv::Scalar(1));
  s.backdrop = cv::Mat(frame_size, CV_8U, cv::Scalar(1));
  ellipse(s.backdrop, 1.6, cv::Scalar(0));
  return s;
}

// Mean over the disc of squared radius c (r^2 + r) of the pixels inside the
// image, per channel, with OpenCV's filtering.
cv::Mat RtDiscMean(const cv::Mat& img, int r, double c) {
  cv::Mat kernel(2 * r + 1, 2 * r + 1, CV_64F, cv::Scalar(0));
  for (int dy = -r; dy <= r; ++dy) {
    for (int dx = -r; dx <= r; ++dx) {
      if (dx * dx + dy * dy <= c * (r * r + r)) kernel.at<double>(dy + r, dx + r) = 1.0;
    }
  }
  cv::Mat img64, den;
  img.convertTo(img64, CV_64F);
  cv::filter2D(cv::Mat::ones(img.size(), CV_64F), den, CV_64F, kernel, cv::Point(-1, -1), 0, cv::BORDER_CONSTANT);
  std::vector<cv::Mat> planes;
  cv::split(img64, planes);
  for (auto& p : planes) {
    cv::filter2D(p, p, CV_64F, kernel, cv::Point(-1, -1), 0, cv::BORDER_CONSTANT);
    cv::divide(p, den, p);
  }
  cv::Mat out;
  cv::merge(planes, out);
  return out;
}

cv::Mat RtTruncate8(const cv::Mat& m64) {
  cv::Mat f = m64.clone();
  f.forEach<double>([](double& v, const int*) { v = std::floor(v + 1e-9); });
  cv::Mat out;
  f.convertTo(out, CV_MAKETYPE(CV_8U, m64.channels()));
  return out;
}

// Largest difference between two 8-bit images over a region.
double RtMaxDiff(const cv::Mat& a, const cv::Mat& b, const cv::Mat& region) {
  cv::Mat diff;
  cv::absdiff(a, b, diff);
  cv::Mat per_byte;
  if (!region.empty()) {
    // The region of every channel of a pixel, interleaved as the bytes are.
    const std::vector<cv::Mat> copies(static_cast<size_t>(a.channels()), region);
    cv::merge(copies, per_byte);
    per_byte = per_byte.reshape(1, diff.rows);
  }
  double worst = 0.0;
  cv::minMaxLoc(diff.reshape(1, diff.rows), nullptr, &worst, nullptr, nullptr, per_byte);
  return worst;
}

// --- CPU render ----------------------------------------------------------

TEST(BokehRender, BlurMode0BlursTheBackdropAtTheWorkingSizeAndKeepsThePerson) {
  const RtScene scene = RtMakeScene(cv::Size(640, 360), cv::Size(256, 144), 1);
  Bokeh bokeh(RtConfig(0, 0));
  ASSERT_EQ(bokeh.BokehProcess(scene.frame, scene.mask, cv::Mat(), 3), 0);
  EXPECT_EQ(bokeh.work_size_, cv::Size(480, 272));
  vxa::bokeh::BokehResult result;
  ASSERT_EQ(bokeh.GetResult(result), 0);
  ASSERT_EQ(result.image.size(), scene.frame.size());
  ASSERT_EQ(result.image.type(), CV_8UC3);
  EXPECT_EQ(RtMaxDiff(result.image, scene.frame, scene.person_core), 0.0);

  // The backdrop: the frame resized to 480 x 272, disc-blurred, resized back.
  cv::Mat small, back;
  cv::resize(scene.frame, small, cv::Size(480, 272), 0, 0, cv::INTER_LINEAR);
  cv::resize(RtTruncate8(RtDiscMean(small, 3, 1.0)), back, scene.frame.size(), 0, 0, cv::INTER_LINEAR);
  EXPECT_LE(RtMaxDiff(result.image, back, scene.backdrop), 2.0);
  EXPECT_GT(RtMaxDiff(result.image, scene.frame, scene.backdrop), 60.0);
  // The caller's frame is not touched.
  EXPECT_EQ(RtMaxDiff(RtMakeScene(cv::Size(640, 360), cv::Size(256, 144), 1).frame, scene.frame, cv::Mat()), 0.0);
}

TEST(BokehRender, FullSizeModesBlurTheFrameItself) {
  // Mode 1 takes a person mask (threshold 0.2, 15 x 15 smoothing); mode 3
  // takes the CoC map itself (1 on the backdrop).
  const RtScene scene = RtMakeScene(cv::Size(320, 180), cv::Size(320, 180), 2);
  for (const int mode : {1, 3}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    Bokeh bokeh(RtConfig(mode, 0));
    const cv::Mat map = mode == 3 ? cv::Mat(1.0 - scene.mask) : scene.mask;
    ASSERT_EQ(bokeh.BokehProcess(scene.frame, map, cv::Mat(), 2), 0);
    vxa::bokeh::BokehResult result;
    ASSERT_EQ(bokeh.GetResult(result), 0);
    ASSERT_EQ(result.image.size(), scene.frame.size());
    EXPECT_EQ(RtMaxDiff(result.image, scene.frame, scene.person_core), 0.0);
    EXPECT_LE(RtMaxDiff(result.image, RtTruncate8(RtDiscMean(scene.frame, 2, 1.0)), scene.backdrop), 1.0);
    EXPECT_GT(RtMaxDiff(result.image, scene.frame, scene.backdrop), 60.0);
  }
}

TEST(BokehRender, I420FramesKeepThePersonInEveryPlane) {
  const RtScene scene = RtMakeScene(cv::Size(640, 360), cv::Size(256, 144), 3);
  cv::Mat i420;
  cv::cvtColor(scene.frame, i420, cv::COLOR_BGR2YUV_I420);
  Bokeh bokeh(RtConfig(0, 1));
  ASSERT_EQ(bokeh.BokehProcess(i420, scene.mask, cv::Mat(), 3), 0);
  EXPECT_EQ(bokeh.work_size_, cv::Size(480, 272));
  vxa::bokeh::BokehResult result;
  ASSERT_EQ(bokeh.GetResult(result), 0);
  ASSERT_EQ(result.image.size(), i420.size());
  const int W = 640, H = 360;
  const cv::Mat y_out = result.image.rowRange(0, H), y_in = i420.rowRange(0, H);
  EXPECT_EQ(RtMaxDiff(y_out, y_in, scene.person_core), 0.0);
  cv::Mat small, back;
  cv::resize(y_in, small, cv::Size(480, 272), 0, 0, cv::INTER_LINEAR);
  cv::resize(RtTruncate8(RtDiscMean(small, 3, 1.0)), back, y_in.size(), 0, 0, cv::INTER_LINEAR);
  EXPECT_LE(RtMaxDiff(y_out, back, scene.backdrop), 2.0);
  // Chroma samples whose luma block lies in the person's core come through.
  cv::Mat core_half;
  cv::resize(scene.person_core, core_half, cv::Size(W / 2, H / 2), 0, 0, cv::INTER_NEAREST);
  cv::erode(core_half, core_half, cv::Mat());
  for (int plane = 0; plane < 2; ++plane) {
    const int begin = W * H + plane * W * H / 4;
    const cv::Mat in_c = i420.reshape(1, 1).colRange(begin, begin + W * H / 4).clone().reshape(1, H / 2);
    const cv::Mat out_c = result.image.reshape(1, 1).colRange(begin, begin + W * H / 4).clone().reshape(1, H / 2);
    EXPECT_EQ(RtMaxDiff(out_c, in_c, core_half), 0.0) << "plane " << plane;
  }
}

TEST(BokehRender, TheWorkingSizeIsFixedByTheFirstRender) {
  struct Case {
    int format;
    cv::Size picture;
    cv::Size expected;
  };
  // I420 frames are compared by their matrix shape (3H/2 rows).
  const Case cases[] = {{0, {320, 320}, {272, 480}},
                        {0, {640, 360}, {480, 272}},
                        {1, {640, 480}, {272, 480}},
                        {1, {1280, 720}, {480, 272}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.picture.width) + "x" + std::to_string(c.picture.height));
    Bokeh bokeh(RtConfig(0, c.format));
    cv::Mat frame(c.picture, CV_8UC3, cv::Scalar(10, 20, 30));
    if (c.format == 1) cv::cvtColor(frame, frame, cv::COLOR_BGR2YUV_I420);
    const cv::Mat mask(36, 64, CV_32FC1, cv::Scalar(0));
    ASSERT_EQ(bokeh.BokehProcess(frame, mask, cv::Mat(), 1), 0);
    EXPECT_EQ(bokeh.work_size_, c.expected);
  }
  // A later frame of the other orientation is still worked at the first size.
  Bokeh bokeh(RtConfig(0, 0));
  const cv::Mat mask(36, 64, CV_32FC1, cv::Scalar(0));
  ASSERT_EQ(bokeh.BokehProcess(cv::Mat(320, 320, CV_8UC3, cv::Scalar(1)), mask, cv::Mat(), 1), 0);
  ASSERT_EQ(bokeh.BokehProcess(cv::Mat(360, 640, CV_8UC3, cv::Scalar(1)), mask, cv::Mat(), 1), 0);
  EXPECT_EQ(bokeh.work_size_, cv::Size(272, 480));
  EXPECT_EQ(bokeh.coc_.size(), cv::Size(272, 480));
  vxa::bokeh::BokehResult result;
  ASSERT_EQ(bokeh.GetResult(result), 0);
  EXPECT_EQ(result.image.size(), cv::Size(640, 360));
}

TEST(BokehRender, CompositeFollowsTheSharpnessSigmoid) {
  // Sharpness 1 - CoC: 1 copies the frame, 0 keeps the blurred pixel, in
  // between the frame weighs 1 / (1 + e^(-10 (a - 0.7))).
  for (const float a : {1.0f, 0.0f, 0.7f, 0.9f, 0.5f, 0.62f}) {
    SCOPED_TRACE("sharpness " + std::to_string(a));
    Bokeh bokeh(RtConfig(0, 0));
    bokeh.coc_ = cv::Mat(27, 48, CV_32FC1, cv::Scalar(1.0f - a));
    bokeh.result_ = cv::Mat(27, 48, CV_8UC3, cv::Scalar(0, 0, 0));
    const cv::Mat frame(54, 96, CV_8UC3, cv::Scalar(200, 100, 50));
    bokeh.ConvertToSrcBGR(frame);
    ASSERT_EQ(bokeh.result_.size(), frame.size());
    const double w = a >= 1.0f ? 1.0 : a <= 0.0f ? 0.0 : 1.0 / (1.0 + std::exp(-10.0 * (a - 0.7)));
    const cv::Vec3b got = bokeh.result_.at<cv::Vec3b>(20, 40);
    for (int k = 0; k < 3; ++k) {
      const double expected = frame.at<cv::Vec3b>(0, 0)[k] * w;
      if (a >= 1.0f || a <= 0.0f) {
        EXPECT_EQ(got[k], static_cast<uchar>(expected)) << k;
      } else {
        EXPECT_NEAR(got[k], expected, 0.03 * 200 + 1) << k;
      }
    }
  }
  // I420: a chroma sample takes the mean sharpness of its 2 x 2 luma block.
  Bokeh bokeh(RtConfig(0, 1));
  const int W = 16, H = 8;
  cv::Mat coc(H, W, CV_32FC1, cv::Scalar(1.0f));
  for (int x = 0; x < W; x += 2) coc.col(x).setTo(0.0f);
  bokeh.coc_ = coc;
  bokeh.result_ = cv::Mat(H * 3 / 2, W, CV_8UC1, cv::Scalar(0));
  const cv::Mat frame(H * 3 / 2, W, CV_8UC1, cv::Scalar(200));
  bokeh.ConvertToSrcYUV420(frame);
  for (int x = 0; x < W; ++x) EXPECT_EQ(bokeh.result_.at<uchar>(3, x), x % 2 == 0 ? 200 : 0) << x;
  const double half = 200.0 / (1.0 + std::exp(-10.0 * (0.5 - 0.7)));
  for (int y = H; y < H * 3 / 2; ++y) EXPECT_NEAR(bokeh.result_.at<uchar>(y, 5), half, 7.0) << y;
}

TEST(BokehRender, ResultBeforeAnyRender) {
  vxa::bokeh::BokehResult result;
  Bokeh normal(RtConfig(0, 0));
  EXPECT_EQ(normal.GetResult(result), vxa::bokeh::kBokehNoResult);
  Bokeh depth(RtConfig(3, 0));
  EXPECT_EQ(depth.GetResult(result), 0);
  EXPECT_TRUE(result.image.empty());
}

TEST(BokehRender, UnusableInputsAreRefusedWithoutExceptions) {
  const RtScene scene = RtMakeScene(cv::Size(64, 36), cv::Size(32, 18), 4);
  cv::Mat i420;
  cv::cvtColor(scene.frame, i420, cv::COLOR_BGR2YUV_I420);
  cv::Mat grey;
  cv::cvtColor(scene.frame, grey, cv::COLOR_BGR2GRAY);
  cv::Mat mask8;
  scene.mask.convertTo(mask8, CV_8U);
  struct Case {
    std::string name;
    BlurConfig config;
    cv::Mat frame;
    cv::Mat mask;
    int level;
  };
  const std::vector<Case> cases = {
      {"empty frame", RtConfig(0, 0), cv::Mat(), scene.mask, 2},
      {"grey frame as BGR", RtConfig(0, 0), grey, scene.mask, 2},
      {"BGR frame as I420", RtConfig(0, 1), scene.frame, scene.mask, 2},
      {"I420 rows not 3H/2", RtConfig(0, 1), i420.rowRange(0, 53).clone(), scene.mask, 2},
      {"I420 with the row kernel", RtConfig(0, 1, -1, 1), i420, scene.mask, 2},
      {"empty mask", RtConfig(0, 0), scene.frame, cv::Mat(), 2},
      {"8-bit mask", RtConfig(1, 0), scene.frame, mask8, 2},
      {"level 0", RtConfig(0, 0), scene.frame, scene.mask, 0},
      {"level -1 at full size", RtConfig(1, 0), scene.frame, scene.mask, -1},
      {"image format 2", RtConfig(0, 2), scene.frame, scene.mask, 2},
  };
  testing::internal::CaptureStderr();
  for (const auto& c : cases) {
    Bokeh bokeh(c.config);
    int code = -1;
    EXPECT_NO_THROW(code = bokeh.BokehProcess(c.frame, c.mask, cv::Mat(), c.level)) << c.name;
    EXPECT_EQ(code, vxa::bokeh::kBokehInvalidInput) << c.name;
  }
  // The CoC-only path: a missing mask, or no depth map in the depth mode.
  Bokeh normal(RtConfig(0, 0));
  EXPECT_EQ(normal.BokehProcess(scene.frame, cv::Mat(), cv::Mat()), vxa::bokeh::kBokehInvalidInput);
  Bokeh depth(RtConfig(3, 0));
  EXPECT_EQ(depth.BokehProcess(scene.frame, scene.mask, cv::Mat()), vxa::bokeh::kBokehInvalidInput);
  EXPECT_EQ(depth.BokehProcess(scene.frame, scene.mask, cv::Mat(1, 1, CV_32FC1, cv::Scalar(2))),
            vxa::bokeh::kBokehInvalidInput);
  Bokeh cpu(RtConfig(0, 0));
  EXPECT_EQ(cpu.GetCocCpu(scene.frame, scene.mask), vxa::bokeh::kBokehInvalidInput);  // no working size yet
  ASSERT_EQ(cpu.BokehProcess(scene.frame, scene.mask, cv::Mat(), 2), 0);
  EXPECT_EQ(cpu.GetCocCpu(scene.frame, scene.mask), 0);  // the render set the working size
  testing::internal::GetCapturedStderr();
}

// --- CoC from a mask -------------------------------------------------------

TEST(BokehFilter, KeepsRegionsLargeEnough) {
  // 200 x 200 masks: 3 % is 1200 pixels.
  struct Region {
    cv::Rect rect;
    bool kept_normal;
    bool kept_depth;
  };
  struct Case {
    std::string name;
    std::vector<Region> regions;
  };
  const std::vector<Case> cases = {
      {"a region under 3 %", {{cv::Rect(10, 10, 20, 50), false, false}}},
      {"a region of 3 % or more", {{cv::Rect(10, 10, 30, 40), true, true}}},
      // Largest 6400; 2000 is under a third of it, 2500 over.
      {"a third of the largest",
       {{cv::Rect(0, 0, 80, 80), true, true},
        {cv::Rect(100, 0, 40, 50), false, false},
        {cv::Rect(100, 100, 50, 50), true, false}}},
      {"equal largest regions", {{cv::Rect(0, 0, 60, 60), true, true}, {cv::Rect(100, 100, 60, 60), true, true}}},
      // The person is larger than the background (9500 pixels), which then
      // sets the threshold: 2500 is under a third of 9500 in no mode.
      {"the background second", {{cv::Rect(0, 0, 200, 140), true, true}, {cv::Rect(10, 145, 50, 50), false, false}}},
  };
  for (const auto& c : cases) {
    for (const int mode : {0, 3}) {
      SCOPED_TRACE(c.name + ", mode " + std::to_string(mode));
      cv::Mat mask(200, 200, CV_8U, cv::Scalar(0)), expected(200, 200, CV_8U, cv::Scalar(0));
      for (const auto& r : c.regions) {
        mask(r.rect).setTo(1);
        if (mode == 3 ? r.kept_depth : r.kept_normal) expected(r.rect).setTo(1);
      }
      Bokeh bokeh(RtConfig(mode, 0));
      bokeh.Filter(mask);
      EXPECT_EQ(cv::countNonZero(mask != expected), 0);
    }
  }
}

TEST(BokehCoc, MaskMapKeepsTheSoftMaskOnKeptRegionsAndStaysWithItsHolder) {
  cv::Mat mask(90, 160, CV_32FC1, cv::Scalar(0));
  mask(cv::Rect(40, 20, 60, 60)).setTo(0.6f);
  mask(cv::Rect(60, 30, 20, 20)).setTo(1.0f);
  mask(cv::Rect(150, 0, 3, 3)).setTo(0.9f);  // a speck, filtered away
  const cv::Mat frame(90, 160, CV_8UC3, cv::Scalar(5, 6, 7));
  Bokeh bokeh(RtConfig(0, 0));
  ASSERT_EQ(bokeh.BokehProcess(frame, mask, cv::Mat()), 0);
  cv::Mat kept_frame, map;
  ASSERT_EQ(bokeh.SendToBlur(kept_frame, map), 0);
  EXPECT_EQ(kept_frame.data, frame.data);
  cv::Mat expected = mask.clone();
  expected(cv::Rect(150, 0, 3, 3)).setTo(0.0f);
  EXPECT_EQ(cv::norm(map, expected, cv::NORM_INF), 0.0);

  // The next frame's map is a new matrix: the handed-out one does not change.
  const cv::Mat held = map.clone();
  ASSERT_EQ(bokeh.BokehProcess(frame, cv::Mat(90, 160, CV_32FC1, cv::Scalar(0)), cv::Mat()), 0);
  cv::Mat next_frame, next_map;
  ASSERT_EQ(bokeh.SendToBlur(next_frame, next_map), 0);
  EXPECT_NE(next_map.data, map.data);
  EXPECT_EQ(cv::countNonZero(next_map), 0);
  EXPECT_EQ(cv::norm(map, held, cv::NORM_INF), 0.0);
}

// --- CoC from depth --------------------------------------------------------

double RtSigmoidCoc(double v) { return 1.0 / (1.0 + std::exp(5.0 - 10.0 * std::min(v, 1.0))); }

TEST(BokehDepthCoc, FocusIsFixedAtTheFirstFrame) {
  struct Case {
    float person_depth;
    float focus;
  };
  // The mean is taken over the person's matte plus one, so it is a hair
  // below the person's depth.
  for (const Case c : {Case{2.0f, 4.2f}, Case{4.0f, 5.6f}, Case{1.0f, 4.2f}}) {
    SCOPED_TRACE(c.person_depth);
    Bokeh bokeh(RtConfig(3, 0));
    cv::Mat mask(72, 128, CV_32FC1, cv::Scalar(0));
    mask(cv::Rect(30, 10, 60, 60)).setTo(1.0f);
    const cv::Mat depth(72, 128, CV_32FC1, cv::Scalar(c.person_depth));
    ASSERT_EQ(bokeh.BokehProcess(cv::Mat(72, 128, CV_8UC3), mask, depth), 0);
    EXPECT_NEAR(bokeh.focus_depth_, c.focus, 0.003);
    // Later frames keep it, wherever the person goes.
    ASSERT_EQ(bokeh.BokehProcess(cv::Mat(72, 128, CV_8UC3), mask, depth * 3.0), 0);
    EXPECT_NEAR(bokeh.focus_depth_, c.focus, 0.003);
  }
}

TEST(BokehDepthCoc, AFocusOfZeroIsKeptAndAnEmptyMaskIsRefused) {
  cv::Mat mask(72, 128, CV_32FC1, cv::Scalar(0));
  mask(cv::Rect(30, 10, 60, 60)).setTo(1.0f);
  const cv::Mat depth(72, 128, CV_32FC1, cv::Scalar(2.0f));
  Bokeh bokeh(RtConfig(3, 0));
  bokeh.focus_depth_ = 0.0f;  // only a focus below 0 is still to be fixed
  ASSERT_EQ(bokeh.GetCocDepth(cv::Mat(72, 128, CV_8UC3), mask, depth), 0);
  EXPECT_EQ(bokeh.focus_depth_, 0.0f);
  testing::internal::CaptureStderr();
  EXPECT_EQ(bokeh.GetCocDepth(cv::Mat(72, 128, CV_8UC3), cv::Mat(0, 128, CV_32FC1), depth),
            vxa::bokeh::kBokehInvalidInput);
  EXPECT_EQ(bokeh.GetCocKeyDepth(cv::Mat(72, 128, CV_8UC3), cv::Mat(0, 128, CV_32FC1), depth),
            vxa::bokeh::kBokehInvalidInput);
  testing::internal::GetCapturedStderr();
}

TEST(BokehDepthCoc, BackgroundRisesWithItsDepthDifference) {
  // Person at depth 3 (focus 4.2), backdrop thirds at depth 3, 1 and 100.
  cv::Mat mask(90, 160, CV_32FC1, cv::Scalar(0));
  mask(cv::Rect(60, 20, 40, 60)).setTo(1.0f);
  cv::Mat depth(45, 80, CV_32FC1, cv::Scalar(3.0f));
  depth.colRange(0, 20).setTo(3.0f);
  depth.colRange(60, 80).setTo(100.0f);
  depth.rowRange(0, 8).colRange(20, 50).setTo(1.0f);
  // Nearer than the focus but farther than the person: v is about 5, past
  // the limit of 1 like the backdrop at 100 (v about 1.02).
  depth.rowRange(30, 45).colRange(0, 20).setTo(4.0f);
  Bokeh bokeh(RtConfig(3, 0));
  ASSERT_EQ(bokeh.BokehProcess(cv::Mat(90, 160, CV_8UC3), mask, depth), 0);
  ASSERT_NEAR(bokeh.focus_depth_, 4.2f, 1e-6);
  cv::Mat kept_frame, coc;
  ASSERT_EQ(bokeh.SendToBlur(kept_frame, coc), 0);
  ASSERT_EQ(coc.size(), mask.size());
  const double m = 3.0;
  EXPECT_NEAR(coc.at<float>(45, 15), RtSigmoidCoc(0.01), 0.004);  // about 0.007
  EXPECT_NEAR(coc.at<float>(45, 140), RtSigmoidCoc(1.0), 0.01);   // about 0.993
  EXPECT_NEAR(coc.at<float>(5, 80), RtSigmoidCoc(std::abs(m - 1.0) / (4.2 - 1.0) + 0.01), 0.02);
  // Both beyond the limit: the same CoC, however far beyond.
  EXPECT_EQ(coc.at<float>(75, 20), coc.at<float>(45, 140));
  EXPECT_EQ(cv::countNonZero(coc(cv::Rect(62, 22, 36, 56))), 0);  // the person
  EXPECT_EQ(bokeh.mask_.type(), CV_32FC1);
}

TEST(BokehDepthCoc, SmoothingAveragesTheSevenNewestMaps) {
  Bokeh bokeh(RtConfig(3, 0));
  std::vector<cv::Mat> outs;
  for (int k = 1; k <= 9; ++k) {
    cv::Mat map(4, 5, CV_32FC1, cv::Scalar(static_cast<float>(k)));
    map.at<float>(0, 0) = k == 5 ? 0.000005f : static_cast<float>(k);  // too small to count
    map.at<float>(3, 4) = k == 9 ? 0.0f : static_cast<float>(k);       // zero now: zero out
    cv::Mat out;
    ASSERT_EQ(bokeh.SmoothCoc(map, out), 0);
    if (k < 8) {
      EXPECT_EQ(out.data, map.data) << k;
    }
    outs.push_back(out);
  }
  EXPECT_NEAR(outs[7].at<float>(1, 1), (2 + 3 + 4 + 5 + 6 + 7 + 8) / 7.01, 1e-4);
  EXPECT_NEAR(outs[7].at<float>(0, 0), (2 + 3 + 4 + 6 + 7 + 8) / 6.01, 1e-4);
  EXPECT_NEAR(outs[8].at<float>(1, 1), (3 + 4 + 5 + 6 + 7 + 8 + 9) / 7.01, 1e-4);
  EXPECT_EQ(outs[8].at<float>(3, 4), 0.0f);
  EXPECT_EQ(bokeh.coc_history_.size(), 7u);

  // Refusals leave the history alone.
  cv::Mat busy(1, 1, CV_32FC1);
  EXPECT_EQ(bokeh.SmoothCoc(cv::Mat(4, 5, CV_32FC1, cv::Scalar(1)), busy), vxa::bokeh::kBokehSmoothRefused);
  cv::Mat none;
  EXPECT_EQ(bokeh.SmoothCoc(cv::Mat(), none), vxa::bokeh::kBokehSmoothRefused);
  EXPECT_EQ(bokeh.coc_history_.size(), 7u);
  // A map of another size starts the history over instead of reading past
  // the smaller maps.
  cv::Mat other(8, 10, CV_32FC1, cv::Scalar(2)), out;
  ASSERT_EQ(bokeh.SmoothCoc(other, out), 0);
  EXPECT_EQ(out.data, other.data);
  EXPECT_EQ(bokeh.coc_history_.size(), 1u);
}

TEST(BokehDepthCoc, KeyFrameMapRebuildsItsBackgroundEveryThirdCall) {
  // Person at depth 1 in front of a wall at depth 3: the backdrop's CoC is
  // the depth difference over 5.2 * 0.75, plus 0.01.
  cv::Mat mask(60, 80, CV_32FC1, cv::Scalar(0));
  mask(cv::Rect(30, 15, 20, 35)).setTo(1.0f);
  cv::Mat depth(60, 80, CV_32FC1, cv::Scalar(3.0f));
  depth(cv::Rect(30, 15, 20, 35)).setTo(1.0f);
  Bokeh bokeh(RtConfig(3, 0));
  const cv::Mat frame(60, 80, CV_8UC3, cv::Scalar(1));
  std::vector<int> rebuilt;
  const uchar* background = nullptr;
  for (int call = 1; call <= 7; ++call) {
    ASSERT_EQ(bokeh.GetCocKeyDepth(frame, mask, depth), 0);
    if (bokeh.key_background_.data != background) rebuilt.push_back(call);
    background = bokeh.key_background_.data;
    if (call == 1) {
      ASSERT_EQ(bokeh.coc_.size(), cv::Size(80, 60));
      EXPECT_NEAR(bokeh.coc_.at<float>(5, 5), (3.0 - 1.0) / 3.9 + 0.01, 0.02);
      EXPECT_EQ(bokeh.image_.data, frame.data) << "the frame is kept, shared";
      // The whole wall, left and right of the person, edge columns included.
      for (const cv::Rect& wall : {cv::Rect(0, 0, 20, 60), cv::Rect(60, 0, 20, 60)}) {
        const cv::Mat off = cv::abs(bokeh.coc_(wall) - ((3.0 - 1.0) / 3.9 + 0.01));
        double worst = 0;
        cv::minMaxLoc(off, nullptr, &worst);
        EXPECT_LT(worst, 0.02) << "wall at x " << wall.x;
      }
      EXPECT_EQ(cv::countNonZero(bokeh.coc_(cv::Rect(31, 16, 18, 33))), 0);
    }
  }
  EXPECT_EQ(rebuilt, (std::vector<int>{1, 4, 7}));
  EXPECT_EQ(bokeh.frame_count_, 7);
  // The kept person of the last call, as 0 and 1.
  ASSERT_EQ(bokeh.mask_.size(), mask.size());
  ASSERT_EQ(bokeh.mask_.type(), CV_32FC1);
  EXPECT_EQ(cv::countNonZero(bokeh.mask_), 20 * 35);
  EXPECT_EQ(cv::countNonZero(bokeh.mask_ != mask), 0);

  bokeh.coc_range_ = 0.0f;
  testing::internal::CaptureStderr();
  EXPECT_EQ(bokeh.GetCocKeyDepth(frame, mask, depth), vxa::bokeh::kBokehInvalidInput);
  bokeh.coc_range_ = 0.75f;
  bokeh.depth_norm_ = 0.0f;
  EXPECT_EQ(bokeh.GetCocKeyDepth(frame, mask, depth), vxa::bokeh::kBokehInvalidInput);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(bokeh.frame_count_, 7);
}

TEST(BokehDepthCoc, WholeDepthMapFollowsTheBoxFilteredDepth) {
  // A depth that changes from pixel to pixel in both directions, so that the
  // smoothing window shows in every CoC value.
  cv::Mat depth(64, 96, CV_32FC1);
  cv::RNG rng(11);
  rng.fill(depth, cv::RNG::UNIFORM, 1.0, 12.0);
  cv::Mat mask(64, 96, CV_32FC1, cv::Scalar(0));
  mask(cv::Rect(36, 12, 24, 40)).setTo(0.8f);
  Bokeh bokeh(RtConfig(3, 0));
  ASSERT_EQ(bokeh.GetCocDepth(cv::Mat(64, 96, CV_8UC3), mask, depth), 0);

  // The map as described: D = 3 x 3 mean of the depth, m the matte-weighted
  // mean over the matte's sum plus one, focus max(1.4 m, 4.2), each backdrop
  // pixel 1 / (1 + e^(5 - 10 v)), then a 3 x 3 mean; the first map passes
  // the temporal smoothing unchanged.
  cv::Mat d;
  cv::blur(depth, d, cv::Size(3, 3));
  const double m = cv::sum(mask.mul(d))[0] / (cv::sum(mask)[0] + 1.0);
  const double f = std::max(1.4 * m, 4.2);
  cv::Mat expected(d.size(), CV_32FC1);
  for (int y = 0; y < d.rows; ++y) {
    for (int x = 0; x < d.cols; ++x) {
      const double r = f - d.at<float>(y, x);
      const double v = std::abs((r - (f - m)) / (r + 0.0001)) + 0.01;
      expected.at<float>(y, x) = mask.at<float>(y, x) > 0 ? 0.0f : static_cast<float>(RtSigmoidCoc(v));
    }
  }
  cv::blur(expected, expected, cv::Size(3, 3));
  ASSERT_EQ(bokeh.coc_.size(), expected.size());
  // The fast exponential is within a few per cent of e^x.
  EXPECT_LT(cv::norm(bokeh.coc_, expected, cv::NORM_INF), 0.02);
}

TEST(BokehDepthCoc, KeyFrameBackgroundIsTheInpaintedDepthAroundASoftMatte) {
  // A wall whose depth varies, a person at depth 1.5 with a soft-edged matte
  // on the left for three calls; then the person stands on the right, so the
  // left person's place is backdrop and shows the inpainted wall, soft edge
  // included.
  const cv::Size size(96, 64);
  cv::Mat depth(size, CV_32FC1);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      depth.at<float>(y, x) = static_cast<float>(3.0 + 1.2 * std::sin(x / 5.0) + 0.8 * std::cos(y / 4.0));
    }
  }
  cv::Mat left(size, CV_32FC1, cv::Scalar(0));
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      const double dist = std::hypot(x - 28.0, y - 32.0);
      left.at<float>(y, x) = static_cast<float>(std::clamp((20.0 - dist) / 8.0, 0.0, 1.0));
    }
  }
  depth.setTo(1.5f, left > 0);
  cv::Mat right(size, CV_32FC1, cv::Scalar(0));
  right(cv::Rect(62, 14, 26, 30)).setTo(1.0f);

  Bokeh bokeh(RtConfig(3, 0));
  const cv::Mat frame(size, CV_8UC3, cv::Scalar(1));
  for (int call = 1; call <= 3; ++call) ASSERT_EQ(bokeh.GetCocKeyDepth(frame, left, depth), 0);
  ASSERT_EQ(bokeh.GetCocKeyDepth(frame, right, depth), 0);

  // The fourth call is a key frame cut out with the first call's matte.
  const cv::Mat km = left;
  const cv::Mat person_depth = km.mul(depth);
  const cv::Mat background_depth = depth - person_depth;
  cv::Mat half, half_matte, filled, row_smoothed, background;
  cv::resize(background_depth, half, cv::Size(), 0.5, 0.5, cv::INTER_LINEAR);
  cv::resize(km, half_matte, cv::Size(), 0.5, 0.5, cv::INTER_LINEAR);
  cv::inpaint(half, half_matte > 0.4, filled, 2, cv::INPAINT_NS);
  cv::blur(filled, row_smoothed, cv::Size(3, 1));
  cv::resize(row_smoothed, background, cv::Size(), 2.0, 2.0, cv::INTER_LINEAR);
  const double m = cv::sum(person_depth)[0] / (cv::countNonZero(right > 0.2) + 1.0) / 5.2;
  cv::Mat expected(size, CV_32FC1);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      const double n = 1.0 - background.at<float>(y, x) / 5.2;
      expected.at<float>(y, x) =
          right.at<float>(y, x) > 0.2f ? 0.0f : static_cast<float>(std::min(std::abs(n - (1.0 - m)) / 0.75 + 0.01, 1.0));
    }
  }
  ASSERT_EQ(bokeh.coc_.size(), size);
  // Not saturated where the left person stood: the values there say what
  // the background under the matte was.
  const cv::Rect left_place(8, 12, 40, 40);
  double lowest = 0, highest = 0;
  cv::minMaxLoc(expected(left_place), &lowest, &highest);
  ASSERT_LT(highest, 0.99);
  ASSERT_GT(highest - lowest, 0.1);
  EXPECT_LT(cv::norm(bokeh.coc_, expected, cv::NORM_INF), 1e-4);
}

}  // namespace
