#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/tracking.hpp>

#include "captured_log.h"
#include "query_row_drawing.h"
#include "../../failure_recovery/test/covered_sequences.h"
#include "detection_tracker_test_support.h"
#include "detector/mmdetection/mmdetection_context.h"
#include "llog/log_capture.h"
#include "made_sequences.h"
#include "models_folder.h"
#include "trackerv2/box_util.h"
#include "trackerv2/tracker_algorithm.h"
#include "tracking_oracle.h"
#include "trackerv2/controller/longtermtracker/tvk2_head_tracker.h"
#include "trackerv2/controller/longtermtracker/tvk2_head_utils.h"
#include "trackerv2/controller/longtermtracker/tvk2_single_iou_tracker.h"
#include "util/model_interact.h"
#include "../../../../../test/scratch_dir.h"

namespace {

using vxa::Tvk2HeadTracker;

std::shared_ptr<dtrtest::ScriptedDetector> Tvk2Scripted() { return std::make_shared<dtrtest::ScriptedDetector>(); }

// A tracker with stand-in models, configured from `config`.
struct Tvk2Rig {
  explicit Tvk2Rig(const vxa::Tvk2HeadTrackerConfig& config) : tracker(nullptr) {
    tracker.SetModels(person, light, head, reid);
    result = tracker.SetParameterFromObject(config);
  }
  std::shared_ptr<dtrtest::ScriptedDetector> person = Tvk2Scripted(), light = Tvk2Scripted(), head = Tvk2Scripted();
  std::shared_ptr<dtrtest::ScriptedReID> reid = std::make_shared<dtrtest::ScriptedReID>();
  Tvk2HeadTracker tracker;
  int result = -1;
};

class OtherConfig final : public vxa::TrackerConfig {
 public:
  int GetTrackerSolution() override { return 18; }
};

TEST(Tvk2HeadTrackerSetUp, RefusesDamagedConfigurationsAndKeepsTheLastGoodOne) {
  const cv::Mat frame(120, 160, CV_8UC3, cv::Scalar(40, 80, 120));
  struct Case {
    const char* what;
    std::function<void(vxa::Tvk2HeadTrackerConfig&)> damage;
  };
  const std::vector<Case> cases = {
      {"engine 4", [](auto& c) { c.person_det_.engine_ = 4; }},
      {"negative engine", [](auto& c) { c.person_reid_.engine_ = -1; }},
      {"head engine 9", [](auto& c) { c.head_det_.engine_ = 9; }},
      {"unknown re-id task", [](auto& c) { c.person_reid_.task_name_ = "huge"; }},
      {"empty re-id task", [](auto& c) { c.person_reid_.task_name_ = ""; }},
      {"detect interval 0", [](auto& c) { c.detect_interval_ = 0; }},
      {"light interval 0", [](auto& c) { c.light_interval_ = 0; }},
      {"negative light detections", [](auto& c) { c.light_max_detections_ = -1; }},
      {"space period 0", [](auto& c) { c.space_ratio_decay_ms_ = 0; }},
      {"range period 0", [](auto& c) { c.space_range_grow_ms_ = 0; }},
      {"NaN filter noise", [](auto& c) { c.head_filter_noise_ = std::numeric_limits<float>::quiet_NaN(); }},
      {"infinite filter noise", [](auto& c) { c.head_filter_noise_ = std::numeric_limits<float>::infinity(); }},
      {"negative filter noise", [](auto& c) { c.head_filter_noise_ = -0.5f; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vxa::Tvk2HeadTrackerConfig good(2, true);
    good.person_reid_.task_name_ = "full";
    Tvk2Rig rig(good);
    ASSERT_EQ(rig.result, 0);
    vxa::Tvk2HeadTrackerConfig bad(2, true);
    c.damage(bad);
    EXPECT_EQ(rig.tracker.SetParameterFromObject(bad), Tvk2HeadTracker::kInvalidConfig);
    // The refused configuration left the working one in place.
    EXPECT_EQ(rig.tracker.config().person_reid_.task_name_, "full");
    EXPECT_TRUE(rig.tracker.configured());
    EXPECT_EQ(rig.tracker.Init(frame, 0, {20, 20, 40, 80}, "person"), 0);

    // A fresh tracker refused the same way is never started.
    Tvk2Rig fresh(bad);
    EXPECT_EQ(fresh.result, Tvk2HeadTracker::kInvalidConfig);
    EXPECT_EQ(fresh.tracker.Init(frame, 0, {20, 20, 40, 80}, "person"), 1);
  }
  // Durations of zero are no damage: every one of them is taken.
  vxa::Tvk2HeadTrackerConfig zero(2, true);
  zero.alt_search_period_ms_ = zero.long_lost_ms_ = zero.lost_report_ms_ = 0;
  zero.mot_direct_switch_ms_ = zero.scale_jump_hold_ms_ = 0;
  Tvk2Rig rig(zero);
  EXPECT_EQ(rig.result, 0);
  EXPECT_EQ(rig.tracker.alt_search_period(), 0);
}

// Settings that only compare or count are taken as they are, however odd:
// nothing divides by them or sizes a list with them.
TEST(Tvk2HeadTrackerSetUp, OddSettingsThatBreakNothingAreTaken) {
  const cv::Mat frame(120, 160, CV_8UC3, cv::Scalar(40, 80, 120));
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    std::function<void(vxa::Tvk2HeadTrackerConfig&)> change;
  };
  const std::vector<Case> cases = {
      {"negative light interval", [](auto& c) { c.light_interval_ = -3; }},
      {"negative detect interval", [](auto& c) { c.detect_interval_ = -6; }},
      {"light strategy 4", [](auto& c) { c.light_strategy_ = 4; }},
      {"light strategy -1", [](auto& c) { c.light_strategy_ = -1; }},
      {"no light detections", [](auto& c) { c.light_max_detections_ = 0; }},
      {"negative space periods", [](auto& c) { c.space_ratio_decay_ms_ = c.space_range_grow_ms_ = -1; }},
      {"zero filter noise", [](auto& c) { c.head_filter_noise_ = 0.0f; }},
      {"NaN detector score", [=](auto& c) { c.head_det_.score_thresh_ = nan; }},
      {"NaN accept score", [=](auto& c) { c.head_det_.accept_score_ = nan; }},
      {"NaN confusing distance", [=](auto& c) { c.confusing_reid_dist_ = nan; }},
      {"infinite confusing ratio", [=](auto& c) { c.confusing_reid_ratio_ = inf; }},
      {"infinite head jump", [=](auto& c) { c.head_jump_ratio_ = inf; }},
      {"negative period", [](auto& c) { c.alt_search_period_ms_ = -1; }},
      {"negative long-lost time", [](auto& c) { c.long_lost_ms_ = -1; }},
      {"negative report time", [](auto& c) { c.lost_report_ms_ = -1; }},
      {"negative switch time", [](auto& c) { c.mot_direct_switch_ms_ = -1; }},
      {"negative scale hold", [](auto& c) { c.scale_jump_hold_ms_ = -1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vxa::Tvk2HeadTrackerConfig odd(2, true);
    c.change(odd);
    Tvk2Rig rig(odd);
    EXPECT_EQ(rig.result, 0);
    EXPECT_TRUE(rig.tracker.configured());
    EXPECT_EQ(rig.tracker.Init(frame, 0, {20, 20, 40, 80}, "person"), 0);
    EXPECT_NE(rig.tracker.Update(frame, 33, {20, 20, 40, 80}), 1);
  }
}

// A light strategy other than 0 to 3 runs nothing between detector frames
// and counts as lost there; the person detector still runs on its frames.
TEST(Tvk2HeadTrackerSetUp, AnUnknownLightStrategyIsLostBetweenDetectorFrames) {
  const cv::Mat frame(120, 160, CV_8UC3, cv::Scalar(40, 80, 120));
  vxa::Tvk2HeadTrackerConfig config(2, true);
  config.light_strategy_ = 7;
  Tvk2Rig rig(config);
  ASSERT_EQ(rig.result, 0);
  ASSERT_EQ(rig.tracker.Init(frame, 0, {20, 20, 40, 80}, "person"), 0);
  const int light_calls = rig.light->calls, person_calls = rig.person->calls;
  for (int f = 1; f <= 5; ++f) {
    SCOPED_TRACE(f);
    EXPECT_EQ(rig.tracker.Update(frame, 33 * f, {20, 20, 40, 80}), 3);
    EXPECT_EQ(rig.tracker.lost_status(), 1);
  }
  EXPECT_EQ(rig.light->calls, light_calls);
  EXPECT_EQ(rig.person->calls, person_calls);
  rig.tracker.Update(frame, 33 * 6, {20, 20, 40, 80});
  EXPECT_GT(rig.person->calls, person_calls);
}

TEST(Tvk2HeadTrackerSetUp, AnswersAnotherConfigurationClassAndTheDeprecatedCall) {
  vxa::Tvk2HeadTrackerConfig good(2, true);
  Tvk2Rig rig(good);
  OtherConfig other;
  EXPECT_EQ(rig.tracker.SetParameterFromObject(other), Tvk2HeadTracker::kWrongConfigClass);
  EXPECT_TRUE(rig.tracker.configured());
  EXPECT_EQ(rig.tracker.SetParameter("detect_interval", "0"), 5);
  EXPECT_EQ(rig.tracker.config().detect_interval_, 6);
}

TEST(Tvk2HeadTrackerSetUp, AModelThatDidNotOpenEndsTheSetUpWithItsCode) {
  vxa::Tvk2HeadTrackerConfig good(2, true);
  Tvk2Rig rig(good);
  rig.head->status = 0;
  // ScriptedDetector always answers IsOpen 0; a stand-in that does not.
  struct Closed : dtrtest::ScriptedDetector {
    int IsOpen() const override { return 0xb0006; }
  };
  Tvk2HeadTracker tracker(nullptr);
  tracker.SetModels(rig.person, std::make_shared<Closed>(), rig.head, rig.reid);
  EXPECT_EQ(tracker.SetParameterFromObject(good), 0xb0006);
  EXPECT_FALSE(tracker.configured());
  const cv::Mat frame(120, 160, CV_8UC3, cv::Scalar::all(90));
  EXPECT_EQ(tracker.Init(frame, 0, {20, 20, 40, 80}, "person"), 1);
}

TEST(Tvk2HeadTrackerSetUp, MissingModelFilesAreReportedNotACrash) {
  vxa::ModelInteract::GetInstance().SetPlatform(vxa::kPlatformAndroid);
  vxa::Tvk2HeadTrackerConfig config(2, true);
  config.model_dir_ = "/nonexistent-veyra-models/";
  Tvk2HeadTracker tracker(nullptr);
  EXPECT_NE(tracker.SetParameterFromObject(config), 0);
  EXPECT_FALSE(tracker.configured());
}

// Only a full set of stand-in models takes the place of the configured
// ones: with any of the four missing the set-up opens the configured files
// (here absent) and reports that, whichever one is missing.
TEST(Tvk2HeadTrackerSetUp, APartialSetOfModelsOpensTheConfiguredFiles) {
  vxa::ModelInteract::GetInstance().SetPlatform(vxa::kPlatformAndroid);
  vxa::Tvk2HeadTrackerConfig config(2, true);
  config.model_dir_ = "/nonexistent-veyra-models/";
  for (int missing = 0; missing < 4; ++missing) {
    SCOPED_TRACE(missing);
    auto detector = [missing](int slot) {
      return slot == missing ? std::shared_ptr<vxa::Detector>() : std::shared_ptr<vxa::Detector>(Tvk2Scripted());
    };
    std::shared_ptr<vxa::RoiReID> reid;
    if (missing != 3) reid = std::make_shared<dtrtest::ScriptedReID>();
    Tvk2HeadTracker tracker(nullptr);
    tracker.SetModels(detector(0), detector(1), detector(2), reid);
    EXPECT_NE(tracker.SetParameterFromObject(config), 0);
    EXPECT_FALSE(tracker.configured());
  }
}

// Beside a gap in its history a person track counts an overlap above 0.1
// with another detection as occlusion, a head track any overlap at all.
TEST(Tvk2HeadTrackerSetUp, PersonAndHeadTracksJudgeOcclusionByTheirOwnOverlap) {
  Tvk2Rig rig(vxa::Tvk2HeadTrackerConfig(2, true));
  ASSERT_EQ(rig.result, 0);
  Tvk2HeadTracker& t = rig.tracker;
  for (int f = 1; f <= 4; ++f) {
    t.person_mot()->Update(std::vector<vxa::ObjectDetection>{trktest::Det(100, 60, 40, 100, 0, "person", 0.9f)}, f);
    t.head_mot()->Update(std::vector<vxa::ObjectDetection>{trktest::Det(100, 100, 20, 24, 4, "head", 0.9f)}, f);
  }
  ASSERT_EQ(t.person_mot()->GetActiveTracks().size(), 1u);
  ASSERT_EQ(t.head_mot()->GetActiveTracks().size(), 1u);
  EXPECT_EQ(t.person_mot()->GetActiveTracks()[0]->occlusion_iou_threshold_, 0.1f);
  EXPECT_EQ(t.head_mot()->GetActiveTracks()[0]->occlusion_iou_threshold_, 1.1920929e-07f);
}

TEST(Tvk2HeadTrackerSetUp, CountsInLightFramesWithALightStrategy) {
  struct Case {
    int strategy, interval;
    int low_score, forced, pos_match, span, assoc, start, confirm, min_id;
    bool mot;
  };
  // Strategy 0 keeps frame counts; 2 divides by the light interval with
  // floors (10 / 3 is 3, below the floor 5).
  const std::vector<Case> cases = {
      {0, 3, 10, 60, 30, 15, 25, 5, 5, 3, true},
      {2, 3, 5, 20, 10, 10, 8, 3, 3, 6, false},
      {1, 2, 5, 30, 15, 10, 12, 3, 3, 6, true},
      {3, 1, 10, 60, 30, 15, 25, 5, 5, 6, false},
      // A long interval leaves every count at its floor.
      {2, 20, 5, 20, 3, 10, 3, 3, 3, 6, false},
      // So does a negative one (the quotients are negative), and it is
      // the track ids' step.
      {2, -3, 5, 20, 3, 10, 3, 3, 3, 6, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "strategy " << c.strategy << " interval " << c.interval);
    vxa::Tvk2HeadTrackerConfig config(2, true);
    config.light_strategy_ = c.strategy;
    config.light_interval_ = c.interval;
    config.use_person_mot_ = true;
    Tvk2Rig rig(config);
    ASSERT_EQ(rig.result, 0);
    const Tvk2HeadTracker& t = rig.tracker;
    EXPECT_EQ(t.low_score_max_frames(), c.low_score);
    EXPECT_EQ(t.max_forced_frames(), c.forced);
    EXPECT_EQ(t.pos_match_max_frames(), c.pos_match);
    EXPECT_EQ(t.empty_frames_span(), c.span);
    EXPECT_EQ(t.iou_assoc_max_frames(), c.assoc);
    EXPECT_EQ(t.empty_frames_start(), c.start);
    EXPECT_EQ(t.switch_confirm_frames(), c.confirm);
    EXPECT_EQ(t.min_id_frames(), c.min_id);
    EXPECT_EQ(t.use_person_mot(), c.mot);
    EXPECT_EQ(t.person_track_ids().step(), c.strategy == 0 ? 1 : c.interval);
  }
  vxa::Tvk2HeadTrackerConfig three(2, true);
  Tvk2Rig rig(three);
  EXPECT_EQ(rig.tracker.head_det_history_len(), 6);
  EXPECT_EQ(rig.tracker.kpt_head_history_len(), 6);
  EXPECT_EQ(rig.tracker.light_max_detections(), 3);
  EXPECT_EQ(rig.tracker.alt_search_period(), 500);
  EXPECT_FLOAT_EQ(rig.tracker.head_det_iou_thresh(), 0.3f);
  vxa::Tvk2HeadTrackerConfig one(1, true);
  Tvk2Rig rig1(one);
  EXPECT_FLOAT_EQ(rig1.tracker.head_det_iou_thresh(), 1.1920929e-07f);
}

TEST(Tvk2HeadTrackerStart, RefusesOtherLabelsEmptyImagesAndSmallBoxes) {
  vxa::Tvk2HeadTrackerConfig config(2, true);
  Tvk2Rig rig(config);
  const cv::Mat frame(120, 160, CV_8UC3, cv::Scalar::all(90));
  struct Case {
    const char* what;
    cv::Mat image;
    cv::Rect_<double> box;
    const char* label;
    int want;
    char level;
    const char* message;  // nullptr: no message
  };
  const char* small = "target bbox is too small.";
  const std::vector<Case> cases = {
      {"head label", frame, {10, 10, 30, 60}, "head", 1, 0, nullptr},
      {"no image", cv::Mat(), {10, 10, 30, 60}, "person", 1, 'E', "longterm tracker init is failed."},
      {"no columns", cv::Mat(120, 0, CV_8UC3), {10, 10, 30, 60}, "person", 1, 'E', "longterm tracker init is failed."},
      {"width 5", frame, {10, 10, 5, 60}, "person", 1, 'E', small},
      {"height 5", frame, {10, 10, 30, 5}, "person", 1, 'E', small},
      {"width 5.5", frame, {10, 10, 5.5, 60}, "person", 0, 'I',
       "TVK2HeadTracker: Initialize TVK2HeadTracker at timestamp 0 with box [5.500000, 60.000000] from [10.000000, "
       "10.000000]."},
      {"height 5.5", frame, {20, 20, 30, 5.5}, "person", 0, 'I', "with box [30.000000, 5.500000] from [20.000000"},
      {"one column", cv::Mat(120, 1, CV_8UC3, cv::Scalar::all(90)), {0, 10, 6, 60}, "person", 0, 'I',
       "Initialize TVK2HeadTracker"},
  };
  cv::Rect_<double> last;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    crv::testing::LogCapture log;
    EXPECT_EQ(rig.tracker.Init(c.image, 0, c.box, c.label), c.want);
    if (c.message != nullptr) {
      EXPECT_TRUE(log.ContainsAt(c.level, c.message)) << log.Text();
    } else {
      EXPECT_EQ(log.Text().find("Tvk2HeadTracker"), std::string::npos) << log.Text();
      EXPECT_FALSE(log.Contains("init is failed") || log.Contains(small)) << log.Text();
    }
    // A refused start changes nothing.
    if (c.want == 0) last = c.box;
    EXPECT_EQ(rig.tracker.GetTargetPosition(), last);
  }
  {
    crv::testing::LogCapture log;
    EXPECT_EQ(rig.tracker.Update(frame, 33, {0, 0, 0, 10}), 1);
    EXPECT_TRUE(log.ContainsError("Tvk2HeadTracker::Update: box inout size invalid.")) << log.Text();
  }
  // A frame without pixels, or a tracker never configured, is refused
  // rather than run.
  EXPECT_EQ(rig.tracker.Update(cv::Mat(), 66, {0, 0, 10, 10}), 1);
  Tvk2HeadTracker unconfigured(nullptr);
  EXPECT_EQ(unconfigured.Update(frame, 99, {0, 0, 10, 10}), 1);
}

// A local tracker whose start answers `init_result`; it counts its starts.
class Tvk2StartAlgorithm : public vxa::TrackerAlgorithm {
 public:
  explicit Tvk2StartAlgorithm(int result) : init_result(result) {}
  int Init(const cv::Mat&, const cv::Rect_<double>&) override {
    ++inits;
    return init_result;
  }
  int Update(const cv::Mat&, const cv::Rect_<double>& box, cv::Rect_<double>& result, float& score) override {
    result = box;
    score = 1.0f;
    return 0;
  }
  int init_result;
  int inits = 0;
};

// Only the local-tracker strategy starts the local tracker, and a refused
// start is a refused Init that has already taken the new box.
TEST(Tvk2HeadTrackerStart, TheLocalTrackerStartsOnlyWithItsStrategy) {
  const cv::Mat frame(120, 160, CV_8UC3, cv::Scalar::all(90));
  struct Case {
    int strategy, algorithm_result, want, inits;
  };
  for (const Case& c : {Case{3, 0, 0, 1}, Case{3, 7, 1, 1}, Case{2, 7, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << "strategy " << c.strategy << " answer " << c.algorithm_result);
    auto algorithm = std::make_shared<Tvk2StartAlgorithm>(c.algorithm_result);
    Tvk2HeadTracker t(algorithm);
    t.SetModels(Tvk2Scripted(), Tvk2Scripted(), Tvk2Scripted(), std::make_shared<dtrtest::ScriptedReID>());
    vxa::Tvk2HeadTrackerConfig config(2, true);
    config.light_strategy_ = c.strategy;
    ASSERT_EQ(t.SetParameterFromObject(config), 0);
    crv::testing::LogCapture log;
    EXPECT_EQ(t.Init(frame, 0, {40, 20, 30, 60}, "person"), c.want);
    EXPECT_EQ(algorithm->inits, c.inits);
    EXPECT_EQ(log.ContainsError("Tvk2HeadTracker::Init: staple tracker init box failed."), c.want != 0) << log.Text();
    EXPECT_EQ(log.ContainsAt('I', "Tvk2HeadTracker::Init: staple tracker init box successfully."),
              c.inits == 1 && c.want == 0)
        << log.Text();
    EXPECT_EQ(t.GetTargetPosition(), cv::Rect_<double>(40, 20, 30, 60));
  }
}

// A start moves the target's detection record to the new box and leaves the
// rest of it (score, class, label) as the last detection left it.
TEST(Tvk2HeadTrackerStart, AStartMovesOnlyTheBoxOfTheTargetsDetection) {
  const cv::Mat frame(120, 160, CV_8UC3, cv::Scalar::all(90));
  auto algorithm = std::make_shared<Tvk2StartAlgorithm>(0);
  Tvk2HeadTracker t(algorithm);
  t.SetModels(Tvk2Scripted(), Tvk2Scripted(), Tvk2Scripted(), std::make_shared<dtrtest::ScriptedReID>());
  ASSERT_EQ(t.SetParameterFromObject(vxa::Tvk2HeadTrackerConfig(2, true)), 0);
  vxa::ObjectDetection held;
  held.box = {10, 10, 20, 40};
  held.score = 0.875f;
  held.class_id = 3;
  held.label = "head";
  t.SetTargetDetection(held);
  ASSERT_EQ(t.Init(frame, 0, {40, 20, 30, 60}, "person"), 0);
  EXPECT_EQ(t.target_detection().box, cv::Rect_<double>(40, 20, 30, 60));
  EXPECT_EQ(t.target_detection().score, 0.875f);
  EXPECT_EQ(t.target_detection().class_id, 3);
  EXPECT_EQ(t.target_detection().label, "head");
}

// A local tracker that moves every box it is given by `shift` and answers
// `update_result`; its starts answer `init_result`. It counts both.
class Tvk2MovingAlgorithm : public vxa::TrackerAlgorithm {
 public:
  int Init(const cv::Mat&, const cv::Rect_<double>& box) override {
    ++inits;
    started = box;
    return init_result;
  }
  int Update(const cv::Mat&, const cv::Rect_<double>& box, cv::Rect_<double>& result, float& score) override {
    ++updates;
    result = box + shift;
    score = 1.0f;
    return update_result;
  }
  cv::Point_<double> shift;
  int init_result = 0, update_result = 0, inits = 0, updates = 0;
  cv::Rect_<double> started;
};

// Between light frames the local-tracker strategy moves the box with the
// local tracker while the target is tracked; a step that jumps off the box
// (overlap below 0.3) restarts the local tracker on the box instead, and a
// failed step or restart is logged and leaves the box.
TEST(Tvk2HeadTrackerStart, TheLocalTrackerMovesTheBoxBetweenLightFrames) {
  const cv::Mat frame(240, 320, CV_8UC3, cv::Scalar::all(90));
  const cv::Rect_<double> target(100, 60, 40, 100);
  struct Case {
    const char* what;
    cv::Point_<double> shift;
    int update_result, init_result;
    bool lost;
    cv::Rect_<double> want;
    int inits, updates;
    bool logged;
  };
  const std::vector<Case> cases = {
      {"followed", {4, -2}, 0, 0, false, {104, 58, 40, 100}, 0, 1, false},
      {"jumped away", {60, 0}, 0, 0, false, target, 1, 1, false},
      {"failed step", {4, -2}, 5, 0, false, target, 0, 1, true},
      {"jumped away, restart failed", {60, 0}, 0, 7, false, target, 1, 1, true},
      {"lost", {4, -2}, 0, 0, true, target, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto algorithm = std::make_shared<Tvk2MovingAlgorithm>();
    Tvk2HeadTracker t(algorithm);
    t.SetModels(Tvk2Scripted(), Tvk2Scripted(), Tvk2Scripted(), std::make_shared<dtrtest::ScriptedReID>());
    vxa::Tvk2HeadTrackerConfig config(2, true);
    config.light_strategy_ = 3;
    ASSERT_EQ(t.SetParameterFromObject(config), 0);
    ASSERT_EQ(t.Init(frame, 0, target, "person"), 0);
    const int inits = algorithm->inits, updates = algorithm->updates;
    algorithm->shift = c.shift;
    algorithm->update_result = c.update_result;
    algorithm->init_result = c.init_result;
    if (c.lost) t.SetTrackState(1);
    crv::testing::LogCapture log;
    t.Update(frame, 33, target);
    ASSERT_FALSE(t.is_light_frame() || t.is_detect_frame());
    EXPECT_EQ(t.GetTargetPosition(), c.want);
    ASSERT_EQ(t.detections().size(), 1u);
    EXPECT_EQ(t.detections()[0].box, c.want);
    EXPECT_EQ(t.detections()[0].score, -1.0f);
    EXPECT_EQ(algorithm->inits - inits, c.inits);
    EXPECT_EQ(algorithm->updates - updates, c.updates);
    if (c.inits > 0) EXPECT_EQ(algorithm->started, target);
    EXPECT_EQ(log.ContainsError("Tvk2HeadTracker::TrackByStaple: error happend in staple tracker."), c.logged)
        << log.Text();
  }
}

// The alternate search flips at most once a frame, once more than 500 ms
// passed since the last flip (or since Init).
TEST(Tvk2HeadTrackerStart, AlternateSearchFlipsEveryHalfSecond) {
  vxa::Tvk2HeadTrackerConfig config(2, true);
  Tvk2Rig rig(config);
  const cv::Mat frame(120, 160, CV_8UC3, cv::Scalar::all(90));
  ASSERT_EQ(rig.tracker.Init(frame, 1000, {40, 20, 30, 60}, "person"), 0);
  EXPECT_FALSE(rig.tracker.alt_search());
  const struct {
    long long t;
    bool want;
  } steps[] = {{1400, false}, {1500, false}, {1501, true}, {1900, true}, {2001, true}, {2002, false}, {4000, true}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.t);
    rig.tracker.Update(frame, s.t, {0, 0, 1, 1});
    EXPECT_EQ(rig.tracker.alt_search(), s.want);
  }
}

// ---- Feature rows, against numpy ----

TEST(Tvk2Gallery, UnitRowsAndDistancesMatchNumpy) {
  const int k = 8;
  cv::Mat a(3, k, CV_32F), b(4, k, CV_32F);
  cv::RNG rng(7);
  rng.fill(a, cv::RNG::UNIFORM, -2.0, 3.0);
  rng.fill(b, cv::RNG::UNIFORM, 0.1, 5.0);
  const auto ua = Tvk2HeadTracker::UnitFeatureRows(a, 3);
  const auto ub = Tvk2HeadTracker::UnitFeatureRows(b, 4);
  cv::Mat qa, qb, d;
  for (const auto& r : ua) Tvk2HeadTracker::MatConcactV(qa, r);
  for (const auto& r : ub) Tvk2HeadTracker::MatConcactV(qb, r);
  ASSERT_EQ(qa.rows, 3);
  ASSERT_EQ(qb.rows, 4);
  Tvk2HeadTracker::FeatureDistance(qa, qb, d);

  trackoracle::OracleDir od;
  std::vector<double> av(a.begin<float>(), a.end<float>()), bv(b.begin<float>(), b.end<float>());
  od.Write("a.f64", av);
  od.Write("b.f64", bv);
  ASSERT_TRUE(od.Run("{\"mode\": \"cosine\", \"cols\": 8}"));
  const std::vector<double> want = od.ReadDoubles("dist.f64");
  ASSERT_EQ(want.size(), 12u);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(d.at<float>(i, j), want[static_cast<size_t>(i * 4 + j)], 2e-6);

  const auto sorted = Tvk2HeadTracker::SortRow(d.row(1));
  ASSERT_EQ(sorted.size(), 4u);
  for (size_t i = 1; i < sorted.size(); ++i) EXPECT_LE(sorted[i - 1].first, sorted[i].first);
  for (const auto& [v, c] : sorted) EXPECT_FLOAT_EQ(v, d.at<float>(1, c));
}

TEST(Tvk2Gallery, RowsThatDoNotPairWithTheBoxesOrHaveNoDirectionAreRefused) {
  cv::Mat rows = (cv::Mat_<float>(3, 2) << 3, 4, 0, 0, 1, 1);
  // Three rows for two boxes: no row is given to a box.
  for (const auto& r : Tvk2HeadTracker::UnitFeatureRows(rows, 2)) EXPECT_TRUE(r.empty());
  // Two rows for three boxes likewise.
  for (const auto& r : Tvk2HeadTracker::UnitFeatureRows(rows.rowRange(0, 2), 3)) EXPECT_TRUE(r.empty());
  // Paired by index: the zero row stays empty, the others keep their box.
  const auto paired = Tvk2HeadTracker::UnitFeatureRows(rows, 3);
  ASSERT_EQ(paired.size(), 3u);
  EXPECT_NEAR(paired[0].at<float>(0, 0), 0.6f, 1e-6);
  EXPECT_NEAR(paired[0].at<float>(0, 1), 0.8f, 1e-6);
  EXPECT_TRUE(paired[1].empty());
  EXPECT_NEAR(paired[2].at<float>(0, 0), std::sqrt(0.5f), 1e-6);
  cv::Mat nan = (cv::Mat_<float>(2, 2) << std::numeric_limits<float>::quiet_NaN(), 1, 1,
                 std::numeric_limits<float>::infinity());
  for (const auto& r : Tvk2HeadTracker::UnitFeatureRows(nan, 2)) EXPECT_TRUE(r.empty());
  // Rows that are not single precision pair with nothing.
  cv::Mat doubles(2, 2, CV_64F, cv::Scalar(1.0));
  for (const auto& r : Tvk2HeadTracker::UnitFeatureRows(doubles, 2)) EXPECT_TRUE(r.empty());
}

TEST(Tvk2Gallery, ConfidenceOfADistance) {
  struct Case {
    float d, conf;
  };
  for (const Case& c : std::vector<Case>{{0.0f, 1.0f}, {0.05f, 1.0f}, {0.1f, 0.8416f}, {0.15f, 0.5016f},
                                         {0.2f, 0.2117f}, {0.25f, 0.0633f}, {0.45f, 0.000016f}}) {
    EXPECT_NEAR(Tvk2HeadTracker::SimilarityToConf(c.d), c.conf, 1e-4) << c.d;
  }
}

TEST(Tvk2Gallery, HalvingKeepsEveryOtherRowFromTheFirst) {
  cv::Mat feats(71, 2, CV_32F);
  std::vector<cv::Mat> crops;
  for (int i = 0; i < 71; ++i) {
    feats.at<float>(i, 0) = static_cast<float>(i);
    crops.emplace_back(1, 1, CV_8U, cv::Scalar(i));
  }
  Tvk2HeadTracker::HalveGallery(feats, crops);
  ASSERT_EQ(feats.rows, 36);
  ASSERT_EQ(crops.size(), 36u);
  for (int j = 0; j < 36; ++j) {
    EXPECT_EQ(feats.at<float>(j, 0), 2.0f * j);
    EXPECT_EQ(crops[static_cast<size_t>(j)].at<uchar>(0, 0), 2 * j);
  }
}

// Unit rows at a chosen cosine distance d from e0: (1 - d, sqrt(1 - (1 - d)^2)).
cv::Mat Tvk2AtDistance(const std::vector<float>& ds) {
  cv::Mat m(static_cast<int>(ds.size()), 2, CV_32F);
  for (size_t i = 0; i < ds.size(); ++i) {
    const float c = 1.0f - ds[i];
    m.at<float>(static_cast<int>(i), 0) = c;
    m.at<float>(static_cast<int>(i), 1) = std::sqrt(std::max(0.0f, 1.0f - c * c));
  }
  return m;
}

TEST(Tvk2Gallery, ConfusingMatchNeedsMoreThanItsShareOfNearSamples) {
  const cv::Mat e0 = (cv::Mat_<float>(1, 2) << 1, 0);
  std::vector<float> seven(7, 0.1f), six(6, 0.1f);
  seven.resize(20, 0.6f);
  six.resize(20, 0.6f);
  EXPECT_TRUE(Tvk2HeadTracker::MatchesPositiveGallery(e0, Tvk2AtDistance(seven), 20, 0.25f, 0.3f));
  EXPECT_FALSE(Tvk2HeadTracker::MatchesPositiveGallery(e0, Tvk2AtDistance(six), 20, 0.25f, 0.3f));
  EXPECT_FALSE(Tvk2HeadTracker::MatchesPositiveGallery(e0, cv::Mat(), 20, 0.25f, 0.3f));
  EXPECT_FALSE(Tvk2HeadTracker::MatchesPositiveGallery(cv::Mat(), Tvk2AtDistance(seven), 20, 0.25f, 0.3f));
}

TEST(Tvk2Gallery, IouTrackSamplesMergeOnlyWhenCloseToTheTarget) {
  const cv::Mat pos = (cv::Mat_<float>(2, 2) << 1, 0, 0, 1);
  EXPECT_TRUE(Tvk2HeadTracker::IoUFeatsLookLikeTarget(Tvk2AtDistance(std::vector<float>(10, 0.2f)), pos, 5, 10));
  EXPECT_FALSE(Tvk2HeadTracker::IoUFeatsLookLikeTarget(Tvk2AtDistance(std::vector<float>(10, 0.25f)), pos, 5, 10));
  EXPECT_FALSE(Tvk2HeadTracker::IoUFeatsLookLikeTarget(cv::Mat(), pos, 5, 10));
  // Only the first pending sample lies under 0.25; the other nine sit at
  // 0.28 (mean 0.262, all under 0.3), so the first decides.
  std::vector<float> first_close(10, 0.28f);
  first_close[0] = 0.1f;
  EXPECT_TRUE(Tvk2HeadTracker::IoUFeatsLookLikeTarget(Tvk2AtDistance(first_close), pos, 5, 10));
  first_close[0] = 0.28f;
  EXPECT_FALSE(Tvk2HeadTracker::IoUFeatsLookLikeTarget(Tvk2AtDistance(first_close), pos, 5, 10));
}


// ---- Samples and scores ----

vxa::TrackDetectionFeat Tvk2Prop(double x, double y, double w, double h, const cv::Mat& feature = cv::Mat()) {
  vxa::TrackDetectionFeat p({x, y, w, h}, 0, -1);
  p.detection.score = 0.9f;
  p.feature = feature;
  return p;
}

TEST(Tvk2Samples, CleanPositivesAndNegativesAroundTheTarget) {
  vxa::Tvk2HeadTrackerConfig config(2, true);
  Tvk2Rig rig(config);
  std::vector<int> pos, neg;
  // IOU of (0,0,10,10) and (x,0,10,10) is (10-x)/(10+x): 0.35 at x = 130/27.
  const double at035 = 130.0 / 27.0;
  struct Case {
    const char* what;
    std::vector<vxa::TrackDetectionFeat> props;
    bool init;
    std::vector<int> pos, neg;
  };
  const std::vector<Case> cases = {
      {"target alone", {Tvk2Prop(0, 0, 10, 10)}, false, {}, {}},
      {"empty", {}, true, {}, {}},
      {"IOU 0.43 is neither", {Tvk2Prop(0, 0, 10, 10), Tvk2Prop(4, 0, 10, 10)}, false, {}, {}},
      {"a clean positive and a far negative",
       {Tvk2Prop(0, 0, 10, 10), Tvk2Prop(1, 0, 10, 10), Tvk2Prop(100, 0, 10, 10)}, false, {1}, {2}},
      {"IOU 0.35 is a negative only at initialisation",
       {Tvk2Prop(0, 0, 10, 10), Tvk2Prop(at035, 0, 10, 10)}, true, {}, {}},
      {"two positives give none",
       {Tvk2Prop(0, 0, 10, 10), Tvk2Prop(1, 0, 10, 10), Tvk2Prop(0, 1, 10, 10), Tvk2Prop(200, 0, 10, 10)}, false, {},
       {3}},
      {"a crowded positive gives none",
       {Tvk2Prop(0, 0, 10, 10), Tvk2Prop(1, 0, 10, 10), Tvk2Prop(4, 0, 10, 10)}, false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rig.tracker.GetCleanSamples(c.props, pos, neg, c.init);
    EXPECT_EQ(pos, c.pos);
    EXPECT_EQ(neg, c.neg);
  }
  // At initialisation the 0.35 proposal is a negative candidate, but it
  // covers 0.52 of itself with the target: above the 0.45 bound.
  rig.tracker.GetCleanSamples({Tvk2Prop(0, 0, 10, 10), Tvk2Prop(7, 0, 10, 10)}, pos, neg, true);
  EXPECT_EQ(neg, std::vector<int>{1});
  rig.tracker.GetCleanSamples({Tvk2Prop(0, 0, 10, 10), Tvk2Prop(7, 0, 10, 10)}, pos, neg, false);
  EXPECT_EQ(neg, std::vector<int>{});
}

// The confident gallery is taken once, when it is first due: rows 0, 2,
// ..., 24 of 25 positives; later calls add nothing.
// The person detections of a frame: the ordering follows the lost status
// (nearest centre unless lost for long, and then only on the alternate
// search), the near count takes the people whose centre lies less than
// two target widths from the target's (315 here) and, while associations
// keep coming, the light detections go first.
TEST(Tvk2Samples, DetectionStepOrdersCountsAndMergesTheLightDetections) {
  vxa::Tvk2HeadTrackerConfig config(2, true);
  Tvk2Rig rig(config);
  ASSERT_EQ(rig.result, 0);
  Tvk2HeadTracker& t = rig.tracker;
  const cv::Mat frame(240, 640, CV_8UC3, cv::Scalar::all(90));
  t.SetTargetBox({300, 100, 30, 60});
  struct Order {
    int lost_status;
    bool alt;
    Tvk2HeadTracker::DetChoseStategy want;
  };
  for (const Order& o : {Order{0, false, vxa::kNearestCenter}, Order{1, false, vxa::kNearestCenter},
                         Order{2, false, vxa::kClosestArea}, Order{2, true, vxa::kNearestCenter}}) {
    SCOPED_TRACE(testing::Message() << "lost status " << o.lost_status << (o.alt ? ", alternate" : ""));
    // Ten frames without an association: the light detector is left out.
    t.SetLostState(1, o.lost_status, 10, o.alt);
    rig.person->script.assign(1, {trktest::Det(360, 100, 30, 60), trktest::Det(359, 100, 30, 60),
                                  trktest::Det(240, 100, 30, 60), trktest::Det(241, 100, 30, 60),
                                  trktest::Det(500, 100, 30, 60)});
    t.UpdateDetection(frame, false);
    EXPECT_EQ(t.det_chose_strategy(), o.want);
    EXPECT_EQ(t.near_detection_count(), 2);
  }
  t.SetLostState(0, 0, 0, false);
  rig.person->script.assign(1, {trktest::Det(500, 100, 30, 60)});
  rig.light->script.assign(1, {trktest::Det(2, 3, 30, 60)});
  t.UpdateDetection(frame, false);
  ASSERT_GT(t.light_roi().area(), 0);
  ASSERT_EQ(t.detections().size(), 2u);
  EXPECT_EQ(t.detections()[0].box, cv::Rect_<double>(2 + t.light_roi().x, 3 + t.light_roi().y, 30, 60));
  EXPECT_EQ(t.detections()[1].box, cv::Rect_<double>(500, 100, 30, 60));
}

TEST(Tvk2Samples, TheConfidentGalleryIsTakenOnceWhenDue) {
  vxa::Tvk2HeadTrackerConfig config(2, true);
  Tvk2Rig rig(config);
  Tvk2HeadTracker& t = rig.tracker;
  cv::Mat pos(25, 2, CV_32F);
  for (int r = 0; r < pos.rows; ++r) {
    pos.at<float>(r, 0) = static_cast<float>(r);
    pos.at<float>(r, 1) = 1.0f;
  }
  t.SetGalleries(pos, cv::Mat(), cv::Mat(), cv::Mat());
  // Tracked and never crowded: not due yet.
  t.SetLostState(0, 0, 0, false);
  t.UpdateConfSampleList();
  EXPECT_TRUE(t.conf_feats().empty());
  t.SetLostState(1, 1, 0, false);
  t.UpdateConfSampleList();
  ASSERT_EQ(t.conf_feats().rows, 13);
  for (int j = 0; j < 13; ++j) EXPECT_EQ(t.conf_feats().at<float>(j, 0), static_cast<float>(2 * j)) << j;
  t.UpdateConfSampleList();
  EXPECT_EQ(t.conf_feats().rows, 13);

  // Tracked, once the target has been seen crowded (two people on it): due.
  Tvk2Rig crowd(config);
  Tvk2HeadTracker& c = crowd.tracker;
  c.SetGalleries(pos, cv::Mat(), cv::Mat(), cv::Mat());
  c.SetTargetBox({0, 0, 10, 10});
  c.SetDetections({trktest::Det(0, 0, 10, 10), trktest::Det(0, 0, 10, 10)});
  c.SetLostState(0, 0, 0, false);
  c.TrackOcclusionListUpate();
  ASSERT_FALSE(c.never_crowded());
  c.UpdateConfSampleList();
  EXPECT_EQ(c.conf_feats().rows, 13);
}

// The tracker's own box leads the proposals only when it has a width and a
// height; the detections follow it.
TEST(Tvk2Samples, TheBoxLeadsTheProposalsOnlyWithAnArea) {
  vxa::Tvk2HeadTrackerConfig config(2, true);
  Tvk2Rig rig(config);
  const cv::Mat frame(240, 320, CV_8UC3, cv::Scalar::all(90));
  rig.tracker.SetDetections({trktest::Det(200, 40, 30, 60), trktest::Det(250, 40, 30, 60)});
  struct Case {
    cv::Rect_<double> box;
    size_t proposals;
  };
  for (const Case& k : {Case{{10, 10, 30, 60}, 3}, Case{{10, 10, 30, 0}, 2}, Case{{10, 10, 0, 60}, 2},
                        Case{{10, 10, 1, 60}, 3}, Case{{10, 10, 30, 0.5}, 3}}) {
    SCOPED_TRACE(testing::Message() << k.box);
    const auto p = rig.tracker.UpdateFeature(frame, k.box);
    ASSERT_EQ(p.size(), k.proposals);
    if (k.proposals == 3) EXPECT_EQ(p[0].detection.box, k.box);
    EXPECT_EQ(p.back().detection.box, cv::Rect_<double>(250, 40, 30, 60));
  }
}

// On the multi-person path another person's proposal is a negative sample
// only while the followed track is clean: it exists, is not lost, and each
// of its eleven newest re-identification scores passes (conf_diff or
// dist_ratio at least 1.5, pos_score above 0.65 and above neg_score). The
// target is not isolated yet (no occlusion record), so nothing else counts.
// The track-sample tests' set-up: the multi-person tracker on, no light
// detections.
vxa::Tvk2HeadTrackerConfig Tvk2TrackSampleConfig() {
  vxa::Tvk2HeadTrackerConfig config(2, true);
  config.use_person_mot_ = true;
  config.light_strategy_ = 0;
  return config;
}

// Two people, (20, 20, 30, 60) and (200, 20, 30, 60), followed by the
// multi-person tracker for fifteen frames: a track counts as not lost once
// it covers more than ten. Their track ids, in the tracker's order.
std::vector<int> Tvk2FollowTwoPeople(Tvk2HeadTracker& t) {
  const std::vector<vxa::ObjectDetection> people{trktest::Det(20, 20, 30, 60), trktest::Det(200, 20, 30, 60)};
  for (int f = 1; f <= 15; ++f) t.person_mot()->Update(people, f);
  t.SetFrameCount(15);
  std::vector<int> ids;
  for (const auto* track : t.person_mot()->GetActiveTracks()) ids.push_back(track->track_id_);
  return ids;
}

TEST(Tvk2Samples, TrackSamplesNeedACleanFollowedTrack) {
  const vxa::Tvk2HeadTrackerConfig config = Tvk2TrackSampleConfig();
  const Tvk2HeadTracker::ProposalScore good{0.9f, 0.1f, 2.0f, 1.0f}, weak_id{0.9f, 0.1f, 1.0f, 1.0f},
      low{0.6f, 0.1f, 2.0f, 1.0f}, like_others{0.7f, 0.8f, 1.0f, 2.0f};
  struct Case {
    const char* what;
    bool known_track;
    std::vector<Tvk2HeadTracker::ProposalScore> scores;  // oldest first
    bool negative;
  };
  std::vector<Tvk2HeadTracker::ProposalScore> eleven_good(11, good), twelve(11, good);
  twelve.insert(twelve.begin(), weak_id);
  std::vector<Tvk2HeadTracker::ProposalScore> tenth_weak = eleven_good;
  tenth_weak[0] = weak_id;
  const std::vector<Case> cases = {
      {"clean", true, eleven_good, true},
      {"the newest score too weak", true, {good, good, weak_id}, false},
      {"the newest score low", true, {good, low}, false},
      {"the newest score likes the others more", true, {good, like_others}, false},
      {"the eleventh newest weak", true, tenth_weak, false},
      {"only the twelfth newest weak", true, twelve, true},
      {"no such track", false, eleven_good, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tvk2Rig rig(config);
    ASSERT_EQ(rig.result, 0);
    Tvk2HeadTracker& t = rig.tracker;
    const std::vector<int> ids = Tvk2FollowTwoPeople(t);
    ASSERT_EQ(ids.size(), 2u);
    const int target_id = ids[0], other_id = ids[1];
    auto& records = t.person_track_ids();
    records.UpdateTrackId(c.known_track ? target_id : 999, 100);
    for (const auto& sc : c.scores) records.UpdateReIDScore(sc);
    std::vector<vxa::TrackDetectionFeat> proposals{Tvk2Prop(20, 20, 30, 60), Tvk2Prop(20, 20, 30, 60),
                                                   Tvk2Prop(200, 20, 30, 60)};
    proposals[1].track_id = target_id;
    proposals[2].track_id = other_id;
    std::vector<int> pos, neg;
    t.GetTrackCleanSamples(proposals, pos, neg);
    EXPECT_TRUE(pos.empty());
    EXPECT_EQ(neg, c.negative ? std::vector<int>{2} : std::vector<int>{});
  }
}

// While the followed track is clean, another person's proposal on a track
// of its own is a negative only when less than 0.4 of it lies inside the
// target: a strip of exactly 0.4f of it (12.800000190734863 of 32, both
// dyadic, so the double share is 0.4f itself) is not; a little less is.
TEST(Tvk2Samples, ATrackNegativeMustLieLessThanFourTenthsInsideTheTarget) {
  const Tvk2HeadTracker::ProposalScore good{0.9f, 0.1f, 2.0f, 1.0f};
  for (const auto& [strip, negative] : {std::pair<double, bool>{12.800000190734863, false}, {12.7, true}}) {
    SCOPED_TRACE(strip);
    Tvk2Rig rig(Tvk2TrackSampleConfig());
    ASSERT_EQ(rig.result, 0);
    Tvk2HeadTracker& t = rig.tracker;
    const std::vector<int> ids = Tvk2FollowTwoPeople(t);
    ASSERT_EQ(ids.size(), 2u);
    t.person_track_ids().UpdateTrackId(ids[0], 100);
    for (int k = 0; k < 11; ++k) t.person_track_ids().UpdateReIDScore(good);
    std::vector<vxa::TrackDetectionFeat> proposals{Tvk2Prop(0, 100, 256, strip), Tvk2Prop(96, 100, 64, 32)};
    proposals[1].track_id = ids[1];
    ASSERT_LT(vxa::BoxUtil::IOU(proposals[0].detection.box, proposals[1].detection.box), 0.3);
    std::vector<int> pos, neg;
    t.GetTrackCleanSamples(proposals, pos, neg);
    EXPECT_TRUE(pos.empty());
    EXPECT_EQ(neg, negative ? std::vector<int>{1} : std::vector<int>{});
  }
}

TEST(Tvk2Samples, GalleryHalvesAtItsCapacityAndKeepsRowsOfOneLength) {
  vxa::Tvk2HeadTrackerConfig config(2, true);
  Tvk2Rig rig(config);
  const cv::Mat frame(60, 60, CV_8UC3, cv::Scalar::all(0));
  auto fill = [&](int rows, int add) {
    std::vector<vxa::TrackDetectionFeat> props;
    std::vector<int> idx;
    cv::Mat start(rows, 2, CV_32F);
    for (int i = 0; i < rows; ++i) start.at<float>(i, 0) = static_cast<float>(i);
    rig.tracker.SetGalleries(start, cv::Mat(), cv::Mat(), cv::Mat());
    for (int i = 0; i < add; ++i) {
      props.push_back(Tvk2Prop(0, 0, 10, 10, (cv::Mat_<float>(1, 2) << 1000.0f + i, 0)));
      idx.push_back(i);
    }
    rig.tracker.UpdateSampleList(frame, props, idx, vxa::kPositive);
    return rig.tracker.pos_feats();
  };
  const cv::Mat a = fill(71, 1);
  ASSERT_EQ(a.rows, 37);
  EXPECT_EQ(a.at<float>(35, 0), 70.0f);
  EXPECT_EQ(a.at<float>(36, 0), 1000.0f);
  EXPECT_EQ(fill(70, 5).rows, 75);
  // A row of another length (another model) is not mixed in; the full
  // gallery is still halved.
  std::vector<vxa::TrackDetectionFeat> odd{Tvk2Prop(0, 0, 10, 10, cv::Mat(1, 3, CV_32F, cv::Scalar(0.5)))};
  rig.tracker.UpdateSampleList(frame, odd, {0}, vxa::kPositive);
  EXPECT_EQ(rig.tracker.pos_feats().rows, 38);
  EXPECT_EQ(rig.tracker.pos_feats().cols, 2);
}

// With the debug view on, every noted box leaves one crop, cut by OpenCV's
// bilinear resize; a box beside the frame leaves a grey one, so that halving
// still drops each crop together with its row.
TEST(Tvk2Samples, EveryAddedSampleLeavesItsCropBesideItsRow) {
  vxa::Tvk2HeadTrackerConfig config(2, true);
  cv::Mat frame(60, 80, CV_8UC3);
  cv::RNG rng(7);
  rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
  const cv::Rect2d outside(200, 200, 10, 10);
  auto expected = [&](const cv::Rect2d& b) {
    if ((cv::Rect(b) & cv::Rect(0, 0, frame.cols, frame.rows)).area() == 0)
      return cv::Mat(200, 100, CV_8UC3, cv::Scalar::all(128));
    cv::Mat crop;
    cv::resize(frame(cv::Rect(b)), crop, cv::Size(100, 200), 0, 0, cv::INTER_LINEAR);
    return crop;
  };
  auto same = [](const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
  };
  {
    Tvk2Rig rig(config);
    rig.tracker.SetDebug(true, false, "");
    // The last box shows a single pixel of the frame.
    const std::vector<cv::Rect2d> boxes{{5, 5, 20, 30}, outside, {-4, 40, 10, 30}, {-9, -9, 10, 10}};
    std::vector<vxa::TrackDetectionFeat> props;
    for (size_t i = 0; i < boxes.size(); ++i)
      props.push_back(Tvk2Prop(boxes[i].x, boxes[i].y, boxes[i].width, boxes[i].height,
                               (cv::Mat_<float>(1, 2) << static_cast<float>(i), 1)));
    rig.tracker.UpdateSampleList(frame, props, {0, 1, 2, 3}, vxa::kOtherPositive);
    ASSERT_EQ(rig.tracker.other_pos_feats().rows, 4);
    ASSERT_EQ(rig.tracker.other_pos_crops().size(), 4u);
    EXPECT_TRUE(same(rig.tracker.other_pos_crops()[0], expected(boxes[0])));
    EXPECT_TRUE(same(rig.tracker.other_pos_crops()[1], expected(outside)));
    cv::Mat edge;
    cv::resize(frame(cv::Rect(0, 40, 6, 20)), edge, cv::Size(100, 200), 0, 0, cv::INTER_LINEAR);
    EXPECT_TRUE(same(rig.tracker.other_pos_crops()[2], edge));
    EXPECT_TRUE(same(rig.tracker.other_pos_crops()[3], cv::Mat(200, 100, CV_8UC3, frame.at<cv::Vec3b>(0, 0))));
  }
  {
    // Nothing to add leaves a gallery at its halving point as it is.
    Tvk2Rig rig(config);
    cv::Mat start(71, 2, CV_32F, cv::Scalar(0.5));
    rig.tracker.SetGalleries(start, cv::Mat(), cv::Mat(), cv::Mat());
    rig.tracker.UpdateSampleList(frame, {Tvk2Prop(5, 5, 10, 10, start.row(0).clone())}, {}, vxa::kPositive);
    EXPECT_EQ(rig.tracker.pos_feats().rows, 71);
    rig.tracker.UpdateSampleList(frame, {}, {0}, vxa::kPositive);
    EXPECT_EQ(rig.tracker.pos_feats().rows, 71);
  }
  // One sample a call into a gallery of capacity 30; sample 2 lies beside the
  // frame. The 30th call halves the 29 rows to 15 and adds its own.
  Tvk2Rig rig(config);
  rig.tracker.SetDebug(true, false, "");
  auto box_of = [&](int k) { return k == 2 ? outside : cv::Rect2d(k, k % 7, 10, 12); };
  for (int k = 0; k < 30; ++k) {
    const cv::Rect2d b = box_of(k);
    rig.tracker.UpdateSampleList(frame, {Tvk2Prop(b.x, b.y, b.width, b.height,
                                                  (cv::Mat_<float>(1, 2) << static_cast<float>(k), 1))},
                                 {0}, vxa::kOtherPositive);
  }
  const cv::Mat& feats = rig.tracker.other_pos_feats();
  const std::vector<cv::Mat>& crops = rig.tracker.other_pos_crops();
  ASSERT_EQ(feats.rows, 16);
  ASSERT_EQ(crops.size(), 16u);
  for (int j = 0; j < feats.rows; ++j) {
    const int k = static_cast<int>(feats.at<float>(j, 0));
    EXPECT_EQ(k, j < 15 ? 2 * j : 29);
    EXPECT_TRUE(same(crops[static_cast<size_t>(j)], expected(box_of(k)))) << "row " << j << " sample " << k;
  }
}

TEST(Tvk2Scores, EveryScoreBelongsToItsProposalAndPerfectMatchesHaveNoFiniteRatio) {
  vxa::Tvk2HeadTrackerConfig config(2, true);
  Tvk2Rig rig(config);
  const cv::Mat e0 = (cv::Mat_<float>(1, 2) << 1, 0), e1 = (cv::Mat_<float>(1, 2) << 0, 1);
  // Target e0, distractor e1; the confident gallery holds the target too.
  rig.tracker.SetGalleries(e0.clone(), e1.clone(), e0.clone(), cv::Mat());
  const cv::Mat frame(10, 10, CV_8UC3);
  std::vector<vxa::TrackDetectionFeat> props{Tvk2Prop(0, 0, 5, 5, e0), Tvk2Prop(0, 0, 5, 5),
                                             Tvk2Prop(0, 0, 5, 5, e1)};
  std::vector<Tvk2HeadTracker::ProposalScore> scores(1);  // an earlier entry stays first
  rig.tracker.GetProposalScore(frame, props, scores);
  ASSERT_EQ(scores.size(), 4u);
  const auto& target = scores[1];
  const auto& missing = scores[2];
  const auto& other = scores[3];
  // Identical to the positives (distance 0): nearest 0, mean 0, and the
  // weight of the ratio is 0, so the ratio is infinite.
  EXPECT_FLOAT_EQ(target.pos_score, 1.0f);
  EXPECT_FLOAT_EQ(target.neg_score, 0.0f);
  EXPECT_FLOAT_EQ(target.conf_diff, 2.0f - Tvk2HeadTracker::SimilarityToConf(1.0f));
  EXPECT_EQ(target.dist_ratio, std::numeric_limits<float>::infinity());
  // The proposal without a feature scores nothing, the next keeps its own.
  EXPECT_EQ(missing.pos_score, 0.0f);
  EXPECT_EQ(missing.conf_diff, 0.0f);
  EXPECT_EQ(missing.dist_ratio, 0.0f);
  EXPECT_FLOAT_EQ(other.pos_score, 0.0f);
  EXPECT_FLOAT_EQ(other.neg_score, 1.0f);
  EXPECT_LT(other.conf_diff, 0.0f);
  EXPECT_EQ(other.dist_ratio, 0.0f);

  // Identical to a positive and to a negative sample: 0 over 0. It still
  // scores as the target on the positive side.
  rig.tracker.SetGalleries(e0.clone(), e0.clone(), e0.clone(), cv::Mat());
  std::vector<Tvk2HeadTracker::ProposalScore> both;
  rig.tracker.GetProposalScore(frame, {Tvk2Prop(0, 0, 5, 5, e0)}, both);
  ASSERT_EQ(both.size(), 1u);
  EXPECT_TRUE(std::isnan(both[0].dist_ratio));
  EXPECT_FLOAT_EQ(both[0].pos_score, 1.0f);
  EXPECT_FLOAT_EQ(both[0].neg_score, 1.0f);

  // Empty positive and confident galleries: pos 0, and with a negative at
  // distance d the ratio is min(d, 0.45) / (0.005 + 0.985 x 0.45 + 0.01).
  const struct {
    float cosine;
    double ratio;
  } sides[] = {{1.0f, 0.0}, {0.7f, 0.3 / 0.45825}, {0.2f, 0.45 / 0.45825}};
  for (const auto& c : sides) {
    SCOPED_TRACE(c.cosine);
    const cv::Mat neg = (cv::Mat_<float>(1, 2) << std::sqrt(1.0f - c.cosine * c.cosine), c.cosine);
    rig.tracker.SetGalleries(cv::Mat(), neg, cv::Mat(), cv::Mat());
    std::vector<Tvk2HeadTracker::ProposalScore> bare;
    rig.tracker.GetProposalScore(frame, {Tvk2Prop(0, 0, 5, 5, e1)}, bare);
    ASSERT_EQ(bare.size(), 1u);
    EXPECT_EQ(bare[0].pos_score, 0.0f);
    EXPECT_LE(bare[0].conf_diff, 0.0f);
    EXPECT_NEAR(bare[0].dist_ratio, c.ratio, 1e-5);
  }
}

TEST(Tvk2Scores, ProposalSpaceWidensWithTimeLost) {
  vxa::Tvk2HeadTrackerConfig config(2, true);
  Tvk2Rig rig(config);
  Tvk2HeadTracker& t = rig.tracker;
  vxa::ObjectDetection ref = trktest::Det(100, 100, 50, 100);
  const cv::Size image(1000, 600);
  t.SetCheckProposalSpace(false);
  EXPECT_TRUE(t.CheckProposalSpace(image, trktest::Det(900, 0, 5, 5), ref));
  t.SetCheckProposalSpace(true);
  t.SetTimes(1000, 1000, 0);  // within the hold after the start
  EXPECT_TRUE(t.CheckProposalSpace(image, trktest::Det(900, 0, 5, 5), ref));
  t.SetTimes(1999, 1999, 0);
  EXPECT_TRUE(t.CheckProposalSpace(image, trktest::Det(900, 0, 5, 5), ref));
  t.SetTimes(2000, 2000, 0);  // the hold is over at 2000 ms
  EXPECT_FALSE(t.CheckProposalSpace(image, trktest::Det(900, 0, 5, 5), ref));
  t.SetTimes(10000, 10000, 0);  // just lost
  EXPECT_FALSE(t.CheckProposalSpace(image, trktest::Det(110, 100, 50, 59), ref));
  EXPECT_TRUE(t.CheckProposalSpace(image, trktest::Det(110, 100, 50, 60), ref));
  // The height ratio is taken the smaller way round: 100 / 167 is below 0.6.
  EXPECT_FALSE(t.CheckProposalSpace(image, trktest::Det(110, 100, 50, 167), ref));
  EXPECT_TRUE(t.CheckProposalSpace(image, trktest::Det(110, 100, 50, 166), ref));
  EXPECT_FALSE(t.CheckProposalSpace(image, trktest::Det(600, 100, 50, 100), ref));
  // Just lost, a box apart may lie up to three widths (150) from centre to
  // centre, (125, 150) here: 147.6 and 148.7 away pass, 154.0 does not.
  EXPECT_TRUE(t.CheckProposalSpace(image, trktest::Det(190, 217, 50, 100), ref));   // centre (215, 267)
  EXPECT_TRUE(t.CheckProposalSpace(image, trktest::Det(-35, -10, 120, 100), ref));  // centre (25, 40)
  EXPECT_FALSE(t.CheckProposalSpace(image, trktest::Det(190, 225, 50, 100), ref));  // centre (215, 275)
  {
    // A 1 x 1 corner shared with a union of 2^23 square pixels: an IOU of
    // exactly the single-precision epsilon counts as overlapping, so a box
    // whose centre lies far off passes; one slightly wider, whose IOU falls
    // under it, faces the distance test and fails.
    const vxa::ObjectDetection small = trktest::Det(0, 0, 8, 64);
    EXPECT_TRUE(t.CheckProposalSpace(image, trktest::Det(7, 63, 8388097.0 / 64, 64), small));
    EXPECT_FALSE(t.CheckProposalSpace(image, trktest::Det(7, 63, 131065, 64), small));
  }
  t.SetTimes(13000, 10000, 0);  // lost for the whole range period
  EXPECT_TRUE(t.CheckProposalSpace(image, trktest::Det(600, 100, 50, 10), ref));
  // A box of no height has the height ratio 0: only the floor of 0 that
  // a whole decay period brings lets it through, on either side; two such
  // boxes have no ratio at all and never pass.
  const vxa::ObjectDetection flat = trktest::Det(110, 100, 50, 0);
  EXPECT_TRUE(t.CheckProposalSpace(image, flat, ref));
  EXPECT_TRUE(t.CheckProposalSpace(image, ref, flat));
  EXPECT_FALSE(t.CheckProposalSpace(image, flat, flat));
  t.SetTimes(12999, 10000, 0);
  EXPECT_FALSE(t.CheckProposalSpace(image, flat, ref));
  EXPECT_FALSE(t.CheckProposalSpace(image, ref, flat));
}

// ---- Detection-driven target updates ----

// Re-identification with planted features: every planted box answers the
// unit row (c, sqrt(1 - c^2)), c being its cosine to the target's row
// (1, 0); a box not planted answers (0, 1), which looks like nobody.
class PlantedReID : public vxa::RoiReID {
 public:
  int IsOpen() const override { return 0; }
  int DoRoiReID(const cv::Mat&, const std::vector<cv::Rect_<int>>&, const cv::Mat&,
                const std::vector<cv::Rect_<int>>&, cv::Mat*) override {
    return 1;
  }
  int GetRoiFeature(const cv::Mat&, const std::vector<cv::Rect_<int>>& rois, cv::Mat* f) override {
    *f = cv::Mat(static_cast<int>(rois.size()), 2, CV_32F);
    for (size_t i = 0; i < rois.size(); ++i) {
      double c = 0.0;
      for (const auto& [box, cosine] : planted)
        if (box == rois[i]) c = cosine;
      f->at<float>(static_cast<int>(i), 0) = static_cast<float>(c);
      f->at<float>(static_cast<int>(i), 1) = static_cast<float>(std::sqrt(1.0 - c * c));
    }
    return 0;
  }
  std::vector<std::pair<cv::Rect, double>> planted;
};

// A tracker whose gallery holds the target's row (1, 0) as its only
// positive and (0, -1) as its only negative. A proposal of cosine c then
// scores pos_score c and neg_score -sqrt(1 - c^2), passes the
// re-identification test for c above its bound (0.72 passes, 0.70 does
// not; from about 0.78 on the match counts as confusing) and ranks by c.
// Without a light strategy the frame counts are the unscaled defaults.
struct PlantedRig {
  explicit PlantedRig(int light_strategy = 0) : tracker(nullptr) {
    vxa::Tvk2HeadTrackerConfig config(2, true);
    config.light_strategy_ = light_strategy;
    tracker.SetModels(Tvk2Scripted(), Tvk2Scripted(), Tvk2Scripted(), reid);
    result = tracker.SetParameterFromObject(config);
    tracker.SetGalleries((cv::Mat_<float>(1, 2) << 1, 0), (cv::Mat_<float>(1, 2) << 0, -1), cv::Mat(), cv::Mat());
  }
  void Plant(const cv::Rect& box, double cosine) { reid->planted.emplace_back(box, cosine); }
  // One normal update on `list` (the frame's detections).
  int Normal(const std::vector<vxa::ObjectDetection>& list) {
    tracker.SetDetections(list);
    std::vector<vxa::ObjectDetection> dets = list;
    const int r = tracker.NormalDetTrackerUpdate(frame, dets, false);
    EXPECT_EQ(dets.size(), list.size() + 1);
    EXPECT_EQ(dets[0].score, -1.0f);
    return r;
  }
  std::shared_ptr<PlantedReID> reid = std::make_shared<PlantedReID>();
  Tvk2HeadTracker tracker;
  cv::Mat frame = cv::Mat(240, 320, CV_8UC3, cv::Scalar::all(90));
  int result = -1;
};

TEST(Tvk2DetUpdate, PlantedFeaturesScoreAsTheRigSays) {
  PlantedRig rig;
  ASSERT_EQ(rig.result, 0);
  const std::vector<double> cosines = {1.0, 0.866, 0.78, 0.76, 0.0};
  std::vector<vxa::TrackDetectionFeat> props;
  for (double c : cosines) {
    vxa::TrackDetectionFeat p({0, 0, 10, 10}, 0, -1);
    p.feature = (cv::Mat_<float>(1, 2) << static_cast<float>(c), static_cast<float>(std::sqrt(1.0 - c * c)));
    props.push_back(p);
  }
  std::vector<Tvk2HeadTracker::ProposalScore> s;
  rig.tracker.GetProposalScore(rig.frame, props, s);
  ASSERT_EQ(s.size(), cosines.size());
  for (size_t i = 0; i + 1 < cosines.size(); ++i) {
    SCOPED_TRACE(cosines[i]);
    EXPECT_NEAR(s[i].pos_score, cosines[i], 1e-5);
    EXPECT_GT(s[i].pos_score, s[i].neg_score);
    EXPECT_GE(std::max(s[i].conf_diff, s[i].dist_ratio), 1.5f);
    EXPECT_GT(s[i].conf_diff, s[i + 1].conf_diff);
  }
  EXPECT_NEAR(s.back().pos_score, 0.0, 1e-5);
}

TEST(Tvk2DetUpdate, EmptyListsRaiseTheBoundAndLowScoresEndAfterTenFrames) {
  // The only proposal of an empty list is the previous target (score -1):
  // the bound is 0.65 up to the fifth empty frame, 0.65 + n * 0.02 from the
  // sixth (0.77) and each association counts as a low-score one, of which
  // ten in a row are allowed. Counted in light frames (template matching
  // every third frame): 0.65 up to the third, then 0.65 + n * 0.025 (0.75
  // on the fourth), and five low-score frames.
  struct Case {
    int light_strategy;
    double cosine;
    int first_refused;  // the empty frame that returns 1
    int lost_after;     // lost frames then
  };
  const std::vector<Case> cases = {{0, 0.99, 11, 10}, {0, 0.76, 6, 1}, {0, 0.78, 7, 1}, {0, 0.5, 1, 1},
                                   {2, 0.99, 6, 5},   {2, 0.74, 4, 1}, {2, 0.76, 5, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "strategy " << c.light_strategy << " cosine " << c.cosine);
    PlantedRig rig(c.light_strategy);
    const cv::Rect target(100, 80, 30, 60);
    rig.Plant(target, c.cosine);
    rig.tracker.SetTargetDetection(trktest::Det(100, 80, 30, 60));
    rig.tracker.SetLostState(0, 0, 0, false);
    for (int n = 1; n < c.first_refused; ++n) ASSERT_EQ(rig.Normal({}), 0) << "empty frame " << n;
    EXPECT_EQ(rig.tracker.lost_frames(), 0);
    EXPECT_EQ(rig.Normal({}), 1);
    EXPECT_EQ(rig.tracker.lost_frames(), c.lost_after);
    EXPECT_EQ(rig.tracker.GetTargetPosition(), cv::Rect_<double>(target));
  }
  // A frame with a detection starts the count again: back to 0.65.
  PlantedRig rig;
  rig.Plant({100, 80, 30, 60}, 0.76);
  rig.tracker.SetTargetDetection(trktest::Det(100, 80, 30, 60));
  rig.tracker.SetLostState(0, 0, 0, false);
  for (int n = 1; n <= 5; ++n) ASSERT_EQ(rig.Normal({}), 0);
  EXPECT_EQ(rig.Normal({trktest::Det(250, 10, 20, 40)}), 0);  // the target itself passes
  EXPECT_EQ(rig.Normal({}), 0);
}

// A confident association clears the low-score count: ten low-score
// frames are allowed again after it, the eleventh is refused.
TEST(Tvk2DetUpdate, AConfidentAssociationRestartsTheLowScoreCount) {
  PlantedRig rig;
  const cv::Rect target(100, 80, 30, 60);
  rig.Plant(target, 0.99);
  rig.tracker.SetTargetDetection(trktest::Det(100, 80, 30, 60));
  rig.tracker.SetLostState(0, 0, 0, false);
  for (int n = 1; n <= 3; ++n) ASSERT_EQ(rig.Normal({}), 0) << "empty frame " << n;
  ASSERT_EQ(rig.Normal({trktest::Det(100, 80, 30, 60, 0, "person", 0.9f)}), 0);
  for (int n = 1; n <= 10; ++n) ASSERT_EQ(rig.Normal({}), 0) << "empty frame " << n << " after";
  EXPECT_EQ(rig.Normal({}), 1);
  EXPECT_EQ(rig.tracker.lost_frames(), 10);
}

// Frames in a row (from the first) that the normal update associates on
// a lone detection on the target, before its first refusal.
int Tvk2CarriedFrames(PlantedRig& rig, const cv::Rect& target, int most) {
  for (int n = 0; n < most; ++n)
    if (rig.Normal({trktest::Det(target.x, target.y, target.width, target.height, 0, "person", 0.9f)}) != 0) return n;
  return most;
}

// A detection on a stable target that fails re-identification (cosine
// 0.5) is carried by plain overlap for 26 frames (the limit 25, plus one),
// then refused; an association by re-identification allows the 26 again.
TEST(Tvk2DetUpdate, PlainOverlapCarriesTwentySixFramesAfterEveryProposalAssociation) {
  PlantedRig rig;
  const cv::Rect target(100, 80, 30, 60);
  rig.tracker.SetTargetDetection(trktest::Det(100, 80, 30, 60));
  rig.tracker.SetLostState(0, 0, 0, false);
  rig.tracker.SetStableCount(91, 1);
  rig.Plant(target, 0.5);
  EXPECT_EQ(Tvk2CarriedFrames(rig, target, 40), 26);
  EXPECT_EQ(rig.tracker.lost_frames(), 1);
  rig.Plant(target, 0.99);
  EXPECT_EQ(Tvk2CarriedFrames(rig, target, 1), 1);
  EXPECT_EQ(rig.tracker.lost_frames(), 0);
  rig.Plant(target, 0.5);
  EXPECT_EQ(Tvk2CarriedFrames(rig, target, 12), 12);
  rig.Plant(target, 0.99);
  EXPECT_EQ(Tvk2CarriedFrames(rig, target, 1), 1);
  rig.Plant(target, 0.5);
  EXPECT_EQ(Tvk2CarriedFrames(rig, target, 40), 26);
}

// A lone detection on the target that re-identification refuses but the
// position match accepts (a negative sample almost as close as the
// positive one): 29 frames by position match, which keep the plain-overlap
// count at 0 (the 30th match reaches the limit 30 and closes that path),
// then the 26 frames of plain overlap, then a refusal.
TEST(Tvk2DetUpdate, ALoneDetectionIsCarriedByThePositionMatchFirst) {
  PlantedRig rig;
  rig.tracker.SetGalleries((cv::Mat_<float>(1, 2) << 1, 0), (cv::Mat_<float>(1, 2) << 0.8f, 0.6f), cv::Mat(), cv::Mat());
  const cv::Rect target(100, 80, 30, 60);
  rig.tracker.SetTargetDetection(trktest::Det(100, 80, 30, 60));
  rig.tracker.SetLostState(0, 0, 0, false);
  rig.tracker.SetStableCount(91, 1);
  rig.Plant(target, 0.95);
  std::vector<vxa::TrackDetectionFeat> props(1, vxa::TrackDetectionFeat({100, 80, 30, 60}, 0, -1));
  props[0].feature = (cv::Mat_<float>(1, 2) << 0.95f, static_cast<float>(std::sqrt(1.0 - 0.95 * 0.95)));
  std::vector<Tvk2HeadTracker::ProposalScore> s;
  rig.tracker.GetProposalScore(rig.frame, props, s);
  ASSERT_EQ(s.size(), 1u);
  ASSERT_GT(s[0].pos_score, 0.65f);
  ASSERT_GT(s[0].pos_score, s[0].neg_score);
  ASSERT_LT(std::max(s[0].conf_diff, s[0].dist_ratio), 1.5f);  // re-identification refuses
  EXPECT_EQ(Tvk2CarriedFrames(rig, target, 80), 29 + 26);
}

// The single tracker is silenced for a frame in which the target is lost,
// and otherwise sees the frame's detections.
TEST(Tvk2DetUpdate, TheSingleTrackerIsStoppedWhileTheTargetIsLost) {
  for (int state : {0, 1}) {
    SCOPED_TRACE(state);
    PlantedRig rig;
    rig.tracker.SetTargetDetection(trktest::Det(100, 80, 30, 60));
    rig.tracker.SetLostState(state, 0, 0, false);
    rig.tracker.SetFrameCount(4);
    const std::shared_ptr<vxa::Tvk2SingleIouTracker>& sot = rig.tracker.single_iou_tracker();
    ASSERT_NE(sot, nullptr);
    sot->Reset({100, 80, 30, 60});
    rig.Normal({trktest::Det(100, 80, 30, 60, 0, "person", 0.9f)});
    EXPECT_EQ(sot->stopped_, state);
    EXPECT_EQ(sot->frame_, 4);
    EXPECT_EQ(sot->last_match_frame_, state == 0 ? 4 : 0);
  }
}

TEST(Tvk2DetUpdate, ChoiceAmongCandidatesAndTheSecondBestSwap) {
  struct Det {
    cv::Rect box;
    float score;
    double cosine;
  };
  struct Case {
    const char* what;
    int track_state;
    std::vector<Det> dets;
    cv::Rect chosen;
  };
  // IOU of (40,40,10,10) with (40,40,10,6) is 0.6, with (40,40,20,10) 0.5.
  const std::vector<Case> cases = {
      {"low best, confident second at IOU 0.6", 1,
       {{{40, 40, 10, 10}, 0.25f, 1.0}, {{40, 40, 10, 6}, 0.4f, 0.866}}, {40, 40, 10, 6}},
      {"IOU 0.5 keeps the best", 1,
       {{{40, 40, 20, 10}, 0.25f, 1.0}, {{40, 40, 10, 10}, 0.4f, 0.866}}, {40, 40, 20, 10}},
      {"a second at the score bound is not confident", 1,
       {{{40, 40, 10, 10}, 0.25f, 1.0}, {{40, 40, 10, 6}, 0.3f, 0.866}}, {40, 40, 10, 10}},
      {"a best at the score bound is not low", 1,
       {{{40, 40, 10, 10}, 0.3f, 1.0}, {{40, 40, 10, 6}, 0.9f, 0.866}}, {40, 40, 10, 10}},
      {"tracked: the candidate on the target wins", 0,
       {{{250, 150, 20, 40}, 0.9f, 1.0}, {{205, 85, 30, 60}, 0.9f, 0.866}}, {205, 85, 30, 60}},
      {"lost: the better candidate wins", 1,
       {{{250, 150, 20, 40}, 0.9f, 1.0}, {{205, 85, 30, 60}, 0.9f, 0.866}}, {250, 150, 20, 40}},
      {"equal keys: the later one", 1,
       {{{10, 150, 20, 40}, 0.9f, 1.0}, {{250, 150, 20, 40}, 0.9f, 1.0}}, {250, 150, 20, 40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlantedRig rig;
    rig.tracker.SetTargetDetection(trktest::Det(200, 80, 30, 60));
    rig.tracker.SetLostState(c.track_state, 0, 0, false);
    std::vector<vxa::ObjectDetection> list;
    for (const Det& d : c.dets) {
      rig.Plant(d.box, d.cosine);
      list.push_back(trktest::Det(d.box.x, d.box.y, d.box.width, d.box.height, 0, "person", d.score));
    }
    EXPECT_EQ(rig.Normal(list), 0);
    EXPECT_EQ(rig.tracker.GetTargetPosition(), cv::Rect_<double>(c.chosen));
    EXPECT_EQ(rig.tracker.track_state(), 0);
    EXPECT_EQ(rig.tracker.lost_frames(), 0);
  }
}

// The person tracks of `rig`'s tracker after the person IOU tracker saw
// `list` as frame `frame`, then one MOT update on the same list.
int MotFrame(PlantedRig& rig, int frame, const std::vector<vxa::ObjectDetection>& list, bool update_gallery = false) {
  rig.tracker.person_mot()->Update(list, frame);
  rig.tracker.SetFrameCount(frame);
  rig.tracker.SetDetections(list);
  std::vector<vxa::ObjectDetection> dets = list;
  const int r = rig.tracker.MotDetTrackerUpdate(rig.frame, dets, update_gallery);
  EXPECT_EQ(dets.size(), list.size() + 1);
  if (!dets.empty()) EXPECT_EQ(dets[0].score, -1.0f);
  return r;
}

int TrackAt(const PlantedRig& rig, const cv::Rect& box) {
  for (const auto* t : rig.tracker.person_mot()->GetActiveTracks())
    if (!t->history_.empty() && cv::Rect(t->history_.back().box) == box) return t->track_id_;
  return -1;
}

// A person P at `p` followed on its track for 40 frames, beside a person Q
// at `q` far away that looks like nobody.
struct MotRig : PlantedRig {
  MotRig() {
    tracker.SetCheckProposalSpace(false);
    tracker.SetTargetDetection(trktest::Det(p.x, p.y, p.width, p.height));
    tracker.SetLostState(0, 0, 0, false);
    Plant(p, 1.0);
    for (frame = 1; frame <= 40; ++frame) EXPECT_EQ(MotFrame(*this, frame, Both()), 0) << "frame " << frame;
    track_p = TrackAt(*this, p);
    track_q = TrackAt(*this, q);
  }
  std::vector<vxa::ObjectDetection> Both() const {
    return {trktest::Det(p.x, p.y, p.width, p.height), trktest::Det(q.x, q.y, q.width, q.height)};
  }
  std::vector<vxa::ObjectDetection> OnlyQ() const { return {trktest::Det(q.x, q.y, q.width, q.height)}; }
  void Replant(const cv::Rect& box, double cosine) {
    for (auto& [b, c] : reid->planted)
      if (b == box) c = cosine;
  }
  // P stops passing re-identification, Q starts.
  void QInPlaceOfP() {
    Replant(p, 0.0);
    Plant(q, 1.0);
  }
  const cv::Rect p{60, 60, 30, 70}, q{220, 60, 30, 70};
  int frame = 1, track_p = -1, track_q = -1;
};

TEST(Tvk2MotUpdate, TheFollowedTrackIsForcedInForSixtyFrames) {
  MotRig rig;
  ASSERT_NE(rig.track_p, -1);
  ASSERT_NE(rig.track_q, -1);
  ASSERT_EQ(rig.tracker.person_track_ids().records_.back().track_id, rig.track_p);
  rig.QInPlaceOfP();
  for (int n = 1; n <= 60; ++n, ++rig.frame) {
    ASSERT_EQ(MotFrame(rig, rig.frame, rig.Both()), 0) << "forced frame " << n;
    ASSERT_EQ(rig.tracker.GetTargetPosition(), cv::Rect_<double>(rig.p));
  }
  // Then Q competes: a different track, which must first be confirmed.
  EXPECT_EQ(MotFrame(rig, rig.frame, rig.Both()), 1);
  EXPECT_EQ(rig.tracker.GetTargetPosition(), cv::Rect_<double>(rig.p));
  EXPECT_EQ(rig.tracker.person_track_ids().records_.back().track_id, rig.track_p);
}

// The low-score rule on the followed track: ten associations with a
// detection scoring below 0.3 move the target, the eleventh is refused and
// counts the target lost for the limit; a confident one ends the loss.
TEST(Tvk2MotUpdate, ElevenLowScoresInARowLoseTheTarget) {
  MotRig rig;
  const auto weak = [&rig] {
    return std::vector<vxa::ObjectDetection>{trktest::Det(rig.p.x, rig.p.y, rig.p.width, rig.p.height, 0, "person", 0.25f),
                                             trktest::Det(rig.q.x, rig.q.y, rig.q.width, rig.q.height)};
  };
  for (int n = 1; n <= 10; ++n, ++rig.frame) ASSERT_EQ(MotFrame(rig, rig.frame, weak()), 0) << "low score " << n;
  EXPECT_EQ(MotFrame(rig, rig.frame++, weak()), 1);
  EXPECT_EQ(rig.tracker.lost_frames(), 10);
  EXPECT_EQ(MotFrame(rig, rig.frame++, rig.Both()), 0);
  EXPECT_EQ(rig.tracker.lost_frames(), 0);
  EXPECT_EQ(rig.tracker.GetTargetPosition(), cv::Rect_<double>(rig.p));
}

TEST(Tvk2MotUpdate, ASwitchToAnotherTrackNeedsFiveFrames) {
  MotRig rig;
  ASSERT_NE(rig.track_q, -1);
  // P leaves: its track ends, and the place where P was (the previous
  // target) looks like nobody; Q is the only candidate.
  rig.QInPlaceOfP();
  const std::vector<vxa::ObjectDetection> only_q = rig.OnlyQ();
  for (int n = 1; n <= 4; ++n, ++rig.frame) {
    ASSERT_EQ(MotFrame(rig, rig.frame, only_q), 1) << "switch frame " << n;
    EXPECT_EQ(rig.tracker.GetTargetPosition(), cv::Rect_<double>(rig.p));
  }
  EXPECT_EQ(MotFrame(rig, rig.frame, only_q), 0);
  EXPECT_EQ(rig.tracker.GetTargetPosition(), cv::Rect_<double>(rig.q));
  EXPECT_EQ(rig.tracker.person_track_ids().records_.back().track_id, rig.track_q);
}

TEST(Tvk2MotUpdate, ACandidateOnTheTrackedTargetGetsTheKeyBonus) {
  struct Case {
    const char* what;
    int track_state;
    bool near_wins;
  };
  const cv::Rect target(100, 60, 30, 70), near(105, 62, 30, 70), far(240, 100, 30, 70);
  for (const Case& c : std::vector<Case>{{"tracked", 0, true}, {"lost", 1, false}}) {
    SCOPED_TRACE(c.what);
    PlantedRig rig;
    rig.tracker.SetCheckProposalSpace(false);
    rig.tracker.SetTargetDetection(trktest::Det(target.x, target.y, target.width, target.height));
    rig.tracker.SetLostState(c.track_state, 0, 0, false);
    rig.Plant(near, 0.866);
    rig.Plant(far, 1.0);
    const std::vector<vxa::ObjectDetection> list{trktest::Det(far.x, far.y, far.width, far.height),
                                                 trktest::Det(near.x, near.y, near.width, near.height)};
    EXPECT_EQ(MotFrame(rig, 1, list), 0);
    EXPECT_EQ(rig.tracker.GetTargetPosition(), cv::Rect_<double>(c.near_wins ? near : far));
  }
  // Nobody passes: nothing moves.
  PlantedRig rig;
  rig.tracker.SetTargetDetection(trktest::Det(target.x, target.y, target.width, target.height));
  rig.tracker.SetLostState(0, 0, 0, false);
  EXPECT_EQ(MotFrame(rig, 1, {trktest::Det(far.x, far.y, far.width, far.height)}), 1);
  EXPECT_EQ(rig.tracker.GetTargetPosition(), cv::Rect_<double>(target));
  EXPECT_TRUE(rig.tracker.person_track_ids().records_.empty());
}

// A target without an area gives no proposal of its own, so proposals and
// detections no longer pair by index: the frame is refused, nothing moves.
TEST(Tvk2MotUpdate, ProposalsThatDoNotPairWithTheDetectionsAreRefused) {
  PlantedRig rig;
  rig.tracker.SetCheckProposalSpace(false);
  const cv::Rect far(240, 100, 30, 70);
  rig.Plant(far, 1.0);
  rig.tracker.SetTargetDetection(trktest::Det(100, 60, 0, 70));
  rig.tracker.SetLostState(0, 0, 0, false);
  EXPECT_EQ(MotFrame(rig, 1, {trktest::Det(far.x, far.y, far.width, far.height)}), 1);
  EXPECT_EQ(rig.tracker.GetTargetPosition(), cv::Rect_<double>(100, 60, 0, 70));
}

// Followed on P's track, the target loses its area (a box of width 0 in
// P's place). Its proposal is missing, so detection index d of a track no
// longer names proposal d + 1: read that way, Q's proposal would carry P's
// track, be forced in as the followed track and take the target to Q
// under P's record. The frame is refused instead: nothing moves, nothing
// is recorded.
TEST(Tvk2MotUpdate, WithoutItsOwnProposalTheTargetIsNotMovedToTheNextPerson) {
  MotRig rig;
  ASSERT_NE(rig.track_p, -1);
  ASSERT_NE(rig.track_q, -1);
  const auto& records = rig.tracker.person_track_ids().records_;
  ASSERT_EQ(records.back().track_id, rig.track_p);
  const int frames = records.back().frames;
  const size_t scores = records.back().reid_scores.size();
  const cv::Rect_<double> flat(rig.p.x, rig.p.y, 0, rig.p.height);
  rig.tracker.SetTargetDetection(trktest::Det(flat.x, flat.y, flat.width, flat.height));
  for (int n = 0; n < 3; ++n, ++rig.frame) {
    EXPECT_EQ(MotFrame(rig, rig.frame, rig.Both()), 1) << n;
    EXPECT_EQ(rig.tracker.GetTargetPosition(), flat) << n;
  }
  EXPECT_EQ(records.back().track_id, rig.track_p);
  EXPECT_EQ(records.back().frames, frames);
  EXPECT_EQ(records.back().reid_scores.size(), scores);
}

// The normal update refuses the same way: without the target's own
// proposal the proposals no longer pair with the list by index (the
// position match would read one score past the end); the frame counts as
// lost and nothing moves.
TEST(Tvk2DetUpdate, ProposalsThatDoNotPairWithTheDetectionsAreRefused) {
  PlantedRig rig;
  const cv::Rect far(240, 100, 30, 70);
  rig.Plant(far, 1.0);
  rig.tracker.SetTargetDetection(trktest::Det(100, 60, 0, 70));
  rig.tracker.SetLostState(0, 0, 0, false);
  EXPECT_EQ(rig.Normal({trktest::Det(far.x, far.y, far.width, far.height)}), 1);
  EXPECT_EQ(rig.tracker.GetTargetPosition(), cv::Rect_<double>(100, 60, 0, 70));
  EXPECT_EQ(rig.tracker.lost_frames(), 1);
}

// A frame that starts with the target lost records an unknown track; the
// track of the record before it is still followed (here forced in, as P
// no longer passes re-identification).
TEST(Tvk2MotUpdate, AfterALostFrameTheTrackBeforeTheUnknownOneIsFollowed) {
  MotRig rig;
  ASSERT_NE(rig.track_p, -1);
  rig.Replant(rig.p, 0.0);
  rig.tracker.SetLostState(1, 1, 0, false);
  EXPECT_EQ(MotFrame(rig, rig.frame, rig.Both()), 0);
  EXPECT_EQ(rig.tracker.GetTargetPosition(), cv::Rect_<double>(rig.p));
  EXPECT_EQ(rig.tracker.person_track_ids().records_.back().track_id, rig.track_p);
}

// Lost for less than 3000 ms, the target stays on the track it followed
// before the unknown one; from 3000 ms on the same-track checks are
// skipped and even that track is a switch candidate, to be confirmed.
TEST(Tvk2MotUpdate, LostFor3000MsEvenTheFollowedTrackMustBeConfirmed) {
  for (const auto& [lost_ms, result] : {std::pair<long long, int>{2999, 0}, {3000, 1}}) {
    SCOPED_TRACE(lost_ms);
    MotRig rig;
    ASSERT_NE(rig.track_p, -1);
    rig.Replant(rig.p, 0.0);
    rig.tracker.SetLostState(1, 1, 0, false);
    rig.tracker.SetTimes(5000 + lost_ms, 5000, 0);
    EXPECT_EQ(MotFrame(rig, rig.frame, rig.Both()), result);
    EXPECT_EQ(rig.tracker.GetTargetPosition(), cv::Rect_<double>(rig.p));
    EXPECT_EQ(rig.tracker.person_track_ids().records_.back().track_id, result == 0 ? rig.track_p : -1);
  }
}

// Lost for 3000 ms, the passing person X is a switch candidate on every
// frame. Candidates are counted per track: X on track 0 (the multi tracker's
// first id) is confirmed on its fifth frame in a row. X without a track
// (id -1) is no track to count for, so every frame starts the count again
// at one and the target is never moved to it. X's row (cosine 0.72) passes
// re-identification through its distance ratio yet lies 0.28 from the
// gallery's positive, too far for a confusing match, which would clear the
// count and take X at once.
TEST(Tvk2MotUpdate, ADirectSwitchCountsTrackZeroButNotAMissingTrack) {
  struct Case {
    const char* what;
    bool tracked;
    int moved_on;  // frame of the switch; 0 for none in ten frames
  };
  const cv::Rect gone(60, 60, 30, 70), x(220, 60, 30, 70);
  for (const Case& c : {Case{"on track 0", true, 5}, Case{"without a track", false, 0}}) {
    SCOPED_TRACE(c.what);
    PlantedRig rig;
    rig.tracker.SetCheckProposalSpace(false);
    rig.tracker.SetTargetDetection(trktest::Det(gone.x, gone.y, gone.width, gone.height));
    rig.tracker.SetLostState(1, 1, 0, false);
    rig.tracker.SetTimes(8000, 5000, 0);
    rig.Plant(x, 0.72);
    const std::vector<vxa::ObjectDetection> list{trktest::Det(x.x, x.y, x.width, x.height)};
    int frame = 1;
    if (c.tracked) {
      for (; frame <= 20 && TrackAt(rig, x) == -1; ++frame) rig.tracker.person_mot()->Update(list, frame);
      ASSERT_EQ(TrackAt(rig, x), 0);
    }
    int moved_on = 0;
    for (int n = 1; n <= 10 && moved_on == 0; ++n, ++frame) {
      if (c.tracked) rig.tracker.person_mot()->Update(list, frame);
      rig.tracker.SetFrameCount(frame);
      rig.tracker.SetDetections(list);
      std::vector<vxa::ObjectDetection> dets = list;
      const int r = rig.tracker.MotDetTrackerUpdate(rig.frame, dets, false);
      if (r == 0) {
        moved_on = n;
      } else {
        EXPECT_EQ(rig.tracker.GetTargetPosition(), cv::Rect_<double>(gone)) << n;
      }
    }
    EXPECT_EQ(moved_on, c.moved_on);
    if (c.moved_on != 0) {
      EXPECT_EQ(rig.tracker.GetTargetPosition(), cv::Rect_<double>(x));
      EXPECT_EQ(rig.tracker.person_track_ids().records_.back().track_id, 0);
      continue;
    }
    // Still a candidate all along: with samples allowed, it gathers X's row,
    // one frame's worth only.
    rig.tracker.SetFrameCount(frame);
    std::vector<vxa::ObjectDetection> dets = list;
    EXPECT_EQ(rig.tracker.MotDetTrackerUpdate(rig.frame, dets, true), 1);
    ASSERT_EQ(rig.tracker.other_pos_feats().rows, 1);
    EXPECT_NEAR(rig.tracker.other_pos_feats().at<float>(0, 0), 0.72f, 1e-6);
  }
}

// A track followed for no more than three frames is not yet the target's:
// when it stops passing re-identification another passing track is a
// candidate to switch to (and must be confirmed), not forced out by it.
TEST(Tvk2MotUpdate, AYoungTrackIsNotForcedIn) {
  PlantedRig rig;
  rig.tracker.SetCheckProposalSpace(false);
  const cv::Rect p(60, 60, 30, 70), q(220, 60, 30, 70);
  rig.tracker.SetTargetDetection(trktest::Det(p.x, p.y, p.width, p.height));
  rig.tracker.SetLostState(0, 0, 0, false);
  rig.Plant(p, 1.0);
  const std::vector<vxa::ObjectDetection> both{trktest::Det(p.x, p.y, p.width, p.height),
                                               trktest::Det(q.x, q.y, q.width, q.height)};
  int frame = 1;
  for (; frame <= 4; ++frame) ASSERT_EQ(MotFrame(rig, frame, both), 0) << frame;
  const auto& records = rig.tracker.person_track_ids().records_;
  ASSERT_NE(records.back().track_id, -1);
  ASSERT_LE(records.back().frames, rig.tracker.min_id_frames());
  for (auto& [box, cosine] : rig.reid->planted)
    if (box == p) cosine = 0.0;
  rig.Plant(q, 1.0);
  EXPECT_EQ(MotFrame(rig, frame, both), 1);
  EXPECT_EQ(rig.tracker.GetTargetPosition(), cv::Rect_<double>(p));
}

// A candidate track to switch to gathers its own samples, judged around
// the candidate: Q's detection is its one positive, with no negative.
TEST(Tvk2MotUpdate, ACandidateTrackGathersSamplesAroundItself) {
  MotRig rig;
  ASSERT_NE(rig.track_q, -1);
  rig.QInPlaceOfP();
  const std::vector<vxa::ObjectDetection> only_q = rig.OnlyQ();
  ASSERT_EQ(MotFrame(rig, rig.frame, only_q, true), 1);
  ASSERT_EQ(rig.tracker.other_pos_feats().rows, 1);
  EXPECT_NEAR(rig.tracker.other_pos_feats().at<float>(0, 0), 1.0f, 1e-6);
  EXPECT_TRUE(rig.tracker.other_neg_feats().empty());
}

// While the followed track is forced in, its samples wait in the IOU-track
// gallery. P's rows lie 0.2 from the positive row but match a negative
// one, so P fails re-identification (and is forced in) yet is close enough
// to be merged: ten waiting rows are merged on the next frame, with the
// negatives (Q) gathered beside them.
TEST(Tvk2MotUpdate, SamplesOfAForcedTrackWaitAndTenCloseOnesAreMerged) {
  MotRig rig;
  ASSERT_NE(rig.track_q, -1);
  // The record of P's track holds the re-identification score of P's
  // proposal: a perfect match.
  ASSERT_FALSE(rig.tracker.person_track_ids().records_.back().reid_scores.empty());
  EXPECT_NEAR(rig.tracker.person_track_ids().records_.back().reid_scores.back().pos_score, 1.0, 1e-5);
  rig.Replant(rig.p, 0.8);
  rig.tracker.SetGalleries((cv::Mat_<float>(1, 2) << 1, 0), (cv::Mat_<float>(2, 2) << 0, -1, 0.8f, 0.6f), cv::Mat(),
                           cv::Mat());
  for (int n = 1; n <= 11; ++n, ++rig.frame) {
    SCOPED_TRACE(n);
    rig.tracker.SetDetections(rig.Both());
    rig.tracker.TrackOcclusionListUpate();
    ASSERT_EQ(MotFrame(rig, rig.frame, rig.Both(), true), 0);
    ASSERT_EQ(rig.tracker.GetTargetPosition(), cv::Rect_<double>(rig.p));
    EXPECT_EQ(rig.tracker.pos_feats().rows, n <= 10 ? 1 : 11);
    EXPECT_EQ(rig.tracker.neg_feats().rows, n <= 10 ? 2 : 12);
  }
  EXPECT_NEAR(rig.tracker.pos_feats().at<float>(10, 0), 0.8f, 1e-6);
  EXPECT_NEAR(rig.tracker.neg_feats().at<float>(11, 1), 1.0f, 1e-6);
}

// Answers with the true head of the current frame, in the coordinates of
// the part of the frame it is given (a view into the frame).
class Tvk2TruthHeads : public vxa::Detector {
 public:
  int IsOpen() const override { return 0; }
  int Detect(const cv::Mat& image, std::vector<vxa::ObjectDetection>& detections, bool) override {
    cv::Size whole;
    cv::Point ofs;
    image.locateROI(whole, ofs);
    const cv::Rect_<double> h = head - cv::Point_<double>(ofs.x, ofs.y);
    if ((h & cv::Rect_<double>(0, 0, image.cols, image.rows)).area() >= 0.9 * h.area())
      detections.push_back(trktest::Det(h.x, h.y, h.width, h.height, 4, "head", 0.9f));
    return 0;
  }
  cv::Rect_<double> head;
};

// Answers the persons standing at fixed places of the full frame, in the
// coordinates of the part of the frame it is given.
class PlacedDetector : public dtrtest::ScriptedDetector {
 public:
  int Detect(const cv::Mat& image, std::vector<vxa::ObjectDetection>& out, bool) override {
    ++calls;
    cv::Size whole;
    cv::Point at;
    image.locateROI(whole, at);
    const cv::Rect part(at, image.size());
    for (const cv::Rect& b : persons)
      if ((b & part) == b) out.push_back(trktest::Det(b.x - at.x, b.y - at.y, b.width, b.height));
    return 0;
  }
  std::vector<cv::Rect> persons;
};

// The first samples: the target's own box as the first positive, a person
// apart from it as a negative, and the negatives copied as the start's
// negatives, crops included (drawn in the gallery picture after them).
TEST(Tvk2HeadTrackerStart, TheStartTakesTheTargetAndThePeopleApartAsSamples) {
  const cv::Rect target(40, 20, 30, 60), apart(200, 40, 30, 60);
  auto person = std::make_shared<PlacedDetector>();
  auto reid = std::make_shared<PlantedReID>();
  reid->planted.emplace_back(target, 1.0);
  Tvk2HeadTracker t(nullptr);
  t.SetModels(person, Tvk2Scripted(), Tvk2Scripted(), reid);
  vxa::Tvk2HeadTrackerConfig config(2, true);
  ASSERT_EQ(t.SetParameterFromObject(config), 0);
  cv::Mat frame(240, 320, CV_8UC3);
  cv::RNG rng(5);
  rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
  person->persons = {apart};
  t.SetDebug(true, false, "");
  ASSERT_EQ(t.Init(frame, 0, target, "person"), 0);
  const cv::Mat target_row = (cv::Mat_<float>(1, 2) << 1, 0), other_row = (cv::Mat_<float>(1, 2) << 0, 1);
  ASSERT_EQ(t.pos_feats().rows, 1);
  EXPECT_EQ(cv::norm(t.pos_feats(), target_row, cv::NORM_INF), 0.0);
  ASSERT_EQ(t.neg_feats().rows, 1);
  EXPECT_EQ(cv::norm(t.neg_feats(), other_row, cv::NORM_INF), 0.0);
  ASSERT_EQ(t.init_neg_feats().rows, 1);
  EXPECT_EQ(cv::norm(t.init_neg_feats(), other_row, cv::NORM_INF), 0.0);

  static cv::Mat drawn;
  drawn = cv::Mat();
  vxa::PlaneTracker::SetDebugDisplay([](const std::string& window, const cv::Mat& picture) {
    if (window == "samples") drawn = picture.clone();
  });
  std::vector<Tvk2HeadTracker::ProposalScore> scores;
  t.GetProposalScore(frame, {}, scores);
  vxa::PlaneTracker::SetDebugDisplay(nullptr);
  auto crop = [&](const cv::Rect& r) {
    cv::Mat c;
    cv::resize(frame(r), c, cv::Size(100, 200), 0, 0, cv::INTER_LINEAR);
    return c;
  };
  const cv::Mat want = t.BuildGallery({crop(target)}, {crop(apart), crop(apart)});
  ASSERT_EQ(drawn.size(), want.size());
  EXPECT_EQ(cv::norm(drawn, want, cv::NORM_INF), 0.0);
}

TEST(Tvk2Frames, StableCountStaysInItsBandAndFourUnstableFramesResetIt) {
  // Light detections on every frame; the target alone near its box makes
  // a stable frame, a second person beside it (not overlapping) does not.
  auto person = std::make_shared<PlacedDetector>(), light = std::make_shared<PlacedDetector>();
  auto reid = std::make_shared<PlantedReID>();
  const cv::Rect target(140, 80, 30, 60), beside(180, 80, 30, 60);
  reid->planted.emplace_back(target, 1.0);
  Tvk2HeadTracker t(nullptr);
  t.SetModels(person, light, Tvk2Scripted(), reid);
  vxa::Tvk2HeadTrackerConfig config(2, true);
  config.light_strategy_ = 0;
  ASSERT_EQ(t.SetParameterFromObject(config), 0);
  const cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(40, 90, 140));
  person->persons = light->persons = {target};
  ASSERT_EQ(t.Init(frame, 0, target, "person"), 0);
  long long ts = 0;
  std::vector<int> counts;
  auto step = [&] {
    ts += 33;
    EXPECT_EQ(t.Update(frame, ts, target), 0);
    EXPECT_EQ(t.GetTargetPosition(), cv::Rect_<double>(target));
    counts.push_back(t.stable_count());
  };
  for (int f = 1; f <= 182; ++f) step();
  EXPECT_EQ(counts[179], 180);
  EXPECT_EQ(*std::max_element(counts.begin(), counts.end()), 180);
  EXPECT_EQ(counts[180], 91);  // 181 is more than twice the span of 90
  EXPECT_EQ(counts[181], 92);
  person->persons = light->persons = {target, beside};
  for (int f = 1; f <= 3; ++f) step();
  EXPECT_EQ(counts.back(), 92);  // three unstable frames keep it
  step();
  EXPECT_EQ(counts.back(), 0);  // the fourth resets it
  person->persons = light->persons = {target};
  step();
  EXPECT_EQ(counts.back(), 1);
  // A stable frame starts the unstable run again: one more unstable frame
  // after it keeps the count.
  step();
  person->persons = light->persons = {target, beside};
  step();
  EXPECT_EQ(counts.back(), 2);
}

TEST(Tvk2Frames, TheIouFollowNeedsMoreThanItsOverlapBound) {
  // Frames 1 and 2 are neither detector nor light frames: the IOU follow
  // takes the light detection overlapping the target most, only above 0.2.
  const cv::Rect target(140, 80, 30, 60);
  struct Case {
    int dx;  // IOU (30 - dx) / (30 + dx) over the target
    bool moves;
  };
  for (const Case& c : std::vector<Case>{{20, false}, {19, true}, {0, true}}) {
    SCOPED_TRACE(c.dx);
    auto person = std::make_shared<PlacedDetector>(), light = std::make_shared<PlacedDetector>();
    auto reid = std::make_shared<PlantedReID>();
    Tvk2HeadTracker t(nullptr);
    t.SetModels(person, light, Tvk2Scripted(), reid);
    vxa::Tvk2HeadTrackerConfig config(2, true);
    config.light_strategy_ = 1;
    ASSERT_EQ(t.SetParameterFromObject(config), 0);
    const cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(40, 90, 140));
    ASSERT_EQ(t.Init(frame, 0, target, "person"), 0);
    const cv::Rect shifted(target.x + c.dx, target.y, target.width, target.height - (c.dx == 0 ? 2 : 0));
    light->persons = {shifted};
    EXPECT_EQ(t.Update(frame, 33, target), 0);
    EXPECT_EQ(t.GetTargetPosition(), cv::Rect_<double>(c.moves ? shifted : target));
  }
}

TEST(Tvk2Frames, AUniformTemplateLeavesTheBoxWhereItWas) {
  // A flat target on a textured frame: its template has no spread.
  cv::Mat frame(240, 320, CV_8UC3);
  cv::randu(frame, 0, 255);
  const cv::Rect target(140, 80, 30, 60);
  frame(target).setTo(cv::Scalar::all(128));
  auto reid = std::make_shared<PlantedReID>();
  Tvk2HeadTracker t(nullptr);
  t.SetModels(Tvk2Scripted(), Tvk2Scripted(), Tvk2Scripted(), reid);
  vxa::Tvk2HeadTrackerConfig config(2, true);
  ASSERT_EQ(config.light_strategy_, 2);
  ASSERT_EQ(t.SetParameterFromObject(config), 0);
  ASSERT_EQ(t.Init(frame, 0, target, "person"), 0);
  // (grey - mean) / deviation with a deviation of 0: 0 / 0 in every pixel.
  ASSERT_EQ(t.templ().size(), cv::Size(72, 72));
  EXPECT_EQ(cv::countNonZero(t.templ() == t.templ()), 0);
  for (long long ts : {33, 66}) {
    EXPECT_EQ(t.Update(frame, ts, target), 0);
    EXPECT_EQ(t.GetTargetPosition(), cv::Rect_<double>(target));
  }
  // A uniform frame as well.
  const cv::Mat flat(240, 320, CV_8UC3, cv::Scalar::all(70));
  ASSERT_EQ(t.Init(flat, 0, target, "person"), 0);
  for (long long ts : {33, 66}) {
    EXPECT_EQ(t.Update(flat, ts, target), 0);
    EXPECT_EQ(t.GetTargetPosition(), cv::Rect_<double>(target));
  }
}

// The template-matching tests' frame: 240 x 320 of blurred noise from `seed`.
cv::Mat Tvk2Texture(uint64_t seed) {
  cv::Mat texture(240, 320, CV_8UC3);
  cv::RNG rng(seed);
  rng.fill(texture, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(texture, texture, cv::Size(0, 0), 3);
  return texture;
}

// Stand-in models and template matching between detector frames (light
// strategy 2); the configuration's answer.
int Tvk2SetUpMatching(Tvk2HeadTracker& t) {
  t.SetModels(Tvk2Scripted(), Tvk2Scripted(), Tvk2Scripted(), std::make_shared<PlantedReID>());
  vxa::Tvk2HeadTrackerConfig config(2, true);
  config.light_strategy_ = 2;
  return t.SetParameterFromObject(config);
}

// A lost target is not moved by template matching, however well the
// template would match; a frame with an alpha channel gives the template
// of its colours alone.
TEST(Tvk2Frames, TemplateMatchingLeavesALostTargetAndReadsColourFramesWithAlpha) {
  const cv::Mat texture = Tvk2Texture(11);
  const cv::Rect target(100, 80, 36, 54);
  cv::Mat next;
  const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, 12, 0, 1, 0);
  cv::warpAffine(texture, next, shift, texture.size(), cv::INTER_NEAREST, cv::BORDER_REFLECT);
  auto make = [&]() {
    auto t = std::make_unique<Tvk2HeadTracker>(nullptr);
    EXPECT_EQ(Tvk2SetUpMatching(*t), 0);
    return t;
  };
  auto lost = make();
  ASSERT_EQ(lost->Init(texture, 0, target, "person"), 0);
  lost->SetTrackState(1);
  lost->Update(next, 33, target);
  EXPECT_EQ(lost->GetTargetPosition(), cv::Rect_<double>(target));

  auto colour = make(), alpha = make();
  cv::Mat bgra;
  cv::cvtColor(texture, bgra, cv::COLOR_BGR2BGRA);
  ASSERT_EQ(colour->Init(texture, 0, target, "person"), 0);
  ASSERT_EQ(alpha->Init(bgra, 0, target, "person"), 0);
  ASSERT_EQ(alpha->templ().type(), CV_32FC1);
  EXPECT_EQ(cv::norm(colour->templ(), alpha->templ(), cv::NORM_INF), 0.0);
}

// Between light frames template matching moves the box to where the
// target's texture went, as OpenCV's normalised cross-correlation of the
// grey patches finds it (tracking_oracle.py, mode templmatch): the best
// response when it stays on the target (a small shift), else the candidate
// above the response bound that overlaps the target most (a shift of a
// third of the width or more).
TEST(Tvk2Frames, TemplateMatchingFollowsTheTextureAsOpenCvFindsIt) {
  const cv::Mat texture = Tvk2Texture(11);
  // A template of 72 x 72 taken from 36 x 54: scales 0.5 and 0.75.
  const cv::Rect target(100, 80, 36, 54);
  struct Case {
    int dx, dy;
  };
  for (const Case& c : {Case{2, 3}, Case{12, 0}, Case{-10, 9}, Case{0, -20}}) {
    SCOPED_TRACE(testing::Message() << "shift " << c.dx << ", " << c.dy);
    cv::Mat next;
    const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, c.dx, 0, 1, c.dy);
    cv::warpAffine(texture, next, shift, texture.size(), cv::INTER_NEAREST, cv::BORDER_REFLECT);
    Tvk2HeadTracker t(nullptr);
    ASSERT_EQ(Tvk2SetUpMatching(t), 0);
    ASSERT_EQ(t.Init(texture, 0, target, "person"), 0);
    // The matching's picture: the target, the best cell and the most
    // overlapping cell, drawn on the frame.
    static cv::Mat drawn;
    drawn = cv::Mat();
    t.SetDebug(true, false, "");
    vxa::PlaneTracker::SetDebugDisplay([](const std::string& window, const cv::Mat& picture) {
      if (window == "templ match vis") drawn = picture.clone();
    });
    // The last detector's record of the target, with its score and joints.
    vxa::ObjectDetection detected;
    detected.box = target;
    detected.score = 0.9f;
    detected.keypoints.assign(17, cv::Point2f(110, 90));
    detected.keypoint_scores.assign(17, 0.9f);
    t.SetTargetDetection(detected);
    const int result = t.Update(next, 33, target);
    vxa::PlaneTracker::SetDebugDisplay(nullptr);
    ASSERT_EQ(result, 0);
    ASSERT_FALSE(t.is_light_frame() || t.is_detect_frame());

    trackoracle::OracleDir dir;
    dir.Write("first.u8", std::vector<uint8_t>(texture.datastart, texture.dataend));
    dir.Write("next.u8", std::vector<uint8_t>(next.datastart, next.dataend));
    std::ostringstream args;
    args << "{\"mode\": \"templmatch\", \"rows\": 240, \"cols\": 320, \"box\": [100, 80, 36, 54], "
         << "\"templ\": [72, 72], \"search_scale\": 1.25, \"match\": 0.7, \"iou\": 0.3, \"best_iou\": 0.6}";
    ASSERT_TRUE(dir.Run(args.str()));
    const std::vector<double> box = dir.ReadDoubles("box.f64");
    ASSERT_EQ(box.size(), 4u);
    const cv::Rect_<double> moved(box[0], box[1], box[2], box[3]);
    EXPECT_NE(moved, cv::Rect_<double>(target));
    EXPECT_EQ(t.GetTargetPosition(), moved);
    // The frame's only detection is the moved box itself, of score -1.
    ASSERT_EQ(t.detections().size(), 1u);
    EXPECT_EQ(t.detections()[0].box, moved);
    EXPECT_EQ(t.detections()[0].score, -1.0f);
    // The target's record is now the matched box alone: score -1, no joints.
    EXPECT_EQ(t.target_detection().box, moved);
    EXPECT_EQ(t.target_detection().score, -1.0f);
    EXPECT_TRUE(t.target_detection().keypoints.empty());
    const std::vector<double> cands = dir.ReadDoubles("cands.f64");
    ASSERT_EQ(cands.size(), 8u);
    cv::Mat want = next.clone();
    cv::rectangle(want, target, cv::Scalar(0, 255, 0), 2, cv::LINE_AA);
    const cv::Rect best(cv::Rect_<double>(cands[0], cands[1], cands[2], cands[3])),
        nearest(cv::Rect_<double>(cands[4], cands[5], cands[6], cands[7]));
    ASSERT_GT(best.width, 0);
    cv::rectangle(want, best, cv::Scalar(0, 0, 255), 2, cv::LINE_AA);
    if (nearest.width > 0) cv::rectangle(want, nearest, cv::Scalar(255, 0, 0), 2, cv::LINE_AA);
    ASSERT_EQ(drawn.size(), want.size());
    EXPECT_EQ(cv::norm(drawn, want, cv::NORM_INF), 0.0);
  }
}

// An exact tie of the best response goes to the first cell in row order.
// A 72 x 72 target (template scale 1, so the search patch is the frame's
// own pixels) on a texture made periodic over 12 columns from 12 columns
// left of the target: the target's texture is then also 12 pixels to its
// left, and both cells match perfectly. OpenCV's correlation gives both
// exactly its top value on some textures only (rounding); the first such
// seed is used, its tie checked in the response the tracker shows. The
// left copy overlaps the target by 60/84 (above 0.6) and is taken.
TEST(Tvk2Frames, AnExactTieOfTheBestResponseGoesToTheFirstCell) {
  const cv::Rect target(120, 80, 72, 72);
  // Search square (76, 36, 161, 161): the cells of the two copies.
  const cv::Point left_cell(32, 44), target_cell(44, 44);
  static cv::Mat response;
  bool tied = false;
  for (int seed = 1; seed <= 64 && !tied; ++seed) {
    cv::Mat texture = Tvk2Texture(static_cast<uint64_t>(seed));
    for (int x = target.x - 12; x < target.x + target.width; ++x) {
      const int from = target.x - 12 + (x - target.x + 12) % 12;
      if (x != from) texture.col(from).copyTo(texture.col(x));
    }
    Tvk2HeadTracker t(nullptr);
    ASSERT_EQ(Tvk2SetUpMatching(t), 0);
    ASSERT_EQ(t.Init(texture, 0, target, "person"), 0);
    response = cv::Mat();
    t.SetDebug(true, false, "");
    vxa::PlaneTracker::SetDebugDisplay([](const std::string& window, const cv::Mat& picture) {
      if (window == "result") response = picture.clone();
    });
    const int result = t.Update(texture, 33, target);
    vxa::PlaneTracker::SetDebugDisplay(nullptr);
    ASSERT_EQ(result, 0);
    ASSERT_EQ(response.type(), CV_32FC1);
    double top = 0;
    cv::minMaxLoc(response, nullptr, &top);
    const float a = response.at<float>(left_cell), b = response.at<float>(target_cell);
    if (a != b || a != static_cast<float>(top)) continue;
    tied = true;
    SCOPED_TRACE(seed);
    EXPECT_EQ(t.GetTargetPosition(), cv::Rect_<double>(target.x - 12, target.y, 72, 72));
  }
  EXPECT_TRUE(tied) << "no texture gave the two copies bit-equal responses";
}

// The template is taken again only on a detector or light frame on which
// the target is tracked, and only by the template-matching strategy. Each
// frame has a texture of its own, so a refresh shows in the template.
TEST(Tvk2Frames, TheTemplateIsRenewedOnTrackedDetectorAndLightFramesOnly) {
  const cv::Rect target(140, 80, 30, 60);
  for (int strategy : {2, 0}) {
    SCOPED_TRACE(strategy);
    auto person = std::make_shared<PlacedDetector>(), light = std::make_shared<PlacedDetector>();
    auto reid = std::make_shared<PlantedReID>();
    reid->planted.emplace_back(target, 1.0);
    Tvk2HeadTracker t(nullptr);
    t.SetModels(person, light, Tvk2Scripted(), reid);
    vxa::Tvk2HeadTrackerConfig config(2, true);
    config.light_strategy_ = strategy;
    ASSERT_EQ(t.SetParameterFromObject(config), 0);
    auto textured = [](int seed) {
      cv::Mat m(240, 320, CV_8UC3);
      cv::RNG rng(static_cast<uint64_t>(seed) + 1);
      rng.fill(m, cv::RNG::UNIFORM, 0, 256);
      return m;
    };
    person->persons = light->persons = {target};
    ASSERT_EQ(t.Init(textured(0), 0, target, "person"), 0);
    EXPECT_EQ(t.templ().empty(), strategy != 2);
    int renewed = 0, kept_lost = 0;
    for (int f = 1; f <= 60; ++f) {
      SCOPED_TRACE(f);
      if (f == 13) person->persons = light->persons = {};
      const cv::Mat before = t.templ().clone();
      const cv::Mat frame = textured(f);
      t.Update(frame, f * 33, target);
      const bool refresh_frame = t.is_detect_frame() || t.is_light_frame();
      if (strategy != 2) {
        EXPECT_TRUE(t.templ().empty());
        continue;
      }
      ASSERT_FALSE(t.templ().empty());
      const bool changed = cv::norm(before, t.templ(), cv::NORM_INF) > 0;
      const bool want = t.track_state() == 0 && refresh_frame;
      EXPECT_EQ(changed, want);
      renewed += want;
      kept_lost += t.track_state() != 0 && refresh_frame;
      if (!want) continue;
      // The new template: the grey target patch at 72 x 72, bilinear, with
      // mean 0 and standard deviation 1.
      const cv::Rect_<double> b = t.GetTargetPosition();
      const cv::Rect r(static_cast<int>(std::lround(b.x)), static_cast<int>(std::lround(b.y)),
                       static_cast<int>(std::lround(b.width)), static_cast<int>(std::lround(b.height)));
      cv::Mat patch, grey;
      cv::resize(frame(r), patch, cv::Size(72, 72), 0, 0, cv::INTER_LINEAR);
      cv::cvtColor(patch, grey, cv::COLOR_BGR2GRAY);
      grey.convertTo(grey, CV_32F);
      cv::Scalar mean, dev;
      cv::meanStdDev(grey, mean, dev);
      const cv::Mat want_templ = (grey - mean[0]) / dev[0];
      EXPECT_LT(cv::norm(want_templ, t.templ(), cv::NORM_INF), 1e-4);
    }
    if (strategy == 2) {
      EXPECT_GT(renewed, 2);
      EXPECT_GT(kept_lost, 2);
    }
  }
}

// A second Init starts the head afresh: the offset of the head from the
// person's top centre learnt on the first target is gone, and so are the
// samples of another person's track.
TEST(Tvk2Frames, ASecondInitForgetsTheHeadOffsetAndTheOtherTrack) {
  const cv::Rect target(140, 80, 30, 60);
  auto person = std::make_shared<PlacedDetector>(), light = std::make_shared<PlacedDetector>();
  auto heads = std::make_shared<Tvk2TruthHeads>();
  auto reid = std::make_shared<PlantedReID>();
  reid->planted.emplace_back(target, 1.0);
  Tvk2HeadTracker t(nullptr);
  t.SetModels(person, light, heads, reid);
  vxa::Tvk2HeadTrackerConfig config(2, false);
  config.light_strategy_ = 0;
  ASSERT_EQ(t.SetParameterFromObject(config), 0);
  const cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(40, 90, 140));
  person->persons = light->persons = {target};
  const cv::Rect_<double> head(149, 82, 12, 15);
  heads->head = head;
  ASSERT_EQ(t.Init(frame, 0, target, "person"), 0);
  const int start_pos = t.pos_feats().rows, start_neg = t.neg_feats().rows;
  ASSERT_GT(start_pos, 0);
  for (int f = 1; f <= 5; ++f) {
    ASSERT_EQ(t.Update(frame, f * 33, target), 0);
    ASSERT_FALSE(t.head_rejected()) << f;
    ASSERT_EQ(t.head_box(), head) << f;
  }
  const std::vector<vxa::TrackDetectionFeat> other{Tvk2Prop(220, 80, 30, 60, (cv::Mat_<float>(1, 2) << 0, 1))};
  t.UpdateSampleList(frame, other, {0}, vxa::kPositive);
  t.UpdateSampleList(frame, other, {0}, vxa::kNegative);
  ASSERT_GT(t.pos_feats().rows, start_pos);
  ASSERT_GT(t.neg_feats().rows, start_neg);
  t.UpdateSampleList(frame, other, {0}, vxa::kOtherPositive);
  t.UpdateSampleList(frame, other, {0}, vxa::kOtherNegative);
  t.UpdateSampleList(frame, other, {0}, vxa::kIouPositive);
  t.UpdateSampleList(frame, other, {0}, vxa::kIouNegative);
  ASSERT_EQ(t.other_pos_feats().rows, 1);
  ASSERT_EQ(t.other_neg_feats().rows, 1);
  ASSERT_EQ(t.iou_pos_feats().rows, 1);
  ASSERT_EQ(t.iou_neg_feats().rows, 1);

  // No head is found for the new start: the head box hangs from the
  // person's top centre by the new, zero offset.
  heads->head = {0, 0, 0, 0};
  ASSERT_EQ(t.Init(frame, 1000, target, "person"), 0);
  // The detector saw the target beside itself at the start, but the count
  // of people near it starts from none.
  EXPECT_EQ(t.near_detection_count(), 0);
  // The gallery starts again from the first frame's samples alone.
  EXPECT_EQ(t.pos_feats().rows, start_pos);
  EXPECT_EQ(t.neg_feats().rows, start_neg);
  EXPECT_EQ(t.init_neg_feats().rows, start_neg);
  EXPECT_TRUE(t.other_pos_feats().empty());
  EXPECT_TRUE(t.other_neg_feats().empty());
  EXPECT_TRUE(t.iou_pos_feats().empty());
  EXPECT_TRUE(t.iou_neg_feats().empty());
  ASSERT_EQ(t.Update(frame, 1033, target), 0);
  ASSERT_TRUE(t.head_rejected());
  EXPECT_DOUBLE_EQ(t.head_box().x, target.x + target.width / 2.0);
  EXPECT_DOUBLE_EQ(t.head_box().y, target.y);
}

// ---- Debug pictures ----

// Keeps the window names given to the process's debug display while it
// lives, and takes the display away again.
struct Tvk2RecordedWindows {
  Tvk2RecordedWindows() {
    Names().clear();
    vxa::PlaneTracker::SetDebugDisplay([](const std::string& window, const cv::Mat&) { Names().push_back(window); });
  }
  ~Tvk2RecordedWindows() { vxa::PlaneTracker::SetDebugDisplay(nullptr); }
  static std::vector<std::string>& Names() {
    static std::vector<std::string> names;
    return names;
  }
};

TEST(Tvk2Debug, QueryRowsAndGalleryGridHaveTheirTiles) {
  vxa::Tvk2HeadTrackerConfig config(2, true);
  Tvk2Rig rig(config);
  Tvk2HeadTracker& t = rig.tracker;
  const cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(20, 200, 20));
  const cv::Mat sample(200, 100, CV_8UC3, cv::Scalar(0, 0, 250));
  // One proposal with two of five positive matches and no negative one:
  // the query, five positive tiles, a panel, five negative tiles, a panel
  // and the score panel, each 110 x 235.
  const cv::Mat one = t.BuildPosNegQuery(frame, {{10, 10, 50, 100}}, {sample, sample}, {}, {{{0.1f, 0}, {0.4f, 1}}},
                                         {{}}, {{1.5f}, {0.2f}});
  ASSERT_EQ(one.size(), cv::Size(110 * 14, 235));
  EXPECT_EQ(one.at<cv::Vec3b>(100, 55), cv::Vec3b(20, 200, 20));    // the query crop
  EXPECT_EQ(one.at<cv::Vec3b>(100, 110 + 55), cv::Vec3b(0, 0, 250));  // its nearest positive
  EXPECT_EQ(one.at<cv::Vec3b>(100, 3 * 110 + 55), cv::Vec3b(128, 128, 128));  // no third match
  EXPECT_TRUE(t.BuildPosNegQuery(frame, {}, {}, {}, {}, {}, {}).empty());
  // Twelve samples fill half of the first of three rows of 24 tiles; the
  // negative grid sits below.
  const cv::Mat grid = t.BuildGallery(std::vector<cv::Mat>(12, sample), {});
  ASSERT_EQ(grid.size(), cv::Size(static_cast<int>(24 * 106 * 0.6 + 0.5), static_cast<int>(6 * 220 * 0.6 + 0.5)));
  EXPECT_EQ(grid.at<cv::Vec3b>(66, 32), cv::Vec3b(0, 0, 250));
  EXPECT_EQ(grid.at<cv::Vec3b>(66, static_cast<int>(20 * 106 * 0.6)), cv::Vec3b(128, 128, 128));
  // A sample as large as its tile fills it; a larger one is not drawn.
  const cv::Mat full = t.BuildGallery({cv::Mat(220, 106, CV_8UC3, cv::Scalar(0, 0, 250))}, {});
  EXPECT_EQ(full.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 250));
  EXPECT_EQ(full.at<cv::Vec3b>(120, 50), cv::Vec3b(0, 0, 250));
  const cv::Mat over = t.BuildGallery({cv::Mat(221, 106, CV_8UC3, cv::Scalar(0, 0, 250))}, {});
  EXPECT_EQ(over.at<cv::Vec3b>(66, 32), cv::Vec3b(128, 128, 128));

  // With the switch on, scoring hands both pictures to the display and
  // changes no score.
  Tvk2RecordedWindows display;
  std::vector<std::string>& shown = Tvk2RecordedWindows::Names();
  const cv::Mat e0 = (cv::Mat_<float>(1, 2) << 1, 0);
  t.SetGalleries(e0.clone(), cv::Mat(), cv::Mat(), cv::Mat());
  std::vector<Tvk2HeadTracker::ProposalScore> off, on;
  t.GetProposalScore(frame, {Tvk2Prop(10, 10, 50, 100, e0)}, off);
  // The folder is private, so that a save where none is asked for lands
  // here and is seen.
  const vxa_test::ScratchDir dir("vxa-tvk2-debug");
  ASSERT_FALSE(dir.path().empty());
  auto files = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  };
  t.SetDebug(true, false, dir.path());
  t.GetProposalScore(frame, {Tvk2Prop(10, 10, 50, 100, e0)}, on);
  EXPECT_EQ(shown, (std::vector<std::string>{"visualization of pos vs neg queries", "samples"}));
  ASSERT_EQ(on.size(), 1u);
  EXPECT_EQ(on[0].pos_score, off[0].pos_score);
  EXPECT_EQ(on[0].dist_ratio, off[0].dist_ratio);

  // Frames of a started tracker send the track view, and in keypoint mode
  // the head view; the template matcher its four pictures.
  shown.clear();
  ASSERT_EQ(t.Init(frame, 0, {100, 60, 40, 100}, "person"), 0);
  t.Update(frame, 33, {0, 0, 1, 1});
  for (const char* w : {"person_head_mot", "head visualz", "search", "tmpl", "result", "templ match vis"})
    EXPECT_NE(std::find(shown.begin(), shown.end(), w), shown.end()) << w;
  EXPECT_EQ(files(), std::vector<std::string>{}) << "written without the save switch";

  // With saving on, scoring writes the two pictures under the frame number.
  t.SetDebug(true, true, dir.path());
  t.SetFrameCount(42);
  t.SetGalleries(e0.clone(), cv::Mat(), cv::Mat(), cv::Mat());
  std::vector<Tvk2HeadTracker::ProposalScore> saved;
  t.GetProposalScore(frame, {Tvk2Prop(10, 10, 50, 100, e0)}, saved);
  EXPECT_EQ(files(), (std::vector<std::string>{"0042_query.png", "0042_sample.png"}));
  const cv::Mat query = cv::imread(dir.file("0042_query.png"));
  EXPECT_EQ(query.size(), cv::Size(110 * 14, 235));  // one proposal row
  EXPECT_EQ(cv::imread(dir.file("0042_sample.png")).size(), grid.size());

  // A proposal at distance 0 from its only positive sample and 0.1 from its
  // only negative one (a fresh tracker, no crops): the query picture shows
  // the confidence sums 1 and 0.8416.
  Tvk2Rig fresh(config);
  fresh.tracker.SetDebug(true, true, dir.path());
  fresh.tracker.SetFrameCount(43);
  fresh.tracker.SetGalleries(e0.clone(), Tvk2AtDistance({0.1f}), cv::Mat(), cv::Mat());
  saved.clear();
  fresh.tracker.GetProposalScore(frame, {Tvk2Prop(10, 10, 50, 100, e0)}, saved);
  const cv::Mat both = cv::imread(dir.file("0043_query.png"));
  const cv::Mat drawn = fresh.tracker.BuildPosNegQuery(frame, {{10, 10, 50, 100}}, {}, {}, {{{0.0f, 0}}}, {{{0.1f, 0}}},
                                           {{1.0f}, {0.8416f}});
  ASSERT_EQ(both.size(), drawn.size());
  EXPECT_EQ(cv::norm(both, drawn, cv::NORM_INF), 0.0);
}

TEST(Tvk2Debug, QueryRowMatchesItsDrawing) {
  vxa::Tvk2HeadTrackerConfig config(2, true);
  Tvk2Rig rig(config);
  querydraw::ExpectQueryRowsAsDrawn([&](const cv::Mat& frame, const std::vector<cv::Rect_<double>>& boxes,
                                        const std::vector<cv::Mat>& pos, const std::vector<cv::Mat>& neg,
                                        const std::vector<querydraw::Matches>& pm,
                                        const std::vector<querydraw::Matches>& nm,
                                        const std::vector<std::vector<float>>& scores) {
    return rig.tracker.BuildPosNegQuery(frame, boxes, pos, neg, pm, nm, scores);
  });
}

// ---- Detection choice ----

// Clearing the other track's buffers, or the IOU track's, empties their
// features and, while debugging, their crops: a crop left behind would be
// merged beside the wrong gallery row. Clearing the other track also
// forgets it and its count.
TEST(Tvk2Gallery, ClearingATracksBuffersEmptiesFeaturesAndCrops) {
  vxa::Tvk2HeadTrackerConfig config(2, true);
  Tvk2Rig rig(config);
  Tvk2HeadTracker& t = rig.tracker;
  t.SetDebug(true, false, "");
  const cv::Mat frame(240, 320, CV_8UC3, cv::Scalar::all(90));
  const cv::Mat e0 = (cv::Mat_<float>(1, 2) << 1, 0), e1 = (cv::Mat_<float>(1, 2) << 0, 1);
  const std::vector<vxa::TrackDetectionFeat> props = {Tvk2Prop(10, 10, 40, 80, e0), Tvk2Prop(100, 10, 40, 80, e1)};
  struct Case {
    const char* what;
    vxa::SampleType pos, neg;
    bool other;
  };
  for (const Case& c : {Case{"other track", vxa::kOtherPositive, vxa::kOtherNegative, true},
                        Case{"IOU track", vxa::kIouPositive, vxa::kIouNegative, false}}) {
    SCOPED_TRACE(c.what);
    t.UpdateSampleList(frame, props, {0, 1}, c.pos);
    t.UpdateSampleList(frame, props, {1}, c.neg);
    const cv::Mat& pf = c.other ? t.other_pos_feats() : t.iou_pos_feats();
    const cv::Mat& nf = c.other ? t.other_neg_feats() : t.iou_neg_feats();
    const std::vector<cv::Mat>& pc = c.other ? t.other_pos_crops() : t.iou_pos_crops();
    const std::vector<cv::Mat>& nc = c.other ? t.other_neg_crops() : t.iou_neg_crops();
    ASSERT_EQ(pf.rows, 2);
    ASSERT_EQ(nf.rows, 1);
    ASSERT_EQ(pc.size(), 2u);
    ASSERT_EQ(nc.size(), 1u);
    if (c.other) {
      t.ClearOtherTrack();
    } else {
      t.ClearIoUTrack();
    }
    EXPECT_TRUE(pf.empty());
    EXPECT_TRUE(nf.empty());
    EXPECT_TRUE(pc.empty());
    EXPECT_TRUE(nc.empty());
  }
}

// A raw person detection becomes a focus box of the light detector only
// when its share inside the target exceeds 0.1: at exactly 0.1f (a strip
// of 204.8000030517578 of a 2048 high detection: both powers of two, so
// the double share is 0.1f itself) it does not, and the light region is the
// 288 square about the target alone; at a little more it reaches down the
// detection to the bottom of the picture. The detection (score 0.4, mostly
// outside the target) is not kept as a person detection.
TEST(Tvk2Choice, APersonFocusBoxNeedsMoreThanATenthInsideTheTarget) {
  const cv::Mat frame(480, 640, CV_8UC3, cv::Scalar::all(70));
  struct Case {
    double strip;
    cv::Rect roi;
  };
  for (const Case& c : {Case{204.8000030517578, {0, 0, 288, 288}}, Case{205.0, {0, 0, 288, 480}}}) {
    SCOPED_TRACE(c.strip);
    vxa::Tvk2HeadTrackerConfig config(2, true);
    Tvk2Rig rig(config);
    Tvk2HeadTracker& t = rig.tracker;
    t.SetTargetBox({100, 0, 64, c.strip});
    t.SetLostState(0, 0, 0, false);
    rig.person->Push({trktest::Det(100, 0, 64, 2048, 0, "person", 0.4f)});
    t.UpdateDetection(frame, false);
    EXPECT_TRUE(t.detections().empty());
    EXPECT_EQ(t.light_roi(), c.roi);
  }
}

TEST(Tvk2Choice, NearDetectionsFirstThenTheStrategy) {
  vxa::Tvk2HeadTrackerConfig config(2, true);
  Tvk2Rig rig(config);
  Tvk2HeadTracker& t = rig.tracker;
  t.SetTargetBox({100, 100, 50, 100});
  using D = std::vector<vxa::ObjectDetection>;
  D three{trktest::Det(500, 0, 10, 10), trktest::Det(0, 0, 10, 10), trktest::Det(105, 100, 50, 100)};
  D same = three;
  t.NormalUpdateDetection(same, vxa::kNearestCenter, 3);
  EXPECT_EQ(same[0].box, three[0].box);  // count reached: untouched

  D many{trktest::Det(400, 0, 50, 100), trktest::Det(102, 100, 50, 100), trktest::Det(0, 400, 500, 500),
         trktest::Det(180, 100, 50, 100), trktest::Det(104, 100, 100, 200)};
  D area = many;
  t.NormalUpdateDetection(area, vxa::kClosestArea, 3);
  ASSERT_EQ(area.size(), 3u);
  EXPECT_EQ(area[0].box, many[1].box);  // near: IOU > 0.1, area ratio < 6
  EXPECT_EQ(area[1].box, many[4].box);  // area ratio 4 overlapping: near too
  EXPECT_EQ(area[2].box, many[0].box);  // the closest area of the rest (IOU of 180 is 0)
  D centre = many;
  t.NormalUpdateDetection(centre, static_cast<Tvk2HeadTracker::DetChoseStategy>(5), 3);
  EXPECT_EQ(centre[2].box, many[3].box);  // nearest centre of the rest

  // None overlaps the target (centre 125, 150; area 5000). The right one is
  // 62.5 from the centre and off by 500 in area; the left one 85 away and
  // off by 1000; the small one 425 away and off by 4900.
  const D apart{trktest::Det(20, 100, 40, 100), trktest::Det(160, 100, 55, 100), trktest::Det(520, 0, 10, 10)};
  for (const auto& [strategy, want] : {std::pair<int, size_t>{vxa::kClosestArea, 1}, {5, 1}}) {
    D one = apart;
    t.NormalUpdateDetection(one, static_cast<Tvk2HeadTracker::DetChoseStategy>(strategy), 1);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].box, apart[want].box) << "strategy " << strategy;
  }

  // Above the target, apart from it: the wide box's centre (100, -50) lies
  // 25 left of the target's centre (125, 150), the narrow one's (230, -50)
  // 105 right of it. Nearest centre: the wide one, although its left edge
  // is the farther.
  const D above{trktest::Det(220, -100, 20, 100), trktest::Det(40, -100, 120, 100)};
  D nearest = above;
  t.NormalUpdateDetection(nearest, vxa::kNearestCenter, 1);
  ASSERT_EQ(nearest.size(), 1u);
  EXPECT_EQ(nearest[0].box, above[1].box);

  // The area ratio counts both ways: a box inside the target of 0.15 of its
  // area (IOU 0.15) and a box of six times its area (IOU 1/6) are not near,
  // so the largest of the rest comes first.
  const D sizes{trktest::Det(110, 120, 25, 30), trktest::Det(100, 100, 150, 200), trktest::Det(400, 0, 60, 100)};
  D largest = sizes;
  t.NormalUpdateDetection(largest, vxa::kLargestArea, 1);
  ASSERT_EQ(largest.size(), 1u);
  EXPECT_EQ(largest[0].box, sizes[1].box);
  D closest = sizes;
  t.NormalUpdateDetection(closest, vxa::kClosestArea, 1);
  ASSERT_EQ(closest.size(), 1u);
  EXPECT_EQ(closest[0].box, sizes[2].box);  // 6000 is off by 1000, 750 by 4250

  D kept{trktest::Det(0, 0, 10, 10)};
  // IOU of (0,0,10,10) and (x,0,10,10) is 0.2 at x = 20/3.
  const D more{trktest::Det(20.0 / 3.0, 0, 10, 10), trktest::Det(6.5, 0, 10, 10), trktest::Det(50, 0, 10, 10),
               trktest::Det(50, 0, 10, 10)};
  t.AppendDistinctDetections(kept, more.cbegin(), more.cend());
  ASSERT_EQ(kept.size(), 4u);
  EXPECT_EQ(kept[1].box, more[0].box);
  EXPECT_EQ(kept[2].box, more[2].box);
  // A box inside a unit square overlaps it by its height: at exactly the
  // float bound 0.2 it is still distinct.
  D square{trktest::Det(0, 0, 1, 1)};
  const D inside{trktest::Det(0, 0, 1, static_cast<double>(0.2f)), trktest::Det(0, 0, 1, 0.2000001)};
  t.AppendDistinctDetections(square, inside.cbegin(), inside.cend());
  ASSERT_EQ(square.size(), 2u);
  EXPECT_EQ(square[1].box, inside[0].box);
}

// The overlap fallback: the proposal (after the previous target) that
// overlaps the target most, confident enough, overlapping by the threshold
// of the scene, and only once the target has been stable for long.
TEST(Tvk2Choice, IouAssociationOfAStableTarget) {
  struct Prop {
    cv::Rect_<double> box;
    float score, pos, neg;
  };
  struct Case {
    const char* what;
    std::vector<Prop> props;
    int stable, near;
    bool isolated, want;
    float associated_score;
  };
  // Target (100, 100, 50, 100): a 50 x 75 box on its top overlaps it by
  // 0.75, a 50 x 50 one by 0.5.
  const cv::Rect_<double> on(100, 100, 50, 100), three_quarters(100, 100, 50, 75), half(100, 100, 50, 50);
  const std::vector<Case> cases = {
      {"on the target", {{on, 0.9f, 0.8f, 0.1f}}, 91, 2, false, true, 0.9f},
      {"stable for exactly the span", {{on, 0.9f, 0.8f, 0.1f}}, 90, 2, false, false, 0.9f},
      {"re-identification at the bound", {{on, 0.9f, 0.6f, 0.1f}}, 91, 2, false, false, 0.9f},
      {"as like a negative as a positive", {{on, 0.9f, 0.7f, 0.7f}}, 91, 2, false, false, 0.9f},
      {"detection score at the bound", {{on, 0.3f, 0.8f, 0.1f}}, 91, 2, false, true, 0.3f},
      {"detection score below it", {{on, 0.29f, 0.8f, 0.1f}}, 91, 2, false, false, 0.29f},
      {"overlap of exactly 0.75", {{three_quarters, 0.9f, 0.8f, 0.1f}}, 91, 2, false, true, 0.9f},
      {"overlap of 0.74", {{{100, 100, 50, 74}, 0.9f, 0.8f, 0.1f}}, 91, 2, false, false, 0.9f},
      {"half overlap, isolated with one near", {{half, 0.9f, 0.8f, 0.1f}}, 91, 1, true, true, 0.9f},
      {"half overlap, isolated with none near", {{half, 0.9f, 0.8f, 0.1f}}, 91, 0, true, false, 0.9f},
      {"half overlap, one near but not isolated", {{half, 0.9f, 0.8f, 0.1f}}, 91, 1, false, false, 0.9f},
      {"the most overlapping, the first of equals",
       {{half, 0.8f, 0.8f, 0.1f}, {on, 0.7f, 0.8f, 0.1f}, {on, 0.6f, 0.8f, 0.1f}}, 91, 2, false, true, 0.7f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vxa::Tvk2HeadTrackerConfig config(2, true);
    Tvk2Rig rig(config);
    Tvk2HeadTracker& t = rig.tracker;
    if (c.isolated) {
      t.SetTargetBox({0, 0, 10, 10});
      t.SetLostState(0, 0, 0, false);
      t.SetDetections({});
      t.TrackOcclusionListUpate();
    }
    t.SetTargetBox(on);
    t.SetStableCount(c.stable, c.near);
    // The previous target comes first and takes no part.
    std::vector<vxa::TrackDetectionFeat> props = {vxa::TrackDetectionFeat(on, 0, -1)};
    props[0].detection.score = -1.0f;
    std::vector<Tvk2HeadTracker::ProposalScore> scores(1);
    scores[0].pos_score = 1.0f;
    scores[0].neg_score = 0.0f;
    for (const Prop& p : c.props) {
      props.emplace_back(p.box, 0, static_cast<int>(props.size()) - 1);
      props.back().detection.score = p.score;
      Tvk2HeadTracker::ProposalScore s;
      s.pos_score = p.pos;
      s.neg_score = p.neg;
      scores.push_back(s);
    }
    vxa::ObjectDetection associated;
    EXPECT_EQ(t.GoodIouAssociate(props, scores, associated, 0.6f), c.want);
    EXPECT_EQ(associated.score, c.associated_score);
  }
}

TEST(Tvk2Choice, OcclusionRecordOfATrackedTarget) {
  vxa::Tvk2HeadTrackerConfig config(2, true);
  Tvk2Rig rig(config);
  Tvk2HeadTracker& t = rig.tracker;
  t.SetTargetBox({0, 0, 10, 10});
  t.SetLostState(0, 0, 0, false);
  t.SetDetections({});
  t.TrackOcclusionListUpate();
  ASSERT_EQ(t.occlusion_list().size(), 1u);
  EXPECT_TRUE(t.occlusion_list().back().second);
  EXPECT_TRUE(t.never_crowded());
  // The target's own box at IOU 1 and another at IOU 0.3 sum to 1.3.
  t.SetDetections({trktest::Det(0, 0, 10, 10), trktest::Det(50.0 / 13.0, 0, 10, 10)});
  t.TrackOcclusionListUpate();
  EXPECT_FALSE(t.occlusion_list().back().second);
  EXPECT_FALSE(t.never_crowded());
  t.SetLostState(1, 1, 0, false);
  t.TrackOcclusionListUpate();
  EXPECT_EQ(t.occlusion_list().size(), 2u);
}

// The record forgets entries more than the low-score limit of frames old,
// and a summed overlap of exactly the bound 1.2 is not isolated.
TEST(Tvk2Choice, OcclusionRecordForgetsOldFramesAndTheBoundIsNotIsolated) {
  struct Case {
    const char* what;
    int past_limit;
    size_t size;
  };
  for (const Case& c : {Case{"the limit on", 0, 2}, Case{"one more frame on", 1, 1}}) {
    SCOPED_TRACE(c.what);
    vxa::Tvk2HeadTrackerConfig config(2, true);
    Tvk2Rig rig(config);
    Tvk2HeadTracker& t = rig.tracker;
    const int frame = 20 + t.low_score_max_frames() + c.past_limit;
    t.SetTargetBox({0, 0, 10, 10});
    t.SetLostState(0, 0, 0, false);
    // The target's own box and one at IOU 0.2: the sum is 1.2 in float.
    t.SetDetections({trktest::Det(0, 0, 10, 10), trktest::Det(20.0 / 3.0, 0, 10, 10)});
    t.SetFrameCount(20);
    t.TrackOcclusionListUpate();
    ASSERT_EQ(t.occlusion_list().size(), 1u);
    EXPECT_FALSE(t.occlusion_list()[0].second);
    EXPECT_FALSE(t.never_crowded());
    EXPECT_FALSE(t.TargetIsolated());
    t.SetDetections({});
    t.SetFrameCount(frame);
    t.TrackOcclusionListUpate();
    ASSERT_EQ(t.occlusion_list().size(), c.size);
    EXPECT_EQ(t.occlusion_list().back(), std::make_pair(frame, true));
    // Isolated only once the crowded frame is forgotten.
    EXPECT_EQ(t.TargetIsolated(), c.size == 1u);
  }
}

// The position match: 0.3 x overlap with the target (only while the loss is
// recent, shorter than the low-score limit; -1 below stands for the limit)
// plus the positive score must pass 0.75, and the best of them must
// then pass re-identification on its own.
TEST(Tvk2Choice, PositionMatchBlendsOverlapAndReidentification) {
  struct Det {
    cv::Rect_<double> box;
    float pos, neg;
  };
  struct Case {
    const char* what;
    int lost;
    std::vector<Det> dets;
    int index;
  };
  const cv::Rect_<double> on(100, 100, 50, 100), off(400, 100, 50, 100);
  const std::vector<Case> cases = {
      {"on the target", 0, {{on, 0.7f, 0.1f}}, 1},
      {"on the target, score at the re-identification bound", 0, {{on, 0.65f, 0.1f}}, -1},
      {"on the target, as like a negative", 0, {{on, 0.8f, 0.8f}}, -1},
      {"off the target, 0.7 alone is not enough", 0, {{off, 0.7f, 0.1f}}, -1},
      {"off the target, 0.76 is", 0, {{off, 0.76f, 0.1f}}, 1},
      {"lost for long: overlap does not count", -1, {{on, 0.7f, 0.1f}}, -1},
      {"lost for long, off the target", -1, {{off, 0.8f, 0.1f}}, 1},
      {"lost a frame short of the limit: overlap counts", -2, {{on, 0.7f, 0.1f}}, 1},
      {"the greatest blend, not the greatest score", 0, {{off, 0.74f, 0.1f}, {on, 0.66f, 0.1f}}, 2},
      {"the best blend fails re-identification", 0, {{off, 0.7f, 0.1f}, {on, 0.6f, 0.1f}}, -1},
      {"the first of equals", 0, {{on, 0.7f, 0.1f}, {on, 0.7f, 0.1f}}, 1},
      {"a later, greater blend", 0, {{off, 0.66f, 0.1f}, {off, 0.8f, 0.1f}, {off, 0.9f, 0.1f}}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vxa::Tvk2HeadTrackerConfig config(2, true);
    Tvk2Rig rig(config);
    Tvk2HeadTracker& t = rig.tracker;
    t.SetTargetBox(on);
    t.SetLostState(0, 0, c.lost < 0 ? t.low_score_max_frames() + 1 + c.lost : c.lost, false);
    // The previous target first, scoring perfectly: it never counts.
    std::vector<vxa::ObjectDetection> list = {trktest::Det(100, 100, 50, 100)};
    list[0].score = -1.0f;
    std::vector<Tvk2HeadTracker::ProposalScore> scores(1);
    scores[0].pos_score = 1.0f;
    for (const Det& d : c.dets) {
      list.push_back(trktest::Det(d.box.x, d.box.y, d.box.width, d.box.height));
      Tvk2HeadTracker::ProposalScore sc;
      sc.pos_score = d.pos;
      sc.neg_score = d.neg;
      scores.push_back(sc);
    }
    int index = 7;
    EXPECT_EQ(t.GoodPosMatchStatus(list, scores, index), c.index >= 0);
    EXPECT_EQ(index, c.index);
  }
}

// The light detector's region: a square of 0.45 of the longer image side
// around the target, widened to the person detections that reach into the
// target (grown by 5 % each side and clipped); without a region, no
// detection.
TEST(Tvk2Choice, TheLightRegionCoversTheFocusBoxes) {
  struct Case {
    const char* what;
    cv::Rect_<double> target;
    std::vector<cv::Rect_<double>> persons;
    cv::Rect roi;
  };
  const std::vector<Case> cases = {
      {"alone", {300, 200, 40, 80}, {}, {176, 96, 288, 288}},
      // IOA 0.2 with the target: the union grows to the bottom of the image.
      {"a tall person in front", {300, 200, 40, 80}, {{310, 150, 20, 400}}, {176, 96, 288, 384}},
      {"a person under a pixel wide", {300, 200, 40, 80}, {{310, 150, 0.5, 400}}, {176, 96, 288, 384}},
      // IOA 0.0075: not a focus box.
      {"a person barely touching", {300, 200, 40, 80}, {{330, 250, 200, 200}}, {176, 96, 288, 288}},
      {"no target box", {300, 200, 0, 80}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vxa::Tvk2HeadTrackerConfig config(2, true);
    Tvk2Rig rig(config);
    Tvk2HeadTracker& t = rig.tracker;
    const cv::Mat frame(480, 640, CV_8UC3, cv::Scalar::all(0));
    t.SetTargetBox(c.target);
    t.SetLostState(0, 0, 0, false);
    std::vector<vxa::ObjectDetection> persons;
    for (const auto& b : c.persons) persons.push_back(trktest::Det(b.x, b.y, b.width, b.height));
    t.SetDetections(persons);
    rig.light->Push({trktest::Det(310, 200, 40, 80, 0, "person", 0.9f)});
    std::vector<vxa::ObjectDetection> found;
    const std::string log = ltlog::CapturedLog([&] { found = t.UpdateLightDetection(frame, false); });
    EXPECT_EQ(log.find("Light Person Detect failed"), std::string::npos) << log;
    EXPECT_EQ(t.light_roi(), c.roi);
    EXPECT_EQ(rig.light->calls, c.roi.area() > 0 ? 1 : 0);
    EXPECT_EQ(found.size(), c.roi.area() > 0 ? 1u : 0u);
  }
  // A region of a single pixel is still searched.
  vxa::Tvk2HeadTrackerConfig config(2, true);
  Tvk2Rig rig(config);
  Tvk2HeadTracker& t = rig.tracker;
  const cv::Mat pixel(1, 1, CV_8UC3, cv::Scalar::all(0));
  t.SetTargetBox({0, 0, 1, 1});
  t.SetDetections({trktest::Det(0, 0, 1, 1)});
  t.UpdateLightDetection(pixel, false);
  EXPECT_EQ(t.light_roi(), cv::Rect(0, 0, 1, 1));
  EXPECT_EQ(rig.light->calls, 1);
  // A failing detector is logged, and the frame goes on without its finds.
  rig.light->status = 3;
  const std::string log = ltlog::CapturedLog([&] { EXPECT_TRUE(t.UpdateLightDetection(pixel, true).empty()); });
  EXPECT_NE(log.find("Tvk2HeadTracker::Light Person Detect failed"), std::string::npos) << log;
}

// The light detector's finds, moved from its region into the image: a
// person above the score floor 0.3 that lies more than half inside the
// target, or that scores above 0.5 wherever it is.
TEST(Tvk2Choice, LightDetectionsKeptByLabelScoreAndOverlap) {
  vxa::Tvk2HeadTrackerConfig config(2, true);
  Tvk2Rig rig(config);
  Tvk2HeadTracker& t = rig.tracker;
  const cv::Mat frame(480, 640, CV_8UC3, cv::Scalar::all(0));
  t.SetTargetBox({300, 200, 40, 80});
  t.SetLostState(0, 0, 0, false);
  t.SetDetections({});
  struct Found {
    cv::Rect_<double> box;
    const char* label;
    float score;
    bool kept;
  };
  const Found finds[] = {
      {{300, 200, 40, 80}, "person", 0.9f, true},
      {{300, 200, 40, 80}, "face", 0.9f, false},
      {{300, 200, 40, 80}, "person", 0.3f, false},   // at the floor
      {{300, 200, 40, 80}, "person", 0.31f, true},
      {{300, 160, 40, 80}, "person", 0.4f, false},   // exactly half inside
      {{300, 161, 40, 80}, "person", 0.4f, true},    // 41 of 80 rows inside
      {{450, 300, 40, 80}, "person", 0.5f, false},   // outside, at the high score
      {{450, 300, 40, 80}, "person", 0.51f, true},
  };
  const cv::Point2d origin(176, 96);  // the region alone: 288 square around the target
  for (const Found& f : finds) {
    SCOPED_TRACE(testing::Message() << f.label << " " << f.score << " at " << f.box);
    vxa::ObjectDetection d =
        trktest::Det(f.box.x - origin.x, f.box.y - origin.y, f.box.width, f.box.height, 0, f.label, f.score);
    d.keypoints = {cv::Point2f(10, 20)};
    rig.light->script.clear();
    rig.light->Push({d});
    const std::vector<vxa::ObjectDetection> kept = t.UpdateLightDetection(frame, false);
    ASSERT_EQ(t.light_roi(), cv::Rect(176, 96, 288, 288));
    ASSERT_EQ(kept.size(), f.kept ? 1u : 0u);
    if (!f.kept) continue;
    EXPECT_EQ(kept[0].box, f.box);
    ASSERT_EQ(kept[0].keypoints.size(), 1u);
    EXPECT_EQ(kept[0].keypoints[0], cv::Point2f(186, 116));
  }
}

// The single tracker vouches for the proposal (the previous target
// included) that overlaps its newest box most, when it matched in this
// frame, is not stopped, was alone if asked, and the proposal's detection
// reaches the floor 0.3 and passes re-identification above 0.525.
TEST(Tvk2Choice, TheSingleTrackerVouchesForTheProposalOnItsBox) {
  const cv::Rect_<double> ref(100, 100, 50, 100), near(104, 100, 50, 100), apart(300, 100, 50, 100);
  struct Prop {
    cv::Rect_<double> box;
    float score, pos, neg;
  };
  struct Case {
    const char* what;
    std::vector<Prop> props;  // after the previous target at `apart`
    std::function<void(vxa::Tvk2SingleIouTracker&)> state;
    bool need_alone, want;
    int index;
  };
  const auto as_is = [](vxa::Tvk2SingleIouTracker&) {};
  const std::vector<Case> cases = {
      {"on its box", {{apart, 0.9f, 0.9f, 0.1f}, {ref, 0.9f, 0.6f, 0.1f}, {near, 0.9f, 0.9f, 0.1f}}, as_is, true, true, 2},
      {"score at the bound", {{ref, 0.9f, 0.525f, 0.1f}}, as_is, true, false, 1},
      {"as like a negative", {{ref, 0.9f, 0.6f, 0.6f}}, as_is, true, false, 1},
      {"detection at the floor", {{ref, 0.3f, 0.6f, 0.1f}}, as_is, true, true, 1},
      {"detection below the floor", {{ref, 0.29f, 0.6f, 0.1f}}, as_is, true, false, -1},
      {"the first of equals", {{near, 0.9f, 0.6f, 0.1f}, {near, 0.2f, 0.6f, 0.1f}}, as_is, true, true, 1},
      {"missed in this frame", {{ref, 0.9f, 0.6f, 0.1f}},
       [](vxa::Tvk2SingleIouTracker& s) { s.Update({}, 4); }, true, false, -1},
      {"stopped by its owner", {{ref, 0.9f, 0.6f, 0.1f}}, [](vxa::Tvk2SingleIouTracker& s) { s.stopped_ = 1; }, true,
       false, -1},
      {"crowded once, alone asked", {{ref, 0.9f, 0.6f, 0.1f}},
       [](vxa::Tvk2SingleIouTracker& s) { s.alone_ = false; }, true, false, -1},
      {"crowded once, alone not asked", {{ref, 0.9f, 0.6f, 0.1f}},
       [](vxa::Tvk2SingleIouTracker& s) { s.alone_ = false; }, false, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vxa::Tvk2HeadTrackerConfig config(2, true);
    Tvk2Rig rig(config);
    auto sot = std::make_shared<vxa::Tvk2SingleIouTracker>(0.5f, 5);
    sot->Reset({90, 100, 50, 100});
    sot->Update({trktest::Det(ref.x, ref.y, ref.width, ref.height)}, 3);
    ASSERT_EQ(sot->last_match_frame_, 3);
    c.state(*sot);
    std::vector<vxa::TrackDetectionFeat> props = {vxa::TrackDetectionFeat(apart, 0, -1)};
    props[0].detection.score = -1.0f;
    std::vector<Tvk2HeadTracker::ProposalScore> scores(1);
    scores[0].pos_score = 1.0f;
    for (const Prop& p : c.props) {
      props.emplace_back(p.box, 0, static_cast<int>(props.size()) - 1);
      props.back().detection.score = p.score;
      Tvk2HeadTracker::ProposalScore sc;
      sc.pos_score = p.pos;
      sc.neg_score = p.neg;
      scores.push_back(sc);
    }
    int index = 7;
    EXPECT_EQ(rig.tracker.GoodSpaceSotStatus(sot, props, scores, index, c.need_alone), c.want);
    EXPECT_EQ(index, c.index);
  }
  // The previous target's proposal takes part: on the tracker's box it wins
  // and, scoring -1 as a detection, vouches for nothing.
  vxa::Tvk2HeadTrackerConfig config(2, true);
  Tvk2Rig rig(config);
  auto sot = std::make_shared<vxa::Tvk2SingleIouTracker>(0.5f, 5);
  sot->Reset(ref);
  sot->Update({trktest::Det(ref.x, ref.y, ref.width, ref.height)}, 1);
  std::vector<vxa::TrackDetectionFeat> props = {vxa::TrackDetectionFeat(ref, 0, -1), vxa::TrackDetectionFeat(near, 0, 0)};
  props[0].detection.score = -1.0f;
  props[1].detection.score = 0.9f;
  std::vector<Tvk2HeadTracker::ProposalScore> scores(2);
  for (auto& sc : scores) sc.pos_score = 0.9f;
  int index = 7;
  EXPECT_FALSE(rig.tracker.GoodSpaceSotStatus(sot, props, scores, index, true));
  EXPECT_EQ(index, -1);
}

TEST(Tvk2Choice, LostForLongTheSearchMirrorsThroughTheImageCentre) {
  vxa::Tvk2HeadTrackerConfig config(2, true);
  Tvk2Rig rig(config);
  Tvk2HeadTracker& t = rig.tracker;
  const cv::Mat frame(480, 640, CV_8UC3);
  t.SetTargetBox({10, 200, 40, 80});
  t.SetLostState(1, 2, 100, false);
  const cv::Rect left = t.PersonFocusRoiCreate(frame, {10, 200, 40, 80});
  t.SetLostState(1, 2, 100, true);
  const cv::Rect right = t.PersonFocusRoiCreate(frame, {10, 200, 40, 80});
  EXPECT_EQ(left.x, 0);
  EXPECT_EQ(left.width, 320);
  EXPECT_EQ(right.x + right.width, 640);
  EXPECT_EQ(right.width, 320);
  EXPECT_EQ(t.PersonFocusRoiCreate(frame, {10, 200, 0, 80}), cv::Rect());
}

// Mirrored through the image centre along the longer side: x in a
// landscape image, y in a portrait one, both in a square one.
TEST(Tvk2Choice, LostForLongTheSearchMirrorsAlongTheLongerSide) {
  vxa::Tvk2HeadTrackerConfig config(2, true);
  struct Case {
    cv::Size size;
    bool x, y;
  };
  // Near the corner, and away from every edge after a loss of exactly the
  // frames that count as long (0: the tracker's limit).
  const std::pair<cv::Rect_<double>, int> starts[] = {{{10, 20, 40, 80}, 100}, {{150, 150, 40, 80}, 0}};
  for (const Case& c : {Case{{640, 480}, true, false}, Case{{480, 640}, false, true}, Case{{480, 480}, true, true}})
  for (const auto& [box, lost_frames] : starts) {
    SCOPED_TRACE(c.size);
    SCOPED_TRACE(box);
    Tvk2Rig rig(config);
    Tvk2HeadTracker& t = rig.tracker;
    const int lost = lost_frames > 0 ? lost_frames : t.low_score_max_frames();
    const cv::Mat frame(c.size, CV_8UC3, cv::Scalar::all(0));
    t.SetTargetBox(box);
    t.SetLostState(1, 2, lost, false);
    const cv::Rect plain = t.PersonFocusRoiCreate(frame, box);
    t.SetLostState(1, 2, lost, true);
    const cv::Rect alt = t.PersonFocusRoiCreate(frame, box);
    ASSERT_GT(plain.area(), 0);
    // The square of half the longer image side around the box centre.
    const int side = std::max(c.size.width, c.size.height) / 2;
    EXPECT_EQ(plain.size(), cv::Size(side, side));
    if (box.x > 10) EXPECT_EQ(plain.tl(), cv::Point(170 - side / 2, 190 - side / 2));
    EXPECT_EQ(alt.size(), plain.size());
    EXPECT_EQ(alt.x, c.x ? c.size.width - plain.x - plain.width : plain.x);
    EXPECT_EQ(alt.y, c.y ? c.size.height - plain.y - plain.height : plain.y);
    EXPECT_NE(alt, plain);
  }
}

// ---- Frames ----

// ---- Head of the followed person ----

// The head tests' followed person, (100, 100, 50, 100) unless given, the
// only detection, in a 300 x 300 frame. Its head region is 2 target widths
// wide around its centre, from 0.4 of that above its top to 0.6 below: for
// the usual person, origin (75, 60).
struct Tvk2HeadRig : Tvk2Rig {
  explicit Tvk2HeadRig(const cv::Rect_<double>& person = {100, 100, 50, 100})
      : Tvk2Rig(vxa::Tvk2HeadTrackerConfig(2, true)) {
    Follow(person);
  }
  // The target moves to `person`, detected there alone.
  void Follow(const cv::Rect_<double>& person) {
    tracker.SetTargetBox(person);
    tracker.SetDetections({trktest::Det(person.x, person.y, person.width, person.height)});
  }
  // The head detector's next answer: a confident head (112, 102, 26, 30) on
  // the usual person, in the pixels of its head region.
  void PushHead() { head->Push({trktest::Det(112 - 75, 102 - 60, 26, 30, 4, "head", 0.9f)}); }
  // The clock at `ms`, and that head the detector's next answer.
  void HeadAt(long long ms) {
    tracker.SetTimes(ms, ms, 0);
    PushHead();
  }
  const cv::Mat frame = cv::Mat(300, 300, CV_8UC3, cv::Scalar::all(50));
};

TEST(Tvk2Head, HeadDetectionsAcceptedOnlyForTheTargetPerson) {
  struct Case {
    const char* what;
    cv::Rect_<double> head;  // in image pixels
    float score;
    std::vector<vxa::ObjectDetection> persons;
    bool accepted;
  };
  const std::vector<vxa::ObjectDetection> one{trktest::Det(100, 100, 50, 100)};
  const std::vector<Case> cases = {
      {"confident head on the person", {112, 102, 26, 30}, 0.6f, one, true},
      {"unsure head without a head box to follow", {112, 102, 26, 30}, 0.5f, one, false},
      {"head wider than the person", {76, 100, 100, 40}, 0.9f, one, false},
      {"head narrower than 8 %", {122, 105, 3, 4}, 0.9f, one, false},
      {"no person matching the target", {112, 102, 26, 30}, 0.9f, {trktest::Det(130, 100, 50, 100)}, false},
      {"no person at all", {112, 102, 26, 30}, 0.9f, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tvk2HeadRig rig;
    rig.head->Push({trktest::Det(c.head.x - 75, c.head.y - 60, c.head.width, c.head.height, 4, "head", c.score)});
    Tvk2HeadTracker& t = rig.tracker;
    t.SetDetections(c.persons);  // in place of the person alone
    t.CreateHeadBox(rig.frame);
    EXPECT_EQ(t.head_roi(), cv::Rect(75, 60, 100, 100));
    EXPECT_EQ(t.head_rejected(), !c.accepted);
    // The expected head: 0.3 target widths square, 0.1 widths below the top.
    const cv::Rect_<double> e = t.expected_head_box();
    EXPECT_NEAR(e.x, 117.5, 1e-4);
    EXPECT_NEAR(e.y, 105, 1e-4);
    EXPECT_NEAR(e.width, 15, 1e-4);
    EXPECT_NEAR(e.height, 15, 1e-4);
    if (c.accepted) {
      EXPECT_EQ(t.head_box(), c.head);
    } else {
      EXPECT_EQ(t.head_box(), t.expected_head_box());
    }
  }
}

// Every fifth frame's accepted head is kept; once five are kept the
// expected head takes their average size instead of 0.3 target widths.
TEST(Tvk2Head, ExpectedHeadTakesTheKeptSizesOnceFiveAreKept) {
  Tvk2HeadRig rig;
  Tvk2HeadTracker& t = rig.tracker;
  for (int n = 1; n <= 5; ++n) {
    SCOPED_TRACE(n);
    rig.PushHead();
    t.SetFrameCount(5 * n);
    t.OnHeadUpdateWithPerson(rig.frame);
    ASSERT_FALSE(t.head_rejected());
    // The size the next frame starts from.
    rig.PushHead();
    t.SetFrameCount(5 * n + 1);
    t.CreateHeadBox(rig.frame);
    const cv::Rect_<double> e = t.expected_head_box();
    EXPECT_NEAR(e.width, n < 5 ? 15 : 26, 1e-4);
    EXPECT_NEAR(e.height, n < 5 ? 15 : 30, 1e-4);
    EXPECT_NEAR(e.x + e.width / 2, 125, 1e-4);
    EXPECT_NEAR(e.y, 105, 1e-4);
  }
}

// The head filter works relative to the target's top centre: it starts on
// the first box (handing it back), smooths the next ones while heads keep
// being accepted, and starts afresh once none was for over a second.
TEST(Tvk2Head, TheHeadFilterSmoothsWithinTheHoldAndRestartsAfterIt) {
  Tvk2HeadRig rig;
  Tvk2HeadTracker& t = rig.tracker;
  rig.HeadAt(1500);
  t.CreateHeadBox(rig.frame);  // accepted at 1500 ms
  ASSERT_FALSE(t.head_rejected());
  const cv::Rect_<double> first(112, 102, 26, 30), moved(120, 102, 26, 30);
  const cv::Rect_<double> a = t.HeadFilterUpdate(first);
  EXPECT_NEAR(a.x, first.x, 1e-6);
  EXPECT_NEAR(a.y, first.y, 1e-6);
  EXPECT_NEAR(a.width, first.width, 1e-6);
  const cv::Rect_<double> b = t.HeadFilterUpdate(moved);
  // The state starts uncertain, so the first correction goes almost all
  // the way, but not all of it.
  EXPECT_GT(b.x, first.x + 1);
  EXPECT_LT(b.x, moved.x - 1e-5);
  EXPECT_NEAR(b.y, first.y, 1e-6);
  t.SetTimes(2501, 2501, 0);  // 1001 ms after the last accepted head
  const cv::Rect_<double> c = t.HeadFilterUpdate(moved);
  EXPECT_NEAR(c.x, moved.x, 1e-9);
  EXPECT_NEAR(c.y, moved.y, 1e-9);
}

// A person at the top of the picture: its head region (x 75 to 175, y from
// 10 - 40 to 10 + 60) is cut at the top edge, and the heads found in it are
// moved by its origin. A failing head detector is logged and finds no head.
TEST(Tvk2Head, TheHeadRegionStopsAtTheTopEdgeAndAFailingDetectorIsLogged) {
  for (int status : {0, 2}) {
    SCOPED_TRACE(status);
    Tvk2HeadRig rig({100, 10, 50, 100});
    Tvk2HeadTracker& t = rig.tracker;
    rig.head->status = status;
    rig.head->Push({trktest::Det(112 - 75, 12, 26, 30, 4, "head", 0.9f)});
    const std::string log = ltlog::CapturedLog([&] { t.CreateHeadBox(rig.frame); });
    EXPECT_EQ(t.head_roi(), cv::Rect(75, 0, 100, 70));
    EXPECT_EQ(log.find("Tvk2HeadTracker::CreateHeadBox Detect failed") != std::string::npos, status != 0) << log;
    EXPECT_EQ(t.head_rejected(), status != 0);
    if (status == 0) EXPECT_EQ(t.head_box(), cv::Rect_<double>(112, 12, 26, 30));
  }
}

// Continuity with the last recorded head: within the gap limit (231 ms) a
// head must overlap it by 0.1; 600 ms on, size ratios of 0.1 are enough.
TEST(Tvk2Head, AHeadAwayFromTheLastOneIsTakenOnlyAfterAGap) {
  for (const auto& [gap, accepted] : {std::pair<long long, bool>{100, false}, {600, true}}) {
    SCOPED_TRACE(gap);
    Tvk2HeadRig rig;
    Tvk2HeadTracker& t = rig.tracker;
    t.SetLostState(0, 0, 0, false);
    rig.HeadAt(1000);
    t.OnHeadUpdateWithPerson(rig.frame);
    ASSERT_FALSE(t.head_rejected());
    // Inside the same person, overlapping the last head by 0.018.
    t.SetTimes(1000 + gap, 1000 + gap, 0);
    rig.head->script.clear();
    rig.head->Push({trktest::Det(124 - 75, 130 - 60, 26, 30, 4, "head", 0.9f)});
    t.CreateHeadBox(rig.frame);
    EXPECT_EQ(t.head_rejected(), !accepted);
  }
}

// Six frames without a head lose it; six with one find it again, the misses
// forgotten at the first.
TEST(Tvk2Head, AnAcceptedHeadEndsTheRunOfMisses) {
  Tvk2HeadRig rig;
  Tvk2HeadTracker& t = rig.tracker;
  t.SetLostState(0, 0, 0, false);
  for (int n = 1; n <= 6; ++n) {
    rig.head->script.clear();
    rig.head->Push({});
    t.OnHeadUpdateWithPerson(rig.frame);
    EXPECT_EQ(t.head_lost(), n > 5 ? 1 : 0) << "miss " << n;
  }
  for (int n = 1; n <= 6; ++n) {
    rig.head->script.clear();
    rig.PushHead();
    t.OnHeadUpdateWithPerson(rig.frame);
    ASSERT_FALSE(t.head_rejected()) << "hit " << n;
    EXPECT_EQ(t.head_lost(), n > 5 ? 0 : 1) << "hit " << n;
  }
}

// The filter runs relative to the target's top centre: a head that moves
// exactly with it is handed back unchanged, even as the target widens.
TEST(Tvk2Head, AHeadMovingWithTheTargetsTopCentreIsNotSmoothedAway) {
  Tvk2HeadRig rig;
  Tvk2HeadTracker& t = rig.tracker;
  rig.HeadAt(1500);
  t.CreateHeadBox(rig.frame);
  ASSERT_FALSE(t.head_rejected());
  t.HeadFilterUpdate({112, 102, 26, 30});
  t.SetTargetBox({110, 100, 80, 100});  // top centre 125 -> 150
  const cv::Rect_<double> moved(137, 102, 26, 30), out = t.HeadFilterUpdate(moved);
  EXPECT_NEAR(out.x, moved.x, 1e-9);
  EXPECT_NEAR(out.y, moved.y, 1e-9);
  EXPECT_NEAR(out.width, moved.width, 1e-9);
  EXPECT_NEAR(out.height, moved.height, 1e-9);
  // Exactly the hold (1000) after the accepted head the filter is kept and
  // smooths a jump.
  t.SetTimes(2500, 2500, 0);
  const cv::Rect_<double> jump(170, 102, 26, 30);
  EXPECT_LT(t.HeadFilterUpdate(jump).x, jump.x - 1e-3);
}

// Without an accepted head the head box keeps the offset it last had below
// the target's top-centre, in both directions, as the target moves.
TEST(Tvk2Head, ARejectedHeadKeepsItsOffsetBelowTheTargetsTopCentre) {
  Tvk2HeadRig rig;
  Tvk2HeadTracker& t = rig.tracker;
  rig.HeadAt(1500);
  t.OnHeadUpdateWithPerson(rig.frame);
  ASSERT_FALSE(t.head_rejected());
  // 13 left of the top-centre (125, 100) and 2 below it.
  ASSERT_EQ(t.head_box(), cv::Rect_<double>(112, 102, 26, 30));
  rig.head->script.assign(1, {});
  rig.Follow({130, 120, 50, 100});
  t.SetTimes(1533, 1533, 0);
  t.OnHeadUpdateWithPerson(rig.frame);
  ASSERT_TRUE(t.head_rejected());
  EXPECT_NEAR(t.head_box().x, 142, 1e-4);
  EXPECT_NEAR(t.head_box().y, 122, 1e-4);
}

// A head exactly 8 % as wide as the target is within the bounds (a wide
// target, whose height sets the least width of a matched head at 5).
TEST(Tvk2Head, AHeadOfEightPercentOfTheTargetsWidthIsAccepted) {
  for (const auto& [width, accepted] : {std::pair<double, bool>{16, true}, {15.9, false}}) {
    SCOPED_TRACE(width);
    Tvk2HeadRig rig({100, 100, 200, 50});
    Tvk2HeadTracker& t = rig.tracker;
    rig.head->Push({trktest::Det(192, 102, width, 20, 4, "head", 0.9f)});
    t.CreateHeadBox(rig.frame);
    EXPECT_EQ(t.head_roi(), cv::Rect(0, 0, 300, 300));
    EXPECT_EQ(t.head_rejected(), !accepted);
  }
}

// A tracker start clears the head filter's started flag: the next head is
// taken as it is, not smoothed from the heads before the start.
TEST(Tvk2Head, AfterAStartTheHeadFilterTakesTheNextHeadAsItIs) {
  vxa::Tvk2HeadTrackerConfig config(2, false);
  const cv::Mat frame(300, 300, CV_8UC3, cv::Scalar::all(50));
  Tvk2Rig rig(config);
  Tvk2HeadTracker& t = rig.tracker;
  ASSERT_EQ(t.Init(frame, 500, {100, 100, 50, 100}, "person"), 0);
  t.HeadFilterUpdate({112, 102, 26, 30});
  const cv::Rect_<double> jump(160, 102, 26, 30);
  ASSERT_LT(t.HeadFilterUpdate(jump).x, jump.x - 1e-3);
  ASSERT_EQ(t.Init(frame, 600, {100, 100, 50, 100}, "person"), 0);
  const cv::Rect_<double> out = t.HeadFilterUpdate(jump);
  EXPECT_NEAR(out.x, jump.x, 1e-6);
  EXPECT_NEAR(out.y, jump.y, 1e-6);
}

// An unsure head (score 0.5) must keep at least half the head box's width,
// 0.9 of its height and an IOU of 0.5 with it; each bound is met at
// equality (27 / 30 is 0.9f, 13 / 26 and the IOU 390 / 780 are 0.5).
TEST(Tvk2Head, AnUnsureHeadMustFollowTheCurrentHeadBox) {
  struct Case {
    double shift, width, height;
    bool accepted;
  };
  for (const Case& c : {Case{2, 26, 30, true}, Case{12, 26, 30, false}, Case{0, 26, 27, true}, Case{0, 26, 26, false},
                        Case{0, 13, 30, true}, Case{0, 12, 30, false}}) {
    SCOPED_TRACE(testing::Message() << c.shift << " " << c.width << " x " << c.height);
    Tvk2HeadRig rig;
    Tvk2HeadTracker& t = rig.tracker;
    t.SetHeadBox({112, 102, 26, 30});
    rig.head->Push({trktest::Det(112 + c.shift - 75, 102 - 60, c.width, c.height, 4, "head", 0.5f)});
    t.CreateHeadBox(rig.frame);
    EXPECT_EQ(t.head_rejected(), !c.accepted);
  }
}

TEST(Tvk2Head, EqualScoresGoToTheHeadScannedLast) {
  vxa::Tvk2HeadTrackerConfig config(2, true);
  Tvk2Rig rig(config);
  const std::vector<vxa::ObjectDetection> persons{trktest::Det(100, 100, 50, 100)};
  // Two identical heads: the later one is assigned, the earlier left over.
  const std::vector<vxa::ObjectDetection> heads{trktest::Det(112, 102, 26, 30, 4, "head", 0.7f),
                                                trktest::Det(112, 102, 26, 30, 4, "head", 0.8f)};
  vxa::ObjectDetection head;
  ASSERT_TRUE(rig.tracker.GetTrackingHeadMatchResult(persons, heads, {100, 100, 50, 100}, head));
  EXPECT_EQ(head.score, 0.8f);
  EXPECT_FALSE(rig.tracker.GetTrackingHeadMatchResult(persons, heads, {100, 160, 50, 100}, head));

  // Two heads inside the person, alike but for their height: the one whose
  // centre lies nearer the person's top edge (vertical closeness 0.95
  // against 0.75) is its head.
  const std::vector<vxa::ObjectDetection> stacked{trktest::Det(112, 160, 26, 30, 4, "head", 0.8f),
                                                  trktest::Det(112, 100, 26, 30, 4, "head", 0.7f)};
  ASSERT_TRUE(rig.tracker.GetTrackingHeadMatchResult(persons, stacked, {100, 100, 50, 100}, head));
  EXPECT_EQ(head.score, 0.7f);
}

// A standing person of box (100, 100, 100, 250) with confident keypoints.
vxa::ObjectDetection Tvk2KeypointPerson(float score = 0.9f) {
  vxa::ObjectDetection d = trktest::Det(100, 100, 100, 250);
  d.keypoints = {{150, 130}, {145, 125}, {155, 125}, {140, 128}, {160, 128}, {120, 170}, {180, 170}, {115, 210},
                 {185, 210}, {115, 240}, {185, 240}, {130, 260}, {170, 260}, {130, 300}, {170, 300}, {130, 340},
                 {170, 340}};
  d.keypoint_scores.assign(17, score);
  return d;
}

TEST(Tvk2Keypoints, HeadBoxFromCoincidentKeypoints) {
  vxa::Tvk2HeadTrackerConfig config(2, true);
  Tvk2Rig rig(config);
  vxa::ObjectDetection person = trktest::Det(50, 50, 100, 200);
  rig.tracker.SetTargetDetection(person);
  // All points on (100, 100): width max(5, 0.08 x 100), 1.2 times as
  // high, centred 0.15 widths below the point.
  const cv::Rect_<double> h = rig.tracker.GetHeadFromKpt(std::vector<cv::Point2f>(17, cv::Point2f(100, 100)));
  EXPECT_NEAR(h.width, 8.0, 1e-5);
  EXPECT_NEAR(h.height, 9.6, 1e-5);
  EXPECT_NEAR(h.x + h.width / 2, 100.0, 1e-5);
  EXPECT_NEAR(h.y + h.height / 2, 101.2, 1e-5);
  // Thirteen points (nose to hips) are enough; ears at different heights
  // both lift the centre: width 1.1 x their distance sqrt(20^2 + 8^2),
  // centre height (0.6 x width + 96 + 104 + 100 + 100) / 4.
  std::vector<cv::Point2f> k(13, cv::Point2f(100, 100));
  k[3] = {90, 96};
  k[4] = {110, 104};
  const cv::Rect_<double> e = rig.tracker.GetHeadFromKpt(k);
  EXPECT_NEAR(e.width, 23.694725, 1e-5);
  EXPECT_NEAR(e.height, 28.433670, 1e-5);
  EXPECT_NEAR(e.x + e.width / 2, 100.0, 1e-5);
  EXPECT_NEAR(e.y + e.height / 2, 103.554209, 1e-5);
}

TEST(Tvk2Keypoints, AHeadHoldingTheFaceKeypointsIsBound) {
  vxa::Tvk2HeadTrackerConfig config(2, true);
  const cv::Mat frame(480, 640, CV_8UC3, cv::Scalar::all(60));
  struct Case {
    const char* what;
    cv::Rect_<double> head;
    int bound;
    bool twice = false;  // the detector gives the head twice: the first is bound
  };
  for (const Case& c : {Case{"nose and eyes inside, little overlap", {140, 118, 22, 20}, 0},
                        Case{"no face point and no overlap", {105, 300, 20, 20}, -1},
                        Case{"as tall as the person", {100, 100, 100, 240}, -1},
                        Case{"two equal heads", {140, 118, 22, 20}, 0, true}}) {
    SCOPED_TRACE(c.what);
    Tvk2Rig rig(config);
    Tvk2HeadTracker& t = rig.tracker;
    t.SetTargetDetection(Tvk2KeypointPerson(0.97f));
    t.SetTrackState(0);
    t.SetHeadBox({130, 100, 40, 48});
    // Where the head detector looks: ask once with no answer scripted.
    const cv::Rect_<double> q = t.GetHeadFromKpt(Tvk2KeypointPerson().keypoints);
    std::vector<vxa::ObjectDetection> probe;
    const cv::Rect_<double> roi = t.GetRoIHeadDetection(frame, {q.x + q.width / 2, q.y + q.height / 2}, probe);
    ASSERT_GT(roi.width, 0);
    const vxa::ObjectDetection head =
        trktest::Det(c.head.x - roi.x, c.head.y - roi.y, c.head.width, c.head.height, 4, "head", 0.9f);
    rig.head->Push(c.twice ? std::vector<vxa::ObjectDetection>{head, head} : std::vector<vxa::ObjectDetection>{head});
    t.OnHeadUpdateWithKpt(frame);
    EXPECT_EQ(t.bound_head_det_id(), c.bound);
    if (c.bound == 0) {
      EXPECT_NEAR(t.head_box().x, c.head.x, 1e-3);
      EXPECT_NEAR(t.head_box().width, c.head.width, 1e-3);
      // The accepted head's centre, 1 right of and 28 below the person's
      // top centre (150, 100), is where a head of any size is placed from
      // the person next.
      const cv::Rect_<double> o = t.GetHeadFromOffset({0, 0, 10, 12});
      EXPECT_NEAR(o.x, 151 - 5, 1e-3);
      EXPECT_NEAR(o.y, 128 - 6, 1e-3);
      EXPECT_NEAR(o.width, 10, 1e-9);
      EXPECT_NEAR(o.height, 12, 1e-9);
    }
    EXPECT_GT(t.head_box().width, 0);
  }
}

// The head region is a square of 1.5 person heights, its centre point 0.4
// of it below its top, moved back inside when it would pass the last
// column or row (a right edge on the last index stays), set to 0 when it
// starts before the first.
TEST(Tvk2Keypoints, TheHeadRegionIsMovedInsideTheFrame) {
  vxa::Tvk2HeadTrackerConfig config(2, true);
  Tvk2Rig rig(config);
  const cv::Mat frame(480, 640, CV_8UC3, cv::Scalar::all(60));
  rig.tracker.SetTargetDetection(trktest::Det(50, 50, 40, 80));  // s = 120
  struct Case {
    cv::Point2d centre;
    cv::Rect_<double> want;
  };
  const Case cases[] = {
      {{300, 200}, {240, 152, 120, 120}},
      {{579, 200}, {519, 152, 120, 120}},  // right edge on column 639: stays
      {{580, 200}, {519, 152, 120, 120}},  // one past: back by one
      {{600, 200}, {519, 152, 120, 120}},
      {{300, 420}, {240, 359, 120, 120}},  // bottom
      {{30, 20}, {0, 0, 120, 120}},        // before the first column and row
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.centre);
    std::vector<vxa::ObjectDetection> heads;
    const cv::Rect_<double> r = rig.tracker.GetRoIHeadDetection(frame, c.centre, heads);
    EXPECT_NEAR(r.x, c.want.x, 1e-4);
    EXPECT_NEAR(r.y, c.want.y, 1e-4);
    EXPECT_NEAR(r.width, c.want.width, 1e-4);
    EXPECT_NEAR(r.height, c.want.height, 1e-4);
  }
  // A failed head detection is told; one that works is not.
  for (const int status : {0, 3}) {
    rig.head->status = status;
    crv::testing::LogCapture log;
    std::vector<vxa::ObjectDetection> heads;
    rig.tracker.GetRoIHeadDetection(frame, {300, 200}, heads);
    EXPECT_EQ(log.ContainsError("Tvk2HeadTracker::LocalGetRoIHeadDetection Detect failed"), status != 0)
        << log.Text();
  }
}

// A jump of the image scale above 1.02 either way rescales the stored
// head sizes about their corners by newest / previous; one above 1.1 is
// reported as large. Fewer than two scales, or one not above 0 (which
// would shrink every stored size to nothing), change nothing.
TEST(Tvk2Keypoints, AScaleJumpRescalesTheStoredHeadSizes) {
  vxa::Tvk2HeadTrackerConfig config(2, true);
  struct Case {
    std::vector<float> scales;
    double k;  // 1: not rescaled
    bool large;
  };
  const std::vector<Case> cases = {
      {{}, 1, false},          {{1.5f}, 1, false},        {{1.0f, 1.01f}, 1, false}, {{1.0f, 1.02f}, 1, false},
      {{1.0f, 1.05f}, 1.05f, false}, {{1.0f, 1.1f}, 1.1f, false}, {{1.0f, 1.2f}, 1.2f, true},
      {{1.25f, 1.0f}, 0.8, true}, {{0.0f, 1.0f}, 1, false}, {{1.0f, 0.0f}, 1, false},
      {{3.0f, 1.0f, 1.0f}, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.scales));
    Tvk2Rig rig(config);
    Tvk2HeadTracker& t = rig.tracker;
    t.SetHeadBox({100, 100, 40, 48});
    t.SetExpectedHeadBox({90, 80, 50, 60});
    for (float v : c.scales) t.PushImageScale(v);
    EXPECT_EQ(t.CheckLargeRatioChange(), c.large);
    EXPECT_EQ(t.head_box().x, 100);
    EXPECT_EQ(t.head_box().y, 100);
    EXPECT_NEAR(t.head_box().width, 40 * c.k, 1e-4);
    EXPECT_NEAR(t.head_box().height, 48 * c.k, 1e-4);
    EXPECT_EQ(t.expected_head_box().x, 90);
    EXPECT_NEAR(t.expected_head_box().width, 50 * c.k, 1e-4);
    EXPECT_NEAR(t.expected_head_box().height, 60 * c.k, 1e-4);
  }
}

// A box is resized about its centre to the given width; it keeps its own
// aspect only when that lies strictly between 0.75 and 1.25, else it takes
// the given height.
TEST(Tvk2Keypoints, UpdateBoxSizeKeepsOnlyANearlySquareAspect) {
  vxa::Tvk2HeadTrackerConfig config(2, true);
  Tvk2Rig rig(config);
  struct Case {
    double height;  // of a box 40 wide centred on (100, 100)
    double want;    // new height for the size (20, 60)
  };
  for (const Case& c : {Case{40, 20}, Case{30, 60}, Case{30.4, 15.2}, Case{50, 60}, Case{49.6, 24.8}, Case{80, 60},
                        Case{20, 60}}) {
    SCOPED_TRACE(c.height);
    const cv::Rect_<double> r =
        rig.tracker.UpdateBoxSize({20, 60}, {80, 100 - c.height / 2, 40, c.height});
    EXPECT_NEAR(r.width, 20, 1e-9);
    EXPECT_NEAR(r.height, c.want, 1e-4);
    EXPECT_NEAR(r.x + r.width / 2, 100, 1e-9);
    EXPECT_NEAR(r.y + r.height / 2, 100, 1e-4);
  }
}

// A head holds the face when two of the five face points (nose, eyes,
// ears) lie inside it, left and top edges in, right and bottom edges out;
// the shoulders do not count.
TEST(Tvk2Keypoints, AHeadHoldsTheFaceWithTwoFacePoints) {
  std::vector<cv::Point2f> k(17, cv::Point2f(500, 500));
  k[0] = {10, 10};    // nose
  k[1] = {20, 10};    // an eye
  k[5] = {12, 12};    // left shoulder
  k[6] = {14, 14};    // right shoulder
  struct Case {
    cv::Rect_<double> box;
    bool want;
  };
  for (const Case& c : {Case{{10, 10, 10.5, 5}, true}, Case{{10, 10, 10, 5}, false}, Case{{9, 9, 8, 8}, false},
                        Case{{0, 0, 100, 100}, true}, Case{{10.5, 10, 20, 5}, false}}) {
    EXPECT_EQ(Tvk2HeadTracker::CheckHeadFromKptContain(c.box, k), c.want) << c.box;
  }
  EXPECT_FALSE(Tvk2HeadTracker::CheckHeadFromKptContain({0, 0, 100, 100}, std::vector<cv::Point2f>(4, {5, 5})));
}

// A head region whose crop rounds to no whole pixel, or that has no pixel
// at all, still goes to the head detector, as an empty picture; a tracker
// without a head detector hands back the region alone.
TEST(Tvk2Keypoints, ARegionOfNoWholePixelGoesToTheHeadDetectorEmpty) {
  vxa::Tvk2HeadTrackerConfig config(2, true);
  Tvk2Rig rig(config);
  const cv::Mat frame(480, 640, CV_8UC3, cv::Scalar::all(60));
  struct Case {
    const char* what;
    cv::Rect_<double> person;
    cv::Rect_<double> region;
  };
  const Case cases[] = {
      {"a region 0.3 wide", {50, 50, 0.2, 0.2}, {49.85, 49.88, 0.3, 0.3}},
      {"a person without a size", {50, 50, 0, 0}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int calls = rig.head->calls;
    rig.head->last_input = frame;
    rig.tracker.SetTargetDetection(trktest::Det(c.person.x, c.person.y, c.person.width, c.person.height));
    std::vector<vxa::ObjectDetection> heads;
    const cv::Rect_<double> r = rig.tracker.GetRoIHeadDetection(frame, {50, 50}, heads);
    EXPECT_NEAR(r.x, c.region.x, 1e-4);
    EXPECT_NEAR(r.y, c.region.y, 1e-4);
    EXPECT_NEAR(r.width, c.region.width, 1e-6);
    EXPECT_NEAR(r.height, c.region.height, 1e-6);
    EXPECT_EQ(rig.head->calls, calls + 1);
    EXPECT_TRUE(rig.head->last_input.empty());
  }
  Tvk2HeadTracker bare(nullptr);
  bare.SetTargetDetection(trktest::Det(50, 50, 40, 80));
  std::vector<vxa::ObjectDetection> heads;
  EXPECT_NEAR(bare.GetRoIHeadDetection(frame, {70, 60}, heads).width, 120, 1e-6);
  EXPECT_TRUE(heads.empty());
}

// The installed network refuses an empty picture; the keypoint head search
// and the person-box head search each log that refusal and go on without
// a head.
TEST(Tvk2Keypoints, TheNetworkRefusesAnEmptyHeadRegionAndItIsLogged) {
  const std::string models = veyra_models_test::ModelsFolder();
  if (!dtrtest::Exists(models + "/bc1f83c5.mnn")) GTEST_FAIL() << "no installed person network in " << models;
  vxa::mmdet::MMDetectionConfig det(vxa::mmdet::kMMDetTaskPerson, static_cast<vxa::mmdet::InputAspectRatio>(0),
                                    "bc1f83c5");
  const auto network =
      std::make_shared<vxa::mmdet::MMDetectionContext>(models + "/bc1f83c5.mnn", det, vxa::kAIEngineMNN, false);
  ASSERT_EQ(network->IsOpen(), 0);
  std::vector<vxa::ObjectDetection> none;
  ASSERT_NE(network->Detect(cv::Mat(), none, true), 0);
  Tvk2Rig rig(vxa::Tvk2HeadTrackerConfig(2, true));
  Tvk2HeadTracker tracker(nullptr);
  tracker.SetModels(rig.person, rig.light, network, rig.reid);
  ASSERT_EQ(tracker.SetParameterFromObject(vxa::Tvk2HeadTrackerConfig(2, true)), 0);
  const cv::Mat frame(480, 640, CV_8UC3, cv::Scalar::all(60));
  {
    crv::testing::LogCapture log;
    tracker.SetTargetDetection(trktest::Det(50, 50, 0.2, 0.2));
    std::vector<vxa::ObjectDetection> heads;
    tracker.GetRoIHeadDetection(frame, {50, 50}, heads);
    EXPECT_TRUE(heads.empty());
    EXPECT_TRUE(log.ContainsError("Tvk2HeadTracker::LocalGetRoIHeadDetection Detect failed")) << log.Text();
  }
  {
    // A person wholly above the picture: its head region is empty.
    crv::testing::LogCapture log;
    tracker.SetTargetBox({100, -400, 50, 100});
    tracker.SetDetections({trktest::Det(100, -400, 50, 100)});
    tracker.CreateHeadBox(frame);
    EXPECT_EQ(tracker.head_roi(), cv::Rect());
    EXPECT_TRUE(tracker.head_rejected());
    EXPECT_TRUE(log.ContainsError("Tvk2HeadTracker::CreateHeadBox Detect failed")) << log.Text();
  }
}

// A region taller than the picture whose top falls exactly on row 0 is not
// "before the first row": its bottom passes the last row, so it moves up by
// the excess and is clipped to the rows above the last; one starting a row
// higher is set to row 0 and keeps the whole height.
TEST(Tvk2Keypoints, AHeadRegionTallerThanThePictureStartingOnRowZeroMovesUp) {
  Tvk2Rig rig(vxa::Tvk2HeadTrackerConfig(2, true));
  const cv::Mat frame(480, 640, CV_8UC3, cv::Scalar::all(60));
  rig.tracker.SetTargetDetection(trktest::Det(100, 40, 200, 400));  // s = 600
  struct Case {
    double centre_y;
    cv::Rect_<double> want;
  };
  for (const Case& c : {Case{240, {0, 0, 600, 479}}, Case{239, {0, 0, 600, 480}}, Case{241, {0, 0, 600, 479}}}) {
    SCOPED_TRACE(c.centre_y);
    std::vector<vxa::ObjectDetection> heads;
    const cv::Rect_<double> r = rig.tracker.GetRoIHeadDetection(frame, {300, c.centre_y}, heads);
    EXPECT_NEAR(r.x, c.want.x, 1e-4);
    EXPECT_NEAR(r.y, c.want.y, 1e-4);
    EXPECT_NEAR(r.width, c.want.width, 1e-4);
    EXPECT_NEAR(r.height, c.want.height, 1e-4);
    EXPECT_EQ(rig.head->last_input.rows, static_cast<int>(c.want.height));
  }
}

TEST(Tvk2Keypoints, ShortKeypointListsCountAsNone) {
  vxa::Tvk2HeadTrackerConfig config(2, true);
  Tvk2Rig rig(config);
  Tvk2HeadTracker& t = rig.tracker;
  const cv::Mat frame(480, 640, CV_8UC3, cv::Scalar::all(60));
  vxa::ObjectDetection person = Tvk2KeypointPerson();
  person.keypoints.resize(5);
  t.SetTargetDetection(person);
  t.SetTrackState(0);
  t.SetHeadBox({130, 100, 40, 48});
  t.OnHeadUpdateWithKpt(frame);
  EXPECT_EQ(t.bound_head_det_id(), -1);
  EXPECT_GT(t.head_box().width, 0);
  person = Tvk2KeypointPerson();
  person.keypoint_scores.resize(3);
  t.SetTargetDetection(person);
  t.OnHeadUpdateWithKpt(frame);
  EXPECT_EQ(t.bound_head_det_id(), -1);
}

// One keypoint-mode head update at `ts` on `person`, the head detector
// answering `heads` (image boxes) in the region it is given.
void Tvk2KptStep(Tvk2Rig& rig, const cv::Mat& frame, const vxa::ObjectDetection& person, long long ts,
                 const std::vector<cv::Rect_<double>>& heads = {}) {
  Tvk2HeadTracker& t = rig.tracker;
  t.SetTargetDetection(person);
  t.SetTrackState(0);
  t.SetTimes(ts, ts, 0);
  const cv::Rect_<double> q = t.GetHeadFromKpt(person.keypoints);
  std::vector<vxa::ObjectDetection> probe;
  const cv::Rect_<double> roi = t.GetRoIHeadDetection(frame, {q.x + q.width / 2, q.y + q.height / 2}, probe);
  std::vector<vxa::ObjectDetection> list;
  for (const cv::Rect_<double>& h : heads)
    list.push_back(trktest::Det(h.x - roi.x, h.y - roi.y, h.width, h.height, 4, "head", 0.9f));
  rig.head->script.assign(1, list);
  t.OnHeadUpdateWithKpt(frame);
}

vxa::Tvk2HeadTrackerConfig Tvk2FrameCountConfig() {
  vxa::Tvk2HeadTrackerConfig config(2, true);
  config.light_strategy_ = 0;
  return config;
}

// The centre of an accepted head lies in the person box: its top edge
// counts as inside, its bottom edge does not. A head 0.9 of the person's
// height is still a head when the keypoints are sure; a taller one is the
// person taken for a head, but only when the mean keypoint score is above
// 0.95: sixteen scores of 1 and an ankle of 0.15 sum to 16.15f, whose mean
// in float is exactly 0.95f (checked in numpy float32, summed in order);
// an ankle of 0.25 makes the mean 0.9559.
TEST(Tvk2Keypoints, AcceptedHeadsCentreInThePersonAndAreNotThePerson) {
  const cv::Mat frame(480, 640, CV_8UC3, cv::Scalar::all(60));
  struct Case {
    const char* what;
    float score;
    cv::Point2f face;  // nose; the eyes 5 to either side, 2 above
    cv::Rect_<double> head;
    int bound;
    float ankle = -1.0f;  // the last keypoint's score, when not `score`
  };
  const std::vector<Case> cases = {
      {"centre on the top edge", 0.9f, {150, 100}, {140, 88, 22, 24}, 0},
      {"centre on the bottom edge", 0.9f, {150, 350}, {140, 338, 22, 24}, -1},
      {"centre a pixel above the bottom edge", 0.9f, {150, 350}, {140, 337, 22, 24}, 0},
      {"0.9 of the person's height", 0.97f, {150, 130}, {100, 100, 100, 225}, 0},
      {"taller than 0.9", 0.97f, {150, 130}, {100, 100, 100, 226}, -1},
      {"taller than 0.9, mean score exactly 0.95", 1.0f, {150, 130}, {100, 100, 100, 226}, 0, 0.15f},
      {"taller than 0.9, mean score 0.9559", 1.0f, {150, 130}, {100, 100, 100, 226}, -1, 0.25f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tvk2Rig rig(Tvk2FrameCountConfig());
    rig.tracker.SetHeadBox({130, 100, 40, 48});
    vxa::ObjectDetection person = Tvk2KeypointPerson(c.score);
    if (c.ankle >= 0) person.keypoint_scores.back() = c.ankle;
    person.keypoints[0] = c.face;
    person.keypoints[1] = c.face + cv::Point2f(-5, -2);
    person.keypoints[2] = c.face + cv::Point2f(5, -2);
    Tvk2KptStep(rig, frame, person, 100, {c.head});
    EXPECT_EQ(rig.tracker.bound_head_det_id(), c.bound);
  }
}

// Six frames of weak face keypoints make them unreliable, four good ones
// reliable again. The size refresh then waits 495 after that switch (and
// only that one): a head box larger than the keypoint heads (30 x 36)
// keeps its size until the frame 495 after it, though the switch to
// unreliable lies 900 back, and takes their size from then on.
TEST(Tvk2Keypoints, ReliabilitySwitchesAndTheSizeRefreshWaitsAfterOne) {
  const cv::Mat frame(480, 640, CV_8UC3, cv::Scalar::all(60));
  Tvk2Rig rig(Tvk2FrameCountConfig());
  Tvk2HeadTracker& t = rig.tracker;
  t.SetHeadBox({130, 107, 40, 48});
  vxa::ObjectDetection weak = Tvk2KeypointPerson(0.9f);
  for (int i = 0; i < 5; ++i) weak.keypoint_scores[static_cast<size_t>(i)] = 0.3f;
  const vxa::ObjectDetection good = Tvk2KeypointPerson(0.9f);
  for (int n = 1; n <= 6; ++n) {
    Tvk2KptStep(rig, frame, weak, 100 + 33 * n);
    EXPECT_EQ(t.kpt_reliable(), n < 6) << "weak frame " << n;
  }
  // Good frame 4 (1132) switches; 1132 + 495 is good frame 19.
  for (int n = 1; n <= 19; ++n) {
    SCOPED_TRACE(testing::Message() << "good frame " << n);
    Tvk2KptStep(rig, frame, good, 1000 + 33 * n);
    EXPECT_EQ(t.kpt_reliable(), n >= 4);
    if (n < 19) {
      EXPECT_NEAR(t.head_box().width, 40, 1e-3);
      EXPECT_NEAR(t.head_box().height, 48, 1e-3);
    } else {
      EXPECT_LT(t.head_box().width, 39);
      EXPECT_LT(t.head_box().height, 47);
    }
  }
}

// An accepted head is recorded when it is the first or the person touches
// the top edge (y 5 or less) or the bottom edge (its bottom 5 or less from
// the last row): then the expected head takes the head box. At most two
// recorded boxes are kept.
TEST(Tvk2Keypoints, HeadsOfAPersonAtTheTopEdgeAreAllRecorded) {
  const cv::Mat frame(480, 640, CV_8UC3, cv::Scalar::all(60));
  for (const double top : {5.0, 100.0, 225.0}) {
    SCOPED_TRACE(top);
    const bool edge = top <= 5 || top + 250 >= 480 - 5;
    Tvk2Rig rig(Tvk2FrameCountConfig());
    Tvk2HeadTracker& t = rig.tracker;
    const float dy = static_cast<float>(top - 100);
    vxa::ObjectDetection person = Tvk2KeypointPerson(0.9f);
    person.box.y += dy;
    for (cv::Point2f& k : person.keypoints) k.y += dy;
    // Nose and eyes inside, on the head of the keypoints' size.
    const cv::Rect_<double> head(139, 120 + dy, 22, 30);
    t.SetHeadBox({130, 107 + dy, 40, 48});
    for (int n = 1; n <= 3; ++n) {
      SCOPED_TRACE(n);
      if (n > 1) t.SetExpectedHeadBox({0, 0, 10, 16});
      Tvk2KptStep(rig, frame, person, 100 + 33 * n, {head});
      ASSERT_EQ(t.bound_head_det_id(), 0);
      ASSERT_NEAR(t.head_box().x, head.x, 1e-6);
      const bool recorded = n == 1 || edge;
      EXPECT_NEAR(t.expected_head_box().width, recorded ? 22 : 10, 1e-6);
      EXPECT_NEAR(t.expected_head_box().height, recorded ? 30 : 16, 1e-6);
      EXPECT_EQ(t.recorded_head_boxes(), static_cast<size_t>(edge ? std::min(n, 2) : 1));
    }
  }
}

// A person without keypoints, the keypoints still counted reliable: the
// head detector runs about the current head box, and of the detections
// overlapping it by an IOU above 0.3 (heights within 0.8, inside the
// person by more than 0.8) the best overlap is the head, accepted at this
// frame's time: as the first accepted head it is recorded and the expected
// head takes its box.
TEST(Tvk2Keypoints, WithoutKeypointsTheBestOverlappingHeadIsAcceptedAndRecorded) {
  Tvk2Rig rig(Tvk2FrameCountConfig());
  Tvk2HeadTracker& t = rig.tracker;
  const cv::Mat frame(480, 640, CV_8UC3, cv::Scalar::all(60));
  t.SetTargetDetection(trktest::Det(100, 100, 100, 200));
  t.SetTrackState(0);
  t.SetTimes(2000, 2000, 0);
  t.SetHeadBox({130, 110, 40, 48});
  t.SetExpectedHeadBox({0, 0, 10, 16});
  // The region about the head box's centre (150, 134): 300 square from (0, 14).
  const cv::Rect_<double> weaker(140, 120, 40, 48), best(132, 112, 40, 48);
  std::vector<vxa::ObjectDetection> list;
  for (const cv::Rect_<double>& h : {weaker, best})
    list.push_back(trktest::Det(h.x, h.y - 14, h.width, h.height, 4, "head", 0.9f));
  rig.head->script.assign(1, list);
  t.OnHeadUpdateWithKpt(frame);
  EXPECT_EQ(t.bound_head_det_id(), -1);
  EXPECT_NEAR(t.head_box().x, best.x, 1e-6);
  EXPECT_NEAR(t.head_box().y, best.y, 1e-6);
  EXPECT_NEAR(t.head_box().width, best.width, 1e-6);
  EXPECT_EQ(t.recorded_head_boxes(), 1u);
  EXPECT_NEAR(t.expected_head_box().width, best.width, 1e-6);
  EXPECT_NEAR(t.expected_head_box().height, best.height, 1e-6);
  EXPECT_EQ(t.head_lost(), 0);
}

// Of the three head candidates the keypoint head takes its 0.3 bonus only
// for an IOU with the head box (plus 2^-23, in float) above 0.2. The head
// box 95.99999515712214 down makes that exactly 0.2f (searched in float32
// numpy): the keypoint head scores 0.2 and the candidate about the best
// detection (rejected: its centre lies above the person; IOU 0.379 and no
// bonus, being mostly outside the person) wins. An overlap of 0.21 takes
// the bonus, and the keypoint head wins.
TEST(Tvk2Keypoints, TheKeypointCandidatesBonusNeedsAnOverlapAboveAFifth) {
  const cv::Mat frame(480, 640, CV_8UC3, cv::Scalar::all(60));
  // Holds the nose and both eyes: the best detection.
  const cv::Rect_<double> det(130, 60, 40, 75);
  struct Case {
    double head_y, out_y;
  };
  for (const Case& c : {Case{95.99999515712214, 82.5}, Case{96.41322314049586, 116}}) {
    SCOPED_TRACE(c.head_y);
    Tvk2Rig rig(Tvk2FrameCountConfig());
    Tvk2HeadTracker& t = rig.tracker;
    t.SetHeadBox({138, c.head_y, 24, 30});
    Tvk2KptStep(rig, frame, Tvk2KeypointPerson(0.9f), 100, {det});
    EXPECT_EQ(t.bound_head_det_id(), -1);
    EXPECT_NEAR(t.head_box().x, 138, 1e-6);
    EXPECT_NEAR(t.head_box().y, c.out_y, 1e-6);
    EXPECT_NEAR(t.head_box().height, 30, 1e-6);
  }
}

// The time check of a new head against the last accepted one: 33 ms after
// it a head must keep 0.85 of its height (30 against 36 does not); past
// 659 ms any height passes it, and that head is accepted.
TEST(Tvk2Keypoints, ASoonerHeadMustKeepTheLastOnesHeight) {
  const cv::Mat frame(480, 640, CV_8UC3, cv::Scalar::all(60));
  for (const auto& [later, accepted] : {std::pair<long long, bool>{33, false}, {700, true}}) {
    SCOPED_TRACE(later);
    Tvk2Rig rig(Tvk2FrameCountConfig());
    Tvk2HeadTracker& t = rig.tracker;
    t.SetHeadBox({130, 107, 40, 48});
    // Both hold the nose and the eyes.
    Tvk2KptStep(rig, frame, Tvk2KeypointPerson(0.9f), 100, {{139, 115, 22, 36}});
    ASSERT_EQ(t.bound_head_det_id(), 0);
    Tvk2KptStep(rig, frame, Tvk2KeypointPerson(0.9f), 100 + later, {{139, 118, 22, 30}});
    EXPECT_EQ(t.bound_head_det_id(), accepted ? 0 : -1);
  }
}

// The shoulder tests' start: the tracker's head box at the keypoint head's
// place and size, which every frame takes, and the person: confident
// keypoints but for the left shoulder moved to x 110, which puts the
// shoulders' midpoint (145, 170) 5 left of the head's centre.
const cv::Rect_<double> kTvk2ShoulderHead(130, 107, 40, 48);
vxa::ObjectDetection Tvk2ShoulderStart(Tvk2HeadTracker& t) {
  t.SetHeadBox(kTvk2ShoulderHead);
  vxa::ObjectDetection person = Tvk2KeypointPerson(0.9f);
  person.keypoints[5].x = 110;
  return person;
}

// The shoulder anchor: after five frames of confident shoulders a head is
// placed from the shoulders when that fits the head better than placing
// it from the person box (here the person box has moved, the shoulders
// not); shoulders of mean score 0.69 drop the anchor, and five confident
// frames rebuild it.
TEST(Tvk2Keypoints, TheShoulderAnchorNeedsFiveConfidentFramesInARow) {
  const cv::Mat frame(480, 640, CV_8UC3, cv::Scalar::all(60));
  Tvk2Rig rig(Tvk2FrameCountConfig());
  Tvk2HeadTracker& t = rig.tracker;
  const cv::Rect_<double>& head = kTvk2ShoulderHead;
  vxa::ObjectDetection sure = Tvk2ShoulderStart(t);
  // A mean shoulder score of exactly 0.7 is confident.
  sure.keypoint_scores[5] = sure.keypoint_scores[6] = 0.7f;
  vxa::ObjectDetection unsure = sure;
  unsure.keypoint_scores[5] = unsure.keypoint_scores[6] = 0.69f;
  vxa::ObjectDetection moved = sure;
  moved.box.x += 60;
  // From the shoulders the head lands on itself (x 130); from the moved
  // person box 60 to the right.
  auto placed_x = [&]() {
    t.SetTargetDetection(moved);
    return t.GetHeadFromOffset(head).x;
  };
  struct Frame {
    bool shoulders;
    double x;
  };
  const std::vector<Frame> frames = {{true, 190}, {true, 190}, {true, 190},  {true, 190},  {true, 130},
                                     {true, 130}, {false, 190}, {true, 190}, {true, 190},  {true, 190},
                                     {true, 190}, {true, 130}};
  long long ts = 100;
  for (size_t n = 0; n < frames.size(); ++n, ts += 33) {
    SCOPED_TRACE(n + 1);
    Tvk2KptStep(rig, frame, frames[n].shoulders ? sure : unsure, ts);
    ASSERT_NEAR(t.head_box().x, head.x, 1e-6);
    EXPECT_NEAR(placed_x(), frames[n].x, 1e-6);
  }
  // A frame without the person drops the anchor too, and five confident
  // frames rebuild it.
  t.SetTrackState(1);
  t.OnHeadUpdateWithKpt(frame);
  EXPECT_NEAR(placed_x(), 190, 1e-6);
  for (int n = 1; n <= 5; ++n, ts += 33) {
    SCOPED_TRACE(n);
    Tvk2KptStep(rig, frame, sure, ts);
    EXPECT_NEAR(placed_x(), n < 5 ? 190 : 130, 1e-6);
  }
  // So does a jump of the image scale.
  t.PushImageScale(1.0f);
  t.PushImageScale(1.05f);
  EXPECT_FALSE(t.CheckLargeRatioChange());
  EXPECT_NEAR(placed_x(), 190, 1e-6);
  // A new start warms the shoulder anchor up again: until then the head
  // hangs from the person box.
  ASSERT_EQ(t.Init(frame, ts, sure.box, "person"), 0);
  EXPECT_NEAR(placed_x(), 190, 1e-6);
}

// The shoulder box goes through its filter: started on the first confident
// frame, smoothed after it. A step of the shoulders by 10 is followed most
// of the way, not all of it, and the head's offset from the shoulder box
// with it: a head placed from the shoulders then lands between where the
// shoulder box was (140) and where the shoulders are (130).
TEST(Tvk2Keypoints, TheShoulderBoxIsSmoothedAfterItsFirstFrame) {
  const cv::Mat frame(480, 640, CV_8UC3, cv::Scalar::all(60));
  Tvk2Rig rig(Tvk2FrameCountConfig());
  Tvk2HeadTracker& t = rig.tracker;
  const cv::Rect_<double>& head = kTvk2ShoulderHead;
  const vxa::ObjectDetection sure = Tvk2ShoulderStart(t);
  long long ts = 100;
  for (int n = 0; n < 6; ++n, ts += 33) Tvk2KptStep(rig, frame, sure, ts);
  vxa::ObjectDetection stepped = sure;
  stepped.keypoints[5].x += 10;
  stepped.keypoints[6].x += 10;
  Tvk2KptStep(rig, frame, stepped, ts);
  ASSERT_NEAR(t.head_box().x, head.x, 1e-6);
  vxa::ObjectDetection moved = stepped;
  moved.box.x += 60;
  t.SetTargetDetection(moved);
  const double x = t.GetHeadFromOffset(head).x;
  EXPECT_GT(x, 130.1);
  EXPECT_LT(x, 139.9);
}

// A head box out of proportion with the person box is brought to its
// bounds, keeping its top-left corner and its aspect: heights within 0.08
// and 1 of the person's (250), then widths within 0.08 and 1 of its (100).
TEST(Tvk2Keypoints, TheHeadBoxIsBoundedByThePersonBox) {
  const cv::Mat frame(480, 640, CV_8UC3, cv::Scalar::all(60));
  struct Case {
    cv::Size2d size, want;
  };
  const std::vector<Case> cases = {
      {{6, 24}, {8, 32}},           // too narrow
      {{40, 16}, {50, 20}},         // too low
      {{120, 200}, {100, 166.6667}},  // too wide
      {{60, 300}, {50, 250}},       // too tall
      {{40, 48}, {40, 48}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Tvk2Rig rig(Tvk2FrameCountConfig());
    // Centred on the keypoint head (150, 131), so that box is taken.
    const cv::Rect_<double> h0(150 - c.size.width / 2, 131 - c.size.height / 2, c.size.width, c.size.height);
    rig.tracker.SetHeadBox(h0);
    Tvk2KptStep(rig, frame, Tvk2KeypointPerson(0.9f), 100);
    const cv::Rect_<double> h = rig.tracker.head_box();
    EXPECT_NEAR(h.x, h0.x, 1e-3);
    EXPECT_NEAR(h.y, h0.y, 1e-3);
    EXPECT_NEAR(h.width, c.want.width, 1e-3);
    EXPECT_NEAR(h.height, c.want.height, 1e-3);
  }
  // A person one pixel wide bounds the head too: 40 x 48 becomes 1 wide,
  // its aspect kept.
  Tvk2Rig rig(Tvk2FrameCountConfig());
  const cv::Rect_<double> h0(130, 107, 40, 48);
  rig.tracker.SetHeadBox(h0);
  vxa::ObjectDetection thin = Tvk2KeypointPerson(0.9f);
  thin.box.width = 1;
  Tvk2KptStep(rig, frame, thin, 100);
  const cv::Rect_<double> h = rig.tracker.head_box();
  EXPECT_NEAR(h.x, h0.x, 1e-3);
  EXPECT_NEAR(h.y, h0.y, 1e-3);
  EXPECT_NEAR(h.width, 1.0, 1e-3);
  EXPECT_NEAR(h.height, 1.2, 1e-3);
}

// The face keypoints (nose, eyes, ears) count as weak when their mean
// score is below 0.5: six weak frames make the keypoints unreliable.
TEST(Tvk2Keypoints, WeakFaceKeypointsAreThoseOfAMeanScoreBelowAHalf) {
  const cv::Mat frame(480, 640, CV_8UC3, cv::Scalar::all(60));
  struct Case {
    const char* what;
    std::vector<float> face;  // scores of points 0 to 4
    bool reliable;
  };
  const std::vector<Case> cases = {
      {"all 0.55", {0.55f, 0.55f, 0.55f, 0.55f, 0.55f}, true},
      {"all 0.45", {0.45f, 0.45f, 0.45f, 0.45f, 0.45f}, false},
      {"sure nose and eyes, unsure ears: 0.49", {0.75f, 0.75f, 0.75f, 0.1f, 0.1f}, false},
      {"unsure nose, sure eyes and ears: 0.52", {0.0f, 0.65f, 0.65f, 0.65f, 0.65f}, true},
      {"one unsure ear: 0.48", {0.5f, 0.5f, 0.5f, 0.0f, 0.9f}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tvk2Rig rig(Tvk2FrameCountConfig());
    rig.tracker.SetHeadBox({130, 107, 40, 48});
    vxa::ObjectDetection person = Tvk2KeypointPerson(0.9f);
    for (size_t i = 0; i < 5; ++i) person.keypoint_scores[i] = c.face[i];
    for (int n = 1; n <= 6; ++n) Tvk2KptStep(rig, frame, person, 100 + 33 * n);
    EXPECT_EQ(rig.tracker.kpt_reliable(), c.reliable);
    // The head box of unreliable keypoints is not to be trusted.
    EXPECT_EQ(rig.tracker.head_lost(), c.reliable ? 0 : 1);
  }
}

// The head detector runs only when the keypoint head's centre keeps 0.08
// of a head width (here 50: 4) from the left, right and top edges and 0.08
// of a head height (60: 4.8) from the bottom; on the margin it runs.
TEST(Tvk2Keypoints, NoHeadDetectionForAKeypointHeadAtTheImageEdge) {
  const cv::Mat frame(480, 640, CV_8UC3, cv::Scalar::all(60));
  struct Case {
    const char* what;
    float dx, dy;  // the person moved; its keypoint head is centred on (150, 131)
    bool runs;
    double head_height = 60;
  };
  const std::vector<Case> cases = {
      {"well inside", 0, 0, true},          {"2 from the left", -148, 0, false},
      {"2 from the right", 488, 0, false},  {"3 from the top", 0, -128, false},
      {"4 from the top", 0, -127, true},    {"1 from the bottom", 0, 348, false},
      // A head box 50 wide and high: margins of 4 on every side, met at 4.
      {"4 from the right", 486, 0, true, 50}, {"4 from the bottom", 0, 345, true, 50},
      {"3 from the bottom", 0, 346, false, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tvk2Rig rig(Tvk2FrameCountConfig());
    vxa::ObjectDetection person = Tvk2KeypointPerson(0.9f);
    person.box.x += c.dx;
    person.box.y += c.dy;
    for (cv::Point2f& k : person.keypoints) k += cv::Point2f(c.dx, c.dy);
    rig.tracker.SetHeadBox({125 + c.dx, 101 + c.dy, 50, c.head_height});
    const int before = rig.head->calls;
    Tvk2KptStep(rig, frame, person, 100);
    // One call is the step's own look at the region.
    EXPECT_EQ(rig.head->calls - before, c.runs ? 2 : 1);
  }
}

// Keypoint heads pass through the head filter: a head that moves 6 to the
// right is followed most of the way, not all of it. After a frame in which
// the person was not tracked the filter starts afresh on the new head.
TEST(Tvk2Keypoints, TheHeadFilterSmoothsAndStartsAfreshAfterALostFrame) {
  const cv::Mat frame(480, 640, CV_8UC3, cv::Scalar::all(60));
  for (const bool lost_between : {false, true}) {
    SCOPED_TRACE(lost_between ? "a lost frame between" : "consecutive");
    Tvk2Rig rig(Tvk2FrameCountConfig());
    Tvk2HeadTracker& t = rig.tracker;
    t.SetHeadBox({130, 107, 40, 48});
    const vxa::ObjectDetection person = Tvk2KeypointPerson(0.9f);
    Tvk2KptStep(rig, frame, person, 100, {{139, 120, 22, 30}});
    ASSERT_EQ(t.bound_head_det_id(), 0);
    ASSERT_NEAR(t.head_box().x, 139, 1e-9);
    if (lost_between) {
      t.SetTrackState(1);
      t.SetTimes(133, 133, 0);
      t.OnHeadUpdateWithKpt(frame);
      ASSERT_EQ(t.head_lost(), 1);
    }
    Tvk2KptStep(rig, frame, person, 166, {{145, 120, 22, 30}});
    ASSERT_EQ(t.bound_head_det_id(), 0);
    if (lost_between) {
      EXPECT_NEAR(t.head_box().x, 145, 1e-9);
    } else {
      EXPECT_GT(t.head_box().x, 140);
      EXPECT_LT(t.head_box().x, 145 - 1e-5);
    }
    EXPECT_NEAR(t.head_box().y, 120, 1e-6);
  }
}

// The size refresh runs only while fewer than three misses are counted.
// Five good frames keep five keypoint heads (30 x 36); then two or three
// frames without the person count misses (and restart the head filter);
// the next good frame takes the keypoint heads' width with two misses and
// keeps the head box's (40) with three.
TEST(Tvk2Keypoints, TheSizeRefreshNeedsFewerThanThreeMisses) {
  const cv::Mat frame(480, 640, CV_8UC3, cv::Scalar::all(60));
  for (const int misses : {2, 3}) {
    SCOPED_TRACE(misses);
    Tvk2Rig rig(Tvk2FrameCountConfig());
    Tvk2HeadTracker& t = rig.tracker;
    t.SetHeadBox({130, 107, 40, 48});
    const vxa::ObjectDetection person = Tvk2KeypointPerson(0.9f);
    long long ts = 1000;
    for (int n = 1; n <= 5; ++n, ts += 33) Tvk2KptStep(rig, frame, person, ts);
    ASSERT_NEAR(t.head_box().width, 40, 1e-6);
    for (int n = 1; n <= misses; ++n, ts += 33) {
      t.SetTrackState(1);
      t.SetTimes(ts, ts, 0);
      t.OnHeadUpdateWithKpt(frame);
    }
    ASSERT_TRUE(t.kpt_reliable());
    Tvk2KptStep(rig, frame, person, ts);
    EXPECT_NEAR(t.head_box().width, misses < 3 ? 30 : 40, 1e-6);
  }
}

// Nor does the size refresh run within 495 of an accepted head: five
// accepted heads of 22 x 30 (the last at 265), then frames without one;
// the keypoint heads' width (30) is taken from the frame at 760 on.
TEST(Tvk2Keypoints, TheSizeRefreshWaits495AfterAnAcceptedHead) {
  const cv::Mat frame(480, 640, CV_8UC3, cv::Scalar::all(60));
  Tvk2Rig rig(Tvk2FrameCountConfig());
  Tvk2HeadTracker& t = rig.tracker;
  t.SetHeadBox({130, 107, 40, 48});
  const vxa::ObjectDetection person = Tvk2KeypointPerson(0.9f);
  for (int n = 1; n <= 5; ++n) {
    Tvk2KptStep(rig, frame, person, 100 + 33 * n, {{139, 120, 22, 30}});
    ASSERT_EQ(t.bound_head_det_id(), 0) << n;
  }
  for (int k = 1; k <= 15; ++k) {
    SCOPED_TRACE(k);
    Tvk2KptStep(rig, frame, person, 265 + 33 * k);
    if (k < 15) {
      EXPECT_NEAR(t.head_box().width, 22, 1e-6);
    } else {
      EXPECT_GT(t.head_box().width, 22.5);
    }
  }
}

// Away from the image edges an accepted head is recorded when the head
// box grew by more than 1.05 and the person box by 1.05 or more (the
// ratio in single precision, as configured); the expected head then takes
// the head box.
TEST(Tvk2Keypoints, AHeadIsRecordedWhenHeadAndPersonGrowTogether) {
  const cv::Mat frame(480, 640, CV_8UC3, cv::Scalar::all(60));
  struct Case {
    double height;  // of the person on the second frame; 128 on the first
    bool recorded, smooth;
  };
  for (const Case& c : {Case{128 * static_cast<double>(1.05f), true, false}, Case{134.39, false, false},
                        Case{128 * static_cast<double>(1.05f), true, true}}) {
    SCOPED_TRACE(testing::Message() << c.height << (c.smooth ? " blended" : ""));
    vxa::Tvk2HeadTrackerConfig config = Tvk2FrameCountConfig();
    config.smooth_expected_size_ = c.smooth;
    Tvk2Rig rig(config);
    Tvk2HeadTracker& t = rig.tracker;
    vxa::ObjectDetection person = Tvk2KeypointPerson(0.9f);
    person.box.height = 128;
    t.SetHeadBox({130, 107, 40, 48});
    Tvk2KptStep(rig, frame, person, 100, {{139, 120, 22, 30}});
    ASSERT_EQ(t.bound_head_det_id(), 0);
    t.SetExpectedHeadBox({0, 0, 10, 16});
    person.box.height = c.height;
    Tvk2KptStep(rig, frame, person, 133, {{139, 120, 22, 34}});
    ASSERT_EQ(t.bound_head_det_id(), 0);
    ASSERT_GT(t.head_box().height, 30 * 1.05);
    const cv::Rect_<double> h = t.head_box(), e = t.expected_head_box();
    if (c.smooth) {
      // 0.3 of the old expected size, 0.7 of the head's, on the head's centre.
      EXPECT_NEAR(e.width, 0.3 * 10 + 0.7 * h.width, 1e-6);
      EXPECT_NEAR(e.height, 0.3 * 16 + 0.7 * h.height, 1e-6);
      EXPECT_NEAR(e.x + e.width / 2, h.x + h.width / 2, 1e-6);
    } else {
      EXPECT_NEAR(e.width, c.recorded ? h.width : 10, 1e-9);
      EXPECT_NEAR(e.height, c.recorded ? h.height : 16, 1e-9);
    }
  }
}

// A best head detection that fails the time check (its height 0.8 of the
// last accepted head's, 33 after it) still places a candidate: the head
// box's size on that detection's centre, which overlaps the head box best
// and so is taken over the keypoint head.
TEST(Tvk2Keypoints, ARejectedBestDetectionStillPlacesACandidate) {
  const cv::Mat frame(480, 640, CV_8UC3, cv::Scalar::all(60));
  Tvk2Rig rig(Tvk2FrameCountConfig());
  Tvk2HeadTracker& t = rig.tracker;
  t.SetHeadBox({130, 107, 40, 48});
  const vxa::ObjectDetection person = Tvk2KeypointPerson(0.9f);
  Tvk2KptStep(rig, frame, person, 100, {{139, 120, 22, 30}});
  ASSERT_EQ(t.bound_head_det_id(), 0);
  Tvk2KptStep(rig, frame, person, 133, {{139, 123, 22, 24}});
  EXPECT_EQ(t.bound_head_det_id(), -1);
  // The keypoint head would have moved the box up towards y 116.
  EXPECT_NEAR(t.head_box().y, 120, 1e-6);
  EXPECT_NEAR(t.head_box().height, 30, 1e-6);
}

// A refreshed size far from the head box's (30 against 60 wide) is taken
// only once the refresh has waited more than five frames in a row; the
// wait then starts again from nothing.
TEST(Tvk2Keypoints, AFarRefreshedSizeWaitsSixFramesEachTime) {
  const cv::Mat frame(480, 640, CV_8UC3, cv::Scalar::all(60));
  Tvk2Rig rig(Tvk2FrameCountConfig());
  Tvk2HeadTracker& t = rig.tracker;
  const cv::Rect_<double> wide(120, 95, 60, 72);  // centred on the keypoint head
  t.SetHeadBox(wide);
  const vxa::ObjectDetection person = Tvk2KeypointPerson(0.9f);
  long long ts = 1000 - 33;  // the frame before the first, at 1000
  // A frame without the person.
  auto miss = [&]() {
    ts += 33;
    t.SetTrackState(1);
    t.SetTimes(ts, ts, 0);
    t.OnHeadUpdateWithKpt(frame);
  };
  // Keypoint frames from `first` to 7: the wide box holds until the 7th,
  // which takes the refreshed size.
  auto held_until_seventh = [&](int first, const char* label) {
    for (int n = first; n <= 7; ++n) {
      ts += 33;
      Tvk2KptStep(rig, frame, person, ts);
      if (n < 7) {
        EXPECT_NEAR(t.head_box().width, 60, 1e-6) << label << n;
      } else {
        EXPECT_LT(t.head_box().width, 59) << label << n;
      }
    }
  };
  // Five keypoint heads (30 x 36) to average.
  for (int n = 1; n <= 5; ++n) Tvk2KptStep(rig, frame, person, ts += 33);
  ASSERT_NEAR(t.head_box().width, 60, 1e-6);
  held_until_seventh(1, "");
  // Back to the wide box, the head filter restarted by a frame without the
  // person: the next frame waits again.
  t.SetHeadBox(wide);
  miss();
  held_until_seventh(1, "again ");
  // Three frames of waiting, then three misses: on the next frame the
  // refresh may not run, which ends the wait; six more frames are waited.
  t.SetHeadBox(wide);
  miss();
  for (int n = 1; n <= 3; ++n) {
    ts += 33;
    Tvk2KptStep(rig, frame, person, ts);
    ASSERT_NEAR(t.head_box().width, 60, 1e-6) << "waited " << n;
  }
  for (int n = 1; n <= 3; ++n) miss();
  held_until_seventh(0, "after the misses ");
}

TEST(Tvk2Frames, BoundHeadTrackNeedsARecordOfAHeadTrack) {
  vxa::Tvk2HeadTrackerConfig config(2, true);
  Tvk2Rig rig(config);
  Tvk2HeadTracker& t = rig.tracker;
  EXPECT_EQ(t.GetBindHeadTrackId(), -1);
  t.head_track_ids().UpdateTrackId(-1, 0);
  EXPECT_EQ(t.GetBindHeadTrackId(), -1);
  // A record of a track the head tracker does not have.
  t.head_track_ids().UpdateTrackId(12, 10);
  EXPECT_EQ(t.GetBindHeadTrackId(), -1);
}

// The bound head track must have been followed without a break over the
// window of 30 frames, grown by the frames of a newest record without a
// head track: with {id, 10 frames} and {-1, 4 frames} it takes 35 frames.
TEST(Tvk2Frames, TheBoundHeadTrackWindowGrowsByTheFramesWithoutAHeadTrack) {
  vxa::Tvk2HeadTrackerConfig config(2, true);
  struct Case {
    int track_frames, without;
    bool bound;
  };
  for (const Case& c : {Case{31, 0, true}, Case{30, 0, false}, Case{35, 4, true}, Case{34, 4, false},
                        Case{32, 1, true}, Case{31, 1, false}}) {
    SCOPED_TRACE(testing::Message() << c.track_frames << " frames, " << c.without << " without");
    Tvk2Rig rig(config);
    Tvk2HeadTracker& t = rig.tracker;
    for (int f = 1; f <= c.track_frames; ++f)
      t.head_mot()->Update(std::vector<vxa::ObjectDetection>{trktest::Det(100, 100, 20, 24, 4, "head", 0.9f)}, f);
    ASSERT_EQ(t.head_mot()->GetActiveTracks().size(), 1u);
    const int id = t.head_mot()->GetActiveTracks()[0]->track_id_;
    t.SetFrameCount(c.track_frames);
    for (int k = 0; k < 10; ++k) t.head_track_ids().UpdateTrackId(id, k);
    for (int k = 0; k < c.without; ++k) t.head_track_ids().UpdateTrackId(-1, 10 + k);
    EXPECT_EQ(t.GetBindHeadTrackId(), c.bound ? id : -1);
  }
}

TEST(Tvk2Frames, DetectorFramesAndLostReports) {
  vxa::Tvk2HeadTrackerConfig config(2, true);
  Tvk2Rig rig(config);
  Tvk2HeadTracker& t = rig.tracker;
  const cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(30, 60, 90));
  ASSERT_EQ(t.Init(frame, 0, {100, 60, 40, 100}, "person"), 0);
  EXPECT_EQ(t.GetTargetPosition(), cv::Rect_<double>(100, 60, 40, 100));
  const int person_calls = rig.person->calls;
  std::vector<int> detect_frames;
  for (int f = 1; f <= 18; ++f) {
    t.Update(frame, f * 10, {0, 0, 1, 1});
    if (t.is_detect_frame()) detect_frames.push_back(f);
  }
  EXPECT_EQ(detect_frames, (std::vector<int>{6, 12, 18}));
  EXPECT_EQ(rig.person->calls - person_calls, 3);
  // No detections and no features: template matching holds the target on
  // frames 1 and 2 (last tracked at 2 ms), the first light frame loses it;
  // status 1 up to 3000 ms after that, then 2; the report turns from 3 to
  // 2 after 5000 ms.
  ASSERT_EQ(t.Init(frame, 0, {100, 60, 40, 100}, "person"), 0);
  for (int f = 1; f <= 5; ++f) t.Update(frame, f, {0, 0, 1, 1});
  EXPECT_EQ(t.Update(frame, 6, {0, 0, 1, 1}), 3);
  EXPECT_EQ(t.track_state(), 1);
  // The light frames in between keep the lost state.
  struct Step {
    long long ts;
    int status, result;
  };
  int f = 7;
  for (const Step& s : {Step{2999, 1, 3}, Step{3002, 1, 3}, Step{3007, 2, 3}, Step{5002, 2, 3}, Step{5003, 2, 2}}) {
    for (; f % 6 != 0; ++f) t.Update(frame, s.ts, {0, 0, 1, 1});
    ++f;
    EXPECT_EQ(t.Update(frame, s.ts, {0, 0, 1, 1}), s.result) << s.ts;
    EXPECT_EQ(t.lost_status(), s.status) << s.ts;
  }
}

// A start counts as a tracked frame: a target lost on the first frame after
// a second start, long after the first run lost it, is lost only for a
// moment (status 1, result 3) until 5000 ms after that start.
TEST(Tvk2Frames, AStartIsTheLastTrackedFrameOfTheNewRun) {
  vxa::Tvk2HeadTrackerConfig config(2, true);
  config.detect_interval_ = 1;
  Tvk2Rig rig(config);
  ASSERT_EQ(rig.result, 0);
  Tvk2HeadTracker& t = rig.tracker;
  const cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(30, 60, 90));
  ASSERT_EQ(t.Init(frame, 0, {100, 60, 40, 100}, "person"), 0);
  EXPECT_EQ(t.Update(frame, 1, {0, 0, 1, 1}), 3);
  ASSERT_EQ(t.track_state(), 1);
  EXPECT_EQ(t.lost_status(), 1);
  ASSERT_EQ(t.Init(frame, 100000, {100, 60, 40, 100}, "person"), 0);
  EXPECT_EQ(t.lost_status(), 0);
  EXPECT_EQ(t.Update(frame, 100001, {0, 0, 1, 1}), 3);
  ASSERT_EQ(t.track_state(), 1);
  EXPECT_EQ(t.lost_status(), 1);
  EXPECT_EQ(t.Update(frame, 103001, {0, 0, 1, 1}), 3);
  EXPECT_EQ(t.lost_status(), 2);
  EXPECT_EQ(t.Update(frame, 105000, {0, 0, 1, 1}), 3);
  EXPECT_EQ(t.Update(frame, 105001, {0, 0, 1, 1}), 2);
}

// ---- Made sequences with the trained person detector ----

// An engineered appearance embedding in place of a trained
// re-identification network: hue-saturation histograms of the upper and
// the lower half of each region, square-rooted so that the cosine of two
// rows is their Bhattacharyya coefficient. A region outside the image gives
// a zero row.
class Tvk2HistogramReID : public vxa::RoiReID {
 public:
  int IsOpen() const override { return 0; }
  int DoRoiReID(const cv::Mat&, const std::vector<cv::Rect_<int>>&, const cv::Mat&,
                const std::vector<cv::Rect_<int>>&, cv::Mat*) override {
    return 1;
  }
  int GetRoiFeature(const cv::Mat& image, const std::vector<cv::Rect_<int>>& rois, cv::Mat* features) override {
    if (image.empty()) return 2;
    cv::Mat hsv;
    cv::cvtColor(image, hsv, cv::COLOR_BGR2HSV);
    *features = cv::Mat::zeros(static_cast<int>(rois.size()), 2 * kBins, CV_32F);
    for (size_t i = 0; i < rois.size(); ++i) {
      const cv::Rect r = rois[i] & cv::Rect(0, 0, image.cols, image.rows);
      if (r.width < 2 || r.height < 2) continue;
      for (int half = 0; half < 2; ++half) {
        const cv::Rect part(r.x, r.y + half * r.height / 2, r.width, r.height / 2);
        const cv::Mat roi = hsv(part);
        cv::Mat hist;
        const int channels[] = {0, 1}, sizes[] = {16, 8};
        const float hr[] = {0, 180}, sr[] = {0, 256};
        const float* ranges[] = {hr, sr};
        cv::calcHist(&roi, 1, channels, cv::Mat(), hist, 2, sizes, ranges);
        hist = hist.reshape(1, 1) / std::max(1.0, cv::sum(hist)[0]);
        cv::sqrt(hist, hist);
        hist.copyTo(features->row(static_cast<int>(i)).colRange(half * kBins, (half + 1) * kBins));
      }
    }
    return 0;
  }

 private:
  static constexpr int kBins = 16 * 8;
};

TEST(Tvk2Sequence, FollowsTheAstronautPastALookAlikeAndAnOccluder) {
  const std::string models = veyra_models_test::ModelsFolder();
  if (!dtrtest::Exists(models + "/bc1f83c5.mnn")) GTEST_FAIL() << "no installed person network in " << models;
  const cv::Mat astronaut = cv::imread(std::string(madeseq::kData) + "astronaut.png");
  const cv::Mat bg = cv::imread(std::string(madeseq::kData) + "motorcycle_left.png");
  ASSERT_FALSE(astronaut.empty());
  ASSERT_FALSE(bg.empty());
  cv::Mat target;
  // The astronaut from her hair to the bottom edge: face, suit and hands.
  cv::resize(astronaut(cv::Rect(20, 12, 345, 500)), target, cv::Size(), 0.42, 0.42);
  const madeseq::Sequence s = madeseq::MakeSequence(target, bg, 60, true);

  vxa::mmdet::MMDetectionConfig config(vxa::mmdet::kMMDetTaskPerson, static_cast<vxa::mmdet::InputAspectRatio>(0),
                                       "bc1f83c5");
  config.detection_params.score_threshold = 0.3f;
  // The person and light detectors are the same network: each frame and
  // each light crop is run once for all three variants.
  const auto network = std::make_shared<coverseq::OncePerFrameDetector>(
      std::make_shared<vxa::mmdet::MMDetectionContext>(models + "/bc1f83c5.mnn", config, vxa::kAIEngineMNN, false));
  ASSERT_EQ(network->IsOpen(), 0);
  const auto csrt = madeseq::RunOpenCv<cv::TrackerCSRT>(s);
  struct Variant {
    int strategy;
    bool person_tracks;
  };
  // Each local step once; the person-track association with light
  // detections on every frame.
  for (const Variant v : {Variant{1, false}, Variant{2, false}, Variant{0, true}}) {
    const int strategy = v.strategy;
    SCOPED_TRACE(testing::Message() << "light strategy " << strategy << (v.person_tracks ? " on person tracks" : ""));
    vxa::Tvk2HeadTrackerConfig config(2, true);
    config.light_strategy_ = strategy;
    config.use_person_mot_ = v.person_tracks;
    Tvk2HeadTracker tracker(nullptr);
    tracker.SetModels(network, network, Tvk2Scripted(), std::make_shared<Tvk2HistogramReID>());
    ASSERT_EQ(tracker.SetParameterFromObject(config), 0);
    ASSERT_EQ(tracker.Init(s.frames[0], 0, s.truth[0], "person"), 0);
    // The first samples: the target, and the look-alike as a negative.
    EXPECT_GE(tracker.pos_feats().rows, 1);
    std::vector<cv::Rect_<double>> ours{s.truth[0]};
    int lost = 0;
    for (size_t f = 1; f < s.frames.size(); ++f) {
      const int r = tracker.Update(s.frames[f], static_cast<long long>(f) * 33, tracker.GetTargetPosition());
      lost += r != 0;
      ours.push_back(r == 0 ? tracker.GetTargetPosition() : cv::Rect_<double>());
    }
    const std::vector<double> scores = madeseq::OtbScores(s, {ours, csrt});
    ASSERT_EQ(scores.size(), 4u);
    madeseq::Report((std::string("tvk2_strategy") + std::to_string(strategy) + (v.person_tracks ? "_mot" : "")).c_str(),
                    scores);
    if (v.person_tracks) {
      // The target was followed on a person track of its own.
      ASSERT_FALSE(tracker.person_track_ids().records_.empty());
      EXPECT_NE(tracker.person_track_ids().records_.back().track_id, -1);
    }
    EXPECT_LE(lost, 6);
    EXPECT_GT(scores[0], 0.55);
    EXPECT_GT(scores[1], 0.6);
  }
}


// The target walks behind a wall for frames 20 to 34 and comes out the
// other side: the tracker reports it lost while covered and takes it up
// again once it is back, counted against the ground truth.
TEST(Tvk2Sequence, ReportsACoveredTargetLostAndTakesItUpAgain) {
  const std::string models = veyra_models_test::ModelsFolder();
  if (!dtrtest::Exists(models + "/bc1f83c5.mnn")) GTEST_FAIL() << "no installed person network in " << models;
  const cv::Mat astronaut = cv::imread(std::string(madeseq::kData) + "astronaut.png");
  const cv::Mat bg = cv::imread(std::string(madeseq::kData) + "motorcycle_left.png");
  const cv::Mat brick = cv::imread(std::string(madeseq::kData) + "brick.png");
  ASSERT_FALSE(astronaut.empty() || bg.empty() || brick.empty());
  cv::Mat target;
  cv::resize(astronaut(cv::Rect(20, 12, 345, 500)), target, cv::Size(), 0.42, 0.42);
  madeseq::Sequence s = madeseq::MakeSequence(target, bg, 60, false, 0.0);
  const int cover_from = 20, cover_to = 35;
  for (int f = cover_from; f < cover_to; ++f) {
    const cv::Rect t = cv::Rect(s.truth[static_cast<size_t>(f)]);
    const cv::Rect wall = cv::Rect(t.x - 8, t.y - 8, t.width + 16, t.height + 16) & cv::Rect(0, 0, 640, 480);
    cv::Mat bricks, grey;
    cv::cvtColor(brick, grey, cv::COLOR_BGR2GRAY);
    cv::cvtColor(grey, bricks, cv::COLOR_GRAY2BGR);
    cv::resize(bricks, bricks, wall.size());
    bricks.copyTo(s.frames[static_cast<size_t>(f)](wall));
  }
  vxa::mmdet::MMDetectionConfig det(vxa::mmdet::kMMDetTaskPerson, static_cast<vxa::mmdet::InputAspectRatio>(0),
                                    "bc1f83c5");
  det.detection_params.score_threshold = 0.3f;
  // Person and light detectors on one network, each frame and crop run once.
  auto person = std::make_shared<coverseq::OncePerFrameDetector>(
      std::make_shared<vxa::mmdet::MMDetectionContext>(models + "/bc1f83c5.mnn", det, vxa::kAIEngineMNN, false));
  Tvk2HeadTracker tracker(nullptr);
  tracker.SetModels(person, person, Tvk2Scripted(), std::make_shared<Tvk2HistogramReID>());
  ASSERT_EQ(tracker.SetParameterFromObject(vxa::Tvk2HeadTrackerConfig(2, true)), 0);
  ASSERT_EQ(tracker.Init(s.frames[0], 0, s.truth[0], "person"), 0);
  int first_lost = -1, taken_up = -1, lost_before = 0;
  for (int f = 1; f < 60; ++f) {
    const int r = tracker.Update(s.frames[static_cast<size_t>(f)], f * 33LL, tracker.GetTargetPosition());
    const double iou = vxa::BoxUtil::IOU(tracker.GetTargetPosition(), s.truth[static_cast<size_t>(f)]);
    if (f < cover_from) lost_before += r != 0;
    if (f >= cover_from && f < cover_to && r != 0 && first_lost < 0) first_lost = f;
    if (f >= cover_to && r == 0 && iou > 0.5 && taken_up < 0) taken_up = f;
  }
  std::printf("covered %d-%d: reported lost at %d, taken up again at %d\n", cover_from, cover_to - 1, first_lost,
              taken_up);
  EXPECT_EQ(lost_before, 0);
  // Within one light interval of the wall, and within two detector
  // intervals of the target's return.
  ASSERT_GE(first_lost, cover_from);
  EXPECT_LE(first_lost, cover_from + 3);
  ASSERT_GE(taken_up, cover_to);
  EXPECT_LE(taken_up, cover_to + 12);
}


// The head of the pasted astronaut: the upper middle of her box.
cv::Rect_<double> Tvk2TrueHead(const cv::Rect_<double>& person) {
  return {person.x + 0.3 * person.width, person.y + 0.02 * person.height, 0.4 * person.width, 0.25 * person.height};
}

TEST(Tvk2Sequence, TheHeadBoxStaysOnTheFollowedPersonsHead) {
  const std::string models = veyra_models_test::ModelsFolder();
  if (!dtrtest::Exists(models + "/bc1f83c5.mnn")) GTEST_FAIL() << "no installed person network in " << models;
  const cv::Mat astronaut = cv::imread(std::string(madeseq::kData) + "astronaut.png");
  const cv::Mat bg = cv::imread(std::string(madeseq::kData) + "motorcycle_right.png");
  ASSERT_FALSE(astronaut.empty() || bg.empty());
  cv::Mat target;
  cv::resize(astronaut(cv::Rect(20, 12, 345, 500)), target, cv::Size(), 0.42, 0.42);
  const madeseq::Sequence s = madeseq::MakeSequence(target, bg, 40, false, 0.1);
  vxa::mmdet::MMDetectionConfig det(vxa::mmdet::kMMDetTaskPerson, static_cast<vxa::mmdet::InputAspectRatio>(0),
                                    "bc1f83c5");
  det.detection_params.score_threshold = 0.3f;
  // Person and light detectors on one network, each frame and crop run once.
  auto person = std::make_shared<coverseq::OncePerFrameDetector>(
      std::make_shared<vxa::mmdet::MMDetectionContext>(models + "/bc1f83c5.mnn", det, vxa::kAIEngineMNN, false));
  for (bool keypoints : {false, true}) {
    SCOPED_TRACE(keypoints ? "keypoint mode" : "person-box mode");
    auto heads = std::make_shared<Tvk2TruthHeads>();
    Tvk2HeadTracker tracker(nullptr);
    tracker.SetModels(person, person, heads, std::make_shared<Tvk2HistogramReID>());
    ASSERT_EQ(tracker.SetParameterFromObject(vxa::Tvk2HeadTrackerConfig(2, keypoints)), 0);
    heads->head = Tvk2TrueHead(s.truth[0]);
    ASSERT_EQ(tracker.Init(s.frames[0], 0, s.truth[0], "person"), 0);
    int on_head = 0;
    for (size_t f = 1; f < s.frames.size(); ++f) {
      heads->head = Tvk2TrueHead(s.truth[f]);
      ASSERT_EQ(tracker.Update(s.frames[f], static_cast<long long>(f) * 33, tracker.GetTargetPosition()), 0) << f;
      on_head += vxa::BoxUtil::IOU(tracker.head_box(), heads->head) > 0.5;
    }
    std::printf("%s: head box on the true head in %d of %zu frames\n", keypoints ? "keypoints" : "person boxes",
                on_head, s.frames.size() - 1);
    EXPECT_GE(on_head, static_cast<int>(s.frames.size()) * 3 / 4);
  }
}

// Answers the keypoint person of Tvk2KeypointPerson, moved by `at`, in the
// coordinates of the part of the frame it is given; nothing while `gone`,
// and without its keypoints while `bare`.
class Tvk2KeypointPersons : public dtrtest::ScriptedDetector {
 public:
  int Detect(const cv::Mat& image, std::vector<vxa::ObjectDetection>& out, bool) override {
    ++calls;
    if (gone) return 0;
    cv::Size whole;
    cv::Point ofs;
    image.locateROI(whole, ofs);
    vxa::ObjectDetection d = Tvk2KeypointPerson();
    if (bare) {
      d.keypoints.clear();
      d.keypoint_scores.clear();
    }
    d.box.x += at.x - ofs.x;
    d.box.y += at.y - ofs.y;
    for (cv::Point2f& k : d.keypoints) k += cv::Point2f(static_cast<float>(at.x - ofs.x), static_cast<float>(at.y - ofs.y));
    if ((d.box & cv::Rect_<double>(0, 0, image.cols, image.rows)) == d.box) out.push_back(d);
    return 0;
  }
  cv::Point at{0, 0};
  bool gone = false, bare = false;
};

// A followed person with keypoints and a detected head binds the head
// track; once the person is lost, that track stands in for it.
struct Tvk2BindRun {
  Tvk2BindRun() : tracker(nullptr) {
    vxa::Tvk2HeadTrackerConfig config(2, true);
    config.light_strategy_ = 0;
    config.bind_head_track_ = true;
    heads->head = {140, 118, 22, 20};
    reid->planted.emplace_back(cv::Rect(100, 100, 100, 250), 1.0);
    tracker.SetModels(persons, persons, heads, reid);
    result = tracker.SetParameterFromObject(config);
  }
  std::shared_ptr<Tvk2KeypointPersons> persons = std::make_shared<Tvk2KeypointPersons>();
  std::shared_ptr<Tvk2TruthHeads> heads = std::make_shared<Tvk2TruthHeads>();
  std::shared_ptr<PlantedReID> reid = std::make_shared<PlantedReID>();
  Tvk2HeadTracker tracker;
  cv::Mat frame = cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(60));
  int result = -1;
};

TEST(Tvk2Frames, ABoundHeadTrackStandsInForALostPerson) {
  Tvk2BindRun run;
  ASSERT_EQ(run.result, 0);
  Tvk2HeadTracker& t = run.tracker;
  ASSERT_EQ(t.Init(run.frame, 0, {100, 100, 100, 250}, "person"), 0);
  // The head detector answers the head the keypoints place.
  t.SetTargetDetection(Tvk2KeypointPerson());
  run.heads->head = t.GetHeadFromKpt(Tvk2KeypointPerson().keypoints);
  long long ts = 0;
  for (int f = 1; f <= 40; ++f) {
    ts += 33;
    ASSERT_EQ(t.Update(run.frame, ts, {0, 0, 1, 1}), 0) << f;
    EXPECT_EQ(t.last_lost_ts(), 0) << f;
    // The head track stands in only for a lost person.
    EXPECT_EQ(t.head_bound_ts(), 0) << f;
  }
  const int bound = t.GetBindHeadTrackId();
  ASSERT_NE(bound, -1);
  // The person leaves; the frames until it counts as lost are tracked.
  run.persons->gone = true;
  int f = 41;
  for (; f <= 80; ++f) {
    ts += 33;
    // A stale expected head of another size, away from the head.
    t.SetExpectedHeadBox({300, 300, 10, 16});
    const int r = t.Update(run.frame, ts, {0, 0, 1, 1});
    if (t.track_state() == 1) break;
    ASSERT_EQ(r, 0) << f;
  }
  ASSERT_LE(f, 80) << "the person was never lost";
  const long long last_tracked = ts - 33;
  // Lost frames: the bound track's newest head becomes the head box and the
  // expected head keeps its size, centred on it; the frame reports 0.
  long long bound_ts = 0;
  for (int n = 0; n < 10; ++n, ts += 33) {
    if (n > 0) {
      t.SetExpectedHeadBox({300, 300, 10, 16});
      ASSERT_EQ(t.Update(run.frame, ts, {0, 0, 1, 1}), 0) << n;
    }
    SCOPED_TRACE(n);
    EXPECT_EQ(t.track_state(), 1);
    EXPECT_EQ(t.GetBindHeadTrackId(), bound);
    EXPECT_EQ(t.head_lost(), 0);
    EXPECT_EQ(t.head_box(), run.heads->head);
    const cv::Rect_<double> e = t.expected_head_box();
    EXPECT_DOUBLE_EQ(e.width, 10);
    EXPECT_DOUBLE_EQ(e.height, 16);
    EXPECT_DOUBLE_EQ(e.x + e.width / 2, run.heads->head.x + run.heads->head.width / 2);
    EXPECT_DOUBLE_EQ(e.y + e.height / 2, run.heads->head.y + run.heads->head.height / 2);
    EXPECT_EQ(t.head_bound_ts(), ts);
    EXPECT_EQ(t.last_lost_ts(), ts);
    EXPECT_EQ(t.lost_status(), 1);
    bound_ts = ts;
  }
  ASSERT_GT(bound_ts - last_tracked, 300);
  // The head track ends: a new one is too short to stand in. For 5000 ms
  // after the last frame it stood in the loss is reported as recent (3),
  // though the person was last tracked longer ago; then as long (2).
  t.head_mot()->Reset();
  struct Step {
    long long ts;
    int result;
  };
  for (const Step& s : {Step{bound_ts + 4900, 3}, Step{bound_ts + 5000, 3}, Step{bound_ts + 5001, 2}}) {
    SCOPED_TRACE(s.ts);
    EXPECT_EQ(t.Update(run.frame, s.ts, {0, 0, 1, 1}), s.result);
    EXPECT_EQ(t.GetBindHeadTrackId(), -1);
    EXPECT_EQ(t.head_bound_ts(), bound_ts);
    EXPECT_EQ(t.last_lost_ts(), s.ts);
    EXPECT_EQ(t.lost_status(), 2);
  }
}

// Without keypoints and without a head detection the head hangs from the
// person box by the offset learnt on earlier frames; a second Init starts
// that offset again from nothing.
// The local tracker is started again on the detected target on every
// detector and light frame on which the target is tracked (frames 3 and
// 6), and stepped on the frames between; a start that fails is a warning.
TEST(Tvk2Frames, TheLocalTrackerRestartsOnTrackedLightAndDetectorFrames) {
  const cv::Rect target(140, 80, 30, 60);
  for (int init_result : {0, 7}) {
    SCOPED_TRACE(init_result);
    auto person = std::make_shared<PlacedDetector>(), light = std::make_shared<PlacedDetector>();
    auto reid = std::make_shared<PlantedReID>();
    reid->planted.emplace_back(target, 1.0);
    auto algorithm = std::make_shared<Tvk2MovingAlgorithm>();
    Tvk2HeadTracker t(algorithm);
    t.SetModels(person, light, Tvk2Scripted(), reid);
    vxa::Tvk2HeadTrackerConfig config(2, true);
    config.light_strategy_ = 3;
    ASSERT_EQ(t.SetParameterFromObject(config), 0);
    const cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(40, 90, 140));
    person->persons = light->persons = {target};
    ASSERT_EQ(t.Init(frame, 0, target, "person"), 0);
    algorithm->init_result = init_result;
    std::vector<int> started, stepped;
    for (int f = 1; f <= 6; ++f) {
      SCOPED_TRACE(f);
      const int inits = algorithm->inits, updates = algorithm->updates;
      crv::testing::LogCapture log;
      t.Update(frame, f * 33, target);
      if (algorithm->inits > inits) started.push_back(f);
      if (algorithm->updates > updates) stepped.push_back(f);
      EXPECT_EQ(log.ContainsAt('W', "Tvk2HeadTracker::UpdateStapleInit: init tracker failed."),
                init_result != 0 && algorithm->inits > inits)
          << log.Text();
      if (algorithm->inits > inits) EXPECT_EQ(algorithm->started, cv::Rect_<double>(target));
    }
    EXPECT_EQ(started, (std::vector<int>{3, 6}));
    EXPECT_EQ(stepped, (std::vector<int>{1, 2, 4, 5}));
  }
}

// A frame on which the bound head is not found records "no head track"
// (-1) after the bound one; without binding no head track is kept at all.
TEST(Tvk2Frames, AMissedHeadRecordsNoTrackAndOnlyABindingKeepsHeadTracks) {
  for (bool bind : {true, false}) {
    SCOPED_TRACE(bind ? "bound" : "not bound");
    Tvk2BindRun run;
    vxa::Tvk2HeadTrackerConfig config(2, true);
    config.light_strategy_ = 0;
    config.bind_head_track_ = bind;
    ASSERT_EQ(run.tracker.SetParameterFromObject(config), 0);
    Tvk2HeadTracker& t = run.tracker;
    ASSERT_EQ(t.Init(run.frame, 0, {100, 100, 100, 250}, "person"), 0);
    t.SetTargetDetection(Tvk2KeypointPerson());
    run.heads->head = t.GetHeadFromKpt(Tvk2KeypointPerson().keypoints);
    for (int f = 1; f <= 40; ++f) ASSERT_EQ(t.Update(run.frame, f * 33, {0, 0, 1, 1}), 0) << f;
    EXPECT_EQ(t.head_box(), run.heads->head);
    if (!bind) {
      EXPECT_TRUE(t.head_mot()->GetActiveTracks().empty());
      EXPECT_TRUE(t.head_track_ids().records_.empty());
      EXPECT_EQ(t.GetBindHeadTrackId(), -1);
      continue;
    }
    const int bound = t.GetBindHeadTrackId();
    ASSERT_NE(bound, -1);
    run.heads->head = {0, 0, 0, 0};
    ASSERT_EQ(t.Update(run.frame, 41 * 33, {0, 0, 1, 1}), 0);
    ASSERT_EQ(t.head_track_ids().records_.size(), 2u);
    EXPECT_EQ(t.head_track_ids().records_.front().track_id, bound);
    EXPECT_EQ(t.head_track_ids().records_.back().track_id, -1);
  }
}

TEST(Tvk2Frames, ASecondInitStartsTheKeypointHeadOffsetAfresh) {
  Tvk2BindRun run;
  ASSERT_EQ(run.result, 0);
  Tvk2HeadTracker& t = run.tracker;
  ASSERT_EQ(t.Init(run.frame, 0, {100, 100, 100, 250}, "person"), 0);
  t.SetTargetDetection(Tvk2KeypointPerson());
  run.heads->head = t.GetHeadFromKpt(Tvk2KeypointPerson().keypoints);
  // The head leans a little to the right of the person's centre line.
  run.heads->head.x += 3;
  for (int f = 1; f <= 5; ++f) ASSERT_EQ(t.Update(run.frame, f * 33, {0, 0, 1, 1}), 0) << f;
  ASSERT_EQ(t.head_box(), run.heads->head);
  // The head's centre lies 31 pixels below the person's top centre.
  const double below = run.heads->head.y + run.heads->head.height / 2 - 100;
  const double right = run.heads->head.x + run.heads->head.width / 2 - 150;
  ASSERT_GT(below, 10);
  ASSERT_NEAR(right, 3, 1e-6);
  run.heads->head = {0, 0, 0, 0};
  run.persons->bare = true;
  for (bool again : {false, true}) {
    SCOPED_TRACE(again ? "after a second Init" : "same target");
    if (again) ASSERT_EQ(t.Init(run.frame, 1000, {100, 100, 100, 250}, "person"), 0);
    ASSERT_EQ(t.Update(run.frame, again ? 1033 : 200, {0, 0, 1, 1}), 0);
    const cv::Rect_<double> h = t.head_box();
    EXPECT_NEAR(h.x + h.width / 2, again ? 150 : 150 + right, 1e-6);
    EXPECT_NEAR(h.y + h.height / 2, again ? 100 : 100 + below, 1e-6);
  }
}

}  // namespace
