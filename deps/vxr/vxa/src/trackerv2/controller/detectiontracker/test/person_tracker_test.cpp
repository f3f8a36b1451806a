#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "config_file_support.h"
#include "detection_tracker_test_support.h"
#include "generated_models_env.h"
#include "llog/log_capture.h"
#include "scoped_log_level.h"
#include "trackerv2/controller/detectiontracker/person_tracker.h"

namespace {

using dtrtest::Det;
using vxa::PersonTrackerv2;

// The re-identification network the tracker opens itself: the re-id
// module's generated test network (fixed weights, 128 x 64 input), whose
// features and distances that module checks against numpy and scipy.
std::string& PersonReidDir() {
  static std::string dir;
  return dir;
}

const auto* const kPersonReidEnv = testing::AddGlobalTestEnvironment(
    new vxa_test::GeneratedModelsEnvironment(PersonReidDir(), "vxa_person_reid_", VEYRA_ROIREID_ORACLE, "onnx"));

std::string PersonConfig(const std::string& detector, const std::string& reid, const std::string& task,
                         const std::string& tries, const std::string& interval) {
  return "{\"DetectPersonTracker\": {\"model_path\": {\"detector_model\": " + detector +
         ", \"detector_engine\": 1, \"roi_reid\": " + reid + ", \"roi_reid_engine\": 1, \"roi_reid_task_type\": " +
         task + "}, \"param\": {\"max_unknown_try_num\": " + tries + ", \"detect_interval\": " + interval + "}}}";
}

TEST(PersonTrackerConfig, ReadsEveryKeyAndRefusesUnsafeFiles) {
  // The folder itself, without its closing slash, is the model folder.
  const cfgtest::ConfigFile config;
  const std::string models = config.path() + "/";
  {
    PersonTrackerv2 tracker(nullptr);
    ASSERT_EQ(config.Read(tracker, PersonConfig("\"yolov3/a3f0c7d2.mnn\"", "\"reid.mnn\"", "\"full\"", "5", "true"),
                          models),
              0);
    EXPECT_EQ(tracker.detector_model(), models + "yolov3/a3f0c7d2.mnn");
    EXPECT_EQ(tracker.roi_reid_model(), models + "reid.mnn");
    EXPECT_EQ(tracker.roi_reid_task_type(), "full");
    EXPECT_EQ(tracker.max_unknown_try_num(), 5);
    EXPECT_EQ(tracker.detect_interval(), 1);
  }
  struct Case {
    const char* what;
    std::string text;
  };
  const std::vector<Case> refused = {
      {"interval as text", PersonConfig("\"y.mnn\"", "\"r.mnn\"", "\"tiny\"", "4", "\"6\"")},
      {"interval missing", "{\"DetectPersonTracker\": {\"model_path\": {\"detector_model\": \"y.mnn\", "
                           "\"detector_engine\": 1, \"roi_reid\": \"r.mnn\", \"roi_reid_engine\": 1, "
                           "\"roi_reid_task_type\": \"tiny\"}, \"param\": {\"max_unknown_try_num\": 9}}}"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    PersonTrackerv2 tracker(nullptr);
    EXPECT_EQ(config.Read(tracker, c.text, models), 1);
  }
  {
    // Model names follow the folder as they are written.
    PersonTrackerv2 tracker(nullptr);
    ASSERT_EQ(config.Read(tracker, PersonConfig("\"../y.mnn\"", "\"/tmp/r.mnn\"", "\"tiny\"", "4", "6"), models), 0);
    EXPECT_EQ(tracker.detector_model(), models + "../y.mnn");
    EXPECT_EQ(tracker.roi_reid_model(), models + "/tmp/r.mnn");
  }
  // Keys before the missing one are applied.
  PersonTrackerv2 tracker(nullptr);
  EXPECT_EQ(config.Read(tracker, refused.back().text, models), 1);
  EXPECT_EQ(tracker.max_unknown_try_num(), 9);
  // A task name the tracker does not know is read as written and every key
  // after it applied; the start refuses it before opening any model.
  PersonTrackerv2 unknown(nullptr);
  ASSERT_EQ(config.Read(unknown, PersonConfig("\"y.mnn\"", "\"r.mnn\"", "\"huge\"", "4", "6"), models), 0);
  EXPECT_EQ(unknown.roi_reid_task_type(), "huge");
  EXPECT_EQ(unknown.max_unknown_try_num(), 4);
  EXPECT_EQ(unknown.detect_interval(), 6);
  unknown.SetModels(std::make_shared<dtrtest::ScriptedDetector>(), nullptr);
  const cv::Mat image(100, 100, CV_8UC3, cv::Scalar::all(0));
  EXPECT_EQ(unknown.Init(image, 0, {10, 10, 30, 30}, "person"), 1);
}

// A damaged file is refused with one error line: the reader's wording and
// the JSON library's own text for the same document and the same checked
// lookup. The keys before the failing one hold the file's values, the
// others what the tracker had.
TEST(PersonTrackerConfig, DamagedFilesAreLoggedWithTheLibrarysTextAndKeepTheKeysBefore) {
  const cfgtest::ConfigFile config;
  const std::string models = config.path() + "/";
  const std::string whole = PersonConfig("\"y.mnn\"", "\"r.mnn\"", "\"tiny\"", "5", "3");
  const auto with = [&whole](const std::string& from, const std::string& to) {
    return cfgtest::Replaced(whole, from, to);
  };
  const std::string not_json = whole.substr(0, 80);
  const std::string other_tracker = with("\"DetectPersonTracker\"", "\"PersonTracker\"");
  const std::string engine_text = with("\"detector_engine\": 1", "\"detector_engine\": \"1\"");
  const std::string reid_number = with("\"roi_reid\": \"r.mnn\"", "\"roi_reid\": 5");
  const std::string no_reid_engine = with(", \"roi_reid_engine\": 1", "");
  const std::string task_number = with("\"tiny\"", "0");
  const std::string tries_text = with("\"max_unknown_try_num\": 5", "\"max_unknown_try_num\": \"5\"");
  const std::string no_param = with(", \"param\": {\"max_unknown_try_num\": 5, \"detect_interval\": 3}", "");
  const std::string no_interval = with(", \"detect_interval\": 3", "");
  const std::string root = "DetectPersonTracker";
  const cfgtest::DamagedFile cases[] = {
      {"not JSON", not_json, 0, cfgtest::LibraryRefusal<int>(not_json, {})},
      {"no tracker object", other_tracker, 0,
       cfgtest::LibraryRefusal<std::string>(other_tracker, {root, "model_path", "detector_model"})},
      {"detector engine as text", engine_text, 1,
       cfgtest::LibraryRefusal<int>(engine_text, {root, "model_path", "detector_engine"})},
      {"re-id model a number", reid_number, 2,
       cfgtest::LibraryRefusal<std::string>(reid_number, {root, "model_path", "roi_reid"})},
      {"re-id engine missing", no_reid_engine, 3,
       cfgtest::LibraryRefusal<int>(no_reid_engine, {root, "model_path", "roi_reid_engine"})},
      {"task type a number", task_number, 4,
       cfgtest::LibraryRefusal<std::string>(task_number, {root, "model_path", "roi_reid_task_type"})},
      {"retry budget as text", tries_text, 5,
       cfgtest::LibraryRefusal<int>(tries_text, {root, "param", "max_unknown_try_num"})},
      {"no param section", no_param, 5,
       cfgtest::LibraryRefusal<int>(no_param, {root, "param", "max_unknown_try_num"})},
      {"interval missing", no_interval, 6,
       cfgtest::LibraryRefusal<int>(no_interval, {root, "param", "detect_interval"})},
  };
  for (const cfgtest::DamagedFile& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.why.empty());
    PersonTrackerv2 tracker(nullptr);
    vxa::DetectPersonTrackerConfig before;
    before.detector_model = "/was/y.mnn";
    before.detector_engine = 7;
    before.roi_reid = "/was/r.mnn";
    before.roi_reid_engine = 8;
    before.roi_reid_task_type = "was";
    before.max_unknown_try_num = 11;
    before.detect_interval = 12;
    ASSERT_EQ(tracker.SetParameterFromObject(before), 0);
    crv::testing::LogCapture log;
    cfgtest::ExpectRefusedOnce(config.Read(tracker, c.text, models), log, c.why);
    EXPECT_EQ(tracker.detector_model(), c.kept > 0 ? models + "y.mnn" : "/was/y.mnn");
    EXPECT_EQ(tracker.detector_engine(), c.kept > 1 ? 1 : 7);
    EXPECT_EQ(tracker.roi_reid_model(), c.kept > 2 ? models + "r.mnn" : "/was/r.mnn");
    EXPECT_EQ(tracker.roi_reid_engine(), c.kept > 3 ? 1 : 8);
    EXPECT_EQ(tracker.roi_reid_task_type(), c.kept > 4 ? "tiny" : "was");
    EXPECT_EQ(tracker.max_unknown_try_num(), c.kept > 5 ? 5 : 11);
    EXPECT_EQ(tracker.detect_interval(), 12);
  }
}

// The retry budget is only compared with a count and the interval is only
// kept: any number is taken, a fraction cut toward zero.
TEST(PersonTrackerConfig, TakesTheRetryBudgetAndTheIntervalAsWritten) {
  const cfgtest::ConfigFile config;
  for (const cfgtest::WrittenNumber& c : cfgtest::kTakenAsWritten) {
    SCOPED_TRACE(c.text);
    PersonTrackerv2 tracker(nullptr);
    ASSERT_EQ(config.Read(tracker, PersonConfig("\"y.mnn\"", "\"r.mnn\"", "\"tiny\"", c.text, c.text)), 0);
    EXPECT_EQ(tracker.max_unknown_try_num(), c.value);
    EXPECT_EQ(tracker.detect_interval(), c.value);
  }
}

// Engine numbers are plain integers in the file: any whole number is read
// and kept, and only the start refuses one that stands for no engine,
// before it opens a model.
TEST(PersonTrackerConfig, ReadsEngineNumbersAsWrittenAndTheStartRefusesUnknownOnes) {
  const cfgtest::ConfigFile config;
  const auto with_engines = [](const std::string& detector, const std::string& reid) {
    return "{\"DetectPersonTracker\": {\"model_path\": {\"detector_model\": \"y.mnn\", \"detector_engine\": " +
           detector + ", \"roi_reid\": \"r.mnn\", \"roi_reid_engine\": " + reid +
           ", \"roi_reid_task_type\": \"tiny\"}, \"param\": {\"max_unknown_try_num\": 4, \"detect_interval\": 6}}}";
  };
  struct Case {
    const char* text;
    int value;
    bool known;
  };
  const std::vector<Case> cases = {
      {"-1", -1, false}, {"4", 4, false}, {"9", 9, false}, {"-2147483648", std::numeric_limits<int>::min(), false},
      {"3.7", 3, true},  {"true", 1, true}, {"0", 0, true},
  };
  const cv::Mat image(100, 100, CV_8UC3, cv::Scalar::all(0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The number in the detector's key, with a known one for the re-id model.
    PersonTrackerv2 detector_side(nullptr);
    ASSERT_EQ(config.Read(detector_side, with_engines(c.text, "1")), 0);
    EXPECT_EQ(detector_side.detector_engine(), c.value);
    EXPECT_EQ(detector_side.roi_reid_engine(), 1);
    EXPECT_EQ(detector_side.detect_interval(), 6);  // the keys after it are read too
    if (!c.known) EXPECT_EQ(detector_side.Init(image, 0, {10, 10, 30, 30}, "person"), 1);
    // The number in the re-id model's key.
    PersonTrackerv2 reid_side(nullptr);
    ASSERT_EQ(config.Read(reid_side, with_engines("1", c.text)), 0);
    EXPECT_EQ(reid_side.roi_reid_engine(), c.value);
    EXPECT_EQ(reid_side.detect_interval(), 6);
    if (!c.known) {
      reid_side.SetModels(std::make_shared<dtrtest::ScriptedDetector>(), nullptr);
      EXPECT_EQ(reid_side.Init(image, 0, {10, 10, 30, 30}, "person"), 1);
      EXPECT_TRUE(reid_side.search_area().empty());
    }
  }
}

// A configuration object of the tracker's own class is copied whole; one of
// another class is refused, and engine numbers or task names outside the
// shared tables make Init fail rather than open anything.
TEST(PersonTrackerConfig, FromObject) {
  vxa::DetectPersonTrackerConfig config;
  config.detector_model = "/nowhere/y.mnn";
  config.roi_reid = "/nowhere/r.mnn";
  config.roi_reid_task_type = "full";
  config.max_unknown_try_num = 7;
  config.detect_interval = 3;
  config.detector_engine = 9;
  config.roi_reid_engine = 0;
  PersonTrackerv2 tracker(nullptr);
  ASSERT_EQ(tracker.SetParameterFromObject(config), 0);
  EXPECT_EQ(tracker.detector_model(), "/nowhere/y.mnn");
  EXPECT_EQ(tracker.roi_reid_model(), "/nowhere/r.mnn");
  EXPECT_EQ(tracker.roi_reid_task_type(), "full");
  EXPECT_EQ(tracker.max_unknown_try_num(), 7);
  EXPECT_EQ(tracker.detect_interval(), 3);
  EXPECT_EQ(tracker.detector_engine(), 9);
  EXPECT_EQ(tracker.roi_reid_engine(), 0);
  const cv::Mat image(100, 100, CV_8UC3, cv::Scalar::all(0));
  EXPECT_EQ(tracker.Init(image, 0, {10, 10, 30, 30}, "person"), 1);
  tracker.SetModels(std::make_shared<dtrtest::ScriptedDetector>(), nullptr);
  config.roi_reid_task_type = "huge";
  ASSERT_EQ(tracker.SetParameterFromObject(config), 0);
  EXPECT_EQ(tracker.Init(image, 0, {10, 10, 30, 30}, "person"), 1);
  vxa::LongTermLightTrackerConfig other(1);
  EXPECT_EQ(tracker.SetParameterFromObject(other), 1);
}

TEST(PersonTrackerSearchArea, ThreeTimesTheBoxInsideTheFrame) {
  struct Case {
    cv::Rect_<double> box;
    cv::Rect want;
  };
  const std::vector<Case> cases = {
      {{100, 100, 50, 80}, {50, 20, 150, 240}},
      {{600, 100, 40, 80}, {560, 20, 79, 240}},  // right edge: column 639 stays out
      {{0, 0, 20, 20}, {0, 0, 40, 40}},
      {{10.4, 10.6, 10.9, 10.9}, {0, 0, 32, 32}},
      {{100, 400, 50, 80}, {50, 320, 150, 159}},  // bottom edge: row 479 stays out
      // Centred beyond the bottom-right corner: the corners cross, and the
      // area spans from the last column and row outward.
      {{700, 540, 20, 20}, {639, 479, 41, 41}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    EXPECT_EQ(PersonTrackerv2::GetBoxSearchArea(c.box, cv::Size(640, 480)), c.want);
  }
}

class PersonTrackerRun : public ::testing::Test {
 protected:
  void SetUp() override {
    detector = std::make_shared<dtrtest::ScriptedDetector>();
    reid = std::make_shared<dtrtest::ScriptedReID>();
    tracker.SetModels(detector, reid);
  }
  cv::Mat image{480, 640, CV_8UC3, cv::Scalar(90, 60, 30)};
  std::shared_ptr<dtrtest::ScriptedDetector> detector;
  std::shared_ptr<dtrtest::ScriptedReID> reid;
  PersonTrackerv2 tracker{nullptr};
};

TEST_F(PersonTrackerRun, InitRefusals) {
  EXPECT_EQ(tracker.Init(cv::Mat(), 0, {10, 10, 50, 50}, "person"), 1);
  EXPECT_EQ(tracker.Init(cv::Mat(480, 0, CV_8UC3), 0, {10, 10, 50, 50}, "person"), 1);
  EXPECT_EQ(tracker.Init(cv::Mat(0, 640, CV_8UC3), 0, {10, 10, 50, 50}, "person"), 1);
  EXPECT_EQ(tracker.Init(image, 0, {10, 10, 5, 5}, "person"), 1);
  EXPECT_EQ(tracker.Init(image, 0, {10, 10, 50, 50}, "dog"), 1);
  EXPECT_EQ(tracker.Init(image, 0, {10, 10, 5, 6}, "person"), 0);
  // One column or one row is a frame.
  EXPECT_EQ(tracker.Init(cv::Mat(100, 1, CV_8UC3, cv::Scalar::all(9)), 0, {0, 0, 1, 20}, "person"), 0);
  EXPECT_EQ(tracker.Init(cv::Mat(1, 100, CV_8UC3, cv::Scalar::all(9)), 0, {0, 0, 20, 1}, "person"), 0);
}

// Pixels outside the search area reach the detector black; labels other
// than the target's and scores of 0.2 or less are dropped.
TEST_F(PersonTrackerRun, DetectsOnlyInsideTheSearchArea) {
  ASSERT_EQ(tracker.Init(image, 0, {100, 100, 50, 80}, "person"), 0);
  detector->Push({Det(100, 100, 50, 80, 0, "person", 0.19f), Det(100, 100, 50, 80, 0, "person", 0.2f),
                  Det(100, 100, 50, 80, 2, "dog", 0.9f)});
  const auto kept = tracker.Detect(image);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].score, 0.2f);
  const cv::Mat& seen = detector->last_input;
  EXPECT_EQ(seen.at<cv::Vec3b>(20, 50), cv::Vec3b(90, 60, 30));
  EXPECT_EQ(seen.at<cv::Vec3b>(259, 199), cv::Vec3b(90, 60, 30));
  EXPECT_EQ(seen.at<cv::Vec3b>(19, 50), cv::Vec3b(0, 0, 0));
  EXPECT_EQ(seen.at<cv::Vec3b>(260, 199), cv::Vec3b(0, 0, 0));
  EXPECT_EQ(seen.at<cv::Vec3b>(100, 200), cv::Vec3b(0, 0, 0));
  // An area that starts on the first row and column keeps them.
  ASSERT_EQ(tracker.Init(image, 0, {0, 0, 20, 20}, "person"), 0);
  detector->script.clear();
  detector->Push({});
  EXPECT_TRUE(tracker.Detect(image).empty());
  EXPECT_EQ(detector->last_input.at<cv::Vec3b>(0, 0), cv::Vec3b(90, 60, 30));
  EXPECT_EQ(detector->last_input.at<cv::Vec3b>(39, 39), cv::Vec3b(90, 60, 30));
  EXPECT_EQ(detector->last_input.at<cv::Vec3b>(40, 0), cv::Vec3b(0, 0, 0));
  EXPECT_EQ(detector->last_input.at<cv::Vec3b>(0, 40), cv::Vec3b(0, 0, 0));
  // An area beyond the corner keeps only the corner pixel inside the frame.
  ASSERT_EQ(tracker.Init(image, 0, {700, 540, 20, 20}, "person"), 0);
  EXPECT_TRUE(tracker.Detect(image).empty());
  EXPECT_EQ(detector->last_input.at<cv::Vec3b>(479, 639), cv::Vec3b(90, 60, 30));
  EXPECT_EQ(detector->last_input.at<cv::Vec3b>(478, 639), cv::Vec3b(0, 0, 0));
  EXPECT_EQ(detector->last_input.at<cv::Vec3b>(479, 638), cv::Vec3b(0, 0, 0));
  // An empty frame is not handed to the detector.
  const int calls = detector->calls;
  EXPECT_TRUE(tracker.Detect(cv::Mat()).empty());
  EXPECT_EQ(detector->calls, calls);
}

// Before a successful Init there is no detector: a frame is a miss, not a
// crash.
TEST(PersonTrackerOrder, UpdateBeforeInitIsAMiss) {
  PersonTrackerv2 tracker(nullptr);
  const cv::Mat image(100, 100, CV_8UC3, cv::Scalar::all(50));
  EXPECT_TRUE(tracker.Detect(image).empty());
  EXPECT_EQ(tracker.Update(image, 1, {10, 10, 30, 30}), 3);
}

// One overlapping person is taken by overlap; two by appearance even when
// the other overlaps far better; a poor appearance match is no match.
TEST_F(PersonTrackerRun, DecidesByOverlapOrAppearance) {
  ASSERT_EQ(tracker.Init(image, 0, {100, 100, 50, 100}, "person"), 0);
  EXPECT_EQ(tracker.TrackMatching(image, {Det(105, 100, 50, 100), Det(400, 100, 50, 100)}), 0);
  EXPECT_EQ(tracker.GetTargetPosition(), cv::Rect_<double>(105, 100, 50, 100));
  EXPECT_EQ(reid->calls, 0);
  reid->row = {0.5f, 0.15f, 0.1f};
  EXPECT_EQ(tracker.TrackMatching(image, {Det(105, 100, 50, 100), Det(130, 100, 50, 100), Det(500, 50, 40, 90)}), 0);
  EXPECT_EQ(reid->calls, 1);
  EXPECT_EQ(reid->gallery_size, 3u);  // every detection is in the gallery
  EXPECT_EQ(tracker.GetTargetPosition(), cv::Rect_<double>(500, 50, 40, 90));
  reid->row = {0.3f, 0.25f};
  EXPECT_EQ(tracker.TrackMatching(image, {Det(500, 50, 40, 90), Det(510, 50, 40, 90)}), 39);
  // The bound is 0.2 itself: the float nearest to it lies just above and
  // is too far, the float below it is near enough.
  reid->row = {0.3f, 0.2f};
  EXPECT_EQ(tracker.TrackMatching(image, {Det(500, 50, 40, 90), Det(510, 50, 40, 90)}), 39);
  reid->row = {0.3f, std::nextafter(0.2f, 0.0f)};
  EXPECT_EQ(tracker.TrackMatching(image, {Det(520, 50, 40, 90), Det(510, 50, 40, 90)}), 0);
  EXPECT_EQ(tracker.GetTargetPosition(), cv::Rect_<double>(510, 50, 40, 90));
  ASSERT_EQ(tracker.Init(image, 0, {500, 50, 40, 90}, "person"), 0);
  reid->status = 2;
  EXPECT_EQ(tracker.TrackMatching(image, {Det(500, 50, 40, 90), Det(510, 50, 40, 90)}), 39);
  // A failed call is a failure even with distances written.
  reid->row = {0.3f, 0.01f};
  reid->fills_on_failure = true;
  EXPECT_EQ(tracker.TrackMatching(image, {Det(500, 50, 40, 90), Det(510, 50, 40, 90)}), 39);
  EXPECT_EQ(tracker.GetTargetPosition(), cv::Rect_<double>(500, 50, 40, 90));
  EXPECT_EQ(tracker.TrackMatching(image, {Det(0, 0, 20, 20)}), 39);
  EXPECT_EQ(tracker.TrackMatching(image, {}), 39);
}

TEST_F(PersonTrackerRun, RetryBudgetThenLostThenMatchedAgain) {
  ASSERT_EQ(tracker.Init(image, 0, {100, 100, 50, 100}, "person"), 0);
  detector->Push({});
  std::vector<int> got;
  for (int i = 1; i <= 6; ++i) got.push_back(tracker.Update(image, i, {100, 100, 50, 100}));
  EXPECT_EQ(got, (std::vector<int>{3, 3, 3, 2, 2, 2}));
  detector->script.clear();
  detector->Push({Det(102, 101, 50, 100)});
  EXPECT_EQ(tracker.Update(image, 7, {100, 100, 50, 100}), 0);
  EXPECT_EQ(tracker.search_area(), PersonTrackerv2::GetBoxSearchArea({102, 101, 50, 100}, image.size()));
  // The match renewed the budget: three misses search, the fourth is lost.
  detector->script.clear();
  detector->Push({});
  for (int i = 8; i <= 10; ++i) EXPECT_EQ(tracker.Update(image, i, {}), 3) << i;
  EXPECT_EQ(tracker.Update(image, 11, {}), 2);
}

// Each match renews the template: the appearance check compares with the
// frame and box of the last match, not with the first frame.
TEST_F(PersonTrackerRun, AMatchRenewsTheTemplate) {
  ASSERT_EQ(tracker.Init(image, 0, {100, 100, 50, 100}, "person"), 0);
  cv::Mat moved(480, 640, CV_8UC3, cv::Scalar(10, 200, 40));
  detector->Push({Det(110.7, 104.2, 50.9, 100.5)});
  ASSERT_EQ(tracker.Update(moved, 1, {100, 100, 50, 100}), 0);
  detector->script.clear();
  detector->Push({Det(112, 104, 50, 100), Det(120, 104, 50, 100)});
  reid->row = {0.1f, 0.05f};
  EXPECT_EQ(tracker.Update(image, 2, {110.7, 104.2, 50.9, 100.5}), 0);
  ASSERT_EQ(reid->calls, 1);
  EXPECT_EQ(reid->query_box, cv::Rect(110, 104, 50, 100));
  ASSERT_EQ(reid->query_image.size(), moved.size());
  EXPECT_EQ(cv::norm(reid->query_image, moved, cv::NORM_INF), 0.0);
  EXPECT_EQ(tracker.GetTargetPosition(), cv::Rect_<double>(120, 104, 50, 100));
}

// With a retry budget of 0 or below read from a file, the first unmatched
// frame already reports the target lost.
TEST_F(PersonTrackerRun, ARetryBudgetOfZeroOrBelowLosesAtTheFirstMiss) {
  const cfgtest::ConfigFile config;
  for (const char* tries : {"0", "-3"}) {
    SCOPED_TRACE(tries);
    ASSERT_EQ(config.Read(tracker, PersonConfig("\"y.mnn\"", "\"r.mnn\"", "\"tiny\"", tries, "6")), 0);
    ASSERT_EQ(tracker.Init(image, 0, {100, 100, 50, 100}, "person"), 0);
    detector->script.clear();
    detector->Push({});
    EXPECT_EQ(tracker.Update(image, 1, {100, 100, 50, 100}), 2);
    EXPECT_EQ(tracker.Update(image, 2, {100, 100, 50, 100}), 2);
    detector->script.clear();
    detector->Push({Det(102, 101, 50, 100)});
    EXPECT_EQ(tracker.Update(image, 3, {100, 100, 50, 100}), 0);
  }
}

// The box given with the frame becomes the target's estimate before the
// match, whatever it is: a hint next to the person is followed, an empty
// one overlaps nobody, so the frame is a miss and the empty box is what
// the tracker reports.
TEST_F(PersonTrackerRun, TheFramesBoxIsTheEstimateEvenWhenEmpty) {
  ASSERT_EQ(tracker.Init(image, 0, {200, 100, 50, 100}, "person"), 0);
  // The person stands where the hint says, clear of the last box: only
  // the hint overlaps it.
  detector->Push({Det(304, 102, 50, 100)});
  EXPECT_EQ(tracker.Update(image, 1, {300, 100, 50, 100}), 0);
  EXPECT_EQ(tracker.GetTargetPosition(), cv::Rect_<double>(304, 102, 50, 100));
  detector->script.clear();
  detector->Push({Det(306, 102, 50, 100)});
  EXPECT_EQ(tracker.Update(image, 2, cv::Rect_<double>()), 3);
  EXPECT_EQ(tracker.GetTargetPosition(), cv::Rect_<double>());
}

// Every detection of the label is a candidate, however many the detector
// gives: the one that overlaps the target may come last, and the
// appearance check sees the whole list.
TEST_F(PersonTrackerRun, EveryDetectionIsACandidate) {
  ASSERT_EQ(tracker.Init(image, 0, {200, 100, 50, 100}, "person"), 0);
  std::vector<vxa::ObjectDetection> many(199, Det(250, 250, 20, 20));
  many.push_back(Det(201, 100, 50, 100));
  detector->Push(many);
  const std::vector<vxa::ObjectDetection> kept = tracker.Detect(image);
  ASSERT_EQ(kept.size(), 200u);
  EXPECT_EQ(tracker.TrackMatching(image, kept), 0);
  EXPECT_EQ(tracker.GetTargetPosition(), cv::Rect_<double>(201, 100, 50, 100));
  EXPECT_EQ(reid->calls, 0);
  // Two overlapping ones at the end of a long list go to appearance with
  // the whole list as the gallery; the best distance is the last column.
  many.push_back(Det(203, 100, 50, 100));
  reid->row.assign(many.size(), 0.5f);
  reid->row.back() = 0.1f;
  EXPECT_EQ(tracker.TrackMatching(image, many), 0);
  EXPECT_EQ(reid->gallery_size, many.size());
  EXPECT_EQ(tracker.GetTargetPosition(), cv::Rect_<double>(203, 100, 50, 100));
}

// Init opens the configured re-identification model: a known task and
// engine with the model present starts; an unknown task, a missing file or
// an unknown engine does not, and then no search area is set.
TEST(PersonTrackerModels, InitOpensTheConfiguredReIdModel) {
  const std::string models = PersonReidDir() + "/";
  vxa_test::SealedModel(models + "reid_small.onnx", models + "reid_small.crv");
  const cv::Mat image(480, 640, CV_8UC3, cv::Scalar(90, 60, 30));
  struct Case {
    const char* model;
    const char* task;
    const char* engine;
    int want;
  };
  const Case cases[] = {
      {"\"reid_small.crv\"", "\"tiny\"", "1", 0},
      {"\"reid_small.crv\"", "\"huge\"", "1", 1},
      {"\"reid_small.crv\"", "\"Tiny\"", "1", 1},
      {"\"reid_small.crv\"", "\"tiny\"", "2", 1},
      {"\"absent.crv\"", "\"tiny\"", "1", 1},
  };
  const cfgtest::ConfigFile config;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.model) + " " + c.task + " " + c.engine);
    const std::string text =
        "{\"DetectPersonTracker\": {\"model_path\": {\"detector_model\": \"y.mnn\", \"detector_engine\": 1, "
        "\"roi_reid\": " + std::string(c.model) + ", \"roi_reid_engine\": " + c.engine +
        ", \"roi_reid_task_type\": " + c.task + "}, \"param\": {\"max_unknown_try_num\": 4, \"detect_interval\": 6}}}";
    PersonTrackerv2 tracker(nullptr);
    ASSERT_EQ(config.Read(tracker, text, models), 0);
    tracker.SetModels(std::make_shared<dtrtest::ScriptedDetector>(), nullptr);
    EXPECT_EQ(tracker.Init(image, 0, {100, 100, 50, 80}, "person"), c.want);
    EXPECT_EQ(tracker.search_area().empty(), c.want != 0);
  }
}

// Two persons overlap the caller's box: the opened network's distances
// decide, so the one that looks like the template wins although the other
// overlaps the box twice as well.
TEST(PersonTrackerModels, TheOpenedReIdModelPicksTheLookAlike) {
  const std::string models = PersonReidDir() + "/";
  vxa_test::SealedModel(models + "reid_small.onnx", models + "reid_small.crv");
  const std::string data = "/usr/lib/python3/dist-packages/skimage/data/";
  const cv::Mat astronaut = cv::imread(data + "astronaut.png");
  const cv::Mat coffee = cv::imread(data + "coffee.png");
  ASSERT_FALSE(astronaut.empty());
  ASSERT_FALSE(coffee.empty());
  cv::Mat target, other;
  cv::resize(astronaut(cv::Rect(20, 12, 345, 500)), target, cv::Size(60, 120));
  cv::resize(coffee(cv::Rect(100, 50, 200, 300)), other, cv::Size(60, 120));
  cv::Mat first(480, 640, CV_8UC3, cv::Scalar(120, 140, 110));
  target.copyTo(first(cv::Rect(100, 100, 60, 120)));
  cv::Mat next(480, 640, CV_8UC3, cv::Scalar(120, 140, 110));
  target.copyTo(next(cv::Rect(140, 100, 60, 120)));  // IoU 0.2 with the box
  other.copyTo(next(cv::Rect(75, 100, 60, 120)));    // IoU 0.41

  const cfgtest::ConfigFile config;
  PersonTrackerv2 tracker(nullptr);
  ASSERT_EQ(config.Read(tracker, PersonConfig("\"y.mnn\"", "\"reid_small.crv\"", "\"tiny\"", "4", "6"), models), 0);
  auto detector = std::make_shared<dtrtest::ScriptedDetector>();
  tracker.SetModels(detector, nullptr);
  ASSERT_EQ(tracker.Init(first, 0, {100, 100, 60, 120}, "person"), 0);
  detector->Push({Det(75, 100, 60, 120), Det(140, 100, 60, 120)});
  EXPECT_EQ(tracker.Update(next, 1, {100, 100, 60, 120}), 0);
  EXPECT_EQ(tracker.GetTargetPosition(), cv::Rect_<double>(140, 100, 60, 120));
  // Listed the other way round, the same one wins.
  ASSERT_EQ(tracker.Init(first, 2, {100, 100, 60, 120}, "person"), 0);
  detector->script.clear();
  detector->Push({Det(140, 100, 60, 120), Det(75, 100, 60, 120)});
  EXPECT_EQ(tracker.Update(next, 3, {100, 100, 60, 120}), 0);
  EXPECT_EQ(tracker.GetTargetPosition(), cv::Rect_<double>(140, 100, 60, 120));
}

// Every refusal, miss and loss is told once with its own text and level;
// a refused label is not told at all, and each frame and kept detection
// only at debug verbosity.
TEST_F(PersonTrackerRun, RefusalsMissesAndTheLossAreTold) {
  trktest::ScopedLogLevel info(vxa::kVxaLogInfo);
  struct InitCase {
    const char* name;
    cv::Mat image;
    cv::Rect_<double> box;
    const char* label;
    const char* error;  // null: nothing at all
  };
  const InitCase refusals[] = {
      {"no image", cv::Mat(), {10, 10, 50, 50}, "person", "longterm tracker init is failed."},
      {"too small", image, {10, 10, 5, 5}, "person", "target bbox is too small."},
      {"another label", image, {10, 10, 50, 50}, "dog", nullptr},
  };
  for (const InitCase& c : refusals) {
    SCOPED_TRACE(c.name);
    crv::testing::LogCapture log;
    EXPECT_EQ(tracker.Init(c.image, 0, c.box, c.label), 1);
    if (c.error) {
      EXPECT_TRUE(log.ContainsError(c.error)) << log.Text();
    } else {
      EXPECT_EQ(log.Text(), "");
    }
  }
  // Models the tracker opens itself: an engine or task it has no entry
  // for, or a model file that is not there.
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "absent files" : "unknown engine and task");
    vxa::DetectPersonTrackerConfig config;
    config.detector_model = "/nowhere/y.mnn";
    config.roi_reid = "/nowhere/r.mnn";
    config.detector_engine = named ? 1 : 9;
    config.roi_reid_engine = 1;
    config.roi_reid_task_type = named ? "tiny" : "huge";
    PersonTrackerv2 own(nullptr);
    ASSERT_EQ(own.SetParameterFromObject(config), 0);
    crv::testing::LogCapture detector_log;
    EXPECT_EQ(own.Init(image, 0, {10, 10, 50, 50}, "person"), 1);
    EXPECT_TRUE(detector_log.ContainsError("Failed to create detector.")) << detector_log.Text();
    own.SetModels(detector, nullptr);
    crv::testing::LogCapture reid_log;
    EXPECT_EQ(own.Init(image, 0, {10, 10, 50, 50}, "person"), 1);
    EXPECT_TRUE(reid_log.ContainsError("Failed to create re-id context.")) << reid_log.Text();
  }
  {
    crv::testing::LogCapture log;
    ASSERT_EQ(tracker.Init(image, 4321, {100.5, 100, 50, 80}, "person"), 0);
    EXPECT_TRUE(log.ContainsAt('I', "Initialize PersonTrackerv2 at frame 4321, with box: [50.000000, 80.000000] "
                                    "from [100.500000, 100.000000]."))
        << log.Text();
  }
  struct MissCase {
    const char* warning;
    std::vector<vxa::ObjectDetection> detections;
    std::vector<float> row;
    int reid_status;
  };
  const MissCase misses[] = {
      {"Do not find valid detections.", {}, {}, 0},
      {"IOU is too small.", {Det(400, 300, 50, 80)}, {}, 0},
      {"ReID recovery fail.", {Det(100, 100, 50, 80), Det(110, 100, 50, 80)}, {0.1f, 0.1f}, 2},
      {"Can not find similar ROI in ReID.", {Det(100, 100, 50, 80), Det(110, 100, 50, 80)}, {0.3f, 0.21f}, 0},
  };
  for (const MissCase& c : misses) {
    SCOPED_TRACE(c.warning);
    reid->row = c.row;
    reid->status = c.reid_status;
    crv::testing::LogCapture log;
    EXPECT_EQ(tracker.TrackMatching(image, c.detections), 39);
    EXPECT_TRUE(log.ContainsAt('W', c.warning)) << log.Text();
  }
  // The budget of 4: the fourth miss and every one after it tell the count.
  detector->Push({});
  for (int i = 1; i <= 3; ++i) {
    crv::testing::LogCapture log;
    EXPECT_EQ(tracker.Update(image, i, {100, 100, 50, 80}), 3);
    EXPECT_FALSE(log.Contains("keep lost recovery")) << log.Text();
    EXPECT_FALSE(log.Contains("Tracking frame")) << log.Text();
  }
  for (int i = 4; i <= 5; ++i) {
    crv::testing::LogCapture log;
    EXPECT_EQ(tracker.Update(image, i, {100, 100, 50, 80}), 2);
    EXPECT_TRUE(log.ContainsAt('I', "keep lost recovery " + std::to_string(i) + " times, but no success."))
        << log.Text();
  }
  trktest::ScopedLogLevel debug(vxa::kVxaLogDebug);
  detector->script.clear();
  detector->Push({Det(101, 100, 50, 80, 0, "person", 0.5f), Det(101, 100, 50, 80, 0, "person", 0.1f)});
  crv::testing::LogCapture log;
  EXPECT_EQ(tracker.Update(image, 77, {100, 100, 50, 80}), 0);
  EXPECT_TRUE(log.ContainsAt('I', "Tracking frame 77.")) << log.Text();
  EXPECT_TRUE(log.ContainsAt('I', "det : person, [50.000000, 80.000000] from [101.000000, 100.000000], conf: 0.500000."))
      << log.Text();
  EXPECT_FALSE(log.Contains("conf: 0.100000")) << log.Text();
}

}  // namespace
