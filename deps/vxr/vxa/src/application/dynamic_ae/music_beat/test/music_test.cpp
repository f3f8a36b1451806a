/*
 * Checks the music_beat library: Python-style rounding, the labelling of beats, the search for
 * clip cuts, the trimming of a beat window and the placing of a clip group. Beats, downbeats and
 * segment times merge into a BeatMap, which goes with clip rows of preferred, shortest and longest
 * length to find_video_cuts and the two group matchers. Some tests expect values worked out by
 * hand. The two that compare with the written-out rules save their cases as JSON, run
 * kCutSearchOracle through audio_test::RunPython and match results by position, so inputs and C++
 * results must be collected in the same order.
 */
#include "music.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "audio_test_util.h"

using music_beat::BeatMap;

// Outside the tie band the rounding is Python's own round().
TEST(Music, RoundingAgreesWithPython) {
  // Python sends an exact half to the even neighbour: 0.5 gives 0, 1.5 and 2.5 both give 2, 99.5
  // and 100.5 both give 100. The halves in this list are exact as floats, so they reach the tie
  // rule itself.
  const std::vector<float> values = {0.F, 0.4F, 0.5F, 1.5F, 2.5F, 3.5F, 2.4F, 2.6F, 123.45F, 99.5F, 100.5F, 7.49F};
  std::string program = "import numpy as np\n";
  for (float v : values) {
    std::ostringstream s;
    // Nine significant digits are enough to bring a float back unchanged, so np.float32 in the
    // script holds the same bits as v.
    s.precision(9);
    s << v;
    program += "print(round(float(np.float32(" + s.str() + "))))\n";
  }
  std::istringstream in(audio_test::RunPython(program));
  for (float v : values) {
    int want = 0;
    // Stops at the first missing line, so a script that failed or printed too little is not
    // compared as if it had answered 0.
    ASSERT_TRUE(in >> want);
    EXPECT_EQ(music_beat::GetPython3Round(v), want) << v;
  }
  // Within 1e-5 of a half counts as the half.
  EXPECT_EQ(music_beat::GetPython3Round(2.500005F), 2);
}

TEST(Music, MergeBeatLabels) {
  struct Case {
    const char* what;
    std::vector<double> beats, downs, segments;
    std::vector<std::string> want;
  };
  // The rows give the label rules by example. A full four-beat bar has its third beat as "onbeat",
  // while a three-beat bar, or the beats after a lone downbeat, have none. A segment time takes
  // over the label of the beat it matches: 1.0000005 turns the downbeat at 1 into "segment". The
  // time 0.2 has no beat near it and adds no entry, so five beats still give five labels. In the
  // tolerance row the last beat stays "downbeat" with a segment time of 5.000000001.
  const std::vector<Case> cases = {
      {"empty", {}, {1.0}, {}, {}},
      {"four-beat bars", {0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4, 4.5, 5, 5.5, 6}, {1, 3, 5}, {},
       {"weakbeat", "downbeat", "weakbeat", "onbeat", "weakbeat", "downbeat", "weakbeat", "onbeat", "weakbeat",
        "downbeat", "weakbeat", "onbeat"}},
      {"three-beat bar", {1, 1.5, 2, 2.5, 3}, {1, 2.5}, {}, {"downbeat", "weakbeat", "weakbeat", "downbeat", "weakbeat"}},
      {"segment", {1, 1.5, 2, 2.5, 3}, {1, 2.5}, {1.0000005, 0.2}, {"segment", "weakbeat", "weakbeat", "downbeat", "weakbeat"}},
      {"one downbeat", {0.5, 1, 1.5, 2, 2.5}, {1}, {0.5}, {"segment", "downbeat", "weakbeat", "weakbeat", "weakbeat"}},
      {"last bar tolerance", {1, 2, 3, 4, 5}, {1, 5}, {5.000000001}, {"downbeat", "weakbeat", "onbeat", "weakbeat", "downbeat"}},
      // No downbeats: every beat is a lead-in beat.
      {"no downbeats", {0.5, 1, 1.5}, {}, {1.0}, {"weakbeat", "segment", "weakbeat"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const BeatMap m = music_beat::merge_beat_fun(c.beats, c.downs, c.segments);
    std::vector<std::string> got;
    // Labels are collected in the map's own time order, so a lost, added or reordered beat shows
    // up as a different list.
    for (const auto& [t, label] : m) got.push_back(label);
    EXPECT_EQ(got, c.want);
  }
}

TEST(Music, CutsOnDownbeatsBothWays) {
  BeatMap beats;
  // Downbeats fall on 0, 2, 4 and 6, exactly one preferred clip length apart, so a perfect path
  // exists in both directions.
  for (int i = 0; i <= 12; ++i) beats[i * 0.5] = i % 4 == 0 ? "downbeat" : "weakbeat";
  const std::vector<std::array<double, 3>> clips = {{2.0, 1.0, 3.0}, {2.0, 1.0, 3.0}, {2.0, 1.0, 3.0}};
  const std::vector<std::string> primary = {"segment", "downbeat"};
  const std::vector<std::string> secondary = {"onbeat", "weakbeat"};
  // Direction 1 cuts from 0 up to the target and -1 from the target down to 0.
  for (int direction : {1, -1}) {
    SCOPED_TRACE(direction);
    const auto result = music_beat::find_video_cuts(clips, 6.0, beats, direction, primary, secondary);
    ASSERT_FALSE(result.empty());
    const auto& best = result.front();
    // The first element is the index of the last clip placed: 2 going forward through three clips,
    // 0 going backward.
    EXPECT_EQ(std::get<0>(best), direction == 1 ? 2 : 0);
    EXPECT_EQ(std::get<1>(best), (std::vector<double>{2.0, 2.0, 2.0}));
    // Each cut costs its distance from the preferred length plus the price of its label. Here that
    // is 0 + 1 for a downbeat, three times.
    EXPECT_DOUBLE_EQ(std::get<2>(best), 3.0);
    // Going forward the labels belong to the cuts at 2, 4 and 6, going backward to those at 0, 2
    // and 4.
    EXPECT_EQ(std::get<3>(best), (std::vector<std::string>(3, "downbeat")));
    EXPECT_EQ(std::get<4>(best), "fit");
  }
  EXPECT_TRUE(music_beat::find_video_cuts(clips, 6.0, beats, 0, primary, secondary).empty());
  // No labels: every clip is cut at its preferred end, as an "origin".
  const auto plain = music_beat::find_video_cuts(clips, 5.0, beats, 1, {}, {});
  // Cuts at 2 and 4 leave one second, too short for the third clip's preferred 2.0, so the path
  // stops there as "not_fit". The label is looked up by time, not through the label lists, which
  // is why the first cut is still a downbeat.
  ASSERT_FALSE(plain.empty());
  EXPECT_EQ(std::get<3>(plain.front()).front(), "downbeat");  // 2.0 is a beat of the map
  EXPECT_EQ(std::get<4>(plain.front()), "not_fit");
  // With a target of 0 the goal is met before any clip is used, so the result is a fit with index
  // -1 rather than an empty list.
  const auto none = music_beat::find_video_cuts({}, 0.0, beats, 1, primary, secondary);
  ASSERT_EQ(none.size(), 1U);
  EXPECT_EQ(std::get<0>(none[0]), -1);
  EXPECT_EQ(std::get<4>(none[0]), "fit");
  // With five seconds to fill and no clips the search still reports one entry, marked "not_fit",
  // so element 0 exists.
  EXPECT_EQ(std::get<4>(music_beat::find_video_cuts({}, 5.0, beats, -1, primary, secondary)[0]), "not_fit");
}

// A search that can never fit and branches at every clip ends after its
// step bound with the best of what it found.
TEST(Music, CutSearchIsBounded) {
  BeatMap beats;
  for (int i = 1; i <= 300; ++i) beats[i * 0.1] = "weakbeat";
  // Thirty clips of at most one second can cover 30 seconds, far from the target of 1000. From the
  // start, the first clip alone can end on any of about ten weakbeats between 0.1 and 1.0, and the
  // choices multiply with each further clip.
  const std::vector<std::array<double, 3>> clips(30, {0.5, 0.1, 1.0});
  // A steady clock is not moved by changes to the system time, so the difference is true elapsed
  // time.
  const auto start = std::chrono::steady_clock::now();
  const auto result = music_beat::find_video_cuts(clips, 1000.0, beats, 1, {"weakbeat"}, {});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_FALSE(result.empty());
  EXPECT_EQ(std::get<4>(result.front()), "not_fit");
  // A wide limit that separates a bounded search from an exponential one; it is not a speed
  // target.
  EXPECT_LT(seconds, 60.0);
}

TEST(Music, ClipBeatsKeepsBothEnds) {
  BeatMap beats = {{1.0, "downbeat"}, {1.5, "weakbeat"}, {2.0, "onbeat"}, {2.5, "weakbeat"}};
  // Times are shifted so that the window's start becomes 0: the beats at 1.0, 1.5 and 2.0 turn
  // into 0.0, 0.5 and 1.0, and 2.5 falls outside. These values are exact in binary, so the lookups
  // by key below can find them.
  const BeatMap w = music_beat::clip_beats(beats, 1.0, 2.0);
  ASSERT_EQ(w.size(), 3U);
  EXPECT_EQ(w.at(0.0), "downbeat");
  EXPECT_EQ(w.at(1.0), "onbeat");
  // Adds the preferred lengths of the first two rows, 1 + 2. The third row and the other two
  // columns do not count.
  EXPECT_DOUBLE_EQ(music_beat::get_total_time({{1, 0, 2}, {2, 0, 3}, {4, 0, 5}}, 2), 3.0);
}

namespace {

bool OnBeat(const std::vector<double>& beats, double t) {
  for (double b : beats) {
    // Slightly wider than 0.005, the most that rounding a time to hundredths can move it.
    if (std::fabs(b - t) < 0.006) return true;
  }
  return false;
}

}  // namespace

// Every cut of a placed group lies on a beat, from the window's start
// forward and from its end backward.
TEST(Music, GroupsLandOnBeats) {
  std::vector<double> beats;
  std::vector<double> downs;
  for (int i = 0; i <= 40; ++i) {
    beats.push_back(0.5 * i);
    if (i % 4 == 0) downs.push_back(0.5 * i);
  }
  // Only 0 and 8 become segments. Where no segment lies in a clip's range, the search turns to the
  // secondary list of downbeats and onbeats.
  const BeatMap map = music_beat::merge_beat_fun(beats, downs, {0.0, 8.0});
  const std::vector<std::array<double, 3>> clips = {{2.2, 1.0, 3.0}, {1.4, 1.0, 2.5}, {3.1, 2.0, 4.0}};
  const std::vector<std::string> primary = {"segment"};
  const std::vector<std::string> secondary = {"downbeat", "onbeat"};
  for (bool forward : {true, false}) {
    SCOPED_TRACE(forward);
    // The window of 14 seconds is much longer than the 6.7 seconds the clips prefer, so the group
    // need not fill it: one end is fixed and the other falls where the clips run out.
    const auto r = forward ? music_beat::forward_match_group(1.0, 15.0, beats, clips, map, primary, secondary)
                           : music_beat::backward_match_group(1.0, 15.0, beats, clips, map, primary, secondary);
    ASSERT_FALSE(r.empty());
    const auto& v = r.at("video_clips");
    ASSERT_EQ(v.size(), 3U);
    // Adding the clip lengths to the start one by one gives every cut time in turn, and the last
    // sum has to be the reported end.
    double t = r.at("music_start_time").get<double>();
    EXPECT_TRUE(OnBeat(beats, t));
    for (const auto& d : v) {
      t += d.get<double>();
      EXPECT_TRUE(OnBeat(beats, t)) << t;
    }
    EXPECT_NEAR(t, r.at("music_end_time").get<double>(), 1e-9);
    if (forward) {
      // The anchored end is compared exactly because it is the window's bound handed back, not a
      // sum of lengths.
      EXPECT_EQ(r.at("music_start_time").get<double>(), 1.0);
    } else {
      EXPECT_EQ(r.at("music_end_time").get<double>(), 15.0);
    }
    // In spite of its name this is a single number, the sum of the costs of the stretches.
    EXPECT_TRUE(r.at("cost_list").is_number());
    EXPECT_TRUE(r.at("un_fit_count").is_number_float());
  }
  const auto none = music_beat::forward_match_group(2.0, 4.0, beats, {}, map, primary, secondary);
  // Placing no clips is a success of zero length, starting and ending at 2.0. An empty object
  // would mean that no placement was found.
  ASSERT_FALSE(none.empty());
  EXPECT_EQ(none.at("music_start_time").get<double>(), 2.0);
  EXPECT_EQ(none.at("music_end_time").get<double>(), 2.0);
  EXPECT_TRUE(none.at("video_clips").empty());
  // A window with one beat has no stretch to fill.
  EXPECT_TRUE(music_beat::backward_match_group(2.1, 2.6, beats, clips, map, primary, secondary).empty());
  // The beats end at 20, so this window holds none at all.
  EXPECT_TRUE(music_beat::forward_match_group(30.0, 40.0, beats, clips, map, primary, secondary).empty());
}

namespace {

// The cut search as its rules read, in plain Python: candidates per label
// list, the origin fallback, the stable ranking, the skip once a deeper fit
// exists, and the pick per index.
const char* kCutSearchOracle = R"PY(
import json, math, sys
import numpy as np
EPS = 2.220446049250313e-16
COST = {"segment": 0.0, "downbeat": 1.0, "onbeat": 1.5, "weakbeat": 2.0, "origin": 3.0}
def after(a, b): return a - b > 0 or abs(b - a) < EPS
def before(a, b): return b - a > 0 or abs(b - a) < EPS
def pyround(x):
    x = np.float32(x)
    f = np.float32(x - np.float32(math.floor(float(x))))
    if abs(0.5 - float(f)) < 1e-5:
        r = int(math.trunc(float(x)))
        return r + 1 if r % 2 else r
    return int(math.trunc(float(np.float32(x + np.float32(math.copysign(0.49999997, float(x)))))))
def r100(t): return pyround(np.float32(100.0 * t)) / 100.0
def label_of(beats, t):
    for k, v in beats:
        if abs(k - t) <= 1e-9: return v
    return "origin"
def cost(label): return COST.get(label, 0.0)
def search(case):
    beats = sorted(case["beats"], key=lambda b: b[0])
    target, lengths = case["target"], case["lengths"]
    prim, sec, n = case["primary"], case["secondary"], len(case["lengths"])
    sols = []
    def has_fit(k): return any(s[0] == k and s[4] == "fit" for s in sols)
    def candidates(inside):
        for lst in (prim, sec):
            c = [t for t, lab in beats if lab in lst and inside(t)]
            if c: return c
        return []
    def fwd(i, p, D, c, L):
        if abs(p - target) < 1e-4: sols.append((i - 1, D, c, L, "fit")); return
        if i >= n: sols.append((i - 1, D, c, L, "not_fit")); return
        pref, lo, hi = lengths[i]
        cs = candidates(lambda t: after(t, p + lo) and before(t, p + hi) and before(t, target))
        if not cs:
            e = p + pref
            if not before(e, target): sols.append((i - 1, D, c, L, "not_fit")); return
            cs = [r100(e)]
        cs = sorted(cs, key=lambda t: abs(pref - (t - p)) + cost(label_of(beats, t)))
        for t in cs:
            lab = label_of(beats, t); d = t - p
            if has_fit(i + 1): continue
            fwd(i + 1, t, D + [d], c + abs(pref - d) + cost(lab), L + [lab])
    def bwd(i, p, D, c, L):
        if abs(p) < 1e-4: sols.append((i + 1, D, c, L, "fit")); return
        if i < 0: sols.append((i + 1, D, c, L, "not_fit")); return
        pref, lo, hi = lengths[i]
        cs = candidates(lambda t: after(t, p - hi) and before(t, p - lo) and after(t, 0.0))
        if not cs:
            e = p - pref
            if not after(e, 0.0): sols.append((i + 1, D, c, L, "not_fit")); return
            cs = [r100(e)]
        cs = sorted(cs, key=lambda t: abs(pref - (p - t)) + cost(label_of(beats, t)))
        for t in cs:
            lab = label_of(beats, t); d = p - t
            if has_fit(i + 1): continue
            bwd(i - 1, t, [d] + D, c + abs(pref - d) + cost(lab), [lab] + L)
    if case["direction"] == 1: fwd(0, 0.0, [], 0.0, [])
    elif case["direction"] == -1: bwd(n - 1, target, [], 0.0, [])
    picks = []
    for k in sorted(set(s[0] for s in sols)):
        group = [s for s in sols if s[0] == k]
        fits = [s for s in group if s[4] == "fit"]
        pool = fits if fits else group
        best = pool[0]
        for s in pool[1:]:
            if s[2] < best[2]: best = s
        picks.append(best)
    picks.sort(key=lambda s: s[2])
    return [list(s) for s in picks]
def window(case):
    out = []
    start, end = case["start"], case["end"]
    for t, lab in sorted(case["beats"], key=lambda b: b[0]):
        d = t - start
        if after(d, 0.0) and before(d, end - start):
            k = r100(d)
            for e in out:
                if abs(e[0] - k) <= 1e-9: e[1] = lab; break
            else: out.append([k, lab])
    return out
def r100_away(x):
    y = abs(x) * 100.0
    r = math.floor(y + 0.5)
    return math.copysign(r, x) / 100.0
def match_group(g):
    start, end, clips = g["start"], g["end"], g["lengths"]
    beats = g["beats"]
    group = [b for b in g["times"] if (b >= start or abs(b - start) < EPS) and (b <= end or abs(b - end) < EPS)]
    n = len(group)
    fwd = g["direction"] == 1
    def success(V, U, K):
        total = sum(V)
        return {"music_start_time": start if fwd else end - total, "music_end_time": start + total if fwd else end,
                "video_clips": V, "un_fit_count": float(sum(U)), "cost_list": float(sum(K))}
    def step(i, V, c, U, K):
        if len(V) == len(clips): return success(V, U, K)
        if (fwd and i >= n) or (not fwd and i < 0): return None
        b = group[i]
        lo, hi = (c, b) if fwd else (b, c)
        M = window({"beats": beats, "start": lo, "end": hi})
        R = clips[len(V):] if fwd else clips[:len(clips) - len(V)]
        s = r100_away(b - c) if fwd else r100(c - b)
        t = None
        for k, _ in M:
            if t is None or abs(k - s) < abs(t - s): t = k
        if t is None: return None
        cands = search({"beats": M, "target": t, "lengths": R, "primary": g["primary"],
                        "secondary": g["secondary"], "direction": 1 if fwd else -1})
        for cand in cands:
            L = cand[1]
            V2 = V + L if fwd else L + V
            if len(V2) > len(clips): continue
            r = step(i + 1 if fwd else i - 1, V2, c + sum(L) if fwd else c - sum(L),
                     U + [1.0 if cand[4] == "not_fit" else 0.0], K + [cand[2]])
            if r is not None: return r
        return None
    if fwd: r = step(1, [], group[0], [], [])
    else: r = step(n - 2, [], group[-1], [], [])
    return r if r is not None else {}
)PY";

nlohmann::json BeatsJson(const BeatMap& m) {
  // Starts as an array so that a map without beats is written as [] and not null, which the Python
  // code could not sort.
  nlohmann::json a = nlohmann::json::array();
  // The first element is a number, so the braces make a two-element array [time, label], the pair
  // form the script unpacks.
  for (const auto& [t, label] : m) a.push_back({t, label});
  return a;
}

}  // namespace

// The best cut per index, both ways, against the search written out in
// Python: labels from either list, beats that are not in the cost table,
// origin cuts at the rounded preferred end, dead ends and fits.
TEST(Music, CutSearchAgreesWithTheRulesWrittenOut) {
  struct Case {
    const char* what;
    BeatMap beats;
    std::vector<std::array<double, 3>> lengths;
    double target;
    std::vector<std::string> primary, secondary;
    // The window for clip_beats only; the cut search of the same case does not use it.
    double start, end;
  };
  BeatMap bars;
  const char* kinds[] = {"downbeat", "weakbeat", "onbeat", "weakbeat"};
  for (int i = 0; i <= 32; ++i) bars[i * 0.25] = kinds[i % 4];
  // Multiples of 0.25 are exact, so this replaces the downbeat already stored at 2.0 instead of
  // adding a second beat beside it.
  bars[2.0] = "segment";
  bars[5.0] = "segment";
  // "bridge" has no entry in the cost table and so costs 0, as little as a segment.
  BeatMap uneven = {{0.37, "downbeat"}, {0.81, "weakbeat"}, {1.3, "onbeat"},   {1.77, "bridge"},
                    {2.2, "downbeat"},  {2.71, "segment"},  {3.05, "weakbeat"}, {3.62, "downbeat"},
                    {4.1, "onbeat"},    {4.49, "bridge"},   {5.0, "downbeat"}};
  const std::vector<std::string> strong = {"segment", "downbeat"};
  const std::vector<std::string> weak = {"onbeat", "weakbeat"};
  // In the origin row the first clip finds no listed beat between 1.2 and 1.25 and is cut at its
  // preferred 1.23. The second goes to 1.23 + 0.77 = 2.0, although 0.77 lies outside its own range
  // of 0.7 to 0.75, because the fallback looks only at the preferred length. The short-target row
  // also uses a window of no width, from 2.0 to 2.0, which keeps the one beat on it.
  const std::vector<Case> cases = {
      {"bars, strong then weak", bars, {{1.8, 1.0, 2.6}, {1.3, 0.6, 2.0}, {2.4, 1.5, 3.2}}, 6.0, strong, weak, 1.0, 5.0},
      {"bars, weak only", bars, {{1.1, 0.5, 1.6}, {0.9, 0.5, 1.6}, {1.5, 0.5, 2.0}, {1.0, 0.5, 1.5}}, 4.5, weak, {}, 0.5, 4.5},
      {"uneven, unknown label", uneven, {{1.4, 0.8, 2.0}, {1.1, 0.4, 1.9}, {1.6, 0.9, 2.3}}, 4.49, {"bridge", "segment"},
       {"downbeat"}, 0.37, 4.1},
      {"uneven, origin cuts", uneven, {{1.23, 1.2, 1.25}, {0.77, 0.7, 0.75}, {2.49, 2.0, 2.1}}, 4.49, strong, {}, 0.0, 5.0},
      {"too short a target", bars, {{3.0, 2.5, 3.5}, {3.0, 2.5, 3.5}}, 4.0, strong, weak, 2.0, 2.0},
      {"no lists", uneven, {{1.3, 1.0, 2.0}, {0.92, 0.5, 1.0}, {1.33, 1.0, 2.0}}, 3.55, {}, {}, 0.81, 3.62},
      {"window edges", bars, {{0.75, 0.5, 0.75}, {0.5, 0.25, 0.5}, {0.75, 0.75, 1.0}}, 2.0, strong, weak, 0.25, 1.75},
      // Both cuts cost 1.25 and both end the search: the earlier beat is tried, and kept, first.
      {"equal step costs", {{0.75, "downbeat"}, {1.25, "downbeat"}}, {{1.0, 0.5, 1.5}}, 2.0, strong, {}, 0.0, 2.0},
  };
  nlohmann::json input = nlohmann::json::array();
  std::vector<std::pair<std::vector<music_beat::CutSolution>, BeatMap>> ours;
  for (const auto& c : cases) {
    for (int direction : {1, -1}) {
      // Each case adds a forward and then a backward entry here and to ours, so entry k belongs to
      // case k / 2 and even k is forward.
      input.push_back({{"beats", BeatsJson(c.beats)}, {"lengths", c.lengths}, {"target", c.target},
                       {"primary", c.primary}, {"secondary", c.secondary}, {"direction", direction},
                       {"start", c.start}, {"end", c.end}});
      ours.emplace_back(music_beat::find_video_cuts(c.lengths, c.target, c.beats, direction, c.primary, c.secondary),
                        music_beat::clip_beats(c.beats, c.start, c.end));
    }
  }
  const std::string path = audio_test::ScratchDir() + "/cut_cases.json";
  {
    // The inner block closes the file, and so flushes it, before Python opens it.
    std::ofstream f(path);
    f << input.dump();
  }
  const nlohmann::json want = nlohmann::json::parse(
      audio_test::RunPython(std::string(kCutSearchOracle) + "cases = json.load(open('" + path + "'))\n" +
                            "print(json.dumps([{'cuts': search(c), 'window': window(c)} for c in cases]))\n"));
  // Both lists are indexed together below, so unequal lengths have to end the test here.
  ASSERT_EQ(want.size(), ours.size());
  for (size_t k = 0; k < ours.size(); ++k) {
    SCOPED_TRACE(std::string(cases[k / 2].what) + (k % 2 == 0 ? ", forward" : ", backward"));
    const auto& cuts = ours[k].first;
    // An entry lists index, lengths, cost, labels and fit in the order of the tuple. The entries
    // themselves are ranked by cost, so a different ranking fails as well as a different cut.
    const auto& w = want[k].at("cuts");
    ASSERT_EQ(cuts.size(), w.size());
    for (size_t s = 0; s < cuts.size(); ++s) {
      EXPECT_EQ(std::get<0>(cuts[s]), w[s][0].get<int>()) << s;
      const auto wd = w[s][1].get<std::vector<double>>();
      ASSERT_EQ(std::get<1>(cuts[s]).size(), wd.size()) << s;
      for (size_t d = 0; d < wd.size(); ++d) EXPECT_NEAR(std::get<1>(cuts[s])[d], wd[d], 1e-9) << s;
      EXPECT_NEAR(std::get<2>(cuts[s]), w[s][2].get<double>(), 1e-9) << s;
      EXPECT_EQ(std::get<3>(cuts[s]), w[s][3].get<std::vector<std::string>>()) << s;
      EXPECT_EQ(std::get<4>(cuts[s]), w[s][4].get<std::string>()) << s;
    }
    const auto& ww = want[k].at("window");
    ASSERT_EQ(ours[k].second.size(), ww.size());
    size_t b = 0;
    for (const auto& [t, label] : ours[k].second) {
      // Tighter than the limit for cuts, since both sides build a key as a whole number divided by
      // 100 and no error adds up.
      EXPECT_NEAR(t, ww[b][0].get<double>(), 1e-12);
      EXPECT_EQ(label, ww[b][1].get<std::string>());
      ++b;
    }
  }
}

// The first complete placement of the depth-first search over the window's
// beats, both ways, against the same search written out in Python on top of
// the cut search above.
TEST(Music, GroupMatchingAgreesWithTheRulesWrittenOut) {
  struct Case {
    const char* what;
    std::vector<double> times, downs, segments;
    double start, end;
    std::vector<std::array<double, 3>> lengths;
    std::vector<std::string> primary, secondary;
    std::vector<double> cuts;  // the group's cut points when they are not the beats themselves
  };
  std::vector<double> even, evendowns;
  for (int i = 0; i <= 40; ++i) {
    even.push_back(0.5 * i);
    // Downbeats start at 0.5, so the beat at 0 is a lead-in, and the segment times 4.5 and 12.5
    // used below fall on downbeats.
    if (i % 4 == 1) evendowns.push_back(0.5 * i);
  }
  // The first beat lies below a start of 0.0 by less than the 2^-52 tolerance and so counts as
  // inside. The window bounds case has a beat exactly 2^-52 early, which is outside because the
  // comparison is strict.
  const std::vector<double> swing = {-1e-17, 0.41, 0.9, 1.37, 1.92, 2.38, 2.95, 3.41, 3.88, 4.43, 4.9,
                                     5.385, 5.9, 6.37, 6.88, 7.35, 7.92, 8.4};
  const std::vector<double> swingdowns = {0.41, 2.38, 4.43, 6.37};
  const std::vector<Case> cases = {
      {"even bars", even, evendowns, {4.5, 12.5}, 1.0, 15.0, {{2.2, 1.0, 3.0}, {1.4, 1.0, 2.5}, {3.1, 2.0, 4.0}},
       {"segment"}, {"downbeat", "onbeat"}},
      {"even, window ends between beats", even, evendowns, {}, 0.7, 9.8,
       {{1.6, 1.0, 2.0}, {2.7, 2.0, 3.5}, {1.1, 0.5, 1.6}}, {"downbeat"}, {"weakbeat", "onbeat"}},
      {"swing from zero", swing, swingdowns, {2.95}, 0.0, 8.4,
       {{1.5, 0.9, 2.1}, {2.0, 1.4, 2.6}, {0.9, 0.4, 1.4}, {1.8, 1.0, 2.5}}, {"segment", "downbeat"}, {"onbeat"}},
      {"swing, weak beats, no fit", swing, swingdowns, {}, 0.41, 6.88,
       {{3.3, 3.1, 3.4}, {2.9, 2.7, 3.0}}, {"weakbeat"}, {}},
      {"no clips", even, evendowns, {}, 2.0, 4.0, {}, {"downbeat"}, {}},
      // One beat lies 2^-52 before the start (outside it), another exactly at the end (inside).
      {"window bounds", {1.0 - 0x1p-52, 1.5, 2.25, 3.0, 3.5, 4.25, 5.0, 6.0}, {1.5, 3.5, 5.0}, {}, 1.0, 6.0,
       {{1.5, 1.0, 2.0}, {2.0, 1.5, 2.5}}, {"downbeat"}, {"weakbeat", "onbeat"}},
      // A stretch just short of 0.135 rounds to 0.13 in double precision while its own
      // beat's key, rounded through a float, becomes 0.14: the beat at 0.13 is the nearer target.
      {"cut points apart from the beats", {1.0, 1.13, 1.134999998}, {1.0}, {}, 1.0, 1.134999998, {{0.13, 0.1, 0.2}},
       {"downbeat", "weakbeat"}, {}, {1.0, 1.134999998}},
  };
  nlohmann::json input = nlohmann::json::array();
  std::vector<music_beat::MatchResult> ours;
  for (const auto& c : cases) {
    const BeatMap map = music_beat::merge_beat_fun(c.times, c.downs, c.segments);
    // An empty list stands for the beats themselves. The labelled map is built from the beats in
    // either case, so cut points and labelled beats can differ.
    const std::vector<double>& cuts = c.cuts.empty() ? c.times : c.cuts;
    for (int direction : {1, -1}) {
      input.push_back({{"beats", BeatsJson(map)}, {"times", cuts}, {"lengths", c.lengths}, {"start", c.start},
                       {"end", c.end}, {"primary", c.primary}, {"secondary", c.secondary},
                       {"direction", direction}});
      ours.push_back(direction == 1
                         ? music_beat::forward_match_group(c.start, c.end, cuts, c.lengths, map, c.primary,
                                                           c.secondary)
                         : music_beat::backward_match_group(c.start, c.end, cuts, c.lengths, map, c.primary,
                                                            c.secondary));
    }
  }
  const std::string path = audio_test::ScratchDir() + "/group_cases.json";
  {
    std::ofstream f(path);
    // Doubles are written with enough digits to read back unchanged. The cases that sit 2^-52 from
    // a bound depend on it.
    f << input.dump();
  }
  const nlohmann::json want = nlohmann::json::parse(
      audio_test::RunPython(std::string(kCutSearchOracle) + "cases = json.load(open('" + path + "'))\n" +
                            "print(json.dumps([match_group(c) for c in cases]))\n"));
  ASSERT_EQ(want.size(), ours.size());
  // Counts the runs in which a placement was found, so that agreement on nothing but empty results
  // cannot pass.
  int placed = 0;
  for (size_t k = 0; k < ours.size(); ++k) {
    SCOPED_TRACE(std::string(cases[k / 2].what) + (k % 2 == 0 ? ", forward" : ", backward"));
    const auto& w = want[k];
    // A placement has five members and a failed search none, so the sizes differ when only one
    // side found a placement.
    ASSERT_EQ(ours[k].size(), w.size());
    if (w.empty()) continue;
    ++placed;
    for (const char* key : {"music_start_time", "music_end_time", "un_fit_count", "cost_list"}) {
      // The JSON kind matters as well as the value: a whole count such as 1.0 must still be stored
      // as a float.
      EXPECT_TRUE(ours[k].at(key).is_number_float()) << key;
      EXPECT_NEAR(ours[k].at(key).get<double>(), w.at(key).get<double>(), 1e-9) << key;
    }
    // Lengths are in clip order for both directions, since the backward search puts each new
    // stretch in front.
    const auto got = ours[k].at("video_clips").get<std::vector<double>>();
    const auto wd = w.at("video_clips").get<std::vector<double>>();
    ASSERT_EQ(got.size(), wd.size());
    for (size_t d = 0; d < wd.size(); ++d) EXPECT_NEAR(got[d], wd[d], 1e-9) << d;
  }
  // Seven cases in two directions make 14 runs, and at least six of them must end in a placement.
  EXPECT_GE(placed, 6);
}
