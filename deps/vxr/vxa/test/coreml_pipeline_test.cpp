#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <opencv2/core.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "coreml/coreml.h"
#include "model_test_env.h"
#include "util/feature_map.h"
#include "util/kernel/ios/coreml_pipeline.h"
#include "util/model_watch_dog.h"
#include "util/util_functions.h"

namespace {

std::shared_ptr<vxa::util::ModelDescription> CmDescribe(std::vector<std::string> inputs, bool image = false) {
  vxa::util::ModelInfo info;
  info.input_names = std::move(inputs);
  info.is_image_input = image;
  return std::make_shared<vxa::util::PlainModelDescription>(info);
}

TEST(CoremlPipeline, MultiArrayModelGivesKnownNumbers) {
  vxa::CoremlParams params;
  params.compute_units = 0;
  vxa::util::CoremlPipeline pipeline(VxaModel("affine.mlmodelc"), CmDescribe({"input"}), params);
  ASSERT_EQ(pipeline.IsOpen(), 0);
  EXPECT_EQ(pipeline.GetInputShapes(), (std::vector<std::vector<int>>{{1, 3, 4, 4}}));
  cv::Mat planar(1, 48, CV_32F);
  for (int i = 0; i < 48; ++i) planar.at<float>(i) = static_cast<float>(i);
  ASSERT_EQ(pipeline.PredictWithMLMultiArrayInputs({planar}, {"input"}), 0);
  auto outputs = pipeline.GetOutputData({"scaled", "nope", "chan_sum"});
  ASSERT_EQ(outputs.size(), 3u);
  EXPECT_EQ(outputs[1], nullptr);
  vxa::CoremlFeatureMap<float> scaled(outputs[0].get());
  EXPECT_EQ(scaled.Channel(), 3);
  EXPECT_EQ(scaled.ElementSize(), 48);
  EXPECT_EQ(scaled.At(0, 2, 3, 1), 2.0f * (32 + 12 + 1) + 1.0f);
  cv::Mat image;
  ASSERT_EQ(vxa::ConvertFeatureMap2Mat(scaled, vxa::kTensorFormatPlanar, &image), 0);
  EXPECT_EQ(image.at<cv::Vec3f>(0, 0), cv::Vec3f(1.0f, 33.0f, 65.0f));

  EXPECT_EQ(pipeline.PredictWithMLMultiArrayInputs({cv::Mat(1, 47, CV_32F)}, {"input"}), 14);
  EXPECT_EQ(pipeline.PredictWithMLMultiArrayInputs({cv::Mat(1, 48, CV_8U)}, {"input"}), 5);
  EXPECT_EQ(pipeline.PredictWithMLMultiArrayInputs({cv::Mat(1, 48, CV_64F)}, {"input"}), 12);
  EXPECT_EQ(pipeline.PredictWithMLMultiArrayInputs({cv::Mat()}, {"input"}), 2);
  // A header of no rows is no image, even with a data pointer.
  float rows_of_none[48] = {};
  EXPECT_EQ(pipeline.PredictWithMLMultiArrayInputs({cv::Mat(0, 48, CV_32F, rows_of_none)}, {"input"}), 2);
  // A name without an image has nothing to fill its input with.
  EXPECT_EQ(pipeline.PredictWithMLMultiArrayInputs({}, {"input"}), 11);
  // More names than the model has inputs: the extra one has no array.
  EXPECT_EQ(pipeline.PredictWithMLMultiArrayInputs({planar, planar}, {"input", "input"}), 11);
  EXPECT_EQ(pipeline.PredictWithPixelBufferInput(cv::Mat(4, 4, CV_8UC3), "input", false), 3);
}

// Continuous images are read in place and no view of them is kept; an
// image of padded rows is gathered first. Both give the numbers of a
// continuous copy, and the outputs kept from the first run stay as they were.
TEST(CoremlPipeline, MatInputsAreReadOnlyDuringTheCall) {
  vxa::util::CoremlPipeline pipeline(VxaModel("affine.mlmodelc"), CmDescribe({"input"}), vxa::CoremlParams());
  ASSERT_EQ(pipeline.IsOpen(), 0);
  cv::Mat wide(3, 32, CV_32F);
  cv::randu(wide, -10.0f, 10.0f);
  const cv::Mat padded = wide(cv::Rect(0, 0, 16, 3));
  ASSERT_FALSE(padded.isContinuous());
  const cv::Mat flat = padded.clone();
  ASSERT_EQ(pipeline.PredictWithMLMultiArrayInputs({flat}, {"input"}), 0);
  EXPECT_EQ(flat.u->refcount, 1);
  const auto first = pipeline.GetOutputData({"scaled"})[0];
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(pipeline.PredictWithMLMultiArrayInputs({padded}, {"input"}), 0);
  const auto second = pipeline.GetOutputData({"scaled"})[0];
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first->dataPointer(), second->dataPointer());
  const cv::Mat want = flat * 2.0f + 1.0f;
  EXPECT_EQ(cv::norm(cv::Mat(3, 16, CV_32F, first->dataPointer()), want, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(cv::Mat(3, 16, CV_32F, second->dataPointer()), want, cv::NORM_INF), 0.0);
}

TEST(CoremlPipeline, ImageInputPinsChannelOrder) {
  vxa::util::CoremlPipeline pipeline(VxaModel("affine_image.mlmodelc"), CmDescribe({"input"}, true), vxa::CoremlParams());
  ASSERT_EQ(pipeline.IsOpen(), 0);
  cv::Mat bgra(4, 4, CV_8UC4, cv::Scalar(1, 2, 3, 255));
  ASSERT_EQ(pipeline.PredictWithPixelBufferInput(bgra, "input", false), 0);
  auto chan = pipeline.GetOutputData({"chan_sum"});
  vxa::CoremlFeatureMap<float> map(chan[0].get());
  EXPECT_EQ(map.At(0, 0, 2, 2), 3.0f + 20.0f + 100.0f);  // R + 10 G + 100 B
  // A frame of another size fails in the model and leaves no output behind.
  EXPECT_EQ(pipeline.PredictWithPixelBufferInput(cv::Mat(2, 2, CV_8UC4), "input", true), 15);
  EXPECT_EQ(pipeline.GetOutputData({"chan_sum"})[0], nullptr);
  // Kept arrays stay readable after the failed prediction.
  EXPECT_EQ(map.At(0, 0, 0, 0), 123.0f);
}

TEST(CoremlPipeline, DynamicVectorAndSessionInputs) {
  vxa::util::CoremlPipeline dynamic(VxaModel("dynamic.mlmodelc"), CmDescribe({"input"}), vxa::CoremlParams());
  ASSERT_EQ(dynamic.IsOpen(), 0);
  EXPECT_EQ(dynamic.SetDynamicInputs({{1, 3, 2}}, {"input"}), 131);
  EXPECT_EQ(dynamic.SetDynamicInputs({{1, 3, 2, 3}}, {}), 131);
  // A negative extent gives no array.
  EXPECT_EQ(dynamic.SetDynamicInputs({{1, 3, -2, 3}}, {"input"}), 11);
  ASSERT_EQ(dynamic.SetDynamicInputs({{1, 3, 2, 3}}, {"input"}), 0);
  std::vector<float> ramp(18);
  for (int i = 0; i < 18; ++i) ramp[i] = 0.5f * i - 3.0f;
  ASSERT_EQ(dynamic.PredictWithVectorInputs({ramp}, {"input"}), 0);
  auto doubled = dynamic.GetOutputData({"doubled"})[0];
  ASSERT_NE(doubled, nullptr);
  EXPECT_EQ(doubled->shape(), (std::vector<int64_t>{1, 3, 2, 3}));
  // Every value of the list reaches the model, in order.
  for (int i = 0; i < 18; ++i) EXPECT_EQ(static_cast<const float*>(doubled->dataPointer())[i], 2.0f * ramp[i]) << i;
  EXPECT_EQ(dynamic.PredictWithVectorInputs({{}}, {"input"}), 200);
  EXPECT_EQ(dynamic.PredictWithVectorInputs({std::vector<float>(17)}, {"input"}), 14);
  // A second name finds no second array.
  EXPECT_EQ(dynamic.PredictWithVectorInputs({ramp, ramp}, {"input", "input"}), 11);

  vxa::util::CoremlPipeline two(VxaModel("two_inputs.mlmodelc"), CmDescribe({"a", "b"}), vxa::CoremlParams());
  ASSERT_EQ(two.IsOpen(), 0);
  ASSERT_EQ(two.input_arrays().size(), 2u);
  auto a = two.input_arrays()[0], b = two.input_arrays()[1];
  for (int i = 0; i < 4; ++i) {
    static_cast<float*>(a->dataPointer())[i] = i + 1.0f;
    static_cast<float*>(b->dataPointer())[i] = 3.0f;
  }
  two.input_dictionary()["a"] = a;
  EXPECT_EQ(two.RunSession(), 15);  // "b" missing: the dictionary keeps its entries
  EXPECT_EQ(two.input_dictionary().size(), 1u);
  two.input_dictionary()["b"] = b;
  ASSERT_EQ(two.RunSession(), 0);
  EXPECT_TRUE(two.input_dictionary().empty());
  EXPECT_EQ(static_cast<float*>(two.GetOutputData({"sum"})[0]->dataPointer())[3], 7.0f);
  EXPECT_EQ(two.RunSession(), 15);  // nothing left to predict from

  // An input of the model that the description does not name has no index.
  testing::internal::CaptureStderr();
  vxa::util::CoremlPipeline only_a(VxaModel("two_inputs.mlmodelc"), CmDescribe({"a"}), vxa::CoremlParams());
  EXPECT_EQ(only_a.SetDynamicInputs({{1, 1, 1, 4}}, {"b"}), 7);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("can not find input_name: b"), std::string::npos);
}

TEST(CoremlPipeline, MissingFolder) {
  auto& dog = vxa::util::ModelWatchDog::Instance();
  testing::internal::CaptureStderr();
  vxa::util::CoremlPipeline missing(VxaModel("none.mlmodelc"), CmDescribe({"input"}), vxa::CoremlParams());
  EXPECT_EQ(missing.IsOpen(), 10);
  vxa::util::WDModelInfo info;
  EXPECT_TRUE(dog.GetModelInfo(reinterpret_cast<uint64_t>(&missing), info));
  EXPECT_EQ(info.model_path, VxaModel("none.mlmodelc"));
  testing::internal::GetCapturedStderr();
}

// A model that never opened has no feature provider: every prediction
// answers 17 and leaves no output. A multi-array model has no pixel-buffer
// pool, so a pixel-buffer prediction on it answers 17 as well.
TEST(CoremlPipeline, PredictionsWithoutAFeatureProviderAnswer17) {
  testing::internal::CaptureStderr();
  vxa::util::CoremlPipeline missing(VxaModel("none.mlmodelc"), CmDescribe({"input"}, true), vxa::CoremlParams());
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(missing.IsOpen(), 10);
  const cv::Mat bgra(4, 4, CV_8UC4, cv::Scalar(1, 2, 3, 255));
  EXPECT_EQ(missing.PredictWithPixelBufferInput(bgra, "input", false), 17);
  EXPECT_EQ(missing.PredictWithPixelBufferInput(bgra, "input", true), 17);
  EXPECT_EQ(missing.PredictWithPixelBufferInput(cv::Mat(4, 4, CV_8UC3), "input", false), 3);
  EXPECT_EQ(missing.PredictWithMLMultiArrayInputs({}, {}), 17);
  EXPECT_EQ(missing.PredictWithVectorInputs({}, {}), 17);
  EXPECT_EQ(missing.RunSession(), 17);
  EXPECT_EQ(missing.GetOutputData({"scaled"})[0], nullptr);

  vxa::util::CoremlPipeline arrays(VxaModel("affine.mlmodelc"), CmDescribe({"input"}), vxa::CoremlParams());
  ASSERT_EQ(arrays.IsOpen(), 0);
  EXPECT_EQ(arrays.PredictWithPixelBufferInput(bgra, "input", false), 17);
  EXPECT_EQ(arrays.GetOutputData({"scaled"})[0], nullptr);
}

TEST(CoremlPipeline, SystemVersionsCompareAsNumbers) {
  struct Case {
    const char* version;
    bool ok;
  };
  const std::vector<Case> cases = {{"10.14", true}, {"10.14.6", true}, {"10.9", false}, {"10.13.6", false},
                                   {"11.0", true},  {"13", true},      {"10", false},   {"", false},
                                   {"abc", false},  {"9.99", false}};
  for (const auto& c : cases) EXPECT_EQ(vxa::util::IsVersionAtLeast(c.version, 10, 14), c.ok) << c.version;
  // The oldest system that runs models is 10.14 itself.
  for (const auto& c : std::vector<std::pair<const char*, int>>{{"10.14", 0}, {"10.13.9", 18}, {"10.15", 0}}) {
    setenv("VEYRA_SYSTEM_PRODUCT_VERSION", c.first, 1);
    testing::internal::CaptureStderr();
    vxa::util::CoremlPipeline pipeline(VxaModel("affine.mlmodelc"), CmDescribe({"input"}), vxa::CoremlParams());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(pipeline.IsOpen(), c.second) << c.first;
  }
  setenv("VEYRA_SYSTEM_PRODUCT_VERSION", "10.9", 1);
  testing::internal::CaptureStderr();
  {
    vxa::util::CoremlPipeline old(VxaModel("affine.mlmodelc"), CmDescribe({"input"}), vxa::CoremlParams());
    EXPECT_EQ(old.IsOpen(), 18);
  }
  unsetenv("VEYRA_SYSTEM_PRODUCT_VERSION");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("coreml_pipeline, err_str:, err_code: 18"), std::string::npos);
}

TEST(CoremlPipeline, ComputeUnitCodesReachTheModelConfiguration) {
  // The engine here runs on the CPU and says so for any other choice,
  // naming the units asked for: 0 CPU only, 1 CPU and GPU, else all (2).
  const std::vector<std::pair<int, const char*>> cases = {
      {0, nullptr}, {1, "compute units 1 asked"}, {2, "compute units 2 asked"}, {7, "compute units 2 asked"}};
  for (const auto& c : cases) {
    vxa::CoremlParams params;
    params.compute_units = c.first;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    vxa::util::CoremlPipeline pipeline(VxaModel("affine.mlmodelc"), CmDescribe({"input"}), params);
    const std::string log = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    ASSERT_EQ(pipeline.IsOpen(), 0);
    if (c.second == nullptr) {
      EXPECT_EQ(log.find("compute units"), std::string::npos) << log;
    } else {
      EXPECT_NE(log.find(c.second), std::string::npos) << c.first << ": " << log;
    }
  }
}

TEST(CoremlHelpers, ArraysAndBuffers) {
  auto array = coreml::MLMultiArray::Create({101}, coreml::MLMultiArrayDataType::Float32);
  for (int i = 0; i < 101; ++i) static_cast<float*>(array->dataPointer())[i] = static_cast<float>(i);
  const std::string path = VxaModel("array.txt");
  vxa::WriteMultiArray2File(array, path);
  std::ifstream in(path);
  std::string line1, line2, rest;
  std::getline(in, line1);
  std::getline(in, line2);
  std::getline(in, rest);
  std::istringstream s1(line1), s2(line2);
  int n1 = 0, n2 = 0;
  float v;
  while (s1 >> v) ++n1;
  while (s2 >> v) ++n2;
  EXPECT_EQ(n1, 51);
  EXPECT_EQ(n2, 50);
  EXPECT_EQ(rest, "");

  vxa::PixelBufferPool pool;
  cv::Mat image(3, 5, CV_8UC4);
  cv::randu(image, 0, 255);
  auto buffer = pool.GetPixelBuffer(image, false);
  ASSERT_NE(buffer, nullptr);
  EXPECT_GT(buffer->bytesPerRow(), 20u);
  // Padding after each row stays untouched.
  EXPECT_EQ(buffer->data()[20], 0);
  auto back = pool.GetMat(buffer);
  EXPECT_EQ(cv::norm(*back, image, cv::NORM_INF), 0.0);

  coreml::MLModelDescription description;
  description.inputDescriptionsByName["b"].multiArrayConstraint.shape = {2, 2};
  description.inputDescriptionsByName["a"].multiArrayConstraint.shape = {3};
  std::shared_ptr<coreml::MLMultiArray> out;
  std::string name;
  ASSERT_EQ(vxa::InitMLMultiArrayWithModelDescription(description, out, name, 1), 0);
  EXPECT_EQ(name, "b");
  EXPECT_EQ(out->count(), 4);
  EXPECT_EQ(vxa::InitMLMultiArrayWithModelDescription(description, out, name, 2), 11);
}

TEST(CoremlFeatureMapView, ShapesAlignToTheRight) {
  auto flat = coreml::MLMultiArray::Create({1, 1000}, coreml::MLMultiArrayDataType::Float32);
  static_cast<float*>(flat->dataPointer())[7] = 5.0f;
  vxa::CoremlFeatureMap<float> a(flat.get());
  EXPECT_EQ(a.Channel(), 1);
  EXPECT_EQ(a.Height(), 1);
  EXPECT_EQ(a.Width(), 1000);
  EXPECT_EQ(a.At(0, 0, 0, 7), 5.0f);
  auto five = coreml::MLMultiArray::Create({1, 1, 3, 4, 5}, coreml::MLMultiArrayDataType::Float32);
  static_cast<float*>(five->dataPointer())[59] = 9.0f;
  vxa::CoremlFeatureMap<float> b(five.get());
  EXPECT_EQ(b.Channel(), 3);
  EXPECT_EQ(b.Height(), 4);
  EXPECT_EQ(b.Width(), 5);
  EXPECT_EQ(b.ElementSize(), 60);
  EXPECT_EQ(b.At(0, 2, 3, 4), 9.0f);
  auto scalar = coreml::MLMultiArray::Create({}, coreml::MLMultiArrayDataType::Float32);
  static_cast<float*>(scalar->dataPointer())[0] = 4.0f;
  vxa::CoremlFeatureMap<float> c(scalar.get());
  EXPECT_EQ(c.Channel(), 1);
  EXPECT_EQ(c.At(0, 0, 0, 0), 4.0f);
  // Three axes fill C, H and W; a batch entry is one stride of the array further on.
  auto chw = coreml::MLMultiArray::Create({2, 3, 4}, coreml::MLMultiArrayDataType::Float32);
  auto nchw = coreml::MLMultiArray::Create({2, 1, 3, 4}, coreml::MLMultiArrayDataType::Float32);
  for (int i = 0; i < 24; ++i) {
    static_cast<float*>(chw->dataPointer())[i] = static_cast<float>(i);
    static_cast<float*>(nchw->dataPointer())[i] = static_cast<float>(i);
  }
  vxa::CoremlFeatureMap<float> d(chw.get());
  EXPECT_EQ(d.Channel(), 2);
  EXPECT_EQ(d.Height(), 3);
  EXPECT_EQ(d.Width(), 4);
  EXPECT_EQ(d.At(0, 1, 2, 3), 1 * 12 + 2 * 4 + 3.0f);
  vxa::CoremlFeatureMap<float> e(nchw.get());
  EXPECT_EQ(e.Channel(), 1);
  EXPECT_EQ(e.At(1, 0, 2, 3), 12 + 2 * 4 + 3.0f);
}

}  // namespace
