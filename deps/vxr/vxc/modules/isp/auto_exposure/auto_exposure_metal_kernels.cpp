// Kernels of the Metal exposure back end, registered under the names its
// shader library source lists.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>

#include "auto_exposure_metal.h"
#include "mtl/kernel.h"
#include "mtl/metal.h"

namespace vxc {

namespace {

// A 16-bit value through a 256-entry table, interpolated between the entries
// of its high byte (or read directly from a 65536-entry table).
inline uint16_t AeLut16(const uint16_t* t, bool direct, uint16_t v) {
  if (direct) return t[v];
  const int hi = v >> 8;
  const float a = static_cast<float>(hi);
  const float b = static_cast<float>(v) / 256.0f;
  float c = t[hi];
  if (b > a) {
    const int u = std::min(hi + 1, 255);
    const float d = t[u];
    c = b >= static_cast<float>(u) ? d : c + (d - c) * (b - a) / (static_cast<float>(u) - a);
  }
  return static_cast<uint16_t>(c);
}

inline uint16_t Sat16(double v) {
  const long r = std::lrint(v);
  return static_cast<uint16_t>(std::clamp<long>(r, 0, 65535));
}

// The exposure gain of a 16-bit luma from the 256-entry gain table.
inline float AeGain(const float* lut, uint16_t v) {
  const int k = v >> 8;
  const float p = static_cast<float>(v * 0.00390625);
  float r = lut[k];
  if (p > static_cast<float>(k)) {
    const int m = std::min(k + 1, 255);
    r = p >= static_cast<float>(m) ? lut[m] : lut[k] + (lut[m] - lut[k]) * (p - k) / static_cast<float>(m - k);
  }
  return r;
}

// One BGRA pixel to its linear, white-balanced 16-bit channels.
inline void AeLinear(const uint8_t* px, const AeApplyBlock& p, const uint16_t* inv, uint16_t c[3]) {
  for (int k = 0; k < 3; ++k) c[k] = AeLut16(inv, p.inv_direct != 0, static_cast<uint16_t>(px[k] * 256));
  if (p.apply_wb != 0) {
    c[0] = Sat16(std::nearbyint(c[0] * p.b_gain));
    c[2] = Sat16(std::nearbyint(c[2] * p.r_gain));
  }
}

// Luma with the weights of the frame's colour space (red, green, blue).
inline uint16_t AeLuma(const uint16_t c[3], const float* w) {
  const float gray = (w[0] * static_cast<float>(c[2]) + w[1] * static_cast<float>(c[1])) + w[2] * static_cast<float>(c[0]);
  return Sat16(gray);
}

void AeApplyKernelBlock(const mtl::KernelArgs& a, const mtl::GridBlock& b) {
  mtl::Texture* src = a.texture(0);
  mtl::Texture* dst = a.texture(1);
  mtl::Texture* gmap = a.texture(2);
  const AeApplyBlock* p = a.buffer_as<const AeApplyBlock>(0);
  const uint16_t* inv = a.buffer_as<const uint16_t>(1);
  const uint16_t* out = a.buffer_as<const uint16_t>(2);
  if (src == nullptr || p == nullptr || inv == nullptr || out == nullptr) return;
  if (p->mode != 1 && dst == nullptr) return;
  if (p->mode != 0 && gmap == nullptr) return;
  const uint32_t xe = std::min<uint32_t>(b.x_end, static_cast<uint32_t>(src->width()));
  const uint32_t ye = std::min<uint32_t>(b.y_end, static_cast<uint32_t>(src->height()));
  for (uint32_t y = b.y_begin; y < ye; ++y) {
    const uint8_t* s = src->RowBytes(static_cast<int>(y));
    uint8_t* d = p->mode != 1 ? dst->RowBytes(static_cast<int>(y)) : nullptr;
    float* g = gmap != nullptr ? reinterpret_cast<float*>(gmap->RowBytes(static_cast<int>(y))) : nullptr;
    for (uint32_t x = b.x_begin; x < xe; ++x) {
      uint16_t c[3];
      AeLinear(s + 4 * x, *p, inv, c);
      float gain;
      if (p->mode == 2) {
        gain = g[x];
      } else {
        gain = AeGain(p->gain_lut, AeLuma(c, p->luma_w));
        if (p->mode == 1) {
          g[x] = gain;
          continue;
        }
      }
      for (int k = 0; k < 3; ++k) {
        const float v = std::min(static_cast<float>(c[k]) * gain, 65535.0f);
        const uint16_t e = AeLut16(out, p->out_direct != 0, Sat16(v));
        d[4 * x + k] = static_cast<uint8_t>(std::min(255L, std::lrint(e * 0.00390625)));
      }
      d[4 * x + 3] = 255;
    }
  }
}

// The frame at half size, each pixel the rounded mean of a 2 x 2 block.
void AeHalfKernelBlock(const mtl::KernelArgs& a, const mtl::GridBlock& b) {
  mtl::Texture* src = a.texture(0);
  mtl::Texture* dst = a.texture(1);
  if (src == nullptr || dst == nullptr) return;
  const uint32_t xe = std::min<uint32_t>(b.x_end, static_cast<uint32_t>(dst->width()));
  const uint32_t ye = std::min<uint32_t>(b.y_end, static_cast<uint32_t>(dst->height()));
  for (uint32_t y = b.y_begin; y < ye; ++y) {
    const uint8_t* r0 = src->RowBytes(static_cast<int>(2 * y));
    const uint8_t* r1 = src->RowBytes(static_cast<int>(2 * y + 1));
    uint8_t* d = dst->RowBytes(static_cast<int>(y));
    for (uint32_t x = b.x_begin; x < xe; ++x) {
      for (int k = 0; k < 4; ++k) {
        const int sum = r0[8 * x + k] + r0[8 * x + 4 + k] + r1[8 * x + k] + r1[8 * x + 4 + k];
        d[4 * x + k] = static_cast<uint8_t>((sum + 2) >> 2);
      }
    }
  }
}

}  // namespace

const char* const kAeKernelSource = R"(// Auto-exposure kernels.
library isp_auto_exposure_kernel_srcs
kernel ApplyAeTonemapMixFacesLtm
kernel GetStatisticImageBGRA
)";

void RegisterAeKernels() {
  static std::once_flag once;
  std::call_once(once, [] {
    mtl::KernelDef apply;
    apply.block = AeApplyKernelBlock;
    mtl::RegisterKernel("ApplyAeTonemapMixFacesLtm", apply);
    mtl::KernelDef half;
    half.block = AeHalfKernelBlock;
    mtl::RegisterKernel("GetStatisticImageBGRA", half);
  });
}

}  // namespace vxc
