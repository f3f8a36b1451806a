#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/imgcodecs.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "generated_models_env.h"
#include "llog/log_capture.h"
#include "mnn/interpreter.h"
#include "mnn/tensor.h"
#include "trackerv2/library/siamrpn/ios/coreml_siamrpn_detector.h"
#include "trackerv2/library/siamrpn/mnn/mnn_siamrpn_tracker.h"
#include "trackerv2/library/tracking_input.h"
#include "siamrpn_step_oracle.h"
#include "tracking_oracle.h"
#include "util/kernel/ios/coreml_pipeline.h"

// The generated models' folder; the tracker and sequence tests of this
// program read their models from it too.
std::string& SiamrpnModelDir() {
  static std::string dir;
  return dir;
}

namespace {

std::string& ModelDir() { return SiamrpnModelDir(); }

std::string Script() {
  return std::string(VEYRA_SOURCE_DIR) + "/deps/vxr/vxa/src/trackerv2/library/siamrpn/test/siamrpn_models.py";
}

const auto* const kEnv = testing::AddGlobalTestEnvironment(
    new vxa_test::GeneratedModelsEnvironment(ModelDir(), "vxa_siamrpn_", Script(), "models"));

std::string Model(const std::string& name) { return vxa_test::EngineModel(ModelDir() + "/" + name, false, ".mnn"); }

vxt::SiamrpnTrackerConfig Config(const std::string& search, const std::string& head, const std::string& engine = "mnn") {
  vxt::SiamrpnTrackerConfig c;
  c.siamrpn_detect = engine == "mnn" ? Model(search) : vxa_test::EngineModel(ModelDir() + "/" + search, true, "");
  c.siamrpn_head = Model(head);
  c.siamrpn_model_engine = engine;
  return c;
}

std::vector<float> KernelValues() {
  std::vector<float> v(4 * 128 * 25);
  cv::RNG rng(7);
  for (auto& x : v) x = rng.uniform(-0.2f, 0.2f);
  return v;
}

std::vector<MNN::Tensor*> Kernels(const std::vector<float>& v, int count = 4, int side = 5) {
  std::vector<MNN::Tensor*> k;
  for (int i = 0; i < count; ++i) {
    k.push_back(MNN::Tensor::create({1, 128, side, side}, MNN::halide_type_of<float>(),
                                    const_cast<float*>(v.data()) + static_cast<size_t>(i) * 128 * 25,
                                    MNN::Tensor::CAFFE));
  }
  return k;
}

// A 320 x 240 piece of a real photograph.
cv::Mat DetectPhoto() {
  cv::Mat full = cv::imread("/usr/lib/python3/dist-packages/skimage/data/astronaut.png", cv::IMREAD_COLOR);
  return full.empty() ? cv::Mat() : full(cv::Rect(100, 20, 320, 240)).clone();
}

// The compiled search network on its own: its refusals come before any
// prediction and leave the outputs alone; a crop of another size is first
// resized bilinearly to the model's 255 x 255 input.
TEST(SiamrpnCoremlDetector, RefusesBadPatchesAndOutputsAndResizesOtherCrops) {
  vxt::SiamrpnTrackerConfig config;
  vxt::CoremlSiamrpnDetector detector(vxa_test::EngineModel(ModelDir() + "/search", true, ""), config);
  ASSERT_EQ(detector.IsOpen(), 0);
  const size_t plane = 128 * 29 * 29;
  std::vector<MNN::Tensor*> outs;
  for (int k = 0; k < 4; ++k) {
    outs.push_back(MNN::Tensor::create({1, 128, 29, 29}, MNN::halide_type_of<float>(), nullptr, MNN::Tensor::CAFFE));
    std::fill(outs.back()->host<float>(), outs.back()->host<float>() + plane, -7.0f);
  }
  auto values = [&outs] {
    std::vector<std::vector<float>> v;
    for (MNN::Tensor* t : outs) v.emplace_back(t->host<float>(), t->host<float>() + plane);
    return v;
  };
  auto untouched = [&values] {
    for (const auto& b : values()) {
      for (float x : b) {
        if (x != -7.0f) return false;
      }
    }
    return true;
  };
  const cv::Mat photo = DetectPhoto();
  ASSERT_FALSE(photo.empty());
  cv::Mat crop255;
  cv::resize(photo(cv::Rect(40, 20, 200, 200)), crop255, cv::Size(255, 255), 0, 0, cv::INTER_AREA);

  EXPECT_EQ(detector.Detect(cv::Mat(), outs), 2);
  cv::Mat grey;
  cv::cvtColor(crop255, grey, cv::COLOR_BGR2GRAY);
  EXPECT_EQ(detector.Detect(grey, outs), 3);
  std::vector<MNN::Tensor*> none;
  EXPECT_EQ(detector.Detect(crop255, none), 38);
  std::vector<MNN::Tensor*> with_null = {outs[0], nullptr, outs[2], outs[3]};
  EXPECT_EQ(detector.Detect(crop255, with_null), 38);
  EXPECT_TRUE(untouched());
  // A detector whose model did not open reports that, and runs nothing.
  vxt::CoremlSiamrpnDetector unopened(ModelDir() + "/none.mlmodelc", config);
  ASSERT_NE(unopened.IsOpen(), 0);
  EXPECT_EQ(unopened.Detect(crop255, outs), unopened.IsOpen());
  EXPECT_TRUE(untouched());

  // Feature maps of fewer channels than the tensors hold are refused before
  // anything is copied.
  vxt::CoremlSiamrpnDetector thin(vxa_test::EngineModel(ModelDir() + "/search_thin", true, ""), config);
  ASSERT_EQ(thin.IsOpen(), 0);
  EXPECT_EQ(thin.Detect(crop255, outs), 38);
  EXPECT_TRUE(untouched());
  // So are they when only the first map is thin.
  vxt::CoremlSiamrpnDetector thin_first(vxa_test::EngineModel(ModelDir() + "/search_thin_first", true, ""), config);
  ASSERT_EQ(thin_first.IsOpen(), 0);
  EXPECT_EQ(thin_first.Detect(crop255, outs), 38);
  EXPECT_TRUE(untouched());
  // A model without a map named "output_3" leaves that output missing.
  vxt::CoremlSiamrpnDetector misnamed(vxa_test::EngineModel(ModelDir() + "/search_misnamed", true, ""), config);
  ASSERT_EQ(misnamed.IsOpen(), 0);
  EXPECT_EQ(misnamed.Detect(crop255, outs), 38);
  EXPECT_TRUE(untouched());
  // A prediction that fails returns the inference layer's own code.
  const std::string broken_path = vxa_test::EngineModel(ModelDir() + "/search_broken", true, "");
  vxt::CoremlSiamrpnDetector broken(broken_path, config);
  ASSERT_EQ(broken.IsOpen(), 0);
  vxa::util::CoremlPipeline pipeline(broken_path, config.model_description, config.coreml_params);
  ASSERT_EQ(pipeline.IsOpen(), 0);
  const int layer_code = pipeline.PredictWithMLMultiArrayInputs({cv::Mat(255, 255, CV_32FC3, cv::Scalar::all(1))}, {"input"});
  ASSERT_NE(layer_code, 0);
  EXPECT_EQ(broken.Detect(crop255, outs), layer_code);
  EXPECT_TRUE(untouched());

  // A 127 x 127 crop runs as OpenCV's bilinear enlargement of it would.
  cv::Mat crop127;
  cv::resize(crop255, crop127, cv::Size(127, 127), 0, 0, cv::INTER_AREA);
  ASSERT_EQ(detector.Detect(crop127, outs), 0);
  EXPECT_FALSE(untouched());
  const std::vector<std::vector<float>> from_small = values();
  cv::Mat small_f, enlarged;
  crop127.convertTo(small_f, CV_32F);
  cv::resize(small_f, enlarged, cv::Size(255, 255), 0, 0, cv::INTER_LINEAR);
  ASSERT_EQ(detector.Detect(enlarged, outs), 0);
  const std::vector<std::vector<float>> from_enlarged = values();
  for (int k = 0; k < 4; ++k) {
    for (size_t i = 0; i < plane; i += 97) ASSERT_NEAR(from_enlarged[k][i], from_small[k][i], 1e-3f) << k << " " << i;
  }
  // So is a crop that has the model's width or height but not both.
  for (const cv::Size other : {cv::Size(255, 127), cv::Size(127, 255)}) {
    SCOPED_TRACE(other);
    cv::Mat crop, crop_f, grown;
    cv::resize(crop255, crop, other, 0, 0, cv::INTER_AREA);
    ASSERT_EQ(detector.Detect(crop, outs), 0);
    const std::vector<std::vector<float>> from_crop = values();
    crop.convertTo(crop_f, CV_32F);
    cv::resize(crop_f, grown, cv::Size(255, 255), 0, 0, cv::INTER_LINEAR);
    ASSERT_EQ(detector.Detect(grown, outs), 0);
    const std::vector<std::vector<float>> from_grown = values();
    for (int k = 0; k < 4; ++k) {
      for (size_t i = 0; i < plane; i += 97) ASSERT_NEAR(from_grown[k][i], from_crop[k][i], 1e-3f) << k << " " << i;
    }
  }
  // And a crop already of the model's size is taken as it is: its output
  // differs from that of the enlarged small crop.
  ASSERT_EQ(detector.Detect(crop255, outs), 0);
  const std::vector<std::vector<float>> from_large = values();
  double diff = 0;
  for (int k = 0; k < 4; ++k) {
    for (size_t i = 0; i < plane; ++i) diff += std::abs(from_large[k][i] - from_small[k][i]);
  }
  EXPECT_GT(diff, 1.0);
  for (MNN::Tensor* t : outs) delete t;
}

TEST(SiamrpnDetect, StepMatchesOpenCvDnnFilter2dAndNumpy) {
  const cv::Mat img = DetectPhoto();
  ASSERT_FALSE(img.empty());
  const std::vector<float> kv = KernelValues();
  // In the middle, and at the border so that the search crop is padded.
  // A box as high as the frame, and one as wide, so that the size is held
  // below the frame's.
  const cv::Rect2d boxes[] = {{120, 80, 60, 50}, {2, 150, 40, 80}, {250, 3, 66, 30}, {130, 0, 60, 240},
                              {0, 100, 320, 60}};
  struct Case {
    const char* engine;
    const char* head;
    cv::Rect2d box;
    const char* search;
  };
  std::vector<Case> cases;
  for (const char* engine : {"mnn", "coreml"}) {
    for (const cv::Rect2d& box : boxes) cases.push_back({engine, "head", box, "search"});
  }
  // Boxes whose widths underflow to 0 are penalised to nothing; the window
  // alone picks the cell, and the step still shrinks the size toward it.
  cases.push_back({"mnn", "head_vanish", {120, 80, 60, 50}, "search"});
  // Boxes moved past the right and bottom edges: the centre is held half
  // the size inside the frame.
  cases.push_back({"mnn", "head_shift", {254, 190, 66, 50}, "search"});
  // Every cell sure of the target: the window picks a cell near the centre,
  // not the first cell of the map.
  cases.push_back({"mnn", "head_sure", {120, 80, 60, 50}, "search"});
  // A compiled search network whose maps come without their batch axis is
  // read as maps of its last three axes.
  for (const cv::Rect2d& box : {boxes[0], boxes[1]}) cases.push_back({"coreml", "head", box, "search_3d"});
  // Maps flattened to 128 rows of 29 x 29 values are the same block of
  // values, copied as it is.
  for (const cv::Rect2d& box : {boxes[0], boxes[1]}) cases.push_back({"coreml", "head", box, "search_2d"});
  for (const Case& c : cases) {
    const char* engine = c.engine;
    const cv::Rect2d& box = c.box;
    SCOPED_TRACE(::testing::Message() << engine << " " << c.search << " " << c.head << " " << box);
    vxt::SiamRPNTrackerDetectv2 detect(Config(c.search, c.head, engine));
    ASSERT_EQ(detect.IsOpen(), 0);
    ASSERT_EQ(detect.Init(box, Kernels(kv)), 0);
    cv::Rect2d result(-1, -1, -1, -1);
    float score = -1.f;
    ASSERT_EQ(detect.Update(img, box, result, score), 0);

    trackoracle::OracleDir dir;
    dir.Write("image.u8", std::vector<uint8_t>(img.data, img.data + img.total() * 3));
    dir.Write("kernels.f64", std::vector<double>(kv.begin(), kv.end()));
    std::ostringstream args;
    args.precision(17);
    args << "{\"rows\": " << img.rows << ", \"cols\": " << img.cols << ", \"box\": [" << box.x << ", " << box.y
         << ", " << box.width << ", " << box.height << "], \"models\": \"" << ModelDir() << "\", \"head\": \""
         << c.head << "\", \"search\": \"" << c.search << "\"}";
    siamrpn_test::ExpectTheScriptsStep(Script(), dir, args.str(), result, score);
    if (HasFatalFailure()) return;
    // The step moved away from the start, so the decode is not a no-op.
    EXPECT_GT(std::abs(result.x - box.x) + std::abs(result.width - box.width), 0.5);
  }
}

TEST(SiamrpnDetect, ModelsOfTheWrongShapeAreRefusedWhenOpened) {
  struct Case {
    const char* search;
    const char* head;
    int code;
  };
  const Case cases[] = {
      {"search_small", "head", vxt::kSiamrpnTensorMismatch},
      {"search_three", "head", vxt::kSiamrpnTensorMismatch},
      {"search", "head_few_anchors", vxt::kSiamrpnTensorMismatch},
      {"search", "head_three_inputs", vxt::kSiamrpnTensorMismatch},
      {"missing", "head", vxt::kSiamrpnModelNotLoaded},
      {"search", "missing", vxt::kSiamrpnModelNotLoaded},
  };
  const cv::Mat img = DetectPhoto();
  const std::vector<float> kv = KernelValues();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.search << " + " << c.head);
    vxt::SiamrpnTrackerConfig config;
    config.siamrpn_detect = std::string(c.search) == "missing" ? ModelDir() + "/none.mnn" : Model(c.search);
    config.siamrpn_head = std::string(c.head) == "missing" ? ModelDir() + "/none.mnn" : Model(c.head);
    vxt::SiamRPNTrackerDetectv2 detect(config);
    EXPECT_EQ(detect.IsOpen(), c.code);
    // A branch that did not open refuses to work instead of decoding.
    EXPECT_NE(detect.Init({120, 80, 60, 50}, Kernels(kv)), 0);
    cv::Rect2d result(1, 2, 3, 4);
    float score = 9.f;
    EXPECT_NE(detect.Update(img, {120, 80, 60, 50}, result, score), 0);
    EXPECT_EQ(result, cv::Rect2d(1, 2, 3, 4));
    EXPECT_EQ(score, 9.f);
  }
  vxt::SiamrpnTrackerConfig coreml = Config("search", "head", "coreml");
  coreml.siamrpn_detect = ModelDir() + "/none.mlmodelc";
  EXPECT_NE(vxt::SiamRPNTrackerDetectv2(coreml).IsOpen(), 0);
}

TEST(SiamrpnDetect, FailedStepsReturnTheirCodeAndLeaveTheResultAlone) {
  const cv::Mat img = DetectPhoto();
  const std::vector<float> kv = KernelValues();
  const cv::Rect2d box(120, 80, 60, 50);
  struct Case {
    const char* search;
    const char* head;
    const char* engine;
    int kernels;
    int kernel_side;
    bool init;
    cv::Rect2d box;
    int init_code;
    int code;
  };
  const Case cases[] = {
      // The search network returns 28 x 28 maps where it declared 29 x 29.
      {"search_lying", "head", "mnn", 4, 5, true, box, 0, vxt::kSiamrpnBadFeatures},
      // The compiled search network returns 28 x 28 maps: the step stops
      // instead of decoding the tensors of the frame before.
      {"search_lying", "head", "coreml", 4, 5, true, box, 0, 38},
      // One side short is as unfit as both.
      {"search_narrow", "head", "coreml", 4, 5, true, box, 0, 38},
      // Offsets that overflow the exponential: refused, not clamped into a
      // box that fills the image.
      {"search", "head_wild", "mnn", 4, 5, true, box, 0, vxt::kAlgorithmBoxOutside},
      // Never initialised: the search runs, then the missing kernels stop it.
      {"search", "head", "mnn", 4, 5, false, box, 0, vxt::kSiamrpnBadKernels},
      {"search", "head", "mnn", 3, 5, true, box, vxt::kSiamrpnBadKernels, vxt::kSiamrpnBadKernels},
      // Kernels larger than the search features.
      {"search", "head", "mnn", 4, 30, true, box, vxt::kSiamrpnBadKernels, vxt::kSiamrpnBadKernels},
      {"search", "head", "mnn", 4, 5, true, {-1, 80, 60, 50}, 0, vxt::kAlgorithmBoxOutside},
      {"search", "head", "mnn", 4, 5, true, {120, 80, 0, 50}, 0, vxt::kAlgorithmBoxOutside},
      {"search", "head", "mnn", 4, 5, true, {120, 80, 60, 0}, 0, vxt::kAlgorithmBoxOutside},
      {"search", "head", "mnn", 4, 5, true, {NAN, 80, 60, 50}, vxt::kAlgorithmBoxOutside, vxt::kAlgorithmBoxOutside},
      {"search", "head", "mnn", 4, 5, true, {120, NAN, 60, 50}, vxt::kAlgorithmBoxOutside, vxt::kAlgorithmBoxOutside},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.search << " + " << c.head << " kernels " << c.kernels << " box " << c.box);
    vxt::SiamRPNTrackerDetectv2 detect(Config(c.search, c.head, c.engine));
    ASSERT_EQ(detect.IsOpen(), 0);
    std::vector<float> big(static_cast<size_t>(4 * 128 * c.kernel_side * c.kernel_side), 0.01f);
    if (c.init) {
      EXPECT_EQ(detect.Init(c.box, c.kernel_side == 5 ? Kernels(kv, c.kernels) : Kernels(big, c.kernels, c.kernel_side)),
                c.init_code);
    }
    cv::Rect2d result(1, 2, 3, 4);
    float score = 9.f;
    EXPECT_EQ(detect.Update(img, c.box, result, score), c.code);
    EXPECT_EQ(result, cv::Rect2d(1, 2, 3, 4));
    EXPECT_EQ(score, 9.f);
  }
  // Only 8-bit colour frames are searched.
  vxt::SiamRPNTrackerDetectv2 detect(Config("search", "head"));
  ASSERT_EQ(detect.Init(box, Kernels(kv)), 0);
  cv::Mat grey, wide;
  cv::cvtColor(img, grey, cv::COLOR_BGR2GRAY);
  img.convertTo(wide, CV_32FC3);
  for (const cv::Mat& other : {grey, wide}) {
    cv::Rect2d result(1, 2, 3, 4);
    float score = 9.f;
    EXPECT_EQ(detect.Update(other, box, result, score), vxt::kAlgorithmInvalidInput);
    EXPECT_EQ(result, cv::Rect2d(1, 2, 3, 4));
  }
}

TEST(SiamrpnDetect, InitRefusesTinyBoxesAndAReleasedBranchNeedsNewKernels) {
  const cv::Mat img = DetectPhoto();
  const std::vector<float> kv = KernelValues();
  vxt::SiamRPNTrackerDetectv2 detect(Config("search", "head"));
  ASSERT_EQ(detect.IsOpen(), 0);
  EXPECT_EQ(detect.Init({50, 50, 4, 6}, Kernels(kv)), vxt::kAlgorithmBoxOutside);
  // A side without end passes the size test but is no box either.
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(detect.Init({120, 80, inf, 50}, Kernels(kv)), vxt::kAlgorithmBoxOutside);
  EXPECT_EQ(detect.Init({120, 80, 60, inf}, Kernels(kv)), vxt::kAlgorithmBoxOutside);
  ASSERT_EQ(detect.Init({120, 80, 5, 6}, Kernels(kv)), 0);
  cv::Rect2d result;
  float score = 0.f;
  EXPECT_EQ(detect.Update(img, {120, 80, 5, 6}, result, score), 0);
  // The predicted size never drops under 10 pixels.
  EXPECT_GE(result.width, 10.0 - 1e-9);
  EXPECT_GE(result.height, 10.0 - 1e-9);
  // In a frame two pixels wide the width is held at W - 1 = 1, inside it.
  const cv::Mat strip = img(cv::Rect(150, 0, 2, img.rows)).clone();
  cv::Rect2d narrow;
  ASSERT_EQ(detect.Update(strip, {0, 80, 2, 50}, narrow, score), 0);
  EXPECT_EQ(narrow.width, 1.0);
  EXPECT_GE(narrow.x, 0.0);
  EXPECT_LE(narrow.x + narrow.width, 2.0);
  // A box starting on the right or bottom edge is still taken.
  cv::Rect2d edge;
  EXPECT_EQ(detect.Update(img, {static_cast<double>(img.cols), 80, 60, 50}, edge, score), 0);
  EXPECT_EQ(detect.Update(img, {120, static_cast<double>(img.rows), 60, 50}, edge, score), 0);
  detect.ReleaseDetectSess();
  detect.ReleaseDetectSess();
  EXPECT_EQ(detect.Update(img, result, result, score), vxt::kSiamrpnBadKernels);
  ASSERT_EQ(detect.Init({120, 80, 60, 50}, Kernels(kv)), 0);
  EXPECT_EQ(detect.Update(img, {120, 80, 60, 50}, result, score), 0);
}

TEST(SiamrpnFastExp, StaysCloseToExpAndNeverReachesZero) {
  // The fifth-order remainder polynomial on |r| < ln 2 is good to a few
  // parts in ten thousand.
  for (float x = -90.f; x <= 90.f; x += 0.37f) {
    const double want = std::exp(static_cast<double>(std::min(87.f, std::max(-87.f, x))));
    EXPECT_NEAR(vxt::SiamrpnFastExp(x) / want, 1.0, 5e-4) << x;
  }
  EXPECT_GT(vxt::SiamrpnFastExp(-1000.f), 0.f);
  EXPECT_EQ(vxt::SiamrpnFastExp(0.f), 1.f);
}

// The kernels' shape comes from the template neck's description: one
// without a four-dimensional kernel shape opens no detect branch.
TEST(SiamrpnDetect, ANeckDescriptionWithoutAKernelShapeOpensNothing) {
  const vxt::SiamrpnTrackerConfig base = Config("search", "head");
  const vxa::util::ModelInfo neck = base.template_neck_model_description->GetModelInfo();
  struct Case {
    const char* what;
    std::vector<std::vector<int32_t>> outputs;
    int status;
  } cases[] = {
      {"no output shapes", {}, vxt::kSiamrpnTensorMismatch},
      {"a 3-D kernel", {{128, 5, 5}}, vxt::kSiamrpnTensorMismatch},
      {"as given", neck.output_shapes, 0},
  };
  for (const Case& c : cases) {
    vxa::util::ModelInfo info = neck;
    info.output_shapes = c.outputs;
    vxt::SiamrpnTrackerConfig config = base;
    config.template_neck_model_description = std::make_shared<vxa::util::PlainModelDescription>(info);
    EXPECT_EQ(vxt::SiamRPNTrackerDetectv2(config).IsOpen(), c.status) << c.what;
  }
}

// The search session asks for low precision and both sessions for four
// threads. This engine runs neither and notes each such request, so the
// notes show what was asked.
TEST(SiamrpnDetect, SessionsAskForFourThreadsAndOnlyTheSearchForLowPrecision) {
  const int threads = cv::getNumThreads();
  cv::setNumThreads(3);
  crv::testing::LogCapture log;
  {
    vxt::SiamRPNTrackerDetectv2 detect(Config("search", "head"));
    ASSERT_EQ(detect.IsOpen(), 0);
  }
  const std::string text = log.Text();
  cv::setNumThreads(threads);
  auto count = [&text](const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("per-session thread count (4)"), 2u) << text;
  EXPECT_EQ(count("per-session thread count"), 2u) << text;
  EXPECT_EQ(count("precision mode " + std::to_string(static_cast<int>(MNN::BackendConfig::Precision_Low))), 1u) << text;
  EXPECT_EQ(count("precision mode"), 1u) << text;
}

}  // namespace
