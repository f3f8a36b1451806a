// The model-driven analysis modules on generated models with planted
// outputs: what the model answers is known from OpenCV alone, and the
// module must turn it into the editor's scores.

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "application/dynamic_ae/dynamic_ae_impl/full_module_info.h"
#include "application/dynamic_ae/frontend/dispatcher.h"
#include "application/dynamic_ae/modules/figure_cut.h"
#include "application/dynamic_ae/modules/register.h"
#include "application/dynamic_ae/modules/relic.h"
#include "application/dynamic_ae/modules/sscd.h"
#include "dense_model_env.h"

namespace vxa {
namespace dynamic_ae {
namespace {

// GoogleTest takes ownership of the environment and runs its SetUp before the first test, so the
// pointer must never be deleted here. The variable exists only to make the registration happen
// during static initialisation.
const auto* const kModelsEnv = testing::AddGlobalTestEnvironment(new DenseModelsEnvironment);

// The generated rating model answers out[k] = (k + 1) * c, c being the mean
// R + 0.1 mean G + 0.01 mean B of the ImageNet-normalised 224 x 224 RGB
// image; its mean rating is sum (k + 1) out[k] = 385 c.
double PlantedRating(const cv::Mat& bgr) {
  // The resize runs on the 8-bit image, before the conversion to float, so its results are rounded
  // to whole levels. Swapping the two steps would shift the mean slightly against the model's
  // input.
  cv::Mat resized, rgb, f;
  cv::resize(bgr, resized, cv::Size(224, 224), 0, 0, cv::INTER_LINEAR);
  cv::cvtColor(resized, rgb, cv::COLOR_BGR2RGB);
  rgb.convertTo(f, CV_32F, 1.0 / 255.0);
  // Normalisation is linear, so normalising the three channel means gives the same c as averaging
  // a normalised image. After the conversion above, m[0] is red. The factor 385 is 1 + 4 + 9 + ...
  // + 100 over the ten outputs.
  const cv::Scalar m = cv::mean(f);
  const double c = (m[0] - 0.485) / 0.229 + 0.1 * (m[1] - 0.456) / 0.224 + 0.01 * (m[2] - 0.406) / 0.225;
  return 385.0 * c;
}

// Only slot 5 is filled, the one the relic module is expected to read; the other slots keep their
// defaults.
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
  // Running before InitModule must answer 702. This refused call is not counted either: run_count
  // is expected to be 2 after the two good frames below.
  EXPECT_EQ(relic->RunModule(0, {FrameItem{0, coffee}}, r), 702);
  std::vector<MNNParams*> params;
  ASSERT_EQ(relic->InitModule(params, RelicModelSet("regress_t2.onnx")), 0);
  EXPECT_EQ(params.size(), 1u);
  SampledModuleInfo info;
  int id = 3;
  // This overload appends to the sampled info instead of filling one frame's record, so ids 3 and
  // 6 must come out in call order, next to their ratings.
  for (const cv::Mat& photo : {coffee, cat}) {
    FrontendInputInfo in;
    in.frame_id = id;
    in.image = photo;
    ASSERT_EQ(relic->RunModule(in, info), 0);
    id += 3;
  }
  ASSERT_EQ(info.relic.scores.size(), 2u);
  EXPECT_EQ(info.relic.frame_ids, (std::vector<int32_t>{3, 6}));
  // The tolerance is relative plus a fixed 1e-3, because a rating can lie near zero, where a
  // purely relative bound would leave no room for float error.
  EXPECT_NEAR(info.relic.scores[0], PlantedRating(coffee), 1e-3 * std::abs(PlantedRating(coffee)) + 1e-3);
  EXPECT_NEAR(info.relic.scores[1], PlantedRating(cat), 1e-3 * std::abs(PlantedRating(cat)) + 1e-3);
  EXPECT_EQ(relic->run_count, 2);
  // The module takes one frame per call: two frames give 700. Since r also went through the
  // uninitialised call above, the check below covers both refusals.
  EXPECT_EQ(relic->RunModule(9, {FrameItem{9, coffee}, FrameItem{10, coffee}}, r), 700);
  EXPECT_FALSE(r.relic.valid);
}

TEST(RelicModule, AModelOfTheWrongShapeIsRefused) {
  Relic relic;
  std::vector<MNNParams*> params;
  // One output instead of ten ratings.
  const int open = relic.InitModule(params, RelicModelSet("regress_t3.onnx"));
  cvflow::AutoEditorFrontendResult r;
  // The wrong output count may be noticed when the model is opened or only when it first runs.
  // Either is accepted, as long as one of them reports an error and no rating is marked valid.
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
  // In the first case the ratings 1.5, 4.5 and 8 score 0, 5 and 10 at frames 2, 4 and 6. Frames 3
  // and 5 are interpolated to 2.5 and 7.5, and frames 0, 1 and 7 lie outside the sampled stretch
  // and stay 0. A NaN rating scores 10. With two ids but one rating the series stays empty, yet
  // the call still returns 0.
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

// The copy-detection model of the feature extractor's tests: a fixed linear
// map of the input planes' plain and ramp-weighted averages.
std::string SscdModel() {
  // The static initialiser runs the generator script once per process, however many tests ask for
  // the model, and keeps whether it succeeded.
  static const bool made = [] {
    const std::string cmd = std::string(VEYRA_PYTHON) + " " + VEYRA_SOURCE_DIR +
                            "/deps/vxr/vxa/src/perception/feature_extractor/test/feature_oracle.py models " +
                            DenseModelDir();
    return std::system(cmd.c_str()) == 0;
  }();
  // ASSERT_TRUE cannot be used in a function that returns a value, so a failed generation is
  // recorded here and the path is returned all the same.
  EXPECT_TRUE(made);
  return DenseSealed("feat_sscd224.onnx");
}

// Sums are kept in double so that 512 float products do not lose the small differences the test
// looks for. An all-zero vector gives 0 / 0, a NaN, which fails both comparisons made on the
// result.
double Cosine(const std::vector<float>& a, const std::vector<float>& b) {
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    ab += a[i] * static_cast<double>(b[i]);
    aa += a[i] * static_cast<double>(a[i]);
    bb += b[i] * static_cast<double>(b[i]);
  }
  return ab / std::sqrt(aa * bb);
}

TEST(SscdModule, NearDuplicateFramesMatch) {
  ModelInfo model;
  model.items[13].model_path = SscdModel();
  model.items[13].engine = kAIEngineMNN;
  std::unique_ptr<ModuleBase> sscd = CreateModule(kDedupSscd);
  ASSERT_NE(sscd, nullptr);
  std::vector<MNNParams*> params;
  ASSERT_EQ(sscd->InitModule(params, model), 0);
  ASSERT_EQ(params.size(), 1u);
  // The thread count handed to the runtime must come from the same slot as the model path.
  EXPECT_EQ(params[0]->num_thread, model.items[13].mnn_params.num_thread);

  const cv::Mat coffee = DensePhoto("coffee.png");
  const cv::Mat cat = DensePhoto("chelsea.png");
  cv::Mat nudged;
  // The matrix moves the picture 3 pixels right and 2 down; the uncovered strip is filled by
  // reflection, so no black border disturbs the averages the model sees.
  const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, 3, 0, 1, 2);
  cv::warpAffine(coffee, nudged, shift, coffee.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
  std::unordered_map<int, cvflow::AutoEditorFrontendResult> records;
  int id = 0;
  for (const cv::Mat& frame : {coffee, nudged, cat}) {
    ASSERT_EQ(sscd->RunModule(id, {FrameItem{id, frame}}, records[id]), 0);
    ++id;
  }
  SampledModuleInfo info;
  // The records sit in an unordered map, whose iteration order is unspecified, so the ids 0, 1, 2
  // expected below require the gathering step to put frames in order.
  Dispatcher::GetSampledInfoInternel(records, info);
  ASSERT_EQ(info.sscd.dedup_feats.size(), 3u);
  EXPECT_EQ(info.sscd.frame_ids, (std::vector<int32_t>{0, 1, 2}));
  ASSERT_EQ(info.sscd.dedup_feats[0].size(), 512u);
  const double same = Cosine(info.sscd.dedup_feats[0], info.sscd.dedup_feats[1]);
  const double other = Cosine(info.sscd.dedup_feats[0], info.sscd.dedup_feats[2]);
  EXPECT_GT(same, 0.999);
  // The bound is tied to the near-duplicate's similarity rather than to a fixed value: the other
  // photograph has to be at least 0.01 further away.
  EXPECT_LT(other, same - 0.01);
  FullModuleInfo full;
  EXPECT_EQ(sscd->GetFullModuleInfo(info, full), 0);
  EXPECT_EQ(full.sscd.dedup_feats, info.sscd.dedup_feats);

  // A frame the extractor cannot read: its code, the part untouched.
  cvflow::AutoEditorFrontendResult untouched;
  // One channel instead of three. The record must keep its initial state, including the frame id
  // of -1, so that a failed frame cannot pass for frame 7.
  cv::Mat grey(64, 64, CV_8UC1, cv::Scalar(5));
  EXPECT_NE(sscd->RunModule(7, {FrameItem{7, grey}}, untouched), 0);
  EXPECT_FALSE(untouched.sscd.valid);
  EXPECT_EQ(untouched.sscd.frame_id, -1);

  SscdExtractor broken;
  ModelInfo damaged;
  damaged.items[13].model_path = DenseSealed("damaged.onnx");
  EXPECT_NE(broken.InitModule(params, damaged), 0);
  // After a failed InitModule the object must still refuse to run. The exact code is left open
  // here, while an extractor that was never initialised has to answer 702.
  EXPECT_NE(broken.RunModule(0, {FrameItem{0, coffee}}, untouched), 0);
  EXPECT_FALSE(untouched.sscd.valid);
  EXPECT_EQ(SscdExtractor().RunModule(0, {FrameItem{0, coffee}}, untouched), 702);
}

// A person of the detector: box, confidence and the keypoints it sees.
ObjectDetection Person(cv::Rect2d box, std::set<int> visible, float conf = 0.9f) {
  ObjectDetection p;
  p.label = "person";
  p.score = conf;
  p.box = box;
  // Hidden keypoints get 0.1 and visible ones 0.95, far apart, so the tests do not depend on the
  // exact visibility threshold. Indices in visible must lie in 0 to 16, as the access below is
  // unchecked.
  p.keypoint_scores.assign(17, 0.1f);
  for (int k : visible) p.keypoint_scores[k] = 0.95f;
  return p;
}

TEST(FigureCutModule, WhichPeopleAreCut) {
  // With 1000 by 1000 pixels each margin is 10 pixels wide and 1 % of the area is 10000 pixels, so
  // the boxes below can be checked by eye.
  const int W = 1000;
  const int H = 1000;
  const std::set<int> all{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const std::set<int> head{0, 1, 2, 3, 4};
  struct Case {
    const char* name;
    std::vector<ObjectDetection> people;
    bool cut;
  };
  auto with = [](std::set<int> a, std::set<int> b) {
    a.insert(b.begin(), b.end());
    return a;
  };
  std::vector<ObjectDetection> four_left;
  std::vector<ObjectDetection> five_left;
  // The person at the left margin and three (or four) others, all large.
  for (int k = 0; k < 3; ++k) four_left.push_back(Person({300.0 + 150 * k, 300, 120, 300}, all, 0.5f));
  // The copy is taken before the person at the left is added, so both lists share the three people
  // at x = 300, 450 and 600. The left person goes to the front of each list and, with 100000
  // square pixels against 36000, is also the largest.
  five_left = four_left;
  five_left.push_back(Person({750, 300, 120, 300}, all, 0.5f));
  four_left.insert(four_left.begin(), Person({0, 300, 250, 400}, with(head, {6})));
  five_left.insert(five_left.begin(), Person({0, 300, 250, 400}, with(head, {6})));
  // Most cases come in pairs that differ in one condition. The same four keypoints count as a cut
  // when the box starts at y = 0 but not at y = 100, because only the first touches the top
  // margin. For a box reaching the bottom, a start at 0.7 of the height is a cut even with five
  // upper points; at 0.6 it is one with four points but not with five.
  const std::vector<Case> cases = {
      {"nobody", {}, false},
      {"hidden head in the middle", {Person({300, 300, 300, 400}, {5, 6})}, false},
      {"one ear hidden at the top", {Person({300, 0, 300, 400}, {0, 1, 2, 3})}, true},
      {"one ear hidden, no margin", {Person({300, 100, 300, 400}, {0, 1, 2, 3})}, false},
      {"left margin, right shoulder only", {Person({0, 300, 300, 400}, with(head, {6}))}, true},
      {"left margin, shoulder and elbow", {Person({0, 300, 300, 400}, with(head, {6, 8}))}, false},
      {"crowd of five ignores the side", five_left, false},
      {"four people keep the side", four_left, true},
      {"bottom, starts at 0.7", {Person({300, 700, 300, 300}, head)}, true},
      {"bottom, starts at 0.4", {Person({300, 400, 300, 600}, head)}, false},
      {"bottom, 0.6, few upper points", {Person({300, 600, 300, 400}, {0, 1, 2, 3})}, true},
      {"bottom, 0.6, five upper points", {Person({300, 600, 300, 400}, with(head, {}))}, false},
      {"too wide", {Person({0, 0, 950, 400}, {5})}, false},
      {"not confident", {Person({300, 0, 300, 400}, {5}, 0.29f)}, false},
      // 51 x 101 pixels of a million: 0.52 % of the picture, below 1 %.
      {"too small to judge", {Person({300, 0, 50, 100}, {5})}, false},
      {"just large enough", {Person({300, 0, 100, 100}, {5})}, true},
  };
  FigureCut module;
  for (const Case& c : cases) EXPECT_EQ(module.AnyPersonCut(c.people, W, H), c.cut) << c.name;
  // The fourth-largest person is never examined.
  std::vector<ObjectDetection> crowd;
  // The three whole people cover 80000 square pixels each and the fourth only 15000, so its hidden
  // head goes unnoticed although its box touches the top.
  for (int k = 0; k < 3; ++k) crowd.push_back(Person({100.0 + 250 * k, 300, 200, 400}, all));
  crowd.push_back(Person({300, 0, 100, 150}, {5}));
  EXPECT_FALSE(module.AnyPersonCut(crowd, W, H));
  crowd.pop_back();
  // At 112500 square pixels the same kind of person is now the largest. It is still last in the
  // list, which shows that people are ranked by size and not by position.
  crowd.push_back(Person({300, 0, 250, 450}, {5}));
  EXPECT_TRUE(module.AnyPersonCut(crowd, W, H));
}

// The margins are 1 % of each side, computed in single precision (10 and
// 990 of 1000 columns, 5 and 495 of 500 rows): a box edge exactly on one
// does not touch it, a box edge just past it does.
TEST(FigureCutModule, BoxesTouchAMarginOnlyPastIt) {
  FigureCut module;
  struct Case {
    cv::Rect2d box;
    std::vector<bool> flags;  // left, right, top, bottom
  };
  // In the second box the right edge is 9.999 + 980.002 = 990.001 and the bottom edge 4.999 +
  // 490.002 = 495.001, each just past its limit. The remaining boxes push one edge over at a time.
  const std::vector<Case> cases = {
      {{10, 5, 980, 490}, {false, false, false, false}},
      {{9.999, 4.999, 980.002, 490.002}, {true, true, true, true}},
      {{9.999, 100, 100, 100}, {true, false, false, false}},
      {{900, 100, 90.001, 100}, {false, true, false, false}},
      {{100, 4.999, 100, 100}, {false, false, true, false}},
      {{100, 400, 100, 95.001}, {false, false, false, true}},
  };
  // The height comes before the width here, whereas AnyPersonCut takes the width first. Swapping
  // them would move the margins without a compile error.
  for (const Case& c : cases) EXPECT_EQ(module.BoxOnEdgeCheck(c.box, 500, 1000), c.flags) << c.box;
  // A person exactly on the left margin touches nothing and is not cut by
  // its missing arm; a hair further left, it is.
  const std::set<int> head_and_shoulder{0, 1, 2, 3, 4, 6};
  EXPECT_FALSE(module.AnyPersonCut({Person({10, 100, 300, 300}, head_and_shoulder)}, 1000, 500));
  EXPECT_TRUE(module.AnyPersonCut({Person({9.999, 100, 300, 300}, head_and_shoulder)}, 1000, 500));
}

TEST(FigureCutModule, MarksSurviveOnlyWholeWindows) {
  // A mark survives only if its neighbours are marked too: positions 2 and 4 touch the gap at 3
  // and are cleared, while the two at each end remain. A width of 1 changes nothing.
  std::vector<float> marks{10, 10, 10, 0, 10, 10, 10};
  EXPECT_EQ(TemporalFilter(marks, 2.f), (std::vector<float>{10, 10, 0, 0, 0, 10, 10}));
  EXPECT_EQ(TemporalFilter(marks, 1.f), marks);
  std::vector<float> none;
  EXPECT_TRUE(TemporalFilter(none, 2.f).empty());
  FigureCut module;
  SampledModuleInfo info;
  FullModuleInfo full;
  // No sampled frames is not an error: the call returns 0 and leaves both series empty.
  EXPECT_EQ(module.GetFullModuleInfo(info, full), 0);
  EXPECT_TRUE(full.figure_cut.ori_score.empty());
  EXPECT_TRUE(full.figure_cut.pps_score.empty());
  cvflow::AutoEditorFrontendResult r;
  EXPECT_EQ(module.RunModule(0, {FrameItem{0, DensePhoto("astronaut.png")}}, r), 702);
  EXPECT_FALSE(r.figure_cut.valid);
}

}  // namespace
}  // namespace dynamic_ae
}  // namespace vxa
