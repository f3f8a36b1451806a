// The installed matting models, loaded and run through the model runtime's
// own pipelines the way the matting segmentors use them: the compiled-model
// folder through the inference-framework pipeline, the encrypted container
// through the model-engine pipeline, with the recurrent states carried from
// one frame to the next; then the matting segmentor on them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "coreml/coreml.h"
#include "segmentor/rvm/rvm_context.h"
#include "util/feature_map.h"
#include "util/kernel/ios/coreml_pipeline.h"
#include "util/kernel/mnn/mnn_pipeline.h"
#include "util/model_dencrypt.h"
#include "util/model_info.h"
#include "models_folder.h"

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

// The whole file, read by the stream library in blocks (the models run to
// megabytes, which a character-at-a-time read spends seconds on).
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  if (in) bytes << in.rdbuf();
  return bytes.str();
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
  cv::Mat bgr = cv::imread(VEYRA_ASTRONAUT_PHOTO, cv::IMREAD_COLOR);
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
  const std::string base = veyra_models_test::ModelsFolder() + "/" + g.version;
  ASSERT_FALSE(ReadAll(veyra_models_test::ModelsFolder() + "/stamp.json").empty())
      << "no models in " << veyra_models_test::ModelsFolder() << ": run scripts/install-deps";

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
    // Both runtimes read the graph with the model engine's own convolution,
    // so on the same threads they give the same values to the bit (OpenCV's
    // convolution differs from it by float rounding, about 1e-5).
    EXPECT_EQ(diff, 0.0f) << "frame " << frame;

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


// ---------------------------------------------------------------------------
// The matting segmentor itself on the installed models: a studio portrait,
// where the person and the plain backdrop are marked by hand.

struct PhotoBox {
  int x0, y0, x1, y1;  // pixels of the 512 x 512 photograph
  double bound;        // the mean matte must be above it (person) or below it (backdrop)
};

// Face, neck ring and shoulders; and the lower suit, where the smallest
// networks, given the square photograph squeezed to 16:9, are less sure
// (about 0.63) but still more person than not.
const PhotoBox kPersonBoxes[] = {{180, 70, 270, 160, 0.9}, {130, 190, 290, 270, 0.8}, {80, 300, 250, 470, 0.5}};
// Plain backdrop above the left shoulder and right of the head, clear of hair,
// flag and model rocket.
const PhotoBox kBackdropBoxes[] = {{100, 5, 140, 60, 0.1}, {300, 15, 345, 150, 0.1}};

enum class MattingEngine { kCompiled, kSealed };

struct MattingCase {
  const char* version;
  MattingEngine engine;
  // Columns of the photograph handed to the segmentor; the whole photograph
  // unless a narrower crop is asked for.
  int crop_x0 = 0;
  int crop_x1 = 512;
};

const MattingCase kMattingCases[] = {
    {"4eadeda7", MattingEngine::kCompiled}, {"4eadeda7", MattingEngine::kSealed},
    {"2df8ffa1", MattingEngine::kCompiled}, {"2df8ffa1", MattingEngine::kSealed},
    {"0ab28862", MattingEngine::kCompiled}, {"0ab28862", MattingEngine::kSealed},
    {"db991139", MattingEngine::kCompiled}, {"db991139", MattingEngine::kSealed},
    {"6befe24e", MattingEngine::kCompiled}, {"6befe24e", MattingEngine::kSealed},
    // A 9:16 portrait crop around the astronaut for a portrait geometry.
    {"0ab28862", MattingEngine::kCompiled, 60, 348}, {"0ab28862", MattingEngine::kSealed, 60, 348},
};

// Mean matte over a photograph box, the box moved into the crop and scaled
// to the matte's size.
double MatteMean(const cv::Mat& matte, const PhotoBox& b, const MattingCase& c) {
  const double sx = static_cast<double>(matte.cols) / (c.crop_x1 - c.crop_x0);
  const double sy = static_cast<double>(matte.rows) / 512.0;
  const cv::Rect r(cv::Point(cvRound((b.x0 - c.crop_x0) * sx), cvRound(b.y0 * sy)),
                   cv::Point(cvRound((b.x1 - c.crop_x0) * sx), cvRound(b.y1 * sy)));
  return cv::mean(matte(r & cv::Rect(0, 0, matte.cols, matte.rows)))[0];
}

class InstalledMatting : public testing::TestWithParam<MattingCase> {};

TEST_P(InstalledMatting, SegmentorSeparatesThePersonFromTheBackdrop) {
  const MattingCase& c = GetParam();
  const cv::Mat photo = cv::imread(VEYRA_ASTRONAUT_PHOTO, cv::IMREAD_COLOR);
  ASSERT_EQ(photo.size(), cv::Size(512, 512)) << VEYRA_ASTRONAUT_PHOTO;
  const cv::Mat frame = photo.colRange(c.crop_x0, c.crop_x1).clone();
  const bool sealed = c.engine == MattingEngine::kSealed;
  const std::string path = veyra_models_test::ModelsFolder() + "/" + c.version + (sealed ? ".mnn" : ".mlmodelc");

  cv::Size model_size;
  for (const Geometry& g : kVersions) {
    if (std::string(g.version) == c.version) model_size = cv::Size(g.w, g.h);
  }
  vxa::rvm::RvmConfig config(1, 0, c.version);
  vxa::rvm::RvmContext context(path, config, sealed ? vxa::kAIEngineMNN : vxa::kAIEngineCoreML);
  ASSERT_EQ(context.IsOpen(), 0) << path;
  for (int n = 0; n < 4; ++n) {
    SCOPED_TRACE("frame " + std::to_string(n));
    vxa::SegmentationResult result;
    ASSERT_EQ(context.Segment(frame, result), 0);
    ASSERT_EQ(result.mask.type(), CV_32FC1);
    ASSERT_EQ(result.mask.size(), model_size);
    double lo = 0, hi = 0;
    cv::minMaxLoc(result.mask, &lo, &hi);
    EXPECT_GE(lo, 0.0);
    EXPECT_LE(hi, 1.0);
    for (const PhotoBox& b : kPersonBoxes) {
      EXPECT_GT(MatteMean(result.mask, b, c), b.bound) << "person at " << b.x0 << "," << b.y0;
    }
    for (const PhotoBox& b : kBackdropBoxes) {
      EXPECT_LT(MatteMean(result.mask, b, c), b.bound) << "backdrop at " << b.x0 << "," << b.y0;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, InstalledMatting, testing::ValuesIn(kMattingCases),
                         [](const testing::TestParamInfo<MattingCase>& info) {
                           std::string name = std::string("v") + info.param.version +
                                              (info.param.engine == MattingEngine::kSealed ? "_Mnn" : "_Coreml");
                           if (info.param.crop_x1 - info.param.crop_x0 != 512) name += "_PortraitCrop";
                           return name;
                         });

}  // namespace
