#include "trackerv2/library/siamrpn/siamrpn_tracker.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "generated_models_env.h"
#include "llog/log_capture.h"
#include "mnn/tensor.h"
#include "trackerv2/algorithm_param.h"
#include "trackerv2/library/siamrpn/mnn/mnn_siamrpn_tracker.h"
#include "trackerv2/library/tracking_input.h"
#include "util/model_interact.h"
#include "util/model_watch_dog.h"
#include "util/vxa_log.h"
#include "siamrpn_step_oracle.h"
#include "tracking_oracle.h"

std::string& SiamrpnModelDir();  // siamrpn_detect_test.cpp

namespace {

// The generated models of siamrpn_models.py, made by the detect tests'
// environment in the same program.
std::string TrackerModel(const std::string& folder, const std::string& name) {
  return vxa_test::EngineModel(folder + "/" + name, false, ".mnn");
}

std::string ModelFolder() { return SiamrpnModelDir(); }

vxt::AlgorithmParam Param(const std::string& neck = "neck", const std::string& backbone = "template") {
  vxt::AlgorithmParam p;
  p.siamrpn_template = TrackerModel(ModelFolder(), backbone);
  p.siamrpn_template_neck = TrackerModel(ModelFolder(), neck);
  p.siamrpn_detect = TrackerModel(ModelFolder(), "search");
  p.siamrpn_head = TrackerModel(ModelFolder(), "head");
  return p;
}

cv::Mat TrackerPhoto() {
  cv::Mat full = cv::imread("/usr/lib/python3/dist-packages/skimage/data/astronaut.png", cv::IMREAD_COLOR);
  return full.empty() ? cv::Mat() : full(cv::Rect(100, 20, 320, 240)).clone();
}

TEST(SiamrpnTracker, FirstStepMatchesOpenCvDnnAndNumpy) {
  const cv::Mat img = TrackerPhoto();
  ASSERT_FALSE(img.empty());
  const cv::Rect2d box(120, 80, 60, 50);
  vxt::SiamRPNTrackerv2 tracker;
  ASSERT_EQ(tracker.ReadParam(Param()), 0);
  ASSERT_EQ(tracker.Init(img, box), 0);
  cv::Rect2d result;
  float score = -1.f;
  ASSERT_EQ(tracker.Update(img, box, result, score), 0);

  trackoracle::OracleDir dir;
  dir.Write("image.u8", std::vector<uint8_t>(img.data, img.data + img.total() * 3));
  std::ostringstream args;
  args << "{\"rows\": " << img.rows << ", \"cols\": " << img.cols << ", \"box\": [" << box.x << ", " << box.y << ", "
       << box.width << ", " << box.height << "], \"models\": \"" << ModelFolder() << "\"}";
  const std::string script =
      std::string(VEYRA_SOURCE_DIR) + "/deps/vxr/vxa/src/trackerv2/library/siamrpn/test/siamrpn_models.py";
  siamrpn_test::ExpectTheScriptsStep(script, dir, args.str(), result, score);
  if (HasFatalFailure()) return;

  // A second target replaces the first one's kernels.
  ASSERT_EQ(tracker.Init(img, {30, 40, 50, 70}), 0);
  EXPECT_EQ(tracker.Update(img, {30, 40, 50, 70}, result, score), 0);
}

// Template networks of other layouts: a backbone whose maps the neck cannot
// take, or a neck without one of its inputs, is refused when the tracker
// starts; one whose map is exactly the
// neck's window, or a neck of one row or one column, makes the kernels of
// the map's centre window, checked through the first step against OpenCV's
// DNN runner and numpy.
TEST(SiamrpnTracker, TemplateNetworksOfOtherLayouts) {
  const cv::Mat img = TrackerPhoto();
  ASSERT_FALSE(img.empty());
  const cv::Rect2d box(120, 80, 60, 50);
  struct Case {
    const char* backbone;
    const char* neck;
    int rows, cols;  // of the neck's inputs
    int code;
  } cases[] = {
      {"template_thin", "neck", 7, 7, vxt::kSiamrpnTensorMismatch},
      {"template_b2", "neck", 7, 7, vxt::kSiamrpnTensorMismatch},
      {"template_flat", "neck", 7, 7, vxt::kSiamrpnTensorMismatch},
      {"template", "neck_tall", 16, 7, vxt::kSiamrpnTensorMismatch},
      {"template", "neck_broad", 7, 16, vxt::kSiamrpnTensorMismatch},
      {"template", "neck_b2", 7, 7, vxt::kSiamrpnTensorMismatch},
      {"template", "neck_misnamed", 7, 7, vxt::kSiamrpnTensorMismatch},
      // What the run returns is checked again before the window is read.
      {"template_lying_b2", "neck", 7, 7, vxt::kSiamrpnRunFailed},
      {"template_lying_c64", "neck", 7, 7, vxt::kSiamrpnRunFailed},
      {"template_exact", "neck", 7, 7, 0},
      {"template", "neck_column", 7, 1, 0},
      {"template", "neck_row", 1, 7, 0},
  };
  const std::string script =
      std::string(VEYRA_SOURCE_DIR) + "/deps/vxr/vxa/src/trackerv2/library/siamrpn/test/siamrpn_models.py";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.backbone) + " + " + c.neck);
    vxt::SiamRPNTrackerv2 tracker;
    ASSERT_EQ(tracker.ReadParam(Param(c.neck, c.backbone)), 0);
    ASSERT_EQ(tracker.Init(img, box), c.code);
    cv::Rect2d result(1, 2, 3, 4);
    float score = -1.f;
    if (c.code != 0) {
      EXPECT_EQ(tracker.Update(img, box, result, score), vxt::kAlgorithmInvalidInput);
      continue;
    }
    ASSERT_EQ(tracker.Update(img, box, result, score), 0);
    trackoracle::OracleDir dir;
    dir.Write("image.u8", std::vector<uint8_t>(img.data, img.data + img.total() * 3));
    std::ostringstream args;
    args << "{\"rows\": " << img.rows << ", \"cols\": " << img.cols << ", \"box\": [" << box.x << ", " << box.y
         << ", " << box.width << ", " << box.height << "], \"models\": \"" << ModelFolder() << "\", \"template\": \""
         << c.backbone << "\", \"neck\": \"" << c.neck << "\", \"neck_in\": [" << c.rows << ", " << c.cols << "]}";
    siamrpn_test::ExpectTheScriptsStep(script, dir, args.str(), result, score);
    if (HasFatalFailure()) return;
  }
}

// The template branch on its own: the kernels of a box are those OpenCV's
// DNN runner makes from the black-padded crop of side
// int(sqrt((w + p)(h + p))), p = (w + h) / 2, resized to 127, and they follow
// what the list held before; a frame that is not 8-bit colour appends
// nothing.
TEST(SiamrpnTemplate, KernelsFollowEarlierEntriesAndMatchOpenCvDnn) {
  const cv::Mat img = TrackerPhoto();
  ASSERT_FALSE(img.empty());
  vxt::SiamrpnTrackerConfig config;
  config.siamrpn_template = TrackerModel(ModelFolder(), "template");
  config.siamrpn_template_neck = TrackerModel(ModelFolder(), "neck");
  const std::string script =
      std::string(VEYRA_SOURCE_DIR) + "/deps/vxr/vxa/src/trackerv2/library/siamrpn/test/siamrpn_models.py";
  const struct {
    cv::Rect2d box;
    float side;
  } cases[] = {
      // p = 15, sqrt(35 x 25) = 29.58: a crop of 29.
      {{150, 110, 20, 10}, 29.5804f},
      // At the corner, so that most of the crop is black padding.
      {{2, 3, 40, 30}, 69.8212f},
  };
  vxt::SiamRPNTrackerTemplatev2 branch(config);
  ASSERT_EQ(branch.IsOpen(), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.box);
    std::unique_ptr<MNN::Tensor> earlier(
        MNN::Tensor::create({1, 1, 1, 1}, MNN::halide_type_of<float>(), nullptr, MNN::Tensor::CAFFE));
    std::vector<MNN::Tensor*> kernels = {earlier.get()};
    ASSERT_EQ(branch.GenerateTemplateKernels(img, c.box, kernels), 0);
    EXPECT_NEAR(branch.CropSide(), c.side, 1e-3f);
    ASSERT_EQ(kernels.size(), 5u);
    EXPECT_EQ(kernels[0], earlier.get());
    std::vector<std::unique_ptr<MNN::Tensor>> owned;
    for (size_t k = 1; k < kernels.size(); ++k) owned.emplace_back(kernels[k]);

    trackoracle::OracleDir dir;
    dir.Write("image.u8", std::vector<uint8_t>(img.data, img.data + img.total() * 3));
    std::ostringstream args;
    args << "{\"rows\": " << img.rows << ", \"cols\": " << img.cols << ", \"box\": [" << c.box.x << ", "
         << c.box.y << ", " << c.box.width << ", " << c.box.height << "], \"models\": \"" << ModelFolder() << "\"}";
    {
      std::ofstream f(dir.path() + "/args.json");
      f << args.str();
    }
    ASSERT_EQ(std::system((VEYRA_PYTHON " '" + script + "' kernels '" + dir.path() + "'").c_str()), 0);
    const std::vector<double> want = dir.ReadDoubles("out.f64");
    const size_t each = 128 * 5 * 5;
    ASSERT_EQ(want.size(), 4 * each);
    for (size_t k = 0; k < 4; ++k) {
      ASSERT_EQ(owned[k]->shape(), (std::vector<int>{1, 128, 5, 5}));
      const float* got = owned[k]->host<float>();
      for (size_t i = 0; i < each; ++i) ASSERT_NEAR(got[i], want[k * each + i], 1e-4) << "kernel " << k << " at " << i;
    }
  }
  // A grey frame is refused and the list keeps only what it held.
  cv::Mat grey;
  cv::cvtColor(img, grey, cv::COLOR_BGR2GRAY);
  std::vector<MNN::Tensor*> kernels;
  EXPECT_EQ(branch.GenerateTemplateKernels(grey, {150, 110, 20, 10}, kernels), vxt::kSiamrpnConvertFailed);
  EXPECT_TRUE(kernels.empty());
  // A branch whose neck makes kernels of another shape did not open, and
  // makes none although both its sessions exist.
  vxt::SiamrpnTrackerConfig wide = config;
  wide.siamrpn_template_neck = TrackerModel(ModelFolder(), "neck_wide");
  vxt::SiamRPNTrackerTemplatev2 unopened(wide);
  ASSERT_EQ(unopened.IsOpen(), vxt::kSiamrpnTensorMismatch);
  EXPECT_EQ(unopened.GenerateTemplateKernels(img, {150, 110, 20, 10}, kernels), vxt::kAlgorithmInvalidInput);
  EXPECT_TRUE(kernels.empty());
  // A missing backbone file leaves the branch closed.
  vxt::SiamrpnTrackerConfig missing = config;
  missing.siamrpn_template = ModelFolder() + "/none.mnn";
  EXPECT_EQ(vxt::SiamRPNTrackerTemplatev2(missing).IsOpen(), vxt::kSiamrpnModelNotLoaded);
}

// The branch's two sessions ask for four threads each, and the model
// watchdog knows the branch under its own address, by its backbone's path,
// for exactly as long as it lives.
TEST(SiamrpnTemplate, SessionsAskForFourThreadsAndTheWatchdogSeesTheBranchWhileItLives) {
  vxt::SiamrpnTrackerConfig config;
  config.siamrpn_template = TrackerModel(ModelFolder(), "template");
  config.siamrpn_template_neck = TrackerModel(ModelFolder(), "neck");
  const int threads = cv::getNumThreads();
  cv::setNumThreads(3);
  crv::testing::LogCapture log;
  auto branch = std::make_unique<vxt::SiamRPNTrackerTemplatev2>(config);
  const std::string text = log.Text();
  cv::setNumThreads(threads);
  ASSERT_EQ(branch->IsOpen(), 0);
  size_t asked = 0, any = 0;
  for (size_t at = text.find("per-session thread count"); at != std::string::npos;
       at = text.find("per-session thread count", at + 1)) {
    ++any;
    if (text.compare(at, 28, "per-session thread count (4)") == 0) ++asked;
  }
  EXPECT_EQ(asked, 2u) << text;
  EXPECT_EQ(any, 2u) << text;
  const uint64_t key = reinterpret_cast<uintptr_t>(branch.get());
  vxa::util::WDModelInfo info;
  ASSERT_TRUE(vxa::util::ModelWatchDog::Instance().GetModelInfo(key, info));
  EXPECT_EQ(info.model_path, config.siamrpn_template);
  EXPECT_EQ(info.status, vxa::util::kModelStatusLoaded);
  branch.reset();
  EXPECT_FALSE(vxa::util::ModelWatchDog::Instance().GetModelInfo(key, info));
}

TEST(SiamrpnTracker, RefusesOutOfOrderCallsBadModelsAndTheTensorRtEngine) {
  const cv::Mat img = TrackerPhoto();
  cv::Rect2d result(1, 2, 3, 4);
  float score = 9.f;
  {
    vxt::SiamRPNTrackerv2 tracker;
    // Before any ReadParam or Init.
    EXPECT_EQ(tracker.Init(img, {120, 80, 60, 50}), vxt::kAlgorithmInvalidInput);
    ASSERT_EQ(tracker.ReadParam(Param()), 0);
    EXPECT_EQ(tracker.Update(img, {120, 80, 60, 50}, result, score), vxt::kAlgorithmInvalidInput);
    EXPECT_EQ(tracker.Init(img, {120, 80, 4, 50}), vxt::kAlgorithmInvalidInput);
    EXPECT_EQ(tracker.Init(img, {300, 80, 60, 50}), vxt::kAlgorithmInvalidInput);
    EXPECT_EQ(tracker.Init(cv::Mat(), {120, 80, 60, 50}), vxt::kAlgorithmInvalidInput);
  }
  {
    vxt::SiamRPNTrackerv2 tracker;
    ASSERT_EQ(tracker.ReadParam(Param("neck_wide")), 0);
    EXPECT_EQ(tracker.Init(img, {120, 80, 60, 50}), vxt::kSiamrpnTensorMismatch);
    EXPECT_EQ(tracker.Update(img, {120, 80, 60, 50}, result, score), vxt::kAlgorithmInvalidInput);
  }
  {
    vxt::SiamRPNTrackerv2 tracker;
    vxt::AlgorithmParam p = Param();
    p.siamrpn_template = ModelFolder() + "/none.mnn";
    ASSERT_EQ(tracker.ReadParam(p), 0);
    EXPECT_EQ(tracker.Init(img, {120, 80, 60, 50}), vxt::kSiamrpnModelNotLoaded);
  }
  {
    vxt::SiamRPNTrackerv2 tracker;
    vxt::AlgorithmParam p = Param();
    p.siamrpn_head = TrackerModel(ModelFolder(), "head_few_anchors");
    EXPECT_EQ(tracker.ReadParam(p), vxt::kSiamrpnTensorMismatch);
    EXPECT_EQ(tracker.Init(img, {120, 80, 60, 50}), vxt::kAlgorithmInvalidInput);
  }
  {
    vxt::SiamRPNTrackerv2 tracker;
    vxt::AlgorithmParam p = Param();
    p.siamrpn_model_engine = "tensorrt";
    EXPECT_EQ(tracker.ReadParam(p), 5);
    EXPECT_EQ(tracker.Init(img, {120, 80, 60, 50}), 5);
    // A registered id that does not name the file is refused first.
    p.detect_model_id = 987654;
    EXPECT_EQ(tracker.ReadParam(p), vxt::kAlgorithmModelCheckFailed);
  }
  EXPECT_EQ(result, cv::Rect2d(1, 2, 3, 4));
  EXPECT_EQ(score, 9.f);
}

// Each refusal writes its own line; a tracker that was started and is then
// switched to the TensorRT engine refuses its Update with 5 and leaves the
// result alone, while the started state survives the refused ReadParam.
TEST(SiamrpnTracker, RefusalsWriteTheirLinesAndTensorRtStopsAStartedTracker) {
  const cv::Mat img = TrackerPhoto();
  ASSERT_FALSE(img.empty());
  const int32_t level = vxa::g_log_level;
  vxa::g_log_level = 3;
  const cv::Rect2d box(120, 80, 60, 50);
  const cv::Rect2d tiny(120, 80, 5, 50);
  cv::Rect2d result(1, 2, 3, 4);
  float score = 9.f;
  vxt::SiamRPNTrackerv2 tracker;
  ASSERT_EQ(tracker.ReadParam(Param()), 0);
  struct Step {
    const char* what;
    std::function<int()> call;
    int code;
    const char* line;
  } steps[] = {
      {"update before init", [&] { return tracker.Update(img, box, result, score); }, 34,
       "SiamRPN Tracker is not initialized."},
      {"update with a tiny box", [&] { return tracker.Update(img, tiny, result, score); }, 34,
       "SiamRPN Tracker Update failed."},
      {"init with a tiny box", [&] { return tracker.Init(img, tiny); }, 34, "SiamRPN Tracker init failed."},
  };
  for (const Step& st : steps) {
    crv::testing::LogCapture log;
    EXPECT_EQ(st.call(), st.code) << st.what;
    EXPECT_TRUE(log.ContainsError(st.line)) << st.what << "\n" << log.Text();
  }
  ASSERT_EQ(tracker.Init(img, box), 0);
  vxt::AlgorithmParam trt = Param();
  trt.siamrpn_model_engine = "tensorrt";
  {
    crv::testing::LogCapture log;
    EXPECT_EQ(tracker.ReadParam(trt), 5);
    EXPECT_TRUE(log.ContainsError("Can not use TensorRT engine.")) << log.Text();
  }
  {
    crv::testing::LogCapture log;
    EXPECT_EQ(tracker.Update(img, box, result, score), 5);
    EXPECT_TRUE(log.ContainsError("Can not use TensorRT engine to run Update Tracker.")) << log.Text();
  }
  {
    crv::testing::LogCapture log;
    EXPECT_EQ(tracker.Init(img, box), 5);
    EXPECT_TRUE(log.ContainsError("Can not use TensorRT engine to run Init Tracker.")) << log.Text();
  }
  EXPECT_EQ(result, cv::Rect2d(1, 2, 3, 4));
  EXPECT_EQ(score, 9.f);
  vxa::g_log_level = level;
}

// The registry check of ReadParam looks a model up under the engine's own
// file name: only the exact text "coreml" picks the CoreML names.
TEST(SiamrpnTracker, ModelChecksUseTheCoreMlNamesOnlyForCoreMl) {
  struct PlatformScope {
    PlatformScope() { vxa::ModelInteract::GetInstance().SetPlatform(vxa::kPlatformAtelier); }
    ~PlatformScope() { vxa::ModelInteract::GetInstance().SetPlatform(vxa::kPlatformNotSet); }
  } platform_scope;
  vxa::ModelID id = vxa::kModelIDNone;
  vxa::ModelInfo info;
  for (int k = 1; k < 1000 && id == vxa::kModelIDNone; ++k) {
    info = vxa::ModelInteract::GetInstance().GetModelInfo(static_cast<vxa::ModelID>(k));
    if (!info.coreml.model_name.empty() && !info.mnn.model_name.empty() &&
        info.coreml.model_name != info.mnn.model_name && info.coreml.model_name != info.mnn.compatible_name &&
        info.coreml.compatible_name != info.mnn.model_name) {
      id = static_cast<vxa::ModelID>(k);
    }
  }
  ASSERT_NE(id, vxa::kModelIDNone) << "no registered model with distinct CoreML and MNN names";
  struct Case {
    const char* engine;
    const std::string* file;
    bool passes;
  };
  const Case cases[] = {
      {"coreml", &info.coreml.model_name, true},  {"coreml", &info.mnn.model_name, false},
      {"mnn", &info.mnn.model_name, true},        {"mnn", &info.coreml.model_name, false},
      {"CoreML", &info.coreml.model_name, false}, {"CoreML", &info.mnn.model_name, true},
  };
  for (const Case& c : cases) {
    vxt::SiamRPNTrackerv2 tracker;
    vxt::AlgorithmParam p = Param();
    p.siamrpn_model_engine = c.engine;
    p.siamrpn_detect = ModelFolder() + "/" + *c.file;
    p.detect_model_id = id;
    const int rc = tracker.ReadParam(p);
    if (c.passes) {
      EXPECT_NE(rc, vxt::kAlgorithmModelCheckFailed) << c.engine << " " << *c.file;
    } else {
      EXPECT_EQ(rc, vxt::kAlgorithmModelCheckFailed) << c.engine << " " << *c.file;
    }
  }
}

}  // namespace
