/*
 * Checks loading, prediction and memory ownership against small models generated for the run. A
 * global environment has a Python script write the model folders into a temporary directory before
 * the first test and removes them after the last. The tests find the folders through g_models, and
 * LoadFailures adds broken ones of its own beside them. The output test also runs the same graph
 * directly in OpenCV to get its expected values.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <set>
#include <string>
#include <vector>

#include "coreml/coreml.h"

namespace {

std::string g_models;

class ModelsEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folders.
    g_models = testing::TempDir() + "coreml_layer_models_" + std::to_string(getpid());
    const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_TESTDATA_DIR +
                            "/models/make_models.py " + g_models;
    // A fatal failure here makes gtest skip the tests, which could not load a model anyway.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  void TearDown() override { std::system(("rm -rf " + g_models).c_str()); }
};
// Registered during static initialisation, before the tests run; gtest takes ownership and deletes
// the object.
const auto* const kModelsEnv = testing::AddGlobalTestEnvironment(new ModelsEnvironment);

TEST(CoremlLayer, LoadFailures) {
  std::string error;
  EXPECT_EQ(coreml::MLModel::modelWithContentsOfURL(g_models + "/none.mlmodelc", {}, &error), nullptr);
  EXPECT_NE(error.find("manifest"), std::string::npos);
  EXPECT_EQ(coreml::MLMultiArray::Create({2, -1}, coreml::MLMultiArrayDataType::Float32), nullptr);

  // Manifests that do not describe a model are refused, never thrown out of.
  const std::vector<std::string> manifests = {
      "not json",
      R"({"inputs": []})",
      R"({"inputs": [{"name": "x", "type": "multiArray", "shape": [1, -3]}], "outputs": ["y"]})",
      R"({"inputs": [{"name": "x", "type": "multiArray", "shape": [1], "dataType": "half"}], "outputs": ["y"]})",
      R"({"inputs": [{"name": "i", "type": "image", "width": "4", "height": 4}], "outputs": ["y"]})",
      R"({"inputs": [{"name": "i", "type": "image", "width": 4, "height": 4, "bias": ["a", 0, 0]}],
          "outputs": ["y"]})",
      R"({"inputs": [{"name": "x", "type": "multiArray", "shape": [1]}], "outputs": [7]})",
  };
  // The entries fail at different points: the first two at the check for inputs and outputs, the
  // string width and the "a" in bias through a JSON exception, the rest at their own checks. All
  // have to end in null and a message.
  for (size_t i = 0; i < manifests.size(); ++i) {
    const std::string folder = g_models + "/bad" + std::to_string(i) + ".mlmodelc";
    ASSERT_EQ(std::system(("mkdir -p " + folder).c_str()), 0);
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // load.
    std::ofstream(folder + "/manifest.json") << manifests[i];
    // Cleared so that a message from the round before cannot satisfy the check.
    error.clear();
    EXPECT_EQ(coreml::MLModel::modelWithContentsOfURL(folder, {}, &error), nullptr) << manifests[i];
    EXPECT_FALSE(error.empty()) << manifests[i];
  }

  // A good manifest beside no model, and beside bytes that are not one.
  const std::string folder = g_models + "/nomodel.mlmodelc";
  // The copied manifest is valid, so the load gets past it and fails at the model itself.
  ASSERT_EQ(std::system(("mkdir -p " + folder + " && cp " + g_models + "/affine.mlmodelc/manifest.json " + folder).c_str()), 0);
  // The null entry stands for no file and has to come first, because the later rounds leave a
  // model.onnx in the same folder.
  for (const char* bytes : {static_cast<const char*>(nullptr), "", "not a graph"}) {
    if (bytes != nullptr) std::ofstream(folder + "/model.onnx") << bytes;
    error.clear();
    EXPECT_EQ(coreml::MLModel::modelWithContentsOfURL(folder, {}, &error), nullptr) << (bytes ? bytes : "none");
    // rfind from position 0 matches only at the start, so this tests the prefix of the message.
    EXPECT_EQ(error.rfind("model cannot be read", 0), 0u) << error;
  }
}

TEST(CoremlLayer, MultiArrayPrediction) {
  std::string error;
  auto model = coreml::MLModel::modelWithContentsOfURL(g_models + "/affine.mlmodelc", {}, &error);
  ASSERT_NE(model, nullptr) << error;
  const auto& in = model->modelDescription().inputDescriptionsByName.at("input");
  EXPECT_EQ(in.multiArrayConstraint.shape, (std::vector<int64_t>{1, 3, 4, 4}));
  // Double elements take the converting path into the model's own float matrix, not the direct
  // view used for float arrays.
  auto array = coreml::MLMultiArray::Create(in.multiArrayConstraint.shape, coreml::MLMultiArrayDataType::Double);
  ASSERT_NE(array, nullptr);
  // Counted in elements: 3 * 4 * 4 = 48, 4 * 4 = 16, 4 and 1.
  EXPECT_EQ(array->strides(), (std::vector<int64_t>{48, 16, 4, 1}));
  for (int i = 0; i < 48; ++i) static_cast<double*>(array->dataPointer())[i] = i;
  coreml::MLDictionaryFeatureProvider inputs({{"input", coreml::MLFeatureValue::FromMultiArray(array)}});
  auto out = model->predictionFromFeatures(inputs, {}, &error);
  ASSERT_NE(out, nullptr) << error;
  EXPECT_EQ(out->featureNames(), (std::set<std::string>{"chan_sum", "scaled"}));
  auto scaled = out->featureValueForName("scaled")->multiArrayValue();
  // The last input element is 47, for which the model's answer is 95.
  EXPECT_EQ(static_cast<float*>(scaled->dataPointer())[47], 95.0f);

  // With no values at all, the lookup of "input" gives null and the prediction stops before the
  // network runs.
  coreml::MLDictionaryFeatureProvider empty({});
  EXPECT_EQ(model->predictionFromFeatures(empty, {}, &error), nullptr);
  EXPECT_NE(error.find("missing"), std::string::npos);
}

TEST(CoremlLayer, ImagePredictionReadsPaddedRows) {
  std::string error;
  auto model = coreml::MLModel::modelWithContentsOfURL(g_models + "/affine_image.mlmodelc", {}, &error);
  ASSERT_NE(model, nullptr) << error;
  auto pool = coreml::CVPixelBufferPool::Create(4, 4);
  auto buffer = pool->CreatePixelBuffer();
  // Four pixels take 16 bytes, so each row ends in 48 bytes of padding that must not reach the
  // tensor. The pixel addresses below rely on this 64.
  ASSERT_EQ(buffer->bytesPerRow(), 64u);
  // baseAddress gives null unless the buffer is locked.
  buffer->lockBaseAddress();
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      // Red counts from 0 to 15 over the image while blue and green stay fixed, so a misread row
      // or swapped colour changes the sums.
      uint8_t* px = buffer->baseAddress() + y * 64 + 4 * x;
      px[0] = 1, px[1] = 2, px[2] = static_cast<uint8_t>(y * 4 + x), px[3] = 255;  // B, G, R, A
    }
  }
  buffer->unlockBaseAddress();
  // Unlocking takes away the caller's pointer only; the prediction below still reads the pixels
  // through data().
  EXPECT_EQ(buffer->baseAddress(), nullptr);
  coreml::MLDictionaryFeatureProvider inputs({{"input", coreml::MLFeatureValue::FromPixelBuffer(buffer)}});
  auto out = model->predictionFromFeatures(inputs, {}, &error);
  ASSERT_NE(out, nullptr) << error;
  // RGB order: channel 0 is red, so chan_sum = R + 10 G + 100 B.
  auto chan = out->featureValueForName("chan_sum")->multiArrayValue();
  // Green 2 adds 20 and blue 1 adds 100, so pixel 5 gives 5 + 20 + 100 = 125.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(static_cast<float*>(chan->dataPointer())[i], i + 20.0f + 100.0f);

  auto small = coreml::CVPixelBufferPool::Create(2, 2)->CreatePixelBuffer();
  coreml::MLDictionaryFeatureProvider wrong({{"input", coreml::MLFeatureValue::FromPixelBuffer(small)}});
  EXPECT_EQ(model->predictionFromFeatures(wrong, {}, &error), nullptr);
}

// The model writes a new prediction into the memory of an earlier output
// only once nobody holds that output any more: arrays a caller keeps hold
// their own prediction, checked against the network run directly.
TEST(CoremlLayer, OutputsACallerHoldsAreNeverWrittenAgain) {
  std::string error;
  auto model = coreml::MLModel::modelWithContentsOfURL(g_models + "/affine.mlmodelc", {}, &error);
  ASSERT_NE(model, nullptr) << error;
  cv::dnn::Net reference = cv::dnn::readNetFromONNX(g_models + "/affine.mlmodelc/model.onnx");
  const int sizes[4] = {1, 3, 4, 4};
  // The arrays as the model returned them, next to separate copies of what they should hold to the
  // end.
  struct Kept {
    std::shared_ptr<coreml::MLMultiArray> scaled, chan_sum;
    cv::Mat want_scaled, want_chan_sum;
  };
  std::vector<Kept> kept;
  std::set<const void*> seen_free;
  for (int frame = 0; frame < 8; ++frame) {
    auto array = coreml::MLMultiArray::Create({1, 3, 4, 4}, coreml::MLMultiArrayDataType::Float32);
    // The matrix lies over the array's memory, so the random fill below writes the model input
    // directly.
    cv::Mat input(4, sizes, CV_32F, array->dataPointer());
    cv::randu(input, -50.0f, 50.0f);
    coreml::MLDictionaryFeatureProvider inputs({{"input", coreml::MLFeatureValue::FromMultiArray(array)}});
    auto out = model->predictionFromFeatures(inputs, {}, &error);
    ASSERT_NE(out, nullptr) << error;
    auto scaled = out->featureValueForName("scaled")->multiArrayValue();
    auto chan_sum = out->featureValueForName("chan_sum")->multiArrayValue();
    for (const auto& k : kept) {
      // Memory still held from an earlier frame must not come back as a new output.
      EXPECT_NE(scaled->dataPointer(), k.scaled->dataPointer()) << "frame " << frame;
      EXPECT_NE(chan_sum->dataPointer(), k.chan_sum->dataPointer()) << "frame " << frame;
    }
    reference.setInput(input.clone(), "input");
    std::vector<cv::Mat> want;
    reference.forward(want, std::vector<std::string>{"scaled", "chan_sum"});
    // Frames 0, 3 and 6 are kept; 1, 2, 4, 5 and 7 are released when the loop body ends.
    if (frame % 3 == 0) {
      // The expected matrices are cloned because the reference network may reuse its output memory
      // in the next frame.
      kept.push_back({scaled, chan_sum, want[0].clone(), want[1].clone()});
    } else {
      seen_free.insert(scaled->dataPointer());
    }
  }
  // A caller that lets its outputs go lets the model write into them again.
  EXPECT_LE(seen_free.size(), 3u);
  ASSERT_EQ(kept.size(), 3u);
  // Compared only after the last frame, so a late write into a kept array would show. The scaled
  // output must match exactly, while chan_sum is allowed a small rounding difference.
  for (size_t i = 0; i < kept.size(); ++i) {
    const cv::Mat scaled(4, sizes, CV_32F, kept[i].scaled->dataPointer());
    const int chan_sizes[4] = {1, 1, 4, 4};
    const cv::Mat chan_sum(4, chan_sizes, CV_32F, kept[i].chan_sum->dataPointer());
    EXPECT_EQ(cv::norm(scaled, kept[i].want_scaled, cv::NORM_INF), 0.0) << "kept " << i;
    EXPECT_LT(cv::norm(chan_sum, kept[i].want_chan_sum, cv::NORM_INF), 1e-3) << "kept " << i;
  }
}

TEST(CoremlLayer, ArraysOverCallerMemory) {
  std::vector<float> values(12, 1.5f);
  bool released = false;
  {
    // A shared_ptr made from a null pointer with a deleter still counts its holders and runs the
    // deleter after the last one, so the flag records when the handle is dropped.
    std::shared_ptr<void> keep(nullptr, [&released](void*) { released = true; });
    auto array = coreml::MLMultiArray::CreateWithDataPointer(values.data(), {3, 4},
                                                             coreml::MLMultiArrayDataType::Float32, keep);
    // From here on the array is the only holder.
    keep.reset();
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array->dataPointer(), values.data());
    EXPECT_EQ(array->count(), 12);
    EXPECT_EQ(array->strides(), (std::vector<int64_t>{4, 1}));
    EXPECT_FALSE(released);
  }
  EXPECT_TRUE(released);
  // The memory is still the caller's after the array is gone.
  EXPECT_EQ(values[11], 1.5f);
  EXPECT_EQ(coreml::MLMultiArray::CreateWithDataPointer(nullptr, {2}, coreml::MLMultiArrayDataType::Float32, nullptr),
            nullptr);
  EXPECT_EQ(coreml::MLMultiArray::CreateWithDataPointer(values.data(), {-2}, coreml::MLMultiArrayDataType::Float32,
                                                        nullptr),
            nullptr);
}

}  // namespace
