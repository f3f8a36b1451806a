#include "porta_cut.h"
#include "util/vxa_log.h"

namespace vxb {
namespace porta_cut {

namespace camera_detail {

using Data = vxa::dynamic_ae::backend::AutoEditorSampledData;

bool IdsInside(const std::vector<int32_t>& ids, int frame_count) {
  for (int32_t id : ids) {
    if (id < 0 || id >= frame_count) return false;
  }
  return true;
}

// The editor's expansion of sampled results reads every list of a group
// at each of its frame ids, and the merged detections at the animal
// group's ids: a record that does not hold that shape, or names frames
// the video does not have, is refused.
bool FitsVideo(const Data& data, int frame_count) {
  const size_t merged = data.animal.frame_ids.size();
  if (!IdsInside(data.animal.frame_ids, frame_count)) return false;
  for (const Data::DetGroup* g : {&data.animal, &data.baby, &data.pcd, &data.face}) {
    if (g->scores.size() != merged || g->results.size() != merged) return false;
  }
  const Data::DetGroup& scenery = data.scenery;
  if (scenery.scores.size() != scenery.frame_ids.size() || scenery.results.size() != scenery.frame_ids.size() ||
      !IdsInside(scenery.frame_ids, frame_count)) {
    return false;
  }
  for (const Data::ScoreGroup* g : {&data.pov, &data.occlusion, &data.places, &data.emotion, &data.relic,
                                    &data.highlight, &data.doing, &data.hl_waste, &data.hl_waste_filter, &data.shake,
                                    &data.motion}) {
    if (g->scores.size() != g->frame_ids.size() || !IdsInside(g->frame_ids, frame_count)) return false;
  }
  for (const Data::VectorGroup* g : {&data.dedup, &data.video_scene}) {
    if (g->values.size() != g->frame_ids.size() || !IdsInside(g->frame_ids, frame_count)) return false;
  }
  return true;
}

}  // namespace camera_detail

int PortaCut::FeedCameraFrontResult(const std::string& video_name, const std::vector<signed char>& serialized) {
  auto output = output_infos_.find(video_name);
  if (output == output_infos_.end()) {
    VXA_LOGE("FeedCameraFrontResult failed, video name not found in output, %s", video_name.c_str());
    return 716;
  }
  if (!output->second.need_camera_result) {
    VXA_LOGE("FeedCameraFrontResult failed, no need to feed camera front result, video_name: %s",
             video_name.c_str());
    return 700;
  }
  // The camera's analysis has no serialised form this editor can read: the
  // bytes are refused, never taken as delivered. The video still waits for
  // its result as a record.
  VXA_LOGE("FeedCameraFrontResult failed, unreadable serialized camera result (%d bytes), video_name: %s",
           static_cast<int>(serialized.size()), video_name.c_str());
  return 700;
}

int PortaCut::FeedCameraFrontResult(const std::string& video_name,
                                    const vxa::dynamic_ae::backend::AutoEditorSampledData& data) {
  auto output = output_infos_.find(video_name);
  if (output == output_infos_.end()) {
    VXA_LOGE("FeedCameraFrontResult failed, video name not found in output, %s", video_name.c_str());
    return 716;
  }
  if (!output->second.need_camera_result) {
    VXA_LOGE("FeedCameraFrontResult failed, no need to feed camera front result, video_name: %s",
             video_name.c_str());
    return 700;
  }
  auto input = input_infos_.find(video_name);
  if (input == input_infos_.end()) {
    VXA_LOGE("FeedCameraFrontResult failed, video name not found in input info, %s", video_name.c_str());
    return 716;
  }
  if (!camera_detail::FitsVideo(data, input->second.frame_count)) {
    VXA_LOGE("FeedCameraFrontResult failed, camera front result does not fit the video, video_name: %s",
             video_name.c_str());
    return 700;
  }
  vxa::dynamic_ae::SampledModuleInfo sampled;
  vxa::dynamic_ae::TransCvSampledToSampledInfo(data, sampled);

  vxa::dynamic_ae::SaveFrontendInfo record;
  record.plane_sampled_info.finished_area.emplace_back(0, input->second.frame_count);
  record.plane_sampled_info.sampled_info = sampled;
  (void)SaveFrontEndResult(video_name, record);

  sampled.video_info.fps = input->second.fps;
  sampled.video_info.frame_count = input->second.frame_count;
  sampled.video_info.video_name = video_name;
  camera_plane_results_[video_name] = std::move(sampled);
  return 0;
}

}  // namespace porta_cut
}  // namespace vxb
