/*
 * Runs an edit job over several videos in stages. ParseVideoInfo sorts the inputs into those
 * restored from a cache, those waiting for a camera result and those that need frames. For the
 * last group the caller goes through VideoStart, VideoSectionStart, FeedPlaneFrame,
 * VideoSectionEnd and VideoEnd, one video and one section at a time, tracked by curr_infer_video_
 * and curr_section_. RunBackend then merges the camera, cached and freshly computed results by
 * video name and produces the sections, while BackendCancle can reach the running backend through
 * a pointer guarded by a mutex.
 */
#include "plane_ae.h"

#include <algorithm>
#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

#include "application/dynamic_ae/backend/backend_impl.h"
#include "application/dynamic_ae/backend/backend_strategy.h"
#include "application/dynamic_ae/backend/progress_manager.h"
#include "application/dynamic_ae/dynamic_ae_impl/dynamic_ae_video.h"
#include "application/dynamic_ae/dynamic_ae_impl/frontend_cache.h"
#include "application/dynamic_ae/dynamic_ae_impl/full_module_info.h"
#include "application/dynamic_ae/modules/register.h"
#include "util/vxa_log.h"

namespace vxb {
namespace plane_ae {

namespace ae = vxa::dynamic_ae;

namespace {

// Codes for failures found in this class. Codes from the front end, the video objects and the
// backend are mostly passed through unchanged, so a caller can also see values outside this list.
constexpr int kInvalidInput = 700;
constexpr int kMissingVideo = 702;
constexpr int kCountMismatch = 707;
constexpr int kCacheNotOpened = 713;
constexpr int kNotConverted = 714;
constexpr int kCacheNotRestored = 715;
constexpr int kVideoNotFound = 716;
constexpr int kVideoOpen = 717;
constexpr int kNoVideoOpen = 718;
constexpr int kSectionOpen = 719;
constexpr int kNoSectionOpen = 720;
constexpr int kNoCacheDir = 721;

// {-1, -1} marks that no section is open; both halves must be -1, so a pair with just one of them
// counts as open.
bool IsClosed(const std::pair<int, int>& section) { return section.first == -1 && section.second == -1; }

ae::AdditionalInfo ToAdditionalInfo(const VideoInputInfo& input) {
  ae::AdditionalInfo info;
  info.ranges.max_load_factor(input.additional_infos.max_load_factor());
  info.ranges = input.additional_infos;
  return info;
}

ae::VideoInfo ToVideoInfo(const VideoInputInfo& input) {
  ae::VideoInfo info;
  info.fps = input.fps;
  info.frame_count = input.frame_count;
  info.video_name = input.video_name;
  return info;
}

// Fixed weights that RunBackend applies to each video. They are not normalised: the nonzero ones
// add up to 1.63, so a change to one does not keep a fixed sum.
ae::PpsConfig FlatPpsConfig() {
  ae::PpsConfig config;
  config.pcd = 0.f;
  config.places = 0.f;
  config.gaussian = 0.02f;
  config.motion = 0.f;
  config.occlusion = 0.f;
  config.relic = 0.08f;
  config.scenery_det = 0.35f;
  config.scenery = 0.f;
  config.pov = 0.02f;
  config.face = 0.02f;
  config.baby = 0.15f;
  config.animal = 0.15f;
  config.emotion = 0.16f;
  config.doing = 0.18f;
  config.hl = 0.2f;
  config.hlwaste = 0.f;
  config.hl_waste_filter = 0.f;
  config.shake = 0.f;
  config.video_scene = 0.f;
  config.imu = 0.3f;
  config.face_distortion = 0.f;
  config.figure_cut = 0.f;
  config.pano_dewaste = 0.f;
  config.additional_weights = {{13, 0.f}, {14, 0.f}};
  return config;
}

}  // namespace

// module_list_ is the set of modules that ParseVideoInfo requests for each front end it creates.
PlaneAe::PlaneAe(const PlaneAeConfig& config)
    : model_info_(config.model_info),
      module_list_{ae::kHighlight, ae::kRelic,      ae::kOcclusion, ae::kPov,       ae::kPlaces,  ae::kScene,
                   ae::kMotion,    ae::kShake,      ae::kSceneryDet, ae::kDedupFeat, ae::kEmotion, ae::kDedupSscd} {
  backend_config_.target_duration = config.backend_config.target_duration;
  backend_config_.min_duration = config.backend_config.min_duration;
  backend_config_.max_duration = config.backend_config.max_duration;
  // Has to come before the manager is built, because the manager is given model_info_ as it stands
  // at that moment.
  if (model_info_.modify_model_path) ae::ModifyModelPath(model_info_, thread_num_);
  // One manager is shared by the front ends of the videos.
  module_manager_ = std::make_shared<ae::ModuleManager>(model_info_);
}

// Defined here, where DynamicAEVideo is a complete type, as destroying the unique_ptr values in
// plane_videos_ requires.
PlaneAe::~PlaneAe() = default;

// Appends one output per input, but not in input order: camera videos come first, then videos with
// nothing left to analyse, then those that need frames. Callers must match by video_name, and must
// pass outputs in empty, since its size is compared with that of inputs at the end.
int PlaneAe::ParseVideoInfo(const std::vector<VideoInputInfo>& inputs, std::vector<VideoOutputInfo>& outputs) {
  video_names_.clear();
  video_names_.reserve(inputs.size());
  input_infos_.clear();
  for (const VideoInputInfo& input : inputs) {
    video_names_.push_back(input.video_name);
    // For a repeated name emplace keeps the first input, and later lookups of fps, frame count and
    // cache folder use that one.
    input_infos_.emplace(input.video_name, input);
  }

  // A cache file is named after its video: a name that would put it
  // elsewhere than in the cache folder is refused before anything is read.
  for (const VideoInputInfo& input : inputs) {
    if (!input.cache_dir.empty() && !ae::IsSafeCacheName(input.video_name)) {
      VXA_LOGE("ParseVideoInfo failed, video name unusable as a cache file name, video_name: %s",
               input.video_name.c_str());
      return kInvalidInput;
    }
  }

  // Holds a video only if its cache was read successfully; the steps below take presence in this
  // map as the sign of a usable cache.
  std::unordered_map<std::string, ae::SaveFrontendInfo> restored;
  for (const VideoInputInfo& input : inputs) {
    if (input.cache_dir.empty()) continue;
    ae::SaveFrontendInfo info;
    const int code = ae::LoadFrontendCacheJson(input.cache_dir, input.video_name, info);
    // A missing cache is the normal state of a first analysis, so the video simply stays out of
    // the map. Any other nonzero code stops the whole call.
    if (code == ae::kAeCacheMissing) {
      VXA_LOGI("Failed to open file: %s", ae::GenFrontEndCachePath(input.video_name, input.cache_dir).c_str());
      continue;
    }
    if (code != 0) {
      // The damaged file was set aside: the next job analyses the video anew.
      VXA_LOGE("RecoveryFrontendInfoFromJson failed, video_name: %s", input.video_name.c_str());
      return kCacheNotRestored;
    }
    restored[input.video_name] = std::move(info);
  }

  // Camera videos are settled in this loop and the rest are kept as pointers into inputs, which
  // stay valid because inputs is not changed during the call.
  std::vector<const VideoInputInfo*> flat;
  for (const VideoInputInfo& input : inputs) {
    if (!input.use_camera_result) {
      flat.push_back(&input);
      continue;
    }
    auto found = restored.find(input.video_name);
    VideoOutputInfo out;
    out.video_name = input.video_name;
    out.need_camera_result = found == restored.end();
    out.need_send_frame = false;
    outputs.push_back(std::move(out));
    // A restored camera result lands in the same map that FeedCameraFrontResult fills, so
    // RunBackend treats both alike.
    if (found != restored.end()) camera_plane_results_[input.video_name] = found->second.plane_sampled_info.sampled_info;
  }

  struct Work {
    const VideoInputInfo* input;
    // Length of video still to be analysed, used below to weigh how the sampling time is shared.
    double seconds;
  };
  std::vector<Work> work;
  double total = 0.0;
  for (const VideoInputInfo* input : flat) {
    auto found = restored.find(input->video_name);
    double seconds = 0.0;
    if (found != restored.end()) {
      // With a cache only the pending frame ranges count: ranges {0, 90} and {150, 210} at 30 fps
      // leave 3 + 2 = 5 seconds.
      for (const auto& area : found->second.plane_sampled_info.pending_area) {
        seconds += (area.second - area.first) / static_cast<double>(input->fps);
      }
    } else {
      // Without a cache the whole video is pending: 300 frames at 30 fps give 10 seconds.
      seconds = input->frame_count / static_cast<double>(input->fps);
    }
    if (seconds > 0.0) {
      work.push_back({input, seconds});
      total += seconds;
      continue;
    }
    // Nothing is left to analyse, either because the cache is complete or because the video has no
    // frames. No frames are requested, and only the cached case leaves a result for RunBackend.
    VideoOutputInfo out;
    out.video_name = input->video_name;
    out.need_camera_result = false;
    out.need_send_frame = false;
    outputs.push_back(std::move(out));
    if (found != restored.end()) {
      cached_plane_results_[input->video_name] = found->second.plane_sampled_info.sampled_info;
    } else {
      VXA_LOGE("No frontend info for video: %s", input->video_name.c_str());
    }
  }

  if (!work.empty()) {
    const double n = static_cast<double>(work.size());
    // Guaranteed share per video: 3 seconds, or the average pending length if that is shorter. Two
    // videos with 4 pending seconds in total get 2 each.
    const double least = std::min(total / n, 3.0);
    for (const Work& item : work) {
      // What remains after the guaranteed shares is split by pending length, so the budgets add up
      // to sample_time_budget_. For videos of 30 and 10 seconds and a budget B, least is 3 and the
      // shares are (B - 6) * 0.75 + 3 and (B - 6) * 0.25 + 3.
      const double budget = (sample_time_budget_ - n * least) * item.seconds / total + least;
      ae::DispatcherConfig dispatcher = ae::CreateDispatcherConfig(module_list_);
      dispatcher.thread_num = thread_num_;
      // Each video gets a front end of its own, which is then moved into its DynamicAEVideo.
      auto frontend = std::make_shared<ae::FrontendImpl>(dispatcher, module_manager_);
      const int open = frontend->IsOpen();
      if (open != 0) {
        VXA_LOGE("DynamicAE: init frontend failed, error code is %d, video_name: %s", open,
                 item.input->video_name.c_str());
        return open;
      }
      ae::SampledAreaConfig area_config;
      area_config.sample_seconds = static_cast<float>(budget);
      area_config.additional_info = ToAdditionalInfo(*item.input);
      auto found = restored.find(item.input->video_name);
      // Hands over the results already in the cache, whose pending ranges were the basis of this
      // video's budget.
      if (found != restored.end()) area_config.front_result = found->second.plane_sampled_info;
      plane_videos_[item.input->video_name] = std::make_unique<ae::DynamicAEVideo>(
          ToVideoInfo(*item.input), ae::ModuleConfig(), area_config, std::move(frontend));
    }
  }

  for (auto& entry : plane_videos_) {
    if (!entry.second) {
      VXA_LOGE("ParseVideoInfo failed, null plane video ptr, video_name: %s", entry.first.c_str());
      return kMissingVideo;
    }
    ae::SampledAreaResult areas;
    const int code = entry.second->GetSampledAreas({}, areas);
    if (code != 0) {
      VXA_LOGE("ParseVideoInfo: GetSampledAreas failed, video_name: %s", entry.first.c_str());
      return code;
    }
    VideoOutputInfo out;
    out.video_name = entry.first;
    out.need_camera_result = false;
    out.need_send_frame = true;
    // One inner list per area keeps the areas apart, as frames can be fed only while a section is
    // open.
    for (const auto& area : areas.areas) {
      std::vector<int> ids;
      ids.reserve(area.frames.size());
      for (const ae::FrameItem& frame : area.frames) ids.push_back(frame.frame_id);
      out.sampled_frames.push_back(std::move(ids));
    }
    outputs.push_back(std::move(out));
  }

  // Two inputs with the same name that both need frames share one entry in plane_videos_ and so
  // give one output for two inputs, which is caught here.
  if (outputs.size() != inputs.size()) {
    VXA_LOGE("ParseVideoInfo failed, outputs size not equal inputs, outputs size: %d, inputs size: %d",
             static_cast<int>(outputs.size()), static_cast<int>(inputs.size()));
    return kCountMismatch;
  }
  // FeedCameraFrontResult later looks here to decide whether a video was parsed and whether it
  // waits for a camera result.
  for (const VideoOutputInfo& out : outputs) output_infos_.emplace(out.video_name, out);
  return 0;
}

int PlaneAe::VideoStart(std::string video_name) {
  if (!curr_infer_video_.empty()) {
    VXA_LOGE("VideoStart failed, current video is infering, curr video name: %s, input video name: %s",
             curr_infer_video_.c_str(), video_name.c_str());
    return kVideoOpen;
  }
  // Only videos that needed frames have an entry, so a name settled from a cache or left to the
  // camera is answered with kVideoNotFound.
  if (plane_videos_.find(video_name) == plane_videos_.end()) {
    VXA_LOGE("VideoStart failed, no inited plane video, video_name: %s", video_name.c_str());
    return kVideoNotFound;
  }
  curr_infer_video_ = std::move(video_name);
  curr_section_ = {-1, -1};
  return 0;
}

int PlaneAe::VideoSectionStart(std::pair<int, int> section) {
  if (curr_infer_video_.empty()) {
    VXA_LOGE("Video section start failed, current video is not infering");
    return kNoVideoOpen;
  }
  if (!IsClosed(curr_section_)) {
    VXA_LOGE("Video section start failed, current video section is infering, input video section: [%d, %d], "
             "infering_section: [%d, %d]",
             section.first, section.second, curr_section_.first, curr_section_.second);
    return kSectionOpen;
  }
  auto video = plane_videos_.find(curr_infer_video_);
  if (video == plane_videos_.end()) {
    VXA_LOGE("VideoSectionStart failed, no inited plane video, video_name: %s", curr_infer_video_.c_str());
    return kVideoNotFound;
  }
  if (!video->second) {
    VXA_LOGE("VideoSectionStart failed, null plane video ptr, video_name: %s", curr_infer_video_.c_str());
    return kMissingVideo;
  }
  const int code = video->second->StartArea(section.first, section.second);
  if (code != 0) {
    VXA_LOGE("VideoSectionStart: StartArea failed, video_name: %s, section: [%d, %d], error_code: %d",
             curr_infer_video_.c_str(), section.first, section.second, code);
    return code;
  }
  // Recorded only once StartArea has succeeded; after a failure no section is open and the caller
  // may start one again.
  curr_section_ = section;
  return 0;
}

int PlaneAe::FeedPlaneFrame(const cv::Mat& frame, int frame_id) {
  if (curr_infer_video_.empty()) {
    VXA_LOGE("FeedPlaneFrame failed, current video is not infering");
    return kNoVideoOpen;
  }
  if (IsClosed(curr_section_)) {
    VXA_LOGE("FeedPlaneFrame failed, current video section is not infering");
    return kNoSectionOpen;
  }
  auto video = plane_videos_.find(curr_infer_video_);
  if (video == plane_videos_.end()) {
    VXA_LOGE("FeedPlaneFrame failed, no inited plane video, video_name: %s", curr_infer_video_.c_str());
    return kVideoNotFound;
  }
  if (!video->second) {
    VXA_LOGE("FeedPlaneFrame failed, null plane video ptr, video_name: %s", curr_infer_video_.c_str());
    return kMissingVideo;
  }
  // The frame id is not compared with curr_section_ here; it goes to Run as given, and Run's code
  // goes back unchanged.
  return video->second->Run(frame_id, frame);
}

int PlaneAe::VideoSectionEnd() {
  if (curr_infer_video_.empty()) {
    VXA_LOGE("VideoSectionEnd failed, current video is not infering");
    return kNoVideoOpen;
  }
  if (IsClosed(curr_section_)) {
    VXA_LOGE("VideoSectionEnd failed, current video section is not infering, video_name: %s",
             curr_infer_video_.c_str());
    return kNoSectionOpen;
  }
  auto video = plane_videos_.find(curr_infer_video_);
  if (video == plane_videos_.end()) {
    VXA_LOGE("VideoSectionEnd failed, no inited plane video, video_name: %s", curr_infer_video_.c_str());
    return kVideoNotFound;
  }
  if (!video->second) {
    VXA_LOGE("VideoSectionEnd failed, null plane video ptr, video_name: %s", curr_infer_video_.c_str());
    return kMissingVideo;
  }
  // Reports the range as finished, which must succeed before the section is closed. On failure
  // curr_section_ stays set, so VideoSectionStart keeps answering kSectionOpen.
  const int code = video->second->UpdateFinishedAera(curr_section_.first, curr_section_.second);
  if (code != 0) {
    VXA_LOGE("VideoSectionEnd: UpdateFinishedAera failed, video_name: %s, section: [%d, %d], error_code: %d",
             curr_infer_video_.c_str(), curr_section_.first, curr_section_.second, code);
    return code;
  }
  curr_section_ = {-1, -1};
  return 0;
}

// Writes the video's front-end result to its cache file and then releases the video slot. A
// section still open is dropped without being reported as finished, so VideoSectionEnd has to come
// first. The video object stays in plane_videos_, from where RunBackend takes its results.
int PlaneAe::VideoEnd() {
  if (curr_infer_video_.empty()) {
    VXA_LOGE("VideoEnd failed, current video is not infering");
    return kNoVideoOpen;
  }
  auto video = plane_videos_.find(curr_infer_video_);
  if (video == plane_videos_.end()) {
    VXA_LOGE("VideoEnd failed, no inited plane video, video_name: %s", curr_infer_video_.c_str());
    return kVideoNotFound;
  }
  if (!video->second) {
    VXA_LOGE("VideoEnd failed, null plane video ptr, video_name: %s", curr_infer_video_.c_str());
    return kMissingVideo;
  }
  std::string text;
  int code = 0;
  try {
    nlohmann::json doc;
    code = ae::SaveVideoSampledInfoToJson(video->second->GetFrontendSaveInfo(), doc);
    if (code == 0) text = doc.dump();
  } catch (const std::exception& e) {
    // A score that JSON cannot hold (text that is not UTF-8, for one).
    VXA_LOGE("VideoEnd: front-end result not convertible: %s", e.what());
    // dump throws after code has already become 0; without this mark the empty text would be
    // written out as the cache.
    if (code == 0) code = -1;
  }
  if (code != 0) {
    VXA_LOGE("VideoEnd: SaveVideoSampledInfoToJson failed, err_code: %d", code);
    return kNotConverted;
  }
  auto input = input_infos_.find(curr_infer_video_);
  if (input == input_infos_.end()) {
    VXA_LOGE("VideoEnd failed, no found input info, video_name: %s", curr_infer_video_.c_str());
    return kVideoNotFound;
  }
  if (input->second.cache_dir.empty()) {
    VXA_LOGE("VideoEnd failed cache_dir is empty, video_name: %s", curr_infer_video_.c_str());
    return kNoCacheDir;
  }
  // Written to a temporary file that replaces the cache only once complete,
  // so that an interrupted write never leaves half a cache behind.
  const std::string path = ae::GenFrontEndCachePath(curr_infer_video_, input->second.cache_dir);
  if (ae::WriteFileAtomically(path, text) != 0) {
    VXA_LOGE("VideoEnd failed, failed to open file: %s", path.c_str());
    return kCacheNotOpened;
  }
  // Reached only after the cache is written. Each earlier return leaves the video current, so
  // VideoStart answers kVideoOpen until VideoEnd succeeds.
  curr_infer_video_.clear();
  curr_section_ = {-1, -1};
  return 0;
}

int PlaneAe::FeedCameraFrontResult(const std::string& video_name,
                                   const ae::backend::AutoEditorSampledData& data) {
  auto output = output_infos_.find(video_name);
  if (output == output_infos_.end()) {
    VXA_LOGE("FeedCameraFrontResult failed, video name not found in output, %s", video_name.c_str());
    return kVideoNotFound;
  }
  // Refuses data for videos that are analysed from frames or whose camera result was already
  // restored from a cache.
  if (!output->second.need_camera_result) {
    VXA_LOGE("FeedCameraFrontResult failed, no need to feed camera front result, video_name: %s",
             video_name.c_str());
    return kInvalidInput;
  }
  auto input = input_infos_.find(video_name);
  if (input == input_infos_.end()) {
    VXA_LOGE("FeedCameraFrontResult failed, video name not found in input info, %s", video_name.c_str());
    return kVideoNotFound;
  }
  ae::SampledModuleInfo info;
  ae::TransCvSampledToSampledInfo(data, info);
  // Set after the conversion, so that frame rate, length and name come from the parsed input.
  info.video_info.fps = input->second.fps;
  info.video_info.frame_count = input->second.frame_count;
  info.video_info.video_name = video_name;
  // Assignment replaces an earlier result, so feeding the same video twice keeps the later data.
  camera_plane_results_[video_name] = std::move(info);
  return 0;
}

int PlaneAe::FeedCameraFrontResult(const std::string& video_name, const std::vector<int8_t>& /*data*/) {
  // No serialised form of the camera's results is defined: taking the bytes
  // and answering 0 would tell the caller its analysis arrived when none did.
  if (output_infos_.find(video_name) == output_infos_.end()) {
    VXA_LOGE("FeedCameraFrontResult failed, video name not found in output, %s", video_name.c_str());
    return kVideoNotFound;
  }
  VXA_LOGE("FeedCameraFrontResult failed, serialised camera results are not readable, video_name: %s",
           video_name.c_str());
  return kInvalidInput;
}

int PlaneAe::FeedImu() { return 0; }

// Returns a copy of the pointer taken under the lock, so the backend stays alive for the caller
// even if a new RunBackend replaces the member meanwhile.
std::shared_ptr<ae::BackendImpl> PlaneAe::CurrentBackend() {
  std::lock_guard<std::mutex> lock(backend_mutex_);
  return backend_impl_;
}

// Gathers results from three maps, lets the backend complete and edit them, and fills result only
// on success. The mutex covers the backend and progress pointers, not the result maps, so parsing
// and feeding calls must not overlap with this one.
int PlaneAe::RunBackend(std::function<void(int)> progress, BackendResult& result) {
  auto manager = std::make_shared<ae::ProgressManager>(std::move(progress));
  auto backend = ae::BackendImpl::Create(backend_config_, manager);
  {
    // Published before the work starts, so that BackendCancle on another thread reaches this run's
    // backend and not the previous one.
    std::lock_guard<std::mutex> lock(backend_mutex_);
    progress_manager_ = manager;
    backend_impl_ = backend;
  }

  std::unordered_map<std::string, ae::SampledModuleInfo> sampled_infos;
  std::unordered_map<std::string, BaseFullInfo> base_full_infos;
  for (const auto* results : {&camera_plane_results_, &cached_plane_results_}) {
    for (const auto& entry : *results) {
      // emplace keeps the first entry for a name, so a camera result takes precedence over a
      // cached one, and both over the plane video handled below.
      sampled_infos.emplace(entry.first, entry.second);
      auto input = input_infos_.find(entry.first);
      if (input == input_infos_.end()) {
        VXA_LOGE("RunBackEnd: get camera sampled info failed, video not found, vide_name: %s", entry.first.c_str());
        return kVideoNotFound;
      }
      BaseFullInfo base;
      // These results stand for the complete video, so its whole range is one area: 300 frames
      // give {{0, 300}}.
      base.sampled_areas = {{0, input->second.frame_count}};
      base.additional_info = ToAdditionalInfo(input->second);
      base_full_infos.emplace(entry.first, std::move(base));
    }
  }
  for (const auto& entry : plane_videos_) {
    if (!entry.second) continue;
    sampled_infos.emplace(entry.first, entry.second->SampledInfo());
    auto input = input_infos_.find(entry.first);
    if (input == input_infos_.end()) {
      VXA_LOGE("RunBackEnd: get plane sampled_info failed, video not found, vide_name: %s", entry.first.c_str());
      return kVideoNotFound;
    }
    BaseFullInfo base;
    // For videos fed frame by frame only the areas closed through VideoSectionEnd are reported as
    // sampled.
    base.sampled_areas = entry.second->FinishedAreas();
    base.additional_info = ToAdditionalInfo(input->second);
    base_full_infos.emplace(entry.first, std::move(base));
  }

  ae::FullModuleInfoMap full_infos;
  backend->GetFullInfo(full_infos, sampled_infos);

  ae::VideoInfoMap video_infos;
  // Covers each parsed input, including videos that have no result.
  for (const auto& entry : input_infos_) video_infos[entry.first] = ToVideoInfo(entry.second);

  const ae::PpsConfig pps = FlatPpsConfig();
  for (auto& entry : full_infos) {
    // Filled above for each name in sampled_infos; the brackets would create an empty entry for a
    // name that was not there.
    const BaseFullInfo& base = base_full_infos[entry.first];
    ae::HandleVideoFullInfo(base.sampled_areas, base.additional_info, {}, video_infos[entry.first], pps,
                            entry.second);
  }

  std::vector<ae::SectionInfo> sections;
  std::string scene;
  ae::StrategyType strategy = ae::kNoStrategy;
  const int code = backend->EditAndStratey(full_infos, video_infos, sections, scene, strategy);
  if (code != 0) {
    // A cancelled or failed edit is the caller's to know: its code comes
    // back and the result of an earlier run stays as it was.
    VXA_LOGE("RunBackend: edit failed, error_code: %d", code);
    return code;
  }
  result.sections = std::move(sections);
  result.scene = std::move(scene);
  result.strategy_type = strategy;
  return 0;
}

// Before the first RunBackend there is no backend and the call answers kMissingVideo. The pointer
// is kept after a run ends, so a later call reaches the backend of the last run.
int PlaneAe::BackendCancle() {
  std::shared_ptr<ae::BackendImpl> backend = CurrentBackend();
  if (!backend) {
    VXA_LOGE("BackendCancle failed, backend_impl_ is nullptr");
    return kMissingVideo;
  }
  // Runs without backend_mutex_ held, since CurrentBackend has already released it.
  return backend->Cancel();
}

}  // namespace plane_ae
}  // namespace vxb
