/*
 * Declares the data and the steps that complete it: FullModuleInfo carries the series of one
 * video, PpsConfig the weight of each series, and the functions change both the series and, for
 * camera motion, the video in place. HandleVideoFullInfo is the entry point and runs the other
 * steps in the order they depend on.
 */
#pragma once

// Per-frame score series of a video and their completion before the edit:
// series cleared outside the analysed areas, the weighted total, the zolt,
// camera-motion and unsampled series.

#include <unordered_map>
#include <vector>

#include "application/dynamic_ae/dynamic_ae_impl/dynamic_ae_types.h"

namespace vxa {
namespace dynamic_ae {

// HandleVideoFullInfo blanks both series alike, while the total is built from `pps_score` alone.
struct FullModuleItem {
  std::vector<float> ori_score;
  std::vector<float> pps_score;
};

// Has the same two series as FullModuleItem under the same names, so the blanking and the total
// treat both types alike.
struct FullDetItem {
  std::vector<float> ori_score;
  std::vector<float> pps_score;
  std::vector<int32_t> frame_ids;
  std::vector<DetResult> det_res;
};

struct FullSceneItem {
  std::vector<int32_t> frame_ids;
  std::vector<std::vector<float>> scores;
};

// A series may be empty when its module gave no result. HandleTotal then passes over it, as it
// does over any series whose length is not the frame count.
struct FullModuleInfo {
  FullDetItem pcd;
  FullDetItem animal;
  FullDetItem baby;
  FullDetItem face;
  FullDetItem face_distortion;
  FullDetItem scenery_det;
  FullModuleItem occlusion;
  FullModuleItem relic;
  FullModuleItem emotion;
  FullModuleItem pov;
  FullModuleItem places;
  FullModuleItem scenery;
  FullSceneItem video_scene;
  FullModuleItem hl;
  FullModuleItem doing;
  FullModuleItem hlwaste;
  FullModuleItem hl_waste_filter;
  FullModuleItem gaussian;
  FullModuleItem imu;
  FullModuleItem motion;
  FullModuleItem shake;
  FullModuleItem total;
  FullModuleItem unsampled;
  FullModuleItem thres;
  // Series by additional-information kind (13 user marks, 14 taken-over intervals).
  std::unordered_map<int32_t, FullModuleItem> extra_dims;
  SampledDedupFeat dedup_feat;
  SampledDedupFeat sscd;
  FullModuleItem pano_dewaste;
  FullModuleItem camera_motion;
  FullModuleItem figure_cut;
  FullModuleItem zolt;
  std::vector<float> fallback_pps;
};

// Multipliers for HandleTotal, where 0 keeps a series out of the total. The defaults add up to
// 1.63 and are not normalised, so a frame with 10 in every series totals 16.3, not 10.
struct PpsConfig {
  float pcd = 0.f;
  float places = 0.f;
  float gaussian = 0.02f;
  float motion = 0.f;
  float occlusion = 0.f;
  float relic = 0.08f;
  float scenery_det = 0.35f;
  float scenery = 0.f;
  float pov = 0.02f;
  float face = 0.02f;
  float baby = 0.15f;
  float animal = 0.15f;
  float emotion = 0.16f;
  float doing = 0.18f;
  float hl = 0.2f;
  float hlwaste = 0.f;
  float hl_waste_filter = 0.f;
  float shake = 0.f;
  float video_scene = 0.f;
  float imu = 0.3f;
  float face_distortion = 0.f;
  float figure_cut = 0.f;
  float pano_dewaste = 0.f;
  float reserved = 0.f;
  // Keyed like `FullModuleInfo::extra_dims`. Both kinds start at 0, so they change the total only
  // when the caller raises the weight.
  std::unordered_map<int32_t, float> additional_weights{{13, 0.f}, {14, 0.f}};
};

int ZeroOutUnsampledScore(std::vector<float>& scores, const std::vector<FrameRange>& areas);
int HandleTotal(FullModuleInfo& info, int frame_count, const PpsConfig& config);
int ProcessZoltSectionData(const VideoInfo& video, FullModuleInfo& info);
int ProcessCameraMotion(VideoInfo& video, FullModuleInfo& info);
// The series of one additional-information kind: `mark_score` on the frames
// that its time ranges cover, 0 elsewhere, `frame_count` values.
FullModuleItem AddSampledScore(const std::vector<std::pair<float, float>>& ranges, float fps, float mark_score,
                               int frame_count);
// `config` is taken by value. `video` is not const because its `pano_section.camera_motions` list
// is rebuilt here.
int HandleVideoFullInfo(const std::vector<FrameRange>& analysed, const AdditionalInfo& additional,
                        const std::vector<FrameRange>& trims, VideoInfo& video, PpsConfig config,
                        FullModuleInfo& info);

}  // namespace dynamic_ae
}  // namespace vxa
