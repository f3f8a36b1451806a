// The multi-head IOU tracker with its detection records, detection memory
// and track sequences; made scenes of heads crossing and hidden, scored by
// the scipy MOT oracle.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "llog/log_capture.h"
#include "scoped_log_level.h"
#include "trackerv2/controller/longtermtracker/tvk2_head_utils.h"
#include "trackerv2/test/tracker_test_support.h"
#include "util/vxa_log.h"

namespace {

namespace ht = vxa::head_tracker;

ht::HObjectDetection HDet(double x, double y, double w, double h, float score = 0.9f, int class_id = 4) {
  ht::HObjectDetection d(trktest::Det(x, y, w, h, class_id, "head", score));
  return d;
}

// The head tracker's settings for head boxes.
ht::Tvk2MultiIouTrackerCfg HeadCfg() {
  ht::Tvk2MultiIouTrackerCfg c;
  c.iou_threshold = 0.3f;
  c.prev_det_frames = 3;
  c.status_iou_threshold = 0.05f;
  c.status_ioa_threshold = 0.05f;
  c.occlusion_iou_threshold = 1.1920929e-07f;
  c.start_score_threshold = 0.5f;
  c.kalman_param = 1.0f;
  c.pool_block_size = 16;
  c.lost_threshold = 5.0f;
  c.distance_type = ht::Hiou;
  return c;
}

double OpenCvIou(const cv::Rect2d& a, const cv::Rect2d& b) {
  const double inter = (a & b).area();
  return inter / (a.area() + b.area() - inter);
}

// Shift of two 100 x 100 boxes side by side whose IOU is r.
double ShiftForIou(double r) { return 100.0 * (1 - r) / (1 + r); }

class QuietLog : public ::testing::Test {
 protected:
  trktest::ScopedLogLevel quiet_{vxa::kVxaLogWarning};
};

// ------------------------------------------------------------ overlap status

TEST(MultiIouStatus, OverlapFieldsFollowOpenCVAndTheHeadThresholds) {
  ht::Tvk2MultiIouTracker tracker(HeadCfg());
  struct Case {
    double iou;
    int status;
  };
  // Two equal boxes at IOU r cover 2r / (1 + r) of each other: 0.051 is
  // near (IOA 0.097), 0.06 is crowded by its IOA of 0.113, 0.11 by both.
  for (const Case c : {Case{0.02, ht::Isolated}, Case{0.051, ht::Near}, Case{0.06, ht::Crowded}, Case{0.11, ht::Crowded}}) {
    const double s = ShiftForIou(c.iou);
    std::vector<ht::HObjectDetection> dets = {HDet(0, 0, 100, 100), HDet(s, 0, 100, 100), HDet(600, 600, 50, 50)};
    tracker.SetDetCorrIouStatus(dets);
    for (int i = 0; i < 2; ++i) {
      const cv::Rect2d& a = dets[static_cast<size_t>(i)].box;
      const cv::Rect2d& b = dets[static_cast<size_t>(1 - i)].box;
      EXPECT_NEAR(dets[static_cast<size_t>(i)].max_iou, OpenCvIou(a, b), 1e-6) << c.iou;
      EXPECT_NEAR(dets[static_cast<size_t>(i)].sum_ioa, (a & b).area() / a.area(), 1e-6) << c.iou;
      EXPECT_EQ(dets[static_cast<size_t>(i)].iou_status, c.status) << c.iou;
    }
    EXPECT_EQ(dets[2].iou_status, ht::Isolated);
    EXPECT_EQ(dets[2].max_iou, 0.0);
  }
  // A small box inside a large one: the small one is covered whole.
  std::vector<ht::HObjectDetection> nested = {HDet(0, 0, 200, 200), HDet(50, 50, 40, 40), HDet(120, 50, 40, 40)};
  tracker.SetDetCorrIouStatus(nested);
  EXPECT_NEAR(nested[1].max_ioa, 1.0, 1e-6);
  EXPECT_NEAR(nested[0].sum_ioa, 2 * 1600.0 / 40000.0, 1e-6);
  EXPECT_NEAR(nested[0].max_ioa, 1600.0 / 40000.0, 1e-6);
  // The small boxes overlap the large one by an IOU of 0.04 only, but are
  // covered whole: crowded, as is the large one by their summed share.
  EXPECT_EQ(nested[1].iou_status, ht::Crowded);
  EXPECT_EQ(nested[2].iou_status, ht::Crowded);
  EXPECT_EQ(nested[0].iou_status, ht::Near);
  // A share of exactly the threshold (5 of 100 columns) is not isolated.
  std::vector<ht::HObjectDetection> edge = {HDet(0, 0, 100, 100), HDet(95, 0, 100, 100)};
  tracker.SetDetCorrIouStatus(edge);
  ASSERT_EQ(edge[0].sum_ioa, 0.05f);
  EXPECT_LT(edge[0].max_iou, 0.05f);
  EXPECT_EQ(edge[0].iou_status, ht::Near);
  // A share of exactly twice the threshold (10 of 100 columns) is not near.
  std::vector<ht::HObjectDetection> near_edge = {HDet(0, 0, 100, 100), HDet(90, 0, 100, 100)};
  tracker.SetDetCorrIouStatus(near_edge);
  ASSERT_EQ(near_edge[0].sum_ioa, 0.1f);
  EXPECT_LT(near_edge[0].max_iou, 0.1f);
  EXPECT_EQ(near_edge[0].iou_status, ht::Crowded);

  // The person settings (IOU 0.2, IOA 0.3): a box holding a narrower one is
  // near while their IOU is below 0.4 and crowded from 0.4 on, although its
  // covered share stays below 0.6.
  ht::Tvk2MultiIouTrackerCfg person = HeadCfg();
  person.status_iou_threshold = 0.2f;
  person.status_ioa_threshold = 0.3f;
  ht::Tvk2MultiIouTracker persons(person);
  for (const auto& [inner_width, status] : {std::make_pair(30.0, ht::Near), std::make_pair(40.0, ht::Crowded)}) {
    std::vector<ht::HObjectDetection> held = {HDet(0, 0, 100, 100), HDet(30, 0, inner_width, 100)};
    persons.SetDetCorrIouStatus(held);
    EXPECT_EQ(held[0].max_iou, static_cast<float>(OpenCvIou(held[0].box, held[1].box))) << inner_width;
    EXPECT_EQ(held[0].iou_status, status) << inner_width;
    EXPECT_EQ(held[1].iou_status, ht::Crowded) << inner_width;  // covered whole
  }
}

// ------------------------------------------------------------ detection memory

// A record built from a detection keeps all of it; its place in the list
// and its overlaps are not known yet.
TEST(HObjectDetection, BuiltFromADetectionKeepsItAndStartsUnplaced) {
  vxa::ObjectDetection d;
  d.class_id = 4;
  d.label = "head";
  d.score = 0.75f;
  d.box = cv::Rect2d(1.5, 2, 30, 40);
  d.keypoints = {cv::Point2f(3, 4)};
  d.keypoint_scores = {0.5f};
  const ht::HObjectDetection h(d);
  EXPECT_EQ(h.class_id, 4);
  EXPECT_EQ(h.label, "head");
  EXPECT_FLOAT_EQ(h.score, 0.75f);
  EXPECT_EQ(h.box, d.box);
  EXPECT_EQ(h.keypoints, d.keypoints);
  EXPECT_EQ(h.keypoint_scores, d.keypoint_scores);
  EXPECT_EQ(h.index, -1);
  EXPECT_EQ(h.max_iou, 0.0);
  EXPECT_EQ(h.max_ioa, 0.0);
  EXPECT_EQ(h.sum_ioa, 0.0);
  EXPECT_EQ(h.iou_status, -1);
}

TEST(PrevDetections, ChainsBackThroughEveryStoredFrame) {
  ht::PrevDetections mem(3);
  EXPECT_EQ(mem.frames_.size(), 3u);  // empty frames until real ones come
  bool complete = true;
  mem.GetPreDets(HDet(0, 0, 50, 50), complete);
  EXPECT_FALSE(complete);  // three empty frames from the start
  for (int f = 0; f < 3; ++f) mem.Update({HDet(300, 0, 50, 50), HDet(2.0 * f, 0, 50, 50, 0.5f + 0.1f * f)});
  const auto& chain = mem.GetPreDets(HDet(6, 0, 50, 50), complete);
  EXPECT_TRUE(complete);
  ASSERT_EQ(chain.size(), 4u);
  EXPECT_FLOAT_EQ(chain[0].score, 0.5f);  // oldest first
  EXPECT_FLOAT_EQ(chain[2].score, 0.7f);
  EXPECT_EQ(chain[3].box.x, 6.0);

  // An empty frame breaks every chain that reaches it.
  mem.Update({});
  mem.GetPreDets(HDet(6, 0, 50, 50), complete);
  EXPECT_FALSE(complete);

  // Cleared: no chain is complete until three frames are stored again,
  // although the memory held one.
  for (int f = 0; f < 3; ++f) mem.Update({HDet(0, 0, 50, 50)});
  mem.GetPreDets(HDet(0, 0, 50, 50), complete);
  ASSERT_TRUE(complete);
  mem.Clear();
  EXPECT_TRUE(mem.frames_.empty());
  for (int f = 0; f < 3; ++f) {
    mem.GetPreDets(HDet(0, 0, 50, 50), complete);
    EXPECT_FALSE(complete) << f;
    mem.Update({HDet(0, 0, 50, 50)});
  }
  mem.GetPreDets(HDet(0, 0, 50, 50), complete);
  EXPECT_TRUE(complete);

  ht::PrevDetections none(0);
  none.Update({HDet(0, 0, 50, 50)});
  EXPECT_TRUE(none.frames_.empty());
  EXPECT_EQ(none.GetPreDets(HDet(0, 0, 50, 50), complete).size(), 1u);
  EXPECT_TRUE(complete);
  // A capacity below zero stores nothing either.
  ht::PrevDetections below(-1);
  below.Update({HDet(0, 0, 50, 50)});
  EXPECT_TRUE(below.frames_.empty());
  EXPECT_EQ(below.GetPreDets(HDet(0, 0, 50, 50), complete).size(), 1u);
}

TEST(PrevDetections, TiesGoToTheFirstAndTheLimitIsStrict) {
  ht::PrevDetections mem(1);
  bool complete = false;
  mem.Update({HDet(5, 0, 100, 100, 0.6f), HDet(-5, 0, 100, 100, 0.8f)});
  EXPECT_FLOAT_EQ(mem.GetPreDets(HDet(0, 0, 100, 100), complete)[0].score, 0.6f);
  // A nearer candidate later in the list replaces a farther one.
  mem.Update({HDet(12, 0, 100, 100, 0.6f), HDet(3, 0, 100, 100, 0.8f), HDet(8, 0, 100, 100, 0.7f)});
  EXPECT_FLOAT_EQ(mem.GetPreDets(HDet(0, 0, 100, 100), complete)[0].score, 0.8f);

  // Same rows, so the height factor is 1 and HIOU is the IOU (in float).
  struct Case {
    double iou;
    bool joins;
  };
  for (const Case c : {Case{0.7, false}, Case{0.70000003, true}, Case{0.69, false}, Case{0.8, true}}) {
    ht::PrevDetections one(1);
    one.Update({HDet(ShiftForIou(c.iou), 0, 100, 100)});
    one.GetPreDets(HDet(0, 0, 100, 100), complete);
    EXPECT_EQ(complete, c.joins) << c.iou;
  }
}

// The chain follows each matched box: a person drifting 15 px a frame is
// chained back two frames, though the oldest box (IoU 70/130 with the
// queried one) would not join the query directly.
TEST(PrevDetections, ChainFollowsTheMatchedBoxes) {
  ht::PrevDetections mem(2);
  mem.Update({HDet(30, 0, 100, 100, 0.5f)});
  mem.Update({HDet(15, 0, 100, 100, 0.6f)});
  bool complete = false;
  const auto& chain = mem.GetPreDets(HDet(0, 0, 100, 100), complete);
  EXPECT_TRUE(complete);
  ASSERT_EQ(chain.size(), 3u);
  EXPECT_EQ(chain[0].box.x, 30.0);
  EXPECT_EQ(chain[1].box.x, 15.0);
  EXPECT_EQ(chain[2].box.x, 0.0);
}

// ------------------------------------------------------------ track sequence

ht::PersonTrackSequence SeqWithSteps(const std::vector<int>& steps, int status = ht::Isolated, double max_iou = 0) {
  ht::PersonTrackSequence s;
  for (size_t i = 0; i < steps.size(); ++i) {
    ht::HObjectDetection d = HDet(0, 0, 10, 10);
    d.iou_status = status;
    d.max_iou = max_iou;
    if (i == 0)
      s.Init(1, steps[i], steps[i], d);
    else
      s.Update(d, steps[i], steps[i]);
  }
  return s;
}

// A track that ends says so at debug verbosity, with the frame, its id and
// its newest box; one that is only lost says nothing.
TEST(PersonTrackSequence, FinishingIsLoggedWithTheNewestBox) {
  {
    trktest::ScopedLogLevel info(vxa::kVxaLogInfo);
    crv::testing::LogCapture quiet;
    ht::PersonTrackSequence s;
    s.Init(9, 10, 0, HDet(4, 6, 20, 30));
    EXPECT_FALSE(quiet.Contains("Zede Sequence init")) << quiet.Text();
  }
  trktest::ScopedLogLevel debug(vxa::kVxaLogDebug);
  crv::testing::LogCapture log;
  {
    ht::PersonTrackSequence s;
    s.Init(8, 10, 0, HDet(4.5, 6, 20, 30));
    EXPECT_TRUE(log.Contains("Zede Sequence init at Frame[10], assign track id: 8, assign box = [4.500000, 6.000000, "
                             "20.000000, 30.000000]"))
        << log.Text();
  }
  ht::PersonTrackSequence lost;
  lost.lost_threshold_ = 1;
  lost.Init(2, 10, 0, HDet(4, 6, 20, 30));
  EXPECT_EQ(lost.Lost(11, 1), ht::Lost);
  EXPECT_FALSE(log.Contains("Sort Track Finish")) << log.Text();
  ht::PersonTrackSequence t;
  t.lost_threshold_ = 0;
  t.Init(3, 10, 0, HDet(4, 6, 20, 30));
  EXPECT_EQ(t.Lost(12, 2), ht::Finished);
  EXPECT_TRUE(log.Contains("Sort Track Finish at Frame[12], finish track id: 3, finish box= [4.000000, 6.000000, "
                           "20.000000, 30.000000]"))
      << log.Text();
}

// An entry keeps what the detection said of itself and of its frame.
TEST(PersonTrackSequence, AnEntryKeepsEveryFieldOfItsDetection) {
  ht::HObjectDetection d = HDet(1, 2, 30, 40, 0.625f, 0);
  d.index = 3;
  d.max_iou = 0.125;
  d.max_ioa = 0.25;
  d.sum_ioa = 0.375;
  d.iou_status = ht::Near;
  d.keypoints = {cv::Point2f(5, 6), cv::Point2f(7, 8)};
  d.keypoint_scores = {0.5f, 0.75f};
  ht::PersonTrackSequence s;
  s.Init(1, 21, 4, d);
  s.Update(d, 22, 5);
  for (const ht::PersonTrackFrame& e : s.history_) {
    EXPECT_EQ(e.label, 0);
    EXPECT_EQ(e.score, 0.625f);
    EXPECT_EQ(e.box, d.box);
    EXPECT_EQ(e.det_index, 3);
    EXPECT_EQ(e.max_iou, 0.125);
    EXPECT_EQ(e.max_ioa, 0.25);
    EXPECT_EQ(e.sum_ioa, 0.375);
    EXPECT_EQ(e.iou_status, ht::Near);
    EXPECT_EQ(e.keypoints, d.keypoints);
    EXPECT_EQ(e.keypoint_scores, d.keypoint_scores);
  }
  EXPECT_EQ(s.history_[1].frame, 22);
  EXPECT_EQ(s.history_[1].step, 5);
}

// The label follows the class of the newest detection, from Init on.
TEST(PersonTrackSequence, LabelIsTheClassOfTheNewestDetection) {
  ht::PersonTrackSequence t;
  t.Init(3, 10, 0, HDet(0, 0, 10, 10, 0.9f, 4));
  EXPECT_EQ(t.label_, 4);
  t.Update(HDet(1, 0, 10, 10, 0.9f, 0), 11, 1);
  EXPECT_EQ(t.label_, 0);
}

TEST(PersonTrackSequence, LostAndOccludedAnswers) {
  struct Case {
    const char* name;
    std::vector<int> steps;
    int frame, window, max_gap;
    int status;
    double max_iou;
    bool lost, occluded;
  };
  const Case cases[] = {
      {"hole wider than max gap", {10, 11, 13}, 13, 2, 1, ht::Isolated, 0, true, false},
      {"hole within max gap", {10, 11, 13}, 13, 2, 2, ht::Isolated, 0, false, false},
      {"hole next to an overlap", {10, 11, 13}, 13, 2, 2, ht::Isolated, 0.2, false, true},
      {"near entries", {10, 11, 12, 13}, 13, 2, 1, ht::Near, 0, false, true},
      {"status not computed", {10, 11, 12, 13}, 13, 2, 1, -1, 0, false, true},
      {"young track", {11, 12, 13}, 13, 5, 3, ht::Isolated, 0, true, true},
      {"not matched in the asked frame", {10, 11, 12}, 13, 2, 5, ht::Isolated, 0, true, true},
      {"steady", {8, 9, 10, 11, 12, 13}, 13, 3, 1, ht::Isolated, 0, false, false},
      {"overlap without a hole", {8, 9, 10, 11, 12, 13}, 13, 3, 1, ht::Isolated, 0.2, false, false},
      {"only the oldest entry at the window's edge", {10, 11, 12, 13}, 13, 3, 1, ht::Isolated, 0, false, false},
  };
  for (const Case& c : cases) {
    const ht::PersonTrackSequence s = SeqWithSteps(c.steps, c.status, c.max_iou);
    EXPECT_EQ(s.IsSeqLost(c.frame, c.window, c.max_gap), c.lost) << c.name;
    EXPECT_EQ(s.IsSeqOcclu(c.frame, c.window, 0), c.occluded) << c.name;
  }
  EXPECT_TRUE(ht::PersonTrackSequence().IsSeqLost(0, 1, 1));
  EXPECT_TRUE(ht::PersonTrackSequence().IsSeqOcclu(0, 1, 1));
  // An overlap on either side of the hole is enough: the entry after it or
  // the one before it.
  for (const size_t overlapping : {size_t{1}, size_t{2}}) {
    ht::PersonTrackSequence s = SeqWithSteps({10, 11, 13});
    s.history_[overlapping].max_iou = 0.2;
    EXPECT_TRUE(s.IsSeqOcclu(13, 2, 0)) << overlapping;
  }
}

TEST(PersonTrackSequence, MissesHistoryAndFreeing) {
  ht::PersonTrackSequence s = SeqWithSteps({0});
  s.lost_threshold_ = 0;
  EXPECT_EQ(s.Lost(1, 1), ht::Finished);
  EXPECT_EQ(s.Lost(2, 2), ht::Finished);  // not active: left alone
  EXPECT_EQ(s.miss_count_, 1);
  // Freed and started again, the sequence counts its misses from zero.
  s.Free();
  s.lost_threshold_ = 1;
  s.Init(4, 5, 5, HDet(0, 0, 10, 10));
  EXPECT_EQ(s.Lost(6, 6), ht::Lost);

  ht::PersonTrackSequence t = SeqWithSteps({0});
  EXPECT_EQ(t.Lost(1, 1), ht::Lost);  // default threshold 3
  int calls = 0;
  t.update_callback_ = [&calls](ht::PersonTrackSequence* seq) { calls += seq->track_id_ == 1; };
  for (int i = 1; i <= 600; ++i) t.Update(HDet(i, 0, 10, 10), i, i);
  EXPECT_EQ(calls, 600);
  EXPECT_EQ(t.state_, ht::Active);
  EXPECT_EQ(t.miss_count_, 0);
  ASSERT_EQ(t.history_.size(), 511u);
  EXPECT_EQ(t.history_.front().frame, 90);
  EXPECT_EQ(t.history_.back().frame, 600);

  t.Free();
  EXPECT_EQ(t.state_, ht::Idle);
  EXPECT_EQ(t.track_id_, -1);
  EXPECT_EQ(t.label_, -1);
  EXPECT_TRUE(t.history_.empty());
}

// ------------------------------------------------------------ tracker

class MultiIouTracker : public QuietLog {};

TEST_F(MultiIouTracker, StartsTracksOnlyFromChainsThroughEveryRememberedFrame) {
  ht::Tvk2MultiIouTracker tracker(HeadCfg());
  // Head A from frame 10, head B from frame 12.
  for (int f = 10; f <= 13; ++f) {
    std::vector<vxa::ObjectDetection> dets = {trktest::Det(100 + f, 100, 60, 60, 4, "head")};
    if (f >= 12) dets.push_back(trktest::Det(400, 100 + f, 60, 60, 4, "head"));
    tracker.Update(dets, f);
    EXPECT_EQ(tracker.GetActiveTracks().size(), f < 13 ? 0u : 1u) << f;
  }
  const auto tracks = tracker.GetActiveTracks();
  ASSERT_EQ(tracks.size(), 1u);
  const ht::PersonTrackSequence& a = *tracks[0];
  EXPECT_EQ(a.track_id_, 0);
  EXPECT_EQ(a.label_, 4);
  ASSERT_EQ(a.history_.size(), 4u);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(a.history_[static_cast<size_t>(k)].frame, 10 + k);
    EXPECT_EQ(a.history_[static_cast<size_t>(k)].step, k);
    EXPECT_EQ(a.history_[static_cast<size_t>(k)].box.x, 110.0 + k);
  }
  EXPECT_EQ(a.history_.back().det_index, 0);
  EXPECT_FALSE(a.IsSeqLost(13, 3, 1));
  EXPECT_EQ(tracker.step_, 3);

  // B joins two frames later; A's detections never start a second track.
  for (int f = 14; f <= 15; ++f)
    tracker.Update({trktest::Det(400, 100 + f, 60, 60, 4, "head"), trktest::Det(100 + f, 100, 60, 60, 4, "head")}, f);
  const auto both = tracker.GetActiveTracks();
  ASSERT_EQ(both.size(), 2u);
  ASSERT_NE(tracker.GetTrack(0), nullptr);
  ASSERT_NE(tracker.GetTrack(1), nullptr);
  EXPECT_EQ(tracker.GetTrack(0)->history_.back().det_index, 1);
  EXPECT_EQ(tracker.GetTrack(1)->history_.front().frame, 12);
  EXPECT_EQ(tracker.GetTrack(1)->history_.size(), 4u);
}

TEST_F(MultiIouTracker, LowScoresStartNothingAndATrackEndsAtItsFirstMiss) {
  ht::Tvk2MultiIouTracker tracker(HeadCfg());
  for (int f = 0; f < 6; ++f) tracker.Update({trktest::Det(0, 0, 60, 60, 4, "head", 0.49f)}, f);
  EXPECT_TRUE(tracker.GetActiveTracks().empty());

  for (int f = 6; f < 10; ++f) tracker.Update({trktest::Det(0, 0, 60, 60, 4, "head", 0.9f)}, f);
  ASSERT_EQ(tracker.GetActiveTracks().size(), 1u);
  const int id = tracker.GetActiveTracks()[0]->track_id_;
  // Continued by a weak detection: the score only gates starting.
  tracker.Update({trktest::Det(2, 0, 60, 60, 4, "head", 0.1f)}, 10);
  ASSERT_NE(tracker.GetTrack(id), nullptr);
  tracker.Update(std::vector<vxa::ObjectDetection>{}, 11);
  EXPECT_EQ(tracker.GetTrack(id), nullptr);
  EXPECT_TRUE(tracker.GetActiveTracks().empty());
  // The head reappears: a new id after a fresh chain, never the old one.
  for (int f = 12; f < 16; ++f) tracker.Update({trktest::Det(2, 0, 60, 60, 4, "head")}, f);
  ASSERT_EQ(tracker.GetActiveTracks().size(), 1u);
  EXPECT_EQ(tracker.GetActiveTracks()[0]->track_id_, id + 1);
}

// A pair is accepted only when its distance is below 1 - iou_threshold: a
// box whose overlap with the track is exactly the threshold, 0.3, ends the
// track and is offered as a candidate; one a little more continues it.
TEST_F(MultiIouTracker, AnOverlapOfExactlyTheThresholdIsNotEnough) {
  const cv::Rect2d track_box(0, 0, 60, 60);
  for (const auto& [height, kept] : {std::make_pair(36.0, false), std::make_pair(37.0, true)}) {
    SCOPED_TRACE(height);
    const cv::Rect2d inner(0, 0, 30, height);
    const double cv_iou = (track_box & inner).area() / (track_box | inner).area();
    if (!kept) ASSERT_EQ(cv_iou, 0.3);
    ht::Tvk2MultiIouTrackerCfg cfg = HeadCfg();
    cfg.distance_type = ht::Iou;
    ht::Tvk2MultiIouTracker tracker(cfg);
    for (int f = 0; f < 4; ++f) tracker.Update({trktest::Det(0, 0, 60, 60, 4, "head")}, f);
    ASSERT_EQ(tracker.GetActiveTracks().size(), 1u);
    const int id = tracker.GetActiveTracks()[0]->track_id_;
    tracker.Update({trktest::Det(inner.x, inner.y, inner.width, inner.height, 4, "head")}, 4);
    EXPECT_EQ(tracker.GetTrack(id) != nullptr, kept);
    EXPECT_EQ(tracker.candidates_.size(), kept ? 0u : 1u);
  }
}

TEST_F(MultiIouTracker, OtherClassesTiesAndUnknownDistances) {
  // A person box where the head track's head was: paired, rejected, the
  // track ends and the detection becomes a candidate.
  {
    ht::Tvk2MultiIouTracker tracker(HeadCfg());
    for (int f = 0; f < 4; ++f) tracker.Update({trktest::Det(0, 0, 60, 60, 4, "head")}, f);
    ASSERT_EQ(tracker.GetActiveTracks().size(), 1u);
    const int head = tracker.GetActiveTracks()[0]->track_id_;
    tracker.Update({trktest::Det(0, 0, 60, 60, 0, "person")}, 4);
    EXPECT_EQ(tracker.GetTrack(head), nullptr);
    ASSERT_EQ(tracker.candidates_.size(), 1u);
    EXPECT_EQ(tracker.candidates_[0].class_id, 0);
  }
  // Two tracks equally close to one detection: the first listed takes it.
  {
    ht::Tvk2MultiIouTracker tracker(HeadCfg());
    for (int f = 0; f < 4; ++f)
      tracker.Update({trktest::Det(0, 0, 60, 60, 4, "head"), trktest::Det(20, 0, 60, 60, 4, "head")}, f);
    ASSERT_EQ(tracker.GetActiveTracks().size(), 2u);
    const int first = tracker.active_tracks_[0]->track_id_;
    tracker.Update({trktest::Det(10, 0, 60, 60, 4, "head")}, 4);
    ASSERT_EQ(tracker.GetActiveTracks().size(), 1u);
    EXPECT_EQ(tracker.GetActiveTracks()[0]->track_id_, first);
  }
  // An unknown distance type associates nothing: tracks live one step and
  // new ones keep starting from complete chains.
  {
    ht::Tvk2MultiIouTrackerCfg cfg = HeadCfg();
    cfg.distance_type = 3;
    ht::Tvk2MultiIouTracker tracker(cfg);
    std::set<int> ids;
    for (int f = 0; f < 10; ++f) {
      tracker.Update({trktest::Det(0, 0, 60, 60, 4, "head")}, f);
      for (const auto* t : tracker.GetActiveTracks()) {
        ids.insert(t->track_id_);
        EXPECT_EQ(t->history_.size(), 4u);
      }
    }
    EXPECT_EQ(ids.size(), 7u);  // one a frame from the fourth on
  }
}

// The centre distance over the diagonal of the box that holds both boxes
// (OpenCV's union of the two rectangles); a box without width or height
// gives its diagonal over to the other box's own size; another class is 10.
TEST_F(MultiIouTracker, CentreDistancesOverTheDiagonalOfBothBoxes) {
  ht::Tvk2MultiIouTrackerCfg cfg = HeadCfg();
  cfg.distance_type = ht::CenterDistance;
  ht::Tvk2MultiIouTracker tracker(cfg);
  for (int f = 0; f < 4; ++f)
    tracker.Update({trktest::Det(0, 0, 60, 60, 4, "head"), trktest::Det(300, 200, 40, 80, 4, "head")}, f);
  ASSERT_EQ(tracker.active_tracks_.size(), 2u);
  // The second track's newest box loses its width.
  tracker.active_tracks_[1]->history_.back().box = cv::Rect2d(300, 200, 0, 80);
  const std::vector<ht::HObjectDetection> dets = {HDet(30, 40, 60, 60),     HDet(100, 0, 0, 50),
                                                  HDet(100, 10, 50, 0),     HDet(250, 150, 90, 30),
                                                  HDet(5, 5, 60, 60, 0.9f, 0), HDet(20, 20, 30, 1),
                                                  HDet(40, 20, 1, 30)};
  tracker.CreateDistanceMap(dets);
  const float* dist = static_cast<const float*>(tracker.distance_buf_.Ptr());
  auto centre = [](const cv::Rect2d& r) { return cv::Point2d(r.x + r.width / 2, r.y + r.height / 2); };
  for (int pass = 0; pass < 2; ++pass) {
    // On the second pass the first track's newest box is one pixel high: it
    // keeps a size of its own; it lies off the image's corner, so the box
    // that holds both does not start at 0.
    if (pass == 1) {
      tracker.active_tracks_[0]->history_.back().box = cv::Rect2d(3, 4, 60, 1);
      tracker.CreateDistanceMap(dets);
      dist = static_cast<const float*>(tracker.distance_buf_.Ptr());
    }
    for (size_t t = 0; t < 2; ++t) {
      const cv::Rect2d tb = tracker.active_tracks_[t]->history_.back().box;
      for (size_t d = 0; d < dets.size(); ++d) {
        const cv::Rect2d db = dets[d].box;
        double want;
        if (dets[d].class_id != 4) {
          want = 10.0;
        } else {
          cv::Size2d span = (tb | db).size();
          if (tb.width <= 0 || tb.height <= 0) {
            span = db.size();
          } else if (db.width <= 0 || db.height <= 0) {
            span = tb.size();
          }
          want = cv::norm(centre(tb) - centre(db)) / std::hypot(span.width, span.height);
        }
        EXPECT_NEAR(dist[t * dets.size() + d], want, 1e-6) << "track " << t << ", detection " << d << ", pass " << pass;
      }
    }
  }
}

// The second track's nearer detection is taken out for every track: the
// first track, close enough to it too, ends without it.
TEST_F(MultiIouTracker, ADetectionPairedWithALaterTrackIsNoLongerOffered) {
  ht::Tvk2MultiIouTracker tracker(HeadCfg());
  for (int f = 0; f < 4; ++f)
    tracker.Update({trktest::Det(0, 0, 60, 60, 4, "head"), trktest::Det(20, 0, 60, 60, 4, "head")}, f);
  ASSERT_EQ(tracker.GetActiveTracks().size(), 2u);
  const int second = tracker.active_tracks_[1]->track_id_;
  tracker.Update({trktest::Det(18, 0, 60, 60, 4, "head")}, 4);
  const auto left = tracker.GetActiveTracks();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]->track_id_, second);
  // The same with a second, far detection in the frame: the taken column
  // is closed for every track, not only in the first rows of the table.
  ht::Tvk2MultiIouTracker wide(HeadCfg());
  for (int f = 0; f < 4; ++f)
    wide.Update({trktest::Det(0, 0, 60, 60, 4, "head"), trktest::Det(20, 0, 60, 60, 4, "head")}, f);
  ASSERT_EQ(wide.GetActiveTracks().size(), 2u);
  // Here the first track is the nearer one and takes the detection.
  const int wide_first = wide.active_tracks_[0]->track_id_;
  wide.Update({trktest::Det(2, 0, 60, 60, 4, "head"), trktest::Det(600, 400, 60, 60, 4, "head")}, 4);
  const auto wide_left = wide.GetActiveTracks();
  ASSERT_EQ(wide_left.size(), 1u);
  EXPECT_EQ(wide_left[0]->track_id_, wide_first);
}

// With a lost threshold of 5, a track whose newest 6 entries all come from
// detections of score 0 ends; one entry with a score among them keeps it.
// Every track calls the configured callback on each of its updates, the
// back-filled ones included.
TEST_F(MultiIouTracker, TracksFedOnlyByUnscoredDetectionsEndAndCallTheCallback) {
  ht::Tvk2MultiIouTrackerCfg cfg = HeadCfg();
  int calls = 0;
  cfg.update_callback = [&calls](ht::PersonTrackSequence*) { ++calls; };
  ht::Tvk2MultiIouTracker tracker(cfg);
  for (int f = 0; f < 4; ++f) tracker.Update({trktest::Det(0, 0, 60, 60, 4, "head", 0.9f)}, f);
  ASSERT_EQ(tracker.GetActiveTracks().size(), 1u);
  const int id = tracker.GetActiveTracks()[0]->track_id_;
  EXPECT_EQ(calls, 3);
  for (int k = 1; k <= 6; ++k) {
    tracker.Update({trktest::Det(k, 0, 60, 60, 4, "head", 0.0f)}, 3 + k);
    EXPECT_EQ(tracker.GetTrack(id) == nullptr, k == 6) << "after " << k << " unscored detections";
  }
  EXPECT_EQ(calls, 3 + 6);
}

// Person boxes are class 0: a class id of 0 is a real detection, and a
// person track lives as long as its detections come.
TEST_F(MultiIouTracker, APersonTrackOfClassZeroLastsAsLongAsItsDetections) {
  ht::Tvk2MultiIouTrackerCfg cfg = HeadCfg();
  cfg.status_iou_threshold = 0.2f;
  cfg.status_ioa_threshold = 0.3f;
  cfg.occlusion_iou_threshold = 0.1f;
  ht::Tvk2MultiIouTracker tracker(cfg);
  for (int f = 0; f < 15; ++f) tracker.Update({trktest::Det(2.0 * f, 0, 80, 200, 0, "person", 0.8f)}, f);
  ASSERT_EQ(tracker.GetActiveTracks().size(), 1u);
  EXPECT_EQ(tracker.GetActiveTracks()[0]->track_id_, 0);
  EXPECT_EQ(tracker.GetActiveTracks()[0]->history_.size(), 15u);
}

// A track takes one detection at most: a second head close to it is left
// over, becomes a candidate and, chained through three frames, its own
// track. The entries carry the overlap measured in their frame.
TEST_F(MultiIouTracker, ADetectionLeftOverByATakenTrackStartsATrackOfItsOwn) {
  ht::Tvk2MultiIouTracker tracker(HeadCfg());
  for (int f = 0; f < 4; ++f) tracker.Update({trktest::Det(0, 0, 60, 60, 4, "head")}, f);
  ASSERT_EQ(tracker.GetActiveTracks().size(), 1u);
  const cv::Rect2d a(0, 0, 60, 60), b(25, 0, 60, 60);
  ASSERT_GT(OpenCvIou(a, b), 0.3);  // close enough for the track to take either
  for (int f = 4; f < 8; ++f) {
    tracker.Update({trktest::Det(a.x, a.y, a.width, a.height, 4, "head"),
                    trktest::Det(b.x, b.y, b.width, b.height, 4, "head")},
                   f);
    if (f == 4) {
      ASSERT_EQ(tracker.candidates_.size(), 1u);
      EXPECT_EQ(tracker.candidates_[0].box, b);
    }
    EXPECT_EQ(tracker.GetActiveTracks().size(), f < 7 ? 1u : 2u) << f;
  }
  const ht::PersonTrackSequence* second = tracker.GetTrack(1);
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(second->history_.size(), 4u);
  EXPECT_EQ(second->history_.front().frame, 4);
  EXPECT_EQ(second->history_.back().box, b);
  EXPECT_EQ(second->history_.back().det_index, 1);
  EXPECT_NEAR(second->history_.back().max_iou, OpenCvIou(a, b), 1e-6);
  EXPECT_NEAR(second->history_.back().sum_ioa, (a & b).area() / b.area(), 1e-6);
  EXPECT_EQ(second->history_.back().iou_status, ht::Crowded);
  EXPECT_EQ(tracker.GetTrack(0)->history_.back().iou_status, ht::Crowded);
}

// A step whose distance table would not fit the table's size type is
// refused: nothing is associated, the tracks end and the detections are
// candidates.
TEST_F(MultiIouTracker, AStepTooLargeForTheDistanceTableAssociatesNothing) {
  ht::Tvk2MultiIouTracker tracker(HeadCfg());
  for (int f = 0; f < 4; ++f) tracker.Update({trktest::Det(0, 0, 60, 60, 4, "head")}, f);
  ASSERT_EQ(tracker.GetActiveTracks().size(), 1u);
  const size_t n = 40000;  // n x n single-precision entries exceed 4 GiB
  tracker.active_tracks_.assign(n, tracker.active_tracks_[0]);
  // Away from the track, so that no candidate chains back to start a track.
  const std::vector<ht::HObjectDetection> dets(n, HDet(500, 300, 60, 60));
  tracker.Update(dets, 4);
  EXPECT_TRUE(tracker.GetActiveTracks().empty());
  EXPECT_EQ(tracker.candidates_.size(), n);
}

TEST(MultiIouTrackerLog, CreationIsToldAtInfoVerbosity) {
  {
    trktest::ScopedLogLevel warning(vxa::kVxaLogWarning);
    crv::testing::LogCapture log;
    ht::Tvk2MultiIouTracker quiet(HeadCfg());
    EXPECT_FALSE(log.Contains("Zede Sort Tracker module created.")) << log.Text();
  }
  trktest::ScopedLogLevel info(vxa::kVxaLogInfo);
  crv::testing::LogCapture log;
  ht::Tvk2MultiIouTracker told(HeadCfg());
  EXPECT_TRUE(log.ContainsAt('I', "Zede Sort Tracker module created.")) << log.Text();
}

TEST_F(MultiIouTracker, ResetEndsTracksForgetsDetectionsAndKeepsCounting) {
  ht::Tvk2MultiIouTracker tracker(HeadCfg());
  ht::PersonTrackSequence* pooled = nullptr;
  for (int f = 0; f < 5; ++f) tracker.Update({trktest::Det(0, 0, 60, 60, 4, "head")}, f);
  ASSERT_EQ(tracker.GetActiveTracks().size(), 1u);
  pooled = tracker.GetActiveTracks()[0];
  EXPECT_EQ(pooled, &tracker.track_pool_[0][0]);  // the pool's first sequence
  tracker.Reset();
  EXPECT_EQ(pooled->state_, ht::Idle);
  EXPECT_TRUE(tracker.GetActiveTracks().empty());
  EXPECT_EQ(tracker.step_, 4);
  for (int f = 5; f < 8; ++f) {
    tracker.Update({trktest::Det(0, 0, 60, 60, 4, "head")}, f);
    EXPECT_TRUE(tracker.GetActiveTracks().empty()) << f;
  }
  tracker.Update({trktest::Det(0, 0, 60, 60, 4, "head")}, 8);
  ASSERT_EQ(tracker.GetActiveTracks().size(), 1u);
  EXPECT_EQ(tracker.GetActiveTracks()[0]->track_id_, 1);
  EXPECT_EQ(tracker.GetActiveTracks()[0], pooled);  // idle sequences are reused
}

TEST_F(MultiIouTracker, PoolGrowsByBlocksAndKeepsItsTracksInPlace) {
  ht::Tvk2MultiIouTrackerCfg cfg = HeadCfg();
  cfg.pool_block_size = 4;
  ht::Tvk2MultiIouTracker tracker(cfg);
  std::vector<vxa::ObjectDetection> dets;
  for (int i = 0; i < 10; ++i) dets.push_back(trktest::Det(100.0 * i, 0, 60, 60, 4, "head"));
  for (int f = 0; f < 4; ++f) tracker.Update(dets, f);
  auto tracks = tracker.GetActiveTracks();
  ASSERT_EQ(tracks.size(), 10u);
  const ht::PersonTrackSequence* first = tracks[0];
  for (int f = 4; f < 40; ++f) tracker.Update(dets, f);
  tracks = tracker.GetActiveTracks();
  ASSERT_EQ(tracks.size(), 10u);
  EXPECT_EQ(tracks[0], first);
  for (size_t i = 0; i < tracks.size(); ++i) EXPECT_EQ(tracks[i]->track_id_, static_cast<int>(i));
  EXPECT_NE(tracker.track_pool_[2], nullptr);
  EXPECT_EQ(tracker.track_pool_[3], nullptr);

  // Settings that would leave no room or no way to start are refused.
  ht::Tvk2MultiIouTrackerCfg bad = HeadCfg();
  bad.pool_block_size = 0;
  bad.prev_det_frames = -1;
  ht::Tvk2MultiIouTracker sane(bad);
  for (int f = 0; f < 3; ++f) sane.Update(dets, f);
  EXPECT_EQ(sane.GetActiveTracks().size(), 10u);
}

// ------------------------------------------------------------ made scenes

struct HeadPath {
  double x0, y0, vx, w, h;
  int hidden_from, hidden_for;  // frames without a detection
};

// Heads walking along rows, pairs of them passing one another on rows close
// enough for their boxes to overlap, with pixel noise, single-frame false
// alarms and the given hidden spells.
struct HeadScene {
  std::vector<trktest::GtBox> truth;
  std::vector<std::vector<vxa::ObjectDetection>> detections;
};

HeadScene MakeHeadScene(const std::vector<HeadPath>& paths, int frames, unsigned seed) {
  HeadScene s;
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 0.8);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  s.detections.resize(static_cast<size_t>(frames));
  for (int f = 0; f < frames; ++f) {
    auto& dets = s.detections[static_cast<size_t>(f)];
    for (size_t i = 0; i < paths.size(); ++i) {
      const HeadPath& p = paths[i];
      const cv::Rect2d b(p.x0 + p.vx * f, p.y0 + 3 * std::sin(f / 9.0 + static_cast<double>(i)), p.w, p.h);
      s.truth.push_back({f, static_cast<int>(i), b});
      if (f >= p.hidden_from && f < p.hidden_from + p.hidden_for) continue;
      dets.push_back(trktest::Det(b.x + noise(rng), b.y + noise(rng), b.width + noise(rng), b.height + noise(rng), 4,
                                  "head", static_cast<float>(0.6 + 0.4 * u(rng))));
    }
    if (u(rng) < 0.3)
      dets.push_back(trktest::Det(1200 * u(rng), 600 * u(rng), 50, 60, 4, "head", static_cast<float>(0.3 + 0.6 * u(rng))));
    std::shuffle(dets.begin(), dets.end(), rng);
  }
  return s;
}

std::vector<trktest::GtBox> RunHeadScene(const HeadScene& scene) {
  ht::Tvk2MultiIouTracker tracker(HeadCfg());
  std::vector<trktest::GtBox> hyp;
  for (size_t f = 0; f < scene.detections.size(); ++f) {
    tracker.Update(scene.detections[f], static_cast<int>(f));
    for (const ht::PersonTrackSequence* t : tracker.GetActiveTracks()) {
      // The newest entry points into this frame's list.
      EXPECT_EQ(t->history_.back().box, scene.detections[f][static_cast<size_t>(t->history_.back().det_index)].box);
      hyp.push_back({static_cast<int>(f), t->track_id_, t->history_.back().box});
    }
  }
  return hyp;
}

struct HeadSceneCase {
  const char* name;
  int hidden_spells;  // heads hidden once, for five frames
};

class MultiIouScenes : public QuietLog, public ::testing::WithParamInterface<HeadSceneCase> {};

TEST_P(MultiIouScenes, IdsHoldThroughCrossingsAndChangeOncePerHiddenSpell) {
  const HeadSceneCase& c = GetParam();
  // Rows 40 px apart for 60 px heads: crossing heads overlap by a third.
  std::vector<HeadPath> paths = {
      {100, 100, 4, 60, 70, -1, 0}, {900, 140, -4, 62, 72, -1, 0}, {150, 300, 3, 58, 66, -1, 0},
      {800, 330, -3, 60, 70, -1, 0}, {400, 520, 0.5, 64, 74, -1, 0},
  };
  const int hide_order[] = {0, 3, 4};
  for (int k = 0; k < c.hidden_spells; ++k) {
    paths[static_cast<size_t>(hide_order[k])].hidden_from = 130 + 12 * k;
    paths[static_cast<size_t>(hide_order[k])].hidden_for = 5;
  }
  const int frames = 200;
  const HeadScene scene = MakeHeadScene(paths, frames, 29);
  const std::vector<trktest::GtBox> hyp = RunHeadScene(scene);
  const trktest::MotScore s = trktest::Score(scene.truth, hyp);
  std::printf("%s: MOTA %.3f IDF1 %.3f IDSW %.0f FN %.0f FP %.0f\n", c.name, s.mota, s.idf1, s.switches, s.misses,
              s.false_positives);
  EXPECT_EQ(s.switches, c.hidden_spells);
  EXPECT_EQ(s.false_positives, 0);
  // Misses: the three frames before each start, and each hidden spell with
  // the three frames a new chain needs.
  EXPECT_EQ(s.misses, 3.0 * static_cast<double>(paths.size()) + 8.0 * c.hidden_spells);
}

INSTANTIATE_TEST_SUITE_P(Scenes, MultiIouScenes,
                         ::testing::Values(HeadSceneCase{"crossings", 0}, HeadSceneCase{"crossings_and_hiding", 3}),
                         [](const ::testing::TestParamInfo<HeadSceneCase>& i) { return std::string(i.param.name); });

}  // namespace
