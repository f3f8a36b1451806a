#pragma once

// Windows and lens maps shared by the map maker's tests.

#include <opencv2/core.hpp>

#include "window_render_simulator/map_maker_render.h"

namespace vxc {
namespace stitcher {
namespace maptest {

inline RenderWindowParams Window(float hfov, float vfov, int w, int h, RenderWindowProjectionType type) {
  RenderWindowParams p;
  p.hfov = hfov;
  p.vfov = vfov;
  p.width = static_cast<float>(w);
  p.height = static_cast<float>(h);
  p.projectionType = type;
  return p;
}

// The identity lens map of a panorama-sized "lens": every panorama pixel
// reads the same pixel of the lens image.
inline cv::Mat IdentityLensMap(int w, int h) {
  cv::Mat m(h, w, CV_32FC2);
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) m.at<cv::Vec2f>(r, c) = cv::Vec2f(static_cast<float>(c) / w, static_cast<float>(r) / h);
  }
  return m;
}

}  // namespace maptest
}  // namespace stitcher
}  // namespace vxc
