// The multi-person tracker of the registry: on a made scene of real
// photographs it answers frame by frame what the no-lead or the lead
// tracker answers on its own with the same shared objects; switching modes
// keeps the target ids and head records; configuration records of another
// class, engines or tasks outside the tables and unopenable models are
// refused without anything handed on; the collective box of the targets'
// heads; the head tracker's hook for heads made from landmarks.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <random>
#include <string>
#include <vector>

#include "config_file_support.h"
#include "detector/mmdetection/configs/config.h"
#include "generated_models_env.h"
#include "llog/log_capture.h"
#include "mot_scene.h"
#include "multiperson_scene.h"
#include "scene_reid.h"
#include "scoped_log_level.h"
#include "trackerv2/controller/longtermtracker/box_kalman_filter.h"
#include "trackerv2/controller/multitracker/tvk_head_mot.h"
#include "trackerv2/controller/multitracker/tvk_lead_multiperson_tracker.h"
#include "trackerv2/controller/multitracker/tvk_multiperson_tracker.h"
#include "trackerv2/controller/multitracker/tvk_nolead_multiperson_tracker.h"
#include "trackerv2/controller/multitracker/tvk_person_mot.h"
#include "trackerv2/tracker_config.h"
#include "util/vxa_log.h"
#include "multitarget_test_support.h"

namespace {

using vxa::ObjectDetection;
using vxa::TrackedBox;
using vxa::TvkMultiPersonTracker;

constexpr int kFcFrames = 90;

// The astronaut walks right towards the pillar; the cameraman walks left
// across her near frame 50; her look-alike comes in from the right at frame
// 20.
const motscene::Scene& FcScene() {
  static const motscene::Scene scene = motscene::MakeScene({{0, 30, 100, 3.3, 0.0, 62, 0.0, 0, kFcFrames},
                                                            {1, 360, 90, -3.3, 0.0, 64, 0.0, 0, kFcFrames},
                                                            {2, 600, 120, -2.3, 0.0, 56, 0.0, 20, kFcFrames}},
                                                           kFcFrames, 21);
  return scene;
}

// The true heads of every frame with pixel noise and one in ten missed.
std::vector<std::vector<ObjectDetection>> FcHeads(const motscene::Scene& scene, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 1.5);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<std::vector<ObjectDetection>> frames(static_cast<size_t>(scene.frames));
  for (const auto& g : scene.truth) {
    if (u(rng) < 0.1) continue;
    const cv::Rect2d h = mpscene::HeadOf(scene, g.id, g.box);
    ObjectDetection d;
    d.label = "head";
    d.class_id = 4;
    d.score = 0.8f;
    d.box = {h.x + noise(rng), h.y + noise(rng), h.width, h.height};
    frames[static_cast<size_t>(g.frame)].push_back(d);
  }
  return frames;
}

cv::Rect2d FcTrueHead(int person, int frame) {
  const motscene::Scene& s = FcScene();
  const motscene::Person& p = s.people[static_cast<size_t>(person)];
  return mpscene::HeadOf(s, person, motscene::BoxAt(p, frame, s.sprites[static_cast<size_t>(p.sprite)]));
}

// One set of the objects the family shares, over the scene's played
// detections; two sets made alike answer alike.
struct FcShared {
  FcShared()
      : persons(std::make_shared<mpscene::PlayedDetector>(mpscene::PosedPersons(FcScene(), 11))),
        heads(std::make_shared<mpscene::PlayedDetector>(FcHeads(FcScene(), 5))) {
    config->person_det_threshold_ = 0.3f;
    config->person_step_interval_ = 3;
    config->use_head_crop_ = true;
    config->lost_timeout_ = 3000;
    person_mot = std::make_shared<vxa::TvkPersonMotWrapper>(-1, -1);
    EXPECT_EQ(person_mot->CreateTracker(TvkMultiPersonTracker::PersonMotConfig(), persons, reid), 0);
    vxa::TvkHeadMotWrapperCfg cfg;
    cfg.process_noise = config->head_process_noise_;
    cfg.update_hook = &TvkMultiPersonTracker::KeepMeasuredBoxOnVirtual;
    head_mot = std::make_shared<vxa::TvkHeadMotWrapper>(cfg);
  }
  void SetFrame(int f) {
    persons->frame = f;
    heads->frame = f;
  }
  // What the facade's own configuration step leaves in it.
  void GiveTo(TvkMultiPersonTracker& f) const {
    f.config_ = config;
    f.head_detector_ = heads;
    f.light_head_detector_ = heads;
    f.person_detector_ = persons;
    f.roi_reid_ = reid;
    f.person_mot_ = person_mot;
    f.head_mot_ = head_mot;
    f.ShareWithTrackers();
  }
  // The same for a tracker on its own, with containers and a smoothing
  // filter of its own made as the facade makes them.
  void GiveTo(vxa::TvkMultiPlaneTracker& t) const {
    EXPECT_TRUE(t.SetConfig(config));
    t.target_ids_ = std::make_shared<vxa::TvkMultiPlaneTracker::TargetIdSet>();
    t.head_infos_ = std::make_shared<vxa::TvkMultiPlaneTracker::HeadInfoMap>();
    t.box_filter_ = std::make_shared<vxa::BoxKalmanFilter>(10.0f);
    t.person_mot_ = person_mot;
    t.head_mot_ = head_mot;
    t.head_detector_ = heads;
    t.light_head_detector_ = heads;
    t.person_detector_ = persons;
  }

  std::shared_ptr<vxa::TvkMultiPersonTrackerConfig> config =
      std::make_shared<cfgtest::Sealed<vxa::TvkMultiPersonTrackerConfig>>();
  std::shared_ptr<mpscene::PlayedDetector> persons;
  std::shared_ptr<mpscene::PlayedDetector> heads;
  std::shared_ptr<motscene::SceneReID> reid = std::make_shared<motscene::SceneReID>();
  std::shared_ptr<vxa::TvkPersonMotWrapper> person_mot;
  std::shared_ptr<vxa::TvkHeadMotWrapper> head_mot;
};

struct FcFrame {
  int rc = -1;
  cv::Rect2d position;
  std::vector<TrackedBox> boxes;
};

// Updates over frames [from, to) of the scene, one answer per frame.
std::vector<FcFrame> FcPlay(vxa::PlaneTracker& t, FcShared& s, int from, int to,
                            const std::function<const std::vector<TrackedBox>&()>& boxes) {
  std::vector<FcFrame> out;
  for (int f = from; f < to; ++f) {
    s.SetFrame(f);
    FcFrame r;
    r.rc = t.Update(FcScene().images[static_cast<size_t>(f)], 33LL * f, {});
    r.position = t.GetTargetPosition();
    r.boxes = boxes();
    out.push_back(r);
  }
  return out;
}

void FcExpectBox(const cv::Rect2d& got, const cv::Rect2d& want, double tol = 1e-6) {
  mttest::ExpectBox(got, want, tol);
}

class MultiPersonFacade : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(FcScene().images.size(), static_cast<size_t>(kFcFrames)) << "skimage photographs missing";
  }
  trktest::ScopedLogLevel quiet_{vxa::kVxaLogNone};
};

// The facade and the tracker on its own, each with its own equal set of
// shared objects, over the whole scene: the same result, position and
// tracked boxes on every frame, the collective box the union of the target
// heads (by OpenCV's rectangle union), and the other tracker never asked.
TEST_F(MultiPersonFacade, AnswersFrameByFrameAsTheTrackerOfItsMode) {
  const cv::Mat& first = FcScene().images[0];
  const cv::Rect2d lead_head = FcTrueHead(0, 0);
  for (const bool lead : {false, true}) {
    SCOPED_TRACE(lead ? "lead" : "no lead");
    FcShared mine, theirs;
    TvkMultiPersonTracker facade;
    mine.GiveTo(facade);
    vxa::TvkLeadMultiPersonTracker lead_alone;
    vxa::TvkNoLeadMultiPersonTracker no_lead_alone;
    vxa::TvkMultiPlaneTracker& alone = lead ? static_cast<vxa::TvkMultiPlaneTracker&>(lead_alone)
                                             : static_cast<vxa::TvkMultiPlaneTracker&>(no_lead_alone);
    theirs.GiveTo(alone);

    facade.SetLeadMode(lead);
    mine.SetFrame(0);
    theirs.SetFrame(0);
    const int facade_init = facade.Init(first, 0, lead ? lead_head : cv::Rect2d(), "person");
    // On its own, the lead tracker needs the person tracker to have seen
    // the first frame before the lead's head can be found in it.
    if (lead) {
      ASSERT_TRUE(lead_alone.UpdatePersonMot(first));
    }
    const int alone_init = alone.Init(first, 0, lead ? lead_head : cv::Rect2d(), "person");
    ASSERT_EQ(alone_init, 0);
    EXPECT_EQ(facade_init, alone_init);
    EXPECT_EQ(facade.LeadMode(), lead);
    if (lead) {
      EXPECT_EQ(facade.lead_tracker_->lead_id_, lead_alone.lead_id_);
      EXPECT_NE(lead_alone.lead_id_, -1);
    }

    const std::vector<FcFrame> got = FcPlay(facade, mine, 1, kFcFrames, [&]() -> const std::vector<TrackedBox>& {
      return facade.GetTrackedBoxes();
    });
    int f = 1;
    const std::vector<FcFrame> want = FcPlay(alone, theirs, 1, kFcFrames, [&]() -> const std::vector<TrackedBox>& {
      return alone.GetTrackedBoxes();
    });
    ASSERT_EQ(got.size(), want.size());
    // The collective box after the last frame, against the union of the
    // target heads the tracker on its own reports.
    cv::Rect2d heads;
    bool any = false;
    for (const TrackedBox& b : want.back().boxes) {
      if (!b.is_target) continue;
      heads = any ? (heads | b.head_box) : b.head_box;
      any = true;
    }
    ASSERT_TRUE(any);
    FcExpectBox(facade.collective_box_, heads);

    int tracked = 0, with_boxes = 0;
    for (size_t k = 0; k < got.size(); ++k, ++f) {
      SCOPED_TRACE(f);
      ASSERT_EQ(got[k].rc, want[k].rc);
      FcExpectBox(got[k].position, want[k].position, 0.0);
      ASSERT_EQ(got[k].boxes.size(), want[k].boxes.size());
      for (size_t b = 0; b < got[k].boxes.size(); ++b) {
        const TrackedBox& g = got[k].boxes[b];
        const TrackedBox& w = want[k].boxes[b];
        EXPECT_EQ(g.track_id, w.track_id);
        FcExpectBox(g.head_box, w.head_box, 0.0);
        FcExpectBox(g.framing_box, w.framing_box, 0.0);
        EXPECT_EQ(g.is_target, w.is_target);
        EXPECT_EQ(g.is_lead, w.is_lead);
        EXPECT_EQ(g.status, w.status);
      }
      tracked += want[k].rc == 0;
      with_boxes += want[k].boxes.empty() ? 0 : 1;
    }
    std::printf("facade (%s): tracked on %d of %zu frames, boxes on %d\n", lead ? "lead" : "no lead", tracked,
                got.size(), with_boxes);
    // The run compared is a real one: people followed on most frames (the
    // lead is lost for a while where the cameraman crosses her).
    EXPECT_GE(tracked, static_cast<int>(got.size()) * 6 / 10);
    EXPECT_GE(with_boxes, static_cast<int>(got.size()) * 8 / 10);
    // The tracker of the other mode was never asked.
    using Plane = vxa::TvkMultiPlaneTracker;
    const Plane& other = lead ? static_cast<const Plane&>(*facade.no_lead_tracker_)
                              : static_cast<const Plane&>(*facade.lead_tracker_);
    EXPECT_EQ(other.frame_count_, 0);
    EXPECT_TRUE(other.GetTrackedBoxes().empty());

    // The detection accessors go to the same tracker: the same persons of
    // the last frame.
    std::vector<ObjectDetection> from_facade, from_alone;
    const cv::Mat& last = FcScene().images[kFcFrames - 1];
    ASSERT_TRUE(facade.GetPersonDetection(last, from_facade, true));
    ASSERT_TRUE(alone.GetPersonDetection(last, from_alone, true));
    ASSERT_EQ(from_facade.size(), from_alone.size());
    EXPECT_FALSE(from_facade.empty());
    for (size_t k = 0; k < from_facade.size(); ++k) FcExpectBox(from_facade[k].box, from_alone[k].box, 0.0);
  }
}

// Lead on the astronaut, then everyone without a lead, then the cameraman
// as the lead: the lead tracker still counts the astronaut among the
// targets and keeps her head record, which a facade that starts on the
// cameraman does not. A mode asked for waits for the next Init, and an
// Init the other tracker refuses leaves the running one serving.
TEST_F(MultiPersonFacade, SwitchingModesKeepsTheTargetsAndHeadRecords) {
  const std::vector<cv::Mat>& images = FcScene().images;
  FcShared shared;
  TvkMultiPersonTracker facade;
  shared.GiveTo(facade);
  const auto boxes = [&]() -> const std::vector<TrackedBox>& { return facade.GetTrackedBoxes(); };

  facade.SetLeadMode(true);
  shared.SetFrame(0);
  ASSERT_EQ(facade.Init(images[0], 0, FcTrueHead(0, 0), "person"), 0);
  const int astronaut = facade.lead_tracker_->lead_id_;
  ASSERT_NE(astronaut, -1);
  FcPlay(facade, shared, 1, 20, boxes);
  ASSERT_EQ(facade.head_infos_->count(astronaut), 1u);
  const size_t records = facade.head_infos_->size();
  const int64_t lead_frames = facade.lead_tracker_->frame_count_;

  // Asked for, not yet taken: the lead tracker still serves.
  facade.SetLeadMode(false);
  FcPlay(facade, shared, 20, 21, boxes);
  EXPECT_TRUE(facade.LeadMode());
  EXPECT_EQ(facade.lead_tracker_->frame_count_, lead_frames + 1);
  shared.SetFrame(21);
  ASSERT_EQ(facade.Init(images[21], 33 * 21, {}, "person"), 0);
  EXPECT_FALSE(facade.LeadMode());
  const std::vector<FcFrame> no_lead = FcPlay(facade, shared, 22, 40, boxes);
  EXPECT_EQ(facade.lead_tracker_->frame_count_, lead_frames + 1);
  EXPECT_EQ(facade.no_lead_tracker_->frame_count_, 18);
  EXPECT_EQ(no_lead.back().rc, 0);
  // Heads without a lead are head-tracker ids, not person tracks.
  for (const TrackedBox& b : no_lead.back().boxes) EXPECT_FALSE(b.is_lead);

  // The lead tracker refuses another class: the no-lead tracker goes on.
  facade.SetLeadMode(true);
  EXPECT_EQ(facade.Init(images[40], 33 * 40, FcTrueHead(1, 40), "car"), 1);
  EXPECT_FALSE(facade.LeadMode());
  FcPlay(facade, shared, 40, 41, boxes);
  EXPECT_EQ(facade.no_lead_tracker_->frame_count_, 19);

  shared.SetFrame(41);
  ASSERT_EQ(facade.Init(images[41], 33 * 41, FcTrueHead(1, 41), "person"), 0);
  EXPECT_TRUE(facade.LeadMode());
  const int cameraman = facade.lead_tracker_->lead_id_;
  ASSERT_NE(cameraman, -1);
  ASSERT_NE(cameraman, astronaut);
  EXPECT_EQ(facade.head_infos_->count(astronaut), 1u);
  EXPECT_GE(facade.head_infos_->size(), records);
  const std::vector<FcFrame> after = FcPlay(facade, shared, 42, 48, boxes);

  // A facade that starts on the cameraman at the same frame.
  FcShared fresh_shared;
  TvkMultiPersonTracker fresh;
  fresh_shared.GiveTo(fresh);
  fresh.SetLeadMode(true);
  fresh_shared.SetFrame(41);
  ASSERT_EQ(fresh.Init(images[41], 33 * 41, FcTrueHead(1, 41), "person"), 0);
  const std::vector<FcFrame> fresh_after =
      FcPlay(fresh, fresh_shared, 42, 48, [&]() -> const std::vector<TrackedBox>& { return fresh.GetTrackedBoxes(); });

  for (size_t k = 0; k < after.size(); ++k) {
    SCOPED_TRACE(42 + static_cast<int>(k));
    int switched_targets = 0, fresh_targets = 0;
    bool astronaut_framed = false;
    for (const TrackedBox& b : after[k].boxes) {
      switched_targets += b.is_target;
      if (b.track_id == astronaut && b.is_target) {
        astronaut_framed = true;
        // Her head, followed on through the record kept from before.
        EXPECT_GT((b.head_box & FcTrueHead(0, 42 + static_cast<int>(k))).area(), 0.0);
      }
    }
    for (const TrackedBox& b : fresh_after[k].boxes) fresh_targets += b.is_target;
    EXPECT_TRUE(astronaut_framed);
    EXPECT_EQ(switched_targets, 2);
    EXPECT_EQ(fresh_targets, 1);
  }
}

// A record that is not this family's, whatever id it answers.
class FcForeignConfig final : public vxa::TrackerConfig {
 public:
  int GetTrackerSolution() override { return 26; }
  double first_field = 0.5;
};

// Refusals change nothing, in a configured facade and in a new one, and
// open no model; configuration files are not this tracker's way in.
TEST_F(MultiPersonFacade, RefusedConfigurationsChangeNothingAndOpenNoModel) {
  struct Case {
    const char* name;
    std::function<std::shared_ptr<vxa::TrackerConfig>()> record;
    int code;
    const char* error;
  };
  const auto spoilt = [](void (*spoil)(vxa::TvkMultiPersonTrackerConfig&)) {
    return [spoil] {
      auto c = std::make_shared<cfgtest::Sealed<vxa::TvkMultiPersonTrackerConfig>>();
      c->head_det_model_ = "/nonexistent/head.mnn";
      spoil(*c);
      return std::shared_ptr<vxa::TrackerConfig>(c);
    };
  };
  const std::vector<Case> cases = {
      {"another class answering 26",
       [] { return std::shared_ptr<vxa::TrackerConfig>(std::make_shared<FcForeignConfig>()); },
       TvkMultiPersonTracker::kWrongConfigClass, "not a multi-person tracker configuration"},
      {"the long-term light tracker's record",
       [] {
         return std::shared_ptr<vxa::TrackerConfig>(
             std::make_shared<cfgtest::Sealed<vxa::LongTermLightTrackerConfig>>(vxa::kTrackerEngineMNN));
       },
       TvkMultiPersonTracker::kWrongConfigClass, "not a multi-person tracker configuration"},
      {"head engine 4", spoilt([](vxa::TvkMultiPersonTrackerConfig& c) { c.head_det_engine_ = 4; }),
       TvkMultiPersonTracker::kInvalidConfig, "head detector engine number 4"},
      {"person engine -1", spoilt([](vxa::TvkMultiPersonTrackerConfig& c) { c.person_det_engine_ = -1; }),
       TvkMultiPersonTracker::kInvalidConfig, "person detector engine number -1"},
      {"re-identification engine 9", spoilt([](vxa::TvkMultiPersonTrackerConfig& c) { c.reid_engine_ = 9; }),
       TvkMultiPersonTracker::kInvalidConfig, "re-identification engine number 9"},
      {"task medium", spoilt([](vxa::TvkMultiPersonTrackerConfig& c) { c.reid_task_name_ = "medium"; }),
       TvkMultiPersonTracker::kInvalidConfig, "re-identification task \"medium\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::shared_ptr<vxa::TrackerConfig> record = c.record();
    FcShared shared;
    TvkMultiPersonTracker configured;
    shared.GiveTo(configured);
    TvkMultiPersonTracker fresh;
    for (TvkMultiPersonTracker* t : {&configured, &fresh}) {
      const auto config = t->config_;
      const auto head = t->head_detector_;
      const auto person = t->person_detector_;
      const auto person_mot = t->person_mot_;
      const auto head_mot = t->head_mot_;
      vxa::SetLogLevel(vxa::kVxaLogError);
      crv::testing::LogCapture log;
      EXPECT_EQ(t->SetParameterFromObject(*record), c.code);
      vxa::SetLogLevel(vxa::kVxaLogNone);
      EXPECT_TRUE(log.ContainsError(c.error)) << log.Text();
      EXPECT_EQ(log.Text().find("failed to create"), std::string::npos) << log.Text();
      EXPECT_EQ(t->config_, config);
      EXPECT_EQ(t->head_detector_, head);
      EXPECT_EQ(t->person_detector_, person);
      EXPECT_EQ(t->person_mot_, person_mot);
      EXPECT_EQ(t->head_mot_, head_mot);
      EXPECT_EQ(t->lead_tracker_->config_, config);
      EXPECT_EQ(t->no_lead_tracker_->config_, config);
      EXPECT_EQ(t->lead_tracker_->person_detector_, person);
      EXPECT_EQ(t->no_lead_tracker_->head_mot_, head_mot);
    }
  }

  // Configuration files: deprecated, nothing changes.
  TvkMultiPersonTracker t;
  vxa::SetLogLevel(vxa::kVxaLogWarning);
  crv::testing::LogCapture log;
  EXPECT_EQ(t.SetParameter("/any/config.json", "/models"), 5);
  EXPECT_TRUE(log.Contains("SetParameter has been deprecated")) << log.Text();
  EXPECT_FALSE(t.config_);
  EXPECT_FALSE(t.head_detector_);
}

// A head model that cannot be opened: the head detector's own code and
// message; neither multi-object tracker is made and the trackers keep what
// they held (nothing for a new facade).
TEST_F(MultiPersonFacade, AModelThatDoesNotOpenStopsTheSetUpBeforeAnythingIsHandedOn) {
  vxa::TvkMultiPersonTrackerConfig config;
  config.head_det_model_ = "/nonexistent/head.mnn";
  config.light_head_det_model_ = "/nonexistent/light.mnn";
  config.person_det_model_ = "/nonexistent/person.mnn";
  config.reid_model_ = "/nonexistent/reid.mnn";
  FcShared shared;
  TvkMultiPersonTracker configured;
  shared.GiveTo(configured);
  TvkMultiPersonTracker fresh;
  for (TvkMultiPersonTracker* t : {&fresh, &configured}) {
    const bool is_fresh = t == &fresh;
    SCOPED_TRACE(is_fresh ? "new" : "configured");
    vxa::SetLogLevel(vxa::kVxaLogError);
    crv::testing::LogCapture log;
    const int rc = t->SetParameterFromObject(config);
    vxa::SetLogLevel(vxa::kVxaLogNone);
    ASSERT_TRUE(t->head_detector_);
    EXPECT_NE(rc, 0);
    EXPECT_EQ(rc, t->head_detector_->IsOpen());
    EXPECT_TRUE(log.ContainsError("TvkMultiPersonTracker::SetParameterFromObject: failed to create head detector."))
        << log.Text();
    EXPECT_EQ(log.Text().find("failed to create person detector"), std::string::npos);
    // The configuration is the facade's own copy.
    ASSERT_TRUE(t->config_);
    EXPECT_NE(t->config_.get(), &config);
    EXPECT_EQ(t->config_->head_det_model_, config.head_det_model_);
    if (is_fresh) {
      EXPECT_FALSE(t->person_mot_);
      EXPECT_FALSE(t->head_mot_);
      EXPECT_FALSE(t->lead_tracker_->config_);
      EXPECT_FALSE(t->no_lead_tracker_->head_detector_);
      EXPECT_FALSE(t->lead_tracker_->person_mot_);
    } else {
      EXPECT_EQ(t->person_mot_, shared.person_mot);
      EXPECT_EQ(t->lead_tracker_->config_, shared.config);
      EXPECT_EQ(t->no_lead_tracker_->head_detector_, shared.heads);
      EXPECT_EQ(t->lead_tracker_->person_mot_, shared.person_mot);
    }
  }
}

// A network of the catalogue row's input with low maps under each output's
// name, as ONNX sealed into `dir/NAME.mnn`, the file the model engine takes;
// `hot`: the first cell of every score map is high, so the detector finds
// one object there. No trained network of these rows is
// installed, so the set-up is checked on these stand-ins, which open and
// run as the real ones would.
std::string FcZeroDetector(const std::string& dir, const std::string& name,
                           const vxa::mmdet::MMDetectionConfig& config, bool hot = false) {
  const auto shape = [](const std::vector<int32_t>& s) {
    std::ostringstream o;
    o << "[";
    for (size_t i = 0; i < s.size(); ++i) o << (i ? "," : "") << s[i];
    return o.str() + "]";
  };
  const auto& info = config.GetModelDescription()->GetExtraInfo();
  std::ostringstream layout;
  layout << "{\"dir\":\"" << dir << "\",\"name\":\"" << name << "\",\"compiled\":false,\"input\":[\""
         << info.input_names[0] << "\"," << shape(info.input_shapes[0]) << "],\"outputs\":[";
  for (size_t k = 0; k < info.output_names.size(); ++k) {
    size_t n = 1;
    for (int32_t v : info.output_shapes[k]) n *= static_cast<size_t>(v);
    const std::string raw = dir + "/" + name + "_" + std::to_string(k) + ".f32";
    std::vector<float> low(n, -8.0f);
    const std::string& out = info.output_names[k];
    if (hot && out.rfind("cls_", 0) == 0) low[0] = 8.0f;
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(low.data()), static_cast<std::streamsize>(n * sizeof(float)));
    layout << (k ? "," : "") << "[\"" << info.output_names[k] << "\"," << shape(info.output_shapes[k]) << ",\""
           << raw << "\"]";
  }
  layout << "]}";
  std::ofstream(dir + "/" + name + ".json") << layout.str();
  const std::string cmd = std::string(VEYRA_PYTHON " '") + VEYRA_DETECTOR_MODELS + "' '" + dir + "/" + name + ".json'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return vxa_test::SealedModel(dir + "/" + name + ".onnx", dir + "/" + name + ".mnn");
}

// The four networks opened for real (stand-ins of the head row the facade
// asks for, of two person rows and the re-identification test network).
// All four open: the person tracker over the person detector and the head
// tracker of the facade's settings are made and both trackers get every
// shared object but the re-identification model; a person row without the
// landmarks the trackers read is warned of, one with them is not, and the
// count is the one the person detector puts on each person it finds. A light
// head network that does not open ends the set-up with its own message
// before either multi-object tracker is made again.
TEST_F(MultiPersonFacade, FourNetworksThatOpenAreHandedToBothTrackers) {
  const cfgtest::ConfigFile dir;
  vxa::TvkMultiPersonTrackerConfig config;
  config.head_process_noise_ = 2.5f;
  const vxa::mmdet::MMDetectionConfig head_row(vxa::mmdet::kMMDetTaskHead, vxa::mmdet::kRatio1x1,
                                               config.head_det_version_);
  config.head_det_model_ = FcZeroDetector(dir.path(), "head", head_row);
  config.light_head_det_model_ = FcZeroDetector(dir.path(), "light", head_row);
  const std::string reid = std::string(VEYRA_PYTHON " ") + VEYRA_SOURCE_DIR +
                           "/deps/vxr/vxa/src/roireid/test/roireid_oracle.py onnx '" + dir.path() + "'";
  ASSERT_EQ(std::system(reid.c_str()), 0) << reid;
  config.reid_model_ = vxa_test::SealedModel(dir.path() + "/reid_small.onnx", dir.path() + "/reid_small.mnn");
  config.reid_task_name_ = "tiny";
  ASSERT_FALSE(HasFailure());

  // The family's default person row has no landmarks: it is warned of; the
  // pose rows (416 and 256 pixels square) have them all.
  const struct {
    std::string version;
    bool warned;
  } persons[] = {{config.person_det_version_, true}, {"9a6f5106", false}, {"deebb804", false}};
  TvkMultiPersonTracker t;
  for (const auto& p : persons) {
    SCOPED_TRACE(p.version);
    config.person_det_version_ = p.version;
    const vxa::mmdet::MMDetectionConfig row(vxa::mmdet::kMMDetTaskPerson33, vxa::mmdet::kRatio1x1, p.version);
    config.person_det_model_ = FcZeroDetector(dir.path(), "person_" + p.version, row, !p.warned);
    vxa::SetLogLevel(vxa::kVxaLogWarning);
    crv::testing::LogCapture log;
    const int rc = t.SetParameterFromObject(config);
    vxa::SetLogLevel(vxa::kVxaLogNone);
    ASSERT_EQ(rc, 0) << log.Text();
    EXPECT_EQ(log.Text().find("failed to create"), std::string::npos) << log.Text();
    EXPECT_EQ(log.Text().find("TvkMultiPersonTracker::SetParameterFromObject: the person model gives 0 landmarks, "
                              "fewer than 7: heads come from the head detector only.") != std::string::npos,
              p.warned)
        << log.Text();
    EXPECT_EQ(log.Text().find("landmarks") != std::string::npos, p.warned) << log.Text();
    EXPECT_EQ(TvkMultiPersonTracker::PersonLandmarks(row) >= TvkMultiPersonTracker::kLandmarksUsed, !p.warned);
    if (p.warned) continue;
    // The count checked is the one the person detector gives each person.
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(90, 120, 150));
    std::vector<ObjectDetection> people;
    ASSERT_EQ(t.person_detector_->Detect(frame, people, true), 0);
    ASSERT_FALSE(people.empty());
    for (const ObjectDetection& d : people) {
      EXPECT_EQ(static_cast<int>(d.keypoints.size()), TvkMultiPersonTracker::PersonLandmarks(row));
    }
  }
  for (const auto& model : {t.head_detector_, t.light_head_detector_, t.person_detector_}) {
    ASSERT_TRUE(model);
    EXPECT_EQ(model->IsOpen(), 0);
  }
  ASSERT_TRUE(t.roi_reid_);
  EXPECT_EQ(t.roi_reid_->IsOpen(), 0);
  ASSERT_TRUE(t.person_mot_);
  ASSERT_TRUE(t.head_mot_);
  EXPECT_FLOAT_EQ(t.head_mot_->match_threshold_, 0.3f);
  EXPECT_EQ(t.head_mot_->history_length_, 5);
  EXPECT_FLOAT_EQ(t.head_mot_->start_score_, 0.5f);
  EXPECT_FLOAT_EQ(t.head_mot_->process_noise_, 2.5f);
  EXPECT_EQ(t.head_mot_->pool_block_size_, 16);
  EXPECT_FLOAT_EQ(t.head_mot_->max_misses_, 8.0f);
  using Hook = void (*)(vxa::HeadTrackSequence*);
  const Hook* hook = t.head_mot_->update_hook_.target<Hook>();
  ASSERT_NE(hook, nullptr);
  EXPECT_EQ(*hook, &TvkMultiPersonTracker::KeepMeasuredBoxOnVirtual);
  for (vxa::TvkMultiPlaneTracker* tracker :
       {static_cast<vxa::TvkMultiPlaneTracker*>(t.no_lead_tracker_.get()),
        static_cast<vxa::TvkMultiPlaneTracker*>(t.lead_tracker_.get())}) {
    EXPECT_EQ(tracker->config_, t.config_);
    EXPECT_EQ(tracker->target_ids_, t.target_ids_);
    EXPECT_EQ(tracker->head_infos_, t.head_infos_);
    EXPECT_EQ(tracker->box_filter_, t.box_filter_);
    EXPECT_EQ(tracker->person_mot_, t.person_mot_);
    EXPECT_EQ(tracker->head_mot_, t.head_mot_);
    EXPECT_EQ(tracker->head_detector_, t.head_detector_);
    EXPECT_EQ(tracker->light_head_detector_, t.light_head_detector_);
    EXPECT_EQ(tracker->person_detector_, t.person_detector_);
    EXPECT_FALSE(tracker->roi_reid_);
  }

  // The light head network missing: its code and message; the trackers keep
  // the multi-object trackers of the first set-up.
  const auto person_mot = t.person_mot_;
  const auto head_mot = t.head_mot_;
  config.light_head_det_model_ = dir.path() + "/absent.mnn";
  vxa::SetLogLevel(vxa::kVxaLogError);
  crv::testing::LogCapture log;
  const int rc = t.SetParameterFromObject(config);
  vxa::SetLogLevel(vxa::kVxaLogNone);
  EXPECT_NE(rc, 0);
  EXPECT_EQ(rc, t.light_head_detector_->IsOpen());
  EXPECT_TRUE(log.ContainsError("TvkMultiPersonTracker::SetParameterFromObject: failed to create light head detector."))
      << log.Text();
  EXPECT_EQ(t.person_mot_, person_mot);
  EXPECT_EQ(t.head_mot_, head_mot);
  EXPECT_EQ(t.no_lead_tracker_->head_mot_, head_mot);
  EXPECT_NE(t.no_lead_tracker_->light_head_detector_, t.light_head_detector_);
}

// A lead-mode start that finds its lead at once is the lead tracker's own
// start: no person step more than a lead tracker on its own makes, and the
// same lead.
TEST_F(MultiPersonFacade, ALeadStartThatFindsItsLeadRunsNoExtraPersonStep) {
  const std::vector<cv::Mat>& images = FcScene().images;
  FcShared for_facade, for_own;
  TvkMultiPersonTracker facade;
  for_facade.GiveTo(facade);
  facade.SetLeadMode(true);
  vxa::TvkLeadMultiPersonTracker own;
  for_own.GiveTo(own);
  for (FcShared* s : {&for_facade, &for_own}) s->SetFrame(0);
  ASSERT_EQ(facade.Init(images[0], 0, FcTrueHead(0, 0), "person"), 0);
  if (own.Init(images[0], 0, FcTrueHead(0, 0), "person") == vxa::TvkLeadMultiPersonTracker::kLeadNotFound) {
    own.UpdatePersonMot(images[0]);
    ASSERT_EQ(own.Init(images[0], 0, FcTrueHead(0, 0), "person"), 0);
  }
  FcPlay(facade, for_facade, 1, 10, [&]() -> const std::vector<TrackedBox>& { return facade.GetTrackedBoxes(); });
  FcPlay(own, for_own, 1, 10, [&]() -> const std::vector<TrackedBox>& { return own.GetTrackedBoxes(); });
  ASSERT_EQ(for_facade.persons->calls, for_own.persons->calls);
  for (FcShared* s : {&for_facade, &for_own}) s->SetFrame(10);
  ASSERT_EQ(own.Init(images[10], 330, FcTrueHead(0, 10), "person"), 0);
  EXPECT_EQ(facade.Init(images[10], 330, FcTrueHead(0, 10), "person"), 0);
  EXPECT_EQ(for_facade.persons->calls, for_own.persons->calls);
  EXPECT_EQ(facade.lead_tracker_->lead_id_, own.lead_id_);
}

// The collective box: the union of the target heads, the frame (about its
// integer middle) when there is none or the union is thinner than a pixel.
// The person tracker's record: the frame tracker's own construction values
// except the association score (0.1) and the history switch (on).
TEST(MultiPersonFacadeBox, ThePersonTrackerRecordHoldsTheFamilysValues) {
  const vxa::mot_frame::MOTFrameCfg c = TvkMultiPersonTracker::PersonMotConfig();
  EXPECT_EQ(c.lost_threshold, 5u);
  EXPECT_EQ(c.finish_threshold, 4294967295u);
  EXPECT_EQ(c.feature_interval, 1);
  EXPECT_EQ(c.face_feature_interval, 3);
  EXPECT_EQ(c.reserved_interval, 1);
  EXPECT_EQ(c.new_track_score_thr, 0.5);
  EXPECT_EQ(c.ass_score_thr, 0.1);
  EXPECT_FALSE(c.reserved_flag);
  EXPECT_FALSE(c.check_hist_seq);
  EXPECT_TRUE(c.limit_history);
  EXPECT_EQ(c.predictor_type, -1);
  EXPECT_EQ(c.reserved_count, 1);
  EXPECT_EQ(c.reserved_value, 0);
  EXPECT_TRUE(c.reserved_text_a.empty() && c.reserved_text_b.empty() && c.reserved_text_c.empty());
}

TEST(MultiPersonFacadeBox, CollectiveBoxHoldsTheTargetHeadsOrTheFrame) {
  const auto entry = [](const cv::Rect2d& head, bool target) {
    TrackedBox b;
    b.head_box = head;
    // Framing and focus boxes are not what the collective box is made of.
    b.framing_box = {0, 0, 5, 5};
    b.focus_box = {600, 400, 5, 5};
    b.is_target = target;
    return b;
  };
  TrackedBox not_target_but_lead = entry({500, 300, 40, 40}, false);
  not_target_but_lead.is_lead = true;
  not_target_but_lead.is_valid = true;
  const struct Case {
    const char* name;
    std::vector<TrackedBox> boxes;
    cv::Size frame;
    cv::Rect2d want;
  } cases[] = {
      {"nobody, even frame", {}, {640, 480}, {0, 0, 640, 480}},
      {"nobody, odd frame", {}, {641, 481}, {-0.5, -0.5, 641, 481}},
      {"two targets", {entry({10, 10, 20, 20}, true), entry({100, 50, 30, 30}, true)}, {640, 480}, {10, 10, 120, 70}},
      {"a thin target", {entry({10, 10, 0.5, 30}, true)}, {640, 480}, {0, 0, 640, 480}},
      {"a flat target", {entry({10, 10, 30, 0.5}, true)}, {641, 481}, {-0.5, -0.5, 641, 481}},
      {"others do not count",
       {entry({10, 10, 20, 20}, true), not_target_but_lead, entry({300, 5, 10, 10}, false)},
       {640, 480},
       {10, 10, 20, 20}},
      {"only others", {not_target_but_lead}, {640, 480}, {0, 0, 640, 480}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TvkMultiPersonTracker t;
    t.tracked_boxes_ = c.boxes;
    t.UpdateCollectiveBox(c.frame);
    FcExpectBox(t.collective_box_, c.want);
  }
}

vxa::ObjectDetection FcHead(const cv::Rect2d& box, bool made_from_landmarks) {
  vxa::ObjectDetection d;
  d.label = "head";
  d.score = 0.9f;
  d.box = box;
  if (made_from_landmarks) d.attribute = vxa::kVirtualDetection;
  return d;
}

// Through the head tracker: a head made from landmarks keeps the track's
// measured box where the last seen head put it, a seen head moves it.
TEST(MultiPersonFacadeHook, HeadsMadeFromLandmarksKeepTheMeasuredBox) {
  vxa::TvkHeadMotWrapperCfg cfg;
  cfg.update_hook = &TvkMultiPersonTracker::KeepMeasuredBoxOnVirtual;
  vxa::TvkHeadMotWrapper mot(cfg);
  const cv::Rect2d seen(100, 100, 30, 36);
  int f = 0;
  for (; f < 6; ++f) mot.Update({FcHead(seen, false)}, f);
  ASSERT_EQ(mot.GetActiveTracks().size(), 1u);
  const vxa::HeadTrackSequence* track = mot.GetActiveTracks()[0];
  mot.Update({FcHead({104, 102, 20, 24}, true)}, f++);
  ASSERT_EQ(mot.GetActiveTracks().size(), 1u);
  FcExpectBox(track->history_.back().measured_box, seen);
  EXPECT_TRUE(track->history_.back().is_virtual);
  mot.Update({FcHead({106, 103, 30, 36}, false)}, f++);
  FcExpectBox(track->history_.back().measured_box, {106, 103, 30, 36});

  // A box kept with a negative extent comes back positive about its centre;
  // a track with one frame, or a seen head, is left as it is.
  vxa::HeadTrackSequence t;
  t.history_.resize(2);
  t.history_[0].measured_box = {50, 60, -20, -10};
  t.history_[1].measured_box = {1, 2, 3, 4};
  t.history_[1].is_virtual = true;
  TvkMultiPersonTracker::KeepMeasuredBoxOnVirtual(&t);
  FcExpectBox(t.history_[1].measured_box, {30, 50, 20, 10});
  t.history_[1].measured_box = {1, 2, 3, 4};
  t.history_[1].is_virtual = false;
  TvkMultiPersonTracker::KeepMeasuredBoxOnVirtual(&t);
  FcExpectBox(t.history_[1].measured_box, {1, 2, 3, 4});
  t.history_.resize(1);
  t.history_[0].is_virtual = true;
  t.history_[0].measured_box = {1, 2, 3, 4};
  TvkMultiPersonTracker::KeepMeasuredBoxOnVirtual(&t);
  FcExpectBox(t.history_[0].measured_box, {1, 2, 3, 4});
  TvkMultiPersonTracker::KeepMeasuredBoxOnVirtual(nullptr);
}

}  // namespace
