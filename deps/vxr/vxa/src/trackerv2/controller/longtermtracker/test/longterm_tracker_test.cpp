#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "../../detectiontracker/test/config_file_support.h"
#include "../../detectiontracker/test/detection_tracker_test_support.h"
#include "../../detectiontracker/test/scoped_log_level.h"
#include "trackerv2/algorithm_param.h"
#include "trackerv2/controller/failure_recovery/cf_failure_recovery.h"
#include "trackerv2/controller/longtermtracker/longterm_cf_tracker.h"
#include "trackerv2/controller/longtermtracker/longterm_tracker.h"
#include "llog/log_capture.h"
#include "trackerv2/tracker_algorithm.h"
#include "util/vxa_log.h"
#include "stand_in_reid.h"

namespace {

using dtrtest::ScriptedDetector;
using trktest::Det;

// Answers each Update from a script of (code, box, score); once the script
// is spent it repeats its last step. Records what it was started on.
class LtScriptedAlgorithm : public vxa::TrackerAlgorithm {
 public:
  struct Step {
    int code;
    cv::Rect_<double> box;
    float score;
  };
  int Init(const cv::Mat&, const cv::Rect_<double>& box) override {
    init_boxes.push_back(box);
    return init_code;
  }
  int Update(const cv::Mat&, const cv::Rect_<double>& box, cv::Rect_<double>& result, float& score) override {
    ++updates;
    Step s = steps.empty() ? Step{0, box, 1.0f} : steps.front();
    if (steps.size() > 1) steps.pop_front();
    result = s.box.area() > 0 ? s.box : box;
    score = s.score;
    return s.code;
  }
  int ReInit(const cv::Mat&, const cv::Rect_<double>& box) override {
    reinit_boxes.push_back(box);
    return 0;
  }
  int ReadParam(const vxt::AlgorithmParam& p) override {
    param = p;
    ++reads;
    return read_code;
  }
  std::deque<Step> steps;
  std::vector<cv::Rect_<double>> init_boxes;
  std::vector<cv::Rect_<double>> reinit_boxes;
  vxt::AlgorithmParam param;
  int init_code = 0;
  int read_code = 0;
  int updates = 0;
  int reads = 0;
};

// The recovery of the tracker under test, with a re-identification that
// calls every view the same and a near-person check that can be scripted.
class LtProbeRecovery : public vxa::FailureRecovery {
 public:
  using vxa::FailureRecovery::FailureRecovery;
  int RunNearPersonFailureDetect(const cv::Mat&, const cv::Rect_<double>&, cv::Rect_<double>&, bool&) override {
    ++near_person_checks;
    return near_person_answer;
  }
  // An occluded target is found again where `occlusion_box` says, or not
  // at all; no detection comes with it.
  int RecoverFromOcclusion(const cv::Mat&, cv::Rect_<double>& box) override {
    if (occlusion_answer == kRecovered) box = occlusion_box;
    return occlusion_answer;
  }
  // A lost target, when `lost_detections` is set, is found among them at
  // `lost_index`; otherwise the search is the recovery's own.
  int RecoverFromLost(const cv::Mat& image, cv::Rect_<double>& box, std::vector<vxa::ObjectDetection>& detections,
                      int& index) override {
    if (lost_detections.empty()) return vxa::FailureRecovery::RecoverFromLost(image, box, detections, index);
    detections = lost_detections;
    index = lost_index;
    return kRecovered;
  }
  // A restart of the recovery answers `init_answer` when it is set.
  int Init(const cv::Mat& image, const cv::Rect_<double>& box, const std::vector<vxa::ObjectDetection>& detections,
           int index) override {
    return init_answer >= 0 ? init_answer : vxa::FailureRecovery::Init(image, box, detections, index);
  }
  int near_person_checks = 0;
  int near_person_answer = 0;
  int occlusion_answer = kNotRecovered;
  cv::Rect_<double> occlusion_box;
  std::vector<vxa::ObjectDetection> lost_detections;
  int lost_index = 0;
  int init_answer = -1;
};

// A long-term tracker `Base` with its detector replaced by a scripted one
// and its recovery by a `Recovery` that takes everything for the target.
template <class Base, class Recovery>
class LtScriptedParts : public Base {
 public:
  explicit LtScriptedParts(const std::shared_ptr<LtScriptedAlgorithm>& algorithm) : Base(algorithm) {}
  std::shared_ptr<vxa::Detector> CreateDetector() override { return detector; }
  std::shared_ptr<vxa::FailureRecovery> CreateFailureRecovery() override {
    recovery = std::make_shared<Recovery>(this->detector_, this->recovery_param_, this->label_);
    recovery->SetReID(std::make_shared<lttest::SameReID>());
    return recovery;
  }
  std::shared_ptr<ScriptedDetector> detector = std::make_shared<ScriptedDetector>();
  std::shared_ptr<Recovery> recovery;
};

// The base with its detector and recovery replaced by probes.
class LtProbeTracker : public LtScriptedParts<vxa::LongTermTracker, LtProbeRecovery> {
 public:
  explicit LtProbeTracker(const std::shared_ptr<LtScriptedAlgorithm>& algorithm)
      : LtScriptedParts(algorithm), algorithm_(algorithm) {}
  std::shared_ptr<LtScriptedAlgorithm> algorithm_;

  const std::string& detector_model() const { return detector_model_; }
  int detector_engine() const { return detector_engine_; }
  int max_unknown_try_num() const { return max_unknown_try_num_; }
  int detect_interval() const { return detect_interval_; }
  const vxa::FailureRecoveryConfig& recovery_param() const { return recovery_param_; }
  float valid_recover_thr() const { return recovery_param_.valid_recover_thr; }
  float valid_conf() const { return valid_conf_; }
  void SetUnknownTries(int n) { max_unknown_try_num_ = n; }
  void SetUnknownTryCount(int n) { unknown_try_count_ = n; }
  void SetValidConf(float v) { valid_conf_ = v; }
  long long frame_id() const { return frame_id_; }
  void SetLimits(int lost, int occlusion_lost) {
    recovery_param_.max_lost_recover_num = lost;
    recovery_param_.max_occlusion_lost_recover_num = occlusion_lost;
  }
};

const cv::Rect_<double> kLtBox(200, 150, 80, 160);

struct LtRig {
  // A start on the car at kLtBox, the detector finding it there.
  int StartOnTheCar() {
    tracker.detector->Push({Det(200, 150, 80, 160, 2, "car")});
    return tracker.Init(frame, 0, kLtBox, "car");
  }
  std::shared_ptr<LtScriptedAlgorithm> algorithm = std::make_shared<LtScriptedAlgorithm>();
  LtProbeTracker tracker{algorithm};
  cv::Mat frame = cv::Mat(480, 640, CV_8UC3, cv::Scalar(40, 90, 160));
};

// ---------------------------------------------------------------- config

std::string LtConfigText(const std::string& algorithm_extra = "", const std::string& tracker_param =
                             R"("max_unknown_try_num": 7, "detect_interval": 4.7)",
                         const std::string& recovery_param =
                             R"("max_lost_recover_num": 11, "max_occlusion_lost_recover_num": 12,
                                "max_person_occlusion_recover_num": 13, "valid_recover_thr": 0.75)",
                         const std::string& reid = R"("roi_reid": "reid.bin", "roi_reid_task_type": "full",
                                "roi_reid_engine": 0)") {
  return std::string(R"({"AlgorithmParam": {"model_path": {"siamrpn_template": "t.bin", "siamrpn_template_neck": "",
      "siamrpn_detect": "", "siamrpn_head": "", "siamrpn_template_onnx": "", "siamrpn_search_onnx": "",
      "siamrpn_template_neck_onnx": "", "siamrpn_head_onnx": "", "siammask_template": "",
      "siammask_template_neck": "", "siammask_detect": "", "siammask_head": "", "fairsot": "f.bin"},
    "param": {"siamrpn_model_engine": 0, "siammask_model_engine": 2, "fairsot_model_engine": 1,
      "use_serialized_engine": 0)") +
         algorithm_extra + R"(}},
  "LongtermTracker": {"model_path": {"detector_model": "det.bin", "detector_engine": 1},
    "param": {)" + tracker_param + R"(}},
  "FailureRecovery": {"model_path": {)" + reid + R"(},
    "param": {)" + recovery_param + "}}}";
}

class LtConfigDir : public testing::Test, protected cfgtest::ConfigFile {
 protected:
  LtConfigDir() : ConfigFile("lt-config") {}
};

// The base with a scripted detector and the recovery it makes itself (which
// opens its re-identification model from the settings).
class LtPlainRecoveryTracker : public vxa::LongTermTracker {
 public:
  using vxa::LongTermTracker::LongTermTracker;
  std::shared_ptr<vxa::Detector> CreateDetector() override { return detector; }
  const vxa::FailureRecoveryConfig& recovery_param() const { return recovery_param_; }
  std::shared_ptr<ScriptedDetector> detector = std::make_shared<ScriptedDetector>();
};

// `text` with its first `from` replaced by `to`; `from` must be there.
std::string LtEdited(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST_F(LtConfigDir, ReadsEverySectionAndHandsTheAlgorithmItsParameters) {
  LtRig rig;
  ASSERT_EQ(Read(rig.tracker, LtConfigText()), 0);
  EXPECT_EQ(rig.tracker.detector_model(), Models() + "det.bin");
  EXPECT_EQ(rig.tracker.detector_engine(), 1);
  EXPECT_EQ(rig.tracker.max_unknown_try_num(), 7);
  // Fractional numbers are truncated.
  EXPECT_EQ(rig.tracker.detect_interval(), 4);
  const vxa::FailureRecoveryConfig& r = rig.tracker.recovery_param();
  EXPECT_EQ(r.roi_reid, Models() + "reid.bin");
  EXPECT_EQ(r.roi_reid_task_type, "full");
  EXPECT_EQ(r.roi_reid_engine, 0);
  EXPECT_EQ(r.max_lost_recover_num, 11);
  EXPECT_EQ(r.max_occlusion_lost_recover_num, 12);
  EXPECT_EQ(r.max_person_occlusion_recover_num, 13);
  EXPECT_EQ(r.max_occlusion_recover_num, 2);
  EXPECT_FLOAT_EQ(rig.tracker.valid_recover_thr(), 0.75f);
  // The file does not set the tracking threshold.
  EXPECT_FLOAT_EQ(rig.tracker.valid_conf(), 0.85f);
  ASSERT_EQ(rig.algorithm->reads, 1);
  EXPECT_EQ(rig.algorithm->param.siamrpn_template, Models() + "t.bin");
  // An empty name is the folder followed by nothing.
  EXPECT_EQ(rig.algorithm->param.siamrpn_detect, Models());
  EXPECT_EQ(rig.algorithm->param.fairsot, Models() + "f.bin");
  EXPECT_EQ(rig.algorithm->param.siamrpn_model_engine, "coreml");
  EXPECT_EQ(rig.algorithm->param.siammask_model_engine, "tensorrt");
  EXPECT_EQ(rig.algorithm->param.fairsot_model_engine, "mnn");
  EXPECT_EQ(rig.algorithm->param.use_serialized_engine, 0);
  // Parameters read from a file are not those of a configuration object.
  EXPECT_FALSE(rig.algorithm->param.siamrpn_flag);
  {
    // The serialized-engine setting is any integer.
    LtRig other;
    ASSERT_EQ(Read(other.tracker, LtEdited(LtConfigText(), R"("use_serialized_engine": 0)",
                                           R"("use_serialized_engine": -4)")),
              0);
    EXPECT_EQ(other.algorithm->param.use_serialized_engine, -4);
  }

  // The algorithm's refusal is passed on.
  rig.algorithm->read_code = 17;
  EXPECT_EQ(Read(rig.tracker, LtConfigText()), 17);
}

TEST_F(LtConfigDir, RefusesFilesThatBreakTheirPromises) {
  const std::string tp = R"("max_unknown_try_num": 7, "detect_interval": 3)";
  const std::string rp = R"("max_lost_recover_num": 11, "max_occlusion_lost_recover_num": 12,
                             "max_person_occlusion_recover_num": 13, "valid_recover_thr": 0.75)";
  const std::string reid = R"("roi_reid": "reid.bin", "roi_reid_task_type": "full", "roi_reid_engine": 0)";
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"not JSON", "{\"AlgorithmParam\": "},
      {"interval as text", LtConfigText("", R"("max_unknown_try_num": 7, "detect_interval": "6")", rp, reid)},
      {"missing interval", LtConfigText("", R"("max_unknown_try_num": 7)", rp, reid)},
      {"interval beyond int", LtConfigText("", R"("max_unknown_try_num": 7, "detect_interval": 3e9)", rp, reid)},
      {"threshold too large for float",
       LtConfigText("", tp, R"("max_lost_recover_num": 1, "max_occlusion_lost_recover_num": 12,
                               "max_person_occlusion_recover_num": 13, "valid_recover_thr": 1e300)", reid)},
      {"algorithm engine 3", LtConfigText(", \"x\": 1", tp, rp, reid).replace(
                                 LtConfigText(", \"x\": 1", tp, rp, reid).find("\"siamrpn_model_engine\": 0"),
                                 std::string("\"siamrpn_model_engine\": 0").size(), "\"siamrpn_model_engine\": 3")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LtRig rig;
    EXPECT_EQ(Read(rig.tracker, c.text), 1);
    EXPECT_EQ(rig.algorithm->reads, 0);
  }
  // A model name follows the model folder as it is written.
  for (const char* name : {"../r", "/abs/r"}) {
    SCOPED_TRACE(name);
    LtRig rig;
    EXPECT_EQ(Read(rig.tracker, LtConfigText("", tp, rp,
                                             std::string(R"("roi_reid": ")") + name +
                                                 R"(", "roi_reid_task_type": "full", "roi_reid_engine": 1)")),
              0);
    EXPECT_EQ(rig.tracker.recovery_param().roi_reid, Models() + name);
  }
  {
    // An engine code no model knows is read like any other; the
    // re-identification model it names is refused when it opens.
    LtRig rig;
    EXPECT_EQ(Read(rig.tracker, LtConfigText("", tp, rp,
                                             R"("roi_reid": "r", "roi_reid_task_type": "full", "roi_reid_engine": 4)")),
              0);
    EXPECT_EQ(rig.tracker.recovery_param().roi_reid_engine, 4);
    EXPECT_EQ(rig.algorithm->reads, 1);
  }
  {
    // A task name of no re-identification task is kept as written; the
    // recovery refuses it when the tracker starts.
    LtPlainRecoveryTracker plain(std::make_shared<LtScriptedAlgorithm>());
    crv::testing::LogCapture log;
    EXPECT_EQ(Read(plain, LtConfigText("", tp, rp,
                                       R"("roi_reid": "r", "roi_reid_task_type": "medium", "roi_reid_engine": 1)")),
              0);
    EXPECT_EQ(plain.recovery_param().roi_reid_task_type, "medium");
    EXPECT_TRUE(cfgtest::ReadErrors(log.Text()).empty()) << log.Text();
    const cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(40, 90, 160));
    EXPECT_EQ(plain.Init(frame, 0, kLtBox, "unknown"), 1);
    EXPECT_TRUE(log.ContainsError("no re-identification task \"medium\"")) << log.Text();
    EXPECT_TRUE(log.ContainsError("failed to init failure recovery.")) << log.Text();
  }
  LtRig rig;
  EXPECT_EQ(rig.tracker.SetParameter(file("absent.json"), Models()), 1);
}

TEST_F(LtConfigDir, CountsAndIntervalAreTakenAsWritten) {
  // Every one of them is only compared with a count, so none can fault.
  const char* const values[] = {"0", "-3", "2.9", "-2.9", "true"};
  const int expected[] = {0, -3, 2, -2, 1};
  for (size_t i = 0; i < std::size(values); ++i) {
    SCOPED_TRACE(values[i]);
    const std::string v = values[i];
    LtRig rig;
    ASSERT_EQ(rig.tracker.SetParameter(
                  Write(LtConfigText("", R"("max_unknown_try_num": )" + v + R"(, "detect_interval": )" + v,
                                     R"("max_lost_recover_num": )" + v + R"(, "max_occlusion_lost_recover_num": )" + v +
                                         R"(, "max_person_occlusion_recover_num": )" + v +
                                         R"(, "valid_recover_thr": 0.75)")),
                  Models()),
              0);
    EXPECT_EQ(rig.tracker.max_unknown_try_num(), expected[i]);
    EXPECT_EQ(rig.tracker.detect_interval(), expected[i]);
    const vxa::FailureRecoveryConfig& r = rig.tracker.recovery_param();
    EXPECT_EQ(r.max_lost_recover_num, expected[i]);
    EXPECT_EQ(r.max_occlusion_lost_recover_num, expected[i]);
    EXPECT_EQ(r.max_person_occlusion_recover_num, expected[i]);
    EXPECT_EQ(rig.algorithm->reads, 1);
  }
}

TEST_F(LtConfigDir, AnIntervalOrRetryBudgetOfZeroOrBelowActsOnEveryFrame) {
  for (const int v : {0, -3}) {
    SCOPED_TRACE(v);
    const std::string text = LtConfigText(
        "", R"("max_unknown_try_num": )" + std::to_string(v) + R"(, "detect_interval": )" + std::to_string(v));
    // The detection assist runs on every confident frame.
    LtRig rig;
    ASSERT_EQ(Read(rig.tracker, text), 0);
    rig.tracker.detector->Push({Det(200, 150, 80, 160)});
    ASSERT_EQ(rig.tracker.Init(rig.frame, 0, kLtBox, "person"), 0);
    const int after_init = rig.tracker.detector->calls;
    rig.tracker.detector->script = {{Det(200, 150, 80, 160, 0, "person", 0.9f)}};
    rig.algorithm->steps = {{0, kLtBox, 0.95f}};
    for (int i = 1; i <= 3; ++i) {
      ASSERT_EQ(rig.tracker.Update(rig.frame, i, kLtBox), 0);
      EXPECT_EQ(rig.tracker.detector->calls, after_init + i);
    }
    // An unknown target is lost at its first failed frame.
    LtRig unknown;
    ASSERT_EQ(Read(unknown.tracker, text), 0);
    ASSERT_EQ(unknown.tracker.Init(unknown.frame, 0, kLtBox, "unknown"), 0);
    unknown.algorithm->steps = {{0, kLtBox, 0.2f}};
    EXPECT_EQ(unknown.tracker.Update(unknown.frame, 1, kLtBox), 2);
    EXPECT_EQ(unknown.tracker.Update(unknown.frame, 2, kLtBox), 2);
  }
}

TEST_F(LtConfigDir, KeysReadBeforeAFailureKeepTheirValues) {
  LtRig rig;
  const std::string text = LtConfigText(
      "", R"("max_unknown_try_num": 7, "detect_interval": 3)",
      R"("max_lost_recover_num": 11, "max_occlusion_lost_recover_num": 12, "max_person_occlusion_recover_num": 13)");
  EXPECT_EQ(Read(rig.tracker, text), 1);
  EXPECT_EQ(rig.tracker.detector_model(), Models() + "det.bin");
  EXPECT_EQ(rig.tracker.detect_interval(), 3);
  EXPECT_EQ(rig.tracker.max_unknown_try_num(), 7);
  EXPECT_EQ(rig.tracker.recovery_param().max_person_occlusion_recover_num, 13);
  EXPECT_EQ(rig.algorithm->reads, 0);
}

TEST_F(LtConfigDir, DamagedFilesAreRefusedWithTheLibrarysTextAndKeepWhatWasReadBeforeTheFault) {
  // Strings are looked up by name (a missing one reads as null), numbers
  // with the checked lookup; the keys in the order of the file's table,
  // each engine after its models. `kept`: how many groups of the file's
  // tracker and recovery values were taken before the fault: 1 the model,
  // engine and try count, 2 the interval, 3 the re-identification model,
  // 4 its task, 5 its engine, 6 the lost limit, 7 the other two limits.
  const std::string base = LtConfigText();
  struct Case {
    const char* what;
    std::string text;
    int kept;
    std::string why;
  };
  const auto by_name = [](const std::string& t, std::initializer_list<std::string> path) {
    return cfgtest::LibraryRefusalByName(t, path);
  };
  const auto checked = [](const std::string& t, std::initializer_list<std::string> path) {
    return cfgtest::LibraryRefusal<int>(t, path);
  };
  const std::string not_json = base.substr(0, 120);
  const std::string serialized_first =
      LtEdited(LtEdited(base, R"("use_serialized_engine")", R"("x_use_serialized_engine")"),
               R"("siammask_template":)", R"("x_siammask_template":)");
  const std::string mask_engine_first =
      LtEdited(LtEdited(base, R"("siammask_model_engine")", R"("x_siammask_model_engine")"), R"("fairsot":)",
               R"("x_fairsot":)");
  const std::string no_onnx_head = LtEdited(base, R"("siamrpn_head_onnx")", R"("x_siamrpn_head_onnx")");
  const std::string number_model = LtEdited(base, R"("siamrpn_detect": "")", R"("siamrpn_detect": 3)");
  const std::string text_engine = LtEdited(base, R"("siamrpn_model_engine": 0)", R"("siamrpn_model_engine": "0")");
  const std::string no_algorithm = LtEdited(base, R"("AlgorithmParam")", R"("Algorithm")");
  const std::string no_tracker = LtEdited(base, R"("LongtermTracker")", R"("LongTermTracker")");
  const std::string text_interval = LtEdited(base, R"("detect_interval": 4.7)", R"("detect_interval": "4")");
  const std::string no_recovery = LtEdited(base, R"("FailureRecovery")", R"("Recovery")");
  const std::string no_task = LtEdited(base, R"("roi_reid_task_type")", R"("x_roi_reid_task_type")");
  const std::string number_task = LtEdited(base, R"("roi_reid_task_type": "full")", R"("roi_reid_task_type": 1)");
  const std::string text_reid_engine = LtEdited(base, R"("roi_reid_engine": 0)", R"("roi_reid_engine": "0")");
  const std::string no_occlusion_lost =
      LtEdited(base, R"("max_occlusion_lost_recover_num")", R"("x_max_occlusion_lost_recover_num")");
  const std::string no_threshold = LtEdited(base, R"("valid_recover_thr")", R"("x_valid_recover_thr")");
  const Case cases[] = {
      {"not JSON", not_json, 0, checked(not_json, {})},
      {"serialized engines before the mask models", serialized_first, 0,
       checked(serialized_first, {"AlgorithmParam", "param", "use_serialized_engine"})},
      {"mask engine before the fairsot model", mask_engine_first, 0,
       checked(mask_engine_first, {"AlgorithmParam", "param", "siammask_model_engine"})},
      {"model name missing", no_onnx_head, 0, by_name(no_onnx_head, {"AlgorithmParam", "model_path", "siamrpn_head_onnx"})},
      {"model name a number", number_model, 0, by_name(number_model, {"AlgorithmParam", "model_path", "siamrpn_detect"})},
      {"engine as text", text_engine, 0, checked(text_engine, {"AlgorithmParam", "param", "siamrpn_model_engine"})},
      {"no algorithm section", no_algorithm, 0, by_name(no_algorithm, {"AlgorithmParam", "model_path", "siamrpn_template"})},
      {"no tracker section", no_tracker, 0, by_name(no_tracker, {"LongtermTracker", "model_path", "detector_model"})},
      {"interval as text", text_interval, 1, checked(text_interval, {"LongtermTracker", "param", "detect_interval"})},
      {"no recovery section", no_recovery, 2, by_name(no_recovery, {"FailureRecovery", "model_path", "roi_reid"})},
      {"task missing", no_task, 3, by_name(no_task, {"FailureRecovery", "model_path", "roi_reid_task_type"})},
      {"task a number", number_task, 3, by_name(number_task, {"FailureRecovery", "model_path", "roi_reid_task_type"})},
      {"re-identification engine as text", text_reid_engine, 4,
       checked(text_reid_engine, {"FailureRecovery", "model_path", "roi_reid_engine"})},
      {"no occlusion-lost limit", no_occlusion_lost, 6,
       checked(no_occlusion_lost, {"FailureRecovery", "param", "max_occlusion_lost_recover_num"})},
      {"no recovery threshold", no_threshold, 7,
       cfgtest::LibraryRefusal<float>(no_threshold, {"FailureRecovery", "param", "valid_recover_thr"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.why.empty());
    LtRig rig;
    crv::testing::LogCapture log;
    EXPECT_EQ(Read(rig.tracker, c.text), 1);
    EXPECT_EQ(cfgtest::ReadErrors(log.Text()), std::vector<std::string>{cfgtest::kReadErrorWording + c.why})
        << log.Text();
    EXPECT_EQ(rig.tracker.detector_model(), c.kept >= 1 ? Models() + "det.bin" : "");
    EXPECT_EQ(rig.tracker.max_unknown_try_num(), c.kept >= 1 ? 7 : 10);
    EXPECT_EQ(rig.tracker.detect_interval(), c.kept >= 2 ? 4 : 6);
    const vxa::FailureRecoveryConfig& r = rig.tracker.recovery_param();
    EXPECT_EQ(r.roi_reid, c.kept >= 3 ? Models() + "reid.bin" : "");
    EXPECT_EQ(r.roi_reid_task_type, c.kept >= 4 ? "full" : "");
    EXPECT_EQ(r.roi_reid_engine, c.kept >= 5 ? 0 : 1);
    EXPECT_EQ(r.max_lost_recover_num, c.kept >= 6 ? 11 : 15);
    EXPECT_EQ(r.max_occlusion_lost_recover_num, c.kept >= 7 ? 12 : 90);
    EXPECT_EQ(r.max_person_occlusion_recover_num, c.kept >= 7 ? 13 : 90);
    EXPECT_FLOAT_EQ(rig.tracker.valid_recover_thr(), 0.9f);
    EXPECT_EQ(rig.algorithm->reads, 0);
  }
}

TEST_F(LtConfigDir, AFileOfTheLargestSizeIsReadAndOneByteMoreIsNot) {
  std::string text = LtConfigText();
  ASSERT_LT(text.size(), 10239u);
  text.append(10239 - text.size(), ' ');
  LtRig rig;
  EXPECT_EQ(Read(rig.tracker, text), 0);
  text.push_back(' ');
  LtRig rig2;
  EXPECT_EQ(Read(rig2.tracker, text), 1);
}

// ------------------------------------------------------------------ Init

TEST(LongTermTrackerInit, RefusesUnusableFramesBoxesAndDetections) {
  struct Case {
    const char* what;
    cv::Size frame;
    cv::Rect_<double> box;
    std::string label;
    std::vector<vxa::ObjectDetection> detections;
    int detector_status;
    int expected;
    // The algorithm's answer to the start; boxes the size test lets through
    // are the algorithm's to refuse.
    int algorithm_code = 0;
  } cases[] = {
      {"empty frame", {0, 0}, kLtBox, "unknown", {}, 0, 1},
      {"rows without columns", {0, 480}, kLtBox, "unknown", {}, 0, 1},
      {"columns without rows", {640, 0}, kLtBox, "unknown", {}, 0, 1},
      {"one row", {640, 1}, kLtBox, "unknown", {}, 0, 0},
      {"box 5 x 5", {640, 480}, {10, 10, 5, 5}, "unknown", {}, 0, 1},
      {"box 5 x 5.5", {640, 480}, {10, 10, 5, 5.5}, "unknown", {}, 0, 0},
      {"negative width, refused by the algorithm", {640, 480}, {10, 10, -5, 40}, "unknown", {}, 0, 1, 3},
      {"box of no number, refused by the algorithm", {640, 480}, {10, 10, NAN, 40}, "unknown", {}, 0, 1, 3},
      {"detector did not open", {640, 480}, kLtBox, "unknown", {}, 3, 1},
      {"no detection of the class", {640, 480}, kLtBox, "person", {Det(200, 150, 80, 160, 2, "car")}, 0, 1},
      // IOU exactly 0.1 is not enough.
      {"IOU 0.1", {640, 480}, {0, 0, 100, 100}, "person", {Det(0, 0, 10, 100)}, 0, 1},
      {"IOU above 0.1", {640, 480}, {0, 0, 100, 100}, "person", {Det(0, 0, 10.01, 100)}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LtRig rig;
    rig.tracker.detector->Push(c.detections);
    rig.tracker.detector->status = 0;
    if (c.detector_status != 0) {
      // A detector that reports a failed open.
      struct Closed : ScriptedDetector {
        int IsOpen() const override { return 3; }
      };
      rig.tracker.detector = std::make_shared<Closed>();
    }
    rig.algorithm->init_code = c.algorithm_code;
    const cv::Mat frame(c.frame, CV_8UC3, cv::Scalar(50, 60, 70));
    crv::testing::LogCapture log;
    EXPECT_EQ(rig.tracker.Init(frame, 0, c.box, c.label), c.expected);
    if (c.algorithm_code != 0) {
      EXPECT_EQ(rig.algorithm->init_boxes.size(), 1u);
      EXPECT_TRUE(log.ContainsError("failed to init tracker algorithm.")) << log.Text();
      EXPECT_FALSE(log.ContainsError("target bbox is too small")) << log.Text();
    }
  }
  // A failing detector is the detector's to tell: nothing is found, and the
  // tracker adds no message of its own.
  LtRig rig;
  ASSERT_EQ(rig.tracker.Init(rig.frame, 0, kLtBox, "unknown"), 0);
  rig.tracker.detector->status = 7;
  trktest::ScopedLogLevel level(vxa::kVxaLogDebug);
  crv::testing::LogCapture log;
  EXPECT_TRUE(rig.tracker.Detect(rig.frame).empty());
  EXPECT_FALSE(log.Contains("detection failed")) << log.Text();
}

TEST(LongTermTrackerInit, PicksTheBestOverlappingDetectionAndStartsTheAlgorithmOnTheCallersBox) {
  LtRig rig;
  const cv::Rect_<double> box(100, 100, 60, 120);
  const std::vector<vxa::ObjectDetection> dets = {Det(300, 100, 60, 120), Det(110, 105, 60, 120),
                                                  Det(90, 95, 60, 120), Det(110, 105, 60, 120)};
  rig.tracker.detector->Push(dets);
  ASSERT_EQ(rig.tracker.Init(rig.frame, 0, box, "person"), 0);
  // OpenCV's rectangle operators pick the winner; the first of equals wins.
  size_t best = 0;
  double best_iou = -1;
  for (size_t i = 0; i < dets.size(); ++i) {
    const double iou = (box & dets[i].box).area() / (box | dets[i].box).area();
    if (iou > best_iou + 1e-12) best_iou = iou, best = i;
  }
  ASSERT_EQ(rig.algorithm->init_boxes.size(), 1u);
  EXPECT_EQ(rig.algorithm->init_boxes[0], box);
  // A person recovery keeps the view it was started on: the detection's.
  ASSERT_TRUE(rig.tracker.recovery);
  EXPECT_EQ(cv::Rect_<double>(rig.tracker.recovery->last_box()), dets[best].box);
  // Nothing tracked yet.
  EXPECT_EQ(rig.tracker.GetTargetPosition(), cv::Rect_<double>());
}

// Two detections as far to the left and to the right of the box overlap it
// exactly as much; whichever comes first in the detector's list is the
// match, and the recovery starts on it.
TEST(LongTermTrackerInit, OfTwoEquallyOverlappingDetectionsTheEarlierIsTheMatch) {
  const cv::Rect_<double> box(100, 100, 60, 120);
  const vxa::ObjectDetection far = Det(400, 100, 60, 120), right = Det(110, 100, 60, 120), left = Det(90, 100, 60, 120);
  struct Case {
    const char* order;
    std::vector<vxa::ObjectDetection> dets;
  } cases[] = {{"right then left", {far, right, left}}, {"left then right", {far, left, right}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order);
    LtRig rig;
    rig.tracker.detector->Push(c.dets);
    ASSERT_EQ(rig.tracker.Init(rig.frame, 0, box, "person"), 0);
    ASSERT_TRUE(rig.tracker.recovery);
    EXPECT_EQ(cv::Rect_<double>(rig.tracker.recovery->last_box()), c.dets[1].box);
    std::vector<vxa::ObjectDetection> found;
    int index = -1;
    ASSERT_EQ(rig.tracker.InitWithDetections(rig.frame, box, found, index), 0);
    EXPECT_EQ(index, 1);
  }
}

TEST(LongTermTrackerInit, AFailingAlgorithmOrRecoveryFailsInit) {
  LtRig rig;
  rig.algorithm->init_code = 4;
  EXPECT_EQ(rig.tracker.Init(rig.frame, 0, kLtBox, "unknown"), 1);
  // A recovery for a class whose re-identification cannot open.
  class LtNoReIDTracker : public LtProbeTracker {
   public:
    using LtProbeTracker::LtProbeTracker;
    std::shared_ptr<vxa::FailureRecovery> CreateFailureRecovery() override {
      auto fr = LtProbeTracker::CreateFailureRecovery();
      fr->SetReID(nullptr);
      return fr;
    }
  };
  auto algorithm = std::make_shared<LtScriptedAlgorithm>();
  LtNoReIDTracker tracker(algorithm);
  // No task name is configured, so the model is refused before opening.
  EXPECT_EQ(tracker.Init(rig.frame, 0, kLtBox, "unknown"), 1);
}

// ---------------------------------------------------------------- Update

// Called directly (a subclass's path), the base Reinit refuses any status
// but NoFailure, and otherwise restarts the algorithm on the box and the
// recovery after it; an algorithm that refuses the box is a failed restart.
TEST(LongTermTrackerUpdate, ReinitRestartsTheAlgorithmOnlyWithoutAFailureStatus) {
  struct Case {
    const char* what;
    vxa::FailureStatus status;
    int init_code;
    int expected;
    size_t starts;  // algorithm Inits after the tracker's own
  } cases[] = {
      {"no failure", vxa::NoFailure, 0, 0, 1},
      {"a failure status", vxa::PersonOcclusion, 0, 39, 0},
      {"the algorithm refuses", vxa::NoFailure, 3, 39, 1},
  };
  const cv::Rect_<double> moved(260, 170, 80, 160);
  trktest::ScopedLogLevel level(vxa::kVxaLogWarning);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    crv::testing::LogCapture log;
    LtRig rig;
    ASSERT_EQ(rig.tracker.Init(rig.frame, 0, kLtBox, "unknown"), 0);
    rig.algorithm->init_code = c.init_code;
    EXPECT_EQ(rig.tracker.Reinit(rig.frame, moved, c.status, {}, 0), c.expected);
    ASSERT_EQ(rig.algorithm->init_boxes.size(), 1 + c.starts);
    if (c.starts > 0) EXPECT_EQ(rig.algorithm->init_boxes.back(), moved);
    EXPECT_EQ(log.ContainsError("failure status is not NoFailure, reinit failed"), c.status != vxa::NoFailure)
        << log.Text();
    EXPECT_EQ(log.ContainsError("failed to init tracker algorithm, tracking recovery failed."), c.init_code != 0)
        << log.Text();
  }
}

TEST(LongTermTrackerUpdate, BeforeInitFailsInsteadOfCrashing) {
  LtRig rig;
  EXPECT_EQ(rig.tracker.Update(rig.frame, 1, kLtBox), 1);
  rig.tracker.detector->Push({Det(200, 150, 80, 160)});
  ASSERT_EQ(rig.tracker.Init(rig.frame, 0, kLtBox, "person"), 0);
  EXPECT_EQ(rig.tracker.Update(cv::Mat(), 1, kLtBox), 1);
}

TEST(LongTermTrackerUpdate, AnUnknownTargetCountsFailedFramesUntilLost) {
  trktest::ScopedLogLevel level(vxa::kVxaLogDebug);
  crv::testing::LogCapture log;
  LtRig rig;
  ASSERT_EQ(rig.tracker.Init(rig.frame, 0, kLtBox, "unknown"), 0);
  EXPECT_EQ(rig.tracker.detector->calls, 0);
  rig.algorithm->steps = {{0, kLtBox, 0.2f}};
  for (int i = 1; i <= 9; ++i) EXPECT_EQ(rig.tracker.Update(rig.frame, i, kLtBox), 3) << i;
  EXPECT_FALSE(log.Contains("keep lost recovery")) << log.Text();
  for (int i = 10; i <= 14; ++i) EXPECT_EQ(rig.tracker.Update(rig.frame, i, kLtBox), 2) << i;
  // The count keeps growing while the target stays lost.
  EXPECT_TRUE(log.ContainsAt('I', "keep lost recovery 10 times, but no success.")) << log.Text();
  EXPECT_TRUE(log.ContainsAt('I', "keep lost recovery 14 times, but no success.")) << log.Text();
  rig.algorithm->steps = {{0, kLtBox + cv::Point_<double>(3, 0), 0.95f}};
  EXPECT_EQ(rig.tracker.Update(rig.frame, 15, kLtBox), 0);
  EXPECT_EQ(rig.tracker.frame_id(), 15);
  EXPECT_TRUE(log.Contains("Tracking frame 15.")) << log.Text();
  EXPECT_EQ(rig.tracker.GetTargetPosition(), kLtBox + cv::Point_<double>(3, 0));
  // Counted from the start again: nine searching frames, then lost.
  rig.algorithm->steps = {{0, kLtBox, 0.85f}};
  for (int i = 16; i <= 24; ++i) EXPECT_EQ(rig.tracker.Update(rig.frame, i, kLtBox), 3) << i;
  EXPECT_EQ(rig.tracker.Update(rig.frame, 25, kLtBox), 2);
  // No detector was asked: an unknown target is never searched for.
  EXPECT_EQ(rig.tracker.detector->calls, 0);
}

// A target lost for as many frames as the count can hold stays lost: the
// count does not run over into "searching" again.
TEST(LongTermTrackerUpdate, AnUnknownTargetLostForTheLargestCountStaysLost) {
  LtRig rig;
  ASSERT_EQ(rig.tracker.Init(rig.frame, 0, kLtBox, "unknown"), 0);
  rig.algorithm->steps = {{0, kLtBox, 0.2f}};
  rig.tracker.SetUnknownTryCount(std::numeric_limits<int>::max() - 1);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(rig.tracker.Update(rig.frame, i, kLtBox), 2) << i;
}

TEST(LongTermTrackerUpdate, AlgorithmCodesBecomeTrackerCodes) {
  struct Case {
    int algorithm_code;
    const char* label;
    int expected;
  } cases[] = {{250, "person", 5}, {251, "person", 6}, {252, "person", 7}, {249, "person", 1},
               {253, "person", 1}, {7, "person", 1},
               // An unknown target knows no algorithm codes.
               {251, "unknown", 1}, {7, "unknown", 1}};
  trktest::ScopedLogLevel level(vxa::kVxaLogWarning);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.algorithm_code) + " " + c.label);
    crv::testing::LogCapture log;
    LtRig rig;
    rig.tracker.detector->Push({Det(200, 150, 80, 160)});
    ASSERT_EQ(rig.tracker.Init(rig.frame, 0, kLtBox, c.label), 0);
    rig.algorithm->steps = {{c.algorithm_code, kLtBox + cv::Point_<double>(50, 50), 0.99f}};
    EXPECT_EQ(rig.tracker.Update(rig.frame, 1, kLtBox), c.expected);
    // The box stays where it was.
    if (std::string(c.label) != "unknown") EXPECT_EQ(rig.tracker.GetTargetPosition(), cv::Rect_<double>());
    EXPECT_TRUE(log.ContainsError("tracking update failed")) << log.Text();
  }
}

TEST(LongTermTrackerUpdate, ALostTargetIsFoundAgainByDetectionAndTheAlgorithmRestartsThere) {
  LtRig rig;
  ASSERT_EQ(rig.StartOnTheCar(), 0);
  rig.algorithm->steps = {{0, kLtBox, 0.3f}};
  // Nothing found for two frames: still searching, the algorithm not run
  // again, the box the caller's.
  rig.tracker.detector->script = {{}, {}, {Det(400, 220, 82, 158, 2, "car", 0.9f)}};
  EXPECT_EQ(rig.tracker.Update(rig.frame, 1, kLtBox), 3);
  const cv::Rect_<double> hint(190, 150, 80, 160);
  EXPECT_EQ(rig.tracker.Update(rig.frame, 2, hint), 3);
  EXPECT_EQ(rig.tracker.GetTargetPosition(), hint);
  EXPECT_EQ(rig.algorithm->updates, 1);
  EXPECT_EQ(rig.tracker.Update(rig.frame, 3, hint), 0);
  EXPECT_EQ(rig.tracker.GetTargetPosition(), cv::Rect_<double>(400, 220, 82, 158));
  ASSERT_EQ(rig.algorithm->init_boxes.size(), 2u);
  EXPECT_EQ(rig.algorithm->init_boxes[1], cv::Rect_<double>(400, 220, 82, 158));
  // Tracking resumes.
  rig.algorithm->steps = {{0, cv::Rect_<double>(402, 220, 82, 158), 0.95f}};
  EXPECT_EQ(rig.tracker.Update(rig.frame, 4, rig.tracker.GetTargetPosition()), 0);
  EXPECT_EQ(rig.algorithm->updates, 2);
}

TEST(LongTermTrackerUpdate, AGivenUpRecoveryStaysLostUntilTheNextInit) {
  LtRig rig;
  rig.tracker.SetLimits(2, 3);
  ASSERT_EQ(rig.StartOnTheCar(), 0);
  rig.tracker.detector->script = {{}};
  rig.algorithm->steps = {{0, kLtBox, 0.1f}};
  std::vector<int> codes;
  for (int i = 1; i <= 8; ++i) codes.push_back(rig.tracker.Update(rig.frame, i, kLtBox));
  // Searching while the recovery has attempts left, then given up for good.
  EXPECT_EQ(codes.front(), 3);
  const auto first_lost = std::find(codes.begin(), codes.end(), 2);
  ASSERT_NE(first_lost, codes.end());
  EXPECT_TRUE(std::all_of(codes.begin(), first_lost, [](int c) { return c == 3; }));
  EXPECT_TRUE(std::all_of(first_lost, codes.end(), [](int c) { return c == 2; }));
  EXPECT_EQ(rig.algorithm->updates, 1);
  // A new Init starts over on a fresh recovery.
  rig.tracker.detector->script = {{Det(200, 150, 80, 160, 2, "car")}};
  ASSERT_EQ(rig.tracker.Init(rig.frame, 9, kLtBox, "car"), 0);
  rig.algorithm->steps = {{0, kLtBox, 0.95f}};
  rig.tracker.detector->script = {{Det(200, 150, 80, 160, 2, "car")}};
  // The first Update after it still finishes the old failure's recovery
  // attempt on the new recovery, which finds the target.
  EXPECT_EQ(rig.tracker.Update(rig.frame, 10, kLtBox), 0);
  EXPECT_EQ(rig.tracker.Update(rig.frame, 11, kLtBox), 0);
  EXPECT_GE(rig.algorithm->updates, 2);
}

// A frame without pixels is refused (1) without a recovery attempt: the
// recovery that gives up after three fruitless searches still has two left
// after any number of empty frames, and finds the target on the next frame
// that shows it.
TEST(LongTermTrackerUpdate, EmptyFramesSpendNoRecoveryAttempt) {
  LtRig rig;
  rig.tracker.SetLimits(2, 3);
  ASSERT_EQ(rig.StartOnTheCar(), 0);
  rig.tracker.detector->script = {{}};
  rig.algorithm->steps = {{0, kLtBox, 0.1f}};
  EXPECT_EQ(rig.tracker.Update(rig.frame, 1, kLtBox), 3);
  crv::testing::LogCapture log;
  for (int i = 2; i <= 7; ++i) EXPECT_EQ(rig.tracker.Update(cv::Mat(), i, kLtBox), 1) << i;
  EXPECT_TRUE(log.ContainsError("tracking update failed")) << log.Text();
  EXPECT_EQ(rig.tracker.Update(rig.frame, 8, kLtBox), 3);
  rig.tracker.detector->script = {{Det(400, 220, 82, 158, 2, "car", 0.9f)}};
  EXPECT_EQ(rig.tracker.Update(rig.frame, 9, kLtBox), 0);
  EXPECT_EQ(rig.tracker.GetTargetPosition(), cv::Rect_<double>(400, 220, 82, 158));
  EXPECT_EQ(rig.algorithm->updates, 1);
}

// A restart hands the algorithm the recovered box as it is, one of no
// number too: refusing it is the algorithm's (the registered ones do), and
// a refusal is a failed restart.
TEST(LongTermTrackerUpdate, ARestartLeavesABoxOfNoNumberToTheAlgorithm) {
  trktest::ScopedLogLevel level(vxa::kVxaLogWarning);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  {
    // Found among detections.
    LtRig rig;
    rig.tracker.detector->Push({Det(200, 150, 80, 160)});
    ASSERT_EQ(rig.tracker.Init(rig.frame, 0, kLtBox, "person"), 0);
    rig.algorithm->init_code = 3;
    rig.tracker.recovery->SetFailureStatus(vxa::Lost);
    vxa::ObjectDetection odd = Det(300, 160, 80, 160);
    odd.box.width = nan;
    rig.tracker.recovery->lost_detections = {odd};
    rig.tracker.recovery->lost_index = 0;
    crv::testing::LogCapture log;
    EXPECT_EQ(rig.tracker.Update(rig.frame, 1, kLtBox), 1);
    EXPECT_TRUE(log.ContainsError("failed to init tracker algorithm, tracking recovery failed.")) << log.Text();
    ASSERT_EQ(rig.algorithm->init_boxes.size(), 2u);
    EXPECT_TRUE(std::isnan(rig.algorithm->init_boxes[1].width));
    EXPECT_EQ(rig.algorithm->init_boxes[1].x, 300);
  }
  // Found without detections, through Reinit.
  LtRig rig;
  ASSERT_EQ(rig.tracker.Init(rig.frame, 0, kLtBox, "unknown"), 0);
  rig.algorithm->init_code = 3;
  EXPECT_EQ(rig.tracker.Reinit(rig.frame, {nan, 170, 80, 160}, vxa::NoFailure, {}, 0), 39);
  ASSERT_EQ(rig.algorithm->init_boxes.size(), 2u);
  EXPECT_TRUE(std::isnan(rig.algorithm->init_boxes[1].x));
}

TEST(LongTermTrackerUpdate, DetectionAssistRunsEveryIntervalAndSeesOnlyConfidentNeighbours) {
  trktest::ScopedLogLevel level(vxa::kVxaLogDebug);
  // The default target's doubled area is x 160..320, y 70..390. A target
  // 80.6 wide doubles to 161 (the width is truncated), so its area ends at
  // x 320.8, not 320.9.
  const cv::Rect_<double> fractional(200, 150, 80.6, 160), fractional_tall(200, 150, 80, 160.6),
      off_centre(0.1, 150, 80, 160);
  struct Case {
    const char* what;
    std::vector<vxa::ObjectDetection> around;
    int checks;
    cv::Rect_<double> target;
  } cases[] = {
      {"one neighbour", {Det(200, 150, 80, 160, 0, "person", 0.9f)}, 0, kLtBox},
      {"two neighbours",
       {Det(200, 150, 80, 160, 0, "person", 0.9f), Det(250, 150, 80, 160, 0, "person", 0.8f)}, 1, kLtBox},
      {"one at score 0.5",
       {Det(200, 150, 80, 160, 0, "person", 0.9f), Det(250, 150, 80, 160, 0, "person", 0.5f)}, 0, kLtBox},
      {"one outside the doubled box",
       {Det(200, 150, 80, 160, 0, "person", 0.9f), Det(520, 150, 80, 160, 0, "person", 0.9f)}, 0, kLtBox},
      {"one touching the doubled box's right side",
       {Det(200, 150, 80, 160, 0, "person", 0.9f), Det(320, 150, 80, 160, 0, "person", 0.9f)}, 0, kLtBox},
      {"one half a pixel inside its right side",
       {Det(200, 150, 80, 160, 0, "person", 0.9f), Det(319.5, 150, 80, 160, 0, "person", 0.9f)}, 1, kLtBox},
      {"one below the doubled box",
       {Det(200, 150, 80, 160, 0, "person", 0.9f), Det(200, 395, 80, 60, 0, "person", 0.9f)}, 0, kLtBox},
      {"one touching the doubled box's bottom",
       {Det(200, 150, 80, 160, 0, "person", 0.9f), Det(200, 390, 80, 60, 0, "person", 0.9f)}, 0, kLtBox},
      {"one below the truncated doubling of a box 160.6 high",
       {Det(200, 150, 80, 160, 0, "person", 0.9f), Det(200, 390.85, 80, 60, 0, "person", 0.9f)}, 0, fractional_tall},
      {"one inside the truncated doubling of a box 160.6 high",
       {Det(200, 150, 80, 160, 0, "person", 0.9f), Det(200, 390.75, 80, 60, 0, "person", 0.9f)}, 1, fractional_tall},
      // The centre is taken in single precision: 40.1 is 40.0999985, and
      // the area ends at 120.0999985, before this neighbour.
      {"one past the single-precision centre's doubling",
       {Det(0, 150, 80, 160, 0, "person", 0.9f), Det(120.0999992, 150, 80, 160, 0, "person", 0.9f)}, 0, off_centre},
      {"one of another class",
       {Det(200, 150, 80, 160, 0, "person", 0.9f), Det(250, 150, 80, 160, 2, "car", 0.9f)}, 0, kLtBox},
      {"one inside the truncated doubling",
       {Det(200, 150, 80, 160, 0, "person", 0.9f), Det(320.75, 150, 80, 160, 0, "person", 0.9f)}, 1, fractional},
      {"one beyond the truncated doubling",
       {Det(200, 150, 80, 160, 0, "person", 0.9f), Det(320.85, 150, 80, 160, 0, "person", 0.9f)}, 0, fractional},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    crv::testing::LogCapture log;
    LtRig rig;
    rig.tracker.detector->Push({c.around.front()});
    ASSERT_EQ(rig.tracker.Init(rig.frame, 0, c.target, "person"), 0);
    const int after_init = rig.tracker.detector->calls;
    rig.tracker.detector->script = {c.around};
    rig.algorithm->steps = {{0, c.target, 0.95f}};
    // The frames on which the detector was asked again.
    std::vector<int> assisted;
    for (int i = 1; i <= 13; ++i) {
      const int before = rig.tracker.detector->calls;
      ASSERT_EQ(rig.tracker.Update(rig.frame, i, c.target), 0);
      if (rig.tracker.detector->calls != before) assisted.push_back(i);
      if (i == 6) EXPECT_EQ(rig.tracker.recovery->near_person_checks, c.checks);
    }
    EXPECT_EQ(assisted, (std::vector<int>{6, 12}));
    EXPECT_EQ(rig.tracker.detector->calls, after_init + 2);
    EXPECT_TRUE(log.Contains("need to detect due to interval 6.")) << log.Text();
    EXPECT_TRUE(log.ContainsAt('I', "**************RunDetectAssist***************")) << log.Text();
    // The assist itself never fails.
    EXPECT_FALSE(log.Contains("Run detect assist failed.")) << log.Text();
    EXPECT_FALSE(log.Contains("Find person occlusion.")) << log.Text();
  }
}

// The detection assist looks for people crowding a person only: a car
// among other cars runs no detection and no near-person check, and an
// assist that finds a single neighbour finishes without a warning.
TEST(LongTermTrackerUpdate, DetectionAssistWatchesPersonTargetsOnly) {
  const int32_t level = vxa::GetLogLevel();
  vxa::SetLogLevel(vxa::kVxaLogWarning);
  for (const char* label : {"car", "person"}) {
    SCOPED_TRACE(label);
    const int class_id = std::string(label) == "car" ? 2 : 0;
    crv::testing::LogCapture log;
    LtRig rig;
    rig.tracker.detector->Push({Det(200, 150, 80, 160, class_id, label, 0.9f)});
    ASSERT_EQ(rig.tracker.Init(rig.frame, 0, kLtBox, label), 0);
    const int after_init = rig.tracker.detector->calls;
    const bool person = class_id == 0;
    rig.tracker.detector->script = {person ? std::vector<vxa::ObjectDetection>{Det(200, 150, 80, 160, 0, label, 0.9f)}
                                           : std::vector<vxa::ObjectDetection>{Det(200, 150, 80, 160, 2, label, 0.9f),
                                                                               Det(250, 150, 80, 160, 2, label, 0.9f)}};
    rig.algorithm->steps = {{0, kLtBox, 0.95f}};
    for (int i = 1; i <= 6; ++i) ASSERT_EQ(rig.tracker.Update(rig.frame, i, kLtBox), 0);
    EXPECT_EQ(rig.tracker.detector->calls, after_init + (person ? 1 : 0));
    EXPECT_EQ(rig.tracker.recovery->near_person_checks, 0);
    EXPECT_FALSE(log.Contains("Run detect assist failed.")) << log.Text();
  }
  vxa::SetLogLevel(static_cast<vxa::VxaLogLevel>(level));
}

TEST(LongTermTrackerUpdate, ACrowdingPersonStartsRecoveryAtTheNextFrame) {
  trktest::ScopedLogLevel level(vxa::kVxaLogWarning);
  crv::testing::LogCapture log;
  LtRig rig;
  rig.tracker.detector->Push({Det(200, 150, 80, 160)});
  ASSERT_EQ(rig.tracker.Init(rig.frame, 0, kLtBox, "person"), 0);
  rig.tracker.recovery->near_person_answer = 36;
  rig.tracker.detector->script = {{Det(200, 150, 80, 160), Det(240, 150, 80, 160)}};
  rig.algorithm->steps = {{0, kLtBox, 0.95f}};
  for (int i = 1; i <= 6; ++i) ASSERT_EQ(rig.tracker.Update(rig.frame, i, kLtBox), 0);
  EXPECT_EQ(rig.tracker.recovery->failure_status(), vxa::PersonOcclusion);
  EXPECT_TRUE(log.ContainsAt('W', "Find person occlusion.")) << log.Text();
  const int updates = rig.algorithm->updates;
  // The algorithm still runs this frame, but the known status wins and
  // recovery starts. The base cannot restart on a target found again
  // without detections, so it stays in recovery.
  EXPECT_NE(rig.tracker.Update(rig.frame, 7, kLtBox), 0);
  EXPECT_EQ(rig.algorithm->updates, updates + 1);
  // Still recovering: no algorithm step; the neighbours' detections let
  // the recovery restart the algorithm on one of them.
  rig.tracker.Update(rig.frame, 8, kLtBox);
  EXPECT_EQ(rig.algorithm->updates, updates + 1);
}

// A target found among detections restarts the algorithm and then the
// recovery on the chosen one; a restart that fails at either step, or an
// index outside the list, leaves the tracker recovering.
TEST(LongTermTrackerUpdate, AFailedRestartOnADetectionKeepsRecovering) {
  trktest::ScopedLogLevel level(vxa::kVxaLogWarning);
  const std::vector<vxa::ObjectDetection> found = {Det(100, 120, 70, 150), Det(300, 160, 80, 160)};
  const struct Case {
    const char* what;
    int index;
    int algorithm_code;
    int recovery_code;
    const char* message;
    size_t starts;  // algorithm Inits after the tracker's own
  } cases[] = {
      {"the algorithm refuses the detection", 1, 3, -1,
       "failed to init tracker algorithm, tracking recovery failed.", 1},
      {"the recovery refuses to restart", 1, 0, 1, "failed to init failure recovery, tracking recovery failed.", 1},
      {"an index past the list", 2, 0, -1, "failed to init tracker algorithm, tracking recovery failed.", 0},
      {"a negative index", -1, 0, -1, "failed to init tracker algorithm, tracking recovery failed.", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    crv::testing::LogCapture log;
    LtRig rig;
    rig.tracker.detector->Push({Det(200, 150, 80, 160)});
    ASSERT_EQ(rig.tracker.Init(rig.frame, 0, kLtBox, "person"), 0);
    rig.algorithm->steps = {{0, kLtBox, 0.95f}};
    rig.algorithm->init_code = c.algorithm_code;
    rig.tracker.recovery->SetFailureStatus(vxa::Lost);
    rig.tracker.recovery->lost_detections = found;
    rig.tracker.recovery->lost_index = c.index;
    rig.tracker.recovery->init_answer = c.recovery_code;
    EXPECT_EQ(rig.tracker.Update(rig.frame, 1, kLtBox), 1);
    EXPECT_TRUE(log.ContainsError(c.message)) << log.Text();
    ASSERT_EQ(rig.algorithm->init_boxes.size(), 1 + c.starts);
    if (c.starts > 0) EXPECT_EQ(rig.algorithm->init_boxes.back(), found[1].box);
    EXPECT_EQ(rig.tracker.GetTargetPosition(), kLtBox);
    EXPECT_EQ(rig.algorithm->updates, 1);
    rig.tracker.Update(rig.frame, 2, kLtBox);
    EXPECT_EQ(rig.algorithm->updates, 1);
  }
  // With both restarts accepted the chosen detection is the target.
  LtRig rig;
  rig.tracker.detector->Push({Det(200, 150, 80, 160)});
  ASSERT_EQ(rig.tracker.Init(rig.frame, 0, kLtBox, "person"), 0);
  rig.tracker.recovery->SetFailureStatus(vxa::Lost);
  rig.tracker.recovery->lost_detections = found;
  rig.tracker.recovery->lost_index = 1;
  rig.tracker.recovery->init_answer = 0;
  EXPECT_EQ(rig.tracker.Update(rig.frame, 1, kLtBox), 0);
  EXPECT_EQ(rig.tracker.GetTargetPosition(), found[1].box);
}

// Init does not end a recovery: the first Update after it runs no
// algorithm step. A frame that the failure detection then finds good ends
// the recovery, and the algorithm steps again from the next frame on.
TEST(LongTermTrackerUpdate, AnInitDuringRecoveryLeavesItsFirstFrameToTheFailureDetection) {
  LtRig rig;
  rig.tracker.detector->Push({Det(200, 150, 80, 160)});
  ASSERT_EQ(rig.tracker.Init(rig.frame, 0, kLtBox, "person"), 0);
  rig.algorithm->steps = {{0, kLtBox, 0.95f}};
  rig.tracker.recovery->SetFailureStatus(vxa::Occlusion);
  ASSERT_EQ(rig.tracker.Update(rig.frame, 1, kLtBox), 3);
  ASSERT_EQ(rig.algorithm->updates, 1);
  rig.tracker.detector->script = {{Det(200, 150, 80, 160)}};
  ASSERT_EQ(rig.tracker.Init(rig.frame, 2, kLtBox, "person"), 0);
  // A threshold below the score of a frame without a step.
  rig.tracker.SetValidConf(-1.0f);
  EXPECT_EQ(rig.tracker.Update(rig.frame, 3, kLtBox), 0);
  EXPECT_EQ(rig.algorithm->updates, 1);
  EXPECT_EQ(rig.tracker.Update(rig.frame, 4, kLtBox), 0);
  EXPECT_EQ(rig.algorithm->updates, 2);
}

// A tracker that can restart without detections overrides Reinit; it is
// handed the status the failure began with and the box the recovery found.
class LtReinitProbe : public LtProbeTracker {
 public:
  using LtProbeTracker::LtProbeTracker;
  struct Call {
    vxa::FailureStatus status;
    cv::Rect_<double> box;
    size_t detections;
  };
  int Reinit(const cv::Mat&, const cv::Rect_<double>& box, const vxa::FailureStatus& status,
             const std::vector<vxa::ObjectDetection>& detections, int) override {
    calls.push_back({status, box, detections.size()});
    return code;
  }
  std::vector<Call> calls;
  int code = 0;
};

TEST(LongTermTrackerUpdate, ATargetFoundWithoutDetectionsRestartsThroughReinit) {
  trktest::ScopedLogLevel level(vxa::kVxaLogWarning);
  const cv::Rect_<double> found(300, 160, 80, 160);
  const struct Case {
    const char* what;
    int code;
    int expected;
  } cases[] = {{"restarted", 0, 0}, {"refused with 39", 39, 1}, {"refused with 1", 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool restarted = c.expected == 0;
    crv::testing::LogCapture log;
    auto algorithm = std::make_shared<LtScriptedAlgorithm>();
    LtReinitProbe tracker(algorithm);
    tracker.code = c.code;
    const cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(40, 90, 160));
    tracker.detector->Push({Det(200, 150, 80, 160)});
    ASSERT_EQ(tracker.Init(frame, 0, kLtBox, "person"), 0);
    algorithm->steps = {{0, kLtBox, 0.95f}};
    // Three good frames count towards the detection assist, then the
    // target is occluded and found again at once.
    for (int i = 1; i <= 3; ++i) ASSERT_EQ(tracker.Update(frame, i, kLtBox), 0);
    tracker.recovery->SetFailureStatus(vxa::Occlusion);
    tracker.recovery->occlusion_answer = vxa::FailureRecovery::kRecovered;
    tracker.recovery->occlusion_box = found;
    EXPECT_EQ(tracker.Update(frame, 4, kLtBox), c.expected);
    ASSERT_EQ(tracker.calls.size(), 1u);
    EXPECT_EQ(tracker.calls[0].status, vxa::Occlusion);
    EXPECT_EQ(tracker.calls[0].box, found);
    EXPECT_EQ(tracker.calls[0].detections, 0u);
    EXPECT_EQ(tracker.GetTargetPosition(), restarted ? found : kLtBox);
    EXPECT_EQ(log.ContainsError("failed to Reinit tracker."), !restarted) << log.Text();
    const int updates = algorithm->updates;
    const int asked = tracker.detector->calls;
    // A failed restart leaves the tracker recovering: the next frame runs
    // no algorithm step.
    ASSERT_EQ(tracker.Update(frame, 5, kLtBox), 0);
    EXPECT_EQ(algorithm->updates, updates + (restarted ? 1 : 0));
    if (!restarted) continue;
    // The restart counts the detection assist from the start: its sixth
    // good frame is frame 10, not the sixth since Init.
    std::vector<int> assisted;
    for (int i = 5; i <= 11; ++i) {
      const int before = tracker.detector->calls;
      if (i > 5) ASSERT_EQ(tracker.Update(frame, i, kLtBox), 0);
      if (tracker.detector->calls != (i == 5 ? asked : before)) assisted.push_back(i);
    }
    EXPECT_EQ(assisted, (std::vector<int>{10}));
  }
}

TEST(LongTermTrackerUpdate, DetectionAssistClipsItsAreaToTheFrame) {
  // A target at the right edge: its doubled area reaches past the frame,
  // and a neighbour lying wholly beyond the last column does not count.
  LtRig rig;
  const cv::Rect_<double> edge(600, 150, 40, 100);
  rig.tracker.detector->Push({Det(600, 150, 40, 100)});
  ASSERT_EQ(rig.tracker.Init(rig.frame, 0, edge, "person"), 0);
  rig.tracker.detector->script = {{Det(600, 150, 40, 100), Det(639.5, 150, 30, 100)}};
  rig.algorithm->steps = {{0, edge, 0.95f}};
  for (int i = 1; i <= 6; ++i) ASSERT_EQ(rig.tracker.Update(rig.frame, i, edge), 0);
  EXPECT_EQ(rig.tracker.recovery->near_person_checks, 0);
  rig.tracker.detector->script = {{Det(600, 150, 40, 100), Det(638.5, 150, 30, 100)}};
  for (int i = 7; i <= 12; ++i) ASSERT_EQ(rig.tracker.Update(rig.frame, i, edge), 0);
  EXPECT_EQ(rig.tracker.recovery->near_person_checks, 1);
}

// ------------------------------------------------------------ CF tracker

class LtCfProbe : public vxa::LongTermCFTracker {
 public:
  explicit LtCfProbe(const std::shared_ptr<LtScriptedAlgorithm>& algorithm) : vxa::LongTermCFTracker(algorithm) {}
  std::shared_ptr<vxa::Detector> CreateDetector() override { return detector; }
  std::shared_ptr<vxa::FailureRecovery> CreateFailureRecovery() override {
    auto fr = vxa::LongTermCFTracker::CreateFailureRecovery();
    EXPECT_NE(dynamic_cast<vxa::CFFailureRecovery*>(fr.get()), nullptr);
    fr->SetReID(std::make_shared<lttest::SameReID>());
    return fr;
  }
  void SetNearPerson(bool v) { person_occluded_ = v; }
  float valid_conf() const { return valid_conf_; }
  int detect_interval() const { return detect_interval_; }
  int max_unknown_try_num() const { return max_unknown_try_num_; }
  float valid_recover_thr() const { return recovery_param_.valid_recover_thr; }
  int detector_engine() const { return detector_engine_; }
  const std::string& detector_model() const { return detector_model_; }
  const vxa::FailureRecoveryConfig& recovery_param() const { return recovery_param_; }
  std::shared_ptr<ScriptedDetector> detector = std::make_shared<ScriptedDetector>();
};

// The CF tracker's LtRig.
struct LtCfRig {
  // A start at `timestamp` on the car at kLtBox, the detector finding it there.
  int StartOnTheCar(long long timestamp = 0) {
    cf.detector->Push({Det(200, 150, 80, 160, 2, "car")});
    return cf.Init(frame, timestamp, kLtBox, "car");
  }
  std::shared_ptr<LtScriptedAlgorithm> algorithm = std::make_shared<LtScriptedAlgorithm>();
  LtCfProbe cf{algorithm};
  cv::Mat frame = cv::Mat(480, 640, CV_8UC3, cv::Scalar(40, 90, 160));
};

std::string LtCfConfigText(const std::string& tracker_param, const std::string& recovery_param) {
  return R"({"LongtermCFTracker": {"model_path": {"detector_model": "det.bin", "detector_engine": 0},
    "param": {)" + tracker_param + R"(}},
  "CFFailureRecovery": {"model_path": {"roi_reid": "reid.bin", "roi_reid_task_type": "tiny", "roi_reid_engine": 1},
    "param": {)" + recovery_param + "}}}";
}

TEST_F(LtConfigDir, TheCfTrackerReadsItsOwnSectionsAndLeavesTheAlgorithmAlone) {
  const std::string tp = R"("max_unknown_try_num": 5, "detect_interval": 3, "valid_conf": 0.3)";
  const std::string rp = R"("max_lost_recover_num": 11, "max_occlusion_lost_recover_num": 12,
                             "max_person_occlusion_recover_num": 13, "valid_recover_thr": 0.75)";
  auto algorithm = std::make_shared<LtScriptedAlgorithm>();
  LtCfProbe cf(algorithm);
  ASSERT_EQ(Read(cf, LtCfConfigText(tp, rp)), 0);
  EXPECT_FLOAT_EQ(cf.valid_conf(), 0.3f);
  EXPECT_EQ(cf.detect_interval(), 3);
  EXPECT_EQ(cf.detector_model(), Models() + "det.bin");
  EXPECT_EQ(cf.recovery_param().max_person_occlusion_recover_num, 13);
  EXPECT_EQ(algorithm->reads, 0);
  EXPECT_EQ(cf.detector_engine(), 0);
  {
    // The engine key is read, not left at its default.
    std::string text = LtCfConfigText(tp, rp);
    const std::string zero = R"("detector_engine": 0)";
    text.replace(text.find(zero), zero.size(), R"("detector_engine": 1)");
    LtCfProbe mnn(algorithm);
    ASSERT_EQ(Read(mnn, text), 0);
    EXPECT_EQ(mnn.detector_engine(), 1);
  }
  // The base's file is not the CF tracker's.
  EXPECT_EQ(Read(cf, LtConfigText()), 1);

  struct Case {
    const char* what;
    std::string tracker;
    std::string recovery;
  } refused[] = {
      {"interval as text", R"("max_unknown_try_num": 5, "detect_interval": "3", "valid_conf": 0.3)", rp},
      {"threshold as text", R"("max_unknown_try_num": 5, "detect_interval": 3, "valid_conf": "0.3")", rp},
      {"no recovery threshold", tp,
       R"("max_lost_recover_num": 11, "max_occlusion_lost_recover_num": 12, "max_person_occlusion_recover_num": 14)"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    LtCfProbe other(algorithm);
    EXPECT_EQ(Read(other, LtCfConfigText(c.tracker, c.recovery)), 1);
  }
  // Counts and interval are taken as written.
  for (const int v : {0, -3}) {
    SCOPED_TRACE(v);
    const std::string n = std::to_string(v);
    LtCfProbe other(algorithm);
    ASSERT_EQ(Read(other, LtCfConfigText(R"("max_unknown_try_num": )" + n + R"(, "detect_interval": )" + n +
                                             R"(, "valid_conf": 0.3)",
                                         R"("max_lost_recover_num": )" + n +
                                             R"(, "max_occlusion_lost_recover_num": 12,
                             "max_person_occlusion_recover_num": 13, "valid_recover_thr": 0.75)")),
              0);
    EXPECT_EQ(other.detect_interval(), v);
    EXPECT_EQ(other.recovery_param().max_lost_recover_num, v);
  }
  // Keys read before the missing one keep the file's values.
  LtCfProbe partial(algorithm);
  EXPECT_EQ(Read(partial, LtCfConfigText(tp, refused[2].recovery)), 1);
  EXPECT_EQ(partial.recovery_param().max_person_occlusion_recover_num, 14);
  EXPECT_FLOAT_EQ(partial.valid_conf(), 0.3f);
}

TEST_F(LtConfigDir, TheCfTrackersDamagedFilesAreRefusedWithTheLibrarysTextAndKeepWhatWasReadBefore) {
  // Every lookup is the checked one. `kept`: the groups taken before the
  // fault: 1 the model, engine and try count, 2 the interval, 3 the
  // threshold, 4 the re-identification model, 5 its task, 6 the limits.
  const std::string base = LtCfConfigText(R"("max_unknown_try_num": 5, "detect_interval": 3, "valid_conf": 0.3)",
                                          R"("max_lost_recover_num": 11, "max_occlusion_lost_recover_num": 12,
                                             "max_person_occlusion_recover_num": 13, "valid_recover_thr": 0.75)");
  struct Case {
    const char* what;
    std::string text;
    int kept;
    std::string why;
  };
  const std::string not_json = base.substr(0, 90);
  const std::string no_tracker = LtEdited(base, R"("LongtermCFTracker")", R"("LongTermCFTracker")");
  const std::string no_model = LtEdited(base, R"("detector_model")", R"("x_detector_model")");
  const std::string text_interval = LtEdited(base, R"("detect_interval": 3)", R"("detect_interval": "3")");
  const std::string text_conf = LtEdited(base, R"("valid_conf": 0.3)", R"("valid_conf": "0.3")");
  const std::string no_recovery = LtEdited(base, R"("CFFailureRecovery")", R"("FailureRecovery")");
  const std::string no_task = LtEdited(base, R"("roi_reid_task_type")", R"("x_roi_reid_task_type")");
  const std::string number_task = LtEdited(base, R"("roi_reid_task_type": "tiny")", R"("roi_reid_task_type": 0)");
  const std::string no_threshold = LtEdited(base, R"("valid_recover_thr")", R"("x_valid_recover_thr")");
  const Case cases[] = {
      {"not JSON", not_json, 0, cfgtest::LibraryRefusal<int>(not_json, {})},
      {"no tracker section", no_tracker, 0,
       cfgtest::LibraryRefusal<std::string>(no_tracker, {"LongtermCFTracker", "model_path", "detector_model"})},
      {"no detector model", no_model, 0,
       cfgtest::LibraryRefusal<std::string>(no_model, {"LongtermCFTracker", "model_path", "detector_model"})},
      {"interval as text", text_interval, 1,
       cfgtest::LibraryRefusal<int>(text_interval, {"LongtermCFTracker", "param", "detect_interval"})},
      {"threshold as text", text_conf, 2,
       cfgtest::LibraryRefusal<float>(text_conf, {"LongtermCFTracker", "param", "valid_conf"})},
      {"no recovery section", no_recovery, 3,
       cfgtest::LibraryRefusal<std::string>(no_recovery, {"CFFailureRecovery", "model_path", "roi_reid"})},
      {"task missing", no_task, 4,
       cfgtest::LibraryRefusal<std::string>(no_task, {"CFFailureRecovery", "model_path", "roi_reid_task_type"})},
      {"task a number", number_task, 4,
       cfgtest::LibraryRefusal<std::string>(number_task, {"CFFailureRecovery", "model_path", "roi_reid_task_type"})},
      {"no recovery threshold", no_threshold, 6,
       cfgtest::LibraryRefusal<float>(no_threshold, {"CFFailureRecovery", "param", "valid_recover_thr"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.why.empty());
    auto algorithm = std::make_shared<LtScriptedAlgorithm>();
    LtCfProbe cf(algorithm);
    crv::testing::LogCapture log;
    EXPECT_EQ(Read(cf, c.text), 1);
    EXPECT_EQ(cfgtest::ReadErrors(log.Text()), std::vector<std::string>{cfgtest::kReadErrorWording + c.why})
        << log.Text();
    EXPECT_EQ(cf.detector_model(), c.kept >= 1 ? Models() + "det.bin" : "");
    EXPECT_EQ(cf.detector_engine(), c.kept >= 1 ? 0 : 1);
    EXPECT_EQ(cf.max_unknown_try_num(), c.kept >= 1 ? 5 : 10);
    EXPECT_EQ(cf.detect_interval(), c.kept >= 2 ? 3 : 6);
    EXPECT_FLOAT_EQ(cf.valid_conf(), c.kept >= 3 ? 0.3f : 0.85f);
    const vxa::FailureRecoveryConfig& r = cf.recovery_param();
    EXPECT_EQ(r.roi_reid, c.kept >= 4 ? Models() + "reid.bin" : "");
    EXPECT_EQ(r.roi_reid_task_type, c.kept >= 5 ? "tiny" : "");
    EXPECT_EQ(r.roi_reid_engine, 1);
    EXPECT_EQ(r.max_lost_recover_num, c.kept >= 6 ? 11 : 15);
    EXPECT_EQ(r.max_occlusion_lost_recover_num, c.kept >= 6 ? 12 : 90);
    EXPECT_EQ(r.max_person_occlusion_recover_num, c.kept >= 6 ? 13 : 90);
    EXPECT_FLOAT_EQ(cf.valid_recover_thr(), 0.9f);
    EXPECT_EQ(algorithm->reads, 0);
  }
  {
    // A task name of no re-identification task is kept as written.
    LtCfProbe cf(std::make_shared<LtScriptedAlgorithm>());
    ASSERT_EQ(Read(cf, LtEdited(base, R"("roi_reid_task_type": "tiny")", R"("roi_reid_task_type": "medium")")), 0);
    EXPECT_EQ(cf.recovery_param().roi_reid_task_type, "medium");
  }
}

TEST(LongTermCFTracker, DetectAssistPutsTheFilterBackOnTheBestOverlappingDetection) {
  const cv::Rect_<double> box(0, 0, 100, 100);
  struct Case {
    const char* what;
    std::vector<vxa::ObjectDetection> found;
    int expected;
    cv::Rect_<double> restart;  // empty: the algorithm is not restarted
  } cases[] = {
      {"nothing of the class", {Det(0, 0, 100, 100, 0, "person")}, 39, {}},
      {"IOU exactly 0.1", {Det(0, 0, 10, 100, 2, "car")}, 39, {}},
      {"IOU above 0.1", {Det(0, 0, 10.01, 100, 2, "car")}, 0, {0, 0, 10.01, 100}},
      {"first of equals", {Det(300, 0, 50, 50, 2, "car"), Det(50, 0, 100, 100, 2, "car"), Det(-50, 0, 100, 100, 2, "car")},
       0, {50, 0, 100, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto algorithm = std::make_shared<LtScriptedAlgorithm>();
    LtCfProbe cf(algorithm);
    const cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(40, 90, 160));
    cf.detector->Push({Det(0, 0, 100, 100, 2, "car")});
    ASSERT_EQ(cf.Init(frame, 0, box, "car"), 0);
    cf.detector->script = {c.found};
    EXPECT_EQ(cf.RunDetectAssist(frame, box), c.expected);
    ASSERT_EQ(algorithm->init_boxes.size(), c.restart.area() > 0 ? 2u : 1u);
    if (c.restart.area() > 0) {
      EXPECT_EQ(algorithm->init_boxes[1], c.restart);
    }
  }
}

TEST(LongTermCFTracker, AfterANearPersonCheckReinitMovesTheFilterSoftly) {
  struct Case {
    const char* what;
    bool near_person;
    vxa::FailureStatus status;
    size_t inits;
    size_t reinits;
  } cases[] = {
      {"lost, near a person", true, vxa::Lost, 1, 1},
      {"occluded by a person", true, vxa::PersonOcclusion, 2, 0},
      {"lost, alone", false, vxa::Lost, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LtCfRig rig;
    ASSERT_EQ(rig.StartOnTheCar(), 0);
    rig.cf.SetNearPerson(c.near_person);
    const cv::Rect_<double> found(220, 150, 80, 160);
    EXPECT_EQ(rig.cf.Reinit(rig.frame, found, c.status, {}, 0), 0);
    EXPECT_EQ(rig.algorithm->init_boxes.size(), c.inits);
    EXPECT_EQ(rig.algorithm->reinit_boxes.size(), c.reinits);
    EXPECT_EQ(rig.algorithm->init_boxes.back(), c.inits == 2 ? found : kLtBox);
  }
}

// A recovered box goes to the algorithm as it is, one of no area or of no
// number too: refusing it is the algorithm's, and its refusal fails the
// restart; a soft move takes whatever the algorithm answers.
TEST(LongTermCFTracker, ReinitLeavesABoxOfNoAreaOrNumberToTheAlgorithm) {
  trktest::ScopedLogLevel level(vxa::kVxaLogWarning);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    bool near_person;
    cv::Rect_<double> box;
    int expected;
  } cases[] = {
      {"no area, restarted", false, {}, 39},
      {"no number, restarted", false, {nan, 150, 80, 160}, 39},
      {"no number, moved softly", true, {220, 150, nan, 160}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LtCfRig rig;
    ASSERT_EQ(rig.StartOnTheCar(), 0);
    rig.algorithm->init_code = 3;
    rig.cf.SetNearPerson(c.near_person);
    crv::testing::LogCapture log;
    EXPECT_EQ(rig.cf.Reinit(rig.frame, c.box, vxa::Lost, {}, 0), c.expected);
    const std::vector<cv::Rect_<double>>& handed =
        c.near_person ? rig.algorithm->reinit_boxes : rig.algorithm->init_boxes;
    ASSERT_EQ(handed.size(), c.near_person ? 1u : 2u);
    const cv::Rect_<double>& got = handed.back();
    EXPECT_EQ(std::isnan(got.x), std::isnan(c.box.x));
    EXPECT_EQ(std::isnan(got.width), std::isnan(c.box.width));
    EXPECT_EQ(got.y, c.box.y);
    EXPECT_EQ(got.height, c.box.height);
    EXPECT_EQ(log.ContainsError("failed to init tracker algorithm, tracking recovery failed."), c.expected == 39)
        << log.Text();
  }
}

// A person recovery started without detections has no one to associate
// the target with: the near-person check answers 0 and gives no box, and
// the filter is restarted on that empty box, which the algorithm may refuse
// (39).
TEST(LongTermCFTracker, DetectAssistRestartsOnTheEmptyBoxOfANearPersonCheck) {
  trktest::ScopedLogLevel level(vxa::kVxaLogWarning);
  auto algorithm = std::make_shared<LtScriptedAlgorithm>();
  LtCfProbe cf(algorithm);
  const cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(40, 90, 160));
  cf.detector->Push({Det(200, 150, 80, 160)});
  ASSERT_EQ(cf.Init(frame, 0, kLtBox, "person"), 0);
  ASSERT_EQ(cf.InitFailureRecovery(frame, kLtBox, {}, 0), 0);
  algorithm->init_code = 3;
  cf.detector->script = {{Det(200, 150, 80, 160), Det(240, 150, 80, 160)}};
  crv::testing::LogCapture log;
  EXPECT_EQ(cf.RunDetectAssist(frame, kLtBox), 39);
  ASSERT_EQ(algorithm->init_boxes.size(), 2u);
  EXPECT_EQ(algorithm->init_boxes[1], cv::Rect_<double>());
  EXPECT_TRUE(algorithm->reinit_boxes.empty());
  EXPECT_TRUE(log.ContainsError("failed to init tracker algorithm, tracking recovery failed.")) << log.Text();
}

// A new start forgets that the target was near a person: a recovery after
// it restarts the filter on the found box instead of moving it softly.
TEST(LongTermCFTracker, ANewStartForgetsTheNearPerson) {
  LtCfRig rig;
  ASSERT_EQ(rig.StartOnTheCar(0), 0);
  rig.cf.SetNearPerson(true);
  ASSERT_EQ(rig.StartOnTheCar(1), 0);
  const cv::Rect_<double> found(220, 150, 80, 160);
  EXPECT_EQ(rig.cf.Reinit(rig.frame, found, vxa::Lost, {}, 0), 0);
  ASSERT_EQ(rig.algorithm->init_boxes.size(), 3u);
  EXPECT_EQ(rig.algorithm->init_boxes.back(), found);
  EXPECT_TRUE(rig.algorithm->reinit_boxes.empty());
}

// The CF tracker's own recovery with its near-person check and its restart
// answering what the test sets.
class LtCfScriptedRecovery : public vxa::CFFailureRecovery {
 public:
  using vxa::CFFailureRecovery::CFFailureRecovery;
  int RunNearPersonFailureDetect(const cv::Mat&, const cv::Rect_<double>&, cv::Rect_<double>& found,
                                 bool& near_person) override {
    found = answer_box;
    near_person = answer_near;
    return answer;
  }
  int Init(const cv::Mat& image, const cv::Rect_<double>& box, const std::vector<vxa::ObjectDetection>& detections,
           int index) override {
    ++inits;
    return init_answer >= 0 ? init_answer : vxa::CFFailureRecovery::Init(image, box, detections, index);
  }
  int answer = 0;
  cv::Rect_<double> answer_box;
  bool answer_near = false;
  int init_answer = -1;
  int inits = 0;
};

using LtCfScripted = LtScriptedParts<vxa::LongTermCFTracker, LtCfScriptedRecovery>;

// For a person, the re-detection is the near-person check: a person in the
// way marks the recovery's status and touches nothing else (0); a failed
// check passes its code on; a target near a person moves softly to the box
// found (the algorithm's answer); one alone restarts the algorithm there and
// then the recovery, whose answer is the result, or, when the algorithm
// refuses, gives 39.
TEST(LongTermCFTracker, DetectAssistOfAPersonFollowsTheNearPersonCheck) {
  trktest::ScopedLogLevel level(vxa::kVxaLogWarning);
  const cv::Rect_<double> found(240, 150, 80, 160);
  struct Case {
    const char* what;
    int answer;
    bool near_person;
    int init_code, recovery_answer;
    int result;
    size_t restarts, soft_moves, recovery_restarts;
    vxa::FailureStatus status;
  };
  const Case cases[] = {
      {"a person in the way", 36, false, 0, 0, 0, 0, 0, 0, vxa::PersonOcclusion},
      {"the check fails", 7, false, 0, 0, 7, 0, 0, 0, vxa::NoFailure},
      {"near a person", 0, true, 0, 0, 0, 0, 1, 0, vxa::NoFailure},
      {"alone", 0, false, 0, 5, 5, 1, 0, 1, vxa::NoFailure},
      {"alone, refused with 1", 0, false, 1, 5, 39, 1, 0, 0, vxa::NoFailure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto algorithm = std::make_shared<LtScriptedAlgorithm>();
    LtCfScripted cf(algorithm);
    const cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(40, 90, 160));
    cf.detector->Push({Det(200, 150, 80, 160)});
    ASSERT_EQ(cf.Init(frame, 0, kLtBox, "person"), 0);
    ASSERT_TRUE(cf.recovery);
    const int recovery_inits = cf.recovery->inits;
    const vxa::FailureStatus before = cf.recovery->failure_status();
    cf.recovery->answer = c.answer;
    cf.recovery->answer_box = found;
    cf.recovery->answer_near = c.near_person;
    cf.recovery->init_answer = c.recovery_answer;
    algorithm->init_code = c.init_code;
    crv::testing::LogCapture log;
    EXPECT_EQ(cf.RunDetectAssist(frame, kLtBox), c.result);
    ASSERT_EQ(algorithm->init_boxes.size(), 1 + c.restarts);
    if (c.restarts > 0) EXPECT_EQ(algorithm->init_boxes.back(), found);
    ASSERT_EQ(algorithm->reinit_boxes.size(), c.soft_moves);
    if (c.soft_moves > 0) EXPECT_EQ(algorithm->reinit_boxes.back(), found);
    EXPECT_EQ(cf.recovery->inits - recovery_inits, static_cast<int>(c.recovery_restarts));
    EXPECT_EQ(cf.recovery->failure_status(), c.status == vxa::NoFailure ? before : c.status);
    EXPECT_EQ(log.ContainsAt('W', "Find person occlusion."), c.answer == 36) << log.Text();
    EXPECT_EQ(log.ContainsError("failed to init tracker algorithm, tracking recovery failed."), c.result == 39)
        << log.Text();
  }
}

}  // namespace
