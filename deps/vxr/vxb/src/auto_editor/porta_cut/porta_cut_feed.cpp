// Feeding the front end one video at a time: opening and closing a video,
// the sections of a flat video and their frames, and keeping the video's
// result (in memory and in its cache file) when it is closed. Special
// videos take the same section calls, which go on to their own front end.

#include "porta_cut.h"

#include "application/dynamic_ae/dynamic_ae_impl/dynamic_ae_video.h"
#include "util/vxa_log.h"

namespace vxb {
namespace porta_cut {

namespace {

// The pair stands for "no section open". VideoStart and VideoEnd put it into curr_section_, and
// VideoEnd also into curr_special_section_.
constexpr std::pair<int, int> kNoFeedRange{-1, -1};

// Only the exact pair {-1, -1} counts as closed; one end other than -1 is enough to make the range
// open, so {0, -1} is open.
bool FeedRangeOpen(const std::pair<int, int>& range) { return range.first != -1 || range.second != -1; }

}  // namespace

// The name in curr_infer_video_ works as the lock: while it is set every start is refused with
// 717, and VideoEnd clears it. State is written only after the checks have passed, so a refused
// start changes nothing.
int PortaCut::VideoStart(const std::string& video_name) {
  if (!curr_infer_video_.empty()) {
    VXA_LOGE("VideoStart failed, current video is infering, curr video name: %s, input video name: %s",
             curr_infer_video_.c_str(), video_name.c_str());
    return 717;
  }
  auto internal = internal_infos_.find(video_name);
  if (internal == internal_infos_.end()) {
    VXA_LOGE("VideoStart failed, no input video info, video_name: %s", video_name.c_str());
    return 716;
  }
  // Types 2 and 3 are kept and every other value is treated as 1, so a video_type of 0 becomes
  // kind 1. Only kind 1 needs an entry in plane_videos_. VideoEnd later picks the result to store
  // by this kind.
  int kind = internal->second.video_type;
  if (kind != 2 && kind != 3) {
    kind = 1;
    if (plane_videos_.find(video_name) == plane_videos_.end()) {
      VXA_LOGE("VideoStart failed, no inited plane video, video_name: %s", video_name.c_str());
      return 716;
    }
  }
  curr_video_type_ = kind;
  curr_infer_video_ = video_name;
  curr_section_ = kNoFeedRange;
  return 0;
}

int PortaCut::VideoSectionStart(const std::pair<int, int>& section) {
  if (curr_infer_video_.empty()) {
    VXA_LOGE("Video section start failed, current video is not infering");
    return 718;
  }
  auto internal = internal_infos_.find(curr_infer_video_);
  if (internal == internal_infos_.end()) {
    VXA_LOGE("VideoStart failed, no input video info, video_name: %s", curr_infer_video_.c_str());
    return 716;
  }
  // Special videos leave here before curr_section_ is looked at, so the 719 check below does not
  // apply to them. Feeding a frame and ending a section branch off at the same point.
  if (internal->second.video_type == 3) return VideoSpecialSectionStart(section);
  if (FeedRangeOpen(curr_section_)) {
    VXA_LOGE("Video section start failed, current video section is infering, input video section: [%d, %d], "
             "infering_section: [%d, %d]",
             section.first, section.second, curr_section_.first, curr_section_.second);
    return 719;
  }
  auto video = plane_videos_.find(curr_infer_video_);
  if (video == plane_videos_.end()) {
    VXA_LOGE("VideoSectionStart failed, no inited plane video, video_name: %s", curr_infer_video_.c_str());
    return 716;
  }
  // The key can be present with an empty pointer, so the two cases get their own codes: 716 for no
  // entry, 702 for an entry without a front end.
  if (!video->second) {
    VXA_LOGE("VideoSectionStart failed, null plane video ptr, video_name: %s", curr_infer_video_.c_str());
    return 702;
  }
  const int code = video->second->StartArea(section.first, section.second);
  if (code != 0) {
    VXA_LOGE("VideoSectionStart: StartArea failed, video_name: %s, section: [%d, %d], error_code: %d",
             curr_infer_video_.c_str(), section.first, section.second, code);
    return code;
  }
  // The section is recorded only once StartArea has accepted it. After a failure curr_section_ is
  // still closed, and another section can be started without ending this one.
  curr_section_ = section;
  return 0;
}

int PortaCut::FeedPlaneOrSpecialFrame(const cv::Mat& frame, int frame_id) {
  if (curr_infer_video_.empty()) {
    VXA_LOGE("FeedPlaneFrame failed, current video is not infering");
    return 718;
  }
  auto internal = internal_infos_.find(curr_infer_video_);
  if (internal == internal_infos_.end()) {
    VXA_LOGE("VideoStart failed, no input video info, video_name: %s", curr_infer_video_.c_str());
    return 716;
  }
  if (internal->second.video_type == 3) return FeedSpecialFrame(frame, frame_id);
  // Frames are taken only between a section's start and its end. After VideoSectionStart({0, 90})
  // and VideoSectionEnd, one more frame gets 720 until the next section is opened.
  if (!FeedRangeOpen(curr_section_)) {
    VXA_LOGE("FeedPlaneFrame failed, current video section is not infering");
    return 720;
  }
  auto video = plane_videos_.find(curr_infer_video_);
  if (video == plane_videos_.end()) {
    VXA_LOGE("FeedPlaneFrame failed, no inited plane video, video_name: %s", curr_infer_video_.c_str());
    return 716;
  }
  if (!video->second) {
    VXA_LOGE("FeedPlaneFrame failed, null plane video ptr, video_name: %s", curr_infer_video_.c_str());
    return 702;
  }
  // The frame id goes on as given, without being compared with curr_section_ here, and the code
  // Run returns goes straight to the caller.
  return video->second->Run(frame_id, frame);
}

int PortaCut::VideoSectionEnd() {
  if (curr_infer_video_.empty()) {
    VXA_LOGE("VideoSectionEnd failed, current video is not infering");
    return 718;
  }
  auto internal = internal_infos_.find(curr_infer_video_);
  if (internal == internal_infos_.end()) {
    VXA_LOGE("VideoStart failed, no input video info, video_name: %s", curr_infer_video_.c_str());
    return 716;
  }
  if (internal->second.video_type == 3) return VideoSpecialSectionEnd();
  if (!FeedRangeOpen(curr_section_)) {
    VXA_LOGE("VideoSectionEnd failed, current video section is not infering, video_name: %s",
             curr_infer_video_.c_str());
    return 720;
  }
  auto video = plane_videos_.find(curr_infer_video_);
  if (video == plane_videos_.end()) {
    VXA_LOGE("VideoSectionEnd failed, no inited plane video, video_name: %s", curr_infer_video_.c_str());
    return 716;
  }
  if (!video->second) {
    VXA_LOGE("VideoSectionEnd failed, null plane video ptr, video_name: %s", curr_infer_video_.c_str());
    return 702;
  }
  // The range reported as finished is the one the section was opened with, not a count of the
  // frames fed: a section opened as [0, 90] is passed on as 0 and 90. If this fails the section
  // stays open, so the end can be called again while a new start gets 719.
  const int code = video->second->UpdateFinishedAera(curr_section_.first, curr_section_.second);
  if (code != 0) {
    VXA_LOGE("VideoSectionEnd: UpdateFinishedAera failed, video_name: %s, section: [%d, %d], error_code: %d",
             curr_infer_video_.c_str(), curr_section_.first, curr_section_.second, code);
    return code;
  }
  curr_section_ = kNoFeedRange;
  return 0;
}

int PortaCut::VideoEnd() {
  if (curr_infer_video_.empty()) {
    VXA_LOGE("VideoEnd failed, current video is not infering");
    return 718;
  }
  vxa::dynamic_ae::SaveFrontendInfo record;
  if (curr_video_type_ == 2) {
    record.pano_sampled_info = curr_pano_result_;
    pano_results_.emplace(curr_infer_video_, curr_pano_result_);
    // The reset has to follow both copies above, the one for the cache record and the one for
    // memory; the next panoramic video then begins with an empty result.
    curr_pano_result_ = vxa::dynamic_ae::PanoFrontResult();
  } else if (curr_video_type_ == 1) {
    auto video = plane_videos_.find(curr_infer_video_);
    if (video == plane_videos_.end()) {
      VXA_LOGE("VideoEnd failed, no inited plane video, video_name: %s", curr_infer_video_.c_str());
      return 716;
    }
    if (!video->second) {
      VXA_LOGE("VideoEnd failed, null plane video ptr, video_name: %s", curr_infer_video_.c_str());
      return 702;
    }
    // Nothing is copied into a result map for a flat video: its front end stays in plane_videos_,
    // where RunBackendScene reads the sampled results and finished areas from it.
    record = video->second->GetFrontendSaveInfo();
  } else if (curr_video_type_ == 3) {
    record.special_sampled_info = curr_special_result_;
    special_results_.emplace(curr_infer_video_, curr_special_result_);
    // The result belongs to this video alone: a later special video that
    // closes no section must not be stored with it.
    curr_special_result_ = vxa::dynamic_ae::SpecialFrontResult();
  }
  // This must run before curr_infer_video_ is cleared, since that name finds the cache folder. A
  // failed save does not stop the closing: with an empty cache_dir the code is 721, yet the result
  // stays in memory, the state below is reset and the next video can start. The caller gets the
  // code at the very end.
  const int code = SaveFrontEndResult(curr_infer_video_, record);
  if (code != 0) {
    VXA_LOGE("VideoEnd failed, SaveFrontEndResult failed, video_name: %s", curr_infer_video_.c_str());
  }
  curr_infer_video_.clear();
  // 0 matches none of the kinds that VideoStart sets. These resets run whatever the kind of the
  // closed video, so nothing of it carries over to a next video of another kind.
  curr_video_type_ = 0;
  curr_section_ = kNoFeedRange;
  curr_special_section_ = kNoFeedRange;
  curr_track_id_ = -1;
  pano_track_.reset();
  // Tracks of this video that were never started belong to it alone: left
  // pending they would refuse the next panoramic video's tracks and could be
  // started in its place.
  curr_zolt_section_infos.clear();
  // A special front end that a failed section start left behind would
  // refuse every section of the next special video.
  special_video_.reset();
  return code;
}

}  // namespace porta_cut
}  // namespace vxb
