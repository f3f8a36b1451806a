// Special sections and panoramic tracks: each frame range gets a front end
// of its own, made when the range is opened and released when it is
// closed. Frame ids come from the caller counted over the whole video; the
// range's front end counts from 0 at the range's first frame.

#include "porta_cut.h"

#include <cmath>

#include "application/dynamic_ae/dynamic_ae_impl/dynamic_ae_video.h"

#include "util/vxa_log.h"

namespace vxb {
namespace porta_cut {

namespace {

// Stands for "no range open". Special sections and tracks share it, because both keep their open
// range in curr_special_section_.
constexpr std::pair<int, int> kClosedRange{-1, -1};

// Closed only when both ends are -1, so a range of 0 to 0 counts as open.
bool RangeIsOpen(const std::pair<int, int>& range) { return range.first != -1 || range.second != -1; }

// Frames sampled about five times a second; a rate too low for that is
// sampled at every frame rather than never.
int TrackSampleStep(float fps) {
  // At 30 fps the step is 6, at 24 fps 4.8 rounds to 5, and at 2 fps 0.4 rounds to 0, which the
  // next line raises to 1. A step of 0 would keep the loop in ParsePanoSections from ever ending.
  const long step = std::lround(static_cast<double>(fps) / 5.0);
  return step < 1 ? 1 : static_cast<int>(step);
}

// What opening a frame range needs of the editor and gives back to it.
struct RangeFrontendRequest {
  // Decides how `end` is counted, whether the dispatcher is set to panoramic, and which mismatch
  // message is logged.
  bool is_track = false;
  int first = 0;  // first frame of the range in the whole video
  int end = 0;    // last frame of a special section, or one past the end of a track
  // Used to look up the input info; it stays the name of the whole video even for a track.
  std::string video_name;
  std::string clip_name;  // the name of the range's own front end
  int thread_num = 2;
  std::shared_ptr<vxa::dynamic_ae::ModuleManager> module_manager;
  // Borrowed, not owned. It has no null check, so the caller must set it, and the map must live
  // through the call.
  const std::unordered_map<std::string, VideoInputInfo>* inputs = nullptr;
};

// Makes the range's front end in `slot` and finds the one area it samples:
// its first and last frame relative to the range start, and its frame count.
// `slot` keeps the new front end also when a later check fails.
int OpenRangeFrontend(const RangeFrontendRequest& req, const std::vector<vxa::dynamic_ae::MODULE_NAME>& modules,
                      std::unique_ptr<vxa::dynamic_ae::DynamicAEVideo>& slot, std::pair<int, int>& sampled_range,
                      int& sampled_count) {
  vxa::dynamic_ae::DispatcherConfig dispatcher = vxa::dynamic_ae::CreateDispatcherConfig(modules);
  dispatcher.thread_num = req.thread_num;
  if (req.is_track) dispatcher.is_pano = true;
  auto frontend = std::make_shared<vxa::dynamic_ae::FrontendImpl>(dispatcher, req.module_manager);
  // The front end is tested before `slot` is touched, so a failure here or in the lookup below
  // leaves `slot` as it was.
  int code = frontend->IsOpen();
  if (code != 0) {
    VXA_LOGE("DynamicAE: init frontend failed, error code is %d, video_name: %s", code, req.video_name.c_str());
    return code;
  }
  auto input = req.inputs->find(req.video_name);
  if (input == req.inputs->end()) {
    VXA_LOGE("VideoTrackStart failed, no input video info, video_name: %s", req.video_name.c_str());
    return 716;
  }
  vxa::dynamic_ae::SampledAreaConfig area_config;
  area_config.dynamic_sample = false;
  area_config.single_area = false;
  area_config.additional_info.ranges = input->second.additional_infos;

  vxa::dynamic_ae::VideoInfo video_info;
  video_info.fps = input->second.fps;
  video_info.video_name = req.clip_name;
  // The two kinds count differently: 100 to 200 is 100 frames for a track, whose end is excluded,
  // and 101 for a special section, whose last frame is included.
  video_info.frame_count = req.is_track ? req.end - req.first : req.end - req.first + 1;

  slot = std::make_unique<vxa::dynamic_ae::DynamicAEVideo>(video_info, vxa::dynamic_ae::ModuleConfig(), area_config,
                                                           frontend);
  vxa::dynamic_ae::SampledAreaResult areas;
  code = slot->GetSampledAreas({}, areas);
  if (code != 0) {
    VXA_LOGE("VideoTrackStart: GetSampledAreas failed, video_name: %s", req.clip_name.c_str());
    return code;
  }
  // Callers keep a single sampled range per front end, so no area or several areas cannot be
  // represented and are refused.
  if (areas.areas.size() != 1) {
    VXA_LOGE("VideoTrackStart: GetSampledAreas return size error, video_name: %s, area size: %d",
             req.clip_name.c_str(), static_cast<int>(areas.areas.size()));
    return 708;
  }
  const auto& frames = areas.areas.front().frames;
  // front() and back() must not be called on an empty list; the -1 pair gives the log below
  // something to print before the range is refused.
  sampled_range = frames.empty() ? std::make_pair(-1, -1)
                                 : std::make_pair(frames.front().frame_id, frames.back().frame_id);
  sampled_count = static_cast<int>(frames.size());
  // A special section's last frame is length - 1; a track may end at its
  // end frame.
  const int last_allowed = req.end - req.first;
  // Sampling has to begin on the range's first frame. For 100 to 200, the last sampled id may be
  // at most 100, counted from the start of the range.
  if (frames.empty() || sampled_range.first != 0 || sampled_range.second > last_allowed) {
    if (req.is_track) {
      VXA_LOGE("VideoTrackStart: video_track is not match sampled_area_result, video_track: %d, %d, "
               "sampled_area_result: %d, %d",
               req.first, req.end, sampled_range.first, sampled_range.second);
    } else {
      VXA_LOGE("VideoTrackStart: video_track is not match sampled_area_result, frame_count: %d, "
               "sampled_area_result: %d, %d",
               video_info.frame_count, sampled_range.first, sampled_range.second);
    }
    return 708;
  }
  return 0;
}

}  // namespace

// True when UpdateAreaByTrim returns at least one area for the section under these trim ranges.
bool CheckPanoSectionTrim(const std::pair<int, int>& section, const std::vector<std::pair<int, int>>& trim_ranges) {
  return !vxa::dynamic_ae::UpdateAreaByTrim({section}, trim_ranges).empty();
}

// ---------------------------------------------------------------------------
// Special sections

int PortaCut::VideoSpecialSectionStart(const std::pair<int, int>& section) {
  // Opening needs a current video of type 3 and no special front end left from before. The range
  // is recorded last, so the feed and end methods refuse to work until everything before it has
  // succeeded.
  if (curr_infer_video_.empty()) {
    VXA_LOGE("VideoSpecialSectionStart failed, current video is not infering");
    return 718;
  }
  if (curr_video_type_ != 3) {
    VXA_LOGE("VideoSpecialSectionStart failed, current video is plane video, video_name: %s",
             curr_infer_video_.c_str());
    return 722;
  }
  if (special_video_) {
    VXA_LOGE("VideoTrackStart failed, special_video_ is not null, video_name: %s", curr_infer_video_.c_str());
    return 708;
  }
  std::vector<vxa::dynamic_ae::MODULE_NAME> modules;
  int code = GetModuleList(curr_infer_video_, modules);
  if (code != 0) {
    VXA_LOGE("ParseVideoInfo: GetModuleList failed");
    return code;
  }
  RangeFrontendRequest request;
  request.is_track = false;
  request.first = section.first;
  request.end = section.second;
  request.video_name = curr_infer_video_;
  // The front end goes by the plain video name here; only tracks add an id to it.
  request.clip_name = curr_infer_video_;
  request.thread_num = thread_num_;
  request.module_manager = module_manager_;
  request.inputs = &input_infos_;
  // Filled because OpenRangeFrontend asks for it, but not compared with anything: a special
  // section has no planned list of frame ids, as a track has.
  int sampled_count = 0;
  code = OpenRangeFrontend(request, modules, special_video_, curr_sampled_range_, sampled_count);
  if (code != 0) return code;
  (void)special_video_->StartArea(0, curr_sampled_range_.second);
  // From here on RangeIsOpen is true. The range is stored in whole-video frames, and its first
  // frame is the offset subtracted from each fed frame.
  curr_special_section_ = section;
  return 0;
}

int PortaCut::FeedSpecialFrame(const cv::Mat& frame, int frame_id) {
  if (curr_infer_video_.empty()) {
    VXA_LOGE("FeedSpecialFrame failed, current video is not infering");
    return 718;
  }
  if (curr_video_type_ != 3) {
    VXA_LOGE("FeedSpecialFrame failed, current video is plane video, video_name: %s", curr_infer_video_.c_str());
    return 722;
  }
  if (!RangeIsOpen(curr_special_section_)) {
    VXA_LOGE("FeedSpecialFrame failed, current video section is not infering, video_name: %s",
             curr_infer_video_.c_str());
    return 720;
  }
  if (!special_video_) {
    VXA_LOGE("FeedSpecialFrame failed, pano_track_ is null, video_name: %s", curr_infer_video_.c_str());
    return 702;
  }
  // In a section that starts at 100, frame 130 of the video reaches the front end as frame 30.
  return special_video_->Run(frame_id - curr_special_section_.first, frame);
}

// Finishes the sampled range, saves its results, and only then releases the front end and closes
// the range. Each failure returns before the release, so front end and range stay as they were.
int PortaCut::VideoSpecialSectionEnd() {
  if (curr_infer_video_.empty()) {
    VXA_LOGE("VideoSpecialSectionEnd failed, current video is not infering");
    return 718;
  }
  if (curr_video_type_ != 3) {
    VXA_LOGE("VideoSpecialSectionEnd failed, current video is plane video, video_name: %s",
             curr_infer_video_.c_str());
    return 722;
  }
  if (!RangeIsOpen(curr_special_section_)) {
    VXA_LOGE("VideoSpecialSectionEnd failed, current video section is not infering, video_name: %s",
             curr_infer_video_.c_str());
    return 720;
  }
  if (!special_video_) {
    VXA_LOGE("VideoSpecialSectionEnd failed, special_video_ is null, video_name: %s", curr_infer_video_.c_str());
    return 702;
  }
  // Takes the sampled range, which counts from the section's start, and not curr_special_section_,
  // which counts over the whole video.
  const int code = special_video_->UpdateFinishedAera(curr_sampled_range_.first, curr_sampled_range_.second);
  if (code != 0) {
    VXA_LOGE("VideoSpecialSectionEnd: UpdateFinishedAera failed, video_name: %s, track: [%d, %d], error_code: %d",
             curr_infer_video_.c_str(), curr_special_section_.first, curr_special_section_.second, code);
    return code;
  }
  // Looked up before anything is stored, so an unknown video leaves curr_special_result_
  // unchanged.
  auto internal = internal_infos_.find(curr_infer_video_);
  if (internal == internal_infos_.end()) {
    VXA_LOGE("VideoSpecialSectionEnd failed, no input internal video info, video_name: %s",
             curr_infer_video_.c_str());
    return 716;
  }
  // Has to come before the reset below, since the results are read from the front end itself.
  curr_special_result_.sampled_info = special_video_->GetFrontendSaveInfo().plane_sampled_info.sampled_info;
  // In mode 4 the recorded section is 0 to 90 whatever range was opened. In the other modes it is
  // the opened range in whole-video frames.
  if (internal->second.handle_mode == 4) {
    curr_special_result_.section_first = 0;
    curr_special_result_.section_second = 90;
  } else {
    curr_special_result_.section_first = curr_special_section_.first;
    curr_special_result_.section_second = curr_special_section_.second;
  }
  // The start method refuses while this pointer is set, so releasing it is what allows another
  // section to be opened.
  special_video_.reset();
  curr_special_section_ = kClosedRange;
  return 0;
}

// ---------------------------------------------------------------------------
// Panoramic tracks

int PortaCut::ParsePanoSections(const std::vector<vxa::zolt::Section>& sections,
                                std::map<int, std::vector<int>>& frame_ids_by_track) {
  // Plans which frames of each track are sampled. The plan goes out to the caller and is also kept
  // in curr_zolt_section_infos, where VideoTrackSectionStart finds the track by id and compares
  // the plan with what the front end samples.
  auto input = input_infos_.find(curr_infer_video_);
  if (input == input_infos_.end()) {
    VXA_LOGE("ParsePanoSections failed, no input video info, video_name: %s", curr_infer_video_.c_str());
    return 716;
  }
  // Each track that opens successfully removes its entry, so a map that is not empty means that
  // tracks of an earlier plan were never opened.
  if (!curr_zolt_section_infos.empty()) {
    VXA_LOGE("ParsePanoSections failed, not empty curr_zolt_section_infos");
    return 734;
  }
  // Having no sections is valid: the call succeeds and no track can be opened afterwards.
  if (sections.empty()) return 0;
  const int step = TrackSampleStep(input->second.fps);
  for (const vxa::zolt::Section& section : sections) {
    std::vector<int> ids;
    // The end frame is excluded. With a step of 6, a section from 100 to 120 gives 100, 106, 112
    // and 118.
    for (int id = section.start_frame; id < section.end_frame; id += step) ids.push_back(id);
    // Stored as a copy, because the list itself is moved into the pending entry below.
    frame_ids_by_track.emplace(section.id, ids);
    ZoltSection pending;
    pending.section = section;
    pending.sampled_frame_ids = std::move(ids);
    // With a repeated section id the first section stays, as emplace does not replace an entry.
    curr_zolt_section_infos.emplace(section.id, std::move(pending));
  }
  return 0;
}

// Opens one planned track. The pending entry is removed only after all checks have passed, so a
// failed start leaves the plan for that id in place.
int PortaCut::VideoTrackSectionStart(int track_id) {
  if (input_infos_.find(curr_infer_video_) == input_infos_.end()) {
    VXA_LOGE("VideoTrackStart failed, no input video info, video_name: %s", curr_infer_video_.c_str());
    return 716;
  }
  auto pending = curr_zolt_section_infos.find(track_id);
  if (pending == curr_zolt_section_infos.end()) {
    VXA_LOGE("VideoTrackSectionStart, section id not found: %d, curr_infer_video_: %s", track_id,
             curr_infer_video_.c_str());
    return 734;
  }
  if (curr_infer_video_.empty()) {
    VXA_LOGE("FeedPlaneFrame failed, current video is not infering");
    return 718;
  }
  if (curr_video_type_ != 2) {
    VXA_LOGE("VideoTrackStart failed, current video is plane video, video_name: %s", curr_infer_video_.c_str());
    return 722;
  }
  // Refers into the pending entry, so it must not be used once that entry is erased near the end
  // of this method.
  const vxa::zolt::Section& section = pending->second.section;
  // Only one range can be open at a time; the previous track has to be ended first.
  if (RangeIsOpen(curr_special_section_)) {
    VXA_LOGE("VideoTrackStart failed, current video track is infering, video_name: %s, input track: [%d, %d], "
             "track_id: %d, curr_strack: [%d, %d], curr_track_id: %d",
             curr_infer_video_.c_str(), section.start_frame, section.end_frame, track_id,
             curr_special_section_.first, curr_special_section_.second, curr_track_id_);
    return 719;
  }
  if (pano_track_) {
    VXA_LOGE("VideoTrackStart failed, pano_track_ is not null, video_name: %s, input_track_id: %d",
             curr_infer_video_.c_str(), track_id);
    return 708;
  }
  std::vector<vxa::dynamic_ae::MODULE_NAME> modules;
  int code = GetModuleList(curr_infer_video_, modules);
  if (code != 0) {
    VXA_LOGE("ParseVideoInfo: GetModuleList failed");
    return code;
  }
  RangeFrontendRequest request;
  request.is_track = true;
  request.first = section.start_frame;
  request.end = section.end_frame;
  request.video_name = curr_infer_video_;
  // The track id makes the front end's name differ between tracks: video "a" with track 3 becomes
  // "a_3".
  request.clip_name = curr_infer_video_ + "_" + std::to_string(track_id);
  request.thread_num = thread_num_;
  request.module_manager = module_manager_;
  request.inputs = &input_infos_;
  int sampled_count = 0;
  code = OpenRangeFrontend(request, modules, pano_track_, curr_sampled_range_, sampled_count);
  if (code != 0) return code;

  // Filled in place in the member, because VideoTrackSectionEnd later adds the sampled results to
  // the same record and stores both together.
  vxa::dynamic_ae::PanoVideoSectionInfo& info = curr_track_info_.section_info;
  info.section_id = section.id;
  info.start_frame = section.start_frame;
  info.end_frame = section.end_frame;
  info.start_move_frame = section.start_move_frame;
  info.end_move_frame = section.end_move_frame;
  info.move_type = static_cast<int32_t>(section.move_type);
  info.section_rank = static_cast<int32_t>(section.section_rank);
  // assign replaces the types left over from the track before.
  info.section_types.assign(section.section_types.begin(), section.section_types.end());
  curr_track_id_ = track_id;

  std::vector<vxa::dynamic_ae::PanoVideoSectionInfo::View> views;
  // reserve takes an unsigned size, so a negative difference would turn into a huge request; such
  // a section reserves nothing.
  views.reserve(section.end_frame > section.start_frame ? section.end_frame - section.start_frame : 0);
  // Every frame of the track needs a view, not just the sampled ones, and a gap ends the start
  // with 725. Entry i of the list therefore belongs to frame start_frame + i.
  for (int id = section.start_frame; id < section.end_frame; ++id) {
    auto view = section.views.find(id);
    if (view == section.views.end()) {
      VXA_LOGE("VideoTrackStart failed, no view info, video_name: %s, frame_id: %d", curr_infer_video_.c_str(), id);
      return 725;
    }
    vxa::dynamic_ae::PanoVideoSectionInfo::View entry;
    entry.score = static_cast<float>(view->second.score);
    entry.confidence = static_cast<float>(view->second.confidence);
    views.push_back(entry);
  }
  info.view_list = std::move(views);

  const std::vector<int>& ids = pending->second.sampled_frame_ids;
  // The plan and the front end work out their samples separately and have to agree on count, first
  // and last frame. For 100, 106, 112 and 118 in a track from 100, the front end must report 4
  // frames from 0 to 18. Ids in between are not compared. The emptiness test comes before front()
  // and back(), which need an element.
  const bool agree = static_cast<int>(ids.size()) == sampled_count && !ids.empty() &&
                     ids.front() - section.start_frame == curr_sampled_range_.first &&
                     ids.back() - section.start_frame == curr_sampled_range_.second;
  if (!agree) {
    VXA_LOGE("VideoTrackSectionStart failed, check sampled frame id failed, input sampled size: %d, inner sampled "
             "size: %d",
             static_cast<int>(ids.size()), sampled_count);
    if (!ids.empty()) {
      VXA_LOGE("VideoTrackSectionStart failed: input sampled: [%d, %d], inner sampled: [%d, %d], offset: %d",
               ids.front() - section.start_frame, ids.back() - section.start_frame, curr_sampled_range_.first,
               curr_sampled_range_.second, section.start_frame);
    }
    return 735;
  }
  // Copied out first, because `section` points into the entry that the next line erases.
  const std::pair<int, int> range{section.start_frame, section.end_frame};
  curr_zolt_section_infos.erase(pending);
  (void)pano_track_->StartArea(curr_sampled_range_.first, curr_sampled_range_.second);
  // Set last, as this is what makes FeedPanoFrame and VideoTrackSectionEnd accept calls for the
  // track.
  curr_special_section_ = range;
  return 0;
}

// Needs video type 2, where FeedSpecialFrame needs 3. Both feed methods rely on the same
// curr_special_section_, and the type check keeps frames from going to the wrong kind of front
// end.
int PortaCut::FeedPanoFrame(const cv::Mat& frame, int frame_id) {
  if (curr_infer_video_.empty()) {
    VXA_LOGE("FeedPanoFrame failed, current video is not infering");
    return 718;
  }
  if (curr_video_type_ != 2) {
    VXA_LOGE("FeedPanoFrame failed, current video is plane video, video_name: %s", curr_infer_video_.c_str());
    return 722;
  }
  if (!RangeIsOpen(curr_special_section_)) {
    VXA_LOGE("FeedPanoFrame failed, current video section is not infering, video_name: %s",
             curr_infer_video_.c_str());
    return 720;
  }
  if (!pano_track_) {
    VXA_LOGE("FeedPanoFrame failed, pano_track_ is null, video_name: %s, track_id: %d", curr_infer_video_.c_str(),
             curr_track_id_);
    return 702;
  }
  // For a track starting at 100, frame 112 is passed on as 12, the same count in which the sampled
  // range is held.
  return pano_track_->Run(frame_id - curr_special_section_.first, frame);
}

// Closes the open track and files its record under the track id. As with special sections, a
// failure returns before anything is released.
int PortaCut::VideoTrackSectionEnd() {
  if (curr_infer_video_.empty()) {
    VXA_LOGE("VideoTrackEnd failed, current video is not infering");
    return 718;
  }
  if (curr_video_type_ != 2) {
    VXA_LOGE("VideoTrackEnd failed, current video is plane video, video_name: %s", curr_infer_video_.c_str());
    return 722;
  }
  if (!RangeIsOpen(curr_special_section_)) {
    VXA_LOGE("VideoTrackEnd failed, current video section is not infering, video_name: %s",
             curr_infer_video_.c_str());
    return 720;
  }
  if (!pano_track_) {
    VXA_LOGE("VideoTrackEnd failed, pano_track_ is null, video_name: %s, track_id: %d", curr_infer_video_.c_str(),
             curr_track_id_);
    return 702;
  }
  const int code = pano_track_->UpdateFinishedAera(curr_sampled_range_.first, curr_sampled_range_.second);
  if (code != 0) {
    VXA_LOGE("VideoTrackEnd: UpdateFinishedAera failed, video_name: %s, track: [%d, %d], error_code: %d",
             curr_infer_video_.c_str(), curr_special_section_.first, curr_special_section_.second, code);
    // The range and the front end are still set at this point, so no other track can be started
    // yet.
    return code;
  }
  // Completes the record begun at the start of the track, and must happen while the front end
  // still exists.
  curr_track_info_.sampled_info = pano_track_->GetFrontendSaveInfo().plane_sampled_info.sampled_info;
  // Stores a copy, so the member can be filled again for the next track. If the id is already
  // present, the earlier record stays.
  curr_pano_result_.pano_front_result.emplace(curr_track_id_, curr_track_info_);
  pano_track_.reset();
  curr_track_id_ = -1;
  // Together with the released front end, this lets VideoTrackSectionStart accept the next planned
  // track.
  curr_special_section_ = kClosedRange;
  return 0;
}

}  // namespace porta_cut
}  // namespace vxb
