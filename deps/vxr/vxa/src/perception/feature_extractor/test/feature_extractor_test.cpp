/*
 * Checks the feature extractor against vectors that a Python oracle script computes independently
 * from the same pixels. A global test environment prepares the models in a shared folder before
 * the tests run, and FeatModelPath picks the form each engine loads. For a comparison,
 * FeatExpected writes the image and its parameters to a scratch folder, runs the script and reads
 * the vectors back, and FeatExpectVectors compares them with a tolerance. Other tests cover the
 * task descriptions, failing input and models or engines that do not open.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "perception/feature_extractor/feature_extractor.h"
#include "perception/feature_extractor/ios/coreml_feature_extractor.h"
#include "perception/feature_extractor/mnn/mnn_feature_extractor.h"
#include "generated_models_env.h"
#include "util/feature_map.h"

namespace {

using vxa::FeatureExtractorConfig;
using vxa::FeatureExtractorContext;
using vxa::FeatureExtractorResult;

// The string is a function-local static, so it exists by the time kFeatEnv asks for it during
// static initialisation, whatever the order of the globals. The environment gets a reference to
// it, and the tests read the folder only when they run.
std::string& FeatModelDir() {
  static std::string dir;
  return dir;
}

std::string FeatOracleScript() { return std::string(VEYRA_FEATURE_TEST_DIR) + "/feature_oracle.py"; }

// Registration has to happen before the tests start, which initialising this global ensures.
// GoogleTest owns and deletes the environment, so the pointer must not be freed here.
const auto* const kFeatEnv = testing::AddGlobalTestEnvironment(
    new vxa_test::GeneratedModelsEnvironment(FeatModelDir(), "vxa_feat_", FeatOracleScript(), "models"));

// The compiled-model folder, or the ONNX file sealed in the model container
// as the model engine gets it in the product.
std::string FeatModelPath(const std::string& name, vxa::AIEngineType engine) {
  return vxa_test::EngineModel(FeatModelDir() + "/feat_" + name, engine == vxa::kAIEngineCoreML, ".onnx.crv");
}

// imread returns an empty Mat when the file is absent. A test that does not check for this would
// then see code 2 from Extract instead of the code it expects.
cv::Mat FeatPhoto(const std::string& name) {
  return cv::imread("/usr/lib/python3/dist-packages/skimage/data/" + name, cv::IMREAD_COLOR);
}

// The vectors the oracle expects of `model` fed `image` with `profile`.
std::vector<std::vector<double>> FeatExpected(const std::string& model, const cv::Mat& image,
                                              const std::string& profile) {
  const vxa_test::ScratchDir scratch("vxa-feat");
  const std::string& dir = scratch.path();
  // The oracle is told to expect three channels, so alpha is dropped first. Both branches produce
  // a freshly allocated image without row gaps, which the single write of all its bytes below
  // relies on.
  const cv::Mat bgr = image.channels() == 4 ? [&] {
    cv::Mat m;
    cv::cvtColor(image, m, cv::COLOR_BGRA2BGR);
    return m;
  }()
                                            : image.clone();
  {
    // Both streams live in this inner scope, so they are flushed and closed before the script
    // opens the files.
    std::ofstream f(dir + "/in.u8", std::ios::binary);
    f.write(reinterpret_cast<const char*>(bgr.data), static_cast<std::streamsize>(bgr.total() * bgr.elemSize()));
    std::ofstream a(dir + "/args.json");
    a << nlohmann::json{{"model", model}, {"models", FeatModelDir()}, {"rows", bgr.rows}, {"cols", bgr.cols},
                        {"channels", 3}, {"profile", profile}}
             .dump();
  }
  std::vector<std::vector<double>> out;
  const std::string cmd = VEYRA_PYTHON " " + FeatOracleScript() + " oracle '" + dir + "'";
  // A failing script or unreadable JSON leaves the list empty rather than throwing, because the
  // parser is called with exceptions off. The caller's check on the number of vectors then reports
  // the failure.
  if (std::system(cmd.c_str()) == 0) {
    std::ifstream f(dir + "/out.json");
    std::stringstream text;
    text << f.rdbuf();
    const auto j = nlohmann::json::parse(text.str(), nullptr, false);
    if (j.is_object()) out = j["vectors"].get<std::vector<std::vector<double>>>();
  }
  return out;
}

// An ASSERT in this helper leaves only the helper, not the test that called it. The length checks
// come first so that the element loop cannot run past the shorter vector.
void FeatExpectVectors(const std::vector<std::vector<float>>& got, const std::vector<std::vector<double>>& want,
                       const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t k = 0; k < got.size(); ++k) {
    ASSERT_EQ(got[k].size(), want[k].size()) << what << " output " << k;
    for (size_t i = 0; i < got[k].size(); ++i) {
      // The tolerance is absolute near zero and relative for large values: 2e-4 for an expected 0,
      // and 2e-3 for an expected 9.
      ASSERT_NEAR(got[k][i], want[k][i], 2e-4 * (1.0 + std::abs(want[k][i]))) << what << " output " << k << " #" << i;
    }
  }
}

const char* FeatEngineName(vxa::AIEngineType e) { return e == vxa::kAIEngineCoreML ? "coreml" : "mnn"; }

// Pins the tensor names, shapes and normalisation of each task. The last row casts 7, which is
// none of the tasks above it, and expects no tensors at all but still the ImageNet statistics.
TEST(FeatureExtractorConfig, DescriptionsByTask) {
  using Shapes = std::vector<std::vector<int>>;
  using Names = std::vector<std::string>;
  struct Row {
    vxa::FeatureExtractorTask task;
    Shapes inputs, outputs;
    Names in_names, out_names;
    std::vector<float> mean, norm;
  };
  const std::vector<float> imagenet_mean{0.485f, 0.456f, 0.406f};
  const std::vector<float> imagenet_norm{1 / 0.229f, 1 / 0.224f, 1 / 0.225f};
  const std::vector<Row> rows = {
      {vxa::kImageFeature224, {{1, 3, 224, 224}}, {}, {"image"}, {"feature"}, imagenet_mean, imagenet_norm},
      {vxa::kMultiOutput320, {{1, 3, 320, 320}}, {}, {"input.1"}, {"876", "879", "910", "913", "944", "947"},
       imagenet_mean, imagenet_norm},
      {vxa::kFace112, {{1, 3, 112, 112}}, {{1, 256}}, {"img"}, {"feat"}, {0.5f, 0.5f, 0.5f}, {2.0f, 2.0f, 2.0f}},
      {vxa::kSscd224, {{1, 3, 224, 224}}, {{1, 512}}, {"img"}, {"output"}, imagenet_mean, imagenet_norm},
      {static_cast<vxa::FeatureExtractorTask>(7), {}, {}, {}, {}, imagenet_mean, imagenet_norm},
  };
  for (const Row& r : rows) {
    const FeatureExtractorConfig config(r.task);
    const auto& info = config.GetModelDescription()->GetExtraInfo();
    EXPECT_EQ(config.GetTaskType(), r.task);
    EXPECT_EQ(info.input_shapes, r.inputs) << r.task;
    EXPECT_EQ(info.output_shapes, r.outputs) << r.task;
    EXPECT_EQ(info.input_names, r.in_names) << r.task;
    EXPECT_EQ(info.output_names, r.out_names) << r.task;
    EXPECT_FALSE(info.to_rgb);
    EXPECT_FLOAT_EQ(info.scale, 1.0f / 255);
    for (int c = 0; c < 3; ++c) {
      EXPECT_FLOAT_EQ(info.mean_values[c], r.mean[c]) << r.task;
      EXPECT_NEAR(info.norm_values[c], r.norm[c], 1e-5) << r.task;
    }
  }
  // Copying a configuration shares the description object instead of duplicating it, so the
  // pointers must be equal.
  const FeatureExtractorConfig a(vxa::kSscd224);
  const FeatureExtractorConfig b = a;
  EXPECT_EQ(a.GetModelDescription().get(), b.GetModelDescription().get());
  EXPECT_EQ(a.mnn_params_.num_thread, 4);
  EXPECT_EQ(a.coreml_params_.compute_units, 2);
}

// Every task on both engines, against the vectors the oracle computes from
// the photograph: lengths, output order and the normalisation each engine
// applies (the compiled models always get the ImageNet statistics; the
// model engine gets the task's own, which differ for the face network).
TEST(FeatureExtractor, EveryTaskOnBothEnginesMatchesTheOracle) {
  struct Case {
    vxa::FeatureExtractorTask task;
    std::string model;
    vxa::AIEngineType engine;
    std::string profile;
    std::vector<size_t> lengths;
  };
  // The lengths follow the order of the output names in the task's description: \"876\" gives 32
  // values, \"879\" gives 128, and so on to \"947\" with 5. Sorting or regrouping either list
  // would break the match.
  const std::vector<size_t> multi{32, 128, 8, 32, 3, 5};
  const std::vector<Case> cases = {
      {vxa::kImageFeature224, "image224", vxa::kAIEngineCoreML, "A", {64}},
      {vxa::kImageFeature224, "image224", vxa::kAIEngineMNN, "A", {64}},
      {vxa::kMultiOutput320, "multi320", vxa::kAIEngineCoreML, "A", multi},
      {vxa::kMultiOutput320, "multi320", vxa::kAIEngineMNN, "A", multi},
      {vxa::kFace112, "face112", vxa::kAIEngineCoreML, "A", {256}},
      {vxa::kFace112, "face112", vxa::kAIEngineMNN, "face", {256}},
      // The pooled (1, 256, 1, 1) form is read whole, not as one value.
      {vxa::kFace112, "face112_pooled", vxa::kAIEngineCoreML, "A", {256}},
      {vxa::kFace112, "face112_pooled", vxa::kAIEngineMNN, "face", {256}},
      {vxa::kSscd224, "sscd224", vxa::kAIEngineCoreML, "A", {512}},
      {vxa::kSscd224, "sscd224", vxa::kAIEngineMNN, "A", {512}},
  };
  const cv::Mat photo = FeatPhoto("astronaut.png");
  ASSERT_FALSE(photo.empty());
  // The same photo with an added alpha channel must give the same vectors, so one set of expected
  // values serves both images.
  cv::Mat bgra;
  cv::cvtColor(photo, bgra, cv::COLOR_BGR2BGRA);
  for (const Case& c : cases) {
    const std::string what = c.model + " on " + FeatEngineName(c.engine);
    FeatureExtractorContext context(FeatModelPath(c.model, c.engine), FeatureExtractorConfig(c.task), c.engine);
    ASSERT_EQ(context.IsOpen(), 0) << what;
    const auto want = FeatExpected(c.model, photo, c.profile);
    ASSERT_EQ(want.size(), c.lengths.size()) << what;
    for (const cv::Mat* image : std::vector<const cv::Mat*>{&photo, &bgra}) {
      // Extract appends, so each image needs a fresh result for the count of vectors to match.
      FeatureExtractorResult result;
      ASSERT_EQ(context.Extract(*image, result), 0) << what;
      ASSERT_EQ(result.features.size(), c.lengths.size()) << what;
      for (size_t k = 0; k < c.lengths.size(); ++k) EXPECT_EQ(result.features[k].size(), c.lengths[k]) << what;
      FeatExpectVectors(result.features, want, what + (image == &bgra ? " (4 channels)" : ""));
    }
  }
}

// A map that reports elements but has no data behind them.
struct FeatHollowMap : vxa::FeatureMap<float> {
  int Channel() const override { return 3; }
  int Width() const override { return 1; }
  int Height() const override { return 1; }
  int ElementSize() const override { return 3; }
  float* Ptr() const override { return nullptr; }
  float At(int, int, int, int) const override { return 0.0f; }
};

// Calls Postprocess directly, without a model. The map claims three elements but has a null
// pointer, so the copy must be skipped and the zero-filled vector kept.
TEST(FeatureExtractor, AnOutputWithoutDataGivesAVectorOfZeros) {
  const vxa::FeatureExtractorProcess process{FeatureExtractorConfig(vxa::kImageFeature224)};
  FeatHollowMap hollow;
  FeatureExtractorResult result;
  ASSERT_EQ(process.Postprocess(hollow, result), 0);
  ASSERT_EQ(result.features.size(), 1u);
  EXPECT_EQ(result.features[0], (std::vector<float>{0.0f, 0.0f, 0.0f}));
}

// Two good calls on one result must leave two equal vectors. The bad images that follow use that
// same result, so the count has to stay at 2 after each of them.
TEST(FeatureExtractor, ResultsAccumulateAndFailuresAppendNothing) {
  const cv::Mat photo = FeatPhoto("chelsea.png");
  ASSERT_FALSE(photo.empty());
  for (vxa::AIEngineType engine : {vxa::kAIEngineCoreML, vxa::kAIEngineMNN}) {
    FeatureExtractorContext context(FeatModelPath("sscd224", engine), FeatureExtractorConfig(vxa::kSscd224), engine);
    ASSERT_EQ(context.IsOpen(), 0);
    FeatureExtractorResult result;
    ASSERT_EQ(context.Extract(photo, result), 0);
    ASSERT_EQ(context.Extract(photo, result), 0);
    ASSERT_EQ(result.features.size(), 2u) << FeatEngineName(engine);
    EXPECT_EQ(result.features[0], result.features[1]);

    struct Bad {
      cv::Mat image;
      int code;
    };
    cv::Mat grey;
    cv::cvtColor(photo, grey, cv::COLOR_BGR2GRAY);
    // Code 2 stands for an image without pixels, including one that has 5 columns but no rows;
    // code 3 stands for pixels in an unsupported layout, here one or two channels.
    for (const Bad& bad : {Bad{cv::Mat(), 2}, Bad{cv::Mat(0, 5, CV_8UC3), 2}, Bad{grey, 3},
                           Bad{cv::Mat(8, 8, CV_8UC2, cv::Scalar::all(9)), 3}}) {
      EXPECT_EQ(context.Extract(bad.image, result), bad.code) << FeatEngineName(engine);
      EXPECT_EQ(result.features.size(), 2u);
    }
  }
}

TEST(FeatureExtractor, ARunThatFailsAppendsNothing) {
  // The graph has the task's tensors but cannot be run on an image of its input size.
  FeatureExtractorContext context(FeatModelPath("sscd224_unrunnable", vxa::kAIEngineMNN),
                                  FeatureExtractorConfig(vxa::kSscd224), vxa::kAIEngineMNN);
  ASSERT_EQ(context.IsOpen(), 0);
  FeatureExtractorResult result;
  // An entry put in beforehand lets the test notice both a vector added by the failed run and a
  // result that was cleared.
  result.features.push_back({1.f, 2.f});
  // The engine's code for a failed run.
  EXPECT_EQ(context.Extract(FeatPhoto("chelsea.png"), result), 25);
  ASSERT_EQ(result.features.size(), 1u);
  EXPECT_EQ(result.features[0], (std::vector<float>{1.f, 2.f}));
}

TEST(FeatureExtractor, ATaskWithoutADescriptionAppendsNothing) {
  // The engine opens a model against a description with no tensors; such a
  // task has no input to fill and no output to read.
  const FeatureExtractorConfig config(static_cast<vxa::FeatureExtractorTask>(9));
  FeatureExtractorContext context(FeatModelPath("sscd224", vxa::kAIEngineMNN), config, vxa::kAIEngineMNN);
  ASSERT_EQ(context.IsOpen(), 0);
  FeatureExtractorResult result;
  // The 0 comes from the check for an empty shape list, which returns before the engine is given
  // an image.
  EXPECT_EQ(context.Extract(FeatPhoto("chelsea.png"), result), 0);
  EXPECT_TRUE(result.features.empty());
}

TEST(FeatureExtractorContext, EnginesAndModelsThatDoNotOpen) {
  const FeatureExtractorConfig config(vxa::kSscd224);
  // None of these values is one of the two supported engines, so no factory is chosen and the
  // status becomes 140.
  for (int engine : {2, 3, 4, -1}) {
    FeatureExtractorContext context(FeatModelPath("sscd224", vxa::kAIEngineMNN), config,
                                    static_cast<vxa::AIEngineType>(engine));
    EXPECT_EQ(context.IsOpen(), 140) << engine;
    FeatureExtractorResult result;
    // There is no extractor to call, so Extract answers with the stored status.
    EXPECT_NE(context.Extract(FeatPhoto("chelsea.png"), result), 0);
    EXPECT_TRUE(result.features.empty());
  }
  // A model that does not open: the context takes over its back end's code.
  const std::string missing = FeatModelDir() + "/absent";
  for (vxa::AIEngineType engine : {vxa::kAIEngineCoreML, vxa::kAIEngineMNN}) {
    // Opens the back end on its own to learn its error code, so that the comparison below does not
    // depend on a fixed number.
    const int own = engine == vxa::kAIEngineCoreML ? vxa::CoremlFeatureExtractor(missing, config).IsOpen()
                                                   : vxa::MNNFeatureExtractor(missing, config).IsOpen();
    EXPECT_NE(own, 0);
    EXPECT_EQ(FeatureExtractorContext(missing, config, engine).IsOpen(), own) << FeatEngineName(engine);
  }
  // A model whose input is not the task's own is refused by the engine too.
  FeatureExtractorContext wrong(FeatModelPath("image224", vxa::kAIEngineMNN), config, vxa::kAIEngineMNN);
  // By their task descriptions both networks take 1 x 3 x 224 x 224, so the input shape alone
  // would not tell them apart; the input is named \"image\" in one and \"img\" in the other.
  EXPECT_NE(wrong.IsOpen(), 0);
}

}  // namespace
