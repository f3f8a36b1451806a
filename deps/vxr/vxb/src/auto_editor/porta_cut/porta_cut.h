#pragma once

// The automatic editor for a job of mixed footage: flat videos, panoramic
// videos analysed track by track and short special clips. The caller
// describes every video once, feeds the frames the editor asks for (or the
// camera's own analysis), and then asks for the sections of the edit and
// the music fitted to them. One caller thread drives an editor; only the
// back-end cancel may come from another thread.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "application/dynamic_ae/dynamic_ae_impl/cv_sampled_data.h"
#include "application/dynamic_ae/dynamic_ae_impl/dynamic_ae_types.h"
#include "application/dynamic_ae/dynamic_ae_impl/full_module_info.h"
#include "application/dynamic_ae/frontend/dispatcher.h"
#include "porta_cut_types.h"
#include "Utils/camfx_api.h"

namespace vxa {
namespace dynamic_ae {
class BackendImpl;
class DynamicAEVideo;
class ProgressManager;
}  // namespace dynamic_ae
}  // namespace vxa

namespace vxb {
namespace porta_cut {

class CAMFX_API PortaCut {
 public:
  // A panoramic section of the open video with the frame ids to decode for it.
  struct ZoltSection {
    vxa::zolt::Section section;
    std::vector<int32_t> sampled_frame_ids;
  };

  // What the scene back end keeps of each of its videos.
  struct BaseFullInfo {
    std::vector<std::pair<int32_t, int32_t>> sampled_areas;
    vxa::dynamic_ae::AdditionalInfo additional_info;
    std::vector<std::pair<int32_t, int32_t>> frame_ranges;
    vxa::dynamic_ae::VideoInfo video_info;
  };

  using SampledInfoMap = std::unordered_map<std::string, vxa::dynamic_ae::SampledModuleInfo>;
  using FullInfoMap = std::unordered_map<std::string, vxa::dynamic_ae::FullModuleInfo>;

  explicit PortaCut(const PortaCutConfig& config);
  ~PortaCut();
  PortaCut(const PortaCut&) = delete;
  PortaCut& operator=(const PortaCut&) = delete;

  // Validates and classifies every video of the job, reads back their
  // caches and says per video what to feed.
  int ParseVideoInfo(const std::vector<VideoInputInfo>& inputs, std::vector<VideoOutputInfo>& outputs);

  // Feeding: one video at a time.
  int VideoStart(const std::string& video_name);
  int VideoEnd();
  int VideoSectionStart(const std::pair<int, int>& section);
  int FeedPlaneOrSpecialFrame(const cv::Mat& frame, int frame_id);
  int VideoSectionEnd();

  // Special clips.
  int VideoSpecialSectionStart(const std::pair<int, int>& section);
  int FeedSpecialFrame(const cv::Mat& frame, int frame_id);
  int VideoSpecialSectionEnd();

  // Panoramic videos, track by track.
  int ParsePanoSections(const std::vector<vxa::zolt::Section>& sections,
                        std::map<int, std::vector<int>>& frame_ids_by_track);
  int VideoTrackSectionStart(int track_id);
  int FeedPanoFrame(const cv::Mat& frame, int frame_id);
  int VideoTrackSectionEnd();

  // The camera's own analysis of a video, in place of its frames.
  int FeedCameraFrontResult(const std::string& video_name, const std::vector<signed char>& serialized);
  int FeedCameraFrontResult(const std::string& video_name, const vxa::dynamic_ae::backend::AutoEditorSampledData& data);

  // Every video's sampled results by clip, and their per-frame expansion.
  int GetFrontedResult(SampledInfoMap& sampled_infos, FullInfoMap& full_infos);

  // The edit: sections and scene, then their mapping back to the sources.
  int RunBackendScene(std::function<void(int)> progress_callback, BackEndSceneResult& result);
  int FinalDealSections(std::vector<vxa::dynamic_ae::SectionInfo>& sections);

  // Fits the sections of an edit to music; needs no editor.
  static int RunBackendMusic(const InputMusicInfo& music_info,
                             const std::vector<vxa::dynamic_ae::MusicSectionInfo>& sections,
                             OutputMusicResult& result);

  // From another thread while a back end runs.
  int BackendCancle();
  int FrontEndCancle();

  // The modules a video's front end dispatches to.
  int GetModuleList(const std::string& video_name, std::vector<vxa::dynamic_ae::MODULE_NAME>& modules);

  // The front-end cache of a video in its cache folder.
  static int RecoveryFrontEndResult(const std::string& video_name, const std::string& cache_dir,
                                    vxa::dynamic_ae::SaveFrontendInfo& info, bool& has_cache);
  int SaveFrontEndResult(const std::string& video_name, const vxa::dynamic_ae::SaveFrontendInfo& info);

 private:
  friend class PortaCutTestAccess;

  std::vector<std::string> video_names_;
  std::string curr_infer_video_;
  std::pair<int, int> curr_section_{-1, -1};
  int curr_video_type_ = 0;
  std::pair<int, int> curr_special_section_{-1, -1};
  std::pair<int, int> curr_sampled_range_{0, 0};
  int curr_track_id_ = -1;
  std::unordered_map<std::string, VideoInputInfo> input_infos_;
  std::unordered_map<std::string, VideoOutputInfo> output_infos_;
  std::unordered_map<std::string, VideoInternalInfo> internal_infos_;
  vxa::dynamic_ae::ModelInfo model_info_;
  vxa::dynamic_ae::BackendConfig backend_config_;
  float sample_time_budget_ = 480.0f;
  std::unordered_map<std::string, std::unique_ptr<vxa::dynamic_ae::DynamicAEVideo>> plane_videos_;
  std::unique_ptr<vxa::dynamic_ae::DynamicAEVideo> pano_track_;
  std::unordered_map<int, ZoltSection> curr_zolt_section_infos;
  std::unique_ptr<vxa::dynamic_ae::DynamicAEVideo> special_video_;
  vxa::dynamic_ae::SpecialFrontResult curr_special_result_;
  vxa::dynamic_ae::PanoFrontResult curr_pano_result_;
  vxa::dynamic_ae::PanoFrontResult::TrackFrontInfo curr_track_info_;
  SampledInfoMap camera_plane_results_;
  SampledInfoMap cached_plane_results_;
  std::unordered_map<std::string, vxa::dynamic_ae::PanoFrontResult> cached_pano_results_;
  std::unordered_map<std::string, vxa::dynamic_ae::PanoFrontResult> pano_results_;
  std::unordered_map<std::string, vxa::dynamic_ae::SpecialFrontResult> special_results_;
  std::shared_ptr<vxa::dynamic_ae::BackendImpl> backend_impl_;
  std::shared_ptr<vxa::dynamic_ae::ProgressManager> progress_manager_;
  std::unordered_map<std::string, BaseFullInfo> full_info_map_;
  std::shared_ptr<vxa::dynamic_ae::ModuleManager> module_manager_;
  int thread_num_ = 2;
};

// The handle mode (0 to 4) of a video, from its shooting mode.
CAMFX_API int GetProcessType(const VideoInputInfo& input);
// The handle mode, and in `names` the analysis names of that mode.
CAMFX_API int GetHandleModeAndList(const VideoInputInfo& input, std::vector<std::string>& names);
// The module of an analysis name; 700 for a name it does not know.
CAMFX_API int GetModuleNameFrontHandle(const std::string& name, vxa::dynamic_ae::MODULE_NAME& module);

// True when a section lies within the trim ranges the user kept.
CAMFX_API bool CheckPanoSectionTrim(const std::pair<int, int>& section,
                                    const std::vector<std::pair<int, int>>& trim_ranges);

// Keeps the clips whose full results are complete for every analysis their
// video was run with. A clip's video is found by the `group_key` of its
// description (the name of the video it was cut from); 716 for a clip
// without description or whose video has no internal record.
CAMFX_API int CheckFullInfoMap(std::unordered_map<std::string, vxa::dynamic_ae::VideoInfo> video_infos,
                               const std::unordered_map<std::string, VideoInternalInfo>& internal_infos,
                               std::unordered_map<std::string, vxa::dynamic_ae::FullModuleInfo>& full_info_map);
CAMFX_API bool CheckDetect(const vxa::dynamic_ae::FullDetItem& item);
CAMFX_API bool CheckItem(const vxa::dynamic_ae::FullModuleItem& item);
CAMFX_API bool CheckVideoScene(const vxa::dynamic_ae::FullSceneItem& item);
CAMFX_API bool CheckDedupFeat(const vxa::dynamic_ae::SampledDedupFeat& item);

}  // namespace porta_cut
}  // namespace vxb
