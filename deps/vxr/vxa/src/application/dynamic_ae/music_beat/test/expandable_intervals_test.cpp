#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "music_fun.h"

using vxa::dynamic_ae::SectionInfo;

namespace {

SectionInfo Section(const std::string& video, int32_t start, int32_t end, float fps = 25.f) {
  SectionInfo s;
  s.video_stem = video;
  s.start = start;
  s.end = end;
  s.fps = fps;
  return s;
}

using Intervals = std::vector<std::pair<int32_t, int32_t>>;

}  // namespace

TEST(GenerateExpandableIntervals, MergesOverlappingAndTouchingIntervalsPerVideo) {
  const auto map = music_beat::GenerateExpandableIntervals(
      {Section("v", 200, 300), Section("w", 5, 9), Section("v", 100, 200), Section("v", 450, 500),
       Section("v", 150, 250), Section("u", 201, 300), Section("u", 100, 200), Section("t", 200, 300),
       Section("t", 100, 200)});
  ASSERT_EQ(map.size(), 4u);
  // Intervals that only touch, with nothing overlapping both, are one.
  EXPECT_EQ(map.at("t"), (Intervals{{100, 300}}));
  EXPECT_EQ(map.at("v"), (Intervals{{100, 300}, {450, 500}}));
  EXPECT_EQ(map.at("u"), (Intervals{{100, 200}, {201, 300}}));
  EXPECT_EQ(map.at("w"), (Intervals{{5, 9}}));
  EXPECT_TRUE(music_beat::GenerateExpandableIntervals({}).empty());
}

// Trim gaps at 25 frames a second: min((d - reserve) / 2, 1, 0.15 d), the
// reserve 3 s for a highlight module section, 2 s otherwise.
TEST(FindExpandableIntervals, TrimGapsAndFilterNames) {
  struct Case {
    int32_t frames;
    std::string type;
    std::vector<std::string> modules;
    double gap;
    std::string filter;
  } cases[] = {
      {250, "none", {}, 1.0, "normal"},
      {100, "none", {}, 0.6, "normal"},
      {50, "none", {}, 0.0, "normal"},
      {40, "none", {}, 0.0, "normal"},
      {100, "module", {"hl_waste_filter", "highlight"}, 0.5, "doing_highlight"},
      {100, "none", {"hl_waste_filter", "highlight"}, 0.6, "normal"},
      {100, "module", {"Highlight"}, 0.6, "normal"},
      {75, "module", {"highlight"}, 0.0, "doing_highlight"},
  };
  for (const auto& c : cases) {
    SectionInfo s = Section("v", 1000, 1000 + c.frames);
    s.type = c.type;
    s.module = c.modules;
    s.score = 0.75f;
    const auto out = music_beat::FindExpandableIntervals({s}, {});
    ASSERT_EQ(out.size(), 1u);
    SCOPED_TRACE(c.frames);
    EXPECT_NEAR(out[0].trim_gaps[0], c.gap, 1e-6);
    EXPECT_NEAR(out[0].trim_gaps[1], c.gap, 1e-6);
    EXPECT_EQ(out[0].expand_gaps, (std::array<double, 2>{0.0, 0.0}));
    EXPECT_EQ(out[0].filter_name, c.filter);
    EXPECT_EQ(out[0].start, 1000);
    EXPECT_EQ(out[0].origin_start, 1000);
    EXPECT_EQ(out[0].origin_end, 1000 + c.frames);
    EXPECT_DOUBLE_EQ(out[0].start_time, 40.0);
    EXPECT_NEAR(out[0].end_time, (1000 + c.frames) / 25.0, 1e-5);
    EXPECT_EQ(out[0].score, 0.75f);
    EXPECT_EQ(out[0].type, c.type);
  }
}

// Only a reference interval that ends exactly at the first frame, or starts
// exactly at the end frame, lets a section grow; at most 2 s, half the
// neighbouring stretch.
TEST(FindExpandableIntervals, ExpandGapsFromExactlyAdjoiningReference) {
  struct Case {
    std::vector<SectionInfo> reference;
    double before;
    double after;
  } cases[] = {
      {{Section("v", 100, 300)}, 2.0, 0.0},
      {{Section("v", 225, 300)}, 1.5, 0.0},
      {{Section("v", 100, 299)}, 0.0, 0.0},
      {{Section("v", 500, 550)}, 0.0, 1.0},
      {{Section("v", 500, 800)}, 0.0, 2.0},
      {{Section("v", 250, 300), Section("v", 500, 525)}, 1.0, 0.5},
      // Merged first: [200, 260] and [250, 300] become one interval.
      {{Section("v", 250, 300), Section("v", 200, 260)}, 2.0, 0.0},
      {{Section("w", 225, 300)}, 0.0, 0.0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const auto out = music_beat::FindExpandableIntervals({Section("v", 300, 500)}, cases[i].reference);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NEAR(out[0].expand_gaps[0], cases[i].before, 1e-6);
    EXPECT_NEAR(out[0].expand_gaps[1], cases[i].after, 1e-6);
    EXPECT_NEAR(out[0].trim_gaps[0], 1.0, 1e-6);
  }
}

TEST(FindExpandableIntervals, MovingSectionsTrimToTheirCameraMove) {
  SectionInfo s = Section("v", 100, 400);
  s.pano_info.move_type = 2;
  s.frame_offset = 50;
  s.move_start = 200;  // 50 frames after the section's first frame (150)
  s.move_end = 400;    // 50 frames before its end frame (450)
  SectionInfo early = s;
  early.move_start = 120;  // before the first frame: no negative gap
  early.move_end = 460;
  early.video_stem = "w";
  const auto out = music_beat::FindExpandableIntervals({s, early}, {});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_NEAR(out[0].trim_gaps[0], 2.0, 1e-6);
  EXPECT_NEAR(out[0].trim_gaps[1], 2.0, 1e-6);
  EXPECT_EQ(out[0].filter_name, "normal");
  EXPECT_EQ(out[1].trim_gaps, (std::array<double, 2>{0.0, 0.0}));
}

// Sections come back in the caller's order although they are handled video
// by video, and overlapping neighbours of one video meet at their middle.
TEST(FindExpandableIntervals, KeepsOrderAndSplitsOverlapsOfOneVideo) {
  const auto out = music_beat::FindExpandableIntervals(
      {Section("b", 0, 250), Section("a", 10, 260), Section("b", 600, 900), Section("b", 800, 1000),
       Section("a", 250, 500)},
      {Section("b", 900, 1100)});
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0].video_stem, "b");
  EXPECT_EQ(out[1].video_stem, "a");
  // a[10, 260] and b[600, 900] differ in video: no split.
  EXPECT_EQ(out[1].end, 260);
  EXPECT_EQ(out[2].start, 600);
  // b[600, 900] then b[800, 1000]: both meet at 850.
  EXPECT_EQ(out[2].end, 850);
  EXPECT_EQ(out[3].start, 850);
  EXPECT_EQ(out[2].origin_end, 900);
  EXPECT_EQ(out[3].origin_start, 800);
  EXPECT_NEAR(out[2].end_time, 34.0, 1e-5);
  EXPECT_NEAR(out[3].start_time, 34.0, 1e-5);
  EXPECT_EQ(out[2].trim_gaps[1], 0.0);
  EXPECT_EQ(out[2].expand_gaps[1], 0.0);
  EXPECT_EQ(out[3].trim_gaps[0], 0.0);
  EXPECT_EQ(out[3].expand_gaps[0], 0.0);
  EXPECT_NEAR(out[2].trim_gaps[0], 1.0, 1e-6);
  EXPECT_NEAR(out[3].trim_gaps[1], 1.0, 1e-6);
  // b[600, 900] adjoins the reference [900, 1100] but its after-gap went
  // with the split.
  EXPECT_EQ(out[2].expand_gaps[1], 0.0);
  // a[250, 500] follows b[800, 1000], another video: not split from it.
  EXPECT_EQ(out[4].start, 250);
  EXPECT_TRUE(music_beat::FindExpandableIntervals({}, {Section("b", 0, 1)}).empty());
}

TEST(FindExpandableIntervals, ZeroFrameRateGivesNonFiniteTimesWithoutFailing) {
  const auto out = music_beat::FindExpandableIntervals({Section("v", 10, 20, 0.f)}, {});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(std::isinf(out[0].start_time));
}
