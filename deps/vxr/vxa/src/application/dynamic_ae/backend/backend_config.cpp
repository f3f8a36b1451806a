/*
 * Fills in the container settings that the header's member initialisers leave empty, and derives
 * thresholds and a length budget from them. The constructors supply only defaults; code that holds
 * a settings object may change any value afterwards. The free functions read a `DedupConfig` and
 * keep no state, so the same config, level and iteration give the same result.
 */
#include "application/dynamic_ae/backend/backend_config.h"

#include <algorithm>

namespace vxa {
namespace dynamic_ae {

DedupConfig::DedupConfig() {
  module_simi_offsets.max_load_factor(1.f);
  module_simi_offsets.emplace("imu", 0.3f);
  scene_duration_ranges.max_load_factor(1.f);
  // The listed scenes share one range, 60 to 150 seconds. Any other scene has no entry, so a
  // lookup has to cope with a missing key.
  for (const char* scene : {"cycling", "motorcycling", "child", "scuba_diving", "skiing", "surfing", "swimming",
                            "skateboarding", "ball_sports", "air_sports", "fishing"}) {
    scene_duration_ranges.emplace(scene, MinMaxDuration{60.f, 150.f});
  }
  high_priority_durations.max_load_factor(1.f);
  high_priority_durations.emplace("user_mark", HighPriorityDuration{0.5f, {"user_mark"}});
  high_priority_durations.emplace("interval_takeover", HighPriorityDuration{0.4f, {"interval_takeover"}});
}

// Grows linearly with no upper limit: with the defaults, iteration 3 gives 1.7 + 3 * 0.05 = 1.85.
float ClusterSimiThreshold(const DedupConfig& config, int iteration) {
  return config.cluster_simi_threshold + static_cast<float>(iteration) * config.cluster_threshold_step;
}

namespace {

float RelaxedThreshold(const std::vector<float>& base, const std::vector<float>& steps, int level, int iteration) {
  // A level needs an entry in both lists. Past either end it gets the last base value without any
  // relaxing, and an empty base gives 0. With the default HSV lists, level 1 at iteration 2 gives
  // 0.92 + 2 * 0.005 = 0.93, while level 2 stays at 0.92 in every iteration.
  if (level < 0 || static_cast<size_t>(level) >= base.size() || static_cast<size_t>(level) >= steps.size()) {
    return base.empty() ? 0.f : base.back();
  }
  return base[static_cast<size_t>(level)] + static_cast<float>(iteration) * steps[static_cast<size_t>(level)];
}

}  // namespace

float NeighborHsvThreshold(const DedupConfig& config, int level, int iteration) {
  return RelaxedThreshold(config.neighbor_hsv_thresholds, config.neighbor_hsv_steps, level, iteration);
}

float NeighborSscdThreshold(const DedupConfig& config, int level, int iteration) {
  return RelaxedThreshold(config.neighbor_sscd_thresholds, config.neighbor_sscd_steps, level, iteration);
}

// With the defaults a 60 second video gets 60 / 30 + 6 = 8 seconds, and the cap of 15 is reached
// at 270 seconds. The ratio must not be zero.
float NormalSectionBudget(const DedupConfig& config, float video_seconds) {
  return std::min(video_seconds / config.input_per_output_ratio + 6.f, config.normal_budget_cap);
}

// Members are initialised in the order the header declares them, whatever the order here, so a new
// entry should follow the header.
SectionConfig::SectionConfig()
    : dim_score_thresholds{{"highlight", 6.f}, {"animal", 3.f},      {"baby", 3.f},        {"emotion", 3.f},
                           {"doing", 6.f},     {"pov", 3.f},         {"scenery", 6.f},     {"face", 3.f},
                           {"scenery_det", 3.f}, {"user_mark", 9.f}, {"interval_takeover", 9.f}},
      dim_min_durations{{"animal", 1.2f}, {"baby", 1.2f}, {"face", 1.2f}, {"scenery_det", 3.f}},
      good_dims{"highlight", "animal", "baby", "emotion", "doing", "scenery_det", "user_mark", "interval_takeover"},
      normal_dims{"pov", "scenery", "face"},
      no_extend_dims{"imu", "user_mark", "interval_takeover"},
      second_pass_modules{"hl_waste_filter"},
      keep_length_dims{"highlight"},
      peak_dims{"highlight"},
      high_priority_duration{6.5f, {"imu"}},
      high_priority_dims{"imu", "highlight", "user_mark", "interval_takeover"},
      zolt_score_tags{"vlog", "travel"} {
  child_mode.dim_threshold = 0.1f;
  child_mode.module_bonus.emplace("baby@emotion", 2);
  child_mode.special_combines.push_back({{"baby", "highlight"}, 0.5f});
  animal_mode.dim_threshold = 0.3f;
  animal_mode.module_bonus.emplace("animal@pcd", 1);
  animal_mode.special_combines.push_back({{"animal", "highlight"}, 0.5f});
  animal_mode.special_combines.push_back({{"animal", "highlight", "animal@pcd"}, 2.f});

  type_dims.max_load_factor(1.f);
  type_dims.insert({zolt::kFocus1, zolt::kFocus2, zolt::kLandscape1});
  rank_dims.max_load_factor(1.f);
  rank_dims.insert({zolt::kBest, zolt::kGood});

  using Rule = HighPrioritySplitConfig;
  // One rule copied to the end of each of the four lists below; a change here reaches all of them.
  const Rule scenery{{"scenery_det", "scenery", "LANDSCAPE1"}, 2, true};
  high_priority_split_list.max_load_factor(1.f);
  // The pair "baby" and "highlight" appears twice: first for frames having both, with 6 seconds,
  // then for frames having either, with 3. The vector keeps this order, strict rule before loose.
  high_priority_split_list.emplace("baby_config", std::vector<Rule>{{{"baby", "highlight"}, 6, false},
                                                                    {{"baby", "emotion"}, 4, false},
                                                                    {{"baby", "doing"}, 4, false},
                                                                    {{"baby", "highlight"}, 3, true},
                                                                    scenery});
  high_priority_split_list.emplace("vlog_config", std::vector<Rule>{{{"highlight", "doing"}, 4, true}, scenery});
  high_priority_split_list.emplace(
      "high_sport_config", std::vector<Rule>{{{"highlight"}, 6, true}, {{"doing"}, 4, true}, scenery});
  high_priority_split_list.emplace("normal_sport_config",
                                   std::vector<Rule>{{{"highlight", "doing"}, 4, true}, scenery});
}

}  // namespace dynamic_ae
}  // namespace vxa
