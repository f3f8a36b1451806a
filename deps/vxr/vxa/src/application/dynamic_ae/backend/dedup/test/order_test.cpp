// Orders, rankings, section kinds and the closeness test, on cases worked
// out by hand.

#include <gtest/gtest.h>

#include "application/dynamic_ae/backend/dedup/dedup.h"
#include "application/dynamic_ae/backend/dedup/test/section_fixture.h"

using namespace vxa::dynamic_ae;
using dedup_test::Make;
using dedup_test::S;

TEST(EditOrder, GroupsByOrderOfFirstSectionThenStartThenEnd) {
  std::vector<SectionInfo> s;
  s.push_back(Make({.start = 500, .end = 600, .group = "b", .order = 1}));  // 0: b1
  s.push_back(Make({.start = 900, .end = 950, .group = "a", .order = 0}));  // 1: a1
  s.push_back(Make({.start = 100, .end = 200, .group = "b", .order = 1}));  // 2: b2
  s.push_back(Make({.start = 100, .end = 150, .group = "b", .order = 7}));  // 3: later order number ignored
  s.push_back(Make({.start = 10, .end = 20, .group = "a", .order = 0}));    // 4
  EXPECT_EQ(SortSectionInfoList(s, {0, 1, 2, 3, 4}), (std::vector<int32_t>{4, 1, 3, 2, 0}));
  EXPECT_EQ(Dedup::SortSectionInfos(s, {0, 1, 2}), (std::vector<int32_t>{1, 2, 0}));
  // Duplicates are kept; an empty list stays empty.
  EXPECT_EQ(SortSectionInfoList(s, {2, 2}), (std::vector<int32_t>{2, 2}));
  EXPECT_TRUE(SortSectionInfoList(s, {}).empty());
  // Order numbers are compared as signed values: 5 after 2 after -1.
  std::vector<SectionInfo> t;
  t.push_back(Make({.start = 0, .end = 1, .group = "x", .order = 5}));
  t.push_back(Make({.start = 0, .end = 1, .group = "y", .order = 2}));
  t.push_back(Make({.start = 0, .end = 1, .group = "z", .order = -1}));
  EXPECT_EQ(SortSectionInfoList(t, {0, 1, 2}), (std::vector<int32_t>{2, 1, 0}));
}

TEST(Ranking, StandardRankingTable) {
  struct Case {
    S a, b;
    bool a_above_b;
  };
  const Case cases[] = {
      {{.score = 0.f, .move = 3, .zolt = 0.2f}, {.score = 9.f}, true},               // a move beats a still section
      {{.score = 9.f}, {.score = 0.f, .move = 3, .zolt = 0.2f}, false},
      {{.score = 5.f}, {.score = 5.f}, false},                                       // equal: false both ways
      {{.score = 6.f}, {.score = 5.f}, true},
      {{.score = 1.f, .move = 2, .zolt = 0.5f}, {.score = 9.f, .move = 7, .zolt = 0.4f}, true},  // zolt decides
      {{.score = 9.f, .move = 2, .zolt = 0.4f}, {.score = 1.f, .move = 7, .zolt = 0.5f}, false},
      {{.score = 9.f, .move = 2, .zolt = 0.4f}, {.score = 1.f, .move = 7, .zolt = 0.4f}, false},  // equal zolt
      {{.score = 1.f, .move = 7, .zolt = 0.4f}, {.score = 9.f, .move = 2, .zolt = 0.4f}, false},
      {{.score = 0.f, .move = 3, .zolt = 0.1f}, {.score = 0.f, .zolt = 0.9f}, true},  // a still zolt counts not
      {{.score = 0.f, .zolt = 0.9f}, {.score = 0.f, .move = 3, .zolt = 0.1f}, false},
  };
  for (const Case& c : cases) {
    const SectionInfo a = Make(c.a), b = Make(c.b);
    EXPECT_EQ(CompareSectionOrder(a, b), c.a_above_b) << c.a.score << " vs " << c.b.score;
    EXPECT_EQ(CmpSectionOrderWithIdx(b, a), c.a_above_b ? -1 : 1);
  }
  const SectionInfo x = Make({.score = 3.f});
  EXPECT_EQ(CmpSectionOrderWithIdx(x, x), 1);
}

TEST(Ranking, SpecialModulesMatchWholeTextsOfModuleSectionsAndPanoramicTypes) {
  EXPECT_FALSE(ContainingSpecialModule(Make({.type = "module", .modules = {"baby@emotion"}}), {"baby"}));
  EXPECT_TRUE(ContainingSpecialModule(Make({.type = "module", .modules = {"baby@emotion"}}), {"baby@emotion"}));
  EXPECT_FALSE(ContainingSpecialModule(Make({.type = "none", .modules = {"baby"}}), {"baby"}));
  EXPECT_TRUE(ContainingSpecialModule(Make({.type = "none", .types = {0, 3}}), {"landscape1"}));
  EXPECT_FALSE(ContainingSpecialModule(Make({.type = "module", .modules = {"baby"}}), {}));
}

TEST(Ranking, ModuleListRanksByEarliestNameThenScore) {
  const std::vector<std::string> names{"highlight", "doing"};
  const SectionInfo hl = Make({.score = 1.f, .type = "module", .modules = {"highlight"}});
  const SectionInfo doing = Make({.score = 9.f, .type = "module", .modules = {"doing"}});
  const SectionInfo both = Make({.score = 0.f, .type = "module", .modules = {"doing", "highlight"}});
  EXPECT_TRUE(CmpModuleList(hl, doing, names));
  EXPECT_FALSE(CmpModuleList(doing, hl, names));
  EXPECT_TRUE(CmpModuleList(doing, hl, {}));  // empty list: score alone
  // Both carry "highlight": "doing" tells them apart.
  EXPECT_TRUE(CmpModuleList(both, hl, names));
}

TEST(Ranking, ChildRankingPutsTheBabyFirst) {
  struct Case {
    S a, b;
    int expected;  // CmpSectionOrderWithIdxBabyScene(a, b)
  };
  const Case cases[] = {
      // A still section with the baby ranks above a moving one without it.
      {{.score = 1.f, .type = "module", .modules = {"baby"}}, {.score = 9.f, .move = 4, .zolt = 9.f}, 1},
      {{.score = 9.f, .move = 4, .zolt = 9.f}, {.score = 1.f, .type = "module", .modules = {"baby"}}, -1},
      // Without the baby: a move beats a still section.
      {{.score = 9.f}, {.score = 1.f, .move = 4}, -1},
      // Two moving: zolt decides; equal zolt gives +1 both ways.
      {{.move = 4, .zolt = 0.1f}, {.move = 5, .zolt = 0.2f}, -1},
      {{.move = 4, .zolt = 0.2f}, {.move = 5, .zolt = 0.2f}, 1},
      // Two still without the baby: "highlight" above "doing" whatever the scores.
      {{.score = 1.f, .type = "module", .modules = {"highlight"}},
       {.score = 9.f, .type = "module", .modules = {"doing"}}, 1},
      {{.score = 9.f, .type = "module", .modules = {"doing"}},
       {.score = 1.f, .type = "module", .modules = {"highlight"}}, -1},
      // No listed name in either: the score wins.
      {{.score = 2.f}, {.score = 3.f}, -1},
      {{.score = 3.f}, {.score = 3.f}, 1},
  };
  for (size_t k = 0; k < std::size(cases); ++k) {
    EXPECT_EQ(CmpSectionOrderWithIdxBabyScene(Make(cases[k].a), Make(cases[k].b)), cases[k].expected) << "case " << k;
  }
}

TEST(MovementTables, TextsOverlapsAndDictionary) {
  EXPECT_EQ(TranEnumToString({5, 3, 6, -1}), (std::vector<std::string>{"forward", "landscape1", "unknown", "unknown"}));
  EXPECT_TRUE(TranEnumToString({}).empty());
  const MovementsDict dict;
  ASSERT_EQ(dict.movements_.size(), 3u);
  const auto& cycling_end = dict.movements_.at("cycling")[1];
  EXPECT_TRUE(IsListOverLap<vxa::zolt::MoveType>({14}, cycling_end));
  EXPECT_FALSE(IsListOverLap<vxa::zolt::MoveType>({8}, cycling_end));
  EXPECT_FALSE(IsListOverLap<vxa::zolt::MoveType>({}, cycling_end));
  EXPECT_FALSE(IsListOverLap<vxa::zolt::MoveType>({14}, {}));
  EXPECT_EQ(dict.movements_.at("child")[1].size(), 13u);
  EXPECT_EQ(dict.movements_.count("scuba_diving"), 0u);
  EXPECT_FALSE(IsListOverLap<std::string>({"a", "b"}, {"c"}));
  EXPECT_TRUE(IsListOverLap<std::string>({"a", "b"}, {"c", "b"}));
}

TEST(SectionKind, RulesInOrder) {
  FullInfoMap infos;
  infos["v"].pcd.pps_score.assign(100, 0.f);
  infos["v"].pcd.pps_score[99] = 9.5f;  // a person only in the last frame
  infos["w"].pcd.pps_score.assign(100, 9.f);  // exactly 9 is not a person
  struct Case {
    S s;
    const char* kind;
  };
  const Case cases[] = {
      {{.move = 2, .types = {5}}, "movement"},
      {{.types = {1, 5}}, "forward"},
      {{.types = {1, 3}}, "landscape"},
      {{.start = 0, .end = 50, .types = {2}}, "focus"},
      {{.start = 150, .end = 180, .types = {1}}, "person"},  // clamped to the last value
      {{.types = {0}}, "asteroid"},
      {{.type = "module", .modules = {"scenery_det"}}, "landscape"},
      {{.video = "w", .type = "module", .modules = {"shake"}}, "unknown"},
      {{.type = "module", .modules = {"face"}}, "person"},
      {{.start = 0, .end = 10, .type = "normal", .modules = {"face"}}, "unknown"},  // module rule needs "module"
      {{.start = 90, .end = 100, .type = "normal", .modules = {"face"}}, "person"},
      {{.video = "missing"}, "unknown"},
      {{.types = {6, 9}}, "unknown"},
  };
  for (size_t k = 0; k < std::size(cases); ++k) {
    EXPECT_EQ(GetSectionType(Make(cases[k].s), infos), cases[k].kind) << "case " << k;
  }
  // An empty person series answers false (and is logged).
  FullInfoMap empty;
  empty["v"];
  EXPECT_FALSE(ContainingPerson(Make({.start = 0, .end = 10}), empty));
  // The frame offset moves the window into the series.
  SectionInfo shifted = Make({.start = 1090, .end = 1100});
  shifted.frame_offset = 1000;
  EXPECT_TRUE(ContainingPerson(shifted, infos));
  shifted.frame_offset = 1050;
  EXPECT_FALSE(ContainingPerson(shifted, infos));
  // Frames start - offset up to end - offset, the end itself excluded; an
  // empty window reads its first frame.
  FullInfoMap two_peaks;
  two_peaks["v"].pcd.pps_score.assign(100, 0.f);
  two_peaks["v"].pcd.pps_score[0] = 9.5f;
  two_peaks["v"].pcd.pps_score[50] = 9.5f;
  struct Window {
    int start, end, offset;
    bool person;
  };
  for (const Window& w : {Window{0, 5, 0, true}, Window{1, 5, 0, false}, Window{40, 50, 0, false},
                          Window{40, 51, 0, true}, Window{60, 70, 10, true}, Window{61, 70, 10, false},
                          Window{60, 60, 10, true}, Window{-30, -20, -30, true}}) {
    SectionInfo section = Make({.start = w.start, .end = w.end});
    section.frame_offset = w.offset;
    EXPECT_EQ(ContainingPerson(section, two_peaks), w.person) << w.start << "-" << w.end << " offset " << w.offset;
  }
}

TEST(Closeness, SameVideoGapsAndOtherVideosOfTheGroup) {
  const DedupConfig config;
  struct Case {
    S other;
    bool close;
  };
  // Candidate [1000, 1100] at 30 fps, gap 4 s: limit 120 frames.
  const Case cases[] = {
      {{.start = 1150, .end = 1200}, true},   // gap 50
      {{.start = 1220, .end = 1300}, false},  // gap 120, not below the limit
      {{.start = 800, .end = 900}, true},     // gap 100
      {{.start = 800, .end = 879}, false},    // gap 121
      {{.start = 800, .end = 880}, false},    // gap 120 before the candidate
      {{.start = 1219, .end = 1300}, true},   // gap 119
      {{.start = 1050, .end = 1060}, true},   // inside
      {{.start = 1050, .end = 1060, .group = "h"}, false},                      // other group
      {{.start = 1050, .end = 1500, .video = "u"}, false},                      // other video, no move
      {{.start = 1050, .end = 1500, .video = "u", .move = 3}, true},            // other video, a move
      {{.start = 1200, .end = 1500, .video = "u", .move = 3}, false},           // no overlap
  };
  for (size_t k = 0; k < std::size(cases); ++k) {
    std::vector<SectionInfo> s{Make({.start = 1000, .end = 1100}), Make(cases[k].other)};
    EXPECT_EQ(CheckT0TbakTimeOverlap(s, {1}, 0, config, 4), cases[k].close) << "case " << k;
  }
  std::vector<SectionInfo> one{Make({.start = 0, .end = 10})};
  EXPECT_FALSE(CheckT0TbakTimeOverlap(one, {}, 0, config, 4));
  EXPECT_TRUE(CheckT0TbakTimeOverlap(one, {0}, 0, config, 4));  // a section collides with itself
}
