// The orders and rankings of the de-duplicator as a program that links
// libcamfx alone calls them.

#include <gtest/gtest.h>

#include "application/dynamic_ae/backend/dedup/postprocess_utils.h"

using namespace vxa::dynamic_ae;

namespace {

// Builds a 90-frame section, 3 s at 30 fps. Video, group and type are the same for each one, so
// start, move type and score are what tell the sections apart below.
SectionInfo At(int start, int move, float score) {
  SectionInfo s;
  s.start = start;
  s.end = start + 89;
  s.fps = 30.f;
  s.score = score;
  s.video_stem = "v";
  s.group_key = "g";
  s.type = "normal";
  s.pano_info.move_type = move;
  return s;
}

}  // namespace

TEST(DedupExports, OrdersAndRankingsThroughTheLibrary) {
  std::vector<SectionInfo> s{At(0, 8, 1.f), At(1000, 0, 2.f), At(2000, 0, 3.f), At(3000, 0, 4.f),
                             At(4000, 14, 5.f)};
  FullInfoMap infos;
  infos["v"].pcd.pps_score.assign(5000, 0.f);
  // With one shared group the starts 1000, 2000 and 3000 decide, so {3, 1, 2} comes back as {1, 2,
  // 3}.
  EXPECT_EQ(SortSectionInfoList(s, {3, 1, 2}), (std::vector<int32_t>{1, 2, 3}));
  // Score 1 still ranks above score 4, because move type 8 beats a still section.
  EXPECT_TRUE(CompareSectionOrder(s[0], s[3]));
  EXPECT_EQ(CmpSectionOrderWithIdx(s[1], s[2]), -1);
  EXPECT_FALSE(CmpModuleList(s[1], s[2], {}));
  EXPECT_EQ(CmpSectionOrderWithIdxBabyScene(s[1], s[2]), -1);
  AdjustSectionScore(s, "cycling", infos);
  EXPECT_FLOAT_EQ(s[0].score, 1.f);
}
