// The person tracker: damaged configuration files refused without a
// change, and a person of the photograph collection followed with the
// installed, trained person network and the Staple algorithm, scored by
// the OTB measures from numpy next to OpenCV's CSRT tracker.

#include <gtest/gtest.h>

#include <opencv2/core/utils/logger.hpp>

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/tracking.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "../../failure_recovery/test/covered_sequences.h"
#include "config_file_support.h"
#include "detection_tracker_test_support.h"
#include "detector/mmdetection/mmdetection_context.h"
#include "face_engine_support.h"
#include "generated_models_env.h"
#include "llog/log_capture.h"
#include "made_sequences.h"
#include "models_folder.h"
#include "trackerv2/controller/longtermtracker/tvk_person_tracker.h"
#include "pose_estimator/2d/pose_estimator_context.h"
#include "roireid/roireid.h"
#include "trackerv2/iou_plus_tracker.h"
#include "trackerv2/library/staple/staple_tracker.h"
#include "scratch_dir.h"
#include "tvk_test_models.h"
#include "util/vxa_log.h"
#include "visualize/tracking_visualize.h"

namespace {

std::string PersonConfigText(const std::string& interval, const std::string& engine, const std::string& variant,
                             const std::string& pose) {
  return "{\"TvkPersonTracker\": {\"model_path\": {\"detector_model\": \"person.mnn\", \"detector_engine\": " +
         engine + ", \"roi_reid\": \"reid.mnn\", \"roi_reid_task_type\": \"" + variant +
         "\", \"roi_reid_engine\": 1}, \"param\": {\"max_lost_recover_ms\": 3000, \"detect_interval\": " + interval +
         "}}, \"LongTermShoulderTracker\": {\"model_path\": {\"head_detector_model\": \"head.mnn\", " + pose +
         "\"detector_engine\": 1}}}";
}

// A damaged file is refused; the members read before the damage keep the
// values the file gave them, those after it their old ones, and no model
// opens.
TEST(TvkPersonTracker, DamagedConfigurationFilesAreRefusedAfterTheMembersReadBeforeTheDamage) {
  const cfgtest::ConfigFile config("vxa-tvkperson");
  const std::string pose = "\"pose_model\": \"pose.mnn\", ";
  struct Case {
    const char* name;
    std::string text;
    int lost;      // max_lost_recover_ms after the call (5000 before it)
    int interval;  // detect_interval after the call (5 before it)
  };
  const Case cases[] = {
      {"interval 0", PersonConfigText("0", "1", "tiny", pose), 3000, 5},
      {"interval -3", PersonConfigText("-3", "1", "tiny", pose), 3000, 5},
      {"unknown variant", PersonConfigText("3", "1", "medium", pose), 3000, 3},
      {"no pose model", PersonConfigText("3", "1", "tiny", ""), 3000, 3},
      {"model outside the folder", PersonConfigText("3", "1", "tiny", "\"pose_model\": \"../../etc/passwd\", "), 3000,
       3},
      {"interval as text", PersonConfigText("\"3\"", "1", "tiny", pose), 3000, 5},
      {"not JSON", PersonConfigText("3", "1", "tiny", pose).substr(0, 80), 5000, 5},
      {"too large", PersonConfigText("3", "1", "tiny", pose) + std::string(10240, ' '), 5000, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vxa::TvkPersonTracker tracker(nullptr);
    EXPECT_EQ(config.Read(tracker, c.text), 1);
    EXPECT_EQ(tracker.detect_interval(), c.interval);
    EXPECT_EQ(tracker.max_lost_recover_ms(), c.lost);
    const cv::Mat frame(120, 160, CV_8UC3, cv::Scalar(40, 90, 40));
    EXPECT_EQ(tracker.Init(frame, 0, cv::Rect_<double>(10, 10, 40, 60), "person"), 1);
  }
  // A sound file whose model files are missing: read, then the person
  // detector's status (the model engine's for a file it cannot open).
  vxa::TvkPersonTracker tracker(nullptr);
  EXPECT_EQ(config.Read(tracker, PersonConfigText("3", "1", "tiny", pose)), 1);
  EXPECT_NE(tracker.person_detector_model().find("person.mnn"), std::string::npos);
  EXPECT_EQ(tracker.detect_interval(), 3);
  EXPECT_EQ(tracker.max_lost_recover_ms(), 3000);
  EXPECT_EQ(tracker.SetParameter(config.file("missing.json"), config.Models()), 1);

  // An engine code no model knows is read like any other: the values after
  // it are taken, and the person detector refuses it when it opens (its own
  // code).
  {
    vxa::TvkPersonTracker unknown(nullptr);
    crv::testing::LogCapture log;
    EXPECT_EQ(config.Read(unknown, PersonConfigText("3", "9", "tiny", pose)), vxa::DETECTOR_NEW_OBJS_FAILED);
    EXPECT_EQ(unknown.detect_interval(), 3);
    EXPECT_EQ(unknown.max_lost_recover_ms(), 3000);
    EXPECT_TRUE(log.ContainsError("TvkPersonTracker: Failed to create person detector.")) << log.Text();
  }

  // The lost time is only compared with elapsed time: any number is kept,
  // a fraction cut toward zero.
  for (const cfgtest::WrittenNumber& c : cfgtest::kTakenAsWritten) {
    SCOPED_TRACE(c.text);
    std::string text = PersonConfigText("3", "1", "tiny", pose);
    text.replace(text.find("3000"), 4, c.text);
    vxa::TvkPersonTracker lost(nullptr);
    EXPECT_EQ(config.Read(lost, text), 1);
    EXPECT_EQ(lost.max_lost_recover_ms(), c.value);
    EXPECT_EQ(lost.detect_interval(), 3);
  }
}

// The file's keys in the order they are read, each with a sound value
// (none of the kept ones the tracker's own) and one of the wrong type.
constexpr cfgtest::FileKey kPersonFileKeys[] = {
    {"TvkPersonTracker", "model_path", "detector_model", "\"person.mnn\"", "4", true},
    {"TvkPersonTracker", "model_path", "detector_engine", "0", "\"0\"", false},
    {"TvkPersonTracker", "model_path", "roi_reid", "\"reid.mnn\"", "4", true},
    {"TvkPersonTracker", "model_path", "roi_reid_task_type", "\"full\"", "1", true},
    {"TvkPersonTracker", "model_path", "roi_reid_engine", "2", "\"2\"", false},
    {"TvkPersonTracker", "param", "max_lost_recover_ms", "3000", "\"3000\"", false},
    {"TvkPersonTracker", "param", "detect_interval", "3", "\"3\"", false},
    {"LongTermShoulderTracker", "model_path", "head_detector_model", "\"head.mnn\"", "4", true},
    {"LongTermShoulderTracker", "model_path", "pose_model", "\"pose.mnn\"", "4", true},
    {"LongTermShoulderTracker", "model_path", "detector_engine", "1", "\"1\"", false},
};

// What the tracker keeps of the file, in the order of kPersonFileKeys (the
// shoulder tracker's values are only used to open the models).
std::vector<std::string> PersonStored(const vxa::TvkPersonTracker& t) {
  return {t.person_detector_model(),
          std::to_string(t.detector_engine()),
          t.reid_model(),
          t.reid_variant(),
          std::to_string(t.reid_engine()),
          std::to_string(t.max_lost_recover_ms()),
          std::to_string(t.detect_interval())};
}

// A file the JSON library refuses, or a key it does not find or cannot
// convert, is said once, after the tracker's name, with the library's own
// text for the same document and lookup; the keys before the fault are
// kept, the others stay as they were, and no model is made.
TEST(TvkPersonTracker, ReadErrorsAreTheLibrarysOwnTextOnce) {
  const cfgtest::ConfigFile config("vxa-tvkperson-library");
  const std::string models = config.Models();
  const std::vector<std::string> untouched = PersonStored(vxa::TvkPersonTracker(nullptr));
  const std::vector<std::string> read = {models + "person.mnn", "0", models + "reid.mnn", "full", "2", "3000", "3"};
  for (size_t i = 0; i < read.size(); ++i) ASSERT_NE(read[i], untouched[i]) << kPersonFileKeys[i].key;
  const std::string sound = cfgtest::SoundFile(kPersonFileKeys);
  {
    // The whole file is kept; its model files are missing.
    vxa::TvkPersonTracker tracker(nullptr);
    crv::testing::LogCapture log;
    EXPECT_NE(config.Read(tracker, sound), 0);
    EXPECT_EQ(PersonStored(tracker), read);
    EXPECT_TRUE(cfgtest::ReadErrors(log.Text()).empty()) << log.Text();
    EXPECT_TRUE(log.ContainsError("TvkPersonTracker: Failed to create person detector.")) << log.Text();
  }
  const std::string not_json = sound.substr(0, 70);
  const std::string no_person = cfgtest::Replaced(sound, "TvkPersonTracker", "TvkPersonTrackers");
  const std::string no_shoulder = cfgtest::Replaced(sound, "LongTermShoulderTracker", "LongTermHeadTracker");
  std::vector<cfgtest::DamagedFile> cases = {
      {"not json", not_json, 0, cfgtest::LibraryRefusal<int>(not_json, {})},
      {"no person tracker object", no_person, 0,
       cfgtest::LibraryRefusal<std::string>(no_person, {"TvkPersonTracker", "model_path", "detector_model"})},
      {"no shoulder tracker object", no_shoulder, 7,
       cfgtest::LibraryRefusal<std::string>(no_shoulder,
                                            {"LongTermShoulderTracker", "model_path", "head_detector_model"})},
  };
  cfgtest::AddKeyFaults(kPersonFileKeys, read.size(), &cases);
  for (const cfgtest::DamagedFile& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.why.empty());
    vxa::TvkPersonTracker tracker(nullptr);
    crv::testing::LogCapture log;
    cfgtest::ExpectRefusedOnce(config.Read(tracker, c.text), log, c.why, "TvkPersonTracker: ");
    EXPECT_EQ(PersonStored(tracker), cfgtest::KeptOf(read, untouched, c.kept));
    EXPECT_FALSE(log.Contains("Failed to create")) << log.Text();
  }
}

std::shared_ptr<dtrtest::ScriptedPose> UprightPose() {
  auto pose = std::make_shared<dtrtest::ScriptedPose>();
  pose->Shoulders(10, 20, 30, 20);
  for (auto& p : pose->points) p.score = 0.9f;
  return pose;
}

TEST(TvkPersonTracker, PoseCheckAndLostTime) {
  const cv::Mat frame = cv::imread(std::string(madeseq::kData) + "astronaut.png");
  ASSERT_FALSE(frame.empty());
  auto detector = std::make_shared<dtrtest::ScriptedDetector>();
  detector->Push({trktest::Det(150, 40, 200, 300)});
  auto pose = UprightPose();
  vxa::TvkPersonTracker tracker(std::make_shared<vxt::StapleTrackerv2>());
  tracker.SetModels(detector, std::make_shared<tvktest::HistogramReID>(), pose);
  EXPECT_EQ(tracker.Init(frame, 0, {150, 40, 200, 300}, "horse"), 1);
  EXPECT_EQ(tracker.Init(frame, 0, {150, 40, 5, 6}, "person"), 1);
  ASSERT_EQ(tracker.Init(frame, 0, {150, 40, 200, 300}, "person"), 0);
  // The first check after Init passes whatever the scores.
  for (auto& p : pose->points) p.score = 0.1f;
  EXPECT_EQ(tracker.Update(frame, 33, {1, 1, 1, 1}), 0);
  EXPECT_EQ(tracker.Update(frame, 66, {1, 1, 1, 1}), 3);  // neither head nor shoulders seen
  pose->points[5].score = pose->points[6].score = 0.5f;
  EXPECT_EQ(tracker.Update(frame, 99, {1, 1, 1, 1}), 0);  // shoulders suffice
  pose->status = 4;
  EXPECT_EQ(tracker.Update(frame, 132, {1, 1, 1, 1}), 3);  // the estimator fails
  EXPECT_EQ(tracker.Update(frame, 165, {0, 1, 0, 1}), 1);
}

// The person tracker's scoring views are drawn with its own sample patch
// size, 100 x 200: tiles of 110 x 235 (5 pixels of border about the patch,
// 30 below), fourteen to a query row, and gallery cells of 106 x 220, 24 to
// a row of three rows a grid, the two grids scaled by 0.6; as OpenCV reads
// the written pictures back.
TEST(TvkPersonTracker, ScoringViewsAreDrawnAtItsPatchSize) {
  vxa_test::ScratchDir dir("vxa-tvkperson-viz");
  const cv::Mat image(240, 320, CV_8UC3, cv::Scalar(0, 0, 255));
  const std::vector<cv::Mat> positives(2, cv::Mat(200, 100, CV_8UC3, cv::Scalar(255, 0, 0)));
  vxa::TvkPersonTracker::VizPosNegQuery(image, {{10, 10, 50, 50}}, positives, {}, {{{0.1f, 0}, {0.25f, 1}}}, {{}},
                                        {{1.2f}, {0.0f}}, dir.path() + "/query.png");
  const cv::Mat query = cv::imread(dir.path() + "/query.png");
  ASSERT_EQ(query.size(), cv::Size(110 * 14, 235));
  EXPECT_EQ(query.at<cv::Vec3b>(100, 55), cv::Vec3b(0, 0, 255));           // the query's pixels
  EXPECT_EQ(query.at<cv::Vec3b>(2, 55), cv::Vec3b(128, 128, 128));         // its top border
  EXPECT_EQ(query.at<cv::Vec3b>(100, 110 + 55), cv::Vec3b(255, 0, 0));     // nearest positive
  EXPECT_EQ(query.at<cv::Vec3b>(100, 110 + 2), cv::Vec3b(128, 128, 128));  // its left border
  EXPECT_EQ(query.at<cv::Vec3b>(100, 330 + 55), cv::Vec3b(128, 128, 128));  // no third neighbour

  const std::vector<cv::Mat> many(80, cv::Mat(200, 100, CV_8UC3, cv::Scalar(0, 255, 0)));
  vxa::TvkPersonTracker::VizGallery(many, {}, dir.path() + "/samples.png");
  const cv::Mat samples = cv::imread(dir.path() + "/samples.png");
  ASSERT_EQ(samples.size(), cv::Size(static_cast<int>(std::lround(106 * 24 * 0.6)),
                                     static_cast<int>(std::lround(220 * 6 * 0.6))));
  EXPECT_EQ(samples.at<cv::Vec3b>(60, 30), cv::Vec3b(0, 255, 0));
  EXPECT_EQ(samples.at<cv::Vec3b>(samples.rows - 60, 30), cv::Vec3b(128, 128, 128));
}

// A start needs the algorithm and all three models.
TEST(TvkPersonTracker, AStartNeedsItsAlgorithmAndModels) {
  const cv::Mat frame = cv::imread(std::string(madeseq::kData) + "astronaut.png");
  ASSERT_FALSE(frame.empty());
  auto detector = std::make_shared<dtrtest::ScriptedDetector>();
  detector->Push({trktest::Det(150, 40, 200, 300)});
  auto reid = std::make_shared<tvktest::HistogramReID>();
  auto pose = UprightPose();
  struct Case {
    const char* what;
    bool algorithm, detector, reid, pose;
  };
  for (const Case& c : {Case{"no algorithm", false, true, true, true}, Case{"no detector", true, false, true, true},
                        Case{"no re-identification", true, true, false, true}, Case{"no pose", true, true, true, false}}) {
    SCOPED_TRACE(c.what);
    vxa::TvkPersonTracker tracker(c.algorithm ? std::make_shared<vxt::StapleTrackerv2>() : nullptr);
    tracker.SetModels(c.detector ? detector : nullptr, c.reid ? reid : nullptr, c.pose ? pose : nullptr);
    EXPECT_EQ(tracker.Init(frame, 0, {150, 40, 200, 300}, "person"), 1);
  }
  vxa::TvkPersonTracker tracker(std::make_shared<vxt::StapleTrackerv2>());
  tracker.SetModels(detector, reid, pose);
  EXPECT_EQ(tracker.Init(frame, 0, {150, 40, 200, 300}, "person"), 0);
}

// The engine keys of the file: the person detector's, the
// re-identification model's and the shoulder object's, which serves the
// head detector and the pose estimator.
struct PersonEngines {
  int detector = 1, reid = 1, shoulder = 1;
};

// The configured models opened for real. No person, head or
// re-identification network of the shapes the tracker asks for is
// installed, so they are generated here with the tensor names and shapes
// of the catalogue rows it names (the person model's release row, head
// row "a83e8ca9") and zero maps, and the re-identification test network;
// the pose network is the installed one.
std::string PersonModelsText(const std::string& person, const std::string& variant, const std::string& pose,
                             const std::string& head = "a83e8ca9.mnn", const PersonEngines& engines = {}) {
  return "{\"TvkPersonTracker\": {\"model_path\": {\"detector_model\": \"" + person +
         "\", \"detector_engine\": " + std::to_string(engines.detector) +
         ", \"roi_reid\": \"reid_small.crv\", \"roi_reid_task_type\": \"" + variant +
         "\", \"roi_reid_engine\": " + std::to_string(engines.reid) +
         "}, \"param\": {\"max_lost_recover_ms\": 3000, \"detect_interval\": 5}}, "
         "\"LongTermShoulderTracker\": {\"model_path\": {\"head_detector_model\": \"" + head +
         "\", \"pose_model\": \"" + pose + "\", \"detector_engine\": " + std::to_string(engines.shoulder) + "}}}";
}

// The person row's and the head row's zero networks (sealed, and as
// compiled-model folders), the re-identification test network and the
// installed pose network under pose2d/, in `dir`: the person network's
// file name, empty when one could not be made.
std::string PreparePersonModels(const std::string& dir) {
  const vxa::mmdet::MMDetectionConfig person_config(vxa::mmdet::kMMDetTaskPersonCarDog, vxa::mmdet::kRatio1x1, "");
  const vxa::mmdet::MMDetectionConfig head_config(vxa::mmdet::kMMDetTaskHead, vxa::mmdet::kRatio1x1, "a83e8ca9");
  const std::string person = face_engine_support::EngineDetectorModelFor(person_config, dir).second;
  EXPECT_FALSE(person.empty());
  EXPECT_FALSE(face_engine_support::EngineDetectorModelFor(head_config, dir).second.empty());
  const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_SOURCE_DIR +
                          "/deps/vxr/vxa/src/roireid/test/roireid_oracle.py models '" + dir + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  vxa_test::SealedModel(dir + "/reid_small.onnx", dir + "/reid_small.crv");
  const std::string installed_pose = veyra_models_test::ModelsFolder() + "/pose2d/5e1b7c90.mnn";
  EXPECT_TRUE(dtrtest::Exists(installed_pose)) << "no installed pose network";
  EXPECT_TRUE(std::filesystem::create_directory(dir + "/pose2d"));
  std::error_code failed;
  std::filesystem::create_hard_link(installed_pose, dir + "/pose2d/5e1b7c90.mnn", failed);
  if (failed) EXPECT_TRUE(std::filesystem::copy_file(installed_pose, dir + "/pose2d/5e1b7c90.mnn"));
  if (person.empty() || ::testing::Test::HasFailure()) return std::string();
  return std::filesystem::path(person).filename().string();
}

int PersonLinesWith(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(TvkPersonTrackerModels, OpensItsFourModelsInTurnAndReportsTheFirstThatFails) {
  const cfgtest::ConfigFile dir("vxa-tvkperson-models");
  const std::string models = dir.path() + "/";
  const std::string person_file = PreparePersonModels(dir.path());
  ASSERT_FALSE(person_file.empty());

  cv::Mat frame(360, 480, CV_8UC3);
  cv::randu(frame, cv::Scalar::all(0), cv::Scalar::all(255));
  vxa::TvkPersonTracker tracker(std::make_shared<vxt::StapleTrackerv2>());
  std::string opened;
  {
    crv::testing::LogCapture log;
    ASSERT_EQ(dir.Read(tracker, PersonModelsText(person_file, "tiny", "pose2d/5e1b7c90.mnn"), models), 0);
    opened = log.Text();
  }
  EXPECT_EQ(PersonLinesWith(opened, "Failed to create"), 0) << opened;
  // Each of the four sessions asks the model engine for low precision,
  // which the engine notes once per session it makes.
  EXPECT_EQ(PersonLinesWith(opened, "precision mode 2 is not available here"), 4) << opened;
  ASSERT_EQ(tracker.Init(frame, 0, {100, 60, 80, 200}, "person"), 0);

  // The head detector is made for the head row "a83e8ca9": a head network
  // whose file name does not carry that version still opens, with the
  // detector's notice naming the version it was made for.
  {
    std::filesystem::copy_file(dir.path() + "/a83e8ca9.mnn", dir.path() + "/head.mnn");
    std::string text = PersonModelsText(person_file, "tiny", "pose2d/5e1b7c90.mnn");
    text.replace(text.find("a83e8ca9.mnn"), std::string("a83e8ca9.mnn").size(), "head.mnn");
    const int32_t saved = vxa::g_log_level;
    vxa::g_log_level = 4;
    crv::testing::LogCapture log;
    const int read = dir.Read(tracker, text, models);
    vxa::g_log_level = saved;
    EXPECT_EQ(read, 0) << log.Text();
    EXPECT_EQ(PersonLinesWith(log.Text(), "may get the wrong model file"), 1) << log.Text();
    EXPECT_TRUE(log.Contains("this version: a83e8ca9 may get the wrong model file: " + models + "head.mnn"))
        << log.Text();
  }

  // A variant the table does not hold is refused once the file is read,
  // before any model is made again: no session is opened.
  {
    crv::testing::LogCapture log;
    EXPECT_EQ(dir.Read(tracker, PersonModelsText(person_file, "medium", "pose2d/5e1b7c90.mnn"), models), 1);
    EXPECT_EQ(cfgtest::ReadErrors(log.Text()),
              std::vector<std::string>{"TvkPersonTracker: " + cfgtest::kReadErrorWording +
                                       "\"roi_reid_task_type\" names no re-identification task: \"medium\""})
        << log.Text();
    EXPECT_EQ(PersonLinesWith(log.Text(), "precision mode"), 0) << log.Text();
    EXPECT_EQ(PersonLinesWith(log.Text(), "Failed to create"), 0) << log.Text();
  }
  // "full" asks for a larger input than the test network's: the person
  // detector opened, the re-identification context is the first to fail.
  {
    crv::testing::LogCapture log;
    EXPECT_EQ(dir.Read(tracker, PersonModelsText(person_file, "full", "pose2d/5e1b7c90.mnn"), models),
              vxa::kRoiReIDInputMismatch);
    EXPECT_TRUE(log.ContainsError("TvkPersonTracker Failed to create re-id context.")) << log.Text();
    EXPECT_EQ(PersonLinesWith(log.Text(), "Failed to create"), 1) << log.Text();
  }
  // The pose network last: a missing one gives its context's own status.
  const int missing =
      vxa::PoseEstimatorContext(models + "pose2d/none.mnn", vxa::PoseEstimatorConfig(), vxa::kAIEngineMNN).IsOpen();
  ASSERT_NE(missing, 0);
  {
    crv::testing::LogCapture log;
    EXPECT_EQ(dir.Read(tracker, PersonModelsText(person_file, "tiny", "pose2d/none.mnn"), models), missing);
    EXPECT_TRUE(log.ContainsError("TvkPersonTracker::Failed to create pose estimator.")) << log.Text();
    EXPECT_EQ(PersonLinesWith(log.Text(), "Failed to create"), 1) << log.Text();
  }
  // Each engine key serves its own models: the tracker's "detector_engine"
  // the person detector, "roi_reid_engine" the re-identification model,
  // the shoulder object's "detector_engine" the head detector and the pose
  // estimator. A key no engine answers (9) is refused by the first model
  // opened on it, with that model's own status, after the models before it
  // opened (one low-precision note from the model engine for each). On the
  // compiled-model engine (0) the head detector opens its compiled folder
  // and the pose estimator, given a sealed file, refuses it.
  {
    const vxa::mmdet::MMDetectionConfig person_row(vxa::mmdet::kMMDetTaskPersonCarDog, vxa::mmdet::kRatio1x1, "");
    const vxa::mmdet::MMDetectionConfig head_row(vxa::mmdet::kMMDetTaskHead, vxa::mmdet::kRatio1x1, "a83e8ca9");
    const vxa::PoseEstimatorConfig pose_config;
    struct EngineCase {
      const char* what;
      std::string person, head;
      PersonEngines engines;
      int status;
      const char* failed;  // the tracker's line, or none
      int sessions;        // low-precision notes of the model engine
    };
    const std::string compiled_person = person_file.substr(0, person_file.rfind('.')) + ".mlmodelc";
    const EngineCase cases[] = {
        {"no engine 9 for the person detector", person_file, "a83e8ca9.mnn", {9, 1, 1},
         vxa::mmdet::MMDetectionContext(models + person_file, person_row, static_cast<vxa::AIEngineType>(9), false)
             .IsOpen(),
         "TvkPersonTracker: Failed to create person detector.", 0},
        {"no engine 9 for re-identification", person_file, "a83e8ca9.mnn", {1, 9, 1}, vxa::kRoiReIDNoEngineStatus,
         "TvkPersonTracker Failed to create re-id context.", 1},
        {"no engine 9 for the shoulder models", person_file, "a83e8ca9.mnn", {1, 1, 9},
         vxa::mmdet::MMDetectionContext(models + "a83e8ca9.mnn", head_row, static_cast<vxa::AIEngineType>(9), false)
             .IsOpen(),
         "TvkPersonTracker::Failed to create head detector.", 2},
        {"the shoulder models on the compiled-model engine", person_file, "a83e8ca9.mlmodelc", {1, 1, 0},
         vxa::PoseEstimatorContext(models + "pose2d/5e1b7c90.mnn", pose_config, vxa::kAIEngineCoreML).IsOpen(),
         "TvkPersonTracker::Failed to create pose estimator.", 2},
        {"the person detector on the compiled-model engine", compiled_person, "a83e8ca9.mnn", {0, 1, 1}, 0, nullptr,
         3},
    };
    for (const EngineCase& c : cases) {
      SCOPED_TRACE(c.what);
      vxa::TvkPersonTracker engines(std::make_shared<vxt::StapleTrackerv2>());
      crv::testing::LogCapture log;
      const int status =
          dir.Read(engines, PersonModelsText(c.person, "tiny", "pose2d/5e1b7c90.mnn", c.head, c.engines), models);
      EXPECT_EQ(status, c.status) << log.Text();
      if (c.failed != nullptr) {
        EXPECT_NE(c.status, 0);
        EXPECT_TRUE(log.ContainsError(c.failed)) << log.Text();
        EXPECT_EQ(PersonLinesWith(log.Text(), "Failed to create"), 1) << log.Text();
      } else {
        EXPECT_EQ(PersonLinesWith(log.Text(), "Failed to create"), 0) << log.Text();
        EXPECT_EQ(engines.Init(frame, 0, {100, 60, 80, 200}, "person"), 0);
      }
      EXPECT_EQ(PersonLinesWith(log.Text(), "precision mode 2 is not available here"), c.sessions) << log.Text();
    }
  }
  // And the four good ones again.
  {
    crv::testing::LogCapture log;
    EXPECT_EQ(dir.Read(tracker, PersonModelsText(person_file, "tiny", "pose2d/5e1b7c90.mnn"), models), 0);
    EXPECT_EQ(PersonLinesWith(log.Text(), "Failed to create"), 0) << log.Text();
  }
  EXPECT_EQ(tracker.Init(frame, 0, {100, 60, 80, 200}, "person"), 0);
}

// One planted person: the ratio-1, first-scale anchor of a cell of a level.
struct PlantedPerson {
  int level, col, row;
  float score;
};

// Index of the ratio-1, first-scale anchor among a cell's anchors, ratio
// outer and scale inner.
int PersonUnitAnchor(const vxa::mmdet::BboxHead& head) {
  const auto one = std::find(head.anchor_ratios.begin(), head.anchor_ratios.end(), 1.0f);
  return static_cast<int>(one - head.anchor_ratios.begin()) * static_cast<int>(head.anchor_scales.size());
}

// That anchor as the legacy anchor generator lays it: side stride x first
// scale, centre (stride - 1) / 2 plus the cell's offset, corners inclusive
// and rounded half away from zero.
cv::Rect_<double> PersonAnchorBox(const vxa::mmdet::BboxHead& head, int level, int col, int row) {
  const int stride = static_cast<int>(head.strides[level]);
  const double side = stride * static_cast<double>(head.anchor_scales[0]);
  const double centre = (stride - 1) * 0.5;
  const double lo = std::round(centre - 0.5 * (side - 1)), hi = std::round(centre + 0.5 * (side - 1));
  return {lo + col * stride, lo + row * stride, hi - lo + 1, hi - lo + 1};
}

// The network of the person row the tracker opens, with the row's tensor
// names and grids. Class maps hold logits far below zero but at the
// planted anchors, whose person channel holds the logit of the planted
// score; box maps are zero, which decodes each box to its anchor. Gives
// the sealed file, empty when it could not be made.
std::string WritePlantedPersonRow(const std::string& dir, const vxa::mmdet::MMDetectionConfig& row,
                                  const std::vector<PlantedPerson>& planted) {
  const auto& info = row.GetModelDescription()->GetExtraInfo();
  const auto& head = row.GetBboxHead();
  const int classes = head.num_classes - (head.use_sigmoid_cls ? 1 : 0);
  const int unit = PersonUnitAnchor(head);
  std::ostringstream layout;
  layout << "{\"dir\":\"" << dir << "\",\"name\":\"" << row.version << "\",\"input\":[\"" << info.input_names[0]
         << "\"," << face_engine_support::EngineShape(info.input_shapes[0]) << "],\"outputs\":[";
  for (size_t k = 0; k < info.output_names.size(); ++k) {
    const std::vector<int32_t>& shape = info.output_shapes[k];
    const int channels = shape[1], height = shape[2], width = shape[3];
    const auto cls = std::find(info.cls_output_names.begin(), info.cls_output_names.end(), info.output_names[k]);
    const bool is_cls = cls != info.cls_output_names.end();
    std::vector<float> values(static_cast<size_t>(channels) * height * width, is_cls ? -20.0f : 0.0f);
    if (is_cls) {
      const int level = static_cast<int>(cls - info.cls_output_names.begin());
      for (const PlantedPerson& p : planted) {
        if (p.level != level) continue;
        values[(static_cast<size_t>(unit * classes) * height + p.row) * width + p.col] =
            static_cast<float>(std::log(p.score / (1.0 - p.score)));
      }
    }
    const std::string raw = dir + "/planted_" + std::to_string(k) + ".f32";
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * 4));
    layout << (k ? "," : "") << "[\"" << info.output_names[k] << "\"," << face_engine_support::EngineShape(shape)
           << ",\"" << raw << "\"]";
  }
  layout << "]}";
  std::ofstream(dir + "/layout.json") << layout.str();
  const std::string cmd = VEYRA_PYTHON " '" VEYRA_DETECTOR_MODELS "' '" + dir + "/layout.json'";
  if (std::system(cmd.c_str()) != 0) return std::string();
  const std::string sealed =
      vxa_test::SealedModel(dir + "/" + row.version + ".onnx", dir + "/" + row.version + ".mnn");
  return std::filesystem::exists(sealed) ? sealed : std::string();
}

// The person detector the tracker opens keeps people scoring over 0.65 and
// at most 30 of them, best first. Its row decodes with the anchor head,
// which reads both limits. A person planted on the target's box becomes a
// clean positive of the start when the detector keeps it: 0.62 is not
// kept (the tracker's own filter would take it, being over 0.5), 0.68 is;
// 0.70 is kept after 29 better people elsewhere and dropped after 30.
// The people elsewhere never overlap the target, and being all of one
// size, none survives the tracker's pruning of more than five.
TEST(TvkPersonTrackerModels, ThePersonDetectorKeepsPeopleOver065AndAtMost30) {
  const cfgtest::ConfigFile dir("vxa-tvkperson-planted");
  const std::string models = dir.path() + "/";
  const std::string person_file = PreparePersonModels(dir.path());
  ASSERT_FALSE(person_file.empty());
  const vxa::mmdet::MMDetectionConfig row(vxa::mmdet::kMMDetTaskPersonCarDog, vxa::mmdet::kRatio1x1, "");
  ASSERT_EQ(row.version + ".mnn", person_file);
  const vxa::mmdet::BboxHead& head = row.GetBboxHead();
  ASSERT_EQ(head.head_type, vxa::mmdet::KAnchorBHead);
  ASSERT_TRUE(head.use_sigmoid_cls);
  ASSERT_EQ(row.GetClasses()[0], "person");
  ASSERT_EQ(head.strides, (std::vector<float>{8, 16, 32}));
  const std::vector<int32_t>& input = row.GetModelDescription()->GetExtraInfo().input_shapes[0];
  const cv::Mat frame = [&] {
    cv::Mat m(input[2], input[3], CV_8UC3);
    cv::randu(m, cv::Scalar::all(0), cv::Scalar::all(255));
    return m;
  }();
  // The target: a 128-pixel anchor of the stride-32 level in the middle.
  const cv::Rect_<double> target = PersonAnchorBox(head, 2, 6, 6);
  ASSERT_EQ(target, cv::Rect_<double>(144, 144, 128, 128));
  // 32-pixel anchors of the stride-8 level, 56 pixels apart, clear of it.
  std::vector<PlantedPerson> elsewhere;
  for (int r = 3; r < 52; r += 7) {
    for (int c = 3; c < 52; c += 7) {
      if ((PersonAnchorBox(head, 0, c, r) & target).area() > 0) continue;
      elsewhere.push_back({0, c, r, 0.9f});
    }
  }
  ASSERT_GE(elsewhere.size(), 30u);
  struct Case {
    const char* what;
    float on_target;
    size_t better;  // people elsewhere
    int positives;  // after the start
  };
  const Case cases[] = {
      {"0.62 on the target", 0.62f, 0, 1},
      {"0.68 on the target", 0.68f, 0, 2},
      {"0.70 on the target, 29 better elsewhere", 0.70f, 29, 2},
      {"0.70 on the target, 30 better elsewhere", 0.70f, 30, 1},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string sub = "planted" + std::to_string(k++);
    ASSERT_TRUE(std::filesystem::create_directory(models + sub));
    std::vector<PlantedPerson> planted(elsewhere.begin(), elsewhere.begin() + static_cast<long>(c.better));
    planted.push_back({2, 6, 6, c.on_target});
    ASSERT_FALSE(WritePlantedPersonRow(models + sub, row, planted).empty());
    vxa::TvkPersonTracker tracker(std::make_shared<vxt::StapleTrackerv2>());
    ASSERT_EQ(dir.Read(tracker, PersonModelsText(sub + "/" + person_file, "tiny", "pose2d/5e1b7c90.mnn"), models), 0);
    ASSERT_EQ(tracker.Init(frame, 0, target, "person"), 0);
    EXPECT_EQ(tracker.positive_count(), c.positives);
  }
}

// An algorithm that moves the box dx pixels right on each step and fails
// the step a test names (counted over the algorithm's life).
class PersonSteppingAlgorithm : public vxa::TrackerAlgorithm {
 public:
  int Init(const cv::Mat&, const cv::Rect_<double>& box) override {
    starts.push_back(box);
    return 0;
  }
  int Update(const cv::Mat&, const cv::Rect_<double>& box, cv::Rect_<double>& result, float& score) override {
    if (++updates == fail_at) return 7;
    result = box + cv::Point_<double>(dx, 0);
    score = 1.0f;
    return 0;
  }
  std::vector<cv::Rect_<double>> starts;
  int updates = 0, fail_at = -1;
  double dx = 30;
};

// After the algorithm fails to track, the box stays where it was and the
// frames still end confident; the next check frame starts the algorithm
// again on the person detection, and the box moves with it from then on.
TEST(TvkPersonTracker, AFailedAlgorithmIsStartedAgainOnTheNextCheckFrame) {
  const cv::Mat frame = cv::imread(std::string(madeseq::kData) + "astronaut.png");
  ASSERT_FALSE(frame.empty());
  const cv::Rect_<double> start(150, 40, 200, 300);
  auto detector = std::make_shared<dtrtest::ScriptedDetector>();
  detector->Push({trktest::Det(150, 40, 200, 300)});
  auto algorithm = std::make_shared<PersonSteppingAlgorithm>();
  algorithm->fail_at = 2;
  algorithm->dx = 100;
  vxa::TvkPersonTracker tracker(algorithm);
  tracker.SetModels(detector, std::make_shared<tvktest::HistogramReID>(), UprightPose());
  ASSERT_EQ(tracker.Init(frame, 0, start, "person"), 0);
  EXPECT_EQ(tracker.Update(frame, 33, {1, 1, 1, 1}), 0);
  EXPECT_EQ(tracker.GetTargetPosition(), start + cv::Point_<double>(100, 0));
  for (int f = 2; f <= 4; ++f) {
    EXPECT_EQ(tracker.Update(frame, f * 33, {1, 1, 1, 1}), 0) << f;
    EXPECT_EQ(tracker.GetTargetPosition(), start + cv::Point_<double>(100, 0)) << f;
  }
  EXPECT_EQ(algorithm->updates, 2);  // not asked while it has no start
  EXPECT_EQ(tracker.Update(frame, 5 * 33, {1, 1, 1, 1}), 0);
  ASSERT_EQ(algorithm->starts.size(), 2u);
  EXPECT_EQ(algorithm->starts[1], start);
  EXPECT_EQ(tracker.GetTargetPosition(), start);
  EXPECT_EQ(tracker.Update(frame, 6 * 33, {1, 1, 1, 1}), 0);
  EXPECT_EQ(algorithm->updates, 3);
  EXPECT_EQ(tracker.GetTargetPosition(), start + cv::Point_<double>(100, 0));
}

// The replayed tracks over the darkened frame: a box per history entry and
// a line between consecutive centres, none for a single box.
TEST(TvkPersonTracker, TrackPictureDrawsBoxesAndPaths) {
  const cv::Mat image(200, 300, CV_8UC3, cv::Scalar(100, 100, 100));
  const auto track = [](std::vector<cv::Rect_<double>> boxes) {
    auto t = std::make_shared<vxa::mot_impl::TrackSeqV2>(1, 0, trktest::Det(0, 0, 10, 10), cv::Size(300, 200), 10.0, -1);
    t->boxes_.clear();
    for (size_t i = 0; i < boxes.size(); ++i) t->boxes_.push_back({static_cast<int32_t>(i), boxes[i]});
    return t;
  };
  const auto colour = [](int id) {
    const cv::Scalar c = vxa::GetVisualzColor(id);
    return cv::Vec3b(cv::saturate_cast<uchar>(c[0]), cv::saturate_cast<uchar>(c[1]), cv::saturate_cast<uchar>(c[2]));
  };
  const cv::Mat one = vxa::TvkPersonTracker::DrawMOT(image, {track({{20, 20, 40, 40}})});
  EXPECT_EQ(one.at<cv::Vec3b>(100, 250), cv::Vec3b(80, 50, 50));  // darkened, first channel raised
  EXPECT_EQ(one.at<cv::Vec3b>(40, 20), colour(4));                // the box edge
  EXPECT_EQ(one.at<cv::Vec3b>(40, 40), cv::Vec3b(80, 50, 50));    // no path from a single box
  const cv::Mat two =
      vxa::TvkPersonTracker::DrawMOT(image, {track({{20, 20, 40, 40}}), track({{100, 100, 20, 20}, {200, 100, 20, 20}})});
  EXPECT_EQ(two.at<cv::Vec3b>(110, 160), colour(2 * 1 + 5));  // the second track's path
  EXPECT_EQ(two.at<cv::Vec3b>(110, 100), colour(2 * 1 + 4));  // its first box
}

cv::Mat PersonHueTurned(const cv::Mat& frame) {
  cv::Mat hsv, turned;
  cv::cvtColor(frame, hsv, cv::COLOR_BGR2HSV);
  std::vector<cv::Mat> planes;
  cv::split(hsv, planes);
  cv::Mat half_turn(1, 256, CV_8U);
  for (int h = 0; h < 256; ++h) half_turn.at<uchar>(h) = static_cast<uchar>((h + 90) % 180);
  cv::LUT(planes[0], half_turn, planes[0]);
  cv::merge(planes, hsv);
  cv::cvtColor(hsv, turned, cv::COLOR_HSV2BGR);
  return turned;
}

// A check frame whose detections all look unlike the galleries (the frame's
// hues turned half way round) is decided by replaying the check frames
// through the IOU tracker: one track that held the target and reaches the
// target now gives the detection continuing it; two such tracks, or a
// track that does not reach this frame's detections, leave the target
// uncertain where it was.
TEST(TvkPersonTracker, UnlikeDetectionsAreJudgedByTheReplayedTracks) {
  const cv::Mat frame = cv::imread(std::string(madeseq::kData) + "astronaut.png");
  ASSERT_FALSE(frame.empty());
  const cv::Mat turned = PersonHueTurned(frame);
  const cv::Rect_<double> start(150, 40, 200, 300);
  struct ReplayCase {
    const char* name;
    std::vector<vxa::ObjectDetection> at_init, at_check;
    int result;
    bool moved;  // the target box is the last detection of the check frame
  };
  const ReplayCase cases[] = {
      {"one continuing track", {trktest::Det(150, 40, 200, 300)}, {trktest::Det(160, 44, 200, 300)}, 0, true},
      {"another person elsewhere",
       {trktest::Det(420, 40, 60, 300), trktest::Det(150, 40, 200, 300)},
       {trktest::Det(422, 40, 60, 300), trktest::Det(160, 44, 200, 300)},
       0,
       true},
      {"two tracks on the target",
       {trktest::Det(150, 40, 200, 300), trktest::Det(156, 40, 200, 300)},
       {trktest::Det(160, 44, 200, 300), trktest::Det(166, 44, 200, 300)},
       3,
       false},
      {"the track ends before this frame", {trktest::Det(150, 40, 200, 300)}, {trktest::Det(420, 40, 60, 300)}, 3,
       false},
      // The second person overlapped the target by 0.149 at the start and
      // has moved off it (0.053): two tracks held the target, one reaches it.
      {"a second track that held the target and left",
       {trktest::Det(150, 40, 200, 300), trktest::Det(298, 40, 200, 300)},
       {trktest::Det(330, 40, 200, 300), trktest::Det(160, 44, 200, 300)},
       3,
       false},
  };
  // The replay keeps OpenCV to fatal errors from then on.
  const auto level = cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_WARNING);
  for (const ReplayCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto detector = std::make_shared<dtrtest::ScriptedDetector>();
    detector->Push(c.at_init);
    detector->Push(c.at_check);
    vxa::TvkPersonTracker tracker(std::make_shared<vxt::StapleTrackerv2>());
    tracker.SetModels(detector, std::make_shared<tvktest::HistogramReID>(), UprightPose());
    ASSERT_EQ(tracker.detect_interval(), 5);
    ASSERT_EQ(tracker.Init(frame, 0, start, "person"), 0);
    for (int f = 1; f < 5; ++f) ASSERT_EQ(tracker.Update(frame, f * 33, {1, 1, 1, 1}), 0) << f;
    EXPECT_EQ(tracker.Update(turned, 5 * 33, {1, 1, 1, 1}), c.result);
    EXPECT_EQ(detector->calls, 2);
    if (c.moved) {
      EXPECT_EQ(tracker.GetTargetPosition(), c.at_check.back().box);
      EXPECT_EQ(tracker.tracking_state(), 0);
    } else {
      EXPECT_EQ(tracker.tracking_state(), 1);
      EXPECT_NE(tracker.GetTargetPosition(), c.at_check.back().box);
    }
    EXPECT_EQ(cv::utils::logging::getLogLevel(), cv::utils::logging::LOG_LEVEL_FATAL);
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_WARNING);
    // A new start is confident whatever the last frame ended in.
    ASSERT_EQ(tracker.Init(frame, 200, start, "person"), 0);
    EXPECT_EQ(tracker.tracking_state(), 0);
    EXPECT_EQ(tracker.Update(frame, 233, {1, 1, 1, 1}), 0);
  }
  cv::utils::logging::setLogLevel(level);
}

// On a check frame whose best candidate is the target's own entry, the
// target joins the positives only when it scored more than 3; the clean
// person detections join them as well. With samples all alike, each
// positive within 0.05 of the target adds 1 to its score: 2 at the first
// check frame (the start and its detection), 3.0 at the second, then 4
// and 5. A better real detection makes the new target and the target's
// own entry is not learnt, whatever it scored.
TEST(TvkPersonTracker, TheTargetJoinsThePositivesWhenItScoresMoreThanThree) {
  const cv::Mat frame = cv::imread(std::string(madeseq::kData) + "astronaut.png");
  ASSERT_FALSE(frame.empty());
  const cv::Rect_<double> start(150, 40, 200, 300);
  auto detector = std::make_shared<dtrtest::ScriptedDetector>();
  auto algorithm = std::make_shared<PersonSteppingAlgorithm>();
  algorithm->dx = 0;
  vxa::TvkPersonTracker tracker(algorithm);
  tracker.SetModels(detector, std::make_shared<tvktest::HistogramReID>(), UprightPose());
  detector->Push({trktest::Det(150, 40, 200, 300)});
  ASSERT_EQ(tracker.Init(frame, 0, start, "person"), 0);
  ASSERT_EQ(tracker.positive_count(), 2);
  struct CheckCase {
    bool detected;  // the person detection on the target's box
    int positives;  // after the check frame
  };
  // Scores 2, 3.0, 4, then 5 with no detection.
  const CheckCase checks[] = {{true, 3}, {true, 4}, {true, 6}, {false, 7}};
  int f = 0;
  for (const CheckCase& c : checks) {
    detector->script.clear();
    detector->Push(c.detected ? std::vector<vxa::ObjectDetection>{trktest::Det(150, 40, 200, 300)}
                              : std::vector<vxa::ObjectDetection>{});
    for (int k = 0; k < 5; ++k) ASSERT_EQ(tracker.Update(frame, ++f * 33, {1, 1, 1, 1}), 0) << f;
    EXPECT_EQ(tracker.positive_count(), c.positives) << f;
    EXPECT_EQ(algorithm->starts.size(), 1u) << f;
  }
  // The algorithm drifts off the person, 80 pixels in the five frames; the
  // detection on it is now better than the target's own entry, which still
  // scores more than 3, and becomes the target: only the detection is
  // learnt.
  algorithm->dx = 16;
  detector->script.clear();
  detector->Push({trktest::Det(150, 40, 200, 300)});
  for (int k = 0; k < 5; ++k) ASSERT_EQ(tracker.Update(frame, ++f * 33, {1, 1, 1, 1}), 0) << f;
  ASSERT_EQ(algorithm->starts.size(), 2u);
  EXPECT_EQ(tracker.GetTargetPosition(), start);
  EXPECT_EQ(tracker.positive_count(), 8);
}

// A start needs the person label, a frame of at least one pixel each way
// and a box more than 5 pixels wide and high; the box is not clipped to
// the frame.
TEST(TvkPersonTracker, AStartNeedsAPersonAFrameAndABoxOverFivePixels) {
  struct StartCase {
    const char* name;
    cv::Mat frame;
    cv::Rect_<double> box;
    const char* label;
    int result;
    const char* error;  // the line logged, or none
  };
  const cv::Mat frame(120, 160, CV_8UC3, cv::Scalar(40, 90, 40));
  const StartCase cases[] = {
      {"horse", frame, {10, 10, 40, 60}, "horse", 1, nullptr},
      {"no columns", cv::Mat(120, 0, CV_8UC3), {10, 10, 40, 60}, "person", 1, "longterm tracker init is failed."},
      {"no rows", cv::Mat(0, 160, CV_8UC3), {10, 10, 40, 60}, "person", 1, "longterm tracker init is failed."},
      {"one pixel", cv::Mat(1, 1, CV_8UC3, cv::Scalar(40, 90, 40)), {0, 0, 6, 6}, "person", 0, nullptr},
      {"box 6 x 6", frame, {10, 10, 6, 6}, "person", 0, nullptr},
      {"box 5 x 6", frame, {10, 10, 5, 6}, "person", 1, "target bbox is too small."},
      {"box 6 x 5", frame, {10, 10, 6, 5}, "person", 1, "target bbox is too small."},
      {"box past the frame", frame, {150, 100, 40, 60}, "person", 0, nullptr},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto detector = std::make_shared<dtrtest::ScriptedDetector>();
    vxa::TvkPersonTracker tracker(std::make_shared<PersonSteppingAlgorithm>());
    tracker.SetModels(detector, std::make_shared<tvktest::HistogramReID>(), UprightPose());
    crv::testing::LogCapture log;
    EXPECT_EQ(tracker.Init(c.frame, 0, c.box, c.label), c.result);
    if (c.error != nullptr) EXPECT_TRUE(log.ContainsError(c.error)) << log.Text();
    if (c.result != 0) {
      EXPECT_EQ(detector->calls, 0);
    } else {
      EXPECT_EQ(tracker.GetTargetPosition(), c.box);
    }
    if (c.error == nullptr && c.result != 0) EXPECT_FALSE(log.Contains("TvkPersonTracker")) << log.Text();
  }
}

// The replay goes back over the check frames to the tenth one whose
// samples were learnt, or to the first check frame: a second person seen
// next to the target on the replay's first frame only is a second track
// that held the target, and leaves the target uncertain; seen one check
// frame earlier, it changes nothing.
TEST(TvkPersonTracker, TheReplayReachesBackToTheTenthLearntCheckFrame) {
  const cv::Mat frame = cv::imread(std::string(madeseq::kData) + "astronaut.png");
  ASSERT_FALSE(frame.empty());
  const cv::Mat turned = PersonHueTurned(frame);
  const cv::Rect_<double> start(150, 40, 200, 300);
  // IOU 0.149 with the target: a track on it held the target, and the
  // check frame that sees it still learns the person detection as a clean
  // positive (its overlaps sum to 1.149, below 1.2). A track starts on it
  // only where no track is yet, on the first replayed frame.
  const vxa::ObjectDetection other = trktest::Det(298, 40, 200, 300);
  struct WindowCase {
    const char* name;
    int other_at;  // the check frame that sees the second person, -1 none
    int checks;    // check frames after the start; the last one is decided by the replay
    int result;
  };
  const WindowCase cases[] = {
      {"no one else, eleventh check frame", -1, 11, 0},
      {"seen on the tenth learnt check frame back", 5, 11, 3},
      {"seen on the eleventh, the start", 0, 11, 0},
      {"seen at the start, the first check frame of three", 0, 3, 3},
  };
  const auto level = cv::utils::logging::getLogLevel();
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto detector = std::make_shared<dtrtest::ScriptedDetector>();
    for (int check = 0; check < c.checks; ++check) {
      std::vector<vxa::ObjectDetection> found{trktest::Det(150, 40, 200, 300)};
      if (check * 5 == c.other_at) found.push_back(other);
      detector->Push(found);
    }
    const vxa::ObjectDetection moved = trktest::Det(160, 44, 200, 300);
    detector->Push({moved});
    auto algorithm = std::make_shared<PersonSteppingAlgorithm>();
    algorithm->dx = 0;
    vxa::TvkPersonTracker tracker(algorithm);
    tracker.SetModels(detector, std::make_shared<tvktest::HistogramReID>(), UprightPose());
    ASSERT_EQ(tracker.Init(frame, 0, start, "person"), 0);
    const int last = c.checks * 5;
    for (int f = 1; f < last; ++f) {
      ASSERT_EQ(tracker.Update(frame, f * 33, {1, 1, 1, 1}), 0) << f;
      ASSERT_EQ(tracker.tracking_state(), 0) << f;
    }
    EXPECT_EQ(tracker.Update(turned, last * 33, {1, 1, 1, 1}), c.result);
    EXPECT_EQ(detector->calls, c.checks + 1);
    if (c.result == 0) EXPECT_EQ(tracker.GetTargetPosition(), moved.box);
    EXPECT_EQ(tracker.tracking_state(), c.result == 0 ? 0 : 1);
  }
  cv::utils::logging::setLogLevel(level);
}

// The astronaut's figure glides over grass past a dimmed mirror image of
// herself and behind a brick wall for a while.
TEST(TvkPersonTracker, FollowsAPersonWithTheTrainedDetector) {
  const std::string path = veyra_models_test::ModelsFolder() + "/bc1f83c5.mnn";
  ASSERT_TRUE(dtrtest::Exists(path)) << "no installed person network in " << veyra_models_test::ModelsFolder();
  const cv::Mat figure = coverseq::AstronautFigure();
  const cv::Mat bg = cv::imread(std::string(madeseq::kData) + "grass.png");
  ASSERT_FALSE(figure.empty());
  ASSERT_FALSE(bg.empty());
  const madeseq::Sequence s = madeseq::MakeSequence(figure, bg, 60, true, 0.1);
  vxa::mmdet::MMDetectionConfig config(vxa::mmdet::kMMDetTaskPerson, vxa::mmdet::kRatio1x1, "bc1f83c5");
  config.detection_params.score_threshold = 0.3f;
  auto detector = std::make_shared<vxa::mmdet::MMDetectionContext>(path, config, vxa::kAIEngineMNN, false);
  ASSERT_EQ(detector->IsOpen(), 0);
  vxa::TvkPersonTracker tracker(std::make_shared<vxt::StapleTrackerv2>());
  tracker.SetModels(detector, std::make_shared<tvktest::HistogramReID>(), UprightPose());
  ASSERT_EQ(tracker.Init(s.frames[0], 0, s.truth[0], "person"), 0);
  std::vector<cv::Rect_<double>> ours{tracker.GetTargetPosition()};
  int lost = 0;
  for (size_t f = 1; f < s.frames.size(); ++f) {
    const int r = tracker.Update(s.frames[f], static_cast<long long>(f) * 33, ours.back());
    EXPECT_NE(r, 1);
    lost += r == 2;
    ours.push_back(tracker.GetTargetPosition());
  }
  EXPECT_EQ(lost, 0);
  const auto csrt = madeseq::RunOpenCv<cv::TrackerCSRT>(s);
  const std::vector<double> scores = madeseq::OtbScores(s, {ours, csrt});
  ASSERT_EQ(scores.size(), 4u);
  madeseq::Report("person_astronaut", scores);
  EXPECT_GT(scores[0], 0.5);  // success AUC
}

}  // namespace
