#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "query_row_drawing.h"
#include "config_file_support.h"
#include "detector/detector.h"
#include "llog/log_capture.h"
#include "scoped_log_level.h"
#include "trackerv2/tracker_config.h"
#include "tvk_head_test_support.h"

namespace {

using dtrtest::Det;
using tvktest::PlantedReID;
using tvktest::ScriptedAlgorithm;
using tvktest::ViewHeadDetector;
using vxa::TvkHeadTracker;
using vxa::TvkHeadTrackerProbe;

std::string TvkConfigText(const std::string& detector, const std::string& task, const std::string& engine,
                          const std::string& lost, const std::string& interval, bool with_param = true) {
  std::string text = "{\"TvkHeadTracker\": {\"model_path\": {\"detector_model\": " + detector +
                     ", \"detector_engine\": " + engine + ", \"roi_reid\": \"reid.mnn\", \"roi_reid_task_type\": " +
                     task + ", \"roi_reid_engine\": 1, \"head_detector_model\": \"head/h.mnn\", \"head_engine\": 1}";
  if (with_param) text += ", \"param\": {\"max_lost_recover_ms\": " + lost + ", \"detect_interval\": " + interval + "}";
  return text + "}}";
}

// The file reader keeps model paths inside the model folder and numbers in
// their ranges; a refused file returns 1 and keeps what it read before the
// refused key.
TEST(TvkHeadTrackerConfigFile, ReadsSafeFilesAndRefusesDamagedOnes) {
  const cfgtest::ConfigFile file;
  const std::string models = file.Models();
  {
    vxa::TvkHeadTrackerConfig config(1);
    ASSERT_EQ(vxa::ReadTvkHeadTrackerConfig(file.Write(TvkConfigText("\"person.mnn\"", "\"full\"", "0", "2500", "3")),
                                            models, &config),
              0);
    EXPECT_EQ(config.detector_model_, models + "person.mnn");
    EXPECT_EQ(config.head_detector_model_, models + "head/h.mnn");
    EXPECT_EQ(config.roi_reid_, models + "reid.mnn");
    EXPECT_EQ(config.roi_reid_task_type_, "full");
    EXPECT_EQ(config.detector_engine_, 0);
    EXPECT_EQ(config.max_lost_recover_ms_, 2500);
    EXPECT_EQ(config.detect_interval_, 3);
  }
  struct Case {
    const char* what;
    std::string text;
  };
  const std::vector<Case> refused = {
      {"unknown task", TvkConfigText("\"p.mnn\"", "\"huge\"", "1", "3000", "6")},
      {"task as a number", TvkConfigText("\"p.mnn\"", "1", "1", "3000", "6")},
      {"interval of 0", TvkConfigText("\"p.mnn\"", "\"tiny\"", "1", "3000", "0")},
      {"negative interval", TvkConfigText("\"p.mnn\"", "\"tiny\"", "1", "3000", "-3")},
      {"path as a number", TvkConfigText("3", "\"tiny\"", "1", "3000", "6")},
      {"other tracker", "{\"TvkFaceTracker\": {}}"},
      {"cut short", TvkConfigText("\"p.mnn\"", "\"tiny\"", "1", "3000", "6").substr(0, 90)},
      {"too large", TvkConfigText("\"p.mnn\"", "\"tiny\"", "1", "3000", "6") + std::string(10240, ' ')},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    vxa::TvkHeadTrackerConfig config(1);
    EXPECT_EQ(vxa::ReadTvkHeadTrackerConfig(file.Write(c.text), models, &config), 1);
    EXPECT_EQ(config.detect_interval_, 6);
  }
  {
    // A task name of no re-identification task is the reader's one refusal
    // line, after the tracker's name.
    vxa::TvkHeadTrackerConfig config(1);
    crv::testing::LogCapture log;
    EXPECT_EQ(vxa::ReadTvkHeadTrackerConfig(file.Write(refused[0].text), models, &config), 1);
    EXPECT_EQ(cfgtest::ReadErrors(log.Text()),
              std::vector<std::string>{"TvkHeadTracker: " + cfgtest::kReadErrorWording +
                                       "\"roi_reid_task_type\" names no re-identification task: \"huge\""})
        << log.Text();
  }
  {
    // A model name follows the folder as it is written.
    vxa::TvkHeadTrackerConfig config(1);
    ASSERT_EQ(vxa::ReadTvkHeadTrackerConfig(file.Write(TvkConfigText("\"../person.mnn\"", "\"tiny\"", "1", "3000", "6")),
                                            models, &config),
              0);
    EXPECT_EQ(config.detector_model_, models + "../person.mnn");
  }
  // The lost time is only compared with elapsed time: any number is kept,
  // a fraction cut toward zero.
  const struct {
    const char* value;
    int expected;
  } lost_times[] = {{"0", 0}, {"-5", -5}, {"2.9", 2}, {"-2.9", -2}};
  for (const auto& c : lost_times) {
    SCOPED_TRACE(c.value);
    vxa::TvkHeadTrackerConfig config(1);
    EXPECT_EQ(vxa::ReadTvkHeadTrackerConfig(file.Write(TvkConfigText("\"p.mnn\"", "\"tiny\"", "1", c.value, "6")),
                                            models, &config),
              0);
    EXPECT_EQ(config.max_lost_recover_ms_, c.expected);
  }
  // The reader stops at the missing section; what came before stays read.
  vxa::TvkHeadTrackerConfig config(1);
  EXPECT_EQ(vxa::ReadTvkHeadTrackerConfig(file.Write(TvkConfigText("\"p.mnn\"", "\"full\"", "0", "", "", false)),
                                          models, &config),
            1);
  EXPECT_EQ(config.detector_model_, models + "p.mnn");
  EXPECT_EQ(config.roi_reid_task_type_, "full");
  EXPECT_EQ(config.max_lost_recover_ms_, 3000);
  EXPECT_EQ(vxa::ReadTvkHeadTrackerConfig(file.file("none.json"), models, &config), 1);

  // A file of exactly the limit is refused; one byte less is read.
  std::string text = TvkConfigText("\"p.mnn\"", "\"tiny\"", "1", "3000", "6");
  text += std::string(10239 - text.size(), ' ');
  EXPECT_EQ(vxa::ReadTvkHeadTrackerConfig(file.Write(text), models, &config), 0);
  EXPECT_EQ(vxa::ReadTvkHeadTrackerConfig(file.Write(text + " "), models, &config), 1);
}

// The file's keys in the order they are read, each with a sound value
// (none of them the configuration's default) and one of the wrong type.
constexpr cfgtest::FileKey kTvkHeadFileKeys[] = {
    {"TvkHeadTracker", "model_path", "detector_model", "\"person.mnn\"", "7", true},
    {"TvkHeadTracker", "model_path", "detector_engine", "0", "\"0\"", false},
    {"TvkHeadTracker", "model_path", "roi_reid", "\"reid.mnn\"", "7", true},
    {"TvkHeadTracker", "model_path", "roi_reid_task_type", "\"full\"", "1", true},
    {"TvkHeadTracker", "model_path", "roi_reid_engine", "2", "\"2\"", false},
    {"TvkHeadTracker", "model_path", "head_detector_model", "\"head/h.mnn\"", "7", true},
    {"TvkHeadTracker", "model_path", "head_engine", "3", "\"3\"", false},
    {"TvkHeadTracker", "param", "max_lost_recover_ms", "2500", "\"2500\"", false},
    {"TvkHeadTracker", "param", "detect_interval", "4", "\"4\"", false},
};

// The configuration's fields, in the order of kTvkHeadFileKeys.
std::vector<std::string> TvkHeadStored(const vxa::TvkHeadTrackerConfig& c) {
  return {c.detector_model_,
          std::to_string(c.detector_engine_),
          c.roi_reid_,
          c.roi_reid_task_type_,
          std::to_string(c.roi_reid_engine_),
          c.head_detector_model_,
          std::to_string(c.head_engine_),
          std::to_string(c.max_lost_recover_ms_),
          std::to_string(c.detect_interval_)};
}

// A file the JSON library refuses, or a key it does not find or cannot
// convert, is said once, after the tracker's name, with the library's own
// text for the same document and lookup; the fields of the keys before the
// fault are kept, the others stay as they were, and no model is made.
TEST(TvkHeadTrackerConfigFile, ReadErrorsAreTheLibrarysOwnTextOnce) {
  const cfgtest::ConfigFile file;
  const std::string models = file.Models();
  const std::vector<std::string> untouched = TvkHeadStored(TvkHeadTracker(nullptr).config());
  const std::vector<std::string> read = {models + "person.mnn", "0",    models + "reid.mnn", "full", "2",
                                         models + "head/h.mnn", "3",    "2500",              "4"};
  ASSERT_EQ(read.size(), std::size(kTvkHeadFileKeys));
  for (size_t i = 0; i < read.size(); ++i) ASSERT_NE(read[i], untouched[i]) << kTvkHeadFileKeys[i].key;
  const std::string sound = cfgtest::SoundFile(kTvkHeadFileKeys);
  {
    // The whole file is kept; its model files are missing.
    TvkHeadTracker tracker(nullptr);
    crv::testing::LogCapture log;
    EXPECT_NE(file.Read(tracker, sound), 0);
    EXPECT_EQ(TvkHeadStored(tracker.config()), read);
    EXPECT_TRUE(cfgtest::ReadErrors(log.Text()).empty()) << log.Text();
  }
  const std::string not_json = sound.substr(0, 75);
  const std::string other = cfgtest::Replaced(sound, "TvkHeadTracker", "TvkFaceTracker");
  const std::string no_param = sound.substr(0, sound.find(", \"param\"")) + "}}";
  std::vector<cfgtest::DamagedFile> cases = {
      {"not json", not_json, 0, cfgtest::LibraryRefusal<int>(not_json, {})},
      {"no tracker object", other, 0,
       cfgtest::LibraryRefusal<std::string>(other, {"TvkHeadTracker", "model_path", "detector_model"})},
      {"no param section", no_param, 7,
       cfgtest::LibraryRefusal<int>(no_param, {"TvkHeadTracker", "param", "max_lost_recover_ms"})},
  };
  cfgtest::AddKeyFaults(kTvkHeadFileKeys, read.size(), &cases);
  for (const cfgtest::DamagedFile& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.why.empty());
    TvkHeadTracker tracker(nullptr);
    crv::testing::LogCapture log;
    cfgtest::ExpectRefusedOnce(file.Read(tracker, c.text), log, c.why, "TvkHeadTracker: ");
    EXPECT_EQ(TvkHeadStored(tracker.config()), cfgtest::KeptOf(read, untouched, c.kept));
    EXPECT_FALSE(log.Contains("Failed to create")) << log.Text();
  }
}

// The setter opens the models it read: with no model files there the
// person detector's open status comes back (never 0) and Init refuses.
TEST(TvkHeadTrackerConfigFile, SetParameterReportsModelsThatDoNotOpen) {
  const cfgtest::ConfigFile file;
  auto algorithm = std::make_shared<ScriptedAlgorithm>();
  TvkHeadTracker tracker(algorithm);
  {
    crv::testing::LogCapture log;
    trktest::ScopedLogLevel errors(vxa::kVxaLogError);
    EXPECT_NE(file.Read(tracker, TvkConfigText("\"p.mnn\"", "\"tiny\"", "1", "3000", "6")), 0);
    const std::string text = log.Text();
    EXPECT_NE(text.find("TvkHeadTracker: Failed to create person detector.\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("re-id context"), std::string::npos) << text;
  }
  EXPECT_EQ(tracker.config().detector_model_, file.Models() + "p.mnn");
  const cv::Mat image(240, 320, CV_8UC3, cv::Scalar(50, 90, 130));
  EXPECT_EQ(tracker.Init(image, 0, {10, 10, 50, 100}, "person"), 1);
  EXPECT_EQ(algorithm->inits, 0);

  // An engine code no model knows is read like any other; the person
  // detector refuses it when it opens, and its code is the answer.
  for (const auto& [engine, code] : {std::pair<const char*, int>{"4", 4}, {"-1", -1}}) {
    SCOPED_TRACE(engine);
    vxa::TvkHeadTrackerConfig config(1);
    EXPECT_EQ(vxa::ReadTvkHeadTrackerConfig(file.Write(TvkConfigText("\"p.mnn\"", "\"tiny\"", engine, "3000", "6")),
                                            file.Models(), &config),
              0);
    EXPECT_EQ(config.detector_engine_, code);
    EXPECT_EQ(config.detect_interval_, 6);
    TvkHeadTracker unknown(algorithm);
    crv::testing::LogCapture log;
    EXPECT_EQ(file.Read(unknown, TvkConfigText("\"p.mnn\"", "\"tiny\"", engine, "3000", "6")),
              vxa::DETECTOR_NEW_OBJS_FAILED);
    EXPECT_EQ(unknown.config().detector_engine_, code);
    EXPECT_TRUE(log.ContainsError("TvkHeadTracker: Failed to create person detector.")) << log.Text();
  }
}

// The object setter takes only its own configuration class and checks its
// engines, task and interval.
TEST(TvkHeadTrackerConfigObject, RefusesOtherClassesAndBadNumbers) {
  TvkHeadTracker tracker(nullptr);
  const vxa::LongTermPetTrackerConfig pet(1);
  EXPECT_EQ(tracker.SetParameterFromObject(pet), 1);
  struct Case {
    const char* what;
    void (*change)(vxa::TvkHeadTrackerConfig&);
  };
  const Case cases[] = {
      {"interval 0", [](vxa::TvkHeadTrackerConfig& c) { c.detect_interval_ = 0; }},
      {"engine 9", [](vxa::TvkHeadTrackerConfig& c) { c.roi_reid_engine_ = 9; }},
      {"engine -2", [](vxa::TvkHeadTrackerConfig& c) { c.head_engine_ = -2; }},
      {"task", [](vxa::TvkHeadTrackerConfig& c) { c.roi_reid_task_type_ = "medium"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vxa::TvkHeadTrackerConfig config(1);
    config.detector_model_ = "changed";
    c.change(config);
    EXPECT_EQ(tracker.SetParameterFromObject(config), 1);
    EXPECT_NE(tracker.config().detector_model_, "changed");
  }
  // An interval of 1 is in range: the record is taken, and only the missing
  // models fail the call.
  {
    vxa::TvkHeadTrackerConfig one(1);
    one.detect_interval_ = 1;
    one.detector_model_ = "every frame";
    EXPECT_NE(tracker.SetParameterFromObject(one), 0);
    EXPECT_EQ(tracker.config().detector_model_, "every frame");
  }
  // A lost time below 0 is taken, as from a file; the missing models still
  // fail the call.
  vxa::TvkHeadTrackerConfig config(1);
  config.max_lost_recover_ms_ = -1;
  EXPECT_NE(tracker.SetParameterFromObject(config), 0);
  EXPECT_EQ(tracker.config().max_lost_recover_ms_, -1);
}

// A tracker with stand-in models on a 640 x 480 frame.
class TvkRun : public ::testing::Test {
 protected:
  void SetUp() override {
    algorithm = std::make_shared<ScriptedAlgorithm>();
    person = std::make_shared<dtrtest::ScriptedDetector>();
    reid = std::make_shared<PlantedReID>();
    heads = std::make_shared<ViewHeadDetector>();
    tracker = std::make_unique<TvkHeadTracker>(algorithm);
    tracker->SetModels(person, reid, heads);
  }
  cv::Mat frame{480, 640, CV_8UC3, cv::Scalar(40, 80, 120)};
  std::shared_ptr<ScriptedAlgorithm> algorithm;
  std::shared_ptr<dtrtest::ScriptedDetector> person;
  std::shared_ptr<PlantedReID> reid;
  std::shared_ptr<ViewHeadDetector> heads;
  std::unique_ptr<TvkHeadTracker> tracker;
};

TEST_F(TvkRun, InitChecksLabelImageBoxAndAlgorithm) {
  struct Case {
    const char* label;
    cv::Rect_<double> box;
    int want;
  };
  const Case cases[] = {{"head", {10, 10, 50, 100}, 1},  {"person", {10, 10, 5, 100}, 1},
                        {"person", {10, 10, 100, 5}, 1}, {"person", {10, 10, 6, 6}, 0},
                        {"person", {10, 10, 50, 100}, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(tracker->Init(frame, 0, c.box, c.label), c.want);
  }
  EXPECT_EQ(tracker->Init(cv::Mat(), 0, {10, 10, 50, 100}, "person"), 1);
  const cv::Mat no_columns(480, 0, CV_8UC3);
  ASSERT_EQ(no_columns.cols, 0);
  EXPECT_EQ(tracker->Init(no_columns, 0, {10, 10, 50, 100}, "person"), 1);
  const cv::Mat no_rows(0, 640, CV_8UC3);
  ASSERT_EQ(no_rows.rows, 0);
  EXPECT_EQ(tracker->Init(no_rows, 0, {10, 10, 50, 100}, "person"), 1);
  algorithm->init_status = 3;
  EXPECT_EQ(tracker->Init(frame, 0, {10, 10, 50, 100}, "person"), 1);
}

// Each refused start says why, except a start on another class; a start
// is told with its time, the box's size and then its corner; an invalid
// update box and a failed algorithm step are told too, and each frame is
// told at debug verbosity.
TEST_F(TvkRun, StartsRefusalsAndFailedStepsAreLogged) {
  struct Case {
    const char* name;
    cv::Mat image;
    cv::Rect_<double> box;
    const char* label;
    int init_status;
    const char* message;  // null: nothing at all
  };
  const Case cases[] = {
      {"another class", frame, {10, 10, 50, 100}, "head", 0, nullptr},
      {"no image", cv::Mat(), {10, 10, 50, 100}, "person", 0, "longterm tracker init is failed."},
      {"too narrow", frame, {10, 10, 5, 100}, "person", 0, "target bbox is too small."},
      {"too low", frame, {10, 10, 100, 5}, "person", 0, "target bbox is too small."},
      {"algorithm refuses", frame, {10, 10, 50, 100}, "person", 3, "LongtermStaple: failed to init tracker algorithm."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    algorithm->init_status = c.init_status;
    crv::testing::LogCapture log;
    EXPECT_EQ(tracker->Init(c.image, 0, c.box, c.label), 1);
    if (c.message) {
      EXPECT_TRUE(log.ContainsError(c.message)) << log.Text();
    } else {
      EXPECT_EQ(log.Text(), "");
    }
  }
  algorithm->init_status = 0;
  person->Push({});
  {
    crv::testing::LogCapture log;
    ASSERT_EQ(tracker->Init(frame, 4321, {10.5, 20, 50, 100}, "person"), 0);
    EXPECT_TRUE(log.ContainsAt('I', "LongtermStaple: Initialize LongTermTracker at frame 4321 with box [50.000000, "
                                    "100.000000] from [10.500000, 20.000000]. "))
        << log.Text();
  }
  {
    crv::testing::LogCapture log;
    EXPECT_EQ(tracker->Update(frame, 4354, {0, 0, 0, 5}), 1);
    EXPECT_TRUE(log.ContainsError("TvkHeadTracker::Update: box inout size invalid.")) << log.Text();
  }
  {
    trktest::ScopedLogLevel debug(vxa::kVxaLogDebug);
    crv::testing::LogCapture log;
    algorithm->fail_all = true;
    EXPECT_EQ(tracker->Update(frame, 4387, {0, 0, 1, 1}), 0);
    EXPECT_TRUE(log.Contains("Tracking frame 4387.")) << log.Text();
    EXPECT_TRUE(log.ContainsError("Frame[2] LongtermStaple: failed to track the target.")) << log.Text();
  }
  {
    crv::testing::LogCapture log;
    EXPECT_EQ(tracker->Update(frame, 4420, {0, 0, 1, 1}), 0);
    EXPECT_FALSE(log.Contains("Tracking frame")) << log.Text();
  }
}

// A new start of a confusing tracker with a long run of head hits and
// misses behind it is confident again, and its one head search counts
// from zero: one hit when it finds a head.
TEST_F(TvkRun, ARestartIsConfidentAndCountsItsFirstHeadSearchAlone) {
  heads->heads = {{4, 102, 16, 18}};
  person->Push({});
  ASSERT_EQ(tracker->Init(frame, 0, {0, 100, 40, 120}, "person"), 0);
  TvkHeadTrackerProbe::status(*tracker) = 1;
  TvkHeadTrackerProbe::hits(*tracker) = 9;
  TvkHeadTrackerProbe::misses(*tracker) = 3;
  ASSERT_EQ(tracker->Init(frame, 100, {0, 100, 40, 120}, "person"), 0);
  EXPECT_EQ(tracker->status(), 0);
  EXPECT_FALSE(tracker->head_missing());
  EXPECT_EQ(tracker->head_hit_count(), 1);
  EXPECT_EQ(tracker->head_miss_count(), 0);
}

// Five or fewer persons above 0.5 stay as found; of more, the near ones
// come first, then the largest others in detector order.
TEST_F(TvkRun, KeepsNearDetectionsThenTheLargest) {
  TvkHeadTrackerProbe::target(*tracker) = {300, 100, 30, 30};
  std::vector<vxa::ObjectDetection> far;
  const int sides[] = {30, 40, 20, 35, 25, 10, 15};  // areas 900 1600 400 1225 625 100 225
  for (int i = 0; i < 7; ++i) far.push_back(Det(20 + 60 * i, 400, sides[i], sides[i]));
  person->Push(far);
  tracker->UpdateDetection(frame);
  ASSERT_EQ(tracker->detections().size(), 5u);
  const double want[] = {900, 1600, 400, 1225, 625};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(tracker->detections()[i].box.area(), want[i]) << i;

  auto with_near = far;
  with_near.push_back(Det(305, 100, 30, 30));
  with_near.push_back(Det(30, 30, 30, 30, 0, "person", 0.5f));  // exactly 0.5: dropped
  with_near.push_back(Det(30, 30, 30, 30, 2, "dog", 0.9f));
  person->script.clear();
  person->Push(with_near);
  tracker->UpdateDetection(frame);
  ASSERT_EQ(tracker->detections().size(), 5u);
  EXPECT_EQ(tracker->detections()[0].box, cv::Rect_<double>(305, 100, 30, 30));
  const double rest[] = {900, 1600, 1225, 625};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(tracker->detections()[i + 1].box.area(), rest[i]) << i;
}

// A person counts as near the target when its centre lies less than two
// target widths to either side of the target's centre (315 here, 60 to
// either side); a list of five or fewer keeps the detector's order, near
// ones included.
TEST_F(TvkRun, NearPersonsLieWithinTwoWidthsAndShortListsKeepTheirOrder) {
  TvkHeadTrackerProbe::target(*tracker) = {300, 100, 30, 30};
  // Centres at 375, 374, 255, 256 and 315 (straight below the target).
  person->Push({Det(360, 300, 30, 60), Det(359, 300, 30, 60), Det(240, 300, 30, 60), Det(241, 300, 30, 60),
                Det(305, 100, 20, 30)});
  // Twice: each frame counts afresh.
  for (int frame_no : {1, 2}) {
    SCOPED_TRACE(frame_no);
    tracker->UpdateDetection(frame);
    EXPECT_EQ(tracker->near_detection_count(), 3);
    ASSERT_EQ(tracker->detections().size(), 5u);
    const double xs[] = {360, 359, 240, 241, 305};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(tracker->detections()[i].box.x, xs[i]) << i;
  }
}

// Of more than five persons, a near one overlaps the target by more than
// 0.1 and is less than six times smaller or larger: neither a box inside
// the target with a seventh of its area (IOU 0.133) nor one of IOU exactly
// 100 / 1000 is near, so the five largest others are kept.
TEST_F(TvkRun, NearNeedsMoreThanATenthOverlapAndASimilarSize) {
  TvkHeadTrackerProbe::target(*tracker) = {300, 100, 30, 30};
  std::vector<vxa::ObjectDetection> list;
  const int sides[] = {30, 40, 20, 35, 25};  // areas 900 1600 400 1225 625
  for (int i = 0; i < 5; ++i) list.push_back(Det(20 + 60 * i, 400, sides[i], sides[i]));
  list.push_back(Det(305, 105, 12, 10));  // area 120, inside the target
  list.push_back(Det(320, 100, 20, 10));  // area 200, overlap 100
  person->Push(list);
  tracker->UpdateDetection(frame);
  ASSERT_EQ(tracker->detections().size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(tracker->detections()[i].box.x, 20 + 60 * i) << i;
}

// Features pair with proposals: the model's rows are refused whole when
// their count does not match the regions, a zero row is left out, and a
// region reaching outside the frame is cut to it instead of failing the
// whole call.
TEST_F(TvkRun, FeaturesPairWithProposalsAndZeroRowsAreLeftOut) {
  person->Push({Det(100, 100, 50, 100), Det(400, 100, 50, 100)});
  tracker->UpdateDetection(frame);
  reid->fixed = cv::Mat(2, 8, CV_32FC1, cv::Scalar(1));
  auto proposals = tracker->UpdateFeature(frame, {600, 400, 80, 120});
  ASSERT_EQ(proposals.size(), 3u);
  for (const auto& p : proposals) EXPECT_TRUE(p.feature.empty());
  ASSERT_EQ(reid->seen.size(), 3u);
  EXPECT_EQ(reid->seen[0], cv::Rect(600, 400, 40, 80));

  reid->fixed = cv::Mat(3, 8, CV_32FC1, cv::Scalar(2));
  reid->fixed.row(1).setTo(0);
  proposals = tracker->UpdateFeature(frame, {600, 400, 80, 120});
  ASSERT_EQ(proposals.size(), 3u);
  EXPECT_TRUE(proposals[1].feature.empty());
  for (int i : {0, 2}) {
    ASSERT_EQ(proposals[i].feature.cols, 8);
    EXPECT_NEAR(cv::norm(proposals[i].feature), 1.0, 1e-6);
  }
  EXPECT_EQ(proposals[0].detection.score, -1.0f);
  EXPECT_EQ(proposals[1].detection.box, cv::Rect_<double>(100, 100, 50, 100));

  // A featureless proposal adds no row but keeps its crop, in its place.
  cv::Mat noisy(frame.size(), CV_8UC3);
  cv::RNG rng(11);
  rng.fill(noisy, cv::RNG::UNIFORM, 0, 256);
  tracker->UpdateSampleList(noisy, proposals, {0, 1, 2}, true);
  EXPECT_EQ(tracker->pos_feats().rows, 2);
  ASSERT_EQ(tracker->pos_crops().size(), 3u);
  const cv::Rect regions[] = {{600, 400, 40, 80}, {100, 100, 50, 100}, {400, 100, 50, 100}};
  for (int i = 0; i < 3; ++i) {
    cv::Mat want;
    cv::resize(noisy(regions[i]), want, cv::Size(100, 200), 0, 0, cv::INTER_LINEAR);
    EXPECT_EQ(cv::norm(tracker->pos_crops()[static_cast<size_t>(i)], want, cv::NORM_INF), 0.0) << i;
  }
}

// The positive gallery of `rows` rows and `crops` crops, the i-th of each
// marked i: the row's first value, the crop's every pixel.
void TvkHeadFillPositives(TvkHeadTracker& tracker, int rows, int crops) {
  for (int i = 0; i < rows; ++i) {
    cv::Mat r(1, 8, CV_32FC1, cv::Scalar(0));
    r.at<float>(0, 0) = static_cast<float>(i);
    TvkHeadTrackerProbe::pos(tracker).push_back(r);
  }
  for (int i = 0; i < crops; ++i)
    TvkHeadTrackerProbe::pos_crops(tracker).push_back(cv::Mat(200, 100, CV_8UC3, cv::Scalar::all(i)));
}

// One positive sample at (10, 10, 50, 100) whose feature is axis 3.
void TvkHeadAddAxisSample(TvkHeadTracker& tracker, const cv::Mat& frame) {
  vxa::TrackDetectionFeat p({10, 10, 50, 100}, 0, -1);
  p.feature = PlantedReID::Axis(3);
  tracker.UpdateSampleList(frame, {p}, {0}, true);
}

// The capacity test counts crops, which run ahead of the rows once samples
// without features came in: 71 crops over 40 rows are halved by the next
// sample to 36 + 1 crops and 20 + 1 rows, each list by its own even places.
TEST_F(TvkRun, CropsAheadOfRowsDecideTheHalving) {
  cv::Mat& pos = TvkHeadTrackerProbe::pos(*tracker);
  auto& crops = TvkHeadTrackerProbe::pos_crops(*tracker);
  TvkHeadFillPositives(*tracker, 40, 71);
  TvkHeadAddAxisSample(*tracker, frame);
  ASSERT_EQ(pos.rows, 21);
  ASSERT_EQ(crops.size(), 37u);
  for (int j = 0; j < 20; ++j) EXPECT_EQ(pos.at<float>(j, 0), 2.0f * j) << j;
  for (int j = 0; j < 36; ++j) EXPECT_EQ(crops[static_cast<size_t>(j)].at<cv::Vec3b>(0, 0)[0], 2 * j) << j;
  EXPECT_EQ(pos.at<float>(20, 3), 1.0f);

  // Featureless samples count alone: 35 in one call take the crops to 72
  // without a halving (37 + 1 is below the capacity), the rows stay; the
  // next sample halves 72 crops to 36 and 21 rows to 11.
  vxa::TrackDetectionFeat bare({10, 10, 50, 100}, 0, -1);
  const std::vector<vxa::TrackDetectionFeat> batch(35, bare);
  std::vector<int> all(35);
  for (int k = 0; k < 35; ++k) all[static_cast<size_t>(k)] = k;
  tracker->UpdateSampleList(frame, batch, all, true);
  ASSERT_EQ(crops.size(), 72u);
  ASSERT_EQ(pos.rows, 21);
  tracker->UpdateSampleList(frame, {bare}, {0}, true);
  EXPECT_EQ(crops.size(), 37u);
  EXPECT_EQ(pos.rows, 11);
}

// A full gallery is halved before the new rows go in: 71 + 1 gives 37
// rows, the old even rows first, each with its crop.
TEST_F(TvkRun, FullGalleryKeepsEveryOtherSampleWithItsCrop) {
  cv::Mat& pos = TvkHeadTrackerProbe::pos(*tracker);
  auto& crops = TvkHeadTrackerProbe::pos_crops(*tracker);
  TvkHeadFillPositives(*tracker, 71, 71);
  TvkHeadAddAxisSample(*tracker, frame);
  ASSERT_EQ(pos.rows, 37);
  ASSERT_EQ(crops.size(), 37u);
  for (int j = 0; j < 36; ++j) {
    EXPECT_EQ(pos.at<float>(j, 0), 2.0f * j);
    EXPECT_EQ(crops[static_cast<size_t>(j)].at<cv::Vec3b>(0, 0)[0], 2 * j);
  }
  EXPECT_EQ(pos.at<float>(36, 3), 1.0f);
}

// A feature of another length than the gallery's rows (another model's)
// cannot be stacked under them: that sample is left out, with its crop,
// and said so; the rest of the call goes in.
TEST_F(TvkRun, AFeatureOfAnotherLengthIsLeftOutOfTheGallery) {
  cv::Mat& pos = TvkHeadTrackerProbe::pos(*tracker);
  auto& crops = TvkHeadTrackerProbe::pos_crops(*tracker);
  TvkHeadAddAxisSample(*tracker, frame);
  ASSERT_EQ(pos.rows, 1);
  ASSERT_EQ(pos.cols, 8);
  vxa::TrackDetectionFeat longer({10, 10, 50, 100}, 0, -1);
  longer.feature = PlantedReID::Axis(2, 0.0f, 12);
  vxa::TrackDetectionFeat fitting({20, 20, 50, 100}, 0, -1);
  fitting.feature = PlantedReID::Axis(5);
  crv::testing::LogCapture log;
  tracker->UpdateSampleList(frame, {longer, fitting}, {0, 1}, true);
  EXPECT_TRUE(log.ContainsError("TvkHeadTracker: a feature of length 12 does not fit a gallery of length 8."))
      << log.Text();
  ASSERT_EQ(pos.rows, 2);
  EXPECT_EQ(pos.at<float>(1, 5), 1.0f);
  EXPECT_EQ(crops.size(), 2u);
}

// A sample's crop is its region, at whole pixels (halves to even), resized
// to 100 x 200 bilinearly, as OpenCV resizes that region of the frame.
TEST_F(TvkRun, ACropIsTheSampleRegionResized) {
  cv::Mat noisy(480, 640, CV_8UC3);
  cv::RNG rng(7);
  rng.fill(noisy, cv::RNG::UNIFORM, 0, 256);
  vxa::TrackDetectionFeat p({10.5, 21.5, 50, 100}, 0, -1);
  p.feature = PlantedReID::Axis(3);
  tracker->UpdateSampleList(noisy, {p}, {0}, true);
  ASSERT_EQ(tracker->pos_crops().size(), 1u);
  cv::Mat want;
  cv::resize(noisy(cv::Rect(10, 22, 50, 100)), want, cv::Size(100, 200), 0, 0, cv::INTER_LINEAR);
  EXPECT_EQ(cv::norm(tracker->pos_crops()[0], want, cv::NORM_INF), 0.0);
}

// Clean samples: a detection on the target is a positive when it overlaps
// nothing else; IOU 0.2 is neither; a detection off the target is a
// negative; a target box without area makes every detection a negative.
TEST_F(TvkRun, CleanSamplesByOverlap) {
  auto make = [](std::vector<cv::Rect_<double>> boxes) {
    std::vector<vxa::TrackDetectionFeat> out;
    for (const auto& b : boxes) out.emplace_back(b, 0, -1);
    return out;
  };
  std::vector<int> pos, neg;
  // 100 x 100 shifted by s overlaps by (100 - s) / (100 + s): 0.2 at s = 200/3.
  tracker->GetCleanSamples(make({{0, 0, 100, 100}, {0, 5, 100, 100}, {200.0 / 3, 0, 100, 100}, {300, 0, 50, 50}}),
                           pos, neg);
  EXPECT_EQ(pos, std::vector<int>({1}));
  EXPECT_EQ(neg, std::vector<int>({3}));
  // A positive that overlaps its neighbours by 1.2 in all is not clean.
  tracker->GetCleanSamples(make({{0, 0, 100, 100}, {5, 0, 100, 100}, {200.0 / 3, 0, 100, 100}, {300, 0, 50, 50}}),
                           pos, neg);
  EXPECT_TRUE(pos.empty());
  EXPECT_EQ(neg, std::vector<int>({3}));
  tracker->GetCleanSamples(make({{0, 0, 0, 0}, {5, 0, 100, 100}, {300, 0, 50, 50}}), pos, neg);
  EXPECT_TRUE(pos.empty());
  EXPECT_EQ(neg, std::vector<int>({1, 2}));
  // On the bounds, both strict: the positive's overlaps sum to exactly
  // 1 + 2000 / 10000 = 1.2, and a one-pixel box inside the target overlaps
  // it by exactly 1 / 10000.
  tracker->GetCleanSamples(make({{0, 0, 100, 100}, {0, 0, 100, 100}, {0, 0, 100, 20}}), pos, neg);
  EXPECT_TRUE(pos.empty());
  EXPECT_TRUE(neg.empty());
  tracker->GetCleanSamples(make({{0, 0, 100, 100}, {10, 10, 1, 1}, {300, 0, 50, 50}}), pos, neg);
  EXPECT_TRUE(pos.empty());
  EXPECT_EQ(neg, std::vector<int>({2}));
}

// Starts the tracker on a person whose positive samples point along axis 0
// and another person (axis 4) as a negative.
class TvkStatus : public TvkRun {
 protected:
  void Start() {
    reid->Plant({125, 150}, PlantedReID::Axis(0));
    reid->Plant({425, 150}, PlantedReID::Axis(4));
    person->Push({Det(100, 100, 50, 100), Det(400, 100, 50, 100)});
    ASSERT_EQ(tracker->Init(frame, 1000, {100, 100, 50, 100}, "person"), 0);
    ASSERT_EQ(tracker->pos_feats().rows, 2);  // the box itself and its detection
    ASSERT_EQ(tracker->neg_feats().rows, 1);
  }
};

TEST_F(TvkStatus, ChecksEverySixthFrameAndCountsTheLossFromTheLastConfidentFrame) {
  Start();
  const int before = person->calls;
  person->script.clear();
  person->Push({});
  algorithm->dx = 300;  // the algorithm jumps onto the other person
  for (int f = 1; f <= 5; ++f) EXPECT_EQ(tracker->Update(frame, 1000 + f, {0, 0, 1, 1}), 0) << f;
  EXPECT_EQ(person->calls, before);
  algorithm->dx = 0;
  // Sixth frame: the box on the other person matches the negatives.
  EXPECT_EQ(tracker->Update(frame, 1006, {0, 0, 1, 1}), 3);
  EXPECT_EQ(person->calls, before + 1);
  EXPECT_EQ(tracker->status(), TvkHeadTracker::kConfusing);
  // An invalid box advances the frame count all the same.
  EXPECT_EQ(tracker->Update(frame, 1007, {0, 0, 0, 5}), 1);
  EXPECT_EQ(tracker->frame_count(), 7);
  const int updates = algorithm->updates;
  for (int f = 8; f < 12; ++f) tracker->Update(frame, 1000 + f, {0, 0, 1, 1});
  EXPECT_EQ(algorithm->updates, updates);  // a confusing box stands still
  // Frame 5 (1005 ms) was the last confident one.
  EXPECT_EQ(tracker->Update(frame, 4005, {0, 0, 1, 1}), 3);  // frame 12, exactly 3000 ms later
  TvkHeadTrackerProbe::frame(*tracker) = 17;
  EXPECT_EQ(tracker->Update(frame, 4006, {0, 0, 1, 1}), 2);
  // The person comes back: the next check restarts the algorithm on it.
  person->script.clear();
  person->Push({Det(110, 100, 50, 100)});
  reid->planted[0].first = {135, 150};
  TvkHeadTrackerProbe::frame(*tracker) = 29;
  EXPECT_EQ(tracker->Update(frame, 5000, {0, 0, 1, 1}), 0);
  EXPECT_EQ(tracker->GetTargetPosition(), cv::Rect_<double>(110, 100, 50, 100));
  EXPECT_EQ(algorithm->last_init, cv::Rect_<double>(110, 100, 50, 100));
  EXPECT_TRUE(tracker->algorithm_ready());
}

// A new start empties the gallery before it learns the start's samples.
TEST_F(TvkStatus, ARestartLearnsItsGalleryAfresh) {
  Start();
  Start();
  EXPECT_EQ(tracker->pos_feats().rows, 2);
  EXPECT_EQ(tracker->neg_feats().rows, 1);
  EXPECT_EQ(tracker->pos_crops().size(), 2u);
  EXPECT_EQ(tracker->neg_crops().size(), 1u);
}

// Checking every frame, a track that turns confusing at its first update
// counts its loss from the start.
TEST_F(TvkStatus, AFirstUpdateThatTurnsConfusingCountsFromTheStart) {
  Start();
  TvkHeadTrackerProbe::config(*tracker).detect_interval_ = 1;
  person->script.clear();
  person->Push({});
  algorithm->dx = 300;  // onto the other person
  EXPECT_EQ(tracker->Update(frame, 3500, {0, 0, 1, 1}), 3);
  EXPECT_EQ(tracker->status(), TvkHeadTracker::kConfusing);
  algorithm->dx = 0;
  EXPECT_EQ(tracker->Update(frame, 4001, {0, 0, 1, 1}), 2);
}

// While confident, a qualifying detection that overlaps the box wins over
// a better one elsewhere; the tracked box itself winning restarts nothing.
TEST_F(TvkStatus, PrefersQualifyingProposalsOnTheBox) {
  Start();
  person->script.clear();
  // The box itself drifts off the positive direction, a detection on it
  // less so; far away, the exact positive direction.
  reid->planted.clear();
  reid->Plant({125, 150}, PlantedReID::Axis(0, 0.6f));
  reid->Plant({135, 150}, PlantedReID::Axis(0, 0.4f));
  reid->Plant({525, 350}, PlantedReID::Axis(0));
  person->Push({Det(500, 300, 50, 100), Det(110, 100, 50, 100)});
  const int inits = algorithm->inits;
  EXPECT_EQ(tracker->UpdateStatusFromConfident(frame), 0);
  EXPECT_EQ(tracker->GetTargetPosition(), cv::Rect_<double>(110, 100, 50, 100));
  EXPECT_EQ(algorithm->inits, inits + 1);

  reid->planted.clear();
  reid->Plant({135, 150}, PlantedReID::Axis(0));
  reid->Plant({525, 350}, PlantedReID::Axis(0, 0.3f));
  person->script.clear();
  person->Push({Det(500, 300, 50, 100)});
  const int rows = tracker->pos_feats().rows;
  EXPECT_EQ(tracker->UpdateStatusFromConfident(frame), 0);
  EXPECT_EQ(algorithm->inits, inits + 1);
  EXPECT_EQ(tracker->GetTargetPosition(), cv::Rect_<double>(110, 100, 50, 100));
  EXPECT_GE(tracker->neg_feats().rows, 2);  // the far person became a negative
  EXPECT_EQ(tracker->pos_feats().rows, rows);
}

// While confident, moving onto a detection restarts the algorithm there:
// only a restart that succeeds marks the algorithm ready, and the box
// moves either way.
TEST_F(TvkStatus, AConfidentMoveMarksTheAlgorithmReadyOnlyWhenItRestarts) {
  for (const int init_status : {0, 4}) {
    SCOPED_TRACE(init_status);
    SetUp();
    Start();
    person->script.clear();
    reid->planted.clear();
    reid->Plant({125, 150}, PlantedReID::Axis(0, 0.6f));
    reid->Plant({135, 150}, PlantedReID::Axis(0, 0.4f));
    person->Push({Det(110, 100, 50, 100)});
    TvkHeadTrackerProbe::ready(*tracker) = false;
    algorithm->init_status = init_status;
    crv::testing::LogCapture log;
    EXPECT_EQ(tracker->UpdateStatusFromConfident(frame), 0);
    EXPECT_EQ(tracker->GetTargetPosition(), cv::Rect_<double>(110, 100, 50, 100));
    EXPECT_EQ(tracker->algorithm_ready(), init_status == 0);
    EXPECT_EQ(log.ContainsError("LongtermStaple: failed to init tracker algorithm."), init_status != 0) << log.Text();
  }
}

// A proposal at distance 0 from a positive and from a negative sample has
// a distance ratio of 0 / 0, which is not below 1.5: it passes. An empty
// positive gallery lets nothing pass.
TEST_F(TvkStatus, AmbiguousProposalsPassAndUnknownOnesDoNot) {
  Start();
  // A negative sample along axis 0 as well.
  TvkHeadTrackerProbe::neg(*tracker).push_back(PlantedReID::Axis(0));
  std::vector<vxa::TrackDetectionFeat> proposals(1, vxa::TrackDetectionFeat({100, 100, 50, 100}, 0, -1));
  proposals[0].feature = PlantedReID::Axis(0);
  std::vector<TvkHeadTracker::ProposalScore> scores;
  tracker->GetProposalScore(frame, proposals, scores);
  ASSERT_EQ(scores.size(), 1u);
  EXPECT_TRUE(std::isnan(scores[0].dist_ratio));
  EXPECT_LT(scores[0].conf_diff, 1.5f);
  person->script.clear();
  person->Push({});
  const int inits = algorithm->inits;
  // The tracked box itself is the one candidate: kept without a restart.
  EXPECT_EQ(tracker->UpdateStatusFromConfident(frame), 0);
  EXPECT_EQ(algorithm->inits, inits);
  // From confusing the same candidate restarts the algorithm.
  EXPECT_EQ(tracker->UpdateStatusFromConfusing(frame), 0);
  EXPECT_EQ(algorithm->inits, inits + 1);

  TvkHeadTrackerProbe::pos(*tracker).release();
  TvkHeadTrackerProbe::neg(*tracker).release();
  EXPECT_EQ(tracker->UpdateStatusFromConfident(frame), 1);
  // Without any feature the proposals still get one score each.
  reid->status = 5;
  scores.clear();
  tracker->GetProposalScore(frame, tracker->UpdateFeature(frame, {1, 1, 20, 40}), scores);
  ASSERT_EQ(scores.size(), 1u);
  EXPECT_EQ(tracker->UpdateStatusFromConfusing(frame), 1);
}

// A positive sample that is no number leaves every proposal's summed
// confidence NaN while its distance ratio stays finite, so each one passes
// the 1.5 test. As a key of the candidate map a NaN counts as equal to
// every other key: the first proposal would be the only candidate, and
// from confusing the algorithm would restart on it. A NaN is no candidate:
// nothing qualifies, the tracker stays confusing and nothing restarts.
TEST_F(TvkStatus, ANaNSummedConfidenceIsNoCandidate) {
  Start();
  TvkHeadTrackerProbe::pos(*tracker) =
      cv::Mat(1, PlantedReID::Axis(0).cols, CV_32FC1, cv::Scalar::all(std::numeric_limits<float>::quiet_NaN()));
  person->script.clear();
  person->Push({Det(400, 100, 50, 100)});
  std::vector<TvkHeadTracker::ProposalScore> scores;
  tracker->GetProposalScore(frame, tracker->UpdateFeature(frame, {100, 100, 50, 100}), scores);
  ASSERT_FALSE(scores.empty());
  for (const auto& s : scores) {
    EXPECT_TRUE(std::isnan(s.conf_diff));
    EXPECT_TRUE(std::isfinite(s.dist_ratio));
  }
  const int inits = algorithm->inits;
  EXPECT_EQ(tracker->UpdateStatusFromConfusing(frame), 1);
  EXPECT_EQ(algorithm->inits, inits);
  EXPECT_EQ(tracker->UpdateStatusFromConfident(frame), 1);
  EXPECT_EQ(algorithm->inits, inits);
}

TEST(TvkHeadTrackerIou, LogsButReturnsDegenerateValues) {
  {
    crv::testing::LogCapture log;
    EXPECT_TRUE(std::isnan(TvkHeadTracker::IOU({0, 0, 0, 0}, {5, 5, 0, 0})));
    EXPECT_TRUE(log.Contains("Got NaN in TvkHeadTracker::IOU")) << log.Text();
    EXPECT_FALSE(log.Contains("Got negative")) << log.Text();
  }
  {
    crv::testing::LogCapture log;
    EXPECT_EQ(TvkHeadTracker::IOU({0, 0, -50, 10}, {100, 0, 10, 10}), 0.0);  // over a union of -400
    EXPECT_TRUE(log.Contains("Got negative in TvkHeadTracker::IOU")) << log.Text();
    EXPECT_FALSE(log.Contains("Got NaN")) << log.Text();
  }
  {
    // Overlaps and unions below a pixel are ordinary values.
    crv::testing::LogCapture log;
    EXPECT_DOUBLE_EQ(TvkHeadTracker::IOU({0, 0, 10, 10}, {0, 9.5, 10, 10}), 5.0 / 195.0);
    EXPECT_DOUBLE_EQ(TvkHeadTracker::IOU({0, 0, 0.5, 0.5}, {0.25, 0, 0.5, 0.5}), 1.0 / 3.0);
    EXPECT_FALSE(log.Contains("Got")) << log.Text();
  }
  EXPECT_DOUBLE_EQ(TvkHeadTracker::IOU({0, 0, 100, 100}, {50, 0, 100, 100}), 1.0 / 3.0);
  {
    // Boxes apart overlap by 0, which is no error.
    crv::testing::LogCapture log;
    EXPECT_EQ(TvkHeadTracker::IOU({0, 0, 10, 10}, {50, 0, 10, 10}), 0.0);
    EXPECT_FALSE(log.Contains("Got negative")) << log.Text();
  }
  EXPECT_FLOAT_EQ(TvkHeadTracker::SimilarityToConf(0.05f), 1.0f);
  EXPECT_NEAR(TvkHeadTracker::SimilarityToConf(0.15f), std::exp(-0.69), 1e-6);
}

// The head search looks at a square of three box widths (1.5 with two near
// detections), clipped to the frame, and reports heads in frame
// coordinates; heads narrower than a tenth of the box are never taken.
// The start's own detections are not counted for its head search: with two
// persons next to the box the first square is still three widths wide.
TEST_F(TvkRun, TheFirstHeadSearchIsWideWhateverTheStartSaw) {
  person->Push({Det(0, 100, 40, 120), Det(45, 100, 40, 120)});
  ASSERT_EQ(tracker->Init(frame, 0, {0, 100, 40, 120}, "person"), 0);
  EXPECT_EQ(heads->view, cv::Rect(0, 76, 80, 120));
  // The same two persons found on a later frame narrow it.
  person->Push({Det(0, 100, 40, 120), Det(45, 100, 40, 120)});
  tracker->UpdateDetection(frame);
  tracker->CreateHeadBox(frame);
  EXPECT_EQ(heads->view, cv::Rect(0, 88, 50, 60));
}

TEST_F(TvkRun, HeadSearchRegionAndChoice) {
  heads->heads = {{-10, 80, 20, 20}, {4, 102, 16, 18}};
  person->Push({});
  ASSERT_EQ(tracker->Init(frame, 0, {0, 100, 40, 120}, "person"), 0);
  // c = 120: x from -40 to 80 cut at 0, y from 76 to 196.
  EXPECT_EQ(heads->view, cv::Rect(0, 76, 80, 120));
  EXPECT_EQ(tracker->head_box(), cv::Rect_<double>(4, 102, 16, 18));
  EXPECT_FALSE(tracker->head_missing());

  TvkHeadTrackerProbe::near(*tracker) = 2;
  heads->heads = {{20, 100, 3, 3}};  // narrower than 4 pixels
  tracker->CreateHeadBox(frame);
  EXPECT_EQ(heads->view, cv::Rect(0, 88, 50, 60));  // c = 60
  EXPECT_TRUE(tracker->head_missing());
  EXPECT_EQ(tracker->head_miss_count(), 1);
}

struct HeadPickCase {
  const char* name;
  cv::Rect_<double> head;  // the head box before the search
  int misses;              // head searches missed in a row before it
  std::vector<cv::Rect_<double>> found;
  int taken;  // index into found, -1: none (the head box stays)
};

// The head choice on a 50 x 150 box at (100, 100): top centre (125, 100),
// heads narrower than 5 never taken. The first search takes the head
// nearest the top centre within the mean side (100); later ones the head
// overlapping the last by more than 0.3 IOU, or, after misses, the rules
// for 1 to 5, 6 to 10 and more than 10 misses in a row.
TEST_F(TvkRun, HeadChoiceAfterMisses) {
  const cv::Rect_<double> box(100, 100, 50, 150);
  const cv::Rect_<double> none;
  const cv::Rect_<double> old(60, 40, 20, 24);  // the last head, far from the box
  const HeadPickCase cases[] = {
      // First search: centres 41.3 and 14.9 from (125, 100); the nearer wins.
      {"first search, nearest", none, 0, {{150, 110, 20, 24}, {126, 98, 20, 24}}, 1},
      {"first search, beyond the mean side", none, 0, {{230, 100, 20, 24}}, -1},
      {"first search, too narrow", none, 0, {{120, 95, 4.9, 8}}, -1},
      // Overlap with the last head: IOU 15 / 25 = 0.6.
      {"continues the last head", old, 0, {{65, 40, 20, 24}}, 0},
      {"no misses, no rules", old, 0, {{71, 40, 20, 24}}, -1},
      // IOU 30 / 100 = 0.3 exactly is not more than 0.3.
      {"IOU exactly 0.3", {60, 40, 10, 10}, 0, {{60, 40, 10, 3}}, -1},
      // Both IOU 0.6: the first keeps the place; a lesser one (0.43) after
      // a better one does not take it either.
      {"equal overlaps, the first stays", old, 0, {{65, 40, 20, 24}, {55, 40, 20, 24}}, 0},
      {"a lesser overlap later", old, 0, {{65, 40, 20, 24}, {68, 40, 20, 24}}, 0},
      {"one miss, IOU 0.29", old, 1, {{71, 40, 20, 24}}, 0},
      // IOU 192 / 768 = 0.25 exactly is not above 0.25.
      {"few misses, IOU exactly 0.25", old, 3, {{72, 40, 20, 24}}, -1},
      // 1 to 5 misses: area ratio above 0.64 and IOU above 0.25 with the last.
      {"few misses, IOU 0.29", old, 3, {{71, 40, 20, 24}}, 0},
      {"few misses, IOU 0.21", old, 3, {{73, 40, 20, 24}}, -1},
      {"few misses, ratio 0.67", old, 3, {{69, 40, 30, 24}}, 0},
      {"few misses, ratio 0.59", old, 3, {{68, 40, 34, 24}}, -1},
      {"few misses, a better overlap later wins", old, 3, {{71, 40, 20, 24}, {65, 40, 20, 24}}, 1},
      {"few misses, the better overlap first", old, 3, {{65, 40, 20, 24}, {71, 40, 20, 24}}, 0},
      {"five misses", old, 5, {{71, 40, 20, 24}}, 0},
      // 6 to 10 misses: area ratio above 0.6 and more than 0.6 of it inside the box.
      {"six misses", old, 6, {{116, 115, 20, 24}}, 0},
      {"ten misses", old, 10, {{116, 115, 20, 24}}, 0},
      {"some misses, smaller head, ratio 0.67", old, 7, {{118, 115, 16, 20}}, 0},
      {"some misses, ratio 0.4", old, 7, {{110, 115, 30, 40}}, -1},
      {"some misses, 0.54 inside", old, 7, {{116, 89, 20, 24}}, -1},
      {"some misses, far off the box", old, 7, {{300, 400, 20, 24}}, -1},
      {"some misses, first that passes ends it", old, 7, {{116, 115, 20, 24}, {118, 115, 16, 20}}, 0},
      // More than 10: near the top centre, narrower than 45, within a head
      // height (24) of the top, more than half inside.
      {"many misses, at the top centre", old, 11, {{116, 92, 20, 24}}, 0},
      {"many misses, 0.54 inside", old, 11, {{116, 89, 20, 24}}, 0},
      {"many misses, half inside", old, 11, {{116, 88, 20, 24}}, -1},
      {"many misses, too wide", old, 11, {{100, 92, 46, 30}}, -1},
      {"many misses, too low", old, 11, {{116, 115, 20, 24}}, -1},
      {"many misses, first that passes ends it", old, 11, {{116, 92, 20, 24}, {117, 93, 20, 24}}, 0},
      {"many misses, 5 wide", old, 11, {{123, 110, 5, 5}}, 0},
      {"many misses, under 5 wide", old, 11, {{123, 110, 4.9, 5}}, -1},
  };
  for (const HeadPickCase& c : cases) {
    SCOPED_TRACE(c.name);
    TvkHeadTrackerProbe::head(*tracker) = c.head;
    TvkHeadTrackerProbe::misses(*tracker) = c.misses;
    std::vector<vxa::ObjectDetection> found;
    for (const cv::Rect_<double>& b : c.found) found.push_back(Det(b.x, b.y, b.width, b.height, 4, "head"));
    tracker->FindCentralHead(found, box);
    EXPECT_EQ(tracker->head_missing(), c.taken < 0);
    EXPECT_EQ(tracker->head_box(), c.taken < 0 ? c.head : c.found[static_cast<size_t>(c.taken)]);
  }
}

struct PredictionCase {
  const char* name;
  cv::Rect_<double> head;  // the head found, continuing the last one
  int hits;                // searches in a row with a head before this one
  bool followed;           // the prediction moves to the head
};

// On a 50 x 150 box at (100, 100) with no head history the prediction is
// (125 - 7.5, 100 + 5, 15, 15). It moves to the head found when the head's
// centre is less than half a box width aside and less than 1.5 head
// heights below the prediction's top, or, from the sixth hit in a row on,
// less than two head heights below it.
TEST_F(TvkRun, ThePredictionFollowsAHeadNearIt) {
  const cv::Rect_<double> box(100, 100, 50, 150);
  const cv::Rect_<double> predicted(117.5, 105, 15, 15);
  const PredictionCase cases[] = {
      {"centred", {115, 95, 20, 24}, 0, true},
      {"1.5 head heights below", {115, 125, 20, 20}, 0, false},
      {"just inside 1.5 heights", {115, 124, 20, 20}, 0, true},
      {"half a box width aside", {140, 95, 20, 24}, 0, false},
      {"just inside half a width", {139, 95, 20, 24}, 0, true},
      {"sixth hit, within two heights", {115, 130, 20, 20}, 5, true},
      {"fifth hit, within two heights", {115, 130, 20, 20}, 4, false},
      {"sixth hit, two heights below", {115, 135, 20, 20}, 5, false},
      {"sixth hit, far aside", {170, 130, 20, 20}, 5, true},
  };
  for (const PredictionCase& c : cases) {
    SCOPED_TRACE(c.name);
    TvkHeadTrackerProbe::target(*tracker) = box;
    TvkHeadTrackerProbe::head(*tracker) = c.head;
    TvkHeadTrackerProbe::misses(*tracker) = 0;
    TvkHeadTrackerProbe::hits(*tracker) = c.hits;
    TvkHeadTrackerProbe::near(*tracker) = 0;
    TvkHeadTrackerProbe::frame(*tracker) = 1;
    TvkHeadTrackerProbe::history(*tracker).clear();
    heads->heads = {c.head};
    tracker->OnHeadUpdate(frame);
    ASSERT_FALSE(tracker->head_missing());
    EXPECT_EQ(tracker->head_hit_count(), c.hits + 1);
    EXPECT_EQ(tracker->head_box(), c.head);
    EXPECT_EQ(tracker->expected_head_box(), c.followed ? c.head : predicted);
    EXPECT_TRUE(tracker->head_history().empty());
  }

  // Five boxes in the history: the prediction takes their mean size.
  TvkHeadTrackerProbe::history(*tracker) = {{0, 0, 10, 12}, {0, 0, 20, 24}, {0, 0, 30, 36}, {0, 0, 40, 48},
                                            {0, 0, 50, 60}};
  TvkHeadTrackerProbe::head(*tracker) = {140, 95, 20, 24};
  TvkHeadTrackerProbe::hits(*tracker) = 0;
  heads->heads = {{140, 95, 20, 24}};
  tracker->CreateHeadBox(frame);
  EXPECT_EQ(tracker->expected_head_box(), cv::Rect_<double>(110, 105, 30, 36));
  // Four: still 0.3 box widths.
  TvkHeadTrackerProbe::history(*tracker).pop_back();
  tracker->CreateHeadBox(frame);
  EXPECT_EQ(tracker->expected_head_box(), predicted);
  EXPECT_EQ(tracker->head_hit_count(), 2);
  // A miss ends the run of hits.
  heads->heads.clear();
  tracker->CreateHeadBox(frame);
  EXPECT_TRUE(tracker->head_missing());
  EXPECT_EQ(tracker->head_hit_count(), 0);
  EXPECT_EQ(tracker->head_miss_count(), 1);
  // The history takes the head on every fifth frame.
  TvkHeadTrackerProbe::history(*tracker).clear();
  TvkHeadTrackerProbe::frame(*tracker) = 10;
  tracker->OnHeadUpdate(frame);
  ASSERT_EQ(tracker->head_history().size(), 1u);
  EXPECT_EQ(tracker->head_history()[0], tracker->head_box());
}

// A failed step of the algorithm freezes the box: the frame still counts
// as confident, and the algorithm is not asked again until a check starts
// it anew.
TEST_F(TvkRun, AFailedAlgorithmStepFreezesTheBox) {
  person->Push({});
  ASSERT_EQ(tracker->Init(frame, 0, {100, 100, 50, 150}, "person"), 0);
  algorithm->dx = 3;
  ASSERT_EQ(tracker->Update(frame, 33, {0, 0, 1, 1}), 0);
  EXPECT_EQ(tracker->GetTargetPosition(), cv::Rect_<double>(103, 100, 50, 150));
  algorithm->fail_all = true;
  EXPECT_EQ(tracker->Update(frame, 66, {0, 0, 1, 1}), 0);
  EXPECT_FALSE(tracker->algorithm_ready());
  algorithm->fail_all = false;
  const int updates = algorithm->updates;
  for (int f = 3; f <= 5; ++f) EXPECT_EQ(tracker->Update(frame, f * 33LL, {0, 0, 1, 1}), 0);
  EXPECT_EQ(algorithm->updates, updates);
  EXPECT_EQ(tracker->GetTargetPosition(), cv::Rect_<double>(103, 100, 50, 150));
}

// A start without any head takes the prediction as its head; a box whose
// search square lies off the frame asks the detector nothing and misses.
TEST_F(TvkRun, WithoutAHeadThePredictionIsTheHead) {
  person->Push({});
  ASSERT_EQ(tracker->Init(frame, 0, {100, 100, 50, 150}, "person"), 0);
  EXPECT_TRUE(tracker->head_missing());
  EXPECT_EQ(tracker->head_box(), cv::Rect_<double>(117.5, 105, 15, 15));
  EXPECT_EQ(tracker->expected_head_box(), tracker->head_box());

  const int calls = heads->calls;
  TvkHeadTrackerProbe::target(*tracker) = {700, 100, 50, 150};
  TvkHeadTrackerProbe::head(*tracker) = {715, 95, 20, 24};
  heads->heads = {{715, 95, 20, 24}};
  tracker->CreateHeadBox(frame);
  EXPECT_EQ(heads->calls, calls);
  EXPECT_TRUE(tracker->head_missing());
  EXPECT_EQ(tracker->head_miss_count(), 2);
}

// A failed head detection is logged, and the search goes on with whatever
// the detector gave back; a detection that succeeds logs nothing.
TEST_F(TvkRun, AFailedHeadDetectionIsLogged) {
  person->Push({});
  ASSERT_EQ(tracker->Init(frame, 0, {100, 100, 50, 150}, "person"), 0);
  const std::string message = "TvkHeadTracker::CreateHeadBox Detect failed";
  heads->heads = {{115, 95, 20, 24}};
  heads->status = 3;
  {
    crv::testing::LogCapture log;
    tracker->CreateHeadBox(frame);
    EXPECT_TRUE(log.ContainsError(message));
  }
  EXPECT_FALSE(tracker->head_missing());
  EXPECT_EQ(tracker->head_box(), cv::Rect_<double>(115, 95, 20, 24));
  heads->status = 0;
  crv::testing::LogCapture log;
  tracker->CreateHeadBox(frame);
  EXPECT_FALSE(log.Contains(message));
  // Heads beside the box at its height, or above it in its columns, do not
  // overlap it: no share of them lies inside, and nothing is told.
  heads->heads = {{60, 120, 20, 24}, {115, 72, 20, 24}};
  tracker->CreateHeadBox(frame);
  EXPECT_FALSE(log.Contains("Got negative")) << log.Text();
  EXPECT_FALSE(log.Contains("Got NaN")) << log.Text();
  // A head without width inside the box covers a share of 0 / 0 of itself:
  // told, and the head is never taken.
  heads->heads = {{120, 110, 0, 20}};
  tracker->CreateHeadBox(frame);
  EXPECT_TRUE(log.ContainsError("Got NaN in TvkHeadTracker::IOA")) << log.Text();
  EXPECT_TRUE(tracker->head_missing());
}

// A new start forgets the last track's head: its offset, hits and history.
// A head missed on the first frame then sits with its corner on the box's
// top centre, where an offset of zero puts it.
TEST_F(TvkRun, ANewStartForgetsTheLastHead) {
  heads->heads = {{115, 95, 20, 24}};
  person->Push({});
  ASSERT_EQ(tracker->Init(frame, 0, {100, 100, 50, 150}, "person"), 0);
  for (int f = 1; f <= 7; ++f) tracker->Update(frame, f, {0, 0, 1, 1});
  ASSERT_GE(tracker->head_hit_count(), 7);
  ASSERT_FALSE(tracker->head_history().empty());
  heads->heads.clear();
  person->Push({});
  ASSERT_EQ(tracker->Init(frame, 100, {300, 200, 60, 120}, "person"), 0);
  EXPECT_EQ(tracker->head_hit_count(), 0);
  EXPECT_EQ(tracker->head_miss_count(), 1);
  EXPECT_TRUE(tracker->head_history().empty());
  tracker->Update(frame, 101, {0, 0, 1, 1});
  EXPECT_TRUE(tracker->head_missing());
  EXPECT_EQ(tracker->head_box().x, 330);
  EXPECT_EQ(tracker->head_box().y, 200);
}

// Missed heads follow the box at the last offset; after ten misses a head
// is taken only near the box's top centre; the history keeps at most ten
// boxes and the prediction keeps 0.3 box widths until five are there.
TEST_F(TvkRun, MissedHeadsFollowTheBoxAndHistoryStaysBounded) {
  heads->heads = {{115, 95, 20, 24}};
  person->Push({});
  ASSERT_EQ(tracker->Init(frame, 0, {100, 100, 50, 150}, "person"), 0);
  ASSERT_EQ(tracker->head_box(), cv::Rect_<double>(115, 95, 20, 24));
  tracker->OnHeadUpdate(frame);  // offset (125 - 115, 100 - 95)
  heads->heads.clear();
  algorithm->dx = 3;
  for (int f = 1; f <= 60; ++f) {
    tracker->Update(frame, f, {0, 0, 1, 1});
    ASSERT_LE(tracker->head_history().size(), 10u);
  }
  EXPECT_EQ(tracker->head_history().size(), 10u);
  EXPECT_EQ(tracker->head_miss_count(), 60);
  const cv::Rect_<double> t = tracker->GetTargetPosition();
  EXPECT_EQ(tracker->head_box(), cv::Rect_<double>(t.x + 25 - 10, t.y - 5, 20, 24));
  // Far off the top centre: refused; on it, with most of it inside: taken.
  heads->heads = {{t.x + 40, t.y + 60, 20, 24}};
  tracker->CreateHeadBox(frame);
  EXPECT_TRUE(tracker->head_missing());
  heads->heads = {{t.x + 14, t.y - 2, 20, 24}};
  tracker->CreateHeadBox(frame);
  EXPECT_FALSE(tracker->head_missing());
  EXPECT_EQ(tracker->head_box(), heads->heads[0]);
}

// The debug pictures: one row of 14 tiles per proposal (query, five
// samples and a panel on each side, the score panel), and both galleries
// as three rows of 24 tiles, scaled by 0.6; written where asked.
TEST_F(TvkStatus, DebugPicturesAreDrawnOnlyWhenSwitchedOn) {
  Start();
  dettest::TempDir dir;
  std::vector<TvkHeadTracker::ProposalScore> scores;
  const auto proposals = tracker->UpdateFeature(frame, {100, 100, 50, 100});
  tracker->GetProposalScore(frame, proposals, scores);
  EXPECT_TRUE(cv::imread(dir.path() + "/0000_query.png").empty());
  // Saving alone draws nothing: the display switch gates every picture.
  TvkHeadTrackerProbe::debug(*tracker, false, true, dir.path());
  tracker->GetProposalScore(frame, proposals, scores);
  EXPECT_TRUE(cv::imread(dir.path() + "/0000_query.png").empty());
  TvkHeadTrackerProbe::debug(*tracker, true, true, dir.path());
  tracker->GetProposalScore(frame, proposals, scores);
  const cv::Mat query = cv::imread(dir.path() + "/0000_query.png");
  const cv::Mat samples = cv::imread(dir.path() + "/0000_sample.png");
  // The box and the two detections of the frame.
  EXPECT_EQ(query.size(), cv::Size(14 * 110, 3 * 235));
  cv::Mat want_gallery;
  cv::resize(cv::Mat(2 * 3 * 220, 24 * 106, CV_8UC3), want_gallery, cv::Size(), 0.6, 0.6);
  EXPECT_EQ(samples.size(), want_gallery.size());
  // The query tile holds the frame's colour inside its grey frame.
  EXPECT_EQ(query.at<cv::Vec3b>(100, 50), cv::Vec3b(40, 80, 120));
  EXPECT_EQ(query.at<cv::Vec3b>(2, 2), cv::Vec3b(128, 128, 128));
  EXPECT_TRUE(tracker->VizPosNegQuery(frame, {}, {}, {}, {}, {}, {{}, {}}, "").empty());
}

// The saved query row shows each proposal with its nearest samples and its
// two summed confidences: the box at distance 0 from both positives (2.0)
// and at distance 1 from the negative.
TEST_F(TvkStatus, TheSavedQueryRowShowsTheProposalsOwnSums) {
  Start();
  person->script.clear();
  person->Push({});
  tracker->UpdateDetection(frame);
  const auto proposals = tracker->UpdateFeature(frame, {100, 100, 50, 100});
  ASSERT_EQ(proposals.size(), 1u);
  dettest::TempDir dir;
  TvkHeadTrackerProbe::debug(*tracker, true, true, dir.path());
  std::vector<TvkHeadTracker::ProposalScore> scores;
  tracker->GetProposalScore(frame, proposals, scores);
  const cv::Mat saved = cv::imread(dir.path() + "/0000_query.png");
  const float far = TvkHeadTracker::SimilarityToConf(1.0f);
  const cv::Mat want = tracker->VizPosNegQuery(frame, {{100, 100, 50, 100}}, tracker->pos_crops(),
                                               tracker->neg_crops(), {{{0.0f, 0}, {0.0f, 1}}}, {{{1.0f, 0}}},
                                               {{2.0f}, {far}}, "");
  ASSERT_EQ(saved.size(), want.size());
  EXPECT_EQ(cv::norm(saved, want, cv::NORM_INF), 0.0);
}

}  // namespace

namespace {

TEST_F(TvkRun, QueryRowMatchesItsDrawing) {
  querydraw::ExpectQueryRowsAsDrawn([&](const cv::Mat& frame, const std::vector<cv::Rect_<double>>& boxes,
                                        const std::vector<cv::Mat>& pos, const std::vector<cv::Mat>& neg,
                                        const std::vector<querydraw::Matches>& pm,
                                        const std::vector<querydraw::Matches>& nm,
                                        const std::vector<std::vector<float>>& scores) {
    return tracker->VizPosNegQuery(frame, boxes, pos, neg, pm, nm, scores, "");
  });
}

// A confusing tracker that finds its target but cannot restart the
// algorithm on it moves the box there and stays confusing.
TEST_F(TvkStatus, AFailedRestartKeepsTheTrackerConfusing) {
  Start();
  TvkHeadTrackerProbe::status(*tracker) = TvkHeadTracker::kConfusing;
  person->script.clear();
  person->Push({Det(200, 120, 50, 100)});
  reid->planted[0].first = {225, 170};
  reid->Plant({125, 150}, PlantedReID::Axis(2));  // the box no longer looks like anyone
  algorithm->init_status = 4;
  {
    crv::testing::LogCapture log;
    EXPECT_EQ(tracker->UpdateStatusFromConfusing(frame), TvkHeadTracker::kConfusing);
    EXPECT_TRUE(log.ContainsError("LongtermStaple: failed to init tracker algorithm.")) << log.Text();
  }
  EXPECT_EQ(tracker->GetTargetPosition(), cv::Rect_<double>(200, 120, 50, 100));
  const int rows = tracker->pos_feats().rows;
  algorithm->init_status = 0;
  EXPECT_EQ(tracker->UpdateStatusFromConfusing(frame), TvkHeadTracker::kConfident);
  EXPECT_GT(tracker->pos_feats().rows, rows);
}

// The samples of a recovered target are judged around the proposal it was
// found at: a detection far from the old box becomes a positive sample, not
// a negative one.
TEST_F(TvkStatus, ARecoveredTargetLearnsAroundItsNewPlace) {
  Start();
  TvkHeadTrackerProbe::status(*tracker) = TvkHeadTracker::kConfusing;
  reid->planted[0].second = PlantedReID::Axis(2);  // the old box looks like nobody
  reid->Plant({425, 350}, PlantedReID::Axis(0));
  person->script.clear();
  person->Push({Det(400, 300, 50, 100)});
  EXPECT_EQ(tracker->UpdateStatusFromConfusing(frame), TvkHeadTracker::kConfident);
  EXPECT_EQ(tracker->GetTargetPosition(), cv::Rect_<double>(400, 300, 50, 100));
  EXPECT_EQ(tracker->pos_feats().rows, 3);
  EXPECT_EQ(tracker->neg_feats().rows, 1);
}

// The auto-capture tracker tracks exactly as the head tracker does.
TEST(TvkAutoCaptureTracker, TracksLikeTheHeadTracker) {
  const cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(40, 80, 120));
  auto run = [&](auto make) {
    auto algorithm = std::make_shared<ScriptedAlgorithm>();
    auto person = std::make_shared<dtrtest::ScriptedDetector>();
    auto reid = std::make_shared<PlantedReID>();
    reid->Plant({125, 150}, PlantedReID::Axis(0));
    reid->Plant({425, 150}, PlantedReID::Axis(4));
    person->Push({Det(100, 100, 50, 100), Det(400, 100, 50, 100)});
    std::unique_ptr<TvkHeadTracker> tracker = make(algorithm);
    tracker->SetModels(person, reid, std::make_shared<ViewHeadDetector>());
    std::vector<std::pair<int, cv::Rect_<double>>> out;
    const int started = tracker->Init(frame, 0, {100, 100, 50, 100}, "person");
    out.emplace_back(started, tracker->GetTargetPosition());
    algorithm->dx = 50;
    for (int f = 1; f <= 14; ++f) {
      if (f == 7) algorithm->dx = 0;
      const int status = tracker->Update(frame, f * 40, {0, 0, 1, 1});
      out.emplace_back(status, tracker->GetTargetPosition());
    }
    return out;
  };
  const auto head = run([](const std::shared_ptr<ScriptedAlgorithm>& a) {
    return std::make_unique<TvkHeadTracker>(a);
  });
  const auto capture = run([](const std::shared_ptr<ScriptedAlgorithm>& a) -> std::unique_ptr<TvkHeadTracker> {
    return std::make_unique<vxa::TvkAutoCaptureTracker>(a);
  });
  EXPECT_EQ(head, capture);
  // The run is not trivial: the box walked onto the other person and the
  // sixth frame's check took it back to the target.
  EXPECT_EQ(head[5].second, cv::Rect_<double>(350, 100, 50, 100));
  EXPECT_EQ(head[6], std::make_pair(0, cv::Rect_<double>(100, 100, 50, 100)));
}

}  // namespace
