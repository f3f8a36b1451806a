// A program that links libcamfx alone drives the automatic editor's front
// end through its exports: analysis modules of its own, the module manager,
// the front end and the facade, and finds the video's cache written.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "application/dynamic_ae/backend/backend_impl.h"
#include "application/dynamic_ae/dynamic_ae_impl/dynamic_ae_impl.h"
#include "application/dynamic_ae/test/fake_modules.h"

namespace vxa {
namespace dynamic_ae {
namespace {

namespace fs = std::filesystem;

TEST(FrontendExports, AProgramRunsAVideoThroughTheFacade) {
  char pattern[] = "/tmp/aeexportXXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  testing_fakes::FakeBehaviour behaviour;
  auto manager = std::make_shared<ModuleManager>(ModelInfo(), testing_fakes::MakeFactory(&behaviour));
  auto frontend = std::make_shared<FrontendImpl>(CreateDispatcherConfig({kRelic, kMotion}), manager);
  DynamicAEConfig config;
  config.video_cache_paths["clip"] = dir;
  VideoInfo video;
  video.fps = 30.f;
  video.frame_count = 300;
  video.video_name = "clip";
  DynamicAEImpl facade(config, {{"clip", video}});
  // A budget longer than the video: the windows cover it whole.
  SampledAreaConfig budget;
  budget.sample_seconds = 20.f;
  ASSERT_EQ(facade.AddVideo("clip", ModuleConfig(), budget, frontend), 0);
  testing_fakes::FinishesWithin([&] {
    cv::Mat image(90, 160, CV_8UC3, cv::Scalar(1, 1, 1));
    for (int guard = 0; guard < 5; ++guard) {
      bool finished = false;
      SampledAreaResult result;
      ASSERT_EQ(facade.GetSingleSampledVideoResult("clip", finished, result), 0);
      if (finished) return;
      for (const auto& area : result.areas) {
        const std::pair<int, int> key{area.frames.front().frame_id, area.frames.back().frame_id};
        ASSERT_EQ(facade.StartArea("clip", key), 0);
        for (const FrameItem& item : area.frames) ASSERT_EQ(facade.Run("clip", item.frame_id, image, key), 0);
        ASSERT_EQ(facade.UpdateFinishedAera("clip", key), 0);
      }
    }
  });
  std::ifstream cache(dir + "/clip_aev3h_frontend.json");
  ASSERT_TRUE(cache.good());
  const nlohmann::json doc = nlohmann::json::parse(cache);
  const auto& motion = doc["plane_sampled_info"]["sampled_info"]["motion"]["frame_ids"];
  EXPECT_EQ(motion.size(), 50u);  // every sampled frame of the 6-frame grid
  EXPECT_EQ(doc["plane_sampled_info"]["finished_area"], nlohmann::json::parse("[[0, 300]]"));

  // The edit: refused without a back end, run with the library's own one.
  DynamicAEResult edit;
  EXPECT_EQ(facade.GetResult(edit), 702);
  facade.SetBackend(BackendImpl::Create(BackendConfig(), nullptr));
  const int code = facade.GetResult(edit);
  EXPECT_EQ(edit.success, code == 0) << code;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace dynamic_ae
}  // namespace vxa
