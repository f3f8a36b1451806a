/*
 * Plans which stretches of a video get sampled within a seconds budget and gathers what the front
 * end reports for them into one record sorted by frame. GetSampledAreas moves ranges from pending
 * to ongoing and lists the frames to feed. For each window, StartArea, Run and UpdateFinishedAera
 * are then expected in that order, and the last one moves the window to finished and rebuilds the
 * record. These calls find a window by the first and last frame id fed for it, not by the window's
 * own bounds. New windows are planned only once the ongoing list is empty.
 */
#include "application/dynamic_ae/dynamic_ae_impl/dynamic_ae_video.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>

#include "util/vxa_log.h"

namespace vxa {
namespace dynamic_ae {

namespace {

template <typename T>
void Append(const std::vector<T>& src, std::vector<T>& dst) {
  // Vector insert cannot take its range from the vector being grown, so src and dst must be
  // different objects.
  dst.insert(dst.end(), src.begin(), src.end());
}

void AppendItem(const SampledModuleItem& src, SampledModuleItem& dst) {
  Append(src.frame_ids, dst.frame_ids);
  Append(src.scores, dst.scores);
}

// Both GetSampledAreas and UpdateFinishedAera build their lookup key here, so 285 and 630 become
// "285_630" on either side.
std::string AreaKey(int first, int second) { return std::to_string(first) + "_" + std::to_string(second); }

// Reorders the parallel lists of an item by ascending frame id, keeping the
// order of equal ids. Lists of another length than `frame_ids` stay as they are.
template <typename... Lists>
void SortByFrame(std::vector<int32_t>& frame_ids, Lists&... lists) {
  const size_t n = frame_ids.size();
  // Ids already in order, repeats included, return before any allocation, and the parallel lists
  // stay as they are.
  if (std::is_sorted(frame_ids.begin(), frame_ids.end())) return;
  // Place k of order holds the old index of the element that belongs there: ids {30, 10, 20} give
  // {1, 2, 0}. Rebuilding each list from the same order keeps a score or detection next to its
  // frame id.
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return frame_ids[a] < frame_ids[b]; });
  auto permute = [&](auto& list) {
    // order holds indexes up to n - 1, which would run past the end of a shorter list.
    if (list.size() != n) return;
    std::remove_reference_t<decltype(list)> out;
    out.reserve(n);
    for (size_t i : order) out.push_back(list[i]);
    list = std::move(out);
  };
  (permute(lists), ...);
  permute(frame_ids);
}

// Each module brings its own frame_ids, so each one is sorted by itself. A list sorted here must
// be named together with the ids it runs parallel to, or its rows would no longer match them.
void SortInfoByFrame(SampledModuleInfo& info) {
  SampledMergedDetItem& m = info.merged_det;
  SortByFrame(m.frame_ids, m.pcd_scores, m.animal_scores, m.face_scores, m.face_distort_scores, m.baby_scores,
              m.pcd_res, m.animal_res, m.face_res, m.face_distort_res, m.baby_res);
  SortByFrame(info.scenery_det.frame_ids, info.scenery_det.scores, info.scenery_det.res);
  for (SampledModuleItem* item : {&info.emotion, &info.occlusion, &info.relic, &info.pov, &info.places,
                                  &info.motion, &info.shake, &info.highlight, &info.doing, &info.hl_waste,
                                  &info.hl_waste_filter, &info.pano_dewaste, &info.figure_cut}) {
    SortByFrame(item->frame_ids, item->scores);
  }
  SortByFrame(info.video_scene.frame_ids, info.video_scene.scores);
  SortByFrame(info.dedup_feat.frame_ids, info.dedup_feat.dedup_feats);
  SortByFrame(info.sscd.frame_ids, info.sscd.dedup_feats);
}

}  // namespace

// Puts the rows of src behind those of dst, ids and values alike, without sorting or dropping
// repeated frames. RebuildSampledInfo relies on SortInfoByFrame afterwards for the order. The
// video_info of dst is left alone. A module list added to the record has to be added both here and
// in SortInfoByFrame to reach the merged result in frame order.
void MergeAreaSampledInfos(const SampledModuleInfo& src, SampledModuleInfo& dst) {
  const SampledMergedDetItem& s = src.merged_det;
  SampledMergedDetItem& d = dst.merged_det;
  Append(s.frame_ids, d.frame_ids);
  Append(s.pcd_scores, d.pcd_scores);
  Append(s.animal_scores, d.animal_scores);
  Append(s.face_scores, d.face_scores);
  Append(s.face_distort_scores, d.face_distort_scores);
  Append(s.baby_scores, d.baby_scores);
  Append(s.pcd_res, d.pcd_res);
  Append(s.animal_res, d.animal_res);
  Append(s.face_res, d.face_res);
  Append(s.face_distort_res, d.face_distort_res);
  Append(s.baby_res, d.baby_res);
  Append(src.scenery_det.frame_ids, dst.scenery_det.frame_ids);
  Append(src.scenery_det.scores, dst.scenery_det.scores);
  Append(src.scenery_det.res, dst.scenery_det.res);
  AppendItem(src.emotion, dst.emotion);
  AppendItem(src.occlusion, dst.occlusion);
  AppendItem(src.relic, dst.relic);
  AppendItem(src.pov, dst.pov);
  AppendItem(src.places, dst.places);
  Append(src.video_scene.frame_ids, dst.video_scene.frame_ids);
  Append(src.video_scene.scores, dst.video_scene.scores);
  AppendItem(src.motion, dst.motion);
  AppendItem(src.shake, dst.shake);
  AppendItem(src.highlight, dst.highlight);
  AppendItem(src.doing, dst.doing);
  AppendItem(src.hl_waste, dst.hl_waste);
  AppendItem(src.hl_waste_filter, dst.hl_waste_filter);
  Append(src.dedup_feat.frame_ids, dst.dedup_feat.frame_ids);
  Append(src.dedup_feat.dedup_feats, dst.dedup_feat.dedup_feats);
  AppendItem(src.pano_dewaste, dst.pano_dewaste);
  Append(src.sscd.frame_ids, dst.sscd.frame_ids);
  Append(src.sscd.dedup_feats, dst.sscd.dedup_feats);
  AppendItem(src.figure_cut, dst.figure_cut);
}

// After sorting, a range can only join the one being built or start a new one, so a single pass is
// enough. {30, 40}, {0, 10}, {10, 20} become {0, 20}, {30, 40}.
void MergeAreas(std::vector<FrameRange>& areas) {
  if (areas.size() < 2) return;
  std::sort(areas.begin(), areas.end());
  std::vector<FrameRange> merged;
  FrameRange current = areas.front();
  for (size_t i = 1; i < areas.size(); ++i) {
    if (areas[i].first <= current.second) {
      // The later range may lie inside the current one, so the larger end is kept: {0, 50}
      // followed by {10, 20} stays {0, 50}.
      current.second = std::max(current.second, areas[i].second);
    } else {
      merged.push_back(current);
      current = areas[i];
    }
  }
  merged.push_back(current);
  areas = std::move(merged);
}

// Cuts each area down to its overlap with each trim. Area {0, 100} with trims {10, 30} and {50,
// 120} gives {10, 30} and {50, 100}.
std::vector<FrameRange> UpdateAreaByTrim(const std::vector<FrameRange>& areas, const std::vector<FrameRange>& trims) {
  std::vector<FrameRange> kept;
  for (const FrameRange& trim : trims) {
    if (trim.first < trim.second) kept.push_back(trim);
  }
  // Having no usable trim means no restriction, whereas usable trims that miss all areas give an
  // empty list.
  if (kept.empty()) return areas;
  std::vector<FrameRange> out;
  for (const FrameRange& area : areas) {
    for (const FrameRange& trim : kept) {
      FrameRange piece{std::max(area.first, trim.first), std::min(area.second, trim.second)};
      if (piece.first < piece.second) out.push_back(piece);
    }
  }
  return out;
}

// Starts either from a saved record or from the whole video. The record is taken up only when it
// still lists pending ranges; otherwise the range from 0 to frame_count becomes pending and
// nothing counts as finished.
DynamicAEVideo::DynamicAEVideo(const VideoInfo& info, const ModuleConfig& module_config,
                               const SampledAreaConfig& config, std::shared_ptr<FrontendImpl> frontend)
    : video_info_(info) {
  if (!config.front_result.pending_area.empty()) {
    pending_areas_ = config.front_result.pending_area;
    finished_areas_ = config.front_result.finished_area;
    cached_info_ = config.front_result.sampled_info;
    // Until the first window closes, SampledInfo and GetFrontendSaveInfo already show the resumed
    // results. cached_info_ keeps its own copy as the base for each rebuild.
    sampled_info_ = cached_info_;
  } else {
    pending_areas_.emplace_back(0, info.frame_count);
  }
  // Trims narrow only what is still to be sampled; finished ranges and their results stay whole.
  if (!config.trim_areas.empty()) pending_areas_ = UpdateAreaByTrim(pending_areas_, config.trim_areas);
  additional_info_ = config.additional_info;
  dynamic_sample_ = config.dynamic_sample;
  single_area_ = config.single_area;
  remaining_seconds_ = config.sample_seconds;
  video_name_ = info.video_name;
  // A step below one frame cannot be sampled; such a video is sampled at
  // every frame.
  long step = module_config.sample_fps > 0.f ? std::lround(info.fps / module_config.sample_fps) : 1;
  // A video of 30 fps sampled at 2 fps gets step 15 and ids 0, 15, 30 and so on. Sampled at 100
  // fps the quotient 0.3 rounds to 0, and with a step of 0 the loop below would not end.
  sample_step_ = static_cast<int32_t>(std::max(1L, step));
  for (int32_t id = 0; id < info.frame_count; id += sample_step_) sample_ids_.push_back(id);
  sampled_info_.video_info = info;
  frontend_impl_ = std::move(frontend);
  // Kept negative because GetSampledAreas adds it to the window start. With step 15, feeding
  // begins 45 frames before a window and runs to 60 frames past its end.
  margin_before_ = -3 * sample_step_;
  margin_after_ = 4 * sample_step_;
}

// Moves the pending ranges that the additional info points at to the front, because PlanAreas
// takes the first one. Areas lying wholly in a hinted range come first, then the overlapping
// pieces, then the rest. The hinted ranges are in seconds and are turned into frames with fps.
void DynamicAEVideo::GetNextSamplePositionByAdditionalInfo(float fps, const AdditionalInfo& info,
                                                           std::vector<FrameRange>& pending,
                                                           std::vector<float>& positions, bool& found) {
  found = false;
  // Without hints, pending and positions are left as they came.
  if (info.ranges.empty()) return;
  std::vector<FrameRange> covered, overlapping, rest;
  for (const FrameRange& area : pending) {
    const int s = area.first;
    const int e = area.second;
    bool touched = false;
    // The first range that touches an area decides its class. At 30 fps, area {0, 300} and a hint
    // from 2 to 4 seconds give the piece {60, 120}, while {0, 60} and {120, 300} go to the rest.
    // Those leftovers are not held against further hints until PlanAreas calls again for its next
    // window.
    for (const auto& kind : info.ranges) {
      for (const auto& range : kind.second) {
        const int rs = static_cast<int>(range.first * fps);
        const int re = static_cast<int>(range.second * fps);
        if (s >= rs && e <= re) {
          covered.push_back(area);
          touched = true;
        } else if (s < re && rs < e) {
          if (s < rs) rest.emplace_back(s, rs);
          if (re < e) rest.emplace_back(re, e);
          overlapping.emplace_back(std::max(s, rs), std::min(e, re));
          touched = true;
        }
        if (touched) break;
      }
      if (touched) break;
    }
    if (!touched) rest.push_back(area);
  }
  // When nothing was touched, pending ends up with the same ranges in the same order, so the
  // fallback by score starts from an unchanged list.
  found = !covered.empty() || !overlapping.empty();
  pending.clear();
  Append(covered, pending);
  Append(overlapping, pending);
  Append(rest, pending);
  positions.assign(pending.size(), 0.5f);
}

// Orders pending for the case where no hint applies: areas that border on one of the given frames
// come first, then the others, each group with the longest first. A position of 0 places the
// window at the start of the area, 1 at its end and 0.5 in the middle.
void DynamicAEVideo::GetNextSamplePositionBySampledScore(const std::vector<FrameRange>& finished,
                                                         const std::vector<int>& frame_ids, float fps,
                                                         int limit_seconds, std::vector<FrameRange>& pending,
                                                         std::vector<float>& positions) {
  std::stable_sort(pending.begin(), pending.end(), [](const FrameRange& a, const FrameRange& b) {
    return (a.second - a.first) > (b.second - b.first);
  });
  std::vector<std::pair<FrameRange, float>> marked, rest;
  for (const FrameRange& area : pending) {
    const int s = area.first;
    const int e = area.second;
    bool is_marked = false;
    for (int u : frame_ids) {
      // The distance is in frames, so being below fps means less than one second away. At 30 fps,
      // frame 100 is near an area that starts at 110.
      const bool near_first = fps > static_cast<float>(std::abs(u - s));
      const bool near_end = fps > static_cast<float>(std::abs(u - e));
      if (!near_first && !near_end) continue;
      int longest = 0;
      // Looks for the longest finished range that meets this area at either edge. PlanAreas passes
      // finished areas already merged, so the length covers the whole adjoining run rather than
      // its last window.
      for (const FrameRange& done : finished) {
        if (done.second == s || done.first == e) longest = std::max(longest, done.second - done.first);
      }
      // With a limit of 15 seconds at 30 fps, an adjoining run of 450 frames or more no longer
      // earns the area its place in front, which keeps sampling from growing on around one spot.
      if (static_cast<float>(limit_seconds) * fps > static_cast<float>(longest)) {
        // A frame close to both edges of a short area counts for the start.
        marked.emplace_back(area, near_first ? 0.f : 1.f);
        is_marked = true;
        break;
      }
    }
    if (!is_marked) rest.emplace_back(area, 0.5f);
  }
  pending.clear();
  positions.clear();
  for (const auto* list : {&marked, &rest}) {
    for (const auto& entry : *list) {
      pending.push_back(entry.first);
      positions.push_back(entry.second);
    }
  }
}

// Fills ongoing_areas_ from pending_areas_. Without dynamic sampling all pending ranges go over at
// once and the budget is not consulted.
void DynamicAEVideo::PlanAreas(const std::vector<int>& frame_ids) {
  if (!dynamic_sample_) {
    Append(pending_areas_, ongoing_areas_);
    pending_areas_.clear();
    return;
  }
  const float fps = video_info_.fps;
  // The comparisons are negated so that a budget or frame rate that is not a number also stops the
  // planning. Setting the budget to 0 tells GetSingleSampledVideoResult that no further round will
  // come.
  if (!(remaining_seconds_ > static_cast<float>(min_seconds_)) || pending_areas_.empty() || !(fps > 0.f)) {
    remaining_seconds_ = 0.f;
    return;
  }
  // The ranking is repeated for each window, because cutting one out leaves new, shorter pieces
  // that may rank differently.
  while (!pending_areas_.empty() && remaining_seconds_ > static_cast<float>(min_seconds_)) {
    std::vector<float> positions;
    bool found = false;
    GetNextSamplePositionByAdditionalInfo(fps, additional_info_, pending_areas_, positions, found);
    if (!found) {
      GetNextSamplePositionBySampledScore(finished_areas_, frame_ids, fps, adjacent_limit_seconds_, pending_areas_,
                                          positions);
    }
    const FrameRange area = pending_areas_.front();
    const float p = positions.empty() ? 0.5f : positions.front();
    pending_areas_.erase(pending_areas_.begin());
    // Window length in frames. At 30 fps a budget of 20 seconds gives windows of 240, 240 and 120
    // frames, provided the areas are long enough.
    const int L = static_cast<int>(std::lround(std::min(window_seconds_, remaining_seconds_) * fps));
    const int s = area.first;
    const int e = area.second;
    FrameRange window;
    // Exact comparison works because the positions are assigned as the literals 0, 0.5 and 1,
    // never computed.
    if (p == 0.f) {
      window = {s, std::min(e, s + L)};
    } else if (p == 1.f) {
      window = {std::max(s, e - L), e};
    } else {
      // For area {0, 900} and L of 240 the centre is 450, the window {330, 570}, and {0, 330} and
      // {570, 900} go back to pending. An area shorter than L is clipped to its own bounds and
      // taken whole.
      const int c = s + static_cast<int>(static_cast<double>(center_ratio_) * static_cast<double>(e - s));
      const int b = std::max(s, c - L / 2);
      window = {b, std::min(e, b + L)};
    }
    ongoing_areas_.push_back(window);
    if (window.first > s) pending_areas_.emplace_back(s, window.first);
    if (window.second < e) pending_areas_.emplace_back(window.second, e);
    // Charges the clipped window rather than L, so a short area costs only its own length.
    remaining_seconds_ -= static_cast<float>(window.second - window.first) / fps;
    if (single_area_) break;
  }
  // Windows of one round that touch are run as a single area.
  MergeAreas(ongoing_areas_);
  if (!(remaining_seconds_ > static_cast<float>(min_seconds_))) remaining_seconds_ = 0.f;
}

// Lists the frames for all ongoing windows. While some are still ongoing nothing new is planned,
// so a window whose analysis failed is handed out again by the next call.
int DynamicAEVideo::GetSampledAreas(const std::vector<int>& frame_ids, SampledAreaResult& result) {
  result.areas.clear();
  if (ongoing_areas_.empty()) PlanAreas(frame_ids);
  if (ongoing_areas_.empty()) {
    VXA_LOGE("No ongoing areas, video_name: %s", video_name_.c_str());
    return kAeNoSampledArea;
  }
  // Works on a copy, because UpdateFinishedAera below erases from ongoing_areas_ and would
  // invalidate the loop's iterators.
  const std::vector<FrameRange> areas = ongoing_areas_;
  for (const FrameRange& area : areas) {
    const int s = area.first;
    const int e = area.second;
    const int lo = std::max(s + margin_before_, 0);
    const int hi = std::min(video_info_.frame_count, e + margin_after_);
    SampledAreaResult::SampledArea out;
    for (int id : sample_ids_) {
      // Windows are half-open, so one with equal ends would match no id; the second test lets it
      // take the id it stands on.
      if ((s <= id && id < e) || (id == s && s == e)) out.sampled_ids.push_back(id);
      // Fed frames include both ends. With step 15, window {330, 570} samples 330 to 555 and feeds
      // 285 to 630.
      if (lo <= id && id <= hi) {
        FrameItem item;
        item.frame_id = id;
        out.frames.push_back(item);
      }
    }
    if (!out.sampled_ids.empty() && !out.frames.empty()) {
      SampledAreas entry{area, {out.sampled_ids.front(), out.sampled_ids.back()},
                         {out.frames.front().frame_id, out.frames.back().frame_id}};
      sampled_areas_[AreaKey(entry.feed_range.first, entry.feed_range.second)] = entry;
      result.areas.push_back(std::move(out));
    } else {
      // A window that holds no sampled id, for example one that falls between two steps, has no
      // frames to feed. It is entered under its own bounds and passed straight to closing instead
      // of being returned to the caller.
      sampled_areas_[AreaKey(s, e)] = SampledAreas{area, area, area};
      (void)UpdateFinishedAera(s, e);
    }
  }
  return 0;
}

// Takes the first and last fed frame id of an area from GetSampledAreas; other numbers, such as
// the bounds of the planned window, return kAeUnknownArea.
int DynamicAEVideo::StartArea(int first, int second) {
  auto found = sampled_areas_.find(AreaKey(first, second));
  if (found == sampled_areas_.end()) {
    VXA_LOGE("StartArea: invalid start and end, start: %d, end: %d", first, second);
    return kAeUnknownArea;
  }
  if (!frontend_impl_) return kAeMissingPart;
  frontend_impl_->Reset();
  return frontend_impl_->SetInferArea(found->second.infer_range, found->second.feed_range, sample_step_);
}

int DynamicAEVideo::Run(int frame_id, const cv::Mat& image) {
  if (!frontend_impl_) return kAeMissingPart;
  FrameItem item;
  item.frame_id = frame_id;
  // Assigning a cv::Mat shares the pixel buffer, so the caller's pixels are not copied here.
  item.image = image;
  return frontend_impl_->Run(item);
}

// Builds the record anew instead of adding to the old one, so a window that is closed again
// replaces its earlier rows and does not count twice. As the sort is stable, cached rows stay
// ahead of new rows with the same frame id.
void DynamicAEVideo::RebuildSampledInfo() {
  // Cached results come first; windows run since then merge in by frame.
  SampledModuleInfo rebuilt = cached_info_;
  // The cached record carries its own video_info, which gives way to that of the current video.
  rebuilt.video_info = video_info_;
  for (const auto& entry : area_results_) MergeAreaSampledInfos(entry.second, rebuilt);
  SortInfoByFrame(rebuilt);
  sampled_info_ = std::move(rebuilt);
}

// Closes a window by its key from GetSampledAreas. Entries stay in sampled_areas_ afterwards, so a
// second close returns kAeAreaNotOpen, while a key never handed out returns kAeUnknownArea.
int DynamicAEVideo::UpdateFinishedAera(int first, int second) {
  const std::string key = AreaKey(first, second);
  auto found = sampled_areas_.find(key);
  if (found == sampled_areas_.end()) {
    VXA_LOGE("UpdateFinishedAera, area not fount, video_name: %s, map_name: %s", video_name_.c_str(), key.c_str());
    return kAeUnknownArea;
  }
  auto ongoing = std::find(ongoing_areas_.begin(), ongoing_areas_.end(), found->second.area);
  if (ongoing == ongoing_areas_.end()) {
    VXA_LOGE("[dynamic autoeditor]: frame item does not match any area");
    return kAeAreaNotOpen;
  }
  // Without a front end the window still moves to finished, so it is not handed out again, and the
  // caller gets kAeMissingPart.
  if (!frontend_impl_) {
    ongoing_areas_.erase(ongoing);
    finished_areas_.push_back(found->second.area);
    MergeAreas(finished_areas_);
    VXA_LOGE("frontend_impl_ is nullptr");
    return kAeMissingPart;
  }
  SampledModuleInfo window;
  const int code = frontend_impl_->GetSampledInfo(window);
  frontend_impl_->Reset();
  if (code != 0) {
    // A window whose analysis failed stays ongoing: it is neither counted as
    // finished nor lost, and a saved record lists it as pending again.
    VXA_LOGE("UpdateFinishedAera, analysis of %s failed, code %d, video_name: %s", key.c_str(), code,
             video_name_.c_str());
    return code;
  }
  ongoing_areas_.erase(ongoing);
  finished_areas_.push_back(found->second.area);
  MergeAreas(finished_areas_);
  // The key is the first fed frame, so a later run from the same frame overwrites the earlier
  // result.
  area_results_[first] = std::move(window);
  RebuildSampledInfo();
  return 0;
}

// Returns a snapshot by value. The constructor resumes from the same three fields: pending ranges,
// finished ranges and sampled results.
SaveFrontendInfo DynamicAEVideo::GetFrontendSaveInfo() const {
  SaveFrontendInfo info;
  info.video_name = video_name_;
  info.type = "plane";
  // Windows planned but not finished are saved as pending, so that a job
  // resumed from this record runs them.
  info.plane_sampled_info.pending_area = pending_areas_;
  Append(ongoing_areas_, info.plane_sampled_info.pending_area);
  info.plane_sampled_info.finished_area = finished_areas_;
  info.plane_sampled_info.sampled_info = sampled_info_;
  return info;
}

// Collects the frames that reach the threshold of at least one module, ascending and without
// repeats because they pass through a set. A frame whose occlusion score is below
// occlusion_threshold is out for all modules: with 0.5, a frame at 0.4 is dropped even if its
// highlight score is 0.9.
int DynamicAEVideo::GetSampledSectionInfo(const SampledModuleInfo& info, float occlusion_threshold,
                                          const std::unordered_map<std::string, float>& thresholds,
                                          std::vector<int>& frame_ids) {
  std::set<int> excluded;
  for (size_t i = 0; i < info.occlusion.frame_ids.size() && i < info.occlusion.scores.size(); ++i) {
    if (info.occlusion.scores[i] < occlusion_threshold) excluded.insert(info.occlusion.frame_ids[i]);
  }
  std::set<int> taken;
  const std::pair<const char*, const SampledModuleItem*> modules[] = {
      {"highlight", &info.highlight}, {"occlusion", &info.occlusion}, {"emotion", &info.emotion}};
  for (const auto& module : modules) {
    auto threshold = thresholds.find(module.first);
    // A module without an entry in thresholds adds no frames, but its absence does not lift the
    // occlusion filter.
    if (threshold == thresholds.end()) continue;
    const SampledModuleItem& item = *module.second;
    for (size_t i = 0; i < item.frame_ids.size() && i < item.scores.size(); ++i) {
      if (item.scores[i] >= threshold->second && !excluded.count(item.frame_ids[i])) taken.insert(item.frame_ids[i]);
    }
  }
  frame_ids.assign(taken.begin(), taken.end());
  return 0;
}

// Reports whether the video is done and, if not, fills result with the next windows. It is done
// when nothing is ongoing and either the budget or the pending list is used up; result is then
// left untouched.
int DynamicAEVideo::GetSingleSampledVideoResult(bool /*unused*/, bool& finished, SampledAreaResult& result) {
  finished = ongoing_areas_.empty();
  if (remaining_seconds_ > static_cast<float>(min_seconds_) && !pending_areas_.empty()) {
    // No frame ids are passed, so without hints the longest pending area is taken first.
    finished = false;
    (void)GetSampledAreas({}, result);
  } else if (!ongoing_areas_.empty()) {
    (void)GetSampledAreas({}, result);
    finished = false;
  }
  return 0;
}

}  // namespace dynamic_ae
}  // namespace vxa
