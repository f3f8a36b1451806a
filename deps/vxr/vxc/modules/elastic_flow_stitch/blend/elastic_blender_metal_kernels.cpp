#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "elastic_flow_stitch/blend/elastic_blender_metal.h"
#include "mtl/kernel.h"
#include "mtl/metal.h"

// The back end's kernels in the device's block form: one call computes a
// band of output rows. Per-column and per-row terms (longitude, polar angle)
// are computed once per band; every pixel still gets the arithmetic of one
// thread per pixel.

namespace vxc {
namespace elasticflow {

const char* const kElasticMetalLibraryKey = "metal_kernel::color_plus_detail_v2_kernels";
const char* const kElasticMetalKernels = R"(// Panorama boxes: coverage masks, uv maps and the NV12 remap.
library color_plus_detail_v2_kernels
kernel gen_init_mask
kernel calcu_tvk_maps
kernel calcu_tvk_maps_persp
kernel remap_nv12_rgba
)";

namespace {

// A bound texture as rows of bytes, with the sampler's addressing.
struct EbmTex {
  const uint8_t* base = nullptr;
  size_t pitch = 0;
  int w = 0, h = 0;
  int format = 0;
  bool Valid() const { return base != nullptr && w > 0 && h > 0; }
};

EbmTex EbmView(const mtl::Texture* t) {
  EbmTex v;
  if (t == nullptr) return v;
  v.base = t->RowBytes(0);
  v.pitch = t->bytesPerRow();
  v.w = t->width();
  v.h = t->height();
  v.format = t->pixelFormat();
  return v;
}

inline float EbmHalf(uint16_t h) {
  const uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
  const uint32_t exp = (h >> 10) & 0x1fu, mant = h & 0x3ffu;
  if (exp == 0) {
    const float f = std::ldexp(static_cast<float>(mant), -24);
    return sign ? -f : f;
  }
  const uint32_t bits = exp == 31 ? (sign | 0x7f800000u | (mant << 13)) : (sign | ((exp + 112u) << 23) | (mant << 13));
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// Texel index of coordinate c on an axis of n texels; -1 for "zero".
inline int EbmAddress(int c, int n, int mode) {
  if (c >= 0 && c < n) return c;
  switch (mode) {
    case mtl::kAddressRepeat: return ((c % n) + n) % n;
    case mtl::kAddressMirrorRepeat: {
      const int period = 2 * n;
      const int m = ((c % period) + period) % period;
      return m < n ? m : period - 1 - m;
    }
    case mtl::kAddressMirrorClampToEdge: {
      const int m = c < 0 ? -c - 1 : c;
      return m >= n ? n - 1 : m;
    }
    case mtl::kAddressClampToZero: return -1;
    default: return c < 0 ? 0 : n - 1;
  }
}

// The first two components of texel (x, y): 8-bit normalised or half floats.
inline void EbmFetch(const EbmTex& t, int x, int y, float* out) {
  const uint8_t* row = t.base + t.pitch * static_cast<size_t>(y);
  switch (t.format) {
    case mtl::kR8Unorm: out[0] = row[x] / 255.f; out[1] = 0.f; break;
    case mtl::kRG8Unorm: out[0] = row[2 * x] / 255.f; out[1] = row[2 * x + 1] / 255.f; break;
    case mtl::kRG16Float: {
      uint16_t v[2];
      std::memcpy(v, row + 4 * static_cast<size_t>(x), sizeof v);
      out[0] = EbmHalf(v[0]);
      out[1] = EbmHalf(v[1]);
      break;
    }
    case mtl::kRG32Float: std::memcpy(out, row + 8 * static_cast<size_t>(x), 2 * sizeof(float)); break;
    default: out[0] = out[1] = 0.f; break;
  }
}

// The four texels (x0, y0), (x0 + 1, y0), (x0, y0 + 1), (x0 + 1, y0 + 1),
// all inside the texture.
inline void EbmFetch2x2(const EbmTex& t, int x0, int y0, float (*c)[2]) {
  const uint8_t* r0 = t.base + t.pitch * static_cast<size_t>(y0);
  const uint8_t* r1 = r0 + t.pitch;
  switch (t.format) {
    case mtl::kR8Unorm:
      c[0][0] = r0[x0] / 255.f, c[1][0] = r0[x0 + 1] / 255.f;
      c[2][0] = r1[x0] / 255.f, c[3][0] = r1[x0 + 1] / 255.f;
      c[0][1] = c[1][1] = c[2][1] = c[3][1] = 0.f;
      return;
    case mtl::kRG8Unorm: {
      const uint8_t* a = r0 + 2 * x0;
      const uint8_t* b = r1 + 2 * x0;
      c[0][0] = a[0] / 255.f, c[0][1] = a[1] / 255.f, c[1][0] = a[2] / 255.f, c[1][1] = a[3] / 255.f;
      c[2][0] = b[0] / 255.f, c[2][1] = b[1] / 255.f, c[3][0] = b[2] / 255.f, c[3][1] = b[3] / 255.f;
      return;
    }
    case mtl::kRG32Float:
      std::memcpy(c[0], r0 + 8 * static_cast<size_t>(x0), 16);
      std::memcpy(c[2], r1 + 8 * static_cast<size_t>(x0), 16);
      return;
    default:
      EbmFetch(t, x0, y0, c[0]);
      EbmFetch(t, x0 + 1, y0, c[1]);
      EbmFetch(t, x0, y0 + 1, c[2]);
      EbmFetch(t, x0 + 1, y0 + 1, c[3]);
      return;
  }
}

// The same four texels through the sampler's addressing.
inline void EbmFetchEdge(const EbmTex& t, const mtl::SamplerDescriptor& d, int x0, int y0, float (*c)[2]) {
  for (int k = 0; k < 4; ++k) {
    const int ax = EbmAddress(x0 + (k & 1), t.w, d.s_address), ay = EbmAddress(y0 + (k >> 1), t.h, d.t_address);
    if (ax < 0 || ay < 0) {
      c[k][0] = c[k][1] = 0.f;
    } else {
      EbmFetch(t, ax, ay, c[k]);
    }
  }
}

// Bilinear sample at normalised (u, v), as the device's linear sampler
// gives it: texel centres at half-integer positions.
inline void EbmSample(const EbmTex& t, const mtl::SamplerDescriptor& d, float u, float v, float* out) {
  // Positions far outside (a ray behind the camera) are held where an int
  // still holds them; clamp-to-zero reads zero there either way.
  const float fu = std::min(std::max(u * static_cast<float>(t.w) - 0.5f, -4.0e6f), 4.0e6f);
  const float fv = std::min(std::max(v * static_cast<float>(t.h) - 0.5f, -4.0e6f), 4.0e6f);
  const int x0 = static_cast<int>(std::floor(fu)), y0 = static_cast<int>(std::floor(fv));
  const float tx = fu - static_cast<float>(x0), ty = fv - static_cast<float>(y0);
  float c[4][2];
  if (x0 >= 0 && y0 >= 0 && x0 + 1 < t.w && y0 + 1 < t.h) {
    // The whole footprint lies inside: no addressing to resolve.
    EbmFetch2x2(t, x0, y0, c);
  } else {
    EbmFetchEdge(t, d, x0, y0, c);
  }
  for (int i = 0; i < 2; ++i) {
    const float top = c[0][i] * (1.f - tx) + c[1][i] * tx;
    const float bottom = c[2][i] * (1.f - tx) + c[3][i] * tx;
    out[i] = top * (1.f - ty) + bottom * ty;
  }
}


// Bilinear sample at texel-space (fu, fv), texel centres at integers: the
// normalised sample of EbmSample after its scaling. 8-bit formats are
// interpolated on their bytes and scaled once.
inline void EbmSampleAt(const EbmTex& t, const mtl::SamplerDescriptor& d, float fu, float fv, float* out) {
  fu = std::min(std::max(fu, -4.0e6f), 4.0e6f);
  fv = std::min(std::max(fv, -4.0e6f), 4.0e6f);
  const float flx = std::floor(fu), fly = std::floor(fv);
  const int x0 = static_cast<int>(flx), y0 = static_cast<int>(fly);
  const float tx = fu - flx, ty = fv - fly;
  const float w00 = (1.f - tx) * (1.f - ty), w10 = tx * (1.f - ty), w01 = (1.f - tx) * ty, w11 = tx * ty;
  if (x0 >= 0 && y0 >= 0 && x0 + 1 < t.w && y0 + 1 < t.h) {
    const uint8_t* r0 = t.base + t.pitch * static_cast<size_t>(y0);
    const uint8_t* r1 = r0 + t.pitch;
    if (t.format == mtl::kR8Unorm) {
      out[0] = (w00 * r0[x0] + w10 * r0[x0 + 1] + w01 * r1[x0] + w11 * r1[x0 + 1]) * (1.f / 255.f);
      out[1] = 0.f;
      return;
    }
    if (t.format == mtl::kRG8Unorm) {
      const uint8_t* a = r0 + 2 * x0;
      const uint8_t* b = r1 + 2 * x0;
      out[0] = (w00 * a[0] + w10 * a[2] + w01 * b[0] + w11 * b[2]) * (1.f / 255.f);
      out[1] = (w00 * a[1] + w10 * a[3] + w01 * b[1] + w11 * b[3]) * (1.f / 255.f);
      return;
    }
    if (t.format == mtl::kRG32Float) {
      const float* a = reinterpret_cast<const float*>(r0) + 2 * x0;
      const float* b = reinterpret_cast<const float*>(r1) + 2 * x0;
      out[0] = w00 * a[0] + w10 * a[2] + w01 * b[0] + w11 * b[2];
      out[1] = w00 * a[1] + w10 * a[3] + w01 * b[1] + w11 * b[3];
      return;
    }
  }
  float c[4][2];
  EbmFetchEdge(t, d, x0, y0, c);
  for (int i = 0; i < 2; ++i) out[i] = w00 * c[0][i] + w10 * c[1][i] + w01 * c[2][i] + w11 * c[3][i];
}

struct EbmSpan {
  int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  bool Empty() const { return x0 >= x1 || y0 >= y1; }
};

EbmSpan EbmClip(const mtl::GridBlock& b, int w, int h) {
  EbmSpan s;
  s.x0 = static_cast<int>(std::min<uint32_t>(b.x_begin, static_cast<uint32_t>(w)));
  s.x1 = static_cast<int>(std::min<uint32_t>(b.x_end, static_cast<uint32_t>(w)));
  s.y0 = static_cast<int>(std::min<uint32_t>(b.y_begin, static_cast<uint32_t>(h)));
  s.y1 = static_cast<int>(std::min<uint32_t>(b.y_end, static_cast<uint32_t>(h)));
  return s;
}

void EbmGenInitMask(const mtl::KernelArgs& args, const mtl::GridBlock& block) {
  mtl::Texture* mask = args.texture(0);
  if (mask == nullptr) return;
  const EbmSpan s = EbmClip(block, mask->width(), mask->height());
  if (s.Empty()) return;
  std::vector<mtl::float4> row(static_cast<size_t>(s.x1 - s.x0), mtl::float4(0.0039215688593685626983642578125f));
  for (int y = s.y0; y < s.y1; ++y) mask->WriteRow(row.data(), s.x0, y, s.x1 - s.x0);
}

// An 8-bit normalised store: clamp (NaN to 0), scale, round half to even.
inline uint8_t EbmStoreUnorm8(float v) {
  const float c = v > 0.f ? (v < 1.f ? v : 1.f) : 0.f;
  return static_cast<uint8_t>(static_cast<int>(std::nearbyint(c * 255.f)));
}

constexpr float kEbmPerPixel = 0.0033333334f;
constexpr float kEbmPi = 3.1415927f;

// Both map kernels: the panorama ray of each box pixel projected into the
// undistorted frame, where the frame's coverage and undistortion map are
// sampled.
void EbmCalcMaps(const mtl::KernelArgs& args, const mtl::GridBlock& block, bool sphere) {
  const auto* pc = args.buffer_as<const MetalMapParams>(0);
  const mtl::Texture* src_mask = args.texture(0);
  const mtl::Texture* undist = args.texture(1);
  mtl::Texture* dst_mask = args.texture(2);
  mtl::Texture* uv_map = args.texture(3);
  const mtl::SamplerState* border = args.sampler(0);
  const mtl::SamplerState* mirror = args.sampler(1);
  if (pc == nullptr || args.buffer_length(0) < sizeof(MetalMapParams) || src_mask == nullptr || undist == nullptr ||
      dst_mask == nullptr || uv_map == nullptr || border == nullptr || mirror == nullptr)
    return;
  const EbmSpan s = EbmClip(block, uv_map->width(), uv_map->height());
  if (s.Empty()) return;
  const EbmTex mask_t = EbmView(src_mask), map_t = EbmView(undist);
  if (!mask_t.Valid() || !map_t.Valid()) return;
  const float W = static_cast<float>(mask_t.w), H = static_cast<float>(mask_t.h);
  const int n = s.x1 - s.x0;
  const float* k = pc->k_rinv;
  // Per column: longitude terms (sphere) or plane x (perspective).
  std::vector<float> col_a(static_cast<size_t>(n)), col_b(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const float u = (static_cast<float>(s.x0 + i) + pc->u_min + pc->x_off) * kEbmPerPixel;
    if (sphere) {
      col_a[i] = std::sin(u);
      col_b[i] = std::cos(u);
    } else {
      col_a[i] = u;
    }
  }
  // The outputs in the formats the back end makes are written as bytes,
  // rounded as the device stores them; any other format goes through the
  // device's own row writes.
  const bool direct = dst_mask->pixelFormat() == mtl::kR8Unorm && uv_map->pixelFormat() == mtl::kRG32Float;
  std::vector<mtl::float4> out_mask(static_cast<size_t>(n)), out_uv(static_cast<size_t>(n));
  for (int y = s.y0; y < s.y1; ++y) {
    const float t = (static_cast<float>(y) + pc->v_min + pc->y_off) * kEbmPerPixel;
    float sp = 0.f, cp = 0.f;
    if (sphere) {
      const float p = kEbmPi - t;
      sp = std::sin(p);
      cp = std::cos(p);
    }
    for (int i = 0; i < n; ++i) {
      float d0, d1, d2;
      if (sphere) {
        d0 = sp * col_a[i];
        d1 = cp;
        d2 = sp * col_b[i];
      } else {
        d0 = col_a[i];
        d1 = t;
        d2 = 1.f;
      }
      const float q0 = k[0] * d0 + k[1] * d1 + k[2] * d2;
      const float q1 = k[3] * d0 + k[4] * d1 + k[5] * d2;
      const float q2 = k[6] * d0 + k[7] * d1 + k[8] * d2;
      float sx = -1e16f, sy = -1e16f;
      if (q2 > 0.f) {
        const float r = 1.f / q2;
        sx = q0 * r;
        sy = q1 * r;
      }
      // The kernel samples at ((sx + 0.5) / W, (sy + 0.5) / H): texel
      // position (sx, sy) of both textures, which share the frame's size.
      float m[2], uv[2];
      EbmSampleAt(mask_t, border->descriptor(), sx, sy, m);
      if (map_t.w == mask_t.w && map_t.h == mask_t.h)
        EbmSampleAt(map_t, mirror->descriptor(), sx, sy, uv);
      else
        EbmSample(map_t, mirror->descriptor(), (sx + 0.5f) / W, (sy + 0.5f) / H, uv);
      if (direct) {
        dst_mask->RowBytes(y)[s.x0 + i] = EbmStoreUnorm8(m[0]);
        std::memcpy(uv_map->RowBytes(y) + 8 * static_cast<size_t>(s.x0 + i), uv, sizeof uv);
      } else {
        out_mask[i] = mtl::float4(m[0], 0.f, 0.f, 1.f);
        out_uv[i] = mtl::float4(uv[0], uv[1], 0.f, 1.f);
      }
    }
    if (!direct) {
      dst_mask->WriteRow(out_mask.data(), s.x0, y, n);
      uv_map->WriteRow(out_uv.data(), s.x0, y, n);
    }
  }
}

inline uint8_t EbmByte(float v) {
  const float c = v > 0.f ? (v < 1.f ? v : 1.f) : 0.f;
  return static_cast<uint8_t>(c * 255.f);
}

void EbmRemapNv12(const mtl::KernelArgs& args, const mtl::GridBlock& block) {
  const auto* pc = args.buffer_as<const MetalRemapParams>(0);
  uint8_t* rgba = args.buffer(1);
  const EbmTex y_t = EbmView(args.texture(0)), uv_t = EbmView(args.texture(1)), map_t = EbmView(args.texture(2));
  const mtl::SamplerState* mirror = args.sampler(0);
  if (pc == nullptr || args.buffer_length(0) < sizeof(MetalRemapParams) || rgba == nullptr || mirror == nullptr ||
      !y_t.Valid() || !uv_t.Valid() || !map_t.Valid())
    return;
  const uint32_t w = pc->w, h = pc->h;
  if (w == 0 || h == 0 || args.buffer_length(1) < static_cast<size_t>(w) * h * 4) return;
  const EbmSpan s = EbmClip(block, static_cast<int>(w), static_cast<int>(h));
  if (s.Empty()) return;
  const mtl::SamplerDescriptor& d = mirror->descriptor();
  const float mw = static_cast<float>(map_t.w), mh = static_cast<float>(map_t.h);
  const float cx = static_cast<float>(uv_t.w) / static_cast<float>(y_t.w);
  const float cy = static_cast<float>(uv_t.h) / static_cast<float>(y_t.h);
  const float(*m)[4] = pc->yuv_mat;
  for (int y = s.y0; y < s.y1; ++y) {
    const float nv = (static_cast<float>(y) + 0.5f) / static_cast<float>(h);
    uint8_t* out = rgba + (static_cast<size_t>(w) * y + s.x0) * 4;
    for (int x = s.x0; x < s.x1; ++x, out += 4) {
      const float nu = (static_cast<float>(x) + 0.5f) / static_cast<float>(w);
      float pos[2], luma[2], chroma[2];
      EbmSampleAt(map_t, d, nu * mw - 0.5f, nv * mh - 0.5f, pos);
      // Sampled at ((pos + 0.5) / luma size): luma texel pos, chroma texel
      // (pos + 0.5) / 2 - 0.5 on the half-size plane.
      EbmSampleAt(y_t, d, pos[0], pos[1], luma);
      EbmSampleAt(uv_t, d, (pos[0] + 0.5f) * cx - 0.5f, (pos[1] + 0.5f) * cy - 0.5f, chroma);
      const float Y = luma[0] - pc->y_off, U = chroma[0] - 0.5f, V = chroma[1] - 0.5f;
      out[0] = EbmByte(Y * m[0][0] + U * m[0][1] + V * m[0][2]);
      out[1] = EbmByte(Y * m[1][0] + U * m[1][1] + V * m[1][2]);
      out[2] = EbmByte(Y * m[2][0] + U * m[2][1] + V * m[2][2]);
      out[3] = 255;
    }
  }
}

void EbmAdd(const char* name, mtl::KernelBlock block) {
  mtl::KernelDef def;
  def.block = std::move(block);
  mtl::RegisterKernel(name, def);
}

}  // namespace

void RegisterElasticMetalKernels() {
  static std::once_flag once;
  std::call_once(once, [] {
    EbmAdd("gen_init_mask", EbmGenInitMask);
    EbmAdd("calcu_tvk_maps", [](const mtl::KernelArgs& a, const mtl::GridBlock& b) { EbmCalcMaps(a, b, true); });
    EbmAdd("calcu_tvk_maps_persp",
           [](const mtl::KernelArgs& a, const mtl::GridBlock& b) { EbmCalcMaps(a, b, false); });
    EbmAdd("remap_nv12_rgba", EbmRemapNv12);
  });
}

}  // namespace elasticflow
}  // namespace vxc
