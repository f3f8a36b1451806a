// The person multi-object wrapper: its refusals, the detection features
// (whole-pixel regions, unit rows against OpenCV's normalisation), the
// person step without detections or without new tracks, face pairing
// switched on and off, track removal, and made multi-person scenes detected
// by the installed, trained person network and scored with CLEAR MOT
// accuracy and IDF1 by the scipy oracle.

#include "models_folder.h"
#include "scoped_log_level.h"
#include "trackerv2/controller/multitracker/tvk_person_mot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "../../../../application/face_recognition/test/face_engine_support.h"
#include "application/face_recognition/face_engine/face_engine.h"
#include "detection_tracker_test_support.h"
#include "detector/mmdetection/mmdetection_context.h"
#include "llog/log_capture.h"
#include "mot_scene.h"
#include "scene_reid.h"
#include "roireid/roireid.h"
#include "scratch_dir.h"
#include "util/vxa_log.h"

namespace {

using motscene::SceneReID;
using vxa::TvkPersonMotWrapper;
using vxa::mot_frame::TrackPtr;

// Answers a fixed feature matrix and keeps the regions it was asked for.
class FixedReID : public vxa::RoiReID {
 public:
  int IsOpen() const override { return 0; }
  int GetRoiFeature(const cv::Mat&, const std::vector<cv::Rect_<int>>& regions, cv::Mat* features) override {
    asked = regions;
    *features = answer.clone();
    return status;
  }
  int DoRoiReID(const cv::Mat&, const std::vector<cv::Rect_<int>>&, const cv::Mat&, const std::vector<cv::Rect_<int>>&,
                cv::Mat*) override {
    return 1;
  }
  std::vector<cv::Rect_<int>> asked;
  cv::Mat answer;
  int status = 0;
};

class QuietPersonLog : public ::testing::Test {
 protected:
  trktest::ScopedLogLevel quiet_{vxa::kVxaLogWarning};
};

struct CreateCase {
  const char* name;
  bool detector, reid;
  int feature_interval;
  int result;
  const char* error;
};

TEST(TvkPersonMot, CreateTrackerRefusesMissingModelsAndKeepsNeither) {
  const std::vector<CreateCase> cases = {
      {"ready", true, true, 1, 0, nullptr},
      {"no detector", false, true, 1, 1, "MotFrameTracker: Failed to create person detector."},
      {"no re-identification", true, false, 1, 1, "MotFrameTracker Failed to create re-id context."},
      {"neither", false, false, 1, 1, "MotFrameTracker: Failed to create person detector."},
      {"zero feature interval", true, true, 0, 1, "feature intervals must be at least 1"},
  };
  const int32_t level = vxa::GetLogLevel();
  vxa::SetLogLevel(vxa::kVxaLogError);
  for (const CreateCase& c : cases) {
    crv::testing::LogCapture log;
    TvkPersonMotWrapper mot(-1, -1);
    vxa::mot_frame::MOTFrameCfg cfg;
    cfg.feature_interval = c.feature_interval;
    cfg.lost_threshold = 7;
    auto detector = c.detector ? std::make_shared<dtrtest::ScriptedDetector>() : nullptr;
    auto reid = c.reid ? std::make_shared<FixedReID>() : nullptr;
    EXPECT_EQ(mot.CreateTracker(cfg, detector, reid), c.result) << c.name;
    if (c.result == 0) {
      EXPECT_EQ(mot.detector_.get(), detector.get());
      EXPECT_EQ(mot.reid_.get(), reid.get());
      EXPECT_EQ(mot.cfg_.lost_threshold, 7u);
    } else {
      EXPECT_EQ(mot.detector_, nullptr) << c.name;
      EXPECT_EQ(mot.reid_, nullptr) << c.name;
      EXPECT_TRUE(log.ContainsError(c.error)) << c.name << ": " << log.Text();
    }
  }
  vxa::SetLogLevel(static_cast<vxa::VxaLogLevel>(level));
}

TEST(TvkPersonMot, FeaturesAreUnitRowsOfWholePixelRegions) {
  TvkPersonMotWrapper mot(-1, -1);
  auto reid = std::make_shared<FixedReID>();
  ASSERT_EQ(mot.CreateTracker({}, std::make_shared<dtrtest::ScriptedDetector>(), reid), 0);
  const cv::Mat image(120, 160, CV_8UC3, cv::Scalar(40, 80, 120));
  const std::vector<vxa::ObjectDetection> dets = {trktest::Det(10.5, 20.5, 30.5, 40.5),
                                                  trktest::Det(11.5, 20.5, 31.5, 40.5), trktest::Det(2.4, 3.6, 9, 9),
                                                  trktest::Det(5, 5, 5, 5)};
  reid->answer = (cv::Mat_<float>(3, 4) << 3, 4, 0, 0, -1, 2, 2, 4, 0, 0, 0, 0);
  std::vector<cv::Mat> feats{cv::Mat::ones(1, 1, CV_32F)};
  mot.GetDetsFeature(image, dets, feats);
  ASSERT_EQ(reid->asked.size(), 4u);
  EXPECT_EQ(reid->asked[0], cv::Rect(10, 20, 30, 40));  // halves to the even neighbour
  EXPECT_EQ(reid->asked[1], cv::Rect(12, 20, 32, 40));
  EXPECT_EQ(reid->asked[2], cv::Rect(2, 4, 9, 9));
  ASSERT_EQ(feats.size(), 4u);
  for (int r = 0; r < 2; ++r) {
    cv::Mat expected;
    cv::normalize(reid->answer.row(r), expected, 1.0, 0.0, cv::NORM_L2);
    ASSERT_EQ(feats[static_cast<size_t>(r)].cols, 4);
    EXPECT_LT(cv::norm(feats[static_cast<size_t>(r)], expected, cv::NORM_INF), 1e-6) << r;
  }
  // A row of zeros has no direction and stays zero; the model gave no row
  // for the last detection.
  EXPECT_EQ(cv::countNonZero(feats[2]), 0);
  EXPECT_TRUE(cv::checkRange(feats[2]));
  EXPECT_TRUE(feats[3].empty());
  // No features at all when the model answers nothing.
  reid->answer = cv::Mat();
  reid->status = 1;
  mot.GetDetsFeature(image, dets, feats);
  ASSERT_EQ(feats.size(), 4u);
  for (const cv::Mat& f : feats) EXPECT_TRUE(f.empty());
  // Features that are not single-precision floats are not taken.
  reid->answer = (cv::Mat_<double>(2, 2) << 3, 4, 1, 0);
  reid->status = 0;
  mot.GetDetsFeature(image, dets, feats);
  ASSERT_EQ(feats.size(), 4u);
  for (const cv::Mat& f : feats) EXPECT_TRUE(f.empty());
  // A tracker that was never given a model has no features to offer.
  TvkPersonMotWrapper bare(-1, -1);
  feats.clear();
  bare.GetDetsFeature(image, dets, feats);
  ASSERT_EQ(feats.size(), 4u);
  for (const cv::Mat& f : feats) EXPECT_TRUE(f.empty());
}

// Three people standing apart, seen by a scripted list of boxes.
std::vector<vxa::ObjectDetection> ThreePeople() {
  return {trktest::Det(40, 60, 60, 150, 0, "person", 0.9f), trktest::Det(260, 70, 60, 150, 0, "person", 0.9f),
          trktest::Det(480, 50, 60, 150, 0, "person", 0.9f)};
}

TEST_F(QuietPersonLog, AStepWithoutPersonsLosesEveryTrackForOneFrameAndStartsNone) {
  TvkPersonMotWrapper mot(-1, -1);
  ASSERT_EQ(mot.CreateTracker({}, std::make_shared<dtrtest::ScriptedDetector>(), std::make_shared<SceneReID>()), 0);
  const motscene::Scene scene =
      motscene::MakeScene({{0, 40, 60, 0, 0, 60, 0, 0, 10}, {1, 400, 60, 0, 0, 60, 0, 0, 10}}, 10, 3, 0.0, 0.0);
  ASSERT_EQ(scene.images.size(), 10u) << "skimage photographs missing";
  for (int f = 0; f < 5; ++f)
    mot.UpdatePersonWithFace(scene.images[static_cast<size_t>(f)], scene.detections[static_cast<size_t>(f)], {}, f);
  ASSERT_EQ(mot.GetActiveTracks().size(), 2u);
  const uint32_t count = mot.frame_count_;
  mot.UpdatePersonWithFace(scene.images[5], {}, {}, 5);
  EXPECT_EQ(mot.frame_count_, count + 1);
  EXPECT_TRUE(mot.new_tracks_.empty());
  std::vector<TrackPtr> all(mot.GetActiveTracks());
  all.insert(all.end(), mot.GetLostTracks().begin(), mot.GetLostTracks().end());
  ASSERT_EQ(all.size(), 2u);
  for (const TrackPtr& t : all) {
    EXPECT_TRUE(t->IsLost()) << t->id_;
    EXPECT_EQ(t->GetLostCnt(), 1u) << t->id_;
  }
  // Both come back to their tracks when seen again.
  mot.UpdatePersonWithFace(scene.images[6], scene.detections[6], {}, 6);
  EXPECT_EQ(mot.GetActiveTracks().size(), 2u);
  EXPECT_TRUE(mot.new_tracks_.empty());
}

TEST_F(QuietPersonLog, WithoutNewTracksUnmatchedPersonsStartNothing) {
  const cv::Mat image(360, 640, CV_8UC3, cv::Scalar(90, 120, 60));
  TvkPersonMotWrapper mot(-1, -1);
  ASSERT_EQ(mot.CreateTracker({}, std::make_shared<dtrtest::ScriptedDetector>(), std::make_shared<SceneReID>()), 0);
  std::vector<vxa::ObjectDetection> two = ThreePeople();
  two.pop_back();
  mot.UpdatePersonWithFace(image, two, {}, 0);
  ASSERT_EQ(mot.new_tracks_.size(), 2u);
  const std::vector<TrackPtr> started = mot.new_tracks_;
  mot.new_tracks_enabled_ = false;
  mot.UpdatePersonWithFace(image, ThreePeople(), {}, 1);
  EXPECT_EQ(mot.GetActiveTracks().size(), 2u);  // the third person got nothing
  EXPECT_EQ(mot.new_tracks_, started);          // the list of the last update that could start tracks
  mot.new_tracks_enabled_ = true;
  mot.UpdatePersonWithFace(image, ThreePeople(), {}, 2);
  ASSERT_EQ(mot.new_tracks_.size(), 1u);
  EXPECT_DOUBLE_EQ(mot.new_tracks_[0]->GetLocation().x, 480);
  EXPECT_EQ(mot.GetActiveTracks().back(), mot.new_tracks_[0]);
}

// With face pairing on, the astronaut's face (found by the camera
// detector's installed face model, described by the installed landmark and
// face-embedding networks) is paired with her person box: the track she
// starts takes its front-face feature and puts it in its face gallery.
// With pairing off the same step leaves both empty.
TEST_F(QuietPersonLog, FacePairingFeedsTheStartedTracksFaceGalleryOnlyWhenOn) {
  const cv::Mat astronaut = cv::imread("/usr/lib/python3/dist-packages/skimage/data/astronaut.png", cv::IMREAD_COLOR);
  ASSERT_FALSE(astronaut.empty()) << "skimage photographs missing";
  vxa_test::ScratchDir dir("person-mot-face");
  const auto face_detector = face_engine_support::EngineDetectorModel(dir.path());
  ASSERT_FALSE(face_detector.second.empty());
  const std::string models = veyra_models_test::ModelsFolder();
  vxa::face_recognition::FaceRecognitionConfig config(face_detector.second, models + "/feature_face112.mnn",
                                                      models + "/face_landmarks98.mnn");
  auto engine = std::make_shared<vxa::face_recognition::FaceEngine>(config, 1, 1);
  ASSERT_EQ(engine->IsOpen(), 0) << "models in " << models << ": run scripts/install-deps";
  vxa::ObjectDetection face;
  ASSERT_TRUE(face_engine_support::EngineFindFace(astronaut, &face));
  // Her face as the engine describes it, for comparison.
  vxa::ObjectDetection described = face;
  cv::Mat copy = astronaut.clone();
  ASSERT_EQ(engine->GetFeature(copy, described), 0);
  ASSERT_EQ(described.feature.size(), 256u);
  const cv::Mat raw(1, 256, CV_32F, described.feature.data());

  const std::vector<vxa::ObjectDetection> person = {trktest::Det(60, 0, 360, 512)};
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "pairing on" : "pairing off");
    TvkPersonMotWrapper mot(-1, -1);
    auto reid = std::make_shared<FixedReID>();
    reid->answer = (cv::Mat_<float>(1, 2) << 1, 0);
    ASSERT_EQ(mot.CreateTracker({}, std::make_shared<dtrtest::ScriptedDetector>(), reid), 0);
    mot.face_engine_ = engine;
    mot.use_face_ = on;
    mot.UpdatePersonWithFace(astronaut, person, {face}, 0);
    ASSERT_EQ(mot.GetActiveTracks().size(), 1u);
    const TrackPtr& track = mot.GetActiveTracks()[0];
    if (!on) {
      EXPECT_TRUE(track->last_face_feat_.empty());
      EXPECT_TRUE(track->face_feats_.empty());
      continue;
    }
    ASSERT_EQ(track->last_face_feat_.cols, 256);
    EXPECT_NEAR(track->last_face_feat_.dot(raw) / cv::norm(raw), 1.0, 1e-4);
    ASSERT_EQ(track->face_feats_.size(), 1u);
    EXPECT_NEAR(track->face_feats_[0].dot(raw) / cv::norm(raw), 1.0, 1e-4);
  }
}

// The greedy association leaves persons below the association score to
// nobody; the optimal one pairs them with their tracks all the same.
TEST_F(QuietPersonLog, OnlyTheGreedyAssociationPassesOverLowScorePersons) {
  const cv::Mat image(360, 640, CV_8UC3, cv::Scalar(90, 120, 60));
  for (const bool greedy : {true, false}) {
    SCOPED_TRACE(greedy ? "greedy" : "optimal");
    TvkPersonMotWrapper mot(-1, -1);
    vxa::mot_frame::MOTFrameCfg cfg;
    ASSERT_EQ(mot.CreateTracker(cfg, std::make_shared<dtrtest::ScriptedDetector>(), std::make_shared<SceneReID>()), 0);
    mot.use_greedy_ = greedy;
    std::vector<vxa::ObjectDetection> two = ThreePeople();
    two.pop_back();
    mot.UpdatePersonWithFace(image, two, {}, 0);
    ASSERT_EQ(mot.GetActiveTracks().size(), 2u);
    mot.new_tracks_enabled_ = false;
    std::vector<vxa::ObjectDetection> faint = two;
    faint[1].score = static_cast<float>(cfg.ass_score_thr) - 0.1f;
    mot.UpdatePersonWithFace(image, faint, {}, 1);
    std::map<double, bool> lost_at_x;
    std::vector<TrackPtr> all(mot.GetActiveTracks());
    all.insert(all.end(), mot.GetLostTracks().begin(), mot.GetLostTracks().end());
    ASSERT_EQ(all.size(), 2u);
    for (const TrackPtr& t : all) lost_at_x[t->GetLocation().x] = t->IsLost();
    EXPECT_FALSE(lost_at_x[40]);
    EXPECT_EQ(lost_at_x[260], greedy);
  }
}

TEST_F(QuietPersonLog, RemoveTrackTakesTheIdOutOfEveryList) {
  TvkPersonMotWrapper mot(-1, -1);
  auto make = [](int id) {
    return std::make_shared<vxa::mot_frame::TrackSeq>(id, 0, trktest::Det(10, 10, 40, 100), cv::Size(640, 360), 5.0,
                                                      4294967295.0, -6, 1u, vxa::mot_frame::kDetBoxClear,
                                                      vxa::TrackPredictorFactory::kNone, false);
  };
  const TrackPtr a = make(1), b = make(2), c = make(3), d = make(2), e = make(4), f = make(5), g = make(4), h = make(6);
  mot.active_tracks_ = {a, b, c};
  mot.lost_tracks_ = {d};
  mot.lost_long_time_tracks_ = {e, f};
  mot.finished_tracks_ = {g, h};
  mot.RemoveTrack(9);
  EXPECT_EQ(mot.active_tracks_, (std::vector<TrackPtr>{a, b, c}));
  EXPECT_EQ(mot.lost_tracks_.size(), 1u);
  EXPECT_EQ(mot.lost_long_time_tracks_.size(), 2u);
  EXPECT_EQ(mot.finished_tracks_.size(), 2u);
  mot.RemoveTrack(2);
  EXPECT_EQ(mot.active_tracks_, (std::vector<TrackPtr>{a, c}));  // order kept
  EXPECT_TRUE(mot.lost_tracks_.empty());
  EXPECT_EQ(mot.lost_long_time_tracks_, (std::vector<TrackPtr>{e, f}));
  // An id both lost for long and finished leaves both lists.
  mot.RemoveTrack(4);
  EXPECT_EQ(mot.lost_long_time_tracks_, (std::vector<TrackPtr>{f}));
  EXPECT_EQ(mot.finished_tracks_, (std::vector<TrackPtr>{h}));
  EXPECT_EQ(mot.active_tracks_, (std::vector<TrackPtr>{a, c}));
}

struct PersonSceneCase {
  const char* name;
  std::vector<motscene::Person> people;
  unsigned seed;
  bool greedy;
  double min_mota, min_idf1;
  int max_switches;
};

class PersonScenes : public ::testing::TestWithParam<PersonSceneCase> {};

// A person step on every fourth frame, as the multi-person trackers run
// them between their cheaper per-frame steps.
constexpr int kPersonStep = 4;

// The trained network's persons on every person-step frame of the scene,
// found once per scene for the cases that share it.
const std::map<int, std::vector<vxa::ObjectDetection>>& DetectSteps(const motscene::Scene& scene, unsigned seed,
                                                                    vxa::Detector& detector) {
  static std::map<unsigned, std::map<int, std::vector<vxa::ObjectDetection>>> cache;
  auto it = cache.find(seed);
  if (it != cache.end()) return it->second;
  std::map<int, std::vector<vxa::ObjectDetection>>& out = cache[seed];
  for (int f = 0; f < scene.frames; f += kPersonStep) {
    std::vector<vxa::ObjectDetection> dets;
    detector.Detect(scene.images[static_cast<size_t>(f)], dets, true);
    std::vector<vxa::ObjectDetection>& persons = out[f];
    for (const auto& d : dets) {
      if (d.label == "person") persons.push_back(d);
    }
  }
  return out;
}

TEST_P(PersonScenes, KeepsIdentitiesOnTheTrainedDetectorsPersons) {
  const PersonSceneCase& c = GetParam();
  const std::string path = veyra_models_test::ModelsFolder() + "/bc1f83c5.mnn";
  ASSERT_TRUE(dtrtest::Exists(path)) << "no installed person network in " << veyra_models_test::ModelsFolder();
  const int32_t level = vxa::GetLogLevel();
  vxa::SetLogLevel(vxa::kVxaLogWarning);
  const motscene::Scene scene = motscene::MakeScene(c.people, 120, c.seed);
  ASSERT_EQ(scene.images.size(), 120u) << "skimage photographs missing";
  vxa::mmdet::MMDetectionConfig config(vxa::mmdet::kMMDetTaskPerson, vxa::mmdet::kRatio1x1, "bc1f83c5");
  config.detection_params.score_threshold = 0.3f;
  auto detector = std::make_shared<vxa::mmdet::MMDetectionContext>(path, config, vxa::kAIEngineMNN, false);
  ASSERT_EQ(detector->IsOpen(), 0);
  const auto t0 = std::chrono::steady_clock::now();
  const auto& steps = DetectSteps(scene, c.seed, *detector);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  TvkPersonMotWrapper mot(-1, -1);
  vxa::mot_frame::MOTFrameCfg cfg;
  cfg.new_track_score_thr = 0.3;
  cfg.ass_score_thr = 0.3;
  ASSERT_EQ(mot.CreateTracker(cfg, detector, std::make_shared<SceneReID>()), 0);
  mot.use_greedy_ = c.greedy;
  std::vector<trktest::GtBox> truth;
  for (const auto& g : scene.truth) {
    if (g.frame % kPersonStep == 0) truth.push_back(g);
  }
  std::vector<trktest::GtBox> hyp;
  size_t found = 0;
  for (const auto& step : steps) {
    const int f = step.first;
    found += step.second.size();
    mot.UpdatePersonWithFace(scene.images[static_cast<size_t>(f)], step.second, {}, f);
    if (f % 30 == 0) mot.MergeSameTrack();
    for (const TrackPtr& t : mot.GetActiveTracks()) {
      if (t->boxes_.back().frame == f && t->boxes_.back().status != vxa::mot_frame::kDetBoxPredicted) {
        hyp.push_back({f, t->id_, t->GetLocation()});
      }
    }
  }
  const trktest::MotScore s = trktest::Score(truth, hyp);
  // The detector's own misses, each detection scored as a one-box track:
  // the tracker may lose few more than the network does.
  std::vector<trktest::GtBox> raw;
  int raw_id = 0;
  for (const auto& step : steps) {
    for (const auto& d : step.second) raw.push_back({step.first, raw_id++, d.box});
  }
  const trktest::MotScore detector_only = trktest::Score(truth, raw);
  std::printf("persons %s: the detector alone misses %.0f with %.0f false alarms\n", c.name, detector_only.misses,
              detector_only.false_positives);
  EXPECT_LE(s.misses, detector_only.misses + 0.15 * static_cast<double>(truth.size()));
  std::printf(
      "persons %s: %zu detections (%.1f ms a step) for %zu true boxes; MOTA %.3f IDF1 %.3f IDSW %.0f FN %.0f "
      "FP %.0f tracks %d\n",
      c.name, found, ms / static_cast<double>(steps.size()), truth.size(), s.mota, s.idf1, s.switches, s.misses,
      s.false_positives, mot.next_track_id_);
  EXPECT_GT(s.mota, c.min_mota);
  EXPECT_GT(s.idf1, c.min_idf1);
  EXPECT_LE(s.switches, c.max_switches);
  vxa::SetLogLevel(static_cast<vxa::VxaLogLevel>(level));
}

std::vector<motscene::Person> PersonCrossing() {
  return {{0, 40, 90, 4.0, 0.2, 60, 0.15, 0, 120},
          {1, 560, 100, -4.0, 0.1, 62, 0.0, 0, 120},
          {3, 120, 30, 1.5, 0.3, 40, 0.25, 0, 120}};
}

INSTANTIATE_TEST_SUITE_P(Scenes, PersonScenes,
                         ::testing::Values(PersonSceneCase{"crossing_greedy", PersonCrossing(), 5, true, 0.3, 0.5, 1},
                                           PersonSceneCase{"crossing_optimal", PersonCrossing(), 5, false, 0.3, 0.5,
                                                           1}),
                         [](const ::testing::TestParamInfo<PersonSceneCase>& i) { return std::string(i.param.name); });

// The astronaut and her look-alike walk side by side, close enough to
// overlap now and then, and the cameraman walks through them; the boxes
// are the known ones with pixel noise, misses and false alarms. Behind the
// pillar the twins are told apart by appearance alone, so a few identity
// switches there are what the appearance allows.
std::vector<motscene::Person> PersonLookAlikes() {
  return {{0, 30, 60, 3.0, 0.0, 60, 0.0, 0, 140},
          {2, 90, 70, 3.0, 0.05, 60, 0.0, 0, 140},
          {1, 560, 120, -2.5, 0.0, 55, 0.1, 20, 140}};
}

TEST_F(QuietPersonLog, LookAlikesKeepTheirIdentitiesOnNoisyBoxes) {
  const motscene::Scene scene = motscene::MakeScene(PersonLookAlikes(), 140, 9);
  ASSERT_EQ(scene.images.size(), 140u) << "skimage photographs missing";
  for (const bool greedy : {true, false}) {
    TvkPersonMotWrapper mot(-1, -1);
    ASSERT_EQ(mot.CreateTracker({}, std::make_shared<dtrtest::ScriptedDetector>(), std::make_shared<SceneReID>()), 0);
    mot.use_greedy_ = greedy;
    std::vector<trktest::GtBox> hyp;
    for (int f = 0; f < scene.frames; ++f) {
      mot.UpdatePersonWithFace(scene.images[static_cast<size_t>(f)], scene.detections[static_cast<size_t>(f)], {}, f);
      mot.MergeSameTrack();
      for (const TrackPtr& t : mot.GetActiveTracks()) {
        if (t->boxes_.back().frame == f) hyp.push_back({f, t->id_, t->GetLocation()});
      }
    }
    const trktest::MotScore s = trktest::Score(scene.truth, hyp);
    std::printf("persons look-alikes %s: MOTA %.3f IDF1 %.3f IDSW %.0f FN %.0f FP %.0f tracks %d\n",
                greedy ? "greedy" : "optimal", s.mota, s.idf1, s.switches, s.misses, s.false_positives,
                mot.next_track_id_);
    EXPECT_GT(s.mota, 0.85) << greedy;
    EXPECT_GT(s.idf1, 0.8) << greedy;
    EXPECT_LE(s.switches, 9) << greedy;
  }
}

}  // namespace
