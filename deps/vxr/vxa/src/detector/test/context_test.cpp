// The detection context end to end: catalogue rows on generated networks
// whose outputs are planted maps, on both engines, against numpy decoders of
// the same maps; and the letterbox and box mapping against OpenCV.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <tuple>

#include "catalogue_tables.h"
#include "det_test_support.h"
#include "detector/mmdetection/data_process.h"
#include "detector/mmdetection/mmdetection_context.h"
#include "detector/mmdetection/mmdetection_context_impl.h"
#include "detector/mmdetection/mmdetector.h"
#include "llog/log_capture.h"
#include "util/model_dencrypt.h"
#include "util/vxa_log.h"

namespace {

using namespace vxa::mmdet;

// The letterbox of a source size in an input size, from the sizes alone.
struct Letterbox {
  double s;
  int left, top;
};

Letterbox LetterboxOf(cv::Size src, cv::Size in) {
  const double s = std::min(static_cast<double>(in.width) / src.width, static_cast<double>(in.height) / src.height);
  const int nw = static_cast<int>(std::lround(src.width * s)), nh = static_cast<int>(std::lround(src.height * s));
  return {s, (in.width - nw) / 2, (in.height - nh) / 2};
}

MMDetectionConfig GeometryConfig(int width, int height, int pad_value) {
  MMDetectionConfig config = dettest::MakeConfig(KYOLOv8Head, width, height, 1, {8, 16, 32}, 0.5f);
  ModelExtraInfo info = config.GetModelDescription()->GetExtraInfo();
  info.pad_value = pad_value;
  config.model_description = std::make_shared<MMDetectionModelDescription>();
  config.model_description->SetModelInfo(info);
  config.resize_input = false;        // 8-bit output: the letterboxed picture itself
  config.model_pixel_format = 6;      // interleaved BGR
  return config;
}

// A white rectangle on a dark picture, letterboxed by the data processing,
// lands where OpenCV's bounding box of the letterboxed picture finds it, and
// that box mapped back lands on the drawn one; the border has the
// configuration's grey.
TEST(DetectionGeometry, LetterboxedAndRemappedBoxesFollowOpenCV) {
  struct Case {
    cv::Size src;
    cv::Rect drawn;
  };
  const std::vector<Case> cases = {{{333, 251}, {40, 31, 101, 77}},    // odd sizes
                                   {{480, 640}, {100, 200, 150, 301}},  // portrait
                                   {{640, 480}, {5, 400, 300, 80}},     // 4:3, near the bottom
                                   {{1920, 1080}, {1500, 100, 419, 980}}};
  for (int pad : {114, 127}) {
    DataProcess dp(GeometryConfig(416, 416, pad), false, vxa::kAIEngineMNN);
    ASSERT_EQ(dp.Init(), 0);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.src.width) + "x" + std::to_string(c.src.height));
      cv::Mat src(c.src, CV_8UC3, cv::Scalar(0, 0, 0));
      cv::rectangle(src, c.drawn, cv::Scalar(255, 255, 255), cv::FILLED);
      cv::Mat input;
      ASSERT_EQ(dp.PreProcess(src, input), 0);
      ASSERT_EQ(input.size(), cv::Size(416, 416));
      const Letterbox lb = LetterboxOf(c.src, {416, 416});
      // The whole-image path pads with mid grey, whatever the model's pad value.
      const cv::Vec3b corner = input.at<cv::Vec3b>(0, 0);
      if (lb.left > 0 || lb.top > 0) {
        EXPECT_EQ(corner, cv::Vec3b(127, 127, 127)) << "model pad value " << pad;
      }
      cv::Mat grey, bright;
      cv::cvtColor(input, grey, cv::COLOR_BGR2GRAY);
      cv::threshold(grey, bright, 200, 255, cv::THRESH_BINARY);
      const cv::Rect found = cv::boundingRect(bright);
      const double ex = lb.left + c.drawn.x * lb.s, ey = lb.top + c.drawn.y * lb.s;
      EXPECT_NEAR(found.x, ex, 1.0);
      EXPECT_NEAR(found.y, ey, 1.0);
      EXPECT_NEAR(found.width, c.drawn.width * lb.s, 1.5);
      const cv::Rect_<double> back = dp.RemapBoxOnSrc(cv::Rect_<double>(found), c.src);
      EXPECT_NEAR(back.x, c.drawn.x, 1.0 / lb.s + 1.0);
      EXPECT_NEAR(back.y, c.drawn.y, 1.0 / lb.s + 1.0);
      EXPECT_NEAR(back.x + back.width, c.drawn.x + c.drawn.width, 1.0 / lb.s + 1.0);
      EXPECT_LE(back.y + back.height, c.src.height);
      // The exact inverse of OpenCV's placement: corners of the drawn box
      // put through the letterbox come back within a pixel.
      const cv::Rect_<double> planted(ex, ey, c.drawn.width * lb.s, c.drawn.height * lb.s);
      const cv::Rect_<double> mapped = dp.RemapBoxOnSrc(planted, c.src);
      EXPECT_NEAR(mapped.x, c.drawn.x, 1.0);
      EXPECT_NEAR(mapped.y, c.drawn.y, 1.0);
      EXPECT_NEAR(mapped.x + mapped.width, std::min(c.drawn.x + c.drawn.width, c.src.width), 1.0 / lb.s + 1.0);
    }
  }
}

TEST(DetectionGeometry, CornerPaddingPadsWithMidGreyWhateverTheModelPadValue) {
  MMDetectionConfig config = GeometryConfig(416, 416, 114);
  DataProcess dp(config, false, vxa::kAIEngineMNN);
  cv::Mat src(200, 300, CV_8UC3, cv::Scalar(10, 20, 30));
  cv::Mat input;
  ASSERT_EQ(dp.PreProcessCornerPadding(src, input), 0);
  EXPECT_NEAR(dp.resize_ratio(), 416.0f / 300.0f, 1e-6);
  EXPECT_EQ(input.at<cv::Vec3b>(0, 0), cv::Vec3b(10, 20, 30));
  EXPECT_EQ(input.at<cv::Vec3b>(276, 0), cv::Vec3b(10, 20, 30));
  EXPECT_EQ(input.at<cv::Vec3b>(277, 0), cv::Vec3b(127, 127, 127));
  EXPECT_EQ(input.at<cv::Vec3b>(415, 415), cv::Vec3b(127, 127, 127));
  // The whole-image path records the width factor of its resize, even
  // where the height sets the letterbox.
  ASSERT_EQ(dp.PreProcess(cv::Mat(300, 100, CV_8UC3, cv::Scalar(1, 2, 3)), input), 0);
  EXPECT_NEAR(dp.resize_ratio(), 4.16f, 1e-6);
}

MMDetectionConfig LetterboxConfig(bool keep_ratio, bool center_pad) {
  MMDetectionConfig config = GeometryConfig(640, 640, 127);
  ModelExtraInfo info = config.GetModelDescription()->GetExtraInfo();
  info.keep_ratio = keep_ratio;
  info.center_pad = center_pad;
  config.model_description = std::make_shared<MMDetectionModelDescription>();
  config.model_description->SetModelInfo(info);
  return config;
}

void ExpectRect(const cv::Rect_<double>& got, const cv::Rect_<double>& want) {
  EXPECT_NEAR(got.x, want.x, 1e-3);
  EXPECT_NEAR(got.y, want.y, 1e-3);
  EXPECT_NEAR(got.width, want.width, 1e-3);
  EXPECT_NEAR(got.height, want.height, 1e-3);
}

// The worked values of the letterbox bookkeeping and of mapping boxes and
// points back onto the source.
TEST(DetectionGeometry, ScaleAndPadBookkeepingAndRemappingOfTheWorkedCases) {
  struct Case {
    bool keep_ratio, center_pad;
    cv::Size src;
    cv::Point2f scale, pad;
  };
  const std::vector<Case> cases = {
      {true, true, {1920, 1080}, {1.0f / 3, 1.0f / 3}, {0, 140}},
      {true, true, {1080, 1920}, {1.0f / 3, 1.0f / 3}, {140, 0}},
      {true, true, {1280, 1002}, {0.5f, 0.5f}, {0, 69.5f}},
      {true, true, {640, 640}, {1, 1}, {0, 0}},
      {true, false, {1920, 1080}, {1.0f / 3, 1.0f / 3}, {0, 0}},
      {false, true, {1280, 320}, {0.5f, 2.0f}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.src.width) + "x" + std::to_string(c.src.height) + " keep " +
                 std::to_string(c.keep_ratio) + " centre " + std::to_string(c.center_pad));
    DataProcess dp(LetterboxConfig(c.keep_ratio, c.center_pad), false, vxa::kAIEngineMNN);
    dp.UpdataScaleParameters(c.src);
    EXPECT_NEAR(dp.scale().x, c.scale.x, 1e-6);
    EXPECT_NEAR(dp.scale().y, c.scale.y, 1e-6);
    EXPECT_EQ(dp.pad(), c.pad);
    // The same bookkeeping from the whole-image pre-processing; an image of
    // the input's own size afterwards resets it.
    DataProcess pre(LetterboxConfig(c.keep_ratio, c.center_pad), false, vxa::kAIEngineMNN);
    cv::Mat input;
    ASSERT_EQ(pre.PreProcess(cv::Mat(c.src, CV_8UC3, cv::Scalar(1, 2, 3)), input), 0);
    EXPECT_NEAR(pre.scale().x, c.scale.x, 1e-6);
    EXPECT_NEAR(pre.scale().y, c.scale.y, 1e-6);
    EXPECT_EQ(pre.pad(), c.pad);
    ASSERT_EQ(input.size(), cv::Size(640, 640));
    // The picture where the pad puts it, mid grey around it.
    const cv::Size placed(static_cast<int>(std::lround(c.src.width * c.scale.x)),
                          static_cast<int>(std::lround(c.src.height * c.scale.y)));
    const cv::Point at(static_cast<int>(c.pad.x), static_cast<int>(c.pad.y));
    EXPECT_EQ(input.at<cv::Vec3b>(at), cv::Vec3b(1, 2, 3));
    EXPECT_EQ(input.at<cv::Vec3b>(at.y + placed.height - 1, at.x + placed.width - 1), cv::Vec3b(1, 2, 3));
    if (at.y + placed.height < 640) {
      EXPECT_EQ(input.at<cv::Vec3b>(at.y + placed.height, at.x), cv::Vec3b(127, 127, 127));
    }
    if (at.x + placed.width < 640) {
      EXPECT_EQ(input.at<cv::Vec3b>(at.y, at.x + placed.width), cv::Vec3b(127, 127, 127));
    }
    const cv::Mat same(640, 640, CV_8UC3, cv::Scalar(1, 2, 3));
    ASSERT_EQ(pre.PreProcess(same, input), 0);
    EXPECT_EQ(pre.scale(), cv::Point2f(1, 1));
    EXPECT_EQ(pre.pad(), cv::Point2f(0, 0));
    EXPECT_EQ(input.data, same.data);  // an image of the input's size is used as it is
  }

  DataProcess dp(LetterboxConfig(true, true), false, vxa::kAIEngineMNN);
  const cv::Size wide(1920, 1080);
  dp.UpdataScaleParameters(wide);
  ExpectRect(dp.RemapBoxOnSrc({100, 150, 60, 40}, wide), {300, 30, 178, 118});
  // Into the bottom border: the bottom edge stops at H - 1.
  ExpectRect(dp.RemapBoxOnSrc({100, 480, 60, 40}, wide), {300, 1020, 178, 60});
  // The same from a top that is not a whole pixel: in single precision the
  // height would reach a little past H, and is cut back to H - y.
  const cv::Rect_<double> cut = dp.RemapBoxOnSrc({100, 300.81125, 60, 200}, wide);
  EXPECT_NEAR(cut.y, 482.43375, 1e-3);
  EXPECT_LE(cut.y + cut.height, 1080.0);
  EXPECT_NEAR(cut.y + cut.height, 1080.0, 1e-9);
  // The input's bottom-right corner: clamped to the image size itself.
  const std::vector<cv::Point2f> corner = {{640, 640}, {0, 100}};
  const std::vector<cv::Point2f> clamped = dp.RemapLandmarksOnSrc(corner, wide);
  ASSERT_EQ(clamped.size(), 2u);
  EXPECT_NEAR(clamped[0].x, 1920, 1e-3);
  EXPECT_NEAR(clamped[0].y, 1080, 1e-3);
  EXPECT_NEAR(clamped[1].x, 0, 1e-3);
  EXPECT_NEAR(clamped[1].y, 0, 1e-3);
  const std::vector<cv::Point2f> free = dp.RemapLandmarksOnSrcNoClip(corner, wide);
  ASSERT_EQ(free.size(), 2u);
  EXPECT_NEAR(free[0].x, 1920, 1e-3);
  EXPECT_NEAR(free[0].y, 1500, 1e-3);
  EXPECT_NEAR(free[1].y, -120, 1e-3);

  // Panorama: x is not clipped on either side, y still is.
  const cv::Size tall(1080, 1920);
  dp.UpdataScaleParameters(tall);
  ExpectRect(dp.RemapBoxOnSrc({100, 10, 60, 40}, tall), {0, 30, 58, 118});
  ExpectRect(dp.PanoRemapBoxOnSrc({100, 10, 60, 40}, tall), {-120, 30, 178, 118});
  ExpectRect(dp.RemapBoxOnSrc({480, -30, 60, 40}, tall), {1020, 0, 60, 28});
  ExpectRect(dp.PanoRemapBoxOnSrc({480, -30, 60, 40}, tall), {1020, 0, 178, 28});
  const std::vector<cv::Point2f> left = {{100, 10}};
  EXPECT_EQ(dp.RemapLandmarksOnSrcNoClip(left, tall)[0], cv::Point2f(-120, 30));
  EXPECT_EQ(dp.RemapLandmarksOnSrc(left, tall)[0], cv::Point2f(0, 30));

  // A half-pixel pad: the ratio mapping reads it as stored until a letterbox
  // or point mapping floors it; an empty point list floors nothing.
  const cv::Size odd(1280, 1002);
  dp.UpdataScaleParameters(odd);
  ASSERT_EQ(dp.pad(), cv::Point2f(0, 69.5f));
  EXPECT_TRUE(dp.RemapLandmarksOnSrc({}, odd).empty());
  EXPECT_TRUE(dp.RemapLandmarksOnSrcNoClip({}, odd).empty());
  EXPECT_EQ(dp.pad(), cv::Point2f(0, 69.5f));
  ExpectRect(dp.GeneralRemapBoxOnSrc({10, 100, 20, 20}, odd, false), {10, 30.5, 20, 20});
  ExpectRect(dp.GeneralRemapBoxOnSrc({-10, 60, 20, 20}, odd, false), {0, 0, 10, 10.5});
  ExpectRect(dp.GeneralRemapBoxOnSrc({-10, 60, 20, 20}, odd, true), {-10, -9.5, 20, 20});
  ExpectRect(dp.GeneralRemapBoxOnSrc({1270, 990, 20, 100}, odd, false), {1270, 920.5, 10, 81.5});
  ExpectRect(dp.RemapBoxOnSrc({10, 100, 20, 20}, odd), {20, 62, 39, 39});
  EXPECT_EQ(dp.pad(), cv::Point2f(0, 69));
  ExpectRect(dp.GeneralRemapBoxOnSrc({10, 100, 20, 20}, odd, false), {10, 31, 20, 20});

  // The ratio mapping after corner padding: one factor, 1 / 0.5, for both axes.
  DataProcess corner_dp(LetterboxConfig(true, true), false, vxa::kAIEngineMNN);
  cv::Mat input;
  ASSERT_EQ(corner_dp.PreProcessCornerPadding(cv::Mat(odd, CV_8UC3, cv::Scalar(1, 2, 3)), input), 0);
  EXPECT_EQ(corner_dp.resize_ratio(), 0.5f);
  EXPECT_EQ(corner_dp.pad(), cv::Point2f(0, 0));
  ExpectRect(corner_dp.GeneralRemapBoxOnSrc({10, 100, 20, 20}, odd, false), {20, 200, 39, 39});
}

// The whole-image path (no fused resize: an interleaved model, or a planar
// one without centring) normalises each model channel with the list entry of
// its colour, the lists being in RGB order.
TEST(DetectionGeometry, WholeImagePathNormalisesEachColourWithItsOwnEntries) {
  struct Case {
    int model_format;
    bool center_pad;
    int input_format;
    bool detect_format;
  };
  for (const Case& c : {Case{6, true, 6, true}, Case{8, false, 6, true}, Case{5, true, 6, true},
                        Case{7, false, 6, true}, Case{8, false, 9, false}, Case{7, false, 9, false}}) {
    SCOPED_TRACE("model " + std::to_string(c.model_format) + " input " + std::to_string(c.input_format));
    MMDetectionConfig config = dettest::MakeConfig(KYOLOv8Head, 64, 64, 1, {8, 16, 32}, 0.5f);
    ModelExtraInfo info = config.GetModelDescription()->GetExtraInfo();
    info.mean = {1.0f, 2.0f, 3.0f};
    info.scale = {0.5f, 0.25f, 0.125f};
    info.center_pad = c.center_pad;
    config.model_description = std::make_shared<MMDetectionModelDescription>();
    config.model_description->SetModelInfo(info);
    config.resize_input = true;
    config.model_pixel_format = c.model_format;
    config.input_pixel_format = c.input_format;
    config.detect_pixel_format = c.detect_format;
    DataProcess dp(config, false, vxa::kAIEngineMNN);
    ASSERT_EQ(dp.Init(), 0);
    // Blue 30, green 60, red 90 (alpha 7 for the 4-channel camera).
    const cv::Mat camera = c.input_format == 9 ? cv::Mat(64, 64, CV_8UC4, cv::Scalar(30, 60, 90, 7))
                                               : cv::Mat(64, 64, CV_8UC3, cv::Scalar(30, 60, 90));
    cv::Mat input;
    ASSERT_EQ(dp.PreProcess(camera, input), 0);
    const float red = (90 - 1) * 0.5f, green = (60 - 2) * 0.25f, blue = (30 - 3) * 0.125f;
    const bool bgr = c.model_format == 6 || c.model_format == 8;
    const std::vector<float> want = bgr ? std::vector<float>{blue, green, red} : std::vector<float>{red, green, blue};
    const bool planar = c.model_format == 7 || c.model_format == 8;
    ASSERT_EQ(input.total() * input.channels(), 64u * 64u * 3u);
    const float* v = reinterpret_cast<const float*>(input.data);
    for (int k = 0; k < 3; ++k) {
      const size_t first = planar ? static_cast<size_t>(k) * 64 * 64 : static_cast<size_t>(k);
      const size_t last = planar ? first + 64 * 64 - 1 : static_cast<size_t>(64 * 64 - 1) * 3 + k;
      EXPECT_FLOAT_EQ(v[first], want[k]) << k;
      EXPECT_FLOAT_EQ(v[last], want[k]) << k;
    }
  }
}

// Without normalisation a planar model gets the picture's own values, plane
// by plane: 8-bit for most tasks, floats in 0..1 for the corner-padded task
// and for corner padding, floats of the grey levels for task 38.
TEST(DetectionGeometry, UnnormalisedPlanarInputByTask) {
  struct Case {
    int task;
    bool corner;
    int depth;
    float factor;
  };
  for (const Case& c : {Case{0, false, CV_8U, 1.0f}, Case{2, false, CV_8U, 1.0f},
                        Case{kMMDetTaskPersonSport, false, CV_32F, 1.0f / 255}, Case{kMMDetTaskSinglePerson, false, CV_32F, 1.0f},
                        Case{0, true, CV_32F, 1.0f / 255}, Case{kMMDetTaskSinglePerson, true, CV_32F, 1.0f / 255}}) {
    SCOPED_TRACE("task " + std::to_string(c.task) + (c.corner ? " corner" : ""));
    MMDetectionConfig config = dettest::MakeConfig(KYOLOv8Head, 64, 64, 1, {8, 16, 32}, 0.5f);
    ModelExtraInfo info = config.GetModelDescription()->GetExtraInfo();
    info.center_pad = false;  // the whole-image path
    config.model_description = std::make_shared<MMDetectionModelDescription>();
    config.model_description->SetModelInfo(info);
    config.resize_input = false;
    config.model_pixel_format = 8;  // planar BGR
    config.task = c.task;
    DataProcess dp(config, false, vxa::kAIEngineMNN);
    const cv::Mat camera(64, 64, CV_8UC3, cv::Scalar(30, 60, 90));
    cv::Mat input;
    ASSERT_EQ(c.corner ? dp.PreProcessCornerPadding(camera, input) : dp.PreProcess(camera, input), 0);
    ASSERT_EQ(input.depth(), c.depth);
    ASSERT_EQ(input.total() * input.channels(), 64u * 64u * 3u);
    const float want[3] = {30, 60, 90};
    for (int k = 0; k < 3; ++k) {
      for (const size_t at : {static_cast<size_t>(k) * 4096, static_cast<size_t>(k) * 4096 + 4095}) {
        const float got = c.depth == CV_8U ? static_cast<float>(input.data[at])
                                           : reinterpret_cast<const float*>(input.data)[at];
        EXPECT_FLOAT_EQ(got, want[k] * c.factor) << k << " " << at;
      }
    }
  }
}

// The fused path writes into the caller's input only when it already has the
// input's size and element type; any other matrix is replaced.
TEST(DetectionGeometry, FusedPathReplacesAnInputOfAnotherTypeOrSize) {
  MMDetectionConfig config = dettest::MakeConfig(KYOLOv8Head, 64, 64, 1, {8, 16, 32}, 0.5f);
  DataProcess dp(config, false, vxa::kAIEngineMNN);
  cv::Mat camera(48, 80, CV_8UC3);
  cv::randu(camera, 0, 255);
  cv::Mat fresh;
  ASSERT_EQ(dp.PreProcess(camera, fresh), 0);
  ASSERT_EQ(fresh.type(), CV_32FC3);
  for (const cv::Mat& held : {cv::Mat(64, 64, CV_8UC3, cv::Scalar::all(1)), cv::Mat(64, 32, CV_32FC3, cv::Scalar::all(1)),
                              cv::Mat(32, 64, CV_32FC3, cv::Scalar::all(1))}) {
    cv::Mat input = held.clone();
    ASSERT_EQ(dp.PreProcess(camera, input), 0);
    ASSERT_EQ(input.type(), CV_32FC3);
    ASSERT_EQ(input.size(), cv::Size(64, 64));
    EXPECT_EQ(cv::norm(input, fresh, cv::NORM_INF), 0.0);
  }
  // One of the right size and type is written in place.
  cv::Mat reused(64, 64, CV_32FC3, cv::Scalar::all(1));
  const uchar* data = reused.data;
  ASSERT_EQ(dp.PreProcess(camera, reused), 0);
  EXPECT_EQ(reused.data, data);
  EXPECT_EQ(cv::norm(reused, fresh, cv::NORM_INF), 0.0);
  // A view into a wider picture is not written through: the view gets a
  // buffer of its own and the picture round it keeps its values.
  cv::Mat wide(64, 100, CV_32FC3, cv::Scalar::all(7));
  cv::Mat view = wide(cv::Rect(10, 0, 64, 64));
  ASSERT_FALSE(view.isContinuous());
  ASSERT_EQ(dp.PreProcess(camera, view), 0);
  EXPECT_TRUE(view.isContinuous());
  EXPECT_EQ(cv::norm(view, fresh, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::countNonZero(wide.reshape(1) != 7.0f), 0);
}

TEST(DetectionGeometry, InitAcceptsOnlyEightBitImagesOfTheKnownCameraFormats) {
  for (int format = 0; format <= 10; ++format) {
    MMDetectionConfig config = GeometryConfig(64, 64, 127);
    config.input_pixel_format = format;
    const bool known = format == 3 || format == 5 || format == 6 || format == 9;
    EXPECT_EQ(DataProcess(config, false, vxa::kAIEngineMNN).Init(), known ? 0 : -1) << format;
    config.input_data_type = 1;
    EXPECT_EQ(DataProcess(config, false, vxa::kAIEngineMNN).Init(), -1) << format;
  }
  // A configuration whose head cannot be made fails, whatever else it says.
  MMDetectionConfig headless = GeometryConfig(64, 64, 127);
  headless.bbox_head.head_type = KNoHead;
  EXPECT_EQ(DataProcess(headless, true, vxa::kAIEngineMNN).Init(), -1);
  MMDetectionConfig headed = GeometryConfig(64, 64, 127);
  EXPECT_EQ(DataProcess(headed, true, vxa::kAIEngineMNN).Init(), 0);
}

TEST(DetectionGeometry, ImagesOfNoElementsAreEmpty) {
  DataProcess dp(LetterboxConfig(true, true), false, vxa::kAIEngineMNN);
  const cv::Mat picture(48, 64, CV_8UC3, cv::Scalar(1, 2, 3));
  const cv::Mat none(0, 64, CV_8UC3, picture.data);  // holds data, but no element
  ASSERT_NE(none.data, nullptr);
  cv::Mat input;
  EXPECT_EQ(dp.PreProcess(none, input), 2);
  EXPECT_EQ(dp.PreProcessCornerPadding(none, input), 2);
  EXPECT_EQ(dp.PreProcessCornerPadding(cv::Mat(), input), 2);
}

TEST(DetectionGeometry, ImagesOfAnotherDepthOrChannelCountAreRefused) {
  DataProcess dp(GeometryConfig(64, 64, 127), false, vxa::kAIEngineMNN);
  cv::Mat input;
  EXPECT_EQ(dp.PreProcess(cv::Mat(), input), 2);
  EXPECT_EQ(dp.PreProcess(cv::Mat(48, 64, CV_16UC3, cv::Scalar(1000, 1000, 1000)), input), 3);
  EXPECT_EQ(dp.PreProcess(cv::Mat(48, 64, CV_32FC3, cv::Scalar(1, 1, 1)), input), 3);
  EXPECT_EQ(dp.PreProcess(cv::Mat(48, 64, CV_8UC1, cv::Scalar(1)), input), 3);
  EXPECT_EQ(dp.PreProcessCornerPadding(cv::Mat(48, 64, CV_16UC3), input), 3);
  // The fast planar path refuses them too.
  MMDetectionConfig planar = dettest::MakeConfig(KYOLOv8Head, 64, 64, 1, {8, 16, 32}, 0.5f);
  DataProcess fast(planar, false, vxa::kAIEngineMNN);
  EXPECT_EQ(fast.PreProcess(cv::Mat(48, 64, CV_16UC3), input), 3);
  EXPECT_EQ(fast.PreProcess(cv::Mat(48, 64, CV_8UC3, cv::Scalar(1, 2, 3)), input), 0);
}

// Formats without a conversion to the model's order: input format 3 is
// refused with its own message for an RGB-order model and with the common
// one for a BGR-order model; an RGB camera is refused by a BGR model except
// on the fused planar path, which swaps the channels itself; a model format
// outside 5 to 8 is named in its message.
TEST(DetectionGeometry, FormatsWithoutAConversionAreRefusedWithTheirOwnMessage) {
  struct Case {
    int input_format;
    int model_format;
    int code;
    const char* message;
  };
  const Case cases[] = {
      {3, 5, 3, ":  unsupport input image format"},  {3, 7, 3, ":  unsupport input image format"},
      {3, 6, 3, ":  unsupported input image format"}, {3, 8, 3, ":  unsupported input image format"},
      {5, 6, 3, ":  unsupported input image format"}, {5, 4, 3, ":  unsupported output image format: 4"},
      {6, 9, 3, ":  unsupported output image format: 9"}, {5, 8, 0, nullptr},
  };
  const cv::Mat camera(48, 80, CV_8UC3, cv::Scalar(10, 20, 30));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.input_format << " -> " << c.model_format);
    MMDetectionConfig config = dettest::MakeConfig(KYOLOv8Head, 64, 64, 1, {8, 16, 32}, 0.5f);
    config.detect_pixel_format = false;
    config.resize_input = false;
    config.input_pixel_format = c.input_format;
    config.model_pixel_format = c.model_format;
    DataProcess dp(config, false, vxa::kAIEngineMNN);
    ASSERT_EQ(dp.Init(), 0);
    cv::Mat input;
    crv::testing::LogCapture log;
    EXPECT_EQ(dp.PreProcess(camera, input), c.code);
    if (c.message != nullptr) {
      EXPECT_TRUE(log.ContainsError(c.message)) << log.Text();
    }
    if (c.code != 0) {
      crv::testing::LogCapture corner;
      EXPECT_EQ(dp.PreProcessCornerPadding(camera, input), c.code);
      EXPECT_TRUE(corner.ContainsError(c.message)) << corner.Text();
    }
  }
  // The fused path's RGB camera for a BGR planar model: the planes are
  // the camera's channels the other way round (grey pad 127 aside).
  MMDetectionConfig config = dettest::MakeConfig(KYOLOv8Head, 80, 48, 1, {8, 16, 32}, 0.5f);
  config.detect_pixel_format = false;
  config.resize_input = false;
  config.input_pixel_format = 5;
  config.model_pixel_format = 8;
  DataProcess dp(config, false, vxa::kAIEngineMNN);
  cv::Mat input;
  ASSERT_EQ(dp.PreProcess(camera, input), 0);
  ASSERT_EQ(input.type(), CV_8UC3);
  const uchar* planes = input.ptr<uchar>();
  const size_t plane = 80 * 48;
  EXPECT_EQ(planes[0], 30);
  EXPECT_EQ(planes[plane], 20);
  EXPECT_EQ(planes[2 * plane], 10);
}

// With the format taken from the channel count a three-channel camera is
// BGR whatever the configured format says, and a one-channel one is
// refused.
TEST(DetectionGeometry, FormatFromChannelsReadsThreeChannelsAsBgr) {
  cv::Mat camera(48, 80, CV_8UC3);
  cv::randu(camera, 0, 255);
  MMDetectionConfig config = GeometryConfig(64, 64, 127);
  config.model_pixel_format = 5;
  config.input_pixel_format = 5;
  config.detect_pixel_format = true;
  DataProcess guessed(config, false, vxa::kAIEngineMNN);
  config.detect_pixel_format = false;
  config.input_pixel_format = 6;
  DataProcess bgr(config, false, vxa::kAIEngineMNN);
  cv::Mat a, b;
  ASSERT_EQ(guessed.PreProcess(camera, a), 0);
  ASSERT_EQ(bgr.PreProcess(camera, b), 0);
  EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0);
  cv::Mat expect_rgb;
  cv::cvtColor(camera, expect_rgb, cv::COLOR_BGR2RGB);
  cv::Mat rgb_letterboxed;
  cv::resize(expect_rgb, rgb_letterboxed, cv::Size(64, 38), 0, 0, cv::INTER_LINEAR);
  EXPECT_EQ(cv::norm(a(cv::Rect(0, 13, 64, 38)), rgb_letterboxed, cv::NORM_INF), 0.0);
  crv::testing::LogCapture log;
  EXPECT_EQ(guessed.PreProcess(cv::Mat(48, 80, CV_8UC1, cv::Scalar(9)), a), 3);
  EXPECT_TRUE(log.ContainsError(":  unsupported input image format")) << log.Text();
}

// The normalised planar input against OpenCV's letterbox and numpy-style
// arithmetic: mean and scale lists in RGB order, applied to the right
// channel whether the camera gives BGR or RGB.
TEST(DetectionGeometry, NormalisedInputAppliesEachChannelsMeanAndScale) {
  MMDetectionConfig config = dettest::MakeConfig(KYOLOv8Head, 320, 320, 1, {8, 16, 32}, 0.5f);
  ModelExtraInfo info = config.GetModelDescription()->GetExtraInfo();
  info.mean = {10.0f, 100.0f, 200.0f};
  info.scale = {0.5f, 0.25f, 0.125f};
  info.pad_value = 114;
  config.model_description = std::make_shared<MMDetectionModelDescription>();
  config.model_description->SetModelInfo(info);
  cv::Mat bgr(240, 400, CV_8UC3);
  cv::randu(bgr, 0, 255);
  cv::GaussianBlur(bgr, bgr, cv::Size(9, 9), 3.0);  // smooth, so resamplers agree closely
  const Letterbox lb = LetterboxOf(bgr.size(), {320, 320});
  cv::Mat scaled, boxed, rgb;
  cv::resize(bgr, scaled, cv::Size(static_cast<int>(std::lround(400 * lb.s)), static_cast<int>(std::lround(240 * lb.s))),
             0, 0, cv::INTER_LINEAR);
  cv::copyMakeBorder(scaled, boxed, lb.top, 320 - scaled.rows - lb.top, lb.left, 320 - scaled.cols - lb.left,
                     cv::BORDER_CONSTANT, cv::Scalar(114, 114, 114));
  cv::cvtColor(boxed, rgb, cv::COLOR_BGR2RGB);
  struct Case {
    const char* name;
    bool detect_format;
    int input_format;
    int model_format;
  };
  for (const Case& c : {Case{"bgr camera, rgb model", true, 6, 7}, Case{"rgb camera, rgb model", false, 5, 7},
                        Case{"bgr camera, bgr model", true, 6, 8}, Case{"rgb camera, bgr model", false, 5, 8}}) {
    SCOPED_TRACE(c.name);
    MMDetectionConfig cc = config;
    cc.detect_pixel_format = c.detect_format;
    cc.input_pixel_format = c.input_format;
    cc.model_pixel_format = c.model_format;
    DataProcess dp(cc, false, vxa::kAIEngineMNN);
    ASSERT_EQ(dp.Init(), 0);
    cv::Mat camera = c.input_format == 5 ? cv::Mat() : bgr;
    if (c.input_format == 5) cv::cvtColor(bgr, camera, cv::COLOR_BGR2RGB);
    cv::Mat input;
    ASSERT_EQ(dp.PreProcess(camera, input), 0);
    ASSERT_EQ(input.type(), CV_32FC3);
    const float* planes = input.ptr<float>();
    // Plane k holds the model's channel k: R, G, B for an RGB model.
    double worst = 0.0;
    for (int k = 0; k < 3; ++k) {
      const int rgb_channel = c.model_format == 7 ? k : 2 - k;
      for (int y = 0; y < 320; ++y) {
        for (int x = 0; x < 320; ++x) {
          const double want = (rgb.at<cv::Vec3b>(y, x)[rgb_channel] - info.mean[rgb_channel]) * info.scale[rgb_channel];
          worst = std::max(worst, std::abs(planes[(k * 320 + y) * 320 + x] - want) / info.scale[rgb_channel]);
        }
      }
    }
    EXPECT_LE(worst, 2.0) << "grey levels";
  }
}

// --- networks with planted maps -------------------------------------------

std::string ShapeJson(const std::vector<int>& s) {
  std::ostringstream o;
  o << "[";
  for (size_t i = 0; i < s.size(); ++i) o << (i ? "," : "") << s[i];
  o << "]";
  return o.str();
}

struct Planted {
  std::vector<std::shared_ptr<dettest::OwnedMap>> cls, box, obj, kpt, attr;
};

using Outputs = std::vector<std::pair<std::string, std::shared_ptr<dettest::OwnedMap>>>;

// Writes the network with the row's names and grids and returns the paths
// of its compiled folder and its sealed engine file. Maps of more than
// `coarse_above` values (0: none) are stored on a grid up to 8 times coarser,
// each value standing for a block of the output: the network gives those
// maps' values at the block corners, repeated over each block.
// With `run_fails` the network loads but every run of it fails.
std::pair<std::string, std::string> WriteNetwork(const std::string& dir, const MMDetectionConfig& c,
                                                 const Outputs& outputs, size_t coarse_above = 0,
                                                 bool run_fails = false) {
  const ModelExtraInfo& info = c.GetModelDescription()->GetExtraInfo();
  std::ostringstream layout;
  layout << "{\"run_fails\":" << (run_fails ? "true" : "false") << ",\"dir\":\"" << dir << "\",\"name\":\"" << c.version << "\",\"input\":[\"" << info.input_names[0] << "\","
       << ShapeJson(info.input_shapes[0]) << "],\"outputs\":[";
  for (size_t k = 0; k < outputs.size(); ++k) {
    const auto& m = outputs[k].second;
    const std::string raw = dir + "/out_" + std::to_string(k) + ".f32";
    int block = 1;
    if (coarse_above > 0 && m->Values().size() > coarse_above) {
      for (const int b : {8, 4, 2}) {
        if (m->Height() % b == 0 && m->Width() % b == 0) {
          block = b;
          break;
        }
      }
    }
    if (block == 1) {
      dettest::WriteFloats(raw, m->Values());
    } else {
      std::vector<float> corners;
      for (int ch = 0; ch < m->Channel(); ++ch) {
        for (int y = 0; y < m->Height(); y += block) {
          for (int x = 0; x < m->Width(); x += block) corners.push_back(m->At(0, ch, y, x));
        }
      }
      dettest::WriteFloats(raw, corners);
    }
    layout << (k ? "," : "") << "[\"" << outputs[k].first << "\"," << ShapeJson({1, m->Channel(), m->Height(), m->Width()})
         << ",\"" << raw << "\"," << block << "]";
  }
  layout << "]}";
  {
    std::ofstream f(dir + "/layout.json");
    f << layout.str();
  }
  const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_DETECTOR_TEST_DIR + "/detector_models.py '" + dir +
                          "/layout.json'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const std::string sealed = dir + "/" + c.version + ".mnn";
  testing::internal::CaptureStdout();
  EXPECT_EQ(vxa::ModelDencrypt::GetInstance()->EncryptModel(dir + "/" + c.version + ".onnx", sealed, 1), 0);
  testing::internal::GetCapturedStdout();
  return {dir + "/" + c.version + ".mlmodelc", sealed};
}

std::string MapShapes(const std::vector<std::shared_ptr<dettest::OwnedMap>>& maps) {
  std::ostringstream s;
  s << "[";
  for (size_t i = 0; i < maps.size(); ++i) {
    s << (i ? "," : "") << "[" << maps[i]->Channel() << "," << maps[i]->Height() << "," << maps[i]->Width() << "]";
  }
  s << "]";
  return s.str();
}

void WriteLevels(const std::string& dir, const char* prefix, const std::vector<std::shared_ptr<dettest::OwnedMap>>& maps) {
  for (size_t l = 0; l < maps.size(); ++l) {
    dettest::WriteFloats(dir + "/" + prefix + "_" + std::to_string(l) + ".f32", maps[l]->Values());
  }
}

// The survivors of the numpy decoder, as rows [class, score, x, y, w, h] in
// input pixels.
std::vector<std::vector<double>> OracleSurvivors(const std::string& dir, const char* head, const BboxHead& bh,
                                                 int width, int classes, const Planted& p, const vxa::DetectionParams& dp) {
  WriteLevels(dir, "cls", p.cls);
  WriteLevels(dir, "box", p.box);
  std::ostringstream args;
  args << "{\"mode\":\"heads\",\"head\":\"" << head << "\",\"strides\":[8,16,32],\"width\":" << width
       << ",\"classes\":" << classes << ",\"cls_shapes\":" << MapShapes(p.cls) << ",\"box_shapes\":" << MapShapes(p.box)
       << ",\"nms\":true,\"score_thr\":" << dp.score_threshold << ",\"iou_thr\":" << dp.iou_threshold;
  if (!p.obj.empty()) {
    WriteLevels(dir, "obj", p.obj);
    args << ",\"obj_shapes\":" << MapShapes(p.obj);
  }
  if (!p.kpt.empty()) {
    WriteLevels(dir, "kpt", p.kpt);
    args << ",\"kpt_shapes\":" << MapShapes(p.kpt);
  }
  if (!bh.anchor_base_sizes.empty()) {
    const size_t per = bh.anchor_base_sizes.size() / 3;
    args << ",\"anchors\":[";
    for (size_t l = 0; l < 3; ++l) {
      args << (l ? "," : "") << "[";
      for (size_t k = 0; k < per; ++k) args << (k ? "," : "") << bh.anchor_base_sizes[l * per + k];
      args << "]";
    }
    args << "]";
  }
  args << "}";
  EXPECT_TRUE(dettest::RunOracle(dir, args.str()));
  const std::vector<double> decoded = dettest::ReadDoubles(dir + "/decoded.f64");
  const std::vector<double> kept = dettest::ReadDoubles(dir + "/kept.f64");
  std::vector<std::vector<double>> rows;
  for (double k : kept) rows.emplace_back(decoded.begin() + static_cast<long>(k) * 6, decoded.begin() + static_cast<long>(k) * 6 + 6);
  return rows;
}

// A model-input box on the source picture: inclusive corners, clipped.
// `pano`: panoramic input, not clipped left and right.
cv::Rect_<double> ExpectedOnSource(const std::vector<double>& r, cv::Size src, cv::Size in, bool keep_ratio,
                                   bool pano = false) {
  double sx, sy, px = 0, py = 0;
  if (keep_ratio) {
    const Letterbox lb = LetterboxOf(src, in);
    sx = sy = lb.s;
    px = lb.left;
    py = lb.top;
  } else {
    sx = static_cast<double>(in.width) / src.width;
    sy = static_cast<double>(in.height) / src.height;
  }
  double x1 = (r[2] - px) / sx, x2 = (r[2] + r[4] - 1 - px) / sx;
  if (!pano) {
    x1 = std::max(0.0, x1);
    x2 = std::min(x2, src.width - 1.0);
  }
  const double y1 = std::max(0.0, (r[3] - py) / sy);
  const double y2 = std::min((r[3] + r[5] - 1 - py) / sy, src.height - 1.0);
  return {x1, y1, x2 - x1 + 1, std::min(y2 - y1 + 1, src.height - y1)};
}

// A detection's score against the oracle's (within 1e-5) and its box against
// `want` (within `tolerance` pixels); `n` names the detection.
void ExpectScoreAndBox(const vxa::ObjectDetection& got, double score, const cv::Rect_<double>& want,
                       double tolerance, size_t n) {
  EXPECT_NEAR(got.score, score, 1e-5) << n;
  EXPECT_NEAR(got.box.x, want.x, tolerance) << n;
  EXPECT_NEAR(got.box.y, want.y, tolerance) << n;
  EXPECT_NEAR(got.box.width, want.width, tolerance) << n;
  EXPECT_NEAR(got.box.height, want.height, tolerance) << n;
}

std::shared_ptr<dettest::OwnedMap> Random(int c, int h, int w, std::mt19937& rng, float lo, float hi) {
  return dettest::RandomMap(c, h, w, rng, lo, hi);
}

// Mostly `background`, with a few cells drawn from [lo, hi]: enough
// candidates to exercise suppression, fewer than the head's top-k.
// `share` of the cells are drawn; scores of so many candidates that some tie
// would leave the order of suppression to rounding.
std::shared_ptr<dettest::OwnedMap> Sparse(int c, int h, int w, std::mt19937& rng, float background, float lo, float hi,
                                          float share = 0.02f) {
  auto m = dettest::MakeMap(c, h, w, background);
  std::uniform_real_distribution<float> pick(0.0f, 1.0f), value(lo, hi);
  std::vector<float>& values = m->Values();
  if (share >= 1e-3f) {
    for (float& v : values) {
      if (pick(rng) < share) v = value(rng);
    }
    return m;
  }
  // A small share over a large map: the gaps between drawn cells instead of
  // a draw per cell (the same cells in distribution, far fewer draws).
  std::geometric_distribution<size_t> gap(share);
  for (size_t i = gap(rng); i < values.size(); i += 1 + gap(rng)) values[i] = value(rng);
  return m;
}

// The maps of a single-head row, named and sized as the row gives them
// (its output names, its grids of ceil(input / stride)) and drawn as its
// head decodes them: a few confident candidates among many below the
// threshold. `p` receives them by role for the oracles.
Outputs PlantRowMaps(const MMDetectionConfig& config, std::mt19937& rng, Planted& p) {
  const ModelExtraInfo& info = config.GetModelDescription()->GetExtraInfo();
  const BboxHead& bh = config.GetBboxHead();
  const cv::Size in(info.input_shapes[0][3], info.input_shapes[0][2]);
  const int C = bh.num_classes;
  const int anchors = static_cast<int>(bh.anchor_ratios.size() * bh.anchor_scales.size());
  Outputs outputs;
  for (size_t l = 0; l < bh.strides.size(); ++l) {
    const float s = bh.strides[l];
    const int fh = dettest::CeilDiv(in.height, s), fw = dettest::CeilDiv(in.width, s);
    switch (bh.head_type) {
      case KAnchorAHead:
      case KAnchorBHead:
      case KAnchorCHead: {
        const int k = C - (bh.use_sigmoid_cls ? 1 : 0);
        // Softmax scores of a constant background would tie: draw every channel.
        const float share = std::min(0.02f, 2000.0f / static_cast<float>(anchors * k * fh * fw * bh.strides.size()));
        p.cls.push_back(bh.use_sigmoid_cls ? Sparse(anchors * k, fh, fw, rng, -10.0f, -2.0f, 4.0f, share)
                                           : Random(anchors * k, fh, fw, rng, -3, 3));
        p.box.push_back(Random(4 * anchors, fh, fw, rng, -0.6f, 0.6f));
        break;
      }
      case KRetinaFaceHead: {
        // The face logit of most anchors far below the background's.
        auto cls = Sparse(2 * anchors, fh, fw, rng, -10.0f, -1.0f, 6.0f);
        for (int a = 0; a < anchors; ++a) {
          for (int y = 0; y < fh; ++y) {
            for (int x = 0; x < fw; ++x) cls->Set(2 * a + 1, y, x) = 0.0f;
          }
        }
        p.cls.push_back(cls);
        p.box.push_back(Random(4 * anchors, fh, fw, rng, -0.6f, 0.6f));
        p.kpt.push_back(Random(2 * bh.num_keypoints * anchors, fh, fw, rng, -3, 3));
        break;
      }
      case KFoveaAttrHead: {
        int attr_total = 0;
        for (const int n : bh.attr_class_counts) attr_total += n;
        p.cls.push_back(Sparse(C, fh, fw, rng, -10.0f, -3.0f, 4.0f));
        p.attr.push_back(Random(attr_total, fh, fw, rng, -2, 2));
        p.box.push_back(Random(4, fh, fw, rng, -1, 1));
        break;
      }
      default: {
        // The YOLO heads: class, box, then objectness and keypoints where
        // the row names them.
        const bool v5 = bh.head_type == KYOLOv5Head;
        const bool yolox = bh.head_type == KYOLOXHead;
        const int A = bh.anchor_base_sizes.empty() ? 1 : static_cast<int>(bh.anchor_base_sizes.size() / 6);
        p.cls.push_back(v5 ? Sparse(A * C, fh, fw, rng, 0.0f, 0.2f, 1.0f)
                           : Sparse(C, fh, fw, rng, -10.0f, -3.0f, 4.0f));
        p.box.push_back(v5 ? Random(4 * A, fh, fw, rng, 0, 1)
                           : yolox ? Random(4, fh, fw, rng, -1, 1) : Random(4, fh, fw, rng, 0, 3));
        if (!info.obj_output_names.empty()) {
          p.obj.push_back(v5 ? Random(A, fh, fw, rng, 0, 1) : Random(1, fh, fw, rng, -3, 3));
        }
        if (!info.kpt_output_names.empty()) {
          p.kpt.push_back(Random(3 * (bh.num_keypoints > 0 ? bh.num_keypoints : 17), fh, fw, rng, -3, 3));
        }
        break;
      }
    }
    outputs.push_back({info.cls_output_names[l], p.cls.back()});
    if (!p.attr.empty()) outputs.push_back({info.attr_output_names[l], p.attr.back()});
    outputs.push_back({info.box_output_names[l], p.box.back()});
    if (!p.obj.empty()) outputs.push_back({info.obj_output_names[l], p.obj.back()});
    if (!p.kpt.empty()) outputs.push_back({info.kpt_output_names[l], p.kpt.back()});
  }
  return outputs;
}

// The maps of the multi-head row, head after head, each with its own names
// and strides; `heads` receives them by head and role.
Outputs PlantMultiHeadMaps(const MMDetectionConfig& config, std::mt19937& rng, std::vector<Planted>& heads) {
  const ModelExtraInfo& info = config.GetModelDescription()->GetExtraInfo();
  const cv::Size in(info.input_shapes[0][3], info.input_shapes[0][2]);
  heads.assign(config.GetMultiBboxHead().size(), Planted{});
  Outputs outputs;
  for (size_t h = 0; h < heads.size(); ++h) {
    const BboxHead& bh = config.GetMultiBboxHead()[h];
    for (size_t l = 0; l < bh.strides.size(); ++l) {
      const float s = bh.strides[l];
      const int fh = dettest::CeilDiv(in.height, s), fw = dettest::CeilDiv(in.width, s);
      heads[h].cls.push_back(Sparse(bh.num_classes, fh, fw, rng, -10.0f, -3.0f, 4.0f));
      heads[h].box.push_back(Random(4, fh, fw, rng, -1, 1));
      heads[h].obj.push_back(Random(1, fh, fw, rng, -3, 3));
      outputs.push_back({info.multi_cls_output_names[h][l], heads[h].cls.back()});
      outputs.push_back({info.multi_box_output_names[h][l], heads[h].box.back()});
      outputs.push_back({info.multi_obj_output_names[h][l], heads[h].obj.back()});
    }
  }
  return outputs;
}

struct RowCase {
  const char* name;
  int task;
  const char* version;
  const char* oracle;
  cv::Size picture;
};

class CatalogueRowEndToEnd : public ::testing::TestWithParam<RowCase> {};

TEST_P(CatalogueRowEndToEnd, DetectionsEqualTheNumpyDecoderOnBothEngines) {
  const RowCase& rc = GetParam();
  const MMDetectionConfig config(static_cast<MMDetectionTask>(rc.task), kRatio1x1, rc.version);
  ASSERT_EQ(CheckConfigConsistency(config, nullptr), 0);
  const ModelExtraInfo& info = config.GetModelDescription()->GetExtraInfo();
  const BboxHead& bh = config.GetBboxHead();
  const cv::Size in(info.input_shapes[0][3], info.input_shapes[0][2]);
  const int C = bh.num_classes;
  std::mt19937 rng(static_cast<unsigned>(rc.task) * 7919u + bh.head_type);
  Planted p;
  const Outputs outputs = PlantRowMaps(config, rng, p);
  dettest::TempDir dir;
  const auto paths = WriteNetwork(dir.path(), config, outputs);
  const auto rows = OracleSurvivors(dir.path(), rc.oracle, bh, in.width, C, p, config.detection_params);
  ASSERT_GT(rows.size(), 2u);
  const std::vector<double> kpts = dettest::ReadDoubles(dir.path() + "/kept_kpts.f64");
  if (!p.kpt.empty()) {
    ASSERT_EQ(kpts.size(), rows.size() * 51);
    ASSERT_TRUE(info.keep_ratio);
  }

  std::mt19937 pix(5);
  cv::Mat picture(rc.picture, CV_8UC3);
  cv::randu(picture, 0, 255);
  for (const auto& [engine, path] : {std::make_pair(vxa::kAIEngineCoreML, paths.first),
                                     std::make_pair(vxa::kAIEngineMNN, paths.second)}) {
    SCOPED_TRACE(engine == vxa::kAIEngineCoreML ? "compiled-model engine" : "model engine");
    MMDetectionContext context(path, config, engine, false);
    ASSERT_EQ(context.IsOpen(), 0) << context.IsOpen();
    EXPECT_EQ(context.GetInputSize(), in);
    std::vector<vxa::ObjectDetection> found;
    ASSERT_EQ(context.Detect(picture, found, true), 0);
    ASSERT_EQ(found.size(), rows.size());
    for (size_t n = 0; n < rows.size(); ++n) {
      const cv::Rect_<double> want = ExpectedOnSource(rows[n], rc.picture, in, info.keep_ratio);
      EXPECT_EQ(found[n].class_id, static_cast<int>(rows[n][0])) << n;
      EXPECT_EQ(found[n].label, config.GetClasses()[static_cast<size_t>(rows[n][0])]) << n;
      ExpectScoreAndBox(found[n], rows[n][1], want, 1e-2, n);
      if (!p.kpt.empty()) {
        ASSERT_EQ(found[n].keypoints.size(), 17u);
        const Letterbox lb = LetterboxOf(rc.picture, in);
        for (size_t q = 0; q < 17; ++q) {
          const double px = (kpts[n * 51 + 3 * q] - lb.left) / lb.s, py = (kpts[n * 51 + 3 * q + 1] - lb.top) / lb.s;
          EXPECT_NEAR(found[n].keypoints[q].x, std::clamp(px, 0.0, static_cast<double>(rc.picture.width)), 2e-2);
          EXPECT_NEAR(found[n].keypoints[q].y, std::clamp(py, 0.0, static_cast<double>(rc.picture.height)), 2e-2);
          EXPECT_NEAR(found[n].keypoint_scores[q], kpts[n * 51 + 3 * q + 2], 1e-5);
        }
      }
    }
    // Not a multi-head row: refused, the caller's lists left alone.
    std::vector<std::vector<vxa::ObjectDetection>> lists(1);
    EXPECT_EQ(context.MultiDetect(picture, lists, true), vxa::DETECTOR_GET_WRONG_CONFIG);
    EXPECT_EQ(lists.size(), 1u);
    // Panoramic input keeps what lies left and right of the picture; a
    // type other than "pano" or "flat" changes nothing.
    context.SetInputType("PANO");
    std::vector<vxa::ObjectDetection> again;
    ASSERT_EQ(context.Detect(picture, again, true), 0);
    ASSERT_EQ(again.size(), found.size());
    for (size_t n = 0; n < again.size(); ++n) EXPECT_EQ(again[n].box, found[n].box) << n;
    context.SetInputType("pano");
    std::vector<vxa::ObjectDetection> pano;
    ASSERT_EQ(context.Detect(picture, pano, true), 0);
    ASSERT_EQ(pano.size(), rows.size());
    bool outside = false;
    // The YOLOv5 and YOLOv8 heads carry a box that starts left of a
    // panorama's seam round to its right end.
    const bool wraps = bh.head_type != KYOLOXHead;
    for (size_t n = 0; n < rows.size(); ++n) {
      std::vector<double> r = rows[n];
      if (wraps && r[2] < 0) r[2] += in.width;
      const cv::Rect_<double> want = ExpectedOnSource(r, rc.picture, in, info.keep_ratio, true);
      EXPECT_NEAR(pano[n].box.x, want.x, 1e-2) << n;
      EXPECT_NEAR(pano[n].box.width, want.width, 1e-2) << n;
      outside = outside || want.x < 0 || want.x + want.width > rc.picture.width;
    }
    EXPECT_TRUE(outside) << "no planted box reaches past the picture's sides";
    // Another spelling keeps the panorama; "flat" ends it.
    context.SetInputType("Flat");
    std::vector<vxa::ObjectDetection> still;
    ASSERT_EQ(context.Detect(picture, still, true), 0);
    ASSERT_EQ(still.size(), pano.size());
    for (size_t n = 0; n < still.size(); ++n) EXPECT_EQ(still[n].box, pano[n].box) << n;
    context.SetInputType("flat");
    std::vector<vxa::ObjectDetection> flat;
    ASSERT_EQ(context.Detect(picture, flat, true), 0);
    ASSERT_EQ(flat.size(), found.size());
    for (size_t n = 0; n < flat.size(); ++n) EXPECT_EQ(flat[n].box, found[n].box) << n;
  }
  // A configuration that takes its model input from the caller maps the
  // boxes onto the picture it is given with that input.
  MMDetectionConfig preset_config = config;
  preset_config.detection_params.use_preprocess_result = true;
  MMDetectionContext preset(paths.second, preset_config, vxa::kAIEngineMNN, false);
  ASSERT_EQ(preset.IsOpen(), 0);
  std::vector<vxa::ObjectDetection> none;
  EXPECT_NE(preset.Detect(picture, none, true), 0);  // no input handed in yet
  EXPECT_TRUE(none.empty());
  ASSERT_EQ(preset.SetPreprocessResult(cv::Mat(in.height, in.width, CV_32FC3, cv::Scalar(0, 0, 0))), 0);
  const cv::Size other(rc.picture.height, rc.picture.width);
  std::vector<vxa::ObjectDetection> found;
  ASSERT_EQ(preset.Detect(cv::Mat(other, CV_8UC3), found, true), 0);
  ASSERT_EQ(found.size(), rows.size());
  for (size_t n = 0; n < rows.size(); ++n) {
    const cv::Rect_<double> want = ExpectedOnSource(rows[n], other, in, info.keep_ratio);
    EXPECT_NEAR(found[n].box.x, want.x, 1e-2) << n;
    EXPECT_NEAR(found[n].box.y, want.y, 1e-2) << n;
    EXPECT_NEAR(found[n].box.height, want.height, 1e-2) << n;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Heads, CatalogueRowEndToEnd,
    ::testing::Values(RowCase{"yolox_pet", 18, "520b8331", "yolox", {640, 480}},
                      RowCase{"yolov8_pet", 18, "6069f6b1", "yolov8", {333, 500}},
                      RowCase{"yolov5_horse", 32, "57a0f470", "yolov5", {1920, 1080}},
                      RowCase{"yolov8_keypoints", 2, "a58a7366", "yolov8pose", {501, 377}}),
    [](const ::testing::TestParamInfo<RowCase>& info) { return std::string(info.param.name); });

std::string Floats(const std::vector<float>& v) {
  std::ostringstream o;
  o << "[";
  for (size_t i = 0; i < v.size(); ++i) o << (i ? "," : "") << v[i];
  o << "]";
  return o.str();
}

// The anchors of a head as the oracle reads them: per level its base size,
// stride, grid and centre, with the ratios, scales, offset, deltas'
// statistics and the input size.
std::string AnchorJson(const BboxHead& bh, cv::Size in) {
  std::ostringstream o;
  o << "\"levels\":[";
  const std::vector<float>& bases = bh.anchor_base_sizes.empty() ? bh.strides : bh.anchor_base_sizes;
  for (size_t l = 0; l < bh.strides.size(); ++l) {
    const float s = bh.strides[l];
    float centre = 0.0f;
    if (bh.use_anchor_centers) centre = bh.anchor_centers.size() == bh.strides.size() ? bh.anchor_centers[l] : s * 0.5f;
    o << (l ? "," : "") << "{\"base\":" << static_cast<int>(bases[l]) << ",\"stride\":" << static_cast<int>(s)
      << ",\"feat_w\":" << dettest::CeilDiv(in.width, s) << ",\"feat_h\":" << dettest::CeilDiv(in.height, s)
      << ",\"center\":" << centre << "}";
  }
  o << "],\"ratios\":" << Floats(bh.anchor_ratios) << ",\"scales\":" << Floats(bh.anchor_scales)
    << ",\"offset\":" << bh.center_offset << ",\"means\":" << Floats(bh.target_means)
    << ",\"stds\":" << Floats(bh.target_stds) << ",\"width\":" << in.width << ",\"height\":" << in.height;
  return o.str();
}

struct AnchorRow {
  const char* name;
  int task;
  const char* version;
  cv::Size picture;
};

class AnchorRowEndToEnd : public ::testing::TestWithParam<AnchorRow> {};

// The anchor heads (sigmoid or softmax scores, three or five levels) through
// the anchor form of the context, against mmdetection's legacy anchors and
// box deltas in numpy with OpenCV's suppression per class.
TEST_P(AnchorRowEndToEnd, DetectionsEqualTheNumpyDecoderOnBothEngines) {
  const AnchorRow& row = GetParam();
  MMDetectionConfig config(static_cast<MMDetectionTask>(row.task), kRatio1x1, row.version);
  ASSERT_EQ(CheckConfigConsistency(config, nullptr), 0);
  const ModelExtraInfo& info = config.GetModelDescription()->GetExtraInfo();
  const BboxHead& bh = config.GetBboxHead();
  const cv::Size in(info.input_shapes[0][3], info.input_shapes[0][2]);
  const int C = bh.num_classes - (bh.use_sigmoid_cls ? 1 : 0);
  std::mt19937 rng(static_cast<unsigned>(row.task) * 31u + 7u);
  Planted p;
  const Outputs outputs = PlantRowMaps(config, rng, p);
  dettest::TempDir dir;
  WriteLevels(dir.path(), "cls", p.cls);
  WriteLevels(dir.path(), "box", p.box);
  const auto paths = WriteNetwork(dir.path(), config, outputs);
  const vxa::DetectionParams& dp = config.detection_params;
  std::ostringstream args;
  args << "{\"mode\":\"anchorhead\"," << AnchorJson(bh, in) << ",\"class_channels\":" << C
       << ",\"sigmoid\":" << (bh.use_sigmoid_cls ? "true" : "false")
       << ",\"bg_first\":" << (bh.background_first ? "true" : "false") << ",\"score_thr\":" << dp.score_threshold
       << ",\"iou_thr\":" << dp.iou_threshold << ",\"top_k\":" << dp.top_k << ",\"max_per_class\":" << dp.max_per_class
       << "}";
  ASSERT_TRUE(dettest::RunOracle(dir.path(), args.str()));
  const std::vector<double> kept = dettest::ReadDoubles(dir.path() + "/kept.f64");
  ASSERT_GT(kept.size(), 12u);
  cv::Mat picture(row.picture, CV_8UC3, cv::Scalar(60, 70, 80));
  for (const auto& [engine, path] : {std::make_pair(vxa::kAIEngineCoreML, paths.first),
                                     std::make_pair(vxa::kAIEngineMNN, paths.second)}) {
    SCOPED_TRACE(engine == vxa::kAIEngineCoreML ? "compiled-model engine" : "model engine");
    MMDetectionContext context(path, config, engine, false);
    ASSERT_EQ(context.IsOpen(), 0) << context.IsOpen();
    std::vector<vxa::ObjectDetection> found;
    ASSERT_EQ(context.Detect(picture, found, true), 0);
    ASSERT_EQ(found.size() * 6, kept.size());
    for (size_t n = 0; n < found.size(); ++n) {
      const std::vector<double> r(kept.begin() + static_cast<long>(n) * 6, kept.begin() + static_cast<long>(n) * 6 + 6);
      const cv::Rect_<double> want = ExpectedOnSource(r, row.picture, in, info.keep_ratio);
      EXPECT_EQ(found[n].class_id, static_cast<int>(r[0])) << n;
      EXPECT_EQ(found[n].label, config.GetClasses()[static_cast<size_t>(r[0])]) << n;
      ExpectScoreAndBox(found[n], r[1], want, 2e-2, n);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Heads, AnchorRowEndToEnd,
                         ::testing::Values(AnchorRow{"anchor_a_person", 2, "008109ee", {640, 480}},
                                           AnchorRow{"anchor_b_person", 2, "1ce9086a", {333, 500}},
                                           AnchorRow{"anchor_c_animals", 11, "ca631b56", {1920, 640}}),
                         [](const ::testing::TestParamInfo<AnchorRow>& info) { return std::string(info.param.name); });

// The face head with landmarks: boxes and the five points of each face
// mapped back onto the picture.
TEST(FaceLandmarkRow, DetectionsAndPointsEqualTheNumpyDecoderOnBothEngines) {
  MMDetectionConfig config(kMMDetTaskFaceMedium, kRatio1x1, "1031eb39");
  ASSERT_EQ(CheckConfigConsistency(config, nullptr), 0);
  const ModelExtraInfo& info = config.GetModelDescription()->GetExtraInfo();
  const BboxHead& bh = config.GetBboxHead();
  ASSERT_EQ(bh.head_type, KRetinaFaceHead);
  const cv::Size in(info.input_shapes[0][3], info.input_shapes[0][2]);
  const int K = bh.num_keypoints;
  std::mt19937 rng(61);
  Planted p;
  const Outputs outputs = PlantRowMaps(config, rng, p);
  dettest::TempDir dir;
  WriteLevels(dir.path(), "cls", p.cls);
  WriteLevels(dir.path(), "box", p.box);
  WriteLevels(dir.path(), "kpt", p.kpt);
  const auto paths = WriteNetwork(dir.path(), config, outputs);
  const vxa::DetectionParams& dp = config.detection_params;
  std::ostringstream args;
  args << "{\"mode\":\"retinaface\"," << AnchorJson(bh, in) << ",\"points\":" << K
       << ",\"variance\":" << bh.keypoint_variance << ",\"score_thr\":" << dp.score_threshold
       << ",\"iou_thr\":" << dp.iou_threshold << ",\"top_k\":" << dp.top_k << "}";
  ASSERT_TRUE(dettest::RunOracle(dir.path(), args.str()));
  const std::vector<double> kept = dettest::ReadDoubles(dir.path() + "/kept.f64");
  const std::vector<double> points = dettest::ReadDoubles(dir.path() + "/kept_points.f64");
  ASSERT_GT(kept.size(), 12u);
  ASSERT_EQ(points.size(), kept.size() / 6 * 2 * K);
  const cv::Size picture_size(500, 700);
  const cv::Mat picture(picture_size, CV_8UC3, cv::Scalar(200, 180, 160));
  const Letterbox lb = LetterboxOf(picture_size, in);
  for (const auto& [engine, path] : {std::make_pair(vxa::kAIEngineCoreML, paths.first),
                                     std::make_pair(vxa::kAIEngineMNN, paths.second)}) {
    SCOPED_TRACE(engine == vxa::kAIEngineCoreML ? "compiled-model engine" : "model engine");
    MMDetectionContext context(path, config, engine, false);
    ASSERT_EQ(context.IsOpen(), 0) << context.IsOpen();
    std::vector<vxa::ObjectDetection> found;
    ASSERT_EQ(context.Detect(picture, found, true), 0);
    ASSERT_EQ(found.size() * 6, kept.size());
    for (size_t n = 0; n < found.size(); ++n) {
      const std::vector<double> r(kept.begin() + static_cast<long>(n) * 6, kept.begin() + static_cast<long>(n) * 6 + 6);
      const cv::Rect_<double> want = ExpectedOnSource(r, picture_size, in, info.keep_ratio);
      ExpectScoreAndBox(found[n], r[1], want, 2e-2, n);
      ASSERT_EQ(found[n].keypoints.size(), static_cast<size_t>(K));
      for (int q = 0; q < K; ++q) {
        const double px = (points[(n * K + q) * 2] - lb.left) / lb.s, py = (points[(n * K + q) * 2 + 1] - lb.top) / lb.s;
        EXPECT_NEAR(found[n].keypoints[q].x, std::clamp(px, 0.0, 500.0), 2e-2) << n << " " << q;
        EXPECT_NEAR(found[n].keypoints[q].y, std::clamp(py, 0.0, 700.0), 2e-2) << n << " " << q;
      }
    }
  }
}

// The attribute head: boxes of the cell centres, the best attribute of each
// detection in its label.
TEST(AttributeRow, DetectionsAndAttributesEqualTheNumpyDecoderOnBothEngines) {
  MMDetectionConfig config(kMMDetTaskPerson, kRatio1x1, "bea26913");
  ASSERT_EQ(CheckConfigConsistency(config, nullptr), 0);
  const ModelExtraInfo& info = config.GetModelDescription()->GetExtraInfo();
  const BboxHead& bh = config.GetBboxHead();
  ASSERT_EQ(bh.head_type, KFoveaAttrHead);
  const cv::Size in(info.input_shapes[0][3], info.input_shapes[0][2]);
  std::mt19937 rng(62);
  Planted p;
  const Outputs outputs = PlantRowMaps(config, rng, p);
  dettest::TempDir dir;
  WriteLevels(dir.path(), "cls", p.cls);
  WriteLevels(dir.path(), "attr", p.attr);
  WriteLevels(dir.path(), "box", p.box);
  std::ostringstream feat;
  for (size_t l = 0; l < p.cls.size(); ++l) {
    feat << (l ? "," : "") << "[" << p.cls[l]->Height() << "," << p.cls[l]->Width() << "]";
  }
  const auto paths = WriteNetwork(dir.path(), config, outputs);
  const vxa::DetectionParams& dp = config.detection_params;
  std::vector<float> counts(bh.attr_class_counts.begin(), bh.attr_class_counts.end());
  std::ostringstream args;
  args << "{\"mode\":\"fovea\",\"strides\":" << Floats(bh.strides) << ",\"edges\":" << Floats(bh.base_edges)
       << ",\"feat\":[" << feat.str() << "],\"attr_counts\":" << Floats(counts) << ",\"width\":" << in.width
       << ",\"score_thr\":" << dp.score_threshold << ",\"iou_thr\":" << dp.iou_threshold << ",\"top_k\":" << dp.top_k
       << "}";
  ASSERT_TRUE(dettest::RunOracle(dir.path(), args.str()));
  const std::vector<double> kept = dettest::ReadDoubles(dir.path() + "/kept.f64");
  ASSERT_GT(kept.size(), 24u);
  const cv::Size picture_size(1280, 720);
  const cv::Mat picture(picture_size, CV_8UC3, cv::Scalar(20, 40, 60));
  for (const auto& [engine, path] : {std::make_pair(vxa::kAIEngineCoreML, paths.first),
                                     std::make_pair(vxa::kAIEngineMNN, paths.second)}) {
    SCOPED_TRACE(engine == vxa::kAIEngineCoreML ? "compiled-model engine" : "model engine");
    MMDetectionContext context(path, config, engine, false);
    ASSERT_EQ(context.IsOpen(), 0) << context.IsOpen();
    std::vector<vxa::ObjectDetection> found;
    ASSERT_EQ(context.Detect(picture, found, true), 0);
    ASSERT_EQ(found.size() * 8, kept.size());
    for (size_t n = 0; n < found.size(); ++n) {
      const std::vector<double> r(kept.begin() + static_cast<long>(n) * 8, kept.begin() + static_cast<long>(n) * 8 + 8);
      const cv::Rect_<double> want = ExpectedOnSource(r, picture_size, in, info.keep_ratio);
      const std::string& attribute =
          bh.attr_class_names[static_cast<size_t>(r[0])][static_cast<size_t>(r[6])];
      EXPECT_EQ(found[n].label, config.GetClasses()[static_cast<size_t>(r[0])] + "(" + attribute + ")") << n;
      EXPECT_NEAR(found[n].attribute_score, r[7], 1e-5) << n;
      ExpectScoreAndBox(found[n], r[1], want, 2e-2, n);
    }
  }
}

// The multi-head row decodes each head's maps. The catalogue leaves its
// per-head settings out: each head then suppresses with the configuration's
// own, as it does when they are given.
TEST(MultiHeadContext, DecodedWithTheConfigurationsSettingsOrItsHeadSettings) {
  MMDetectionConfig config(kMMDetTaskMultiPersonHead, kRatio1x1, "");
  ASSERT_EQ(config.version, "f9a9246d");
  ASSERT_EQ(CheckConfigConsistency(config, nullptr), 0);
  const ModelExtraInfo& info = config.GetModelDescription()->GetExtraInfo();
  const cv::Size in(info.input_shapes[0][3], info.input_shapes[0][2]);
  std::mt19937 rng(35);
  std::vector<Planted> heads;
  const Outputs outputs = PlantMultiHeadMaps(config, rng, heads);
  ASSERT_EQ(heads.size(), 2u);
  dettest::TempDir dir;
  const auto paths = WriteNetwork(dir.path(), config, outputs);
  cv::Mat picture(480, 640, CV_8UC3, cv::Scalar(90, 90, 90));
  ASSERT_TRUE(config.head_detection_params.empty());
  MMDetectionConfig with_head_settings = config;
  with_head_settings.head_detection_params.assign(2, config.detection_params);
  for (const auto& [engine, path, settings] :
       {std::make_tuple(vxa::kAIEngineCoreML, paths.first, config),
        std::make_tuple(vxa::kAIEngineMNN, paths.second, config),
        std::make_tuple(vxa::kAIEngineCoreML, paths.first, with_head_settings),
        std::make_tuple(vxa::kAIEngineMNN, paths.second, with_head_settings)}) {
    SCOPED_TRACE(settings.head_detection_params.empty() ? "no head settings" : "head settings");
    MMDetectionContext context(path, settings, engine, false);
    ASSERT_EQ(context.IsOpen(), 0) << context.IsOpen();
    std::vector<vxa::ObjectDetection> single;
    EXPECT_EQ(context.Detect(picture, single, true), vxa::DETECTOR_GET_WRONG_CONFIG);
    std::vector<std::vector<vxa::ObjectDetection>> lists;
    ASSERT_EQ(context.MultiDetect(picture, lists, true), 0);
    ASSERT_EQ(lists.size(), 2u);
    for (size_t h = 0; h < 2; ++h) {
      dettest::TempDir od;
      const auto rows = OracleSurvivors(od.path(), "yolox", config.GetMultiBboxHead()[h], in.width, 1, heads[h],
                                        config.detection_params);
      ASSERT_GT(rows.size(), 2u);
      ASSERT_EQ(lists[h].size(), rows.size()) << h;
      for (size_t n = 0; n < rows.size(); ++n) {
        const cv::Rect_<double> want = ExpectedOnSource(rows[n], picture.size(), in, true);
        SCOPED_TRACE("head " + std::to_string(h));
        ExpectScoreAndBox(lists[h][n], rows[n][1], want, 1e-2, n);
      }
    }
  }
}

// The engines alone: outputs by role from the last run, names switched
// without a new run, missing outputs and the hooks neither engine serves.
TEST(DetectionEngines, HandOutTheLastRunsOutputsByRole) {
  const MMDetectionConfig config(kMMDetTaskPet2, kRatio1x1, "6069f6b1");
  const ModelExtraInfo& info = config.GetModelDescription()->GetExtraInfo();
  std::vector<std::pair<std::string, std::shared_ptr<dettest::OwnedMap>>> outputs;
  std::mt19937 rng(9);
  for (size_t l = 0; l < 3; ++l) {
    const int g = dettest::CeilDiv(info.input_shapes[0][2], config.GetBboxHead().strides[l]);
    outputs.push_back({info.cls_output_names[l], Random(2, g, g, rng, -1, 1)});
    outputs.push_back({info.box_output_names[l], Random(4, g, g, rng, 0, 1)});
  }
  dettest::TempDir dir;
  const auto paths = WriteNetwork(dir.path(), config, outputs);
  EXPECT_FALSE(MMDectectorFactory::Create(paths.first, config, static_cast<vxa::AIEngineType>(2)));
  EXPECT_FALSE(MMDectectorFactory::Create(paths.first, config, static_cast<vxa::AIEngineType>(4)));
  EXPECT_EQ(MMDectectorFactory::Create(dir.path() + "/none.mlmodelc", config, vxa::kAIEngineCoreML)->Build(), 10);
  const cv::Mat input(info.input_shapes[0][2], info.input_shapes[0][3], CV_32FC3, cv::Scalar(0.5, 0.5, 0.5));
  struct Engine {
    vxa::AIEngineType type;
    std::string path;
    int missing;
  };
  for (const Engine& e : {Engine{vxa::kAIEngineCoreML, paths.first, 19}, Engine{vxa::kAIEngineMNN, paths.second, 28}}) {
    SCOPED_TRACE(e.missing);
    std::shared_ptr<MMDetector> engine = MMDectectorFactory::Create(e.path, config, e.type);
    ASSERT_TRUE(engine);
    ASSERT_EQ(engine->Build(), 0);
    ASSERT_EQ(engine->Build(), 0);
    EXPECT_EQ(engine->Infer(cv::Mat()), 2);
    ASSERT_EQ(engine->Infer(input), 0);
    FeatureMapList maps = {outputs[0].second};
    EXPECT_EQ(engine->GetObjectnessPreds(maps), 0);  // no such role in this model
    EXPECT_TRUE(maps.empty());
    ASSERT_EQ(engine->GetScorePreds(maps), 0);
    ASSERT_EQ(maps.size(), 3u);
    for (size_t l = 0; l < 3; ++l) {
      const auto& want = outputs[2 * l].second;
      ASSERT_EQ(maps[l]->Channel(), 2);
      ASSERT_EQ(maps[l]->Height(), want->Height());
      EXPECT_EQ(maps[l]->At(0, 1, want->Height() - 1, want->Width() - 1),
                want->At(0, 1, want->Height() - 1, want->Width() - 1));
    }
    // Other names read the same run.
    ModelExtraInfo other = info;
    other.cls_output_names = info.box_output_names;
    engine->ResetModelExtraInfo(other);
    ASSERT_EQ(engine->GetScorePreds(maps), 0);
    ASSERT_EQ(maps.size(), 3u);
    EXPECT_EQ(maps[2]->Channel(), 4);
    EXPECT_EQ(maps[2]->At(0, 3, 0, 0), outputs[5].second->At(0, 3, 0, 0));
    other.cls_output_names = {info.cls_output_names[0], "no_such_output", info.cls_output_names[2]};
    engine->ResetModelExtraInfo(other);
    EXPECT_EQ(engine->GetScorePreds(maps), e.missing);
    EXPECT_EQ(maps.size(), 1u);
    EXPECT_EQ(engine->GetModelInputBuffer(0), nullptr);
    EXPECT_EQ(engine->GetModelInputBufferSize(0), 0);
    EXPECT_EQ(engine->SetModelInputBuffer(0, nullptr), -1);
    EXPECT_EQ(engine->ResetModelInputTensorAs(0, nullptr), -1);
    EXPECT_EQ(engine->AllocCvBuffers(), 0);
    std::vector<vxa::ObjectDetection> untouched(2);
    EXPECT_EQ(engine->Infer(input, untouched, true), 0);
    EXPECT_EQ(untouched.size(), 2u);
    // The three-list run: scores and boxes of the new run, behind what the
    // lists held on the compiled-model engine, in their place on the other.
    engine->ResetModelExtraInfo(info);
    FeatureMapList scores = {outputs[1].second}, boxes = {outputs[0].second};
    ASSERT_EQ(engine->Infer(input, scores, boxes), 0);
    const size_t old = e.type == vxa::kAIEngineCoreML ? 1 : 0;
    ASSERT_EQ(scores.size(), 3u + old);
    ASSERT_EQ(boxes.size(), 3u + old);
    for (size_t l = 0; l < 3; ++l) {
      EXPECT_EQ(scores[old + l]->Channel(), 2);
      EXPECT_EQ(boxes[old + l]->Channel(), 4);
      EXPECT_EQ(boxes[old + l]->At(0, 2, 0, 0), outputs[2 * l + 1].second->At(0, 2, 0, 0));
    }
    // A network that loads but cannot run: the run's failure is returned.
    {
      dettest::TempDir bad_dir;
      const auto bad = WriteNetwork(bad_dir.path(), config, outputs, 0, true);
      std::shared_ptr<MMDetector> broken =
          MMDectectorFactory::Create(e.type == vxa::kAIEngineCoreML ? bad.first : bad.second, config, e.type);
      ASSERT_EQ(broken->Build(), 0);
      EXPECT_EQ(broken->Infer(input), e.type == vxa::kAIEngineCoreML ? 15 : 25);
      FeatureMapList s1, b1;
      EXPECT_EQ(broken->Infer(input, s1, b1), e.type == vxa::kAIEngineCoreML ? 15 : 25);
      EXPECT_TRUE(s1.empty());
      EXPECT_TRUE(b1.empty());
    }
    // A run that fails is returned before any output is fetched.
    FeatureMapList s0 = {outputs[0].second}, b0 = {outputs[1].second};
    EXPECT_EQ(engine->Infer(cv::Mat(), s0, b0), 2);
    EXPECT_EQ(s0.size(), 1u);
    EXPECT_EQ(b0.size(), 1u);
    // A missing output of either role is refused as the getters refuse it.
    for (const bool score_missing : {true, false}) {
      ModelExtraInfo gap = info;
      (score_missing ? gap.cls_output_names : gap.box_output_names)[1] = "no_such_output";
      engine->ResetModelExtraInfo(gap);
      FeatureMapList s2, b2;
      EXPECT_EQ(engine->Infer(input, s2, b2), e.missing) << score_missing;
    }
  }
}

// A run that fails is reported after the heads: every head still decodes
// what the engine holds, and the frame ends with the engine's refusal, the
// code a single-head frame of the same picture returns at once.
TEST(MultiHeadContext, AFailedRunStillDecodesEveryHeadAndReturnsTheEnginesCode) {
  MMDetectionConfig config(kMMDetTaskMultiPersonHead, kRatio1x1, "f9a9246d");
  config.head_detection_params.assign(2, config.detection_params);
  const ModelExtraInfo& info = config.GetModelDescription()->GetExtraInfo();
  // A network of another input size under the row's names: the engine
  // refuses the row's input.
  MMDetectionConfig smaller = config;
  ModelExtraInfo small_info = info;
  small_info.input_shapes = {{1, 3, 320, 320}};
  smaller.model_description = std::make_shared<MMDetectionModelDescription>();
  smaller.model_description->SetModelInfo(small_info);
  std::vector<std::pair<std::string, std::shared_ptr<dettest::OwnedMap>>> outputs;
  for (size_t h = 0; h < 2; ++h) {
    for (size_t l = 0; l < 3; ++l) {
      const int g = dettest::CeilDiv(320, config.GetMultiBboxHead()[h].strides[l]);
      outputs.push_back({info.multi_cls_output_names[h][l], dettest::MakeMap(1, g, g, 3.0f)});
      outputs.push_back({info.multi_box_output_names[h][l], dettest::MakeMap(4, g, g, 0.0f)});
      outputs.push_back({info.multi_obj_output_names[h][l], dettest::MakeMap(1, g, g, 3.0f)});
    }
  }
  dettest::TempDir dir;
  const auto paths = WriteNetwork(dir.path(), smaller, outputs);
  MMDetectionContext context(paths.second, config, vxa::kAIEngineMNN, false);
  ASSERT_EQ(context.IsOpen(), 0) << context.IsOpen();
  const cv::Mat picture(480, 640, CV_8UC3, cv::Scalar(1, 2, 3));
  std::vector<vxa::ObjectDetection> single;
  const int refused = context.Detect(picture, single, true);
  ASSERT_NE(refused, 0);
  ASSERT_NE(refused, vxa::DETECTOR_GET_WRONG_CONFIG);
  std::vector<std::vector<vxa::ObjectDetection>> lists(3);
  EXPECT_EQ(context.MultiDetect(picture, lists, true), refused);
  EXPECT_EQ(lists.size(), 2u);
}

// The maps of a two-head network: every level's class and box maps, and an
// objectness map of the side `obj_side(head, level, grid)` gives (0: none).
std::vector<std::pair<std::string, std::shared_ptr<dettest::OwnedMap>>> TwoHeadOutputs(
    const MMDetectionConfig& config, int (*obj_side)(size_t, size_t, int)) {
  const ModelExtraInfo& info = config.GetModelDescription()->GetExtraInfo();
  const int side = info.input_shapes[0][2];
  std::vector<std::pair<std::string, std::shared_ptr<dettest::OwnedMap>>> outputs;
  for (size_t h = 0; h < 2; ++h) {
    for (size_t l = 0; l < 3; ++l) {
      const int g = dettest::CeilDiv(side, config.GetMultiBboxHead()[h].strides[l]);
      outputs.push_back({info.multi_cls_output_names[h][l], dettest::MakeMap(1, g, g, -3.0f)});
      outputs.push_back({info.multi_box_output_names[h][l], dettest::MakeMap(4, g, g, 0.0f)});
      const int og = obj_side(h, l, g);
      if (og > 0) outputs.push_back({info.multi_obj_output_names[h][l], dettest::MakeMap(1, og, og, -3.0f)});
    }
  }
  return outputs;
}

// A head that refuses its maps ends the multi-head frame with its code; the
// lists of the heads decoded before it stay.
TEST(MultiHeadContext, ARefusedDecodingIsReturned) {
  MMDetectionConfig config(kMMDetTaskMultiPersonHead, kRatio1x1, "f9a9246d");
  config.head_detection_params.assign(2, config.detection_params);
  // The second head's last objectness map misfits.
  const auto outputs =
      TwoHeadOutputs(config, [](size_t h, size_t l, int g) { return h == 1 && l == 2 ? g + 1 : g; });
  dettest::TempDir dir;
  const auto paths = WriteNetwork(dir.path(), config, outputs);
  MMDetectionContext context(paths.second, config, vxa::kAIEngineMNN, false);
  ASSERT_EQ(context.IsOpen(), 0) << context.IsOpen();
  std::vector<std::vector<vxa::ObjectDetection>> lists;
  EXPECT_EQ(context.MultiDetect(cv::Mat(480, 640, CV_8UC3, cv::Scalar(1, 2, 3)), lists, true),
            vxa::DETECTOR_INVALID_OUTPUT_SHAPES);
  EXPECT_EQ(lists.size(), 2u);
}

// A row whose objectness names cover fewer heads than its class names opens
// (construction counts only the class and box names); its multi-head frames
// clear the lists and are refused before any head is read.
TEST(MultiHeadContext, ARowShortOfNamesForItsHeadsIsRefused) {
  MMDetectionConfig config(kMMDetTaskMultiPersonHead, kRatio1x1, "f9a9246d");
  config.head_detection_params.assign(2, config.detection_params);
  const auto outputs = TwoHeadOutputs(config, [](size_t, size_t, int g) { return g; });
  dettest::TempDir dir;
  const auto paths = WriteNetwork(dir.path(), config, outputs);
  const ModelExtraInfo& info = config.GetModelDescription()->GetExtraInfo();
  const cv::Mat picture(480, 640, CV_8UC3, cv::Scalar(1, 2, 3));
  ModelExtraInfo short_obj = info;
  short_obj.multi_obj_output_names.resize(1);
  MMDetectionConfig shorter_config = config;
  shorter_config.model_description = std::make_shared<MMDetectionModelDescription>();
  shorter_config.model_description->SetModelInfo(short_obj);
  MMDetectionContext shorter(paths.second, shorter_config, vxa::kAIEngineMNN, false);
  ASSERT_EQ(shorter.IsOpen(), 0);
  std::vector<std::vector<vxa::ObjectDetection>> lists(3);
  EXPECT_EQ(shorter.MultiDetect(picture, lists, true), vxa::DETECTOR_GET_WRONG_CONFIG);
  EXPECT_TRUE(lists.empty());
}

// An output the engine cannot hand out ends the multi-head frame with the
// engine's code; the lists of the heads fetched before it stay.
TEST(MultiHeadContext, AMissingOutputEndsTheFrameWithTheEnginesCode) {
  MMDetectionConfig config(kMMDetTaskMultiPersonHead, kRatio1x1, "f9a9246d");
  config.head_detection_params.assign(2, config.detection_params);
  // The second head's objectness is not in the network.
  const auto outputs = TwoHeadOutputs(config, [](size_t h, size_t, int g) { return h == 0 ? g : 0; });
  dettest::TempDir dir;
  const auto paths = WriteNetwork(dir.path(), config, outputs);
  for (const auto& [engine, path, missing] : {std::make_tuple(vxa::kAIEngineCoreML, paths.first, 19),
                                              std::make_tuple(vxa::kAIEngineMNN, paths.second, 28)}) {
    MMDetectionContext context(path, config, engine, false);
    ASSERT_EQ(context.IsOpen(), 0) << context.IsOpen();
    std::vector<std::vector<vxa::ObjectDetection>> lists(3);
    EXPECT_EQ(context.MultiDetect(cv::Mat(480, 640, CV_8UC3, cv::Scalar(1, 2, 3)), lists, true), missing);
    EXPECT_EQ(lists.size(), 1u);
  }
}

// Refusals at construction: an engine without a back end, a row whose maps
// contradict its head, a row without a version; a file named without its
// version or a row short of class names is no refusal.
TEST(DetectionContext, RefusesWhatItCannotRun) {
  const MMDetectionConfig config(kMMDetTaskPet2, kRatio1x1, "6069f6b1");
  const ModelExtraInfo& info = config.GetModelDescription()->GetExtraInfo();
  std::vector<std::pair<std::string, std::shared_ptr<dettest::OwnedMap>>> outputs;
  for (size_t l = 0; l < 3; ++l) {
    const int g = dettest::CeilDiv(info.input_shapes[0][2], config.GetBboxHead().strides[l]);
    outputs.push_back({info.cls_output_names[l], dettest::MakeMap(2, g, g, -9.0f)});
    outputs.push_back({info.box_output_names[l], dettest::MakeMap(4, g, g, 1.0f)});
  }
  dettest::TempDir dir;
  const auto paths = WriteNetwork(dir.path(), config, outputs);
  EXPECT_EQ(MMDetectionContext(paths.second, config, vxa::kAIEngineMNN, false).IsOpen(), 0);
  const std::string other = dir.path() + "/renamed.mnn";
  ASSERT_EQ(std::rename(paths.second.c_str(), other.c_str()), 0);
  // A file named without its version only earns a notice, written from the
  // debugging level on: the renamed model opens and detects as before.
  {
    const int32_t saved = vxa::g_log_level;
    const std::string notice = "this version: 6069f6b1 may get the wrong model file: " + other;
    crv::testing::LogCapture quiet;
    vxa::g_log_level = 3;
    EXPECT_EQ(MMDetectionContext(other, config, vxa::kAIEngineMNN, false).IsOpen(), 0);
    EXPECT_FALSE(quiet.Contains(notice));
    crv::testing::LogCapture told;
    vxa::g_log_level = 4;
    EXPECT_EQ(MMDetectionContext(other, config, vxa::kAIEngineMNN, false).IsOpen(), 0);
    vxa::g_log_level = saved;
    EXPECT_TRUE(told.Contains(notice)) << told.Text();
  }
  MMDetectionContext no_back_end(paths.first, config, static_cast<vxa::AIEngineType>(2), false);
  EXPECT_EQ(no_back_end.IsOpen(), vxa::DETECTOR_NEW_OBJS_FAILED);
  std::vector<std::vector<vxa::ObjectDetection>> lists;
  EXPECT_EQ(no_back_end.MultiDetect(cv::Mat(64, 64, CV_8UC3), lists, true), vxa::DETECTOR_NEW_OBJS_FAILED);
  std::vector<vxa::ObjectDetection> nothing;
  EXPECT_EQ(no_back_end.Detect(cv::Mat(64, 64, CV_8UC3), nothing, true), vxa::DETECTOR_NEW_OBJS_FAILED);
  EXPECT_NE(MMDetectionContext(dir.path() + "/6069f6b1-missing.mnn", config, vxa::kAIEngineMNN, false).IsOpen(), 0);
  EXPECT_EQ(MMDetectionContext(dir.path() + "/6069f6b1-missing.mlmodelc", config, vxa::kAIEngineCoreML, false).IsOpen(), 10);
  MMDetectionConfig unresolved(kMMDetTaskPet2, static_cast<InputAspectRatio>(3), "");
  EXPECT_NE(MMDetectionContext(paths.first, unresolved, vxa::kAIEngineCoreML, false).IsOpen(), 0);
  // The one YOLOv11 row reads seven classes from four-channel maps.
  EXPECT_EQ(MMDetectionContext(dir.path() + "/3bed295e.mnn", MMDetectionConfig(kMMDetTaskPerson, kRatio1x1, "3bed295e"),
                               vxa::kAIEngineMNN, false)
                .IsOpen(),
            vxa::DETECTOR_GET_WRONG_CONFIG);
  // A row with fewer class names than the model has classes is no refusal:
  // what the names do not cover goes unnamed.
  MMDetectionConfig short_of_names = config;
  short_of_names.classes.pop_back();
  EXPECT_EQ(MMDetectionContext(paths.first, short_of_names, vxa::kAIEngineCoreML, false).IsOpen(), 0);
  // A picture of no pixels fails before the engine runs.
  MMDetectionContext open(paths.first, config, vxa::kAIEngineCoreML, false);
  std::vector<vxa::ObjectDetection> found(1);
  EXPECT_EQ(open.Detect(cv::Mat(), found, true), 2);
  EXPECT_EQ(found.size(), 1u);
  EXPECT_EQ(open.Detect(cv::Mat(300, 400, CV_8UC3, cv::Scalar(1, 2, 3)), found, true), 0);
  EXPECT_EQ(found.size(), 1u);  // every score below the threshold
}

// Every task's default model, for every aspect ratio, on both engines: a
// default version either opens on a network of its own names and grids and
// detects on a photograph, or is refused with the catalogue's code. Which
// versions are the defaults, which rows contradict themselves and which
// declare no output shapes is taken from the model tables, not from the
// catalogue's code.
TEST(DetectionContext, EveryDefaultModelDetectsOrIsRefused) {
  // The refusals log their reasons: keep them off the test's output.
  struct QuietLog {
    int saved = vxa::g_log_level;
    QuietLog() { vxa::g_log_level = 0; }
    ~QuietLog() { vxa::g_log_level = saved; }
  } quiet;
  // The default rows that declare no output shapes (the person-car-dog
  // models of the 16:9 and 9:16 inputs, the COCO model): the context cannot
  // open them.
  const std::set<std::string> no_output_shapes = {"6240ff0f", "23f06dc3", "a8d06303"};
  const cv::Mat photo = cv::imread("/usr/lib/python3/dist-packages/skimage/data/chelsea.png", cv::IMREAD_COLOR);
  ASSERT_FALSE(photo.empty());
  dettest::TempDir dir;
  std::map<std::string, std::pair<std::string, std::string>> networks;  // by version
  // One network per version: the rows of a version share their tensors.
  auto network = [&](const MMDetectionConfig& config) {
    auto at = networks.find(config.version);
    if (at != networks.end()) return at->second;
    const std::string folder = dir.path() + "/" + config.version;
    EXPECT_EQ(::mkdir(folder.c_str(), 0700), 0);
    std::mt19937 rng(static_cast<unsigned>(config.GetTaskName()) * 131u + 17u);
    Planted planted;
    std::vector<Planted> heads;
    const Outputs outputs =
        config.GetMultiBboxHead().empty() ? PlantRowMaps(config, rng, planted) : PlantMultiHeadMaps(config, rng, heads);
    return networks[config.version] = WriteNetwork(folder, config, outputs, 1u << 18);
  };
  // Every detection lies on the photograph, above the threshold, with a class
  // of its head's model, named when the names reach it.
  auto expect_on_photo = [&](const std::vector<vxa::ObjectDetection>& found, const std::vector<std::string>& names,
                             const BboxHead& head, float threshold) {
    EXPECT_FALSE(found.empty());
    const bool anchor =
        head.head_type == KAnchorAHead || head.head_type == KAnchorBHead || head.head_type == KAnchorCHead;
    const int classes = head.head_type == KRetinaFaceHead ? 1 : anchor ? head.num_classes - 1 : head.num_classes;
    for (size_t n = 0; n < found.size(); ++n) {
      const vxa::ObjectDetection& d = found[n];
      ASSERT_GE(d.class_id, 0) << n;
      ASSERT_LT(d.class_id, classes) << n;
      if (d.class_id < static_cast<int>(names.size())) {
        EXPECT_EQ(d.label.rfind(names[static_cast<size_t>(d.class_id)], 0), 0u) << d.label;
      } else {
        EXPECT_TRUE(d.label.empty() || d.label.front() == '(') << d.label;
      }
      EXPECT_GE(d.score, threshold - 1e-6f) << n;
      EXPECT_LE(d.score, 1.0f + 1e-6f) << n;
      EXPECT_GE(d.box.x, -1e-3) << n;
      EXPECT_GE(d.box.y, -1e-3) << n;
      EXPECT_LE(d.box.x + d.box.width, photo.cols + 1e-3) << n;
      EXPECT_LE(d.box.y + d.box.height, photo.rows + 1e-3) << n;
    }
  };
  for (int task = -1; task <= 40; ++task) {
    for (int ratio = 0; ratio < 5; ++ratio) {
      SCOPED_TRACE("task " + std::to_string(task) + " ratio " + std::to_string(ratio));
      MMDetectionConfig config(static_cast<MMDetectionTask>(task), static_cast<InputAspectRatio>(ratio), "");
      // The multi-head model releases one version, for the square input.
      const auto release = dettest::Releases().find(task);
      const std::string want = task == kMMDetTaskMultiPersonHead ? (ratio == 0 ? "f9a9246d" : "")
                               : release == dettest::Releases().end() ? std::string()
                                                                      : release->second[static_cast<size_t>(ratio)];
      ASSERT_EQ(config.version, want);
      const bool multi = task == kMMDetTaskMultiPersonHead;
      const bool refused = want.empty() || dettest::KnownContradictions().count({task, want}) > 0 ||
                           no_output_shapes.count(want) > 0;
      std::pair<std::string, std::string> paths = {dir.path() + "/none.mlmodelc", dir.path() + "/none.mnn"};
      if (!want.empty()) paths = network(config);
      for (const auto& [engine, path] : {std::make_pair(vxa::kAIEngineCoreML, paths.first),
                                         std::make_pair(vxa::kAIEngineMNN, paths.second)}) {
        SCOPED_TRACE(engine == vxa::kAIEngineCoreML ? "compiled-model engine" : "model engine");
        MMDetectionContext context(path, config, engine, false);
        std::vector<vxa::ObjectDetection> found(1);
        std::vector<std::vector<vxa::ObjectDetection>> lists(1);
        if (refused) {
          EXPECT_EQ(context.IsOpen(), vxa::DETECTOR_GET_WRONG_CONFIG);
          EXPECT_EQ(context.Detect(photo, found, true), vxa::DETECTOR_GET_WRONG_CONFIG);
          EXPECT_EQ(context.MultiDetect(photo, lists, true), vxa::DETECTOR_GET_WRONG_CONFIG);
          EXPECT_EQ(found.size(), 1u);
          EXPECT_EQ(lists.size(), 1u);
          continue;
        }
        EXPECT_EQ(context.IsOpen(), 0) << want;
        if (context.IsOpen() != 0) continue;
        if (multi) {
          // The catalogue's multi-head row opens as it is, without settings
          // per head, and serves the multi-head form alone.
          EXPECT_EQ(context.Detect(photo, found, true), vxa::DETECTOR_GET_WRONG_CONFIG);
          lists.clear();
          ASSERT_EQ(context.MultiDetect(photo, lists, true), 0);
          ASSERT_EQ(lists.size(), config.GetMultiBboxHead().size());
          for (size_t h = 0; h < lists.size(); ++h) {
            expect_on_photo(lists[h], config.GetClasses(static_cast<int>(h)), config.GetMultiBboxHead()[h],
                            config.detection_params.score_threshold);
          }
          continue;
        }
        found.clear();
        ASSERT_EQ(context.Detect(photo, found, true), 0);
        expect_on_photo(found, config.GetClasses(), config.GetBboxHead(), config.detection_params.score_threshold);
      }
      if (multi && !want.empty()) {
        config.head_detection_params.assign(config.GetMultiBboxHead().size(), config.detection_params);
        for (const auto& [engine, path] : {std::make_pair(vxa::kAIEngineCoreML, paths.first),
                                           std::make_pair(vxa::kAIEngineMNN, paths.second)}) {
          SCOPED_TRACE(engine == vxa::kAIEngineCoreML ? "compiled-model engine, head settings"
                                                      : "model engine, head settings");
          MMDetectionContext context(path, config, engine, false);
          ASSERT_EQ(context.IsOpen(), 0);
          std::vector<std::vector<vxa::ObjectDetection>> lists;
          ASSERT_EQ(context.MultiDetect(photo, lists, true), 0);
          ASSERT_EQ(lists.size(), config.GetMultiBboxHead().size());
          for (size_t h = 0; h < lists.size(); ++h) {
            expect_on_photo(lists[h], config.GetClasses(static_cast<int>(h)), config.GetMultiBboxHead()[h],
                            config.detection_params.score_threshold);
          }
        }
      }
    }
  }
}

}  // namespace

namespace {

std::string FileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// The debugging dump: every value of the buffer, `cols` to a line, each
// followed by a tab; an empty image empties the file; a link planted at the
// path is not written through.
TEST(DetectionDump, WritesEveryValueOfTheBufferAndNeverFollowsALink) {
  dettest::TempDir dir;
  const std::string path = dir.path() + "/dump.txt";
  cv::Mat two(2, 3, CV_32FC2);
  for (int i = 0; i < 12; ++i) two.ptr<float>()[i] = 0.5f * static_cast<float>(i) - 1.25f;
  SaveDataToFile(two, path);
  std::string want;
  for (int line = 0; line < 4; ++line) {
    for (int c = 0; c < 3; ++c) {
      char v[32];
      std::snprintf(v, sizeof v, "%.6f\t", 0.5 * (line * 3 + c) - 1.25);
      want += v;
    }
    want += "\n";
  }
  EXPECT_EQ(FileText(path), want);
  // A strided view of another element type is written as its values.
  cv::Mat bytes(4, 4, CV_8UC1);
  for (int i = 0; i < 16; ++i) bytes.data[i] = static_cast<uchar>(i);
  SaveDataToFile(bytes(cv::Rect(1, 1, 2, 2)), path);
  EXPECT_EQ(FileText(path), "5.000000\t6.000000\t\n9.000000\t10.000000\t\n");
  // Only a picture without a buffer or without elements is reported empty;
  // each leaves an empty file.
  {
    const int32_t saved = vxa::g_log_level;
    vxa::g_log_level = 1;
    crv::testing::LogCapture full;
    SaveDataToFile(two, path);
    EXPECT_FALSE(full.ContainsError("the image is empty")) << full.Text();
    float buffer[3] = {1, 2, 3};
    for (const cv::Mat& empty : {cv::Mat(), cv::Mat(0, 3, CV_32F, buffer)}) {
      crv::testing::LogCapture log;
      SaveDataToFile(empty, path);
      EXPECT_EQ(FileText(path), "");
      EXPECT_TRUE(log.ContainsError("the image is empty")) << log.Text();
    }
    vxa::g_log_level = saved;
  }
  const std::string target = dir.path() + "/kept.txt";
  { std::ofstream(target) << "kept"; }
  const std::string link = dir.path() + "/link.txt";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  {
    // A file that does not open is reported and the dump goes on to describe
    // the picture, writing nothing.
    const int32_t saved = vxa::g_log_level;
    vxa::g_log_level = 4;
    crv::testing::LogCapture log;
    SaveDataToFile(two, link);
    vxa::g_log_level = saved;
    const std::string text = log.Text();
    EXPECT_TRUE(log.ContainsError("open file " + link + " failed.")) << text;
    const size_t opened = text.find("open file "), described = text.find("channels: 2, row: 2, col: 3");
    ASSERT_NE(described, std::string::npos) << text;
    EXPECT_LT(opened, described) << text;
  }
  EXPECT_EQ(FileText(target), "kept");
}

namespace {

// A head that hands out fixed results in model-input pixels.
class FixedHead : public BaseHead {
 public:
  using BaseHead::GetBboxes;
  int GetBboxes(const FeatureMapList&, const FeatureMapList&, bool, std::vector<std::vector<cv::Rect_<double>>>& boxes,
                std::vector<std::vector<float>>& scores, std::vector<std::vector<int>>& keep) override {
    if (refusal != 0) return refusal;
    if (boxes.size() < 2) return 0;
    // Appended, as the anchor head appends: the lists must arrive empty for
    // the kept indices to point at this call's candidates.
    const double shift = 30.0 * calls_++;
    boxes[0].push_back({0, 140, 3, 3});
    boxes[0].push_back({100 + shift, 150, 60, 40});
    scores[0].push_back(0.9f);
    scores[0].push_back(0.6f);
    keep[0] = {1};
    boxes[1].push_back({300, 200, 30, 30});
    scores[1].push_back(0.7f);
    keep[1] = {0};
    return 0;
  }
  int GetBboxes(const FeatureMapList&, const FeatureMapList&, const FeatureMapList&,
                std::vector<vxa::ObjectDetection>& detections, bool, bool) override {
    if (refusal != 0) return refusal;
    vxa::ObjectDetection d;
    d.class_id = 0;
    d.box = cv::Rect_<double>(100, 150, 60, 40);
    d.keypoints = {{100, 150}, {700, 700}};
    detections.push_back(d);
    return 0;
  }
  // What the head answers instead of results, as a head answers maps it
  // cannot read.
  int refusal = 0;

 private:
  int calls_ = 0;
};

vxa::ObjectDetection HeldModelRecord() {
  vxa::ObjectDetection d;
  d.label = "held";
  d.box = cv::Rect_<double>(100, 150, 60, 40);
  d.keypoints = {{100, 150}};
  return d;
}

// A 640 x 640 input letterboxed from 1920 x 1080: scale 1/3, padding
// (0, 140). The box (100, 150, 60, 40) of the input maps to (300, 30, 178,
// 118) of the source.
TEST(DetectionGeometry, PostProcessFormsMapTheirRecordsOntoTheSource) {
  const cv::Size source(1920, 1080);
  const cv::Rect_<double> mapped(300, 30, 178, 118);
  for (const int task : {0, static_cast<int>(kMMDetTaskSinglePerson)}) {
    SCOPED_TRACE("task " + std::to_string(task));
    auto head = std::make_shared<FixedHead>();
    MMDetectionConfig config = dettest::MakeConfig(KYOLOv8Head, 640, 640, 2, {8, 16, 32}, 0.5f);
    config.task = task;
    DataProcess dp(config, false, vxa::kAIEngineMNN);
    dp.UpdataScaleParameters(source);
    ASSERT_FLOAT_EQ(dp.scale().x, 1.0f / 3.0f);
    ASSERT_FLOAT_EQ(dp.pad().y, 140.0f);
    // Three-list form: the head's record and the ones already held, all
    // mapped; points clipped to the picture, for task 38 not.
    std::vector<vxa::ObjectDetection> dets = {HeldModelRecord()};
    ASSERT_EQ(dp.PostProcess(source, {}, {}, {}, true, dets, head, false), 0);
    ASSERT_EQ(dets.size(), 2u);
    for (const auto& d : dets) {
      EXPECT_NEAR(d.box.x, mapped.x, 1e-3);
      EXPECT_NEAR(d.box.y, mapped.y, 1e-3);
      EXPECT_NEAR(d.box.width, mapped.width, 1e-3);
      EXPECT_NEAR(d.box.height, mapped.height, 1e-3);
      EXPECT_NEAR(d.keypoints[0].x, 300.0f, 1e-3);
      EXPECT_NEAR(d.keypoints[0].y, 30.0f, 1e-3);
    }
    ASSERT_EQ(dets[1].keypoints.size(), 2u);
    if (task == kMMDetTaskSinglePerson) {
      EXPECT_NEAR(dets[1].keypoints[1].x, 2100.0f, 1e-2);
      EXPECT_NEAR(dets[1].keypoints[1].y, 1680.0f, 1e-2);
    } else {
      EXPECT_EQ(dets[1].keypoints[1], cv::Point2f(1920, 1080));
    }
    // Anchor form: kept candidates class after class, behind the held
    // records, which it leaves as they were.
    dets = {HeldModelRecord()};
    ASSERT_EQ(dp.PostProcess(source, {}, {}, true, dets, 2, head, false), 0);
    ASSERT_EQ(dets.size(), 3u);
    EXPECT_EQ(dets[0].box, cv::Rect_<double>(100, 150, 60, 40));
    EXPECT_EQ(dets[1].class_id, 0);
    EXPECT_EQ(dets[1].label, "c0");
    EXPECT_FLOAT_EQ(dets[1].score, 0.6f);
    EXPECT_NEAR(dets[1].box.x, mapped.x, 1e-3);
    EXPECT_NEAR(dets[1].box.height, mapped.height, 1e-3);
    EXPECT_EQ(dets[2].class_id, 1);
    EXPECT_EQ(dets[2].label, "c1");
    EXPECT_NEAR(dets[2].box.x, 900.0, 1e-3);
    EXPECT_NEAR(dets[2].box.y, 180.0, 1e-3);
    EXPECT_TRUE(dets[2].keypoints.empty());
    // The next frame starts from empty class lists.
    dets.clear();
    ASSERT_EQ(dp.PostProcess(source, {}, {}, true, dets, 2, head, false), 0);
    ASSERT_EQ(dets.size(), 2u);
    EXPECT_NEAR(dets[0].box.x, 390.0, 1e-3);
    // No classes: nothing asked of the head, nothing appended.
    dets = {HeldModelRecord()};
    ASSERT_EQ(dp.PostProcess(source, {}, {}, true, dets, 0, head, false), 0);
    EXPECT_EQ(dets.size(), 1u);
    // Fewer names than classes: the class beyond the names goes unnamed.
    MMDetectionConfig short_config = config;
    short_config.classes.pop_back();
    DataProcess short_dp(short_config, false, vxa::kAIEngineMNN);
    short_dp.UpdataScaleParameters(source);
    dets.clear();
    ASSERT_EQ(short_dp.PostProcess(source, {}, {}, true, dets, 2, std::make_shared<FixedHead>(), false), 0);
    ASSERT_EQ(dets.size(), 2u);
    EXPECT_EQ(dets[0].label, "c0");
    EXPECT_EQ(dets[1].class_id, 1);
    EXPECT_EQ(dets[1].label, "");
    // A head that refuses its maps: its code comes back and the records
    // already held are not mapped again.
    head->refusal = vxa::DETECTOR_INVALID_PARAMETERS;
    dets = {HeldModelRecord()};
    EXPECT_EQ(dp.PostProcess(source, {}, {}, {}, true, dets, head, false), vxa::DETECTOR_INVALID_PARAMETERS);
    ASSERT_EQ(dets.size(), 1u);
    EXPECT_EQ(dets[0].box, cv::Rect_<double>(100, 150, 60, 40));
    EXPECT_EQ(dets[0].keypoints[0], cv::Point2f(100, 150));
    EXPECT_EQ(dp.PostProcess(source, {}, {}, true, dets, 2, head, false), vxa::DETECTOR_INVALID_PARAMETERS);
    EXPECT_EQ(dets.size(), 1u);
  }
  // Task 37's flat frames are corner padded, which sets no letterbox: the
  // anchor form scales their boxes back by the padding's ratio (1/3 here),
  // as the three-list form does.
  {
    MMDetectionConfig config = dettest::MakeConfig(KYOLOv8Head, 640, 640, 2, {8, 16, 32}, 0.5f);
    config.task = kMMDetTaskPersonSport;
    DataProcess dp(config, false, vxa::kAIEngineMNN);
    cv::Mat input;
    ASSERT_EQ(dp.PreProcessCornerPadding(cv::Mat(source, CV_8UC3, cv::Scalar(10, 20, 30)), input), 0);
    std::vector<vxa::ObjectDetection> dets;
    ASSERT_EQ(dp.PostProcess(source, {}, {}, true, dets, 2, std::make_shared<FixedHead>(), false), 0);
    ASSERT_EQ(dets.size(), 2u);
    const cv::Rect_<double> want[2] = {{300, 450, 178, 118}, {900, 600, 88, 88}};
    for (int k = 0; k < 2; ++k) {
      EXPECT_NEAR(dets[k].box.x, want[k].x, 1e-3) << k;
      EXPECT_NEAR(dets[k].box.y, want[k].y, 1e-3) << k;
      EXPECT_NEAR(dets[k].box.width, want[k].width, 1e-3) << k;
      EXPECT_NEAR(dets[k].box.height, want[k].height, 1e-3) << k;
    }
  }
  // Multi-head form: records already in the list are mapped with the rest.
  dettest::HeadCase hc = dettest::MakeHeadCase(KMultiYOLOXHead, 640, 640, 2);
  DataProcess multi(hc.config, true, vxa::kAIEngineMNN);
  multi.UpdataScaleParameters(source);
  for (const auto& m : hc.score) std::fill(m->Values().begin(), m->Values().end(), -10.0f);
  for (const auto& m : hc.extra) std::fill(m->Values().begin(), m->Values().end(), -10.0f);
  std::vector<vxa::ObjectDetection> dets = {HeldModelRecord()};
  dets[0].keypoints.emplace_back(700.0f, 700.0f);
  const cv::Mat picture(source, CV_8UC3);
  ASSERT_EQ(multi.PostProcess(picture, hc.Score(), hc.Box(), hc.Extra(), 0, true, dets, false), 0);
  ASSERT_EQ(dets.size(), 1u);
  EXPECT_NEAR(dets[0].box.x, mapped.x, 1e-3);
  EXPECT_NEAR(dets[0].box.width, mapped.width, 1e-3);
  ASSERT_EQ(dets[0].keypoints.size(), 2u);
  EXPECT_NEAR(dets[0].keypoints[0].y, 30.0f, 1e-3);
  // Points are clipped to the picture, whatever the task.
  EXPECT_EQ(dets[0].keypoints[1], cv::Point2f(1920, 1080));
}

}  // namespace
