#pragma once

// Settings of the automatic editor's back end: how sections are cut and
// scored, how near-duplicates are removed, and the lengths asked of the
// edit. Every setting is a compiled-in default held by the default
// constructors; the records are plain values copied into each stage.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "zolt/zolt_types.h"
#include "Utils/camfx_api.h"

namespace vxa {
namespace dynamic_ae {

// Lengths asked of an edit, in seconds; a negative target means none.
struct BackendConfig {
  float target_duration = -1.f;
  float min_duration = 30.f;
  float max_duration = 150.f;
};

// Kept with the section settings; no stage consults it.
struct TrimConfig {
  bool enabled = false;
  std::vector<std::string> first_modules{"highlight", "doing", "baby", "emotion", "imu"};
  std::vector<std::string> second_modules{"animal", "person", "face", "pov"};
  float first_value = 2.f;
  float second_value = 1.5f;
};

struct DedupConfig {
  struct MinMaxDuration {
    float min = 0.f;
    float max = 0.f;
  };
  // `duration` is a share of the base duration in `high_priority_durations`
  // and seconds where the section settings use it.
  struct HighPriorityDuration {
    float duration = 0.f;
    std::vector<std::string> modules;
  };

  CAMFX_API DedupConfig();

  float target_duration = -1.f;
  float feature_simi_weight = 1.f;
  float video_simi_weight = 0.f;
  float dim_simi_weight = 0.3f;
  float pos_simi_weight = 1.f;
  float scene_simi_weight = 1.f;
  float cluster_simi_threshold = 1.7f;
  float cluster_threshold_step = 0.05f;
  float global_hsv_threshold = 0.95f;
  float global_sscd_threshold = 0.6f;
  // Entry k is for neighbours k + 1 sections away.
  std::vector<float> neighbor_hsv_thresholds{0.9f, 0.92f};
  std::vector<float> neighbor_sscd_thresholds{0.45f, 0.5f};
  int32_t select_rounds = 4;
  int32_t min_keep_count = -1;  // negative: no minimum
  bool use_mean_feature = false;
  bool single_dedup_pass = true;
  std::vector<float> neighbor_hsv_steps{0.005f, 0.005f};
  std::vector<float> neighbor_sscd_steps{0.01f, 0.02f};
  int32_t neighbor_levels = 2;
  float pos_gap_seconds = 2.f;
  std::unordered_map<std::string, float> module_simi_offsets;
  float min_output_duration = 15.f;
  float max_output_duration = 180.f;
  float default_min_duration = 30.f;
  float default_max_duration = 150.f;
  float min_duration = 30.f;
  float max_duration = 150.f;
  float input_per_output_ratio = 30.f;
  float normal_budget_cap = 15.f;
  float waste_video_ratio = 0.15f;
  float spare_length = 16.f;
  std::unordered_map<std::string, MinMaxDuration> scene_duration_ranges;
  std::unordered_map<std::string, HighPriorityDuration> high_priority_durations;
  std::pair<float, float> spare_range{120.f, 180.f};
  // Off: the opening and ending of an edit never drop its last section.
  bool allow_section_removal = true;
};

// Thresholds of iteration `iteration` (0 for the first pass) of the
// de-duplication: each pass relaxes the similarity tests by one step.
float ClusterSimiThreshold(const DedupConfig& config, int iteration);
float NeighborHsvThreshold(const DedupConfig& config, int level, int iteration);
float NeighborSscdThreshold(const DedupConfig& config, int level, int iteration);
// Seconds of "normal" sections one video of `video_seconds` may give.
float NormalSectionBudget(const DedupConfig& config, float video_seconds);

struct HashType {
  size_t operator()(zolt::SectionType t) const { return static_cast<size_t>(static_cast<int32_t>(t)); }
};
struct HashRank {
  size_t operator()(zolt::SectionRank r) const { return static_cast<size_t>(static_cast<int32_t>(r)); }
};

struct SectionConfig {
  struct SectionModeConfig {
    struct SpecialCombine {
      std::vector<std::string> modules;
      float bonus = 0.f;
    };
    float dim_threshold = 0.f;
    std::unordered_map<std::string, int32_t> module_bonus;
    std::vector<SpecialCombine> special_combines;
  };
  struct HighPrioritySplitConfig {
    std::vector<std::string> dims;
    int32_t split_seconds = 0;
    bool any_dim = false;  // true: frames of any listed dimension; false: of all of them
  };

  CAMFX_API SectionConfig();

  std::vector<std::pair<std::string, float>> dim_score_thresholds;
  std::vector<std::pair<std::string, float>> dim_min_durations;
  float spare_ratio = 0.5f;
  float occlusion_threshold = 5.f;
  float still_threshold = 1.5f;
  float unsample_threshold = 5.f;
  float shake_threshold = 5.f;
  float shake_ratio = 0.5f;
  float hlwaste_threshold = 8.f;
  float hl_waste_filter_threshold = 5.f;
  float hl_waste_filter_ratio = 0.67f;
  float special_peak_score = 9.8f;
  float special_mean_score = 9.5f;
  float keep_short_duration = 0.5f;
  float keep_long_duration = 3.f;
  float min_section_score = 0.f;
  float extend_duration = 2.f;
  float max_section_duration = 3.f;
  float min_section_duration = 0.5f;
  float split_duration = 3.f;
  float spare_duration = 2.f;
  float good_extend_duration = 1.f;
  float spare_weight = 1.f;
  int32_t max_sections_per_dim = 10000;
  int32_t max_other_sections = -1;  // negative: all
  bool spare_flag = true;
  std::vector<std::string> good_dims;
  std::vector<std::string> normal_dims;
  std::vector<std::string> no_extend_dims;
  std::vector<std::string> second_pass_modules;
  std::vector<std::string> keep_length_dims;
  std::vector<std::string> peak_dims;
  float start_bonus = 2.f;
  float end_bonus = 0.f;
  float center_bonus = 0.f;
  float special_bonus = 2.f;
  float peak_bonus = 2.f;
  float best_bonus = 2.f;
  TrimConfig trim;
  DedupConfig::HighPriorityDuration high_priority_duration;
  std::vector<std::string> high_priority_dims;
  SectionModeConfig child_mode;
  SectionModeConfig animal_mode;
  float zolt_score_weight = 1.f;
  std::vector<std::string> zolt_score_tags;
  std::pair<int32_t, int32_t> spare_pair{0, 0};
  float pano_dewaste_threshold = 5.f;
  float face_distortion_threshold = 5.f;
  float camera_motion_threshold = 10.f;
  bool use_camera_motion = true;
  bool use_zolt_score = false;
  std::unordered_set<zolt::SectionType, HashType> type_dims;
  std::unordered_set<zolt::SectionRank, HashRank> rank_dims;
  std::unordered_map<std::string, std::vector<HighPrioritySplitConfig>> high_priority_split_list;
  bool use_unsample_pass = true;
};

}  // namespace dynamic_ae
}  // namespace vxa
