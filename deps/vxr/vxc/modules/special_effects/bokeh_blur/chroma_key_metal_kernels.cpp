// The kernels of the chroma keying library, in the device's block form:
// each call computes a band of rows, reading whole rows of its textures
// into row buffers, so that the per-pixel arithmetic runs in plain loops
// over arrays. Every kernel gives, pixel for pixel, what its per-thread
// definition gives: the same taps, the same clamping and the same order of
// the floating-point operations.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core/hal/intrin.hpp>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "bokeh_blur/chroma_key_filter.h"
#include "bokeh_blur/chroma_key_filter_metal.h"
#include "llog/llog.h"
#include "mtl/metal.h"

namespace vxc {
namespace bokeh_blur {

const char* const chroma_key_metal_kernel_srcs = R"(// Chroma keying: masks from the chroma distance to the key colour, edge
// detail, and the composites over a background. The kernels share the
// FilterParams record, the GaussianKernelParams record and the chroma
// distance (calc_chroma_dist, with its smooth_gate) of the keying code.
library chroma_key_metal_kernel_srcs
kernel get_filtered_dist
kernel gaussian_blur
kernel get_alpha_mask
kernel get_all_mask
kernel laplacian_edge_detection
kernel dilate_edge
kernel get_final_output
kernel get_final_alpha
kernel chroma_key_filter
kernel get_detail_val
kernel get_final_output_v2
)";

namespace {

using mtl::float4;
using mtl::Texture;

// Chroma rows of the limited-range BT.709 conversion, as in the keyer.
constexpr float kCkCb[4] = {-0.100644f, -0.338572f, 0.439216f, 0.501961f};
constexpr float kCkCr[4] = {0.439216f, -0.398942f, -0.040274f, 0.501961f};

// Constants of calc_chroma_dist.
constexpr float kCkCrScale = 1.5f;
constexpr float kCkSigmaSmooth = 0.05f;
constexpr float kCkGreenBoostWeight = 1.1f;
constexpr float kCkGreenSubtract = 0.1f;
constexpr float kCkCbCenter = 0.55f;
constexpr float kCkCbWidth = 0.04f;
constexpr float kCkMaxBoost = 0.15f;
constexpr float kCkGateSteepness = 15.f;
constexpr float kCkGateThreshold = 0.5f;

struct CkKey {
  float cb, cr;
};

[[noreturn]] void CkFail(const char* kernel, const std::string& what) {
  // A kernel that cannot run fails its command buffer, which the keyer
  // reports; it never reads or writes memory it was not given.
  throw std::runtime_error(std::string(kernel) + ": " + what);
}

Texture& CkTexture(const mtl::KernelArgs& args, int index, const char* kernel) {
  Texture* t = args.texture(index);
  if (t == nullptr || t->width() <= 0 || t->height() <= 0) CkFail(kernel, "texture " + std::to_string(index) + " not bound");
  return *t;
}

template <class T>
T CkBuffer(const mtl::KernelArgs& args, int index, const char* kernel) {
  if (args.buffer(index) == nullptr || args.buffer_length(index) < sizeof(T)) {
    CkFail(kernel, "buffer " + std::to_string(index) + " not bound");
  }
  T value;
  std::memcpy(&value, args.buffer(index), sizeof(T));
  return value;
}

// The part of a grid block inside the kernel's grid texture.
struct CkSpan {
  int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  int Width() const { return x1 - x0; }
  bool Empty() const { return x0 >= x1 || y0 >= y1; }
};

CkSpan CkClip(const mtl::GridBlock& b, const Texture& grid) {
  CkSpan s;
  s.x0 = static_cast<int>(std::min<uint32_t>(b.x_begin, static_cast<uint32_t>(grid.width())));
  s.x1 = static_cast<int>(std::min<uint32_t>(b.x_end, static_cast<uint32_t>(grid.width())));
  s.y0 = static_cast<int>(std::min<uint32_t>(b.y_begin, static_cast<uint32_t>(grid.height())));
  s.y1 = static_cast<int>(std::min<uint32_t>(b.y_end, static_cast<uint32_t>(grid.height())));
  return s;
}

inline int CkClamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline float CkClampF(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }

// Per-thread scratch rows, reused from call to call.
struct CkScratch {
  std::vector<float4> colour[3];
  std::vector<float4> wide;
  std::vector<float> f[24];
  std::vector<int> index;
  float* F(int i, size_t n) {
    if (f[i].size() < n) f[i].resize(n);
    return f[i].data();
  }
  float4* C(int i, size_t n) {
    std::vector<float4>& v = i < 3 ? colour[i] : wide;
    if (v.size() < n) v.resize(n);
    return v.data();
  }
};

CkScratch& CkScratchOfThread() {
  thread_local CkScratch scratch;
  return scratch;
}

// ---------------------------------------------------------------- row access

// Pixels (clamp(x_begin + i), clamp(y)) for i in 0 .. count - 1: reads of
// a sampler that clamps to the edge, at whole texel positions.
void CkReadClampedRow(const Texture& t, int y, int x_begin, int count, float4* out) {
  const int w = t.width();
  const int cy = CkClamp(y, 0, t.height() - 1);
  const int begin = std::max(x_begin, 0), end = std::min(x_begin + count, w);
  if (begin >= end) {
    t.ReadRow(x_begin < 0 ? 0 : w - 1, cy, 1, out);
    std::fill(out + 1, out + count, out[0]);
    return;
  }
  t.ReadRow(begin, cy, end - begin, out + (begin - x_begin));
  std::fill(out, out + (begin - x_begin), out[begin - x_begin]);
  std::fill(out + (end - x_begin), out + count, out[end - 1 - x_begin]);
}

struct CkUnormTable {
  float value[256];
  CkUnormTable() {
    for (int i = 0; i < 256; ++i) value[i] = i / 255.f;
  }
};
const CkUnormTable kCkUnorm;

// Red, green, blue (and alpha when `a` is given) of the texels
// (clamp(x_begin + i), clamp(y)) as planes, swizzled from the texel's
// components as `.bgra` gives them.
void CkReadClampedPlanes(const Texture& t, int y, int x_begin, int count, float* r, float* g, float* b, float* a) {
  const int w = t.width();
  const int cy = CkClamp(y, 0, t.height() - 1);
  const uint8_t* row = t.RowBytes(cy);
  if (t.pixelFormat() == mtl::kRGBA8Unorm && row != nullptr) {
    const float* lut = kCkUnorm.value;
    for (int i = 0; i < count; ++i) {
      const uint8_t* p = row + static_cast<size_t>(CkClamp(x_begin + i, 0, w - 1)) * 4;
      r[i] = lut[p[2]];
      g[i] = lut[p[1]];
      b[i] = lut[p[0]];
      if (a != nullptr) a[i] = lut[p[3]];
    }
    return;
  }
  float4* colour = CkScratchOfThread().C(3, static_cast<size_t>(count));
  CkReadClampedRow(t, y, x_begin, count, colour);
  for (int i = 0; i < count; ++i) {
    r[i] = colour[i].z;
    g[i] = colour[i].y;
    b[i] = colour[i].x;
    if (a != nullptr) a[i] = colour[i].w;
  }
}

// The first component of `count` texels from (x, y) on; texels outside the
// texture read as 0, as a texture read there gives.
void CkLoadPlane(const Texture& t, int x, int y, int count, float* out) {
  const int begin = std::max(x, 0), end = std::min(x + count, t.width());
  const uint8_t* row = t.RowBytes(y);
  if (row == nullptr || begin >= end) {
    std::fill(out, out + count, 0.f);
    return;
  }
  std::fill(out, out + (begin - x), 0.f);
  std::fill(out + (end - x), out + count, 0.f);
  float* o = out + (begin - x);
  const int n = end - begin;
  switch (t.pixelFormat()) {
    case mtl::kR32Float:
      std::memcpy(o, row + static_cast<size_t>(begin) * 4, static_cast<size_t>(n) * 4);
      return;
    case mtl::kR8Unorm: {
      const uint8_t* p = row + begin;
      for (int i = 0; i < n; ++i) o[i] = kCkUnorm.value[p[i]];
      return;
    }
    default: {
      std::vector<float4>& wide = CkScratchOfThread().wide;
      if (wide.size() < static_cast<size_t>(n)) wide.resize(static_cast<size_t>(n));
      t.ReadRow(begin, y, n, wide.data());
      for (int i = 0; i < n; ++i) o[i] = wide[static_cast<size_t>(i)].x;
    }
  }
}

// Clamped form of CkLoadPlane: the texel (clamp(x_begin + i), clamp(y)).
void CkLoadClampedPlane(const Texture& t, int y, int x_begin, int count, float* out) {
  const int w = t.width();
  const int cy = CkClamp(y, 0, t.height() - 1);
  const int begin = std::max(x_begin, 0), end = std::min(x_begin + count, w);
  if (begin >= end) {
    CkLoadPlane(t, x_begin < 0 ? 0 : w - 1, cy, 1, out);
    std::fill(out + 1, out + count, out[0]);
    return;
  }
  CkLoadPlane(t, begin, cy, end - begin, out + (begin - x_begin));
  std::fill(out, out + (begin - x_begin), out[begin - x_begin]);
  std::fill(out + (end - x_begin), out + count, out[end - 1 - x_begin]);
}

// An 8-bit normalised store: clamp (NaN to 0), scale, round half to even.
inline uint8_t CkStoreUnorm8(float v) {
  const float c = v > 0.f ? (v < 1.f ? v : 1.f) : 0.f;
  const float r = (c * 255.f + 8388608.f) - 8388608.f;
  return static_cast<uint8_t>(static_cast<int>(r));
}

// Writes `count` values from (x, y) on into every component of the texels.
void CkStorePlane(Texture& t, int x, int y, int count, const float* in) {
  const int begin = std::max(x, 0), end = std::min(x + count, t.width());
  uint8_t* row = t.RowBytes(y);
  if (row == nullptr || begin >= end) return;
  const float* v = in + (begin - x);
  const int n = end - begin;
  switch (t.pixelFormat()) {
    case mtl::kR32Float:
      std::memcpy(row + static_cast<size_t>(begin) * 4, v, static_cast<size_t>(n) * 4);
      return;
    case mtl::kR8Unorm: {
      uint8_t* p = row + begin;
      for (int i = 0; i < n; ++i) p[i] = CkStoreUnorm8(v[i]);
      return;
    }
    default: {
      std::vector<float4>& wide = CkScratchOfThread().wide;
      if (wide.size() < static_cast<size_t>(n)) wide.resize(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) wide[static_cast<size_t>(i)] = float4(v[i]);
      t.WriteRow(wide.data(), begin, y, n);
    }
  }
}


// The address of `count` floats of row y from x on in an R32Float texture,
// or null when the texture holds another format or the run leaves it.
float* CkFloatRun(const Texture& t, int x, int y, int count) {
  if (t.pixelFormat() != mtl::kR32Float || x < 0 || x + count > t.width()) return nullptr;
  uint8_t* row = t.RowBytes(y);
  return row != nullptr ? reinterpret_cast<float*>(row) + x : nullptr;
}

// A row to read: the texture's own floats where it can, else a copy.
const float* CkPlaneRow(const Texture& t, int x, int y, int count, float* copy) {
  if (const float* run = CkFloatRun(t, x, y, count)) return run;
  CkLoadPlane(t, x, y, count, copy);
  return copy;
}

// A row to write: the texture's own floats where it can, else `scratch`,
// which CkFinishRow then stores.
float* CkOutRow(Texture& t, int x, int y, int count, float* scratch) {
  if (float* run = CkFloatRun(t, x, y, count)) return run;
  return scratch;
}
void CkFinishRow(Texture& t, int x, int y, int count, float* row, float* scratch) {
  if (row == scratch) CkStorePlane(t, x, y, count, scratch);
}

// ---------------------------------------------------------------- arithmetic

// exp in single precision (Cephes' expf): a range reduction by ln 2 in two
// parts and a degree-5 polynomial, within two ulp of the exact value. The
// vector and the scalar forms give the same bits.
constexpr float kCkExpHi = 88.3762626647949f;
constexpr float kCkExpLo = -87.3365447504019f;
constexpr float kCkLog2e = 1.44269504088896341f;
constexpr float kCkLn2Hi = 0.693359375f;
constexpr float kCkLn2Lo = -2.12194440e-4f;
constexpr float kCkExpP[6] = {1.9875691500E-4f, 1.3981999507E-3f, 8.3334519073E-3f,
                              4.1665795894E-2f, 1.6666665459E-1f, 5.0000001201E-1f};

inline float CkExp(float x) {
  x = std::min(std::max(x, kCkExpLo), kCkExpHi);
  const float n = std::floor(x * kCkLog2e + 0.5f);
  x = x - n * kCkLn2Hi;
  x = x - n * kCkLn2Lo;
  const float z = x * x;
  float y = kCkExpP[0];
  for (int i = 1; i < 6; ++i) y = y * x + kCkExpP[i];
  y = y * z + x + 1.f;
  const int32_t bits = (static_cast<int32_t>(n) + 127) << 23;
  float scale;
  std::memcpy(&scale, &bits, 4);
  return y * scale;
}

// calc_chroma_dist: the distance of a colour from the key with the cr axis
// stretched, green pixels drawn toward the key and strongly blue pixels
// pushed away.
inline float CkChromaDist(float r, float g, float b, const CkKey& key) {
  const float cb = r * kCkCb[0] + g * kCkCb[1] + b * kCkCb[2] + kCkCb[3];
  const float cr = r * kCkCr[0] + g * kCkCr[1] + b * kCkCr[2] + kCkCr[3];
  const float dcb = cb - key.cb;
  const float dcr = kCkCrScale * (cr - key.cr);
  float d = std::sqrt(dcb * dcb + dcr * dcr);
  const float gate_cb = 1.f / (1.f + CkExp(kCkGateSteepness * (cb - kCkGateThreshold)));
  const float gate_cr = 1.f / (1.f + CkExp(kCkGateSteepness * (cr - kCkGateThreshold)));
  const float gate = gate_cb * gate_cr;
  const float a = (std::max(cb, 0.5f) - 0.5f) / kCkSigmaSmooth;
  const float bb = (std::max(cr, 0.5f) - 0.5f) / kCkSigmaSmooth;
  const float weight = CkExp(-0.5f * (a * a + bb * bb));
  d = d - gate * weight * kCkGreenBoostWeight * kCkGreenSubtract;
  const float t = CkClampF((cb - kCkCbCenter) / kCkCbWidth, 0.f, 1.f);
  d = d + kCkMaxBoost * t * t * (3.f - 2.f * t);
  return d;
}

#if CV_SIMD128
using CkV = cv::v_float32x4;

inline CkV CkExpV(CkV x) {
  x = cv::v_min(cv::v_max(x, cv::v_setall_f32(kCkExpLo)), cv::v_setall_f32(kCkExpHi));
  const CkV n = cv::v_cvt_f32(cv::v_floor(x * cv::v_setall_f32(kCkLog2e) + cv::v_setall_f32(0.5f)));
  x = x - n * cv::v_setall_f32(kCkLn2Hi);
  x = x - n * cv::v_setall_f32(kCkLn2Lo);
  const CkV z = x * x;
  CkV y = cv::v_setall_f32(kCkExpP[0]);
  for (int i = 1; i < 6; ++i) y = y * x + cv::v_setall_f32(kCkExpP[i]);
  y = y * z + x + cv::v_setall_f32(1.f);
  const cv::v_int32x4 bits = (cv::v_round(n) + cv::v_setall_s32(127)) << 23;
  return y * cv::v_reinterpret_as_f32(bits);
}

inline CkV CkChromaDistV(const CkV& r, const CkV& g, const CkV& b, const CkKey& key) {
  const CkV one = cv::v_setall_f32(1.f), half = cv::v_setall_f32(0.5f);
  const CkV cb = r * cv::v_setall_f32(kCkCb[0]) + g * cv::v_setall_f32(kCkCb[1]) + b * cv::v_setall_f32(kCkCb[2]) +
                 cv::v_setall_f32(kCkCb[3]);
  const CkV cr = r * cv::v_setall_f32(kCkCr[0]) + g * cv::v_setall_f32(kCkCr[1]) + b * cv::v_setall_f32(kCkCr[2]) +
                 cv::v_setall_f32(kCkCr[3]);
  const CkV dcb = cb - cv::v_setall_f32(key.cb);
  const CkV dcr = cv::v_setall_f32(kCkCrScale) * (cr - cv::v_setall_f32(key.cr));
  CkV d = cv::v_sqrt(dcb * dcb + dcr * dcr);
  const CkV steep = cv::v_setall_f32(kCkGateSteepness), threshold = cv::v_setall_f32(kCkGateThreshold);
  const CkV gate_cb = one / (one + CkExpV(steep * (cb - threshold)));
  const CkV gate_cr = one / (one + CkExpV(steep * (cr - threshold)));
  const CkV gate = gate_cb * gate_cr;
  const CkV sigma = cv::v_setall_f32(kCkSigmaSmooth);
  const CkV a = (cv::v_max(cb, half) - half) / sigma;
  const CkV bb = (cv::v_max(cr, half) - half) / sigma;
  const CkV weight = CkExpV(cv::v_setall_f32(-0.5f) * (a * a + bb * bb));
  d = d - gate * weight * cv::v_setall_f32(kCkGreenBoostWeight) * cv::v_setall_f32(kCkGreenSubtract);
  const CkV t = cv::v_min(cv::v_max((cb - cv::v_setall_f32(kCkCbCenter)) / cv::v_setall_f32(kCkCbWidth),
                                    cv::v_setall_f32(0.f)),
                          one);
  d = d + cv::v_setall_f32(kCkMaxBoost) * t * t * (cv::v_setall_f32(3.f) - cv::v_setall_f32(2.f) * t);
  return d;
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// The same arithmetic eight lanes wide, for processors with AVX2; no fused
// multiply-add, so every lane rounds as the scalar form does.
#define CK_AVX2 1
__attribute__((target("avx2"))) inline __m256 CkExp8(__m256 x) {
  const __m256 one = _mm256_set1_ps(1.f), half = _mm256_set1_ps(0.5f);
  x = _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(kCkExpLo)), _mm256_set1_ps(kCkExpHi));
  const __m256 nf = _mm256_floor_ps(_mm256_add_ps(_mm256_mul_ps(x, _mm256_set1_ps(kCkLog2e)), half));
  x = _mm256_sub_ps(x, _mm256_mul_ps(nf, _mm256_set1_ps(kCkLn2Hi)));
  x = _mm256_sub_ps(x, _mm256_mul_ps(nf, _mm256_set1_ps(kCkLn2Lo)));
  const __m256 z = _mm256_mul_ps(x, x);
  __m256 y = _mm256_set1_ps(kCkExpP[0]);
  for (int k = 1; k < 6; ++k) y = _mm256_add_ps(_mm256_mul_ps(y, x), _mm256_set1_ps(kCkExpP[k]));
  y = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(y, z), x), one);
  const __m256i bits = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(nf), _mm256_set1_epi32(127)), 23);
  return _mm256_mul_ps(y, _mm256_castsi256_ps(bits));
}

__attribute__((target("avx2"))) void CkChromaDistRowAvx2(const float* r, const float* g, const float* b, int n,
                                                          const CkKey& key, float* out) {
  const __m256 one = _mm256_set1_ps(1.f), half = _mm256_set1_ps(0.5f);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 vr = _mm256_loadu_ps(r + i), vg = _mm256_loadu_ps(g + i), vb = _mm256_loadu_ps(b + i);
    const __m256 cb = _mm256_add_ps(
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(vr, _mm256_set1_ps(kCkCb[0])), _mm256_mul_ps(vg, _mm256_set1_ps(kCkCb[1]))),
                      _mm256_mul_ps(vb, _mm256_set1_ps(kCkCb[2]))),
        _mm256_set1_ps(kCkCb[3]));
    const __m256 cr = _mm256_add_ps(
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(vr, _mm256_set1_ps(kCkCr[0])), _mm256_mul_ps(vg, _mm256_set1_ps(kCkCr[1]))),
                      _mm256_mul_ps(vb, _mm256_set1_ps(kCkCr[2]))),
        _mm256_set1_ps(kCkCr[3]));
    const __m256 dcb = _mm256_sub_ps(cb, _mm256_set1_ps(key.cb));
    const __m256 dcr = _mm256_mul_ps(_mm256_set1_ps(kCkCrScale), _mm256_sub_ps(cr, _mm256_set1_ps(key.cr)));
    __m256 d = _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(dcb, dcb), _mm256_mul_ps(dcr, dcr)));
    const __m256 steep = _mm256_set1_ps(kCkGateSteepness), threshold = _mm256_set1_ps(kCkGateThreshold);
    const __m256 gate_cb = _mm256_div_ps(one, _mm256_add_ps(one, CkExp8(_mm256_mul_ps(steep, _mm256_sub_ps(cb, threshold)))));
    const __m256 gate_cr = _mm256_div_ps(one, _mm256_add_ps(one, CkExp8(_mm256_mul_ps(steep, _mm256_sub_ps(cr, threshold)))));
    const __m256 gate = _mm256_mul_ps(gate_cb, gate_cr);
    const __m256 sigma = _mm256_set1_ps(kCkSigmaSmooth);
    const __m256 a = _mm256_div_ps(_mm256_sub_ps(_mm256_max_ps(cb, half), half), sigma);
    const __m256 bb = _mm256_div_ps(_mm256_sub_ps(_mm256_max_ps(cr, half), half), sigma);
    const __m256 weight =
        CkExp8(_mm256_mul_ps(_mm256_set1_ps(-0.5f), _mm256_add_ps(_mm256_mul_ps(a, a), _mm256_mul_ps(bb, bb))));
    d = _mm256_sub_ps(d, _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(gate, weight), _mm256_set1_ps(kCkGreenBoostWeight)),
                                       _mm256_set1_ps(kCkGreenSubtract)));
    const __m256 t = _mm256_min_ps(
        _mm256_max_ps(_mm256_div_ps(_mm256_sub_ps(cb, _mm256_set1_ps(kCkCbCenter)), _mm256_set1_ps(kCkCbWidth)),
                      _mm256_setzero_ps()),
        one);
    d = _mm256_add_ps(d, _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(kCkMaxBoost), t), t),
                                       _mm256_sub_ps(_mm256_set1_ps(3.f), _mm256_mul_ps(_mm256_set1_ps(2.f), t))));
    _mm256_storeu_ps(out + i, d);
  }
  for (; i < n; ++i) out[i] = CkChromaDist(r[i], g[i], b[i], key);
}

bool CkHasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

// calc_chroma_dist over arrays of red, green and blue.
void CkChromaDistRow(const float* r, const float* g, const float* b, int n, const CkKey& key, float* out) {
#ifdef CK_AVX2
  if (CkHasAvx2()) {
    CkChromaDistRowAvx2(r, g, b, n, key, out);
    return;
  }
#endif
  int i = 0;
#if CV_SIMD128
  for (; i + 4 <= n; i += 4) {
    cv::v_store(out + i, CkChromaDistV(cv::v_load(r + i), cv::v_load(g + i), cv::v_load(b + i), key));
  }
#endif
  for (; i < n; ++i) out[i] = CkChromaDist(r[i], g[i], b[i], key);
}

// The distance of get_all_mask: all four components weighted, so the
// offset scales with the pixel's alpha, and no correction.
inline float CkPlainDist(const float4& p, const CkKey& key) {
  const float r = p.z, g = p.y, b = p.x, a = p.w;
  const float cb = r * kCkCb[0] + g * kCkCb[1] + b * kCkCb[2] + a * kCkCb[3];
  const float cr = r * kCkCr[0] + g * kCkCr[1] + b * kCkCr[2] + a * kCkCr[3];
  const float dcb = cb - key.cb, dcr = cr - key.cr;
  return std::sqrt(dcb * dcb + dcr * dcr);
}

inline float CkPow15(float t) { return t * std::sqrt(t); }

#ifdef CK_AVX2
__attribute__((target("avx2"))) void CkAxpyAvx2(float* acc, const float* src, float w, int n) {
  const __m256 vw = _mm256_set1_ps(w);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    _mm256_storeu_ps(acc + i, _mm256_add_ps(_mm256_loadu_ps(acc + i), _mm256_mul_ps(vw, _mm256_loadu_ps(src + i))));
  }
  for (; i < n; ++i) acc[i] += w * src[i];
}
#endif

// acc[i] += w * src[i]
void CkAxpy(float* acc, const float* src, float w, int n) {
#ifdef CK_AVX2
  if (CkHasAvx2()) {
    CkAxpyAvx2(acc, src, w, n);
    return;
  }
#endif
  int i = 0;
#if CV_SIMD128
  const CkV vw = cv::v_setall_f32(w);
  for (; i + 4 <= n; i += 4) cv::v_store(acc + i, cv::v_load(acc + i) + vw * cv::v_load(src + i));
#endif
  for (; i < n; ++i) acc[i] += w * src[i];
}

// Bilinear sampling of a background with normalised coordinates and
// clamping to the edge, at the centres of the pixels of a width x height
// grid: the taps and weights of each column and row, computed once.
struct CkBilinearAxis {
  std::vector<int> i0, i1;
  std::vector<float> t;
};

void CkBilinearTaps(int first, int count, int grid, int size, CkBilinearAxis* axis) {
  axis->i0.resize(static_cast<size_t>(count));
  axis->i1.resize(static_cast<size_t>(count));
  axis->t.resize(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const float coord = (static_cast<float>(first + i) + 0.5f) / static_cast<float>(grid);
    const float u = coord * static_cast<float>(size) - 0.5f;
    const float lower = std::floor(u);
    const int x0 = static_cast<int>(lower);
    axis->t[static_cast<size_t>(i)] = u - lower;
    axis->i0[static_cast<size_t>(i)] = CkClamp(x0, 0, size - 1);
    axis->i1[static_cast<size_t>(i)] = CkClamp(x0 + 1, 0, size - 1);
  }
}

inline float CkMix(float a, float b, float t) { return a * (1.f - t) + b * t; }

// Samples the background for every pixel of the span's row y into out[].
class CkBackground {
 public:
  CkBackground(const Texture& bg, const CkSpan& span, int grid_w, int grid_h) : bg_(bg), grid_h_(grid_h) {
    CkBilinearTaps(span.x0, span.Width(), grid_w, bg.width(), &cols_);
    lo_ = *std::min_element(cols_.i0.begin(), cols_.i0.end());
    hi_ = *std::max_element(cols_.i1.begin(), cols_.i1.end());
    top_.resize(static_cast<size_t>(hi_ - lo_ + 1));
    bottom_.resize(top_.size());
  }

  void Row(int y, float4* out) {
    CkBilinearTaps(y, 1, grid_h_, bg_.height(), &row_);
    const int n = hi_ - lo_ + 1;
    bg_.ReadRow(lo_, row_.i0[0], n, top_.data());
    bg_.ReadRow(lo_, row_.i1[0], n, bottom_.data());
    const float ty = row_.t[0];
    for (size_t i = 0; i < cols_.t.size(); ++i) {
      const float tx = cols_.t[i];
      const float4& a = top_[static_cast<size_t>(cols_.i0[i] - lo_)];
      const float4& b = top_[static_cast<size_t>(cols_.i1[i] - lo_)];
      const float4& c = bottom_[static_cast<size_t>(cols_.i0[i] - lo_)];
      const float4& d = bottom_[static_cast<size_t>(cols_.i1[i] - lo_)];
      const float4 top = mtl::mix(a, b, tx);
      const float4 bottom = mtl::mix(c, d, tx);
      out[i] = mtl::mix(top, bottom, ty);
    }
  }

 private:
  const Texture& bg_;
  int grid_h_;
  CkBilinearAxis cols_, row_;
  int lo_ = 0, hi_ = 0;
  std::vector<float4> top_, bottom_;
};

// ---------------------------------------------------------------- kernels

using CkBody = void (*)(const mtl::KernelArgs&, const mtl::GridBlock&);

// get_filtered_dist: four bilinear taps half a texel off the centre and the
// centre itself. With the sampler's weights each tap is the mean of two
// neighbouring texels, so the distances of those pairs are computed once per
// row: pairs along a row serve the taps above and below, pairs down a column
// the taps left and right.
void CkFilteredDist(const mtl::KernelArgs& args, const mtl::GridBlock& block) {
  const char* name = "get_filtered_dist";
  const Texture& src = CkTexture(args, 0, name);
  Texture& dst = CkTexture(args, 1, name);
  const CkKey key = CkBuffer<CkKey>(args, 0, name);
  const CkSpan span = CkClip(block, dst);
  if (span.Empty()) return;
  const int n = span.Width();
  const int rows = span.y1 - span.y0;
  const int wide = n + 2;  // columns x0 - 1 .. x1
  CkScratch& s = CkScratchOfThread();
  // Source rows y0 - 1 .. y1, each as red, green and blue planes.
  const int src_rows = rows + 2;
  float* plane_r = s.F(0, static_cast<size_t>(src_rows) * wide);
  float* plane_g = s.F(1, static_cast<size_t>(src_rows) * wide);
  float* plane_b = s.F(2, static_cast<size_t>(src_rows) * wide);
  for (int j = 0; j < src_rows; ++j) {
    const size_t at = static_cast<size_t>(j) * wide;
    CkReadClampedPlanes(src, span.y0 - 1 + j, span.x0 - 1, wide, plane_r + at, plane_g + at, plane_b + at, nullptr);
  }
  // Row pairs: texels (c, r) and (c + 1, r) for c = x0 - 1 .. x1 - 1, rows
  // y0 - 1 .. y1. Column pairs: texels (c, r) and (c, r + 1) for
  // c = x0 - 1 .. x1, rows y0 - 1 .. y1 - 1.
  const int h_count = n + 1;
  float* dist_h = s.F(3, static_cast<size_t>(src_rows) * h_count);
  float* dist_v = s.F(4, static_cast<size_t>(rows + 1) * wide);
  float* dist_c = s.F(5, static_cast<size_t>(rows) * n);
  float* mr = s.F(6, static_cast<size_t>(wide));
  float* mg = s.F(7, static_cast<size_t>(wide));
  float* mb = s.F(8, static_cast<size_t>(wide));
  for (int j = 0; j < src_rows; ++j) {
    const float* r = plane_r + static_cast<size_t>(j) * wide;
    const float* g = plane_g + static_cast<size_t>(j) * wide;
    const float* b = plane_b + static_cast<size_t>(j) * wide;
    for (int i = 0; i < h_count; ++i) {
      mr[i] = r[i] * 0.5f + r[i + 1] * 0.5f;
      mg[i] = g[i] * 0.5f + g[i + 1] * 0.5f;
      mb[i] = b[i] * 0.5f + b[i + 1] * 0.5f;
    }
    CkChromaDistRow(mr, mg, mb, h_count, key, dist_h + static_cast<size_t>(j) * h_count);
  }
  for (int j = 0; j <= rows; ++j) {
    const size_t top = static_cast<size_t>(j) * wide, bottom = top + wide;
    for (int i = 0; i < wide; ++i) {
      mr[i] = plane_r[top + i] * 0.5f + plane_r[bottom + i] * 0.5f;
      mg[i] = plane_g[top + i] * 0.5f + plane_g[bottom + i] * 0.5f;
      mb[i] = plane_b[top + i] * 0.5f + plane_b[bottom + i] * 0.5f;
    }
    CkChromaDistRow(mr, mg, mb, wide, key, dist_v + top);
  }
  for (int j = 0; j < rows; ++j) {
    const size_t centre = static_cast<size_t>(j + 1) * wide + 1;
    CkChromaDistRow(plane_r + centre, plane_g + centre, plane_b + centre, n, key, dist_c + static_cast<size_t>(j) * n);
  }
  float* out = s.F(9, static_cast<size_t>(n));
  for (int j = 0; j < rows; ++j) {
    // Output row y = y0 + j; source row y + k is index j + 1 + k.
    const float* above = dist_h + static_cast<size_t>(j) * h_count;      // pairs of row y - 1
    const float* below = dist_h + static_cast<size_t>(j + 2) * h_count;  // pairs of row y + 1
    const float* up = dist_v + static_cast<size_t>(j) * wide;            // rows y - 1 and y
    const float* down = dist_v + static_cast<size_t>(j + 1) * wide;      // rows y and y + 1
    const float* centre = dist_c + static_cast<size_t>(j) * n;
    for (int i = 0; i < n; ++i) {
      // Pixel x = x0 + i: the pair starting at x - 1 has index i in the row
      // pairs, column x + k has index i + 1 + k in the column pairs.
      float sum = 0.f;
      sum += above[i];
      sum += below[i + 1];
      sum += up[i + 2];
      sum += down[i];
      out[i] = (2.f * sum + centre[i]) / 9.f;
    }
    CkStorePlane(dst, span.x0, span.y0 + j, n, out);
  }
}

// gaussian_blur: a square kernel of kernel_size taps a side over one
// channel, positions clamped into the grid texture.
void CkGaussianBlur(const mtl::KernelArgs& args, const mtl::GridBlock& block) {
  const char* name = "gaussian_blur";
  const Texture& src = CkTexture(args, 0, name);
  Texture& dst = CkTexture(args, 1, name);
  const GaussianKernelParams params = CkBuffer<GaussianKernelParams>(args, 0, name);
  const int size = params.kernel_size;
  if (size < 1 || size * size > 25) CkFail(name, "kernel_size " + std::to_string(size) + " out of range");
  const CkSpan span = CkClip(block, dst);
  if (span.Empty()) return;
  const int radius = size / 2;
  const int n = span.Width();
  const int padded = n + 2 * radius;
  CkScratch& s = CkScratchOfThread();
  float* row = s.F(0, static_cast<size_t>(padded));
  if (s.index.size() < static_cast<size_t>(padded)) s.index.resize(static_cast<size_t>(padded));
  int* columns = s.index.data();
  for (int i = 0; i < padded; ++i) columns[i] = CkClamp(span.x0 - radius + i, 0, dst.width() - 1);
  float* line = s.F(3, static_cast<size_t>(dst.width()));
  float* scratch = s.F(4, static_cast<size_t>(n));
  for (int y = span.y0; y < span.y1; ++y) {
    float* out = CkOutRow(dst, span.x0, y, n, scratch);
    float* acc_row = out;
    std::fill(acc_row, acc_row + n, 0.f);
    for (int ky = -radius; ky <= radius; ++ky) {
      const int sy = CkClamp(y + ky, 0, dst.height() - 1);
      const float* full = CkPlaneRow(src, 0, sy, dst.width(), line);
      for (int i = 0; i < padded; ++i) row[i] = full[columns[i]];
      for (int kx = -radius; kx <= radius; ++kx) {
        const float w = params.gauss_kernel[(ky + radius) * size + (kx + radius)];
        CkAxpy(acc_row, row + (kx + radius), w, n);
      }
    }
    CkFinishRow(dst, span.x0, y, n, out, scratch);
  }
}

// get_alpha_mask: alpha (smoothstep), spill and gray from the blurred
// distance and the input colour.
void CkAlphaMask(const mtl::KernelArgs& args, const mtl::GridBlock& block) {
  const char* name = "get_alpha_mask";
  const Texture& dist = CkTexture(args, 0, name);
  const Texture& src = CkTexture(args, 1, name);
  Texture& full = CkTexture(args, 2, name);
  Texture& spill_tex = CkTexture(args, 3, name);
  Texture& gray_tex = CkTexture(args, 4, name);
  const FilterParams params = CkBuffer<FilterParams>(args, 1, name);
  const CkSpan span = CkClip(block, full);
  if (span.Empty()) return;
  const int n = span.Width();
  CkScratch& s = CkScratchOfThread();
  float* d_copy = s.F(0, static_cast<size_t>(n));
  float* alpha_scratch = s.F(1, static_cast<size_t>(n));
  float* spill_scratch = s.F(2, static_cast<size_t>(n));
  float* gray = s.F(3, static_cast<size_t>(n));
  float* pr = s.F(4, static_cast<size_t>(n));
  float* pg = s.F(5, static_cast<size_t>(n));
  float* pb = s.F(6, static_cast<size_t>(n));
  for (int y = span.y0; y < span.y1; ++y) {
    const float* d = CkPlaneRow(dist, span.x0, y, n, d_copy);
    float* alpha = CkOutRow(full, span.x0, y, n, alpha_scratch);
    float* spill = CkOutRow(spill_tex, span.x0, y, n, spill_scratch);
    // Texels outside the input read as zero, as a texture read gives them.
    if (span.x1 <= src.width() && y < src.height()) {
      CkReadClampedPlanes(src, y, span.x0, n, pr, pg, pb, nullptr);
    } else {
      float4* colour = s.C(0, static_cast<size_t>(n));
      src.ReadRow(span.x0, y, n, colour);
      for (int i = 0; i < n; ++i) {
        pr[i] = colour[i].z;
        pg[i] = colour[i].y;
        pb[i] = colour[i].x;
      }
    }
    for (int i = 0; i < n; ++i) {
      const float r = pr[i], g = pg[i], b = pb[i];
      gray[i] = 0.299f * r + 0.587f * g + 0.114f * b;
      const float base = d[i] - params.similarity_val;
      spill[i] = CkPow15(ChromaKeyRamp(base, params.spill_val));
      const float t = ChromaKeyRamp(base, params.smoothness_val);
      alpha[i] = t * t * (3.f - 2.f * t);
    }
    CkFinishRow(full, span.x0, y, n, alpha, alpha_scratch);
    CkFinishRow(spill_tex, span.x0, y, n, spill, spill_scratch);
    CkStorePlane(gray_tex, span.x0, y, n, gray);
  }
}

// Shared by get_all_mask and chroma_key_filter: the mean of the plain
// distances of four nearest neighbours (twice) and the centre, and the
// centre's colour. Calls fn(y, dist, colour) for every row of the span.
template <class Fn>
void CkForEachAllMaskRow(const Texture& src, const CkKey& key, const CkSpan& span, Fn fn) {
  const int n = span.Width();
  const int wide = n + 2;
  CkScratch& s = CkScratchOfThread();
  float* ring = s.F(0, static_cast<size_t>(3) * wide);
  float* dist = s.F(1, static_cast<size_t>(n));
  float4* colour[3] = {s.C(0, static_cast<size_t>(wide)), s.C(1, static_cast<size_t>(wide)),
                       s.C(2, static_cast<size_t>(wide))};
  // Slot of row r in the ring: (r - y0 + 1) mod 3.
  auto load = [&](int r) {
    const int slot = (r - span.y0 + 1) % 3;
    CkReadClampedRow(src, r, span.x0 - 1, wide, colour[slot]);
    float* out = ring + static_cast<size_t>(slot) * wide;
    for (int i = 0; i < wide; ++i) out[i] = CkPlainDist(colour[slot][i], key);
  };
  load(span.y0 - 1);
  load(span.y0);
  for (int y = span.y0; y < span.y1; ++y) {
    load(y + 1);
    const float* above = ring + static_cast<size_t>((y - span.y0) % 3) * wide;
    const float* here = ring + static_cast<size_t>((y - span.y0 + 1) % 3) * wide;
    const float* below = ring + static_cast<size_t>((y - span.y0 + 2) % 3) * wide;
    for (int i = 0; i < n; ++i) {
      // Pixel x = x0 + i; column x + k has index i + 1 + k.
      float sum = 0.f;
      sum += above[i];      // (x - 1, y - 1)
      sum += below[i + 1];  // (x, y + 1)
      sum += above[i + 2];  // (x + 1, y - 1)
      sum += here[i];       // (x - 1, y)
      dist[i] = (2.f * sum + here[i + 1]) / 9.f;
    }
    fn(y, dist, colour[(y - span.y0 + 1) % 3] + 1);
  }
}

// get_all_mask: alpha and spill as powers 1.5 of the soft steps, and gray.
void CkAllMask(const mtl::KernelArgs& args, const mtl::GridBlock& block) {
  const char* name = "get_all_mask";
  const Texture& src = CkTexture(args, 0, name);
  Texture& alpha_tex = CkTexture(args, 1, name);
  Texture& spill_tex = CkTexture(args, 2, name);
  Texture& gray_tex = CkTexture(args, 3, name);
  const CkKey key = CkBuffer<CkKey>(args, 0, name);
  const FilterParams params = CkBuffer<FilterParams>(args, 1, name);
  const CkSpan span = CkClip(block, spill_tex);
  if (span.Empty()) return;
  const int n = span.Width();
  CkScratch& s = CkScratchOfThread();
  float* alpha = s.F(2, static_cast<size_t>(n));
  float* spill = s.F(3, static_cast<size_t>(n));
  float* gray = s.F(4, static_cast<size_t>(n));
  CkForEachAllMaskRow(src, key, span, [&](int y, const float* dist, const float4* colour) {
    for (int i = 0; i < n; ++i) {
      const float r = colour[i].z, g = colour[i].y, b = colour[i].x;
      gray[i] = 0.299f * r + 0.587f * g + 0.114f * b;
      const float base = dist[i] - params.similarity_val;
      spill[i] = CkPow15(ChromaKeyRamp(base, params.spill_val));
      alpha[i] = CkPow15(ChromaKeyRamp(base, params.smoothness_val));
    }
    CkStorePlane(alpha_tex, span.x0, y, n, alpha);
    CkStorePlane(spill_tex, span.x0, y, n, spill);
    CkStorePlane(gray_tex, span.x0, y, n, gray);
  });
}

// chroma_key_filter: one pass of the get_all_mask distance that writes the
// colour (red, green, blue, alpha) drawn toward its luma by the spill
// factor to texture 1, the alpha to texture 2 and the gray value to
// texture 3. The keyer builds no pipeline from it.
void CkChromaKeyFilterPass(const mtl::KernelArgs& args, const mtl::GridBlock& block) {
  const char* name = "chroma_key_filter";
  const Texture& src = CkTexture(args, 0, name);
  Texture& colour_tex = CkTexture(args, 1, name);
  Texture& alpha_tex = CkTexture(args, 2, name);
  Texture& gray_tex = CkTexture(args, 3, name);
  const CkKey key = CkBuffer<CkKey>(args, 0, name);
  const FilterParams params = CkBuffer<FilterParams>(args, 1, name);
  const CkSpan span = CkClip(block, colour_tex);
  if (span.Empty()) return;
  const int n = span.Width();
  CkScratch& s = CkScratchOfThread();
  float* alpha = s.F(2, static_cast<size_t>(n));
  float* gray = s.F(3, static_cast<size_t>(n));
  std::vector<float4> out(static_cast<size_t>(n));
  CkForEachAllMaskRow(src, key, span, [&](int y, const float* dist, const float4* colour) {
    for (int i = 0; i < n; ++i) {
      const float r = colour[i].z, g = colour[i].y, b = colour[i].x;
      gray[i] = 0.299f * r + 0.587f * g + 0.114f * b;
      const float base = dist[i] - params.similarity_val;
      const float spill = CkPow15(ChromaKeyRamp(base, params.spill_val));
      alpha[i] = CkPow15(ChromaKeyRamp(base, params.smoothness_val));
      const float luma = 0.2126f * r + 0.7152f * g + 0.0722f * b;
      out[static_cast<size_t>(i)] = float4(r * spill + luma * (1.f - spill), g * spill + luma * (1.f - spill),
                                           b * spill + luma * (1.f - spill), colour[i].w);
    }
    colour_tex.WriteRow(out.data(), span.x0, y, n);
    CkStorePlane(alpha_tex, span.x0, y, n, alpha);
    CkStorePlane(gray_tex, span.x0, y, n, gray);
  });
}

// laplacian_edge_detection: 1 where the four-neighbour Laplacian of the
// mask exceeds 0.01; the border texel repeats beyond the edge.
void CkLaplacian(const mtl::KernelArgs& args, const mtl::GridBlock& block) {
  const char* name = "laplacian_edge_detection";
  const Texture& mask = CkTexture(args, 0, name);
  Texture& dst = CkTexture(args, 1, name);
  const CkSpan span = CkClip(block, mask);
  if (span.Empty()) return;
  const int n = span.Width();
  const int wide = n + 2;
  CkScratch& s = CkScratchOfThread();
  float* ring[3] = {s.F(0, static_cast<size_t>(wide)), s.F(1, static_cast<size_t>(wide)),
                    s.F(2, static_cast<size_t>(wide))};
  float* out = s.F(3, static_cast<size_t>(n));
  // Row r lives in slot (r - y0 + 1) mod 3.
  CkLoadClampedPlane(mask, span.y0 - 1, span.x0 - 1, wide, ring[0]);
  CkLoadClampedPlane(mask, span.y0, span.x0 - 1, wide, ring[1]);
  for (int y = span.y0; y < span.y1; ++y) {
    const int k = y - span.y0;
    const float* up = ring[k % 3];
    const float* here = ring[(k + 1) % 3];
    float* down = ring[(k + 2) % 3];
    CkLoadClampedPlane(mask, y + 1, span.x0 - 1, wide, down);
    for (int i = 0; i < n; ++i) {
      const float edge = std::fabs(up[i + 1] + down[i + 1] + here[i] + here[i + 2] - 4.f * here[i + 1]);
      out[i] = edge > 0.01f ? 1.f : 0.f;
    }
    CkStorePlane(dst, span.x0, y, n, out);
  }
}

// dilate_edge: the 5 x 5 sum of the edge flags, positions clamped into the
// flag texture. The flags are whole numbers, so summing the columns first
// gives the same sums.
void CkDilate(const mtl::KernelArgs& args, const mtl::GridBlock& block) {
  const char* name = "dilate_edge";
  const Texture& src = CkTexture(args, 0, name);
  Texture& dst = CkTexture(args, 1, name);
  const CkSpan span = CkClip(block, dst);
  if (span.Empty()) return;
  const int n = span.Width();
  const int wide = n + 4;
  CkScratch& s = CkScratchOfThread();
  float* ring[5];
  for (int j = 0; j < 5; ++j) ring[j] = s.F(j, static_cast<size_t>(wide));
  float* column_sum = s.F(5, static_cast<size_t>(wide));
  float* out = s.F(6, static_cast<size_t>(n));
  // Row r lives in slot (r - y0 + 2) mod 5.
  for (int j = -2; j < 2; ++j) CkLoadClampedPlane(src, span.y0 + j, span.x0 - 2, wide, ring[j + 2]);
  for (int y = span.y0; y < span.y1; ++y) {
    const int k = y - span.y0;
    CkLoadClampedPlane(src, y + 2, span.x0 - 2, wide, ring[(k + 4) % 5]);
    std::fill(column_sum, column_sum + wide, 0.f);
    for (int j = 0; j < 5; ++j) {
      const float* line = ring[(k + j) % 5];
      for (int i = 0; i < wide; ++i) column_sum[i] += line[i];
    }
    for (int i = 0; i < n; ++i) {
      out[i] = column_sum[i] + column_sum[i + 1] + column_sum[i + 2] + column_sum[i + 3] + column_sum[i + 4];
    }
    CkStorePlane(dst, span.x0, y, n, out);
  }
}

// get_detail_val: the Sobel gradient magnitude of the gray plane, times
// 1.5, clamped to 0..1.
void CkDetail(const mtl::KernelArgs& args, const mtl::GridBlock& block) {
  const char* name = "get_detail_val";
  const Texture& gray = CkTexture(args, 0, name);
  Texture& dst = CkTexture(args, 1, name);
  const CkSpan span = CkClip(block, dst);
  if (span.Empty()) return;
  const int n = span.Width();
  const int wide = n + 2;
  CkScratch& s = CkScratchOfThread();
  float* ring[3] = {s.F(0, static_cast<size_t>(wide)), s.F(1, static_cast<size_t>(wide)),
                    s.F(2, static_cast<size_t>(wide))};
  float* out_scratch = s.F(3, static_cast<size_t>(n));
  CkLoadClampedPlane(gray, span.y0 - 1, span.x0 - 1, wide, ring[0]);
  CkLoadClampedPlane(gray, span.y0, span.x0 - 1, wide, ring[1]);
  for (int y = span.y0; y < span.y1; ++y) {
    const int k = y - span.y0;
    const float* a = ring[k % 3];        // row y - 1
    const float* m = ring[(k + 1) % 3];  // row y
    float* b = ring[(k + 2) % 3];        // row y + 1
    CkLoadClampedPlane(gray, y + 1, span.x0 - 1, wide, b);
    float* out = CkOutRow(dst, span.x0, y, n, out_scratch);
    for (int i = 0; i < n; ++i) {
      // Column x + k has index i + 1 + k.
      const float gx = a[i + 2] + 2.f * m[i + 2] + b[i + 2] - a[i] - 2.f * m[i] - b[i];
      const float gy = b[i] + 2.f * b[i + 1] + b[i + 2] - a[i] - 2.f * a[i + 1] - a[i + 2];
      out[i] = CkClampF(1.5f * std::sqrt(gx * gx + gy * gy), 0.f, 1.f);
    }
    CkFinishRow(dst, span.x0, y, n, out, out_scratch);
  }
}

// get_final_output: the frame over the background, desaturated toward its
// luma only inside the dilated edge band; alpha 1.
void CkFinalOutput(const mtl::KernelArgs& args, const mtl::GridBlock& block) {
  const char* name = "get_final_output";
  const Texture& src = CkTexture(args, 0, name);
  const Texture& mask = CkTexture(args, 1, name);
  const Texture& band = CkTexture(args, 2, name);
  const Texture& detail = CkTexture(args, 3, name);
  const Texture& spill_tex = CkTexture(args, 4, name);
  const Texture& bg = CkTexture(args, 5, name);
  Texture& dst = CkTexture(args, 6, name);
  const FilterParams params = CkBuffer<FilterParams>(args, 0, name);
  const CkSpan span = CkClip(block, dst);
  if (span.Empty()) return;
  const int n = span.Width();
  CkScratch& s = CkScratchOfThread();
  float* copies[4] = {s.F(0, static_cast<size_t>(n)), s.F(1, static_cast<size_t>(n)), s.F(2, static_cast<size_t>(n)),
                      s.F(3, static_cast<size_t>(n))};
  float4* colour = s.C(0, static_cast<size_t>(n));
  float4* back = s.C(1, static_cast<size_t>(n));
  CkBackground background(bg, span, dst.width(), dst.height());
  for (int y = span.y0; y < span.y1; ++y) {
    src.ReadRow(span.x0, y, n, colour);
    const float* alpha = CkPlaneRow(mask, span.x0, y, n, copies[0]);
    const float* e = CkPlaneRow(band, span.x0, y, n, copies[1]);
    const float* d = CkPlaneRow(detail, span.x0, y, n, copies[2]);
    const float* sp = CkPlaneRow(spill_tex, span.x0, y, n, copies[3]);
    background.Row(y, back);
    for (int i = 0; i < n; ++i) {
      float4 c = colour[i];
      const float a = CkClampF(alpha[i] + d[i] * params.edge_enhancement * 0.3f, 0.f, 1.f);
      const float luma = 0.2126f * c.z + 0.7152f * c.y + 0.0722f * c.x;
      if (e[i] > 0.5f) {
        c.x = luma * (1.f - sp[i]) + c.x * sp[i];
        c.y = luma * (1.f - sp[i]) + c.y * sp[i];
        c.z = luma * (1.f - sp[i]) + c.z * sp[i];
      }
      const float4& b = back[i];
      colour[i] = float4(c.x * a + b.x * (1.f - a), c.y * a + b.y * (1.f - a), c.z * a + b.z * (1.f - a), 1.f);
    }
    dst.WriteRow(colour, span.x0, y, n);
  }
}

// get_final_output_v2: the first pipeline's composite: spill suppression
// everywhere, the input's alpha kept.
void CkFinalOutputV2(const mtl::KernelArgs& args, const mtl::GridBlock& block) {
  const char* name = "get_final_output_v2";
  const Texture& src = CkTexture(args, 0, name);
  const Texture& bg = CkTexture(args, 1, name);
  const Texture& mask = CkTexture(args, 2, name);
  const Texture& detail = CkTexture(args, 3, name);
  const Texture& spill_tex = CkTexture(args, 4, name);
  Texture& dst = CkTexture(args, 5, name);
  const FilterParams params = CkBuffer<FilterParams>(args, 0, name);
  const CkSpan span = CkClip(block, dst);
  if (span.Empty()) return;
  const int n = span.Width();
  CkScratch& s = CkScratchOfThread();
  float* alpha = s.F(0, static_cast<size_t>(n));
  float* d = s.F(1, static_cast<size_t>(n));
  float* sp = s.F(2, static_cast<size_t>(n));
  float4* colour = s.C(0, static_cast<size_t>(n));
  float4* back = s.C(1, static_cast<size_t>(n));
  CkBackground background(bg, span, dst.width(), dst.height());
  for (int y = span.y0; y < span.y1; ++y) {
    src.ReadRow(span.x0, y, n, colour);
    CkLoadPlane(mask, span.x0, y, n, alpha);
    CkLoadPlane(detail, span.x0, y, n, d);
    CkLoadPlane(spill_tex, span.x0, y, n, sp);
    background.Row(y, back);
    for (int i = 0; i < n; ++i) {
      float4 c = colour[i];
      const float a = CkClampF(alpha[i] + d[i] * params.edge_enhancement * 0.3f, 0.f, 1.f);
      const float luma = 0.2126f * c.z + 0.7152f * c.y + 0.0722f * c.x;
      const float s_i = sp[i];
      c.x = c.x * s_i + luma * (1.f - s_i);
      c.y = c.y * s_i + luma * (1.f - s_i);
      c.z = c.z * s_i + luma * (1.f - s_i);
      const float4& b = back[i];
      colour[i] = float4(c.x * a + b.x * (1.f - a), c.y * a + b.y * (1.f - a), c.z * a + b.z * (1.f - a), c.w);
    }
    dst.WriteRow(colour, span.x0, y, n);
  }
}

// get_final_alpha: the mask plus the weighted edge detail, clamped.
void CkFinalAlpha(const mtl::KernelArgs& args, const mtl::GridBlock& block) {
  const char* name = "get_final_alpha";
  const Texture& mask = CkTexture(args, 0, name);
  const Texture& detail = CkTexture(args, 1, name);
  Texture& dst = CkTexture(args, 2, name);
  const FilterParams params = CkBuffer<FilterParams>(args, 0, name);
  const CkSpan span = CkClip(block, dst);
  if (span.Empty()) return;
  const int n = span.Width();
  CkScratch& s = CkScratchOfThread();
  float* alpha = s.F(0, static_cast<size_t>(n));
  float* d = s.F(1, static_cast<size_t>(n));
  for (int y = span.y0; y < span.y1; ++y) {
    CkLoadPlane(mask, span.x0, y, n, alpha);
    CkLoadPlane(detail, span.x0, y, n, d);
    for (int i = 0; i < n; ++i) alpha[i] = CkClampF(alpha[i] + d[i] * params.edge_enhancement * 0.3f, 0.f, 1.f);
    CkStorePlane(dst, span.x0, y, n, alpha);
  }
}

bool CkRegister(const char* name, CkBody body) {
  mtl::KernelDef def;
  def.block = body;
  if (mtl::RegisterKernel(name, def)) return true;
  LLOGE << "vxc: RegisterChromaKeyKernels: kernel name taken: " << name;
  return false;
}

}  // namespace

bool RegisterChromaKeyKernels() {
  static const bool registered = [] {
    bool ok = true;
    ok &= CkRegister("get_filtered_dist", CkFilteredDist);
    ok &= CkRegister("gaussian_blur", CkGaussianBlur);
    ok &= CkRegister("get_alpha_mask", CkAlphaMask);
    ok &= CkRegister("get_all_mask", CkAllMask);
    ok &= CkRegister("laplacian_edge_detection", CkLaplacian);
    ok &= CkRegister("dilate_edge", CkDilate);
    ok &= CkRegister("get_final_output", CkFinalOutput);
    ok &= CkRegister("get_final_alpha", CkFinalAlpha);
    ok &= CkRegister("chroma_key_filter", CkChromaKeyFilterPass);
    ok &= CkRegister("get_detail_val", CkDetail);
    ok &= CkRegister("get_final_output_v2", CkFinalOutputV2);
    return ok;
  }();
  return registered;
}

}  // namespace bokeh_blur
}  // namespace vxc
