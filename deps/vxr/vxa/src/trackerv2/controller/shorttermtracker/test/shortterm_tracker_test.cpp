// The short-term tracker: its configuration file and objects, refused
// without a change; the threshold on the algorithm's score; and the real
// Staple algorithm on made sequences of a photograph, scored by the OTB
// measures from numpy next to OpenCV's CSRT tracker.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <deque>
#include <limits>
#include <memory>
#include <opencv2/tracking.hpp>
#include <string>
#include <vector>

#include "../../failure_recovery/test/covered_sequences.h"
#include "config_file_support.h"
#include "detection_tracker_test_support.h"
#include "generated_models_env.h"
#include "llog/log_capture.h"
#include "made_sequences.h"
#include "scoped_log_level.h"
#include "scratch_dir.h"
#include "trackerv2/algorithm_param.h"
#include "trackerv2/controller/shorttermtracker/shortterm_tracker.h"
#include "trackerv2/library/siamrpn/siamrpn_tracker.h"
#include "trackerv2/library/staple/staple_tracker.h"
#include "trackerv2/tracker_algorithm.h"

namespace {

// The Siamese algorithm's engineered correlation models (fixed weights, not
// trained), made once for the program by its own generator.
std::string& StSiamModelDir() {
  // A function-local static is built on the first call, so the string exists by the time the
  // namespace-scope initialiser below asks for it. The Siamese sequence test builds its model
  // paths from it.
  static std::string dir;
  return dir;
}

// The initialiser runs before main, which registers the environment in time for GoogleTest to set
// it up ahead of the first test. GoogleTest owns the object; the pointer is there only to give the
// call a place at namespace scope.
const auto* const kStSiamEnv = testing::AddGlobalTestEnvironment(new vxa_test::GeneratedModelsEnvironment(
    StSiamModelDir(), "vxa_shortterm_siam_",
    std::string(VEYRA_SOURCE_DIR) + "/deps/vxr/vxa/src/trackerv2/library/siamrpn/test/siamrpn_models.py", "models"));

// Answers each Update from a script of (code, box, score), repeating the
// last step once the script is spent; records what it was given.
class StScriptedAlgorithm : public vxa::TrackerAlgorithm {
 public:
  // What one Update answers: its return code, the box it writes and the score it writes.
  struct Step {
    int code;
    cv::Rect_<double> box;
    float score;
  };
  // The box is recorded even when init_code makes the start fail.
  int Init(const cv::Mat&, const cv::Rect_<double>& box) override {
    init_boxes.push_back(box);
    return init_code;
  }
  int Update(const cv::Mat&, const cv::Rect_<double>& box, cv::Rect_<double>& result, float& score) override {
    update_boxes.push_back(box);
    // The step is copied before the queue is popped, since popping destroys the front element. An
    // empty script echoes the given box with score 1.
    const Step s = steps.empty() ? Step{0, box, 1.0f} : steps.front();
    // The last step stays in the queue: a script of A, B answers A, B, B and so on.
    if (steps.size() > 1) steps.pop_front();
    // Box and score are written whatever the code is, so a failing step still hands its box back
    // to the tracker.
    result = s.box;
    score = s.score;
    return s.code;
  }
  int ReadParam(const vxt::AlgorithmParam& p) override {
    param = p;
    // Counted even when read_code is a refusal. A count of 0 therefore shows that the tracker
    // turned a configuration down, or took a threshold alone, without reaching the algorithm.
    ++reads;
    return read_code;
  }
  std::deque<Step> steps;
  std::vector<cv::Rect_<double>> init_boxes;
  std::vector<cv::Rect_<double>> update_boxes;
  vxt::AlgorithmParam param;
  int init_code = 0;
  int read_code = 0;
  int reads = 0;
};

struct StRig {
  // Declared before the tracker because members are built in declaration order and the tracker's
  // initialiser reads this pointer. Both share the object, so a test can change the script or the
  // codes after the tracker is built.
  std::shared_ptr<StScriptedAlgorithm> algorithm = std::make_shared<StScriptedAlgorithm>();
  vxa::ShortTermTracker tracker{algorithm};
  // cv::Mat takes rows first, so this frame is 640 wide and 360 high.
  cv::Mat frame = cv::Mat(360, 640, CV_8UC3, cv::Scalar(40, 90, 160));
};

// ---------------------------------------------------------------- config

std::string StConfigText(const std::string& tracker_param = R"("valid_conf": 0.6)",
                         const std::string& engine = "2") {
  // Both arguments are pasted in as raw JSON text, which lets a test pass a wrong key, a quoted
  // number or an engine outside the table. The refusal test edits this text by exact match, so a
  // change of spelling or spacing here has to be repeated in its search strings.
  return std::string(R"({"AlgorithmParam": {"model_path": {"siamrpn_template": "t.bin",
      "siamrpn_template_neck": "n.bin", "siamrpn_detect": "d.bin", "siamrpn_head": "h.bin",
      "siamrpn_template_onnx": "", "siamrpn_search_onnx": "", "siamrpn_template_neck_onnx": "",
      "siamrpn_head_onnx": "", "siammask_template": "", "siammask_template_neck": "", "siammask_detect": "",
      "siammask_head": "", "fairsot": ""},
    "param": {"siamrpn_model_engine": )") +
         engine + R"(, "siammask_model_engine": 1, "fairsot_model_engine": 1, "use_serialized_engine": 0}},
  "ShorttermTracker": {"param": {)" + tracker_param + "}}}";
}

// The protected base gives the tests Write for a configuration text, Models for the model folder
// and path for the folder itself.
class StConfigDir : public testing::Test, protected vxa_test::ConfigFolder {
 protected:
  StConfigDir() : ConfigFolder("vxa-shortterm") {}
};

TEST_F(StConfigDir, ReadsTheThresholdAndHandsTheAlgorithmItsParameters) {
  StRig rig;
  ASSERT_EQ(rig.tracker.SetParameter(Write(StConfigText()), Models()), 0);
  EXPECT_FLOAT_EQ(rig.tracker.valid_conf(), 0.6f);
  ASSERT_EQ(rig.algorithm->reads, 1);
  // The file holds bare names, so the folder in front of them comes from the second argument of
  // SetParameter.
  EXPECT_EQ(rig.algorithm->param.siamrpn_template, Models() + "t.bin");
  EXPECT_EQ(rig.algorithm->param.siamrpn_head, Models() + "h.bin");
  // The file's engine number 2 has become the third engine name, counting from 0.
  EXPECT_EQ(rig.algorithm->param.siamrpn_model_engine, "tensorrt");
  EXPECT_EQ(rig.algorithm->param.use_serialized_engine, 0);
  // The algorithm's own answer is the result.
  rig.algorithm->read_code = 250;
  // The threshold is stored before the algorithm is asked, so its answer of 250 comes back to the
  // caller while the new 0.7 stays in force.
  EXPECT_EQ(rig.tracker.SetParameter(Write(StConfigText(R"("valid_conf": 0.7)")), Models()), 250);
  EXPECT_FLOAT_EQ(rig.tracker.valid_conf(), 0.7f);
}

// A refused file changes nothing and says why, once: a document the JSON
// library refuses, or a value it cannot find or convert, in the reader's
// line with the library's own text for the same document and lookup
// (model names by name, numbers checked); an oversized or absent file in
// the reader's own words.
TEST_F(StConfigDir, RefusedFilesChangeNeitherTheThresholdNorTheAlgorithm) {
  std::string largest = StConfigText();
  // Trailing spaces keep the document valid JSON, so its size is the only reason to refuse it. The
  // text must be shorter than 10240 bytes, or the unsigned subtraction would wrap round to a huge
  // count.
  largest.append(10240 - largest.size(), ' ');
  const auto with = [](const std::string& from, const std::string& to) {
    std::string text = StConfigText();
    // Changes the first match only. If the searched text is absent, find gives npos and replace
    // throws std::out_of_range, so an outdated search string stops the test instead of leaving the
    // file undamaged.
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const std::string no_threshold = StConfigText(R"("other": 1)");
  const std::string threshold_text = StConfigText(R"("valid_conf": "0.6")");
  // JSON keys are case-sensitive, so a capital T is enough to make the section missing.
  const std::string no_tracker_object = with(R"("ShorttermTracker")", R"("ShortTermTracker")");
  const std::string no_algorithm = R"({"ShorttermTracker": {"param": {"valid_conf": 0.6}}})";
  const std::string no_detect = with(R"("siamrpn_detect": "d.bin",)", "");
  const std::string mask_number = with(R"("siammask_template": "")", R"("siammask_template": 0)");
  const std::string serialized_text = with(R"("use_serialized_engine": 0)", R"("use_serialized_engine": "0")");
  const std::string no_mask_engine = with(R"("siammask_model_engine": 1, )", "");
  // The first 100 characters open three braces and close none, so the parser meets the end of the
  // text inside an object.
  const std::string not_json = StConfigText().substr(0, 100);
  // The algorithm's keys come first: theirs is the fault told.
  std::string both_damaged = StConfigText(R"("other": 1)");
  // 26 is the length of the searched text with its comma. The threshold is missing as well, so the
  // case shows which section is read first.
  both_damaged.replace(both_damaged.find(R"("siamrpn_detect": "d.bin",)"), 26, "");
  const struct Case {
    const char* what;
    std::string text;
    std::string why;      // the read-error line's text after its wording; empty: not judged
    const char* message;  // another line logged once; nullptr: none judged
  } cases[] = {
      {"no threshold", no_threshold,
       cfgtest::LibraryRefusal<float>(no_threshold, {"ShorttermTracker", "param", "valid_conf"}), nullptr},
      {"threshold as text", threshold_text,
       cfgtest::LibraryRefusal<float>(threshold_text, {"ShorttermTracker", "param", "valid_conf"}), nullptr},
      {"no tracker object", no_tracker_object,
       cfgtest::LibraryRefusal<float>(no_tracker_object, {"ShorttermTracker", "param", "valid_conf"}), nullptr},
      {"threshold too large for float", StConfigText(R"("valid_conf": 1e300)"), "", nullptr},
      {"engine outside the table", StConfigText(R"("valid_conf": 0.6)", "3"), "", nullptr},
      {"no algorithm section", no_algorithm,
       cfgtest::LibraryRefusalByName(no_algorithm, {"AlgorithmParam", "model_path", "siamrpn_template"}), nullptr},
      {"detect model missing", no_detect,
       cfgtest::LibraryRefusalByName(no_detect, {"AlgorithmParam", "model_path", "siamrpn_detect"}), nullptr},
      {"mask template a number", mask_number,
       cfgtest::LibraryRefusalByName(mask_number, {"AlgorithmParam", "model_path", "siammask_template"}), nullptr},
      {"serialized flag as text", serialized_text,
       cfgtest::LibraryRefusal<int>(serialized_text, {"AlgorithmParam", "param", "use_serialized_engine"}), nullptr},
      {"mask engine missing", no_mask_engine,
       cfgtest::LibraryRefusal<int>(no_mask_engine, {"AlgorithmParam", "param", "siammask_model_engine"}), nullptr},
      {"both sections damaged", both_damaged,
       cfgtest::LibraryRefusalByName(both_damaged, {"AlgorithmParam", "model_path", "siamrpn_detect"}), nullptr},
      {"not JSON", not_json, cfgtest::LibraryRefusal<int>(not_json, {}), nullptr},
      {"10240 bytes", largest, "", "Read config file buffer length is beyond max num.\n"},
  };
  const auto logged_once = [](const std::string& text, const std::string& message) {
    const size_t at = text.find(message);
    // Looks again one character past the first hit: the message must be there, and must not be
    // there twice.
    return at != std::string::npos && text.find(message, at + 1) == std::string::npos;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh rig per case starts from threshold 0.85 and no reads, so nothing carries over from
    // the case before.
    StRig rig;
    crv::testing::LogCapture log;
    trktest::ScopedLogLevel level(vxa::kVxaLogError);
    EXPECT_EQ(rig.tracker.SetParameter(Write(c.text), Models()), 1);
    // Most of these files carry a threshold of 0.6, so a value stored before the refusal would
    // show here.
    EXPECT_FLOAT_EQ(rig.tracker.valid_conf(), 0.85f);
    // This matters most where only the threshold is at fault: the algorithm section has been read
    // without error by then, and must still not have been handed on.
    EXPECT_EQ(rig.algorithm->reads, 0);
    if (c.message != nullptr) EXPECT_TRUE(logged_once(log.Text(), c.message)) << log.Text();
    if (!c.why.empty()) {
      // Comparing whole vectors asks for exactly one read-error line as well as for its text.
      EXPECT_EQ(cfgtest::ReadErrors(log.Text()), std::vector<std::string>{cfgtest::kReadErrorWording + c.why})
          << log.Text();
    }
  }
  StRig rig;
  {
    crv::testing::LogCapture log;
    trktest::ScopedLogLevel level(vxa::kVxaLogError);
    EXPECT_EQ(rig.tracker.SetParameter(path() + "/absent.json", Models()), 1);
    EXPECT_TRUE(logged_once(log.Text(), "Fail to open configuration file for tracker.\n")) << log.Text();
  }
  // One byte less than the refused size is read.
  largest.pop_back();
  EXPECT_EQ(rig.tracker.SetParameter(Write(largest), Models()), 0);
}

// Any other tracker's configuration, whatever id it claims.
class StForeignConfig : public vxa::TrackerConfig {
 public:
  explicit StForeignConfig(int id) : id_(id) {}
  int GetTrackerSolution() override { return id_; }
  // Differs from the default of 0.85, so a threshold taken from this object would be noticed.
  float first_field = 0.1f;
  int id_;
};

TEST(ShortTermTrackerObject, TakesItsOwnConfigurationsOnly) {
  {
    StRig rig;
    vxa::ShortTermStapleTrackerConfig staple;
    staple.valid_conf = 0.5f;
    // A Staple configuration carries no models, so the call returns 0 without asking the
    // algorithm, as the read count below confirms.
    EXPECT_EQ(rig.tracker.SetParameterFromObject(staple), 0);
    EXPECT_FLOAT_EQ(rig.tracker.valid_conf(), 0.5f);
    EXPECT_EQ(rig.algorithm->reads, 0);
  }
  {
    StRig rig;
    vxa::ShortTermSiamTrackerConfig siam;
    siam.template_model = "/m/t.mnn";
    siam.template_neck_model = "/m/n.mnn";
    siam.detect_model = "/m/d.mnn";
    siam.head_model = "/m/h.mnn";
    // Four different ids, so two swapped positions in the array would fail the checks below.
    siam.model_ids[0] = static_cast<vxa::ModelID>(101);
    siam.model_ids[1] = static_cast<vxa::ModelID>(102);
    siam.model_ids[2] = static_cast<vxa::ModelID>(103);
    siam.model_ids[3] = static_cast<vxa::ModelID>(104);
    // Engine 0 differs from the configuration's default of 1, so the expected name can only come
    // from looking this number up.
    siam.engine = 0;
    siam.valid_conf = 0.4f;
    rig.algorithm->read_code = 500;
    // The algorithm's 500 is passed on unchanged, and the threshold of 0.4 is kept although the
    // algorithm refused.
    EXPECT_EQ(rig.tracker.SetParameterFromObject(siam), 500);
    EXPECT_FLOAT_EQ(rig.tracker.valid_conf(), 0.4f);
    ASSERT_EQ(rig.algorithm->reads, 1);
    const vxt::AlgorithmParam& p = rig.algorithm->param;
    EXPECT_EQ(p.siamrpn_template, "/m/t.mnn");
    EXPECT_EQ(p.siamrpn_template_neck, "/m/n.mnn");
    EXPECT_EQ(p.siamrpn_detect, "/m/d.mnn");
    EXPECT_EQ(p.siamrpn_head, "/m/h.mnn");
    EXPECT_EQ(p.template_model_id, 101);
    EXPECT_EQ(p.template_neck_model_id, 102);
    EXPECT_EQ(p.detect_model_id, 103);
    EXPECT_EQ(p.head_model_id, 104);
    EXPECT_EQ(p.siamrpn_model_engine, "coreml");
    EXPECT_TRUE(p.siamrpn_flag);
  }
  vxa::ShortTermSiamTrackerConfig bad_engine;
  // The table has entries 0 to 2, so 3 is the first number past its end; -1 tests the lower bound.
  bad_engine.engine = 3;
  vxa::ShortTermSiamTrackerConfig negative_engine;
  negative_engine.engine = -1;
  // These claim the ids of accepted configurations but are of another class. The tracker picks by
  // dynamic_cast and does not ask for the id, so they are refused like the one with id 4.
  StForeignConfig id4(4), id5(5), id6(6);
  const struct Case {
    const char* what;
    vxa::TrackerConfig* config;
  } refused[] = {
      {"id 4", &id4},
      {"another class claiming id 5", &id5},
      {"another class claiming id 6", &id6},
      {"engine 3", &bad_engine},
      {"engine -1", &negative_engine},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    StRig rig;
    EXPECT_EQ(rig.tracker.SetParameterFromObject(*c.config), vxa::ShortTermTracker::kUnsupportedConfig);
    EXPECT_FLOAT_EQ(rig.tracker.valid_conf(), 0.85f);
    EXPECT_EQ(rig.algorithm->reads, 0);
  }
}

// ------------------------------------------------------ Init and Update

TEST(ShortTermTrackerInit, RefusesUnusableFramesAndBoxes) {
  // The sides must add up to more than 10: 5 + 5 is refused, 5 + 5.5 passes, and so does -20 + 40.
  // A width of NaN makes the sum NaN, which does not compare as 10 or less, so that box gets
  // through to the algorithm.
  const struct Case {
    const char* what;
    cv::Size frame;
    cv::Rect_<double> box;
    // The scripted algorithm's answer to Init. Any answer but 0 reaches the caller as 1, so 34 is
    // not passed on.
    int algorithm_code;
    int expected;
    const char* message;  // the error logged, if any
  } cases[] = {
      {"empty frame", {0, 0}, {10, 10, 40, 40}, 0, 1, "longterm tracker init is failed."},
      {"frame of rows without columns", {0, 360}, {10, 10, 40, 40}, 0, 1, "longterm tracker init is failed."},
      {"frame of columns without rows", {640, 0}, {10, 10, 40, 40}, 0, 1, "longterm tracker init is failed."},
      {"box 5 x 5", {640, 360}, {10, 10, 5, 5}, 0, 1, "target bbox is too small."},
      {"box 5 x 5.5", {640, 360}, {10, 10, 5, 5.5}, 0, 0, nullptr},
      // Only the sum of the sides is judged here; the rest is the algorithm's.
      {"negative width, sides summing over 10", {640, 360}, {10, 10, -20, 40}, 0, 0, nullptr},
      {"box of no number, the algorithm refusing it", {640, 360}, {10, 10, NAN, 40}, 34, 1,
       "failed to init tracker algorithm."},
      {"box of no number", {640, 360}, {10, 10, NAN, 40}, 0, 0, nullptr},
      {"algorithm refuses", {640, 360}, {10, 10, 40, 40}, 34, 1, "failed to init tracker algorithm."},
      {"frame of one row", {640, 1}, {10, 10, 40, 40}, 0, 0, nullptr},
      {"frame of one column", {1, 360}, {10, 10, 40, 40}, 0, 0, nullptr},
      {"box without width", {640, 360}, {10, 10, 0, 20}, 0, 0, nullptr},
      {"box without height", {640, 360}, {10, 10, 20, 0}, 0, 0, nullptr},
      {"box 0 x 10", {640, 360}, {10, 10, 0, 10}, 0, 1, "target bbox is too small."},
      {"box one pixel wide", {640, 360}, {10, 10, 1, 20}, 0, 0, nullptr},
      {"box one pixel high", {640, 360}, {10, 10, 20, 1}, 0, 0, nullptr},
  };
  const trktest::ScopedLogLevel level(vxa::kVxaLogWarning);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    crv::testing::LogCapture log;
    StRig rig;
    rig.algorithm->init_code = c.algorithm_code;
    // A size with a zero side is built without a fill and keeps its other side: {0, 360} becomes
    // 360 rows of no columns, which is still an empty frame.
    const cv::Mat frame = c.frame.area() > 0 ? cv::Mat(c.frame, CV_8UC3, cv::Scalar::all(90))
                                             : cv::Mat(c.frame.height, c.frame.width, CV_8UC3);
    EXPECT_EQ(rig.tracker.Init(frame, 0, c.box, "car"), c.expected);
    // The target box waits for the first Update.
    EXPECT_EQ(rig.tracker.GetTargetPosition(), cv::Rect_<double>());
    // The label is taken once frame and box pass, before the algorithm
    // starts.
    EXPECT_EQ(rig.tracker.label(), c.expected == 0 || c.algorithm_code != 0 ? "car" : "");
    if (c.message != nullptr) {
      EXPECT_TRUE(log.ContainsError(c.message)) << log.Text();
    } else {
      // An accepted start must log nothing at warning level or above.
      EXPECT_EQ(log.Text(), "");
    }
  }
}

TEST(ShortTermTrackerUpdate, ReportsStepsBelowTheThreshold) {
  // Differs from the boxes given to Init and Update, so finding it as the target position shows
  // that it came from the algorithm's result.
  const cv::Rect_<double> moved(30, 40, 50, 60);
  const struct Case {
    const char* what;
    // -1 marks a case that keeps the tracker's own default and skips the configuration step.
    float threshold;
    int code;
    // Equality counts as tracked, because only a threshold above the score is refused: 0.85 passes
    // and the next smaller float does not. NaN compares false with any number, so the tracker has
    // to test a NaN score separately.
    float score;
    int expected;
  } cases[] = {
      {"score at the threshold", 0.85f, 0, 0.85f, 0},
      {"score just below", 0.85f, 0, std::nextafter(0.85f, 0.0f), 2},
      {"0.84 with the default threshold", -1, 0, 0.84f, 2},
      {"score of no number", 0.1f, 0, std::numeric_limits<float>::quiet_NaN(), 2},
      // A threshold of no number is taken; no score is then below it.
      {"threshold of no number", std::numeric_limits<float>::quiet_NaN(), 0, 0.01f, 0},
      {"threshold and score of no number", std::numeric_limits<float>::quiet_NaN(), 0,
       std::numeric_limits<float>::quiet_NaN(), 2},
      {"algorithm fails", 0.85f, 250, 0.99f, 1},
  };
  // The trace line checked below is logged at debug level, so a higher level would hide it.
  const trktest::ScopedLogLevel level(vxa::kVxaLogDebug);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    crv::testing::LogCapture log;
    StRig rig;
    // NaN differs from -1, so the cases with a NaN threshold do go through the configuration.
    if (c.threshold != -1) {
      vxa::ShortTermStapleTrackerConfig config;
      config.valid_conf = c.threshold;
      ASSERT_EQ(rig.tracker.SetParameterFromObject(config), 0);
    }
    ASSERT_EQ(rig.tracker.Init(rig.frame, 0, {10, 10, 40, 40}, "unknown"), 0);
    rig.algorithm->steps.push_back({c.code, moved, c.score});
    // This box differs from the one given to Init, so the recorded box shows that the caller's
    // argument is passed on and not the starting box.
    EXPECT_EQ(rig.tracker.Update(rig.frame, 33, {12, 12, 40, 40}), c.expected);
    ASSERT_EQ(rig.algorithm->update_boxes.size(), 1u);
    EXPECT_EQ(rig.algorithm->update_boxes[0], cv::Rect_<double>(12, 12, 40, 40));
    // A low-confidence step still moves the box.
    if (c.expected != 1) {
      // Left out for a failed step, whose target position this test does not fix.
      EXPECT_EQ(rig.tracker.GetTargetPosition(), moved);
    }
    // The trace puts its full stop after the line break.
    EXPECT_TRUE(log.Contains("Tracking frame 33\n.")) << log.Text();
    EXPECT_EQ(log.ContainsError("tracking update failed."), c.expected == 1) << log.Text();
    EXPECT_EQ(log.ContainsError("tracking result confidence is too low."), c.expected == 2) << log.Text();
  }
}

// ------------------------------------------- the Staple algorithm itself

// Staple's score is the peak of its merged response, in the tens on a
// target it follows and far lower on one it lost.
constexpr float kStStapleThreshold = 12.0f;

TEST(ShortTermTrackerSequence, FollowsAPhotographWithStapleBesideCsrt) {
  const cv::Mat target = coverseq::AstronautCrop();
  const cv::Mat bg = cv::imread(std::string(madeseq::kData) + "coffee.png");
  ASSERT_FALSE(target.empty());
  ASSERT_FALSE(bg.empty());
  const madeseq::Sequence s = madeseq::MakeSequence(target, bg, 100, true, 0.2);
  auto staple = std::make_shared<vxt::StapleTrackerv2>();
  vxa::ShortTermTracker tracker(staple);
  vxa::ShortTermStapleTrackerConfig config;
  // The default of 0.85 is far below the peaks of a followed target, so it would hardly tell a
  // lost target from a held one.
  config.valid_conf = kStStapleThreshold;
  ASSERT_EQ(tracker.SetParameterFromObject(config), 0);
  ASSERT_EQ(tracker.Init(s.frames[0], 0, s.truth[0], "unknown"), 0);
  // Starting with the true first box keeps ours[f] in step with frame f, as the scoring needs one
  // box per frame.
  std::vector<cv::Rect_<double>> ours{s.truth[0]};
  int low = 0;
  for (size_t f = 1; f < s.frames.size(); ++f) {
    // Each step starts from the tracker's own last box and not from the truth, so drift adds up as
    // it would in use.
    const int rc = tracker.Update(s.frames[f], static_cast<long long>(f), ours.back());
    // Only a failed step ends the test. A low-confidence step still yields a box and is counted in
    // the next line.
    ASSERT_NE(rc, 1) << "frame " << f;
    low += rc == 2;
    ours.push_back(tracker.GetTargetPosition());
  }
  const auto csrt = madeseq::RunOpenCv<cv::TrackerCSRT>(s);
  // Two trackers give four scores: the first two belong to this tracker, the last two to CSRT.
  const std::vector<double> scores = madeseq::OtbScores(s, {ours, csrt});
  ASSERT_EQ(scores.size(), 4u);
  madeseq::Report("shortterm_staple", scores);
  std::printf("low-confidence frames: %d of %zu\n", low, s.frames.size() - 1);
  EXPECT_GT(scores[0], 0.6);
  // May trail CSRT by less than 0.1: against a CSRT score of 0.75 this tracker needs more than
  // 0.65, and the line above asks for more than 0.6 in any case.
  EXPECT_GT(scores[0], scores[2] - 0.1);
  EXPECT_LE(low, 6);
}

// A brick wall hides the target for ten frames: the steps on the wall are
// reported as low confidence, the steps before it as tracked.
TEST(ShortTermTrackerSequence, StepsOnAHiddenTargetAreLowConfidence) {
  const coverseq::CoveredSequence s = coverseq::MakeCoveredSequence(coverseq::Cover::kBrickWall);
  ASSERT_FALSE(s.frames.empty());
  vxa::ShortTermTracker tracker(std::make_shared<vxt::StapleTrackerv2>());
  vxa::ShortTermStapleTrackerConfig config;
  config.valid_conf = kStStapleThreshold;
  ASSERT_EQ(tracker.SetParameterFromObject(config), 0);
  ASSERT_EQ(tracker.Init(s.frames[0], 0, s.truth[0], "unknown"), 0);
  cv::Rect_<double> box = s.truth[0];
  int low_hidden = 0;
  // Stops before the target comes back into view, so finding it again is not tested here.
  for (int f = 1; f < s.first_uncovered; ++f) {
    const int rc = tracker.Update(s.frames[static_cast<size_t>(f)], f, box);
    // Taken over after low-confidence steps too, so the search on the wall goes on from wherever
    // the last step put the box.
    box = tracker.GetTargetPosition();
    if (f < s.first_covered) {
      EXPECT_EQ(rc, 0) << "frame " << f;
      const cv::Rect_<double> inter = box & s.truth[static_cast<size_t>(f)];
      // Intersection over union: two 100 x 100 boxes 30 pixels apart share 7000 of 13000 pixels,
      // about 0.54, and pass; at 34 pixels it is 6600 of 13400, about 0.49, and fails.
      EXPECT_GT(inter.area() / (box.area() + s.truth[static_cast<size_t>(f)].area() - inter.area()), 0.5)
          << "frame " << f;
    } else {
      low_hidden += rc == 2;
    }
  }
  // Counted over the whole hidden stretch instead of being asked of each frame, so a few steps on
  // the wall may still score above the threshold.
  EXPECT_GE(low_hidden, 8);
}

// The Siamese pairing, configured by its configuration object: the
// engineered models, sealed for the model engine, follow the photograph
// across the frame (they know no change of scale, so the sequence keeps
// the target's size).
TEST(ShortTermTrackerSequence, FollowsAPhotographWithTheSiameseAlgorithm) {
  const cv::Mat target = coverseq::AstronautCrop();
  const cv::Mat bg = cv::imread(std::string(madeseq::kData) + "grass.png");
  ASSERT_FALSE(target.empty());
  ASSERT_FALSE(bg.empty());
  const madeseq::Sequence s = madeseq::MakeSequence(target, bg, 60, false, 0.0);
  vxa::ShortTermSiamTrackerConfig config;
  const auto model = [](const char* name) {
    return vxa_test::EngineModel(StSiamModelDir() + "/" + name, false, ".mnn");
  };
  config.template_model = model("engineered_template");
  config.template_neck_model = model("engineered_neck");
  config.detect_model = model("engineered_search");
  config.head_model = model("engineered_head");
  // Engine 1 is "mnn" in the tracker's table and has to agree with the .mnn models chosen above.
  config.engine = 1;
  // Only the step's own failures count here.
  config.valid_conf = 0.0f;
  vxa::ShortTermTracker tracker(std::make_shared<vxt::SiamRPNTrackerv2>());
  ASSERT_EQ(tracker.SetParameterFromObject(config), 0);
  ASSERT_EQ(tracker.Init(s.frames[0], 0, s.truth[0], "unknown"), 0);
  std::vector<cv::Rect_<double>> ours{s.truth[0]};
  for (size_t f = 1; f < s.frames.size(); ++f) {
    // With a threshold of 0, a result of 2 would need a negative score or NaN, so asking for 0 at
    // each frame rules these out along with failed steps.
    ASSERT_EQ(tracker.Update(s.frames[f], static_cast<long long>(f), ours.back()), 0) << "frame " << f;
    ours.push_back(tracker.GetTargetPosition());
  }
  // CSRT is run for the report alone; the limits below judge only this tracker's two scores.
  const auto csrt = madeseq::RunOpenCv<cv::TrackerCSRT>(s);
  const std::vector<double> scores = madeseq::OtbScores(s, {ours, csrt});
  ASSERT_EQ(scores.size(), 4u);
  madeseq::Report("shortterm_siamrpn", scores);
  EXPECT_GT(scores[1], 0.65);
  EXPECT_GT(scores[0], 0.5);

  // A model file the registry check refuses is the algorithm's answer.
  vxa::ShortTermSiamTrackerConfig checked = config;
  // The copy keeps the model paths that worked above, so the changed id is the only thing left to
  // cause a refusal.
  checked.model_ids[0] = static_cast<vxa::ModelID>(101);
  vxa::ShortTermTracker refused(std::make_shared<vxt::SiamRPNTrackerv2>());
  // SetParameterFromObject hands back the algorithm's own code, unlike Init and Update, which turn
  // an algorithm failure into 1.
  EXPECT_EQ(refused.SetParameterFromObject(checked), 500);
}

}  // namespace
