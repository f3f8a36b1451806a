#include "application/dynamic_ae/backend/section/module_section_impl.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "application/dynamic_ae/backend/backend_config.h"
#include "application/dynamic_ae/dynamic_ae_impl/dynamic_ae_types.h"
#include "application/dynamic_ae/dynamic_ae_impl/full_module_info.h"

namespace vxa {
namespace dynamic_ae {
namespace {

using Sec = SectionInfo;
using Group = GroupSectionInfo;
using Range = std::pair<int, int>;

using Config = SectionConfig;

Sec S(int start, int end, std::string type = "none", std::vector<std::string> module = {}) {
  Sec s = MakeSection<Sec>(start, end);
  s.type = std::move(type);
  s.module = std::move(module);
  return s;
}

std::vector<Range> Ranges(const std::vector<Sec>& list) {
  std::vector<Range> out;
  for (const auto& s : list) out.emplace_back(s.start, s.end);
  return out;
}

// Scores of `n` frames at `base`, with [from, to) set to `value`.
std::vector<float> Series(int n, float base, std::vector<std::pair<Range, float>> stretches = {}) {
  std::vector<float> v(static_cast<size_t>(n), base);
  for (const auto& st : stretches) {
    for (int i = st.first.first; i < st.first.second; ++i) v[static_cast<size_t>(i)] = st.second;
  }
  return v;
}

TEST(SectionRuns, HighRunsOfHandMadeSeries) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> scores;
    float threshold;
    std::vector<Range> runs;
  } cases[] = {
      {{1, 5, 5, 1, 5}, 5.f, {{1, 3}, {4, 5}}},
      {{4.9999995f, 4.9999995f}, 5.f, {{0, 2}}},  // within 1e-6 reaches
      {{4.99999f, 6.f}, 5.f, {{1, 2}}},           // 1e-5 below does not
      {{1, 1, 1}, 5.f, {}},
      {{}, 5.f, {}},
      {{7, 7, 7}, 5.f, {{0, 3}}},
      {{7, nan, 7}, 5.f, {{0, 1}, {2, 3}}},
      {{1, 9, 1}, 5.f, {{1, 2}}},
  };
  for (const auto& c : cases) {
    std::vector<Sec> runs{S(99, 100)};
    EXPECT_EQ(GetHighSection(c.scores, c.threshold, runs, -1, -1), 0);
    EXPECT_EQ(Ranges(runs), c.runs);
    for (const auto& r : runs) EXPECT_EQ(r.type, "none");
  }
}

TEST(SectionRuns, RemainderAndOverlapCutting) {
  struct Case {
    Range whole;
    std::vector<Range> cuts;
    std::vector<Range> remain;       // GetRemainSection (cuts inside, not nested)
    std::vector<Range> overlap_cut;  // CutSectionsFromSectionsWhenOverlap
  } cases[] = {
      {{0, 100}, {{60, 70}, {10, 20}}, {{0, 10}, {20, 60}, {70, 100}}, {{0, 10}, {20, 60}, {70, 100}}},
      {{0, 100}, {{0, 100}}, {}, {}},
      {{0, 100}, {{0, 50}, {50, 100}}, {}, {}},
      {{0, 100}, {{50, 100}}, {{0, 50}}, {{0, 50}}},
      {{0, 100}, {{10, 40}, {30, 60}}, {{0, 10}, {60, 100}}, {{0, 10}, {60, 100}}},
  };
  for (const auto& c : cases) {
    Sec whole = S(c.whole.first, c.whole.second, "module", {"highlight"});
    std::vector<Sec> cuts;
    for (const auto& r : c.cuts) cuts.push_back(S(r.first, r.second));
    std::vector<Sec> remain;
    GetRemainSection(whole, cuts, remain);
    EXPECT_EQ(Ranges(remain), c.remain);
    EXPECT_TRUE(std::is_sorted(cuts.begin(), cuts.end(),
                               [](const Sec& a, const Sec& b) { return a.start < b.start; }));
    for (const auto& r : remain) EXPECT_EQ(r.type, "none");
    std::vector<Sec> pieces;
    EXPECT_EQ(CutSectionsFromSectionsWhenOverlap(std::vector<Sec>{whole}, cuts, pieces), 0);
    EXPECT_EQ(Ranges(pieces), c.overlap_cut);
    for (const auto& p : pieces) {
      EXPECT_EQ(p.type, "module");
      EXPECT_EQ(p.module, std::vector<std::string>{"highlight"});
    }
  }
  // No cuts: the section comes back with all its fields.
  std::vector<Sec> none;
  std::vector<Sec> remain;
  GetRemainSection(S(5, 9, "still"), none, remain);
  ASSERT_EQ(remain.size(), 1u);
  EXPECT_EQ(remain[0].type, "still");
  // A cutter that only touches, and an empty section, leave the section as it is.
  std::vector<Sec> pieces;
  EXPECT_EQ(CutSectionsFromSectionsWhenOverlap(std::vector<Sec>{S(0, 100), S(40, 40)},
                                               std::vector<Sec>{S(100, 150), S(30, 50)}, pieces),
            0);
  EXPECT_EQ(Ranges(pieces), (std::vector<Range>{{0, 30}, {50, 100}, {40, 40}}));
}

// The members in their declared order.
TEST(SectionLengths, TheRecordKeepsItsDeclaredOrder) {
  LengthInfo info;
  const char* fields[] = {reinterpret_cast<const char*>(&info.min_len),
                          reinterpret_cast<const char*>(&info.max_len),
                          reinterpret_cast<const char*>(&info.short_len),
                          reinterpret_cast<const char*>(&info.split_len),
                          reinterpret_cast<const char*>(&info.even_len),
                          reinterpret_cast<const char*>(&info.extend_len),
                          reinterpret_cast<const char*>(&info.max_merge_len),
                          reinterpret_cast<const char*>(&info.extend_min),
                          reinterpret_cast<const char*>(&info.extend_max),
                          reinterpret_cast<const char*>(&info.dim_min_len),
                          reinterpret_cast<const char*>(&info.head_trim),
                          reinterpret_cast<const char*>(&info.tail_trim),
                          reinterpret_cast<const char*>(&info.fps)};
  for (size_t i = 1; i < sizeof(fields) / sizeof(fields[0]); ++i) EXPECT_LT(fields[i - 1], fields[i]) << i;
}

TEST(SectionLengths, FramesOfTheConfiguredSeconds) {
  Config config;
  const LengthInfo at30 = GetLenInfo(config, 30.f, 300);
  EXPECT_EQ(at30.min_len, 60);
  EXPECT_EQ(at30.max_len, 90);
  EXPECT_EQ(at30.short_len, 15);
  EXPECT_EQ(at30.split_len, 90);
  EXPECT_EQ(at30.even_len, 60);
  EXPECT_EQ(at30.extend_len, 30);
  EXPECT_EQ(at30.max_merge_len, 210);  // 6.5 s counts as 7 s
  EXPECT_EQ(at30.extend_min, 15);
  EXPECT_EQ(at30.extend_max, 90);
  EXPECT_EQ(at30.dim_min_len.at("face"), 36);
  EXPECT_EQ(at30.dim_min_len.at("scenery_det"), 90);

  const LengthInfo shortvid = GetLenInfo(config, 30.f, 60);
  EXPECT_EQ(shortvid.max_len, 60);
  EXPECT_EQ(shortvid.split_len, 60);
  EXPECT_EQ(shortvid.max_merge_len, 60);
  EXPECT_EQ(shortvid.dim_min_len.at("scenery_det"), 60);
  EXPECT_EQ(shortvid.min_len, 60);
  EXPECT_EQ(shortvid.short_len, 15);

  // Halves round away from zero: 0.5 s at 25 fps is 12.5 frames.
  const LengthInfo at25 = GetLenInfo(config, 25.f, 1000);
  EXPECT_EQ(at25.short_len, 13);
  EXPECT_EQ(at25.extend_min, 13);
  EXPECT_EQ(at25.max_merge_len, 175);

  // At a tenth of a frame per second every length rounds to no frame: the
  // clamped ones stay at one frame, the two unclamped ones are 0; the trims
  // are whole seconds, copied as they are.
  config.spare_pair = {2, 3};
  const LengthInfo slow = GetLenInfo(config, 0.1f, 100);
  EXPECT_EQ(slow.min_len, 1);
  EXPECT_EQ(slow.max_len, 0);
  EXPECT_EQ(slow.short_len, 1);
  EXPECT_EQ(slow.split_len, 1);
  EXPECT_EQ(slow.even_len, 1);
  EXPECT_EQ(slow.extend_len, 1);
  EXPECT_EQ(slow.max_merge_len, 1);
  EXPECT_EQ(slow.extend_min, 0);
  EXPECT_EQ(slow.extend_max, 0);
  EXPECT_EQ(slow.dim_min_len.at("face"), 1);
  EXPECT_EQ(slow.head_trim, 2);
  EXPECT_EQ(slow.tail_trim, 3);
}

// One hand-made video of 300 frames at 30 fps: unsampled noise at its head,
// an occluded stretch, a long still stretch in which a person is seen once,
// and shake at its tail.
struct HandMadeVideo {
  FullModuleInfo info;
  VideoInfo video;
  HandMadeVideo() {
    video.fps = 30.f;
    video.frame_count = 300;
    info.unsampled.pps_score = Series(300, 10.f, {{{0, 5}, 0.f}});
    info.occlusion.pps_score = Series(300, 9.f, {{{100, 130}, 1.f}});
    info.motion.pps_score = Series(300, 8.f, {{{150, 270}, 0.5f}});
    info.shake.pps_score = Series(300, 9.f, {{{297, 300}, 2.f}});
    info.animal.pps_score = Series(300, 0.f, {{{240, 241}, 3.f}});  // equal: not seen
    info.pcd.pps_score = Series(300, 0.f, {{{220, 221}, 9.f}});
  }
};

TEST(BadSections, HandMadeVideoIsCutIntoKeptAndRemovedPieces) {
  HandMadeVideo v;
  Config config;
  std::vector<Sec> sections{S(0, 300)};
  std::vector<std::vector<Sec>> bad_lists;
  std::unordered_map<std::string, Group> groups;
  testing::internal::CaptureStdout();
  ASSERT_EQ(HandleAllBadSection(config, v.info, v.video, sections, bad_lists, groups), 0);
  // The shake pass announces itself; there are no highlight-waste scores.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "run shake!\n");

  // The window 210..270 of the still stretch holds the person and comes back,
  // joined with what follows it.
  EXPECT_EQ(Ranges(sections), (std::vector<Range>{{5, 100}, {130, 150}, {210, 297}}));
  ASSERT_EQ(bad_lists.size(), 4u);  // the passes whose scores exist
  EXPECT_EQ(Ranges(bad_lists[0]), (std::vector<Range>{{0, 5}}));
  EXPECT_EQ(bad_lists[0][0].type, "unsample");
  EXPECT_EQ(Ranges(bad_lists[1]), (std::vector<Range>{{100, 130}}));
  EXPECT_EQ(bad_lists[1][0].type, "occlusion");
  EXPECT_EQ(Ranges(bad_lists[2]), (std::vector<Range>{{150, 270}}));  // as found
  EXPECT_EQ(Ranges(bad_lists[3]), (std::vector<Range>{{297, 300}}));
  EXPECT_EQ(bad_lists[3][0].type, "shake");

  ASSERT_EQ(groups.size(), 4u);
  EXPECT_EQ(groups.at("unsampled").group_type, "unsample");
  EXPECT_EQ(groups.at("occlusion").group_type, "bad");
  EXPECT_EQ(Ranges(groups.at("still").sections), (std::vector<Range>{{150, 210}}));  // compensated
  EXPECT_EQ(groups.at("still").sections[0].type, "still");
  EXPECT_EQ(groups.at("shake").group_type, "bad");
  for (const auto& s : sections) EXPECT_EQ(s.type, "none");
}

// The shake pass and the highlight-waste pass announce themselves on the
// standard output, and only they.
TEST(BadSections, OnlyTheShakeAndWastePassesAnnounceThemselves) {
  HandMadeVideo v;
  const auto announced = [&](const FullModuleInfo& info, const Config& config) {
    std::vector<Sec> sections{S(0, 300)};
    std::vector<std::vector<Sec>> bad_lists;
    std::unordered_map<std::string, Group> groups;
    testing::internal::CaptureStdout();
    HandleAllBadSection(config, info, v.video, sections, bad_lists, groups);
    std::istringstream out(testing::internal::GetCapturedStdout());
    std::vector<std::string> lines;
    for (std::string line; std::getline(out, line);) {
      if (line.rfind("run ", 0) == 0) lines.push_back(line);
    }
    return lines;
  };
  Config config;
  EXPECT_EQ(announced(v.info, config), (std::vector<std::string>{"run shake!"}));
  FullModuleInfo waste = v.info;
  waste.hlwaste.pps_score = Series(300, 9.f);
  EXPECT_EQ(announced(waste, config), (std::vector<std::string>{"run shake!", "run hl_waste!"}));
  waste.shake.pps_score.clear();
  EXPECT_EQ(announced(waste, config), (std::vector<std::string>{"run hl_waste!"}));
  // The unsample switch leaves the other passes running.
  config.use_unsample_pass = false;
  EXPECT_EQ(announced(waste, config), (std::vector<std::string>{"run hl_waste!"}));
}

TEST(BadSections, SwitchesAndPanoramicTracks) {
  HandMadeVideo v;
  Config config;
  {
    Config off = config;
    off.use_unsample_pass = false;
    std::vector<Sec> sections{S(0, 300)};
    std::vector<std::vector<Sec>> bad_lists;
    std::unordered_map<std::string, Group> groups;
    // Only the unsampled pass is off: the frames 0..5 stay, the other
    // passes still cut.
    ASSERT_EQ(HandleAllBadSection(off, v.info, v.video, sections, bad_lists, groups), 0);
    EXPECT_EQ(Ranges(sections), (std::vector<Range>{{0, 100}, {130, 150}, {210, 297}}));
    ASSERT_EQ(bad_lists.size(), 3u);
    EXPECT_EQ(Ranges(bad_lists[0]), (std::vector<Range>{{100, 130}}));
    EXPECT_EQ(bad_lists[0][0].type, "occlusion");
    EXPECT_EQ(Ranges(bad_lists[2]), (std::vector<Range>{{297, 300}}));
    EXPECT_EQ(groups.count("unsampled"), 0u);
    EXPECT_EQ(groups.size(), 3u);
    EXPECT_EQ(Ranges(groups.at("still").sections), (std::vector<Range>{{150, 210}}));
  }
  {
    VideoInfo moving = v.video;
    moving.pano_section.move_type = 7;  // no pass at all
    std::vector<Sec> sections{S(0, 300)};
    std::vector<std::vector<Sec>> bad_lists;
    std::unordered_map<std::string, Group> groups;
    HandleAllBadSection(config, v.info, moving, sections, bad_lists, groups);
    EXPECT_EQ(Ranges(sections), (std::vector<Range>{{0, 300}}));
    EXPECT_TRUE(bad_lists.empty());
  }
  {
    // move type 4 runs the passes, then every piece a pass cut moves to
    // the camera-motion group; a section no pass touched stays.
    VideoInfo moving = v.video;
    moving.pano_section.move_type = 4;
    std::vector<Sec> sections{S(0, 300), S(5, 100)};
    FullModuleInfo clean;
    clean.occlusion.pps_score = Series(300, 9.f, {{{200, 210}, 1.f}});
    std::vector<std::vector<Sec>> bad_lists;
    std::unordered_map<std::string, Group> groups;
    HandleAllBadSection(config, clean, moving, sections, bad_lists, groups);
    EXPECT_EQ(Ranges(sections), (std::vector<Range>{{5, 100}}));
    ASSERT_TRUE(groups.count("camera_motion"));
    EXPECT_EQ(Ranges(groups.at("camera_motion").sections), (std::vector<Range>{{0, 200}, {210, 300}}));
    EXPECT_EQ(groups.at("camera_motion").sections[0].type, "camera_motion");
  }
  {
    // An asteroid track without a move is camera motion as a whole, and the
    // camera-motion pass over the emptied list keeps that group.
    VideoInfo asteroid = v.video;
    asteroid.pano_section.section_types = {0};
    FullModuleInfo info = v.info;
    info.camera_motion.pps_score = Series(300, 10.f);
    std::vector<Sec> sections{S(0, 300)};
    std::vector<std::vector<Sec>> bad_lists;
    std::unordered_map<std::string, Group> groups;
    HandleAllBadSection(config, info, asteroid, sections, bad_lists, groups);
    EXPECT_TRUE(sections.empty());
    EXPECT_EQ(Ranges(groups.at("camera_motion").sections), (std::vector<Range>{{0, 300}}));
    EXPECT_EQ(groups.at("camera_motion").sections[0].type, "camera_motion");
    EXPECT_TRUE(groups.at("occlusion").sections.empty());
  }
}

// A pass that runs replaces its group even when it removes nothing; other
// entries stay.
TEST(BadSections, APassReplacesItsGroupEvenWhenItRemovesNothing) {
  Config config;
  FullModuleInfo info;
  info.occlusion.pps_score = Series(100, 9.f);
  VideoInfo video;
  video.fps = 30.f;
  std::vector<Sec> sections{S(0, 100)};
  std::vector<std::vector<Sec>> bad_lists;
  std::unordered_map<std::string, Group> groups;
  groups["occlusion"] = Group(std::vector<Sec>{S(1, 2, "occlusion")}, "old");
  groups["other"] = Group(std::vector<Sec>{S(3, 4)}, "kept");
  ASSERT_EQ(HandleAllBadSection(config, info, video, sections, bad_lists, groups), 0);
  EXPECT_TRUE(groups.at("occlusion").sections.empty());
  EXPECT_EQ(groups.at("occlusion").group_type, "bad");
  EXPECT_EQ(groups.at("other").group_type, "kept");
  ASSERT_EQ(bad_lists.size(), 1u);
  EXPECT_TRUE(bad_lists[0].empty());
}

TEST(BadSections, StillCompensationWindowsAndShortScores) {
  Config config;
  FullModuleInfo info;
  info.animal.pps_score = Series(150, 0.f);
  info.pcd.pps_score = Series(150, 0.f, {{{70, 71}, 5.f}});
  std::vector<Sec> good{S(150, 200)};
  std::vector<Sec> still{S(0, 150, "still")};
  ASSERT_EQ(CompensateStillSection(good, still, info, config, 30), 0);
  EXPECT_EQ(Ranges(good), (std::vector<Range>{{60, 120}, {150, 200}}));
  EXPECT_EQ(Ranges(still), (std::vector<Range>{{0, 60}, {120, 150}}));
  for (const auto& s : still) EXPECT_EQ(s.type, "still");

  // Every frame seen: the piece comes back whole, joined with its neighbour.
  info.pcd.pps_score = Series(150, 5.f);
  good = {S(150, 200)};
  still = {S(0, 150, "still")};
  ASSERT_EQ(CompensateStillSection(good, still, info, config, 30), 0);
  EXPECT_EQ(Ranges(good), (std::vector<Range>{{0, 200}}));
  EXPECT_TRUE(still.empty());

  // A piece that does not end after it starts is passed over, however seen
  // its frames are.
  good = {};
  still = {S(90, 40, "still"), S(30, 30, "still")};
  ASSERT_EQ(CompensateStillSection(good, still, info, config, 30), 0);
  EXPECT_TRUE(good.empty());
  EXPECT_EQ(Ranges(still), (std::vector<Range>{{30, 30}, {90, 40}}));

  // The person scores end before the piece does.
  info.pcd.pps_score = Series(100, 0.f);
  good = {};
  still = {S(0, 150, "still")};
  EXPECT_EQ(CompensateStillSection(good, still, info, config, 30), 723);
}

TEST(BadSections, CameraMotionIntervalsCutSections) {
  VideoInfo video;
  video.pano_section.move_type = 0;
  PanoVideoSectionInfo::CameraMotionSection inside;
  inside.first_frame = 40;
  inside.last_frame = 60;
  inside.move_type = 5;
  PanoVideoSectionInfo::CameraMotionSection second = inside;
  second.first_frame = 70;
  second.last_frame = 80;
  second.move_type = 6;
  video.pano_section.camera_motions = {inside, second};
  Sec carried = S(200, 210);
  carried.pano_info.start_frame = 1;
  std::vector<Sec> sections{S(0, 100), carried};
  HandleCameraMotionSection(video, sections);
  EXPECT_EQ(Ranges(sections), (std::vector<Range>{{0, 40}, {40, 60}, {60, 70}, {70, 80}, {80, 100}, {200, 210}}));
  EXPECT_EQ(sections[1].pano_info.move_type, 5);
  EXPECT_EQ(sections[3].pano_info.move_type, 6);
  EXPECT_EQ(sections[0].pano_info.move_type, 0);
  EXPECT_EQ(sections[5].pano_info.start_frame, 1);
}

TEST(SectionScores, LabelsAndThemeBonuses) {
  Config config;
  const SectionConfig::SectionModeConfig& animal = config.animal_mode;
  const std::vector<float> total = Series(20, 4.f, {{{0, 2}, 8.f}});  // 8 8 4 4 ...
  struct Case {
    Sec section;
    const SectionConfig::SectionModeConfig* mode;
    float score;
  } cases[] = {
      {S(0, 4), nullptr, 6.f},
      {S(0, 1), nullptr, 8.f},
      {S(3, 3), nullptr, 0.f},
      {S(3, 3, "module", {"highlight@start"}), nullptr, 2.f},
      {S(2, 6, "none", {"highlight@start"}), nullptr, 4.f},
      {S(2, 6, "module", {"a@start", "a@peak", "highlight@special"}), nullptr, 8.f},
      {S(2, 6, "module", {"a@peak", "b@peak"}), nullptr, 8.f},
      {S(2, 6, "module", {"a@start@peak"}), nullptr, 8.f},
      {S(2, 6, "module", {"a@end", "a@center"}), nullptr, 4.f},
      {S(2, 6, "module", {"BEST", "BEST"}), nullptr, 8.f},
      {S(2, 6, "module", {"animal", "highlight", "animal@pcd"}), &animal, 7.5f},
      {S(2, 6, "module", {"animal", "highlight"}), &animal, 4.5f},
      {S(2, 6, "module", {"animal", "animal@pcd", "animal@pcd"}), &animal, 5.f},
  };
  for (const auto& c : cases) {
    std::vector<Sec> list{c.section};
    EXPECT_EQ(HandleSectionScore(list, total, config, c.mode), 0);
    EXPECT_FLOAT_EQ(list[0].score, c.score) << c.section.start << "-" << c.section.end;
  }
  EXPECT_TRUE(isSubset({}, {"x"}));
  EXPECT_TRUE(isSubset({"a", "a"}, {"b", "a"}));
  EXPECT_FALSE(isSubset({"a", "c"}, {"a"}));
}

TEST(SectionGroups, EvenShortGroupsAndSelection) {
  Config config;
  Sec moving = S(300, 600);
  moving.pano_info.move_type = 1;
  Sec ranked = S(0, 150, "none", {"x"});
  ranked.pano_info.section_rank = 1;
  std::vector<Sec> even;
  EXPECT_EQ(HandleSectionEvenly(std::vector<Sec>{ranked, S(160, 220, "none", {"y"}), moving}, 60, even), 0);
  EXPECT_EQ(Ranges(even), (std::vector<Range>{{0, 60}, {60, 120}, {120, 150}, {160, 220}, {300, 600}}));
  for (const auto& s : even) EXPECT_EQ(s.type, "normal");
  // Pieces carry nothing of their section but its panoramic record; a
  // section of exactly the even length (here one starting past frame 0) is
  // copied whole.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(even[i].module.empty()) << i;
    EXPECT_EQ(even[i].pano_info.section_rank, 1) << i;
  }
  EXPECT_EQ(even[3].module, std::vector<std::string>{"y"});
  EXPECT_EQ(even[4].pano_info.move_type, 1);

  std::vector<Sec> shorts;
  std::vector<Sec> longs;
  even.push_back(S(700, 700));
  HandleShortSection(even, 60, shorts, longs);
  EXPECT_EQ(Ranges(shorts), (std::vector<Range>{{120, 150}}));
  EXPECT_EQ(shorts[0].type, "short");
  EXPECT_EQ(Ranges(longs), (std::vector<Range>{{0, 60}, {60, 120}, {160, 220}, {300, 600}}));

  std::unordered_map<std::string, std::vector<Sec>> groups;
  GetDimGroupDict(std::vector<Sec>{S(50, 60, "module", {"baby", "highlight"}),
                                   S(10, 20, "module", {"highlight", "baby", "baby"}), S(5, 8)},
                  "###", groups);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(Ranges(groups.at("baby###highlight")), (std::vector<Range>{{50, 60}, {10, 20}}));
  EXPECT_EQ(groups.at("").size(), 1u);

  std::vector<Sec> selected;
  GetSelectedSectionList(groups, std::vector<Sec>{S(0, 4)}, config, selected);
  EXPECT_EQ(Ranges(selected), (std::vector<Range>{{5, 8}, {10, 20}, {50, 60}, {0, 4}}));
  Config one = config;
  one.max_sections_per_dim = 1;
  one.max_other_sections = 0;
  GetSelectedSectionList(groups, std::vector<Sec>{S(0, 4)}, one, selected);
  EXPECT_EQ(Ranges(selected), (std::vector<Range>{{5, 8}, {50, 60}}));

  AddSectionInfo(selected, 30.f, "clip.a.mp4");
  for (size_t i = 0; i < selected.size(); ++i) {
    EXPECT_EQ(selected[i].select_index, static_cast<int>(i));
    EXPECT_EQ(selected[i].video_stem, "clip");
    EXPECT_FLOAT_EQ(selected[i].fps, 30.f);
  }
  AddSectionInfo(selected, 30.f, "plain");
  EXPECT_EQ(selected[0].video_stem, "plain");
}

// The merge, extend and split stages at the length limits of a 30 fps video.
TEST(SectionReshape, MergeExtendSplitAtTheLengthLimits) {
  Config config;
  const LengthInfo len = GetLenInfo(config, 30.f, 3000);

  std::vector<Sec> merged;
  NaiveMergeOverlap(std::vector<Sec>{S(0, 10, "module"), S(20, 30), S(5, 25)}, merged);
  EXPECT_EQ(Ranges(merged), (std::vector<Range>{{0, 25}, {20, 30}}));
  EXPECT_EQ(merged[0].type, "module");
  NaiveMergeOverlap(std::vector<Sec>{S(0, 10), S(10, 20)}, merged);
  EXPECT_EQ(Ranges(merged), (std::vector<Range>{{0, 10}, {10, 20}}));
  NaiveMergeOverlap(std::vector<Sec>{S(10, 20), S(0, 10)}, merged);  // touching from the other side
  EXPECT_EQ(Ranges(merged), (std::vector<Range>{{10, 20}, {0, 10}}));

  // Split at max_len 90 into pieces of split_len 90.
  std::vector<Sec> pieces;
  NaiveSplitSection(std::vector<Sec>{S(0, 90, "module", {"doing"}), S(100, 191), S(200, 380)}, len.max_len,
                    len.split_len, pieces);
  EXPECT_EQ(Ranges(pieces), (std::vector<Range>{{0, 90}, {100, 190}, {190, 191}, {200, 290}, {290, 380}}));
  EXPECT_EQ(pieces[0].module, std::vector<std::string>{"doing"});
  NaiveSplitSection(std::vector<Sec>{S(0, 7)}, 3, 3, pieces);
  EXPECT_EQ(Ranges(pieces), (std::vector<Range>{{0, 3}, {3, 6}, {6, 7}}));
  NaiveSplitSection(std::vector<Sec>{S(0, 3)}, 2, 1, pieces);
  EXPECT_EQ(Ranges(pieces), (std::vector<Range>{{0, 1}, {1, 2}, {2, 3}}));

  // Extend to min_len 60 inside the reference; a section of exactly 60
  // frames needs no reference.
  std::vector<Sec> extended;
  NaiveExtendSection(
      std::vector<Sec>{S(10, 13, "module"), S(90, 95), S(200, 202), S(0, 60), S(500, 503), S(300, 360)},
      std::vector<Sec>{S(0, 100), S(190, 220)}, len.min_len, extended);
  EXPECT_EQ(Ranges(extended), (std::vector<Range>{{0, 60}, {40, 100}, {190, 220}, {0, 60}, {300, 360}}));
  for (const auto& s : extended) EXPECT_EQ(s.type, "none");

  // Widen good dimensions by extend_len 30 within the bounds 15 and 90.
  std::vector<Sec> widened;
  ExtendGoodSection(std::vector<Sec>{S(100, 110, "module", {"highlight"}), S(100, 190, "module", {"highlight"}),
                                     S(100, 150, "module", {"highlight"}), S(100, 120, "module", {"doing"}),
                                     S(100, 120, "module", {"doing", "user_mark"}), S(100, 120, "none", {"doing"}),
                                     S(2000, 2020, "module", {"doing"})},
                    std::vector<Sec>{S(0, 1000)}, config, len.extend_len, len.extend_min, len.extend_max, widened);
  EXPECT_EQ(Ranges(widened),
            (std::vector<Range>{{100, 110}, {100, 190}, {70, 180}, {70, 150}, {100, 120}, {100, 120}}));
  EXPECT_EQ(widened[3].module, std::vector<std::string>{"doing"});
  EXPECT_EQ(widened[3].type, "module");

  // Absorb along "imu" up to max_merge_len 210.
  std::vector<Sec> absorbed;
  MergeDimSection(std::vector<Sec>{S(0, 90, "module", {"imu"}), S(90, 299, "module", {"imu", "face"})}, config,
                  len.max_merge_len, absorbed);
  ASSERT_EQ(Ranges(absorbed), (std::vector<Range>{{0, 90}}));
  EXPECT_EQ(absorbed[0].module, (std::vector<std::string>{"face", "imu"}));
  MergeDimSection(std::vector<Sec>{S(0, 90, "module", {"imu"}), S(90, 300, "module", {"imu"})}, config,
                  len.max_merge_len, absorbed);
  EXPECT_EQ(Ranges(absorbed), (std::vector<Range>{{0, 90}, {90, 300}}));
  MergeDimSection(std::vector<Sec>{S(0, 90, "module", {"imu"}), S(91, 150, "module", {"imu"})}, config,
                  len.max_merge_len, absorbed);
  EXPECT_EQ(Ranges(absorbed), (std::vector<Range>{{0, 90}, {91, 150}}));
  MergeDimSection(std::vector<Sec>{S(0, 90, "module", {"imu"}), S(90, 100), S(100, 150, "module", {"imu"})},
                  config, len.max_merge_len, absorbed);
  EXPECT_EQ(Ranges(absorbed), (std::vector<Range>{{0, 90}, {90, 100}, {100, 150}}));
  MergeDimSection(std::vector<Sec>{S(0, 90, "module", {"imu"}), S(90, 100, "module", {"imu"})}, config, -1,
                  absorbed);
  EXPECT_EQ(Ranges(absorbed), (std::vector<Range>{{0, 90}, {90, 100}}));
}

TEST(SectionReshape, HighPrioritySectionsStayWhole) {
  const std::vector<std::string> high_dims{"imu", "highlight", "user_mark", "interval_takeover"};
  std::vector<Sec> timeline;
  std::vector<Sec> high;
  EXPECT_EQ(SeparateHighPrioritySections(std::vector<Sec>{S(0, 25, "normal"), S(20, 30, "module", {"highlight"}),
                                                          S(28, 60, "normal"), S(70, 80, "normal", {"face"})},
                                         high_dims, timeline, high),
            0);
  EXPECT_EQ(Ranges(high), (std::vector<Range>{{20, 30}}));
  EXPECT_EQ(Ranges(timeline), (std::vector<Range>{{0, 20}, {20, 30}, {30, 60}, {70, 80}}));
  EXPECT_EQ(timeline[0].type, "none");
  EXPECT_EQ(timeline[1].module, std::vector<std::string>{"highlight"});
  EXPECT_EQ(timeline[3].module, std::vector<std::string>{"face"});

  // A high section that only touches another stays apart from it.
  SeparateHighPrioritySections(std::vector<Sec>{S(10, 20, "module", {"imu"}), S(20, 40, "normal")}, high_dims,
                               timeline, high);
  EXPECT_EQ(Ranges(timeline), (std::vector<Range>{{10, 20}, {20, 40}}));
  EXPECT_EQ(timeline[1].type, "normal");

  // Sections of equal start keep their order: the span takes the fields of
  // the one listed first.
  SeparateHighPrioritySections(std::vector<Sec>{S(0, 30, "module", {"face"}), S(0, 60, "module", {"pov"})},
                               high_dims, timeline, high);
  EXPECT_EQ(Ranges(timeline), (std::vector<Range>{{0, 60}}));
  EXPECT_EQ(timeline[0].module, std::vector<std::string>{"face"});

  std::vector<Sec> remains;
  CutSectionsFromSections(std::vector<Sec>{S(0, 100)}, std::vector<Sec>{S(20, 30), S(50, 60), S(90, 110)},
                          remains);
  EXPECT_EQ(Ranges(remains), (std::vector<Range>{{0, 20}, {30, 50}, {60, 100}}));
}

// A hand-made video of 600 frames at 30 fps: unsampled noise at its head,
// a still stretch, an occluded stretch and one highlight of two seconds,
// cut by the whole pipeline into the sections worked out by hand.
// The closing length check measures each section's own length: sections far
// into the video pass when none is longer than the limit.
TEST(SectionReshape, TheLengthCheckMeasuresEachSectionsLength) {
  Config config;
  FullModuleInfo info;
  info.total.pps_score = Series(900, 1.f);
  VideoInfo video;
  video.fps = 30.f;
  video.frame_count = 900;
  const LengthInfo len = GetLenInfo(config, 30.f, 900);
  const std::unordered_map<std::string, std::vector<Sec>> dims{
      {"face", {S(600, 690, "module", {"face"})}}, {"pov", {S(300, 360, "module", {"pov"})}}};
  std::vector<Sec> result;
  EXPECT_EQ(MergeSplitDimOverlap(dims, config, info, std::vector<Sec>{S(0, 900)}, "", video, len, result), 0);
  ASSERT_FALSE(result.empty());
  for (const auto& s : result) {
    EXPECT_GE(s.start, 250);
    EXPECT_LE(s.end - s.start, std::max(len.max_len, len.max_merge_len));
  }
  // A camera move among the base sections comes back as it is, and the
  // dimension stretches give way to it; the others take the video's
  // panoramic record.
  Sec pan = S(600, 700, "module", {"pan"});
  pan.pano_info.move_type = 3;
  VideoInfo ranked = video;
  ranked.pano_section.section_rank = 1;
  EXPECT_EQ(MergeSplitDimOverlap(dims, config, info, std::vector<Sec>{S(0, 600), pan, S(700, 900)}, "", ranked, len,
                                 result),
            0);
  int moves = 0;
  for (const auto& s : result) {
    if (s.pano_info.move_type == 3) {
      ++moves;
      EXPECT_EQ(s.start, 600);
      EXPECT_EQ(s.end, 700);
    } else {
      EXPECT_TRUE(s.end <= 600 || s.start >= 700) << s.start << "-" << s.end;
      EXPECT_EQ(s.pano_info.section_rank, 1) << s.start;
    }
  }
  EXPECT_EQ(moves, 1);
  // No dimension at all: nothing, and no failure.
  result = {S(1, 2)};
  EXPECT_EQ(MergeSplitDimOverlap({}, config, info, std::vector<Sec>{S(0, 900)}, "", video, len, result), 0);
  EXPECT_TRUE(result.empty());
}

TEST(SectionPipeline, HandMadeVideoBecomesItsSectionsAndSelection) {
  Config config;
  FullModuleInfo info;
  info.unsampled.pps_score = Series(600, 10.f, {{{0, 10}, 0.f}});
  info.motion.pps_score = Series(600, 8.f, {{{200, 300}, 0.5f}});
  info.occlusion.pps_score = Series(600, 9.f, {{{400, 460}, 2.f}});
  info.hl.pps_score = Series(600, 2.f, {{{50, 110}, 7.f}});
  info.total.pps_score = Series(600, 5.f, {{{50, 110}, 8.f}});
  VideoInfo video;
  video.fps = 30.f;
  video.frame_count = 600;

  std::vector<Sec> all;
  std::vector<Sec> selected;
  std::unordered_map<std::string, Group> groups;
  ASSERT_EQ(GetModuleSectionImpl(info, video, "clip.mp4", "", config, all, selected, groups), 0);

  struct Expected {
    Range range;
    const char* type;
    float score;
  };
  const Expected expected_all[] = {
      {{0, 10}, "unsample", 5.f},  {{10, 50}, "short", 5.f},    {{50, 110}, "module", 10.f},
      {{110, 170}, "normal", 5.f},  {{170, 200}, "short", 5.f},  {{200, 300}, "still", 5.f},
      {{300, 360}, "normal", 5.f},  {{360, 400}, "short", 5.f},  {{400, 460}, "occlusion", 5.f},
      {{460, 520}, "normal", 5.f},  {{520, 580}, "normal", 5.f}, {{580, 600}, "short", 5.f},
  };
  ASSERT_EQ(all.size(), sizeof(expected_all) / sizeof(expected_all[0]));
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(Range(all[i].start, all[i].end), expected_all[i].range) << i;
    EXPECT_EQ(all[i].type, expected_all[i].type) << i;
    EXPECT_FLOAT_EQ(all[i].score, expected_all[i].score) << i;
  }
  EXPECT_EQ(all[2].module,
            (std::vector<std::string>{"highlight", "highlight@center", "highlight@end", "highlight@start"}));

  EXPECT_EQ(Ranges(selected), (std::vector<Range>{{50, 110}, {110, 170}, {300, 360}, {460, 520}, {520, 580}}));
  for (size_t i = 0; i < selected.size(); ++i) {
    EXPECT_EQ(selected[i].select_index, static_cast<int>(i));
    EXPECT_EQ(selected[i].video_stem, "clip");
  }
  EXPECT_FLOAT_EQ(selected[0].score, 10.f);

  ASSERT_EQ(groups.size(), 4u);
  EXPECT_EQ(groups.at("unsampled").group_type, "unsample");
  EXPECT_EQ(Ranges(groups.at("still").sections), (std::vector<Range>{{200, 300}}));
  EXPECT_EQ(groups.at("occlusion").group_type, "bad");
  EXPECT_EQ(groups.at("highlight").group_type, "good");
  EXPECT_EQ(Ranges(groups.at("highlight").sections), (std::vector<Range>{{50, 110}}));
}

TEST(SectionPipeline, ZoltMixingAndItsLengthCheck) {
  Config config;
  config.use_zolt_score = true;
  FullModuleInfo info;
  info.total.pps_score = Series(90, 1.f);
  info.zolt.pps_score = Series(60, 2.f);
  VideoInfo video;
  video.fps = 30.f;
  video.frame_count = 90;
  std::vector<Sec> all;
  std::vector<Sec> selected;
  std::unordered_map<std::string, Group> groups;
  EXPECT_EQ(GetModuleSectionImpl(info, video, "v.mp4", "vlog", config, all, selected, groups), 723);
  EXPECT_TRUE(all.empty());
  EXPECT_EQ(info.total.pps_score, Series(90, 1.f));
  // Another scene is not mixed and does not fail.
  EXPECT_EQ(GetModuleSectionImpl(info, video, "v.mp4", "child", config, all, selected, groups), 0);
  info.zolt.pps_score = Series(90, 2.f);
  EXPECT_EQ(GetModuleSectionImpl(info, video, "v.mp4", "travel", config, all, selected, groups), 0);
  EXPECT_EQ(info.total.pps_score, Series(90, 3.f));
  ASSERT_FALSE(all.empty());
  EXPECT_FLOAT_EQ(all[0].score, 3.f);
  // The zolt scores are weighted before they are added.
  config.zolt_score_weight = 0.25f;
  EXPECT_EQ(GetModuleSectionImpl(info, video, "v.mp4", "vlog", config, all, selected, groups), 0);
  EXPECT_EQ(info.total.pps_score, Series(90, 3.5f));
}

// Plain footage is cut into pieces of the even length; pieces longer than
// both length limits fail the closing length check, unless the video's
// sections are a camera move.
TEST(SectionPipeline, PiecesLongerThanTheLimitsFailUnlessTheCameraMoves) {
  Config config;
  config.spare_duration = 20.f;
  FullModuleInfo info;
  info.total.pps_score = Series(900, 1.f);
  VideoInfo video;
  video.fps = 30.f;
  video.frame_count = 900;
  const LengthInfo len = GetLenInfo(config, 30.f, 900);
  ASSERT_GT(len.even_len, std::max(len.max_len, len.max_merge_len));
  std::vector<Sec> all;
  std::vector<Sec> selected;
  std::unordered_map<std::string, Group> groups;
  EXPECT_EQ(GetModuleSectionImpl(info, video, "v.mp4", "vlog", config, all, selected, groups), 724);
  video.pano_section.move_type = 3;
  EXPECT_EQ(GetModuleSectionImpl(info, video, "v.mp4", "vlog", config, all, selected, groups), 0);
}

TEST(Dimensions, ScoreStretchesRanksAndShortFilter) {
  Config config;
  FullModuleInfo info;
  info.face.pps_score = Series(400, 0.f, {{{100, 110}, 5.f}, {{124, 160}, 5.f}, {{300, 310}, 5.f}});
  std::vector<Sec> stretches;
  HandleSingleDim(info, std::vector<Sec>{S(100, 200), S(250, 400)}, "face", 3.f, stretches);
  EXPECT_EQ(Ranges(stretches), (std::vector<Range>{{100, 110}, {124, 160}, {300, 310}}));
  EXPECT_EQ(stretches[0].type, "module");
  EXPECT_EQ(stretches[0].module, std::vector<std::string>{"face"});

  // 36 frames is the minimum and 15 the gap: [100, 110) has a neighbour 14
  // frames on, [300, 310) none.
  std::vector<Sec> filtered;
  NaiveFilterShortAndMerge(stretches, 36, 15, filtered);
  EXPECT_EQ(Ranges(filtered), (std::vector<Range>{{100, 110}, {124, 160}}));
  NaiveFilterShortAndMerge(std::vector<Sec>{S(0, 10), S(25, 35), S(50, 60)}, 36, 15, filtered);
  EXPECT_TRUE(filtered.empty());
  NaiveFilterShortAndMerge(std::vector<Sec>{S(0, 10), S(25, 35)}, 36, 0, filtered);
  EXPECT_TRUE(filtered.empty());
  // Without a gap even an overlapping neighbour keeps nothing short; a long
  // stretch stays whatever its neighbours.
  NaiveFilterShortAndMerge(std::vector<Sec>{S(0, 10), S(8, 20)}, 36, 0, filtered);
  EXPECT_TRUE(filtered.empty());
  EXPECT_EQ(NaiveFilterShortAndMerge(std::vector<Sec>{S(0, 100), S(500, 510)}, 36, 15, filtered), 0);
  EXPECT_EQ(Ranges(filtered), (std::vector<Range>{{0, 100}}));

  EXPECT_TRUE(GetPpsScoreByDim(info, "user_mark").empty());
  info.extra_dims[13].pps_score = Series(400, 9.f);
  EXPECT_EQ(GetPpsScoreByDim(info, "user_mark").size(), 400u);
  EXPECT_TRUE(GetPpsScoreByDim(info, "GOOD").empty());

  // A rank and a panoramic type in the configured sets make dimensions
  // over every section.
  VideoInfo video;
  video.fps = 30.f;
  video.frame_count = 400;
  video.pano_section.section_rank = 0;
  video.pano_section.section_types = {3, 4};
  info.total.pps_score = Series(400, 1.f);
  const LengthInfo len = GetLenInfo(config, 30.f, 400);
  std::unordered_map<std::string, std::vector<Sec>> dims;
  std::vector<Sec> dim_list;
  std::vector<Sec> remaining;
  HandleDimSection(info, std::vector<Sec>{S(0, 400)}, config, video, len, "cycling", dims, dim_list, remaining);
  EXPECT_EQ(Ranges(dims.at("BEST")), (std::vector<Range>{{0, 400}}));
  EXPECT_EQ(Ranges(dims.at("LANDSCAPE1")), (std::vector<Range>{{0, 400}}));
  for (const char* whole : {"BEST", "LANDSCAPE1"}) {
    EXPECT_EQ(dims.at(whole)[0].type, "module") << whole;
    EXPECT_EQ(dims.at(whole)[0].module, std::vector<std::string>{whole});
  }
  EXPECT_FALSE(dims.count("LANDSCAPE2"));
  EXPECT_EQ(Ranges(dims.at("user_mark")), (std::vector<Range>{{0, 400}}));
  EXPECT_EQ(Ranges(dims.at("face")), (std::vector<Range>{{100, 110}, {124, 160}}));
  // The cycling rules cut the landscape type into 2 s pieces; the 40 frames
  // after the last whole piece are too short to be a section and remain.
  EXPECT_EQ(Ranges(dim_list), (std::vector<Range>{{0, 60}, {60, 120}, {120, 180}, {180, 240}, {240, 300}, {300, 360}}));
  EXPECT_EQ(Ranges(remaining), (std::vector<Range>{{360, 400}}));
}

TEST(Dimensions, HighPriorityRulesCutFixedPieces) {
  Config config;
  LengthInfo len = GetLenInfo(config, 30.f, 3000);
  EXPECT_EQ(HighPriorityRuleSet("child"), "baby_config");
  EXPECT_EQ(HighPriorityRuleSet("surfing"), "high_sport_config");
  EXPECT_EQ(HighPriorityRuleSet("fishing"), "normal_sport_config");
  EXPECT_EQ(HighPriorityRuleSet(""), "vlog_config");
  EXPECT_EQ(HighPriorityRuleSet("Child"), "vlog_config");

  // "doing" is 2L + 3 frames long (L = 120 at 4 s): pieces 120, 120 and 3;
  // the 3-frame piece stays in the remaining sections.
  std::unordered_map<std::string, std::vector<Sec>> dims{{"doing", {S(100, 343, "module", {"doing"})}}};
  std::vector<Sec> remaining;
  std::vector<Sec> high{S(0, 5)};
  ASSERT_EQ(SplitHighPriorityDim(dims, config, std::vector<Sec>{S(0, 1000)}, len, "vlog", remaining, high), 0);
  EXPECT_EQ(Ranges(high), (std::vector<Range>{{0, 5}, {100, 220}, {220, 340}}));
  EXPECT_EQ(high[1].type, "module");
  EXPECT_TRUE(high[1].module.empty());
  EXPECT_EQ(Ranges(remaining), (std::vector<Range>{{0, 100}, {340, 1000}}));

  // Intersection with a dimension that has no sections acts on the others.
  dims = {{"highlight", {S(0, 200)}}};
  high.clear();
  std::vector<Sec> in_place{S(50, 400)};
  ASSERT_EQ(SplitHighPriorityDim(dims, config, in_place, len, "child", in_place, high), 0);
  EXPECT_EQ(Ranges(high), (std::vector<Range>{{50, 200}}));  // 150 frames < 6 s
  EXPECT_EQ(Ranges(in_place), (std::vector<Range>{{200, 400}}));

  // Missing rule set.
  Config empty = config;
  empty.high_priority_split_list.clear();
  high.clear();
  EXPECT_EQ(SplitHighPriorityDim(dims, empty, std::vector<Sec>{S(0, 10)}, len, "vlog", remaining, high), 708);
  EXPECT_EQ(Ranges(remaining), (std::vector<Range>{{0, 10}}));

  // 29.97 fps and 4 s make 120 frames.
  len.fps = 29.97f;
  dims = {{"doing", {S(0, 250)}}};
  high.clear();
  SplitHighPriorityDim(dims, config, std::vector<Sec>{S(0, 250)}, len, "vlog", remaining, high);
  EXPECT_EQ(Ranges(high), (std::vector<Range>{{0, 120}, {120, 240}}));
}

TEST(Dimensions, LabelsMarksPeaksAndDetectionPairs) {
  Config config;
  FullModuleInfo info;
  std::vector<float> hl = Series(400, 4.f);
  hl[220] = 5.5f;  // the one peak above the first 90 frames' 4.0 + 1
  hl[250] = 5.f;   // not above the threshold
  hl[260] = 6.f;
  hl[261] = 6.f;  // equal neighbours: no peak
  info.hl.pps_score = hl;
  std::unordered_map<std::string, std::vector<Sec>> dims{
      {"highlight", {S(10, 11), S(20, 22), S(30, 33), S(100, 300)}}};
  std::vector<Sec> sections{S(10, 11), S(20, 22), S(30, 33), S(100, 150), S(220, 221), S(240, 270)};
  HandleDimInfo(info, dims, 400, config, 90.f, sections);
  const std::vector<std::vector<std::string>> expected{
      {"highlight", "highlight@start"},
      {"highlight", "highlight@end", "highlight@start"},
      {"highlight", "highlight@center", "highlight@end", "highlight@start"},
      {"highlight", "highlight@start"},
      {"highlight", "highlight@peak"},
      {"highlight"},
  };
  for (size_t i = 0; i < sections.size(); ++i) {
    EXPECT_EQ(sections[i].module, expected[i]) << i;
    EXPECT_EQ(sections[i].type, "module");
  }
  // Relabelling rebuilds the lists; the special mark is not doubled.
  info.hl.pps_score[11] = 9.8f;
  std::vector<Sec> special{S(10, 12)};
  HandleDimInfo(info, dims, 400, config, 90.f, special);
  HandleDimInfo(info, dims, 400, config, 90.f, special);
  EXPECT_EQ(special[0].module, (std::vector<std::string>{"highlight", "highlight@start", "highlight@special"}));
  info.hl.pps_score[11] = 9.79f;
  HandleDimInfo(info, dims, 400, config, 90.f, special);
  EXPECT_EQ(special[0].module.back(), "highlight@start");

  // A baby box half covered by a face box (IoU 0.5) on a frame in a baby
  // and an emotion section; a frame without the emotion label is not looked at.
  FullModuleInfo det;
  DetResult baby;
  baby.bbox = {cv::Rect2d(0, 0, 10, 10)};
  DetResult face;
  face.bbox = {cv::Rect2d(0, 0, 10, 5)};
  det.baby.frame_ids = {5, 50};
  det.baby.det_res = {baby, baby};
  det.face.frame_ids = {5, 50};
  det.face.det_res = {face, face};
  std::unordered_map<std::string, std::vector<Sec>> det_dims{{"baby", {S(0, 60)}}, {"emotion", {S(0, 10)}}};
  std::vector<Sec> pieces{S(0, 10), S(40, 60)};
  HandleDimInfo(det, det_dims, 60, config, 90.f, pieces);
  EXPECT_EQ(pieces[0].module, (std::vector<std::string>{"baby", "baby@emotion", "emotion"}));
  EXPECT_EQ(pieces[1].module, (std::vector<std::string>{"baby"}));
  Config strict = config;
  strict.child_mode.dim_threshold = 0.5f;  // must be exceeded
  HandleDimInfo(det, det_dims, 60, strict, 90.f, pieces);
  EXPECT_EQ(pieces[0].module, (std::vector<std::string>{"baby", "emotion"}));
}

// The ends of a section are never peaks, however high and steep: a score
// that rises to the section's last frame, or a section of one frame, gives
// no "@peak"; the peak one frame before the end does.
TEST(Dimensions, TheEndsOfASectionAreNeverPeaks) {
  Config config;
  FullModuleInfo info;
  info.hl.pps_score = Series(400, 4.f, {{{98, 99}, 6.f}, {{199, 200}, 7.f}, {{300, 301}, 9.f}});
  struct Case {
    Range section;
    float window;
    bool peak;
  } cases[] = {
      {{0, 100}, 90.f, true},     // 98 is one before the end
      {{0, 99}, 90.f, false},     // 98 is the last frame
      {{100, 200}, 90.f, false},  // rises to the last frame
      {{300, 301}, 1.f, false},   // a single frame
      {{299, 301}, 1.f, false},   // rises to the last of two frames
      {{299, 302}, 1.f, true},
  };
  for (const auto& c : cases) {
    std::unordered_map<std::string, std::vector<Sec>> dims{{"highlight", {S(c.section.first, c.section.second)}}};
    std::vector<Sec> sections{S(c.section.first, c.section.second)};
    HandleDimInfo(info, dims, 400, config, c.window, sections);
    const auto& labels = sections[0].module;
    EXPECT_EQ(std::count(labels.begin(), labels.end(), "highlight@peak"), c.peak ? 1 : 0)
        << c.section.first << "-" << c.section.second;
  }
}

TEST(WasteFilter, RatioJudgementDropsSectionsPastTheScores) {
  struct Case {
    Range section;
    int low;
    bool bad;
  } cases[] = {
      {{0, 10}, 5, false},  // exactly the ratio is not more
      {{0, 10}, 6, true},
      {{3, 3}, 0, false},
      {{0, 10}, 10, true},  // ends on the last score: still judged
  };
  for (const auto& c : cases) {
    std::vector<float> scores = Series(10, 9.f, {{{0, c.low}, 1.f}});
    std::vector<Sec> good;
    std::vector<Sec> bad;
    EXPECT_EQ(HandleBadSectionByRatio(std::vector<Sec>{S(c.section.first, c.section.second)}, scores, 5.f, 0.5f,
                                      "shake", good, bad),
              0);
    const auto& hit = c.bad ? bad : good;
    ASSERT_EQ(hit.size(), 1u) << c.section.second;
    EXPECT_EQ(Range(hit[0].start, hit[0].end), c.section);
    EXPECT_EQ(hit[0].type, c.bad ? "shake" : "none");
    EXPECT_TRUE((c.bad ? good : bad).empty());
  }
  // A section running past the scores goes to neither list, whether its
  // scored frames are low or not; its neighbours are judged as usual.
  for (int low : {0, 10}) {
    std::vector<float> scores = Series(10, 9.f, {{{0, low}, 1.f}});
    std::vector<Sec> good;
    std::vector<Sec> bad;
    HandleBadSectionByRatio(std::vector<Sec>{S(0, 5), S(0, 11), S(5, 10)}, scores, 5.f, 0.5f, "shake", good, bad);
    EXPECT_EQ(Ranges(low ? bad : good), (std::vector<Range>{{0, 5}, {5, 10}})) << low;
    EXPECT_TRUE((low ? good : bad).empty()) << low;
  }
}

TEST(WasteFilter, SecondPassJudgesHighlightWasteAndRetypes) {
  Config config;
  FullModuleInfo info;
  info.hl_waste_filter.pps_score = Series(300, 9.f, {{{0, 50}, 1.f}, {{100, 150}, 1.f}, {{200, 250}, 1.f}});
  info.hl.ori_score = Series(300, 1.f);
  Sec ranked = S(200, 250, "normal");
  ranked.pano_info.section_rank = 0;
  const std::vector<Sec> sections{S(0, 50, "normal"), S(100, 150, "module", {"face"}),
                                  S(100, 150, "module", {"highlight"}), ranked, S(50, 100, "normal")};
  std::vector<Sec> full{S(0, 50, "normal"), S(0, 50, "short"), S(100, 150, "module")};
  std::unordered_map<std::string, Group> groups;
  std::vector<Sec> result;
  HandleBadSectionSecondPass(sections, full, groups, config, info, result);
  EXPECT_EQ(Ranges(result), (std::vector<Range>{{50, 100}, {100, 150}, {200, 250}}));
  EXPECT_EQ(result[1].module, std::vector<std::string>{"highlight"});  // exempt
  ASSERT_TRUE(groups.count("hl_waste_filter"));
  EXPECT_EQ(groups.at("hl_waste_filter").group_type, "bad");
  EXPECT_EQ(Ranges(groups.at("hl_waste_filter").sections), (std::vector<Range>{{0, 50}, {100, 150}}));
  for (const auto& s : full) EXPECT_EQ(s.type, "hl_waste_filter");
  // A later call appends to the group.
  HandleBadSectionSecondPass(std::vector<Sec>{S(0, 50, "normal")}, full, groups, config, info, result);
  EXPECT_EQ(groups.at("hl_waste_filter").sections.size(), 3u);

  // A negative highlight score puts a labelled module section under judgement.
  std::vector<Sec> judged;
  std::vector<Sec> exempt;
  info.hl.ori_score[120] = -1.f;
  EXPECT_EQ(CompensatModuleSection(std::vector<Sec>{S(100, 150, "module", {"highlight"}),
                                                    S(0, 50, "module", {"scenery_det"})},
                                   info.hl.ori_score, judged, exempt),
            0);
  EXPECT_EQ(Ranges(judged), (std::vector<Range>{{100, 150}}));
  EXPECT_EQ(Ranges(exempt), (std::vector<Range>{{0, 50}}));
  // A smallest score of exactly 0 is not negative: the labelled section is
  // exempt.
  info.hl.ori_score[120] = 0.f;
  judged.clear();
  exempt.clear();
  EXPECT_EQ(CompensatModuleSection(std::vector<Sec>{S(100, 150, "module", {"highlight"})}, info.hl.ori_score, judged,
                                   exempt),
            0);
  EXPECT_TRUE(judged.empty());
  EXPECT_EQ(Ranges(exempt), (std::vector<Range>{{100, 150}}));
  EXPECT_EQ(CompensatModuleSection(std::vector<Sec>{S(290, 301)}, info.hl.ori_score, judged, exempt), 708);
}

// With "shake" listed the shake judgement runs first and feeds the highlight
// judgement; panoramic sections with a camera move or other section types
// are exempt from the latter.
TEST(WasteFilter, ShakeJudgementAndPanoramicExemptions) {
  Config config;
  config.second_pass_modules = {"shake", "hl_waste_filter"};
  FullModuleInfo info;
  info.shake.pps_score = Series(300, 9.f, {{{0, 50}, 1.f}});
  info.hl_waste_filter.pps_score = Series(300, 9.f, {{{100, 150}, 1.f}});
  info.hl.ori_score = Series(300, 1.f);
  Sec moving = S(100, 150, "normal");
  moving.pano_info.move_type = 3;
  Sec typed = S(100, 150, "normal");
  typed.pano_info.section_types = {6, 3};
  const std::vector<Sec> sections{S(0, 50, "normal"), S(100, 150, "normal"), moving, typed, S(200, 250, "normal")};
  std::vector<Sec> full{S(0, 50, "normal"), S(100, 150, "module"), S(200, 250, "normal")};
  std::unordered_map<std::string, Group> groups;
  groups["shake"] = Group(std::vector<Sec>{S(297, 300, "shake")}, "bad");
  std::vector<Sec> result;
  ASSERT_EQ(HandleBadSectionSecondPass(sections, full, groups, config, info, result), 0);

  // Judged survivors first, then the exempt ones.
  ASSERT_EQ(Ranges(result), (std::vector<Range>{{200, 250}, {100, 150}, {100, 150}}));
  EXPECT_EQ(result[1].pano_info.move_type, 3);
  EXPECT_EQ(result[2].pano_info.section_types, (std::vector<int32_t>{6, 3}));
  EXPECT_EQ(Ranges(groups.at("shake").sections), (std::vector<Range>{{297, 300}, {0, 50}}));
  EXPECT_EQ(groups.at("shake").sections[1].type, "shake");
  EXPECT_EQ(Ranges(groups.at("hl_waste_filter").sections), (std::vector<Range>{{100, 150}}));
  EXPECT_EQ(full[0].type, "shake");
  EXPECT_EQ(full[1].type, "hl_waste_filter");
  EXPECT_EQ(full[2].type, "normal");

  // Without "shake" listed the shaky section is judged on highlight waste
  // only, where it passes.
  config.second_pass_modules = {"hl_waste_filter"};
  groups.clear();
  ASSERT_EQ(HandleBadSectionSecondPass(sections, full, groups, config, info, result), 0);
  EXPECT_EQ(Ranges(result), (std::vector<Range>{{0, 50}, {200, 250}, {100, 150}, {100, 150}}));
  EXPECT_EQ(groups.count("shake"), 0u);
}

// Unsampled footage is no usable footage of a video: a video that keeps all
// its sampled footage is not waste however long its unsampled head is.
TEST(WasteFilter, UnsampledFootageIsNotPartOfTheVideoLength) {
  Config config;
  FullModuleInfo info;
  info.unsampled.pps_score = Series(1000, 10.f, {{{0, 900}, 0.f}});
  VideoInfo video;
  video.fps = 30.f;
  video.frame_count = 1000;
  std::vector<Sec> sections{S(0, 1000)};
  std::vector<std::vector<Sec>> bad_lists;
  std::unordered_map<std::string, Group> groups;
  HandleAllBadSection(config, info, video, sections, bad_lists, groups);
  ASSERT_EQ(bad_lists.size(), 1u);
  ASSERT_EQ(Ranges(bad_lists[0]), (std::vector<Range>{{0, 900}}));

  std::unordered_map<std::string, std::vector<Sec>> video_sections;
  for (auto s : bad_lists[0]) {
    s.video_stem = "a";
    video_sections["a"].push_back(s);
  }
  std::vector<Sec> survivors;
  for (auto s : sections) {
    s.type = "normal";
    s.video_stem = "a";
    survivors.push_back(s);
    video_sections["a"].push_back(s);
  }
  // A second video whose plain survivors are 10 % of it is dropped.
  video_sections["b"] = {S(0, 500, "normal"), S(500, 1000, "normal")};
  Sec b = S(0, 100, "normal");
  b.video_stem = "b";
  survivors.push_back(b);

  std::vector<Sec> kept;
  std::vector<Sec> removed;
  FilterWasteVideoImpl(survivors, video_sections, 0.15f, kept, removed);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].video_stem, "a");
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].video_stem, "b");

  // A waste video with one section of another type stays.
  survivors.back().type = "module";
  kept.clear();
  removed.clear();
  FilterWasteVideoImpl(survivors, video_sections, 0.15f, kept, removed);
  EXPECT_EQ(kept.size(), 2u);
  EXPECT_TRUE(removed.empty());
}

// Runs, means and low-frame shares of a long noisy series against numpy.
TEST(SectionRuns, NoisySeriesAgreeWithNumpy) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> noise(0.f, 10.f);
  std::vector<float> scores(3000);
  for (auto& v : scores) v = noise(rng);
  for (int i = 500; i < 900; ++i) scores[static_cast<size_t>(i)] = 5.f;  // equal to the threshold
  for (int i = 1200; i < 1300; ++i) scores[static_cast<size_t>(i)] = 4.9999995f;
  const float threshold = 5.f;
  const float ratio = 0.5f;
  std::vector<Sec> sections;
  std::uniform_int_distribution<int> pos(0, 2999);
  for (int k = 0; k < 200; ++k) {
    int a = pos(rng);
    int b = pos(rng);
    if (a > b) std::swap(a, b);
    sections.push_back(S(a, b + 1));
  }

  char dir_template[] = "/tmp/section_oracle_XXXXXX";
  const char* dir = mkdtemp(dir_template);
  ASSERT_NE(dir, nullptr);
  const std::string in = std::string(dir) + "/in.txt";
  const std::string out = std::string(dir) + "/out.txt";
  {
    std::ofstream f(in);
    f.precision(9);
    f << threshold << " " << ratio << "\n";
    for (const float v : scores) f << v << " ";
    f << "\n";
    for (const auto& s : sections) f << s.start << " " << s.end << "\n";
  }
  const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_SOURCE_DIR +
                          "/deps/vxr/vxa/src/application/dynamic_ae/backend/section/test/section_oracle.py " + in +
                          " " + out;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream f(out);
  std::string word;
  f >> word;
  ASSERT_EQ(word, "runs");
  std::vector<Range> numpy_runs;
  std::string line;
  std::getline(f, line);
  std::vector<float> numpy_means;
  std::vector<int> numpy_bad;
  while (std::getline(f, line)) {
    std::istringstream l(line);
    std::string head;
    l >> head;
    if (head == "means") {
      for (float v; l >> v;) numpy_means.push_back(v);
    } else if (head == "bad") {
      for (int v; l >> v;) numpy_bad.push_back(v);
    } else if (!head.empty()) {
      int b = 0;
      l >> b;
      numpy_runs.emplace_back(std::stoi(head), b);
    }
  }
  std::remove(in.c_str());
  std::remove(out.c_str());
  rmdir(dir);

  std::vector<Sec> runs;
  GetHighSection(scores, threshold, runs);
  EXPECT_EQ(Ranges(runs), numpy_runs);
  // The kept pieces of a pass over the whole series are the same runs.
  std::vector<Sec> good;
  std::vector<Sec> bad;
  HandleBadSectionByThreshold(std::vector<Sec>{S(0, 3000)}, scores, threshold, "still", good, bad);
  EXPECT_EQ(Ranges(good), numpy_runs);

  Config config;
  std::vector<Sec> scored = sections;
  HandleSectionScore(scored, scores, config, static_cast<const SectionConfig::SectionModeConfig*>(nullptr));
  ASSERT_EQ(numpy_means.size(), sections.size());
  std::vector<Sec> ratio_good;
  std::vector<Sec> ratio_bad;
  HandleBadSectionByRatio(sections, scores, threshold, ratio, "shake", ratio_good, ratio_bad);
  ASSERT_EQ(numpy_bad.size(), sections.size());
  std::vector<Range> expected_bad;
  std::vector<Range> expected_good;
  for (size_t i = 0; i < sections.size(); ++i) {
    EXPECT_NEAR(scored[i].score, numpy_means[i], 1e-4f * std::max(1.f, numpy_means[i])) << i;
    (numpy_bad[i] ? expected_bad : expected_good).emplace_back(sections[i].start, sections[i].end);
  }
  EXPECT_EQ(Ranges(ratio_bad), expected_bad);
  EXPECT_EQ(Ranges(ratio_good), expected_good);
}

}  // namespace
}  // namespace dynamic_ae
}  // namespace vxa
