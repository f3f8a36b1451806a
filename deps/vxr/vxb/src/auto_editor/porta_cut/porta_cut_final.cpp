// The sections of an edit turned back into sections of their source videos:
// the back end saw panoramic track sections and special clips as videos of
// their own, whose frames start at 0.

#include <string>
#include <vector>

#include "porta_cut.h"
#include "util/vxa_log.h"

namespace vxb {
namespace porta_cut {

namespace {

constexpr int kFinalUnknownVideo = 716;
// Videos of this shooting mode are held within their own duration.
constexpr int32_t kDurationBoundMode = 9;
// Source types whose sections are always the first 90 frames.
constexpr int32_t kFixedLengthFrames = 90;

bool IsFixedLengthSource(int32_t src_type) { return src_type == 3 || src_type == 5 || src_type == 7; }

double FinalFrameSeconds(int32_t frame, float fps) { return static_cast<double>(static_cast<float>(frame) / fps); }

}  // namespace

int PortaCut::FinalDealSections(std::vector<vxa::dynamic_ae::SectionInfo>& sections) {
  if (sections.empty()) return 0;
  std::vector<int32_t> src_types(sections.size(), 0);
  for (size_t i = 0; i < sections.size(); ++i) {
    vxa::dynamic_ae::SectionInfo& s = sections[i];
    const auto found = full_info_map_.find(s.video_stem);
    if (found == full_info_map_.end()) {
      VXA_LOGE("RunBackEnd: handle full info failed, pano video section not found, video_name: %s",
               s.video_stem.c_str());
      return kFinalUnknownVideo;
    }
    const vxa::dynamic_ae::VideoInfo& v = found->second.video_info;
    s.pano_section_id = v.pano_section.section_id;
    s.start += v.section_offset;
    s.end += v.section_offset;
    s.feature_list.clear();
    s.sscd_feature_list.clear();
    if (!s.group_key.empty()) s.video_stem = s.group_key;
    s.fps = v.fps;
    s.frame_offset = 0;
    s.start_time = FinalFrameSeconds(s.start, s.fps);
    s.end_time = FinalFrameSeconds(s.end, s.fps);

    // The shooting mode and duration belong to the source video: the
    // description carries the mode, the duration is the source's own.
    s.shooting_mode = v.extra_ints[0];
    const auto internal = internal_infos_.find(v.group_key);
    s.duration = internal != internal_infos_.end() ? internal->second.duration : 0.f;
    src_types[i] = v.src_type;
  }

  for (size_t i = 0; i < sections.size(); ++i) {
    vxa::dynamic_ae::SectionInfo& s = sections[i];
    if (s.shooting_mode != kDurationBoundMode) continue;
    const float length = s.duration;
    const float whole = static_cast<float>(static_cast<long long>(s.end_time - s.start_time));
    if (whole > length) {
      s.start_time = 0.0;
      s.end_time = length;
      s.expand_gaps = {0.0, 0.0};
      const float room = length - 2.f;
      if (static_cast<float>(s.trim_gaps[0] + s.trim_gaps[1]) > room) {
        const double each = room > 0.f ? static_cast<double>(room * 0.5f) : 0.0;
        s.trim_gaps = {each, each};
      }
    } else if (static_cast<float>(s.expand_gaps[0] + s.expand_gaps[1]) > length - whole) {
      const double each = static_cast<double>((length - whole) * 0.5f);
      s.expand_gaps = {each, each};
    }
  }

  for (size_t i = 0; i < sections.size(); ++i) {
    if (!IsFixedLengthSource(src_types[i])) continue;
    vxa::dynamic_ae::SectionInfo& s = sections[i];
    s.start = 0;
    s.end = kFixedLengthFrames;
    s.origin_start = 0;
    s.origin_end = kFixedLengthFrames;
    s.trim_gaps = {0.0, 0.0};
    s.expand_gaps = {0.0, 0.0};
    s.start_time = FinalFrameSeconds(0, s.fps);
    s.end_time = FinalFrameSeconds(kFixedLengthFrames, s.fps);
  }
  return 0;
}

}  // namespace porta_cut
}  // namespace vxb
