// The model-driven analysis modules on generated models with planted
// outputs: what the model answers is known from OpenCV alone, and the
// module must turn it into the editor's scores.

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "application/dynamic_ae/dynamic_ae_impl/full_module_info.h"
#include "application/dynamic_ae/modules/register.h"
#include "application/dynamic_ae/modules/relic.h"
#include "dense_model_env.h"

namespace vxa {
namespace dynamic_ae {
namespace {

const auto* const kModelsEnv = testing::AddGlobalTestEnvironment(new DenseModelsEnvironment);

// The generated rating model answers out[k] = (k + 1) * c, c being the mean
// R + 0.1 mean G + 0.01 mean B of the ImageNet-normalised 224 x 224 RGB
// image; its mean rating is sum (k + 1) out[k] = 385 c.
double PlantedRating(const cv::Mat& bgr) {
  cv::Mat resized, rgb, f;
  cv::resize(bgr, resized, cv::Size(224, 224), 0, 0, cv::INTER_LINEAR);
  cv::cvtColor(resized, rgb, cv::COLOR_BGR2RGB);
  rgb.convertTo(f, CV_32F, 1.0 / 255.0);
  const cv::Scalar m = cv::mean(f);
  const double c = (m[0] - 0.485) / 0.229 + 0.1 * (m[1] - 0.456) / 0.224 + 0.01 * (m[2] - 0.406) / 0.225;
  return 385.0 * c;
}

ModelInfo RelicModelSet(const std::string& model) {
  ModelInfo info;
  info.items[5].model_path = DenseSealed(model);
  info.items[5].engine = kAIEngineMNN;
  return info;
}

TEST(RelicModule, RatesPhotographsWithThePlantedModel) {
  std::unique_ptr<ModuleBase> relic = CreateModule(kRelic);
  ASSERT_NE(relic, nullptr);
  cvflow::AutoEditorFrontendResult r;
  const cv::Mat coffee = DensePhoto("coffee.png");
  const cv::Mat cat = DensePhoto("chelsea.png");
  ASSERT_FALSE(coffee.empty());
  EXPECT_EQ(relic->RunModule(0, {FrameItem{0, coffee}}, r), 702);
  std::vector<MNNParams*> params;
  ASSERT_EQ(relic->InitModule(params, RelicModelSet("regress_t2.onnx")), 0);
  EXPECT_EQ(params.size(), 1u);
  SampledModuleInfo info;
  int id = 3;
  for (const cv::Mat& photo : {coffee, cat}) {
    FrontendInputInfo in;
    in.frame_id = id;
    in.image = photo;
    ASSERT_EQ(relic->RunModule(in, info), 0);
    id += 3;
  }
  ASSERT_EQ(info.relic.scores.size(), 2u);
  EXPECT_EQ(info.relic.frame_ids, (std::vector<int32_t>{3, 6}));
  EXPECT_NEAR(info.relic.scores[0], PlantedRating(coffee), 1e-3 * std::abs(PlantedRating(coffee)) + 1e-3);
  EXPECT_NEAR(info.relic.scores[1], PlantedRating(cat), 1e-3 * std::abs(PlantedRating(cat)) + 1e-3);
  EXPECT_EQ(relic->run_count, 2);
  EXPECT_EQ(relic->RunModule(9, {FrameItem{9, coffee}, FrameItem{10, coffee}}, r), 700);
  EXPECT_FALSE(r.relic.valid);
}

TEST(RelicModule, AModelOfTheWrongShapeIsRefused) {
  Relic relic;
  std::vector<MNNParams*> params;
  // One output instead of ten ratings.
  const int open = relic.InitModule(params, RelicModelSet("regress_t3.onnx"));
  cvflow::AutoEditorFrontendResult r;
  if (open == 0) {
    EXPECT_NE(relic.RunModule(0, {FrameItem{0, DensePhoto("coffee.png")}}, r), 0);
  }
  EXPECT_FALSE(r.relic.valid);
  Relic broken;
  EXPECT_NE(broken.InitModule(params, RelicModelSet("damaged.onnx")), 0);
}

TEST(RelicModule, RatingsToSeries) {
  struct Case {
    std::vector<int32_t> ids;
    std::vector<float> ratings;
    int frames;
    std::vector<float> pps;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Case> cases = {
      {{2, 4, 6}, {1.5f, 4.5f, 8.f}, 8, {0, 0, 0, 2.5f, 5, 7.5f, 10, 0}},
      {{0, 1}, {nan, 2.f}, 2, {10, 0}},
      {{0, 1}, {1.f}, 2, {}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    Relic relic;
    SampledModuleInfo info;
    info.relic.frame_ids = cases[i].ids;
    info.relic.scores = cases[i].ratings;
    info.video_info.frame_count = cases[i].frames;
    FullModuleInfo full;
    EXPECT_EQ(relic.GetFullModuleInfo(info, full), 0);
    EXPECT_EQ(full.relic.pps_score, cases[i].pps) << i;
  }
}

}  // namespace
}  // namespace dynamic_ae
}  // namespace vxa
