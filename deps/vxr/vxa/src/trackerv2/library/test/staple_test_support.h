#pragma once

// What the tests of both Staple trackers share: a textured test frame, the
// refusal of unusable updates, and the made sequences of real photographs
// on which each tracker's boxes are scored with the OTB measures beside
// OpenCV's trackers.

#include <gtest/gtest.h>

#include <limits>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/tracking.hpp>
#include <string>
#include <vector>

#include "made_sequences.h"

namespace stapletest {

// Blurred uniform noise: texture everywhere, so every box has a peak.
inline cv::Mat Textured(int rows, int cols, unsigned seed) {
  cv::Mat image(rows, cols, CV_8UC3);
  cv::RNG rng(seed);
  rng.fill(image, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(image, image, cv::Size(7, 7), 2.0);
  return image;
}

// Two twins start on one textured frame; one is first handed an empty
// frame, a NaN box and a box off the image, each refused with 1 and with
// nothing written. On `steps` further frames, shifted by (4, 3) pixels,
// both must answer alike and find the shift (with `positive_score`, with a
// score above 0): a model that had learned from the refused calls would
// answer differently from the twin that never saw them.
template <typename Tracker>
void ExpectRefusedUpdateLearnsNothing(int steps, bool positive_score) {
  const cv::Mat first = Textured(240, 320, 3);
  cv::Mat moved;
  const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, 4, 0, 1, 3);
  cv::warpAffine(first, moved, shift, first.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
  const cv::Rect_<double> box(120, 90, 48, 40);
  Tracker plain, refused;
  ASSERT_EQ(plain.Init(first, box), 0);
  ASSERT_EQ(refused.Init(first, box), 0);
  cv::Rect_<double> out(1, 2, 3, 4);
  float score = -7.0f;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(refused.Update(cv::Mat(), box, out, score), 1);
  EXPECT_EQ(refused.Update(moved, {nan, 90, 48, 40}, out, score), 1);
  EXPECT_EQ(refused.Update(moved, {300, 90, 48, 40}, out, score), 1);
  EXPECT_EQ(out, cv::Rect_<double>(1, 2, 3, 4));
  EXPECT_EQ(score, -7.0f);

  for (int step = 0; step < steps; ++step) {
    cv::Rect_<double> a, b;
    float sa = 0, sb = 0;
    ASSERT_EQ(plain.Update(moved, box, a, sa), 0);
    ASSERT_EQ(refused.Update(moved, box, b, sb), 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(sa, sb);
    EXPECT_NEAR(a.x, box.x + 4, 1.5);
    EXPECT_NEAR(a.y, box.y + 3, 1.5);
    if (positive_score) {
      EXPECT_GT(sa, 0.0f);
    }
  }
}

// A crop of a photograph moving over another.
struct PhotoCase {
  const char* name;
  const char* target;
  const char* background;
  cv::Rect crop;
  double resize;
  bool distractor;
};

inline const PhotoCase kPhotoCases[] = {
    {"cat", "chelsea.png", "grass.png", {0, 0, 390, 300}, 0.55, true},
    {"astronaut", "astronaut.png", "motorcycle_left.png", {20, 12, 345, 500}, 0.42, false},
    {"coffee", "coffee.png", "brick.png", {180, 60, 260, 220}, 0.5, false},
};

// The 60 frames of a case, the target's size swinging by 15 percent.
inline void MakePhotoSequence(const PhotoCase& c, madeseq::Sequence* s) {
  const cv::Mat photo = cv::imread(std::string(madeseq::kData) + c.target);
  cv::Mat bg = cv::imread(std::string(madeseq::kData) + c.background);
  ASSERT_FALSE(photo.empty()) << c.target;
  ASSERT_FALSE(bg.empty()) << c.background;
  if (bg.channels() == 1) cv::cvtColor(bg, bg, cv::COLOR_GRAY2BGR);
  cv::Mat target;
  cv::resize(photo(c.crop), target, cv::Size(), c.resize, c.resize);
  *s = madeseq::MakeSequence(target, bg, 60, c.distractor, 0.15);
}

// The tracker's box on every frame, each result handed on as the next
// frame's box; a failed step gives an empty box and keeps the last one.
// Empty when Init refuses.
template <typename Tracker>
std::vector<cv::Rect_<double>> RunOn(Tracker& t, const madeseq::Sequence& s) {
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

// The OTB scores of our boxes, then of OpenCV's CSRT and KCF on the same
// frames, then of the `others`: [success AUC, precision at 20 px] each.
inline std::vector<double> ScoreBesideOpenCv(const madeseq::Sequence& s, const std::vector<cv::Rect_<double>>& ours,
                                             const std::vector<std::vector<cv::Rect_<double>>>& others = {}) {
  std::vector<std::vector<cv::Rect_<double>>> runs{ours,
                                                   madeseq::RunOpenCv<cv::TrackerCSRT>(s),
                                                   madeseq::RunOpenCv<cv::TrackerKCF>(s)};
  runs.insert(runs.end(), others.begin(), others.end());
  return madeseq::OtbScores(s, runs);
}

// `scores` of ScoreBesideOpenCv: ours may
// fall short of KCF by 0.02 at most and needs a success AUC over 0.5.
inline void ExpectAtLeastKcf(const char* name, const std::vector<double>& scores) {
  ASSERT_GE(scores.size(), 6u) << name;
  EXPECT_GE(scores[0], scores[4] - 0.02) << name << ": success AUC below KCF";
  EXPECT_GE(scores[1], scores[5] - 0.02) << name << ": precision below KCF";
  EXPECT_GT(scores[0], 0.5) << name;
}

}  // namespace stapletest
