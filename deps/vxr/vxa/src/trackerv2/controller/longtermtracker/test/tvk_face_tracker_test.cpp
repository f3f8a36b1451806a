// The face tracker's configuration, start and frame-by-frame head
// following, with scripted head detectors where the geometry is the point
// and generated or installed networks where the models are.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "application/face_recognition/face_engine/face_engine.h"
#include "config_file_support.h"
#include "detection_tracker_test_support.h"
#include "detector/mmdetection/configs/config.h"
#include "detector/mmdetection/mmdetection_context.h"
#include "face_engine_support.h"
#include "llog/log_capture.h"
#include "models_folder.h"
#include "scoped_log_level.h"
#include "scratch_dir.h"
#include "trackerv2/controller/longtermtracker/face_track_steps.h"
#include "trackerv2/controller/longtermtracker/face_track_support.h"
#include "trackerv2/controller/longtermtracker/tvk_face_tracker.h"
#include "trackerv2/iou_tracker.h"
#include "trackerv2/tracker_algorithm.h"
#include "trackerv2/tracker_config.h"

namespace {

using dtrtest::ScriptedDetector;
using trktest::Det;
using vxa::TvkFaceTracker;

class RefusingAlgorithm : public vxa::TrackerAlgorithm {
 public:
  int Init(const cv::Mat&, const cv::Rect_<double>&) override { return 1; }
  int Update(const cv::Mat&, const cv::Rect_<double>&, cv::Rect_<double>&, float&) override { return 1; }
};

std::string FaceConfig(const std::string& detect_interval = "2.9", const std::string& engine = "1",
                       const std::string& detector = "\"face.mnn\"", const std::string& head = "\"head.mnn\"") {
  return "{\"TvkFaceTracker\": {\"model_path\": {\"detector_model\": " + detector +
         ", \"feat_model\": \"feat.mnn\", \"landmark_model\": \"landmarks.mnn\", \"head_model\": " + head + ", "
         "\"detector_engine\": " + engine + "}, \"param\": {\"max_lost_recover_ms\": 2500, \"detect_interval\": " +
         detect_interval + "}}}";
}

// `text` with its one copy of `part` left out.
std::string Without(std::string text, const std::string& part) {
  const size_t at = text.find(part);
  if (at != std::string::npos) text.erase(at, part.size());
  return text;
}

void CopyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream(to, std::ios::binary) << in.rdbuf();
}

// A configuration naming networks of the face and head tasks' shapes and the
// installed face-feature and landmark networks opens every model and keeps
// the file's values.
TEST(TvkFaceTrackerConfig, ReadsTheFileAndOpensItsModels) {
  const std::string installed = veyra_models_test::ModelsFolder();
  if (!dtrtest::Exists(installed + "/feature_face112.mnn") || !dtrtest::Exists(installed + "/face_landmarks98.mnn"))
    GTEST_FAIL() << "no installed face networks in " << installed;
  const cfgtest::ConfigFile dir("face-tracker-config");
  const std::string models = dir.path() + "/models/";
  ASSERT_EQ(std::system(("mkdir -p '" + models + "f' '" + models + "h'").c_str()), 0);
  const auto face = face_engine_support::EngineDetectorModel(models + "f");
  const auto head = face_engine_support::EngineDetectorModelFor(
      vxa::mmdet::MMDetectionConfig(vxa::mmdet::kMMDetTaskHead, vxa::mmdet::kRatio1x1, "1b33755b"), models + "h");
  ASSERT_FALSE(face.second.empty());
  ASSERT_FALSE(head.second.empty());
  // The detector contexts check that a file is named after its version.
  const std::string face_name = face.second.substr(models.size());
  const std::string head_name = head.second.substr(models.size());
  CopyFile(installed + "/feature_face112.mnn", models + "feat.mnn");
  CopyFile(installed + "/face_landmarks98.mnn", models + "landmarks.mnn");
  const std::string config = FaceConfig("2.9", "1", "\"" + face_name + "\"", "\"" + head_name + "\"");

  TvkFaceTracker tracker(nullptr);
  ASSERT_EQ(dir.Read(tracker, config, models), 0);
  EXPECT_EQ(tracker.detector_model(), face.second);
  EXPECT_EQ(tracker.head_model(), head.second);
  EXPECT_EQ(tracker.feat_model(), models + "feat.mnn");
  EXPECT_EQ(tracker.landmark_model(), models + "landmarks.mnn");
  EXPECT_EQ(tracker.detector_engine(), 1);
  EXPECT_EQ(tracker.max_lost_recover_ms(), 2500);
  EXPECT_EQ(tracker.detect_interval(), 2);

  // The feature network missing: both detectors open, the face engine does
  // not, and the call says so.
  std::remove((models + "feat.mnn").c_str());
  TvkFaceTracker without_features(nullptr);
  EXPECT_NE(dir.Read(without_features, config, models), 0);

  // The head network missing (the feature network back): its detector does
  // not open and the call says so, with that detector's own status.
  CopyFile(installed + "/feature_face112.mnn", models + "feat.mnn");
  std::remove(head.second.c_str());
  const int head_status = vxa::mmdet::MMDetectionContext(head.second,
                                                         vxa::mmdet::MMDetectionConfig(vxa::mmdet::kMMDetTaskHead,
                                                                                       vxa::mmdet::kRatio1x1, "1b33755b"),
                                                         vxa::kAIEngineMNN, false)
                              .IsOpen();
  ASSERT_NE(head_status, 0);
  TvkFaceTracker without_head(nullptr);
  crv::testing::LogCapture log;
  EXPECT_EQ(dir.Read(without_head, config, models), head_status);
  EXPECT_TRUE(log.ContainsError("TvkFaceTracker::Failed to create head detector.")) << log.Text();
  EXPECT_FALSE(log.Contains("Failed to create face")) << log.Text();
}

// The landmark network runs on the model engine whatever engine the file
// names: with engine 0 in the file, its detectors and feature network open
// as engine-0 networks beside a model-engine landmark network, and an
// engine-0 landmark network is refused.
TEST(TvkFaceTrackerConfig, TheLandmarkNetworkRunsOnTheModelEngineWhateverTheFileSays) {
  const std::string installed = veyra_models_test::ModelsFolder();
  for (const char* name : {"/feature_face112.mlmodelc", "/face_landmarks98.mnn", "/face_landmarks98.mlmodelc"}) {
    if (::access((installed + name).c_str(), R_OK) != 0) GTEST_FAIL() << "no installed " << name << " in " << installed;
  }
  const cfgtest::ConfigFile dir("face-tracker-engines");
  const std::string models = dir.path() + "/models/";
  ASSERT_EQ(std::system(("mkdir -p '" + models + "f' '" + models + "h'").c_str()), 0);
  const auto face = face_engine_support::EngineDetectorModel(models + "f");
  const auto head = face_engine_support::EngineDetectorModelFor(
      vxa::mmdet::MMDetectionConfig(vxa::mmdet::kMMDetTaskHead, vxa::mmdet::kRatio1x1, "1b33755b"), models + "h");
  ASSERT_FALSE(face.first.empty());
  ASSERT_FALSE(head.first.empty());
  const std::string copy = "cp -r '" + installed + "/feature_face112.mlmodelc' '" + installed +
                           "/face_landmarks98.mnn' '" + installed + "/face_landmarks98.mlmodelc' '" + models + "'";
  ASSERT_EQ(std::system(copy.c_str()), 0);
  struct Case {
    const char* landmarks;
    bool opens;
  };
  for (const Case& c : {Case{"face_landmarks98.mnn", true}, Case{"face_landmarks98.mlmodelc", false}}) {
    SCOPED_TRACE(c.landmarks);
    const std::string config = "{\"TvkFaceTracker\": {\"model_path\": {\"detector_model\": \"" +
                               face.first.substr(models.size()) +
                               "\", \"feat_model\": \"feature_face112.mlmodelc\", \"landmark_model\": \"" +
                               c.landmarks + "\", \"head_model\": \"" + head.first.substr(models.size()) +
                               "\", \"detector_engine\": 0}, \"param\": {\"max_lost_recover_ms\": 2500, "
                               "\"detect_interval\": 2}}}";
    TvkFaceTracker tracker(nullptr);
    const int r = dir.Read(tracker, config, models);
    EXPECT_EQ(tracker.detector_engine(), 0);
    if (c.opens) {
      EXPECT_EQ(r, 0);
    } else {
      EXPECT_NE(r, 0);
    }
  }
}

struct DamagedCase {
  const char* name;
  std::string text;
};

// Damaged or hostile files are refused before any model is made, and the
// values read before the refusal are the only ones changed.
TEST(TvkFaceTrackerConfig, RefusesDamagedFiles) {
  const cfgtest::ConfigFile dir("face-tracker-damaged");
  const std::string good = FaceConfig("7");
  const DamagedCase cases[] = {
      {"empty", ""},
      {"not json", "TvkFaceTracker = 1"},
      {"cut short", good.substr(0, good.size() / 2)},
      {"top level array", "[" + good + "]"},
      {"other tracker's section", "{\"TvkHeadTracker\": {}}"},
      {"model name as a number", FaceConfig("7", "1", "12")},
      {"engine as text", FaceConfig("7", "\"mnn\"")},
      {"huge detect interval", FaceConfig("1e300")},
      {"missing detect interval",
       "{\"TvkFaceTracker\": {\"model_path\": {\"detector_model\": \"a\", \"feat_model\": \"b\", "
       "\"landmark_model\": \"c\", \"head_model\": \"d\", \"detector_engine\": 1}, "
       "\"param\": {\"max_lost_recover_ms\": 100}}}"},
      {"missing lost time",
       "{\"TvkFaceTracker\": {\"model_path\": {\"detector_model\": \"a\", \"feat_model\": \"b\", "
       "\"landmark_model\": \"c\", \"head_model\": \"d\", \"detector_engine\": 1}, "
       "\"param\": {\"detect_interval\": 7}}}"},
      {"missing engine",
       "{\"TvkFaceTracker\": {\"model_path\": {\"detector_model\": \"a\", \"feat_model\": \"b\", "
       "\"landmark_model\": \"c\", \"head_model\": \"d\"}, "
       "\"param\": {\"max_lost_recover_ms\": 100, \"detect_interval\": 7}}}"},
      {"missing feature model", Without(good, "\"feat_model\": \"feat.mnn\", ")},
      {"missing landmark model", Without(good, "\"landmark_model\": \"landmarks.mnn\", ")},
      {"missing head model", Without(good, "\"head_model\": \"head.mnn\", ")},
      {"deep nesting", std::string(4000, '[') + std::string(4000, ']')},
      {"10240 bytes", good + std::string(10240 - good.size(), ' ')},
  };
  for (const DamagedCase& c : cases) {
    SCOPED_TRACE(c.name);
    TvkFaceTracker tracker(nullptr);
    EXPECT_EQ(dir.Read(tracker, c.text, dir.path()), 1);
    EXPECT_EQ(tracker.detect_interval(), 10);
  }
  TvkFaceTracker tracker(nullptr);
  EXPECT_EQ(tracker.SetParameter(dir.file("no such file.json"), dir.path()), 1);

  // Every prefix of a good file is refused without a crash.
  for (size_t n = 0; n < good.size(); ++n) {
    TvkFaceTracker cut(nullptr);
    ASSERT_EQ(dir.Read(cut, good.substr(0, n), dir.path()), 1) << n;
  }

  // 10239 bytes are still read; the named models are missing, so the
  // models do not open, but the file's values are in.
  TvkFaceTracker long_file(nullptr);
  EXPECT_NE(dir.Read(long_file, good + std::string(10239 - good.size(), ' '), dir.path()), 0);
  EXPECT_EQ(long_file.detect_interval(), 7);
  EXPECT_EQ(long_file.max_lost_recover_ms(), 2500);

  // An engine code no model knows is read like any other: the values after
  // it are taken, and the face detector refuses it when it opens (its own
  // code).
  for (const char* engine : {"9", "-1"}) {
    SCOPED_TRACE(engine);
    TvkFaceTracker unknown(nullptr);
    crv::testing::LogCapture log;
    EXPECT_EQ(dir.Read(unknown, FaceConfig("7", engine), dir.path()), vxa::DETECTOR_NEW_OBJS_FAILED);
    EXPECT_EQ(unknown.detector_engine(), std::atoi(engine));
    EXPECT_EQ(unknown.detect_interval(), 7);
    EXPECT_EQ(unknown.max_lost_recover_ms(), 2500);
    EXPECT_TRUE(log.ContainsError("TvkFaceTracker::Failed to create face detector.")) << log.Text();
  }
}

// Each refusal says why, once: the file's faults, then the first model that
// does not open (with every model missing, the face detector alone).
TEST(TvkFaceTrackerConfig, SaysWhyItRefuses) {
  const cfgtest::ConfigFile dir("face-tracker-why");
  const std::string good = FaceConfig("7");
  struct Case {
    const char* name;
    std::string text;
    int result;  // 1, or anything but 0
    std::string message;
  };
  const Case cases[] = {
      {"not json", "TvkFaceTracker = 1", 1,
       cfgtest::kReadErrorWording + cfgtest::LibraryRefusal("TvkFaceTracker = 1", {}) + "\r\n"},
      {"10240 bytes", good + std::string(10240 - good.size(), ' '), 1,
       "Read config file buffer length is beyond max num.\n"},
      {"no model opens", good, -1, "TvkFaceTracker::Failed to create face detector.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    crv::testing::LogCapture log;
    trktest::ScopedLogLevel level(vxa::kVxaLogError);
    TvkFaceTracker tracker(nullptr);
    const int r = dir.Read(tracker, c.text, dir.path());
    if (c.result == 1) EXPECT_EQ(r, 1);
    else EXPECT_NE(r, 0);
    const std::string text = log.Text();
    const size_t at = text.find(c.message);
    EXPECT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.find(c.message, at + 1), std::string::npos) << "logged once\n" << text;
    EXPECT_EQ(text.find("Failed to create head detector"), std::string::npos) << text;
  }
  crv::testing::LogCapture log;
  trktest::ScopedLogLevel level(vxa::kVxaLogError);
  TvkFaceTracker tracker(nullptr);
  EXPECT_EQ(tracker.SetParameter(dir.file("no such file.json"), dir.path()), 1);
  EXPECT_NE(log.Text().find("Fail to open configuration file for tracker.\n"), std::string::npos) << log.Text();
}

// The file's keys in the order they are read, each with a sound value
// (none of them the tracker's own) and one of the wrong type.
constexpr cfgtest::FileKey kFaceFileKeys[] = {
    {"TvkFaceTracker", "model_path", "detector_model", "\"face.mnn\"", "12", true},
    {"TvkFaceTracker", "model_path", "feat_model", "\"feat.mnn\"", "12", true},
    {"TvkFaceTracker", "model_path", "landmark_model", "\"landmarks.mnn\"", "12", true},
    {"TvkFaceTracker", "model_path", "head_model", "\"head.mnn\"", "12", true},
    {"TvkFaceTracker", "model_path", "detector_engine", "0", "\"0\"", false},
    {"TvkFaceTracker", "param", "max_lost_recover_ms", "2500", "\"2500\"", false},
    {"TvkFaceTracker", "param", "detect_interval", "7", "\"7\"", false},
};

// What the tracker keeps of the file, in the order of kFaceFileKeys.
std::vector<std::string> FaceStored(const TvkFaceTracker& t) {
  return {t.detector_model(),
          t.feat_model(),
          t.landmark_model(),
          t.head_model(),
          std::to_string(t.detector_engine()),
          std::to_string(t.max_lost_recover_ms()),
          std::to_string(t.detect_interval())};
}

// A file the JSON library refuses, or a key it does not find or cannot
// convert, is said once with the library's own text for the same document
// and lookup; the keys before the fault are kept, the others and the
// models stay as they were.
TEST(TvkFaceTrackerConfig, ReadErrorsAreTheLibrarysOwnTextOnce) {
  const cfgtest::ConfigFile dir("face-tracker-library");
  const std::string models = dir.path() + "/";
  const std::vector<std::string> untouched = FaceStored(TvkFaceTracker(nullptr));
  const std::vector<std::string> read = {models + "face.mnn", models + "feat.mnn", models + "landmarks.mnn",
                                         models + "head.mnn", "0", "2500", "7"};
  ASSERT_EQ(read.size(), std::size(kFaceFileKeys));
  for (size_t i = 0; i < read.size(); ++i) ASSERT_NE(read[i], untouched[i]) << kFaceFileKeys[i].key;
  {
    // The whole file is kept; its model files are missing.
    TvkFaceTracker sound(nullptr);
    crv::testing::LogCapture log;
    EXPECT_NE(dir.Read(sound, cfgtest::SoundFile(kFaceFileKeys), models), 0);
    EXPECT_EQ(FaceStored(sound), read);
    EXPECT_TRUE(cfgtest::ReadErrors(log.Text()).empty()) << log.Text();
  }
  const std::string sound = cfgtest::SoundFile(kFaceFileKeys);
  const std::string not_json = sound.substr(0, 60);
  const std::string other = cfgtest::Replaced(sound, "TvkFaceTracker", "TvkHeadTracker");
  // The model names and the engine, without the "param" section.
  const std::string no_param = sound.substr(0, sound.find(", \"param\"")) + "}}";
  std::vector<cfgtest::DamagedFile> cases = {
      {"not json", not_json, 0, cfgtest::LibraryRefusal<int>(not_json, {})},
      {"no tracker object", other, 0,
       cfgtest::LibraryRefusal<std::string>(other, {"TvkFaceTracker", "model_path", "detector_model"})},
      {"no param section", no_param, 5,
       cfgtest::LibraryRefusal<int>(no_param, {"TvkFaceTracker", "param", "max_lost_recover_ms"})},
  };
  cfgtest::AddKeyFaults(kFaceFileKeys, read.size(), &cases);
  for (const cfgtest::DamagedFile& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.why.empty());
    TvkFaceTracker tracker(nullptr);
    crv::testing::LogCapture log;
    trktest::ScopedLogLevel level(vxa::kVxaLogError);
    cfgtest::ExpectRefusedOnce(dir.Read(tracker, c.text, models), log, c.why);
    EXPECT_EQ(FaceStored(tracker), cfgtest::KeptOf(read, untouched, c.kept));
    EXPECT_FALSE(log.Contains("Failed to create")) << log.Text();
  }
}

// Neither value divides anything: each is kept as the file gives it, a
// fraction cut toward zero. The named models are missing, so the models do
// not open, but the values are in.
TEST(TvkFaceTrackerConfig, TakesTheLostTimeAndTheIntervalAsWritten) {
  const cfgtest::ConfigFile dir("face-tracker-values");
  for (const cfgtest::WrittenNumber& c : cfgtest::kTakenAsWritten) {
    SCOPED_TRACE(c.text);
    std::string text = FaceConfig(c.text);
    const size_t at = text.find("2500");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 4, c.text);
    TvkFaceTracker tracker(nullptr);
    EXPECT_NE(dir.Read(tracker, text, dir.path()), 0);
    EXPECT_EQ(tracker.detect_interval(), c.value);
    EXPECT_EQ(tracker.max_lost_recover_ms(), c.value);
  }
}

// The face tracker has no configuration class: another tracker's object is
// refused rather than read as its own.
TEST(TvkFaceTrackerConfig, RefusesConfigurationObjects) {
  vxa::LongTermLightTrackerConfig other(1);
  TvkFaceTracker tracker(nullptr);
  EXPECT_EQ(tracker.SetParameterFromObject(other), vxa::PlaneTracker::kNoConfigClass);
}

cv::Mat Frame() { return cv::Mat(480, 640, CV_8UC3, cv::Scalar(90, 100, 110)); }

struct Scripted {
  std::shared_ptr<ScriptedDetector> heads = std::make_shared<ScriptedDetector>();
  std::shared_ptr<ScriptedDetector> faces = std::make_shared<ScriptedDetector>();
  TvkFaceTracker tracker{nullptr};
  Scripted() { tracker.SetModels(heads, faces, nullptr); }
  // The head detector's answer from now on.
  void Heads(const std::vector<vxa::ObjectDetection>& list) { heads->script.assign(1, list); }
};

TEST(TvkFaceTrackerInit, RefusesAndKeepsItsStateOnBadStarts) {
  trktest::ScopedLogLevel errors(vxa::kVxaLogError);
  crv::testing::LogCapture log;
  Scripted s;
  EXPECT_EQ(s.tracker.Init(Frame(), 0, {100, 100, 50, 60}, "head"), 1);
  EXPECT_TRUE(log.ContainsError("TvkFaceTracker::Target Class match failed")) << log.Text();
  EXPECT_EQ(s.tracker.iou_tracker(), nullptr);
  EXPECT_EQ(s.tracker.GetTargetPosition(), cv::Rect_<double>());
  EXPECT_EQ(s.tracker.Init(cv::Mat(), 0, {100, 100, 50, 60}, "face"), 1);
  EXPECT_EQ(s.tracker.Init(Frame(), 0, {100, 100, 0, 60}, "face"), 1);
  EXPECT_EQ(s.tracker.Init(Frame(), 0, {100, 100, 50, 0}, "face"), 1);
  EXPECT_EQ(s.tracker.Init(Frame(), 0, {100, 100, NAN, 60}, "face"), 1);
  EXPECT_EQ(s.tracker.Init(Frame(), 0, {100, 100, INFINITY, 60}, "face"), 1);
  EXPECT_EQ(s.tracker.Init(Frame(), 0, {NAN, 100, 50, 60}, "face"), 1);
  EXPECT_EQ(s.tracker.Init(Frame(), 0, {100, -INFINITY, 50, 60}, "face"), 1);
  EXPECT_EQ(s.tracker.iou_tracker(), nullptr);
  // Updates before a start report a failed frame.
  EXPECT_EQ(s.tracker.Update(Frame(), 33, {}), 1);

  TvkFaceTracker refused(std::make_shared<RefusingAlgorithm>());
  refused.SetModels(s.heads, s.faces, nullptr);
  EXPECT_EQ(refused.Init(Frame(), 0, {100, 100, 50, 60}, "face"), 1);
  EXPECT_EQ(refused.iou_tracker(), nullptr);
  EXPECT_TRUE(log.ContainsError("TvkFaceTracker: failed to init tracker algorithm.")) << log.Text();

  // A failing head detector: the head tracks are started all the same.
  s.heads->status = 7;
  EXPECT_EQ(s.tracker.Init(Frame(), 0, {100, 100, 50, 60}, "face"), 1);
  ASSERT_NE(s.tracker.iou_tracker(), nullptr);
  EXPECT_EQ(s.tracker.iou_tracker()->active_tracks_.size(), 1u);
  EXPECT_TRUE(log.ContainsError("TvkFaceTracker::Init  head det failed")) << log.Text();
}

// A start is told at info verbosity with its time, the box's size and then
// its corner.
TEST(TvkFaceTrackerInit, AStartIsLoggedWithItsBox) {
  trktest::ScopedLogLevel info(vxa::kVxaLogInfo);
  crv::testing::LogCapture log;
  Scripted s;
  ASSERT_EQ(s.tracker.Init(Frame(), 1234, {100.5, 90, 50, 60}, "face"), 0);
  EXPECT_TRUE(log.ContainsAt(
      'I', "TvkFaceTracker: Initialize at frame 1234 with box [50.000000, 60.000000] from [100.500000, 90.000000]. "))
      << log.Text();
}

struct HeadChoiceCase {
  const char* name;
  std::vector<vxa::ObjectDetection> heads;
  cv::Rect_<double> expected;
};

// The head box is the head that overlaps the face box most, by an IOU above
// 0.3; without one, the face box itself.
TEST(TvkFaceTrackerInit, TakesTheHeadAroundTheFace) {
  const cv::Rect_<double> face(200, 150, 60, 60);
  const HeadChoiceCase cases[] = {
      {"no heads", {}, face},
      // IOU 3600 / 14400 = 0.25: too little.
      {"head too large", {Det(170, 120, 120, 120)}, face},
      // IOU 0.44 and then 0.69: the larger wins, whatever the order.
      {"best of two", {Det(185, 130, 90, 90), Det(195, 140, 72, 72)}, {195, 140, 72, 72}},
      {"best of two, other order", {Det(195, 140, 72, 72), Det(185, 130, 90, 90)}, {195, 140, 72, 72}},
      {"head elsewhere", {Det(400, 300, 80, 80)}, face},
      // IOU 3600 / 12000 = 0.3 exactly: still too little.
      {"overlap of exactly 0.3", {Det(180, 130, 100, 120)}, face},
      // Both IOU 3600 / 5184: the first listed wins.
      {"equal overlaps", {Det(190, 140, 72, 72), Det(198, 148, 72, 72)}, {190, 140, 72, 72}},
  };
  for (const HeadChoiceCase& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted s;
    s.heads->Push(c.heads);
    ASSERT_EQ(s.tracker.Init(Frame(), 1000, face, "face"), 0);
    EXPECT_EQ(s.tracker.GetTargetPosition(), c.expected);
    ASSERT_EQ(s.tracker.head_history().size(), 1u);
    EXPECT_EQ(s.tracker.head_history()[0].box, c.expected);
    EXPECT_EQ(s.tracker.head_history()[0].timestamp, 1000);
    EXPECT_FALSE(s.tracker.front_face_registered());
  }
}

// The head track is followed; while the IOU tracker only misses it the box
// stays where the caller put it; once the track is gone the target is lost,
// recovering for max_lost_recover_ms and lost for good after that.
TEST(TvkFaceTrackerUpdate, FollowsMissesAndLosesTheHead) {
  Scripted s;
  const cv::Rect_<double> start(200, 150, 60, 60);
  s.Heads({});
  ASSERT_EQ(s.tracker.Init(Frame(), 0, start, "face"), 0);
  const int first_track = s.tracker.head_track_id();
  // Updates 1 to 8 move the head 4 px a frame.
  long long now = 0;
  for (int f = 1; f <= 8; ++f) {
    s.Heads({Det(200 + 4 * f, 150, 60, 60, 0, "head")});
    now = f * 33LL;
    EXPECT_EQ(s.tracker.Update(Frame(), now, s.tracker.GetTargetPosition()), 0) << f;
    EXPECT_EQ(s.tracker.head_state(), TvkFaceTracker::kTracked);
    EXPECT_EQ(s.tracker.head_track_id(), first_track);
    EXPECT_NEAR(s.tracker.GetTargetPosition().x, 200 + 4 * f, 1e-9) << f;
  }
  // The head disappears: missed, then gone.
  const cv::Rect_<double> caller(560, 60, 9, 9);
  s.Heads({});
  int missing = 0;
  int status = 0;
  for (int k = 0; k < 20 && status == 0; ++k) {
    now += 33;
    status = s.tracker.Update(Frame(), now, caller);
    if (status != 0 || s.tracker.frame_count() % s.tracker.reid_interval() == 0) continue;
    EXPECT_EQ(s.tracker.head_state(), TvkFaceTracker::kMissing);
    EXPECT_EQ(s.tracker.GetTargetPosition(), caller);
    EXPECT_EQ(s.tracker.head_history().back().box, caller);
    ++missing;
  }
  EXPECT_GE(missing, 1);
  // The update that finds the track gone still counts as unlost.
  EXPECT_EQ(status, TvkFaceTracker::kRecovering);
  EXPECT_EQ(s.tracker.head_state(), TvkFaceTracker::kLost);
  const long long last_ok = now;
  const size_t history = s.tracker.head_history().size();
  // Lost with no head in view: nothing to recover, the time decides.
  EXPECT_EQ(s.tracker.Update(Frame(), last_ok + 2499, caller), TvkFaceTracker::kRecovering);
  EXPECT_EQ(s.tracker.Update(Frame(), last_ok + 2999, caller), TvkFaceTracker::kRecovering);
  EXPECT_EQ(s.tracker.Update(Frame(), last_ok + 3000, caller), TvkFaceTracker::kLostForGood);
  EXPECT_EQ(s.tracker.head_history().size(), history);

  // Without a registered face the head nearest the last box is taken at once.
  s.Heads({Det(50, 50, 60, 60, 0, "head"), Det(540, 80, 60, 60, 0, "head")});
  EXPECT_EQ(s.tracker.Update(Frame(), last_ok + 3033, caller), 0);
  EXPECT_EQ(s.tracker.head_state(), TvkFaceTracker::kTracked);
  EXPECT_NE(s.tracker.head_track_id(), first_track);
  EXPECT_EQ(s.tracker.GetTargetPosition(), cv::Rect_<double>(540, 80, 60, 60));
}

// The head tracks survive three unpaired updates and end in the fourth;
// the start configures the IOU tracker with a minimum track length of 30,
// which is above the lost limit, so nothing is corrected or printed.
TEST(TvkFaceTrackerUpdate, TheHeadTrackSurvivesThreeMissedFramesAndEndsInTheFourth) {
  Scripted s;
  const cv::Rect_<double> start(200, 150, 60, 60);
  s.Heads({Det(200, 150, 60, 60, 0, "head")});
  testing::internal::CaptureStdout();
  ASSERT_EQ(s.tracker.Init(Frame(), 0, start, "face"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout().find("IOUTracker Config"), std::string::npos);
  const vxa::IOUTrackCfg& cfg = s.tracker.iou_tracker()->cfg_;
  EXPECT_EQ(cfg.lost_threshold, 3u);
  EXPECT_EQ(cfg.min_track_seq_num, 30u);
  EXPECT_EQ(cfg.max_handover_gap, 15);
  EXPECT_TRUE(cfg.aux_flag);
  EXPECT_FALSE(cfg.enable_handover);
  EXPECT_FALSE(cfg.is_panorama);
  EXPECT_EQ(cfg.predictor_type, -1);
  EXPECT_DOUBLE_EQ(cfg.min_start_score, 0.5);
  // Frames 1 and 2 see the head; 3 to 5 miss it; 6 finds the track gone.
  // None of them is an identity-check frame.
  ASSERT_GT(s.tracker.reid_interval(), 6);
  const cv::Rect_<double> caller(400, 300, 20, 20);
  for (int f = 1; f <= 6; ++f) {
    SCOPED_TRACE(f);
    if (f <= 2) {
      s.Heads({Det(200, 150, 60, 60, 0, "head")});
    } else {
      s.Heads({});
    }
    const int result = s.tracker.Update(Frame(), f * 33LL, f <= 2 ? s.tracker.GetTargetPosition() : caller);
    if (f <= 2) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(s.tracker.head_state(), TvkFaceTracker::kTracked);
    } else if (f <= 5) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(s.tracker.head_state(), TvkFaceTracker::kMissing);
    } else {
      EXPECT_EQ(result, TvkFaceTracker::kRecovering);
      EXPECT_EQ(s.tracker.head_state(), TvkFaceTracker::kLost);
    }
  }
}

// A lost target without a registered face is taken back by the active
// head track whose box centre is nearest the caller's box centre (squared
// distance over both axes), the first one of equally near tracks.
TEST(TvkFaceTrackerUpdate, RecoversTheNearestHeadTrack) {
  const cv::Rect_<double> caller(300, 200, 20, 20);  // centre (310, 210)
  struct Case {
    const char* name;
    std::vector<cv::Rect_<double>> heads;
    size_t taken;
  };
  const Case cases[] = {
      {"nearer first", {{270, 170, 60, 60}, {500, 400, 60, 60}}, 0},
      {"nearer last", {{500, 400, 60, 60}, {270, 170, 60, 60}}, 1},
      {"equally near, the first", {{180, 180, 60, 60}, {380, 180, 60, 60}}, 0},
      {"apart only vertically", {{280, 380, 60, 60}, {280, 230, 60, 60}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted s;
    s.Heads({});
    ASSERT_EQ(s.tracker.Init(Frame(), 0, {200, 150, 60, 60}, "face"), 0);
    long long now = 0;
    for (int k = 0; k < 20 && s.tracker.head_state() != TvkFaceTracker::kLost; ++k) {
      now += 33;
      s.tracker.Update(Frame(), now, caller);
    }
    ASSERT_EQ(s.tracker.head_state(), TvkFaceTracker::kLost);
    std::vector<vxa::ObjectDetection> heads;
    for (const cv::Rect_<double>& h : c.heads) heads.push_back(Det(h.x, h.y, h.width, h.height, 0, "head"));
    s.Heads(heads);
    EXPECT_EQ(s.tracker.Update(Frame(), now + 33, caller), 0);
    EXPECT_EQ(s.tracker.head_state(), TvkFaceTracker::kTracked);
    EXPECT_EQ(s.tracker.GetTargetPosition(), c.heads[c.taken]);
  }
}

TEST(TvkFaceTrackerUpdate, DetectorFailureLeavesTheFrameOut) {
  Scripted s;
  s.heads->Push({Det(200, 150, 60, 60, 0, "head")});
  ASSERT_EQ(s.tracker.Init(Frame(), 0, {200, 150, 60, 60}, "face"), 0);
  s.heads->status = 3;
  trktest::ScopedLogLevel errors(vxa::kVxaLogError);
  crv::testing::LogCapture log;
  EXPECT_EQ(s.tracker.Update(Frame(), 33, {1, 2, 3, 4}), 1);
  EXPECT_TRUE(log.ContainsError("TvkFaceTracker::Update failed")) << log.Text();
  EXPECT_EQ(s.tracker.frame_count(), 1);
  EXPECT_EQ(s.tracker.GetTargetPosition(), cv::Rect_<double>(1, 2, 3, 4));
  EXPECT_EQ(s.tracker.head_history().size(), 1u);
  EXPECT_EQ(s.tracker.head_state(), TvkFaceTracker::kTracked);
}

// A head more than five times larger than any recent target head and larger
// than a fifth of the frame is a false detection and starts no track.
TEST(TvkFaceTrackerUpdate, IgnoresOversizeHeads) {
  Scripted s;
  s.heads->Push({Det(200, 150, 60, 60, 0, "head")});
  ASSERT_EQ(s.tracker.Init(Frame(), 0, {200, 150, 60, 60}, "face"), 0);
  // 300 x 300 = 90000 > 5 x 3600 and > 0.2 x 640 x 480 = 61440: dropped.
  // 250 x 200 = 50000 is below the frame share: kept.
  s.Heads({Det(200, 150, 60, 60, 0, "head"), Det(300, 100, 300, 300, 0, "head")});
  ASSERT_EQ(s.tracker.Update(Frame(), 33, s.tracker.GetTargetPosition()), 0);
  EXPECT_EQ(s.tracker.iou_tracker()->active_tracks_.size(), 1u);
  s.Heads({Det(200, 150, 60, 60, 0, "head"), Det(20, 250, 250, 200, 0, "head")});
  ASSERT_EQ(s.tracker.Update(Frame(), 66, s.tracker.GetTargetPosition()), 0);
  EXPECT_EQ(s.tracker.iou_tracker()->active_tracks_.size(), 2u);

  // Heads above a fifth of the frame but not more than five times the
  // target's head in the history are kept: 300 x 250 = 75000 beside a
  // target head of 220 x 220 = 48400, and 300 x 240 = 72000, exactly five
  // times 120 x 120 = 14400.
  for (const auto& [target, other] : {std::make_pair(220.0, cv::Size2d(300, 250)),
                                      std::make_pair(120.0, cv::Size2d(300, 240))}) {
    SCOPED_TRACE(target);
    Scripted big;
    big.heads->Push({});
    ASSERT_EQ(big.tracker.Init(Frame(), 0, {200, 150, target, target}, "face"), 0);
    big.Heads({Det(200, 150, target, target, 0, "head"), Det(0, 0, other.width, other.height, 0, "head")});
    ASSERT_EQ(big.tracker.Update(Frame(), 33, big.tracker.GetTargetPosition()), 0);
    EXPECT_EQ(big.tracker.iou_tracker()->active_tracks_.size(), 2u);
  }

  // 256 x 240 = 61440 is exactly a fifth of the frame: kept.
  Scripted share;
  share.heads->Push({Det(200, 150, 60, 60, 0, "head")});
  ASSERT_EQ(share.tracker.Init(Frame(), 0, {200, 150, 60, 60}, "face"), 0);
  share.Heads({Det(200, 150, 60, 60, 0, "head"), Det(300, 100, 256, 240, 0, "head")});
  ASSERT_EQ(share.tracker.Update(Frame(), 33, share.tracker.GetTargetPosition()), 0);
  EXPECT_EQ(share.tracker.iou_tracker()->active_tracks_.size(), 2u);

  // Right after a start whose head detection failed the history is empty:
  // every head above a fifth of the frame is dropped, smaller ones kept.
  Scripted empty;
  empty.heads->status = 4;
  ASSERT_EQ(empty.tracker.Init(Frame(), 0, {200, 150, 60, 60}, "face"), 1);
  ASSERT_TRUE(empty.tracker.head_history().empty());
  empty.heads->status = 0;
  empty.Heads({Det(200, 150, 60, 60, 0, "head"), Det(300, 100, 300, 250, 0, "head")});
  ASSERT_EQ(empty.tracker.Update(Frame(), 33, {200, 150, 60, 60}), 0);
  EXPECT_EQ(empty.tracker.iou_tracker()->active_tracks_.size(), 1u);
}

// The history keeps the last 5000 time units of head boxes; after a jump of
// the timestamps each update removes one oldest entry only.
TEST(TvkFaceTrackerUpdate, PrunesTheHeadHistory) {
  // The clock starts at 1000, so that ages are differences and not times.
  Scripted s;
  s.heads->Push({Det(200, 150, 60, 60, 0, "head")});
  ASSERT_EQ(s.tracker.Init(Frame(), 1000, {200, 150, 60, 60}, "face"), 0);
  for (int f = 1; f <= 5; ++f)
    ASSERT_EQ(s.tracker.Update(Frame(), 1000 + f * 1000LL, s.tracker.GetTargetPosition()), 0);
  // Timestamps 2000 to 6000 remain: 1000 is 5000 old.
  ASSERT_EQ(s.tracker.head_history().size(), 5u);
  EXPECT_EQ(s.tracker.head_history().front().timestamp, 2000);
  ASSERT_EQ(s.tracker.Update(Frame(), 61000, s.tracker.GetTargetPosition()), 0);
  ASSERT_EQ(s.tracker.head_history().size(), 5u);
  EXPECT_EQ(s.tracker.head_history().front().timestamp, 3000);
  EXPECT_EQ(s.tracker.head_history().back().timestamp, 61000);
  ASSERT_EQ(s.tracker.Update(Frame(), 61033, s.tracker.GetTargetPosition()), 0);
  ASSERT_EQ(s.tracker.head_history().size(), 5u);
  EXPECT_EQ(s.tracker.head_history().front().timestamp, 4000);
}

// After a second start the head track ids begin again.
TEST(TvkFaceTrackerInit, RestartsTheHeadTracks) {
  Scripted s;
  s.heads->Push({Det(200, 150, 60, 60, 0, "head")});
  ASSERT_EQ(s.tracker.Init(Frame(), 0, {200, 150, 60, 60}, "face"), 0);
  const int first = s.tracker.head_track_id();
  for (int f = 1; f <= 3; ++f) {
    s.Heads({Det(200, 150, 60, 60, 0, "head"), Det(400 + f, 150, 60, 60, 0, "head")});
    ASSERT_EQ(s.tracker.Update(Frame(), f * 33LL, s.tracker.GetTargetPosition()), 0);
  }
  // The identity checks' turn is carried over a new start: the next check
  // goes on after the head examined last.
  s.tracker.HeadLoop();
  const std::vector<int> turn = s.tracker.reid_candidates();
  ASSERT_EQ(turn.size(), 1u);
  ASSERT_EQ(s.tracker.Init(Frame(), 500, {400, 150, 60, 60}, "face"), 0);
  EXPECT_EQ(s.tracker.head_track_id(), first);
  EXPECT_EQ(s.tracker.frame_count(), 0);
  EXPECT_EQ(s.tracker.iou_tracker()->active_tracks_.size(), 1u);
  EXPECT_EQ(s.tracker.reid_candidates(), turn);
}

// The head examined by each identity check goes round the active head
// tracks in their order: the one after the last examined, the first after
// the last one or when the last examined is gone.
TEST(TvkFaceTrackerReid, ExaminesTheHeadTracksInTurn) {
  vxa::FaceTrackStart start = vxa::StartFaceTrack({640, 480}, {50, 50, 60, 60}, "head", 0);
  ASSERT_TRUE(start.tracker);
  start.tracker->Update({Det(50, 50, 60, 60, 0, "head"), Det(250, 50, 60, 60, 0, "head"),
                         Det(450, 50, 60, 60, 0, "head")},
                        1);
  const auto& tracks = start.tracker->active_tracks_;
  ASSERT_EQ(tracks.size(), 3u);
  std::vector<int> ids;
  for (const auto& t : tracks) ids.push_back(static_cast<int>(t->id_));
  std::vector<int> turn{ids[0]};
  for (int k = 1; k <= 4; ++k) {
    vxa::NextFaceCandidate(*start.tracker, turn);
    ASSERT_EQ(turn.size(), 1u);
    EXPECT_EQ(turn[0], ids[static_cast<size_t>(k % 3)]) << k;
  }
  turn = {9999};
  vxa::NextFaceCandidate(*start.tracker, turn);
  EXPECT_EQ(turn, std::vector<int>{ids[0]});
  vxa::FaceTrackStart none = vxa::StartFaceTrack({640, 480}, {50, 50, 60, 60}, "head", 0);
  for (int f = 1; f <= 10; ++f) none.tracker->Update({}, f);
  ASSERT_TRUE(none.tracker->active_tracks_.empty());
  turn = {ids[0]};
  vxa::NextFaceCandidate(*none.tracker, turn);
  EXPECT_TRUE(turn.empty());
}

// One identity pass examines the head of the track whose turn it is, and
// only that one; without a switch the target's head follows its own track.
TEST(TvkFaceTrackerReid, APassExaminesOneHeadAndFollowsTheTargetsTrack) {
  vxa::FaceTrackStart start = vxa::StartFaceTrack({640, 480}, {50, 50, 60, 60}, "head", 0);
  start.tracker->Update({Det(54, 50, 60, 60, 0, "head"), Det(250, 50, 60, 60, 0, "head"),
                         Det(450, 50, 60, 60, 0, "head")},
                        1);
  const auto& tracks = start.tracker->active_tracks_;
  ASSERT_EQ(tracks.size(), 3u);
  const int target = static_cast<int>(tracks[0]->id_);
  const int second = static_cast<int>(tracks[1]->id_);
  struct Seen {
    cv::Rect_<double> head;
    int id;
  };
  for (const bool switched : {false, true}) {
    SCOPED_TRACE(switched ? "switched" : "kept");
    std::vector<Seen> seen;
    std::vector<int> turn{target};
    cv::Rect_<double> box(1, 2, 3, 4);
    vxa::FaceReidRound(
        *start.tracker, turn, target,
        [&](const cv::Rect_<double>& head, int id) {
          seen.push_back({head, id});
          return switched;
        },
        box);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].id, second);
    EXPECT_EQ(seen[0].head, cv::Rect_<double>(250, 50, 60, 60));
    EXPECT_EQ(box, switched ? cv::Rect_<double>(1, 2, 3, 4) : cv::Rect_<double>(54, 50, 60, 60));
  }
  // The target's track gone: the box stays as it was.
  std::vector<int> turn{second};
  cv::Rect_<double> box(1, 2, 3, 4);
  int calls = 0;
  vxa::FaceReidRound(
      *start.tracker, turn, 9999, [&](const cv::Rect_<double>&, int) { return ++calls, false; }, box);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(box, cv::Rect_<double>(1, 2, 3, 4));
}

// 98 landmarks with the nose tip (54) and the pupils (96, 97) at given x.
vxa::ObjectDetection Landmarked(float x54, float x96, float x97, cv::Rect_<double> box = {100, 100, 100, 100}) {
  vxa::ObjectDetection d;
  d.box = box;
  d.keypoints.assign(98, cv::Point2f(150, 150));
  d.keypoints[54].x = x54;
  d.keypoints[96].x = x96;
  d.keypoints[97].x = x97;
  return d;
}

struct FrontCase {
  const char* name;
  vxa::ObjectDetection face;
  bool frontal;
};

TEST(TvkFaceTrackerFrontFace, TellsFrontalViews) {
  vxa::ObjectDetection few = Landmarked(150, 125, 175);
  few.keypoints.resize(68);
  // One short of the right pupil's index: not enough either.
  vxa::ObjectDetection no_right_pupil = Landmarked(150, 125, 175);
  no_right_pupil.keypoints.resize(97);
  const FrontCase cases[] = {
      {"frontal", Landmarked(150, 125, 175), true},
      {"mirrored pupils", Landmarked(150, 175, 125), false},
      {"nose beside a pupil", Landmarked(170, 125, 175), false},
      // 17.5 / (50 + 1) = 0.343 from the right pupil: too near it.
      {"nose just too near a pupil", Landmarked(157.5, 125, 175), false},
      {"nose just far enough", Landmarked(156.9, 125, 175), true},
      {"pupils close together", Landmarked(150, 135, 165), false},
      {"box centre at a pupil", Landmarked(150, 125, 175, {80, 100, 100, 100}), false},
      {"zero-width box", Landmarked(150, 125, 175, {100, 100, 0, 100}), false},
      {"zero-width box between the pupils", Landmarked(150, 125, 175, {150, 100, 0, 100}), false},
      {"too few landmarks", few, false},
      {"97 landmarks", no_right_pupil, false},
      {"a face one pixel wide", Landmarked(99.8f, 100, 100.6f, {99.5, 100, 1, 1}), true},
  };
  for (const FrontCase& c : cases) EXPECT_EQ(TvkFaceTracker::IsFrontFace(c.face), c.frontal) << c.name;
  // The shortened list itself, whose storage still holds the right pupil
  // past its end: a test reading past the end would pass it.
  EXPECT_FALSE(TvkFaceTracker::IsFrontFace(no_right_pupil));
}

// A frontal face whose feature is empty, all zeros or not finite is not
// registered: it would match nothing, or everything.
TEST(TvkFaceTrackerFrontFace, RegistersOnlyUsableFeatures) {
  vxa::face_recognition::FaceRecognitionConfig settings("/nonexistent/a", "/nonexistent/b", "/nonexistent/c");
  auto engine = std::make_shared<vxa::face_recognition::FaceEngine>(settings, 1, 1);
  auto heads = std::make_shared<ScriptedDetector>();
  TvkFaceTracker tracker(nullptr);
  tracker.SetModels(heads, heads, engine);
  ASSERT_EQ(tracker.Init(Frame(), 0, {100, 100, 100, 100}, "face"), 0);
  ASSERT_FALSE(tracker.front_face_registered());  // the engine has no models
  vxa::ObjectDetection face = Landmarked(150, 125, 175);
  for (const std::vector<float>& bad :
       {std::vector<float>{}, std::vector<float>(256, 0.0f), std::vector<float>(256, NAN)}) {
    face.feature = bad;
    tracker.FrontFaceInit(Frame(), face);
    EXPECT_FALSE(tracker.front_face_registered());
  }
  // A profile view with a good feature is not registered either.
  vxa::ObjectDetection profile = Landmarked(170, 125, 175);
  profile.feature.assign(256, 1.0f / 16);
  tracker.FrontFaceInit(Frame(), profile);
  EXPECT_FALSE(tracker.front_face_registered());
  face.feature.assign(256, 1.0f / 16);
  tracker.FrontFaceInit(Frame(), face);
  EXPECT_TRUE(tracker.front_face_registered());
  ASSERT_EQ(tracker.face_features().size(), 1u);
  // A second view of another length cannot pair with the first.
  face.feature.assign(128, 1.0f / 11);
  tracker.FrontFaceInit(Frame(), face);
  EXPECT_EQ(tracker.face_features().size(), 1u);
  // A new start forgets the registered face, its views and its scores.
  ASSERT_FALSE(tracker.track_reid_scores().empty());
  ASSERT_EQ(tracker.Init(Frame(), 0, {300, 100, 100, 100}, "face"), 0);
  EXPECT_FALSE(tracker.front_face_registered());
  EXPECT_TRUE(tracker.face_features().empty());
  EXPECT_TRUE(tracker.track_reid_scores().empty());
}

}  // namespace
