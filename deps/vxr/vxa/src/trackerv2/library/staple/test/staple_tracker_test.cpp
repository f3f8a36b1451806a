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

#include "made_sequences.h"
#include "trackerv2/library/staple/staple_tracker.h"

namespace {

cv::Mat Textured(int rows, int cols, unsigned seed) {
  cv::Mat image(rows, cols, CV_8UC3);
  cv::RNG rng(seed);
  rng.fill(image, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(image, image, cv::Size(7, 7), 2.0);
  return image;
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
    ASSERT_EQ(t.Init(Textured(480, 640, 1), c.box), 0);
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
  const cv::Mat image = Textured(240, 320, 2);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  vxt::StapleTrackerv2 t;
  EXPECT_EQ(t.Init(image, {10, 10, 5, 40}), 1);
  EXPECT_EQ(t.Init(image, {300, 10, 40, 40}), 1);
  EXPECT_EQ(t.Init(image, {nan, 10, 40, 40}), 1);
  EXPECT_EQ(t.Init(cv::Mat(), {10, 10, 40, 40}), 1);
  // So elongated that the colour foreground has no width.
  EXPECT_EQ(t.Init(image, {10, 10, 6, 200}), 34);

  vxt::StapleCfg names = vxt::StapleTrackerv2::DefaultStapleCfg();
  names.translation.features.feature_types.push_back(vxt::kFeatureColorNames);
  names.translation.features.color_names_path = "/nonexistent/colour_names.txt";
  vxt::StapleTrackerv2 without_table(names);
  EXPECT_EQ(without_table.Init(image, {100, 80, 40, 40}), 34);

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

TEST(StapleTracker, RefusedUpdateLearnsNothing) {
  const cv::Mat first = Textured(240, 320, 3);
  cv::Mat moved;
  const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, 4, 0, 1, 3);
  cv::warpAffine(first, moved, shift, first.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
  const cv::Rect_<double> box(120, 90, 48, 40);
  vxt::StapleTrackerv2 plain, refused;
  ASSERT_EQ(plain.Init(first, box), 0);
  ASSERT_EQ(refused.Init(first, box), 0);
  cv::Rect_<double> out(1, 2, 3, 4);
  float score = -7.0f;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // An empty frame, a NaN box, a box off the image: each refused, nothing written.
  EXPECT_EQ(refused.Update(cv::Mat(), box, out, score), 1);
  EXPECT_EQ(refused.Update(moved, {nan, 90, 48, 40}, out, score), 1);
  EXPECT_EQ(refused.Update(moved, {300, 90, 48, 40}, out, score), 1);
  EXPECT_EQ(out, cv::Rect_<double>(1, 2, 3, 4));
  EXPECT_EQ(score, -7.0f);

  cv::Rect_<double> a, b;
  float sa = 0, sb = 0;
  ASSERT_EQ(plain.Update(moved, box, a, sa), 0);
  ASSERT_EQ(refused.Update(moved, box, b, sb), 0);
  EXPECT_EQ(a, b);
  EXPECT_EQ(sa, sb);
  // The shift of (4, 3) pixels is found.
  EXPECT_NEAR(a.x, box.x + 4, 1.5);
  EXPECT_NEAR(a.y, box.y + 3, 1.5);
}

std::vector<cv::Rect_<double>> RunStaple(const madeseq::Sequence& s) {
  vxt::StapleTrackerv2 t;
  std::vector<cv::Rect_<double>> out{s.truth[0]};
  if (t.Init(s.frames[0], s.truth[0]) != 0) return {};
  cv::Rect_<double> box = s.truth[0];
  for (size_t f = 1; f < s.frames.size(); ++f) {
    float score = 0;
    cv::Rect_<double> next;
    if (t.Update(s.frames[f], box, next, score) != 0) next = cv::Rect_<double>();
    out.push_back(next);
    if (next.area() > 0) box = next;
  }
  return out;
}

struct SequenceCase {
  const char* name;
  const char* target;
  const char* background;
  cv::Rect crop;
  double resize;
  bool distractor;
};

TEST(StapleTrackerSequence, AtLeastAsGoodAsKcf) {
  const SequenceCase cases[] = {
      {"cat", "chelsea.png", "grass.png", {0, 0, 390, 300}, 0.55, true},
      {"astronaut", "astronaut.png", "motorcycle_left.png", {20, 12, 345, 500}, 0.42, false},
      {"coffee", "coffee.png", "brick.png", {180, 60, 260, 220}, 0.5, false},
  };
  for (const SequenceCase& c : cases) {
    const cv::Mat photo = cv::imread(std::string(madeseq::kData) + c.target);
    cv::Mat bg = cv::imread(std::string(madeseq::kData) + c.background);
    ASSERT_FALSE(photo.empty()) << c.target;
    ASSERT_FALSE(bg.empty()) << c.background;
    if (bg.channels() == 1) cv::cvtColor(bg, bg, cv::COLOR_GRAY2BGR);
    cv::Mat target;
    cv::resize(photo(c.crop), target, cv::Size(), c.resize, c.resize);
    const madeseq::Sequence s = madeseq::MakeSequence(target, bg, 60, c.distractor, 0.15);
    const auto ours = RunStaple(s);
    ASSERT_EQ(ours.size(), s.truth.size()) << c.name;
    const auto csrt = madeseq::RunOpenCv(s, [] { return cv::TrackerCSRT::create(); });
    const auto kcf = madeseq::RunOpenCv(s, [] { return cv::TrackerKCF::create(); });
    const std::vector<double> scores = madeseq::OtbScores(s, {ours, csrt, kcf});
    ASSERT_EQ(scores.size(), 6u) << c.name;
    madeseq::Report(c.name, scores);
    EXPECT_GE(scores[0], scores[4] - 0.02) << c.name << ": success AUC below KCF";
    EXPECT_GE(scores[1], scores[5] - 0.02) << c.name << ": precision below KCF";
    EXPECT_GT(scores[0], 0.5) << c.name;
  }
}

}  // namespace
