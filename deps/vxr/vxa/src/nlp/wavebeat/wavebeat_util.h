#pragma once

// Beat and downbeat picking on an activation curve: local maxima, height
// and distance selection as a peak finder restricted to those two
// conditions does them, on 32-bit floats and indices.

#include <string>
#include <utility>
#include <vector>

#include "Utils/camfx_api.h"

namespace vxa {
namespace wavebeat {

// {strongest frame's time}, {event times in seconds}, {normalised curve}.
CAMFX_API std::vector<std::vector<float>> FindBeats(const std::vector<float>& raw,
                                                    std::vector<float> activations, float fps,
                                                    const std::string& kind);
// Surviving peaks and their heights.
CAMFX_API std::pair<std::vector<int>, std::vector<float>> FindPeaks(const std::vector<float>& x,
                                                                    float height, float distance);
// Peak midpoints, left edges, right edges.
CAMFX_API std::vector<std::vector<int>> _local_maxima_1d(const std::vector<float>& x);
CAMFX_API std::vector<bool> SelectByPeakDistance(const std::vector<int>& peaks,
                                                 std::vector<float> priority, float distance);
CAMFX_API std::vector<bool> SelectByProperty(const std::vector<float>& values, float pmin, float pmax);

}  // namespace wavebeat
}  // namespace vxa
