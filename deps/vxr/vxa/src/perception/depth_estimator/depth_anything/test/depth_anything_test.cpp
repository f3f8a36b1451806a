#include <gtest/gtest.h>

#include <map>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "dense_model_env.h"
#include "perception/depth_estimator/depth_anything/depth_anything_context.h"
#include "perception/depth_estimator/depth_anything/mnn/mnn_depth_anything.h"

namespace {

const auto* const kDepthEnv = testing::AddGlobalTestEnvironment(new DenseModelsEnvironment);

using DepthShapes = std::vector<std::vector<int>>;

TEST(DepthCatalogue, VersionsAndRefusals) {
  const std::map<std::string, cv::Size> table = {{"1c694174", {392, 196}}, {"79564151", {392, 196}},
                                                 {"cf9ecd19", {308, 196}}, {"d096f3b0", {224, 126}},
                                                 {"325f4edd", {308, 168}}};
  for (const auto& [version, size] : table) {
    vxa::depth_anything::DepthAnythingConfig config(1, 0, version);
    const auto& info = config.GetModelDescription()->GetExtraInfo();
    EXPECT_EQ(info.input_shapes, (DepthShapes{{1, 3, size.height, size.width}})) << version;
    EXPECT_EQ(info.output_shapes, (DepthShapes{{1, 1, size.height, size.width}})) << version;
    EXPECT_EQ(info.input_names, (std::vector<std::string>{"x_1"}));
    EXPECT_EQ(info.output_names, (std::vector<std::string>{"var_1537"}));
    EXPECT_EQ(info.means, (std::vector<float>{123.675f, 116.28f, 103.53f}));
    EXPECT_EQ(info.norms, (std::vector<float>{0.017124753f, 0.017507004f, 0.017429193f}));
  }
  vxa::depth_anything::DepthAnythingConfig by_aspect(3, 0, "");
  EXPECT_EQ(by_aspect.GetModelDescription()->GetModelInfo().input_shapes[0], (std::vector<int>{1, 3, 196, 392}));
  struct Case {
    int aspect;
    std::string version;
    int lines;
  };
  for (const Case& c : {Case{1, "", 2}, Case{1, "cf9ecd1", 1}, Case{1, "cf9ecd190", 1}, Case{1, "CF9ECD19", 1},
                        Case{1, "cf9ecd19", 0}}) {
    testing::internal::CaptureStderr();
    vxa::depth_anything::DepthAnythingConfig config(c.aspect, 0, c.version);
    const std::string err = testing::internal::GetCapturedStderr();
    int lines = 0;
    for (size_t at = err.find("DepthAnythingModelConfig"); at != std::string::npos;
         at = err.find("DepthAnythingModelConfig", at + 1)) {
      ++lines;
    }
    EXPECT_EQ(lines, c.lines) << c.version << ": " << err;
    EXPECT_EQ(config.GetModelDescription()->GetModelInfo().input_names.empty(), c.lines > 0);
  }
  vxa::depth_anything::DepthAnythingConfig a(1, 0, "cf9ecd19");
  vxa::depth_anything::DepthAnythingConfig b = a;
  EXPECT_EQ(a.GetModelDescription().get(), b.GetModelDescription().get());
}

enum class DepthEngine { kCoreml, kMnn };

std::string DepthModelPath(const std::string& version, DepthEngine engine) {
  return engine == DepthEngine::kCoreml ? DenseModel("depth_" + version + ".mlmodelc")
                                        : DenseSealed("depth_" + version + ".onnx");
}

vxa::AIEngineType DepthEngineType(DepthEngine e) {
  return e == DepthEngine::kCoreml ? vxa::kAIEngineCoreML : vxa::kAIEngineMNN;
}

// R + 10 G + 100 B of the image normalised with the published ImageNet
// statistics, from an RGB 8-bit image, with OpenCV alone.
cv::Mat DepthExpected(const cv::Mat& rgb8) {
  cv::Mat f;
  rgb8.convertTo(f, CV_32F);
  f -= cv::Scalar(123.675, 116.28, 103.53);
  cv::multiply(f, cv::Scalar(1.0 / 58.395, 1.0 / 57.12, 1.0 / 57.375), f);
  cv::Mat out;
  cv::transform(f, out, cv::Matx13f(1.0f, 10.0f, 100.0f));
  return out;
}

class DepthTest : public testing::TestWithParam<DepthEngine> {};

TEST_P(DepthTest, EveryGeometryFromBgrAndI420) {
  const cv::Mat photo = DensePhoto("chelsea.png");
  ASSERT_FALSE(photo.empty());
  for (const char* version : {"1c694174", "cf9ecd19", "d096f3b0", "325f4edd"}) {
    SCOPED_TRACE(version);
    vxa::depth_anything::DepthAnythingConfig config(1, 0, version);
    vxa::depth_anything::DepthAnythingContext context(DepthModelPath(version, GetParam()), config,
                                                      DepthEngineType(GetParam()));
    ASSERT_EQ(context.IsOpen(), 0);
    const auto& shape = config.GetModelDescription()->GetModelInfo().input_shapes[0];
    const cv::Size size(shape[3], shape[2]);
    cv::Mat resized, rgb;
    cv::resize(photo, resized, size, 0, 0, cv::INTER_LINEAR);
    cv::cvtColor(resized, rgb, cv::COLOR_BGR2RGB);
    vxa::DepthResult result;
    ASSERT_EQ(context.Estimate(photo, result), 0);
    ASSERT_EQ(result.depth.type(), CV_32FC1);
    EXPECT_LT(cv::norm(result.depth, DepthExpected(rgb), cv::NORM_INF), 2e-3);
    cv::Mat bgra;
    cv::cvtColor(photo, bgra, cv::COLOR_BGR2BGRA);
    ASSERT_EQ(context.Estimate(bgra, result), 0);
    EXPECT_LT(cv::norm(result.depth, DepthExpected(rgb), cv::NORM_INF), 2e-3);
  }

  // I420 frames are resized plane by plane to the model size (308 columns by
  // 294 rows of I420 data for this version) before the colour conversion.
  vxa::depth_anything::DepthAnythingConfig config(1, 1, "cf9ecd19");
  vxa::depth_anything::DepthAnythingContext context(DepthModelPath("cf9ecd19", GetParam()), config,
                                                    DepthEngineType(GetParam()));
  ASSERT_EQ(context.IsOpen(), 0);
  cv::Mat i420;
  const cv::Mat even = photo(cv::Rect(0, 0, photo.cols & ~1, photo.rows & ~1)).clone();
  cv::cvtColor(even, i420, cv::COLOR_BGR2YUV_I420);
  const int h = even.rows, w = even.cols;
  cv::Mat y(h, w, CV_8UC1, i420.data), u(h / 2, w / 2, CV_8UC1, i420.data + h * w),
      v(h / 2, w / 2, CV_8UC1, i420.data + h * w + (h / 2) * (w / 2));
  cv::Mat planes(294, 308, CV_8UC1);
  cv::Mat ty(196, 308, CV_8UC1, planes.data), tu(98, 154, CV_8UC1, planes.data + 196 * 308),
      tv(98, 154, CV_8UC1, planes.data + 196 * 308 + 98 * 154);
  cv::resize(y, ty, ty.size());
  cv::resize(u, tu, tu.size());
  cv::resize(v, tv, tv.size());
  cv::Mat rgb;
  cv::cvtColor(planes, rgb, cv::COLOR_YUV2RGB_I420);
  vxa::DepthResult result;
  ASSERT_EQ(context.Estimate(i420, result), 0);
  EXPECT_EQ(result.depth.size(), cv::Size(308, 196));
  EXPECT_LT(cv::norm(result.depth, DepthExpected(rgb), cv::NORM_INF), 2e-3);
}

TEST_P(DepthTest, BadFramesAndModelsGetCodes) {
  const cv::Mat photo = DensePhoto("chelsea.png");
  vxa::depth_anything::DepthAnythingConfig config(1, 0, "d096f3b0");
  vxa::depth_anything::DepthAnythingContext context(DepthModelPath("d096f3b0", GetParam()), config,
                                                    DepthEngineType(GetParam()));
  ASSERT_EQ(context.IsOpen(), 0);
  vxa::DepthResult result;
  result.depth = cv::Mat(2, 2, CV_32FC1, cv::Scalar(5));
  testing::internal::CaptureStderr();
  EXPECT_EQ(context.Estimate(cv::Mat(), result), 2);
  uint8_t pixels[15] = {};
  EXPECT_EQ(context.Estimate(cv::Mat(0, 5, CV_8UC3, pixels), result), 2);  // data, but no elements
  EXPECT_EQ(context.Estimate(cv::Mat(10, 10, CV_8UC1, cv::Scalar(1)), result), 3);
  EXPECT_EQ(context.Estimate(cv::Mat(10, 10, CV_32FC3, cv::Scalar(1)), result), 5);
  vxa::depth_anything::DepthAnythingConfig i420_config(1, 1, "d096f3b0");
  vxa::depth_anything::DepthAnythingContext i420(DepthModelPath("d096f3b0", GetParam()), i420_config,
                                                 DepthEngineType(GetParam()));
  EXPECT_EQ(i420.Estimate(cv::Mat(100, 64, CV_8UC1), result), 5);
  EXPECT_EQ(i420.Estimate(cv::Mat(0, 6, CV_8UC1, pixels), result), 2);  // data, but no elements
  EXPECT_EQ(i420.Estimate(photo, result), 5);
  vxa::depth_anything::DepthAnythingConfig other_format(1, 7, "d096f3b0");
  vxa::depth_anything::DepthAnythingContext other(DepthModelPath("d096f3b0", GetParam()), other_format,
                                                  DepthEngineType(GetParam()));
  EXPECT_EQ(other.Estimate(photo, result), 148);
  EXPECT_EQ(result.depth.size(), cv::Size(2, 2));

  // A model of another geometry than its version's.
  vxa::depth_anything::DepthAnythingConfig mismatch(1, 0, "cf9ecd19");
  vxa::depth_anything::DepthAnythingContext wrong(DepthModelPath("d096f3b0", GetParam()), mismatch,
                                                  DepthEngineType(GetParam()));
  EXPECT_EQ(wrong.IsOpen(), 0);
  EXPECT_EQ(wrong.Estimate(photo, result), 14);
  EXPECT_EQ(result.depth.size(), cv::Size(2, 2));
  // An output of the described height but another width does not fit either,
  // even where it holds enough values.
  vxa::depth_anything::DepthAnythingConfig narrower(1, 0, "d096f3b0");
  narrower.model_description->MutableExtraInfo().output_shapes[0][3] -= 2;
  vxa::depth_anything::DepthAnythingContext narrow(DepthModelPath("d096f3b0", GetParam()), narrower,
                                                   DepthEngineType(GetParam()));
  ASSERT_EQ(narrow.IsOpen(), 0);
  EXPECT_EQ(narrow.Estimate(photo, result), 14);
  EXPECT_EQ(result.depth.size(), cv::Size(2, 2));

  // A description whose input the model does not take, while its output
  // would fit: the frame is refused before the model runs.
  vxa::depth_anything::DepthAnythingConfig taller(1, 0, "d096f3b0");
  taller.model_description->MutableExtraInfo().input_shapes[0][2] = 140;
  vxa::depth_anything::DepthAnythingContext short_input(DepthModelPath("d096f3b0", GetParam()), taller,
                                                        DepthEngineType(GetParam()));
  if (short_input.IsOpen() == 0) {
    EXPECT_NE(short_input.Estimate(photo, result), 0);
    EXPECT_EQ(result.depth.size(), cv::Size(2, 2));
  }

  vxa::depth_anything::DepthAnythingContext no_engine(DepthModelPath("d096f3b0", GetParam()), config,
                                                      static_cast<vxa::AIEngineType>(2));
  EXPECT_EQ(no_engine.IsOpen(), 140);
  EXPECT_EQ(no_engine.estimator, nullptr);
  EXPECT_EQ(no_engine.Estimate(photo, result), 140);
  vxa::depth_anything::DepthAnythingContext missing(DenseModel("nothing_here"), config, DepthEngineType(GetParam()));
  EXPECT_NE(missing.IsOpen(), 0);
  const std::string damaged =
      GetParam() == DepthEngine::kCoreml ? DenseModel("damaged.mlmodelc") : DenseSealed("damaged.onnx");
  vxa::depth_anything::DepthAnythingContext broken(damaged, config, DepthEngineType(GetParam()));
  EXPECT_NE(broken.IsOpen(), 0);
  EXPECT_NE(broken.Estimate(photo, result), 0);
  vxa::depth_anything::DepthAnythingConfig unknown(1, 0, "00000000");
  vxa::depth_anything::DepthAnythingContext nothing(DepthModelPath("d096f3b0", GetParam()), unknown,
                                                    DepthEngineType(GetParam()));
  EXPECT_EQ(nothing.IsOpen(), 148);
  EXPECT_EQ(nothing.Estimate(photo, result), 148);
  // Descriptions that lack a piece the estimator reads describe no model.
  using Edit = void (*)(vxa::depth_anything::ModelExtraInfo&);
  for (Edit edit : {Edit([](vxa::depth_anything::ModelExtraInfo& i) { i.output_names.clear(); }),
                    Edit([](vxa::depth_anything::ModelExtraInfo& i) { i.input_shapes.clear(); }),
                    Edit([](vxa::depth_anything::ModelExtraInfo& i) { i.output_shapes[0].pop_back(); }),
                    Edit([](vxa::depth_anything::ModelExtraInfo& i) { i.input_shapes[0].pop_back(); }),
                    Edit([](vxa::depth_anything::ModelExtraInfo& i) { i.input_names.clear(); }),
                    Edit([](vxa::depth_anything::ModelExtraInfo& i) { i.output_shapes.clear(); }),
                    Edit([](vxa::depth_anything::ModelExtraInfo& i) { i.means.pop_back(); }),
                    Edit([](vxa::depth_anything::ModelExtraInfo& i) { i.norms.pop_back(); }),
                    Edit([](vxa::depth_anything::ModelExtraInfo& i) { i.input_shapes[0][2] = 0; }),
                    Edit([](vxa::depth_anything::ModelExtraInfo& i) { i.input_shapes[0][3] = 0; })}) {
    vxa::depth_anything::DepthAnythingConfig edited(1, 0, "d096f3b0");
    edit(edited.model_description->MutableExtraInfo());
    vxa::depth_anything::DepthAnythingContext refused(DepthModelPath("d096f3b0", GetParam()), edited,
                                                      DepthEngineType(GetParam()));
    EXPECT_EQ(refused.IsOpen(), 148);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("depth_anything_context, err_str:, err_code: 140"), std::string::npos) << err;
  if (GetParam() == DepthEngine::kMnn) {
    EXPECT_NE(err.find("MNNDepthAnything::Create dpt model failed, please check model path"), std::string::npos)
        << err;
  }
  EXPECT_EQ(result.depth.size(), cv::Size(2, 2));
}

INSTANTIATE_TEST_SUITE_P(Engines, DepthTest, testing::Values(DepthEngine::kCoreml, DepthEngine::kMnn),
                         [](const testing::TestParamInfo<DepthEngine>& info) {
                           return info.param == DepthEngine::kCoreml ? std::string("Coreml") : std::string("Mnn");
                         });

TEST(MnnDepthAnything, AFailedRunOrAMissingOutputGivesNoDepth) {
  const cv::Mat photo = DensePhoto("chelsea.png");
  vxa::DepthResult result;
  result.depth = cv::Mat(2, 2, CV_32FC1, cv::Scalar(5));
  testing::internal::CaptureStderr();
  // A model that loads but whose every run fails: the engine's run code,
  // and no depth from the tensor the run never wrote.
  vxa::depth_anything::DepthAnythingConfig config(1, 0, "d096f3b0");
  vxa::depth_anything::MNNDepthAnything unrunnable(DenseSealed("depth_unrunnable.onnx"), config);
  ASSERT_EQ(unrunnable.IsOpen(), 0);
  ASSERT_EQ(unrunnable.pipeline->SetDynamicInputs({{1, 3, 126, 224}}, {"x_1"}), 0);
  EXPECT_EQ(unrunnable.Estimate(photo, result), 25);
  EXPECT_EQ(result.depth.size(), cv::Size(2, 2));
  // A run that gives no tensor under the described output name.
  vxa::depth_anything::DepthAnythingConfig renamed(1, 0, "d096f3b0");
  renamed.model_description->MutableExtraInfo().output_names[0] = "var_elsewhere";
  vxa::depth_anything::MNNDepthAnything elsewhere(DepthModelPath("d096f3b0", DepthEngine::kMnn), renamed);
  ASSERT_EQ(elsewhere.IsOpen(), 0);
  EXPECT_EQ(elsewhere.Estimate(photo, result), 23);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(result.depth.size(), cv::Size(2, 2));
  EXPECT_EQ(result.depth.at<float>(0, 0), 5.0f);
}

TEST(MnnDepthAnything, KernelCacheFileName) {
  struct Case {
    std::string dir;
    int forward;
    std::string expected;
  };
  for (const Case& c : {Case{"/tmp/k", 1, "/tmp/k/cl_cache_cf9ecd19_GpuMode1"}, Case{"", 1, ""},
                        Case{"/tmp/k", 4, ""}}) {
    vxa::depth_anything::DepthAnythingConfig config(1, 0, "cf9ecd19");
    config.cache_dir = c.dir;
    config.mnn_params.forward_type = c.forward;
    vxa::depth_anything::MNNDepthAnything depth(DenseSealed("depth_cf9ecd19.onnx"), config);
    EXPECT_EQ(depth.config.mnn_params.cache_file, c.expected);
  }
}

}  // namespace
