#include "application/dynamic_ae/modules/merged_det.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

#include "application/dynamic_ae/dynamic_ae_impl/full_module_info.h"
#include "application/dynamic_ae/modules/register.h"
#include "application/dynamic_ae/test/camera_test_models.h"
#include "detector/yolov8_detector/camera/detector_config.h"

namespace vxa {
namespace dynamic_ae {
namespace {

ObjectDetection Det(const std::string& label, float score, cv::Rect2d box, int id = 0) {
  ObjectDetection d;
  d.label = label;
  d.score = score;
  d.box = box;
  d.class_id = id;
  return d;
}

// Intersection over union as OpenCV's rectangle operators give it.
double CvIou(const cv::Rect2d& a, const cv::Rect2d& b) {
  const double inter = (a & b).area();
  return inter / (a.area() + b.area() - inter);
}

TEST(MergedDetScores, FaceDistortionByTheLargestFace) {
  const cv::Size frame(640, 480);  // 307200 pixels
  const cv::Rect2d centred8(320 - 78, 240 - 78, 156, 156);    // 156^2: 7.92 % of the frame
  const cv::Rect2d corner8(0, 0, 156, 156);
  const cv::Rect2d centred9(320 - 84, 240 - 84, 167, 167);    // 9.08 %
  const cv::Rect2d centred_wide(320 - 80, 240 - 20, 160, 40);  // long side counts: 8.33 %
  struct Case {
    const char* name;
    std::vector<ObjectDetection> faces;
    float score;
    size_t listed;
  } cases[] = {
      {"no faces", {}, 10.f, 0},
      {"small centred face", {Det("face", 0.9f, centred8)}, 10.f, 1},
      {"same face in a corner", {Det("face", 0.9f, corner8)}, 0.f, 1},
      {"large centred face", {Det("face", 0.9f, centred9)}, 0.f, 1},
      {"wide face by its long side", {Det("face", 0.9f, centred_wide)}, 10.f, 1},
      {"off-centre wide face", {Det("face", 0.9f, cv::Rect2d(0, 0, 160, 40))}, 0.f, 1},
      {"other labels are not faces", {Det("adult", 0.9f, corner8)}, 10.f, 0},
      // The largest face decides; a small one in the corner does not.
      {"largest of two", {Det("face", 0.5f, cv::Rect2d(0, 0, 20, 20)), Det("face", 0.9f, centred8)}, 10.f, 2},
      // By area, not by shape: 200 x 100 (13 % by its long side) is smaller
      // than 156 x 156.
      {"largest by area", {Det("face", 0.5f, cv::Rect2d(220, 190, 200, 100)), Det("face", 0.9f, centred8)}, 10.f, 2},
      // Equal areas: the first one decides.
      {"first of equal areas", {Det("face", 0.5f, corner8), Det("face", 0.9f, centred8)}, 0.f, 2},
      {"first of equal areas, centred", {Det("face", 0.5f, centred8), Det("face", 0.9f, corner8)}, 10.f, 2},
  };
  for (const auto& c : cases) {
    cvflow::AutoEditorDetResult out;
    out.frame_id = 17;
    out.dets.emplace_back("stale", 1.f, cv::Rect2d());
    GetFaceDistortionResult(frame, c.faces, out);
    EXPECT_TRUE(out.valid) << c.name;
    EXPECT_EQ(out.score, c.score) << c.name;
    EXPECT_EQ(out.dets.size(), c.listed) << c.name;
    EXPECT_EQ(out.frame_id, 17) << c.name;
  }
}

TEST(MergedDetScores, FaceCentreBoundsAreIncluded) {
  struct Case {
    cv::Rect2d box;
    int width, height;
    bool centred;
  } cases[] = {
      {{10, 40, 20, 20}, 100, 100, true},    // centre (20, 50): on the left bound 50 - 30
      {{9.8, 40, 20, 20}, 100, 100, false},  // 19.8
      {{70, 70, 20, 20}, 100, 100, true},    // (80, 80): both upper bounds
      {{70, 70, 20.2, 20}, 100, 100, false},
      {{9.8, 40, 20, 20}, 101, 100, true},   // centre 50 (integer halving), half extent 30.3
      {{0, 0, 0, 0}, 100, 100, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsFaceCenterInImageCenter(c.box, c.width, c.height, 0.6f), c.centred) << c.box;
  }
}

TEST(MergedDetScores, ScoreAndBoxFamily) {
  const cv::Size frame(100, 100);
  const auto big = cv::Rect2d(20, 20, 30, 30);
  const auto tiny = cv::Rect2d(20, 20, 5, 5);         // below 6 % of the side
  const auto at_border = cv::Rect2d(1, 20, 30, 30);   // inside the 5 % margin
  float score = -1.f;
  DetResult res;
  GetPcdScoreAndBox(frame, {Det("adult", -0.5f, big)}, {Det("child", 0.f, big), Det("child", 0.9f, tiny)}, score,
                    res);
  EXPECT_EQ(score, 1.f);  // the child of confidence 0 counts
  EXPECT_EQ(res.confs, (std::vector<float>{-0.5f, 0.f, 0.9f}));
  ASSERT_EQ(res.bbox.size(), 3u);
  EXPECT_EQ(res.bbox[2], tiny);
  EXPECT_TRUE(res.names.empty());

  DetResult baby;
  GetBabyScoreAndBox(frame, {Det("child", -0.5f, big), Det("child", 0.9f, tiny)}, score, baby);
  EXPECT_EQ(score, 0.f);
  EXPECT_EQ(baby.confs.size(), 2u);

  DetResult animal;
  GetAnimalScoreAndBox(frame, {Det("animal", -3.f, big)}, score, animal);
  EXPECT_EQ(score, 1.f);  // confidence is not looked at
  GetAnimalScoreAndBox(frame, {}, score, animal);
  EXPECT_EQ(score, 0.f);
  EXPECT_EQ(animal.confs.size(), 1u);  // appended to, not replaced

  DetResult face;
  GetFaceScoreAndBox(frame, {Det("face", 0.9f, at_border)}, score, face);
  EXPECT_EQ(score, 0.f);
  GetFaceScoreAndBox(frame, {Det("face", 0.9f, at_border), Det("face", 0.9f, big)}, score, face);
  EXPECT_EQ(score, 1.f);
}

TEST(MergedDetScores, ChildrenFoundAgainAsAdults) {
  const cv::Rect2d adult_box(0, 0, 100, 100);
  const cv::Rect2d near(5, 5, 100, 100);    // IoU with the adult 0.82
  const cv::Rect2d far(200, 0, 100, 100);
  const cv::Rect2d near_far(205, 5, 100, 100);
  ASSERT_GT(CvIou(adult_box, near), 0.8);
  ASSERT_LT(CvIou(adult_box, near), 0.85);
  ASSERT_GT(CvIou(near, cv::Rect2d(0, 0, 100, 100)), 0.8);

  // Separate lists: the first child is compared with the given adults,
  // every later one with the adults collected so far.
  {
    std::vector<ObjectDetection> adults = {Det("adult", 0.9f, adult_box, 0), Det("adult", 0.9f, far, 0)};
    std::vector<ObjectDetection> collected;
    std::vector<ObjectDetection> children = {Det("child", 0.7f, near, 1), Det("child", 0.6f, near_far, 1)};
    UpdateChildren2AdultsOverFrames2(0.8f, adults, collected, children);
    ASSERT_EQ(collected.size(), 1u);
    EXPECT_EQ(collected[0].label, "adult");
    EXPECT_EQ(collected[0].class_id, 0);
    EXPECT_EQ(collected[0].score, 0.7f);
    // near_far overlaps `far`, but `far` was dropped when adults became the
    // collected list.
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0].box, near_far);
    EXPECT_EQ(adults.size(), 1u);
  }
  // One list: a child moved to the adults can take a later child along.
  {
    std::vector<ObjectDetection> adults = {Det("adult", 0.9f, adult_box, 0)};
    std::vector<ObjectDetection> children = {Det("child", 0.7f, near, 1), Det("child", 0.6f, cv::Rect2d(9, 9, 100, 100), 1),
                                             Det("child", 0.5f, far, 1)};
    UpdateChildren2AdultsOverFrames2(0.8f, adults, adults, children);
    EXPECT_EQ(adults.size(), 3u);
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0].box, far);
  }
  // Strictly greater: an IoU equal to the threshold does not move a child.
  {
    const double iou = CvIou(adult_box, near);
    std::vector<ObjectDetection> adults = {Det("adult", 0.9f, adult_box, 0)};
    std::vector<ObjectDetection> collected;
    std::vector<ObjectDetection> children = {Det("child", 0.7f, near, 1)};
    UpdateChildren2AdultsOverFrames2(static_cast<float>(iou) + 1e-6f, adults, collected, children);
    EXPECT_EQ(children.size(), 1u);
    EXPECT_TRUE(adults.empty());  // refreshed from the (empty) collected list
    adults = {Det("adult", 0.9f, adult_box, 0)};
    std::vector<ObjectDetection> none;
    UpdateChildren2AdultsOverFrames2(0.8f, adults, collected, none);
    EXPECT_EQ(adults.size(), 1u);  // no children: nothing replaced
  }
}

std::vector<float> Floats(std::initializer_list<double> v) {
  std::vector<float> out;
  for (double x : v) out.push_back(static_cast<float>(x));
  return out;
}

void ExpectSeries(const std::vector<float>& got, const std::vector<float>& want, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-4) << what << " frame " << i;
}

// Five samples at 5/3 samples a second over 18 frames. The expected series
// are numpy.interp of scipy.signal.medfilt (window 3) and of
// scipy.ndimage.minimum_filter1d (size 5, mode "nearest") of the samples,
// then zeroed outside the sampled frames 2 to 14, except face distortion.
TEST(MergedDetModule, FullSeriesFromSampledScores) {
  SampledModuleInfo info;
  info.video_info.frame_count = 18;
  SampledMergedDetItem& m = info.merged_det;
  m.frame_ids = {2, 5, 8, 11, 14};
  m.animal_scores = {0, 10, 0, 10, 10};
  m.baby_scores = {0, 10, 0, 10, 10};  // the lone 10 goes before smoothing
  m.face_scores = {0, 10, 0, 10, 10};  // window 1: not smoothed
  m.face_distort_scores = {10, 0, 10, 10, 10};
  m.pcd_scores = {0, 10, 0, 10, 10};
  DetResult one;
  one.confs = {0.9f};
  one.bbox = {cv::Rect2d(1, 2, 3, 4)};
  m.animal_res = {DetResult(), one, DetResult(), one, one};
  m.baby_res = m.animal_res;
  m.face_res = m.animal_res;
  m.pcd_res = m.animal_res;
  m.face_distort_res = {one, DetResult(), DetResult(), DetResult(), one};
  std::unique_ptr<ModuleBase> module = std::make_unique<MergedDetect>();
  ASSERT_NE(module, nullptr);
  FullModuleInfo full;
  ASSERT_EQ(module->GetFullModuleInfo(info, full), 0);

  const auto interp = Floats({0, 0, 0, 3.3333, 6.6667, 10, 6.6667, 3.3333, 0, 3.3333, 6.6667, 10, 10, 10, 10, 0, 0, 0});
  ExpectSeries(full.animal.ori_score, interp, "animal ori");
  ExpectSeries(full.animal.pps_score,
               Floats({0, 0, 0, 0, 0, 0, 3.3333, 6.6667, 10, 10, 10, 10, 10, 10, 10, 0, 0, 0}), "animal pps");
  ExpectSeries(full.baby.ori_score, Floats({0, 0, 0, 0, 0, 0, 0, 0, 0, 3.3333, 6.6667, 10, 10, 10, 10, 0, 0, 0}),
               "baby ori");
  ExpectSeries(full.baby.pps_score, Floats({0, 0, 0, 0, 0, 0, 0, 0, 0, 3.3333, 6.6667, 10, 10, 10, 10, 0, 0, 0}),
               "baby pps");
  ExpectSeries(full.face.pps_score, interp, "face pps");
  ExpectSeries(full.face_distortion.pps_score,
               Floats({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3.3333, 6.6667, 10, 10, 10, 10}), "face distortion pps");
  ExpectSeries(full.face_distortion.ori_score,
               Floats({10, 10, 10, 6.6667, 3.3333, 0, 3.3333, 6.6667, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10}),
               "face distortion ori");
  ExpectSeries(full.pcd.pps_score, interp, "pcd pps");
  EXPECT_EQ(full.pcd.ori_score, std::vector<float>(18, 0.f));
  EXPECT_EQ(full.animal.frame_ids, (std::vector<int32_t>{5, 11, 14}));
  EXPECT_EQ(full.animal.det_res.size(), 3u);
  EXPECT_EQ(full.face_distortion.frame_ids, (std::vector<int32_t>{2, 14}));

  FullModuleInfo empty;
  SampledModuleInfo none;
  none.video_info.frame_count = 18;
  ASSERT_EQ(module->GetFullModuleInfo(none, empty), 0);
  EXPECT_TRUE(empty.animal.pps_score.empty());
  EXPECT_TRUE(empty.pcd.ori_score.empty());
  EXPECT_TRUE(empty.face_distortion.frame_ids.empty());
}

// The detector's raw-head test model (generated, not trained): fixed head
// tensors in which one anchor holds an adult at logit 2.5 and one a face at
// logit 0, the rest faint.
std::string RawHeadModel() { return testing_fakes::CameraTestModel("raw69"); }

TEST(MergedDetModule, RunsTheDetectorAndScoresItsClasses) {
  std::unique_ptr<ModuleBase> module = std::make_unique<MergedDetect>();
  auto* merged = dynamic_cast<MergedDetect*>(module.get());
  ASSERT_NE(merged, nullptr);
  const cv::Mat frame(320, 320, CV_8UC3, cv::Scalar(90, 100, 110));
  cvflow::AutoEditorFrontendResult record;
  EXPECT_EQ(module->RunModule(4, {FrameItem{4, frame}}, record), 702);  // before InitModule
  EXPECT_FALSE(record.pcd.valid);

  ModelInfo model;
  model.items[0].model_path = RawHeadModel();
  model.items[0].engine = kAIEngineMNN;
  std::vector<MNNParams*> params;
  ASSERT_EQ(module->InitModule(params, model), 0);
  EXPECT_EQ(params.size(), 1u);

  EXPECT_EQ(module->RunModule(4, {FrameItem{4, frame}, FrameItem{5, frame}}, record), 700);
  EXPECT_FALSE(record.pcd.valid);

  SampledModuleInfo sampled;
  FrontendInputInfo input;
  input.frame_id = 7;
  input.image = frame;
  ASSERT_EQ(module->RunModule(input, sampled), 0);
  ASSERT_EQ(sampled.merged_det.frame_ids, (std::vector<int32_t>{7}));
  ASSERT_EQ(sampled.merged_det.pcd_res.size(), 1u);
  const DetResult& people = sampled.merged_det.pcd_res[0];
  ASSERT_FALSE(people.confs.empty());
  EXPECT_NEAR(people.confs[0], 1.0 / (1.0 + std::exp(-2.5)), 1e-4);  // the most confident adult first
  ASSERT_EQ(sampled.merged_det.face_res[0].confs.size(), 1u);
  EXPECT_NEAR(sampled.merged_det.face_res[0].confs[0], 0.5, 1e-4);
  EXPECT_TRUE(sampled.merged_det.animal_res[0].confs.empty());
  EXPECT_EQ(sampled.merged_det.animal_scores[0], 0.f);
  EXPECT_TRUE(sampled.merged_det.baby_res[0].confs.empty());
  EXPECT_EQ(merged->LastFaceResult().dets.size(), 1u);
  EXPECT_FALSE(merged->LastAdults().empty());
  EXPECT_EQ(merged->run_count, 1);

  ASSERT_EQ(module->RunModule(9, {FrameItem{9, frame}}, record), 0);
  for (const auto* r : {&record.animal, &record.baby, &record.pcd, &record.face, &record.face_distort}) {
    EXPECT_TRUE(r->valid);
    EXPECT_EQ(r->frame_id, 9);
  }
  EXPECT_EQ(record.face.dets.size(), 1u);

  module->Reset();
  EXPECT_TRUE(merged->LastFaceResult().dets.empty());
  EXPECT_TRUE(merged->LastAdults().empty());
  EXPECT_EQ(merged->run_count, 2);
}

TEST(MergedDetModule, InitModuleHandsTheItemsRunSettingsToTheDetector) {
  // Engine 4 has no detector back end here: the configuration is built all
  // the same and the detector reports itself not open.
  const AIEngineType kEngine4 = static_cast<AIEngineType>(4);
  for (AIEngineType engine : {kAIEngineMNN, kAIEngineCoreML, kEngine4}) {
    ModelInfo model;
    ModelInfoItem& item = model.items[0];
    item.model_path = engine == kAIEngineMNN ? RawHeadModel()
                                             : testing_fakes::CameraTestModels() + "/merged_cases.mlmodelc";
    item.engine = engine;
    item.mnn_params.num_thread = 3;
    item.mnn_params.cache_file = "/nonexistent/merged";
    item.compute_units = 1;
    item.run_block.mode = 5;
    item.run_block.first_flag = true;
    item.run_block.reserved = {7, 8};
    item.run_extra = 6;
    item.model_id = 9;
    MergedDetect merged;
    MNNParams other;
    std::vector<MNNParams*> params{&other};
    ASSERT_EQ(merged.InitModule(params, model), engine == kEngine4 ? 140 : 0);
    const camera::Yolov8DetectionConfig* config = merged.DetectionConfig();
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->mnn_params.num_thread, 3);
    EXPECT_EQ(config->mnn_params.cache_file, "/nonexistent/merged");
    EXPECT_EQ(config->coreml_params.compute_units, 1);
    EXPECT_EQ(config->run_block.mode, 5);
    EXPECT_TRUE(config->run_block.first_flag);
    EXPECT_FALSE(config->run_block.second_flag);
    EXPECT_EQ(config->run_block.reserved, (std::array<int32_t, 2>{7, 8}));
    EXPECT_EQ(config->run_extra, 6);
    EXPECT_EQ(static_cast<int>(config->model_id), 9);
    EXPECT_EQ(config->score_threshold, 0.f);
    const int task = engine == kAIEngineMNN ? 8 : engine == kAIEngineCoreML ? 5 : 6;
    EXPECT_EQ(config->GetTaskName(), static_cast<camera::Yolov8DetectionTask>(task));
    EXPECT_EQ(config->version, task == 8 ? "58f76a62" : task == 5 ? "934f8fcd" : "6bbb1b3d");
    // Only an MNN model lists its parameter block, after the caller's own.
    ASSERT_EQ(params.size(), engine == kAIEngineMNN ? 2u : 1u);
    EXPECT_EQ(params[0], &other);
    if (engine == kAIEngineMNN) {
      EXPECT_EQ(params[1], &config->mnn_params);
    }
  }
}

// The scene model's rows in frame pixels: a 480 x 480 frame is cropped to
// its central 320 x 320, which the model sees as it stands.
cv::Rect2d SceneBox(double cx, double cy, double w, double h) { return {80 + cx - w / 2, 80 + cy - h / 2, w, h}; }

struct SceneDet {
  float conf;
  cv::Rect2d box;
};

void ExpectDets(const cvflow::AutoEditorDetResult& got, const std::vector<SceneDet>& want, const char* what) {
  ASSERT_EQ(got.dets.size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(got.dets[i].conf, want[i].conf, 2e-3) << what << " " << i;
    EXPECT_NEAR(got.dets[i].bbox.x, want[i].box.x, 1e-3) << what << " " << i;
    EXPECT_NEAR(got.dets[i].bbox.y, want[i].box.y, 1e-3) << what << " " << i;
    EXPECT_NEAR(got.dets[i].bbox.width, want[i].box.width, 1e-3) << what << " " << i;
    EXPECT_NEAR(got.dets[i].bbox.height, want[i].box.height, 1e-3) << what << " " << i;
  }
}

// Eight fixed adults of 0.90 to 0.83, a child, a large central face, a small
// face, an animal, and a person who is an adult of the frame's mean grey g in
// a bright frame and a child of 1 - g in a dark one.
TEST(MergedDetModule, PeopleAreScoredBeforeLastFramesAdultsTakeTheirChildren) {
  MergedDetect merged;
  ModelInfo model;
  model.items[0].model_path = testing_fakes::CameraTestModels() + "/merged_cases.mlmodelc";
  model.items[0].engine = kAIEngineCoreML;
  std::vector<MNNParams*> params;
  ASSERT_EQ(merged.InitModule(params, model), 0);
  const cv::Mat bright(480, 480, CV_8UC3, cv::Scalar::all(245));
  const cv::Mat dark(480, 480, CV_8UC3, cv::Scalar::all(10));
  const float g_bright = 245.f / 255.f;
  const float g_dark = 10.f / 255.f;
  std::vector<SceneDet> adults;
  const double xy[8][2] = {{30, 25}, {90, 25}, {150, 25}, {210, 25}, {270, 25}, {30, 70}, {90, 70}, {150, 70}};
  for (int k = 0; k < 8; ++k) adults.push_back({0.90f - 0.01f * k, SceneBox(xy[k][0], xy[k][1], 36, 36)});
  const cv::Rect2d person = SceneBox(210, 70, 36, 36);
  const SceneDet child{0.7f, SceneBox(40, 200, 40, 40)};
  const SceneDet big_face{0.8f, SceneBox(160, 220, 150, 150)};
  const SceneDet small_face{0.6f, SceneBox(290, 290, 40, 40)};
  const SceneDet animal{0.7f, SceneBox(290, 200, 36, 36)};

  // Bright: nine adults, the person first; the least sure adult is clipped.
  cvflow::AutoEditorFrontendResult first;
  ASSERT_EQ(merged.RunModule(1, {FrameItem{1, bright}}, first), 0);
  std::vector<SceneDet> kept_adults = {{g_bright, person}};
  kept_adults.insert(kept_adults.end(), adults.begin(), adults.begin() + 7);
  std::vector<SceneDet> people = kept_adults;
  people.push_back(child);
  ExpectDets(first.pcd, people, "pcd");
  EXPECT_EQ(first.pcd.score, 10.f);
  ASSERT_EQ(merged.LastAdults().size(), 8u);
  EXPECT_EQ(merged.LastAdults()[0].box, person);
  EXPECT_NEAR(merged.LastAdults()[7].score, 0.84f, 1e-6);
  ExpectDets(first.baby, {child}, "baby");
  EXPECT_EQ(first.baby.score, 10.f);
  ExpectDets(first.face, {big_face, small_face}, "face");
  EXPECT_EQ(first.face.score, 10.f);
  // The large face fills 150² / 480² = 9.8 % of the frame from near the
  // centre, above the limit of 9.
  ExpectDets(first.face_distort, {big_face, small_face}, "face_distort");
  EXPECT_EQ(first.face_distort.score, 0.f);
  ExpectDets(first.animal, {animal}, "animal");
  EXPECT_EQ(first.animal.score, 10.f);
  EXPECT_EQ(merged.LastFaceResult().dets.size(), 2u);

  // Dark: the person is a child where the last frame had an adult. The
  // people count it; the children no longer hold it.
  cvflow::AutoEditorFrontendResult second;
  ASSERT_EQ(merged.RunModule(2, {FrameItem{2, dark}}, second), 0);
  people = adults;
  people.push_back({1.f - g_dark, person});
  people.push_back(child);
  ExpectDets(second.pcd, people, "pcd");
  ExpectDets(second.baby, {child}, "baby");
  EXPECT_EQ(merged.LastAdults().size(), 8u);

  // Dark again: last frame's adults do not hold the person, so it stays a
  // child.
  cvflow::AutoEditorFrontendResult third;
  ASSERT_EQ(merged.RunModule(3, {FrameItem{3, dark}}, third), 0);
  ExpectDets(third.baby, {{1.f - g_dark, person}, child}, "baby");
  EXPECT_EQ(third.baby.frame_id, 3);
}

}  // namespace
}  // namespace dynamic_ae
}  // namespace vxa
