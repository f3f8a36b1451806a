/*
 * Gathers the stored front-end results of an edit into maps keyed by clip name, has the backend
 * expand them, and drops expanded clips whose module results are incomplete. GetFrontedResult does
 * the gathering from the editor's result members, and CheckFullInfoMap does the filtering on a map
 * of expanded clips. The filter goes from clip name to video info, from there by group key to the
 * list of analysed modules, and then applies a table of checks to the modules in that list. Both
 * return 716 when a name cannot be resolved and 0 on success.
 */
#include <algorithm>
#include <exception>
#include <string>

#include "application/dynamic_ae/backend/backend_impl.h"
#include "application/dynamic_ae/backend/progress_manager.h"
#include "application/dynamic_ae/dynamic_ae_impl/dynamic_ae_video.h"
#include "porta_cut.h"
#include "util/vxa_log.h"

namespace vxb {
namespace porta_cut {

namespace result_detail {

using vxa::dynamic_ae::FullModuleInfo;

// Tracks of one video share its name, so the track id and frame range are added to keep their keys
// apart: video "a", track 3, frames 100 to 250 gives "a-T_3-ST-100-ED-250".
std::string TrackClipName(const std::string& video_name, int track_id,
                          const vxa::dynamic_ae::PanoVideoSectionInfo& section) {
  return video_name + "-T_" + std::to_string(track_id) + "-ST-" + std::to_string(section.start_frame) + "-ED-" +
         std::to_string(section.end_frame);
}

// True when there is at least one frame id and every id has a non-empty vector at the same
// position. Three ids with two vectors fail, and so does a single empty vector among three.
template <typename Vectors>
bool OneNonEmptyVectorPerFrame(const std::vector<int32_t>& frame_ids, const Vectors& vectors) {
  if (frame_ids.empty() || vectors.size() != frame_ids.size()) return false;
  return std::none_of(vectors.begin(), vectors.end(), [](const auto& v) { return v.empty(); });
}

// Selects the type to which Passes casts a row's untyped pointer, so it must agree with the member
// named in that row.
enum class Test { kDetect, kItem, kScene, kFeature };

// One row of the check table. `key` is compared with the analysed module names, `failure` is a log
// format with a single %s for the clip name, and `item` returns the address of a member inside the
// given info, valid only as long as that info lives.
struct ModuleCheck {
  const char* key;
  Test test;
  const char* failure;
  const void* (*item)(const FullModuleInfo&);
};

// A lambda without captures converts to the plain function pointer stored in the table. The
// written return type is needed for this, because a lambda returning a pointer to the member's own
// type would not convert.
#define PC_ITEM(member) [](const FullModuleInfo& f) -> const void* { return &f.member; }

// In the order they are applied; the first failing one drops the clip.
const ModuleCheck kChecks[] = {
    {"face_distortion", Test::kDetect, "PortaCUT: check facdistortion failed, video_name: %s", PC_ITEM(face_distortion)},
    {"pcd", Test::kDetect, "PortaCUT: check pcd failed, video_name: %s", PC_ITEM(pcd)},
    {"baby", Test::kDetect, "PortaCUT: check baby failed, video_name: %s", PC_ITEM(baby)},
    {"face", Test::kDetect, "PortaCUT: check face failed, video_name: %s", PC_ITEM(face)},
    {"animal", Test::kDetect, "PortaCUT: check animal failed, video_name: %s", PC_ITEM(animal)},
    {"scenery_det", Test::kDetect, "PortaCUT: check scenery_det failed, video_name: %s", PC_ITEM(scenery_det)},
    {"highlight", Test::kItem, "PortaCUT: check highlight failed, video_name: %s", PC_ITEM(hl)},
    {"hlwaste", Test::kItem, "PortaCUT: check hlwaste failed, video_name: %s", PC_ITEM(hlwaste)},
    {"doing", Test::kItem, "PortaCUT: check doing failed, video_name: %s", PC_ITEM(doing)},
    {"hl_waste_filter", Test::kItem, "PortaCUT: check hl_waste_filter failed, video_name: %s", PC_ITEM(hl_waste_filter)},
    {"occlusion", Test::kItem, "PortaCUT: check occlusion failed, video_name: %s", PC_ITEM(occlusion)},
    {"relic", Test::kItem, "PortaCUT: check relic failed, video_name: %s", PC_ITEM(relic)},
    {"emotion", Test::kItem, "PortaCUT: check emotion failed, video_name: %s", PC_ITEM(emotion)},
    {"motion", Test::kItem, "PortaCUT: check motion failed, video_name: %s", PC_ITEM(motion)},
    {"gaussian", Test::kItem, "PortaCUT: check gaussian failed, video_name: %s", PC_ITEM(gaussian)},
    {"scenery", Test::kItem, "PortaCUT: check scenery failed, video_name: %s", PC_ITEM(scenery)},
    {"pov", Test::kItem, "PortaCUT: check pov failed, video_name: %s", PC_ITEM(pov)},
    {"places", Test::kItem, "PortaCUT: check places failed, video_name: %s", PC_ITEM(places)},
    {"shake", Test::kItem, "PortaCUT: check shake failed, video_name: %s", PC_ITEM(shake)},
    {"pano_dewaste", Test::kItem, "PortaCUT: check pano_dewaste failed, video_name: %s", PC_ITEM(pano_dewaste)},
    {"video_scene", Test::kScene, "PortaCUT: check video_scene failed, video_name: %s", PC_ITEM(video_scene)},
    {"hsv", Test::kFeature, "PortaCUT: check hsv failed, video_name: %s", PC_ITEM(dedup_feat)},
    {"sscd", Test::kFeature, "PortaCUT: check sscd failed, video_name: %s", PC_ITEM(sscd)},
};

#undef PC_ITEM

// The pointer has lost its type, so the compiler cannot notice a row whose `test` does not fit its
// member. When adding a row, check the member's declared type first.
bool Passes(const ModuleCheck& check, const FullModuleInfo& info) {
  const void* item = check.item(info);
  switch (check.test) {
    case Test::kDetect:
      return CheckDetect(*static_cast<const vxa::dynamic_ae::FullDetItem*>(item));
    case Test::kItem:
      return CheckItem(*static_cast<const vxa::dynamic_ae::FullModuleItem*>(item));
    case Test::kScene:
      return CheckVideoScene(*static_cast<const vxa::dynamic_ae::FullSceneItem*>(item));
    case Test::kFeature:
      return CheckDedupFeat(*static_cast<const vxa::dynamic_ae::SampledDedupFeat*>(item));
  }
  // Reached only for a value outside the enumeration; the clip would then count as failed.
  return false;
}

}  // namespace result_detail

// Only the presence of scores is tested, not their number or values.
bool CheckDetect(const vxa::dynamic_ae::FullDetItem& item) { return !item.pps_score.empty(); }

bool CheckItem(const vxa::dynamic_ae::FullModuleItem& item) { return !item.pps_score.empty(); }

bool CheckVideoScene(const vxa::dynamic_ae::FullSceneItem& item) {
  return result_detail::OneNonEmptyVectorPerFrame(item.frame_ids, item.scores);
}

bool CheckDedupFeat(const vxa::dynamic_ae::SampledDedupFeat& item) {
  return result_detail::OneNonEmptyVectorPerFrame(item.frame_ids, item.dedup_feats);
}

int CheckFullInfoMap(std::unordered_map<std::string, vxa::dynamic_ae::VideoInfo> video_infos,
                     const std::unordered_map<std::string, VideoInternalInfo>& internal_infos,
                     std::unordered_map<std::string, vxa::dynamic_ae::FullModuleInfo>& full_info_map) {
  // An empty map is logged but is not an error, as there is nothing to filter.
  if (full_info_map.empty()) {
    VXA_LOGE("CheckFullInfoMap: empty full_info_map");
    return 0;
  }
  std::unordered_map<std::string, vxa::dynamic_ae::FullModuleInfo> kept;
  for (auto& clip : full_info_map) {
    auto video = video_infos.find(clip.first);
    if (video == video_infos.end()) {
      VXA_LOGE("CheckFullInfoMap: video name not found in video_infos, video_name: %s", clip.first.c_str());
      return 716;
    }
    // Module names are kept per group, so clips with the same group key are held to the same list.
    auto internal = internal_infos.find(video->second.group_key);
    if (internal == internal_infos.end()) {
      VXA_LOGE("CheckFullInfoMap: video group not found in video_internal_infos, video_group: %s",
               video->second.group_key.c_str());
      return 716;
    }
    const std::vector<std::string>& names = internal->second.module_names;
    auto analysed = [&names](const char* key) { return std::find(names.begin(), names.end(), key) != names.end(); };
    // Clears this member in place when its module was not analysed, so that nothing left in it
    // goes on with the clip.
    if (!analysed("face_distortion")) clip.second.face_distortion = vxa::dynamic_ae::FullDetItem();
    bool complete = true;
    for (const result_detail::ModuleCheck& check : result_detail::kChecks) {
      // Modules that were not analysed are skipped, so their empty members do no harm. With names
      // "face" and "shake", two rows are tested; if face has no scores, the clip is dropped before
      // shake is looked at.
      if (!analysed(check.key) || result_detail::Passes(check, clip.second)) continue;
      VXA_LOGE(check.failure, clip.first.c_str());
      complete = false;
      break;
    }
    // Copied rather than moved, so that a 716 return on a later clip still leaves full_info_map
    // with all its entries.
    if (complete) kept.emplace(clip.first, clip.second);
  }
  // Dropped clips do not change the return value: the result is 0 even if no clip is left.
  full_info_map = std::move(kept);
  return 0;
}

int PortaCut::GetFrontedResult(SampledInfoMap& sampled_infos, FullInfoMap& full_infos) {
  // Every call starts with reset progress and a newly created backend, which replaces the one from
  // an earlier call.
  progress_manager_.reset();
  backend_impl_ = vxa::dynamic_ae::BackendImpl::Create(backend_config_, progress_manager_);

  auto has_input = [this](const std::string& name, const char* failure) {
    if (input_infos_.count(name)) return true;
    VXA_LOGE(failure, name.c_str());
    return false;
  };
  auto has_internal = [this](const std::string& name) {
    if (internal_infos_.count(name)) return true;
    VXA_LOGE("RunBackEnd: get info failed, video not found, vide_name: %s", name.c_str());
    return false;
  };
  const char* camera_text = "RunBackEnd: get camera sampled info failed, video not found, vide_name: %s";
  const char* plane_text = "RunBackEnd: get plane sampled_info failed, video not found, vide_name: %s";

  // emplace does not overwrite, so the order of the sources decides: a name present in both maps
  // keeps its entry from camera_plane_results_. On a 716 return, sampled_infos keeps what was
  // added so far.
  for (const auto* source : {&camera_plane_results_, &cached_plane_results_}) {
    for (const auto& entry : *source) {
      sampled_infos.emplace(entry.first, entry.second);
      if (!has_input(entry.first, camera_text) || !has_internal(entry.first)) return 716;
    }
  }
  for (const auto& entry : plane_videos_) {
    // An entry without a front end adds nothing, and its name is not checked.
    if (!entry.second) continue;
    sampled_infos.emplace(entry.first, entry.second->SampledInfo());
    if (!has_input(entry.first, plane_text) || !has_internal(entry.first)) return 716;
  }
  // Here the cached map comes first and wins for equal clip names. The checks use the video name
  // once, then each track becomes an entry of its own.
  for (const auto* source : {&cached_pano_results_, &pano_results_}) {
    for (const auto& entry : *source) {
      if (!has_input(entry.first, plane_text) || !has_internal(entry.first)) return 716;
      for (const auto& track : entry.second.pano_front_result) {
        sampled_infos.emplace(result_detail::TrackClipName(entry.first, track.first, track.second.section_info),
                              track.second.sampled_info);
      }
    }
  }
  // A special result goes in under the plain video name, so an entry stored above under that name
  // stays.
  for (const auto& entry : special_results_) {
    if (!has_input(entry.first, plane_text)) return 716;
    sampled_infos.emplace(entry.first, entry.second.sampled_info);
    if (!has_internal(entry.first)) return 716;
  }
  // Results whose lists do not line up make the expansion throw; the job
  // is told so instead of being torn down.
  try {
    (void)backend_impl_->GetFullInfo(full_infos, sampled_infos);
  } catch (const std::exception& e) {
    VXA_LOGE("GetFrontedResult failed, front-end results cannot be expanded: %s", e.what());
    return 700;
  }
  return 0;
}

}  // namespace porta_cut
}  // namespace vxb
