/*
 * Fits a list of video clips to music and works out how far each clip may be trimmed or stretched
 * to land on beats. Clip gaps become length ranges, which are matched either against one given
 * track, repeated if it is too short, or against library candidates whose rules loosen from one
 * attempt to the next. The winning lengths are then turned back into adjusted clip times in the
 * JSON, or the clips keep their own times when nothing fits. An empty match result means failure
 * throughout. Separate section helpers work in frames and derive the trim and expand gaps per
 * section from neighbouring intervals, camera moves and highlights.
 */
#include "music_fun.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include "features/features.h"
#include "music.h"
#include "music_beat_extract.h"
#include "music_preprocess.h"
#include "util/vxa_log.h"
#include "wav_process.h"

namespace music_beat {

namespace {

constexpr double kMusicFunEps = 2.220446049250313e-16;

// Values within the epsilon of zero count as zero, so a tiny negative rounding error still passes,
// while the -1 used for "no crop" does not.
bool NonNegative(double v) { return v > 0 || std::fabs(v) < kMusicFunEps; }

// Matches the clips to one given track. It builds a beat map long enough for the edit, looks for a
// loud starting point when the track needs no repeat, then tries placements from strict to loose.
// Any failure yields an empty result.
MatchResult get_music_info_from_order_music(const std::string& music_path,
                                            const std::vector<std::array<double, 3>>& clip_lengths, double total,
                                            const std::string& beat_model_path, std::pair<double, double> crop) {
  std::vector<float> samples;
  int sample_rate = -1;
  int channels = 1;
  const int rc = vxa::wave::ReadWave(music_path, samples, &sample_rate, &channels);
  if (rc != 0) {
    VXA_LOGE("read wave failed, error code = %d", rc);
    return {};
  }
  // Cropping needs both ends to be set; a pair of -1 keeps the whole file.
  if (NonNegative(crop.first) && NonNegative(crop.second)) {
    // The range is held to the file: nothing is copied from past its end.
    const auto n = static_cast<int64_t>(samples.size());
    const int64_t from = std::clamp<int64_t>(static_cast<int64_t>(sample_rate * crop.first), 0, n);
    // The lower bound is the start already found, so an end before the start gives an empty range
    // instead of an invalid iterator pair.
    const int64_t to = std::clamp<int64_t>(static_cast<int64_t>(sample_rate * crop.second), from, n);
    samples = std::vector<float>(samples.begin() + from, samples.begin() + to);
  }
  const double S = static_cast<double>(samples.size()) / (static_cast<double>(sample_rate) * channels);
  std::vector<float> fbeats;
  std::vector<float> fdowns;
  const int ex = MusicBeatExtract(music_path, beat_model_path, 1, fbeats, fdowns);
  if (ex != 0 || fbeats.empty() || fdowns.empty()) {
    VXA_LOGE("MusicBeatExtract failed, error code = %d", ex);
    return {};
  }
  std::vector<double> beats(fbeats.begin(), fbeats.end());
  std::vector<double> downs(fdowns.begin(), fdowns.end());
  // Boundaries of the repeats. They later serve as the segment list of the beat map and as the cut
  // points for placement.
  std::vector<double> repeats = {0.0, S};
  double loudest = -1;
  double end = S;
  int plays = 1;
  if (total > S) {
    // A track of no length can never cover the edit.
    if (!(S > 0)) {
      VXA_LOGE("read wave failed, error code = %d", 0);
      return {};
    }
    // Each repeat is built from these copies of the first pass. Looping over the growing lists
    // would invalidate the iterators and copy beats that are already shifted.
    const std::vector<double> first_beats = beats;
    const std::vector<double> first_downs = downs;
    // Appends whole repeats until the edit is covered. With a 30 s track and a 70 s edit, end goes
    // 30, 60, 90, plays ends at 3 and the boundaries are 0, 30, 60, 90.
    do {
      for (double b : first_beats) beats.push_back(b + end);
      for (double d : first_downs) downs.push_back(d + end);
      end += S;
      repeats.push_back(end);
      ++plays;
    } while (total > end);
  } else {
    // The track covers the edit without repeating, so there is room to choose where to begin.
    // Loudness is measured on one channel, which for stereo is the average of each left and right
    // pair.
    std::vector<float> mono;
    if (channels == 2) {
      if (samples.size() % 2 != 0) {
        VXA_LOGE("the channel is 2, but the size %%2 != 0");
      } else {
        mono.reserve(samples.size() / 2);
        for (size_t i = 0; i + 1 < samples.size(); i += 2) {
          mono.push_back((samples[i] + samples[i + 1]) * 0.5F);
        }
      }
    } else {
      mono = samples;
    }
    // The bar length is the mean gap between downbeats: 0.5, 2.5 and 4.7 give gaps of 2.0 and 2.2
    // and a bar of 2.1 s. A single downbeat gives no gap, and the search is skipped.
    const std::vector<double> bars = Diff(downs);
    float bar = 0.F;
    if (!bars.empty()) {
      for (double d : bars) bar = static_cast<float>(static_cast<double>(bar) + d);
      bar /= static_cast<float>(bars.size());
    }
    // Without a bar length there are no bars to measure.
    if (bar > 0.F) {
      const int frame = static_cast<int>(static_cast<float>(sample_rate) * bar);
      std::vector<std::vector<float>> rms;
      if (frame > 0 && vxa::nlp::Features::RMS(mono, rms, frame, frame, false, "constant") == 0 && !rms.empty()) {
        const std::vector<float>& loud = rms[0];
        // The number of whole bars in the edit: 9 s with 2 s bars gives 4. Each downbeat i is
        // scored by the average of loud[i] to loud[i + N - 1].
        const int N = static_cast<int>(total / static_cast<double>(bar));
        const float divisor = N > 0 ? static_cast<float>(N) : 1.F;
        float best = -3.4028234663852886e38F;
        for (size_t i = 0; i < downs.size(); ++i) {
          // Skips windows that would run past the measured bars, which also keeps the index below
          // in range.
          if (!(static_cast<int64_t>(i) + N < static_cast<int64_t>(loud.size()))) continue;
          float sum = 0.F;
          for (int k = 0; k < N; ++k) sum += loud[i + static_cast<size_t>(k)];
          const float average = N == 0 ? 0.F : sum / divisor;
          // The strict comparison keeps the earliest downbeat among equal averages. With N of 0
          // every average is 0, so the first downbeat is taken.
          if (average > best) {
            loudest = downs[i];
            best = average;
          }
        }
      }
    }
  }
  const BeatMap beat_map = merge_beat_fun(beats, downs, repeats);
  const std::vector<std::string> marks = {"segment"};
  const std::vector<std::string> beat_types = {"downbeat", "onbeat"};
  MatchResult result;
  // The value stays at -1 when no loud window was found. A downbeat at exactly 0 is also passed
  // over here, as the next attempt starts from 0 anyway.
  if (loudest > 0) {
    std::vector<double> points = repeats;
    points.push_back(loudest);
    // The loudest downbeat was appended at the back, so the points are put in time order again
    // before placement.
    std::stable_sort(points.begin(), points.end());
    result = forward_match_group(loudest, end, points, clip_lengths, beat_map, marks, beat_types);
  }
  if (result.empty()) {
    result = forward_match_group(0, end, repeats, clip_lengths, beat_map, marks, beat_types);
  }
  // The last resort drops the label lists, after the tries from the loudest point and from the
  // start of the track have both come back empty.
  if (result.empty()) {
    result = forward_match_group(0, end, repeats, clip_lengths, beat_map, {}, {});
  }
  if (result.empty()) {
    VXA_LOGI("The input is error, return original video info");
    return {};
  }
  result["music_path"] = music_path;
  result["loop"] = plays > 1;
  result["loop_times"] = plays;
  // A track that plays once carries -1 for both repeat times; otherwise the repeated stretch is
  // the whole track, from 0 to S.
  result["music_repeat_start"] = plays > 1 ? 0 : -1;
  result["music_repeat_end"] = plays > 1 ? S : -1.0;
  if (NonNegative(crop.first) && NonNegative(crop.second)) {
    for (const char* key : {"music_start_time", "music_end_time", "music_repeat_start", "music_repeat_end"}) {
      result[key] = result[key].get<double>() + crop.first;
    }
  }
  return result;
}

double Num(const MatchResult& r, const char* key) { return r.at(key).get<double>(); }

// a before b: fewer clips left unfitted, then the lower cost.
bool CandidateBefore(const MatchResult& a, const MatchResult& b) {
  const double du = Num(a, "un_fit_count") - Num(b, "un_fit_count");
  if (std::fabs(du) < kMusicFunEps) return Num(a, "cost_list") < Num(b, "cost_list");
  return du < 0;
}

// Orders times by their value rounded to four decimals, so 1.00001 and 1.00004 are one entry in a
// set. This merges the end of one segment with the start of the next when they differ by rounding
// alone.
struct RoundedCompare {
  bool operator()(double a, double b) const {
    return std::round(a / 0.0001) * 0.0001 < std::round(b / 0.0001) * 0.0001;
  }
};

// Tries the candidates in id order and returns the first placement that leaves no clip unfitted.
// Otherwise it keeps the best placement of each track and picks among those; the result is empty
// if no track gave one.
MatchResult get_match_music_info(MusicCLIPType clip_type, const std::map<std::string, nlohmann::json>& candidates,
                                 std::vector<std::array<double, 3>> clip_lengths, double total, int highlight,
                                 const std::vector<std::string>& mark_types,
                                 const std::vector<std::string>& beat_types) {
  VXA_LOGI("DynamicAE: get match music info, caption size: %d, min_music_duration: %f",
           static_cast<int>(candidates.size()), total);
  const bool highlight_mode = highlight >= 0 && clip_type == kBuildUp;
  std::unordered_map<std::string, MatchResult> bests;
  // Picks the kept placement with the fewest unfitted clips, then the lowest cost. Equal costs let
  // the one visited later replace the choice.
  auto best_of_bests = [&]() -> MatchResult {
    const MatchResult* choice = nullptr;
    for (const auto& [id, cand] : bests) {
      if (choice == nullptr) {
        choice = &cand;
        continue;
      }
      const double du = Num(cand, "un_fit_count") - Num(*choice, "un_fit_count");
      const double dc = Num(cand, "cost_list") - Num(*choice, "cost_list");
      if (du <= -kMusicFunEps || (std::fabs(du) < kMusicFunEps && (dc < 0 || std::fabs(dc) < kMusicFunEps))) {
        choice = &cand;
      }
    }
    return choice != nullptr ? *choice : MatchResult{};
  };
  for (const auto& [id, entry] : candidates) {
    VXA_LOGI("DynamicAE: get music info, music id: %s", id.c_str());
    std::vector<nlohmann::json> segments(entry.at("segments").begin(), entry.at("segments").end());
    Marks marks;
    marks.rise = entry.at("marks").at("rise").get<std::vector<double>>();
    marks.drop = entry.at("marks").at("drop").get<std::vector<double>>();
    const std::vector<ValidGroup> groups = find_valid_groups(segments, marks, clip_type, total);
    std::set<double, RoundedCompare> point_set;
    for (const auto& seg : segments) {
      point_set.insert(seg.at("start").get<double>());
      point_set.insert(seg.at("end").get<double>());
    }
    const std::vector<double> points(point_set.begin(), point_set.end());
    const BeatMap beat_map = merge_beat_fun(entry.at("beats").get<std::vector<double>>(),
                                            entry.at("downbeats").get<std::vector<double>>(), points);
    // Adds the track's own fields, which the placement functions do not supply but the final
    // output reads. Both branches below must call it before storing a result.
    auto tag = [&](MatchResult& r) {
      r["music_id"] = id;
      for (const char* key : {"music_path", "loop", "loop_times", "music_repeat_start", "music_repeat_end"}) {
        r[key] = entry.at(key);
      }
    };
    std::vector<MatchResult> found;
    // A group names its first and last segment by index, in g[0] and g[1], and the window runs
    // from the start of the one to the end of the other.
    for (const auto& g : groups) {
      const double music_start = segments.at(static_cast<size_t>(g[0])).at("start").get<double>();
      const double music_end = segments.at(static_cast<size_t>(g[1])).at("end").get<double>();
      VXA_LOGI("DynamicAE: music_start: %f, music_end: %f", music_start, music_end);
      if (highlight_mode && (g[2] > 0 || std::fabs(g[2]) < kMusicFunEps)) {
        const float scaled = static_cast<float>(marks.rise.at(static_cast<size_t>(g[4])) * 100.0);
        // The rise is rounded to hundredths, the same precision as the beat keys made by
        // clip_beats. A rise at 12.346 becomes 1235 and then 12.35.
        const double split = GetPython3Round(scaled) / 100.0;
        // Splits the clips at the highlight. The clips before it are laid backward from the rise
        // and the highlight with the rest forward from it, so the highlight clip starts on the
        // rise. The cap keeps both iterator ranges inside the list.
        const auto h = std::min<size_t>(static_cast<size_t>(highlight), clip_lengths.size());
        const std::vector<std::array<double, 3>> head(clip_lengths.begin(), clip_lengths.begin() + static_cast<long>(h));
        const std::vector<std::array<double, 3>> tail(clip_lengths.begin() + static_cast<long>(h), clip_lengths.end());
        const MatchResult a = backward_match_group(music_start, split, points, head, beat_map, mark_types, beat_types);
        const MatchResult b = forward_match_group(split, music_end, points, tail, beat_map, mark_types, beat_types);
        // The two halves form one placement, so the group is dropped if either fails.
        if (a.empty() || b.empty()) continue;
        MatchResult r;
        r["music_start_time"] = a.at("music_start_time");
        r["music_end_time"] = b.at("music_end_time");
        // Clip lengths must stay in clip order, head before tail, because the output step matches
        // them to the clips by index.
        nlohmann::json clips = a.at("video_clips");
        for (const auto& v : b.at("video_clips")) clips.push_back(v);
        r["video_clips"] = clips;
        r["un_fit_count"] = Num(a, "un_fit_count") + Num(b, "un_fit_count");
        r["cost_list"] = Num(a, "cost_list") + Num(b, "cost_list");
        tag(r);
        found.push_back(std::move(r));
      } else {
        // A window that starts on a drop is filled from its end backward; other windows are filled
        // from their start.
        bool on_drop = false;
        for (double d : marks.drop) on_drop = on_drop || std::fabs(d - music_start) < kMusicFunEps;
        MatchResult r =
            on_drop ? backward_match_group(music_start, music_end, points, clip_lengths, beat_map, mark_types, beat_types)
                    : forward_match_group(music_start, music_end, points, clip_lengths, beat_map, mark_types, beat_types);
        if (r.empty()) continue;
        tag(r);
        found.push_back(std::move(r));
      }
    }
    if (!found.empty()) {
      std::stable_sort(found.begin(), found.end(), CandidateBefore);
      // The sort put the fewest unfitted clips in front, so a count of zero there cannot be beaten
      // on fit and the remaining tracks are not examined.
      if (std::fabs(Num(found.front(), "un_fit_count")) < kMusicFunEps) return found.front();
      bests[id] = found.front();
    }
    // Limits the work on a large library: once four tracks have an imperfect placement, the best
    // of them is returned.
    if (bests.size() >= 4) return best_of_bests();
  }
  return best_of_bests();
}

// Writes adjust_start and adjust_end into the clips of the caller's document and returns a copy of
// it. An empty result copies the original times; otherwise the matched length of clip i is reached
// by trimming or expanding both ends within their gaps.
nlohmann::json get_music_output_info(nlohmann::json& input, const MatchResult& result) {
  nlohmann::json& clips = input["video_clips"];
  if (clips.is_array()) {
    for (size_t i = 0; i < clips.size(); ++i) {
      nlohmann::json& clip = clips[i];
      if (result.empty()) {
        clip["adjust_start"] = clip.at("start_time");
        clip["adjust_end"] = clip.at("end_time");
        continue;
      }
      const double s = clip.at("start_time").get<double>();
      const double e = clip.at("end_time").get<double>();
      const double duration = e - s;
      const double d = result.at("video_clips").at(i).get<double>();
      if (duration - d > 0 || std::fabs(d - duration) < kMusicFunEps) {
        const double f = duration - d;
        const double t0 = clip.at("trim_gaps").at(0).get<double>();
        const double t1 = clip.at("trim_gaps").at(1).get<double>();
        // Takes half of the excess from the start, as far as its gap allows, and the rest from the
        // end. What the end cannot give goes back to the start. For a clip from 10 to 15 cut to 4
        // s with gaps 0.9 and 0.2, the start gives 0.5, then 0.3 more, and the clip becomes 10.8
        // to 14.8.
        double a = std::min(t0, f * 0.5);
        const double r = f - a;
        if (r > t1) a += std::min(t0 - a, r - t1);
        clip["adjust_start"] = s + a;
        clip["adjust_end"] = e - std::min(t1, r);
      } else {
        const double g = d - duration;
        const double x0 = clip.at("expand_gaps").at(0).get<double>();
        const double x1 = clip.at("expand_gaps").at(1).get<double>();
        // The same split in the other direction. A clip from 10 to 14 that needs 5 s with gaps 0.2
        // and 2 grows by 0.2 at the start and 0.8 at the end, giving 9.8 to 14.8.
        double a = std::min(x0, g * 0.5);
        const double r = g - a;
        if (r > x1) a += std::min(x0 - a, r - x1);
        clip["adjust_start"] = s - a;
        clip["adjust_end"] = e + std::min(x1, r);
      }
    }
  }
  return input;
}

double SumOf(const nlohmann::json& pair) {
  double sum = 0;
  for (const auto& v : pair) sum += v.get<double>();
  return sum;
}

// Fills the music fields for an answer without a match: one play, no repeat, an error marker in
// the field that the chosen mode uses, and a music window from 0 to the total clip length.
void NoMatch(nlohmann::json& output, bool order_music, double total) {
  output["loop_times"] = 1;
  output["music_repeat_start"] = -1;
  output["music_repeat_end"] = -1;
  if (order_music) {
    output["music_path"] = "error_input_music";
  } else {
    output["music_id"] = "error_input_json";
  }
  output["final_music_start_time"] = 0;
  output["final_music_end_time"] = total;
}

}  // namespace

// Gaps between neighbouring values, one fewer than the input: 1, 3, 6 gives 2, 3. An empty list or
// a single value gives an empty list.
std::vector<double> Diff(const std::vector<double>& values) {
  std::vector<double> out;
  for (size_t i = 1; i < values.size(); ++i) out.push_back(values[i] - values[i - 1]);
  return out;
}

// Runs the whole match for either mode, chosen by whether a track path was given. Standard
// exceptions raised while reading or matching are caught and answered with the original clip
// times.
nlohmann::json GetMusicInfoFun(nlohmann::json& input, const std::vector<std::string>& library_documents,
                               const std::string& chosen_document, const std::string& order_music_path,
                               const std::string& beat_model_path) {
  const bool order_music = !order_music_path.empty();
  // Declared outside the try block because the handler reports it too; after a failure it holds
  // the sum of the clips read so far.
  double total = 0;
  try {
    std::vector<std::array<double, 3>> lengths;
    nlohmann::json& clips = input["video_clips"];
    // A missing list becomes null through the lookup above and is treated as no clips.
    if (!clips.is_null() && !clips.is_array()) {
      throw std::runtime_error("video_clips is not an array");
    }
    for (const auto& clip : clips) {
      const double duration = clip.at("end_time").get<double>() - clip.at("start_time").get<double>();
      const double trim = std::min(SumOf(clip.at("trim_gaps")), 1.0);
      const double expand = std::min(SumOf(clip.at("expand_gaps")), 1.0);
      if (clip.at("trim_gaps").size() != 2 || clip.at("expand_gaps").size() != 2) {
        throw std::runtime_error("a clip's gaps are not two numbers");
      }
      // Preferred, shortest and longest length. Each gap sum is capped at 1 s and the shortest is
      // held to at least 2 s. A 5 s clip with trim gaps 0.4 and 0.8 and expand gaps 0.3 and 0.2
      // gives 5, 4 and 5.5.
      lengths.push_back({duration, std::max(2.0, duration - trim), duration + expand});
      total += duration;
    }
    MatchResult result;
    if (order_music) {
      VXA_LOGI("DynamicAE: Match music info from order music path...");
      result = get_music_info_from_order_music(order_music_path, lengths, total, beat_model_path, {-1, -1});
      if (result.empty()) {
        VXA_LOGI("匹配音乐信息失败");
      }
    } else {
      VXA_LOGI("DynamicAE: Match music from music json...");
      const std::map<std::string, nlohmann::json> candidates = music_match(total, library_documents, chosen_document);
      VXA_LOGI("DynamicAE: Match music from music json success");
      const int highlight = get_highlight_index(clips, lengths, 0.3, 0.7);
      struct Attempt {
        MusicCLIPType with_highlight;
        MusicCLIPType without;
        bool typed;
        const char* log;
      };
      // Attempts run from strict to loose: the preferred kind of stretch, the opposite kind, any
      // stretch, and finally any stretch without label lists. The split at the highlight can
      // happen in the first attempt alone, since that is the one pairing a highlight with
      // kBuildUp.
      const Attempt attempts[] = {{kBuildUp, kCalm, true, "DynamicAE: first get match music info"},
                                  {kCalm, kBuildUp, true, "DynamicAE: second get match music info"},
                                  {kAnyStretch, kAnyStretch, true, "DynamicAE: second get match music info"},
                                  {kAnyStretch, kAnyStretch, false, "DynamicAE: third get match music info"}};
      for (const auto& a : attempts) {
        VXA_LOGI("%s", a.log);
        const std::vector<std::string> marks = a.typed ? std::vector<std::string>{"segment"} : std::vector<std::string>{};
        const std::vector<std::string> beat_types =
            a.typed ? std::vector<std::string>{"downbeat", "onbeat"} : std::vector<std::string>{};
        result = get_match_music_info(highlight >= 0 ? a.with_highlight : a.without, candidates, lengths, total,
                                      highlight, marks, beat_types);
        if (!result.empty()) break;
      }
    }
    if (!result.empty()) {
      VXA_LOGI("DynamicAE: to get music output info");
      // The adjusted clip times also land in the caller's input, while the music fields set below
      // go into this copy.
      nlohmann::json output = get_music_output_info(input, result);
      const bool loop = result.at("loop").get<bool>();
      output["loop_times"] = loop ? result.at("loop_times") : nlohmann::json(1);
      output["music_repeat_start"] = loop ? result.at("music_repeat_start") : nlohmann::json(-1);
      output["music_repeat_end"] = loop ? result.at("music_repeat_end") : nlohmann::json(-1);
      if (order_music) {
        output["music_path"] = order_music_path;
      } else {
        output["music_id"] = result.at("music_id");
      }
      output["final_music_start_time"] = result.at("music_start_time");
      output["final_music_end_time"] = result.at("music_end_time");
      return output;
    }
    VXA_LOGI("The input has error, return original video section info");
    nlohmann::json output = get_music_output_info(input, {});
    NoMatch(output, order_music, total);
    return output;
  } catch (const std::exception& e) {
    // A document the matching cannot read is answered as unusable input.
    VXA_LOGE("the music input cannot be used: %s", e.what());
    VXA_LOGI("The input has error, return original video section info");
    nlohmann::json output = input;
    nlohmann::json& clips = output["video_clips"];
    if (clips.is_array()) {
      for (auto& clip : clips) {
        // Entries that are not objects are passed over, because value() throws on them and this
        // code is already inside the handler. A missing time becomes null.
        if (clip.is_object()) {
          clip["adjust_start"] = clip.value("start_time", nlohmann::json());
          clip["adjust_end"] = clip.value("end_time", nlohmann::json());
        }
      }
    }
    NoMatch(output, order_music, total);
    return output;
  }
}

namespace {

bool IsHighlightModuleSection(const vxa::dynamic_ae::SectionInfo& s) {
  return s.type == "module" && std::find(s.module.begin(), s.module.end(), "highlight") != s.module.end();
}

// Identifies a section by video and frame range, as in "clip_120_240". It changes whenever start
// or end changes.
std::string PositionKey(const vxa::dynamic_ae::SectionInfo& s) {
  return s.video_stem + "_" + std::to_string(s.start) + "_" + std::to_string(s.end);
}

}  // namespace

// Collects the frame ranges of each video and joins those that overlap or touch: 0-50, 50-80 and
// 100-120 become 0-80 and 100-120. Sorting first is what allows comparing with the last merged
// range alone.
std::map<std::string, std::vector<std::pair<int32_t, int32_t>>> GenerateExpandableIntervals(
    const std::vector<vxa::dynamic_ae::SectionInfo>& sections) {
  std::map<std::string, std::vector<std::pair<int32_t, int32_t>>> intervals;
  for (const auto& s : sections) intervals[s.video_stem].emplace_back(s.start, s.end);
  for (auto& entry : intervals) {
    auto& list = entry.second;
    std::sort(list.begin(), list.end());
    std::vector<std::pair<int32_t, int32_t>> merged;
    for (const auto& p : list) {
      if (!merged.empty() && p.first <= merged.back().second) {
        merged.back().second = std::max(merged.back().second, p.second);
      } else {
        merged.push_back(p);
      }
    }
    list = std::move(merged);
  }
  return intervals;
}

// Gives each selected section its times in seconds and its trim and expand gaps, with the
// reference sections supplying the free stretches around it. The result keeps the order of the
// selection, although the work is done video by video.
std::vector<vxa::dynamic_ae::SectionInfo> FindExpandableIntervals(
    const std::vector<vxa::dynamic_ae::SectionInfo>& selected,
    const std::vector<vxa::dynamic_ae::SectionInfo>& reference) {
  std::map<std::string, std::vector<vxa::dynamic_ae::SectionInfo>> by_video;
  std::unordered_map<std::string, int> order;
  for (size_t i = 0; i < selected.size(); ++i) {
    by_video[selected[i].video_stem].push_back(selected[i]);
    order[PositionKey(selected[i])] = static_cast<int>(i);
  }
  const auto intervals = GenerateExpandableIntervals(reference);
  const std::vector<std::pair<int32_t, int32_t>> none;

  std::vector<vxa::dynamic_ae::SectionInfo> result;
  result.reserve(selected.size());
  for (const auto& entry : by_video) {
    const auto found = intervals.find(entry.first);
    const auto& list = found == intervals.end() ? none : found->second;
    for (const auto& s : entry.second) {
      float before = 0.f;
      float after = 0.f;
      for (const auto& iv : list) {
        // An interval counts as room when it touches the section exactly. Half of it is offered,
        // up to 2 s, so sections at both ends of one interval do not claim the same frames. An
        // interval of 90 frames at 30 fps gives 1.5 s.
        if (iv.second == s.start) before = std::min(2.0f, static_cast<float>(s.start - iv.first) / s.fps * 0.5f);
        if (iv.first == s.end) after = std::min(2.0f, static_cast<float>(iv.second - s.end) / s.fps * 0.5f);
      }
      const bool highlight = IsHighlightModuleSection(s);
      float trim_start = 0.f;
      float trim_end = 0.f;
      if (s.pano_info.move_type != 0) {
        // The stretches before the camera move begins and after it ends.
        trim_start = std::max(0.f, static_cast<float>(s.move_start - (s.start + s.frame_offset)) / s.fps);
        trim_end = std::max(0.f, static_cast<float>((s.end + s.frame_offset) - s.move_end) / s.fps);
      } else {
        const float d = static_cast<float>(s.end - s.start) / s.fps;
        // Trimming both ends leaves a highlight at least 3 s and other sections at least 2 s;
        // shorter ones are not trimmed. Each end is also held to 1 s and 15 percent of the length:
        // a 6 s highlight goes from 1.5 to 1.0 to 0.9.
        const float x = d - (highlight ? 3.0f : 2.0f);
        float g = x > 0.f ? x * 0.5f : 0.f;
        g = std::min(g, 1.0f);
        g = std::min(g, d * 0.15f);
        trim_start = trim_end = g;
      }
      vxa::dynamic_ae::SectionInfo out = s;
      // Keeps the frame range as selected, since the overlap step below may move start and end.
      out.origin_start = s.start;
      out.origin_end = s.end;
      out.start_time = static_cast<double>(static_cast<float>(s.start) / s.fps);
      out.end_time = static_cast<double>(static_cast<float>(s.end) / s.fps);
      out.trim_gaps = {static_cast<double>(trim_start), static_cast<double>(trim_end)};
      out.expand_gaps = {static_cast<double>(before), static_cast<double>(after)};
      out.filter_name = highlight ? "doing_highlight" : "normal";
      result.push_back(std::move(out));
    }
  }
  // Grouping by video left the sections in name order, so the selection order is restored here.
  // This must run before the overlap step, which changes the frames the keys are built from.
  std::sort(result.begin(), result.end(),
            [&order](const vxa::dynamic_ae::SectionInfo& a, const vxa::dynamic_ae::SectionInfo& b) {
              return order[PositionKey(a)] < order[PositionKey(b)];
            });

  // Neighbours of one video that overlap meet at their middle frame.
  for (size_t i = 1; i < result.size(); ++i) {
    auto& prev = result[i - 1];
    auto& cur = result[i];
    // Sections that merely touch go on as well: their frames stay the same, but the gaps at the
    // join are cleared.
    if (prev.video_stem != cur.video_stem || prev.end < cur.start) continue;
    // With prev ending at frame 200 and cur starting at 180, both meet at 190. Zero gaps on the
    // two sides of the join then keep later adjustment from moving either section across it.
    const int32_t m = (cur.start + prev.end) / 2;
    prev.end = m;
    cur.start = m;
    prev.end_time = static_cast<double>(static_cast<float>(m) / prev.fps);
    cur.start_time = static_cast<double>(static_cast<float>(m) / cur.fps);
    cur.trim_gaps[0] = 0.0;
    cur.expand_gaps[0] = 0.0;
    prev.trim_gaps[1] = 0.0;
    prev.expand_gaps[1] = 0.0;
  }
  return result;
}

}  // namespace music_beat
