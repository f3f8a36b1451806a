#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "covered_sequences.h"
#include "llog/log_capture.h"
#include "made_sequences.h"
#include "trackerv2/controller/longtermtracker/longterm_static_tracker.h"
#include "trackerv2/controller/longtermtracker/longterm_static_tracker_analysis.h"
#include "trackerv2/library/staple/staple_tracker.h"
#include "trackerv2/operations/exemplar_matcher.h"
#include "trackerv2/tracker_config.h"
#include "util/timelog.h"
#include "util/vxa_log.h"
#include "visualize/tracking_visualize.h"

namespace {

std::unique_ptr<vxa::LongtermTimelaspeTracker> NewTimelapse() {
  return std::make_unique<vxa::LongtermTimelaspeTracker>(std::make_shared<vxt::StapleTrackerv2>());
}

struct TimelapseAnyConfig : vxa::TrackerConfig {
  int GetTrackerSolution() override { return 21; }
};

class LogLevel {
 public:
  explicit LogLevel(vxa::VxaLogLevel level) : saved_(vxa::GetLogLevel()) { vxa::SetLogLevel(level); }
  ~LogLevel() { vxa::SetLogLevel(static_cast<vxa::VxaLogLevel>(saved_)); }

 private:
  int32_t saved_;
};

TEST(LongtermTimelapseTracker, RefusesEmptyImagesAndBoxesBelowFivePixels) {
  const coverseq::CoveredSequence s = coverseq::MakeCoveredSequence(coverseq::Cover::kBrickWall);
  ASSERT_FALSE(s.frames.empty());
  const cv::Rect_<double> box = s.truth[0];
  // 5 by 5 passes the tracker's own check; the algorithm then refuses it.
  struct Case {
    const char* what;
    cv::Mat image;
    cv::Rect_<double> box;
    int init;
    const char* message;
  };
  const Case cases[] = {
      {"no rows", cv::Mat(0, 640, CV_8UC3), box, 1, "Longterm object tracker init failed."},
      {"no columns", cv::Mat(480, 0, CV_8UC3), box, 1, "Longterm object tracker init failed."},
      {"width 4.99", s.frames[0], {box.x, box.y, 4.99, 40}, 1, "Target bbox is too small."},
      {"height 4.99", s.frames[0], {box.x, box.y, 40, 4.99}, 1, "Target bbox is too small."},
      {"5 by 5", s.frames[0], {box.x, box.y, 5, 5}, 1, "Failed to init tracker algorithm."},
      {"6 by 6", s.frames[0], {box.x, box.y, 6, 6}, 0, "Initialize LongtermTimelaspeTracker"},
  };
  for (const Case& c : cases) {
    crv::testing::LogCapture log;
    LogLevel level(vxa::kVxaLogInfo);
    auto t = NewTimelapse();
    EXPECT_EQ(t->Init(c.image, 0, c.box, "unknown"), c.init) << c.what;
    EXPECT_NE(log.Text().find(c.message), std::string::npos) << c.what << "\n" << log.Text();
  }

  auto t = NewTimelapse();
  EXPECT_EQ(t->SetParameter("anything", "at all"), 0);
  EXPECT_EQ(t->SetParameterFromObject(TimelapseAnyConfig()), 5);
  crv::testing::LogCapture log;
  LogLevel level(vxa::kVxaLogInfo);
  ASSERT_EQ(t->Init(s.frames[0], 0, box, "unknown"), 0);
  // The start leaves the position to the first update: still the zero box.
  EXPECT_EQ(t->GetTargetPosition(), cv::Rect_<double>());
  EXPECT_EQ(t->Update(cv::Mat(), 100, box), 1);
  EXPECT_EQ(t->Update(s.frames[1], 200, {box.x, box.y, 4.99, 50}), 1);
  EXPECT_EQ(t->Update(cv::Mat(0, 640, CV_8UC3), 250, box), 1);
  EXPECT_EQ(t->Update(cv::Mat(480, 0, CV_8UC3), 260, box), 1);
  EXPECT_EQ(t->Update(s.frames[1], 300, box), 0);
  const std::string text = log.Text();
  EXPECT_NE(text.find("Frame[0] Initialize LongtermTimelaspeTracker at 0 ms."), std::string::npos) << text;
  // Refused frames still count: the frame numbers are the advanced ones.
  EXPECT_NE(text.find("Frame[1] wrong image, tracker update failed."), std::string::npos) << text;
  EXPECT_NE(text.find("Frame[2] target too small, tracker update failed."), std::string::npos) << text;
  EXPECT_NE(text.find("Frame[3] wrong image, tracker update failed."), std::string::npos) << text;
  EXPECT_NE(text.find("Frame[4] wrong image, tracker update failed."), std::string::npos) << text;
  // A new start counts its frames from 0 again.
  ASSERT_EQ(t->Init(s.frames[0], 400, box, "unknown"), 0);
  EXPECT_EQ(t->Update(cv::Mat(), 500, box), 1);
  const std::string again = log.Text().substr(text.size());
  EXPECT_NE(again.find("Frame[0] Initialize LongtermTimelaspeTracker at 400 ms."), std::string::npos) << again;
  EXPECT_NE(again.find("Frame[1] wrong image, tracker update failed."), std::string::npos) << again;
}

// Drives the tracker the way its owner does: the last position is the next
// frame's hint.
struct TimelapseRun {
  std::vector<int> results;
  std::vector<cv::Rect_<double>> boxes;  // no area unless the result was 0
};

// Frame f is given the time stamp_ms(f).
TimelapseRun RunTimelapseAt(const coverseq::CoveredSequence& s, const std::function<long long(size_t)>& stamp_ms) {
  TimelapseRun run;
  auto t = NewTimelapse();
  EXPECT_EQ(t->Init(s.frames[0], stamp_ms(0), s.truth[0], "unknown"), 0);
  run.results.push_back(0);
  run.boxes.push_back(s.truth[0]);
  cv::Rect_<double> hint = s.truth[0];
  for (size_t f = 1; f < s.frames.size(); ++f) {
    const int r = t->Update(s.frames[f], stamp_ms(f), hint);
    const cv::Rect_<double> at = t->GetTargetPosition();
    if (r == 3) {
      EXPECT_EQ(at, hint) << "frame " << f;
    }
    run.results.push_back(r);
    run.boxes.push_back(r == 0 ? at : cv::Rect_<double>());
    if (r == 0 || r == 3) hint = at;
  }
  return run;
}

TimelapseRun RunTimelapse(const coverseq::CoveredSequence& s, long long step_ms) {
  return RunTimelapseAt(s, [step_ms](size_t f) { return static_cast<long long>(f) * step_ms; });
}

TEST(LongtermTimelapseTracker, DecidesOnlyOnAnalysisFramesAndGivesUpAfterTheTimeLimit) {
  // A black (covered-lens) stretch from frame 40: the first frame judged
  // lost must be an analysis frame (19, 25, 31, ...: one in six after the
  // twenty warm-up samples), the ones between return 3, and once the loss
  // lasted beyond four seconds the unrecovered analysis frames return 2.
  const coverseq::CoveredSequence s =
      coverseq::MakeCoveredSequence(coverseq::Cover::kCoveredLens, coverseq::AstronautCrop(), 140, 40, 60);
  ASSERT_FALSE(s.frames.empty());
  const long long step = 200;
  const TimelapseRun run = RunTimelapse(s, step);
  int first_bad = -1;
  for (size_t f = 0; f < run.results.size(); ++f) {
    if (f < 40) {
      EXPECT_EQ(run.results[f], 0) << "frame " << f;
      continue;
    }
    if (run.results[f] != 0 && first_bad < 0) first_bad = static_cast<int>(f);
  }
  ASSERT_GE(first_bad, 40);
  EXPECT_EQ(first_bad % 6, 1) << first_bad;
  EXPECT_EQ(run.results[static_cast<size_t>(first_bad)], 3);
  int gave_up = 0;
  for (int f = first_bad + 1; f < 100; ++f) {
    const int r = run.results[static_cast<size_t>(f)];
    if (f % 6 != 1) {
      EXPECT_EQ(r, 3) << "frame " << f;
    } else if (static_cast<long long>(f - first_bad + 6) * step > 4000) {
      // The last good analysis was at most six frames before the loss.
      EXPECT_TRUE(r == 2 || r == 3) << "frame " << f;
      gave_up += r == 2;
    }
    if (f - first_bad < 4000 / step - 6) {
      EXPECT_NE(r, 2) << "frame " << f;
    }
  }
  EXPECT_GT(gave_up, 0);
  // The lens opens at frame 100: the target is found again at an analysis
  // frame soon after.
  int back = -1;
  for (size_t f = 100; f < run.results.size() && back < 0; ++f)
    if (run.results[f] == 0) back = static_cast<int>(f);
  ASSERT_GE(back, 100);
  EXPECT_EQ(back % 6, 1);
  EXPECT_LE(back, 100 + 24);
}

// The track ends when a loss has lasted more than four seconds since the
// last good analysis: an unrecovered analysis frame exactly 4000 ms after it
// still answers 3, the next one 2.
TEST(LongtermTimelapseTracker, ALossOfExactlyTheTimeLimitIsNotYetTheEnd) {
  const coverseq::CoveredSequence s =
      coverseq::MakeCoveredSequence(coverseq::Cover::kCoveredLens, coverseq::AstronautCrop(), 100, 40, 60);
  ASSERT_FALSE(s.frames.empty());
  const TimelapseRun even = RunTimelapse(s, 200);
  size_t first_bad = 40;
  while (first_bad < even.results.size() && even.results[first_bad] == 0) ++first_bad;
  ASSERT_LT(first_bad + 18, even.results.size());
  ASSERT_EQ(first_bad % 6, 1u);
  // The analysis before the loss was the last good one: from it, 18 frames
  // (three analyses) take exactly 4000 ms.
  const size_t good = first_bad - 6;
  const TimelapseRun timed = RunTimelapseAt(s, [good](size_t f) -> long long {
    return f <= good ? 200 * static_cast<long long>(f)
                     : 200 * static_cast<long long>(good) + static_cast<long long>(f - good) * 4000 / 18;
  });
  ASSERT_EQ(timed.results[first_bad], 3);
  EXPECT_EQ(timed.results[good + 12], 3);
  EXPECT_EQ(timed.results[good + 18], 3);
  EXPECT_EQ(timed.results[good + 19], 3);
  EXPECT_EQ(timed.results[good + 24], 2);
}

// A recovery is a good frame: when the lens is covered again right after
// the target was found, the four seconds run from the recovery, not from
// the last good frame before the first loss.
TEST(LongtermTimelapseTracker, TheTimeLimitRunsFromTheRecovery) {
  const coverseq::CoveredSequence once =
      coverseq::MakeCoveredSequence(coverseq::Cover::kCoveredLens, coverseq::AstronautCrop(), 140, 40, 60);
  ASSERT_FALSE(once.frames.empty());
  // Frames 0 to 103 (covered 40 to 99), then the covered stretch again.
  coverseq::CoveredSequence twice;
  for (size_t f = 0; f < 104; ++f) {
    twice.frames.push_back(once.frames[f]);
    twice.truth.push_back(once.truth[f]);
  }
  for (size_t f = 40; f < 100; ++f) {
    twice.frames.push_back(once.frames[f]);
    twice.truth.push_back(once.truth[f]);
  }
  const long long step = 200;
  const TimelapseRun run = RunTimelapse(twice, step);
  size_t back = 100;
  while (back < 104 && run.results[back] != 0) ++back;
  ASSERT_LT(back, 104u) << "found again once the lens opens";
  size_t lost_again = 104;
  while (lost_again < run.results.size() && run.results[lost_again] == 0) ++lost_again;
  ASSERT_LT(lost_again, run.results.size()) << "lost again under the second cover";
  for (size_t f = lost_again; f < run.results.size(); ++f) {
    // The last good frame is at least the recovery.
    if (static_cast<long long>(f - back) * step <= 4000) EXPECT_NE(run.results[f], 2) << "frame " << f;
  }
  EXPECT_EQ(run.results.back(), 2);
}

// A track whose first analysis already finds the target lost: the camera's
// first nineteen frames after the start are empty, so the ring fills only
// with every sixth frame and the first analysis comes at frame 133, when
// the algorithm has long learnt from frames of its own (it learns from its
// 60th step on); the lens is covered from frame 85. The frames carry clock
// time stamps 25 ms apart. The four seconds of the time limit run from the
// start, as no analysis was good before the loss: the analyses up to frame
// 157 (3925 ms after the start) keep looking, frame 163 (4075 ms) ends the
// track. A second start, ten minutes after the first track, is timed from
// its own start, not from the first track's last good analysis.
TEST(LongtermTimelapseTracker, ALossAtTheFirstAnalysisIsTimedFromTheStart) {
  const coverseq::CoveredSequence s =
      coverseq::MakeCoveredSequence(coverseq::Cover::kCoveredLens, coverseq::AstronautCrop(), 170, 85, 100);
  ASSERT_FALSE(s.frames.empty());
  auto t = NewTimelapse();
  for (const long long start : {1767300000000LL, 1767300600000LL}) {
    SCOPED_TRACE(start);
    crv::testing::LogCapture log;
    LogLevel level(vxa::kVxaLogInfo);
    ASSERT_EQ(t->Init(s.frames[0], start, s.truth[0], "unknown"), 0);
    cv::Rect_<double> hint = s.truth[0];
    std::vector<int> results(1, 0);
    for (int f = 1; f < 170; ++f) {
      const int r = t->Update(f < 20 ? cv::Mat() : s.frames[static_cast<size_t>(f)], start + 25LL * f, hint);
      if (r == 0 || r == 3) hint = t->GetTargetPosition();
      results.push_back(r);
    }
    for (int f = 1; f < 20; ++f) EXPECT_EQ(results[static_cast<size_t>(f)], 1) << f;
    for (int f = 20; f < 133; ++f) EXPECT_EQ(results[static_cast<size_t>(f)], 0) << f;
    for (int f = 133; f < 163; ++f) EXPECT_EQ(results[static_cast<size_t>(f)], 3) << f;
    EXPECT_EQ(results[163], 2);
    const std::string text = log.Text();
    EXPECT_NE(text.find("Frame[133] Start recovering at"), std::string::npos) << text;
    EXPECT_NE(text.find("Frame[163] Track finish at"), std::string::npos) << text;
    EXPECT_NE(text.find("current interval = 4075 ms."), std::string::npos) << text;
  }
}

// A Staple tracker that stays on the box it is given and learns from every
// frame, so that each sample of the time-lapse tracker is the frame's patch
// at the start box: the samples, and with them every score, follow the
// frames the test paints.
class TimelapseLearningStaple : public vxt::StapleTrackerv2 {
 public:
  TimelapseLearningStaple() : vxt::StapleTrackerv2(Cfg()) {}
  static vxt::StapleCfg Cfg() {
    vxt::StapleCfg cfg = vxt::StapleTrackerv2::DefaultStapleCfg();
    cfg.scale.scale_step = 1.005;
    return cfg;
  }
  int Update(const cv::Mat& image, const cv::Rect_<double>& box, cv::Rect_<double>& result, float& score) override {
    if (CheckInput(image, box) != 0) return 1;
    result = box;
    score = 1.0f;
    ModelUpdate(image, false);
    return 0;
  }
};

class TimelapseOnLearningStaple : public vxa::LongtermTimelaspeTracker {
 public:
  TimelapseOnLearningStaple() : vxa::LongtermTimelaspeTracker(nullptr) {
    ReplaceAlgorithm(std::make_shared<TimelapseLearningStaple>());
  }
};

// Blurred normal noise of seed `seed` (plus `mix` times that of seed + 100)
// as a brightness factor around 0.65, its spread scaled by `amp`.
cv::Mat TimelapseTexture(int seed, double amp, double mix) {
  cv::Mat n(480, 640, CV_32F), o(480, 640, CV_32F);
  cv::RNG a(seed), b(seed + 100);
  a.fill(n, cv::RNG::NORMAL, 0.0, 1.0);
  b.fill(o, cv::RNG::NORMAL, 0.0, 1.0);
  n = n + mix * o;
  cv::GaussianBlur(n, n, cv::Size(0, 0), 2.0);
  cv::Scalar m, d;
  cv::meanStdDev(n, m, d);
  n = (n - m[0]) / d[0];
  return 0.65 + amp * 0.12 * n;
}

// The texture in colour `top` above row `split` and `bottom` below it:
// brightness alone changes, so every pixel keeps its colour's hue and
// saturation bin.
cv::Mat TimelapsePaint(const cv::Mat& texture, const cv::Vec3f& top, const cv::Vec3f& bottom, int split) {
  cv::Mat out(texture.size(), CV_8UC3);
  for (int y = 0; y < out.rows; ++y)
    for (int x = 0; x < out.cols; ++x) {
      const float l = std::min(1.0f, std::max(0.25f, texture.at<float>(y, x)));
      const cv::Vec3f& c = y < split ? top : bottom;
      out.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<uchar>(c[0] * l), cv::saturate_cast<uchar>(c[1] * l),
                                          cv::saturate_cast<uchar>(c[2] * l));
    }
  return out;
}

// A recovery decided by the second rule, the colours only half back (the
// last colour correlation 0.69, not above 0.85). The start is a yellow
// texture; from frame 20 a texture of its own mixed with another (still
// yellow, so never lost) fills the ring; from frame 145 it turns dark blue,
// and the third such sample (frame 157) starts the recovery. At frame 163
// the patch is half yellow, half blue, with a stronger texture: either the
// start's texture, which the reference alone vouches for (reference score
// 0.49: not above 0.5, but above 0.8 of its mean; recent score below 0.8 of
// its mean); or the ring's, which the recent samples alone vouch for
// (reference score 0.36, under 0.8 of its mean; recent 0.50, above 0.8 of
// its mean); or one further off, whose reference score 0.26 is not above
// 0.3 and does not recover.
TEST(LongtermTimelapseTracker, ARecoveryOnHalfTheColoursNeedsTheReferenceOrTheRecentSamples) {
  const cv::Vec3f yellow(0, 220, 220), blue(200, 40, 0);
  const cv::Mat start = TimelapsePaint(TimelapseTexture(1, 1.0, 0.0), yellow, yellow, 0);
  struct Case {
    const char* what;
    double ring_mix, found_amp, found_mix;
    int result;
  };
  const Case cases[] = {
      {"the reference vouches", 0.8, 4.0, 0.0, 0},
      {"the recent samples vouch", 0.8, 4.0, 0.8, 0},
      {"neither", 0.5, 2.0, 1.0, 3},
  };
  const cv::Rect_<double> box(275, 185, 90, 110);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const cv::Mat ring_texture = TimelapseTexture(1, 1.0, c.ring_mix);
    const cv::Mat ring = TimelapsePaint(ring_texture, yellow, yellow, 0);
    const cv::Mat dark = TimelapsePaint(ring_texture, blue, blue, 0);
    const cv::Mat found = TimelapsePaint(TimelapseTexture(1, c.found_amp, c.found_mix), yellow, blue, 240);
    TimelapseOnLearningStaple t;
    ASSERT_EQ(t.Init(start, 0, box, "unknown"), 0);
    for (int f = 1; f < 163; ++f) {
      const int r = t.Update(f < 20 ? start : f < 145 ? ring : dark, 200LL * f, box);
      ASSERT_EQ(r, f < 157 ? 0 : 3) << f;
    }
    const int r = t.Update(found, 200LL * 163, box);
    const auto& ref = t.ref_corr_list().back();
    const auto& recent = t.recent_corr_list().back();
    // The first rule does not decide, nor do the colour and texture tests.
    EXPECT_LE(t.hsv_corr_list().back(), 0.85f);
    EXPECT_GT(t.sample(19).strength, 0.8 * t.sample(0).strength);
    EXPECT_LE(ref.score, 0.5);
    if (c.result == 0) {
      EXPECT_GT(ref.score, 0.3);
      // One of the two alone, by a margin.
      const bool by_reference = ref.score > ref.mean * 0.8;
      const bool by_recent = recent.score > recent.mean * 0.8;
      EXPECT_NE(by_reference, by_recent);
      EXPECT_LE(by_reference ? ref.score : recent.score, 1.25 * (by_reference ? ref.mean : recent.mean));
    }
    EXPECT_EQ(r, c.result) << "ref " << ref.score << "/" << ref.mean << " recent " << recent.score << "/" << recent.mean;
  }
}

// The tracker of the test above with scripted correlation scores: every
// analysis frame before the last gives the reference and each recent sample
// `before`; the last gives the reference `ref_last` and each recent sample
// `recent_last`.
class TimelapseScriptedScores : public TimelapseOnLearningStaple {
 public:
  TimelapseScriptedScores(int last, float before, float ref_last, float recent_last)
      : last_(last), before_(before), ref_last_(ref_last), recent_last_(recent_last) {}

 protected:
  float CorrScore(const vxa::HistExemplar&, const vxa::HistExemplar& b) override {
    // The reference comes after the three recent samples of its frame.
    if (&b == &reference_sample()) return analysis_++ == last_ ? ref_last_ : before_;
    return analysis_ == last_ ? recent_last_ : before_;
  }

 private:
  int analysis_ = 0;
  const int last_;
  const float before_, ref_last_, recent_last_;
};

// The second recovery rule when a score is exactly 0.8 of its running mean:
// not above it, so that alone does not recover. The scores are dyadic: 24
// analysis frames (19, 25, ..., 157) at 121/256 and then 0.375 make a mean
// of 0.46875, whose 0.8 is 0.375 in double. The frames are those of the
// test above whose start's texture comes back at frame 163, so the colour
// and texture tests pass, the first rule does not decide and the reference
// score is above 0.3 and not above 0.5; the other score is well under 0.8 of
// its mean. A score one step of 2^-10 above the tie recovers.
TEST(LongtermTimelapseTracker, AScoreOfExactlyItsMeansShareDoesNotRecover) {
  const cv::Vec3f yellow(0, 220, 220), blue(200, 40, 0);
  const cv::Mat start = TimelapsePaint(TimelapseTexture(1, 1.0, 0.0), yellow, yellow, 0);
  const cv::Mat ring_texture = TimelapseTexture(1, 1.0, 0.8);
  const cv::Mat ring = TimelapsePaint(ring_texture, yellow, yellow, 0);
  const cv::Mat dark = TimelapsePaint(ring_texture, blue, blue, 0);
  const cv::Mat found = TimelapsePaint(TimelapseTexture(1, 4.0, 0.0), yellow, blue, 240);
  const cv::Rect_<double> box(275, 185, 90, 110);
  const float before = 121.0f / 256.0f, tie = 0.375f, above = 0.375f + 1.0f / 1024.0f;
  struct Case {
    const char* what;
    float ref_last, recent_last;
    bool ref_tied;  // else the recent score is the tied (or just above) one
    int result;
  };
  const Case cases[] = {
      {"the reference ties", tie, 0.25f, true, 3},
      {"the reference is just above", above, 0.25f, true, 0},
      {"the recent samples tie", 0.3125f, tie, false, 3},
      {"the recent samples are just above", 0.3125f, above, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TimelapseScriptedScores t(24, before, c.ref_last, c.recent_last);
    ASSERT_EQ(t.Init(start, 0, box, "unknown"), 0);
    for (int f = 1; f < 163; ++f) {
      const int r = t.Update(f < 20 ? start : f < 145 ? ring : dark, 200LL * f, box);
      ASSERT_EQ(r, f < 157 ? 0 : 3) << f;
    }
    const int r = t.Update(found, 200LL * 163, box);
    ASSERT_EQ(t.ref_corr_list().size(), 25u);
    const auto& ref = t.ref_corr_list().back();
    const auto& recent = t.recent_corr_list().back();
    EXPECT_EQ(ref.score, static_cast<double>(c.ref_last));
    EXPECT_EQ(recent.score, static_cast<double>(c.recent_last));
    // Every other clause of the rule is settled.
    EXPECT_LE(t.hsv_corr_list().back(), 0.85f);
    float hsv_sum = 0.0f;
    for (float v : t.hsv_corr_list()) hsv_sum += v;
    EXPECT_GT(hsv_sum / static_cast<float>(t.hsv_corr_list().size()), 0.5f);
    float grad_sum = 0.0f;
    for (int k = 0; k < 10; ++k) grad_sum += static_cast<float>(t.sample(k).strength);
    EXPECT_GT(t.sample(19).strength, static_cast<double>(grad_sum / 10.0f) * 0.8);
    EXPECT_GT(ref.score, 0.3);
    EXPECT_LE(ref.score, 0.5);
    const auto& decides = c.ref_tied ? ref : recent;
    const auto& other = c.ref_tied ? recent : ref;
    EXPECT_LT(other.score, other.mean * 0.8 - 0.01);
    if (c.result == 3) {
      EXPECT_EQ(decides.mean, 0.46875);
      EXPECT_EQ(decides.score, decides.mean * 0.8);
    } else {
      EXPECT_GT(decides.score, decides.mean * 0.8);
    }
    EXPECT_EQ(r, c.result);
  }
}

// The colour histogram of a patch as hue and saturation bins of 30 and 43
// (6 by 6) plus one bin for the pixels darker than 30, from OpenCV's own HSV
// conversion; `edge` counts the pixels whose hue or saturation sits on a bin
// boundary, where a rounding may put them either side.
struct TimelapseHist {
  cv::Mat bins;
  int edge = 0;
};
TimelapseHist TimelapseOracleHist(const cv::Mat& bgr) {
  cv::Mat f, hsv;
  bgr.convertTo(f, CV_32FC3);
  cv::cvtColor(f, hsv, cv::COLOR_BGR2HSV);  // H in degrees, S in 0..1, V as given
  TimelapseHist out;
  out.bins = cv::Mat::zeros(1, 37, CV_32FC1);
  const auto near_edge = [](double q) { return std::fabs(q - std::round(q)) < 1e-3; };
  for (int y = 0; y < hsv.rows; ++y) {
    for (int x = 0; x < hsv.cols; ++x) {
      const cv::Vec3f p = hsv.at<cv::Vec3f>(y, x);
      const double h = p[0] / 2.0, s = p[1] * 255.0, v = p[2];
      int bin = 36;
      if (v >= 30.0) {
        bin = static_cast<int>(h / 30.0) * 6 + static_cast<int>(s / 43.0);
        out.edge += near_edge(h / 30.0) || near_edge(s / 43.0);
      }
      out.bins.at<float>(0, bin) += 1.0f;
    }
  }
  return out;
}

// A whitened grey patch from OpenCV's grey conversion; a patch of one grey
// level stays all zero.
cv::Mat TimelapseOracleFeature(const cv::Mat& bgr) {
  cv::Mat f, grey;
  bgr.convertTo(f, CV_32FC3);
  cv::cvtColor(f, grey, cv::COLOR_BGR2GRAY);
  cv::Scalar mean, dev;
  cv::meanStdDev(grey, mean, dev);
  if (dev[0] < 1e-3) return cv::Mat::zeros(grey.size(), CV_32FC1);
  return (grey - mean[0]) / dev[0];
}

// The best cross-correlation of b with a over shifts of a's own size around
// the alignment (a moved by -w/2 .. w - 1 - w/2 columns and likewise rows),
// at least 0, per pixel of the patch: OpenCV's template match on a padded.
double TimelapseOracleCorr(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat padded;
  cv::copyMakeBorder(a, padded, a.rows / 2, a.rows - 1 - a.rows / 2, a.cols / 2, a.cols - 1 - a.cols / 2,
                     cv::BORDER_CONSTANT, cv::Scalar(0));
  cv::Mat r;
  cv::matchTemplate(padded, b, r, cv::TM_CCORR);
  double best = 0;
  cv::minMaxLoc(r, nullptr, &best);
  return std::max(best, 0.0) / (a.rows * a.cols);
}

double TimelapseCap(double v) { return v > 0.6 ? static_cast<double>(0.6f) : v; }

// Follows the appearance bookkeeping through a covered-lens sequence and
// checks every sample and every decision against its own reckoning: the
// colour histogram, its correlation with the start's histogram (the last 8
// kept), the whitened grey patch; on each analysis frame (19, 25, 31, ...)
// the capped correlations of the newest sample with the reference and with
// samples 0, 5 and 10, their running means, and the loss and recovery rules
// applied to those values.
struct TimelapseFollowed {
  int losses = 0, recoveries = 0, ends = 0;
  // Analysis frames whose uncapped correlations of the newest sample with
  // samples 0, 1, 5 and 10 all stay below the cap and differ from one
  // another.
  int telling = 0;
};

// A tracker used before is started afresh; its colour correlations carry
// over the start.
void FollowTimelapse(vxa::LongtermTimelaspeTracker* t, const coverseq::CoveredSequence& s, TimelapseFollowed& out) {
  std::vector<float> hsv_window = t->hsv_corr_list();
  crv::testing::LogCapture log;
  LogLevel level(vxa::kVxaLogInfo);
  size_t logged = 0;
  int tries = 0;
  // The progress lines of frame f's step.
  const auto said = [&](const std::string& line) {
    const std::string text = log.Text().substr(logged);
    EXPECT_NE(text.find(line), std::string::npos) << "want " << line << " in\n" << text;
  };
  const long long step = 200;
  ASSERT_EQ(t->Init(s.frames[0], 0, s.truth[0], "unknown"), 0);
  ASSERT_EQ(t->sample_count(), 1);
  const TimelapseHist reference = TimelapseOracleHist(t->sample(0).sample);
  // The reference is the start's sample for good, not the slot it came from.
  const cv::Mat reference_patch = t->sample(0).sample.clone();
  const cv::Mat reference_feature = t->sample(0).feature.clone();
  ASSERT_EQ(t->reference_hist().cols, 37);
  EXPECT_LE(cv::norm(t->reference_hist(), reference.bins, cv::NORM_L1), 2.0 * reference.edge);
  EXPECT_EQ(t->reference_hist().at<float>(0, 36), reference.bins.at<float>(0, 36));
  bool recovering = false;
  long long last_good = 0;
  std::vector<double> ref_scores, recent_scores;
  int losses = 0, recoveries = 0, ends = 0;
  cv::Rect_<double> hint = s.truth[0];
  for (size_t f = 0; f < s.frames.size(); ++f) {
    SCOPED_TRACE(f);
    const long long now = static_cast<long long>(f) * step;
    int r = 0;
    if (f > 0) {
      logged = log.Text().size();
      r = t->Update(s.frames[f], now, hint);
      ASSERT_TRUE(r == 0 || r == 2 || r == 3) << r;
      if (r == 3) EXPECT_EQ(t->GetTargetPosition(), hint) << "while lost, the position is the box given";
      if (r == 0 || r == 3) hint = t->GetTargetPosition();
    }
    const bool sampled = f < 20 || f % 6 == 1;
    const size_t analyses = ref_scores.size();
    if (!sampled) {
      EXPECT_EQ(r, recovering ? 3 : 0);
      EXPECT_EQ(t->ref_corr_list().size(), analyses);
      continue;
    }
    const int count = t->sample_count();
    ASSERT_EQ(count, std::min<int>(static_cast<int>(f) + 1, 20));
    const vxa::HistExemplar& newest = t->sample(count - 1);
    const TimelapseHist h = TimelapseOracleHist(newest.sample);
    ASSERT_EQ(t->hist().cols, 37);
    EXPECT_LE(cv::norm(t->hist(), h.bins, cv::NORM_L1), 2.0 * h.edge) << "histogram of the newest sample";
    // Value is a whole grey level: the dark bin is exact.
    EXPECT_EQ(t->hist().at<float>(0, 36), h.bins.at<float>(0, 36));
    // Both histograms are checked against ours above; the correlation of
    // the two is OpenCV's.
    const float corr =
        f == 0 ? 1.0f : static_cast<float>(cv::compareHist(t->reference_hist(), t->hist(), cv::HISTCMP_CORREL));
    if (hsv_window.size() == 8) hsv_window.erase(hsv_window.begin());
    hsv_window.push_back(corr);
    ASSERT_EQ(t->hsv_corr_list().size(), hsv_window.size());
    for (size_t k = 0; k < hsv_window.size(); ++k)
      EXPECT_NEAR(t->hsv_corr_list()[k], hsv_window[k], 1e-5) << k;
    {
      // Up to a grey level apart from OpenCV's grey conversion.
      cv::Scalar mean, dev;
      cv::Mat grey;
      cv::cvtColor(newest.sample, grey, cv::COLOR_BGR2GRAY);
      cv::meanStdDev(grey, mean, dev);
      EXPECT_LE(cv::norm(newest.feature, TimelapseOracleFeature(newest.sample), cv::NORM_INF),
                1e-2 + (dev[0] > 1e-3 ? 1.0 / dev[0] : 0.0));
    }
    if (count < 20) {
      EXPECT_EQ(r, 0);
      EXPECT_TRUE(t->ref_corr_list().empty());
      continue;
    }
    // An analysis frame.
    EXPECT_EQ(cv::norm(t->reference_sample().sample, reference_patch, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(t->reference_sample().feature, reference_feature, cv::NORM_INF), 0.0);
    const auto c = [&](const vxa::HistExemplar& other) { return TimelapseOracleCorr(newest.feature, other.feature); };
    {
      const double v[] = {c(t->sample(0)), c(t->sample(1)), c(t->sample(5)), c(t->sample(10))};
      bool telling = true;
      for (int i = 0; i < 4; ++i) {
        telling = telling && v[i] < 0.59;
        for (int j = 0; j < i; ++j) telling = telling && std::fabs(v[i] - v[j]) > 0.005;
      }
      out.telling += telling;
    }
    const double ref = TimelapseCap(c(t->reference_sample()));
    const double recent =
        (TimelapseCap(c(t->sample(0))) + TimelapseCap(c(t->sample(5))) + TimelapseCap(c(t->sample(10)))) / 3.0;
    ref_scores.push_back(ref);
    recent_scores.push_back(recent);
    ASSERT_EQ(t->ref_corr_list().size(), ref_scores.size());
    ASSERT_EQ(t->recent_corr_list().size(), recent_scores.size());
    const auto& ref_last = t->ref_corr_list().back();
    const auto& recent_last = t->recent_corr_list().back();
    EXPECT_NEAR(ref_last.score, ref, 2e-4);
    EXPECT_NEAR(recent_last.score, recent, 2e-4);
    double ref_mean = 0, recent_mean = 0;
    for (size_t k = 0; k < ref_scores.size(); ++k) ref_mean += ref_scores[k], recent_mean += recent_scores[k];
    EXPECT_NEAR(ref_last.mean, ref_mean / ref_scores.size(), 2e-4);
    EXPECT_NEAR(recent_last.mean, recent_mean / recent_scores.size(), 2e-4);
    // The rules, on the tracker's own values (a tie would be luck).
    double grad_mean = 0;
    for (int k = 0; k < 10; ++k) grad_mean += t->sample(k).strength;
    grad_mean /= 10;
    const double newest_grad = newest.strength;
    double hsv_mean = 0;
    for (float v : t->hsv_corr_list()) hsv_mean += v;
    hsv_mean /= static_cast<double>(t->hsv_corr_list().size());
    if (!recovering) {
      const bool lost = hsv_mean < 0.7 && (grad_mean * 0.6 > newest_grad || recent_last.mean * 0.5 > recent_last.score);
      EXPECT_EQ(r, lost ? 3 : 0) << "hsv " << hsv_mean << " grad " << grad_mean << " newest " << newest_grad;
      if (lost) {
        said("Frame[" + std::to_string(f) + "] Start recovering at " + std::to_string(now) + " ms...\n");
        tries = 1;
      }
      recovering = lost;
      losses += lost;
      if (!lost) last_good = now;
      continue;
    }
    const bool back = t->hsv_corr_list().back() > 0.85 ||
                      (hsv_mean > 0.5 && newest_grad > grad_mean * 0.8 && ref_last.score > 0.3 &&
                       (ref_last.score > 0.5 || ref_last.score > ref_last.mean * 0.8 ||
                        recent_last.score > recent_last.mean * 0.8));
    const int want = back ? 0 : (now - last_good > 4000 ? 2 : 3);
    EXPECT_EQ(r, want) << "hsv " << hsv_mean << " last " << t->hsv_corr_list().back() << " ref " << ref_last.score
                       << "/" << ref_last.mean << " recent " << recent_last.score << "/" << recent_last.mean;
    const std::string frame = "Frame[" + std::to_string(f) + "] ";
    if (back) {
      said(frame + "Recovered at " + std::to_string(tries) + " times at " + std::to_string(now) + " ms.\n");
    } else {
      ++tries;
      said(frame + "Try to recover for " + std::to_string(tries) + " times at " + std::to_string(now) + " ms.\n");
    }
    if (want == 2) {
      said(frame + "Track finish at " + std::to_string(now) + " ms.\n");
      said("current interval = " + std::to_string(now - last_good) + " ms.\n");
    }
    if (back) {
      recovering = false;
      last_good = now;
      ++recoveries;
    }
    ends += want == 2;
  }
  out.losses = losses;
  out.recoveries = recoveries;
  out.ends = ends;
}

// A target that turns a little from frame to frame: its samples grow less
// alike with their age, so each correlation of the newest one tells which
// sample it was taken with.
coverseq::CoveredSequence TimelapseTurningTarget(int frames) {
  coverseq::CoveredSequence s;
  const cv::Mat crop = coverseq::AstronautCrop();
  cv::Mat bg = cv::imread(std::string(coverseq::kPhotos) + "grass.png");
  if (crop.empty() || bg.empty()) return s;
  cv::resize(bg, bg, cv::Size(640, 480));
  for (int f = 0; f < frames; ++f) {
    const cv::Rect box(200 + f, 180, crop.cols, crop.rows);
    const cv::Mat turn =
        cv::getRotationMatrix2D(cv::Point2f(crop.cols / 2.0f, crop.rows / 2.0f), 1.5 * f, 1.0);
    cv::Mat turned, frame = bg.clone();
    cv::warpAffine(crop, turned, turn, crop.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
    turned.copyTo(frame(box));
    s.frames.push_back(frame);
    s.truth.push_back(box);
    s.visible.push_back(true);
  }
  return s;
}

TEST(LongtermTimelapseTracker, ScoresAndDecisionsFollowTheSamples) {
  {
    SCOPED_TRACE("covered lens");
    const coverseq::CoveredSequence s =
        coverseq::MakeCoveredSequence(coverseq::Cover::kCoveredLens, coverseq::AstronautCrop(), 140, 40, 60);
    ASSERT_FALSE(s.frames.empty());
    auto t = NewTimelapse();
    for (int start = 0; start < 2; ++start) {
      SCOPED_TRACE(start);
      TimelapseFollowed run;
      FollowTimelapse(t.get(), s, run);
      // The sequence goes through every rule: a loss, the end of the track
      // and the recovery once the lens opens.
      EXPECT_GE(run.losses, 1);
      EXPECT_GE(run.ends, 1);
      EXPECT_GE(run.recoveries, 1);
    }
  }
  {
    // A grey board with a little noise in front of the lens: no colour and
    // hardly any texture, but the algorithm still finds peaks in it.
    SCOPED_TRACE("grey board");
    coverseq::CoveredSequence s =
        coverseq::MakeCoveredSequence(coverseq::Cover::kCoveredLens, coverseq::AstronautCrop(), 140, 40, 60);
    ASSERT_FALSE(s.frames.empty());
    cv::RNG rng(5);
    for (size_t f = 40; f < 100; ++f) {
      cv::Mat noise(s.frames[f].size(), CV_8UC3);
      rng.fill(noise, cv::RNG::NORMAL, cv::Scalar::all(128), cv::Scalar::all(3));
      s.frames[f] = noise;
    }
    TimelapseFollowed run;
    FollowTimelapse(NewTimelapse().get(), s, run);
    EXPECT_GE(run.losses, 1);
  }
  {
    SCOPED_TRACE("turning target");
    const coverseq::CoveredSequence s = TimelapseTurningTarget(300);
    ASSERT_FALSE(s.frames.empty());
    TimelapseFollowed run;
    FollowTimelapse(NewTimelapse().get(), s, run);
    EXPECT_GE(run.telling, 3);
  }
}

// Every entry carries the mean of all scores up to and including its own;
// the series come out scores first, then means, after what the list held.
TEST(TimelapseSampleAnalysis, ScoreListsKeepTheRunningMean) {
  vxa::tvk::ConfidentScoreList list;
  for (const double v : {0.2, 0.4, 0.9, -0.3}) list.PushBack(v);
  std::vector<std::vector<double>> series = {{7.0}};
  list.GetCorrList(series);
  ASSERT_EQ(series.size(), 3u);
  EXPECT_EQ(series[1], (std::vector<double>{0.2, 0.4, 0.9, -0.3}));
  const std::vector<double> means = {0.2, 0.3, 0.5, 0.3};
  ASSERT_EQ(series[2].size(), means.size());
  for (size_t i = 0; i < means.size(); ++i) EXPECT_NEAR(series[2][i], means[i], 1e-12) << i;
  // Emptied, the list starts its mean afresh.
  list.Clear();
  list.PushBack(0.6);
  EXPECT_DOUBLE_EQ(list.back().mean, 0.6);
}

struct LongScores {
  double tracked_visible = 0;  // visible frames reported tracked with IoU > 0.5
  double reported_hidden = 0;  // hidden frames reported lost
  std::vector<int> recovery;   // frames from each reappearance to the next good report
};

double TimelapseIou(const cv::Rect_<double>& a, const cv::Rect_<double>& b) {
  const double i = (a & b).area();
  const double u = a.area() + b.area() - i;
  return u > 0 ? i / u : 0.0;
}

LongScores ScoreLong(const coverseq::LongSequence& s, const std::vector<cv::Rect_<double>>& boxes) {
  LongScores sc;
  int visible = 0, hidden = 0;
  auto good = [&](size_t f) { return boxes[f].area() > 0 && TimelapseIou(boxes[f], s.truth[f]) > 0.5; };
  for (size_t f = 0; f < s.frames.size(); ++f) {
    if (s.visible[f]) {
      ++visible;
      sc.tracked_visible += good(f);
    } else {
      ++hidden;
      sc.reported_hidden += !(boxes[f].area() > 0);
    }
  }
  sc.tracked_visible /= std::max(1, visible);
  sc.reported_hidden /= std::max(1, hidden);
  for (int shown : s.shown_from) {
    size_t f = static_cast<size_t>(shown);
    while (f < boxes.size() && !good(f)) ++f;
    sc.recovery.push_back(static_cast<int>(f) - shown);
  }
  return sc;
}

TEST(LongtermTimelapseTracker, KeepsATargetOverALongSequenceBesideCsrt) {
  const coverseq::LongSequence l = coverseq::MakeLongSequence();
  ASSERT_GE(l.frames.size(), 600u);
  coverseq::CoveredSequence seq;
  seq.frames = l.frames;
  seq.truth = l.truth;
  const TimelapseRun ours = RunTimelapse(seq, 200);
  madeseq::Sequence plain;
  plain.frames = l.frames;
  plain.truth = l.truth;
  const auto csrt = madeseq::RunOpenCv<cv::TrackerCSRT>(plain);
  const std::vector<double> otb = madeseq::OtbScores(plain, {ours.boxes, csrt});
  ASSERT_EQ(otb.size(), 4u);
  madeseq::Report("timelapse_long", otb);
  {
    std::string line;
    for (size_t f = 0; f < ours.results.size(); ++f) {
      line += static_cast<char>('0' + ours.results[f]);
      line += l.visible[f] ? (TimelapseIou(ours.boxes[f], l.truth[f]) > 0.5 ? "" : "x") : "h";
      if (f % 60 == 59) line += "\n";
    }
    std::printf("%s\n", line.c_str());
  }
  const LongScores mine = ScoreLong(l, ours.boxes), theirs = ScoreLong(l, csrt);
  for (const auto* who : {&mine, &theirs}) {
    std::printf("%s tracked %.3f of visible frames, reported %.3f of hidden frames lost, recovery frames:",
                who == &mine ? "ours" : "CSRT", who->tracked_visible, who->reported_hidden);
    for (int r : who->recovery) std::printf(" %d", r);
    std::printf("\n");
  }
  // The tracker has no search of its own: it is back on the target only
  // where its algorithm still looks, which on this path (a wall that moves
  // with the target, an exit and return on the same line) is at once. The
  // hidden frames are not reported lost here: a wall that moves with the
  // target, or the picture's edge with the target half outside it, leaves
  // samples as textured and as coloured as the target's; a covered lens
  // (the test above) is what it reports.
  EXPECT_GT(mine.tracked_visible, 0.9);
  EXPECT_GT(mine.tracked_visible, theirs.tracked_visible);
  ASSERT_EQ(mine.recovery.size(), l.shown_from.size());
  for (size_t k = 0; k < mine.recovery.size(); ++k) EXPECT_LE(mine.recovery[k], 30) << "stretch " << k;
  EXPECT_GE(otb[0], otb[2]);
}

TEST(TimelapseSampleAnalysis, CorrelationsMatchScipyAndSummariesFollowThem) {
  // Five whitened patches: three views of one texture shifted by a few
  // pixels and two of another; the colour features are two histograms.
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  cv::Mat base(40, 50, CV_32FC1), other(40, 50, CV_32FC1);
  for (int i = 0; i < base.rows * base.cols; ++i) {
    base.ptr<float>()[i] = noise(rng);
    other.ptr<float>()[i] = noise(rng);
  }
  cv::GaussianBlur(base, base, cv::Size(5, 5), 1.5);
  cv::GaussianBlur(other, other, cv::Size(5, 5), 1.5);
  std::vector<vxa::HistExemplar> ex(5);
  const cv::Point shifts[] = {{0, 0}, {3, 1}, {-2, 4}, {0, 0}, {5, -3}};
  for (int k = 0; k < 5; ++k) {
    const cv::Mat src = k < 3 ? base : other;
    cv::Mat m = (cv::Mat_<double>(2, 3) << 1, 0, shifts[k].x, 0, 1, shifts[k].y);
    cv::warpAffine(src, ex[static_cast<size_t>(k)].feature, m, src.size(), cv::INTER_NEAREST, cv::BORDER_REFLECT);
    cv::Scalar mean, dev;
    cv::meanStdDev(ex[static_cast<size_t>(k)].feature, mean, dev);
    ex[static_cast<size_t>(k)].feature = (ex[static_cast<size_t>(k)].feature - mean[0]) / dev[0];
    ex[static_cast<size_t>(k)].extra = cv::Mat(1, 37, CV_32FC1, cv::Scalar(k < 3 ? 10.0f : 30.0f));
  }
  std::vector<const vxa::HistExemplar*> ring;
  for (const auto& e : ex) ring.push_back(&e);
  const vxa::SampleRingAnalysis r = vxa::AnalyseSampleRing(ring);
  ASSERT_EQ(r.correlation.rows, 5);
  for (int l = 0; l < 5; ++l) {
    for (int m = l; m < 5; ++m) {
      const cv::Mat& p = ex[static_cast<size_t>(l)].feature;
      const cv::Mat& q = ex[static_cast<size_t>(m)].feature;
      trackoracle::OracleDir od;
      std::vector<double> a(p.begin<float>(), p.end<float>()), b(q.begin<float>(), q.end<float>());
      od.Write("a.f64", a);
      od.Write("b.f64", b);
      std::ostringstream args;
      args << "{\"mode\":\"correlate2d\",\"rows\":" << p.rows << ",\"cols\":" << p.cols << "}";
      ASSERT_TRUE(od.Run(args.str()));
      const std::vector<double> full = od.ReadDoubles("out.f64");
      const int fw = 2 * p.cols - 1;
      ASSERT_EQ(full.size(), static_cast<size_t>(fw * (2 * p.rows - 1)));
      // Shifts of the patch's own size centred on the alignment.
      double best = 0.0;
      for (int dy = 0; dy < p.rows; ++dy)
        for (int dx = 0; dx < p.cols; ++dx)
          best = std::max(best, full[static_cast<size_t>((dy - p.rows / 2 + q.rows - 1) * fw +
                                                         dx - p.cols / 2 + q.cols - 1)]);
      const double want = best / (p.rows * p.cols);
      EXPECT_NEAR(r.correlation.at<float>(l, m), want, 2e-4) << l << "," << m;
      EXPECT_EQ(r.correlation.at<float>(l, m), r.correlation.at<float>(m, l));
    }
  }
  // Views of one texture correlate strongly, of two textures hardly.
  EXPECT_GT(r.correlation.at<float>(0, 2), 0.8f);
  EXPECT_LT(r.correlation.at<float>(0, 4), 0.3f);
  // The first half is samples 0 to 2 (N / 2 = 2 included).
  const double inner =
      (r.correlation.at<float>(0, 1) + r.correlation.at<float>(0, 2) + r.correlation.at<float>(1, 2)) / 3.0;
  EXPECT_NEAR(r.ave_inner_change, inner, 1e-6);
  EXPECT_NEAR(r.max_corr, std::max(r.correlation.at<float>(0, 4), r.correlation.at<float>(1, 4)), 1e-6);
  // The colour features: 37 bins differing by 20 give 400 / 8 per bin.
  EXPECT_NEAR(r.distance.at<float>(0, 4), 50.0f, 1e-3f);
  EXPECT_NEAR(r.affinity.at<float>(0, 4), std::exp(-1.0f), 1e-5f);
  EXPECT_EQ(r.labels.rows, 5);
}

// With the ring's 20 samples the inner change averages the 55 pairs among
// samples 0 to 10, and the best correlation of the newest sample looks at
// samples 0 to 9 only.
TEST(TimelapseSampleAnalysis, SummariesOfTwentySamplesTakeTheirHalves) {
  std::mt19937 rng(11);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  std::vector<vxa::HistExemplar> ex(20);
  cv::Mat base(12, 10, CV_32FC1);
  for (int i = 0; i < base.rows * base.cols; ++i) base.ptr<float>()[i] = noise(rng);
  for (size_t k = 0; k < ex.size(); ++k) {
    // The newest sample is the base texture again, and so are samples 10
    // and 15, which the best correlation must not look at.
    cv::Mat f(12, 10, CV_32FC1);
    if (k == 19 || k == 10 || k == 15) {
      f = base.clone();
    } else {
      for (int i = 0; i < f.rows * f.cols; ++i) f.ptr<float>()[i] = noise(rng) + (k < 5 ? 0.5f * base.ptr<float>()[i] : 0);
    }
    cv::Scalar mean, dev;
    cv::meanStdDev(f, mean, dev);
    ex[k].feature = (f - mean[0]) / dev[0];
    ex[k].extra = cv::Mat(1, 37, CV_32FC1, cv::Scalar(static_cast<float>(k)));
  }
  // Sample 4 is sample 3 moved down by half its height (6 rows), the
  // farthest shift the correlation looks at: the overlap alone scores the
  // sum of squares of sample 3's top half.
  const cv::Mat& p3 = ex[3].feature;
  cv::Mat moved(p3.size(), CV_32FC1);
  for (int i = 0; i < 6 * moved.cols; ++i) moved.ptr<float>()[i] = noise(rng);
  p3.rowRange(0, 6).copyTo(moved.rowRange(6, 12));
  ex[4].feature = moved;
  const double overlap = p3.rowRange(0, 6).dot(p3.rowRange(0, 6)) / (p3.rows * p3.cols);
  std::vector<const vxa::HistExemplar*> ring;
  for (const auto& e : ex) ring.push_back(&e);
  const vxa::SampleRingAnalysis r = vxa::AnalyseSampleRing(ring);
  ASSERT_EQ(r.correlation.rows, 20);
  EXPECT_GE(r.correlation.at<float>(3, 4), overlap - 1e-4);
  double inner = 0;
  int pairs = 0;
  for (int l = 0; l <= 10; ++l)
    for (int m = l + 1; m <= 10; ++m) inner += r.correlation.at<float>(l, m), ++pairs;
  ASSERT_EQ(pairs, 55);
  EXPECT_NEAR(r.ave_inner_change, inner / pairs, 1e-6);
  float best = 0;
  for (int i = 0; i < 10; ++i) best = std::max(best, r.correlation.at<float>(i, 19));
  EXPECT_FLOAT_EQ(r.max_corr, best);
  EXPECT_GT(r.correlation.at<float>(10, 19), best);
}

// Every picture handed to the debug display, in order; an empty one is the
// wait for a key.
struct TimelapseShownPicture {
  std::string window;
  cv::Mat picture;
};
std::vector<TimelapseShownPicture>& TimelapseShown() {
  static std::vector<TimelapseShownPicture> shown;
  return shown;
}
void TimelapseCaptureDisplay(const std::string& window, const cv::Mat& picture) {
  TimelapseShown().push_back({window, picture.clone()});
}

// A block of a picture without its rim of `rim` pixels.
cv::Mat TimelapseInside(const cv::Mat& picture, const cv::Rect& block, int rim) {
  return picture(cv::Rect(block.x + rim, block.y + rim, block.width - 2 * rim, block.height - 2 * rim));
}

// With the analysis on, the first analysis frame judged lost and every
// later unrecovered one before the track ends show the sample ring: the 20
// patches in a row, below them those of label 0 and those of label 1 (each
// patch in one of the two rows, black in the other), 3 times enlarged; the
// gradient scores; the affinity and correlation maps side by side, 20 times
// enlarged; the embedding on a grey 400 x 400 square with the oldest sample
// marked red and the newest cyan; the score lists once they hold 10 entries
// (one per analysis frame: 19, 25, 31, ...); then a wait for a key. The
// curve of x exp(0.3 - x) with its own wait comes once per process, not
// again for a second tracker. Without the analysis nothing is shown.
TEST(TimelapseSampleAnalysis, ShowsTheRingOnTheAnalysisFramesOfARecovery) {
  const coverseq::CoveredSequence s =
      coverseq::MakeCoveredSequence(coverseq::Cover::kCoveredLens, coverseq::AstronautCrop(), 140, 40, 60);
  ASSERT_FALSE(s.frames.empty());
  // A turning target behind a covered lens late in the sequence, when the
  // ring holds samples of many views: the samples, and with them the score
  // lists and the embedding, differ from one another. Half-way the black
  // gives way to a blue board, so that while lost the newest sample (blue)
  // differs from the one before it (black).
  coverseq::CoveredSequence turning = TimelapseTurningTarget(300);
  ASSERT_FALSE(turning.frames.empty());
  for (size_t f = 180; f < 240; ++f) turning.frames[f].setTo(f < 210 ? cv::Scalar::all(0) : cv::Scalar(200, 60, 40));
  const cv::Scalar mark_red(0, 0, 255), mark_cyan(255, 255, 0);
  ASSERT_NE(vxa::GetVisualzColor(0), mark_red);
  ASSERT_NE(vxa::GetVisualzColor(1), mark_red);
  ASSERT_NE(vxa::GetVisualzColor(0), mark_cyan);
  ASSERT_NE(vxa::GetVisualzColor(1), mark_cyan);
  vxa::PlaneTracker::SetDebugDisplay(&TimelapseCaptureDisplay);
  LogLevel level(vxa::kVxaLogInfo);
  for (int run = 0; run < 4; ++run) {
    SCOPED_TRACE(run);
    const bool analysis = run != 2;
    const coverseq::CoveredSequence& seq = run == 3 ? turning : s;
    auto t = NewTimelapse();
    if (analysis) t->set_visualize(true);
    TimelapseShown().clear();
    crv::testing::LogCapture log;
    ASSERT_EQ(t->Init(seq.frames[0], 0, seq.truth[0], "unknown"), 0);
    // The patches are the algorithm's samples: as large as a Staple
    // filter's started on the same box.
    vxt::StapleTrackerv2 same(vxt::StapleTrackerv2::DefaultStapleCfg());
    ASSERT_EQ(same.Init(seq.frames[0], seq.truth[0]), 0);
    const cv::Size patch = same.GetImageSampleSize();
    cv::Rect_<double> hint = seq.truth[0];
    size_t entries = 0, displays = 0, seen = 0;
    bool plotted = false, shape_shown = false;
    int varied = 0;  // displays whose score lists and markers tell their parts apart
    for (size_t f = 1; f < seq.frames.size(); ++f) {
      const int r = t->Update(seq.frames[f], 50 * static_cast<long long>(f), hint);
      if (r == 0 || r == 3) hint = t->GetTargetPosition();
      const bool analysed = f >= 19 && f % 6 == 1;
      entries += analysed;
      const bool shows = analysis && analysed && r == 3;
      const std::vector<TimelapseShownPicture>& all = TimelapseShown();
      if (!shows) {
        EXPECT_EQ(all.size(), seen) << "frame " << f << " result " << r;
        seen = all.size();
        continue;
      }
      ++displays;
      std::vector<std::string> want = {"sample viz", "variance", "dist mat", "cluster result"};
      if (entries >= 10) want.push_back("correlation plot");
      want.push_back("");
      if (run == 0 && displays == 1) {
        want.push_back("f(x):x*exp(0.3-x) || f(x):x");
        want.push_back("");
      }
      ASSERT_EQ(all.size(), seen + want.size()) << "frame " << f;
      std::vector<std::string> got;
      for (size_t k = seen; k < all.size(); ++k) got.push_back(all[k].window);
      EXPECT_EQ(got, want) << "frame " << f << ", " << entries << " analyses";
      plotted = plotted || entries >= 10;
      shape_shown = shape_shown || want.size() > 7;
      const cv::Mat& ring = all[seen].picture;
      ASSERT_EQ(ring.type(), CV_8UC3);
      ASSERT_EQ(ring.size(), cv::Size(3 * 20 * patch.width, 3 * 3 * patch.height));
      for (int k = 0; k < 20; ++k) {
        SCOPED_TRACE(k);
        const auto block = [&](int row) {
          return TimelapseInside(ring, cv::Rect(3 * k * patch.width, 3 * row * patch.height, 3 * patch.width,
                                                3 * patch.height), 3);
        };
        const cv::Mat top = block(0), zero = block(1), one = block(2);
        // A patch of the covered lens is black in either row.
        if (cv::countNonZero(top.reshape(1)) == 0) continue;
        const bool in_zero = cv::countNonZero(zero.reshape(1)) > 0, in_one = cv::countNonZero(one.reshape(1)) > 0;
        ASSERT_NE(in_zero, in_one) << "each sample in one label's row";
        EXPECT_EQ(cv::norm(top, in_zero ? zero : one, cv::NORM_INF), 0.0);
      }
      EXPECT_FALSE(all[seen + 1].picture.empty());
      EXPECT_EQ(all[seen + 2].picture.size(), cv::Size(2 * 20 * 20, 20 * 20));
      const cv::Mat& clusters = all[seen + 3].picture;
      ASSERT_EQ(clusters.size(), cv::Size(400, 400));
      ASSERT_EQ(clusters.type(), CV_8UC3);
      EXPECT_EQ(clusters.at<cv::Vec3b>(0, 0), cv::Vec3b(100, 100, 100));
      cv::Mat red, cyan;
      cv::inRange(clusters, cv::Scalar(0, 0, 255), cv::Scalar(0, 0, 255), red);
      cv::inRange(clusters, cv::Scalar(255, 255, 0), cv::Scalar(255, 255, 0), cyan);
      EXPECT_GT(cv::countNonZero(red) + cv::countNonZero(cyan), 0);
      EXPECT_GT(cv::countNonZero(cyan), 0) << "the newest sample is marked last";
      EXPECT_TRUE(all[seen + want.size() - 1].picture.empty()) << "the wait for a key";
      // What the pictures show, from the ring and the score lists as the
      // step left them.
      std::vector<const vxa::HistExemplar*> ring_now;
      std::vector<double> grads;
      for (int k = 0; k < 20; ++k) {
        ring_now.push_back(&t->sample(k));
        grads.push_back(t->sample(k).strength);
      }
      cv::Mat want_picture;
      vxa::DrawMatlabStylePlots(want_picture, {grads});
      EXPECT_EQ(cv::norm(all[seen + 1].picture, want_picture, cv::NORM_INF), 0.0) << "the gradient scores, oldest first";
      const vxa::SampleRingAnalysis an = vxa::AnalyseSampleRing(ring_now);
      cv::Mat a20, c20, hot_a, hot_c;
      cv::resize(an.affinity, a20, cv::Size(), 20, 20, cv::INTER_LINEAR);
      cv::resize(an.correlation, c20, cv::Size(), 20, 20, cv::INTER_LINEAR);
      vxa::DrawResponseMapHot(a20, hot_a);
      vxa::DrawResponseMapHot(c20, hot_c);
      cv::hconcat(hot_a, hot_c, want_picture);
      EXPECT_EQ(cv::norm(all[seen + 2].picture, want_picture, cv::NORM_INF), 0.0) << "affinity left, correlation right";
      // The oldest sample marked red, then the newest cyan over it.
      cv::Mat marks(400, 400, CV_8UC3, cv::Scalar::all(100));
      const auto place = [&](int i) {
        return cv::Point(static_cast<int>(an.embedding.at<float>(i, 0) * 200.0f + 200.0f),
                         static_cast<int>(an.embedding.at<float>(i, 1) * 200.0f + 200.0f));
      };
      cv::circle(marks, place(0), 3, mark_red, 3, 8);
      cv::circle(marks, place(19), 3, mark_cyan, 3, 8);
      for (const cv::Scalar& colour : {mark_red, mark_cyan}) {
        cv::Mat got_mask, want_mask;
        cv::inRange(clusters, colour, colour, got_mask);
        cv::inRange(marks, colour, colour, want_mask);
        EXPECT_EQ(cv::countNonZero(got_mask != want_mask), 0) << colour;
      }
      if (entries >= 10) {
        std::vector<std::vector<double>> lists;
        t->recent_corr_list().GetCorrList(lists);
        t->ref_corr_list().GetCorrList(lists);
        ASSERT_EQ(lists.size(), 4u);
        ASSERT_EQ(lists[0].size(), entries);
        vxa::DrawMatlabStylePlots(want_picture, lists);
        varied += lists[0] != lists[2] && place(0) != place(19) && place(18) != place(19);
        EXPECT_EQ(cv::norm(all[seen + 4].picture, want_picture, cv::NORM_INF), 0.0) << "recent, then reference";
      }
      if (want.size() > 7) {
        // x exp(0.3 - x) over x = 0, 0.01, ..., 0.99, then x itself.
        std::vector<double> fx, x;
        for (int k = 0; k < 100; ++k) {
          const float v = static_cast<float>(k) / 100.0f;
          x.push_back(v);
          fx.push_back(static_cast<float>(v * std::exp(static_cast<float>(0.3 - static_cast<double>(v)))));
        }
        vxa::DrawMatlabStylePlots(want_picture, {fx, x});
        EXPECT_EQ(cv::norm(all[all.size() - 2].picture, want_picture, cv::NORM_INF), 0.0) << "the once-only curve";
      }
      seen = all.size();
    }
    const std::string text = log.Text();
    size_t lines = 0;
    for (size_t at = text.find("compactness = "); at != std::string::npos; at = text.find("compactness = ", at + 1))
      ++lines;
    EXPECT_EQ(lines, displays);
    if (!analysis) {
      EXPECT_EQ(displays, 0u);
      continue;
    }
    EXPECT_GE(displays, 5u);
    EXPECT_TRUE(plotted) << "the score lists reached 10 entries";
    if (run == 3) EXPECT_GT(varied, 0);
    EXPECT_EQ(shape_shown, run == 0);
  }
  vxa::PlaneTracker::SetDebugDisplay(nullptr);
}

TEST(TimeLog, StagesLogUnderTheTimersNameUnlessMuted) {
  crv::testing::LogCapture log;
  LogLevel level(vxa::kVxaLogInfo);
  vxa::TimeLog timer("spetrum clustering");
  EXPECT_GE(timer.Toc("stage one"), 0.0);
  timer.set_mute(true);
  EXPECT_GE(timer.Toc("stage two"), 0.0);
  const std::string text = log.Text();
  EXPECT_NE(text.find("#spetrum clustering#stage onetime : "), std::string::npos) << text;
  EXPECT_EQ(text.find("stage two"), std::string::npos) << text;
}

}  // namespace
