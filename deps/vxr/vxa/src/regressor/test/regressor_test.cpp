#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "dense_model_env.h"
#include "regressor/mnn/mnn_mobilenetv2_regressor.h"
#include "regressor/regressor_context.h"
#include "regressor/regressor_util.h"

namespace {

const auto* const kRegressEnv = testing::AddGlobalTestEnvironment(new DenseModelsEnvironment);

using vxa::regressor::RegressionTask;

class RegVecMap : public vxa::FeatureMap<float> {
 public:
  explicit RegVecMap(std::vector<float> data) : data_(std::move(data)) {}
  int Channel() const override { return 1; }
  int Width() const override { return static_cast<int>(data_.size()); }
  int Height() const override { return 1; }
  int ElementSize() const override { return static_cast<int>(data_.size()); }
  float* Ptr() const override { return const_cast<float*>(data_.data()); }
  float At(int, int, int, int w) const override { return data_[w]; }

 private:
  std::vector<float> data_;
};

TEST(RegressorConfig, TasksDescribeTheirTensors) {
  vxa::regressor::RegressorConfig plain;
  EXPECT_EQ(plain.GetTaskType(), vxa::regressor::kRegressionNima);
  EXPECT_EQ(plain.coreml_params.compute_units, 2);
  struct Case {
    int task;
    std::string type, input, output;
    std::vector<std::vector<int>> out_shapes;
  };
  const std::vector<Case> cases = {{0, "mobilenetv2", "input_nima", "output_nima", {}},
                                   {1, "mobilenetv2", "img_in", "feature_out", {}},
                                   {2, "mobilenetv2", "image", "outTensor", {{1, 1, 1, 10}}},
                                   {3, "MobileNetV3", "input", "output", {{1, 1}}},
                                   {4, "MobileNetV3", "input", "output", {{1, 1}}}};
  for (const auto& c : cases) {
    vxa::regressor::RegressorConfig config(static_cast<RegressionTask>(c.task));
    const auto& info = config.GetModelDescription()->GetModelInfo();
    EXPECT_EQ(info.description, c.type);
    EXPECT_EQ(info.input_shapes, (std::vector<std::vector<int>>{{1, 3, 224, 224}}));
    EXPECT_EQ(info.input_names, std::vector<std::string>{c.input});
    EXPECT_EQ(info.output_names, std::vector<std::string>{c.output});
    EXPECT_EQ(info.output_shapes, c.out_shapes);
  }
  vxa::regressor::RegressorConfig other(static_cast<RegressionTask>(9));
  EXPECT_TRUE(other.GetModelDescription()->GetModelInfo().input_names.empty());
  EXPECT_EQ(other.GetModelDescription()->GetModelInfo().description, "mobilenetv2");
  vxa::regressor::RegressorConfig copy = other;
  EXPECT_EQ(copy.GetModelDescription().get(), other.GetModelDescription().get());
}

TEST(ParserFeature, DistributionsAndRawValues) {
  std::vector<float> one_hot(10, 0.0f);
  one_hot[6] = 1.0f;
  vxa::regressor::RegressorResult r;
  ASSERT_EQ(vxa::regressor::ParserFeature(RegVecMap(one_hot), vxa::regressor::kRegressionAesthetic, &r), 0);
  EXPECT_EQ(r.score, 7.0f);
  EXPECT_EQ(r.score_std, 0.0f);
  ASSERT_EQ(vxa::regressor::ParserFeature(RegVecMap(std::vector<float>(10, 0.1f)), vxa::regressor::kRegressionNima, &r),
            0);
  EXPECT_NEAR(r.score, 5.5f, 1e-5);
  EXPECT_NEAR(r.score_std, std::sqrt(8.25), 1e-4);  // 2.8723
  ASSERT_EQ(vxa::regressor::ParserFeature(RegVecMap({0.5f, 0.25f}), vxa::regressor::kRegressionFeature, &r), 0);
  EXPECT_EQ(r.score, 0.0f);
  EXPECT_EQ(r.score_std, 0.0f);  // the spread of the distribution before is gone too
  EXPECT_EQ(r.values, (std::vector<float>{0.5f, 0.25f}));
  r.score = 42.0f;
  r.score_std = 4.0f;
  ASSERT_EQ(vxa::regressor::ParserFeature(RegVecMap({3.5f}), vxa::regressor::kRegressionMobileNetV3A, &r), 0);
  EXPECT_EQ(r.score, 42.0f);
  EXPECT_EQ(r.score_std, 4.0f);
  EXPECT_EQ(r.values, std::vector<float>{3.5f});
  // Always 0, also with nowhere to write.
  EXPECT_EQ(vxa::regressor::ParserFeature(RegVecMap({0.5f}), vxa::regressor::kRegressionNima, nullptr), 0);
  ASSERT_EQ(vxa::regressor::ParserFeature(RegVecMap({}), vxa::regressor::kRegressionNima, &r), 0);
  EXPECT_EQ(r.score, 0.0f);
  EXPECT_EQ(r.score_std, 0.0f);
}

TEST(RegressONNXPreprocess, NormalisesEachChannel) {
  cv::Mat image(3, 4, CV_8UC3, cv::Scalar(0, 128, 255));
  cv::Mat out;
  vxa::regressor::RegressONNXPreprocess(image, cv::Size(8, 6), out);
  ASSERT_EQ(out.size(), cv::Size(8, 6));
  ASSERT_EQ(out.type(), CV_32FC3);
  const cv::Vec3f v = out.at<cv::Vec3f>(5, 7);
  EXPECT_NEAR(v[0], (0.0 - 0.485) / 0.229, 1e-5);
  EXPECT_NEAR(v[1], (128.0 / 255.0 - 0.456) / 0.224, 1e-5);
  EXPECT_NEAR(v[2], (1.0 - 0.406) / 0.225, 1e-5);
  // Only colour images are prepared: a grey one leaves the output alone.
  cv::Mat kept(1, 1, CV_32FC3, cv::Scalar(7, 7, 7));
  vxa::regressor::RegressONNXPreprocess(cv::Mat(3, 4, CV_8UC1, cv::Scalar(9)), cv::Size(8, 6), kept);
  EXPECT_EQ(kept.size(), cv::Size(1, 1));
  EXPECT_EQ(kept.at<cv::Vec3f>(0, 0), cv::Vec3f(7, 7, 7));
}

TEST(RegressorToRgb, EmptyAndColourImages) {
  uint8_t pixels[12] = {};
  cv::Mat rgb(1, 1, CV_8UC1, cv::Scalar(3));
  for (const cv::Mat& empty : {cv::Mat(), cv::Mat(0, 4, CV_8UC3, pixels)}) {
    EXPECT_EQ(vxa::regressor::RegressorToRgb(empty, rgb), 2);
  }
  EXPECT_EQ(rgb.size(), cv::Size(1, 1));
  // Even one pixel is an image; three and four channels both become RGB.
  for (const cv::Mat& image : {cv::Mat(1, 1, CV_8UC3, cv::Scalar(10, 20, 30)),
                               cv::Mat(2, 3, CV_8UC4, cv::Scalar(10, 20, 30, 40))}) {
    ASSERT_EQ(vxa::regressor::RegressorToRgb(image, rgb), 0);
    cv::Mat expected;
    cv::cvtColor(image, expected, image.channels() == 3 ? cv::COLOR_BGR2RGB : cv::COLOR_BGRA2RGB);
    ASSERT_EQ(rgb.type(), CV_8UC3);
    EXPECT_EQ(cv::norm(rgb, expected, cv::NORM_INF), 0.0);
  }
}

// A description whose input is wider than it is high.
class RegWideDescription : public vxa::regressor::RegressorModelDescription {
 public:
  RegWideDescription() : RegressorModelDescription(vxa::regressor::kRegressionAesthetic) {
    info = RegressorModelDescription::GetModelInfo();
    info.input_shapes = {{1, 3, 6, 8}};
  }
  const vxa::util::ModelInfo& GetModelInfo() const override { return info; }
  vxa::util::ModelInfo info;
};

TEST(RegressorBlob, TakesWidthAndHeightFromTheInputShape) {
  vxa::regressor::RegressorConfig config(vxa::regressor::kRegressionAesthetic);
  config.model_description = std::make_shared<RegWideDescription>();
  const cv::Mat rgb(12, 16, CV_8UC3, cv::Scalar(10, 128, 250));
  cv::Mat blob;
  ASSERT_EQ(vxa::regressor::RegressorBlob(rgb, config, blob), 0);
  ASSERT_EQ(blob.total() * blob.channels(), 3u * 6 * 8);
  const float* v = blob.ptr<float>();
  // Planar: 48 values of each channel, in the ImageNet normalisation.
  EXPECT_NEAR(v[0], (10.0 / 255 - 0.485) / 0.229, 1e-4);
  EXPECT_NEAR(v[47], (10.0 / 255 - 0.485) / 0.229, 1e-4);
  EXPECT_NEAR(v[48], (128.0 / 255 - 0.456) / 0.224, 1e-4);
  EXPECT_NEAR(v[143], (250.0 / 255 - 0.406) / 0.225, 1e-4);
}

enum class RegEngine { kCoreml, kMnn };

std::string RegModel(const std::string& name, RegEngine e) {
  return e == RegEngine::kCoreml ? DenseModel(name + ".mlmodelc") : DenseSealed(name + ".onnx");
}

vxa::AIEngineType RegEngineType(RegEngine e) {
  return e == RegEngine::kCoreml ? vxa::kAIEngineCoreML : vxa::kAIEngineMNN;
}

// mean R + 0.1 mean G + 0.01 mean B of the ImageNet-normalised 224 x 224 RGB
// image, computed with OpenCV alone.
double RegCode(const cv::Mat& bgr) {
  cv::Mat resized, rgb, f;
  cv::resize(bgr, resized, cv::Size(224, 224), 0, 0, cv::INTER_LINEAR);
  cv::cvtColor(resized, rgb, cv::COLOR_BGR2RGB);
  rgb.convertTo(f, CV_32F, 1.0 / 255.0);
  const cv::Scalar m = cv::mean(f);
  return (m[0] - 0.485) / 0.229 + 0.1 * (m[1] - 0.456) / 0.224 + 0.01 * (m[2] - 0.406) / 0.225;
}

class RegressorTest : public testing::TestWithParam<RegEngine> {};

TEST_P(RegressorTest, ScoresAPhotograph) {
  const cv::Mat photo = DensePhoto("coffee.png");
  ASSERT_FALSE(photo.empty());
  const double code = RegCode(photo);
  vxa::regressor::RegressorContext context(RegModel("regress_t2", GetParam()),
                                           vxa::regressor::RegressorConfig(vxa::regressor::kRegressionAesthetic),
                                           RegEngineType(GetParam()));
  ASSERT_EQ(context.IsOpen(), 0);
  vxa::regressor::RegressorResult result;
  ASSERT_EQ(context.Regress(photo, &result), 0);
  ASSERT_EQ(result.values.size(), 10u);
  double score = 0.0;
  for (int k = 0; k < 10; ++k) {
    EXPECT_NEAR(result.values[k], (k + 1) * code, 1e-4 * (k + 1)) << k;
    score += (k + 1) * static_cast<double>(result.values[k]);
  }
  EXPECT_NEAR(result.score, score, 1e-3 * std::abs(score));
  cv::Mat bgra;
  cv::cvtColor(photo, bgra, cv::COLOR_BGR2BGRA);
  ASSERT_EQ(context.Regress(bgra, &result), 0);
  EXPECT_NEAR(result.values[0], code, 1e-4);

  vxa::regressor::RegressorContext raw(RegModel("regress_t3", GetParam()),
                                       vxa::regressor::RegressorConfig(vxa::regressor::kRegressionMobileNetV3A),
                                       RegEngineType(GetParam()));
  ASSERT_EQ(raw.IsOpen(), 0);
  result.score = -3.0f;
  ASSERT_EQ(raw.Regress(photo, &result), 0);
  ASSERT_EQ(result.values.size(), 1u);
  EXPECT_NEAR(result.values[0], code, 1e-4);
  EXPECT_EQ(result.score, -3.0f);
}

TEST_P(RegressorTest, RefusalsGetCodes) {
  const vxa::regressor::RegressorConfig config(vxa::regressor::kRegressionAesthetic);
  vxa::regressor::RegressorContext context(RegModel("regress_t2", GetParam()), config, RegEngineType(GetParam()));
  ASSERT_EQ(context.IsOpen(), 0);
  vxa::regressor::RegressorResult result;
  result.values = {9.0f};
  testing::internal::CaptureStderr();
  EXPECT_EQ(context.Regress(cv::Mat(), &result), 2);
  uint8_t pixels[12] = {};
  EXPECT_EQ(context.Regress(cv::Mat(0, 4, CV_8UC3, pixels), &result), 2);  // data, but no elements
  EXPECT_EQ(context.Regress(cv::Mat(20, 20, CV_8UC1), &result), 3);
  EXPECT_EQ(context.Regress(cv::Mat(20, 20, CV_8UC2), &result), 3);
  EXPECT_EQ(context.Regress(cv::Mat(20, 20, CV_32FC3), &result), 3);
  EXPECT_EQ(result.values, std::vector<float>{9.0f});

  vxa::regressor::RegressorContext no_engine(RegModel("regress_t2", GetParam()), config,
                                             static_cast<vxa::AIEngineType>(2));
  EXPECT_EQ(no_engine.IsOpen(), 140);
  EXPECT_EQ(no_engine.Regress(DensePhoto("coffee.png"), &result), 140);
  auto registered = config;
  registered.model_id = static_cast<vxa::ModelID>(1);
  vxa::regressor::RegressorContext unchecked(RegModel("regress_t2", GetParam()), registered, RegEngineType(GetParam()));
  EXPECT_EQ(unchecked.IsOpen(), 500);
  vxa::regressor::RegressorContext missing(DenseModel("no_model"), config, RegEngineType(GetParam()));
  EXPECT_NE(missing.IsOpen(), 0);
  EXPECT_EQ(missing.Regress(DensePhoto("coffee.png"), &result), missing.IsOpen());
  if (GetParam() == RegEngine::kMnn) {
    // The back end on its own answers with the status of its pipeline.
    vxa::regressor::MNNMobilenetv2Regressor broken(DenseModel("no_model"), config);
    EXPECT_NE(broken.IsOpen(), 0);
    EXPECT_EQ(broken.Regress(DensePhoto("coffee.png"), &result), broken.IsOpen());
  }
  // A task whose description names no tensors, on a model that opens.
  vxa::regressor::RegressorContext nameless(RegModel("regress_t2", GetParam()),
                                            vxa::regressor::RegressorConfig(static_cast<RegressionTask>(9)),
                                            RegEngineType(GetParam()));
  if (nameless.IsOpen() == 0) {
    EXPECT_EQ(nameless.Regress(DensePhoto("coffee.png"), &result), 148);
  }
  // The task-3 model does not give the task-2 output.
  vxa::regressor::RegressorContext wrong(RegModel("regress_t3", GetParam()), config, RegEngineType(GetParam()));
  if (wrong.IsOpen() == 0) {
    EXPECT_NE(wrong.Regress(DensePhoto("coffee.png"), &result), 0);
  }
  // A model that takes the task's input but names its output otherwise.
  vxa::regressor::RegressorContext renamed(RegModel("regress_t2_other_output", GetParam()), config,
                                           RegEngineType(GetParam()));
  EXPECT_EQ(renamed.IsOpen(), 0);
  if (renamed.IsOpen() == 0) {
    EXPECT_EQ(renamed.Regress(DensePhoto("coffee.png"), &result), 23);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("model check failed"), std::string::npos);
  EXPECT_NE(err.find("regressor_context, err_str:, err_code: 140"), std::string::npos) << err;
  if (GetParam() == RegEngine::kCoreml) {
    EXPECT_NE(err.find("Error! Image is empty!"), std::string::npos);
  }
  EXPECT_EQ(result.values, std::vector<float>{9.0f});
}

// An input the model does not take: the prediction's code comes back, not
// a score from a run that never had the image.
TEST_P(RegressorTest, AnInputOfAnotherSizeIsRefusedByTheModel) {
  vxa::regressor::RegressorConfig config(vxa::regressor::kRegressionAesthetic);
  config.model_description = std::make_shared<RegWideDescription>();
  vxa::regressor::RegressorContext wide(RegModel("regress_t2", GetParam()), config, RegEngineType(GetParam()));
  ASSERT_EQ(wide.IsOpen(), 0);
  vxa::regressor::RegressorResult result;
  result.score = -1.0f;
  EXPECT_EQ(wide.Regress(DensePhoto("coffee.png"), &result), 14);
  EXPECT_EQ(result.score, -1.0f);
  EXPECT_TRUE(result.values.empty());
}

INSTANTIATE_TEST_SUITE_P(Engines, RegressorTest, testing::Values(RegEngine::kCoreml, RegEngine::kMnn),
                         [](const testing::TestParamInfo<RegEngine>& info) {
                           return info.param == RegEngine::kCoreml ? std::string("Coreml") : std::string("Mnn");
                         });

}  // namespace
