// The UAV person tracker: configurations refused before anything is
// opened, re-identification rows paired with the proposals by position,
// bounded galleries and history, the debug pictures' layout, and people
// of the photograph collections crossing in front of a panning camera,
// followed with the installed, trained person network and scored by the
// OTB measures from numpy next to OpenCV's CSRT tracker.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <sstream>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/tracking.hpp>
#include <string>
#include <vector>

#include "config_file_support.h"
#include "llog/log_capture.h"
#include "detection_tracker_test_support.h"
#include "detector/mmdetection/mmdetection_context.h"
#include "generated_models_env.h"
#include "made_sequences.h"
#include "models_folder.h"
#include "roireid/roireid_context.h"
#include "scratch_dir.h"
#include "trackerv2/controller/longtermtracker/uav_person_tracker.h"
#include "trackerv2/iou_plus_tracker.h"
#include "trackerv2/person_tracker_lite.h"
#include "trackerv2/tracker_config.h"
#include "trackerv2/uav_person_tracker_config.h"
#include "tvk_test_models.h"
#include "uav_pan_scene.h"
#include "uav_stored_settings.h"
#include "visualize/tracking_visualize.h"

namespace {

using vxa::UavPersonTracker;

std::string UavConfigText(const std::string& interval, const std::string& engine, const std::string& task,
                          const std::string& extra = "") {
  return "{\"UavPersonTracker\": {\"model_path\": {\"detector_model\": \"person.mnn\", \"detector_engine\": " + engine +
         ", \"roi_reid\": \"reid.mnn\", \"roi_reid_task_type\": \"" + task + "\", \"roi_reid_engine\": 1" + extra +
         "}, \"param\": {\"max_lost_recover_ms\": 3000, \"detect_interval\": " + interval + "}}}";
}

vxa::UavPersonTrackerConfig SoundConfig(const std::string& dir) {
  vxa::UavPersonTrackerConfig c;
  c.detector_model_path = dir + "/person.mnn";
  c.reid_model_path = dir + "/reid.mnn";
  c.reid_task_type = "tiny";
  c.detector_engine = 1;
  c.reid_engine = 1;
  c.detect_interval = 3;
  c.max_lost_recover_ms = 3000;
  return c;
}

// A re-identification model that answers prepared rows and a prepared
// status, whatever the regions.
class FixedRowsReID : public vxa::RoiReID {
 public:
  int IsOpen() const override { return 0; }
  int GetRoiFeature(const cv::Mat&, const std::vector<cv::Rect_<int>>& regions, cv::Mat* features) override {
    asked = regions.size();
    seen = regions;
    *features = rows.clone();
    return status;
  }
  int DoRoiReID(const cv::Mat&, const std::vector<cv::Rect_<int>>&, const cv::Mat&,
                const std::vector<cv::Rect_<int>>&, cv::Mat*) override {
    return 1;
  }
  cv::Mat rows;
  int status = 0;
  size_t asked = 0;
  std::vector<cv::Rect_<int>> seen;
};

// An algorithm that keeps its box where it was started, and counts starts.
class StillAlgorithm : public vxa::TrackerAlgorithm {
 public:
  int Init(const cv::Mat&, const cv::Rect_<double>& box) override {
    ++starts;
    box_ = box;
    return 0;
  }
  int Update(const cv::Mat&, const cv::Rect_<double>& from, cv::Rect_<double>& out, float& score) override {
    ++updates;
    asked_from = from;
    out = box_;
    score = 1;
    return fail ? 1 : 0;
  }
  int ReInit(const cv::Mat&, const cv::Rect_<double>&) override { return 0; }
  int ReadParam(const vxt::AlgorithmParam&) override { return 0; }
  cv::Rect_<double> box_;
  cv::Rect_<double> asked_from;  // the box the last step was to search from
  int starts = 0, updates = 0;
  bool fail = false;
};

cv::Mat UnitRow(std::initializer_list<float> v) {
  cv::Mat r(1, static_cast<int>(v.size()), CV_32F);
  int i = 0;
  for (float x : v) r.at<float>(0, i++) = x;
  return r / cv::norm(r);
}

TEST(UavPersonTracker, DamagedConfigurationFilesAreRefusedAndKeepWhatWasReadBeforeTheFault) {
  const cfgtest::ConfigFile config("vxa-uavperson");
  // `lost`: the recovery time afterwards, 3000 when the file's value (read
  // before the interval) was taken, 5000 when the fault came before it.
  // `why`: what the error line gives after its wording. Where the JSON
  // library refused the document or a lookup, the library's own text for
  // the same document and the same checked lookup.
  struct Case {
    const char* name;
    std::string text;
    int lost;
    std::string why;  // empty: no such line
  };
  const std::string not_json = UavConfigText("3", "1", "tiny").substr(0, 70);
  const std::string as_text = UavConfigText("\"3\"", "1", "tiny");
  std::string other_object = UavConfigText("3", "1", "tiny");
  other_object.replace(other_object.find("UavPersonTracker"), 16, "UavPersonDeepTracker");
  const std::string no_interval =
      "{\"UavPersonTracker\": {\"model_path\": {\"detector_model\": \"p.mnn\", \"detector_engine\": 1, "
      "\"roi_reid\": \"r.mnn\", \"roi_reid_task_type\": \"tiny\", \"roi_reid_engine\": 1}, "
      "\"param\": {\"max_lost_recover_ms\": 3000}}}";
  const Case cases[] = {
      {"interval 0", UavConfigText("0", "1", "tiny"), 3000, "\"detect_interval\" lies outside 1 to 2147483647"},
      {"interval -3", UavConfigText("-3", "1", "tiny"), 3000, "\"detect_interval\" lies outside 1 to 2147483647"},
      {"unknown task type", UavConfigText("3", "1", "medium"), 5000,
       "\"roi_reid_task_type\" names no re-identification task: \"medium\""},
      {"interval as text", as_text, 3000,
       cfgtest::LibraryRefusal<int>(as_text, {"UavPersonTracker", "param", "detect_interval"})},
      {"not JSON", not_json, 5000, cfgtest::LibraryRefusal<int>(not_json, {})},
      {"no tracker object", other_object, 5000,
       cfgtest::LibraryRefusal<std::string>(other_object, {"UavPersonTracker", "model_path", "detector_model"})},
      {"no interval", no_interval, 3000,
       cfgtest::LibraryRefusal<int>(no_interval, {"UavPersonTracker", "param", "detect_interval"})},
      {"10240 bytes", UavConfigText("3", "1", "tiny"), 5000, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = c.text;
    if (std::string(c.name) == "10240 bytes") text.insert(text.size() - 1, 10240 - text.size(), ' ');
    UavPersonTracker tracker(std::make_shared<StillAlgorithm>());
    crv::testing::LogCapture log;
    EXPECT_EQ(config.Read(tracker, text), 1);
    EXPECT_EQ(tracker.detect_interval(), 5);
    EXPECT_EQ(tracker.max_lost_recover_ms(), c.lost);
    if (c.why.empty()) {
      EXPECT_TRUE(cfgtest::ReadErrors(log.Text()).empty()) << log.Text();
    } else {
      EXPECT_EQ(cfgtest::ReadErrors(log.Text()), std::vector<std::string>{cfgtest::kReadErrorWording + c.why})
          << log.Text();
    }
    const cv::Mat frame(120, 160, CV_8UC3, cv::Scalar(40, 90, 40));
    EXPECT_EQ(tracker.Init(frame, 0, cv::Rect_<double>(10, 10, 40, 60), "person"), 1);  // no model was made
  }
  // One byte less is read; its model files are missing, so the detector's
  // open status follows (the model engine's code for a file it cannot open),
  // after the file's values were taken.
  std::string text = UavConfigText("3", "1", "tiny");
  text.insert(text.size() - 1, 10239 - text.size(), ' ');
  UavPersonTracker tracker(std::make_shared<StillAlgorithm>());
  EXPECT_EQ(config.Read(tracker, text), 1);
  EXPECT_EQ(tracker.detect_interval(), 3);
  EXPECT_EQ(tracker.max_lost_recover_ms(), 3000);
  EXPECT_EQ(tracker.SetParameter(config.file("missing.json"), config.Models()), 1);

  // An engine code no model knows is read like any other: the values after
  // it are taken, and the detector refuses it when it opens (its own code).
  for (const char* engine : {"9", "-1"}) {
    SCOPED_TRACE(engine);
    UavPersonTracker unknown(std::make_shared<StillAlgorithm>());
    crv::testing::LogCapture log;
    EXPECT_EQ(config.Read(unknown, UavConfigText("3", engine, "tiny")), vxa::DETECTOR_NEW_OBJS_FAILED);
    EXPECT_EQ(unknown.detect_interval(), 3);
    EXPECT_EQ(unknown.max_lost_recover_ms(), 3000);
    EXPECT_TRUE(log.ContainsError("Failed to create detector.")) << log.Text();
    EXPECT_FALSE(log.Contains("Error reading configuration file")) << log.Text();
  }

  // The recovery time is only compared with elapsed time: any number is
  // kept, a fraction cut toward zero.
  for (const cfgtest::WrittenNumber& c : cfgtest::kTakenAsWritten) {
    SCOPED_TRACE(c.text);
    std::string lost_text = UavConfigText("3", "1", "tiny");
    lost_text.replace(lost_text.find("3000"), 4, c.text);
    UavPersonTracker lost(std::make_shared<StillAlgorithm>());
    EXPECT_EQ(config.Read(lost, lost_text), 1);
    EXPECT_EQ(lost.max_lost_recover_ms(), c.value);
    EXPECT_EQ(lost.detect_interval(), 3);
  }
}

// The file's models are opened from the paths and with the engines it
// names: the installed person network as the detector and a generated
// re-identification network (both copied into the model folder) open; a
// re-identification engine no model knows is the context's own refusal,
// and a missing re-identification model is the model engine's.
TEST(UavPersonTracker, TheModelsOpenFromTheFilesPathsWithItsEngines) {
  const std::string network = veyra_models_test::ModelsFolder() + "/bc1f83c5.mnn";
  ASSERT_TRUE(dtrtest::Exists(network)) << "no installed person network in " << veyra_models_test::ModelsFolder();
  vxa_test::ScratchDir models("vxa-uav-models");
  ASSERT_FALSE(models.path().empty());
  const std::string make = VEYRA_PYTHON " '" + std::string(VEYRA_ROIREID_TEST_DIR) + "/roireid_oracle.py' onnx '" +
                           models.path() + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  vxa_test::SealedModel(models.file("reid_small.onnx"), models.file("reid_small.crv"));
  std::filesystem::copy_file(network, models.file("person.mnn"));
  const cfgtest::ConfigFile config("vxa-uavperson");
  struct Case {
    const char* reid;
    const char* engine;
    int status;  // -1: the model engine's code for a file it cannot open
  };
  const Case cases[] = {{"reid_small.crv", "1", 0},
                        {"reid_small.crv", "9", vxa::kRoiReIDNoEngineStatus},
                        {"reid_small.crv", "-1", vxa::kRoiReIDNoEngineStatus},
                        {"reid_small.crv", "2", vxa::kRoiReIDNoEngineStatus},
                        {"reid.mnn", "1", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.reid << " engine " << c.engine);
    UavPersonTracker tracker(std::make_shared<StillAlgorithm>());
    std::string text = UavConfigText("3", "1", "tiny");
    text.replace(text.find("reid.mnn"), 8, c.reid);
    const std::string key = "\"roi_reid_engine\": ";
    text.replace(text.find(key + "1"), key.size() + 1, key + c.engine);
    crv::testing::LogCapture log;
    // The model folder with its separator: the file's names follow it.
    const int status = config.Read(tracker, text, models.path() + "/");
    if (c.status >= 0) {
      EXPECT_EQ(status, c.status);
    } else {
      EXPECT_NE(status, 0);
      EXPECT_NE(status, vxa::kRoiReIDNoEngineStatus);
    }
    EXPECT_EQ(log.ContainsError("Failed to create re-id context."), c.status != 0) << log.Text();
    EXPECT_FALSE(log.ContainsError("Failed to create detector")) << log.Text();
    EXPECT_EQ(tracker.detect_interval(), 3);
  }
}

using UavStoredSettings = uavtest::StoredSettings<UavPersonTracker>;

// The tracker's keys in the order it reads them: each with a sound value
// (none of them the tracker's default) and one of the wrong type.
constexpr cfgtest::FileKey kUavFileKeys[] = {
    {"UavPersonTracker", "model_path", "detector_model", "\"person.mnn\"", "5", true},
    {"UavPersonTracker", "model_path", "detector_engine", "0", "\"x\"", false},
    {"UavPersonTracker", "model_path", "roi_reid", "\"reid.mnn\"", "5", true},
    {"UavPersonTracker", "model_path", "roi_reid_task_type", "\"tiny\"", "5", true},
    {"UavPersonTracker", "model_path", "roi_reid_engine", "2", "\"x\"", false},
    {"UavPersonTracker", "param", "max_lost_recover_ms", "3000", "\"x\"", false},
    {"UavPersonTracker", "param", "detect_interval", "3", "\"x\"", false},
};

// A key missing or of the wrong type refuses the file where it is read,
// said once with the JSON library's own text for the same document and
// lookup: the settings of the keys before it are stored, those of the key
// and the keys after it keep what they were, and no model is opened.
TEST(UavPersonTracker, EachKeyMissingOrOfTheWrongTypeRefusesTheFileWhereItIsRead) {
  const cfgtest::ConfigFile config("vxa-uavperson");
  const std::string models = config.Models();
  const std::vector<std::string> untouched = UavStoredSettings(std::make_shared<StillAlgorithm>()).Stored();
  const std::vector<std::string> read = {models + "person.mnn", "0", models + "reid.mnn", "tiny", "2", "3000", "3"};
  ASSERT_EQ(read.size(), std::size(kUavFileKeys));
  for (size_t i = 0; i < read.size(); ++i) ASSERT_NE(read[i], untouched[i]) << kUavFileKeys[i].key;
  {
    // The whole file is stored, and its missing model files are opened.
    UavStoredSettings sound(std::make_shared<StillAlgorithm>());
    crv::testing::LogCapture log;
    EXPECT_NE(config.Read(sound, cfgtest::SoundFile(kUavFileKeys)), 0);
    EXPECT_EQ(sound.Stored(), read);
    EXPECT_TRUE(log.ContainsError("Failed to create detector.")) << log.Text();
    EXPECT_TRUE(cfgtest::ReadErrors(log.Text()).empty()) << log.Text();
  }
  std::vector<cfgtest::DamagedFile> cases;
  cfgtest::AddKeyFaults(kUavFileKeys, read.size(), &cases);
  for (const cfgtest::DamagedFile& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.why.empty());
    UavStoredSettings tracker(std::make_shared<StillAlgorithm>());
    crv::testing::LogCapture log;
    cfgtest::ExpectRefusedOnce(config.Read(tracker, c.text), log, c.why);
    EXPECT_EQ(tracker.Stored(), cfgtest::KeptOf(read, untouched, c.kept));
    EXPECT_FALSE(log.Contains("Failed to create")) << log.Text();
  }
}

// A configuration object of another tracker, or one out of range, is
// refused before anything is copied or opened: the models in place stay.
TEST(UavPersonTracker, ConfigurationObjectsAreCheckedBeforeUse) {
  vxa_test::ScratchDir dir("vxa-uavperson");
  const cv::Mat frame(120, 160, CV_8UC3, cv::Scalar(40, 90, 40));
  vxa::TvkHeadTrackerConfig other(1);
  other.detect_interval_ = 3;
  struct Case {
    const char* name;
    void (*change)(vxa::UavPersonTrackerConfig&);
  };
  const Case cases[] = {
      {"interval 0", [](vxa::UavPersonTrackerConfig& c) { c.detect_interval = 0; }},
      {"interval -3", [](vxa::UavPersonTrackerConfig& c) { c.detect_interval = -3; }},
      {"detector engine 4", [](vxa::UavPersonTrackerConfig& c) { c.detector_engine = 4; }},
      {"re-identification engine -1", [](vxa::UavPersonTrackerConfig& c) { c.reid_engine = -1; }},
      {"task type \"small\"", [](vxa::UavPersonTrackerConfig& c) { c.reid_task_type = "small"; }},
  };
  const auto fresh = [&] {
    auto t = std::make_unique<UavPersonTracker>(std::make_shared<StillAlgorithm>());
    t->SetModels(std::make_shared<dtrtest::ScriptedDetector>(), std::make_shared<tvktest::HistogramReID>());
    return t;
  };
  {
    auto t = fresh();
    EXPECT_EQ(t->SetParameterFromObject(other), UavPersonTracker::kRefused);
    EXPECT_EQ(t->detect_interval(), 5);
    EXPECT_EQ(t->Init(frame, 0, {10, 10, 40, 60}, "person"), 0);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vxa::UavPersonTrackerConfig config = SoundConfig(dir.path());
    c.change(config);
    auto t = fresh();
    EXPECT_EQ(t->SetParameterFromObject(config), UavPersonTracker::kRefused);
    EXPECT_EQ(t->detect_interval(), 5);
    EXPECT_EQ(t->max_lost_recover_ms(), 5000);
    EXPECT_EQ(t->Init(frame, 0, {10, 10, 40, 60}, "person"), 0);
  }
  {
    // The refusal names every engine number, the last two joined by "and".
    vxa::UavPersonTrackerConfig both = SoundConfig(dir.path());
    both.detector_engine = 9;
    both.reid_engine = 4;
    auto refused = fresh();
    crv::testing::LogCapture log;
    EXPECT_EQ(refused->SetParameterFromObject(both), UavPersonTracker::kRefused);
    EXPECT_TRUE(log.ContainsError("UavPersonTracker: engine numbers 9 and 4 refused.")) << log.Text();
  }
  // A sound object is copied; its missing model files give the detector's
  // open status, and the detector that did not open replaces the old one.
  auto t = fresh();
  // The object's values taken show that it was not refused.
  const int status = t->SetParameterFromObject(SoundConfig(dir.path()));
  EXPECT_NE(status, 0);
  EXPECT_EQ(t->detect_interval(), 3);
  EXPECT_EQ(t->max_lost_recover_ms(), 3000);
  // A recovery time below 0 is taken as a file's would be (its models
  // still do not open).
  vxa::UavPersonTrackerConfig negative = SoundConfig(dir.path());
  negative.max_lost_recover_ms = -1;
  auto n = fresh();
  EXPECT_NE(n->SetParameterFromObject(negative), 0);
  EXPECT_EQ(n->max_lost_recover_ms(), -1);
  EXPECT_EQ(n->detect_interval(), 3);
}

// An object with a detector model id opens the detector through the model
// check (a file that is not there fails it, status 500); without an id, and
// always from a configuration file, the detector opens by its path alone.
// The person detector's configuration: detection task 0 at aspect ratio 0
// with no version, a score limit of 0.65, at most 30 detections, the single
// class id 0, the setting defaulting to -1 taken from the call, the one
// defaulting to 7 at 7, the one defaulting to 0 at 1, and the first
// pre-processing flag cleared for engine 3 only; everything else as the
// catalogue gives it.
TEST(UavPersonTracker, TheDetectorIsOpenedWithItsDetectionSettings) {
  const UavPersonTracker t(std::make_shared<StillAlgorithm>());
  const vxa::mmdet::MMDetectionConfig plain(static_cast<vxa::mmdet::MMDetectionTask>(0),
                                            static_cast<vxa::mmdet::InputAspectRatio>(0), "");
  struct Case {
    int model_id, engine, setting;
  };
  for (const Case& c : {Case{0, 1, -1}, Case{7, 0, -1}, Case{0, 3, 4}, Case{12, 2, -1}}) {
    SCOPED_TRACE(::testing::Message() << "id " << c.model_id << " engine " << c.engine << " setting " << c.setting);
    const vxa::mmdet::MMDetectionConfig got =
        t.DetectorConfig(static_cast<vxa::ModelID>(c.model_id), c.engine, c.setting);
    EXPECT_EQ(got.GetTaskName(), 0);
    EXPECT_EQ(got.version, plain.version);
    EXPECT_EQ(got.GetClasses(), plain.GetClasses());
    EXPECT_FLOAT_EQ(got.detection_params.score_threshold, 0.65f);
    EXPECT_EQ(got.detection_params.max_per_class, 30);
    EXPECT_FALSE(got.detection_params.use_preprocess_result);
    EXPECT_EQ(got.detection_params.top_k, plain.detection_params.top_k);
    EXPECT_FLOAT_EQ(got.detection_params.iou_threshold, plain.detection_params.iou_threshold);
    EXPECT_EQ(got.engine_value0, c.setting);
    EXPECT_EQ(got.engine_data_types, std::vector<int32_t>{0});
    EXPECT_EQ(got.engine_value1, 7);
    EXPECT_EQ(got.engine_value5, 1);
    EXPECT_EQ(got.aux_preprocess_flag, c.engine != 3);
    EXPECT_EQ(got.model_id, c.model_id);
    EXPECT_EQ(got.engine_value2, plain.engine_value2);
    EXPECT_EQ(got.engine_value3, plain.engine_value3);
    EXPECT_EQ(got.engine_value4, plain.engine_value4);
    EXPECT_EQ(got.engine_value6, plain.engine_value6);
    EXPECT_EQ(got.engine_value7, plain.engine_value7);
  }
  // A tracker that hands its detector a pre-processed input says so in the
  // configuration.
  struct Preprocessed : UavPersonTracker {
    Preprocessed() : UavPersonTracker(std::make_shared<StillAlgorithm>()) { use_preprocess_result_ = true; }
  };
  EXPECT_TRUE(Preprocessed().DetectorConfig(vxa::kModelIDNone, 1, -1).detection_params.use_preprocess_result);
  // The defaults these replace, so that each value above is a change.
  EXPECT_FLOAT_EQ(plain.detection_params.score_threshold, 0.05f);
  EXPECT_EQ(plain.detection_params.max_per_class, 200);
  EXPECT_EQ(plain.engine_value0, -1);
  EXPECT_EQ(plain.engine_value5, 0);
}

TEST(UavPersonTracker, TheDetectorModelIdChoosesTheCheckedForm) {
  vxa_test::ScratchDir dir("vxa-uavperson");
  const cfgtest::ConfigFile file("vxa-uavperson");
  constexpr int kCheckFailed = 500;
  UavPersonTracker t(std::make_shared<StillAlgorithm>());
  vxa::UavPersonTrackerConfig by_id = SoundConfig(dir.path());
  by_id.detector_model_id = static_cast<vxa::ModelID>(7);
  {
    crv::testing::LogCapture log;
    EXPECT_EQ(t.SetParameterFromObject(by_id), kCheckFailed);
    EXPECT_TRUE(log.ContainsError("model check failed")) << log.Text();
  }
  {
    crv::testing::LogCapture log;
    const int status = file.Read(t, UavConfigText("3", "1", "tiny"));
    EXPECT_NE(status, 0);
    EXPECT_NE(status, kCheckFailed);
    EXPECT_FALSE(log.ContainsError("model check failed")) << log.Text();
  }
  {
    crv::testing::LogCapture log;
    const int status = t.SetParameterFromObject(SoundConfig(dir.path()));
    EXPECT_NE(status, 0);
    EXPECT_NE(status, kCheckFailed);
    EXPECT_FALSE(log.ContainsError("model check failed")) << log.Text();
    // An object's detector is a context, and its failure is said so.
    EXPECT_TRUE(log.ContainsError("Failed to create detector context.")) << log.Text();
  }
  // The re-identification model id of an object goes through the same
  // check once the installed person network has opened as the detector.
  const std::string network = veyra_models_test::ModelsFolder() + "/bc1f83c5.mnn";
  ASSERT_TRUE(dtrtest::Exists(network)) << "no installed person network in " << veyra_models_test::ModelsFolder();
  vxa::UavPersonTrackerConfig reid_by_id = SoundConfig(dir.path());
  reid_by_id.detector_model_path = network;
  reid_by_id.reid_model_id = static_cast<vxa::ModelID>(7);
  {
    crv::testing::LogCapture log;
    EXPECT_EQ(t.SetParameterFromObject(reid_by_id), kCheckFailed);
    EXPECT_TRUE(log.ContainsError("model check failed")) << log.Text();
    EXPECT_FALSE(log.ContainsError("Failed to create detector context.")) << log.Text();
  }
  reid_by_id.reid_model_id = static_cast<vxa::ModelID>(0);
  crv::testing::LogCapture log;
  const int status = t.SetParameterFromObject(reid_by_id);
  EXPECT_NE(status, 0);
  EXPECT_NE(status, kCheckFailed);
  EXPECT_TRUE(log.ContainsError("Failed to create re-id context.")) << log.Text();
}

// A failed algorithm step leaves the algorithm idle until a status step
// restarts it: on a confident check frame whose best candidate is a
// detection, or on the check frame that ends a confusion. From then on
// every frame steps the algorithm again, and a restart that worked logs
// no failure.
TEST(UavPersonTracker, ARestartWakesTheAlgorithmAfterAFailedStep) {
  vxa_test::ScratchDir dir("vxa-uavperson");
  const cv::Mat image(300, 600, CV_8UC3, cv::Scalar(30, 60, 90));
  const cv::Rect_<double> start(20, 20, 80, 200);
  for (const bool confusing : {false, true}) {
    SCOPED_TRACE(confusing ? "confusing" : "confident");
    auto algorithm = std::make_shared<StillAlgorithm>();
    auto reid = std::make_shared<FixedRowsReID>();
    auto detector = std::make_shared<dtrtest::ScriptedDetector>();
    reid->rows = UnitRow({1, 0, 0});
    UavPersonTracker t(algorithm);
    ASSERT_NE(t.SetParameterFromObject(SoundConfig(dir.path())), 0);  // interval 3
    t.SetModels(detector, reid);
    detector->Push({});
    vxa::ObjectDetection person;
    person.box = {40, 20, 80, 200};
    person.score = 0.9f;
    person.class_id = vxa::kPersonClass;
    person.label = vxa::kPersonTarget;
    detector->Push({person});
    ASSERT_EQ(t.Init(image, 1000, start, "person"), 0);
    long long now = 1000;
    if (confusing) {
      // The tracked box stops looking like the target while the step fails.
      reid->rows = UnitRow({0, 1, 0});
      EXPECT_EQ(t.Update(image, now += 33, {}), 0);
      EXPECT_EQ(t.Update(image, now += 33, {}), 0);
      algorithm->fail = true;
      detector->script = {{}};
      EXPECT_EQ(t.Update(image, now += 33, {}), 3);
      algorithm->fail = false;
      reid->rows = UnitRow({1, 0, 0});
      EXPECT_EQ(t.Update(image, now += 33, {}), 3);
    } else {
      algorithm->fail = true;
      EXPECT_EQ(t.Update(image, now += 33, {}), 0);
      algorithm->fail = false;
      // The tracked box looks like someone else, the detection like the
      // target.
      cv::vconcat(UnitRow({0, 1, 0}), UnitRow({1, 0, 0}), reid->rows);
    }
    const int updates = algorithm->updates;
    EXPECT_EQ(t.Update(image, now += 33, {}), confusing ? 3 : 0);
    EXPECT_EQ(algorithm->updates, updates);  // idle
    const int starts = algorithm->starts;
    crv::testing::LogCapture log;
    EXPECT_EQ(t.Update(image, now += 33, {}), 0);  // the check frame
    EXPECT_EQ(algorithm->starts, starts + 1);
    EXPECT_EQ(t.GetTargetPosition(), confusing ? start : person.box);
    EXPECT_FALSE(log.ContainsError("LongtermStaple: failed to init tracker algorithm.")) << log.Text();
    EXPECT_EQ(t.Update(image, now += 33, {}), 0);
    EXPECT_EQ(algorithm->updates, updates + 1);
  }
}

TEST(UavPersonTracker, InitRefusals) {
  const cv::Mat frame(120, 160, CV_8UC3, cv::Scalar(40, 90, 40));
  auto algorithm = std::make_shared<StillAlgorithm>();
  UavPersonTracker t(algorithm);
  t.SetModels(std::make_shared<dtrtest::ScriptedDetector>(), std::make_shared<tvktest::HistogramReID>());
  EXPECT_EQ(t.Init(frame, 0, {10, 10, 40, 60}, "car"), 1);
  EXPECT_EQ(t.Init(cv::Mat(), 0, {10, 10, 40, 60}, "person"), 1);
  EXPECT_EQ(t.Init(cv::Mat(120, 0, CV_8UC3), 0, {10, 10, 40, 60}, "person"), 1);  // rows without columns
  EXPECT_EQ(t.Init(frame, 0, {10, 10, 6, 5}, "person"), 1);
  EXPECT_EQ(t.Init(frame, 0, {10, 10, 5, 6}, "person"), 1);
  EXPECT_EQ(algorithm->starts, 0);
  // Without either model there is nothing to check the box with.
  for (const bool with_detector : {false, true}) {
    SCOPED_TRACE(with_detector ? "no re-identification model" : "no detector");
    UavPersonTracker partial(algorithm);
    partial.SetModels(with_detector ? std::make_shared<dtrtest::ScriptedDetector>() : nullptr,
                      with_detector ? nullptr : std::make_shared<tvktest::HistogramReID>());
    EXPECT_EQ(partial.Init(frame, 0, {10, 10, 40, 60}, "person"), 1);
  }
  EXPECT_EQ(algorithm->starts, 0);
  EXPECT_EQ(t.Init(frame, 0, {10, 10, 6, 6}, "person"), 0);
  EXPECT_EQ(algorithm->starts, 1);
  // A frame of one row or one column is still a frame.
  EXPECT_EQ(t.Init(cv::Mat(1, 160, CV_8UC3, cv::Scalar(40, 90, 40)), 0, {10, 0, 40, 60}, "person"), 0);
  EXPECT_EQ(t.Init(cv::Mat(120, 1, CV_8UC3, cv::Scalar(40, 90, 40)), 0, {0, 10, 40, 60}, "person"), 0);
  EXPECT_EQ(algorithm->starts, 3);
}

// Confusing check frames count toward the recovery time from the last
// confident update; a well-recognised tracked box ends the confusion.
TEST(UavPersonTracker, StatusAndRecoveryTime) {
  vxa_test::ScratchDir dir("vxa-uavperson");
  const cv::Mat image(300, 600, CV_8UC3, cv::Scalar(30, 60, 90));
  auto algorithm = std::make_shared<StillAlgorithm>();
  auto reid = std::make_shared<FixedRowsReID>();
  reid->rows = UnitRow({1, 0, 0});
  UavPersonTracker t(algorithm);
  ASSERT_NE(t.SetParameterFromObject(SoundConfig(dir.path())), 0);  // interval 3, 3000 ms; no model files
  t.SetModels(std::make_shared<dtrtest::ScriptedDetector>(), reid);
  ASSERT_EQ(t.Init(image, 1000, {20, 20, 80, 200}, "person"), 0);
  EXPECT_EQ(t.GetTargetPosition(), cv::Rect_<double>(20, 20, 80, 200));
  // The first step searches from the start box, not from the all-zero box
  // of a tracker that never ran.
  EXPECT_EQ(t.Update(image, 1033, {}), 0);
  EXPECT_EQ(algorithm->asked_from, cv::Rect_<double>(20, 20, 80, 200));
  EXPECT_EQ(t.Update(image, 1066, {}), 0);
  reid->rows = UnitRow({0, 1, 0});  // the tracked box no longer looks like the target
  EXPECT_EQ(t.Update(image, 3000, {}), 3);
  EXPECT_EQ(t.status(), 1);
  EXPECT_EQ(t.Update(image, 4066, {}), 3);
  EXPECT_EQ(t.Update(image, 4067, {}), 2);  // 3001 ms after the last confident update
  reid->rows = UnitRow({1, 0, 0});
  const int starts = algorithm->starts;
  EXPECT_EQ(t.Update(image, 4100, {}), 0);
  EXPECT_EQ(algorithm->starts, starts + 1);  // restarted on the recognised box
  // A box given to Update moves the target; a failed algorithm step keeps it.
  EXPECT_EQ(t.Update(image, 4200, {10, 10, 50, 100}), 0);
  EXPECT_EQ(t.GetTargetPosition(), cv::Rect_<double>(20, 20, 80, 200));  // the still algorithm's answer
  algorithm->fail = true;
  EXPECT_EQ(t.Update(image, 4300, {10, 10, 50, 100}), 0);
  EXPECT_EQ(t.GetTargetPosition(), cv::Rect_<double>(10, 10, 50, 100));
  EXPECT_EQ(t.Update(image, 4400, {}), 0);
  EXPECT_EQ(t.GetTargetPosition(), cv::Rect_<double>(10, 10, 50, 100));
  // A box without height or without width moves nothing.
  EXPECT_EQ(t.Update(image, 4500, {30, 30, 50, 0}), 0);
  EXPECT_EQ(t.Update(image, 4600, {30, 30, 0, 50}), 0);
  EXPECT_EQ(t.GetTargetPosition(), cv::Rect_<double>(10, 10, 50, 100));
  // A new start is confident whatever the last run ended with.
  reid->rows = UnitRow({0, 1, 0});
  EXPECT_EQ(t.Update(image, 4700, {}), 3);
  ASSERT_EQ(t.Init(image, 5000, {20, 20, 80, 200}, "person"), 0);
  EXPECT_EQ(t.Update(image, 5033, {}), 0);
}

vxa::ObjectDetection UavPersonAt(double x, double y, double w, double h) {
  vxa::ObjectDetection d;
  d.box = {x, y, w, h};
  d.score = 0.9f;
  d.class_id = vxa::kPersonClass;
  d.label = vxa::kPersonTarget;
  return d;
}

// One feature row per proposal, each already of unit length.
cv::Mat UavRows(std::initializer_list<std::vector<float>> rows) {
  cv::Mat out;
  for (const std::vector<float>& r : rows) out.push_back(cv::Mat(r, true).reshape(1, 1));
  return out;
}

// A frame without pixels is refused before the frame is counted, the box
// moved or the algorithm asked; so is a frame for a tracker without an
// algorithm.
TEST(UavPersonTracker, AnUpdateWithoutImageOrAlgorithmDoesNothing) {
  vxa_test::ScratchDir dir("vxa-uavperson");
  const cv::Mat image(300, 600, CV_8UC3, cv::Scalar(30, 60, 90));
  const cv::Rect_<double> start(20, 20, 80, 200);
  for (const bool with_algorithm : {true, false}) {
    SCOPED_TRACE(with_algorithm ? "empty image" : "no algorithm");
    auto algorithm = std::make_shared<StillAlgorithm>();
    auto detector = std::make_shared<dtrtest::ScriptedDetector>();
    auto reid = std::make_shared<FixedRowsReID>();
    reid->rows = UnitRow({1, 0, 0});
    UavPersonTracker t(with_algorithm ? std::shared_ptr<vxa::TrackerAlgorithm>(algorithm) : nullptr);
    ASSERT_NE(t.SetParameterFromObject(SoundConfig(dir.path())), 0);  // interval 3
    t.SetModels(detector, reid);
    if (with_algorithm) ASSERT_EQ(t.Init(image, 1000, start, "person"), 0);
    const int detections = detector->calls;
    reid->asked = 0;
    crv::testing::LogCapture log;
    for (int f = 1; f <= 3; ++f) {
      SCOPED_TRACE(f);
      EXPECT_EQ(t.Update(with_algorithm ? cv::Mat() : image, 1000 + 33 * f, {10, 10, 50, 100}), 1);
    }
    EXPECT_EQ(t.frame_count(), 0);
    EXPECT_EQ(algorithm->updates, 0);
    EXPECT_EQ(detector->calls, detections);  // the third frame would have been a check frame
    EXPECT_EQ(reid->asked, 0u);
    EXPECT_EQ(t.GetTargetPosition(), with_algorithm ? start : cv::Rect_<double>());
    EXPECT_FALSE(log.ContainsError("failed to track the target")) << log.Text();
  }
}

// A failed step leaves the algorithm idle; a new Init wakes it.
TEST(UavPersonTracker, InitWakesTheAlgorithmAfterAFailedStep) {
  vxa_test::ScratchDir dir("vxa-uavperson");
  const cv::Mat image(300, 600, CV_8UC3, cv::Scalar(30, 60, 90));
  auto algorithm = std::make_shared<StillAlgorithm>();
  auto reid = std::make_shared<FixedRowsReID>();
  reid->rows = UnitRow({1, 0, 0});
  UavPersonTracker t(algorithm);
  ASSERT_NE(t.SetParameterFromObject(SoundConfig(dir.path())), 0);  // interval 3
  t.SetModels(std::make_shared<dtrtest::ScriptedDetector>(), reid);
  ASSERT_EQ(t.Init(image, 1000, {20, 20, 80, 200}, "person"), 0);
  algorithm->fail = true;
  EXPECT_EQ(t.Update(image, 1033, {}), 0);
  EXPECT_EQ(algorithm->updates, 1);
  algorithm->fail = false;
  EXPECT_EQ(t.Update(image, 1066, {}), 0);
  EXPECT_EQ(algorithm->updates, 1);  // idle
  ASSERT_EQ(t.Init(image, 2000, {30, 40, 80, 200}, "person"), 0);
  EXPECT_EQ(algorithm->starts, 2);
  EXPECT_EQ(t.Update(image, 2033, {}), 0);
  EXPECT_EQ(algorithm->updates, 2);
  EXPECT_EQ(algorithm->asked_from, cv::Rect_<double>(30, 40, 80, 200));
}

// A confident check frame that moves to a detection learns the detection's
// view as the target: the clean samples are taken around the chosen box,
// so a detection away from the tracked box becomes a positive sample and
// nothing becomes a negative one.
TEST(UavPersonTracker, AChosenDetectionIsLearnedAsTheTarget) {
  vxa_test::ScratchDir dir("vxa-uavperson");
  cv::Mat image(300, 600, CV_8UC3, cv::Scalar(30, 60, 90));
  const cv::Rect_<double> start(20, 20, 80, 200);
  const vxa::ObjectDetection far = UavPersonAt(400, 50, 80, 200);  // no overlap with the tracked box
  cv::rectangle(image, cv::Rect(400, 50, 40, 200), cv::Scalar(200, 20, 20), cv::FILLED);
  cv::rectangle(image, cv::Rect(440, 50, 40, 200), cv::Scalar(20, 220, 120), cv::FILLED);
  cv::rectangle(image, cv::Rect(20, 120, 80, 100), cv::Scalar(250, 250, 250), cv::FILLED);
  auto algorithm = std::make_shared<StillAlgorithm>();
  auto reid = std::make_shared<FixedRowsReID>();
  auto detector = std::make_shared<dtrtest::ScriptedDetector>();
  UavPersonTracker t(algorithm);
  ASSERT_NE(t.SetParameterFromObject(SoundConfig(dir.path())), 0);  // interval 3
  t.SetModels(detector, reid);
  reid->rows = UnitRow({1, 0, 0});
  ASSERT_EQ(t.Init(image, 1000, start, "person"), 0);
  ASSERT_EQ(t.positive_count(), 1);
  ASSERT_EQ(t.negative_count(), 0);
  EXPECT_EQ(t.Update(image, 1033, {}), 0);
  EXPECT_EQ(t.Update(image, 1066, {}), 0);
  // The tracked box looks like someone else, the far detection like the
  // target.
  detector->script = {{far}};
  cv::vconcat(UnitRow({0, 1, 0}), UnitRow({1, 0, 0}), reid->rows);
  EXPECT_EQ(t.Update(image, 1100, {}), 0);
  EXPECT_EQ(algorithm->starts, 2);
  EXPECT_EQ(t.GetTargetPosition(), far.box);
  EXPECT_EQ(t.positive_count(), 2);
  EXPECT_EQ(t.negative_count(), 0);
  ASSERT_EQ(t.positive_crops().size(), 2u);
  cv::Mat want, tracked;
  cv::resize(image(cv::Rect(400, 50, 80, 200)), want, cv::Size(100, 200), 0, 0, cv::INTER_LINEAR);
  cv::resize(image(cv::Rect(20, 20, 80, 200)), tracked, cv::Size(100, 200), 0, 0, cv::INTER_LINEAR);
  ASSERT_GT(cv::norm(want, tracked, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(t.positive_crops().back(), want, cv::NORM_INF), 0);
  const UavPersonTracker::FrameRecord& record = t.frame_history().at(3);
  ASSERT_EQ(record.proposals.size(), 2u);
  EXPECT_EQ(record.proposals[1].sample_label, 1);
}

// Either measure at exactly 1.5 makes a candidate. The check frame has no
// detection, so the tracked box stays confident only as a candidate (the
// replay has no detection to offer). Unit rows whose dot products are exact
// in single precision: the distances are 1 - dot, and the scores follow
// from exp(-69 max(d - 0.05, 0)^2) summed over the nearest rows.
TEST(UavPersonTracker, ScoresOfExactlyOneAndAHalfAreCandidates) {
  vxa_test::ScratchDir dir("vxa-uavperson");
  const cv::Mat image(300, 600, CV_8UC3, cv::Scalar(30, 60, 90));
  const cv::Rect_<double> start(20, 20, 80, 200);
  const vxa::ObjectDetection overlapping = UavPersonAt(40, 20, 80, 200);  // IOU 0.6 with the start box
  const vxa::ObjectDetection later = UavPersonAt(30, 20, 80, 200);        // IOU 0.78
  const vxa::ObjectDetection far = UavPersonAt(400, 50, 80, 200);
  const std::vector<float> e1{1, 0, 0, 0, 0, 0, 0, 0};
  // 1 - e1.p1 = 1 - e1.c1 = 1/32: a likeness of exactly 1.
  const std::vector<float> p1{31 / 32.f, 7 / 32.f, 3 / 32.f, 2 / 32.f, 1 / 32.f, 0, 0, 0};
  const std::vector<float> c1{31 / 32.f, -7 / 32.f, 3 / 32.f, 2 / 32.f, 1 / 32.f, 0, 0, 0};
  // 1 - e1.p2 = 0.15022779 (a float): a likeness of 0.50000006, and
  // 2 + 0.50000006 is 2.5 in single precision. 100 steps of the first
  // component lower the sum to 2.49996.
  const auto p2 = [](float q) {
    return std::vector<float>{q, std::sqrt(1 - q * q), 0, 0, 0, 0, 0, 0};
  };
  const float exact = 0.8497722148895264f;
  float below = exact;
  for (int k = 0; k < 100; ++k) below = std::nextafter(below, 0.f);
  // Against e1 as the positive sample: 0.75 and 0.625 from the negatives
  // give distances 0.25 and 0.375 (ratio 1.5) or 0.25 and 0.3125 (1.25).
  const std::vector<float> qr{0.75f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f};
  const std::vector<float> n15{0.5f, 0.75f, 0.25f, 0.25f, -0.25f, 0, 0, 0};
  const std::vector<float> n125{0.75f, 0.625f, 0.125f, -0.125f, -0.125f, 0, 0, 0};
  struct Case {
    const char* name;
    bool appearance;  // else the distance ratio
    float q;          // appearance: first component of the second positive
    std::vector<float> negative;
    int result;
  };
  const Case cases[] = {
      {"appearance 1.5, ratio 1", true, exact, {}, 0},
      {"appearance 1.49996, ratio 1", true, below, {}, 3},
      {"ratio 1.5, appearance 0.06", false, 0, n15, 0},
      {"ratio 1.25, appearance 0.06", false, 0, n125, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto algorithm = std::make_shared<StillAlgorithm>();
    auto reid = std::make_shared<FixedRowsReID>();
    auto detector = std::make_shared<dtrtest::ScriptedDetector>();
    UavPersonTracker t(algorithm);
    ASSERT_NE(t.SetParameterFromObject(SoundConfig(dir.path())), 0);  // interval 3
    t.SetModels(detector, reid);
    int check = 3;
    if (c.appearance) {
      // Positives p1 (the start box) and p2 (the overlapping detection), the
      // far person c1 as a negative; the first check frame keeps the tracked
      // box (p1, as is the next overlapping detection, which becomes a
      // positive). Against e1 the second check frame sums 1 + 1 + 0.5
      // positive and 1 negative likeness, and both nearest distances are 1/32.
      detector->script = {{overlapping, far}};
      reid->rows = UavRows({p1, p2(c.q), c1});
      ASSERT_EQ(t.Init(image, 1000, start, "person"), 0);
      ASSERT_EQ(t.frame_history().at(0).proposals[1].feature.at<float>(0, 0), c.q);
      EXPECT_EQ(t.Update(image, 1033, {}), 0);
      EXPECT_EQ(t.Update(image, 1066, {}), 0);
      detector->script = {{later}};
      reid->rows = UavRows({p1, p1});
      EXPECT_EQ(t.Update(image, 1100, {}), 0);
      ASSERT_EQ(t.positive_count(), 3);
      ASSERT_EQ(t.negative_count(), 1);
      ASSERT_EQ(algorithm->starts, 1);
      EXPECT_EQ(t.Update(image, 1133, {}), 0);
      EXPECT_EQ(t.Update(image, 1166, {}), 0);
      check = 6;
      detector->script = {{}};
      reid->rows = UavRows({e1});
    } else {
      detector->script = {{far}};
      reid->rows = UavRows({e1, c.negative});
      ASSERT_EQ(t.Init(image, 1000, start, "person"), 0);
      ASSERT_EQ(t.positive_count(), 1);
      ASSERT_EQ(t.negative_count(), 1);
      EXPECT_EQ(t.Update(image, 1033, {}), 0);
      EXPECT_EQ(t.Update(image, 1066, {}), 0);
      detector->script = {{}};
      reid->rows = UavRows({qr});
    }
    EXPECT_EQ(t.Update(image, 1000 + 33 * check + 1, {}), c.result);
    EXPECT_EQ(t.status(), c.result == 0 ? 0 : 1);
    EXPECT_EQ(algorithm->starts, 1);  // the tracked box is never restarted on
  }
}

// Every region looks the same: appearance cannot decide, and the replayed
// multi-object tracker must.
class SameLookReID : public vxa::RoiReID {
 public:
  int IsOpen() const override { return 0; }
  int GetRoiFeature(const cv::Mat&, const std::vector<cv::Rect_<int>>& regions, cv::Mat* features) override {
    *features = cv::Mat(static_cast<int>(regions.size()), 4, CV_32F, cv::Scalar(0.5f));
    return 0;
  }
  int DoRoiReID(const cv::Mat&, const std::vector<cv::Rect_<int>>&, const cv::Mat&,
                const std::vector<cv::Rect_<int>>&, cv::Mat*) override {
    return 1;
  }
};

// The replay accepts the detection that continues the tracked box's trail
// when it is the only track there, and refuses when two tracks reach the
// current box.
TEST(UavPersonTracker, ReplayedTracksDecideWhenAppearanceCannot) {
  vxa_test::ScratchDir dir("vxa-uavperson");
  const cv::Mat image(360, 640, CV_8UC3, cv::Scalar(30, 60, 90));
  for (const bool crowded : {false, true}) {
    SCOPED_TRACE(crowded ? "a second person on the tracked box" : "one person on the tracked box");
    auto algorithm = std::make_shared<StillAlgorithm>();
    auto detector = std::make_shared<dtrtest::ScriptedDetector>();
    const cv::Rect_<double> start(100, 80, 80, 200);
    // The target drifts right by 3 pixels a check frame away from the
    // still tracked box; a second person stands far off.
    for (int k = 0; k <= 12; ++k) {
      std::vector<vxa::ObjectDetection> list{trktest::Det(100 + 3 * k, 80, 80, 200), trktest::Det(450, 80, 80, 200)};
      if (crowded) list.push_back(trktest::Det(90, 70, 80, 200));
      detector->Push(list);
    }
    UavPersonTracker t(algorithm);
    ASSERT_NE(t.SetParameterFromObject(SoundConfig(dir.path())), 0);  // interval 3; no model files
    t.SetModels(detector, std::make_shared<SameLookReID>());
    ASSERT_EQ(t.Init(image, 0, start, "person"), 0);
    // The Init box and, when it alone overlaps the box, the target's
    // detection; the far person.
    ASSERT_EQ(t.positive_count(), crowded ? 1 : 2);
    ASSERT_EQ(t.negative_count(), 1);
    int result = 0;
    // 30 check frames; the target stops after the twelfth.
    for (int f = 1; f <= 90; ++f) result = t.Update(image, f * 33, {});
    if (!crowded) {
      EXPECT_EQ(result, 0);
      // Every check frame took samples: the history keeps the ten newest
      // sampled records the replay reads, not all 31.
      EXPECT_LE(t.frame_history().size(), 11u);
      EXPECT_EQ(t.frame_history().rbegin()->first, 90);
      EXPECT_GT(algorithm->starts, 1);  // restarted on the detection
      EXPECT_EQ(t.GetTargetPosition(), cv::Rect_<double>(136, 80, 80, 200));
    } else {
      EXPECT_EQ(result, 3);
      EXPECT_EQ(t.status(), 1);
    }
  }
}

// A check frame's record starts unsampled and stays so while none of its
// proposals goes into a gallery; the replay and the pruning count only
// sampled records, so confused check frames without samples are all kept.
TEST(UavPersonTracker, CheckFramesWithoutSamplesStayUnsampledInTheHistory) {
  vxa_test::ScratchDir dir("vxa-uavperson");
  const cv::Mat image(300, 600, CV_8UC3, cv::Scalar(30, 60, 90));
  auto reid = std::make_shared<FixedRowsReID>();
  reid->rows = UnitRow({1, 0, 0});
  UavPersonTracker t(std::make_shared<StillAlgorithm>());
  ASSERT_NE(t.SetParameterFromObject(SoundConfig(dir.path())), 0);  // interval 3; no model files
  t.SetModels(std::make_shared<dtrtest::ScriptedDetector>(), reid);
  ASSERT_EQ(t.Init(image, 0, {20, 20, 80, 200}, "person"), 0);
  ASSERT_EQ(t.frame_history().size(), 1u);
  EXPECT_EQ(t.frame_history().at(0).unsampled, 0);
  // No rows from here on: no feature, no candidate, nothing to replay.
  reid->rows = cv::Mat();
  for (int f = 1; f <= 45; ++f) t.Update(image, f * 33, {});
  EXPECT_EQ(t.status(), 1);
  ASSERT_EQ(t.frame_history().size(), 16u);
  for (const auto& [frame, record] : t.frame_history()) {
    SCOPED_TRACE(frame);
    EXPECT_EQ(frame % 3, 0);
    EXPECT_EQ(record.unsampled, frame == 0 ? 0 : 1);
  }
}

// Overlaps against OpenCV's own rectangle intersection.
// Nearest samples: numpy's argsort of the row, NaN last
// (np.argsort([0.3, 0.1, nan, 0.05, 0.2]) = 3 1 4 0 2); a row that is not
// single floats, or empty, gives none.
TEST(UavPersonTracker, NearestSamplesFollowNumpysOrder) {
  const cv::Mat row = (cv::Mat_<float>(1, 5) << 0.3f, 0.1f, NAN, 0.05f, 0.2f);
  const UavPersonTracker::Neighbours sorted = UavPersonTracker::SortScore(row);
  const int want[] = {3, 1, 4, 0, 2};
  ASSERT_EQ(sorted.size(), 5u);
  for (size_t k = 0; k < 5; ++k) {
    EXPECT_EQ(sorted[k].second, want[k]) << k;
    if (k < 4) EXPECT_EQ(sorted[k].first, row.at<float>(0, want[k]));
  }
  EXPECT_TRUE(UavPersonTracker::SortScore((cv::Mat_<double>(1, 3) << 0.3, 0.1, 0.2)).empty());
  EXPECT_TRUE(UavPersonTracker::SortScore(cv::Mat()).empty());
}

TEST(UavPersonTracker, OverlapMatchesOpenCv) {
  cv::RNG rng(7);
  for (int k = 0; k < 200; ++k) {
    const cv::Rect a(rng.uniform(0, 50), rng.uniform(0, 50), rng.uniform(1, 40), rng.uniform(1, 40));
    const cv::Rect b(rng.uniform(0, 50), rng.uniform(0, 50), rng.uniform(1, 40), rng.uniform(1, 40));
    const double inter = (a & b).area();
    EXPECT_NEAR(UavPersonTracker::IOU(a, b), inter / (a.area() + b.area() - inter), 1e-12);
  }
  // Touching, not a number, a negative union: each logged by what it is,
  // and the value returned as computed.
  struct Case {
    cv::Rect_<double> a, b;
    bool nan, negative;
  };
  const Case cases[] = {
      {{0, 0, 10, 10}, {10, 0, 10, 10}, false, false},
      {{0, 0, 10, 10}, {5, 0, 10, 10}, false, false},
      {{5, 5, 0, 0}, {5, 5, 0, 0}, true, false},
      {{0, 0, -10, 10}, {0, 0, 5, 5}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a);
    crv::testing::LogCapture log;
    const double v = UavPersonTracker::IOU(c.a, c.b);
    EXPECT_EQ(std::isnan(v), c.nan);
    const cv::Rect_<double> overlap = c.a & c.b;
    if (!c.nan) EXPECT_DOUBLE_EQ(v, c.negative ? 0.0 : overlap.area() / (c.a.area() + c.b.area() - overlap.area()));
    EXPECT_EQ(log.ContainsError("Got NaN in UavPersonTracker::IOU"), c.nan) << log.Text();
    EXPECT_EQ(log.ContainsError("Got negative in UavPersonTracker::IOU"), c.negative) << log.Text();
  }
}

// Which detections of a check frame become samples, by their overlap with
// the tracked box (proposal 0, 100 x 100 at the origin) and each other.
TEST(UavPersonTracker, CleanSamples) {
  struct Case {
    const char* name;
    std::vector<cv::Rect_<double>> detections;
    std::vector<int> positives, negatives;
  };
  // IOU 0.5 with the tracked box: 100 x 100 shifted by 100/3.
  const double half = 100.0 / 3.0;
  const Case cases[] = {
      {"tracked box only", {}, {}, {}},
      {"one clear positive, one far negative", {{half, 0, 100, 100}, {400, 0, 100, 100}}, {1}, {2}},
      {"overlap of exactly 0.45 is neither", {{0, 0, 45, 100}}, {}, {}},
      {"two positives: none", {{half, 0, 100, 100}, {0, half, 100, 100}}, {}, {}},
      // The positive overlaps another detection by 0.25 (refused) or 0.15.
      {"crowded positive refused", {{half, 0, 100, 100}, {half + 60, 0, 100, 100}}, {}, {}},
      {"slightly crowded positive taken", {{half, 0, 100, 100}, {half + 100 - 3000.0 / 115, 0, 100, 100}}, {1}, {}},
      {"negative touching a positive candidate", {{half, 0, 100, 100}, {133.3, 0, 100, 100}}, {1}, {}},
  };
  const cv::Mat image(300, 600, CV_8UC3, cv::Scalar::all(0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<vxa::TrackDetectionFeat> proposals{vxa::TrackDetectionFeat({0, 0, 100, 100}, 0, -1)};
    for (const auto& b : c.detections) {
      vxa::TrackDetectionFeat p;
      p.detection = trktest::Det(b.x, b.y, b.width, b.height);
      proposals.push_back(p);
    }
    UavPersonTracker t(nullptr);
    std::vector<int> pos{99}, neg{99};
    t.GetCleanSamples(proposals, pos, neg);
    EXPECT_EQ(pos, c.positives);
    EXPECT_EQ(neg, c.negatives);
  }
}

// Feature rows that cannot be paired with the proposals are not used, a
// zero row leaves its proposal without a feature, and a proposal without a
// feature becomes no sample and no candidate.
// Row i of the re-identification answer is proposal i's feature at unit
// length, whatever status came with it: missing rows leave the last
// proposals without a feature, rows beyond the proposals are not used, and
// a row without a length (zero, or not finite) gives no feature.
TEST(UavPersonTracker, FeatureRowIBelongsToProposalI) {
  const cv::Mat image(300, 600, CV_8UC3, cv::Scalar(30, 60, 90));
  auto detector = std::make_shared<dtrtest::ScriptedDetector>();
  detector->Push({trktest::Det(300.4, 20.6, 80, 200), trktest::Det(450, 20, 80.6, 199.6)});
  auto reid = std::make_shared<FixedRowsReID>();
  UavPersonTracker t(std::make_shared<StillAlgorithm>());
  t.SetModels(detector, reid);
  ASSERT_EQ(t.Init(image, 0, {20, 20, 80, 200}, "person"), 0);
  ASSERT_EQ(t.detections().size(), 2u);

  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  using Row = std::vector<float>;
  const Row a{3, 0, 4}, b{0, -0.5f, 0}, c{2, 2, 2}, zero{0, 0, 0}, extra{5, 5, 0};
  // The rows above at unit length, by hand.
  const float r3 = 0.57735027f;
  const std::vector<Row> units = {{0.6f, 0, 0.8f}, {0, -1, 0}, {r3, r3, r3}};
  struct Case {
    const char* name;
    int status;
    std::vector<Row> rows;
    std::vector<int> unit;  // per proposal: index into `units`, or -1 for no feature
  };
  const Case cases[] = {
      {"one row per proposal", 0, {a, b, c}, {0, 1, 2}},
      {"a failure status with all its rows", 150, {a, b, c}, {0, 1, 2}},
      {"fewer rows", 0, {a, b}, {0, 1, -1}},
      {"fewer rows and a failure status", 7, {a}, {0, -1, -1}},
      {"no rows", 150, {}, {-1, -1, -1}},
      {"rows beyond the proposals", 0, {a, b, c, extra, extra, extra, extra, extra, extra}, {0, 1, 2}},
      {"a zero row", 0, {a, zero, c}, {0, -1, 2}},
      {"a row with a NaN", 0, {a, b, {nan, 1, 0}}, {0, 1, -1}},
      {"a row with an infinity", 0, {{0, inf, 0}, b, c}, {-1, 1, 2}},
  };
  const std::vector<cv::Rect_<int>> rounded = {{20, 20, 80, 200}, {300, 21, 80, 200}, {450, 20, 81, 200}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    cv::Mat rows;
    for (const Row& r : k.rows) rows.push_back(cv::Mat(r, true).reshape(1, 1));
    reid->rows = rows;
    reid->status = k.status;
    const std::vector<vxa::TrackDetectionFeat> proposals = t.UpdateFeature(image, {20.4, 19.6, 80, 200});
    ASSERT_EQ(proposals.size(), 3u);
    EXPECT_EQ(reid->seen, rounded);
    for (size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      const cv::Mat& f = proposals[i].feature;
      if (k.unit[i] < 0) {
        EXPECT_TRUE(f.empty()) << f;
        continue;
      }
      ASSERT_EQ(f.rows, 1);
      ASSERT_EQ(f.cols, 3);
      ASSERT_EQ(f.type(), CV_32F);
      const Row& want = units[static_cast<size_t>(k.unit[i])];
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(f.at<float>(0, j), want[static_cast<size_t>(j)], 1e-6) << j;
    }
  }
  // The frame's record is the one its first call stored.
  EXPECT_EQ(t.frame_history().size(), 1u);

  // Two rows for three proposals in a whole detection frame: the tracked
  // box becomes a positive sample and the first detection a negative; the
  // second, without a feature, is no sample.
  cv::Mat two;
  two.push_back(UnitRow({1, 0, 0}));
  two.push_back(UnitRow({0, 1, 0}));
  reid->rows = two;
  reid->status = 0;
  ASSERT_EQ(t.Init(image, 0, {20, 20, 80, 200}, "person"), 0);
  EXPECT_EQ(reid->asked, 3u);
  EXPECT_EQ(t.positive_count(), 1);
  EXPECT_EQ(t.negative_count(), 1);
  ASSERT_EQ(t.positive_crops().size(), 1u);
  ASSERT_EQ(t.negative_crops().size(), 1u);
  {
    const std::vector<vxa::TrackDetectionFeat>& recorded = t.frame_history().at(0).proposals;
    ASSERT_EQ(recorded.size(), 3u);
    EXPECT_EQ(recorded[0].sample_label, 1);
    EXPECT_EQ(recorded[1].sample_label, -1);
    EXPECT_EQ(recorded[2].sample_label, 0);
    EXPECT_TRUE(recorded[2].feature.empty());
  }

  // Three rows, the middle one zero: the tracked box and the second
  // detection become samples, the first detection nothing.
  cv::Mat three;
  three.push_back(UnitRow({1, 0, 0}));
  three.push_back(cv::Mat::zeros(1, 3, CV_32F));
  three.push_back(UnitRow({0, 1, 0}));
  reid->rows = three * 3.0;  // rows of any length are scaled to unit length
  ASSERT_EQ(t.Init(image, 0, {20, 20, 80, 200}, "person"), 0);
  ASSERT_EQ(t.positive_count(), 1);
  ASSERT_EQ(t.negative_count(), 1);
  const std::vector<vxa::TrackDetectionFeat> proposals = t.frame_history().at(0).proposals;
  ASSERT_EQ(proposals.size(), 3u);
  EXPECT_NEAR(cv::norm(proposals[0].feature), 1.0, 1e-6);
  EXPECT_TRUE(proposals[1].feature.empty());
  EXPECT_EQ(proposals[0].sample_label, 1);
  EXPECT_EQ(proposals[1].sample_label, 0);
  EXPECT_EQ(proposals[2].sample_label, -1);

  std::vector<UavPersonTracker::ProposalScore> scores;
  t.GetProposalScore(image, proposals, scores);
  ASSERT_EQ(scores.size(), 3u);
  EXPECT_FLOAT_EQ(scores[0].appearance, 1.0f);  // its own sample at distance 0, no negative near
  EXPECT_FLOAT_EQ(scores[1].appearance, 0.0f);
  EXPECT_FLOAT_EQ(scores[1].ratio, 1.0f);
  EXPECT_FLOAT_EQ(scores[2].appearance, -1.0f);
}

// The nearest-sample scores: with the nearest positive at 0.2 the ratio is
// the nearest negative's distance over 0.2, capped at 0.45.
TEST(UavPersonTracker, ProposalScores) {
  const cv::Mat image(300, 600, CV_8UC3, cv::Scalar(30, 60, 90));
  struct Case {
    const char* name;
    float pos_distance, neg_distance;
    float ratio;
  };
  const Case cases[] = {
      {"negative at 0.4", 0.2f, 0.4f, 2.0f},
      {"negative at 0.6", 0.2f, 0.6f, 2.25f},
      {"positive at 0", 0.0f, 0.6f, INFINITY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Unit rows at a known cosine distance from the query (1, 0).
    const auto at = [](float d) { return UnitRow({1 - d, std::sqrt(1 - (1 - d) * (1 - d))}); };
    auto reid = std::make_shared<FixedRowsReID>();
    auto detector = std::make_shared<dtrtest::ScriptedDetector>();
    detector->Push({trktest::Det(400, 20, 80, 200)});
    cv::Mat rows;
    rows.push_back(at(c.pos_distance));
    rows.push_back(at(c.neg_distance));
    reid->rows = rows;
    UavPersonTracker t(std::make_shared<StillAlgorithm>());
    t.SetModels(detector, reid);
    ASSERT_EQ(t.Init(image, 0, {20, 20, 80, 200}, "person"), 0);
    ASSERT_EQ(t.positive_count(), 1);
    ASSERT_EQ(t.negative_count(), 1);
    vxa::TrackDetectionFeat query({20, 20, 80, 200}, 0, -1);
    query.feature = UnitRow({1, 0});
    std::vector<UavPersonTracker::ProposalScore> scores;
    t.GetProposalScore(image, {query}, scores);
    ASSERT_EQ(scores.size(), 1u);
    const auto conf = [](double d) { return std::exp(-69.0 * std::pow(std::max(d - 0.05, 0.0), 2)); };
    EXPECT_NEAR(scores[0].appearance, conf(c.pos_distance) - conf(c.neg_distance), 1e-4);
    if (std::isinf(c.ratio)) {
      EXPECT_TRUE(std::isinf(scores[0].ratio));
    } else {
      EXPECT_NEAR(scores[0].ratio, c.ratio, 1e-3);
    }
  }
}

// A gallery about to reach its capacity keeps every second sample, oldest
// first; each crop is the sample's region resized as OpenCV resizes it.
TEST(UavPersonTracker, GalleriesAreThinnedAtCapacity) {
  cv::Mat image(300, 600, CV_8UC3);
  cv::randu(image, 0, 255);
  auto reid = std::make_shared<FixedRowsReID>();
  reid->rows = UnitRow({1, 0, 0});
  UavPersonTracker t(std::make_shared<StillAlgorithm>());
  t.SetModels(std::make_shared<dtrtest::ScriptedDetector>(), reid);
  ASSERT_EQ(t.Init(image, 0, {20, 20, 80, 200}, "person"), 0);
  ASSERT_EQ(t.positive_crops().size(), 1u);
  cv::Mat expected;
  cv::resize(image(cv::Rect(20, 20, 80, 200)), expected, cv::Size(100, 200), 0, 0, cv::INTER_LINEAR);
  EXPECT_EQ(cv::norm(t.positive_crops()[0], expected, cv::NORM_INF), 0.0);

  // Samples 1 to 70 with the sample number in the feature, so the kept
  // rows can be told apart.
  for (int k = 1; k <= 70; ++k) {
    vxa::TrackDetectionFeat p({static_cast<double>(k), 30, 80, 200}, 0, -1);
    p.feature = UnitRow({1, static_cast<float>(k), 0});
    t.UpdateSampleList(image, {p}, {0}, true);
  }
  ASSERT_EQ(t.positive_count(), 71);
  vxa::TrackDetectionFeat last({5, 5, 80, 200}, 0, -1);
  last.feature = UnitRow({1, 71, 0});
  t.UpdateSampleList(image, {last}, {0}, true);
  ASSERT_EQ(t.positive_count(), 37);
  ASSERT_EQ(t.positive_crops().size(), 37u);
  // Row j is the former row 2j: the even samples are still in the gallery
  // (a query equal to one is at distance 0 up to rounding, so the distance
  // ratio is beyond any bound), the odd ones are gone (the nearest is a
  // neighbour's row, 0.001 or more away for these six).
  for (int k = 0; k <= 5; ++k) {
    SCOPED_TRACE(k);
    vxa::TrackDetectionFeat query({20, 20, 80, 200}, 0, -1);
    query.feature = UnitRow({1, static_cast<float>(k), 0});
    std::vector<UavPersonTracker::ProposalScore> scores;
    t.GetProposalScore(image, {query}, scores);
    ASSERT_EQ(scores.size(), 1u);
    if (k % 2 == 0) {
      EXPECT_GT(std::abs(scores[0].ratio), 1e5f);
    } else {
      EXPECT_GT(scores[0].ratio, 1.0f);
      EXPECT_LT(scores[0].ratio, 1e3f);
    }
  }
  // Crop j is the former crop 2j: sample 2j's region.
  cv::resize(image(cv::Rect(20, 30, 80, 200)), expected, cv::Size(100, 200), 0, 0, cv::INTER_LINEAR);
  EXPECT_EQ(cv::norm(t.positive_crops()[10], expected, cv::NORM_INF), 0.0);
  // A box reaching out of the frame is clipped before its crop is taken.
  vxa::TrackDetectionFeat outside({560, 250, 80, 200}, 0, -1);
  outside.feature = UnitRow({0, 1, 0});
  t.UpdateSampleList(image, {outside}, {0}, false);
  ASSERT_EQ(t.negative_crops().size(), 1u);
  cv::resize(image(cv::Rect(560, 250, 40, 50)), expected, cv::Size(100, 200), 0, 0, cv::INTER_LINEAR);
  EXPECT_EQ(cv::norm(t.negative_crops()[0], expected, cv::NORM_INF), 0.0);
  // Sixty negatives and then twenty at once grow the gallery to eighty;
  // only the next addition halves it, to forty and the new one.
  for (int k = 1; k < 60; ++k) t.UpdateSampleList(image, {outside}, {0}, false);
  std::vector<vxa::TrackDetectionFeat> twenty(20, outside);
  std::vector<int> all(20);
  for (int k = 0; k < 20; ++k) all[static_cast<size_t>(k)] = k;
  t.UpdateSampleList(image, twenty, all, false);
  EXPECT_EQ(t.negative_count(), 80);
  EXPECT_EQ(t.negative_crops().size(), 80u);
  t.UpdateSampleList(image, {outside}, {0}, false);
  EXPECT_EQ(t.negative_count(), 41);
  EXPECT_EQ(t.negative_crops().size(), 41u);
}

// Proposal boxes reach the re-identification model rounded and as they
// are, also where they leave the frame: one a pixel inside and one wholly
// outside keep their places, and their rows are theirs.
TEST(UavPersonTracker, BoxesOutsideTheFrameAreAskedForAsTheyAre) {
  const cv::Mat image(300, 600, CV_8UC3, cv::Scalar(30, 60, 90));
  auto detector = std::make_shared<dtrtest::ScriptedDetector>();
  detector->Push({trktest::Det(640.6, 10.4, 50.4, 99.6), trktest::Det(100.4, 50.6, 40, 90)});
  auto reid = std::make_shared<FixedRowsReID>();
  reid->rows = UnitRow({1, 0, 0});
  UavPersonTracker t(std::make_shared<StillAlgorithm>());
  t.SetModels(detector, reid);
  ASSERT_EQ(t.Init(image, 0, {200, 50, 40, 90}, "person"), 0);
  cv::Mat rows;
  rows.push_back(UnitRow({0, 2, 0}));
  rows.push_back(UnitRow({0, 0, 3}));
  rows.push_back(UnitRow({4, 0, 0}));
  reid->rows = rows;
  const std::vector<vxa::TrackDetectionFeat> proposals = t.UpdateFeature(image, {-79.4, -199.4, 80, 200});
  ASSERT_EQ(proposals.size(), 3u);
  const std::vector<cv::Rect_<int>> asked = {{-79, -199, 80, 200}, {641, 10, 50, 100}, {100, 51, 40, 90}};
  EXPECT_EQ(reid->seen, asked);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_FALSE(proposals[static_cast<size_t>(i)].feature.empty());
    EXPECT_FLOAT_EQ(proposals[static_cast<size_t>(i)].feature.at<float>(0, (i + 1) % 3), 1.0f);
  }
}

// The numpy reference features of the generated re-identification network
// (64 x 128 input) for regions of `image`, one row per region.
std::vector<std::vector<double>> UavReferenceFeatures(const vxa_test::ScratchDir& dir, const cv::Mat& image,
                                                      const std::vector<cv::Rect>& regions) {
  std::ofstream(dir.file("image.u8"), std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data), static_cast<std::streamsize>(image.total() * 3));
  std::ostringstream list;
  for (size_t i = 0; i < regions.size(); ++i)
    list << (i ? "," : "") << "[" << regions[i].x << "," << regions[i].y << "," << regions[i].width << ","
         << regions[i].height << "]";
  std::ofstream(dir.file("args.json")) << "{\"rows\":" << image.rows << ",\"cols\":" << image.cols
                                       << ",\"w\":64,\"h\":128,\"regions1\":[" << list.str()
                                       << "],\"regions2\":[" << list.str() << "]}";
  const std::string cmd = VEYRA_PYTHON " '" + std::string(VEYRA_ROIREID_TEST_DIR) + "/roireid_oracle.py' features '" +
                          dir.path() + "'";
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream in(dir.file("features.f64"), std::ios::binary);
  std::vector<std::vector<double>> rows(regions.size(), std::vector<double>(512));
  for (auto& r : rows) in.read(reinterpret_cast<char*>(r.data()), static_cast<std::streamsize>(r.size() * 8));
  if (!in) return {};
  return rows;
}

// With the generated re-identification network on the model runtime. All
// boxes inside the frame: each proposal's feature is numpy's row for its
// own box, at unit length. A detection reaching past the frame's edge: the
// model refuses the call and answers zero rows, so no proposal of that
// frame has a feature and neither gallery takes a sample.
TEST(UavPersonTracker, FeaturesOfTheNetworkAndItsRefusalOfABoxPastTheEdge) {
  vxa_test::ScratchDir dir("vxa-uav-reid");
  ASSERT_FALSE(dir.path().empty());
  const std::string make = VEYRA_PYTHON " '" + std::string(VEYRA_ROIREID_TEST_DIR) + "/roireid_oracle.py' onnx '" +
                           dir.path() + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  auto reid = std::make_shared<vxa::RoiReIDContext>(
      vxa_test::SealedModel(dir.file("reid_small.onnx"), dir.file("reid_small.crv")),
      vxa::RoiReIDConfig(vxa::kRoiReIDTiny, ""), vxa::kAIEngineMNN);
  ASSERT_EQ(reid->IsOpen(), 0);

  cv::Mat image(300, 600, CV_8UC3);
  cv::randu(image, cv::Scalar::all(30), cv::Scalar::all(220));
  cv::GaussianBlur(image, image, cv::Size(0, 0), 4.0);
  cv::rectangle(image, cv::Rect(40, 40, 60, 160), cv::Scalar(200, 60, 30), -1);
  cv::rectangle(image, cv::Rect(300, 60, 70, 180), cv::Scalar(30, 60, 220), -1);
  cv::rectangle(image, cv::Rect(470, 50, 60, 150), cv::Scalar(40, 200, 90), -1);
  const std::vector<cv::Rect> inside = {{40, 40, 60, 160}, {300, 60, 70, 180}, {470, 50, 60, 150}};
  auto detector = std::make_shared<dtrtest::ScriptedDetector>();
  detector->Push({trktest::Det(300, 60, 70, 180), trktest::Det(470, 50, 60, 150)});
  detector->Push({trktest::Det(300, 60, 70, 180), trktest::Det(560, 50, 60, 150)});
  UavPersonTracker t(std::make_shared<StillAlgorithm>());
  t.SetModels(detector, reid);

  ASSERT_EQ(t.Init(image, 0, cv::Rect_<double>(inside[0]), "person"), 0);
  const std::vector<std::vector<double>> expected = UavReferenceFeatures(dir, image, inside);
  ASSERT_EQ(expected.size(), 3u);
  {
    const std::vector<vxa::TrackDetectionFeat>& proposals = t.frame_history().at(0).proposals;
    ASSERT_EQ(proposals.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      const cv::Mat& f = proposals[i].feature;
      ASSERT_EQ(f.cols, 512);
      ASSERT_EQ(f.type(), CV_32F);
      double norm = 0;
      for (double v : expected[i]) norm += v * v;
      norm = std::sqrt(norm);
      double worst = 0;
      for (int k = 0; k < 512; ++k)
        worst = std::max(worst, std::abs(f.at<float>(0, k) - expected[i][static_cast<size_t>(k)] / norm));
      EXPECT_LT(worst, 2e-3);
    }
  }
  EXPECT_EQ(t.positive_count(), 1);
  EXPECT_EQ(t.negative_count(), 2);

  ASSERT_EQ(t.Init(image, 0, cv::Rect_<double>(inside[0]), "person"), 0);
  ASSERT_EQ(t.detections().size(), 2u);
  cv::Mat refused;
  EXPECT_EQ(reid->GetRoiFeature(image, {inside[0], inside[1], {560, 50, 60, 150}}, &refused), vxa::kRoiReIDBadRegion);
  const std::vector<vxa::TrackDetectionFeat>& proposals = t.frame_history().at(0).proposals;
  ASSERT_EQ(proposals.size(), 3u);
  for (const vxa::TrackDetectionFeat& p : proposals) EXPECT_TRUE(p.feature.empty()) << p.feature;
  EXPECT_EQ(t.positive_count(), 0);
  EXPECT_EQ(t.negative_count(), 0);
  EXPECT_TRUE(t.positive_crops().empty());
}

// Every listed proposal goes into the gallery with its crop, in order; a
// row of another width than the gallery's is left out with its crop.
TEST(UavPersonTracker, SampleListsTakeEveryListedRowOfTheGalleryWidth) {
  cv::Mat image(300, 600, CV_8UC3);
  cv::randu(image, 0, 255);
  UavPersonTracker t(std::make_shared<StillAlgorithm>());
  std::vector<vxa::TrackDetectionFeat> proposals;
  const cv::Rect boxes[] = {{10, 10, 40, 90}, {200, 20, 50, 100}, {400, 30, 60, 120}, {300, 40, 30, 60}};
  for (int k = 0; k < 4; ++k) {
    proposals.emplace_back(cv::Rect_<double>(boxes[k]), 0, -1);
    proposals.back().feature = k == 1 ? UnitRow({1, 0, 0, 1}) : UnitRow({1, static_cast<float>(k), 0});
  }
  t.UpdateSampleList(image, proposals, {0, 2}, true);
  ASSERT_EQ(t.positive_count(), 2);
  ASSERT_EQ(t.positive_crops().size(), 2u);
  // The four-wide row 1 does not fit the three-wide gallery.
  t.UpdateSampleList(image, proposals, {1, 3}, true);
  ASSERT_EQ(t.positive_count(), 3);
  ASSERT_EQ(t.positive_crops().size(), 3u);
  const int taken[] = {0, 2, 3};
  for (int j = 0; j < 3; ++j) {
    SCOPED_TRACE(j);
    cv::Mat expected;
    cv::resize(image(boxes[taken[j]]), expected, cv::Size(100, 200), 0, 0, cv::INTER_LINEAR);
    EXPECT_EQ(cv::norm(t.positive_crops()[static_cast<size_t>(j)], expected, cv::NORM_INF), 0.0);
  }
  // Within one call the first row sets the width: 1 is taken, 0 is not.
  t.UpdateSampleList(image, proposals, {1, 0}, false);
  ASSERT_EQ(t.negative_count(), 1);
  ASSERT_EQ(t.negative_crops().size(), 1u);
  cv::Mat expected;
  cv::resize(image(boxes[1]), expected, cv::Size(100, 200), 0, 0, cv::INTER_LINEAR);
  EXPECT_EQ(cv::norm(t.negative_crops()[0], expected, cv::NORM_INF), 0.0);
  // A box past the frame's edge is cut to the frame; one wholly outside it
  // has no crop and gives no sample.
  proposals.emplace_back(cv::Rect_<double>(700, 10, 40, 90), 0, -1);
  proposals.back().feature = UnitRow({1, 0, 0, 2});
  proposals.emplace_back(cv::Rect_<double>(580, 250, 40, 90), 0, -1);
  proposals.back().feature = UnitRow({1, 0, 0, 3});
  t.UpdateSampleList(image, proposals, {4, 5}, false);
  ASSERT_EQ(t.negative_count(), 2);
  ASSERT_EQ(t.negative_crops().size(), 2u);
  cv::resize(image(cv::Rect(580, 250, 20, 50)), expected, cv::Size(100, 200), 0, 0, cv::INTER_LINEAR);
  EXPECT_EQ(cv::norm(t.negative_crops()[1], expected, cv::NORM_INF), 0.0);
}

// The debug pictures through the installed display, and the files written.
struct Shown {
  static std::vector<std::pair<std::string, cv::Mat>>& all() {
    static std::vector<std::pair<std::string, cv::Mat>> v;
    return v;
  }
  static void Display(const std::string& window, const cv::Mat& picture) { all().emplace_back(window, picture.clone()); }
};

class UavPersonDrawing : public ::testing::Test {
 protected:
  void SetUp() override {
    Shown::all().clear();
    vxa::PlaneTracker::SetDebugDisplay(&Shown::Display);
  }
  void TearDown() override { vxa::PlaneTracker::SetDebugDisplay(nullptr); }
};

cv::Mat Solid(int k) {
  return cv::Mat(200, 100, CV_8UC3, cv::Scalar(k * 3 % 256, 255 - k * 3 % 256, k < 72 ? 40 : 250));
}

// The debug switches are off in the system; a test turns them on.
class UavDebugSwitches : public UavPersonTracker {
 public:
  using UavPersonTracker::UavPersonTracker;
  void Debug(bool view, bool save, const std::string& dir) {
    debug_view_ = view;
    debug_save_ = save;
    debug_dir_ = dir;
  }
  void Galleries(const cv::Mat& pos, const cv::Mat& neg, const std::vector<cv::Mat>& pos_crops,
                 const std::vector<cv::Mat>& neg_crops) {
    pos_gallery_ = pos;
    neg_gallery_ = neg;
    pos_crops_ = pos_crops;
    neg_crops_ = neg_crops;
  }
};

// The scoring's drawings are shown while drawing is on; only with saving on
// are they also written, as NNNN_query.png and NNNN_sample.png of the frame
// count.
TEST_F(UavPersonDrawing, ScoringDrawingsAreWrittenOnlyWhileSaving) {
  vxa_test::ScratchDir dir("vxa-uavperson");
  const cv::Mat image(300, 600, CV_8UC3, cv::Scalar(30, 60, 90));
  auto reid = std::make_shared<FixedRowsReID>();
  reid->rows = UnitRow({1, 0, 0});
  UavDebugSwitches t(std::make_shared<StillAlgorithm>());
  t.SetModels(std::make_shared<dtrtest::ScriptedDetector>(), reid);
  ASSERT_EQ(t.Init(image, 0, {20, 20, 80, 200}, "person"), 0);
  vxa::TrackDetectionFeat query({20, 20, 80, 200}, 0, -1);
  query.feature = UnitRow({1, 0, 0});
  const std::string q = dir.path() + cv::format("/%04d_query.png", t.frame_count());
  const std::string g = dir.path() + cv::format("/%04d_sample.png", t.frame_count());
  struct Case {
    bool save;
    bool written;
  };
  for (const Case c : {Case{false, false}, Case{true, true}}) {
    SCOPED_TRACE(c.save ? "saving" : "showing only");
    Shown::all().clear();
    t.Debug(true, c.save, dir.path());
    std::vector<UavPersonTracker::ProposalScore> scores;
    t.GetProposalScore(image, {query}, scores);
    ASSERT_EQ(scores.size(), 1u);
    EXPECT_EQ(Shown::all().size(), 2u);
    EXPECT_EQ(std::filesystem::exists(q), c.written);
    EXPECT_EQ(std::filesystem::exists(g), c.written);
    if (c.written) EXPECT_FALSE(cv::imread(q).empty());
  }
}

// The query drawing of a scoring pass carries the positive and the negative
// confidence of each proposal, each the sum of exp(-69 (d - 0.05)^2) over
// its gallery's nearest distances d = 1 - cosine: the same row drawn from
// those values.
TEST_F(UavPersonDrawing, TheScoringsQueryDrawingShowsBothConfidences) {
  const cv::Mat image(300, 600, CV_8UC3, cv::Scalar(30, 60, 90));
  UavDebugSwitches t(std::make_shared<StillAlgorithm>());
  const cv::Mat q = UnitRow({1, 0, 0});
  cv::Mat pos, neg;
  cv::vconcat(UnitRow({1, 0, 0}), UnitRow({1, 1, 0}), pos);
  neg = UnitRow({0.85f, std::sqrt(1 - 0.85f * 0.85f), 0});
  t.Galleries(pos, neg, {Solid(1), Solid(2)}, {Solid(3)});
  t.Debug(true, false, "");
  vxa::TrackDetectionFeat query({20, 20, 80, 200}, 0, -1);
  query.feature = q;
  std::vector<UavPersonTracker::ProposalScore> scores;
  t.GetProposalScore(image, {query}, scores);
  ASSERT_EQ(Shown::all().size(), 2u);
  ASSERT_EQ(Shown::all()[0].first, "visualization of pos vs neg queries");
  const cv::Mat got = Shown::all()[0].second;

  const auto distance = [&](const cv::Mat& row) { return 1.0f - static_cast<float>(q.dot(row)); };
  const auto conf = [](float d) {
    const double x = std::max(static_cast<double>(d) - 0.05, 0.0);
    return std::exp(-69.0f * static_cast<float>(x * x));
  };
  const float d0 = distance(pos.row(0)), d1 = distance(pos.row(1)), dn = distance(neg);
  const float pos_conf = conf(d0) + conf(d1), neg_conf = conf(dn);
  ASSERT_GT(neg_conf, 0.4f);
  Shown::all().clear();
  t.VizPosNegQuery(image, {query.detection.box}, {Solid(1), Solid(2)}, {Solid(3)}, {{{d0, 0}, {d1, 1}}}, {{{dn, 0}}},
                   {{pos_conf}, {neg_conf}}, "");
  ASSERT_EQ(Shown::all().size(), 1u);
  const cv::Mat want = Shown::all()[0].second;
  ASSERT_EQ(got.size(), want.size());
  EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0.0);
}

// A query row of another width than the galleries' scores as one without a
// feature: {0, 1}.
TEST_F(UavPersonDrawing, AQueryRowOfAnotherWidthScoresAsWithoutAFeature) {
  const cv::Mat image(300, 600, CV_8UC3, cv::Scalar(30, 60, 90));
  UavDebugSwitches t(std::make_shared<StillAlgorithm>());
  t.Galleries(UnitRow({1, 0, 0}), UnitRow({0, 1, 0}), {Solid(1)}, {Solid(3)});
  vxa::TrackDetectionFeat query({20, 20, 80, 200}, 0, -1);
  query.feature = UnitRow({1, 0, 0, 0});
  std::vector<UavPersonTracker::ProposalScore> scores;
  t.GetProposalScore(image, {query}, scores);
  ASSERT_EQ(scores.size(), 1u);
  EXPECT_EQ(scores[0].appearance, 0.0f);
  EXPECT_EQ(scores[0].ratio, 1.0f);
}

// The replayed tracks over the darkened frame, against the same picture
// drawn here with OpenCV from the rule: every box of track k in colour
// 2k + 4, a line between the centres of consecutive boxes in 2k + 5, no
// line after a track's last box.
TEST_F(UavPersonDrawing, ReplayedTracksOverTheDarkenedFrame) {
  cv::Mat image(240, 320, CV_8UC3);
  cv::randu(image, 0, 255);
  const auto track = [](std::vector<cv::Rect_<double>> boxes) {
    auto t = std::make_shared<vxa::mot_impl::TrackSeqV2>(1, 0, trktest::Det(0, 0, 10, 10), cv::Size(320, 240), 10.0, -1);
    t->boxes_.clear();
    for (size_t i = 0; i < boxes.size(); ++i) t->boxes_.push_back({static_cast<int32_t>(i), boxes[i]});
    return t;
  };
  const std::vector<std::vector<cv::Rect_<double>>> histories{
      {{20.4, 30, 40, 80}, {60, 40.6, 40, 80}, {120, 50, 41, 79}}, {{200, 100, 30, 60}, {240, 130, 30, 60}}};
  std::vector<std::shared_ptr<vxa::mot_impl::TrackSeqV2>> tracks;
  for (const auto& h : histories) tracks.push_back(track(h));
  UavPersonTracker t(nullptr);
  t.VizMOT(image, tracks);
  ASSERT_EQ(Shown::all().size(), 1u);
  EXPECT_EQ(Shown::all()[0].first, "test");

  std::vector<cv::Mat> planes;
  cv::split(image, planes);
  for (cv::Mat& p : planes) p.convertTo(p, CV_8U, 0.5);
  planes[0] += 30;
  cv::Mat expected;
  cv::merge(planes, expected);
  for (size_t k = 0; k < histories.size(); ++k) {
    const auto& h = histories[k];
    const int id = static_cast<int>(k);
    for (size_t j = 0; j < h.size(); ++j) {
      const cv::Rect r(static_cast<int>(std::lround(h[j].x)), static_cast<int>(std::lround(h[j].y)),
                       static_cast<int>(std::lround(h[j].width)), static_cast<int>(std::lround(h[j].height)));
      cv::rectangle(expected, r, vxa::GetVisualzColor(2 * id + 4), 2, cv::LINE_8);
      if (j + 1 < h.size()) {
        const auto centre = [](const cv::Rect_<double>& b) {
          return cv::Point(static_cast<int>(b.x + b.width / 2), static_cast<int>(b.y + b.height / 2));
        };
        cv::line(expected, centre(h[j]), centre(h[j + 1]), vxa::GetVisualzColor(2 * id + 5), 2, cv::LINE_8);
      }
    }
  }
  EXPECT_EQ(cv::norm(Shown::all()[0].second, expected, cv::NORM_INF), 0.0);
}

TEST_F(UavPersonDrawing, GalleryShowsThreeRowsUpToItsCapacity) {
  vxa_test::ScratchDir dir("vxa-uavperson");
  std::vector<cv::Mat> positives, negatives;
  for (int k = 0; k < 80; ++k) positives.push_back(Solid(k));
  negatives.push_back(Solid(5));
  UavPersonTracker t(nullptr);
  const auto here = [] {
    return std::distance(std::filesystem::directory_iterator("."), std::filesystem::directory_iterator());
  };
  const auto files = here();
  t.VizGallery(positives, negatives, "");
  ASSERT_EQ(Shown::all().size(), 1u);
  EXPECT_EQ(Shown::all()[0].first, "samples");
  EXPECT_EQ(here(), files);  // shown, nothing written
  const cv::Mat shown = Shown::all()[0].second;
  // Cells of 106 x 220, 24 to a row, three rows per gallery, at 0.6.
  ASSERT_EQ(shown.cols, static_cast<int>(std::lround(24 * 106 * 0.6)));
  ASSERT_EQ(shown.rows, static_cast<int>(std::lround(6 * 220 * 0.6)));
  cv::Mat full;
  cv::resize(shown, full, cv::Size(24 * 106, 6 * 220), 0, 0, cv::INTER_NEAREST);
  for (int k = 0; k < 72; ++k) {
    const cv::Point centre((k % 24) * 106 + 53, (k / 24) * 220 + 110);
    const cv::Vec3b got = full.at<cv::Vec3b>(centre);
    const cv::Scalar want = Solid(k).at<cv::Vec3b>(0, 0);
    EXPECT_NEAR(got[0], want[0], 2) << k;
    EXPECT_NEAR(got[2], want[2], 2) << k;
  }
  // Crops 72 to 79 (the only ones with a red channel of 250) are not shown.
  std::vector<cv::Mat> ch;
  cv::split(shown, ch);
  double red = 0;
  cv::minMaxLoc(ch[2](cv::Rect(0, 0, shown.cols, shown.rows / 2)), nullptr, &red);
  EXPECT_LT(red, 200);
  // The negative gallery's first cell, then grey cells.
  EXPECT_NEAR(full.at<cv::Vec3b>(3 * 220 + 110, 53)[0], Solid(5).at<cv::Vec3b>(0, 0)[0], 2);
  EXPECT_EQ(full.at<cv::Vec3b>(3 * 220 + 110, 106 + 53), cv::Vec3b(128, 128, 128));

  const std::string file = dir.path() + "/0005_sample.png";
  t.VizGallery(positives, negatives, file);
  const cv::Mat written = cv::imread(file);
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(cv::norm(written, Shown::all().back().second, cv::NORM_INF), 0.0);
}

TEST_F(UavPersonDrawing, QueryRowsShowGreyTilesForMissingMatches) {
  vxa_test::ScratchDir dir("vxa-uavperson");
  const cv::Mat image(300, 600, CV_8UC3, cv::Scalar(10, 200, 30));
  const std::vector<cv::Mat> positives{Solid(1), Solid(2)}, negatives{Solid(3)};
  const std::vector<UavPersonTracker::Neighbours> pos{{{0.1f, 1}, {0.25f, 0}}}, neg{{{0.4f, 0}}};
  const std::vector<std::vector<float>> sums{{1.5f}, {0.2f}};
  UavPersonTracker t(nullptr);
  const std::string file = dir.path() + "/0010_query.png";
  t.VizPosNegQuery(image, {{20, 20, 80, 200}}, positives, negatives, pos, neg, sums, file);
  ASSERT_EQ(Shown::all().size(), 1u);
  EXPECT_EQ(Shown::all()[0].first, "visualization of pos vs neg queries");
  const cv::Mat shown = Shown::all()[0].second;
  // Query, five positive tiles and a panel, five negative tiles and a
  // panel, and the summary: 14 tiles of 110 x 235.
  ASSERT_EQ(shown.cols, 14 * 110);
  ASSERT_EQ(shown.rows, 235);
  const auto tile = [&](int k) { return shown(cv::Rect(k * 110, 0, 110, 235)); };
  // The query tile shows the frame's region; the first match shows crop 1.
  EXPECT_EQ(tile(0).at<cv::Vec3b>(100, 55), cv::Vec3b(10, 200, 30));
  EXPECT_EQ(tile(1).at<cv::Vec3b>(100, 55), Solid(2).at<cv::Vec3b>(0, 0));
  EXPECT_EQ(tile(2).at<cv::Vec3b>(100, 55), Solid(1).at<cv::Vec3b>(0, 0));
  // Matches 3 to 5 of the positives and 2 to 5 of the negatives are plain grey.
  for (int k : {3, 4, 5, 8, 9, 10, 11}) {
    cv::Mat diff;
    cv::absdiff(tile(k), cv::Scalar(128, 128, 128), diff);
    EXPECT_EQ(cv::countNonZero(diff.reshape(1)), 0) << "tile " << k;
  }
  EXPECT_EQ(tile(7).at<cv::Vec3b>(100, 55), Solid(3).at<cv::Vec3b>(0, 0));
  const cv::Mat written = cv::imread(file);
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(cv::norm(written, shown, cv::NORM_INF), 0.0);

  // A query box wholly outside the frame has nothing to show: its row is
  // left out, the next query's row is drawn.
  Shown::all().clear();
  const std::vector<UavPersonTracker::Neighbours> pos2{{}, pos[0]}, neg2{{}, neg[0]};
  t.VizPosNegQuery(image, {{700, 20, 80, 200}, {20, 20, 80, 200}}, positives, negatives, pos2, neg2,
                   {{0.0f, 1.5f}, {0.0f, 0.2f}}, "");
  ASSERT_EQ(Shown::all().size(), 1u);
  EXPECT_EQ(Shown::all()[0].second.size(), shown.size());
  EXPECT_EQ(cv::norm(Shown::all()[0].second, shown, cv::NORM_INF), 0.0);
}

TEST(UavPersonTracker, KeepsThePersonAcrossCrossingsWithAPanningCamera) {
  const std::string path = veyra_models_test::ModelsFolder() + "/bc1f83c5.mnn";
  ASSERT_TRUE(dtrtest::Exists(path)) << "no installed person network in " << veyra_models_test::ModelsFolder();
  const uavscene::PanScene& scene = uavscene::Scene();
  ASSERT_EQ(scene.s.frames.size(), 150u);
  vxa::mmdet::MMDetectionConfig config(vxa::mmdet::kMMDetTaskPerson, vxa::mmdet::kRatio1x1, "bc1f83c5");
  config.detection_params.score_threshold = 0.3f;
  auto detector = std::make_shared<vxa::mmdet::MMDetectionContext>(path, config, vxa::kAIEngineMNN, false);
  ASSERT_EQ(detector->IsOpen(), 0);
  UavPersonTracker tracker(std::make_shared<vxt_zede::PersonTrackerLite>());
  tracker.SetModels(detector, std::make_shared<tvktest::HistogramReID>());
  ASSERT_EQ(tracker.Init(scene.s.frames[0], 0, scene.s.truth[0], "person"), 0);
  std::vector<cv::Rect_<double>> ours{tracker.GetTargetPosition()};
  int lost = 0;
  size_t most_history = 0;
  for (size_t f = 1; f < scene.s.frames.size(); ++f) {
    const int r = tracker.Update(scene.s.frames[f], static_cast<long long>(f) * 33, {});
    EXPECT_NE(r, 1);
    lost += r == 2;
    ours.push_back(tracker.GetTargetPosition());
    most_history = std::max(most_history, tracker.frame_history().size());
    EXPECT_LE(tracker.positive_crops().size(), 72u + 30u);
    EXPECT_EQ(static_cast<size_t>(tracker.positive_count()), tracker.positive_crops().size());
  }
  EXPECT_EQ(lost, 0);
  EXPECT_LT(most_history, 30u);  // fewer than the run's 30 check frames: pruned to what the replay reads
  const std::vector<cv::Rect_<double>>& csrt = uavscene::CsrtRun();
  const std::vector<double> scores = madeseq::OtbScores(scene.s, {ours, csrt});
  ASSERT_EQ(scores.size(), 4u);
  madeseq::Report("uav_person_pan", scores);
  const int ours_switches = uavscene::IdentitySwitches(scene, ours);
  const int csrt_switches = uavscene::IdentitySwitches(scene, csrt);
  std::printf("uav_person_pan identity switches: ours %d, CSRT %d\n", ours_switches, csrt_switches);
  EXPECT_EQ(ours_switches, 0);
  EXPECT_GT(scores[0], 0.5);  // success AUC
}

}  // namespace
