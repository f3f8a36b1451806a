/*
 * Drives the long-term deep tracker with scripted boxes and scores in place of networks, so that
 * each decision can be checked exactly. A test sets the script, calls Init and then Update, and
 * compares the returned code: 0 for tracked, 1 for an error, 3 for lost, 2 for given up. The
 * scripted algorithm also records its starts, and since a frame's shade is its number or a chosen
 * mark, they tell which image the tracker restarted on. The later tests feed settings as JSON text
 * and check which members took the file's values, which kept their own, and whether the algorithm
 * was configured at all.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "../../detectiontracker/test/config_file_support.h"
#include "../../detectiontracker/test/detection_tracker_test_support.h"
#include "llog/log_capture.h"
#include "roireid/roireid.h"
#include "trackerv2/algorithm_param.h"
#include "trackerv2/controller/failure_recovery/failure_recovery.h"
#include "trackerv2/controller/longtermtracker/longterm_deep_tracker.h"
#include "trackerv2/tracker_algorithm.h"
#include "stand_in_reid.h"

namespace {

// Answers each Update with the next (box, score) of its script, repeating
// the last; records the first pixel and the box of every start.
class LdtScriptedAlgorithm : public vxa::TrackerAlgorithm {
 public:
  struct Step {
    cv::Rect_<double> box;
    float score;
  };
  // An empty image is refused and leaves no record. Any other start is recorded before init_code
  // is returned, so a start that the test makes fail still shows in both lists.
  int Init(const cv::Mat& image, const cv::Rect_<double>& box) override {
    if (image.empty()) return 1;
    init_pixels.push_back(image.at<cv::Vec3b>(0, 0)[0]);
    init_boxes.push_back(box);
    return init_code;
  }
  // With an empty script the caller's own box comes back with score 1.0. The last step is never
  // removed, so a script of A, B answers A, B, B and so on. Box and score are filled in even when
  // update_code reports a failure.
  int Update(const cv::Mat&, const cv::Rect_<double>& box, cv::Rect_<double>& result, float& score) override {
    asked.push_back(box);
    Step s = steps.empty() ? Step{box, 1.0f} : steps.front();
    if (steps.size() > 1) steps.pop_front();
    result = s.box;
    score = s.score;
    return update_code;
  }
  // Leaves no record, so the recorded starts are those made through Init alone.
  int ReInit(const cv::Mat&, const cv::Rect_<double>&) override { return 0; }
  // The count lets a test tell that a refused file never reached the algorithm: it then stays at
  // 0.
  int ReadParam(const vxt::AlgorithmParam& p) override {
    param = p;
    ++reads;
    return 0;
  }
  std::deque<Step> steps;
  std::vector<int> init_pixels;
  std::vector<cv::Rect_<double>> init_boxes;
  std::vector<cv::Rect_<double>> asked;
  vxt::AlgorithmParam param;
  int init_code = 0;
  int update_code = 0;
  int reads = 0;
};

// Replaces the two factories so that no detector or re-identification model is opened, and makes
// protected members readable. The recovery is built from the detector, settings and label the base
// holds at the time of the call.
class LdtProbe : public vxa::LongTermDeepTracker {
 public:
  explicit LdtProbe(const std::shared_ptr<LdtScriptedAlgorithm>& a) : vxa::LongTermDeepTracker(a) {}
  std::shared_ptr<vxa::Detector> CreateDetector() override { return detector; }
  std::shared_ptr<vxa::FailureRecovery> CreateFailureRecovery() override {
    auto recovery = std::make_shared<vxa::FailureRecovery>(detector_, recovery_param_, label_);
    recovery->SetReID(std::make_shared<lttest::SameReID>());
    return recovery;
  }
  std::shared_ptr<dtrtest::ScriptedDetector> detector = std::make_shared<dtrtest::ScriptedDetector>();
  int template_interval() const { return template_update_interval_; }
  float template_conf() const { return valid_update_template_conf_; }
  // The deep section's confidence and retry count have members of their own, apart from
  // valid_conf_ and max_unknown_try_num_. The tests below show that losses follow the latter two,
  // so the pairs must not be mixed up.
  float deep_conf() const { return deep_valid_conf_; }
  int deep_tries() const { return deep_max_unknown_try_num_; }
  int tries() const { return max_unknown_try_num_; }
  int detect_interval() const { return detect_interval_; }
  int detector_engine() const { return detector_engine_; }
  float valid_conf() const { return valid_conf_; }
  const std::string& detector_model() const { return detector_model_; }
  const cv::Mat& template_image() const { return template_image_; }
  const cv::Rect_<double>& template_box() const { return template_box_; }
  const vxa::FailureRecoveryConfig& recovery() const { return recovery_param_; }
  float recovery_threshold() const { return recovery_param_.valid_recover_thr; }
};

// The shade goes into the first channel, which is the byte the scripted algorithm records. Shades
// must stay within 0 to 255 to remain distinct, as larger ones saturate.
cv::Mat LdtFrame(int shade) { return cv::Mat(240, 320, CV_8UC3, cv::Scalar(shade, 60, 90)); }

const cv::Rect_<double> kLdtBox(100, 80, 40, 60);

// The algorithm is declared first because the tracker is built from it. The constructor already
// makes one start, on shade 1, so entry 0 of the recorded starts is this one and a restart in a
// test begins at entry 1.
struct LdtRig {
  std::shared_ptr<LdtScriptedAlgorithm> algorithm = std::make_shared<LdtScriptedAlgorithm>();
  LdtProbe tracker{algorithm};
  LdtRig() { EXPECT_EQ(tracker.Init(LdtFrame(1), 0, kLdtBox, "unknown"), 0); }
};

TEST(LongTermDeepTracker, AFailedFrameRestartsTheAlgorithmOnTheLastConfidentView) {
  LdtRig rig;
  const cv::Rect_<double> seen = kLdtBox + cv::Point_<double>(7, 3);
  // 0.97 is above the template threshold of 0.96 and 0.2 is below the tracking threshold of 0.85:
  // one frame to remember, then failures for good. The shifted box tells the remembered view from
  // the box reported later.
  rig.algorithm->steps = {{seen, 0.97f}, {kLdtBox, 0.2f}};
  // The caller's buffer is reused for every frame: the memory must own
  // its pixels.
  cv::Mat buffer = LdtFrame(50);
  EXPECT_EQ(rig.tracker.Update(buffer, 1, kLdtBox), 0);
  // Overwrites the pixels the tracker was given on the frame before. If it had kept only a cv::Mat
  // header, which shares the data, the restart below would record 200 and not 50.
  buffer.setTo(cv::Scalar(200, 60, 90));
  EXPECT_EQ(rig.tracker.Update(buffer, 2, seen), 3);
  // One start from the rig and one from the failed frame. The confident frame adds none, because
  // the restart interval of ten frames has not passed.
  ASSERT_EQ(rig.algorithm->init_boxes.size(), 2u);
  EXPECT_EQ(rig.algorithm->init_pixels[1], 50);
  EXPECT_EQ(rig.algorithm->init_boxes[1], seen);
  // The frame's own box is reported, not the remembered one.
  EXPECT_EQ(rig.tracker.GetTargetPosition(), kLdtBox);
  // Frame 2 was the first failure, so frames 3 to 10 are failures two to nine and still within the
  // budget of ten.
  for (int i = 3; i <= 10; ++i) EXPECT_EQ(rig.tracker.Update(buffer, i, kLdtBox), 3) << i;
  // The tenth failed frame gives the target up, and so does every further one.
  EXPECT_EQ(rig.tracker.Update(buffer, 11, kLdtBox), 2);
  EXPECT_EQ(rig.tracker.Update(buffer, 12, kLdtBox), 2);
}

TEST(LongTermDeepTracker, WithoutAConfidentViewAFailedFrameIsAnErrorThatCountsNoLoss) {
  LdtRig rig;
  // 0.9 lies between the two thresholds: good enough to be tracked, too weak to be remembered.
  rig.algorithm->steps = {{kLdtBox, 0.9f}, {kLdtBox, 0.2f}};
  EXPECT_EQ(rig.tracker.Update(LdtFrame(2), 1, kLdtBox), 0);
  EXPECT_TRUE(rig.tracker.template_image().empty());
  // Eleven failures are more than the budget of ten, yet none returns 2: without a view to restart
  // on, the frame ends as an error before the loss is counted.
  for (int i = 2; i <= 12; ++i) EXPECT_EQ(rig.tracker.Update(LdtFrame(2), i, kLdtBox), 1) << i;
  // Once there is a view, failed frames count as lost again.
  rig.algorithm->steps = {{kLdtBox, 0.99f}, {kLdtBox, 0.2f}};
  EXPECT_EQ(rig.tracker.Update(LdtFrame(3), 13, kLdtBox), 0);
  EXPECT_EQ(rig.tracker.Update(LdtFrame(4), 14, kLdtBox), 3);
}

TEST(LongTermDeepTracker, OnlyScoresAboveTheThresholdBecomeTheTemplate) {
  // A weak first frame has no view to go back to: an error.
  struct Case {
    // The comparison is strict: exactly 0.96 is tracked but not kept, while 0.9601 is. A score of
    // 0.5 fails the tracking threshold as well.
    float score;
    bool kept;
    int result;
  } cases[] = {{0.96f, false, 0}, {0.9601f, true, 0}, {0.5f, false, 1}, {1.0f, true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.score);
    // A new rig for each case, so that a view remembered in one cannot pass for the result of the
    // next.
    LdtRig rig;
    rig.algorithm->steps = {{kLdtBox, c.score}};
    EXPECT_EQ(rig.tracker.Update(LdtFrame(9), 1, kLdtBox), c.result);
    EXPECT_EQ(!rig.tracker.template_image().empty(), c.kept);
  }
}

TEST(LongTermDeepTracker, AConfidentTargetRestartsOnTheCurrentFrameEveryInterval) {
  // Frame 10 is not confident: the first confident frame after it restarts,
  // and the count starts again there.
  LdtRig rig;
  for (int i = 1; i <= 32; ++i) {
    // The interval is already reached on frame 10, but 0.9 is not a confident score, so the
    // restart waits through frames 10 and 11. It happens on frame 12 and sets the count back to
    // zero, which puts the next ones on 22 and 32.
    const float score = (i == 10 || i == 11) ? 0.9f : 0.99f;
    rig.algorithm->steps = {{kLdtBox, score}};
    ASSERT_EQ(rig.tracker.Update(LdtFrame(i), i, kLdtBox), 0) << i;
  }
  // Init, then frames 12, 22 and 32.
  EXPECT_EQ(rig.algorithm->init_pixels, (std::vector<int>{1, 12, 22, 32}));
  // A restart the algorithm refuses is an error of the frame.
  rig.algorithm->init_code = 4;
  // The last restart was on frame 32, so frames 33 to 41 are one to nine frames after it and make
  // no start. Frame 42 is the tenth, and only there does the refusal show.
  for (int i = 33; i <= 41; ++i) ASSERT_EQ(rig.tracker.Update(LdtFrame(i), i, kLdtBox), 0) << i;
  EXPECT_EQ(rig.tracker.Update(LdtFrame(42), 42, kLdtBox), 1);
}

TEST(LongTermDeepTracker, TheCallersBoxReachesTheAlgorithmAsItIs) {
  // Frames are 320 x 240: boxes reaching past the edge or wholly outside
  // are the algorithm's to judge.
  const cv::Rect_<double> cases[] = {
      {300, 200, 40, 60}, {-10, -5, 40, 60}, {100, 80, 40, 60}, {400, 300, 40, 60}};
  for (const auto& given : cases) {
    LdtRig rig;
    // The script is empty, so the algorithm echoes the box with full confidence. Only the box it
    // was asked about is checked, not the code Update returns.
    rig.tracker.Update(LdtFrame(5), 1, given);
    ASSERT_EQ(rig.algorithm->asked.size(), 1u);
    EXPECT_EQ(rig.algorithm->asked[0], given);
  }
}

TEST(LongTermDeepTracker, AlgorithmCodesArePassedOn) {
  struct Case {
    // Three algorithm codes have results of their own, 250 to 252 becoming 5 to 7. Their
    // neighbours 249 and 253 and a negative code all fall back to the general error 1. The score
    // stays at 1.0, so a low score cannot be the cause of any of these results.
    int code;
    int expected;
  } cases[] = {{250, 5}, {251, 6}, {252, 7}, {249, 1}, {253, 1}, {-1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    LdtRig rig;
    rig.algorithm->update_code = c.code;
    EXPECT_EQ(rig.tracker.Update(LdtFrame(5), 1, kLdtBox), c.expected);
  }
}

// Builds the settings text with a replaceable deep section and detector engine. The first argument
// is the whole content of that section's "param", so a key left out of it is missing from the
// file. The tracker's values differ from those it has after construction, which is how a test sees
// that they were read; roi_reid_engine is the exception, being 1 in both.
std::string LdtConfig(const std::string& deep_param =
                          R"("max_unknown_try_num": 4, "template_update_interval": 3, "valid_conf": 0.5,
                             "valid_update_template_conf": 0.9)",
                      const std::string& detector_engine = "2") {
  return std::string(R"({"AlgorithmParam": {"model_path": {"siamrpn_template": "t.bin", "siamrpn_template_neck": "n.bin",
      "siamrpn_detect": "d.bin", "siamrpn_head": "h.bin", "siamrpn_template_onnx": "", "siamrpn_search_onnx": "",
      "siamrpn_template_neck_onnx": "", "siamrpn_head_onnx": "", "siammask_template": "",
      "siammask_template_neck": "", "siammask_detect": "", "siammask_head": "", "fairsot": ""},
    "param": {"siamrpn_model_engine": 2, "siammask_model_engine": 1, "fairsot_model_engine": 1,
      "use_serialized_engine": 1}},
  "LongtermDeepTracker": {"model_path": {"detector_model": "det.bin", "detector_engine": )") +
         detector_engine + R"(},
    "param": {)" + deep_param + R"(}},
  "LongtermTracker": {"param": {"max_unknown_try_num": 7, "detect_interval": 5}},
  "FailureRecovery": {"model_path": {"roi_reid": "reid.bin", "roi_reid_task_type": "full", "roi_reid_engine": 1},
    "param": {"max_lost_recover_num": 11, "max_occlusion_lost_recover_num": 12,
      "max_person_occlusion_recover_num": 13, "valid_recover_thr": 0.75}}})";
}

// Tests pass the settings text to a tracker through Read, which gives 0 for an accepted file and 1
// for a refused one. Models() is the prefix expected in front of each model name.
class LdtConfigDir : public testing::Test, protected cfgtest::ConfigFile {
 protected:
  LdtConfigDir() : ConfigFile("ldt-config") {}
};

TEST_F(LdtConfigDir, ReadsItsSectionsAndConfiguresTheAlgorithm) {
  auto algorithm = std::make_shared<LdtScriptedAlgorithm>();
  LdtProbe deep(algorithm);
  ASSERT_EQ(Read(deep, LdtConfig()), 0);
  EXPECT_EQ(deep.detector_model(), Models() + "det.bin");
  // Two sections use the key "max_unknown_try_num": the 7 comes from LongtermTracker, and the deep
  // section's 4 goes to a separate member, checked below.
  EXPECT_EQ(deep.tries(), 7);
  EXPECT_EQ(deep.detect_interval(), 5);
  EXPECT_EQ(deep.deep_tries(), 4);
  EXPECT_EQ(deep.template_interval(), 3);
  EXPECT_FLOAT_EQ(deep.deep_conf(), 0.5f);
  EXPECT_FLOAT_EQ(deep.template_conf(), 0.9f);
  // The tracking threshold is not the file's.
  EXPECT_FLOAT_EQ(deep.valid_conf(), 0.85f);
  ASSERT_EQ(algorithm->reads, 1);
  EXPECT_EQ(algorithm->param.siamrpn_head, Models() + "h.bin");
  // The file holds engine codes as numbers, but the algorithm receives names: 2 arrives as
  // "tensorrt".
  EXPECT_EQ(algorithm->param.siamrpn_model_engine, "tensorrt");
}

TEST_F(LdtConfigDir, RefusesUnusableValuesAndLeavesTheAlgorithmUnconfigured) {
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"no template threshold", LdtConfig(R"("max_unknown_try_num": 4, "template_update_interval": 3,
           "valid_conf": 0.5)")},
      {"template threshold as text", LdtConfig(R"("max_unknown_try_num": 4, "template_update_interval": 3,
           "valid_conf": 0.5, "valid_update_template_conf": "0.9")")},
      {"not JSON", "{\"AlgorithmParam\": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto algorithm = std::make_shared<LdtScriptedAlgorithm>();
    LdtProbe deep(algorithm);
    EXPECT_EQ(Read(deep, c.text), 1);
    // The algorithm is configured only once the whole file has been read, so even a fault in the
    // tracker's last key leaves it untouched.
    EXPECT_EQ(algorithm->reads, 0);
  }
  // An engine code no model knows is read like any other: the detector it
  // names refuses it when a start opens it.
  for (const char* engine : {"9", "-1"}) {
    SCOPED_TRACE(engine);
    auto algorithm = std::make_shared<LdtScriptedAlgorithm>();
    LdtProbe deep(algorithm);
    EXPECT_EQ(Read(deep, LdtConfig(R"("max_unknown_try_num": 4, "template_update_interval": 3, "valid_conf": 0.5,
                                     "valid_update_template_conf": 0.9)",
                                   engine)),
              0);
    EXPECT_EQ(deep.detector_engine(), std::atoi(engine));
    EXPECT_EQ(deep.template_interval(), 3);
    EXPECT_EQ(algorithm->reads, 1);
  }
  // What was read before the missing key is kept.
  LdtProbe deep(std::make_shared<LdtScriptedAlgorithm>());
  ASSERT_EQ(Read(deep, LdtConfig(R"("max_unknown_try_num": 4, "template_update_interval": 3,
      "valid_conf": 0.5)")), 1);
  EXPECT_EQ(deep.tries(), 7);
  EXPECT_EQ(deep.deep_tries(), 4);
  EXPECT_EQ(deep.template_interval(), 3);
  EXPECT_FLOAT_EQ(deep.deep_conf(), 0.5f);
  // The missing key keeps its value from construction, 0.96, and not the 0.9 a complete file would
  // have set.
  EXPECT_FLOAT_EQ(deep.template_conf(), 0.96f);
}

TEST_F(LdtConfigDir, TheBaseRetryBudgetAndIntervalAreTakenAsWritten) {
  const struct {
    // The values are pasted into the JSON without quotes, so 2.9 is a number with a fraction. It
    // is cut towards zero when read as an integer: 2.9 gives 2 and -2.9 gives -2.
    const char* value;
    int expected;
  } cases[] = {{"0", 0}, {"-3", -3}, {"2.9", 2}, {"-2.9", -2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    std::string text = LdtConfig();
    const std::string base = R"("max_unknown_try_num": 7, "detect_interval": 5)";
    // The search text spans both keys, so it matches the base section and not the deep one, which
    // has the same first key. If LdtConfig's wording changes and the text is no longer found,
    // replace throws std::out_of_range.
    text.replace(text.find(base), base.size(),
                 std::string(R"("max_unknown_try_num": )") + c.value + R"(, "detect_interval": )" + c.value);
    auto algorithm = std::make_shared<LdtScriptedAlgorithm>();
    LdtProbe deep(algorithm);
    ASSERT_EQ(Read(deep, text), 0);
    EXPECT_EQ(deep.tries(), c.expected);
    EXPECT_EQ(deep.detect_interval(), c.expected);
    if (c.expected > 0) continue;
    // A budget of 0 or below gives the target up at its first failed frame.
    ASSERT_EQ(deep.Init(LdtFrame(1), 0, kLdtBox, "unknown"), 0);
    // The first score is above the file's template threshold of 0.9, so there is a view to return
    // to. Without it the 0.5 frames would give error 1 and not 2.
    algorithm->steps = {{kLdtBox, 0.95f}, {kLdtBox, 0.5f}, {kLdtBox, 0.5f}};
    const int want[] = {0, 2, 2};
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(deep.Update(LdtFrame(10 + i), i, kLdtBox), want[i - 1]) << i;
  }
}

TEST_F(LdtConfigDir, ATemplateIntervalOfZeroOrBelowRestartsOnEveryConfidentFrame) {
  for (const char* interval : {"0", "-3"}) {
    SCOPED_TRACE(interval);
    auto algorithm = std::make_shared<LdtScriptedAlgorithm>();
    LdtProbe deep(algorithm);
    // The deep section's retry count is 0 here, yet the failed frame below returns 3 and not 2:
    // the budget that counts is the 7 of the base section.
    ASSERT_EQ(Read(deep, LdtConfig(std::string(R"("max_unknown_try_num": 0, "template_update_interval": )") +
                                   interval + R"(, "valid_conf": 0.5, "valid_update_template_conf": 0.9)")),
              0);
    EXPECT_EQ(deep.template_interval(), std::stoi(interval));
    // Read by nothing, and taken as it is.
    EXPECT_EQ(deep.deep_tries(), 0);
    ASSERT_EQ(deep.Init(LdtFrame(1), 0, kLdtBox, "unknown"), 0);
    algorithm->steps = {{kLdtBox, 0.95f}, {kLdtBox, 0.5f}, {kLdtBox, 0.95f}};
    const int want[] = {0, 3, 0};
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(deep.Update(LdtFrame(10 + i), i, kLdtBox), want[i - 1]) << i;
    // One start on each confident frame, on that frame; one on the failed
    // frame, on the remembered one.
    ASSERT_EQ(algorithm->init_pixels.size(), 4u);
    // Shades are 10 plus the frame number. Frame 1 restarts on itself (11), failed frame 2 goes
    // back to that view (11 again), and frame 3 restarts on itself (13). Entry 0 is the start from
    // Init.
    EXPECT_EQ(algorithm->init_pixels[1], 11);
    EXPECT_EQ(algorithm->init_pixels[2], 11);
    EXPECT_EQ(algorithm->init_pixels[3], 13);
  }
}

// `text` with its one `from` replaced by `to`.
std::string LdtEdited(std::string text, const std::string& from, const std::string& to) {
  // Only the first match is replaced, so the search text must be specific enough to hit the right
  // key. A text that is not found fails the test but returns the input unchanged, since a fatal
  // assertion cannot be used in a function that returns a value.
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The members LdtConfig's file sets, by their row in the file's order
// (18 the detector model to 32 the template threshold): those before
// `failing_row` hold the file's values, the others their values after
// construction.
void LdtExpectReadBefore(const LdtProbe& deep, int failing_row, const std::string& models) {
  // With a failing row of 20, for instance, the detector model and engine come from the file and
  // everything from the retry budget on keeps its starting value. A row below 18 means that no
  // member was reached, and 33 that all were. Changing the order in which the tracker reads its
  // keys means renumbering these rows.
  const auto read = [failing_row](int row) { return row < failing_row; };
  EXPECT_EQ(deep.detector_model(), read(18) ? models + "det.bin" : "");
  EXPECT_EQ(deep.detector_engine(), read(19) ? 2 : 1);
  EXPECT_EQ(deep.tries(), read(20) ? 7 : 10);
  EXPECT_EQ(deep.detect_interval(), read(21) ? 5 : 6);
  EXPECT_EQ(deep.recovery().roi_reid, read(22) ? models + "reid.bin" : "");
  EXPECT_EQ(deep.recovery().roi_reid_task_type, read(23) ? "full" : "");
  EXPECT_EQ(deep.recovery().roi_reid_engine, read(24) ? 3 : 1);
  EXPECT_EQ(deep.recovery().max_lost_recover_num, read(25) ? 11 : 15);
  EXPECT_EQ(deep.recovery().max_occlusion_lost_recover_num, read(26) ? 12 : 90);
  EXPECT_EQ(deep.recovery().max_person_occlusion_recover_num, read(27) ? 13 : 90);
  EXPECT_FLOAT_EQ(deep.recovery_threshold(), read(28) ? 0.75f : 0.9f);
  EXPECT_EQ(deep.deep_tries(), read(29) ? 4 : 10);
  EXPECT_EQ(deep.template_interval(), read(30) ? 3 : 10);
  EXPECT_FLOAT_EQ(deep.deep_conf(), read(31) ? 0.5f : 0.85f);
  EXPECT_FLOAT_EQ(deep.template_conf(), read(32) ? 0.9f : 0.96f);
}

// A damaged file is refused at its first bad key in the file's order, with
// one error line carrying the JSON library's own text for the same
// document and the same checked lookup; what was read before it is kept
// and the algorithm is not configured.
TEST_F(LdtConfigDir, ADamagedFileIsRefusedAtItsFirstBadKeyWithTheLibrarysText) {
  // LdtConfig writes 1 for this engine, the same as the value after construction. The 3 makes a
  // value that was read distinguishable from one that was not.
  const std::string good = LdtEdited(LdtConfig(), R"("roi_reid_engine": 1)", R"("roi_reid_engine": 3)");
  // Cutting the text after 70 characters leaves its braces open, so parsing fails before any key
  // is looked up.
  const std::string not_json = good.substr(0, 70);
  const std::string no_algorithm = LdtEdited(good, R"("AlgorithmParam": {)", R"("Algorithm": {)");
  // The first engine and the first SiamMask model both missing: the engine
  // comes first.
  const std::string no_engine = LdtEdited(LdtEdited(good, R"("siamrpn_model_engine": 2, )", ""),
                                          R"("siammask_template": "",)", "");
  const std::string no_mask_detect = LdtEdited(good, R"("siammask_detect": "", )", "");
  const std::string no_base =
      LdtEdited(good, R"("LongtermTracker": {"param": {"max_unknown_try_num": 7, "detect_interval": 5}},)", "");
  const std::string task_number = LdtEdited(good, R"("roi_reid_task_type": "full")", R"("roi_reid_task_type": 5)");
  const std::string no_reid_engine = LdtEdited(good, R"(, "roi_reid_engine": 3)", "");
  const std::string limit_text =
      LdtEdited(good, R"("max_occlusion_lost_recover_num": 12)", R"("max_occlusion_lost_recover_num": "12")");
  // Starts from a new LdtConfig because the deep section is an argument, and therefore has to
  // repeat the engine edit made for the good text.
  const std::string no_template_conf =
      LdtEdited(LdtConfig(R"("max_unknown_try_num": 4, "template_update_interval": 3, "valid_conf": 0.5)"),
                R"("roi_reid_engine": 1)", R"("roi_reid_engine": 3)");
  const struct {
    const char* what;
    std::string text;
    // Rows 1 to 17 are the algorithm's own settings, 13 model names and 4 parameters. A failure
    // among them leaves every member of the tracker as constructed.
    int failing_row;
    std::string why;
  } cases[] = {
      {"not JSON", not_json, 1, cfgtest::LibraryRefusal<int>(not_json, {})},
      {"no algorithm section", no_algorithm, 1,
       cfgtest::LibraryRefusal<std::string>(no_algorithm, {"AlgorithmParam", "model_path", "siamrpn_template"})},
      {"no SiamRPN engine", no_engine, 9,
       cfgtest::LibraryRefusal<int>(no_engine, {"AlgorithmParam", "param", "siamrpn_model_engine"})},
      {"no SiamMask detect model", no_mask_detect, 13,
       cfgtest::LibraryRefusal<std::string>(no_mask_detect, {"AlgorithmParam", "model_path", "siammask_detect"})},
      {"no base section", no_base, 20,
       cfgtest::LibraryRefusal<int>(no_base, {"LongtermTracker", "param", "max_unknown_try_num"})},
      {"task type as a number", task_number, 23,
       cfgtest::LibraryRefusal<std::string>(task_number, {"FailureRecovery", "model_path", "roi_reid_task_type"})},
      {"no re-identification engine", no_reid_engine, 24,
       cfgtest::LibraryRefusal<int>(no_reid_engine, {"FailureRecovery", "model_path", "roi_reid_engine"})},
      {"occlusion limit as text", limit_text, 26,
       cfgtest::LibraryRefusal<int>(limit_text, {"FailureRecovery", "param", "max_occlusion_lost_recover_num"})},
      {"no template threshold", no_template_conf, 32,
       cfgtest::LibraryRefusal<float>(no_template_conf,
                                      {"LongtermDeepTracker", "param", "valid_update_template_conf"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without a message from the library there would be nothing to compare the logged line with,
    // so such a case stops here.
    ASSERT_FALSE(c.why.empty());
    auto algorithm = std::make_shared<LdtScriptedAlgorithm>();
    LdtProbe deep(algorithm);
    // The capture must exist before Read runs, or the error line would be missed. Read is an
    // argument of the call below, so it has finished by the time the log is examined.
    crv::testing::LogCapture log;
    cfgtest::ExpectRefusedOnce(Read(deep, c.text), log, c.why);
    EXPECT_EQ(algorithm->reads, 0);
    LdtExpectReadBefore(deep, c.failing_row, Models());
  }
  // The whole file: every member holds its value.
  auto algorithm = std::make_shared<LdtScriptedAlgorithm>();
  LdtProbe deep(algorithm);
  crv::testing::LogCapture log;
  ASSERT_EQ(Read(deep, good), 0);
  EXPECT_TRUE(cfgtest::ReadErrors(log.Text()).empty()) << log.Text();
  EXPECT_EQ(algorithm->reads, 1);
  // The last member is in row 32, so 33 asks for the file's value in all of them.
  LdtExpectReadBefore(deep, 33, Models());
}

// The re-identification task and the serialized-engine setting are kept as
// written: the recovery judges the task when it starts.
TEST_F(LdtConfigDir, TheTaskNameAndTheSerializedEngineSettingAreKeptAsWritten) {
  // Neither value occurs in the other tests' files: the reader is expected to pass both on without
  // judging them.
  const std::string text =
      LdtEdited(LdtEdited(LdtConfig(), R"("roi_reid_task_type": "full")", R"("roi_reid_task_type": "medium")"),
                R"("use_serialized_engine": 1)", R"("use_serialized_engine": 5)");
  auto algorithm = std::make_shared<LdtScriptedAlgorithm>();
  LdtProbe deep(algorithm);
  ASSERT_EQ(Read(deep, text), 0);
  EXPECT_EQ(deep.recovery().roi_reid_task_type, "medium");
  ASSERT_EQ(algorithm->reads, 1);
  EXPECT_EQ(algorithm->param.use_serialized_engine, 5);
  // Contrast with the setting above: an engine code is turned into a name, 1 becoming "mnn", while
  // the serialized-engine setting stays the number in the file.
  EXPECT_EQ(algorithm->param.siammask_model_engine, "mnn");
  EXPECT_EQ(algorithm->param.siamrpn_template, Models() + "t.bin");
  EXPECT_EQ(algorithm->param.fairsot, Models());
}

}  // namespace
