// Opening and ending of cycling and child edits, and the scuba-diving bonus.

#include <gtest/gtest.h>

#include "application/dynamic_ae/backend/dedup/postprocess_utils.h"
#include "application/dynamic_ae/backend/dedup/test/section_fixture.h"

using namespace vxa::dynamic_ae;
using dedup_test::Make;
using dedup_test::S;

namespace {

// Sections of one video at frames 0, 1000, 2000, ... (33 s apart).
std::vector<SectionInfo> Timeline(std::vector<S> shapes) {
  std::vector<SectionInfo> out;
  for (size_t k = 0; k < shapes.size(); ++k) {
    shapes[k].start = static_cast<int>(1000 * k);
    shapes[k].end = static_cast<int>(1000 * k + 89);
    out.push_back(Make(shapes[k]));
  }
  return out;
}

SimiMatrixMap Zero(size_t n) {
  return {{"hsv_simi_matrix", SimiMatrix(n, std::vector<float>(n, 0.f))},
          {"sscd_simi_matrix", SimiMatrix(n, std::vector<float>(n, 0.f))}};
}

FullInfoMap NoPersons() {
  FullInfoMap infos;
  infos["v"].pcd.pps_score.assign(10000, 0.f);
  return infos;
}

}  // namespace

TEST(OpeningEnding, CyclingAddsAnOpeningMoveBeforeAndAnEndingMoveAfter) {
  const DedupConfig config;
  const FullInfoMap infos = NoPersons();
  const auto s = Timeline({{.move = 8}, {}, {}, {}, {.move = 14}, {.move = 9}});
  EXPECT_EQ(InsertOpeningAndEnding(s, {3, 1, 2}, "cycling", infos, Zero(6), config), (IndexList{1, 2, 3, 0, 4}));
  EXPECT_EQ(InsertOpeningAndEnding(s, {3, 1, 2}, "motorcycling", infos, Zero(6), config),
            (IndexList{1, 2, 3, 0, 4}));
  // Other scenes only sort; fewer than two sections come back as given.
  EXPECT_EQ(InsertOpeningAndEnding(s, {3, 1, 2}, "vlog", infos, Zero(6), config), (IndexList{1, 2, 3}));
  EXPECT_EQ(InsertOpeningAndEnding(s, {3}, "cycling", infos, Zero(6), config), (IndexList{3}));
  EXPECT_TRUE(InsertOpeningAndEnding(s, {}, "cycling", infos, Zero(6), config).empty());
}

TEST(OpeningEnding, CyclingKeepsAFittingStartAndEnd) {
  const DedupConfig config;
  const FullInfoMap infos = NoPersons();
  // Second kept section shows a person: no opening; last one is landscape: no ending.
  auto s = Timeline({{.move = 8}, {}, {.type = "module", .modules = {"face"}}, {.types = {3}}, {.move = 14}});
  EXPECT_EQ(InsertOpeningAndEnding(s, {1, 2, 3}, "cycling", infos, Zero(5), config), (IndexList{1, 2, 3}));
  // First kept section opens with an opening move.
  s = Timeline({{.move = 8}, {.move = 12}, {}, {.types = {5}}});
  EXPECT_EQ(InsertOpeningAndEnding(s, {1, 2, 3}, "cycling", infos, Zero(4), config), (IndexList{1, 2, 3}));
}

TEST(OpeningEnding, CyclingDropsTheLastSectionWhenTheOneBeforeClosesWell) {
  const FullInfoMap infos = NoPersons();
  const auto s = Timeline({{.move = 8}, {}, {.move = 14}, {}});
  DedupConfig config;
  EXPECT_EQ(InsertOpeningAndEnding(s, {1, 2, 3}, "cycling", infos, Zero(4), config), (IndexList{1, 2, 0}));
  config.allow_section_removal = false;
  EXPECT_EQ(InsertOpeningAndEnding(s, {1, 2, 3}, "cycling", infos, Zero(4), config), (IndexList{1, 2, 3, 0}));
}

// An ending found at position 0 of the section list is an ending all the
// same: the last section stays.
TEST(OpeningEnding, CyclingEndingAtTheFirstIndexKeepsTheLastSection) {
  const FullInfoMap infos = NoPersons();
  auto s = Timeline({{.move = 14}, {}, {.move = 14}, {}});
  s[0].start = 9000;
  s[0].end = 9089;
  const DedupConfig config;
  EXPECT_EQ(InsertOpeningAndEnding(s, {1, 2, 3}, "cycling", infos, Zero(4), config), (IndexList{1, 2, 3, 0}));
}

TEST(OpeningEnding, CyclingOpeningSearchSkipsCloseAndLookalikePersons) {
  const DedupConfig config;
  FullInfoMap infos = NoPersons();
  // 0: a person that looks like the first kept section; 1: a person; 2, 3: kept.
  auto s = Timeline({{.score = 9.f, .type = "module", .modules = {"face"}},
                     {.score = 1.f, .type = "module", .modules = {"face"}},
                     {},
                     {}});
  SimiMatrixMap m = Zero(4);
  m["hsv_simi_matrix"][0][2] = 0.99f;  // 10 % over 0.9
  m["sscd_simi_matrix"][0][2] = 0.44f;  // 2.4 % under 0.45, times 1.1: vetoed
  const IndexList kept{2, 3};
  IndexList all{0, 1, 2, 3};
  // Kept[0] is 2, kept[1] is 3: the scan stops at 3 and skips 2.
  EXPECT_EQ(SelectOpening(s, kept, all, infos, m, {8}, config), 1);
  m["sscd_simi_matrix"][0][2] = 0.40f;  // 11 % under, times 1.1: not vetoed
  EXPECT_EQ(SelectOpening(s, kept, all, infos, m, {8}, config), 0);
  // 0.09 / 0.9 = 10 % over outweighs 8.2 % under times 1.1 = 9 %: vetoed.
  m["sscd_simi_matrix"][0][2] = 0.4132f;
  EXPECT_EQ(SelectOpening(s, kept, all, infos, m, {8}, config), 1);
  m["sscd_simi_matrix"][0][2] = 0.40f;
  // A section within 4 s of a kept one is never chosen.
  s[1].start = 1900;
  s[1].end = 1950;
  m["sscd_simi_matrix"][0][2] = 0.44f;
  EXPECT_EQ(SelectOpening(s, kept, all, infos, m, {8}, config), -1);
  // The ending search takes moves only and stops at the last kept section.
  EXPECT_EQ(SelectEnding(s, {0, 3}, all, {14}, config), -1);
  // Of two ending moves after the edit the better ranked is taken, though
  // the search meets the later one first.
  auto tail = Timeline({{}, {}, {.move = 14, .zolt = 0.9f}, {.move = 14, .zolt = 0.1f}});
  tail[3].start = 9000;
  tail[3].end = 9089;
  EXPECT_EQ(SelectEnding(tail, {0, 1}, all, {14}, config), 2);
  // Nothing to search: no baby opening or ending.
  EXPECT_EQ(SelectBabyOpening(s, kept, {}, m, {8}, config), -1);
  EXPECT_EQ(SelectBabyEnding(s, kept, {}, m, {14}, config), -1);
}

TEST(OpeningEnding, ChildGetsBabySectionsAroundPersonEdits) {
  const DedupConfig config;
  const FullInfoMap infos = NoPersons();
  const auto s = Timeline({{.score = 1.f, .type = "module", .modules = {"baby"}},
                           {.type = "module", .modules = {"face"}},
                           {},
                           {.type = "module", .modules = {"face"}},
                           {.score = 9.f, .type = "module", .modules = {"baby"}},
                           {.score = 2.f, .type = "module", .modules = {"baby"}}});
  SimiMatrixMap m = Zero(6);
  m["hsv_simi_matrix"][4][1] = 0.95f;  // 4 looks like the first kept section
  m["sscd_simi_matrix"][4][1] = 0.5f;
  m["hsv_simi_matrix"][5][3] = 0.99f;  // 5 looks like the last one, which is not compared
  m["sscd_simi_matrix"][5][3] = 0.99f;
  EXPECT_EQ(InsertOpeningAndEnding(s, {1, 2, 3}, "child", infos, m, config), (IndexList{1, 2, 3, 0, 5}));
  // An edit that starts with the baby gets no opening; one that starts with
  // scenery keeps its start.
  EXPECT_EQ(InsertOpeningAndEnding(s, {0, 1, 2}, "child", infos, m, config), (IndexList{0, 1, 2}));
  const auto scenery = Timeline({{.type = "module", .modules = {"baby"}}, {.types = {3}}, {.types = {1}}, {}});
  EXPECT_EQ(InsertOpeningAndEnding(scenery, {1, 2, 3}, "child", infos, Zero(4), config), (IndexList{1, 2, 3}));
}

// A person edit of the child scene with no baby ending to be found after it
// ends on the section before its last one when that one closes well: the
// baby itself, a landscape or an ending move.
TEST(OpeningEnding, ChildDropsTheLastPersonWhenTheOneBeforeClosesWell) {
  const FullInfoMap infos = NoPersons();
  const S person{.type = "module", .modules = {"face"}};
  struct Case {
    const char* what;
    S before_last;
    bool allow_removal;
    IndexList want;
  } cases[] = {
      {"baby", {.type = "module", .modules = {"baby"}}, true, {0, 1}},
      {"landscape", {.types = {3}}, true, {0, 1}},
      {"ending move", {.move = 14}, true, {0, 1}},
      {"other move", {.move = 15}, true, {0, 1, 2}},
      {"neither", {}, true, {0, 1, 2}},
      {"baby, removal off", {.type = "module", .modules = {"baby"}}, false, {0, 1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The first section is scenery: no opening is searched.
    const auto s = Timeline({{.types = {3}}, c.before_last, person});
    DedupConfig config;
    config.allow_section_removal = c.allow_removal;
    EXPECT_EQ(InsertOpeningAndEnding(s, {2, 0, 1}, "child", infos, Zero(3), config), c.want);
  }
}

TEST(OpeningEnding, ScubaBonus) {
  FullInfoMap infos = NoPersons();
  SectionInfo base = Make({.score = 1.f, .type = "module", .modules = {"animal", "scenery"}, .move = 6});
  base.scene_result.theme = "main_theme";
  base.scene_result.main_scene = "scuba_diving";
  SectionInfo person = base;
  person.module.push_back("face");
  SectionInfo other = base;
  other.scene_result.main_scene = "swimming";
  SectionInfo forward = base;
  forward.module = {"pov"};
  forward.pano_info.move_type = 0;
  forward.pano_info.section_types = {5};
  std::vector<SectionInfo> s{base, person, other, forward};
  AdjustSectionScore(s, "scuba_diving", infos);
  EXPECT_FLOAT_EQ(s[0].score, 21.f);
  EXPECT_FLOAT_EQ(s[1].score, 9.f);
  EXPECT_FLOAT_EQ(s[2].score, 1.f);
  EXPECT_FLOAT_EQ(s[3].score, 7.f);
  std::vector<SectionInfo> t{base};
  AdjustSectionScore(t, "cycling", infos);
  EXPECT_FLOAT_EQ(t[0].score, 1.f);
}
