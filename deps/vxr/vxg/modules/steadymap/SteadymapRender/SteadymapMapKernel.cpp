// The flow-map kernel: per texel the panorama direction turned by the
// frame's orientation into the lens, then refined with the orientation at
// the capture time of the position found, all in float with the lens
// models of the parameter record.

#include "SteadymapRender/SteadymapMapMetal.h"

#include "llog/llog.h"
#include "mtl/metal.h"

#include <cmath>
#include <cstring>

namespace steadymap {

// The name CalcMap also stands in RegisterSteadymapKernels and in Init's pipeline request, so a
// rename has to cover all three. The computation itself is in CalcMapBlock.
const char* const steadymap_map_kernel = R"(// Steadymap flow map: lens models and orientation interpolation.
library steadymap
kernel CalcMap
)";

namespace {

struct F2 {
  float x, y;
};
struct F3 {
  float x, y, z;
};
// Member order and size are fixed by the buffer: CalcMapBlock copies 51 of these from raw floats
// stored as x, y, z, w.
struct Q4 {
  float x, y, z, w;
};

const float kPi = 3.14159265358979f;

// Unlike std::atan2, this answers -1 when both arguments are zero, and also when x is not a
// number. ProjectRay relies on the sign of that answer.
float Atan2K(float y, float x) {
  if (x > 0.f) return std::atan(y / x);
  if (x < 0.f) return y >= 0.f ? std::atan(y / x) + kPi : std::atan(y / x) - kPi;
  if (y > 0.f) return kPi / 2.f;
  if (y < 0.f) return -kPi / 2.f;
  return -1.f;
}

// The Hamilton product; as a rotation, b acts first and then a.
Q4 Mul(const Q4& a, const Q4& b) {
  return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
          a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

F3 Cross(const F3& a, const F3& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// Computes v + w * t + u x t with t = 2 * (u x v), which equals the full quaternion product only
// for a q of unit length.
F3 Rotate(const Q4& q, const F3& v) {
  const F3 u{q.x, q.y, q.z};
  F3 t = Cross(u, v);
  t = {2.f * t.x, 2.f * t.y, 2.f * t.z};
  const F3 c = Cross(u, t);
  return {v.x + q.w * t.x + c.x, v.y + q.w * t.y + c.y, v.z + q.w * t.z + c.z};
}

Q4 Slerp(const Q4& a, Q4 b, float s) {
  float c = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
  // q and -q are the same rotation; flipping one end makes the blend take the shorter way.
  if (c < 0.f) {
    b = {-b.x, -b.y, -b.z, -b.w};
    c = -c;
  }
  float w0, w1;
  // Nearly equal ends make sn approach zero, and the division below would lose its precision, so
  // the weights turn linear.
  if (c > 0.9995f) {
    w0 = 1.f - s, w1 = s;
  } else {
    const float sn = std::sqrt(1.f - c * c);
    const float alpha = Atan2K(sn, c);
    w0 = std::sin((1.f - s) * alpha) / sn;
    w1 = std::sin(s * alpha) / sn;
  }
  return {w0 * a.x + w1 * b.x, w0 * a.y + w1 * b.y, w0 * a.z + w1 * b.z, w0 * a.w + w1 * b.w};
}

// f is the fraction of the readout, cut into 50 intervals between 51 samples: 0.25 gives 12.5,
// half way between samples 12 and 13.
Q4 QuatAt(const Q4* table, float f) {
  const float g = 50.f * f;
  const float fl = std::floor(g);
  if (!(fl >= 0.f)) return table[0];  // before the readout, or not a number
  // Holds the last sample from f = 1 on, which also keeps i + 1 within the table.
  if (fl >= 50.f) return table[50];
  const int i = static_cast<int>(fl);
  return Slerp(table[i], table[i + 1], g - static_cast<float>(i));
}

// rad leaves out the leading 1, which comes in as the separate x and y terms. k[0] to k[2] are
// radial, k[3] and k[4] tangential.
F2 Radtan(const float* k, F2 p) {
  const float x = p.x, y = p.y, r2 = x * x + y * y;
  const float rad = k[0] * r2 + k[1] * r2 * r2 + k[2] * r2 * r2 * r2;
  return {x + x * rad + 2.f * k[3] * x * y + k[4] * (r2 + 2.f * x * x),
          y + y * rad + 2.f * k[4] * x * y + k[3] * (r2 + 2.f * y * y)};
}

// Reads all 13 coefficients, k[0] to k[12]. Here rad includes the 1, the tangential pair grows
// with r2 through k[7] and k[8], and k[9] to k[12] add terms that depend on the radius alone.
F2 RadtanPro(const float* k, F2 p) {
  const float x = p.x, y = p.y, r2 = x * x + y * y;
  const float rad = 1.f + k[0] * r2 + k[1] * r2 * r2 + k[2] * r2 * r2 * r2 + k[3] * r2 * r2 * r2 * r2 +
                    k[4] * r2 * r2 * r2 * r2 * r2;
  return {x * rad + (k[5] + r2 * k[7]) * (r2 + 2.f * x * x) + 2.f * (k[6] + r2 * k[8]) * x * y + k[9] * r2 +
              k[11] * r2 * r2,
          y * rad + (k[6] + r2 * k[8]) * (r2 + 2.f * y * y) + 2.f * (k[5] + r2 * k[7]) * x * y + k[10] * r2 +
              k[12] * r2 * r2};
}

F2 Finish(const SteadymapGpuParam& P, F2 p) {
  return {P.center[0] + p.x * P.focal[0] * P.flip, P.center[1] + p.y * P.focal[1]};
}

// Gives the pixel position of a ray in lens coordinates. A ray beyond the field of view answers
// false and leaves (-1, -1) in pos.
bool ProjectRay(const SteadymapGpuParam& P, const F3& ray, F2& pos) {
  const float* k = P.distort_coeffs;
  switch (P.camera_model) {
    case 2:
      pos = Finish(P, Radtan(k, {ray.x / ray.z, ray.y / ray.z}));
      return true;
    case 3:
    case 6: {
      const float rho2 = ray.x * ray.x + ray.y * ray.y;
      if (!(rho2 > 0.f)) {
        pos = {P.center[0], P.center[1]};
        return true;
      }
      const float r = std::sqrt(rho2 + ray.z * ray.z);
      // max_fov is half the full angle, and 0.01 in the cosine is allowed on top: with a half
      // angle of 90 degrees, rays pass until z / r drops below -0.01.
      if (ray.z / r < std::cos(P.max_fov) - 0.01f) {
        pos = {-1.f, -1.f};
        return false;
      }
      // Moves the projection centre along the axis by xi times the ray's length, so the result
      // does not depend on that length.
      const float d = ray.z + P.xi * r;
      const F2 p{ray.x / d, ray.y / d};
      pos = Finish(P, P.camera_model == 3 ? Radtan(k, p) : RadtanPro(k, p));
      return true;
    }
    default: {
      const float rho2 = ray.x * ray.x + ray.y * ray.y;
      const float phi = Atan2K(ray.y, ray.x);
      float theta = Atan2K(std::sqrt(rho2), ray.z);
      // With a root that is never negative, only the -1 of Atan2K gets here. It becomes about
      // 5.28, past any half angle up to pi, so such a ray is refused below.
      if (theta < 0.f) theta += 2.f * kPi;
      if (!(theta < P.max_fov)) {
        pos = {-1.f, -1.f};
        return false;
      }
      const float td = theta * (k[0] + k[1] * theta + k[2] * theta * theta + k[3] * theta * theta * theta);
      pos = Finish(P, {td * std::cos(phi), td * std::sin(phi)});
      return true;
    }
  }
}

// dst.x is a longitude, dst.y the angle down from the pole. (0, pi / 2) gives the ray (1, 0, 0)
// and (pi / 2, pi / 2) gives (0, -1, 0), so longitude runs clockwise seen from +z.
bool Remap(const SteadymapGpuParam& P, const F2& dst, const Q4& q, F2& src) {
  const float theta = kPi / 2.f - dst.y, phi = 2.f * kPi - dst.x;
  const F3 ray{std::cos(theta) * std::cos(phi), std::cos(theta) * std::sin(phi), std::sin(theta)};
  const bool ok = ProjectRay(P, Rotate(q, ray), src);
  // Divides by size minus one, which puts the last pixel at exactly 1.
  src.x *= 1.f / (P.src_size[0] - 1.f);
  src.y *= 1.f / (P.src_size[1] - 1.f);
  return ok;
}

Q4 Load(const float* v) { return {v[0], v[1], v[2], v[3]}; }

void CalcMapBlock(const mtl::KernelArgs& args, const mtl::GridBlock& block) {
  mtl::Texture* map = args.texture(0);
  // Returning here leaves the texture as it was; the table below needs all 51 orientations.
  if (!map || args.buffer_length(0) < sizeof(SteadymapGpuParam) || args.buffer_length(1) < 51 * sizeof(Q4)) return;
  SteadymapGpuParam P;
  std::memcpy(&P, args.buffer(0), sizeof P);
  Q4 table[51];
  std::memcpy(table, args.buffer(1), sizeof table);
  const Q4 qci = Load(P.qci), qwm = Load(P.qwm), q0 = Load(P.q_c0_f0);
  const int width = map->width(), height = map->height();
  // A block may reach past the texture, so its end is cut to the map size.
  const uint32_t xEnd = std::min<uint32_t>(block.x_end, static_cast<uint32_t>(width));
  const uint32_t yEnd = std::min<uint32_t>(block.y_end, static_cast<uint32_t>(height));
  for (uint32_t y = block.y_begin; y < yEnd; ++y) {
    float* row = reinterpret_cast<float*>(map->RowBytes(static_cast<int>(y)));
    for (uint32_t x = block.x_begin; x < xEnd; ++x) {
      F2 value{-1.f, -1.f};
      // Columns divide by the width, since the column after the last would be the first again;
      // rows divide by height - 1 so that the first and last lie on the poles. In a map of 8 x 5,
      // texel (2, 2) is at (pi / 2, pi / 2).
      const F2 dst{static_cast<float>(x) * 2.f * kPi / static_cast<float>(width),
                   static_cast<float>(y) * kPi / static_cast<float>(height - 1)};
      F2 src;
      if (Remap(P, dst, q0, src)) {
        for (int it = 0; it < 4; ++it) {
          const F2 prev = src;
          const float f = P.is_horizon_sweep != 0 ? src.x * P.inv_src_size[0] : src.y * P.inv_src_size[1];
          // The answer is not looked at here: a refused ray leaves a small negative position,
          // QuatAt then takes the first sample, and the last Remap below decides whether the texel
          // is valid.
          Remap(P, dst, Mul(Mul(qci, QuatAt(table, f)), qwm), src);
          const float dx = (src.x - prev.x) * P.pos_scale[0], dy = (src.y - prev.y) * P.pos_scale[1];
          if (std::sqrt(dx * dx + dy * dy) < 4.f) break;
        }
        const float f = P.is_horizon_sweep != 0 ? src.x * P.inv_src_size[0] : src.y * P.inv_src_size[1];
        if (Remap(P, dst, Mul(Mul(qci, QuatAt(table, f)), qwm), src))
          value = {src.x + P.shift[0], src.y + P.shift[1]};
      }
      // Two floats per texel; texels without a lens position get (-1, -1), with no shift added.
      row[2 * x] = value.x;
      row[2 * x + 1] = value.y;
    }
  }
}

}  // namespace

// The static initialiser runs once per process and keeps its answer, a failure included. A kernel
// that is already registered counts as success.
bool RegisterSteadymapKernels() {
  static const bool registered = [] {
    mtl::KernelDef def;
    def.block = CalcMapBlock;
    if (mtl::RegisterKernel("CalcMap", def) || mtl::HasKernel("CalcMap")) return true;
    LLOGE << "steadymap: kernel CalcMap not registered";
    return false;
  }();
  return registered;
}

}  // namespace steadymap
