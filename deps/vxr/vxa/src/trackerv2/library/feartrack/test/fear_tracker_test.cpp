// The FEAR tracker on its two networks: generated models with the exact
// tensor names and shapes, faulty variants the back end must refuse when it
// opens them or when a run gives other maps, and engineered networks (fixed
// weights, not trained) that find the target by correlation.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "feartrack/base_fear_track.h"
#include "feartrack/fear_tracker.h"
#include "feartrack/fear_tracker_impl.h"
#include "feartrack/ios/coreml_fear_tracker.h"
#include "llog/log_capture.h"
#include "scratch_dir.h"
#include "util/kernel/ios/coreml_pipeline.h"
#include "util/model_info.h"
#include "util/model_interact.h"
#include "util/vxa_log.h"
#include "feartrack/mnn/mnn_fear_tracker.h"
#include "generated_models_env.h"
#include "test/sequence_scores.h"
#include "test/siamese_scene.h"
#include "trackerv2/algorithm_param.h"
#include "tracking_oracle.h"

namespace {

std::string& FearModelDir() {
  static std::string dir;
  return dir;
}

const auto* const kFearEnv = testing::AddGlobalTestEnvironment(new vxa_test::GeneratedModelsEnvironment(
    FearModelDir(), "vxa_fear_", std::string(VEYRA_FEARTRACK_TEST_DIR) + "/fear_models.py", "models"));

std::string FearModel(const std::string& name, bool compiled = false) {
  return vxa_test::EngineModel(FearModelDir() + "/" + name, compiled, ".crv");
}

vxt::FearTrackerConfig FearConfig(const std::string& templ, const std::string& search, bool compiled = false) {
  vxt::FearTrackerConfig c;
  c.template_model = FearModel(templ, compiled);
  c.track_model = FearModel(search, compiled);
  c.engine_type = compiled ? 0 : 1;
  return c;
}

TEST(FearModels, OpenRefusesModelsOfOtherShapes) {
  struct Case {
    const char* templ;
    const char* search;
    int status;
  };
  const Case cases[] = {
      {"template", "search", 0},
      {"template_k128", "search", vxt::kFearModelShapeMismatch},
      {"template", "search_box3", vxt::kFearModelShapeMismatch},
      {"template", "search_grid15", vxt::kFearModelShapeMismatch},
      {"template", "search_in255", vxt::kFearModelShapeMismatch},
      // The declared shape is compared in full, its rank too.
      {"template_in_5d", "search", vxt::kFearModelShapeMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.templ) + " + " + c.search);
    vxt::MNNFearTrack backend(FearConfig(c.templ, c.search));
    EXPECT_EQ(backend.IsOpen(), c.status);
    vxt::FearTrackerImpl impl(FearConfig(c.templ, c.search), vxa::kAIEngineMNN);
    EXPECT_EQ(impl.status(), c.status);
    if (c.status != 0) {
      EXPECT_EQ(impl.Init(cv::Mat(240, 320, CV_8UC3, cv::Scalar::all(90)), cv::Rect_<double>(100, 80, 40, 40)),
                c.status);
    }
  }
}

// A run reads the kernel's size from the template description's first output
// shape: a description without one, or with one that is not four numbers,
// is refused at open on either engine, before any run.
TEST(FearModels, ATemplateDescriptionWithoutAFourNumberKernelShapeIsRefused) {
  struct Case {
    const char* what;
    std::vector<std::vector<int32_t>> outputs;
  };
  const Case cases[] = {
      {"no output shape", {}},
      {"a kernel shape of three numbers", {{1, 256, 8}}},
  };
  const cv::Mat frame(240, 320, CV_8UC3, cv::Scalar::all(90));
  for (const Case& c : cases) {
    for (const bool compiled : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (compiled ? ", compiled" : ", engine"));
      vxt::FearTrackerConfig cfg = FearConfig("template", "search", compiled);
      vxa::util::ModelInfo info = cfg.template_description->GetModelInfo();
      info.output_shapes = c.outputs;
      cfg.template_description = std::make_shared<vxa::util::PlainModelDescription>(info);
      const int status =
          compiled ? vxt::CoremlFearTrack(cfg).IsOpen() : vxt::MNNFearTrack(cfg).IsOpen();
      EXPECT_EQ(status, vxt::kFearModelShapeMismatch);
      vxt::FearTrackerImpl impl(cfg, compiled ? vxa::kAIEngineCoreML : vxa::kAIEngineMNN);
      EXPECT_EQ(impl.Init(frame, cv::Rect_<double>(100, 80, 40, 40)), vxt::kFearModelShapeMismatch);
    }
  }
}

TEST(FearModels, CompiledModelsOpenRunAndAreCheckedLikeTheEngineOnes) {
  // The declared inputs are compared in full, the batch too.
  EXPECT_EQ(vxt::CoremlFearTrack(FearConfig("template_in_b2", "search", true)).IsOpen(), vxt::kFearModelShapeMismatch);
  EXPECT_EQ(vxt::CoremlFearTrack(FearConfig("template", "search_in255", true)).IsOpen(), vxt::kFearModelShapeMismatch);
  const cv::Mat patch = vxt_test::ScenePatch();
  const cv::Mat frame = vxt_test::SceneWith(cv::Point(280, 200), patch);
  const cv::Rect_<double> box(280, 200, 80, 80);
  for (const char* search : {"search", "search_box3", "search_liar", "search_liar_b2"}) {
    SCOPED_TRACE(search);
    vxt::FearTrackerImpl coreml(FearConfig("template", search, true), vxa::kAIEngineCoreML);
    ASSERT_EQ(coreml.status(), 0);
    ASSERT_EQ(coreml.Init(frame, box), 0);
    cv::Rect_<double> result(1, 2, 3, 4);
    float score = 0;
    const int rc = coreml.Update(frame, box, result, score);
    if (std::string(search) == "search") {
      // The same networks on both engines give the same step.
      vxt::FearTrackerImpl mnn(FearConfig("template", "search"), vxa::kAIEngineMNN);
      ASSERT_EQ(mnn.Init(frame, box), 0);
      cv::Rect_<double> other;
      float other_score = 0;
      ASSERT_EQ(rc, 0);
      ASSERT_EQ(mnn.Update(frame, box, other, other_score), 0);
      EXPECT_NEAR(result.x, other.x, 1e-3);
      EXPECT_NEAR(result.width, other.width, 1e-3);
      EXPECT_NEAR(score, other_score, 1e-5);
    } else {
      // Maps that are not those of the description are a failed run here.
      EXPECT_EQ(rc, vxt::kFearOutputMissing);
      EXPECT_EQ(result, cv::Rect_<double>(1, 2, 3, 4));
    }
  }
}

TEST(FearModels, MissingFilesAndUnknownEnginesAreRefused) {
  vxt::FearTrackerConfig c = FearConfig("template", "search");
  c.template_model = FearModelDir() + "/absent.crv";
  vxt::MNNFearTrack missing(c);
  EXPECT_NE(missing.IsOpen(), 0);

  // Which model failed is named; MNN stops at a failed template, CoreML
  // opens both and reports the search model first.
  const int32_t level = vxa::g_log_level;
  vxa::g_log_level = 3;
  const std::string absent = FearModelDir() + "/absent";
  const char* const kMnnTemplate = "error, failed to create template mnn pipeline, error code:";
  const char* const kMnnSearch = "error, failed to create search mnn pipeline, error code:";
  const char* const kCmlTemplate = "error, failed to create coreml template pipeline, error code:";
  const char* const kCmlSearch = "error, failed to create coreml search pipeline, error code:";
  struct Case {
    const char* what;
    bool compiled;
    bool template_absent, search_absent;
    const char* line;
    const char* not_line;
  } cases[] = {
      {"mnn, no template", false, true, false, kMnnTemplate, kMnnSearch},
      {"mnn, neither", false, true, true, kMnnTemplate, kMnnSearch},
      {"mnn, no search", false, false, true, kMnnSearch, kMnnTemplate},
      {"coreml, no template", true, true, false, kCmlTemplate, kCmlSearch},
      {"coreml, neither", true, true, true, kCmlSearch, kCmlTemplate},
      {"coreml, no search", true, false, true, kCmlSearch, kCmlTemplate},
  };
  for (const Case& k : cases) {
    vxt::FearTrackerConfig cc = FearConfig("template", "search", k.compiled);
    if (k.template_absent) cc.template_model = absent + (k.compiled ? ".mlmodelc" : ".crv");
    if (k.search_absent) cc.track_model = absent + (k.compiled ? ".mlmodelc" : ".crv");
    crv::testing::LogCapture log;
    int status = 0;
    if (k.compiled) {
      status = vxt::CoremlFearTrack(cc).IsOpen();
    } else {
      status = vxt::MNNFearTrack(cc).IsOpen();
    }
    EXPECT_NE(status, 0) << k.what;
    EXPECT_TRUE(log.ContainsError(k.line + std::string(" ") + std::to_string(status))) << k.what << "\n"
                                                                                     << log.Text();
    EXPECT_FALSE(log.Contains(k.not_line)) << k.what << "\n" << log.Text();
  }
  vxa::g_log_level = level;
  // A configuration without its model descriptions opens nothing.
  vxt::FearTrackerConfig bare = FearConfig("template", "search");
  bare.search_description.reset();
  EXPECT_NE(vxt::MNNFearTrack(bare).IsOpen(), 0);
  EXPECT_NE(vxt::CoremlFearTrack(bare).IsOpen(), 0);
  vxt::FearTrackerImpl engine2(FearConfig("template", "search"), static_cast<vxa::AIEngineType>(2));
  EXPECT_EQ(engine2.status(), 34);
  EXPECT_EQ(engine2.Init(cv::Mat(240, 320, CV_8UC3, cv::Scalar::all(90)), cv::Rect_<double>(100, 80, 40, 40)), 34);
}

// A step whose outputs are missing fails and leaves the caller's box and
// score as they were.
void ExpectMissingOutputKeepsTheLastResult(vxt::FearTrackerImpl& impl, const cv::Mat& frame,
                                           const cv::Rect_<double>& box) {
  cv::Rect_<double> result(1, 2, 3, 4);
  float score = -7;
  EXPECT_EQ(impl.Update(frame, box, result, score), vxt::kFearOutputMissing);
  EXPECT_EQ(result, cv::Rect_<double>(1, 2, 3, 4));
  EXPECT_EQ(score, -7);
}

TEST(FearModels, ARunGivingOtherMapsThanDeclaredFailsAndKeepsTheLastResult) {
  const cv::Mat patch = vxt_test::ScenePatch();
  const cv::Mat frame = vxt_test::SceneWith(cv::Point(280, 200), patch);
  const cv::Rect_<double> box(280, 200, 80, 80);
  vxt::FearTrackerImpl impl(FearConfig("template", "search_liar"), vxa::kAIEngineMNN);
  ASSERT_EQ(impl.status(), 0);
  ASSERT_EQ(impl.Init(frame, box), 0);
  ExpectMissingOutputKeepsTheLastResult(impl, frame, box);
  std::vector<float> map{1.0f};
  impl.GetConfMap(map);
  EXPECT_TRUE(map.empty());
}

TEST(FearTracker, EngineeredNetworksFollowAMovingTarget) {
  const cv::Mat patch = vxt_test::ScenePatch();
  vxt::FearTrackerImpl impl(FearConfig("template", "search"), vxa::kAIEngineMNN);
  ASSERT_EQ(impl.status(), 0);
  cv::Point at(200, 150);
  ASSERT_EQ(impl.Init(vxt_test::SceneWith(at, patch), cv::Rect_<double>(at.x, at.y, 80, 80)), 0);
  std::vector<float> map;
  impl.GetConfMap(map);
  EXPECT_TRUE(map.empty());
  cv::Rect_<double> box(at.x, at.y, 80, 80);
  // The engineered box map places the box within its cell, so the centre
  // is found to within half a cell of the score map on each axis (a cell is
  // 5 x 80 / 16 = 25 pixels), while a tracker that stayed behind would be
  // 160 pixels off by the last frame.
  for (int f = 1; f <= 20; ++f) {
    at += cv::Point(8, 5);
    float score = 0;
    ASSERT_EQ(impl.Update(vxt_test::SceneWith(at, patch), box, box, score), 0);
    const cv::Point2d centre(box.x + box.width / 2, box.y + box.height / 2);
    EXPECT_LE(std::fabs(centre.x - (at.x + 40)), 12.5) << "frame " << f << " " << box;
    EXPECT_LE(std::fabs(centre.y - (at.y + 40)), 12.5) << "frame " << f << " " << box;
    EXPECT_NEAR(box.width, 80, 4);
    EXPECT_GT(score, 0.0f);
  }
  impl.GetConfMap(map);
  EXPECT_EQ(map.size(), 256u);
}

// A back end of fixed maps, to reach the decoding edges directly.
class FixedFearTrack : public vxt::BaseFearTrack {
 public:
  FixedFearTrack(float score, float side) : score_(score), side_(side) {}
  int RunTemplate(const cv::Mat&, cv::Mat& kernel) override {
    kernel = cv::Mat(8, 8, CV_32FC(256), cv::Scalar::all(0));
    return 0;
  }
  int RunSearch(const cv::Mat&, cv::Mat&, cv::Size& grid, std::vector<float>& scores,
                std::vector<std::vector<float>>& boxes) override {
    grid = cv::Size(16, 16);
    scores.assign(256, score_);
    boxes.assign(6, std::vector<float>(256, side_));
    boxes.resize(4);
    return 0;
  }
  int IsOpen() override { return 0; }

 private:
  float score_, side_;
};

TEST(FearTracker, EqualScoresWithoutWindowPickTheFirstCell) {
  vxt::FearTrackerConfig c;
  c.window_influence = 0.0f;
  c.lr = 0.0f;  // keep the previous size: the corner alone tells the cell
  vxt::FearTrackerImpl impl(c, std::make_shared<FixedFearTrack>(0.0f, 25.6f));
  const cv::Mat frame(480, 640, CV_8UC3, cv::Scalar::all(100));
  const cv::Rect_<double> box(300, 200, 40, 40);
  ASSERT_EQ(impl.Init(frame, box), 0);
  cv::Rect_<double> result;
  float score = 0;
  ASSERT_EQ(impl.Update(frame, box, result, score), 0);
  // Cell (0, 0) lies at the crop's corner, two box sizes left of and above the box.
  const double scale = 5.0 * 40 / 256;
  EXPECT_NEAR(result.x, 300 - 80 - 25.6 * scale, 1e-3);
  EXPECT_NEAR(result.y, 200 - 80 - 25.6 * scale, 1e-3);
}

// A back end whose side plane `plane` is one cell short.
class ShortPlaneFearTrack : public FixedFearTrack {
 public:
  explicit ShortPlaneFearTrack(size_t plane) : FixedFearTrack(0.0f, 25.6f), plane_(plane) {}
  int RunSearch(const cv::Mat& blob, cv::Mat& kernel, cv::Size& grid, std::vector<float>& scores,
                std::vector<std::vector<float>>& boxes) override {
    const int rc = FixedFearTrack::RunSearch(blob, kernel, grid, scores, boxes);
    boxes[plane_].pop_back();
    return rc;
  }

 private:
  size_t plane_;
};

TEST(FearTracker, ASidePlaneShorterThanTheGridFailsAndKeepsTheLastResult) {
  const cv::Mat frame(480, 640, CV_8UC3, cv::Scalar::all(100));
  const cv::Rect_<double> box(300, 200, 40, 40);
  for (size_t plane = 0; plane < 4; ++plane) {
    SCOPED_TRACE(plane);
    vxt::FearTrackerImpl impl(vxt::FearTrackerConfig(), std::make_shared<ShortPlaneFearTrack>(plane));
    ASSERT_EQ(impl.Init(frame, box), 0);
    ExpectMissingOutputKeepsTheLastResult(impl, frame, box);
  }
}

TEST(FearTracker, PredictionOutsideTheImageIsAFailedStep) {
  vxt::FearTrackerConfig c;
  c.window_influence = 0.0f;
  vxt::FearTrackerImpl impl(c, std::make_shared<FixedFearTrack>(0.0f, 25.6f));
  const cv::Mat frame(480, 640, CV_8UC3, cv::Scalar::all(100));
  // Every cell's box lies left of and above a target in the top-left corner.
  const cv::Rect_<double> box(0, 0, 20, 20);
  ASSERT_EQ(impl.Init(frame, box), 0);
  cv::Rect_<double> result(5, 5, 5, 5);
  float score = -3;
  EXPECT_EQ(impl.Update(frame, box, result, score), 39);
  EXPECT_EQ(result, cv::Rect_<double>(5, 5, 5, 5));
  EXPECT_EQ(score, -3);
}

// Cells whose boxes shrink, grow or change shape against the previous box,
// penalised and windowed as numpy works the steps out in single precision.
TEST(FearTracker, PenaltiesOfSizeAndShapeChangesMatchNumpy) {
  const cv::Rect_<double> prev(100, 80, 40, 60);
  // left, top, right, bottom of each cell's box
  const std::vector<std::vector<float>> cells = {
      {0, 0, 40, 60},     // unchanged
      {10, 10, 30, 40},   // half the size, same shape
      {0, 0, 80, 120},    // twice the size
      {0, 0, 60, 60},     // wider
      {5, 5, 25, 95},     // narrower and taller
      {0, 0, 12.5, 7.25}, // far smaller, other shape
  };
  const int n = static_cast<int>(cells.size());
  std::vector<std::vector<float>> corners(4, std::vector<float>(static_cast<size_t>(n)));
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 4; ++k) corners[static_cast<size_t>(k)][static_cast<size_t>(i)] = cells[static_cast<size_t>(i)][static_cast<size_t>(k)];
  const std::vector<float> scores = {0.9f, 0.8f, 0.7f, 0.6f, 0.5f, 0.95f};
  const cv::Mat window = (cv::Mat_<float>(2, 3) << 0.1f, 0.9f, 0.3f, 0.4f, 0.0f, 1.0f);
  const float k = 0.062f, influence = 0.35f;
  std::vector<float> final_scores = {-1.0f}, penalties = {-2.0f};  // appended to
  vxt::FearTrackerImpl::CalculatePenaltyScores(corners, scores, cv::Size(3, 2), window, prev, k, influence,
                                               final_scores, penalties);
  trackoracle::OracleDir dir;
  std::vector<double> flat;
  for (const auto& row : corners) flat.insert(flat.end(), row.begin(), row.end());
  dir.Write("corners.f64", flat);
  dir.Write("scores.f64", std::vector<double>(scores.begin(), scores.end()));
  dir.Write("window.f64", std::vector<double>(window.begin<float>(), window.end<float>()));
  std::ostringstream args;
  args.precision(17);
  args << "{\"mode\":\"penalty\",\"bw\":" << prev.width << ",\"bh\":" << prev.height << ",\"k\":" << k
       << ",\"influence\":" << influence << "}";
  ASSERT_TRUE(dir.Run(args.str()));
  const std::vector<double> pen = dir.ReadDoubles("penalty.f64");
  const std::vector<double> fin = dir.ReadDoubles("final.f64");
  ASSERT_EQ(pen.size(), static_cast<size_t>(n));
  ASSERT_EQ(fin.size(), static_cast<size_t>(n));
  ASSERT_EQ(penalties.size(), static_cast<size_t>(n + 1));
  ASSERT_EQ(final_scores.size(), static_cast<size_t>(n + 1));
  EXPECT_EQ(penalties[0], -2.0f);
  EXPECT_EQ(final_scores[0], -1.0f);
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(penalties[static_cast<size_t>(i + 1)], pen[static_cast<size_t>(i)], 2e-7) << i;
    EXPECT_NEAR(final_scores[static_cast<size_t>(i + 1)], fin[static_cast<size_t>(i)], 2e-7) << i;
  }
  EXPECT_FLOAT_EQ(penalties[1], 1.0f);  // no change, no penalty
}

// A crop that misses the image altogether is all padding.
TEST(FearTracker, ACropBesideTheImageIsThePadColour) {
  vxt::FearTrackerImpl impl(vxt::FearTrackerConfig(), std::make_shared<FixedFearTrack>(0.0f, 25.6f));
  cv::Mat frame(240, 320, CV_8UC3);
  cv::randu(frame, cv::Scalar::all(0), cv::Scalar::all(255));
  const cv::Scalar pad(7, 99, 201);
  for (const cv::Rect_<double>& far : {cv::Rect_<double>(1000, 1000, 20, 20), cv::Rect_<double>(-500, 10, 20, 30),
                                       cv::Rect_<double>(10, 400.5, 33.3, 12)}) {
    const cv::Mat crop = impl.GetExtendCrop(frame, far, 64, {2, 2, 2, 2}, pad);
    ASSERT_EQ(crop.size(), cv::Size(64, 64)) << far;
    ASSERT_EQ(crop.type(), CV_8UC3);
    EXPECT_EQ(cv::norm(crop, cv::Mat(64, 64, CV_8UC3, pad), cv::NORM_INF), 0.0) << far;
  }
}

TEST(FearTracker, InitAndUpdateRefuseUnusableBoxes) {
  vxt::FearTrackerImpl impl(vxt::FearTrackerConfig(), std::make_shared<FixedFearTrack>(0.0f, 25.6f));
  const cv::Mat frame(240, 320, CV_8UC3, cv::Scalar::all(100));
  EXPECT_EQ(impl.Init(frame, cv::Rect_<double>(50, 50, 5, 4.5)), 39);
  EXPECT_EQ(impl.Init(frame, cv::Rect_<double>(50, 50, 5, 5)), 0);
  cv::Rect_<double> result;
  float score = 0;
  for (const cv::Rect_<double>& bad : {cv::Rect_<double>(-1, 10, 20, 20), cv::Rect_<double>(10, 10, 0, 20),
                                       cv::Rect_<double>(321, 10, 20, 20), cv::Rect_<double>(10, 10, 20, 241)}) {
    EXPECT_EQ(impl.Update(frame, bad, result, score), 39);
  }
  // Boxes that start on the right or bottom edge, or fill the frame, pass
  // the check: what follows is the step itself, not a refusal.
  const int32_t level = vxa::g_log_level;
  vxa::g_log_level = 3;
  for (const cv::Rect_<double>& edge : {cv::Rect_<double>(320, 10, 20, 20), cv::Rect_<double>(10, 240, 20, 20),
                                        cv::Rect_<double>(0, 0, 320, 240)}) {
    crv::testing::LogCapture log;
    impl.Update(frame, edge, result, score);
    EXPECT_FALSE(log.ContainsError("invalid input box.")) << edge << ": " << log.Text();
  }
  vxa::g_log_level = level;
  EXPECT_EQ(impl.Update(frame, cv::Rect_<double>(0, 0, 320, 240), result, score), 0);
}

TEST(FearTrackerAlgorithm, ReadParamTakesTheSectionButKeepsTheGridAndCrops) {
  vxt::AlgorithmParam param;
  param.fear_param.template_model = FearModel("template");
  param.fear_param.track_model = FearModel("search");
  param.fear_param.stride = 8;
  param.fear_param.search_size = 512;
  param.fear_param.penalty_k = 0.1f;
  param.fear_param.window_influence = 0.3f;
  param.fear_param.lr = 0.4f;
  vxt::FearTracker tracker;
  const cv::Mat patch = vxt_test::ScenePatch();
  const cv::Mat frame = vxt_test::SceneWith(cv::Point(200, 150), patch);
  cv::Rect_<double> result;
  float score = 0;
  EXPECT_EQ(tracker.Update(frame, cv::Rect_<double>(200, 150, 80, 80), result, score), 34);
  ASSERT_EQ(tracker.ReadParam(param), 0);
  EXPECT_EQ(tracker.config().stride, 16);
  EXPECT_EQ(tracker.config().search_size, 256);
  EXPECT_FLOAT_EQ(tracker.config().penalty_k, 0.1f);
  EXPECT_FLOAT_EQ(tracker.config().window_influence, 0.3f);
  EXPECT_FLOAT_EQ(tracker.config().lr, 0.4f);
  EXPECT_EQ(tracker.config().template_model, FearModel("template"));
  EXPECT_EQ(tracker.config().track_model, FearModel("search"));
  EXPECT_EQ(tracker.config().engine_type, 1);
  EXPECT_EQ(tracker.config().template_size, 128);
  // Not started yet: refused by the algorithm itself, with its own line; a
  // box the input rule refuses leaves it so.
  {
    const int32_t level = vxa::g_log_level;
    vxa::g_log_level = 3;
    crv::testing::LogCapture log;
    EXPECT_EQ(tracker.Update(frame, cv::Rect_<double>(200, 150, 80, 80), result, score), 34);
    vxa::g_log_level = level;
    EXPECT_TRUE(log.ContainsError("FearTracker is not initialized.")) << log.Text();
  }
  EXPECT_EQ(tracker.Init(frame, cv::Rect_<double>(200, 150, 5, 80)), 34);
  EXPECT_EQ(tracker.Update(frame, cv::Rect_<double>(200, 150, 80, 80), result, score), 34);
  ASSERT_EQ(tracker.ReInit(frame, cv::Rect_<double>(200, 150, 80, 80)), 0);
  EXPECT_EQ(tracker.Update(frame, cv::Rect_<double>(200, 150, 80, 80), result, score), 0);
  EXPECT_NEAR(result.x, 200, 8);
  // A box with a non-finite side never reaches the implementation.
  EXPECT_EQ(tracker.Update(frame, cv::Rect_<double>(200, 150, NAN, 80), result, score), 34);

  param.fear_param.engine_type = 2;
  EXPECT_EQ(tracker.ReadParam(param), 34);
  EXPECT_EQ(tracker.Init(frame, cv::Rect_<double>(200, 150, 80, 80)), 34);
}

// A back end that keeps what it was given: the template and search blobs
// and the kernel the search ran with.
class RecordingFearTrack : public FixedFearTrack {
 public:
  RecordingFearTrack() : FixedFearTrack(0.0f, 25.6f) {}
  int RunTemplate(const cv::Mat& blob, cv::Mat& kernel) override {
    template_blob = blob.clone();
    kernel = cv::Mat(1, 16, CV_32F, cv::Scalar(++runs));
    return 0;
  }
  int RunSearch(const cv::Mat& blob, cv::Mat& kernel, cv::Size& grid, std::vector<float>& scores,
                std::vector<std::vector<float>>& boxes) override {
    search_blob = blob.clone();
    search_kernel = kernel.clone();
    return FixedFearTrack::RunSearch(blob, kernel, grid, scores, boxes);
  }
  cv::Mat template_blob, search_blob, search_kernel;
  int runs = 0;
};

// The network input OpenCV's DNN module makes of the part `inside` of the
// frame with borders of `pad` (left, top, right, bottom widths), scaled to
// side x side, with ImageNet's mean and deviation per plane in the frame's
// own order.
cv::Mat ImageNetBlob(const cv::Mat& frame, const cv::Rect& inside, const cv::Vec4i& border, int side,
                     const cv::Scalar& pad) {
  cv::Mat padded;
  cv::copyMakeBorder(frame(inside), padded, border[1], border[3], border[0], border[2], cv::BORDER_CONSTANT, pad);
  cv::Mat crop;
  cv::resize(padded, crop, cv::Size(side, side), 0, 0, cv::INTER_LINEAR);
  cv::Mat blob = cv::dnn::blobFromImage(crop, 1.0 / 255.0, cv::Size(), cv::Scalar(), false, false, CV_32F);
  const double mean[3] = {0.485, 0.456, 0.406}, deviation[3] = {0.229, 0.224, 0.225};
  float* v = blob.ptr<float>();
  const size_t plane = static_cast<size_t>(side) * side;
  for (size_t c = 0; c < 3; ++c)
    for (size_t i = 0; i < plane; ++i) v[c * plane + i] = static_cast<float>((v[c * plane + i] - mean[c]) / deviation[c]);
  return blob;
}

void ExpectSameBlob(const cv::Mat& got, const cv::Mat& want, const char* what) {
  ASSERT_EQ(got.total() * got.channels(), want.total()) << what;
  ASSERT_EQ(got.depth(), CV_32F) << what;
  const float* g = reinterpret_cast<const float*>(got.data);
  const float* w = want.ptr<float>();
  for (size_t i = 0; i < want.total(); ++i) ASSERT_NEAR(g[i], w[i], 2e-5) << what << " value " << i;
}

// The template crop reaches a fifth of the box beyond each side, the search
// crop two boxes; both are padded with the frame's mean colour and
// normalised plane by plane, as OpenCV's DNN module prepares them. The
// search runs with the kernel of the last Init.
TEST(FearTracker, NetworkInputsAreTheCropsNormalisedLikeOpenCvBlobs) {
  cv::Mat frame(240, 320, CV_8UC3);
  cv::randu(frame, cv::Scalar(0, 40, 90), cv::Scalar(120, 200, 255));
  const cv::Scalar mean = cv::mean(frame);
  // The part of the frame each crop copies and its borders (left, top,
  // right, bottom): the context of the template is 0.2 in single precision,
  // so its edges fall a hair outside whole pixels and are cut toward zero.
  struct Case {
    const char* what;
    cv::Rect_<double> box;
    cv::Rect template_inside;
    cv::Vec4i template_border;
    cv::Rect search_inside;
    cv::Vec4i search_border;
  } const cases[] = {
      {"inside", {100, 60, 50, 40}, {89, 51, 70, 56}, {0, 0, 0, 0}, {0, 0, 250, 180}, {0, 20, 0, 0}},
      {"top-left corner", {0, 0, 50, 50}, {0, 0, 59, 59}, {11, 11, 0, 0}, {0, 0, 150, 150}, {100, 100, 0, 0}},
      {"bottom-right corner", {290, 215, 30, 25}, {283, 209, 35, 29}, {0, 0, 7, 6}, {230, 165, 90, 75}, {0, 0, 60, 50}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto backend = std::make_shared<RecordingFearTrack>();
    vxt::FearTrackerImpl impl(vxt::FearTrackerConfig(), backend);
    ASSERT_EQ(impl.status(), 0);
    ASSERT_EQ(impl.Init(frame, c.box), 0);
    ExpectSameBlob(backend->template_blob, ImageNetBlob(frame, c.template_inside, c.template_border, 128, mean), "template");
    cv::Rect_<double> result;
    float score = 0;
    impl.Update(frame, c.box, result, score);
    ExpectSameBlob(backend->search_blob, ImageNetBlob(frame, c.search_inside, c.search_border, 256, mean), "search");
    EXPECT_EQ(cv::norm(backend->search_kernel, cv::Mat(1, 16, CV_32F, cv::Scalar(1)), cv::NORM_INF), 0.0);
  }
  // A second Init makes a new kernel for the searches after it.
  auto backend = std::make_shared<RecordingFearTrack>();
  vxt::FearTrackerImpl impl(vxt::FearTrackerConfig(), backend);
  ASSERT_EQ(impl.Init(frame, cv::Rect_<double>(100, 60, 50, 40)), 0);
  ASSERT_EQ(impl.Init(frame, cv::Rect_<double>(120, 70, 50, 40)), 0);
  cv::Rect_<double> result;
  float score = 0;
  impl.Update(frame, cv::Rect_<double>(120, 70, 50, 40), result, score);
  EXPECT_EQ(cv::norm(backend->search_kernel, cv::Mat(1, 16, CV_32F, cv::Scalar(2)), cv::NORM_INF), 0.0);
}

// A frame the networks cannot take (one channel) fails the step with the
// preparation's own code at Init and with 26 at Update, before any run, and
// leaves the caller's box and score as they were.
TEST(FearTracker, AFrameTheNetworksCannotTakeFailsBeforeAnyRun) {
  auto backend = std::make_shared<RecordingFearTrack>();
  vxt::FearTrackerImpl impl(vxt::FearTrackerConfig(), backend);
  const cv::Mat grey(240, 320, CV_8UC1, cv::Scalar(90));
  const cv::Mat colour(240, 320, CV_8UC3, cv::Scalar::all(90));
  const cv::Rect_<double> box(100, 60, 50, 40);
  EXPECT_EQ(impl.Init(grey, box), 3);
  EXPECT_EQ(backend->runs, 0);
  ASSERT_EQ(impl.Init(colour, box), 0);
  cv::Rect_<double> result(1, 2, 3, 4);
  float score = -7;
  EXPECT_EQ(impl.Update(grey, box, result, score), 26);
  EXPECT_TRUE(backend->search_blob.empty());
  EXPECT_EQ(result, cv::Rect_<double>(1, 2, 3, 4));
  EXPECT_EQ(score, -7);
  EXPECT_EQ(impl.Update(colour, box, result, score), 0);
}

// With the window alone deciding, the confidence map is the window: numpy's
// Hann window over the 16 cells of each axis, outer product.
TEST(FearTracker, WindowIsTheOuterProductOfNumpyHannWindows) {
  vxt::FearTrackerConfig c;
  c.window_influence = 1.0f;
  vxt::FearTrackerImpl impl(c, std::make_shared<FixedFearTrack>(0.0f, 25.6f));
  const cv::Mat frame(480, 640, CV_8UC3, cv::Scalar::all(100));
  const cv::Rect_<double> box(300, 200, 40, 40);
  ASSERT_EQ(impl.Init(frame, box), 0);
  cv::Rect_<double> result;
  float score = 0;
  ASSERT_EQ(impl.Update(frame, box, result, score), 0);
  std::vector<float> map;
  impl.GetConfMap(map);
  ASSERT_EQ(map.size(), 256u);
  trackoracle::OracleDir dir;
  std::vector<double> resp(256);
  for (size_t i = 0; i < resp.size(); ++i) resp[i] = static_cast<double>(i);
  dir.Write("resp.f64", resp);
  ASSERT_TRUE(dir.Run("{\"mode\":\"cf\",\"rows\":16,\"cols\":16,\"sigma\":1,\"crop_rows\":1,\"crop_cols\":1}"));
  const std::vector<double> hann = dir.ReadDoubles("hann.f64");
  ASSERT_EQ(hann.size(), 256u);
  for (size_t i = 0; i < 256; ++i) EXPECT_NEAR(map[i], hann[i], 1e-6) << i;
  EXPECT_NEAR(score, *std::max_element(hann.begin(), hann.end()), 1e-6);
}

// Settings that would divide by zero or leave the networks undescribed make
// an unusable tracker, whatever the back end says.
TEST(FearTracker, SettingsWithoutAGridOrADescriptionAreUnusable) {
  const std::vector<std::function<void(vxt::FearTrackerConfig&)>> breaks = {
      [](vxt::FearTrackerConfig& c) { c.stride = 0; },
      [](vxt::FearTrackerConfig& c) { c.search_size = 0; },
      [](vxt::FearTrackerConfig& c) { c.template_description.reset(); },
      [](vxt::FearTrackerConfig& c) { c.search_description.reset(); },
  };
  for (size_t k = 0; k < breaks.size(); ++k) {
    SCOPED_TRACE(k);
    vxt::FearTrackerConfig c;
    breaks[k](c);
    vxt::FearTrackerImpl impl(c, std::make_shared<FixedFearTrack>(0.0f, 25.6f));
    EXPECT_EQ(impl.status(), 34);
    EXPECT_EQ(impl.Init(cv::Mat(240, 320, CV_8UC3, cv::Scalar::all(90)), cv::Rect_<double>(100, 80, 40, 40)), 34);
  }
}

// The ONNX file run by OpenCV's own DNN module, inputs and outputs by name.
std::vector<cv::Mat> DnnForward(const std::string& onnx, const std::vector<std::pair<std::string, cv::Mat>>& inputs,
                                const std::vector<std::string>& outputs) {
  cv::dnn::Net net = cv::dnn::readNetFromONNX(onnx);
  for (const auto& in : inputs) net.setInput(in.second, in.first);
  std::vector<cv::Mat> out;
  net.forward(out, outputs);
  return out;
}

// A blob of the model's N x C x H x W input, filled with noise; `view` is
// the same memory as the 4-D tensor OpenCV's DNN module takes.
cv::Mat NoiseBlob(int side, uint64_t seed, cv::Mat& view) {
  cv::Mat blob(side, side, CV_32FC3);
  cv::RNG rng(seed);
  rng.fill(blob, cv::RNG::UNIFORM, 0.0, 1.0);
  const int dims[] = {1, 3, side, side};
  view = cv::Mat(4, dims, CV_32F, blob.data);
  return blob;
}

void ExpectSameFloats(const float* got, const cv::Mat& want, const char* what) {
  ASSERT_TRUE(want.isContinuous());
  const float* w = want.ptr<float>();
  double peak = 0;
  for (size_t i = 0; i < want.total(); ++i) peak = std::max(peak, static_cast<double>(std::fabs(w[i])));
  ASSERT_GT(peak, 0.0) << what;
  for (size_t i = 0; i < want.total(); ++i) ASSERT_NEAR(got[i], w[i], 1e-4 * peak) << what << " " << i;
}

// The compiled back end hands over exactly what the networks compute: the
// kernel verbatim, the score map row by row and the four side planes in
// channel order, each against OpenCV's DNN module on the same ONNX files.
// A run that fails, or a back end that did not open, leaves the caller's
// kernel, grid, scores and boxes as they were.
TEST(FearModels, CompiledBackEndGivesTheNetworksOwnMapsAndKeepsThemOnAFailedRun) {
  vxt::CoremlFearTrack backend(FearConfig("template", "search", true));
  ASSERT_EQ(backend.IsOpen(), 0);
  cv::Mat template_view, search_view;
  const cv::Mat template_blob = NoiseBlob(128, 146, template_view);
  const cv::Mat search_blob = NoiseBlob(256, 147, search_view);

  cv::Mat kernel;
  ASSERT_EQ(backend.RunTemplate(template_blob, kernel), 0);
  const cv::Mat want_kernel =
      DnnForward(FearModelDir() + "/template.onnx", {{"template", template_view}}, {"kernel"})[0];
  ASSERT_EQ(kernel.total() * kernel.channels(), want_kernel.total());
  ASSERT_TRUE(kernel.isContinuous());
  ExpectSameFloats(kernel.ptr<float>(), want_kernel, "kernel");

  cv::Size grid;
  std::vector<float> scores{1.f, 2.f};
  std::vector<std::vector<float>> boxes(6, std::vector<float>{3.f});
  ASSERT_EQ(backend.RunSearch(search_blob, kernel, grid, scores, boxes), 0);
  const std::vector<cv::Mat> want = DnnForward(FearModelDir() + "/search.onnx",
                                               {{"kernel", want_kernel}, {"search", search_view}},
                                               {"bbox_pred", "cls_score"});
  EXPECT_EQ(grid, cv::Size(16, 16));
  ASSERT_EQ(scores.size(), 256u);
  ExpectSameFloats(scores.data(), want[1], "scores");
  ASSERT_EQ(boxes.size(), 4u);
  for (int k = 0; k < 4; ++k) {
    ASSERT_EQ(boxes[static_cast<size_t>(k)].size(), 256u);
    ExpectSameFloats(boxes[static_cast<size_t>(k)].data(),
                     cv::Mat(1, 256, CV_32F, const_cast<float*>(want[0].ptr<float>()) + 256 * k), "boxes");
  }

  // Inputs of another size fail in the prediction; nothing is rewritten.
  const cv::Mat kept_kernel = kernel.clone();
  const std::vector<float> kept_scores = scores;
  const std::vector<std::vector<float>> kept_boxes = boxes;
  const cv::Mat small(10, 10, CV_32FC3, cv::Scalar::all(0.5));
  EXPECT_NE(backend.RunTemplate(small, kernel), 0);
  EXPECT_EQ(cv::norm(kernel.reshape(1), kept_kernel.reshape(1), cv::NORM_INF), 0.0);
  cv::Size other(3, 3);
  EXPECT_NE(backend.RunSearch(small, kernel, other, scores, boxes), 0);
  EXPECT_EQ(other, cv::Size(3, 3));
  EXPECT_EQ(scores, kept_scores);
  EXPECT_EQ(boxes, kept_boxes);

  // Opened models of the wrong input size: every run reports the status.
  vxt::CoremlFearTrack unusable(FearConfig("template", "search_in255", true));
  ASSERT_EQ(unusable.IsOpen(), vxt::kFearModelShapeMismatch);
  cv::Mat none;
  EXPECT_EQ(unusable.RunTemplate(template_blob, none), vxt::kFearModelShapeMismatch);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(unusable.RunSearch(search_blob, kernel, other, scores, boxes), vxt::kFearModelShapeMismatch);
  EXPECT_EQ(other, cv::Size(3, 3));
}

// The engine back end refuses a search crop of another size before running
// anything: the caller's grid, scores and boxes stay as they were.
TEST(FearModels, EngineBackEndRefusesASearchCropOfAnotherSize) {
  vxt::MNNFearTrack backend(FearConfig("template", "search"));
  ASSERT_EQ(backend.IsOpen(), 0);
  cv::Mat template_view, search_view;
  cv::Mat kernel;
  ASSERT_EQ(backend.RunTemplate(NoiseBlob(128, 146, template_view), kernel), 0);
  cv::Size grid;
  std::vector<float> scores;
  std::vector<std::vector<float>> boxes;
  ASSERT_EQ(backend.RunSearch(NoiseBlob(256, 147, search_view), kernel, grid, scores, boxes), 0);
  const std::vector<float> kept_scores = scores;
  const std::vector<std::vector<float>> kept_boxes = boxes;
  cv::Size other(3, 3);
  EXPECT_NE(backend.RunSearch(NoiseBlob(200, 149, search_view), kernel, other, scores, boxes), 0);
  EXPECT_EQ(other, cv::Size(3, 3));
  EXPECT_EQ(scores, kept_scores);
  EXPECT_EQ(boxes, kept_boxes);
}

// A compiled search network's outputs are looked up after the run: a named
// output it does not give is a failed run, whichever of the two it is.
TEST(FearModels, CompiledBackEndFailsARunWithoutANamedOutput) {
  for (const size_t missing : {size_t{0}, size_t{1}}) {
    SCOPED_TRACE(missing);
    vxt::FearTrackerConfig config = FearConfig("template", "search", true);
    vxa::util::ModelInfo s = config.search_description->GetModelInfo();
    s.output_names[missing] = "not_an_output";
    config.search_description = std::make_shared<vxa::util::PlainModelDescription>(s);
    vxt::CoremlFearTrack backend(config);
    ASSERT_EQ(backend.IsOpen(), 0);
    cv::Mat template_view, search_view;
    cv::Mat kernel;
    ASSERT_EQ(backend.RunTemplate(NoiseBlob(128, 146, template_view), kernel), 0);
    cv::Size grid(3, 3);
    std::vector<float> scores{1.f};
    std::vector<std::vector<float>> boxes;
    EXPECT_EQ(backend.RunSearch(NoiseBlob(256, 147, search_view), kernel, grid, scores, boxes),
              vxt::kFearOutputMissing);
    EXPECT_EQ(grid, cv::Size(3, 3));
    EXPECT_EQ(scores, std::vector<float>{1.f});
  }
}

// Template networks that declare the 1 x 256 x 8 x 8 kernel but give the
// same number of values in another shape: fewer channels in two batches,
// or a narrower map in two batches. The compiled back end opens them and
// refuses the kernel they give.
TEST(FearModels, AKernelOfAnotherShapeButTheSameSizeIsAFailedRun) {
  cv::Mat view;
  const cv::Mat blob = NoiseBlob(128, 148, view);
  for (const char* name : {"template_liar_c", "template_liar_w"}) {
    SCOPED_TRACE(name);
    vxt::CoremlFearTrack backend(FearConfig(name, "search", true));
    ASSERT_EQ(backend.IsOpen(), 0);
    cv::Mat kernel(2, 2, CV_32F, cv::Scalar::all(5));
    EXPECT_EQ(backend.RunTemplate(blob, kernel), vxt::kFearOutputMissing);
    EXPECT_EQ(kernel.size(), cv::Size(2, 2));
    EXPECT_EQ(kernel.at<float>(1, 1), 5.f);
  }
}

// Descriptions that do not name every tensor the runs address open nothing
// on either back end: without input names the pipelines themselves may
// refuse; the rest the back end refuses.
TEST(FearModels, BackEndsRefuseDescriptionsWithoutTheNamedTensors) {
  for (const bool compiled : {true, false}) {
    SCOPED_TRACE(compiled ? "compiled" : "engine");
    const vxt::FearTrackerConfig base = FearConfig("template", "search", compiled);
    const vxa::util::ModelInfo templ = base.template_description->GetModelInfo();
    const vxa::util::ModelInfo search = base.search_description->GetModelInfo();
    constexpr int kAnyFailure = -1;
    struct Case {
      const char* what;
      std::function<void(vxa::util::ModelInfo&, vxa::util::ModelInfo&)> edit;
      int status;
    } cases[] = {
        {"no template input name", [](auto& t, auto&) { t.input_names.clear(); }, kAnyFailure},
        {"one search input name", [](auto&, auto& s) { s.input_names.resize(1); }, kAnyFailure},
        {"no template output name", [](auto& t, auto&) { t.output_names.clear(); }, vxt::kFearModelShapeMismatch},
        {"no template output shape", [](auto& t, auto&) { t.output_shapes.clear(); }, vxt::kFearModelShapeMismatch},
        {"a 3-D kernel shape", [](auto& t, auto&) { t.output_shapes[0] = {256, 8, 8}; }, vxt::kFearModelShapeMismatch},
        {"one search output name", [](auto&, auto& s) { s.output_names.resize(1); }, vxt::kFearModelShapeMismatch},
        // Names and shapes cut together, so that no shape list gives it away.
        {"one search input", [](auto&, auto& s) { s.input_names.resize(1), s.input_shapes.resize(1); }, kAnyFailure},
        {"no template output", [](auto& t, auto&) { t.output_names.clear(), t.output_shapes.clear(); },
         vxt::kFearModelShapeMismatch},
        {"one search output", [](auto&, auto& s) { s.output_names.resize(1), s.output_shapes.resize(1); },
         vxt::kFearModelShapeMismatch},
        {"as given", [](auto&, auto&) {}, 0},
    };
    for (const Case& c : cases) {
      vxa::util::ModelInfo t = templ, s = search;
      c.edit(t, s);
      vxt::FearTrackerConfig config = base;
      config.template_description = std::make_shared<vxa::util::PlainModelDescription>(t);
      config.search_description = std::make_shared<vxa::util::PlainModelDescription>(s);
      const int status = compiled ? vxt::CoremlFearTrack(config).IsOpen() : vxt::MNNFearTrack(config).IsOpen();
      if (c.status == kAnyFailure) {
        EXPECT_NE(status, 0) << c.what;
      } else {
        EXPECT_EQ(status, c.status) << c.what;
      }
    }
  }
}

// The compiled models run on the CPU only: the inference layer notes every
// other choice of compute units, and the back end's opening notes none.
TEST(FearModels, CompiledBackEndAsksForTheCpuOnly) {
  const vxt::FearTrackerConfig config = FearConfig("template", "search", true);
  {
    crv::testing::LogCapture log;
    vxa::util::CoremlPipeline all(config.template_model, config.template_description, vxa::CoremlParams());
    ASSERT_EQ(all.IsOpen(), 0);
    EXPECT_TRUE(log.Contains("compute units")) << log.Text();
  }
  crv::testing::LogCapture log;
  vxt::CoremlFearTrack backend(config);
  ASSERT_EQ(backend.IsOpen(), 0);
  EXPECT_FALSE(log.Contains("compute units")) << log.Text();
}

}  // namespace

namespace {

TEST(FearTrackerSequences, EngineeredNetworksOnMadeSequences) {
  vxt::AlgorithmParam param;
  param.fear_param.template_model = FearModel("template");
  param.fear_param.track_model = FearModel("search");
  vxt::FearTracker tracker;
  ASSERT_EQ(tracker.ReadParam(param), 0);
  vxt_test::ExpectSiameseBar(vxt_test::ScoreOnMadeSequences(tracker));
}

// A model id other than 0 has the model registry judge the file's name: the
// networks under their own names fail the check (500) before anything
// opens; copied under the names the registry gives those ids, they open.
TEST(FearTrackerAlgorithm, ModelIdsHaveTheRegistryJudgeTheFiles) {
  struct PlatformScope {
    PlatformScope() { vxa::ModelInteract::GetInstance().SetPlatform(vxa::kPlatformIOS); }
    ~PlatformScope() { vxa::ModelInteract::GetInstance().SetPlatform(vxa::kPlatformNotSet); }
  } platform;
  const vxa::ModelID template_id = static_cast<vxa::ModelID>(112), track_id = static_cast<vxa::ModelID>(113);
  const std::string template_name = vxa::ModelInteract::GetInstance().GetModelInfo(template_id).mnn.model_name;
  const std::string track_name = vxa::ModelInteract::GetInstance().GetModelInfo(track_id).mnn.model_name;
  ASSERT_FALSE(template_name.empty());
  ASSERT_FALSE(track_name.empty());
  ASSERT_NE(template_name, track_name);
  vxa_test::ScratchDir dir("vxa-fear-registry");
  const std::string registered_template = dir.path() + "/" + template_name;
  const std::string registered_track = dir.path() + "/" + track_name;
  std::filesystem::copy_file(FearModel("template"), registered_template);
  std::filesystem::copy_file(FearModel("search"), registered_track);
  struct Case {
    const char* what;
    bool registered_template, registered_track;
    int template_id, track_id;
    int status;
  };
  const Case cases[] = {
      {"no ids: no check", false, false, 0, 0, 0},
      {"template id, own name", false, false, 112, 0, 500},
      {"search id, own name", false, false, 0, 113, 500},
      {"template id, registered name", true, false, 112, 0, 0},
      {"both ids, registered names", true, true, 112, 113, 0},
      {"search id, the template's registered name", true, true, 0, 112, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vxt::AlgorithmParam param;
    param.fear_param.template_model = c.registered_template ? registered_template : FearModel("template");
    param.fear_param.track_model = c.registered_track ? registered_track : FearModel("search");
    param.fear_param.template_model_id = c.template_id;
    param.fear_param.track_model_id = c.track_id;
    vxt::FearTracker tracker;
    crv::testing::LogCapture log;
    EXPECT_EQ(tracker.ReadParam(param), c.status);
    EXPECT_EQ(log.ContainsError("model check failed"), c.status == 500) << log.Text();
    EXPECT_EQ(tracker.config().template_model_id, c.template_id);
    EXPECT_EQ(tracker.config().track_model_id, c.track_id);
  }
}

}  // namespace
