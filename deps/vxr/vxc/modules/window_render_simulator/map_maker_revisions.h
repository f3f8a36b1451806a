#pragma once

// For a renderer that owns the render map it hands to the map maker and
// rewrites it in place: it numbers each version of the map it writes, so
// that the map maker knows an unchanged map by its number instead of
// comparing it value by value, and it can hand over the panorama blocks it
// has found the window maps read. Kept out of the map maker's own interface.

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

#include "window_render_simulator/map_maker_render.h"

namespace vxc {
namespace stitcher {

class MapMakerRevisions {
 public:
  // How many times CalcRenderMaps has written window maps. A call whose
  // inputs hold, value for value, what the last window maps were made from
  // (and whose outputs are still those maps) leaves them as they are.
  static uint64_t MapsMade(const MapMakerRender& maker) { return maker.MapsMade(); }
  // SetRender2PanoMap, with `revision`, when not 0, naming the map's
  // contents: the owner gives a new number whenever it writes the map, and
  // never writes into the window maps made for it (they are kept without
  // being compared with what was made).
  static void SetRender2PanoMap(MapMakerRender& maker, const cv::Mat& map, bool normalized, uint64_t revision);
  // The pixels of a cols x rows panorama map that window maps made from
  // `renderMap` (normalised positions, no rotation) can read, as runs (row,
  // first column, end column) of whole 16 by 16 blocks. False when the read
  // positions cannot be told (a position not finite or far off).
  static bool ReadRuns(const cv::Mat& renderMap, int cols, int rows, std::vector<cv::Vec3i>& runs);
  // Runs worked out with ReadRuns for the render map of `revision` (not 0)
  // at maps of cols x rows: the maps of that revision and size take them
  // instead of working them out again.
  static void SetKnownReadRuns(MapMakerRender& maker, uint64_t revision, int cols, int rows,
                               const std::vector<cv::Vec3i>& runs);
};

}  // namespace stitcher
}  // namespace vxc
