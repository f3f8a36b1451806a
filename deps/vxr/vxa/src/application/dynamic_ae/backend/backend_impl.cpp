/*
 * Turns per-video analysis results into the final list of sections of an edit. `Edit` and
 * `EditAndStratey` store the analysis in `full_module_infos_`, then `HandleModuleSectionAndDedup`
 * cuts sections, drops waste and calls `DedupSections`; the result is then put in order or handed
 * to a strategy. The stages pass data through members as well as arguments, so
 * `filter_section_infos_`, `waste_section_infos_` and `section_result_map_` must be filled before
 * the de-duplication runs. Cancelling is cooperative: the stages poll the progress manager at
 * fixed points and unwind with `kEditCancelled`. The public entries run their bodies in `Guarded`,
 * which turns standard exceptions into codes.
 */
#include "application/dynamic_ae/backend/backend_impl.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

#include "application/dynamic_ae/modules/register.h"
#include "application/dynamic_ae/modules/shake.h"

#include <nlohmann/json.hpp>

#include "application/dynamic_ae/backend/backend_strategy.h"
#include "application/dynamic_ae/backend/dedup/dedup.h"
#include "application/dynamic_ae/backend/progress_manager.h"
#include "application/dynamic_ae/backend/section/module_section.h"
#include "application/dynamic_ae/utils/backend_util.h"
#include "util/vxa_log.h"

namespace vxa {
namespace dynamic_ae {

namespace {

// Codes of the failures that would otherwise leave the interface as
// exceptions: a video without a description, a back end not owned by a
// shared pointer, anything else unexpected.
constexpr int32_t kBackendVideoMissing = 716;
constexpr int32_t kBackendNotShared = 708;
constexpr int32_t kBackendUnexpected = 700;
// Some values are shared: 708 also means a back end not owned by a shared pointer, and 700 covers
// both an unexpected failure and an empty video map. The log line tells them apart.
constexpr int32_t kBackendInvalidIndex = 708;
constexpr int32_t kBackendIndexOutOfRange = 733;
constexpr int32_t kDedupNoVideos = 700;
constexpr int32_t kDedupNothingLeft = 707;
constexpr int32_t kUnknownStrategy = 392;

// Runs `body`, turning an exception into the code of its failure.
template <typename Body>
int32_t Guarded(const char* where, Body&& body) {
  // The specific handlers must stay ahead of `std::exception`, their base class, or they would not
  // be reached. Any `std::out_of_range` raised in the body is reported as a missing video,
  // whatever container threw it. A throw not derived from `std::exception` passes through.
  try {
    return body();
  } catch (const std::bad_weak_ptr&) {
    VXA_LOGE("%s failed, the back end is not owned by a shared pointer", where);
    return kBackendNotShared;
  } catch (const std::out_of_range& e) {
    VXA_LOGE("%s failed, missing record: %s", where, e.what());
    return kBackendVideoMissing;
  } catch (const std::exception& e) {
    VXA_LOGE("%s failed: %s", where, e.what());
    return kBackendUnexpected;
  }
}

// Writes one video's groups of sections to the log when nothing was cut.
void DumpGroupSections(const GroupSectionMap& groups) {
  for (const auto& video : groups) {
    VXA_LOGD("Group section infos, key: %s", video.first.c_str());
    for (const auto& group : video.second) {
      VXA_LOGI("Group section infos, group key: %s", group.first.c_str());
      // Group keys are logged at any level, but the JSON text for each section is built only above
      // level 3.
      if (g_log_level <= 3) continue;
      for (const SectionInfo& s : group.second.sections) {
        VXA_LOGD("Section info, [%d, %d], type: %s, sec type: %s", s.start, s.end, group.second.group_type.c_str(),
                 s.type.c_str());
        nlohmann::json j;
        j["start"] = s.start;
        j["end"] = s.end;
        j["type"] = s.type;
        j["group_type"] = group.second.group_type;
        j["modules"] = s.module;
        // Names that are not valid UTF-8 are replaced rather than thrown on:
        // this is only a log line.
        VXA_LOGD("Section info: %s", j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
      }
    }
  }
}

}  // namespace

bool IsPano(SRC_TYPE type) { return type == kSrcPano; }

// Kind 3 is ordinary and every other kind is special. Both outputs are appended to, not cleared,
// and keep the order of `list`.
int32_t SplitSpecialSectionFromList(const std::vector<SectionInfo>& list, std::vector<SectionInfo>& special,
                                    std::vector<SectionInfo>& ordinary) {
  for (const SectionInfo& s : list) {
    if (s.input_kind == 3) {
      ordinary.push_back(s);
    } else {
      special.push_back(s);
    }
  }
  return 0;
}

// Picks at most one section for each video whose kind is not 3: the one whose middle lies nearest
// the middle of the video. The results are indexes into `special`, in the iteration order of
// `videos`, so `special` must not be reordered before they are used.
std::vector<int32_t> ExtractCentralCutIndex(const std::vector<SectionInfo>& special, const VideoInfoMap& videos) {
  std::vector<int32_t> picked;
  if (special.empty()) return picked;
  for (const auto& entry : videos) {
    const VideoInfo& video = entry.second;
    if (video.input_kind == 3) continue;
    const int32_t frames = video.frame_count;
    const int32_t half = frames / 2;
    // A section has to be closer than the full frame count to be picked, so a video of zero frames
    // yields none. The strict comparison below keeps the earlier section on a tie. For 300 frames
    // the centre is 150: [0, 100] is 100 away, [120, 200] is 10 away and wins.
    int64_t best = frames;
    int32_t best_index = -1;
    for (size_t i = 0; i < special.size(); ++i) {
      const SectionInfo& s = special[i];
      if (s.video_stem != entry.first) continue;
      // The sum is taken in 64 bits so that two large frame numbers can't overflow before the
      // halving.
      const int32_t middle = static_cast<int32_t>((static_cast<int64_t>(s.start) + s.end) / 2);
      const int64_t distance = std::llabs(static_cast<int64_t>(middle) - half);
      if (distance < best) {
        best = distance;
        best_index = static_cast<int32_t>(i);
      }
    }
    if (best_index >= 0) picked.push_back(best_index);
  }
  return picked;
}


// Without a progress manager the edit runs to its end: `Cancelled` and `CancelPending` then answer
// false and no progress is reported.
BackendImpl::BackendImpl(const BackendConfig& config) : BackendImpl(config, nullptr) {}

BackendImpl::BackendImpl(const BackendConfig& config, std::shared_ptr<ProgressManager> progress_manager)
    : progress_manager_(std::move(progress_manager)) {
  // Only these three lengths come from the caller; the other de-duplication settings and all
  // section settings start from their compiled-in defaults.
  dedup_config_.target_duration = config.target_duration;
  dedup_config_.min_duration = config.min_duration;
  dedup_config_.max_duration = config.max_duration;
  // The analysis modules whose per-frame series the back end completes.
  RegisterBackend(modules_);
}

std::shared_ptr<BackendImpl> BackendImpl::Create(const BackendConfig& config,
                                                 std::shared_ptr<ProgressManager> progress_manager) {
  // Shared ownership matters beyond lifetime: the flashback strategy calls `shared_from_this`,
  // which fails with `kBackendNotShared` on an object that no shared pointer owns.
  return std::make_shared<BackendImpl>(config, std::move(progress_manager));
}

// Expands each video on its own, so one bad record doesn't stop the rest. If the second of three
// videos throws, the other two are stored and the result is 700; later successes don't reset the
// code.
int32_t BackendImpl::GetFullInfo(FullModuleInfoMap& full_infos, const SampledModuleInfoMap& sampled) {
  int32_t code = 0;
  for (const auto& entry : sampled) {
    FullModuleInfo full;
    const bool pano = IsPano(static_cast<SRC_TYPE>(entry.second.video_info.src_type));
    // A record whose lists do not line up makes a module read past one of
    // them: that video is left out rather than the throw crossing the
    // library; the others are still expanded.
    try {
      for (const auto& module : modules_) {
        if (!module) continue;
        // The module objects are reused for every video, so the panorama flag has to be set again
        // before each expansion or it would carry over from the previous one.
        module->SetIsPano(pano);
        module->GetFullModuleInfo(entry.second, full);
      }
    } catch (const std::exception& e) {
      VXA_LOGE("GetFullInfo failed, video_name: %s, sampled lists do not line up: %s", entry.first.c_str(), e.what());
      code = 700;
      continue;
    }
    // Stored only after every module has succeeded, so a half-filled record never reaches
    // `full_infos`. An entry already there for a failed video is left as it was.
    full_infos[entry.first] = std::move(full);
  }
  return code;
}

// Reports `progress` and asks for a cancel in a single call, so each use also moves the progress
// on. Use `CancelPending` to look without reporting.
bool BackendImpl::Cancelled(int32_t progress) {
  return progress_manager_ && progress_manager_->CheckCancelAndSetProgress(progress);
}

bool BackendImpl::CancelPending() const { return progress_manager_ && progress_manager_->CancelState() != 0; }

// Drops what the stages produced but keeps `full_module_infos_` and the settings, which aren't
// stage results.
void BackendImpl::ClearStageResults() {
  filter_section_infos_.clear();
  waste_section_infos_.clear();
  section_results_.clear();
  video_scene_.clear();
  section_result_map_.clear();
  waste_excluded_sections_.clear();
}

// Returns 0 with or without a progress manager, so the code doesn't tell whether a cancel was
// posted.
int32_t BackendImpl::Cancel() {
  if (!progress_manager_) {
    VXA_LOGW("BackendImpl::Cancel falied progress_manager is not supported");
    return 0;
  }
  progress_manager_->CancelAndWait();
  return 0;
}

int32_t BackendImpl::Edit(const FullModuleInfoMap& full_infos, const VideoInfoMap& videos,
                          std::vector<SectionInfo>& sections, std::string& scene, float& duration) {
  // Declared first and so destroyed last: the job is still open while the settings are restored
  // and the outputs cleared below.
  ProgressJobGuard job(progress_manager_.get());
  // `EditImpl` restores its own temporary changes only when it isn't left by an exception; these
  // copies cover that case.
  const SectionConfig saved_section = section_config_;
  const DedupConfig saved_dedup = dedup_config_;
  const int32_t code = Guarded("Edit", [&] { return EditImpl(full_infos, videos, sections, scene, duration); });
  if (code != 0) {
    // An exception may have left the second run's settings in place.
    const bool zolt = section_config_.use_zolt_score;
    // The whole config is rolled back except `use_zolt_score`. `EditImpl` doesn't undo that flag
    // on success either, so it ends up the same after a failed edit as after a successful one.
    section_config_ = saved_section;
    section_config_.use_zolt_score = zolt;
    dedup_config_ = saved_dedup;
    if (progress_manager_) progress_manager_->CallbackSwitch().exchange(true);
  }
  if (code == kEditCancelled) {
    // A cancelled edit hands back nothing partial: the caller's outputs and the stage members are
    // emptied together.
    sections.clear();
    scene.clear();
    duration = 0.f;
    ClearStageResults();
  }
  return code;
}

int32_t BackendImpl::EditImpl(const FullModuleInfoMap& full_infos, const VideoInfoMap& videos,
                              std::vector<SectionInfo>& sections, std::string& scene, float& duration) {
  // Comparing addresses avoids copying the map onto itself when the caller passes the stored one.
  if (&full_infos != &full_module_infos_) full_module_infos_ = full_infos;
  if (Cancelled(5)) return kEditCancelled;

  bool all_pano = true;
  // A single video that isn't panoramic is enough to leave the flag as it was; nothing here
  // switches it off.
  for (const auto& v : videos) all_pano = all_pano && IsPano(static_cast<SRC_TYPE>(v.second.src_type));
  if (all_pano) section_config_.use_zolt_score = true;

  ModuleSection scene_stage;
  std::unordered_map<std::string, std::vector<SectionInfo>> groups;
  // Treats each video as one section over all its frames and gathers these by group key, so that
  // videos sharing a key are given one common scene before any cutting.
  for (const auto& v : videos) {
    SectionInfo whole;
    whole.start = 0;
    whole.end = v.second.frame_count;
    whole.video_stem = v.first;
    whole.frame_offset = 0;
    groups[v.second.group_key].push_back(std::move(whole));
  }
  GroupSceneMap group_scenes;
  for (const auto& g : groups) {
    group_scenes[g.first] = scene_stage.GetGroupVideoScene(g.second, full_module_infos_, false);
  }

  int32_t code = HandleModuleSectionAndDedup(videos, group_scenes, sections, scene, duration);
  if (code != 0) return code;

  // When the first run gives less than the minimum output, 15 seconds by default, everything is
  // cut again with the waste pass off and both duration limits set to that minimum. The second run
  // replaces the first result, since `sections` is cleared at its start.
  if (GetTotalDuration(sections) < dedup_config_.min_output_duration) {
    const SectionConfig saved_section = section_config_;
    const DedupConfig saved_dedup = dedup_config_;
    section_config_.use_unsample_pass = false;
    dedup_config_.single_dedup_pass = false;
    // The second run goes through the same progress points again, from 10 to 90, so the callback
    // switch is off while it lasts.
    if (progress_manager_) progress_manager_->CallbackSwitch().exchange(false);
    dedup_config_.min_duration = dedup_config_.min_output_duration;
    dedup_config_.max_duration = dedup_config_.min_output_duration;
    code = HandleModuleSectionAndDedup(videos, group_scenes, sections, scene, duration);
    // Restored before the code is looked at, so that the cancel return below can't leave the
    // second run's settings behind.
    section_config_ = saved_section;
    dedup_config_ = saved_dedup;
    if (progress_manager_) progress_manager_->CallbackSwitch().exchange(true);
    if (code == kEditCancelled) return code;
  }

  // The offsets are applied only for the sort and taken off straight after. `order` holds indexes,
  // not sections, so it stays valid across the shift back. No return may be put between the two
  // calls.
  ModuleSection::HandleSectionOffset(sections, true);
  std::vector<int32_t> all(sections.size());
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int32_t>(i);
  const std::vector<int32_t> order = SortSectionInfoList(sections, all);
  ModuleSection::HandleSectionOffset(sections, false);
  std::vector<SectionInfo> ordered;
  ordered.reserve(order.size());
  for (int32_t index : order) {
    if (index < 0 || index >= static_cast<int32_t>(sections.size())) {
      // Left out rather than read outside the list.
      VXA_LOGE("DynamicAE: index out of range, index: %d, size: %d", index, static_cast<int32_t>(sections.size()));
      continue;
    }
    ordered.push_back(sections[index]);
  }
  sections = std::move(ordered);
  return code;
}

// Like `Edit`, but with no retry for a short result and no length handed back; the strategy
// decides the final list.
int32_t BackendImpl::EditAndStratey(const FullModuleInfoMap& full_infos, const VideoInfoMap& videos,
                                    std::vector<SectionInfo>& sections, std::string& scene, StrategyType& strategy) {
  ProgressJobGuard job(progress_manager_.get());
  const float saved_target = dedup_config_.target_duration;
  const int32_t code =
      Guarded("EditAndStratey", [&] { return EditAndStrateyImpl(full_infos, videos, sections, scene, strategy); });
  // Also reached after a caught exception, which would have skipped the same restore inside
  // `EditAndStrateyImpl`.
  dedup_config_.target_duration = saved_target;
  if (code == kEditCancelled) {
    sections.clear();
    scene.clear();
    ClearStageResults();
  }
  return code;
}

int32_t BackendImpl::EditAndStrateyImpl(const FullModuleInfoMap& full_infos, const VideoInfoMap& videos,
                                        std::vector<SectionInfo>& sections, std::string& scene,
                                        StrategyType& strategy) {
  if (&full_infos != &full_module_infos_) full_module_infos_ = full_infos;
  std::vector<SectionInfo> kept;
  float length = 0.f;
  // No group scenes are passed, unlike in `EditImpl`, and the computed length is dropped. The call
  // also fills `section_results_`, which the strategy reads below, so it has to come first.
  int32_t code = HandleModuleSectionAndDedup(videos, GroupSceneMap(), kept, scene, length);
  if (code != 0) {
    VXA_LOGE("DynamicAE: HandleModuleSectionAndDedup failed, error_code: %d", code);
    return code;
  }

  MediaMap media_map;
  for (const auto& v : videos) media_map.emplace_back(v.first, VideoInfoV3{std::string(), 1, false});
  MusicInfo music;
  music.music_start = -1.f;
  music.music_end = -1.f;

  const float saved_target = dedup_config_.target_duration;
  std::vector<SectionInfo> alternative;
  code = RunStrategy(kept, section_results_, videos, media_map, saved_target, strategy, music, sections, alternative);
  dedup_config_.target_duration = saved_target;
  if (code != 0) {
    VXA_LOGE("RunStrategy failed, error_code: %d", code);
    return code;
  }
  // A non-empty alternative replaces the main result. Only the flashback strategy is given this
  // list, so for the story strategy `sections` stays as written.
  if (!alternative.empty()) sections = std::move(alternative);
  return 0;
}

// Has its own guard because it can be called directly. Within `EditAndStratey` an exception from a
// strategy is therefore caught here first and comes back as a plain code.
int32_t BackendImpl::RunStrategy(const std::vector<SectionInfo>& sections, const std::vector<SectionResult>& results,
                                 const VideoInfoMap& videos, const MediaMap& media_map, float duration,
                                 StrategyType& strategy, MusicInfo& music, std::vector<SectionInfo>& out,
                                 std::vector<SectionInfo>& alt_out) {
  return Guarded("RunStrategy", [&] {
    return RunStrategyImpl(sections, results, videos, media_map, duration, strategy, music, out, alt_out);
  });
}

int32_t BackendImpl::RunStrategyImpl(const std::vector<SectionInfo>& sections,
                                     const std::vector<SectionResult>& results, const VideoInfoMap& videos,
                                     const MediaMap& media_map, float duration, StrategyType& strategy,
                                     MusicInfo& music, std::vector<SectionInfo>& out,
                                     std::vector<SectionInfo>& alt_out) {
  // The selection is written to the caller's variable, so on return `strategy` holds the one that
  // ran. Preset it to skip the selection.
  if (strategy == kNoStrategy) {
    const int32_t code = SelectStrategy(sections, strategy);
    if (code != 0) return code;
  }
  if (strategy == kFlashbackStory) {
    std::shared_ptr<BackendImpl> self = shared_from_this();
    return GetFlashbackStoryResult(sections, results, videos, media_map, duration, self, music, out, alt_out);
  }
  if (strategy == kStory) return GetStoryResult(sections, results, videos, media_map, duration, music, out);
  VXA_LOGE("unknown strategy type");
  return kUnknownStrategy;
}

// Runs cutting, waste removal and de-duplication once with the current settings, leaving the
// intermediate lists in members. Sections from videos not of kind 3 bypass the last two steps: one
// central section per video is kept and added at the end.
int32_t BackendImpl::HandleModuleSectionAndDedup(const VideoInfoMap& videos, const GroupSceneMap& group_scenes,
                                                 std::vector<SectionInfo>& sections, std::string& scene,
                                                 float& duration) {
  sections.clear();
  auto stage = std::make_shared<ModuleSection>();
  stage->SetSectionConfig(section_config_);

  std::vector<SectionInfo> all;
  VideoSectionMap video_sections;
  GroupSectionMap group_sections;
  // The cutting stage gets a copy, so nothing it changes there reaches `full_module_infos_`, which
  // the scene and waste steps read later.
  FullModuleInfoMap working = full_module_infos_;
  int32_t code = stage->GetSectionInfo(working, videos, group_scenes, all, video_sections, group_sections);
  if (code != 0) {
    VXA_LOGE("DynamicAE: GetSectionInfo failed, error_code: %d", code);
    return code;
  }
  if (Cancelled(10)) return kEditCancelled;

  // Too little material: cut once more with the stillness threshold at 0. The second cut is used
  // even if it is still too short.
  if (GetTotalDuration(all) < dedup_config_.min_duration) {
    const float saved_still = section_config_.still_threshold;
    section_config_.still_threshold = 0.f;
    stage->SetSectionConfig(section_config_);
    // The member goes back at once; only the stage works with the lowered threshold, and later
    // stages see the configured one.
    section_config_.still_threshold = saved_still;
    // Refreshed so that the second cut starts from the untouched analysis and not from what the
    // first one left.
    working = full_module_infos_;
    code = stage->GetSectionInfo(working, videos, group_scenes, all, video_sections, group_sections);
    if (code != 0) {
      VXA_LOGE("DynamicAE: GetSectionInfo failed, error_code: %d", code);
      return code;
    }
  }

  // Finding nothing to cut is not an error: the code is 0, `sections` is empty, and `scene` and
  // `duration` keep the values they came in with.
  if (all.empty()) {
    VXA_LOGE("DynamicAE: section_infos is empty");
    DumpGroupSections(group_sections);
    return 0;
  }

  // A section is of the kind of the video it was cut from.
  for (SectionInfo& s : all) {
    // A section whose video isn't in the map keeps the kind the cutting stage gave it.
    auto video = videos.find(s.video_stem);
    if (video != videos.end()) s.input_kind = video->second.input_kind;
  }
  std::vector<SectionInfo> special;
  std::vector<SectionInfo> ordinary;
  SplitSpecialSectionFromList(all, special, ordinary);
  // From here on `all` holds only ordinary sections; the waste and duplicate tests don't see the
  // special ones.
  all = std::move(ordinary);

  // Central sections are dropped from the back until they fit the maximum. With a limit of 150
  // seconds and lengths of 80, 50 and 40, the total of 170 is too long, so the last one goes and
  // 130 seconds remain.
  std::vector<SectionInfo> central;
  for (int32_t index : ExtractCentralCutIndex(special, videos)) {
    if (index < 0 || index >= static_cast<int32_t>(special.size())) {
      VXA_LOGE("DynamicAE: Invalid index, index: %d, special_section_info_list.size(): %d", index,
               static_cast<int32_t>(special.size()));
      return kBackendInvalidIndex;
    }
    central.push_back(special[index]);
  }
  while (!central.empty() && GetTotalDuration(central) > dedup_config_.max_duration) central.pop_back();
  const float special_duration = central.empty() ? 0.f : GetTotalDuration(central);

  // Judged before waste removal, so that a scene is still available if nothing survives the later
  // steps.
  const std::string base_scene = stage->GetGroupVideoScene(all, full_module_infos_, false);
  if (Cancelled(20)) return kEditCancelled;

  std::vector<SectionInfo> kept;
  std::vector<SectionInfo> removed;
  if (section_config_.use_unsample_pass) {
    std::vector<SectionInfo> waste_free;
    // Two steps: first waste sections are taken out, then whole videos are judged against
    // `waste_video_ratio`, which splits the rest into `kept` and `removed`.
    code = stage->RemoveWasteSection(all, full_module_infos_, video_sections, group_sections, waste_free);
    if (code != 0) {
      VXA_LOGE("DynamicAE: RemoveWasteSection failed, error_code: %d", code);
      return code;
    }
    code = stage->FilterWasteVideo(waste_free, video_sections, dedup_config_.waste_video_ratio, kept, removed);
    if (code != 0) {
      VXA_LOGE("DynamicAE: FilterWasteVideo failed, error_code: %d", code);
      return code;
    }
  } else {
    kept = all;
  }
  if (Cancelled(40)) return kEditCancelled;
  if (kept.empty()) VXA_LOGW("DynamicAE: FilterWasteVideo, no available section");

  // `DedupSections` reads these members instead of taking the lists as arguments, so they must be
  // set before it is called.
  filter_section_infos_ = std::move(kept);
  waste_section_infos_ = std::move(removed);
  SectionResultMap result_map;
  std::vector<SectionResult> results;
  for (auto& entry : video_sections) {
    SectionResult result;
    result.video_name = entry.first;
    // Moves the lists out of `video_sections` and `group_sections`; neither may be used after this
    // loop.
    result.sections = std::move(entry.second);
    auto groups = group_sections.find(entry.first);
    if (groups != group_sections.end()) result.group_sections = std::move(groups->second);
    result_map[entry.first] = std::move(result);
  }
  // The vector is a separate copy in the map's order. `DedupSections` later edits sections in the
  // map only, and those edits don't show in `section_results_`.
  for (const auto& entry : result_map) results.push_back(entry.second);
  section_result_map_ = std::move(result_map);
  section_results_ = std::move(results);
  video_scene_ = base_scene;

  if (filter_section_infos_.empty()) {
    duration = special_duration;
  } else {
    std::vector<SectionInfo> deduped;
    code = DedupSections(videos, special_duration, deduped, duration);
    // A cancel ends the edit; any other failure leaves an empty selection.
    if (code == kEditCancelled) return code;
    if (code == 0) sections = std::move(deduped);
  }

  const std::string kept_scene = stage->GetGroupVideoScene(sections, full_module_infos_, false);
  // The scene of the sections that were kept wins; the earlier one is used only when that comes
  // back empty.
  scene = kept_scene.empty() ? base_scene : kept_scene;
  // Added after the scene was judged, so special sections have no say in it. Their length is
  // already counted through `special_duration`.
  if (!special.empty()) sections.insert(sections.end(), central.begin(), central.end());
  return 0;
}

// Chooses which of the filtered sections stay, works out the length and marks each section as
// "normal" or "duplicated". Indexes from here on are positions in `filter_section_infos_` after
// the sort, so the list must not be reordered or resized until the end.
int32_t BackendImpl::DedupSections(const VideoInfoMap& videos, float special_duration,
                                   std::vector<SectionInfo>& sections, float& duration) {
  if (videos.empty()) {
    VXA_LOGE("DedupSections: empty video_info_map");
    return kDedupNoVideos;
  }
  if (filter_section_infos_.empty()) {
    VXA_LOGE("DedupSections: empty filter_section_infos_");
    return kDedupNothingLeft;
  }
  std::sort(filter_section_infos_.begin(), filter_section_infos_.end(),
            [](const SectionInfo& a, const SectionInfo& b) { return a.video_stem < b.video_stem; });

  DurationMap video_durations;
  // Every analysed video must be in `videos`, including those that gave no section; the reverse
  // isn't required.
  for (const auto& entry : full_module_infos_) {
    auto video = videos.find(entry.first);
    if (video == videos.end()) {
      // Checked before anything is changed, so that the failure leaves no
      // half-done state.
      VXA_LOGE("DedupSections: video_name: %s not found in video_infos", entry.first.c_str());
      return kBackendVideoMissing;
    }
    // Length in seconds: 900 frames at 30 frames per second give 30. The frame rate must not be
    // zero.
    video_durations[entry.first] = static_cast<float>(video->second.frame_count) / video->second.fps;
  }

  auto dedup = std::make_shared<Dedup>(dedup_config_, section_config_, progress_manager_);
  const int32_t n = static_cast<int32_t>(filter_section_infos_.size());
  std::vector<std::vector<std::vector<float>>> hsv_features;
  std::vector<std::vector<std::vector<float>>> sscd_features;
  hsv_features.reserve(n);
  sscd_features.reserve(n);
  // Collected in list order, so row i of both feature lists, and index i in the calls below,
  // belongs to section i.
  for (const SectionInfo& s : filter_section_infos_) {
    hsv_features.push_back(s.feature_list);
    sscd_features.push_back(s.sscd_feature_list);
  }
  std::printf("-----------filter_section_infos------------\n");
  for (int32_t i = 0; i < n; ++i) {
    const SectionInfo& s = filter_section_infos_[i];
    std::printf("%d, %s, [%d, %d], %.3f\n", i, s.video_stem.c_str(), s.start, s.end, s.score);
  }
  SimiMatrix hsv_matrix;
  SimiMatrix sscd_matrix;
  dedup->GetSimiliarityMatrix(hsv_matrix, hsv_features, filter_section_infos_);
  dedup->GetSimiliarityMatrix(sscd_matrix, sscd_features, filter_section_infos_);

  // Every path below shifts the sections back before it returns.
  ModuleSection::HandleSectionOffset(filter_section_infos_, true);
  // Shifts back on destruction, which covers the early returns and exceptions between here and the
  // manual shift. That shift clears `armed` first, or the offsets would be taken off twice.
  struct ShiftBack {
    std::vector<SectionInfo>& list;
    bool armed = true;
    ~ShiftBack() {
      if (armed) ModuleSection::HandleSectionOffset(list, false);
    }
  } shift_back{filter_section_infos_};

  IndexList keep;
  SimiMatrixMap matrices;
  int32_t code = dedup->SimiFilter(keep, matrices, filter_section_infos_, hsv_matrix, sscd_matrix, full_module_infos_,
                                   video_durations, video_scene_, special_duration);
  if (code != 0) {
    VXA_LOGE("DynamicAE: SimiFilter failed, error_code: %d", code);
    return code;
  }
  // The de-duplication saw the cancel at one of its own progress points.
  if (progress_manager_ && progress_manager_->CancelState() == 2) return kEditCancelled;

  // Has to pass before any of the indexes is used to read the section list.
  const auto check_indices = [&](const IndexList& indices) {
    for (int32_t index : indices) {
      if (index < 0 || index >= n) {
        VXA_LOGE("DynamicAE: index out of range, index: %d, section_infos.size(): %d", index, n);
        return false;
      }
    }
    return true;
  };
  // A cancel seen inside the de-duplication, or posted since, skips the
  // length pass and is answered at the next progress point.
  if (!CancelPending()) {
    // In this mode `keep` still comes from the first filter. The second pass runs only to work out
    // `duration`, using the wider limits of `spare_range`, 120 to 180 seconds by default, so
    // `duration` may differ from the total of the sections returned.
    if (dedup_config_.single_dedup_pass) {
      if (progress_manager_) progress_manager_->CallbackSwitch().exchange(false);
      // A copy, so the limits in `dedup_config_` stay as they are for the neighbour check further
      // down.
      DedupConfig spare = dedup_config_;
      spare.min_duration = dedup_config_.spare_range.first;
      spare.max_duration = dedup_config_.spare_range.second;
      Dedup length_pass(spare, section_config_, progress_manager_);
      IndexList length_keep;
      SimiMatrixMap length_matrices;
      length_pass.SimiFilter(length_keep, length_matrices, filter_section_infos_, hsv_matrix, sscd_matrix,
                             full_module_infos_, video_durations, video_scene_, special_duration);
      if (progress_manager_) progress_manager_->CallbackSwitch().exchange(true);
      if (!check_indices(length_keep)) return kBackendIndexOutOfRange;
      std::vector<SectionInfo> gathered;
      for (int32_t index : length_keep) gathered.push_back(filter_section_infos_[index]);
      duration = GetTotalDuration(gathered) + special_duration;
    } else {
      if (!check_indices(keep)) return kBackendIndexOutOfRange;
      std::vector<SectionInfo> gathered;
      for (int32_t index : keep) gathered.push_back(filter_section_infos_[index]);
      // Here the length is that of the kept sections themselves, plus the special ones.
      duration = GetTotalDuration(gathered) + special_duration;
    }
  }
  // Checked here for all paths: the single-pass branch looked only at its own list, and a pending
  // cancel skips both branches.
  if (!check_indices(keep)) return kBackendIndexOutOfRange;
  shift_back.armed = false;
  ModuleSection::HandleSectionOffset(filter_section_infos_, false);

  VXA_LOGI("-------keep sections after simi filter-------");
  for (int32_t index : keep) {
    const SectionInfo& s = filter_section_infos_[index];
    VXA_LOGI("%s, %d, %d, score: %f", s.video_stem.c_str(), s.start, s.end, s.score);
  }
  if (Cancelled(90)) return kEditCancelled;

  // `std::binary_search` below needs sorted input.
  std::sort(keep.begin(), keep.end());
  const int32_t total = n + static_cast<int32_t>(waste_section_infos_.size());
  // Walks both lists with one running index, the waste following the filtered sections. `keep`
  // holds only indexes below n, so all waste is marked "duplicated". With n = 5, two waste
  // sections and `keep` = {1, 3}, indexes 1 and 3 are "normal" and 0, 2, 4, 5 and 6 are
  // "duplicated".
  for (int32_t i = 0; i < total; ++i) {
    SectionInfo& s = i < n ? filter_section_infos_[i] : waste_section_infos_[i - n];
    s.dedup_status = std::binary_search(keep.begin(), keep.end(), i) ? "normal" : "duplicated";
  }

  // As in `EditImpl`, the sections are shifted only for the sort, and the resulting indexes stay
  // valid afterwards.
  ModuleSection::HandleSectionOffset(filter_section_infos_, true);
  const IndexList order = Dedup::SortSectionInfos(filter_section_infos_, keep);
  ModuleSection::HandleSectionOffset(filter_section_infos_, false);

  // With these weights at zero, dimension, position and scene don't count in the similarity to a
  // neighbour. This works on a copy, so later edits keep the configured weights.
  DedupConfig neighbour_config = dedup_config_;
  neighbour_config.dim_simi_weight = 0.f;
  neighbour_config.pos_simi_weight = 0.f;
  neighbour_config.scene_simi_weight = 0.f;
  Dedup neighbour(neighbour_config, section_config_, progress_manager_);
  for (size_t k = 0; k < order.size(); ++k) {
    const int32_t i = order[k];
    if (i < 0 || i >= n) continue;
    SectionInfo& s = filter_section_infos_[i];
    // Neighbours are those in the sorted order, not in the list. For `order` = {3, 1, 4}, section
    // 1 is compared with 3 and then with 4, while 3 has no previous and 4 no next, which gives 0
    // there.
    s.simi_prev = k == 0 ? 0.f : neighbour.CheckMultiSimilarity(order[k - 1], i, 0, matrices, "hsv");
    s.simi_next = k + 1 == order.size() ? 0.f : neighbour.CheckMultiSimilarity(order[k + 1], i, 0, matrices, "hsv");
  }

  std::vector<SectionInfo> selected;
  std::vector<SectionInfo> excluded;
  // Collects the output video by video, so the selection is grouped by video in the map's order. A
  // section whose video has no entry in the map ends up in neither list.
  for (auto& entry : section_result_map_) {
    const std::string& name = entry.first;
    std::vector<SectionInfo> normal;
    std::vector<SectionInfo> duplicated;
    for (const auto* list : {&filter_section_infos_, &waste_section_infos_}) {
      for (const SectionInfo& s : *list) {
        if (s.video_stem.empty() || s.video_stem != name) continue;
        if (s.dedup_status == "normal") normal.push_back(s);
        if (s.dedup_status == "duplicated") duplicated.push_back(s);
      }
    }
    // Sections cut away as too short or as waste are added to the excluded ones only if the video
    // still has a kept section, because the frame rate and video name are taken from the first of
    // those.
    if (!normal.empty()) {
      for (SectionInfo& s : entry.second.sections) {
        if (s.type == "short" || s.type == "unsample" || s.type == "hl_waste_filter") {
          s.fps = normal.front().fps;
          s.video_stem = normal.front().video_stem;
          duplicated.push_back(s);
        }
      }
    }
    selected.insert(selected.end(), normal.begin(), normal.end());
    excluded.insert(excluded.end(), duplicated.begin(), duplicated.end());
  }
  VXA_LOGI("DynamicAE: waste_excluded_sections size: %d\n", static_cast<int32_t>(excluded.size()));
  for (const SectionInfo& s : excluded) {
    VXA_LOGI("DynamicAE: video_name: %s, section: [%d, %d]", s.video_stem.c_str(), s.start, s.end);
  }
  VXA_LOGI("DynamicAE: selected_section_list size: %d", static_cast<int32_t>(selected.size()));
  for (const SectionInfo& s : selected) {
    VXA_LOGI("DynamicAE: video_name: %s, section: [%d, %d]", s.video_stem.c_str(), s.start, s.end);
  }
  // The excluded sections stay in the object until the next run or a cancelled edit replaces or
  // clears them; the selection goes to the caller.
  waste_excluded_sections_ = std::move(excluded);
  sections = std::move(selected);
  return 0;
}

}  // namespace dynamic_ae
}  // namespace vxa
