#pragma once

// For the back end that owns the window's render map and rewrites it in
// place: each version it writes carries a number, so that an unchanged map
// is known by it instead of being compared value by value, and the panorama
// blocks the back end has found the window maps read are handed over with
// that number. Kept out of the simulator's own interface.

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <vector>

#include "Utils/aError.h"
#include "render_projection/rzt_render_simulator.h"

namespace vxc {

class RZTRenderSimulatorRevisions {
 public:
  // CalcRenderMap of a render map whose contents `revision` (not 0) names:
  // the owner gives a new number whenever it writes the map again.
  static aError CalcRenderMap(RZTRenderSimulator& sim, const cv::Mat& render2panoMap, bool normalized,
                              uint64_t revision);
  // The blocks the window maps of render map `revision` read at maps of
  // cols x rows (MapMakerRevisions::ReadRuns), for the map maker to take
  // with that map instead of finding them again.
  static void SetKnownReadRuns(RZTRenderSimulator& sim, uint64_t revision, int cols, int rows,
                               const std::vector<cv::Vec3i>& runs);
};

}  // namespace vxc
