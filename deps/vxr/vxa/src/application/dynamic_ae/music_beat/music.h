#pragma once

// Beat maps and the placing of video cuts on beats.

#include <array>
#include <cstddef>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "Utils/camfx_api.h"

namespace music_beat {

// Two times closer than 1e-9 are the same key.
struct FloatLess {
  bool operator()(double a, double b) const { return a - b < -1e-9; }
};

using BeatMap = std::map<double, std::string, FloatLess>;
// index, durations, cost, labels, "fit" or "not_fit".
using CutSolution = std::tuple<int, std::vector<double>, double, std::vector<std::string>, std::string>;

// Rounding with ties to the even integer.
CAMFX_API int GetPython3Round(const float& x);
// The sum of the preferred lengths of the first `count` clips.
CAMFX_API double get_total_time(const std::vector<std::array<double, 3>>& lengths, std::size_t count);
// The beats from start to end, rebased to start, keys rounded to hundredths.
CAMFX_API BeatMap clip_beats(const BeatMap& beats, double start, double end);
// The best solution per index, cheapest first; direction 1 forward, -1 backward.
// The search stops after a bounded number of steps and keeps what it found.
CAMFX_API std::vector<CutSolution> find_video_cuts(const std::vector<std::array<double, 3>>& lengths, double target,
                                                   const BeatMap& beats, int direction,
                                                   const std::vector<std::string>& primary,
                                                   const std::vector<std::string>& secondary);
// Labels every beat "segment", "downbeat", "onbeat" or "weakbeat".
CAMFX_API BeatMap merge_beat_fun(const std::vector<double>& beats, const std::vector<double>& downbeats,
                                 const std::vector<double>& segments);

// Result of a group placement: "music_start_time", "music_end_time",
// "video_clips", "un_fit_count", "cost_list"; empty when nothing fits.
using MatchResult = std::map<std::string, nlohmann::json>;

// Lays the clips end to end on the window [start, end] so that every cut
// falls on the beat structure: from the last beat back, or from the first on.
CAMFX_API MatchResult backward_match_group(double start, double end, const std::vector<double>& beats,
                                           const std::vector<std::array<double, 3>>& clips, const BeatMap& beat_map,
                                           const std::vector<std::string>& primary,
                                           const std::vector<std::string>& secondary);
CAMFX_API MatchResult forward_match_group(double start, double end, const std::vector<double>& beats,
                                          const std::vector<std::array<double, 3>>& clips, const BeatMap& beat_map,
                                          const std::vector<std::string>& primary,
                                          const std::vector<std::string>& secondary);

// How many search steps one find_video_cuts call may take.
constexpr long kMaxCutSearchSteps = 200000;

}  // namespace music_beat
