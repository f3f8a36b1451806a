// The LightTrack tracker on its three networks: generated models with the
// exact tensor names and shapes, model sets the back end must refuse when it
// opens them, and engineered networks (fixed weights, not trained) that find
// the target by correlation; the crop against OpenCV's own border and resize.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "generated_models_env.h"
#include "test/sequence_scores.h"
#include "test/siamese_scene.h"
#include "lighttrack/ios/coreml_light_tracker.h"
#include "lighttrack/light_track.h"
#include "lighttrack/light_tracker.h"
#include "lighttrack/mnn/mnn_light_tracker.h"
#include "llog/log_capture.h"
#include "trackerv2/algorithm_param.h"
#include "tracking_oracle.h"
#include "util/feature_map.h"
#include "util/model_dencrypt.h"
#include "util/vxa_log.h"

namespace {

std::string& LightModelDir() {
  static std::string dir;
  return dir;
}

const auto* const kLightEnv = testing::AddGlobalTestEnvironment(new vxa_test::GeneratedModelsEnvironment(
    LightModelDir(), "vxa_light_", std::string(VEYRA_LIGHTTRACK_TEST_DIR) + "/light_models.py", "models"));

// A generated model sealed as the engine reads it; "absent" names no file.
std::string LightModel(const std::string& name) {
  if (name == "absent") return LightModelDir() + "/absent.crv";
  return vxa_test::EngineModel(LightModelDir() + "/" + name, false, ".crv");
}

vxt::LightTrackerConfig LightConfig(const char* family, const std::string& t, const std::string& s,
                                    const std::string& h) {
  vxt::LightTrackerConfig c;
  c.template_model = LightModel(t);
  c.search_model = LightModel(s);
  c.head_model = LightModel(h);
  c.SetModelInfo(family);
  return c;
}

TEST(LightModels, OpenRefusesModelSetsThatDoNotFit) {
  struct Case {
    const char* family;
    const char* t;
    const char* s;
    const char* h;
    int status;
  };
  const Case cases[] = {
      {"official", "template", "search", "head", 0},
      // Head inputs of 256 channels fed by 96-channel features.
      {"mmtracking", "template_mm", "search_mm", "head_mm", vxt::kLightModelShapeMismatch},
      {"official", "template", "search", "head_reg3", vxt::kLightModelShapeMismatch},
      // The official names against the other family's files: no such tensor.
      {"official", "template_mm", "search", "head", 23},
      {"official", "template", "search", "absent", 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.family) + " " + c.t + " " + c.s + " " + c.h);
    vxt::MNNLightTracker backend(LightConfig(c.family, c.t, c.s, c.h));
    EXPECT_EQ(backend.IsOpen(), c.status);
    if (c.status == 0) continue;
    // A back end that did not open runs nothing, even where its template
    // model opened, and says why.
    const cv::Mat templ(127, 127, CV_32FC3, cv::Scalar::all(0.5));
    const cv::Mat search(255, 255, CV_32FC3, cv::Scalar::all(0.5));
    cv::Size_<int> size(7, 7);
    std::vector<float> cls{1.0f};
    std::vector<std::vector<float>> reg(2);
    EXPECT_EQ(backend.CreateTemplate(templ), c.status);
    EXPECT_EQ(backend.RunInference(search, size, cls, reg), c.status);
    EXPECT_EQ(size, cv::Size_<int>(7, 7));
    EXPECT_EQ(cls, std::vector<float>{1.0f});
    EXPECT_EQ(reg.size(), 2u);
  }
  // No family applied: no tensor names to open the models with.
  vxt::LightTrackerConfig bare = LightConfig("official", "template", "search", "head");
  bare.template_info = vxa::util::ModelInfo();
  EXPECT_NE(vxt::MNNLightTracker(bare).IsOpen(), 0);
}

// The MNN back end says which model failed and how. Sealed files are all
// deciphered first: one that cannot be ends the opening with 20 and no line
// of the back end's own (the decryptor and the construction guard write
// theirs), whatever comes before it; a file that deciphers but is no network
// is named. A head file that does not load is reported by the guard alone.
TEST(LightModels, MnnBackEndNamesTheModelAndTheStepThatFailed) {
  const int32_t level = vxa::g_log_level;
  vxa::g_log_level = 3;
  struct Case {
    const char *t, *s, *h;
    int status;
    const char* line;  // nullptr: no line of the back end's own
  } cases[] = {
      {"absent", "search", "head", 20, nullptr},
      {"template", "absent", "head", 20, nullptr},
      {"template", "search", "absent", 20, nullptr},
      {"broken", "absent", "head", 20, nullptr},
      {"broken", "search", "head", 20, "Create template net failed, please check template model path"},
      {"template", "broken", "head", 20, "Create search net failed, please check search model path"},
      {"template", "search", "broken", 20, nullptr},
      {"template_mm", "search", "head", 23, "Create template input tensor failed"},
      {"template", "search_mm", "head", 23, "Create search input tensor failed"},
      {"template_nosession", "search", "head", 21, "Create template session failed, please check LightTrackerConfig"},
      {"template", "search_nosession", "head", 21, "Create search session failed, please check LightTrackerConfig"},
      {"template", "search", "head_nosession", 21, "Create head session failed, please check LightTrackerConfig"},
  };
  const auto own_lines = [](const crv::testing::LogCapture& log) {
    int own = 0;
    for (const char* m : {"Create template", "Create search", "Create head"}) own += log.Contains(m) ? 1 : 0;
    return own;
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.t) + " " + k.s + " " + k.h);
    crv::testing::LogCapture log;
    EXPECT_EQ(vxt::MNNLightTracker(LightConfig("official", k.t, k.s, k.h)).IsOpen(), k.status);
    if (k.line == nullptr) {
      EXPECT_EQ(own_lines(log), 0) << log.Text();
    } else {
      EXPECT_EQ(own_lines(log), 1) << log.Text();
      EXPECT_TRUE(log.ContainsError(k.line)) << log.Text();
    }
  }
  // With the decryptor off the files are read as they are: a missing one is
  // a model that does not load, and named.
  vxa::ModelDencrypt::GetInstance()->EnableToUseEncryptModel(false);
  const auto plain = [](const char* name) { return LightModelDir() + "/" + name + ".onnx"; };
  const struct {
    const char *t, *s;
    const char* line;
  } unsealed[] = {
      {"template", "search", nullptr},
      {"absent", "search", "Create template net failed, please check template model path"},
      {"template", "absent", "Create search net failed, please check search model path"},
  };
  for (const auto& k : unsealed) {
    SCOPED_TRACE(std::string("unsealed ") + k.t + " " + k.s);
    vxt::LightTrackerConfig c;
    c.template_model = plain(k.t);
    c.search_model = plain(k.s);
    c.head_model = plain("head");
    c.SetModelInfo("official");
    crv::testing::LogCapture log;
    vxt::MNNLightTracker backend(c);
    EXPECT_EQ(backend.IsOpen(), k.line == nullptr ? 0 : 20);
    EXPECT_EQ(own_lines(log), k.line == nullptr ? 0 : 1) << log.Text();
    if (k.line != nullptr) EXPECT_TRUE(log.ContainsError(k.line)) << log.Text();
  }
  vxa::ModelDencrypt::GetInstance()->EnableToUseEncryptModel(true);
  vxa::g_log_level = level;
}

vxt::LightTrackerConfig CompiledLightConfig(const char* family, const char* t, const char* s, const char* h) {
  vxt::LightTrackerConfig c;
  c.template_model = LightModelDir() + "/" + t + ".mlmodelc";
  c.search_model = LightModelDir() + "/" + s + ".mlmodelc";
  c.head_model = LightModelDir() + "/" + h + ".mlmodelc";
  c.engine_type = vxa::kAIEngineCoreML;
  c.SetModelInfo(family);
  return c;
}

// Settings that lack a name or a shape for one of the tensors the back ends
// feed or read open nothing, on either engine.
TEST(LightModels, SettingsWithoutEveryTensorOpenNothing) {
  struct Case {
    const char* what;
    std::function<void(vxt::LightTrackerConfig&)> spoil;
  } cases[] = {
      {"no template tensors", [](vxt::LightTrackerConfig& c) { c.template_info = vxa::util::ModelInfo(); }},
      {"search names without shapes", [](vxt::LightTrackerConfig& c) { c.search_info.input_shapes.clear(); }},
      {"search without outputs", [](vxt::LightTrackerConfig& c) { c.search_info.output_names.clear(); }},
      {"head with one input", [](vxt::LightTrackerConfig& c) {
         c.head_info.input_names.resize(1);
         c.head_info.input_shapes.resize(1);
       }},
      {"head with one output", [](vxt::LightTrackerConfig& c) { c.head_info.output_shapes.resize(1); }},
  };
  for (const Case& k : cases) {
    vxt::LightTrackerConfig mnn = LightConfig("official", "template", "search", "head");
    vxt::LightTrackerConfig cml = CompiledLightConfig("official", "template", "search", "head");
    k.spoil(mnn);
    k.spoil(cml);
    EXPECT_EQ(vxt::MNNLightTracker(mnn).IsOpen(), 20) << k.what;
    EXPECT_EQ(vxt::CoremlLightTracker(cml).IsOpen(), 20) << k.what;
  }
}

// The CoreML back end names the first model, in the order template, search,
// head, that fails to open; a template run that fails is logged and keeps
// the template of the last run that worked.
TEST(LightModels, CoremlBackEndNamesTheFailedModelAndKeepsTheLastTemplate) {
  const int32_t level = vxa::g_log_level;
  vxa::g_log_level = 3;
  struct Case {
    const char *t, *s, *h;
    const char* line;
  } cases[] = {
      {"absent", "search", "head", "CoremlLightTracker::Create template net failed, please check model path"},
      {"absent", "absent", "absent", "CoremlLightTracker::Create template net failed, please check model path"},
      {"template", "absent", "absent", "CoremlLightTracker::Create search net failed, please check model path"},
      {"template", "search", "absent", "CoremlLightTracker::Create head net failed, please check model path"},
  };
  for (const Case& k : cases) {
    crv::testing::LogCapture log;
    vxt::CoremlLightTracker backend(CompiledLightConfig("official", k.t, k.s, k.h));
    EXPECT_NE(backend.IsOpen(), 0) << k.line;
    EXPECT_TRUE(log.ContainsError(k.line)) << log.Text();
    int named = 0;
    for (const char* m : {"template net", "search net", "head net"}) named += log.Contains(m) ? 1 : 0;
    EXPECT_EQ(named, 1) << log.Text();
  }

  vxt::CoremlLightTracker backend(CompiledLightConfig("official", "template", "search", "head"));
  ASSERT_EQ(backend.IsOpen(), 0);
  cv::RNG rng(5);
  cv::Mat templ(127, 127, CV_32FC3), other(127, 127, CV_32FC3), search(255, 255, CV_32FC3);
  rng.fill(templ, cv::RNG::UNIFORM, -2.0, 2.0);
  rng.fill(other, cv::RNG::UNIFORM, -2.0, 2.0);
  rng.fill(search, cv::RNG::UNIFORM, -2.0, 2.0);
  ASSERT_EQ(backend.CreateTemplate(templ), 0);
  cv::Size_<int> size_a, size_b, size_c;
  std::vector<float> cls_a, cls_b, cls_c;
  std::vector<std::vector<float>> reg_a, reg_b, reg_c(6);
  ASSERT_EQ(backend.RunInference(search, size_a, cls_a, reg_a), 0);
  {
    crv::testing::LogCapture log;
    EXPECT_NE(backend.CreateTemplate(cv::Mat()), 0);
    EXPECT_TRUE(log.ContainsError("CoremlLightTracker::CreateTemplate failed")) << log.Text();
  }
  ASSERT_EQ(backend.RunInference(search, size_b, cls_b, reg_b), 0);
  EXPECT_EQ(size_b, size_a);
  EXPECT_EQ(cls_b, cls_a);
  EXPECT_EQ(reg_b, reg_a);
  // A template that did run replaces it; the lists come back four.
  ASSERT_EQ(backend.CreateTemplate(other), 0);
  ASSERT_EQ(backend.RunInference(search, size_c, cls_c, reg_c), 0);
  EXPECT_NE(cls_c, cls_a);
  EXPECT_EQ(reg_c.size(), 4u);
  vxa::g_log_level = level;
}

TEST(LightTracker, EngineeredNetworksFollowAMovingTarget) {
  vxt::AlgorithmParam param;
  param.light_template_model = LightModel("template");
  param.light_search_model = LightModel("search");
  param.light_head_model = LightModel("head");
  param.light_stride = 8;
  param.light_search_size = 300;
  vxt::LightTracker tracker;
  ASSERT_EQ(tracker.ReadParam(param), 0);
  EXPECT_EQ(tracker.config().stride, 16);
  EXPECT_EQ(tracker.config().search_size, 255);
  const cv::Mat patch = vxt_test::ScenePatch();
  cv::Point at(200, 150);
  cv::Rect_<double> box(at.x, at.y, 80, 80);
  cv::Rect_<double> result;
  float score = 0;
  EXPECT_EQ(tracker.Update(vxt_test::SceneWith(at, patch), box, result, score), 34);
  ASSERT_EQ(tracker.Init(vxt_test::SceneWith(at, patch), box), 0);
  for (int f = 1; f <= 12; ++f) {
    at += cv::Point(12, 8);
    ASSERT_EQ(tracker.Update(vxt_test::SceneWith(at, patch), box, box, score), 0);
    const cv::Point2d centre(box.x + box.width / 2, box.y + box.height / 2);
    EXPECT_LT(cv::norm(centre - cv::Point2d(at.x + 40, at.y + 40)), 20.0) << "frame " << f;
  }
  std::vector<float> map;
  tracker.impl()->GetConfMap(map);
  EXPECT_EQ(map.size(), 256u);
  param.light_engine_type = 2;
  EXPECT_EQ(tracker.ReadParam(param), 34);
  EXPECT_EQ(tracker.Init(vxt_test::SceneWith(at, patch), box), 34);
}

// A CoreML back end that did not open runs nothing, even where its template
// model opened.
TEST(LightModels, CoremlBackEndThatDidNotOpenRunsNothing) {
  const std::pair<vxt::LightTrackerConfig, const char*> cases[] = {
      {CompiledLightConfig("mmtracking", "template_mm", "search_mm", "head_mm"), "features that do not fit"},
      {CompiledLightConfig("official", "template", "search", "absent"), "no head"},
  };
  for (const auto& [config, what] : cases) {
    SCOPED_TRACE(what);
    vxt::CoremlLightTracker backend(config);
    const int status = backend.IsOpen();
    ASSERT_NE(status, 0);
    const cv::Mat templ(127, 127, CV_32FC3, cv::Scalar::all(0.5));
    const cv::Mat search(255, 255, CV_32FC3, cv::Scalar::all(0.5));
    cv::Size_<int> size(7, 7);
    std::vector<float> cls{1.0f};
    std::vector<std::vector<float>> reg(2);
    EXPECT_EQ(backend.CreateTemplate(templ), status);
    EXPECT_EQ(backend.RunInference(search, size, cls, reg), status);
    EXPECT_EQ(size, cv::Size_<int>(7, 7));
    EXPECT_EQ(cls, std::vector<float>{1.0f});
    EXPECT_EQ(reg.size(), 2u);
  }
}

// Outputs named in the settings that the compiled models do not have: the
// run fails with 25 and writes nothing.
TEST(LightModels, CoremlOutputsTheModelsLackFailTheRun) {
  struct Case {
    const char* what;
    std::function<void(vxt::LightTrackerConfig&)> rename;
    bool template_runs;
  } cases[] = {
      {"template output", [](vxt::LightTrackerConfig& c) { c.template_info.output_names = {"nothing"}; }, false},
      {"search output", [](vxt::LightTrackerConfig& c) { c.search_info.output_names = {"nothing"}; }, true},
      {"score map", [](vxt::LightTrackerConfig& c) { c.head_info.output_names[0] = "nothing"; }, true},
      {"box map", [](vxt::LightTrackerConfig& c) { c.head_info.output_names[1] = "nothing"; }, true},
  };
  cv::RNG rng(3);
  cv::Mat templ(127, 127, CV_32FC3), search(255, 255, CV_32FC3);
  rng.fill(templ, cv::RNG::UNIFORM, -2.0, 2.0);
  rng.fill(search, cv::RNG::UNIFORM, -2.0, 2.0);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    vxt::LightTrackerConfig c = CompiledLightConfig("official", "template", "search", "head");
    k.rename(c);
    vxt::CoremlLightTracker backend(c);
    ASSERT_EQ(backend.IsOpen(), 0);
    ASSERT_EQ(backend.CreateTemplate(templ), k.template_runs ? 0 : vxt::kLightRunFailed);
    cv::Size_<int> size(7, 7);
    std::vector<float> cls{1.0f};
    std::vector<std::vector<float>> reg(2);
    EXPECT_NE(backend.RunInference(search, size, cls, reg), 0);
    if (k.template_runs) EXPECT_EQ(backend.RunInference(search, size, cls, reg), vxt::kLightRunFailed);
    EXPECT_EQ(size, cv::Size_<int>(7, 7));
    EXPECT_EQ(cls, std::vector<float>{1.0f});
    EXPECT_EQ(reg.size(), 2u);
  }
}

TEST(LightModels, CompiledModelsAreRefusedAndRunLikeTheEngineOnes) {
  const auto compiled = CompiledLightConfig;
  EXPECT_EQ(vxt::LightTrackerImpl(compiled("mmtracking", "template_mm", "search_mm", "head_mm")).status(),
            vxt::kLightModelShapeMismatch);
  const cv::Mat patch = vxt_test::ScenePatch();
  const cv::Mat frame = vxt_test::SceneWith(cv::Point(240, 180), patch);
  const cv::Rect_<double> box(240, 180, 80, 80);
  vxt::LightTrackerImpl coreml(compiled("official", "template", "search", "head"));
  vxt::LightTrackerImpl mnn(LightConfig("official", "template", "search", "head"));
  ASSERT_EQ(coreml.status(), 0);
  ASSERT_EQ(coreml.Init(frame, box), 0);
  ASSERT_EQ(mnn.Init(frame, box), 0);
  const cv::Mat moved = vxt_test::SceneWith(cv::Point(250, 186), patch);
  cv::Rect_<double> a, b;
  float sa = 0, sb = 0;
  ASSERT_EQ(coreml.Update(moved, box, a, sa), 0);
  ASSERT_EQ(mnn.Update(moved, box, b, sb), 0);
  EXPECT_NEAR(a.x, b.x, 1e-3);
  EXPECT_NEAR(a.height, b.height, 1e-3);
  EXPECT_NEAR(sa, sb, 1e-4);
  // A head of three box planes runs, and its maps are refused.
  vxt::LightTrackerImpl three(compiled("official", "template", "search", "head_reg3"));
  ASSERT_EQ(three.status(), 0);
  ASSERT_EQ(three.Init(frame, box), 0);
  cv::Rect_<double> untouched(1, 2, 3, 4);
  EXPECT_EQ(three.Update(moved, box, untouched, sa), vxt::kLightRunFailed);
  EXPECT_EQ(untouched, cv::Rect_<double>(1, 2, 3, 4));
  std::vector<float> map{1.0f};
  three.GetConfMap(map);
  EXPECT_TRUE(map.empty());
}

// A back end that hands out maps planted by the test.
class PlantedLightTrack : public vxt::LightTrack {
 public:
  PlantedLightTrack(std::vector<float> cls, std::vector<std::vector<float>> reg, int n)
      : cls_(std::move(cls)), reg_(std::move(reg)), n_(n) {}
  int IsOpen() const override { return 0; }
  int CreateTemplate(const cv::Mat&) override { return 0; }
  int RunInference(const cv::Mat&, cv::Size_<int>& map_size, std::vector<float>& cls,
                   std::vector<std::vector<float>>& reg) override {
    map_size = cv::Size_<int>(n_, n_);
    cls = cls_;
    reg = reg_;
    return 0;
  }

 private:
  std::vector<float> cls_;
  std::vector<std::vector<float>> reg_;
  int n_;
};

// The decoding of planted maps (the penalty and window, the size blend, the
// 10-pixel floor, the clamp to the image and the score) against numpy's
// transcription of the same steps.
TEST(LightTracker, PlantedMapsDecodeAsNumpyWorksThemOut) {
  struct Case {
    const char* name;
    cv::Rect_<double> box;
    int peak_row, peak_col;
    float peak_logit, background_logit;
    float box_scale;  // of the planted distances, against the previous box
  } cases[] = {
      {"a peak off the centre", {300, 200, 80, 120}, 10, 5, 4.f, -2.f, 1.1f},
      {"a narrow box blended below ten pixels", {100, 100, 8, 40}, 8, 8, 6.f, -3.f, 0.3f},
      {"a peak that carries the box past the right edge", {560, 50, 70, 60}, 7, 15, 5.f, -1.f, 1.f},
      {"no positive logit anywhere", {200, 150, 90, 90}, 3, 12, -0.5f, -4.f, 0.8f},
  };
  const cv::Mat image = vxt_test::SceneWith({280, 200}, vxt_test::ScenePatch());
  constexpr int n = 16;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vxt::LightTrackerConfig config;
    config.SetModelInfo("official");
    // The distances of the planted boxes in search-model pixels, about the
    // previous box's size there.
    const float ctx = float(c.box.width + c.box.height) * config.context_amount;
    const float scale = float(config.template_size) /
                        std::sqrt((float(c.box.width) + ctx) * (float(c.box.height) + ctx));
    cv::RNG rng(unsigned(c.peak_row * 31 + c.peak_col));
    std::vector<float> cls(n * n);
    std::vector<std::vector<float>> reg(4, std::vector<float>(n * n));
    for (int i = 0; i < n * n; ++i) {
      cls[size_t(i)] = c.background_logit + float(rng.gaussian(0.7));
      for (int k = 0; k < 4; ++k) {
        const double side = (k % 2 == 0 ? c.box.width : c.box.height) * scale * c.box_scale * 0.5;
        reg[size_t(k)][size_t(i)] = float(side * rng.uniform(0.7, 1.3));
      }
    }
    cls[size_t(c.peak_row * n + c.peak_col)] = c.peak_logit;
    vxt::LightTrackerImpl impl(config, std::make_shared<PlantedLightTrack>(cls, reg, n));
    ASSERT_EQ(impl.status(), 0);
    ASSERT_EQ(impl.Init(image, c.box), 0);
    cv::Rect_<double> result;
    float score = -1;
    ASSERT_EQ(impl.Update(image, c.box, result, score), 0);

    trackoracle::OracleDir dir;
    dir.Write("cls.f32", cls);
    std::vector<float> planes;
    for (const auto& plane : reg) planes.insert(planes.end(), plane.begin(), plane.end());
    dir.Write("reg.f32", planes);
    std::ostringstream args;
    args.precision(17);
    args << "{\"n\": " << n << ", \"box\": [" << c.box.x << ", " << c.box.y << ", " << c.box.width << ", "
         << c.box.height << "], \"cols\": " << image.cols << ", \"rows\": " << image.rows
         << ", \"stride\": " << config.stride << ", \"search_size\": " << config.search_size
         << ", \"template_size\": " << config.template_size << ", \"penalty_k\": " << config.penalty_k
         << ", \"window_influence\": " << config.window_influence << ", \"lr\": " << config.lr
         << ", \"context_amount\": " << config.context_amount << ", \"grid_offset\": " << config.grid_offset << "}";
    {
      std::ofstream f(dir.path() + "/args.json");
      f << args.str();
    }
    const std::string script = std::string(VEYRA_LIGHTTRACK_TEST_DIR) + "/light_decode.py";
    ASSERT_EQ(std::system((VEYRA_PYTHON " '" + script + "' '" + dir.path() + "'").c_str()), 0);
    const std::vector<double> want = dir.ReadDoubles("out.f64");
    ASSERT_EQ(want.size(), 5u);
    EXPECT_NEAR(result.x, want[0], 1e-3);
    EXPECT_NEAR(result.y, want[1], 1e-3);
    EXPECT_NEAR(result.width, want[2], 1e-3);
    EXPECT_NEAR(result.height, want[3], 1e-3);
    EXPECT_NEAR(score, want[4], 1e-5);
    // The blended size is the tracker's target size afterwards: the context
    // square it gives is that of the oracle's box, wherever the picture did
    // not cut the box.
    if (want[0] + want[2] < image.cols && want[1] + want[3] < image.rows) {
      impl.UpdateCtxSize();
      const double wctx = (want[2] + want[3]) * config.context_amount;
      EXPECT_NEAR(impl.context_size(), std::sqrt((want[2] + wctx) * (want[3] + wctx)), 1e-3);
    }
  }
}

// The step's own box rule: a box may start on the last column or row and
// may be as large as the frame; anything outside or without a side is
// refused with 39.
TEST(LightTracker, UpdateTakesBoxesOnTheEdgesAndRefusesTheRest) {
  constexpr int n = 16;
  vxt::LightTrackerConfig config;
  config.SetModelInfo("official");
  auto backend = std::make_shared<PlantedLightTrack>(std::vector<float>(n * n, 1.0f),
                                                     std::vector<std::vector<float>>(4, std::vector<float>(n * n, 20.0f)), n);
  vxt::LightTrackerImpl impl(config, backend);
  ASSERT_EQ(impl.status(), 0);
  // Settings without a score map are not usable.
  for (const auto& [stride, search] : {std::pair<int, int>(0, 255), {16, 0}, {-16, 255}, {16, -255}}) {
    vxt::LightTrackerConfig bad = config;
    bad.stride = stride;
    bad.search_size = search;
    EXPECT_EQ(vxt::LightTrackerImpl(bad, backend).status(), 34) << stride << " " << search;
  }
  // A registered id that does not name its model file.
  vxt::LightTrackerConfig unnamed = config;
  unnamed.search_model_id = 987654;
  {
    const int level = vxa::g_log_level;
    vxa::g_log_level = 3;
    crv::testing::LogCapture log;
    EXPECT_EQ(vxt::LightTrackerImpl(unnamed, backend).status(), 500);
    // No engine of that number: no back end.
    vxt::LightTrackerConfig engine2 = config;
    engine2.engine_type = static_cast<vxa::AIEngineType>(2);
    EXPECT_EQ(vxt::LightTrackerImpl(engine2).status(), 34);
    vxa::g_log_level = level;
    EXPECT_TRUE(log.ContainsError("model check failed")) << log.Text();
    EXPECT_TRUE(log.ContainsError("LightTrackerImpl::LightTrackerImpl create tracker failed")) << log.Text();
  }
  const cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(90, 100, 110));
  ASSERT_EQ(impl.Init(frame, {100, 80, 40, 40}), 0);
  struct Case {
    cv::Rect_<double> box;
    bool taken;
  };
  const Case cases[] = {
      {{0, 0, 40, 40}, true},        {{320, 10, 20, 20}, true},     {{10, 240, 20, 20}, true},
      {{0, 0, 320, 240}, true},      {{-0.5, 10, 20, 20}, false},   {{10, -0.5, 20, 20}, false},
      {{320.5, 10, 20, 20}, false},  {{10, 240.5, 20, 20}, false},  {{10, 10, 0, 20}, false},
      {{10, 10, 20, 0}, false},      {{0, 0, 321, 20}, false},      {{0, 0, 20, 241}, false},
  };
  for (const Case& c : cases) {
    cv::Rect_<double> result(1, 2, 3, 4);
    float score = -5;
    const int rc = impl.Update(frame, c.box, result, score);
    if (c.taken) {
      EXPECT_NE(rc, 39) << c.box;
    } else {
      EXPECT_EQ(rc, 39) << c.box;
      EXPECT_EQ(result, cv::Rect_<double>(1, 2, 3, 4)) << c.box;
    }
  }
}

// A back end whose box distances are not finite gives a prediction that
// overlaps nothing: the step fails with 39 and one error line, and neither
// the result nor the score is written (an empty box is not a tracked one).
TEST(LightTracker, APredictionThatIsNotFiniteFailsTheStep) {
  constexpr int n = 16;
  vxt::LightTrackerConfig config;
  config.SetModelInfo("official");
  const cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(90, 100, 110));
  for (const float bad : {std::nanf(""), INFINITY}) {
    SCOPED_TRACE(bad);
    std::vector<std::vector<float>> reg(4, std::vector<float>(n * n, 20.0f));
    for (auto& plane : reg) plane.assign(plane.size(), bad);
    vxt::LightTrackerImpl impl(config,
                               std::make_shared<PlantedLightTrack>(std::vector<float>(n * n, 2.0f), reg, n));
    ASSERT_EQ(impl.Init(frame, {100, 80, 40, 40}), 0);
    const int level = vxa::g_log_level;
    vxa::g_log_level = 3;
    crv::testing::LogCapture log;
    cv::Rect_<double> result(1, 2, 3, 4);
    float score = -5;
    EXPECT_EQ(impl.Update(frame, {100, 80, 40, 40}, result, score), 39);
    vxa::g_log_level = level;
    EXPECT_EQ(result, cv::Rect_<double>(1, 2, 3, 4));
    EXPECT_EQ(score, -5);
    EXPECT_TRUE(log.ContainsError("the predicted box lies outside the image")) << log.Text();
  }
}

// The confidence map is the last run's raw logits: kept by a step refused
// before the run, emptied by a run that failed.
TEST(LightTracker, TheConfidenceMapIsTheLastRunsLogits) {
  constexpr int n = 16;
  class Switchable : public PlantedLightTrack {
   public:
    using PlantedLightTrack::PlantedLightTrack;
    int RunInference(const cv::Mat& x, cv::Size_<int>& map_size, std::vector<float>& cls,
                     std::vector<std::vector<float>>& reg) override {
      PlantedLightTrack::RunInference(x, map_size, cls, reg);
      return code;
    }
    int code = 0;
  };
  std::vector<float> logits(n * n);
  for (int i = 0; i < n * n; ++i) logits[size_t(i)] = float(i % 7) - 3.5f;
  vxt::LightTrackerConfig config;
  config.SetModelInfo("official");
  auto backend =
      std::make_shared<Switchable>(logits, std::vector<std::vector<float>>(4, std::vector<float>(n * n, 20.0f)), n);
  vxt::LightTrackerImpl impl(config, backend);
  const cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(90, 100, 110));
  ASSERT_EQ(impl.Init(frame, {100, 80, 40, 40}), 0);
  cv::Rect_<double> result;
  float score = 0;
  ASSERT_EQ(impl.Update(frame, {100, 80, 40, 40}, result, score), 0);
  std::vector<float> map;
  impl.GetConfMap(map);
  EXPECT_EQ(map, logits);
  EXPECT_EQ(impl.Update(frame, {-1, 80, 40, 40}, result, score), 39);
  impl.GetConfMap(map);
  EXPECT_EQ(map, logits);
  backend->code = vxt::kLightRunFailed;
  EXPECT_EQ(impl.Update(frame, {100, 80, 40, 40}, result, score), vxt::kLightRunFailed);
  impl.GetConfMap(map);
  EXPECT_TRUE(map.empty());
}

// A back end whose maps are not the window's grid, or whose box planes are
// not as long as its score map, fails the step instead of being read past
// the end or against a window of another size.
TEST(LightTracker, MapsOffTheWindowsGridFailTheStep) {
  vxt::LightTrackerConfig config;
  config.SetModelInfo("official");
  const cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(90, 100, 110));
  class OffGrid : public vxt::LightTrack {
   public:
    OffGrid(cv::Size s, int short_plane) : s_(s), short_plane_(short_plane) {}
    int IsOpen() const override { return 0; }
    int CreateTemplate(const cv::Mat&) override { return 0; }
    int RunInference(const cv::Mat&, cv::Size_<int>& map_size, std::vector<float>& cls,
                     std::vector<std::vector<float>>& reg) override {
      map_size = s_;
      cls.assign(size_t(s_.area()), 1.0f);
      reg.assign(4, std::vector<float>(size_t(s_.area()), 20.0f));
      if (short_plane_ >= 0) reg[size_t(short_plane_)].resize(size_t(s_.area()) / 2);
      return 0;
    }

   private:
    cv::Size s_;
    int short_plane_;
  };
  const struct {
    cv::Size map;
    int short_plane;
  } cases[] = {{{8, 16}, -1}, {{16, 8}, -1}, {{32, 8}, -1}, {{16, 16}, 0}, {{16, 16}, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.map << " short plane " << c.short_plane);
    vxt::LightTrackerImpl impl(config, std::make_shared<OffGrid>(c.map, c.short_plane));
    ASSERT_EQ(impl.Init(frame, {100, 80, 40, 40}), 0);
    cv::Rect_<double> result(1, 2, 3, 4);
    float score = -5;
    EXPECT_EQ(impl.Update(frame, {100, 80, 40, 40}, result, score), vxt::kLightRunFailed);
    EXPECT_EQ(result, cv::Rect_<double>(1, 2, 3, 4));
    EXPECT_EQ(score, -5);
  }
}

TEST(LightTracker, ContextAndWindowOfTheDefaults) {
  vxt::LightTrackerConfig c;
  c.SetModelInfo("official");
  vxt::LightTrackerImpl impl(c, nullptr);
  EXPECT_EQ(impl.status(), 34);
  ASSERT_EQ(impl.window().rows, 16);
  EXPECT_EQ(impl.window().at<float>(0, 0), 0.0f);
  EXPECT_EQ(impl.window().at<float>(15, 15), 0.0f);
}

// Every crop against OpenCV's border-and-resize over the same square, with
// the half-way corners rounded to even.
TEST(LightTracker, SearchPatchMatchesBorderedResize) {
  cv::Mat image(120, 160, CV_8UC3);
  cv::randu(image, cv::Scalar::all(0), cv::Scalar::all(255));
  const cv::Scalar pad(11, 22, 33);
  struct Case {
    cv::Rect_<double> box;
    int side;
    int xmin, ymin;
  };
  // centre - (side + 1) / 2: 2.5 -> 2, 3.5 -> 4, -2.5 -> -2, -3.5 -> -4.
  const Case cases[] = {
      {{10, 10, 10, 10}, 24, 2, 2},
      {{11, 11, 10, 10}, 24, 4, 4},
      {{-4, -4, 10, 10}, 6, -2, -2},
      {{-5, 0, 10, 10}, 6, -4, 2},
      // 2.5000048 is a half within the tolerance (to even); 2.50002 is not.
      {{10.000005, 10, 10, 10}, 24, 2, 2},
      {{10.00002, 10, 10, 10}, 24, 3, 2},
      {{150, 110, 20, 20}, 40, 140, 100},
      // Squares that end on the last column, one past it, one past the last row.
      {{140, 50, 20, 20}, 21, 139, 49},
      {{141, 50, 20, 20}, 21, 140, 49},
      {{50, 101, 20, 20}, 21, 49, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    const cv::Mat got = vxt::GetSearchPatch(image, c.box, c.side, 32, pad);
    cv::Mat big;
    const int margin = 64;
    cv::copyMakeBorder(image, big, margin, margin, margin, margin, cv::BORDER_CONSTANT, pad);
    cv::Mat want;
    cv::resize(big(cv::Rect(c.xmin + margin, c.ymin + margin, c.side, c.side)), want, cv::Size(32, 32), 0, 0,
               cv::INTER_LINEAR);
    ASSERT_EQ(got.size(), cv::Size(32, 32));
    EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0.0);
  }
}

}  // namespace

namespace {

TEST(LightTrackerSequences, EngineeredNetworksOnMadeSequences) {
  vxt::AlgorithmParam param;
  param.light_template_model = LightModel("template");
  param.light_search_model = LightModel("search");
  param.light_head_model = LightModel("head");
  vxt::LightTracker tracker;
  ASSERT_EQ(tracker.ReadParam(param), 0);
  vxt_test::ExpectSiameseBar(vxt_test::ScoreOnMadeSequences(tracker));
}

}  // namespace

namespace {

// The settings a caller may choose reach the tracker; its geometry stays the
// one its models were made for, and engine options count only for engine 3.
TEST(LightTracker, ReadParamTakesTheCallersSettingsAndKeepsTheGeometry) {
  vxt::AlgorithmParam param;
  param.light_template_model = "t.crv";
  param.light_search_model = "s.crv";
  param.light_head_model = "h.crv";
  param.light_tracker_name = "named";
  param.light_lr = 0.3f;
  param.light_penalty_k = 0.04f;
  param.light_window_influence = 0.4f;
  param.light_engine_options[0] = 7;
  param.light_engine_options[1] = 8;
  param.light_engine_options[2] = 9;
  param.light_stride = 8;
  param.light_template_size = 100;
  param.light_search_size = 300;
  param.light_context_amount = 0.9f;
  param.light_model_name = "mmtracking";
  param.light_template_model_id = 987651;
  param.light_search_model_id = 987652;
  param.light_head_model_id = 987653;
  for (const int engine : {2, 3}) {
    SCOPED_TRACE(engine);
    param.light_engine_type = engine;
    vxt::LightTracker tracker;
    // Ids the registry does not know fail the model check.
    EXPECT_EQ(tracker.ReadParam(param), 500);
    const vxt::LightTrackerConfig& c = tracker.config();
    EXPECT_EQ(c.template_model, "t.crv");
    EXPECT_EQ(c.search_model, "s.crv");
    EXPECT_EQ(c.head_model, "h.crv");
    EXPECT_EQ(c.tracker_name, "named");
    EXPECT_EQ(c.template_model_id, 987651);
    EXPECT_EQ(c.search_model_id, 987652);
    EXPECT_EQ(c.head_model_id, 987653);
    EXPECT_EQ(int(c.engine_type), engine);
    EXPECT_FLOAT_EQ(c.lr, 0.3f);
    EXPECT_FLOAT_EQ(c.penalty_k, 0.04f);
    EXPECT_FLOAT_EQ(c.window_influence, 0.4f);
    const std::array<int32_t, 3> options = engine == 3 ? std::array<int32_t, 3>{{7, 8, 9}} : std::array<int32_t, 3>{};
    EXPECT_EQ(c.engine_options, options);
    EXPECT_EQ(c.stride, 16);
    EXPECT_EQ(c.template_size, 127);
    EXPECT_EQ(c.search_size, 255);
    EXPECT_FLOAT_EQ(c.context_amount, 0.465f);
    EXPECT_EQ(c.model_name, "official");
    // The family's tensors and normalisation are those of the named family.
    ASSERT_EQ(c.template_info.input_names.size(), 1u);
    EXPECT_EQ(c.template_info.input_names[0], "template");
    EXPECT_FLOAT_EQ(c.grid_offset, 0.5f);
  }
}

}  // namespace

namespace {

// A back end that keeps the template input it was given.
class TemplateKeeper : public vxt::LightTrack {
 public:
  int IsOpen() const override { return 0; }
  int CreateTemplate(const cv::Mat& x) override {
    x.copyTo(template_);
    return 0;
  }
  int RunInference(const cv::Mat&, cv::Size_<int>&, std::vector<float>&, std::vector<std::vector<float>>&) override {
    return vxt::kLightRunFailed;
  }
  cv::Mat template_;
};

// The template crop of a box on the left edge is bordered with the start
// frame's mean colour, against OpenCV's own border and resize; boxes too
// small to start from and boxes outside the frame write their error lines.
TEST(LightTracker, TemplateBorderIsTheFramesMeanAndRefusalsAreLogged) {
  vxt::LightTrackerConfig config;
  config.SetModelInfo("official");
  // The crop as it is, so the test sees its pixels.
  config.mean = {0, 0, 0};
  config.norm = {1, 1, 1};
  config.planar_input = false;
  config.swap_rb = false;
  cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(40, 60, 80));
  frame(cv::Rect(160, 0, 160, 240)).setTo(cv::Scalar(120, 140, 160));
  const cv::Scalar mean(80, 100, 120);
  auto keeper = std::make_shared<TemplateKeeper>();
  vxt::LightTrackerImpl impl(config, keeper);
  ASSERT_EQ(impl.Init(frame, {0, 100, 40, 40}), 0);
  // Side round(sqrt(77.2 x 77.2)) = 77 about the centre (20, 120): the
  // square starts 19 columns left of the frame.
  cv::Mat big;
  cv::copyMakeBorder(frame, big, 64, 64, 64, 64, cv::BORDER_CONSTANT, mean);
  cv::Mat want;
  cv::resize(big(cv::Rect(-19 + 64, 81 + 64, 77, 77)), want, cv::Size(127, 127), 0, 0, cv::INTER_LINEAR);
  want.convertTo(want, CV_32F);
  ASSERT_EQ(keeper->template_.size(), cv::Size(127, 127));
  EXPECT_EQ(cv::norm(keeper->template_, want, cv::NORM_INF), 0.0);
  // The template's side comes from the box's whole pixels: 40.7 x 40.7
  // gives the same 77-pixel square at the same corner.
  auto fractional = std::make_shared<TemplateKeeper>();
  vxt::LightTrackerImpl fraction_impl(config, fractional);
  ASSERT_EQ(fraction_impl.Init(frame, {0, 100, 40.7, 40.7}), 0);
  ASSERT_EQ(fractional->template_.size(), cv::Size(127, 127));
  EXPECT_EQ(cv::norm(fractional->template_, want, cv::NORM_INF), 0.0);

  const int level = vxa::g_log_level;
  vxa::g_log_level = 3;
  {
    crv::testing::LogCapture log;
    EXPECT_EQ(impl.Init(frame, {10, 10, 4, 5.5}), 39);
    EXPECT_TRUE(log.ContainsError("object bbox is too small")) << log.Text();
  }
  {
    crv::testing::LogCapture log;
    cv::Rect_<double> result;
    float score = 0;
    EXPECT_EQ(impl.Update(frame, {-1, 10, 20, 20}, result, score), 39);
    EXPECT_TRUE(log.ContainsError("invalid input box.")) << log.Text();
  }
  vxa::g_log_level = level;

  // Settings the preprocessing refuses (two mean values for three channels):
  // its code comes back from Init and the back end gets no template; the
  // search step answers 26.
  vxt::LightTrackerConfig short_mean = config;
  short_mean.mean = {0, 0};
  auto untouched = std::make_shared<TemplateKeeper>();
  vxt::LightTrackerImpl refused(short_mean, untouched);
  EXPECT_EQ(refused.Init(frame, {100, 100, 40, 40}), 3);
  EXPECT_TRUE(untouched->template_.empty());
  cv::Rect_<double> result(1, 2, 3, 4);
  float score = -5;
  EXPECT_EQ(refused.Update(frame, {100, 100, 40, 40}, result, score), 26);
  EXPECT_EQ(result, cv::Rect_<double>(1, 2, 3, 4));
}

// A (N, C, H, W) tensor of the values 0, 1, 2, ... in memory order.
class CountingMap : public vxa::FeatureMap<float> {
 public:
  CountingMap(int n, int c, int h, int w) : c_(c), h_(h), w_(w), v_(static_cast<size_t>(n) * c * h * w) {
    for (size_t i = 0; i < v_.size(); ++i) v_[i] = static_cast<float>(i);
  }
  int Channel() const override { return c_; }
  int Width() const override { return w_; }
  int Height() const override { return h_; }
  int ElementSize() const override { return static_cast<int>(v_.size()); }
  float* Ptr() const override { return const_cast<float*>(v_.data()); }
  float At(int, int c, int h, int w) const override { return v_[(static_cast<size_t>(c) * h_ + h) * w_ + w]; }

 private:
  int c_, h_, w_;
  std::vector<float> v_;
};

// The head's outputs are one score plane and four box planes over one grid,
// read plane by plane; any other shape, a grid without rows or columns
// included, is refused and leaves what the caller holds alone.
TEST(LightTrackHead, OutputsOfAnyOtherShapeAreRefused) {
  using Shape = std::array<int, 4>;
  struct Case {
    const char* name;
    Shape score, box;
  };
  const Case refused[] = {
      {"no rows", {1, 1, 0, 4}, {1, 4, 0, 4}},        {"no columns", {1, 1, 3, 0}, {1, 4, 3, 0}},
      {"two score planes", {1, 2, 3, 4}, {1, 4, 3, 4}}, {"three box planes", {1, 1, 3, 4}, {1, 3, 3, 4}},
      {"box grid wider", {1, 1, 3, 4}, {1, 4, 3, 5}},  {"box grid taller", {1, 1, 3, 4}, {1, 4, 4, 4}},
      {"two score batches", {2, 1, 3, 4}, {1, 4, 3, 4}}, {"two box batches", {1, 1, 3, 4}, {2, 4, 3, 4}},
  };
  const auto make = [](const Shape& s) { return std::make_shared<CountingMap>(s[0], s[1], s[2], s[3]); };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    cv::Size_<int> size(9, 9);
    std::vector<float> cls = {7};
    std::vector<std::vector<float>> reg = {{5}};
    EXPECT_EQ(vxt::ReadHeadOutputs(make(c.score), make(c.box), size, cls, reg), vxt::kLightRunFailed);
    EXPECT_EQ(size, cv::Size_<int>(9, 9));
    EXPECT_EQ(cls, std::vector<float>{7});
    EXPECT_EQ(reg.size(), 1u);
  }
  cv::Size_<int> size;
  std::vector<float> cls;
  std::vector<std::vector<float>> reg;
  EXPECT_EQ(vxt::ReadHeadOutputs(nullptr, make({1, 4, 3, 4}), size, cls, reg), vxt::kLightRunFailed);
  ASSERT_EQ(vxt::ReadHeadOutputs(make({1, 1, 3, 4}), make({1, 4, 3, 4}), size, cls, reg), 0);
  EXPECT_EQ(size, cv::Size_<int>(4, 3));
  ASSERT_EQ(cls.size(), 12u);
  EXPECT_EQ(cls[11], 11.0f);
  ASSERT_EQ(reg.size(), 4u);
  for (int k = 0; k < 4; ++k) {
    ASSERT_EQ(reg[k].size(), 12u);
    EXPECT_EQ(reg[k][0], 12.0f * k);
    EXPECT_EQ(reg[k][11], 12.0f * k + 11);
  }
}

}  // namespace
