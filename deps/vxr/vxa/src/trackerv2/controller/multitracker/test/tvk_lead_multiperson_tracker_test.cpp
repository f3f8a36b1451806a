// The lead multi-person tracker: its refusals, the lost lead, the choice of
// person and head steps, the framing box that keeps the lead inside the
// frame's band, the person step (the detection crop, point suppression,
// targets handed on first, search regions for lost targets and the removal
// of new tracks inside them), and a made sequence of real photographs of
// people crossing and leaving, with the trained person and pose networks.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/tracking.hpp>
#include <random>
#include <string>
#include <vector>

#include "config_file_support.h"
#include "detection_tracker_test_support.h"
#include "detector/mmdetection/mmdetection_context.h"
#include "llog/log_capture.h"
#include "made_sequences.h"
#include "models_folder.h"
#include "mot_scene.h"
#include "multiperson_scene.h"
#include "pose_estimator/2d/pose_estimator_context.h"
#include "scene_reid.h"
#include "scoped_log_level.h"
#include "trackerv2/box_util.h"
#include "trackerv2/controller/longtermtracker/box_kalman_filter.h"
#include "trackerv2/controller/multitracker/tvk_lead_multiperson_tracker.h"
#include "trackerv2/controller/multitracker/tvk_person_mot.h"
#include "trackerv2/tracker_config.h"
#include "util/vxa_log.h"
#include "multitarget_test_support.h"

namespace {

using vxa::ObjectDetection;
using vxa::TrackedBox;
using vxa::TvkLeadMultiPersonTracker;
using vxa::mot_frame::TrackPtr;

using LdDetector = mttest::ScriptedDetector;

ObjectDetection LdDet(const cv::Rect2d& box, float score = 0.9f, const std::string& label = "person") {
  ObjectDetection d;
  d.label = label;
  d.class_id = label == "head" ? 4 : 0;
  d.score = score;
  d.box = box;
  return d;
}

// A person with seven head-and-shoulder landmarks in the usual places of
// its box: the nose between the ears, ears 3 and 4, shoulders 5 and 6.
ObjectDetection LdPose(const cv::Rect2d& b, float score = 0.9f) {
  ObjectDetection d = LdDet(b, score);
  const float x = static_cast<float>(b.x), y = static_cast<float>(b.y);
  const float w = static_cast<float>(b.width), h = static_cast<float>(b.height);
  const cv::Point2f e3(x + 0.35f * w, y + 0.1f * h), e4(x + 0.65f * w, y + 0.1f * h);
  const cv::Point2f nose = (e3 + e4) * 0.5f;
  d.keypoints = {nose, nose, nose, e3, e4, {x + 0.15f * w, y + 0.25f * h}, {x + 0.85f * w, y + 0.25f * h}};
  d.keypoint_scores.assign(7, 0.9f);
  return d;
}

// A person track on the detection in a life state (1 active, 2 lost, 3 lost
// long, 4 ended) with `misses` frames without a detection.
TrackPtr LdTrack(int id, const ObjectDetection& det, int state = 1, uint64_t misses = 0) {
  auto t = std::make_shared<vxa::mot_frame::TrackSeq>(id, 0, det, cv::Size(640, 360), 5.0, 4294967295.0, -6, 1u,
                                                       vxa::mot_frame::kDetBoxClear,
                                                       vxa::TrackPredictorFactory::kNone, false);
  t->state_ = state;
  t->lost_cnt_ = misses;
  return t;
}

// The lead tracker with everything its owner shares with it: scripted
// detectors, the person multi-object tracker on the made scenes' colour
// appearance, the smoothing filter and empty target and head sets.
struct LdRig {
  LdRig() {
    t.config_ = std::make_shared<cfgtest::Sealed<vxa::TvkMultiPersonTrackerConfig>>();
    t.config_->person_det_threshold_ = 0.1f;
    t.person_mot_ = std::make_shared<vxa::TvkPersonMotWrapper>(-1, -1);
    vxa::mot_frame::MOTFrameCfg cfg;
    cfg.new_track_score_thr = 0.1;
    cfg.ass_score_thr = 0.1;
    EXPECT_EQ(t.person_mot_->CreateTracker(cfg, person, std::make_shared<motscene::SceneReID>()), 0);
    t.target_ids_ = std::make_shared<vxa::TvkMultiPlaneTracker::TargetIdSet>();
    t.head_infos_ = std::make_shared<vxa::TvkMultiPlaneTracker::HeadInfoMap>();
    t.box_filter_ = std::make_shared<vxa::BoxKalmanFilter>(1.0f);
    t.person_detector_ = person;
    t.head_detector_ = head;
    t.light_head_detector_ = head;
  }
  // Every track of the person tracker, whatever its state.
  std::vector<TrackPtr> All() const {
    std::vector<TrackPtr> all;
    t.GetAllTrackFromMot(all);
    return all;
  }
  std::shared_ptr<LdDetector> person = std::make_shared<LdDetector>();
  std::shared_ptr<LdDetector> head = std::make_shared<LdDetector>();
  TvkLeadMultiPersonTracker t;
};

class LeadTracker : public ::testing::Test {
 protected:
  trktest::ScopedLogLevel quiet_{vxa::kVxaLogError};
  // A textured frame, so that the colour appearance of two regions differs.
  static cv::Mat Frame(int w = 640, int h = 360) {
    cv::Mat m(h, w, CV_8UC3);
    cv::randu(m, cv::Scalar::all(0), cv::Scalar::all(255));
    return m;
  }
};


TEST_F(LeadTracker, RefusedInitsChangeNothing) {
  LdRig rig;
  const cv::Mat frame = Frame();
  const cv::Rect2d person(200, 60, 80, 240);
  rig.t.person_mot_->active_tracks_ = {LdTrack(7, LdPose(person))};
  rig.t.lead_id_ = 42;
  rig.t.target_ids_->insert(42);
  rig.t.merged_box_ = cv::Rect2d(1, 2, 3, 4);
  // The nose lies at (240, 84).
  const cv::Rect2d head(225, 70, 30, 30);
  struct Case {
    const char* name;
    cv::Mat image;
    cv::Rect2d box;
    std::string label;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"another class", frame, head, "car", "Target class match failed"},
      {"no image", cv::Mat(), head, "person", "TvkLeadMultiPersonTracker: Init is failed."},
      {"no rows", cv::Mat(0, 640, CV_8UC3), head, "person", "TvkLeadMultiPersonTracker: Init is failed."},
      {"no columns", cv::Mat(360, 0, CV_8UC3), head, "person", "TvkLeadMultiPersonTracker: Init is failed."},
      {"five wide", frame, {237, 70, 5, 100}, "person", "Target bbox is too small."},
      {"five high", frame, {225, 80, 100, 5}, "person", "Target bbox is too small."},
      {"not a number", frame, {225, 70, std::nan(""), 30}, "person", "Target bbox is too small."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    crv::testing::LogCapture log;
    EXPECT_EQ(rig.t.Init(c.image, 10, c.box, c.label), TvkLeadMultiPersonTracker::kInputRefused);
    EXPECT_TRUE(log.ContainsError(c.message));
    EXPECT_EQ(rig.t.lead_id_, 42);
    EXPECT_EQ(*rig.t.target_ids_, (vxa::TvkMultiPlaneTracker::TargetIdSet{42}));
    mttest::ExpectBox(rig.t.GetTargetPosition(), {1, 2, 3, 4});
  }
  // Without what its owner shares the tracker cannot start.
  TvkLeadMultiPersonTracker bare;
  EXPECT_EQ(bare.Init(frame, 0, head, "person"), TvkLeadMultiPersonTracker::kInputRefused);

  // A 6 x 6 box on the nose is enough; the target set keeps its old ids.
  ASSERT_EQ(rig.t.Init(frame, 10, {237, 81, 6, 6}, "person"), TvkLeadMultiPersonTracker::kLeadTracked);
  EXPECT_EQ(rig.t.lead_id_, 7);
  EXPECT_EQ(*rig.t.target_ids_, (vxa::TvkMultiPlaneTracker::TargetIdSet{7, 42}));
  mttest::ExpectBox(rig.t.lead_person_box_, person);
  mttest::ExpectBox(rig.t.lead_head_box_, {237, 81, 6, 6});
  // A quarter of the frame about its centre until the first Update.
  mttest::ExpectBox(rig.t.GetTargetPosition(), {240, 135, 160, 90});
  ASSERT_EQ(rig.t.GetTrackedBoxes().size(), 1u);
  EXPECT_TRUE(rig.t.GetTrackedBoxes()[0].is_lead);

  // Configuration files and objects are not this tracker's way in.
  crv::testing::LogCapture log;
  vxa::SetLogLevel(vxa::kVxaLogWarning);
  EXPECT_EQ(rig.t.SetParameter("/any/config.json", "/models"), 5);
  EXPECT_TRUE(log.Contains("SetParameter has been deprecated"));
  EXPECT_EQ(rig.t.SetParameterFromObject(*rig.t.config_), 5);

  // One row is a picture: only an image without rows or columns is refused.
  LdRig thin;
  thin.t.person_mot_->active_tracks_ = {LdTrack(7, LdPose(person))};
  EXPECT_EQ(thin.t.Init(cv::Mat(1, 640, CV_8UC3, cv::Scalar::all(9)), 10, head, "person"),
            TvkLeadMultiPersonTracker::kLeadTracked);
}

// With smoothing on, Init starts the filter on the centred box of the
// frame, whether or not the lead is found; without it the filter is left
// alone.
TEST_F(LeadTracker, InitStartsTheSmoothingFilterOnTheCentredBox) {
  for (const bool smoothing : {true, false}) {
    for (const bool found : {true, false}) {
      SCOPED_TRACE(testing::Message() << "smoothing " << smoothing << ", lead found " << found);
      LdRig rig;
      auto filter = std::make_shared<mttest::RecordingFilter>(1.0f);
      rig.t.box_filter_ = filter;
      rig.t.config_->use_box_smoothing_ = smoothing;
      rig.t.person_mot_->active_tracks_ = {LdTrack(7, LdPose({200, 60, 80, 240}))};
      const cv::Rect2d head = found ? cv::Rect2d(225, 70, 30, 30) : cv::Rect2d(500, 300, 30, 30);
      EXPECT_EQ(rig.t.Init(Frame(), 10, head, "person"),
                found ? TvkLeadMultiPersonTracker::kLeadTracked : TvkLeadMultiPersonTracker::kLeadNotFound);
      ASSERT_EQ(filter->inits.size(), smoothing ? 1u : 0u);
      if (smoothing) mttest::ExpectBox(filter->inits[0], {240, 135, 160, 90});
      EXPECT_TRUE(filter->updates.empty());
      // The merged box goes through the filter only with smoothing on.
      const cv::Rect2d merged = rig.t.MergeTrackedBoxProcess({300, 100, 60, 40});
      EXPECT_EQ(filter->updates.size(), smoothing ? 1u : 0u);
      if (!smoothing) mttest::ExpectBox(merged, {300, 100, 60, 40});
    }
  }
}

TEST_F(LeadTracker, ALeadInNoTrackIsLostThenLongLostAndFramesTheCentre) {
  LdRig rig;
  rig.t.config_->lost_timeout_ = 100;
  const cv::Mat frame = Frame();
  rig.t.person_mot_->active_tracks_ = {LdTrack(3, LdPose({400, 60, 80, 240}))};
  EXPECT_EQ(rig.t.Init(frame, 1000, {100, 70, 30, 30}, "person"), TvkLeadMultiPersonTracker::kLeadNotFound);
  EXPECT_EQ(rig.t.lead_id_, -1);
  EXPECT_TRUE(rig.t.target_ids_->empty());
  const std::vector<std::pair<long long, int>> steps = {
      {1033, 3}, {1066, 3}, {1100, 3}, {1101, 2}, {1200, 2}};
  for (const auto& [ts, want] : steps) {
    SCOPED_TRACE(ts);
    EXPECT_EQ(rig.t.Update(frame, ts, {}), want);
    mttest::ExpectBox(rig.t.GetTargetPosition(), {240, 135, 160, 90});
  }
  // An odd-sized frame: halves toward zero, eighths and quarters exact.
  mttest::ExpectBox(TvkLeadMultiPersonTracker::CentredBox({101, 51}), {50 - 12.625, 25 - 6.375, 25.25, 12.75});
}

// The lead walks out of the detector's sight and comes back: lost (3)
// within the timeout, long lost (2) after it, tracked (0) again as soon as
// her track is active, under the same id; her track is never dropped.
TEST_F(LeadTracker, ALostLeadIsReportedByTheTimeoutAndTakenUpAgain) {
  LdRig rig;
  rig.t.config_->lost_timeout_ = 200;
  rig.t.config_->person_step_interval_ = 1;
  const cv::Mat frame = Frame();
  const cv::Rect2d person(200, 60, 80, 240);
  rig.person->answer = {LdPose(person)};
  ASSERT_TRUE(rig.t.UpdatePersonMot(frame));
  ASSERT_EQ(rig.t.Init(frame, 0, {225, 70, 30, 30}, "person"), 0);
  const int lead = rig.t.lead_id_;
  EXPECT_EQ(rig.t.Update(frame, 33, {}), 0);
  rig.person->answer.clear();
  struct Step {
    long long ts;
    int want;
  };
  // Last seen active at 33.
  const std::vector<Step> away = {{66, 3}, {133, 3}, {233, 3}, {234, 2}, {400, 2}};
  for (const Step& st : away) {
    SCOPED_TRACE(st.ts);
    EXPECT_EQ(rig.t.Update(frame, st.ts, {}), st.want);
    mttest::ExpectBox(rig.t.GetTargetPosition(), {240, 135, 160, 90});
  }
  TrackPtr track;
  ASSERT_TRUE(rig.t.GetTrackFromMot(lead, track));
  EXPECT_FALSE(track->IsActive());
  rig.person->answer = {LdPose({204, 62, 80, 240})};
  EXPECT_EQ(rig.t.Update(frame, 433, {}), 0);
  EXPECT_EQ(rig.t.lead_id_, lead);
  ASSERT_TRUE(rig.t.GetTrackFromMot(lead, track));
  EXPECT_TRUE(track->IsActive());
  // Tracked again: the framing box is the lead's own head, not the centre.
  EXPECT_GT(vxa::BoxUtil::IOA(rig.t.GetTargetPosition(), person), 0.9);
  // Frames without a picture count as frames without the lead, timed from
  // when she was last seen.
  EXPECT_EQ(rig.t.Update(cv::Mat(), 466, {}), 3);
  EXPECT_EQ(rig.t.Update(cv::Mat(), 633, {}), 3);
  EXPECT_EQ(rig.t.Update(cv::Mat(), 634, {}), 2);
  // Without its configuration there is no timeout to wait for.
  ASSERT_EQ(rig.t.Update(frame, 667, {}), 0);
  rig.t.config_.reset();
  EXPECT_EQ(rig.t.Update(frame, 668, {}), 2);
}

TEST_F(LeadTracker, PersonStepsFollowTheFrameCountOrTheTimestamps) {
  struct Case {
    const char* name;
    bool by_time;
    int interval;
    std::vector<long long> timestamps;
    std::vector<int> person_steps;  // 1-based Update numbers
  };
  const std::vector<Case> cases = {
      {"frames, every third", false, 3, {33, 66, 99, 132, 165, 198, 231, 264, 297}, {3, 6, 9}},
      {"time, 99 apart or more", true, 3, {50, 98, 99, 150, 197, 198, 250}, {3, 6}},
      {"frames, no interval", false, 0, {33, 66, 99}, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LdRig rig;
    rig.t.config_->use_time_schedule_ = c.by_time;
    rig.t.config_->person_step_interval_ = c.interval;
    const cv::Mat frame = Frame();
    rig.t.person_step_count_ = 7;  // left from an earlier target
    rig.t.Init(frame, 0, {100, 70, 30, 30}, "person");
    std::vector<int> got;
    for (size_t k = 0; k < c.timestamps.size(); ++k) {
      const int before = rig.person->calls;
      rig.t.Update(frame, c.timestamps[k], {});
      if (rig.person->calls != before) got.push_back(static_cast<int>(k) + 1);
    }
    EXPECT_EQ(got, c.person_steps);
    EXPECT_EQ(rig.head->calls, static_cast<int>(c.timestamps.size() - c.person_steps.size()));
    EXPECT_EQ(rig.t.person_step_count_, static_cast<int64_t>(c.person_steps.size()));
  }
}

// Duplicate person tracks are merged on head steps only, once the merge
// interval has passed since the last merge (or Init), and only with the
// merge switch on.
TEST_F(LeadTracker, DuplicateTracksAreMergedOnTheMergeSchedule) {
  struct Case {
    const char* name;
    bool merge;
    std::vector<long long> timestamps;
    std::vector<bool> duplicate_left;  // after each Update
  };
  const std::vector<Case> cases = {
      {"every two frames", true, {33, 65, 66, 99}, {true, true, false, false}},
      {"switched off", false, {33, 66, 99}, {true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LdRig rig;
    rig.t.config_->use_merge_ = c.merge;
    rig.t.config_->merge_interval_ = 2;
    rig.t.config_->person_step_interval_ = 1000;
    const cv::Mat frame = Frame();
    // One person seen now and, with the same appearance, long ago under
    // another id that has been lost since.
    cv::Mat look(1, 8, CV_32F, cv::Scalar(0));
    look.at<float>(0, 2) = 1.0f;
    auto now = std::make_shared<vxa::mot_frame::TrackSeq>(1, 20, LdPose({300, 60, 80, 240}), cv::Size(640, 360), 5.0,
                                                          4294967295.0, -6, 1u, vxa::mot_frame::kDetBoxClear,
                                                          vxa::TrackPredictorFactory::kNone, false);
    TrackPtr before = LdTrack(2, LdPose({100, 60, 80, 240}), 2, 12);
    now->person_feats_ = {look.clone()};
    now->feat_frames_ = {20};
    before->person_feats_ = {look.clone()};
    before->feat_frames_ = {0};
    rig.t.person_mot_->active_tracks_ = {now};
    rig.t.person_mot_->lost_tracks_ = {before};
    rig.t.Init(frame, 0, {10, 10, 30, 30}, "person");
    for (size_t k = 0; k < c.timestamps.size(); ++k) {
      SCOPED_TRACE(c.timestamps[k]);
      rig.t.Update(frame, c.timestamps[k], {});
      EXPECT_EQ(rig.t.person_mot_->GetLostTracks().size(), c.duplicate_left[k] ? 1u : 0u);
    }
    EXPECT_EQ(rig.person->calls, 0);
  }
}

TrackedBox LdEntry(const cv::Rect2d& framing, bool target, bool lead, vxa::TrackingPublicStatus status = vxa::kTrackingTracked) {
  TrackedBox b;
  b.framing_box = framing;
  b.is_target = target;
  b.is_lead = lead;
  b.status = status;
  return b;
}

TEST_F(LeadTracker, TheFramingBoxHoldsEveryTargetHeadAndKeepsTheLeadInTheBand) {
  LdRig rig;
  rig.t.config_->lead_margin_ = 0.1f;
  const cv::Size frame(1000, 500);
  const cv::Rect2d a(100, 100, 50, 50), b(300, 120, 40, 40), c(700, 300, 60, 60);
  struct Case {
    const char* name;
    std::vector<TrackedBox> entries;
    bool centred;  // the lead held at the band's edge
  };
  const std::vector<Case> cases = {
      {"lead in the middle of the group", {LdEntry(a, true, false), LdEntry(b, true, true), LdEntry(c, true, false)},
       false},
      // Centring the union (100..760, 100..360) in the frame would show the
      // lead at 125 - 430 + 500 = 195 horizontally: inside the band from 100.
      {"lead at the left, inside the band", {LdEntry(a, true, true), LdEntry(c, true, false)}, false},
      {"non-targets do not count", {LdEntry(a, true, true), LdEntry({900, 0, 90, 90}, false, false),
                                    LdEntry(c, true, false)}, false},
      {"one target alone", {LdEntry(b, true, false), LdEntry({900, 0, 90, 90}, false, false)}, false},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    rig.t.tracked_boxes_ = cs.entries;
    const cv::Rect2d got = rig.t.GetMergeTrackedBox(frame);
    cv::Rect2d uni;
    bool first = true;
    for (const TrackedBox& e : cs.entries) {
      if (!e.is_target) continue;
      uni = first ? e.framing_box : (uni | e.framing_box);
      first = false;
    }
    mttest::ExpectBox(got, uni);
  }

  // A lead at the far left of a wide group would be shown 25 px from the
  // left edge of the framed view: the view moves so that it sits exactly at
  // 0.1 of the width, and the box widens about its new centre to keep every
  // head inside.
  const cv::Rect2d left_lead(0, 200, 50, 50), far(900, 220, 80, 80);
  rig.t.tracked_boxes_ = {LdEntry(left_lead, true, true), LdEntry(far, true, false)};
  const cv::Rect2d got = rig.t.GetMergeTrackedBox(frame);
  const double cx = got.x + got.width / 2;
  EXPECT_NEAR(25.0 - (cx - 500.0), 100.0, 1e-3);
  EXPECT_LE(got.x, 0.0 + 1e-6);
  EXPECT_GE(got.x + got.width, 980.0 - 1e-6);
  EXPECT_NEAR(std::max(cx - 0.0, 980.0 - cx), got.width / 2, 1e-6);  // as wide as the farthest edge needs
  // Vertically the union (200..300) is centred: no clamping there.
  EXPECT_NEAR(got.y, 200.0, 1e-6);
  EXPECT_NEAR(got.height, 100.0, 1e-6);

  // A lost lead, or none among the entries, is not held in the band; no
  // target at all frames the centre.
  rig.t.tracked_boxes_ = {LdEntry(left_lead, true, true, vxa::kTrackingLost), LdEntry(far, true, false)};
  mttest::ExpectBox(rig.t.GetMergeTrackedBox(frame), left_lead | far);
  rig.t.tracked_boxes_ = {LdEntry(left_lead, true, false), LdEntry(far, true, false)};
  mttest::ExpectBox(rig.t.GetMergeTrackedBox(frame), left_lead | far);
  rig.t.tracked_boxes_ = {LdEntry(far, true, false), LdEntry(left_lead, true, false)};
  mttest::ExpectBox(rig.t.GetMergeTrackedBox(frame), left_lead | far);

  // A lead at the top of a tall group is held at 0.1 of the height from
  // the view's top edge; the view grows to the farthest edge from there.
  const cv::Rect2d top_lead(500, 0, 40, 40), low(100, 400, 40, 60);
  rig.t.tracked_boxes_ = {LdEntry(low, true, false), LdEntry(top_lead, true, true)};
  const cv::Rect2d tall = rig.t.GetMergeTrackedBox(frame);
  const double cy = tall.y + tall.height / 2;
  EXPECT_NEAR(20.0 - (cy - 250.0), 50.0, 1e-3);
  EXPECT_NEAR(std::max(cy - 0.0, 460.0 - cy), tall.height / 2, 1e-6);
  rig.t.tracked_boxes_ = {LdEntry(left_lead, false, true)};
  mttest::ExpectBox(rig.t.GetMergeTrackedBox(frame), {375, 187.5, 250, 125});
}

// The boxes of the tracks the last person step started, in id order.
std::vector<cv::Rect2d> LdNewBoxes(const LdRig& rig) {
  std::vector<TrackPtr> fresh = rig.t.person_mot_->new_tracks_;
  std::sort(fresh.begin(), fresh.end(), [](const TrackPtr& a, const TrackPtr& b) { return a->id_ < b->id_; });
  std::vector<cv::Rect2d> out;
  for (const TrackPtr& t : fresh) out.push_back(t->GetLocation());
  return out;
}

TEST_F(LeadTracker, PersonStepHandsOnTargetMatchesFirstThenConfidentOthers) {
  const cv::Mat frame = Frame();
  const std::vector<cv::Rect2d> places = {{20, 40, 60, 150}, {160, 40, 60, 150}, {300, 40, 60, 150},
                                          {440, 40, 60, 150}};
  // No targets: every detection scoring 0.3 or more, in detector order, cut
  // to the maximum.
  for (const int most : {10, 2}) {
    SCOPED_TRACE(most);
    LdRig rig;
    rig.t.config_->max_persons_ = most;
    rig.person->answer = {LdPose(places[0], 0.9f), LdPose(places[1], 0.25f), LdPose(places[2], 0.5f),
                          LdPose(places[3], 0.3f)};
    ASSERT_TRUE(rig.t.UpdatePersonMot(frame));
    const std::vector<cv::Rect2d> want = most == 2 ? std::vector<cv::Rect2d>{places[0], places[2]}
                                                   : std::vector<cv::Rect2d>{places[0], places[2], places[3]};
    const std::vector<cv::Rect2d> got = LdNewBoxes(rig);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) mttest::ExpectBox(got[i], want[i]);
  }

  // A target's match goes first even below 0.3, and is not the one cut.
  {
    LdRig rig;
    rig.t.config_->max_persons_ = 1;
    const cv::Rect2d target(300, 40, 60, 150);
    TrackPtr t = LdTrack(7, LdPose(target));
    rig.t.person_mot_->active_tracks_ = {t};
    rig.t.target_ids_->insert(7);
    const cv::Rect2d near(303, 42, 60, 150);
    rig.person->answer = {LdPose(places[0], 0.95f), LdPose(near, 0.2f)};
    rig.t.person_step_count_ = 1;
    ASSERT_TRUE(rig.t.UpdatePersonMot(frame));
    EXPECT_TRUE(LdNewBoxes(rig).empty());
    ASSERT_TRUE(t->IsActive());
    EXPECT_EQ(t->boxes_.back().status, vxa::mot_frame::kDetBoxClear);
    EXPECT_GT(vxa::BoxUtil::IOU(t->GetLocation(), near), 0.9);
  }

  // A target whose track is gone still takes part with a row of fives: it
  // is given the first detection, which then goes first.
  {
    LdRig rig;
    rig.t.config_->max_persons_ = 1;
    rig.t.target_ids_->insert(99);
    rig.person->answer = {LdPose(places[0], 0.2f), LdPose(places[1], 0.9f)};
    ASSERT_TRUE(rig.t.UpdatePersonMot(frame));
    const std::vector<cv::Rect2d> got = LdNewBoxes(rig);
    ASSERT_EQ(got.size(), 1u);
    mttest::ExpectBox(got[0], places[0]);
  }
}

TEST_F(LeadTracker, LostTargetsGetSearchRegionsThatKeepNewTracksOut) {
  const cv::Mat frame = Frame();
  const cv::Rect2d lost_box(300, 150, 20, 40);
  // After the step the target has missed one update more.
  struct Case {
    const char* name;
    uint64_t misses_before;
    bool region;
  };
  const std::vector<Case> cases = {{"15 misses", 14, true}, {"31 misses", 30, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LdRig rig;
    TrackPtr lost = LdTrack(5, LdPose(lost_box), 2, c.misses_before);
    rig.t.person_mot_->lost_tracks_ = {lost};
    rig.t.target_ids_->insert(5);
    rig.t.person_step_count_ = 1;
    ASSERT_TRUE(rig.t.UpdatePersonMot(frame));
    ASSERT_EQ(lost->GetLostCnt(), c.misses_before + 1);
    if (!c.region) {
      EXPECT_TRUE(rig.t.SearchRegions().empty());
      continue;
    }
    ASSERT_EQ(rig.t.SearchRegions().size(), 1u);
    // 6.5 times the longer side about the box's centre (310, 170).
    mttest::ExpectBox(rig.t.SearchRegions()[0], {180, 40, 260, 260});
  }

  // A new track 30 % inside that region goes in the same step; at 29 % it
  // stays. Non-target tracks lost for long or ended are dropped.
  for (const double inside : {30.0, 29.0}) {
    SCOPED_TRACE(inside);
    LdRig rig;
    TrackPtr lost = LdTrack(5, LdPose(lost_box), 2, 14);
    TrackPtr stale = LdTrack(8, LdPose({20, 200, 40, 100}), 3, 40);
    TrackPtr ended = LdTrack(9, LdPose({80, 200, 40, 100}), 4, 40);
    rig.t.person_mot_->lost_tracks_ = {lost};
    rig.t.person_mot_->lost_long_time_tracks_ = {stale};
    rig.t.person_mot_->finished_tracks_ = {ended};
    rig.t.target_ids_->insert(5);
    rig.t.person_step_count_ = 1;
    const cv::Rect2d newcomer(440 - inside, 100, 100, 100);
    rig.person->answer = {LdPose(newcomer)};
    ASSERT_TRUE(rig.t.UpdatePersonMot(frame));
    ASSERT_EQ(rig.t.person_mot_->new_tracks_.size(), 1u);
    const int new_id = rig.t.person_mot_->new_tracks_[0]->id_;
    bool still_there = false;
    for (const TrackPtr& t : rig.All()) {
      EXPECT_NE(t->id_, 8);
      EXPECT_NE(t->id_, 9);
      still_there = still_there || t->id_ == new_id;
    }
    EXPECT_EQ(still_there, inside < 30.0);
    EXPECT_TRUE(lost->IsLost() || lost->IsLostLongTime());
  }
}

TEST_F(LeadTracker, DetectionCropGrowsWhileATargetStaysLost) {
  LdRig rig;
  rig.t.config_->use_detection_crop_ = true;
  const cv::Mat frame = Frame(800, 600);
  TrackPtr a = LdTrack(1, LdPose({300, 200, 60, 120}));
  TrackPtr b = LdTrack(2, LdPose({400, 200, 60, 120}));
  rig.t.person_mot_->active_tracks_ = {a, b};
  rig.t.target_ids_->insert({1, 2});
  ObjectDetection found = LdPose({10, 20, 50, 100});
  rig.person->answer = {found};
  ASSERT_TRUE(rig.t.UpdatePersonDetection(frame, 0.1f));
  const cv::Size base = rig.person->seen;
  // The union (300..460, 200..320) with its margin: a square of side about
  // sqrt(300 * 260 * 1.25), about the union's centre (380, 260).
  EXPECT_NEAR(base.width, std::sqrt(300.0 * 260.0 * 1.25), 1.5);
  EXPECT_EQ(base.width, base.height);
  const double ox = std::nearbyint(380 - base.width / 2.0), oy = std::nearbyint(260 - base.height / 2.0);
  ASSERT_EQ(rig.t.person_detections_.size(), 1u);
  // Boxes and landmarks come back in frame coordinates.
  mttest::ExpectBox(rig.t.person_detections_[0].box, {ox + 10, oy + 20, 50, 100}, 1.0);
  EXPECT_NEAR(rig.t.person_detections_[0].keypoints[3].x, found.keypoints[3].x + rig.t.person_detections_[0].box.x - 10,
              1e-3);

  // Target 2 lost: the square grows by 0.2 of the factor every three steps,
  // and falls back on the thirtieth.
  b->state_ = 2;
  b->lost_cnt_ = 5;
  std::map<int, int> side;
  for (int step = 1; step <= 31; ++step) {
    ASSERT_TRUE(rig.t.UpdatePersonDetection(frame, 0.1f));
    side[step] = rig.person->seen.width;
  }
  EXPECT_EQ(side[1], base.width);
  EXPECT_EQ(side[2], base.width);
  EXPECT_NEAR(side[6], base.width * std::sqrt(1.65 / 1.25), 2.0);
  EXPECT_NEAR(side[29], base.width * std::sqrt(3.05 / 1.25), 2.0);
  EXPECT_EQ(side[30], base.width);
  EXPECT_EQ(side[31], base.width);  // the count restarted at 0, now 1
  // Found again: the count is cleared.
  b->state_ = 1;
  ASSERT_TRUE(rig.t.UpdatePersonDetection(frame, 0.1f));
  EXPECT_EQ(rig.t.crop_growth_count_, 0);

  // Without targets the whole frame is searched.
  rig.t.target_ids_->clear();
  ASSERT_TRUE(rig.t.UpdatePersonDetection(frame, 0.1f));
  EXPECT_EQ(rig.person->seen, frame.size());

  // Targets whose union is exactly as wide or as high as the smallest size
  // it takes (0.1 as held) are searched for in the whole frame too; a hair
  // more is cropped.
  // Tracks keep single-precision boxes; on the frame's first row or column
  // the union's extent is the box's own.
  const double least = static_cast<double>(0.1f);
  const double more = static_cast<double>(std::nextafter(0.1f, 1.0f));
  struct Case {
    cv::Rect2d box;
    bool whole;
  };
  const Case cases[] = {{{300, 0, 60, least}, true},
                        {{0, 200, least, 60}, true},
                        {{300, 0, 60, more}, false},
                        {{0, 200, more, 60}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    rig.t.person_mot_->active_tracks_ = {LdTrack(3, LdPose(c.box))};
    rig.t.target_ids_->clear();
    rig.t.target_ids_->insert(3);
    ASSERT_TRUE(rig.t.UpdatePersonDetection(frame, 0.1f));
    EXPECT_EQ(rig.person->seen == frame.size(), c.whole) << rig.person->seen;
  }
}

TEST_F(LeadTracker, SuppressionByEarMidpointsNeedsNoLandmarksToBeThere) {
  LdRig rig;
  const cv::Mat frame = Frame();
  ObjectDetection a = LdPose({100, 40, 60, 150}, 0.8f);
  ObjectDetection b = LdPose({108, 44, 60, 150}, 0.9f);  // ears 8.9 px from a's
  ObjectDetection bare = LdDet({300, 40, 60, 150}, 0.7f);
  ObjectDetection bare_twin = LdDet({304, 40, 60, 150}, 0.6f);
  ObjectDetection three = LdDet({450, 40, 60, 150}, 0.5f);
  three.keypoints = {{470, 50}, {475, 50}, {480, 50}};
  three.keypoint_scores.assign(3, 0.9f);
  ObjectDetection head = LdDet({10, 10, 20, 20}, 0.99f, "head");
  ObjectDetection weak = LdPose({550, 40, 60, 150}, 0.05f);
  rig.person->answer = {a, b, bare, bare_twin, three, head, weak};
  ASSERT_TRUE(rig.t.UpdatePersonDetection(frame, 0.1f));
  std::vector<double> xs;
  for (const ObjectDetection& d : rig.t.person_detections_) xs.push_back(d.box.x);
  EXPECT_EQ(xs, (std::vector<double>{108, 300, 450}));
}

TEST_F(LeadTracker, ADetectorFailureLeavesThePersonTrackerUntouched) {
  LdRig rig;
  const cv::Mat frame = Frame();
  TrackPtr t = LdTrack(7, LdPose({300, 40, 60, 150}));
  rig.t.person_mot_->active_tracks_ = {t};
  rig.t.target_ids_->insert(7);
  rig.t.person_detections_ = {LdPose({0, 0, 60, 150})};
  rig.person->rc = 4;
  crv::testing::LogCapture log;
  EXPECT_FALSE(rig.t.UpdatePersonMot(frame));
  EXPECT_TRUE(log.ContainsError("failed to detect person from image"));
  EXPECT_TRUE(log.ContainsError("UpdatePersonMot: update person detection failed"));
  EXPECT_TRUE(rig.t.person_detections_.empty());
  EXPECT_EQ(t->boxes_.size(), 1u);  // not even predicted
  EXPECT_TRUE(t->IsActive());
}

std::string g_ld_window;
cv::Size g_ld_picture;
void LdCaptureDisplay(const std::string& window, const cv::Mat& picture) {
  g_ld_window = window;
  g_ld_picture = picture.size();
}

TEST_F(LeadTracker, TheDebugViewShowsThePersonStep) {
  LdRig rig;
  const cv::Mat frame = Frame();
  rig.t.person_mot_->lost_tracks_ = {LdTrack(5, LdPose({300, 150, 20, 40}), 2, 3)};
  rig.t.target_ids_->insert(5);
  rig.person->answer = {LdPose({40, 40, 60, 150})};
  vxa::PlaneTracker::SetDebugDisplay(&LdCaptureDisplay);
  g_ld_window.clear();
  ASSERT_TRUE(rig.t.UpdatePersonMot(frame));
  EXPECT_TRUE(g_ld_window.empty());  // off unless asked for
  rig.t.SetDebugView(true);
  ASSERT_TRUE(rig.t.UpdatePersonMot(frame));
  vxa::PlaneTracker::SetDebugDisplay(nullptr);
  EXPECT_EQ(g_ld_window, "mot and detection");
  EXPECT_EQ(g_ld_picture, frame.size());
}

// ---- made sequences ----

// The astronaut (the lead) walks right and passes behind the pillar; the
// cameraman walks left across her and out of the view; her look-alike comes
// in from the right and crosses her. Heads come from the known head boxes
// with noise and misses. The lead must be kept by its identity (and beside
// OpenCV's CSRT on her box), everyone by the published multi-object
// measures, and every framed head must lie inside the framing box.
TEST_F(LeadTracker, KeepsTheLeadThroughCrossingsAndOcclusions) {
  constexpr int kFrames = 150;
  // The cameraman crosses her near frame 50 and is out of the view from
  // frame 117; she is behind the pillar near frame 78; the look-alike, in
  // from frame 20, crosses her near frame 110.
  const std::vector<motscene::Person> people = {{0, 30, 100, 3.3, 0.0, 62, 0.0, 0, kFrames},
                                                {1, 360, 90, -3.3, 0.0, 64, 0.0, 0, kFrames},
                                                {2, 600, 120, -2.3, 0.0, 56, 0.0, 20, kFrames}};
  const motscene::Scene scene = motscene::MakeScene(people, kFrames, 21);
  ASSERT_EQ(scene.images.size(), static_cast<size_t>(kFrames)) << "skimage photographs missing";

  for (const bool crop : {false, true}) {
    SCOPED_TRACE(crop ? "detection crop" : "whole frame");
    LdRig rig;
    vxa::TvkLeadMultiPersonTracker& t = rig.t;
    t.config_->person_det_threshold_ = 0.3f;
    t.config_->person_step_interval_ = 3;
    t.config_->use_detection_crop_ = crop;
    auto persons = std::make_shared<mpscene::PlayedDetector>(mpscene::PosedPersons(scene, 11));
    vxa::mot_frame::MOTFrameCfg cfg;
    cfg.new_track_score_thr = 0.3;
    cfg.ass_score_thr = 0.3;
    t.person_mot_ = std::make_shared<vxa::TvkPersonMotWrapper>(-1, -1);
    ASSERT_EQ(t.person_mot_->CreateTracker(cfg, persons, std::make_shared<motscene::SceneReID>()), 0);
    t.person_detector_ = persons;

    std::vector<std::vector<std::pair<int, cv::Rect2d>>> shown(kFrames);
    for (const auto& g : scene.truth) shown[static_cast<size_t>(g.frame)].emplace_back(g.id, g.box);
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0.0, 1.5);
    std::uniform_real_distribution<double> u(0.0, 1.0);

    // The person tracker learns the people of the first frame, then the
    // lead is chosen by her head.
    ASSERT_TRUE(t.UpdatePersonMot(scene.images[0]));
    const cv::Rect2d lead0 = motscene::BoxAt(people[0], 0, scene.sprites[0]);
    ASSERT_EQ(t.Init(scene.images[0], 0, mpscene::HeadOf(scene, 0, lead0), "person"), 0);
    const int lead = t.lead_id_;

    std::vector<trktest::GtBox> truth, hyp;
    madeseq::Sequence lead_seq;
    std::vector<cv::Rect2d> ours{lead0};
    lead_seq.frames.push_back(scene.images[0]);
    lead_seq.truth.push_back(lead0);
    int lead_on_other = 0, lead_steps = 0, lead_seen_steps = 0, tracked = 0, lost_steps = 0;
    int regions_while_lost = 0, smooth_close = 0, lost_then_back = 0, crops = 0;
    int previous = 0;
    int lead_visible = 0;
    for (const auto& g : scene.truth) lead_visible += g.id == 0 && g.frame > 0 ? 1 : 0;
    for (int f = 1; f < kFrames; ++f) {
      const cv::Mat& img = scene.images[static_cast<size_t>(f)];
      rig.head->answer.clear();
      for (const auto& [id, b] : shown[static_cast<size_t>(f)]) {
        if (u(rng) < 0.1) continue;
        const cv::Rect2d h = mpscene::HeadOf(scene, id, b);
        rig.head->answer.push_back(LdDet({h.x + noise(rng), h.y + noise(rng), h.width, h.height}, 0.8f, "head"));
      }
      persons->frame = f;
      const int64_t step_before = t.person_step_count_;
      const int rc = t.Update(img, 33LL * f, {});
      const cv::Rect2d truth_lead = motscene::BoxAt(people[0], f, scene.sprites[0]);
      lead_seq.frames.push_back(img);
      lead_seq.truth.push_back(truth_lead);
      ours.push_back(rc == 0 ? t.lead_person_box_ : cv::Rect2d());
      if (rc == 0) {
        ++tracked;
        if (previous == 3) ++lost_then_back;
        // Every framed head is inside the framing box before it is
        // smoothed, and the smoothed box stays with it.
        const cv::Rect2d whole = t.GetMergeTrackedBox(img.size());
        for (const TrackedBox& b : t.GetTrackedBoxes()) {
          if (!b.is_target) continue;
          EXPECT_NEAR((b.framing_box & whole).area(), b.framing_box.area(), 1e-6) << f;
        }
        if (vxa::BoxUtil::IOU(whole, t.GetTargetPosition()) > 0.5) ++smooth_close;
      } else {
        EXPECT_EQ(rc, 3) << f;  // never lost for as long as the timeout
        mttest::ExpectBox(t.GetTargetPosition(), TvkLeadMultiPersonTracker::CentredBox(img.size()));
      }
      previous = rc;
      if (t.person_step_count_ == step_before) continue;
      // Person steps: every person track against the visible people.
      if (persons->last_crop.width < img.cols || persons->last_crop.height < img.rows) ++crops;
      const int step = static_cast<int>(t.person_step_count_);
      for (const auto& [id, b] : shown[static_cast<size_t>(f)]) truth.push_back({f, id, b});
      for (const TrackPtr& tr : t.person_mot_->GetActiveTracks()) {
        if (tr->boxes_.back().frame == step && tr->boxes_.back().status != vxa::mot_frame::kDetBoxPredicted) {
          hyp.push_back({f, tr->id_, tr->GetLocation()});
        }
      }
      // The lead's track never sits on another person; while she is lost
      // her last place is searched.
      TrackPtr lt;
      if (t.GetTrackFromMot(lead, lt) && lt->IsActive()) {
        ++lead_steps;
        if (vxa::BoxUtil::IOU(lt->GetLocation(), truth_lead) > 0.5) ++lead_seen_steps;
        for (const auto& [id, b] : shown[static_cast<size_t>(f)]) {
          if (id != 0 && vxa::BoxUtil::IOU(lt->GetLocation(), b) > 0.5 &&
              vxa::BoxUtil::IOU(lt->GetLocation(), truth_lead) < 0.5) {
            ++lead_on_other;
          }
        }
      } else {
        ++lost_steps;
        if (!t.SearchRegions().empty()) ++regions_while_lost;
      }
    }
    EXPECT_EQ(t.lead_id_, lead);
    // The crop leaves out the people away from the targets: only the
    // whole-frame run is scored for everyone.
    const trktest::MotScore s = crop ? trktest::MotScore{0, 0, 0, 0, 0} : trktest::Score(truth, hyp);
    const std::vector<std::vector<cv::Rect2d>> runs = {ours};
    const std::vector<double> otb = madeseq::OtbScores(lead_seq, runs);
    ASSERT_EQ(otb.size(), 2u);
    std::printf(
        "lead tracker (%s): lead tracked on %d of %d frames (%d visible), back after a loss %d times, on her in %d of %d person "
        "steps, on another %d, searched in %d of %d lost steps, %d crops; smoothed box close on %d; everyone MOTA "
        "%.3f IDF1 %.3f IDSW %.0f FN %.0f FP %.0f; lead success AUC %.3f precision@20 %.3f\n",
        crop ? "crop" : "whole", tracked, kFrames - 1, lead_visible, lost_then_back, lead_seen_steps, lead_steps, lead_on_other,
        regions_while_lost, lost_steps, crops, smooth_close, s.mota, s.idf1, s.switches, s.misses,
        s.false_positives, otb[0], otb[1]);
    EXPECT_EQ(lead_on_other, 0);
    EXPECT_GE(lead_seen_steps, lead_steps * 9 / 10);
    EXPECT_GT(lost_then_back, 0);
    EXPECT_EQ(regions_while_lost, lost_steps);
    // Tracked on most frames in which a detector could see her at all.
    EXPECT_GE(tracked, lead_visible * 8 / 10);
    EXPECT_GE(smooth_close, tracked * 8 / 10);
    EXPECT_GT(otb[0], 0.55);
    if (crop) {
      EXPECT_GT(crops, 0);
      continue;
    }
    // OpenCV's CSRT on the same sequence from the same first box, which
    // never reports the lead lost while she is hidden.
    const auto csrt = madeseq::RunOpenCv<cv::TrackerCSRT>(lead_seq);
    const std::vector<double> both = madeseq::OtbScores(lead_seq, {ours, csrt});
    ASSERT_EQ(both.size(), 4u);
    madeseq::Report("lead", both);
    EXPECT_GT(both[0], both[2] - 0.15);
    EXPECT_GT(s.mota, 0.75);
    EXPECT_GT(s.idf1, 0.85);
    EXPECT_LE(s.switches, 1);
  }
}

// The person step's detection on a crop around the targets, on the trained
// network's own answer: both people of the frame are inside the crop and
// found there, in frame coordinates.
TEST_F(LeadTracker, TheDetectionCropFindsTheTrainedNetworksPersonsInFrameCoordinates) {
  const std::string path = veyra_models_test::ModelsFolder() + "/bc1f83c5.mnn";
  ASSERT_TRUE(dtrtest::Exists(path)) << "no installed person network in " << veyra_models_test::ModelsFolder();
  const std::vector<motscene::Person> people = {{0, 60, 40, 0.0, 0.0, 150, 0.0, 0, 1},
                                                {1, 380, 50, 0.0, 0.0, 140, 0.0, 0, 1}};
  const motscene::Scene scene = motscene::MakeScene(people, 1, 4);
  ASSERT_EQ(scene.truth.size(), 2u) << "skimage photographs missing";
  vxa::mmdet::MMDetectionConfig config(vxa::mmdet::kMMDetTaskPerson, vxa::mmdet::kRatio1x1, "bc1f83c5");
  config.detection_params.score_threshold = 0.05f;
  LdRig rig;
  rig.t.config_->use_detection_crop_ = true;
  auto network = std::make_shared<vxa::mmdet::MMDetectionContext>(path, config, vxa::kAIEngineMNN, false);
  ASSERT_EQ(network->IsOpen(), 0);
  rig.t.person_detector_ = network;
  // Two target tracks a little off the true boxes: the crop covers both
  // with its margin but not the whole frame.
  for (const auto& g : scene.truth) {
    const cv::Rect2d b(g.box.x + 6, g.box.y + 4, g.box.width - 10, g.box.height - 8);
    rig.t.person_mot_->active_tracks_.push_back(LdTrack(g.id + 1, LdDet(b)));
    rig.t.target_ids_->insert(g.id + 1);
  }
  ASSERT_TRUE(rig.t.UpdatePersonDetection(scene.images[0], 0.3f));
  for (const auto& g : scene.truth) {
    double best = 0;
    for (const ObjectDetection& d : rig.t.person_detections_) best = std::max(best, vxa::BoxUtil::IOU(g.box, d.box));
    EXPECT_GT(best, 0.5) << "person " << g.id;
  }
  for (const ObjectDetection& d : rig.t.person_detections_) EXPECT_GE(d.score, 0.3f);
}

}  // namespace
