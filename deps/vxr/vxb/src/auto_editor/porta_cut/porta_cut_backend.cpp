// The scene back end of the mixed-footage editor: every analysed video,
// panoramic track section and special clip goes to the back end as a video
// of its own, and the sections it selects come back as sections of their
// source videos. Also the cancel of a running back end.

#include <atomic>
#include <exception>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "application/dynamic_ae/backend/backend_impl.h"
#include "application/dynamic_ae/backend/progress_manager.h"
#include "application/dynamic_ae/dynamic_ae_impl/dynamic_ae_video.h"
#include "music_fun.h"
#include "porta_cut.h"
#include "util/vxa_log.h"

namespace vxb {
namespace porta_cut {

namespace {

using vxa::dynamic_ae::FullModuleInfo;
using vxa::dynamic_ae::SampledModuleInfo;
using vxa::dynamic_ae::SectionInfo;
using vxa::dynamic_ae::VideoInfo;

constexpr int kSceneMissingRecord = 716;
constexpr int kSceneNoBackend = 702;
constexpr int kSceneUnusableResults = 700;

// The back end's name for one section of a panoramic track.
std::string TrackSectionKey(const std::string& video, int track, const vxa::dynamic_ae::PanoVideoSectionInfo& s) {
  return video + "-T_" + std::to_string(track) + "-ST-" + std::to_string(s.start_frame) + "-ED-" +
         std::to_string(s.end_frame);
}

// The description every back-end video starts from: its source video, and
// what the caller and the editor know about that video.
VideoInfo SceneVideoInfo(const std::string& key, const std::string& source, const VideoInputInfo& input,
                         const VideoInternalInfo& internal) {
  VideoInfo v;
  v.fps = input.fps;
  v.frame_count = input.frame_count;
  v.video_name = key;
  v.src_type = input.video_src_type;
  // The description's spare numbers carry the shooting and handle modes.
  v.extra_ints[0] = static_cast<int32_t>(input.shooting_mode);
  v.extra_ints[1] = internal.handle_mode;
  v.extra_text = source;
  // Sections take their source video from the group, and groups keep the
  // order of the inputs.
  v.group_key = source;
  v.group_order = internal.index;
  v.source_index = internal.index;
  // The back end sets the clips of special videos apart by this kind; an
  // ordinary video has handle mode 3 and the back end's kind 3.
  v.input_kind = internal.handle_mode;
  return v;
}

std::vector<std::pair<int32_t, int32_t>> SceneAreaPairs(const std::vector<vxa::dynamic_ae::FrameRange>& ranges) {
  return {ranges.begin(), ranges.end()};
}

// The per-video records of one scene job, by back-end video key.
struct SceneGather {
  std::unordered_map<std::string, SampledModuleInfo> sampled;
  std::unordered_map<std::string, PortaCut::BaseFullInfo> bases;
};

}  // namespace

int PortaCut::RunBackendScene(std::function<void(int)> progress_callback, BackEndSceneResult& result) {
  // A new job: its own progress and cancel state and its own back end. The
  // job is marked running before the back end is published, so that a
  // cancel reaching it waits for the job to acknowledge it.
  auto manager = std::make_shared<vxa::dynamic_ae::ProgressManager>(std::move(progress_callback));
  vxa::dynamic_ae::ProgressJobGuard job(manager.get());
  const std::shared_ptr<vxa::dynamic_ae::BackendImpl> backend =
      vxa::dynamic_ae::BackendImpl::Create(backend_config_, manager);
  std::atomic_store(&progress_manager_, manager);
  std::atomic_store(&backend_impl_, backend);
  // Front-end results whose lists do not line up make the expansion throw;
  // the caller is told so instead of being torn down.
  auto run = [&]() -> int {
    SceneGather gather;
    // Camera and cached plane results say so when their video is unknown.
    auto input_of = [this](const std::string& name, bool camera) -> const VideoInputInfo* {
      const auto it = input_infos_.find(name);
      if (it != input_infos_.end()) return &it->second;
      if (camera) {
        VXA_LOGE("RunBackEnd: get camera sampled info failed, video not found, vide_name: %s", name.c_str());
      } else {
        VXA_LOGE("RunBackEnd: get plane sampled_info failed, video not found, vide_name: %s", name.c_str());
      }
      return nullptr;
    };
    auto internal_of = [this](const std::string& name) -> const VideoInternalInfo* {
      const auto it = internal_infos_.find(name);
      if (it == internal_infos_.end()) {
        VXA_LOGE("RunBackEnd: get info failed, video not found, vide_name: %s", name.c_str());
        return nullptr;
      }
      return &it->second;
    };

    // A whole video: its sampled results and the areas they cover.
    auto add_whole = [&](const std::string& name, const SampledModuleInfo& sampled,
                         const std::vector<std::pair<int32_t, int32_t>>* finished, bool camera) {
      gather.sampled.emplace(name, sampled);
      const VideoInputInfo* input = input_of(name, camera);
      if (input == nullptr) return false;
      const VideoInternalInfo* internal = internal_of(name);
      if (internal == nullptr) return false;
      BaseFullInfo base;
      if (finished != nullptr) {
        base.sampled_areas = *finished;
      } else {
        base.sampled_areas = {{0, input->frame_count}};
      }
      base.additional_info.ranges = input->additional_infos;
      base.frame_ranges = input->trim_ranges;
      base.video_info = SceneVideoInfo(name, name, *input, *internal);
      gather.bases.emplace(name, std::move(base));
      return true;
    };
    for (const auto& entry : camera_plane_results_) {
      if (!add_whole(entry.first, entry.second, nullptr, true)) return kSceneMissingRecord;
    }
    for (const auto& entry : cached_plane_results_) {
      if (!add_whole(entry.first, entry.second, nullptr, true)) return kSceneMissingRecord;
    }
    for (const auto& entry : plane_videos_) {
      // A video whose front end was never made has nothing to give.
      if (!entry.second) continue;
      const std::vector<std::pair<int32_t, int32_t>> finished = SceneAreaPairs(entry.second->FinishedAreas());
      if (!add_whole(entry.first, entry.second->SampledInfo(), &finished, false)) return kSceneMissingRecord;
    }

    // A panoramic video: one back-end video per section of each track.
    auto add_pano = [&](const std::string& name, vxa::dynamic_ae::PanoFrontResult& pano) {
      const VideoInputInfo* input = input_of(name, false);
      if (input == nullptr) return false;
      const VideoInternalInfo* internal = internal_of(name);
      if (internal == nullptr) return false;
      for (auto& track : pano.pano_front_result) {
        const vxa::dynamic_ae::PanoVideoSectionInfo& section = track.second.section_info;
        const std::string key = TrackSectionKey(name, track.first, section);
        track.second.sampled_info.video_info.src_type = input->video_src_type;
        gather.sampled.emplace(key, track.second.sampled_info);
        BaseFullInfo base;
        const int32_t frames = section.end_frame - section.start_frame;
        base.sampled_areas = {{0, frames}};
        base.video_info = SceneVideoInfo(key, name, *input, *internal);
        base.video_info.frame_count = frames;
        base.video_info.section_offset = section.start_frame;
        base.video_info.pano_section = section;
        gather.bases.emplace(key, std::move(base));
      }
      return true;
    };
    for (auto& entry : cached_pano_results_) {
      if (!add_pano(entry.first, entry.second)) return kSceneMissingRecord;
    }
    for (auto& entry : pano_results_) {
      if (!add_pano(entry.first, entry.second)) return kSceneMissingRecord;
    }

    // A special clip: its window, analysed as a video that starts at 0.
    for (auto& entry : special_results_) {
      const std::string& name = entry.first;
      vxa::dynamic_ae::SpecialFrontResult& special = entry.second;
      const VideoInputInfo* input = input_of(name, false);
      if (input == nullptr) return kSceneMissingRecord;
      const int32_t frames = special.section_second - special.section_first;
      special.sampled_info.video_info.frame_count = frames;
      gather.sampled.emplace(name, special.sampled_info);
      const VideoInternalInfo* internal = internal_of(name);
      if (internal == nullptr) return kSceneMissingRecord;
      BaseFullInfo base;
      base.sampled_areas = {{0, frames}};
      base.frame_ranges = input->trim_ranges;
      base.video_info = SceneVideoInfo(name, name, *input, *internal);
      base.video_info.frame_count = frames;
      base.video_info.section_offset = special.section_first;
      gather.bases.emplace(name, std::move(base));
    }

    std::unordered_map<std::string, FullModuleInfo> full_infos;
    backend->GetFullInfo(full_infos, gather.sampled);
    // A cancel that came while the results were expanded ends the job here.
    if (manager->CheckCancelAndSetProgress(5)) {
      VXA_LOGE("RunBackendScene: the job was cancelled, error_code: %d", vxa::dynamic_ae::kEditCancelled);
      result = BackEndSceneResult();
      return vxa::dynamic_ae::kEditCancelled;
    }

    full_info_map_ = std::move(gather.bases);
    std::unordered_map<std::string, VideoInfo> video_infos;
    for (const auto& entry : full_info_map_) video_infos.emplace(entry.first, entry.second.video_info);

    const vxa::dynamic_ae::PpsConfig pps;
    for (auto& entry : full_infos) {
      const auto base = full_info_map_.find(entry.first);
      if (base == full_info_map_.end()) {
        VXA_LOGE("RunBackEnd: handle full info failed, video not found in base_full_infos, vide_name: %s",
                 entry.first.c_str());
        return kSceneMissingRecord;
      }
      const auto video = video_infos.find(entry.first);
      if (video == video_infos.end()) {
        VXA_LOGE("RunBackEnd: handle full info failed, video not found in video_infos, vide_name: %s",
                 entry.first.c_str());
        return kSceneMissingRecord;
      }
      std::vector<vxa::dynamic_ae::FrameRange> areas(base->second.sampled_areas.begin(),
                                                     base->second.sampled_areas.end());
      std::vector<vxa::dynamic_ae::FrameRange> trims(base->second.frame_ranges.begin(),
                                                     base->second.frame_ranges.end());
      vxa::dynamic_ae::HandleVideoFullInfo(areas, base->second.additional_info, trims, video->second, pps,
                                           entry.second);
    }

    int code = CheckFullInfoMap(video_infos, internal_infos_, full_infos);
    if (code != 0) {
      VXA_LOGE("CheckFullInfoMap failed, error_code: %d", code);
      return code;
    }

    std::vector<SectionInfo> sections;
    std::string scene;
    float duration = 0.f;
    code = backend->Edit(full_infos, video_infos, sections, scene, duration);
    if (code == vxa::dynamic_ae::kEditCancelled) {
      // Nothing of a cancelled job, and nothing of an earlier one, is handed on.
      VXA_LOGE("RunBackendScene: the job was cancelled, error_code: %d", code);
      result = BackEndSceneResult();
      return code;
    }
    if (code != 0) {
      VXA_LOGE("RunBackEnd: handle full info failed, error_code: %d", code);
      return code;
    }

    if (sections.empty()) {
      // An edit that selects nothing hands back no sections, not the last
      // job's.
      VXA_LOGE("RunBackendDedup, empty dedup sections");
      result.video_scene = std::move(scene);
      result.section_infos.clear();
      result.total_duration = 0.f;
      return 0;
    }

    const std::vector<SectionInfo> candidates = backend->filter_section_infos_;
    sections = music_beat::FindExpandableIntervals(sections, candidates);
    FinalDealSections(sections);
    if (scene.empty()) scene = "vlog";

    if (vxa::g_log_level >= 3) {
      VXA_LOGI("PortaCUT: selected_section_infos size: %d", static_cast<int>(sections.size()));
      for (const SectionInfo& s : sections) {
        VXA_LOGI("PortaCUT: video_name: %s, sec: [%d, %d], pano_section_id: %d", s.video_stem.c_str(), s.start, s.end,
                 s.pano_section_id);
      }
    }
    result.video_scene = std::move(scene);
    result.section_infos = std::move(sections);
    result.total_duration = duration;
    return 0;
  };
  try {
    return run();
  } catch (const std::exception& e) {
    VXA_LOGE("RunBackendScene failed, front-end results cannot be expanded: %s", e.what());
    return kSceneUnusableResults;
  }
}

int PortaCut::BackendCancle() {
  const std::shared_ptr<vxa::dynamic_ae::BackendImpl> backend = std::atomic_load(&backend_impl_);
  if (!backend) {
    VXA_LOGE("BackendCancle failed, backend_impl_ is nullptr");
    return kSceneNoBackend;
  }
  return backend->Cancel();
}

int PortaCut::FrontEndCancle() { return 0; }

}  // namespace porta_cut
}  // namespace vxb
