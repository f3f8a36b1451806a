/*
 * Per-frame analysis results of each video become scored sections, and the selected ones also get
 * feature vectors and a scene verdict. GetSectionInfo runs the single-video path for each entry,
 * then rescores the joined list, because the scene of a group can only be judged once the sections
 * of all its videos are known. Failures in scene processing fall back to "vlog", while a video
 * that cannot be looked up ends the call with an error code. Section frames count from the start
 * of their own video until HandleSectionOffset moves them by frame_offset.
 */
#include "application/dynamic_ae/backend/section/module_section.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "util/vxa_log.h"

namespace vxa {
namespace dynamic_ae {

namespace {

// Returned both for a video without a description and for a section whose video has no module
// results.
constexpr int kMissingVideoError = 716;
// Length of the flat scene feature that is stored when scene processing fails.
constexpr size_t kSceneClassCount = 21;

// The vectors of the frames start <= frame < end.
std::vector<std::vector<float>> FeaturesInRange(const SampledDedupFeat& feats, int32_t start, int32_t end) {
  std::vector<std::vector<float>> out;
  for (size_t i = 0; i < feats.frame_ids.size() && i < feats.dedup_feats.size(); ++i) {
    // The end frame is left out: a section 10 to 20 takes frames 10 to 19, so a section starting
    // at 20 shares no vector with it.
    if (feats.frame_ids[i] >= start && feats.frame_ids[i] < end) out.push_back(feats.dedup_feats[i]);
  }
  return out;
}

// The detections of the frames lo <= frame <= hi.
void AppendDetections(const FullDetItem& item, int32_t lo, int32_t hi, FullDetItem& out) {
  // Stops at the shorter of the two lists. Matches are added to what `out` already holds, which
  // lets GetGroupVideoScene gather several sections of one video in one item.
  for (size_t i = 0; i < item.frame_ids.size() && i < item.det_res.size(); ++i) {
    if (item.frame_ids[i] >= lo && item.frame_ids[i] <= hi) {
      out.frame_ids.push_back(item.frame_ids[i]);
      out.det_res.push_back(item.det_res[i]);
    }
  }
}

// Includes the `hi` frame, as AppendDetections does, so scenes and detections cover the same span.
void AppendScenes(const FullSceneItem& item, int32_t lo, int32_t hi, FullSceneItem& out) {
  for (size_t i = 0; i < item.frame_ids.size() && i < item.scores.size(); ++i) {
    if (item.frame_ids[i] >= lo && item.frame_ids[i] <= hi) {
      out.frame_ids.push_back(item.frame_ids[i]);
      out.scores.push_back(item.scores[i]);
    }
  }
}

}  // namespace

// Group key, offset and move frames are filled in only where they are still unset, whereas the
// group values, group order and zolt score are overwritten on each call.
void HandleVideoGroupInfo(const FullModuleInfo& module_info, const VideoInfo& video_info,
                          std::vector<SectionInfo>& sections) {
  const auto& zolt = module_info.zolt.pps_score;
  for (auto& s : sections) {
    if (s.group_key.empty()) s.group_key = video_info.group_key;
    if (s.frame_offset == 0) s.frame_offset = video_info.section_offset;
    // Both move frames must be zero to count as unset; a section with either one set keeps its
    // pair.
    if (s.move_start == 0 && s.move_end == 0) {
      s.move_start = video_info.pano_section.start_move_frame;
      s.move_end = video_info.pano_section.end_move_frame;
    }
    s.group_value_1 = video_info.group_value_1;
    s.group_value_2 = video_info.group_value_2;
    s.group_value_3 = video_info.group_value_3;
    s.group_order = video_info.group_order;
    s.zolt_score = 0.f;
    // Clamps the section to the frames that have a score. With scores 0.2, 0.4, 0.6 and a section
    // 1 to 10, c is 1 and e is 3, so the mean is (0.4 + 0.6) / 2 = 0.5. A section wholly outside
    // the list keeps the 0 set above.
    const int32_t c = std::max(s.start, 0);
    const int32_t e = std::min<int32_t>(s.end, static_cast<int32_t>(zolt.size()));
    if (!zolt.empty() && e > c) {
      double sum = 0.0;
      for (int32_t i = c; i < e; ++i) sum += static_cast<double>(zolt[static_cast<size_t>(i)]);
      s.zolt_score = static_cast<float>(sum / static_cast<double>(e - c));
    }
  }
}

ModuleSection::ModuleSection() = default;

int ModuleSection::GetModuleSection(FullModuleInfo& module_info, const VideoInfo& video_info,
                                    const std::string& video_name, const std::string& scene_tag,
                                    std::vector<SectionInfo>& all_sections, std::vector<SectionInfo>& selected,
                                    GroupMap& groups) const {
  return GetModuleSectionImpl<SectionInfo, GroupSectionInfo>(module_info, video_info, video_name, scene_tag, config_,
                                                             all_sections, selected, groups);
}

// Without scene scores for the video it returns 0 and leaves both outputs as the caller passed
// them.
int ModuleSection::HandleSectionSceneInfo(int start, int end, const FullModuleInfo& module_info, SceneResult& result,
                                          std::vector<float>& scene_feature) const {
  if (module_info.video_scene.scores.empty()) return 0;
  FullSceneItem scenes;
  FullDetItem child;
  FullDetItem animal;
  AppendScenes(module_info.video_scene, start, end, scenes);
  AppendDetections(module_info.baby, start, end, child);
  AppendDetections(module_info.animal, start, end, animal);
  const int code = scene_runner_.ProcessPredictions(result, scenes, child, animal);
  if (code != 0) {
    VXA_LOGE("DynamicAE: Failed to process predictions, err_code: %d", code);
    result.theme = "vlog";
    result.main_scene = "vlog";
    // A failed run still yields a usable verdict and an even vector of ones, so a caller may carry
    // on despite the returned code.
    scene_feature.assign(kSceneClassCount, 1.f);
    return code;
  }
  scene_feature.clear();
  if (!scenes.scores.empty()) {
    // The first frame sets the vector's length and the others are added position by position, then
    // the sum is divided by the frame count. Frames {0.2, 0.8} and {0.4, 0.6} give {0.3, 0.7}.
    // With no frame in the range the vector stays empty.
    scene_feature = scenes.scores.front();
    for (size_t f = 1; f < scenes.scores.size(); ++f) {
      for (size_t j = 0; j < scene_feature.size() && j < scenes.scores[f].size(); ++j) {
        scene_feature[j] += scenes.scores[f][j];
      }
    }
    for (auto& v : scene_feature) v /= static_cast<float>(scenes.scores.size());
  }
  return 0;
}

// Takes `selected` before `all_sections`, the reverse of GetModuleSection. Both have the same
// type, so swapped arguments would still compile.
int ModuleSection::GetSectionInfoSingleVideo(FullModuleInfo& module_info, const VideoInfo& video_info,
                                             const std::string& video_name, const std::string& scene_tag,
                                             std::vector<SectionInfo>& selected,
                                             std::vector<SectionInfo>& all_sections, GroupMap& groups) const {
  std::vector<SectionInfo> local;
  GetModuleSectionImpl<SectionInfo, GroupSectionInfo>(module_info, video_info, video_name, scene_tag, config_,
                                                      all_sections, local, groups);
  std::sort(local.begin(), local.end(),
            [](const SectionInfo& a, const SectionInfo& b) { return a.start < b.start; });
  HandleVideoGroupInfo(module_info, video_info, all_sections);
  // Has to run before the loop below, which copies sections into `selected` together with their
  // group stamps and zolt score.
  HandleVideoGroupInfo(module_info, video_info, local);
  for (auto& s : local) {
    // A section that misses the score threshold, or has no vector of either feature kind, is not
    // copied into `selected`; this does not touch `all_sections`.
    if (!ReachesThreshold(s.score, config_.min_section_score)) continue;
    s.video_stem = video_name;
    auto features = FeaturesInRange(module_info.dedup_feat, s.start, s.end);
    auto sscd = FeaturesInRange(module_info.sscd, s.start, s.end);
    SceneResult scene;
    std::vector<float> scene_feature;
    // The code is not needed here: on failure the section simply carries the "vlog" verdict and
    // the even feature.
    HandleSectionSceneInfo(s.start, s.end, module_info, scene, scene_feature);
    if (features.empty()) {
      VXA_LOGW("no feature in section %d to %d", s.start, s.end);
      continue;
    }
    if (sscd.empty()) {
      VXA_LOGW("no sscd feature in section %d to %d", s.start, s.end);
      continue;
    }
    s.feature_list = std::move(features);
    s.sscd_feature_list = std::move(sscd);
    s.video_scene_feature = std::move(scene_feature);
    s.scene_result = std::move(scene);
    selected.push_back(s);
  }
  return 0;
}

int ModuleSection::GetSectionInfo(FullModuleInfoMap& module_results, const VideoInfoMap& video_infos,
                                  const GroupSceneMap& group_scene_tags,
                                  std::vector<SectionInfo>& sections, VideoSectionMap& video_sections,
                                  GroupSectionMap& video_groups) const {
  sections.clear();
  video_sections.clear();
  video_groups.clear();
  for (auto& entry : module_results) {
    const auto video = video_infos.find(entry.first);
    if (video == video_infos.end()) {
      VXA_LOGE("video_name: %s not found in video_infos", entry.first.c_str());
      // The outputs then hold the videos handled before this one, so a caller should not take them
      // as complete.
      return kMissingVideoError;
    }
    const VideoInfo info = video->second;
    const auto tag = group_scene_tags.find(info.group_key);
    // A group without a tag is no error; its videos are cut with an empty tag.
    const std::string scene_tag = tag == group_scene_tags.end() ? std::string() : tag->second;
    std::vector<SectionInfo> selected;
    std::vector<SectionInfo> all;
    GroupMap groups;
    GetSectionInfoSingleVideo(entry.second, info, entry.first, scene_tag, selected, all, groups);
    sections.insert(sections.end(), selected.begin(), selected.end());
    video_sections[entry.first] = std::move(all);
    video_groups[entry.first] = std::move(groups);
  }
  // Runs after the loop because the verdict spans all videos. The sections still use their own
  // video's frame numbers, hence no offset. Only `sections` is rescored; the lists in
  // `video_sections` keep their earlier scores.
  HandleSectionScoreByVideoScene(module_results, config_, false, sections);
  return 0;
}

// With an offset of 100, a section 10 to 40 becomes 110 to 140, and a call with `add` false brings
// it back. Nothing records which timeline a section is on, so the caller must pair the calls.
void ModuleSection::HandleSectionOffset(std::vector<SectionInfo>& sections, bool add) {
  for (auto& s : sections) {
    const int32_t offset = add ? s.frame_offset : -s.frame_offset;
    s.start += offset;
    s.end += offset;
  }
}

// Moves the time fields only, and only forward; `start` and `end` belong to HandleSectionOffset. A
// second call would shift the times again.
void ModuleSection::HandleSectionOffsetTime(std::vector<SectionInfo>& sections) {
  for (auto& s : sections) {
    s.time_start_frame += s.frame_offset;
    s.time_end_frame += s.frame_offset;
    // A section without a frame rate has no time to move.
    if (s.fps == 0.f) continue;
    // The offset is in frames and the times in seconds: 60 frames at 30 fps add 2 seconds.
    const double seconds = static_cast<double>(static_cast<float>(s.frame_offset) / s.fps);
    s.start_time += seconds;
    s.end_time += seconds;
  }
}

std::string ModuleSection::GetGroupVideoScene(const std::vector<SectionInfo>& sections,
                                              const FullModuleInfoMap& module_results, bool use_offset) const {
  std::vector<std::string> order;
  std::unordered_map<std::string, FullSceneItem> scenes;
  std::unordered_map<std::string, FullDetItem> children;
  std::unordered_map<std::string, FullDetItem> animals;
  for (const auto& s : sections) {
    // Each video gets an entry in all three maps at its first section, even if it has no module
    // results, so the lists built later have equal length.
    if (!scenes.count(s.video_stem)) {
      order.push_back(s.video_stem);
      scenes[s.video_stem];
      children[s.video_stem];
      animals[s.video_stem];
    }
    const auto info = module_results.find(s.video_stem);
    if (info == module_results.end()) continue;
    // Frame ids in the module results count from the start of the video, so the group offset is
    // taken off first: 110 to 140 with offset 100 looks up frames 10 to 40.
    const int32_t lo = use_offset ? s.start - s.frame_offset : s.start;
    const int32_t hi = use_offset ? s.end - s.frame_offset : s.end;
    AppendScenes(info->second.video_scene, lo, hi, scenes[s.video_stem]);
    AppendDetections(info->second.baby, lo, hi, children[s.video_stem]);
    AppendDetections(info->second.animal, lo, hi, animals[s.video_stem]);
  }
  if (order.empty()) {
    VXA_LOGE("DynamicAE: GetGroupVideoScene failed, empty scenes");
    return "vlog";
  }
  std::vector<FullSceneItem> scene_list;
  std::vector<FullDetItem> child_list;
  std::vector<FullDetItem> animal_list;
  // Walks the videos in order of first appearance, so that one index means the same video in all
  // three lists and the order does not depend on hashing.
  for (const auto& name : order) {
    scene_list.push_back(std::move(scenes[name]));
    child_list.push_back(std::move(children[name]));
    animal_list.push_back(std::move(animals[name]));
  }
  SceneResult verdict;
  const int code = scene_runner_.ProcessPredictionsCrossVideo(verdict, scene_list, child_list, animal_list);
  if (code != 0) {
    VXA_LOGE("DynamicAE: GetGroupVideoScene failed, ProcessPredictionsCrossVideo failed, err_code: %d", code);
    return "vlog";
  }
  // "main_theme" only says that one scene dominates, so the scene itself is returned, for example
  // "child". Any other theme falls through to "vlog".
  if (verdict.theme == "vlog" || verdict.theme == "travel") return verdict.theme;
  if (verdict.theme == "main_theme") return verdict.main_scene;
  return "vlog";
}

int ModuleSection::HandleSectionScoreByVideoScene(const FullModuleInfoMap& module_results, const SectionConfig& config,
                                                  bool use_offset, std::vector<SectionInfo>& sections) const {
  const std::string scene = GetGroupVideoScene(sections, module_results, use_offset);
  const SectionConfig::SectionModeConfig* mode = nullptr;
  if (scene == "child") mode = &config.child_mode;
  if (scene == "animal") mode = &config.animal_mode;
  // Scenes other than "child" and "animal" have no settings of their own, and the scores stay as
  // they are.
  if (mode == nullptr) return 0;
  // HandleSectionScore works on one video's sections with that video's total scores, so the
  // positions are remembered to bring each score back to its place.
  std::unordered_map<std::string, std::vector<size_t>> positions;
  for (size_t i = 0; i < sections.size(); ++i) positions[sections[i].video_stem].push_back(i);
  // Results are held here until every video has been found; a missing video therefore returns with
  // `sections` unchanged.
  std::unordered_map<std::string, std::vector<SectionInfo>> rescored;
  for (const auto& video : positions) {
    const auto info = module_results.find(video.first);
    if (info == module_results.end()) {
      VXA_LOGE("DynamicAE: HandleSectionScoreByVideoScene cannot find video %s", video.first.c_str());
      return kMissingVideoError;
    }
    std::vector<SectionInfo> list;
    for (const size_t i : video.second) list.push_back(sections[i]);
    HandleSectionScore(list, info->second.total.pps_score, config, mode);
    rescored[video.first] = std::move(list);
  }
  for (const auto& video : positions) {
    const auto& list = rescored[video.first];
    // Only the score is copied back. This relies on HandleSectionScore keeping the number and
    // order of the sections in the list.
    for (size_t k = 0; k < video.second.size(); ++k) sections[video.second[k]].score = list[k].score;
  }
  return 0;
}

// Appends to `result` without clearing it, video by video in the iteration order of
// `module_infos`. Sections of a video that is not in that map do not reach the result.
int ModuleSection::RemoveWasteSection(const std::vector<SectionInfo>& sections, const FullModuleInfoMap& module_infos,
                                      VideoSectionMap& video_sections,
                                      GroupSectionMap& video_groups,
                                      std::vector<SectionInfo>& result) const {
  VideoSectionMap by_video;
  for (const auto& s : sections) by_video[s.video_stem].push_back(s);
  for (const auto& entry : module_infos) {
    std::vector<SectionInfo> kept;
    // The index operator adds an empty entry for a video that is not yet in these maps, so the
    // caller's `video_sections` and `video_groups` may grow.
    HandleBadSectionSecondPass(by_video[entry.first], video_sections[entry.first], video_groups[entry.first], config_,
                               entry.second, kept);
    result.insert(result.end(), kept.begin(), kept.end());
  }
  return 0;
}

int ModuleSection::FilterWasteVideo(const std::vector<SectionInfo>& sections, const VideoSectionMap& video_sections,
                                    float ratio, std::vector<SectionInfo>& kept,
                                    std::vector<SectionInfo>& removed) const {
  return FilterWasteVideoImpl(sections, video_sections, ratio, kept, removed);
}

}  // namespace dynamic_ae
}  // namespace vxa
