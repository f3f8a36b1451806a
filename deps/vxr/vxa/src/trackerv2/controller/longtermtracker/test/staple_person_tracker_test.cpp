// The Staple person tracker: its configuration file, refused with the
// values read before the refusal kept; the checks of the distractor-aware
// tracker on every detect_interval-th frame; the hand-over of other labels
// to the long-term correlation-filter tracker; and a person of the
// photograph collection followed with the installed, trained person
// network past another person who crosses in front of her, out of the
// view and back, scored by the OTB measures from numpy next to OpenCV's
// CSRT tracker.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/tracking.hpp>
#include <string>
#include <vector>

#include "../../failure_recovery/test/covered_sequences.h"
#include "config_file_support.h"
#include "detection_tracker_test_support.h"
#include "llog/log_capture.h"
#include "made_sequences.h"
#include "models_folder.h"
#include "trackerv2/controller/distractor_aware/distractor_tracker.h"
#include "trackerv2/controller/longtermtracker/longterm_cf_tracker.h"
#include "trackerv2/controller/longtermtracker/staple_person_tracker.h"
#include "trackerv2/library/staple/staple_tracker.h"

namespace {

using dtrtest::ScriptedDetector;
using trktest::Det;

// The tracker with models a test chooses: the detector and the
// re-identification given here, or those of the configuration file when
// left empty. Counts how often each person Init asked for them.
class SptTracker : public vxa::StaplePersonTracker {
 public:
  explicit SptTracker(std::shared_ptr<vxa::TrackerAlgorithm> algorithm = std::make_shared<vxt::StapleTrackerv2>())
      : vxa::StaplePersonTracker(std::move(algorithm)) {}
  std::shared_ptr<vxa::Detector> detector;
  std::shared_ptr<vxa::RoiReID> reid = std::make_shared<coverseq::HistogramReID>();
  int detectors_made = 0;
  int reids_made = 0;

 protected:
  std::shared_ptr<vxa::Detector> CreateDetector() override {
    ++detectors_made;
    return detector ? detector : vxa::StaplePersonTracker::CreateDetector();
  }
  std::shared_ptr<vxa::RoiReID> CreateReID() override {
    ++reids_made;
    return reid ? reid : vxa::StaplePersonTracker::CreateReID();
  }
};

// A correlation-filter tracker whose recovery compares colours in place of
// the re-identification network of the file (none is installed).
class SptCfTracker : public vxa::LongTermCFTracker {
 public:
  using vxa::LongTermCFTracker::LongTermCFTracker;

 protected:
  std::shared_ptr<vxa::FailureRecovery> CreateFailureRecovery() override {
    auto fr = vxa::LongTermCFTracker::CreateFailureRecovery();
    fr->SetReID(std::make_shared<coverseq::HistogramReID>());
    return fr;
  }
};

// The Staple person tracker whose delegate is such a tracker.
class SptHandOverTracker : public SptTracker {
 public:
  explicit SptHandOverTracker(const std::shared_ptr<vxa::TrackerAlgorithm>& algorithm)
      : SptTracker(algorithm), algorithm_(algorithm) {}

 protected:
  std::shared_ptr<vxa::PlaneTracker> CreateDelegate() override {
    return std::make_shared<SptCfTracker>(algorithm_);
  }

 private:
  std::shared_ptr<vxa::TrackerAlgorithm> algorithm_;
};

// Takes every box and follows it where the caller says, fully confident.
class SptPlainAlgorithm : public vxa::TrackerAlgorithm {
 public:
  int Init(const cv::Mat&, const cv::Rect_<double>&) override { return 0; }
  int Update(const cv::Mat&, const cv::Rect_<double>& box, cv::Rect_<double>& result, float& score) override {
    result = box;
    score = 1.0f;
    return 0;
  }
};

class SptClosedDetector : public ScriptedDetector {
 public:
  int IsOpen() const override { return 140; }
};

class SptClosedReID : public coverseq::HistogramReID {
 public:
  int IsOpen() const override { return 262; }
};

// ---------------------------------------------------------------- config

std::string SptConfigText(const std::string& model_path, const std::string& param) {
  return "{\"StaplePersonTracker\": {\"model_path\": {" + model_path + "}, \"param\": {" + param + "}}}";
}

const char* const kSptModels =
    R"("detector_model": "det.mnn", "detector_engine": 0, "roi_reid": "reid.mnn",
       "roi_reid_task_type": "full", "roi_reid_engine": 1)";
const char* const kSptParam = R"("max_lost_recover_num": 30, "detect_interval": 5.7)";

class SptConfigDir : public testing::Test, protected cfgtest::ConfigFile {
 protected:
  SptConfigDir() : ConfigFile("vxa-stapleperson") {}
};

TEST_F(SptConfigDir, ReadsEveryValueAndJoinsTheModelFolder) {
  vxa::StaplePersonTracker tracker(nullptr);
  EXPECT_EQ(tracker.detect_interval(), 4);
  EXPECT_EQ(tracker.max_lost_recover_num(), 90);
  ASSERT_EQ(Read(tracker, SptConfigText(kSptModels, kSptParam)), 0);
  EXPECT_EQ(tracker.detector_model(), Models() + "det.mnn");
  EXPECT_EQ(tracker.detector_engine(), 0);
  EXPECT_EQ(tracker.roi_reid(), Models() + "reid.mnn");
  EXPECT_EQ(tracker.roi_reid_task_type(), "full");
  EXPECT_EQ(tracker.roi_reid_engine(), 1);
  EXPECT_EQ(tracker.max_lost_recover_num(), 30);
  // A fractional number is truncated.
  EXPECT_EQ(tracker.detect_interval(), 5);
}

// Each engine code lands in its own member.
TEST_F(SptConfigDir, EngineCodesAreTakenAsWritten) {
  vxa::StaplePersonTracker tracker(nullptr);
  ASSERT_EQ(Read(tracker, SptConfigText(R"("detector_model": "det.mnn", "detector_engine": 2, "roi_reid": "reid.mnn",
                                           "roi_reid_task_type": "tiny", "roi_reid_engine": 3)",
                                        kSptParam)),
            0);
  EXPECT_EQ(tracker.detector_engine(), 2);
  EXPECT_EQ(tracker.roi_reid_engine(), 3);
}

TEST_F(SptConfigDir, TheLostRecoveryCountIsTakenAsWritten) {
  const struct Case {
    const char* value;
    int expected;
  } cases[] = {{"0", 0}, {"-3", -3}, {"2.9", 2}, {"-2.9", -2}, {"true", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    vxa::StaplePersonTracker tracker(nullptr);
    ASSERT_EQ(Read(tracker, SptConfigText(kSptModels, std::string(R"("max_lost_recover_num": )") + c.value +
                                                          R"(, "detect_interval": 2)")),
              0);
    EXPECT_EQ(tracker.max_lost_recover_num(), c.expected);
    EXPECT_EQ(tracker.detect_interval(), 2);
  }
}

TEST_F(SptConfigDir, RefusesDamagedFiles) {
  std::string largest = SptConfigText(kSptModels, kSptParam);
  largest.append(10240 - largest.size(), ' ');
  const struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"interval 0", SptConfigText(kSptModels, R"("max_lost_recover_num": 30, "detect_interval": 0)")},
      {"interval as text", SptConfigText(kSptModels, R"("max_lost_recover_num": 30, "detect_interval": "4")")},
      // The interval divides the lost-recovery count.
      {"interval -3", SptConfigText(kSptModels, R"("max_lost_recover_num": 30, "detect_interval": -3)")},
      {"engine as text",
       SptConfigText(R"("detector_model": "d", "detector_engine": "1", "roi_reid": "r", "roi_reid_task_type": "tiny",
                        "roi_reid_engine": 1)",
                     kSptParam)},
      {"no section", R"({"LongtermCFTracker": {}})"},
      {"not JSON", SptConfigText(kSptModels, kSptParam).substr(0, 60)},
      {"10240 bytes", largest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vxa::StaplePersonTracker tracker(nullptr);
    EXPECT_EQ(Read(tracker, c.text), 1);
    EXPECT_EQ(tracker.detect_interval(), 4);
  }
  vxa::StaplePersonTracker tracker(nullptr);
  {
    // Reported once, where it is found: no key is looked for after it.
    crv::testing::LogCapture log;
    EXPECT_EQ(tracker.SetParameter(path() + "/absent.json", Models()), 1);
    EXPECT_TRUE(log.ContainsError("Fail to open configuration file for tracker.")) << log.Text();
    EXPECT_TRUE(cfgtest::ReadErrors(log.Text()).empty()) << log.Text();
  }
  largest.pop_back();
  EXPECT_EQ(Read(tracker, largest), 0);
}

// A damaged file is refused with one error line: the reader's wording and
// the JSON library's own text for the same document and the same checked
// lookup. The keys before the failing one hold the file's values, the
// others their values after construction.
TEST_F(SptConfigDir, DamagedFilesAreLoggedWithTheLibrarysTextAndKeepTheKeysBefore) {
  const std::string whole = SptConfigText(R"("detector_model": "det.mnn", "detector_engine": 0, "roi_reid": "reid.mnn",
                                             "roi_reid_task_type": "full", "roi_reid_engine": 2)",
                                          R"("max_lost_recover_num": 30, "detect_interval": 5)");
  const auto with = [&whole](const std::string& from, const std::string& to) {
    return cfgtest::Replaced(whole, from, to);
  };
  const std::string not_json = whole.substr(0, 70);
  const std::string other_tracker = with(R"("StaplePersonTracker")", R"("LongtermCFTracker")");
  const std::string reid_number = with(R"("reid.mnn")", "3");
  const std::string no_task = with(R"("roi_reid_task_type": "full",)", "");
  const std::string engine_text = with(R"("roi_reid_engine": 2)", R"("roi_reid_engine": "2")");
  const std::string no_param = with(R"(, "param": {"max_lost_recover_num": 30, "detect_interval": 5})", "");
  const std::string interval_text = with(R"("detect_interval": 5)", R"("detect_interval": "5")");
  const std::string root = "StaplePersonTracker";
  const cfgtest::DamagedFile cases[] = {
      {"not JSON", not_json, 0, cfgtest::LibraryRefusal<int>(not_json, {})},
      {"no tracker object", other_tracker, 0,
       cfgtest::LibraryRefusal<std::string>(other_tracker, {root, "model_path", "detector_model"})},
      {"re-id model a number", reid_number, 2,
       cfgtest::LibraryRefusal<std::string>(reid_number, {root, "model_path", "roi_reid"})},
      {"task type missing", no_task, 3,
       cfgtest::LibraryRefusal<std::string>(no_task, {root, "model_path", "roi_reid_task_type"})},
      {"re-id engine as text", engine_text, 4,
       cfgtest::LibraryRefusal<int>(engine_text, {root, "model_path", "roi_reid_engine"})},
      {"no param section", no_param, 5,
       cfgtest::LibraryRefusal<int>(no_param, {root, "param", "max_lost_recover_num"})},
      {"interval as text", interval_text, 6,
       cfgtest::LibraryRefusal<int>(interval_text, {root, "param", "detect_interval"})},
  };
  for (const cfgtest::DamagedFile& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.why.empty());
    vxa::StaplePersonTracker tracker(nullptr);
    crv::testing::LogCapture log;
    cfgtest::ExpectRefusedOnce(Read(tracker, c.text), log, c.why);
    EXPECT_EQ(tracker.detector_model(), c.kept > 0 ? Models() + "det.mnn" : "");
    EXPECT_EQ(tracker.detector_engine(), c.kept > 1 ? 0 : 1);
    EXPECT_EQ(tracker.roi_reid(), c.kept > 2 ? Models() + "reid.mnn" : "");
    EXPECT_EQ(tracker.roi_reid_task_type(), c.kept > 3 ? "full" : "tiny");
    EXPECT_EQ(tracker.roi_reid_engine(), c.kept > 4 ? 2 : 1);
    EXPECT_EQ(tracker.max_lost_recover_num(), c.kept > 5 ? 30 : 90);
    EXPECT_EQ(tracker.detect_interval(), 4);
  }
}

TEST_F(SptConfigDir, ValuesReadBeforeAMissingIntervalAreKept) {
  vxa::StaplePersonTracker tracker(nullptr);
  EXPECT_EQ(Read(tracker, SptConfigText(kSptModels, R"("max_lost_recover_num": 30)")), 1);
  EXPECT_EQ(tracker.detector_model(), Models() + "det.mnn");
  EXPECT_EQ(tracker.detector_engine(), 0);
  EXPECT_EQ(tracker.roi_reid(), Models() + "reid.mnn");
  EXPECT_EQ(tracker.roi_reid_task_type(), "full");
  EXPECT_EQ(tracker.max_lost_recover_num(), 30);
  EXPECT_EQ(tracker.detect_interval(), 4);
}

// ------------------------------------------------------------------ Init

// A grey frame with one person-sized bright figure.
cv::Mat SptFrame() {
  cv::Mat frame(360, 640, CV_8UC3, cv::Scalar(60, 110, 60));
  cv::rectangle(frame, cv::Rect(200, 100, 60, 150), cv::Scalar(30, 60, 220), -1);
  cv::rectangle(frame, cv::Rect(215, 110, 30, 30), cv::Scalar(200, 200, 240), -1);
  return frame;
}

// The models are opened and the distractor tracker started before the
// frame and the box are judged; what was made before a refusal stays.
TEST(StaplePersonTrackerInit, RefusesUnusableFramesBoxesAndModels) {
  const cv::Rect_<double> box(200, 100, 60, 150);
  const struct Case {
    const char* what;
    bool empty_frame;
    cv::Rect_<double> box;
    bool detector_open;
    bool reid_open;
    int expected;
    const char* message;
    int reids_made;
  } cases[] = {
      {"empty frame", true, box, true, true, 1, "longterm tracker init is failed.", 1},
      {"box 4 x 6", false, {200, 100, 4, 6}, true, true, 1, "target bbox is too small.", 1},
      {"box 4 x 7", false, {200, 100, 4, 7}, true, true, 0, nullptr, 1},
      {"detector not open", false, box, false, true, 1, "Failed to create detector.", 0},
      {"empty frame, detector not open", true, box, false, true, 1, "Failed to create detector.", 0},
      {"re-identification not open", false, box, true, false, 1, "Failed to create re-id context.", 1},
      {"box 4 x 6, re-identification not open", false, {200, 100, 4, 6}, true, false, 1,
       "Failed to create re-id context.", 1},
      {"usable", false, box, true, true, 0, nullptr, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The tracker's own checks, not those of the Staple filter.
    SptTracker tracker(std::make_shared<SptPlainAlgorithm>());
    auto detector = c.detector_open ? std::make_shared<ScriptedDetector>() : std::make_shared<SptClosedDetector>();
    detector->Push({Det(200, 100, 60, 150)});
    tracker.detector = detector;
    if (!c.reid_open) tracker.reid = std::make_shared<SptClosedReID>();
    const cv::Mat frame = c.empty_frame ? cv::Mat() : SptFrame();
    crv::testing::LogCapture log;
    EXPECT_EQ(tracker.Init(frame, 0, c.box, "person"), c.expected);
    if (c.message) EXPECT_TRUE(log.ContainsError(c.message)) << log.Text();
    EXPECT_EQ(tracker.detectors_made, 1);
    EXPECT_EQ(tracker.reids_made, c.reids_made);
    // The box of a run waits for its first Update.
    EXPECT_EQ(tracker.GetTargetPosition(), cv::Rect_<double>());
  }
}

// A person Init refused before the distractor tracker was made leaves
// nothing to check with: every Update fails, check frames included.
TEST(StaplePersonTrackerInit, UpdatesAfterARefusedStartFail) {
  SptTracker tracker(std::make_shared<SptPlainAlgorithm>());
  tracker.detector = std::make_shared<SptClosedDetector>();
  const cv::Rect_<double> box(200, 100, 60, 150);
  ASSERT_EQ(tracker.Init(SptFrame(), 0, box, "person"), 1);
  for (int f = 1; f <= 8; ++f) EXPECT_EQ(tracker.Update(SptFrame(), f * 33, box), 1) << "update " << f;
}

// A task type outside the re-identification table is read like any text;
// the person Init then opens no re-identification model.
TEST_F(SptConfigDir, AnUnknownTaskTypeIsRefusedByThePersonInit) {
  SptTracker tracker(std::make_shared<SptPlainAlgorithm>());
  ASSERT_EQ(Read(tracker, SptConfigText(R"("detector_model": "d", "detector_engine": 1, "roi_reid": "r",
                                           "roi_reid_task_type": "medium", "roi_reid_engine": 1)",
                                        kSptParam)),
            0);
  EXPECT_EQ(tracker.roi_reid_task_type(), "medium");
  auto detector = std::make_shared<ScriptedDetector>();
  detector->Push({Det(200, 100, 60, 150)});
  tracker.detector = detector;
  tracker.reid = nullptr;  // the tracker's own re-identification model
  crv::testing::LogCapture log;
  EXPECT_EQ(tracker.Init(SptFrame(), 0, {200, 100, 60, 150}, "person"), 1);
  EXPECT_TRUE(log.ContainsError("Failed to create re-id context.")) << log.Text();
}

// Codes no engine answers to are read like any other; the person Init is
// where they are refused, by the model that cannot open.
TEST_F(SptConfigDir, UnknownEngineCodesAreReadAndRefusedByThePersonInit) {
  const struct Case {
    const char* what;
    const char* models;
    int detector_engine;
    int reid_engine;
    const char* message;
  } cases[] = {
      {"detector engine 4",
       R"("detector_model": "d", "detector_engine": 4, "roi_reid": "r", "roi_reid_task_type": "tiny",
          "roi_reid_engine": 1)",
       4, 1, "Failed to create detector."},
      {"re-identification engine -1",
       R"("detector_model": "d", "detector_engine": 1, "roi_reid": "r", "roi_reid_task_type": "tiny",
          "roi_reid_engine": -1)",
       1, -1, "Failed to create re-id context."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SptTracker tracker(std::make_shared<SptPlainAlgorithm>());
    ASSERT_EQ(Read(tracker, SptConfigText(c.models, kSptParam)), 0);
    EXPECT_EQ(tracker.detector_engine(), c.detector_engine);
    EXPECT_EQ(tracker.roi_reid_engine(), c.reid_engine);
    EXPECT_EQ(tracker.detect_interval(), 5);
    if (c.detector_engine == 1) {
      auto detector = std::make_shared<ScriptedDetector>();
      detector->Push({Det(200, 100, 60, 150)});
      tracker.detector = detector;
    }
    tracker.reid = nullptr;  // the tracker's own models, on the code read
    crv::testing::LogCapture log;
    EXPECT_EQ(tracker.Init(SptFrame(), 0, {200, 100, 60, 150}, "person"), 1);
    EXPECT_TRUE(log.ContainsError(c.message)) << log.Text();
  }
}

// ------------------------------------------------------- distractor checks

// With interval 4 the detector runs at Init and on Updates 4, 8, 12...; once
// the distractor tracker has dropped the target (no detection for more than
// max_lost_recover_num / interval checks, here 2) every Update reports it
// gone.
TEST(StaplePersonTrackerUpdate, ChecksEveryIntervalAndReportsALostPersonGone) {
  const cfgtest::ConfigFile config("vxa-stapleperson-gone");
  SptTracker tracker;
  ASSERT_EQ(config.Read(tracker, SptConfigText(kSptModels, R"("max_lost_recover_num": 8, "detect_interval": 4)")), 0);
  auto detector = std::make_shared<ScriptedDetector>();
  tracker.detector = detector;
  const cv::Mat frame = SptFrame();
  const cv::Rect_<double> box(200, 100, 60, 150);
  // Init, then three checks that still see the person; then nobody.
  for (int i = 0; i < 4; ++i) detector->Push({Det(200, 100, 60, 150, 0, "person", 0.9f)});
  detector->Push({});
  ASSERT_EQ(tracker.Init(frame, 0, box, "person"), 0);
  EXPECT_EQ(detector->calls, 1);
  std::vector<int> calls, results;
  cv::Rect_<double> hint = box;
  for (int f = 1; f <= 80; ++f) {
    results.push_back(tracker.Update(frame, f * 33, hint));
    hint = tracker.GetTargetPosition();
    calls.push_back(detector->calls);
  }
  for (int f = 1; f <= 12; ++f) EXPECT_EQ(results[static_cast<size_t>(f - 1)], 0) << "update " << f;
  // Gone from some check on, and on every frame after it; a tracker that
  // holds no target track asks the detector no more.
  const auto first_gone = std::find(results.begin(), results.end(), 2);
  ASSERT_NE(first_gone, results.end());
  const int gone_at = static_cast<int>(first_gone - results.begin()) + 1;
  EXPECT_EQ(gone_at % 4, 0);
  EXPECT_LE(gone_at, 40);
  for (int f = 1; f <= gone_at; ++f) EXPECT_EQ(calls[static_cast<size_t>(f - 1)], 1 + f / 4) << "update " << f;
  EXPECT_TRUE(std::all_of(first_gone, results.end(), [](int r) { return r == 2; }));
  EXPECT_EQ(tracker.distractor_status(), vxa::StaplePersonTracker::kCheckNoTarget);
  // A new Init keeps the last check's verdict: the target stays gone
  // until the new run's first check, which sees the person again.
  detector->script.clear();
  detector->Push({Det(200, 100, 60, 150, 0, "person", 0.9f)});
  detector->Push({Det(200, 100, 60, 150, 0, "person", 0.9f)});
  ASSERT_EQ(tracker.Init(frame, 3000, box, "person"), 0);
  EXPECT_EQ(tracker.distractor_status(), vxa::StaplePersonTracker::kCheckNoTarget);
  for (int f = 1; f <= 3; ++f) EXPECT_EQ(tracker.Update(frame, 3000 + f * 33, box), 2) << "update " << f;
  EXPECT_EQ(tracker.Update(frame, 3000 + 4 * 33, box), 0);
  EXPECT_NE(tracker.distractor_status(), vxa::StaplePersonTracker::kCheckNoTarget);
}

// The distractor tracker keeps the target for max_lost_recover_num /
// detect_interval missed checks (24 / 4 = 6) and another person for a
// third of that (2): the bystander seen only at Init is gone after the
// third check without him.
TEST(StaplePersonTrackerUpdate, ABystanderIsForgottenAfterAThirdOfTheTargetsChecks) {
  const cfgtest::ConfigFile config("vxa-stapleperson-bystander");
  SptTracker tracker(std::make_shared<SptPlainAlgorithm>());
  ASSERT_EQ(config.Read(tracker, SptConfigText(kSptModels, R"("max_lost_recover_num": 24, "detect_interval": 4)")),
            0);
  auto detector = std::make_shared<ScriptedDetector>();
  tracker.detector = detector;
  const cv::Rect_<double> box(200, 100, 60, 150);
  detector->Push({Det(200, 100, 60, 150, 0, "person", 0.9f), Det(450, 100, 60, 150, 0, "person", 0.9f)});
  for (int i = 0; i < 4; ++i) detector->Push({Det(200, 100, 60, 150, 0, "person", 0.9f)});
  const cv::Mat frame = SptFrame();
  ASSERT_EQ(tracker.Init(frame, 0, box, "person"), 0);
  ASSERT_EQ(tracker.distractor_tracker()->tracks().size(), 2u);
  std::vector<size_t> held;
  for (int f = 1; f <= 16; ++f) {
    ASSERT_EQ(tracker.Update(frame, f * 33, box), 0) << "update " << f;
    if (f % 4 == 0) held.push_back(tracker.distractor_tracker()->tracks().size());
  }
  EXPECT_EQ(held, (std::vector<size_t>{2, 2, 1, 1}));
}

// Between checks the box is the filter's; a check takes the distractor
// tracker's box of the person, and the filter goes on from there.
TEST(StaplePersonTrackerUpdate, AConfidentCheckPutsTheBoxOnThePersonsDetection) {
  SptTracker tracker;
  auto detector = std::make_shared<ScriptedDetector>();
  tracker.detector = detector;
  const cv::Mat frame = SptFrame();
  const cv::Rect_<double> box(200, 100, 60, 150);
  const cv::Rect_<double> shifted(212, 104, 60, 150);
  detector->Push({Det(200, 100, 60, 150)});
  detector->Push({Det(212, 104, 60, 150)});
  ASSERT_EQ(tracker.Init(frame, 0, box, "person"), 0);
  cv::Rect_<double> hint = box;
  for (int f = 1; f <= 3; ++f) {
    ASSERT_EQ(tracker.Update(frame, f * 33, hint), 0);
    hint = tracker.GetTargetPosition();
    // The still figure keeps the filter where it is.
    EXPECT_LT(std::abs(hint.x - box.x), 3.0) << "update " << f;
  }
  ASSERT_EQ(tracker.Update(frame, 4 * 33, hint), 0);
  const cv::Rect_<double> checked = tracker.GetTargetPosition();
  const double inter = (checked & shifted).area();
  EXPECT_GT(inter / (checked.area() + shifted.area() - inter), 0.8)
      << checked.x << " " << checked.y << " " << checked.width << " " << checked.height;
}

// ------------------------------------------------------------ hand-over

std::string SptCfSections(const std::string& models) {
  return R"("LongtermCFTracker": {"model_path": {"detector_model": ")" + models + R"(", "detector_engine": 1},
      "param": {"max_unknown_try_num": 10, "detect_interval": 6, "valid_conf": 0.85}},
    "CFFailureRecovery": {"model_path": {"roi_reid": "reid.mnn", "roi_reid_task_type": "tiny",
      "roi_reid_engine": 1}, "param": {"max_lost_recover_num": 15, "max_occlusion_lost_recover_num": 90,
      "max_person_occlusion_recover_num": 90, "valid_recover_thr": 0.9}})";
}

// Another label is followed by a long-term correlation-filter tracker on
// the same algorithm, read from the same file: box for box what one made
// on its own gives, and the person models are never opened.
TEST(StaplePersonTrackerHandOver, OtherLabelsGoToTheCorrelationFilterTracker) {
  const std::string models = veyra_models_test::ModelsFolder() + "/";
  ASSERT_TRUE(dtrtest::Exists(models + "yolov3/a3f0c7d2.mnn")) << "no installed detector in " << models;
  const cfgtest::ConfigFile config("vxa-stapleperson-cf");
  const std::string text = "{\"StaplePersonTracker\": {\"model_path\": {" + std::string(kSptModels) +
                           "}, \"param\": {\"max_lost_recover_num\": 90, \"detect_interval\": 4}}, " +
                           SptCfSections("yolov3/a3f0c7d2.mnn") + "}";
  const coverseq::CoveredSequence s =
      coverseq::MakeCoveredSequence(coverseq::Cover::kBrickWall, coverseq::AstronautCrop(), 30, 12, 6);
  ASSERT_FALSE(s.frames.empty());

  auto algorithm = std::make_shared<vxt::StapleTrackerv2>();
  SptHandOverTracker ours(algorithm);
  ASSERT_EQ(config.Read(ours, text, models), 0);
  SptCfTracker alone(std::make_shared<vxt::StapleTrackerv2>());
  ASSERT_EQ(config.Read(alone, text, models), 0);
  ASSERT_EQ(ours.Init(s.frames[0], 0, s.truth[0], "unknown"), 0);
  ASSERT_EQ(alone.Init(s.frames[0], 0, s.truth[0], "unknown"), 0);
  ASSERT_NE(ours.delegate(), nullptr);
  cv::Rect_<double> hint_ours = s.truth[0], hint_alone = s.truth[0];
  for (size_t f = 1; f < s.frames.size(); ++f) {
    SCOPED_TRACE(f);
    const int a = ours.Update(s.frames[f], static_cast<long long>(f), hint_ours);
    const int b = alone.Update(s.frames[f], static_cast<long long>(f), hint_alone);
    hint_ours = ours.GetTargetPosition();
    hint_alone = alone.GetTargetPosition();
    EXPECT_EQ(a, b);
    EXPECT_EQ(ours.GetTargetPosition(), alone.GetTargetPosition());
  }
  EXPECT_EQ(ours.detectors_made, 0);
  EXPECT_EQ(ours.reids_made, 0);

  // A file without the correlation-filter tracker's sections: refused.
  SptHandOverTracker bare(algorithm);
  ASSERT_EQ(config.Read(bare, SptConfigText(kSptModels, kSptParam), models), 0);
  EXPECT_EQ(bare.Init(s.frames[0], 0, s.truth[0], "car"), 1);
  EXPECT_EQ(bare.detectors_made, 0);

  // A refused file leaves the file and the model folder of the last whole
  // reading: the hand-over reads those again.
  SptHandOverTracker kept(algorithm);
  ASSERT_EQ(config.Read(kept, text, models), 0);
  const std::string refused = config.file("refused.json");
  std::ofstream(refused, std::ios::binary) << SptConfigText(kSptModels, R"("max_lost_recover_num": 30)");
  EXPECT_EQ(kept.SetParameter(refused, config.path() + "/elsewhere/"), 1);
  EXPECT_EQ(kept.Init(s.frames[0], 0, s.truth[0], "unknown"), 0);
  std::remove(refused.c_str());
}

// ------------------------------------------- people of real photographs

struct SptScene {
  std::vector<cv::Mat> frames;
  std::vector<cv::Rect_<double>> target;  // inside the frame; empty when out
  std::vector<cv::Rect_<double>> other;
  std::vector<bool> visible;
};

cv::Rect SptPaste(cv::Mat& frame, const cv::Mat& sprite, int x, int y) {
  const cv::Rect at = cv::Rect(x, y, sprite.cols, sprite.rows) & cv::Rect(0, 0, frame.cols, frame.rows);
  if (at.area() > 0) sprite(cv::Rect(at.x - x, at.y - y, at.width, at.height)).copyTo(frame(at));
  return at;
}

// The astronaut walks right over grass; the cameraman crosses in front of
// her from the right; she walks out of the view on the right, stays away
// for two thirds of a second and walks back in.
SptScene SptMakeScene() {
  SptScene s;
  const cv::Mat grass = cv::imread(std::string(madeseq::kData) + "grass.png");
  const cv::Mat camera = cv::imread(std::string(madeseq::kData) + "camera.png", cv::IMREAD_COLOR);
  const cv::Mat figure = coverseq::AstronautFigure();
  if (grass.empty() || camera.empty() || figure.empty()) return s;
  cv::Mat bg, target, other;
  cv::resize(grass, bg, cv::Size(640, 360));
  cv::resize(figure, target, cv::Size(), 0.7, 0.7, cv::INTER_AREA);
  cv::resize(camera(cv::Rect(100, 30, 250, 450)), other, cv::Size(target.cols, target.rows + 10), 0, 0,
             cv::INTER_AREA);
  const int frames = 130;
  for (int f = 0; f < frames; ++f) {
    cv::Mat frame = bg.clone();
    const double x = f < 86 ? 40 + 7 * f : 640 - 7 * (f - 106);
    const int tx = static_cast<int>(std::lround(x)), ty = 190;
    const cv::Rect t = SptPaste(frame, target, tx, ty);
    cv::Rect o;
    if (f >= 12 && f < 72) {
      const int ox = static_cast<int>(std::lround(660 - 12 * (f - 12)));
      o = SptPaste(frame, other, ox, 185);
    }
    const double covered = (t & o).area();
    s.frames.push_back(frame);
    s.target.push_back(t);
    s.other.push_back(o);
    s.visible.push_back(t.area() >= 0.5 * target.total() && covered <= 0.5 * t.area());
  }
  return s;
}

double SptIou(const cv::Rect_<double>& a, const cv::Rect_<double>& b) {
  const double inter = (a & b).area();
  const double uni = a.area() + b.area() - inter;
  return uni > 0 ? inter / uni : 0.0;
}

TEST(StaplePersonTrackerSequence, KeepsThePersonPastACrossingAndBackIntoView) {
  const std::string models = veyra_models_test::ModelsFolder() + "/";
  ASSERT_TRUE(dtrtest::Exists(models + "yolov3/a3f0c7d2.mnn")) << "no installed person network in " << models;
  const SptScene s = SptMakeScene();
  ASSERT_FALSE(s.frames.empty()) << "the photographs of the scene are missing";
  const cfgtest::ConfigFile config("vxa-stapleperson-seq");
  SptTracker tracker;
  ASSERT_EQ(config.Read(tracker,
                        SptConfigText(R"("detector_model": "yolov3/a3f0c7d2.mnn", "detector_engine": 1,
      "roi_reid": "reid.mnn", "roi_reid_task_type": "tiny", "roi_reid_engine": 1)",
                                      R"("max_lost_recover_num": 90, "detect_interval": 4)"),
                        models),
            0);
  ASSERT_EQ(tracker.Init(s.frames[0], 0, s.target[0], "person"), 0);
  std::vector<cv::Rect_<double>> ours{s.target[0]};
  int switches = 0, gone = 0;
  cv::Rect_<double> hint = s.target[0];
  for (size_t f = 1; f < s.frames.size(); ++f) {
    const int rc = tracker.Update(s.frames[f], static_cast<long long>(f) * 33, hint);
    hint = tracker.GetTargetPosition();
    ASSERT_NE(rc, 1) << "frame " << f;
    gone += rc == 2;
    // Out of the view she cannot be confirmed.
    if (s.target[f].area() == 0 && static_cast<int>(f) % 4 == 0) {
      EXPECT_NE(tracker.distractor_status(), vxa::StaplePersonTracker::kCheckConfident) << "frame " << f;
    }
    const cv::Rect_<double> box = tracker.GetTargetPosition();
    ours.push_back(rc == 0 ? box : cv::Rect_<double>());
    // On the other person while she can be told apart from him.
    if (s.visible[f] && SptIou(box, s.other[f]) > 0.3 && SptIou(box, s.other[f]) > SptIou(box, s.target[f]))
      ++switches;
    if (std::getenv("VEYRA_TRACE_SEQUENCE"))
      std::printf("%zu rc %d status %d truth %.0f %.0f %.0f %.0f ours %.0f %.0f %.0f %.0f\n", f, rc,
                  tracker.distractor_status(), s.target[f].x, s.target[f].y, s.target[f].width, s.target[f].height,
                  box.x, box.y, box.width, box.height);
  }
  const std::vector<cv::Rect_<double>> csrt = peerruns::Run<cv::TrackerCSRT>(s.frames, s.target[0]);
  // Fraction tracked and OTB success over the frames in which she is seen.
  madeseq::Sequence seen;
  std::vector<cv::Rect_<double>> ours_seen, csrt_seen;
  int tracked = 0, csrt_tracked = 0;
  for (size_t f = 0; f < s.frames.size(); ++f) {
    if (!s.visible[f]) continue;
    seen.truth.push_back(s.target[f]);
    ours_seen.push_back(ours[f]);
    csrt_seen.push_back(csrt[f]);
    tracked += SptIou(ours[f], s.target[f]) >= 0.5;
    csrt_tracked += SptIou(csrt[f], s.target[f]) >= 0.5;
  }
  const double fraction = static_cast<double>(tracked) / seen.truth.size();
  const double csrt_fraction = static_cast<double>(csrt_tracked) / seen.truth.size();
  const std::vector<double> otb = madeseq::OtbScores(seen, {ours_seen, csrt_seen});
  ASSERT_EQ(otb.size(), 4u);
  madeseq::Report("staple_person", otb);
  std::printf("tracked %.3f CSRT %.3f, identity switches %d, frames reported gone %d\n", fraction, csrt_fraction,
              switches, gone);
  RecordProperty("tracked", std::to_string(fraction));
  RecordProperty("csrt_tracked", std::to_string(csrt_fraction));
  EXPECT_EQ(switches, 0);
  EXPECT_GT(fraction, 0.8);
  EXPECT_GT(otb[0], otb[2]);
}

}  // namespace
