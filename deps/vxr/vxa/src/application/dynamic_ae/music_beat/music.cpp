/*
 * Labels musical beats and picks clip durations so that cuts between clips fall on them.
 * merge_beat_fun builds the map from time to label, and the two match functions walk through a
 * window of beats, one from its end and one from its start. For each stretch they clip the map to
 * local times and let find_video_cuts search by backtracking, then continue from where the chosen
 * clips stop. An empty MatchResult means failure and sends the walk back to its next candidate.
 */
#include "music.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <set>

#include "util/vxa_log.h"

namespace music_beat {

namespace {

constexpr double kEps = 2.220446049250313e-16;

const std::map<std::string, double>& type_beat2cost() {
  static const std::map<std::string, double> table = {
      {"segment", 0.0}, {"downbeat", 1.0}, {"onbeat", 1.5}, {"weakbeat", 2.0}, {"origin", 3.0}};
  return table;
}

// Label costs are added directly to time deviations, so they trade off against each other: a
// downbeat 0.3 away from the preferred length costs 1.3 and beats a weakbeat that matches it
// exactly at 2.0. A label missing from the table costs nothing, like a segment.
double Cost(const std::string& label) {
  const auto it = type_beat2cost().find(label);
  return it == type_beat2cost().end() ? 0.0 : it->second;
}

bool AtOrAfter(double a, double b) { return a - b > 0 || std::fabs(b - a) < kEps; }
bool AtOrBefore(double a, double b) { return b - a > 0 || std::fabs(b - a) < kEps; }

double RoundHundredths(double t) {
  const auto scaled = static_cast<float>(100.0 * t);
  return static_cast<double>(GetPython3Round(scaled)) / 100.0;
}

// State shared by all levels of one search. The reference members point at the locals and
// arguments of find_video_cuts, so the object must not outlive that call.
struct FindVideoCutsData {
  const BeatMap& beats;
  const double& target;
  const int& count;
  std::vector<CutSolution>& solutions;
  const std::vector<std::array<double, 3>>& lengths;
  const std::vector<std::string>& primary;
  const std::vector<std::string>& secondary;
  long steps = 0;
  bool stopped = false;
  std::set<int> fit_indices;  // indices that hold a "fit" solution
};

bool HasFit(const FindVideoCutsData& data, int index) { return data.fit_indices.count(index) != 0; }

void Record(FindVideoCutsData& data, int index, const std::vector<double>& durations, double cost,
            const std::vector<std::string>& labels, const char* status) {
  // Durations and labels are copied here, because the search keeps changing the same two vectors
  // as it backtracks.
  data.solutions.emplace_back(index, durations, cost, labels, status);
  if (std::string(status) == "fit") {
    data.fit_indices.insert(index);
  }
}

// The lookup needs the exact key. Times taken from the map find their label, and a computed time
// that matches no beat counts as "origin", the most expensive label.
std::string LabelOf(const BeatMap& beats, double t) {
  const auto it = beats.find(t);
  return it == beats.end() ? "origin" : it->second;
}

bool HasLabel(const std::vector<std::string>& labels, const std::string& label) {
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}

// Counts one step; past the bound the search records nothing more.
bool Step(FindVideoCutsData& data) {
  if (++data.steps > kMaxCutSearchSteps) {
    data.stopped = true;
    return false;
  }
  return true;
}

}  // namespace

// Rounds a non-negative value to the nearest integer, with halves going to the even neighbour. A
// fraction within 1e-5 of one half counts as a half, which absorbs float noise from the scaling by
// 100.
int GetPython3Round(const float& x) {
  const float f = x - std::floor(x);
  if (std::fabs(0.5 - static_cast<double>(f)) < 1e-5) {
    const auto r = static_cast<int>(std::trunc(x));
    return r % 2 != 0 ? r + 1 : r;
  }
  return static_cast<int>(x + std::copysign(0.49999997F, x));
}

double get_total_time(const std::vector<std::array<double, 3>>& lengths, std::size_t count) {
  double total = 0;
  for (std::size_t i = 0; i < count && i < lengths.size(); ++i) {
    total += lengths[i][0];
  }
  return total;
}

// Keeps the beats from start to end, both included, and shifts them so that start becomes 0. With
// start 10 and end 11, a beat at 10.504 becomes 0.5. If two beats round to the same hundredth, the
// later one's label replaces the earlier one's.
BeatMap clip_beats(const BeatMap& beats, double start, double end) {
  BeatMap out;
  for (const auto& [t, label] : beats) {
    const double d = t - start;
    if (AtOrAfter(d, 0.0) && AtOrBefore(d, end - start)) {
      out[RoundHundredths(d)] = label;
    }
  }
  return out;
}

void forward_backtrack(int i, double p, std::vector<double>& durations, double cost, std::vector<std::string>& labels,
                       FindVideoCutsData& data);
void backward_backtrack(int i, double p, std::vector<double>& durations, double cost,
                        std::vector<std::string>& labels, FindVideoCutsData& data);

// Places clip i from position p onwards; its length entry holds the preferred, minimum and maximum
// duration in that order. The recorded index is the last clip placed, or -1 when there is none.
// Reaching the target with clips left over is still a fit, and the match functions use those clips
// in a later stretch.
void forward_backtrack(int i, double p, std::vector<double>& durations, double cost, std::vector<std::string>& labels,
                       FindVideoCutsData& data) {
  if (!Step(data)) {
    return;
  }
  // Tested before the clip count, so that a last clip ending exactly on the target is recorded as
  // a fit rather than as having run out of clips.
  if (std::fabs(p - data.target) < 1e-4) {
    Record(data, i - 1, durations, cost, labels, "fit");
    return;
  }
  if (i >= data.count) {
    Record(data, i - 1, durations, cost, labels, "not_fit");
    return;
  }
  const auto& len = data.lengths[static_cast<size_t>(i)];
  std::vector<double> candidates;
  // The secondary labels are consulted only when no primary beat lies in the clip's allowed range
  // and at or before the target.
  for (const auto* list : {&data.primary, &data.secondary}) {
    for (const auto& [t, label] : data.beats) {
      if (HasLabel(*list, label) && AtOrAfter(t, p + len[1]) && AtOrBefore(t, p + len[2]) &&
          AtOrBefore(t, data.target)) {
        candidates.push_back(t);
      }
    }
    if (!candidates.empty()) {
      break;
    }
  }
  // With no usable beat the clip takes its preferred length, unless that would overshoot the
  // target; then the clips placed so far are recorded as not fitting.
  if (candidates.empty()) {
    const double e = p + len[0];
    if (!AtOrBefore(e, data.target)) {
      Record(data, i - 1, durations, cost, labels, "not_fit");
      return;
    }
    candidates.push_back(RoundHundredths(e));
  }
  std::vector<std::pair<double, double>> ranked;
  for (double t : candidates) {
    ranked.emplace_back(std::fabs(len[0] - (t - p)) + Cost(LabelOf(data.beats, t)), t);
  }
  // Cheapest first, and on equal cost the earlier beat. For a preferred length of 2.0 from
  // position 0, a downbeat at 2.5 costs 0.5 + 1.0 = 1.5 and is tried before an onbeat at 1.5,
  // which costs 0.5 + 1.5 = 2.0.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [step_cost, t] : ranked) {
    if (data.stopped) {
      return;
    }
    const std::string label = LabelOf(data.beats, t);
    const double d = t - p;
    const double next = cost + std::fabs(len[0] - d) + Cost(label);
    // A fit stored under i + 1 ends one clip later than this one. Once such a fit exists, the
    // remaining candidates at this level are skipped, which trims the search at the price of not
    // listing every solution.
    if (HasFit(data, i + 1)) {
      continue;
    }
    durations.push_back(d);
    labels.push_back(label);
    forward_backtrack(i + 1, t, durations, next, labels, data);
    // Undoes the step, so the next candidate starts from the vectors as they were on entry.
    durations.pop_back();
    labels.pop_back();
  }
}

// Mirror of the forward search: clip i ends at p, and the walk goes down towards time 0. The
// recorded index is the first clip placed, so it equals the number of clips when none was placed.
void backward_backtrack(int i, double p, std::vector<double>& durations, double cost,
                        std::vector<std::string>& labels, FindVideoCutsData& data) {
  if (!Step(data)) {
    return;
  }
  if (std::fabs(p) < 1e-4) {
    Record(data, i + 1, durations, cost, labels, "fit");
    return;
  }
  if (i < 0) {
    Record(data, i + 1, durations, cost, labels, "not_fit");
    return;
  }
  const auto& len = data.lengths[static_cast<size_t>(i)];
  std::vector<double> candidates;
  for (const auto* list : {&data.primary, &data.secondary}) {
    for (const auto& [t, label] : data.beats) {
      if (HasLabel(*list, label) && AtOrAfter(t, p - len[2]) && AtOrBefore(t, p - len[1]) && AtOrAfter(t, 0.0)) {
        candidates.push_back(t);
      }
    }
    if (!candidates.empty()) {
      break;
    }
  }
  if (candidates.empty()) {
    const double e = p - len[0];
    if (!AtOrAfter(e, 0.0)) {
      Record(data, i + 1, durations, cost, labels, "not_fit");
      return;
    }
    candidates.push_back(RoundHundredths(e));
  }
  std::vector<std::pair<double, double>> ranked;
  for (double t : candidates) {
    ranked.emplace_back(std::fabs(len[0] - (p - t)) + Cost(LabelOf(data.beats, t)), t);
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [step_cost, t] : ranked) {
    if (data.stopped) {
      return;
    }
    const std::string label = LabelOf(data.beats, t);
    const double d = p - t;
    const double next = cost + std::fabs(len[0] - d) + Cost(label);
    if (HasFit(data, i + 1)) {
      continue;
    }
    // Inserting at the front keeps durations and labels in playing order although the clips are
    // found last to first.
    durations.insert(durations.begin(), d);
    labels.insert(labels.begin(), label);
    backward_backtrack(i - 1, t, durations, next, labels, data);
    durations.erase(durations.begin());
    labels.erase(labels.begin());
  }
}

// Searches from 0 upwards for direction 1 and from the target downwards for -1; any other value
// yields an empty list. The result holds at most one solution per recorded index, cheapest first.
// That order looks at cost alone, so callers must read the status to tell a fit from a partial
// filling.
std::vector<CutSolution> find_video_cuts(const std::vector<std::array<double, 3>>& lengths, double target,
                                         const BeatMap& beats, int direction, const std::vector<std::string>& primary,
                                         const std::vector<std::string>& secondary) {
  const int n = static_cast<int>(lengths.size());
  std::vector<CutSolution> solutions;
  FindVideoCutsData data{beats, target, n, solutions, lengths, primary, secondary, 0, false, {}};
  std::vector<double> durations;
  std::vector<std::string> labels;
  if (direction == -1) {
    backward_backtrack(n - 1, target, durations, 0.0, labels, data);
  } else if (direction == 1) {
    forward_backtrack(0, 0.0, durations, 0.0, labels, data);
  }
  if (data.stopped) {
    VXA_LOGW("cut search stopped after %ld steps, keeping the %zu solutions found", kMaxCutSearchSteps,
             solutions.size());
  }
  // The groups hold pointers into solutions, which must therefore not grow from here on.
  std::map<int, std::vector<const CutSolution*>> groups;
  for (const auto& s : solutions) {
    groups[std::get<0>(s)].push_back(&s);
  }
  std::vector<CutSolution> best;
  for (const auto& [index, group] : groups) {
    const CutSolution* pick = nullptr;
    bool any_fit = false;
    for (const auto* s : group) {
      any_fit = any_fit || std::get<4>(*s) == "fit";
    }
    // Within a group a fit outranks any solution that is not one, whatever the cost; otherwise the
    // cheapest wins, and the first found on a tie. No group is empty, so pick is set by the end of
    // this loop.
    for (const auto* s : group) {
      if (any_fit && std::get<4>(*s) != "fit") {
        continue;
      }
      if (pick == nullptr || std::get<2>(*s) < std::get<2>(*pick)) {
        pick = s;
      }
    }
    best.push_back(*pick);
  }
  std::stable_sort(best.begin(), best.end(),
                   [](const CutSolution& a, const CutSolution& b) { return std::get<2>(a) < std::get<2>(b); });
  return best;
}

// Only times from beats become keys; downbeats and segments merely decide the labels. Beats and
// downbeats must be ascending, because bars are formed from neighbouring downbeats and a beat's
// label depends on its place in its bar.
BeatMap merge_beat_fun(const std::vector<double>& beats, const std::vector<double>& downbeats,
                       const std::vector<double>& segments) {
  auto on_segment = [&](double t, double tolerance) {
    for (double s : segments) {
      if (std::fabs(s - t) < tolerance) {
        return true;
      }
    }
    return false;
  };
  BeatMap out;
  // Without downbeats every beat is a lead-in beat.
  const double first = downbeats.empty() ? INFINITY : downbeats.front();
  for (double t : beats) {
    if (t < first) {
      out[t] = on_segment(t, 1e-6) ? "segment" : "weakbeat";
    }
  }
  if (downbeats.empty()) {
    return out;
  }
  // A segment boundary overrides the position in the bar. A bar of four beats without one reads
  // downbeat, weakbeat, onbeat, weakbeat; bars of other lengths have no onbeat.
  auto label_bar = [&](const std::vector<double>& bar, int m, double tolerance) {
    for (size_t k = 0; k < bar.size(); ++k) {
      std::string label = "weakbeat";
      if (on_segment(bar[k], tolerance)) {
        label = "segment";
      } else if (k == 0) {
        label = "downbeat";
      } else if (m == 4 && k == 2) {
        label = "onbeat";
      }
      out[bar[k]] = label;
    }
  };
  int m = -1;
  for (size_t j = 0; j + 1 < downbeats.size(); ++j) {
    const double d = downbeats[j];
    const double d2 = downbeats[j + 1];
    std::vector<double> bar;
    for (double t : beats) {
      // The upper bound is exclusive, so the next downbeat opens its own bar instead of closing
      // this one.
      if (AtOrAfter(t, d) && t < d2) {
        bar.push_back(t);
      }
    }
    m = static_cast<int>(bar.size());
    label_bar(bar, m, 1e-6);
  }
  // The last bar has no following downbeat to close it, so it borrows the beat count of the bar
  // before. With a single downbeat that count is still -1, and no beat becomes an onbeat.
  std::vector<double> last;
  for (double t : beats) {
    if (AtOrAfter(t, downbeats.back())) {
      last.push_back(t);
    }
  }
  label_bar(last, m, kEps);
  return out;
}

namespace {

std::vector<double> GroupBeats(double start, double end, const std::vector<double>& beats) {
  std::vector<double> group;
  for (double b : beats) {
    if ((b >= start || std::fabs(b - start) < kEps) && (b <= end || std::fabs(b - end) < kEps)) {
      group.push_back(b);
    }
  }
  return group;
}

double Sum(const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0); }

// Despite its key, cost_list receives a single total. The unfit entries are 0 or 1, so their sum
// is the number of stretches filled by a solution that did not fit.
MatchResult Success(double music_start, double music_end, const std::vector<double>& clips,
                    const std::vector<double>& unfit, const std::vector<double>& costs) {
  MatchResult r;
  r["music_start_time"] = music_start;
  r["music_end_time"] = music_end;
  nlohmann::json list = nlohmann::json::array();
  for (double d : clips) {
    list.push_back(d);
  }
  r["video_clips"] = list;
  r["un_fit_count"] = Sum(unfit);
  r["cost_list"] = Sum(costs);
  return r;
}

// The key of the map nearest to s; the smallest among equally near ones.
bool NearestKey(const BeatMap& m, double s, double* key) {
  bool found = false;
  double best = 0;
  for (const auto& [t, label] : m) {
    if (!found || std::fabs(t - s) < std::fabs(best - s)) {
      best = t;
      found = true;
    }
  }
  *key = best;
  return found;
}

}  // namespace

// Fills the window from its last beat towards its first, with placed always holding the final
// clips of the list. The search is depth first and returns the first complete placement, which
// need not be the cheapest overall.
MatchResult backward_match_group(double start, double end, const std::vector<double>& beats,
                                 const std::vector<std::array<double, 3>>& clips, const BeatMap& beat_map,
                                 const std::vector<std::string>& primary, const std::vector<std::string>& secondary) {
  (void)start;
  const std::vector<double> group = GroupBeats(start, end, beats);
  // A window without beats has nothing to fill from.
  if (group.empty()) {
    return clips.empty() ? Success(end, end, {}, {}, {}) : MatchResult{};
  }
  // The lambda calls itself by name, which is why it is held in a std::function. Here i is the
  // beat that opens the stretch, and c is where the clips already placed begin.
  std::function<MatchResult(int, const std::vector<double>&, double, const std::vector<double>&,
                            const std::vector<double>&)>
      step = [&](int i, const std::vector<double>& placed, double c, const std::vector<double>& unfit,
                 const std::vector<double>& costs) -> MatchResult {
    VXA_LOGI("DynamicAE: try match backward, start_i: %d", i);
    if (placed.size() == clips.size()) {
      return Success(end - Sum(placed), end, placed, unfit, costs);
    }
    // Also ends a window with a single beat, which starts at i = -1 and can succeed only when
    // there are no clips.
    if (i < 0) {
      return {};
    }
    const double b = group[static_cast<size_t>(i)];
    const BeatMap m = clip_beats(beat_map, b, c);
    const std::vector<std::array<double, 3>> rest(clips.begin(),
                                                  clips.begin() + static_cast<long>(clips.size() - placed.size()));
    // The target is snapped to a key of the clipped map, so the search aims at a real beat even if
    // rounding moved the stretch length slightly.
    const double s = RoundHundredths(c - b);
    double target = 0;
    // An empty stretch has no beat to aim at: that branch ends.
    if (!NearestKey(m, s, &target)) {
      VXA_LOGE("best_solutions is error, please check!");
      return {};
    }
    const std::vector<CutSolution> candidates = find_video_cuts(rest, target, m, -1, primary, secondary);
    if (candidates.empty()) {
      VXA_LOGE("best_solutions is error, please check!");
      return {};
    }
    for (const auto& cand : candidates) {
      const auto& durations = std::get<1>(cand);
      std::vector<double> next = durations;
      next.insert(next.end(), placed.begin(), placed.end());
      // Keeps placed from growing beyond clips, which the unsigned subtraction for rest depends
      // on.
      if (next.size() > clips.size()) {
        continue;
      }
      std::vector<double> u = unfit;
      u.push_back(std::get<4>(cand) == "not_fit" ? 1.0 : 0.0);
      std::vector<double> k = costs;
      k.push_back(std::get<2>(cand));
      // The next stretch ends where these clips really begin, not at beat b, so a gap is carried
      // over. If no clip was placed, c stays and the stretch grows by a beat. Take usable beats at
      // 0, 1 and 2 and one clip of 1.5 with limits 1.2 and 2.0: the stretch from 1 to 2 is too
      // short, and the one from 0 to 2 takes the clip at length 2.0.
      MatchResult r = step(i - 1, next, c - Sum(durations), u, k);
      if (!r.empty()) {
        return r;
      }
    }
    return {};
  };
  return step(static_cast<int>(group.size()) - 2, {}, group.back(), {}, {});
}

// Works like the backward version from the other side: placed holds the first clips of the list, i
// is the beat that closes the stretch, and the result is anchored at start, its end following from
// the summed durations.
MatchResult forward_match_group(double start, double end, const std::vector<double>& beats,
                                const std::vector<std::array<double, 3>>& clips, const BeatMap& beat_map,
                                const std::vector<std::string>& primary, const std::vector<std::string>& secondary) {
  const std::vector<double> group = GroupBeats(start, end, beats);
  if (group.empty()) {
    return clips.empty() ? Success(start, start, {}, {}, {}) : MatchResult{};
  }
  const auto n = static_cast<unsigned>(group.size());
  std::function<MatchResult(int, const std::vector<double>&, double, const std::vector<double>&,
                            const std::vector<double>&)>
      step = [&](int i, const std::vector<double>& placed, double c, const std::vector<double>& unfit,
                 const std::vector<double>& costs) -> MatchResult {
    VXA_LOGI("DynamicAE: try_match_forward, end_i: %d", i);
    if (placed.size() == clips.size()) {
      return Success(start, start + Sum(placed), placed, unfit, costs);
    }
    // Running past the last beat with clips still unplaced fails this branch, and the caller then
    // tries its next candidate.
    if (static_cast<unsigned>(i) >= n) {
      return {};
    }
    const double b = group[static_cast<size_t>(i)];
    const BeatMap m = clip_beats(beat_map, c, b);
    const std::vector<std::array<double, 3>> rest(clips.begin() + static_cast<long>(placed.size()), clips.end());
    const double s = std::round((b - c) * 100.0) / 100.0;
    double target = 0;
    if (!NearestKey(m, s, &target)) {
      VXA_LOGE("best_solutions is error, please check!");
      return {};
    }
    const std::vector<CutSolution> candidates = find_video_cuts(rest, target, m, 1, primary, secondary);
    if (candidates.empty()) {
      VXA_LOGE("best_solutions is error, please check!");
      return {};
    }
    for (const auto& cand : candidates) {
      const auto& durations = std::get<1>(cand);
      std::vector<double> next = placed;
      next.insert(next.end(), durations.begin(), durations.end());
      if (next.size() > clips.size()) {
        continue;
      }
      std::vector<double> u = unfit;
      u.push_back(std::get<4>(cand) == "not_fit" ? 1.0 : 0.0);
      std::vector<double> k = costs;
      k.push_back(std::get<2>(cand));
      // Moves c by the durations actually used, so whatever this stretch left unfilled becomes
      // part of the next one.
      MatchResult r = step(i + 1, next, c + Sum(durations), u, k);
      if (!r.empty()) {
        return r;
      }
    }
    return {};
  };
  // Beat 0 opens the first stretch and beat 1 closes it, so a window with one beat fails unless
  // there are no clips to place.
  return step(1, {}, group.front(), {}, {});
}

}  // namespace music_beat
