#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "config_file_support.h"
#include "llog/log_capture.h"
#include "scripted_rig.h"
#include "trackerv2/algorithm_param.h"
#include "trackerv2/controller/longtermtracker/longterm_light_mb_tracker.h"
#include "trackerv2/controller/longtermtracker/longterm_light_tracker.h"
#include "trackerv2/library/lighttrack/light_tracker.h"
#include "trackerv2/tracker_algorithm.h"
#include "trackerv2/tracker_config.h"

namespace {

// The first frame of the covered-lens sequence and its first covered one.
struct LightFixture : lttest::ScriptedRig<vxa::LongTermLightTracker, lttest::ScriptedAlgorithm> {
  LightFixture() : ScriptedRig(10.0f) {
    vxa::LongTermLightTrackerConfig config(1);
    config.lost_time = 3000;
    EXPECT_EQ(tracker.SetParameterFromObject(config), 0);
    black = sequence.frames[sequence.first_covered];
  }
};

TEST(LongTermLightTracker, ThreeWeakFramesInARowMakeTheTargetUncertain) {
  // Weak is below 0.7 x 6.0 = 4.2.
  struct Case {
    const char* what;
    std::vector<float> confs;
    int last;
  };
  const Case cases[] = {
      {"two weak, one strong, two weak", {4.0f, 4.0f, 5.0f, 4.0f, 4.0f}, 0},
      {"three weak", {4.0f, 4.0f, 4.0f}, 3},
      // The product is made in double: 4.2f lies just below 0.7 x 6.0.
      {"4.2f is weak", {4.2f, 4.2f, 4.2f}, 3},
      {"4.21 is not", {4.21f, 4.21f, 4.21f}, 0},
  };
  for (const Case& c : cases) {
    LightFixture fx;
    ASSERT_EQ(fx.tracker.Init(fx.frame, 1000, fx.box, "unknown"), 0);
    int r = -1;
    long long ts = 1000;
    for (float conf : c.confs) r = fx.Step(ts += 40, conf, fx.frame);
    EXPECT_EQ(r, c.last) << c.what;
  }
}

TEST(LongTermLightTracker, AcceptsTheTargetBackOnlyWhenConfidenceAndAppearanceAgree) {
  // The first frame again looks like the first frame (colour and patch
  // near 1); the covered lens looks like nothing.
  struct Case {
    const char* what;
    float conf;
    bool same_view;
    int result;
  };
  const Case cases[] = {
      {"confident, alike", 7.5f, true, 0},
      {"nearly confident, very alike", 6.5f, true, 0},
      {"below 0.9 x 7.0, alike", 6.2f, true, 3},
      {"confident, covered lens", 7.5f, false, 3},
  };
  for (const Case& c : cases) {
    LightFixture fx;
    ASSERT_EQ(fx.tracker.Init(fx.frame, 0, fx.box, "unknown"), 0);
    for (int k = 0; k < 3; ++k) ASSERT_EQ(fx.Step(40 * (k + 1), 1.0f, fx.black), k < 2 ? 0 : 3);
    EXPECT_EQ(fx.Step(200, c.conf, c.same_view ? fx.frame : fx.black), c.result) << c.what;
    if (c.result == 3) {
      EXPECT_EQ(fx.tracker.GetTargetPosition(), fx.box) << c.what;
    } else {
      EXPECT_NE(fx.tracker.GetTargetPosition(), fx.box) << c.what;
    }
  }
}

// The count of weak frames starts again once the target has turned
// uncertain: back in view, it takes three weak frames more, not two.
TEST(LongTermLightTracker, TheWeakFrameCountStartsAgainAfterTheTargetTurnedUncertain) {
  LightFixture fx;
  ASSERT_EQ(fx.tracker.Init(fx.frame, 0, fx.box, "unknown"), 0);
  for (int k = 0; k < 3; ++k) ASSERT_EQ(fx.Step(40 * (k + 1), 1.0f, fx.black), k < 2 ? 0 : 3);
  ASSERT_EQ(fx.Step(160, 7.5f, fx.frame), 0);
  EXPECT_EQ(fx.Step(200, 4.0f, fx.frame), 0);
  EXPECT_EQ(fx.Step(240, 4.0f, fx.frame), 0);
  EXPECT_EQ(fx.Step(280, 4.0f, fx.frame), 3);
}

// With a recovery threshold of 10 the second test's bound 0.9 x 10 is 9
// exactly: a confidence of 9 does not pass it.
TEST(LongTermLightTracker, TheRecoveryBoundIsStrict) {
  for (const float conf : {9.0f, 9.01f}) {
    SCOPED_TRACE(conf);
    auto algorithm = std::make_shared<lttest::ScriptedAlgorithm>(10.0f);
    vxa::LongTermLightTracker tracker(algorithm);
    vxa::LongTermLightTrackerConfig config(1);
    config.lost_time = 3000;
    config.score_threshold_high = 10.0f;
    ASSERT_EQ(tracker.SetParameterFromObject(config), 0);
    const coverseq::CoveredSequence s = coverseq::MakeCoveredSequence(coverseq::Cover::kCoveredLens);
    const cv::Mat black = s.frames[s.first_covered];
    ASSERT_EQ(tracker.Init(s.frames[0], 0, s.truth[0], "unknown"), 0);
    algorithm->next_score = 1.0f;
    for (int k = 0; k < 3; ++k) ASSERT_EQ(tracker.Update(black, 40 * (k + 1), s.truth[0]), k < 2 ? 0 : 3);
    algorithm->next_score = conf;
    EXPECT_EQ(tracker.Update(s.frames[0], 200, s.truth[0]), conf > 9.0f ? 0 : 3);
  }
}

TEST(LongTermLightTracker, GivesUpAtTheTimeLimitForGood) {
  LightFixture fx;
  // Weak frames while tracking still count as confirmed: the last one is
  // at 1000.
  ASSERT_EQ(fx.tracker.Init(fx.frame, 0, fx.box, "unknown"), 0);
  EXPECT_EQ(fx.Step(600, 1.0f, fx.black), 0);
  EXPECT_EQ(fx.Step(1000, 1.0f, fx.black), 0);
  EXPECT_EQ(fx.Step(1100, 1.0f, fx.black), 3);
  EXPECT_EQ(fx.Step(3999, 1.0f, fx.black), 3);
  EXPECT_EQ(fx.Step(4000, 1.0f, fx.black), 2);
  // Even a frame that passes every test stays lost.
  EXPECT_EQ(fx.Step(4040, 9.0f, fx.frame), 2);
  EXPECT_EQ(fx.Step(4080, 9.0f, fx.frame), 2);
  // A new Init starts over.
  ASSERT_EQ(fx.tracker.Init(fx.frame, 5000, fx.box, "unknown"), 0);
  EXPECT_EQ(fx.Step(5040, 9.0f, fx.frame), 0);
}

TEST(LongTermLightTracker, RefusesOtherClassesSmallBoxesAndFailedSteps) {
  LightFixture fx;
  EXPECT_EQ(fx.tracker.Init(fx.frame, 0, fx.box, "person"), 1);
  EXPECT_EQ(fx.tracker.Init(cv::Mat(), 0, fx.box, "unknown"), 1);
  EXPECT_EQ(fx.tracker.Init(cv::Mat(0, 640, CV_8UC3), 0, fx.box, "unknown"), 1);
  EXPECT_EQ(fx.tracker.Init(cv::Mat(480, 0, CV_8UC3), 0, fx.box, "unknown"), 1);
  EXPECT_EQ(fx.tracker.Init(fx.frame, 0, {fx.box.x, fx.box.y, 5, 40}, "unknown"), 1);
  EXPECT_EQ(fx.tracker.Init(fx.frame, 0, {fx.box.x, fx.box.y, 5.01, 40}, "unknown"), 0);
  const cv::Rect_<double> at = fx.tracker.GetTargetPosition();
  // A refused Init leaves the running track as it was.
  EXPECT_EQ(fx.tracker.Init(fx.frame, 0, {0, 0, 60, 60}, "person"), 1);
  EXPECT_EQ(fx.tracker.GetTargetPosition(), at);
  fx.algorithm->fail_next = true;
  EXPECT_EQ(fx.Step(40, 9.0f, fx.frame), 1);
  EXPECT_EQ(fx.tracker.GetTargetPosition(), at);
  // The failure stays: confident steps answer 1 with the caller's box, and
  // the third weak one in a row makes the target uncertain.
  const cv::Rect_<double> caller(fx.box.x + 7, fx.box.y + 3, fx.box.width, fx.box.height);
  fx.algorithm->next_score = 9.0f;
  EXPECT_EQ(fx.tracker.Update(fx.frame, 80, caller), 1);
  EXPECT_EQ(fx.tracker.GetTargetPosition(), caller);
  for (long long ts : {120, 160}) EXPECT_EQ(fx.Step(ts, 1.0f, fx.frame), 1);
  EXPECT_EQ(fx.Step(200, 1.0f, fx.frame), 3);
  // A record of another tracker is refused before it is read.
  const vxa::LongTermFearTrackerConfig other(1);
  EXPECT_EQ(fx.tracker.SetParameterFromObject(other), vxa::PlaneTracker::kNoConfigClass);
  EXPECT_EQ(fx.algorithm->reads, 1);
}

TEST(LongTermLightTracker, ReadsItsConfigurationFileAndHandsTheCoefficientsOn) {
  const cfgtest::ConfigFile config("vxa-light-cfg");
  const std::string models = config.Models();
  const char* const good = R"({"LongTermLightTracker": {"model_path": {"template_model": "t.crv",
    "search_model": "s.crv", "head_model": "h.crv", "model_engine": 1},
    "param": {"max_lost_recover_ms": 1500}}})";
  const char* const missing = R"({"LongTermLightTracker": {"model_path": {"template_model": "t.crv",
    "search_model": "s.crv", "head_model": "h.crv", "model_engine": 1}, "param": {}}})";
  const char* const escape = R"({"LongTermLightTracker": {"model_path": {"template_model": "../t.crv",
    "search_model": "s.crv", "head_model": "h.crv", "model_engine": 1},
    "param": {"max_lost_recover_ms": 1500}}})";

  auto algorithm = std::make_shared<lttest::ScriptedAlgorithm>(10.0f);
  vxa::LongTermLightTracker tracker(algorithm);
  EXPECT_EQ(config.Read(tracker, missing), 1);
  EXPECT_EQ(config.Read(tracker, "{\"LongTermLightTracker\": "), 1);
  EXPECT_EQ(tracker.SetParameter(config.path() + "/no-such-file.json", models), 1);
  // A file must be shorter than 10240 bytes: the same text padded to that
  // length is refused, one byte less is read.
  const std::string text = good;
  EXPECT_EQ(config.Read(tracker, text + std::string(10240 - text.size(), ' ')), 1);
  EXPECT_EQ(algorithm->reads, 0);
  EXPECT_EQ(config.Read(tracker, text + std::string(10239 - text.size(), ' ')), 0);
  EXPECT_EQ(algorithm->reads, 1);
  ASSERT_EQ(config.Read(tracker, good), 0);
  EXPECT_EQ(algorithm->param.light_template_model, models + "t.crv");
  EXPECT_EQ(algorithm->param.light_search_model, models + "s.crv");
  EXPECT_EQ(algorithm->param.light_head_model, models + "h.crv");
  EXPECT_EQ(algorithm->param.light_engine_type, 1);
  EXPECT_FLOAT_EQ(algorithm->param.light_penalty_k, 0.05f);
  EXPECT_FLOAT_EQ(algorithm->param.light_window_influence, 0.42f);
  EXPECT_FLOAT_EQ(algorithm->param.light_lr, 0.65f);
  EXPECT_EQ(algorithm->param.light_model_name, "official");
  // A name is put after the folder as it is written.
  auto escape_algorithm = std::make_shared<lttest::ScriptedAlgorithm>(10.0f);
  vxa::LongTermLightTracker escaping(escape_algorithm);
  ASSERT_EQ(config.Read(escaping, escape), 0);
  EXPECT_EQ(escape_algorithm->param.light_template_model, models + "../t.crv");
  // The time limit read from the file: lost 1500 ms after the last
  // confirmed frame (80, the last before the target became uncertain).
  const coverseq::CoveredSequence s = coverseq::MakeCoveredSequence(coverseq::Cover::kCoveredLens);
  ASSERT_EQ(tracker.Init(s.frames[0], 0, s.truth[0], "unknown"), 0);
  algorithm->next_score = 1.0f;
  for (long long ts : {40, 80, 120}) tracker.Update(s.frames[0], ts, s.truth[0]);
  EXPECT_EQ(tracker.Update(s.frames[0], 1579, s.truth[0]), 3);
  EXPECT_EQ(tracker.Update(s.frames[0], 1580, s.truth[0]), 2);

  // The engine of the file reaches the algorithm: CoreML here.
  auto coreml_algorithm = std::make_shared<lttest::ScriptedAlgorithm>(10.0f);
  vxa::LongTermLightTracker coreml(coreml_algorithm);
  std::string coreml_text = good;
  coreml_text.replace(coreml_text.find(R"("model_engine": 1)"), 17, R"("model_engine": 0)");
  ASSERT_EQ(config.Read(coreml, coreml_text), 0);
  EXPECT_EQ(coreml_algorithm->param.light_engine_type, 0);

  // A limit below 0 is taken as written: the same run is lost at 1579.
  auto quick_algorithm = std::make_shared<lttest::ScriptedAlgorithm>(10.0f);
  vxa::LongTermLightTracker quick(quick_algorithm);
  ASSERT_EQ(config.Read(quick, R"({"LongTermLightTracker": {"model_path": {"template_model": "t.crv",
    "search_model": "s.crv", "head_model": "h.crv", "model_engine": 1},
    "param": {"max_lost_recover_ms": -1}}})"),
            0);
  ASSERT_EQ(quick.Init(s.frames[0], 0, s.truth[0], "unknown"), 0);
  quick_algorithm->next_score = 1.0f;
  for (long long ts : {40, 80, 120}) quick.Update(s.frames[0], ts, s.truth[0]);
  EXPECT_EQ(quick.Update(s.frames[0], 1579, s.truth[0]), 2);
}

// A record's models go to the algorithm as they stand, with its engine, its
// three engine settings and the tracker's coefficients.
TEST(LongTermLightTracker, HandsARecordToTheAlgorithm) {
  auto algorithm = std::make_shared<lttest::ScriptedAlgorithm>(10.0f);
  vxa::LongTermLightTracker tracker(algorithm);
  vxa::LongTermLightTrackerConfig record(1);
  record.template_model = "a/t.crv";
  record.search_model = "a/s.crv";
  record.head_model = "a/h.crv";
  record.engine = 0;
  record.setting_a = 4;
  record.setting_b = 5;
  record.model_id = 6;
  ASSERT_EQ(tracker.SetParameterFromObject(record), 0);
  const vxt::AlgorithmParam& p = algorithm->param;
  EXPECT_EQ(p.light_template_model, "a/t.crv");
  EXPECT_EQ(p.light_search_model, "a/s.crv");
  EXPECT_EQ(p.light_head_model, "a/h.crv");
  EXPECT_EQ(p.light_engine_type, 0);
  EXPECT_EQ(p.light_engine_options[0], 4);
  EXPECT_EQ(p.light_engine_options[1], 5);
  EXPECT_EQ(p.light_engine_options[2], 6);
  EXPECT_FLOAT_EQ(p.light_penalty_k, 0.05f);
  EXPECT_FLOAT_EQ(p.light_window_influence, 0.42f);
  EXPECT_FLOAT_EQ(p.light_lr, 0.65f);
}

// The engine goes to the LightTrack algorithm as it stands, from the file of
// either tracker and from a record: one without a back end is the
// algorithm's refusal (34), and the tracker then cannot start.
TEST(LongTermLightTracker, AnEngineWithoutABackEndIsTheAlgorithmsRefusal) {
  const cfgtest::ConfigFile config("vxa-light-engine");
  const cv::Mat frame(120, 160, CV_8UC3, cv::Scalar(90, 90, 90));
  const cv::Rect_<double> box(40, 30, 40, 40);
  const auto text = [](const char* section, const char* engine) {
    return std::string("{\"") + section +
           R"(": {"model_path": {"template_model": "t.crv", "search_model": "s.crv", "head_model": "h.crv",
        "model_engine": )" +
           engine + R"(}, "param": {"max_lost_recover_ms": 1500}}})";
  };
  for (const char* engine : {"2", "3", "4", "-1"}) {
    SCOPED_TRACE(engine);
    {
      vxa::LongTermLightTracker tracker(std::make_shared<vxt::LightTracker>());
      crv::testing::LogCapture log;
      EXPECT_EQ(config.Read(tracker, text("LongTermLightTracker", engine)), 34);
      EXPECT_TRUE(log.ContainsError("LightTrackerImpl::LightTrackerImpl create tracker failed")) << log.Text();
      EXPECT_EQ(tracker.Init(frame, 0, box, "unknown"), 1);
    }
    {
      vxa::LongTermLightMbTracker tracker(std::make_shared<vxt::LightTracker>());
      crv::testing::LogCapture log;
      EXPECT_EQ(config.Read(tracker, text("LongTermLightMbTracker", engine)), 34);
      EXPECT_TRUE(log.ContainsError("LightTrackerImpl::LightTrackerImpl create tracker failed")) << log.Text();
      EXPECT_EQ(tracker.Init(frame, 0, box, "unknown"), 1);
    }
  }
  for (int engine : {2, 7, -1}) {
    SCOPED_TRACE(engine);
    vxa::LongTermLightTracker tracker(std::make_shared<vxt::LightTracker>());
    vxa::LongTermLightTrackerConfig record(1);
    record.engine = engine;
    EXPECT_EQ(tracker.SetParameterFromObject(record), 34);
    EXPECT_EQ(tracker.Init(frame, 0, box, "unknown"), 1);
  }
}

// A damaged file of either LightTrack tracker (each reads its own object)
// is refused at its first bad key, in the order model names, engine, time
// limit, with one error line carrying the JSON library's own text for the
// same document and the same checked lookup; the algorithm gets no
// parameters.
template <class Tracker>
void LltExpectDamagedFilesRefused(const cfgtest::ConfigFile& config, const std::string& name,
                                  const std::string& other_name) {
  const auto text = [&name](const std::string& model_path, const std::string& param) {
    return "{\"" + name + R"(": {"model_path": {)" + model_path + R"(}, "param": {)" + param + "}}}";
  };
  const std::string models = R"("template_model": "t.crv", "search_model": "s.crv", "head_model": "h.crv",
      "model_engine": 1)";
  const std::string lost = R"("max_lost_recover_ms": 1500)";
  const std::string not_json = "{\"" + name + "\": ";
  const std::string other = "{\"" + other_name + R"(": {"model_path": {)" + models + "}, \"param\": {" + lost + "}}}";
  // Where two keys are damaged, the first of the order is reported.
  const std::string no_search = text(R"("template_model": "t.crv", "head_model": 3, "model_engine": 1)", lost);
  const std::string head_number =
      text(R"("template_model": "t.crv", "search_model": "s.crv", "head_model": 3, "model_engine": 1)", lost);
  const std::string engine_text =
      text(R"("template_model": "t.crv", "search_model": "s.crv", "head_model": "h.crv", "model_engine": "1")", "");
  const std::string lost_text = text(models, R"("max_lost_recover_ms": "1500")");
  const std::string no_lost = text(models, "");
  const struct {
    const char* what;
    std::string text;
    std::string why;
  } cases[] = {
      {"not JSON", not_json, cfgtest::LibraryRefusal<int>(not_json, {})},
      {"the other tracker's object", other,
       cfgtest::LibraryRefusal<std::string>(other, {name, "model_path", "template_model"})},
      {"no search model", no_search,
       cfgtest::LibraryRefusal<std::string>(no_search, {name, "model_path", "search_model"})},
      {"head model as a number", head_number,
       cfgtest::LibraryRefusal<std::string>(head_number, {name, "model_path", "head_model"})},
      {"engine as text", engine_text, cfgtest::LibraryRefusal<int>(engine_text, {name, "model_path", "model_engine"})},
      {"time limit as text", lost_text,
       cfgtest::LibraryRefusal<int>(lost_text, {name, "param", "max_lost_recover_ms"})},
      {"no time limit", no_lost, cfgtest::LibraryRefusal<int>(no_lost, {name, "param", "max_lost_recover_ms"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(name + ": " + c.what);
    auto algorithm = std::make_shared<lttest::ScriptedAlgorithm>(10.0f);
    Tracker tracker(algorithm);
    crv::testing::LogCapture log;
    EXPECT_EQ(config.Read(tracker, c.text), 1);
    EXPECT_EQ(cfgtest::ReadErrors(log.Text()), std::vector<std::string>{cfgtest::kReadErrorWording + c.why})
        << log.Text();
    EXPECT_EQ(algorithm->reads, 0);
  }
  // A sound file read by a tracker made without an algorithm: nothing can
  // take its parameters, and the reading says so.
  Tracker bare(nullptr);
  EXPECT_EQ(config.Read(bare, text(models, lost)), 1);
}

TEST(LongTermLightTracker, ADamagedFileIsRefusedAtItsFirstBadKeyWithTheLibrarysText) {
  const cfgtest::ConfigFile config("vxa-light-damaged");
  LltExpectDamagedFilesRefused<vxa::LongTermLightTracker>(config, "LongTermLightTracker", "LongTermLightMbTracker");
  LltExpectDamagedFilesRefused<vxa::LongTermLightMbTracker>(config, "LongTermLightMbTracker", "LongTermLightTracker");
}

}  // namespace
