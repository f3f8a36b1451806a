// The adaptive association threshold: its density-equality point against
// scipy's brentq root of the same two count-weighted Gaussians.

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/core/utils/logger.hpp>
#include <random>

#include "tracker_test_support.h"
#include "trackerv2/gaussian_threshold_estimator.h"
#include "llog/log_capture.h"
#include "util/timelog.h"

namespace {

double BrentqRoot(const std::vector<double>& pos, const std::vector<double>& neg, double threshold) {
  dettest::TempDir dir;
  trktest::WriteDoubles(dir.path() + "/pos.f64", pos);
  trktest::WriteDoubles(dir.path() + "/neg.f64", neg);
  char args[128];
  std::snprintf(args, sizeof(args), "{\"mode\": \"gauss_root\", \"threshold\": %.17g}", threshold);
  EXPECT_TRUE(trktest::RunTrackerOracle(dir.path(), args));
  const auto out = dettest::ReadDoubles(dir.path() + "/root.f64");
  return out.empty() ? std::nan("") : out[0];
}

vxa::GaussianThresholdEstimator TrackerEstimator() { return vxa::GaussianThresholdEstimator(0.9, 1.3, 0.65, 0.5, 30); }

TEST(GaussianThreshold, StartsAtItsInitialThresholdUntilItsFirstEstimate) {
  auto e = TrackerEstimator();
  EXPECT_DOUBLE_EQ(e.GetMinThreshold(), 0.9);
  EXPECT_DOUBLE_EQ(e.GetMaxThreshold(), 1.3);
  // Nine positives are too few to estimate: the 0.65 asked for stands,
  // below the clamp range; so does a start above it.
  for (int i = 0; i < 9; ++i) e.AddPositive(i, 0.3 + 0.01 * i);
  for (int i = 0; i < 50; ++i) e.AddNegative(i, 1.5 + 0.01 * (i % 5));
  EXPECT_DOUBLE_EQ(e.GetCurThreshold(), 0.65);
  vxa::GaussianThresholdEstimator high(0.9, 1.3, 2.0, 0.5, 30);
  EXPECT_DOUBLE_EQ(high.GetCurThreshold(), 2.0);
  // The tenth brings the first estimate, which the range holds.
  e.AddPositive(9, 0.35);
  const double first = e.GetCurThreshold();
  EXPECT_GE(first, 0.9);
  EXPECT_LE(first, 1.3);
}

struct RootCase {
  const char* name;
  double mp, sp, mn, sn;
  int np, nn;
  double threshold;
};

class GaussianRootVsBrentq : public ::testing::TestWithParam<RootCase> {};

TEST_P(GaussianRootVsBrentq, DensityEqualityPointMatches) {
  const RootCase& c = GetParam();
  std::mt19937 rng(static_cast<unsigned>(c.np * 31 + c.nn));
  std::normal_distribution<double> p(c.mp, c.sp), n(c.mn, c.sn);
  vxa::GaussianThresholdEstimator e(0.0, 2.0, c.threshold, 0.5, 1000);
  std::vector<double> pos, neg;
  for (int i = 0; i < c.np; ++i) {
    pos.push_back(p(rng));
    e.AddPositive(i, pos.back());
  }
  for (int i = 0; i < c.nn; ++i) {
    neg.push_back(n(rng));
    e.AddNegative(i, neg.back());
  }
  const double ours = e.GetGaussianThreshold();
  const double ref = BrentqRoot(pos, neg, c.threshold);
  ASSERT_FALSE(std::isnan(ref));
  EXPECT_NEAR(ours, ref, 1e-9);
  // One update blends half of the estimate into the threshold.
  EXPECT_NEAR(e.GetCurThreshold(), std::min(2.0, std::max(0.0, 0.5 * ref + 0.5 * c.threshold)), 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Samples, GaussianRootVsBrentq,
    ::testing::Values(RootCase{"separated", 0.3, 0.08, 1.4, 0.2, 40, 40, 0.9},
                      RootCase{"fewer_negatives", 0.4, 0.15, 1.2, 0.25, 200, 15, 0.9},
                      RootCase{"wide_positives", 0.5, 0.3, 1.5, 0.1, 60, 60, 1.0},
                      RootCase{"overlapping", 0.7, 0.2, 1.0, 0.2, 80, 80, 0.85}),
    [](const ::testing::TestParamInfo<RootCase>& i) { return std::string(i.param.name); });

// The worked example's samples with a threshold that leaves one positive
// (0.2) or exactly two (0.2, 0.22) below it: one is topped up with the first
// two of the list, two are fitted as they are.
TEST(GaussianThreshold, TopUpOfAFewPositivesMatchesBrentq) {
  const std::vector<double> pos = {0.2, 0.25, 0.3, 0.35, 0.4, 0.22, 0.28, 0.32, 0.38, 0.3};
  const std::vector<double> neg = {1.0, 1.2, 1.4, 1.6, 1.8, 1.1, 1.3, 1.5, 1.7, 1.9};
  for (double threshold : {0.21, 0.23}) {
    SCOPED_TRACE(threshold);
    vxa::GaussianThresholdEstimator e(0.0, 2.0, threshold, 0.5, 1000);
    for (size_t i = 0; i < pos.size(); ++i) e.AddPositive(static_cast<int>(i), pos[i]);
    for (size_t i = 0; i < neg.size(); ++i) e.AddNegative(static_cast<int>(i), neg[i]);
    const double ref = BrentqRoot(pos, neg, threshold);
    ASSERT_FALSE(std::isnan(ref));
    EXPECT_NEAR(e.GetGaussianThreshold(), ref, 1e-9);
  }
}

TEST(GaussianThreshold, WorkedExampleEndsAtTheClampMinimum) {
  const std::vector<double> pos = {0.2, 0.25, 0.3, 0.35, 0.4, 0.22, 0.28, 0.32, 0.38, 0.3};
  const std::vector<double> neg = {1.0, 1.2, 1.4, 1.6, 1.8, 1.1, 1.3, 1.5, 1.7, 1.9};
  auto e = TrackerEstimator();
  for (size_t i = 0; i < pos.size(); ++i) {
    e.AddPositive(static_cast<int>(i), pos[i]);
    e.AddNegative(static_cast<int>(i), neg[i]);
  }
  const double ref = BrentqRoot(pos, neg, 0.9);
  EXPECT_NEAR(ref, 0.5273, 1e-4);
  EXPECT_NEAR(e.GetGaussianThreshold(), ref, 1e-9);
  EXPECT_DOUBLE_EQ(e.GetCurThreshold(), 0.9);
}

// Every positive above the start of 0.65: the first two (1.9, 2.1) stand in
// for the set, and the negatives lie around 4. The density-equality point
// (scipy's brentq) is far above the range, so half of it blended with 0.65
// still passes 1.3, where the threshold stops.
TEST(GaussianThreshold, AnEstimateAboveTheRangeEndsAtTheClampMaximum) {
  const std::vector<double> pos = {1.9, 2.1, 2.0, 1.8, 2.2, 1.95, 2.05, 1.85, 2.15, 2.0};
  const std::vector<double> neg = {3.6, 4.4, 3.8, 4.2, 4.0, 3.7, 4.3, 3.9, 4.1, 4.0};
  auto e = TrackerEstimator();
  for (size_t i = 0; i < pos.size(); ++i) {
    e.AddPositive(static_cast<int>(i), pos[i]);
    e.AddNegative(static_cast<int>(i), neg[i]);
  }
  const double ref = BrentqRoot(pos, neg, 0.65);
  ASSERT_FALSE(std::isnan(ref));
  ASSERT_GT(0.5 * ref + 0.5 * 0.65, 1.3);
  EXPECT_NEAR(e.GetGaussianThreshold(), ref, 1e-9);
  EXPECT_DOUBLE_EQ(e.GetCurThreshold(), 1.3);
}

// A sample exactly at the current threshold is in neither set: positives
// count only below it and negatives only above it.
TEST(GaussianThreshold, SamplesAtTheThresholdBelongToNeitherSet) {
  const std::vector<double> pos = {0.2, 0.25, 0.3, 0.35, 0.4, 0.22, 0.28, 0.9, 0.9, 0.32};
  const std::vector<double> neg = {1.0, 1.2, 1.4, 0.9, 1.6, 1.8, 0.9, 1.1, 1.3, 1.5};
  vxa::GaussianThresholdEstimator e(0.0, 2.0, 0.9, 0.5, 1000);
  for (size_t i = 0; i < pos.size(); ++i) {
    e.AddPositive(static_cast<int>(i), pos[i]);
    e.AddNegative(static_cast<int>(i), neg[i]);
  }
  const double ref = BrentqRoot(pos, neg, 0.9);
  ASSERT_FALSE(std::isnan(ref));
  EXPECT_NEAR(e.GetGaussianThreshold(), ref, 1e-9);
}

TEST(GaussianThreshold, OldSamplesLeaveOnlyWhileEnoughYoungerOnesRemain) {
  auto e = TrackerEstimator();
  // Frames 0..19 old, 40..51 young: 12 young positives and negatives remain.
  for (int f : {0, 5, 10, 15, 19}) {
    e.AddPositive(f, 0.3);
    e.AddNegative(f, 1.5);
  }
  for (int f = 40; f < 52; ++f) {
    e.AddPositive(f, 0.3 + 0.01 * (f % 5));
    e.AddNegative(f, 1.5 + 0.02 * (f % 4));
  }
  e.Update();
  EXPECT_EQ(e.positives().size(), 12u);
  EXPECT_EQ(e.negatives().size(), 12u);

  auto few = TrackerEstimator();
  for (int f : {0, 5, 10}) few.AddPositive(f, 0.3);
  for (int f = 40; f < 50; ++f) few.AddPositive(f, 0.3 + 0.01 * (f % 3));
  for (int f = 40; f < 52; ++f) few.AddNegative(f, 1.5 + 0.02 * (f % 4));
  few.Update();
  EXPECT_EQ(few.positives().size(), 13u);  // only 10 younger ones: none leaves

  // Every negative older than the window: no younger one is left to keep,
  // so the whole list stays.
  auto stale = TrackerEstimator();
  for (int f = 0; f < 12; ++f) stale.AddNegative(f, 1.5 + 0.02 * (f % 4));
  for (int f = 40; f < 52; ++f) stale.AddPositive(f, 0.3 + 0.01 * (f % 5));
  stale.Update();
  EXPECT_EQ(stale.negatives().size(), 12u);
  EXPECT_EQ(stale.positives().size(), 12u);
}

// The window ends at the newest sample of either kind: a positive at frame
// 45 after the last negative at 40 moves the cutoff from 10 to 15, past the
// eleven samples of frame 12 (and the same with the kinds swapped).
TEST(GaussianThreshold, TheNewestSampleOfEitherKindEndsTheWindow) {
  for (bool positive_last : {true, false}) {
    SCOPED_TRACE(positive_last);
    auto e = TrackerEstimator();
    auto add_old = [&](int f, double d) { positive_last ? e.AddNegative(f, 1.5 + d) : e.AddPositive(f, 0.3 + d); };
    auto add_new = [&](int f, double d) { positive_last ? e.AddPositive(f, 0.3 + d) : e.AddNegative(f, 1.5 + d); };
    for (int k = 0; k < 11; ++k) add_old(12, 0.01 * k);
    for (int k = 0; k < 11; ++k) add_old(40, 0.01 * k);
    for (int k = 0; k < 12; ++k) add_new(40, 0.01 * k);
    add_new(45, 0.05);
    e.Update();
    const auto& trimmed = positive_last ? e.negatives() : e.positives();
    const auto& kept = positive_last ? e.positives() : e.negatives();
    ASSERT_EQ(trimmed.size(), 11u);
    EXPECT_EQ(trimmed.front().frame, 40);
    EXPECT_EQ(kept.size(), 13u);
  }
}

// Sets without spread give no estimate: OpenCV's log warns (at its WARNING
// level, on standard error) and the threshold stays where it was.
TEST(GaussianThreshold, AnEstimateThatIsNotANumberIsReportedAndIgnored) {
  const cv::utils::logging::LogLevel level = cv::utils::logging::getLogLevel();
  for (auto log_level : {cv::utils::logging::LOG_LEVEL_WARNING, cv::utils::logging::LOG_LEVEL_ERROR}) {
    cv::utils::logging::setLogLevel(log_level);
    auto e = TrackerEstimator();
    for (int f = 0; f < 10; ++f) {
      e.AddPositive(f, 0.3);
      e.AddNegative(f, 1.5);
    }
    testing::internal::CaptureStderr();
    const double t = e.GetCurThreshold();
    const std::string err = testing::internal::GetCapturedStderr();
    cv::utils::logging::setLogLevel(level);
    EXPECT_EQ(t, 0.65);
    const bool warned = err.find("Zephrin_MOT: You've got NaN in threshold estimation.") != std::string::npos;
    EXPECT_EQ(warned, log_level == cv::utils::logging::LOG_LEVEL_WARNING) << err;
  }
}

TEST(GaussianThreshold, OneObjectSceneDoesNotGrowWithoutBound) {
  // A single tracked object gives a positive every frame and never a
  // negative, so the window never trims.
  auto e = TrackerEstimator();
  for (int f = 0; f < 20000; ++f) {
    e.AddPositive(f, 0.2);
    e.GetCurThreshold();
  }
  EXPECT_LE(e.positives().size(), vxa::GaussianThresholdEstimator::kMaxSamples);
  EXPECT_EQ(e.positives().back().frame, 19999);
}

TEST(TimeLog, LogsTheLabelledMillisecondsAtInfoLevel) {
  const int32_t level = vxa::GetLogLevel();
  crv::testing::LogCapture log;
  vxa::SetLogLevel(vxa::kVxaLogInfo);
  EXPECT_GE(vxa::TimeLog("probe_on").toc(), 0.0);
  vxa::SetLogLevel(vxa::kVxaLogWarning);
  EXPECT_GE(vxa::TimeLog("probe_off").toc(), 0.0);
  vxa::SetLogLevel(static_cast<vxa::VxaLogLevel>(level));
  const std::string text = log.Text();
  const size_t at = text.find("probe_on: ");
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_NE(text.rfind("timelog:0062", at), std::string::npos);
  const std::string rest = text.substr(at + 10, text.find('\n', at) - at - 10);
  EXPECT_EQ(rest.substr(rest.size() - 2), "ms");
  EXPECT_EQ(rest.find('.'), rest.size() - 9) << rest;  // six decimals
  EXPECT_EQ(text.find("probe_off"), std::string::npos);
}

// Each threshold request of the estimator is timed under its own label.
TEST(TimeLog, EveryThresholdRequestIsTimed) {
  const int32_t level = vxa::GetLogLevel();
  crv::testing::LogCapture log;
  vxa::SetLogLevel(vxa::kVxaLogInfo);
  auto e = TrackerEstimator();
  e.GetCurThreshold();
  e.GetCurThreshold();
  vxa::SetLogLevel(static_cast<vxa::VxaLogLevel>(level));
  const std::string text = log.Text();
  const size_t first = text.find("gaussian_classifier: ");
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_NE(text.find("gaussian_classifier: ", first + 1), std::string::npos) << text;
}

}  // namespace
