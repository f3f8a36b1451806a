#pragma once

// The per-pixel map of a window, built over all of the processor's cores:
// the two window projections of this library run as vector code, eight
// lanes with AVX2 and four otherwise (the same steps as their CalculateUV,
// with vector arctangent and arccosine within a few units of the last
// place of the library ones);
// any other projection is evaluated pixel by pixel, rows in parallel.

#include <opencv2/core/mat.hpp>

namespace vxc {

class ITkRenderProjection;

// Fills `map` (reallocated only when its size or type differs) with the
// window's rows by columns of CV_32FC2 source positions, (-1, -1) where a
// pixel has none. An empty window leaves an empty map.
void BuildUVMap(const ITkRenderProjection* projection, cv::Mat& map);

// The same map with the vector rows at most `lanes` wide: 8 (what
// BuildUVMap uses where the processor has AVX2) or 4. Both give the same
// bits.
void BuildUVMapLanes(const ITkRenderProjection* projection, cv::Mat& map, int lanes);

}  // namespace vxc
