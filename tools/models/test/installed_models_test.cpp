// The installed matting models, loaded and run through the model runtime's
// own pipelines the way the matting segmentors use them: the compiled-model
// folder through the inference-framework pipeline, the encrypted container
// through the model-engine pipeline, with the recurrent states carried from
// one frame to the next.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "coreml/coreml.h"
#include "util/feature_map.h"
#include "util/kernel/ios/coreml_pipeline.h"
#include "util/kernel/mnn/mnn_pipeline.h"
#include "util/model_dencrypt.h"
#include "util/model_info.h"

namespace {

struct Geometry {
  const char* version;
  int h;
  int w;
  int c[4];
};

// Every version of the matting catalogue with its input size and state
// channels.
const Geometry kVersions[] = {
    {"6befe24e", 288, 512, {16, 20, 40, 64}}, {"2aa1daa1", 288, 512, {16, 20, 40, 64}},
    {"1d7aeb29", 288, 512, {16, 20, 40, 64}}, {"5ae53cbc", 288, 512, {16, 20, 40, 64}},
    {"db991139", 288, 512, {16, 20, 40, 64}}, {"2a66573f", 512, 288, {16, 20, 40, 64}},
    {"0ab28862", 512, 288, {16, 20, 40, 64}}, {"606ea961", 144, 256, {16, 20, 40, 64}},
    {"4eadeda7", 144, 256, {16, 20, 40, 64}}, {"e20b265c", 256, 144, {16, 20, 40, 64}},
    {"2df8ffa1", 256, 144, {16, 20, 40, 64}}, {"ed919060", 144, 256, {8, 16, 20, 64}},
    {"c23c6068", 256, 144, {8, 16, 20, 64}},  {"1f06617c", 224, 416, {16, 20, 40, 64}},
    {"048d0db4", 224, 416, {16, 20, 40, 64}},
};

const std::vector<std::string> kInputs = {"src", "r1i", "r2i", "r3i", "r4i"};
const std::vector<std::string> kOutputs = {"pha", "r1o", "r2o", "r3o", "r4o"};

std::string ModelsFolder() {
  if (const char* d = std::getenv("VEYRA_MODELS_DIR")) return d;
  if (const char* d = std::getenv("XDG_DATA_HOME")) return std::string(d) + "/veyra/models";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.local/share/veyra/models";
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::shared_ptr<vxa::util::ModelDescription> Describe(const Geometry& g) {
  vxa::util::ModelInfo info;
  info.input_names = kInputs;
  info.output_names = {"pha"};
  info.input_shapes.push_back({1, 3, g.h, g.w});
  for (int k = 0; k < 4; ++k) info.input_shapes.push_back({1, g.c[k], g.h >> (k + 1), g.w >> (k + 1)});
  info.output_shapes.push_back({1, 1, g.h, g.w});
  return std::make_shared<vxa::util::PlainModelDescription>(info);
}

int StateCount(const Geometry& g, int k) { return g.c[k] * (g.h >> (k + 1)) * (g.w >> (k + 1)); }

// A frame as the segmentors hand it to the model: H x W, three planes R, G, B
// of samples / 255, from the test photograph (or a gradient without it).
cv::Mat Frame(const Geometry& g, int shift) {
  cv::Mat bgr = cv::imread("/usr/lib/python3/dist-packages/skimage/data/astronaut.png", cv::IMREAD_COLOR);
  if (bgr.empty()) {
    bgr.create(64, 64, CV_8UC3);
    for (int y = 0; y < 64; ++y) {
      for (int x = 0; x < 64; ++x) bgr.at<cv::Vec3b>(y, x) = cv::Vec3b(4 * x, 4 * y, 128);
    }
  }
  cv::Mat shifted = bgr;
  if (shift > 0) cv::hconcat(bgr.colRange(bgr.cols - shift, bgr.cols), bgr.colRange(0, bgr.cols - shift), shifted);
  cv::Mat small;
  cv::resize(shifted, small, cv::Size(g.w, g.h), 0, 0, cv::INTER_AREA);
  std::vector<cv::Mat> planes;
  cv::split(small, planes);
  cv::Mat blob(g.h, g.w, CV_32FC3);
  float* out = blob.ptr<float>();
  const size_t plane = static_cast<size_t>(g.h) * g.w;
  for (int c = 0; c < 3; ++c) {
    cv::Mat f;
    planes[2 - c].convertTo(f, CV_32F, 1.0 / 255.0);
    std::copy(f.ptr<float>(), f.ptr<float>() + plane, out + c * plane);
  }
  return blob;
}

std::vector<float> Values(const coreml::MLMultiArray& a) {
  const auto* p = static_cast<const float*>(a.dataPointer());
  return std::vector<float>(p, p + a.count());
}

class InstalledModels : public testing::TestWithParam<Geometry> {};

TEST_P(InstalledModels, BothRuntimesRunTheContractOverFrames) {
  const Geometry& g = GetParam();
  const std::string base = ModelsFolder() + "/" + g.version;
  ASSERT_FALSE(ReadAll(ModelsFolder() + "/stamp.json").empty())
      << "no models in " << ModelsFolder() << ": run scripts/install-deps";

  // The container holds exactly the compiled model's bytes.
  uint8_t* plain = nullptr;
  int size = 0;
  ASSERT_EQ(vxa::ModelDencrypt::GetInstance()->DecryptModel(base + ".mnn", &plain, &size), 0);
  std::unique_ptr<uint8_t[]> owned(plain);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), static_cast<size_t>(size)),
            ReadAll(base + ".mlmodelc/model.onnx"));

  vxa::util::CoremlPipeline coreml(base + ".mlmodelc", Describe(g), vxa::CoremlParams());
  ASSERT_EQ(coreml.IsOpen(), 0);
  vxa::util::MNNPipeline mnn(base + ".mnn", Describe(g), vxa::MNNParams());
  ASSERT_EQ(mnn.IsOpen(), 0);

  std::vector<cv::Mat> states;
  for (int k = 0; k < 4; ++k) {
    states.emplace_back(StateCount(g, k), 1, CV_32F, cv::Scalar(0));
    ASSERT_EQ(mnn.SetInputTensorData(states[k], kInputs[k + 1], MNN::Tensor::CAFFE), 0);
  }
  for (int frame = 0; frame < 2; ++frame) {
    const cv::Mat blob = Frame(g, 24 * frame);
    ASSERT_EQ(coreml.PredictWithMLMultiArrayInputs({blob, states[0], states[1], states[2], states[3]}, kInputs), 0);
    const auto outs = coreml.GetOutputData(kOutputs);
    ASSERT_EQ(outs.size(), 5u);
    for (const auto& o : outs) ASSERT_NE(o, nullptr);
    EXPECT_EQ(outs[0]->shape(), (std::vector<int64_t>{1, 1, g.h, g.w}));
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(outs[k + 1]->shape(), (std::vector<int64_t>{1, g.c[k], g.h >> (k + 1), g.w >> (k + 1)}));
    }
    const std::vector<float> pha = Values(*outs[0]);
    float lo = 1.0f, hi = 0.0f;
    for (float v : pha) lo = std::min(lo, v), hi = std::max(hi, v);
    EXPECT_GE(lo, 0.0f);
    EXPECT_LE(hi, 1.0f);
    EXPECT_GT(hi, 0.5f) << "no person found in the photograph";

    ASSERT_EQ(mnn.SetInputTensorData(blob, "src", MNN::Tensor::CAFFE), 0);
    ASSERT_EQ(mnn.RunSession(), 0);
    MNN::Tensor* mpha = mnn.GetOutputTensorData("pha");
    ASSERT_NE(mpha, nullptr);
    ASSERT_EQ(static_cast<size_t>(mpha->elementSize()), pha.size());
    float diff = 0.0f;
    for (size_t i = 0; i < pha.size(); ++i) diff = std::max(diff, std::abs(mpha->host<float>()[i] - pha[i]));
    EXPECT_LT(diff, 1e-5f) << "frame " << frame;

    // The segmentors' state hand-over: outputs become the next inputs.
    auto outputs = mnn.GetOutputTensorDataAll();
    auto inputs = mnn.GetInputTensorDataAll();
    for (int k = 0; k < 4; ++k) {
      std::vector<float> next = Values(*outs[k + 1]);
      ASSERT_EQ(static_cast<int>(next.size()), StateCount(g, k));
      std::copy(next.begin(), next.end(), states[k].ptr<float>());
      ASSERT_TRUE(outputs.count(kOutputs[k + 1]) && inputs.count(kInputs[k + 1]));
      ASSERT_TRUE(inputs[kInputs[k + 1]]->copyFromHostTensor(outputs[kOutputs[k + 1]]));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Catalogue, InstalledModels, testing::ValuesIn(kVersions),
                         [](const testing::TestParamInfo<Geometry>& info) { return std::string("v") + info.param.version; });

}  // namespace
