// The UAV deep person tracker: its configuration of the LightTrack models,
// refusals before anything is opened, and the check frame's detections cut
// to those near the target and the largest others.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config_file_support.h"
#include "detection_tracker_test_support.h"
#include "generated_models_env.h"
#include "lighttrack/light_tracker.h"
#include "llog/log_capture.h"
#include "models_folder.h"
#include "scratch_dir.h"
#include "trackerv2/algorithm_param.h"
#include "trackerv2/controller/longtermtracker/uav_person_deep_tracker.h"
#include "trackerv2/tracker_algorithm.h"
#include "trackerv2/uav_person_tracker_config.h"
#include "tvk_test_models.h"
#include "uav_stored_settings.h"

namespace {

using vxa::UavPersonDeepTracker;

// Keeps its box, records the parameters it was handed.
class RecordingAlgorithm : public vxa::TrackerAlgorithm {
 public:
  int Init(const cv::Mat&, const cv::Rect_<double>&) override { return 0; }
  int Update(const cv::Mat&, const cv::Rect_<double>& box, cv::Rect_<double>& out, float& score) override {
    out = box;
    score = 1;
    return 0;
  }
  int ReInit(const cv::Mat&, const cv::Rect_<double>&) override { return 0; }
  int ReadParam(const vxt::AlgorithmParam& p) override {
    param = p;
    ++reads;
    return status;
  }
  vxt::AlgorithmParam param;
  int reads = 0;
  int status = 0;
};

// Whether an error line holding `text` was written from the source file
// `file` (the log names the file each statement stands in).
bool LoggedFrom(const crv::testing::LogCapture& log, const std::string& text, const std::string& file) {
  std::istringstream lines(log.Text());
  for (std::string line; std::getline(lines, line);)
    if (line.find(text) != std::string::npos) return line.find(" E " + file + ":") != std::string::npos;
  return false;
}

std::string DeepConfigText(const std::string& optional, const std::string& interval = "4") {
  return "{\"UavPersonDeepTracker\": {\"model_path\": {\"detector_model\": \"person.mnn\", \"detector_engine\": 1, "
         "\"roi_reid\": \"reid.mnn\", \"roi_reid_task_type\": \"full\", \"roi_reid_engine\": 1, "
         "\"template_model\": \"t.mnn\", \"search_model\": \"s.mnn\", \"head_model\": \"h.mnn\"" +
         optional + "}, \"param\": {\"max_lost_recover_ms\": 2500" +
         (interval.empty() ? std::string() : ", \"detect_interval\": " + interval) + "}}}";
}

// A configuration object naming the five model files in `folder` (which
// ends with its separator), with a check on every second frame.
vxa::UavPersonDeepTrackerConfig DeepObject(const std::string& folder) {
  vxa::UavPersonDeepTrackerConfig c;
  c.detector_model_path = folder + "person.mnn";
  c.reid_model_path = folder + "reid.mnn";
  c.template_model_path = folder + "t.mnn";
  c.search_model_path = folder + "s.mnn";
  c.head_model_path = folder + "h.mnn";
  c.detect_interval = 2;
  return c;
}

TEST(UavPersonDeepTracker, ConfigurationFileSetsTheLightTrackModels) {
  const cfgtest::ConfigFile config("vxa-uavdeep");
  const std::string models = config.Models();
  struct Case {
    const char* name;
    std::string optional;
    int engine;
    const char* variant;
    const char* backbone;
  };
  const Case cases[] = {
      {"defaults", "", 1, "official", "light"},
      {"engine and architecture", ", \"tracker_engine\": 0, \"train_arch\": \"mmtracking\"", 0, "mmtracking",
       "shufflenetv2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto algorithm = std::make_shared<RecordingAlgorithm>();
    UavPersonDeepTracker t(algorithm);
    // The models are read (the algorithm got them), then the missing
    // detector file stops it, reported as a detector context.
    crv::testing::LogCapture log;
    EXPECT_NE(config.Read(t, DeepConfigText(c.optional)), 0);
    EXPECT_TRUE(log.ContainsError("Failed to create detector context.")) << log.Text();
    EXPECT_FALSE(log.Contains("Failed to create detector.")) << log.Text();
    // Reported by this tracker's own setter.
    EXPECT_TRUE(LoggedFrom(log, "Failed to create detector context.", "uav_person_deep_tracker.cpp")) << log.Text();
    ASSERT_EQ(algorithm->reads, 1);
    EXPECT_EQ(algorithm->param.light_template_model, models + "t.mnn");
    EXPECT_EQ(algorithm->param.light_search_model, models + "s.mnn");
    EXPECT_EQ(algorithm->param.light_head_model, models + "h.mnn");
    EXPECT_EQ(algorithm->param.light_engine_type, c.engine);
    EXPECT_EQ(algorithm->param.light_model_name, c.variant);
    EXPECT_EQ(algorithm->param.light_tracker_name, c.backbone);
    EXPECT_EQ(t.detect_interval(), 4);
    EXPECT_EQ(t.max_lost_recover_ms(), 2500);
  }
  // Refused files open nothing; what was read before the fault keeps its
  // new value (the interval of the file, 4, is read before the light
  // tracker's models).
  const std::pair<std::string, int> refused[] = {{DeepConfigText("", ""), 5},
                                                 {DeepConfigText("", "0"), 5},
                                                 {DeepConfigText(", \"train_arch\": 3"), 4}};
  for (const auto& [text, interval] : refused) {
    SCOPED_TRACE(text);
    auto algorithm = std::make_shared<RecordingAlgorithm>();
    UavPersonDeepTracker t(algorithm);
    EXPECT_EQ(config.Read(t, text), 1);
    EXPECT_EQ(algorithm->reads, 0);
    EXPECT_EQ(t.detect_interval(), interval);
  }
  {
    // An engine code no model knows is read like any other and handed to
    // the algorithm; the light tracker refuses it when it opens, and its
    // code is the answer.
    auto algorithm = std::make_shared<RecordingAlgorithm>();
    UavPersonDeepTracker t(algorithm);
    config.Read(t, DeepConfigText(", \"tracker_engine\": 7"));
    ASSERT_EQ(algorithm->reads, 1);
    EXPECT_EQ(algorithm->param.light_engine_type, 7);
    EXPECT_EQ(t.detect_interval(), 4);
    UavPersonDeepTracker light(std::make_shared<vxt::LightTracker>());
    crv::testing::LogCapture log;
    EXPECT_EQ(config.Read(light, DeepConfigText(", \"tracker_engine\": 7")), vxt::kAlgorithmInvalidInput);
    EXPECT_TRUE(log.ContainsError("Failed to create tracker context.")) << log.Text();
    EXPECT_FALSE(log.Contains("Error reading configuration file")) << log.Text();
  }
  {
    // A file that is not there.
    vxa_test::ScratchDir dir("vxa-uavdeep-absent");
    auto algorithm = std::make_shared<RecordingAlgorithm>();
    UavPersonDeepTracker t(algorithm);
    EXPECT_EQ(t.SetParameter(dir.path() + "/absent.json", models), 1);
    EXPECT_EQ(algorithm->reads, 0);
  }
  // An algorithm that refuses its models stops before the detector.
  auto algorithm = std::make_shared<RecordingAlgorithm>();
  algorithm->status = 31;
  UavPersonDeepTracker t(algorithm);
  EXPECT_EQ(config.Read(t, DeepConfigText("")), 31);
}

TEST(UavPersonDeepTracker, ConfigurationObjectsAreCheckedBeforeUse) {
  vxa_test::ScratchDir dir("vxa-uavdeep");
  vxa::UavPersonDeepTrackerConfig sound = DeepObject(dir.path() + "/");
  sound.template_model_id = static_cast<vxa::ModelID>(17);
  sound.search_model_id = static_cast<vxa::ModelID>(18);
  sound.head_model_id = static_cast<vxa::ModelID>(19);
  sound.model_variant = "mmtracking";
  sound.tracker_engine = 0;
  struct Case {
    const char* name;
    void (*change)(vxa::UavPersonDeepTrackerConfig&);
  };
  const Case cases[] = {
      {"interval 0", [](vxa::UavPersonDeepTrackerConfig& c) { c.detect_interval = 0; }},
      {"tracker engine 4", [](vxa::UavPersonDeepTrackerConfig& c) { c.tracker_engine = 4; }},
      {"detector engine -1", [](vxa::UavPersonDeepTrackerConfig& c) { c.detector_engine = -1; }},
      {"task type \"big\"", [](vxa::UavPersonDeepTrackerConfig& c) { c.reid_task_type = "big"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vxa::UavPersonDeepTrackerConfig config = sound;
    c.change(config);
    auto algorithm = std::make_shared<RecordingAlgorithm>();
    UavPersonDeepTracker t(algorithm);
    EXPECT_EQ(t.SetParameterFromObject(config), UavPersonDeepTracker::kRefused);
    EXPECT_EQ(algorithm->reads, 0);
    EXPECT_EQ(t.detect_interval(), 5);
  }
  // The plain tracker's configuration is another tracker's.
  vxa::UavPersonTrackerConfig plain;
  plain.detect_interval = 2;
  auto algorithm = std::make_shared<RecordingAlgorithm>();
  UavPersonDeepTracker t(algorithm);
  EXPECT_EQ(t.SetParameterFromObject(plain), UavPersonDeepTracker::kRefused);
  EXPECT_EQ(algorithm->reads, 0);
  // A sound object: the algorithm gets its models, the missing detector
  // file stops it; the backbone stays the default.
  const int status = t.SetParameterFromObject(sound);
  EXPECT_NE(status, 0);
  ASSERT_EQ(algorithm->reads, 1);
  EXPECT_EQ(algorithm->param.light_template_model, sound.template_model_path);
  EXPECT_EQ(algorithm->param.light_template_model_id, 17);
  EXPECT_EQ(algorithm->param.light_search_model, sound.search_model_path);
  EXPECT_EQ(algorithm->param.light_search_model_id, 18);
  EXPECT_EQ(algorithm->param.light_head_model, sound.head_model_path);
  EXPECT_EQ(algorithm->param.light_head_model_id, 19);
  EXPECT_EQ(algorithm->param.light_model_name, "mmtracking");
  EXPECT_EQ(algorithm->param.light_engine_type, 0);
  EXPECT_EQ(algorithm->param.light_tracker_name, "light");
  EXPECT_EQ(t.detect_interval(), 2);
}

// Without an algorithm a sound file is refused before anything is opened;
// with the installed person network as detector and no re-identification
// file, the re-id failure is reported alone: the hint about the task type
// belongs to a model of the other task only.
TEST(UavPersonDeepTracker, ModelFailuresAreReportedByWhatFailed) {
  const cfgtest::ConfigFile config("vxa-uavdeep");
  {
    UavPersonDeepTracker t(nullptr);
    crv::testing::LogCapture log;
    EXPECT_EQ(config.Read(t, DeepConfigText("")), 1);
    EXPECT_TRUE(log.ContainsError("Failed to create tracker context.")) << log.Text();
  }
  const std::string detector = veyra_models_test::ModelsFolder() + "/bc1f83c5.mnn";
  ASSERT_TRUE(dtrtest::Exists(detector)) << "no installed person network in " << veyra_models_test::ModelsFolder();
  vxa_test::ScratchDir dir("vxa-uavdeep");
  vxa::UavPersonDeepTrackerConfig object = DeepObject(dir.path() + "/");
  object.detector_model_path = detector;
  object.reid_task_type = "full";
  auto algorithm = std::make_shared<RecordingAlgorithm>();
  UavPersonDeepTracker t(algorithm);
  crv::testing::LogCapture log;
  EXPECT_NE(t.SetParameterFromObject(object), 0);
  EXPECT_EQ(algorithm->reads, 1);
  EXPECT_FALSE(log.Contains("Failed to create detector")) << log.Text();
  EXPECT_TRUE(log.ContainsError("Failed to create re-id context.")) << log.Text();
  EXPECT_TRUE(LoggedFrom(log, "Failed to create re-id context.", "uav_person_deep_tracker.cpp")) << log.Text();
  EXPECT_FALSE(log.Contains("Please check whether the field of roi_reid")) << log.Text();
}

// The installed person network as person.mnn and the generated
// re-identification networks, sealed for the model engine, in the
// configuration's model folder: reid_small takes 128 x 64 regions (the
// "tiny" task type), reid_large 256 x 128 ("full").
void PutModels(const cfgtest::ConfigFile& config) {
  const std::string network = veyra_models_test::ModelsFolder() + "/bc1f83c5.mnn";
  ASSERT_TRUE(dtrtest::Exists(network)) << "no installed person network in " << veyra_models_test::ModelsFolder();
  const std::string models = config.Models();
  std::filesystem::create_directories(models);
  const std::string make =
      VEYRA_PYTHON " '" + std::string(VEYRA_ROIREID_TEST_DIR) + "/roireid_oracle.py' onnx '" + models + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  vxa_test::SealedModel(models + "reid_small.onnx", models + "reid_small.crv");
  vxa_test::SealedModel(models + "reid_large.onnx", models + "reid_large.crv");
  std::filesystem::copy_file(network, models + "person.mnn");
}

// The file with its re-identification model and task type replaced.
std::string DeepReIDConfigText(const std::string& reid, const std::string& task) {
  std::string text = DeepConfigText("");
  text.replace(text.find("reid.mnn"), 8, reid);
  const std::string key = "\"roi_reid_task_type\": \"full\"";
  text.replace(text.find(key), key.size(), "\"roi_reid_task_type\": \"" + task + "\"");
  return text;
}

int LinesWith(const std::string& log, const std::string& s) {
  std::istringstream lines(log);
  int n = 0;
  for (std::string line; std::getline(lines, line);) n += line.find(s) != std::string::npos;
  return n;
}

constexpr const char* kLowPrecisionLine = "model engine: precision mode 2 is not available here";
constexpr const char* kTaskTypeHint =
    "Please check whether the field of roi_reid and roi_reid_task_type of UavPersonDeepTracker in the "
    "configuration file have corresponded.";

// The re-identification model is asked for low precision, which the model
// engine notes once for each session it makes at that precision. The plain
// tracker opens the same two models with its re-identification model at
// the engine's default: the deep tracker's one note more is its
// re-identification model's.
TEST(UavPersonDeepTracker, TheReIdentificationModelIsOpenedAtLowPrecision) {
  const cfgtest::ConfigFile config("vxa-uavdeep");
  PutModels(config);
  ASSERT_FALSE(HasFatalFailure());
  const std::string text = DeepReIDConfigText("reid_small.crv", "tiny");
  int deep_notes = 0;
  {
    auto algorithm = std::make_shared<RecordingAlgorithm>();
    UavPersonDeepTracker deep(algorithm);
    crv::testing::LogCapture log;
    EXPECT_EQ(config.Read(deep, text), 0);
    EXPECT_EQ(algorithm->reads, 1);
    deep_notes = LinesWith(log.Text(), kLowPrecisionLine);
  }
  std::string plain_text = text;
  plain_text.replace(plain_text.find("UavPersonDeepTracker"), 20, "UavPersonTracker");
  vxa::UavPersonTracker plain(std::make_shared<RecordingAlgorithm>());
  crv::testing::LogCapture log;
  EXPECT_EQ(config.Read(plain, plain_text), 0);
  EXPECT_EQ(deep_notes, LinesWith(log.Text(), kLowPrecisionLine) + 1) << log.Text();
}

// With the detector open, a re-identification model of the other task type
// (the engine's 262) is reported with a hint about the two keys; another
// status, or a model of its own task type, has no hint.
TEST(UavPersonDeepTracker, AReIdentificationModelOfTheOtherTaskTypeIsHinted) {
  const cfgtest::ConfigFile config("vxa-uavdeep");
  PutModels(config);
  ASSERT_FALSE(HasFatalFailure());
  struct Case {
    const char* reid;
    const char* task;
    int status;  // -1: the model engine's code for a file it cannot open
  };
  const Case cases[] = {{"reid_small.crv", "full", vxa::kRoiReIDInputMismatch},
                        {"reid_large.crv", "tiny", vxa::kRoiReIDInputMismatch},
                        {"reid_small.crv", "tiny", 0},
                        {"reid_large.crv", "full", 0},
                        {"absent.crv", "tiny", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.reid << " as " << c.task);
    UavPersonDeepTracker t(std::make_shared<RecordingAlgorithm>());
    crv::testing::LogCapture log;
    const int status = config.Read(t, DeepReIDConfigText(c.reid, c.task));
    if (c.status >= 0) {
      EXPECT_EQ(status, c.status);
    } else {
      EXPECT_NE(status, 0);
      EXPECT_NE(status, vxa::kRoiReIDInputMismatch);
    }
    EXPECT_FALSE(log.Contains("Failed to create detector")) << log.Text();
    EXPECT_EQ(log.ContainsError("Failed to create re-id context."), c.status != 0) << log.Text();
    EXPECT_EQ(log.ContainsError(kTaskTypeHint), c.status == vxa::kRoiReIDInputMismatch) << log.Text();
  }
  // A configuration object's models are reported the same way.
  vxa::UavPersonDeepTrackerConfig object = DeepObject(config.Models());
  object.reid_model_path = config.Models() + "reid_small.crv";
  object.reid_task_type = "full";
  UavPersonDeepTracker t(std::make_shared<RecordingAlgorithm>());
  crv::testing::LogCapture log;
  EXPECT_EQ(t.SetParameterFromObject(object), vxa::kRoiReIDInputMismatch);
  EXPECT_TRUE(log.ContainsError(kTaskTypeHint)) << log.Text();
}

// A tracker engine that is not a number refuses the file before the
// algorithm is handed anything; the values read before it stay.
TEST(UavPersonDeepTracker, ATrackerEngineOfTheWrongTypeIsRefused) {
  const cfgtest::ConfigFile config("vxa-uavdeep");
  for (const char* engine : {"\"x\"", "\"1\"", "[1]"}) {
    SCOPED_TRACE(engine);
    auto algorithm = std::make_shared<RecordingAlgorithm>();
    UavPersonDeepTracker t(algorithm);
    crv::testing::LogCapture log;
    const std::string text = DeepConfigText(std::string(", \"tracker_engine\": ") + engine);
    EXPECT_EQ(config.Read(t, text), 1);
    EXPECT_EQ(algorithm->reads, 0);
    EXPECT_EQ(t.detect_interval(), 4);
    EXPECT_EQ(t.max_lost_recover_ms(), 2500);
    EXPECT_EQ(cfgtest::ReadErrors(log.Text()),
              std::vector<std::string>{cfgtest::kReadErrorWording +
                                       cfgtest::LibraryRefusal<int>(
                                           text, {"UavPersonDeepTracker", "model_path", "tracker_engine"})})
        << log.Text();
    EXPECT_FALSE(log.Contains("Failed to create")) << log.Text();
  }
}

using DeepStoredSettings = uavtest::StoredSettings<UavPersonDeepTracker>;

// The file's keys in the order they are read, each with a sound value
// (none of the stored ones the tracker's default) and one of the wrong
// type; the last two may be left out.
constexpr cfgtest::FileKey kDeepFileKeys[] = {
    {"UavPersonDeepTracker", "model_path", "detector_model", "\"person.mnn\"", "5", true, false},
    {"UavPersonDeepTracker", "model_path", "detector_engine", "0", "\"x\"", false, false},
    {"UavPersonDeepTracker", "model_path", "roi_reid", "\"reid.mnn\"", "5", true, false},
    {"UavPersonDeepTracker", "model_path", "roi_reid_task_type", "\"full\"", "5", true, false},
    {"UavPersonDeepTracker", "model_path", "roi_reid_engine", "2", "\"x\"", false, false},
    {"UavPersonDeepTracker", "param", "max_lost_recover_ms", "2500", "\"x\"", false, false},
    {"UavPersonDeepTracker", "param", "detect_interval", "4", "\"x\"", false, false},
    {"UavPersonDeepTracker", "model_path", "template_model", "\"t.mnn\"", "5", true, false},
    {"UavPersonDeepTracker", "model_path", "search_model", "\"s.mnn\"", "5", true, false},
    {"UavPersonDeepTracker", "model_path", "head_model", "\"h.mnn\"", "5", true, false},
    {"UavPersonDeepTracker", "model_path", "tracker_engine", "0", "\"x\"", false, true},
    {"UavPersonDeepTracker", "model_path", "train_arch", "\"mmtracking\"", "5", true, true},
};
constexpr size_t kDeepStoredKeys = 7;

// A file the JSON library refuses, or a key it does not find or cannot
// convert, is said once with the library's own text for the same document
// and lookup: the settings of the keys before it are stored, the others
// keep what they were, and nothing is handed to the algorithm or opened.
TEST(UavPersonDeepTracker, ReadErrorsAreTheLibrarysOwnTextOnce) {
  const cfgtest::ConfigFile config("vxa-uavdeep-library");
  const std::string models = config.Models();
  const std::vector<std::string> untouched = DeepStoredSettings(std::make_shared<RecordingAlgorithm>()).Stored();
  const std::vector<std::string> read = {models + "person.mnn", "0", models + "reid.mnn", "full", "2", "2500", "4"};
  ASSERT_EQ(read.size(), kDeepStoredKeys);
  for (size_t i = 0; i < read.size(); ++i) ASSERT_NE(read[i], untouched[i]) << kDeepFileKeys[i].key;
  const std::string sound = cfgtest::SoundFile(kDeepFileKeys);
  {
    // The whole file: stored, handed to the algorithm, and the missing
    // detector file stops it.
    auto algorithm = std::make_shared<RecordingAlgorithm>();
    DeepStoredSettings t(algorithm);
    crv::testing::LogCapture log;
    EXPECT_NE(config.Read(t, sound), 0);
    EXPECT_EQ(t.Stored(), read);
    EXPECT_EQ(algorithm->reads, 1);
    EXPECT_EQ(algorithm->param.light_head_model, models + "h.mnn");
    EXPECT_EQ(algorithm->param.light_model_name, "mmtracking");
    EXPECT_TRUE(cfgtest::ReadErrors(log.Text()).empty()) << log.Text();
  }
  const std::string not_json = sound.substr(0, 70);
  const std::string other = cfgtest::Replaced(sound, "UavPersonDeepTracker", "UavPersonTracker");
  std::vector<cfgtest::DamagedFile> cases = {
      {"not json", not_json, 0, cfgtest::LibraryRefusal<int>(not_json, {})},
      {"no tracker object", other, 0,
       cfgtest::LibraryRefusal<std::string>(other, {"UavPersonDeepTracker", "model_path", "detector_model"})},
  };
  cfgtest::AddKeyFaults(kDeepFileKeys, kDeepStoredKeys, &cases);
  for (const cfgtest::DamagedFile& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.why.empty());
    auto algorithm = std::make_shared<RecordingAlgorithm>();
    DeepStoredSettings t(algorithm);
    crv::testing::LogCapture log;
    cfgtest::ExpectRefusedOnce(config.Read(t, c.text), log, c.why);
    EXPECT_EQ(t.Stored(), cfgtest::KeptOf(read, untouched, c.kept));
    EXPECT_EQ(algorithm->reads, 0);
    EXPECT_FALSE(log.Contains("Failed to create")) << log.Text();
  }
}

// An algorithm that refuses a configuration object's models stops before
// the detector: its status, reported as the tracker context.
TEST(UavPersonDeepTracker, AnAlgorithmRefusingAnObjectsModelsIsReportedAsTheTrackerContext) {
  vxa_test::ScratchDir dir("vxa-uavdeep");
  vxa::UavPersonDeepTrackerConfig object = DeepObject(dir.path() + "/");
  auto algorithm = std::make_shared<RecordingAlgorithm>();
  algorithm->status = 31;
  UavPersonDeepTracker t(algorithm);
  crv::testing::LogCapture log;
  EXPECT_EQ(t.SetParameterFromObject(object), 31);
  EXPECT_EQ(algorithm->reads, 1);
  EXPECT_TRUE(log.ContainsError("Failed to create tracker context.")) << log.Text();
  EXPECT_FALSE(log.Contains("Failed to create detector")) << log.Text();
}

// The check frame's person detections: at most five unless more lie near
// the target (the Init box, 100 x 100 at (100, 100)), the near ones first.
TEST(UavPersonDeepTracker, DetectionsNearTheTargetAndTheLargestOthers) {
  const cv::Mat image(600, 900, CV_8UC3, cv::Scalar(30, 60, 90));
  // Far detections of areas 70, 60, ..., 10 (x 100), and near ones.
  const auto far = [](int k) { return trktest::Det(300 + 80 * k, 400, 10, 10 * (7 - k)); };
  const auto near = [](int k) { return trktest::Det(100 + 2 * k, 100, 100, 100); };
  struct Case {
    const char* name;
    std::vector<vxa::ObjectDetection> found;
    std::vector<vxa::ObjectDetection> kept;
  };
  const Case cases[] = {
      {"five far ones all stay", {far(0), far(1), far(2), far(3), far(4)}, {far(0), far(1), far(2), far(3), far(4)}},
      {"the five largest of seven", {far(6), far(0), far(5), far(1), far(2), far(3), far(4)},
       {far(0), far(1), far(2), far(3), far(4)}},
      {"two near ones first", {far(0), far(1), near(0), far(2), far(3), near(1), far(4)},
       {near(0), near(1), far(0), far(1), far(2)}},
      {"six near ones only", {near(0), far(0), near(1), near(2), near(3), near(4), near(5)},
       {near(0), near(1), near(2), near(3), near(4), near(5)}},
      // Near takes an overlap above 0.1 and an area within a factor 6 of
      // the target's; a near one would lead the list, another stays in
      // its place among the largest.
      {"an overlap of exactly 0.1 is not near", {far(0), far(1), trktest::Det(180, 100, 120, 100), far(2), far(3), far(4)},
       {far(0), far(1), trktest::Det(180, 100, 120, 100), far(2), far(3)}},
      {"six times the area is not near", {far(0), far(1), trktest::Det(100, 100, 600, 100), far(2), far(3), far(4)},
       {far(0), far(1), trktest::Det(100, 100, 600, 100), far(2), far(3)}},
      {"a sixth of the area and less is not near",
       {far(0), far(1), trktest::Det(130, 130, 40, 40), far(2), far(3), far(4)},
       {far(0), far(1), trktest::Det(130, 130, 40, 40), far(2), far(3)}},
      {"the target's size far away is not near",
       {far(0), far(1), trktest::Det(500, 300, 100, 100), far(2), far(3), far(4)},
       {far(0), far(1), trktest::Det(500, 300, 100, 100), far(2), far(3)}},
      {"a car and a score of 0.5 never enter",
       {trktest::Det(100, 100, 100, 100, 1, "car", 0.9f), trktest::Det(100, 100, 100, 100, 0, "person", 0.5f), far(0)},
       {far(0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto detector = std::make_shared<dtrtest::ScriptedDetector>();
    detector->Push(c.found);
    UavPersonDeepTracker t(std::make_shared<RecordingAlgorithm>());
    t.SetModels(detector, std::make_shared<tvktest::HistogramReID>());
    ASSERT_EQ(t.Init(image, 0, {100, 100, 100, 100}, "person"), 0);
    ASSERT_EQ(t.detections().size(), c.kept.size());
    for (size_t i = 0; i < c.kept.size(); ++i) EXPECT_EQ(t.detections()[i].box, c.kept[i].box) << i;
  }
}

}  // namespace
