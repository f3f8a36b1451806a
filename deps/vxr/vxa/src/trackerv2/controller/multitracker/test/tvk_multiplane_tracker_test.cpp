// The multi-plane base and processor: the shared detection steps and their
// crops, person-track lookups, head records following person tracks by head
// detections or pose landmarks, the published tracked-box list, the watched
// head detection, and the refusals of short landmark lists and bad
// configurations.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <opencv2/core.hpp>
#include <random>
#include <string>
#include <vector>

#include "llog/log_capture.h"
#include "config_file_support.h"
#include "detection_tracker_test_support.h"
#include "detector/mmdetection/mmdetection_context.h"
#include "models_folder.h"
#include "mot_scene.h"
#include "pose_estimator/2d/pose_estimator_context.h"
#include "scene_reid.h"
#include "scoped_log_level.h"
#include "trackerv2/box_util.h"
#include "trackerv2/controller/multitracker/tvk_multiplane_tracker.h"
#include "trackerv2/controller/multitracker/tvk_person_mot.h"
#include "trackerv2/tracker_config.h"
#include "util/vxa_log.h"
#include "multitarget_test_support.h"

namespace {

using vxa::ObjectDetection;
using vxa::TrackedBox;
using vxa::TvkMultiPlaneProcessor;
using vxa::TvkMultiPlaneTracker;
using vxa::mot_frame::TrackPtr;

using mttest::ScriptedDetector;

ObjectDetection MpDet(const std::string& label, float score, const cv::Rect2d& box) {
  ObjectDetection d;
  d.label = label;
  d.class_id = label == "head" ? 4 : 0;
  d.score = score;
  d.box = box;
  return d;
}

// Seven pose landmarks: nose, eyes, ears 3 and 4, shoulders 5 and 6; every
// score `score`.
ObjectDetection MpPose(const cv::Rect2d& box, cv::Point2f ear3, cv::Point2f ear4, cv::Point2f sh5, cv::Point2f sh6,
                       float score) {
  ObjectDetection d = MpDet("person", 0.9f, box);
  const cv::Point2f nose = (ear3 + ear4) * 0.5f;
  d.keypoints = {nose, nose, nose, ear3, ear4, sh5, sh6};
  d.keypoint_scores.assign(7, score);
  return d;
}

// A track whose newest entry carries the detection's landmarks and their
// scores, in the given life state (1 active, 2 lost, 3 lost long, 4 ended).
TrackPtr MpTrack(int id, const ObjectDetection& det, int state = 1) {
  auto t = std::make_shared<vxa::mot_frame::TrackSeq>(id, 0, det, cv::Size(640, 360), 5.0, 4294967295.0, -6, 1u,
                                                       vxa::mot_frame::kDetBoxClear,
                                                       vxa::TrackPredictorFactory::kNone, false);
  t->state_ = state;
  return t;
}

// The processor with its two frame-dependent operations answering nothing.
class Processor : public TvkMultiPlaneProcessor {
 public:
  Processor() {
    person_mot_ = std::make_shared<vxa::TvkPersonMotWrapper>(640, 360);
    target_ids_ = std::make_shared<TargetIdSet>();
    head_infos_ = std::make_shared<HeadInfoMap>();
    config_ = std::make_shared<cfgtest::Sealed<vxa::TvkMultiPersonTrackerConfig>>();
    head_detector_ = head;
    light_head_detector_ = light;
    person_detector_ = person;
  }
  int Init(const cv::Mat&, long long, const cv::Rect_<double>&, std::string) override { return 0; }
  int Update(const cv::Mat&, long long, const cv::Rect_<double>&) override { return 0; }
  cv::Rect_<double> GetTargetPosition() override { return {}; }
  cv::Rect2d GetMergeTrackedBox(const cv::Size&) const override { return {}; }
  cv::Rect2d MergeTrackedBoxProcess(const cv::Rect2d& b) override { return b; }

  // `t` the only person and the target (id 1), with a head record last
  // matched five frames ago.
  TvkMultiPlaneTracker::HeadInfo& WatchedAlone(const TrackPtr& t) {
    person_mot_->active_tracks_ = {t};
    target_ids_->insert(1);
    auto& info = head_infos_->emplace(1, TvkMultiPlaneTracker::HeadInfo(t, 5, {0, 0, 30, 30}, 1.0f)).first->second;
    info.frames_since_match = 5;
    return info;
  }

  std::shared_ptr<ScriptedDetector> head = std::make_shared<ScriptedDetector>();
  std::shared_ptr<ScriptedDetector> light = std::make_shared<ScriptedDetector>();
  std::shared_ptr<ScriptedDetector> person = std::make_shared<ScriptedDetector>();
};

class QuietMultiPlane : public ::testing::Test {
 protected:
  trktest::ScopedLogLevel quiet_{vxa::kVxaLogWarning};
  cv::Mat frame_ = cv::Mat(360, 640, CV_8UC3, cv::Scalar(90, 90, 90));
};


TEST_F(QuietMultiPlane, HeadCropCoversTheTargetsWithAMarginAndShiftsItsDetections) {
  Processor p;
  p.config_->use_head_crop_ = true;
  cv::Mat big(600, 800, CV_8UC3, cv::Scalar(0));
  p.person_mot_->active_tracks_ = {MpTrack(1, MpDet("person", 0.9f, {100, 100, 50, 100})),
                                   MpTrack(2, MpDet("person", 0.9f, {300, 120, 50, 80}))};
  p.target_ids_->insert({1, 2});
  p.head->answer = {MpDet("head", 0.8f, {10, 5, 20, 20})};
  ASSERT_TRUE(p.UpdateHeadDetection(big, 0.1f));
  // Union (100, 100, 250, 100): side sqrt(425 * 275 * 1.2) about (225, 150),
  // corners 38, 412, -37, 337.
  EXPECT_EQ(p.head->seen, cv::Size(412 - 38, 337));
  ASSERT_EQ(p.head_detections_.size(), 1u);
  mttest::ExpectBox(p.head_detections_[0].box, {48, 5, 20, 20});

  // One target reaching lower than the other, either way round: union
  // (100, 100, 250, 250), side sqrt(500 * 500 * 1.2) about the centre
  // (225, 225), corners -49 and 499.
  for (const bool second_lower : {true, false}) {
    const cv::Rect2d high(second_lower ? 100 : 300, 100, 50, 100), low(second_lower ? 300 : 100, 150, 50, 200);
    p.person_mot_->active_tracks_ = {MpTrack(1, MpDet("person", 0.9f, second_lower ? high : low)),
                                     MpTrack(2, MpDet("person", 0.9f, second_lower ? low : high))};
    ASSERT_TRUE(p.UpdateHeadDetection(big, 0.1f));
    EXPECT_EQ(p.head->seen, cv::Size(499, 499)) << second_lower;
  }

  // No targets: the whole frame.
  p.target_ids_->clear();
  ASSERT_TRUE(p.UpdateHeadDetection(big, 0.1f));
  EXPECT_EQ(p.head->seen, big.size());
  mttest::ExpectBox(p.head_detections_[0].box, {10, 5, 20, 20});
}

TEST_F(QuietMultiPlane, DetectionStepsKeepTheirLabelAtTheThresholdAndMoveOutOnce) {
  Processor p;
  p.head->answer = {MpDet("head", 0.1f, {0, 0, 10, 10}), MpDet("face", 0.99f, {0, 0, 10, 10}),
                    MpDet("head", 0.0999f, {0, 0, 10, 10}), MpDet("head", 0.7f, {5, 5, 10, 10})};
  std::vector<ObjectDetection> out(3);
  ASSERT_TRUE(p.GetHeadDetection(frame_, out, true));
  ASSERT_EQ(out.size(), 2u);  // the score at the threshold stays, "face" goes
  EXPECT_FLOAT_EQ(out[0].score, 0.1f);
  EXPECT_TRUE(p.head_detections_.empty());
  ASSERT_TRUE(p.GetHeadDetection(frame_, out, false));
  EXPECT_TRUE(out.empty());

  p.person->answer = {MpDet("person", 0.3f, {0, 0, 10, 30}), MpDet("head", 0.9f, {0, 0, 10, 10})};
  ASSERT_TRUE(p.GetPersonDetection(frame_, out, true));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].label, "person");

  crv::testing::LogCapture log;
  vxa::SetLogLevel(vxa::kVxaLogError);
  p.person->rc = 3;
  std::vector<ObjectDetection> kept(2);
  EXPECT_FALSE(p.GetPersonDetection(frame_, kept, true));
  EXPECT_EQ(kept.size(), 2u);  // untouched on failure
  EXPECT_TRUE(log.ContainsError("failed to detect person from image"));
  p.head_detector_.reset();
  EXPECT_FALSE(p.UpdateHeadDetection(frame_, 0.1f));
}

TEST_F(QuietMultiPlane, TrackLookupsPreferActiveTracksAndReadHeadOwners) {
  Processor p;
  const ObjectDetection pose = MpPose({100, 50, 100, 300}, {140, 80}, {160, 80}, {120, 130}, {180, 130}, 0.9f);
  TrackPtr active = MpTrack(7, pose);
  TrackPtr lost = MpTrack(7, MpDet("person", 0.9f, {400, 50, 100, 300}), 2);
  p.person_mot_->active_tracks_ = {active};
  p.person_mot_->lost_tracks_ = {lost};
  TrackPtr got;
  ASSERT_TRUE(p.GetTrackFromMot(7, got));
  EXPECT_EQ(got, active);
  EXPECT_FALSE(p.GetTrackFromMot(8, got));
  EXPECT_EQ(got, active);  // untouched

  cv::Rect2d box;
  float mean = 0;
  ASSERT_TRUE(p.GetTrackFromMot(7, box, mean));
  EXPECT_FLOAT_EQ(mean, 0.9f);
  mttest::ExpectBox(box, {100, 50, 100, 300});

  // Head owner: an IOA of 0.5 exactly is not enough; a head holding the ear
  // midpoint wins at once.
  EXPECT_EQ(p.GetHeadBoxTrackId({50, 60, 100, 30}), -1);
  EXPECT_EQ(p.GetHeadBoxTrackId({130, 60, 40, 40}), 7);
  // A track whose entry has too few landmarks is judged by overlap alone.
  p.person_mot_->active_tracks_.push_back(MpTrack(9, MpDet("person", 0.9f, {300, 50, 100, 300})));
  p.person_mot_->active_tracks_.back()->boxes_.back().landmarks = {cv::Point2f(1, 1)};
  EXPECT_EQ(p.GetHeadBoxTrackId({330, 60, 40, 40}), 9);

  // Two persons both holding the head: the one whose nose, or else whose
  // ear midpoint, lies in the head owns it, even when listed second.
  const cv::Rect2d head(130, 60, 40, 40);
  const cv::Point2f away(300, 300), away2(310, 300);
  struct Owner {
    const char* name;
    cv::Point2f nose, ear3, ear4;
  };
  const Owner owners[] = {{"ears in the head, nose below", {150, 200}, {140, 75}, {160, 75}},
                          {"nose in the head, ears away", {150, 70}, away, away2}};
  for (const Owner& o : owners) {
    SCOPED_TRACE(o.name);
    ObjectDetection first = MpPose({100, 50, 100, 300}, away, away2, {120, 130}, {180, 130}, 0.9f);
    ObjectDetection second = MpPose({110, 40, 90, 300}, o.ear3, o.ear4, {120, 130}, {180, 130}, 0.9f);
    second.keypoints[0] = o.nose;
    p.person_mot_->active_tracks_ = {MpTrack(20, first), MpTrack(21, second)};
    EXPECT_EQ(p.GetHeadBoxTrackId(head), 21);
  }
}

struct LandmarkCase {
  const char* name;
  ObjectDetection det;
  bool ok;
  cv::Rect2d want;
};

TEST_F(QuietMultiPlane, HeadBoxFromLandmarksTable) {
  Processor p;
  const cv::Rect2d person(100, 0, 100, 300);
  // Ears 3 apart: g = 3.3 < 0.1 * 100, shoulders 30 apart (not above 40):
  // b = 20 + 10 = 30, box 30 x 36 with its centre 5.4 above the ear midpoint.
  ObjectDetection close_ears = MpPose(person, {148.5f, 60}, {151.5f, 60}, {135, 100}, {165, 100}, 0.9f);
  // Ears 40 apart: w = 44 * 1.1 = 48.4, h = 58.08, lifted by 8.712.
  ObjectDetection wide_ears = MpPose(person, {130, 60}, {170, 60}, {100, 100}, {200, 100}, 0.9f);
  ObjectDetection six = close_ears;
  six.keypoints.resize(6);
  six.keypoint_scores.resize(6);
  ObjectDetection unpaired = close_ears;
  unpaired.keypoint_scores.resize(5);
  ObjectDetection flat = close_ears;
  flat.box.height = 0;
  // A person half a pixel wide: s = 0.5, g / s = 6.6, so w = 3.63 and
  // h = 4.356 lift the centre by 0.6534; the clamp leaves s x s.
  ObjectDetection thin = close_ears;
  thin.box.width = 0.5;
  const std::vector<LandmarkCase> cases = {
      {"close ears use the shoulders", close_ears, true, {150 - 15, 60 - 5.4 - 18, 30, 36}},
      {"wide ears", wide_ears, true, {150 - 24.2, 60 - 8.712 - 29.04, 48.4, 58.08}},
      {"six keypoints", six, false, {}},
      {"scores not paired", unpaired, false, {}},
      {"box without area", flat, false, {}},
      {"box half a pixel wide", thin, true, {150 - 0.25, 60 - 0.6534 - 0.25, 0.5, 0.5}},
  };
  for (const LandmarkCase& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Rect2d out(-1, -1, -1, -1);
    EXPECT_EQ(p.GetHeadBoxFromLandmarks(c.det, out), c.ok);
    mttest::ExpectBox(out, c.ok ? c.want : cv::Rect2d(-1, -1, -1, -1));
  }
  // The confirmation needs seven scores averaging above 0.5.
  EXPECT_TRUE(p.CheckHeadFromLandmarks(close_ears));
  EXPECT_FALSE(p.CheckHeadFromLandmarks(six));
  EXPECT_FALSE(p.CheckHeadFromLandmarks(MpPose(person, {0, 0}, {1, 1}, {2, 2}, {3, 3}, 0.5f)));
  // The same through a track, whose stored scores may be short.
  p.person_mot_->active_tracks_ = {MpTrack(1, close_ears), MpTrack(2, six)};
  EXPECT_TRUE(p.CheckHeadFromLandmarks(1));
  EXPECT_FALSE(p.CheckHeadFromLandmarks(2));
  cv::Rect2d out;
  EXPECT_FALSE(p.GetHeadBoxFromLandmarks(2, out));
  EXPECT_FALSE(p.GetHeadBoxFromLandmarks(3, out));
}

TEST_F(QuietMultiPlane, HeadRecordClampsToThePersonAndRestartsAfterALoss) {
  TrackPtr person = MpTrack(1, MpDet("person", 0.9f, {0, 0, 200, 400}));
  TvkMultiPlaneTracker::HeadInfo info(person, TvkMultiPlaneTracker::HeadInfo::kMidCount, {95, 95, 10, 10}, 1.0f);
  EXPECT_TRUE(info.visible);
  mttest::ExpectBox(info.measured_box, {95, 95, 10, 10});
  info.UpdateHeadBox({95, 95, 10, 10}, vxa::kTrackingTracked, true);
  mttest::ExpectBox(info.measured_box, {90, 88, 20, 24});  // 0.1 and 0.12 of the width, same centre
  info.status = vxa::kTrackingLost;
  info.UpdateHeadBox({300, 300, 40, 40}, vxa::kTrackingTracked, false);
  mttest::ExpectBox(info.smooth_box, info.measured_box);  // restarted, not a blend with the old box
  EXPECT_EQ(info.status, vxa::kTrackingLost);
  info.UpdateHeadBox({100, 100, 40, 40}, vxa::kTrackingTracked, true);
  mttest::ExpectBox(info.smooth_box, {100, 100, 40, 40});  // restarted again, then stored
  EXPECT_EQ(info.status, vxa::kTrackingTracked);
  info.UpdateHeadBox({300, 300, 40, 40}, vxa::kTrackingTracked, true);
  EXPECT_GT(info.smooth_box.x, 100);  // now corrected: between the two
  EXPECT_LT(info.smooth_box.x, 300);
  // Unsure and ended leave the filter alone: a record that went through
  // them corrects its next box exactly as one that did not. Lost predicts
  // a step, which weighs the next box more.
  auto corrected_after = [&](int between) {
    TvkMultiPlaneTracker::HeadInfo r(person, TvkMultiPlaneTracker::HeadInfo::kMidCount, {95, 95, 30, 30}, 1.0f);
    r.UpdateHeadBox({95, 95, 30, 30}, vxa::kTrackingTracked, true);
    r.UpdateHeadBox({105, 95, 30, 30}, vxa::kTrackingTracked, true);
    const cv::Rect2d before = r.smooth_box;
    if (between >= 0) {
      r.UpdateHeadBox({0, 0, 40, 40}, static_cast<vxa::TrackingPublicStatus>(between), false);
      if (between != vxa::kTrackingLost) mttest::ExpectBox(r.smooth_box, before);
      mttest::ExpectBox(r.measured_box, {0, 0, 40, 40});
    }
    r.UpdateHeadBox({150, 95, 30, 30}, vxa::kTrackingTracked, true);
    return r.smooth_box.x;
  };
  const double plain = corrected_after(-1);
  EXPECT_EQ(corrected_after(vxa::kTrackingUnsure), plain);
  EXPECT_EQ(corrected_after(vxa::kTrackingEnded), plain);
  EXPECT_GT(corrected_after(vxa::kTrackingLost), plain);
}

TEST_F(QuietMultiPlane, DetectionModeMatchesOnlyBelowTheBound) {
  struct Case {
    const char* name;
    cv::Rect2d det;
    bool matched;
  };
  // Record box (0, 0, 100, 100).
  const std::vector<Case> cases = {
      {"IOU 0.15 alone scores 2.15", {0, 0, 15, 100}, true},
      {"IOU 0.05 with IOA 0.8 scores 1.85", {0, 0, 5, 100}, false},
      {"far away", {300, 200, 50, 50}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Processor p;
    p.frame_count_ = 40;
    TrackPtr t = MpTrack(1, MpDet("person", 0.9f, {0, 0, 100, 300}));
    p.person_mot_->active_tracks_ = {t};
    p.target_ids_->insert(1);
    auto& info = p.head_infos_->emplace(1, TvkMultiPlaneTracker::HeadInfo(t, 5, {0, 0, 100, 100}, 1.0f))
                     .first->second;
    info.last_match_frame = 10;
    p.head_detections_ = {MpDet("head", 0.9f, c.det)};
    p.UpdateTrackedBoxes(frame_, false);
    EXPECT_EQ(info.frames_since_match, c.matched ? 0 : 30);
    EXPECT_EQ(info.last_match_frame, c.matched ? 40 : 10);
    ASSERT_EQ(p.GetTrackedBoxes().size(), 1u);
    const TrackedBox& b = p.GetTrackedBoxes()[0];
    EXPECT_TRUE(b.is_target && b.is_valid);
    EXPECT_EQ(b.status, vxa::kTrackingTracked);
  }
}

// In detection mode a lost target track is published as lost and still a
// target within the lost limit; one lost for long is lost but no target.
TEST_F(QuietMultiPlane, DetectionModePublishesLostTracks) {
  Processor p;
  p.config_->target_lost_limit_ = 2;
  p.frame_count_ = 40;
  TrackPtr a = MpTrack(1, MpDet("person", 0.9f, {0, 0, 100, 300}));
  TrackPtr b = MpTrack(2, MpDet("person", 0.9f, {300, 0, 100, 300}));
  p.target_ids_->insert({1, 2});
  p.head_infos_->emplace(1, TvkMultiPlaneTracker::HeadInfo(a, 5, {0, 0, 100, 100}, 1.0f));
  p.head_infos_->emplace(2, TvkMultiPlaneTracker::HeadInfo(b, 5, {300, 0, 100, 100}, 1.0f));
  a->state_ = 2;
  a->lost_cnt_ = 2;
  b->state_ = 3;
  p.person_mot_->active_tracks_ = {};
  p.person_mot_->lost_tracks_ = {a, b};
  p.UpdateTrackedBoxes(frame_, false);
  ASSERT_EQ(p.GetTrackedBoxes().size(), 2u);
  for (const TrackedBox& e : p.GetTrackedBoxes()) {
    SCOPED_TRACE(e.track_id);
    EXPECT_EQ(e.status, vxa::kTrackingLost);
    EXPECT_EQ(e.is_target, e.track_id == 1);
    EXPECT_FALSE(e.head_visible);
  }
  a->lost_cnt_ = 3;
  p.UpdateTrackedBoxes(frame_, false);
  ASSERT_EQ(p.GetTrackedBoxes().size(), 2u);
  EXPECT_FALSE(p.GetTrackedBoxes()[0].is_target);
}

// A landmark head that moves by less than a fifth of its size, down or
// across, leaves the measured head where it was; a larger move takes the
// head along.
TEST_F(QuietMultiPlane, LandmarkHeadsMoveOnlyBeyondAFifthOfTheirSize) {
  for (const bool across : {false, true}) {
    SCOPED_TRACE(across ? "across" : "down");
    Processor p;
    const cv::Rect2d person(100, 50, 100, 300);
    auto posed = [&](double shift) {
      const float dx = across ? static_cast<float>(shift) : 0.f, dy = across ? 0.f : static_cast<float>(shift);
      return MpTrack(1, MpPose({person.x + dx, person.y + dy, person.width, person.height}, {130 + dx, 80 + dy},
                               {170 + dx, 80 + dy}, {100 + dx, 130 + dy}, {200 + dx, 130 + dy}, 0.9f));
    };
    p.person_mot_->active_tracks_ = {posed(0)};
    p.target_ids_->insert(1);
    p.UpdateTrackedBoxes(frame_, true);
    ASSERT_EQ(p.head_infos_->size(), 1u);
    const cv::Rect2d start = p.head_infos_->at(1).measured_box;
    cv::Rect2d h;
    ASSERT_TRUE(p.GetHeadBoxFromLandmarks(1, h));
    const double side = across ? h.width : h.height;
    ASSERT_GT(side, 10.0);
    struct Step {
      double shift;
      bool moves;
    };
    for (const Step& st : {Step{0.1 * side, false}, Step{0.5 * side, true}}) {
      SCOPED_TRACE(st.shift);
      p.person_mot_->active_tracks_ = {posed(st.shift)};
      p.UpdateTrackedBoxes(frame_, true);
      const cv::Rect2d m = p.head_infos_->at(1).measured_box;
      const double moved = st.moves ? st.shift : 0.0;
      // Landmarks are floats.
      EXPECT_NEAR(m.x + m.width / 2, start.x + start.width / 2 + (across ? moved : 0.0), 1e-4);
      EXPECT_NEAR(m.y + m.height / 2, start.y + start.height / 2 + (across ? 0.0 : moved), 1e-4);
    }
  }
}

TEST_F(QuietMultiPlane, LandmarkModeFollowsPersonsThroughLossAndEnd) {
  Processor p;
  p.config_->target_lost_limit_ = 2;
  const cv::Rect2d person(100, 50, 100, 300);
  ObjectDetection sure = MpPose(person, {130, 80}, {170, 80}, {100, 130}, {200, 130}, 0.9f);
  ObjectDetection unsure = sure;
  unsure.keypoint_scores.assign(7, 0.1f);
  TrackPtr a = MpTrack(1, sure);
  TrackPtr b = MpTrack(2, MpPose({400, 50, 100, 300}, {430, 80}, {470, 80}, {400, 130}, {500, 130}, 0.9f));
  p.person_mot_->active_tracks_ = {a, b};
  p.target_ids_->insert({1, 2});
  p.lead_id_ = 2;
  p.UpdateTrackedBoxes(frame_, true);
  ASSERT_EQ(p.head_infos_->size(), 2u);
  ASSERT_EQ(p.GetTrackedBoxes().size(), 2u);
  cv::Rect2d landmark_head;
  ASSERT_TRUE(p.GetHeadBoxFromLandmarks(1, landmark_head));
  mttest::ExpectBox(p.GetTrackedBoxes()[0].framing_box, landmark_head);
  EXPECT_TRUE(p.GetTrackedBoxes()[1].is_lead);

  // Visibility: one unconfirmed frame takes the counter from 5 to 6 and
  // hides the head; four confirmed frames bring it back only at 2.
  a->boxes_.back().feature_values.assign(7, 0.1f);
  p.UpdateTrackedBoxes(frame_, true);
  EXPECT_EQ(p.head_infos_->at(1).landmark_miss_count, 6);
  EXPECT_FALSE(p.GetTrackedBoxes()[0].head_visible);
  EXPECT_FALSE(p.GetTrackedBoxes()[0].is_valid);
  mttest::ExpectBox(p.GetTrackedBoxes()[0].focus_box, person);  // the person while the head is hidden
  a->boxes_.back().feature_values.assign(7, 0.9f);
  const std::vector<bool> want_visible = {false, false, false, true};
  for (bool v : want_visible) {
    p.UpdateTrackedBoxes(frame_, true);
    EXPECT_EQ(p.head_infos_->at(1).visible, v);
  }
  EXPECT_EQ(p.head_infos_->at(1).landmark_miss_count, 2);

  // Lost within the limit is still a target; beyond it not; an ended track
  // is reported ended. The lead stays valid whatever its head does.
  a->state_ = 2;
  a->lost_cnt_ = 2;
  b->state_ = 4;
  p.person_mot_->active_tracks_ = {};
  p.person_mot_->lost_tracks_ = {a};
  p.person_mot_->finished_tracks_ = {b};
  p.UpdateTrackedBoxes(frame_, true);
  ASSERT_EQ(p.GetTrackedBoxes().size(), 2u);
  EXPECT_EQ(p.GetTrackedBoxes()[0].status, vxa::kTrackingLost);
  EXPECT_TRUE(p.GetTrackedBoxes()[0].is_target);
  EXPECT_EQ(p.GetTrackedBoxes()[1].status, vxa::kTrackingEnded);
  EXPECT_FALSE(p.GetTrackedBoxes()[1].is_target);
  EXPECT_TRUE(p.GetTrackedBoxes()[1].is_valid);
  EXPECT_EQ(p.head_infos_->at(1).status, vxa::kTrackingLost);
  a->lost_cnt_ = 3;
  p.UpdateTrackedBoxes(frame_, true);
  EXPECT_FALSE(p.GetTrackedBoxes()[0].is_target);
}

TEST_F(QuietMultiPlane, APersonWithoutLandmarksGetsAHeadRecordOnlyOnceItHasThem) {
  Processor p;
  const cv::Rect2d person(100, 50, 100, 300);
  TrackPtr t = MpTrack(1, MpDet("person", 0.9f, person));
  p.person_mot_->active_tracks_ = {t};
  p.target_ids_->insert(1);
  p.UpdateTrackedBoxes(frame_, true);
  EXPECT_TRUE(p.head_infos_->empty());
  ASSERT_EQ(p.GetTrackedBoxes().size(), 1u);
  EXPECT_FALSE(p.GetTrackedBoxes()[0].is_valid);
  mttest::ExpectBox(p.GetTrackedBoxes()[0].focus_box, person);

  const ObjectDetection pose = MpPose(person, {130, 80}, {170, 80}, {100, 130}, {200, 130}, 0.9f);
  t->boxes_.back().landmarks = pose.keypoints;
  t->boxes_.back().feature_values = pose.keypoint_scores;
  for (int i = 0; i < 3; ++i) p.UpdateTrackedBoxes(frame_, true);
  ASSERT_EQ(p.head_infos_->size(), 1u);
  const cv::Rect2d h = p.GetTrackedBoxes()[0].head_box;
  EXPECT_TRUE(std::isfinite(h.x) && std::isfinite(h.width) && h.width > 0);
  EXPECT_TRUE(p.GetTrackedBoxes()[0].is_valid);
}

TEST_F(QuietMultiPlane, WatchRefreshesTheLongestUnmatchedTargetHead) {
  Processor p;
  p.frame_count_ = 50;
  const int frames[] = {4, 9, 2};
  for (int id = 1; id <= 3; ++id) {
    const float x = 100.0f * id;
    TrackPtr t = MpTrack(id, MpPose({x, 50, 80, 240}, {x + 20, 80}, {x + 60, 80}, {x, 130}, {x + 80, 130}, 0.9f));
    p.person_mot_->active_tracks_.push_back(t);
    p.target_ids_->insert(id);
    auto& info = p.head_infos_->emplace(id, TvkMultiPlaneTracker::HeadInfo(t, 5, {x + 20, 60, 40, 40}, 1.0f))
                     .first->second;
    info.frames_since_match = frames[id - 1];
  }
  cv::Rect2d head2;
  ASSERT_TRUE(p.GetHeadBoxFromLandmarks(2, head2));
  const cv::Point2d c2(head2.x + head2.width / 2, head2.y + head2.height / 2);
  // Two detections holding the landmark centre: the later one is taken
  // whatever its overlap. Boxes are in crop coordinates.
  const double ox = std::max(0.0, std::nearbyint(c2.x - 80)), oy = std::max(0.0, std::nearbyint(c2.y - 80));
  p.light->answer = {MpDet("head", 0.9f, {head2.x - ox, head2.y - oy, head2.width, head2.height}),
                     MpDet("head", 0.2f, {c2.x - 2 - ox, c2.y - 2 - oy, 40, 40})};
  p.WatchHeadBoxDetections(frame_);
  EXPECT_EQ(p.light->calls, 1);
  EXPECT_EQ(p.light->seen.width, static_cast<int>(std::nearbyint(c2.x + 80) - ox));
  EXPECT_EQ(p.head_infos_->at(2).frames_since_match, 0);
  EXPECT_EQ(p.head_infos_->at(2).last_match_frame, 50);
  EXPECT_EQ(p.head_infos_->at(1).frames_since_match, 4);
  EXPECT_EQ(p.head_infos_->at(3).frames_since_match, 2);
  EXPECT_NEAR(p.head_infos_->at(2).measured_box.x, c2.x - 2, 1e-6);

  // Next: record 1 (4) is the longest unmatched; a crop without any
  // detection still marks it watched.
  p.light->answer.clear();
  p.WatchHeadBoxDetections(frame_);
  EXPECT_EQ(p.head_infos_->at(1).frames_since_match, 0);
  EXPECT_EQ(p.head_infos_->at(3).frames_since_match, 2);
  // A record that is not a target is never watched; a failed detector
  // leaves the record as it was.
  p.target_ids_->erase(3);
  p.WatchHeadBoxDetections(frame_);
  EXPECT_EQ(p.light->calls, 2);
  p.target_ids_->insert(3);
  p.light->rc = 2;
  crv::testing::LogCapture log;
  vxa::SetLogLevel(vxa::kVxaLogError);
  p.WatchHeadBoxDetections(frame_);
  EXPECT_EQ(p.head_infos_->at(3).frames_since_match, 2);
  EXPECT_TRUE(log.ContainsError("Tvk2HeadTracker::CreateHeadBox Detect failed"));
  EXPECT_TRUE(log.ContainsError("TvkMultiPlaneProcessor::WatchHeadBoxDetections get roi head detection failed."));
}

TEST_F(QuietMultiPlane, WatchIgnoresADetectionAtTheOverlapBound) {
  Processor p;
  TrackPtr t = MpTrack(1, MpPose({100, 50, 80, 240}, {120, 80}, {160, 80}, {100, 130}, {180, 130}, 0.9f));
  auto& info = p.WatchedAlone(t);
  cv::Rect2d h;
  ASSERT_TRUE(p.GetHeadBoxFromLandmarks(1, h));
  // Same height, shifted right so that the IOU is 0.3 (overlap 0.3 / 1.3 of
  // the width... solved: shift = w * (1 - 2 * 0.3 / 1.3)) and the centre
  // lies outside.
  const double shift = h.width * (1.0 - 0.6 / 1.3);
  const cv::Rect2d far(h.x + shift, h.y, h.width, h.height);
  ASSERT_NEAR(cv::Rect2d(far & h).area() / (2 * h.area() - cv::Rect2d(far & h).area()), 0.3, 1e-9);
  const double ox = std::max(0.0, std::nearbyint(h.x + h.width / 2 - 80));
  const double oy = std::max(0.0, std::nearbyint(h.y + h.height / 2 - 80));
  p.light->answer = {MpDet("head", 0.9f, {far.x - ox, far.y - oy, far.width, far.height})};
  p.WatchHeadBoxDetections(frame_);
  EXPECT_EQ(info.frames_since_match, 0);
  mttest::ExpectBox(info.measured_box, {0, 0, 30, 30});  // not taken
}

// A person low in the frame: the crop starts below the top and right of the
// left edge, and the detections found in it are moved back by both.
TEST_F(QuietMultiPlane, WatchMovesCropDetectionsBackIntoTheFrame) {
  Processor p;
  TrackPtr t = MpTrack(1, MpPose({200, 150, 80, 200}, {220, 180}, {260, 180}, {200, 230}, {280, 230}, 0.9f));
  auto& info = p.WatchedAlone(t);
  cv::Rect2d h;
  ASSERT_TRUE(p.GetHeadBoxFromLandmarks(1, h));
  const double ox = std::nearbyint(h.x + h.width / 2 - 80), oy = std::nearbyint(h.y + h.height / 2 - 80);
  ASSERT_GT(ox, 0.0);
  ASSERT_GT(oy, 0.0);
  p.light->answer = {MpDet("head", 0.9f, {h.x - ox, h.y - oy, h.width, h.height})};
  p.WatchHeadBoxDetections(frame_);
  EXPECT_EQ(p.light->seen, cv::Size(160, 160));
  EXPECT_EQ(info.frames_since_match, 0);
  mttest::ExpectBox(info.measured_box, h, 1e-6);
}

// Of two detections above the overlap bound, neither holding the centre,
// the one overlapping most is taken, even when the other comes later.
TEST_F(QuietMultiPlane, WatchTakesTheDetectionOverlappingMost) {
  Processor p;
  TrackPtr t = MpTrack(1, MpPose({100, 50, 80, 240}, {120, 80}, {160, 80}, {100, 130}, {180, 130}, 0.9f));
  auto& info = p.WatchedAlone(t);
  cv::Rect2d h;
  ASSERT_TRUE(p.GetHeadBoxFromLandmarks(1, h));
  // Shifted by just over half a width: IOU (1 - s) / (1 + s), about 0.32
  // to the right and 0.31 to the left; the centre lies outside both.
  const cv::Rect2d right(h.x + 0.51 * h.width, h.y, h.width, h.height);
  const cv::Rect2d left(h.x - 0.53 * h.width, h.y, h.width, h.height);
  const double ox = std::max(0.0, std::nearbyint(h.x + h.width / 2 - 80));
  const double oy = std::max(0.0, std::nearbyint(h.y + h.height / 2 - 80));
  p.light->answer = {MpDet("head", 0.9f, {right.x - ox, right.y - oy, right.width, right.height}),
                     MpDet("head", 0.9f, {left.x - ox, left.y - oy, left.width, left.height})};
  p.WatchHeadBoxDetections(frame_);
  EXPECT_EQ(info.frames_since_match, 0);
  EXPECT_NEAR(info.measured_box.x + info.measured_box.width / 2, right.x + right.width / 2, 1e-6);
}

// Without a target set nothing is watched; a person whose box has no size
// gives an empty crop, which fails like the detector and leaves the record
// waiting.
TEST_F(QuietMultiPlane, WatchNeedsATargetSetAndACropWithSomethingInIt) {
  Processor p;
  TrackPtr t = MpTrack(1, MpPose({100, 50, 80, 240}, {120, 80}, {160, 80}, {100, 130}, {180, 130}, 0.9f));
  auto& info = p.WatchedAlone(t);
  p.target_ids_.reset();
  p.WatchHeadBoxDetections(frame_);
  EXPECT_EQ(p.light->calls, 0);
  EXPECT_EQ(info.frames_since_match, 5);

  Processor q;
  TrackPtr flat = MpTrack(1, MpPose({100, 50, 80, 240}, {120, 80}, {160, 80}, {100, 130}, {180, 130}, 0.9f));
  flat->boxes_.back().rect.width = 0;
  auto& waiting = q.WatchedAlone(flat);
  ASSERT_TRUE(q.CheckHeadFromLandmarks(1));
  q.light->answer = {MpDet("head", 0.9f, {0, 0, 40, 40})};
  q.WatchHeadBoxDetections(frame_);
  EXPECT_EQ(q.light->calls, 0);
  EXPECT_EQ(waiting.frames_since_match, 5);
  mttest::ExpectBox(waiting.measured_box, {0, 0, 30, 30});
}

// The track lookup also finds lost, long-lost and finished tracks; only an
// active track's head is watched. The others keep their records waiting,
// though their landmarks still confirm the head.
TEST_F(QuietMultiPlane, WatchTakesOnlyActiveTracks) {
  struct Case {
    const char* list;
    int state;
    bool watched;
  };
  for (const Case& c : {Case{"active", 1, true}, Case{"lost", 2, false}, Case{"lost long", 3, false},
                        Case{"finished", 4, false}}) {
    SCOPED_TRACE(c.list);
    Processor p;
    TrackPtr t = MpTrack(1, MpPose({100, 50, 80, 240}, {120, 80}, {160, 80}, {100, 130}, {180, 130}, 0.9f), c.state);
    auto& info = p.WatchedAlone(t);
    auto& mot = *p.person_mot_;
    mot.active_tracks_.clear();
    if (c.state == 1) mot.active_tracks_ = {t};
    if (c.state == 2) mot.lost_tracks_ = {t};
    if (c.state == 3) mot.lost_long_time_tracks_ = {t};
    if (c.state == 4) mot.finished_tracks_ = {t};
    ASSERT_TRUE(p.CheckHeadFromLandmarks(1));
    cv::Rect2d h;
    ASSERT_TRUE(p.GetHeadBoxFromLandmarks(1, h));
    const double ox = std::max(0.0, std::nearbyint(h.x + h.width / 2 - 80));
    const double oy = std::max(0.0, std::nearbyint(h.y + h.height / 2 - 80));
    p.light->answer = {MpDet("head", 0.9f, {h.x - ox, h.y - oy, h.width, h.height})};
    p.WatchHeadBoxDetections(frame_);
    EXPECT_EQ(p.light->calls, c.watched ? 1 : 0);
    EXPECT_EQ(info.frames_since_match, c.watched ? 0 : 5);
    if (c.watched)
      mttest::ExpectBox(info.measured_box, h, 1e-6);
    else
      mttest::ExpectBox(info.measured_box, {0, 0, 30, 30});
  }
}

TEST_F(QuietMultiPlane, PointSuppressionAndAdaptedRegion) {
  std::vector<int> kept = {42};
  TvkMultiPlaneProcessor::NMSPoints({{0, 0}, {10, 0}, {30, 0}}, {0.9f, 0.8f, 0.7f}, 0.0f, 16.0f, kept);
  EXPECT_EQ(kept, (std::vector<int>{42, 0, 2}));
  kept.clear();
  TvkMultiPlaneProcessor::NMSPoints({{0, 0}, {100, 0}}, {0.9f}, 0.0f, 16.0f, kept);  // a point without a score
  EXPECT_EQ(kept, (std::vector<int>{0}));

  Processor p;
  cv::Mat img(480, 640, CV_8UC1);
  mttest::ExpectBox(p.GetAdaptRoI(img, {630, 240}, {100, 100}), {539, 190, 100, 100});
  mttest::ExpectBox(p.GetAdaptRoI(img, {10, 10}, {100, 100}), {0, 0, 100, 100});
  // A right or bottom end exactly at the image's edge moves one pixel in.
  mttest::ExpectBox(p.GetAdaptRoI(img, {590, 240}, {100, 100}), {539, 190, 100, 100});
  mttest::ExpectBox(p.GetAdaptRoI(img, {320, 430}, {100, 100}), {270, 379, 100, 100});
  mttest::ExpectBox(p.GetAdaptRoI(img, {589, 429}, {100, 100}), {539, 379, 100, 100});
}

TEST_F(QuietMultiPlane, ConfigurationsAreCheckedBeforeTheyAreShared) {
  Processor p;
  auto good = std::make_shared<cfgtest::Sealed<vxa::TvkMultiPersonTrackerConfig>>();
  good->target_lost_limit_ = 11;
  ASSERT_TRUE(p.SetConfig(good));
  EXPECT_EQ(p.GetConfig(), good);
  auto bad_engine = std::make_shared<cfgtest::Sealed<vxa::TvkMultiPersonTrackerConfig>>(*good);
  bad_engine->light_head_det_engine_ = 7;
  auto bad_task = std::make_shared<cfgtest::Sealed<vxa::TvkMultiPersonTrackerConfig>>(*good);
  bad_task->reid_task_name_ = "huge";
  EXPECT_FALSE(p.SetConfig(bad_engine));
  EXPECT_FALSE(p.SetConfig(bad_task));
  EXPECT_FALSE(p.SetConfig(nullptr));
  EXPECT_EQ(p.GetConfig(), good);

  EXPECT_EQ(p.SetParameter("/any/config.json", "/models"), 5);
  EXPECT_EQ(TvkMultiPlaneTracker::AsMultiPersonConfig(*good), good.get());
  // Another tracker's configuration answering the family's id is still not
  // read as this family's.
  vxa::PanoPersonDeepDetTrackerConfig other(1);
  other.config_id = 26;
  EXPECT_EQ(TvkMultiPlaneTracker::AsMultiPersonConfig(other), nullptr);
}

// The astronaut and her warmer, mirrored look-alike cross behind the pillar
// on the brick wall. Persons come from the known boxes with pixel noise,
// misses and false alarms, with pose landmarks either placed about the
// hand-marked head of the photograph or found by the trained pose network;
// heads from the known head boxes with noise and misses. Every fourth frame
// is a person step (landmark mode), the others head steps (detection mode).
// The head records must follow the right person: the published heads are
// scored against the true heads by the scipy oracle.
trktest::MotScore CrossingHeads(vxa::PoseEstimator* pose) {
  const std::vector<motscene::Person> people = {{0, 40, 100, 4.0, 0.0, 60, 0.05, 0, 120},
                                                {2, 560, 110, -4.0, 0.0, 62, 0.0, 0, 120}};
  const motscene::Scene scene = motscene::MakeScene(people, 120, 17);
  if (scene.images.size() != 120u) return {0, 0, 1e9, 1e9, 1e9};
  // The head (152, 14, 150, 176) of astronaut.png in the sprite cut at
  // (20, 20): (132, 0, 150, 170); mirrored in the look-alike's 300-wide cut.
  auto head_of = [&](int person, const cv::Rect2d& b) {
    const cv::Rect2d h = people[static_cast<size_t>(person)].sprite == 0 ? cv::Rect2d(132, 0, 150, 170)
                                                                         : cv::Rect2d(18, 0, 150, 170);
    const double s = b.width / 300.0;
    return cv::Rect2d(b.x + h.x * s, b.y + h.y * s, h.width * s, h.height * s);
  };
  std::vector<trktest::GtBox> head_truth;
  std::vector<std::vector<std::pair<int, cv::Rect2d>>> shown(120);
  for (const auto& g : scene.truth) {
    head_truth.push_back({g.frame, g.id, head_of(g.id, g.box)});
    shown[static_cast<size_t>(g.frame)].emplace_back(g.id, g.box);
  }
  std::mt19937 rng(3);
  std::normal_distribution<double> noise(0.0, 1.5);
  std::uniform_real_distribution<double> u(0.0, 1.0);

  Processor p;
  if (p.person_mot_->CreateTracker({}, p.person, std::make_shared<motscene::SceneReID>()) != 0) return {0, 0, 1e9, 1e9, 1e9};
  std::vector<trktest::GtBox> hyp;
  for (int f = 0; f < 120; ++f) {
    const cv::Mat& img = scene.images[static_cast<size_t>(f)];
    p.frame_count_ = f;
    if (f % 4 == 0) {
      std::vector<ObjectDetection> persons;
      for (const ObjectDetection& d : scene.detections[static_cast<size_t>(f)]) {
        ObjectDetection pd = d;
        if (pose != nullptr) {
          std::vector<vxa::PoseEstimationResult> points;
          if (pose->PoseEstimate(img, d.box, points) == 0) {
            for (const auto& q : points) {
              pd.keypoints.push_back(q.point);
              pd.keypoint_scores.push_back(q.score);
            }
          }
          persons.push_back(pd);
          continue;
        }
        for (const auto& [id, b] : shown[static_cast<size_t>(f)]) {
          if (vxa::BoxUtil::IOU(b, d.box) < 0.5) continue;
          const cv::Rect2d h = head_of(id, b);
          const float half = static_cast<float>(h.width / 1.21 / 2);
          // One draw a line, in the order the scene was first made in.
          const double dy = noise(rng);
          const double dx = noise(rng);
          const cv::Point2f c(static_cast<float>(h.x + h.width / 2 + dx),
                              static_cast<float>(h.y + h.height / 2 + 0.18 * h.width + dy));
          const float by = static_cast<float>(h.y + h.height + 8);
          pd = MpPose(d.box, c - cv::Point2f(half, 0), c + cv::Point2f(half, 0),
                      {static_cast<float>(h.x - 8), by}, {static_cast<float>(h.x + h.width + 8), by}, 0.9f);
        }
        persons.push_back(pd);
      }
      p.person_mot_->UpdatePersonWithFace(img, persons, {}, f);
      p.target_ids_->clear();
      for (const TrackPtr& t : p.person_mot_->GetActiveTracks()) p.target_ids_->insert(t->id_);
      p.UpdateTrackedBoxes(img, true);
    } else {
      p.head->answer.clear();
      for (const auto& [id, b] : shown[static_cast<size_t>(f)]) {
        if (u(rng) < 0.1) continue;
        const cv::Rect2d h = head_of(id, b);
        p.head->answer.push_back(MpDet("head", 0.8f, {h.x + noise(rng), h.y + noise(rng), h.width, h.height}));
      }
      if (u(rng) < 0.2) p.head->answer.push_back(MpDet("head", 0.6f, {600 * u(rng), 300 * u(rng), 25, 28}));
      if (!p.UpdateHeadDetection(img, 0.1f)) return {0, 0, 1e9, 1e9, 1e9};
      p.UpdateTrackedBoxes(img, false);
    }
    for (const TrackedBox& b : p.GetTrackedBoxes()) {
      if (b.status == vxa::kTrackingTracked && b.is_valid) hyp.push_back({f, b.track_id, b.head_box});
    }
  }
  const trktest::MotScore s = trktest::Score(head_truth, hyp);
  std::printf("heads (%s landmarks): %zu true, %zu published; MOTA %.3f IDF1 %.3f IDSW %.0f FN %.0f FP %.0f\n",
              pose ? "trained" : "placed", head_truth.size(), hyp.size(), s.mota, s.idf1, s.switches, s.misses,
              s.false_positives);
  return s;
}

TEST_F(QuietMultiPlane, HeadRecordsFollowPersonsAcrossACrossing) {
  const trktest::MotScore s = CrossingHeads(nullptr);
  EXPECT_GT(s.mota, 0.6);
  EXPECT_GT(s.idf1, 0.7);
  EXPECT_LE(s.switches, 1);
}

TEST_F(QuietMultiPlane, HeadRecordsFollowPersonsWithTheTrainedPoseNetwork) {
  const std::string models = veyra_models_test::ModelsFolder();
  ASSERT_TRUE(dtrtest::Exists(models + "/pose2d/5e1b7c90.mnn")) << "no installed pose network in " << models;
  vxa::PoseEstimatorConfig pose_config;
  pose_config.mnn_params.precision = 1;
  vxa::PoseEstimatorContext pose(models + "/pose2d/5e1b7c90.mnn", pose_config, vxa::kAIEngineMNN);
  ASSERT_EQ(pose.IsOpen(), 0);
  const trktest::MotScore s = CrossingHeads(&pose);
  EXPECT_GT(s.mota, 0.5);
  EXPECT_GT(s.idf1, 0.6);
  EXPECT_LE(s.switches, 1);
}

// The person step on the trained network's own answer: on a frame where
// both people stand apart and in full view, each is found among the kept
// detections, every one of which is a person at or above the threshold.
TEST_F(QuietMultiPlane, PersonStepKeepsTheTrainedDetectorsPersons) {
  const std::string path = veyra_models_test::ModelsFolder() + "/bc1f83c5.mnn";
  ASSERT_TRUE(dtrtest::Exists(path)) << "no installed person network in " << veyra_models_test::ModelsFolder();
  const std::vector<motscene::Person> people = {{0, 60, 40, 0.0, 0.0, 150, 0.0, 0, 1},
                                                {1, 420, 50, 0.0, 0.0, 140, 0.0, 0, 1}};
  const motscene::Scene scene = motscene::MakeScene(people, 1, 4);
  ASSERT_EQ(scene.images.size(), 1u) << "skimage photographs missing";
  ASSERT_EQ(scene.truth.size(), 2u);
  vxa::mmdet::MMDetectionConfig config(vxa::mmdet::kMMDetTaskPerson, vxa::mmdet::kRatio1x1, "bc1f83c5");
  config.detection_params.score_threshold = 0.05f;
  Processor p;
  p.person_detector_ = std::make_shared<vxa::mmdet::MMDetectionContext>(path, config, vxa::kAIEngineMNN, false);
  ASSERT_EQ(p.person_detector_->IsOpen(), 0);
  std::vector<ObjectDetection> persons;
  ASSERT_TRUE(p.GetPersonDetection(scene.images[0], persons, true));
  for (const ObjectDetection& d : persons) {
    EXPECT_EQ(d.label, "person");
    EXPECT_GE(d.score, 0.3f);
  }
  for (const auto& g : scene.truth) {
    double best = 0;
    for (const ObjectDetection& d : persons) best = std::max(best, vxa::BoxUtil::IOU(g.box, d.box));
    EXPECT_GT(best, 0.5) << "person " << g.id;
  }
}

}  // namespace
