// The no-lead multi-person tracker: its start and lost states, the counting
// of head tracks into the published list, the union that frames them, the
// person step's point suppression, the head crop around the last people,
// the landmark heads matched to head tracks, its refusals, and made scenes
// of real photographs (people crossing, occluding and leaving the view)
// scored with CLEAR MOT accuracy and IDF1 by the scipy oracle, with the
// framing box held against the union of the true heads.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <opencv2/core.hpp>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "config_file_support.h"
#include "detection_tracker_test_support.h"
#include "detector/mmdetection/mmdetection_context.h"
#include "llog/log_capture.h"
#include "models_folder.h"
#include "mot_scene.h"
#include "pose_estimator/2d/pose_estimator_context.h"
#include "scoped_log_level.h"
#include "trackerv2/box_util.h"
#include "trackerv2/controller/longtermtracker/box_kalman_filter.h"
#include "trackerv2/controller/multitracker/tvk_head_mot.h"
#include "trackerv2/controller/multitracker/tvk_nolead_multiperson_tracker.h"
#include "trackerv2/tracker_config.h"
#include "util/vxa_log.h"
#include "multitarget_test_support.h"

namespace {

using vxa::HeadTrackSequence;
using vxa::ObjectDetection;
using vxa::TrackedBox;
using vxa::TvkNoLeadMultiPersonTracker;

// A single-class head model answers its class 0 under the label "head".
ObjectDetection NlDet(const std::string& label, float score, const cv::Rect2d& box) {
  ObjectDetection d;
  d.label = label;
  d.class_id = 0;
  d.score = score;
  d.box = box;
  return d;
}

// A person whose seven head-and-shoulder landmarks put the landmark head box
// about `head`'s centre at its width (ears 1 / 1.21 of the width apart,
// 0.18 of the width below the centre), all scored `score`.
ObjectDetection NlPosed(const cv::Rect2d& person, const cv::Rect2d& head, float score = 0.9f,
                        cv::Point2f jitter = {0, 0}) {
  ObjectDetection d = NlDet("person", score, person);
  const float half = static_cast<float>(head.width / 1.21 / 2);
  const cv::Point2f c(static_cast<float>(head.x + head.width / 2), static_cast<float>(head.y + head.height / 2 +
                                                                                      0.18 * head.width));
  const cv::Point2f mid = c + jitter;
  const float by = static_cast<float>(head.y + head.height + 8);
  d.keypoints = {mid,
                 mid,
                 mid,
                 mid - cv::Point2f(half, 0),
                 mid + cv::Point2f(half, 0),
                 {static_cast<float>(head.x - 8), by},
                 {static_cast<float>(head.x + head.width + 8), by}};
  d.keypoint_scores.assign(7, 0.9f);
  return d;
}

// Answers every Detect from a script (a fixed list or a function of the
// region of the full frame it was shown) and keeps that region.
class NlDetector : public vxa::Detector {
 public:
  int IsOpen() const override { return 0; }
  int Detect(const cv::Mat& image, std::vector<ObjectDetection>& out, bool) override {
    ++calls;
    cv::Size whole;
    cv::Point offset;
    image.locateROI(whole, offset);
    region = cv::Rect(offset, image.size());
    out = script ? script(region) : answer;
    return rc;
  }
  std::function<std::vector<ObjectDetection>(const cv::Rect&)> script;
  std::vector<ObjectDetection> answer;
  int rc = 0;
  int calls = 0;
  cv::Rect region;
};

// The tracker with the shared objects its owner hands over.
struct NlRig {
  NlRig() {
    config->lost_timeout_ = 100;
    config->use_box_smoothing_ = false;
    config->use_head_crop_ = false;
    t.SetConfig(config);
    t.head_mot_ = std::make_shared<vxa::TvkHeadMotWrapper>(mttest::FamilyHeadMotCfg());
    t.box_filter_ = filter;
    t.head_detector_ = head;
    t.person_detector_ = person;
  }
  std::shared_ptr<vxa::TvkMultiPersonTrackerConfig> config =
      std::make_shared<cfgtest::Sealed<vxa::TvkMultiPersonTrackerConfig>>();
  std::shared_ptr<mttest::RecordingFilter> filter = std::make_shared<mttest::RecordingFilter>(10.0f);
  std::shared_ptr<NlDetector> head = std::make_shared<NlDetector>();
  std::shared_ptr<NlDetector> person = std::make_shared<NlDetector>();
  TvkNoLeadMultiPersonTracker t;
};

class NlQuiet : public ::testing::Test {
 protected:
  trktest::ScopedLogLevel quiet_{vxa::kVxaLogWarning};
  cv::Mat frame_ = cv::Mat(360, 640, CV_8UC3, cv::Scalar(90, 90, 90));
};


bool NlHasArea(const cv::Rect2d& b) {
  return std::isfinite(b.x) && std::isfinite(b.y) && std::isfinite(b.width) && std::isfinite(b.height) &&
         b.width > 0 && b.height > 0;
}

TEST_F(NlQuiet, InitTakesOnlyPersonsAndStartsOnTheCentredBox) {
  NlRig r;
  r.config->use_box_smoothing_ = true;
  // A head track from before Init stays in the head tracker.
  for (int f = 0; f < 6; ++f) r.t.head_mot_->Update({NlDet("head", 0.9f, {100, 100, 30, 36})}, f);
  ASSERT_EQ(r.t.head_mot_->GetActiveTracks().size(), 1u);
  const int id = r.t.head_mot_->GetActiveTracks()[0]->track_id_;
  r.t.frame_count_ = 9;
  r.t.status_ = 3;
  r.t.lead_id_ = 4;
  r.t.active_counts_[42] = 7;
  r.t.target_position_ = {1, 2, 3, 4};
  r.t.person_detections_ = {NlDet("person", 0.9f, {50, 40, 60, 150})};
  r.t.head_detections_ = {NlDet("head", 0.9f, {60, 40, 30, 36})};
  const cv::Mat odd(481, 641, CV_8UC3, cv::Scalar(0));
  vxa::SetLogLevel(vxa::kVxaLogError);
  for (const char* label : {"head", "car", ""}) {
    SCOPED_TRACE(label);
    crv::testing::LogCapture log;
    EXPECT_EQ(r.t.Init(odd, 500, {10, 10, 50, 50}, label), 1);
    EXPECT_TRUE(log.ContainsError("TvkNoLeadMultiPersonTracker:Init match target class failed"));
    EXPECT_EQ(r.t.frame_count_, 9);
    EXPECT_EQ(r.t.status_, 3);
    EXPECT_EQ(r.t.lead_id_, 4);
    EXPECT_EQ(r.t.person_detections_.size(), 1u);
    EXPECT_EQ(r.t.head_detections_.size(), 1u);
    EXPECT_EQ(r.t.active_counts_.size(), 1u);
    mttest::ExpectBox(r.t.GetTargetPosition(), {1, 2, 3, 4});
    EXPECT_TRUE(r.filter->inits.empty());
  }
  // The box is not used: an empty one is as good as any.
  EXPECT_EQ(r.t.Init(odd, 500, {}, "person"), 0);
  // A quarter of 641 x 481 about (320, 240), in single precision.
  const cv::Rect2d centred(320 - 641 / 8.0, 240 - 481 / 8.0, 641 / 4.0, 481 / 4.0);
  ASSERT_EQ(r.filter->inits.size(), 1u);
  mttest::ExpectBox(r.filter->inits[0], centred);
  mttest::ExpectBox(r.t.GetTargetPosition(), centred);
  EXPECT_TRUE(r.t.GetTrackedBoxes().empty());
  EXPECT_EQ(r.t.frame_count_, 0);
  EXPECT_EQ(r.t.lead_id_, -1);
  EXPECT_TRUE(r.t.person_detections_.empty());
  EXPECT_TRUE(r.t.head_detections_.empty());
  EXPECT_EQ(r.t.status_, 0);
  EXPECT_EQ(r.t.current_timestamp_, 500);
  EXPECT_EQ(r.t.last_seen_timestamp_, 500);
  // Old counts are gone; the existing track has been counted once.
  ASSERT_EQ(r.t.active_counts_.size(), 1u);
  EXPECT_EQ(r.t.active_counts_.at(id), 1);
}

// Nobody in view, then one person coming in and going again: lost (3) for
// at most the timeout, long lost (2) after it; the centred box meanwhile,
// and the smoothing filter is never given the empty union of nobody.
TEST_F(NlQuiet, NobodyInViewIsLostThenLongLostAndTheFilterOnlySeesHeads) {
  NlRig r;
  r.config->use_box_smoothing_ = true;
  r.config->lost_timeout_ = 100;
  ASSERT_EQ(r.t.Init(frame_, 1000, {}, "person"), 0);
  const cv::Rect2d centred(240, 135, 160, 90);
  crv::testing::LogCapture log;
  struct Step {
    long long timestamp;
    int result;
  };
  const std::vector<Step> empty_steps = {{1033, 3}, {1066, 3}, {1100, 3}, {1101, 2}, {1300, 2}};
  for (const Step& s : empty_steps) {
    EXPECT_EQ(r.t.Update(frame_, s.timestamp, {}), s.result) << s.timestamp;
    mttest::ExpectBox(r.t.GetTargetPosition(), centred);
  }
  // One detector per update: heads on odd frames, persons on even ones.
  EXPECT_EQ(r.head->calls, 3);
  EXPECT_EQ(r.person->calls, 2);
  EXPECT_TRUE(r.filter->updates.empty());

  // A person walks in: heads on odd frames, the same head from the pose
  // landmarks on even frames.
  cv::Rect2d head(300, 100, 40, 48);
  r.head->script = [&head](const cv::Rect&) { return std::vector<ObjectDetection>{NlDet("head", 0.8f, head)}; };
  r.person->script = [&head](const cv::Rect&) {
    return std::vector<ObjectDetection>{NlPosed({head.x - 30, head.y - 10, 100, 250}, head)};
  };
  long long ts = 1300;
  int first_tracked = -1;
  for (int k = 1; k <= 20; ++k) {
    head.x += 2;
    ts += 33;
    const int rc = r.t.Update(frame_, ts, {});
    if (first_tracked < 0 && rc == 0) first_tracked = k;
    if (first_tracked > 0) {
      EXPECT_EQ(rc, 0) << k;
      const cv::Rect2d p = r.t.GetTargetPosition();
      EXPECT_GT(vxa::BoxUtil::IOU(p, head), 0.5) << k;
    }
  }
  // Six frames to start the head track, then five counted updates.
  EXPECT_EQ(first_tracked, 10);
  // Gone again: framed while its track misses (eight times), then lost
  // until the timeout has passed since the last counted head, not since
  // Init.
  r.head->script = nullptr;
  r.person->script = nullptr;
  std::vector<int> results;
  for (int k = 0; k < 14; ++k) {
    ts += 33;
    results.push_back(r.t.Update(frame_, ts, {}));
    if (results.back() != 0) mttest::ExpectBox(r.t.GetTargetPosition(), centred);
  }
  EXPECT_EQ(results, (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0, 3, 3, 3, 2, 2, 2}));
  for (const cv::Rect2d& b : r.filter->updates) EXPECT_TRUE(NlHasArea(b)) << b;
  EXPECT_FALSE(log.Contains("refused a box"));
}

// Two heads seen together until one stops being seen: a track seen on
// every update is counted once per update, a missed one twice, so the
// missed one is published first; once it has missed three times its second
// entry says so.
TEST(NlActiveCount, ATrackNoLongerLiveLosesACountBelowTheActiveFramesAndKeepsOneOfThem) {
  struct CountCase {
    int status, before;
    bool counted;
    int after;
    bool active;
  };
  const CountCase cases[] = {
      {HeadTrackSequence::kTracked, 4, true, 5, true},  {HeadTrackSequence::kMissed, 0, true, 1, false},
      {HeadTrackSequence::kFree, 3, true, 0, false},    {HeadTrackSequence::kFree, 5, true, 5, true},
      {HeadTrackSequence::kFinished, 4, true, 0, false}, {HeadTrackSequence::kFinished, 9, true, 9, true},
      {HeadTrackSequence::kTracked, 4, false, 4, false}, {HeadTrackSequence::kTracked, 5, false, 5, true},
  };
  for (const CountCase& c : cases) {
    vxa::TvkNoLeadMultiPersonTracker t;
    HeadTrackSequence track;
    track.track_id_ = 11;
    track.status_ = c.status;
    t.active_counts_[11] = c.before;
    EXPECT_EQ(t.CheckActiveTrack(&track, c.counted), c.active) << c.status << "/" << c.before;
    EXPECT_EQ(t.active_counts_.at(11), c.after) << c.status << "/" << c.before;
  }
  // Without an entry nothing is active, and asking without counting adds none.
  vxa::TvkNoLeadMultiPersonTracker fresh;
  HeadTrackSequence track;
  track.track_id_ = 3;
  EXPECT_FALSE(fresh.CheckActiveTrack(&track, false));
  EXPECT_TRUE(fresh.active_counts_.empty());
}

TEST_F(NlQuiet, HeadTracksAreCountedIntoThePublishedList) {
  NlRig r;
  const cv::Rect2d a(100, 50, 40, 40), b(300, 80, 40, 40);
  auto& mot = *r.t.head_mot_;
  for (int f = 0; f < 6; ++f) mot.Update({NlDet("head", 0.9f, a), NlDet("head", 0.9f, b)}, f);
  ASSERT_EQ(mot.GetActiveTracks().size(), 2u);
  const int ida = mot.GetActiveTracks()[0]->track_id_, idb = mot.GetActiveTracks()[1]->track_id_;
  struct Want {
    std::vector<int> ids;
    std::vector<bool> targets;
    std::vector<vxa::TrackingPublicStatus> status;
  };
  const vxa::TrackingPublicStatus ok = vxa::kTrackingTracked, lost = vxa::kTrackingLost;
  // After the update of frame 5 (both seen), then frames 6 to 9 (only a).
  const std::vector<Want> want = {
      {{}, {}, {}},
      {{}, {}, {}},
      {{idb}, {true}, {ok}},
      {{idb, idb}, {true, false}, {ok, lost}},
      {{ida, idb, idb}, {true, true, false}, {ok, ok, lost}},
  };
  for (size_t k = 0; k < want.size(); ++k) {
    SCOPED_TRACE(k);
    if (k > 0) mot.Update({NlDet("head", 0.9f, a)}, static_cast<int>(5 + k));
    r.t.UpdateTrackedBoxes(frame_, k % 2 == 0);
    const std::vector<TrackedBox>& got = r.t.GetTrackedBoxes();
    ASSERT_EQ(got.size(), want[k].ids.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].track_id, want[k].ids[i]);
      EXPECT_EQ(got[i].is_target, want[k].targets[i]);
      EXPECT_EQ(got[i].status, want[k].status[i]);
      EXPECT_EQ(got[i].label, "head");
      EXPECT_TRUE(got[i].is_valid && got[i].head_visible && !got[i].is_lead);
      mttest::ExpectBox(got[i].framing_box, got[i].track_id == ida ? a : b);
    }
  }
  // The union of every entry's measured head box, the lost one included.
  mttest::ExpectBox(r.t.GetMergeTrackedBox({640, 360}), {100, 50, 240, 70});
  mttest::ExpectBox(r.t.MergeTrackedBoxProcess({100, 50, 240, 70}), {100, 50, 240, 70});
  EXPECT_TRUE(r.filter->updates.empty());
  // A track that was released stays counted until the next Init.
  EXPECT_EQ(r.t.active_counts_.size(), 2u);
  ASSERT_EQ(r.t.Init(frame_, 0, {}, "person"), 0);
  EXPECT_EQ(r.t.active_counts_.at(ida), 1);
}

TEST_F(NlQuiet, PersonStepKeepsOnePersonPerHeadAndCopesWithShortKeypointLists) {
  NlRig r;
  auto posed_at = [](float x, float score) {
    ObjectDetection d = NlDet("person", score, {x - 40, 30, 80, 200});
    d.keypoints.assign(7, cv::Point2f(x, 60));
    d.keypoints[3] = {x - 12, 60};
    d.keypoints[4] = {x + 12, 60};
    d.keypoint_scores.assign(7, 0.9f);
    return d;
  };
  ObjectDetection bare = NlDet("person", 0.3f, {400, 0, 50, 100});
  ObjectDetection three = NlDet("person", 0.5f, {500, 0, 50, 100});
  three.keypoints.assign(3, cv::Point2f(525, 10));
  three.keypoint_scores.assign(3, 0.9f);
  // Ear midpoints 10 apart: the better stays; 30 apart: both.
  r.person->answer = {posed_at(100, 0.8f), posed_at(110, 0.9f), posed_at(140, 0.7f), NlDet("head", 0.9f, {0, 0, 9, 9}),
                      NlDet("person", 0.29f, {200, 0, 50, 100}), bare, three};
  std::vector<ObjectDetection> out;
  ASSERT_TRUE(r.t.GetPersonDetection(frame_, out, true));
  ASSERT_EQ(out.size(), 4u);
  const std::vector<double> xs = {70, 100, 400, 500};
  for (size_t i = 0; i < out.size(); ++i) EXPECT_DOUBLE_EQ(out[i].box.x, xs[i]) << i;
  // Neither the short-listed persons nor a virtual head made from them.
  r.t.UpdateVirtualHeadDetection(frame_);
  EXPECT_EQ(r.t.person_detections_.size(), 4u);
  EXPECT_EQ(r.t.head_detections_.size(), 2u);
}

TEST_F(NlQuiet, HeadCropCoversTheLastPeopleAndFallsBackToTheWholeFrame) {
  NlRig r;
  r.config->use_head_crop_ = true;
  const cv::Mat big(600, 800, CV_8UC3, cv::Scalar(0));
  r.head->answer = {NlDet("head", 0.8f, {10, 5, 20, 20}), NlDet("face", 0.9f, {0, 0, 5, 5}),
                    NlDet("head", 0.0999f, {0, 0, 5, 5})};
  r.t.person_detections_ = {NlDet("person", 0.9f, {100, 100, 50, 100}), NlDet("person", 0.9f, {300, 120, 50, 80})};
  ASSERT_TRUE(r.t.UpdateHeadDetection(big, 0.1f));
  EXPECT_EQ(r.head->region, cv::Rect(38, 0, 412 - 38, 337));
  ASSERT_EQ(r.t.head_detections_.size(), 1u);
  mttest::ExpectBox(r.t.head_detections_[0].box, {48, 5, 20, 20});
  // No person step yet (the first update after Init): the whole frame.
  ASSERT_EQ(r.t.Init(big, 0, {}, "person"), 0);
  EXPECT_EQ(r.t.Update(big, 33, {}), 3);
  EXPECT_EQ(r.head->region, cv::Rect(0, 0, 800, 600));
  // People too close together for a crop above 16 pixels: the whole frame.
  r.t.person_detections_ = {NlDet("person", 0.9f, {400, 300, 4, 4})};
  ASSERT_TRUE(r.t.UpdateHeadDetection(big, 0.1f));
  EXPECT_EQ(r.head->region, cv::Rect(0, 0, 800, 600));
}

struct NlVirtualCase {
  const char* name;
  // The head track's measured box from the landmark head box A.
  std::function<cv::Rect2d(const cv::Rect2d&)> track;
  // Counted as active; missed three times.
  bool active;
  bool missed;
  bool accepted;
};

// One person (0, 0, 200, 400) whose landmarks give the head box A.
TEST_F(NlQuiet, LandmarkHeadsTakeTheSizeOfTheHeadTrackTheyMatch) {
  const cv::Rect2d person(0, 0, 200, 400);
  const ObjectDetection posed = NlPosed(person, {80, 40, 40, 48});
  auto beside = [](double iou) {
    // Same row and size, moved sideways until the overlap is `iou`.
    return [iou](const cv::Rect2d& a) {
      const double o = 2 * iou * a.width / (1 + iou);
      return cv::Rect2d(a.x + a.width - o, a.y, a.width, a.height);
    };
  };
  const std::vector<NlVirtualCase> cases = {
      {"near, 30 x 40", [](const cv::Rect2d& a) { return cv::Rect2d(a.x + 4, a.y + 3, 30, 40); }, true, false, true},
      {"inside the person, IOU 0.05", beside(0.05), true, false, true},
      {"inside the person, no overlap", [](const cv::Rect2d& a) { return cv::Rect2d(a.x, 300, a.width, a.height); },
       true, false, false},
      {"outside the person, far", [](const cv::Rect2d&) { return cv::Rect2d(500, 100, 40, 48); }, true, false,
       false},
      {"near but not counted yet", [](const cv::Rect2d& a) { return cv::Rect2d(a.x + 4, a.y + 3, 30, 40); }, false,
       false, false},
      {"near, missed three times, not counted",
       [](const cv::Rect2d& a) { return cv::Rect2d(a.x + 4, a.y + 3, 30, 40); }, false, true, true},
  };
  for (const NlVirtualCase& c : cases) {
    SCOPED_TRACE(c.name);
    NlRig r;
    cv::Rect2d a;
    ASSERT_TRUE(r.t.GetHeadBoxFromLandmarks(posed, a));
    r.person->answer = {posed};
    // Without any head track the landmark head box stays as it is.
    r.t.UpdateVirtualHeadDetection(frame_);
    ASSERT_EQ(r.t.head_detections_.size(), 1u);
    mttest::ExpectBox(r.t.head_detections_[0].box, a);
    EXPECT_EQ(r.t.head_detections_[0].attribute, "");
    EXPECT_EQ(r.t.head_detections_[0].label, "head");
    EXPECT_FLOAT_EQ(r.t.head_detections_[0].score, posed.score);
    EXPECT_TRUE(r.t.head_detections_[0].keypoints.empty());

    const cv::Rect2d t = c.track(a);
    for (int f = 0; f < 6; ++f) r.t.head_mot_->Update({NlDet("head", 0.9f, t)}, f);
    if (c.missed) {
      for (int f = 6; f < 9; ++f) r.t.head_mot_->Update({}, f);
    }
    ASSERT_EQ(r.t.head_mot_->GetActiveTracks().size(), 1u);
    if (c.active) r.t.active_counts_[r.t.head_mot_->GetActiveTracks()[0]->track_id_] = 5;
    r.t.UpdateVirtualHeadDetection(frame_);
    ASSERT_EQ(r.t.head_detections_.size(), 1u);
    const ObjectDetection& v = r.t.head_detections_[0];
    if (c.accepted) {
      const double cx = a.x + a.width / 2, cy = a.y + a.height / 2;
      mttest::ExpectBox(v.box, {cx - t.width / 2, cy - t.height / 2, t.width, t.height});
      EXPECT_EQ(v.attribute, vxa::kVirtualDetection);
    } else {
      mttest::ExpectBox(v.box, a);
      EXPECT_EQ(v.attribute, "");
    }
  }
}

// A track head box mostly outside the person's box earns no inside bonus:
// it is taken only for an overlap above 0.1, and one of exactly 0.1 is not
// enough.
TEST_F(NlQuiet, ALandmarkHeadNeedsMoreThanATenthOfOverlapOutsideThePerson) {
  const cv::Rect2d head(80, 40, 40, 48);
  const ObjectDetection posed = NlPosed({60, 30, 64, 370}, head);
  for (const auto& [iou, accepted] : {std::make_pair(0.1, false), std::make_pair(0.12, true)}) {
    SCOPED_TRACE(iou);
    NlRig r;
    cv::Rect2d a;
    ASSERT_TRUE(r.t.GetHeadBoxFromLandmarks(posed, a));
    // The same row and height, moved right until the overlap is `iou`.
    const double o = 2 * iou * a.width / (1 + iou);
    const cv::Rect2d t(a.x + a.width - o, a.y, a.width, a.height);
    ASSERT_EQ(static_cast<float>(vxa::BoxUtil::IOU(a, t)), static_cast<float>(iou));
    ASSERT_LT(vxa::BoxUtil::IOA(t, posed.box), 0.7);
    for (int f = 0; f < 6; ++f) r.t.head_mot_->Update({NlDet("head", 0.9f, t)}, f);
    ASSERT_EQ(r.t.head_mot_->GetActiveTracks().size(), 1u);
    r.t.active_counts_[r.t.head_mot_->GetActiveTracks()[0]->track_id_] = 5;
    r.person->answer = {posed};
    r.t.UpdateVirtualHeadDetection(frame_);
    ASSERT_EQ(r.t.head_detections_.size(), 1u);
    EXPECT_EQ(r.t.head_detections_[0].attribute, accepted ? vxa::kVirtualDetection : "");
    mttest::ExpectBox(r.t.head_detections_[0].box, accepted ? cv::Rect2d(a.x, a.y, t.width, t.height) : a);
  }
}

// One live head track is matched to one landmark head only, even when two
// people's heads both overlap it.
TEST_F(NlQuiet, ALiveHeadTrackSizesOneLandmarkHeadOnly) {
  NlRig r;
  const ObjectDetection left = NlPosed({0, 0, 200, 400}, {80, 40, 40, 48});
  const ObjectDetection right = NlPosed({60, 0, 200, 400}, {100, 40, 40, 48});
  cv::Rect2d a, b;
  ASSERT_TRUE(r.t.GetHeadBoxFromLandmarks(left, a));
  ASSERT_TRUE(r.t.GetHeadBoxFromLandmarks(right, b));
  const cv::Rect2d t(90, a.y, 40, 40);
  ASSERT_GT(vxa::BoxUtil::IOU(a, t), 0.1);
  ASSERT_GT(vxa::BoxUtil::IOU(b, t), 0.1);
  for (int f = 0; f < 6; ++f) r.t.head_mot_->Update({NlDet("head", 0.9f, t)}, f);
  ASSERT_EQ(r.t.head_mot_->GetActiveTracks().size(), 1u);
  r.t.active_counts_[r.t.head_mot_->GetActiveTracks()[0]->track_id_] = 5;
  r.person->answer = {left, right};
  r.t.UpdateVirtualHeadDetection(frame_);
  ASSERT_EQ(r.t.head_detections_.size(), 2u);
  int sized = 0;
  for (const ObjectDetection& v : r.t.head_detections_) sized += v.attribute == vxa::kVirtualDetection ? 1 : 0;
  EXPECT_EQ(sized, 1);
}

TEST_F(NlQuiet, FailedStepsAreReportedAndTheUpdateGoesOn) {
  vxa::SetLogLevel(vxa::kVxaLogError);
  struct Case {
    const char* name;
    bool head_fails;
    int updates;  // the failing step's frame is the last one
    std::vector<const char*> messages;
  };
  const std::vector<Case> cases = {
      {"head step",
       true,
       1,
       {"TvkNoLeadMultiPersonTracker::UpdateHeadDetection: failed to detect head from image.",
        "TvkLeadMultiPersonTracker::Update update head detection failed."}},
      {"person step",
       false,
       2,
       {"TvkMultiPlaneProcessor::UpdatePersonDetection: failed to detect person from image.",
        "TvkNoLeadMultiPersonTracker::UpdateVirtualHeadDetection update person detections failed."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NlRig r;
    r.head->answer = {NlDet("head", 0.9f, {10, 10, 30, 30})};
    r.person->answer = {NlPosed({0, 0, 100, 300}, {30, 10, 40, 48})};
    (c.head_fails ? r.head : r.person)->rc = 4;
    ASSERT_EQ(r.t.Init(frame_, 0, {}, "person"), 0);
    crv::testing::LogCapture log;
    int rc = -1;
    for (int k = 1; k <= c.updates; ++k) rc = r.t.Update(frame_, 33 * k, {});
    EXPECT_EQ(rc, 3);
    EXPECT_TRUE(r.t.head_detections_.empty());
    for (const char* m : c.messages) EXPECT_TRUE(log.ContainsError(m)) << m;
  }
  // The owner configures the tracker: configuration objects and files are
  // not taken here.
  NlRig r;
  EXPECT_EQ(r.t.SetParameterFromObject(*r.config), 5);
  EXPECT_EQ(r.t.SetParameter("/any/config.json", "/models"), 5);
  // Without a head tracker there is nothing to count, and no crash.
  r.t.head_mot_.reset();
  ASSERT_EQ(r.t.Init(frame_, 0, {}, "person"), 0);
  crv::testing::LogCapture log;
  EXPECT_EQ(r.t.Update(frame_, 33, {}), 3);
  EXPECT_TRUE(log.ContainsError("no head tracker"));
  // Without a person detector the person step fails and says so.
  NlRig bare;
  bare.t.person_detector_.reset();
  crv::testing::LogCapture person_log;
  EXPECT_FALSE(bare.t.UpdatePersonDetection(frame_, 0.3f));
  EXPECT_TRUE(bare.t.person_detections_.empty());
  EXPECT_TRUE(person_log.ContainsError("failed to detect person from image")) << person_log.Text();
}

// ---- made scenes ----

// The hand-marked heads of the sprites (astronaut, cameraman, and their
// mirrored look-alikes) in sprite pixels, scaled to a person box.
cv::Rect2d NlHeadOf(int sprite, const cv::Rect2d& person) {
  static const cv::Rect2d kHeads[] = {{132, 0, 150, 170}, {52, 32, 120, 133}, {18, 0, 150, 170}, {78, 32, 120, 133}};
  static const double kWidths[] = {300, 250, 300, 250};
  const cv::Rect2d& h = kHeads[sprite];
  const double s = person.width / kWidths[sprite];
  return {person.x + h.x * s, person.y + h.y * s, h.width * s, h.height * s};
}

cv::Rect2d NlUnionOf(const std::vector<cv::Rect2d>& boxes) {
  cv::Rect2d u;
  for (size_t i = 0; i < boxes.size(); ++i) u = i == 0 ? boxes[i] : (u | boxes[i]);
  return u;
}

struct NlSceneResult {
  trktest::MotScore score;
  // Mean IoU of the target position with the union of the true heads, over
  // the frames from the warm-up on that have a true head.
  double framing_iou;
  int frames_scored;
  bool filter_saw_empty_box;
};

// The person detector of the trained networks: the person network's boxes
// with the pose network's landmarks.
class NlTrainedPersons : public vxa::Detector {
 public:
  NlTrainedPersons(std::shared_ptr<vxa::Detector> persons, vxa::PoseEstimator* pose)
      : persons_(std::move(persons)), pose_(pose) {}
  int IsOpen() const override { return 0; }
  int Detect(const cv::Mat& image, std::vector<ObjectDetection>& out, bool flag) override {
    const int rc = persons_->Detect(image, out, flag);
    if (rc != 0) return rc;
    for (ObjectDetection& d : out) {
      std::vector<vxa::PoseEstimationResult> points;
      if (pose_->PoseEstimate(image, d.box, points) != 0) continue;
      for (const auto& q : points) {
        d.keypoints.push_back(q.point);
        d.keypoint_scores.push_back(q.score);
      }
    }
    return 0;
  }

 private:
  std::shared_ptr<vxa::Detector> persons_;
  vxa::PoseEstimator* pose_;
};

// Runs the tracker over a made scene. Heads come from the true heads of the
// people a detector could see, with pixel noise, misses and false alarms,
// answered only inside the region the detector is shown (the crop around
// the last people). Persons come from `trained` when given, otherwise from
// the scene's noisy person boxes with landmarks placed about the true head
// (its false alarms carry no landmarks at all).
NlSceneResult NlRunScene(const motscene::Scene& scene, unsigned seed, vxa::Detector* trained, int warm_up) {
  NlSceneResult res{{0, 0, 1e9, 1e9, 1e9}, 0, 0, true};
  const int frames = scene.frames;
  std::vector<std::vector<std::pair<int, cv::Rect2d>>> heads(static_cast<size_t>(frames));
  std::vector<std::vector<std::pair<cv::Rect2d, cv::Rect2d>>> bodies(static_cast<size_t>(frames));
  std::vector<trktest::GtBox> head_truth;
  for (const auto& g : scene.truth) {
    const cv::Rect2d h = NlHeadOf(scene.people[static_cast<size_t>(g.id)].sprite, g.box);
    heads[static_cast<size_t>(g.frame)].emplace_back(g.id, h);
    bodies[static_cast<size_t>(g.frame)].emplace_back(g.box, h);
    head_truth.push_back({g.frame, g.id, h});
  }
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 1.5);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  int frame = 0;

  NlRig r;
  r.config->use_box_smoothing_ = true;
  r.config->use_head_crop_ = true;
  r.config->lost_timeout_ = 300;
  r.head->script = [&](const cv::Rect& region) {
    std::vector<ObjectDetection> out;
    std::vector<cv::Rect2d> found;
    for (const auto& [id, h] : heads[static_cast<size_t>(frame)]) {
      if (u(rng) < 0.1) continue;
      // One draw a line (the same scene from every compiler), in the order
      // the scene was first made in.
      const double dh = noise(rng);
      const double dw = noise(rng);
      const double dy = noise(rng);
      const double dx = noise(rng);
      found.emplace_back(h.x + dx, h.y + dy, h.width + dw, h.height + dh);
    }
    if (u(rng) < 0.1) {
      const double y = 300 * u(rng);
      const double x = 600 * u(rng);
      found.emplace_back(x, y, 25, 28);
    }
    for (const cv::Rect2d& b : found) {
      const cv::Point2d c(b.x + b.width / 2, b.y + b.height / 2);
      if (!cv::Rect2d(region).contains(c)) continue;
      out.push_back(NlDet("head", static_cast<float>(0.6 + 0.3 * u(rng)), b - cv::Point2d(region.tl())));
    }
    return out;
  };
  if (trained != nullptr) {
    r.t.person_detector_ = std::shared_ptr<vxa::Detector>(trained, [](vxa::Detector*) {});
  } else {
    r.person->script = [&](const cv::Rect&) {
      std::vector<ObjectDetection> out;
      for (const ObjectDetection& d : scene.detections[static_cast<size_t>(frame)]) {
        ObjectDetection pd = d;
        for (const auto& [body, h] : bodies[static_cast<size_t>(frame)]) {
          if (vxa::BoxUtil::IOU(body, d.box) < 0.5) continue;
          pd = NlPosed(d.box, h, d.score, {static_cast<float>(noise(rng)), static_cast<float>(noise(rng))});
          break;
        }
        out.push_back(pd);
      }
      return out;
    };
  }

  std::vector<trktest::GtBox> hyp;
  double iou_sum = 0;
  int scored = 0;
  long long ts = 0;
  if (r.t.Init(scene.images[0], ts, {}, "person") != 0) return res;
  for (frame = 0; frame < frames; ++frame) {
    ts += 33;
    const int rc = r.t.Update(scene.images[static_cast<size_t>(frame)], ts, {});
    std::set<int> seen;
    for (const TrackedBox& b : r.t.GetTrackedBoxes()) {
      if (b.status != vxa::kTrackingTracked || !b.is_target || !seen.insert(b.track_id).second) continue;
      hyp.push_back({frame, b.track_id, b.framing_box});
    }
    std::vector<cv::Rect2d> true_heads;
    for (const auto& [id, h] : heads[static_cast<size_t>(frame)]) true_heads.push_back(h);
    if (frame >= warm_up && !true_heads.empty()) {
      const cv::Rect2d want = NlUnionOf(true_heads);
      const cv::Rect2d got = rc == 0 ? r.t.GetTargetPosition() : cv::Rect2d();
      const cv::Rect2d both = want & got;
      const double inter = both.area();
      iou_sum += inter / (want.area() + got.area() - inter);
      ++scored;
    }
  }
  res.score = trktest::Score(head_truth, hyp);
  res.framing_iou = scored > 0 ? iou_sum / scored : 0;
  res.frames_scored = scored;
  res.filter_saw_empty_box = false;
  for (const cv::Rect2d& b : r.filter->updates) res.filter_saw_empty_box |= !NlHasArea(b);
  return res;
}

// Four people: the astronaut and the cameraman cross each other and the
// pillar; the look-alike comes in later on the left, overtakes the
// astronaut and walks out on the right; the mirrored cameraman walks out on
// the left. All three at the pillar at once lose their head tracks (a head
// track survives eight misses) and come back under new ones.
TEST_F(NlQuiet, FollowsEveryoneInViewWithPlacedLandmarks) {
  const std::vector<motscene::Person> people = {{0, 20, 120, 3.0, 0.0, 70, 0.0, 0, 160},
                                                {1, 560, 110, -3.5, 0.05, 65, 0.0, 0, 160},
                                                {2, -20, 30, 5.5, 0.0, 60, 0.0, 30, 160},
                                                {3, 250, 150, -4.0, 0.0, 62, 0.0, 0, 160}};
  const motscene::Scene scene = motscene::MakeScene(people, 160, 23);
  ASSERT_EQ(scene.images.size(), 160u) << "skimage photographs missing";
  const NlSceneResult s = NlRunScene(scene, 7, nullptr, 20);
  std::printf("no-lead (placed landmarks): MOTA %.3f IDF1 %.3f IDSW %.0f FN %.0f FP %.0f framing IoU %.3f over %d\n",
              s.score.mota, s.score.idf1, s.score.switches, s.score.misses, s.score.false_positives, s.framing_iou,
              s.frames_scored);
  EXPECT_GT(s.score.mota, 0.6);
  EXPECT_GT(s.score.idf1, 0.45);
  EXPECT_LE(s.score.switches, 5);
  EXPECT_GT(s.framing_iou, 0.55);
  EXPECT_FALSE(s.filter_saw_empty_box);
}

// The astronaut and her look-alike cross behind the pillar; persons and
// their landmarks come from the trained person and pose networks.
TEST_F(NlQuiet, FollowsEveryoneInViewWithTheTrainedNetworks) {
  const std::string models = veyra_models_test::ModelsFolder();
  ASSERT_TRUE(dtrtest::Exists(models + "/bc1f83c5.mnn")) << "no installed person network in " << models;
  ASSERT_TRUE(dtrtest::Exists(models + "/pose2d/5e1b7c90.mnn")) << "no installed pose network in " << models;
  vxa::mmdet::MMDetectionConfig config(vxa::mmdet::kMMDetTaskPerson, vxa::mmdet::kRatio1x1, "bc1f83c5");
  config.detection_params.score_threshold = 0.3f;
  auto persons = std::make_shared<vxa::mmdet::MMDetectionContext>(models + "/bc1f83c5.mnn", config,
                                                                   vxa::kAIEngineMNN, false);
  ASSERT_EQ(persons->IsOpen(), 0);
  vxa::PoseEstimatorConfig pose_config;
  pose_config.mnn_params.precision = 1;
  vxa::PoseEstimatorContext pose(models + "/pose2d/5e1b7c90.mnn", pose_config, vxa::kAIEngineMNN);
  ASSERT_EQ(pose.IsOpen(), 0);
  NlTrainedPersons detector(persons, &pose);
  const std::vector<motscene::Person> people = {{0, 30, 60, 4.0, 0.0, 110, 0.0, 0, 120},
                                                {2, 500, 70, -4.0, 0.0, 105, 0.0, 0, 120}};
  const motscene::Scene scene = motscene::MakeScene(people, 120, 31);
  ASSERT_EQ(scene.images.size(), 120u) << "skimage photographs missing";
  const NlSceneResult s = NlRunScene(scene, 11, &detector, 20);
  std::printf("no-lead (trained networks): MOTA %.3f IDF1 %.3f IDSW %.0f FN %.0f FP %.0f framing IoU %.3f over %d\n",
              s.score.mota, s.score.idf1, s.score.switches, s.score.misses, s.score.false_positives, s.framing_iou,
              s.frames_scored);
  EXPECT_GT(s.score.mota, 0.5);
  EXPECT_GT(s.score.idf1, 0.5);
  EXPECT_LE(s.score.switches, 3);
  EXPECT_GT(s.framing_iou, 0.5);
  EXPECT_FALSE(s.filter_saw_empty_box);
}

}  // namespace
