/*
 * Pins the default values and copy behaviour of the backend's configuration and record types, so
 * that a change to a threshold, tag list or map entry shows up as a named test failure. Each test
 * builds its own default-constructed objects and compares them with literals written out here;
 * there is no fixture and no shared state, so the tests can run in any order. Scalars and lists go
 * through small tables of cases walked by a loop, with the row's name or key streamed into the
 * failure message. Helper functions that derive thresholds and budgets from a configuration are
 * checked with worked inputs. The copy tests change a duplicate and then confirm that the source
 * still holds its old values. Deliberately changing a default therefore means editing the matching
 * literal here too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "application/dynamic_ae/backend/backend_config.h"
#include "application/dynamic_ae/backend/backend_impl.h"
#include "application/dynamic_ae/backend/video_scene/video_scene.h"

namespace vxa {
namespace dynamic_ae {
namespace {

using Names = std::vector<std::string>;

// Exact, case-sensitive linear search; an empty list gives false. The scene tables are short
// vectors whose order is checked elsewhere, so no set is built for the lookup.
bool TagListed(const Names& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// One row of a defaults table, used by both the SectionConfig and DedupConfig scalar tests.
// Integer fields are cast to float to fit in the same table, which is exact for values as small as
// 10000 or -1.
struct Scalar {
  const char* name;
  float actual;
  float expected;
};

// A field missing from this table is not covered by the loop, so a new scalar default needs its
// own row. Members of nested structs are listed with a dotted name to keep failures easy to place.
TEST(SectionConfig, ScalarDefaults) {
  const SectionConfig c;
  const Scalar cases[] = {
      {"spare_ratio", c.spare_ratio, 0.5f},
      {"occlusion_threshold", c.occlusion_threshold, 5.f},
      {"still_threshold", c.still_threshold, 1.5f},
      {"unsample_threshold", c.unsample_threshold, 5.f},
      {"shake_threshold", c.shake_threshold, 5.f},
      {"shake_ratio", c.shake_ratio, 0.5f},
      {"hlwaste_threshold", c.hlwaste_threshold, 8.f},
      {"hl_waste_filter_threshold", c.hl_waste_filter_threshold, 5.f},
      {"hl_waste_filter_ratio", c.hl_waste_filter_ratio, 0.67f},
      {"special_peak_score", c.special_peak_score, 9.8f},
      {"special_mean_score", c.special_mean_score, 9.5f},
      {"keep_short_duration", c.keep_short_duration, 0.5f},
      {"keep_long_duration", c.keep_long_duration, 3.f},
      {"min_section_score", c.min_section_score, 0.f},
      {"extend_duration", c.extend_duration, 2.f},
      {"max_section_duration", c.max_section_duration, 3.f},
      {"min_section_duration", c.min_section_duration, 0.5f},
      {"split_duration", c.split_duration, 3.f},
      {"spare_duration", c.spare_duration, 2.f},
      {"good_extend_duration", c.good_extend_duration, 1.f},
      {"spare_weight", c.spare_weight, 1.f},
      {"max_sections_per_dim", static_cast<float>(c.max_sections_per_dim), 10000.f},
      {"max_other_sections", static_cast<float>(c.max_other_sections), -1.f},
      {"start_bonus", c.start_bonus, 2.f},
      {"end_bonus", c.end_bonus, 0.f},
      {"center_bonus", c.center_bonus, 0.f},
      {"special_bonus", c.special_bonus, 2.f},
      {"peak_bonus", c.peak_bonus, 2.f},
      {"best_bonus", c.best_bonus, 2.f},
      {"high_priority_duration", c.high_priority_duration.duration, 6.5f},
      {"zolt_score_weight", c.zolt_score_weight, 1.f},
      {"pano_dewaste_threshold", c.pano_dewaste_threshold, 5.f},
      {"face_distortion_threshold", c.face_distortion_threshold, 5.f},
      {"camera_motion_threshold", c.camera_motion_threshold, 10.f},
      {"child_mode.dim_threshold", c.child_mode.dim_threshold, 0.1f},
      {"animal_mode.dim_threshold", c.animal_mode.dim_threshold, 0.3f},
      {"trim.first_value", c.trim.first_value, 2.f},
      {"trim.second_value", c.trim.second_value, 1.5f},
  };
  // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run reports every wrong
  // default. FLOAT_EQ allows a few units in the last place, and the streamed name tells which row
  // failed.
  for (const Scalar& s : cases) EXPECT_FLOAT_EQ(s.actual, s.expected) << s.name;
  EXPECT_TRUE(c.spare_flag);
  EXPECT_TRUE(c.use_camera_motion);
  EXPECT_FALSE(c.use_zolt_score);
  EXPECT_TRUE(c.use_unsample_pass);
  EXPECT_FALSE(c.trim.enabled);
  EXPECT_EQ(c.spare_pair, std::make_pair(0, 0));
}

TEST(SectionConfig, DimensionListsInTheirOrder) {
  const SectionConfig c;
  // Compared as a vector of pairs, so both the order and the values count: swapping two entries
  // fails even when each dimension keeps its threshold. Exact float equality works because both
  // sides come from the same decimal literals.
  const std::vector<std::pair<std::string, float>> thresholds{
      {"highlight", 6.f}, {"animal", 3.f},      {"baby", 3.f},      {"emotion", 3.f},
      {"doing", 6.f},     {"pov", 3.f},         {"scenery", 6.f},   {"face", 3.f},
      {"scenery_det", 3.f}, {"user_mark", 9.f}, {"interval_takeover", 9.f}};
  EXPECT_EQ(c.dim_score_thresholds, thresholds);
  const std::vector<std::pair<std::string, float>> min_durations{
      {"animal", 1.2f}, {"baby", 1.2f}, {"face", 1.2f}, {"scenery_det", 3.f}};
  EXPECT_EQ(c.dim_min_durations, min_durations);

  struct NameList {
    const char* name;
    // A reference into the local configuration, not a copy, so c has to outlive the table. The
    // expected side owns its strings.
    const Names& actual;
    Names expected;
  };
  const NameList lists[] = {
      {"good_dims", c.good_dims,
       {"highlight", "animal", "baby", "emotion", "doing", "scenery_det", "user_mark", "interval_takeover"}},
      {"normal_dims", c.normal_dims, {"pov", "scenery", "face"}},
      {"no_extend_dims", c.no_extend_dims, {"imu", "user_mark", "interval_takeover"}},
      {"second_pass_modules", c.second_pass_modules, {"hl_waste_filter"}},
      {"keep_length_dims", c.keep_length_dims, {"highlight"}},
      {"peak_dims", c.peak_dims, {"highlight"}},
      {"high_priority_duration.modules", c.high_priority_duration.modules, {"imu"}},
      {"high_priority_dims", c.high_priority_dims, {"imu", "highlight", "user_mark", "interval_takeover"}},
      {"zolt_score_tags", c.zolt_score_tags, {"vlog", "travel"}},
      {"trim.first_modules", c.trim.first_modules, {"highlight", "doing", "baby", "emotion", "imu"}},
      {"trim.second_modules", c.trim.second_modules, {"animal", "person", "face", "pov"}},
  };
  // Vector equality checks length, order and spelling together. Moving "imu" from first to last in
  // high_priority_dims would fail, for example.
  for (const NameList& l : lists) EXPECT_EQ(l.actual, l.expected) << l.name;
}

TEST(SectionConfig, ModeExtras) {
  const SectionConfig c;
  // The size is asserted before any element is read: it stops the test ahead of an out-of-range
  // index, and it also proves that no further entry exists beyond the ones checked below.
  ASSERT_EQ(c.child_mode.module_bonus.size(), 1u);
  // at() is needed because c is const and a map's operator[] is not; a missing key throws and
  // fails the test instead of quietly adding a zero bonus.
  EXPECT_EQ(c.child_mode.module_bonus.at("baby@emotion"), 2);
  ASSERT_EQ(c.child_mode.special_combines.size(), 1u);
  // The extra parentheses around the braced list are required: the preprocessor does not treat
  // braces as grouping, so the comma between the names would otherwise split the macro arguments.
  EXPECT_EQ(c.child_mode.special_combines[0].modules, (Names{"baby", "highlight"}));
  EXPECT_FLOAT_EQ(c.child_mode.special_combines[0].bonus, 0.5f);

  ASSERT_EQ(c.animal_mode.module_bonus.size(), 1u);
  EXPECT_EQ(c.animal_mode.module_bonus.at("animal@pcd"), 1);
  ASSERT_EQ(c.animal_mode.special_combines.size(), 2u);
  // The two animal rules overlap: the second repeats the first pair, adds "animal@pcd" and carries
  // 2.0 instead of 0.5. Their positions in the vector are part of what is checked.
  EXPECT_EQ(c.animal_mode.special_combines[0].modules, (Names{"animal", "highlight"}));
  EXPECT_FLOAT_EQ(c.animal_mode.special_combines[0].bonus, 0.5f);
  EXPECT_EQ(c.animal_mode.special_combines[1].modules, (Names{"animal", "highlight", "animal@pcd"}));
  EXPECT_FLOAT_EQ(c.animal_mode.special_combines[1].bonus, 2.f);
}

TEST(SectionConfig, TypeAndRankSets) {
  const SectionConfig c;
  struct Case {
    int value;
    bool in_types;
    bool in_ranks;
  };
  // Walks the raw values 0 to 5 through both sets. Types 1, 2 and 3 are members while 0, 4 and 5
  // are not; ranks 0 and 1 are members and the rest are not.
  const Case cases[] = {{0, false, true}, {1, true, true},   {2, true, false},
                        {3, true, false}, {4, false, false}, {5, false, false}};
  for (const Case& k : cases) {
    EXPECT_EQ(c.type_dims.count(static_cast<zolt::SectionType>(k.value)) == 1, k.in_types) << k.value;
    EXPECT_EQ(c.rank_dims.count(static_cast<zolt::SectionRank>(k.value)) == 1, k.in_ranks) << k.value;
  }
  // The sizes close the gap left by the loop. With 1, 2 and 3 found and a size of 3, no value
  // outside the tested 0 to 5 can be in the type set; the same holds for ranks with 0 and 1.
  EXPECT_EQ(c.type_dims.size(), 3u);
  EXPECT_EQ(c.rank_dims.size(), 2u);
  EXPECT_LE(c.type_dims.max_load_factor(), 1.f);
  // The hash functors are called directly on a temporary, so their exact results are fixed here as
  // well as the set contents.
  EXPECT_EQ(HashType()(zolt::kLandscape2), 4u);
  EXPECT_EQ(HashRank()(zolt::kNormal), 2u);
}

TEST(SectionConfig, HighPrioritySplitRules) {
  const SectionConfig c;
  using Rule = SectionConfig::HighPrioritySplitConfig;
  // This rule closes all four lists below, so it is written once and copied into each. The fields
  // are the dimension names, the split length in seconds and the any_dim flag.
  const Rule scenery{{"scenery_det", "scenery", "LANDSCAPE1"}, 2, true};
  // Rules are compared by position, so their order matters. The pair baby and highlight appears
  // twice in "baby_config", first as 6 seconds with any_dim false and later as 3 seconds with
  // any_dim true, so the names alone do not identify a rule.
  const std::vector<std::pair<std::string, std::vector<Rule>>> expected{
      {"baby_config",
       {{{"baby", "highlight"}, 6, false},
        {{"baby", "emotion"}, 4, false},
        {{"baby", "doing"}, 4, false},
        {{"baby", "highlight"}, 3, true},
        scenery}},
      {"vlog_config", {{{"highlight", "doing"}, 4, true}, scenery}},
      {"high_sport_config", {{{"highlight"}, 6, true}, {{"doing"}, 4, true}, scenery}},
      {"normal_sport_config", {{{"highlight", "doing"}, 4, true}, scenery}},
  };
  // Equal sizes together with a successful find for each expected key mean that the map holds
  // these four keys and no others.
  EXPECT_EQ(c.high_priority_split_list.size(), expected.size());
  for (const auto& [key, rules] : expected) {
    const auto it = c.high_priority_split_list.find(key);
    ASSERT_NE(it, c.high_priority_split_list.end()) << key;
    // Must stay an ASSERT: the loop below indexes the actual list with the expected list's length
    // and would read past the end if the actual one were shorter.
    ASSERT_EQ(it->second.size(), rules.size()) << key;
    for (size_t i = 0; i < rules.size(); ++i) {
      // Comparing field by field needs no equality operator on the rule type, and the message
      // names the key and rule index of the mismatch.
      EXPECT_EQ(it->second[i].dims, rules[i].dims) << key << " rule " << i;
      EXPECT_EQ(it->second[i].split_seconds, rules[i].split_seconds) << key << " rule " << i;
      EXPECT_EQ(it->second[i].any_dim, rules[i].any_dim) << key << " rule " << i;
    }
  }
}

TEST(SectionConfig, CopyIsIndependent) {
  const SectionConfig source;
  SectionConfig copy = source;
  copy.good_dims.push_back("extra");
  // operator[] would insert an empty list for an unknown key, and [0] on that would be undefined.
  // The line relies on "vlog_config" being there by default with at least one rule.
  copy.high_priority_split_list["vlog_config"][0].dims.push_back("face");
  copy.child_mode.module_bonus["baby@emotion"] = 7;
  copy.type_dims.insert(zolt::kForward);
  // A third, untouched object gives the reference value for good_dims. The checks after it use
  // literals instead, which would also catch defaults held in storage shared by all instances,
  // where source and fresh would change together and still compare equal.
  const SectionConfig fresh;
  EXPECT_EQ(source.good_dims, fresh.good_dims);
  EXPECT_EQ(source.high_priority_split_list.at("vlog_config")[0].dims, (Names{"highlight", "doing"}));
  EXPECT_EQ(source.child_mode.module_bonus.at("baby@emotion"), 2);
  EXPECT_EQ(source.type_dims.count(zolt::kForward), 0u);
}

// The default_min_duration and default_max_duration fields are separate from min_duration and
// max_duration; both pairs start at 30 and 150, and each field has its own row so that a change to
// one is noticed.
TEST(DedupConfig, ScalarDefaults) {
  const DedupConfig c;
  const Scalar cases[] = {
      {"target_duration", c.target_duration, -1.f},
      {"feature_simi_weight", c.feature_simi_weight, 1.f},
      {"video_simi_weight", c.video_simi_weight, 0.f},
      {"dim_simi_weight", c.dim_simi_weight, 0.3f},
      {"pos_simi_weight", c.pos_simi_weight, 1.f},
      {"scene_simi_weight", c.scene_simi_weight, 1.f},
      {"cluster_simi_threshold", c.cluster_simi_threshold, 1.7f},
      {"cluster_threshold_step", c.cluster_threshold_step, 0.05f},
      {"global_hsv_threshold", c.global_hsv_threshold, 0.95f},
      {"global_sscd_threshold", c.global_sscd_threshold, 0.6f},
      {"select_rounds", static_cast<float>(c.select_rounds), 4.f},
      {"min_keep_count", static_cast<float>(c.min_keep_count), -1.f},
      {"neighbor_levels", static_cast<float>(c.neighbor_levels), 2.f},
      {"pos_gap_seconds", c.pos_gap_seconds, 2.f},
      {"min_output_duration", c.min_output_duration, 15.f},
      {"max_output_duration", c.max_output_duration, 180.f},
      {"default_min_duration", c.default_min_duration, 30.f},
      {"default_max_duration", c.default_max_duration, 150.f},
      {"min_duration", c.min_duration, 30.f},
      {"max_duration", c.max_duration, 150.f},
      {"input_per_output_ratio", c.input_per_output_ratio, 30.f},
      {"normal_budget_cap", c.normal_budget_cap, 15.f},
      {"waste_video_ratio", c.waste_video_ratio, 0.15f},
      {"spare_length", c.spare_length, 16.f},
      {"spare_range.min", c.spare_range.first, 120.f},
      {"spare_range.max", c.spare_range.second, 180.f},
  };
  for (const Scalar& s : cases) EXPECT_FLOAT_EQ(s.actual, s.expected) << s.name;
  EXPECT_FALSE(c.use_mean_feature);
  EXPECT_TRUE(c.single_dedup_pass);
  // The four neighbor lists each hold two entries, matching neighbor_levels at 2. Changing the
  // level count means changing these lists together, since a level is used to pick the entry.
  EXPECT_EQ(c.neighbor_hsv_thresholds, (std::vector<float>{0.9f, 0.92f}));
  EXPECT_EQ(c.neighbor_sscd_thresholds, (std::vector<float>{0.45f, 0.5f}));
  EXPECT_EQ(c.neighbor_hsv_steps, (std::vector<float>{0.005f, 0.005f}));
  EXPECT_EQ(c.neighbor_sscd_steps, (std::vector<float>{0.01f, 0.02f}));
  ASSERT_EQ(c.module_simi_offsets.size(), 1u);
  EXPECT_FLOAT_EQ(c.module_simi_offsets.at("imu"), 0.3f);
}

TEST(DedupConfig, SceneRangesAndHighPriorityShares) {
  const DedupConfig c;
  const Names scenes{"cycling", "motorcycling", "child",         "scuba_diving", "skiing", "surfing",
                     "swimming", "skateboarding", "ball_sports", "air_sports",   "fishing"};
  // Size plus lookup proves that the table has exactly these eleven scenes, whatever order the
  // container iterates in.
  EXPECT_EQ(c.scene_duration_ranges.size(), scenes.size());
  for (const std::string& scene : scenes) {
    const auto it = c.scene_duration_ranges.find(scene);
    ASSERT_NE(it, c.scene_duration_ranges.end()) << scene;
    EXPECT_FLOAT_EQ(it->second.min, 60.f) << scene;
    EXPECT_FLOAT_EQ(it->second.max, 150.f) << scene;
  }
  // The scene classifier says "aerial_sports"; the range table does not.
  EXPECT_EQ(c.scene_duration_ranges.count("aerial_sports"), 0u);
  EXPECT_LE(c.scene_duration_ranges.max_load_factor(), 1.f);

  ASSERT_EQ(c.high_priority_durations.size(), 2u);
  EXPECT_FLOAT_EQ(c.high_priority_durations.at("user_mark").duration, 0.5f);
  EXPECT_EQ(c.high_priority_durations.at("user_mark").modules, Names{"user_mark"});
  EXPECT_FLOAT_EQ(c.high_priority_durations.at("interval_takeover").duration, 0.4f);
  EXPECT_EQ(c.high_priority_durations.at("interval_takeover").modules, Names{"interval_takeover"});
}

TEST(DedupConfig, ThresholdsRelaxPerIteration) {
  const DedupConfig c;
  struct Case {
    int level;
    int iteration;
    float hsv;
    float sscd;
  };
  const Case cases[] = {{0, 0, 0.9f, 0.45f}, {1, 0, 0.92f, 0.5f}, {0, 2, 0.91f, 0.47f}, {1, 2, 0.93f, 0.54f}};
  for (const Case& k : cases) {
    // The tolerance of 1e-6 absorbs float rounding, both from the arithmetic and from comparing
    // float values as doubles, while staying far below the smallest step of 0.005.
    EXPECT_NEAR(NeighborHsvThreshold(c, k.level, k.iteration), k.hsv, 1e-6) << k.level << "/" << k.iteration;
    EXPECT_NEAR(NeighborSscdThreshold(c, k.level, k.iteration), k.sscd, 1e-6) << k.level << "/" << k.iteration;
  }
  // Same pattern with a single step for the cluster threshold: iteration 0 returns the base 1.7,
  // and iteration 2 gives 1.7 + 2 * 0.05 = 1.8.
  EXPECT_NEAR(ClusterSimiThreshold(c, 0), 1.7f, 1e-6);
  EXPECT_NEAR(ClusterSimiThreshold(c, 2), 1.8f, 1e-6);
  // The configuration keeps its own values.
  EXPECT_FLOAT_EQ(c.neighbor_sscd_thresholds[1], 0.5f);
}

TEST(DedupConfig, NormalBudgetPerVideo) {
  const DedupConfig c;
  // The expected values fit 6 plus the input divided by input_per_output_ratio (30), capped at
  // normal_budget_cap (15). So 120 gives 6 + 4 = 10, 270 gives 6 + 9 = 15 and just reaches the
  // cap, 600 would give 26 and is cut to 15, and 0 leaves the base of 6.
  EXPECT_FLOAT_EQ(NormalSectionBudget(c, 120.f), 10.f);
  EXPECT_FLOAT_EQ(NormalSectionBudget(c, 270.f), 15.f);
  EXPECT_FLOAT_EQ(NormalSectionBudget(c, 600.f), 15.f);
  EXPECT_FLOAT_EQ(NormalSectionBudget(c, 0.f), 6.f);
}

TEST(DedupConfig, CopyComparesEqualAndIsIndependent) {
  DedupConfig source;
  // A value other than the default of -1 is set first, so the check on the copy can tell a real
  // copy from a freshly default-constructed object.
  source.target_duration = 42.f;
  DedupConfig copy = source;
  EXPECT_FLOAT_EQ(copy.target_duration, 42.f);
  EXPECT_EQ(copy.neighbor_hsv_thresholds, source.neighbor_hsv_thresholds);
  EXPECT_EQ(copy.scene_duration_ranges.size(), source.scene_duration_ranges.size());
  EXPECT_EQ(copy.high_priority_durations.at("user_mark").modules,
            source.high_priority_durations.at("user_mark").modules);
  // These writes go to keys that exist by default, so operator[] edits the copied entries rather
  // than adding new ones. If the copy shared its maps with the source, the three checks below
  // would see 1, an extra "imu" and 0.9.
  copy.scene_duration_ranges["child"].min = 1.f;
  copy.high_priority_durations["user_mark"].modules.push_back("imu");
  copy.module_simi_offsets["imu"] = 0.9f;
  EXPECT_FLOAT_EQ(source.scene_duration_ranges.at("child").min, 60.f);
  EXPECT_EQ(source.high_priority_durations.at("user_mark").modules, Names{"user_mark"});
  EXPECT_FLOAT_EQ(source.module_simi_offsets.at("imu"), 0.3f);
}

// The driver's own duration fields start with the same values as those of DedupConfig, but they
// are separate members and are pinned separately.
TEST(BackendConfig, DriverDefaults) {
  const BackendConfig c;
  EXPECT_FLOAT_EQ(c.target_duration, -1.f);
  EXPECT_FLOAT_EQ(c.min_duration, 30.f);
  EXPECT_FLOAT_EQ(c.max_duration, 150.f);
}

TEST(VideoSceneRunner, Tables) {
  const VideoSceneRunner r;
  // The order is significant: entry i of this list belongs to entry i of the thresholds below, so
  // a class must be inserted or moved in both lists at the same index.
  const Names classes{"cycling",       "motorcycling", "skiing",        "scuba_diving",       "animal",
                      "child",         "ball_sports",  "skateboarding", "surfing",            "swimming",
                      "culinary",      "fishing",      "aerial_sports", "road_trip",          "cultural_landscape",
                      "natural_scenery", "urban_architecture", "outdoors", "underwater",     "water_surface",
                      "beach"};
  const std::vector<float> thresholds{0.792f, 0.803f, 0.826f, 0.737f, 0.862f, 0.854f, 0.824f,
                                      0.793f, 0.919f, 0.85f,  0.678f, 0.897f, 0.853f, 0.812f,
                                      0.778f, 0.768f, 0.815f, 0.772f, 0.748f, 0.748f, 0.716f};
  EXPECT_EQ(r.scene_classes, classes);
  EXPECT_EQ(r.scene_thresholds, thresholds);
  // Stops the test before index 20 is read if the class list is too short. The last pair, "beach"
  // with 0.716, then serves as a spot check that the two lists still line up at the end.
  ASSERT_EQ(r.scene_classes.size(), 21u);
  EXPECT_EQ(r.scene_classes[20], "beach");
  EXPECT_FLOAT_EQ(r.scene_thresholds[20], 0.716f);
  EXPECT_EQ(r.detection_tags, (Names{"child", "animal"}));
  EXPECT_EQ(r.detection_thresholds, (std::vector<float>{0.5f, 0.5f}));
  // Only the sizes of these lists are fixed here. Their contents are constrained by the loop at
  // the end of this test and by the sample tags in TagMembership. The 13 activity and 8 scenery
  // tags add up to the 21 classes.
  EXPECT_EQ(r.activity_tags.size(), 13u);
  EXPECT_EQ(r.scenery_tags.size(), 8u);
  EXPECT_EQ(r.ranked_tags.size(), 12u);
  EXPECT_EQ(r.ranked_tags.front(), "ball_sports");
  EXPECT_EQ(r.ranked_tags.back(), "animal");
  EXPECT_EQ(r.travel_tags, (Names{"cultural_landscape", "natural_scenery", "road_trip", "culinary",
                                  "water_surface", "beach", "child", "animal"}));
  // Every activity and scenery tag is a class of the classifier.
  for (const Names* list : {&r.activity_tags, &r.scenery_tags, &r.ranked_tags})
    for (const std::string& tag : *list) EXPECT_TRUE(TagListed(classes, tag)) << tag;
}

TEST(VideoSceneRunner, TagMembership) {
  const VideoSceneRunner r;
  struct Case {
    const char* tag;
    bool activity, scenery, ranked, landscape, travel;
  };
  // Samples chosen to show that the lists overlap in different ways: "culinary" is an activity,
  // landscape and travel tag yet not ranked, and "child" is ranked and a travel tag but not a
  // landscape one. "pets" is listed under landscape although it is not one of the scene classes,
  // so landscape tags cannot be assumed to be class names.
  const Case cases[] = {
      {"pets", false, false, false, true, false},       {"outdoors", false, true, false, false, false},
      {"underwater", false, true, false, false, false}, {"culinary", true, false, false, true, true},
      {"child", true, false, true, false, true},        {"beach", false, true, false, false, true},
      {"aerial_sports", true, false, true, false, false},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(TagListed(r.activity_tags, k.tag), k.activity) << k.tag;
    EXPECT_EQ(TagListed(r.scenery_tags, k.tag), k.scenery) << k.tag;
    EXPECT_EQ(TagListed(r.ranked_tags, k.tag), k.ranked) << k.tag;
    EXPECT_EQ(TagListed(r.landscape_tags, k.tag), k.landscape) << k.tag;
    EXPECT_EQ(TagListed(r.travel_tags, k.tag), k.travel) << k.tag;
  }
  // A second runner must come up with equal tables, so construction does not depend on an earlier
  // instance.
  const VideoSceneRunner other;
  EXPECT_EQ(other.scene_classes, r.scene_classes);
  EXPECT_EQ(other.scene_thresholds, r.scene_thresholds);
  EXPECT_EQ(other.landscape_tags, r.landscape_tags);
}

TEST(BackendRecords, FullModuleInfoCopyAndSelfAssignment) {
  FullModuleInfo info;
  info.hl.pps_score = {1.f, 2.f};
  info.pcd.frame_ids = {3, 9};
  // Two results are created but only index 1 is filled, so the copy has to keep element positions
  // as well as contents; element 0 stays at its defaults.
  info.pcd.det_res.resize(2);
  info.pcd.det_res[1].names = {"person"};
  info.extra_dims[13].pps_score = {9.f};
  info.video_scene.scores = {{0.5f}};
  info.fallback_pps = {4.f};
  // Assigning through a reference reaches the same object without the literal self-assignment that
  // some compilers warn about. An assignment that cleared its target before reading the source
  // would lose the data, and the three checks that follow would fail.
  FullModuleInfo& alias = info;
  info = alias;
  EXPECT_EQ(info.hl.pps_score, (std::vector<float>{1.f, 2.f}));
  EXPECT_EQ(info.pcd.det_res.at(1).names, Names{"person"});
  EXPECT_EQ(info.extra_dims.at(13).pps_score, std::vector<float>{9.f});
  FullModuleInfo copy = info;
  // The change is made deep inside nested containers, where a shallow copy of an inner level would
  // let it leak back into info.
  copy.pcd.det_res[1].names[0] = "dog";
  copy.extra_dims[13].pps_score[0] = 0.f;
  EXPECT_EQ(info.pcd.det_res[1].names[0], "person");
  EXPECT_FLOAT_EQ(info.extra_dims.at(13).pps_score[0], 9.f);
  EXPECT_EQ(copy.video_scene.scores, info.video_scene.scores);
  EXPECT_EQ(copy.fallback_pps, info.fallback_pps);
}

TEST(BackendRecords, SectionResultCopySharesNothing) {
  SectionResult source;
  source.video_name = "a";
  source.sections.emplace_back(10, 40);
  source.sections[0].module = {"highlight"};
  // The group is built after the module name has been set, so the sections handed to it already
  // carry "highlight". The group has sections of its own, which is why the copy's group is altered
  // separately from its top-level list.
  source.group_sections.emplace("highlight", GroupSectionInfo(source.sections, "good"));
  SectionResult copy = source;
  copy.sections[0].start = 99;
  copy.sections[0].module.push_back("face");
  // Changes the section held in the copied map. The source's group must still end at 40, which
  // shows that the map's values were duplicated too.
  copy.group_sections.at("highlight").sections[0].end = 1;
  EXPECT_EQ(source.sections[0].start, 10);
  EXPECT_EQ(source.sections[0].module, Names{"highlight"});
  EXPECT_EQ(source.group_sections.at("highlight").sections[0].end, 40);
  EXPECT_EQ(source.group_sections.at("highlight").group_type, "good");
}

TEST(BackendRecords, SectionDefaultsAndPanoramicSource) {
  const SectionInfo s;
  // A default section has the type "none" and -1 for both its selection index and its group order,
  // so 0 stays distinguishable as a real position.
  EXPECT_EQ(s.type, "none");
  EXPECT_EQ(s.select_index, -1);
  EXPECT_EQ(s.group_order, -1);
  EXPECT_EQ(s.is_image, 0);
  EXPECT_FLOAT_EQ(s.image_duration, 0.f);
  // The braces make a vector with the single element 6; parentheses would make six zeros instead.
  EXPECT_EQ(s.pano_info.section_types, std::vector<int32_t>{6});
  // The two-argument constructor takes start then end and leaves the remaining fields at their
  // defaults, as the type check shows.
  const SectionInfo cut(5, 9);
  EXPECT_EQ(cut.start, 5);
  EXPECT_EQ(cut.end, 9);
  EXPECT_EQ(cut.type, "none");

  struct Case {
    int32_t type;
    bool pano;
  };
  // Only the value 1 counts as panoramic. The neighbours 0 and 2 and the negative value must give
  // false, which rules out a plain non-zero test.
  for (const Case& k : {Case{0, false}, Case{1, true}, Case{2, false}, Case{-1, false}})
    EXPECT_EQ(IsPano(static_cast<SRC_TYPE>(k.type)), k.pano) << k.type;

  // The object has to be owned by a shared_ptr before shared_from_this() is called; on a stack
  // instance the call would throw std::bad_weak_ptr.
  auto backend = std::make_shared<BackendImpl>();
  EXPECT_EQ(backend->shared_from_this(), backend);
  // A new backend starts with the default dedup settings and an empty progress manager, so code
  // using that member has to test it before dereferencing.
  EXPECT_FLOAT_EQ(backend->dedup_config_.target_duration, -1.f);
  EXPECT_FALSE(backend->progress_manager_);
}

}  // namespace
}  // namespace dynamic_ae
}  // namespace vxa
