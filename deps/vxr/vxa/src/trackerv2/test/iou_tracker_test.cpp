// The IOU trackers, their tracks and the previous-detections cache.

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <opencv2/core/utils/logger.hpp>
#include <string>

#include "tracker_test_support.h"
#include "trackerv2/iou_plus_tracker.h"
#include "trackerv2/iou_tracker.h"
#include "trackerv2/prev_detections.h"
#include "trackerv2/track_predictor_factory.h"
#include "trackerv2/tracking_threshold_estimator_base.h"

namespace {

using trktest::Det;

vxa::IOUTrackCfg FaceCfg(uint32_t lost = 3, uint32_t min_seq = 30) {
  vxa::IOUTrackCfg c{};
  c.lost_threshold = lost;
  c.min_track_seq_num = min_seq;
  c.max_handover_gap = 15;
  c.aux_flag = true;
  c.enable_handover = false;
  c.is_panorama = false;
  c.predictor_type = -1;
  c.min_start_score = 0.5;
  return c;
}

std::vector<int64_t> Ids(const std::vector<vxa::TrackSequencePtr>& tracks) {
  std::vector<int64_t> ids;
  for (const auto& t : tracks) ids.push_back(t->id_);
  return ids;
}

TEST(IOUTracker, ConfigurationIsMendedWithOneLine) {
  struct Case {
    uint32_t lost, min_seq, stored;
    bool printed;
  };
  for (const Case& c : {Case{30, 30, 31, true}, Case{3, 30, 30, false}, Case{40, 30, 41, true}}) {
    testing::internal::CaptureStdout();
    vxa::IOUTracker t(nullptr, 640, 480, FaceCfg(c.lost, c.min_seq));
    vxa::mot_impl::IouPlusTracker plus(640, 480, FaceCfg(c.lost, c.min_seq));
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string line = "IOUTracker Config: lost_threshold should not be larger than min_track_seq_num\n";
    EXPECT_EQ(out, c.printed ? line + line : "");
    EXPECT_EQ(t.cfg_.min_track_seq_num, c.stored);
    EXPECT_EQ(plus.cfg().min_track_seq_num, c.stored);
  }
}

// Starting and finishing a track are told through OpenCV's log at its INFO
// level (written to standard output), the numbers right after the colons.
TEST(IOUTracker, StartsAndFinishesAreLoggedAtOpenCvInfoLevel) {
  const cv::utils::logging::LogLevel level = cv::utils::logging::getLogLevel();
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_INFO);
  testing::internal::CaptureStdout();
  {
    vxa::IOUTracker t(nullptr, 640, 480, FaceCfg());
    t.Update({Det(10, 10, 50, 50, 7, "person", 0.9f)}, 0);
    for (int64_t ts = 1; ts <= 4; ++ts) t.Update({}, ts);
    EXPECT_EQ(t.finished_tracks_.size(), 1u);
  }
  const std::string out = testing::internal::GetCapturedStdout();
  cv::utils::logging::setLogLevel(level);
  EXPECT_NE(out.find("Zephrin_MOT: start new track:0, cls id:7\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Zephrin_MOT: finish a track:0, cls id:7\n"), std::string::npos) << out;

  // Quieter than INFO, neither is written.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_WARNING);
  testing::internal::CaptureStdout();
  {
    vxa::IOUTracker t(nullptr, 640, 480, FaceCfg());
    t.Update({Det(10, 10, 50, 50, 7, "person", 0.9f)}, 0);
    for (int64_t ts = 1; ts <= 4; ++ts) t.Update({}, ts);
  }
  const std::string quiet = testing::internal::GetCapturedStdout();
  cv::utils::logging::setLogLevel(level);
  EXPECT_EQ(quiet.find("Zephrin_MOT"), std::string::npos) << quiet;
}

TEST(IOUTracker, LowScoresStartNoTrackButExtendOne) {
  vxa::IOUTracker t(nullptr, 640, 480, FaceCfg());
  t.Update({Det(10, 10, 50, 50, 0, "person", 0.9f), Det(200, 10, 50, 50, 0, "person", 0.4f),
            Det(400, 10, 50, 50, 0, "person", 0.6f)},
           0);
  EXPECT_EQ(Ids(t.active_tracks_), (std::vector<int64_t>{0, 1}));
  EXPECT_EQ(t.active_tracks_[1]->boxes_.back().x, 400);
  t.Update({Det(12, 10, 50, 50, 0, "person", 0.2f)}, 1);
  ASSERT_EQ(Ids(t.active_tracks_), (std::vector<int64_t>{0}));
  EXPECT_EQ(t.active_tracks_[0]->boxes_.back().x, 12);
  EXPECT_EQ(Ids(t.lost_tracks_), (std::vector<int64_t>{1}));
}

TEST(IOUTracker, AcceptanceThresholdFollowsTheClass) {
  // Offsets of a same-sized box next to a 50 x 100 track: at 20 pixels the
  // GIoU distance is 0.571, at 30 pixels 0.75, at 42 pixels 0.913 and the
  // DIoU distance 1.009, at 60 pixels 1.091 and 1.163. Other classes start
  // at the estimator's 0.65.
  struct Case {
    const char* label;
    double offset;
    bool paired;
  };
  for (const Case& c : {Case{"person", 20, true}, Case{"person", 30, false}, Case{"person", 42, false}, Case{"head", 42, true},
                        Case{"head", 60, false}, Case{"dog", 60, true}}) {
    SCOPED_TRACE(std::string(c.label) + " " + std::to_string(c.offset));
    vxa::IOUTracker t(nullptr, 640, 480, FaceCfg());
    t.Update({Det(100, 100, 50, 100, 1, c.label)}, 0);
    t.Update({Det(100 + c.offset, 100, 50, 100, 1, c.label)}, 1);
    EXPECT_EQ(Ids(t.active_tracks_), c.paired ? std::vector<int64_t>{0} : std::vector<int64_t>{1});
  }
}

// Keeps the samples the tracker hands to its threshold estimator.
class RecordingEstimator : public vxa::TrackingThresholdEstimatorBase {
 public:
  void AddPositive(int frame, double distance) override { positives.emplace_back(frame, distance); }
  void AddNegative(int frame, double distance) override { negatives.emplace_back(frame, distance); }
  double GetCurThreshold() override {
    ++threshold_calls;
    return 0.65;
  }
  double GetMinThreshold() override { return 0.65; }
  double GetMaxThreshold() override { return 0.65; }
  std::vector<std::pair<int, double>> positives, negatives;
  int threshold_calls = 0;
};

// An accepted pair gives a positive sample at its distance and the nearest
// other detection a negative one; a track whose pair was rejected gives none.
TEST(IOUTracker, EstimatorSamplesComeFromAcceptedPairs) {
  struct Case {
    const char* name;
    std::vector<vxa::ObjectDetection> second;
    std::vector<double> positives, negatives;
  };
  // 1 - GIOU of two 50 x 100 boxes: 10 apart, overlap 4000 of a union and
  // an enclosing box of 6000 each; 30 apart, 2000 of 8000.
  const Case cases[] = {
      {"same box", {Det(100, 100, 50, 100, 0, "person")}, {0.0}, {}},
      {"shifted by ten", {Det(110, 100, 50, 100, 0, "person")}, {1.0 / 3.0}, {}},
      {"shifted by ten beside one shifted by thirty",
       {Det(130, 100, 50, 100, 0, "person"), Det(110, 100, 50, 100, 0, "person")}, {1.0 / 3.0}, {0.75}},
      {"too far to pair", {Det(142, 100, 50, 100, 0, "person")}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vxa::IOUTracker t(nullptr, 640, 480, FaceCfg());
    auto est = std::make_shared<RecordingEstimator>();
    t.threshold_estimator_ = est;
    t.Update({Det(100, 100, 50, 100, 0, "person")}, 0);
    EXPECT_TRUE(est->positives.empty());
    t.Update(c.second, 1);
    ASSERT_EQ(est->positives.size(), c.positives.size());
    ASSERT_EQ(est->negatives.size(), c.negatives.size());
    for (size_t k = 0; k < c.positives.size(); ++k) {
      EXPECT_EQ(est->positives[k].first, 1);
      EXPECT_NEAR(est->positives[k].second, c.positives[k], 1e-9);
    }
    for (size_t k = 0; k < c.negatives.size(); ++k) EXPECT_NEAR(est->negatives[k].second, c.negatives[k], 1e-9);
  }
}

// A track left without a pair still reports its nearest detection as a
// negative sample. Boxes 50 x 100 at x = 300 and x = 110: no overlap, an
// enclosing box of 240 x 100, so 1 - GIOU = 1 + 14000 / 24000.
TEST(IOUTracker, AnUnpairedTrackGivesItsNearestDetectionAsANegative) {
  vxa::IOUTracker t(nullptr, 640, 480, FaceCfg());
  auto est = std::make_shared<RecordingEstimator>();
  t.threshold_estimator_ = est;
  t.Update({Det(100, 100, 50, 100, 0, "person"), Det(300, 100, 50, 100, 0, "person")}, 0);
  t.Update({Det(110, 100, 50, 100, 0, "person")}, 1);
  ASSERT_EQ(est->positives.size(), 1u);
  EXPECT_NEAR(est->positives[0].second, 1.0 / 3.0, 1e-9);
  ASSERT_EQ(est->negatives.size(), 1u);
  EXPECT_EQ(est->negatives[0].first, 1);
  EXPECT_NEAR(est->negatives[0].second, 1.0 + 14000.0 / 24000.0, 1e-9);
}

// Asking for the threshold folds in the samples seen so far; a frame
// without tracks or without detections has nothing to pair and asks nothing.
TEST(IOUTracker, FramesWithNothingToPairLeaveTheThresholdAlone) {
  vxa::IOUTracker t(nullptr, 640, 480, FaceCfg());
  auto est = std::make_shared<RecordingEstimator>();
  t.threshold_estimator_ = est;
  t.Update({Det(100, 100, 50, 100, 0, "person")}, 0);
  EXPECT_EQ(est->threshold_calls, 0);
  t.Update({}, 1);
  EXPECT_EQ(est->threshold_calls, 0);
  ASSERT_EQ(t.lost_tracks_.size() + t.active_tracks_.size(), 1u);
  t.Update({Det(100, 100, 50, 100, 0, "person")}, 2);
  EXPECT_EQ(est->threshold_calls, 1);
}

TEST(IOUTracker, OtherClassesNeverPairButHandsPairWithAny) {
  vxa::IOUTracker t(nullptr, 640, 480, FaceCfg());
  t.Update({Det(100, 100, 50, 100, 0, "person")}, 0);
  t.Update({Det(101, 100, 50, 100, 2, "dog")}, 1);
  EXPECT_EQ(Ids(t.active_tracks_), (std::vector<int64_t>{1}));
  EXPECT_EQ(Ids(t.lost_tracks_), (std::vector<int64_t>{0}));
  // A hand is measured against tracks of every class: it takes the person
  // track it covers, the dog takes the dog track.
  t.Update({Det(100, 100, 50, 100, 5, "hand"), Det(101, 100, 50, 100, 2, "dog")}, 2);
  EXPECT_EQ(Ids(t.active_tracks_), (std::vector<int64_t>{1, 0}));
  EXPECT_TRUE(t.lost_tracks_.empty());
}

TEST(IOUTracker, EachTrackerKeepsItsOwnLostThreshold) {
  // A tracker made later with another threshold must not change when the
  // tracks of the first one finish.
  vxa::IOUTracker quick(nullptr, 640, 480, FaceCfg(3, 30));
  quick.Update({Det(10, 10, 50, 50)}, 0);
  vxa::IOUTracker patient(nullptr, 640, 480, FaceCfg(30, 40));
  patient.Update({Det(10, 10, 50, 50)}, 0);
  for (int f = 1; f <= 4; ++f) {
    quick.Update({}, f);
    patient.Update({}, f);
    EXPECT_EQ(quick.finished_tracks_.size(), f == 4 ? 1u : 0u) << f;
    EXPECT_EQ(quick.lost_tracks_.size(), f == 4 ? 0u : 1u) << f;
  }
  EXPECT_EQ(patient.lost_tracks_.size(), 1u);
  EXPECT_TRUE(patient.finished_tracks_.empty());
}

TEST(IOUTracker, FinishedTracksAndLinksAreBounded) {
  vxa::IOUTracker t(nullptr, 640, 480, FaceCfg(0, 30));
  // A new short-lived object every frame, far from the previous one.
  for (int f = 0; f < 2000; ++f) t.Update({Det(f % 2 ? 10 : 400, 10, 50, 50)}, f);
  EXPECT_EQ(t.finished_tracks_.size(), vxa::IOUTracker::kDefaultMaxFinishedTracks);
  EXPECT_EQ(t.finished_tracks_.back()->id_, 1998);
  EXPECT_LE(t.handover_graph_.size(), 4u);
  t.SetMaxFinishedTracks(3);
  EXPECT_EQ(Ids(t.finished_tracks_), (std::vector<int64_t>{1996, 1997, 1998}));
}

TEST(IOUTracker, FinishingTrackHandsItsHistoryToItsContinuation) {
  struct Case {
    bool enable;
    int predictor;
    int32_t max_gap;
    bool handed_over;
  };
  // With a predictor the finishing track holds predicted boxes up to frame
  // 8, so its continuation (from frame 5) started 3 units before its end.
  for (const Case& c : {Case{true, -1, 15, true}, Case{true, 2, 15, true}, Case{true, 2, 3, false},
                        Case{false, -1, 15, false}}) {
    SCOPED_TRACE(std::to_string(c.predictor) + " gap " + std::to_string(c.max_gap));
    auto cfg = FaceCfg(3, 30);
    cfg.enable_handover = c.enable;
    cfg.max_handover_gap = c.max_gap;
    cfg.predictor_type = c.predictor;
    vxa::IOUTracker t(nullptr, 640, 480, cfg);
    for (int f = 0; f < 5; ++f) t.Update({Det(100, 100, 50, 100, 0, "person")}, f);
    // The object reappears touching its old box (distance 1, above the
    // threshold but within the link distance) and is seen as a hand.
    for (int f = 5; f < 9; ++f) t.Update({Det(150, 100, 50, 100, 5, "hand")}, f);
    ASSERT_EQ(Ids(t.active_tracks_), (std::vector<int64_t>{1}));
    EXPECT_TRUE(t.lost_tracks_.empty());
    const auto& child = t.active_tracks_[0];
    if (!c.handed_over) {
      EXPECT_EQ(Ids(t.finished_tracks_), (std::vector<int64_t>{0}));
      EXPECT_EQ(child->label_, "hand");
      EXPECT_EQ(child->timestamps_.front(), 5);
      continue;
    }
    EXPECT_TRUE(t.finished_tracks_.empty());
    EXPECT_EQ(child->label_, "person");
    EXPECT_EQ(child->class_id_, 0);
    EXPECT_EQ(child->timestamps_, (std::vector<int64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_NEAR(child->boxes_.front().x, 100, 1e-3);
    EXPECT_GT(child->boxes_.back().x, 140);
  }
}

// A creation callback may number tracks its own way (here downwards from
// 10). The links follow those ids: the track that vanished hands its history
// to the track that appeared beside it, never to the one created at the
// position its id would have in creation order.
TEST(IOUTracker, HandoverFollowsTheIdsTheCreationCallbackGives) {
  auto cfg = FaceCfg(3, 30);
  cfg.enable_handover = true;
  auto create = [](int64_t id, int64_t timestamp, const vxa::ObjectDetection& det) {
    return std::make_shared<vxa::TrackSequence>(10 - id, timestamp, det, cv::Size(1920, 1080), false, -1, 3u);
  };
  vxa::IOUTracker t(create, 1920, 1080, cfg);
  std::vector<vxa::ObjectDetection> steady;
  for (int k = 0; k < 5; ++k) steady.push_back(Det(300.0 * k, 0, 50, 100, 0, "person"));
  std::vector<vxa::ObjectDetection> first = steady;
  first.push_back(Det(1500, 600, 50, 100, 0, "person"));  // id 5, vanishes after this frame
  t.Update(first, 0);
  ASSERT_EQ(Ids(t.active_tracks_), (std::vector<int64_t>{10, 9, 8, 7, 6, 5}));
  // It reappears touching its old box (distance 1: no pair, but a link).
  std::vector<vxa::ObjectDetection> later = steady;
  later.push_back(Det(1550, 600, 50, 100, 5, "hand"));
  for (int f = 1; f <= 4; ++f) t.Update(later, f);
  EXPECT_TRUE(t.finished_tracks_.empty());
  ASSERT_EQ(Ids(t.active_tracks_), (std::vector<int64_t>{10, 9, 8, 7, 6, 4}));
  const auto& child = t.active_tracks_[5];
  EXPECT_EQ(child->label_, "person");
  EXPECT_EQ(child->timestamps_, (std::vector<int64_t>{0, 1, 2, 3, 4}));
  EXPECT_NEAR(child->boxes_.front().x, 1500, 1e-3);
  EXPECT_NEAR(child->boxes_.front().y, 600, 1e-3);
  // The track of id 6, fifth in creation order, keeps its own history.
  const auto& six = t.active_tracks_[4];
  EXPECT_EQ(six->timestamps_, (std::vector<int64_t>{0, 1, 2, 3, 4}));
  for (const auto& b : six->boxes_) EXPECT_NEAR(b.x, 1200, 1e-3);
}

// Which successor a finishing track hands its history to: one still
// tracking, started less than the gap before the parent's last timestamp,
// whose first sample is between 2/3 and 1.5 times the parent's last sample
// in area; the smallest such id wins.
TEST(TrackLinker, AContinuationStartsSoonAfterAndKeepsTheSize) {
  auto track = [](int64_t id, int64_t start, double w) {
    auto t = std::make_shared<vxa::TrackSequence>(id, start, Det(0, 0, w, 10), cv::Size(640, 480), false, -1, 3u);
    t->samples_.push_back({cv::Rect_<double>(0, 0, w, 10), cv::Mat()});
    return t;
  };
  struct Succ {
    int64_t start;
    double width;  // first sample 10 high; the parent's last is 30 x 10
    bool tracking;
    bool samples = true;   // false: the successor holds no sample, so its size is not compared
    bool removed = false;  // taken out of the graph before the parent finishes
  };
  struct Case {
    const char* name;
    std::vector<Succ> successors;  // ids 1, 2, ... in this order
    bool enable;
    int64_t child;  // -1: none
  };
  const Case cases[] = {
      {"same_size", {{20, 30, true}}, true, 1},
      {"two_thirds", {{20, 20, true}}, true, 1},
      {"just_below_two_thirds", {{20, 19.9, true}}, true, -1},
      {"one_and_a_half", {{20, 45, true}}, true, 1},
      {"just_above_one_and_a_half", {{20, 45.1, true}}, true, -1},
      // The parent ends at 30 and the gap is 15.
      {"started_fourteen_before", {{16, 30, true}}, true, 1},
      {"started_fifteen_before", {{15, 30, true}}, true, -1},
      {"finished", {{20, 30, false}}, true, -1},
      {"handover_off", {{20, 30, true}}, false, -1},
      {"first_refused_second_taken", {{20, 50, true}, {20, 25, true}}, true, 2},
      {"smallest_id_wins", {{20, 25, true}, {20, 30, true}}, true, 1},
      {"no_sample_no_size_test", {{20, 90, true, false}}, true, 1},
      {"removed_successor_skipped", {{20, 30, true, true, true}, {20, 30, true}}, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vxa::IOUTrackCfg cfg = FaceCfg();
    cfg.enable_handover = c.enable;
    vxa::TrackLinker linker(cfg);
    auto parent = track(0, 0, 30);
    parent->timestamps_ = {0, 10, 30};
    linker.AddTrack(parent);
    std::vector<vxa::TrackSequencePtr> succ;
    for (size_t k = 0; k < c.successors.size(); ++k) {
      auto s = track(static_cast<int64_t>(k) + 1, c.successors[k].start, c.successors[k].width);
      if (!c.successors[k].tracking) s->Finish();
      if (!c.successors[k].samples) s->samples_.clear();
      succ.push_back(s);
    }
    // Linked newest first and twice, as repeated frames link them.
    for (size_t k = succ.size(); k-- > 0;) {
      linker.AddWeakLink(succ[k], parent);
      linker.AddWeakLink(succ[k], parent);
    }
    for (size_t k = 0; k < succ.size(); ++k)
      if (c.successors[k].removed) linker.RemoveTrack(succ[k]->id_);
    vxa::TrackSequencePtr child;
    const bool found = linker.HasChild(parent, child);
    EXPECT_EQ(found, c.child >= 0);
    if (c.child >= 0) {
      ASSERT_TRUE(child);
      EXPECT_EQ(child->id_, c.child);
    } else {
      EXPECT_FALSE(child);
    }
  }
}

TEST(IOUTracker, FilterThatRejectsEverythingEmptiesBothLists) {
  vxa::IOUTracker t(nullptr, 640, 480, FaceCfg());
  t.Update({Det(10, 10, 50, 50), Det(300, 10, 50, 50)}, 0);
  t.track_filter_ = [](vxa::TrackSequencePtr&) { return false; };
  t.Update({Det(10, 10, 50, 50)}, 1);
  EXPECT_TRUE(t.active_tracks_.empty());
  EXPECT_TRUE(t.lost_tracks_.empty());
  EXPECT_EQ(t.finished_tracks_.size(), 2u);
}

TEST(TrackSequence, PredictedBoxesAreReplacedAndDroppedAtTheEnd) {
  vxa::TrackSequence t(7, 0, Det(100, 100, 40, 80), cv::Size(640, 480), false, vxa::TrackPredictorFactory::kPnm, 3);
  t.Propagate(5);
  t.Propagate(5);
  ASSERT_EQ(t.timestamps_, (std::vector<int64_t>{0, 5}));
  t.Update(Det(104, 100, 40, 80), 5);
  EXPECT_EQ(t.timestamps_, (std::vector<int64_t>{0, 5}));
  t.Lost(6);
  t.Lost(7);
  EXPECT_EQ(t.state_, vxa::TrackSequence::kLost);
  t.Finish();
  EXPECT_EQ(t.timestamps_, (std::vector<int64_t>{0, 5}));
  EXPECT_EQ(t.boxes_.size(), 2u);
  EXPECT_EQ(t.state_, vxa::TrackSequence::kFinished);
}

// A detection clears the count of frames without one: after two misses and
// an update, the fourth miss in a row (not the second) finishes the track.
TEST(TrackSequence, AnUpdateStartsTheLostCountAgain) {
  vxa::TrackSequence t(3, 0, Det(100, 100, 40, 80), cv::Size(640, 480), false, -1, 3);
  t.Lost(1);
  t.Lost(2);
  EXPECT_EQ(2u, t.lost_count_);
  t.Update(Det(102, 100, 40, 80), 3);
  EXPECT_EQ(0u, t.lost_count_);
  EXPECT_EQ(vxa::TrackSequence::kActive, t.state_);
  for (int64_t f = 4; f <= 6; ++f) {
    t.Lost(f);
    EXPECT_EQ(vxa::TrackSequence::kLost, t.state_) << f;
  }
  t.Lost(7);
  EXPECT_EQ(vxa::TrackSequence::kFinishing, t.state_);
}

TEST(TrackSequence, LongTracksKeepTheirNewestHistory) {
  for (int predictor : {vxa::TrackPredictorFactory::kNone, vxa::TrackPredictorFactory::kPnm}) {
    vxa::TrackSequence t(1, 0, Det(100, 100, 40, 80), cv::Size(640, 480), false, predictor);
    const int64_t frames = 3 * static_cast<int64_t>(vxa::TrackSequence::kMaxHistory);
    for (int64_t f = 1; f <= frames; ++f) {
      t.Propagate(f);
      t.Update(Det(100 + static_cast<double>(f % 7), 100, 40, 80), f);
    }
    EXPECT_LE(t.timestamps_.size(), vxa::TrackSequence::kMaxHistory + vxa::TrackSequence::kMaxHistory / 4);
    EXPECT_GE(t.timestamps_.size(), vxa::TrackSequence::kMaxHistory);
    EXPECT_EQ(t.boxes_.size(), t.timestamps_.size());
    EXPECT_EQ(t.timestamps_.back(), frames);
    EXPECT_EQ(t.timestamps_.front(), frames - static_cast<int64_t>(t.timestamps_.size()) + 1);
    EXPECT_LE(t.class_ids_.size(), t.timestamps_.size());
  }
}

TEST(TrackSequence, MergeKeepsTheUnionInTimeOrder) {
  struct Case {
    std::vector<int64_t> a, b, merged;
  };
  const int64_t far = 1000000000000000LL;  // a gap that no walk over timestamps could cross
  for (const Case& c : {Case{{1, 2, 3}, {3, 4, 5}, {1, 2, 3, 4, 5}}, Case{{1, 2}, {6, 7}, {1, 2, 6, 7}},
                        Case{{6, 7}, {1, 2}, {1, 2, 6, 7}}, Case{{0, far}, {5, far + 1}, {0, 5, far, far + 1}},
                        // histories of different lengths; 2 is in both and a's box wins
                        Case{{1, 2, 3, 4}, {2, 5}, {1, 2, 3, 4, 5}}, Case{{5}, {1, 2, 3}, {1, 2, 3, 5}}}) {
    auto make = [](const std::vector<int64_t>& ts, double x) {
      auto t = std::make_shared<vxa::TrackSequence>(0, ts[0], Det(x, 0, 10, 10), cv::Size(640, 480), false, -1);
      for (size_t i = 1; i < ts.size(); ++i) t->Update(Det(x, static_cast<double>(i), 10, 10), ts[i]);
      return t;
    };
    auto a = make(c.a, 1), b = make(c.b, 2);
    std::vector<vxa::TrackSequencePtr> tracks;
    std::vector<int64_t> ts;
    std::vector<cv::Rect_<double>> boxes;
    const auto start = std::chrono::steady_clock::now();
    vxa::TrackSequence::MergeTrackData(a, b, tracks, ts, boxes);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(ts, c.merged);
    ASSERT_EQ(boxes.size(), ts.size());
    for (size_t i = 0; i < ts.size(); ++i) {
      const bool in_a = std::find(c.a.begin(), c.a.end(), ts[i]) != c.a.end();
      EXPECT_EQ(boxes[i].x, in_a ? 1 : 2) << ts[i];
    }
    EXPECT_EQ(tracks.size(), 2u);
  }
}

// A track pairs with the nearest detection of its class however little they
// overlap (distance 1 is below the bound 2); another class never pairs;
// equal distances go to the track listed first, active before lost.
TEST(IouPlusTracker, PairingNeedsOnlyTheClassAndTiesGoToTheFirstTrack) {
  {
    vxa::mot_impl::IouPlusTracker t(1280, 720, FaceCfg(10, 30));
    t.Update({Det(100, 100, 50, 100)}, 0);
    t.Update({Det(800, 400, 50, 100)}, 1);
    ASSERT_EQ(t.GetActiveTracks().size(), 1u);
    EXPECT_EQ(t.GetActiveTracks()[0]->id_, 0);
    EXPECT_EQ(t.GetActiveTracks()[0]->boxes_.back().rect, cv::Rect_<double>(800, 400, 50, 100));
    EXPECT_TRUE(t.GetLostTracks().empty());
    // Another class far from the track: it is not paired and starts track 1.
    t.Update({Det(100, 100, 50, 100, 1, "face")}, 2);
    ASSERT_EQ(t.GetActiveTracks().size(), 1u);
    EXPECT_EQ(t.GetActiveTracks()[0]->id_, 1);
    ASSERT_EQ(t.GetLostTracks().size(), 1u);
    EXPECT_EQ(t.GetLostTracks()[0]->id_, 0);
    EXPECT_EQ(t.GetLostTracks()[0]->boxes_.back().rect.x, 800);
  }
  {
    vxa::mot_impl::IouPlusTracker t(1280, 720, FaceCfg(10, 30));
    t.Update({Det(0, 0, 100, 100), Det(300, 0, 100, 100)}, 0);
    // Between the two, touching neither: both at distance 1, track 0 takes it.
    t.Update({Det(150, 0, 100, 100)}, 1);
    ASSERT_EQ(t.GetActiveTracks().size(), 1u);
    EXPECT_EQ(t.GetActiveTracks()[0]->id_, 0);
    EXPECT_EQ(t.GetActiveTracks()[0]->boxes_.back().rect.x, 150);
    ASSERT_EQ(t.GetLostTracks().size(), 1u);
    // IoU 25/175 with the active track at 150 and the lost one at 300: the
    // active track takes it, and the overlap starts nothing.
    t.Update({Det(225, 0, 100, 100)}, 2);
    ASSERT_EQ(t.GetActiveTracks().size(), 1u);
    EXPECT_EQ(t.GetActiveTracks()[0]->id_, 0);
    EXPECT_EQ(t.GetActiveTracks()[0]->boxes_.back().rect.x, 225);
    ASSERT_EQ(t.GetLostTracks().size(), 1u);
    EXPECT_EQ(t.GetLostTracks()[0]->id_, 1);
  }
}

TEST(IouPlusTracker, StartsLosesAndFinishes) {
  vxa::mot_impl::IouPlusTracker t(1280, 720, FaceCfg(10, 30));
  t.Update({Det(10, 10, 50, 50), Det(200, 10, 50, 50, 0, "person", 0.3f), Det(400, 10, 50, 50), Det(420, 10, 50, 50)},
           0);
  // Two detections that overlap each other but no track both start.
  std::vector<int> ids;
  for (const auto& tr : t.GetActiveTracks()) ids.push_back(tr->id_);
  EXPECT_EQ(ids, (std::vector<int>{0, 1, 2}));
  // The track at 10 takes the nearer box; the other overlaps it by more
  // than 0.1 and starts nothing.
  t.Update({Det(12, 10, 50, 50), Det(30, 10, 50, 50), Det(400, 10, 50, 50), Det(420, 10, 50, 50)}, 1);
  EXPECT_EQ(t.GetActiveTracks().size(), 3u);
  for (int f = 2; f <= 11; ++f) {
    t.Update({Det(12, 10, 50, 50)}, f);
    EXPECT_EQ(t.GetLostTracks().size(), 2u) << f;
  }
  t.Update({Det(12, 10, 50, 50)}, 12);
  EXPECT_TRUE(t.GetLostTracks().empty());
  EXPECT_EQ(t.GetActiveTracks().size(), 1u);
}

// A detection left over after the pairing starts a track unless it overlaps
// a track by more than 0.1: exactly 0.1 (a 10 px sliver inside a 100 px
// box) starts one. A pairing starts the lost count again.
TEST(IouPlusTracker, LeftOverDetectionsAndTheLostCountAfterAPairing) {
  struct Case {
    double x, width;
    size_t tracks;
  };
  // Exactly 0.1, then just over it (11 px of 100).
  for (const Case& c : {Case{90, 10, 2}, Case{89, 11, 1}}) {
    vxa::mot_impl::IouPlusTracker t(1280, 720, FaceCfg(3, 30));
    t.Update({Det(0, 0, 100, 10)}, 0);
    t.Update({Det(0, 0, 100, 10), Det(c.x, 0, c.width, 10)}, 1);
    ASSERT_EQ(t.GetActiveTracks().size(), c.tracks) << c.width;
    EXPECT_EQ(t.GetActiveTracks().back()->boxes_.back().rect.x, c.tracks == 2 ? c.x : 0) << c.width;
  }
  {
    vxa::mot_impl::IouPlusTracker t(1280, 720, FaceCfg(3, 30));
    t.Update({Det(0, 0, 100, 100)}, 0);
    for (int f = 1; f <= 3; ++f) t.Update({}, f);
    ASSERT_EQ(t.GetLostTracks().size(), 1u);
    t.Update({Det(0, 0, 100, 100)}, 4);
    ASSERT_EQ(t.GetActiveTracks().size(), 1u);
    EXPECT_EQ(t.GetActiveTracks()[0]->state_, 1);
    EXPECT_EQ(t.GetActiveTracks()[0]->lost_cnt_, 0u);
    for (int f = 5; f <= 7; ++f) {
      t.Update({}, f);
      ASSERT_EQ(t.GetLostTracks().size(), 1u) << f;
      EXPECT_EQ(t.GetLostTracks()[0]->lost_cnt_, static_cast<uint64_t>(f - 4));
    }
    t.Update({}, 8);
    EXPECT_TRUE(t.GetLostTracks().empty());
    EXPECT_TRUE(t.GetActiveTracks().empty());
  }
}

// What one frame step writes at OpenCV's INFO level: a line per started,
// extended and finished track, the box as the detection gave it; nothing
// at the quieter WARNING level.
TEST(IouPlusTracker, LogsEveryStartExtensionAndFinishAtInfoLevel) {
  namespace logging = cv::utils::logging;
  const logging::LogLevel saved = logging::getLogLevel();
  const auto frame = [](vxa::mot_impl::IouPlusTracker& t, const std::vector<vxa::ObjectDetection>& dets, int f) {
    testing::internal::CaptureStdout();
    t.Update(dets, f);
    std::cout << std::flush;
    return testing::internal::GetCapturedStdout();
  };
  logging::setLogLevel(logging::LOG_LEVEL_INFO);
  vxa::mot_impl::IouPlusTracker t(1280, 720, FaceCfg(0, 30));
  const std::string start = frame(t, {Det(100, 100, 50, 100, 3, "face")}, 0);
  const std::string extend = frame(t, {Det(102.5, 100, 50.25, 1e-7, 3, "face")}, 1);
  const std::string finish = frame(t, {}, 2);
  logging::setLogLevel(logging::LOG_LEVEL_WARNING);
  vxa::mot_impl::IouPlusTracker quiet(1280, 720, FaceCfg(0, 30));
  const std::string none = frame(quiet, {Det(100, 100, 50, 100)}, 0) + frame(quiet, {Det(100, 100, 50, 100)}, 1) +
                           frame(quiet, {}, 2);
  logging::setLogLevel(saved);

  EXPECT_NE(start.find("Zephrin_MOT: start new track:0, cls id:3"), std::string::npos) << start;
  EXPECT_NE(extend.find("Extend track [0] with [50.25 x 1e-07 from (102.5, 100)]"), std::string::npos) << extend;
  EXPECT_EQ(extend.find("start new track"), std::string::npos) << extend;
  EXPECT_NE(finish.find("Zephrin_MOT: finish a track:0, cls id:3"), std::string::npos) << finish;
  EXPECT_EQ(none, "");
}

// A track made with a predictor (the tracker itself gives none) drops the
// boxes it only predicted when it finishes, and a track lost beyond its
// threshold takes no more losses.
TEST(IouPlusTracker, AFinishedTrackDropsItsPredictedBoxes) {
  vxa::mot_impl::TrackSeqV2 t(0, 0, Det(100, 100, 40, 80), cv::Size(640, 480), 3, vxa::TrackPredictorFactory::kPnm);
  t.Propagate(1);
  t.Propagate(1);  // the frame has its prediction already
  t.Update(Det(102, 100, 40, 80), 1);
  ASSERT_EQ(t.boxes_.size(), 2u);
  // The corrected box replaces the prediction of the same frame.
  auto same = vxa::TrackPredictorFactory::Create(cv::Size(640, 480), {100, 100, 40, 80}, vxa::TrackPredictorFactory::kPnm);
  same->Propagate();
  EXPECT_EQ(t.boxes_.back().rect, same->Update({102, 100, 40, 80}));
  // As the tracker does: the prediction of the frame first, then the loss.
  for (int f = 2; f <= 5; ++f) {
    t.Propagate(f);
    t.UpdateLost(f);
  }
  ASSERT_EQ(t.boxes_.size(), 6u);
  EXPECT_EQ(t.state_, 3);
  t.UpdateLost(6);
  EXPECT_EQ(t.boxes_.size(), 6u);
  EXPECT_EQ(t.lost_cnt_, 4u);
  t.Finish();
  EXPECT_EQ(t.boxes_.size(), 2u);
  EXPECT_EQ(t.boxes_.back().frame, 1);
  EXPECT_EQ(t.lost_cnt_, 0u);
  EXPECT_EQ(t.state_, 4);
}

// Each step is measured from the predecessor found last, not from the
// detection asked about: 10 x 10 boxes 40 apart are 40 / sqrt(50^2 + 10^2)
// = 0.784 of their enclosing diagonal (near enough), 80 apart 0.883 (too far).
TEST(PrevDetections, EachStepIsMeasuredFromTheLastPredecessor) {
  vxa::basketball_ae::PrevDetections cache(3);
  for (double x : {120.0, 80.0, 40.0}) cache.Update({Det(x, 0, 10, 10)});
  bool complete = false;
  const auto& chain = cache.GetPreDets(Det(0, 0, 10, 10), complete);
  EXPECT_TRUE(complete);
  std::vector<double> xs;
  for (const auto& d : chain) xs.push_back(d.box.x);
  EXPECT_EQ(xs, (std::vector<double>{120, 80, 40, 0}));
}

TEST(PrevDetections, ChainsRunBackThroughStoredFrames) {
  {
    vxa::basketball_ae::PrevDetections cache(3);
    bool complete = true;
    EXPECT_EQ(cache.GetPreDets(Det(10, 10, 20, 20), complete).size(), 1u);
    EXPECT_FALSE(complete);
    for (int f = 0; f < 3; ++f) cache.Update({Det(500, 500, 20, 20), Det(10 + 3.0 * f, 10, 20, 20)});
    const auto& chain = cache.GetPreDets(Det(20, 10, 20, 20), complete);
    EXPECT_TRUE(complete);
    ASSERT_EQ(chain.size(), 4u);
    EXPECT_EQ(chain[0].box.x, 10);
    EXPECT_EQ(chain[2].box.x, 16);
    EXPECT_EQ(chain[3].box.x, 20);
    // A far detection gets a chain of itself only.
    EXPECT_EQ(cache.GetPreDets(Det(300, 100, 20, 20), complete).size(), 1u);
    // An empty frame cuts every chain.
    cache.Update({});
    EXPECT_EQ(cache.GetPreDets(Det(20, 10, 20, 20), complete).size(), 1u);
    EXPECT_FALSE(complete);
  }
  {
    // Two predecessors equally near: the earlier one of the frame wins.
    vxa::basketball_ae::PrevDetections cache(1);
    cache.Update({Det(0, 10, 20, 20, 1), Det(20, 10, 20, 20, 2)});
    bool complete = false;
    const auto& chain = cache.GetPreDets(Det(10, 10, 20, 20), complete);
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0].class_id, 1);
    EXPECT_TRUE(complete);
  }
  {
    vxa::basketball_ae::PrevDetections cache(0);
    cache.Update({Det(10, 10, 20, 20)});
    bool complete = false;
    EXPECT_EQ(cache.GetPreDets(Det(10, 10, 20, 20), complete).size(), 1u);
    EXPECT_TRUE(complete);
  }
  {
    // A negative capacity stores nothing either.
    vxa::basketball_ae::PrevDetections cache(-1);
    cache.Update({Det(10, 10, 20, 20)});
    bool complete = true;
    EXPECT_EQ(cache.GetPreDets(Det(10, 10, 20, 20), complete).size(), 1u);
    EXPECT_FALSE(complete);
  }
  {
    // 11 x 28 boxes 85 apart: centres 85 apart, enclosing box 96 x 28 with
    // diagonal 100, so r is exactly 0.85 and the predecessor is taken; 86
    // apart r = 86 / sqrt(97^2 + 28^2) = 0.8518 and it is not.
    for (double dx : {85.0, 86.0}) {
      vxa::basketball_ae::PrevDetections cache(1);
      cache.Update({Det(dx, 0, 11, 28)});
      bool complete = false;
      EXPECT_EQ(cache.GetPreDets(Det(0, 0, 11, 28), complete).size(), dx == 85.0 ? 2u : 1u) << dx;
      EXPECT_EQ(dx == 85.0, complete) << dx;
    }
  }
}

}  // namespace
