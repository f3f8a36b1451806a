#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "../../../../application/face_recognition/test/face_engine_support.h"
#include "config_file_support.h"
#include "detector/mmdetection/mmdetection_context.h"
#include "detection_tracker_test_support.h"
#include "llog/log_capture.h"
#include "mnn/interpreter.h"
#include "models_folder.h"
#include "scratch_dir.h"
#include "trackerv2/controller/detectiontracker/shoulder_tracker.h"

namespace {

using dtrtest::Det;
using vxa::LongTermShoulderTracker;

TEST(ShoulderTrackerConfig, RefusesUnsafeAndIncompleteFiles) {
  // The folder itself, without its closing slash, is the model folder.
  const cfgtest::ConfigFile file;
  const std::string models = file.path() + "/";
  auto config = [](const std::string& person, const std::string& engine, const std::string& ms) {
    return "{\"LongTermShoulderTracker\": {\"model_path\": {\"person_detector_model\": " + person +
           ", \"head_detector_model\": \"head.mnn\", \"pose_model\": \"pose2d/5e1b7c90.mnn\", "
           "\"detector_engine\": " + engine + "}, \"param\": {\"max_lost_recover_ms\": " + ms + "}}}";
  };
  struct Case {
    const char* what;
    std::string text;
  };
  const std::vector<Case> refused = {
      {"outside the folder", config("\"../../p.mnn\"", "1", "3000")},
      {"lost time missing", "{\"LongTermShoulderTracker\": {\"model_path\": {\"person_detector_model\": "
                            "\"p.mnn\", \"head_detector_model\": \"h.mnn\", \"pose_model\": \"q.mnn\", "
                            "\"detector_engine\": 1}, \"param\": {}}}"},
      {"head model missing", "{\"LongTermShoulderTracker\": {\"model_path\": {\"person_detector_model\": "
                             "\"p.mnn\", \"pose_model\": \"q.mnn\", \"detector_engine\": 1}, "
                             "\"param\": {\"max_lost_recover_ms\": 3000}}}"},
      {"pose model missing", "{\"LongTermShoulderTracker\": {\"model_path\": {\"person_detector_model\": "
                             "\"p.mnn\", \"head_detector_model\": \"h.mnn\", \"detector_engine\": 1}, "
                             "\"param\": {\"max_lost_recover_ms\": 3000}}}"},
      {"engine missing", "{\"LongTermShoulderTracker\": {\"model_path\": {\"person_detector_model\": "
                         "\"p.mnn\", \"head_detector_model\": \"h.mnn\", \"pose_model\": \"q.mnn\"}, "
                         "\"param\": {\"max_lost_recover_ms\": 3000}}}"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    LongTermShoulderTracker tracker(nullptr);
    EXPECT_EQ(file.Read(tracker, c.text, models), 1);
  }
  // A complete file whose person network is missing reports the detector's
  // own status, not the file's.
  LongTermShoulderTracker tracker(nullptr);
  {
    // The person detector is the first one checked: its failure ends the
    // opening before the head detector's is looked at.
    crv::testing::LogCapture log;
    EXPECT_NE(file.Read(tracker, config("\"p.mnn\"", "1", "2000"), models), 0);
    EXPECT_TRUE(log.ContainsError("LongTermShoulderTracker::Failed to create person detector.")) << log.Text();
    EXPECT_FALSE(log.Contains("Failed to create head detector")) << log.Text();
  }
  EXPECT_EQ(tracker.max_lost_recover_ms(), 2000);
  EXPECT_EQ(tracker.pose_model(), models + "pose2d/5e1b7c90.mnn");
  EXPECT_EQ(tracker.person_detector_model(), models + "p.mnn");
  EXPECT_EQ(tracker.head_detector_model(), models + "head.mnn");
  EXPECT_EQ(tracker.detector_engine(), 1);
  LongTermShoulderTracker coreml(nullptr);
  EXPECT_NE(file.Read(coreml, config("\"p.mnn\"", "0", "2000"), models), 0);
  EXPECT_EQ(coreml.detector_engine(), 0);
  // An engine code no model knows is read like any other; the person
  // detector refuses it when it opens, with its own code.
  {
    LongTermShoulderTracker unknown(nullptr);
    crv::testing::LogCapture log;
    EXPECT_EQ(file.Read(unknown, config("\"p.mnn\"", "4", "3000"), models), vxa::DETECTOR_NEW_OBJS_FAILED);
    EXPECT_EQ(unknown.detector_engine(), 4);
    EXPECT_EQ(unknown.max_lost_recover_ms(), 3000);
    EXPECT_TRUE(log.ContainsError("LongTermShoulderTracker::Failed to create person detector.")) << log.Text();
  }

  // The lost time is only compared with elapsed time: any number is kept, a
  // fraction cut toward zero.
  const struct {
    const char* value;
    int expected;
  } lost_times[] = {{"0", 0}, {"-3", -3}, {"-2.9", -2}};
  for (const auto& c : lost_times) {
    SCOPED_TRACE(c.value);
    LongTermShoulderTracker lost(nullptr);
    EXPECT_NE(file.Read(lost, config("\"p.mnn\"", "1", c.value), models), 0);
    EXPECT_EQ(lost.max_lost_recover_ms(), c.expected);
  }
}

// A damaged file is refused with one error line: the reader's wording and
// the JSON library's own text for the same document and the same checked
// lookup. The keys before the failing one hold the file's values, the
// others their values after construction.
TEST(ShoulderTrackerConfig, DamagedFilesAreLoggedWithTheLibrarysTextAndKeepTheKeysBefore) {
  const cfgtest::ConfigFile file;
  const std::string models = file.path() + "/";
  const std::string whole =
      "{\"LongTermShoulderTracker\": {\"model_path\": {\"person_detector_model\": \"p.mnn\", "
      "\"head_detector_model\": \"h.mnn\", \"pose_model\": \"q.mnn\", \"detector_engine\": 0}, "
      "\"param\": {\"max_lost_recover_ms\": 2000}}}";
  const auto with = [&whole](const std::string& from, const std::string& to) {
    return cfgtest::Replaced(whole, from, to);
  };
  const std::string not_json = whole.substr(0, 90);
  const std::string other_tracker = with("\"LongTermShoulderTracker\"", "\"ShoulderTracker\"");
  const std::string head_number = with("\"h.mnn\"", "2");
  const std::string no_pose = with(", \"pose_model\": \"q.mnn\"", "");
  const std::string engine_text = with("\"detector_engine\": 0", "\"detector_engine\": \"0\"");
  const std::string no_param = with(", \"param\": {\"max_lost_recover_ms\": 2000}", "");
  const std::string lost_text = with("2000", "\"2000\"");
  const std::string root = "LongTermShoulderTracker";
  const cfgtest::DamagedFile cases[] = {
      {"not JSON", not_json, 0, cfgtest::LibraryRefusal<int>(not_json, {})},
      {"no tracker object", other_tracker, 0,
       cfgtest::LibraryRefusal<std::string>(other_tracker, {root, "model_path", "person_detector_model"})},
      {"head model a number", head_number, 1,
       cfgtest::LibraryRefusal<std::string>(head_number, {root, "model_path", "head_detector_model"})},
      {"pose model missing", no_pose, 2,
       cfgtest::LibraryRefusal<std::string>(no_pose, {root, "model_path", "pose_model"})},
      {"engine as text", engine_text, 3,
       cfgtest::LibraryRefusal<int>(engine_text, {root, "model_path", "detector_engine"})},
      {"no param section", no_param, 4, cfgtest::LibraryRefusal<int>(no_param, {root, "param", "max_lost_recover_ms"})},
      {"lost time as text", lost_text, 4,
       cfgtest::LibraryRefusal<int>(lost_text, {root, "param", "max_lost_recover_ms"})},
  };
  for (const cfgtest::DamagedFile& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.why.empty());
    LongTermShoulderTracker tracker(nullptr);
    crv::testing::LogCapture log;
    cfgtest::ExpectRefusedOnce(file.Read(tracker, c.text, models), log, c.why);
    // No model is made from a refused file.
    EXPECT_FALSE(log.Contains("Failed to create")) << log.Text();
    EXPECT_EQ(tracker.person_detector_model(), c.kept > 0 ? models + "p.mnn" : "");
    EXPECT_EQ(tracker.head_detector_model(), c.kept > 1 ? models + "h.mnn" : "");
    EXPECT_EQ(tracker.pose_model(), c.kept > 2 ? models + "q.mnn" : "");
    EXPECT_EQ(tracker.detector_engine(), c.kept > 3 ? 0 : 1);
    EXPECT_EQ(tracker.max_lost_recover_ms(), 3000);
  }
}

// With a person network that opens, the head network is checked next: a
// missing one is reported with its own status and line, and with networks
// of both detectors' shapes (the head one of version "a83e8ca9") the
// tracker is ready.
TEST(ShoulderTrackerConfig, OpensBothDetectorsAndReportsTheHeadNetworksStatus) {
  const cfgtest::ConfigFile file;
  vxa_test::ScratchDir dir("shoulder-networks");
  ASSERT_EQ(mkdir((dir.path() + "/p").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dir.path() + "/h").c_str(), 0700), 0);
  const vxa::mmdet::MMDetectionConfig person_config(vxa::mmdet::kMMDetTaskPersonCarDog, vxa::mmdet::kRatio1x1, "");
  const vxa::mmdet::MMDetectionConfig head_config(vxa::mmdet::kMMDetTaskHead, vxa::mmdet::kRatio1x1, "a83e8ca9");
  // The person network has no version, so its file gets a name here.
  const std::string person = face_engine_support::EngineDetectorModelFor(person_config, dir.path() + "/p").second;
  ASSERT_FALSE(person.empty());
  ASSERT_EQ(std::rename(person.c_str(), (dir.path() + "/p/person.mnn").c_str()), 0);
  ASSERT_FALSE(face_engine_support::EngineDetectorModelFor(head_config, dir.path() + "/h").second.empty());
  auto config = [](const std::string& head) {
    return "{\"LongTermShoulderTracker\": {\"model_path\": {\"person_detector_model\": \"p/person.mnn\", "
           "\"head_detector_model\": \"" + head + "\", \"pose_model\": \"pose2d/5e1b7c90.mnn\", "
           "\"detector_engine\": 1}, \"param\": {\"max_lost_recover_ms\": 3000}}}";
  };
  {
    LongTermShoulderTracker tracker(nullptr);
    const int missing =
        vxa::mmdet::MMDetectionContext(dir.path() + "/h/none.mnn", head_config, vxa::kAIEngineMNN, false).IsOpen();
    ASSERT_NE(missing, 0);
    crv::testing::LogCapture log;
    EXPECT_EQ(file.Read(tracker, config("h/none.mnn"), dir.path() + "/"), missing);
    EXPECT_FALSE(log.Contains("Failed to create person detector")) << log.Text();
    EXPECT_TRUE(log.ContainsError("LongTermShoulderTracker::Failed to create head detector.")) << log.Text();
  }
  // The installed pose network gives the shoulders, so that the head network
  // runs too: the runtime takes only an input of the 168 x 168 that the
  // network declares, and its empty maps give no head, so the box is the
  // square as wide as the person box.
  const std::string pose = veyra_models_test::ModelsFolder() + "/pose2d/5e1b7c90.mnn";
  ASSERT_TRUE(dtrtest::Exists(pose)) << "no installed pose network";
  ASSERT_EQ(mkdir((dir.path() + "/pose2d").c_str(), 0700), 0);
  // A file of the folder itself: the file takes no link out of its folder.
  const std::string pose_here = dir.path() + "/pose2d/5e1b7c90.mnn";
  std::error_code failed;
  std::filesystem::create_hard_link(pose, pose_here, failed);
  if (failed) ASSERT_TRUE(std::filesystem::copy_file(pose, pose_here));
  LongTermShoulderTracker tracker(nullptr);
  crv::testing::LogCapture log;
  EXPECT_EQ(file.Read(tracker, config("h/a83e8ca9.mnn"), dir.path() + "/"), 0);
  EXPECT_FALSE(log.Contains("Failed to create")) << log.Text();
  // The pose network, opened last, asks its engine for low precision; this
  // engine runs single precision only and notes the request.
  const std::string opened = log.Text();
  const size_t pose_at = opened.find("pose2d/5e1b7c90.mnn]");
  ASSERT_NE(pose_at, std::string::npos) << opened;
  EXPECT_NE(opened.find("precision mode " + std::to_string(static_cast<int>(MNN::BackendConfig::Precision_Low)),
                        pose_at),
            std::string::npos)
      << opened;
  const cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(90, 60, 30));
  ASSERT_EQ(tracker.Init(frame, 0, {200, 100, 120, 300}, "person"), 0);
  EXPECT_EQ(tracker.Update(frame, 1, {}), 0);
  EXPECT_FALSE(log.Contains("Detect failed")) << log.Text();
  EXPECT_FALSE(log.Contains("PoseEstimate failed")) << log.Text();
  EXPECT_EQ(tracker.GetTargetPosition(), cv::Rect_<double>(200, 100, 120, 120));
}

class ShoulderTrackerRun : public ::testing::Test {
 protected:
  void SetUp() override {
    person = std::make_shared<dtrtest::ScriptedDetector>();
    head = std::make_shared<dtrtest::ScriptedDetector>();
    pose = std::make_shared<dtrtest::ScriptedPose>();
    tracker.SetModels(person, head, pose);
  }
  cv::Mat image{480, 640, CV_8UC3, cv::Scalar(90, 60, 30)};
  std::shared_ptr<dtrtest::ScriptedDetector> person, head;
  std::shared_ptr<dtrtest::ScriptedPose> pose;
  LongTermShoulderTracker tracker{nullptr};
};

TEST_F(ShoulderTrackerRun, InitRefusals) {
  EXPECT_EQ(tracker.Init(image, 0, {10, 10, 50, 50}, "dog"), 1);
  EXPECT_EQ(tracker.Init(cv::Mat(), 0, {10, 10, 50, 50}, "person"), 1);
  EXPECT_EQ(tracker.Init(cv::Mat(480, 0, CV_8UC3), 0, {10, 10, 50, 50}, "person"), 1);
  EXPECT_EQ(tracker.Init(cv::Mat(0, 640, CV_8UC3), 0, {10, 10, 50, 50}, "person"), 1);
  EXPECT_EQ(tracker.Init(image, 0, {10, 10, 5, 100}, "person"), 1);
  EXPECT_EQ(tracker.Init(image, 0, {10, 10, 100, 5}, "person"), 1);
  EXPECT_EQ(tracker.Init(image, 0, {10, 10, 6, 6}, "person"), 0);
}

// Shoulders at (100, 200) and (160, 210), a head at (115, 150, 30, 40):
// the head-and-shoulders box spans the shoulders widened by 0.3 head widths
// each side, from the head top to 0.4 head heights below the lower shoulder.
TEST_F(ShoulderTrackerRun, BuildsTheBoxFromShouldersAndHead) {
  pose->Shoulders(100, 200, 160, 210);
  const cv::Rect_<double> person_box(90, 140, 80, 300);
  // The head detector sees the band from 8 px above the box top down to the
  // lower shoulder: (90, 132) to (170, 210); its boxes are relative to it.
  head->Push({Det(115 - 90, 150 - 132, 30, 40, 4, "head"), Det(0, 0, 5, 5, 4, "head")});
  ASSERT_EQ(tracker.Init(image, 0, person_box, "person"), 0);
  EXPECT_EQ(head->last_input.size(), cv::Size(80, 78));
  const cv::Rect_<double> got = tracker.GetTargetPosition();
  EXPECT_NEAR(got.x, 91, 1e-4);
  EXPECT_NEAR(got.y, 150, 1e-4);
  EXPECT_NEAR(got.width, 78, 1e-4);
  EXPECT_NEAR(got.height, 76, 1e-4);
}

// Without a head the first box is the square of the person width; later it
// keeps its size and follows the person box.
TEST_F(ShoulderTrackerRun, WithoutAHeadFollowsThePersonBox) {
  pose->Shoulders(100, 200, 160, 210);
  head->Push({});
  ASSERT_EQ(tracker.Init(image, 0, {90, 140, 80, 300}, "person"), 0);
  EXPECT_EQ(tracker.GetTargetPosition(), cv::Rect_<double>(90, 140, 80, 80));
  person->Push({Det(100, 150, 100, 300)});
  EXPECT_EQ(tracker.Update(image, 33, {}), 0);
  EXPECT_EQ(tracker.GetTargetPosition(), cv::Rect_<double>(110, 150, 80, 80));
  person->status = 7;
  EXPECT_EQ(tracker.Update(image, 66, {}), 1);
}

// A pose model that returns fewer than seven keypoints has no shoulders:
// the box stays where it was instead of reading past the list.
TEST_F(ShoulderTrackerRun, ShortKeypointListLeavesTheBox) {
  pose->Shoulders(100, 200, 160, 210);
  head->Push({Det(25, 18, 30, 40, 4, "head")});
  ASSERT_EQ(tracker.Init(image, 0, {90, 140, 80, 300}, "person"), 0);
  const cv::Rect_<double> before = tracker.GetTargetPosition();
  for (size_t n : {0u, 5u, 6u}) {
    pose->points.resize(n);
    person->Push({Det(300, 140, 80, 300)});
    tracker.Update(image, 33, {});
    EXPECT_EQ(tracker.GetTargetPosition(), before) << n;
  }
  pose->status = 3;
  pose->Shoulders(100, 200, 160, 210);
  tracker.Update(image, 66, {});
  EXPECT_EQ(tracker.GetTargetPosition(), before);
}

// IoU exactly 0.3 does not move the box; ten misses start recovery, where a
// detection narrower than 1 % of the frame is never chosen; a long loss is
// reported as lost.
TEST_F(ShoulderTrackerRun, TrackRecoverAndLose) {
  pose->Shoulders(100, 200, 160, 210);
  head->Push({});
  ASSERT_EQ(tracker.Init(image, 0, {100, 100, 100, 100}, "person"), 0);
  // Shift 700/13 gives (100 - s) / (100 + s) = 0.3.
  person->Push({Det(100 + 700.0 / 13.0, 100, 100, 100)});
  EXPECT_EQ(tracker.Update(image, 1, {}), 0);
  EXPECT_EQ(tracker.person_box(), cv::Rect_<double>(100, 100, 100, 100));
  person->script.clear();
  person->Push({});
  for (int i = 2; i <= 9; ++i) EXPECT_EQ(tracker.Update(image, i, {}), 0) << i;
  EXPECT_EQ(tracker.Update(image, 10, {}), 3);
  person->script.clear();
  person->Push({Det(150, 150, 6, 20), Det(400, 300, 100, 100)});
  EXPECT_EQ(tracker.Update(image, 11, {}), 0);
  EXPECT_EQ(tracker.person_box(), cv::Rect_<double>(400, 300, 100, 100));
  person->script.clear();
  person->Push({});
  for (int i = 12; i <= 21; ++i) tracker.Update(image, i, {});
  EXPECT_EQ(tracker.Update(image, 22, {}), 3);
  EXPECT_EQ(tracker.Update(image, 3020, {}), 3);
  EXPECT_EQ(tracker.Update(image, 3021, {}), 2);
}

// The detectors keep up to 30 boxes of each class, so a frame may bring more
// than 30: every one is a candidate, in each of the three steps, even when
// the one that fits comes last.
TEST_F(ShoulderTrackerRun, EveryDetectionIsACandidate) {
  pose->Shoulders(100, 200, 160, 210);
  std::vector<vxa::ObjectDetection> heads(30, Det(0, 0, 5, 5, 4, "head"));
  heads.push_back(Det(115 - 90, 150 - 132, 30, 40, 4, "head"));
  head->Push(heads);
  ASSERT_EQ(tracker.Init(image, 0, {90, 140, 80, 300}, "person"), 0);
  EXPECT_EQ(tracker.GetTargetPosition(), cv::Rect_<double>(91, 150, 78, 76));

  std::vector<vxa::ObjectDetection> people(30, Det(500, 10, 20, 20, 1, "car"));
  people.push_back(Det(92, 140, 80, 300));
  person->Push(people);
  EXPECT_EQ(tracker.Update(image, 1, {}), 0);
  EXPECT_EQ(tracker.person_box(), cv::Rect_<double>(92, 140, 80, 300));

  // The match reset the miss count: nine misses keep tracking, the tenth
  // recovers.
  person->script.clear();
  person->Push({});
  for (int i = 2; i <= 10; ++i) EXPECT_EQ(tracker.Update(image, i, {}), 0) << i;
  ASSERT_EQ(tracker.Update(image, 11, {}), 3);
  people.assign(30, Det(560, 380, 60, 90));
  people.push_back(Det(100, 150, 80, 300));
  person->script.clear();
  person->Push(people);
  EXPECT_EQ(tracker.Update(image, 12, {}), 0);
  EXPECT_EQ(tracker.person_box(), cv::Rect_<double>(100, 150, 80, 300));
}

// A head detector error while the box is built comes after the status
// rules, so that frame returns 1 and the box stays; the status stays 1 on
// the frames the tracking step handles, however well they match.
TEST_F(ShoulderTrackerRun, HeadDetectorErrorIsStatusOne) {
  pose->Shoulders(100, 200, 160, 210);
  head->Push({Det(25, 18, 30, 40, 4, "head")});
  ASSERT_EQ(tracker.Init(image, 0, {90, 140, 80, 300}, "person"), 0);
  const cv::Rect_<double> before = tracker.GetTargetPosition();
  person->Push({Det(92, 140, 80, 300)});
  head->status = 6;
  EXPECT_EQ(tracker.Update(image, 1, {}), 1);
  EXPECT_EQ(tracker.GetTargetPosition(), before);
  EXPECT_EQ(tracker.person_box(), cv::Rect_<double>(92, 140, 80, 300));
  head->status = 0;
  EXPECT_EQ(tracker.Update(image, 2, {}), 1);
}

// A head search area of a single pixel (a person box at the frame's right
// edge) is still searched.
TEST_F(ShoulderTrackerRun, OnePixelHeadAreaIsSearched) {
  pose->Shoulders(639, 100, 639, 100);
  head->Push({Det(0, 0, 1, 1, 4, "head")});
  // Left 639 (638.6 rounded), the frame ends at 640; top 100 (100.4 - 0.6
  // rounded), bottom 101 (100.4 + 0.6).
  ASSERT_EQ(tracker.Init(image, 0, {638.6, 100.4, 6, 300}, "person"), 0);
  ASSERT_EQ(head->calls, 1);
  EXPECT_EQ(head->last_input.size(), cv::Size(1, 1));
  const cv::Rect_<double> got = tracker.GetTargetPosition();
  EXPECT_EQ(got.y, 100);  // the head's top, not the person box's
  EXPECT_NEAR(got.height, 0.4, 1e-6);
}

// Recovery takes the candidate of the smallest centre distance times size
// ratio (the larger of the two areas over the smaller), the first of equal
// ones.
TEST_F(ShoulderTrackerRun, RecoveryTakesTheNearestCandidate) {
  struct Case {
    const char* what;
    cv::Point2d a, b;  // centre offsets of the two candidates
    bool first;
    cv::Size2d b_size = {100, 200};
  };
  const Case cases[] = {
      {"(30, 40) before (10, 60)", {30, 40}, {10, 60}, true},
      {"(60, 10) after (40, 30)", {60, 10}, {40, 30}, false},
      {"equal distances", {30, 40}, {-30, -40}, true},
      // Nine times the lost box's area at a distance of 10 scores 90, more
      // than the 50 of a box of its own size.
      {"a near box of nine times the area", {30, 40}, {10, 0}, true, {300, 600}},
      // A quarter of the area at a distance of 10 scores 40.
      {"a near box of a quarter of the area", {30, 40}, {10, 0}, false, {50, 100}},
      // Exactly 1 % of the frame's width is wide enough: 15.6 times the
      // area at a distance of 1 scores 15.6.
      {"a box of 1 % of the frame's width", {30, 40}, {1, 0}, false, {image.cols * 0.01, 200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto person_detector = std::make_shared<dtrtest::ScriptedDetector>();
    LongTermShoulderTracker t(nullptr);
    t.SetModels(person_detector, head, pose);
    pose->Shoulders(100, 200, 160, 210);
    const cv::Rect_<double> lost(200, 100, 100, 200);
    ASSERT_EQ(t.Init(image, 0, lost, "person"), 0);
    person_detector->Push({});
    for (int i = 1; i <= 10; ++i) t.Update(image, i, {});
    ASSERT_EQ(t.Update(image, 11, {}), 3);
    const cv::Rect_<double> a(lost.x + c.a.x, lost.y + c.a.y, 100, 200);
    // b's centre is the lost box's centre moved by its offset.
    const cv::Rect_<double> b(lost.x + 50 + c.b.x - c.b_size.width / 2, lost.y + 100 + c.b.y - c.b_size.height / 2,
                              c.b_size.width, c.b_size.height);
    person_detector->script.clear();
    person_detector->Push({Det(a.x, a.y, a.width, a.height), Det(b.x, b.y, b.width, b.height)});
    EXPECT_EQ(t.Update(image, 12, {}), 0);
    EXPECT_EQ(t.person_box(), c.first ? a : b);
  }
}

// A new start begins a fresh miss count: after a recovery that found
// nothing, the first miss of the new start is a tracking step's.
TEST_F(ShoulderTrackerRun, ANewStartCountsMissesAfresh) {
  pose->Shoulders(100, 200, 160, 210);
  ASSERT_EQ(tracker.Init(image, 0, {100, 100, 100, 200}, "person"), 0);
  person->Push({});
  for (int i = 1; i <= 12; ++i) tracker.Update(image, i, {});
  ASSERT_EQ(tracker.Update(image, 13, {}), 3);
  ASSERT_EQ(tracker.Init(image, 20, {100, 100, 100, 200}, "person"), 0);
  for (int i = 21; i <= 29; ++i) EXPECT_EQ(tracker.Update(image, i, {}), 0) << i;
  EXPECT_EQ(tracker.Update(image, 30, {}), 3);
}

}  // namespace
