/*
 * Turns the per-frame scores of one video into labelled, scored sections and a selection of them.
 * GetModuleSectionImpl drives the work: it starts from one section over the trimmed video,
 * HandleAllBadSection cuts poor footage out of it, HandleDimSection lifts out the stretches with
 * wanted content, and what remains is sliced into plain pieces. Several helpers rebuild a section
 * from its frame range alone, so labels, panoramic data and scores are put on again by later
 * steps, and the order of the calls matters. The lists and the group map belong to the caller.
 * HandleBadSectionSecondPass and FilterWasteVideoImpl are separate entry points that work on
 * sections made earlier.
 */
#pragma once

// The section cutting of one video: runs of frames above a threshold, what
// is left of a section after cuts, bad-footage passes, scores, grouping and
// selection, and the merge, extend and split of section lists.
//
// The stages are templates over the section type (and over the records
// they read); the editor uses them with SectionInfo and SectionConfig.
// Sections cover the frames start .. end - 1; every section made here has
// `end` one past its last frame.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "application/dynamic_ae/backend/backend_config.h"
#include "application/dynamic_ae/backend/backend_impl.h"
#include "application/autoeditor_v3.5/cvflow/frontend/utils/frame_scores.h"
#include "application/dynamic_ae/dynamic_ae_impl/dynamic_ae_types.h"
#include "util/vxa_log.h"

namespace vxa {
namespace dynamic_ae {

// The type of the unsampled pieces, which is also the type of their group,
// and the key of that group. The waste filter leaves pieces of this type out
// of a video's full length.
inline constexpr const char* kUnsampledType = "unsample";
inline constexpr const char* kUnsampledKey = "unsampled";

// Returned when a score list does not cover the frames it is needed for: by CompensateStillSection
// for the animal and person scores, and by GetModuleSectionImpl when the zolt and total lists
// differ in size.
constexpr int kSectionLengthError = 723;
// Returned when no rule set is configured under the scene's name, or when a section ends past the
// highlight scores.
constexpr int kSectionRangeError = 708;

// A new section over [start, end) with every other field at its default.
template <typename S>
S MakeSection(int32_t start, int32_t end) {
  // The empty braces matter: they value-initialize the section, so the fields that are not set
  // below start from a defined state instead of leftover memory.
  S s{};
  s.start = start;
  s.end = end;
  return s;
}

// True when some string stands in both lists.
inline bool SharesName(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // An empty list on either side gives false, so a section without labels never counts as
  // belonging to a configured dimension.
  for (const auto& x : a) {
    for (const auto& y : b) {
      if (x == y) return true;
    }
  }
  return false;
}

// Every string of `subset` occurs in `set`; duplicates and order do not matter.
inline bool isSubset(const std::vector<std::string>& subset, const std::vector<std::string>& set) {
  // An empty `subset` gives true, whatever `set` holds.
  const std::unordered_set<std::string> a(subset.begin(), subset.end());
  const std::unordered_set<std::string> b(set.begin(), set.end());
  for (const auto& x : a) {
    if (b.find(x) == b.end()) return false;
  }
  return true;
}

inline bool ReachesThreshold(float score, float threshold) {
  if (std::isnan(score)) return false;
  return score > threshold || static_cast<double>(std::fabs(score - threshold)) < 1e-6;
}

// Frame lengths of one video, from the configuration's seconds.
struct LengthInfo {
  // The shortest length a finished section may have. NaiveExtendSection widens to it, and pieces
  // below it are dropped or typed "short". GetLenInfo does not cap it at the video length, so it
  // can exceed a very short video.
  int32_t min_len = 0;
  // Sections longer than this are split into pieces of `split_len`. A section between the two
  // lengths stays whole.
  int32_t max_len = 0;
  // A weaker floor, for stretches before they are merged. It is also the gap within which
  // NaiveFilterShortAndMerge lets a neighbour save a short stretch.
  int32_t short_len = 0;
  // Serves twice: as the piece length for long sections and as the window in which HandleDimInfo
  // looks for the reference score of a peak.
  int32_t split_len = 0;
  // Piece length for the footage that no dimension claimed.
  int32_t even_len = 0;
  int32_t extend_len = 0;
  int32_t max_merge_len = 0;
  // With `extend_max`, the bounds of ExtendGoodSection: a section of a keep-length dimension is
  // widened only if its length lies strictly between the two.
  int32_t extend_min = 0;
  int32_t extend_max = 0;
  std::unordered_map<std::string, int32_t> dim_min_len;
  // The two trims are in seconds, unlike the other lengths here; GetModuleSectionImpl multiplies
  // them by the frame rate when it makes the first section.
  int32_t head_trim = 0;
  int32_t tail_trim = 0;
  float fps = 0.f;
};

// Rounds halves away from zero: 0.5 s at 29 fps is 14.5 and gives 15 frames. The cast needs a
// value that fits into 32 bits.
inline int32_t RoundFrames(float value) { return static_cast<int32_t>(std::round(value)); }

// Converts seconds to frames. Where both bounds are used, the cap at the frame count is applied
// last, so a video with no frames gets a split and an even length of 0 in spite of the floor of 1.
// The splitting functions therefore check for a piece length of 0.
template <typename C>
LengthInfo GetLenInfo(const C& config, float fps, int32_t frame_count) {
  const int32_t n = frame_count;
  LengthInfo info;
  info.min_len = std::max(1, RoundFrames(config.extend_duration * fps));
  info.max_len = std::min(n, RoundFrames(config.max_section_duration * fps));
  info.short_len = std::max(1, RoundFrames(config.min_section_duration * fps));
  info.split_len = std::min(n, std::max(1, RoundFrames(config.split_duration * fps)));
  info.even_len = std::min(n, std::max(1, RoundFrames(config.spare_duration * fps)));
  info.extend_len = std::min(n, std::max(1, RoundFrames(config.good_extend_duration * fps)));
  // The duration is rounded to whole seconds first, and the product is then truncated: 2.6 s at
  // 29.97 fps becomes 3 s and 89 frames, not the 78 that RoundFrames would give for 2.6 s.
  const float whole_seconds = std::round(config.high_priority_duration.duration);
  info.max_merge_len = std::min(n, std::max(1, static_cast<int32_t>(whole_seconds * fps)));
  info.extend_min = RoundFrames(config.keep_short_duration * fps);
  info.extend_max = RoundFrames(config.keep_long_duration * fps);
  for (const auto& entry : config.dim_min_durations) {
    info.dim_min_len[entry.first] = std::min(n, std::max(1, RoundFrames(entry.second * fps)));
  }
  info.head_trim = config.spare_pair.first;
  info.tail_trim = config.spare_pair.second;
  info.fps = fps;
  return info;
}

// The length limits of one video under the section settings.
LengthInfo GetLenInfo(const SectionConfig& config, const VideoInfo& video_info);

// Runs of consecutive scores that reach `threshold`, as sections over the
// score indices. The length bounds are not applied (every caller passes -1).
template <typename S>
int GetHighSection(const std::vector<float>& scores, float threshold, std::vector<S>& runs,
                   int /*min_length*/ = -1, int /*max_length*/ = -1) {
  // A single scan with `run_start` at -1 while no run is open. Scores {1, 5, 5, 1, 5} against 3
  // give [1, 3) and [4, 5). The indices count from the start of the given list, so a caller that
  // passes a window has to add the window's first frame.
  runs.clear();
  int32_t run_start = -1;
  const int32_t n = static_cast<int32_t>(scores.size());
  for (int32_t i = 0; i < n; ++i) {
    const bool high = ReachesThreshold(scores[i], threshold);
    if (high && run_start < 0) run_start = i;
    if (!high && run_start >= 0) {
      runs.push_back(MakeSection<S>(run_start, i));
      run_start = -1;
    }
  }
  // A run that is still high at the last score has met no low frame to close it, so it is closed
  // here at the list's end.
  if (run_start >= 0) runs.push_back(MakeSection<S>(run_start, n));
  return 0;
}

// What is left of `whole` once `cuts` are taken out; `cuts` is sorted by start.
template <typename S>
int GetRemainSection(const S& whole, std::vector<S>& cuts, std::vector<S>& remain) {
  // Walks the sorted cuts and keeps the gaps between them: [0, 100) with cuts [10, 20) and [50,
  // 60) leaves [0, 10), [20, 50) and [60, 100). With no cuts the section comes back with all its
  // fields; otherwise the pieces carry only their frame range. The caller's `cuts` list itself
  // gets sorted.
  remain.clear();
  if (cuts.empty()) {
    remain.push_back(whole);
    return 0;
  }
  std::stable_sort(cuts.begin(), cuts.end(),
                   [](const S& a, const S& b) { return a.start < b.start; });
  int32_t pos = whole.start;
  for (const auto& c : cuts) {
    if (pos < c.start) remain.push_back(MakeSection<S>(pos, c.start));
    // The position simply jumps to the end of the cut, which relies on the cuts lying inside
    // `whole` and not overlapping one another.
    pos = c.end;
  }
  if (pos < whole.end) remain.push_back(MakeSection<S>(pos, whole.end));
  return 0;
}

// Takes every frame that a cutter covers out of every section; the pieces
// keep all fields of their section. `result` is appended to.
template <typename S>
int CutSectionsFromSectionsWhenOverlap(const std::vector<S>& sections, const std::vector<S>& cutters,
                                       std::vector<S>& result) {
  // Each cutter is applied to the pieces the earlier ones left, so cutters may overlap each other
  // or reach past the section. [0, 100) with cutters [40, 60) and [50, 120) becomes [0, 40) and
  // [60, 100), and then only [0, 40). `result` must be a different list from `sections`, because
  // it grows while that one is read.
  std::vector<S> sorted = cutters;
  std::sort(sorted.begin(), sorted.end(), [](const S& a, const S& b) { return a.start < b.start; });
  for (const auto& s : sections) {
    std::vector<S> pieces{s};
    for (const auto& c : sorted) {
      std::vector<S> next;
      for (const auto& q : pieces) {
        const int32_t lo = std::max(q.start, c.start);
        const int32_t hi = std::min(q.end, c.end);
        // Ranges that only touch share no frame, so the piece passes unchanged. An empty piece
        // also ends up here and is kept.
        if (lo >= hi) {
          next.push_back(q);
          continue;
        }
        // Up to two pieces survive one cutter, a head before it and a tail after it. If the cutter
        // covers the whole piece neither test holds and the piece disappears.
        if (q.start < c.start) {
          S head = q;
          head.end = c.start;
          next.push_back(head);
        }
        if (c.end < q.end) {
          S tail = q;
          tail.start = c.end;
          next.push_back(tail);
        }
      }
      pieces.swap(next);
    }
    result.insert(result.end(), pieces.begin(), pieces.end());
  }
  return 0;
}

// One bad-footage pass: the runs reaching `threshold` are kept, the rest of
// each section goes to `bad` with `bad_type`.
template <typename S>
int HandleBadSectionByThreshold(const std::vector<S>& sections, const std::vector<float>& scores,
                                float threshold, const std::string& bad_type, std::vector<S>& good,
                                std::vector<S>& bad, int /*merge_gap*/ = -1) {
  // Both outputs are emptied before the input is read, so neither may be the same list as
  // `sections`. The kept runs are new sections with a frame range only; type, labels and panoramic
  // data of the source do not pass to them.
  good.clear();
  bad.clear();
  for (const auto& s : sections) {
    // The clamps keep the window inside the score list. Frames without a score cannot be part of a
    // run and so count as bad: [0, 100) with 80 high scores keeps [0, 80) and sends [80, 100) to
    // `bad`.
    const int32_t lo = std::clamp<int32_t>(s.start, 0, static_cast<int32_t>(scores.size()));
    const int32_t hi = std::clamp<int32_t>(s.end, lo, static_cast<int32_t>(scores.size()));
    if (hi - lo != s.end - s.start) {
      VXA_LOGW("DynamicAE: section [%d, %d] reaches beyond %zu scores of %s, clipped", s.start,
               s.end, scores.size(), bad_type.c_str());
    }
    const std::vector<float> window(scores.begin() + lo, scores.begin() + hi);
    std::vector<S> runs;
    GetHighSection(window, threshold, runs, -1, -1);
    // The runs count from the window's first frame; adding `lo` turns them into video frames. This
    // has to happen before the remainder is taken, because `s` is in video frames.
    for (auto& r : runs) {
      r.start += lo;
      r.end += lo;
    }
    std::vector<S> removed;
    // GetRemainSection sorts the list it is given, so it works on a copy and `runs` stays as it is
    // for the insert below.
    std::vector<S> cuts = runs;
    GetRemainSection(s, cuts, removed);
    for (auto& r : removed) r.type = bad_type;
    good.insert(good.end(), runs.begin(), runs.end());
    bad.insert(bad.end(), removed.begin(), removed.end());
  }
  return 0;
}

// Gives still footage in which a person or an animal is seen back to `good`,
// in windows of the minimum section length.
template <typename S, typename M, typename C>
int CompensateStillSection(std::vector<S>& good, std::vector<S>& still, const M& module_info,
                           C config, int fps) {
  // Works in three steps: flag the frames of each still section that show an animal or a person,
  // hand the windows with a flagged frame to `good` and the others back to `still`, then sort both
  // lists and join touching sections so that the windows leave no needless seams.
  std::unordered_map<std::string, float> thresholds;
  for (const auto& entry : config.dim_score_thresholds) thresholds[entry.first] = entry.second;
  const float animal_threshold = thresholds.count("animal") ? thresholds["animal"] : 3.f;
  // The person scores are measured against the threshold configured for "baby"; without such an
  // entry 3 applies.
  const float person_threshold = thresholds.count("baby") ? thresholds["baby"] : 3.f;
  // A window below one frame would never advance.
  const int32_t window =
      std::max<int32_t>(1, static_cast<int32_t>(static_cast<float>(fps) * config.extend_duration + 0.5f));
  const auto& animal = module_info.animal.pps_score;
  const auto& person = module_info.pcd.pps_score;
  // The count is fixed before the loop and the walk goes backwards. Pieces appended to `still`
  // below therefore are not visited again, and erasing at `pos` moves only entries that were
  // already handled.
  const int64_t count = static_cast<int64_t>(still.size());
  for (int64_t pos = count - 1; pos >= 0; --pos) {
    // A copy, not a reference: the push_back calls below can reallocate `still`.
    const S s = still[static_cast<size_t>(pos)];
    if (s.end <= s.start) continue;
    std::vector<int> flags(static_cast<size_t>(s.end - s.start), 0);
    bool any = false;
    for (int32_t j = s.start; j < s.end; ++j) {
      // One frame without an animal score ends the whole call with an error. Sections handled
      // before it have already been moved, so after an error both lists can be partly changed.
      if (j < 0 || static_cast<size_t>(j) >= animal.size()) {
        VXA_LOGE("full_info.animal.pps.size() < j");
        return kSectionLengthError;
      }
      // The comparison is strict, unlike ReachesThreshold: a score equal to the threshold does not
      // count as seen. The person score is looked up only for frames that the animal score did not
      // flag.
      if (animal[static_cast<size_t>(j)] > animal_threshold) {
        flags[static_cast<size_t>(j - s.start)] = 1;
        any = true;
        continue;
      }
      if (static_cast<size_t>(j) >= person.size()) {
        VXA_LOGE("person pps size is less than j");
        return kSectionLengthError;
      }
      if (person[static_cast<size_t>(j)] > person_threshold) {
        flags[static_cast<size_t>(j - s.start)] = 1;
        any = true;
      }
    }
    if (!any) continue;
    // With a window of 30, still footage [100, 170) is examined as [100, 130), [130, 160) and
    // [160, 170). An animal at frame 135 alone moves [130, 160) to `good`, and the other two stay
    // still.
    for (int32_t ws = s.start; ws < s.end; ws += window) {
      const int32_t we = std::min(s.end, ws + window);
      bool seen = false;
      for (int32_t j = ws; j < we && !seen; ++j) seen = flags[static_cast<size_t>(j - s.start)] != 0;
      if (seen) {
        good.push_back(MakeSection<S>(ws, we));
      } else {
        S piece = MakeSection<S>(ws, we);
        piece.type = "still";
        still.push_back(piece);
      }
    }
    // The windows replace the original section. If it stayed in the list, the frames given to
    // `good` would also remain still.
    still.erase(still.begin() + pos);
  }
  const auto by_start = [](const S& a, const S& b) { return a.start < b.start; };
  const auto join = [](std::vector<S>& list) {
    // Compares only direct neighbours, which is why both lists are sorted first. Going from the
    // back lets a chain of touching sections fold into its first member, and an erase does not
    // disturb the indices still to come.
    for (size_t i = list.size(); i-- > 1;) {
      if (list[i - 1].end == list[i].start) {
        list[i - 1].end = list[i].end;
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  };
  std::sort(still.begin(), still.end(), by_start);
  std::sort(good.begin(), good.end(), by_start);
  join(still);
  join(good);
  return 0;
}

// Narrower than IsCameraMove, which accepts each non-zero value. For a track of the kinds listed
// here HandleAllBadSection leaves before its passes; for other non-zero kinds the passes still
// run.
inline bool IsMovingTrack(int32_t move_type) {
  return move_type == 1 || move_type == 2 || move_type == 3 || move_type == 7 ||
         move_type == 11 || move_type == 14;
}

// All bad-footage passes over one video. `V` is the video description; its
// panoramic track is read through `pano_section`.
template <typename S, typename G, typename C, typename M, typename V>
int HandleAllBadSection(C config, const M& module_info, const V& video_info,
                        std::vector<S>& sections, std::vector<std::vector<S>>& bad_lists,
                        std::unordered_map<std::string, G>& groups) {
  const auto& pano = video_info.pano_section;
  // Kept so that the last step can tell which sections came through the passes with their range
  // unchanged.
  const std::vector<S> incoming = sections;
  const bool asteroid = std::find(pano.section_types.begin(), pano.section_types.end(), 0) !=
                        pano.section_types.end();
  // An asteroid video without a camera move gives up its entire footage as "camera_motion". The
  // passes below still run, but over an empty list.
  if (asteroid && pano.move_type == 0) {
    for (auto& s : sections) s.type = "camera_motion";
    bad_lists.push_back(sections);
    groups["camera_motion"] = G(sections, "bad");
    sections.clear();
  }
  if (IsMovingTrack(pano.move_type)) return 0;

  struct Pass {
    const std::vector<float>* scores;
    float threshold;
    const char* type;
    const char* key;
    const char* group_type;
  };
  // Each pass sees only what the earlier ones kept, so a frame is booked under the first kind that
  // rejects it: one that fails both occlusion and shake appears under occlusion alone. The loop
  // also refers to entries by position (0, 2, 3, 4 and 7), so moving a row means changing those
  // numbers too.
  const Pass passes[] = {
      {&module_info.unsampled.pps_score, config.unsample_threshold, kUnsampledType, kUnsampledKey,
       kUnsampledType},
      {&module_info.occlusion.pps_score, config.occlusion_threshold, "occlusion", "occlusion", "bad"},
      {&module_info.motion.pps_score, config.still_threshold, "still", "still", "bad"},
      {&module_info.shake.pps_score, config.shake_threshold, "shake", "shake", "bad"},
      {&module_info.hlwaste.pps_score, config.hlwaste_threshold, "hlwaste", "hlwaste", "bad"},
      {&module_info.pano_dewaste.pps_score, config.pano_dewaste_threshold, "pano_dewaste",
       "pano_dewaste", "bad"},
      {&module_info.face_distortion.pps_score, config.face_distortion_threshold, "face_distortion",
       "face_distortion", "bad"},
      {&module_info.camera_motion.pps_score, config.camera_motion_threshold, "camera_motion",
       "camera_motion", "bad"},
  };
  for (size_t p = 0; p < sizeof(passes) / sizeof(passes[0]); ++p) {
    const Pass& pass = passes[p];
    // A kind without scores is skipped entirely and gets neither a list nor a group. Otherwise the
    // missing scores would make HandleBadSectionByThreshold reject all the footage.
    if (pass.scores->empty()) continue;
    // The switch turns off the unsampled-footage pass only; the other kinds
    // of bad footage are always cut.
    if (p == 0 && !config.use_unsample_pass) continue;
    if (p == 3) std::printf("run shake!\n");
    if (p == 4) std::printf("run hl_waste!\n");
    std::vector<S> good;
    std::vector<S> bad;
    HandleBadSectionByThreshold(sections, *pass.scores, pass.threshold, pass.type, good, bad, -1);
    bad_lists.push_back(bad);
    // Position 2 is the still pass. Both score lists must be present, because
    // CompensateStillSection fails on a frame it cannot look up.
    if (p == 2 && !module_info.animal.pps_score.empty() && !module_info.pcd.pps_score.empty()) {
      const int code = CompensateStillSection(good, bad, module_info, config,
                                              static_cast<int>(video_info.fps));
      if (code != 0) {
        VXA_LOGE("HandleAllBadSection failed, CompensateStillSection error_code: %d", code);
        return code;
      }
    }
    // The whole-video step already holds the video's sections under
    // "camera_motion"; an empty pass over nothing must not wipe them.
    if (p == 7 && asteroid && pano.move_type == 0 && bad.empty() && groups.count(pass.key)) {
      sections = good;
      continue;
    }
    groups[pass.key] = G(bad, pass.group_type);
    sections = good;
  }

  // For tracks that move in a way IsMovingTrack does not list, a section must survive whole. If a
  // pass cuts [100, 120) out of [0, 300), the pieces [0, 100) and [120, 300) match no incoming
  // range, and both go to the "camera_motion" group.
  if (config.use_camera_motion && pano.move_type != 0) {
    std::unordered_set<std::string> keys;
    // Start and end joined by an underscore identify a range, such as "0_300". The separator keeps
    // pairs like 1, 23 and 12, 3 apart.
    for (const auto& s : incoming) keys.insert(std::to_string(s.start) + "_" + std::to_string(s.end));
    std::vector<S> untouched;
    std::vector<S> cut;
    for (const auto& s : sections) {
      if (keys.count(std::to_string(s.start) + "_" + std::to_string(s.end))) {
        untouched.push_back(s);
      } else {
        cut.push_back(s);
      }
    }
    sections = untouched;
    if (!cut.empty()) {
      for (auto& s : cut) s.type = "camera_motion";
      auto it = groups.find("camera_motion");
      if (it != groups.end()) {
        it->second.sections.insert(it->second.sections.end(), cut.begin(), cut.end());
      } else {
        groups["camera_motion"] = G(cut, "bad");
      }
    }
  }
  return 0;
}

// Gives every section without a panoramic range the video's track and cuts
// it at the track's camera-motion intervals.
template <typename S, typename V>
int HandleCameraMotionSection(const V& video_info, std::vector<S>& sections) {
  const auto intervals = video_info.pano_section.camera_motions;
  // Works by index and re-reads the size, because the loop appends to the list it walks. The
  // pieces beside an interval are appended without a panoramic range, so they are visited later,
  // receive the track themselves and can be cut at a further interval.
  for (size_t i = 0; i < sections.size(); ++i) {
    if (sections[i].pano_info.start_frame != 0 || sections[i].pano_info.end_frame != 0) continue;
    sections[i].pano_info = video_info.pano_section;
    for (const auto& c : intervals) {
      // An interval without frames would cut nothing and could be found again.
      if (c.last_frame <= c.first_frame) continue;
      // Only an interval that lies wholly inside the section is used. With the interval [100,
      // 200), the section [0, 300) shrinks to [100, 200) and takes the interval's move type, while
      // [0, 100) and [200, 300) are appended as new sections.
      if (c.first_frame >= sections[i].start && c.last_frame <= sections[i].end) {
        sections[i].pano_info.move_type = c.move_type;
        const int32_t s = sections[i].start;
        const int32_t e = sections[i].end;
        if (s < c.first_frame) sections.push_back(MakeSection<S>(s, c.first_frame));
        if (c.last_frame < e) sections.push_back(MakeSection<S>(c.last_frame, e));
        sections[i].start = c.first_frame;
        sections[i].end = c.last_frame;
        break;
      }
    }
  }
  std::sort(sections.begin(), sections.end(),
            [](const S& a, const S& b) { return a.start < b.start; });
  return 0;
}

// Counts names, not occurrences, and matches anywhere in the name: {"face@start", "animal@start"}
// holds "@start" twice, so the start bonus is added once for each dimension.
inline int CountContaining(const std::vector<std::string>& names, const char* label) {
  int n = 0;
  for (const auto& name : names) {
    if (name.find(label) != std::string::npos) ++n;
  }
  return n;
}

// Mean total score over each section plus the label weights of module
// sections and, with a theme configuration, its bonuses.
template <typename S, typename C, typename Mode>
int HandleSectionScore(std::vector<S>& sections, const std::vector<float>& scores, const C& config,
                       const Mode* mode_config) {
  for (auto& s : sections) {
    VXA_LOGD("DynamicAE: sect [%d, %d], total score size:%d\n", s.start, s.end,
             static_cast<int>(scores.size()));
    float mean = 0.f;
    // An empty section keeps a mean of 0 instead of dividing by zero.
    if (s.start != s.end) {
      float sum = 0.f;
      // Frames without a score (outside the callers' contract) add nothing.
      const int32_t hi = std::min<int32_t>(s.end, static_cast<int32_t>(scores.size()));
      for (int32_t i = std::max(0, s.start); i < hi; ++i) sum += scores[static_cast<size_t>(i)];
      // Divides by the section's full length, not by the number of scores found: 100 frames of
      // which 80 have a score of 5 give 400 / 100 = 4.
      mean = sum / static_cast<float>(s.end - s.start);
    }
    // Label bonuses are for module sections only. HandleDimInfo has to set both type and labels
    // before the score is taken, or the section gets just its mean.
    if (s.type != "module") {
      s.score = mean;
      continue;
    }
    const auto& names = s.module;
    float t = static_cast<float>(CountContaining(names, "@start")) * config.start_bonus + mean;
    t = t + static_cast<float>(CountContaining(names, "@end")) * config.end_bonus;
    t = static_cast<float>(CountContaining(names, "@center")) * config.center_bonus + t;
    t = static_cast<float>(CountContaining(names, "BEST")) * config.best_bonus + t;
    // A special highlight takes the place of the peak bonus, so the two never add up. A section
    // with mean 4 and the labels "face@start", "face@peak" and "highlight@special" scores 4 plus
    // the start and the special bonus.
    const int n_special = CountContaining(names, "@special");
    if (n_special != 0) {
      t = static_cast<float>(n_special) * config.special_bonus + t;
    } else {
      t = static_cast<float>(CountContaining(names, "@peak")) * config.peak_bonus + t;
    }
    // The calls in this header pass null and so skip the theme bonuses. Unlike the label counts
    // above, `module_bonus` needs a name that matches exactly, and each of its entries counts at
    // most once for a section.
    if (mode_config != nullptr) {
      for (const auto& bonus : mode_config->module_bonus) {
        if (std::find(names.begin(), names.end(), bonus.first) != names.end()) {
          t += static_cast<float>(bonus.second);
        }
      }
      for (const auto& combine : mode_config->special_combines) {
        if (isSubset(combine.modules, names)) t += combine.bonus;
      }
    }
    s.score = t;
  }
  return 0;
}

// Plain sections longer than `even_len` are cut into pieces of that length;
// a section with a camera move is never cut.
template <typename S>
int HandleSectionEvenly(const std::vector<S>& sections, int32_t even_len, std::vector<S>& out) {
  // 250 frames with an `even_len` of 100 become pieces of 100, 100 and 50. The last piece may be
  // too short to use; HandleShortSection sorts such pieces out afterwards. Each section leaves
  // here typed "normal", including the ones that are not cut.
  out.clear();
  for (const auto& s : sections) {
    const int32_t len = s.end - s.start;
    if (len <= even_len || s.pano_info.move_type != 0) {
      S copy = s;
      copy.type = "normal";
      out.push_back(copy);
      continue;
    }
    // Also protects the division below from a zero length. A plain section that reaches this test
    // with no usable piece length is dropped.
    if (even_len < 1) continue;
    const int32_t n = static_cast<int32_t>(std::ceil(static_cast<float>(len) / static_cast<float>(even_len)));
    for (int32_t k = 0; k < n; ++k) {
      const int32_t ps = s.start + k * even_len;
      const int32_t pe = std::min(s.end, ps + even_len);
      // The number of pieces comes from a float division, which can round up for very large
      // lengths; a surplus piece would be empty and is skipped.
      if (pe <= ps) continue;
      S piece = MakeSection<S>(ps, pe);
      piece.type = "normal";
      // Cutting makes new sections, so the panoramic data has to be copied by hand. Other fields
      // of the source are not carried over.
      piece.pano_info = s.pano_info;
      out.push_back(piece);
    }
  }
  return 0;
}

// Sorts sections by length and drops empty ones. A section of exactly `min_len` frames counts as
// long and keeps its type; only the shorter copies are retyped "short".
template <typename S>
int HandleShortSection(const std::vector<S>& sections, int32_t min_len, std::vector<S>& short_sections,
                       std::vector<S>& long_sections) {
  short_sections.clear();
  long_sections.clear();
  for (const auto& s : sections) {
    if (s.end == s.start) continue;
    if (s.end - s.start < min_len) {
      S copy = s;
      copy.type = "short";
      short_sections.push_back(copy);
    } else {
      long_sections.push_back(s);
    }
  }
  return 0;
}

// Groups sections by their exact set of labels. The ordered set removes duplicates and fixes the
// order, so {"face", "animal"} and {"animal", "face"} share the key "animal###face" when the
// separator is "###". Within a group the input order is kept, which GetSelectedSectionList relies
// on when it takes the first ones.
template <typename S>
int GetDimGroupDict(const std::vector<S>& sections, const std::string& separator,
                    std::unordered_map<std::string, std::vector<S>>& groups) {
  groups.clear();
  for (const auto& s : sections) {
    const std::set<std::string> names(s.module.begin(), s.module.end());
    std::string key;
    for (auto it = names.begin(); it != names.end(); ++it) {
      if (it != names.begin()) key += separator;
      key += *it;
    }
    groups[key].push_back(s);
  }
  return 0;
}

// Takes the first `max_sections_per_dim` sections of each label group, in the order of the list
// and without regard to score, then adds plain sections. A negative cap per group counts as 0,
// whereas a negative `max_other_sections` means no limit.
template <typename S, typename C>
int GetSelectedSectionList(const std::unordered_map<std::string, std::vector<S>>& groups,
                           const std::vector<S>& normal_sections, const C& config,
                           std::vector<S>& selected) {
  selected.clear();
  const size_t per_group = static_cast<size_t>(std::max<int32_t>(0, config.max_sections_per_dim));
  for (const auto& group : groups) {
    const size_t n = std::min(per_group, group.second.size());
    selected.insert(selected.end(), group.second.begin(), group.second.begin() + static_cast<std::ptrdiff_t>(n));
  }
  // The map hands out its groups in no fixed order, so the picks are brought into time order here.
  // The plain sections are appended after this sort, and the list as a whole is ordered only by
  // AddSectionInfo.
  std::stable_sort(selected.begin(), selected.end(),
                   [](const S& a, const S& b) { return a.start < b.start; });
  size_t normal = normal_sections.size();
  if (config.max_other_sections >= 0) {
    normal = std::min(normal, static_cast<size_t>(config.max_other_sections));
  }
  selected.insert(selected.end(), normal_sections.begin(),
                  normal_sections.begin() + static_cast<std::ptrdiff_t>(normal));
  return 0;
}

// Sorts before numbering, so that `select_index` follows the time order across module and plain
// sections.
template <typename S>
int AddSectionInfo(std::vector<S>& sections, float fps, const std::string& video_name) {
  std::stable_sort(sections.begin(), sections.end(),
                   [](const S& a, const S& b) { return a.start < b.start; });
  // Cuts at the first dot, not the last: "clip.v2.mp4" gives "clip", and a name without a dot is
  // kept whole. FilterWasteVideoImpl looks sections up by this stem, so its map has to use the
  // same form as key.
  const std::string stem = video_name.substr(0, video_name.find('.'));
  for (size_t i = 0; i < sections.size(); ++i) {
    sections[i].select_index = static_cast<int32_t>(i);
    sections[i].fps = fps;
    sections[i].video_stem = stem;
  }
  return 0;
}

// Writes to standard output, not to the log. The second number of each range is the exclusive end.
template <typename S>
void PrintSection(const std::vector<S>& sections, const char* name) {
  std::printf("-----%s-----\n", name);
  for (const auto& s : sections) {
    std::printf("[%d, %d] ", s.start, s.end);
    std::printf("type: %s, modules: [", s.type.c_str());
    for (const auto& m : s.module) std::printf("%s,", m.c_str());
    std::printf("] ");
    std::printf("score: %.5f\n", static_cast<double>(s.score));
  }
  std::printf("-----end %s-----\n", name);
}

// Merges sections that share a frame; fields other than the frame range
// come from the first section of each merged group.
template <typename S>
int NaiveMergeOverlap(const std::vector<S>& sections, std::vector<S>& merged) {
  // Collects everything that overlaps the growing run in one forward scan, so the input should be
  // sorted by start. Unsorted, [0, 10), [20, 30), [5, 25) gives [0, 25) and [20, 30), because the
  // second section is not tested again after the run has grown.
  merged.clear();
  std::vector<bool> consumed(sections.size(), false);
  for (size_t i = 0; i < sections.size(); ++i) {
    if (consumed[i]) continue;
    consumed[i] = true;
    S run = sections[i];
    for (size_t j = i + 1; j < sections.size(); ++j) {
      if (consumed[j]) continue;
      const S& b = sections[j];
      // Both comparisons are strict, so sections that merely touch stay apart: [0, 10) and [10,
      // 20) remain two. MergeSplitDimOverlap depends on this to keep neighbouring pieces separate.
      if (run.start < b.end && b.start < run.end) {
        run.start = std::min(run.start, b.start);
        run.end = std::max(run.end, b.end);
        consumed[j] = true;
      }
    }
    merged.push_back(run);
  }
  return 0;
}

// Brings short sections to `min_len` frames inside the reference that holds
// them; a short section inside no reference is dropped.
template <typename S>
int NaiveExtendSection(const std::vector<S>& sections, const std::vector<S>& references, int min_len,
                       std::vector<S>& out) {
  // Even a section that is long enough is rebuilt from its range, so type, labels and panoramic
  // data are gone afterwards. If several references hold a section, the last one decides.
  out.clear();
  for (const auto& p : sections) {
    if (p.end - p.start >= min_len) {
      out.push_back(MakeSection<S>(p.start, p.end));
      continue;
    }
    bool found = false;
    int32_t ns = 0;
    int32_t ne = 0;
    for (const auto& q : references) {
      if (!(q.start <= p.start && p.end <= q.end)) continue;
      // Despite its name this is the first frame of the wanted window. For [100, 110) and a
      // `min_len` of 30 it is 105 - 15 = 90, which gives [90, 120) when the reference has room.
      const int32_t centre = (p.start + p.end) / 2 + (-(min_len / 2));
      ne = std::min(q.end, std::max(q.start, centre) + min_len);
      // Taking the start from the end lets a window that hits the reference's end slide back: with
      // the reference [0, 115) the result is [85, 115). If the reference itself is shorter than
      // `min_len`, the whole reference is returned and the section stays short.
      ns = std::max(q.start, ne - min_len);
      found = true;
    }
    if (found) out.push_back(MakeSection<S>(ns, ne));
  }
  return 0;
}

// Cuts sections longer than `max_len` into pieces of `piece_len`; the last
// piece ends where the section does.
template <typename S>
int NaiveSplitSection(const std::vector<S>& sections, int max_len, int piece_len, std::vector<S>& out) {
  // Pieces are copies and keep all fields of their section. With a `max_len` of 200 and a
  // `piece_len` of 100, a section of 150 frames stays whole, while one of 250 becomes 100, 100 and
  // 50.
  out.clear();
  for (const auto& p : sections) {
    const int32_t len = p.end - p.start;
    if (len <= max_len) {
      out.push_back(p);
      continue;
    }
    // Without a usable piece length the long section is dropped, not passed on uncut.
    if (piece_len <= 0) continue;
    const int32_t n = static_cast<int32_t>(std::ceil(static_cast<float>(len) / static_cast<float>(piece_len)));
    for (int32_t i = 0; i < n; ++i) {
      S piece = p;
      piece.start = p.start + i * piece_len;
      piece.end = (i == n - 1) ? p.end : p.start + (i + 1) * piece_len;
      out.push_back(piece);
    }
  }
  return 0;
}

// Widens module sections of the good dimensions by `extend_len` on both
// sides, inside the reference that holds them.
template <typename S, typename C>
int ExtendGoodSection(const std::vector<S>& sections, const std::vector<S>& references, const C& config,
                      int extend_len, int extend_min, int extend_max, std::vector<S>& out) {
  out.clear();
  for (const auto& p : sections) {
    const int32_t len = p.end - p.start;
    // Dimensions with a protected length are left alone when they are short enough (up to
    // `extend_min`) or long enough (from `extend_max`). Lengths in between go on to the tests
    // below like any other section.
    if (SharesName(p.module, config.keep_length_dims) && (len <= extend_min || len >= extend_max)) {
      out.push_back(p);
      continue;
    }
    if (p.type != "module" || !SharesName(p.module, config.good_dims) ||
        SharesName(p.module, config.no_extend_dims)) {
      out.push_back(p);
      continue;
    }
    bool found = false;
    S candidate{};
    for (const auto& q : references) {
      if (!(q.start <= p.start && p.end <= q.end)) continue;
      // Clipping to the reference stops the widening from reaching footage that was cut away
      // before: [100, 150) widened by 20 inside [90, 400) gives [90, 170). Neighbours can overlap
      // afterwards, and the caller merges them.
      candidate = MakeSection<S>(std::max(q.start, p.start - extend_len), std::min(q.end, p.end + extend_len));
      candidate.type = p.type;
      candidate.module = p.module;
      found = true;
    }
    // A section that qualifies for widening but lies in no reference is lost here, while the
    // sections that left the loop earlier are kept without that test.
    if (found) out.push_back(candidate);
  }
  return 0;
}

// A section of a merge dimension absorbs the short section of the same
// dimension that starts where it ends.
template <typename S, typename C>
int MergeDimSection(const std::vector<S>& sections, const C& config, int max_merge_len, std::vector<S>& out) {
  if (max_merge_len < 0 || sections.size() < 2) {
    out = sections;
    return 0;
  }
  out.clear();
  // Only labels listed under the high-priority duration can tie sections together; a label that
  // two sections share otherwise does not count.
  const auto merge_names = [&config](const S& s) {
    std::vector<std::string> names;
    for (const auto& m : s.module) {
      if (std::find(config.high_priority_duration.modules.begin(), config.high_priority_duration.modules.end(), m) != config.high_priority_duration.modules.end()) {
        names.push_back(m);
      }
    }
    return names;
  };
  bool open = false;
  S run{};
  std::vector<std::string> run_dims;
  for (const auto& p : sections) {
    const std::vector<std::string> dims = merge_names(p);
    // A section without a merge label ends the open run. The run is written out first, so the
    // output stays in the order of the input.
    if (dims.empty()) {
      if (open) out.push_back(run);
      open = false;
      run_dims.clear();
      out.push_back(p);
      continue;
    }
    if (open && SharesName(run_dims, dims) && p.start == run.end && p.end - run.end < max_merge_len) {
      std::set<std::string> names(run.module.begin(), run.module.end());
      names.insert(p.module.begin(), p.module.end());
      run.module.assign(names.begin(), names.end());
      continue;
    }
    if (open) out.push_back(run);
    run = p;
    run_dims = dims;
    open = true;
  }
  if (open) out.push_back(run);
  return 0;
}

// Removes from each section the cutters that lie wholly inside it.
template <typename S>
int CutSectionsFromSections(const std::vector<S>& sections, const std::vector<S>& cutters,
                            std::vector<S>& remains) {
  // Stricter than CutSectionsFromSectionsWhenOverlap: a cutter that sticks out is ignored, so [0,
  // 100) with the cutter [90, 120) stays whole. The pieces of a section that is cut carry only a
  // frame range, since they come from GetRemainSection.
  remains.clear();
  for (const auto& p : sections) {
    std::vector<S> inside;
    for (const auto& c : cutters) {
      if (c.start >= p.start && c.end <= p.end) inside.push_back(c);
    }
    if (inside.empty()) {
      remains.push_back(p);
      continue;
    }
    std::vector<S> pieces;
    GetRemainSection(p, inside, pieces);
    remains.insert(remains.end(), pieces.begin(), pieces.end());
  }
  return 0;
}

// Keeps the sections of high-priority dimensions whole and merges all other
// material around them.
template <typename S>
int SeparateHighPrioritySections(const std::vector<S>& sections, const std::vector<std::string>& high_dims,
                                 std::vector<S>& timeline, std::vector<S>& high) {
  timeline.clear();
  high.clear();
  std::vector<S> high_raw;
  std::vector<S> others;
  for (const auto& s : sections) {
    if (SharesName(s.module, high_dims)) {
      high_raw.push_back(s);
    } else {
      others.push_back(s);
    }
  }
  // Example with high [50, 80) and others [0, 60) and [70, 100): merged together they span [0,
  // 100), cutting the high section out leaves [0, 50) and [80, 100), and the timeline becomes [0,
  // 50), [50, 80), [80, 100). High sections that overlap one another are joined first, so the
  // cutters do not overlap when they arrive in time order.
  NaiveMergeOverlap(high_raw, high);
  std::vector<S> all = high;
  all.insert(all.end(), others.begin(), others.end());
  const auto by_start = [](const S& a, const S& b) { return a.start < b.start; };
  std::stable_sort(all.begin(), all.end(), by_start);
  std::vector<S> spans;
  NaiveMergeOverlap(all, spans);
  std::vector<S> pieces;
  // The high sections went into the spans, so each lies wholly inside one, which is what
  // CutSectionsFromSections requires. The pieces come back without labels, and HandleDimInfo
  // labels them later.
  CutSectionsFromSections(spans, high, pieces);
  timeline = high;
  timeline.insert(timeline.end(), pieces.begin(), pieces.end());
  std::stable_sort(timeline.begin(), timeline.end(), by_start);
  return 0;
}

// ---------------------------------------------------------------------------
// Dimensions: the stretches where a kind of content is present.

// The per-frame scores that measure a dimension; an empty list (owned by
// nobody, never filled) for a dimension without them.
template <typename M>
const std::vector<float>& GetPpsScoreByDim(const M& module_info, const std::string& dim_name) {
  // Static, because the function returns a reference; a local list would be gone by the time the
  // caller reads it. The other results refer into `module_info` and live as long as it does.
  static const std::vector<float> kNoScores;
  if (dim_name == "baby") return module_info.baby.pps_score;
  if (dim_name == "animal") return module_info.animal.pps_score;
  if (dim_name == "face") return module_info.face.pps_score;
  if (dim_name == "scenery_det") return module_info.scenery_det.pps_score;
  if (dim_name == "emotion") return module_info.emotion.pps_score;
  if (dim_name == "doing") return module_info.doing.pps_score;
  if (dim_name == "pov") return module_info.pov.pps_score;
  if (dim_name == "occlusion") return module_info.occlusion.pps_score;
  if (dim_name == "scenery") return module_info.scenery.pps_score;
  if (dim_name == "highlight") return module_info.hl.pps_score;
  if (dim_name == "user_mark" || dim_name == "interval_takeover") {
    // These two dimensions have no member of their own and are looked up by number. A missing
    // entry is normal and yields the empty list without the warning below.
    const auto it = module_info.extra_dims.find(dim_name == "user_mark" ? 13 : 14);
    return it == module_info.extra_dims.end() ? kNoScores : it->second.pps_score;
  }
  VXA_LOGW("Try to get unkonw pps, dim_name: %s", dim_name.c_str());
  return kNoScores;
}

// The names serve as dimension keys and, through HandleDimInfo, as section labels.
// HandleSectionScore searches the labels for "BEST", so that string has to stay the same in both
// places.
inline std::string RankName(int32_t rank) {
  switch (rank) {
    case 0: return "BEST";
    case 1: return "GOOD";
    case 2: return "NORMAL";
    default: return "UNKNOEN";
  }
}

// Used as dimension keys as well. Values outside the list share one name and hence one entry in
// the dimension map; 6, which CompensatModuleSection tests for, is among them.
inline std::string SectionTypeName(int32_t type) {
  switch (type) {
    case 0: return "ASTEROID";
    case 1: return "FOCUS1";
    case 2: return "FOCUS2";
    case 3: return "LANDSCAPE1";
    case 4: return "LANDSCAPE2";
    case 5: return "FORWARD";
    default: return "UNKNOWN";
  }
}

// Finds where one dimension is present, looking at each section by itself. A stretch never crosses
// a section border: [0, 50) and [50, 100) with high scores throughout give two stretches. Each
// result has type "module" and the dimension as its only label.
template <typename S, typename M>
int HandleSingleDim(const M& module_info, const std::vector<S>& sections, const std::string& dim_name,
                    float threshold, std::vector<S>& result, int min_length = -1, int max_length = -1) {
  result.clear();
  const auto& scores = GetPpsScoreByDim(module_info, dim_name);
  if (scores.empty()) {
    VXA_LOGI("dim_name: %s not has pps score", dim_name.c_str());
    return 0;
  }
  const int32_t n = static_cast<int32_t>(scores.size());
  for (const auto& s : sections) {
    // Frames past the scores have no evidence of the dimension.
    const int32_t lo = std::clamp<int32_t>(s.start, 0, n);
    const int32_t hi = std::clamp<int32_t>(s.end, lo, n);
    const std::vector<float> window(scores.begin() + lo, scores.begin() + hi);
    std::vector<S> runs;
    GetHighSection(window, threshold, runs, min_length, max_length);
    for (auto& r : runs) {
      r.start += lo;
      r.end += lo;
      result.push_back(r);
    }
  }
  for (auto& r : result) {
    r.type = "module";
    r.module = {dim_name};
  }
  return 0;
}

// Drops short stretches unless a neighbour lies less than `gap` frames away.
template <typename S>
int NaiveFilterShortAndMerge(const std::vector<S>& sections, int min_len, int gap, std::vector<S>& result) {
  // Nothing is joined in spite of the name; stretches are kept or dropped as they are. The list
  // must be in time order, because only the entries directly before and after are looked at.
  result.clear();
  for (size_t i = 0; i < sections.size(); ++i) {
    const S& s = sections[i];
    bool keep = s.end - s.start >= min_len;
    if (!keep && gap > 0) {
      // The neighbour may itself be short. With `min_len` 20 and `gap` 10, [0, 5) and [12, 17)
      // save each other because 5 + 10 > 12. If the second began at 15, both would go, as the gap
      // has to be strictly smaller.
      keep = (i > 0 && s.start - gap < sections[i - 1].end) ||
             (i + 1 < sections.size() && s.end + gap > sections[i + 1].start);
    }
    if (keep) result.push_back(s);
  }
  return 0;
}

// Frames covered by the sections and by any (union) or every (intersection)
// non-empty dimension list, as new module sections.
template <typename S>
int FindOverlappingIntervals(const std::vector<S>& sections, const std::vector<std::vector<S>>& dim_lists,
                             bool use_union, std::vector<S>& overlaps) {
  // Works on one flag per frame up to the highest end in use. For the section [0, 100) and the
  // lists [20, 60) and [40, 80), the union gives [20, 80) and the intersection [40, 60). Touching
  // sections become one stretch, because the flags know no section borders.
  int32_t n = 0;
  for (const auto& list : dim_lists) {
    for (const auto& s : list) n = std::max(n, s.end);
  }
  for (const auto& s : sections) n = std::max(n, s.end);
  const auto mark = [n](const std::vector<S>& list) {
    std::vector<bool> mask(static_cast<size_t>(n), false);
    for (const auto& s : list) {
      for (int32_t f = std::max(0, s.start); f < std::min(n, s.end); ++f) mask[static_cast<size_t>(f)] = true;
    }
    return mask;
  };
  // The start value must not influence the result: all false when lists are added up, all true
  // when they are intersected.
  std::vector<bool> combined(static_cast<size_t>(n), !use_union);
  bool any = false;
  for (const auto& list : dim_lists) {
    // An absent dimension places no demand on an intersection: if a rule names two dimensions and
    // one was not found, the stretches of the other alone satisfy it.
    if (list.empty()) continue;
    any = true;
    const std::vector<bool> mask = mark(list);
    for (size_t f = 0; f < combined.size(); ++f) {
      combined[f] = use_union ? (combined[f] || mask[f]) : (combined[f] && mask[f]);
    }
  }
  if (!any) {
    overlaps.clear();
    return 0;
  }
  const std::vector<bool> base = mark(sections);
  int32_t run = -1;
  // Runs one step past the last frame, where `set` is false, so that a stretch reaching the end is
  // closed too. Stretches are appended, so `overlaps` should be empty on entry.
  for (int32_t f = 0; f <= n; ++f) {
    const bool set = f < n && combined[static_cast<size_t>(f)] && base[static_cast<size_t>(f)];
    if (set && run < 0) run = f;
    if (!set && run >= 0) {
      S s = MakeSection<S>(run, f);
      s.type = "module";
      overlaps.push_back(s);
      run = -1;
    }
  }
  return 0;
}

// Maps a scene tag to the name of a rule set; unknown tags use the one for vlogs. The names have
// to exist in the configuration's `high_priority_split_list`, or SplitHighPriorityDim returns an
// error.
inline std::string HighPriorityRuleSet(const std::string& scene_tag) {
  static const std::unordered_map<std::string, std::string> kRuleSets{
      {"child", "baby_config"},           {"vlog", "vlog_config"},
      {"animal", "vlog_config"},          {"culinary", "vlog_config"},
      {"travel", "vlog_config"},          {"skiing", "high_sport_config"},
      {"ball_sports", "high_sport_config"}, {"surfing", "high_sport_config"},
      {"aerial_sports", "high_sport_config"}, {"skateboarding", "high_sport_config"},
      {"cycling", "normal_sport_config"}, {"motorcycling", "normal_sport_config"},
      {"scuba_diving", "normal_sport_config"}, {"swimming", "normal_sport_config"},
      {"fishing", "normal_sport_config"}};
  const auto it = kRuleSets.find(scene_tag);
  return it == kRuleSets.end() ? "vlog_config" : it->second;
}

// Moves the stretches that the scene's rules find into fixed-length
// high-priority pieces; `remaining` may be `sections` itself.
template <typename S, typename C>
int SplitHighPriorityDim(const std::unordered_map<std::string, std::vector<S>>& dim_sections, const C& config,
                         const std::vector<S>& sections, const LengthInfo& length_info,
                         const std::string& scene_tag, std::vector<S>& remaining, std::vector<S>& high_priority) {
  if (&remaining != &sections) remaining = sections;
  const std::string name = HighPriorityRuleSet(scene_tag);
  const auto set = config.high_priority_split_list.find(name);
  if (set == config.high_priority_split_list.end()) {
    VXA_LOGE("SplitHighPriorityDim: config_name not found in high_priority_split_list, config_name: %s",
             name.c_str());
    return kSectionRangeError;
  }
  std::vector<S> found_pieces;
  // Rules apply in their configured order, and each one searches only what the earlier ones left
  // in `remaining`. A frame that two rules could claim goes to the first.
  for (const auto& rule : set->second) {
    std::vector<std::vector<S>> dim_lists;
    for (const auto& dim : rule.dims) {
      const auto it = dim_sections.find(dim);
      dim_lists.push_back(it == dim_sections.end() ? std::vector<S>{} : it->second);
    }
    std::vector<S> stretches;
    int code = FindOverlappingIntervals(remaining, dim_lists, rule.any_dim, stretches);
    if (code != 0) {
      VXA_LOGE("SplitHighPriorityDim: FindOverlappingIntervals failed, err_code: %d", code);
      return code;
    }
    const int piece = static_cast<int>(std::round(static_cast<double>(rule.split_seconds) *
                                                  static_cast<double>(length_info.fps)));
    std::vector<S> pieces;
    // The same value is limit and piece length, so a stretch up to that length stays whole and a
    // longer one is cut at once.
    code = NaiveSplitSection(stretches, piece, piece, pieces);
    if (code != 0) {
      VXA_LOGE("SplitHighPriorityDim: NaiveSplitSection failed, err_code: %d", code);
      return code;
    }
    std::vector<S> kept;
    for (const auto& p : pieces) {
      // Tails that are too short are not taken and stay in `remaining`. A stretch of 200 frames
      // with pieces of 90 and a `min_len` of 30 gives two pieces; the last 20 frames are left for
      // the normal merge.
      if (p.end - p.start >= length_info.min_len) kept.push_back(p);
    }
    if (kept.empty()) continue;
    found_pieces.insert(found_pieces.end(), kept.begin(), kept.end());
    std::vector<S> rest;
    // Writes to a fresh list, because the cutter appends while it reads `remaining`. Without this
    // cut the next rule could claim the same frames again.
    CutSectionsFromSectionsWhenOverlap(remaining, kept, rest);
    remaining.swap(rest);
  }
  high_priority.insert(high_priority.end(), found_pieces.begin(), found_pieces.end());
  return 0;
}

// Marks the frames that carry every `required` label and where a box of
// `outer_item` overlaps a box of `inner_item` by more than `iou_threshold`.
template <typename D>
void MarkDetectionPairs(const D& outer_item, const D& inner_item, const std::vector<std::string>& required,
                        const char* label, float iou_threshold, std::vector<std::vector<std::string>>& dim_info) {
  // Detections come as parallel lists, frame numbers beside results, so each side is indexed by
  // frame first. Entries without a partner in the other list are ignored, and if a frame number
  // occurs twice the last one counts.
  std::unordered_map<int32_t, size_t> outer;
  std::unordered_map<int32_t, size_t> inner;
  for (size_t j = 0; j < outer_item.frame_ids.size() && j < outer_item.det_res.size(); ++j) {
    outer[outer_item.frame_ids[j]] = j;
  }
  for (size_t j = 0; j < inner_item.frame_ids.size() && j < inner_item.det_res.size(); ++j) {
    inner[inner_item.frame_ids[j]] = j;
  }
  for (const auto& entry : outer) {
    const int32_t f = entry.first;
    if (f < 0 || static_cast<size_t>(f) >= dim_info.size()) continue;
    auto& labels = dim_info[static_cast<size_t>(f)];
    // The required labels must already be on the frame, so HandleDimInfo calls this only after it
    // has entered the dimension names.
    bool has_all = true;
    for (const auto& r : required) {
      if (std::find(labels.begin(), labels.end(), r) == labels.end()) has_all = false;
    }
    const auto in = inner.find(f);
    if (!has_all || in == inner.end()) continue;
    bool marked = false;
    for (const auto& p : outer_item.det_res[entry.second].bbox) {
      for (const auto& q : inner_item.det_res[in->second].bbox) {
        // One pair of boxes is enough: both loops stop at the first hit, and a frame gets the
        // label once however many boxes overlap.
        if (cvflow::CalcIoU(p, q) > iou_threshold) {
          labels.push_back(label);
          marked = true;
          break;
        }
      }
      if (marked) break;
    }
  }
}

// The face boxes only matter on frames that already carry both "emotion" and "baby".
template <typename M>
void HandleBabyEmotionDimInfo(const M& module_info, float iou_threshold,
                              std::vector<std::vector<std::string>>& video_dim_info) {
  MarkDetectionPairs(module_info.baby, module_info.face, {"emotion", "baby"}, "baby@emotion", iou_threshold,
                     video_dim_info);
}

// Needs only the "animal" label beforehand; the other side of the pair comes from the `pcd` boxes.
template <typename M>
void HandlePcdAnimalDimInfo(const M& module_info, float iou_threshold,
                            std::vector<std::vector<std::string>>& video_dim_info) {
  MarkDetectionPairs(module_info.animal, module_info.pcd, {"animal"}, "animal@pcd", iou_threshold, video_dim_info);
}

// Labels every section with the dimensions, position marks, peaks and
// detection pairs of its frames, and marks special highlights.
template <typename S, typename M, typename C>
int HandleDimInfo(const M& module_info, const std::unordered_map<std::string, std::vector<S>>& dim_sections,
                  int32_t frame_count, const C& config, float peak_window, std::vector<S>& sections) {
  // Labels are gathered per frame first and then collected for each section. A label tied to one
  // frame, such as a start mark or a peak, thus goes only to the section that covers that frame,
  // even when a stretch has been split or merged since.
  std::vector<std::vector<std::string>> dim_info(static_cast<size_t>(std::max(0, frame_count)));
  const auto add_once = [](std::vector<std::string>& labels, const std::string& label) {
    if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(label);
  };
  const auto listed = [](const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
  };
  for (const auto& dim : dim_sections) {
    const std::string& name = dim.first;
    const bool peak = listed(config.peak_dims, name);
    // Position marks need a dimension that is in both `peak_dims` and `good_dims`; peaks need only
    // the first.
    const bool marks = peak && listed(config.good_dims, name);
    for (const auto& s : dim.second) {
      const int32_t centre = (s.start + s.end) / 2;
      for (int32_t i = std::max(0, s.start); i < std::min(s.end, frame_count); ++i) {
        auto& labels = dim_info[static_cast<size_t>(i)];
        add_once(labels, name);
        if (!marks) continue;
        // The tests exclude each other, start before end before centre. A stretch of three frames
        // gets all three marks, one of two frames only start and end, one of a single frame only
        // the start.
        if (i == s.start) {
          add_once(labels, name + "@start");
        } else if (i == s.end - 1) {
          add_once(labels, name + "@end");
        } else if (i == centre) {
          add_once(labels, name + "@center");
        }
      }
      if (!peak || static_cast<float>(s.end - s.start) < peak_window) continue;
      const auto& all = GetPpsScoreByDim(module_info, name);
      // A stretch that reaches past its scores gets no peaks; copying its range would read beyond
      // the list.
      if (all.empty() || s.start < 0 || static_cast<size_t>(s.end) > all.size()) continue;
      const std::vector<float> scores(all.begin() + s.start, all.begin() + s.end);
      const size_t w = static_cast<size_t>(peak_window);
      // A peak has to rise more than 1 above the best score in the first window of the stretch.
      // With a window of 3 and scores {2, 4, 3, 4.5, 6, 5} the reference is 4 and the threshold 5,
      // so only the 6 is marked. No frame inside that first window can be a peak itself.
      float reference = scores.front();
      if (w >= 2) reference = *std::max_element(scores.begin(), scores.begin() + static_cast<std::ptrdiff_t>(std::min(w, scores.size())));
      const float threshold = reference + 1.0f;
      for (size_t k = 1; k + 1 < scores.size(); ++k) {
        // Both neighbours must be strictly lower, so a flat top is not a peak, and the first and
        // last frame of a stretch are never tested.
        if (scores[k] > scores[k - 1] && scores[k] > threshold && scores[k] > scores[k + 1]) {
          const int32_t point = s.start + static_cast<int32_t>(k);
          if (static_cast<size_t>(point) < dim_info.size()) {
            dim_info[static_cast<size_t>(point)].push_back(name + "@peak");
          } else {
            VXA_LOGE("peak_point >= video_dim_info.size(), peak_point: %d, video_dim_info.size(): %d", point,
                     static_cast<int>(dim_info.size()));
          }
        }
      }
    }
  }
  HandleBabyEmotionDimInfo(module_info, config.child_mode.dim_threshold, dim_info);
  HandlePcdAnimalDimInfo(module_info, config.animal_mode.dim_threshold, dim_info);
  for (auto& s : sections) {
    // Type and labels are overwritten, not added to, so the function can run again after sections
    // have changed; MergeSplitDimOverlap uses that. The set leaves each label once and in sorted
    // order.
    s.type = "module";
    std::set<std::string> labels;
    for (int32_t i = std::max(0, s.start); i < std::min(s.end, frame_count); ++i) {
      labels.insert(dim_info[static_cast<size_t>(i)].begin(), dim_info[static_cast<size_t>(i)].end());
    }
    s.module.assign(labels.begin(), labels.end());
  }
  const auto& hl = module_info.hl.pps_score;
  for (auto& s : sections) {
    // Sections that are empty or end beyond the highlight scores are skipped and cannot become
    // special.
    if (s.end <= s.start || s.start < 0 || hl.size() < static_cast<size_t>(s.end)) continue;
    float max = hl[static_cast<size_t>(s.start)];
    float sum = 0.f;
    for (int32_t i = s.start; i < s.end; ++i) {
      max = std::max(max, hl[static_cast<size_t>(i)]);
      sum += hl[static_cast<size_t>(i)];
    }
    const float mean = sum / static_cast<float>(s.end - s.start);
    // Either one outstanding frame or a high average is enough. The label goes in after the labels
    // above were assigned, because that assignment would erase it.
    if (ReachesThreshold(max, config.special_peak_score) ||
        ReachesThreshold(mean, config.special_mean_score)) {
      s.module.push_back("highlight@special");
    }
  }
  return 0;
}

// Returned by MergeSplitDimOverlap and GetModuleSectionImpl when a section without a camera move
// exceeds both the normal and the merge length limit.
constexpr int kSectionTooLongError = 724;

inline bool IsCameraMove(int32_t move_type) { return move_type != 0; }

// Turns a video's dimension stretches into one labelled and scored section
// list: merged where they overlap, high-priority material kept whole, long
// sections split and camera-move sections kept as they are.
template <typename S, typename C, typename M, typename V>
int MergeSplitDimOverlap(const std::unordered_map<std::string, std::vector<S>>& dim_sections, const C& config,
                         const M& info, const std::vector<S>& base_sections, const std::string& scene_tag,
                         const V& video_info, const LengthInfo& length_info, std::vector<S>& result) {
  // The order of the steps carries the result: widen, set camera moves and rule pieces aside,
  // merge and lengthen the rest, cut the protected material back out, split, and only then label
  // and score. Most steps before the labelling work on frame ranges and may lose labels.
  result.clear();
  for (const auto& dim : dim_sections) result.insert(result.end(), dim.second.begin(), dim.second.end());
  if (result.empty()) return 0;
  const auto by_start = [](const S& a, const S& b) { return a.start < b.start; };
  // The stretches come out of an unordered map, so they need sorting before the merging steps,
  // which expect time order.
  std::stable_sort(result.begin(), result.end(), by_start);
  const auto at_least = [](const std::vector<S>& list, int32_t len) {
    std::vector<S> kept;
    for (const auto& s : list) {
      if (s.end - s.start >= len) kept.push_back(s);
    }
    return kept;
  };
  result = at_least(result, length_info.short_len);

  std::vector<S> work;
  // The base sections are the footage left after the bad-footage passes, so widening inside them
  // cannot bring rejected frames back.
  ExtendGoodSection(result, base_sections, config, length_info.extend_len, length_info.extend_min,
                    length_info.extend_max, work);
  result.swap(work);

  std::vector<S> moves;
  for (const auto& s : base_sections) {
    if (IsCameraMove(s.pano_info.move_type)) moves.push_back(s);
  }
  if (!moves.empty()) {
    // The cutting function appends to its output, so the old contents of `work` have to go first.
    // Camera moves are taken out here to keep them from being merged or split, and they return
    // whole further down.
    work.clear();
    CutSectionsFromSectionsWhenOverlap(result, moves, work);
    result.swap(work);
  }

  std::vector<S> remaining;
  std::vector<S> rule_pieces;
  const int code =
      SplitHighPriorityDim(dim_sections, config, result, length_info, scene_tag, remaining, rule_pieces);
  if (code != 0) {
    VXA_LOGE("SplitHighPriorityDim failed, err_code: %d", code);
    return code;
  }
  result.swap(remaining);

  std::vector<S> timeline;
  std::vector<S> high;
  SeparateHighPrioritySections(result, config.high_priority_dims, timeline, high);
  result = timeline;
  result.insert(result.end(), rule_pieces.begin(), rule_pieces.end());
  std::sort(result.begin(), result.end(), by_start);

  // Short leftovers go before the merge, and the second merge is needed because NaiveExtendSection
  // can make neighbours overlap.
  NaiveMergeOverlap(at_least(result, length_info.short_len), work);
  std::vector<S> extended;
  NaiveExtendSection(work, base_sections, length_info.min_len, extended);
  NaiveMergeOverlap(extended, result);

  std::vector<S> protected_list = rule_pieces;
  protected_list.insert(protected_list.end(), high.begin(), high.end());
  work.clear();
  // Merging and lengthening may have run into the protected material. Cutting it out again and
  // putting the high sections back unchanged restores their borders.
  CutSectionsFromSectionsWhenOverlap(result, protected_list, work);
  result = high;
  result.insert(result.end(), work.begin(), work.end());
  std::stable_sort(result.begin(), result.end(), by_start);

  NaiveSplitSection(result, length_info.max_len, length_info.split_len, work);
  result = work;
  // Added only after the split, so pieces that already have their rule's length are not cut a
  // second time.
  result.insert(result.end(), rule_pieces.begin(), rule_pieces.end());

  const float peak_window = static_cast<float>(length_info.split_len);
  // The labels have to be in place before MergeDimSection, which decides by label; the steps above
  // mostly leave sections without any.
  HandleDimInfo(info, dim_sections, video_info.frame_count, config, peak_window, result);
  MergeDimSection(result, config, length_info.max_merge_len, work);
  result.swap(work);
  for (auto& s : result) s.pano_info = video_info.pano_section;
  // Inserted after the loop that assigns the video's track, so the moves keep the move type of
  // their own interval.
  result.insert(result.begin(), moves.begin(), moves.end());
  std::sort(result.begin(), result.end(), by_start);
  result = at_least(result, length_info.min_len);
  // Labels are taken anew because the camera moves have only now joined the list. The score
  // depends on them and comes last.
  HandleDimInfo(info, dim_sections, video_info.frame_count, config, peak_window, result);
  using Mode = std::remove_cv_t<std::remove_reference_t<decltype(config.child_mode)>>;
  HandleSectionScore(result, info.total.pps_score, config, static_cast<const Mode*>(nullptr));

  const int32_t limit = std::max(length_info.max_len, length_info.max_merge_len);
  for (const auto& s : result) {
    // Camera moves are exempt, as they were added after the split. When this error is returned,
    // `result` already holds the complete list.
    if (!IsCameraMove(s.pano_info.move_type) && s.end - s.start > limit) {
      VXA_LOGE("section length is too long, max_len: %d, max_merge_len: %d, curr_len: %d", length_info.max_len,
               length_info.max_merge_len, s.end - s.start);
      return kSectionTooLongError;
    }
  }
  return 0;
}

// The dimension pass of one video: the stretches of every score, rank and
// panoramic-type dimension, merged into the video's dimension section list,
// which is then cut out of the video's sections.
template <typename S, typename M, typename C, typename V>
int HandleDimSection(const M& module_info, const std::vector<S>& sections, const C& config, const V& video_info,
                     const LengthInfo& length_info, const std::string& scene_tag,
                     std::unordered_map<std::string, std::vector<S>>& dim_sections, std::vector<S>& dim_section_list,
                     std::vector<S>& remaining) {
  for (const auto& entry : config.dim_score_thresholds) {
    const std::string& name = entry.first;
    if (GetPpsScoreByDim(module_info, name).empty()) {
      // For these four names missing scores are expected: two depend on optional entries in
      // `extra_dims`, and the ranks get their stretches from the panoramic data further down.
      if (name != "user_mark" && name != "interval_takeover" && name != "GOOD" && name != "BEST") {
        VXA_LOGE("dim_name: %s not has pps score", name.c_str());
      }
      continue;
    }
    std::vector<S> stretches;
    HandleSingleDim(module_info, sections, name, entry.second, stretches, -1, -1);
    if (stretches.empty()) continue;
    const auto min_len = length_info.dim_min_len.find(name);
    if (min_len != length_info.dim_min_len.end()) {
      std::vector<S> filtered;
      // The filter can leave nothing, and the dimension then maps to an empty list, which
      // FindOverlappingIntervals skips.
      NaiveFilterShortAndMerge(stretches, min_len->second, length_info.short_len, filtered);
      stretches.swap(filtered);
    }
    dim_sections[name] = stretches;
  }
  // Rank and type hold for the whole video and have no scores per frame, so each current section
  // becomes a stretch of that dimension in full.
  const auto whole_video_dim = [&sections](const std::string& label) {
    std::vector<S> list;
    for (const auto& s : sections) {
      S copy = MakeSection<S>(s.start, s.end);
      copy.type = "module";
      copy.module = {label};
      list.push_back(copy);
    }
    return list;
  };
  const auto& pano = video_info.pano_section;
  if (config.rank_dims.count(static_cast<zolt::SectionRank>(pano.section_rank))) {
    dim_sections[RankName(pano.section_rank)] = whole_video_dim(RankName(pano.section_rank));
  }
  for (const auto type : pano.section_types) {
    if (config.type_dims.count(static_cast<zolt::SectionType>(type))) dim_sections[SectionTypeName(type)] = whole_video_dim(SectionTypeName(type));
  }
  MergeSplitDimOverlap(dim_sections, config, module_info, sections, scene_tag, video_info, length_info,
                       dim_section_list);
  // Uses the cutter that copies fields, so the remaining pieces keep their panoramic data, which
  // HandleSectionEvenly needs to spare camera moves. `remaining` is appended to and should arrive
  // empty.
  CutSectionsFromSectionsWhenOverlap(sections, dim_section_list, remaining);
  return 0;
}

// ---------------------------------------------------------------------------
// The second pass over bad material and the whole-video waste check.

// Sections with more than `ratio_threshold` of their frames below
// `score_threshold` are bad. A section reaching past the scores has no
// judgement and goes to neither list.
template <typename S>
int HandleBadSectionByRatio(const std::vector<S>& sections, const std::vector<float>& scores, float score_threshold,
                            float ratio_threshold, const std::string& tag, std::vector<S>& good, std::vector<S>& bad) {
  // Judges whole sections, unlike HandleBadSectionByThreshold, which cuts them. With empty scores
  // both outputs stay empty, so callers check for scores first.
  good.clear();
  bad.clear();
  if (scores.empty()) return 0;
  const int32_t size = static_cast<int32_t>(scores.size());
  for (const auto& s : sections) {
    if (s.end > size) continue;
    const int32_t end = s.end;
    const int32_t start = std::max(0, s.start);
    const int32_t n = end - start;
    int32_t low = 0;
    for (int32_t i = start; i < end; ++i) {
      if (scores[static_cast<size_t>(i)] < score_threshold) ++low;
    }
    // Strictly more than the ratio is needed: at 0.5, a section of 100 frames stays good with 50
    // low frames and turns bad with 51. An empty section counts as good.
    if (n > 0 && static_cast<float>(low) / static_cast<float>(n) > ratio_threshold) {
      bad.push_back(s);
    } else {
      good.push_back(s);
    }
  }
  for (auto& s : bad) s.type = tag;
  return 0;
}

// Splits sections into those the highlight-waste filter judges and those
// that other evidence exempts from it.
template <typename S>
int CompensatModuleSection(const std::vector<S>& sections, const std::vector<float>& hl_score, std::vector<S>& judged,
                           std::vector<S>& exempt) {
  for (const auto& s : sections) {
    if (s.end > static_cast<int32_t>(hl_score.size())) {
      VXA_LOGE("CompensatModuleSection failed, end > hl_score.size(), end: %d, hl_score.size(): %d", s.end,
               static_cast<int>(hl_score.size()));
      return kSectionRangeError;
    }
    const bool module = s.type == "module";
    // The first matching test decides, so scenery keeps a section exempt even if its highlight
    // scores are negative.
    if (module && std::find(s.module.begin(), s.module.end(), "scenery_det") != s.module.end()) {
      exempt.push_back(s);
      continue;
    }
    // Only sections without a camera move, with rank 2 and with 6 as their single type can be
    // judged at all; anything else is exempt.
    if (s.pano_info.move_type != 0 || s.pano_info.section_rank != 2 ||
        s.pano_info.section_types != std::vector<int32_t>{6}) {
      exempt.push_back(s);
      continue;
    }
    const int32_t first = std::max(0, s.start);
    // At least one frame is looked at, so the minimum below is never taken over an empty range.
    const int32_t last = std::max(first + 1, s.end);
    if (static_cast<size_t>(first) < hl_score.size()) {
      const float m = *std::min_element(hl_score.begin() + first,
                                        hl_score.begin() + std::min<int32_t>(last, static_cast<int32_t>(hl_score.size())));
      // A single negative highlight score sends the section to be judged, whatever other labels it
      // has.
      if (m < 0.f) {
        judged.push_back(s);
        continue;
      }
    }
    // The label list has to be exactly {"face"} for a module section to be judged; {"face",
    // "face@start"} is already exempt. Sections that are not modules are judged.
    if (module && s.module != std::vector<std::string>{"face"}) {
      exempt.push_back(s);
      continue;
    }
    judged.push_back(s);
  }
  return 0;
}

// Extends a group that the first pass may have made, so its sections are kept.
// HandleAllBadSection, by contrast, assigns the group anew.
template <typename S, typename G>
void AddToBadGroup(std::unordered_map<std::string, G>& groups, const std::string& key, const std::vector<S>& bad) {
  const auto it = groups.find(key);
  if (it != groups.end()) {
    it->second.sections.insert(it->second.sections.end(), bad.begin(), bad.end());
  } else {
    groups[key] = G(bad, "bad");
  }
}

template <typename S, typename G, typename C, typename M>
int HandleBadSectionSecondPass(const std::vector<S>& sections, std::vector<S>& video_section_list,
                               std::unordered_map<std::string, G>& groups, const C& config, const M& module_info,
                               std::vector<S>& result) {
  result.clear();
  std::vector<S> current = sections;
  std::vector<S> removed;
  const auto listed = [&config](const char* name) {
    return std::find(config.second_pass_modules.begin(), config.second_pass_modules.end(), name) !=
           config.second_pass_modules.end();
  };
  // A filter runs only if it is both configured and has scores. Without scores
  // HandleBadSectionByRatio would put the sections in neither list and they would vanish from the
  // result.
  if (listed("shake") && !module_info.shake.pps_score.empty()) {
    std::vector<S> good;
    std::vector<S> bad;
    HandleBadSectionByRatio(sections, module_info.shake.pps_score, config.shake_threshold, config.shake_ratio,
                            "shake", good, bad);
    current = good;
    AddToBadGroup(groups, "shake", bad);
    removed.insert(removed.end(), bad.begin(), bad.end());
  }
  if (listed("hl_waste_filter") && !module_info.hl_waste_filter.pps_score.empty()) {
    std::vector<S> judged;
    std::vector<S> exempt;
    CompensatModuleSection(current, module_info.hl.ori_score, judged, exempt);
    std::vector<S> good;
    std::vector<S> bad;
    HandleBadSectionByRatio(judged, module_info.hl_waste_filter.pps_score, config.hl_waste_filter_threshold,
                            config.hl_waste_filter_ratio, "hl_waste_filter", good, bad);
    current = good;
    // The exempt sections are appended behind the good ones, so the result is not in time order
    // from here on.
    current.insert(current.end(), exempt.begin(), exempt.end());
    AddToBadGroup(groups, "hl_waste_filter", bad);
    removed.insert(removed.end(), bad.begin(), bad.end());
  }
  for (const auto& r : removed) {
    for (auto& s : video_section_list) {
      // Sections are matched by their exact range, and nothing else tells videos apart, so the
      // list should hold the sections of this one video only.
      if (s.start == r.start && s.end == r.end) s.type = r.type;
    }
  }
  result = current;
  return 0;
}

// Drops the videos whose surviving sections are all plain pieces covering
// less than `ratio` of the video's usable footage; unsampled pieces are not
// usable footage.
template <typename S>
int FilterWasteVideoImpl(const std::vector<S>& sections,
                         const std::unordered_map<std::string, std::vector<S>>& video_sections, float ratio,
                         std::vector<S>& kept, std::vector<S>& removed) {
  // Holds pointers into `sections`, so that list must not change during the call, and neither
  // output may be the same list.
  std::unordered_map<std::string, std::vector<const S*>> by_video;
  for (const auto& s : sections) by_video[s.video_stem].push_back(&s);
  std::unordered_set<std::string> dropped;
  for (const auto& entry : video_sections) {
    int64_t total = 0;
    for (const auto& s : entry.second) {
      if (s.type != kUnsampledType) total += s.end - s.start;
    }
    int64_t remaining = 0;
    // Starts as true and is cleared by the first section of another type; one module section is
    // enough to save a video.
    bool all_normal = true;
    const auto it = by_video.find(entry.first);
    if (it != by_video.end()) {
      for (const S* s : it->second) {
        remaining += s->end - s->start;
        if (s->type != "normal") all_normal = false;
      }
    }
    // The test for 0 comes first and avoids the division. With a ratio of 0.2 and 1000 usable
    // frames, 150 remaining frames give 0.15 and count as waste, while 200 do not.
    const bool waste =
        total == 0 || ratio > static_cast<float>(remaining) / static_cast<float>(total);
    if (waste && all_normal) dropped.insert(entry.first);
  }
  // Videos without an entry in `video_sections` were never examined, so their sections are kept.
  // Both outputs are appended to, in the input order.
  for (const auto& s : sections) {
    if (!dropped.count(s.video_stem)) kept.push_back(s);
  }
  for (const auto& s : sections) {
    if (dropped.count(s.video_stem)) removed.push_back(s);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// One video from its full-frame results to its candidate sections, its
// selection and its groups.
template <typename S, typename G, typename M, typename V, typename C>
int GetModuleSectionImpl(M& module_info, const V& video_info, const std::string& video_name,
                         const std::string& scene_tag, const C& config, std::vector<S>& all_sections,
                         std::vector<S>& selected, std::unordered_map<std::string, G>& groups) {
  all_sections.clear();
  selected.clear();
  groups.clear();
  // A reference that can be written to: the zolt scores are added to the total scores inside
  // `module_info`. Running this twice on the same data would add them twice.
  auto& total = module_info.total.pps_score;
  const auto& zolt = module_info.zolt.pps_score;
  if (!zolt.empty() && config.use_zolt_score &&
      std::find(config.zolt_score_tags.begin(), config.zolt_score_tags.end(), scene_tag) !=
          config.zolt_score_tags.end()) {
    if (total.empty() || total.size() != zolt.size()) {
      VXA_LOGE("zolt pps size error, zolt pps size: %d, total pps size: %d", static_cast<int>(zolt.size()),
               static_cast<int>(total.size()));
      return kSectionLengthError;
    }
    for (size_t i = 0; i < total.size(); ++i) total[i] = zolt[i] * config.zolt_score_weight + total[i];
  }
  const LengthInfo len = GetLenInfo(config, video_info.fps, video_info.frame_count);
  const float fps = video_info.fps;
  // The trims are turned into frames here. With 2 s at each end, 30 fps and 900 frames, the work
  // starts from the single section [60, 840).
  std::vector<S> sections{MakeSection<S>(
      static_cast<int32_t>(static_cast<float>(len.head_trim) * fps),
      static_cast<int32_t>(static_cast<float>(video_info.frame_count) - static_cast<float>(len.tail_trim) * fps))};
  std::vector<std::vector<S>> result_lists;

  HandleAllBadSection(config, module_info, video_info, sections, result_lists, groups);
  // Comes after the bad-footage passes, which rebuild sections without panoramic data, and before
  // the dimension pass, which reads the move type from it.
  HandleCameraMotionSection(video_info, sections);
  VXA_LOGD("DynamicAE: section_list size: %ld\n", static_cast<long>(sections.size()));
  for (const auto& s : sections) VXA_LOGD("DynamicAE: sect:[%d, %d]\n", s.start, s.end);

  std::unordered_map<std::string, std::vector<S>> dim_sections;
  std::vector<S> dim_list;
  std::vector<S> remaining;
  HandleDimSection(module_info, sections, config, video_info, len, scene_tag, dim_sections, dim_list, remaining);
  PrintSection(dim_list, "handle_dim_section");
  // A copy is needed, since the next call reads `sections` while it clears and refills
  // `remaining`.
  sections = remaining;
  result_lists.push_back(dim_list);

  HandleSectionEvenly(sections, len.even_len, remaining);
  sections = remaining;
  std::vector<S> shorts;
  std::vector<S> longs;
  HandleShortSection(sections, len.min_len, shorts, longs);
  result_lists.push_back(longs);
  result_lists.push_back(shorts);
  // The full list holds the bad footage, the dimension sections and the long and short plain
  // pieces, in that order, until it is sorted at the end.
  for (const auto& list : result_lists) all_sections.insert(all_sections.end(), list.begin(), list.end());

  using Mode = std::remove_cv_t<std::remove_reference_t<decltype(config.child_mode)>>;
  // The lists hold separate copies, so each is scored by itself. The selection is drawn from
  // `dim_list` and `longs` and needs its scores in those.
  HandleSectionScore(all_sections, total, config, static_cast<const Mode*>(nullptr));
  HandleSectionScore(longs, total, config, static_cast<const Mode*>(nullptr));
  HandleSectionScore(dim_list, total, config, static_cast<const Mode*>(nullptr));

  std::unordered_map<std::string, std::vector<S>> dim_groups;
  GetDimGroupDict(dim_list, "###", dim_groups);
  GetSelectedSectionList(dim_groups, longs, config, selected);

  const int32_t limit = std::max(len.max_len, len.max_merge_len);
  for (const auto& s : selected) {
    if (s.pano_info.move_type == 0 && s.end - s.start > limit) {
      VXA_LOGE("section length is too long, max_len: %d, max_merge_len: %d, curr_len: %d", len.max_len,
               len.max_merge_len, s.end - s.start);
      return kSectionTooLongError;
    }
  }
  // Only the selection gets an index, a frame rate and a video stem; the entries of `all_sections`
  // are left without them.
  AddSectionInfo(selected, video_info.fps, video_name);
  PrintSection(selected, "selected_section");
  const auto by_start = [](const S& a, const S& b) { return a.start < b.start; };
  std::stable_sort(all_sections.begin(), all_sections.end(), by_start);
  std::stable_sort(selected.begin(), selected.end(), by_start);

  const auto listed = [](const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
  };
  for (const auto& dim : dim_sections) {
    std::string group_type;
    // A dimension listed as both normal and good ends up "good", because that test comes second;
    // one in neither list has an empty group type. The assignment replaces an existing group of
    // the same key, which can happen for "occlusion", a name that the passes and the dimensions
    // share.
    if (listed(config.normal_dims, dim.first)) group_type = "normal";
    if (listed(config.good_dims, dim.first)) group_type = "good";
    groups[dim.first] = G(dim.second, group_type);
  }
  return 0;
}

}  // namespace dynamic_ae
}  // namespace vxa
