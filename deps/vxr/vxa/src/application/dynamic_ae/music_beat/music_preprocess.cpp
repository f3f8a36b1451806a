/*
 * Turns JSON descriptions of songs into music entries for a requested length and finds the
 * stretches of a song that suit a kind of clip. music_match parses each text, keeps the documents
 * whose segments span a positive time, and either returns the tracks that are long enough or
 * writes out repeated passes of each one. The segment search works on plain vectors:
 * find_valid_groups tries ranges of segments, is_valid_group judges a range, and
 * count_rise_points_between supplies its mark counts. Times are in the track's own seconds, and
 * both segments and marks must be in ascending order. No state is kept between calls.
 */
#include "music_preprocess.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <opencv2/core/utility.hpp>
#include <random>
#include <stdexcept>

#include "music.h"
#include "util/vxa_log.h"

namespace music_beat {

namespace {

// An absolute tolerance: for times of one second and more it amounts to exact equality, so the
// tests using it read as "at or before" and "at or after".
constexpr double kPreEps = 2.220446049250313e-16;

// Builds the map key of a track. A string id is taken as it is and an integer is narrowed to 32
// bits; anything else gives the empty key, which such documents then share.
std::string SongKey(const nlohmann::json& doc) {
  const auto meta = doc.find("metadata");
  if (meta == doc.end() || !meta->is_object()) return "";
  const auto id = meta->find("song_id");
  if (id == meta->end()) return "";
  if (id->is_string()) return id->get<std::string>();
  if (id->is_number_integer()) return std::to_string(static_cast<int32_t>(id->get<int64_t>()));
  return "";
}

// Looks up doc[a][b] without throwing on a missing level: the answer is then JSON null, which
// callers test with is_array or is_object.
nlohmann::json Member(const nlohmann::json& doc, const char* a, const char* b) {
  const auto x = doc.find(a);
  if (x == doc.end() || !x->is_object()) return nullptr;
  const auto y = x->find(b);
  return y == x->end() ? nlohmann::json() : *y;
}

// Moves a time from the pass that starts at s0 to the one that starts at a, in hundredths of a
// second: 12.5 with s0 = 2 and a = 62 becomes 72.5. The arithmetic is done in float, so compare
// results with a tolerance.
double Shift(double value, double s0, double a) {
  const auto v = static_cast<float>(value - s0 + a);
  const float scaled = v * 100.F;
  return static_cast<double>(static_cast<float>(GetPython3Round(scaled)) / 100.F);
}

// A text that fails to parse is logged and reported as false, so one bad document does not end the
// whole match.
bool ParseDocument(const std::string& text, nlohmann::json* doc) {
  try {
    *doc = nlohmann::json::parse(text);
    return true;
  } catch (const nlohmann::json::parse_error& e) {
    VXA_LOGI("JSON parse error: %s", e.what());
  } catch (const std::exception& e) {
    VXA_LOGI("JSON other error: %s", e.what());
  }
  return false;
}

// Segments that can be measured: a non-empty array whose span is positive.
bool Span(const nlohmann::json& doc, double* s0, double* e) {
  // Only the first start and the last end are read, so the segments have to be in time order.
  const auto seg = doc.find("segments");
  if (seg == doc.end() || !seg->is_array() || seg->empty()) return false;
  *s0 = seg->front().at("start").get<double>();
  *e = seg->back().at("end").get<double>();
  return *e - *s0 > 0;
}

}  // namespace

// A forward Fisher-Yates shuffle: position i receives one of the elements from i to the end, and
// an offset of 0 leaves it in place.
void shuffleVector(std::vector<std::string>& list) {
  if (list.size() < 2) return;
  std::random_device device("/dev/urandom");
  std::mt19937 gen(device());
  for (size_t i = 0; i + 1 < list.size(); ++i) {
    std::uniform_int_distribution<size_t> pick(0, list.size() - 1 - i);
    const size_t k = pick(gen);
    if (k != 0) std::swap(list[i], list[i + k]);
  }
}

// An empty suffix means "cut at the first dot", so "a.b.mp3" becomes "a". Otherwise the suffix
// must match the end exactly, case included, or the name comes back unchanged.
std::string removeSuffix(const std::string& name, const std::string& suffix) {
  if (suffix.empty()) {
    const size_t dot = name.find('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
  }
  if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
    return name.substr(0, name.size() - suffix.size());
  }
  return name;
}

std::vector<std::string> find_music_list(const std::string& folder, const std::string& subfolder,
                                         const std::vector<std::string>& /*unused*/) {
  std::vector<cv::String> paths;
  try {
    cv::glob(folder + "/" + subfolder + "/*.*", paths, false);
  } catch (const cv::Exception& e) {
    VXA_LOGW("find_music_list: %s", e.what());
    return {};
  }
  std::vector<std::string> audio;
  for (const auto& path : paths) {
    for (const char* kind : {".mp3", ".wav", ".m4a", ".MP3"}) {
      if (path.find(kind) != std::string::npos) {
        audio.push_back(path);
        // Stops at the first match, so a path is listed once even if it contains two of the kinds.
        break;
      }
    }
  }
  // Duplicates are kept: song.mp3 and song.wav in one folder give song.json twice.
  std::sort(audio.begin(), audio.end());
  for (auto& path : audio) {
    // The name is cut at the file name's first dot, not at a dot of a folder
    // on the way to it.
    const size_t slash = path.find_last_of('/');
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    path = path.substr(0, base) + removeSuffix(path.substr(base), "") + ".json";
  }
  return audio;
}

// Being inside the namespace, this is an ordinary function and not a program's entry point. Only
// the ".MP3" pass matches, which gives "exampleFileName.json".
int main() {
  std::string name = "exampleFileName.MP3";
  for (const char* kind : {".mp3", ".wav", ".m4a", ".MP3"}) name = removeSuffix(name, kind);
  name += ".json";
  std::printf("%s\n", name.c_str());
  return 0;
}

std::map<std::string, nlohmann::json> music_match(const double& target, const std::vector<std::string>& documents,
                                                  const std::string& chosen) {
  // A chosen document replaces the library altogether.
  std::vector<std::string> work = chosen.empty() ? documents : std::vector<std::string>{chosen};
  if (work.empty()) {
    throw std::runtime_error("没有找到音乐，请检查音乐库路径是否正确");
  }
  // The result map sorts by key, so the order matters only for documents with the same key, where
  // the later one overwrites the earlier.
  shuffleVector(work);
  std::vector<nlohmann::json> docs;
  for (const auto& text : work) {
    nlohmann::json doc;
    double s0 = 0;
    double e = 0;
    // A document without segments or without a positive span is left out:
    // its span cannot be measured or repeated.
    if (ParseDocument(text, &doc) && doc.is_object() && Span(doc, &s0, &e)) {
      docs.push_back(std::move(doc));
    }
  }
  std::map<std::string, nlohmann::json> result;
  for (const auto& doc : docs) {
    double s0 = 0;
    double e = 0;
    Span(doc, &s0, &e);
    // The duration is required here: at() and get() throw when it is missing or not a number.
    const double duration = doc.at("metadata").at("duration").get<double>();
    // Both the segment span and the stated duration must cover the target, and equality is enough.
    // With segments from 2 to 62 and a duration of 65, a target of 60 fits and 61 does not.
    if (!(target > e - s0) && !(target > duration)) {
      result[SongKey(doc)] = {{"loop", false},
                              {"loop_times", 1},
                              {"music_repeat_start", -1},
                              {"music_repeat_end", -1},
                              {"music_path", Member(doc, "metadata", "audio_file")},
                              {"marks", Member(doc, "emotion_marks", "points")},
                              {"segments", doc.at("segments")},
                              {"beats", Member(doc, "time_axis", "beats")},
                              {"downbeats", Member(doc, "time_axis", "downbeats")}};
    }
  }
  // A single fitting track is enough to leave out all looped ones.
  if (!result.empty()) return result;
  for (const auto& doc : docs) {
    double s0 = 0;
    double e = 0;
    Span(doc, &s0, &e);
    const double span = e - s0;
    nlohmann::json segments = doc.at("segments");
    nlohmann::json marks = Member(doc, "emotion_marks", "points");
    // An untouched copy of the marks: each pass shifts these, while marks itself grows.
    const nlohmann::json points = marks;
    // Keeps the times up to the end of the last segment, since later ones would fall into the next
    // pass. A missing list stays null and does not become an empty array.
    auto kept = [&](const nlohmann::json& list) {
      nlohmann::json out = nlohmann::json::array();
      if (!list.is_array()) return nlohmann::json();
      for (const auto& t : list) {
        const double v = t.get<double>();
        if (e - v > 0 || std::fabs(v - e) < kPreEps) out.push_back(v);
      }
      return out;
    };
    const nlohmann::json first_beats = kept(Member(doc, "time_axis", "beats"));
    const nlohmann::json first_downs = kept(Member(doc, "time_axis", "downbeats"));
    nlohmann::json beats = first_beats;
    nlohmann::json downs = first_downs;
    double plays = 1.0;
    // A track can get here with a long enough span but too short a duration; it then keeps one
    // play and "loop" false, with the repeat bounds still filled in.
    if (target > span) {
      // a is where the next pass begins on the extended timeline; the first repeat starts right at
      // the end of the original.
      double a = e;
      do {
        plays += 1.0;
        for (const auto& seg : doc.at("segments")) {
          nlohmann::json moved = seg;
          moved["start"] = Shift(seg.at("start").get<double>(), s0, a);
          moved["end"] = Shift(seg.at("end").get<double>(), s0, a);
          segments.push_back(moved);
        }
        if (points.is_object()) {
          for (const char* kind : {"rise", "drop"}) {
            if (points.contains(kind) && points.at(kind).is_array()) {
              for (const auto& t : points.at(kind)) marks[kind].push_back(Shift(t.get<double>(), s0, a));
            }
          }
        }
        for (const auto* pair : {&first_beats, &first_downs}) {
          if (!pair->is_array()) continue;
          nlohmann::json& target_list = pair == &first_beats ? beats : downs;
          for (const auto& t : *pair) target_list.push_back(Shift(t.get<double>(), s0, a));
        }
        a += span;
      } while (target > a - s0);
    }
    result[SongKey(doc)] = {{"loop", plays > 1.0},
                            {"loop_times", plays},
                            {"music_repeat_start", s0},
                            {"music_repeat_end", e},
                            {"music_path", Member(doc, "metadata", "audio_file")},
                            {"marks", marks},
                            {"segments", segments},
                            {"beats", beats},
                            {"downbeats", downs}};
  }
  return result;
}

// Picks the best scored "doing_highlight" clip whose start lies strictly between low and high as a
// fraction of the total length, or -1. The first and last clips are never considered, and on equal
// scores the earlier one stays.
int get_highlight_index(const nlohmann::json& clips, const std::vector<std::array<double, 3>>& lengths, double low,
                        double high) {
  int best = -1;
  double best_score = 0;
  const size_t n = clips.is_array() ? clips.size() : 0;
  for (size_t i = 1; i + 1 < n && i < lengths.size(); ++i) {
    const auto& clip = clips[i];
    if (clip.value("filter_name", std::string()) != "doing_highlight") continue;
    double before = 0;
    double from = 0;
    for (size_t k = 0; k < lengths.size(); ++k) (k < i ? before : from) += lengths[k][0];
    // Lengths of 4, 4, 8 and 4 give clip 2 a ratio of 8 / 20 = 0.4. If all lengths are zero the
    // ratio is NaN, which fails the range test.
    const double ratio = before / (before + from);
    if (!(ratio > low && ratio < high)) continue;
    const double score = clip.at("score").get<double>();
    if (best < 0 || score > best_score) {
      best = static_cast<int>(i);
      best_score = score;
    }
  }
  if (best >= 0) {
    VXA_LOGI("Have hightlight!");
  } else {
    VXA_LOGI("No hightlight, skip hightlight process!");
  }
  return best;
}

MarkPointSpan count_rise_points_between(double start, double end, const std::vector<nlohmann::json>& segments,
                                        const std::vector<double>& marks) {
  if (marks.empty()) return {0, -1, -1, -1, -1};
  // Marks lying exactly on start or end are not counted: for marks 1, 4, 7, 9 between 1 and 9,
  // first is 1 and last is 3, so the count is 2.
  const auto first = static_cast<int>(std::upper_bound(marks.begin(), marks.end(), start) - marks.begin());
  const auto last = static_cast<int>(std::lower_bound(marks.begin(), marks.end(), end) - marks.begin());
  const int count = last - first;
  // The count can be negative: start = end = 4 with those marks gives first 2 and last 1.
  if (count <= 0) return {count, -1, -1, -1, -1};
  // Segments are half-open, so a mark on a shared boundary belongs to the later one; a mark in a
  // gap between segments gives -1.
  auto segment_of = [&](double m) {
    for (size_t s = 0; s < segments.size(); ++s) {
      const double a = segments[s].at("start").get<double>();
      const double b = segments[s].at("end").get<double>();
      if ((m - a > 0 || std::fabs(m - a) < kPreEps) && b > m) return static_cast<int>(s);
    }
    return -1;
  };
  return {count, segment_of(marks[static_cast<size_t>(first)]), segment_of(marks[static_cast<size_t>(last - 1)]),
          first, last - 1};
}

// first and last are inclusive segment indices; at() throws when one is out of range.
GroupValidity is_valid_group(const std::vector<nlohmann::json>& segments, const Marks& marks, int first, int last,
                             MusicCLIPType type, double min_length) {
  const double start = segments.at(static_cast<size_t>(first)).at("start").get<double>();
  const double end = segments.at(static_cast<size_t>(last)).at("end").get<double>();
  const MarkPointSpan r = count_rise_points_between(start, end, segments, marks.rise);
  const MarkPointSpan d = count_rise_points_between(start, end, segments, marks.drop);
  const double length = end - start;
  const int rc = std::get<0>(r);
  const int dc = std::get<0>(d);
  bool valid = false;
  if (type == kCalm) {
    valid = rc == 0 && dc == 0 && length > min_length;
  } else if (type == kBuildUp) {
    // A build-up needs a rise, and any drop must come in a later segment than the last rise: rise
    // in 2 and drop in 3 passes, both in 2 fails.
    valid = (rc > 0 && dc == 0 && length > min_length) ||
            (rc > 0 && dc > 0 && std::get<2>(r) < std::get<1>(d) && length > min_length);
  } else {
    return {length > min_length, -1, -1, -1, -1};
  }
  return {valid, std::get<2>(r), std::get<1>(d), std::get<4>(r), std::get<3>(d)};
}

// For each starting segment, finds the shortest valid run, so groups may overlap. Three segments
// of 10 s with a minimum of 15 and kAnyStretch give 0-1 and 1-2, and none from segment 2.
std::vector<ValidGroup> find_valid_groups(const std::vector<nlohmann::json>& segments, const Marks& marks,
                                          MusicCLIPType type, double min_length) {
  std::vector<ValidGroup> groups;
  const auto n = static_cast<int>(segments.size());
  for (int i = 0; i < n; ++i) {
    for (int j = i; j < n; ++j) {
      const GroupValidity v = is_valid_group(segments, marks, i, j, type, min_length);
      if (std::get<0>(v)) {
        // The indices are stored as doubles to fit ValidGroup: first and last segment, then the
        // four mark fields in GroupValidity's order, with -1 for none.
        groups.push_back({static_cast<double>(i), static_cast<double>(j), static_cast<double>(std::get<1>(v)),
                          static_cast<double>(std::get<2>(v)), static_cast<double>(std::get<3>(v)),
                          static_cast<double>(std::get<4>(v))});
        break;
      }
    }
  }
  return groups;
}

}  // namespace music_beat
