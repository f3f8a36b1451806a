/*
 * Runs the long-term ball tracker against a scripted algorithm and a scripted ball detector, so
 * that each test decides what a step or a detection gives and then reads the call counters to see
 * how far the tracker went. The settings tests write edited copies of one JSON text and check the
 * return code, the logged error and the values that stay. The start and step tests check refusals,
 * failure codes and restarts. The last two tests draw an orange and a blue ball and need the
 * tracker to pick the right one by colour, first over a long sequence compared with OpenCV's CSRT,
 * then in a single recovery call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/tracking.hpp>
#include <string>
#include <utility>
#include <vector>

#include "longterm_match_support.h"
#include "peer_runs.h"
#include "config_file_support.h"
#include "llog/log_capture.h"
#include "trackerv2/algorithm_param.h"
#include "trackerv2/controller/longtermtracker/longterm_ball_tracker.h"
#include "trackerv2/tracker_algorithm.h"

namespace {

// The sample images of scikit-image as the system package installs them. Without the package
// MakeBallScene gives back an empty scene and the sequence test fails on its first assertion.
constexpr const char* kBallPhotos = "/usr/lib/python3/dist-packages/skimage/data/";

using TestBallTracker = ltmatch::ScriptedBallTracker;

// The default score of 0.9 lies above the detection thresholds the tests here set (0.4 and 0.5),
// so a ball made with it is not dropped for its score.
vxa::ObjectDetection Ball(const cv::Rect_<double>& box, float score = 0.9f) {
  vxa::ObjectDetection d;
  d.label = "ball";
  d.score = score;
  d.box = box;
  return d;
}

// ---------------------------------------------------------------- config

std::string BallConfig(const std::string& own_param = R"("max_unknown_try_num": 12, "det_score_thr": 0.4,
                                                        "valid_conf": 0.7)",
                       const std::string& section = "LongtermBallTracker", int engine = 1) {
  // `own_param` is pasted in as raw JSON, which lets a caller leave out a key or give it the wrong
  // type. The section name is a parameter too, because the lookup depends on its exact spelling.
  return std::string(R"({"AlgorithmParam": {"model_path": {"siamrpn_template": "t.bin", "siamrpn_template_neck": "",
      "siamrpn_detect": "", "siamrpn_head": "", "siamrpn_template_onnx": "", "siamrpn_search_onnx": "",
      "siamrpn_template_neck_onnx": "", "siamrpn_head_onnx": "", "siammask_template": "",
      "siammask_template_neck": "", "siammask_detect": "", "siammask_head": "", "fairsot": ""},
    "param": {"siamrpn_model_engine": 1, "siammask_model_engine": 1, "fairsot_model_engine": 1,
      "use_serialized_engine": 0}},
  ")") + section + R"(": {"model_path": {"detector_model": "ball.bin", "detector_engine": )" +
         std::to_string(engine) + R"(}, "param": {)" + own_param + "}}}";
}

// The ball tracker with the settings its file gives in view.
class BallSettingsProbe : public vxa::LongTermBallTracker {
 public:
  using vxa::LongTermBallTracker::LongTermBallTracker;
  // The accessors only give a view of inherited members the tracker does not make public, so a
  // test can tell a value taken from the file from a default one.
  const std::string& detector_model() const { return detector_model_; }
  int detector_engine() const { return detector_engine_; }
  int max_unknown_try_num() const { return max_unknown_try_num_; }
  float valid_conf() const { return valid_conf_; }
  int model_id() const { return mmdet_model_id_; }
  // Puts in an id that did not come from the file, so a test can see that reading a file leaves it
  // alone.
  void SetModelId(int id) { mmdet_model_id_ = id; }
};

// `text` with its first `from` replaced by `to`; `from` must be there.
std::string BallEdited(std::string text, const std::string& from, const std::string& to) {
  // A missing `from` would leave the text unedited, and a test of a damaged file would then run on
  // a good one. It is an EXPECT because gtest's ASSERT macros cannot be used in a function that
  // returns a value.
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Each row damages the good text in one or two places. The expected reason is produced by the JSON
// library for the same text and key path, so the test does not spell out the library's wording.
// Where two keys are missing, the one named in the error shows which lookup comes first.
TEST(LongTermBallTracker, DamagedFilesAreRefusedWithTheLibrarysTextAndKeepWhatWasReadBeforeTheFault) {
  const cfgtest::ConfigFile config("ball-damaged");
  // Every lookup is the checked one; the algorithm's keys in the file's
  // table order, each engine after its models. `kept`: the tracker's values
  // taken before the fault: 1 the model and engine, 2 the try count, 3 the
  // detection threshold.
  const std::string base = BallConfig(R"("max_unknown_try_num": 12, "det_score_thr": 0.4, "valid_conf": 0.7)",
                                      "LongtermBallTracker", 2);
  // `kept` is a level, not a flag: a row with 2 expects everything of level 1 as well.
  struct Case {
    const char* what;
    std::string text;
    int kept;
    std::string why;
  };
  // The cut falls inside the first model_path object, so its braces are never closed and parsing
  // fails before a key can be looked up.
  const std::string not_json = base.substr(0, 100);
  // The x_ prefix hides a key and keeps the JSON valid. With both keys gone the error must name
  // use_serialized_engine, which shows it is looked up before the mask models.
  const std::string serialized_first =
      BallEdited(BallEdited(base, R"("use_serialized_engine")", R"("x_use_serialized_engine")"),
                 R"("siammask_template":)", R"("x_siammask_template":)");
  // The same method for the next pair: the error names siammask_model_engine although the fairsot
  // model is missing too.
  const std::string mask_engine_first =
      BallEdited(BallEdited(base, R"("siammask_model_engine")", R"("x_siammask_model_engine")"), R"("fairsot":)",
                 R"("x_fairsot":)");
  const std::string no_mask_head = BallEdited(base, R"("siammask_head")", R"("x_siammask_head")");
  const std::string number_model = BallEdited(base, R"("siamrpn_detect": "")", R"("siamrpn_detect": 3)");
  // Only the case of one letter changes. Key lookup is case-sensitive, so the section counts as
  // absent.
  const std::string no_own = BallEdited(base, R"("LongtermBallTracker")", R"("LongTermBallTracker")");
  const std::string no_model = BallEdited(base, R"("detector_model")", R"("x_detector_model")");
  // The number is quoted, so the key is found but has the wrong type. By then the model and engine
  // have been read, hence level 1 in the table.
  const std::string text_tries =
      BallEdited(base, R"("max_unknown_try_num": 12)", R"("max_unknown_try_num": "12")");
  const std::string text_score = BallEdited(base, R"("det_score_thr": 0.4)", R"("det_score_thr": "0.4")");
  const std::string no_conf = BallEdited(base, R"("valid_conf")", R"("x_valid_conf")");
  // The type given to LibraryRefusal is the one the failing lookup asks for, and the list is the
  // path of keys down to it.
  const Case cases[] = {
      {"not JSON", not_json, 0, cfgtest::LibraryRefusal<int>(not_json, {})},
      {"serialized engines before the mask models", serialized_first, 0,
       cfgtest::LibraryRefusal<int>(serialized_first, {"AlgorithmParam", "param", "use_serialized_engine"})},
      {"mask engine before the fairsot model", mask_engine_first, 0,
       cfgtest::LibraryRefusal<int>(mask_engine_first, {"AlgorithmParam", "param", "siammask_model_engine"})},
      {"model name missing", no_mask_head, 0,
       cfgtest::LibraryRefusal<std::string>(no_mask_head, {"AlgorithmParam", "model_path", "siammask_head"})},
      {"model name a number", number_model, 0,
       cfgtest::LibraryRefusal<std::string>(number_model, {"AlgorithmParam", "model_path", "siamrpn_detect"})},
      {"own section spelt like the head tracker's", no_own, 0,
       cfgtest::LibraryRefusal<std::string>(no_own, {"LongtermBallTracker", "model_path", "detector_model"})},
      {"no detector model", no_model, 0,
       cfgtest::LibraryRefusal<std::string>(no_model, {"LongtermBallTracker", "model_path", "detector_model"})},
      {"try count as text", text_tries, 1,
       cfgtest::LibraryRefusal<int>(text_tries, {"LongtermBallTracker", "param", "max_unknown_try_num"})},
      {"threshold as text", text_score, 2,
       cfgtest::LibraryRefusal<float>(text_score, {"LongtermBallTracker", "param", "det_score_thr"})},
      {"no valid_conf", no_conf, 3,
       cfgtest::LibraryRefusal<float>(no_conf, {"LongtermBallTracker", "param", "valid_conf"})},
  };
  // A new tracker for each row: values left from an earlier row would otherwise look like values
  // kept from this one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty reason would mean that the library accepted the damaged text, and the row would
    // test nothing.
    ASSERT_FALSE(c.why.empty());
    auto algorithm = std::make_shared<ltmatch::MatchAlgorithm>();
    BallSettingsProbe tracker(algorithm);
    crv::testing::LogCapture log;
    EXPECT_EQ(config.Read(tracker, c.text), 1);
    // Comparing the whole list also checks that the error is logged once, with no second one from
    // a later key.
    EXPECT_EQ(cfgtest::ReadErrors(log.Text()), std::vector<std::string>{cfgtest::kReadErrorWording + c.why})
        << log.Text();
    // Traced for level 2, the threshold given as text: the model is ball.bin, the engine 2 and the
    // try count 12 from the file, while the threshold stays at its default of 0.55.
    EXPECT_EQ(tracker.detector_model(), c.kept >= 1 ? config.Models() + "ball.bin" : "");
    // The file says engine 2 because the default is 1; with equal numbers a value that was read
    // could not be told from one that was not.
    EXPECT_EQ(tracker.detector_engine(), c.kept >= 1 ? 2 : 1);
    EXPECT_EQ(tracker.max_unknown_try_num(), c.kept >= 2 ? 12 : 10);
    EXPECT_FLOAT_EQ(tracker.det_score_thr(), c.kept >= 3 ? 0.4f : 0.55f);
    // valid_conf is the last key read and no row gets past it, so the default stays in all of
    // them.
    EXPECT_FLOAT_EQ(tracker.valid_conf(), 0.85f);
    // The algorithm is handed its parameters only after the whole file has been accepted, even
    // when the fault lies in the tracker's own section.
    EXPECT_EQ(algorithm->reads, 0);
  }
}

TEST(LongTermBallTracker, ARefusedFileKeepsTheEarlierValuesOfTheKeysItDidNotReach) {
  const cfgtest::ConfigFile config("ball-earlier");
  const std::string good = BallConfig(R"("max_unknown_try_num": 12, "det_score_thr": 0.4, "valid_conf": 0.7)",
                                      "LongtermBallTracker", 2);
  auto algorithm = std::make_shared<ltmatch::MatchAlgorithm>();
  BallSettingsProbe tracker(algorithm);
  // The file names no model id: the one a record gave is kept.
  tracker.SetModelId(42);
  ASSERT_EQ(config.Read(tracker, good), 0);
  EXPECT_EQ(tracker.model_id(), 42);
  // Only the model name may differ between the two refused files, so it is the one value passed
  // in.
  const auto expect_earlier = [&](const std::string& model) {
    EXPECT_EQ(tracker.detector_model(), config.Models() + model);
    EXPECT_EQ(tracker.detector_engine(), 2);
    EXPECT_EQ(tracker.model_id(), 42);
    EXPECT_EQ(tracker.max_unknown_try_num(), 12);
    EXPECT_FLOAT_EQ(tracker.det_score_thr(), 0.4f);
    EXPECT_FLOAT_EQ(tracker.valid_conf(), 0.7f);
    // The one read is that of the good file; a refused file must not reach the algorithm.
    EXPECT_EQ(algorithm->reads, 1);
  };
  // The model is the first key read in the tracker's own section, so nothing there has changed
  // when this file is refused.
  EXPECT_EQ(config.Read(tracker, BallEdited(good, R"("detector_model")", R"("x_detector_model")")), 1);
  expect_earlier("ball.bin");
  // Values are stored key by key and not rolled back. The new model name is taken before the
  // engine given as text is refused, which leaves other.bin together with the earlier engine 2.
  EXPECT_EQ(config.Read(tracker, BallEdited(BallEdited(good, R"("ball.bin")", R"("other.bin")"),
                                            R"("detector_engine": 2)", R"("detector_engine": "3")")),
            1);
  expect_earlier("other.bin");
}

TEST(LongTermBallTracker, ReadsItsSectionAndRefusesBadFiles) {
  const cfgtest::ConfigFile config("ball-config");
  const std::string models = config.Models();
  {
    auto algorithm = std::make_shared<ltmatch::MatchAlgorithm>();
    vxa::LongTermBallTracker tracker(algorithm);
    ASSERT_EQ(config.Read(tracker, BallConfig()), 0);
    ASSERT_EQ(algorithm->reads, 1);
    // File names in the JSON are relative: the models directory is put in front of them. Engine
    // code 1 reaches the algorithm as the name "mnn".
    EXPECT_EQ(algorithm->param.siamrpn_template, models + "t.bin");
    EXPECT_EQ(algorithm->param.siamrpn_model_engine, "mnn");
    // Parameters read after the serialized-engine setting are marked as
    // the Siamese algorithm's.
    EXPECT_TRUE(algorithm->param.siamrpn_flag);
    EXPECT_EQ(algorithm->param.use_serialized_engine, 0);
  }
  struct Case {
    const char* what;
    std::string text;
  };
  // Blanks after the closing brace do not change the meaning of JSON, so the last row can be
  // refused only for its length.
  const Case cases[] = {
      {"no valid_conf", BallConfig(R"("max_unknown_try_num": 12, "det_score_thr": 0.4)")},
      {"section spelt like the head tracker's", BallConfig(R"("max_unknown_try_num": 12, "det_score_thr": 0.4,
                                                              "valid_conf": 0.7)",
                                                           "LongTermBallTracker")},
      {"threshold is text", BallConfig(R"("max_unknown_try_num": 12, "det_score_thr": "0.4", "valid_conf": 0.7)")},
      {"not JSON", "{\"AlgorithmParam\": "},
      {"too long", BallConfig() + std::string(10240, ' ')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto algorithm = std::make_shared<ltmatch::MatchAlgorithm>();
    vxa::LongTermBallTracker tracker(algorithm);
    EXPECT_EQ(config.Read(tracker, c.text), 1);
    // The return code alone would not show that the algorithm was left untouched.
    EXPECT_EQ(algorithm->reads, 0);
  }
  // An engine code no model knows is read like any other; the ball detector
  // refuses it when the start opens it.
  {
    auto algorithm = std::make_shared<ltmatch::MatchAlgorithm>();
    vxa::LongTermBallTracker tracker(algorithm);
    // The accepted read matters here: it proves that the failure below comes from opening the
    // detector and not from the settings.
    EXPECT_EQ(config.Read(tracker, BallConfig(R"("max_unknown_try_num": 12, "det_score_thr": 0.4,
                                                 "valid_conf": 0.7)",
                                              "LongtermBallTracker", 9)),
              0);
    EXPECT_EQ(algorithm->reads, 1);
    crv::testing::LogCapture log;
    const cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(30, 120, 60));
    EXPECT_EQ(tracker.Init(frame, 0, {100, 100, 30, 30}, "ball"), 1);
    EXPECT_TRUE(log.ContainsError("Failed to create detector.")) << log.Text();
    // The detector is opened before the algorithm is started, so a detector that fails leaves the
    // algorithm without a start to undo.
    EXPECT_EQ(algorithm->inits, 0);
  }
  // The retry budget is only compared with a count: any number is taken.
  for (const char* tries : {"0", "-3", "2.9"}) {
    SCOPED_TRACE(tries);
    auto algorithm = std::make_shared<ltmatch::MatchAlgorithm>();
    vxa::LongTermBallTracker tracker(algorithm);
    EXPECT_EQ(config.Read(tracker, BallConfig(std::string(R"("max_unknown_try_num": )") + tries +
                                              R"(, "det_score_thr": 0.4, "valid_conf": 0.7)")),
              0);
    EXPECT_EQ(algorithm->reads, 1);
  }
  auto algorithm = std::make_shared<ltmatch::MatchAlgorithm>();
  vxa::LongTermBallTracker tracker(algorithm);
  // The path goes straight to SetParameter, since there is no text to write for a file that must
  // not exist.
  EXPECT_EQ(tracker.SetParameter(config.file("missing.json"), models), 1);
}

// ---------------------------------------------------------------- init

TEST(LongTermBallTracker, InitRefusesWhatItCannotTrack) {
  const cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(30, 120, 60));
  struct Case {
    const char* what;
    cv::Mat image;
    cv::Rect_<double> box;
    std::string label;
    int code;
  };
  // Width plus height must be more than 10: 5.5 + 5 = 10.5 starts, 5 + 5 = 10 does not. The box at
  // x = 300 with width 30 ends at 330, past the frame's 320 columns.
  const Case cases[] = {
      {"good", frame, {100, 100, 5.5, 5}, "ball", 0},
      {"width and height add up to 10", frame, {100, 100, 5, 5}, "ball", 1},
      {"not a ball", frame, {100, 100, 30, 30}, "head", 1},
      {"reaches outside the frame", frame, {300, 100, 30, 30}, "ball", 1},
      {"empty frame", cv::Mat(), {100, 100, 30, 30}, "ball", 1},
      // The ball is found again by the hue of its colour: a frame without
      // colour, or of 16 bits, has none the hue conversion takes.
      {"grey frame", cv::Mat(240, 320, CV_8UC1, cv::Scalar(90)), {100, 100, 30, 30}, "ball", 1},
      {"16-bit colour frame", cv::Mat(240, 320, CV_16UC3, cv::Scalar(30, 120, 60)), {100, 100, 30, 30}, "ball", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto algorithm = std::make_shared<ltmatch::MatchAlgorithm>();
    TestBallTracker tracker(algorithm, std::make_shared<ltmatch::SceneDetector>());
    EXPECT_EQ(tracker.Init(c.image, 0, c.box, c.label), c.code);
    if (c.code != 0) {
      // A refused start leaves nothing to track.
      EXPECT_EQ(tracker.Update(frame, 1, c.box), 1);
    }
  }
}

// A ball detector that does not open fails the start, before the label is
// taken.
TEST(LongTermBallTracker, AStartFailsWithADetectorThatDidNotOpen) {
  struct Closed : ltmatch::SceneDetector {
    // Any value but zero counts as not open; 3 shows that the tracker does not look for 1 alone.
    int IsOpen() const override { return 3; }
  };
  const cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(30, 120, 60));
  auto algorithm = std::make_shared<ltmatch::MatchAlgorithm>();
  TestBallTracker tracker(algorithm, std::make_shared<Closed>());
  crv::testing::LogCapture log;
  // Frame, box and label would all be accepted with a working detector, so the detector is the
  // only reason left to fail.
  EXPECT_EQ(tracker.Init(frame, 0, {100, 100, 30, 30}, "ball"), 1);
  EXPECT_TRUE(log.ContainsError("Failed to create detector.")) << log.Text();
  EXPECT_EQ(algorithm->inits, 0);
  EXPECT_EQ(tracker.Update(frame, 1, {100, 100, 30, 30}), 1);
}

// A ball label kept from a start whose algorithm refused the box: the next
// step asks the algorithm, which refuses it as never started.
TEST(LongTermBallTracker, AStepAfterARefusedStartIsTheAlgorithmsRefusal) {
  const cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(30, 120, 60));
  auto algorithm = std::make_shared<ltmatch::MatchAlgorithm>();
  TestBallTracker tracker(algorithm, std::make_shared<ltmatch::SceneDetector>());
  // The box starts at x = 400 in a frame 320 wide, so it lies wholly outside.
  const cv::Rect_<double> outside(400, 100, 30, 30);
  ASSERT_EQ(tracker.Init(frame, 0, outside, "ball"), 1);
  crv::testing::LogCapture log;
  EXPECT_EQ(tracker.Update(frame, 1, outside), 1);
  // The counter shows that the step got past the tracker's own label check and that the refusal
  // came from the algorithm. The missing label message below confirms it.
  EXPECT_EQ(algorithm->steps, 1);
  EXPECT_TRUE(log.ContainsError("tracking update failed.")) << log.Text();
  EXPECT_FALSE(log.ContainsError("tracking target is not a ball")) << log.Text();
}

using ltmatch::ScriptedStepAlgorithm;

TEST(LongTermBallTracker, AlgorithmFailureCodesAndRefusedRestarts) {
  cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(40, 110, 50));
  cv::circle(frame, cv::Point(100, 100), 18, cv::Scalar(20, 120, 240), -1);
  const cv::Rect_<double> ball(82, 82, 36, 36);
  // Codes 250 to 252 of the algorithm become 5 to 7, any other failure 1.
  const std::pair<int, int> codes[] = {{250, 5}, {251, 6}, {252, 7}, {249, 1}, {253, 1}, {3, 1}};
  for (const auto& [algorithm_code, tracker_code] : codes) {
    SCOPED_TRACE(algorithm_code);
    auto algorithm = std::make_shared<ScriptedStepAlgorithm>();
    auto scene = std::make_shared<ltmatch::SceneDetector>();
    TestBallTracker tracker(algorithm, scene);
    ASSERT_EQ(tracker.Init(frame, 0, ball, "ball"), 0);
    // Set after Init, so that the start itself succeeds and only the step fails.
    algorithm->step_code = algorithm_code;
    EXPECT_EQ(tracker.Update(frame, 1, ball), tracker_code);
    // A failed step is reported at once. The detector is asked after a weak step, not after an
    // error.
    EXPECT_EQ(scene->calls, 0);
  }
  // A weak step with the ball detected where it was: the algorithm is
  // started again there, unless it refuses, which is a failed recovery (3).
  for (const bool refuse : {false, true}) {
    SCOPED_TRACE(refuse);
    auto algorithm = std::make_shared<ScriptedStepAlgorithm>();
    auto scene = std::make_shared<ltmatch::SceneDetector>();
    TestBallTracker tracker(algorithm, scene);
    ASSERT_EQ(tracker.Init(frame, 0, ball, "ball"), 0);
    // Also set after Init, because the first start has to be accepted before a restart can be
    // refused.
    algorithm->refuse_restarts = refuse;
    scene->balls = {Ball({84, 83, 36, 36})};
    EXPECT_EQ(tracker.Update(frame, 1, ball), refuse ? 3 : 0);
    // Two starts in both rounds: the refused restart was tried and counted as well, so 3 means a
    // recovery that failed and not one that was skipped.
    EXPECT_EQ(algorithm->starts, 2);
    if (!refuse) EXPECT_EQ(tracker.GetTargetPosition(), cv::Rect_<double>(84, 83, 36, 36));
  }
  // A frame of rows without columns is refused as an empty frame, before
  // the box is looked at.
  auto algorithm = std::make_shared<ScriptedStepAlgorithm>();
  // The tracker is new, so the logged error can only belong to this start.
  TestBallTracker tracker(algorithm, std::make_shared<ltmatch::SceneDetector>());
  crv::testing::LogCapture log;
  EXPECT_EQ(tracker.Init(cv::Mat(240, 0, CV_8UC3), 0, ball, "ball"), 1);
  EXPECT_TRUE(log.ContainsError("longterm tracker init is failed.")) << log.Text();
}

// After a colour start, a frame the hue conversion cannot take (grey, 16
// bits, or of no pixels) is refused with 1 on a weak step too, where the
// detector would have been asked and the candidates compared by colour; the
// box stays, and the next colour frame recovers the ball as usual.
TEST(LongTermBallTracker, AFrameWithoutColourIsRefusedAfterAColourStart) {
  cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(40, 110, 50));
  cv::circle(frame, cv::Point(100, 100), 18, cv::Scalar(20, 120, 240), -1);
  const cv::Rect_<double> ball(82, 82, 36, 36);
  cv::Mat grey, deep;
  cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
  // The factor of 256 spreads 8-bit values over 16 bits: 240 becomes 61440, still under 65535. The
  // picture stays the same and only the depth is at odds with the hue conversion.
  frame.convertTo(deep, CV_16UC3, 256.0);
  const std::pair<const char*, cv::Mat> refused[] = {
      {"grey", grey}, {"16-bit colour", deep}, {"empty", cv::Mat()}};
  for (const auto& [what, odd] : refused) {
    SCOPED_TRACE(what);
    auto algorithm = std::make_shared<ScriptedStepAlgorithm>();
    auto scene = std::make_shared<ltmatch::SceneDetector>();
    TestBallTracker tracker(algorithm, scene);
    ASSERT_EQ(tracker.Init(frame, 0, ball, "ball"), 0);
    // A usable detection is ready before the odd frame arrives. If the tracker went on to recovery
    // it would ask the detector and restart, and the counters below would show it.
    scene->balls = {Ball({84, 83, 36, 36})};
    const cv::Rect_<double> before = tracker.GetTargetPosition();
    crv::testing::LogCapture log;
    // Starts at a value Update is not expected to give, so that a throw, which skips the
    // assignment, also fails the comparison after it.
    int r = -1;
    EXPECT_NO_THROW(r = tracker.Update(odd, 1, ball));
    EXPECT_EQ(r, 1);
    EXPECT_TRUE(log.ContainsError("tracking update failed.")) << log.Text();
    EXPECT_EQ(scene->calls, 0);
    EXPECT_EQ(algorithm->starts, 1);
    EXPECT_EQ(tracker.GetTargetPosition(), before);
    // The detection is still the one set above, so the only change from the refused step is a
    // frame with colour.
    EXPECT_EQ(tracker.Update(frame, 2, ball), 0);
    EXPECT_EQ(algorithm->starts, 2);
    EXPECT_EQ(tracker.GetTargetPosition(), cv::Rect_<double>(84, 83, 36, 36));
  }
}

// ---------------------------------------------------------------- sequence

// An orange ball over the grass photograph glides right, leaves the frame
// at the right edge, comes back along the same path, and a blue ball of
// the same size rolls close beside it. The ball detector reports both.
struct BallScene {
  // The four lists run in step, one entry per frame. `truth` goes on along the path while the ball
  // is out of the frame, so it means something only where `visible` is set. No frames at all means
  // the photograph could not be read.
  std::vector<cv::Mat> frames;
  std::vector<cv::Rect_<double>> truth;
  std::vector<bool> visible;
  std::vector<std::vector<vxa::ObjectDetection>> detections;
};

BallScene MakeBallScene() {
  BallScene s;
  cv::Mat grass = cv::imread(std::string(kBallPhotos) + "grass.png");
  if (grass.empty()) return s;
  cv::resize(grass, grass, cv::Size(480, 320), 0, 0, cv::INTER_AREA);
  const int r = 18;
  const int n = 600;
  for (int i = 0; i < n; ++i) {
    // Out to x = 560 (off the frame from about i = 150 to 250) and back.
    const double t = i < 300 ? i / 300.0 : (600 - i) / 300.0;
    // The right edge of the orange ball is at 78 + 500t in a frame 480 wide. It is at 479.7 for i
    // = 241 and 481.3 for i = 242, and on the way back it is inside again from i = 359.
    const double cx = 60 + 500 * t;
    const double cy = 160 + 80 * std::sin(t * 6.0);
    // The blue ball covers only 0.8 of the way. Its right edge gets no further than 460 + 18 =
    // 478, so it can still be reported while the orange one is away, which is when a wrong choice
    // is most tempting.
    const double bx = 60 + 0.8 * 500 * t;
    const double by = cy + 70;
    // Copying a cv::Mat shares its pixels. Without the clone every ball would be drawn into the
    // one grass picture and all frames would show them all.
    cv::Mat f = grass.clone();
    cv::circle(f, cv::Point(static_cast<int>(bx), static_cast<int>(by)), r, cv::Scalar(200, 90, 20), -1,
               cv::LINE_AA);
    cv::circle(f, cv::Point(static_cast<int>(cx), static_cast<int>(cy)), r, cv::Scalar(20, 120, 240), -1,
               cv::LINE_AA);
    const cv::Rect_<double> ball(cx - r, cy - r, 2 * r, 2 * r);
    const cv::Rect_<double> blue(bx - r, by - r, 2 * r, 2 * r);
    const cv::Rect_<double> whole(0, 0, f.cols, f.rows);
    // The area is unchanged only if nothing is cut off, so a ball partly over the edge counts as
    // not seen and is not reported either.
    const bool seen = (ball & whole).area() == ball.area();
    std::vector<vxa::ObjectDetection> d;
    // The blue ball goes in first, so a tracker that simply took the first detection would be
    // caught.
    if ((blue & whole).area() == blue.area()) d.push_back(Ball(blue));
    if (seen) d.push_back(Ball(ball));
    s.frames.push_back(f);
    s.truth.push_back(ball);
    s.visible.push_back(seen);
    s.detections.push_back(d);
  }
  return s;
}

TEST(LongTermBallTracker, FindsTheBallAgainByItsColourAfterItLeavesTheFrame) {
  const BallScene s = MakeBallScene();
  ASSERT_FALSE(s.frames.empty()) << "grass photograph missing";
  auto algorithm = std::make_shared<ltmatch::MatchAlgorithm>();
  auto scene = std::make_shared<ltmatch::SceneDetector>();
  TestBallTracker tracker(algorithm, scene);
  // The ball stays away for about 100 frames: keep searching for longer.
  const cfgtest::ConfigFile config("ball-sequence");
  ASSERT_EQ(config.Read(tracker, BallConfig(R"("max_unknown_try_num": 200, "det_score_thr": 0.5,
                                              "valid_conf": 0.8)")),
            0);
  ASSERT_EQ(tracker.Init(s.frames[0], 0, s.truth[0], "ball"), 0);
  // CSRT gets the same frames and first box but no detections, and its boxes are matched to the
  // frames by index below.
  const std::vector<cv::Rect_<double>> csrt = peerruns::Run<cv::TrackerCSRT>(s.frames, s.truth[0]);

  int visible = 0, ours = 0, theirs = 0;
  int last_visible_loss = -1, recovered_at = -1;
  cv::Rect_<double> box = s.truth[0];
  for (size_t i = 1; i < s.frames.size(); ++i) {
    // The detector answers with whatever `balls` holds, so this frame's detections must be in
    // place before Update runs.
    scene->balls = s.detections[i];
    tracker.Update(s.frames[i], static_cast<long long>(i), box);
    // The position is fed back as the next call's box whatever Update returned, so an error
    // carries on into later frames as it would in use.
    box = tracker.GetTargetPosition();
    // Hidden frames stay out of the share. The index is overwritten on each of them and ends up as
    // the last frame before the return.
    if (!s.visible[i]) {
      last_visible_loss = static_cast<int>(i);
      continue;
    }
    ++visible;
    const bool hit = ltmatch::Iou(box, s.truth[i]) > 0.5;
    ours += hit;
    theirs += csrt[i].area() > 0 && ltmatch::Iou(csrt[i], s.truth[i]) > 0.5;
    // Counted from the last hidden frame, so 1 is a hit on the first frame in view: with frame 358
    // the last one hidden, a hit at 360 gives 2. Only the first hit after the loss is kept.
    if (hit && last_visible_loss >= 0 && recovered_at < 0) recovered_at = static_cast<int>(i) - last_visible_loss;
  }
  const double fraction = static_cast<double>(ours) / visible;
  const double csrt_fraction = static_cast<double>(theirs) / visible;
  std::printf("ball sequence: tracked %.3f of visible frames (CSRT %.3f), recovered %d frames after return\n",
              fraction, csrt_fraction, recovered_at);
  EXPECT_GT(fraction, 0.9);
  EXPECT_GE(fraction, csrt_fraction);
  // This has to stop the test: the -1 for never found would pass the upper limit on the next line.
  ASSERT_GE(recovered_at, 0) << "never found again";
  EXPECT_LE(recovered_at, 5);
}

// The blue ball overlaps the last box better, but only the orange one looks
// like the template.
TEST(LongTermBallTracker, ColourDecidesBetweenOverlappingBalls) {
  cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(40, 110, 50));
  cv::circle(frame, cv::Point(100, 100), 18, cv::Scalar(20, 120, 240), -1);
  auto algorithm = std::make_shared<ltmatch::MatchAlgorithm>();
  auto scene = std::make_shared<ltmatch::SceneDetector>();
  TestBallTracker tracker(algorithm, scene);
  // The box fits the orange circle, with centre 100 and radius 18 giving 82 to 118, and this start
  // is where the tracker gets the look it later compares with.
  ASSERT_EQ(tracker.Init(frame, 0, {82, 82, 36, 36}, "ball"), 0);

  cv::Mat next(240, 320, CV_8UC3, cv::Scalar(40, 110, 50));
  cv::circle(next, cv::Point(126, 100), 18, cv::Scalar(200, 90, 20), -1);
  // The centres are 30 px apart and the radii add up to 36, so the circles overlap. Orange is
  // drawn last and stays whole.
  cv::circle(next, cv::Point(100, 115), 18, cv::Scalar(20, 120, 240), -1);
  // IOU with the last box: blue 0.33, orange 0.29.
  scene->balls = {Ball({108, 82, 36, 36}), Ball({82, 97, 36, 36})};
  // Blue shares 18 x 36 = 648 px with this box, over a union of 1944, which is 0.33. Orange shares
  // 28 x 21 = 588 over 2004, which is 0.29. Overlap alone would pick blue.
  cv::Rect_<double> box(90, 82, 36, 36);
  // `box` is both input and result: the last position goes in and the chosen detection comes out.
  EXPECT_EQ(tracker.ReInitFromLowConf(next, box), 0);
  EXPECT_EQ(box, cv::Rect_<double>(82, 97, 36, 36));
  // Only the blue ball left: nothing is taken.
  scene->balls = {Ball({108, 82, 36, 36})};
  // The call above moved the box, so it is set back. The blue ball then overlaps it by 0.33 as
  // before, and only its colour can turn it away.
  box = cv::Rect_<double>(90, 82, 36, 36);
  EXPECT_EQ(tracker.ReInitFromLowConf(next, box), 39);
}

}  // namespace
