// Clustering, representatives, thinning passes, thresholds and the driver
// on sections whose frame features are near copies of a few clips.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <set>

#include "application/dynamic_ae/backend/dedup/dedup.h"
#include "application/dynamic_ae/backend/dedup/test/section_fixture.h"

using namespace vxa::dynamic_ae;
using dedup_test::Make;
using dedup_test::S;

namespace {

std::vector<float> RandomVector(std::mt19937& rng, int dims) {
  std::uniform_real_distribution<float> u(0.f, 1.f);
  std::vector<float> v(dims);
  for (float& x : v) x = u(rng) < 0.25f ? u(rng) : 0.f;
  return v;
}

std::vector<std::vector<float>> NearCopies(std::mt19937& rng, const std::vector<float>& base, int frames) {
  std::normal_distribution<float> n(0.f, 0.01f);
  std::vector<std::vector<float>> out(frames, base);
  for (auto& f : out) {
    for (float& v : f) v = std::fabs(v + n(rng));
  }
  return out;
}

// Sections of three clips: clip k's sections are near copies of each other,
// spread over one video each, 11 s long and far apart in time.
struct ClipSet {
  std::vector<SectionInfo> sections;
  std::vector<int> clip_of;
  FullInfoMap infos;
  DurationMap durations;
  SimiMatrix hsv, sscd;
};

ClipSet MakeClips(const std::vector<int>& per_clip, const std::vector<std::vector<float>>& scores) {
  std::mt19937 rng(11);
  ClipSet set;
  for (size_t clip = 0; clip < per_clip.size(); ++clip) {
    const std::vector<float> hsv = RandomVector(rng, 64), sscd = RandomVector(rng, 32);
    const std::vector<float> scene = RandomVector(rng, 21);
    const std::string video = "clip" + std::to_string(clip);
    set.infos[video].pcd.pps_score.assign(3000, 0.f);
    set.durations[video] = 100.f;
    for (int k = 0; k < per_clip[clip]; ++k) {
      SectionInfo s = Make({.start = 1000 * k, .end = 1000 * k + 329, .score = scores[clip][k], .video = video});
      s.feature_list = NearCopies(rng, hsv, 3);
      s.sscd_feature_list = NearCopies(rng, sscd, 3);
      s.video_scene_feature = scene;
      set.sections.push_back(s);
      set.clip_of.push_back(static_cast<int>(clip));
    }
  }
  Dedup d(DedupConfig(), SectionConfig(), nullptr);
  std::vector<std::vector<std::vector<float>>> hsv, sscd;
  for (const SectionInfo& s : set.sections) {
    hsv.push_back(s.feature_list);
    sscd.push_back(s.sscd_feature_list);
  }
  d.GetSimiliarityMatrix(set.hsv, hsv, set.sections);
  d.GetSimiliarityMatrix(set.sscd, sscd, set.sections);
  return set;
}

SimiMatrixMap AllMatrices(const Dedup& d, const ClipSet& set) {
  SimiMatrixMap m;
  m["hsv_simi_matrix"] = set.hsv;
  m["sscd_simi_matrix"] = set.sscd;
  d.GetVideoSimiMatrix(m["video_simi_matrix"], set.sections);
  d.GetDimSimiMatrix(m["dim_simi_matrix"], set.sections);
  d.GetPosSimiMatrix(m["pos_simi_matrix"], set.sections);
  d.GetSceneSimiMatrix(m["scene_simi_matrix"], set.sections);
  return m;
}

}  // namespace

TEST(Clustering, NearCopiesShareAClusterAndOtherClipsDoNot) {
  ClipSet set = MakeClips({3, 2, 1}, {{5.f, 7.f, 6.f}, {9.f, 4.f}, {8.f}});
  Dedup d(DedupConfig(), SectionConfig(), nullptr);
  const SimiMatrixMap m = AllMatrices(d, set);
  ClusterList clusters;
  IndexList keep;
  ASSERT_EQ(d.GetSimiCluster(clusters, set.sections, keep, m, set.infos, {}, false, "vlog"), 0);
  ASSERT_EQ(clusters.size(), 3u);
  for (const IndexList& c : clusters) {
    std::set<int> clips;
    for (int32_t i : c) clips.insert(set.clip_of[i]);
    EXPECT_EQ(clips.size(), 1u);
  }
  // Clusters by their head's score; heads are each clip's best section.
  EXPECT_EQ(clusters[0], (IndexList{3, 4}));
  EXPECT_EQ(clusters[1], (IndexList{5}));
  EXPECT_EQ(clusters[2], (IndexList{1, 2, 0}));
  EXPECT_TRUE(keep.empty());  // only "normal" sections, no camera motion
  for (const SectionInfo& s : set.sections) EXPECT_EQ(s.scene_type, "unknown");
  // Candidates restrict the clustering; candidates naming nothing give none.
  ASSERT_EQ(d.GetSimiCluster(clusters, set.sections, keep, m, set.infos, {0, 3}, false, "vlog"), 0);
  EXPECT_EQ(clusters, (ClusterList{{3}, {0}}));
  d.GetSimiCluster(clusters, set.sections, keep, m, set.infos, {99}, false, "vlog");
  EXPECT_TRUE(clusters.empty());
}

TEST(Clustering, JoinsAtTheThresholdWithinTolerance) {
  std::vector<SectionInfo> s{Make({.score = 3.f}), Make({.score = 2.f, .video = "w"})};
  FullInfoMap infos;
  infos["v"];
  infos["w"];
  for (float hsv : {0.7f, 0.69f}) {
    SimiMatrixMap m;
    m["hsv_simi_matrix"] = {{1.f, hsv}, {hsv, 1.f}};
    m["scene_simi_matrix"] = {{1.f, 1.f}, {1.f, 1.f}};
    Dedup d(DedupConfig(), SectionConfig(), nullptr);
    ClusterList clusters;
    IndexList keep;
    d.GetSimiCluster(clusters, s, keep, m, infos, {}, false, "");
    EXPECT_EQ(clusters.size(), hsv == 0.7f ? 1u : 2u) << hsv;
  }
}

// "Within 1e-6" is a difference below one millionth: a similarity whose
// single-precision distance from the threshold is the float nearest 1e-6
// (a hair below it) counts as reaching it, the next float up does not. Both
// the cluster join and the four-argument similarity test follow the rule.
TEST(Clustering, AToleranceOfOneMillionthIsStrictlyBelowIt) {
  std::vector<SectionInfo> s{Make({.score = 3.f}), Make({.score = 2.f, .video = "w"})};
  FullInfoMap infos;
  infos["v"];
  infos["w"];
  DedupConfig config;
  config.cluster_simi_threshold = 2e-6f;
  const float hair_below = 1e-6f;
  ASSERT_LT(static_cast<double>(config.cluster_simi_threshold - hair_below), 1e-6);
  const float past = std::nextafter(hair_below, 0.f);
  ASSERT_GT(static_cast<double>(config.cluster_simi_threshold - past), 1e-6);
  for (const float simi : {hair_below, past}) {
    SimiMatrixMap m;
    m["hsv_simi_matrix"] = {{1.f, simi}, {simi, 1.f}};
    m["section_simi_matrix"] = m["hsv_simi_matrix"];
    Dedup d(config, SectionConfig(), nullptr);
    ASSERT_EQ(d.CheckMultiSimilarity(0, 1, 0, m, "hsv"), simi);
    EXPECT_EQ(d.CheckMultiSimilarity(0, 1, 0, m), simi == hair_below) << simi;
    ClusterList clusters;
    IndexList keep;
    d.GetSimiCluster(clusters, s, keep, m, infos, {}, false, "");
    EXPECT_EQ(clusters.size(), simi == hair_below ? 1u : 2u) << simi;
  }
}

// The person rule reads the video's person series over the section's
// frames less its offset; a peak above 9 makes a person, exactly 9 does not.
TEST(Clustering, SceneTypeOfASection) {
  FullModuleInfo info;
  info.pcd.pps_score.assign(100, 0.f);
  for (int f = 40; f < 50; ++f) info.pcd.pps_score[f] = 9.5f;
  for (int f = 65; f < 70; ++f) info.pcd.pps_score[f] = 9.5f;
  info.pcd.pps_score[80] = 9.f;
  info.pcd.pps_score[99] = 9.5f;
  struct Case {
    int start, end, offset;
    std::vector<std::string> modules;
    const char* type;
  };
  const std::vector<Case> cases = {
      {40, 45, 0, {}, "person"},         {60, 65, 0, {}, "unknown"},       {50, 60, 10, {}, "person"},
      {60, 70, 10, {}, "unknown"},       {80, 81, 0, {}, "unknown"},       {79, 82, 0, {}, "unknown"},
      {150, 200, 0, {}, "person"},       {-20, 41, 0, {}, "person"},       {60, 65, 0, {"scenery"}, "landscape"},
      {60, 65, 0, {"emotion"}, "person"}, {40, 45, 0, {"scenery_det"}, "landscape"},
  };
  const Dedup d(DedupConfig(), SectionConfig(), nullptr);
  for (const Case& c : cases) {
    SectionInfo s = Make({.start = c.start, .end = c.end, .type = c.modules.empty() ? "normal" : "module",
                          .modules = c.modules});
    s.frame_offset = c.offset;
    EXPECT_EQ(d.GetSectionSceneType(s, info), c.type) << c.start << "-" << c.end << " offset " << c.offset;
  }
  EXPECT_EQ(d.GetSectionSceneType(Make({.start = 40, .end = 45}), FullModuleInfo()), "unknown");
}

TEST(Clustering, OneSpecialSectionPerGroupAndAMissingVideoStops) {
  std::vector<SectionInfo> s{Make({.start = 0, .end = 89, .score = 9.f, .type = "normal"}),
                             Make({.start = 100, .end = 189, .score = 8.f, .type = "module", .modules = {"pov"}}),
                             Make({.start = 1000, .end = 1089, .score = 7.f, .type = "module", .modules = {"pov"}}),
                             Make({.start = 0, .end = 89, .score = 1.f, .video = "w", .group = "h", .type = "module",
                                   .modules = {"scenery"}})};
  FullInfoMap infos;
  infos["v"];
  infos["w"];
  Dedup d(DedupConfig(), SectionConfig(), nullptr);
  ClusterList clusters;
  IndexList keep;
  d.GetSimiCluster(clusters, s, keep, {}, infos, {}, false, "");
  EXPECT_EQ(keep, (IndexList{1, 3}));
  EXPECT_EQ(s[3].scene_type, "landscape");
  infos.erase("w");
  keep.clear();
  EXPECT_THROW(d.GetSimiCluster(clusters, s, keep, {}, infos, {}, false, ""), std::out_of_range);
}

TEST(Representatives, TheBestScoredSectionOfEachClusterIsChosen) {
  ClipSet set = MakeClips({3, 2, 1}, {{5.f, 7.f, 6.f}, {9.f, 4.f}, {8.f}});
  Dedup d(DedupConfig(), SectionConfig(), nullptr);
  const SimiMatrixMap m = AllMatrices(d, set);
  ClusterList clusters;
  IndexList keep;
  d.GetSimiCluster(clusters, set.sections, keep, m, set.infos, {}, false, "vlog");
  IndexList selected;
  d.SelectSectionFromCluster(selected, clusters, set.sections, set.durations, m, "vlog", 25.f, 0.f, 0, 0, set.infos);
  EXPECT_EQ(selected, (IndexList{1, 3, 5}));
}

TEST(Representatives, TrimmingDropsLowestScoredWhileAboveTheTarget) {
  // 4 s, 3 s and 2 s sections with scores in that order.
  std::vector<SectionInfo> s{Make({.start = 0, .end = 119, .score = 3.f}),
                             Make({.start = 1000, .end = 1089, .score = 2.f}),
                             Make({.start = 2000, .end = 2059, .score = 1.f})};
  Dedup d(DedupConfig(), SectionConfig(), nullptr);
  IndexList selected{2, 0, 1};
  d.SelectSectionFromCluster(selected, {}, s, {}, {}, "", 0.f, 5.f, 1, 0, {});
  EXPECT_EQ(selected, (IndexList{0, 1}));
  // The minimum count stops the trimming.
  selected = {2, 0, 1};
  d.SelectSectionFromCluster(selected, {}, s, {}, {}, "", 0.f, 5.f, 3, 0, {});
  EXPECT_EQ(selected, (IndexList{0, 1, 2}));
  // Without a target, a total above the maximum trims to the maximum.
  DedupConfig c;
  c.max_duration = 6.f;
  Dedup small(c, SectionConfig(), nullptr);
  selected = {0, 1, 2};
  small.SelectSectionFromCluster(selected, {}, s, {}, {}, "", 100.f, 0.f, 0, 0, {});
  EXPECT_EQ(selected, (IndexList{0, 1}));
}

// Three 3 s sections over a target of 6 s: dropping the lowest-scored one
// would land exactly on the target, so it stays; over 5 s it goes.
TEST(Representatives, TrimmingKeepsASectionWhoseRemovalReachesTheTarget) {
  std::vector<SectionInfo> s{Make({.start = 0, .end = 89, .score = 3.f}),
                             Make({.start = 1000, .end = 1089, .score = 2.f}),
                             Make({.start = 2000, .end = 2089, .score = 1.f})};
  Dedup d(DedupConfig(), SectionConfig(), nullptr);
  const std::pair<float, IndexList> cases[] = {{6.f, {0, 1, 2}}, {5.f, {0, 1}}, {2.f, {0}}};
  for (const auto& c : cases) {
    IndexList selected{2, 0, 1};
    d.SelectSectionFromCluster(selected, {}, s, {}, {}, "", 0.f, c.first, 0, 0, {});
    EXPECT_EQ(selected, c.second) << c.first;
  }
}

// A target whose magnitude is below one millionth is no target: the float
// nearest 1e-6 (a hair below it) leaves 9 s of kept sections over a 5 s
// request as they are, while the next float up is a target and trims them
// to the best one.
TEST(Representatives, ATargetBelowOneMillionthIsNoTarget) {
  std::vector<SectionInfo> s{Make({.start = 0, .end = 119, .score = 3.f}),
                             Make({.start = 1000, .end = 1089, .score = 2.f}),
                             Make({.start = 2000, .end = 2059, .score = 1.f})};
  const float hair_below = 1e-6f;
  ASSERT_LT(static_cast<double>(hair_below), 1e-6);
  const std::pair<float, IndexList> cases[] = {{hair_below, {0, 1, 2}},
                                               {std::nextafter(hair_below, 1.f), {0}},
                                               {-hair_below, {0, 1, 2}}};
  for (const auto& c : cases) {
    DedupConfig config;
    config.target_duration = c.first;
    Dedup d(config, SectionConfig(), nullptr);
    IndexList selected{2, 0, 1};
    d.SelectSectionFromCluster(selected, {}, s, {}, {}, "", 5.f, 0.f, 1, 0, {});
    EXPECT_EQ(selected, c.second) << c.first;
  }
}

// A cluster gives one section per sweep: the second pick is the best head of
// another cluster, not the runner-up of the first.
TEST(Representatives, ASweepTakesTheHeadsOfDifferentClusters) {
  std::vector<SectionInfo> s{Make({.start = 0, .end = 89, .score = 9.f, .video = "a", .type = "module"}),
                             Make({.start = 3000, .end = 3089, .score = 8.f, .video = "a", .type = "module"}),
                             Make({.start = 0, .end = 89, .score = 5.f, .video = "b", .type = "module"}),
                             Make({.start = 0, .end = 89, .score = 4.f, .video = "c", .type = "module"})};
  const ClusterList clusters{{0, 1}, {2}, {3}};
  FullInfoMap infos;
  infos["a"];
  infos["b"];
  infos["c"];
  Dedup d(DedupConfig(), SectionConfig(), nullptr);
  struct Case {
    float target;
    IndexList expected;
  };
  // 4 s: two sections; 7 s: three, one per cluster; 10 s: the next sweep
  // comes back to the first cluster.
  const Case cases[] = {{4.f, {0, 2}}, {7.f, {0, 2, 3}}, {10.f, {0, 1, 2, 3}}};
  for (const Case& c : cases) {
    IndexList selected;
    d.SelectSectionFromCluster(selected, clusters, s, {{"a", 600.f}, {"b", 600.f}, {"c", 600.f}}, {}, "vlog", 100.f,
                               c.target, 0, 0, infos);
    EXPECT_EQ(selected, c.expected) << c.target;
  }
}

TEST(Representatives, NormalBudgetPerVideoAndChildModules) {
  // Six 3 s "normal" sections of one 60 s video, each its own cluster:
  // the budget is min(60 / 30 + 6, 15) = 8 s, the section that crosses it is taken.
  std::vector<SectionInfo> s;
  ClusterList clusters;
  for (int k = 0; k < 6; ++k) {
    s.push_back(Make({.start = 1000 * k, .end = 1000 * k + 89, .score = 10.f - k}));
    clusters.push_back({k});
  }
  FullInfoMap infos;
  infos["v"];
  Dedup d(DedupConfig(), SectionConfig(), nullptr);
  IndexList selected;
  d.SelectSectionFromCluster(selected, clusters, s, {{"v", 60.f}}, {}, "", 100.f, 0.f, 0, 0, infos);
  EXPECT_EQ(selected, (IndexList{0, 1, 2}));
  // In a child edit, the first two passes take only baby module sections.
  s[4].type = "module";
  s[4].module = {"baby"};
  selected.clear();
  d.SelectSectionFromCluster(selected, clusters, s, {{"v", 60.f}}, {}, "child", 100.f, 0.f, 0, 1, infos);
  EXPECT_EQ(selected, (IndexList{4}));
}

TEST(Thresholds, AdjustmentTable) {
  Dedup d(DedupConfig(), SectionConfig(), nullptr);
  struct Case {
    S s;
    const char* scene_type;
    float base;
    const char* mode;
    const char* kind;
    float expected;
  };
  const Case cases[] = {
      {{.type = "module", .modules = {"highlight"}}, "", 0.95f, "skiing", "sscd", 0.98f},
      {{.type = "module", .modules = {"highlight"}}, "", 0.95f, "skiing", "hsv", 0.97f},
      {{}, "person", 0.2f, "vlog", "sscd", 0.15f},
      {{}, "person", 0.02f, "travel", "sscd", -0.03f},
      {{}, "person", 0.5f, "vlog", "HSV", 0.45f},   // not "hsv": the other column
      {{}, "person", 0.5f, "vlog", "hsv ", 0.45f},
      {{}, "person", 0.5f, "vlog", "hsv", 0.46f},
      {{.type = "module", .modules = {"highlight"}}, "", 0.5f, "Skiing", "sscd", 0.5f},  // last block
      {{.type = "module", .modules = {"baby"}}, "landscape", 0.5f, "travel", "sscd", 0.5f},
      {{.types = {1, 5}}, "person", 0.5f, "cycling", "sscd", 0.56f},  // forward row before person
      {{}, "person", 0.5f, "motorcycling", "hsv", 0.46f},
      {{.type = "normal"}, "", 0.5f, "skiing", "sscd", 0.45f},
      {{.type = "module", .modules = {"baby"}}, "", 0.5f, "child", "hsv", 0.52f},
  };
  for (size_t k = 0; k < std::size(cases); ++k) {
    SectionInfo s = Make(cases[k].s);
    s.scene_type = cases[k].scene_type;
    EXPECT_NEAR(d.AdjustSimilarityThreshold(s, cases[k].base, cases[k].mode, cases[k].kind), cases[k].expected, 1e-6)
        << "case " << k;
  }
  // The scuba-diving rules need the video's main theme.
  SectionInfo scuba = Make({.types = {5}});
  EXPECT_NEAR(d.AdjustSimilarityThreshold(scuba, 0.5f, "scuba", "sscd"), 0.5, 1e-6);
  scuba.scene_result.theme = "main_theme";
  scuba.scene_result.main_scene = "scuba_diving";
  EXPECT_NEAR(d.AdjustSimilarityThreshold(scuba, 0.5f, "scuba", "sscd"), 0.6, 1e-6);
  EXPECT_NEAR(d.AdjustSimilarityThreshold(scuba, 0.5f, "scuba", "hsv"), 0.55, 1e-6);
  scuba.type = "module";
  scuba.module = {"animal"};
  EXPECT_NEAR(d.AdjustSimilarityThreshold(scuba, 0.5f, "scuba", "sscd"), 0.8, 1e-6);
}

TEST(Neighbours, AlikeNeighboursAndAdjacentMovesLoseTheLowerRanked) {
  // Four sections of one video in time order; 0 and 1 look alike by a 10 %
  // hsv excess against a 5 % sscd shortfall, 2 and 3 are moves.
  std::vector<SectionInfo> s{Make({.start = 0, .end = 89, .score = 1.f}),
                             Make({.start = 1000, .end = 1089, .score = 2.f}),
                             Make({.start = 2000, .end = 2089, .move = 3, .zolt = 0.1f}),
                             Make({.start = 3000, .end = 3089, .move = 4, .zolt = 0.2f})};
  SimiMatrixMap m;
  m["hsv_simi_matrix"] = SimiMatrix(4, std::vector<float>(4, 0.f));
  m["sscd_simi_matrix"] = SimiMatrix(4, std::vector<float>(4, 0.f));
  m["hsv_simi_matrix"][0][1] = m["hsv_simi_matrix"][1][0] = 0.99f;
  m["sscd_simi_matrix"][0][1] = m["sscd_simi_matrix"][1][0] = 0.4275f;
  m["pos_simi_matrix"] = SimiMatrix(4, std::vector<float>(4, 1.f));  // zeroed while the pass runs
  Dedup d(DedupConfig(), SectionConfig(), nullptr);
  EXPECT_EQ(d.DeduplicationNeighbors(s, {3, 2, 1, 0}, m, "", 0), (IndexList{1, 3}));
  EXPECT_FLOAT_EQ(d.Config().pos_simi_weight, 1.f);
  EXPECT_FLOAT_EQ(d.Config().dim_simi_weight, DedupConfig().dim_simi_weight);
  EXPECT_FLOAT_EQ(d.Config().scene_simi_weight, DedupConfig().scene_simi_weight);
  // The hsv excess is weighed against the threshold: 0.09 / 0.9 = 0.1
  // outweighs an sscd shortfall of 1.1 x 0.0368 / 0.45 = 0.09.
  SimiMatrixMap near = m;
  near["sscd_simi_matrix"][0][1] = near["sscd_simi_matrix"][1][0] = 0.4132f;
  EXPECT_EQ(d.DeduplicationNeighbors(s, {1, 0}, near, "", 0), (IndexList{1}));
  near["sscd_simi_matrix"][0][1] = near["sscd_simi_matrix"][1][0] = 0.4f;  // 0.1222: not alike
  EXPECT_EQ(d.DeduplicationNeighbors(s, {1, 0}, near, "", 0), (IndexList{0, 1}));
  // Two passes later the hsv threshold is 0.91: 0.99 is still 8.8 % over,
  // but the sscd threshold 0.47 puts 0.4275 9 % under, times 1.1: not alike.
  EXPECT_EQ(d.DeduplicationNeighbors(s, {0, 1}, m, "", 2), (IndexList{0, 1}));
  // Adjacent moves lose the lower zolt score; moves two positions apart both stay.
  EXPECT_EQ(d.DeduplicationNeighbors(s, {2, 0, 3}, m, "", 0), (IndexList{0, 3}));
  std::vector<SectionInfo> apart{Make({.start = 0, .end = 89, .move = 3}), Make({.start = 1000, .end = 1089}),
                                 Make({.start = 2000, .end = 2089, .move = 4})};
  SimiMatrixMap none;
  EXPECT_EQ(d.DeduplicationNeighbors(apart, {0, 1, 2}, none, "", 0), (IndexList{0, 1, 2}));
  EXPECT_TRUE(d.DeduplicationNeighbors(s, {}, m, "", 0).empty());
  DedupConfig off;
  off.single_dedup_pass = false;
  Dedup d_off(off, SectionConfig(), nullptr);
  EXPECT_EQ(d_off.DeduplicationNeighbors(s, {0, 1, 2, 3}, m, "", 0), (IndexList{0, 1, 3}));
  // The neighbour check answers the same question before a section is added.
  EXPECT_TRUE(d.CheckNeighborsSimilarity(s, 1, {0}, m, "", 0, {}));
  EXPECT_FALSE(d.CheckNeighborsSimilarity(s, 1, {0}, m, "", 2, {}));
  EXPECT_TRUE(d.CheckNeighborsSimilarity(s, 3, {0, 2}, m, "", 0, {}));
  EXPECT_FALSE(d_off.CheckNeighborsSimilarity(s, 3, {0, 2}, m, "", 0, {}));
  EXPECT_FALSE(d.CheckGlobalSimilarity(s, 1, {3, 0}, m, "", 0));  // global thresholds 0.95 and 0.6
  EXPECT_FALSE(d.CheckGlobalSimilarity(s, 1, {}, m, "", 0));
  DedupConfig low;
  low.global_sscd_threshold = 0.4f;
  Dedup d_low(low, SectionConfig(), nullptr);
  EXPECT_TRUE(d_low.CheckGlobalSimilarity(s, 1, {3, 0}, m, "", 0));
}

TEST(Neighbours, CyclingVetoesThreeSectionsOfOneKindInARow) {
  FullInfoMap infos;
  infos["v"].pcd.pps_score.assign(10000, 0.f);
  const auto person = S{.type = "module", .modules = {"face"}};
  auto at = [](S shape, int k) {
    shape.start = 1000 * k;
    shape.end = 1000 * k + 89;
    return Make(shape);
  };
  std::vector<SectionInfo> s{at(person, 0), at(person, 1), at(person, 2), at(S{.types = {3}}, 3),
                             at(S{.types = {1}}, 4)};
  Dedup d(DedupConfig(), SectionConfig(), nullptr);
  EXPECT_TRUE(d.CheckNeighborsSimilarity(s, 2, {0, 1, 3, 4}, {}, "motorcycling", 0, infos));
  EXPECT_FALSE(d.CheckNeighborsSimilarity(s, 2, {0, 1, 3, 4}, {}, "vlog", 0, infos));
  // Outside the window of two on each side the run does not count.
  EXPECT_FALSE(d.CheckNeighborsSimilarity(s, 4, {0, 1, 3}, {}, "cycling", 0, infos));
  EXPECT_FALSE(d.CheckNeighborsSimilarity(s, 0, {1, 3, 4}, {}, "cycling", 0, infos));
  // A run at the far end of the window counts too.
  std::vector<SectionInfo> tail{at(S{.types = {3}}, 0), at(S{.types = {1}}, 1), at(person, 2), at(person, 3),
                                at(person, 4)};
  EXPECT_TRUE(d.CheckNeighborsSimilarity(tail, 2, {0, 1, 3, 4}, {}, "cycling", 0, infos));
  std::vector<SectionInfo> unknown{at(S{}, 0), at(S{}, 1), at(S{}, 2)};
  EXPECT_FALSE(d.CheckNeighborsSimilarity(unknown, 1, {0, 2}, {}, "cycling", 0, infos));
}

TEST(Neighbours, SameTypeRunsInCyclingKeepTheirTwoBest) {
  std::vector<SectionInfo> s;
  FullInfoMap infos;
  infos["v"].pcd.pps_score.assign(10000, 0.f);
  const float scores[] = {3.f, 9.f, 1.f, 7.f, 5.f};
  for (int k = 0; k < 5; ++k) {
    s.push_back(Make({.start = 1000 * k, .end = 1000 * k + 89, .score = scores[k], .type = "module",
                      .modules = {"face"}}));  // "person"
  }
  s.push_back(Make({.start = 6000, .end = 6089, .types = {3}}));  // "landscape"
  s.push_back(Make({.start = 7000, .end = 7089, .types = {3}}));
  for (int k = 0; k < 3; ++k) s.push_back(Make({.start = 8000 + 1000 * k, .end = 8089 + 1000 * k}));  // "unknown"
  Dedup d(DedupConfig(), SectionConfig(), nullptr);
  const IndexList all{9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
  EXPECT_EQ(d.DeduplicationContiguousSameType(s, all, "cycling", infos), (IndexList{1, 3, 5, 6, 7, 8, 9}));
  EXPECT_EQ(d.DeduplicationContiguousSameType(s, all, "skiing", infos), all);
  // Runs shorter than three keep every member, the first in time too.
  EXPECT_EQ(d.DeduplicationContiguousSameType(s, {6, 5, 1, 0}, "motorcycling", infos), (IndexList{0, 1, 5, 6}));
}

TEST(CameraMotion, PartsTakeDistinctMovesAwayFromKeptSections) {
  // Ten sections in time order; 5 parts of 2.
  std::vector<SectionInfo> s;
  for (int k = 0; k < 10; ++k) s.push_back(Make({.start = 1000 * k, .end = 1000 * k + 89, .score = 1.f}));
  s[0].pano_info.move_type = 3;  // part 0
  s[0].zolt_score = 0.5f;
  s[1].pano_info.move_type = 3;  // part 0, lower zolt
  s[2].pano_info.move_type = 3;  // part 1: same move as part 0's pick
  s[2].zolt_score = 0.9f;
  s[3].pano_info.move_type = 5;  // part 1, another move
  s[6].pano_info.move_type = 3;  // part 3: only move 3, taken in the second pass
  s[8].pano_info.move_type = 14;  // part 4: preferred
  Dedup d(DedupConfig(), SectionConfig(), nullptr);
  IndexList keep;
  IndexList candidates(10);
  for (int k = 0; k < 10; ++k) candidates[k] = 9 - k;
  d.AddCameraMotionSection(s, candidates, keep, {}, "", 5);
  EXPECT_EQ(keep, (IndexList{0, 3, 8, 6}));
  // Nothing more is added a second time: every pick collides with itself.
  d.AddCameraMotionSection(s, {0, 3, 8, 6}, keep, {}, "", 5);
  EXPECT_EQ(keep, (IndexList{0, 3, 8, 6}));
}

// One part: the higher zolt score wins over the higher score; a preferred
// move is added at the end only when none was taken, even from that part.
TEST(CameraMotion, ZoltFirstAndOnePreferredMoveAtTheEnd) {
  struct Case {
    std::vector<int> moves;
    std::vector<float> zolt;
    std::vector<float> score;
    IndexList keep;
  };
  const std::vector<Case> cases = {
      {{3, 4}, {5.f, 1.f}, {1.f, 9.f}, {0}},
      {{3, 4}, {1.f, 1.f}, {1.f, 9.f}, {1}},
      {{3, 1}, {5.f, 1.f}, {9.f, 1.f}, {0, 1}},
      {{1, 3}, {5.f, 1.f}, {9.f, 1.f}, {0}},
      {{3, 4, 11}, {5.f, 1.f, 0.5f}, {1.f, 1.f, 1.f}, {0, 2}},
  };
  Dedup d(DedupConfig(), SectionConfig(), nullptr);
  for (size_t c = 0; c < cases.size(); ++c) {
    std::vector<SectionInfo> s;
    IndexList candidates;
    for (size_t k = 0; k < cases[c].moves.size(); ++k) {
      s.push_back(Make({.start = 1000 * static_cast<int>(k), .end = 1000 * static_cast<int>(k) + 89,
                        .score = cases[c].score[k], .move = cases[c].moves[k], .zolt = cases[c].zolt[k]}));
      candidates.push_back(static_cast<int32_t>(k));
    }
    IndexList keep;
    d.AddCameraMotionSection(s, candidates, keep, {}, "", 1);
    EXPECT_EQ(keep, cases[c].keep) << c;
  }
}

TEST(Driver, DuplicatedClipsAppearOnceAndShortInputIsKeptWhole) {
  ClipSet set = MakeClips({3, 2, 1}, {{5.f, 7.f, 6.f}, {9.f, 4.f}, {8.f}});
  Dedup d(DedupConfig(), SectionConfig(), nullptr);
  IndexList keep;
  SimiMatrixMap m;
  ASSERT_EQ(d.SimiFilter(keep, m, set.sections, set.hsv, set.sscd, set.infos, set.durations, "vlog", 0.f), 0);
  std::sort(keep.begin(), keep.end());
  EXPECT_EQ(keep, (IndexList{1, 3, 5}));
  EXPECT_EQ(m.size(), 6u);
  EXPECT_FLOAT_EQ(d.Config().min_duration, 30.f);  // the working range is put back
  // A target longer than all sections keeps everything, in input order, and builds nothing.
  DedupConfig c;
  c.target_duration = 100.f;
  Dedup all(c, SectionConfig(), nullptr);
  SimiMatrixMap untouched{{"x", {}}};
  all.SimiFilter(keep, untouched, set.sections, set.hsv, set.sscd, set.infos, set.durations, "vlog", 0.f);
  EXPECT_EQ(keep, (IndexList{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(untouched.size(), 1u);
  c.target_duration = -1.f;
  c.min_keep_count = 6;
  Dedup many(c, SectionConfig(), nullptr);
  many.SimiFilter(keep, untouched, set.sections, set.hsv, set.sscd, set.infos, set.durations, "vlog", 0.f);
  EXPECT_EQ(keep.size(), 6u);
  // The older entry rejects an empty list.
  std::vector<SectionInfo> none;
  EXPECT_EQ(d.SimiFilter(keep, none, set.infos, set.durations, 10.f), 705);
}

// Many clips that look like nothing else, 3 s each, from `input` seconds of
// video in all: the kept length follows the required duration alone.
ClipSet DistinctClips(int count, float input) {
  std::vector<int> per_clip(count, 1);
  std::vector<std::vector<float>> scores;
  for (int k = 0; k < count; ++k) scores.push_back({10.f + 0.01f * static_cast<float>(k)});
  ClipSet set = MakeClips(per_clip, scores);
  for (SectionInfo& s : set.sections) s.end = s.start + 89;
  for (auto& d : set.durations) d.second = input / static_cast<float>(count);
  return set;
}

float Kept(const ClipSet& set, const IndexList& keep) {
  float total = 0.f;
  for (int32_t i : keep) total += (set.sections[i].end - set.sections[i].start + 1) / set.sections[i].fps;
  return total;
}

// The de-duplication of a clip set run for an edit of 30 to 60 seconds.
bool FilterInAHalfMinuteToAMinute(ClipSet& set, const char* scene, IndexList& keep) {
  DedupConfig config;
  config.min_duration = 30.f;
  config.max_duration = 60.f;
  Dedup d(config, SectionConfig(), nullptr);
  SimiMatrixMap m;
  return d.SimiFilter(keep, m, set.sections, set.hsv, set.sscd, set.infos, set.durations, scene, 0.f) == 0;
}

// The required duration R of a run, from the input length (one output second
// per 30 input seconds), the working range and the special sections:
// R = clamp(clamp(input / 30, [min, max]), [15 - special, 180 - special]).
TEST(Driver, TheKeptLengthFollowsTheWorkingRangeOfTheRun) {
  struct Case {
    const char* what;
    float min, max;     // the caller's range
    const char* mode;
    float input;        // seconds of input video
    float special;
    float required;     // R
    float working_max;  // the range's top during the run
    int clips = 60;     // distinct 3 s clips on offer
  };
  const Case cases[] = {
      {"default range", 30.f, 150.f, "vlog", 600.f, 0.f, 30.f, 150.f},
      {"caller range (30, 60) narrowed to (37, 53)", 30.f, 60.f, "vlog", 600.f, 0.f, 37.f, 53.f},
      {"caller range (30, 60), long input", 30.f, 60.f, "vlog", 10800.f, 0.f, 53.f, 53.f},
      {"caller range (40, 80): centre 60, no margin", 40.f, 80.f, "vlog", 600.f, 0.f, 40.f, 80.f},
      {"caller range (10, 30): centre 20, margin 5", 10.f, 30.f, "vlog", 600.f, 0.f, 20.f, 25.f},
      {"caller range (100, 130): centre 115, margin 9", 100.f, 130.f, "vlog", 600.f, 0.f, 109.f, 121.f},
      {"skiing takes its scene range (60, 150)", 30.f, 150.f, "skiing", 600.f, 0.f, 60.f, 150.f},
      {"child takes its scene range (60, 150)", 30.f, 150.f, "child", 600.f, 0.f, 60.f, 150.f},
      {"a caller range wins over the scene range", 30.f, 60.f, "skiing", 600.f, 0.f, 37.f, 53.f},
      {"special 20 s: range (10, 130)", 30.f, 150.f, "vlog", 600.f, 20.f, 20.f, 130.f},
      {"special 20 s, short input: R raised to 10", 30.f, 150.f, "vlog", 60.f, 20.f, 10.f, 130.f},
      {"three hours of input", 30.f, 150.f, "vlog", 10800.f, 0.f, 150.f, 150.f},
      {"special 20 s, three hours: R and the top both 130", 30.f, 150.f, "vlog", 10800.f, 20.f, 130.f, 130.f},
      {"caller range (0, 20) narrowed to (5, 15): R raised to the 15 s floor", 0.f, 20.f, "vlog", 60.f, 0.f, 15.f,
       15.f},
      {"caller range (200, 400), three hours: R cut to the 180 s ceiling", 200.f, 400.f, "vlog", 10800.f, 0.f, 180.f,
       400.f, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClipSet set = DistinctClips(c.clips, c.input);
    DedupConfig config;
    config.min_duration = c.min;
    config.max_duration = c.max;
    Dedup d(config, SectionConfig(), nullptr);
    IndexList keep;
    SimiMatrixMap m;
    ASSERT_EQ(d.SimiFilter(keep, m, set.sections, set.hsv, set.sscd, set.infos, set.durations, c.mode, c.special), 0);
    const float kept = Kept(set, keep);
    // The selection reaches R and may pass it by one section; trimming then
    // keeps the top of the working range, in whole 3 s sections.
    EXPECT_GE(kept, std::min(c.required, c.working_max - 3.f) - 1e-3f);
    EXPECT_LE(kept, c.required + 3.f + 1e-3f);
    EXPECT_LE(kept, c.working_max + 1e-3f);
    // The configuration is the caller's again.
    EXPECT_FLOAT_EQ(d.Config().min_duration, c.min);
    EXPECT_FLOAT_EQ(d.Config().max_duration, c.max);
  }
}

// Two 40 s module sections of two video groups, each its group's special
// section and kept in any case, overfill the range (30, 60), narrowed to
// (37, 53): the trim drops the lower-ranked one, which is the later of the
// two in the keep list, and the other alone fits.
TEST(Driver, TrimmingToTheTopDropsTheLowestRankedSections) {
  std::vector<int> per_clip(12, 1);
  std::vector<std::vector<float>> scores;
  for (int k = 0; k < 10; ++k) scores.push_back({20.f - 0.01f * static_cast<float>(k)});
  scores.push_back({5.f});
  scores.push_back({3.f});
  ClipSet set = MakeClips(per_clip, scores);
  for (SectionInfo& s : set.sections) s.end = s.start + 89;
  for (int k : {10, 11}) {
    SectionInfo& s = set.sections[k];
    s.end = s.start + 1199;
    s.type = "module";
    s.module = {"highlight"};
    s.group_key = k == 10 ? "a" : "b";
  }
  for (auto& v : set.durations) v.second = 600.f / 12.f;
  IndexList keep;
  ASSERT_TRUE(FilterInAHalfMinuteToAMinute(set, "vlog", keep));
  EXPECT_EQ(keep, (IndexList{10}));
}

// A 60 s module section that the clustering keeps in any case overfills
// the range (30, 60), narrowed to (37, 53): the rounds end at once, the
// trim takes it out and leaves nothing, and the one top-up fills the edit
// with the 3 s clips up to R = 37.
TEST(Driver, AnEditTrimmedBelowTheRangeIsToppedUpOnce) {
  std::vector<int> per_clip(21, 1);
  std::vector<std::vector<float>> scores;
  for (int k = 0; k < 20; ++k) scores.push_back({20.f - 0.01f * static_cast<float>(k)});
  scores.push_back({1.f});
  ClipSet set = MakeClips(per_clip, scores);
  for (SectionInfo& s : set.sections) s.end = s.start + 89;
  SectionInfo& long_one = set.sections.back();
  long_one.end = long_one.start + 1799;
  long_one.type = "module";
  long_one.module = {"highlight"};
  for (auto& v : set.durations) v.second = 600.f / 21.f;
  IndexList keep;
  ASSERT_TRUE(FilterInAHalfMinuteToAMinute(set, "vlog", keep));
  EXPECT_EQ(std::count(keep.begin(), keep.end(), 20), 0);
  EXPECT_GE(Kept(set, keep), 37.f - 1e-3f);
  EXPECT_LE(Kept(set, keep), 53.f + 1e-3f);
}

// A cycling edit that opens with neither a person nor an opening move gets
// the early person clip as its opening; here that pushes the edit past the
// top of its range (53 s), so the list from before the insertion is kept.
TEST(Driver, AnOpeningThatPushesTheEditPastTheRangeIsUndone) {
  std::vector<int> per_clip(60, 1);
  std::vector<std::vector<float>> scores;
  for (int k = 0; k < 60; ++k) scores.push_back({20.f - 0.01f * static_cast<float>(k)});
  scores[0] = {1.f};
  scores[59] = {30.f};
  ClipSet set = MakeClips(per_clip, scores);
  for (SectionInfo& s : set.sections) s.end = s.start + 89;
  for (int k : {0, 59}) {
    set.sections[k].type = "module";
    set.sections[k].module = {"face"};
  }
  for (auto& v : set.durations) v.second = 10800.f / 60.f;
  IndexList keep;
  ASSERT_TRUE(FilterInAHalfMinuteToAMinute(set, "cycling", keep));
  EXPECT_EQ(std::count(keep.begin(), keep.end(), 0), 0);
  EXPECT_EQ(std::count(keep.begin(), keep.end(), 59), 1);
  EXPECT_LE(Kept(set, keep), 53.f + 1e-3f);
  EXPECT_GE(Kept(set, keep), 37.f - 1e-3f);
}

// Two near copies that the high-priority stage takes together are thinned
// to one before the rounds: the one left is 16 s, short of the required
// 30 s, so the rounds add other clips. Without that first thinning the pair
// alone (32 s) would end the run.
TEST(Driver, TheHighPriorityPickIsThinnedBeforeTheRounds) {
  std::vector<int> per_clip(61, 1);
  per_clip[0] = 2;
  std::vector<std::vector<float>> scores = {{20.f, 19.f}};
  for (int k = 1; k < 61; ++k) scores.push_back({10.f + 0.01f * static_cast<float>(k)});
  ClipSet set = MakeClips(per_clip, scores);
  for (size_t i = 0; i < set.sections.size(); ++i) {
    SectionInfo& s = set.sections[i];
    if (set.clip_of[i] == 0) {
      s.end = s.start + 479;
      s.type = "module";
      s.module = {"user_mark"};
    } else {
      s.end = s.start + 89;
    }
  }
  for (auto& v : set.durations) v.second = 600.f / 61.f;
  DedupConfig config;
  config.high_priority_durations["user_mark"].duration = 1.f;
  Dedup d(config, SectionConfig(), nullptr);
  IndexList keep;
  SimiMatrixMap m;
  ASSERT_EQ(d.SimiFilter(keep, m, set.sections, set.hsv, set.sscd, set.infos, set.durations, "vlog", 0.f), 0);
  const auto copies = std::count_if(keep.begin(), keep.end(), [&](int32_t i) { return set.clip_of[i] == 0; });
  EXPECT_EQ(copies, 1);
  EXPECT_GE(Kept(set, keep), 30.f - 1e-3f);
  EXPECT_GT(keep.size(), 1u);
}

// A cancelled run hands the configuration back as well, whichever step saw it.
TEST(Driver, ACancelledRunPutsTheCallersRangeBack) {
  // The point before the one that sees the request, or none: cancelled up front.
  const std::pair<int, int> points[] = {{50, -1}, {70, 50}, {80, 70}};
  for (const auto& point : points) {
    const int cancel_at = point.first;
    SCOPED_TRACE(cancel_at);
    ClipSet set = DistinctClips(20, 600.f);
    std::shared_ptr<ProgressManager> progress;
    const int before = point.second;
    progress = std::make_shared<ProgressManager>([&progress, before](int32_t p) {
      if (p == before) progress->Cancel();
    });
    if (before < 0) progress->Cancel();
    DedupConfig config;
    config.min_duration = 30.f;
    config.max_duration = 60.f;
    Dedup d(config, SectionConfig(), progress);
    IndexList keep;
    SimiMatrixMap m;
    EXPECT_EQ(d.SimiFilter(keep, m, set.sections, set.hsv, set.sscd, set.infos, set.durations, "vlog", 20.f), 0);
    EXPECT_EQ(progress->Progress(), cancel_at);
    EXPECT_FLOAT_EQ(d.Config().min_duration, 30.f);
    EXPECT_FLOAT_EQ(d.Config().max_duration, 60.f);
  }
}

TEST(Driver, CancellationStopsAtTheFirstProgressStep) {
  ClipSet set = MakeClips({2, 1}, {{5.f, 7.f}, {9.f}});
  auto progress = std::make_shared<ProgressManager>();
  progress->Cancel();
  Dedup d(DedupConfig(), SectionConfig(), progress);
  IndexList keep{42};
  SimiMatrixMap m;
  EXPECT_EQ(d.SimiFilter(keep, m, set.sections, set.hsv, set.sscd, set.infos, set.durations, "vlog", 0.f), 0);
  EXPECT_TRUE(keep.empty());
  EXPECT_TRUE(m.empty());
  EXPECT_EQ(progress->Progress(), 50);
}

TEST(Clustering, SceneSeedsGiveAVlogVideoAClusterOfItsOwn) {
  // Everything looks alike; the first video's best section seeds a cluster,
  // and the vlog video's best module section among its three best another.
  std::vector<SectionInfo> s{Make({.start = 0, .end = 89, .score = 9.f, .video = "a"}),
                             Make({.start = 0, .end = 89, .score = 8.f, .video = "b"}),
                             Make({.start = 1000, .end = 1089, .score = 7.f, .video = "b", .type = "module",
                                   .modules = {"pov"}}),
                             Make({.start = 2000, .end = 2089, .score = 6.f, .video = "b"}),
                             Make({.start = 3000, .end = 3089, .score = 5.f, .video = "b", .type = "module",
                                   .modules = {"pov"}})};
  FullInfoMap infos;
  infos["a"];
  const size_t classes = VideoSceneRunner().scene_classes.size();
  infos["b"].video_scene.frame_ids = {0, 1000};
  infos["b"].video_scene.scores = {std::vector<float>(classes, 0.f), std::vector<float>(classes, 0.f)};
  SimiMatrixMap m;
  m["hsv_simi_matrix"] = SimiMatrix(5, std::vector<float>(5, 1.f));
  m["scene_simi_matrix"] = SimiMatrix(5, std::vector<float>(5, 1.f));
  Dedup d(DedupConfig(), SectionConfig(), nullptr);
  std::unordered_map<std::string, std::string> scenes;
  d.HandleAllSceneInfo(scenes, s, infos, true);
  ASSERT_EQ(scenes.count("b"), 1u);
  ASSERT_EQ(scenes["b"], "vlog");
  ClusterList clusters;
  IndexList keep;
  // Module members move before the "normal" ones of a cluster headed by a
  // "normal" section, and the clusters follow their new heads' scores.
  d.GetSimiCluster(clusters, s, keep, m, infos, {}, false, "");
  EXPECT_EQ(clusters, (ClusterList{{2, 4, 0, 1, 3}}));
  d.GetSimiCluster(clusters, s, keep, m, infos, {}, true, "");
  EXPECT_EQ(clusters, (ClusterList{{2}, {4, 0, 1, 3}}));
  // Two module sections among its three best, equally alike to the first
  // seed: the better-scored one seeds.
  std::vector<SectionInfo> two_modules = s;
  two_modules[3].type = "module";
  two_modules[3].module = {"pov"};
  d.GetSimiCluster(clusters, two_modules, keep, m, infos, {}, true, "");
  EXPECT_EQ(clusters, (ClusterList{{2}, {3, 4, 0, 1}}));
  // A video whose scene is not vlog or travel gets no seed of its own.
  infos["b"].video_scene.frame_ids.clear();
  infos["b"].video_scene.scores.clear();
  scenes.clear();
  d.HandleAllSceneInfo(scenes, s, infos, true);
  EXPECT_EQ(scenes["b"], "");
  d.GetSimiCluster(clusters, s, keep, m, infos, {}, true, "");
  EXPECT_EQ(clusters, (ClusterList{{2, 4, 0, 1, 3}}));
}
