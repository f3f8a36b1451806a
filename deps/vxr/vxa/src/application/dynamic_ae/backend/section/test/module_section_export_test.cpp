// The section analyser as a program that links only libcamfx uses it.

#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "application/dynamic_ae/backend/section/module_section.h"

namespace vxa {
namespace dynamic_ae {
namespace {

// Runs one synthetic ten-second clip through the analyser: it is cut into sections, the sections
// go through the offset step, and a scene is chosen for them. The same section list and result map
// are handed from call to call, so the order matters.
TEST(SectionExports, AnalyserCutsAVideoAndDecidesItsScene) {
  ModuleSection analyser;
  FullModuleInfo info;
  info.total.pps_score.assign(300, 5.f);
  info.occlusion.pps_score.assign(300, 9.f);
  // Frames 100 to 159 are 60 frames, two seconds at 30 fps.
  for (int f = 100; f < 160; ++f) info.occlusion.pps_score[static_cast<size_t>(f)] = 1.f;
  for (int f = 0; f < 300; f += 15) {
    info.dedup_feat.frame_ids.push_back(f);
    info.dedup_feat.dedup_feats.push_back({1.f});
    info.sscd.frame_ids.push_back(f);
    info.sscd.dedup_feats.push_back({1.f});
  }
  VideoInfo video;
  video.fps = 30.f;
  video.frame_count = 300;
  FullModuleInfoMap results{{"clip.mp4", info}};
  std::vector<SectionInfo> sections;
  VideoSectionMap video_sections;
  GroupSectionMap video_groups;
  // The later checks read the lists and maps filled here, so a failure ends the test.
  ASSERT_EQ(analyser.GetSectionInfo(results, {{"clip.mp4", video}}, {}, sections, video_sections, video_groups), 0);
  // The occluded two seconds are removed; the rest comes in even pieces.
  std::vector<std::pair<int, int>> ranges;
  for (const auto& s : sections) ranges.emplace_back(s.start, s.end);
  // The kept stretches 0-100 and 160-300 are cut every 60 frames; the leftovers 60-100 and 280-300
  // are shorter than that and are not returned.
  EXPECT_EQ(ranges, (std::vector<std::pair<int, int>>{{0, 60}, {160, 220}, {220, 280}}));
  EXPECT_EQ(video_groups.at("clip.mp4").at("occlusion").sections.size(), 1u);

  ModuleSection::HandleSectionOffset(sections, true);
  EXPECT_EQ(analyser.GetGroupVideoScene(sections, results, true), "vlog");

}

}  // namespace
}  // namespace dynamic_ae
}  // namespace vxa
