/*
 * Completes the score series of a video in place, one value per frame in most of them.
 * HandleVideoFullInfo drives the rest: it blanks scores outside the analysed ranges, builds one
 * series per additional-information kind, and only then sums everything into the weighted total.
 * The section scores, the camera-motion series and the unsampled series follow, and they do not
 * enter that total. Frame ranges are half-open throughout, except for the camera-motion section,
 * whose last frame is included.
 */
#include "application/dynamic_ae/dynamic_ae_impl/full_module_info.h"

#include <algorithm>
#include <cmath>

#include "application/dynamic_ae/dynamic_ae_impl/dynamic_ae_video.h"

namespace vxa {
namespace dynamic_ae {

namespace {

// Cuts the list to `n` values or pads it. `fill` goes only into added elements, so values already
// present stay as they are. A negative `n` gives an empty list.
void Resize(std::vector<float>& list, int n, float fill) {
  list.resize(static_cast<size_t>(std::max(0, n)), fill);
}

void ZeroBoth(std::vector<float>& ori, std::vector<float>& pps, const std::vector<FrameRange>& areas) {
  ZeroOutUnsampledScore(ori, areas);
  ZeroOutUnsampledScore(pps, areas);
}

}  // namespace

// Copies the covered frames into a zeroed vector, so overlapping or unordered areas do no harm.
// Each area is clipped to the series: with 10 scores, the area (-2, 3) keeps frames 0 to 2. With
// no areas every score becomes 0, and an empty series stays empty.
int ZeroOutUnsampledScore(std::vector<float>& scores, const std::vector<FrameRange>& areas) {
  if (scores.empty()) return 0;
  std::vector<float> out(scores.size(), 0.f);
  const int size = static_cast<int>(scores.size());
  for (const FrameRange& r : areas) {
    for (int i = std::max(0, r.first); i < std::min(r.second, size); ++i) out[i] = scores[i];
  }
  scores = std::move(out);
  return 0;
}

// Sums weight times score frame by frame. With the default weights, a frame with relic 5 and hl 10
// and nothing else gets 5 * 0.08 + 10 * 0.2 = 2.4.
int HandleTotal(FullModuleInfo& info, int frame_count, const PpsConfig& w) {
  const size_t n = static_cast<size_t>(std::max(0, frame_count));
  std::vector<float> total(n, 0.f);
  const std::pair<const std::vector<float>*, float> series[] = {
      {&info.pcd.pps_score, w.pcd},         {&info.animal.pps_score, w.animal},
      {&info.baby.pps_score, w.baby},       {&info.face.pps_score, w.face},
      {&info.occlusion.pps_score, w.occlusion}, {&info.relic.pps_score, w.relic},
      {&info.emotion.pps_score, w.emotion}, {&info.pov.pps_score, w.pov},
      {&info.places.pps_score, w.places},   {&info.scenery.pps_score, w.scenery},
      {&info.hl.pps_score, w.hl},           {&info.doing.pps_score, w.doing},
      {&info.hlwaste.pps_score, w.hlwaste}, {&info.hl_waste_filter.pps_score, w.hl_waste_filter},
      {&info.gaussian.pps_score, w.gaussian}, {&info.imu.pps_score, w.imu},
      {&info.motion.pps_score, w.motion},   {&info.shake.pps_score, w.shake},
      {&info.scenery_det.pps_score, w.scenery_det}, {&info.pano_dewaste.pps_score, w.pano_dewaste},
      {&info.face_distortion.pps_score, w.face_distortion}, {&info.figure_cut.pps_score, w.figure_cut},
  };
  for (const auto& s : series) {
    // A series takes part only if it has exactly one value per frame. This leaves out modules that
    // produced nothing, and it keeps the loop below inside the vector.
    if (s.first->size() != n) continue;
    for (size_t i = 0; i < n; ++i) total[i] = (*s.first)[i] * s.second + total[i];
  }
  info.total.pps_score = std::move(total);
  // The weights decide which extra kinds count: a series in `extra_dims` without an entry in
  // `additional_weights` is left out.
  for (const auto& weight : w.additional_weights) {
    auto extra = info.extra_dims.find(weight.first);
    if (extra == info.extra_dims.end() || n == 0 || extra->second.pps_score.size() != n) continue;
    for (size_t i = 0; i < n; ++i) info.total.pps_score[i] += extra->second.pps_score[i] * weight.second;
  }
  return 0;
}

// Maps score times confidence of each view to 0..10 with three linear pieces that meet at 70 (7)
// and 90 (9.5) and end at 120 (10). For example 57.5 gives 3.5, 80 gives 8.25 and 105 gives 9.75.
// NaN, values up to 45 and values above 120 give 0. The result has one value per view, cut to the
// frame count if longer.
int ProcessZoltSectionData(const VideoInfo& video, FullModuleInfo& info) {
  std::vector<float> values;
  for (const PanoVideoSectionInfo::View& view : video.pano_section.view_list) {
    const float x = view.score * view.confidence;
    double v = 0.0;
    if (std::isnan(x) || x <= 45.f || x > 120.f) {
      v = 0.0;
    } else if (x <= 70.f) {
      v = static_cast<double>(x - 45.f) / 25.0 * 0.7;
    } else if (x <= 90.f) {
      v = 0.7 + static_cast<double>(x - 70.f) / 20.0 * 0.25;
    } else {
      v = 0.95 + static_cast<double>(x - 90.f) / 30.0 * 0.05;
    }
    float scaled = static_cast<float>(v);
    scaled = std::min(std::max(10.f * scaled, 0.f), 10.f);
    values.push_back(scaled);
  }
  if (static_cast<int>(values.size()) > video.frame_count) Resize(values, video.frame_count, 0.f);
  info.zolt.ori_score = values;
  info.zolt.pps_score = values;
  return 0;
}

int ProcessCameraMotion(VideoInfo& video, FullModuleInfo& info) {
  const int n = video.frame_count;
  info.camera_motion.ori_score.assign(static_cast<size_t>(std::max(0, n)), 10.f);
  info.camera_motion.pps_score = info.camera_motion.ori_score;
  PanoVideoSectionInfo& s = video.pano_section;
  s.camera_motions.clear();
  // A section runs from its start frame to a later end frame.
  if (s.start_frame < s.end_frame && s.move_type != 0) {
    // Section frames count from another origin, so the offset is taken off and the result clipped
    // to this video. With offset 100, 120 frames and a move from 90 to 250, the range becomes 0 to
    // 119, both ends included.
    const int offset = video.section_offset;
    PanoVideoSectionInfo::CameraMotionSection range;
    range.first_frame = std::max(s.start_move_frame - offset, 0);
    range.last_frame = std::min(s.end_move_frame - offset, n - 1);
    range.move_type = s.move_type;
    range.from_section = 1;
    s.camera_motions.push_back(range);
  }
  return 0;
}

// Times become frames by multiplying with `fps` and dropping the fraction, end excluded: 1.5 to
// 2.0 at 30 fps marks frames 45 to 59. Overlapping ranges set the same mark and do not add up.
FullModuleItem AddSampledScore(const std::vector<std::pair<float, float>>& ranges, float fps, float mark_score,
                               int frame_count) {
  FullModuleItem item;
  const int n = std::max(0, frame_count);
  item.pps_score.assign(static_cast<size_t>(n), 0.f);
  for (const auto& range : ranges) {
    const int first = std::max(0, static_cast<int>(range.first * fps));
    const int end = std::min(n, static_cast<int>(range.second * fps));
    for (int i = first; i < end; ++i) item.pps_score[static_cast<size_t>(i)] = mark_score;
  }
  item.ori_score = item.pps_score;
  return item;
}

int HandleVideoFullInfo(const std::vector<FrameRange>& analysed, const AdditionalInfo& additional,
                        const std::vector<FrameRange>& trims, VideoInfo& video, PpsConfig config,
                        FullModuleInfo& info) {
  const int n = video.frame_count;
  for (FullDetItem* item : {&info.pcd, &info.animal, &info.baby, &info.face}) {
    ZeroBoth(item->ori_score, item->pps_score, analysed);
  }
  // The length is set before the total is made, because HandleTotal skips a series whose size
  // differs from the frame count.
  Resize(info.imu.ori_score, n, 0.f);
  Resize(info.imu.pps_score, n, 0.f);
  for (FullModuleItem* item : {&info.occlusion, &info.relic, &info.emotion, &info.pov, &info.places, &info.scenery,
                               &info.hl, &info.doing, &info.hlwaste, &info.hl_waste_filter, &info.gaussian,
                               &info.motion, &info.shake, &info.pano_dewaste, &info.imu}) {
    ZeroBoth(item->ori_score, item->pps_score, analysed);
  }
  // Built after the blanking above, so these marks also stay on frames outside the analysed areas.
  for (const auto& kind : additional.ranges) {
    info.extra_dims[kind.first] = AddSampledScore(kind.second, video.fps, 10.f, n);
  }
  HandleTotal(info, n, config);
  ProcessZoltSectionData(video, info);
  ProcessCameraMotion(video, info);
  const std::vector<FrameRange> areas = UpdateAreaByTrim(analysed, trims);
  // Added frames start at 10 and the areas are then handled like any score: 10 stays inside the
  // trimmed areas and everything outside becomes 0.
  Resize(info.unsampled.ori_score, n, 10.f);
  Resize(info.unsampled.pps_score, n, 10.f);
  ZeroBoth(info.unsampled.ori_score, info.unsampled.pps_score, areas);
  return 0;
}

}  // namespace dynamic_ae
}  // namespace vxa
