#pragma once

// Window parameters for the renderer harnesses: either any bit pattern (NaN,
// infinities and sizes of any int included) or values near a real view, so
// that both the refusals and the rendering are reached.

#include "fuzz_input_reader.h"
#include "render_projection/render_buffer.h"

namespace veyra_fuzz {

inline vxc::TkQuat FuzzQuat(InputReader& in, bool raw) {
  vxc::TkQuat q;
  if (raw) {
    q.x = in.Float();
    q.y = in.Float();
    q.z = in.Float();
    q.w = in.Float();
  } else {
    q.x = in.Near(-1, 1);
    q.y = in.Near(-1, 1);
    q.z = in.Near(-1, 1);
    q.w = in.Near(-1, 1);
  }
  return q;
}

// The scalar parameters, each raw or near a real view by one bit of a mask.
inline void FuzzParamValues(InputReader& in, vxc::TkRenderProjectParam& p) {
  const uint8_t raw = in.Byte();
  p.fov = raw & 1 ? in.Float() : in.Near(-10, 200);
  p.distance = raw & 2 ? in.Float() : in.Near(-2, 3);
  p.aspect = raw & 4 ? in.Float() : in.Near(-1, 4);
  p.paniniAlpha = raw & 8 ? in.Float() : in.Near(-0.5f, 1.5f);
  p.rotation = FuzzQuat(in, raw & 16);
  p.extraRotation = FuzzQuat(in, raw & 32);
}

}  // namespace veyra_fuzz
