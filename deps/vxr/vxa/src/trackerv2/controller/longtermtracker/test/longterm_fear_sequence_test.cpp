// The FEAR long-term tracker on made sequences with the engineered FEAR
// networks (fixed weights, not trained), beside OpenCV's CSRT tracker,
// which has no recovery. It has no detector and its confidence is the
// algorithm's windowed score, so it takes back only a target that shows
// again near the box it was lost at, at the size that box has.
//
// A target hidden for 5 frames (some 45 pixels of travel) behind a brick
// wall that moves with it is reported as not tracked and taken back soon
// after it shows again. Behind a covered lens it is not: on black frames
// every cell scores alike, the window's first best cell lies a cell up and
// left of the centre, and the two doubtful frames the tracker still
// accepts carry its box that way. On the long sequence it keeps the target
// until it slips out of the frame on the right and never finds it again.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <opencv2/tracking.hpp>
#include <string>
#include <vector>

#include "config_file_support.h"
#include "covered_sequences.h"
#include "generated_models_env.h"
#include "long_sequence_csrt.h"
#include "llog/log_capture.h"
#include "trackerv2/algorithm_param.h"
#include "trackerv2/controller/failure_recovery/similar_estimator.h"
#include "feartrack/fear_tracker_impl.h"
#include "scratch_dir.h"
#include "trackerv2/controller/longtermtracker/longterm_fear_tracker.h"
#include "trackerv2/library/feartrack/fear_tracker.h"

namespace {

std::string& LfsFearDir() {
  static std::string dir;
  return dir;
}

const auto* const kLfsFearEnv = testing::AddGlobalTestEnvironment(new vxa_test::GeneratedModelsEnvironment(
    LfsFearDir(), "vxa_ltfearseq_",
    std::string(VEYRA_SOURCE_DIR) + "/deps/vxr/vxa/src/trackerv2/library/feartrack/test/fear_models.py", "models"));

bool LfsHit(const cv::Rect_<double>& a, const cv::Rect_<double>& b) {
  const double inter = (a & b).area();
  const double uni = a.area() + b.area() - inter;
  return uni > 0 && inter / uni >= 0.5;
}

// The time limit is only compared with elapsed time: 0 or below, from a
// file or a record, gives the target up at the first step.
TEST(LongTermFearSequence, ATimeLimitOfZeroOrBelowLosesAtTheFirstStep) {
  const std::string template_model = vxa_test::EngineModel(LfsFearDir() + "/template", false, ".crv");
  const std::string search_model = vxa_test::EngineModel(LfsFearDir() + "/search", false, ".crv");
  const coverseq::CoveredSequence s = coverseq::MakeCoveredSequence(coverseq::Cover::kCoveredLens);
  ASSERT_GE(s.frames.size(), 2u) << "the photographs of the sequence are missing";
  const cfgtest::ConfigFile config("lt-fear-limit");
  for (const char* limit : {"0", "-1"}) {
    SCOPED_TRACE(limit);
    vxa::LongTermFEARTracker tracker(std::make_shared<vxt::FearTracker>());
    crv::testing::LogCapture log;
    ASSERT_EQ(config.Read(tracker,
                          std::string(R"({"LongTermFEARTracker": {"model_path": {"template_model": "template.crv",
           "track_model": "search.crv", "model_engine": 1}, "param": {"max_lost_recover_ms": )") +
                              limit + "}}}",
                          LfsFearDir() + "/"),
              0);
    EXPECT_FALSE(log.ContainsError("Failed to create tracker context.")) << log.Text();
    ASSERT_EQ(tracker.Init(s.frames[0], 100, s.truth[0], "unknown"), 0);
    // Elapsed time is the plain difference: a clock that went back has not
    // reached even a limit of 0 or -1.
    EXPECT_NE(tracker.Update(s.frames[1], 67, s.truth[0]), 2);
    EXPECT_EQ(tracker.Update(s.frames[1], 133, s.truth[0]), 2);
  }
  vxa::LongTermFearTrackerConfig record(1);
  record.template_model = template_model;
  record.tracker_model = search_model;
  record.engine = 1;
  record.lost_time = -5;
  vxa::LongTermFEARTracker tracker(std::make_shared<vxt::FearTracker>());
  ASSERT_EQ(tracker.SetParameterFromObject(record), 0);
  ASSERT_EQ(tracker.Init(s.frames[0], 0, s.truth[0], "unknown"), 0);
  EXPECT_EQ(tracker.Update(s.frames[1], 33, s.truth[0]), 2);
}

TEST(LongTermFearSequence, ReportsTheHiddenTargetAndTakesItBackFromBehindAWallButNotAfterBlackFrames) {
  vxa_test::EngineModel(LfsFearDir() + "/template", false, ".crv");
  vxa_test::EngineModel(LfsFearDir() + "/search", false, ".crv");
  const cfgtest::ConfigFile config("lt-fear-sequence");
  const std::string text = R"({"LongTermFEARTracker": {"model_path": {"template_model": "template.crv",
         "track_model": "search.crv", "model_engine": 1}, "param": {"max_lost_recover_ms": 100000}}})";
  const struct {
    const char* what;
    const char* key;
    coverseq::Cover cover;
    bool found_again;
  } cases[] = {{"brick wall", "fear_wall_tracked", coverseq::Cover::kBrickWall, true},
               {"covered lens", "fear_lens_tracked", coverseq::Cover::kCoveredLens, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const char* what = c.what;
    const coverseq::CoveredSequence s = coverseq::MakeCoveredSequence(c.cover, coverseq::AstronautCrop(), 45, 18, 5);
    ASSERT_FALSE(s.frames.empty()) << "the photographs of the sequence are missing";
    vxa::LongTermFEARTracker tracker(std::make_shared<vxt::FearTracker>());
    ASSERT_EQ(config.Read(tracker, text, LfsFearDir() + "/"), 0);
    ASSERT_EQ(tracker.Init(s.frames[0], 0, s.truth[0], "unknown"), 0);
    const std::vector<cv::Rect_<double>> csrt = peerruns::Run<cv::TrackerCSRT>(s.frames, s.truth[0]);
    int visible = 0, ours = 0, theirs = 0, hidden = 0, reported_hidden = 0, back_after = -1, csrt_back_after = -1;
    // The box before the cover and the boxes the tracker accepted under it.
    std::vector<cv::Rect_<double>> accepted_hidden;
    cv::Rect_<double> before_cover;
    for (size_t f = 1; f < s.frames.size(); ++f) {
      const int rc = tracker.Update(s.frames[f], static_cast<long long>(f) * 33, tracker.GetTargetPosition());
      ASSERT_NE(rc, 1) << "frame " << f;
      if (static_cast<int>(f) == s.first_covered - 1) before_cover = tracker.GetTargetPosition();
      if (!s.visible[f] && rc == 0) accepted_hidden.push_back(tracker.GetTargetPosition());
      if (!s.visible[f]) {
        ++hidden;
        reported_hidden += rc != 0;
        continue;
      }
      const bool hit = rc == 0 && LfsHit(tracker.GetTargetPosition(), s.truth[f]);
      const bool csrt_hit = csrt[f].area() > 0 && LfsHit(csrt[f], s.truth[f]);
      ++visible;
      ours += hit;
      theirs += csrt_hit;
      const int since = static_cast<int>(f) - s.first_uncovered;
      if (since >= 0 && hit && back_after < 0) back_after = since;
      if (since >= 0 && csrt_hit && csrt_back_after < 0) csrt_back_after = since;
    }
    const double tracked = static_cast<double>(ours) / visible;
    const double csrt_tracked = static_cast<double>(theirs) / visible;
    std::printf("%s, %zu frames, FEAR: tracked %.3f CSRT %.3f; not tracked on %d of %d hidden frames; found after "
                "%d frames (CSRT %d)\n",
                what, s.frames.size(), tracked, csrt_tracked, reported_hidden, hidden, back_after, csrt_back_after);
    for (const cv::Rect_<double>& b : accepted_hidden)
      std::printf("  accepted while hidden: (%.1f, %.1f), from (%.1f, %.1f) before the cover\n", b.x, b.y,
                  before_cover.x, before_cover.y);
    RecordProperty(c.key, std::to_string(tracked));
    // Three weak frames make the target lost: the first two are still taken.
    EXPECT_GE(reported_hidden, hidden - 3);
    EXPECT_LE(accepted_hidden.size(), 2u);
    if (c.found_again) {
      EXPECT_GE(back_after, 0) << "never found again";
      EXPECT_LE(back_after, 5);
      EXPECT_GT(tracked, 0.85);
      EXPECT_GE(tracked, csrt_tracked);
    } else {
      // Each accepted black frame moves the box up and left by about a
      // third of its size (one cell of the search, which is five boxes
      // wide over sixteen cells), and the target, found by the search but
      // far from its centre, does not score the confidence to be taken back.
      ASSERT_EQ(accepted_hidden.size(), 2u);
      for (size_t i = 0; i < accepted_hidden.size(); ++i) {
        const cv::Rect_<double>& from = i == 0 ? before_cover : accepted_hidden[i - 1];
        EXPECT_LT(accepted_hidden[i].x - from.x, -0.25 * from.width);
        EXPECT_LT(accepted_hidden[i].y - from.y, -0.25 * from.height);
      }
      EXPECT_EQ(back_after, -1);
    }
  }
}

// The windowed confidence of a FEAR search in which the target sits at
// `centre` (image pixels), at best: a score of 1 with no size penalty at
// the grid cell nearest the target, weighed with OpenCV's Hann window as
// the algorithm weighs its scores (weight 0.38, over 16 x 16 cells of 16
// search pixels; the search crop is five times the box, centred on it).
// -1 when the target lies outside the search crop: no network could find
// it there.
double LfsBestWindowedConfidence(const cv::Rect_<double>& search_box, const cv::Point2d& centre) {
  static const cv::Mat window = [] {
    cv::Mat w;
    cv::createHanningWindow(w, cv::Size(16, 16), CV_64F);
    return w;
  }();
  const double u = (centre.x - (search_box.x - 2 * search_box.width)) / (5 * search_box.width) * 256;
  const double v = (centre.y - (search_box.y - 2 * search_box.height)) / (5 * search_box.height) * 256;
  if (u < 0 || v < 0 || u >= 256 || v >= 256) return -1;
  const int c = std::min(15, static_cast<int>(std::lround(u / 16)));
  const int r = std::min(15, static_cast<int>(std::lround(v / 16)));
  return (1 - 0.38) + 0.38 * window.at<double>(r, c);
}

TEST(LongTermFearSequence, OnTheLongSequenceItKeepsTheTargetUntilItLeavesTheFrameAndNeverTakesItBack) {
  const coverseq::LongSequence s = coverseq::MakeLongSequence();
  ASSERT_GE(s.frames.size(), 600u) << "the photographs of the sequence are missing";
  ASSERT_GE(s.shown_from.size(), 3u);
  const std::string template_model = vxa_test::EngineModel(LfsFearDir() + "/template", false, ".crv");
  const std::string search_model = vxa_test::EngineModel(LfsFearDir() + "/search", false, ".crv");
  const cfgtest::ConfigFile config("lt-fear-long-sequence");
  const std::string text = R"({"LongTermFEARTracker": {"model_path": {"template_model": "template.crv",
         "track_model": "search.crv", "model_engine": 1}, "param": {"max_lost_recover_ms": 100000}}})";
  vxa::LongTermFEARTracker tracker(std::make_shared<vxt::FearTracker>());
  ASSERT_EQ(config.Read(tracker, text, LfsFearDir() + "/"), 0);
  ASSERT_EQ(tracker.Init(s.frames[0], 0, s.truth[0], "unknown"), 0);
  std::vector<cv::Rect_<double>> ours{s.truth[0]};
  int lost_at = -1;
  for (size_t f = 1; f < s.frames.size(); ++f) {
    const int rc = tracker.Update(s.frames[f], static_cast<long long>(f) * 33, tracker.GetTargetPosition());
    ASSERT_NE(rc, 1) << "frame " << f;
    ASSERT_NE(rc, 2) << "frame " << f;
    if (rc != 0 && lost_at < 0) lost_at = static_cast<int>(f);
    ours.push_back(rc == 0 ? tracker.GetTargetPosition() : cv::Rect_<double>());
  }
  const std::vector<cv::Rect_<double>>& csrt = coverseq::LongSequenceCsrt(s);
  const coverseq::LongSequenceMeasure m = coverseq::MeasureLongSequence(s, ours);
  const coverseq::LongSequenceMeasure theirs = coverseq::MeasureLongSequence(s, csrt);
  const std::vector<double> otb = coverseq::OtbWhereSeen(s, ours, csrt);
  ASSERT_EQ(otb.size(), 4u);
  std::printf("long sequence, %zu frames, FEAR: tracked %.3f CSRT %.3f; OTB AUC %.3f CSRT %.3f; lost at frame %d\n",
              s.frames.size(), m.tracked, theirs.tracked, otb[0], otb[2], lost_at);
  for (size_t i = 0; i < s.shown_from.size(); ++i)
    std::printf("  seen again at frame %d: found after %d frames (CSRT %d)\n", s.shown_from[i], m.recovery[i],
                theirs.recovery[i]);
  RecordProperty("fear_long_tracked", std::to_string(m.tracked));
  RecordProperty("fear_long_otb_auc", std::to_string(otb[0]));

  // It follows the target while it is in view, and loses it as it slips out
  // on the right: its box, clipped to the frame, narrows with the target.
  ASSERT_GT(lost_at, 0) << "the target was never lost";
  ASSERT_GE(s.hidden_from.size(), 1u);
  int tracked_before = 0;
  for (int f = 1; f < lost_at; ++f) {
    const double iou = (ours[f] & s.truth[f]).area() / (ours[f] | s.truth[f]).area();
    tracked_before += iou >= 0.5;
  }
  EXPECT_EQ(tracked_before, lost_at - 1);
  EXPECT_GE(lost_at, s.hidden_from[0] - 10);
  EXPECT_LE(lost_at, s.hidden_from[0] + 3);

  // From then on the search stays around the box it was lost at (nothing
  // moves it: the tracker has no detector and the caller hands that box
  // back), and every later frame is one search of the algorithm started on
  // the first frame. That box is narrower than the target: it was clipped
  // to the frame, and the algorithm keeps the size it is given. A second
  // algorithm shows what the tracker sees there: on the frames where the
  // target passes through that search and the algorithm's box is on it,
  // the colours match (well above 0.6) but the windowed confidence stays
  // far below 0.9. The window alone, with a perfect score at the target's
  // cell, keeps part of those frames below 0.9 whatever network scores
  // them; on the others the search sees the target much wider than the
  // template through the narrowed box.
  const cv::Rect_<double> lost_box = tracker.GetTargetPosition();
  std::printf("  lost at (%.1f, %.1f) %.1f x %.1f; the target is %d x %d\n", lost_box.x, lost_box.y, lost_box.width,
              lost_box.height, s.target.cols, s.target.rows);
  EXPECT_LT(lost_box.width, 0.75 * s.target.cols);
  vxt::FearTracker probe;
  vxt::AlgorithmParam param;
  param.fear_param.template_model = template_model;
  param.fear_param.track_model = search_model;
  param.fear_param.engine_type = 1;
  ASSERT_EQ(probe.ReadParam(param), 0);
  ASSERT_EQ(probe.Init(s.frames[0], s.truth[0]), 0);
  vxa::HSVCorr colours;
  colours.Init(s.frames[0], s.truth[0]);
  int on_target = 0, confident = 0, matching = 0, window_allows = 0, in_search = 0;
  double best_conf = 0;
  for (size_t f = static_cast<size_t>(lost_at) + 1; f < s.frames.size(); ++f) {
    if (!s.visible[f]) continue;
    const cv::Point2d centre(s.truth[f].x + s.truth[f].width / 2, s.truth[f].y + s.truth[f].height / 2);
    const double bound = LfsBestWindowedConfidence(lost_box, centre);
    in_search += bound >= 0;
    window_allows += bound > 0.9;
    cv::Rect_<double> box;
    float score = 0;
    ASSERT_EQ(probe.Update(s.frames[f], lost_box, box, score), 0) << "frame " << f;
    const double iou = (box & s.truth[f]).area() / (box | s.truth[f]).area();
    if (iou < 0.3) continue;
    std::vector<float> map;
    probe.impl()->GetConfMap(map);
    ASSERT_FALSE(map.empty());
    const double conf = *std::max_element(map.begin(), map.end());
    colours.Update(s.frames[f], box);
    ++on_target;
    best_conf = std::max(best_conf, conf);
    confident += conf > 0.9;
    matching += colours.GetCorr() > 0.6;
  }
  std::printf("  after the loss: target in the search on %d visible frames, the window allows 0.9 on %d; "
              "the algorithm's box on the target on %d, colours match on %d, confident on %d (best %.3f)\n",
              in_search, window_allows, on_target, matching, confident, best_conf);
  EXPECT_GE(on_target, 10);
  EXPECT_LT(window_allows, in_search);
  EXPECT_EQ(matching, on_target);
  EXPECT_EQ(confident, 0);
  EXPECT_LT(best_conf, 0.8);
  for (size_t i = 0; i < s.shown_from.size(); ++i) EXPECT_EQ(m.recovery[i], -1) << "frame " << s.shown_from[i];
  // Until it is lost it keeps the target as well as CSRT does.
  EXPECT_GE(m.tracked, theirs.tracked - 0.05);
}

}  // namespace
