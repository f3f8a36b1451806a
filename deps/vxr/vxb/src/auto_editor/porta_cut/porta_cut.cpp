#include "porta_cut.h"

#include <algorithm>
#include <cmath>

#include "application/dynamic_ae/backend/backend_impl.h"
#include "application/dynamic_ae/backend/progress_manager.h"
#include "application/dynamic_ae/dynamic_ae_impl/dynamic_ae_video.h"
#include "application/dynamic_ae/dynamic_ae_impl/frontend_cache.h"
#include "application/dynamic_ae/modules/register.h"
#include "application/model_tuning/auto_editor_model_tuning.h"
#include "util/vxa_log.h"

namespace vxb {
namespace porta_cut {

namespace parse_detail {

using vxa::dynamic_ae::SaveFrontendInfo;

// The frame ids of a special clip's one window: a few seconds around its
// middle, sampled five times a second.
bool SpecialWindow(int handle_mode, float fps, int frame_count, std::vector<int32_t>& ids) {
  ids.clear();
  if (handle_mode == 4) {
    ids.push_back(0);
    return true;
  }
  const float d = static_cast<float>(frame_count) / fps;
  const float m = d * 0.5f;
  // Below 2.5 frames a second the step would round to nothing.
  const int step = std::max(1L, std::lround(fps / 5.0f));
  int first = 0;
  int last = 0;
  if (handle_mode == 2) {
    first = static_cast<int>(std::max(m - 1.5f, 0.f) * fps);
    last = static_cast<int>(std::min((m + 1.5f) * fps, static_cast<float>(frame_count - 1)));
  } else {
    if (d < 2.0f) return false;
    first = static_cast<int>(std::max((m - 5.f) * fps, 0.f));
    last = static_cast<int>(std::min((m + 5.f) * fps, static_cast<float>(frame_count - 1)));
  }
  for (int id = first; id <= last; id += step) ids.push_back(id);
  return true;
}

}  // namespace parse_detail

PortaCut::PortaCut(const PortaCutConfig& config) {
  model_info_ = config.model_info;
  backend_config_ = config.backend_config;
  curr_infer_video_.clear();
  curr_section_ = {-1, -1};
  curr_special_section_ = {-1, -1};
  if (model_info_.modify_model_path) vxa::dynamic_ae::ModifyModelPath(model_info_, thread_num_);
  module_manager_ = std::make_shared<vxa::dynamic_ae::ModuleManager>(model_info_);
}

PortaCut::~PortaCut() = default;

int PortaCut::ParseVideoInfo(const std::vector<VideoInputInfo>& inputs, std::vector<VideoOutputInfo>& outputs) {
  vxa::ModelTuning& tuning = vxa::ModelTuning::GetInstance();
  if (tuning.IsTuningNow() && tuning.CancelTuning() != 0) VXA_LOGE("pano ae model tuning failed!\n");

  std::vector<VideoInputInfo> videos = inputs;

  video_names_.clear();
  input_infos_.clear();
  for (const VideoInputInfo& input : videos) {
    video_names_.push_back(input.video_name);
    input_infos_.emplace(input.video_name, input);
  }

  for (size_t i = 0; i < videos.size(); ++i) {
    VideoInputInfo& video = videos[i];
    VideoInternalInfo internal;
    internal.video_name = video.video_name;
    internal.handle_mode = GetHandleModeAndList(video, internal.module_names);
    video.is_pano = false;
    if (internal.handle_mode != 3) {
      internal.video_type = 3;
    } else if (video.video_src_type == 0 || video.video_src_type == 6) {
      internal.video_type = 1;
    } else {
      internal.video_type = 2;
      video.is_pano = true;
    }
    internal.index = static_cast<int>(i);
    // A frame rate that is not a number would reach the integer frame
    // arithmetic below; it is as unusable as none.
    if (video.frame_count == 0 || video.fps == 0.f || !std::isfinite(video.fps)) {
      VXA_LOGE("ParseVideoInfo: Invalid input, frame_count: %d, fps: %f", video.frame_count,
               static_cast<double>(video.fps));
      return 700;
    }
    // The cache file is named after the video; a name that would put it
    // outside the cache folder is refused before any work is done.
    if (!video.cache_dir.empty() && !vxa::dynamic_ae::IsSafeCacheName(video.video_name)) {
      VXA_LOGE("ParseVideoInfo: Invalid input, video name cannot name a cache file, video_name: %s",
               video.video_name.c_str());
      return 700;
    }
    if (internal.handle_mode == 4) {
      internal.duration = 3.0f;
      video.fps = 30.0f;
      video.frame_count = 90;
    } else {
      internal.duration = video.duration > 0.f ? video.duration : static_cast<float>(video.frame_count) / video.fps;
    }
    if (internal_infos_.count(video.video_name)) {
      VXA_LOGE("PortaCut: ParseVideoInfo failed, input duplicate video, video_name: %s", video.video_name.c_str());
      return 736;
    }
    internal_infos_.emplace(video.video_name, std::move(internal));
  }

  std::unordered_map<std::string, vxa::dynamic_ae::SaveFrontendInfo> caches;
  for (const VideoInputInfo& video : videos) {
    if (video.cache_dir.empty()) continue;
    vxa::dynamic_ae::SaveFrontendInfo info;
    bool has_cache = false;
    const int code = RecoveryFrontEndResult(video.video_name, video.cache_dir, info, has_cache);
    if (code != 0) {
      VXA_LOGE("RecoveryFrontEndResult failed, video_name: %s, err_code: %d", video.video_name.c_str(), code);
      return code;
    }
    if (has_cache && video.video_src_type != 1) {
      VXA_LOGI("PortaCUT: has cache file, video_name: %s", video.video_name.c_str());
      caches.emplace(video.video_name, std::move(info));
    }
  }
  auto cached = [&caches](const std::string& name) -> vxa::dynamic_ae::SaveFrontendInfo* {
    auto found = caches.find(name);
    return found == caches.end() ? nullptr : &found->second;
  };

  std::vector<VideoOutputInfo> special_outputs, camera_outputs, pano_outputs, unsampled_outputs, sampled_outputs;

  std::vector<const VideoInputInfo*> regular;
  for (const VideoInputInfo& video : videos) {
    auto internal = internal_infos_.find(video.video_name);
    if (internal == internal_infos_.end()) {
      VXA_LOGE("VideoInternalInfo not found, video_name: %s", video.video_name.c_str());
      return 708;
    }
    const int mode = internal->second.handle_mode;
    if (mode != 1 && mode != 2 && mode != 4) {
      regular.push_back(&video);
      continue;
    }
    VideoOutputInfo output;
    output.video_name = video.video_name;
    if (vxa::dynamic_ae::SaveFrontendInfo* record = cached(video.video_name)) {
      output.need_send_frame = false;
      special_results_.emplace(video.video_name, record->special_sampled_info);
    } else {
      output.is_special = true;
      std::vector<int32_t> ids;
      if (parse_detail::SpecialWindow(mode, video.fps, video.frame_count, ids)) {
        output.sampled_frames.push_back(std::move(ids));
      } else {
        output.need_send_frame = false;
      }
    }
    special_outputs.push_back(std::move(output));
  }

  std::vector<const VideoInputInfo*> rest;
  for (const VideoInputInfo* video : regular) {
    if (!video->use_camera_result) {
      rest.push_back(video);
      continue;
    }
    VideoOutputInfo output;
    output.video_name = video->video_name;
    output.need_send_frame = false;
    if (vxa::dynamic_ae::SaveFrontendInfo* record = cached(video->video_name)) {
      VXA_LOGI("PortaCUT: there is camera frontend result, no need send frame, video_name: %s",
               video->video_name.c_str());
      camera_plane_results_[video->video_name] = std::move(record->plane_sampled_info.sampled_info);
    } else {
      output.need_camera_result = true;
    }
    camera_outputs.push_back(std::move(output));
  }

  std::vector<const VideoInputInfo*> planes;
  for (const VideoInputInfo* video : rest) {
    if (!video->is_pano) {
      planes.push_back(video);
      continue;
    }
    VideoOutputInfo output;
    output.video_name = video->video_name;
    if (vxa::dynamic_ae::SaveFrontendInfo* record = cached(video->video_name)) {
      output.need_send_frame = false;
      cached_pano_results_[video->video_name] = std::move(record->pano_sampled_info);
    } else {
      output.need_send_frame = true;
    }
    pano_outputs.push_back(std::move(output));
  }

  std::vector<std::pair<const VideoInputInfo*, float>> to_sample;
  float total_seconds = 0.f;
  for (const VideoInputInfo* video : planes) {
    vxa::dynamic_ae::SaveFrontendInfo* record = cached(video->video_name);
    float seconds = 0.f;
    if (record) {
      for (const auto& area : record->plane_sampled_info.pending_area) {
        seconds += static_cast<float>(area.second - area.first) / video->fps;
      }
    } else {
      seconds = static_cast<float>(video->frame_count) / video->fps;
    }
    if (seconds > 0.f) {
      to_sample.emplace_back(video, seconds);
      total_seconds += seconds;
      continue;
    }
    VideoOutputInfo output;
    output.video_name = video->video_name;
    output.need_send_frame = false;
    if (record) {
      cached_plane_results_[video->video_name] = record->plane_sampled_info.sampled_info;
    } else {
      VXA_LOGE("No frontend info for video: %s", video->video_name.c_str());
    }
    unsampled_outputs.push_back(std::move(output));
  }

  if (!to_sample.empty()) {
    const float n = static_cast<float>(to_sample.size());
    const float t = std::min(total_seconds / n, 3.0f);
    for (const auto& entry : to_sample) {
      const VideoInputInfo& video = *entry.first;
      const float share = t + (sample_time_budget_ - n * t) * entry.second / total_seconds;
      std::vector<vxa::dynamic_ae::MODULE_NAME> modules;
      int code = GetModuleList(video.video_name, modules);
      if (code != 0) {
        VXA_LOGE("ParseVideoInfo: GetModuleList failed");
        return code;
      }
      vxa::dynamic_ae::DispatcherConfig dispatcher_config = vxa::dynamic_ae::CreateDispatcherConfig(modules);
      dispatcher_config.thread_num = thread_num_;
      auto frontend = std::make_shared<vxa::dynamic_ae::FrontendImpl>(dispatcher_config, module_manager_);
      code = frontend->IsOpen();
      if (code != 0) {
        VXA_LOGE("DynamicAE: init frontend failed, error code is %d, video_name: %s", code, video.video_name.c_str());
        return code;
      }
      vxa::dynamic_ae::SampledAreaConfig area_config;
      area_config.sample_seconds = share;
      area_config.dynamic_sample = false;
      area_config.single_area = false;
      area_config.additional_info.ranges = video.additional_infos;
      area_config.trim_areas = video.trim_ranges;
      if (vxa::dynamic_ae::SaveFrontendInfo* record = cached(video.video_name)) area_config.front_result = record->plane_sampled_info;
      vxa::dynamic_ae::VideoInfo video_info;
      video_info.video_name = video.video_name;
      video_info.fps = video.fps;
      video_info.frame_count = video.frame_count;
      plane_videos_[video.video_name] = std::make_unique<vxa::dynamic_ae::DynamicAEVideo>(
          video_info, vxa::dynamic_ae::ModuleConfig(), area_config, std::move(frontend));
    }
  }

  // The plane videos of this call in input order, then any left from an
  // earlier call.
  std::vector<std::string> plane_order;
  for (const std::string& name : video_names_) {
    if (plane_videos_.count(name) &&
        std::find(plane_order.begin(), plane_order.end(), name) == plane_order.end()) {
      plane_order.push_back(name);
    }
  }
  std::vector<std::string> earlier;
  for (const auto& entry : plane_videos_) {
    if (std::find(plane_order.begin(), plane_order.end(), entry.first) == plane_order.end()) {
      earlier.push_back(entry.first);
    }
  }
  std::sort(earlier.begin(), earlier.end());
  plane_order.insert(plane_order.end(), earlier.begin(), earlier.end());

  for (const std::string& name : plane_order) {
    const std::unique_ptr<vxa::dynamic_ae::DynamicAEVideo>& video = plane_videos_[name];
    if (!video) {
      VXA_LOGE("ParseVideoInfo failed, null plane video ptr, video_name: %s", name.c_str());
      return 702;
    }
    vxa::dynamic_ae::SampledAreaResult areas;
    const int code = video->GetSampledAreas({}, areas);
    if (code != 0) {
      VXA_LOGE("ParseVideoInfo: GetSampledAreas failed, video_name: %s", name.c_str());
      return code;
    }
    VideoOutputInfo output;
    output.video_name = name;
    output.need_send_frame = true;
    for (const auto& area : areas.areas) {
      std::vector<int32_t> ids;
      ids.reserve(area.frames.size());
      for (const auto& frame : area.frames) ids.push_back(frame.frame_id);
      output.sampled_frames.push_back(std::move(ids));
    }
    sampled_outputs.push_back(std::move(output));
  }

  for (auto* group : {&special_outputs, &camera_outputs, &pano_outputs, &unsampled_outputs, &sampled_outputs}) {
    for (VideoOutputInfo& output : *group) outputs.push_back(std::move(output));
  }
  if (outputs.size() != inputs.size()) {
    VXA_LOGE("ParseVideoInfo failed, outputs size not equal inputs, outputs size: %d, inputs size: %d",
             static_cast<int>(outputs.size()), static_cast<int>(inputs.size()));
    return 707;
  }
  for (const VideoOutputInfo& output : outputs) output_infos_.emplace(output.video_name, output);
  return 0;
}

}  // namespace porta_cut
}  // namespace vxb
