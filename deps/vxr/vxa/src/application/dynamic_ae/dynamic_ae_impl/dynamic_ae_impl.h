#pragma once

// The front end of the automatic editor for a set of flat videos: one
// sampling state per video, forwarding of the driver's per-video calls, the
// video's cache once its sampling is finished, and the completion of the
// per-frame series before the edit.

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "application/dynamic_ae/dynamic_ae_impl/cv_sampled_data.h"
#include "application/dynamic_ae/dynamic_ae_impl/dynamic_ae_video.h"
#include "application/dynamic_ae/dynamic_ae_impl/full_module_info.h"

namespace vxa {
namespace dynamic_ae {

class BackendImpl;

class CAMFX_API DynamicAEImpl {
 public:
  DynamicAEImpl(const DynamicAEConfig& config, const std::unordered_map<std::string, VideoInfo>& video_infos);

  // Makes the sampling state of a video of the job, sharing `frontend`;
  // 700 for a video the job does not describe.
  int AddVideo(const std::string& video_name, const ModuleConfig& module_config, const SampledAreaConfig& config,
               std::shared_ptr<FrontendImpl> frontend);

  int GetSampledAreas(const std::string& video_name, SampledAreaResult& result);
  int StartArea(const std::string& video_name, const std::pair<int, int>& area);
  int Run(const std::string& video_name, int frame_id, cv::Mat image, const std::pair<int, int>& area);
  int UpdateFinishedAera(const std::string& video_name, const std::pair<int, int>& area);
  int GetSingleSampledVideoResult(const std::string& video_name, bool& finished, SampledAreaResult& result);

  // The back end that GetResult edits with; shared with its canceller.
  void SetBackend(std::shared_ptr<BackendImpl> backend) { backend_ = std::move(backend); }

  // Expands every video's sampled results, completes the series and runs
  // the edit. On success `result` holds the sections and the scene of the
  // edit; on failure (702 without a back end, or the edit's own code, a
  // cancel included) it is left as it was.
  int GetResult(DynamicAEResult& result);

  int HandleFullInfo(const std::unordered_map<std::string, AdditionalInfo>& additional_infos,
                     std::unordered_map<std::string, FullModuleInfo>& full_infos);
  int SetCvFlowSampledData(const std::unordered_map<std::string, backend::AutoEditorSampledData>& records);
  void PrintPerfInfos() {}

  const std::unordered_map<std::string, SampledModuleInfo>& CvSampledInfos() const { return cv_sampled_infos_; }
  const std::unordered_map<std::string, VideoInfo>& VideoInfos() const { return video_infos_; }

 private:
  std::unordered_map<std::string, VideoInfo> video_infos_;
  std::unordered_map<std::string, std::unique_ptr<DynamicAEVideo>> video_dict_;
  PpsConfig pps_config_;
  DynamicAEConfig ae_config_;
  std::shared_ptr<BackendImpl> backend_;
  std::unordered_map<std::string, SampledModuleInfo> cv_sampled_infos_;
};

}  // namespace dynamic_ae
}  // namespace vxa
