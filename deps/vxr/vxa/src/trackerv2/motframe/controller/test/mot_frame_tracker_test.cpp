// The frame-level multi-object tracker: made multi-person scenes scored with
// the CLEAR MOT accuracy, IDF1 and identity switches of the scipy oracle, its
// merging of a person who comes back, face pairing, the guards on its
// settings and lists, and its diagnostics.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>

#include "mot_scene.h"
#include "tracking_oracle.h"
#include "trackerv2/iou_plus_tracker.h"
#include "application/face_recognition/face_engine/face_engine.h"
#include "trackerv2/motframe/controller/mot_frame_tracker.h"
#include "util/vxa_log.h"

namespace {

using vxa::mot_frame::MotFrameTracker;
using vxa::mot_frame::TrackPtr;
using vxa::mot_frame::TrackSeq;

using trktest::MotScore;
using trktest::Score;

// Drives the tracker over the scene; the hypotheses are the active tracks
// that took a detection in the frame.
std::vector<trktest::GtBox> RunScene(MotFrameTracker& tracker, const motscene::Scene& scene, bool merge) {
  std::vector<trktest::GtBox> out;
  for (int f = 0; f < scene.frames; ++f) {
    tracker.TrackFrame(f, scene.images[static_cast<size_t>(f)], scene.detections[static_cast<size_t>(f)], {},
                       motscene::HistFeatures);
    if (merge) tracker.MergeSameTrack();
    for (const TrackPtr& t : tracker.GetActiveTracks()) {
      if (t->boxes_.back().frame == f) out.push_back({f, t->id_, t->GetLocation()});
    }
  }
  return out;
}

TrackPtr NewTrack(int id, int frame, const cv::Rect_<double>& box) {
  return std::make_shared<TrackSeq>(id, frame, trktest::Det(box.x, box.y, box.width, box.height), cv::Size(640, 480),
                                    5.0, 4294967295.0, -6, 1u, vxa::mot_frame::kDetBoxClear,
                                    vxa::TrackPredictorFactory::kNone, false);
}

// The appearance map of candidates without any gallery: every pair at the
// presets.
vxa::mot_frame::TrkDetReidMap NoGalleryMap(Eigen::Index rows, Eigen::Index cols) {
  vxa::mot_frame::TrkDetReidMap map;
  map.min_dist_map = Eigen::MatrixXd::Ones(rows, cols);
  map.mean_dist_map = Eigen::MatrixXd::Ones(rows, cols);
  map.pos_vote_acc_map = Eigen::MatrixXd::Zero(rows, cols);
  map.valid_trk.assign(static_cast<size_t>(rows), false);
  map.track_ids.assign(static_cast<size_t>(rows), 0);
  return map;
}

cv::Mat UnitRow(int seed) {
  cv::Mat row(1, 8, CV_32F);
  cv::RNG rng(static_cast<uint64_t>(seed) + 1);
  rng.fill(row, cv::RNG::UNIFORM, -1.0, 1.0);
  return row / cv::norm(row);
}

class QuietLog : public ::testing::Test {
 protected:
  void SetUp() override {
    level_ = vxa::GetLogLevel();
    vxa::SetLogLevel(vxa::kVxaLogWarning);
  }
  void TearDown() override { vxa::SetLogLevel(static_cast<vxa::VxaLogLevel>(level_)); }
  int32_t level_ = 0;
};

struct SceneCase {
  const char* name;
  std::vector<motscene::Person> people;
  unsigned seed;
  bool greedy;
  double min_mota, min_idf1;
  int max_switches;
};

class FrameTrackerScenes : public ::testing::TestWithParam<SceneCase> {};

// Two people cross in front of the pillar, the look-alike walks the other
// way, the fourth walks towards the camera (grows); all pass the pillar.
std::vector<motscene::Person> Crossing() {
  return {{0, 40, 90, 4.0, 0.2, 60, 0.15, 0, 140},
          {1, 560, 100, -4.0, 0.1, 62, 0.0, 0, 140},
          {2, 600, 10, -3.0, 0.0, 50, 0.0, 10, 140},
          {3, 120, 30, 1.5, 0.3, 40, 0.25, 0, 140}};
}

// The astronaut and her look-alike walk side by side, close enough to
// overlap now and then, and the cameraman walks through them. Behind the
// pillar the twins are seen by appearance alone, which hardly tells them
// apart: a few identity switches there are what the appearance allows.
std::vector<motscene::Person> LookAlikes() {
  return {{0, 30, 60, 3.0, 0.0, 60, 0.0, 0, 150},
          {2, 90, 70, 3.0, 0.05, 60, 0.0, 0, 150},
          {1, 560, 120, -2.5, 0.0, 55, 0.1, 20, 150}};
}

TEST_P(FrameTrackerScenes, KeepsIdentities) {
  const SceneCase& c = GetParam();
  const int32_t level = vxa::GetLogLevel();
  vxa::SetLogLevel(vxa::kVxaLogWarning);
  const motscene::Scene scene = motscene::MakeScene(c.people, 140, c.seed);
  ASSERT_EQ(scene.images.size(), 140u) << "skimage photographs missing";
  MotFrameTracker tracker(-1, -1);
  tracker.use_greedy_ = c.greedy;
  const auto hyp = RunScene(tracker, scene, true);
  const MotScore s = Score(scene.truth, hyp);
  std::printf("%s: MOTA %.3f IDF1 %.3f IDSW %.0f FN %.0f FP %.0f tracks %d\n", c.name, s.mota, s.idf1, s.switches,
              s.misses, s.false_positives, tracker.next_track_id_);
  // The overlap-only tracker on the same detections, for comparison.
  vxa::IOUTrackCfg iou_cfg{};
  iou_cfg.lost_threshold = 5;
  iou_cfg.min_track_seq_num = 30;
  iou_cfg.max_handover_gap = 15;
  iou_cfg.aux_flag = true;
  iou_cfg.predictor_type = -1;
  iou_cfg.min_start_score = 0.5;
  vxa::mot_impl::IouPlusTracker baseline(scene.width, scene.height, iou_cfg);
  std::vector<trktest::GtBox> base_hyp;
  for (int f = 0; f < scene.frames; ++f) {
    baseline.Update(scene.detections[static_cast<size_t>(f)], f);
    for (const auto& t : baseline.GetActiveTracks()) base_hyp.push_back({f, t->id_, t->boxes_.back().rect});
  }
  const MotScore b = Score(scene.truth, base_hyp);
  std::printf("%s overlap-only baseline: MOTA %.3f IDF1 %.3f IDSW %.0f\n", c.name, b.mota, b.idf1, b.switches);
  // Appearance carries identities through the pillar, which overlap cannot.
  EXPECT_GT(s.idf1, b.idf1 + 0.1);
  EXPECT_GT(s.mota, c.min_mota);
  EXPECT_GT(s.idf1, c.min_idf1);
  EXPECT_LE(s.switches, c.max_switches);
  vxa::SetLogLevel(static_cast<vxa::VxaLogLevel>(level));
}

INSTANTIATE_TEST_SUITE_P(Scenes, FrameTrackerScenes,
                         ::testing::Values(SceneCase{"crossing_greedy", Crossing(), 5, true, 0.85, 0.8, 2},
                                           SceneCase{"crossing_optimal", Crossing(), 5, false, 0.85, 0.8, 2},
                                           SceneCase{"lookalikes_greedy", LookAlikes(), 9, true, 0.85, 0.8, 9},
                                           SceneCase{"lookalikes_optimal", LookAlikes(), 9, false, 0.85, 0.85, 8}),
                         [](const ::testing::TestParamInfo<SceneCase>& i) { return std::string(i.param.name); });

TEST_F(QuietLog, PersonWhoComesBackAfterAGapKeepsHerId) {
  // The astronaut walks, is not seen for 20 frames and comes back far from
  // where she was lost (no overlap): her appearance alone gives her old id.
  const std::vector<motscene::Person> people = {{0, 20, 80, 4.0, 0.0, 60, 0.0, 0, 100},
                                                {1, 560, 120, -2.0, 0.0, 55, 0.0, 0, 100}};
  motscene::Scene scene = motscene::MakeScene(people, 100, 3, 0.0, 0.0);
  ASSERT_EQ(scene.images.size(), 100u);
  for (int f = 30; f < 50; ++f) {
    auto& dets = scene.detections[static_cast<size_t>(f)];
    dets.erase(std::remove_if(dets.begin(), dets.end(), [&](const vxa::ObjectDetection& d) {
                 return d.box.x < 20 + 4.0 * f + 30;
               }), dets.end());
  }
  for (bool greedy : {true, false}) {
    MotFrameTracker tracker(-1, -1);
    tracker.use_greedy_ = greedy;
    const auto hyp = RunScene(tracker, scene, false);
    const MotScore s = Score(scene.truth, hyp);
    EXPECT_EQ(s.switches, 0) << greedy;
    EXPECT_EQ(tracker.next_track_id_, 2) << greedy;
    EXPECT_GT(s.idf1, 0.85) << greedy;
  }
}

TEST(FrameMerge, ActiveTrackTakesOverTheOneLostTrackItMatches) {
  // Galleries of one person (near copies of one row) and of another.
  auto gallery = [](TrackPtr& t, int seed, int first) {
    for (int k = 0; k < 6; ++k) {
      cv::Mat row = UnitRow(seed) + 0.01 * UnitRow(100 + k);
      t->UpdateSampleList(cv::Mat(), t->GetLocation(), row / cv::norm(row), first + k);
    }
  };
  struct Case {
    const char* name;
    std::vector<int> lost_seeds;  // appearance of each lost-for-long track
    int active_seed;
    int expect_id;
    size_t expect_lost_left;
  };
  const Case cases[] = {{"one_match", {1, 2}, 1, 0, 1},
                        {"two_matches_none_merged", {1, 1}, 1, 5, 2},
                        {"no_match", {2, 3}, 1, 5, 2}};
  for (const Case& c : cases) {
    MotFrameTracker tracker(-1, -1);
    for (size_t i = 0; i < c.lost_seeds.size(); ++i) {
      TrackPtr lost = NewTrack(static_cast<int>(i), 0, {10.0 + 200 * i, 10, 40, 80});
      gallery(lost, c.lost_seeds[i], 0);
      for (int f = 1; f <= 15; ++f) lost->UpdateLost(f);
      ASSERT_TRUE(lost->IsLostLongTime());
      tracker.lost_long_time_tracks_.push_back(lost);
    }
    TrackPtr active = NewTrack(5, 30, {400, 10, 40, 80});
    gallery(active, c.active_seed, 30);
    tracker.active_tracks_.push_back(active);
    tracker.MergeSameTrack();
    ASSERT_EQ(tracker.GetActiveTracks().size(), 1u) << c.name;
    const TrackPtr& now = tracker.GetActiveTracks()[0];
    EXPECT_EQ(now->id_, c.expect_id) << c.name;
    EXPECT_TRUE(now->IsActive()) << c.name;
    EXPECT_EQ(tracker.GetLostLongTimeTracks().size(), c.expect_lost_left) << c.name;
    if (c.expect_id != 5) {
      EXPECT_EQ(now->boxes_.front().frame, 0) << c.name;
      EXPECT_EQ(now->boxes_.back().frame, 30) << c.name;
      EXPECT_EQ(now->GetFeatsNum(), 12) << c.name;
    }
  }
}

TEST_F(QuietLog, ZeroFeatureIntervalIsRefusedAndNeverDivides) {
  MotFrameTracker tracker(-1, -1);
  vxa::mot_frame::MOTFrameCfg cfg;
  cfg.feature_interval = 0;
  EXPECT_EQ(tracker.SetConfig(cfg), 1);
  EXPECT_EQ(tracker.cfg_.feature_interval, 1);
  cfg.feature_interval = 2;
  cfg.face_feature_interval = 0;
  EXPECT_EQ(tracker.SetConfig(cfg), 1);
  EXPECT_EQ(tracker.cfg_.face_feature_interval, 3);
  cfg.face_feature_interval = 2;
  EXPECT_EQ(tracker.SetConfig(cfg), 0);
  EXPECT_EQ(tracker.cfg_.feature_interval, 2);
  // Written past SetConfig, a zero interval only stops the refresh.
  tracker.cfg_.feature_interval = 0;
  tracker.cfg_.face_feature_interval = 0;
  cv::Mat image(240, 320, CV_8UC3, cv::Scalar(40, 80, 120));
  for (int f = 0; f < 3; ++f) {
    tracker.TrackFrame(f, image, {trktest::Det(100, 50, 40, 90)}, {}, motscene::HistFeatures);
  }
  ASSERT_EQ(tracker.GetActiveTracks().size(), 1u);
  EXPECT_EQ(tracker.GetActiveTracks()[0]->GetFeatsNum(), 0);
}

TEST_F(QuietLog, FinishedTracksStayUntilTheOwnerRemovesThem) {
  // Every frame one person shows up somewhere new, once (no appearance, so
  // nothing links the places), and a track that takes no detection finishes
  // the next frame. Far more tracks finish than a video usually has.
  MotFrameTracker tracker(-1, -1);
  vxa::mot_frame::MOTFrameCfg cfg;
  cfg.lost_threshold = 0;
  cfg.finish_threshold = 0;
  ASSERT_EQ(tracker.SetConfig(cfg), 0);
  cv::Mat image(480, 640, CV_8UC3, cv::Scalar(30, 60, 90));
  const int frames = 1200;
  for (int f = 0; f < frames; ++f) {
    const double x = (f % 2) * 300 + 20;
    tracker.TrackFrame(f, image, {trktest::Det(x, 20 + (f % 3) * 120, 40, 90)}, {}, {});
  }
  // Every track but the last one's is finished and still listed, in the
  // order they finished.
  const auto& done = tracker.GetFinishedTracks();
  ASSERT_EQ(done.size(), static_cast<size_t>(frames - 1));
  for (size_t i = 0; i < done.size(); ++i) {
    EXPECT_EQ(done[i]->id_, static_cast<int>(i)) << i;
    EXPECT_TRUE(done[i]->IsFinished()) << i;
  }
  ASSERT_EQ(tracker.GetActiveTracks().size(), 1u);
  EXPECT_EQ(tracker.GetActiveTracks()[0]->id_, frames - 1);
}

// A candidate without a bit of its own counts as unmatched: it goes lost,
// not active, whatever lies past the end of the bit list.
TEST(FrameStatus, ABitListShorterThanTheCandidatesLeavesTheRestUnmatched) {
  MotFrameTracker tracker(-1, -1);
  const std::vector<TrackPtr> cands = {NewTrack(0, 0, {10, 10, 40, 80}), NewTrack(1, 0, {100, 10, 40, 80}),
                                       NewTrack(2, 0, {200, 10, 40, 80})};
  const std::vector<bool> matched(2, true);
  tracker.UpdateTrkStatus(1, cands, matched);
  ASSERT_EQ(tracker.GetActiveTracks().size(), 2u);
  EXPECT_EQ(tracker.GetActiveTracks()[0], cands[0]);
  EXPECT_EQ(tracker.GetActiveTracks()[1], cands[1]);
  ASSERT_EQ(tracker.GetLostTracks().size(), 1u);
  EXPECT_EQ(tracker.GetLostTracks()[0], cands[2]);
  EXPECT_EQ(cands[2]->GetLostCnt(), 1u);
  EXPECT_EQ(cands[2]->SinceLastLostTime(1), 0);
}

// The face gallery is refreshed on the completed-frame counts that are
// multiples of the face interval, an interval of 1 on every frame.
TEST(FrameStatus, FaceFeaturesFollowTheirOwnInterval) {
  struct Case {
    int interval;
    uint32_t count;
    size_t faces;
  };
  for (const Case& c : {Case{1, 1, 1}, Case{1, 7, 1}, Case{3, 0, 1}, Case{3, 1, 0}, Case{3, 3, 1}, Case{3, 5, 0}}) {
    SCOPED_TRACE(::testing::Message() << "interval " << c.interval << " count " << c.count);
    MotFrameTracker tracker(-1, -1);
    vxa::mot_frame::MOTFrameCfg cfg;
    cfg.face_feature_interval = c.interval;
    ASSERT_EQ(tracker.SetConfig(cfg), 0);
    TrackPtr t = NewTrack(0, 0, {10, 10, 40, 80});
    t->SetLastBoxFeat(UnitRow(1), UnitRow(2));
    tracker.active_tracks_.push_back(t);
    tracker.frame_count_ = c.count;
    tracker.UpdateActiveTrkFeature(cv::Mat(), 0);
    EXPECT_EQ(t->face_feats_.size(), c.faces);
  }
}

// A track made with a motion predictor leaves it alone until it is switched
// on: no predicted boxes while it is lost, a detection appends its own box,
// and finishing keeps the history.
TEST(FrameTrack, APredictorIsNotConsultedUnlessSwitchedOn) {
  const cv::Rect_<double> first(100, 100, 40, 80), second(104, 100, 40, 80);
  auto t = std::make_shared<TrackSeq>(1, 0, trktest::Det(first.x, first.y, first.width, first.height),
                                      cv::Size(640, 480), 5.0, 4294967295.0, -6, 1u, vxa::mot_frame::kDetBoxClear,
                                      vxa::TrackPredictorFactory::kPnm, false);
  ASSERT_TRUE(t->predictor_);
  ASSERT_FALSE(t->use_predictor_);
  EXPECT_EQ(t->Propagate(1), first);
  t->UpdateLost(1);
  t->UpdateLost(2);
  EXPECT_EQ(t->boxes_.size(), 1u);
  EXPECT_EQ(t->Update(trktest::Det(second.x, second.y, second.width, second.height), 3, vxa::mot_frame::kDetBoxClear),
            second);
  ASSERT_EQ(t->boxes_.size(), 2u);
  EXPECT_EQ(t->boxes_[1].frame, 3);
  t->UpdateLost(4);
  t->Finish();
  EXPECT_EQ(t->boxes_.size(), 2u);
  EXPECT_TRUE(t->IsFinished());

  // Switched on, each lost frame adds a predicted box, and finishing drops
  // the predicted tail, at most the lost threshold (5) of it, and starts
  // the lost count again.
  for (int losses : {3, 7}) {
    SCOPED_TRACE(losses);
    auto p = std::make_shared<TrackSeq>(1, 0, trktest::Det(first.x, first.y, first.width, first.height),
                                        cv::Size(640, 480), 5.0, 4294967295.0, -6, 1u, vxa::mot_frame::kDetBoxClear,
                                        vxa::TrackPredictorFactory::kPnm, false);
    p->use_predictor_ = true;
    for (int f = 1; f <= losses; ++f) p->UpdateLost(f);
    ASSERT_EQ(p->boxes_.size(), static_cast<size_t>(1 + losses));
    p->Finish();
    EXPECT_EQ(p->boxes_.size(), static_cast<size_t>(1 + losses - std::min(losses, 5)));
    EXPECT_EQ(p->GetLostCnt(), 0u);
    EXPECT_TRUE(p->IsFinished());
  }
}

TEST(FrameTrack, GalleriesAndHistoryStayBounded) {
  TrackPtr t = NewTrack(1, 0, {10, 10, 40, 80});
  for (int f = 1; f < 300; ++f) t->UpdateSampleList(cv::Mat(), t->GetLocation(), UnitRow(f), f);
  EXPECT_LE(t->person_feats_.size(), TrackSeq::kMaxPersonFeats);
  EXPECT_EQ(t->person_feats_.size(), t->feat_frames_.size());
  for (size_t i = 1; i < t->feat_frames_.size(); ++i) EXPECT_LT(t->feat_frames_[i - 1], t->feat_frames_[i]);
  for (int f = 0; f < 100; ++f) t->UpdateFaceSample(cv::Mat(), UnitRow(1000 + f));
  EXPECT_LT(t->face_feats_.size(), TrackSeq::kMaxFaceFeats);

  // The 72nd feature: the 71 held shrink to the 36 at even positions, then
  // the new one joins.
  TrackPtr g = NewTrack(2, 0, {10, 10, 40, 80});
  for (int f = 0; f < 71; ++f) g->UpdateSampleList(cv::Mat(), g->GetLocation(), UnitRow(f), f);
  ASSERT_EQ(g->GetFeatsNum(), 71);
  g->UpdateSampleList(cv::Mat(), g->GetLocation(), UnitRow(71), 71);
  std::vector<int> kept;
  for (int f = 0; f <= 70; f += 2) kept.push_back(f);
  kept.push_back(71);
  EXPECT_EQ(g->feat_frames_, kept);
  EXPECT_EQ(g->GetFeatsNum(), 37);

  // Two galleries of 70 merged. The sample list alone decides the halving:
  // without samples the merged gallery holds all 140 entries in frame order
  // until its next UpdateSampleList halves it; with samples on both tracks
  // the merge halves at once, keeping every even position of each list.
  const cv::Mat frame_image(240, 320, CV_8UC3, cv::Scalar(40, 80, 120));
  for (bool with_samples : {false, true}) {
    SCOPED_TRACE(with_samples ? "with samples" : "without samples");
    const cv::Mat image = with_samples ? frame_image : cv::Mat();
    TrackPtr lost = NewTrack(0, 0, {10, 10, 40, 80});
    TrackPtr active = NewTrack(3, 150, {10, 10, 40, 80});
    lost->keep_samples_ = active->keep_samples_ = with_samples;
    // Interleaved frames: the lost track's are even, the active one's odd.
    for (int f = 0; f < 70; ++f) lost->UpdateSampleList(image, lost->GetLocation(), UnitRow(f), 2 * f);
    for (int f = 0; f < 70; ++f) active->UpdateSampleList(image, active->GetLocation(), UnitRow(200 + f), 2 * f + 1);
    TrackPtr merged;
    TrackSeq::MergeActiveAndLostTrack(active, lost, merged);
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->id_, 0);
    const size_t step = with_samples ? 2 : 1;
    ASSERT_EQ(merged->feat_frames_.size(), 140 / step);
    ASSERT_EQ(merged->person_feats_.size(), 140 / step);
    EXPECT_EQ(merged->samples_.size(), with_samples ? 70u : 0u);
    for (size_t i = 0; i < merged->feat_frames_.size(); ++i) {
      const int frame = static_cast<int>(i * step);
      ASSERT_EQ(merged->feat_frames_[i], frame) << i;
      // Each entry is the feature of its frame, from its own track.
      const cv::Mat expect = frame % 2 ? UnitRow(200 + frame / 2) : UnitRow(frame / 2);
      EXPECT_EQ(cv::norm(merged->person_feats_[i], expect, cv::NORM_INF), 0.0) << i;
    }
    merged->UpdateSampleList(image, merged->GetLocation(), UnitRow(999), 500);
    EXPECT_EQ(merged->person_feats_.size(), 71u);
    EXPECT_EQ(merged->feat_frames_.back(), 500);
  }
}

// Only the galleries are bounded: a track followed for long (here about
// twenty minutes at 30 frames a second) keeps one box per frame of its
// life, and a merge of two such tracks covers every frame of both.
TEST(FrameTrack, LongTracksKeepTheirWholeHistoryThroughAMerge) {
  const int frames = 36000;
  TrackPtr lost = NewTrack(4, 0, {10, 10, 40, 80});
  for (int f = 1; f < frames; ++f) lost->Update(trktest::Det(10 + f % 7, 10, 40, 80), f, vxa::mot_frame::kDetBoxClear);
  ASSERT_EQ(lost->boxes_.size(), static_cast<size_t>(frames));
  for (size_t i = 0; i < lost->boxes_.size(); i += 997) ASSERT_EQ(lost->boxes_[i].frame, static_cast<int>(i));
  EXPECT_EQ(lost->boxes_.front().rect.x, 10);
  EXPECT_EQ(lost->boxes_[frames - 1].rect.x, 10 + (frames - 1) % 7);

  TrackPtr active = NewTrack(9, frames + 10, {300, 10, 40, 80});
  for (int f = frames + 11; f < 2 * frames; ++f)
    active->Update(trktest::Det(300, 10, 40, 80), f, vxa::mot_frame::kDetBoxClear);
  TrackPtr merged;
  TrackSeq::MergeActiveAndLostTrack(active, lost, merged);
  ASSERT_TRUE(merged);
  // Frames 0 to 2 * frames - 1 less the ten between the two tracks.
  ASSERT_EQ(merged->boxes_.size(), static_cast<size_t>(2 * frames - 10));
  EXPECT_EQ(merged->boxes_.front().frame, 0);
  EXPECT_EQ(merged->boxes_.front().rect.x, 10);
  EXPECT_EQ(merged->boxes_[frames - 1].frame, frames - 1);
  EXPECT_EQ(merged->boxes_[frames].frame, frames + 10);
  EXPECT_EQ(merged->boxes_[frames].rect.x, 300);
  EXPECT_EQ(merged->boxes_.back().frame, 2 * frames - 1);
  EXPECT_EQ(merged->id_, 4);
}

// A track that began keeping crops after its first gallery entries holds
// fewer crops than features: a merge takes the crops it has and never reads
// past them (the sanitized build checks the reads).
TEST(FrameTrack, AMergeReadsOnlyTheCropsATrackHolds) {
  const cv::Mat image(240, 320, CV_8UC3, cv::Scalar(40, 80, 120));
  TrackPtr lost = NewTrack(0, 0, {10, 10, 40, 80});
  lost->UpdateSampleList(image, lost->GetLocation(), UnitRow(1), 0);
  lost->keep_samples_ = true;
  lost->UpdateSampleList(image, lost->GetLocation(), UnitRow(2), 2);
  ASSERT_EQ(lost->samples_.size(), 1u);
  TrackPtr active = NewTrack(3, 5, {10, 10, 40, 80});
  active->keep_samples_ = true;
  active->UpdateSampleList(image, active->GetLocation(), UnitRow(3), 1);
  TrackPtr merged;
  TrackSeq::MergeActiveAndLostTrack(active, lost, merged);
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->feat_frames_, (std::vector<int>{0, 1, 2}));
  EXPECT_LE(merged->samples_.size(), 3u);
  for (const cv::Mat& s : merged->samples_) EXPECT_EQ(s.size(), cv::Size(100, 200));
}

TEST(FrameTrack, MergeJoinsHistoriesWithTheFirstWinningSharedFrames) {
  struct Case {
    int a_first, a_last, b_first, b_last;
    size_t boxes;
  };
  const Case cases[] = {{10, 12, 12, 15, 6}, {10, 11, 14, 15, 4}, {20, 22, 5, 6, 5}};
  for (const Case& c : cases) {
    TrackPtr a = NewTrack(1, c.a_first, {100, 0, 10, 10});
    for (int f = c.a_first + 1; f <= c.a_last; ++f) a->Update(trktest::Det(100, 0, 10, 10), f, vxa::mot_frame::kDetBoxClear);
    TrackPtr b = NewTrack(2, c.b_first, {200, 0, 10, 10});
    for (int f = c.b_first + 1; f <= c.b_last; ++f) b->Update(trktest::Det(200, 0, 10, 10), f, vxa::mot_frame::kDetBoxClear);
    std::vector<vxa::mot_frame::FrameRect> boxes;
    std::vector<cv::Mat> feats, samples;
    std::vector<int> frames;
    TrackSeq::MergeTwoTrackData(a, b, boxes, feats, samples, frames);
    ASSERT_EQ(boxes.size(), c.boxes) << c.a_first;
    for (size_t i = 1; i < boxes.size(); ++i) EXPECT_LT(boxes[i - 1].frame, boxes[i].frame);
    for (const auto& r : boxes) {
      const bool in_a = r.frame >= c.a_first && r.frame <= c.a_last;
      EXPECT_EQ(r.rect.x, in_a ? 100 : 200) << r.frame;
    }
  }
}

// Unit rows at given angles in a plane: the distance of two of them is
// 1 - cos of the angle between them.
std::vector<cv::Mat> AngleGallery(const std::vector<double>& degrees) {
  std::vector<cv::Mat> g;
  for (double d : degrees) {
    const double r = d * CV_PI / 180.0;
    g.push_back((cv::Mat_<float>(1, 2) << static_cast<float>(std::cos(r)), static_cast<float>(std::sin(r))));
  }
  return g;
}

// The angle whose distance from the row at 0 degrees is d.
double AngleAt(double d) { return std::acos(1.0 - d) * 180.0 / CV_PI; }

TEST(FrameTrack, GalleriesCompareNearestEntriesFromTheSmallerOne) {
  struct Case {
    const char* name;
    std::vector<double> track, older;  // gallery angles in degrees
    bool same;
    double min_dist, mean_dist, pos_ratio;
  };
  // Thresholds as the person check uses them: 0.35, 0.4375, 0.25.
  const double s = AngleAt(0.2), f = AngleAt(1.5), q = AngleAt(0.4);
  const Case cases[] = {
      // One entry against two: its nearest is 0.1 away.
      {"one_near", {0}, {AngleAt(0.1), AngleAt(0.9)}, true, 0.1, 0.1, 1.0},
      // Equal sizes: the track's gallery asks. Its entry at 180 degrees is
      // far from everything; asked the other way both would be near 0.
      {"equal_sizes_track_asks", {0, 180}, {10, 20}, false, 1 - std::cos(CV_PI / 18), (1 - std::cos(CV_PI / 18) + 1 + std::cos(CV_PI / 9)) / 2, 0.5},
      // The older gallery is smaller, so it asks: its one entry is near the
      // track's second.
      {"older_smaller_asks", {0, 170}, {180}, true, 1 - std::cos(CV_PI / 18), 1 - std::cos(CV_PI / 18), 1.0},
      // Seven asking entries, the far ones among the first: only the five
      // nearest count.
      {"five_nearest", {f, s, -s, -f, s, -s, s}, {0, 0, 0, 0, 0, 0, 0, 0}, true, 0.2, 0.2, 1.0},
      // One of four below the minimum threshold: a ratio of exactly 0.25.
      {"quarter_below", {AngleAt(0.1), q, -q, q}, {0, 0, 0, 0, 0}, true, 0.1, 0.325, 0.25},
      {"fifth_below", {AngleAt(0.1), q, -q, q, -q}, {0, 0, 0, 0, 0}, false, 0.1, 0.34, 0.2},
      // Nothing nearer than 1: the minimum stays at its start, 1.
      {"all_far", {0}, {180}, false, 1.0, 2.0, 0.0},
  };
  for (const Case& c : cases) {
    TrackPtr older = NewTrack(0, 0, {10, 10, 40, 80});
    TrackPtr track = NewTrack(1, 5, {10, 10, 40, 80});
    vxa::mot_frame::TrkDomainSimInfo info;
    info.min_dist_thr = 0.35f;
    info.mean_dist_thr = 1.25f * 0.35f;
    info.pos_ratio_thr = 0.25;
    EXPECT_EQ(TrackSeq::IsSimlarTrackByFeat(track, older, AngleGallery(c.track), AngleGallery(c.older), info), c.same)
        << c.name;
    EXPECT_NEAR(info.min_dist, c.min_dist, 1e-5) << c.name;
    EXPECT_NEAR(info.mean_dist, c.mean_dist, 1e-5) << c.name;
    EXPECT_NEAR(info.pos_ratio, c.pos_ratio, 1e-9) << c.name;
  }

  // The newer track must end later than the older one; an empty gallery
  // compares nothing. The record is left as it was.
  TrackPtr older = NewTrack(0, 5, {10, 10, 40, 80});
  TrackPtr track = NewTrack(1, 5, {10, 10, 40, 80});
  vxa::mot_frame::TrkDomainSimInfo info;
  info.min_dist = 7;
  info.min_dist_thr = 0.35;
  info.mean_dist_thr = 0.5;
  EXPECT_FALSE(TrackSeq::IsSimlarTrackByFeat(track, older, AngleGallery({0}), AngleGallery({0}), info));
  track->Update(trktest::Det(10, 10, 40, 80), 6, vxa::mot_frame::kDetBoxClear);
  EXPECT_FALSE(TrackSeq::IsSimlarTrackByFeat(track, older, {}, AngleGallery({0}), info));
  EXPECT_FALSE(TrackSeq::IsSimlarTrackByFeat(track, older, AngleGallery({0}), {}, info));
  EXPECT_EQ(info.min_dist, 7);
  EXPECT_TRUE(TrackSeq::IsSimlarTrackByFeat(track, older, AngleGallery({0}), AngleGallery({0}), info));
  EXPECT_NEAR(info.min_dist, 0.0, 1e-6);

  // A nearest distance equal to the minimum bound is not below it; with no
  // share of near entries asked for, that bound alone decides. The rows
  // are chosen so that the distance is exactly 0.25.
  const cv::Mat one = (cv::Mat_<float>(1, 2) << 1.0f, 0.0f);
  const cv::Mat three_quarters = (cv::Mat_<float>(1, 2) << 0.75f, std::sqrt(1.0f - 0.5625f));
  info.min_dist_thr = 0.25;
  info.mean_dist_thr = 1.0;
  info.pos_ratio_thr = 0.0;
  EXPECT_FALSE(TrackSeq::IsSimlarTrackByFeat(track, older, {one}, {three_quarters}, info));
  EXPECT_EQ(info.min_dist, 0.25);
  info.min_dist_thr = 0.2501;
  EXPECT_TRUE(TrackSeq::IsSimlarTrackByFeat(track, older, {one}, {three_quarters}, info));
}

TEST(FrameTrack, SameOneTrackNeedsLostFramesAndHistoriesThatDoNotClash) {
  struct Case {
    const char* name;
    int older_first, older_last;  // frames of the older track's boxes
    double older_last_x;          // x of its newest box
    int track_first, track_last;
    bool person_alike, face_alike;
    int lost;  // the older track's lost count
    bool same;
    int no_person_gallery = 0;  // 1: the newer track has none, 2: the older one
    double track_x = 10;        // x of the newer track's boxes
  };
  const Case cases[] = {
      {"person_lost_11", 0, 3, 10, 10, 12, true, false, 11, true},
      // Without a person gallery on either side a face seen long ago does
      // not settle it.
      {"newer_without_person_gallery", 0, 3, 10, 10, 12, false, true, 91, false, 1},
      {"older_without_person_gallery", 0, 3, 10, 10, 12, false, true, 91, false, 2},
      {"person_lost_10", 0, 3, 10, 10, 12, true, false, 10, false},
      {"face_lost_90", 0, 3, 10, 10, 12, false, true, 90, false},
      {"face_lost_91", 0, 3, 10, 10, 12, false, true, 91, true},
      {"nothing_alike", 0, 3, 10, 10, 12, false, false, 200, false},
      // Both hold frame 3: only a face seen long ago settles it.
      {"shared_frame_person", 0, 3, 10, 3, 6, true, false, 50, false},
      {"shared_frame_face", 0, 3, 10, 3, 6, true, true, 91, true},
      // Consecutive frames: the boxes must overlap by more than 0.1.
      {"next_frame_overlapping", 0, 3, 10, 4, 6, true, false, 11, true},
      {"next_frame_apart", 0, 3, 300, 4, 6, true, false, 11, false},
      {"next_frame_apart_face", 0, 3, 300, 4, 6, false, true, 91, true},
      // Far apart in frames and place: only boxes of consecutive frames
      // are compared, so the older track lost for 20 frames is continued.
      {"far_in_frames_and_place", 9, 10, 0, 30, 30, true, false, 20, true, 0, 300},
      // The older track must end first.
      {"older_ends_later", 0, 13, 10, 10, 12, true, true, 200, false},
  };
  for (const Case& c : cases) {
    TrackPtr older = NewTrack(0, c.older_first, {10, 10, 40, 80});
    for (int fr = c.older_first + 1; fr <= c.older_last; ++fr) {
      older->Update(trktest::Det(fr == c.older_last ? c.older_last_x : 10, 10, 40, 80), fr, vxa::mot_frame::kDetBoxClear);
    }
    TrackPtr track = NewTrack(1, c.track_first, {c.track_x, 10, 40, 80});
    for (int fr = c.track_first + 1; fr <= c.track_last; ++fr) {
      track->Update(trktest::Det(c.track_x, 10, 40, 80), fr, vxa::mot_frame::kDetBoxClear);
    }
    older->person_feats_ = AngleGallery({0, 5});
    track->person_feats_ = AngleGallery({c.person_alike ? 3.0 : 90.0});
    older->face_feats_ = AngleGallery({0});
    track->face_feats_ = AngleGallery({c.face_alike ? 2.0 : 90.0});
    older->lost_cnt_ = static_cast<uint64_t>(c.lost);
    if (c.no_person_gallery == 1) track->person_feats_.clear();
    if (c.no_person_gallery == 2) older->person_feats_.clear();
    EXPECT_EQ(TrackSeq::IsSameOneTrack(track, older), c.same) << c.name;
  }
}

// Each gallery check with its own bounds: the person check at 0.35 (mean
// 0.4375) after 11 lost frames, the face check at 0.3 (mean 0.375) after
// 91, both needing a quarter of the nearest entries below the first bound.
// The older track's galleries are five entries at 0 degrees.
TEST(FrameTrack, SameOneTrackJudgesEachGalleryByItsOwnBounds) {
  const double q = AngleAt(0.4), r = AngleAt(0.45);
  struct Case {
    const char* name;
    std::vector<double> person, face;  // the newer track's galleries
    int lost;
    bool same;
  };
  const Case cases[] = {
      {"person_mean_too_high", {3, 90}, {90}, 11, false},
      {"person_mean_below", {3, AngleAt(0.7)}, {90}, 11, true},
      {"person_one_of_five_below", {3, q, -q, q, -q}, {90}, 11, false},
      {"person_one_of_four_below", {3, q, -q, q}, {90}, 11, true},
      {"person_min_above", {AngleAt(0.36)}, {90}, 11, false},
      {"person_min_below", {AngleAt(0.34)}, {90}, 11, true},
      {"face_mean_too_high", {90}, {2, 90}, 91, false},
      {"face_mean_below", {90}, {2, AngleAt(0.6)}, 91, true},
      {"face_one_of_five_below", {90}, {2, r, -r, r, -r}, 91, false},
      {"face_min_above", {90}, {AngleAt(0.31)}, 91, false},
      {"face_min_below", {90}, {AngleAt(0.29)}, 91, true},
  };
  for (const Case& c : cases) {
    TrackPtr older = NewTrack(0, 0, {10, 10, 40, 80});
    TrackPtr track = NewTrack(1, 10, {10, 10, 40, 80});
    older->person_feats_ = older->face_feats_ = AngleGallery({0, 0, 0, 0, 0});
    track->person_feats_ = AngleGallery(c.person);
    track->face_feats_ = AngleGallery(c.face);
    older->lost_cnt_ = static_cast<uint64_t>(c.lost);
    EXPECT_EQ(TrackSeq::IsSameOneTrack(track, older), c.same) << c.name;
  }
}

// The merged track is a new active one: the smaller id, the face gallery
// of the track with the smaller id (the lost one's on a tie), no lost
// frames, and the inputs left as they were.
TEST(FrameTrack, MergedTrackTakesTheSmallerIdsFaces) {
  struct Case {
    int active_id, lost_id;
    bool lost_faces;
  };
  for (const Case& c : {Case{3, 0, true}, Case{0, 3, false}, Case{2, 2, true}}) {
    TrackPtr lost = NewTrack(c.lost_id, 0, {10, 10, 40, 80});
    TrackPtr active = NewTrack(c.active_id, 20, {300, 10, 40, 80});
    lost->face_feats_ = AngleGallery({0, 10});
    active->face_feats_ = AngleGallery({90});
    active->SetLastBoxFeat(UnitRow(1), UnitRow(2));
    lost->SetLastBoxFeat(UnitRow(3), UnitRow(4));
    active->UpdateLost(21);
    ASSERT_EQ(active->GetLostCnt(), 1u);
    TrackPtr merged;
    TrackSeq::MergeActiveAndLostTrack(active, lost, merged);
    ASSERT_TRUE(merged);
    EXPECT_NE(merged, active);
    EXPECT_EQ(merged->id_, std::min(c.active_id, c.lost_id));
    EXPECT_EQ(merged->face_feats_.size(), c.lost_faces ? 2u : 1u) << c.active_id << " " << c.lost_id;
    EXPECT_EQ(merged->face_feats_[0].data, (c.lost_faces ? lost : active)->face_feats_[0].data);
    EXPECT_EQ(merged->last_box_feat_.data, active->last_box_feat_.data);
    EXPECT_EQ(merged->last_face_feat_.data, active->last_face_feat_.data);
    EXPECT_EQ(merged->GetLostCnt(), 0u);
    EXPECT_TRUE(merged->IsActive());
    ASSERT_EQ(merged->boxes_.size(), 2u);
    EXPECT_EQ(merged->boxes_.front().frame, 0);
    EXPECT_EQ(merged->boxes_.back().frame, 20);
    // The inputs are unchanged.
    EXPECT_EQ(active->GetLostCnt(), 1u);
    EXPECT_EQ(active->id_, c.active_id);
    EXPECT_EQ(active->boxes_.size(), 1u);
  }
  // Without either track there is nothing to merge: the output stays empty.
  const TrackPtr one = NewTrack(4, 0, {10, 10, 40, 80});
  TrackPtr merged;
  TrackSeq::MergeActiveAndLostTrack(one, nullptr, merged);
  EXPECT_EQ(merged, nullptr);
  TrackSeq::MergeActiveAndLostTrack(nullptr, one, merged);
  EXPECT_EQ(merged, nullptr);
}

vxa::ObjectDetection FaceWithEyes(float nose, float left, float right, double x, double width, size_t points) {
  vxa::ObjectDetection face = trktest::Det(x, 0, width, width, 0, "face");
  face.keypoints.assign(points, cv::Point2f(x + width / 2, 5));
  if (points > 97) {
    face.keypoints[54].x = nose;
    face.keypoints[96].x = left;
    face.keypoints[97].x = right;
  }
  return face;
}

TEST(FrameFaces, FrontalNeedsTheWholeLandmarkSet) {
  EXPECT_TRUE(MotFrameTracker::IsFrontFace(FaceWithEyes(105, 100, 110, 95, 20, 98)));
  EXPECT_FALSE(MotFrameTracker::IsFrontFace(FaceWithEyes(105, 100, 90, 95, 20, 98)));  // eyes the wrong way round
  // The nose 4 / (10 + 1) = 0.36 of the eye span from the right eye passes;
  // 3.8 / 11 = 0.345 does not.
  EXPECT_TRUE(MotFrameTracker::IsFrontFace(FaceWithEyes(106, 100, 110, 95, 20, 98)));
  EXPECT_FALSE(MotFrameTracker::IsFrontFace(FaceWithEyes(106.2f, 100, 110, 95, 20, 98)));
  // Past half the span a ratio counts from the span's far end: the nose at
  // 7.7 / 11 = 0.7 from the right eye is 0.3 from the left and fails, and so
  // does a box centre 9.35 / 11 = 0.85 from the right eye.
  EXPECT_FALSE(MotFrameTracker::IsFrontFace(FaceWithEyes(102.3f, 100, 110, 95, 20, 98)));
  EXPECT_FALSE(MotFrameTracker::IsFrontFace(FaceWithEyes(105, 100, 110, 90.65, 20, 98)));
  // Short landmark lists are read nowhere past their end: not frontal.
  for (size_t n : {size_t{0}, size_t{5}, size_t{97}}) {
    EXPECT_FALSE(MotFrameTracker::IsFrontFace(FaceWithEyes(105, 100, 110, 95, 20, n))) << n;
  }
}

TEST(FrameFaces, PairsOnlyALoneFaceInTheUpperHalf) {
  struct Case {
    const char* name;
    std::vector<cv::Rect_<double>> persons, faces;
    std::vector<bool> has_face;
  };
  const Case cases[] = {
      {"inside", {{0, 0, 100, 300}}, {{30, 10, 40, 40}}, {true}},
      {"below_centre", {{0, 0, 100, 300}}, {{30, 260, 40, 40}}, {false}},
      {"two_faces", {{0, 0, 100, 300}}, {{30, 10, 40, 40}, {30, 60, 30, 30}}, {false}},
      {"two_persons", {{0, 0, 100, 300}, {10, 0, 100, 300}}, {{30, 10, 40, 40}}, {false, false}},
      {"zero_width", {{0, 0, 100, 300}}, {{30, 10, 0, 40}}, {false}},
      {"half_outside", {{0, 0, 100, 300}}, {{80, 10, 40, 40}}, {false}},
      // A face centred at the person's own centre is not above it.
      {"at_the_centre", {{0, 0, 100, 300}}, {{30, 130, 40, 40}}, {false}},
      {"two_pairs", {{0, 0, 100, 300}, {300, 0, 100, 300}}, {{330, 10, 40, 40}, {30, 10, 40, 40}}, {true, true}},
      // Rows are cleared before columns: the first person holds both faces
      // and loses them, which leaves the shared face to the second alone.
      {"rows_first", {{0, 0, 100, 300}, {50, 0, 100, 300}}, {{5, 10, 40, 40}, {55, 10, 40, 40}}, {false, true}},
      // The second face lies in the first two persons: its column alone is
      // cleared, and the third person keeps the first face.
      {"shared_second_face",
       {{0, 0, 100, 300}, {10, 0, 100, 300}, {300, 0, 100, 300}},
       {{330, 10, 40, 40}, {30, 10, 40, 40}},
       {false, false, true}},
  };
  // The face each person should get, by case name and person.
  const std::map<std::string, std::vector<cv::Rect_<double>>> paired = {
      {"inside", {{30, 10, 40, 40}}},
      {"two_pairs", {{30, 10, 40, 40}, {330, 10, 40, 40}}},
      {"rows_first", {{}, {55, 10, 40, 40}}},
      {"shared_second_face", {{}, {}, {330, 10, 40, 40}}},
  };
  MotFrameTracker tracker(-1, -1);
  for (const Case& c : cases) {
    vxa::mot_frame::PersonFaceInfo info;
    for (const auto& p : c.persons) info.persons.push_back(trktest::Det(p.x, p.y, p.width, p.height));
    std::vector<vxa::ObjectDetection> faces;
    for (const auto& f : c.faces) faces.push_back(trktest::Det(f.x, f.y, f.width, f.height, 0, "face"));
    tracker.PersonFaceAss(info, faces, tracker.person_face_ioa_thr_);
    EXPECT_EQ(info.has_face, c.has_face) << c.name;
    ASSERT_EQ(info.faces.size(), c.persons.size()) << c.name;
    const auto want = paired.find(c.name);
    for (size_t p = 0; p < c.persons.size(); ++p) {
      const cv::Rect_<double> expected = want == paired.end() ? cv::Rect_<double>() : want->second[p];
      EXPECT_EQ(info.faces[p].box, expected) << c.name << " person " << p;
    }
  }
}

// Without faces nothing is paired and no slot is made; a person's face
// feature is handed on only while its pairing bit is set.
TEST(FrameFaces, NoFacesLeaveTheFrameUntouchedAndOnlyPairedFeaturesAreHandedOn) {
  MotFrameTracker tracker(-1, -1);
  vxa::mot_frame::PersonFaceInfo info;
  info.persons = {trktest::Det(0, 0, 100, 300)};
  tracker.PersonFaceAss(info, {}, tracker.person_face_ioa_thr_);
  EXPECT_TRUE(info.faces.empty());
  EXPECT_TRUE(info.has_face.empty());

  const cv::Mat a = cv::Mat::ones(1, 4, CV_32F) * 0.5f;
  const cv::Mat b = cv::Mat::ones(1, 4, CV_32F) * -0.5f;
  const cv::Mat got = MotFrameTracker::GetDetFaceFeat({a, b}, {true, false}, 0);
  EXPECT_EQ(got.data, a.data);  // shared, not copied
  EXPECT_TRUE(MotFrameTracker::GetDetFaceFeat({a, b}, {true, false}, 1).empty());
  EXPECT_TRUE(MotFrameTracker::GetDetFaceFeat({a, b}, {true, false}, 2).empty());
  EXPECT_TRUE(MotFrameTracker::GetDetFaceFeat({a, b}, {true, false}, -1).empty());
}

// Only slots that hold a face are examined: a pairing bit past the end of
// the face list is left as it is, and a feature slot is made per face. (No
// face engine is set here, so the face that is examined loses its bit.)
TEST(FrameFaces, BitsPastTheFaceListAreLeftAlone) {
  MotFrameTracker tracker(-1, -1);
  vxa::mot_frame::PersonFaceInfo info;
  info.persons = {trktest::Det(0, 0, 100, 300), trktest::Det(200, 0, 100, 300)};
  info.faces = {trktest::Det(30, 10, 40, 40, 0, "face")};
  info.has_face = {true, true, true};
  tracker.GetFrontFaceFeat(cv::Mat(400, 400, CV_8UC3, cv::Scalar::all(90)), info);
  EXPECT_EQ(info.has_face, (std::vector<bool>{false, true, true}));
  EXPECT_EQ(info.face_feats.size(), 1u);
  EXPECT_TRUE(info.face_feats[0].empty());

  // Bits shorter than the person list: a face paired with a person past
  // their end is copied into its slot, but no bit is written or read for
  // it. With 64 bits the next one would lie past the bits' storage, which
  // the sanitized run of these tests reports.
  vxa::mot_frame::PersonFaceInfo short_bits;
  for (int i = 0; i < 65; ++i) short_bits.persons.push_back(trktest::Det(200.0 * i, 0, 100, 300));
  short_bits.has_face.assign(64, false);
  const cv::Rect_<double> last_face(64 * 200.0 + 30, 10, 40, 40);
  tracker.PersonFaceAss(short_bits, {trktest::Det(last_face.x, last_face.y, 40, 40, 0, "face")},
                        tracker.person_face_ioa_thr_);
  EXPECT_EQ(short_bits.has_face, std::vector<bool>(64, false));
  ASSERT_EQ(short_bits.faces.size(), 65u);
  EXPECT_EQ(short_bits.faces[64].box, last_face);
  tracker.GetFrontFaceFeat(cv::Mat(400, 400, CV_8UC3, cv::Scalar::all(90)), short_bits);
  EXPECT_EQ(short_bits.has_face, std::vector<bool>(64, false));
  EXPECT_EQ(short_bits.face_feats.size(), 65u);
}

// A face the engine cannot describe loses its pairing, even when it already
// carries a frontal landmark set and a feature from before.
TEST(FrameFaces, AFaceTheEngineCannotDescribeIsDropped) {
  vxa::face_recognition::FaceRecognitionConfig config("/nonexistent/d.mnn", "/nonexistent/f.mnn",
                                                      "/nonexistent/l.mnn");
  auto engine = std::make_shared<vxa::face_recognition::FaceEngine>(config, 1, 1);
  ASSERT_NE(engine->IsOpen(), 0);
  MotFrameTracker tracker(-1, -1);
  tracker.face_engine_ = engine;
  vxa::mot_frame::PersonFaceInfo info;
  info.persons = {trktest::Det(0, 0, 100, 300)};
  info.faces = {FaceWithEyes(105, 100, 110, 95, 20, 98)};
  ASSERT_TRUE(MotFrameTracker::IsFrontFace(info.faces[0]));
  info.faces[0].feature = {1.0f, 2.0f, 2.0f};
  info.has_face = {true};
  tracker.GetFrontFaceFeat(cv::Mat(400, 400, CV_8UC3, cv::Scalar::all(90)), info);
  EXPECT_EQ(info.has_face, std::vector<bool>{false});
  ASSERT_EQ(info.face_feats.size(), 1u);
  EXPECT_TRUE(info.face_feats[0].empty());
}

TEST(FrameDiagnostics, PrintsLabelledRowsAndUnpairedFaceMaps) {
  MotFrameTracker tracker(-1, -1);
  tracker.debug_ = true;
  std::vector<TrackPtr> tracks = {NewTrack(3, 0, {10, 10, 40, 80}), NewTrack(7, 0, {300, 10, 40, 80})};
  vxa::mot_frame::PersonFaceInfo info;
  info.persons = {trktest::Det(12, 10, 40, 80)};
  Eigen::MatrixXd iou_dist, euc_dist, det_iou;
  MotFrameTracker::GetTrkDetDistanceMap(tracks, info.persons, iou_dist, euc_dist);
  std::vector<vxa::mot_frame::DetCorrStatus> status(1);
  tracker.GetDetCorrIouMap(info.persons, det_iou, status);
  vxa::mot_frame::TrkDetReidMap person_map, face_map;
  tracker.GetTrkDetsReidInfo(cv::Mat(), tracks, info, vxa::mot_frame::kReIDPerson, person_map);
  tracker.GetTrkDetsReidInfo(cv::Mat(), tracks, info, vxa::mot_frame::kReIDFace, face_map);
  std::vector<bool> matched_trk(2, false), matched_det(1, false);
  testing::internal::CaptureStdout();
  tracker.ResolveTrkDetAssGreedy(4, tracks, info, iou_dist, euc_dist, det_iou, status, person_map, face_map,
                                 matched_trk, matched_det);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Debug Frame_ind: 4<"), std::string::npos);
  EXPECT_NE(out.find("Trk-3   "), std::string::npos);
  EXPECT_NE(out.find("Trk-7   "), std::string::npos);
  EXPECT_NE(out.find("----------Reid-MinDist-Map------\nTrk-3   1.0000    \nTrk-7   1.0000    \n"),
            std::string::npos);
  EXPECT_NE(out.find("----------Reid-PosVotACC-Map------\nTrk-3   0.0000    \nTrk-7   0.0000    \n"),
            std::string::npos);
  EXPECT_NE(out.find("----------Valid Front Face Index ------\n\n"), std::string::npos);
  EXPECT_NE(out.find("Ass_type:space_reid    Ass_step:4"), std::string::npos);
  // Neither track has a gallery, so only the overlap stage can match: the
  // first track, whose box covers the person's.
  EXPECT_NE(out.find("----------Trk-Det-Matched-Index Result------\n(0,0)\t\n"), std::string::npos);
  EXPECT_EQ(matched_trk, (std::vector<bool>{true, false}));
  std::cout.unsetf(std::ios::floatfield);
  std::cout << std::setprecision(6) << std::right;
}

// The console text of one frame's inputs and of one stage, whole: labels
// 8 wide, cells 10 wide with four decimals, bits with tabs, and a cell that
// is not a number announced before it is printed.
TEST(FrameDiagnostics, PrintsTheInputsAndAStageExactly) {
  MotFrameTracker tracker(-1, -1);
  const std::vector<TrackPtr> tracks = {NewTrack(3, 0, {10, 10, 40, 80}), NewTrack(7, 0, {300, 10, 40, 80})};
  Eigen::MatrixXd iou_dist(2, 1), euc_dist(2, 1), det_iou(1, 1);
  iou_dist << 0.25, 1;
  euc_dist << std::numeric_limits<double>::quiet_NaN(), 2;
  det_iou << 1;
  std::vector<vxa::mot_frame::DetCorrStatus> status(1);
  status[0].max_iou = 0.5;
  status[0].status = 1;
  vxa::mot_frame::TrkDetReidMap person_map, face_map;
  person_map.min_dist_map.resize(2, 1);
  person_map.min_dist_map << 0.1, 0.2;
  person_map.mean_dist_map.resize(2, 1);
  person_map.mean_dist_map << 0.3, 0.4;
  person_map.pos_vote_acc_map.resize(2, 1);
  person_map.pos_vote_acc_map << 0, -1;
  face_map.min_dist_map.setConstant(2, 1, 1.0);
  face_map.mean_dist_map.setConstant(2, 1, 1.0);
  face_map.pos_vote_acc_map.setConstant(2, 1, 0.0);
  testing::internal::CaptureStdout();
  tracker.debug_log_status(9, tracks, iou_dist, euc_dist, det_iou, status, person_map, face_map, {true});
  const std::string inputs = testing::internal::GetCapturedStdout();
  EXPECT_EQ(inputs,
            "<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<< Debug Frame_ind: 9<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<\n"
            "----------Trk-Det IouDistMap------\n"
            "Trk-3   0.2500    \n"
            "Trk-7   1.0000    \n"
            "----------Trk-Det EouDistMap------\n"
            "Trk-3   value is not a number.\n"
            "nan       \n"
            "Trk-7   2.0000    \n"
            "----------Det-Det IouMap------\n"
            "1.0000    \n"
            "----------Det-Corr Status------\n"
            "(max_iou:0.5000 ,status:1)\t\n"
            "----------Valid Front Face Index ------\n"
            "1\t\n"
            "############## person reid Map ################\n"
            "----------Reid-MinDist-Map------\n"
            "Trk-3   0.1000    \n"
            "Trk-7   0.2000    \n"
            "----------Reid-MeanDist-Map------\n"
            "Trk-3   0.3000    \n"
            "Trk-7   0.4000    \n"
            "----------Reid-PosVotACC-Map------\n"
            "Trk-3   0.0000    \n"
            "Trk-7   -1.0000   \n"
            "\n"
            "############## face reid Map ################\n"
            "----------Reid-MinDist-Map------\n"
            "Trk-3   1.0000    \n"
            "Trk-7   1.0000    \n"
            "----------Reid-MeanDist-Map------\n"
            "Trk-3   1.0000    \n"
            "Trk-7   1.0000    \n"
            "----------Reid-PosVotACC-Map------\n"
            "Trk-3   0.0000    \n"
            "Trk-7   0.0000    \n");

  // A compact cost matrix whose one row stands for the second track.
  const Eigen::MatrixXi mask = Eigen::MatrixXi::Constant(2, 1, -1);
  Eigen::MatrixXd cost(1, 2);
  cost << 0.05, -0.25;
  testing::internal::CaptureStdout();
  tracker.debug_ass_step(tracks, mask, cost, {tracks[1]}, {false, true}, {true, false}, {{1, 0}}, "LostLongTime", 2);
  tracker.debug_ass_step(tracks, mask, cost, {tracks[1]}, {}, {}, {}, "none", 4);
  const std::string stage = testing::internal::GetCapturedStdout();
  EXPECT_EQ(stage,
            "\n*******Ass_type:LostLongTime    Ass_step:2*******\n"
            "----------PosAuc-OCCLU_Mask------\n"
            "Trk-3   -1        \n"
            "Trk-7   -1        \n"
            "----------PosAuc-OCCLU_Factor------\n"
            "Trk-7   0.0500    -0.2500   \n"
            "----------Trk-Det-Matched-Index Result------\n"
            "(1,0)\t\n"
            "----------Matched-Trk-Index-BoolStatus------\n"
            "0\t1\t\n"
            "----------Matched-Det-Index-BoolStatus------\n"
            "1\t0\t\n"
            "\n*******Ass_type:none    Ass_step:4*******\n"
            "----------PosAuc-OCCLU_Mask------\n"
            "Trk-3   -1        \n"
            "Trk-7   -1        \n"
            "----------PosAuc-OCCLU_Factor------\n"
            "Trk-7   0.0500    -0.2500   \n"
            "----------Trk-Det-Matched-Index Result------\n"
            "\n"
            "----------Matched-Trk-Index-BoolStatus------\n"
            "\n"
            "----------Matched-Det-Index-BoolStatus------\n"
            "\n");
  std::cout.unsetf(std::ios::floatfield);
  std::cout << std::setprecision(6) << std::right;
}

// With diagnostics on, the optimal pass prints each stage's compact cost
// matrix with the rows of that stage's own track list, and prints nothing
// at all for a frame without candidates or without persons.
TEST(FrameDiagnostics, TheOptimalPassPrintsEachStageOverItsOwnRows) {
  MotFrameTracker tracker(-1, -1);
  tracker.debug_ = true;
  tracker.active_ass_thr_ = tracker.lost_long_ass_thr_ = tracker.space_ass_thr_ = -100.0;
  const std::vector<TrackPtr> tracks = {NewTrack(3, 0, {10, 10, 40, 80}), NewTrack(7, 0, {300, 10, 40, 80})};
  for (int f = 1; f <= 6; ++f) tracks[1]->UpdateLost(f);
  ASSERT_TRUE(tracks[1]->IsLostLongTime());
  vxa::mot_frame::PersonFaceInfo info;
  info.persons = {trktest::Det(12, 10, 40, 80)};
  info.person_feats = {UnitRow(1)};
  const Eigen::MatrixXd dist = Eigen::MatrixXd::Constant(2, 1, 0.5);
  const Eigen::MatrixXd det_iou = Eigen::MatrixXd::Ones(1, 1);
  std::vector<vxa::mot_frame::DetCorrStatus> status(1);
  status[0].status = vxa::mot_frame::kDetBoxClear;
  vxa::mot_frame::TrkDetReidMap map;
  map.min_dist_map = Eigen::MatrixXd::Constant(2, 1, 0.2);
  map.mean_dist_map = Eigen::MatrixXd::Constant(2, 1, 0.2);
  map.pos_vote_acc_map = Eigen::MatrixXd::Ones(2, 1);
  map.valid_trk = {true, true};
  map.track_ids = {3, 7};
  std::vector<bool> matched_trk(2, false);
  std::vector<bool> matched_det(1, false);
  testing::internal::CaptureStdout();
  tracker.ResolveTrkDetAssLAPJV(10, tracks, info, dist, dist, det_iou, status, map, map, matched_trk, matched_det);
  const std::string out = testing::internal::GetCapturedStdout();
  std::cout.unsetf(std::ios::floatfield);
  std::cout << std::setprecision(6) << std::right;
  const auto rows_of = [&](const char* stage) {
    const size_t at = out.find(std::string("Ass_type:") + stage + " ");
    if (at == std::string::npos) return std::string("(no stage)");
    const std::string head = "----------PosAuc-OCCLU_Factor------\n";
    const size_t from = out.find(head, at);
    const size_t to = out.find("----------Trk-Det-Matched-Index Result", from);
    if (from == std::string::npos || to == std::string::npos) return std::string("(no cost matrix)");
    std::string labels;
    for (size_t i = from + head.size(); i < to; i = out.find('\n', i) + 1) labels += out.substr(i, 6) + ";";
    return labels;
  };
  EXPECT_EQ(rows_of("PersonAss--ActiveAndLostShortime"), "Trk-3 ;") << out;
  EXPECT_EQ(rows_of("PersonAss--LostLongTime"), "Trk-7 ;") << out;
  EXPECT_EQ(rows_of("space_reid"), "Trk-3 ;") << out;

  testing::internal::CaptureStdout();
  tracker.ResolveTrkDetAssLAPJV(10, {}, info, Eigen::MatrixXd(0, 1), Eigen::MatrixXd(0, 1), det_iou, status,
                                vxa::mot_frame::TrkDetReidMap(), vxa::mot_frame::TrkDetReidMap(), matched_trk,
                                matched_det);
  vxa::mot_frame::PersonFaceInfo nobody;
  tracker.ResolveTrkDetAssLAPJV(10, tracks, nobody, Eigen::MatrixXd(2, 0), Eigen::MatrixXd(2, 0),
                                Eigen::MatrixXd(0, 0), {}, map, map, matched_trk, matched_det);
  tracker.ResolveTrkDetAssGreedy(10, tracks, nobody, Eigen::MatrixXd(2, 0), Eigen::MatrixXd(2, 0),
                                 Eigen::MatrixXd(0, 0), {}, map, map, matched_trk, matched_det);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(matched_trk, std::vector<bool>(2, false));
  EXPECT_EQ(matched_det, std::vector<bool>(1, false));
}

TEST(FrameAssociate, OptimalPairsHaveScipysTotalAndTheThresholdOnlyDropsPairs) {
  struct Shape {
    int rows, cols;
  };
  for (const Shape sh : {Shape{5, 7}, Shape{8, 3}, Shape{12, 12}, Shape{1, 4}}) {
    SCOPED_TRACE(std::to_string(sh.rows) + "x" + std::to_string(sh.cols));
    std::mt19937 rng(static_cast<unsigned>(sh.rows * 100 + sh.cols));
    std::uniform_real_distribution<double> u(-2.0, -0.01);
    Eigen::MatrixXd cost(sh.rows, sh.cols);
    std::vector<double> flat;
    for (int i = 0; i < sh.rows; ++i) {
      for (int j = 0; j < sh.cols; ++j) {
        cost(i, j) = static_cast<float>(u(rng));
        flat.push_back(cost(i, j));
      }
    }
    MotFrameTracker tracker(-1, -1);
    const vxa::mot_frame::AssociateResult all = tracker.Associate(cost, 0.0f);
    ASSERT_EQ(all.matches.size(), static_cast<size_t>(std::min(sh.rows, sh.cols)));
    double total = 0;
    for (const auto& m : all.matches) total += cost(m.first, m.second);
    total += 0.005 * static_cast<double>(all.unmatched_rows.size() + all.unmatched_cols.size());
    const auto best = trackoracle::LsaOptima({flat}, sh.rows, sh.cols, 0.01);
    ASSERT_EQ(best.size(), 1u) << "oracle failed";
    EXPECT_NEAR(total, best[0].first, 1e-4);

    const vxa::mot_frame::AssociateResult kept = tracker.Associate(cost, -0.7f);
    size_t expect = 0;
    for (const auto& m : all.matches) expect += cost(m.first, m.second) <= -0.7 ? 1 : 0;
    EXPECT_EQ(kept.matches.size(), expect);
    for (const auto& m : kept.matches) EXPECT_LE(cost(m.first, m.second), -0.7);
    EXPECT_EQ(kept.matches.size() + kept.unmatched_rows.size(), static_cast<size_t>(sh.rows));
    EXPECT_EQ(kept.matches.size() + kept.unmatched_cols.size(), static_cast<size_t>(sh.cols));
  }
  MotFrameTracker tracker(-1, -1);
  const auto none = tracker.Associate(Eigen::MatrixXd(0, 3), -0.7f);
  EXPECT_EQ(none.unmatched_cols, (std::vector<int32_t>{0, 1, 2}));
  EXPECT_TRUE(none.unmatched_rows.empty());
  const auto rejected = tracker.Associate(Eigen::MatrixXd::Constant(1, 1, -0.5), -0.7f);
  EXPECT_TRUE(rejected.matches.empty());
  EXPECT_EQ(rejected.unmatched_rows, std::vector<int32_t>{0});
  EXPECT_EQ(rejected.unmatched_cols, std::vector<int32_t>{0});
  const auto no_persons = tracker.Associate(Eigen::MatrixXd(3, 0), -0.7f);
  EXPECT_TRUE(no_persons.matches.empty());
  EXPECT_TRUE(no_persons.unmatched_cols.empty());
  EXPECT_EQ(no_persons.unmatched_rows, (std::vector<int32_t>{0, 1, 2}));
  // The optimum pairs row 0 with column 1 and row 1 with column 2; column 0
  // is left over and listed first, the pair above the threshold after it.
  Eigen::MatrixXd two(2, 3);
  two << -0.1, -0.9, -0.2, -0.1, -0.3, -0.8;
  const auto partly = tracker.Associate(two, -0.85f);
  EXPECT_EQ(partly.matches, (std::vector<std::pair<int32_t, int32_t>>{{0, 1}}));
  EXPECT_EQ(partly.unmatched_cols, (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(partly.unmatched_rows, (std::vector<int32_t>{1}));
}

// The frame's appearance maps: each candidate's gallery of the type against
// the persons' features, or against the paired faces placed at their
// persons' columns; presets where a candidate has no gallery, a person no
// face, or the type is neither.
TEST_F(QuietLog, ReidMapsPlaceEachSummaryAtItsPerson) {
  using vxa::mot_frame::TrkDetReidMap;
  const auto unit = [](int axis) {
    cv::Mat row = cv::Mat::zeros(1, 8, CV_32F);
    row.at<float>(0, axis) = 1.0f;
    return row;
  };
  cv::Mat halfway = (unit(1) + unit(3)) / std::sqrt(2.0f);
  TrackPtr seen = NewTrack(5, 0, {10, 10, 40, 80});
  seen->person_feats_ = {unit(0)};
  seen->face_feats_ = {unit(1)};
  TrackPtr unseen = NewTrack(9, 0, {300, 10, 40, 80});
  vxa::mot_frame::PersonFaceInfo info;
  for (int i = 0; i < 3; ++i) info.persons.push_back(trktest::Det(10 + 100 * i, 10, 40, 80));
  info.person_feats = {unit(0), unit(2), unit(0)};
  info.faces = {trktest::Det(15, 12, 20, 20), vxa::ObjectDetection(), trktest::Det(215, 12, 20, 20)};
  info.face_feats = {unit(1), cv::Mat(), halfway};
  info.has_face = {true, false, true, true};  // the last bit has no person
  MotFrameTracker tracker(-1, -1);
  const double far = 1.0, near = 1.0 - 1.0 / std::sqrt(2.0);
  struct Case {
    vxa::mot_frame::ReIDType type;
    std::vector<double> dist, votes;  // row of the first candidate
  };
  for (const Case& c : {Case{vxa::mot_frame::kReIDPerson, {0, far, 0}, {1, 0, 1}},
                        Case{vxa::mot_frame::kReIDFace, {0, 1, near}, {1, 0, 1}}}) {
    SCOPED_TRACE(static_cast<int>(c.type));
    TrkDetReidMap map;
    tracker.GetTrkDetsReidInfo(cv::Mat(), {seen, unseen}, info, c.type, map);
    ASSERT_EQ(map.min_dist_map.rows(), 2);
    ASSERT_EQ(map.min_dist_map.cols(), 3);
    EXPECT_EQ(map.valid_trk, (std::vector<bool>{true, false}));
    EXPECT_EQ(map.track_ids, (std::vector<int32_t>{5, 9}));
    for (int j = 0; j < 3; ++j) {
      EXPECT_NEAR(map.min_dist_map(0, j), c.dist[static_cast<size_t>(j)], 1e-6) << j;
      EXPECT_NEAR(map.mean_dist_map(0, j), c.dist[static_cast<size_t>(j)], 1e-6) << j;
      EXPECT_EQ(map.pos_vote_acc_map(0, j), c.votes[static_cast<size_t>(j)]) << j;
      EXPECT_EQ(map.min_dist_map(1, j), 1.0);
      EXPECT_EQ(map.mean_dist_map(1, j), 1.0);
      EXPECT_EQ(map.pos_vote_acc_map(1, j), 0.0);
    }
  }
  // Neither type, or no person at all: the presets, ids included.
  vxa::mot_frame::PersonFaceInfo nobody;
  const std::pair<vxa::mot_frame::ReIDType, const vxa::mot_frame::PersonFaceInfo*> presets[] = {
      {static_cast<vxa::mot_frame::ReIDType>(3), &info},
      {vxa::mot_frame::kReIDPerson, &nobody},
      {vxa::mot_frame::kReIDFace, &nobody}};
  for (const auto& p : presets) {
    SCOPED_TRACE(static_cast<int>(p.first));
    TrkDetReidMap map;
    map.track_ids = {7, 7, 7};
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    tracker.GetTrkDetsReidInfo(cv::Mat(), {seen, unseen}, *p.second, p.first, map);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string log = testing::internal::GetCapturedStderr() + out;
    EXPECT_EQ(map.track_ids, (std::vector<int32_t>{0, 0}));
    EXPECT_EQ(map.valid_trk, (std::vector<bool>{false, false}));
    const Eigen::Index cols = static_cast<Eigen::Index>(p.second->persons.size());
    EXPECT_EQ(map.min_dist_map, Eigen::MatrixXd::Ones(2, cols));
    EXPECT_EQ(map.pos_vote_acc_map, Eigen::MatrixXd::Zero(2, cols));
    EXPECT_EQ(log.find("ReidType is invalid!") != std::string::npos, p.first == 3) << log;
  }
}

// Which stage of the association takes a lone person for a lone track whose
// box it covers, read from the diagnostics: 1, 2 or 4 (the overlap stage),
// 0 for none.
TEST(FrameAssociate, StageThatTakesTheMatch) {
  struct Case {
    const char* name;
    // 0: empty, 1: the person's own feature, 2: an unlike one, 3: one at
    // distance 0.5 (no positive vote, within the third stage's limits)
    int gallery;
    float score;
    bool lost_long;
    double dx;  // the detection's shift from the track's box
    int greedy_step, optimal_step;
  };
  const Case cases[] = {
      {"same_look", 1, 0.9f, false, 0, 1, 1},
      {"no_gallery", 0, 0.9f, false, 0, 4, 4},
      {"unlike_look_vetoes_overlap", 2, 0.9f, false, 0, 0, 0},
      {"low_score", 1, 0.05f, false, 0, 0, 1},
      {"lost_long_same_look", 1, 0.9f, true, 0, 2, 2},
      // Third stage: overlap 1/4 plus 0.5 x 0.3 x free 1 x R 1 clears -0.3;
      // overlap 1/9 plus the same does not, nor the look alone.
      {"half_look_quarter_overlap", 3, 0.9f, false, 36, 4, 4},
      {"half_look_ninth_overlap", 3, 0.9f, false, 48, 0, 0},
      {"half_look_apart", 3, 0.9f, false, 400, 0, 0},
  };
  const cv::Mat own = UnitRow(1);
  cv::Mat unlike = -own;
  // Half own, the rest orthogonal to it: cosine distance 0.5.
  cv::Mat other = UnitRow(7);
  other -= own.dot(other) * own;
  other /= cv::norm(other);
  const cv::Mat half = 0.5 * own + std::sqrt(0.75) * other;
  for (const Case& c : cases) {
    for (bool greedy : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (greedy ? " greedy" : " optimal"));
      MotFrameTracker tracker(-1, -1);
      tracker.debug_ = true;
      tracker.use_greedy_ = greedy;
      TrackPtr t = NewTrack(3, 0, {100, 50, 60, 140});
      if (c.gallery) {
        t->UpdateSampleList(cv::Mat(), t->GetLocation(), c.gallery == 1 ? own : c.gallery == 2 ? unlike : half, 0);
      }
      if (c.lost_long) {
        for (int f = 1; f <= 8; ++f) t->UpdateLost(f);
        ASSERT_TRUE(t->IsLostLongTime());
        tracker.lost_long_time_tracks_.push_back(t);
      } else {
        tracker.active_tracks_.push_back(t);
      }
      vxa::ObjectDetection det = trktest::Det(100 + c.dx, 50, 60, 140);
      det.score = c.score;
      cv::Mat image(360, 640, CV_8UC3, cv::Scalar(0));
      testing::internal::CaptureStdout();
      tracker.TrackFrame(10, image, {det}, {},
                         [&](const cv::Mat&, const std::vector<vxa::ObjectDetection>& p, std::vector<cv::Mat>& out) {
                           out.assign(p.size(), own);
                         }, false);
      const std::string out = testing::internal::GetCapturedStdout();
      int step = 0;
      for (int s : {1, 2, 4}) {
        const size_t at = out.find("Ass_step:" + std::to_string(s));
        ASSERT_NE(at, std::string::npos);
        const std::string head = "----------Trk-Det-Matched-Index Result------\n";
        const size_t r = out.find(head, at);
        ASSERT_NE(r, std::string::npos);
        if (out.compare(r + head.size(), 5, "(0,0)") == 0) step = s;
      }
      EXPECT_EQ(step, greedy ? c.greedy_step : c.optimal_step);
      EXPECT_EQ(t->IsActive(), step != 0);
      std::cout.unsetf(std::ios::floatfield);
      std::cout << std::setprecision(6) << std::right;
    }
  }
}

TEST(FrameTrack, LifeStatesFollowTheLostCounts) {
  TrackPtr t = NewTrack(1, 0, {10, 10, 40, 80});
  EXPECT_TRUE(t->IsValidHistSeq(0));
  EXPECT_FALSE(t->IsValidHistSeq(1));
  for (int f = 1; f <= 40; ++f) {
    t->UpdateLost(f);
    EXPECT_EQ(t->state_, f <= 5 ? 2 : 3) << f;  // never finished by count
  }
  t->Update(trktest::Det(12, 10, 40, 80), 41, vxa::mot_frame::kDetBoxClear);
  EXPECT_TRUE(t->IsActive());
  EXPECT_EQ(t->GetLostCnt(), 0u);
  EXPECT_FALSE(t->IsValidHistSeq(41));  // frames 0 and 41 are not consecutive
  TrackPtr small = std::make_shared<TrackSeq>(2, 0, trktest::Det(0, 0, 10, 10), cv::Size(640, 480), 1.0, 2.0, -6, 1u,
                                              vxa::mot_frame::kDetBoxClear, vxa::TrackPredictorFactory::kNone, false);
  const int expect[] = {2, 3, 4, 4};
  for (int f = 1; f <= 4; ++f) {
    small->UpdateLost(f);
    EXPECT_EQ(small->state_, expect[f - 1]) << f;
  }
}

TEST(FrameTrack, GalleryTakesAFeatureOnlyAfterACleanStretch) {
  using vxa::mot_frame::DetBoxStatus;
  struct Case {
    uint32_t interval;
    std::vector<DetBoxStatus> history;  // oldest first; the newest last
    bool added;
  };
  const auto C = vxa::mot_frame::kDetBoxClear;
  const auto L = vxa::mot_frame::kDetBoxOccluLight;
  const auto P = vxa::mot_frame::kDetBoxPredicted;
  const Case cases[] = {
      {1, {L}, false},          {1, {L, C}, true},       {0, {C, C, C, C, C}, false},
      {4, {C, C}, false},       {4, {C, C, C}, true},    {4, {L, P, C, C}, true},
      {4, {C, L, C, C}, false}, {4, {C, C, C, L}, false},
      // Interval 2 looks at the newest box alone, 3 at the one before too.
      {2, {L, C}, true},        {3, {C}, false},         {3, {C, C}, true},
      {3, {L, C}, false},       {3, {P, C}, true},       {3, {L, C, C}, true},
  };
  for (const Case& c : cases) {
    TrackPtr t = std::make_shared<TrackSeq>(1, 0, trktest::Det(0, 0, 10, 20), cv::Size(640, 480), 5.0, 4294967295.0,
                                            -6, c.interval, c.history[0], vxa::TrackPredictorFactory::kNone, false);
    for (size_t i = 1; i < c.history.size(); ++i) {
      t->Update(trktest::Det(0, 0, 10, 20), static_cast<int>(i), c.history[i]);
    }
    t->SetLastBoxFeat(UnitRow(4), cv::Mat());
    t->UpdateFeature(cv::Mat(), static_cast<int>(c.history.size()));
    EXPECT_EQ(t->GetFeatsNum(), c.added ? 1 : 0) << "interval " << c.interval << ", " << c.history.size() << " boxes";
  }
  // A feature unlike the gallery's is kept out.
  TrackPtr t = NewTrack(1, 0, {0, 0, 10, 20});
  t->SetLastBoxFeat(UnitRow(4), cv::Mat());
  t->UpdateFeature(cv::Mat(), 0);
  t->SetLastBoxFeat(-UnitRow(4), cv::Mat());
  t->UpdateFeature(cv::Mat(), 0);
  EXPECT_EQ(t->GetFeatsNum(), 1);
}

TEST_F(QuietLog, HistoryCheckEndsATrackWhoseHistoryBreaks) {
  MotFrameTracker tracker(-1, -1);
  vxa::mot_frame::MOTFrameCfg cfg;
  cfg.check_hist_seq = true;
  ASSERT_EQ(tracker.SetConfig(cfg), 0);
  cv::Mat image(360, 640, CV_8UC3, cv::Scalar(0));
  const auto det = std::vector<vxa::ObjectDetection>{trktest::Det(100, 50, 60, 140)};
  tracker.TrackFrame(0, image, det, {}, {});
  ASSERT_EQ(tracker.GetActiveTracks().size(), 1u);
  // Unseen at frame 1: a one-box track born earlier fails the check and ends.
  tracker.TrackFrame(1, image, {}, {}, {});
  EXPECT_TRUE(tracker.GetLostTracks().empty());
  ASSERT_EQ(tracker.GetFinishedTracks().size(), 1u);
  EXPECT_TRUE(tracker.GetFinishedTracks()[0]->IsFinished());
}

// The detection filter of a 640 x 480 frame: boxes too narrow or too low for
// the frame leave, the others are cut to the frame in their order, and a box
// wholly outside it stays as an empty box.
TEST(FrameGrading, SmallBoxesLeaveAndTheRestAreCutToTheFrame) {
  MotFrameTracker tracker(-1, -1);
  const cv::Mat image(480, 640, CV_8UC3, cv::Scalar(0));
  std::vector<vxa::ObjectDetection> dets = {
      trktest::Det(10, 10, 1, 100),      // 1/640 of the width: leaves
      trktest::Det(-200, 10, 100, 100),  // left of the frame: empty box
      trktest::Det(-20, -10, 100, 100),  // over the top left corner
      trktest::Det(10, 10, 100, 4),      // 4/480 of the height: leaves
      trktest::Det(600, 400, 100, 100),  // over the bottom right corner
      trktest::Det(50, 60, 70, 80),      // inside
      trktest::Det(700, 10, 100, 100),   // right of the frame: empty box
      trktest::Det(640, 10, 100, 100),   // starts on the right edge: empty box
      trktest::Det(639.5, 10, 100, 100), // half a pixel inside: kept
      trktest::Det(10, 500, 100, 100),   // below the frame: empty box
      trktest::Det(10, 480, 100, 100),   // starts on the bottom edge: empty box
      trktest::Det(10, 479.5, 100, 100), // half a pixel inside: kept
  };
  tracker.FilterDetecion(image, dets);
  const std::vector<cv::Rect_<double>> expect = {
      {0, 0, 0, 0},         {0, 0, 80, 90}, {600, 400, 40, 80}, {50, 60, 70, 80},
      {0, 0, 0, 0},         {0, 0, 0, 0},   {639.5, 10, 0.5, 100},
      {0, 0, 0, 0},         {0, 0, 0, 0},   {10, 479.5, 100, 0.5}};
  ASSERT_EQ(dets.size(), expect.size());
  for (size_t i = 0; i < expect.size(); ++i) EXPECT_EQ(dets[i].box, expect[i]) << i;
}

// Crowding grades from each detection's largest overlap with another one of
// the frame; the overlaps are those of OpenCV's rectangle intersection.
TEST(FrameGrading, EachDetectionIsGradedByItsLargestOverlapWithAnother) {
  using vxa::mot_frame::DetCorrStatus;
  const std::vector<cv::Rect_<double>> boxes = {
      {0, 0, 100, 100},    // holds the next one: IOU 0.1
      {0, 0, 100, 10},     //
      {300, 0, 100, 100},  // half over the next one: IOU 1/3
      {350, 0, 100, 100},  //
      {500, 300, 50, 50},  // alone
      {0, 200, 100, 100},  // IOU 0.04 with the next one
      {96, 200, 100, 100},
      {700, 0, 100, 100},  // holds the next one: IOU exactly 0.2
      {700, 0, 100, 20},   //
      {900, 0, 100, 100},  // holds the next one: IOU exactly 0.05
      {900, 0, 100, 5},    //
  };
  const auto iou = [](const cv::Rect_<double>& a, const cv::Rect_<double>& b) {
    const double inter = (a & b).area();
    return inter / (a.area() + b.area() - inter);
  };
  std::vector<vxa::ObjectDetection> dets;
  for (const auto& b : boxes) dets.push_back(trktest::Det(b.x, b.y, b.width, b.height));
  MotFrameTracker tracker(-1, -1);
  Eigen::MatrixXd det_iou(boxes.size(), boxes.size());
  // Fields the grading does not use come back zeroed.
  DetCorrStatus stale;
  stale.reserved_a = 5;
  stale.reserved_b = 5;
  std::vector<DetCorrStatus> status(boxes.size(), stale);
  tracker.GetDetCorrIouMap(dets, det_iou, status);
  const int expect[] = {vxa::mot_frame::kDetBoxOccluLight, vxa::mot_frame::kDetBoxOccluLight,
                        vxa::mot_frame::kDetBoxOccluHard,  vxa::mot_frame::kDetBoxOccluHard,
                        vxa::mot_frame::kDetBoxClear,      vxa::mot_frame::kDetBoxClear,
                        vxa::mot_frame::kDetBoxClear,      vxa::mot_frame::kDetBoxOccluHard,
                        vxa::mot_frame::kDetBoxOccluHard,  vxa::mot_frame::kDetBoxOccluLight,
                        vxa::mot_frame::kDetBoxOccluLight};
  for (size_t i = 0; i < boxes.size(); ++i) {
    double largest = 0;
    for (size_t j = 0; j < boxes.size(); ++j) {
      EXPECT_NEAR(det_iou(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)), iou(boxes[i], boxes[j]), 1e-12)
          << i << "," << j;
      if (j != i) largest = std::max(largest, iou(boxes[i], boxes[j]));
    }
    EXPECT_NEAR(status[i].max_iou, largest, 1e-12) << i;
    EXPECT_EQ(status[i].status, expect[i]) << i;
    EXPECT_EQ(status[i].reserved_a, 0) << i;
    EXPECT_EQ(status[i].reserved_b, 0) << i;
  }
  EXPECT_NEAR(status[0].max_iou, 0.1, 1e-12);
  EXPECT_NEAR(status[2].max_iou, 1.0 / 3.0, 1e-12);

  // A lone detection is clear with no overlap; no detection leaves both alone.
  std::vector<DetCorrStatus> one(1);
  Eigen::MatrixXd one_iou(1, 1);
  tracker.GetDetCorrIouMap({dets[4]}, one_iou, one);
  EXPECT_EQ(one[0].status, vxa::mot_frame::kDetBoxClear);
  EXPECT_EQ(one[0].max_iou, 0.0);
  std::vector<DetCorrStatus> none;
  Eigen::MatrixXd none_iou = Eigen::MatrixXd::Constant(2, 2, 7.0);
  tracker.GetDetCorrIouMap({}, none_iou, none);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none_iou, Eigen::MatrixXd::Constant(2, 2, 7.0));
}

// New tracks come only from unclaimed, confident detections that are not
// hard-occluded, with ids in detection order.
TEST(FrameGrading, NewTracksComeFromUnclaimedConfidentUnoccludedDetections) {
  using vxa::mot_frame::DetCorrStatus;
  MotFrameTracker tracker(-1, -1);
  tracker.next_track_id_ = 7;
  vxa::mot_frame::PersonFaceInfo info;
  const float scores[] = {0.9f, 0.49f, 0.5f, 0.9f, 0.9f, 0.8f};
  const int grades[] = {vxa::mot_frame::kDetBoxClear, vxa::mot_frame::kDetBoxClear,
                        vxa::mot_frame::kDetBoxOccluLight, vxa::mot_frame::kDetBoxOccluHard,
                        vxa::mot_frame::kDetBoxClear, vxa::mot_frame::kDetBoxClear};
  std::vector<DetCorrStatus> status;
  for (int i = 0; i < 6; ++i) {
    vxa::ObjectDetection d = trktest::Det(10 + 80 * i, 20, 60, 120);
    d.score = scores[i];
    info.persons.push_back(d);
    info.person_feats.push_back(UnitRow(i));
    DetCorrStatus s;
    s.status = grades[i];
    status.push_back(s);
  }
  const std::vector<bool> matched_det = {false, false, false, false, true, false};
  std::vector<TrackPtr> fresh;
  tracker.StartNewTracks(4, info, status, matched_det, fresh);
  // 0: clear; 1: below 0.5; 2: exactly 0.5, light; 3: hard; 4: claimed; 5: clear.
  ASSERT_EQ(fresh.size(), 3u);
  const int from[] = {0, 2, 5};
  for (size_t k = 0; k < fresh.size(); ++k) {
    EXPECT_EQ(fresh[k]->id_, 7 + static_cast<int>(k));
    EXPECT_EQ(fresh[k]->GetLocation(), info.persons[static_cast<size_t>(from[k])].box);
    EXPECT_TRUE(fresh[k]->IsActive());
    // Born long past a loss and a hard occlusion: one occlusion window
    // (feature interval 1 times 6 frames) before frame 0.
    EXPECT_EQ(fresh[k]->SinceLastLostTime(4), 10);
    EXPECT_EQ(fresh[k]->SinceLastOccluHardTime(4), 10);
  }
  EXPECT_EQ(tracker.next_track_id_, 10);
  EXPECT_TRUE(tracker.GetActiveTracks().empty());

  // Lists shorter than the persons: a person without a bit is unclaimed and
  // one without a grade starts a track whose box has no grade (-1).
  vxa::mot_frame::PersonFaceInfo three;
  for (int i = 0; i < 3; ++i) three.persons.push_back(info.persons[0]);
  std::vector<TrackPtr> more;
  tracker.StartNewTracks(5, three, {}, std::vector<bool>(2, true), more);
  ASSERT_EQ(more.size(), 1u);
  EXPECT_EQ(more[0]->id_, 10);
  EXPECT_EQ(static_cast<int>(more[0]->boxes_[0].status), -1);
}

// Each started track is written at the debug level with its id and class;
// the info level keeps quiet about it.
TEST_F(QuietLog, StartedTracksAreLoggedAtTheDebugLevel) {
  const auto started = [](vxa::VxaLogLevel level) {
    vxa::SetLogLevel(level);
    MotFrameTracker tracker(-1, -1);
    tracker.next_track_id_ = 12;
    vxa::mot_frame::PersonFaceInfo info;
    info.persons = {trktest::Det(10, 20, 60, 120, 4, "person", 0.9f)};
    info.person_feats = {UnitRow(0)};
    std::vector<TrackPtr> fresh;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    tracker.StartNewTracks(0, info, std::vector<vxa::mot_frame::DetCorrStatus>(1), {false}, fresh);
    const std::string out = testing::internal::GetCapturedStdout();
    return testing::internal::GetCapturedStderr() + out;
  };
  const std::string debug = started(vxa::kVxaLogDebug);
  EXPECT_NE(debug.find("MOTFrame: start new track: 12, cls id: 4"), std::string::npos) << debug;
  EXPECT_EQ(started(vxa::kVxaLogInfo), "");
}

// Whether one track takes one person in a stage whose threshold lies just
// above or just below the pair's score, every other stage closed: the score
// is worked by hand from the stage's formula (overlap weight w times overlap
// O plus half the appearance weight times free times R, R = 2 - min - mean).
TEST(FrameAssociate, StageScoresOfWorkedPairs) {
  using vxa::mot_frame::DetCorrStatus;
  const int clear = vxa::mot_frame::kDetBoxClear;
  const int light = vxa::mot_frame::kDetBoxOccluLight;
  const int hard = vxa::mot_frame::kDetBoxOccluHard;
  enum Kind { kActive, kActiveHard, kLost2, kLost7, kLong8 };
  const double never = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    int stage;  // 1, 2 or 3
    Kind kind;
    bool part_weights;  // the defaults 0.05/0.05, else 0.2 unoccluded, 0.5 occluded
    bool valid;
    double min_d, mean_d, pos, overlap;
    int grade;
    double max_iou;
    float score;
    double greedy_score, optimal_score;  // NaN: not taken at any threshold below 0
    bool graded = true;                  // else the status list is empty
  };
  const Case cases[] = {
      // 0.05 + 0.5 x 1 x 1 x 2.
      {"worked_active", 1, kActive, true, true, 0, 0, 1, 1, clear, 0, 0.9f, 1.05, 1.05},
      // Hard-occluded: no score in stage 1, 1 + 0.5 x 0.3 x 0.7 x 2 in stage 3.
      {"worked_hard_stage1", 1, kActive, true, true, 0, 0, 1, 1, hard, 0.3, 0.9f, 0.0, 0.0},
      {"worked_hard_stage3", 3, kActive, true, true, 0, 0, 1, 1, hard, 0.3, 0.9f, 1.21, 1.21},
      // No gallery: only stage 3, on overlap alone.
      {"worked_no_gallery_stage1", 1, kActive, true, false, 1, 1, 0, 1, clear, 0, 0.9f, never, never},
      {"worked_no_gallery_stage3", 3, kActive, true, false, 1, 1, 0, 1, clear, 0, 0.9f, 1.0, 1.0},
      // 0.2 x 0.5 + 0.5 x 0.9 x 1.4.
      {"active", 1, kActive, false, true, 0.2, 0.4, 1, 0.5, light, 0.1, 0.9f, 0.73, 0.73},
      // Hard-occluded two frames ago, within the window of 6: 0.5 x 0.5 + 0.63.
      {"active_recently_occluded", 1, kActiveHard, false, true, 0.2, 0.4, 1, 0.5, light, 0.1, 0.9f, 0.88, 0.88},
      // Lost twice: greedy w = (5 - 2) x 0.5 / 5, optimal 0.5.
      {"lost_twice", 1, kLost2, false, true, 0.2, 0.4, 1, 0.5, light, 0.1, 0.9f, 0.78, 0.88},
      // Lost 7 times (past 5): greedy w = 0, optimal 0.5 x 0.1.
      {"lost_seven_times", 1, kLost7, false, true, 0.2, 0.4, 1, 0.5, light, 0.1, 0.9f, 0.63, 0.655},
      {"votes_below_the_least_share", 1, kActive, false, true, 0.2, 0.4, 0.39, 0.5, light, 0.1, 0.9f, never, never},
      {"votes_at_the_least_share", 1, kActive, false, true, 0.2, 0.4, 0.4, 0.5, light, 0.1, 0.9f, 0.73, 0.73},
      {"low_score", 1, kActive, true, true, 0, 0, 1, 1, clear, 0, 0.05f, never, 1.05},
      {"lost_long_stage1", 1, kLong8, false, true, 0.2, 0.4, 1, 0.5, light, 0.1, 0.9f, never, never},
      // Stage 2: 0.5 x 1.4; hard-occluded: no score.
      {"lost_long", 2, kLong8, false, true, 0.2, 0.4, 1, 0.5, light, 0.1, 0.9f, 0.7, 0.7},
      {"lost_long_hard", 2, kLong8, false, true, 0.2, 0.4, 1, 0.5, hard, 0.3, 0.9f, 0.0, 0.0},
      {"active_stage2", 2, kActive, false, true, 0.2, 0.4, 1, 0.5, light, 0.1, 0.9f, never, never},
      // Stage 3: 1 x 0.5 + 0.5 x 0.3 x 0.9 x 1.4.
      {"space", 3, kActive, false, true, 0.2, 0.4, 1, 0.5, light, 0.1, 0.9f, 0.689, 0.689},
      // Lost past 5: the overlap counts a tenth: 0.05 + 0.189.
      {"space_lost_seven_times", 3, kLost7, false, true, 0.2, 0.4, 1, 0.5, light, 0.1, 0.9f, 0.239, 0.239},
      {"space_lost_long", 3, kLong8, false, true, 0.2, 0.4, 1, 0.5, light, 0.1, 0.9f, never, never},
      // Distances at the limits pass: 0.5 + 0.15 x 0.9 x 0.8; just past either, skipped.
      {"space_at_limits", 3, kActive, false, true, 0.55, 0.65, 0, 0.5, light, 0.1, 0.9f, 0.608, 0.608},
      {"space_min_past_limit", 3, kActive, false, true, 0.56, 0.6, 0, 0.5, light, 0.1, 0.9f, never, never},
      {"space_mean_past_limit", 3, kActive, false, true, 0.5, 0.66, 0, 0.5, light, 0.1, 0.9f, never, never},
      // A person without a grade counts as free and unoccluded.
      {"ungraded", 1, kActive, true, true, 0, 0, 1, 1, clear, 0.5, 0.9f, 1.05, 1.05, false},
      {"ungraded_space", 3, kActive, true, true, 0, 0, 1, 0.5, clear, 0.5, 0.9f, 0.8, 0.8, false},
  };
  const vxa::ObjectDetection det = trktest::Det(100, 50, 60, 140);
  for (const Case& c : cases) {
    for (bool greedy : {true, false}) {
      const double score = greedy ? c.greedy_score : c.optimal_score;
      for (int side : {+1, -1}) {
        if (std::isnan(score) && side < 0) continue;
        SCOPED_TRACE(std::string(c.name) + (greedy ? " greedy" : " optimal") + (side > 0 ? " above" : " below"));
        MotFrameTracker tracker(-1, -1);
        if (!c.part_weights) {
          tracker.iou_weight_ = 0.2;
          tracker.iou_weight_occluded_ = 0.5;
        }
        TrackPtr t;
        if (c.kind == kLost7) {
          t = std::make_shared<TrackSeq>(3, 0, det, cv::Size(640, 480), 10.0, 4294967295.0, -6, 1u,
                                         vxa::mot_frame::kDetBoxClear, vxa::TrackPredictorFactory::kNone, false);
        } else {
          t = NewTrack(3, 0, det.box);
        }
        if (c.kind == kActiveHard) t->Update(det, 8, vxa::mot_frame::kDetBoxOccluHard);
        const int losses = c.kind == kLost2 ? 2 : c.kind == kLost7 ? 7 : c.kind == kLong8 ? 8 : 0;
        for (int f = 1; f <= losses; ++f) t->UpdateLost(f);
        ASSERT_EQ(t->IsLostLongTime(), c.kind == kLong8);
        ASSERT_EQ(t->IsActive(), c.kind == kActive || c.kind == kActiveHard);

        vxa::mot_frame::PersonFaceInfo info;
        vxa::ObjectDetection person = det;
        person.score = c.score;
        info.persons = {person};
        info.person_feats = {UnitRow(1)};
        DetCorrStatus s;
        s.max_iou = c.max_iou;
        s.status = c.grade;
        const Eigen::MatrixXd iou_dist = Eigen::MatrixXd::Constant(1, 1, 1.0 - c.overlap);
        const Eigen::MatrixXd zero = Eigen::MatrixXd::Zero(1, 1);
        vxa::mot_frame::TrkDetReidMap person_map;
        person_map.min_dist_map = Eigen::MatrixXd::Constant(1, 1, c.min_d);
        person_map.mean_dist_map = Eigen::MatrixXd::Constant(1, 1, c.mean_d);
        person_map.pos_vote_acc_map = Eigen::MatrixXd::Constant(1, 1, c.pos);
        person_map.valid_trk = {c.valid};
        person_map.track_ids = {3};
        vxa::mot_frame::TrkDetReidMap face_map;
        face_map.min_dist_map = Eigen::MatrixXd::Ones(1, 1);
        face_map.mean_dist_map = Eigen::MatrixXd::Ones(1, 1);
        face_map.pos_vote_acc_map = Eigen::MatrixXd::Zero(1, 1);
        face_map.valid_trk = {false};
        face_map.track_ids = {3};

        const double thr = std::isnan(score) ? -0.005 : -(score - side * 0.005);
        tracker.active_ass_thr_ = c.stage == 1 ? thr : -100.0;
        tracker.lost_long_ass_thr_ = c.stage == 2 ? thr : -100.0;
        tracker.space_ass_thr_ = c.stage == 3 ? thr : -100.0;
        std::vector<bool> matched_trk(1, false);
        std::vector<bool> matched_det(1, false);
        std::vector<DetCorrStatus> grades;
        if (c.graded) grades.push_back(s);
        if (greedy) {
          tracker.ResolveTrkDetAssGreedy(10, {t}, info, iou_dist, zero, zero, grades, person_map, face_map,
                                         matched_trk, matched_det);
        } else {
          tracker.ResolveTrkDetAssLAPJV(10, {t}, info, iou_dist, zero, zero, grades, person_map, face_map,
                                        matched_trk, matched_det);
        }
        const bool taken = !std::isnan(score) && side > 0;
        EXPECT_EQ(matched_trk[0], taken);
        EXPECT_EQ(matched_det[0], taken);
        EXPECT_EQ(t->IsActive(), taken || c.kind == kActive || c.kind == kActiveHard);
      }
    }
  }
}

// A pair whose cost equals the stage threshold: the greedy pass wants the
// threshold above the cost and leaves it, the optimal pass drops only
// costs above the threshold and takes it. Here the last stage scores the
// pair on overlap alone (no gallery), so its cost is exactly -1.
TEST(FrameAssociate, ACostAtTheThresholdIsTakenOnlyByTheOptimalPass) {
  using vxa::mot_frame::DetCorrStatus;
  const vxa::ObjectDetection det = trktest::Det(100, 50, 60, 140);
  for (bool greedy : {true, false}) {
    for (double thr : {-1.0, -0.99}) {
      SCOPED_TRACE(::testing::Message() << (greedy ? "greedy" : "optimal") << " threshold " << thr);
      MotFrameTracker tracker(-1, -1);
      tracker.active_ass_thr_ = -100.0;
      tracker.lost_long_ass_thr_ = -100.0;
      tracker.space_ass_thr_ = thr;
      TrackPtr t = NewTrack(3, 0, det.box);
      vxa::mot_frame::PersonFaceInfo info;
      info.persons = {det};
      info.person_feats = {UnitRow(1)};
      DetCorrStatus s;
      s.max_iou = 0.0;
      s.status = vxa::mot_frame::kDetBoxClear;
      const Eigen::MatrixXd iou_dist = Eigen::MatrixXd::Zero(1, 1);
      const vxa::mot_frame::TrkDetReidMap map = NoGalleryMap(1, 1);
      std::vector<bool> matched_trk(1, false);
      std::vector<bool> matched_det(1, false);
      if (greedy) {
        tracker.ResolveTrkDetAssGreedy(10, {t}, info, iou_dist, iou_dist, iou_dist, {s}, map, map, matched_trk,
                                       matched_det);
      } else {
        tracker.ResolveTrkDetAssLAPJV(10, {t}, info, iou_dist, iou_dist, iou_dist, {s}, map, map, matched_trk,
                                      matched_det);
      }
      const bool taken = thr > -1.0 || !greedy;
      EXPECT_EQ(matched_trk[0], taken);
      EXPECT_EQ(matched_det[0], taken);
    }
  }
}

// The greedy pass takes the cheapest pair first, and of equal costs the one
// of the lower person and, within a person, of the earlier candidate. The
// last stage scores each pair on overlap alone here (no galleries), so the
// costs are the negated overlaps.
TEST(FrameAssociate, GreedyTakesTheCheapestPairAndBreaksTiesByPersonThenCandidate) {
  struct Case {
    const char* name;
    std::vector<std::vector<double>> overlap;  // candidates x persons
    std::vector<bool> trk, det;                // matched afterwards
    int person_of_first;                       // the person candidate 0 took, -1 none
  };
  const Case cases[] = {
      {"cheaper_candidate", {{0.8}, {0.9}}, {false, true}, {true}, -1},
      {"equal_candidates", {{0.8}, {0.8}}, {true, false}, {true}, 0},
      {"equal_persons", {{0.8, 0.8}}, {true}, {true, false}, 0},
      {"cheaper_person", {{0.7, 0.8}}, {true}, {false, true}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Eigen::Index rows = static_cast<Eigen::Index>(c.overlap.size());
    const Eigen::Index cols = static_cast<Eigen::Index>(c.overlap[0].size());
    MotFrameTracker tracker(-1, -1);
    tracker.active_ass_thr_ = tracker.lost_long_ass_thr_ = -100.0;
    std::vector<TrackPtr> tracks;
    vxa::mot_frame::PersonFaceInfo info;
    Eigen::MatrixXd iou_dist(rows, cols);
    for (Eigen::Index i = 0; i < rows; ++i) {
      tracks.push_back(NewTrack(static_cast<int>(i), 0, {10, 10, 40, 80}));
      for (Eigen::Index j = 0; j < cols; ++j) {
        iou_dist(i, j) = 1.0 - c.overlap[static_cast<size_t>(i)][static_cast<size_t>(j)];
      }
    }
    for (Eigen::Index j = 0; j < cols; ++j) {
      info.persons.push_back(trktest::Det(20.0 * static_cast<double>(j), 10, 40, 80));
      info.person_feats.push_back(UnitRow(static_cast<int>(j)));
    }
    std::vector<vxa::mot_frame::DetCorrStatus> status(static_cast<size_t>(cols));
    for (auto& st : status) st.status = vxa::mot_frame::kDetBoxClear;
    const vxa::mot_frame::TrkDetReidMap map = NoGalleryMap(rows, cols);
    std::vector<bool> matched_trk(static_cast<size_t>(rows), false);
    std::vector<bool> matched_det(static_cast<size_t>(cols), false);
    const Eigen::MatrixXd det_iou = Eigen::MatrixXd::Zero(cols, cols);
    tracker.ResolveTrkDetAssGreedy(3, tracks, info, iou_dist, iou_dist, det_iou, status, map, map, matched_trk,
                                   matched_det);
    EXPECT_EQ(matched_trk, c.trk);
    EXPECT_EQ(matched_det, c.det);
    if (c.person_of_first >= 0) {
      EXPECT_EQ(tracks[0]->GetLocation(), info.persons[static_cast<size_t>(c.person_of_first)].box);
      EXPECT_EQ(tracks[0]->boxes_.size(), 2u);
    } else {
      EXPECT_EQ(tracks[0]->boxes_.size(), 1u);
    }
  }
}

// The history check: one box must be this frame's, two or three must be on
// consecutive frames, more than three always pass.
TEST(FrameTrack, HistoryCheckWantsConsecutiveFramesUpToThreeBoxes) {
  struct Case {
    std::vector<int> frames;  // of the boxes, oldest first
    int asked;
    bool valid;
  };
  const Case cases[] = {
      {{7}, 7, true},          {{7}, 8, false},          {{3, 4}, 9, true},       {{3, 5}, 9, false},
      {{3, 4, 5}, 9, true},    {{3, 4, 6}, 9, false},    {{3, 5, 6}, 9, false},   {{1, 3, 5, 7}, 9, true},
  };
  for (const Case& c : cases) {
    TrackPtr t = NewTrack(1, c.frames[0], {10, 10, 40, 80});
    for (size_t i = 1; i < c.frames.size(); ++i) {
      t->Update(trktest::Det(10, 10, 40, 80), c.frames[i], vxa::mot_frame::kDetBoxClear);
    }
    ASSERT_EQ(t->boxes_.size(), c.frames.size());
    EXPECT_EQ(t->IsValidHistSeq(c.asked), c.valid) << c.frames.size() << " boxes, last at " << c.frames.back();
  }
}

// The similarity summary of each gallery against the frame's features: the
// five nearest gallery entries of every detection that has a feature, worked
// from 1 - a.b in double precision; any other type gives invalid records.
TEST(FrameTrack, SimilaritySummariesOfEachGallery) {
  const cv::Mat d0 = UnitRow(10);
  const cv::Mat d2 = UnitRow(11);
  // Near d0: distance 1 - 0.8 = 0.2, under the positive limit 0.325.
  cv::Mat other = UnitRow(30) - UnitRow(30).dot(d0) * d0;
  other /= cv::norm(other);
  const cv::Mat near0 = 0.8 * d0 + 0.6 * other;
  TrackPtr t = NewTrack(4, 0, {10, 10, 40, 80});
  t->person_feats_ = {UnitRow(20), near0, UnitRow(21), d0, UnitRow(22), UnitRow(23)};
  t->face_feats_ = {d2, UnitRow(24)};
  std::vector<vxa::mot_frame::DetectionFeature> dets = {
      {trktest::Det(0, 0, 10, 10), d0}, {trktest::Det(0, 0, 10, 10), cv::Mat()}, {trktest::Det(0, 0, 10, 10), d2}};
  const auto expect = [](const cv::Mat& f, const std::vector<cv::Mat>& gallery) {
    std::vector<double> dist;
    for (const cv::Mat& g : gallery) dist.push_back(1.0 - f.dot(g));
    std::sort(dist.begin(), dist.end());
    dist.resize(std::min<size_t>(5, dist.size()));
    vxa::mot_frame::TrkDetSimInfo s;
    s.valid = true;
    s.num = static_cast<int32_t>(dist.size());
    for (double v : dist) s.pos_num += v < 0.325 ? 1 : 0;
    s.min_dist = std::min(1.0, dist.front());
    s.max_dist = std::max(0.0, dist.back());
    double sum = 0;
    for (double v : dist) sum += v;
    s.mean_dist = std::min(1.0, sum / static_cast<double>(dist.size()));
    return s;
  };
  struct Case {
    vxa::mot_frame::ReIDType type;
    std::vector<cv::Mat> gallery;
  };
  for (const Case& c : {Case{vxa::mot_frame::kReIDPerson, t->person_feats_},
                        Case{vxa::mot_frame::kReIDFace, t->face_feats_}}) {
    SCOPED_TRACE(static_cast<int>(c.type));
    const auto got = t->GetTrkDetSimInfo(cv::Mat(), dets, c.type);
    ASSERT_EQ(got.size(), 2u);  // the detection without a feature has no row
    for (size_t k = 0; k < 2; ++k) {
      const auto want = expect(k == 0 ? d0 : d2, c.gallery);
      EXPECT_TRUE(got[k].valid);
      EXPECT_EQ(got[k].track_id, 4);
      EXPECT_EQ(got[k].num, want.num);
      EXPECT_EQ(got[k].pos_num, want.pos_num);
      EXPECT_NEAR(got[k].min_dist, want.min_dist, 1e-5);
      EXPECT_NEAR(got[k].max_dist, want.max_dist, 1e-5);
      EXPECT_NEAR(got[k].mean_dist, want.mean_dist, 1e-5);
    }
  }
  EXPECT_EQ(t->GetTrkDetSimInfo(cv::Mat(), dets, vxa::mot_frame::kReIDPerson)[0].pos_num, 2);
  const auto none = t->GetTrkDetSimInfo(cv::Mat(), dets, static_cast<vxa::mot_frame::ReIDType>(7));
  ASSERT_EQ(none.size(), 2u);
  for (const auto& s : none) {
    EXPECT_FALSE(s.valid);
    EXPECT_EQ(s.min_dist, 1.0);
    EXPECT_EQ(s.mean_dist, 1.0);
  }
}

// With a predictor, an active or lost track's Update takes the place of the
// box predicted for the frame; a track lost for long gets a box of its own.
TEST(FrameTrack, UpdateReplacesTheBoxPredictedForTheFrame) {
  for (int losses : {0, 2, 7}) {
    SCOPED_TRACE(losses);
    TrackPtr t = std::make_shared<TrackSeq>(1, 0, trktest::Det(100, 100, 40, 80), cv::Size(640, 480), 5.0,
                                            4294967295.0, -6, 1u, vxa::mot_frame::kDetBoxClear,
                                            vxa::TrackPredictorFactory::kPnm, false);
    // No owner switches prediction on; the rule is the track's own.
    t->use_predictor_ = true;
    for (int f = 1; f <= losses; ++f) t->UpdateLost(f);
    const int frame = losses + 1;
    if (losses < 6) t->Propagate(frame);  // lost-for-long tracks are not predicted
    const size_t before = t->boxes_.size();
    ASSERT_EQ(t->boxes_.back().frame, losses < 6 ? frame : losses);
    t->Update(trktest::Det(104, 100, 40, 80), frame, vxa::mot_frame::kDetBoxOccluLight);
    EXPECT_EQ(t->boxes_.size(), losses < 6 ? before : before + 1);
    EXPECT_EQ(t->boxes_.back().frame, frame);
    EXPECT_EQ(t->boxes_.back().rect, cv::Rect_<double>(104, 100, 40, 80));
    EXPECT_EQ(t->boxes_.back().status, vxa::mot_frame::kDetBoxOccluLight);
    EXPECT_TRUE(t->IsActive());
  }
}

// A feature is consistent with a gallery when at least half of its (at most
// five) nearest entries lie strictly closer than the threshold.
TEST(FrameTrack, FeatureConsistencyCountsTheNearestFive) {
  cv::Mat feat = cv::Mat::zeros(1, 8, CV_32F);
  feat.at<float>(0, 0) = 1.0f;
  // A unit row at distance d from feat: 1 - its product with feat.
  const auto at = [](double d) {
    cv::Mat row = cv::Mat::zeros(1, 8, CV_32F);
    row.at<float>(0, 0) = static_cast<float>(1.0 - d);
    row.at<float>(0, 1) = static_cast<float>(std::sqrt(1.0 - (1.0 - d) * (1.0 - d)));
    return row;
  };
  struct Case {
    std::vector<double> distances;
    bool consistent;
  };
  const Case cases[] = {
      {{0.1, 0.2, 0.3, 0.5, 0.6}, true},          // 3 of 5
      {{0.1, 0.2, 0.5, 0.6, 0.7}, false},         // 2 of 5
      {{0.7, 0.1, 0.6, 0.2, 0.5, 0.3}, true},     // the nearest five hold 3
      {{0.6, 0.1, 0.2, 0.5, 0.5, 0.5, 0.5}, false},  // the nearest five hold 2
      {{0.1, 0.9}, true},                         // 1 of 2: exactly half
      {{0.9}, false},
      {{0.325, 0.9}, false},                      // at the threshold: not closer
      {{}, true},                                 // empty gallery
  };
  TrackPtr t = NewTrack(1, 0, {10, 10, 40, 80});
  for (const Case& c : cases) {
    std::vector<cv::Mat> gallery;
    for (double d : c.distances) gallery.push_back(at(d));
    EXPECT_EQ(t->CheckSimLevel(gallery, feat, 0.325f), c.consistent) << c.distances.size() << " entries";
  }
  EXPECT_TRUE(t->CheckSimLevel({at(0.9)}, cv::Mat(), 0.325f));  // no feature
}

// Kept samples are cut from the frame and scaled to 100 x 200; a box wholly
// right of the frame has nothing to cut, and its feature still joins.
TEST(FrameTrack, SamplesAreCutFromTheFrameAndScaled) {
  const cv::Mat image(120, 160, CV_8UC3, cv::Scalar(20, 40, 60));
  TrackPtr t = NewTrack(1, 0, {10, 10, 40, 80});
  t->keep_samples_ = true;
  t->UpdateSampleList(image, {150, 10, 40, 60}, UnitRow(1), 3);  // over the right edge
  t->UpdateSampleList(image, {170, 10, 40, 60}, UnitRow(2), 4);  // wholly right of it
  EXPECT_EQ(t->GetFeatsNum(), 2);
  ASSERT_EQ(t->samples_.size(), 1u);
  EXPECT_EQ(t->samples_[0].size(), cv::Size(100, 200));
  EXPECT_EQ(t->samples_[0].at<cv::Vec3b>(100, 50), cv::Vec3b(20, 40, 60));

  // On a textured frame of odd size: the box is cut at the left and top,
  // its width and height are shortened to the frame and all four values
  // rounded half to even, so (150.5, 10.5) with 10.5 x 110.5 left is the
  // region (150, 10) of 10 x 110; OpenCV scales that region. A box one
  // pixel high is kept; one wholly below the frame cuts nothing but its
  // feature still joins.
  cv::Mat texture(121, 161, CV_8UC3);
  cv::RNG rng(7);
  rng.fill(texture, cv::RNG::UNIFORM, 0, 256);
  TrackPtr u = NewTrack(2, 0, {10, 10, 40, 80});
  u->keep_samples_ = true;
  u->UpdateSampleList(texture, {150.5, 10.5, 40, 200}, UnitRow(1), 1);
  u->UpdateSampleList(texture, {20, 30, 40, 1}, UnitRow(2), 2);
  u->UpdateSampleList(texture, {20, 130, 40, 60}, UnitRow(3), 3);
  EXPECT_EQ(u->GetFeatsNum(), 3);
  ASSERT_EQ(u->samples_.size(), 2u);
  cv::Mat expect;
  cv::resize(texture(cv::Rect(150, 10, 10, 110)), expect, cv::Size(100, 200), 0, 0, cv::INTER_LINEAR);
  EXPECT_EQ(cv::norm(u->samples_[0], expect, cv::NORM_INF), 0.0);
  cv::resize(texture(cv::Rect(20, 30, 40, 1)), expect, cv::Size(100, 200), 0, 0, cv::INTER_LINEAR);
  EXPECT_EQ(cv::norm(u->samples_[1], expect, cv::NORM_INF), 0.0);
}

// The face gallery's first entry is the last face itself (its data shared);
// later ones only a face consistent with the gallery adds, as a copy. Any
// face with elements counts, even a single one.
TEST(FrameTrack, FaceGalleryStartsWithTheLastFaceAndThenTakesConsistentOnes) {
  TrackPtr t = NewTrack(1, 0, {10, 10, 40, 80});
  const cv::Mat face = UnitRow(5);
  t->SetLastBoxFeat(UnitRow(1), face);
  t->UpdateFaceFeature(cv::Mat(), 1);
  ASSERT_EQ(t->face_feats_.size(), 1u);
  EXPECT_EQ(t->face_feats_[0].data, face.data);
  t->SetLastBoxFeat(UnitRow(1), -face);  // distance 2
  t->UpdateFaceFeature(cv::Mat(), 2);
  EXPECT_EQ(t->face_feats_.size(), 1u);
  const cv::Mat again = face.clone();
  t->SetLastBoxFeat(UnitRow(1), again);
  t->UpdateFaceFeature(cv::Mat(), 3);
  ASSERT_EQ(t->face_feats_.size(), 2u);
  EXPECT_NE(t->face_feats_[1].data, again.data);
  EXPECT_EQ(cv::norm(t->face_feats_[1], again, cv::NORM_INF), 0.0);

  TrackPtr single = NewTrack(2, 0, {10, 10, 40, 80});
  single->SetLastBoxFeat(UnitRow(1), cv::Mat(1, 1, CV_32F, cv::Scalar(1.0f)));
  single->UpdateFaceFeature(cv::Mat(), 1);
  EXPECT_EQ(single->face_feats_.size(), 1u);
  single->SetLastBoxFeat(UnitRow(1), cv::Mat());
  single->UpdateFaceFeature(cv::Mat(), 2);
  EXPECT_EQ(single->face_feats_.size(), 1u);
}

// A detection of another class is as far as can be: no overlap, no centre.
TEST(FrameTrack, DistancesToADetectionOfAnotherClass) {
  TrackPtr t = NewTrack(1, 0, {10, 10, 40, 80});
  const vxa::ObjectDetection same = trktest::Det(10, 10, 40, 80);
  const vxa::ObjectDetection other = trktest::Det(10, 10, 40, 80, 1, "face");
  EXPECT_EQ(t->HIouDistanceToDetection(same), 0.0);
  EXPECT_EQ(t->EucDistanceToDetection(same), 0.0);
  EXPECT_EQ(t->HIouDistanceToDetection(other), 1.0);
  EXPECT_EQ(t->EucDistanceToDetection(other), std::numeric_limits<double>::infinity());
}

// The 20th face feature: positions 0 to 5 stay, then every second from 7.
TEST(FrameTrack, AFullFaceGalleryKeepsItsFirstSixAndEverySecondAfter) {
  TrackPtr t = NewTrack(1, 0, {10, 10, 40, 80});
  std::vector<cv::Mat> added;
  for (int i = 0; i < 20; ++i) {
    added.push_back(UnitRow(100 + i));
    t->UpdateFaceSample(cv::Mat(), added.back());
  }
  const int kept[] = {0, 1, 2, 3, 4, 5, 7, 9, 11, 13, 15, 17, 19};
  ASSERT_EQ(t->face_feats_.size(), std::size(kept));
  for (size_t k = 0; k < std::size(kept); ++k) {
    EXPECT_EQ(cv::norm(t->face_feats_[k], added[static_cast<size_t>(kept[k])]), 0.0) << k;
  }
}

}  // namespace
