#include <gtest/gtest.h>

#include <fstream>
#include <cstdio>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <string>
#include <vector>

#include "config_file_support.h"
#include "llog/log_capture.h"
#include "scripted_rig.h"
#include "trackerv2/algorithm_param.h"
#include "trackerv2/controller/longtermtracker/longterm_fear_tracker.h"
#include "trackerv2/tracker_algorithm.h"
#include "trackerv2/tracker_config.h"

namespace {

// The first frame of the covered-lens sequence, and a frame of one vivid
// colour that the target has none of.
struct FearFixture : lttest::ScriptedRig<vxa::LongTermFEARTracker, lttest::ScriptedAlgorithm> {
  FearFixture() : ScriptedRig(1.0f) {
    black = cv::Mat(frame.size(), frame.type(), cv::Scalar(0, 255, 0));
    EXPECT_EQ(tracker.Init(frame, 0, box, "unknown"), 0);
  }
};

TEST(LongTermFEARTracker, ThreeDoubtfulFramesLoseTheTargetAndAConfidentLookalikeTakesItBack) {
  struct Case {
    const char* what;
    std::vector<float> confs;  // on the first frame's view
    int last;
  };
  const Case cases[] = {
      {"two doubtful, one sure, two doubtful", {0.5f, 0.5f, 0.95f, 0.5f, 0.5f}, 0},
      {"three doubtful", {0.5f, 0.5f, 0.5f}, 3},
      // Compared in double: the float nearest to 0.9 lies below it.
      {"0.9f is doubtful", {0.9f, 0.9f, 0.9f}, 3},
      {"0.9001 is not", {0.9001f, 0.9001f, 0.9001f}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FearFixture fx;
    int r = -1;
    long long ts = 0;
    for (float conf : c.confs) r = fx.Step(ts += 40, conf, fx.frame);
    EXPECT_EQ(r, c.last);
  }

  // Confident frames on a view of other colours are doubtful.
  FearFixture fx;
  EXPECT_EQ(fx.Step(40, 0.95f, fx.black), 0);
  EXPECT_EQ(fx.Step(80, 0.95f, fx.black), 0);
  EXPECT_EQ(fx.Step(120, 0.95f, fx.black), 3);
  // Lost, the tracker follows the caller's box and asks the algorithm there.
  EXPECT_EQ(fx.tracker.GetTargetPosition(), fx.box);
  EXPECT_EQ(fx.Step(160, 0.95f, fx.black), 3);
  EXPECT_EQ(fx.algorithm->asked.back(), fx.box);
  EXPECT_EQ(fx.Step(200, 0.85f, fx.frame), 3);
  EXPECT_EQ(fx.Step(240, 0.95f, fx.frame), 0);
  EXPECT_EQ(fx.tracker.GetTargetPosition(), fx.box + cv::Point_<double>(1, 0));
}

TEST(LongTermFEARTracker, GivesUpAtTheTimeLimitFromTheLastAcceptedBoxForGood) {
  FearFixture fx;
  // Doubtful frames still accept boxes until the third: the last is at 80.
  EXPECT_EQ(fx.Step(40, 0.5f, fx.black), 0);
  EXPECT_EQ(fx.Step(80, 0.5f, fx.black), 0);
  EXPECT_EQ(fx.Step(120, 0.5f, fx.black), 3);
  EXPECT_EQ(fx.Step(3079, 0.5f, fx.black), 3);
  EXPECT_EQ(fx.Step(3080, 0.99f, fx.frame), 2);
  EXPECT_EQ(fx.Step(3120, 0.99f, fx.frame), 2);
  // A confident frame 3000 ms after the previous one is given up as well.
  ASSERT_EQ(fx.tracker.Init(fx.frame, 5000, fx.box, "unknown"), 0);
  EXPECT_EQ(fx.Step(5040, 0.99f, fx.frame), 0);
  EXPECT_EQ(fx.Step(8040, 0.99f, fx.frame), 2);
}

TEST(LongTermFEARTracker, RefusesOtherClassesSmallBoxesAndFailedSteps) {
  FearFixture fx;
  EXPECT_EQ(fx.tracker.Init(fx.frame, 0, fx.box, "person"), 1);
  EXPECT_EQ(fx.tracker.Init(cv::Mat(), 0, fx.box, "unknown"), 1);
  EXPECT_EQ(fx.tracker.Init(fx.frame, 0, {fx.box.x, fx.box.y, 5, 40}, "unknown"), 1);
  EXPECT_EQ(fx.tracker.Init(fx.frame, 0, {fx.box.x, fx.box.y, 40, 5}, "unknown"), 1);
  EXPECT_EQ(fx.tracker.Init(fx.frame, 0, {fx.box.x, fx.box.y, 5.5, 40}, "unknown"), 0);
  const cv::Rect_<double> at = fx.tracker.GetTargetPosition();
  fx.algorithm->fail_next = true;
  EXPECT_EQ(fx.Step(40, 0.99f, fx.frame), 1);
  EXPECT_EQ(fx.tracker.GetTargetPosition(), at);
  // A failed step is left through a loss.
  EXPECT_EQ(fx.Step(80, 0.99f, fx.frame), 1);
  EXPECT_EQ(fx.Step(120, 0.5f, fx.frame), 1);
  EXPECT_EQ(fx.Step(160, 0.5f, fx.frame), 1);
  EXPECT_EQ(fx.Step(200, 0.5f, fx.frame), 3);
  EXPECT_EQ(fx.Step(240, 0.99f, fx.frame), 0);
}

// The frame as OpenCV itself draws the tracker's two texts onto it: the
// confidence below the box's corner, the colour correlation above it.
cv::Mat FearDrawn(const cv::Mat& frame, const cv::Rect_<double>& box, const std::string& conf, const std::string& corr) {
  cv::Mat out = frame.clone();
  const cv::Point at(cvRound(box.x), cvRound(box.y));
  cv::putText(out, "conf: " + conf, at + cv::Point(0, 20), cv::FONT_HERSHEY_SIMPLEX, 0.8, cv::Scalar(0, 0, 255), 2, 8);
  cv::putText(out, "corr: " + corr, at + cv::Point(0, -10), cv::FONT_HERSHEY_SIMPLEX, 0.8, cv::Scalar(0, 0, 255), 2,
              8);
  return out;
}

// The correlation the frame carries: the one of -1.00 to 1.00 whose drawing
// gives the frame, or null when none does.
std::optional<std::string> FearDrawnCorrelation(const cv::Mat& drawn, const cv::Mat& frame,
                                                const cv::Rect_<double>& box, const std::string& conf) {
  char text[16];
  for (int i = -100; i <= 100; ++i) {
    std::snprintf(text, sizeof(text), "%.2f", i / 100.0);
    if (cv::norm(FearDrawn(frame, box, conf, text), drawn, cv::NORM_INF) == 0) return std::string(text);
  }
  return std::nullopt;
}

TEST(LongTermFEARTracker, WritesTheConfidenceAndTheCorrelationOntoTheCallersFrame) {
  FearFixture fx;
  // A tracked frame: the texts at the accepted box.
  EXPECT_EQ(fx.Step(40, 0.95f, fx.frame), 0);
  const cv::Rect_<double> accepted = fx.tracker.GetTargetPosition();
  EXPECT_GT(cv::norm(fx.last_view, fx.frame, cv::NORM_INF), 0);
  EXPECT_TRUE(FearDrawnCorrelation(fx.last_view, fx.frame, accepted, "0.95").has_value());
  // Lost, at the caller's box; the confidence as the algorithm gave it.
  fx.Step(80, 0.5f, fx.black);
  fx.Step(120, 0.5f, fx.black);
  EXPECT_EQ(fx.Step(160, 0.25f, fx.black), 3);
  const auto lost = FearDrawnCorrelation(fx.last_view, fx.black, fx.box, "0.25");
  ASSERT_TRUE(lost.has_value());
  // The view of one colour the target has none of does not correlate.
  EXPECT_LT(std::stod(*lost), 0.2);
  // A failed step, and a step given up at the time limit, leave the frame alone.
  fx.algorithm->fail_next = true;
  EXPECT_EQ(fx.Step(200, 0.95f, fx.frame), 1);
  EXPECT_EQ(cv::norm(fx.last_view, fx.frame, cv::NORM_INF), 0);
  // A tracker left in the failed state draws again once its algorithm
  // answers, at the caller's box.
  EXPECT_EQ(fx.Step(240, 0.99f, fx.frame), 1);
  EXPECT_TRUE(FearDrawnCorrelation(fx.last_view, fx.frame, fx.box, "0.99").has_value());
  EXPECT_EQ(fx.Step(5000, 0.99f, fx.frame), 2);
  EXPECT_EQ(cv::norm(fx.last_view, fx.frame, cv::NORM_INF), 0);
}

// Between whole pixels the texts go to the nearest pixel of the box's
// corner, as OpenCV converts a point: both of the accepted box (one pixel
// right of the start) and of the caller's box once the target is lost.
TEST(LongTermFEARTracker, WritesTheTextsAtTheNearestPixelOfAFractionalBox) {
  struct Case {
    const char* what;
    double x, y;
  };
  const Case cases[] = {
      {"x .6 up, y .5 to even", 100.6, 50.5},
      {"x and y below .5", 100.4, 50.3},
      {"y .7 up", 100.2, 50.7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FearFixture fx;
    fx.box = cv::Rect_<double>(c.x, c.y, fx.box.width, fx.box.height);
    ASSERT_EQ(fx.tracker.Init(fx.frame, 0, fx.box, "unknown"), 0);
    EXPECT_EQ(fx.Step(40, 0.95f, fx.frame), 0);
    const cv::Rect_<double> accepted = fx.tracker.GetTargetPosition();
    ASSERT_EQ(accepted, fx.box + cv::Point_<double>(1, 0));
    EXPECT_TRUE(FearDrawnCorrelation(fx.last_view, fx.frame, accepted, "0.95").has_value());
    fx.Step(80, 0.5f, fx.black);
    fx.Step(120, 0.5f, fx.black);
    ASSERT_EQ(fx.Step(160, 0.25f, fx.black), 3);
    EXPECT_TRUE(FearDrawnCorrelation(fx.last_view, fx.black, fx.box, "0.25").has_value());
  }
}

// A damaged file is refused at its first bad key, in the order model names,
// engine, time limit, with one error line: the JSON library's own text for
// the same document and the same checked lookup, or, for a model name
// No new algorithm is made.
TEST(LongTermFEARTracker, RefusesConfigurationsWithoutModelsOrTime) {
  const cfgtest::ConfigFile config("vxa-fear-cfg");
  const auto text = [](const std::string& model_path, const std::string& param) {
    return R"({"LongTermFEARTracker": {"model_path": {)" + model_path + R"(}, "param": {)" + param + "}}}";
  };
  const std::string ok_models = R"("template_model": "t.crv", "track_model": "k.crv", "model_engine": 1)";
  const std::string ok_param = R"("max_lost_recover_ms": 1000)";
  const std::string not_json = R"({"LongTermFEARTracker": )";
  const std::string other_tracker = R"({"LongTermFearTracker": {"model_path": {)" + ok_models + "}}}";
  // The engine is damaged too: the model comes first.
  const std::string no_track = text(R"("template_model": "t.crv", "model_engine": "1")", ok_param);
  const std::string template_number =
      text(R"("template_model": 5, "track_model": "k.crv", "model_engine": 1)", ok_param);
  const std::string engine_text = text(R"("template_model": "t.crv", "track_model": "k.crv", "model_engine": "1")",
                                       ok_param);
  const std::string no_time = text(ok_models, "");
  const struct {
    const char* what;
    std::string text;
    std::string why;
  } refused[] = {
      {"not JSON", not_json, cfgtest::LibraryRefusal<int>(not_json, {})},
      {"no object of this tracker", other_tracker,
       cfgtest::LibraryRefusal<std::string>(other_tracker, {"LongTermFEARTracker", "model_path", "template_model"})},
      {"no tracker model", no_track,
       cfgtest::LibraryRefusal<std::string>(no_track, {"LongTermFEARTracker", "model_path", "track_model"})},
      {"template model as a number", template_number,
       cfgtest::LibraryRefusal<std::string>(template_number, {"LongTermFEARTracker", "model_path", "template_model"})},
      {"engine as text", engine_text,
       cfgtest::LibraryRefusal<int>(engine_text, {"LongTermFEARTracker", "model_path", "model_engine"})},
      {"no time limit", no_time,
       cfgtest::LibraryRefusal<int>(no_time, {"LongTermFEARTracker", "param", "max_lost_recover_ms"})},
  };
  FearFixture fx;
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    crv::testing::LogCapture log;
    cfgtest::ExpectRefusedOnce(config.Read(fx.tracker, c.text), log, c.why);
    EXPECT_FALSE(log.Contains("Failed to create tracker context")) << log.Text();
  }
  // A record of another tracker is refused before it is read.
  const vxa::LongTermLightTrackerConfig other(1);
  EXPECT_EQ(fx.tracker.SetParameterFromObject(other), vxa::PlaneTracker::kNoConfigClass);
  // Every refusal kept the running algorithm.
  EXPECT_EQ(fx.Step(40, 0.99f, fx.frame), 0);
  EXPECT_EQ(fx.algorithm->asked.size(), 1u);
}

// The engine is handed to a new FEAR algorithm as it stands: one without
// FEAR networks is the algorithm's refusal (34), and that algorithm stays.
TEST(LongTermFEARTracker, AnEngineWithoutFearNetworksIsTheNewAlgorithmsRefusal) {
  const cfgtest::ConfigFile config("vxa-fear-engine");
  for (const char* engine : {"2", "-1"}) {
    SCOPED_TRACE(engine);
    FearFixture fx;
    crv::testing::LogCapture log;
    EXPECT_EQ(config.Read(fx.tracker, std::string(R"({"LongTermFEARTracker": {"model_path": {"template_model": "t.crv",
        "track_model": "k.crv", "model_engine": )") + engine + R"(}, "param": {"max_lost_recover_ms": 1000}}})"),
              34);
    EXPECT_TRUE(log.ContainsError("Failed to create tracker context.")) << log.Text();
    EXPECT_EQ(fx.tracker.Init(fx.frame, 0, fx.box, "unknown"), 1);
  }
  FearFixture fx;
  vxa::LongTermFearTrackerConfig record(1);
  record.engine = 7;
  EXPECT_EQ(fx.tracker.SetParameterFromObject(record), 34);
  EXPECT_EQ(fx.tracker.Init(fx.frame, 0, fx.box, "unknown"), 1);
  EXPECT_EQ(fx.Step(40, 0.99f, fx.frame), 1);
  EXPECT_TRUE(fx.algorithm->asked.empty());
}

}  // namespace
