// The panorama person tracker: its configuration checks and models (the
// installed trained person network, a generated re-identification network
// and the LightTrack algorithm), its galleries on crops of photographs of
// different people, the detection pass and focus region on a wide 2:1
// frame, the normal tracker and the occlusion list, the start on a person
// box, the proposal scores (against numpy) and association checks, the
// per-frame update on a wide view with the trained person network beside
// CSRT, the multi-person association and the debug pictures.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "captured_log.h"
#include "detection_tracker_test_support.h"
#include "detector/mmdetection/mmdetection_context.h"
#include "detector/object_class.h"
#include "generated_models_env.h"
#include "lighttrack/light_track.h"
#include "lighttrack/light_tracker.h"
#include "models_folder.h"
#include "roireid/roireid.h"
#include "roireid/roireid_config.h"
#include "roireid/roireid_context.h"
#include "trackerv2/algorithm_param.h"
#include "trackerv2/box_util.h"
#include "trackerv2/controller/longtermtracker/pano_person_deep_det_tracker.h"
#include "trackerv2/controller/longtermtracker/tvk2_head_utils.h"
#include "trackerv2/controller/longtermtracker/tvk2_single_iou_tracker.h"
#include "trackerv2/tracker_algorithm.h"
#include "tvk_test_models.h"
#include "uav_pan_scene.h"
#include "util/model_interact.h"
#include "util/vxa_log.h"

namespace {

using vxa::PanoPersonDeepDetTracker;
using Config = vxa::PanoPersonDeepDetTrackerConfig;

std::string& PanoReidDir() {
  static std::string dir;
  return dir;
}
std::string& PanoLightDir() {
  static std::string dir;
  return dir;
}

const auto* const kPanoReidEnv = testing::AddGlobalTestEnvironment(new vxa_test::GeneratedModelsEnvironment(
    PanoReidDir(), "vxa_pano_reid_", std::string(VEYRA_ROIREID_TEST_DIR) + "/roireid_oracle.py", "models"));
const auto* const kPanoLightEnv = testing::AddGlobalTestEnvironment(new vxa_test::GeneratedModelsEnvironment(
    PanoLightDir(), "vxa_pano_light_", std::string(VEYRA_LIGHTTRACK_TEST_DIR) + "/light_models.py", "models"));

std::string PanoReidModel() { return vxa_test::EngineModel(PanoReidDir() + "/reid_small", false, ".crv"); }
std::string PanoLightModel(const std::string& name) {
  return vxa_test::EngineModel(PanoLightDir() + "/" + name, false, ".crv");
}

template <typename Run>
std::string PanoLogOf(Run run) {
  return ltlog::CapturedLog(run);
}

// A tracking algorithm that records what it is given and answers what the
// test says.
class RecordingAlgorithm : public vxa::TrackerAlgorithm {
 public:
  int Init(const cv::Mat&, const cv::Rect_<double>& box) override {
    ++inits;
    init_box = box;
    return init_result;
  }
  int Update(const cv::Mat&, const cv::Rect_<double>& box, cv::Rect_<double>& result, float& score) override {
    ++updates;
    result = box + cv::Point_<double>(step, 0);
    score = next_score;
    return update_result;
  }
  int ReadParam(const vxt::AlgorithmParam& p) override {
    ++reads;
    param = p;
    return read_result;
  }
  int inits = 0, updates = 0, reads = 0;
  int init_result = 0, update_result = 0, read_result = 0;
  float next_score = 0.8f;
  double step = 4.0;
  cv::Rect_<double> init_box;
  vxt::AlgorithmParam param;
};

// Re-identification rows chosen by the test: a zero row at `zero_row`, or
// one row too many.
class RowReID : public vxa::RoiReID {
 public:
  int IsOpen() const override { return 0; }
  int GetRoiFeature(const cv::Mat&, const std::vector<cv::Rect_<int>>& regions, cv::Mat* features) override {
    const int n = static_cast<int>(regions.size()) + (extra_row ? 1 : 0);
    *features = cv::Mat(n, 8, CV_32F);
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < 8; ++k) features->at<float>(i, k) = static_cast<float>((i + 1) * (k + 2));
    if (zero_row >= 0 && zero_row < n) features->row(zero_row).setTo(0);
    return 0;
  }
  int DoRoiReID(const cv::Mat&, const std::vector<cv::Rect_<int>>&, const cv::Mat&,
                const std::vector<cv::Rect_<int>>&, cv::Mat*) override {
    return 1;
  }
  int zero_row = -1;
  bool extra_row = false;
};

vxa::ObjectDetection PanoPerson(const cv::Rect_<double>& box, float score = 0.9f) {
  vxa::ObjectDetection d;
  d.box = box;
  d.score = score;
  d.class_id = vxa::kPersonClass;
  d.label = vxa::kPersonTarget;
  return d;
}

// Unit rows at a chosen cosine distance from u, the direction of every row
// of the stand-in re-identification model: u turned towards a unit w
// orthogonal to it.
struct PanoDirections {
  PanoDirections() : u(1, 8, CV_32F), w(cv::Mat::zeros(1, 8, CV_32F)) {
    for (int k = 0; k < 8; ++k) u.at<float>(0, k) = static_cast<float>(k + 2);
    u /= cv::norm(u);
    w.at<float>(0, 0) = 1;
    w -= u.dot(w) * u;
    w /= cv::norm(w);
  }
  cv::Mat At(double d) const {
    const cv::Mat r = (1 - d) * u + std::sqrt(1 - (1 - d) * (1 - d)) * w;
    return cv::Mat(r / cv::norm(r));
  }
  cv::Mat u, w;
};

// The tracker's target (its box and detection) at `box`, in `status`.
void PanoAim(PanoPersonDeepDetTracker& t, const cv::Rect_<double>& box, int status) {
  t.target_box_ = box;
  t.target_det_ = PanoPerson(box);
  t.status_ = status;
}

// A tracker on stand-in models, configured with `config`.
struct PanoRig {
  explicit PanoRig(Config config = Fresh()) : algorithm(std::make_shared<RecordingAlgorithm>()), tracker(algorithm) {
    tracker.SetModels(person, light, reid);
    result = tracker.SetParameterFromObject(config);
  }
  static Config Fresh() {
    Config c(1);
    c.track_type = 0;
    return c;
  }
  std::shared_ptr<RecordingAlgorithm> algorithm;
  std::shared_ptr<dtrtest::ScriptedDetector> person = std::make_shared<dtrtest::ScriptedDetector>();
  std::shared_ptr<dtrtest::ScriptedDetector> light = std::make_shared<dtrtest::ScriptedDetector>();
  std::shared_ptr<RowReID> reid = std::make_shared<RowReID>();
  PanoPersonDeepDetTracker tracker;
  int result = -1;
};

// ---- Configuration ----

TEST(PanoConfig, RefusesAnotherTrackersObjectAndUnrunnableValuesBeforeOpeningAnything) {
  struct Case {
    const char* what;
    std::function<void(Config&)> damage;
    int code;
  };
  const Case cases[] = {
      {"unknown re-id version", [](Config& c) { c.reid_version = "huge"; }, PanoPersonDeepDetTracker::kInvalidConfig},
      {"light interval 0", [](Config& c) { c.light_det_interval = 0; }, PanoPersonDeepDetTracker::kInvalidConfig},
      {"person interval 0", [](Config& c) { c.person_det_interval = 0; }, PanoPersonDeepDetTracker::kInvalidConfig},
      // Cutting the light detections to -1 entries would size the list at
      // the largest size_t.
      {"negative detections kept", [](Config& c) { c.max_detections = -1; }, PanoPersonDeepDetTracker::kInvalidConfig},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Config config(1);
    config.model_root = "/nonexistent-veyra-models/";
    c.damage(config);
    auto algorithm = std::make_shared<RecordingAlgorithm>();
    PanoPersonDeepDetTracker tracker(algorithm);
    int result = -1;
    const std::string log = PanoLogOf([&] { result = tracker.SetParameterFromObject(config); });
    EXPECT_EQ(result, c.code);
    EXPECT_FALSE(tracker.person_detector_);
    EXPECT_FALSE(tracker.reid_);
    EXPECT_EQ(algorithm->reads, 0);
    // The working copy was not touched.
    EXPECT_EQ(tracker.config_.model_root, "");
    EXPECT_NE(log.find("PanoPersonDeepDetTracker"), std::string::npos) << log;
  }
  // The smallest durations the checks let through.
  Config zero = PanoRig::Fresh();
  zero.lost_timeout_ms = 0;
  zero.tracker_grace_ms = 0;
  EXPECT_EQ(PanoRig(zero).result, 0);
  // An object of another tracker class is never read as this one's, even
  // when it answers this tracker's id.
  vxa::LongTermLightTrackerConfig other(1);
  auto algorithm = std::make_shared<RecordingAlgorithm>();
  PanoPersonDeepDetTracker tracker(algorithm);
  EXPECT_EQ(tracker.SetParameterFromObject(other), PanoPersonDeepDetTracker::kWrongConfigClass);
  struct Claims : vxa::LongTermLightTrackerConfig {
    Claims() : vxa::LongTermLightTrackerConfig(1) {}
    int GetTrackerSolution() override { return 29; }
  } claims;
  EXPECT_EQ(tracker.SetParameterFromObject(claims), PanoPersonDeepDetTracker::kWrongConfigClass);
  EXPECT_FALSE(tracker.person_detector_);
  EXPECT_FALSE(tracker.sot_);
  EXPECT_EQ(algorithm->reads, 0);
  EXPECT_EQ(tracker.SetParameter("a", "b"), 5);
}

// This tracker's own configuration with another id is set up in full and
// only then answered with 295.
TEST(PanoConfig, AnotherIdIsAnsweredAfterEverythingIsSetUp) {
  Config config = PanoRig::Fresh();
  config.config_id = 28;
  config.track_type = 1;
  config.max_detections = 2;
  config.side_toggle_period_ms = 700;
  std::unique_ptr<PanoRig> rig;
  const std::string log = PanoLogOf([&] { rig = std::make_unique<PanoRig>(config); });
  EXPECT_EQ(rig->result, 295);
  EXPECT_NE(log.find("PanoPersonDeepDetTracker::Failed to create internel tracker, invalid traker type.\n"),
            std::string::npos)
      << log;
  const PanoPersonDeepDetTracker& t = rig->tracker;
  EXPECT_EQ(t.person_detector_, rig->person);
  EXPECT_EQ(t.reid_, rig->reid);
  EXPECT_EQ(rig->algorithm->reads, 1);
  EXPECT_TRUE(t.sot_);
  EXPECT_TRUE(t.mot_);
  EXPECT_EQ(t.side_toggle_period_ms_, 700);
  EXPECT_EQ(t.ramp_length_, 10);
  EXPECT_FALSE(t.config_.use_person_mot);
  EXPECT_EQ(t.light_max_detections_, 2);
  EXPECT_EQ(t.config_.config_id, 28);
}

// Engine codes outside the engine table are handed to the model contexts,
// which refuse them when they open.
TEST(PanoModels, UnknownEngineCodesAreRefusedByTheirModels) {
  const std::string models = veyra_models_test::ModelsFolder();
  if (!dtrtest::Exists(models + "/bc1f83c5.mnn")) GTEST_SKIP() << "no installed person network in " << models;
  struct Case {
    const char* what;
    std::function<void(Config&)> change;
    const char* message;
  };
  const Case cases[] = {
      {"person engine 4", [](Config& c) { c.person_det_engine = 4; }, "Failed to create person detector.\n"},
      {"light engine -1", [](Config& c) { c.light_det_engine = -1; }, "Failed to create light person detector.\n"},
      {"re-id engine 4", [](Config& c) { c.reid_engine = 4; }, "Failed to create re-id context.\n"},
      {"re-id engine -1", [](Config& c) { c.reid_engine = -1; }, "Failed to create re-id context.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Config config(1);
    config.track_type = 0;
    config.use_normal_tracker = false;
    config.person_det_model_path = models + "/bc1f83c5.mnn";
    config.light_det_model_path = models + "/./bc1f83c5.mnn";
    config.person_det_version = config.light_det_version = "bc1f83c5";
    config.reid_model_path = PanoReidModel();
    c.change(config);
    PanoPersonDeepDetTracker tracker(nullptr);
    int result = 0;
    const std::string log = PanoLogOf([&] { result = tracker.SetParameterFromObject(config); });
    EXPECT_NE(result, 0);
    EXPECT_NE(result, PanoPersonDeepDetTracker::kInvalidConfig);
    EXPECT_NE(log.find(std::string("PanoPersonDeepDetTracker: ") + c.message), std::string::npos) << log;
    EXPECT_TRUE(tracker.person_detector_);
    EXPECT_TRUE(tracker.reid_);
    EXPECT_FALSE(tracker.sot_);
  }
}

// Settings that only compare, count or are handed on are taken as they
// are, however odd: nothing divides by them or sizes a list with them.
TEST(PanoConfig, OddSettingsThatBreakNothingAreTaken) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    std::function<void(Config&)> change;
  };
  const Case cases[] = {
      {"tracker engine 3", [](Config& c) { c.tracker_engine = 3; }},
      {"tracker engine -1", [](Config& c) { c.tracker_engine = -1; }},
      {"side period 0", [](Config& c) { c.side_toggle_period_ms = 0; }},
      {"side period -1", [](Config& c) { c.side_toggle_period_ms = -1; }},
      {"no light detections kept", [](Config& c) { c.max_detections = 0; }},
      {"negative durations",
       [](Config& c) { c.lost_timeout_ms = c.tracker_grace_ms = c.lost_level_ms = c.mot_window_ms = -1; }},
      {"negative space ramp", [](Config& c) { c.space_check_ramp_ms = -500; }},
      {"space ramp 0", [](Config& c) { c.space_check_ramp_ms = 0; }},
      {"negative intervals", [](Config& c) { c.light_det_interval = -3, c.person_det_interval = -6; }},
      {"NaN detector scores", [=](Config& c) { c.person_det_score_threshold = c.light_det_score_threshold = nan; }},
      {"NaN confusion settings", [=](Config& c) { c.reid_confusion_distance = c.reid_confusion_ratio = nan; }},
  };
  const cv::Mat frame(360, 720, CV_8UC3, cv::Scalar(40, 80, 120));
  const cv::Rect_<double> box(100, 100, 50, 100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Config config = PanoRig::Fresh();
    c.change(config);
    PanoRig rig(config);
    ASSERT_EQ(rig.result, 0);
    PanoPersonDeepDetTracker& t = rig.tracker;
    EXPECT_EQ(t.side_toggle_period_ms_, config.side_toggle_period_ms);
    EXPECT_EQ(t.light_max_detections_, config.max_detections);
    EXPECT_EQ(rig.algorithm->param.light_engine_type, config.tracker_engine);
    ASSERT_EQ(t.Init(frame, 0, box, "person"), 0);
    for (int f = 1; f <= 4; ++f) {
      SCOPED_TRACE(f);
      EXPECT_NE(t.Update(frame, 33 * f, box), 1);
      const cv::Rect_<double> shown = t.GetTargetPosition();
      EXPECT_TRUE(std::isfinite(shown.x) && std::isfinite(shown.y) && std::isfinite(shown.width) &&
                  std::isfinite(shown.height))
          << shown;
    }
  }
}

// A negative ramp is over before it starts, and a ramp of 0 has no limit
// (0 / 0): right at the last confident frame a proposal may lie anywhere in
// the frame.
TEST(PanoChecks, ANegativeSpaceRampAllowsTheWholeFrameAtOnce) {
  for (const int ramp : {-500, 0}) {
    SCOPED_TRACE(ramp);
    Config config = PanoRig::Fresh();
    config.space_check_ramp_ms = ramp;
    PanoRig rig(config);
    ASSERT_EQ(rig.result, 0);
    rig.tracker.last_confident_ts_ = rig.tracker.timestamp_ = 10000;
    EXPECT_TRUE(rig.tracker.CheckProposalSpace({1280, 640}, PanoPerson({1230, 100, 40, 100}),
                                               PanoPerson({100, 100, 40, 100})));
    rig.tracker.timestamp_ = 12000;
    EXPECT_TRUE(rig.tracker.CheckProposalSpace({1280, 640}, PanoPerson({1230, 540, 40, 100}),
                                               PanoPerson({10, 0, 40, 100})));
  }
  // The default ramp at the same moment: three target widths.
  PanoRig standard;
  ASSERT_EQ(standard.result, 0);
  standard.tracker.last_confident_ts_ = standard.tracker.timestamp_ = 10000;
  EXPECT_FALSE(standard.tracker.CheckProposalSpace({1280, 640}, PanoPerson({1230, 100, 40, 100}),
                                                   PanoPerson({100, 100, 40, 100})));
}

// The match threshold of the normal track type: 0.65 for five empty
// detection passes, 0.77 on the sixth, rising to 0.95 on the fifteenth and
// staying there; a pass with detections brings it back to 0.65.
TEST(PanoConfig, MatchThresholdRampsOverEmptyPasses) {
  PanoRig rig;
  ASSERT_EQ(rig.result, 0);
  PanoPersonDeepDetTracker& t = rig.tracker;
  for (int pass = 1; pass <= 20; ++pass) {
    SCOPED_TRACE(pass);
    const double want = pass <= 5 ? 0.65 : pass >= 15 ? 0.95 : 0.65 + pass * 0.30 / 15.0;
    EXPECT_NEAR(t.MatchThreshold(true), want, 1e-6);
  }
  EXPECT_NEAR(t.MatchThreshold(false), 0.65, 1e-7);
  for (int pass = 1; pass <= 5; ++pass) EXPECT_NEAR(t.MatchThreshold(true), 0.65, 1e-7);
  EXPECT_NEAR(t.MatchThreshold(true), 0.77, 1e-6);
}

// Planted features: the region at `box` answers (c, sqrt(1 - c^2)), its
// cosine c to the positive gallery's row (1, 0); other regions (0, 1).
class PanoPlantedReID : public vxa::RoiReID {
 public:
  int IsOpen() const override { return 0; }
  int GetRoiFeature(const cv::Mat&, const std::vector<cv::Rect_<int>>& regions, cv::Mat* features) override {
    *features = cv::Mat(static_cast<int>(regions.size()), 2, CV_32F);
    for (size_t i = 0; i < regions.size(); ++i) {
      const double c = regions[i] == box ? cosine : 0.0;
      features->at<float>(static_cast<int>(i), 0) = static_cast<float>(c);
      features->at<float>(static_cast<int>(i), 1) = static_cast<float>(std::sqrt(1.0 - c * c));
    }
    return 0;
  }
  int DoRoiReID(const cv::Mat&, const std::vector<cv::Rect_<int>>&, const cv::Mat&,
                const std::vector<cv::Rect_<int>>&, cv::Mat*) override {
    return 1;
  }
  cv::Rect box;
  double cosine = 0.0;
};

// On passes without detections the target's own region is the only
// proposal, held to the ramped threshold: a region scoring 0.76 is taken
// on the first five empty passes and refused on the sixth (0.77); one
// scoring 0.78 is refused on the seventh (0.79).
TEST(PanoConfig, EmptyPassesHoldTheTargetsOwnRegionToTheRampedThreshold) {
  for (const auto& [cosine, refused] : std::vector<std::pair<double, int>>{{0.76, 6}, {0.78, 7}}) {
    SCOPED_TRACE(cosine);
    Config config = PanoRig::Fresh();
    config.use_space_check = false;
    PanoRig rig(config);
    ASSERT_EQ(rig.result, 0);
    PanoPersonDeepDetTracker& t = rig.tracker;
    auto reid = std::make_shared<PanoPlantedReID>();
    reid->box = cv::Rect(200, 100, 60, 150);
    reid->cosine = cosine;
    t.reid_ = reid;
    t.pos_gallery_ = (cv::Mat_<float>(1, 2) << 1, 0);
    t.neg_gallery_ = (cv::Mat_<float>(1, 2) << 0, -1);
    t.init_neg_gallery_.release();
    t.conf_gallery_.release();
    t.target_box_ = reid->box;
    t.target_det_ = PanoPerson(reid->box);
    t.status_ = 0;
    const cv::Mat frame(360, 960, CV_8UC3, cv::Scalar(0, 90, 0));
    for (int pass = 1; pass <= refused; ++pass) {
      t.frame_count_ += 1;
      t.timestamp_ += 33;
      t.detections_.clear();
      std::vector<vxa::ObjectDetection> none;
      EXPECT_EQ(t.NormalDetTrackerUpdate(frame, none, false), pass < refused ? 0 : 1) << "pass " << pass;
    }
  }
}

// A tracker that was never started fails its frames as any failed frame,
// without touching a model.
TEST(PanoConfig, UpdateBeforeInitFailsTheFrame) {
  PanoRig rig;
  ASSERT_EQ(rig.result, 0);
  const cv::Mat frame(360, 640, CV_8UC3, cv::Scalar(50, 60, 70));
  EXPECT_EQ(rig.tracker.Update(frame, 33, cv::Rect_<double>(10, 10, 40, 80)), 1);
  EXPECT_EQ(rig.person->calls, 0);
}

TEST(PanoConfig, LightTrackTypeRescalesItsLimitsAndDropsThePersonTracks) {
  Config config(1);
  config.track_type = 1;
  config.use_person_mot = true;
  config.model_root = "/models/";
  config.tracker_template_model_path = "t.crv";
  config.tracker_search_model_path = "s.crv";
  config.tracker_head_model_path = "h.crv";
  std::unique_ptr<PanoRig> rig;
  const std::string log = PanoLogOf([&] { rig = std::make_unique<PanoRig>(config); });
  ASSERT_EQ(rig->result, 0) << log;
  EXPECT_NE(log.find("can't use person mot if track_type != NORMAL_TRACK"), std::string::npos) << log;
  const PanoPersonDeepDetTracker& t = rig->tracker;
  EXPECT_FALSE(t.config_.use_person_mot);
  EXPECT_TRUE(t.config_.use_normal_tracker);
  EXPECT_EQ(t.pos_match_limit_, 10);
  EXPECT_EQ(t.ramp_length_, 10);
  EXPECT_EQ(t.match_count_limit_, 8);
  EXPECT_EQ(t.ramp_start_, 3);
  EXPECT_EQ(t.track_id_manager_.step_, 3);
  EXPECT_FLOAT_EQ(t.ramp_max_conf_, 0.9f);
  EXPECT_EQ(t.light_max_detections_, 3);
  ASSERT_EQ(rig->algorithm->reads, 1);
  EXPECT_EQ(rig->algorithm->param.light_template_model, "/models/t.crv");
  EXPECT_EQ(rig->algorithm->param.light_search_model, "/models/s.crv");
  EXPECT_EQ(rig->algorithm->param.light_head_model, "/models/h.crv");
  EXPECT_EQ(rig->algorithm->param.light_model_name, "mmtracking");
  ASSERT_TRUE(t.sot_);
  ASSERT_TRUE(t.mot_);

  // Each limit is divided by the interval, with its own floor below a bound.
  struct Rescaled {
    int interval, pos_match, ramp_length, match_count, ramp_start;
  } rescaled[] = {{1, 30, 15, 25, 5}, {2, 15, 10, 12, 3}, {7, 4, 10, 3, 3}, {8, 3, 10, 3, 3}};
  for (const Rescaled& r : rescaled) {
    SCOPED_TRACE(r.interval);
    Config light = PanoRig::Fresh();
    light.track_type = 1;
    light.light_det_interval = r.interval;
    PanoRig at(light);
    ASSERT_EQ(at.result, 0);
    EXPECT_EQ(at.tracker.pos_match_limit_, r.pos_match);
    EXPECT_EQ(at.tracker.ramp_length_, r.ramp_length);
    EXPECT_EQ(at.tracker.match_count_limit_, r.match_count);
    EXPECT_EQ(at.tracker.ramp_start_, r.ramp_start);
    EXPECT_EQ(at.tracker.track_id_manager_.step_, r.interval);
  }

  // Without the normal tracker and on per-frame tracking its models are
  // never handed over.
  Config off = PanoRig::Fresh();
  off.use_normal_tracker = false;
  PanoRig quiet(off);
  EXPECT_EQ(quiet.result, 0);
  EXPECT_EQ(quiet.algorithm->reads, 0);
  EXPECT_EQ(quiet.tracker.pos_match_limit_, 30);

  // A light track type switches the normal tracker on after its models
  // were skipped: LightTrack, given none, cannot start, and neither can the
  // tracker.
  Config skipped = PanoRig::Fresh();
  skipped.use_normal_tracker = false;
  skipped.track_type = 1;
  auto bare = std::make_shared<vxt::LightTracker>();
  PanoPersonDeepDetTracker unset(bare);
  unset.SetModels(std::make_shared<dtrtest::ScriptedDetector>(), std::make_shared<dtrtest::ScriptedDetector>(),
                  std::make_shared<RowReID>());
  EXPECT_EQ(unset.SetParameterFromObject(skipped), 0);
  EXPECT_TRUE(unset.config_.use_normal_tracker);
  EXPECT_FALSE(bare->impl());
  const cv::Mat frame(360, 720, CV_8UC3, cv::Scalar(40, 80, 120));
  EXPECT_EQ(unset.Init(frame, 0, {100, 100, 50, 100}, "person"), 1);
  EXPECT_FALSE(unset.normal_tracker_active_);
}

// The multi-person IOU tracker is made with the settings 0.3, 3, 0.1, 0.3,
// 0.1, 0.5, 1.0, 16, 5.0, no callback and distance type 2.
TEST(PanoConfig, PersonTrackerSettings) {
  PanoRig rig;
  ASSERT_EQ(rig.result, 0);
  const vxa::head_tracker::Tvk2MultiIouTracker& m = *rig.tracker.mot_;
  EXPECT_FLOAT_EQ(m.iou_threshold_, 0.3f);
  EXPECT_EQ(m.prev_det_frames_, 3);
  EXPECT_FLOAT_EQ(m.status_iou_threshold_, 0.1f);
  EXPECT_FLOAT_EQ(m.status_ioa_threshold_, 0.3f);
  EXPECT_FLOAT_EQ(m.occlusion_iou_threshold_, 0.1f);
  EXPECT_FLOAT_EQ(m.start_score_threshold_, 0.5f);
  EXPECT_FLOAT_EQ(m.kalman_param_, 1.0f);
  EXPECT_EQ(m.pool_block_size_, 16);
  EXPECT_FLOAT_EQ(m.lost_threshold_, 5.0f);
  EXPECT_FALSE(m.update_callback_);
  EXPECT_EQ(m.distance_type_, 2);
  EXPECT_FLOAT_EQ(rig.tracker.sot_->iou_thresh_, 0.5f);
  EXPECT_EQ(rig.tracker.sot_->max_miss_, 5);
}

// The LightTrack family whose head takes 256 channels from 96-channel
// features is refused by the algorithm itself: its code is the answer,
// even with the standard models lying under the registry's names.
TEST(PanoConfig, MismatchedLightTrackModelsAreRefused) {
  vxa::ModelInteract::GetInstance().SetPlatform(vxa::kPlatformAndroid);
  Config config(1);
  config.track_type = 0;
  const std::string root = PanoLightDir() + "/registry_names/";
  ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
  const std::pair<int, const char*> standard[] = {{112, "template"}, {113, "search"}, {114, "head"}};
  for (const auto& [id, name] : standard) {
    const std::string registered = config.GetModelName(static_cast<vxa::ModelID>(id), 1);
    ASSERT_FALSE(registered.empty()) << id;
    ASSERT_EQ(symlink(PanoLightModel(name).c_str(), (root + registered).c_str()), 0) << registered;
  }
  config.model_root = root;
  config.tracker_template_model_path = "../" + std::string("template_mm.crv");
  config.tracker_search_model_path = "../search_mm.crv";
  config.tracker_head_model_path = "../head_mm.crv";
  PanoLightModel("template_mm");
  PanoLightModel("search_mm");
  PanoLightModel("head_mm");
  ASSERT_EQ(config.tracker_model_version, "mmtracking");

  auto light = std::make_shared<vxt::LightTracker>();
  PanoPersonDeepDetTracker tracker(light);
  tracker.SetModels(std::make_shared<dtrtest::ScriptedDetector>(), std::make_shared<dtrtest::ScriptedDetector>(),
                    std::make_shared<RowReID>());
  int result = -1;
  const std::string log = PanoLogOf([&] { result = tracker.SetParameterFromObject(config); });
  EXPECT_EQ(result, vxt::kLightModelShapeMismatch) << log;
  EXPECT_NE(log.find("PanoPersonDeepDetTracker: Failed to create normal tracker context.\n"), std::string::npos)
      << log;
  EXPECT_EQ(tracker.config_.tracker_model_version, "mmtracking");
  ASSERT_TRUE(light->impl());
  EXPECT_EQ(light->impl()->status(), vxt::kLightModelShapeMismatch);
  EXPECT_FALSE(tracker.sot_);

  // The standard family under its own version is taken.
  config.tracker_template_model_path = config.GetModelName(static_cast<vxa::ModelID>(112), 1);
  config.tracker_search_model_path = config.GetModelName(static_cast<vxa::ModelID>(113), 1);
  config.tracker_head_model_path = config.GetModelName(static_cast<vxa::ModelID>(114), 1);
  config.tracker_model_version = "official";
  PanoPersonDeepDetTracker standard_models(std::make_shared<vxt::LightTracker>());
  standard_models.SetModels(std::make_shared<dtrtest::ScriptedDetector>(),
                            std::make_shared<dtrtest::ScriptedDetector>(), std::make_shared<RowReID>());
  EXPECT_EQ(standard_models.SetParameterFromObject(config), 0);
  vxa::ModelInteract::GetInstance().SetPlatform(vxa::kPlatformNotSet);
}

// ---- Photographs of people on a wide frame ----

constexpr const char* kPanoPhotos = "/usr/lib/python3/dist-packages/skimage/data/";

struct PanoScene {
  cv::Mat frame;
  cv::Rect_<double> astronaut, cameraman;
};

// A 1280 x 640 frame of a grass photograph with two people cut from their
// photographs standing in it: the astronaut and the cameraman.
PanoScene MakePanoScene(int astronaut_x = 300, int cameraman_x = 820, double scale = 0.7) {
  PanoScene s;
  const cv::Mat bg = cv::imread(std::string(kPanoPhotos) + "grass.png");
  const cv::Mat astronaut = cv::imread(std::string(kPanoPhotos) + "astronaut.png");
  const cv::Mat cameraman = cv::imread(std::string(kPanoPhotos) + "camera.png", cv::IMREAD_COLOR);
  if (bg.empty() || astronaut.empty() || cameraman.empty()) return s;
  cv::resize(bg, s.frame, cv::Size(1280, 640));
  cv::Mat a, h;
  cv::resize(astronaut(cv::Rect(20, 12, 345, 500)), a, cv::Size(), scale, scale, cv::INTER_AREA);
  // The cameraman from his hair to his knees, with his tripod.
  cv::resize(cameraman(cv::Rect(80, 20, 260, 470)), h, cv::Size(a.rows * 260 / 470, a.rows), 0, 0, cv::INTER_AREA);
  const cv::Rect ra(astronaut_x, 640 - a.rows - 10, a.cols, a.rows), rh(cameraman_x, 640 - h.rows - 10, h.cols, h.rows);
  a.copyTo(s.frame(ra));
  h.copyTo(s.frame(rh));
  s.astronaut = ra;
  s.cameraman = rh;
  return s;
}

std::shared_ptr<vxa::mmdet::MMDetectionContext> OpenPersonNetwork(const std::string& models) {
  vxa::mmdet::MMDetectionConfig config(vxa::mmdet::kMMDetTaskPerson, static_cast<vxa::mmdet::InputAspectRatio>(0),
                                       "bc1f83c5");
  config.detection_params.score_threshold = 0.3f;
  return std::make_shared<vxa::mmdet::MMDetectionContext>(models + "/bc1f83c5.mnn", config, vxa::kAIEngineMNN,
                                                          false);
}

// The configured models opened from their files: the trained person
// network for both detectors and the generated re-identification network.
TEST(PanoModels, OpensTheConfiguredNetworksAndStartsOnAPerson) {
  const std::string models = veyra_models_test::ModelsFolder();
  if (!dtrtest::Exists(models + "/bc1f83c5.mnn")) GTEST_SKIP() << "no installed person network in " << models;
  const PanoScene s = MakePanoScene();
  ASSERT_FALSE(s.frame.empty()) << "photographs missing";
  Config config(1);
  config.track_type = 0;
  config.use_normal_tracker = false;
  config.model_root = "";
  config.person_det_model_path = models + "/bc1f83c5.mnn";
  config.light_det_model_path = config.person_det_model_path;
  config.person_det_version = config.light_det_version = "bc1f83c5";
  config.reid_model_path = PanoReidModel();

  PanoPersonDeepDetTracker tracker(nullptr);
  ASSERT_EQ(tracker.SetParameterFromObject(config), 0);
  EXPECT_EQ(tracker.person_detector_, tracker.light_person_detector_);
  EXPECT_EQ(tracker.person_detector_->IsOpen(), 0);
  EXPECT_EQ(tracker.reid_->IsOpen(), 0);

  // The same network under another path: two detectors.
  Config two = config;
  two.light_det_model_path = models + "/./bc1f83c5.mnn";
  PanoPersonDeepDetTracker second(nullptr);
  ASSERT_EQ(second.SetParameterFromObject(two), 0);
  EXPECT_NE(second.person_detector_, second.light_person_detector_);

  Config missing = config;
  missing.reid_model_path = PanoReidDir() + "/absent.crv";
  PanoPersonDeepDetTracker third(nullptr);
  int result = 0;
  const std::string log = PanoLogOf([&] { result = third.SetParameterFromObject(missing); });
  EXPECT_NE(result, 0);
  EXPECT_NE(log.find("PanoPersonDeepDetTracker: Failed to create re-id context."), std::string::npos) << log;

  // Start on the astronaut: the cameraman, found by the trained network,
  // is the negative sample; the astronaut's own detection a positive.
  ASSERT_EQ(tracker.Init(s.frame, 0, s.astronaut, "person"), 0);
  ASSERT_GE(tracker.detections_.size(), 2u);
  bool astronaut_found = false, cameraman_found = false;
  for (const auto& d : tracker.detections_) {
    astronaut_found |= vxa::BoxUtil::IOU(d.box, s.astronaut) > 0.5;
    cameraman_found |= vxa::BoxUtil::IOU(d.box, s.cameraman) > 0.5;
  }
  EXPECT_TRUE(astronaut_found);
  EXPECT_TRUE(cameraman_found);
  ASSERT_GE(tracker.pos_gallery_.rows, 1);
  ASSERT_GE(tracker.neg_gallery_.rows, 1);
  EXPECT_EQ(tracker.init_neg_gallery_.data, tracker.neg_gallery_.data);
  for (int r = 0; r < tracker.pos_gallery_.rows; ++r)
    EXPECT_NEAR(cv::norm(tracker.pos_gallery_.row(r)), 1.0, 1e-5);
  // The two people look different to the network, the target like itself.
  const double other = tracker.pos_gallery_.row(0).dot(tracker.neg_gallery_.row(0));
  if (tracker.pos_gallery_.rows > 1) {
    EXPECT_GT(tracker.pos_gallery_.row(0).dot(tracker.pos_gallery_.row(1)), other);
  }
  EXPECT_LT(other, 0.999);
  EXPECT_EQ(tracker.GetTargetPosition(), s.astronaut);
  ASSERT_EQ(tracker.sot_->history_.size(), 1u);
  EXPECT_EQ(tracker.sot_->history_[0].box, s.astronaut);
  EXPECT_FLOAT_EQ(tracker.sot_->history_[0].score, -1.0f);
}

// The tracker's features are the network's rows made unit length: judged
// against the reference features numpy computes for the same regions.
TEST(PanoFeatures, UnitRowsOfTheNetworkMatchTheReference) {
  const PanoScene s = MakePanoScene();
  ASSERT_FALSE(s.frame.empty());
  vxa::RoiReIDConfig reid_config(vxa::kRoiReIDTiny, "");
  auto reid = std::make_shared<vxa::RoiReIDContext>(PanoReidModel(), reid_config, vxa::kAIEngineMNN);
  ASSERT_EQ(reid->IsOpen(), 0);
  PanoRig rig;
  ASSERT_EQ(rig.result, 0);
  rig.tracker.reid_ = reid;
  rig.tracker.detections_ = {PanoPerson(s.cameraman)};
  const std::vector<vxa::TrackDetectionFeat> feats = rig.tracker.UpdateFeature(s.frame, s.astronaut);
  ASSERT_EQ(feats.size(), 2u);
  EXPECT_EQ(feats[0].detection.label, "person");
  EXPECT_FLOAT_EQ(feats[0].detection.score, -1.0f);
  EXPECT_EQ(feats[1].detection.tag, 0);

  const std::string dir = PanoReidDir() + "/features";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  {
    std::ofstream f(dir + "/image.u8", std::ios::binary);
    f.write(reinterpret_cast<const char*>(s.frame.data), static_cast<std::streamsize>(s.frame.total() * 3));
    std::ofstream a(dir + "/args.json");
    auto region = [](const cv::Rect_<double>& r) {
      std::ostringstream o;
      o << "[" << r.x << "," << r.y << "," << r.width << "," << r.height << "]";
      return o.str();
    };
    a << "{\"rows\":" << s.frame.rows << ",\"cols\":" << s.frame.cols << ",\"w\":64,\"h\":128,\"regions1\":["
      << region(s.astronaut) << "," << region(s.cameraman) << "],\"regions2\":[" << region(s.astronaut) << "]}";
  }
  const std::string cmd = VEYRA_PYTHON " '" + std::string(VEYRA_ROIREID_TEST_DIR) + "/roireid_oracle.py' features '" +
                          dir + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(dir + "/features.f64", std::ios::binary);
  std::vector<double> expected(2 * 512);
  in.read(reinterpret_cast<char*>(expected.data()), static_cast<std::streamsize>(expected.size() * sizeof(double)));
  ASSERT_TRUE(in);
  for (int i = 0; i < 2; ++i) {
    const cv::Mat& f = feats[static_cast<size_t>(i)].feature;
    ASSERT_EQ(f.cols, 512);
    EXPECT_NEAR(cv::norm(f), 1.0, 1e-5);
    double norm = 0;
    for (int k = 0; k < 512; ++k) norm += expected[static_cast<size_t>(i * 512 + k)] * expected[static_cast<size_t>(i * 512 + k)];
    norm = std::sqrt(norm);
    double worst = 0;
    for (int k = 0; k < 512; ++k)
      worst = std::max(worst, std::abs(f.at<float>(0, k) - expected[static_cast<size_t>(i * 512 + k)] / norm));
    EXPECT_LT(worst, 2e-3) << "row " << i;
  }
}

TEST(PanoFeatures, ZeroAndUnpairedRowsGiveNoSamples) {
  PanoRig rig;
  ASSERT_EQ(rig.result, 0);
  const cv::Mat frame(360, 720, CV_8UC3, cv::Scalar(90, 120, 60));
  const cv::Rect_<double> target(100, 100, 50, 120);
  rig.tracker.detections_ = {PanoPerson({300, 100, 50, 120}), PanoPerson({500, 100, 50, 120})};
  // The target box comes first whenever it has any width and height.
  for (const cv::Rect_<double>& thin : {cv::Rect_<double>(10, 10, 0.5, 50), cv::Rect_<double>(10, 10, 50, 0.5)}) {
    SCOPED_TRACE(thin);
    const std::vector<vxa::TrackDetectionFeat> f = rig.tracker.UpdateFeature(frame, thin);
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[0].detection.box, thin);
  }
  EXPECT_EQ(rig.tracker.UpdateFeature(frame, {10, 10, 0, 50}).size(), 2u);
  rig.reid->zero_row = 1;
  std::vector<vxa::TrackDetectionFeat> feats = rig.tracker.UpdateFeature(frame, target);
  ASSERT_EQ(feats.size(), 3u);
  EXPECT_TRUE(feats[1].feature.empty());
  EXPECT_NEAR(cv::norm(feats[0].feature), 1.0, 1e-6);
  EXPECT_NEAR(cv::norm(feats[2].feature), 1.0, 1e-6);
  rig.tracker.UpdateSampleList(frame, feats, {0, 1, 2}, vxa::NEG_SAMPLE);
  EXPECT_EQ(rig.tracker.neg_gallery_.rows, 2);
  for (int r = 0; r < rig.tracker.neg_gallery_.rows; ++r)
    EXPECT_TRUE(std::isfinite(cv::norm(rig.tracker.neg_gallery_.row(r))));

  // One row more than boxes: no row can be trusted to be its box's.
  rig.reid->zero_row = -1;
  rig.reid->extra_row = true;
  feats = rig.tracker.UpdateFeature(frame, target);
  for (const auto& f : feats) EXPECT_TRUE(f.feature.empty());
  rig.tracker.UpdateSampleList(frame, feats, {0}, vxa::POS_SAMPLE);
  EXPECT_TRUE(rig.tracker.pos_gallery_.empty());
}

// ---- Galleries ----

vxa::TrackDetectionFeat PanoFeat(const cv::Rect_<double>& box, float value = 1.0f) {
  vxa::TrackDetectionFeat f(box, vxa::kPersonClass, -1);
  f.feature = cv::Mat(1, 4, CV_32F, cv::Scalar(value));
  return f;
}

TEST(PanoGallery, CleanSamples) {
  const cv::Rect_<double> t(100, 100, 100, 100);
  // Boxes of a known overlap with the target t: a shift of d pixels along x
  // gives IOU (100 - d) / (100 + d).
  auto shifted = [&](double iou) {
    const double d = 100.0 * (1 - iou) / (1 + iou);
    return cv::Rect_<double>(t.x + d, t.y, 100, 100);
  };
  auto next_to = [](const cv::Rect_<double>& b, double iou) {
    return cv::Rect_<double>(b.x + 100.0 * (1 - iou) / (1 + iou), b.y, 100, 100);
  };
  const cv::Rect_<double> tall(t.x, t.y, 100, 280);
  struct Case {
    const char* what;
    std::vector<cv::Rect_<double>> others;
    bool first;
    std::vector<int> pos, neg;
  };
  const Case cases[] = {
      {"only the target", {}, true, {}, {}},
      {"two candidates", {shifted(0.5), shifted(0.6)}, false, {}, {}},
      {"one clean candidate", {shifted(0.6), {600, 100, 100, 100}}, false, {1}, {2}},
      // IOU 0.5 with the target and 0.3 with a neighbour: 1 + 0.3 >= 1.2.
      {"a candidate crowded by a neighbour", {shifted(0.5), next_to(shifted(0.5), 0.3)}, false, {}, {}},
      // A tall box of IOU 0.357 that covers little of itself with the
      // target: neither later, a negative on the first frame.
      {"in between later", {tall}, false, {}, {}},
      {"in between on the first frame", {tall, {600, 100, 100, 100}}, true, {}, {1, 2}},
  };
  PanoRig rig;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<vxa::TrackDetectionFeat> feats{PanoFeat(t)};
    for (const auto& b : c.others) feats.push_back(PanoFeat(b));
    std::vector<int> pos{7}, neg{7};
    rig.tracker.GetCleanSamples(feats, pos, neg, c.first);
    EXPECT_EQ(pos, c.pos);
    EXPECT_EQ(neg, c.neg);
  }
  // A lone candidate whose overlaps add up to the limit exactly (1 plus an
  // IOU of 1677722 / 2^23, the float 1.2 less one) is no positive: the sum
  // must stay below the limit.
  const double side = 5033165.0 / 65536, overlap = 1677722.0 / 65536;
  const cv::Rect_<double> lone(0, 0, side, 1), beside(side - overlap, 0, side, 1);
  ASSERT_EQ(1.0 + vxa::BoxUtil::IOU(lone, beside), static_cast<double>(1.2f));
  std::vector<int> pos, neg;
  rig.tracker.GetCleanSamples({PanoFeat(lone), PanoFeat(lone), PanoFeat(beside)}, pos, neg, false);
  EXPECT_TRUE(pos.empty());
}

TEST(PanoGallery, FullGalleriesAreHalvedAndConfidentCopiesSpread) {
  PanoRig rig;
  rig.tracker.viz_enabled_ = true;
  const cv::Mat frame(360, 720, CV_8UC3, cv::Scalar(20, 40, 200));
  for (int i = 0; i < 71; ++i) {
    rig.tracker.UpdateSampleList(frame, {PanoFeat({10, 10, 40, 80}, static_cast<float>(i))}, {0}, vxa::POS_SAMPLE);
  }
  ASSERT_EQ(rig.tracker.pos_gallery_.rows, 71);
  ASSERT_EQ(rig.tracker.pos_crops_.size(), 71u);
  EXPECT_EQ(rig.tracker.pos_crops_[0].size(), cv::Size(100, 200));
  rig.tracker.UpdateSampleList(frame, {PanoFeat({10, 10, 40, 80}, 100.0f)}, {0}, vxa::POS_SAMPLE);
  ASSERT_EQ(rig.tracker.pos_gallery_.rows, 37);
  EXPECT_EQ(rig.tracker.pos_crops_.size(), 37u);
  EXPECT_FLOAT_EQ(rig.tracker.pos_gallery_.at<float>(1, 0), 2.0f);
  EXPECT_FLOAT_EQ(rig.tracker.pos_gallery_.at<float>(35, 0), 70.0f);
  EXPECT_FLOAT_EQ(rig.tracker.pos_gallery_.at<float>(36, 0), 100.0f);

  // The other galleries by their own capacities.
  for (int i = 0; i < 29; ++i) rig.tracker.UpdateSampleList(frame, {PanoFeat({0, 0, 9, 9})}, {0}, vxa::IOU_NEG_SAMPLE);
  rig.tracker.UpdateSampleList(frame, {PanoFeat({0, 0, 9, 9})}, {0}, vxa::IOU_NEG_SAMPLE);
  EXPECT_EQ(rig.tracker.iou_neg_gallery_.rows, 16);

  struct Case {
    int rows;
    std::vector<float> copied;
  };
  const Case cases[] = {{25, {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24}}, {9, {0, 1, 2, 3, 4, 5, 6, 7, 8}}};
  for (const Case& c : cases) {
    PanoRig r;
    for (int i = 0; i < c.rows; ++i)
      PanoPersonDeepDetTracker::MatConcactV(r.tracker.pos_gallery_, cv::Mat(1, 4, CV_32F, cv::Scalar(i)));
    // A confident frame of a target never overlapped copies nothing yet.
    r.tracker.status_ = 0;
    r.tracker.UpdateConfSampleList();
    EXPECT_TRUE(r.tracker.conf_gallery_.empty());
    r.tracker.status_ = 1;
    r.tracker.UpdateConfSampleList();
    ASSERT_EQ(r.tracker.conf_gallery_.rows, static_cast<int>(c.copied.size()));
    for (size_t k = 0; k < c.copied.size(); ++k)
      EXPECT_FLOAT_EQ(r.tracker.conf_gallery_.at<float>(static_cast<int>(k), 0), c.copied[k]);
    r.tracker.UpdateConfSampleList();
    EXPECT_EQ(r.tracker.conf_gallery_.rows, static_cast<int>(c.copied.size()));
  }

  cv::Mat empty;
  const cv::Mat three(3, 4, CV_32F, cv::Scalar(1));
  PanoPersonDeepDetTracker::MatConcactV(empty, three);
  EXPECT_EQ(empty.data, three.data);
  cv::Mat h(3, 2, CV_32F, cv::Scalar(0));
  PanoPersonDeepDetTracker::MatConcactH(h, three);
  EXPECT_EQ(h.size(), cv::Size(6, 3));
}

// Both appends against OpenCV's own concatenations: an empty matrix takes
// the other's data as it is, an empty addition leaves the matrix alone.
TEST(PanoGallery, MatrixAppendsInBothDirections) {
  const cv::Mat three(3, 4, CV_32F, cv::Scalar(1));
  const cv::Mat other(3, 4, CV_32F, cv::Scalar(2));
  using Append = void (*)(cv::Mat&, const cv::Mat&);
  struct Case {
    const char* what;
    Append append;
    void (*reference)(const cv::Mat&, const cv::Mat&, cv::OutputArray);
  };
  const Case cases[] = {
      {"rows", &PanoPersonDeepDetTracker::MatConcactV,
       [](const cv::Mat& a, const cv::Mat& b, cv::OutputArray o) { cv::vconcat(a, b, o); }},
      {"columns", &PanoPersonDeepDetTracker::MatConcactH,
       [](const cv::Mat& a, const cv::Mat& b, cv::OutputArray o) { cv::hconcat(a, b, o); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cv::Mat empty;
    c.append(empty, three);
    EXPECT_EQ(empty.data, three.data);
    // No elements, though over memory of its own.
    float memory[4] = {};
    cv::Mat no_rows(0, 4, CV_32F, memory);
    c.append(no_rows, three);
    EXPECT_EQ(no_rows.data, three.data);
    cv::Mat kept = three;
    c.append(kept, cv::Mat());
    EXPECT_EQ(kept.data, three.data);
    cv::Mat both = three;
    c.append(both, other);
    cv::Mat expected;
    c.reference(three, other, expected);
    ASSERT_EQ(both.size(), expected.size());
    EXPECT_NE(both.data, three.data);
    EXPECT_EQ(cv::norm(both, expected, cv::NORM_INF), 0.0);
  }
}

// A sample's crop is its rounded box clipped to the frame, cut out and
// scaled to 100 x 200 by OpenCV's bilinear resize; a box wholly outside the
// frame gives a black crop, so crops stay in step with the rows.
TEST(PanoGallery, CropsAreTheRoundedBoxClippedToTheFrame) {
  cv::Mat frame(360, 720, CV_8UC3);
  for (int y = 0; y < frame.rows; ++y)
    for (int x = 0; x < frame.cols; ++x)
      frame.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(x % 251), static_cast<uchar>(y % 241),
                                             static_cast<uchar>((x * 7 + y * 3) % 256));
  struct Case {
    const char* what;
    cv::Rect_<double> box;
    cv::Rect cut;  // empty: a black crop
  };
  const Case cases[] = {
      {"over the left edge", {-10.4, 20, 40, 80}, {0, 20, 30, 80}},
      {"over the top edge", {50, -5.6, 30, 60}, {50, 0, 30, 54}},
      {"over the right and bottom edges", {700, 300, 50, 100}, {700, 300, 20, 60}},
      {"inside, rounded", {100.6, 50.4, 30.2, 60.7}, {101, 50, 30, 61}},
      {"one pixel left in the corner", {719.4, 359.4, 5, 5}, {719, 359, 1, 1}},
      {"outside", {800, 10, 30, 30}, {}},
  };
  PanoRig rig;
  rig.tracker.viz_enabled_ = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = rig.tracker.pos_crops_.size();
    rig.tracker.UpdateSampleList(frame, {PanoFeat(c.box)}, {0}, vxa::POS_SAMPLE);
    ASSERT_EQ(rig.tracker.pos_crops_.size(), before + 1);
    ASSERT_EQ(static_cast<size_t>(rig.tracker.pos_gallery_.rows), rig.tracker.pos_crops_.size());
    const cv::Mat& crop = rig.tracker.pos_crops_.back();
    ASSERT_EQ(crop.size(), cv::Size(100, 200));
    ASSERT_EQ(crop.type(), frame.type());
    cv::Mat expected(200, 100, frame.type(), cv::Scalar::all(0));
    if (c.cut.area() > 0) cv::resize(frame(c.cut), expected, cv::Size(100, 200), 0, 0, cv::INTER_LINEAR);
    EXPECT_EQ(cv::norm(crop, expected, cv::NORM_INF), 0.0);
  }
}

// ---- Detection pass and focus region ----

TEST(PanoFocus, RegionsOnAPanorama) {
  PanoRig rig;
  PanoPersonDeepDetTracker& t = rig.tracker;
  const cv::Mat pano(1920, 3840, CV_8UC1, cv::Scalar(0));
  // 0.45 x 3840 = 1728 > 4 x 200: an 800 square around the box.
  EXPECT_EQ(t.PersonFocusRoiCreate(pano, {1000, 800, 100, 200}, -1, true), cv::Rect(650, 500, 800, 800));
  // Running over the right edge: shifted back to end at the last pixel.
  EXPECT_EQ(t.PersonFocusRoiCreate(pano, {3700, 800, 100, 200}, -1, true), cv::Rect(3039, 500, 800, 800));
  // Its right edge on W itself (int(3440 + 400) = 3840) is shifted too.
  EXPECT_EQ(t.PersonFocusRoiCreate(pano, {3390, 800, 100, 200}, -1, true), cv::Rect(3039, 500, 800, 800));
  EXPECT_EQ(t.PersonFocusRoiCreate(pano, {10, 10, 0, 200}, -1, true), cv::Rect());
  // Nearby boxes widen the region around themselves and the target.
  t.nearby_boxes_ = {{2000, 800, 100, 200}};
  const cv::Rect wide = t.PersonFocusRoiCreate(pano, {1000, 800, 100, 200}, -1, true);
  EXPECT_TRUE((wide & cv::Rect(650, 500, 800, 800)) == cv::Rect(650, 500, 800, 800)) << wide;
  EXPECT_GE(wide.x + wide.width, 2100);
  t.nearby_boxes_.clear();
  // Long lost: the base square, mirrored to the other side while the side
  // toggle is set.
  t.lost_det_count_ = 30;
  t.lost_level_ = 2;
  const cv::Rect lost = t.PersonFocusRoiCreate(pano, {1000, 800, 100, 200}, -1, true);
  EXPECT_EQ(lost, cv::Rect(90, 0, 1920, 1920));
  t.side_toggle_ = true;
  const cv::Rect mirrored = t.PersonFocusRoiCreate(pano, {1000, 800, 100, 200}, -1, true);
  EXPECT_EQ(mirrored.width, 1920);
  EXPECT_EQ(mirrored.x + mirrored.width / 2, 3840 - (lost.x + lost.width / 2));
  // On a portrait frame the square is mirrored top to bottom: (0, 90)
  // becomes (0, 90 + 2 x (1920 - 1050)).
  const cv::Mat tall(3840, 1920, CV_8UC1, cv::Scalar(0));
  EXPECT_EQ(t.PersonFocusRoiCreate(tall, {800, 1000, 200, 100}, -1, true), cv::Rect(0, 1830, 1920, 1920));
  t.side_toggle_ = false;
  EXPECT_EQ(t.PersonFocusRoiCreate(tall, {800, 1000, 200, 100}, -1, true), cv::Rect(0, 90, 1920, 1920));
}

// The square side is r x L once 0.6 of the base side reaches L, the
// boundary included: on a 2000 x 2000 frame with the target long lost (base
// 0.5 x 2000 = 1000) a box as long as 0.6 x 1000 gets a 2400 square and so
// the whole frame, a shorter one the 1000 base square.
TEST(PanoFocus, TheLongSideReachingSixTenthsOfTheBaseScalesTheSquare) {
  PanoRig rig;
  PanoPersonDeepDetTracker& t = rig.tracker;
  t.lost_det_count_ = 30;
  const cv::Mat square(2000, 2000, CV_8UC1, cv::Scalar(0));
  const double at_limit = static_cast<double>(0.6f) * 1000.0;
  EXPECT_EQ(t.PersonFocusRoiCreate(square, {950, 700, 100, at_limit}, -1, false), cv::Rect(0, 0, 2000, 2000));
  EXPECT_EQ(t.PersonFocusRoiCreate(square, {950, 700, 100, 500}, -1, false), cv::Rect(500, 450, 1000, 1000));
}

// With the focus region the whole frame no light pass runs, and the count
// of people near the target is that of the frame's kept detections: centres
// less than two target widths (80) away, the one exactly 80 away not.
TEST(PanoDetection, NearbyPeopleAreCountedFromTheFramesDetections) {
  PanoRig rig;
  PanoPersonDeepDetTracker& t = rig.tracker;
  const cv::Mat frame(360, 720, CV_8UC3, cv::Scalar(50, 60, 70));
  t.target_box_ = {100, 100, 40, 80};
  ASSERT_EQ(t.PersonFocusRoiCreate(frame, t.target_box_, -1.0f, true), cv::Rect(0, 0, 720, 360));
  rig.person->Push({PanoPerson({130, 100, 40, 80}), PanoPerson({40, 100, 40, 80}), PanoPerson({180, 100, 40, 80}),
                    PanoPerson({400, 100, 40, 80})});
  t.UpdateDetection(frame, false);
  EXPECT_EQ(rig.light->calls, 0);
  ASSERT_EQ(t.detections_.size(), 4u);
  EXPECT_EQ(t.nearby_person_count_, 2);
}

// The pass's ordering strategy by loss level and side toggle; boxes found
// on the whole frame keep their coordinates; a failed detector run is
// logged; a long-lost target's base square, as tall as a panorama but
// narrower, still asks the light detector for people while fewer than N
// are kept.
TEST(PanoDetection, StrategyOffsetsAndTheLongLostLightPass) {
  PanoRig rig;
  PanoPersonDeepDetTracker& t = rig.tracker;
  const cv::Mat frame(360, 720, CV_8UC3, cv::Scalar(50, 60, 70));
  t.target_box_ = {100, 100, 40, 80};
  const struct {
    int level;
    bool toggle;
    PanoPersonDeepDetTracker::DetChoseStategy strategy;
  } strategies[] = {{0, false, vxa::kNearestCenter}, {1, true, vxa::kNearestCenter},
                    {2, true, vxa::kNearestCenter},  {2, false, vxa::kClosestArea}};
  for (const auto& c : strategies) {
    t.lost_level_ = c.level;
    t.side_toggle_ = c.toggle;
    t.UpdateDetection(frame, false);
    EXPECT_EQ(t.det_strategy_, c.strategy) << c.level << " " << c.toggle;
  }
  t.lost_level_ = 0;
  t.side_toggle_ = false;
  rig.person->Push({PanoPerson({130, 100, 40, 80})});
  t.UpdateDetection(frame, false);
  ASSERT_EQ(t.detections_.size(), 1u);
  EXPECT_EQ(t.detections_[0].box, cv::Rect_<double>(130, 100, 40, 80));
  rig.person->status = 7;
  const std::string log = PanoLogOf([&] { t.UpdateDetection(frame, false); });
  rig.person->status = 0;
  EXPECT_NE(log.find("PanoPersonDeepDetTracker: person detection failed (7)."), std::string::npos) << log;

  const cv::Mat pano(1920, 3840, CV_8UC3, cv::Scalar(50, 60, 70));
  t.target_box_ = {1000, 800, 100, 200};
  t.lost_det_count_ = 30;
  ASSERT_EQ(t.PersonFocusRoiCreate(pano, t.target_box_, -1.0f, true), cv::Rect(90, 0, 1920, 1920));
  rig.person->script.clear();
  rig.light->script.clear();
  rig.light->Push({PanoPerson({500, 700, 100, 200})});
  const int light_calls = rig.light->calls;
  t.UpdateDetection(pano, false);
  EXPECT_EQ(rig.light->calls, light_calls + 1);
  EXPECT_EQ(t.detections_.size(), 1u);

  // Boxes near the target for the light pass: a detection whose share
  // inside the target is exactly the float threshold 0.1f (13421773 of
  // 2^27) is not near, one a little more inside is.
  t.lost_det_count_ = 0;
  t.overlap_boxes_.clear();
  const cv::Rect_<double> wide(0, 0, 8192, 16384);
  for (const auto& [left, near] : {std::pair<double, bool>(8192 - 13421773.0 / 16384, false), {7000, true}}) {
    t.target_box_ = {left, 0, 2000, 16384};
    t.detections_ = {PanoPerson(wide)};
    t.UpdateLightDetection(frame, false);
    EXPECT_EQ(t.nearby_boxes_.size(), near ? 1u : 0u) << left;
  }
}

TEST(PanoDetection, ZoomedPassOrdersCutsAndMergesLightDetections) {
  PanoRig rig;
  PanoPersonDeepDetTracker& t = rig.tracker;
  const cv::Mat frame(640, 1280, CV_8UC3, cv::Scalar(50, 60, 70));
  t.target_box_ = {600, 300, 40, 100};
  t.timestamp_ = 11500;
  t.last_confident_ts_ = 10000;  // 1500 into the zoom window: 1.75 times
  const cv::Rect focus = t.PersonFocusRoiCreate(frame, t.target_box_, 3.0f, false);
  ASSERT_FALSE(focus.empty());
  // Eight people and a car, in zoomed-image coordinates.
  std::vector<vxa::ObjectDetection> script;
  for (int i = 0; i < 8; ++i) script.push_back(PanoPerson({10.0 + 60 * i, 20, 40, 100}, 0.9f));
  vxa::ObjectDetection car = PanoPerson({100, 200, 40, 100}, 0.99f);
  car.label = "car";
  script.push_back(car);
  rig.person->Push(script);
  t.UpdateDetection(frame, false);
  const cv::Size zoomed = rig.person->last_input.size();
  EXPECT_NEAR(zoomed.width, focus.width * 1.75, 1.0);
  EXPECT_NEAR(zoomed.height, focus.height * 1.75, 1.0);
  EXPECT_EQ(zoomed, t.zoom_roi_.size());
  ASSERT_EQ(t.detections_.size(), 5u);
  // Nearest centres first, in frame coordinates.
  const cv::Point2d c(620, 350);
  double last = -1;
  for (const auto& d : t.detections_) {
    EXPECT_EQ(d.label, "person");
    EXPECT_GE(d.box.x, t.zoom_roi_.x);
    const cv::Point2d v(d.box.x + 20 - c.x, d.box.y + 50 - c.y);
    EXPECT_GE(v.dot(v), last);
    last = v.dot(v);
  }
  // The light detector ran on the focus region around the target.
  EXPECT_EQ(rig.light->calls, 1);
  EXPECT_EQ(rig.light->last_input.size(), t.light_roi_.size());

  // Outside the zoom window the whole frame; a light detection that
  // duplicates a person detection is not added twice.
  t.last_confident_ts_ = t.timestamp_;
  rig.person->script.clear();
  rig.person->Push({PanoPerson({600, 300, 40, 100})});
  t.nearby_boxes_.clear();
  // The light region: the target and its own detection lie inside the
  // focus square, which they therefore do not widen.
  const cv::Rect roi = t.PersonFocusRoiCreate(frame, t.target_box_, -1, true);
  rig.light->script.clear();
  rig.light->Push({PanoPerson({600.0 - roi.x + 2.0, 300.0 - roi.y, 40, 100}), PanoPerson({5, 5, 40, 100}, 0.95f)});
  t.UpdateDetection(frame, false);
  EXPECT_EQ(rig.person->last_input.size(), frame.size());
  EXPECT_EQ(t.detections_.size(), 2u);
}

// The installed trained person network on a wide 2:1 frame with two
// people: both found, the target's detection first.
TEST(PanoDetection, TrainedNetworkOnAWideFrame) {
  const std::string models = veyra_models_test::ModelsFolder();
  if (!dtrtest::Exists(models + "/bc1f83c5.mnn")) GTEST_SKIP() << "no installed person network in " << models;
  const PanoScene s = MakePanoScene(200, 1000);
  ASSERT_FALSE(s.frame.empty());
  PanoRig rig;
  rig.tracker.person_detector_ = rig.tracker.light_person_detector_ = OpenPersonNetwork(models);
  ASSERT_EQ(rig.tracker.person_detector_->IsOpen(), 0);
  rig.tracker.target_box_ = s.cameraman;
  const std::vector<vxa::ObjectDetection> all = rig.tracker.UpdateDetection(s.frame, true);
  ASSERT_GE(all.size(), 2u);
  bool astronaut = false;
  for (const auto& d : all) astronaut |= vxa::BoxUtil::IOU(d.box, s.astronaut) > 0.5;
  EXPECT_TRUE(astronaut);
  // Cut to one: the target's own detection is the one kept.
  rig.tracker.max_detections_ = 1;
  const std::vector<vxa::ObjectDetection> cut = rig.tracker.UpdateDetection(s.frame, false);
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_GT(vxa::BoxUtil::IOU(cut[0].box, s.cameraman), 0.5) << cut[0].box;
  EXPECT_FALSE(rig.tracker.overlap_boxes_.empty());

  // Unconfirmed for 1.1 s: the network sees only the zoomed region around
  // a small target, and its box comes back in frame coordinates.
  const PanoScene far = MakePanoScene(200, 1000, 0.28);
  rig.tracker.target_box_ = far.cameraman;
  // The light detector finds nothing: what is found is the zoomed pass's.
  rig.tracker.light_person_detector_ = rig.light;
  rig.tracker.timestamp_ = 1100;
  rig.tracker.last_confident_ts_ = 0;
  const std::vector<vxa::ObjectDetection> zoomed = rig.tracker.UpdateDetection(far.frame, false);
  const cv::Rect zoom = rig.tracker.zoom_roi_;
  EXPECT_LT(zoom.area(), s.frame.cols * s.frame.rows / 2);
  EXPECT_EQ(zoom & cv::Rect(far.cameraman), cv::Rect(far.cameraman));
  EXPECT_EQ(zoom & cv::Rect(far.astronaut), cv::Rect());
  ASSERT_GE(zoomed.size(), 1u);
  EXPECT_GT(vxa::BoxUtil::IOU(zoomed[0].box, far.cameraman), 0.5) << zoomed[0].box << " in " << zoom;
}

// ---- Ordering, normal tracker and occlusion list ----

TEST(PanoOrdering, NearDetectionsFirstThenTheStrategy) {
  PanoRig rig;
  PanoPersonDeepDetTracker& t = rig.tracker;
  t.target_box_ = {400, 100, 50, 100};
  const vxa::ObjectDetection close_big = PanoPerson({470, 100, 71, 141});  // twice the area, near
  const vxa::ObjectDetection far_same = PanoPerson({900, 100, 50, 100});
  const vxa::ObjectDetection far_big = PanoPerson({1200, 100, 200, 300});
  struct Case {
    int strategy;
    std::vector<double> xs;
  };
  const Case cases[] = {{2, {900}}, {1, {470}}, {0, {1200}}};
  for (const Case& c : cases) {
    std::vector<vxa::ObjectDetection> list{close_big, far_same, far_big};
    t.NormalUpdateDetection(list, static_cast<PanoPersonDeepDetTracker::DetChoseStategy>(c.strategy), 1);
    ASSERT_EQ(list.size(), 1u) << c.strategy;
    EXPECT_EQ(list[0].box.x, c.xs[0]) << c.strategy;
  }
  // At max_count the list is left in its order; near entries are all kept.
  std::vector<vxa::ObjectDetection> exact{far_big, far_same, close_big};
  t.NormalUpdateDetection(exact, vxa::kNearestCenter, 3);
  EXPECT_EQ(exact[0].box.x, 1200);
  std::vector<vxa::ObjectDetection> near(4, PanoPerson({410, 100, 50, 100}));
  // A 4x larger overlapping box counts as near; a 6x larger one does not.
  near[2] = PanoPerson({380, 60, 100, 200});
  t.NormalUpdateDetection(near, vxa::kNearestCenter, 3);
  EXPECT_EQ(near.size(), 4u);
  // Near entries beyond max_count leave no room for any other.
  std::vector<vxa::ObjectDetection> crowded = near;
  crowded.push_back(far_same);
  t.NormalUpdateDetection(crowded, vxa::kNearestCenter, 3);
  ASSERT_EQ(crowded.size(), 4u);
  for (const auto& d : crowded) EXPECT_NE(d.box.x, 900);
  // The same four seen by the light detector, in its region's coordinates.
  const cv::Mat wide(640, 1280, CV_8UC3, cv::Scalar(0));
  const cv::Rect roi = t.PersonFocusRoiCreate(wide, t.target_box_, -1, true);
  for (auto& d : near) d.box -= cv::Point_<double>(roi.x, roi.y);
  rig.light->Push(near);
  t.light_max_detections_ = 3;
  const std::vector<vxa::ObjectDetection> unstored = t.UpdateLightDetection(wide, false);
  EXPECT_EQ(unstored.size(), 4u);
  EXPECT_TRUE(t.detections_.empty());
  rig.light->Push(near);
  t.UpdateLightDetection(wide, true);
  EXPECT_EQ(t.detections_.size(), 3u);
  EXPECT_EQ(t.light_roi_, roi);
  // Six times the target's area is not near, however it overlaps.
  std::vector<vxa::ObjectDetection> six{PanoPerson({380, 50, 150, 200}), far_same};
  t.NormalUpdateDetection(six, vxa::kClosestArea, 1);
  EXPECT_EQ(six[0].box.x, 900);
  // Nor is a box inside the target of 0.15 of its area (IOU 0.15, ratio
  // 1 / 0.15 = 6.7).
  std::vector<vxa::ObjectDetection> small{PanoPerson({410, 120, 25, 30}), far_same};
  t.NormalUpdateDetection(small, vxa::kClosestArea, 1);
  ASSERT_EQ(small.size(), 1u);
  EXPECT_EQ(small[0].box.x, 900);

  // A light detector that fails is reported once and its (empty) list is
  // processed as usual; one that answers is not reported.
  rig.light->status = 5;
  std::vector<vxa::ObjectDetection> none;
  const std::string failed = PanoLogOf([&] { none = t.UpdateLightDetection(wide, false); });
  EXPECT_NE(failed.find("PanoPersonDeepDetTracker::Light Person Detect failed"), std::string::npos) << failed;
  EXPECT_TRUE(none.empty());
  rig.light->status = 0;
  rig.light->Push(near);
  std::vector<vxa::ObjectDetection> found;
  const std::string answered = PanoLogOf([&] { found = t.UpdateLightDetection(wide, false); });
  EXPECT_EQ(answered.find("Light Person Detect failed"), std::string::npos) << answered;
  EXPECT_EQ(found.size(), 4u);
}

// A proposal vouched for only by the single-target IOU tracker (as like the
// positives as to pass its bound, not enough for the appearance rule) is
// taken; after three such acceptances that tracker is stopped.
TEST(PanoNormalTracker, TheIouTrackerVouchesThreeTimesAtMost) {
  PanoRig rig;
  PanoPersonDeepDetTracker& t = rig.tracker;
  const cv::Mat frame(360, 640, CV_8UC3, cv::Scalar(0));
  // Every re-identification row of the stand-in model is along u; samples
  // at cosine distances 0.1 (positive) and 0.14 (negative) from it.
  const PanoDirections directions;
  const auto at = [&](double d) { return directions.At(d); };
  const cv::Rect_<double> box(200, 100, 40, 100);
  t.target_box_ = box;
  t.target_det_ = PanoPerson(box);
  t.status_ = 0;
  t.sot_ = std::make_shared<vxa::Tvk2SingleIouTracker>(0.5f, 5);
  t.sot_->Reset(box);
  for (int pass = 1; pass <= 4; ++pass) {
    SCOPED_TRACE(pass);
    t.frame_count_ += 1;
    t.timestamp_ += 33;
    // The accepted samples of the last pass are taken out again, so that
    // appearance stays undecided.
    t.pos_gallery_ = at(0.1);
    t.neg_gallery_ = at(0.14);
    std::vector<vxa::ObjectDetection> dets{PanoPerson(box + cv::Point_<double>(2.0 * pass, 0))};
    t.detections_ = dets;
    const int r = t.NormalDetTrackerUpdate(frame, dets, false);
    if (pass <= 3) {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(t.sot_->stopped_, 0);
      EXPECT_EQ(t.sot_count_, pass);
    } else {
      EXPECT_EQ(t.sot_->stopped_, 1);
    }
  }
}

// Appearance left undecided (positives at distance 0.1, negatives at 0.14:
// no appearance candidate), a detection overlapping the target: the
// position match accepts it on 29 passes in a row; from the 30th on the
// association falls back to overlap alone, which counts its matches and
// moves the box onto the detection without taking it as the target.
TEST(PanoNormalTracker, PositionMatchesInARowStopAtTheirLimit) {
  PanoRig rig;
  PanoPersonDeepDetTracker& t = rig.tracker;
  const cv::Mat frame(360, 640, CV_8UC3, cv::Scalar(0));
  const PanoDirections directions;
  const auto at = [&](double d) { return directions.At(d); };
  const cv::Rect_<double> box(200, 100, 40, 100);
  const cv::Rect_<double> near = box + cv::Point_<double>(2, 0);  // IOU 0.9
  t.target_box_ = box;
  t.target_det_ = PanoPerson(box);
  t.status_ = 0;
  t.solo_count_ = t.solo_step_ + 1;
  ASSERT_EQ(t.pos_match_limit_, 30);
  // positive: the distance of the positive samples; 0 makes the target
  // plainly recognised (an appearance candidate).
  const auto step = [&](double positive) {
    t.frame_count_ += 1;
    t.timestamp_ += 33;
    t.pos_gallery_ = at(positive);
    t.neg_gallery_ = at(0.14);
    std::vector<vxa::ObjectDetection> dets{PanoPerson(near)};
    t.detections_ = dets;
    return t.NormalDetTrackerUpdate(frame, dets, false);
  };
  for (int pass = 1; pass <= 32; ++pass) {
    SCOPED_TRACE(pass);
    ASSERT_EQ(step(0.1), 0);
    if (pass < 30) {
      EXPECT_EQ(t.match_count_, 0);
      EXPECT_EQ(t.target_box_, box);  // the target's own box matched best
    } else {
      EXPECT_EQ(t.match_count_, pass - 29);
      EXPECT_EQ(t.target_box_, near);
      EXPECT_EQ(t.target_det_.box, box);
    }
  }
  // A pass on which appearance decides starts the count again: the next
  // fallback comes on the 30th undecided pass after it.
  ASSERT_EQ(step(0.0), 0);
  EXPECT_EQ(t.match_count_, 0);
  EXPECT_EQ(t.target_det_.box, near);
  for (int pass = 1; pass <= 30; ++pass) {
    SCOPED_TRACE(pass);
    ASSERT_EQ(step(0.1), 0);
    EXPECT_EQ(t.match_count_, pass < 30 ? 0 : 1);
  }
}

// An acceptance feeds the galleries only when appearance decided it on a
// pass that is due for samples with the target clear of others (or when
// the IOU tracker vouched); a position match does not. A pass without a
// match counts towards the lost passes.
TEST(PanoNormalTracker, OnlyAppearanceMatchesOfAClearTargetFeedTheGalleries) {
  const PanoDirections directions;
  const auto at = [&](double d) { return directions.At(d); };
  const struct Case {
    const char* what;
    double positive;  // distance of the positive sample; 0 decides by appearance
    bool samples_due;
    bool clear;
    bool fed;
  } cases[] = {
      {"appearance, samples due, clear", 0.0, true, true, true},
      {"appearance, samples not due", 0.0, false, true, false},
      {"appearance, another person over the target", 0.0, true, false, false},
      {"position match", 0.1, true, true, false},
  };
  const cv::Mat frame(360, 640, CV_8UC3, cv::Scalar(0));
  const cv::Rect_<double> box(200, 100, 40, 100);
  const cv::Rect_<double> near = box + cv::Point_<double>(2, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PanoRig rig;
    PanoPersonDeepDetTracker& t = rig.tracker;
    PanoAim(t, box, 0);
    t.solo_count_ = t.solo_step_ + 1;
    t.occlusion_list_ = {{1, c.clear}};
    t.frame_count_ = 1;
    t.timestamp_ = 33;
    t.pos_gallery_ = at(c.positive);
    t.neg_gallery_ = at(0.14);
    std::vector<vxa::ObjectDetection> dets{PanoPerson(near)};
    t.detections_ = dets;
    ASSERT_EQ(t.NormalDetTrackerUpdate(frame, dets, c.samples_due), 0);
    EXPECT_EQ(t.pos_match_count_, c.positive > 0 ? 1 : 0);
    EXPECT_EQ(t.pos_gallery_.rows > 1, c.fed) << t.pos_gallery_.rows;
    EXPECT_EQ(t.lost_det_count_, 0);
  }
  // Nothing like the target: not matched, and counted.
  PanoRig rig;
  PanoPersonDeepDetTracker& t = rig.tracker;
  PanoAim(t, box, 0);
  t.pos_gallery_ = at(0.6);
  t.neg_gallery_ = at(0.0);
  for (int pass = 1; pass <= 2; ++pass) {
    std::vector<vxa::ObjectDetection> dets{PanoPerson(box + cv::Point_<double>(300, 0))};
    t.detections_ = dets;
    EXPECT_EQ(t.NormalDetTrackerUpdate(frame, dets, true), 1);
    EXPECT_EQ(t.lost_det_count_, pass);
  }
  // A target box without area has no feature to compare: a pass without a
  // match as well.
  t.target_box_.width = 0;
  std::vector<vxa::ObjectDetection> dets{PanoPerson(box)};
  t.detections_ = dets;
  EXPECT_EQ(t.NormalDetTrackerUpdate(frame, dets, true), 1);
  EXPECT_EQ(t.lost_det_count_, 3);
}

// Among equally good appearance candidates the last one is taken; while
// the target is confident those overlapping its box come first, after a
// miss any candidate in reach may win. Either acceptance makes the status
// confident, as does an acceptance by overlap alone.
TEST(PanoNormalTracker, OverlappingCandidatesWinOnlyWhileConfident) {
  const PanoDirections directions;
  const auto at = [&](double d) { return directions.At(d); };
  const cv::Mat frame(360, 640, CV_8UC3, cv::Scalar(0));
  const cv::Rect_<double> box(200, 100, 40, 100);
  const cv::Rect_<double> near = box + cv::Point_<double>(2, 0);
  // No overlap with the target, inside three target widths of it.
  const cv::Rect_<double> aside = box + cv::Point_<double>(100, 0);
  for (int status : {0, 1}) {
    SCOPED_TRACE(status);
    PanoRig rig;
    PanoPersonDeepDetTracker& t = rig.tracker;
    PanoAim(t, box, status);
    t.frame_count_ = 1;
    t.timestamp_ = 33;
    t.early_phase_ = false;
    t.match_count_ = 5;
    // Every proposal's feature is u: all are equally like the positive.
    t.pos_gallery_ = at(0.0);
    std::vector<vxa::ObjectDetection> dets{PanoPerson(near), PanoPerson(aside)};
    t.detections_ = dets;
    ASSERT_EQ(t.NormalDetTrackerUpdate(frame, dets, false), 0);
    EXPECT_EQ(t.target_box_, status == 0 ? near : aside);
    EXPECT_EQ(t.status_, 0);
    // The acceptance re-arms acceptance by overlap alone.
    EXPECT_TRUE(t.early_phase_);
    EXPECT_EQ(t.match_count_, 0);
  }
  // Undecided appearance and the position matches spent: a missed target
  // taken by overlap alone is confident again.
  PanoRig rig;
  PanoPersonDeepDetTracker& t = rig.tracker;
  PanoAim(t, box, 1);
  t.solo_count_ = t.solo_step_ + 1;
  t.pos_match_count_ = t.pos_match_limit_ - 1;
  t.early_phase_ = true;
  t.pos_gallery_ = at(0.1);
  t.neg_gallery_ = at(0.14);
  std::vector<vxa::ObjectDetection> dets{PanoPerson(near)};
  t.detections_ = dets;
  ASSERT_EQ(t.NormalDetTrackerUpdate(frame, dets, false), 0);
  EXPECT_EQ(t.match_count_, 1);
  EXPECT_EQ(t.target_box_, near);
  EXPECT_EQ(t.target_det_.box, box);
  EXPECT_EQ(t.status_, 0);
}

TEST(PanoNormalTracker, StartsStepsAndStops) {
  PanoRig rig;
  PanoPersonDeepDetTracker& t = rig.tracker;
  const cv::Mat frame(360, 640, CV_8UC3, cv::Scalar(0));
  t.target_box_ = {100, 100, 40, 100};
  t.target_det_ = PanoPerson(t.target_box_, 0.8f);
  t.status_ = 0;
  t.InitNormalTracker(frame);
  EXPECT_EQ(rig.algorithm->inits, 1);
  EXPECT_TRUE(t.normal_tracker_active_ && t.normal_tracker_fresh_);
  // Fresh: no step in the frame it started.
  t.UpdateNormalTracker(frame);
  EXPECT_EQ(rig.algorithm->updates, 0);
  t.target_det_.score = 0.2f;
  t.InitNormalTracker(frame);
  EXPECT_FALSE(t.normal_tracker_fresh_);
  rig.algorithm->next_score = -0.5f;
  for (int i = 0; i < 2; ++i) t.UpdateNormalTracker(frame);
  EXPECT_TRUE(t.normal_tracker_active_);
  rig.algorithm->next_score = 0.9f;
  t.UpdateNormalTracker(frame);
  rig.algorithm->next_score = -0.5f;
  t.UpdateNormalTracker(frame);
  // Three low steps, not in a row: stopped, the last box still taken.
  EXPECT_FALSE(t.normal_tracker_active_);
  EXPECT_DOUBLE_EQ(t.target_box_.x, 116);
  EXPECT_EQ(t.target_det_.box, t.target_box_);

  // A failing start changes nothing; a failing step stops it.
  t.target_det_.score = 0.8f;
  rig.algorithm->init_result = 3;
  const std::string log = PanoLogOf([&] { t.InitNormalTracker(frame); });
  EXPECT_NE(log.find("PanoPersonDeepDetTracker: failed to init tracker algorithm."), std::string::npos);
  EXPECT_FALSE(t.normal_tracker_active_);
  rig.algorithm->init_result = 0;
  t.InitNormalTracker(frame);
  t.normal_tracker_fresh_ = false;
  // Another person covering the target stops it before a step.
  t.target_det_.tag = 0;
  vxa::ObjectDetection cover = PanoPerson({t.target_box_.x - 20, t.target_box_.y - 20, 80, 240});
  cover.tag = 1;
  t.detections_ = {cover};
  const int before = rig.algorithm->updates;
  t.UpdateNormalTracker(frame);
  EXPECT_FALSE(t.normal_tracker_active_);
  EXPECT_EQ(rig.algorithm->updates, before);
  // A step the algorithm fails stops it, with its error line.
  t.detections_.clear();
  t.normal_tracker_active_ = true;
  rig.algorithm->update_result = 2;
  const std::string failed = PanoLogOf([&] { t.UpdateNormalTracker(frame); });
  EXPECT_FALSE(t.normal_tracker_active_);
  EXPECT_NE(failed.find("PanoPersonDeepDetTracker: failed to update tracker algorithm."), std::string::npos) << failed;
  // While the target is being recovered (status 1) no start is made and
  // the target's score drops to the detection threshold.
  rig.algorithm->update_result = 0;
  t.status_ = 1;
  t.target_det_.score = 0.8f;
  const int inits = rig.algorithm->inits;
  t.InitNormalTracker(frame);
  EXPECT_EQ(rig.algorithm->inits, inits);
  EXPECT_FLOAT_EQ(t.target_det_.score, t.det_score_threshold_);
  EXPECT_FALSE(t.normal_tracker_fresh_);
}

TEST(PanoOcclusion, ListKeepsThreeRecentChecks) {
  PanoRig rig;
  PanoPersonDeepDetTracker& t = rig.tracker;
  t.target_box_ = {100, 100, 50, 100};
  t.status_ = 0;
  t.detections_ = {PanoPerson(t.target_box_)};
  for (int f = 1; f <= 4; ++f) {
    t.frame_count_ = f;
    t.TrackOcclusionListUpate();
  }
  ASSERT_EQ(t.occlusion_list_.size(), 3u);
  EXPECT_EQ(t.occlusion_list_.front().frame, 2);
  EXPECT_TRUE(t.never_occluded_);
  // A second person over the target.
  t.detections_.push_back(PanoPerson({110, 100, 50, 100}));
  t.frame_count_ = 5;
  t.TrackOcclusionListUpate();
  EXPECT_FALSE(t.occlusion_list_.back().clear);
  EXPECT_FALSE(t.never_occluded_);
  // A check 31 frames after the newest empties the list first.
  t.frame_count_ = 36;
  t.detections_.pop_back();
  t.TrackOcclusionListUpate();
  ASSERT_EQ(t.occlusion_list_.size(), 1u);
  EXPECT_TRUE(t.occlusion_list_[0].clear);
  t.status_ = 1;
  t.TrackOcclusionListUpate();
  EXPECT_EQ(t.occlusion_list_.size(), 1u);
  // 14 frames after the newest check (36): kept.
  t.status_ = 0;
  t.frame_count_ = 50;
  t.TrackOcclusionListUpate();
  EXPECT_EQ(t.occlusion_list_.size(), 2u);
}

// ---- Start and the track-id history ----

TEST(PanoInit, RefusesAndStarts) {
  PanoRig rig;
  ASSERT_EQ(rig.result, 0);
  PanoPersonDeepDetTracker& t = rig.tracker;
  const cv::Mat frame(360, 720, CV_8UC3, cv::Scalar(40, 80, 120));
  struct Case {
    cv::Mat image;
    cv::Rect_<double> box;
    const char* label;
    int result;
    const char* message;
  };
  const Case cases[] = {
      {frame, {100, 100, 50, 100}, "car", 1, nullptr},
      {cv::Mat(), {100, 100, 50, 100}, "person", 1, "PanoPersonDeepDetTracker: init is failed."},
      {cv::Mat(360, 0, CV_8UC3), {100, 100, 50, 100}, "person", 1, "PanoPersonDeepDetTracker: init is failed."},
      {frame, {100, 100, 5.0, 100}, "person", 1, "PanoPersonDeepDetTracker: target Bbox is too small."},
      {frame, {100, 100, 100, 5.0}, "person", 1, "PanoPersonDeepDetTracker: target Bbox is too small."},
      {frame, {100, 100, 5.1, 5.1}, "person", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    int r = -1;
    const std::string log = PanoLogOf([&] { r = t.Init(c.image, 7, c.box, c.label); });
    EXPECT_EQ(r, c.result);
    if (c.message) {
      EXPECT_NE(log.find(c.message), std::string::npos) << log;
    } else if (c.result == 1) {
      EXPECT_EQ(log, "");
    }
  }

  // A frame of a single column or row is still a frame.
  for (const cv::Mat& thin : {cv::Mat(360, 1, CV_8UC3, cv::Scalar(40, 80, 120)),
                              cv::Mat(1, 720, CV_8UC3, cv::Scalar(40, 80, 120))}) {
    SCOPED_TRACE(thin.size());
    const std::string log = PanoLogOf([&] { t.Init(thin, 7, {0, 0, 50, 100}, "person"); });
    EXPECT_EQ(log.find("PanoPersonDeepDetTracker: init is failed."), std::string::npos) << log;
  }
  // Without its re-identification, or either IOU tracker, the tracker
  // cannot describe or follow the target.
  for (int missing = 0; missing < 3; ++missing) {
    SCOPED_TRACE(missing);
    PanoRig rig_without;
    ASSERT_EQ(rig_without.result, 0);
    PanoPersonDeepDetTracker& w = rig_without.tracker;
    if (missing == 0) w.reid_.reset();
    if (missing == 1) w.sot_.reset();
    if (missing == 2) w.mot_.reset();
    int r = 0;
    const std::string log = PanoLogOf([&] { r = w.Init(frame, 7, {100, 100, 50, 100}, "person"); });
    EXPECT_EQ(r, 1);
    EXPECT_NE(log.find("PanoPersonDeepDetTracker: init is failed."), std::string::npos) << log;
  }

  // A start among two other people: the target's own detection a
  // positive, the others negatives, the IOU tracker seeded.
  const cv::Rect_<double> target(300, 100, 50, 120);
  rig.person->script.clear();
  rig.person->Push({PanoPerson({302, 101, 50, 118}), PanoPerson({100, 100, 50, 120}), PanoPerson({500, 90, 55, 130})});
  t.other_pos_gallery_ = cv::Mat(2, 8, CV_32F, cv::Scalar(1));
  t.switch_count_ = 4;
  t.iou_track_frames_ = 7;
  t.other_track_checks_ = 15;
  t.track_id_manager_.UpdateTrackId(4, 0);
  ASSERT_EQ(t.Init(frame, 1000, target, "person"), 0);
  EXPECT_EQ(t.iou_track_frames_, 0);
  EXPECT_EQ(t.other_track_checks_, 0);
  EXPECT_EQ(t.pos_gallery_.rows, 2);
  EXPECT_EQ(t.neg_gallery_.rows, 2);
  EXPECT_EQ(t.init_neg_gallery_.data, t.neg_gallery_.data);
  EXPECT_TRUE(t.other_pos_gallery_.empty());
  EXPECT_EQ(t.switch_count_, 0);
  EXPECT_TRUE(t.track_id_manager_.records_.empty());
  EXPECT_EQ(t.last_confident_ts_, 1000);
  EXPECT_EQ(t.last_toggle_ts_, 1000);
  ASSERT_EQ(t.sot_->history_.size(), 1u);
  EXPECT_EQ(t.sot_->init_box_, target);
  EXPECT_TRUE(t.kalman_started_);
  EXPECT_NEAR(t.GetTargetPosition().x, target.x, 1e-3);
  EXPECT_EQ(rig.algorithm->init_box, target);
  EXPECT_TRUE(t.normal_tracker_active_ && t.normal_tracker_fresh_);

  // Without the person tracks a new start keeps the other galleries. A
  // start toggles the search side every half second whatever period the
  // configuration gave.
  Config no_mot = PanoRig::Fresh();
  no_mot.use_person_mot = false;
  no_mot.side_toggle_period_ms = 2000;
  PanoRig keep(no_mot);
  ASSERT_EQ(keep.result, 0);
  keep.tracker.other_pos_gallery_ = cv::Mat(2, 8, CV_32F, cv::Scalar(1));
  ASSERT_EQ(keep.tracker.Init(frame, 0, target, "person"), 0);
  EXPECT_EQ(keep.tracker.other_pos_gallery_.rows, 2);
  EXPECT_EQ(keep.tracker.side_toggle_period_ms_, 500);

  // Without the Kalman filter a start leaves the reported box alone: a new
  // tracker reports nothing until its first frame, and a new start keeps
  // reporting the previous target's box until then.
  Config no_kalman = PanoRig::Fresh();
  no_kalman.use_kalman = false;
  PanoRig plain(no_kalman);
  ASSERT_EQ(plain.tracker.Init(frame, 0, target, "person"), 0);
  EXPECT_EQ(plain.tracker.GetTargetPosition(), cv::Rect_<double>());
  ASSERT_EQ(plain.tracker.Update(frame, 33, target), 0);
  const cv::Rect_<double> first_run = plain.tracker.GetTargetPosition();
  EXPECT_EQ(first_run, plain.tracker.target_box_);
  const cv::Rect_<double> other(100, 100, 50, 120);
  ASSERT_EQ(plain.tracker.Init(frame, 40, other, "person"), 0);
  EXPECT_EQ(plain.tracker.GetTargetPosition(), first_run);

  // A normal tracker that refuses to start fails the start, logged.
  rig.algorithm->init_result = 7;
  int r = 0;
  const std::string log = PanoLogOf([&] { r = t.Init(frame, 2000, target, "person"); });
  EXPECT_EQ(r, 1);
  EXPECT_NE(log.find("PanoPersonDeepDetTracker: init normal tracker failed!."), std::string::npos) << log;
}

// A start measures the zoom schedule from its own timestamp: a restart on
// an earlier frame than the last one tracked (a rewound recording) still
// detects on the whole first frame, as a start 1.5 s into the zoom period
// of the previous run would not.
TEST(PanoInit, ARestartOnAnEarlierFrameDetectsOnTheWholeFrame) {
  PanoRig rig;
  ASSERT_EQ(rig.result, 0);
  PanoPersonDeepDetTracker& t = rig.tracker;
  const cv::Mat frame(360, 720, CV_8UC3, cv::Scalar(40, 80, 120));
  const cv::Rect_<double> target(300, 100, 50, 120);
  rig.person->Push({PanoPerson({302, 101, 50, 118})});
  ASSERT_EQ(t.Init(frame, 0, target, "person"), 0);
  t.Update(frame, 5000, target);
  const int calls = rig.person->calls;
  ASSERT_EQ(t.Init(frame, 3500, target, "person"), 0);
  ASSERT_GT(rig.person->calls, calls);
  EXPECT_EQ(rig.person->last_input.size(), frame.size());
  EXPECT_EQ(t.timestamp_, 3500);
}

TEST(PanoInit, TrackIdHistoryKeepsTwoRecordsAndEveryScore) {
  PanoPersonDeepDetTracker::TrackIdManager m;
  m.UpdateReIDScore({1, 1, 1, 1});
  EXPECT_TRUE(m.records_.empty());
  m.SetStep(3);
  for (int id : {4, 7, 9}) m.UpdateTrackId(id, id * 33);
  ASSERT_EQ(m.records_.size(), 2u);
  EXPECT_EQ(m.records_[0].track_id, 7);
  EXPECT_EQ(m.records_[1].track_id, 9);
  m.UpdateTrackId(9, 500);
  EXPECT_EQ(m.records_[1].frames, 6);
  EXPECT_EQ(m.records_[1].timestamp, 500);
  for (int i = 0; i < 5000; ++i) m.UpdateReIDScore({-1, -1, -1, -1});
  EXPECT_EQ(m.records_[1].reid_scores.size(), 5000u);
  EXPECT_TRUE(m.records_[0].reid_scores.empty());
}

// ---- Proposal scores and association checks ----

// Random unit rows of a fixed seed.
cv::Mat PanoUnitRows(cv::RNG& rng, int rows, int cols = 16) {
  cv::Mat m(rows, cols, CV_32F);
  rng.fill(m, cv::RNG::NORMAL, 0.0, 1.0);
  for (int r = 0; r < rows; ++r) m.row(r) /= cv::norm(m.row(r));
  return m;
}

// The tracker's four scores of every proposal, judged against numpy's on
// galleries of random rows: proposals equal to a sample, near one, far from
// all, and one without a feature (all zeros).
// A feature row of another width than the first, or not of floats, takes no
// part: its proposal scores as one without a feature, the others as before.
TEST(PanoScores, RowsOfAnotherWidthOrTypeScoreAsWithoutAFeature) {
  PanoRig rig;
  PanoPersonDeepDetTracker& t = rig.tracker;
  t.pos_gallery_ = (cv::Mat_<float>(2, 4) << 1, 0, 0, 0, 0, 1, 0, 0);
  t.neg_gallery_ = (cv::Mat_<float>(1, 4) << 0, 0, 1, 0);
  std::vector<vxa::TrackDetectionFeat> plain{PanoFeat({0, 0, 40, 80}), PanoFeat({50, 0, 40, 80}),
                                             PanoFeat({100, 0, 40, 80})};
  plain[0].feature = (cv::Mat_<float>(1, 4) << 0.8f, 0.6f, 0, 0);
  plain[1].feature = cv::Mat();
  plain[2].feature = (cv::Mat_<float>(1, 4) << 0, 0.6f, 0.8f, 0);
  std::vector<PanoPersonDeepDetTracker::ProposalScore> want;
  t.GetProposalScore(cv::Mat(), plain, want);
  ASSERT_EQ(want.size(), 3u);
  ASSERT_GT(want[0].pos_score, 0.0f);
  const cv::Mat odd[] = {cv::Mat(1, 3, CV_32F, cv::Scalar(0.5)), cv::Mat(1, 4, CV_64F, cv::Scalar(0.5))};
  for (const cv::Mat& f : odd) {
    SCOPED_TRACE(f.type());
    std::vector<vxa::TrackDetectionFeat> feats = plain;
    feats[1].feature = f;
    std::vector<PanoPersonDeepDetTracker::ProposalScore> got;
    t.GetProposalScore(cv::Mat(), feats, got);
    ASSERT_EQ(got.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(got[i].pos_score, want[i].pos_score) << i;
      EXPECT_EQ(got[i].neg_score, want[i].neg_score) << i;
      EXPECT_EQ(got[i].conf_diff, want[i].conf_diff) << i;
      EXPECT_EQ(got[i].dist_ratio, want[i].dist_ratio) << i;
    }
  }
}

TEST(PanoScores, ProposalScoresMatchNumpy) {
  struct Case {
    const char* what;
    int conf, pos, init_neg, neg;
  };
  const Case cases[] = {
      {"all galleries", 4, 9, 2, 7},
      {"no confident samples", 0, 6, 0, 3},
      {"no negatives", 3, 3, 0, 0},
      {"fewer positives than top k", 1, 1, 1, 1},
      {"empty galleries", 0, 0, 0, 0},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cv::RNG rng(1234 + run);
    PanoRig rig;
    PanoPersonDeepDetTracker& t = rig.tracker;
    t.conf_gallery_ = c.conf ? PanoUnitRows(rng, c.conf) : cv::Mat();
    t.pos_gallery_ = c.pos ? PanoUnitRows(rng, c.pos) : cv::Mat();
    t.init_neg_gallery_ = c.init_neg ? PanoUnitRows(rng, c.init_neg) : cv::Mat();
    t.neg_gallery_ = c.neg ? PanoUnitRows(rng, c.neg) : cv::Mat();
    std::vector<vxa::TrackDetectionFeat> feats;
    cv::Mat q = PanoUnitRows(rng, 5);
    if (c.pos) t.pos_gallery_.row(0).copyTo(q.row(0));
    if (c.neg) {
      cv::Mat blend = 0.9 * t.neg_gallery_.row(c.neg - 1) + 0.1 * q.row(1);
      blend /= cv::norm(blend);
      blend.copyTo(q.row(1));
    }
    if (c.pos > 1) {
      cv::Mat blend = 0.95 * t.pos_gallery_.row(1) + 0.05 * q.row(2);
      blend /= cv::norm(blend);
      blend.copyTo(q.row(2));
    }
    for (int i = 0; i < q.rows; ++i) {
      feats.push_back(PanoFeat({10.0 * i, 10, 40, 80}));
      feats.back().feature = q.row(i).clone();
    }
    feats.insert(feats.begin() + 3, PanoFeat({300, 10, 40, 80}));
    feats[3].feature = cv::Mat();
    std::vector<PanoPersonDeepDetTracker::ProposalScore> scores(1);
    t.GetProposalScore(cv::Mat(), feats, scores);
    ASSERT_EQ(scores.size(), feats.size() + 1);  // appended

    const std::string dir = PanoReidDir() + "/scores" + std::to_string(run++);
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    std::ostringstream shapes;
    auto put = [&](const char* name, const cv::Mat& m) {
      std::ofstream f(dir + "/" + name + ".f32", std::ios::binary);
      if (!m.empty()) f.write(reinterpret_cast<const char*>(m.data), static_cast<std::streamsize>(m.total() * 4));
      shapes << (shapes.tellp() > 0 ? "," : "") << "\"" << name << "\":[" << m.rows << ",16]";
    };
    put("q", q);
    put("conf", t.conf_gallery_);
    put("pos", t.pos_gallery_);
    put("initneg", t.init_neg_gallery_);
    put("neg", t.neg_gallery_);
    std::ofstream(dir + "/args.json") << "{\"shapes\":{" << shapes.str() << "},\"top_k\":5,\"conf_k\":10,\"cap\":0.45}";
    const std::string cmd = VEYRA_PYTHON " '" + std::string(VEYRA_PANO_TEST_DIR) + "/pano_scores_oracle.py' '" +
                            dir + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(dir + "/scores.f64", std::ios::binary);
    std::vector<double> expected(static_cast<size_t>(q.rows) * 4);
    in.read(reinterpret_cast<char*>(expected.data()), static_cast<std::streamsize>(expected.size() * sizeof(double)));
    ASSERT_TRUE(in);
    for (int i = 0; i < q.rows; ++i) {
      const auto& s = scores[static_cast<size_t>(i < 3 ? i + 1 : i + 2)];
      const double* e = &expected[static_cast<size_t>(i) * 4];
      EXPECT_NEAR(s.pos_score, e[0], 1e-5) << "query " << i;
      EXPECT_NEAR(s.neg_score, e[1], 1e-5) << "query " << i;
      EXPECT_NEAR(s.conf_diff, e[2], 1e-4) << "query " << i;
      EXPECT_NEAR(s.dist_ratio, e[3], 1e-4 * std::max(1.0, e[3])) << "query " << i;
    }
    const auto& none = scores[4];
    EXPECT_EQ(none.pos_score, 0.0f);
    EXPECT_EQ(none.conf_diff, 0.0f);
    EXPECT_EQ(none.dist_ratio, 0.0f);
    if (c.pos == 0) {
      for (const auto& s : scores) EXPECT_EQ(s.pos_score, 0.0f);
    }
  }
}

TEST(PanoChecks, ProposalSpaceGrowsFromThreeWidthsToTheFrame) {
  struct Case {
    const char* what;
    cv::Size frame;
    double proposal_x;
    int64_t since_confident;
    bool space_check;
    bool expected;
  };
  // Target 40 wide at x 100; centres 40 apart per 40 pixels of x.
  const Case cases[] = {
      {"overlapping", {1280, 640}, 130, 1, true, true},
      {"just inside three widths at 1 ms", {1280, 640}, 100 + 119, 1, true, true},
      {"beyond three widths at 1 ms", {1280, 640}, 100 + 125, 1, true, false},
      {"far at half the ramp", {1280, 640}, 100 + 700, 1500, true, true},
      {"farther than half the ramp allows", {1280, 640}, 100 + 850, 1500, true, false},
      {"anywhere after the ramp", {1280, 640}, 1230, 3000, true, true},
      {"exactly three widths at the last confident frame", {1280, 640}, 100 + 120, 0, true, true},
      {"frame diagonal within three widths", {100, 60}, 1000, 1, true, true},
      // 72 x 96: a diagonal of exactly 120.
      {"frame diagonal of exactly three widths", {72, 96}, 1000, 1, true, true},
      {"check switched off", {1280, 640}, 1230, 1, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Config config = PanoRig::Fresh();
    config.use_space_check = c.space_check;
    PanoRig rig(config);
    ASSERT_EQ(rig.result, 0);
    rig.tracker.last_confident_ts_ = 10000;
    rig.tracker.timestamp_ = 10000 + c.since_confident;
    EXPECT_EQ(rig.tracker.CheckProposalSpace(c.frame, PanoPerson({c.proposal_x, 100, 40, 100}),
                                             PanoPerson({100, 100, 40, 100})),
              c.expected);
  }
}

TEST(PanoChecks, AssociationChecks) {
  PanoRig rig;
  PanoPersonDeepDetTracker& t = rig.tracker;
  using Score = PanoPersonDeepDetTracker::ProposalScore;
  t.target_box_ = {100, 100, 50, 100};

  // Only the target's own box: nothing to associate, out untouched.
  vxa::ObjectDetection out = PanoPerson({1, 2, 3, 4}, 0.1f);
  EXPECT_FALSE(t.GoodIouAssociate({PanoFeat(t.target_box_)}, {Score{0.9f, 0, 3, 3}}, out, 0.3f));
  EXPECT_EQ(out.box, cv::Rect_<double>(1, 2, 3, 4));
  // A near detection of IOU 0.6: refused while the target has not been
  // alone for long, and with a crowd around it the high threshold applies.
  std::vector<vxa::TrackDetectionFeat> feats{PanoFeat(t.target_box_), PanoFeat({500, 100, 50, 100}),
                                             PanoFeat({112.5, 100, 50, 100})};
  feats[2].detection.score = 0.8f;
  const std::vector<Score> scores{{0.9f, 0, 3, 3}, {0.9f, 0, 3, 3}, {0.7f, 0.2f, 3, 3}};
  t.occlusion_list_ = {{1, true}};
  t.nearby_person_count_ = 1;
  t.solo_count_ = 90;
  EXPECT_FALSE(t.GoodIouAssociate(feats, scores, out, 0.3f));
  EXPECT_EQ(out.box, feats[2].detection.box);
  t.solo_count_ = 91;
  EXPECT_TRUE(t.GoodIouAssociate(feats, scores, out, 0.3f));
  EXPECT_FALSE(t.GoodIouAssociate(feats, scores, out, 0.7f));
  // Its likeness to the negatives as high as to the positives: refused.
  const std::vector<Score> tied{{0.9f, 0, 3, 3}, {0.9f, 0, 3, 3}, {0.7f, 0.7f, 3, 3}};
  EXPECT_FALSE(t.GoodIouAssociate(feats, tied, out, 0.3f));
  t.nearby_person_count_ = 2;
  EXPECT_FALSE(t.GoodIouAssociate(feats, scores, out, 0.3f));
  // The first proposal after the target's own box overlapping it as much as
  // a later one (IOU 0.6 both): the first is taken, with its own scores.
  t.nearby_person_count_ = 1;
  std::vector<vxa::TrackDetectionFeat> pair{PanoFeat(t.target_box_), PanoFeat({112.5, 100, 50, 100}),
                                            PanoFeat({87.5, 100, 50, 100})};
  pair[1].detection.score = pair[2].detection.score = 0.8f;
  EXPECT_TRUE(t.GoodIouAssociate(pair, {{0.1f, 0, 3, 3}, {0.7f, 0.2f, 3, 3}, {0.1f, 0.2f, 3, 3}}, out, 0.3f));
  EXPECT_EQ(out.box, pair[1].detection.box);
  EXPECT_FALSE(t.GoodIouAssociate(pair, {{0.9f, 0, 3, 3}, {0.1f, 0.2f, 3, 3}, {0.7f, 0.2f, 3, 3}}, out, 0.3f));
  EXPECT_EQ(out.box, pair[1].detection.box);
  // One proposal beside the target's own box is enough.
  out = PanoPerson({1, 2, 3, 4}, 0.1f);
  EXPECT_TRUE(t.GoodIouAssociate({pair[0], pair[1]}, {{0.1f, 0, 3, 3}, {0.7f, 0.2f, 3, 3}}, out, 0.3f));
  EXPECT_EQ(out.box, pair[1].detection.box);

  // Equal fused values: the lower index wins.
  int index = 7;
  std::vector<vxa::ObjectDetection> dets{PanoPerson(t.target_box_), PanoPerson({500, 100, 50, 100}),
                                         PanoPerson({700, 100, 50, 100})};
  EXPECT_TRUE(t.GoodPosMatchStatus(dets, {{0.5f, 0, 0, 0}, {0.9f, 0, 0, 0}, {0.9f, 0, 0, 0}}, index));
  EXPECT_EQ(index, 1);
  // The target's own box wins with its IOU of 1.
  EXPECT_TRUE(t.GoodPosMatchStatus(dets, {{0.7f, 0, 0, 0}, {0.8f, 0, 0, 0}, {0.6f, 0, 0, 0}}, index));
  EXPECT_EQ(index, 0);
  // Long lost: the overlap no longer counts.
  t.lost_det_count_ = t.lost_det_limit_;
  EXPECT_FALSE(t.GoodPosMatchStatus(dets, {{0.7f, 0, 0, 0}, {0.6f, 0, 0, 0}, {0.6f, 0, 0, 0}}, index));
  EXPECT_EQ(index, -1);
  EXPECT_FALSE(t.GoodPosMatchStatus(dets, {{0.9f, 0.95f, 0, 0}, {0.6f, 0, 0, 0}, {0.6f, 0, 0, 0}}, index));

  // The single-target IOU tracker's box picks the proposal.
  auto sot = std::make_shared<vxa::Tvk2SingleIouTracker>(0.5f, 5);
  sot->Reset({500, 100, 50, 100});
  sot->Update({PanoPerson({502, 100, 50, 100})}, 1);
  feats[1].detection.score = 0.9f;
  EXPECT_TRUE(t.GoodSpaceSotStatus(sot, feats, {{0, 0, 0, 0}, {0.6f, 0.2f, 0, 0}, {0, 0, 0, 0}}, index, true));
  EXPECT_EQ(index, 1);
  EXPECT_FALSE(t.GoodSpaceSotStatus(sot, feats, {{0, 0, 0, 0}, {0.5f, 0.2f, 0, 0}, {0, 0, 0, 0}}, index, true));
  EXPECT_EQ(index, 1);
  // At the bound of 0.525 itself: not vouched for.
  EXPECT_FALSE(t.GoodSpaceSotStatus(sot, feats, {{0, 0, 0, 0}, {0.525f, 0.2f, 0, 0}, {0, 0, 0, 0}}, index, true));
  // Only as like the negatives as the positives: not vouched for.
  EXPECT_FALSE(t.GoodSpaceSotStatus(sot, feats, {{0, 0, 0, 0}, {0.6f, 0.6f, 0, 0}, {0, 0, 0, 0}}, index, true));
  EXPECT_EQ(index, 1);
  // A detection score at the floor of 0.3 still counts; below it not.
  feats[1].detection.score = 0.3f;
  EXPECT_TRUE(t.GoodSpaceSotStatus(sot, feats, {{0, 0, 0, 0}, {0.6f, 0.2f, 0, 0}, {0, 0, 0, 0}}, index, true));
  feats[1].detection.score = 0.2f;
  EXPECT_FALSE(t.GoodSpaceSotStatus(sot, feats, {{0, 0, 0, 0}, {0.6f, 0.2f, 0, 0}, {0, 0, 0, 0}}, index, true));
  EXPECT_EQ(index, -1);
  // The target's own box (index 0) may be the one vouched for.
  auto own = std::make_shared<vxa::Tvk2SingleIouTracker>(0.5f, 5);
  own->Reset(t.target_box_);
  own->Update({PanoPerson(t.target_box_ + cv::Point_<double>(1, 0))}, 1);
  feats[0].detection.score = 0.9f;
  EXPECT_TRUE(t.GoodSpaceSotStatus(own, feats, {{0.6f, 0.2f, 0, 0}, {0.6f, 0.2f, 0, 0}, {0, 0, 0, 0}}, index, true));
  EXPECT_EQ(index, 0);
  sot->Update({}, 2);  // no match in this pass
  feats[1].detection.score = 0.9f;
  index = 7;
  EXPECT_FALSE(t.GoodSpaceSotStatus(sot, feats, {{0, 0, 0, 0}, {0.6f, 0.2f, 0, 0}, {0, 0, 0, 0}}, index, true));
  EXPECT_EQ(index, -1);
}

TEST(PanoChecks, ConfusionAndIouPhaseSamples) {
  PanoRig rig;
  PanoPersonDeepDetTracker& t = rig.tracker;
  cv::RNG rng(7);
  t.pos_gallery_ = PanoUnitRows(rng, 20);
  vxa::TrackDetectionFeat f = PanoFeat({0, 0, 10, 10});
  // Close to 7 of 20 positives (ratio 0.35 > 0.3), then to 6 (0.3).
  for (int close : {7, 6}) {
    cv::Mat g = PanoUnitRows(rng, 20);
    cv::Mat base = PanoUnitRows(rng, 1);
    for (int r = 0; r < close; ++r) base.copyTo(g.row(r));
    t.pos_gallery_ = g;
    f.feature = base.clone();
    t.status_ = 1;
    EXPECT_EQ(t.CheckFromConfusingReID(f), close == 7) << close;
    t.status_ = 0;
    EXPECT_FALSE(t.CheckFromConfusingReID(f));
  }
  t.status_ = 1;
  t.pos_gallery_ = cv::Mat();
  EXPECT_FALSE(t.CheckFromConfusingReID(f));
  // A positive at exactly the confusion distance of 0.25 is not close; one
  // a hair nearer is.
  f.feature = cv::Mat::zeros(1, 8, CV_32F);
  f.feature.at<float>(0, 0) = 1.0f;
  cv::Mat quarter = cv::Mat::zeros(1, 8, CV_32F);
  quarter.at<float>(0, 1) = std::sqrt(1.0f - 0.75f * 0.75f);
  for (float dot : {0.75f, std::nextafter(0.75f, 1.0f)}) {
    quarter.at<float>(0, 0) = dot;
    t.pos_gallery_ = quarter.clone();
    EXPECT_EQ(t.CheckFromConfusingReID(f), dot > 0.75f) << dot;
  }

  // IOU-phase samples: ten copies of positives agree, nine are too few,
  // random rows disagree.
  t.pos_gallery_ = PanoUnitRows(rng, 12);
  t.status_ = 0;
  t.iou_pos_gallery_ = t.pos_gallery_.rowRange(0, 10).clone();
  EXPECT_TRUE(t.CheckIoUFeats());
  t.status_ = 1;
  EXPECT_FALSE(t.CheckIoUFeats());
  t.status_ = 0;
  t.iou_pos_gallery_ = t.pos_gallery_.rowRange(0, 9).clone();
  EXPECT_FALSE(t.CheckIoUFeats());
  t.iou_pos_gallery_ = PanoUnitRows(rng, 12);
  EXPECT_FALSE(t.CheckIoUFeats());
}

// The IOU-phase positives agree with the positive gallery when, over the
// ten nearest of their nearest distances, the smallest is below 0.25, the
// mean below 0.35 and at least three in ten are below 0.3. The gallery is
// one row e0 and each IOU row lies at the cosine `dot` from it, so its
// distance is exactly 1 - dot (0.7 gives 0.3 in single precision).
TEST(PanoChecks, IouPhaseSamplesAgreeByTheirTenNearest) {
  const struct Case {
    const char* what;
    std::vector<float> dots;
    bool expected;
  } cases[] = {
      {"three in ten below 0.3, two far ones left out",
       {1.0f, 0.9f, 0.9f, 0.7f, 0.7f, 0.7f, 0.7f, 0.7f, 0.7f, 0.7f, -0.5f, -0.5f}, true},
      {"two in ten below 0.3, the rest at exactly 0.3",
       {1.0f, 0.9f, 0.7f, 0.7f, 0.7f, 0.7f, 0.7f, 0.7f, 0.7f, 0.7f}, false},
      {"all at 0.26: none near enough", std::vector<float>(10, 0.74f), false},
      {"mean of 0.39", {1.0f, 0.9f, 0.9f, 0.9f, 0.4f, 0.4f, 0.4f, 0.4f, 0.4f, 0.4f}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PanoRig rig;
    PanoPersonDeepDetTracker& t = rig.tracker;
    t.status_ = 0;
    t.pos_gallery_ = cv::Mat::zeros(1, 8, CV_32F);
    t.pos_gallery_.at<float>(0, 0) = 1.0f;
    t.iou_pos_gallery_ = cv::Mat::zeros(static_cast<int>(c.dots.size()), 8, CV_32F);
    for (size_t i = 0; i < c.dots.size(); ++i) {
      t.iou_pos_gallery_.at<float>(static_cast<int>(i), 0) = c.dots[i];
      t.iou_pos_gallery_.at<float>(static_cast<int>(i), 1) = std::sqrt(1.0f - c.dots[i] * c.dots[i]);
    }
    EXPECT_EQ(t.CheckIoUFeats(), c.expected);
  }
}

TEST(PanoChecks, TrackCleanSamples) {
  const cv::Rect_<double> target(100, 100, 100, 100);
  struct Case {
    const char* what;
    std::vector<cv::Rect_<double>> others;
    bool clear;
    std::vector<int> pos, neg;
  };
  const Case cases[] = {
      {"one near, one far", {{120, 100, 100, 100}, {600, 100, 100, 100}}, true, {1}, {2}},
      {"two near", {{110, 100, 100, 100}, {120, 100, 100, 100}}, true, {}, {}},
      {"not clear: untracked far boxes are skipped", {{120, 100, 100, 100}, {600, 100, 100, 100}}, false, {}, {}},
      // Covering 0.3 of itself with the near box: above 0.2.
      {"a far box half over the near one", {{120, 100, 100, 100}, {190, 100, 100, 100}}, true, {1}, {}},
      // Rows of one other box have a target 0.2f x 8192 wide and 8192 high
      // at the origin: covered by it (no near box) at exactly the limit
      // 0.2f, the box is not below it.
      {"a far box covered at exactly the limit", {{0, 0, 8192, 8192}}, true, {}, {}},
      {"a far box covered just below the limit", {{0, 0, 8192, 8193}}, true, {}, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PanoRig rig;
    rig.tracker.occlusion_list_ = {{1, c.clear}};
    const bool exact = c.others.size() == 1;
    std::vector<vxa::TrackDetectionFeat> feats{
        PanoFeat(exact ? cv::Rect_<double>(0, 0, static_cast<double>(0.2f) * 8192, 8192) : target)};
    for (const auto& b : c.others) feats.push_back(PanoFeat(b));
    std::vector<int> pos{9}, neg{9};
    rig.tracker.GetTrackCleanSamples(feats, pos, neg);
    EXPECT_EQ(pos, c.pos);
    EXPECT_EQ(neg, c.neg);
  }
}

// The association's gallery resets: the IOU-phase galleries with their
// count, and the other-track galleries with the binding, the switch count
// only when asked.
TEST(PanoInit, TheAssociationsGalleryResets) {
  PanoRig rig;
  ASSERT_EQ(rig.result, 0);
  PanoPersonDeepDetTracker& t = rig.tracker;
  const cv::Mat row = cv::Mat::ones(2, 8, CV_32F);
  const std::vector<cv::Mat> crops{cv::Mat(4, 2, CV_8UC3), cv::Mat(4, 2, CV_8UC3)};
  auto fill = [&] {
    t.iou_pos_gallery_ = t.iou_neg_gallery_ = t.other_pos_gallery_ = t.other_neg_gallery_ = row;
    t.iou_pos_crops_ = t.iou_neg_crops_ = t.other_pos_crops_ = t.other_neg_crops_ = crops;
    t.iou_track_count_ = 7;
    t.target_track_id_ = 4;
    t.same_id_count_ = 2;
    t.switch_count_ = 3;
  };
  fill();
  t.ClearIoUTrack();
  EXPECT_TRUE(t.iou_pos_gallery_.empty() && t.iou_neg_gallery_.empty());
  EXPECT_TRUE(t.iou_pos_crops_.empty() && t.iou_neg_crops_.empty());
  EXPECT_EQ(t.iou_track_count_, 0);
  EXPECT_EQ(t.other_pos_gallery_.rows, 2);
  EXPECT_EQ(t.target_track_id_, 4);
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset);
    fill();
    t.ClearOtherTrack(reset);
    EXPECT_TRUE(t.other_pos_gallery_.empty() && t.other_neg_gallery_.empty());
    EXPECT_TRUE(t.other_pos_crops_.empty() && t.other_neg_crops_.empty());
    EXPECT_EQ(t.target_track_id_, -1);
    EXPECT_EQ(t.same_id_count_, 0);
    EXPECT_EQ(t.switch_count_, reset ? 0 : 3);
    EXPECT_EQ(t.iou_pos_gallery_.rows, 2);
    EXPECT_EQ(t.iou_track_count_, 7);
  }
}

// ---- Per-frame update ----

// Three people of the photograph collections on a wide 2:1 view of grass:
// the target (the astronaut) walks right; a woman walks left across and in
// front of her, covering most of her for a stretch; a man in blue light
// walks right and leaves the view.
uavscene::PanScene MakeWidePanoScene(int frames) {
  uavscene::PanScene scene;
  const cv::Mat target = coverseq::AstronautFigure();
  const cv::Mat woman = uavscene::PersonPhoto("/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg",
                                              cv::Rect(40, 60, 440, 540));
  const cv::Mat man = uavscene::PersonPhoto(std::string(kPanoPhotos) + "camera.png", cv::Rect(100, 30, 250, 450), 90);
  cv::Mat grass = cv::imread(std::string(kPanoPhotos) + "grass.png");
  if (target.empty() || woman.empty() || man.empty() || grass.empty()) return scene;
  const cv::Size view(960, 480);
  cv::resize(grass, grass, view, 0, 0, cv::INTER_LINEAR);
  struct Walker {
    const cv::Mat* sprite;
    double x0, x1, y, width;
  };
  // Later walkers are drawn over earlier ones.
  const Walker walkers[] = {
      {&target, 180, 420, 180, 130}, {&man, 790, 1010, 170, 110}, {&woman, 620, 200, 230, 110}};
  const cv::Rect frame(0, 0, view.width, view.height);
  for (int f = 0; f < frames; ++f) {
    const double t = static_cast<double>(f) / (frames - 1);
    cv::Mat image = grass.clone();
    std::vector<cv::Rect_<double>> boxes;
    for (const Walker& w : walkers) {
      const double h = w.width * w.sprite->rows / w.sprite->cols;
      const cv::Rect box(static_cast<int>(std::lround(w.x0 + (w.x1 - w.x0) * t)), static_cast<int>(std::lround(w.y)),
                         static_cast<int>(std::lround(w.width)), static_cast<int>(std::lround(h)));
      const cv::Rect inside = box & frame;
      if (inside.area() > 0) {
        cv::Mat scaled;
        cv::resize(*w.sprite, scaled, box.size(), 0, 0, cv::INTER_AREA);
        scaled(inside - box.tl()).copyTo(image(inside));
      }
      boxes.push_back(box);
    }
    scene.s.frames.push_back(image);
    scene.s.truth.push_back(boxes[0] & cv::Rect_<double>(frame));
    std::vector<cv::Rect_<double>> others;
    for (size_t k = 1; k < boxes.size(); ++k) {
      const cv::Rect_<double> in = boxes[k] & cv::Rect_<double>(frame);
      others.push_back(in.area() > 0.5 * boxes[k].area() ? in : cv::Rect_<double>());
    }
    scene.others.push_back(others);
  }
  return scene;
}

// The target kept through a crossing on the wide view, with the trained
// person network for both detectors, judged by OTB success (numpy) and
// identity switches side by side with OpenCV's CSRT.
TEST(PanoUpdate, KeepsThePersonThroughACrossingOnAWideView) {
  const std::string models = veyra_models_test::ModelsFolder();
  const std::string path = models + "/bc1f83c5.mnn";
  ASSERT_TRUE(dtrtest::Exists(path)) << "no installed person network in " << models;
  // The trained network takes about 0.15 s a frame on two cores: a short
  // walk keeps the program within its time.
  const uavscene::PanScene scene = MakeWidePanoScene(60);
  ASSERT_EQ(scene.s.frames.size(), 60u) << "photographs missing";
  auto detector = OpenPersonNetwork(models);
  ASSERT_EQ(detector->IsOpen(), 0);
  Config config = PanoRig::Fresh();
  config.use_normal_tracker = false;
  PanoPersonDeepDetTracker tracker(nullptr);
  tracker.SetModels(detector, detector, std::make_shared<tvktest::HistogramReID>());
  ASSERT_EQ(tracker.SetParameterFromObject(config), 0);
  ASSERT_EQ(tracker.Init(scene.s.frames[0], 0, scene.s.truth[0], "person"), 0);
  std::vector<cv::Rect_<double>> ours{tracker.GetTargetPosition()};
  // The boxes the tracker vouches for (result 0); while it searches, its
  // box stays where it lost the target, wherever the others walk.
  std::vector<cv::Rect_<double>> vouched = ours;
  int confident = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (size_t f = 1; f < scene.s.frames.size(); ++f) {
    const int r = tracker.Update(scene.s.frames[f], static_cast<long long>(f) * 33, {0, 0, 1, 1});
    EXPECT_NE(r, 1) << "frame " << f;
    confident += r == 0;
    ours.push_back(tracker.GetTargetPosition());
    vouched.push_back(r == 0 ? ours.back() : cv::Rect_<double>());
    EXPECT_LE(tracker.pos_gallery_.rows, tracker.gallery_capacity_) << "frame " << f;
  }
  const auto t1 = std::chrono::steady_clock::now();
  const std::vector<cv::Rect_<double>> csrt = madeseq::RunOpenCv<cv::TrackerCSRT>(scene.s);
  const auto t2 = std::chrono::steady_clock::now();
  std::printf("pano_person_wide: ours %.1f s, CSRT %.1f s\n", std::chrono::duration<double>(t1 - t0).count(),
              std::chrono::duration<double>(t2 - t1).count());
  const std::vector<double> scores = madeseq::OtbScores(scene.s, {ours, csrt});
  ASSERT_EQ(scores.size(), 4u);
  madeseq::Report("pano_person_wide", scores);
  const int ours_switches = uavscene::IdentitySwitches(scene, vouched);
  const int csrt_switches = uavscene::IdentitySwitches(scene, csrt);
  std::printf("pano_person_wide identity switches: ours %d, CSRT %d; confident frames %d\n", ours_switches,
              csrt_switches, confident);
  EXPECT_EQ(ours_switches, 0);
  EXPECT_GT(scores[0], 0.6);  // success AUC
  EXPECT_GT(confident, 40);
  // Found again once the woman has passed.
  EXPECT_GT(vxa::BoxUtil::IOU(ours.back(), scene.s.truth.back()), 0.6);
}

// The schedule of the detectors, the refused box, and the results while
// the target is not found: bridged by the normal tracker for 2 s, then
// recovery up to 3 s, then lost.
TEST(PanoUpdate, ScheduleRefusalAndResults) {
  const cv::Mat frame(360, 720, CV_8UC3, cv::Scalar(40, 80, 120));
  const cv::Rect_<double> target(300, 100, 50, 120);
  // The frames 1 to 9 on which the person and the light detectors run.
  const auto Schedule = [&](PanoRig& rig) {
    std::pair<std::vector<int>, std::vector<int>> ran;
    for (int f = 1; f <= 9; ++f) {
      const int p = rig.person->calls, l = rig.light->calls;
      rig.tracker.Update(frame, f * 33, target);
      if (rig.person->calls > p) ran.first.push_back(f);
      if (rig.light->calls > l) ran.second.push_back(f);
    }
    return ran;
  };
  {
    // Light tracking: the person detector on frame 6, the light detector on
    // frames 3 and 9 only.
    Config config = PanoRig::Fresh();
    config.track_type = 1;
    PanoRig rig(config);
    ASSERT_EQ(rig.result, 0);
    ASSERT_EQ(rig.tracker.Init(frame, 0, target, "person"), 0);
    const auto [person_frames, light_frames] = Schedule(rig);
    EXPECT_EQ(person_frames, std::vector<int>({6}));
    EXPECT_EQ(light_frames, std::vector<int>({3, 9}));
  }
  {
    // A track type other than 0 and 1 runs no light step: every frame but
    // the person detector's is lost, and the light detector never runs.
    // It is not the normal type, so the light limits are rescaled.
    Config config = PanoRig::Fresh();
    config.track_type = 2;
    PanoRig rig(config);
    ASSERT_EQ(rig.result, 0);
    EXPECT_EQ(rig.tracker.ramp_start_, 3);
    EXPECT_TRUE(rig.tracker.config_.use_normal_tracker);
    ASSERT_EQ(rig.tracker.Init(frame, 0, target, "person"), 0);
    std::vector<int> person_frames;
    for (int f = 1; f <= 9; ++f) {
      SCOPED_TRACE(f);
      const int p = rig.person->calls, l = rig.light->calls;
      rig.tracker.Update(frame, f * 33, target);
      if (rig.person->calls > p) {
        person_frames.push_back(f);
      } else {
        EXPECT_EQ(rig.tracker.status_, 1);
        EXPECT_EQ(rig.light->calls, l);
      }
    }
    EXPECT_EQ(person_frames, std::vector<int>({6}));
  }
  {
    // Negative intervals: the frames whose count is a multiple of them.
    Config config = PanoRig::Fresh();
    config.track_type = 1;
    config.light_det_interval = -3;
    config.person_det_interval = -6;
    PanoRig rig(config);
    ASSERT_EQ(rig.result, 0);
    ASSERT_EQ(rig.tracker.Init(frame, 0, target, "person"), 0);
    const auto [person_frames, light_frames] = Schedule(rig);
    EXPECT_EQ(person_frames, std::vector<int>({6}));
    EXPECT_EQ(light_frames, std::vector<int>({3, 9}));
    // Divided by the interval, the limits fall below their bounds: floors.
    EXPECT_EQ(rig.tracker.pos_match_limit_, 3);
    EXPECT_EQ(rig.tracker.ramp_length_, 10);
    // The track ids count in light frames: the interval is their step.
    EXPECT_EQ(rig.tracker.track_id_manager_.step(), -3);
  }
  {
    // An interval of 1: the person detector on every frame.
    Config config = PanoRig::Fresh();
    config.person_det_interval = 1;
    PanoRig rig(config);
    ASSERT_EQ(rig.result, 0);
    ASSERT_EQ(rig.tracker.Init(frame, 0, target, "person"), 0);
    for (int f = 1; f <= 3; ++f) {
      const int p = rig.person->calls;
      rig.tracker.Update(frame, f * 33, target);
      EXPECT_GT(rig.person->calls, p) << f;
    }
  }
  PanoRig rig;
  ASSERT_EQ(rig.result, 0);
  PanoPersonDeepDetTracker& t = rig.tracker;
  // No feature for the target's own box: nothing can match it.
  rig.reid->zero_row = 0;
  ASSERT_EQ(t.Init(frame, 0, target, "person"), 0);
  const cv::Rect_<double> shown = t.GetTargetPosition();
  int r = -1;
  const std::string log = PanoLogOf([&] { r = t.Update(frame, 10, {0, 0, 0, 10}); });
  EXPECT_EQ(r, 1);
  EXPECT_NE(log.find("PanoPersonDeepDetTracker::Update: box inout size invalid."), std::string::npos) << log;
  EXPECT_EQ(t.status_, 0);
  EXPECT_EQ(t.GetTargetPosition(), shown);
  EXPECT_EQ(rig.algorithm->updates, 0);

  // The side toggle flips when more than 500 ms passed since its last flip
  // (Init at 0 counts as one).
  struct Step {
    long long ts;
    int result, lost_level;
    bool side;
  };
  const Step steps[] = {
      {1000, 0, 1, true}, {1999, 0, 1, false}, {2000, 3, 1, false}, {2499, 3, 1, false}, {2500, 3, 1, true},
      {3000, 3, 1, true}, {3001, 2, 2, false}};
  for (const Step& st : steps) {
    SCOPED_TRACE(st.ts);
    EXPECT_EQ(t.Update(frame, st.ts, target), st.result);
    EXPECT_EQ(t.status_, 1);
    EXPECT_EQ(t.lost_level_, st.lost_level);
    EXPECT_EQ(t.side_toggle_, st.side);
    EXPECT_TRUE(t.normal_tracker_active_);
    // Not matched: the raw box is reported.
    EXPECT_EQ(t.GetTargetPosition(), t.target_box_);
  }
  EXPECT_EQ(t.last_recovery_ts_, 3001);
  EXPECT_EQ(t.last_confident_ts_, 0);
  // Each frame not matched left a -1 record in the track-id history.
  ASSERT_FALSE(t.track_id_manager_.records_.empty());
  EXPECT_EQ(t.track_id_manager_.records_.back().track_id, -1);
  // ... with a score of -1 in every field for each of those frames.
  const auto& missed = t.track_id_manager_.records_.back().reid_scores;
  ASSERT_EQ(missed.size(), std::size(steps));
  for (const auto& score : missed) {
    EXPECT_EQ(score.pos_score, -1.0f);
    EXPECT_EQ(score.neg_score, -1.0f);
    EXPECT_EQ(score.conf_diff, -1.0f);
    EXPECT_EQ(score.dist_ratio, -1.0f);
  }

  // The lost time runs from the last confident frame, not from the start.
  t.last_confident_ts_ = 3500;
  EXPECT_EQ(t.Update(frame, 6500, target), 3);
  EXPECT_EQ(t.lost_level_, 1);
  EXPECT_EQ(t.Update(frame, 6501, target), 2);
  EXPECT_EQ(t.lost_level_, 2);

  // A target box without height is nothing to update against.
  t.target_box_.height = 0;
  const int updates = rig.algorithm->updates;
  const std::string flat = PanoLogOf([&] { r = t.Update(frame, 6600, target); });
  EXPECT_EQ(r, 1);
  EXPECT_NE(flat.find("the tracker was not started"), std::string::npos) << flat;
  EXPECT_EQ(rig.algorithm->updates, updates);
}

// The solo counter of the frame steps: one more for every frame in which
// the target is matched, clear of others and the only person near; once
// past twice the step of 90 it drops back by a step; it outlives three
// frames that are not solo and is cleared by the fourth in a row.
TEST(PanoUpdate, TheSoloCounterGrowsWhileAloneAndOutlivesThreeCrowdedFrames) {
  Config config = PanoRig::Fresh();
  // Light tracking without a light detection this frame keeps the last
  // status and runs no association.
  config.track_type = 1;
  PanoRig rig(config);
  ASSERT_EQ(rig.result, 0);
  PanoPersonDeepDetTracker& t = rig.tracker;
  const cv::Mat frame(360, 640, CV_8UC3, cv::Scalar(0));
  const cv::Rect_<double> box(200, 100, 40, 100);
  t.target_box_ = box;
  t.target_det_ = PanoPerson(box);
  t.detections_ = {PanoPerson(box)};
  t.person_det_due_ = t.light_det_due_ = false;
  // Confident copies of the positives are due: the first frame takes them.
  cv::Mat rows(2, 4, CV_32F, cv::Scalar(0.5f));
  t.pos_gallery_ = rows;
  t.conf_samples_pending_ = true;
  t.never_occluded_ = false;
  // crowd: 0 solo; 1 another person near; 2 not matched; 3 another person
  // over the target (the occlusion list records it).
  const auto frame_step = [&](int crowd) {
    t.status_ = crowd == 2 ? 1 : 0;
    t.nearby_person_count_ = crowd == 1 ? 2 : 1;
    if (crowd == 3) t.detections_.push_back(PanoPerson(box + cv::Point_<double>(10, 0)));
    t.frame_count_ += 1;
    t.DetTrackerUpdate(frame);
    return t.solo_count_;
  };
  // Such a frame leaves the normal tracker to carry the box: the target's
  // score at the floor keeps it from being restarted there.
  ASSERT_EQ(frame_step(0), 1);
  EXPECT_EQ(t.conf_gallery_.rows, 2);
  EXPECT_FALSE(t.conf_samples_pending_);
  EXPECT_FLOAT_EQ(t.target_det_.score, 0.3f);
  EXPECT_EQ(rig.algorithm->inits, 0);
  int highest = 0;
  for (int f = 2; f <= 180; ++f) {
    ASSERT_EQ(frame_step(0), f);
    highest = std::max(highest, t.solo_count_);
  }
  EXPECT_EQ(frame_step(0), 91);
  for (int f = 0; f < 200; ++f) {
    frame_step(0);
    highest = std::max(highest, t.solo_count_);
    EXPECT_GE(t.solo_count_, 91);
  }
  EXPECT_EQ(highest, 180);
  const int solo = t.solo_count_;
  // Three frames that are not solo keep the count; a solo frame between
  // runs of three starts the misses again.
  EXPECT_EQ(frame_step(1), solo);
  EXPECT_EQ(frame_step(2), solo);
  EXPECT_EQ(frame_step(1), solo);
  EXPECT_EQ(frame_step(0), solo + 1);
  for (int f = 0; f < 3; ++f) EXPECT_EQ(frame_step(f == 1 ? 2 : 1), solo + 1);
  // The fourth in a row clears it.
  EXPECT_EQ(frame_step(1), 0);
  EXPECT_EQ(frame_step(0), 1);
  EXPECT_EQ(frame_step(3), 1);
  // A count past twice the step drops by a step on a frame that is not
  // solo too.
  t.solo_count_ = 200;
  EXPECT_EQ(frame_step(1), 110);
}

// ---- Debug pictures ----

// The pictures the debug display receives, by window.
struct PanoShown {
  PanoShown() {
    Pictures().clear();
    vxa::PlaneTracker::SetDebugDisplay(
        [](const std::string& window, const cv::Mat& picture) { Pictures().emplace_back(window, picture.clone()); });
  }
  ~PanoShown() { vxa::PlaneTracker::SetDebugDisplay(nullptr); }
  static std::vector<std::pair<std::string, cv::Mat>>& Pictures() {
    static std::vector<std::pair<std::string, cv::Mat>> p;
    return p;
  }
};

// The track result is drawn into the caller's frame: the focus region,
// the reported box in the colour of the status, and the status text.
TEST(PanoDrawings, TrackResultsOnTheCallersFrame) {
  PanoShown shown;
  PanoRig rig;
  ASSERT_EQ(rig.result, 0);
  PanoPersonDeepDetTracker& t = rig.tracker;
  t.light_roi_ = cv::Rect(20, 200, 300, 150);
  t.visual_box_ = {400, 100, 80, 160};
  t.status_ = 0;
  cv::Mat frame(360, 720, CV_8UC3, cv::Scalar(0, 0, 0));
  const cv::Mat caller = frame;
  t.VisualTrackResults(frame);
  ASSERT_EQ(PanoShown::Pictures().size(), 1u);
  EXPECT_EQ(PanoShown::Pictures()[0].first, "pano person deep det result");
  EXPECT_EQ(caller.at<cv::Vec3b>(200, 150), cv::Vec3b(255, 255, 0));  // focus region's top edge
  EXPECT_EQ(caller.at<cv::Vec3b>(180, 400), cv::Vec3b(255, 0, 0));    // confident: blue box
  // Not matched and not bridged by the normal tracker: red.
  t.status_ = 1;
  t.normal_tracker_active_ = false;
  frame.setTo(0);
  t.VisualTrackResults(frame);
  EXPECT_EQ(caller.at<cv::Vec3b>(180, 400), cv::Vec3b(0, 0, 255));
  // Bridged: blue again.
  t.normal_tracker_active_ = true;
  t.timestamp_ = t.last_confident_ts_ + 500;
  t.VisualTrackResults(frame);
  EXPECT_EQ(caller.at<cv::Vec3b>(180, 400), cv::Vec3b(255, 0, 0));
  // The grace of 2000 ms runs from the last confident frame: bridged 1999 ms
  // after it, red again at 2000.
  t.last_confident_ts_ = 5000;
  for (const auto& [elapsed, colour] : {std::pair<long long, cv::Vec3b>{1999, {255, 0, 0}}, {2000, {0, 0, 255}}}) {
    SCOPED_TRACE(elapsed);
    t.timestamp_ = 5000 + elapsed;
    frame.setTo(0);
    t.VisualTrackResults(frame);
    EXPECT_EQ(caller.at<cv::Vec3b>(180, 400), colour);
  }
  // The status text in magenta near (30, 150).
  const cv::Mat text = caller(cv::Rect(30, 130, 300, 25));
  cv::Mat magenta;
  cv::inRange(text, cv::Scalar(200, 0, 200), cv::Scalar(255, 60, 255), magenta);
  EXPECT_GT(cv::countNonZero(magenta), 100);

  // The whole picture against OpenCV's own drawing of the listed steps,
  // confident and in recovery (not bridged).
  t.zoom_roi_ = cv::Rect(500, 40, 120, 90);
  t.detections_ = {PanoPerson({100, 60, 50, 120})};
  t.detections_[0].tag = 3;
  t.target_det_.tag = 7;
  t.timestamp_ = 123456;
  t.last_confident_ts_ = 0;
  for (const int status : {0, 1}) {
    SCOPED_TRACE(status);
    t.status_ = status;
    frame.setTo(0);
    t.VisualTrackResults(frame);
    cv::Mat want(frame.size(), frame.type(), cv::Scalar(0, 0, 0));
    cv::rectangle(want, cv::Rect(20, 200, 300, 150), cv::Scalar(255, 255, 0), 1, cv::LINE_8);
    cv::rectangle(want, cv::Rect(500, 40, 120, 90), cv::Scalar(255, 144, 255), 1, cv::LINE_8);
    cv::rectangle(want, cv::Rect(100, 60, 50, 120), cv::Scalar(0, 255, 0), 1, cv::LINE_8);
    cv::putText(want, "3", cv::Point(140, 75), cv::FONT_HERSHEY_SIMPLEX, 0.5, cv::Scalar(0, 255, 0), 1, cv::LINE_8);
    const cv::Scalar box_colour = status == 0 ? cv::Scalar(255, 0, 0) : cv::Scalar(0, 0, 255);
    cv::rectangle(want, cv::Rect(400, 100, 80, 160), box_colour, 2, cv::LINE_8);
    cv::putText(want, "7", cv::Point(470, 115), cv::FONT_HERSHEY_SIMPLEX, 0.5, cv::Scalar(0, 255, 0), 1, cv::LINE_8);
    cv::putText(want, status == 0 ? "track_status: confident" : "track_status: recovery", cv::Point(30, 150),
                cv::FONT_HERSHEY_SIMPLEX, 0.8, cv::Scalar(255, 0, 255), 2, cv::LINE_8);
    cv::putText(want, "timestamp: 123456", cv::Point(30, 30), cv::FONT_HERSHEY_SIMPLEX, 0.8,
                cv::Scalar(255, 0, 255), 2, cv::LINE_8);
    EXPECT_EQ(cv::norm(caller, want, cv::NORM_INF), 0.0);
  }
}

// The gallery picture of 80 positive crops with a capacity of 72: three
// rows of 24 cells of (crop + 6) x (crop + 20), positives above negatives,
// at 0.6 of the size; with no file name nothing is written.
TEST(PanoDrawings, GalleryAndQueryLayouts) {
  PanoShown shown;
  PanoRig rig;
  PanoPersonDeepDetTracker& t = rig.tracker;
  std::vector<cv::Mat> positives(80, cv::Mat(t.crop_size_, CV_8UC3, cv::Scalar(0, 200, 0)));
  std::vector<cv::Mat> negatives(5, cv::Mat(t.crop_size_, CV_8UC3, cv::Scalar(0, 0, 200)));
  const std::string file = PanoReidDir() + "/gallery.png";
  t.VizGallery(positives, negatives, file);
  const cv::Mat written = cv::imread(file);
  ASSERT_FALSE(written.empty());
  const int cell_w = t.crop_size_.width + 6, cell_h = t.crop_size_.height + 20;
  EXPECT_NEAR(written.cols, 0.6 * 24 * cell_w, 1.0);
  EXPECT_NEAR(written.rows, 0.6 * 6 * cell_h, 1.0);
  ASSERT_EQ(PanoShown::Pictures().size(), 1u);
  EXPECT_EQ(PanoShown::Pictures()[0].first, "samples");
  // The third row is full of positives; the negatives fill 5 cells only.
  const auto at = [&](int row, int cell) {
    return written.at<cv::Vec3b>(static_cast<int>(0.6 * (row * cell_h + cell_h / 2)),
                                 static_cast<int>(0.6 * (cell * cell_w + cell_w / 2)));
  };
  EXPECT_GT(at(2, 23)[1], 150);
  EXPECT_GT(at(3, 4)[2], 150);
  EXPECT_NEAR(at(3, 5)[0], 128, 3);
  const std::string none = PanoReidDir() + "/none.png";
  t.VizGallery(positives, negatives, "");
  EXPECT_NE(access(none.c_str(), F_OK), 0);

  // One query with two matches of top 5: one row of the query tile, five
  // positive and a text tile, five negative and a text tile, and the
  // summary tile, each (crop + 10) x (crop + 35); the missing matches are
  // plain grey.
  const cv::Mat frame(360, 720, CV_8UC3, cv::Scalar(30, 30, 30));
  t.VizPosNegQuery(frame, {cv::Rect2d(100, 100, 50, 100)}, positives, negatives, {{{0.1f, 0}, {0.25f, 1}}},
                   {{{0.4f, 0}}}, {{1.2f}, {0.1f}}, PanoReidDir() + "/query.png");
  const cv::Mat query = cv::imread(PanoReidDir() + "/query.png");
  ASSERT_FALSE(query.empty());
  const int tile_w = t.crop_size_.width + 10, tile_h = t.crop_size_.height + 35;
  EXPECT_EQ(query.cols, 14 * tile_w);
  EXPECT_EQ(query.rows, tile_h);
  EXPECT_EQ(query.at<cv::Vec3b>(tile_h / 2, 3 * tile_w + tile_w / 2), cv::Vec3b(128, 128, 128));
  EXPECT_GT(query.at<cv::Vec3b>(tile_h / 2, 2 * tile_w + tile_w / 2)[1], 150);
  // The nearest match (crop 0) fills the first positive tile.
  EXPECT_GT(query.at<cv::Vec3b>(tile_h / 2, tile_w + tile_w / 2)[1], 150);
  // The query tile and the summary tile against OpenCV's drawing of their
  // steps: the crop (flat 30) bordered grey, "Query"; the difference and
  // the ratio of the two summaries.
  cv::Mat query_tile(tile_h, tile_w, CV_8UC3, cv::Scalar(128, 128, 128));
  query_tile(cv::Rect(5, 5, t.crop_size_.width, t.crop_size_.height)).setTo(cv::Scalar(30, 30, 30));
  cv::putText(query_tile, "Query", cv::Point(20, tile_h - 7), cv::FONT_HERSHEY_COMPLEX, 0.8, cv::Scalar(180, 0, 0), 2,
              cv::LINE_8);
  EXPECT_EQ(cv::norm(query(cv::Rect(0, 0, tile_w, tile_h)), query_tile, cv::NORM_INF), 0.0);
  cv::Mat summary(tile_h, tile_w, CV_8UC3, cv::Scalar(128, 128, 128));
  char text[32];
  std::snprintf(text, sizeof(text), "%0.3f", 1.2f - 0.1f);
  cv::putText(summary, text, cv::Point(10, 50), cv::FONT_HERSHEY_COMPLEX, 1.0, cv::Scalar(0, 180, 0), 2, cv::LINE_8);
  std::snprintf(text, sizeof(text), "%0.3f", 1.2f / (0.1f + 1e-7));
  cv::putText(summary, text, cv::Point(10, 100), cv::FONT_HERSHEY_COMPLEX, 1.0, cv::Scalar(0, 180, 0), 2, cv::LINE_8);
  EXPECT_EQ(cv::norm(query(cv::Rect(13 * tile_w, 0, tile_w, tile_h)), summary, cv::NORM_INF), 0.0);
  // A query wholly off the frame gives no row.
  t.VizPosNegQuery(frame, {cv::Rect2d(800, 100, 50, 100), cv::Rect2d(100, 100, 50, 100)}, positives, negatives,
                   {{{0.1f, 0}}, {{0.1f, 0}}}, {{}, {}}, {{1.2f, 1.2f}, {0.1f, 0.1f}}, PanoReidDir() + "/two.png");
  EXPECT_EQ(cv::imread(PanoReidDir() + "/two.png").rows, tile_h);
}

// With drawing on, scoring the proposals draws the query and the samples;
// they are saved under the frame number when saving is asked for, and only
// then. The query shows each proposal's sums of positive and negative
// confidences: here 1 for the positive at distance 0 and exp(-69 x 0.15^2)
// for the negative at distance 0.2.
TEST(PanoDrawings, ProposalScoresDrawTheQueryAndTheSamples) {
  PanoShown shown;
  PanoRig rig;
  PanoPersonDeepDetTracker& t = rig.tracker;
  const std::string dir = PanoReidDir() + "/scores";
  ::mkdir(dir.c_str(), 0700);
  cv::Mat e0 = cv::Mat::zeros(1, 4, CV_32F), aside = cv::Mat::zeros(1, 4, CV_32F);
  e0.at<float>(0, 0) = 1.0f;
  aside.at<float>(0, 0) = 0.8f;
  aside.at<float>(0, 1) = 0.6f;
  t.pos_gallery_ = e0.clone();
  t.neg_gallery_ = aside.clone();
  t.pos_crops_ = {cv::Mat(t.crop_size_, CV_8UC3, cv::Scalar(0, 200, 0))};
  t.neg_crops_ = {cv::Mat(t.crop_size_, CV_8UC3, cv::Scalar(0, 0, 200))};
  t.viz_enabled_ = true;
  t.viz_save_ = true;
  t.viz_folder_ = dir;
  t.frame_count_ = 7;
  vxa::TrackDetectionFeat f(cv::Rect_<double>(100, 100, 50, 100), vxa::kPersonClass, -1);
  f.feature = e0.clone();
  const cv::Mat frame(360, 720, CV_8UC3, cv::Scalar(30, 30, 30));
  std::vector<PanoPersonDeepDetTracker::ProposalScore> scores;
  t.GetProposalScore(frame, {f}, scores);
  const cv::Mat query = cv::imread(dir + "/0007_query.png");
  ASSERT_FALSE(query.empty());
  EXPECT_FALSE(cv::imread(dir + "/0007_sample.png").empty());
  const float neg_distance = 1.0f - 0.8f;
  t.VizPosNegQuery(frame, {f.detection.box}, t.pos_crops_, t.neg_crops_, {{{0.0f, 0}}}, {{{neg_distance, 0}}},
                   {{1.0f}, {static_cast<float>(std::exp(-69.0 * 0.15 * 0.15))}}, dir + "/expected.png");
  const cv::Mat expected = cv::imread(dir + "/expected.png");
  ASSERT_EQ(expected.size(), query.size());
  EXPECT_EQ(cv::norm(query, expected, cv::NORM_INF), 0.0);
  // Without saving: drawn for the display, no file.
  t.viz_save_ = false;
  t.frame_count_ = 8;
  const size_t shown_before = PanoShown::Pictures().size();
  t.GetProposalScore(frame, {f}, scores);
  EXPECT_GT(PanoShown::Pictures().size(), shown_before);
  EXPECT_NE(access((dir + "/0008_query.png").c_str(), F_OK), 0);
  EXPECT_NE(access((dir + "/0008_sample.png").c_str(), F_OK), 0);
}

// ---- Multi-person association ----

// A re-identification stand-in that tells people apart by colour: the
// row is one-hot at the blue value of the box's centre pixel / 32.
class ColourReID : public vxa::RoiReID {
 public:
  int IsOpen() const override { return 0; }
  int GetRoiFeature(const cv::Mat& image, const std::vector<cv::Rect_<int>>& regions, cv::Mat* features) override {
    *features = cv::Mat::zeros(static_cast<int>(regions.size()), 8, CV_32F);
    for (size_t i = 0; i < regions.size(); ++i) {
      const cv::Point c(regions[i].x + regions[i].width / 2, regions[i].y + regions[i].height / 2);
      const int blue = cv::Rect(0, 0, image.cols, image.rows).contains(c) ? image.at<cv::Vec3b>(c)[0] : 0;
      features->at<float>(static_cast<int>(i), blue / 32) = 1.0f;
    }
    return 0;
  }
  int DoRoiReID(const cv::Mat&, const std::vector<cv::Rect_<int>>&, const cv::Mat&,
                const std::vector<cv::Rect_<int>>&, cv::Mat*) override {
    return 1;
  }
};

cv::Mat PanoOneHot(int rows, int at) {
  cv::Mat m = cv::Mat::zeros(rows, 8, CV_32F);
  for (int r = 0; r < rows; ++r) m.at<float>(r, at) = 1.0f;
  return m;
}

// The target A on the left and another person C on the right of a
// 960 x 360 frame, both detected on every pass, in colours the test
// chooses; A's colour is the positive gallery's, 6 the negative one's.
struct PanoMotScene {
  PanoMotScene() : rig(Setup()) {
    t.reid_ = std::make_shared<ColourReID>();
    init = t.Init(Paint(40, 200), 0, a, "person");
    t.pos_gallery_ = PanoOneHot(5, 1);
    t.neg_gallery_ = PanoOneHot(5, 6);
    t.init_neg_gallery_.release();
    t.conf_gallery_.release();
  }
  static Config Setup() {
    Config config = PanoRig::Fresh();
    config.use_space_check = false;
    return config;
  }
  // a_blue < 0: A is not there.
  cv::Mat Paint(int a_blue, int c_blue) const {
    cv::Mat frame(360, 960, CV_8UC3, cv::Scalar(0, 90, 0));
    if (a_blue >= 0) frame(a).setTo(cv::Scalar(a_blue, 90, 90));
    frame(c).setTo(cv::Scalar(c_blue, 90, 90));
    return frame;
  }
  // extra: further detections of the pass, after A's and C's.
  int Pass(int a_blue, int c_blue, const std::vector<vxa::ObjectDetection>& extra = {}) {
    std::vector<vxa::ObjectDetection> dets;
    if (a_blue >= 0) dets.push_back(PanoPerson(a));
    dets.push_back(PanoPerson(c));
    dets.insert(dets.end(), extra.begin(), extra.end());
    return PassOn(dets, Paint(a_blue, c_blue), true);
  }
  // A pass on the caller's detections and frame, 33 ms after the last one,
  // the last confident frame `since` ms before it.
  int PassOn(std::vector<vxa::ObjectDetection> dets, const cv::Mat& frame, bool update_samples, int64_t since = 33) {
    t.frame_count_ += 1;
    t.timestamp_ += 33;
    t.last_confident_ts_ = t.timestamp_ - since;
    t.detections_ = dets;
    t.mot_->Update(dets, t.frame_count_);
    return t.MotDetTrackerUpdate(frame, dets, update_samples);
  }
  const cv::Rect a{200, 100, 60, 150}, c{700, 100, 60, 150};
  PanoRig rig;
  PanoPersonDeepDetTracker& t = rig.tracker;
  int init = -1;
};

// The drawing's person tracks: the other person's track in (102, 205, 0),
// with its text above the box; none while the multi-person tracker is not
// used.
TEST(PanoDrawings, PersonTracksOfTheMultiPersonTracker) {
  PanoShown shown;
  PanoMotScene m;
  ASSERT_EQ(m.rig.result, 0);
  ASSERT_EQ(m.init, 0);
  PanoPersonDeepDetTracker& t = m.t;
  for (int k = 0; k < 5; ++k) ASSERT_EQ(m.Pass(40, 200), 0) << "pass " << k;
  ASSERT_EQ(t.mot_->GetActiveTracks().size(), 2u);
  const auto count = [](const cv::Mat& picture, const cv::Rect& where, const cv::Scalar& colour) {
    cv::Mat hit;
    cv::inRange(picture(where), colour - cv::Scalar(10, 10, 10), colour + cv::Scalar(10, 10, 10), hit);
    return cv::countNonZero(hit);
  };
  const cv::Scalar other(102, 205, 0);
  for (const bool used : {true, false}) {
    SCOPED_TRACE(used);
    t.config_.use_person_mot = used;
    cv::Mat canvas(360, 960, CV_8UC3, cv::Scalar(0, 0, 0));
    t.VisualTrackResults(canvas);
    // The other person's box edges, and its text in the band above the box.
    const int other_box = count(canvas, {m.c.x - 3, m.c.y - 3, m.c.width + 6, m.c.height + 6}, other);
    const int other_text = count(canvas, {m.c.x, m.c.y - 28, 960 - m.c.x, 20}, other);
    if (used) {
      EXPECT_GT(other_box, 300);
      EXPECT_GT(other_text, 50);
      // The other person's label, drawn by OpenCV alone on black from the
      // track's id and states, lights the same pixels in that band.
      int labelled = 0;
      for (const vxa::head_tracker::PersonTrackSequence* track : t.mot_->GetActiveTracks()) {
        const cv::Point box(static_cast<int>(std::nearbyint(track->history_.back().box.x)),
                            static_cast<int>(std::nearbyint(track->history_.back().box.y)));
        if (std::abs(box.x - m.c.x) > 2) continue;
        ++labelled;
        char label[128];
        std::snprintf(label, sizeof(label), "person(t_id:%d|occlu:%c|lost:%c)", track->track_id_,
                      track->IsSeqOcclu(t.frame_count_, t.track_occlusion_window_, t.track_state_limit_) ? 'Y' : 'N',
                      track->IsSeqLost(t.frame_count_, t.track_lost_window_, t.track_state_limit_) ? 'Y' : 'N');
        cv::Mat alone(canvas.size(), canvas.type(), cv::Scalar(0, 0, 0));
        cv::putText(alone, label, cv::Point(box.x, box.y - 10), cv::FONT_HERSHEY_SIMPLEX, 0.8, other, 2, cv::LINE_AA);
        const cv::Rect band(m.c.x, m.c.y - 28, 960 - m.c.x, 20);
        cv::Mat got, want;
        cv::inRange(canvas(band), other - cv::Scalar(10, 10, 10), other + cv::Scalar(10, 10, 10), got);
        cv::inRange(alone(band), other - cv::Scalar(10, 10, 10), other + cv::Scalar(10, 10, 10), want);
        EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0.0) << label;
      }
      EXPECT_EQ(labelled, 1);
    } else {
      EXPECT_EQ(other_box + other_text, 0);
    }
  }
}

// A person who has long been on another track and comes to look like the
// target is taken only on the third pass running, and the samples gathered
// meanwhile then join the galleries; the target's own track is followed
// while it is seen.
TEST(PanoMot, AnotherTrackIsAcceptedOnItsThirdPass) {
  PanoMotScene m;
  ASSERT_EQ(m.rig.result, 0);
  ASSERT_EQ(m.init, 0);
  PanoPersonDeepDetTracker& t = m.t;
  const cv::Rect a = m.a, c = m.c;
  auto pass = [&](bool a_shown, int c_blue) { return m.Pass(a_shown ? 40 : -1, c_blue); };
  for (int k = 0; k < 40; ++k) {
    ASSERT_EQ(pass(true, 200), 0) << "pass " << k;
    EXPECT_EQ(t.target_box_, cv::Rect_<double>(a));
  }
  ASSERT_FALSE(t.track_id_manager_.records_.empty());
  const int a_track = t.track_id_manager_.records_.back().track_id;
  EXPECT_NE(a_track, -1);
  // The target leaves; the other person now looks like it.
  const int pos_rows = t.pos_gallery_.rows;
  EXPECT_EQ(pass(false, 40), 1);
  EXPECT_EQ(pass(false, 40), 1);
  EXPECT_EQ(t.target_box_, cv::Rect_<double>(a));
  EXPECT_EQ(t.other_pos_gallery_.rows, 2);
  EXPECT_EQ(pass(false, 40), 0);
  EXPECT_EQ(t.target_box_, cv::Rect_<double>(c));
  EXPECT_GE(t.pos_gallery_.rows, pos_rows + 3);
  EXPECT_TRUE(t.other_pos_gallery_.empty());
  EXPECT_NE(t.track_id_manager_.records_.back().track_id, a_track);
  EXPECT_NE(t.track_id_manager_.records_.back().track_id, -1);
}

// The bound track's person stops looking like the target: the track is
// followed by overlap alone for 59 passes, and the 60th pass and later
// ones are refused.
TEST(PanoMot, BoundTrackIsFollowedWithoutAppearanceForALimitedTime) {
  PanoMotScene m;
  ASSERT_EQ(m.rig.result, 0);
  ASSERT_EQ(m.init, 0);
  for (int k = 0; k < 40; ++k) ASSERT_EQ(m.Pass(40, 200), 0) << "pass " << k;
  const int a_track = m.t.track_id_manager_.records_.back().track_id;
  const int pos_rows = m.t.pos_gallery_.rows, neg_rows = m.t.neg_gallery_.rows;
  int phase_samples = 0;
  for (int k = 1; k <= 59; ++k) {
    ASSERT_EQ(m.Pass(100, 200), 0) << "follow pass " << k;
    EXPECT_EQ(m.t.iou_track_frames_, k);
    // The phase's samples go to its own galleries.
    EXPECT_EQ(m.t.pos_gallery_.rows, pos_rows) << k;
    EXPECT_EQ(m.t.neg_gallery_.rows, neg_rows) << k;
    phase_samples = std::max(phase_samples, m.t.iou_pos_gallery_.rows + m.t.iou_neg_gallery_.rows);
  }
  EXPECT_GT(phase_samples, 0);
  EXPECT_EQ(m.t.track_id_manager_.records_.back().track_id, a_track);
  EXPECT_EQ(m.Pass(100, 200), 1);
  EXPECT_EQ(m.Pass(100, 200), 1);
  // The 60th follow pass ends the phase's following: later ones add none.
  EXPECT_EQ(m.t.iou_track_frames_, 60);
  EXPECT_EQ(m.t.target_box_, cv::Rect_<double>(m.a));
  // Looking like the target again ends the phase; an accepted pass is a
  // confident one.
  m.t.status_ = 1;
  EXPECT_EQ(m.Pass(40, 200), 0);
  EXPECT_EQ(m.t.iou_track_frames_, 0);
  EXPECT_EQ(m.t.status_, 0);
}

// The other person, as alike but on no track (below the multi-person
// tracker's start score), ranks last by appearance, right after the
// target's tracked proposal, which the bonus for the target's own box puts
// last in the selection: that proposal still passes the top-candidate
// test, so no check is counted.
TEST(PanoMot, AnUntrackedLookAlikeRankedLastLeavesTheTrackedTargetTheTopCandidate) {
  PanoMotScene m;
  ASSERT_EQ(m.init, 0);
  PanoPersonDeepDetTracker& t = m.t;
  for (int pass = 1; pass <= 10; ++pass) {
    SCOPED_TRACE(pass);
    t.track_id_manager_.records_.clear();
    t.target_box_ = m.a;
    t.target_det_ = PanoPerson(m.a);
    m.PassOn({PanoPerson(m.a), PanoPerson(m.c, 0.45f)}, m.Paint(40, 40), false);
    EXPECT_EQ(t.other_track_checks_, 0);
  }
  // The target's person is on a track, the other person on none.
  EXPECT_EQ(t.mot_->GetActiveTracks().size(), 1u);
}

// The IOU phase ends when, without a usable binding, an appearance
// candidate is selected: the phase's count and galleries are cleared.
TEST(PanoMot, ACandidateSelectedWithoutABindingEndsTheIouPhase) {
  PanoMotScene m;
  ASSERT_EQ(m.init, 0);
  for (int k = 0; k < 40; ++k) ASSERT_EQ(m.Pass(40, 200), 0) << "pass " << k;
  for (int k = 1; k <= 5; ++k) ASSERT_EQ(m.Pass(100, 200), 0) << "follow pass " << k;
  ASSERT_EQ(m.t.iou_track_frames_, 5);
  m.t.track_id_manager_.records_.clear();
  // With no history the bound person's track is a switch, refused at first.
  EXPECT_EQ(m.Pass(40, 200), 1);
  EXPECT_EQ(m.t.switch_count_, 1);
  EXPECT_EQ(m.t.iou_track_frames_, 0);
  EXPECT_TRUE(m.t.iou_pos_gallery_.empty() && m.t.iou_neg_gallery_.empty());
}

// Long after the last confident frame an untracked best is refused until
// the fifth switch, which is accepted with a sample update even when the
// caller asked for none.
TEST(PanoMot, TheFifthSwitchIsAcceptedWithASampleUpdate) {
  PanoMotScene m;
  ASSERT_EQ(m.init, 0);
  PanoPersonDeepDetTracker& t = m.t;
  t.occlusion_list_ = {{1, true}};
  const int rows = t.pos_gallery_.rows + t.neg_gallery_.rows;
  for (int pass = 1; pass <= 5; ++pass) {
    SCOPED_TRACE(pass);
    t.track_id_manager_.records_.clear();
    const int r = m.PassOn({PanoPerson(m.a, 0.45f), PanoPerson(m.c, 0.45f)}, m.Paint(40, 200), false, 4000);
    EXPECT_EQ(r, pass < 5 ? 1 : 0);
    EXPECT_EQ(t.switch_count_, pass < 5 ? pass : 0);
    if (pass < 5) EXPECT_EQ(t.pos_gallery_.rows + t.neg_gallery_.rows, rows);
  }
  EXPECT_GT(t.pos_gallery_.rows + t.neg_gallery_.rows, rows);
}

// The other person looks as much like the target as the bound one and
// ranks above it: each pass on the bound track counts one check, and the
// 15th is refused. (Passes without a sample update, which would make the
// look-alike a negative.)
TEST(PanoMot, ABoundTrackBelowTheTopCountsChecksUpToTheLimit) {
  PanoMotScene m;
  ASSERT_EQ(m.rig.result, 0);
  ASSERT_EQ(m.init, 0);
  PanoPersonDeepDetTracker& t = m.t;
  for (int k = 0; k < 40; ++k) ASSERT_EQ(m.Pass(40, 200), 0) << "pass " << k;
  ASSERT_EQ(t.other_track_checks_, 0);
  auto alike = [&] { return m.PassOn({PanoPerson(m.a), PanoPerson(m.c)}, m.Paint(40, 40), false); };
  for (int k = 1; k <= 14; ++k) {
    ASSERT_EQ(alike(), 0) << "pass " << k;
    EXPECT_EQ(t.other_track_checks_, k);
    EXPECT_EQ(t.target_box_, cv::Rect_<double>(m.a));
  }
  EXPECT_EQ(alike(), 1);
  EXPECT_EQ(t.other_track_checks_, 15);
  // Refused, the bound track is no longer searched: the other person, now
  // the only look-alike, wins the top-candidate test and the count returns
  // to 0.
  m.PassOn({PanoPerson(m.a), PanoPerson(m.c)}, m.Paint(100, 40), false);
  EXPECT_EQ(t.other_track_checks_, 0);
}

// Which far proposals become negatives when the target's own person track
// is trusted. The far box lies 0.3 of its area over the target (IOU 0.18):
// under the limit of 0.4 that a trusted history grants a far proposal with
// a live track of its own, above the 0.2 that holds otherwise, and skipped
// altogether when the target is not clear and the history is not trusted.
TEST(PanoChecks, TrackCleanSamplesWithATrustedHistory) {
  PanoMotScene m;
  ASSERT_EQ(m.rig.result, 0);
  ASSERT_EQ(m.init, 0);
  PanoPersonDeepDetTracker& t = m.t;
  for (int k = 0; k < 40; ++k) ASSERT_EQ(m.Pass(40, 200), 0) << "pass " << k;
  ASSERT_FALSE(t.track_id_manager_.records_.empty());
  const int a_track = t.track_id_manager_.records_.back().track_id;
  ASSERT_NE(a_track, -1);
  ASSERT_GE(t.track_id_manager_.records_.back().reid_scores.size(), 10u);
  int c_track = -1;
  for (const auto* track : t.mot_->GetActiveTracks())
    if (track->track_id_ != a_track) c_track = track->track_id_;
  ASSERT_NE(c_track, -1);
  const auto saved = t.track_id_manager_.records_;

  const cv::Rect_<double> target(m.a);
  const cv::Rect_<double> far(target.x + 0.7 * target.width, target.y, target.width, target.height);
  struct Case {
    const char* what;
    bool trusted, own_track, clear;
    std::vector<int> neg;
  };
  const Case cases[] = {
      {"trusted history, tracked far person", true, true, false, {1}},
      {"trusted history, tracked far person, clear", true, true, true, {1}},
      {"trusted history, far box without a track, clear", true, false, true, {}},
      {"history not trusted, tracked far person, clear", false, true, true, {}},
      {"history not trusted, tracked far person, not clear", false, true, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    t.track_id_manager_.records_ = saved;
    if (!c.trusted) t.track_id_manager_.records_.back().track_id = -1;
    t.occlusion_list_ = {{1, c.clear}};
    std::vector<vxa::TrackDetectionFeat> feats{PanoFeat(target), PanoFeat(far)};
    feats[1].track_id = c.own_track ? c_track : -1;
    std::vector<int> pos{9}, neg{9};
    t.GetTrackCleanSamples(feats, pos, neg);
    EXPECT_EQ(neg, c.neg);
    EXPECT_TRUE(pos.empty());
  }
}

// A weak detection that would win is replaced by a confident one that
// overlaps it.
// Without a usable binding the candidates are ranked with the bonus for the
// target's own box: a proposal there that no track carries passes the
// top-candidate test even when a tracked person looking as alike ranks
// first by appearance, so the checks never pile up to the limit of 15.
TEST(PanoMot, AnUntrackedProposalOnTheTargetIsATopCandidate) {
  PanoMotScene m;
  ASSERT_EQ(m.rig.result, 0);
  ASSERT_EQ(m.init, 0);
  PanoPersonDeepDetTracker& t = m.t;
  for (int pass = 1; pass <= 20; ++pass) {
    SCOPED_TRACE(pass);
    t.track_id_manager_.records_.clear();
    // Below the multi-person tracker's start score: never on a track.
    ASSERT_EQ(m.PassOn({PanoPerson(m.a, 0.45f), PanoPerson(m.c)}, m.Paint(40, 40), true), 0);
    EXPECT_EQ(t.other_track_checks_, 0);
    EXPECT_EQ(t.target_box_, cv::Rect_<double>(m.a));
  }
}

// The same with the proposal on the target carried by a track of its own:
// it now fails the top-candidate test against the other person's track,
// one check a pass, and the pass that reaches 15 checks is refused.
TEST(PanoMot, ATrackedProposalBelowTheTopCountsChecksUpToTheLimit) {
  PanoMotScene m;
  ASSERT_EQ(m.rig.result, 0);
  ASSERT_EQ(m.init, 0);
  PanoPersonDeepDetTracker& t = m.t;
  int refused_at = -1, last_checks = 0;
  for (int pass = 1; pass <= 40 && refused_at < 0; ++pass) {
    SCOPED_TRACE(pass);
    t.track_id_manager_.records_.clear();
    const int r = m.PassOn({PanoPerson(m.a), PanoPerson(m.c)}, m.Paint(40, 40), true);
    if (r != 0) {
      refused_at = pass;
    } else if (t.other_track_checks_ > 0) {
      EXPECT_EQ(t.other_track_checks_, last_checks + 1);
    }
    last_checks = t.other_track_checks_;
  }
  ASSERT_GT(refused_at, 0);
  EXPECT_EQ(t.other_track_checks_, 15);
}

TEST(PanoMot, WeakBestIsRescuedByAnOverlappingConfidentOne) {
  PanoMotScene m;
  ASSERT_EQ(m.rig.result, 0);
  ASSERT_EQ(m.init, 0);
  // The weak box lies on A too, inserted after A's: with the same key it
  // would be the best.
  const vxa::ObjectDetection weak = PanoPerson({204, 102, 60, 150}, 0.2f);
  EXPECT_EQ(m.Pass(40, 200, {weak}), 0);
  EXPECT_EQ(m.t.target_box_, cv::Rect_<double>(m.a));
  EXPECT_EQ(m.t.mot_lost_count_, 0);
  {
    // The same with the target's own entry elsewhere, on the grass: the
    // weak box and its rescuer are the only two selected.
    PanoMotScene two;
    ASSERT_EQ(two.init, 0);
    two.t.target_box_ = cv::Rect_<double>(450, 100, 60, 150);
    two.t.target_det_ = PanoPerson(two.t.target_box_);
    // A rescue also ends a run of weak passes.
    two.t.mot_lost_count_ = 7;
    EXPECT_EQ(two.Pass(40, 200, {weak}), 0);
    EXPECT_EQ(two.t.target_box_, cv::Rect_<double>(two.a));
    EXPECT_EQ(two.t.mot_lost_count_, 0);
  }

  // Without a rescuer the weak best is still followed, each such pass
  // counted; once the count has reached the limit of 30 the pass fails.
  PanoPersonDeepDetTracker& t = m.t;
  for (int pass = 1; pass <= 31; ++pass) {
    SCOPED_TRACE(pass);
    const int r = m.PassOn({PanoPerson({200, 100, 60, 150}, 0.2f), PanoPerson(m.c)}, m.Paint(40, 200), true);
    EXPECT_EQ(r, pass <= 30 ? 0 : 1);
    EXPECT_EQ(t.mot_lost_count_, pass);
  }
}

// The reported box: the associated box itself without the filter; with it,
// the raw box on a frame not matched and a restarted filter on the next
// confident one. The normal tracker moves the box 4 pixels a frame.
TEST(PanoUpdate, ReportedBoxWithAndWithoutTheFilter) {
  const cv::Mat frame(360, 720, CV_8UC3, cv::Scalar(40, 80, 120));
  const cv::Rect_<double> target(300, 100, 50, 120);
  for (bool kalman : {false, true}) {
    SCOPED_TRACE(kalman);
    Config config = PanoRig::Fresh();
    config.use_kalman = kalman;
    PanoRig rig(config);
    ASSERT_EQ(rig.result, 0);
    PanoPersonDeepDetTracker& t = rig.tracker;
    ASSERT_EQ(t.Init(frame, 0, target, "person"), 0);
    double largest_gap = 0;
    for (int f = 1; f <= 8; ++f) {
      ASSERT_EQ(t.Update(frame, f * 33, target), 0);
      EXPECT_EQ(t.status_, 0);
      largest_gap = std::max(largest_gap, std::abs(t.GetTargetPosition().x - t.target_box_.x));
    }
    EXPECT_GT(t.target_box_.x, target.x + 20);  // the normal tracker carried it
    if (!kalman) {
      EXPECT_EQ(largest_gap, 0.0);
      continue;
    }
    EXPECT_GT(largest_gap, 0.5);  // the filter smooths
    rig.reid->zero_row = 0;       // the target's own box loses its feature
    t.Update(frame, 9 * 33, target);
    EXPECT_EQ(t.status_, 1);
    EXPECT_FALSE(t.kalman_started_);
    EXPECT_EQ(t.GetTargetPosition(), t.target_box_);
    rig.reid->zero_row = -1;
    t.Update(frame, 10 * 33, target);
    EXPECT_EQ(t.status_, 0);
    EXPECT_TRUE(t.kalman_started_);
    // A restarted filter starts on the box: it has no lag to show yet.
    EXPECT_NEAR(t.GetTargetPosition().x, t.target_box_.x, 1.0);
  }
}

}  // namespace
