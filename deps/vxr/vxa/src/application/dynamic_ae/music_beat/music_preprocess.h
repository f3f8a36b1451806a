#pragma once

// The music library: description documents turned into music entries, and
// the highlight clip and segment groups the clips are matched against.

#include <array>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "Utils/camfx_api.h"

namespace music_beat {

// Song id to music entry: tracks long enough for `target` seconds, or when
// none is, every track looped to cover it. Throws std::runtime_error
// without documents; documents that do not parse, have no segments or no
// positive span are left out.
CAMFX_API std::map<std::string, nlohmann::json> music_match(const double& target,
                                                            const std::vector<std::string>& documents,
                                                            const std::string& chosen);
CAMFX_API void shuffleVector(std::vector<std::string>& list);
CAMFX_API std::string removeSuffix(const std::string& name, const std::string& suffix);
// Description-document names (".json" in place of everything from the file
// name's first dot) of the audio files directly inside folder/subfolder, in
// byte order; the third argument is not used. An unreadable folder gives an
// empty list.
CAMFX_API std::vector<std::string> find_music_list(const std::string& folder, const std::string& subfolder,
                                                   const std::vector<std::string>& unused);
// Prints the document name the naming rule gives "exampleFileName.MP3".
CAMFX_API int main();

struct Marks {
  std::vector<double> rise;
  std::vector<double> drop;
};

// 0 a build-up, 1 a calm stretch, 2 any stretch.
enum MusicCLIPType : int { kBuildUp = 0, kCalm = 1, kAnyStretch = 2 };

// count, segment of the first, segment of the last, index of the first, index of the last.
using MarkPointSpan = std::tuple<int, int, int, int, int>;
// valid, segment of the last rise, segment of the first drop, index of the last rise, index of the first drop.
using GroupValidity = std::tuple<bool, int, int, int, int>;
using ValidGroup = std::array<double, 6>;

CAMFX_API int get_highlight_index(const nlohmann::json& clips, const std::vector<std::array<double, 3>>& lengths,
                                  double low, double high);
CAMFX_API MarkPointSpan count_rise_points_between(double start, double end, const std::vector<nlohmann::json>& segments,
                                                  const std::vector<double>& marks);
CAMFX_API GroupValidity is_valid_group(const std::vector<nlohmann::json>& segments, const Marks& marks, int first,
                                       int last, MusicCLIPType type, double min_length);
CAMFX_API std::vector<ValidGroup> find_valid_groups(const std::vector<nlohmann::json>& segments, const Marks& marks,
                                                    MusicCLIPType type, double min_length);

}  // namespace music_beat
