#pragma once

// Vector arithmetic of the window kernels that run on the Metal device.

#include <cmath>

namespace vxc {
namespace kmath {

struct V3 {
  float x, y, z;
};
inline V3 Add(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 Mul(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline float Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 Cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// v turned by the unit quaternion q (x, y, z, w).
inline V3 Rotate(const float q[4], V3 v) {
  const V3 u{q[0], q[1], q[2]};
  return Add(v, Mul(Cross(u, Add(Cross(u, v), Mul(v, q[3]))), 2.f));
}

// The unit ray of window pixel (x, y) under a Panini projection with
// compression `distance`, centre and inverse focal lengths from p; false for
// a negative compression or a pixel outside the projection.
template <typename PaniniParams>
bool PaniniRay(float x, float y, const PaniniParams& p, V3& out) {
  const float d = p.distance;
  if (d < 0.f) return false;
  const float h = (x - p.center[0]) * p.invFocal[0], v = (y - p.center[1]) * p.invFocal[1];
  float lon = 0.f, s = 1.f;
  if (h != 0.f) {
    const float k = std::fabs(h) / (d + 1.f), kk = k * k, dd = d * d;
    const float del = kk * kk * dd - (kk + 1.f) * (kk * dd - 1.f);
    if (del < 0.f) return false;
    const float cl = (-kk * d + std::sqrt(del)) / (kk + 1.f);
    s = (d + cl) / (d + 1.f);
    lon = std::atan2(s * h, cl);
  }
  const float lat = std::atan(s * v), halfPi = static_cast<float>(M_PI) / 2.f;
  const float r = std::sin(lat + halfPi);
  const float flip[4] = {std::sin(halfPi), 0.f, 0.f, std::cos(halfPi)};
  out = Rotate(flip, V3{r * std::sin(lon), -std::cos(lat + halfPi), r * std::cos(lon)});
  return true;
}

}  // namespace kmath
}  // namespace vxc
