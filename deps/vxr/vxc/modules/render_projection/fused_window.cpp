/*
 * Draws a window from two lens images, either straight from the window maps and weights or by
 * replaying records prepared in advance. A pixel is empty, a record (one lens, a byte offset and
 * two fractions) or a table pixel that needs a weighted mean or edge handling. Build classifies
 * the whole window once and stores the result; Render then replays it for new lens images of the
 * same size, step and type, which Fits checks. DrawDirect classifies and draws in a single pass
 * and keeps nothing. Both run rows in parallel and, for two-byte pixels on AVX2 processors, work
 * on eight pixels at a time with the scalar code's order of arithmetic.
 */
#include "render_projection/fused_window.h"

#include "window_render_simulator/stitch_sample.h"

#include <opencv2/core.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vxc {

namespace {

// A normal, not huge weight: a lens with such a weight alone at a pixel is
// stored as its sample (its weighted mean is the sample itself).
inline bool FwAloneWeight(float w) { return w >= std::numeric_limits<float>::min() && w <= 1e30f; }

// A lens-image position of a normalised map value: limited to the last
// column or row, then to 0.
inline float FwLensPos(float v, int size) {
  // With size 100, a value of 0.5 gives 50, 1.2 gives 120 and is limited to 99, and -0.1 gives -10
  // and is raised to 0.
  const float last = static_cast<float>(size - 1);
  float p = v * static_cast<float>(size);
  // The comparison is written so that a NaN fails it and becomes the last position. Swapping the
  // operands or the branches would let the NaN through to the integer conversions that follow.
  p = p < last ? p : last;
  return p > 0.f ? p : 0.f;
}


// A pixel of one lens alone away from the lens's last row and column: the
// right and lower neighbours are the next element and the next row.
template <typename T, int N>
inline void FwPutRecord(const uchar* base, size_t step, uint32_t off, float fx, float fy, int cap, T* out) {
  // The offset already holds row and column, so no multiplication is left per pixel. The caller
  // guarantees a right and a lower neighbour; without them these reads would leave the row or the
  // image.
  const T* r0 = reinterpret_cast<const T*>(base + off);
  const T* r1 = reinterpret_cast<const T*>(base + off + step);
  // The four weights add up to 1. With fx 0.25 and fy 0.5 they are 0.375, 0.125, 0.375 and 0.125;
  // samples 10 and 20 above 30 and 40 then give 22.5, which is stored as 22.
  const float w00 = (1.f - fx) * (1.f - fy), w01 = fx * (1.f - fy), w10 = (1.f - fx) * fy, w11 = fx * fy;
  for (int c = 0; c < N; ++c) {
    const float v = w00 * r0[c] + w01 * r0[N + c] + w10 * r1[c] + w11 * r1[N + c];
    // The sum is truncated, not rounded, and then limited to cap. FwBlendAvx2 does the same, so a
    // pixel does not change with the path that draws it.
    out[c] = static_cast<T>(std::min(static_cast<int>(static_cast<T>(v)), cap));
  }
}

// Draws one table pixel at its own column of the row. A single part without sum is truncated like
// a record, while a sum is a weighted mean with a rounding half added, so the two branches can't
// be merged without changing results.
template <typename T, int N>
inline void FwPutTable(const std::vector<cv::Mat>& lenses, const FusedWindow::TablePixel& t, int cap, float maxv,
                       T* row) {
  T* out = row + static_cast<size_t>(t.col) * N;
  float p[N];
  if (!t.sum) {
    // This lens is alone but sits on its last row or column, where FwPutRecord would read a
    // neighbour that does not exist.
    stitcher::SrLensSample<T, N>(lenses[t.parts[0].lens], t.parts[0].px, t.parts[0].py, p);
    for (int c = 0; c < N; ++c) out[c] = static_cast<T>(std::min(static_cast<int>(p[c]), cap));
    return;
  }
  float acc[N] = {};
  float S = 0.f;
  for (int k = 0; k < t.count; ++k) {
    const FusedWindow::Term& q = t.parts[k];
    stitcher::SrLensSample<T, N>(lenses[q.lens], q.px, q.py, p);
    for (int c = 0; c < N; ++c) acc[c] += p[c] * q.w;
    S += q.w;
  }
  // The divisor falls back to 1 when the weights do not add up to something above 0, which avoids
  // a division by zero.
  const float D = S > 0.f ? S : 1.f;
  // Samples 100 and 200 with weights 0.25 and 0.75 add up to 175, and 175.5 goes into SrStore.
  // maxv stands first in std::min on purpose: if the mean is NaN the comparison fails and maxv is
  // stored.
  for (int c = 0; c < N; ++c) out[c] = stitcher::SrStore<T>(std::min(maxv, acc[c] / D + 0.5f));
}

// What window pixel i is: kEmpty (no lens sees it), a record (one lens
// alone, away from its last row and column; with its fractions) or kTable
// (with its table entry).
uint32_t FwClassify(const float* const a[2], const cv::Vec2f* const m[2], int i, const std::vector<cv::Mat>& lenses,
                    size_t esize, float& fx, float& fy, FusedWindow::TablePixel& t) {
  // seen is a score rather than a plain count: 0 is empty, 1 is one lens alone with an ordinary
  // weight, and 2 or more takes the weighted mean. Weights 0.4 and 0 score 1, while 0.4 and 0.6
  // score 2.
  int seen = 0, first = 0;
  bool ok[2];
  for (int k = 0; k < 2; ++k) {
    // The weight alone decides; any map value, a NaN included, has a
    // position once clamped into the lens.
    const float w = a[k][i];
    // A NaN weight fails this test, so its lens counts as not seeing the pixel.
    ok[k] = w > 0.f;
    if (!ok[k]) continue;
    if (seen == 0) first = k;
    // A tiny or huge weight scores 2 even when its lens is alone. Multiplying and dividing by such
    // a weight need not give the sample back, so the pixel has to go through the real mean.
    seen += FwAloneWeight(w) ? 1 : 2;
  }
  // Callers store the fractions for every pixel, so they are set to 0 here for the kinds that do
  // not use them.
  fx = fy = 0.f;
  if (seen == 0) return FusedWindow::kEmpty;
  t.col = i;
  if (seen == 1) {
    const cv::Mat& L = lenses[static_cast<size_t>(first)];
    const float px = FwLensPos(m[first][i][0], L.cols), py = FwLensPos(m[first][i][1], L.rows);
    const int x0 = static_cast<int>(px), y0 = static_cast<int>(py);
    // Both neighbours must exist for a record. A position limited to the last column or row fails
    // here, and a lens with a single row or column never yields a record.
    if (x0 + 1 < L.cols && y0 + 1 < L.rows) {
      fx = px - static_cast<float>(x0);
      fy = py - static_cast<float>(y0);
      // The code packs the lens and the byte offset into one word. With a step of 1920 and
      // two-byte pixels, column 10 of row 3 is at 3 * 1920 + 10 * 2 = 5780. The step is baked in,
      // so the code holds only for images with that step.
      return (first == 1 ? FusedWindow::kLensBit : 0u) |
             static_cast<uint32_t>(static_cast<size_t>(y0) * L.step[0] + static_cast<size_t>(x0) * esize);
    }
    t.sum = false;
    t.count = 1;
    t.parts[0] = FusedWindow::Term{first, px, py, a[first][i]};
    return FusedWindow::kTable;
  }
  t.sum = true;
  // Parts are added in lens order, starting at the first lens that sees the pixel. The count grows
  // from its value on entry, so every call needs a fresh TablePixel. A lens alone with an extreme
  // weight ends up here as a sum of one part.
  for (int k = first; k < 2; ++k) {
    if (!ok[k]) continue;
    const cv::Mat& L = lenses[static_cast<size_t>(k)];
    t.parts[t.count++] = FusedWindow::Term{k, FwLensPos(m[k][i][0], L.cols), FwLensPos(m[k][i][1], L.rows), a[k][i]};
  }
  return FusedWindow::kTable;
}

// Window pixel i drawn straight from the window maps.
template <typename T, int N>
inline void FwPutDirect(const float* const a[2], const cv::Vec2f* const m[2], int i,
                        const std::vector<cv::Mat>& lenses, int cap, float maxv, T* row) {
  float fx, fy;
  FusedWindow::TablePixel t;
  // Both lenses have the same type once FwCovers has passed, so the element size of lens 0 serves
  // for either.
  const uint32_t c = FwClassify(a, m, i, lenses, lenses[0].elemSize(), fx, fy, t);
  if (c == FusedWindow::kEmpty) {
    std::memset(row + static_cast<size_t>(i) * N, 0, sizeof(T) * N);
  } else if (c == FusedWindow::kTable) {
    FwPutTable<T, N>(lenses, t, cap, maxv, row);
  } else {
    const cv::Mat& L = lenses[(c & FusedWindow::kLensBit) ? 1 : 0];
    FwPutRecord<T, N>(L.data, L.step[0], c & FusedWindow::kOffsetMask, fx, fy, cap, row + static_cast<size_t>(i) * N);
  }
}

// Whether the records can stand for the stitch renderer over these maps
// and lens images (see Build).
bool FwCovers(const std::vector<cv::Mat>& maps, const std::vector<cv::Mat>& alphas,
              const std::vector<cv::Mat>& lenses) {
  // The counts are checked first because the lines below index both lenses. Callers rely on this
  // function having passed before they classify a pixel or pick a pixel type.
  if (maps.size() != 2 || alphas.size() != 2 || lenses.size() != 2) return false;
  const cv::Size size = maps[0].size();
  if (size.width < 2 || size.height < 2) return false;
  for (int k = 0; k < 2; ++k) {
    if (maps[k].type() != CV_32FC2 || maps[k].size() != size || maps[k].dims != 2) return false;
    if (alphas[k].type() != CV_32FC1 || alphas[k].size() != size || alphas[k].dims != 2) return false;
    const cv::Mat& L = lenses[k];
    if (L.empty() || L.dims != 2 || L.type() != lenses[0].type()) return false;
    // Offsets of the records must fit their 28 bits.
    if (static_cast<double>(L.rows) * static_cast<double>(L.step[0]) >= static_cast<double>(FusedWindow::kOffsetMask))
      return false;
  }
  const int depth = lenses[0].depth(), N = lenses[0].channels();
  // These limits leave exactly the four types that the switches in DrawDirect and Render handle.
  if ((depth != CV_8U && depth != CV_16U) || N < 1 || N > 2) return false;
  return true;
}

#if defined(__x86_64__)
bool FwHasAvx2() {
  // The processor is asked once, and later calls reuse the answer.
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

// Eight truncated bilinear sums of the corners a, b (top row), c, d,
// limited to cap.
__attribute__((target("avx2"), always_inline)) inline __m256i FwBlendAvx2(const __m256* w, __m256i a, __m256i b,
                                                                          __m256i c, __m256i d, __m256i cap) {
  // The products are added in the same order as in FwPutRecord. Another grouping, or fused
  // multiply-adds, could round differently and shift a truncated result by one.
  __m256 v = _mm256_add_ps(_mm256_mul_ps(w[0], _mm256_cvtepi32_ps(a)), _mm256_mul_ps(w[1], _mm256_cvtepi32_ps(b)));
  v = _mm256_add_ps(v, _mm256_mul_ps(w[2], _mm256_cvtepi32_ps(c)));
  v = _mm256_add_ps(v, _mm256_mul_ps(w[3], _mm256_cvtepi32_ps(d)));
  return _mm256_min_epi32(_mm256_cvttps_epi32(v), cap);
}

// Eight 32-bit words at the byte offsets `at` from `base`, one load each:
// on processors whose gather instruction runs as microcode, single loads
// put together are several times faster.
__attribute__((target("avx2"), always_inline)) inline __m256i FwLoadWords8Avx2(const uchar* base, __m256i at) {
  // The offsets are signed, because lens 1's image may lie below the base address. Each load takes
  // four bytes, which is one two-byte pixel and its right neighbour, so the pixel must not be in
  // the last column.
  alignas(32) int32_t k[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(k), at);
  int32_t w[8];
  for (int i = 0; i < 8; ++i) std::memcpy(&w[i], base + k[i], 4);
  return _mm256_setr_epi32(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]);
}

// Eight pixels of one lens each, their top-left samples at byte offsets
// `top` from `base` and the samples below at `bottom`: each corner row is
// one 32-bit word, the top-left pixel in its low half and its right
// neighbour in its high half. The arithmetic is the scalar record's lane
// by lane, without fused multiply-adds.
template <typename T, int N>
__attribute__((target("avx2"), always_inline)) inline void FwGatherStoreAvx2(const uchar* base, __m256i top,
                                                                             __m256i bottom, __m256 fx, __m256 fy,
                                                                             __m256i vcap, T* out) {
  const __m256 one = _mm256_set1_ps(1.f);
  const __m256i low16 = _mm256_set1_epi32(0xFFFF);
  const __m256i low8 = _mm256_set1_epi32(0xFF);
  const __m256i t = FwLoadWords8Avx2(base, top);
  const __m256i b = FwLoadWords8Avx2(base, bottom);
  const __m256 gx = _mm256_sub_ps(one, fx), gy = _mm256_sub_ps(one, fy);
  const __m256 w[4] = {_mm256_mul_ps(gx, gy), _mm256_mul_ps(fx, gy), _mm256_mul_ps(gx, fy), _mm256_mul_ps(fx, fy)};
  __m256i word;
  if constexpr (sizeof(T) == 2) {
    word = FwBlendAvx2(w, _mm256_and_si256(t, low16), _mm256_srli_epi32(t, 16), _mm256_and_si256(b, low16),
                       _mm256_srli_epi32(b, 16), vcap);
  } else {
    // For two 8-bit channels a word holds, from its low byte up, channel 0 and channel 1 of the
    // left pixel, then the same of the right one. Each channel is blended on its own, and the
    // results are put back side by side in the low 16 bits.
    const __m256i c0 = FwBlendAvx2(w, _mm256_and_si256(t, low8), _mm256_and_si256(_mm256_srli_epi32(t, 16), low8),
                                   _mm256_and_si256(b, low8), _mm256_and_si256(_mm256_srli_epi32(b, 16), low8), vcap);
    const __m256i c1 = FwBlendAvx2(w, _mm256_and_si256(_mm256_srli_epi32(t, 8), low8), _mm256_srli_epi32(t, 24),
                                   _mm256_and_si256(_mm256_srli_epi32(b, 8), low8), _mm256_srli_epi32(b, 24), vcap);
    word = _mm256_or_si256(c0, _mm256_slli_epi32(c1, 8));
  }
  // Eight two-byte pixels, in order.
  const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(word, word), 0x08);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
}

// Eight record pixels of two-byte pixels (16-bit grey or 8-bit two-channel).
template <typename T, int N>
__attribute__((target("avx2"))) int FwRowAvx2(const uint32_t* code, const float* fxs, const float* fys, int cols,
                                              const uchar* base, int delta, int step0, int step1, int cap, T* out) {
  // Draws the records and empty pixels of a row in groups of eight and returns the first column it
  // did not reach: with 20 columns it returns 16, and the caller draws the last four. Table pixels
  // are passed over and keep their old contents until RenderRows fills them.
  static_assert(sizeof(T) * N == 2, "two-byte pixels");
  const __m256i special = _mm256_set1_epi32(static_cast<int>(FusedWindow::kTable));
  const __m256i lensBit = _mm256_set1_epi32(static_cast<int>(FusedWindow::kLensBit));
  const __m256i offMask = _mm256_set1_epi32(static_cast<int>(FusedWindow::kOffsetMask));
  const __m256i vdelta = _mm256_set1_epi32(delta);
  const __m256i vstep0 = _mm256_set1_epi32(step0), vstep1 = _mm256_set1_epi32(step1);
  const __m256i vcap = _mm256_set1_epi32(cap);
  int i = 0;
  for (; i + 8 <= cols; i += 8) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(code + i));
    // The kTable bit is set in kEmpty too, so one test finds both kinds. Their low bits are not
    // offsets and must not reach the loads below.
    if (!_mm256_testz_si256(c, special)) {
      // A table pixel or one without a lens among the eight: one at a time.
      for (int j = i; j < i + 8; ++j) {
        const uint32_t cj = code[j];
        if (cj & FusedWindow::kTable) {
          if (cj == FusedWindow::kEmpty) std::memset(out + static_cast<size_t>(j) * N, 0, sizeof(T) * N);
          continue;
        }
        const bool second = (cj & FusedWindow::kLensBit) != 0;
        FwPutRecord<T, N>(base + (second ? delta : 0), static_cast<size_t>(second ? step1 : step0),
                          cj & FusedWindow::kOffsetMask, fxs[j], fys[j], cap, out + static_cast<size_t>(j) * N);
      }
      continue;
    }
    // The mask is all ones where lens 1 is used, so the AND below adds delta to those lanes only,
    // and the blend picks that lens's own step.
    const __m256i second = _mm256_cmpeq_epi32(_mm256_and_si256(c, lensBit), lensBit);
    const __m256i top = _mm256_add_epi32(_mm256_and_si256(c, offMask), _mm256_and_si256(second, vdelta));
    const __m256i bottom = _mm256_add_epi32(top, _mm256_blendv_epi8(vstep0, vstep1, second));
    FwGatherStoreAvx2<T, N>(base, top, bottom, _mm256_loadu_ps(fxs + i), _mm256_loadu_ps(fys + i), vcap,
                            out + static_cast<size_t>(i) * N);
  }
  return i;
}
// One lens's sizes as the direct row reads them.
struct FwLensGeom {
  int cols, rows, step;
};

// Eight window pixels at a time straight from the window maps: a group in
// which every pixel is seen by one lens alone, away from its last row and
// column, is read at once; any other group pixel by pixel.
template <typename T, int N>
__attribute__((target("avx2"))) void FwDirectRowAvx2(const float* const a[2], const cv::Vec2f* const m[2], int cols,
                                                     const std::vector<cv::Mat>& lenses, const FwLensGeom* g,
                                                     int delta, int cap, float maxv, T* out) {
  static_assert(sizeof(T) * N == 2, "two-byte pixels");
  const __m256 zero = _mm256_setzero_ps();
  const __m256 least = _mm256_set1_ps(std::numeric_limits<float>::min()), most = _mm256_set1_ps(1e30f);
  const __m256 fcols[2] = {_mm256_set1_ps(static_cast<float>(g[0].cols)), _mm256_set1_ps(static_cast<float>(g[1].cols))};
  const __m256 frows[2] = {_mm256_set1_ps(static_cast<float>(g[0].rows)), _mm256_set1_ps(static_cast<float>(g[1].rows))};
  const __m256 lastX[2] = {_mm256_set1_ps(static_cast<float>(g[0].cols - 1)),
                           _mm256_set1_ps(static_cast<float>(g[1].cols - 1))};
  const __m256 lastY[2] = {_mm256_set1_ps(static_cast<float>(g[0].rows - 1)),
                           _mm256_set1_ps(static_cast<float>(g[1].rows - 1))};
  const __m256i icols[2] = {_mm256_set1_epi32(g[0].cols), _mm256_set1_epi32(g[1].cols)};
  const __m256i irows[2] = {_mm256_set1_epi32(g[0].rows), _mm256_set1_epi32(g[1].rows)};
  const __m256i step0 = _mm256_set1_epi32(g[0].step), step1 = _mm256_set1_epi32(g[1].step);
  const __m256i esize = _mm256_set1_epi32(static_cast<int>(sizeof(T) * N)), one = _mm256_set1_epi32(1);
  const __m256i vdelta = _mm256_set1_epi32(delta), vcap = _mm256_set1_epi32(cap);
  const uchar* base = lenses[0].data;
  int i = 0;
  for (; i + 8 <= cols; i += 8) {
    __m256 u[2], v[2], ok[2], alone[2];
    for (int k = 0; k < 2; ++k) {
      const float* pf = reinterpret_cast<const float*>(m[k] + i);
      const __m256 lo = _mm256_loadu_ps(pf), hi = _mm256_loadu_ps(pf + 8);
      // The map stores x and y in turn. The shuffle collects the x values but leaves the pairs in
      // the order 0-1, 4-5, 2-3, 6-7; the permute swaps the middle two pairs. The y values are
      // treated alike below.
      u[k] = _mm256_castpd_ps(
          _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0))), 0xD8));
      v[k] = _mm256_castpd_ps(
          _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1))), 0xD8));
      const __m256 w = _mm256_loadu_ps(a[k] + i);
      // Ordered comparisons are false for NaN, just like the scalar tests in FwClassify.
      ok[k] = _mm256_cmp_ps(w, zero, _CMP_GT_OQ);
      alone[k] = _mm256_and_ps(_mm256_cmp_ps(w, least, _CMP_GE_OQ), _mm256_cmp_ps(w, most, _CMP_LE_OQ));
    }
    // A lane passes when one lens has an ordinary weight and the other does not see the pixel.
    // That is the case of a score of 1 in FwClassify, and the two must stay in step.
    const __m256 first = _mm256_andnot_ps(ok[1], _mm256_and_ps(ok[0], alone[0]));
    const __m256 second = _mm256_andnot_ps(ok[0], _mm256_and_ps(ok[1], alone[1]));
    bool whole = _mm256_movemask_ps(_mm256_or_ps(first, second)) == 0xFF;
    if (whole) {
      const __m256 sel = second;
      const __m256i isel = _mm256_castps_si256(sel);
      __m256 px = _mm256_mul_ps(_mm256_blendv_ps(u[0], u[1], sel), _mm256_blendv_ps(fcols[0], fcols[1], sel));
      __m256 py = _mm256_mul_ps(_mm256_blendv_ps(v[0], v[1], sel), _mm256_blendv_ps(frows[0], frows[1], sel));
      // min and max return their second operand when the first is NaN, so a NaN position becomes
      // the last one, as in FwLensPos. The order of the operands matters.
      px = _mm256_max_ps(_mm256_min_ps(px, _mm256_blendv_ps(lastX[0], lastX[1], sel)), zero);
      py = _mm256_max_ps(_mm256_min_ps(py, _mm256_blendv_ps(lastY[0], lastY[1], sel)), zero);
      const __m256i x0 = _mm256_cvttps_epi32(px), y0 = _mm256_cvttps_epi32(py);
      // The right and lower neighbours inside the lens.
      const __m256i inside =
          _mm256_and_si256(_mm256_cmpgt_epi32(_mm256_blendv_epi8(icols[0], icols[1], isel), _mm256_add_epi32(x0, one)),
                           _mm256_cmpgt_epi32(_mm256_blendv_epi8(irows[0], irows[1], isel), _mm256_add_epi32(y0, one)));
      whole = _mm256_movemask_ps(_mm256_castsi256_ps(inside)) == 0xFF;
      if (whole) {
        const __m256i step = _mm256_blendv_epi8(step0, step1, isel);
        // This is the byte offset of the record, computed per lane and moved by delta for lens 1.
        // FwOneBase has made sure that it fits 32 bits.
        const __m256i top = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(y0, step), _mm256_mullo_epi32(x0, esize)),
                                             _mm256_and_si256(isel, vdelta));
        const __m256i bottom = _mm256_add_epi32(top, step);
        const __m256 fx = _mm256_sub_ps(px, _mm256_cvtepi32_ps(x0)), fy = _mm256_sub_ps(py, _mm256_cvtepi32_ps(y0));
        FwGatherStoreAvx2<T, N>(base, top, bottom, fx, fy, vcap, out + static_cast<size_t>(i) * N);
        continue;
      }
    }
    // One unsuitable pixel sends its whole group here, including those that only fail the
    // neighbour test. FwPutDirect takes the absolute column, so out stays the start of the row.
    for (int j = i; j < i + 8; ++j) FwPutDirect<T, N>(a, m, j, lenses, cap, maxv, out);
  }
  for (; i < cols; ++i) FwPutDirect<T, N>(a, m, i, lenses, cap, maxv, out);
}
#endif

// The distance from lens 0's image to lens 1's when every byte offset of
// both then fits 32 bits.
bool FwOneBase(const std::vector<cv::Mat>& lenses, int& delta) {
  // For example, two images of 32,000,000 bytes whose starts are 1,000,000,000 bytes apart pass,
  // since 1,032,000,000 is below the 32-bit limit. The sums are done in double so that the check
  // itself can't overflow. On failure delta is left alone and the caller uses the scalar path.
  const std::ptrdiff_t d = lenses[1].data - lenses[0].data;
  const double span0 = static_cast<double>(lenses[0].rows) * static_cast<double>(lenses[0].step[0]);
  const double span1 = static_cast<double>(lenses[1].rows) * static_cast<double>(lenses[1].step[0]);
  const double top = static_cast<double>(std::numeric_limits<int>::max());
  if (d < std::numeric_limits<int>::min() || static_cast<double>(d) + span1 >= top || span0 >= top) return false;
  delta = static_cast<int>(d);
  return true;
}

// Row r of both lenses' weights and window maps as the stitch renderer
// samples them at whole positions (a corner of weight 0 that is not finite
// still makes a sample NaN); narrow maps leave the marker out of their
// blend, as it does.
// Which rows of both lenses' window maps and weights hold finite values
// only, for one draw or one build.
struct FwFiniteRows {
  FwFiniteRows(const std::vector<cv::Mat>& maps, const std::vector<cv::Mat>& alphas)
      : map{stitcher::SrFiniteRows(maps[0]), stitcher::SrFiniteRows(maps[1])},
        alpha{stitcher::SrFiniteRows(alphas[0]), stitcher::SrFiniteRows(alphas[1])} {}
  // Index 0 and 1 are the lenses. The object is made once before the parallel loop and then shared
  // by all its ranges.
  stitcher::SrFiniteRows map[2], alpha[2];
};

// Supplies both lenses' weights and map values for one row. The vectors are scratch space handed
// over again for every row, so use the returned pointers only until the next call to Row, and give
// each parallel range an object of its own.
struct FwRowSamples {
  std::vector<float> map[2], alpha[2];
  void Row(const std::vector<cv::Mat>& maps, const std::vector<cv::Mat>& alphas, const FwFiniteRows& finite,
           cv::Vec2f invalid, int r, const float* a[2], const cv::Vec2f* m[2]) {
    // Fits compares the marker under this same width limit. If one limit changes, the other must
    // follow, or records built with another marker could be accepted.
    const bool skip = maps[0].cols < 200;
    const float marker[2] = {invalid[0], invalid[1]};
    for (int k = 0; k < 2; ++k) {
      a[k] = stitcher::SrWholeSamples<1>(alphas[k], r, false, false, marker, alpha[k], finite.alpha[k].Pair(r));
      m[k] = reinterpret_cast<const cv::Vec2f*>(
          stitcher::SrWholeSamples<2>(maps[k], r, false, skip, marker, map[k], finite.map[k].Pair(r)));
    }
  }
};

// Draws rows r0 up to but not including r1. The vector path is compiled only for two-byte pixels
// and taken only when AVX2 is present and one base address reaches both lenses; otherwise every
// pixel goes through FwPutDirect.
template <typename T, int N>
void FwDirectRows(const std::vector<cv::Mat>& maps, const std::vector<cv::Mat>& alphas, const FwFiniteRows& finite,
                  const std::vector<cv::Mat>& lenses, cv::Vec2f invalid, float maxv, cv::Mat& dst, int r0, int r1) {
  const int cap = static_cast<int>(stitcher::SrStore<T>(maxv));
  const int W = dst.cols;
#if defined(__x86_64__)
  int delta = 0;
  bool vector = false;
  FwLensGeom g[2];
  if constexpr (sizeof(T) * N == 2) {
    vector = FwHasAvx2() && FwOneBase(lenses, delta);
    // The step fits an int because FwCovers keeps rows times step below the offset mask.
    for (int k = 0; k < 2; ++k) g[k] = {lenses[k].cols, lenses[k].rows, static_cast<int>(lenses[k].step[0])};
  }
#endif
  FwRowSamples samples;
  for (int r = r0; r < r1; ++r) {
    const float* a[2];
    const cv::Vec2f* m[2];
    samples.Row(maps, alphas, finite, invalid, r, a, m);
    T* out = dst.ptr<T>(r);
#if defined(__x86_64__)
    if constexpr (sizeof(T) * N == 2) {
      if (vector) {
        FwDirectRowAvx2<T, N>(a, m, W, lenses, g, delta, cap, maxv, out);
        continue;
      }
    }
#endif
    for (int i = 0; i < W; ++i) FwPutDirect<T, N>(a, m, i, lenses, cap, maxv, out);
  }
}

}  // namespace

// Returns false before any pixel is written when the inputs are not covered or dst does not
// already have the maps' size and the lenses' type; dst is not allocated here. No member is read
// or changed, so it works without a Build.
bool FusedWindow::DrawDirect(const std::vector<cv::Mat>& maps, const std::vector<cv::Mat>& alphas,
                             const std::vector<cv::Mat>& lenses, double maxValue, cv::Vec2f invalid, cv::Mat& dst) {
  if (!FwCovers(maps, alphas, lenses)) return false;
  if (dst.dims != 2 || dst.size() != maps[0].size() || dst.type() != lenses[0].type()) return false;
  const float maxv = static_cast<float>(maxValue);
  const FwFiniteRows finite(maps, alphas);
  // Ranges cover separate rows of dst, so they write without locking.
  tbb::parallel_for(tbb::blocked_range<int>(0, dst.rows, 8), [&](const tbb::blocked_range<int>& range) {
    switch (dst.type()) {
      case CV_8UC1: FwDirectRows<uchar, 1>(maps, alphas, finite, lenses, invalid, maxv, dst, range.begin(), range.end()); break;
      case CV_8UC2: FwDirectRows<uchar, 2>(maps, alphas, finite, lenses, invalid, maxv, dst, range.begin(), range.end()); break;
      case CV_16UC1: FwDirectRows<ushort, 1>(maps, alphas, finite, lenses, invalid, maxv, dst, range.begin(), range.end()); break;
      case CV_16UC2: FwDirectRows<ushort, 2>(maps, alphas, finite, lenses, invalid, maxv, dst, range.begin(), range.end()); break;
      default: break;
    }
  });
  return true;
}

// Marks the records invalid and empties them. The vectors keep their capacity, which lets a later
// Build of a similar size reuse the memory.
void FusedWindow::Clear() {
  valid_ = false;
  code_.clear();
  fx_.clear();
  fy_.clear();
  table_.clear();
  row_start_.clear();
}

// Prepares the records for Render. Old records are dropped first, so after a false return nothing
// is left to render. The lens images supply only their geometry and type here; their pixels are
// not read, which is why the result can be replayed on later frames.
bool FusedWindow::Build(const std::vector<cv::Mat>& maps, const std::vector<cv::Mat>& alphas,
                        const std::vector<cv::Mat>& lenses, double maxValue, cv::Vec2f invalid) {
  Clear();
  if (!FwCovers(maps, alphas, lenses)) return false;
  const cv::Size size = maps[0].size();
  const size_t esize = lenses[0].elemSize();

  const int W = size.width, H = size.height;
  code_.resize(static_cast<size_t>(W) * H);
  fx_.resize(code_.size());
  fy_.resize(code_.size());
  // Each row collects its table pixels in its own vector, so parallel ranges never append to a
  // shared one. They are joined in row order afterwards.
  std::vector<std::vector<TablePixel>> rows(static_cast<size_t>(H));
  const FwFiniteRows finite(maps, alphas);
  tbb::parallel_for(tbb::blocked_range<int>(0, H, 8), [&](const tbb::blocked_range<int>& range) {
    FwRowSamples samples;
    for (int r = range.begin(); r < range.end(); ++r) {
      const float* a[2];
      const cv::Vec2f* m[2];
      samples.Row(maps, alphas, finite, invalid, r, a, m);
      uint32_t* code = code_.data() + static_cast<size_t>(r) * W;
      float* fx = fx_.data() + static_cast<size_t>(r) * W;
      float* fy = fy_.data() + static_cast<size_t>(r) * W;
      std::vector<TablePixel>& table = rows[static_cast<size_t>(r)];
      for (int i = 0; i < W; ++i) {
        TablePixel t;
        code[i] = FwClassify(a, m, i, lenses, esize, fx[i], fy[i], t);
        if (code[i] == kTable) table.push_back(t);
      }
    }
  });
  // Entry r is where row r starts in table_, and the extra last entry closes the final row. Rows
  // with 2, 0 and 3 table pixels give 0, 2, 2, 5.
  row_start_.assign(static_cast<size_t>(H) + 1, 0);
  size_t total = 0;
  for (int r = 0; r < H; ++r) {
    row_start_[static_cast<size_t>(r)] = static_cast<int>(total);
    total += rows[static_cast<size_t>(r)].size();
  }
  row_start_[static_cast<size_t>(H)] = static_cast<int>(total);
  table_.reserve(total);
  for (const std::vector<TablePixel>& t : rows) table_.insert(table_.end(), t.begin(), t.end());
  width_ = W;
  height_ = H;
  type_ = lenses[0].type();
  max_value_ = maxValue;
  invalid_ = invalid;
  for (int k = 0; k < 2; ++k) {
    lens_size_[k] = lenses[static_cast<size_t>(k)].size();
    lens_step_[k] = lenses[static_cast<size_t>(k)].step[0];
  }
  // Set last, once everything that Fits compares has been stored.
  valid_ = true;
  return true;
}

// Tells whether the stored records hold for these images and settings. Size and step must match
// exactly because the offsets and the edge decisions were derived from them. The image addresses
// may differ from call to call, since offsets count from each image's start.
bool FusedWindow::Fits(const std::vector<cv::Mat>& lenses, const cv::Mat& dst, double maxValue,
                       cv::Vec2f invalid) const {
  if (!valid_ || lenses.size() != 2 || maxValue != max_value_) return false;
  // The marker decides only the samples of narrow maps.
  if (width_ < 200 && !(invalid[0] == invalid_[0] && invalid[1] == invalid_[1])) return false;
  if (dst.dims != 2 || dst.rows != height_ || dst.cols != width_ || dst.type() != type_) return false;
  for (int k = 0; k < 2; ++k) {
    const cv::Mat& L = lenses[static_cast<size_t>(k)];
    if (L.dims != 2 || L.type() != type_ || L.size() != lens_size_[k] || L.step[0] != lens_step_[k]) return false;
  }
  return true;
}

// Draws rows r0 up to but not including r1 in two steps: records and empty pixels first, then the
// row's table pixels. The steps write different columns, and together they cover the whole row.
template <typename T, int N>
void FusedWindow::RenderRows(const std::vector<cv::Mat>& lenses, cv::Mat& dst, int r0, int r1) const {
  const float maxv = static_cast<float>(max_value_);
  const int cap = static_cast<int>(stitcher::SrStore<T>(maxv));
  const uchar* base0 = lenses[0].data;
  const uchar* base1 = lenses[1].data;
  const size_t step0 = lenses[0].step[0], step1 = lenses[1].step[0];
#if defined(__x86_64__)
  // One load base for both lenses: lens 1's offsets are moved by the
  // distance between the images, where every offset then fits 32 bits.
  bool vector = false;
  int delta = 0;
  // The same conditions as in FwOneBase. If they fail, i stays 0 and the scalar loop below draws
  // the full row.
  if constexpr (sizeof(T) * N == 2) {
    const std::ptrdiff_t d = base1 - base0;
    const double span = static_cast<double>(lenses[1].rows) * static_cast<double>(step1);
    vector = FwHasAvx2() && d >= std::numeric_limits<int>::min() &&
             static_cast<double>(d) + span < static_cast<double>(std::numeric_limits<int>::max()) &&
             static_cast<double>(lenses[0].rows) * static_cast<double>(step0) <
                 static_cast<double>(std::numeric_limits<int>::max());
    delta = vector ? static_cast<int>(d) : 0;
  }
#endif
  for (int r = r0; r < r1; ++r) {
    const uint32_t* code = code_.data() + static_cast<size_t>(r) * width_;
    const float* fx = fx_.data() + static_cast<size_t>(r) * width_;
    const float* fy = fy_.data() + static_cast<size_t>(r) * width_;
    T* out = dst.ptr<T>(r);
    int i = 0;
#if defined(__x86_64__)
    if constexpr (sizeof(T) * N == 2) {
      if (vector)
        i = FwRowAvx2<T, N>(code, fx, fy, width_, base0, delta, static_cast<int>(step0), static_cast<int>(step1), cap,
                            out);
    }
#endif
    for (; i < width_; ++i) {
      const uint32_t c = code[i];
      // This also catches kEmpty, which is cleared at once; real table pixels wait for the loop
      // after this one.
      if (c & kTable) {
        if (c == kEmpty) std::memset(out + static_cast<size_t>(i) * N, 0, sizeof(T) * N);
        continue;
      }
      const bool second = (c & kLensBit) != 0;
      FwPutRecord<T, N>(second ? base1 : base0, second ? step1 : step0, c & kOffsetMask, fx[i], fy[i], cap,
                        out + static_cast<size_t>(i) * N);
    }
    const int e = row_start_[static_cast<size_t>(r) + 1];
    for (int t = row_start_[static_cast<size_t>(r)]; t < e; ++t) FwPutTable<T, N>(lenses, table_[static_cast<size_t>(t)], cap, maxv, out);
  }
}

// Passes its own stored maximum and marker to Fits, so the check comes down to the images and dst.
// When they do not fit, or nothing has been built, it returns without drawing and without a
// signal; a caller that needs to know must ask Fits first.
void FusedWindow::Render(const std::vector<cv::Mat>& lenses, cv::Mat& dst) const {
  if (!Fits(lenses, dst, max_value_, invalid_)) return;
  tbb::parallel_for(tbb::blocked_range<int>(0, height_, 8), [&](const tbb::blocked_range<int>& range) {
    switch (type_) {
      case CV_8UC1: RenderRows<uchar, 1>(lenses, dst, range.begin(), range.end()); break;
      case CV_8UC2: RenderRows<uchar, 2>(lenses, dst, range.begin(), range.end()); break;
      case CV_16UC1: RenderRows<ushort, 1>(lenses, dst, range.begin(), range.end()); break;
      case CV_16UC2: RenderRows<ushort, 2>(lenses, dst, range.begin(), range.end()); break;
      default: break;
    }
  });
}

}  // namespace vxc
