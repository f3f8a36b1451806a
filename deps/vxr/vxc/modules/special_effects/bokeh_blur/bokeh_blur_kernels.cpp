#include "bokeh_blur/bokeh_blur_kernels.h"
#include "bokeh_blur/thread_local_model.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "llog/llog.h"
#include "mtl/kernel.h"
#include "mtl/metal.h"

// Every kernel runs in the device's block form: one call computes a band of
// output rows, so that per-row and per-column work (resampling taps, the
// neighbour terms of the blur) is done once per band rather than once per
// texel. The arithmetic is that of one thread per texel; where a loop is
// reordered the sums still add the same terms in the same order.
//
// A kernel meets its textures in known formats; a texture missing or of
// another format is a fault of the command buffer (the kernel throws, the
// device fails the buffer) rather than a guess.

namespace vxc {

const char* const bokeh_blur_metal_kernel_srcs = R"(// Bokeh blur, circle of confusion and background replacement.
library bokeh_blur_metal_kernel_srcs
kernel image_blur_y
kernel image_blur_uv
kernel image_blur_y_spot
kernel image_blur_uv_spot
kernel cpu_image_blur_y_spot
kernel cpu_image_blur_uv_spot
kernel resize_and_threshold_coc
kernel resize_and_coc
kernel gaussian_blur_h
kernel gaussian_blur_v
kernel resize_src_y
kernel resize_src_area
kernel convert_to_src_y
kernel convert_to_src_uv
kernel convert_to_src_ylow
kernel convert_to_src_uvlow
kernel yuv2rgba
kernel blend_to_bgra
kernel blend_to_bgra_low
kernel change_background_y
kernel change_background_uv
)";

namespace {

// ---------------------------------------------------------------- textures

// A bound texture as rows of bytes.
struct BokehTex {
  uint8_t* base = nullptr;
  size_t pitch = 0;
  int w = 0, h = 0;
  int row0 = 0;  // the row `base` holds: rows of a band kept in scratch memory start there

  uint8_t* Row(int y) const { return base + pitch * static_cast<size_t>(y - row0); }
  const float* FRow(int y) const { return reinterpret_cast<const float*>(Row(y)); }
  float* FRowW(int y) const { return reinterpret_cast<float*>(Row(y)); }
  bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h; }
};

[[noreturn]] void BokehFault(const char* kernel, int index, const std::string& what) {
  throw std::runtime_error(std::string(kernel) + ": texture " + std::to_string(index) + " " + what);
}

BokehTex BokehBind(const mtl::KernelArgs& args, int index, int format, const char* kernel) {
  mtl::Texture* t = args.texture(index);
  if (t == nullptr) BokehFault(kernel, index, "is not bound");
  if (t->pixelFormat() != format) {
    BokehFault(kernel, index, "has format " + std::to_string(t->pixelFormat()) + ", not " + std::to_string(format));
  }
  BokehTex v;
  v.base = t->RowBytes(0);
  v.pitch = t->bytesPerRow();
  v.w = t->width();
  v.h = t->height();
  if (v.base == nullptr) BokehFault(kernel, index, "has no memory");
  return v;
}

// The grid positions of a block that lie inside the output.
struct BokehSpan {
  int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  bool Empty() const { return x0 >= x1 || y0 >= y1; }
};

BokehSpan BokehClip(const mtl::GridBlock& b, const BokehTex& out) {
  BokehSpan s;
  s.x0 = static_cast<int>(std::min<uint32_t>(b.x_begin, static_cast<uint32_t>(out.w)));
  s.x1 = static_cast<int>(std::min<uint32_t>(b.x_end, static_cast<uint32_t>(out.w)));
  s.y0 = static_cast<int>(std::min<uint32_t>(b.y_begin, static_cast<uint32_t>(out.h)));
  s.y1 = static_cast<int>(std::min<uint32_t>(b.y_end, static_cast<uint32_t>(out.h)));
  return s;
}

// 8-bit normalised values as a read gives them, and those values times 255.
struct BokehUnorm {
  float v[256];
  float v255[256];
  float exp_v100[256];  // exp(v255 / 100), the weight of the light-spot kernels
  BokehUnorm() {
    for (int i = 0; i < 256; ++i) {
      v[i] = static_cast<float>(i) / 255.f;
      v255[i] = v[i] * 255.f;
      exp_v100[i] = std::exp(v255[i] / 100.f);
    }
  }
};
const BokehUnorm& BokehTables() {
  static const BokehUnorm tables;
  return tables;
}

// Writing a normalised value into an 8-bit texel: clamp (NaN to 0), scale,
// round half to even.
inline uint8_t BokehStore8(float v) {
  const float c = v > 0.f ? (v < 1.f ? v : 1.f) : 0.f;
  const float r = (c * 255.f + 8388608.f) - 8388608.f;
  return static_cast<uint8_t>(static_cast<int>(r));
}

// Per-thread scratch memory, grown on demand and kept between blocks.
constexpr int kBokehScratchSlots = 12;
float* BokehScratch(size_t count, int slot) {
  BOKEH_THREAD_LOCAL std::vector<float> buffers[kBokehScratchSlots];
  std::vector<float>& b = buffers[slot];
  if (b.size() < count) b.resize(count);
  return b.data();
}

void BokehAdd(const char* name, mtl::KernelBlock block, std::vector<std::string>* taken, uint32_t bands_per_worker = 0) {
  mtl::KernelDef def;
  def.block = std::move(block);
  def.bands_per_worker = bands_per_worker;
  if (!mtl::RegisterKernel(name, def)) taken->push_back(name);
}

// ---------------------------------------------------------------- resampling

// Loops over rows of floats, built once for the processor at hand (AVX2)
// and once for the baseline; both evaluate the same expressions.
#define BOKEH_VECTOR __attribute__((target_clones("avx2", "default")))

// One axis of the explicit bilinear resampling of the CoC, blend and
// background kernels: output position o of `out` texels over `in` texels.
struct BokehTap {
  int i0 = 0, i1 = 0;
  float r = 1.f;  // weight of i0 on this axis
};

inline BokehTap BokehTapOf(int in, int out, int o) {
  float u = static_cast<float>(in) * (static_cast<float>(o) + 0.5f) / static_cast<float>(out) - 0.5f;
  u = std::min(std::max(u, 0.f), static_cast<float>(in - 1));
  const unsigned i = static_cast<unsigned>(u);
  BokehTap t;
  t.i0 = static_cast<int>(i);
  t.i1 = std::min(static_cast<int>(i) + 1, in - 1);
  t.r = 1.f - u + static_cast<float>(i);
  return t;
}

// The four weights: (i0, j0), (i1, j0), (i0, j1), (i1, j1).
struct BokehWeights {
  float w0, w1, w2, w3;
};
inline BokehWeights BokehWeightsOf(float rx, float ry) {
  const float w0 = rx * ry;
  return {w0, ry - w0, rx - w0, 1.f - rx - ry + w0};
}
inline float BokehDot(const BokehWeights& w, float a, float b, float c, float d) {
  return w.w0 * a + w.w1 * b + w.w2 * c + w.w3 * d;
}

// The taps of the output columns [x0, x0 + n). Every block of a dispatch
// has the same columns, so each thread keeps the taps it made last.
struct BokehTapCols {
  int in = -1, out = -1, x0 = -1, n = -1;
  std::vector<int> i0, i1;
  std::vector<float> r;
  // Blocks of eight outputs whose taps lie within the eight texels from the
  // block's first one, as most do where a texture is scaled up: for the i0
  // and the i1 taps, block b's first texel (-1 where its taps lie wider or
  // the eight pass the row's end) and its outputs' picks among the eight.
  std::vector<int> pick_base[2];
  std::vector<int32_t> picks[2];
};

const BokehTapCols& BokehTapColsOf(int in, int out, int x0, int n, int slot) {
  BOKEH_THREAD_LOCAL BokehTapCols cache[4];
  BokehTapCols& c = cache[slot];
  if (c.in == in && c.out == out && c.x0 == x0 && c.n == n) return c;
  c.in = in;
  c.out = out;
  c.x0 = x0;
  c.n = n;
  c.i0.resize(static_cast<size_t>(n));
  c.i1.resize(static_cast<size_t>(n));
  c.r.resize(static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) {
    const BokehTap t = BokehTapOf(in, out, x0 + k);
    c.i0[k] = t.i0;
    c.i1[k] = t.i1;
    c.r[k] = t.r;
  }
  for (int tap = 0; tap < 2; ++tap) {
    const std::vector<int>& index = tap == 0 ? c.i0 : c.i1;
    c.pick_base[tap].assign(static_cast<size_t>(n / 8), -1);
    c.picks[tap].assign(static_cast<size_t>(n / 8) * 8, 0);
    for (int b = 0; b < n / 8; ++b) {
      const int base = index[8 * b];
      bool near = base >= 0 && base + 8 <= in;
      for (int j = 0; j < 8 && near; ++j) {
        const int pick = index[8 * b + j] - base;
        near = pick >= 0 && pick < 8;
        c.picks[tap][8 * b + j] = pick;
      }
      if (near) c.pick_base[tap][b] = base;
    }
  }
  return c;
}

// BokehDot(BokehWeightsOf(rx, ry), ...) along a row whose four texel rows
// are given expanded to the output columns.
BOKEH_VECTOR void BokehBilerpRow(const float* __restrict rx, float ry, const float* __restrict a,
                                 const float* __restrict b, const float* __restrict c, const float* __restrict e,
                                 int n, float* __restrict out) {
  for (int x = 0; x < n; ++x) {
    const float w0 = rx[x] * ry;
    const float w1 = ry - w0;
    const float w2 = rx[x] - w0;
    const float w3 = 1.f - rx[x] - ry + w0;
    out[x] = w0 * a[x] + w1 * b[x] + w2 * c[x] + w3 * e[x];
  }
}

// One axis of a linear sampler in normalised coordinates: texels i0 and i1
// with the weight t of i1; a texel outside the texture is flagged (it reads
// zero) or, with `edge`, clamped.
struct BokehSampleTap {
  int i0 = 0, i1 = 0;
  float t = 0.f;
  bool in0 = true, in1 = true;
};

inline BokehSampleTap BokehSampleOf(float coord, int n, bool edge) {
  const float f = coord * static_cast<float>(n) - 0.5f;
  const int i = static_cast<int>(std::floor(f));
  BokehSampleTap s;
  s.t = f - static_cast<float>(i);
  s.i0 = i;
  s.i1 = i + 1;
  if (edge) {
    s.i0 = std::min(std::max(s.i0, 0), n - 1);
    s.i1 = std::min(std::max(s.i1, 0), n - 1);
  } else {
    s.in0 = s.i0 >= 0 && s.i0 < n;
    s.in1 = s.i1 >= 0 && s.i1 < n;
  }
  return s;
}

inline float BokehMix(float a, float b, float t) { return a * (1.f - t) + b * t; }

// Sampler taps of a run of sample positions along one axis, as indexes
// into a row padded with a zero texel at each end.
struct BokehSampleCols {
  std::vector<int> i0, i1;
  std::vector<float> t;
  void Resize(size_t n) {
    i0.resize(n);
    i1.resize(n);
    t.resize(n);
  }
  void Set(size_t k, const BokehSampleTap& tap, int n) {
    i0[k] = std::min(std::max(tap.i0, -1), n) + 1;
    i1[k] = std::min(std::max(tap.i1, -1), n) + 1;
    t[k] = tap.t;
  }
  size_t size() const { return t.size(); }
  // Sampling a row of the output's own width mostly lands on texel centres
  // (t exactly 0), where the sample is the texel itself; the other columns
  // are listed.
  void FindIdentity() {
    exceptions.clear();
    for (size_t k = 0; k < size(); ++k) {
      if (!(i0[k] == static_cast<int>(k) + 1 && t[k] == 0.f)) exceptions.push_back(static_cast<int>(k));
    }
    near_identity = exceptions.size() < size() / 8;
  }
  bool near_identity = false;
  std::vector<int> exceptions;
  // Sampling a row at twice its width (chroma to the frame's width): past
  // the first and last source texel, outputs 2i and 2i + 1 mix padded
  // texels i, i + 1 and i + 1, i + 2. Their weights are kept apart by
  // parity so that a vector of sources gives sixteen outputs.
  void FindDoubling(int n) {
    doubling = false;
    if (n < 3 || size() != 2 * static_cast<size_t>(n)) return;
    for (int i = 1; i + 1 < n; ++i) {
      if (i0[2 * i] != i || i1[2 * i] != i + 1 || i0[2 * i + 1] != i + 1 || i1[2 * i + 1] != i + 2) return;
    }
    t_even.resize(static_cast<size_t>(n));
    t_odd.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      t_even[i] = t[2 * i];
      t_odd[i] = t[2 * i + 1];
    }
    doubling = true;
  }
  bool doubling = false;
  std::vector<float> t_even, t_odd;
  // The taps of every row are the same: which blocks of eight outputs read
  // consecutive texels of a padded row of `size` (each output the texel
  // after the last one's, or where marked back the one before it; see
  // BokehGatherMixAvx2) is found once here instead of again for every row.
  // run_base[b] is block b's first texel, or -1 where it reads otherwise;
  // run_back holds its eight marks (-1 back, 0 not).
  void FindRuns(int size) {
    run_size = size;
    const size_t blocks = size_t{0} + this->size() / 8;
    run_base.assign(blocks, -1);
    run_back.assign(blocks * 8, 0);
    for (size_t b = 0; b < blocks; ++b) {
      const size_t k = 8 * b;
      int base = std::numeric_limits<int>::min();
      for (int j = 0; j < 8; ++j) base = std::max(base, i0[k + j] - j);
      bool run = base >= 1 && base + 9 <= size;
      for (int j = 0; j < 8 && run; ++j) {
        const int d = i0[k + j] - j;
        run = (d == base || d == base - 1) && i1[k + j] - i0[k + j] == 1;
        run_back[k + j] = d == base - 1 ? -1 : 0;
      }
      if (run) run_base[b] = base;
    }
  }
  int run_size = -1;
  std::vector<int> run_base;
  std::vector<int32_t> run_back;
};

void BokehUnormRowPlain(const uint8_t* __restrict row, int n, float* __restrict out) {
  for (int x = 0; x < n; ++x) out[x] = static_cast<float>(row[x]) / 255.f;
}

void BokehPaddedRowPlain(const uint8_t* __restrict row, int ch, int n, float* __restrict out) {
  out[0] = 0.f;
  for (int x = 0; x < n; ++x) out[x + 1] = static_cast<float>(row[x * ch]) / 255.f;
  out[n + 1] = 0.f;
}

// The rows below read eight texels per vector and divide them by 255 as
// the plain loops do, without a division: the product with the reciprocal,
// corrected once by its residual, is the correctly rounded quotient for
// every byte value (the kernels' test checks all 256), in a fraction of a
// vector division's time.
bool BokehHasAvx2Fma() {
  static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return has;
}

__attribute__((target("avx2,fma"))) inline __m256 BokehUnormOf(__m128i bytes) {
  const __m256 v = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes));
  const __m256 r = _mm256_set1_ps(1.f / 255.f);
  const __m256 q = _mm256_mul_ps(v, r);
  return _mm256_fmadd_ps(_mm256_fnmadd_ps(q, _mm256_set1_ps(255.f), v), r, q);
}

__attribute__((target("avx2,fma"))) void BokehUnormRowAvx2(const uint8_t* __restrict row, int n,
                                                           float* __restrict out) {
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    _mm256_storeu_ps(out + x, BokehUnormOf(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + x))));
  }
  for (; x < n; ++x) out[x] = static_cast<float>(row[x]) / 255.f;
}

// One channel of a two-channel row: the bytes of the channel picked out of
// sixteen.
__attribute__((target("avx2,fma"))) void BokehPaddedRowPairAvx2(const uint8_t* __restrict row, int n,
                                                                float* __restrict out) {
  const __m128i pick = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, -1, -1, -1, -1, -1, -1, -1, -1);
  out[0] = 0.f;
  int x = 0;
  // Sixteen bytes from the texel's own: the last texel's stay in the row
  // whichever channel `row` starts at.
  for (; x + 9 <= n; x += 8) {
    const __m128i bytes = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * x)), pick);
    _mm256_storeu_ps(out + x + 1, BokehUnormOf(bytes));
  }
  for (; x < n; ++x) out[x + 1] = static_cast<float>(row[2 * x]) / 255.f;
  out[n + 1] = 0.f;
}

// An 8-bit row as normalised values, as a read gives them.
void BokehUnormRow(const uint8_t* __restrict row, int n, float* __restrict out, bool vector = true) {
  if (vector && BokehHasAvx2Fma()) {
    BokehUnormRowAvx2(row, n, out);
    return;
  }
  BokehUnormRowPlain(row, n, out);
}

// One channel of a row of `ch` interleaved channels as normalised values,
// with a zero before and after: out[0] and out[n + 1] are 0.
void BokehPaddedRow(const uint8_t* __restrict row, int ch, int n, float* __restrict out, bool vector = true) {
  if (vector && ch == 2 && BokehHasAvx2Fma()) {
    BokehPaddedRowPairAvx2(row, n, out);
    return;
  }
  if (vector && ch == 1 && BokehHasAvx2Fma()) {
    out[0] = 0.f;
    BokehUnormRowAvx2(row, n, out + 1);
    out[n + 1] = 0.f;
    return;
  }
  BokehPaddedRowPlain(row, ch, n, out);
}

bool BokehHasAvx2();

// Resampling taps move slowly along a row: the texels that eight
// consecutive outputs read mostly lie within sixteen of the first one's, so
// they are read as two vectors and picked by lane instead of one load per
// output. `lanes` holds the picks relative to `base`; false when a pick
// falls outside the sixteen or the sixteen outside the row of `size` texels.
__attribute__((target("avx2"))) inline bool BokehLocalIndex(__m256i index, int base, int size, __m256i* lanes) {
  if (base < 0 || base + 16 > size) return false;
  const __m256i rel = _mm256_sub_epi32(index, _mm256_set1_epi32(base));
  const __m256i out = _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), rel),
                                      _mm256_cmpgt_epi32(rel, _mm256_set1_epi32(15)));
  if (!_mm256_testz_si256(out, out)) return false;
  *lanes = rel;
  return true;
}

// The texels at picks `rel` (0 .. 15) of the sixteen read at f + base.
__attribute__((target("avx2"))) inline __m256 BokehPick(const float* f, int base, __m256i rel) {
  const __m256 lo = _mm256_permutevar8x32_ps(_mm256_loadu_ps(f + base), rel);
  const __m256 hi = _mm256_permutevar8x32_ps(_mm256_loadu_ps(f + base + 8), rel);
  const __m256 upper = _mm256_castsi256_ps(_mm256_cmpgt_epi32(rel, _mm256_set1_epi32(7)));
  return _mm256_blendv_ps(lo, hi, upper);
}

// out[k] = f[i0[k]] * (1 - t[k]) + f[i1[k]] * t[k] for f of `size` texels,
// with the blocks that read consecutive texels as BokehSampleCols::FindRuns
// found them for this `size`. Outputs that each read the texel after the
// last one's, or the one before it (a whole-factor reduction samples every
// texel in turn, and a sample that lands a rounding below a texel's centre
// reads from its left neighbour with a weight of almost 1): plain loads,
// picked by lane. Lane j reads texel base + j, or base + j - 1 where it is
// marked back.
__attribute__((target("avx2"))) void BokehGatherMixAvx2(const float* __restrict f, int size, const int* __restrict i0,
                                                        const int* __restrict i1, const float* __restrict t, int m,
                                                        float* __restrict out, const int* run_base,
                                                        const int32_t* run_back) {
  const __m256 one = _mm256_set1_ps(1.f);
  int k = 0;
  for (; k + 8 <= m; k += 8) {
    const __m256 tk = _mm256_loadu_ps(t + k);
    const int base = run_base[k / 8];
    if (base >= 0) {
      const __m256 left = _mm256_loadu_ps(f + base - 1), at = _mm256_loadu_ps(f + base);
      const __m256 right = _mm256_loadu_ps(f + base + 1);
      const __m256 pick = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(run_back + k)));
      const __m256 va = _mm256_blendv_ps(at, left, pick), vb = _mm256_blendv_ps(right, at, pick);
      _mm256_storeu_ps(out + k, _mm256_add_ps(_mm256_mul_ps(va, _mm256_sub_ps(one, tk)), _mm256_mul_ps(vb, tk)));
      continue;
    }
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(i0 + k));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(i1 + k));
    __m256i ra, rb;
    if (!BokehLocalIndex(a, i0[k], size, &ra) || !BokehLocalIndex(b, i0[k], size, &rb)) {
      for (int j = k; j < k + 8; ++j) out[j] = f[i0[j]] * (1.f - t[j]) + f[i1[j]] * t[j];
      continue;
    }
    const __m256 va = BokehPick(f, i0[k], ra), vb = BokehPick(f, i0[k], rb);
    _mm256_storeu_ps(out + k, _mm256_add_ps(_mm256_mul_ps(va, _mm256_sub_ps(one, tk)), _mm256_mul_ps(vb, tk)));
  }
  for (; k < m; ++k) out[k] = f[i0[k]] * (1.f - t[k]) + f[i1[k]] * t[k];
}

// out[k] = f[index[k]] for f of `size` texels.
__attribute__((target("avx2"))) void BokehGatherAvx2Row(const float* __restrict f, int size,
                                                        const int* __restrict index, int m, float* __restrict out) {
  int k = 0;
  for (; k + 8 <= m; k += 8) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(index + k));
    __m256i ra;
    if (!BokehLocalIndex(a, index[k], size, &ra)) {
      for (int j = k; j < k + 8; ++j) out[j] = f[index[j]];
      continue;
    }
    _mm256_storeu_ps(out + k, BokehPick(f, index[k], ra));
  }
  for (; k < m; ++k) out[k] = f[index[k]];
}

// The doubling form of BokehGatherMix (BokehSampleCols::FindDoubling) for
// the source texels i in [1, n - 2]: the same products and sums, without
// index loads; returns the first i it left.
__attribute__((target("avx2"))) int BokehDoubleMixAvx2(const float* __restrict f, int n,
                                                       const float* __restrict te, const float* __restrict to,
                                                       float* __restrict out) {
  const __m256 one = _mm256_set1_ps(1.f);
  int i = 1;
  for (; i + 8 <= n - 1; i += 8) {
    const __m256 a = _mm256_loadu_ps(f + i), b = _mm256_loadu_ps(f + i + 1), c = _mm256_loadu_ps(f + i + 2);
    const __m256 tev = _mm256_loadu_ps(te + i), tov = _mm256_loadu_ps(to + i);
    const __m256 even = _mm256_add_ps(_mm256_mul_ps(a, _mm256_sub_ps(one, tev)), _mm256_mul_ps(b, tev));
    const __m256 odd = _mm256_add_ps(_mm256_mul_ps(b, _mm256_sub_ps(one, tov)), _mm256_mul_ps(c, tov));
    const __m256 lo = _mm256_unpacklo_ps(even, odd), hi = _mm256_unpackhi_ps(even, odd);
    _mm256_storeu_ps(out + 2 * i, _mm256_permute2f128_ps(lo, hi, 0x20));
    _mm256_storeu_ps(out + 2 * i + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
  }
  return i;
}

// The columns' runs are those of `cols`, found for rows of `size` texels.
void BokehGatherMix(const float* __restrict f, int size, const BokehSampleCols& cols, float* __restrict out) {
  const int* i0 = cols.i0.data();
  const int* i1 = cols.i1.data();
  const float* t = cols.t.data();
  const int m = static_cast<int>(cols.size());
  if (BokehHasAvx2() && cols.run_size == size) {
    BokehGatherMixAvx2(f, size, i0, i1, t, m, out, cols.run_base.data(), cols.run_back.data());
    return;
  }
  for (int k = 0; k < m; ++k) out[k] = f[i0[k]] * (1.f - t[k]) + f[i1[k]] * t[k];
}

void BokehGather(const float* __restrict f, int size, const int* __restrict index, int m, float* __restrict out) {
  if (BokehHasAvx2()) {
    BokehGatherAvx2Row(f, size, index, m, out);
    return;
  }
  for (int k = 0; k < m; ++k) out[k] = f[index[k]];
}

// out[k] = f[index[k]] for f of `size` texels, the blocks of eight that
// BokehTapCols found near one texel (`base`, `picks`) read with one load
// and one permute.
__attribute__((target("avx2"))) void BokehGatherPicksAvx2(const float* __restrict f, int size,
                                                          const int* __restrict index, int m,
                                                          const int* __restrict base,
                                                          const int32_t* __restrict picks, float* __restrict out) {
  int k = 0;
  for (; k + 8 <= m; k += 8) {
    const int b = base[k / 8];
    if (b >= 0) {
      const __m256i rel = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(picks + k));
      _mm256_storeu_ps(out + k, _mm256_permutevar8x32_ps(_mm256_loadu_ps(f + b), rel));
      continue;
    }
    BokehGatherAvx2Row(f, size, index + k, 8, out + k);
  }
  for (; k < m; ++k) out[k] = f[index[k]];
}

// BokehGather with the columns' taps `tap` (0: i0, 1: i1) of a row of
// cols.in texels.
void BokehGatherTaps(const float* __restrict f, int size, const BokehTapCols& cols, int tap, float* __restrict out) {
  const std::vector<int>& index = tap == 0 ? cols.i0 : cols.i1;
  if (BokehHasAvx2() && size >= cols.in) {
    BokehGatherPicksAvx2(f, size, index.data(), static_cast<int>(index.size()), cols.pick_base[tap].data(),
                         cols.picks[tap].data(), out);
    return;
  }
  BokehGather(f, size, index.data(), static_cast<int>(index.size()), out);
}

// A linear sample is mix(mix(a, b, tx), mix(c, d, tx), ty): the inner mixes
// are one source row (channel c of an n-texel row of ch channels)
// interpolated at the column taps; a row outside the texture reads zero.
void BokehSampleRow(const uint8_t* row, int ch, int c, int n, const BokehSampleCols& cols, float* out) {
  const int m = static_cast<int>(cols.size());
  if (row == nullptr) {
    std::fill(out, out + m, 0.f);
    return;
  }
  float* f = BokehScratch(static_cast<size_t>(n) + 2, 3);
  BokehPaddedRow(row + c, ch, n, f);
  if (cols.near_identity && m == n) {
    std::memcpy(out, f + 1, static_cast<size_t>(m) * sizeof(float));
    for (int k : cols.exceptions) out[k] = BokehMix(f[cols.i0[k]], f[cols.i1[k]], cols.t[k]);
    return;
  }
  if (cols.doubling && BokehHasAvx2()) {
    const int rest = BokehDoubleMixAvx2(f, n, cols.t_even.data(), cols.t_odd.data(), out);
    for (int k = 0; k < m; k = (k == 1 ? 2 * rest : k + 1)) {
      out[k] = f[cols.i0[k]] * (1.f - cols.t[k]) + f[cols.i1[k]] * cols.t[k];
    }
    return;
  }
  BokehGatherMix(f, n + 2, cols, out);
}

BOKEH_VECTOR void BokehLerpRows(const float* __restrict a, const float* __restrict b, float t, int n,
                                float* __restrict out) {
  for (int x = 0; x < n; ++x) out[x] = a[x] * (1.f - t) + b[x] * t;
}

// Consecutive source rows turned into float rows of one width, held in
// per-thread scratch memory.
struct BokehRows {
  int first = 0;
  size_t width = 0;
  float* data = nullptr;
  float* Row(int r) const { return data + static_cast<size_t>(r - first) * width; }
};

BokehRows BokehRowsOf(int first, int last, size_t width, int slot) {
  BokehRows rows;
  rows.first = first;
  rows.width = width;
  rows.data = BokehScratch(static_cast<size_t>(last - first + 1) * width, slot);
  return rows;
}

// out[k] = value[index[k]] for an 8-bit row (channel c of ch, n texels) or
// a float row.
void BokehExpand8(const uint8_t* row, int ch, int c, int n, const BokehTapCols& cols, int tap, float* out) {
  float* f = BokehScratch(static_cast<size_t>(n) + 2, 3);
  BokehPaddedRow(row + c, ch, n, f);
  BokehGatherTaps(f + 1, n + 1, cols, tap, out);
}
void BokehExpandF(const float* row, int n, const BokehTapCols& cols, int tap, float* out) {
  BokehGatherTaps(row, n, cols, tap, out);
}

// The 8-bit value written for a normalised float: clamp (NaN to 0), scale,
// round half to even.
inline uint32_t BokehQuant(float v) {
  const float c = v > 0.f ? (v < 1.f ? v : 1.f) : 0.f;
  return static_cast<uint32_t>(static_cast<int>((c * 255.f + 8388608.f) - 8388608.f));
}

// BokehQuant of eight values in one 32-bit lane each: max and min return
// their second operand for NaN and for zeros of either sign, which is the
// scalar form's 0 and +0. The conversion rounds half to even, as the
// processor's default rounding mode does, which is what adding and taking
// away 2^23 does to a value of 0 to 255.
__attribute__((target("avx2"))) inline __m256i BokehQuantAvx2(__m256 v) {
  const __m256 c = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(1.f));
  return _mm256_cvtps_epi32(_mm256_mul_ps(c, _mm256_set1_ps(255.f)));
}

// Mean of the 2 x 2 texels of a float texture under each of the n texels
// [x0, x0 + n) of row y of a half-size texture; zero outside.
void BokehQuadMeanRow(const BokehTex& t, int x0, int y, int n, float* out) {
  const int cy = 2 * y;
  if (cy + 1 < t.h && 2 * (x0 + n) <= t.w) {
    const float* r0 = t.FRow(cy) + 2 * x0;
    const float* r1 = t.FRow(cy + 1) + 2 * x0;
    for (int x = 0; x < n; ++x) out[x] = (r0[2 * x] + r0[2 * x + 1] + r1[2 * x] + r1[2 * x + 1]) / 4.f;
    return;
  }
  auto at = [&](int cx, int yy) { return t.Inside(cx, yy) ? t.FRow(yy)[cx] : 0.f; };
  for (int x = 0; x < n; ++x) {
    const int cx = 2 * (x0 + x);
    out[x] = (at(cx, cy) + at(cx + 1, cy) + at(cx, cy + 1) + at(cx + 1, cy + 1)) / 4.f;
  }
}

// ---------------------------------------------------------------- CoC

// "resize_and_threshold_coc" and "resize_and_coc": the mask resampled to
// the working size, thresholded at 0.45 (above: sharp) unless it is a CoC.
void BokehResizeCoc(const mtl::KernelArgs& args, const mtl::GridBlock& block, bool threshold, const char* name) {
  const BokehTex in = BokehBind(args, 0, mtl::kR32Float, name);
  const BokehTex out = BokehBind(args, 1, mtl::kR32Float, name);
  const BokehSpan span = BokehClip(block, out);
  if (span.Empty()) return;
  std::vector<BokehTap> cols(static_cast<size_t>(span.x1 - span.x0));
  for (int x = span.x0; x < span.x1; ++x) cols[x - span.x0] = BokehTapOf(in.w, out.w, x);
  for (int y = span.y0; y < span.y1; ++y) {
    const BokehTap ty = BokehTapOf(in.h, out.h, y);
    const float* r0 = in.FRow(ty.i0);
    const float* r1 = in.FRow(ty.i1);
    float* o = out.FRowW(y);
    for (int x = span.x0; x < span.x1; ++x) {
      const BokehTap& tx = cols[x - span.x0];
      float v = BokehDot(BokehWeightsOf(tx.r, ty.r), r0[tx.i0], r0[tx.i1], r1[tx.i0], r1[tx.i1]);
      if (threshold) v = v > 0.45f ? 0.f : 1.f;
      o[x] = v;
    }
  }
}

// The 11 taps of the CoC smoothing, offset -5 first; used as they stand
// (they add up to 0.99992).
constexpr float kBokehGauss[11] = {0.00881f, 0.02714f, 0.06511f, 0.1216f,  0.177f,  0.2006f,
                                   0.177f,   0.1216f,  0.06511f, 0.02714f, 0.00881f};

// out[i] = the taps' sum over rows[t][i] for i in [0, n), eight at a time:
// each product rounded, then added in the taps' order from zero, as the
// scalar loops do; returns the first i it left. For the horizontal pass
// every row is the padded row moved on by one texel.
__attribute__((target("avx2"))) int BokehGaussianAvx2(const float* const* rows, int n, float* __restrict out) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256 sum = _mm256_setzero_ps();
    for (int t = 0; t < 11; ++t) {
      sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_set1_ps(kBokehGauss[t]), _mm256_loadu_ps(rows[t] + i)));
    }
    _mm256_storeu_ps(out + i, sum);
  }
  return i;
}

// "gaussian_blur_h" / "gaussian_blur_v": border texels repeat.
void BokehGaussian(const mtl::KernelArgs& args, const mtl::GridBlock& block, bool horizontal, const char* name) {
  const BokehTex in = BokehBind(args, 0, mtl::kR32Float, name);
  const BokehTex out = BokehBind(args, 1, mtl::kR32Float, name);
  const BokehSpan span = BokehClip(block, out);
  if (span.Empty()) return;
  const int n = span.x1 - span.x0;
  if (horizontal) {
    float* padded = BokehScratch(static_cast<size_t>(n) + 10, 0);
    for (int y = span.y0; y < span.y1; ++y) {
      const float* row = in.FRow(std::min(y, in.h - 1));
      // The texels inside the row are copied as they are; the ends repeat
      // the border texels.
      const int first = std::min(std::max(5 - span.x0, 0), n + 10);
      const int last = std::max(std::min(in.w + 5 - span.x0, n + 10), first);
      for (int i = 0; i < first; ++i) padded[i] = row[std::min(std::max(span.x0 + i - 5, 0), in.w - 1)];
      if (last > first) std::memcpy(padded + first, row + span.x0 + first - 5, sizeof(float) * (last - first));
      for (int i = last; i < n + 10; ++i) padded[i] = row[std::min(std::max(span.x0 + i - 5, 0), in.w - 1)];
      float* o = out.FRowW(y);
      int i = 0;
      if (BokehHasAvx2()) {
        const float* moved[11];
        for (int t = 0; t < 11; ++t) moved[t] = padded + t;
        i = BokehGaussianAvx2(moved, n, o + span.x0);
      }
      for (; i < n; ++i) {
        float sum = 0.f;
        for (int t = 0; t < 11; ++t) sum += kBokehGauss[t] * padded[i + t];
        o[span.x0 + i] = sum;
      }
    }
    return;
  }
  const float* rows[11];
  for (int y = span.y0; y < span.y1; ++y) {
    for (int t = 0; t < 11; ++t) rows[t] = in.FRow(std::min(std::max(y + t - 5, 0), in.h - 1));
    float* o = out.FRowW(y);
    int x = span.x0;
    // Columns past the input's last one repeat it: those go texel by texel.
    const int inside = std::min(span.x1, in.w) - span.x0;
    if (inside > 0 && BokehHasAvx2()) {
      const float* from[11];
      for (int t = 0; t < 11; ++t) from[t] = rows[t] + span.x0;
      x += BokehGaussianAvx2(from, inside, o + span.x0);
    }
    for (; x < span.x1; ++x) {
      const int sx = std::min(x, in.w - 1);
      float sum = 0.f;
      for (int t = 0; t < 11; ++t) sum += kBokehGauss[t] * rows[t][sx];
      o[x] = sum;
    }
  }
}

// ---------------------------------------------------------------- downscale

int BokehChannels(const mtl::KernelArgs& args, int index, const char* kernel) {
  mtl::Texture* t = args.texture(index);
  if (t == nullptr) BokehFault(kernel, index, "is not bound");
  if (t->pixelFormat() == mtl::kR8Unorm) return 1;
  if (t->pixelFormat() == mtl::kRG8Unorm) return 2;
  BokehFault(kernel, index, "is neither R8Unorm nor RG8Unorm");
}

// acc[x] += the `group` values of `mixed` from x * group on, one after the
// other; a group of four, the common reduction, has a loop of its own that
// the compiler vectorises.
BOKEH_VECTOR void BokehAddGroups(const float* __restrict mixed, int n, int group, float* __restrict acc) {
  if (group == 4) {
    for (int x = 0; x < n; ++x) {
      const float* m = mixed + 4 * static_cast<ptrdiff_t>(x);
      acc[x] = acc[x] + m[0] + m[1] + m[2] + m[3];
    }
    return;
  }
  for (int x = 0; x < n; ++x) {
    float a = acc[x];
    for (int j = 0; j < group; ++j) a += mixed[static_cast<ptrdiff_t>(x) * group + j];
    acc[x] = a;
  }
}

// acc[x] += the mixes a * (1 - t) + b * t of samples 4x .. 4x + 3, one
// after the other, for x in [0, n): the mixing and the group sums of
// BokehLerpRows and BokehAddGroups in one pass, eight texels (32 samples)
// at a time, the same terms added in the same order. Returns the first
// texel it left.
__attribute__((target("avx2"))) int BokehLerpAddFoursAvx2(const float* __restrict a, const float* __restrict b,
                                                          float t, int n, float* __restrict acc) {
  const __m256 keep = _mm256_set1_ps(1.f - t), take = _mm256_set1_ps(t);
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    __m256 m[4];
    for (int i = 0; i < 4; ++i) {
      const size_t k = 4 * static_cast<size_t>(x) + 8 * static_cast<size_t>(i);
      m[i] = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(a + k), keep), _mm256_mul_ps(_mm256_loadu_ps(b + k), take));
    }
    // m[i] holds texels 2i and 2i + 1, four samples each: regroup into the
    // j-th sample of texels x .. x + 7.
    const __m256 p0 = _mm256_permute2f128_ps(m[0], m[2], 0x20), p1 = _mm256_permute2f128_ps(m[0], m[2], 0x31);
    const __m256 p2 = _mm256_permute2f128_ps(m[1], m[3], 0x20), p3 = _mm256_permute2f128_ps(m[1], m[3], 0x31);
    const __m256 t0 = _mm256_unpacklo_ps(p0, p1), t1 = _mm256_unpacklo_ps(p2, p3);
    const __m256 t2 = _mm256_unpackhi_ps(p0, p1), t3 = _mm256_unpackhi_ps(p2, p3);
    __m256 sum = _mm256_loadu_ps(acc + x);
    sum = _mm256_add_ps(sum, _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0)));
    sum = _mm256_add_ps(sum, _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2)));
    sum = _mm256_add_ps(sum, _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0)));
    sum = _mm256_add_ps(sum, _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2)));
    _mm256_storeu_ps(acc + x, sum);
  }
  return x;
}

// "resize_src_y": one linear sample (zero outside) at the centre of each
// output texel. "resize_src_area": the mean of sx x sy linear samples spread
// over the block of input that the output texel covers, added row of samples
// by row of samples; an input smaller than the output takes one sample.
void BokehResizeSrc(const mtl::KernelArgs& args, const mtl::GridBlock& block, bool area, const char* name) {
  const int ch = BokehChannels(args, 0, name);
  const int format = ch == 1 ? mtl::kR8Unorm : mtl::kRG8Unorm;
  const BokehTex in = BokehBind(args, 0, format, name);
  const BokehTex out = BokehBind(args, 1, format, name);
  const BokehSpan span = BokehClip(block, out);
  if (span.Empty()) return;
  const int sx = area ? std::max(in.w / out.w, 1) : 1;
  const int sy = area ? std::max(in.h / out.h, 1) : 1;
  const float nx = 1.f / static_cast<float>(sx * out.w);
  const float ny = 1.f / static_cast<float>(sy * out.h);
  const float scale = 1.f / static_cast<float>(sx * sy);
  auto coord = [area](int o, int s, int j, float step, int n_out) {
    if (!area) return (static_cast<float>(o) + 0.5f) / static_cast<float>(n_out);
    const float origin = (static_cast<float>(o * s) + 0.5f) * step;
    return origin + static_cast<float>(j) * step;
  };
  const int n = span.x1 - span.x0;
  BokehSampleCols cols;
  cols.Resize(static_cast<size_t>(n) * sx);
  for (int x = span.x0; x < span.x1; ++x) {
    for (int j = 0; j < sx; ++j) {
      cols.Set(static_cast<size_t>(x - span.x0) * sx + j, BokehSampleOf(coord(x, sx, j, nx, out.w), in.w, false), in.w);
    }
  }
  // An area reduction by a whole factor samples every input column at its
  // centre: the samples are the texels themselves.
  if (span.x0 == 0 && static_cast<int>(cols.size()) == in.w) cols.FindIdentity();
  cols.FindRuns(in.w + 2);
  std::vector<BokehSampleTap> rows(static_cast<size_t>(span.y1 - span.y0) * sy);
  int first = std::numeric_limits<int>::max(), last = std::numeric_limits<int>::min();
  for (int y = span.y0; y < span.y1; ++y) {
    for (int i = 0; i < sy; ++i) {
      const BokehSampleTap t = BokehSampleOf(coord(y, sy, i, ny, out.h), in.h, false);
      rows[static_cast<size_t>(y - span.y0) * sy + i] = t;
      first = std::min(first, t.i0);
      last = std::max(last, t.i1);
    }
  }
  const size_t samples = cols.size();
  float* acc = BokehScratch(static_cast<size_t>(n), 4);
  float* mixed = BokehScratch(samples, 6);
  for (int c = 0; c < ch; ++c) {
    const BokehRows h = BokehRowsOf(first, last, samples, 5);
    for (int r = first; r <= last; ++r) BokehSampleRow(r >= 0 && r < in.h ? in.Row(r) : nullptr, ch, c, in.w, cols, h.Row(r));
    for (int y = span.y0; y < span.y1; ++y) {
      std::fill(acc, acc + n, 0.f);
      // Each row of samples is mixed along the whole row first, then its
      // samples are added to their texels' sums in the order they lie in:
      // the same terms added in the same order as one sample at a time.
      for (int i = 0; i < sy; ++i) {
        const BokehSampleTap& t = rows[static_cast<size_t>(y - span.y0) * sy + i];
        const float* a = h.Row(t.i0);
        const float* b = h.Row(t.i1);
        const int done = sx == 4 && BokehHasAvx2() ? BokehLerpAddFoursAvx2(a, b, t.t, n, acc) : 0;
        const size_t from = static_cast<size_t>(done) * sx;
        BokehLerpRows(a + from, b + from, t.t, static_cast<int>(samples - from), mixed);
        BokehAddGroups(mixed, n - done, sx, acc + done);
      }
      uint8_t* o = out.Row(y);
      for (int x = 0; x < n; ++x) o[(span.x0 + x) * ch + c] = static_cast<uint8_t>(BokehQuant(acc[x] * scale));
    }
  }
}

// ---------------------------------------------------------------- blur

enum BokehBlurKind { kBokehPlain, kBokehSpot, kBokehCpuSpot };

// exp(c² · v / 100) for the CPU light-spot kernels: v takes 256 values, and
// neighbouring texels mostly share c, so the values of the last c are kept.
struct BokehSpotMemo {
  float c = std::numeric_limits<float>::quiet_NaN();
  uint32_t generation = 1;
  uint32_t stamp[256] = {};
  float value[256] = {};
  float Get(float cc, int byte, const float* v255) {
    if (!(cc == c)) {
      c = cc;
      ++generation;
    }
    if (stamp[byte] != generation) {
      stamp[byte] = generation;
      value[byte] = std::exp(c * c * v255[byte] / 100.f);
    }
    return value[byte];
  }
};

// The spread, the coverage numerator and the per-value weights of the CoC
// last met, for the neighbours of a blur band.
struct BokehTexelMemo {
  float c = std::numeric_limits<float>::quiet_NaN();
  float s = 0.f, p = 0.f;
  uint32_t generation = 1;
  uint32_t stamp[256] = {};
  float w[256] = {};
  float wv[256] = {};
  void Reset() { c = std::numeric_limits<float>::quiet_NaN(); }
  void Start(float cc, float ss, float pp) {
    c = cc;
    s = ss;
    p = pp;
    if (++generation == 0) {
      std::fill(stamp, stamp + 256, 0u);
      generation = 1;
    }
  }
};

// What a neighbour gives the texels its disc covers, for a band of rows with
// padding columns: its spread s (-1 when it gives nothing), the numerator of
// the coverage ratio raised to 1.5, and per channel its weight w and v · w.
struct BokehBand {
  int x_origin = 0, y_origin = 0;  // texel of array element 0
  int rows = 0, stride = 0;
  float* s = nullptr;
  float* p = nullptr;
  float* c = nullptr;
  float* wv[2] = {nullptr, nullptr};
  float* w[2] = {nullptr, nullptr};
  float s_max = -1.f;
};

constexpr int kBokehLanes = 8;

// The accumulation for centres [xa, xb) of band row `row`: for each centre
// and each channel, B and W of the gather. Centres whose CoC is below the
// threshold get q = 0 and are replaced by the caller.
template <int kCh>
void BokehGatherScalar(const BokehBand& band, int row, int xa, int xb, int h, const int* ext, const float* q,
                       float* b_out, float* w_out) {
  for (int x = xa; x < xb; ++x) {
    float b[kCh] = {}, w[kCh] = {};
    const float qx = q[x - xa];
    for (int dy = std::max(-h, -row); dy <= std::min(h, band.rows - 1 - row); ++dy) {
      const int ny = row + dy;
      const int e = ext[dy + h];
      if (e < 0) continue;
      const size_t base = static_cast<size_t>(ny) * band.stride + static_cast<size_t>(x - band.x_origin);
      for (int dx = -e; dx <= e; ++dx) {
        const size_t k = base + dx;
        if (!(static_cast<float>(dx * dx + dy * dy) <= band.s[k])) continue;
        const float a = std::min(2.f, band.p[k] * qx);
        for (int c = 0; c < kCh; ++c) {
          b[c] += band.wv[c][k] * a;
          w[c] += band.w[c][k] * a;
        }
      }
    }
    for (int c = 0; c < kCh; ++c) {
      b_out[(x - xa) * kCh + c] = b[c];
      w_out[(x - xa) * kCh + c] = w[c];
    }
  }
}

// The same for eight centres at a time; the masked terms add +0.
template <int kCh>
__attribute__((target("avx2"))) void BokehGatherAvx2(const BokehBand& band, int row, int xa, int xb, int h,
                                                     const int* ext, const float* q, float* b_out, float* w_out) {
  const __m256 two = _mm256_set1_ps(2.f);
  for (int x = xa; x < xb; x += kBokehLanes) {
    const __m256 qx = _mm256_loadu_ps(q + (x - xa));
    __m256 b[kCh], w[kCh];
    for (int c = 0; c < kCh; ++c) b[c] = w[c] = _mm256_setzero_ps();
    for (int dy = std::max(-h, -row); dy <= std::min(h, band.rows - 1 - row); ++dy) {
      const int ny = row + dy;
      const int e = ext[dy + h];
      if (e < 0) continue;
      const size_t base = static_cast<size_t>(ny) * band.stride + static_cast<size_t>(x - band.x_origin);
      const float* s = band.s + base;
      const float* p = band.p + base;
      const float* wv0 = band.wv[0] + base;
      const float* w0 = band.w[0] + base;
      const float* wv1 = kCh > 1 ? band.wv[1] + base : nullptr;
      const float* w1 = kCh > 1 ? band.w[1] + base : nullptr;
      for (int dx = -e; dx <= e; ++dx) {
        const __m256 d2 = _mm256_set1_ps(static_cast<float>(dx * dx + dy * dy));
        const __m256 m = _mm256_cmp_ps(d2, _mm256_loadu_ps(s + dx), _CMP_LE_OQ);
        const __m256 a = _mm256_min_ps(_mm256_mul_ps(_mm256_loadu_ps(p + dx), qx), two);
        b[0] = _mm256_add_ps(b[0], _mm256_and_ps(m, _mm256_mul_ps(_mm256_loadu_ps(wv0 + dx), a)));
        w[0] = _mm256_add_ps(w[0], _mm256_and_ps(m, _mm256_mul_ps(_mm256_loadu_ps(w0 + dx), a)));
        if (kCh > 1) {
          b[1] = _mm256_add_ps(b[1], _mm256_and_ps(m, _mm256_mul_ps(_mm256_loadu_ps(wv1 + dx), a)));
          w[1] = _mm256_add_ps(w[1], _mm256_and_ps(m, _mm256_mul_ps(_mm256_loadu_ps(w1 + dx), a)));
        }
      }
    }
    alignas(32) float bb[kCh][kBokehLanes], ww[kCh][kBokehLanes];
    for (int c = 0; c < kCh; ++c) {
      _mm256_store_ps(bb[c], b[c]);
      _mm256_store_ps(ww[c], w[c]);
    }
    const int n = std::min(kBokehLanes, xb - x);
    for (int i = 0; i < n; ++i) {
      for (int c = 0; c < kCh; ++c) {
        b_out[(x - xa + i) * kCh + c] = bb[c][i];
        w_out[(x - xa + i) * kCh + c] = ww[c][i];
      }
    }
  }
}

bool BokehHasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

// acc[i] += p[i + e + 1] - p[i - e]: the sum over columns i - e .. i + e of
// the row whose running sums p holds, for n consecutive texels.
BOKEH_VECTOR void BokehDiscRowSum(const double* p, int e, int n, double* __restrict acc) {
  for (int i = 0; i < n; ++i) acc[i] += p[i + e + 1] - p[i - e];
}

// A blur output row of n texels of kCh channels: b and w hold each
// channel's sums (kCh values a texel), q each texel's coverage factor and
// src the unblurred bytes of the first n_src texels (0 after them). A texel
// with q 0, or a channel without weight, keeps its byte; the others store
// b / w / 255 as a texel is stored.
template <int kCh>
void BokehStoreRowScalar(const float* b, const float* w, const float* q, const uint8_t* src, int n_src, int from,
                         int n, uint8_t* out) {
  for (int i = from; i < n; ++i) {
    for (int ch = 0; ch < kCh; ++ch) {
      const uint8_t o = i < n_src ? src[i * kCh + ch] : 0;
      const float wsum = w[i * kCh + ch];
      if (q[i] == 0.f || !(wsum > 0.f)) {
        out[i * kCh + ch] = o;
      } else {
        out[i * kCh + ch] = BokehStore8(b[i * kCh + ch] / wsum / 255.f);
      }
    }
  }
}

// The same eight values at a time for the texels with a source byte, with
// the scalar form's divisions, clamp and rounding; returns the first texel
// it left.
template <int kCh>
__attribute__((target("avx2"))) int BokehStoreRowAvx2(const float* b, const float* w, const float* q,
                                                      const uint8_t* src, int n_src, uint8_t* out) {
  constexpr int kTexels = kBokehLanes / kCh;
  const __m256 zero = _mm256_setzero_ps(), v255 = _mm256_set1_ps(255.f);
  const __m256i pairs = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3), halves = _mm256_setr_epi32(0, 4, 0, 0, 0, 0, 0, 0);
  int i = 0;
  for (; i + kTexels <= n_src; i += kTexels) {
    const int f = i * kCh;
    const __m256 bv = _mm256_loadu_ps(b + f), wv = _mm256_loadu_ps(w + f);
    const __m256 qv = kCh == 1 ? _mm256_loadu_ps(q + i)
                               : _mm256_permutevar8x32_ps(_mm256_castps128_ps256(_mm_loadu_ps(q + i)), pairs);
    const __m256 keep = _mm256_or_ps(_mm256_cmp_ps(qv, zero, _CMP_EQ_OQ), _mm256_cmp_ps(wv, zero, _CMP_NGT_UQ));
    const __m256i blurred = BokehQuantAvx2(_mm256_div_ps(_mm256_div_ps(bv, wv), v255));
    const __m256i own = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + f)));
    const __m256i v = _mm256_castps_si256(
        _mm256_blendv_ps(_mm256_castsi256_ps(blurred), _mm256_castsi256_ps(own), keep));
    const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(v, _mm256_setzero_si256()), _mm256_setzero_si256());
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + f),
                     _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(bytes, halves)));
  }
  return i;
}

template <int kCh>
void BokehStoreRow(const float* b, const float* w, const float* q, const uint8_t* src, int n_src, int n,
                   uint8_t* out, bool vector) {
  const int from = vector && BokehHasAvx2() ? BokehStoreRowAvx2<kCh>(b, w, q, src, n_src, out) : 0;
  BokehStoreRowScalar<kCh>(b, w, q, src, n_src, from, n, out);
}

// For each row dy of a window of radius h, the widest column offset e with
// e² + dy² <= s (compared as the kernels compare), or -1 when the row has
// none.
void BokehDiscExtents(float s, int h, std::vector<int>* ext) {
  ext->assign(static_cast<size_t>(2 * h + 1), -1);
  for (int dy = -h; dy <= h; ++dy) {
    if (!(static_cast<float>(dy * dy) <= s)) continue;
    int e = std::min(static_cast<int>(std::sqrt(std::max(s - static_cast<float>(dy * dy), 0.f))), h);
    while (e < h && static_cast<float>((e + 1) * (e + 1) + dy * dy) <= s) ++e;
    while (e > 0 && !(static_cast<float>(e * e + dy * dy) <= s)) --e;
    (*ext)[dy + h] = e;
  }
}

// Eight texels of a blur band of kCh channels, from their CoC `cv` and
// values `v` (kCh bytes a texel): where none has a CoC, or all have the CoC
// of the run `tm` last started and their values' weights are in its
// tables, their band entries as the texel form writes them, and true;
// false, writing nothing, otherwise.
template <int kCh>
__attribute__((target("avx2"))) inline bool BokehSetupLanesAvx2(__m256 cv, const uint8_t* v, const BokehTexelMemo& tm,
                                                                size_t at, const BokehBand& band, float& s_max) {
  const int with_coc = _mm256_movemask_ps(_mm256_cmp_ps(cv, _mm256_setzero_ps(), _CMP_NEQ_UQ));
  if (with_coc == 0) {
    _mm256_storeu_ps(band.c + at, cv);
    _mm256_storeu_ps(band.s + at, _mm256_set1_ps(-1.f));
    _mm256_storeu_ps(band.p + at, _mm256_setzero_ps());
    for (int ch = 0; ch < kCh; ++ch) {
      _mm256_storeu_ps(band.w[ch] + at, _mm256_setzero_ps());
      _mm256_storeu_ps(band.wv[ch] + at, _mm256_setzero_ps());
    }
    return true;
  }
  if (with_coc != 0xFF || _mm256_movemask_ps(_mm256_cmp_ps(cv, _mm256_set1_ps(tm.c), _CMP_EQ_OQ)) != 0xFF) {
    return false;
  }
  __m256i bytes[kCh];
  if (kCh == 1) {
    bytes[0] = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v)));
  } else {
    // Two channels interleaved: the first's bytes to the low half, the
    // second's to the high half.
    const __m128i split = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v)),
                                           _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15));
    bytes[0] = _mm256_cvtepu8_epi32(split);
    bytes[kCh - 1] = _mm256_cvtepu8_epi32(_mm_srli_si128(split, 8));
  }
  const __m256i generation = _mm256_set1_epi32(static_cast<int>(tm.generation));
  for (int ch = 0; ch < kCh; ++ch) {
    const __m256i stamps = _mm256_i32gather_epi32(reinterpret_cast<const int*>(tm.stamp), bytes[ch], 4);
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(stamps, generation)) != -1) return false;
  }
  _mm256_storeu_ps(band.c + at, cv);
  _mm256_storeu_ps(band.s + at, _mm256_set1_ps(tm.s));
  _mm256_storeu_ps(band.p + at, _mm256_set1_ps(tm.p));
  for (int ch = 0; ch < kCh; ++ch) {
    _mm256_storeu_ps(band.w[ch] + at, _mm256_i32gather_ps(tm.w, bytes[ch], 4));
    _mm256_storeu_ps(band.wv[ch] + at, _mm256_i32gather_ps(tm.wv, bytes[ch], 4));
  }
  s_max = std::max(s_max, tm.s);
  return true;
}

// Eight luma texels, their CoC `c` and values `v`.
__attribute__((target("avx2"))) bool BokehSetupRunAvx2(const float* c, const uint8_t* v, const BokehTexelMemo& tm,
                                                       size_t at, const BokehBand& band, float& s_max) {
  return BokehSetupLanesAvx2<1>(_mm256_loadu_ps(c), v, tm, at, band, s_max);
}

// Eight chroma texels: their CoC is the mean of the 2 x 2 block of CoC
// texels below each, from the rows `top` and `bottom` (sixteen texels each),
// summed in the order the texel form sums them; `v` holds their two bytes
// each.
__attribute__((target("avx2"))) bool BokehSetupChromaRunAvx2(const float* top, const float* bottom, const uint8_t* v,
                                                             const BokehTexelMemo& tm, size_t at,
                                                             const BokehBand& band, float& s_max) {
  const __m256 t0 = _mm256_loadu_ps(top), t1 = _mm256_loadu_ps(top + 8);
  const __m256 b0 = _mm256_loadu_ps(bottom), b1 = _mm256_loadu_ps(bottom + 8);
  // Left and right texels of each block, in the lane order 0 1 4 5 2 3 6 7
  // of the chroma texels, put right once summed.
  const __m256 sum = _mm256_add_ps(
      _mm256_add_ps(_mm256_add_ps(_mm256_shuffle_ps(t0, t1, 0x88), _mm256_shuffle_ps(t0, t1, 0xDD)),
                    _mm256_shuffle_ps(b0, b1, 0x88)),
      _mm256_shuffle_ps(b0, b1, 0xDD));
  const __m256 mean_shuffled = _mm256_div_ps(sum, _mm256_set1_ps(4.f));
  const __m256 mean = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(mean_shuffled), 0xD8));
  return BokehSetupLanesAvx2<2>(mean, v, tm, at, band, s_max);
}

// The six blur kernels. Luma (kCh 1): texture 0 the values, texture 1 the
// CoC of the same size. Chroma (kCh 2): texture 0 at half the size of the
// CoC, whose 2 x 2 mean is a chroma texel's CoC; the window is half the
// radius. Buffer 0 holds the radius r (below 1 counts as 1).
//
// Each neighbour n with CoC c > 0 covers the texels within its spread s:
// dx² + dy² <= s. A covered texel (CoC c0) takes v · w · a and w · a with
// a = min(2, ratio^1.5), ratio = num(n) / den(c0):
//   plain:    s = c·R2,            w = 1/s²,               ratio = c / c0
//   spot:     s = c²·R2·(1 + 1/r), w = exp(v/100) / s²,   ratio = s / (c0·R2)
//   cpu spot: s = c·R2·(1 + 1/r),  w = exp(c²v/100) / s, ratio = s / (c0·R2)
// ratio^1.5 is computed as num^1.5 · den^-1.5 so that the per-pair work is
// a product; a texel with c0 below 1e-6 keeps its value.
// One window row's runs down the columns, eight columns at a time, as the
// column loop of BokehBlur sets them: for window row j of the band, from the
// window rows below it (the next `stride` entries of run and val, unread for
// the band's last row), the run of rows that agree and the CoC they hold,
// and the first row from here down that holds a CoC or is mixed. Returns
// the first column it left.
__attribute__((target("avx2"))) int BokehWindowRunsAvx2(const float* __restrict hval, int j, bool last_row,
                                                        int* __restrict run, float* __restrict val,
                                                        int* __restrict next_row, int stride) {
  const __m256 zero = _mm256_setzero_ps();
  const __m256i one = _mm256_set1_epi32(1), vj = _mm256_set1_epi32(j);
  const __m256 mixed = _mm256_set1_ps(std::numeric_limits<float>::quiet_NaN());
  int k = 0;
  for (; k + kBokehLanes <= stride; k += kBokehLanes) {
    const __m256 v = _mm256_loadu_ps(hval + k);
    __m256i below_run = _mm256_setzero_si256();
    __m256 below_val = zero;
    if (!last_row) {
      below_run = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(run + stride + k));
      below_val = _mm256_loadu_ps(val + stride + k);
    }
    // The rows below give nothing to continue where there are none or
    // their run ends here.
    const __m256 last = last_row ? _mm256_castsi256_ps(_mm256_set1_epi32(-1))
                                 : _mm256_castsi256_ps(_mm256_cmpeq_epi32(below_run, _mm256_setzero_si256()));
    const __m256 is_mixed = _mm256_cmp_ps(v, v, _CMP_UNORD_Q);
    const __m256 is_zero = _mm256_cmp_ps(v, zero, _CMP_EQ_OQ);
    const __m256 agrees = _mm256_or_ps(_mm256_or_ps(last, _mm256_cmp_ps(below_val, zero, _CMP_EQ_OQ)),
                                       _mm256_cmp_ps(below_val, v, _CMP_EQ_OQ));
    const __m256i longer = _mm256_castps_si256(
        _mm256_blendv_ps(_mm256_castsi256_ps(_mm256_add_epi32(below_run, one)), _mm256_castsi256_ps(one), last));
    const __m256i nr = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(next_row + k));
    const __m256i to_next = _mm256_sub_epi32(nr, vj);
    // A CoC: the longer run where the rows below agree, else the rows down
    // to the next CoC; none: the longer run; mixed: no run.
    __m256 r = _mm256_blendv_ps(_mm256_castsi256_ps(to_next), _mm256_castsi256_ps(longer),
                                _mm256_or_ps(agrees, is_zero));
    r = _mm256_andnot_ps(is_mixed, r);
    __m256 out_val = _mm256_blendv_ps(v, _mm256_blendv_ps(below_val, zero, last), is_zero);
    out_val = _mm256_blendv_ps(out_val, mixed, is_mixed);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(run + k), _mm256_castps_si256(r));
    _mm256_storeu_ps(val + k, out_val);
    // NaN is not 0: a mixed window row stops the rows above too.
    const __m256 holds = _mm256_cmp_ps(v, zero, _CMP_NEQ_UQ);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(next_row + k),
                        _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(nr), _mm256_castsi256_ps(vj), holds)));
  }
  return k;
}

// Columns [from, stride) of one window row's runs, a column at a time.
void BokehWindowRunsScalar(const float* hval, int j, bool last_row, int* run, float* val, int* next_row, int from,
                           int stride) {
  const float kMixed = std::numeric_limits<float>::quiet_NaN();
  for (int k = from; k < stride; ++k) {
    const bool last = last_row || run[stride + k] == 0;
    const float v = hval[k];
    if (!(v == v)) {
      run[k] = 0;
      val[k] = kMixed;
    } else if (v == 0.f) {
      run[k] = last ? 1 : run[stride + k] + 1;
      val[k] = last ? 0.f : val[stride + k];
    } else if (last || val[stride + k] == 0.f || val[stride + k] == v) {
      run[k] = last ? 1 : run[stride + k] + 1;
      val[k] = v;
    } else {
      run[k] = next_row[k] - j;
      val[k] = v;
    }
    // The first window row from here down that holds a CoC or is mixed
    // (NaN is not 0).
    if (v != 0.f) next_row[k] = j;
  }
}

void BokehWindowRuns(const float* hval, int j, bool last_row, int* run, float* val, int* next_row, int stride,
                     bool vector) {
  const int done = vector && BokehHasAvx2() ? BokehWindowRunsAvx2(hval, j, last_row, run, val, next_row, stride) : 0;
  BokehWindowRunsScalar(hval, j, last_row, run, val, next_row, done, stride);
}

// The band's entries for each neighbour its windows reach (see BokehBand),
// from the values `src` and the CoC texture `coc`; returns the widest
// spread. With `vector` the eight-lane form runs where the processor has
// it; it writes the texel form's values.
template <int kCh>
float BokehSetupBand(const BokehTex& src, const BokehTex& coc, BokehBlurKind kind, float r2, float spread,
                     const BokehBand& band, bool vector) {
  const BokehUnorm& tables = BokehTables();
  // Texels with a CoC: the CoC texture, or its 2 x 2 blocks for chroma.
  const int c_w = kCh == 1 ? coc.w : (coc.w + 1) / 2;
  auto coc_at = [&](int x, int y) -> float {
    if (kCh == 1) return coc.Inside(x, y) ? coc.FRow(y)[x] : 0.f;
    auto at = [&](int cx, int cy) { return coc.Inside(cx, cy) ? coc.FRow(cy)[cx] : 0.f; };
    return (at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1)) / 4.f;
  };

  // A thread's memos are reached through plain references: a thread-local
  // named inside the loop costs a look-up of its address per texel.
  BOKEH_THREAD_LOCAL BokehSpotMemo memo_of_thread;
  BOKEH_THREAD_LOCAL BokehTexelMemo texel_of_thread;
  BokehSpotMemo& memo = memo_of_thread;
  BokehTexelMemo& tm = texel_of_thread;
  tm.Reset();
  float s_max = -1.f;
  const bool avx2 = vector && BokehHasAvx2();
  for (int j = 0; j < band.rows; ++j) {
    const int ny = band.y_origin + j;
    const uint8_t* vrow = ny < src.h ? src.Row(ny) : nullptr;
    const size_t row = static_cast<size_t>(j) * band.stride;
    auto one = [&](int k) {
      const int nx = band.x_origin + k;
      const bool inside = nx >= 0 && nx < c_w;
      const float c = inside ? coc_at(nx, ny) : 0.f;
      band.c[row + k] = c;
      if (!(c != 0.f)) {
        band.s[row + k] = -1.f;
        band.p[row + k] = 0.f;
        for (int ch = 0; ch < kCh; ++ch) band.wv[ch][row + k] = band.w[ch][row + k] = 0.f;
        return;
      }
      // Most of a picture is runs of one CoC: its spread and numerator, and
      // the weights of each value under it, are computed once per run.
      if (!(c == tm.c)) {
        float s, num;
        if (kind == kBokehPlain) {
          s = c * r2;
          num = c;
        } else if (kind == kBokehSpot) {
          s = c * c * r2 * spread;
          num = s;
        } else {
          s = c * r2 * spread;
          num = s;
        }
        tm.Start(c, s, num * std::sqrt(num));
      }
      const float s = tm.s;
      band.s[row + k] = s;
      band.p[row + k] = tm.p;
      s_max = std::max(s_max, s);
      const bool has_v = vrow != nullptr && nx >= 0 && nx < src.w;
      for (int ch = 0; ch < kCh; ++ch) {
        const int byte = has_v ? vrow[nx * kCh + ch] : 0;
        if (tm.stamp[byte] != tm.generation) {
          float w;
          if (kind == kBokehPlain) {
            w = 1.f / (s * s);
          } else if (kind == kBokehSpot) {
            w = tables.exp_v100[byte] / (s * s);
          } else {
            w = memo.Get(c, byte, tables.v255) / s;
          }
          tm.stamp[byte] = tm.generation;
          tm.w[byte] = w;
          tm.wv[byte] = tables.v255[byte] * w;
        }
        band.w[ch][row + k] = tm.w[byte];
        band.wv[ch][row + k] = tm.wv[byte];
      }
    };
    int k = 0;
    // Eight texels at a time where they, and for chroma the whole 2 x 2
    // blocks of CoC texels under them, lie in the textures: eight without a
    // CoC, or eight in the run of the CoC last met whose values' weights it
    // holds, take the values the texel form gives them; others go texel by
    // texel.
    const int blocks_w = kCh == 1 ? coc.w : coc.w / 2, blocks_h = kCh == 1 ? coc.h : coc.h / 2;
    if (avx2 && vrow != nullptr && ny >= 0 && ny < blocks_h) {
      const int k_begin = std::min(std::max(-band.x_origin, 0), band.stride);
      const int k_end = std::max(std::min(std::min(blocks_w, src.w) - band.x_origin, band.stride), k_begin);
      for (; k < k_begin; ++k) one(k);
      const float* crow = coc.FRow(kCh * ny);
      const float* crow1 = kCh == 1 ? crow : coc.FRow(2 * ny + 1);
      for (; k + kBokehLanes <= k_end; k += kBokehLanes) {
        const int nx = band.x_origin + k;
        const bool set = kCh == 1 ? BokehSetupRunAvx2(crow + nx, vrow + nx, tm, row + k, band, s_max)
                                  : BokehSetupChromaRunAvx2(crow + 2 * nx, crow1 + 2 * nx, vrow + 2 * nx, tm, row + k,
                                                            band, s_max);
        if (!set) {
          for (int e = k; e < k + kBokehLanes; ++e) one(e);
        }
      }
    }
    for (; k < band.stride; ++k) one(k);
  }
  return s_max;
}

template <int kCh>
void BokehBlur(const mtl::KernelArgs& args, const mtl::GridBlock& block, BokehBlurKind kind, const char* name) {
  const int format = kCh == 1 ? mtl::kR8Unorm : mtl::kRG8Unorm;
  const BokehTex src = BokehBind(args, 0, format, name);
  const BokehTex coc = BokehBind(args, 1, mtl::kR32Float, name);
  const BokehTex out = BokehBind(args, 2, format, name);
  const int32_t* radius_ptr = args.buffer_as<const int32_t>(0);
  if (radius_ptr == nullptr || args.buffer_length(0) < sizeof(int32_t)) {
    throw std::runtime_error(std::string(name) + ": buffer 0 (radius) is not bound");
  }
  const BokehSpan span = BokehClip(block, out);
  if (span.Empty()) return;

  // 46340² is the largest square an int holds; a disc that wide covers any texture.
  const int r = std::min(std::max(*radius_ptr, 1), 46340);
  const int h = kCh == 1 ? r : r / 2;
  const int r2_int = kCh == 1 ? r * r : std::max(1, h * h);
  const float r2 = static_cast<float>(r2_int);
  const float spread = 1.f + 1.f / static_cast<float>(r);

  // Texels with a CoC: the CoC texture, or its 2 x 2 blocks for chroma.
  const int c_w = kCh == 1 ? coc.w : (coc.w + 1) / 2;
  const int c_h = kCh == 1 ? coc.h : (coc.h + 1) / 2;

  BokehBand band;
  band.y_origin = std::max(span.y0 - h, 0);
  const int y_end = std::min(span.y1 + h, c_h);
  band.rows = std::max(y_end - band.y_origin, 0);
  // Nothing lies further than the texture is wide: a window wider than
  // that pads no more, so a huge radius costs time but not memory.
  const int pad = std::min(h, c_w);
  band.x_origin = span.x0 - pad;
  const int width = span.x1 - span.x0;
  band.stride = width + 2 * pad + kBokehLanes;
  const size_t plane = static_cast<size_t>(band.rows) * band.stride;
  float* mem = BokehScratch(plane * (3 + 2 * kCh), 0);
  band.s = mem;
  band.p = mem + plane;
  band.c = mem + 2 * plane;
  for (int c = 0; c < kCh; ++c) {
    band.wv[c] = mem + (3 + 2 * c) * plane;
    band.w[c] = mem + (4 + 2 * c) * plane;
  }

  const float s_max = BokehSetupBand<kCh>(src, coc, kind, r2, spread, band, true);
  const bool avx2 = BokehHasAvx2();

  // The widest column offset each row of the window can cover: no
  // neighbour's spread exceeds s_max.
  std::vector<int> ext;
  BokehDiscExtents(s_max, h, &ext);
  for (int& e : ext) e = std::min(e, pad);

  // A texel whose window holds only its own CoC and texels without one
  // (which give nothing: outside the texture, or sharp) sees every
  // neighbour that gives with the same spread and the same factor a, which
  // cancels in B / W: its sums over the disc are differences of running
  // sums along each row, O(r) instead of O(r²) per texel. For small windows
  // the plain gather is as cheap.
  const bool fast = h >= 4;
  const size_t pstride = static_cast<size_t>(band.stride) + 1;
  double* prefix = nullptr;
  // For the window row of 2h + 1 texels centred at each column: the one
  // CoC other than 0 it holds (0 when it holds none), or NaN when it holds
  // two, or reaches past the band's columns. Then for each window row, the
  // rows from it downward whose window rows agree so (`vrun`), and the CoC
  // they hold (`vval`).
  const float kMixed = std::numeric_limits<float>::quiet_NaN();
  int* vrun = nullptr;
  float* vval = nullptr;
  if (fast) {
    BOKEH_THREAD_LOCAL std::vector<double> sums;
    BOKEH_THREAD_LOCAL std::vector<int> vruns, row_run, next_row, row_next;
    BOKEH_THREAD_LOCAL std::vector<float> vvals, row_val, hval;
    sums.resize(static_cast<size_t>(band.rows) * pstride * 2 * kCh);
    vruns.resize(plane);
    vvals.resize(plane);
    const size_t stride = static_cast<size_t>(band.stride);
    row_run.resize(stride);
    row_val.resize(stride);
    row_next.resize(stride + 1);
    hval.resize(stride);
    next_row.assign(stride, band.rows);
    prefix = sums.data();
    vrun = vruns.data();
    vval = vvals.data();
    const int full = 2 * h + 1;
    for (int j = band.rows - 1; j >= 0; --j) {
      const size_t row = static_cast<size_t>(j) * stride;
      const float* c = band.c + row;
      // Along the row, from the right: the run from k on that holds at most
      // one CoC other than 0, that CoC, and the first texel with a CoC.
      row_next[stride] = band.stride;
      for (int k = band.stride - 1; k >= 0; --k) {
        const bool last = k + 1 == band.stride;
        row_next[k] = c[k] != 0.f ? k : row_next[k + 1];
        if (c[k] == 0.f) {
          row_run[k] = last ? 1 : row_run[k + 1] + 1;
          row_val[k] = last ? 0.f : row_val[k + 1];
        } else if (last || row_val[k + 1] == 0.f || row_val[k + 1] == c[k]) {
          row_run[k] = last ? 1 : row_run[k + 1] + 1;
          row_val[k] = c[k];
        } else {
          row_run[k] = row_next[k + 1] - k;
          row_val[k] = c[k];
        }
      }
      for (int k = 0; k < band.stride; ++k) {
        hval[k] = k >= h && k + h < band.stride && row_run[k - h] >= full ? row_val[k - h] : kMixed;
      }
      // Down the columns, from the bottom, in the same way over the window
      // rows.
      BokehWindowRuns(hval.data(), j, j + 1 == band.rows, vrun + row, vval + row, next_row.data(), band.stride,
                      avx2);
      for (int ch = 0; ch < kCh; ++ch) {
        double* pb = prefix + (static_cast<size_t>(j) * 2 * kCh + 2 * ch) * pstride;
        double* pw = pb + pstride;
        double sb = 0, sw = 0;
        pb[0] = pw[0] = 0;
        for (int k = 0; k < band.stride; ++k) {
          sb += band.wv[ch][row + k];
          sw += band.w[ch][row + k];
          pb[k + 1] = sb;
          pw[k + 1] = sw;
        }
      }
    }
  }
  float disc_s = -1.f;
  std::vector<int> disc;
  double* sum_b = nullptr;
  double* sum_w = nullptr;
  if (fast) {
    BOKEH_THREAD_LOCAL std::vector<double> sums;
    sums.resize(2 * static_cast<size_t>(width));
    sum_b = sums.data();
    sum_w = sum_b + width;
  }

  const int lanes = (width + kBokehLanes - 1) / kBokehLanes * kBokehLanes;
  float* q = BokehScratch(static_cast<size_t>(lanes) + kBokehLanes, 1);
  float* b_acc = BokehScratch(static_cast<size_t>(lanes) * kCh, 2);
  float* w_acc = BokehScratch(static_cast<size_t>(lanes) * kCh, 3);
  std::vector<char> summed(static_cast<size_t>(width));
  // The coverage denominator of the CoC last met: runs of one CoC share it.
  float q_c = std::numeric_limits<float>::quiet_NaN(), q_value = 0.f;
  for (int y = span.y0; y < span.y1; ++y) {
    const int j = y - band.y_origin;
    const bool row_has_coc = j >= 0 && j < band.rows;
    // The window's rows in the band; the others lie outside the texture.
    const int win_lo = std::max(y - h - band.y_origin, 0);
    const int win_rows = std::min(y + h - band.y_origin, band.rows - 1) - win_lo + 1;
    const uint8_t* srow = y < src.h ? src.Row(y) : nullptr;
    uint8_t* orow = out.Row(y);
    for (int i = 0; i < lanes + kBokehLanes; ++i) {
      const int x = span.x0 + i;
      float c0 = 0.f;
      if (row_has_coc && i < width) c0 = band.c[static_cast<size_t>(j) * band.stride + (x - band.x_origin)];
      if (i < width) summed[i] = 0;
      if (c0 < 0.000001f) {
        q[i] = 0.f;
        continue;
      }
      if (!(c0 == q_c)) {
        const float den = kind == kBokehPlain ? c0 : c0 * r2;
        q_c = c0;
        q_value = 1.f / (den * std::sqrt(den));
      }
      q[i] = q_value;
      const size_t top = static_cast<size_t>(win_lo) * band.stride + (x - band.x_origin);
      if (fast && row_has_coc && vrun[top] >= win_rows && vval[top] == c0) summed[i] = 1;
    }
    // Runs of such texels share their CoC (their windows overlap), so each
    // run adds whole rows of running-sum differences.
    for (int i = 0; i < width;) {
      if (summed[i] == 0) {
        ++i;
        continue;
      }
      int e = i;
      while (e < width && summed[e] != 0) ++e;
      const int n = e - i;
      const size_t kc = static_cast<size_t>(span.x0 + i - band.x_origin);
      const float s0 = band.s[static_cast<size_t>(j) * band.stride + kc];
      if (!(s0 == disc_s)) {
        disc_s = s0;
        BokehDiscExtents(s0, h, &disc);
      }
      for (int ch = 0; ch < kCh; ++ch) {
        std::fill(sum_b, sum_b + n, 0.0);
        std::fill(sum_w, sum_w + n, 0.0);
        for (int dy = -h; dy <= h; ++dy) {
          const int ext_dy = disc[dy + h];
          if (ext_dy < 0 || j + dy < 0 || j + dy >= band.rows) continue;
          const double* pb = prefix + (static_cast<size_t>(j + dy) * 2 * kCh + 2 * ch) * pstride + kc;
          BokehDiscRowSum(pb, ext_dy, n, sum_b);
          BokehDiscRowSum(pb + pstride, ext_dy, n, sum_w);
        }
        for (int k = 0; k < n; ++k) {
          b_acc[(i + k) * kCh + ch] = static_cast<float>(sum_b[k]);
          w_acc[(i + k) * kCh + ch] = static_cast<float>(sum_w[k]);
        }
      }
      i = e;
    }
    // The other texels with a CoC gather their neighbours, run by run.
    for (int i = 0; i < width;) {
      if (q[i] == 0.f || summed[i] != 0) {
        ++i;
        continue;
      }
      int e = i;
      while (e < width && q[e] != 0.f && summed[e] == 0) ++e;
      const int xa = span.x0 + i, xb = span.x0 + e;
      if (avx2) {
        BokehGatherAvx2<kCh>(band, j, xa, xb, h, ext.data(), q + i, b_acc + i * kCh, w_acc + i * kCh);
      } else {
        BokehGatherScalar<kCh>(band, j, xa, xb, h, ext.data(), q + i, b_acc + i * kCh, w_acc + i * kCh);
      }
      i = e;
    }
    const int n_src = srow == nullptr ? 0 : std::min(std::max(src.w - span.x0, 0), width);
    BokehStoreRow<kCh>(b_acc, w_acc, q, srow == nullptr ? nullptr : srow + span.x0 * kCh, n_src, width,
                       orow + span.x0 * kCh, avx2);
  }
}

// ---------------------------------------------------------------- blend

// a[x] = f(v[x]) where in(v[x]) holds, else 0. Neighbouring texels mostly
// share v, so the last value of f is kept.
template <class In, class F>
void BokehWeightRow(const float* v, int n, In in, F f, float* a) {
  float last_v = std::numeric_limits<float>::quiet_NaN(), last_a = 0.f;
  for (int x = 0; x < n; ++x) {
    const float vx = v[x];
    float ax = 0.f;
    if (in(vx)) {
      if (!(vx == last_v)) {
        last_v = vx;
        last_a = f(vx);
      }
      ax = last_a;
    }
    a[x] = ax;
  }
}

// Weight of the unblurred value for a CoC k strictly between 0 and 1.
inline float BokehBlendWeight(bool low, float k) {
  return low ? 1.f / (1.f + std::exp(-10.f * (0.3f - k))) : std::exp(-10.f * k);
}

// Weight of the frame against the background for a smoothed mask value m
// strictly between 0 and 1: a logistic step at 0.8.
inline float BokehCutWeight(float m) { return 1.f / (1.f + std::exp(-20.f * (m - 0.8f))); }

void BokehWeightsScalar(BokehWeightForm form, const float* v, int n, float* out) {
  const bool low = form == BokehWeightForm::kBlendYLow || form == BokehWeightForm::kBlendUVLow;
  auto blend = [low](float k) { return BokehBlendWeight(low, k); };
  switch (form) {
    case BokehWeightForm::kBlendY:
    case BokehWeightForm::kBlendYLow:
      BokehWeightRow(v, n, [](float k) { return k > 0.f && k < 1.f; }, blend, out);
      break;
    case BokehWeightForm::kBlendUV:
    case BokehWeightForm::kBlendUVLow:
      BokehWeightRow(v, n, [](float k) { return k != 0.f && k < 1.f; }, blend, out);
      break;
    case BokehWeightForm::kCut:
      BokehWeightRow(v, n, [](float m) { return m != 1.f && m > 0.f; }, BokehCutWeight, out);
      break;
  }
}

constexpr int kBokehWeightLanes = 8;

// exp of eight floats, evaluated in double precision (a degree-8 Taylor
// polynomial on |r| <= ln2 / 2, error below 3e-10 relative, under a
// hundredth of a float's last place) and rounded once to float: the
// correctly rounded value but for ties closer than that. Arguments lie
// within a few tens of zero.
__attribute__((target("avx2"))) inline __m256d BokehExp4d(__m256d x) {
  const __m256d n = _mm256_round_pd(_mm256_mul_pd(x, _mm256_set1_pd(1.4426950408889634)),
                                    _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  __m256d r = _mm256_sub_pd(x, _mm256_mul_pd(n, _mm256_set1_pd(0.6931471803691238)));
  r = _mm256_sub_pd(r, _mm256_mul_pd(n, _mm256_set1_pd(1.9082149292705877e-10)));
  static constexpr double kInvFact[9] = {1.0, 1.0, 1.0 / 2, 1.0 / 6, 1.0 / 24, 1.0 / 120, 1.0 / 720, 1.0 / 5040,
                                         1.0 / 40320};
  __m256d p = _mm256_set1_pd(kInvFact[8]);
  for (int i = 7; i >= 0; --i) p = _mm256_add_pd(_mm256_mul_pd(p, r), _mm256_set1_pd(kInvFact[i]));
  const __m256i e = _mm256_slli_epi64(_mm256_cvtepi32_epi64(_mm256_cvtpd_epi32(n)), 52);
  return _mm256_castsi256_pd(_mm256_add_epi64(_mm256_castpd_si256(p), e));
}

__attribute__((target("avx2"))) inline __m256 BokehExp8(__m256 x) {
  const __m128 lo = _mm256_cvtpd_ps(BokehExp4d(_mm256_cvtps_pd(_mm256_castps256_ps128(x))));
  const __m128 hi = _mm256_cvtpd_ps(BokehExp4d(_mm256_cvtps_pd(_mm256_extractf128_ps(x, 1))));
  return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1);
}

// The weights of BokehRowWeights for 8 values at a time; each step is the
// scalar form's float operation, only exp is evaluated differently.
__attribute__((target("avx2"))) void BokehWeightsAvx2(BokehWeightForm form, const float* v, int n, float* out) {
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.f);
  const bool low = form == BokehWeightForm::kBlendYLow || form == BokehWeightForm::kBlendUVLow;
  // Most of a picture's CoC is runs of one value: eight texels holding the
  // value last evaluated take its weight.
  __m256 last_v = _mm256_set1_ps(std::numeric_limits<float>::quiet_NaN()), last_w = zero;
  int x = 0;
  for (; x + kBokehWeightLanes <= n; x += kBokehWeightLanes) {
    const __m256 vx = _mm256_loadu_ps(v + x);
    if (_mm256_movemask_ps(_mm256_cmp_ps(vx, last_v, _CMP_EQ_OQ)) == 0xFF) {
      _mm256_storeu_ps(out + x, last_w);
      continue;
    }
    __m256 in;
    if (form == BokehWeightForm::kBlendY || form == BokehWeightForm::kBlendYLow) {
      in = _mm256_and_ps(_mm256_cmp_ps(vx, zero, _CMP_GT_OQ), _mm256_cmp_ps(vx, one, _CMP_LT_OQ));
    } else if (form == BokehWeightForm::kCut) {
      in = _mm256_and_ps(_mm256_cmp_ps(vx, one, _CMP_NEQ_UQ), _mm256_cmp_ps(vx, zero, _CMP_GT_OQ));
    } else {
      in = _mm256_and_ps(_mm256_cmp_ps(vx, zero, _CMP_NEQ_UQ), _mm256_cmp_ps(vx, one, _CMP_LT_OQ));
    }
    if (_mm256_movemask_ps(in) == 0) {
      _mm256_storeu_ps(out + x, zero);
      continue;
    }
    // Values outside the range are not evaluated: they may be anything.
    const __m256 safe = _mm256_blendv_ps(zero, vx, in);
    __m256 arg;
    if (form == BokehWeightForm::kCut) {
      arg = _mm256_mul_ps(_mm256_set1_ps(-20.f), _mm256_sub_ps(safe, _mm256_set1_ps(0.8f)));
    } else if (low) {
      arg = _mm256_mul_ps(_mm256_set1_ps(-10.f), _mm256_sub_ps(_mm256_set1_ps(0.3f), safe));
    } else {
      arg = _mm256_mul_ps(_mm256_set1_ps(-10.f), safe);
    }
    // A CoC far outside [0, 1] (an infinity among them) overflows the
    // polynomial's scaling: those eight take the scalar form.
    const __m256 magnitude = _mm256_andnot_ps(_mm256_set1_ps(-0.f), arg);
    if (_mm256_movemask_ps(_mm256_cmp_ps(magnitude, _mm256_set1_ps(80.f), _CMP_NLE_UQ)) != 0) {
      BokehWeightsScalar(form, v + x, kBokehWeightLanes, out + x);
      continue;
    }
    const __m256 e = BokehExp8(arg);
    const __m256 w = _mm256_and_ps(in, form == BokehWeightForm::kCut || low ? _mm256_div_ps(one, _mm256_add_ps(one, e)) : e);
    _mm256_storeu_ps(out + x, w);
    // The last lane's value and weight, in every lane.
    const __m256i last = _mm256_set1_epi32(kBokehWeightLanes - 1);
    last_v = _mm256_permutevar8x32_ps(vx, last);
    last_w = _mm256_permutevar8x32_ps(w, last);
  }
  if (x < n) BokehWeightsScalar(form, v + x, n - x, out + x);
}

// The blend and background weights are smooth functions of a value in
// [0, 1] whose result ends as an 8-bit texel: a table of each form at
// kBokehTableSteps + 1 even points, read with linear interpolation, serves
// them in place of an exp per texel. Its error is below 1e-6 (the second
// derivative of the steepest form, the cut's logistic step, is under 40),
// a few ten-thousandths of one 8-bit level. Values in a form's range but
// outside [0, 1] (a negative chroma CoC, a mask above one) take the scalar
// form.
constexpr int kBokehTableSteps = 4096;

struct BokehWeightTables {
  float t[5][kBokehTableSteps + 2];
  BokehWeightTables() {
    const BokehWeightForm forms[5] = {BokehWeightForm::kBlendY, BokehWeightForm::kBlendYLow, BokehWeightForm::kBlendUV,
                                      BokehWeightForm::kBlendUVLow, BokehWeightForm::kCut};
    for (int f = 0; f < 5; ++f) {
      for (int i = 0; i <= kBokehTableSteps; ++i) {
        // The functions themselves, also at the ends of the range, where the
        // forms' range checks would give 0.
        const double v = static_cast<double>(i) / kBokehTableSteps;
        double w;
        switch (forms[f]) {
          case BokehWeightForm::kBlendY:
          case BokehWeightForm::kBlendUV: w = std::exp(-10.0 * v); break;
          case BokehWeightForm::kBlendYLow:
          case BokehWeightForm::kBlendUVLow: w = 1.0 / (1.0 + std::exp(-10.0 * (0.3 - v))); break;
          default: w = 1.0 / (1.0 + std::exp(-20.0 * (v - 0.8))); break;
        }
        t[f][i] = static_cast<float>(w);
      }
      t[f][kBokehTableSteps + 1] = t[f][kBokehTableSteps];
    }
  }
};

const float* BokehWeightTable(BokehWeightForm form) {
  static const BokehWeightTables tables;
  return tables.t[static_cast<int>(form)];
}

inline bool BokehWeightInRange(BokehWeightForm form, float v) {
  switch (form) {
    case BokehWeightForm::kBlendY:
    case BokehWeightForm::kBlendYLow: return v > 0.f && v < 1.f;
    case BokehWeightForm::kBlendUV:
    case BokehWeightForm::kBlendUVLow: return v != 0.f && v < 1.f;
    case BokehWeightForm::kCut: return v != 1.f && v > 0.f;
  }
  return false;
}

inline float BokehTableAt(const float* table, float v) {
  const float u = v * static_cast<float>(kBokehTableSteps);
  const int i = static_cast<int>(u);
  const float t = u - static_cast<float>(i);
  return table[i] + t * (table[i + 1] - table[i]);
}

void BokehTableWeightsScalar(BokehWeightForm form, const float* v, int n, float* out) {
  const float* table = BokehWeightTable(form);
  for (int x = 0; x < n; ++x) {
    const float vx = v[x];
    if (!BokehWeightInRange(form, vx)) {
      out[x] = 0.f;
    } else if (vx > 0.f && vx < 1.f) {
      out[x] = BokehTableAt(table, vx);
    } else {
      BokehWeightsScalar(form, v + x, 1, out + x);
    }
  }
}

// The weights of eight values `vx` read from v, as BokehTableWeightsScalar
// gives them. Most of a picture's CoC is runs of one value: eight values
// equal to the last one looked up (`last_v`) take its weight `last_w`, and
// the last lane's value and weight become the new last ones.
__attribute__((target("avx2"))) inline __m256 BokehTableWeights8(BokehWeightForm form, const float* table,
                                                                const float* v, __m256 vx, __m256& last_v,
                                                                __m256& last_w) {
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.f);
  const __m256 steps = _mm256_set1_ps(static_cast<float>(kBokehTableSteps));
  if (_mm256_movemask_ps(_mm256_cmp_ps(vx, last_v, _CMP_EQ_OQ)) == 0xFF) return last_w;
  // Strictly inside (0, 1): the table; the rest of the range is rare.
  const __m256 inside = _mm256_and_ps(_mm256_cmp_ps(vx, zero, _CMP_GT_OQ), _mm256_cmp_ps(vx, one, _CMP_LT_OQ));
  const int inside_bits = _mm256_movemask_ps(inside);
  if (inside_bits != 0xFF) {
    __m256 in;
    if (form == BokehWeightForm::kBlendY || form == BokehWeightForm::kBlendYLow) {
      in = inside;
    } else if (form == BokehWeightForm::kCut) {
      in = _mm256_and_ps(_mm256_cmp_ps(vx, one, _CMP_NEQ_UQ), _mm256_cmp_ps(vx, zero, _CMP_GT_OQ));
    } else {
      in = _mm256_and_ps(_mm256_cmp_ps(vx, zero, _CMP_NEQ_UQ), _mm256_cmp_ps(vx, one, _CMP_LT_OQ));
    }
    const int in_bits = _mm256_movemask_ps(in);
    if (in_bits == 0) return zero;
    if (in_bits != inside_bits) {
      alignas(32) float w[kBokehWeightLanes];
      BokehTableWeightsScalar(form, v, kBokehWeightLanes, w);
      return _mm256_load_ps(w);
    }
  }
  const __m256 safe = _mm256_and_ps(inside, vx);
  const __m256 u = _mm256_mul_ps(safe, steps);
  const __m256i i = _mm256_cvttps_epi32(u);
  const __m256 t = _mm256_sub_ps(u, _mm256_cvtepi32_ps(i));
  // Values that change slowly (a CoC away from the person's edge) share
  // one interval of the table: its two ends are read once.
  __m256 a, b;
  const int i0 = _mm256_cvtsi256_si32(i);
  if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(i, _mm256_set1_epi32(i0))) == -1) {
    a = _mm256_set1_ps(table[i0]);
    b = _mm256_set1_ps(table[i0 + 1]);
  } else {
    a = _mm256_i32gather_ps(table, i, 4);
    b = _mm256_i32gather_ps(table + 1, i, 4);
  }
  const __m256 w = _mm256_and_ps(inside, _mm256_add_ps(a, _mm256_mul_ps(t, _mm256_sub_ps(b, a))));
  const __m256i last = _mm256_set1_epi32(kBokehWeightLanes - 1);
  last_v = _mm256_permutevar8x32_ps(vx, last);
  last_w = _mm256_permutevar8x32_ps(w, last);
  return w;
}

__attribute__((target("avx2"))) void BokehTableWeightsAvx2(BokehWeightForm form, const float* v, int n, float* out) {
  const float* table = BokehWeightTable(form);
  __m256 last_v = _mm256_set1_ps(std::numeric_limits<float>::quiet_NaN()), last_w = _mm256_setzero_ps();
  int x = 0;
  for (; x + kBokehWeightLanes <= n; x += kBokehWeightLanes) {
    _mm256_storeu_ps(out + x, BokehTableWeights8(form, table, v + x, _mm256_loadu_ps(v + x), last_v, last_w));
  }
  if (x < n) BokehTableWeightsScalar(form, v + x, n - x, out + x);
}

// Luma: k <= 0 keeps the unblurred value s, k >= 1 takes the blurred d,
// anything between mixes them with the weight a of s.
BOKEH_VECTOR void BokehBlendRowY(const uint8_t* __restrict s, const float* __restrict d, const float* __restrict k,
                                 const float* __restrict a, int n, uint8_t* __restrict out) {
  for (int x = 0; x < n; ++x) {
    const float sv = static_cast<float>(s[x]) / 255.f;
    const float mixed = a[x] * sv + (1.f - a[x]) * d[x];
    const float v = k[x] <= 0.f ? sv : (k[x] < 1.f ? mixed : d[x]);
    out[x] = static_cast<uint8_t>(BokehQuant(v));
  }
}

// Chroma: only k exactly 0 keeps the unblurred pair.
BOKEH_VECTOR void BokehBlendRowUV(const uint8_t* __restrict s, const float* __restrict du, const float* __restrict dv,
                                  const float* __restrict k, const float* __restrict a, int n,
                                  uint8_t* __restrict out) {
  for (int x = 0; x < n; ++x) {
    const float su = static_cast<float>(s[2 * x]) / 255.f;
    const float sv = static_cast<float>(s[2 * x + 1]) / 255.f;
    const float mu = a[x] * su + (1.f - a[x]) * du[x];
    const float mv = a[x] * sv + (1.f - a[x]) * dv[x];
    const float u = k[x] == 0.f ? su : (k[x] < 1.f ? mu : du[x]);
    const float v = k[x] == 0.f ? sv : (k[x] < 1.f ? mv : dv[x]);
    out[2 * x] = static_cast<uint8_t>(BokehQuant(u));
    out[2 * x + 1] = static_cast<uint8_t>(BokehQuant(v));
  }
}

// BokehBlendRowUV eight texel pairs at a time, with its products, sums and
// choices; returns the first texel it left.
__attribute__((target("avx2,fma"))) int BokehBlendRowUVAvx2(const uint8_t* __restrict s, const float* __restrict du,
                                                            const float* __restrict dv, const float* __restrict k,
                                                            const float* __restrict a, int n, uint8_t* __restrict out) {
  const __m256 one = _mm256_set1_ps(1.f), zero = _mm256_setzero_ps();
  const __m128i evens = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i odds = _mm_setr_epi8(1, 3, 5, 7, 9, 11, 13, 15, -1, -1, -1, -1, -1, -1, -1, -1);
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    const __m128i pairs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * x));
    const __m256 su = BokehUnormOf(_mm_shuffle_epi8(pairs, evens));
    const __m256 sv = BokehUnormOf(_mm_shuffle_epi8(pairs, odds));
    const __m256 ua = _mm256_loadu_ps(du + x), va = _mm256_loadu_ps(dv + x);
    const __m256 wa = _mm256_loadu_ps(a + x), keep = _mm256_sub_ps(one, wa);
    const __m256 mu = _mm256_add_ps(_mm256_mul_ps(wa, su), _mm256_mul_ps(keep, ua));
    const __m256 mv = _mm256_add_ps(_mm256_mul_ps(wa, sv), _mm256_mul_ps(keep, va));
    const __m256 kv = _mm256_loadu_ps(k + x);
    // NaN compares false both times and takes the blurred pair.
    const __m256 below = _mm256_cmp_ps(kv, one, _CMP_LT_OQ), own = _mm256_cmp_ps(kv, zero, _CMP_EQ_OQ);
    const __m256 u = _mm256_blendv_ps(_mm256_blendv_ps(ua, mu, below), su, own);
    const __m256 v = _mm256_blendv_ps(_mm256_blendv_ps(va, mv, below), sv, own);
    // Each texel's pair as one 16-bit value, u in its low byte.
    const __m256i uv = _mm256_or_si256(BokehQuantAvx2(u), _mm256_slli_epi32(BokehQuantAvx2(v), 8));
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(uv, uv), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * x), _mm256_castsi256_si128(packed));
  }
  return x;
}

// One row of the chroma blend: BokehBlendRowUV, eight pairs at a time where
// the processor can.
void BokehBlendRowUVAny(const uint8_t* s, const float* du, const float* dv, const float* k, const float* a, int n,
                        uint8_t* out, bool vector = true) {
  const int done = vector && BokehHasAvx2Fma() ? BokehBlendRowUVAvx2(s, du, dv, k, a, n, out) : 0;
  if (done < n) BokehBlendRowUV(s + 2 * done, du + done, dv + done, k + done, a + done, n - done, out + 2 * done);
}

// The work rows [first, last] of a texture expanded to the output columns at
// both taps of each column: A(j)[x] = row j at i0[x], B(j)[x] = at i1[x].
struct BokehExpanded {
  BokehRows a, b;
  const float* A(int j) const { return a.Row(j); }
  const float* B(int j) const { return b.Row(j); }
};

BokehExpanded BokehExpandRows8(const BokehTex& t, int ch, int c, const BokehTapCols& cols, int first, int last,
                               int slot) {
  BokehExpanded e{BokehRowsOf(first, last, cols.r.size(), slot), BokehRowsOf(first, last, cols.r.size(), slot + 1)};
  for (int j = first; j <= last; ++j) {
    BokehExpand8(t.Row(j), ch, c, t.w, cols, 0, e.a.Row(j));
    BokehExpand8(t.Row(j), ch, c, t.w, cols, 1, e.b.Row(j));
  }
  return e;
}

BokehExpanded BokehExpandRowsF(const BokehTex& t, const BokehTapCols& cols, int first, int last, int slot) {
  BokehExpanded e{BokehRowsOf(first, last, cols.r.size(), slot), BokehRowsOf(first, last, cols.r.size(), slot + 1)};
  for (int j = first; j <= last; ++j) {
    BokehExpandF(t.FRow(j), t.w, cols, 0, e.a.Row(j));
    BokehExpandF(t.FRow(j), t.w, cols, 1, e.b.Row(j));
  }
  return e;
}

void BokehBilerp(const BokehTapCols& cols, const BokehTap& ty, const BokehExpanded& e, float* out) {
  BokehBilerpRow(cols.r.data(), ty.r, e.A(ty.i0), e.B(ty.i0), e.A(ty.i1), e.B(ty.i1), static_cast<int>(cols.r.size()),
                 out);
}

// BokehDot of eight texels: w0 p + w1 q + w2 r + w3 t, summed in that order.
__attribute__((target("avx2"))) inline __m256 BokehDot8(__m256 w0, __m256 w1, __m256 w2, __m256 w3, const float* p,
                                                       const float* q, const float* r, const float* t) {
  return _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(w0, _mm256_loadu_ps(p)),
                                                   _mm256_mul_ps(w1, _mm256_loadu_ps(q))),
                                     _mm256_mul_ps(w2, _mm256_loadu_ps(r))),
                       _mm256_mul_ps(w3, _mm256_loadu_ps(t)));
}

// The four bilinear weights of eight texels from their column weights and
// the row weight, as BokehWeightsOf makes them.
__attribute__((target("avx2"))) inline void BokehWeights8(__m256 vrx, __m256 vry, __m256& w0, __m256& w1, __m256& w2,
                                                          __m256& w3) {
  w0 = _mm256_mul_ps(vrx, vry);
  w1 = _mm256_sub_ps(vry, w0);
  w2 = _mm256_sub_ps(vrx, w0);
  w3 = _mm256_add_ps(_mm256_sub_ps(_mm256_sub_ps(_mm256_set1_ps(1.f), vrx), vry), w0);
}

// Eight values in 0..1 as bytes, each rounded as BokehQuant rounds it.
__attribute__((target("avx2"))) inline void BokehBytes8Store(__m256 v, uint8_t* out) {
  const __m256i q = BokehQuantAvx2(v);
  const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(q, q), _mm256_setzero_si256());
  const __m256i joined = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 0, 0, 0, 0, 0, 0));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(joined));
}

// BokehBlendRowY of eight texels: the unblurred values sv, the blurred d,
// the CoC kv and the weights wa of the unblurred values, stored as bytes.
__attribute__((target("avx2"))) inline void BokehLumaStore8(__m256 sv, __m256 d, __m256 kv, __m256 wa, uint8_t* out) {
  const __m256 one = _mm256_set1_ps(1.f);
  const __m256 mixed = _mm256_add_ps(_mm256_mul_ps(wa, sv), _mm256_mul_ps(_mm256_sub_ps(one, wa), d));
  // NaN compares false both times and takes the blurred value, as the
  // scalar form's conditions do.
  __m256 v = _mm256_blendv_ps(d, mixed, _mm256_cmp_ps(kv, one, _CMP_LT_OQ));
  v = _mm256_blendv_ps(v, sv, _mm256_cmp_ps(kv, _mm256_setzero_ps(), _CMP_LE_OQ));
  BokehBytes8Store(v, out);
}

// BokehBilerpRow of the blurred luma and BokehBlendRowY in one loop, eight
// texels at a time: the same products and sums in the same order, without
// the resampled row going through memory. Returns the first texel it left.
__attribute__((target("avx2,fma"))) int BokehBilerpBlendYAvx2(const float* __restrict rx, float ry,
                                                          const float* __restrict a, const float* __restrict b,
                                                          const float* __restrict c, const float* __restrict e,
                                                          const uint8_t* __restrict s, const float* __restrict k,
                                                          const float* __restrict w, int n, uint8_t* __restrict out) {
  const __m256 vry = _mm256_set1_ps(ry);
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    __m256 w0, w1, w2, w3;
    BokehWeights8(_mm256_loadu_ps(rx + x), vry, w0, w1, w2, w3);
    const __m256 d = BokehDot8(w0, w1, w2, w3, a + x, b + x, c + x, e + x);
    const __m256 sv = BokehUnormOf(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + x)));
    BokehLumaStore8(sv, d, _mm256_loadu_ps(k + x), _mm256_loadu_ps(w + x), out + x);
  }
  return x;
}

// BokehBilerpRow of the CoC, BokehTableWeightsAvx2 of the result and
// BokehBilerpBlendYAvx2 in one loop, eight texels at a time, with the same
// products, sums and choices: the CoC row (ka, kb at the upper row's column
// taps, kc, ke at the lower's) goes to k_out, and the blurred luma's four
// expanded rows a, b, c, e mix with the unblurred bytes s into out. Returns
// the first texel it left.
__attribute__((target("avx2,fma"))) int BokehCocBlendYAvx2(
    BokehWeightForm form, const float* __restrict rx, float ry, const float* __restrict ka,
    const float* __restrict kb, const float* __restrict kc, const float* __restrict ke, const float* __restrict a,
    const float* __restrict b, const float* __restrict c, const float* __restrict e, const uint8_t* __restrict s,
    int n, float* __restrict k_out, uint8_t* __restrict out) {
  const float* table = BokehWeightTable(form);
  const __m256 vry = _mm256_set1_ps(ry);
  __m256 last_v = _mm256_set1_ps(std::numeric_limits<float>::quiet_NaN()), last_w = _mm256_setzero_ps();
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    __m256 w0, w1, w2, w3;
    BokehWeights8(_mm256_loadu_ps(rx + x), vry, w0, w1, w2, w3);
    const __m256 kv = BokehDot8(w0, w1, w2, w3, ka + x, kb + x, kc + x, ke + x);
    _mm256_storeu_ps(k_out + x, kv);
    // Eight texels of the person (no CoC) keep their bytes, and eight of
    // the far background (a CoC of 1 or more) take the blurred value: the
    // blend's choices for such texels, without the mix neither of them uses.
    if (_mm256_movemask_ps(_mm256_cmp_ps(kv, _mm256_setzero_ps(), _CMP_LE_OQ)) == 0xFF) {
      std::memcpy(out + x, s + x, 8);
      continue;
    }
    const __m256 d = BokehDot8(w0, w1, w2, w3, a + x, b + x, c + x, e + x);
    if (_mm256_movemask_ps(_mm256_cmp_ps(kv, _mm256_set1_ps(1.f), _CMP_LT_OQ)) == 0) {
      BokehBytes8Store(d, out + x);
      continue;
    }
    const __m256 wa = BokehTableWeights8(form, table, k_out + x, kv, last_v, last_w);
    const __m256 sv = BokehUnormOf(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + x)));
    BokehLumaStore8(sv, d, kv, wa, out + x);
  }
  return x;
}

// One row of the luma blend: the blurred luma resampled from its four
// expanded texel rows (a, b at the upper row, c, e at the lower, column
// weights rx, row weight ry) and mixed with the unblurred luma s by the
// CoC k and the weights w; d is a scratch row.
void BokehBilerpBlendY(const float* rx, float ry, const float* a, const float* b, const float* c, const float* e,
                       const uint8_t* s, const float* k, const float* w, int n, float* d, uint8_t* out,
                       bool vector) {
  const int done = vector && BokehHasAvx2Fma() ? BokehBilerpBlendYAvx2(rx, ry, a, b, c, e, s, k, w, n, out) : 0;
  if (done == n) return;
  BokehBilerpRow(rx + done, ry, a + done, b + done, c + done, e + done, n - done, d);
  BokehBlendRowY(s + done, d, k + done, w + done, n - done, out + done);
}

// The luma blend that convert_to_src_y and blend_to_bgra share: the
// blurred luma and the CoC at work size, resampled with the same weights to
// the output columns [x0, x0 + n) of the output rows [first_row, last_row]
// of an out_w x out_h output.
class BokehLumaBlend {
 public:
  BokehLumaBlend(const BokehTex& blurred, const BokehTex& coc, int out_w, int out_h, int x0, int n, int first_row,
                 int last_row, bool low)
      : cols_(BokehTapColsOf(blurred.w, out_w, x0, n, 0)),
        in_h_(blurred.h),
        out_h_(out_h),
        n_(n),
        form_(low ? BokehWeightForm::kBlendYLow : BokehWeightForm::kBlendY) {
    const int first = BokehTapOf(blurred.h, out_h, first_row).i0;
    const int last = BokehTapOf(blurred.h, out_h, last_row).i1;
    d_rows_ = BokehExpandRows8(blurred, 1, 0, cols_, first, last, 4);
    k_rows_ = BokehExpandRowsF(coc, cols_, first, last, 6);
    d_ = BokehScratch(static_cast<size_t>(n), 8);
    a_ = BokehScratch(static_cast<size_t>(n), 9);
  }
  // Row y's CoC at the output size.
  void Coc(int y, float* k) const { BokehBilerp(cols_, BokehTapOf(in_h_, out_h_, y), k_rows_, k); }
  // Row y's CoC into k and its luma from its unblurred texels `sharp`, in
  // one pass over the row where the processor can; the texels that pass
  // leaves go through the CoC, its weights and the blend one after another.
  void CocAndBlend(int y, float* k, const uint8_t* sharp, uint8_t* out) const {
    const BokehTap ty = BokehTapOf(in_h_, out_h_, y);
    const int done = BokehHasAvx2Fma() ? BokehCocBlendYAvx2(form_, cols_.r.data(), ty.r, k_rows_.A(ty.i0),
                                                            k_rows_.B(ty.i0), k_rows_.A(ty.i1), k_rows_.B(ty.i1),
                                                            d_rows_.A(ty.i0), d_rows_.B(ty.i0), d_rows_.A(ty.i1),
                                                            d_rows_.B(ty.i1), sharp, n_, k, out)
                                       : 0;
    if (done == n_) return;
    const int rest = n_ - done;
    const float* rx = cols_.r.data() + done;
    BokehBilerpRow(rx, ty.r, k_rows_.A(ty.i0) + done, k_rows_.B(ty.i0) + done, k_rows_.A(ty.i1) + done,
                   k_rows_.B(ty.i1) + done, rest, k + done);
    BokehRowWeightsTable(form_, k + done, rest, a_);
    BokehBilerpBlendY(rx, ty.r, d_rows_.A(ty.i0) + done, d_rows_.B(ty.i0) + done, d_rows_.A(ty.i1) + done,
                      d_rows_.B(ty.i1) + done, sharp + done, k + done, a_, rest, d_, out + done, true);
  }

 private:
  const BokehTapCols& cols_;
  int in_h_, out_h_, n_;
  BokehWeightForm form_;
  BokehExpanded d_rows_, k_rows_;
  float* d_ = nullptr;
  float* a_ = nullptr;
};

// "convert_to_src_y" / "convert_to_src_ylow": texture 0 the blurred luma and
// texture 2 the CoC at work size, both resampled to the frame with the same
// weights; texture 1 the unblurred luma; writes texture 3 (luma) and
// texture 4 (the CoC at frame size).
void BokehConvertY(const mtl::KernelArgs& args, const mtl::GridBlock& block, bool low, const char* name) {
  const BokehTex blurred = BokehBind(args, 0, mtl::kR8Unorm, name);
  const BokehTex sharp = BokehBind(args, 1, mtl::kR8Unorm, name);
  const BokehTex coc = BokehBind(args, 2, mtl::kR32Float, name);
  const BokehTex out = BokehBind(args, 3, mtl::kR8Unorm, name);
  const BokehTex coc_out = BokehBind(args, 4, mtl::kR32Float, name);
  if (coc.w != blurred.w || coc.h != blurred.h) BokehFault(name, 2, "differs in size from texture 0");
  if (sharp.w < out.w || sharp.h < out.h || coc_out.w < out.w || coc_out.h < out.h) {
    BokehFault(name, 3, "is larger than texture 1 or 4");
  }
  const BokehSpan span = BokehClip(block, out);
  if (span.Empty()) return;
  const BokehLumaBlend blend(blurred, coc, out.w, out.h, span.x0, span.x1 - span.x0, span.y0, span.y1 - 1, low);
  for (int y = span.y0; y < span.y1; ++y) {
    blend.CocAndBlend(y, coc_out.FRowW(y) + span.x0, sharp.Row(y) + span.x0, out.Row(y) + span.x0);
  }
}

// "convert_to_src_uv" / "convert_to_src_uvlow": texture 0 the blurred chroma
// at half work size, texture 1 the unblurred chroma, texture 2 the
// frame-size CoC (a chroma texel takes the mean of its 2 x 2); writes
// texture 3.
void BokehConvertUV(const mtl::KernelArgs& args, const mtl::GridBlock& block, bool low, const char* name) {
  const BokehTex blurred = BokehBind(args, 0, mtl::kRG8Unorm, name);
  const BokehTex sharp = BokehBind(args, 1, mtl::kRG8Unorm, name);
  const BokehTex coc = BokehBind(args, 2, mtl::kR32Float, name);
  const BokehTex out = BokehBind(args, 3, mtl::kRG8Unorm, name);
  if (sharp.w < out.w || sharp.h < out.h) BokehFault(name, 3, "is larger than texture 1");
  const BokehSpan span = BokehClip(block, out);
  if (span.Empty()) return;
  const int n = span.x1 - span.x0;
  const BokehTapCols& cols = BokehTapColsOf(blurred.w, out.w, span.x0, n, 1);
  const int first = BokehTapOf(blurred.h, out.h, span.y0).i0;
  const int last = BokehTapOf(blurred.h, out.h, span.y1 - 1).i1;
  const BokehExpanded u_rows = BokehExpandRows8(blurred, 2, 0, cols, first, last, 4);
  const BokehExpanded v_rows = BokehExpandRows8(blurred, 2, 1, cols, first, last, 6);
  float* du = BokehScratch(static_cast<size_t>(n), 8);
  float* dv = BokehScratch(static_cast<size_t>(n), 9);
  float* k = BokehScratch(static_cast<size_t>(n), 10);
  float* a = BokehScratch(static_cast<size_t>(n), 11);
  for (int y = span.y0; y < span.y1; ++y) {
    const BokehTap ty = BokehTapOf(blurred.h, out.h, y);
    BokehBilerp(cols, ty, u_rows, du);
    BokehBilerp(cols, ty, v_rows, dv);
    BokehQuadMeanRow(coc, span.x0, y, n, k);
    BokehRowWeightsTable(low ? BokehWeightForm::kBlendUVLow : BokehWeightForm::kBlendUV, k, n, a);
    BokehBlendRowUVAny(sharp.Row(y) + 2 * span.x0, du, dv, k, a, n, out.Row(y) + 2 * span.x0);
  }
}

// ---------------------------------------------------------------- colour

// Video-range BT.601 to (B, G, R, 1) in memory order.
BOKEH_VECTOR void BokehBgraRow(const float* __restrict yv, const float* __restrict uv, const float* __restrict vv,
                               int n, uint8_t* __restrict out) {
  for (int x = 0; x < n; ++x) {
    const float yp = yv[x] - 0.062745f;
    const float up = uv[x] - 0.5f;
    const float vp = vv[x] - 0.5f;
    const float r = 1.164384f * yp + 1.596027f * vp;
    const float g = 1.164384f * yp - 0.391762f * up - 0.812968f * vp;
    const float b = 1.164384f * yp + 2.017232f * up;
    const uint32_t px = BokehQuant(b) | (BokehQuant(g) << 8) | (BokehQuant(r) << 16) | 0xFF000000u;
    std::memcpy(out + 4 * static_cast<size_t>(x), &px, sizeof(px));
  }
}

// BokehLerpRows of the two chroma planes' rows and BokehBgraRow in one loop,
// eight texels at a time: the same products and sums in the same order,
// without the interpolated chroma rows going through memory.
__attribute__((target("avx2"))) int BokehLerpBgraAvx2(const float* __restrict yv, const float* __restrict u0,
                                                      const float* __restrict u1, const float* __restrict v0,
                                                      const float* __restrict v1, float t, int n,
                                                      uint8_t* __restrict out) {
  const __m256 vt = _mm256_set1_ps(t), vs = _mm256_set1_ps(1.f - t);
  const __m256 y_off = _mm256_set1_ps(0.062745f), c_off = _mm256_set1_ps(0.5f);
  const __m256 ky = _mm256_set1_ps(1.164384f), krv = _mm256_set1_ps(1.596027f);
  const __m256 kgu = _mm256_set1_ps(0.391762f), kgv = _mm256_set1_ps(0.812968f), kbu = _mm256_set1_ps(2.017232f);
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    const __m256 u = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(u0 + x), vs), _mm256_mul_ps(_mm256_loadu_ps(u1 + x), vt));
    const __m256 v = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(v0 + x), vs), _mm256_mul_ps(_mm256_loadu_ps(v1 + x), vt));
    const __m256 yp = _mm256_sub_ps(_mm256_loadu_ps(yv + x), y_off);
    const __m256 up = _mm256_sub_ps(u, c_off), vp = _mm256_sub_ps(v, c_off);
    const __m256 yk = _mm256_mul_ps(ky, yp);
    const __m256 r = _mm256_add_ps(yk, _mm256_mul_ps(krv, vp));
    const __m256 g = _mm256_sub_ps(_mm256_sub_ps(yk, _mm256_mul_ps(kgu, up)), _mm256_mul_ps(kgv, vp));
    const __m256 b = _mm256_add_ps(yk, _mm256_mul_ps(kbu, up));
    const __m256i px = _mm256_or_si256(_mm256_or_si256(BokehQuantAvx2(b), _mm256_slli_epi32(BokehQuantAvx2(g), 8)),
                                       _mm256_or_si256(_mm256_slli_epi32(BokehQuantAvx2(r), 16), alpha));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * static_cast<size_t>(x)), px);
  }
  return x;
}

// One output row of the conversion from its luma `yv` and the chroma rows
// around it, mixed by t; `uv` and `vv` are scratch rows.
void BokehLerpBgraRow(const float* yv, const float* u0, const float* u1, const float* v0, const float* v1, float t,
                      int n, float* uv, float* vv, uint8_t* out) {
  const int done = BokehHasAvx2() ? BokehLerpBgraAvx2(yv, u0, u1, v0, v1, t, n, out) : 0;
  if (done == n) return;
  const int rest = n - done;
  BokehLerpRows(u0 + done, u1 + done, t, rest, uv);
  BokehLerpRows(v0 + done, v1 + done, t, rest, vv);
  BokehBgraRow(yv + done, uv, vv, rest, out + 4 * static_cast<size_t>(done));
}

// The source rows a band of output rows samples, interpolated along the
// row at the output columns: rows [first, last] of channel c.
BokehRows BokehSampledRows(const BokehTex& t, int ch, int c, const BokehSampleCols& cols, int first, int last,
                           int slot) {
  const BokehRows rows = BokehRowsOf(first, last, cols.size(), slot);
  for (int r = first; r <= last; ++r) BokehSampleRow(t.Row(r), ch, c, t.w, cols, rows.Row(r));
  return rows;
}

// Clamped sampler taps at the centres of the output columns [x0, x0 + n),
// kept per thread like BokehTapColsOf.
const BokehSampleCols& BokehEdgeCols(int in, int out, int x0, int n, int slot) {
  struct Cached {
    int in = -1, out = -1, x0 = -1, n = -1;
    BokehSampleCols cols;
  };
  BOKEH_THREAD_LOCAL Cached cache[4];
  Cached& c = cache[slot];
  if (c.in == in && c.out == out && c.x0 == x0 && c.n == n) return c.cols;
  c.in = in;
  c.out = out;
  c.x0 = x0;
  c.n = n;
  c.cols.Resize(static_cast<size_t>(n));
  c.cols.near_identity = false;
  c.cols.exceptions.clear();
  for (int x = 0; x < n; ++x) {
    c.cols.Set(x, BokehSampleOf((static_cast<float>(x0 + x) + 0.5f) / static_cast<float>(out), in, true), in);
  }
  if (x0 == 0 && n == in) c.cols.FindIdentity();
  c.cols.doubling = false;
  if (x0 == 0 && n == 2 * in) c.cols.FindDoubling(in);
  c.cols.FindRuns(in + 2);
  return c.cols;
}

inline BokehSampleTap BokehEdgeRow(int in, int out, int y) {
  return BokehSampleOf((static_cast<float>(y) + 0.5f) / static_cast<float>(out), in, true);
}

// "yuv2rgba": luma (texture 0) and chroma (texture 1), each sampled
// linearly with clamped edges at the output texel's centre, into texture 2.
void BokehYuv2RgbaSpan(const BokehTex& luma, const BokehTex& chroma, const BokehTex& out, const BokehSpan& span) {
  const int n = span.x1 - span.x0;
  const BokehSampleCols& ycols = BokehEdgeCols(luma.w, out.w, span.x0, n, 0);
  const BokehSampleCols& ccols = BokehEdgeCols(chroma.w, out.w, span.x0, n, 1);
  // Luma of the output's own size is mostly sampled at its texel centres:
  // a row whose taps land there is its texels themselves but for the listed
  // columns, and is read straight from the texture; the other rows sample
  // their two source rows.
  const bool luma_direct = luma.w == out.w && luma.h == out.h && span.x0 == 0 && n == luma.w && ycols.near_identity;
  const BokehRows y_rows = luma_direct ? BokehRowsOf(0, 1, static_cast<size_t>(n), 4)
                                       : BokehSampledRows(luma, 1, 0, ycols, BokehEdgeRow(luma.h, out.h, span.y0).i0,
                                                          BokehEdgeRow(luma.h, out.h, span.y1 - 1).i1, 4);
  const int c_first = BokehEdgeRow(chroma.h, out.h, span.y0).i0;
  const int c_last = BokehEdgeRow(chroma.h, out.h, span.y1 - 1).i1;
  const BokehRows u_rows = BokehSampledRows(chroma, 2, 0, ccols, c_first, c_last, 5);
  const BokehRows v_rows = BokehSampledRows(chroma, 2, 1, ccols, c_first, c_last, 6);
  float* yv = BokehScratch(static_cast<size_t>(n), 7);
  float* uv = BokehScratch(static_cast<size_t>(n), 8);
  float* vv = BokehScratch(static_cast<size_t>(n), 9);
  for (int y = span.y0; y < span.y1; ++y) {
    const BokehSampleTap ty = BokehEdgeRow(luma.h, out.h, y);
    const BokehSampleTap cy = BokehEdgeRow(chroma.h, out.h, y);
    if (luma_direct && ty.t == 0.f && ty.i0 == y) {
      const uint8_t* row = luma.Row(y);
      BokehUnormRow(row, n, yv);
      // The padded row's texel i is row[i - 1], zero at either end.
      auto at = [&](int i) { return i >= 1 && i <= n ? static_cast<float>(row[i - 1]) / 255.f : 0.f; };
      for (int k : ycols.exceptions) yv[k] = BokehMix(at(ycols.i0[k]), at(ycols.i1[k]), ycols.t[k]);
    } else if (luma_direct) {
      BokehSampleRow(luma.Row(ty.i0), 1, 0, luma.w, ycols, y_rows.Row(0));
      BokehSampleRow(luma.Row(ty.i1), 1, 0, luma.w, ycols, y_rows.Row(1));
      BokehLerpRows(y_rows.Row(0), y_rows.Row(1), ty.t, n, yv);
    } else {
      BokehLerpRows(y_rows.Row(ty.i0), y_rows.Row(ty.i1), ty.t, n, yv);
    }
    BokehLerpBgraRow(yv, u_rows.Row(cy.i0), u_rows.Row(cy.i1), v_rows.Row(cy.i0), v_rows.Row(cy.i1), cy.t, n, uv, vv,
                     out.Row(y) + 4 * static_cast<size_t>(span.x0));
  }
}

void BokehYuv2Rgba(const mtl::KernelArgs& args, const mtl::GridBlock& block) {
  const char* name = "yuv2rgba";
  const BokehTex luma = BokehBind(args, 0, mtl::kR8Unorm, name);
  const BokehTex chroma = BokehBind(args, 1, mtl::kRG8Unorm, name);
  const BokehTex out = BokehBind(args, 2, mtl::kRGBA8Unorm, name);
  const BokehSpan span = BokehClip(block, out);
  if (span.Empty()) return;
  BokehYuv2RgbaSpan(luma, chroma, out, span);
}

// k[x] = (r0[2x] + r0[2x + 1] + r1[2x] + r1[2x + 1]) / 4, summed in that
// order, eight at a time; returns the first x it left.
__attribute__((target("avx2"))) int BokehQuadMeanAvx2(const float* __restrict r0, const float* __restrict r1, int n,
                                                      float* __restrict k) {
  const __m256 quarter = _mm256_set1_ps(0.25f);
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    const __m256 a0 = _mm256_loadu_ps(r0 + 2 * x), a1 = _mm256_loadu_ps(r0 + 2 * x + 8);
    const __m256 b0 = _mm256_loadu_ps(r1 + 2 * x), b1 = _mm256_loadu_ps(r1 + 2 * x + 8);
    // Within each half: the even and the odd texels of both loads, so the
    // sums come out in the order 0 1 4 5 2 3 6 7, put right once at the end.
    const __m256 sum = _mm256_add_ps(
        _mm256_add_ps(_mm256_add_ps(_mm256_shuffle_ps(a0, a1, 0x88), _mm256_shuffle_ps(a0, a1, 0xDD)),
                      _mm256_shuffle_ps(b0, b1, 0x88)),
        _mm256_shuffle_ps(b0, b1, 0xDD));
    // A quarter of a float is exact, as the division by 4 is.
    const __m256 mean = _mm256_mul_ps(sum, quarter);
    _mm256_storeu_ps(k + x, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(mean), 0xD8)));
  }
  return x;
}

// Band-local rows of the fused output pass, kept apart from the helpers'
// scratch slots.
struct BokehBandRows {
  std::vector<float> coc;
  std::vector<uint8_t> luma, chroma;
};

// "blend_to_bgra" / "blend_to_bgra_low": convert_to_src_y(low),
// convert_to_src_uv(low) and yuv2rgba in one pass over a band of output
// rows, with the frame-size CoC and the blended planes held for the band
// only instead of in frame-size textures. The arithmetic is that of the
// three passes, so the picture is the same to the bit. Texture 0 the
// blurred luma and texture 1 the blurred chroma at work size, texture 2 the
// CoC at work size, textures 3 and 4 the frame's luma and chroma; writes
// texture 5 (BGRA).
void BokehBlendToBgra(const mtl::KernelArgs& args, const mtl::GridBlock& block, bool low, const char* name) {
  const BokehTex blurred_y = BokehBind(args, 0, mtl::kR8Unorm, name);
  const BokehTex blurred_uv = BokehBind(args, 1, mtl::kRG8Unorm, name);
  const BokehTex coc = BokehBind(args, 2, mtl::kR32Float, name);
  const BokehTex sharp_y = BokehBind(args, 3, mtl::kR8Unorm, name);
  const BokehTex sharp_uv = BokehBind(args, 4, mtl::kRG8Unorm, name);
  const BokehTex out = BokehBind(args, 5, mtl::kRGBA8Unorm, name);
  if (coc.w != blurred_y.w || coc.h != blurred_y.h) BokehFault(name, 2, "differs in size from texture 0");
  const int width = out.w, height = out.h;
  const int cw = width / 2, chh = height / 2;
  if (sharp_y.w < width || sharp_y.h < height || sharp_uv.w < cw || sharp_uv.h < chh || cw < 1 || chh < 1) {
    BokehFault(name, 3, "is smaller than the output");
  }
  const BokehSpan span = BokehClip(block, out);
  if (span.Empty()) return;

  // The rows the conversion samples, and the frame-size CoC rows that the
  // blended luma rows and the chroma rows' 2 x 2 means need.
  const int ly0 = BokehEdgeRow(height, height, span.y0).i0;
  const int ly1 = BokehEdgeRow(height, height, span.y1 - 1).i1;
  const int cy0 = BokehEdgeRow(chh, height, span.y0).i0;
  const int cy1 = BokehEdgeRow(chh, height, span.y1 - 1).i1;
  const int kr0 = std::min(ly0, 2 * cy0);
  const int kr1 = std::min(std::max(ly1, 2 * cy1 + 1), height - 1);

  BOKEH_THREAD_LOCAL BokehBandRows band;
  const size_t kw = static_cast<size_t>(width);
  band.coc.resize(static_cast<size_t>(kr1 - kr0 + 1) * kw);
  band.luma.resize(static_cast<size_t>(ly1 - ly0 + 1) * kw);
  band.chroma.resize(static_cast<size_t>(cy1 - cy0 + 1) * 2 * static_cast<size_t>(cw));
  auto coc_row = [&](int r) { return band.coc.data() + static_cast<size_t>(r - kr0) * kw; };

  {
    // The luma blend over the CoC rows.
    const BokehLumaBlend blend(blurred_y, coc, width, height, 0, width, kr0, kr1, low);
    for (int y = kr0; y <= kr1; ++y) {
      float* k = coc_row(y);
      if (y < ly0 || y > ly1) {
        blend.Coc(y, k);
        continue;
      }
      blend.CocAndBlend(y, k, sharp_y.Row(y), band.luma.data() + static_cast<size_t>(y - ly0) * kw);
    }
  }
  {
    // The chroma blend; a chroma texel's CoC is the mean of its 2 x 2.
    const BokehTapCols& cols = BokehTapColsOf(blurred_uv.w, cw, 0, cw, 1);
    const int first = BokehTapOf(blurred_uv.h, chh, cy0).i0;
    const int last = BokehTapOf(blurred_uv.h, chh, cy1).i1;
    const BokehExpanded u_rows = BokehExpandRows8(blurred_uv, 2, 0, cols, first, last, 4);
    const BokehExpanded v_rows = BokehExpandRows8(blurred_uv, 2, 1, cols, first, last, 6);
    float* du = BokehScratch(static_cast<size_t>(cw), 8);
    float* dv = BokehScratch(static_cast<size_t>(cw), 9);
    float* k = BokehScratch(static_cast<size_t>(cw), 10);
    float* a = BokehScratch(static_cast<size_t>(cw), 11);
    for (int c = cy0; c <= cy1; ++c) {
      const BokehTap ty = BokehTapOf(blurred_uv.h, chh, c);
      BokehBilerp(cols, ty, u_rows, du);
      BokehBilerp(cols, ty, v_rows, dv);
      const float* r0 = coc_row(2 * c);
      if (2 * c + 1 < height) {
        const float* r1 = coc_row(2 * c + 1);
        const int done = BokehHasAvx2() ? BokehQuadMeanAvx2(r0, r1, cw, k) : 0;
        for (int x = done; x < cw; ++x) k[x] = (r0[2 * x] + r0[2 * x + 1] + r1[2 * x] + r1[2 * x + 1]) / 4.f;
      } else {
        for (int x = 0; x < cw; ++x) k[x] = (r0[2 * x] + r0[2 * x + 1] + 0.f + 0.f) / 4.f;
      }
      BokehRowWeightsTable(low ? BokehWeightForm::kBlendUVLow : BokehWeightForm::kBlendUV, k, cw, a);
      BokehBlendRowUVAny(sharp_uv.Row(c), du, dv, k, a, cw,
                      band.chroma.data() + static_cast<size_t>(c - cy0) * 2 * static_cast<size_t>(cw));
    }
  }
  BokehTex luma;
  luma.base = band.luma.data();
  luma.pitch = kw;
  luma.w = width;
  luma.h = height;
  luma.row0 = ly0;
  BokehTex chroma;
  chroma.base = band.chroma.data();
  chroma.pitch = 2 * static_cast<size_t>(cw);
  chroma.w = cw;
  chroma.h = chh;
  chroma.row0 = cy0;
  BokehYuv2RgbaSpan(luma, chroma, out, span);
}

// ---------------------------------------------------------------- background

// m exactly 1 keeps the frame's value s, m > 0 mixes s with the background b
// by the weight a of s, anything else shows the background. `s` and `out`
// may be the same texels (the image form composites in place).
BOKEH_VECTOR void BokehCutRow(const uint8_t* s, const float* __restrict b, const float* __restrict m,
                              const float* __restrict a, int n, int ch, uint8_t* out) {
  for (int x = 0; x < n; ++x) {
    const float sv = static_cast<float>(s[x * ch]) / 255.f;
    const float mixed = a[x] * sv + (1.f - a[x]) * b[x];
    const float v = m[x] == 1.f ? sv : (m[x] > 0.f ? mixed : b[x]);
    out[x * ch] = static_cast<uint8_t>(BokehQuant(v));
  }
}

// "change_background_y": texture 0 the frame's luma, texture 1 the stored
// background (stretched over the frame), texture 2 the smoothed mask at its
// own size; writes texture 3 (luma) and texture 4 (the mask at frame size).
void BokehChangeBackgroundY(const mtl::KernelArgs& args, const mtl::GridBlock& block) {
  const char* name = "change_background_y";
  const BokehTex src = BokehBind(args, 0, mtl::kR8Unorm, name);
  const BokehTex bg = BokehBind(args, 1, mtl::kR8Unorm, name);
  const BokehTex mask = BokehBind(args, 2, mtl::kR32Float, name);
  const BokehTex out = BokehBind(args, 3, mtl::kR8Unorm, name);
  const BokehTex mask_out = BokehBind(args, 4, mtl::kR32Float, name);
  if (src.w < out.w || src.h < out.h || mask_out.w < out.w || mask_out.h < out.h) {
    BokehFault(name, 3, "is larger than texture 0 or 4");
  }
  const BokehSpan span = BokehClip(block, out);
  if (span.Empty()) return;
  const int n = span.x1 - span.x0;
  const BokehTapCols& mcols = BokehTapColsOf(mask.w, out.w, span.x0, n, 2);
  const BokehExpanded m_rows = BokehExpandRowsF(mask, mcols, BokehTapOf(mask.h, out.h, span.y0).i0,
                                                BokehTapOf(mask.h, out.h, span.y1 - 1).i1, 4);
  const BokehSampleCols& bcols = BokehEdgeCols(bg.w, out.w, span.x0, n, 2);
  const BokehRows b_rows = BokehSampledRows(bg, 1, 0, bcols, BokehEdgeRow(bg.h, out.h, span.y0).i0,
                                            BokehEdgeRow(bg.h, out.h, span.y1 - 1).i1, 6);
  float* b = BokehScratch(static_cast<size_t>(n), 7);
  float* a = BokehScratch(static_cast<size_t>(n), 8);
  for (int y = span.y0; y < span.y1; ++y) {
    float* m = mask_out.FRowW(y) + span.x0;
    BokehBilerp(mcols, BokehTapOf(mask.h, out.h, y), m_rows, m);
    const BokehSampleTap by = BokehEdgeRow(bg.h, out.h, y);
    BokehLerpRows(b_rows.Row(by.i0), b_rows.Row(by.i1), by.t, n, b);
    BokehRowWeightsTable(BokehWeightForm::kCut, m, n, a);
    BokehCutRow(src.Row(y) + span.x0, b, m, a, n, 1, out.Row(y) + span.x0);
  }
}

// "change_background_uv": texture 0 the frame's chroma, texture 1 the
// background's chroma, texture 2 the frame-size mask of the luma pass;
// writes texture 3.
void BokehChangeBackgroundUV(const mtl::KernelArgs& args, const mtl::GridBlock& block) {
  const char* name = "change_background_uv";
  const BokehTex src = BokehBind(args, 0, mtl::kRG8Unorm, name);
  const BokehTex bg = BokehBind(args, 1, mtl::kRG8Unorm, name);
  const BokehTex mask = BokehBind(args, 2, mtl::kR32Float, name);
  const BokehTex out = BokehBind(args, 3, mtl::kRG8Unorm, name);
  if (src.w < out.w || src.h < out.h) BokehFault(name, 3, "is larger than texture 0");
  const BokehSpan span = BokehClip(block, out);
  if (span.Empty()) return;
  const int n = span.x1 - span.x0;
  const BokehSampleCols& bcols = BokehEdgeCols(bg.w, out.w, span.x0, n, 3);
  const int first = BokehEdgeRow(bg.h, out.h, span.y0).i0;
  const int last = BokehEdgeRow(bg.h, out.h, span.y1 - 1).i1;
  const BokehRows u_rows = BokehSampledRows(bg, 2, 0, bcols, first, last, 4);
  const BokehRows v_rows = BokehSampledRows(bg, 2, 1, bcols, first, last, 5);
  float* b = BokehScratch(static_cast<size_t>(n), 6);
  float* m = BokehScratch(static_cast<size_t>(n), 7);
  float* a = BokehScratch(static_cast<size_t>(n), 8);
  for (int y = span.y0; y < span.y1; ++y) {
    BokehQuadMeanRow(mask, span.x0, y, n, m);
    BokehRowWeightsTable(BokehWeightForm::kCut, m, n, a);
    const BokehSampleTap by = BokehEdgeRow(bg.h, out.h, y);
    const uint8_t* s = src.Row(y) + 2 * span.x0;
    uint8_t* o = out.Row(y) + 2 * span.x0;
    BokehLerpRows(u_rows.Row(by.i0), u_rows.Row(by.i1), by.t, n, b);
    BokehCutRow(s, b, m, a, n, 2, o);
    BokehLerpRows(v_rows.Row(by.i0), v_rows.Row(by.i1), by.t, n, b);
    BokehCutRow(s + 1, b, m, a, n, 2, o + 1);
  }
}

bool BokehRegisterAll() {
  std::vector<std::string> taken;
  // A blur band first sets up every neighbour its window reaches, a radius
  // of rows above and below it: two bands a worker reread less of them than
  // the default's four.
  auto blur = [&](const char* name, int channels, BokehBlurKind kind) {
    if (channels == 1) {
      BokehAdd(name, [name, kind](const mtl::KernelArgs& a, const mtl::GridBlock& b) { BokehBlur<1>(a, b, kind, name); },
               &taken, 2);
    } else {
      BokehAdd(name, [name, kind](const mtl::KernelArgs& a, const mtl::GridBlock& b) { BokehBlur<2>(a, b, kind, name); },
               &taken, 2);
    }
  };
  blur("image_blur_y", 1, kBokehPlain);
  blur("image_blur_uv", 2, kBokehPlain);
  blur("image_blur_y_spot", 1, kBokehSpot);
  blur("image_blur_uv_spot", 2, kBokehSpot);
  blur("cpu_image_blur_y_spot", 1, kBokehCpuSpot);
  blur("cpu_image_blur_uv_spot", 2, kBokehCpuSpot);
  BokehAdd("resize_and_threshold_coc",
           [](const mtl::KernelArgs& a, const mtl::GridBlock& b) { BokehResizeCoc(a, b, true, "resize_and_threshold_coc"); },
           &taken);
  BokehAdd("resize_and_coc",
           [](const mtl::KernelArgs& a, const mtl::GridBlock& b) { BokehResizeCoc(a, b, false, "resize_and_coc"); }, &taken);
  BokehAdd("gaussian_blur_h",
           [](const mtl::KernelArgs& a, const mtl::GridBlock& b) { BokehGaussian(a, b, true, "gaussian_blur_h"); }, &taken);
  BokehAdd("gaussian_blur_v",
           [](const mtl::KernelArgs& a, const mtl::GridBlock& b) { BokehGaussian(a, b, false, "gaussian_blur_v"); }, &taken);
  BokehAdd("resize_src_y",
           [](const mtl::KernelArgs& a, const mtl::GridBlock& b) { BokehResizeSrc(a, b, false, "resize_src_y"); }, &taken);
  BokehAdd("resize_src_area",
           [](const mtl::KernelArgs& a, const mtl::GridBlock& b) { BokehResizeSrc(a, b, true, "resize_src_area"); }, &taken);
  BokehAdd("convert_to_src_y",
           [](const mtl::KernelArgs& a, const mtl::GridBlock& b) { BokehConvertY(a, b, false, "convert_to_src_y"); }, &taken);
  BokehAdd("convert_to_src_uv",
           [](const mtl::KernelArgs& a, const mtl::GridBlock& b) { BokehConvertUV(a, b, false, "convert_to_src_uv"); },
           &taken);
  BokehAdd("convert_to_src_ylow",
           [](const mtl::KernelArgs& a, const mtl::GridBlock& b) { BokehConvertY(a, b, true, "convert_to_src_ylow"); },
           &taken);
  BokehAdd("convert_to_src_uvlow",
           [](const mtl::KernelArgs& a, const mtl::GridBlock& b) { BokehConvertUV(a, b, true, "convert_to_src_uvlow"); },
           &taken);
  BokehAdd("yuv2rgba", BokehYuv2Rgba, &taken);
  BokehAdd("blend_to_bgra",
           [](const mtl::KernelArgs& a, const mtl::GridBlock& b) { BokehBlendToBgra(a, b, false, "blend_to_bgra"); },
           &taken);
  BokehAdd("blend_to_bgra_low",
           [](const mtl::KernelArgs& a, const mtl::GridBlock& b) { BokehBlendToBgra(a, b, true, "blend_to_bgra_low"); },
           &taken);
  BokehAdd("change_background_y", BokehChangeBackgroundY, &taken);
  BokehAdd("change_background_uv", BokehChangeBackgroundUV, &taken);
  for (const std::string& name : taken) LLOGE << "vxc: RegisterBokehBlurKernels: kernel name taken: " << name;
  return taken.empty();
}

}  // namespace

void BokehRowWeights(BokehWeightForm form, const float* v, int n, float* out, bool vector) {
  if (vector && BokehHasAvx2()) {
    BokehWeightsAvx2(form, v, n, out);
  } else {
    BokehWeightsScalar(form, v, n, out);
  }
}

void BokehRowWeightsTable(BokehWeightForm form, const float* v, int n, float* out, bool vector) {
  if (vector && BokehHasAvx2()) {
    BokehTableWeightsAvx2(form, v, n, out);
  } else {
    BokehTableWeightsScalar(form, v, n, out);
  }
}

void BokehConvertRow(const float* yv, const float* u0, const float* u1, const float* v0, const float* v1, float t,
                     int n, uint8_t* out, bool vector) {
  std::vector<float> uv(static_cast<size_t>(n)), vv(static_cast<size_t>(n));
  if (vector) {
    BokehLerpBgraRow(yv, u0, u1, v0, v1, t, n, uv.data(), vv.data(), out);
    return;
  }
  BokehLerpRows(u0, u1, t, n, uv.data());
  BokehLerpRows(v0, v1, t, n, vv.data());
  BokehBgraRow(yv, uv.data(), vv.data(), n, out);
}

void BokehBlendLumaRow(const float* rx, float ry, const float* a, const float* b, const float* c, const float* e,
                       const uint8_t* sharp, const float* k, const float* w, int n, uint8_t* out, bool vector) {
  std::vector<float> d(static_cast<size_t>(n));
  BokehBilerpBlendY(rx, ry, a, b, c, e, sharp, k, w, n, d.data(), out, vector);
}

float BokehBlurBandSetup(int ch, int kind, const uint8_t* values, size_t values_pitch, int values_w, int values_h,
                         const float* coc, size_t coc_pitch, int coc_w, int coc_h, float r2, float spread, int x0,
                         int y0, int rows, int n, float* out, bool vector) {
  BokehTex src;
  src.base = const_cast<uint8_t*>(values);
  src.pitch = values_pitch;
  src.w = values_w;
  src.h = values_h;
  BokehTex c;
  c.base = reinterpret_cast<uint8_t*>(const_cast<float*>(coc));
  c.pitch = coc_pitch;
  c.w = coc_w;
  c.h = coc_h;
  BokehBand band;
  band.x_origin = x0;
  band.y_origin = y0;
  band.rows = rows;
  band.stride = n;
  const size_t plane = static_cast<size_t>(rows) * static_cast<size_t>(n);
  band.s = out;
  band.p = out + plane;
  band.c = out + 2 * plane;
  for (int k = 0; k < ch; ++k) {
    band.wv[k] = out + (3 + 2 * k) * plane;
    band.w[k] = out + (4 + 2 * k) * plane;
  }
  const auto blur_kind = static_cast<BokehBlurKind>(kind);
  return ch == 2 ? BokehSetupBand<2>(src, c, blur_kind, r2, spread, band, vector)
                 : BokehSetupBand<1>(src, c, blur_kind, r2, spread, band, vector);
}

void BokehWindowRunsRow(const float* hval, int j, bool last_row, int* run, float* val, int* next_row, int stride,
                        bool vector) {
  BokehWindowRuns(hval, j, last_row, run, val, next_row, stride, vector);
}

void BokehCocBlendLumaRow(BokehWeightForm form, const float* rx, float ry, const float* const* coc_rows,
                          const float* const* luma_rows, const uint8_t* sharp, int n, float* k, uint8_t* out,
                          bool vector) {
  const int done = vector && BokehHasAvx2Fma()
                       ? BokehCocBlendYAvx2(form, rx, ry, coc_rows[0], coc_rows[1], coc_rows[2], coc_rows[3],
                                            luma_rows[0], luma_rows[1], luma_rows[2], luma_rows[3], sharp, n, k, out)
                       : 0;
  const int rest = n - done;
  if (rest == 0) return;
  auto at = [done](const float* row) { return row + done; };
  BokehBilerpRow(rx + done, ry, at(coc_rows[0]), at(coc_rows[1]), at(coc_rows[2]), at(coc_rows[3]), rest, k + done);
  std::vector<float> w(static_cast<size_t>(rest)), d(static_cast<size_t>(rest));
  BokehTableWeightsScalar(form, k + done, rest, w.data());
  BokehBilerpBlendY(rx + done, ry, at(luma_rows[0]), at(luma_rows[1]), at(luma_rows[2]), at(luma_rows[3]), sharp + done,
                    k + done, w.data(), rest, d.data(), out + done, false);
}

void BokehBlendChromaRow(const uint8_t* sharp, const float* du, const float* dv, const float* k, const float* w, int n,
                         uint8_t* out, bool vector) {
  BokehBlendRowUVAny(sharp, du, dv, k, w, n, out, vector);
}

void BokehBlurOutputRow(int ch, const float* b, const float* w, const float* q, const uint8_t* src, int n_src, int n,
                        uint8_t* out, bool vector) {
  if (ch == 2) {
    BokehStoreRow<2>(b, w, q, src, n_src, n, out, vector);
  } else {
    BokehStoreRow<1>(b, w, q, src, n_src, n, out, vector);
  }
}

void BokehNormalisedRow(const uint8_t* row, int ch, int n, float* out, bool vector) {
  if (ch == 1) {
    BokehUnormRow(row, n, out, vector);
    return;
  }
  std::vector<float> padded(static_cast<size_t>(std::max(n, 0)) + 2);
  BokehPaddedRow(row, ch, n, padded.data(), vector);
  for (int x = 0; x < n; ++x) out[x] = padded[static_cast<size_t>(x) + 1];
}

void BokehSampleMixRow(const float* f, int size, const int* i0, const int* i1, const float* t, int m, float* out,
                       bool vector) {
  if (vector) {
    BokehSampleCols cols;
    cols.i0.assign(i0, i0 + m);
    cols.i1.assign(i1, i1 + m);
    cols.t.assign(t, t + m);
    cols.FindRuns(size);
    BokehGatherMix(f, size, cols, out);
    return;
  }
  for (int k = 0; k < m; ++k) out[k] = f[i0[k]] * (1.f - t[k]) + f[i1[k]] * t[k];
}

bool RegisterBokehBlurKernels() {
  static const bool registered = BokehRegisterAll();
  return registered;
}

}  // namespace vxc
