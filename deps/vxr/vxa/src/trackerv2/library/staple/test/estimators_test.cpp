// The three estimators of the Staple tracker on images whose answer is known
// by construction: a known zoom for the scale filter, a coloured target
// moved to a known place for the colour model, an unmoved patch for the
// translation filter.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "trackerv2/library/cf_kit/cf_utils.h"
#include "trackerv2/library/cf_kit/feature_maps.h"

#include "trackerv2/library/staple/colour_estimator.h"
#include "trackerv2/library/staple/scale_estimator.h"
#include "trackerv2/library/staple/staple_tracker.h"
#include "trackerv2/library/staple/translation_estimator.h"

namespace {

cv::Mat Photo(const cv::Size& size) {
  cv::Mat image = cv::imread("/usr/lib/python3/dist-packages/skimage/data/astronaut.png");
  if (image.empty()) {
    image = cv::Mat(512, 512, CV_8UC3);
    cv::randu(image, 0, 255);
    cv::GaussianBlur(image, image, cv::Size(9, 9), 3.0);
  }
  cv::resize(image, image, size);
  return image;
}

cv::Mat ZoomAbout(const cv::Mat& image, const cv::Point2f& centre, double zoom) {
  cv::Mat out;
  cv::warpAffine(image, out, cv::getRotationMatrix2D(centre, 0.0, zoom), image.size(), cv::INTER_LINEAR,
                 cv::BORDER_REFLECT);
  return out;
}

TEST(ScaleEstimator, FollowsAKnownZoom) {
  const cv::Mat image = Photo(cv::Size(640, 480));
  const cv::Point2f centre(300, 220);
  const cv::Size target(100, 80);
  for (double zoom : {0.94, 1.0, 1.07}) {
    vxt::ScaleEstimator s{vxt::ScaleCfg()};
    ASSERT_EQ(s.Initialize(target, cv::Size(102, 82), cv::Size(190, 170), image), 0);
    s.Update(image, centre, true);
    const cv::Size found = s.Estimate(ZoomAbout(image, centre, zoom), centre);
    EXPECT_NEAR(found.width, target.width * zoom, 2.5) << "zoom " << zoom;
    EXPECT_NEAR(found.height, target.height * zoom, 2.5) << "zoom " << zoom;
  }
}

// Trains and searches with cfg, and compares the scales picked with the
// oracle's.
void ChosenScalesMatchANumpyFilter(const vxt::ScaleCfg& cfg) {
  const cv::Mat photo = Photo(cv::Size(640, 480));
  const cv::Point2f centre(300, 220);
  const cv::Size target(100, 80), norm_target(102, 82), bg(190, 170);
  // The second training image shows other content, so that its energy
  // spreads over the scales unlike the first's.
  cv::Mat other;
  cv::flip(photo, other, -1);
  std::vector<cv::Mat> images = {photo, other};
  for (double zoom : {0.9, 0.95, 0.98, 1.0, 1.04, 1.1}) images.push_back(ZoomAbout(photo, centre, zoom));
  std::vector<double> flat;
  int rows = 0;
  for (const cv::Mat& image : images) {
    vxt::ScaleEstimator probe{cfg};
    ASSERT_EQ(0, probe.Initialize(target, norm_target, bg, photo));
    cv::Mat features;
    probe.ExactFeatureMap(image, centre, features);
    ASSERT_EQ(CV_32FC2, features.type());
    rows = features.rows;
    for (int i = 0; i < features.rows; ++i)
      for (int j = 0; j < features.cols; ++j) flat.push_back(features.at<cv::Vec2f>(i, j)[0]);
  }
  vxa_test::ScratchDir dir("vxa-dsst");
  ASSERT_FALSE(dir.path().empty());
  std::ofstream(dir.file("features.f64"), std::ios::binary)
      .write(reinterpret_cast<const char*>(flat.data()), static_cast<std::streamsize>(flat.size() * 8));
  std::ostringstream args;
  args.precision(17);
  args << "{\"rows\": " << rows << ", \"scales\": " << cfg.num_scales << ", \"lambda\": " << cfg.lambda
       << ", \"rate\": " << cfg.learning_rate << ", \"sigma_factor\": " << cfg.sigma_factor
       << ", \"images\": " << images.size() << "}";
  std::ofstream(dir.file("args.json")) << args.str();
  const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_SOURCE_DIR +
                          "/deps/vxr/vxa/src/trackerv2/library/staple/test/scale_oracle.py '" + dir.path() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const size_t searched = images.size() - 2;
  std::vector<int32_t> best(2 * searched);
  std::ifstream in(dir.file("out.i32"), std::ios::binary);
  in.read(reinterpret_cast<char*>(best.data()), static_cast<std::streamsize>(best.size() * 4));
  ASSERT_TRUE(in.good());
  for (size_t k = 0; k < searched; ++k) {
    for (int filter = 0; filter < 2; ++filter) {
      vxt::ScaleEstimator s{cfg};
      ASSERT_EQ(0, s.Initialize(target, norm_target, bg, photo));
      if (filter == 0) {
        s.Update(images[0], centre, true);
        s.Update(images[1], centre, false);
      } else {
        s.Update(images[1], centre, true);
        s.Update(images[0], centre, true);  // replaces what the first one learnt
      }
      s.Estimate(images[2 + k], centre);
      const int index = best[static_cast<size_t>(filter) * searched + k];
      const float want = static_cast<float>(std::pow(cfg.scale_step, std::ceil(0.5 * cfg.num_scales) - (index + 1)));
      EXPECT_FLOAT_EQ(want, s.current_scale()) << "image " << 2 + k << " filter " << filter << " index " << index;
    }
  }
}

// Scale filters learnt over two images, and afresh by a second first update,
// against numpy's FFT of the same windowed features: the scale each search
// picks is the first maximum of the oracle's response.
TEST(ScaleEstimator, ChosenScalesMatchANumpyFilter) {
  // The default rate, and a large one under which the blend's weights
  // move the peak.
  for (double rate : {vxt::ScaleCfg().learning_rate, 0.5}) {
    SCOPED_TRACE(::testing::Message() << "rate " << rate);
    vxt::ScaleCfg cfg;
    cfg.learning_rate = rate;
    ChosenScalesMatchANumpyFilter(cfg);
  }
}

// One search never takes the scale out of its bounds: a background of 5 x 5
// puts the lower bound at 1, and an image of 80 rows for an 80-row target
// the upper one; the searches would otherwise pick 1.02^-1 and 1.02.
TEST(ScaleEstimator, TheScaleStaysInsideItsBounds) {
  const cv::Mat photo = Photo(cv::Size(640, 480));
  const cv::Point2f centre(300, 220);
  struct Case {
    cv::Size bg, image;
    double zoom;
  };
  const Case cases[] = {
      {{5, 5}, {640, 480}, 0.9},
      {{190, 170}, {640, 80}, 1.1},
  };
  for (const Case& c : cases) {
    vxt::ScaleEstimator s{vxt::ScaleCfg()};
    ASSERT_EQ(0, s.Initialize(cv::Size(100, 80), cv::Size(102, 82), c.bg, cv::Mat(c.image, CV_8UC3)));
    EXPECT_FLOAT_EQ(1.0f, c.zoom < 1 ? s.min_scale() : s.max_scale());
    s.Update(photo, centre, true);
    EXPECT_EQ(cv::Size(100, 80), s.Estimate(ZoomAbout(photo, centre, c.zoom), centre)) << c.zoom;
    EXPECT_FLOAT_EQ(1.0f, s.current_scale()) << c.zoom;
  }
}

// Initialize again starts the scale over at 1 and keeps the learnt model.
// A model learnt at another model size is read only where the two overlap.
TEST(ScaleEstimator, InitializeAgainStartsTheScaleOver) {
  const cv::Mat image = Photo(cv::Size(640, 480));
  const cv::Point2f centre(300, 220);
  vxt::ScaleEstimator s{vxt::ScaleCfg()};
  ASSERT_EQ(0, s.Initialize(cv::Size(100, 80), cv::Size(102, 82), cv::Size(190, 170), image));
  s.Update(image, centre, true);
  const cv::Size first = s.Estimate(ZoomAbout(image, centre, 1.07), centre);
  // 1.02^3 of 100 x 80 is 106.12 x 84.90, each to its nearest.
  ASSERT_FLOAT_EQ(static_cast<float>(std::pow(1.02, 3)), s.current_scale());
  EXPECT_EQ(cv::Size(106, 85), first);
  ASSERT_EQ(0, s.Initialize(cv::Size(100, 80), cv::Size(102, 82), cv::Size(190, 170), image));
  EXPECT_EQ(1.0f, s.current_scale());
  EXPECT_EQ(first, s.Estimate(ZoomAbout(image, centre, 1.07), centre)) << "the model stays";
  // Smaller models than the one learnt, then a larger one than that.
  for (const cv::Size norm_target : {cv::Size(40, 30), cv::Size(12, 10), cv::Size(102, 82)}) {
    ASSERT_EQ(0, s.Initialize(cv::Size(100, 80), norm_target, cv::Size(190, 170), image));
    const cv::Size found = s.Estimate(image, centre);
    EXPECT_GT(found.width, 0) << norm_target;
    if (norm_target.width == 12) s.Update(image, centre, true);
  }
}

// The scales' Hann window: for an odd count it is 0 at both ends and 1 in
// the middle; for an even one it is 0 at the last scale only and 1 at the
// one before the middle.
TEST(ScaleEstimator, TheScaleWindowFollowsTheCountsParity) {
  const cv::Mat image = Photo(cv::Size(640, 480));
  const struct {
    int n;
    std::vector<int> zero, nonzero;
    int unit;
  } cases[] = {{33, {0, 32}, {1, 31}, 16}, {32, {31}, {0, 30}, 15}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    vxt::ScaleCfg cfg;
    cfg.num_scales = c.n;
    vxt::ScaleEstimator s{cfg};
    ASSERT_EQ(0, s.Initialize(cv::Size(100, 80), cv::Size(102, 82), cv::Size(190, 170), image));
    cv::Mat features;
    s.ExactFeatureMap(image, cv::Point2f(300, 220), features);
    ASSERT_EQ(c.n, features.cols);
    for (int k : c.zero) EXPECT_EQ(0.0, cv::norm(features.col(k))) << k;
    for (int k : c.nonzero) EXPECT_GT(cv::norm(features.col(k)), 0.0) << k;
    // At the window's peak the column is the unscaled feature of the
    // current size (the factor there is 1).
    cv::Mat raw;
    vxt::GetScaleFeature(cfg.feature_type, image, cv::Point2f(300, 220), cv::Size(100, 80), cfg.cell_size,
                         s.model_size(), raw);
    const cv::Mat flat = raw.reshape(1, static_cast<int>(raw.total() * raw.channels()));
    std::vector<cv::Mat> parts;
    cv::split(features.col(c.unit).clone(), parts);
    EXPECT_LT(cv::norm(parts[0], flat, cv::NORM_INF), 1e-5);
  }
}

TEST(ScaleEstimator, ModelSizeAndScaleBounds) {
  const cv::Mat image(480, 640, CV_8UC3, cv::Scalar::all(0));
  struct Case {
    cv::Size norm_target, model;
    int code;
    double model_factor;
  } cases[] = {{{75, 75}, {22, 22}, 0, 1.0}, {{102, 51}, {32, 16}, 0, 1.0}, {{20, 20}, {20, 20}, 0, 1.0},
               {{3, 40}, {3, 40}, 34, 1.0},
               // a side of exactly one cell is enough
               {{4, 40}, {4, 40}, 0, 1.0}, {{40, 4}, {40, 4}, 0, 1.0}, {{40, 3}, {40, 3}, 34, 1.0},
               // the factor counts squared against the cap: 4 x 400 > 512 takes
               // sqrt(512 / 400) = 1.1314, 0.5 x 20 = 10 below it
               {{20, 20}, {22, 22}, 0, 2.0}, {{20, 20}, {10, 10}, 0, 0.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.norm_target << " factor " << c.model_factor);
    vxt::ScaleCfg cfg;
    cfg.model_factor = c.model_factor;
    vxt::ScaleEstimator s{cfg};
    testing::internal::CaptureStderr();
    EXPECT_EQ(s.Initialize(cv::Size(100, 50), c.norm_target, cv::Size(174, 124), image), c.code);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(s.model_size(), c.model);
    const std::string record = "E scale_estimator.cpp:0062:  invalid input box, check input scale.";
    EXPECT_EQ(c.code == 34, err.find(record) != std::string::npos) << err;
  }
  vxt::ScaleEstimator s{vxt::ScaleCfg()};
  ASSERT_EQ(s.Initialize(cv::Size(100, 50), cv::Size(102, 51), cv::Size(174, 124), image), 0);
  EXPECT_NEAR(s.min_scale(), std::pow(1.02, -162), 1e-6);
  EXPECT_NEAR(s.max_scale(), std::pow(1.02, 93), 1e-4);
}

TEST(ColourEstimator, LikelihoodPeaksWhereTheTargetColourMoved) {
  vxt::ColourEstimator c{vxt::ColourCfg()};
  ASSERT_EQ(c.Initialize(cv::Size(40, 40), cv::Size(80, 80), cv::Size(80, 80)), 0);
  EXPECT_EQ(c.fg_size(), cv::Size(32, 32));
  cv::Mat patch(80, 80, CV_8UC3, cv::Scalar(200, 60, 20));
  patch(cv::Rect(20, 20, 40, 40)).setTo(cv::Scalar(20, 40, 220));
  c.Update(patch, true);
  // Search patch: the red square 7 right and 5 down of centre.
  cv::Mat search(119, 119, CV_8UC3, cv::Scalar(200, 60, 20));
  search(cv::Rect(39 + 7, 39 + 5, 40, 40)).setTo(cv::Scalar(20, 40, 220));
  const cv::Mat response = c.Track(search, cv::Size(40, 40));
  ASSERT_EQ(response.size(), cv::Size(80, 80));
  cv::Point best;
  double peak = 0;
  cv::minMaxLoc(response, nullptr, &peak, nullptr, &best);
  EXPECT_EQ(best, cv::Point(39 + 7, 39 + 5));
  EXPECT_NEAR(peak, 1.0, 1e-6);
  // A colour seen in neither histogram has probability 0.
  cv::Mat map;
  c.GetColourMap(cv::Mat(2, 2, CV_8UC3, cv::Scalar(0, 255, 0)), map);
  EXPECT_EQ(cv::countNonZero(map), 0);

  vxt::ColourEstimator wide{vxt::ColourCfg()};
  EXPECT_EQ(wide.Initialize(cv::Size(100, 50), cv::Size(174, 124), cv::Size(178, 127)), 0);
  EXPECT_EQ(wide.fg_size(), cv::Size(86, 36));
  EXPECT_EQ(wide.Initialize(cv::Size(6, 200), cv::Size(110, 304), cv::Size(80, 220)), 34);
}

// Foreground sizes from the target: the mean side's inner padding taken off
// each side (halves away from zero), a side below 1 refused, then at least 4
// and an even margin to the background.
TEST(ColourEstimator, ForegroundSizeFromTheTargetAndTheBackground) {
  struct Case {
    cv::Size target, bg;
    int result;
    cv::Size fg;
  };
  const Case cases[] = {
      {{40, 40}, {80, 80}, 0, {32, 32}},
      {{100, 50}, {174, 124}, 0, {86, 36}},
      {{2, 13}, {30, 30}, 0, {4, 12}},   // 2 - 1.5 = 0.5 rounds to 1, then raised to 4
      {{2, 14}, {30, 30}, 34, {0, 12}},  // 2 - 1.6 rounds to 0: refused, sizes kept
      {{3, 3}, {9, 10}, 0, {5, 4}},      // raised to 4, then the odd margin 5 made even
      {{6, 200}, {110, 304}, 34, {-15, 179}},
      {{13, 2}, {30, 30}, 0, {12, 4}},   // 2 - 1.5 rounds to 1 on the other axis
      // a background thinner than the raised foreground: the margin's
      // remainder keeps the sign of bg - fg, 3 - 4
      {{20, 3}, {40, 3}, 0, {18, 3}},
      {{3, 20}, {3, 40}, 0, {3, 18}},
  };
  for (const Case& c : cases) {
    vxt::ColourEstimator e{vxt::ColourCfg()};
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.result, e.Initialize(c.target, c.bg, c.bg)) << c.target;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.fg, e.fg_size()) << c.target;
    // A refusal is logged once, as an error record of line 26.
    const std::string record = "E colour_estimator.cpp:0026:  invalid input box, check height/width.";
    EXPECT_EQ(c.result == 34, err.find(record) != std::string::npos) << err;
  }
}

// A 40 x 40 background round a 20 x 20 target: the background mask is the
// 1200 pixels outside the central 20 x 20, the foreground mask the central
// 16 x 16. Colours (bins of 8): A everywhere, C on the top 5 rows and the
// top 4 rows of the foreground, D on the rest of the foreground, and B on
// the ring between foreground and target, which neither mask counts.
TEST(ColourEstimator, HistogramsAreTheMaskedColourSharesAndBlendByTheRate) {
  const cv::Scalar A(10, 10, 10), B(10, 10, 200), C(200, 10, 10), D(10, 200, 10);
  cv::Mat patch(40, 40, CV_8UC3, A);
  patch(cv::Rect(0, 0, 40, 5)).setTo(C);       // 200 background pixels
  patch(cv::Rect(10, 10, 20, 20)).setTo(B);
  patch(cv::Rect(12, 12, 16, 16)).setTo(D);
  patch(cv::Rect(12, 12, 16, 4)).setTo(C);     // 64 of the 256 foreground pixels
  vxt::ColourEstimator e{vxt::ColourCfg()};
  ASSERT_EQ(0, e.Initialize(cv::Size(20, 20), cv::Size(40, 40), cv::Size(40, 40)));
  ASSERT_EQ(cv::Size(16, 16), e.fg_size());
  auto probability = [&](const cv::Scalar& colour) {
    cv::Mat map;
    e.GetColourMap(cv::Mat(1, 1, CV_8UC3, colour), map);
    return map.at<float>(0, 0);
  };
  // Background shares A 1000/1200, C 200/1200; foreground C 1/4, D 3/4.
  e.Update(patch, true);
  EXPECT_FLOAT_EQ(0.0f, probability(A));
  EXPECT_FLOAT_EQ(0.0f, probability(B)) << "in neither histogram";
  EXPECT_FLOAT_EQ(0.25f / (0.25f + 1.0f / 6.0f), probability(C));  // 0.6
  EXPECT_FLOAT_EQ(1.0f, probability(D));
  // A later update of an all-C patch blends with the rate 0.04: background
  // A 0.8, C 0.2; foreground C 0.28, D 0.72.
  e.Update(cv::Mat(40, 40, CV_8UC3, C), false);
  EXPECT_FLOAT_EQ(0.0f, probability(A));
  EXPECT_NEAR(0.28 / (0.28 + 0.2), probability(C), 1e-6);
  EXPECT_FLOAT_EQ(1.0f, probability(D));
  // A new first update replaces both histograms.
  e.Update(cv::Mat(40, 40, CV_8UC3, D), true);
  EXPECT_FLOAT_EQ(0.0f, probability(C));
  EXPECT_FLOAT_EQ(0.5f, probability(D));
  // The explicit rate of UpdateHistModel is the new histograms' weight.
  e.UpdateHistModel(patch, 0.5, false);
  // background: A 5/12, C 1/12, D 1/2; foreground: C 1/8, D 7/8.
  EXPECT_NEAR(0.125 / (0.125 + 1.0 / 12.0), probability(C), 1e-6);
  EXPECT_NEAR(0.875 / (0.875 + 0.5), probability(D), 1e-6);

  // A background no larger than the target still keeps a margin of one
  // pixel on each side: the 76 pixels of the outer frame of a 20 x 20
  // background, its first and last column C (40) and the rest of its first
  // and last row A (36). The central 16 x 16 foreground is half C, half D.
  vxt::ColourEstimator tight{vxt::ColourCfg()};
  ASSERT_EQ(0, tight.Initialize(cv::Size(20, 20), cv::Size(20, 20), cv::Size(20, 20)));
  ASSERT_EQ(cv::Size(16, 16), tight.fg_size());
  cv::Mat framed(20, 20, CV_8UC3, A);
  framed.col(0).setTo(C);
  framed.col(19).setTo(C);
  framed(cv::Rect(2, 2, 16, 8)).setTo(C);
  framed(cv::Rect(2, 10, 16, 8)).setTo(D);
  tight.Update(framed, true);
  cv::Mat map;
  tight.GetColourMap(cv::Mat(1, 1, CV_8UC3, C), map);
  EXPECT_NEAR(0.5 / (0.5 + 40.0 / 76.0), map.at<float>(0, 0), 1e-6);
  tight.GetColourMap(cv::Mat(1, 1, CV_8UC3, D), map);
  EXPECT_FLOAT_EQ(1.0f, map.at<float>(0, 0));
}

// Masks one row high: in a background of 3 rows round a target of 3, the
// middle row of the target is cut out of the background mask and the
// middle row of the foreground is the foreground mask. A background of one
// column leaves no rectangle to cut: the background mask is all of it and
// the foreground mask nothing.
TEST(ColourEstimator, MasksOfOneRowAndOfNone) {
  const cv::Scalar A(10, 10, 10), T(10, 10, 200);
  vxt::ColourEstimator e{vxt::ColourCfg()};
  ASSERT_EQ(0, e.Initialize(cv::Size(20, 3), cv::Size(40, 3), cv::Size(40, 3)));
  ASSERT_EQ(cv::Size(18, 3), e.fg_size());
  cv::Mat patch(3, 40, CV_8UC3, A);
  patch(cv::Rect(10, 1, 20, 1)).setTo(T);
  e.Update(patch, true);
  cv::Mat map;
  e.GetColourMap(cv::Mat(1, 2, CV_8UC3, T), map);
  EXPECT_FLOAT_EQ(1.0f, map.at<float>(0, 0)) << "T only in the foreground";

  vxt::ColourEstimator narrow{vxt::ColourCfg()};
  ASSERT_EQ(0, narrow.Initialize(cv::Size(10, 10), cv::Size(1, 40), cv::Size(1, 40)));
  cv::Mat column(40, 1, CV_8UC3, A);
  column.rowRange(15, 25).setTo(T);
  ASSERT_NO_THROW(narrow.Update(column, true));
  narrow.GetColourMap(column, map);
  EXPECT_EQ(0, cv::countNonZero(map));
}

// The window means of a map against OpenCV's box filter, whose window with
// its anchor at the top-left corner is the placement's window.
TEST(ColourEstimator, CentreLikelihoodIsTheMeanOfEveryWindow) {
  vxt::ColourEstimator e{vxt::ColourCfg()};
  cv::Mat map(9, 11, CV_32F);
  cv::RNG rng(7);
  rng.fill(map, cv::RNG::UNIFORM, 0.0, 1.0);
  for (const cv::Size window : {cv::Size(4, 3), cv::Size(1, 1), cv::Size(11, 9), cv::Size(3, 9)}) {
    cv::Mat out;
    e.GetCenterLikelihood(map, window, out);
    ASSERT_EQ(cv::Size(map.cols - window.width + 1, map.rows - window.height + 1), out.size()) << window;
    ASSERT_EQ(CV_32F, out.type());
    cv::Mat box;
    cv::boxFilter(map, box, CV_64F, window, cv::Point(0, 0), true, cv::BORDER_CONSTANT);
    for (int i = 0; i < out.rows; ++i)
      for (int j = 0; j < out.cols; ++j) EXPECT_NEAR(box.at<double>(i, j), out.at<float>(i, j), 1e-6) << window;
  }
  cv::Mat out;
  e.GetCenterLikelihood(map, cv::Size(12, 3), out);
  EXPECT_TRUE(out.empty()) << "a window wider than the map has no placement";
  // A caller's matrix of the result's size is filled in place, and nothing
  // beside it: here it is the top-left of a larger one.
  cv::Mat parent(8, 9, CV_32F, cv::Scalar(-1));
  cv::Mat inside = parent(cv::Rect(0, 0, 8, 7));
  const uchar* data = inside.data;
  e.GetCenterLikelihood(map, cv::Size(4, 3), inside);
  EXPECT_EQ(data, inside.data);
  EXPECT_EQ(8, cv::countNonZero(parent.col(8) == -1)) << parent.col(8).t();
  EXPECT_EQ(9, cv::countNonZero(parent.row(7) == -1)) << parent.row(7);
}

TEST(TranslationEstimator, UnmovedPatchPeaksAtTheCentre) {
  const cv::Mat patch = Photo(cv::Size(150, 150));
  for (bool per_channel : {false, true}) {
    vxt::TranslationCfg cfg;
    cfg.per_channel_denominator = per_channel;
    vxt::TranslationEstimator t(cfg);
    ASSERT_EQ(t.Initialize(cv::Size(150, 150), &vxt::StapleTrackerv2::GetTargetSizeFromBg), 0);
    t.Update(patch, true);
    const cv::Mat response = t.Track(patch);
    ASSERT_EQ(response.size(), cv::Size(75, 75));
    cv::Point best;
    cv::minMaxLoc(response, nullptr, nullptr, nullptr, &best);
    EXPECT_EQ(best, cv::Point(37, 37)) << "per channel " << per_channel;
  }
}

// A background of a negative side is refused before anything is built,
// with one error record of line 24; a side of fewer pixels than a cell (a
// filter side of 0) is not refused there (the empty window it leads to is
// OpenCV's to reject).
TEST(TranslationEstimator, ANegativeSideIsRefused) {
  const struct {
    cv::Size nb;
    int code;
  } cases[] = {{{-8, 96}, 34}, {{96, -8}, 34}, {{3, 96}, 0}, {{96, 2}, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.nb);
    vxt::TranslationEstimator t{vxt::TranslationCfg()};
    bool asked = false;
    testing::internal::CaptureStderr();
    int code = -1;
    try {
      code = t.Initialize(c.nb, [&](const cv::Size&, cv::Size& nt, cv::Size& nd) {
        asked = true;
        nt = cv::Size(1, 1);
        nd = cv::Size(1, 1);
      });
    } catch (const cv::Exception&) {
    }
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.code == 34) {
      EXPECT_EQ(34, code);
      EXPECT_FALSE(asked) << "the size callback comes after the check";
    } else {
      EXPECT_NE(34, code);
    }
    EXPECT_EQ(c.code != 0,
              err.find("E translation_estimator.cpp:0024:  invalid input box, check input scale.") != std::string::npos)
        << err;
  }
}

// Filters learnt over two patches, and afresh on a third, against numpy's
// FFT of the same windowed feature maps and label; both denominators, on a
// square background and on a wide one (whose cells count width by height).
TEST(TranslationEstimator, ResponsesMatchANumpyFilter) {
  const cv::Mat photo = Photo(cv::Size(300, 300));
  const cv::Point corners[] = {{100, 100}, {103, 101}, {97, 99}, {98, 104}};
  for (const cv::Size nb : {cv::Size(96, 96), cv::Size(120, 80)})
  for (bool per_channel : {false, true}) {
    SCOPED_TRACE(::testing::Message() << nb << " per channel " << per_channel);
    std::vector<cv::Mat> patches;
    for (const cv::Point& p : corners) patches.push_back(photo(cv::Rect(p, nb)).clone());
    vxt::TranslationCfg cfg;
    cfg.per_channel_denominator = per_channel;
    vxt::TranslationEstimator t(cfg);
    ASSERT_EQ(t.Initialize(nb, &vxt::StapleTrackerv2::GetTargetSizeFromBg), 0);
    t.Update(patches[0], true);
    t.Update(patches[1], false);
    const cv::Mat learnt = t.Track(patches[3]);
    t.Update(patches[2], true);
    const cv::Mat fresh = t.Track(patches[3]);

    const int cell = cfg.features.cell_size;
    const cv::Size cf(nb.width / cell, nb.height / cell);
    cv::Mat window;
    vxt::CalculateHannWindow(cf, window);
    std::vector<double> flat;
    size_t channels = 0;
    for (const cv::Mat& patch : patches) {
      std::vector<cv::Mat> maps;
      vxt::GetFeatureMap(patch, cfg.features, maps);
      vxt::ApplyHannWindow(window, maps);
      channels = maps.size();
      for (const cv::Mat& m : maps) flat.insert(flat.end(), m.begin<float>(), m.end<float>());
    }
    cv::Size nt, nd;
    vxt::StapleTrackerv2::GetTargetSizeFromBg(nb, nt, nd);
    const double sigma = std::sqrt(static_cast<double>(nt.width) * nt.height) * cfg.output_sigma_factor / cell;
    cv::Mat label;
    vxt::GenerateGaussianResponse(cf, sigma, label);
    std::vector<double> label_re;
    for (int i = 0; i < cf.height; ++i)
      for (int j = 0; j < cf.width; ++j) label_re.push_back(label.at<cv::Vec2f>(i, j)[0]);

    vxa_test::ScratchDir dir("vxa-dcf");
    ASSERT_FALSE(dir.path().empty());
    std::ofstream(dir.file("maps.f64"), std::ios::binary)
        .write(reinterpret_cast<const char*>(flat.data()), static_cast<std::streamsize>(flat.size() * 8));
    std::ofstream(dir.file("label.f64"), std::ios::binary)
        .write(reinterpret_cast<const char*>(label_re.data()), static_cast<std::streamsize>(label_re.size() * 8));
    std::ostringstream args;
    args.precision(17);
    args << "{\"channels\": " << channels << ", \"rows\": " << cf.height << ", \"cols\": " << cf.width
         << ", \"lambda\": " << cfg.lambda << ", \"rate\": " << cfg.learning_rate
         << ", \"per_channel\": " << (per_channel ? "true" : "false") << "}";
    std::ofstream(dir.file("args.json")) << args.str();
    const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_SOURCE_DIR +
                            "/deps/vxr/vxa/src/trackerv2/library/staple/test/translation_oracle.py '" + dir.path() +
                            "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(dir.file("out.f64"), std::ios::binary);
    std::vector<double> out(static_cast<size_t>(2 * cf.area()));
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size() * 8));
    ASSERT_TRUE(in.good());
    const cv::Mat ours[] = {learnt, fresh};
    for (int k = 0; k < 2; ++k) {
      cv::Mat r(cf, CV_64F, out.data() + static_cast<size_t>(k) * cf.area()), r32;
      r.convertTo(r32, CV_32F);
      const cv::Mat want = vxt::CropFilterResponse(r32, nd, cell);
      ASSERT_EQ(ours[k].size(), want.size());
      double lo = 0, hi = 0;
      cv::minMaxLoc(want, &lo, &hi);
      EXPECT_LT(cv::norm(ours[k], want, cv::NORM_INF), 1e-4 * std::max(std::fabs(lo), std::fabs(hi)))
          << (k == 0 ? "learnt over two patches" : "learnt afresh");
    }
  }
}

}  // namespace
