#pragma once

// Records of the mixed-footage editor: what the caller says about each
// video, what the editor answers, the panoramic sections the caller hands
// over, and the music request and answer.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "application/dynamic_ae/backend/backend_config.h"
#include "application/dynamic_ae/dynamic_ae_impl/dynamic_ae_types.h"
#include "Utils/camfx_api.h"

namespace vxa {

namespace zolt {

// Code of a camera move; 0 is none.
using MoveType = int32_t;

// The view of one frame of a panoramic section.
struct SectionView {
  std::map<std::string, double> values;  // further per-view values, carried along
  double score = 0.0;
  double confidence = 0.0;
};

// One section of a panoramic video as the caller's section analysis found
// it: the frames [start_frame, end_frame) with their views.
struct Section {
  int32_t id = -1;
  std::vector<int32_t> labels;
  int32_t start_frame = 0;
  int32_t end_frame = 0;
  int32_t start_move_frame = 0;
  int32_t end_move_frame = 0;
  int64_t stamp = 0;
  std::map<int32_t, SectionView> views;
  MoveType move_type = 0;
  SectionRank section_rank = kBest;
  std::vector<SectionType> section_types;
  float weight = 0.f;
  std::map<int32_t, double> extras;
};

}  // namespace zolt

namespace dynamic_ae {

// How a clip was shot; the editor only tests membership of fixed sets.
enum SHOOTING_MODE : int32_t {};

// One section of an edit as the music matcher needs it.
struct MusicSectionInfo {
  float score = 0.f;
  double start_time = 0.0;
  double end_time = 0.0;
  std::pair<double, double> trim_gaps{0.0, 0.0};    // seconds that may be cut at head and tail
  std::pair<double, double> expand_gaps{0.0, 0.0};  // seconds the clip may grow at head and tail
  std::string filter_name;
};

}  // namespace dynamic_ae
}  // namespace vxa

namespace vxb {
namespace porta_cut {

struct PortaCutConfig {
  vxa::dynamic_ae::ModelInfo model_info;
  vxa::dynamic_ae::BackendConfig backend_config;
};

// One input video, as the caller describes it.
struct VideoInputInfo {
  std::string video_name;  // unique in the job
  float fps = 0.f;
  int32_t frame_count = 0;
  std::string cache_dir;  // empty: no cache is read or written
  bool is_pano = false;   // set by the editor on its own copy
  bool use_camera_result = false;
  std::vector<std::pair<int32_t, int32_t>> trim_ranges;
  std::unordered_map<int32_t, std::vector<std::pair<float, float>>> additional_infos;
  vxa::dynamic_ae::SHOOTING_MODE shooting_mode{};
  bool has_shooting_mode = false;
  int32_t video_src_type = 0;  // 0 flat, 6 flat-like, others panoramic; 1 never uses a cache
  float duration = 0.f;        // seconds; used when greater than 0
};

// What the caller must do for one video.
struct VideoOutputInfo {
  std::string video_name;
  bool need_camera_result = false;
  bool need_send_frame = true;
  std::vector<std::vector<int32_t>> sampled_frames;  // frame ids to decode, one list per area
  bool is_special = false;
};

// What the editor keeps about one video.
struct VideoInternalInfo {
  std::string video_name;
  int32_t handle_mode = 0;
  float duration = 0.f;
  int32_t index = -1;
  int32_t video_type = 0;  // 1 plane, 2 panoramic, 3 special
  std::vector<std::string> module_names;
};

// Hashes a shooting mode by its value.
struct ShootingModeHash {
  std::size_t operator()(vxa::dynamic_ae::SHOOTING_MODE mode) const noexcept {
    return std::hash<int32_t>()(static_cast<int32_t>(mode));
  }
};

// The sections and scene of an edit.
struct BackEndSceneResult {
  std::string video_scene;
  std::vector<vxa::dynamic_ae::SectionInfo> section_infos;
  float total_duration = 0.f;
};

// Where the music of an edit comes from.
struct InputMusicInfo {
  std::vector<std::string> music_jsons;  // the library, one document per track
  std::string music_json;                // one track; when set the only candidate
  std::string order_music_path;          // a music file the user chose
  std::string beat_model_path;
};

// The music fitted to an edit.
struct OutputMusicResult {
  int32_t loop_times = 0;
  double music_repeat_start = 0.0;
  double music_repeat_end = 0.0;
  double final_music_start_time = 0.0;
  double final_music_end_time = 0.0;
  std::vector<std::pair<double, double>> clip_adjusts;  // (start, end) per section
  std::string music_id;
  std::string music_path;
};

}  // namespace porta_cut
}  // namespace vxb
