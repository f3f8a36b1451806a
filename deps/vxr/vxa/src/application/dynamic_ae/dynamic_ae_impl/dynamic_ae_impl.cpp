/*
 * Routes the driver's calls to the sampling state kept for each video, looked up by name. A video
 * must be described at construction and then added before areas can be requested, started, run and
 * finished. Once a video reports its sampling as finished, its front-end results are also written
 * to the cache folder set for it. Results from an external vision flow take a separate path and
 * are kept in their own map.
 */
#include "application/dynamic_ae/dynamic_ae_impl/dynamic_ae_impl.h"

#include "application/dynamic_ae/dynamic_ae_impl/frontend_cache.h"
#include "util/vxa_log.h"

namespace vxa {
namespace dynamic_ae {

// Both arguments are kept as copies, so later changes to the caller's objects have no effect here.
DynamicAEImpl::DynamicAEImpl(const DynamicAEConfig& config,
                             const std::unordered_map<std::string, VideoInfo>& video_infos)
    : video_infos_(video_infos), ae_config_(config) {}

int DynamicAEImpl::AddVideo(const std::string& video_name, const ModuleConfig& module_config,
                            const SampledAreaConfig& config, std::shared_ptr<FrontendImpl> frontend) {
  auto info = video_infos_.find(video_name);
  if (info == video_infos_.end()) {
    VXA_LOGE("AddVideo, unknow video name: %s", video_name.c_str());
    return kAeUnknownArea;
  }
  // Adding the same name again replaces its state, and the sampling progress held there is lost.
  video_dict_[video_name] = std::make_unique<DynamicAEVideo>(info->second, module_config, config, std::move(frontend));
  return 0;
}

int DynamicAEImpl::GetSampledAreas(const std::string& video_name, SampledAreaResult& result) {
  auto video = video_dict_.find(video_name);
  if (video == video_dict_.end()) {
    VXA_LOGE("GetSampledAreas failed, video not found, video_name: %s", video_name.c_str());
    return kAeUnknownArea;
  }
  const int code = video->second->GetSampledAreas({}, result);
  if (code != 0) VXA_LOGE("GetSampledAreas failed, video_name: %s", video_name.c_str());
  return code;
}

int DynamicAEImpl::StartArea(const std::string& video_name, const std::pair<int, int>& area) {
  auto video = video_dict_.find(video_name);
  if (video == video_dict_.end()) {
    VXA_LOGE("StartArea, unknow video name: %s", video_name.c_str());
    return kAeUnknownArea;
  }
  return video->second->StartArea(area.first, area.second);
}

// The area argument is unused; the video's state gets just the frame id and the image. An unknown
// name gives kAeMissingPart here, not the kAeUnknownArea of the calls around it.
int DynamicAEImpl::Run(const std::string& video_name, int frame_id, cv::Mat image, const std::pair<int, int>&) {
  auto video = video_dict_.find(video_name);
  if (video == video_dict_.end()) {
    VXA_LOGE("video %s not found", video_name.c_str());
    return kAeMissingPart;
  }
  return video->second->Run(frame_id, image);
}

int DynamicAEImpl::UpdateFinishedAera(const std::string& video_name, const std::pair<int, int>& area) {
  auto video = video_dict_.find(video_name);
  if (video == video_dict_.end()) {
    VXA_LOGE("UpdateFinishedAera, unknow video name: %s", video_name.c_str());
    return kAeUnknownArea;
  }
  return video->second->UpdateFinishedAera(area.first, area.second);
}

int DynamicAEImpl::GetSingleSampledVideoResult(const std::string& video_name, bool& finished,
                                               SampledAreaResult& result) {
  auto video = video_dict_.find(video_name);
  if (video == video_dict_.end()) {
    VXA_LOGE("DynamicAE: video_name %s not found", video_name.c_str());
    return kAeMissingPart;
  }
  video->second->GetSingleSampledVideoResult(false, finished, result);
  // An unfinished video is a normal outcome: the caller sees it in `finished`, and nothing is
  // cached yet.
  if (!finished) return 0;
  auto dir = ae_config_.video_cache_paths.find(video_name);
  if (dir == ae_config_.video_cache_paths.end()) {
    VXA_LOGE("video_name: %s not found in ae_config_.video_cache_paths", video_name.c_str());
    // The cache is optional. Without a folder for the video the call still succeeds, and the
    // caller keeps the result fetched above.
    return 0;
  }
  if (dir->second.empty()) {
    VXA_LOGE("cache_dir is empty, video_name: %s", video_name.c_str());
    return 0;
  }
  // Written whole or not at all; a name that would leave the folder is refused.
  const int code = SaveFrontendCacheJson(dir->second, video_name, video->second->GetFrontendSaveInfo());
  // A failed save is logged but not returned, since the sampling result itself is complete. The
  // same message covers each kind of save failure.
  if (code != 0) {
    VXA_LOGE("Failed to open file: %s", GenFrontEndCachePath(video_name, dir->second).c_str());
  }
  return 0;
}

int DynamicAEImpl::HandleFullInfo(const std::unordered_map<std::string, AdditionalInfo>& additional_infos,
                                  std::unordered_map<std::string, FullModuleInfo>& full_infos) {
  for (auto& entry : full_infos) {
    // Taken by reference, so the call below works on the stored description. AddVideo accepts only
    // described videos, so one found in video_dict_ has its entry here already.
    VideoInfo& info = video_infos_[entry.first];
    auto video = video_dict_.find(entry.first);
    if (video == video_dict_.end()) {
      VXA_LOGE("video_dict_ not found video_name: %s", entry.first.c_str());
      // Stops at the first video without a sampling state. Entries handled before it stay
      // completed, and which ones these are depends on the map's order.
      return 716;
    }
    auto additional = additional_infos.find(entry.first);
    // Stands for a video without additional information, which is no error.
    const AdditionalInfo none;
    HandleVideoFullInfo(video->second->FinishedAreas(), additional == additional_infos.end() ? none : additional->second,
                        {}, info, pps_config_, entry.second);
  }
  return 0;
}

int DynamicAEImpl::SetCvFlowSampledData(
    const std::unordered_map<std::string, backend::AutoEditorSampledData>& records) {
  for (const auto& entry : records) {
    auto info = video_infos_.find(entry.first);
    if (info == video_infos_.end()) {
      VXA_LOGE("SetCvFlowSampledData failed, counld not fount video info, video_name: %s", entry.first.c_str());
      // Records stored earlier in this loop remain when a later name is unknown.
      return kAeUnknownArea;
    }
    SampledModuleInfo sampled;
    TransCvSampledToSampledInfo(entry.second, sampled);
    // Set after the conversion, which does not fill the description.
    sampled.video_info = info->second;
    // emplace keeps an existing entry, so the first record stored for a video stays and a later
    // one for the same name is dropped.
    cv_sampled_infos_.emplace(entry.first, std::move(sampled));
  }
  return 0;
}

}  // namespace dynamic_ae
}  // namespace vxa
