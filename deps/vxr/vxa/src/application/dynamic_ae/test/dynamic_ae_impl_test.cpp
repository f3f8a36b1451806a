/*
 * Drives the automatic editor's facade over a front end built on fake modules, with a cache folder
 * from the base fixture. A video is registered with AddVideo, RunToEnd works off its sampled
 * areas, and the cache it leaves is read back from disk. The finished areas then feed
 * HandleFullInfo, which completes the full series in place. Other cases pin the codes for names
 * the facade was not given, and what its maps hold after such calls.
 */
#include "application/dynamic_ae/dynamic_ae_impl/dynamic_ae_impl.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "application/dynamic_ae/dynamic_ae_impl/frontend_cache.h"
#include "application/dynamic_ae/test/cache_folder.h"
#include "application/dynamic_ae/test/facade_driver.h"
#include "application/dynamic_ae/test/fake_modules.h"
#include "application/dynamic_ae/test/sampled_info_compare.h"

namespace vxa {
namespace dynamic_ae {
namespace {

namespace fs = std::filesystem;
using testing_fakes::FakeBehaviour;
using testing_fakes::MakeFactory;
using testing_fakes::RunToEnd;

class Facade : public testing_fakes::CacheFolderTest {
 protected:
  // A fatal failure in the base SetUp returns from that function only, so the check stops the rest
  // from being built without a cache folder.
  void SetUp() override {
    CacheFolderTest::SetUp();
    if (HasFatalFailure()) return;
    manager_ = std::make_shared<ModuleManager>(ModelInfo(), MakeFactory(&behaviour_));
    frontend_ = std::make_shared<FrontendImpl>(CreateDispatcherConfig({kHighlight, kMotion, kShake}), manager_);
  }

  // 600 frames at 30 fps make 20 seconds, so a budget of 10 seconds leaves part of the video
  // pending.
  static VideoInfo Video(const std::string& name) {
    VideoInfo v;
    v.fps = 30.f;
    v.frame_count = 600;
    v.video_name = name;
    return v;
  }

  // The factory gets the address of behaviour_, so it is declared before manager_ and frontend_:
  // members are destroyed in reverse order and it goes last.
  FakeBehaviour behaviour_;
  std::shared_ptr<ModuleManager> manager_;
  std::shared_ptr<FrontendImpl> frontend_;
};

TEST_F(Facade, UnknownVideosGiveTheirCodes) {
  DynamicAEImpl facade(DynamicAEConfig(), {{"a", Video("a")}});
  SampledAreaResult result;
  bool finished = false;
  // The code depends on the call: the area calls and AddVideo give 700 for a name absent from the
  // constructor's map, Run and GetSingleSampledVideoResult give 702.
  EXPECT_EQ(facade.GetSampledAreas("b", result), 700);
  EXPECT_EQ(facade.StartArea("b", {0, 1}), 700);
  EXPECT_EQ(facade.UpdateFinishedAera("b", {0, 1}), 700);
  EXPECT_EQ(facade.Run("b", 0, cv::Mat(), {0, 0}), 702);
  EXPECT_EQ(facade.GetSingleSampledVideoResult("b", finished, result), 702);
  EXPECT_EQ(facade.AddVideo("b", ModuleConfig(), SampledAreaConfig(), frontend_), 700);
}

TEST_F(Facade, FinishedVideoWritesItsCacheAndAResumedJobReadsIt) {
  DynamicAEConfig config;
  config.video_cache_paths["clip"] = cache_;
  DynamicAEImpl facade(config, {{"clip", Video("clip")}, {"other", Video("other")}});
  SampledAreaConfig budget;
  budget.sample_seconds = 10.f;
  ASSERT_EQ(facade.AddVideo("clip", ModuleConfig(), budget, frontend_), 0);
  ASSERT_EQ(facade.AddVideo("other", ModuleConfig(), budget, frontend_), 0);
  EXPECT_GE(RunToEnd(facade, "clip"), 1);
  SaveFrontendInfo cached;
  ASSERT_EQ(LoadFrontendCacheJson(cache_, "clip", cached), 0);
  EXPECT_FALSE(cached.plane_sampled_info.sampled_info.motion.frame_ids.empty());
  EXPECT_FALSE(cached.plane_sampled_info.pending_area.empty());  // the budget left parts unsampled

  // A video without a cache folder still finishes, and writes nothing.
  RunToEnd(facade, "other");
  // The one entry is the cache of "clip"; a file for "other" would make it 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(cache_), fs::directory_iterator()), 1);

  // The completion of the series takes the finished areas of each video.
  std::unordered_map<std::string, FullModuleInfo> full{{"clip", FullModuleInfo()}};
  full["clip"].hl.pps_score.assign(600, 1.f);
  ASSERT_EQ(facade.HandleFullInfo({}, full), 0);
  const auto& unsampled = full["clip"].unsampled.pps_score;
  ASSERT_EQ(unsampled.size(), 600u);
  const auto& finished_areas = cached.plane_sampled_info.finished_area;
  ASSERT_FALSE(finished_areas.empty());
  // The first finished frame is marked 10 in the unsampled series, while its highlight score keeps
  // the 1 assigned above.
  EXPECT_EQ(unsampled[finished_areas[0].first], 10.f);
  EXPECT_EQ(full["clip"].hl.pps_score[finished_areas[0].first], 1.f);
}

TEST_F(Facade, HostileVideoNameWritesNothingOutsideTheCacheFolder) {
  DynamicAEConfig config;
  config.video_cache_paths["../escape"] = cache_;
  DynamicAEImpl facade(config, {{"../escape", Video("../escape")}});
  SampledAreaConfig whole;
  whole.dynamic_sample = false;
  ASSERT_EQ(facade.AddVideo("../escape", ModuleConfig(), whole, frontend_), 0);
  // Without dynamic sampling the windows come from GetSampledAreas.
  SampledAreaResult result;
  ASSERT_EQ(facade.GetSampledAreas("../escape", result), 0);
  ASSERT_EQ(result.areas.size(), 1u);
  EXPECT_EQ(RunToEnd(facade, "../escape"), 1);
  EXPECT_TRUE(fs::is_empty(cache_));
  // The run itself succeeds; a file written into root_ through the "../" in the name would raise
  // this count to 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);
}

TEST_F(Facade, FullInfoAndClassicVisionData) {
  DynamicAEImpl facade(DynamicAEConfig(), {{"a", Video("a")}});
  std::unordered_map<std::string, FullModuleInfo> full{{"ghost", FullModuleInfo()}};
  EXPECT_EQ(facade.HandleFullInfo({}, full), 716);
  // The 716 does not mean that nothing changed: the unknown name has an entry in VideoInfos
  // afterwards.
  EXPECT_EQ(facade.VideoInfos().count("ghost"), 1u);

  backend::AutoEditorSampledData first, second;
  first.highlight = {{1}, {1.f}};
  second.highlight = {{2}, {2.f}};
  EXPECT_EQ(facade.SetCvFlowSampledData({}), 0);
  EXPECT_EQ(facade.SetCvFlowSampledData({{"a", first}}), 0);
  EXPECT_EQ(facade.SetCvFlowSampledData({{"a", second}}), 0);
  // The first record for a video wins: the second call returns 0 as well, but its frame 2 is
  // dropped.
  EXPECT_EQ(facade.CvSampledInfos().at("a").highlight.frame_ids, std::vector<int>{1});
  EXPECT_EQ(facade.CvSampledInfos().at("a").video_info.video_name, "a");
  EXPECT_EQ(facade.SetCvFlowSampledData({{"nobody", first}}), 700);
}

}  // namespace
}  // namespace dynamic_ae
}  // namespace vxa
