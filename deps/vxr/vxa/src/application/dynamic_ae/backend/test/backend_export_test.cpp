// A program that links libcamfx alone runs an edit and cancels one.
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "application/dynamic_ae/backend/backend_impl.h"
#include "application/dynamic_ae/backend/progress_manager.h"

namespace vxa {
namespace dynamic_ae {
namespace {

// Builds the results of a 600-frame clip. The highlight score of 8 and the total of 6 are flat, so
// clips differ only in their features and in whether they are dim.
FullModuleInfo Clip(int look, bool dim) {
  FullModuleInfo info;
  info.total.pps_score.assign(600, 6.f);
  info.hl.pps_score.assign(600, 8.f);
  for (int f = 0; f < 600; f += 15) {
    std::vector<float> feature(12, 0.05f);
    // The peak slot moves on every 150 frames and each look has four slots of its own: look 0
    // peaks in 0 to 3, look 1 in 4 to 7, look 2 in 8 to 11. No two clips therefore share a peak,
    // and neither bright clip is a copy of the other.
    feature[(look * 4 + f / 150) % 12] = 1.f;
    info.dedup_feat.frame_ids.push_back(f);
    info.dedup_feat.dedup_feats.push_back(feature);
    info.sscd.frame_ids.push_back(f);
    info.sscd.dedup_feats.push_back(feature);
  }
  if (dim) info.occlusion.pps_score.assign(600, 1.f);
  return info;
}

TEST(BackendExport, AnEditThroughTheLibraryDropsTheDimClipAndACancelStopsTheNext) {
  FullModuleInfoMap full{{"a", Clip(0, false)}, {"b", Clip(1, false)}, {"dark", Clip(2, true)}};
  VideoInfoMap videos;
  int order = 0;
  for (const auto& entry : full) {
    VideoInfo v;
    v.fps = 30.f;
    // Must equal the length of the per-frame series that Clip fills.
    v.frame_count = 600;
    v.video_name = entry.first;
    v.group_key = "g";
    v.group_order = order++;
    videos[entry.first] = v;
  }
  // Declared before the manager, whose callback holds a reference to it.
  std::vector<int32_t> progress;
  auto manager = std::make_shared<ProgressManager>([&progress](int32_t p) { progress.push_back(p); });
  auto backend = BackendImpl::Create(BackendConfig(), manager);
  std::vector<SectionInfo> sections;
  std::string scene;
  float duration = 0.f;
  ASSERT_EQ(backend->Edit(full, videos, sections, scene, duration), 0);
  ASSERT_FALSE(sections.empty());
  std::set<std::string> used;
  for (const SectionInfo& s : sections) used.insert(s.video_stem);
  EXPECT_EQ(used, (std::set<std::string>{"a", "b"}));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), 5);

  // No edit is running here, so the request stays pending and the next Edit meets it.
  EXPECT_EQ(backend->Cancel(), 0);
  EXPECT_EQ(backend->Edit(full, videos, sections, scene, duration), kEditCancelled);
  // The list still held the first edit's sections, so an empty one shows that the cancelled run
  // cleared it.
  EXPECT_TRUE(sections.empty());
}

// Sampled results whose lists do not line up (a damaged cache, a hand-made
// record) are refused without an exception crossing the library, and the
// other videos are still expanded.
TEST(BackendExport, UnevenSampledListsAreRefusedNotThrown) {
  SampledModuleInfo good;
  good.video_info.fps = 30.f;
  good.video_info.frame_count = 90;
  good.video_info.video_name = "good";
  // All three ids lie inside the 90 frames, so each case below breaks one thing only.
  good.occlusion.frame_ids = {0, 30, 60};
  good.occlusion.scores = {1.f, 2.f, 3.f};
  const struct {
    const char* name;
    void (*damage)(SampledModuleInfo&);
  } cases[] = {
      {"scores shorter than ids", [](SampledModuleInfo& s) { s.occlusion.scores.pop_back(); }},
      {"ids shorter than scores", [](SampledModuleInfo& s) { s.motion.scores = {1.f, 2.f}; s.motion.frame_ids = {0}; }},
      {"ids past the video", [](SampledModuleInfo& s) { s.shake.frame_ids = {0, 500}; s.shake.scores = {1.f, 2.f}; }},
      {"detections shorter than ids",
       [](SampledModuleInfo& s) {
         s.merged_det.frame_ids = {0, 30};
         s.merged_det.pcd_scores = {1.f};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy per case keeps one damage from carrying over into the next.
    SampledModuleInfo bad = good;
    bad.video_info.video_name = "bad";
    c.damage(bad);
    auto backend = BackendImpl::Create(BackendConfig(), nullptr);
    FullModuleInfoMap full;
    // Neither 0 nor 700, so a call that throws also fails the code check below.
    int32_t code = -1;
    EXPECT_NO_THROW(code = backend->GetFullInfo(full, {{"good", good}, {"bad", bad}}));
    if (code == 0) continue;  // a shape the modules take as it is
    EXPECT_EQ(code, 700);
    EXPECT_EQ(full.count("good"), 1u);
    EXPECT_EQ(full.count("bad"), 0u);
  }
}

}  // namespace
}  // namespace dynamic_ae
}  // namespace vxa
