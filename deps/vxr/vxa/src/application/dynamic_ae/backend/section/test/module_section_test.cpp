#include "application/dynamic_ae/backend/section/module_section.h"
#include "application/dynamic_ae/backend/video_scene/video_scene.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace vxa {
namespace dynamic_ae {
namespace {

SectionInfo Section(int start, int end, int offset = 0) {
  SectionInfo s(start, end);
  s.frame_offset = offset;
  return s;
}

// A plain video of 120 frames at 30 fps: features on every 30th frame,
// scene scores on frames 0 and 60.
FullModuleInfo PlainVideo(bool with_sscd) {
  FullModuleInfo info;
  info.total.pps_score.assign(120, 5.f);
  info.zolt.pps_score.assign(120, 2.f);
  for (int f = 0; f < 120; f += 30) {
    info.dedup_feat.frame_ids.push_back(f);
    info.dedup_feat.dedup_feats.push_back({static_cast<float>(f)});
    if (with_sscd) {
      info.sscd.frame_ids.push_back(f);
      info.sscd.dedup_feats.push_back({static_cast<float>(f) + 0.5f});
    }
  }
  info.video_scene.frame_ids = {0, 60};
  info.video_scene.scores = {std::vector<float>(21, 0.1f), std::vector<float>(21, 0.3f)};
  return info;
}

VideoInfo Video(const std::string& group, int offset) {
  VideoInfo v;
  v.fps = 30.f;
  v.frame_count = 120;
  v.group_key = group;
  v.section_offset = offset;
  v.group_order = 2;
  v.group_value_1 = 7;
  return v;
}

TEST(ModuleSection, SelectsSectionsWithFeaturesAndSceneVerdicts) {
  ModuleSection analyser;
  FullModuleInfoMap results{{"a.mp4", PlainVideo(true)}, {"b.mp4", PlainVideo(false)}};
  const VideoInfoMap videos{{"a.mp4", Video("g", 1000)}, {"b.mp4", Video("g", 0)}};
  std::vector<SectionInfo> sections{Section(1, 2)};
  VideoSectionMap video_sections{{"old", {}}};
  GroupSectionMap video_groups;
  ASSERT_EQ(analyser.GetSectionInfo(results, videos, {{"g", "vlog"}}, sections, video_sections, video_groups), 0);

  // "b" has no copy-detection features: nothing of it is selected, all of
  // it stays among its candidates.
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(video_sections.size(), 2u);
  EXPECT_EQ(video_sections.at("b.mp4").size(), 2u);
  const SectionInfo& first = sections[0];
  const SectionInfo& second = sections[1];
  EXPECT_EQ(first.video_stem, "a.mp4");
  EXPECT_EQ(first.start, 0);
  EXPECT_EQ(first.end, 60);
  EXPECT_EQ(first.frame_offset, 1000);
  EXPECT_EQ(first.group_key, "g");
  EXPECT_EQ(first.group_order, 2);
  EXPECT_EQ(first.group_value_1, 7);
  EXPECT_FLOAT_EQ(first.zolt_score, 2.f);
  // Features of frames start .. end - 1; scenes of start .. end.
  EXPECT_EQ(first.feature_list, (std::vector<std::vector<float>>{{0.f}, {30.f}}));
  EXPECT_EQ(first.sscd_feature_list, (std::vector<std::vector<float>>{{0.5f}, {30.5f}}));
  ASSERT_EQ(first.video_scene_feature.size(), 21u);
  EXPECT_FLOAT_EQ(first.video_scene_feature[0], 0.2f);
  EXPECT_EQ(second.feature_list, (std::vector<std::vector<float>>{{60.f}, {90.f}}));
  EXPECT_FLOAT_EQ(second.video_scene_feature[0], 0.3f);
  EXPECT_EQ(first.scene_result.theme, "vlog");

  // A video without a description stops the run with what was done before.
  results["c.mp4"] = PlainVideo(true);
  EXPECT_EQ(analyser.GetSectionInfo(results, videos, {}, sections, video_sections, video_groups), 716);
}

TEST(ModuleSection, OffsetsAndGroupStamps) {
  std::vector<SectionInfo> sections{Section(10, 20, 1000), Section(5, 6, 0)};
  ModuleSection::HandleSectionOffset(sections, true);
  EXPECT_EQ(sections[0].start, 1010);
  EXPECT_EQ(sections[0].end, 1020);
  EXPECT_EQ(sections[1].start, 5);
  ModuleSection::HandleSectionOffset(sections, false);
  EXPECT_EQ(sections[0].start, 10);
  EXPECT_EQ(sections[0].end, 20);

  sections[0].fps = 25.f;
  ModuleSection::HandleSectionOffsetTime(sections);
  EXPECT_DOUBLE_EQ(sections[0].start_time, 40.0);
  EXPECT_EQ(sections[0].time_end_frame, 1000);

  FullModuleInfo info;
  info.zolt.pps_score = {1.f, 2.f, 3.f, 4.f};
  VideoInfo video = Video("g", 500);
  video.pano_section.start_move_frame = 3;
  video.pano_section.end_move_frame = 9;
  std::vector<SectionInfo> stamped{Section(1, 3), Section(2, 10, 7), Section(20, 30)};
  stamped[1].group_key = "own";
  stamped[1].move_start = 1;
  HandleVideoGroupInfo(info, video, stamped);
  EXPECT_EQ(stamped[0].group_key, "g");
  EXPECT_EQ(stamped[0].frame_offset, 500);
  EXPECT_EQ(stamped[0].move_start, 3);
  EXPECT_EQ(stamped[0].move_end, 9);
  EXPECT_FLOAT_EQ(stamped[0].zolt_score, 2.5f);
  EXPECT_EQ(stamped[1].group_key, "own");
  EXPECT_EQ(stamped[1].frame_offset, 7);
  EXPECT_EQ(stamped[1].move_end, 0);
  EXPECT_FLOAT_EQ(stamped[1].zolt_score, 3.5f);  // frames 2 and 3 have scores
  EXPECT_EQ(stamped[1].group_order, 2);
  EXPECT_FLOAT_EQ(stamped[2].zolt_score, 0.f);
  // The group values are always the video's, also over values of the section's own.
  video.group_value_2 = -4;
  video.group_value_3 = 0.25f;
  std::vector<SectionInfo> restamped{Section(0, 2), Section(4, 8)};
  restamped[0].group_value_1 = 99;
  restamped[0].group_value_2 = 99;
  restamped[0].group_value_3 = 99.f;
  restamped[0].group_order = 99;
  HandleVideoGroupInfo(info, video, restamped);
  for (const SectionInfo& s : restamped) {
    EXPECT_EQ(s.group_value_1, 7);
    EXPECT_EQ(s.group_value_2, -4);
    EXPECT_FLOAT_EQ(s.group_value_3, 0.25f);
    EXPECT_EQ(s.group_order, 2);
  }
  // A section starting just past the last zolt score holds no scored frame.
  EXPECT_EQ(restamped[1].zolt_score, 0.f);
}

// A group whose frames show a road trip is a travel group: the scene of its
// sections is "travel" itself.
TEST(ModuleSection, ATravelGroupIsNamedTravel) {
  const VideoSceneRunner runner;
  const auto road = std::find(runner.scene_classes.begin(), runner.scene_classes.end(), "road_trip");
  ASSERT_NE(road, runner.scene_classes.end());
  FullModuleInfo info;
  info.total.pps_score.assign(300, 4.f);
  for (int f = 0; f < 300; f += 30) {
    std::vector<float> scores(runner.scene_classes.size(), 0.f);
    scores[static_cast<size_t>(road - runner.scene_classes.begin())] = 0.9f;
    info.video_scene.frame_ids.push_back(f);
    info.video_scene.scores.push_back(scores);
  }
  SectionInfo trip(0, 300);
  trip.video_stem = "v";
  EXPECT_EQ(ModuleSection().GetGroupVideoScene({trip}, {{"v", info}}, false), "travel");
}

// Frames with a detected child make the group a child group; its module
// sections of baby and highlight gain the child theme's bonus.
TEST(ModuleSection, ChildGroupRescoresItsSections) {
  ModuleSection analyser;
  FullModuleInfo info;
  info.total.pps_score.assign(300, 4.f);
  DetResult baby;
  baby.confs = {0.8f};
  for (int f = 100; f <= 200; f += 10) {
    info.video_scene.frame_ids.push_back(f);
    info.video_scene.scores.push_back(std::vector<float>(21, 0.f));
    info.baby.frame_ids.push_back(f);
    info.baby.det_res.push_back(baby);
  }
  const FullModuleInfoMap results{{"v", info}};
  SectionInfo both = Section(1100, 1200, 1000);
  both.video_stem = "v";
  both.type = "module";
  both.module = {"baby", "highlight"};
  SectionInfo plain = both;
  plain.module = {"highlight"};
  std::vector<SectionInfo> sections{both, plain};
  EXPECT_EQ(analyser.GetGroupVideoScene(sections, results, true), "child");
  EXPECT_EQ(analyser.GetGroupVideoScene(sections, results, false), "vlog");  // no frames there
  EXPECT_EQ(analyser.GetGroupVideoScene({}, results, false), "vlog");

  ModuleSection::HandleSectionOffset(sections, false);
  ASSERT_EQ(analyser.HandleSectionScoreByVideoScene(results, analyser.section_config(), false, sections), 0);
  EXPECT_FLOAT_EQ(sections[0].score, 4.5f);
  EXPECT_FLOAT_EQ(sections[1].score, 4.f);

  // A section of a video without results: nothing is rescored.
  SectionInfo stray = sections[0];
  stray.video_stem = "missing";
  stray.score = -1.f;
  std::vector<SectionInfo> with_stray{sections[0], stray};
  with_stray[0].score = -1.f;
  EXPECT_EQ(analyser.HandleSectionScoreByVideoScene(results, analyser.section_config(), false, with_stray), 716);
  EXPECT_FLOAT_EQ(with_stray[0].score, -1.f);
}

// Per video, a section whose frames mostly score low on the highlight-waste
// filter is taken out and recorded under the module's name; a video without
// module results contributes nothing.
TEST(ModuleSection, RemoveWasteSectionTakesOutHighlightWastePerVideo) {
  ModuleSection analyser;
  FullModuleInfoMap infos;
  for (const char* video : {"a", "b"}) {
    FullModuleInfo& info = infos[video];
    info.hl_waste_filter.pps_score.assign(300, 9.f);
    info.hl.ori_score.assign(300, 1.f);
  }
  for (int f = 0; f < 50; ++f) infos["a"].hl_waste_filter.pps_score[f] = 1.f;
  std::vector<SectionInfo> sections;
  for (const auto& v : std::vector<std::pair<const char*, std::pair<int, int>>>{
           {"a", {0, 50}}, {"a", {50, 100}}, {"b", {0, 50}}, {"c", {0, 50}}}) {
    SectionInfo s(v.second.first, v.second.second);
    s.type = "normal";
    s.video_stem = v.first;
    sections.push_back(s);
  }
  VideoSectionMap video_sections{{"a", {sections[0], sections[1]}}, {"b", {sections[2]}}};
  GroupSectionMap video_groups;
  std::vector<SectionInfo> result;
  ASSERT_EQ(analyser.RemoveWasteSection(sections, infos, video_sections, video_groups, result), 0);
  std::vector<std::pair<std::string, int>> kept;
  for (const SectionInfo& r : result) kept.emplace_back(r.video_stem, r.start);
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::pair<std::string, int>>{{"a", 50}, {"b", 0}}));
  ASSERT_EQ(video_groups["a"].count("hl_waste_filter"), 1u);
  EXPECT_EQ(video_groups["a"].at("hl_waste_filter").group_type, "bad");
  ASSERT_EQ(video_groups["a"].at("hl_waste_filter").sections.size(), 1u);
  EXPECT_EQ(video_groups["a"].at("hl_waste_filter").sections[0].start, 0);
  EXPECT_EQ(video_sections["a"][0].type, "hl_waste_filter");
  EXPECT_TRUE(video_groups["b"]["hl_waste_filter"].sections.empty());
}

}  // namespace
}  // namespace dynamic_ae
}  // namespace vxa
