// The classifying analysis modules: on photographs they must report what
// the classifier itself answers, reduced by each module's rule, and their
// sampled scores must become the per-frame series worked out by hand.
//
// Occlusion, places, point of view and highlight have no trained network
// here: they run the classifier tests' generated models (random heads over
// fixed image features with the tasks' tensor names), whose answers the
// classifier oracle computes with numpy. Emotion runs the installed trained
// expression network, judged against the engine's own classifier.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>
#include <typeindex>
#include <vector>

#include "application/dynamic_ae/dynamic_ae_impl/full_module_info.h"
#include "application/dynamic_ae/modules/dedup_feat.h"
#include "application/dynamic_ae/modules/emotion.h"
#include "application/dynamic_ae/modules/merge_det_emotion.h"
#include "application/dynamic_ae/modules/figure_cut.h"
#include "application/dynamic_ae/modules/gaussian.h"
#include "application/dynamic_ae/modules/highlight.h"
#include "application/dynamic_ae/modules/merged_det.h"
#include "application/dynamic_ae/modules/motion.h"
#include "application/dynamic_ae/modules/occlusion_filter.h"
#include "application/dynamic_ae/modules/pano_dewaste.h"
#include "application/dynamic_ae/modules/scene.h"
#include "application/dynamic_ae/modules/scenery.h"
#include "application/dynamic_ae/modules/places_pov.h"
#include "application/dynamic_ae/modules/register.h"
#include "application/dynamic_ae/modules/relic.h"
#include "application/dynamic_ae/modules/shake.h"
#include "application/dynamic_ae/modules/sscd.h"
#include "application/dynamic_ae/test/camera_test_models.h"
#include "application/dynamic_ae/utils/module_util.h"
#include "classifier/mnn/mnn_mobilenetv2_classifier.h"
#include "generated_models_env.h"
#include "scratch_dir.h"
#include "models_folder.h"

namespace vxa {
namespace dynamic_ae {
namespace {

std::string& CmModelDir() {
  static std::string dir;
  return dir;
}

std::string CmOracleScript() {
  return std::string(VEYRA_SOURCE_DIR) + "/deps/vxr/vxa/src/classifier/test/classifier_oracle.py";
}

const auto* const kCmEnv = testing::AddGlobalTestEnvironment(
    new vxa_test::GeneratedModelsEnvironment(CmModelDir(), "vxa_cm_", CmOracleScript(), "models"));

cv::Mat CmPhoto(const std::string& name) {
  return cv::imread("/usr/lib/python3/dist-packages/skimage/data/" + name, cv::IMREAD_COLOR);
}

std::string CmTaskModel(int task) {
  return vxa_test::EngineModel(CmModelDir() + "/cls_t" + std::to_string(task), false, ".onnx.crv");
}

struct CmAnswer {
  std::vector<std::string> labels;
  std::vector<float> scores;
  float Score(const std::string& label) const {
    for (size_t i = 0; i < labels.size(); ++i)
      if (labels[i] == label) return scores[i];
    return -1.f;
  }
};

void CmWriteMat(const std::string& path, const cv::Mat& m) {
  const cv::Mat c = m.isContinuous() ? m : m.clone();
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(c.data), static_cast<std::streamsize>(c.total() * c.elemSize()));
}

// Runs the classifier oracle with `args` in `dir`; its answer, or a
// discarded value on failure.
nlohmann::json CmOracle(const vxa_test::ScratchDir& dir, const nlohmann::json& args) {
  {
    std::ofstream f(dir.file("args.json"));
    f << args.dump();
  }
  const std::string cmd = VEYRA_PYTHON " '" + CmOracleScript() + "' oracle '" + dir.path() + "'";
  if (std::system(cmd.c_str()) != 0) return nlohmann::json::value_t::discarded;
  std::ifstream f(dir.file("out.json"));
  std::stringstream text;
  text << f.rdbuf();
  return nlohmann::json::parse(text.str(), nullptr, false);
}

// The oracle's class results (top 5) of each task's generated model for
// images as the modules hand them to the classifier, in one oracle run.
std::map<int, std::vector<CmAnswer>> CmOracleAnswers(const std::map<int, std::vector<cv::Mat>>& images) {
  vxa_test::ScratchDir dir("cm-oracle");
  nlohmann::json tasks = nlohmann::json::array();
  for (const auto& [task, list] : images) {
    nlohmann::json calls = nlohmann::json::array();
    for (size_t i = 0; i < list.size(); ++i) {
      const cv::Mat c = list[i].isContinuous() ? list[i] : list[i].clone();
      const std::string name = "t" + std::to_string(task) + "_" + std::to_string(i) + ".raw";
      std::ofstream f(dir.file(name), std::ios::binary);
      f.write(reinterpret_cast<const char*>(c.data), static_cast<std::streamsize>(c.total() * c.elemSize()));
      calls.push_back({{"file", name}, {"rows", c.rows}, {"cols", c.cols}, {"channels", c.channels()},
                       {"float", false}, {"top_k", 5}});
    }
    const ClassificationConfig config(static_cast<ClassificationTask>(task));
    tasks.push_back({{"task", task}, {"classes", config.GetClasses()}, {"threshold", config.threshold_},
                     {"calls", calls}});
  }
  {
    std::ofstream f(dir.file("args.json"));
    f << nlohmann::json{{"mode", "tasks"}, {"engines", {"mnn"}}, {"models", CmModelDir()}, {"tasks", tasks}}.dump();
  }
  std::map<int, std::vector<CmAnswer>> out;
  const std::string cmd = VEYRA_PYTHON " '" + CmOracleScript() + "' oracle '" + dir.path() + "'";
  if (std::system(cmd.c_str()) != 0) return out;
  std::ifstream f(dir.file("out.json"));
  std::stringstream text;
  text << f.rdbuf();
  const nlohmann::json want = nlohmann::json::parse(text.str(), nullptr, false);
  if (want.is_discarded()) return out;
  for (const auto& [task, list] : images) {
    for (size_t i = 0; i < list.size(); ++i) {
      const nlohmann::json& r = want[std::to_string(task)]["mnn"][i];
      CmAnswer a;
      for (const auto& l : r["labels"]) a.labels.push_back(l.get<std::string>());
      for (const auto& v : r["scores"]) a.scores.push_back(v.get<float>());
      out[task].push_back(a);
    }
  }
  return out;
}

ModelInfo CmModelSet(size_t item, int task) {
  ModelInfo info;
  info.items[item].model_path = CmTaskModel(task);
  info.items[item].engine = kAIEngineMNN;
  return info;
}

// Each single-frame module on photographs reports the oracle's answer
// reduced by its rule: the "clean" confidence, outdoor above 0.5, point of
// view above 0.6. The generated models find the rocket outdoors and seen
// from the holder's eyes, the coffee indoors and, at a "pov" score just
// under 0.6, not.
TEST(ClassifierModules, SingleFrameModulesReportTheClassifiersAnswer) {
  struct Case {
    MODULE_NAME module;
    size_t item;
    int task;
    SampledModuleItem SampledModuleInfo::*sampled;
  } cases[] = {
      {kOcclusion, 4, 52, &SampledModuleInfo::occlusion},
      {kPlaces, 8, 17, &SampledModuleInfo::places},
      {kPov, 7, 51, &SampledModuleInfo::pov},
  };
  const std::vector<cv::Mat> photos = {CmPhoto("coffee.png"), CmPhoto("rocket.jpg"), CmPhoto("astronaut.png")};
  std::map<int, std::vector<cv::Mat>> asked;
  for (const Case& c : cases) asked[c.task] = photos;
  const std::map<int, std::vector<CmAnswer>> answers = CmOracleAnswers(asked);
  ASSERT_EQ(answers.size(), 3u) << "the oracle failed";
  for (const Case& c : cases) {
    std::set<float> seen;
    std::unique_ptr<ModuleBase> module = CreateModule(c.module);
    ASSERT_NE(module, nullptr) << c.module;
    cvflow::AutoEditorFrontendResult record;
    EXPECT_EQ(module->RunModule(0, {FrameItem{0, photos[0]}}, record), 702) << c.module;  // not initialised
    std::vector<MNNParams*> params;
    ASSERT_EQ(module->InitModule(params, CmModelSet(c.item, c.task)), 0) << c.module;
    EXPECT_EQ(params.size(), 1u);
    SampledModuleInfo sampled;
    for (size_t p = 0; p < photos.size(); ++p) {
      FrontendInputInfo in;
      in.frame_id = static_cast<int32_t>(6 * p + 3);
      in.image = photos[p];
      ASSERT_EQ(module->RunModule(in, sampled), 0) << c.module;
      const CmAnswer& want = answers.at(c.task).at(p);
      float expected = 0.f;
      if (c.module == kOcclusion) {
        expected = std::max(0.f, want.Score("clean"));
      } else if (c.module == kPlaces) {
        expected = want.Score("outdoor") > 0.5f ? 10.f : 0.f;
      } else {
        expected = want.Score("pov") > 0.6f ? 10.f : 0.f;
      }
      ASSERT_EQ((sampled.*c.sampled).scores.size(), p + 1);
      EXPECT_NEAR((sampled.*c.sampled).scores[p], expected, 2e-4) << c.module << " photo " << p;
      EXPECT_EQ((sampled.*c.sampled).frame_ids[p], in.frame_id);
      seen.insert(expected);
    }
    // Both sides of the decision are seen.
    if (c.module != kOcclusion) EXPECT_EQ(seen, (std::set<float>{0.f, 10.f})) << c.module;
    EXPECT_EQ(module->run_count, 3) << c.module;
    EXPECT_GT(module->run_ms, 0.0);

    // Not one frame per task, or an empty frame: the part stays invalid.
    EXPECT_EQ(module->RunModule(9, {}, record), 700);
    EXPECT_EQ(module->RunModule(9, {FrameItem{9, photos[0]}, FrameItem{10, photos[0]}}, record), 700);
    FrontendInputInfo empty;
    empty.frame_id = 12;
    EXPECT_EQ(module->RunModule(empty, sampled), 2) << c.module;
    EXPECT_EQ((sampled.*c.sampled).scores.size(), 3u);
    EXPECT_EQ(module->run_count, 3);
    EXPECT_FALSE(record.occlusion.valid || record.places.valid || record.pov.valid);
  }
}

// Eight frames of different crops of a photograph as one clip: the four
// scores follow from the oracle's class results.
std::vector<FrameItem> CmClipFrames(int count, int first_id, int rows, int cols) {
  const cv::Mat photo = CmPhoto("chelsea.png");
  std::vector<FrameItem> frames;
  for (int k = 0; k < count; ++k) {
    cv::Mat frame;
    cv::resize(photo(cv::Rect(4 * k, 3 * k, photo.cols - 100, photo.rows - 60)), frame, cv::Size(cols, rows), 0, 0,
               cv::INTER_AREA);
    frames.push_back(FrameItem{first_id + k, frame});
  }
  return frames;
}

cv::Mat CmStack(const std::vector<FrameItem>& frames, int n) {
  const cv::Mat& first = frames[0].image;
  cv::Mat stack(first.rows, first.cols, CV_8UC(3 * n));
  const size_t bytes = first.total() * 3;
  for (int k = 0; k < n; ++k) std::memcpy(stack.data + k * bytes, frames[static_cast<size_t>(k)].image.data, bytes);
  return stack;
}

TEST(ClassifierModules, HighlightScoresAClipAsTheClassifierAnswers) {
  std::unique_ptr<ModuleBase> module = CreateModule(kHighlight);
  ASSERT_NE(module, nullptr);
  const std::vector<FrameItem> frames = CmClipFrames(10, 100, 120, 160);
  cvflow::AutoEditorFrontendResult record;
  EXPECT_EQ(module->RunModule(103, frames, record), 702);
  std::vector<MNNParams*> params;
  ASSERT_EQ(module->InitModule(params, CmModelSet(2, 50)), 0);

  FrontendInputInfo in;
  in.frames = frames;
  SampledModuleInfo sampled;
  ASSERT_EQ(module->RunModule(in, sampled), 0);
  const auto answers = CmOracleAnswers({{50, {CmStack(frames, 8)}}});
  ASSERT_EQ(answers.size(), 1u) << "the oracle failed";
  const CmAnswer& want = answers.at(50).at(0);
  ASSERT_EQ(want.labels.size(), 4u);
  const float hl = want.Score("highlight"), mf = want.Score("meaningful"), ml = want.Score("meaningless"),
              ws = want.Score("waste");
  EXPECT_NEAR(sampled.highlight.scores.at(0), 10.f * std::min(1.f, hl + 0.58f * mf - 0.5f * ws), 2e-3);
  EXPECT_NEAR(sampled.doing.scores.at(0), 10.f * std::min(1.f, hl + mf), 2e-3);
  EXPECT_EQ(sampled.hl_waste.scores.at(0), want.labels[0] == "waste" && want.scores[0] > 0.5f ? 0.f : 10.f);
  EXPECT_EQ(sampled.hl_waste_filter.scores.at(0), ml + ws >= 0.9f ? 0.f : 10.f);
  // The run is keyed by its fourth frame.
  for (const SampledModuleItem* item : {&sampled.highlight, &sampled.doing, &sampled.hl_waste, &sampled.hl_waste_filter})
    EXPECT_EQ(item->frame_ids, (std::vector<int32_t>{103}));
  EXPECT_EQ(module->run_count, 1);

  ASSERT_EQ(module->RunModule(77, frames, record), 0);
  for (const auto* part : {&record.highlight, &record.doing, &record.hl_waste, &record.hl_waste_filter}) {
    EXPECT_TRUE(part->valid);
    EXPECT_EQ(part->frame_id, 77);
  }
  EXPECT_EQ(record.doing.score, sampled.doing.scores[0]);

  // Seven frames: refused by the task variant, skipped by the sampled one.
  const std::vector<FrameItem> seven(frames.begin(), frames.begin() + 7);
  EXPECT_EQ(module->RunModule(77, seven, record), 700);
  EXPECT_FALSE(record.highlight.valid || record.doing.valid || record.hl_waste.valid || record.hl_waste_filter.valid);
  in.frames = seven;
  EXPECT_EQ(module->RunModule(in, sampled), 0);
  EXPECT_EQ(sampled.highlight.scores.size(), 1u);

  // A frame of another size or type among the stacked ones is refused, not
  // read past its end.
  std::vector<FrameItem> odd = frames;
  cv::resize(odd[5].image, odd[5].image, cv::Size(80, 60));
  EXPECT_EQ(module->RunModule(77, odd, record), 709);
  EXPECT_FALSE(record.highlight.valid);
  odd = frames;
  cv::cvtColor(odd[2].image, odd[2].image, cv::COLOR_BGR2GRAY);
  EXPECT_EQ(module->RunModule(77, odd, record), 709);
  // A view into a larger image is stacked by its own pixels.
  odd = frames;
  const cv::Mat big = CmClipFrames(1, 0, 240, 320)[0].image;
  odd[1].image = big(cv::Rect(10, 10, 160, 120));
  ASSERT_EQ(module->RunModule(77, odd, record), 0);
  std::vector<FrameItem> copied = odd;
  copied[1].image = odd[1].image.clone();
  cvflow::AutoEditorFrontendResult again;
  ASSERT_EQ(module->RunModule(77, copied, again), 0);
  EXPECT_EQ(record.doing.score, again.doing.score);
  EXPECT_EQ(record.highlight.score, again.highlight.score);
  EXPECT_EQ(module->run_count, 4);
}

// ---- per-frame series, worked out by hand ----

TEST(ClassifierModules, OcclusionSeriesAreMarkedMedianAndMinimumSmoothed) {
  // Raw clean confidences of nine samples at frames 0 .. 8: marks 10 10 0 0
  // 10 ... (two zeros are no single gap); median over 3 (zero padded) keeps
  // them; minimum over 5 (edge padded) spreads the zeros to frames 0 .. 5.
  Occlusion occlusion;
  SampledModuleInfo info;
  info.occlusion.frame_ids = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  info.occlusion.scores = {0.9f, 0.8f, 0.05f, 0.3f, 0.7f, 0.9f, 0.6f, 0.9f, 0.95f};
  info.video_info.frame_count = 9;
  FullModuleInfo full;
  ASSERT_EQ(occlusion.GetFullModuleInfo(info, full), 0);
  EXPECT_EQ(full.occlusion.ori_score, (std::vector<float>{10, 10, 0, 0, 10, 10, 10, 10, 10}));
  EXPECT_EQ(full.occlusion.pps_score, (std::vector<float>{0, 0, 0, 0, 0, 0, 10, 10, 10}));

  // A single gap with a raw score above 0.1 is filled; nothing is cut at the
  // borders: frames outside the samples keep the nearest value.
  info.occlusion.frame_ids = {10, 15, 20};
  info.occlusion.scores = {0.9f, 0.2f, 0.8f};
  info.video_info.frame_count = 30;
  ASSERT_EQ(occlusion.GetFullModuleInfo(info, full), 0);
  EXPECT_EQ(full.occlusion.ori_score, std::vector<float>(30, 10.f));
  info.occlusion.scores = {0.9f, 0.05f, 0.8f};
  ASSERT_EQ(occlusion.GetFullModuleInfo(info, full), 0);
  ASSERT_EQ(full.occlusion.ori_score.size(), 30u);
  EXPECT_EQ(full.occlusion.ori_score[0], 10.f);
  EXPECT_EQ(full.occlusion.ori_score[12], 6.f);
  EXPECT_EQ(full.occlusion.ori_score[15], 0.f);
  EXPECT_EQ(full.occlusion.ori_score[29], 10.f);

  SampledModuleInfo none;
  none.video_info.frame_count = 30;
  ASSERT_EQ(occlusion.GetFullModuleInfo(none, full), 0);
  EXPECT_TRUE(full.occlusion.ori_score.empty());
  EXPECT_TRUE(full.occlusion.pps_score.empty());
}

TEST(ClassifierModules, PlacesPovAndEmotionSeriesAreZeroOutsideTheSamples) {
  Places places;
  Pov pov;
  Emotion emotion;
  struct Case {
    ModuleBase* module;
    SampledModuleItem SampledModuleInfo::*sampled;
    FullModuleItem FullModuleInfo::*full;
  } cases[] = {{&places, &SampledModuleInfo::places, &FullModuleInfo::places},
               {&pov, &SampledModuleInfo::pov, &FullModuleInfo::pov},
               {&emotion, &SampledModuleInfo::emotion, &FullModuleInfo::emotion}};
  std::vector<float> want(30, 0.f);
  for (int k = 10; k <= 20; ++k) want[static_cast<size_t>(k)] = 10.f - (k - 10);
  for (const Case& c : cases) {
    SampledModuleInfo info;
    (info.*c.sampled).frame_ids = {10, 20};
    (info.*c.sampled).scores = {10.f, 0.f};
    info.video_info.frame_count = 30;
    FullModuleInfo full;
    ASSERT_EQ(c.module->GetFullModuleInfo(info, full), 0);
    EXPECT_EQ((full.*c.full).ori_score, want);
    EXPECT_EQ((full.*c.full).pps_score, want);  // a median window of one sample
    // No samples, or lists of different lengths: empty series, no throw.
    (info.*c.sampled).scores = {10.f};
    ASSERT_EQ(c.module->GetFullModuleInfo(info, full), 0);
    EXPECT_TRUE((full.*c.full).ori_score.empty());
    SampledModuleInfo none;
    none.video_info.frame_count = 30;
    ASSERT_EQ(c.module->GetFullModuleInfo(none, full), 0);
    EXPECT_TRUE((full.*c.full).pps_score.empty());
  }
}

// A stack of N frames is one image of 3 x N channels; the image type holds
// at most CV_CN_MAX channels, so up to 170 stacked frames reach the
// classifier (none here: 702), and 171 are refused as an image that cannot
// be made (709).
TEST(ClassifierModules, HighlightStacksAsManyFramesAsOneImageHolds) {
  const int most = CV_CN_MAX / 3;
  for (const int stack : {129, most, most + 1}) {
    std::unique_ptr<ModuleBase> module = CreateModule(kHighlight);
    ASSERT_NE(module, nullptr);
    module->module_config_.highlight_stack_num = stack;
    module->module_config_.max_buffer_len = stack;
    std::vector<FrameItem> frames;
    for (int k = 0; k < stack; ++k) frames.push_back(FrameItem{k, cv::Mat(4, 6, CV_8UC3, cv::Scalar(k, 2 * k, 3))});
    cvflow::AutoEditorFrontendResult record;
    EXPECT_EQ(module->RunModule(3, frames, record), stack <= most ? 702 : 709) << stack;
  }
}

TEST(ClassifierModules, HighlightSeriesAreGatedByThePeopleSeries) {
  // Samples at frames 2, 4, 6 of an 8-frame 30 fps video. Without people a
  // negative highlight becomes 0 and the others are raised to at least 3;
  // with people everywhere only the negative one changes.
  struct Case {
    std::vector<float> people;
    std::vector<float> hl_pps;
  } cases[] = {
      {{}, {0, 0, 0, 1.5f, 3.f, 5.455f, 7.91f, 0}},
      {std::vector<float>(8, 10.f), {0, 0, 0, 0.5f, 1.f, 4.455f, 7.91f, 0}},
  };
  for (const Case& c : cases) {
    Highlight highlight;
    SampledModuleInfo info;
    info.video_info.frame_count = 8;
    info.video_info.fps = 30.f;
    for (SampledModuleItem* item : {&info.highlight, &info.doing, &info.hl_waste, &info.hl_waste_filter})
      item->frame_ids = {2, 4, 6};
    info.highlight.scores = {-4.34f, 1.f, 7.91f};
    info.doing.scores = {9.f, 2.f, 10.f};
    info.hl_waste.scores = {10.f, 0.f, 10.f};
    info.hl_waste_filter.scores = {0.f, 10.f, 10.f};
    FullModuleInfo full;
    full.pcd.pps_score = c.people;
    ASSERT_EQ(highlight.GetFullModuleInfo(info, full), 0);
    ASSERT_EQ(full.hl.pps_score.size(), 8u);
    for (size_t i = 0; i < 8; ++i) EXPECT_NEAR(full.hl.pps_score[i], c.hl_pps[i], 1e-5) << i;
    const std::vector<float> hl_ori = {0, 0, -4.34f, -1.67f, 1.f, 4.455f, 7.91f, 0};
    for (size_t i = 0; i < 8; ++i) EXPECT_NEAR(full.hl.ori_score[i], hl_ori[i], 1e-5) << i;
    const std::vector<float> doing = c.people.empty() ? std::vector<float>{0, 0, 9, 6, 3, 6.5f, 10, 0}
                                                      : std::vector<float>{0, 0, 9, 5.5f, 2, 6, 10, 0};
    EXPECT_EQ(full.doing.pps_score, doing);
    // The waste series are neither gated nor cut at the borders.
    EXPECT_EQ(full.hlwaste.pps_score, (std::vector<float>{10, 10, 10, 5, 0, 5, 10, 10}));
    EXPECT_EQ(full.hl_waste_filter.ori_score, (std::vector<float>{0, 0, 0, 5, 10, 10, 10, 10}));
  }
}

// ---- emotion on the trained expression network ----

// The merged detector's raw-head test model: fixed head tensors that put one
// face at the same place whatever the frame shows.
std::string CmRawHeadModel() { return testing_fakes::CameraTestModel("raw69"); }

TEST(ClassifierModules, EmotionClassifiesTheMergedDetectorsFaces) {
  const std::string network = veyra_models_test::ModelsFolder() + "/classifier_emotion.mnn";
  struct stat st {};
  ASSERT_EQ(stat(network.c_str(), &st), 0) << "no face networks: run scripts/install-deps";

  std::unique_ptr<ModuleBase> det_module = std::make_unique<MergedDetect>();
  auto* merged = dynamic_cast<MergedDetect*>(det_module.get());
  ASSERT_NE(merged, nullptr);
  ModelInfo info;
  info.items[0].model_path = CmRawHeadModel();
  info.items[0].engine = kAIEngineMNN;
  info.items[6].model_path = network;
  info.items[6].engine = kAIEngineMNN;
  std::vector<MNNParams*> params;
  ASSERT_EQ(det_module->InitModule(params, info), 0);

  std::unique_ptr<ModuleBase> module = CreateModule(kEmotion);
  auto* emotion = dynamic_cast<Emotion*>(module.get());
  ASSERT_NE(emotion, nullptr);
  const cv::Mat astronaut = CmPhoto("astronaut.png");
  cvflow::AutoEditorFrontendResult record;
  // Unpaired, it refuses whatever the frames.
  EXPECT_EQ(module->RunModule(1, {FrameItem{1, astronaut}}, record), 703);
  EXPECT_EQ(module->RunModule(1, {}, record), 703);
  ASSERT_EQ(module->InitModule(params, info), 0);
  EXPECT_EQ(emotion->SetMergedDet(merged), 0);

  // Where the detector puts its face on a frame of this size.
  cv::Mat frame(320, 320, CV_8UC3, cv::Scalar(90, 100, 110));
  ASSERT_EQ(det_module->RunModule(1, {FrameItem{1, frame}}, record), 0);
  ASSERT_EQ(merged->LastFaceResult().dets.size(), 1u);
  const cv::Rect2d box = merged->LastFaceResult().dets[0].bbox;
  const cv::Rect face(static_cast<int>(box.x), static_cast<int>(box.y),
                      static_cast<int>(box.x + box.width - static_cast<int>(box.x)),
                      static_cast<int>(box.y + box.height - static_cast<int>(box.y)));
  const bool usable = IsBoxAvailable(cv::Rect2d(face), frame.size(), 0.06f) &&
                      FilterBorder(cv::Rect2d(face), frame.size(), 0.05f);
  ASSERT_TRUE(usable) << "planted face " << box;

  // The astronaut's face in that box: the module answers what the network
  // says of that crop.
  cv::Mat scaled;
  cv::resize(astronaut(cv::Rect(174, 66, 96, 96)), scaled, face.size(), 0, 0, cv::INTER_AREA);
  scaled.copyTo(frame(face));
  ASSERT_EQ(det_module->RunModule(2, {FrameItem{2, frame}}, record), 0);
  ASSERT_EQ(merged->LastFaceResult().dets.size(), 1u);
  MNNMobilenetv2Classifier own(network, ClassificationConfig(vxa::kEmotion));
  std::vector<ClassificationResult> answer;
  ASSERT_EQ(own.Classify(frame(face), answer, 5), 0);
  ASSERT_FALSE(answer.empty());
  EXPECT_EQ(answer[0].label, "expressive");
  SampledModuleInfo sampled;
  FrontendInputInfo in;
  in.frame_id = 2;
  in.image = frame;
  ASSERT_EQ(module->RunModule(in, sampled), 0);
  EXPECT_EQ(sampled.emotion.frame_ids, (std::vector<int32_t>{2}));
  EXPECT_EQ(sampled.emotion.scores, (std::vector<float>{answer[0].label == "expressive" ? 10.f : 0.f}));

  // The same face box over a flat grey frame: again the network's answer.
  ASSERT_EQ(module->RunModule(3, {FrameItem{3, cv::Mat(320, 320, CV_8UC3, cv::Scalar(90, 100, 110))}}, record), 0);
  std::vector<ClassificationResult> flat;
  ASSERT_EQ(own.Classify(cv::Mat(320, 320, CV_8UC3, cv::Scalar(90, 100, 110))(face), flat, 5), 0);
  EXPECT_EQ(record.emotion.score, flat[0].label == "expressive" ? 10.f : 0.f);
  EXPECT_TRUE(record.emotion.valid);
  EXPECT_EQ(record.emotion.frame_id, 3);

  // A frame without usable faces is a valid 0.
  const cv::Mat large(1280, 1280, CV_8UC3, cv::Scalar(90, 100, 110));
  ASSERT_EQ(det_module->RunModule(4, {FrameItem{4, large}}, record), 0);
  emotion->box_ratio = 1.0f;  // no face fills the frame
  ASSERT_EQ(module->RunModule(4, {FrameItem{4, large}}, record), 0);
  EXPECT_EQ(record.emotion.score, 0.f);
  EXPECT_TRUE(record.emotion.valid);
  EXPECT_EQ(module->RunModule(5, {FrameItem{5, large}, FrameItem{6, large}}, record), 700);
  EXPECT_EQ(module->run_count, 3);
}

// Two faces on one frame: a later face still raises what an earlier one
// scored, and the time of every run is counted.
TEST(ClassifierModules, EmotionTakesTheBestOfAllUsableFaces) {
  const std::string network = veyra_models_test::ModelsFolder() + "/classifier_emotion.mnn";
  struct stat st {};
  ASSERT_EQ(stat(network.c_str(), &st), 0) << "no face networks: run scripts/install-deps";
  MergedDetect merged;
  ModelInfo info;
  info.items[0].model_path = testing_fakes::CameraTestModels() + "/merged_cases.mlmodelc";
  info.items[0].engine = kAIEngineCoreML;
  info.items[6].model_path = network;
  info.items[6].engine = kAIEngineMNN;
  std::vector<MNNParams*> params;
  ASSERT_EQ(merged.InitModule(params, info), 0);
  Emotion emotion;
  ASSERT_EQ(emotion.InitModule(params, info), 0);
  emotion.SetMergedDet(&merged);
  emotion.box_ratio = 0.f;
  emotion.border_ratio = 0.f;

  cv::Mat frame(480, 480, CV_8UC3, cv::Scalar::all(245));
  cvflow::AutoEditorFrontendResult record;
  ASSERT_EQ(merged.RunModule(1, {FrameItem{1, frame}}, record), 0);
  ASSERT_EQ(merged.LastFaceResult().dets.size(), 2u);
  std::vector<cv::Rect> faces;
  for (const auto& d : merged.LastFaceResult().dets) {
    const cv::Rect2d& b = d.bbox;
    faces.emplace_back(static_cast<int>(b.x), static_cast<int>(b.y), static_cast<int>(b.x + b.width - static_cast<int>(b.x)),
                       static_cast<int>(b.y + b.height - static_cast<int>(b.y)));
    ASSERT_EQ(faces.back() & cv::Rect(0, 0, 480, 480), faces.back()) << faces.back();
  }
  ASSERT_TRUE((faces[0] & faces[1]).empty());
  // The astronaut's face in the second box.
  const cv::Mat astronaut = CmPhoto("astronaut.png");
  cv::Mat scaled;
  cv::resize(astronaut(cv::Rect(174, 66, 96, 96)), scaled, faces[1].size(), 0, 0, cv::INTER_AREA);
  scaled.copyTo(frame(faces[1]));
  MNNMobilenetv2Classifier own(network, ClassificationConfig(vxa::kEmotion));
  std::vector<ClassificationResult> first;
  std::vector<ClassificationResult> second;
  ASSERT_EQ(own.Classify(frame(faces[1]), second, 5), 0);
  ASSERT_FALSE(second.empty());
  // The cat the network calls neutral in the first box.
  cv::resize(CmPhoto("chelsea.png"), scaled, faces[0].size(), 0, 0, cv::INTER_AREA);
  scaled.copyTo(frame(faces[0]));
  ASSERT_EQ(own.Classify(frame(faces[0]), first, 5), 0);
  ASSERT_FALSE(first.empty());
  ASSERT_NE(first[0].label, second[0].label) << "the two crops must be told apart";
  ASSERT_EQ(merged.RunModule(2, {FrameItem{2, frame}}, record), 0);
  ASSERT_EQ(merged.LastFaceResult().dets.size(), 2u);
  struct Case {
    float first_weight;
    float second_weight;
    float score;
  };
  for (const Case& c : std::vector<Case>{{0.f, 10.f, 10.f}, {10.f, 0.f, 10.f}, {2.f, 7.f, 7.f}, {7.f, 2.f, 7.f}}) {
    emotion.class_weights = {{first[0].label, c.first_weight}, {second[0].label, c.second_weight}};
    const double before = emotion.run_ms;
    ASSERT_EQ(emotion.RunModule(2, {FrameItem{2, frame}}, record), 0);
    EXPECT_EQ(record.emotion.score, c.score) << c.first_weight << " " << c.second_weight;
    EXPECT_GT(emotion.run_ms, before);
  }
  EXPECT_EQ(emotion.run_count, 4);
}

// The combined module that the front end makes for "merge_det": its detector
// finds the face and its emotion module answers what the network says of it.
TEST(ClassifierModules, MergeDetAndEmotionReportsTheDetectorsFaceWithTheNetworksAnswer) {
  const std::string network = veyra_models_test::ModelsFolder() + "/classifier_emotion.mnn";
  struct stat st {};
  ASSERT_EQ(stat(network.c_str(), &st), 0) << "no face networks: run scripts/install-deps";
  std::unique_ptr<ModuleBase> module = CreateModule(kMergeDet);
  auto* combined = dynamic_cast<MergeDetAndEmotion*>(module.get());
  ASSERT_NE(combined, nullptr);
  const cv::Mat flat(320, 320, CV_8UC3, cv::Scalar(90, 100, 110));
  cvflow::AutoEditorFrontendResult record;
  EXPECT_EQ(module->RunModule(1, {FrameItem{1, flat}}, record), 702);

  // A detector that cannot load leaves the module without sub-modules.
  ModelInfo broken;
  broken.items[0].model_path = testing::TempDir() + "no_such_detector.mnn";
  broken.items[0].engine = kAIEngineMNN;
  broken.items[6].model_path = network;
  broken.items[6].engine = kAIEngineMNN;
  std::vector<MNNParams*> params;
  EXPECT_NE(module->InitModule(params, broken), 0);
  EXPECT_EQ(combined->Detector(), nullptr);
  EXPECT_EQ(combined->EmotionModule(), nullptr);
  EXPECT_EQ(module->RunModule(1, {FrameItem{1, flat}}, record), 702);

  // Without the emotion network both sub-modules are still made, and the
  // emotion module's code is the answer.
  ModelInfo info = broken;
  info.items[0].model_path = CmRawHeadModel();
  info.items[6].model_path = testing::TempDir() + "no_such_emotion.mnn";
  params.clear();
  EXPECT_NE(module->InitModule(params, info), 0);
  EXPECT_NE(combined->Detector(), nullptr);
  EXPECT_NE(combined->EmotionModule(), nullptr);

  info.items[6].model_path = network;
  params.clear();
  ASSERT_EQ(module->InitModule(params, info), 0);
  ASSERT_NE(combined->Detector(), nullptr);
  ASSERT_EQ(module->RunModule(1, {FrameItem{1, flat}}, record), 0);
  ASSERT_EQ(combined->Detector()->LastFaceResult().dets.size(), 1u);
  const cv::Rect2d box = combined->Detector()->LastFaceResult().dets[0].bbox;
  const cv::Rect face(static_cast<int>(box.x), static_cast<int>(box.y),
                      static_cast<int>(box.x + box.width - static_cast<int>(box.x)),
                      static_cast<int>(box.y + box.height - static_cast<int>(box.y)));

  // The astronaut's face where the detector reports it, in one call.
  cv::Mat frame = flat.clone();
  cv::Mat scaled;
  cv::resize(CmPhoto("astronaut.png")(cv::Rect(174, 66, 96, 96)), scaled, face.size(), 0, 0, cv::INTER_AREA);
  scaled.copyTo(frame(face));
  cvflow::AutoEditorFrontendResult fresh;
  ASSERT_EQ(module->RunModule(2, {FrameItem{2, frame}}, fresh), 0);
  ASSERT_EQ(combined->Detector()->LastFaceResult().dets.size(), 1u);
  EXPECT_EQ(combined->Detector()->LastFaceResult().dets[0].bbox, box);
  MNNMobilenetv2Classifier own(network, ClassificationConfig(vxa::kEmotion));
  std::vector<ClassificationResult> answer;
  ASSERT_EQ(own.Classify(frame(face), answer, 5), 0);
  ASSERT_FALSE(answer.empty());
  ASSERT_EQ(fresh.face.dets.size(), 1u);  // the record carries the detector's face too
  EXPECT_EQ(fresh.face.dets[0].bbox, box);
  EXPECT_TRUE(fresh.emotion.valid);
  EXPECT_EQ(fresh.emotion.frame_id, 2);
  EXPECT_EQ(fresh.emotion.score, answer[0].label == "expressive" ? 10.f : 0.f);
  // The detector's failure stops the emotion module: two frames are refused.
  cvflow::AutoEditorFrontendResult twice;
  EXPECT_EQ(module->RunModule(3, {FrameItem{3, frame}, FrameItem{4, frame}}, twice), 700);
  EXPECT_FALSE(twice.emotion.valid);
}

TEST(ClassifierModules, EmotionStaticScoreOfClassifiedFaces) {
  const cv::Size size(200, 200);
  auto Face = [](cv::Rect r, const char* label) {
    Emotion::FaceItem f;
    f.rect = r;
    f.results.push_back(ClassificationResult{0.9f, label, true});
    return f;
  };
  struct Case {
    std::vector<Emotion::FaceItem> faces;
    float score;
  } cases[] = {
      {{}, 0.f},
      {{Face({50, 50, 40, 40}, "other")}, 0.f},
      {{Face({50, 50, 40, 40}, "expressive")}, 1.f},
      {{Face({50, 50, 40, 40}, "neutral"), Face({100, 100, 40, 40}, "expressive")}, 1.f},
      {{Face({5, 50, 40, 40}, "expressive")}, 0.f},   // at the border
      {{Face({50, 50, 10, 10}, "expressive")}, 0.f},  // too small
      {{Face({50, 50, 40, 40}, "unknown")}, 0.f},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    EXPECT_EQ(Emotion::GetScore(size, cases[i].faces), cases[i].score) << i;
}

}  // namespace
}  // namespace dynamic_ae
}  // namespace vxa

namespace vxa {
namespace dynamic_ae {
namespace {

// ---- video scene ----

// The tile of a crop built with OpenCV's own border and resize calls: the
// crop centred between black bars, `bar` rows (or columns when `columns`)
// on each side, scaled to 256 x 256, RGB floats in 0 .. 1.
cv::Mat CmReferenceTile(const cv::Mat& bgr, cv::Rect crop, int bar, bool columns) {
  cv::Mat padded, scaled, rgb, out;
  if (columns) {
    cv::copyMakeBorder(bgr(crop), padded, 0, 0, bar, bar, cv::BORDER_CONSTANT, cv::Scalar::all(0));
  } else {
    cv::copyMakeBorder(bgr(crop), padded, bar, bar, 0, 0, cv::BORDER_CONSTANT, cv::Scalar::all(0));
  }
  EXPECT_EQ(padded.rows, padded.cols);
  cv::resize(padded, scaled, cv::Size(256, 256), 0, 0, cv::INTER_LINEAR);
  cv::cvtColor(scaled, rgb, cv::COLOR_BGR2RGB);
  rgb.convertTo(out, CV_32F, 1.0 / 255.0);
  return out;
}

// A tile stored as R, G, B planes back to interleaved pixels.
cv::Mat CmFromPlanes(const cv::Mat& tile) {
  std::vector<cv::Mat> planes;
  const size_t plane = 256 * 256;
  for (int k = 0; k < 3; ++k)
    planes.emplace_back(256, 256, CV_32F, const_cast<float*>(tile.ptr<float>()) + k * plane);
  cv::Mat out;
  cv::merge(planes, out);
  return out;
}

TEST(SceneModule, FramesAreTiledAsWideOrTallCropsInBlackSquares) {
  const cv::Mat photo = CmPhoto("astronaut.png");
  struct Case {
    cv::Size size;
    std::vector<cv::Rect> crops;
    int bar;
    bool columns;
  } cases[] = {
      {{480, 270}, {{0, 0, 320, 270}, {160, 0, 320, 270}}, 25, false},  // 16:9: two thirds each side
      {{270, 480}, {{0, 0, 270, 320}, {0, 160, 270, 320}}, 25, true},   // portrait
      {{360, 270}, {{0, 0, 360, 270}}, 45, false},                      // 4:3: whole frame
      {{300, 200}, {{0, 0, 300, 200}}, 50, false},                      // exactly 3:2: whole frame
  };
  for (const Case& c : cases) {
    cv::Mat frame;
    cv::resize(photo, frame, c.size, 0, 0, cv::INTER_AREA);
    for (const bool planar : {true, false}) {
      std::vector<cv::Mat> tiles;
      ASSERT_EQ(PreProccessSplit256(frame, tiles, planar), 0);
      ASSERT_EQ(tiles.size(), c.crops.size()) << c.size;
      for (size_t t = 0; t < tiles.size(); ++t) {
        ASSERT_EQ(tiles[t].size(), cv::Size(256, 256));
        ASSERT_EQ(tiles[t].type(), CV_32FC3);
        const cv::Mat got = planar ? CmFromPlanes(tiles[t]) : tiles[t];
        const cv::Mat want = CmReferenceTile(frame, c.crops[t], c.bar, c.columns);
        EXPECT_LE(cv::norm(got, want, cv::NORM_INF), 1e-6) << c.size << " tile " << t << " planar " << planar;
      }
    }
    class Scene scene;
    std::vector<cv::Mat> crops;
    ASSERT_EQ(scene.Preprocess(crops, frame), 0);
    ASSERT_EQ(crops.size(), c.crops.size());
    for (size_t t = 0; t < crops.size(); ++t) {
      EXPECT_EQ(crops[t].size(), c.crops[t].size());
      EXPECT_EQ(crops[t].data, frame(c.crops[t]).data);  // views of the frame
    }
  }
  std::vector<cv::Mat> none;
  class Scene scene;
  EXPECT_EQ(scene.Preprocess(none, cv::Mat()), 2);
  EXPECT_EQ(PreProccessSplit256(cv::Mat(), none, true), 2);
  EXPECT_EQ(PreProccessSplit256(cv::Mat(64, 64, CV_8UC1, cv::Scalar(3)), none, true), 2);
  EXPECT_TRUE(none.empty());
}

// The frame's vector holds, per class, the higher of the two tiles' scores
// as the oracle computes them from the generated scene model.
TEST(SceneModule, ScoresAreTheBestOfBothTilesPerClass) {
  std::unique_ptr<ModuleBase> module = CreateModule(kScene);
  ASSERT_NE(module, nullptr);
  const cv::Mat wide = CmPhoto("chelsea.png");  // 451 x 300: two tiles
  const cv::Mat square = CmPhoto("coffee.png");  // 600 x 400: one tile
  cvflow::AutoEditorFrontendResult record;
  EXPECT_EQ(module->RunModule(0, {FrameItem{0, wide}}, record), 702);
  std::vector<MNNParams*> params;
  ASSERT_EQ(module->InitModule(params, CmModelSet(10, 53)), 0);
  EXPECT_EQ(params.size(), 1u);

  SampledModuleInfo sampled;
  for (const cv::Mat* photo : {&wide, &square}) {
    FrontendInputInfo in;
    in.frame_id = static_cast<int32_t>(sampled.video_scene.frame_ids.size() * 5 + 5);
    in.image = *photo;
    ASSERT_EQ(module->RunModule(in, sampled), 0);
  }
  std::vector<cv::Mat> wide_tiles, square_tiles;
  ASSERT_EQ(PreProccessSplit256(wide, wide_tiles, true), 0);
  ASSERT_EQ(PreProccessSplit256(square, square_tiles, true), 0);
  ASSERT_EQ(wide_tiles.size(), 2u);
  ASSERT_EQ(square_tiles.size(), 1u);

  vxa_test::ScratchDir dir("cm-scene");
  nlohmann::json calls = nlohmann::json::array();
  int k = 0;
  for (const cv::Mat& tile : {wide_tiles[0], wide_tiles[1], square_tiles[0]}) {
    const std::string name = "tile" + std::to_string(k++) + ".f32";
    CmWriteMat(dir.file(name), tile);
    calls.push_back({{"file", name}, {"rows", 256}, {"cols", 256}, {"channels", 3}, {"float", true}, {"top_k", 21}});
  }
  const ClassificationConfig config(vxa::kSceneTags);
  const nlohmann::json want = CmOracle(
      dir, {{"mode", "tasks"},
            {"engines", {"mnn"}},
            {"models", CmModelDir()},
            {"tasks", {{{"task", 53}, {"classes", config.GetClasses()}, {"threshold", 0.0}, {"calls", calls}}}}});
  ASSERT_FALSE(want.is_discarded()) << "the oracle failed";
  const nlohmann::json& r = want["53"]["mnn"];
  ASSERT_EQ(sampled.video_scene.scores.size(), 2u);
  ASSERT_EQ(sampled.video_scene.scores[0].size(), 21u);
  ASSERT_EQ(sampled.video_scene.scores[1].size(), 21u);
  int second_wins = 0;
  for (size_t j = 0; j < 21; ++j) {
    // Class order is kept.
    EXPECT_EQ(r[0]["labels"][j].get<std::string>(), config.GetClasses()[j]);
    const float a = r[0]["scores"][j], b = r[1]["scores"][j], c = r[2]["scores"][j];
    EXPECT_NEAR(sampled.video_scene.scores[0][j], std::max(a, b), 2e-4) << j;
    EXPECT_NEAR(sampled.video_scene.scores[1][j], c, 2e-4) << j;
    if (b > a + 1e-3f) ++second_wins;
  }
  EXPECT_GT(second_wins, 0);  // the second tile matters
  EXPECT_EQ(sampled.video_scene.frame_ids, (std::vector<int32_t>{5, 10}));
  EXPECT_EQ(module->run_count, 2);

  EXPECT_EQ(module->RunModule(3, {}, record), 700);
  EXPECT_EQ(module->RunModule(3, {FrameItem{3, cv::Mat()}}, record), 700);
  EXPECT_FALSE(record.video_scene.valid);

  sampled.video_info.frame_count = 20;
  FullModuleInfo full;
  ASSERT_EQ(module->GetFullModuleInfo(sampled, full), 0);
  EXPECT_EQ(full.video_scene.frame_ids, sampled.video_scene.frame_ids);
  EXPECT_EQ(full.video_scene.scores, sampled.video_scene.scores);

  // The engine value 4 takes interleaved pixels; it has no classifier here.
  class Scene interleaved;
  ModelInfo four = CmModelSet(10, 53);
  four.items[10].engine = static_cast<AIEngineType>(4);
  EXPECT_EQ(interleaved.InitModule(params, four), 140);
  EXPECT_FALSE(interleaved.change_layout());
  EXPECT_EQ(params.size(), 1u);
}

TEST(SceneModule, PostProcessKeepsTheEarlierTileOnTies) {
  auto R = [](float score, const char* label) { return ClassificationResult{score, label, false}; };
  class Scene scene;
  std::vector<ClassificationResult> out{R(9.f, "kept")};
  ASSERT_EQ(scene.PostProcess(out, {{R(0.4f, "a0"), R(0.2f, "a1")}, {R(0.4f, "b0"), R(0.7f, "b1")}}), 0);
  ASSERT_EQ(out.size(), 3u);  // appended to
  EXPECT_EQ(out[1].label, "a0");
  EXPECT_EQ(out[2].label, "b1");
  EXPECT_EQ(Scene::GetScore(out), (std::vector<float>{9.f, 0.4f, 0.7f}));
  EXPECT_EQ(scene.PostProcess(out, {}), 704);
  // A tile with fewer results than the first is refused, not read past.
  EXPECT_EQ(scene.PostProcess(out, {{R(0.4f, "a0"), R(0.2f, "a1")}, {R(0.5f, "b0")}}), 708);
  EXPECT_EQ(out.size(), 3u);
  EXPECT_TRUE(Scene::GetScore({}).empty());
}

// ---- panorama de-waste ----

TEST(PanoDewasteModule, StretchedFramesScoredAsTheClassifierAnswers) {
  std::unique_ptr<ModuleBase> module = CreateModule(kPanoDewaste);
  ASSERT_NE(module, nullptr);
  std::vector<MNNParams*> params;
  ASSERT_EQ(module->InitModule(params, CmModelSet(15, 55)), 0);

  // The classifier input against Pillow's own bilinear resize of the RGB
  // frame (a 640 x 360 frame stretched, not letterboxed). The generated
  // model finds the photographs waste and their red-tinted copy usable.
  cv::Mat stretched, tinted;
  cv::resize(CmPhoto("astronaut.png"), stretched, cv::Size(640, 360), 0, 0, cv::INTER_AREA);
  const cv::Mat coffee = CmPhoto("coffee.png");
  cv::addWeighted(coffee, 0.4, cv::Mat(coffee.size(), CV_8UC3, cv::Scalar(0, 0, 255)), 0.6, 0.0, tinted);
  const cv::Mat photos[] = {stretched, CmPhoto("rocket.jpg"), tinted};
  constexpr size_t kPhotos = sizeof(photos) / sizeof(photos[0]);
  vxa_test::ScratchDir dir("cm-pano");
  nlohmann::json calls = nlohmann::json::array();
  std::vector<cv::Mat> inputs;
  for (size_t i = 0; i < kPhotos; ++i) {
    const cv::Mat& photo = photos[i];
    ASSERT_FALSE(photo.empty());
    cv::Mat rgb;
    cv::cvtColor(photo, rgb, cv::COLOR_BGR2RGB);
    CmWriteMat(dir.file("in.u8"), rgb);
    const nlohmann::json pil = CmOracle(dir, {{"mode", "image"}, {"op", "pil"}, {"rows", rgb.rows},
                                              {"cols", rgb.cols}, {"channels", 3}, {"width", 224}, {"height", 224}});
    ASSERT_FALSE(pil.is_discarded()) << "the oracle failed";
    cv::Mat want(224, 224, CV_32FC3);
    std::ifstream f(dir.file("out.f32"), std::ios::binary);
    f.read(reinterpret_cast<char*>(want.data), static_cast<std::streamsize>(want.total() * want.elemSize()));
    want /= 255.0;
    const cv::Mat interleaved = PreProess(photo, false);
    ASSERT_EQ(interleaved.type(), CV_32FC3);
    EXPECT_LE(cv::norm(interleaved, want, cv::NORM_INF), 1e-6) << i;
    // The planar form holds the same values plane by plane.
    const cv::Mat planar = PreProess(photo, true);
    std::vector<cv::Mat> planes;
    cv::split(want, planes);
    for (int k = 0; k < 3; ++k) {
      const cv::Mat plane(224, 224, CV_32F, const_cast<float*>(planar.ptr<float>()) + k * 224 * 224);
      EXPECT_LE(cv::norm(plane, planes[static_cast<size_t>(k)], cv::NORM_INF), 1e-6) << i;
    }
    const std::string name = "p" + std::to_string(i) + ".f32";
    cv::Mat oracle_input(224, 224, CV_32FC3);
    cv::Mat flat(1, 224 * 224 * 3, CV_32F, oracle_input.data);
    for (int k = 0; k < 3; ++k) planes[static_cast<size_t>(k)].reshape(1, 1).copyTo(flat.colRange(k * 50176, (k + 1) * 50176));
    CmWriteMat(dir.file(name), oracle_input);
    calls.push_back({{"file", name}, {"rows", 224}, {"cols", 224}, {"channels", 3}, {"float", true}, {"top_k", 5}});
  }
  const ClassificationConfig config(vxa::kPanoDewaste);
  const nlohmann::json want = CmOracle(
      dir, {{"mode", "tasks"},
            {"engines", {"mnn"}},
            {"models", CmModelDir()},
            {"tasks", {{{"task", 55}, {"classes", config.GetClasses()}, {"threshold", 0.0}, {"calls", calls}}}}});
  ASSERT_FALSE(want.is_discarded()) << "the oracle failed";
  std::set<float> seen;
  for (size_t i = 0; i < kPhotos; ++i) {
    cvflow::AutoEditorFrontendResult record;
    ASSERT_EQ(module->RunModule(static_cast<int>(i), {FrameItem{static_cast<int>(i), photos[i]}}, record), 0);
    const nlohmann::json& r = want["55"]["mnn"][i];
    const float first = r["scores"][0], second = r["scores"][1];
    EXPECT_TRUE(record.pano_dewaste.valid);
    EXPECT_EQ(record.pano_dewaste.frame_id, static_cast<int>(i));
    EXPECT_EQ(record.pano_dewaste.score, first < second ? 0.f : 10.f) << i << " " << first << " " << second;
    seen.insert(record.pano_dewaste.score);
  }
  EXPECT_EQ(seen.size(), 2u) << "the photographs should fall on both sides";

  cvflow::AutoEditorFrontendResult record;
  EXPECT_EQ(module->RunModule(1, {FrameItem{1, photos[0]}, FrameItem{2, photos[0]}}, record), 700);
  EXPECT_EQ(module->RunModule(1, {FrameItem{1, cv::Mat()}}, record), 2);
  EXPECT_FALSE(record.pano_dewaste.valid);
  FrontendInputInfo in;
  in.image = photos[0];
  SampledModuleInfo sampled;
  EXPECT_EQ(module->RunModule(in), 708);
  EXPECT_EQ(module->RunModule(in, sampled), 708);
  EXPECT_TRUE(sampled.pano_dewaste.scores.empty());
}

// Only 8-bit three-channel pictures are taken; others give no input rather
// than a colour conversion that throws.
TEST(PanoDewasteModule, PicturesOfAnotherKindGiveNoInput) {
  for (const cv::Mat& picture : {cv::Mat(), cv::Mat(64, 48, CV_8UC1, cv::Scalar(7)), cv::Mat(64, 48, CV_8UC4, cv::Scalar::all(7)),
                                 cv::Mat(64, 48, CV_32FC3, cv::Scalar::all(0.5))}) {
    for (bool planar : {false, true}) EXPECT_TRUE(PreProess(picture, planar).empty()) << picture.type() << " " << planar;
  }
}

TEST(PanoDewasteModule, ScoreRuleAndSeries) {
  auto R = [](float a, float b) {
    return std::vector<ClassificationResult>{{a, "first", false}, {b, "second", false}};
  };
  EXPECT_EQ(GetPanoDewasteScore(R(0.5f, 0.5f)), 10.f);
  EXPECT_EQ(GetPanoDewasteScore(R(0.49f, 0.51f)), 0.f);
  EXPECT_EQ(GetPanoDewasteScore(R(std::nanf(""), 0.51f)), 10.f);
  EXPECT_EQ(GetPanoDewasteScore({{0.9f, "only", false}}), 0.f);

  PanoDewaste pano;
  SampledModuleInfo info;
  info.pano_dewaste.frame_ids = {0, 3, 6, 9};
  info.pano_dewaste.scores = {10, 0, 10, 10};
  info.video_info.frame_count = 12;
  FullModuleInfo full;
  ASSERT_EQ(pano.GetFullModuleInfo(info, full), 0);
  const float t = 10.f / 3.f;
  const std::vector<float> ori = {10, 2 * t, t, 0, t, 2 * t, 10, 10, 10, 10, 10, 10};
  const std::vector<float> pps = {0, 0, 0, 0, 0, 0, 0, t, 2 * t, 10, 10, 10};
  ASSERT_EQ(full.pano_dewaste.ori_score.size(), 12u);
  ASSERT_EQ(full.pano_dewaste.pps_score.size(), 12u);
  for (size_t i = 0; i < 12; ++i) {
    EXPECT_NEAR(full.pano_dewaste.ori_score[i], ori[i], 1e-5) << i;
    EXPECT_NEAR(full.pano_dewaste.pps_score[i], pps[i], 1e-5) << i;
  }
  SampledModuleInfo none;
  none.video_info.frame_count = 12;
  ASSERT_EQ(pano.GetFullModuleInfo(none, full), 0);
  EXPECT_TRUE(full.pano_dewaste.ori_score.empty());
  EXPECT_TRUE(full.pano_dewaste.pps_score.empty());
}

}  // namespace
}  // namespace dynamic_ae
}  // namespace vxa

namespace vxa {
namespace dynamic_ae {
namespace {

// ---- scenery ----

ObjectDetection CmDet(std::vector<float> scores, cv::Rect2d box) {
  ObjectDetection d;
  d.class_scores = std::move(scores);
  d.box = box;
  d.label = "raw";
  return d;
}

std::vector<float> CmOneHot(size_t c, float s, float rest = 0.01f) {
  std::vector<float> v(14, rest);
  v[c] = s;
  return v;
}

TEST(SceneryModule, DetectionsAreKeptByTheirBestClassAndItsScore) {
  SceneryDetector det;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<float> scores;
    const char* label;  // nullptr: dropped
  } cases[] = {
      {"building is dropped", CmOneHot(0, 0.9f), nullptr},
      {"modern is dropped", CmOneHot(5, 0.9f), nullptr},
      {"fountain at 0.47", CmOneHot(8, 0.47f), "fountain"},
      {"amusement at 0.47", CmOneHot(13, 0.47f), nullptr},
      {"amusement at 0.5", CmOneHot(13, 0.5f), "amusement"},
      {"lighthouse at 0.45", CmOneHot(2, 0.45f), "lighthouse"},
      {"lighthouse under 0.45", CmOneHot(2, 0.449f), nullptr},
      {"a tie takes the lower index", [] {
         std::vector<float> v = CmOneHot(9, 0.6f);
         v[12] = 0.6f;
         return v;
       }(), "fireworks"},
      {"NaN", CmOneHot(3, nan), nullptr},
      {"no class scores", {}, nullptr},
  };
  for (const Case& c : cases) {
    const std::vector<ObjectDetection> out = det.SelectDetections({CmDet(c.scores, {10, 10, 50, 50})});
    if (c.label == nullptr) {
      EXPECT_TRUE(out.empty()) << c.name;
    } else {
      ASSERT_EQ(out.size(), 1u) << c.name;
      EXPECT_EQ(out[0].label, c.label) << c.name;
      EXPECT_FLOAT_EQ(out[0].score, *std::max_element(c.scores.begin(), c.scores.end())) << c.name;
      EXPECT_EQ(out[0].box, cv::Rect2d(10, 10, 50, 50));
    }
  }
  // Overlaps of IoU 0.5 or more keep the more confident one (IoU by OpenCV's
  // rectangle operators).
  const cv::Rect2d a(0, 0, 100, 100), b(0, 20, 100, 100), far(300, 300, 40, 40);
  const double iou = (a & b).area() / (a.area() + b.area() - (a & b).area());
  ASSERT_GE(iou, 0.5);
  const std::vector<ObjectDetection> out = det.SelectDetections(
      {CmDet(CmOneHot(7, 0.6f), a), CmDet(CmOneHot(6, 0.8f), b), CmDet(CmOneHot(11, 0.5f), far)});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].label, "landmark");
  EXPECT_EQ(out[1].label, "ice");
}

TEST(SceneryModule, DetectorSeriesAndKeptRecords) {
  SceneryDetector det;
  SampledModuleInfo info;
  info.video_info.frame_count = 8;
  info.scenery_det.frame_ids = {2, 4, 6};
  info.scenery_det.scores = {0.f, 3.f, 0.f};
  DetResult one;
  one.confs = {0.7f};
  one.bbox = {cv::Rect2d(1, 2, 3, 4)};
  one.names = {"fountain"};
  info.scenery_det.res = {one, one, one};
  FullModuleInfo full;
  ASSERT_EQ(det.GetFullModuleInfo(info, full), 0);
  // The median over 3 (zero padded) of [0, 3, 0] is [0, 0, 0]; the raw
  // series keeps the peak.
  EXPECT_EQ(full.scenery_det.ori_score, (std::vector<float>{0, 0, 0, 1.5f, 3, 1.5f, 0, 0}));
  EXPECT_EQ(full.scenery_det.pps_score, std::vector<float>(8, 0.f));
  EXPECT_EQ(full.scenery_det.frame_ids, (std::vector<int32_t>{4}));
  ASSERT_EQ(full.scenery_det.det_res.size(), 1u);
  EXPECT_EQ(full.scenery_det.det_res[0].names, one.names);

  // A scored frame whose record is empty is dropped afterwards.
  info.scenery_det.scores = {5.f, 3.f, 4.f};
  info.scenery_det.res = {one, DetResult(), one};
  ASSERT_EQ(det.GetFullModuleInfo(info, full), 0);
  EXPECT_EQ(full.scenery_det.frame_ids, (std::vector<int32_t>{2, 6}));
  // [5, 3, 4] has the medians [3, 4, 3].
  EXPECT_EQ(full.scenery_det.pps_score, (std::vector<float>{0, 0, 3, 3.5f, 4, 3.5f, 3, 0}));

  std::vector<int> ids = {1, 2, 3};
  std::vector<DetResult> dets = {one, DetResult(), one};
  FilterItemWithScore({std::numeric_limits<float>::quiet_NaN(), 0.5f, -1.f}, ids, dets);
  EXPECT_EQ(ids, (std::vector<int>{2}));
  EXPECT_EQ(dets.size(), 1u);
}

TEST(SceneryModule, SceneryKeepsTheRelicSeriesOutdoors) {
  Scenery scenery;
  SampledModuleInfo info;
  info.video_info.frame_count = 3;
  info.relic.frame_ids = {0, 2};
  FullModuleInfo full;
  full.relic.ori_score = {4, 6, 8};
  full.places.pps_score = {5, 5.1f, 10};
  ASSERT_EQ(scenery.GetFullModuleInfo(info, full), 0);
  EXPECT_EQ(full.scenery.ori_score, (std::vector<float>{4, 6, 8}));
  EXPECT_EQ(full.scenery.pps_score, (std::vector<float>{0, 6, 8}));
  // Outside the relic samples the series is cut.
  info.relic.frame_ids = {1, 1};
  ASSERT_EQ(scenery.GetFullModuleInfo(info, full), 0);
  EXPECT_EQ(full.scenery.pps_score, (std::vector<float>{0, 6, 0}));
  EXPECT_EQ(full.scenery.ori_score, (std::vector<float>{4, 6, 8}));
  full.places.pps_score = {5, 5, 5, 5};
  EXPECT_EQ(scenery.GetFullModuleInfo(info, full), 700);
  EXPECT_EQ(full.scenery.pps_score, (std::vector<float>{0, 6, 0}));
}

// The detector's raw-head test model of the scenery layout (generated, not
// trained): 64 distance bins and 14 class logits per anchor on three levels.
std::string CmSceneryModel() { return testing_fakes::CameraTestModel("raw78"); }

TEST(SceneryModule, RunsTheDetectorOnAFrame) {
  std::unique_ptr<ModuleBase> module = CreateModule(kSceneryDet);
  ASSERT_NE(module, nullptr);
  const cv::Mat frame = CmPhoto("rocket.jpg");
  cvflow::AutoEditorFrontendResult record;
  EXPECT_EQ(module->RunModule(1, {FrameItem{1, frame}}, record), 702);
  ModelInfo info;
  info.items[1].model_path = CmSceneryModel();
  info.items[1].engine = kAIEngineMNN;
  std::vector<MNNParams*> params;
  ASSERT_EQ(module->InitModule(params, info), 0);
  EXPECT_EQ(params.size(), 1u);
  SampledModuleInfo sampled;
  FrontendInputInfo in;
  in.frame_id = 4;
  in.image = frame;
  ASSERT_EQ(module->RunModule(in, sampled), 0);
  EXPECT_EQ(sampled.scenery_det.frame_ids, (std::vector<int32_t>{4}));
  ASSERT_EQ(sampled.scenery_det.res.size(), 1u);
  // The model's planted anchors: a "building" at logit 2.5 (dropped), a
  // "lighthouse" at 0 (0.5, kept) and an "amusement" at 1 (kept, the best).
  ASSERT_EQ(sampled.scenery_det.res[0].names, (std::vector<std::string>{"amusement"}));
  EXPECT_NEAR(sampled.scenery_det.res[0].confs[0], 1.0 / (1.0 + std::exp(-1.0)), 1e-4);
  EXPECT_GT(sampled.scenery_det.scores[0], 0.f);
  EXPECT_EQ(module->run_count, 1);
  EXPECT_EQ(module->RunModule(2, {FrameItem{2, frame}, FrameItem{3, frame}}, record), 700);
  EXPECT_FALSE(record.scenery_det.valid);
}

}  // namespace
}  // namespace dynamic_ae
}  // namespace vxa

namespace vxa {
namespace dynamic_ae {
namespace {

// ---- the registry's module sets ----

TEST(ModuleSets, FrontendSetBindsEmotionToItsMergedDetection) {
  NamedModules modules;
  modules.emplace_back("stale", std::make_shared<Gaussian>());
  RegisterFrontend(modules);
  const std::vector<std::pair<std::string, std::type_index>> want = {
      {"highlight", typeid(Highlight)}, {"relic", typeid(Relic)},   {"occlusion", typeid(Occlusion)},
      {"pov", typeid(Pov)},             {"places", typeid(Places)}, {"scene", typeid(class Scene)},
      {"motion", typeid(Motion)},       {"shake", typeid(Shake)},   {"scenery_det", typeid(SceneryDetector)},
      {"merge_det", typeid(MergedDetect)}, {"emotion", typeid(Emotion)}};
  ASSERT_EQ(modules.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(modules[i].first, want[i].first) << i;
    const ModuleBase& made = *modules[i].second;
    EXPECT_EQ(std::type_index(typeid(made)), want[i].second) << i;
    EXPECT_EQ(modules[i].second.use_count(), 1) << i;  // the list holds the only reference
  }
  // Bound, the emotion module gets past the pairing check and stops at its
  // missing classifier; an unbound one stops at the pairing.
  const cv::Mat frame(64, 64, CV_8UC3, cv::Scalar(1, 2, 3));
  cvflow::AutoEditorFrontendResult record;
  EXPECT_EQ(modules[10].second->RunModule(0, {FrameItem{0, frame}}, record), 702);
  EXPECT_EQ(CreateModule(kEmotion)->RunModule(0, {FrameItem{0, frame}}, record), 703);
}

TEST(ModuleSets, BackendSetInSeriesOrder) {
  std::vector<std::shared_ptr<ModuleBase>> modules{std::make_shared<Gaussian>()};
  RegisterBackend(modules);
  const std::vector<std::type_index> want = {
      typeid(Relic),       typeid(Occlusion), typeid(Pov),       typeid(Places),        typeid(class Scene),
      typeid(Motion),      typeid(DedupFeat), typeid(MergedDetect), typeid(SceneryDetector), typeid(Emotion),
      typeid(Highlight),   typeid(Gaussian),  typeid(Scenery),   typeid(PanoDewaste),   typeid(SscdExtractor),
      typeid(FigureCut),   typeid(Shake)};
  ASSERT_EQ(modules.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    const ModuleBase& made = *modules[i];
    EXPECT_EQ(std::type_index(typeid(made)), want[i]) << i;
  }
  // Here emotion is not bound.
  cvflow::AutoEditorFrontendResult record;
  EXPECT_EQ(modules[9]->RunModule(0, {FrameItem{0, cv::Mat(8, 8, CV_8UC3)}}, record), 703);
}

}  // namespace
}  // namespace dynamic_ae
}  // namespace vxa
