#include <fcntl.h>
#include <unistd.h>

#include "application/dynamic_ae/dynamic_ae_impl/frontend_cache.h"
#include "porta_cut.h"
#include "util/vxa_log.h"

namespace vxb {
namespace porta_cut {

namespace cache_detail {

using vxa::dynamic_ae::SampledModuleInfo;

template <typename Values>
bool Parallel(const std::vector<int32_t>& ids, const Values& values) {
  return values.size() == ids.size();
}

// Every value the front end collects goes in with its frame id, so the
// lists of an item run side by side. A record where they do not was not
// written by this editor and cannot be expanded to every frame.
bool LinesUp(const SampledModuleInfo& s) {
  const auto& m = s.merged_det;
  if (!Parallel(m.frame_ids, m.pcd_scores) || !Parallel(m.frame_ids, m.animal_scores) ||
      !Parallel(m.frame_ids, m.face_scores) || !Parallel(m.frame_ids, m.baby_scores) ||
      !Parallel(m.frame_ids, m.pcd_res) || !Parallel(m.frame_ids, m.animal_res) ||
      !Parallel(m.frame_ids, m.face_res) || !Parallel(m.frame_ids, m.baby_res)) {
    return false;
  }
  if (!Parallel(s.scenery_det.frame_ids, s.scenery_det.scores) || !Parallel(s.scenery_det.frame_ids, s.scenery_det.res)) {
    return false;
  }
  for (const auto* item : {&s.emotion, &s.occlusion, &s.relic, &s.pov, &s.places, &s.motion, &s.shake, &s.highlight,
                           &s.doing, &s.hl_waste, &s.hl_waste_filter, &s.waste, &s.pano_dewaste, &s.figure_cut}) {
    if (!Parallel(item->frame_ids, item->scores)) return false;
  }
  return Parallel(s.video_scene.frame_ids, s.video_scene.scores) &&
         Parallel(s.dedup_feat.frame_ids, s.dedup_feat.dedup_feats) && Parallel(s.sscd.frame_ids, s.sscd.dedup_feats);
}

bool LinesUp(const vxa::dynamic_ae::SaveFrontendInfo& info) {
  if (!LinesUp(info.plane_sampled_info.sampled_info) || !LinesUp(info.special_sampled_info.sampled_info)) return false;
  for (const auto& track : info.pano_sampled_info.pano_front_result) {
    if (!LinesUp(track.second.sampled_info)) return false;
  }
  return true;
}

}  // namespace cache_detail

int PortaCut::RecoveryFrontEndResult(const std::string& video_name, const std::string& cache_dir,
                                     vxa::dynamic_ae::SaveFrontendInfo& info, bool& has_cache) {
  VXA_LOGI("RecoveryFrontEndResultProto");
  // The file is named after the video; a name that would reach outside the
  // cache folder never names one.
  if (!vxa::dynamic_ae::IsSafeCacheName(video_name)) {
    VXA_LOGE("RecoveryFrontendInfoFromJson failed, video_name: %s", video_name.c_str());
    return 715;
  }
  const std::string path = vxa::dynamic_ae::GenFrontEndCachePathPb(video_name, cache_dir);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    VXA_LOGI("Failed to open file: %s", path.c_str());
    has_cache = false;
    return 0;
  }
  ::close(fd);
  // A file that does not parse is moved aside by the loader and refused here.
  vxa::dynamic_ae::SaveFrontendInfo loaded;
  if (vxa::dynamic_ae::LoadVideoSampledInfoFromProtobuf(loaded, path) != 0) {
    VXA_LOGE("RecoveryFrontendInfoFromJson failed, video_name: %s", video_name.c_str());
    return 715;
  }
  if (!cache_detail::LinesUp(loaded)) {
    vxa::dynamic_ae::KeepDamagedAside(path);
    VXA_LOGE("RecoveryFrontendInfoFromJson failed, video_name: %s", video_name.c_str());
    return 715;
  }
  info = std::move(loaded);
  has_cache = true;
  return 0;
}

int PortaCut::SaveFrontEndResult(const std::string& video_name, const vxa::dynamic_ae::SaveFrontendInfo& info) {
  VXA_LOGI("SaveFrontEndResultProto");
  auto input = input_infos_.find(video_name);
  if (input == input_infos_.end()) {
    VXA_LOGE("SaveFrontEndResultProto failed, no found input info, video_name: %s", video_name.c_str());
    return 716;
  }
  if (input->second.cache_dir.empty()) {
    VXA_LOGE("SaveFrontEndResultProto failed cache_dir is empty, video_name: %s", video_name.c_str());
    return 721;
  }
  const int code = vxa::dynamic_ae::SaveVideoSampledInfoToProtobuf(
      info, vxa::dynamic_ae::GenFrontEndCachePathPb(video_name, input->second.cache_dir));
  if (code != 0) {
    VXA_LOGE("SaveFrontEndResultProto failed, cache file not written, video_name: %s, err_code: %d",
             video_name.c_str(), code);
    return 713;
  }
  return 0;
}

}  // namespace porta_cut
}  // namespace vxb
