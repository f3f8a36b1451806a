#include "application/dynamic_ae/frontend/dispatcher.h"

#include <gtest/gtest.h>

#include "llog/log_capture.h"
#include "util/vxa_log.h"

#include <algorithm>
#include <set>
#include <thread>

#include "application/dynamic_ae/test/fake_modules.h"

namespace vxa {
namespace dynamic_ae {
namespace {

using testing_fakes::FakeBehaviour;
using testing_fakes::FinishesWithin;
using testing_fakes::MakeFactory;
using testing_fakes::ScoreOf;

const std::vector<MODULE_NAME> kAllModules = {kHighlight, kRelic, kOcclusion, kScene, kMotion, kShake};

std::vector<int> Range(int first, int last, int step) {
  std::vector<int> out;
  for (int f = first; f <= last; f += step) out.push_back(f);
  return out;
}

struct Rig {
  explicit Rig(const std::vector<MODULE_NAME>& modules, int threads = 2) {
    DispatcherConfig config = CreateDispatcherConfig(modules);
    config.thread_num = threads;
    manager = std::make_shared<ModuleManager>(ModelInfo(), MakeFactory(&behaviour));
    frontend = std::make_unique<FrontendImpl>(config, manager);
  }
  // Runs one area of sampled frames first..last step 3 through the front end.
  int RunArea(int first, int last, SampledModuleInfo& info, size_t* max_cached = nullptr) {
    int code = 0;
    FinishesWithin([&] {
      frontend->Reset();
      code = frontend->SetInferArea({first, last}, {first, last}, 3);
      if (code != 0) return;
      cv::Mat image(360, 480, CV_8UC3, cv::Scalar(10, 20, 30));
      for (int f = first; f <= last; f += 3) {
        code = frontend->Run(FrameItem{f, image});
        if (max_cached) *max_cached = std::max(*max_cached, frontend->GetDispatcher()->CachedFrameCount());
        if (code != 0) return;
      }
      code = frontend->GetSampledInfo(info);
    });
    return code;
  }
  FakeBehaviour behaviour;
  std::shared_ptr<ModuleManager> manager;
  std::unique_ptr<FrontendImpl> frontend;
};

TEST(DispatcherPlan, DefaultIntervalsOnEighteenFrames) {
  Rig rig(kAllModules);
  Dispatcher& d = *rig.frontend->GetDispatcher();
  ASSERT_EQ(d.SetInferFrameIds(Range(0, 51, 3), Range(0, 51, 3)), 0);
  std::map<int, std::vector<int>> planned;  // module -> frames it runs on
  for (const auto& entry : d.FrameModules()) {
    for (MODULE_NAME m : entry.second) planned[m].push_back(entry.first);
  }
  for (auto& entry : planned) std::sort(entry.second.begin(), entry.second.end());
  // Worked by hand from the infer positions and the intervals.
  EXPECT_EQ(planned[kMotion], Range(0, 51, 3));
  EXPECT_EQ(planned[kShake], Range(0, 51, 3));
  EXPECT_EQ(planned[kOcclusion], Range(0, 48, 6));
  EXPECT_EQ(planned[kScene], (std::vector<int>{0, 18, 36}));
  EXPECT_EQ(planned[kRelic], Range(0, 45, 9));
  EXPECT_EQ(planned[kHighlight], (std::vector<int>{27, 42}));
  // Frame 0: motion, shake, occlusion, scene, relic. Frame 6 (position 2):
  // motion, shake, occlusion and the window of trigger 27. Frame 27
  // (position 9): motion, shake, relic and both windows.
  const auto& counts = d.UseCounts();
  EXPECT_EQ(counts.at(0), 5);
  EXPECT_EQ(counts.at(6), 4);
  EXPECT_EQ(counts.at(27), 5);
  EXPECT_EQ(counts.at(51), 2);
}

TEST(DispatcherPlan, EmptyInferListAndZeroIntervalPlanNothing) {
  Rig rig({kMotion});
  Dispatcher& d = *rig.frontend->GetDispatcher();
  ASSERT_EQ(d.SetInferFrameIds({}, Range(0, 30, 3)), 0);
  EXPECT_TRUE(d.UseCounts().empty());
  EXPECT_TRUE(d.FrameModules().empty());

  // A module number without a kind has interval 0: planned for no frame.
  DispatcherConfig config = CreateDispatcherConfig({kMotion, static_cast<MODULE_NAME>(13)});
  EXPECT_EQ(config.module_configs.at(13).infer_interval, 0);
  FakeBehaviour behaviour;
  Dispatcher zero(config, std::make_shared<ModuleManager>(ModelInfo(), MakeFactory(&behaviour)));
  ASSERT_EQ(zero.SetInferFrameIds(Range(0, 30, 3), Range(0, 30, 3)), 0);
  for (const auto& entry : zero.FrameModules()) {
    EXPECT_EQ(entry.second, std::vector<MODULE_NAME>{kMotion});
  }
}

TEST(DispatcherPlan, HighlightFrameMissingFromSampledListAndNoManager) {
  Rig rig({kHighlight});
  Dispatcher& d = *rig.frontend->GetDispatcher();
  EXPECT_EQ(d.SetInferFrameIds(Range(0, 60, 3), Range(0, 30, 3)), 709);
  Dispatcher orphan(CreateDispatcherConfig({kMotion}), nullptr);
  EXPECT_EQ(orphan.SetInferFrameIds(Range(0, 30, 3), Range(0, 30, 3)), 739);
}

TEST(Dispatcher, FullAreaGivesHighlightWindowIdsAndAtMostTwelveCachedFrames) {
  Rig rig(kAllModules);
  rig.behaviour.cost_us[kRelic] = 3000;  // a slow module paces the intake
  SampledModuleInfo info;
  size_t max_cached = 0;
  ASSERT_EQ(rig.RunArea(0, 51, info, &max_cached), 0);
  EXPECT_LE(max_cached, 12u);
  // Highlight results belong to positions 5 and 10, from 8-frame windows.
  EXPECT_EQ(info.highlight.frame_ids, (std::vector<int>{15, 30}));
  EXPECT_EQ(info.highlight.scores, (std::vector<float>{ScoreOf(kHighlight, 15), ScoreOf(kHighlight, 30)}));
  EXPECT_EQ(info.doing.frame_ids, info.highlight.frame_ids);
  EXPECT_EQ(rig.behaviour.window_sizes[kHighlight], (std::vector<size_t>{8, 8}));
  EXPECT_EQ(info.motion.frame_ids, Range(0, 51, 3));
  EXPECT_EQ(info.occlusion.frame_ids, Range(0, 48, 6));
  EXPECT_EQ(info.relic.frame_ids, Range(0, 45, 9));
  EXPECT_EQ(info.video_scene.frame_ids, (std::vector<int>{0, 18, 36}));
  // The shake tail comes after the area's own shake results.
  std::vector<int> shake = Range(0, 51, 3);
  shake.push_back(-100);
  EXPECT_EQ(info.shake.frame_ids, shake);
  // Motion and shake share the "single" worker.
  EXPECT_EQ(rig.behaviour.threads[kMotion], rig.behaviour.threads[kShake]);
  EXPECT_EQ(rig.behaviour.threads[kMotion].size(), 1u);
  EXPECT_FALSE(rig.frontend->GetDispatcher()->Started());
  EXPECT_EQ(rig.frontend->GetDispatcher()->CachedFrameCount(), 0u);
}

TEST(Dispatcher, ShakeObjectIsNotReusedAcrossAreasAndModulesAreReused) {
  Rig rig({kMotion, kShake});
  SampledModuleInfo first, second;
  ASSERT_EQ(rig.RunArea(0, 30, first), 0);
  const int created_after_first = rig.behaviour.created;
  ASSERT_EQ(rig.RunArea(300, 330, second), 0);
  // Only a new shake object is made for the second area (the collected one
  // was destroyed); motion is taken from the pool.
  EXPECT_EQ(rig.behaviour.created - created_after_first, 1);
  EXPECT_EQ(second.motion.frame_ids, Range(300, 330, 3));
}

struct ErrorCase {
  const char* name;
  int threads;
  std::vector<MODULE_NAME> modules;
  std::map<int, int> fail;
  std::set<int> missing;
  int expected_code;
  MODULE_NAME intact;  // a module whose results must still be complete
};

class DispatcherErrors : public ::testing::TestWithParam<ErrorCase> {};

// The front end hands over what was collected and reports 0 whatever a
// module did; nothing hangs and the other modules keep their results.
TEST_P(DispatcherErrors, FaultsNeitherHangNorSpoilTheOtherModules) {
  const ErrorCase& c = GetParam();
  Rig rig(c.modules, c.threads);
  rig.behaviour.fail_code = c.fail;
  rig.behaviour.missing = c.missing;
  SampledModuleInfo info;
  size_t max_cached = 0;
  // 40 frames: more than the cache holds, so the intake waits on finished tasks.
  EXPECT_EQ(rig.RunArea(0, 117, info, &max_cached), c.expected_code);
  // The dispatcher's own hand-over reports 0 as well once it has collected.
  SampledModuleInfo again;
  EXPECT_EQ(rig.frontend->GetDispatcher()->GetSampledInfo(again), 0);
  EXPECT_LE(max_cached, 12u);
  if (c.intact == kOcclusion) {
    EXPECT_EQ(info.occlusion.frame_ids, Range(0, 114, 6));
  }
  if (c.intact == kShake) {
    EXPECT_EQ(info.shake.frame_ids.size(), 41u);  // 40 frames and the tail
  }
  // A later area on the same front end still works once the fault is gone.
  rig.behaviour.fail_code.clear();
  rig.behaviour.missing.clear();
  SampledModuleInfo later;
  EXPECT_EQ(rig.RunArea(600, 630, later), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DispatcherErrors,
    ::testing::Values(
        // One "normal" worker: a failing relic must not stop the occlusion tasks behind it.
        ErrorCase{"FailingNormal", 1, {kRelic, kOcclusion}, {{kRelic, 1234}}, {}, 0, kOcclusion},
        // The only "single" worker meets a failing motion before the shake tasks.
        ErrorCase{"FailingSingle", 2, {kMotion, kShake}, {{kMotion, 55}}, {}, 0, kShake},
        ErrorCase{"MissingFromPool", 1, {kScene, kOcclusion}, {}, {kScene}, 0, kOcclusion},
        ErrorCase{"MissingSingle", 2, {kMotion, kShake}, {}, {kMotion}, 0, kShake},
        // Nobody serves "normal".
        ErrorCase{"NoNormalWorker", 0, {kOcclusion, kMotion}, {}, {}, 0, kModuleNone}),
    [](const ::testing::TestParamInfo<ErrorCase>& param) { return param.param.name; });

TEST(Dispatcher, ShakeRunsWithThePanoramaFlag) {
  FakeBehaviour behaviour;
  DispatcherConfig config = CreateDispatcherConfig({kShake});
  config.is_pano = true;
  auto manager = std::make_shared<ModuleManager>(ModelInfo(), MakeFactory(&behaviour));
  FrontendImpl frontend(config, manager);
  SampledModuleInfo info;
  FinishesWithin([&] {
    ASSERT_EQ(frontend.SetInferArea({0, 9}, {0, 9}, 3), 0);
    for (int f = 0; f <= 9; f += 3) ASSERT_EQ(frontend.Run(FrameItem{f, cv::Mat()}), 0);
    ASSERT_EQ(frontend.GetSampledInfo(info), 0);
  });
  EXPECT_EQ(behaviour.pano_runs, 4);
}

TEST(DispatcherIntake, FrameOutsideAreaAndShortHighlightWindow) {
  Rig rig({kMotion});
  Dispatcher& d = *rig.frontend->GetDispatcher();
  ASSERT_EQ(rig.frontend->SetInferArea({0, 30}, {0, 30}, 3), 0);
  EXPECT_EQ(rig.frontend->GetInferArea(), (std::pair<int, int>{0, 30}));
  EXPECT_EQ(d.PushFrame(1, cv::Mat()), 710);
  EXPECT_EQ(d.CachedFrameCount(), 0u);
  // An interval below 1 steps frame by frame instead of never advancing.
  ASSERT_EQ(rig.frontend->SetInferArea({0, 4}, {0, 4}, 0), 0);
  EXPECT_EQ(rig.frontend->GetInferArea(), (std::pair<int, int>{0, 4}));
  EXPECT_EQ(d.PushFrame(1, cv::Mat()), 0);
  ASSERT_EQ(rig.frontend->SetInferArea({0, 30}, {0, 30}, 3), 0);

  std::map<int, FrameItem> cache;
  for (int f = 0; f < 6; ++f) cache[f * 3] = FrameItem{f * 3, cv::Mat()};
  std::vector<FrameItem> frames;
  EXPECT_EQ(Dispatcher::GetFrames(cache, {-7, 0}, 15, frames), 707);
  EXPECT_TRUE(frames.empty());
  cache[18] = FrameItem{18, cv::Mat()};
  cache[21] = FrameItem{21, cv::Mat()};
  ASSERT_EQ(Dispatcher::GetFrames(cache, {-7, 0}, 21, frames), 0);
  ASSERT_EQ(frames.size(), 8u);
  EXPECT_EQ(frames.front().frame_id, 0);
  EXPECT_EQ(frames.back().frame_id, 21);
}

TEST(FrontendImpl, WithoutDispatcherRefusesFrames) {
  const int32_t saved_level = ::vxa::g_log_level;
  ::vxa::g_log_level = 1;
  crv::testing::LogCapture log;
  FrontendImpl frontend{ModelInfo()};
  EXPECT_EQ(frontend.IsOpen(), 0);
  frontend.Reset();
  EXPECT_EQ(frontend.SetInferArea({0, 30}, {0, 30}, 3), 0);
  EXPECT_EQ(frontend.GetInferArea(), (std::pair<int, int>{0, 30}));
  EXPECT_EQ(frontend.Run(FrameItem{0, cv::Mat()}), 702);
  // Nothing was collected: the caller's record gets the front end's empty copy.
  SampledModuleInfo info;
  info.highlight.scores = {1.f};
  EXPECT_EQ(frontend.GetSampledInfo(info), 0);
  EXPECT_TRUE(info.highlight.scores.empty());
  info.highlight.scores = {1.f};
  EXPECT_EQ(frontend.GetSampledScoreInfo(info), 0);
  EXPECT_TRUE(info.highlight.scores.empty());
  ::vxa::g_log_level = saved_level;
  const std::string text = log.Text();
  EXPECT_NE(text.find("frontend_impl.cpp:0028"), std::string::npos) << text;
  EXPECT_NE(text.find("FrontendImpl(const ModelInfo &model_info) is not supported"), std::string::npos) << text;
  EXPECT_NE(text.find("frontend_impl.cpp:0081"), std::string::npos) << text;
  EXPECT_TRUE(log.ContainsError(">>>>>>>  Dispatcher is nullptr")) << text;
}

TEST(DispatcherQueues, HighlightJumpsAheadOfWaitingTasks) {
  Dispatcher::BlockQueue<Dispatcher::Task> queue;
  for (int i = 0; i < 10; ++i) queue.PushBack(Dispatcher::Task{i, kRelic, {}});
  queue.PushFront(Dispatcher::Task{99, kHighlight, {}});
  EXPECT_EQ(queue.PopBack().module_name, kHighlight);
  EXPECT_EQ(queue.PopBack().frame_id, 0);
  EXPECT_EQ(queue.PushCount(), 11);
  EXPECT_EQ(queue.PopCount(), 2);
}

TEST(ModuleManager, PoolsInitialiseOnceAndHandOutLastInFirstOut) {
  FakeBehaviour behaviour;
  ModuleManager manager(ModelInfo(), MakeFactory(&behaviour));
  EXPECT_EQ(manager.GetModule(kRelic), nullptr);  // nothing configured
  manager.SetModuleConfigs(CreateDispatcherConfig({kRelic, kEmotion, kPov}).module_configs);
  auto a = manager.GetModule(kRelic);
  auto b = manager.GetModule(kRelic);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(behaviour.inits, 2);
  ModuleBase* second = b.get();
  ASSERT_EQ(manager.PushBackModule(kRelic, std::move(a)), 0);
  ASSERT_EQ(manager.PushBackModule(kRelic, std::move(b)), 0);
  EXPECT_EQ(manager.GetModule(kRelic).get(), second);
  EXPECT_EQ(behaviour.inits, 2);
  // A kind never asked for has no entry.
  EXPECT_EQ(manager.PushBackModule(kPlaces, std::make_unique<ModuleBase>()), 711);
  // Emotion exists only inside merge_det, but its entry is made.
  EXPECT_EQ(manager.GetModule(kEmotion), nullptr);
  EXPECT_EQ(manager.PushBackModule(kEmotion, std::make_unique<ModuleBase>()), 0);
  // A failed initialisation is retried with a new object.
  behaviour.init_code[kPov] = 3;
  EXPECT_EQ(manager.GetModule(kPov), nullptr);
  behaviour.init_code.clear();
  EXPECT_NE(manager.GetModule(kPov), nullptr);
}

TEST(ModuleNames, TextsOfTheKinds) {
  EXPECT_EQ(GetMoudleNameStr(kHighlight), "highlight");
  EXPECT_EQ(GetMoudleNameStr(kSceneryDet), "scenery_det");
  EXPECT_EQ(GetMoudleNameStr(kFigureCut), "figure_cut");
  for (int invalid : {0, 13, 14, 18, -1}) {
    EXPECT_EQ(GetMoudleNameStr(static_cast<MODULE_NAME>(invalid)), "invalid_module_name");
  }
}

TEST(LongSideResize, ScalesTheLongerSideLikeOpenCv) {
  cv::Mat src(720, 1280, CV_8UC3, cv::Scalar(1, 2, 3));
  cv::Mat dst;
  LongSideResize(src, dst, 640);
  EXPECT_EQ(dst.cols, 640);
  EXPECT_EQ(dst.rows, 360);
  cv::Mat tall(1001, 333, CV_8UC1, cv::Scalar(7));
  LongSideResize(tall, dst, 640);
  EXPECT_EQ(dst.rows, 640);
  EXPECT_EQ(dst.cols, static_cast<int>(333 * (640.f / 1001.f)));
}

}  // namespace
}  // namespace dynamic_ae
}  // namespace vxa

namespace vxa {
namespace dynamic_ae {
namespace {

// The occlusion module's raw "clean" confidences come back as marks: below
// 0.5 is 0, else 10, and a single 0 between two 10s whose raw score is above
// 0.1 is filled; every other item is as GetSampledInfo gives it.
TEST(FrontendImpl, SampledScoreInfoMarksTheOcclusionScores) {
  Rig rig({kOcclusion, kMotion});
  // Raw scores by position in the occlusion's own sampled frames.
  const std::vector<float> raw = {0.9f, 0.2f, 0.9f, 0.05f, 0.9f, 0.7f, 0.49f, 0.3f, 0.5f};
  const std::vector<float> marks = {10, 10, 10, 0, 10, 10, 0, 0, 10};
  SampledModuleInfo probe;
  ASSERT_EQ(rig.RunArea(0, 60, probe), 0);
  const std::vector<int> ids = probe.occlusion.frame_ids;
  ASSERT_GE(ids.size(), raw.size());
  for (size_t i = 0; i < ids.size(); ++i) rig.behaviour.planted[kOcclusion][ids[i]] = i < raw.size() ? raw[i] : 0.9f;

  SampledModuleInfo plain;
  ASSERT_EQ(rig.RunArea(0, 60, plain), 0);
  SampledModuleInfo marked;
  ASSERT_TRUE(FinishesWithin([&] { ASSERT_EQ(rig.frontend->GetSampledScoreInfo(marked), 0); }));
  ASSERT_EQ(marked.occlusion.frame_ids, ids);
  ASSERT_EQ(plain.occlusion.scores.size(), ids.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    EXPECT_EQ(plain.occlusion.scores[i], raw[i]) << i;
    EXPECT_EQ(marked.occlusion.scores[i], marks[i]) << i;
  }
  EXPECT_EQ(marked.motion.frame_ids, plain.motion.frame_ids);
  EXPECT_EQ(marked.motion.scores, plain.motion.scores);
}

// A frame left out keeps the use counts of the highlight window that it ends,
// so the frames below it can never leave the cache: once every queued task is
// back, the intake reports the stall instead of waiting for a task that never comes.
TEST(DispatcherIntake, AFrameLeftOutStallsTheIntakeInsteadOfWaitingForever) {
  Rig rig({kHighlight, kMotion});
  Dispatcher& d = *rig.frontend->GetDispatcher();
  int code = 0;
  int stalled_at = -1;
  FinishesWithin([&] {
    ASSERT_EQ(rig.frontend->SetInferArea({0, 90}, {0, 90}, 3), 0);
    cv::Mat image(36, 48, CV_8UC3, cv::Scalar(1, 2, 3));
    for (int f = 0; f <= 90; f += 3) {
      if (f == 27) continue;  // the trigger of the window over positions 2 to 9
      code = d.PushFrame(f, image);
      if (code != 0) {
        stalled_at = f;
        return;
      }
    }
  });
  EXPECT_EQ(code, 740);
  EXPECT_EQ(stalled_at, 45);
  EXPECT_EQ(d.CachedFrameCount(), 13u);
}

// With one worker thread every task of the "normal" queue runs on that thread.
TEST(Dispatcher, OneWorkerRunsEveryNormalTask) {
  Rig rig({kHighlight, kRelic, kOcclusion, kScene}, 1);
  for (MODULE_NAME m : {kRelic, kOcclusion, kScene}) rig.behaviour.cost_us[m] = 2000;
  SampledModuleInfo info;
  ASSERT_EQ(rig.RunArea(0, 51, info), 0);
  std::set<std::thread::id> used;
  for (MODULE_NAME m : {kHighlight, kRelic, kOcclusion, kScene}) {
    used.insert(rig.behaviour.threads[m].begin(), rig.behaviour.threads[m].end());
  }
  EXPECT_EQ(used.size(), 1u);
  EXPECT_EQ(info.relic.frame_ids, Range(0, 45, 9));
}

// Without "normal" workers those tasks finish unrun; the area's end still
// waits for every task of the other queues, so none of their results is lost.
TEST(Dispatcher, WithoutNormalWorkersTheOtherQueuesStillFinish) {
  Rig rig({kMotion, kShake, kRelic}, 0);
  rig.behaviour.cost_us[kMotion] = 3000;
  rig.behaviour.cost_us[kShake] = 3000;
  SampledModuleInfo info;
  ASSERT_EQ(rig.RunArea(0, 51, info), 0);
  EXPECT_EQ(info.motion.frame_ids, Range(0, 51, 3));
  std::vector<int> shake = Range(0, 51, 3);
  shake.push_back(-100);
  EXPECT_EQ(info.shake.frame_ids, shake);
  EXPECT_TRUE(info.relic.frame_ids.empty());
}

// Scenery detections are collected only from the frames that carry one, in
// frame order, with their scores and boxes.
TEST(Dispatcher, SceneryDetectionsAreCollectedFromTheFramesThatHaveThem) {
  Rig rig({kSceneryDet, kMotion});
  SampledModuleInfo info;
  ASSERT_EQ(rig.RunArea(0, 51, info), 0);
  const std::vector<int> want = Range(0, 45, 9);
  EXPECT_EQ(info.scenery_det.frame_ids, want);
  ASSERT_EQ(info.scenery_det.scores.size(), want.size());
  ASSERT_EQ(info.scenery_det.res.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(info.scenery_det.scores[i], ScoreOf(kSceneryDet, want[i]));
    EXPECT_EQ(info.scenery_det.res[i].names, std::vector<std::string>{"fountain"});
  }
  EXPECT_EQ(info.motion.frame_ids, Range(0, 51, 3));
}

// The area's end waits for the slow tasks of every queue.
TEST(Dispatcher, TheAreaEndWaitsForEveryQueue) {
  Rig rig({kDedupFeat, kMotion, kRelic}, 1);
  rig.behaviour.cost_us[kDedupFeat] = 4000;
  rig.behaviour.cost_us[kMotion] = 4000;
  SampledModuleInfo info;
  ASSERT_EQ(rig.RunArea(0, 51, info), 0);
  EXPECT_EQ(info.dedup_feat.frame_ids, Range(0, 45, 9));
  EXPECT_EQ(info.motion.frame_ids, Range(0, 51, 3));
  EXPECT_EQ(info.relic.frame_ids, Range(0, 45, 9));
}

}  // namespace
}  // namespace dynamic_ae
}  // namespace vxa
