// The Staple tracker: its patch geometry, its refusals (and that a refused
// frame teaches it nothing), and its tracking on made sequences of real
// photographs scored with the OTB measures next to OpenCV's CSRT and KCF.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <opencv2/tracking.hpp>
#include <string>
#include <vector>

#include "trackerv2/library/staple/staple_tracker.h"
#include "trackerv2/library/test/staple_test_support.h"
#include "util/vxa_log.h"

namespace {

// A plain red square on a textured blue ground: no colour bin of the one
// is in the other.
cv::Mat RedOnBlue(const cv::Rect& square) {
  cv::Mat image = stapletest::Textured(240, 320, 11) * 0.25 + cv::Scalar(160, 20, 20);
  image(square).setTo(cv::Scalar(20, 20, 160));
  return image;
}

cv::Mat Shifted(const cv::Mat& image, double dx, double dy) {
  cv::Mat out;
  const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, dx, 0, 1, dy);
  cv::warpAffine(image, out, shift, image.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
  return out;
}

struct AreaCase {
  cv::Rect_<double> box;
  cv::Size bg, norm_bg, norm_target, norm_search, sample;
  double area_scale;
};

TEST(StapleTracker, PatchGeometryOfTheBox) {
  const AreaCase cases[] = {
      {{10, 10, 40, 40}, {80, 80}, {150, 150}, {75, 75}, {149, 149}, {100, 100}, 1.875},
      {{100, 100, 100, 50}, {174, 124}, {178, 127}, {102, 51}, {178, 127}, {127, 76}, 1.02119},
  };
  for (const AreaCase& c : cases) {
    vxt::StapleTrackerv2 t;
    ASSERT_EQ(t.Init(stapletest::Textured(480, 640, 1), c.box), 0);
    EXPECT_EQ(t.bg_size(), c.bg);
    EXPECT_NEAR(t.area_scale(), c.area_scale, 1e-4);
    EXPECT_EQ(t.norm_bg_size(), c.norm_bg);
    EXPECT_EQ(t.norm_target_size(), c.norm_target);
    EXPECT_EQ(t.norm_search_size(), c.norm_search);
    EXPECT_EQ(t.GetImageSampleSize(), c.sample);
    cv::Mat sample;
    t.GetLastImageSample(sample);
    EXPECT_EQ(sample.size(), c.sample);
    EXPECT_EQ(sample.type(), CV_8UC3);
  }
}

TEST(StapleTracker, RefusedInputsReturnTheirCodes) {
  const cv::Mat image = stapletest::Textured(240, 320, 2);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  vxt::StapleTrackerv2 t;
  EXPECT_EQ(t.Init(image, {10, 10, 5, 40}), 1);
  EXPECT_EQ(t.Init(image, {300, 10, 40, 40}), 1);
  EXPECT_EQ(t.Init(image, {nan, 10, 40, 40}), 1);
  EXPECT_EQ(t.Init(cv::Mat(), {10, 10, 40, 40}), 1);
  // So elongated that the colour foreground has no width.
  EXPECT_EQ(t.Init(image, {10, 10, 6, 200}), 34);

  // Colour names asked for without a table: the filter goes on with the
  // grey and HOG maps alone.
  vxt::StapleCfg names = vxt::StapleTrackerv2::DefaultStapleCfg();
  names.translation.features.feature_types.push_back(vxt::kFeatureColorNames);
  names.translation.features.color_names_path = "/nonexistent/colour_names.txt";
  vxt::StapleTrackerv2 without_table(names);
  ASSERT_EQ(without_table.Init(image, {100, 80, 40, 40}), 0);
  cv::Rect_<double> followed;
  float followed_score = 0;
  ASSERT_EQ(without_table.Update(image, {100, 80, 40, 40}, followed, followed_score), 0);
  EXPECT_LT(std::hypot(followed.x - 100, followed.y - 80), 2.0);

  vxt::StapleCfg fixed = vxt::StapleTrackerv2::DefaultStapleCfg();
  fixed.scale_enabled = false;
  vxt::StapleTrackerv2 no_scale(fixed);
  EXPECT_FALSE(no_scale.has_scale_estimator());
  ASSERT_EQ(no_scale.Init(image, {100, 80, 40, 30}), 0);
  cv::Rect_<double> out;
  float score = 0;
  ASSERT_EQ(no_scale.Update(image, {100, 80, 40, 30}, out, score), 0);
  EXPECT_EQ(no_scale.target_size(), cv::Size(40, 30));
}

// The merged response gives the colour response its share and the filter's
// response the rest, element by element.
TEST(StapleTracker, MergedResponseGivesColourItsShare) {
  cv::Mat cf(7, 9, CV_32F), colour(7, 9, CV_32F);
  cv::randu(cf, -1.0, 2.0);
  cv::randu(colour, 0.0, 1.0);
  for (double w : {vxt::StapleTrackerv2::DefaultStapleCfg().colour_weight, 0.8}) {
    vxt::StapleCfg cfg = vxt::StapleTrackerv2::DefaultStapleCfg();
    cfg.colour_weight = w;
    vxt::StapleTrackerv2 t(cfg);
    cv::Mat merged;
    t.MergeResponses(cf, colour, merged);
    cv::Mat a, b;
    cf.convertTo(a, CV_64F);
    colour.convertTo(b, CV_64F);
    const cv::Mat want = a * (1.0 - w) + b * w;
    cv::Mat got;
    merged.convertTo(got, CV_64F);
    EXPECT_LT(cv::norm(got, want, cv::NORM_INF), 1e-6) << "colour weight " << w;
  }
  EXPECT_DOUBLE_EQ(vxt::StapleTrackerv2::DefaultStapleCfg().colour_weight, 0.3);
}

TEST(StapleTracker, RefusedUpdateLearnsNothing) {
  stapletest::ExpectRefusedUpdateLearnsNothing<vxt::StapleTrackerv2>(1, false);
}

// The image sample is the patch of the last frame the models learnt from:
// a frame the confidence gate keeps from learning leaves it as it was.
TEST(StapleTracker, TheImageSampleIsThatOfTheLastLearnedFrame) {
  const cv::Mat first = stapletest::Textured(240, 320, 5);
  const cv::Rect_<double> box(120, 90, 60, 50);
  for (const int mode : {0, 2}) {
    SCOPED_TRACE(mode);
    vxt::StapleTrackerv2 t;
    t.confidence().set_mode(mode);
    ASSERT_EQ(t.Init(first, box), 0);
    cv::Mat learned;
    t.GetLastImageSample(learned);
    learned = learned.clone();
    cv::Rect_<double> out = box;
    float score = 0;
    for (int i = 1; i <= 3; ++i) {
      // Another picture altogether, so that any patch of it differs.
      const cv::Rect_<double> previous = out;
      ASSERT_EQ(t.Update(stapletest::Textured(240, 320, 5 + i), previous, out, score), 0);
    }
    cv::Mat sample;
    t.GetLastImageSample(sample);
    ASSERT_EQ(sample.size(), learned.size());
    // Mode 0 learns every frame; mode 2 none of the first 60.
    EXPECT_EQ(cv::norm(sample, learned, cv::NORM_INF) == 0, mode == 2);
  }
}

// The caller's matrix is filled in place only when it already has the
// sample's size and the frames' type; any other becomes a new matrix.
// A refusal's record names the kind of fault by its origin line.
TEST(StapleTracker, RefusalsAreRecordedUnderTheirOriginLines) {
  const cv::Mat image = stapletest::Textured(240, 320, 2);
  const int32_t saved = vxa::g_log_level;
  struct Case {
    const char* what;
    bool empty_image;
    cv::Rect_<double> box;
    int level;
    const char* record;  // empty: nothing is written
  } cases[] = {
      {"empty image", true, {10, 10, 40, 40}, 3, "E staple_tracker.cpp:0257:  invalid input box."},
      {"box outside", false, {300, 10, 40, 40}, 3, "E staple_tracker.cpp:0263:  invalid input box."},
      {"box too small", false, {10, 10, 5, 40}, 1, "E staple_tracker.cpp:0263:  invalid input box."},
      {"logging off", false, {300, 10, 40, 40}, 0, ""},
      {"accepted", false, {10, 10, 40, 40}, 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vxa::g_log_level = c.level;
    vxt::StapleTrackerv2 t;
    testing::internal::CaptureStderr();
    const int code = t.CheckInput(c.empty_image ? cv::Mat() : image, c.box);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, *c.record || c.level == 0 ? 34 : 0);
    if (*c.record) {
      EXPECT_NE(err.find(c.record), std::string::npos) << err;
    } else {
      EXPECT_EQ(err.find("staple_tracker.cpp"), std::string::npos) << err;
    }
  }
  vxa::g_log_level = saved;
}

TEST(StapleTracker, TheImageSampleReusesOnlyAMatchingMatrix) {
  const cv::Mat first = stapletest::Textured(240, 320, 5);
  vxt::StapleTrackerv2 t;
  ASSERT_EQ(t.Init(first, {120, 90, 60, 50}), 0);
  const cv::Size s = t.GetImageSampleSize();
  cv::Mat fresh;
  t.GetLastImageSample(fresh);
  ASSERT_EQ(fresh.size(), s);
  ASSERT_EQ(fresh.type(), CV_8UC3);
  struct Case {
    const char* what;
    cv::Size size;
    int type;
    bool reused;
  } cases[] = {
      {"matching", s, CV_8UC3, true},
      {"another type", s, CV_8UC1, false},
      {"another type, same bytes per row", cv::Size(s.width * 3, s.height), CV_8UC1, false},
      {"one row more", cv::Size(s.width, s.height + 1), CV_8UC3, false},
      {"one column more", cv::Size(s.width + 1, s.height), CV_8UC3, false},
      {"one column fewer", cv::Size(s.width - 1, s.height), CV_8UC3, false},
      {"empty", cv::Size(0, 0), CV_8UC3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cv::Mat out(c.size, c.type, cv::Scalar::all(1));
    const cv::Mat keep = out;  // holds the old buffer, so a new one cannot land on it
    t.GetLastImageSample(out);
    EXPECT_EQ(out.data == keep.data && !keep.empty(), c.reused);
    ASSERT_EQ(out.size(), s);
    ASSERT_EQ(out.type(), CV_8UC3);
    EXPECT_EQ(cv::norm(out, fresh, cv::NORM_INF), 0.0);
  }
}

// A box that fills the whole picture: the reported box is the image
// itself, with the size from before the scale step, and the scale step's
// size (which cannot grow past the picture) is kept one pixel short of it
// on each axis.
TEST(StapleTracker, ATargetFillingTheImageStaysOnePixelShortOfIt) {
  const cv::Mat image = stapletest::Textured(100, 120, 9);
  const cv::Rect_<double> whole(0, 0, 120, 100);
  vxt::StapleTrackerv2 t;
  ASSERT_EQ(t.Init(image, whole), 0);
  cv::Rect_<double> out;
  float score = 0;
  ASSERT_EQ(t.Track(image, whole, out, score), 0);
  EXPECT_EQ(out, whole);
  EXPECT_EQ(t.center(), cv::Point2f(60, 50));
  EXPECT_EQ(t.target_size(), cv::Size(119, 99));
  // The background follows the clipped size; the normalised sizes stay.
  EXPECT_EQ(t.bg_size(), cv::Size(227, 207));
  EXPECT_EQ(t.norm_bg_size(), cv::Size(157, 143));
  // The colour model's regions follow too: the foreground of 119 x 99.
  EXPECT_EQ(t.colour_estimator().fg_size(), cv::Size(97, 77));
}

// The centre found in a frame is where the next step starts from: after a
// shift of (4, 3) pixels the tracker's centre is the reported box's.
TEST(StapleTracker, TheFoundCentreIsKept) {
  const cv::Mat first = stapletest::Textured(240, 320, 3);
  const cv::Mat moved = Shifted(first, 4, 3);
  const cv::Rect_<double> box(120, 90, 48, 40);
  vxt::StapleTrackerv2 t;
  ASSERT_EQ(t.Init(first, box), 0);
  cv::Rect_<double> out;
  float score = -7.0f;
  ASSERT_EQ(t.Track(moved, box, out, score), 0);
  EXPECT_GT(score, 0.0f) << "a peaked response has a positive score";
  EXPECT_NEAR(out.x, 124, 1.5);
  EXPECT_NEAR(out.y, 93, 1.5);
  EXPECT_FLOAT_EQ(t.center().x, static_cast<float>(out.x + 0.5 * out.width));
  EXPECT_FLOAT_EQ(t.center().y, static_cast<float>(out.y + 0.5 * out.height));
}

// ReInit moves the target to the new box and keeps the patch sizes that
// Init fixed.
TEST(StapleTracker, ReInitTakesTheBoxAndKeepsThePatchSizes) {
  const cv::Mat image = stapletest::Textured(240, 320, 4);
  vxt::StapleTrackerv2 t;
  ASSERT_EQ(t.Init(image, {100, 80, 40, 40}), 0);
  ASSERT_EQ(t.ReInit(image, {150, 100, 60, 50}), 0);
  EXPECT_EQ(t.center(), cv::Point2f(180, 125));
  EXPECT_EQ(t.target_size(), cv::Size(60, 50));
  EXPECT_EQ(t.bg_size(), cv::Size(80, 80));
  EXPECT_EQ(t.norm_bg_size(), cv::Size(150, 150));
  EXPECT_EQ(t.norm_target_size(), cv::Size(75, 75));
}

// With a normalised area equal to the background's, the learnt patch is
// the picture's own pixels, and the image sample is its central 53 x 53:
// the 40 x 40 target and a third of the 20-pixel margin, 13 pixels in from
// the corner of the 80 x 80 window, which lies at (81, 61) for the centre
// (120, 100).
TEST(StapleTracker, TheImageSampleIsTheCentreOfTheLearntPatch) {
  const cv::Mat image = stapletest::Textured(240, 320, 6);
  vxt::StapleCfg cfg = vxt::StapleTrackerv2::DefaultStapleCfg();
  cfg.normalized_area = 80 * 80;
  vxt::StapleTrackerv2 t(cfg);
  ASSERT_EQ(t.Init(image, {100, 80, 40, 40}), 0);
  ASSERT_EQ(t.norm_bg_size(), cv::Size(80, 80));
  cv::Mat sample;
  t.GetLastImageSample(sample);
  ASSERT_EQ(sample.size(), cv::Size(53, 53));
  EXPECT_LE(cv::norm(sample, image(cv::Rect(94, 74, 53, 53)), cv::NORM_INF), 1.0);
}

// Both responses are sampled round the box the caller gives, not round the
// centre found last, and the colour search window is the normalised one
// taken back to image pixels: the frame moves by (12, 8), the caller's box
// by (8, 5), and the target is found (4, 3) from that box by the filter
// alone or with the colour's share. The colour response alone places it by
// its own window: the 79-pixel search window lies at (90, 67), its centre
// 1.5 pixels short of the box's on each axis, and the best of the 75 x 75
// means of the 149 x 149 patch (as OpenCV's resize and integral give them)
// is 5 normalised pixels right and 3 down of the middle: (2.67, 1.6).
TEST(StapleTracker, TheResponsesAreSampledRoundTheGivenBox) {
  const cv::Rect square(100, 80, 40, 40);
  const cv::Mat first = RedOnBlue(square);
  const cv::Mat moved = Shifted(first, 12, 8);
  const struct {
    double w;
    cv::Point2d found;
    double tolerance;
  } cases[] = {{0.0, {112, 88}, 1.0}, {0.3, {112, 88}, 1.0}, {1.0, {110.67, 86.6}, 0.8}};
  for (const auto& c : cases) {
    const double w = c.w;
    SCOPED_TRACE(::testing::Message() << "colour weight " << w);
    vxt::StapleCfg cfg = vxt::StapleTrackerv2::DefaultStapleCfg();
    cfg.colour_weight = w;
    cfg.scale_enabled = false;
    vxt::StapleTrackerv2 t(cfg);
    ASSERT_EQ(t.Init(first, square), 0);
    cv::Rect_<double> out;
    float score = 0;
    ASSERT_EQ(t.Track(moved, {108, 85, 40, 40}, out, score), 0);
    EXPECT_NEAR(out.x, c.found.x, c.tolerance);
    EXPECT_NEAR(out.y, c.found.y, c.tolerance);
  }
}

// Init a second time starts over: the model of the first picture is
// replaced, not blended, so the tracker follows the second picture as a
// fresh one does, and its colour model has forgotten the first picture's
// colours.
TEST(StapleTracker, ASecondInitStartsOver) {
  const cv::Rect square(100, 80, 40, 40);
  const cv::Mat red = RedOnBlue(square);
  const cv::Mat other = stapletest::Textured(240, 320, 13);
  vxt::StapleTrackerv2 again, fresh;
  ASSERT_EQ(again.Init(red, square), 0);
  ASSERT_EQ(again.Init(other, square), 0);
  ASSERT_EQ(fresh.Init(other, square), 0);
  const cv::Mat moved = Shifted(other, 4, 3);
  cv::Rect_<double> a, b;
  float sa = 0, sb = 0;
  ASSERT_EQ(again.Track(moved, square, a, sa), 0);
  ASSERT_EQ(fresh.Track(moved, square, b, sb), 0);
  EXPECT_EQ(a, b);
  EXPECT_EQ(sa, sb);
  cv::Mat map;
  again.colour_estimator().GetColourMap(red(cv::Rect(110, 90, 20, 20)), map);
  EXPECT_EQ(cv::countNonZero(map), 0) << "the first picture's red is in neither histogram";
}

// A later frame blends into the colour model: after a frame of one plain
// colour the first frame's target colour is still the foreground's.
TEST(StapleTracker, LaterFramesBlendIntoTheColourModel) {
  const cv::Rect square(100, 80, 40, 40);
  const cv::Mat red = RedOnBlue(square);
  vxt::StapleTrackerv2 t;
  ASSERT_EQ(t.Init(red, square), 0);
  cv::Rect_<double> out;
  float score = 0;
  ASSERT_EQ(t.Update(cv::Mat(240, 320, CV_8UC3, cv::Scalar(20, 200, 20)), square, out, score), 0);
  cv::Mat map;
  t.colour_estimator().GetColourMap(red(cv::Rect(110, 90, 20, 20)), map);
  EXPECT_GT(cv::mean(map)[0], 0.9);
}

TEST(StapleTrackerSequence, AtLeastAsGoodAsKcf) {
  for (const stapletest::PhotoCase& c : stapletest::kPhotoCases) {
    madeseq::Sequence s;
    ASSERT_NO_FATAL_FAILURE(stapletest::MakePhotoSequence(c, &s));
    vxt::StapleTrackerv2 t;
    const auto ours = stapletest::RunOn(t, s);
    ASSERT_EQ(ours.size(), s.truth.size()) << c.name;
    const std::vector<double> scores = stapletest::ScoreBesideOpenCv(s, ours);
    ASSERT_EQ(scores.size(), 6u) << c.name;
    madeseq::Report(c.name, scores);
    stapletest::ExpectAtLeastKcf(c.name, scores);
  }
}

}  // namespace
