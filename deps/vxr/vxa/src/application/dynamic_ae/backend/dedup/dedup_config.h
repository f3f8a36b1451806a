#pragma once

// Settings the de-duplicator reads: similarity weights and thresholds, the
// neighbour thresholds with their per-pass relaxation, the duration range
// and the shares kept for high-priority sections. Plain values.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vxa {
namespace dynamic_ae {

struct DedupConfig {
  struct MinMaxDuration {
    float min = 0.f;
    float max = 0.f;
  };
  struct HighPriorityDuration {
    float duration = 0.f;
    std::vector<std::string> modules;
  };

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
  std::vector<float> neighbor_hsv_thresholds{0.9f, 0.92f};
  std::vector<float> neighbor_sscd_thresholds{0.45f, 0.5f};
  int32_t select_rounds = 4;
  int32_t min_keep_count = -1;
  bool use_mean_feature = false;
  bool single_dedup_pass = true;
  std::vector<float> neighbor_hsv_steps{0.005f, 0.005f};
  std::vector<float> neighbor_sscd_steps{0.01f, 0.02f};
  int32_t neighbor_levels = 2;
  float pos_gap_seconds = 2.f;
  std::unordered_map<std::string, float> module_simi_offsets{{"imu", 0.3f}};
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
  std::unordered_map<std::string, MinMaxDuration> scene_duration_ranges{
      {"cycling", {60.f, 150.f}},      {"motorcycling", {60.f, 150.f}}, {"child", {60.f, 150.f}},
      {"scuba_diving", {60.f, 150.f}}, {"skiing", {60.f, 150.f}},       {"surfing", {60.f, 150.f}},
      {"swimming", {60.f, 150.f}},     {"skateboarding", {60.f, 150.f}}, {"ball_sports", {60.f, 150.f}},
      {"air_sports", {60.f, 150.f}},   {"fishing", {60.f, 150.f}}};
  std::unordered_map<std::string, HighPriorityDuration> high_priority_durations{
      {"user_mark", {0.5f, {"user_mark"}}}, {"interval_takeover", {0.4f, {"interval_takeover"}}}};
  std::pair<float, float> spare_range{120.f, 180.f};
  // Off: the opening and ending insertion never drops the last kept section.
  bool allow_section_removal = true;
};

// What the de-duplicator reads of the section settings: the dimensions with
// their score thresholds, whose names make the dimension vocabulary.
struct SectionConfig {
  std::vector<std::pair<std::string, float>> dim_score_thresholds{
      {"highlight", 6.f}, {"animal", 3.f},  {"baby", 3.f},        {"emotion", 3.f},
      {"doing", 6.f},     {"pov", 3.f},     {"scenery", 6.f},     {"face", 3.f},
      {"scenery_det", 3.f}, {"user_mark", 9.f}, {"interval_takeover", 9.f}};
};

}  // namespace dynamic_ae
}  // namespace vxa
