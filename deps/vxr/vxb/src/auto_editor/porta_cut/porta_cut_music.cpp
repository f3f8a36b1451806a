// Fitting the selected sections of an edit to music: the sections go to the
// music matcher as a document of video clips, and its answer comes back as a
// plain record.

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "music_fun.h"
#include "porta_cut.h"
#include "util/vxa_log.h"

namespace vxb {
namespace porta_cut {

namespace {

// Codes returned by RunBackendMusic. The first covers every way of getting no usable answer: an
// exception, an empty or non-object document, no music name, or incomplete timing. The last two
// are kept for the error markers that the matcher writes in place of a music name.
constexpr int kMusicNoAnswer = 726;
constexpr int kMusicNoSections = 727;
constexpr int kMusicBadFile = 737;
constexpr int kMusicBadLibrary = 738;

// Clips are written in the order of `sections`. Of each adjustment in the answer only a start and
// an end are read back, so order is the only link between the two lists.
nlohmann::json MusicRequest(const std::vector<vxa::dynamic_ae::MusicSectionInfo>& sections) {
  nlohmann::json clips = nlohmann::json::array();
  for (const auto& s : sections) {
    nlohmann::json clip = nlohmann::json::object();
    clip["start_time"] = s.start_time;
    clip["end_time"] = s.end_time;
    clip["score"] = static_cast<double>(s.score);
    clip["filter_name"] = s.filter_name;
    // The explicit array() call keeps a gap pair as a two-element list, so gaps of 2 and 5 are
    // sent as [2, 5].
    clip["trim_gaps"] = nlohmann::json::array({s.trim_gaps.first, s.trim_gaps.second});
    clip["expand_gaps"] = nlohmann::json::array({s.expand_gaps.first, s.expand_gaps.second});
    clips.push_back(std::move(clip));
  }
  nlohmann::json request = nlohmann::json::object();
  request["video_clips"] = std::move(clips);
  return request;
}

// Accepts integers as well as floating-point values, so 12 is read as 12.0, while the string "12"
// or null is refused. `out` is written only on success.
bool MusicAnswerNumber(const nlohmann::json& doc, const char* key, double& out) {
  const auto it = doc.find(key);
  if (it == doc.end() || !it->is_number()) return false;
  out = it->get<double>();
  return true;
}

// The timing members of a matched answer; false when one is missing or not
// of its type, so that a half-read answer never reaches the caller.
bool MusicAnswerTiming(const nlohmann::json& answer, OutputMusicResult& timing, std::string& bad_key) {
  const auto loops = answer.find("loop_times");
  // Must be a JSON integer: get<int>() would cut 2.5 down to 2 without complaint.
  if (loops == answer.end() || !loops->is_number_integer()) {
    bad_key = "loop_times";
    return false;
  }
  timing.loop_times = loops->get<int>();
  // Pairing each key with its destination lets one loop read all four and name the first that
  // fails. Destinations before it are already written by then, hence the caller's scratch object.
  const std::pair<const char*, double*> numbers[] = {
      {"music_repeat_start", &timing.music_repeat_start},
      {"music_repeat_end", &timing.music_repeat_end},
      {"final_music_start_time", &timing.final_music_start_time},
      {"final_music_end_time", &timing.final_music_end_time},
  };
  for (const auto& n : numbers) {
    if (!MusicAnswerNumber(answer, n.first, *n.second)) {
      bad_key = n.first;
      return false;
    }
  }
  const auto clips = answer.find("video_clips");
  if (clips == answer.end() || !clips->is_array()) {
    bad_key = "video_clips";
    return false;
  }
  for (const auto& clip : *clips) {
    std::pair<double, double> adjust{0.0, 0.0};
    // One bad entry refuses the whole answer, since skipping it would shift every later adjustment
    // by one clip. An empty array passes.
    if (!clip.is_object() || !MusicAnswerNumber(clip, "adjust_start", adjust.first) ||
        !MusicAnswerNumber(clip, "adjust_end", adjust.second)) {
      bad_key = "video_clips";
      return false;
    }
    timing.clip_adjusts.push_back(adjust);
  }
  return true;
}

}  // namespace

int PortaCut::RunBackendMusic(const InputMusicInfo& music_info,
                              const std::vector<vxa::dynamic_ae::MusicSectionInfo>& sections,
                              OutputMusicResult& result) {
  if (sections.empty()) {
    VXA_LOGE("RunBackendMusic failed, empty section");
    return kMusicNoSections;
  }
  nlohmann::json answer;
  try {
    nlohmann::json request = MusicRequest(sections);
    answer = music_beat::GetMusicInfoFun(request, music_info.music_jsons, music_info.music_json,
                                         music_info.order_music_path, music_info.beat_model_path);
  } catch (const std::exception& e) {
    VXA_LOGE("RunBackendMusic: get music info failed, %s", e.what());
    return kMusicNoAnswer;
  }
  // Past this test the answer is a non-empty object; null, {}, [], scalars and arrays all end
  // here.
  if (answer.is_null() || ((answer.is_object() || answer.is_array()) && answer.empty()) || !answer.is_object()) {
    VXA_LOGE("RunBackendMusic: get music info failed, empty result json");
    return kMusicNoAnswer;
  }

  // Which music: a track of the library, or else the order music.
  const auto id = answer.find("music_id");
  // music_id wins when both keys are present. If it is there but not a string, the answer is
  // refused without trying music_path.
  const bool library_match = id != answer.end();
  const auto name = library_match ? id : answer.find("music_path");
  if (name == answer.end() || !name->is_string()) {
    VXA_LOGE("RunBackendMusic: get music info failed, the result json names no music");
    return kMusicNoAnswer;
  }
  const std::string music = name->get<std::string>();
  // Each marker counts only under its own key. It is copied to the result, and the timing is not
  // read.
  if (library_match && music == "error_input_json") {
    result.music_id = music;
    VXA_LOGE("RunBackendMusic failed, the input json has error");
    return kMusicBadLibrary;
  }
  if (!library_match && music == "error_input_music") {
    result.music_path = music;
    VXA_LOGE("RunBackendMusic failed, the input music path has error");
    return kMusicBadFile;
  }

  OutputMusicResult timing;
  std::string bad_key;
  if (!MusicAnswerTiming(answer, timing, bad_key)) {
    VXA_LOGE("RunBackendMusic: get music info failed, the result json has no usable %s", bad_key.c_str());
    return kMusicNoAnswer;
  }
  if (library_match) {
    result.music_id = music;
  } else {
    result.music_path = music;
  }
  result.loop_times = timing.loop_times;
  result.music_repeat_start = timing.music_repeat_start;
  result.music_repeat_end = timing.music_repeat_end;
  result.final_music_start_time = timing.final_music_start_time;
  result.final_music_end_time = timing.final_music_end_time;
  // The adjustments are appended, whereas the numbers above are overwritten: a result that already
  // holds 3 and receives 2 ends with 5.
  result.clip_adjusts.insert(result.clip_adjusts.end(), timing.clip_adjusts.begin(), timing.clip_adjusts.end());
  return 0;
}

}  // namespace porta_cut
}  // namespace vxb
