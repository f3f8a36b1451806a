#pragma once

// Plain records passed between the per-video sampling state, the analysis
// front end, its dispatcher, the analysis modules and the result caches.
// All are value types: member-wise copy and move, no pointers to each other.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "util/model_info.h"

namespace vxa {
namespace dynamic_ae {

// Capture modes; values outside 1..11 are stored as kNone in the cache message.
enum CameraMode : int32_t {
  kCameraModeNone = 0,
  kCameraModeBase = 1,
  kCameraModeVlog = 2,
  kCameraModeBaby = 3,
  kCameraModeCycling = 4,
  kCameraModeRunning = 5,
  kCameraModeOutdoor = 6,
  kCameraModeStarryNight = 7,
  kCameraModeSkiing = 8,
  kCameraModeSurfing = 9,
  kCameraModePet = 10,
  kCameraModeDriving = 11,
};

enum SRC_TYPE : int32_t { kSrcFlat = 0, kSrcPano = 1 };

using FrameRange = std::pair<int, int>;

struct PanoVideoSectionInfo {
  struct CameraMotionSection {
    int32_t first_frame = 0;
    int32_t last_frame = 0;
    int32_t move_type = 0;
    int32_t from_section = 0;
  };
  struct View {
    float score = 0.f;
    float confidence = 0.f;
  };
  int32_t section_id = 0;
  int32_t start_frame = 0;
  int32_t end_frame = 0;
  int32_t aux_a = 0;  // not cached
  int32_t aux_b = 0;  // not cached
  int32_t start_move_frame = 0;
  int32_t end_move_frame = 0;
  int32_t move_type = 0;
  int32_t section_rank = 2;
  std::vector<int32_t> section_types{6};
  std::vector<CameraMotionSection> camera_motions;
  std::vector<View> view_list;
};

struct VideoInfo {
  float fps = 0.f;
  int32_t height = 0;
  int32_t width = 0;
  int32_t frame_count = 0;
  std::string video_name;
  int32_t usr_mode = 0;
  int32_t alg_mode = 0;
  int32_t src_type = 0;
  std::array<int32_t, 3> extra_ints{0, 0, 0};
  std::string extra_text;
  PanoVideoSectionInfo pano_section;
  int32_t section_offset = 0;
  std::string source_text;
  int32_t source_index = -1;
  // The group of videos the video belongs to, and the place of that group
  // in the edit.
  std::string group_key;
  int64_t group_value_1 = 0;
  int32_t group_value_2 = 0;
  float group_value_3 = 0.f;
  int32_t group_order = -1;
  int32_t input_kind = 3;  // 3: an ordinary video; other values: special-section videos
};

struct DetResult {
  std::vector<float> confs;
  std::vector<cv::Rect2d> bbox;
  std::vector<std::string> names;
};

struct SampledModuleItem {
  std::vector<int32_t> frame_ids;
  std::vector<float> scores;
};

struct SampledMergedDetItem {
  std::vector<int32_t> frame_ids;
  std::vector<float> pcd_scores;
  std::vector<float> animal_scores;
  std::vector<float> face_scores;
  std::vector<float> face_distort_scores;
  std::vector<float> baby_scores;
  std::vector<DetResult> pcd_res;
  std::vector<DetResult> animal_res;
  std::vector<DetResult> face_res;
  std::vector<DetResult> face_distort_res;
  std::vector<DetResult> baby_res;
};

struct SampledSceneryDetItem {
  std::vector<int32_t> frame_ids;
  std::vector<float> scores;
  std::vector<DetResult> res;
};

struct SampledSceneItem {
  std::vector<int32_t> frame_ids;
  std::vector<std::vector<float>> scores;
};

struct SampledDedupFeat {
  std::vector<int32_t> frame_ids;
  std::vector<std::vector<float>> dedup_feats;
};

struct SampledModuleInfo {
  SampledMergedDetItem merged_det;
  SampledSceneryDetItem scenery_det;
  SampledModuleItem emotion;
  SampledModuleItem occlusion;
  SampledModuleItem relic;
  SampledModuleItem pov;
  SampledModuleItem places;
  SampledSceneItem video_scene;
  SampledModuleItem motion;
  SampledModuleItem shake;
  SampledModuleItem highlight;
  SampledModuleItem doing;
  SampledModuleItem hl_waste;
  SampledModuleItem hl_waste_filter;
  SampledDedupFeat dedup_feat;
  VideoInfo video_info;
  SampledModuleItem waste;
  SampledModuleItem pano_dewaste;
  SampledDedupFeat sscd;
  SampledModuleItem figure_cut;
};

struct FrameItem {
  int32_t frame_id = 0;
  cv::Mat image;
};

struct AdditionalInfo {
  std::unordered_map<int, std::vector<std::pair<float, float>>> ranges;
};

struct PlaneFrontResult {
  std::vector<FrameRange> pending_area;
  std::vector<FrameRange> finished_area;
  SampledModuleInfo sampled_info;
};

struct SpecialFrontResult {
  int32_t section_first = 0;
  int32_t section_second = 0;
  SampledModuleInfo sampled_info;
};

struct PanoFrontResult {
  struct TrackFrontInfo {
    PanoVideoSectionInfo section_info;
    SampledModuleInfo sampled_info;
  };
  std::unordered_map<int32_t, TrackFrontInfo> pano_front_result;
};

struct SaveFrontendInfo {
  std::string video_name;
  PlaneFrontResult plane_sampled_info;
  std::string type;
  PanoFrontResult pano_sampled_info;
  SpecialFrontResult special_sampled_info;
};

// Front-end settings shared by every video of a job; the analysis modules
// read the per-module entries, the sampling state only `sample_fps`.
struct ModuleConfig {
  float sample_fps = 5.0f;
  int32_t highlight_stack_num = 8;
  int32_t setting_2 = 2;
  int32_t setting_3 = 2;
  int32_t max_buffer_len = 8;
  int32_t merge_det_interval = 3;
  int32_t highlight_interval = 5;
  int32_t emotion_interval = 3;
  int32_t relic_interval = 3;
  int32_t occlusion_interval = 2;
  int32_t pov_interval = 3;
  int32_t places_interval = 3;
  int32_t setting_12 = 6;
  int32_t motion_interval = 1;
  int32_t setting_14 = 1;
  int32_t scenery_det_interval = 3;
  int32_t setting_16 = 3;
  int32_t setting_17 = 3;
  int32_t setting_18 = 3;
  int32_t setting_19 = 10;
  int32_t setting_20 = 5;
  int32_t setting_21 = 5;
  int32_t setting_22 = 5;
  int32_t setting_23 = 5;
  int32_t setting_24 = 5;
  int32_t pano_dewaste_interval = 3;
};

struct SampledAreaConfig {
  float sample_seconds = 0.f;
  bool dynamic_sample = true;
  bool single_area = false;
  PlaneFrontResult front_result;
  AdditionalInfo additional_info;
  std::vector<FrameRange> trim_areas;
};

struct SampledAreaResult {
  struct SampledArea {
    std::vector<FrameItem> frames;
    std::vector<int32_t> sampled_ids;
  };
  std::vector<SampledArea> areas;
};

// The model of one analysis module: its files, engine and run parameters.
struct ModelInfoItem {
  ModelInfoItem() { mnn_params.precision = 1; }
  std::string model_path;
  std::string second_text;
  std::string third_text;
  std::string fourth_text;
  AIEngineType engine = kAIEngineMNN;
  MNNParams mnn_params;  // precision 1 (low) by default
  // The run settings that follow the MNN parameters: the CoreML compute
  // choice, the run block and one further value.
  int32_t compute_units = 2;
  ModelRunBlock run_block;
  int32_t run_extra = 0;
  int32_t model_id = 0;
  bool ignore_box = false;  // copied by the scenery detector
};

// The model set of the analysis modules, one item per fixed position.
struct ModelInfo {
  std::array<ModelInfoItem, 16> items;
  bool hsv_feature_flag = true;   // compress the colour-histogram feature
  bool modify_model_path = true;  // the editors switch the set to CoreML
};

// One detection of a module.
struct DetInfo {
  DetInfo() = default;
  DetInfo(std::string n, float c, const cv::Rect2d& b) : name(std::move(n)), conf(c), bbox(b) {}
  std::string name;
  float conf = 0.f;
  cv::Rect2d bbox;
};

namespace cvflow {

struct AutoEditorDetResult {
  int32_t frame_id = -1;
  float score = 0.f;
  std::vector<DetInfo> dets;
  bool valid = false;
};

struct AutoEditorScoreResult {
  int32_t frame_id = 0;
  float score = 0.f;
  bool valid = false;
};

struct AutoEditorVectorResult {
  int32_t frame_id = -1;
  std::vector<float> values;
  bool valid = false;
};

// Per-frame record that the analysis modules fill, each its own members.
struct AutoEditorFrontendResult {
  AutoEditorDetResult animal;
  AutoEditorDetResult baby;
  AutoEditorDetResult pcd;
  AutoEditorDetResult face;
  AutoEditorDetResult face_distort;
  AutoEditorDetResult scenery_det;
  AutoEditorScoreResult pov;
  AutoEditorScoreResult occlusion;
  AutoEditorScoreResult places;
  AutoEditorScoreResult emotion;
  AutoEditorScoreResult relic;
  AutoEditorScoreResult highlight;
  AutoEditorScoreResult doing;
  AutoEditorScoreResult hl_waste;
  AutoEditorScoreResult hl_waste_filter;
  AutoEditorScoreResult shake;
  AutoEditorScoreResult motion;
  AutoEditorVectorResult dedup_feat;
  AutoEditorVectorResult video_scene;
  AutoEditorVectorResult further_a;
  AutoEditorVectorResult further_b;
  AutoEditorVectorResult sscd;
  AutoEditorScoreResult pano_dewaste;
  AutoEditorScoreResult figure_cut;
};

}  // namespace cvflow

// A change of playing speed inside a section: the stretch from `start_time`
// to `end_time` (seconds of the source video) plays in length / `speed`
// seconds.
struct TimeScale {
  float start_time = 0.f;
  float end_time = 0.f;
  float speed = 1.f;
  int32_t tag = 0;  // carried along, never interpreted
};

// The scene decided for a video or a group of videos.
struct SceneResult {
  std::string theme;       // "main_theme", "travel" or "vlog"
  std::string main_scene;  // the leading scene tag when the theme is "main_theme"
  std::vector<std::string> scene_tags;
  std::vector<std::string> scenery_tags;
};

// One clip of the automatic editor.
struct SectionInfo {
  SectionInfo() = default;
  SectionInfo(int32_t first, int32_t last) : start(first), end(last) {}

  int32_t start = 0;
  int32_t end = 0;
  float fps = 0.f;
  float score = 0.f;
  double start_time = 0.0;
  double end_time = 0.0;
  int32_t origin_start = 0;
  int32_t origin_end = 0;
  int32_t frame_offset = 0;
  int32_t move_start = 0;
  int32_t move_end = 0;
  PanoVideoSectionInfo pano_info;
  std::string type = "none";
  std::vector<std::string> module;
  std::string video_stem;
  int32_t select_index = -1;
  std::array<double, 2> trim_gaps{0.0, 0.0};
  std::array<double, 2> expand_gaps{0.0, 0.0};
  std::string filter_name = "normal";
  std::vector<std::vector<float>> feature_list;
  std::vector<float> video_scene_feature;
  // The video's group (copied from its description) and the group's place
  // in the edit.
  std::string group_key;
  int64_t group_value_1 = 0;
  int32_t group_value_2 = 0;
  float group_value_3 = 0.f;
  int32_t group_order = -1;
  int32_t input_kind = 0;  // 3: cut from an ordinary video
  int32_t time_start_frame = 0;
  int32_t time_end_frame = 0;
  // A still image shown for `image_duration` seconds instead of footage.
  int32_t is_image = 0;
  float image_duration = 0.f;
  std::vector<TimeScale> time_scales;
  std::vector<std::vector<float>> sscd_feature_list;
  float zolt_score = 0.f;
  std::string scene_type;  // "landscape", "person" or "unknown" once clustered
  SceneResult scene_result;
  std::string dedup_status;  // "normal" or "duplicated" after de-duplication
  float simi_prev = 0.f;
  float simi_next = 0.f;
  // Set when the edit is mapped back to its source videos: the panoramic
  // track section the section came from (0 for a whole video), and the
  // source video's shooting mode and duration in seconds.
  int32_t pano_section_id = 0;
  int32_t shooting_mode = 0;
  float duration = 0.f;
};

// Job settings of the facade; it reads the cache folders and the
// additional information of each video.
struct DynamicAEConfig {
  ModelInfo model_info;
  int64_t job_value = 0;
  int32_t job_flag = 0;
  std::unordered_map<std::string, std::string> video_cache_paths;
  std::vector<std::string> job_texts;
  std::unordered_map<std::string, AdditionalInfo> additional_infos;
};

struct DynamicAEResult {
  bool success = false;
  std::vector<SectionInfo> sections;
  std::string text;
};

// Appends the lists of every item of `src` except video_info and waste to `dst`.
void MergeAreaSampledInfos(const SampledModuleInfo& src, SampledModuleInfo& dst);

}  // namespace dynamic_ae
}  // namespace vxa
