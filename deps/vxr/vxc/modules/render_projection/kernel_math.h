#pragma once

// Vector arithmetic of the window kernels that run on the Metal device.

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

}  // namespace kmath
}  // namespace vxc
