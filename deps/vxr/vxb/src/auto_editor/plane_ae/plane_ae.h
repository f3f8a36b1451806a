#pragma once

// The automatic editor for flat footage. One object serves one editing job:
// the caller describes every video once, feeds the frames each video asks
// for (or hands over the camera's own analysis), and runs the back end for
// the sections of the edit. Every video's analysis is kept in a JSON cache
// in the caller's cache folder, so that a later job on the same video
// analyses only what is still pending.
//
// One caller thread drives the editor; only BackendCancle is meant for a
// second thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "Utils/camfx_api.h"
#include "application/dynamic_ae/backend/backend_config.h"
#include "application/dynamic_ae/dynamic_ae_impl/cv_sampled_data.h"
#include "application/dynamic_ae/dynamic_ae_impl/dynamic_ae_types.h"
#include "application/dynamic_ae/frontend/dispatcher.h"

namespace vxa {
namespace dynamic_ae {
class DynamicAEVideo;
class ModuleManager;
class BackendImpl;
class ProgressManager;
enum StrategyType : int32_t;
}  // namespace dynamic_ae
}  // namespace vxa

namespace vxb {
namespace plane_ae {

struct PlaneAeConfig {
  vxa::dynamic_ae::ModelInfo model_info;
  // Only its three floats are taken.
  vxa::dynamic_ae::BackendConfig backend_config;
};

struct VideoInputInfo {
  // Key of the video in the job and part of its cache file's name.
  std::string video_name;
  float fps = 0.f;
  int frame_count = 0;
  // Folder of the video's front-end cache; empty for no cache.
  std::string cache_dir;
  // The camera supplies this video's analysis; no frames are sent.
  bool use_camera_result = false;
  std::unordered_map<int, std::vector<std::pair<float, float>>> additional_infos;
};

struct VideoOutputInfo {
  std::string video_name;
  bool need_camera_result = false;
  bool need_send_frame = true;
  // One list per area still to analyse, in area order: the ids of the frames
  // to decode and feed. An area is opened as [first id, last id] of its list.
  std::vector<std::vector<int>> sampled_frames;
};

// Per-video base of the full results, local to one back-end run.
struct BaseFullInfo {
  std::vector<std::pair<int, int>> sampled_areas;
  vxa::dynamic_ae::AdditionalInfo additional_info;
};

struct BackendResult {
  std::vector<vxa::dynamic_ae::SectionInfo> sections;
  std::string scene;
  vxa::dynamic_ae::StrategyType strategy_type{};
};

class PlaneAe {
 public:
  CAMFX_API explicit PlaneAe(const PlaneAeConfig& config);
  CAMFX_API ~PlaneAe();
  PlaneAe(const PlaneAe&) = delete;
  PlaneAe& operator=(const PlaneAe&) = delete;

  // Reads the job; `outputs` must come in empty and receives one answer per
  // input: 700 for a name that cannot name a cache file in its folder, 715
  // for a damaged cache (set aside, so that the next call analyses the
  // video again), 707 when the answers do not match the inputs.
  CAMFX_API int ParseVideoInfo(const std::vector<VideoInputInfo>& inputs, std::vector<VideoOutputInfo>& outputs);
  CAMFX_API int VideoStart(std::string video_name);
  CAMFX_API int VideoSectionStart(std::pair<int, int> section);
  CAMFX_API int FeedPlaneFrame(const cv::Mat& frame, int frame_id);
  CAMFX_API int VideoSectionEnd();
  // Writes the current video's cache (whole or not at all) and ends it.
  CAMFX_API int VideoEnd();
  CAMFX_API int FeedCameraFrontResult(const std::string& video_name, const vxa::dynamic_ae::backend::AutoEditorSampledData& data);
  // Serialised camera results are not readable: refused with 700 (716 for
  // a video the job did not answer), nothing is stored.
  CAMFX_API int FeedCameraFrontResult(const std::string& video_name, const std::vector<int8_t>& data);
  CAMFX_API int FeedImu();

  // The edit of every analysed video. A cancelled or failed edit returns the
  // back end's code and leaves `result` as it was.
  CAMFX_API int RunBackend(std::function<void(int)> progress, BackendResult& result);
  // From another thread: stops a running RunBackend and waits until the job
  // has seen the request. 702 before the first RunBackend.
  CAMFX_API int BackendCancle();

 private:
  friend class PlaneAeTestAccess;
  std::shared_ptr<vxa::dynamic_ae::BackendImpl> CurrentBackend();

  std::vector<std::string> video_names_;
  std::string curr_infer_video_;
  std::pair<int, int> curr_section_{-1, -1};
  std::unordered_map<std::string, VideoInputInfo> input_infos_;
  std::unordered_map<std::string, VideoOutputInfo> output_infos_;
  vxa::dynamic_ae::ModelInfo model_info_;
  vxa::dynamic_ae::BackendConfig backend_config_;
  float sample_time_budget_ = 480.f;
  std::unordered_map<std::string, std::unique_ptr<vxa::dynamic_ae::DynamicAEVideo>> plane_videos_;
  std::unordered_map<std::string, vxa::dynamic_ae::SampledModuleInfo> camera_plane_results_;
  std::unordered_map<std::string, vxa::dynamic_ae::SampledModuleInfo> cached_plane_results_;
  std::shared_ptr<vxa::dynamic_ae::BackendImpl> backend_impl_;
  std::shared_ptr<vxa::dynamic_ae::ProgressManager> progress_manager_;
  std::shared_ptr<vxa::dynamic_ae::ModuleManager> module_manager_;
  int thread_num_ = 2;
  std::vector<vxa::dynamic_ae::MODULE_NAME> module_list_;
  // Held only to publish and read backend_impl_ across the canceller's thread.
  std::mutex backend_mutex_;
};

}  // namespace plane_ae
}  // namespace vxb
