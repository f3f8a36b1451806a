// The head multi-object tracker: the six-frame start, misses and finishing,
// the greedy pairing's ties, class and size refusals and its threshold, the
// bounded history, pooled track objects with fresh ids, the update hook,
// and made multi-person scenes (heads of real photographs crossing behind a
// pillar) scored with CLEAR MOT accuracy and IDF1 by the scipy oracle.

#include "trackerv2/controller/multitracker/tvk_head_mot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <random>
#include <vector>

#include "mot_scene.h"
#include "multitarget_test_support.h"
#include "util/vxa_log.h"

namespace {

using vxa::HeadTrackSequence;
using vxa::TvkHeadMotWrapper;
using vxa::TvkHeadMotWrapperCfg;

constexpr int kHeadClass = 4;

vxa::ObjectDetection Head(double x, double y, double w, double h, float score = 0.9f, int class_id = kHeadClass) {
  return trktest::Det(x, y, w, h, class_id, class_id == kHeadClass ? "head" : "person", score);
}

const HeadTrackSequence* TrackWithId(const TvkHeadMotWrapper& mot, int id) {
  for (const HeadTrackSequence* t : mot.GetActiveTracks()) {
    if (t->track_id_ == id) return t;
  }
  return nullptr;
}

// Feeds one head per frame until it has a track; the frame it got it on.
int StartOneTrack(TvkHeadMotWrapper& mot, const vxa::ObjectDetection& det, int first_frame) {
  for (int f = first_frame; f < first_frame + 20; ++f) {
    mot.Update({det}, f);
    if (!mot.GetActiveTracks().empty()) return f;
  }
  return -1;
}

TEST(TvkHeadMot, AHeadGetsATrackOnItsSixthConsecutiveFrame) {
  TvkHeadMotWrapper mot(mttest::FamilyHeadMotCfg());
  for (int f = 0; f < 6; ++f) {
    mot.Update({Head(100 + 2 * f, 50, 30, 36, 0.6f + 0.01f * f)}, f);
    if (f < 5) {
      EXPECT_TRUE(mot.GetActiveTracks().empty()) << "frame " << f;
      continue;
    }
    ASSERT_EQ(mot.GetActiveTracks().size(), 1u);
    const HeadTrackSequence* t = mot.GetActiveTracks()[0];
    EXPECT_EQ(t->track_id_, 0);
    EXPECT_EQ(t->status_, HeadTrackSequence::kTracked);
    ASSERT_EQ(t->history_.size(), 6u);
    for (int k = 0; k < 6; ++k) {
      EXPECT_EQ(t->history_[static_cast<size_t>(k)].frame_index, k);
      EXPECT_DOUBLE_EQ(t->history_[static_cast<size_t>(k)].measured_box.x, 100 + 2 * k);
    }
    EXPECT_FLOAT_EQ(t->history_.back().score, 0.65f);
    EXPECT_EQ(t->history_.back().class_id, kHeadClass);
  }
}

TEST(TvkHeadMot, AHeadMissedInsideItsFirstSixFramesStartsOverAfterTheGap) {
  TvkHeadMotWrapper mot(mttest::FamilyHeadMotCfg());
  int started = -1;
  for (int f = 0; f < 14 && started < 0; ++f) {
    std::vector<vxa::ObjectDetection> dets;
    if (f != 3) dets.push_back(Head(200, 80, 30, 36));
    mot.Update(dets, f);
    if (!mot.GetActiveTracks().empty()) started = f;
  }
  EXPECT_EQ(started, 9);  // seen again on frames 4 to 9
}

TEST(TvkHeadMot, AHeadThatIsNoLongerSeenMissesEightTimesAndGoesOnTheNinth) {
  TvkHeadMotWrapper mot(mttest::FamilyHeadMotCfg());
  const int f0 = StartOneTrack(mot, Head(300, 60, 30, 36), 0);
  ASSERT_EQ(f0, 5);
  for (int k = 1; k <= 9; ++k) {
    mot.Update({}, f0 + k);
    if (k <= 8) {
      ASSERT_EQ(mot.GetActiveTracks().size(), 1u) << "miss " << k;
      EXPECT_EQ(mot.GetActiveTracks()[0]->status_, HeadTrackSequence::kMissed);
      EXPECT_EQ(mot.GetActiveTracks()[0]->miss_count_, k);
      // A missed frame is a prediction that keeps the last measured box.
      EXPECT_EQ(mot.GetActiveTracks()[0]->history_.back().class_id, -1);
      EXPECT_DOUBLE_EQ(mot.GetActiveTracks()[0]->history_.back().measured_box.x, 300);
    } else {
      EXPECT_TRUE(mot.GetActiveTracks().empty());
    }
  }
}

// A track that is free or already finished answers a miss with its status
// and counts nothing.
TEST(TvkHeadMot, AMissOnAFreeOrFinishedTrackChangesNothing) {
  HeadTrackSequence free_track;
  EXPECT_EQ(free_track.Lost(7), HeadTrackSequence::kFree);
  EXPECT_EQ(free_track.status_, HeadTrackSequence::kFree);
  EXPECT_EQ(free_track.miss_count_, 0);
  EXPECT_TRUE(free_track.history_.empty());

  HeadTrackSequence t;
  t.Init(3, 0, Head(100, 100, 30, 36));
  for (int f = 1; f <= 3; ++f) EXPECT_EQ(t.Lost(f), HeadTrackSequence::kMissed) << f;  // three misses allowed
  EXPECT_EQ(t.Lost(4), HeadTrackSequence::kFinished);
  EXPECT_EQ(t.miss_count_, 4);
  const size_t entries = t.history_.size();
  EXPECT_EQ(t.Lost(5), HeadTrackSequence::kFinished);
  EXPECT_EQ(t.miss_count_, 4);
  EXPECT_EQ(t.history_.size(), entries);  // not even predicted
}

struct PairCase {
  const char* name;
  vxa::ObjectDetection det;
  float match_threshold;
  bool paired;
};

// One track on (100, 100, 30, 36); a detection of the next frame at another
// class, size or distance.
TEST(TvkHeadMot, PairsOnlyTheSameClassAtASimilarSizeBelowTheThreshold) {
  const std::vector<PairCase> cases = {
      {"same place", Head(100, 100, 30, 36), 0.3f, true},
      {"other class", Head(100, 100, 30, 36, 0.9f, 0), 0.3f, false},
      {"four and a half times narrower", Head(110, 100, 30 / 4.5, 36), 0.3f, false},
      {"three and a half times narrower", Head(110, 100, 30 / 3.5, 36), 0.3f, true},
      {"four and a half times taller", Head(100, 60, 30, 36 * 4.5), 0.3f, false},
      {"four and a half times wider", Head(47.5, 100, 30 * 4.5, 36), 0.3f, false},
      {"exactly four times narrower", Head(111.25, 100, 7.5, 36), 0.3f, true},
      {"far", Head(400, 300, 30, 36), 0.3f, false},
  };
  for (const PairCase& c : cases) {
    TvkHeadMotWrapperCfg cfg = mttest::FamilyHeadMotCfg();
    cfg.match_threshold = c.match_threshold;
    TvkHeadMotWrapper mot(cfg);
    const int f0 = StartOneTrack(mot, Head(100, 100, 30, 36), 0);
    ASSERT_EQ(f0, 5);
    mot.Update({c.det}, f0 + 1);
    // An unpaired detection near the cached heads may start a track of
    // its own; the first track is the one to look at.
    const HeadTrackSequence* t = TrackWithId(mot, 0);
    ASSERT_NE(t, nullptr) << c.name;
    EXPECT_EQ(t->status_, c.paired ? HeadTrackSequence::kTracked : HeadTrackSequence::kMissed) << c.name;
    EXPECT_EQ(t->history_.back().class_id, c.paired ? c.det.class_id : -1) << c.name;
  }
}

TEST(TvkHeadMot, APairAtExactlyOneMinusTheThresholdIsRefused) {
  for (const float threshold : {0.5f, 0.49f}) {
    TvkHeadMotWrapperCfg cfg = mttest::FamilyHeadMotCfg();
    cfg.match_threshold = threshold;
    TvkHeadMotWrapper mot(cfg);
    ASSERT_EQ(StartOneTrack(mot, Head(0, 0, 3, 4), 0), 5);
    // Centres 5 apart, enclosing box 6 x 8 with a diagonal of 10.
    mot.Update({Head(3, 4, 3, 4)}, 6);
    EXPECT_FLOAT_EQ(mot.Distance(0, 0, 1), 0.5f);
    EXPECT_EQ(mot.Pair(0, 0, 1), threshold == 0.5f ? -1.0f : 1.0f) << threshold;
    ASSERT_NE(TrackWithId(mot, 0), nullptr);
    EXPECT_EQ(TrackWithId(mot, 0)->status_,
              threshold == 0.5f ? HeadTrackSequence::kMissed : HeadTrackSequence::kTracked);
  }
}

TEST(TvkHeadMot, OfTwoDetectionsAtTheSameDistanceTheLowerIndexIsPaired) {
  TvkHeadMotWrapper mot(mttest::FamilyHeadMotCfg());
  ASSERT_EQ(StartOneTrack(mot, Head(100, 100, 30, 36), 0), 5);
  mot.Update({Head(104, 100, 30, 36, 0.7f), Head(96, 100, 30, 36, 0.8f)}, 6);
  EXPECT_FLOAT_EQ(mot.Distance(0, 0, 2), mot.Distance(0, 1, 2));
  EXPECT_EQ(mot.Pair(0, 0, 2), 1.0f);
  EXPECT_EQ(mot.Pair(0, 1, 2), 0.0f);
  ASSERT_NE(TrackWithId(mot, 0), nullptr);
  EXPECT_DOUBLE_EQ(TrackWithId(mot, 0)->history_.back().measured_box.x, 104);
  ASSERT_EQ(mot.unpaired_detections_.size(), 1u);
  EXPECT_DOUBLE_EQ(mot.unpaired_detections_[0].box.x, 96);
}

TEST(TvkHeadMot, HistoryStaysBelowItsCapacityByDroppingTheOldestFrame) {
  TvkHeadMotWrapper mot(mttest::FamilyHeadMotCfg());
  ASSERT_EQ(StartOneTrack(mot, Head(100, 100, 30, 36), 0), 5);
  const int last = 1100;
  for (int f = 6; f <= last; ++f) mot.Update({Head(100, 100, 30, 36)}, f);
  ASSERT_EQ(mot.GetActiveTracks().size(), 1u);
  const auto& h = mot.GetActiveTracks()[0]->history_;
  EXPECT_EQ(h.size(), HeadTrackSequence::kHistoryCapacity - 1);
  EXPECT_EQ(h.back().frame_index, last);
  EXPECT_EQ(h.front().frame_index, last - 1022);
}

// A track predicted for a frame it already has (or an earlier one) gets no
// second entry and no second prediction: a repeated update only corrects.
TEST(TvkHeadMot, AFrameAlreadyHeldIsNotPredictedAgain) {
  TvkHeadMotWrapper mot(mttest::FamilyHeadMotCfg());
  ASSERT_EQ(StartOneTrack(mot, Head(100, 100, 30, 36), 0), 5);
  mot.Update({Head(100, 100, 30, 36)}, 6);
  ASSERT_EQ(mot.GetActiveTracks().size(), 1u);
  const HeadTrackSequence* t = mot.GetActiveTracks()[0];
  const size_t held = t->history_.size();
  for (int f : {6, 4}) {
    mot.Update({Head(102, 100, 30, 36)}, f);
    ASSERT_EQ(mot.GetActiveTracks().size(), 1u) << f;
    EXPECT_EQ(t->history_.size(), held) << f;
    EXPECT_EQ(t->history_.back().frame_index, 6) << f;
    EXPECT_DOUBLE_EQ(t->history_.back().measured_box.x, 102) << f;
  }
}

// With the trace stream open and the switch on, a start, a caught detection
// and a finish each write one line; with the switch off nothing is written.
TEST(TvkHeadMot, TraceLinesFollowTheSwitch) {
  char dir_template[] = "/tmp/head-mot-trace.XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::filesystem::path dir(dir_template);
  struct RemoveOnExit {
    std::filesystem::path path;
    ~RemoveOnExit() { std::filesystem::remove_all(path); }
  } cleanup{dir};
  for (bool on : {true, false}) {
    SCOPED_TRACE(on ? "on" : "off");
    const std::filesystem::path file = dir / (on ? "on.txt" : "off.txt");
    {
      TvkHeadMotWrapper mot(mttest::FamilyHeadMotCfg());
      mot.trace_stream_.open(file);
      ASSERT_TRUE(mot.trace_stream_.is_open());
      mot.trace_enabled_ = on;
      ASSERT_EQ(StartOneTrack(mot, Head(100, 100, 30, 36), 0), 5);
      mot.Update({Head(100, 100, 30, 36)}, 6);
      for (int f = 7; f <= 15; ++f) mot.Update({}, f);
      ASSERT_TRUE(mot.GetActiveTracks().empty());
    }
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), on ? "Zede Sequence init at Frame: 5, assign track id: 0, assign box: [100 100 30 36]\n"
                               "Frame: 6 track id: 0 caught detection box: [100 100 30 36]\n"
                               "Sort Track Finish at Frame: 15, assign track id: 0, assign box: [100 100 30 36]\n"
                             : "");
  }
}

TEST(TvkHeadMot, FinishedTracksGiveBackTheirObjectsButNotTheirIds) {
  TvkHeadMotWrapper mot(mttest::FamilyHeadMotCfg());
  ASSERT_EQ(StartOneTrack(mot, Head(100, 100, 30, 36), 0), 5);
  const HeadTrackSequence* first = mot.GetActiveTracks()[0];
  for (int f = 6; f <= 14; ++f) mot.Update({}, f);
  ASSERT_TRUE(mot.GetActiveTracks().empty());
  EXPECT_EQ(first->status_, HeadTrackSequence::kFree);
  EXPECT_EQ(first->track_id_, -1);
  EXPECT_EQ(first->class_id_, -1);
  EXPECT_EQ(first->miss_count_, 0);
  EXPECT_TRUE(first->history_.empty());
  ASSERT_EQ(StartOneTrack(mot, Head(400, 100, 30, 36), 15), 20);
  EXPECT_EQ(mot.GetActiveTracks()[0], first);
  EXPECT_EQ(mot.GetActiveTracks()[0]->track_id_, 1);
}

TEST(TvkHeadMot, PoolGrowsByBlocksWhenEveryTrackIsBusy) {
  TvkHeadMotWrapperCfg cfg = mttest::FamilyHeadMotCfg();
  cfg.pool_block_size = 2;
  TvkHeadMotWrapper mot(cfg);
  std::vector<vxa::ObjectDetection> heads;
  for (int i = 0; i < 5; ++i) heads.push_back(Head(20 + 110 * i, 100, 30, 36));
  for (int f = 0; f < 6; ++f) mot.Update(heads, f);
  ASSERT_EQ(mot.GetActiveTracks().size(), 5u);
  EXPECT_EQ(mot.track_pool_.block_count(), 3);
  std::map<int, double> x_of_id;
  for (const HeadTrackSequence* t : mot.GetActiveTracks()) x_of_id[t->track_id_] = t->history_.back().measured_box.x;
  ASSERT_EQ(x_of_id.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(x_of_id[i], 20 + 110 * i);  // ids in detection order
  // Each new block gives its first entry, and the active list runs through
  // the pool in block and entry order: the tracks sit there in id order.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(mot.GetActiveTracks()[static_cast<size_t>(i)], &mot.track_pool_.Block(i / 2)[i % 2]) << i;
    EXPECT_EQ(mot.GetActiveTracks()[static_cast<size_t>(i)]->track_id_, i);
  }
  EXPECT_EQ(mot.track_pool_.Block(2)[1].status_, HeadTrackSequence::kFree);
}

// The pool holds at most 1024 blocks: with every track of every block busy
// there is no track to give.
TEST(TvkHeadMot, AFullPoolOfEveryBlockGivesNoTrack) {
  vxa::HeadTrackPool pool(1);
  for (int i = 0; i < vxa::HeadTrackPool::kMaxBlocks; ++i) {
    HeadTrackSequence* t = pool.Take();
    ASSERT_NE(t, nullptr) << i;
    ASSERT_EQ(t, &pool.Block(i)[0]) << i;
    t->status_ = i % 2 ? HeadTrackSequence::kMissed : HeadTrackSequence::kTracked;
  }
  EXPECT_EQ(pool.block_count(), vxa::HeadTrackPool::kMaxBlocks);
  EXPECT_EQ(pool.Take(), nullptr);
  // A track given back is the one taken again.
  pool.Block(700)[0].status_ = HeadTrackSequence::kFree;
  EXPECT_EQ(pool.Take(), &pool.Block(700)[0]);
}

// More pairs than the maps' first 256 bytes hold: the maps grow to exactly
// four bytes a cell, and every head stays with its track.
TEST(TvkHeadMot, ManyHeadsGrowTheMapsToTheirCellsAndStayPaired) {
  TvkHeadMotWrapperCfg cfg = mttest::FamilyHeadMotCfg();
  TvkHeadMotWrapper mot(cfg);
  std::vector<vxa::ObjectDetection> heads;
  for (int i = 0; i < 10; ++i) heads.push_back(Head(20 + 60 * (i % 5), 100 + 200 * (i / 5), 30, 36));
  for (int f = 0; f < 6; ++f) mot.Update(heads, f);
  ASSERT_EQ(mot.GetActiveTracks().size(), 10u);
  EXPECT_EQ(mot.distance_map_.size, 256u);  // 100 cells are first needed on the next frame
  // The detections come in the other order from here on: the pairs follow
  // the distances, also on the frame that grows the maps.
  for (int f = 6; f < 9; ++f) {
    for (vxa::ObjectDetection& h : heads) h.box.x += 1;
    mot.Update(std::vector<vxa::ObjectDetection>(heads.rbegin(), heads.rend()), f);
    ASSERT_EQ(mot.GetActiveTracks().size(), 10u) << f;
    for (const HeadTrackSequence* t : mot.GetActiveTracks()) {
      EXPECT_EQ(t->status_, HeadTrackSequence::kTracked) << f;
      EXPECT_EQ(t->miss_count_, 0) << f;
      EXPECT_EQ(t->history_.back().frame_index, f);
      EXPECT_EQ(t->history_.back().class_id, kHeadClass);
      EXPECT_DOUBLE_EQ(t->history_.back().measured_box.x, heads[static_cast<size_t>(t->track_id_)].box.x);
    }
  }
  EXPECT_EQ(mot.distance_map_.size, 400u);
  EXPECT_EQ(mot.pair_map_.size, 400u);
  EXPECT_EQ(mot.work_map_.size, 400u);
  EXPECT_TRUE(mot.unpaired_detections_.empty());
}

TEST(TvkHeadMot, TheHookSeesEveryDetectionAndItsBoxFeedsTheFilter) {
  TvkHeadMotWrapperCfg cfg = mttest::FamilyHeadMotCfg();
  int calls = 0;
  cfg.update_hook = [&calls](HeadTrackSequence* t) {
    ++calls;
    t->history_.back().measured_box.y += 10;  // the owner moves the box
  };
  TvkHeadMotWrapper mot(cfg);
  ASSERT_EQ(StartOneTrack(mot, Head(100, 100, 30, 36), 0), 5);
  EXPECT_EQ(calls, 5);  // the five chain detections after the first
  mot.Update({Head(100, 100, 30, 36)}, 6);
  EXPECT_EQ(calls, 6);
  const HeadTrackSequence* t = mot.GetActiveTracks()[0];
  EXPECT_DOUBLE_EQ(t->history_.back().measured_box.y, 110);
  // The filter followed the moved boxes: its centre lies near them, not
  // near the detections.
  EXPECT_GT(t->history_.back().filtered_box.y, 105);
}

TEST(TvkHeadMot, ATrackFedOnlyScorelessDetectionsEnds) {
  TvkHeadMotWrapper mot(mttest::FamilyHeadMotCfg());
  ASSERT_EQ(StartOneTrack(mot, Head(100, 100, 30, 36), 0), 5);
  for (int k = 1; k <= 9; ++k) {
    mot.Update({Head(100, 100, 30, 36, 0.0f)}, 5 + k);
    EXPECT_EQ(mot.GetActiveTracks().size(), k < 9 ? 1u : 0u) << k;
  }
  // Virtual detections are marked in the history.
  ASSERT_EQ(StartOneTrack(mot, Head(300, 100, 30, 36), 20), 25);
  vxa::ObjectDetection made_up = Head(300, 100, 30, 36);
  made_up.attribute = vxa::kVirtualDetection;
  mot.Update({made_up}, 26);
  EXPECT_TRUE(mot.GetActiveTracks()[0]->history_.back().is_virtual);
  EXPECT_FALSE(mot.GetActiveTracks()[0]->history_.front().is_virtual);
}

// Heads of the people of a made scene: the top of each person box.
cv::Rect_<double> HeadOf(const cv::Rect_<double>& person) {
  return {person.x + 0.3 * person.width, person.y + 0.02 * person.height, 0.4 * person.width, 0.2 * person.height};
}

struct HeadSceneCase {
  const char* name;
  std::vector<motscene::Person> people;
  unsigned seed;
  double min_mota, min_idf1;
  int max_switches;
};

class HeadScenes : public ::testing::TestWithParam<HeadSceneCase> {};

TEST_P(HeadScenes, KeepsIdentities) {
  const HeadSceneCase& c = GetParam();
  const int32_t level = vxa::GetLogLevel();
  vxa::SetLogLevel(vxa::kVxaLogWarning);
  const motscene::Scene scene = motscene::MakeScene(c.people, 150, c.seed);
  ASSERT_EQ(static_cast<int>(scene.images.size()), 150) << "skimage photographs missing";
  std::vector<trktest::GtBox> truth;
  for (const auto& g : scene.truth) truth.push_back({g.frame, g.id, HeadOf(g.box)});
  TvkHeadMotWrapper mot(mttest::FamilyHeadMotCfg());
  std::vector<trktest::GtBox> hyp;
  for (int f = 0; f < scene.frames; ++f) {
    std::vector<vxa::ObjectDetection> heads;
    for (const auto& d : scene.detections[static_cast<size_t>(f)]) {
      const cv::Rect_<double> h = HeadOf(d.box);
      heads.push_back(Head(h.x, h.y, h.width, h.height, d.score));
    }
    mot.Update(heads, f);
    for (const HeadTrackSequence* t : mot.GetActiveTracks()) {
      if (t->status_ == HeadTrackSequence::kTracked) hyp.push_back({f, t->track_id_, t->history_.back().measured_box});
    }
  }
  const trktest::MotScore s = trktest::Score(truth, hyp);
  std::printf("heads %s: MOTA %.3f IDF1 %.3f IDSW %.0f FN %.0f FP %.0f tracks %d\n", c.name, s.mota, s.idf1, s.switches,
              s.misses, s.false_positives, mot.next_track_id_);
  EXPECT_GT(s.mota, c.min_mota);
  EXPECT_GT(s.idf1, c.min_idf1);
  EXPECT_LE(s.switches, c.max_switches);
  vxa::SetLogLevel(static_cast<vxa::VxaLogLevel>(level));
}

// Four people: two cross in front of the pillar, one walks the other way,
// one walks towards the camera and grows.
std::vector<motscene::Person> HeadCrossing() {
  return {{0, 40, 90, 4.0, 0.2, 60, 0.15, 0, 150},
          {1, 560, 100, -4.0, 0.1, 62, 0.0, 0, 150},
          {2, 600, 10, -3.0, 0.0, 50, 0.0, 10, 150},
          {3, 120, 30, 1.5, 0.3, 40, 0.25, 0, 150}};
}

// Two people walk side by side and a third walks through them.
std::vector<motscene::Person> HeadSideBySide() {
  return {{0, 30, 60, 3.0, 0.0, 60, 0.0, 0, 150},
          {2, 100, 70, 3.0, 0.05, 60, 0.0, 0, 150},
          {1, 560, 120, -2.5, 0.0, 55, 0.1, 20, 150}};
}

INSTANTIATE_TEST_SUITE_P(Scenes, HeadScenes,
                         ::testing::Values(HeadSceneCase{"crossing", HeadCrossing(), 5, 0.85, 0.55, 6},
                                           HeadSceneCase{"side_by_side", HeadSideBySide(), 9, 0.8, 0.5, 9}),
                         [](const ::testing::TestParamInfo<HeadSceneCase>& i) { return std::string(i.param.name); });

}  // namespace
