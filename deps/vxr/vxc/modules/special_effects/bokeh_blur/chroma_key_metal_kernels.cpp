// The kernels of the chroma keying library, in the device's block form:
// each call computes a band of rows, reading whole rows of its textures
// into row buffers, so that the per-pixel arithmetic runs in plain loops
// over arrays. Every kernel takes the taps, the clamping and the formulas
// of its per-thread definition; where it is cheaper (a division by a
// constant as a multiplication, the separable Gaussian as two passes, a
// byte as a product with 1 / 255, a square root or quotient of the vector
// loops from the processor's estimate and a Newton step) a value may differ
// from the written formula in its last bits (within 2^-22 relative), never
// more. The green key of version 3 also runs as one kernel that chains the
// row arithmetic of seven and gives their bytes.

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
#include "bokeh_blur/thread_local_model.h"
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
kernel get_keyed_frame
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
// Divisions by the constants above done as multiplications by their
// reciprocals, and the two gates as one quotient: a change of an ulp or
// two in the distance, for a third fewer divisions.
constexpr float kCkInvSigmaSmooth = 1.f / kCkSigmaSmooth;
constexpr float kCkInvCbWidth = 1.f / kCkCbWidth;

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

#if defined(__SANITIZE_ADDRESS__)
#define CK_EXACT_SCRATCH 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CK_EXACT_SCRATCH 1
#endif
#endif

// Per-thread scratch rows, reused from call to call.
struct CkScratch {
  std::vector<float4> colour[3];
  std::vector<float4> wide;
  std::vector<float> f[24];
  std::vector<int> index;
  float* F(int i, size_t n) {
#ifdef CK_EXACT_SCRATCH
    // Under AddressSanitizer a row is exactly as long as asked for: a loop
    // that runs past its row reaches the red zone instead of the room that
    // a wider band left behind.
    if (f[i].size() != n) {
      std::vector<float> exact(n);
      std::copy_n(f[i].begin(), std::min(n, f[i].size()), exact.begin());
      f[i].swap(exact);
    }
#else
    if (f[i].size() < n) f[i].resize(n);
#endif
    return f[i].data();
  }
  float4* C(int i, size_t n) {
    std::vector<float4>& v = i < 3 ? colour[i] : wide;
    if (v.size() < n) v.resize(n);
    return v.data();
  }
};

CkScratch& CkScratchOfThread() {
  BOKEH_THREAD_LOCAL CkScratch scratch;
  return scratch;
}

#if defined(__x86_64__) && defined(__GNUC__)
// Loops that have an AVX2 form take it where the processor has it.
#define CK_AVX2 1
bool CkHasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return has;
}
#endif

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

// An 8-bit normalised value as a float: the byte times 1 / 255 in single
// precision, within an ulp of byte / 255, the same in every path here.
constexpr float kCkInv255 = 1.f / 255.f;

struct CkUnormTable {
  float value[256];
  CkUnormTable() {
    for (int i = 0; i < 256; ++i) value[i] = static_cast<float>(i) * kCkInv255;
  }
};
const CkUnormTable kCkUnorm;

#ifdef CK_AVX2
__attribute__((target("avx2"))) inline __m256 CkUnormOf8(__m256i v) {
  return _mm256_mul_ps(_mm256_cvtepi32_ps(v), _mm256_set1_ps(kCkInv255));
}

// Splits packed 8-bit texels into planes of their third, second, first and
// fourth bytes as floats (as kCkUnorm gives them), eight
// texels at a time; returns how many texels it did (a multiple of eight).
__attribute__((target("avx2"))) int CkBytesToPlanesAvx2(const uint8_t* p, int count, float* r, float* g, float* b,
                                                        float* a) {
  const __m256i mask = _mm256_set1_epi32(0xff);
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + static_cast<size_t>(i) * 4));
    _mm256_storeu_ps(b + i, CkUnormOf8(_mm256_and_si256(v, mask)));
    _mm256_storeu_ps(g + i, CkUnormOf8(_mm256_and_si256(_mm256_srli_epi32(v, 8), mask)));
    _mm256_storeu_ps(r + i, CkUnormOf8(_mm256_and_si256(_mm256_srli_epi32(v, 16), mask)));
    if (a != nullptr) _mm256_storeu_ps(a + i, CkUnormOf8(_mm256_srli_epi32(v, 24)));
  }
  return i;
}

// Stores floats as 8-bit normalised values (clamped, NaN as 0, rounded to
// even), eight at a time; returns how many it stored.
__attribute__((target("avx2"))) int CkStoreUnorm8Avx2(const float* v, int count, uint8_t* out) {
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.f), scale = _mm256_set1_ps(255.f);
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    // max(x, 0) with x first gives 0 for NaN.
    const __m256 c = _mm256_min_ps(_mm256_max_ps(_mm256_loadu_ps(v + i), zero), one);
    const __m256i q = _mm256_cvtps_epi32(_mm256_mul_ps(c, scale));
    const __m128i w = _mm_packus_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(w, w));
  }
  return i;
}

__attribute__((target("avx2"))) inline __m256i CkQuant8(const float* v) {
  const __m256 c = _mm256_min_ps(_mm256_max_ps(_mm256_loadu_ps(v), _mm256_setzero_ps()), _mm256_set1_ps(1.f));
  return _mm256_cvtps_epi32(_mm256_mul_ps(c, _mm256_set1_ps(255.f)));
}

// Packs four planes into 8-bit texels (plane k into byte k).
__attribute__((target("avx2"))) int CkPlanesToBytesAvx2(const float* c0, const float* c1, const float* c2,
                                                        const float* c3, int count, uint8_t* out) {
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i v = _mm256_or_si256(
        _mm256_or_si256(CkQuant8(c0 + i), _mm256_slli_epi32(CkQuant8(c1 + i), 8)),
        _mm256_or_si256(_mm256_slli_epi32(CkQuant8(c2 + i), 16), _mm256_slli_epi32(CkQuant8(c3 + i), 24)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + static_cast<size_t>(i) * 4), v);
  }
  return i;
}
#endif

// Red, green, blue (and alpha when `a` is given) of the texels
// (clamp(x_begin + i), clamp(y)) as planes, swizzled from the texel's
// components as `.bgra` gives them.
void CkReadClampedPlanes(const Texture& t, int y, int x_begin, int count, float* r, float* g, float* b, float* a) {
  const int w = t.width();
  const int cy = CkClamp(y, 0, t.height() - 1);
  const uint8_t* row = t.RowBytes(cy);
  if (t.pixelFormat() == mtl::kRGBA8Unorm && row != nullptr) {
    const float* lut = kCkUnorm.value;
    int i = 0;
#ifdef CK_AVX2
    // The texels inside the row, eight at a time.
    if (CkHasAvx2()) {
      while (i < count && x_begin + i < 0) {
        const uint8_t* p = row;
        r[i] = lut[p[2]];
        g[i] = lut[p[1]];
        b[i] = lut[p[0]];
        if (a != nullptr) a[i] = lut[p[3]];
        ++i;
      }
      const int inside = std::min(count, w - x_begin);
      const int done = CkBytesToPlanesAvx2(row + static_cast<size_t>(x_begin + i) * 4, inside - i, r + i, g + i,
                                           b + i, a != nullptr ? a + i : nullptr);
      i += done;
    }
#endif
    for (; i < count; ++i) {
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

// A row of floats as 8-bit normalised values.
void CkStoreUnorm8Row(const float* v, int n, uint8_t* out) {
  int i = 0;
#ifdef CK_AVX2
  if (CkHasAvx2()) i = CkStoreUnorm8Avx2(v, n, out);
#endif
  for (; i < n; ++i) out[i] = CkStoreUnorm8(v[i]);
}

#ifdef CK_AVX2
__attribute__((target("avx2"))) int CkRoundToUnorm8Avx2(float* v, int n) {
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.f), scale = _mm256_set1_ps(255.f);
  const __m256 inv = _mm256_set1_ps(kCkInv255);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 c = _mm256_min_ps(_mm256_max_ps(_mm256_loadu_ps(v + i), zero), one);
    const __m256i q = _mm256_cvtps_epi32(_mm256_mul_ps(c, scale));
    _mm256_storeu_ps(v + i, _mm256_mul_ps(_mm256_cvtepi32_ps(q), inv));
  }
  return i;
}
#endif

// Each value as an 8-bit normalised texel stores it and a read gives it
// back: the same bits as CkStoreUnorm8Row and then kCkUnorm.
void CkRoundToUnorm8Row(float* v, int n) {
  int i = 0;
#ifdef CK_AVX2
  if (CkHasAvx2()) i = CkRoundToUnorm8Avx2(v, n);
#endif
  for (; i < n; ++i) v[i] = kCkUnorm.value[CkStoreUnorm8(v[i])];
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
    case mtl::kR8Unorm:
      CkStoreUnorm8Row(v, n, row + begin);
      return;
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

// Writes four planes as the texels (x .. x + count - 1, y): plane k is the
// texel's component k, as a write of float4(c0, c1, c2, c3) stores it.
void CkWritePlanes(Texture& t, int x, int y, int count, const float* c0, const float* c1, const float* c2,
                   const float* c3) {
  if (t.pixelFormat() == mtl::kRGBA8Unorm && x >= 0 && x + count <= t.width() && t.RowBytes(y) != nullptr) {
    uint8_t* p = t.RowBytes(y) + static_cast<size_t>(x) * 4;
    int i = 0;
#ifdef CK_AVX2
    if (CkHasAvx2()) i = CkPlanesToBytesAvx2(c0, c1, c2, c3, count, p);
#endif
    for (; i < count; ++i) {
      p[4 * i] = CkStoreUnorm8(c0[i]);
      p[4 * i + 1] = CkStoreUnorm8(c1[i]);
      p[4 * i + 2] = CkStoreUnorm8(c2[i]);
      p[4 * i + 3] = CkStoreUnorm8(c3[i]);
    }
    return;
  }
  std::vector<float4>& wide = CkScratchOfThread().wide;
  if (wide.size() < static_cast<size_t>(count)) wide.resize(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) wide[static_cast<size_t>(i)] = float4(c0[i], c1[i], c2[i], c3[i]);
  t.WriteRow(wide.data(), x, y, count);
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
//
// The chroma pair is linear in the colour, so a tap halfway between two
// texels has the mean of their pairs; and each gate's exponential
// exp(15 (c - 0.5)) of that mean is the product of the texels' half-gates
// exp(7.5 (c - 0.5)). Every texel's pair and half-gates are therefore
// computed once (CkChromaOfRow) and serve all the taps that reach it; what
// is left per tap (CkDistOfChroma) needs no exponential but the green
// weight, which is 1 exactly inside the green quadrant. The result is the
// written formula up to rounding in the last bits.
constexpr float kCkHalfSteepness = 0.5f * kCkGateSteepness;

// A row of texels as chroma planes: cb, cr and the two half-gates.
struct CkChroma {
  float* cb;
  float* cr;
  float* hcb;
  float* hcr;
};

inline void CkChromaOf(float r, float g, float b, float* cb, float* cr, float* hcb, float* hcr) {
  *cb = r * kCkCb[0] + g * kCkCb[1] + b * kCkCb[2] + kCkCb[3];
  *cr = r * kCkCr[0] + g * kCkCr[1] + b * kCkCr[2] + kCkCr[3];
  *hcb = CkExp(kCkHalfSteepness * (*cb - kCkGateThreshold));
  *hcr = CkExp(kCkHalfSteepness * (*cr - kCkGateThreshold));
}

// The distance of a tap from its chroma pair and its gates' exponentials.
inline float CkDistOfChroma(float cb, float cr, float e_cb, float e_cr, const CkKey& key) {
  const float dcb = cb - key.cb;
  const float dcr = kCkCrScale * (cr - key.cr);
  float d = std::sqrt(dcb * dcb + dcr * dcr);
  const float a = (std::max(cb, 0.5f) - 0.5f) * kCkInvSigmaSmooth;
  const float bb = (std::max(cr, 0.5f) - 0.5f) * kCkInvSigmaSmooth;
  const float weight = a == 0.f && bb == 0.f ? 1.f : CkExp(-0.5f * (a * a + bb * bb));
  // gate x weight, the gate being smooth_gate(cb) x smooth_gate(cr).
  const float gated = weight / ((1.f + e_cb) * (1.f + e_cr));
  d = d - gated * kCkGreenBoostWeight * kCkGreenSubtract;
  const float t = CkClampF((cb - kCkCbCenter) * kCkInvCbWidth, 0.f, 1.f);
  d = d + kCkMaxBoost * t * t * (3.f - 2.f * t);
  return d;
}

#ifdef CK_AVX2
// The same arithmetic eight lanes wide, for processors with AVX2 and fused
// multiply-add. A fused step rounds once where the scalar form rounds twice,
// so a lane may differ from the scalar form in its last bits; the distance
// feeds a blur and a ramp that leave such differences far below one step of
// an 8-bit output.
// The divider of the processor also takes square roots and is slow next to
// the multipliers: the loops below take square roots and quotients from the
// estimates and one Newton step, within 2^-22 relative of the exact value.
// sqrt(x) for x >= 0 as x / sqrt(x), 0 for 0.
__attribute__((target("avx2,fma"))) inline __m256 CkSqrt8(__m256 x) {
  const __m256 r0 = _mm256_rsqrt_ps(_mm256_max_ps(x, _mm256_set1_ps(1e-30f)));
  const __m256 xr = _mm256_mul_ps(x, r0);
  // r0 (1.5 - 0.5 x r0 r0), times x.
  return _mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(0.5f), xr),
                       _mm256_fnmadd_ps(xr, r0, _mm256_set1_ps(3.f)));
}

__attribute__((target("avx2,fma"))) inline __m256 CkExp8(__m256 x) {
  const __m256 one = _mm256_set1_ps(1.f), half = _mm256_set1_ps(0.5f);
  x = _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(kCkExpLo)), _mm256_set1_ps(kCkExpHi));
  const __m256 nf = _mm256_floor_ps(_mm256_fmadd_ps(x, _mm256_set1_ps(kCkLog2e), half));
  x = _mm256_fnmadd_ps(nf, _mm256_set1_ps(kCkLn2Hi), x);
  x = _mm256_fnmadd_ps(nf, _mm256_set1_ps(kCkLn2Lo), x);
  const __m256 z = _mm256_mul_ps(x, x);
  __m256 y = _mm256_set1_ps(kCkExpP[0]);
  for (int k = 1; k < 6; ++k) y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(kCkExpP[k]));
  y = _mm256_add_ps(_mm256_fmadd_ps(y, z, x), one);
  const __m256i bits = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(nf), _mm256_set1_epi32(127)), 23);
  return _mm256_mul_ps(y, _mm256_castsi256_ps(bits));
}

__attribute__((target("avx2,fma"))) void CkChromaOfRowAvx2(const float* r, const float* g, const float* b, int n,
                                                         const CkChroma& out) {
  const __m256 steep = _mm256_set1_ps(kCkHalfSteepness), threshold = _mm256_set1_ps(kCkGateThreshold);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 vr = _mm256_loadu_ps(r + i), vg = _mm256_loadu_ps(g + i), vb = _mm256_loadu_ps(b + i);
    const __m256 cb = _mm256_fmadd_ps(
        vb, _mm256_set1_ps(kCkCb[2]),
        _mm256_fmadd_ps(vg, _mm256_set1_ps(kCkCb[1]), _mm256_fmadd_ps(vr, _mm256_set1_ps(kCkCb[0]), _mm256_set1_ps(kCkCb[3]))));
    const __m256 cr = _mm256_fmadd_ps(
        vb, _mm256_set1_ps(kCkCr[2]),
        _mm256_fmadd_ps(vg, _mm256_set1_ps(kCkCr[1]), _mm256_fmadd_ps(vr, _mm256_set1_ps(kCkCr[0]), _mm256_set1_ps(kCkCr[3]))));
    _mm256_storeu_ps(out.cb + i, cb);
    _mm256_storeu_ps(out.cr + i, cr);
    _mm256_storeu_ps(out.hcb + i, CkExp8(_mm256_mul_ps(steep, _mm256_sub_ps(cb, threshold))));
    _mm256_storeu_ps(out.hcr + i, CkExp8(_mm256_mul_ps(steep, _mm256_sub_ps(cr, threshold))));
  }
  for (; i < n; ++i) CkChromaOf(r[i], g[i], b[i], out.cb + i, out.cr + i, out.hcb + i, out.hcr + i);
}

__attribute__((target("avx2,fma"))) inline __m256 CkDistOfChroma8(__m256 cb, __m256 cr, __m256 e_cb, __m256 e_cr,
                                                                 const CkKey& key) {
  const __m256 one = _mm256_set1_ps(1.f), half = _mm256_set1_ps(0.5f);
  const __m256 dcb = _mm256_sub_ps(cb, _mm256_set1_ps(key.cb));
  const __m256 dcr = _mm256_mul_ps(_mm256_set1_ps(kCkCrScale), _mm256_sub_ps(cr, _mm256_set1_ps(key.cr)));
  __m256 d = CkSqrt8(_mm256_fmadd_ps(dcb, dcb, _mm256_mul_ps(dcr, dcr)));
  const __m256 inv_sigma = _mm256_set1_ps(kCkInvSigmaSmooth);
  const __m256 a = _mm256_mul_ps(_mm256_sub_ps(_mm256_max_ps(cb, half), half), inv_sigma);
  const __m256 bb = _mm256_mul_ps(_mm256_sub_ps(_mm256_max_ps(cr, half), half), inv_sigma);
  // Inside the green quadrant a and b are 0 and exp(-0) is 1 exactly.
  const __m256 outside = _mm256_cmp_ps(_mm256_max_ps(cb, cr), half, _CMP_GT_OQ);
  const __m256 weight =
      _mm256_movemask_ps(outside) == 0
          ? one
          : CkExp8(_mm256_mul_ps(_mm256_set1_ps(-0.5f), _mm256_fmadd_ps(a, a, _mm256_mul_ps(bb, bb))));
  // (1 + e_cb)(1 + e_cr) as (1 + e_cb) + e_cr (1 + e_cb), at least 1, and
  // its reciprocal.
  const __m256 one_cb = _mm256_add_ps(one, e_cb);
  const __m256 den = _mm256_fmadd_ps(e_cr, one_cb, one_cb);
  const __m256 r0 = _mm256_rcp_ps(den);
  const __m256 r1 = _mm256_mul_ps(r0, _mm256_fnmadd_ps(den, r0, _mm256_set1_ps(2.f)));
  const __m256 gated = _mm256_mul_ps(weight, r1);
  d = _mm256_fnmadd_ps(gated, _mm256_set1_ps(kCkGreenBoostWeight * kCkGreenSubtract), d);
  const __m256 t = _mm256_min_ps(
      _mm256_max_ps(_mm256_mul_ps(_mm256_sub_ps(cb, _mm256_set1_ps(kCkCbCenter)), _mm256_set1_ps(kCkInvCbWidth)),
                    _mm256_setzero_ps()),
      one);
  d = _mm256_fmadd_ps(_mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(kCkMaxBoost), t), t),
                      _mm256_fnmadd_ps(_mm256_set1_ps(2.f), t, _mm256_set1_ps(3.f)), d);
  return d;
}

__attribute__((target("avx2,fma"))) int CkPairDistRowAvx2(const CkChroma& p, const CkChroma& q, int n,
                                                        const CkKey& key, float* out) {
  const __m256 half = _mm256_set1_ps(0.5f);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 cb = _mm256_fmadd_ps(_mm256_loadu_ps(p.cb + i), half, _mm256_mul_ps(_mm256_loadu_ps(q.cb + i), half));
    const __m256 cr = _mm256_fmadd_ps(_mm256_loadu_ps(p.cr + i), half, _mm256_mul_ps(_mm256_loadu_ps(q.cr + i), half));
    const __m256 e_cb = _mm256_mul_ps(_mm256_loadu_ps(p.hcb + i), _mm256_loadu_ps(q.hcb + i));
    const __m256 e_cr = _mm256_mul_ps(_mm256_loadu_ps(p.hcr + i), _mm256_loadu_ps(q.hcr + i));
    _mm256_storeu_ps(out + i, CkDistOfChroma8(cb, cr, e_cb, e_cr, key));
  }
  return i;
}

__attribute__((target("avx2,fma"))) int CkTexelDistRowAvx2(const CkChroma& p, int n, const CkKey& key, float* out) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 hcb = _mm256_loadu_ps(p.hcb + i), hcr = _mm256_loadu_ps(p.hcr + i);
    _mm256_storeu_ps(out + i, CkDistOfChroma8(_mm256_loadu_ps(p.cb + i), _mm256_loadu_ps(p.cr + i),
                                              _mm256_mul_ps(hcb, hcb), _mm256_mul_ps(hcr, hcr), key));
  }
  return i;
}
#endif

// The chroma planes of n texels of red, green and blue.
void CkChromaOfRow(const float* r, const float* g, const float* b, int n, const CkChroma& out) {
#ifdef CK_AVX2
  if (CkHasAvx2()) {
    CkChromaOfRowAvx2(r, g, b, n, out);
    return;
  }
#endif
  for (int i = 0; i < n; ++i) CkChromaOf(r[i], g[i], b[i], out.cb + i, out.cr + i, out.hcb + i, out.hcr + i);
}

// The distances of the taps halfway between texel i of p and texel i of q.
void CkPairDistRow(const CkChroma& p, const CkChroma& q, int n, const CkKey& key, float* out) {
  int i = 0;
#ifdef CK_AVX2
  if (CkHasAvx2()) i = CkPairDistRowAvx2(p, q, n, key, out);
#endif
  for (; i < n; ++i) {
    out[i] = CkDistOfChroma(p.cb[i] * 0.5f + q.cb[i] * 0.5f, p.cr[i] * 0.5f + q.cr[i] * 0.5f, p.hcb[i] * q.hcb[i],
                            p.hcr[i] * q.hcr[i], key);
  }
}

// The distances of the texels themselves.
void CkTexelDistRow(const CkChroma& p, int n, const CkKey& key, float* out) {
  int i = 0;
#ifdef CK_AVX2
  if (CkHasAvx2()) i = CkTexelDistRowAvx2(p, n, key, out);
#endif
  for (; i < n; ++i) out[i] = CkDistOfChroma(p.cb[i], p.cr[i], p.hcb[i] * p.hcb[i], p.hcr[i] * p.hcr[i], key);
}

// The planes of a row from the texel `offset` columns on.
inline CkChroma CkChromaAt(const CkChroma& row, int offset) {
  return {row.cb + offset, row.cr + offset, row.hcb + offset, row.hcr + offset};
}

#if CV_SIMD128
using CkV = cv::v_float32x4;
#endif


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

#ifdef CK_AVX2
__attribute__((target("avx2"))) int CkWeightedSumAvx2(const float* const* src, const float* w, int taps, int n,
                                                      float* out) {
  int i = 0;
  if (taps == 5) {
    // The keyer's kernel: its rows and weights held in registers.
    const float *s0 = src[0], *s1 = src[1], *s2 = src[2], *s3 = src[3], *s4 = src[4];
    const __m256 w0 = _mm256_set1_ps(w[0]), w1 = _mm256_set1_ps(w[1]), w2 = _mm256_set1_ps(w[2]),
                 w3 = _mm256_set1_ps(w[3]), w4 = _mm256_set1_ps(w[4]);
    for (; i + 8 <= n; i += 8) {
      __m256 acc = _mm256_add_ps(_mm256_setzero_ps(), _mm256_mul_ps(w0, _mm256_loadu_ps(s0 + i)));
      acc = _mm256_add_ps(acc, _mm256_mul_ps(w1, _mm256_loadu_ps(s1 + i)));
      acc = _mm256_add_ps(acc, _mm256_mul_ps(w2, _mm256_loadu_ps(s2 + i)));
      acc = _mm256_add_ps(acc, _mm256_mul_ps(w3, _mm256_loadu_ps(s3 + i)));
      _mm256_storeu_ps(out + i, _mm256_add_ps(acc, _mm256_mul_ps(w4, _mm256_loadu_ps(s4 + i))));
    }
    return i;
  }
  for (; i + 8 <= n; i += 8) {
    __m256 acc = _mm256_setzero_ps();
    for (int k = 0; k < taps; ++k) {
      acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_set1_ps(w[k]), _mm256_loadu_ps(src[k] + i)));
    }
    _mm256_storeu_ps(out + i, acc);
  }
  return i;
}
#endif

// out[i] = sum over k of w[k] * src[k][i], the terms added in the order of
// k from zero: the same sum, to the bit, as clearing out and adding each
// tap with CkAxpy, in one pass over out instead of one per tap.
void CkWeightedSum(const float* const* src, const float* w, int taps, int n, float* out) {
  int i = 0;
#ifdef CK_AVX2
  if (CkHasAvx2()) i = CkWeightedSumAvx2(src, w, taps, n, out);
#endif
  for (; i < n; ++i) {
    float acc = 0.f;
    for (int k = 0; k < taps; ++k) acc += w[k] * src[k][i];
    out[i] = acc;
  }
}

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


// The Sobel magnitude of get_detail_val for row y from rows y - 1, y and
// y + 1 (a, m, b), each starting one column left of the first pixel.
inline float CkDetailOf(const float* a, const float* m, const float* b, int i) {
  const float gx = a[i + 2] + 2.f * m[i + 2] + b[i + 2] - a[i] - 2.f * m[i] - b[i];
  const float gy = b[i] + 2.f * b[i + 1] + b[i + 2] - a[i] - 2.f * a[i + 1] - a[i + 2];
  return CkClampF(1.5f * std::sqrt(gx * gx + gy * gy), 0.f, 1.f);
}

// Alpha (smoothstep), spill (power 1.5) and gray of get_alpha_mask.
inline void CkAlphaMaskOf(float d, float r, float g, float b, const FilterParams& p, float* alpha, float* spill,
                          float* gray) {
  *gray = 0.299f * r + 0.587f * g + 0.114f * b;
  const float base = d - p.similarity_val;
  *spill = CkPow15(ChromaKeyRamp(base, p.spill_val));
  const float t = ChromaKeyRamp(base, p.smoothness_val);
  *alpha = t * t * (3.f - 2.f * t);
}

#ifdef CK_AVX2
__attribute__((target("avx2,fma"))) void CkDetailRowAvx2(const float* a, const float* m, const float* b, float* out,
                                                          int n) {
  const __m256 two = _mm256_set1_ps(2.f), scale = _mm256_set1_ps(1.5f);
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.f);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 a0 = _mm256_loadu_ps(a + i), a1 = _mm256_loadu_ps(a + i + 1), a2 = _mm256_loadu_ps(a + i + 2);
    const __m256 m0 = _mm256_loadu_ps(m + i), m2 = _mm256_loadu_ps(m + i + 2);
    const __m256 b0 = _mm256_loadu_ps(b + i), b1 = _mm256_loadu_ps(b + i + 1), b2 = _mm256_loadu_ps(b + i + 2);
    __m256 gx = _mm256_add_ps(_mm256_add_ps(a2, _mm256_mul_ps(two, m2)), b2);
    gx = _mm256_sub_ps(_mm256_sub_ps(_mm256_sub_ps(gx, a0), _mm256_mul_ps(two, m0)), b0);
    __m256 gy = _mm256_add_ps(_mm256_add_ps(b0, _mm256_mul_ps(two, b1)), b2);
    gy = _mm256_sub_ps(_mm256_sub_ps(_mm256_sub_ps(gy, a0), _mm256_mul_ps(two, a1)), a2);
    const __m256 mag = _mm256_mul_ps(scale, CkSqrt8(_mm256_add_ps(_mm256_mul_ps(gx, gx), _mm256_mul_ps(gy, gy))));
    _mm256_storeu_ps(out + i, _mm256_min_ps(_mm256_max_ps(mag, zero), one));
  }
  for (; i < n; ++i) out[i] = CkDetailOf(a, m, b, i);
}

// For positive smoothness and spill; the hard steps take the scalar form.
// The two ramps' divisions are multiplications by the widths' reciprocals.
__attribute__((target("avx2,fma"))) void CkAlphaMaskRowAvx2(const float* d, const float* r, const float* g,
                                                             const float* b, int n, const FilterParams& p,
                                                             float* alpha, float* spill, float* gray) {
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.f);
  const __m256 sim = _mm256_set1_ps(p.similarity_val), inv_sp = _mm256_set1_ps(1.f / p.spill_val),
               inv_sm = _mm256_set1_ps(1.f / p.smoothness_val);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 vr = _mm256_loadu_ps(r + i), vg = _mm256_loadu_ps(g + i), vb = _mm256_loadu_ps(b + i);
    const __m256 gr = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(0.299f), vr),
                                                  _mm256_mul_ps(_mm256_set1_ps(0.587f), vg)),
                                    _mm256_mul_ps(_mm256_set1_ps(0.114f), vb));
    _mm256_storeu_ps(gray + i, gr);
    const __m256 base = _mm256_sub_ps(_mm256_loadu_ps(d + i), sim);
    const __m256 u = _mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(base, inv_sp), zero), one);
    _mm256_storeu_ps(spill + i, _mm256_mul_ps(u, CkSqrt8(u)));
    const __m256 t = _mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(base, inv_sm), zero), one);
    _mm256_storeu_ps(alpha + i,
                     _mm256_mul_ps(_mm256_mul_ps(t, t), _mm256_sub_ps(_mm256_set1_ps(3.f), _mm256_mul_ps(_mm256_set1_ps(2.f), t))));
  }
  for (; i < n; ++i) CkAlphaMaskOf(d[i], r[i], g[i], b[i], p, alpha + i, spill + i, gray + i);
}
#endif

void CkDetailRow(const float* a, const float* m, const float* b, float* out, int n) {
#ifdef CK_AVX2
  if (CkHasAvx2()) {
    CkDetailRowAvx2(a, m, b, out, n);
    return;
  }
#endif
  for (int i = 0; i < n; ++i) out[i] = CkDetailOf(a, m, b, i);
}

void CkAlphaMaskRow(const float* d, const float* r, const float* g, const float* b, int n, const FilterParams& p,
                    float* alpha, float* spill, float* gray) {
#ifdef CK_AVX2
  if (CkHasAvx2() && p.spill_val > 0.f && p.smoothness_val > 0.f) {
    CkAlphaMaskRowAvx2(d, r, g, b, n, p, alpha, spill, gray);
    return;
  }
#endif
  for (int i = 0; i < n; ++i) CkAlphaMaskOf(d[i], r[i], g[i], b[i], p, alpha + i, spill + i, gray + i);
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

#ifdef CK_AVX2
__attribute__((target("avx2"))) int CkMixRowAvx2(const float* a, const float* b, const float* t, int n, float* out) {
  const __m256 one = _mm256_set1_ps(1.f);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 vt = _mm256_loadu_ps(t + i);
    _mm256_storeu_ps(out + i, _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(a + i), _mm256_sub_ps(one, vt)),
                                            _mm256_mul_ps(_mm256_loadu_ps(b + i), vt)));
  }
  return i;
}
#endif

#ifdef CK_AVX2
// out[i] = mix(row[i0[i]], row[i1[i]], t[i]): the two taps gathered and
// mixed as CkMixRow mixes them.
// Where `near` marks a run of eight columns whose taps are their own texel
// or its neighbour (a background of about the frame's width), the taps are
// picked from three unaligned loads by `pick0` and `pick1` (all bits set:
// the left, resp. right, neighbour) instead of gathered; where it is 2,
// every column of the run is its own texel with weight 1 (mix(a, b, 0) is
// a), and the run is copied.
__attribute__((target("avx2"))) int CkGatherMixRowAvx2(const float* row, const int* i0, const int* i1, const float* t,
                                                       const uint8_t* near, const int* pick0, const int* pick1, int n,
                                                       float* out) {
  const __m256 one = _mm256_set1_ps(1.f);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256 a, b;
    if (near[i / 8] == 2) {
      // Each column its own texel with weight 0 on the next.
      _mm256_storeu_ps(out + i, _mm256_loadu_ps(row + i));
      continue;
    }
    if (near[i / 8]) {
      const __m256 here = _mm256_loadu_ps(row + i);
      a = _mm256_blendv_ps(here, _mm256_loadu_ps(row + i - 1),
                           _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pick0 + i))));
      b = _mm256_blendv_ps(here, _mm256_loadu_ps(row + i + 1),
                           _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pick1 + i))));
    } else {
      a = _mm256_i32gather_ps(row, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(i0 + i)), 4);
      b = _mm256_i32gather_ps(row, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(i1 + i)), 4);
    }
    const __m256 vt = _mm256_loadu_ps(t + i);
    _mm256_storeu_ps(out + i, _mm256_add_ps(_mm256_mul_ps(a, _mm256_sub_ps(one, vt)), _mm256_mul_ps(b, vt)));
  }
  return i;
}
#endif

// out[i] = mix(a[i], b[i], t[i]) = a * (1 - t) + b * t.
void CkMixRow(const float* a, const float* b, const float* t, int n, float* out) {
  int i = 0;
#ifdef CK_AVX2
  if (CkHasAvx2()) i = CkMixRowAvx2(a, b, t, n, out);
#endif
  for (; i < n; ++i) out[i] = CkMix(a[i], b[i], t[i]);
}

// Samples the background for every pixel of the span's row y.
class CkBackground {
 public:
  CkBackground(const Texture& bg, const CkSpan& span, int grid_w, int grid_h) : bg_(bg), grid_h_(grid_h) {
    CkBilinearTaps(span.x0, span.Width(), grid_w, bg.width(), &cols_);
    lo_ = *std::min_element(cols_.i0.begin(), cols_.i0.end());
    hi_ = *std::max_element(cols_.i1.begin(), cols_.i1.end());
    const size_t cells = static_cast<size_t>(hi_ - lo_ + 1);
    for (auto& plane : rows_) plane.resize(cells);
    const size_t n = cols_.t.size();
    for (auto& plane : taps_) plane.resize(n);
    // The taps as offsets into the loaded span of a background row.
    off0_.resize(n);
    off1_.resize(n);
    for (size_t i = 0; i < n; ++i) {
      off0_[i] = cols_.i0[i] - lo_;
      off1_[i] = cols_.i1[i] - lo_;
    }
    const int cells_i = static_cast<int>(cells);
    pick0_.assign(n, 0);
    pick1_.assign(n, 0);
    near_.assign(n / 8, 0);
    for (size_t run = 0; run < n / 8; ++run) {
      const int first = static_cast<int>(run * 8);
      bool near = first >= 1 && first + 9 <= cells_i;
      for (int i = first; near && i < first + 8; ++i) {
        const int d0 = off0_[static_cast<size_t>(i)] - i, d1 = off1_[static_cast<size_t>(i)] - i;
        near = (d0 == -1 || d0 == 0) && (d1 == 0 || d1 == 1);
        pick0_[static_cast<size_t>(i)] = d0 == -1 ? -1 : 0;
        pick1_[static_cast<size_t>(i)] = d1 == 1 ? -1 : 0;
      }
      near_[run] = near ? 1 : 0;
    }
    // A background of the grid's width: most columns' first tap is their
    // own texel with weight 1, and mix(a, b, 0) is a.
    auto own_texel = [this](size_t i) { return cols_.t[i] == 0.f && off0_[i] == static_cast<int>(i); };
    same_columns_ = true;
    for (size_t i = 0; i < n && same_columns_; ++i) same_columns_ = own_texel(i);
    for (size_t run = 0; run < n / 8; ++run) {
      bool same = true;
      for (size_t i = run * 8; same && i < run * 8 + 8; ++i) same = own_texel(i);
      if (same) near_[run] = 2;
    }
  }

  // mix(row[i0], row[i1], t) of every column of the span.
  void MixColumns(const float* row, float* out) {
    const int n = static_cast<int>(cols_.t.size());
    if (same_columns_) {
      std::memcpy(out, row, sizeof(float) * static_cast<size_t>(n));
      return;
    }
    int i = 0;
#ifdef CK_AVX2
    if (CkHasAvx2()) {
      i = CkGatherMixRowAvx2(row, off0_.data(), off1_.data(), cols_.t.data(), near_.data(), pick0_.data(),
                             pick1_.data(), n, out);
    }
#endif
    for (; i < n; ++i) out[i] = CkMix(row[off0_[i]], row[off1_[i]], cols_.t[i]);
  }

  // The background at the pixels of row y, channel k (memory order) into
  // out[k]: a mix of the two rows' mixes of two texels, as the sampler's
  // bilinear filter weighs them.
  void Row(int y, float* out[3]) {
    CkBilinearTaps(y, 1, grid_h_, bg_.height(), &row_);
    const int cells = hi_ - lo_ + 1;
    const float ty = row_.t[0];
    // A weight of 0 gives the first texel exactly: mix(a, b, 0) is a.
    const int row_count = ty == 0.f ? 1 : 2;
    for (int j = 0; j < row_count; ++j) {
      const int sy = j == 0 ? row_.i0[0] : row_.i1[0];
      if (loaded_[j] == sy) continue;
      // Consecutive rows of the frame share a row of the background.
      if (j == 0 && loaded_[1] == sy) {
        for (int k = 0; k < 3; ++k) rows_[k].swap(rows_[3 + k]);
        std::swap(loaded_[0], loaded_[1]);
        continue;
      }
      CkReadClampedPlanes(bg_, sy, lo_, cells, rows_[3 * j + 2].data(), rows_[3 * j + 1].data(), rows_[3 * j].data(),
                          nullptr);
      loaded_[j] = sy;
    }
    const size_t n = cols_.t.size();
    for (int k = 0; k < 3; ++k) {
      if (row_count == 1) {
        MixColumns(rows_[k].data(), out[k]);
        continue;
      }
      float* upper = taps_[2].data();
      MixColumns(rows_[k].data(), upper);
      float* lower = taps_[3].data();
      MixColumns(rows_[3 + k].data(), lower);
      float* tys = taps_[4].data();
      std::fill(tys, tys + n, ty);
      CkMixRow(upper, lower, tys, static_cast<int>(n), out[k]);
    }
  }

 private:
  const Texture& bg_;
  int grid_h_;
  CkBilinearAxis cols_, row_;
  int lo_ = 0, hi_ = 0;
  std::vector<float> rows_[6];  // channels 0..2 of the upper row, then of the lower
  int loaded_[2] = {-1, -1};    // the background rows they hold
  std::vector<int> off0_, off1_, pick0_, pick1_;
  std::vector<uint8_t> near_;  // per run of eight columns: taps within one texel (1) or its own (2)
  bool same_columns_ = false;   // column i samples texel lo_ + i alone
  std::vector<float> taps_[5];
};

#ifdef CK_AVX2
// (2 x (t1[i] + t2[i] + t3[i] + t4[i]) + centre[i]) / 9, the taps summed in
// this order.
__attribute__((target("avx2"))) int CkFilteredMeanAvx2(const float* t1, const float* t2, const float* t3,
                                                       const float* t4, const float* centre, int n, float* out) {
  const __m256 two = _mm256_set1_ps(2.f), ninth = _mm256_set1_ps(1.f / 9.f);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256 sum = _mm256_add_ps(_mm256_setzero_ps(), _mm256_loadu_ps(t1 + i));
    sum = _mm256_add_ps(sum, _mm256_loadu_ps(t2 + i));
    sum = _mm256_add_ps(sum, _mm256_loadu_ps(t3 + i));
    sum = _mm256_add_ps(sum, _mm256_loadu_ps(t4 + i));
    _mm256_storeu_ps(out + i, _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(two, sum), _mm256_loadu_ps(centre + i)), ninth));
  }
  return i;
}
#endif

// The filtered mean of a row of n texels,
// (2 x (t1[i] + t2[i] + t3[i] + t4[i]) + centre[i]) / 9, the taps summed in
// this order.
void CkFilteredMeanRow(const float* t1, const float* t2, const float* t3, const float* t4, const float* centre,
                       int n, float* out) {
  int i = 0;
#ifdef CK_AVX2
  if (CkHasAvx2()) i = CkFilteredMeanAvx2(t1, t2, t3, t4, centre, n, out);
#endif
  for (; i < n; ++i) {
    float sum = 0.f;
    sum += t1[i];
    sum += t2[i];
    sum += t3[i];
    sum += t4[i];
    out[i] = (2.f * sum + centre[i]) / 9.f;
  }
}

// ---------------------------------------------------------------- kernels

using CkBody = void (*)(const mtl::KernelArgs&, const mtl::GridBlock&);

// get_filtered_dist: four bilinear taps half a texel off the centre and the
// centre itself. With the sampler's weights each tap is the mean of two
// neighbouring texels: pairs along row y - 1 and row y + 1 give the taps
// above and below, pairs down columns x + 1 and x - 1 the taps right and
// left. Rows are walked top to bottom with the last three rows' chroma
// planes and row pairs and the last two rows' column pairs in rings, so
// that every texel's chroma and every pair's distance is computed once.
void CkFilteredDist(const mtl::KernelArgs& args, const mtl::GridBlock& block) {
  const char* name = "get_filtered_dist";
  const Texture& src = CkTexture(args, 0, name);
  Texture& dst = CkTexture(args, 1, name);
  const CkKey key = CkBuffer<CkKey>(args, 0, name);
  const CkSpan span = CkClip(block, dst);
  if (span.Empty()) return;
  const int n = span.Width();
  const int wide = n + 2;  // columns x0 - 1 .. x1
  const int h_count = n + 1;
  CkScratch& s = CkScratchOfThread();
  // Source row r lives in slot (r - y0 + 1) mod 3 of the chroma and row
  // pair rings; the column pairs of rows r and r + 1 in slot
  // (r - y0 + 1) mod 2.
  CkChroma chroma[3];
  float* dist_h[3];
  float* dist_v[2];
  for (int k = 0; k < 3; ++k) {
    chroma[k] = {s.F(4 * k, static_cast<size_t>(wide)), s.F(4 * k + 1, static_cast<size_t>(wide)),
                 s.F(4 * k + 2, static_cast<size_t>(wide)), s.F(4 * k + 3, static_cast<size_t>(wide))};
    dist_h[k] = s.F(15 + k, static_cast<size_t>(h_count));
  }
  for (int k = 0; k < 2; ++k) dist_v[k] = s.F(18 + k, static_cast<size_t>(wide));
  float* plane_r = s.F(12, static_cast<size_t>(wide));
  float* plane_g = s.F(13, static_cast<size_t>(wide));
  float* plane_b = s.F(14, static_cast<size_t>(wide));
  float* centre = s.F(20, static_cast<size_t>(n));
  float* out_scratch = s.F(21, static_cast<size_t>(n));
  auto slot3 = [&](int r) { return (r - span.y0 + 1) % 3; };
  auto slot2 = [&](int r) { return (r - span.y0 + 1) % 2; };
  // Loads source row r: its chroma planes, its row pairs and, below the
  // first row, its column pairs with the row above.
  auto load = [&](int r) {
    const CkChroma& row = chroma[slot3(r)];
    CkReadClampedPlanes(src, r, span.x0 - 1, wide, plane_r, plane_g, plane_b, nullptr);
    CkChromaOfRow(plane_r, plane_g, plane_b, wide, row);
    CkPairDistRow(row, CkChromaAt(row, 1), h_count, key, dist_h[slot3(r)]);
    if (r > span.y0 - 1) CkPairDistRow(chroma[slot3(r - 1)], row, wide, key, dist_v[slot2(r - 1)]);
  };
  load(span.y0 - 1);
  load(span.y0);
  for (int y = span.y0; y < span.y1; ++y) {
    load(y + 1);
    CkTexelDistRow(CkChromaAt(chroma[slot3(y)], 1), n, key, centre);
    const float* above = dist_h[slot3(y - 1)];  // pairs of row y - 1
    const float* below = dist_h[slot3(y + 1)];  // pairs of row y + 1
    const float* up = dist_v[slot2(y - 1)];     // rows y - 1 and y
    const float* down = dist_v[slot2(y)];       // rows y and y + 1
    float* out = CkOutRow(dst, span.x0, y, n, out_scratch);
    // Pixel x = x0 + i: the pair starting at x - 1 has index i in the row
    // pairs, column x + k has index i + 1 + k in the column pairs.
    CkFilteredMeanRow(above, below + 1, up + 2, down, centre, n, out);
    CkFinishRow(dst, span.x0, y, n, out, out_scratch);
  }
}

// gaussian_blur: a square kernel of kernel_size taps a side over one
// channel, positions clamped into the grid texture.
// Splits a square kernel into a column and a row whose products give its
// taps (to a millionth of the largest tap), when it is such a product.
bool CkSeparate(const GaussianKernelParams& k, float* column, float* row) {
  const int size = k.kernel_size, c = size / 2;
  const float centre = k.gauss_kernel[c * size + c];
  if (!(centre != 0.f)) return false;
  float largest = 0.f;
  for (int i = 0; i < size * size; ++i) largest = std::max(largest, std::fabs(k.gauss_kernel[i]));
  for (int i = 0; i < size; ++i) {
    column[i] = k.gauss_kernel[i * size + c];
    row[i] = k.gauss_kernel[c * size + i] / centre;
  }
  for (int i = 0; i < size; ++i) {
    for (int j = 0; j < size; ++j) {
      if (!(std::fabs(k.gauss_kernel[i * size + j] - column[i] * row[j]) <= 1e-6f * largest)) return false;
    }
  }
  return true;
}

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
  float* scratch = s.F(4, static_cast<size_t>(n));
  float column_taps[5], row_taps[5];
  if (src.width() == dst.width() && src.height() == dst.height() && CkSeparate(params, column_taps, row_taps)) {
    // The kernel of the keyer is the outer product of a Gaussian with
    // itself: a column pass and a row pass do the work of the 25 taps, and
    // differ from their sum only in the last bits.
    float* columns = s.F(1, static_cast<size_t>(padded));
    // Source rows in a ring, each read once: row r in slot
    // (r - y0 + radius) mod size.
    float* ring[5];
    for (int j = 0; j < size; ++j) ring[j] = s.F(5 + j, static_cast<size_t>(padded));
    for (int r = span.y0 - radius; r < span.y0 + radius; ++r) {
      CkLoadClampedPlane(src, r, span.x0 - radius, padded, ring[(r - span.y0 + radius) % size]);
    }
    for (int y = span.y0; y < span.y1; ++y) {
      const int newest = y + radius;
      CkLoadClampedPlane(src, newest, span.x0 - radius, padded, ring[(newest - span.y0 + radius) % size]);
      const float* rows_of_taps[5];
      for (int ky = -radius; ky <= radius; ++ky) rows_of_taps[ky + radius] = ring[(y + ky - span.y0 + radius) % size];
      CkWeightedSum(rows_of_taps, column_taps, size, padded, columns);
      float* out = CkOutRow(dst, span.x0, y, n, scratch);
      const float* shifted[5];
      for (int kx = 0; kx < size; ++kx) shifted[kx] = columns + kx;
      CkWeightedSum(shifted, row_taps, size, n, out);
      CkFinishRow(dst, span.x0, y, n, out, scratch);
    }
    return;
  }
  if (s.index.size() < static_cast<size_t>(padded)) s.index.resize(static_cast<size_t>(padded));
  int* columns = s.index.data();
  for (int i = 0; i < padded; ++i) columns[i] = CkClamp(span.x0 - radius + i, 0, dst.width() - 1);
  float* line = s.F(3, static_cast<size_t>(dst.width()));
  for (int y = span.y0; y < span.y1; ++y) {
    float* out = CkOutRow(dst, span.x0, y, n, scratch);
    std::fill(out, out + n, 0.f);
    for (int ky = -radius; ky <= radius; ++ky) {
      const int sy = CkClamp(y + ky, 0, dst.height() - 1);
      const float* full = CkPlaneRow(src, 0, sy, dst.width(), line);
      for (int i = 0; i < padded; ++i) row[i] = full[columns[i]];
      for (int kx = -radius; kx <= radius; ++kx) {
        const float w = params.gauss_kernel[(ky + radius) * size + (kx + radius)];
        CkAxpy(out, row + (kx + radius), w, n);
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
    CkAlphaMaskRow(d, pr, pg, pb, n, params, alpha, spill, gray);
    CkFinishRow(full, span.x0, y, n, alpha, alpha_scratch);
    CkFinishRow(spill_tex, span.x0, y, n, spill, spill_scratch);
    CkStorePlane(gray_tex, span.x0, y, n, gray);
  }
}

// The plain distance of get_all_mask over planes.
#ifdef CK_AVX2
__attribute__((target("avx2"))) int CkPlainDistRowAvx2(const float* r, const float* g, const float* b,
                                                       const float* a, int n, const CkKey& key, float* out) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 vr = _mm256_loadu_ps(r + i), vg = _mm256_loadu_ps(g + i), vb = _mm256_loadu_ps(b + i),
                 va = _mm256_loadu_ps(a + i);
    const __m256 cb = _mm256_add_ps(
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(vr, _mm256_set1_ps(kCkCb[0])), _mm256_mul_ps(vg, _mm256_set1_ps(kCkCb[1]))),
                      _mm256_mul_ps(vb, _mm256_set1_ps(kCkCb[2]))),
        _mm256_mul_ps(va, _mm256_set1_ps(kCkCb[3])));
    const __m256 cr = _mm256_add_ps(
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(vr, _mm256_set1_ps(kCkCr[0])), _mm256_mul_ps(vg, _mm256_set1_ps(kCkCr[1]))),
                      _mm256_mul_ps(vb, _mm256_set1_ps(kCkCr[2]))),
        _mm256_mul_ps(va, _mm256_set1_ps(kCkCr[3])));
    const __m256 dcb = _mm256_sub_ps(cb, _mm256_set1_ps(key.cb)), dcr = _mm256_sub_ps(cr, _mm256_set1_ps(key.cr));
    _mm256_storeu_ps(out + i, _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(dcb, dcb), _mm256_mul_ps(dcr, dcr))));
  }
  return i;
}

// (2 x (above[i] + below[i + 1] + above[i + 2] + here[i]) + here[i + 1]) / 9
__attribute__((target("avx2"))) int CkAllMaskMeanAvx2(const float* above, const float* here, const float* below, int n,
                                                      float* out) {
  const __m256 two = _mm256_set1_ps(2.f), nine = _mm256_set1_ps(9.f);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256 sum = _mm256_add_ps(_mm256_setzero_ps(), _mm256_loadu_ps(above + i));
    sum = _mm256_add_ps(sum, _mm256_loadu_ps(below + i + 1));
    sum = _mm256_add_ps(sum, _mm256_loadu_ps(above + i + 2));
    sum = _mm256_add_ps(sum, _mm256_loadu_ps(here + i));
    _mm256_storeu_ps(out + i, _mm256_div_ps(_mm256_add_ps(_mm256_mul_ps(two, sum), _mm256_loadu_ps(here + i + 1)), nine));
  }
  return i;
}

// acc[i] += in[i] - out[i]
__attribute__((target("avx2"))) int CkSlideRowAvx2(float* acc, const float* in, const float* out, int n) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 d = _mm256_sub_ps(_mm256_loadu_ps(in + i), _mm256_loadu_ps(out + i));
    _mm256_storeu_ps(acc + i, _mm256_add_ps(_mm256_loadu_ps(acc + i), d));
  }
  return i;
}

// acc[i] += src[i]
__attribute__((target("avx2"))) int CkAddRowAvx2(float* acc, const float* src, int n) {
  int i = 0;
  for (; i + 8 <= n; i += 8) _mm256_storeu_ps(acc + i, _mm256_add_ps(_mm256_loadu_ps(acc + i), _mm256_loadu_ps(src + i)));
  return i;
}

// out[i] = s[i] + s[i + 1] + s[i + 2] + s[i + 3] + s[i + 4]
__attribute__((target("avx2"))) int CkSum5Avx2(const float* s, int n, float* out) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256 v = _mm256_add_ps(_mm256_loadu_ps(s + i), _mm256_loadu_ps(s + i + 1));
    v = _mm256_add_ps(v, _mm256_loadu_ps(s + i + 2));
    v = _mm256_add_ps(v, _mm256_loadu_ps(s + i + 3));
    _mm256_storeu_ps(out + i, _mm256_add_ps(v, _mm256_loadu_ps(s + i + 4)));
  }
  return i;
}

// Alpha and spill of get_all_mask (powers 1.5 of the soft steps) and gray,
// for positive smoothness and spill.
__attribute__((target("avx2"))) int CkAllMaskRowAvx2(const float* dist, const float* r, const float* g, const float* b,
                                                     int n, const FilterParams& p, float* alpha, float* spill,
                                                     float* gray) {
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.f);
  const __m256 sim = _mm256_set1_ps(p.similarity_val), sp = _mm256_set1_ps(p.spill_val),
               sm = _mm256_set1_ps(p.smoothness_val);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 gr = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(0.299f), _mm256_loadu_ps(r + i)),
                                                  _mm256_mul_ps(_mm256_set1_ps(0.587f), _mm256_loadu_ps(g + i))),
                                    _mm256_mul_ps(_mm256_set1_ps(0.114f), _mm256_loadu_ps(b + i)));
    _mm256_storeu_ps(gray + i, gr);
    const __m256 base = _mm256_sub_ps(_mm256_loadu_ps(dist + i), sim);
    const __m256 u = _mm256_min_ps(_mm256_max_ps(_mm256_div_ps(base, sp), zero), one);
    _mm256_storeu_ps(spill + i, _mm256_mul_ps(u, _mm256_sqrt_ps(u)));
    const __m256 t = _mm256_min_ps(_mm256_max_ps(_mm256_div_ps(base, sm), zero), one);
    _mm256_storeu_ps(alpha + i, _mm256_mul_ps(t, _mm256_sqrt_ps(t)));
  }
  return i;
}

// The composites over planes in the texels' own order (c0, c1, c2 the
// colour components, k0..k2 the background's). `band` null: the first
// pipeline's form (spill suppression everywhere); else the version-3 form,
// desaturating only where band > 0.5.
__attribute__((target("avx2"))) int CkCompositeAvx2(const float* c0, const float* c1, const float* c2,
                                                    const float* alpha, const float* band, const float* detail,
                                                    const float* spill, const float* k0, const float* k1,
                                                    const float* k2, float edge, int n, float* o0, float* o1,
                                                    float* o2) {
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.f), vedge = _mm256_set1_ps(edge);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 a = _mm256_min_ps(
        _mm256_max_ps(_mm256_add_ps(_mm256_loadu_ps(alpha + i),
                                    _mm256_mul_ps(_mm256_mul_ps(_mm256_loadu_ps(detail + i), vedge), _mm256_set1_ps(0.3f))),
                      zero),
        one);
    __m256 x = _mm256_loadu_ps(c0 + i), y = _mm256_loadu_ps(c1 + i), z = _mm256_loadu_ps(c2 + i);
    const __m256 luma = _mm256_add_ps(
        _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(0.2126f), z), _mm256_mul_ps(_mm256_set1_ps(0.7152f), y)),
        _mm256_mul_ps(_mm256_set1_ps(0.0722f), x));
    const __m256 s = _mm256_loadu_ps(spill + i);
    const __m256 rest = _mm256_sub_ps(one, s);
    if (band != nullptr) {
      const __m256 in_band = _mm256_cmp_ps(_mm256_loadu_ps(band + i), _mm256_set1_ps(0.5f), _CMP_GT_OQ);
      const __m256 lr = _mm256_mul_ps(luma, rest);
      x = _mm256_blendv_ps(x, _mm256_add_ps(lr, _mm256_mul_ps(x, s)), in_band);
      y = _mm256_blendv_ps(y, _mm256_add_ps(lr, _mm256_mul_ps(y, s)), in_band);
      z = _mm256_blendv_ps(z, _mm256_add_ps(lr, _mm256_mul_ps(z, s)), in_band);
    } else {
      const __m256 lr = _mm256_mul_ps(luma, rest);
      x = _mm256_add_ps(_mm256_mul_ps(x, s), lr);
      y = _mm256_add_ps(_mm256_mul_ps(y, s), lr);
      z = _mm256_add_ps(_mm256_mul_ps(z, s), lr);
    }
    const __m256 na = _mm256_sub_ps(one, a);
    _mm256_storeu_ps(o0 + i, _mm256_add_ps(_mm256_mul_ps(x, a), _mm256_mul_ps(_mm256_loadu_ps(k0 + i), na)));
    _mm256_storeu_ps(o1 + i, _mm256_add_ps(_mm256_mul_ps(y, a), _mm256_mul_ps(_mm256_loadu_ps(k1 + i), na)));
    _mm256_storeu_ps(o2 + i, _mm256_add_ps(_mm256_mul_ps(z, a), _mm256_mul_ps(_mm256_loadu_ps(k2 + i), na)));
  }
  return i;
}
#endif

// acc[i] += src[i] over n values.
void CkAddRow(float* acc, const float* src, int n) {
  int i = 0;
#ifdef CK_AVX2
  if (CkHasAvx2()) i = CkAddRowAvx2(acc, src, n);
#endif
  for (; i < n; ++i) acc[i] += src[i];
}

// out[i] = s[i] + s[i + 1] + s[i + 2] + s[i + 3] + s[i + 4] over n outputs.
void CkSum5Row(const float* s, int n, float* out) {
  int i = 0;
#ifdef CK_AVX2
  if (CkHasAvx2()) i = CkSum5Avx2(s, n, out);
#endif
  for (; i < n; ++i) out[i] = s[i] + s[i + 1] + s[i + 2] + s[i + 3] + s[i + 4];
}

void CkPlainDistRow(const float* r, const float* g, const float* b, const float* a, int n, const CkKey& key,
                    float* out) {
  int i = 0;
#ifdef CK_AVX2
  if (CkHasAvx2()) i = CkPlainDistRowAvx2(r, g, b, a, n, key, out);
#endif
  for (; i < n; ++i) {
    const float cb = r[i] * kCkCb[0] + g[i] * kCkCb[1] + b[i] * kCkCb[2] + a[i] * kCkCb[3];
    const float cr = r[i] * kCkCr[0] + g[i] * kCkCr[1] + b[i] * kCkCr[2] + a[i] * kCkCr[3];
    const float dcb = cb - key.cb, dcr = cr - key.cr;
    out[i] = std::sqrt(dcb * dcb + dcr * dcr);
  }
}

void CkComposite(const float* c0, const float* c1, const float* c2, const float* alpha, const float* band,
                 const float* detail, const float* spill, const float* k0, const float* k1, const float* k2, float edge,
                 int n, float* o0, float* o1, float* o2) {
  int i = 0;
#ifdef CK_AVX2
  if (CkHasAvx2()) i = CkCompositeAvx2(c0, c1, c2, alpha, band, detail, spill, k0, k1, k2, edge, n, o0, o1, o2);
#endif
  for (; i < n; ++i) {
    float x = c0[i], y = c1[i], z = c2[i];
    const float a = CkClampF(alpha[i] + detail[i] * edge * 0.3f, 0.f, 1.f);
    const float luma = 0.2126f * z + 0.7152f * y + 0.0722f * x;
    const float s = spill[i];
    if (band != nullptr) {
      if (band[i] > 0.5f) {
        x = luma * (1.f - s) + x * s;
        y = luma * (1.f - s) + y * s;
        z = luma * (1.f - s) + z * s;
      }
    } else {
      x = x * s + luma * (1.f - s);
      y = y * s + luma * (1.f - s);
      z = z * s + luma * (1.f - s);
    }
    o0[i] = x * a + k0[i] * (1.f - a);
    o1[i] = y * a + k1[i] * (1.f - a);
    o2[i] = z * a + k2[i] * (1.f - a);
  }
}

// Shared by get_all_mask and chroma_key_filter: the mean of the plain
// distances of four nearest neighbours (twice) and the centre. Calls
// fn(y, dist, r, g, b, a) for every row of the span with the centre
// texels' colour planes.
template <class Fn>
void CkForEachAllMaskRow(const Texture& src, const CkKey& key, const CkSpan& span, Fn fn) {
  const int n = span.Width();
  const int wide = n + 2;
  CkScratch& s = CkScratchOfThread();
  float* dist = s.F(0, static_cast<size_t>(n));
  float* ring[3];
  float* planes[3][4];
  for (int k = 0; k < 3; ++k) {
    ring[k] = s.F(1 + k, static_cast<size_t>(wide));
    for (int c = 0; c < 4; ++c) planes[k][c] = s.F(4 + 4 * k + c, static_cast<size_t>(wide));
  }
  // Row r lives in slot (r - y0 + 1) mod 3.
  auto load = [&](int r) {
    const int slot = (r - span.y0 + 1) % 3;
    float** p = planes[slot];
    CkReadClampedPlanes(src, r, span.x0 - 1, wide, p[0], p[1], p[2], p[3]);
    CkPlainDistRow(p[0], p[1], p[2], p[3], wide, key, ring[slot]);
  };
  load(span.y0 - 1);
  load(span.y0);
  for (int y = span.y0; y < span.y1; ++y) {
    load(y + 1);
    const int k = y - span.y0;
    const float* above = ring[k % 3];
    const float* here = ring[(k + 1) % 3];
    const float* below = ring[(k + 2) % 3];
    int i = 0;
#ifdef CK_AVX2
    if (CkHasAvx2()) i = CkAllMaskMeanAvx2(above, here, below, n, dist);
#endif
    for (; i < n; ++i) {
      // Pixel x = x0 + i; column x + k has index i + 1 + k.
      float sum = 0.f;
      sum += above[i];      // (x - 1, y - 1)
      sum += below[i + 1];  // (x, y + 1)
      sum += above[i + 2];  // (x + 1, y - 1)
      sum += here[i];       // (x - 1, y)
      dist[i] = (2.f * sum + here[i + 1]) / 9.f;
    }
    float** c = planes[(k + 1) % 3];
    fn(y, dist, c[0] + 1, c[1] + 1, c[2] + 1, c[3] + 1);
  }
}

void CkAllMaskRow(const float* dist, const float* r, const float* g, const float* b, int n, const FilterParams& p,
                  float* alpha, float* spill, float* gray) {
  int i = 0;
#ifdef CK_AVX2
  if (CkHasAvx2() && p.spill_val > 0.f && p.smoothness_val > 0.f) {
    i = CkAllMaskRowAvx2(dist, r, g, b, n, p, alpha, spill, gray);
  }
#endif
  for (; i < n; ++i) {
    gray[i] = 0.299f * r[i] + 0.587f * g[i] + 0.114f * b[i];
    const float base = dist[i] - p.similarity_val;
    spill[i] = CkPow15(ChromaKeyRamp(base, p.spill_val));
    alpha[i] = CkPow15(ChromaKeyRamp(base, p.smoothness_val));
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
  float* alpha_scratch = s.F(16, static_cast<size_t>(n));
  float* spill_scratch = s.F(17, static_cast<size_t>(n));
  float* gray = s.F(18, static_cast<size_t>(n));
  CkForEachAllMaskRow(src, key, span, [&](int y, const float* dist, const float* r, const float* g, const float* b,
                                          const float*) {
    float* alpha = CkOutRow(alpha_tex, span.x0, y, n, alpha_scratch);
    float* spill = CkOutRow(spill_tex, span.x0, y, n, spill_scratch);
    CkAllMaskRow(dist, r, g, b, n, params, alpha, spill, gray);
    CkFinishRow(alpha_tex, span.x0, y, n, alpha, alpha_scratch);
    CkFinishRow(spill_tex, span.x0, y, n, spill, spill_scratch);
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
  float* alpha = s.F(16, static_cast<size_t>(n));
  float* spill = s.F(17, static_cast<size_t>(n));
  float* gray = s.F(18, static_cast<size_t>(n));
  float* out[3] = {s.F(19, static_cast<size_t>(n)), s.F(20, static_cast<size_t>(n)), s.F(21, static_cast<size_t>(n))};
  CkForEachAllMaskRow(src, key, span, [&](int y, const float* dist, const float* r, const float* g, const float* b,
                                          const float* a) {
    CkAllMaskRow(dist, r, g, b, n, params, alpha, spill, gray);
    const float* rgb[3] = {r, g, b};
    for (int i = 0; i < n; ++i) {
      const float luma = 0.2126f * r[i] + 0.7152f * g[i] + 0.0722f * b[i];
      for (int c = 0; c < 3; ++c) out[c][i] = rgb[c][i] * spill[i] + luma * (1.f - spill[i]);
    }
    CkWritePlanes(colour_tex, span.x0, y, n, out[0], out[1], out[2], a);
    CkStorePlane(alpha_tex, span.x0, y, n, alpha);
    CkStorePlane(gray_tex, span.x0, y, n, gray);
  });
}

#ifdef CK_AVX2
// The edge flags of laplacian_edge_detection eight at a time, the terms
// added in the scalar loop's order, so the flags are the same.
__attribute__((target("avx2"))) int CkLaplacianRowAvx2(const float* up, const float* here, const float* down, int n,
                                                       float* out) {
  const __m256 four = _mm256_set1_ps(4.f), threshold = _mm256_set1_ps(0.01f), one = _mm256_set1_ps(1.f);
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256 sum = _mm256_add_ps(_mm256_loadu_ps(up + i + 1), _mm256_loadu_ps(down + i + 1));
    sum = _mm256_add_ps(sum, _mm256_loadu_ps(here + i));
    sum = _mm256_add_ps(sum, _mm256_loadu_ps(here + i + 2));
    const __m256 edge =
        _mm256_and_ps(_mm256_sub_ps(sum, _mm256_mul_ps(four, _mm256_loadu_ps(here + i + 1))), magnitude);
    _mm256_storeu_ps(out + i, _mm256_and_ps(_mm256_cmp_ps(edge, threshold, _CMP_GT_OQ), one));
  }
  return i;
}
#endif

// The edge flags of a row of n texels: up, here and down start one texel
// left of the row.
void CkLaplacianRow(const float* up, const float* here, const float* down, int n, float* out) {
  int i = 0;
#ifdef CK_AVX2
  if (CkHasAvx2()) i = CkLaplacianRowAvx2(up, here, down, n, out);
#endif
  for (; i < n; ++i) {
    const float edge = std::fabs(up[i + 1] + down[i + 1] + here[i] + here[i + 2] - 4.f * here[i + 1]);
    out[i] = edge > 0.01f ? 1.f : 0.f;
  }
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
  float* out_scratch = s.F(3, static_cast<size_t>(n));
  // Row r lives in slot (r - y0 + 1) mod 3.
  CkLoadClampedPlane(mask, span.y0 - 1, span.x0 - 1, wide, ring[0]);
  CkLoadClampedPlane(mask, span.y0, span.x0 - 1, wide, ring[1]);
  for (int y = span.y0; y < span.y1; ++y) {
    const int k = y - span.y0;
    const float* up = ring[k % 3];
    const float* here = ring[(k + 1) % 3];
    float* down = ring[(k + 2) % 3];
    CkLoadClampedPlane(mask, y + 1, span.x0 - 1, wide, down);
    float* out = CkOutRow(dst, span.x0, y, n, out_scratch);
    CkLaplacianRow(up, here, down, n, out);
    CkFinishRow(dst, span.x0, y, n, out, out_scratch);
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
  float* out_scratch = s.F(6, static_cast<size_t>(n));
  // Row r lives in slot (r - y0 + 2) mod 5.
  for (int j = -2; j < 2; ++j) CkLoadClampedPlane(src, span.y0 + j, span.x0 - 2, wide, ring[j + 2]);
  for (int y = span.y0; y < span.y1; ++y) {
    const int k = y - span.y0;
    CkLoadClampedPlane(src, y + 2, span.x0 - 2, wide, ring[(k + 4) % 5]);
    std::fill(column_sum, column_sum + wide, 0.f);
    for (int j = 0; j < 5; ++j) {
      CkAddRow(column_sum, ring[(k + j) % 5], wide);
    }
    float* out = CkOutRow(dst, span.x0, y, n, out_scratch);
    CkSum5Row(column_sum, n, out);
    CkFinishRow(dst, span.x0, y, n, out, out_scratch);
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
    // Column x + k has index i + 1 + k.
    CkDetailRow(a, m, b, out, n);
    CkFinishRow(dst, span.x0, y, n, out, out_scratch);
  }
}

// Colour planes of the texels (x0 .. x0 + n - 1, y) in their own order;
// texels outside the texture read as zero, as a texture read gives them.
void CkReadTexelPlanes(const Texture& t, int x0, int y, int n, float* c0, float* c1, float* c2, float* c3) {
  if (x0 >= 0 && x0 + n <= t.width() && y >= 0 && y < t.height()) {
    CkReadClampedPlanes(t, y, x0, n, c2, c1, c0, c3);
    return;
  }
  float4* colour = CkScratchOfThread().C(3, static_cast<size_t>(n));
  t.ReadRow(x0, y, n, colour);
  for (int i = 0; i < n; ++i) {
    c0[i] = colour[i].x;
    c1[i] = colour[i].y;
    c2[i] = colour[i].z;
    c3[i] = colour[i].w;
  }
}

// The two composites: get_final_output (version 3, `v3`) and
// get_final_output_v2 (first pipeline), over rows of planes.
void CkCompositeKernel(const mtl::KernelArgs& args, const mtl::GridBlock& block, bool v3) {
  const char* name = v3 ? "get_final_output" : "get_final_output_v2";
  // Binding indices of the two kernels.
  const int i_src = 0, i_mask = v3 ? 1 : 2, i_band = 2, i_detail = 3, i_spill = 4, i_bg = v3 ? 5 : 1,
            i_dst = v3 ? 6 : 5;
  const Texture& src = CkTexture(args, i_src, name);
  const Texture& mask = CkTexture(args, i_mask, name);
  const Texture* band = v3 ? &CkTexture(args, i_band, name) : nullptr;
  const Texture& detail = CkTexture(args, i_detail, name);
  const Texture& spill_tex = CkTexture(args, i_spill, name);
  const Texture& bg = CkTexture(args, i_bg, name);
  Texture& dst = CkTexture(args, i_dst, name);
  const FilterParams params = CkBuffer<FilterParams>(args, 0, name);
  const CkSpan span = CkClip(block, dst);
  if (span.Empty()) return;
  const int n = span.Width();
  CkScratch& s = CkScratchOfThread();
  float* c[4];
  float* k[3];
  float* o[4];
  float* copies[4];
  for (int j = 0; j < 4; ++j) c[j] = s.F(j, static_cast<size_t>(n));
  for (int j = 0; j < 3; ++j) k[j] = s.F(4 + j, static_cast<size_t>(n));
  for (int j = 0; j < 4; ++j) o[j] = s.F(7 + j, static_cast<size_t>(n));
  for (int j = 0; j < 4; ++j) copies[j] = s.F(11 + j, static_cast<size_t>(n));
  if (v3) std::fill(o[3], o[3] + n, 1.f);
  CkBackground background(bg, span, dst.width(), dst.height());
  for (int y = span.y0; y < span.y1; ++y) {
    CkReadTexelPlanes(src, span.x0, y, n, c[0], c[1], c[2], c[3]);
    const float* alpha = CkPlaneRow(mask, span.x0, y, n, copies[0]);
    const float* e = v3 ? CkPlaneRow(*band, span.x0, y, n, copies[1]) : nullptr;
    const float* d = CkPlaneRow(detail, span.x0, y, n, copies[2]);
    const float* sp = CkPlaneRow(spill_tex, span.x0, y, n, copies[3]);
    background.Row(y, k);
    CkComposite(c[0], c[1], c[2], alpha, e, d, sp, k[0], k[1], k[2], params.edge_enhancement, n, o[0], o[1], o[2]);
    // Version 3 writes alpha 1; the first pipeline keeps the input's.
    CkWritePlanes(dst, span.x0, y, n, o[0], o[1], o[2], v3 ? o[3] : c[3]);
  }
}

// get_final_output: the frame over the background, desaturated toward its
// luma only inside the dilated edge band; alpha 1.
void CkFinalOutput(const mtl::KernelArgs& args, const mtl::GridBlock& block) { CkCompositeKernel(args, block, true); }

// get_final_output_v2: the first pipeline's composite: spill suppression
// everywhere, the input's alpha kept.
void CkFinalOutputV2(const mtl::KernelArgs& args, const mtl::GridBlock& block) {
  CkCompositeKernel(args, block, false);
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

// get_keyed_frame: the green key's whole version-3 chain in one pass over
// the band's rows, with the same row arithmetic as its seven kernels
// (get_filtered_dist, gaussian_blur, get_alpha_mask,
// laplacian_edge_detection, get_detail_val, dilate_edge and
// get_final_output) and so the same bytes, but no intermediate texture:
// each stage keeps the few rows its consumers still read in a ring, and a
// row is made when the next stage first asks for it. A band pays for the
// rows its filters reach beyond it (six above and below); whole rows are
// always computed, as the filters reach across the columns.
// Rows kept per stage: the dilation reads six rows of flags (the five of
// its window and the one leaving it), every other stage fewer.
constexpr int kCkRing = 6;

// Rows of one stage: row r in slot r mod kCkRing, each `pad` columns
// wider on both sides, the edge values repeated there.
struct CkRowRing {
  std::vector<float> data;
  int width = 0, pad = 0, stride = 0, slots = kCkRing;
  void Init(int w, int p, int row_count = kCkRing) {
    width = w;
    pad = p;
    stride = w + 2 * p;
    slots = row_count;
    if (data.size() < static_cast<size_t>(stride) * slots) data.resize(static_cast<size_t>(stride) * slots);
  }
  // The row's first value (column 0); pad values precede it.
  float* Row(int r) { return data.data() + static_cast<size_t>(r % slots) * stride + pad; }
  void RepeatEdges(int r) {
    float* row = Row(r);
    std::fill(row - pad, row, row[0]);
    std::fill(row + width, row + width + pad, row[width - 1]);
  }
};

struct CkFusedScratch {
  CkRowRing dist, mask, spill, gray, flags;
  CkRowRing red, green, blue;  // the frame's rows from column -1 on
  std::vector<float> f[40];
  float* F(int i, size_t n) {
    if (f[i].size() < n) f[i].resize(n);
    return f[i].data();
  }
};

// acc[i] += in[i] - out[i]
void CkSlideRow(float* acc, const float* in, const float* out, int n) {
  int i = 0;
#ifdef CK_AVX2
  if (CkHasAvx2()) i = CkSlideRowAvx2(acc, in, out, n);
#endif
  for (; i < n; ++i) acc[i] += in[i] - out[i];
}

class CkKeyedFrameBand {
 public:
  CkKeyedFrameBand(const Texture& src, const CkKey& key, const FilterParams& params,
                   const GaussianKernelParams& gauss, int first_row)
      : src_(src), key_(key), params_(params), gauss_(gauss), s_(Scratch()), w_(src.width()), h_(src.height()) {
    radius_ = gauss_.kernel_size / 2;
    separable_ = CkSeparate(gauss_, column_taps_, row_taps_);
    const size_t wide = static_cast<size_t>(w_) + 2;
    for (int k = 0; k < 3; ++k) {
      chroma_[k] = {s_.F(4 * k, wide), s_.F(4 * k + 1, wide), s_.F(4 * k + 2, wide), s_.F(4 * k + 3, wide)};
      row_pairs_[k] = s_.F(28 + k, wide);
    }
    for (int k = 0; k < 2; ++k) column_pairs_[k] = s_.F(31 + k, wide);
    s_.dist.Init(w_, 2);
    s_.mask.Init(w_, 1);
    s_.spill.Init(w_, 0);
    s_.gray.Init(w_, 1);
    s_.flags.Init(w_, 2);
    // The composite of row y reads the frame's row y after the distances
    // have read six rows further.
    s_.red.Init(w_ + 2, 0, 8);
    s_.green.Init(w_ + 2, 0, 8);
    s_.blue.Init(w_ + 2, 0, 8);
    // What the band's first row reaches: the edge band two rows of flags
    // up, each from a mask row one up, each from blurred distances radius
    // rows up.
    next_mask_ = std::max(0, first_row - 3);
    next_flags_ = std::max(0, first_row - 2);
    next_dist_ = std::max(0, next_mask_ - radius_);
    // Row pairs and column pairs of the rows above the first distance row.
    LoadChroma(next_dist_ - 1);
    LoadChroma(next_dist_);
  }

  // Keys row y into the first three planes of its colour over the background.
  void Composite(int y, CkBackground& background, float* const out[4]) {
    Flags(Clamp(y + 2));
    Mask(Clamp(y + 1));
    const int n = w_;
    // dilate_edge: the 5 x 5 sum of the flags. The flags are 0 or 1, so
    // the column sums of row y are those of row y - 1 plus the row that
    // enters and minus the row that leaves, to the bit.
    float* column_sum = s_.F(18, static_cast<size_t>(n) + 4);
    if (column_sum_row_ == y - 1) {
      CkSlideRow(column_sum, s_.flags.Row(Clamp(y + 2)) - 2, s_.flags.Row(Clamp(y - 3)) - 2, n + 4);
    } else {
      std::fill(column_sum, column_sum + n + 4, 0.f);
      for (int j = -2; j <= 2; ++j) {
        CkAddRow(column_sum, s_.flags.Row(Clamp(y + j)) - 2, n + 4);
      }
    }
    column_sum_row_ = y;
    float* band = s_.F(19, static_cast<size_t>(n));
    CkSum5Row(column_sum, n, band);
    // get_detail_val on the stored gray values.
    float* detail = s_.F(20, static_cast<size_t>(n));
    CkDetailRow(s_.gray.Row(Clamp(y - 1)) - 1, s_.gray.Row(y) - 1, s_.gray.Row(Clamp(y + 1)) - 1, detail, n);
    // The frame's colour in memory order (blue, green, red), as the
    // distances loaded it.
    const float* c[3] = {s_.blue.Row(y) + 1, s_.green.Row(y) + 1, s_.red.Row(y) + 1};
    float* k[3] = {s_.F(24, static_cast<size_t>(n)), s_.F(25, static_cast<size_t>(n)), s_.F(26, static_cast<size_t>(n))};
    background.Row(y, k);
    CkComposite(c[0], c[1], c[2], s_.mask.Row(y), band, detail, s_.spill.Row(y), k[0], k[1], k[2],
                params_.edge_enhancement, n, out[0], out[1], out[2]);
  }

 private:
  static CkFusedScratch& Scratch() {
    BOKEH_THREAD_LOCAL CkFusedScratch scratch;
    return scratch;
  }
  int Clamp(int r) const { return CkClamp(r, 0, h_ - 1); }

  // get_filtered_dist's rings: source row r's chroma in slot (r + 1) mod 3,
  // its row pairs likewise, the column pairs of rows r and r + 1 in slot
  // (r + 1) mod 2.
  void LoadChroma(int r) {
    const int wide = w_ + 2;
    // Rows beyond the frame read as its edge rows: they are kept as those.
    float* pr = s_.red.Row(Clamp(r));
    float* pg = s_.green.Row(Clamp(r));
    float* pb = s_.blue.Row(Clamp(r));
    const CkChroma& row = chroma_[(r + 3) % 3];
    CkReadClampedPlanes(src_, r, -1, wide, pr, pg, pb, nullptr);
    CkChromaOfRow(pr, pg, pb, wide, row);
    CkPairDistRow(row, CkChromaAt(row, 1), w_ + 1, key_, row_pairs_[(r + 3) % 3]);
    if (chroma_loaded_) CkPairDistRow(chroma_[(r + 2) % 3], row, wide, key_, column_pairs_[(r + 1) % 2]);
    chroma_loaded_ = true;
  }

  void Dist(int r) {
    for (; next_dist_ <= r; ++next_dist_) {
      const int y = next_dist_;
      LoadChroma(y + 1);
      float* centre = s_.F(15, static_cast<size_t>(w_));
      CkTexelDistRow(CkChromaAt(chroma_[(y + 3) % 3], 1), w_, key_, centre);
      const float* above = row_pairs_[(y + 2) % 3];
      const float* below = row_pairs_[(y + 4) % 3];
      const float* up = column_pairs_[(y + 1) % 2];  // rows y - 1 and y
      const float* down = column_pairs_[(y + 2) % 2];  // rows y and y + 1
      float* out = s_.dist.Row(y);
      CkFilteredMeanRow(above, below + 1, up + 2, down, centre, w_, out);
      s_.dist.RepeatEdges(y);
    }
  }

  // gaussian_blur of the distances, then get_alpha_mask's alpha, spill and
  // gray (stored as 8-bit values, as its gray texture holds them).
  void Mask(int r) {
    for (; next_mask_ <= r; ++next_mask_) {
      const int y = next_mask_;
      Dist(Clamp(y + radius_));
      const int n = w_, padded = n + 2 * radius_;
      float* blurred = s_.F(16, static_cast<size_t>(n));
      if (separable_) {
        const float* rows[5];
        for (int ky = -radius_; ky <= radius_; ++ky) rows[ky + radius_] = s_.dist.Row(Clamp(y + ky)) - radius_;
        float* columns = s_.F(17, static_cast<size_t>(padded));
        CkWeightedSum(rows, column_taps_, gauss_.kernel_size, padded, columns);
        const float* shifted[5];
        for (int kx = 0; kx < gauss_.kernel_size; ++kx) shifted[kx] = columns + kx;
        CkWeightedSum(shifted, row_taps_, gauss_.kernel_size, n, blurred);
      } else {
        std::fill(blurred, blurred + n, 0.f);
        for (int ky = -radius_; ky <= radius_; ++ky) {
          const float* row = s_.dist.Row(Clamp(y + ky)) - radius_;
          for (int kx = -radius_; kx <= radius_; ++kx) {
            CkAxpy(blurred, row + (kx + radius_), gauss_.gauss_kernel[(ky + radius_) * gauss_.kernel_size + kx + radius_], n);
          }
        }
      }
      // The frame's row as the distances read it, loaded a few rows before.
      const float* pr = s_.red.Row(y) + 1;
      const float* pg = s_.green.Row(y) + 1;
      const float* pb = s_.blue.Row(y) + 1;
      float* gray = s_.gray.Row(y);
      CkAlphaMaskRow(blurred, pr, pg, pb, n, params_, s_.mask.Row(y), s_.spill.Row(y), gray);
      CkRoundToUnorm8Row(gray, n);
      s_.mask.RepeatEdges(y);
      s_.gray.RepeatEdges(y);
    }
  }

  // laplacian_edge_detection of the mask.
  void Flags(int r) {
    for (; next_flags_ <= r; ++next_flags_) {
      const int y = next_flags_;
      Mask(Clamp(y + 1));
      const float* up = s_.mask.Row(Clamp(y - 1)) - 1;
      const float* here = s_.mask.Row(y) - 1;
      const float* down = s_.mask.Row(Clamp(y + 1)) - 1;
      float* out = s_.flags.Row(y);
      CkLaplacianRow(up, here, down, w_, out);
      s_.flags.RepeatEdges(y);
    }
  }

  const Texture& src_;
  const CkKey key_;
  const FilterParams params_;
  const GaussianKernelParams gauss_;
  CkFusedScratch& s_;
  const int w_, h_;
  int radius_ = 0;
  bool separable_ = false;
  float column_taps_[5] = {}, row_taps_[5] = {};
  CkChroma chroma_[3];
  float* row_pairs_[3] = {};
  float* column_pairs_[2] = {};
  bool chroma_loaded_ = false;
  int column_sum_row_ = -2;  // the row whose column sums scratch 18 holds
  int next_dist_ = 0, next_mask_ = 0, next_flags_ = 0;
};

void CkKeyedFrame(const mtl::KernelArgs& args, const mtl::GridBlock& block) {
  const char* name = "get_keyed_frame";
  const Texture& src = CkTexture(args, 0, name);
  const Texture& bg = CkTexture(args, 1, name);
  Texture& dst = CkTexture(args, 2, name);
  const CkKey key = CkBuffer<CkKey>(args, 0, name);
  const FilterParams params = CkBuffer<FilterParams>(args, 1, name);
  const GaussianKernelParams gauss = CkBuffer<GaussianKernelParams>(args, 2, name);
  if (gauss.kernel_size < 1 || gauss.kernel_size > 5) {
    CkFail(name, "kernel_size " + std::to_string(gauss.kernel_size) + " out of range");
  }
  if (src.width() != dst.width() || src.height() != dst.height()) CkFail(name, "input and output sizes differ");
  const CkSpan span = CkClip(block, dst);
  if (span.Empty()) return;
  CkSpan rows = span;
  rows.x0 = 0;
  rows.x1 = dst.width();
  CkBackground background(bg, rows, dst.width(), dst.height());
  CkKeyedFrameBand band(src, key, params, gauss, span.y0);
  CkScratch& s = CkScratchOfThread();
  const size_t n = static_cast<size_t>(dst.width());
  float* const out[4] = {s.F(0, n), s.F(1, n), s.F(2, n), s.F(3, n)};
  std::fill(out[3], out[3] + n, 1.f);  // version 3 writes alpha 1
  for (int y = span.y0; y < span.y1; ++y) {
    band.Composite(y, background, out);
    CkWritePlanes(dst, span.x0, y, span.Width(), out[0] + span.x0, out[1] + span.x0, out[2] + span.x0,
                  out[3] + span.x0);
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
    ok &= CkRegister("get_keyed_frame", CkKeyedFrame);
    return ok;
  }();
  return registered;
}

}  // namespace bokeh_blur
}  // namespace vxc

#undef CK_AVX2
