// The person handler as a program linked with libcamfx alone uses it: the
// installed person network on photographs with and without people, judged
// against the same network run by OpenCV's own runtime; the sampling
// interval, the placeholder box, the box-size rule, the spread over every
// frame against numpy, and the refusals.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "application/autoeditor_v3/frontend/handler/person_handler.h"
#include "handler_test_support.h"
#include "models_folder.h"

namespace {

using vxa::autoeditor_v3::FrontendInputInfo;
using vxa::autoeditor_v3::FrontendResult;
using vxa::autoeditor_v3::FullModuleInfo;
using vxa::autoeditor_v3::ModelGroup;
using vxa::autoeditor_v3::ModelInfo;
using vxa::autoeditor_v3::SampleConfig;
using vxa::autoeditor_v3::SampledModuleInfo;
using vxa::autoeditor_v3::VideoInfo;
using vxa::autoeditor_v3::frontend::BaseHandler;
using vxa::autoeditor_v3::frontend::FrameBuffer;
using vxa::autoeditor_v3::frontend::PersonHandler;

double PhIou(const cv::Rect2d& a, const cv::Rect2d& b) {
  const double inter = (a & b).area();
  return inter / (a.area() + b.area() - inter);
}

FrontendInputInfo PhInput(const cv::Mat& image, int index, int frame_id, const ModelGroup& group = {}) {
  FrontendInputInfo input;
  input.model_group = group;
  input.frame_index = index;
  input.frame.image = image;
  input.frame.frame_id = frame_id;
  return input;
}

bool PhSameResult(const FrontendResult& a, const FrontendResult& b) {
  return a.person_frame_ids == b.person_frame_ids && a.person_detections.size() == b.person_detections.size() &&
         a.person_detected == b.person_detected && a.person_cost == b.person_cost;
}

struct PhEngine {
  vxa::AIEngineType type;
  const char* suffix;
};

// A handler whose detector is the installed person network on `engine`.
void PhOpen(PersonHandler& handler, ModelGroup& group, const PhEngine& engine) {
  ModelInfo info;
  info.model_path = veyra_models_test::ModelsFolder() + "/" + handler.GetModelVersion() + engine.suffix;
  info.engine = engine.type;
  std::vector<vxa::MNNParams*> params;
  handler.SetModuleConfig(params, info);
  testing::internal::CaptureStdout();
  const int status = handler.CreateModule(group, info);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(status, 0) << info.model_path << " does not open: run scripts/install-deps";
}

// Every box the network's own runtime finds on the photographs, the
// handler finds on both engines (corners within 2 pixels, scores within
// 0.01), and no other; the frames with a person score 1, the others 0.
TEST(PersonHandler, FindsThePeopleTheNetworkOwnRuntimeFinds) {
  handler_test::Scratch dir;
  // One video of 512 x 512 frames: the astronaut, the cat, the cameraman and
  // the coffee cup (the two photographs of another size scaled to it).
  const char* names[] = {"astronaut.png", "chelsea.png", "camera.png", "coffee.png"};
  std::vector<cv::Mat> frames;
  std::string photos;
  for (size_t k = 0; k < 4; ++k) {
    cv::Mat image = cv::imread(handler_test::Photo(names[k]), cv::IMREAD_COLOR);
    ASSERT_FALSE(image.empty()) << names[k];
    if (image.size() != cv::Size(512, 512)) cv::resize(image, image, {512, 512}, 0, 0, cv::INTER_AREA);
    const std::string path = dir.file("frame_" + std::to_string(k) + ".png");
    ASSERT_TRUE(cv::imwrite(path, image));
    frames.push_back(image);
    photos += std::string(k ? "," : "") + "\"" + path + "\"";
  }
  const std::string request = dir.file("request.json");
  std::ofstream(request) << "{\"model\":\"" << veyra_models_test::ModelsFolder() << "/ae28e8fa.mlmodelc/model.onnx\","
                         << "\"size\":640,\"score\":0.4,\"iou\":0.5,\"out\":\"" << dir.path() << "\",\"photos\":["
                         << photos << "]}";
  ASSERT_EQ(handler_test::RunReference("person_reference.py", request), 0);

  const PhEngine engines[] = {{vxa::kAIEngineCoreML, ".mlmodelc"}, {vxa::kAIEngineMNN, ".mnn"}};
  for (const PhEngine& engine : engines) {
    SCOPED_TRACE(engine.suffix);
    PersonHandler handler;
    ModelGroup group;
    PhOpen(handler, group, engine);
    if (HasFatalFailure()) return;
    handler.SetInterval(SampleConfig{30.0f, 2});
    FrontendResult result;
    for (int k = 0; k < 4; ++k) {
      // Frame indices 0, 2, 4 and 6 are due; odd ones between are skipped.
      ASSERT_EQ(handler.HandleFrame(result, PhInput(frames[k], 2 * k, 40 + k, group)), 0);
      ASSERT_EQ(handler.HandleFrame(result, PhInput(frames[k], 2 * k + 1, 90 + k, group)), 0);
    }
    ASSERT_EQ(result.person_frame_ids, (std::vector<int32_t>{40, 41, 42, 43}));
    EXPECT_EQ(result.person_detected, (std::vector<int32_t>{1, 1, 1, 1}));
    EXPECT_GT(result.person_cost, 0.0);
    ASSERT_EQ(result.person_detections.size(), 4u);
    for (size_t k = 0; k < 4; ++k) {
      SCOPED_TRACE(names[k]);
      const std::vector<double> ref = handler_test::ReadDoubles(dir.file("reference_" + std::to_string(k) + ".f64"));
      const std::vector<vxa::ObjectDetection>& found = result.person_detections[k];
      ASSERT_EQ(ref.size() % 5, 0u);
      std::vector<bool> used(found.size(), false);
      for (size_t r = 0; r + 4 < ref.size(); r += 5) {
        const cv::Rect2d want(ref[r + 1], ref[r + 2], ref[r + 3] - ref[r + 1], ref[r + 4] - ref[r + 2]);
        size_t best = found.size();
        for (size_t i = 0; i < found.size(); ++i) {
          if (!used[i] && (best == found.size() || PhIou(found[i].box, want) > PhIou(found[best].box, want))) best = i;
        }
        // A candidate at the threshold may fall on either side of it.
        if (ref[r] < 0.42 && (best == found.size() || PhIou(found[best].box, want) < 0.9)) continue;
        ASSERT_LT(best, found.size()) << "no detection for the runtime's box at " << want;
        used[best] = true;
        const cv::Rect2d& got = found[best].box;
        EXPECT_EQ(found[best].label, "person");
        EXPECT_NEAR(found[best].score, ref[r], 0.01);
        EXPECT_NEAR(got.x, std::max(want.x, 0.0), 2.0);
        EXPECT_NEAR(got.y, std::max(want.y, 0.0), 2.0);
        EXPECT_NEAR(got.x + got.width - 1, std::min(want.x + want.width, 511.0), 2.0);
        EXPECT_NEAR(got.y + got.height - 1, std::min(want.y + want.height, 511.0), 2.0);
      }
      for (size_t i = 0; i < found.size(); ++i) {
        if (!used[i]) EXPECT_LT(found[i].score, 0.42f) << "the runtime has no box like " << found[i].box;
      }
    }
    // Drawn by hand on the photograph: the astronaut from her hair to the
    // bottom edge and shoulder to shoulder.
    ASSERT_EQ(result.person_detections[0].size(), 1u);
    EXPECT_GT(PhIou(result.person_detections[0][0].box, cv::Rect2d(18, 14, 348, 498)), 0.7);
    EXPECT_TRUE(result.person_detections[1].empty()) << "a person on the cat photograph";
    EXPECT_TRUE(result.person_detections[3].empty()) << "a person on the coffee photograph";

    SampledModuleInfo sampled;
    sampled.frame_num = 100;
    handler.HandleSampledModuleInfo(sampled, result, VideoInfo(), cv::Size(512, 512));
    EXPECT_EQ(sampled.person.frame_ids, result.person_frame_ids);
    EXPECT_EQ(sampled.person.scores, (std::vector<float>{1.0f, 0.0f, 1.0f, 0.0f}));
    EXPECT_TRUE(handler.HasElement(sampled));
  }
}

// Only frames whose index is a multiple of the interval are handled; the
// frames between return 0 and leave the result as it was. The index is the
// caller's count; the frame id it records is the frame's own.
TEST(PersonHandler, HandlesTheFramesOfItsIntervalOnly) {
  struct Case {
    int fps_interval;
    std::vector<int> indices;
    std::vector<int32_t> handled_ids;
  };
  const Case cases[] = {
      {5, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {100, 105, 110}},
      {1, {3, 4, 5}, {103, 104, 105}},
      {3, {-4, -3, -1, 0, 2}, {97, 100}},
      {7, {1, 2, 3}, {}},
  };
  const cv::Mat frame(36, 64, CV_8UC3, cv::Scalar(20, 40, 60));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fps_interval);
    PersonHandler handler;
    handler.SetInterval(SampleConfig{25.0f, c.fps_interval});
    handler.Switch(false);  // the placeholder box: no detector needed
    FrontendResult result;
    for (int index : c.indices) {
      const FrontendResult before = result;
      ASSERT_EQ(handler.HandleFrame(result, PhInput(frame, index, 100 + index)), 0);
      const bool due = index % c.fps_interval == 0;
      EXPECT_EQ(PhSameResult(before, result), !due) << index;
    }
    EXPECT_EQ(result.person_frame_ids, c.handled_ids);
    EXPECT_EQ(result.person_detections.size(), c.handled_ids.size());
    EXPECT_EQ(result.person_detected, std::vector<int32_t>(c.handled_ids.size(), 0));
  }
}

// Switched off, a handled frame records one box over the central half of
// the frame with score 1 and no detector time; Reset switches it on again.
TEST(PersonHandler, SwitchedOffRecordsTheCentralHalf) {
  struct Case {
    int cols, rows;
    cv::Rect2d box;
  };
  const Case cases[] = {{1920, 1080, {480, 270, 960, 540}}, {1, 1, {0, 0, 1, 1}}, {7, 3, {1, 0, 3, 1}}};
  for (const Case& c : cases) {
    PersonHandler handler;
    handler.SetInterval(SampleConfig{30.0f, 1});
    handler.Switch(false);
    FrontendResult result;
    ASSERT_EQ(handler.HandleFrame(result, PhInput(cv::Mat(c.rows, c.cols, CV_8UC3, cv::Scalar::all(0)), 0, 7)), 0);
    ASSERT_EQ(result.person_detections.size(), 1u);
    ASSERT_EQ(result.person_detections[0].size(), 1u);
    const vxa::ObjectDetection& d = result.person_detections[0][0];
    EXPECT_EQ(d.box, c.box) << c.cols << "x" << c.rows;
    EXPECT_EQ(d.label, "person");
    EXPECT_EQ(d.score, 1.0f);
    EXPECT_EQ(d.class_id, 0);
    EXPECT_TRUE(d.class_scores.empty());
    EXPECT_EQ(result.person_detected, std::vector<int32_t>{0});
    EXPECT_EQ(result.person_cost, 0.0);
    // On again: the frame needs the detector now, which this input lacks.
    handler.Reset();
    testing::internal::CaptureStderr();
    EXPECT_EQ(handler.HandleFrame(result, PhInput(cv::Mat(c.rows, c.cols, CV_8UC3), 1, 8)), 336);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(result.person_frame_ids, std::vector<int32_t>{7});
  }
}

// A handled frame scores 1 when one of its boxes spans at least 6 % of the
// frame's width and height, its corners rounded up to whole pixels.
TEST(PersonHandler, ScoresAFrameByItsLargestPersonBox) {
  struct Case {
    std::vector<cv::Rect2d> boxes;
    float score;
  };
  const Case cases[] = {
      {{{0, 0, 5, 100}}, 0.0f},                    // 5 % wide
      {{{0, 0, 6, 6}}, 1.0f},                      // 6 % both ways
      {{{0.5, 0.5, 6, 6}}, 1.0f},                  // ceil(6.5) - ceil(0.5) = 6
      {{{0.5, 0.5, 5.4, 6}}, 0.0f},                // ceil(5.9) - ceil(0.5) = 5
      {{{10.2, 0, 5.9, 50}}, 1.0f},                // ceil(16.1) - ceil(10.2) = 6
      {{{0, 0, 100, 5.99}}, 1.0f},                 // 5.99 rounds up to 6
      {{{0, 0, 100, 5}, {50, 50, 6, 6}}, 1.0f},    // one large enough box suffices
      {{}, 0.0f},                                  // nothing found
  };
  FrontendResult result;
  for (size_t k = 0; k < sizeof(cases) / sizeof(cases[0]); ++k) {
    std::vector<vxa::ObjectDetection> dets;
    for (const cv::Rect2d& b : cases[k].boxes) {
      vxa::ObjectDetection d;
      d.box = b;
      dets.push_back(d);
    }
    result.person_frame_ids.push_back(static_cast<int32_t>(3 * k));
    result.person_detections.push_back(dets);
    result.person_detected.push_back(1);
  }
  SampledModuleInfo sampled;
  sampled.person.scores = std::vector<float>(20, 9.0f);  // replaced, not appended to
  PersonHandler handler;
  handler.HandleSampledModuleInfo(sampled, result, VideoInfo(), cv::Size(100, 100));
  ASSERT_EQ(sampled.person.scores.size(), sizeof(cases) / sizeof(cases[0]));
  for (size_t k = 0; k < sampled.person.scores.size(); ++k) EXPECT_EQ(sampled.person.scores[k], cases[k].score) << k;
  EXPECT_EQ(sampled.person.frame_ids, result.person_frame_ids);

  // A frame of another shape: 6 % of 1000 is 60 wide, of 50 is 3 high.
  FrontendResult wide;
  vxa::ObjectDetection d;
  d.box = cv::Rect2d(0, 0, 60, 3);
  wide.person_detections = {{d}};
  d.box = cv::Rect2d(0, 0, 59, 50);
  wide.person_detections.push_back({d});
  handler.HandleSampledModuleInfo(sampled, wide, VideoInfo(), cv::Size(1000, 50));
  EXPECT_EQ(sampled.person.scores, (std::vector<float>{1.0f, 0.0f}));
}

TEST(PersonHandler, TheVideoHoldsPeopleFromAScoreOfPointThree) {
  const struct {
    std::vector<float> scores;
    bool present;
  } cases[] = {{{0.0f, 0.29f}, false}, {{0.0f, 0.3f}, true}, {{}, false}, {{1.0f}, true}};
  PersonHandler handler;
  for (const auto& c : cases) {
    SampledModuleInfo sampled;
    sampled.person.scores = c.scores;
    EXPECT_EQ(handler.HasElement(sampled), c.present);
  }
}

// The sampled scores spread over every frame: numpy's interp of the scores
// times 10 (the window of 0 seconds keeps them unsmoothed), nothing kept
// of the unsmoothed list.
TEST(PersonHandler, SpreadsTheSampledScoresLikeNumpy) {
  struct Case {
    int frames;
    float fps;
    int interval;
    std::vector<int32_t> ids;
    std::vector<float> scores;
  };
  const Case cases[] = {
      {100, 30.0f, 10, {0, 50, 99}, {1, 0, 1}},
      {300, 29.97f, 15, {0, 15, 30, 45, 60, 75, 90, 105, 120, 135, 150}, {0, 1, 1, 0, 1, 0, 0, 1, 1, 1, 0}},
      {60, 25.0f, 4, {8, 12, 16, 40}, {1, 0, 1, 1}},  // frames before and after the samples
      {5, 30.0f, 1, {0, 1, 2, 3, 4}, {0, 1, 0, 1, 0}},
  };
  handler_test::Scratch dir;
  std::ofstream request(dir.file("series.json"));
  request << "{\"out\":\"" << dir.path() << "\",\"cases\":[";
  for (size_t k = 0; k < sizeof(cases) / sizeof(cases[0]); ++k) {
    const Case& c = cases[k];
    request << (k ? "," : "") << "{\"frames\":" << c.frames << ",\"kernel\":1,\"ids\":[";
    for (size_t i = 0; i < c.ids.size(); ++i) request << (i ? "," : "") << c.ids[i];
    request << "],\"scores\":[";
    for (size_t i = 0; i < c.scores.size(); ++i) request << (i ? "," : "") << c.scores[i];
    request << "]}";
  }
  request << "]}";
  request.close();
  ASSERT_EQ(handler_test::RunReference("series_reference.py", dir.file("series.json")), 0);
  PersonHandler handler;
  for (size_t k = 0; k < sizeof(cases) / sizeof(cases[0]); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(k);
    SampledModuleInfo sampled;
    sampled.frame_num = c.frames;
    sampled.person.frame_ids = c.ids;
    sampled.person.scores = c.scores;
    FullModuleInfo full;
    full.person.interp_scores = {1.0f, 2.0f};
    ASSERT_EQ(handler.HandleFullModuleInfo(full, sampled, SampleConfig{c.fps, c.interval}), 0);
    EXPECT_TRUE(full.person.interp_scores.empty());
    const std::vector<double> want = handler_test::ReadDoubles(dir.file("series_" + std::to_string(k) + ".f64"));
    ASSERT_EQ(full.person.smooth_scores.size(), static_cast<size_t>(c.frames));
    ASSERT_EQ(want.size(), static_cast<size_t>(c.frames));
    for (int i = 0; i < c.frames; ++i) EXPECT_NEAR(full.person.smooth_scores[i], want[i], 1e-5) << i;
  }
}

// The refusals: a handler used out of order answers 336 with one
// "aev3 internal error" line and changes nothing.
TEST(PersonHandler, RefusesUseOutOfOrderWith336) {
  const cv::Mat frame(48, 64, CV_8UC3, cv::Scalar::all(90));
  struct Case {
    const char* what;
    const char* line;
    std::function<int(PersonHandler&, ModelGroup&, FrontendResult&)> call;
  };
  ModelInfo info;
  info.model_path = veyra_models_test::ModelsFolder() + "/ae28e8fa.mnn";
  info.engine = vxa::kAIEngineMNN;
  const Case cases[] = {
      {"create before the configuration", "aev3 internal error, person create module fail",
       [&](PersonHandler& h, ModelGroup& g, FrontendResult&) { return h.CreateModule(g, info); }},
      {"tuning before the configuration", "aev3 internal error, person create module fail",
       [&](PersonHandler& h, ModelGroup& g, FrontendResult&) { return h.Tunning(g, info); }},
      {"a frame before the interval", "aev3 internal error, person interval invalid, interval: 0",
       [&](PersonHandler& h, ModelGroup& g, FrontendResult& r) { return h.HandleFrame(r, PhInput(frame, 0, 0, g)); }},
      {"a negative interval", "aev3 internal error, person interval invalid, interval: -2",
       [&](PersonHandler& h, ModelGroup& g, FrontendResult& r) {
         h.SetInterval(SampleConfig{30.0f, -2});
         return h.HandleFrame(r, PhInput(frame, 4, 4, g));
       }},
      {"a switched-off handler without an interval", "aev3 internal error, person interval invalid, interval: 0",
       [&](PersonHandler& h, ModelGroup& g, FrontendResult& r) {
         h.Switch(false);
         return h.HandleFrame(r, PhInput(frame, 0, 0, g));
       }},
      {"a frame without the detector", "aev3 internal error, person detector not created",
       [&](PersonHandler& h, ModelGroup& g, FrontendResult& r) {
         h.SetInterval(SampleConfig{30.0f, 1});
         return h.HandleFrame(r, PhInput(frame, 0, 0, g));
       }},
      {"running the model without a detector", "aev3 internal error, person detector not created",
       [&](PersonHandler& h, ModelGroup&, FrontendResult&) {
         std::vector<vxa::ObjectDetection> dets;
         return h.RunModule(dets, frame, nullptr);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PersonHandler handler;
    ModelGroup group;
    FrontendResult result;
    result.person_frame_ids = {3};
    result.person_detections = {{}};
    result.person_detected = {1};
    result.person_cost = 2.5;
    const FrontendResult before = result;
    testing::internal::CaptureStderr();
    const int status = c.call(handler, group, result);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 336);
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_TRUE(PhSameResult(before, result));
    EXPECT_EQ(group.person_detector, nullptr);
  }
}

// A detector that does not open, and one that fails on a frame: the
// detector's own status comes back, the frame leaves no trace.
TEST(PersonHandler, PassesOnTheDetectorFailures) {
  handler_test::Scratch dir;
  PersonHandler handler;
  ModelGroup group;
  ModelInfo info;
  info.model_path = dir.file("missing.mnn");
  info.engine = vxa::kAIEngineMNN;
  std::vector<vxa::MNNParams*> params;
  handler.SetModuleConfig(params, info);
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  const int status = handler.CreateModule(group, info);
  testing::internal::GetCapturedStdout();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(status, 0);
  EXPECT_NE(status, 336);
  EXPECT_NE(log.find("open detector " + info.model_path + " failed. error_code: " + std::to_string(status)),
            std::string::npos)
      << log;
  EXPECT_NE(group.person_detector, nullptr) << "the context stays in the group";

  PhOpen(handler, group, {vxa::kAIEngineMNN, ".mnn"});
  if (HasFatalFailure()) return;
  handler.SetInterval(SampleConfig{30.0f, 1});
  FrontendResult result;
  ASSERT_EQ(handler.HandleFrame(result, PhInput(cv::Mat(64, 64, CV_8UC3, cv::Scalar::all(0)), 0, 0, group)), 0);
  const FrontendResult before = result;
  testing::internal::CaptureStderr();
  const int failed = handler.HandleFrame(result, PhInput(cv::Mat(), 1, 1, group));
  log = testing::internal::GetCapturedStderr();
  EXPECT_NE(failed, 0);
  EXPECT_NE(log.find("person detectors error"), std::string::npos) << log;
  EXPECT_TRUE(PhSameResult(before, result));
}

// The configuration: the parameter block handed out with the MNN engine
// only, a copy of the caller's parameters, and the GPU mode CreateModule
// picks from the tuning cache; Tunning leaves the mode alone.
TEST(PersonHandler, ChoosesTheGpuModeFromTheTuningCache) {
  handler_test::Scratch dir;
  ModelInfo info;
  info.model_path = veyra_models_test::ModelsFolder() + "/ae28e8fa.mnn";
  info.engine = vxa::kAIEngineCoreML;
  info.mnn_params.num_thread = 3;
  info.mnn_params.gpu_mode = 5;
  PersonHandler handler;
  EXPECT_STREQ(handler.GetModelVersion(), "ae28e8fa");
  std::vector<vxa::MNNParams*> params;
  handler.SetModuleConfig(params, info);
  EXPECT_TRUE(params.empty()) << "the compiled-model engine has no MNN parameters";
  info.engine = vxa::kAIEngineMNN;
  const std::string cache = dir.file("cache_ae28e8fa.mnn");
  for (bool cached : {false, true}) {
    SCOPED_TRACE(cached);
    if (cached) std::ofstream(cache) << "tuned";
    info.mnn_params.cache_file = cache;
    params.clear();
    handler.SetModuleConfig(params, info);
    ASSERT_EQ(params.size(), 1u);
    EXPECT_EQ(params[0]->num_thread, 3);
    EXPECT_EQ(params[0]->cache_file, cache);
    EXPECT_EQ(params[0]->gpu_mode, 5);
    ModelGroup group;
    testing::internal::CaptureStdout();
    ASSERT_EQ(handler.Tunning(group, info), 0) << "run scripts/install-deps";
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(params[0]->gpu_mode, 5);
    EXPECT_EQ(log.find("PersonHandler use"), std::string::npos) << log;
    testing::internal::CaptureStdout();
    ASSERT_EQ(handler.CreateModule(group, info), 0);
    log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(params[0]->gpu_mode, cached ? 16 : 1);
    const std::string line = cached ? "PersonHandler use tuned model " + cache
                                    : "PersonHandler use raw model invalid cache path :" + cache;
    EXPECT_NE(log.find(line), std::string::npos) << log;
  }
}

// What a handler inherits: defaults that succeed and change nothing, the
// held frames offered as shared copies and dropped by Reset.
TEST(BaseHandler, DefaultsSucceedAndChangeNothing) {
  class Holding : public BaseHandler {
   public:
    void Hold(const FrameBuffer& f) { frame_buffers_.push_back(f); }
    bool enabled() const { return enable_; }
  };
  Holding handler;
  ModelGroup group;
  std::vector<vxa::MNNParams*> params;
  handler.SetModuleConfig(params, ModelInfo());
  EXPECT_TRUE(params.empty());
  EXPECT_EQ(handler.CreateModule(group, ModelInfo()), 0);
  EXPECT_EQ(group.person_detector, nullptr);
  handler.SetInterval(SampleConfig{30.0f, 3});
  FrontendResult result;
  EXPECT_EQ(handler.HandleFrame(result, PhInput(cv::Mat(4, 4, CV_8UC3), 0, 0)), 0);
  EXPECT_TRUE(result.person_frame_ids.empty());
  SampledModuleInfo sampled;
  handler.HandleSampledModuleInfo(sampled, result, VideoInfo(), cv::Size(4, 4));
  EXPECT_TRUE(sampled.person.scores.empty());
  EXPECT_TRUE(handler.HasElement(sampled));
  EXPECT_EQ(handler.HandleFrameBufferVector(result, group, true), 0);
  FullModuleInfo full;
  EXPECT_EQ(handler.HandleFullModuleInfo(full, sampled, SampleConfig{30.0f, 3}), 0);
  EXPECT_TRUE(full.person.smooth_scores.empty());

  FrameBuffer f;
  f.image = cv::Mat(2, 2, CV_8UC3, cv::Scalar::all(1));
  f.frame_id = 12;
  handler.Hold(f);
  std::vector<FrameBuffer> out(3);
  handler.GetFrameBufferVector(out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].frame_id, 12);
  EXPECT_EQ(out[0].image.data, f.image.data) << "a copy shares the image";
  handler.Switch(false);
  EXPECT_FALSE(handler.enabled());
  handler.Reset();
  EXPECT_TRUE(handler.enabled());
  handler.GetFrameBufferVector(out);
  EXPECT_TRUE(out.empty());
}

}  // namespace
