#pragma once

// What the window renderers take from a caller before they allocate or
// project anything: sizes a GPU texture can have, and window parameters
// that describe a real view.

#include <cmath>
#include <limits>

#include "render_projection/render_buffer.h"

namespace vxc {

// The largest texture side the GPU back ends make; the CPU back ends keep
// to the same limit so that both refuse the same sizes.
constexpr int kMaxRenderSide = 16384;
// A window or panorama of at most 16384 x 8192 pixels: the CPU window map
// of such a window is 1 GiB.
constexpr long long kMaxRenderPixels = 16384LL * 8192LL;

inline bool RenderSizeFits(long long width, long long height) {
  return width >= 1 && height >= 1 && width <= kMaxRenderSide && height <= kMaxRenderSide &&
         width * height <= kMaxRenderPixels;
}

inline bool RenderQuatFinite(const TkQuat& q) {
  return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

// A rotation that is inverted (the fisheye window's extra rotation) must
// also have a length: its inverse divides by the squared norm.
inline bool RenderQuatInvertible(const TkQuat& q) {
  if (!RenderQuatFinite(q)) return false;
  const double n2 = double(q.x) * q.x + double(q.y) * q.y + double(q.z) * q.z + double(q.w) * q.w;
  return n2 > 0.0 && std::isfinite(n2);
}

// The check text of the first window parameter that describes no view, or
// nullptr. A window size of zero or less is left to the callers' own check.
// `fisheyeWindow`: the fisheye window also reads the aspect and turns by the
// inverse of the extra rotation.
inline const char* RenderParamRefusal(const TkRenderProjectParam& param, bool fisheyeWindow) {
  if (param.viewSize.x > 0 && param.viewSize.y > 0 && !RenderSizeFits(param.viewSize.x, param.viewSize.y))
    return "param.viewSize exceeds 16384 x 8192 pixels";
  if (!(param.fov > 0.f && param.fov < 180.f)) return "!(param.fov > 0 && param.fov < 180)";
  if (!std::isfinite(param.distance)) return "!isfinite(param.distance)";
  // A blend weight of the Panini ray; 0 or less leaves the Panini step out.
  if (!std::isfinite(param.paniniAlpha)) return "!isfinite(param.paniniAlpha)";
  // A rotation of zero length turns nothing; one that is not finite has no
  // direction.
  if (!RenderQuatFinite(param.rotation)) return "param.rotation is not finite";
  if (fisheyeWindow) {
    // The projection's own check refuses an aspect equal to the float
    // epsilon; 0 and less describe no window.
    if (!(param.aspect > std::numeric_limits<float>::epsilon()) || !std::isfinite(param.aspect))
      return "!(param.aspect > FLT_EPSILON)";
    if (!RenderQuatInvertible(param.extraRotation))
      return "param.extraRotation is not a finite non-zero quaternion";
  }
  return nullptr;
}

}  // namespace vxc
