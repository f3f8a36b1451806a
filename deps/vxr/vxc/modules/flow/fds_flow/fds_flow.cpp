/*
 * Computes dense optical flow between two 8-bit single-channel frames, from coarse to fine over
 * image pyramids. calc checks the input and calcImpl drives the work: prepareBuffers builds the
 * pyramids, then each level gets its structure tensor, a patch search on a sparse grid, a
 * densified flow and, at the two finest levels, a variational refinement, before the result is
 * enlarged as the start of the next level. The tensor and sparse buffers are shared by the levels,
 * so setLevel and the tensor step must come before the search. Row flags and errors gathered in
 * one call steer the next one.
 */
#include "flow/fds_flow/fds_flow.h"

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define FDS_FLOW_X86 1
#else
#define FDS_FLOW_X86 0
#endif

#include "flow/fds_flow/temporal_median_filter.h"

namespace vxc {
namespace flow {

namespace {

// Stands for "no error could be measured" and for "nothing compared yet". Real errors stay far
// below it: an 8 x 8 patch that differs by 255 everywhere has a plain error of 64 * 65025 =
// 4161600, so tests such as e < min_err and e >= kFdsInvalid tell the two cases apart.
constexpr float kFdsInvalid = 1e10f;
// Smallest determinant the descent divides by. A flat patch has a zero determinant, and also zero
// gradient sums, so with the floor its step is 0 rather than 0 / 0.
constexpr float kFdsDetFloor = 0.001f;
// Keeps the clamped sample position just short of the last column and row, so that its right and
// lower neighbours still exist. For a width of 64 the limit is 62.999, which gives the columns 62
// and 63.
constexpr float kFdsEdgeEps = 0.001f;

// The AVX2 kernels below add and multiply in the order of the plain ones,
// lane by lane (no fused multiply-add), so both give the same bits.
bool fdsAvx2Supported() {
#if FDS_FLOW_X86
  // A function-local static, so the processor is asked once and the start is thread-safe, although
  // search and densification stripes call this from several threads.
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
#else
  return false;
#endif
}

// Relaxed ordering is enough for these switches, as no other data is published through them. A
// stripe reads the value once at its start, so a change during a run can at most mix kernels
// between stripes.
std::atomic<bool> g_fds_vector_kernels{true};

// Set: 8 x 8 patches take the general patch error as well (for comparing
// the two).
std::atomic<bool> g_fds_general_patch_error{false};

inline bool fdsUseAvx2() { return g_fds_vector_kernels.load(std::memory_order_relaxed) && fdsAvx2Supported(); }

// A NaN coordinate clamps to the lower limit, so no read leaves the buffer.
inline float fdsClamp(float v, float lo, float hi) {
  if (!(v >= lo)) return lo;
  return v > hi ? hi : v;
}

// floor of a finite value in int's range, without a library call.
inline int fdsFloor(float v) {
  // The cast drops the fraction towards zero, which is one too high for negative fractions: -2.5
  // becomes -2, and since -2 > -2.5 the result is corrected to -3.
  const int t = static_cast<int>(v);
  return static_cast<float>(t) > v ? t - 1 : t;
}

// Input of the general patch error. The strides of images and masks are in bytes, those of weights
// and gradients in elements. I1 must be readable for P + 1 rows and columns, because each sample
// also uses its right and lower neighbours.
struct FdsPatchArgs {
  const uchar* I0 = nullptr;
  size_t s0 = 0;
  const uchar* I1 = nullptr;
  size_t s1 = 0;
  // Bilinear weights of the upper left, upper right, lower left and lower right neighbour. One set
  // serves the whole patch, since a patch moves by a single displacement.
  float w00 = 0, w01 = 0, w10 = 0, w11 = 0;
  int P = 8;
  const uchar* m0 = nullptr;  // per-pixel masks (both or none)
  size_t sm0 = 0;
  const uchar* m1 = nullptr;
  size_t sm1 = 0;
  const float* wt = nullptr;  // per-pixel weights (mean-normalised error only)
  size_t swt = 0;
  // Reciprocal of the patch's weight sum. Multiplied by a pixel's weight it gives that pixel's
  // share, so the shares of a patch add up to about 1 whatever the strength of its texture.
  float a = 0.f;
  const short* Ix = nullptr;  // gradients for a descent step
  const short* Iy = nullptr;
  size_t sg = 0;
  // Sums of the two gradients over the patch, taken from the structure tensor step. They are
  // needed to remove the mean difference from the descent gradient.
  float st_x = 0.f, st_y = 0.f;
};

// One 8 x 8 patch of I0 as floats, with its gradients, converted once for
// all the displacements the patch is tried at.
struct FdsPatch8 {
  // The 32-byte alignment is required by the aligned loads of the AVX2 kernel. A row is 8 floats,
  // or 32 bytes, so each row start is aligned as well.
  alignas(32) float i0[64];
  alignas(32) float ix[64];
  alignas(32) float iy[64];
  float st_x = 0.f, st_y = 0.f;
};

// Reads exactly 8 bytes in each of 8 rows, so a patch that touches the right edge of the image
// needs no padding there.
void fdsLoadPatch8(const uchar* I0, size_t s0, float* dst) {
  for (int r = 0; r < 8; ++r) {
    const uchar* row = I0 + static_cast<size_t>(r) * s0;
#if CV_SIMD128
    for (int c = 0; c < 8; c += 4)
      cv::v_store(dst + r * 8 + c, cv::v_cvt_f32(cv::v_reinterpret_as_s32(cv::v_load_expand_q(row + c))));
#else
    for (int c = 0; c < 8; ++c) dst[r * 8 + c] = row[c];
#endif
  }
}

// Both gradient images have to share the stride sg, which counts shorts and not bytes.
void fdsLoadPatch8Grad(const short* Ix, const short* Iy, size_t sg, float* dx, float* dy) {
  for (int r = 0; r < 8; ++r) {
    const short* gx = Ix + static_cast<size_t>(r) * sg;
    const short* gy = Iy + static_cast<size_t>(r) * sg;
#if CV_SIMD128
    for (int c = 0; c < 8; c += 4) {
      cv::v_store(dx + r * 8 + c, cv::v_cvt_f32(cv::v_load_expand(gx + c)));
      cv::v_store(dy + r * 8 + c, cv::v_cvt_f32(cv::v_load_expand(gy + c)));
    }
#else
    for (int c = 0; c < 8; ++c) {
      dx[r * 8 + c] = gx[c];
      dy[r * 8 + c] = gy[c];
    }
#endif
  }
}

// Where an 8 x 8 patch lands in I1: its top-left sample and the bilinear
// weights of the four neighbours.
struct FdsWarp8 {
  // The kernels read 9 rows of 9 samples from here, one more each way than the patch, so the
  // caller must keep that block inside the bordered image.
  const uchar* I1 = nullptr;
  size_t s1 = 0;
  float w00 = 0, w01 = 0, w10 = 0, w11 = 0;
};

// The error (mean-normalised or plain) and its gradient from the patch's
// totals.
template <bool kGrad>
inline float fdsPatch8Error(const float* sums, const FdsPatch8& q, bool mean_norm, float* gx, float* gy) {
  // Removing the mean difference needs no second run over the pixels, as the sum of (d - mean)^2
  // equals sum_d2 - sum_d^2 / n. If I1 is brighter by 5 at each of the 64 pixels, sum_d is 320 and
  // sum_d2 is 1600, and 1600 - 102400 / 64 = 0: an even change of brightness costs nothing.
  const float sum_d = sums[0], sum_d2 = sums[1];
  if (!mean_norm) {
    if (kGrad) {
      *gx = sums[2];
      *gy = sums[3];
    }
    return sum_d2;
  }
  const float n = 64.f;
  // The gradient gets the same correction: the sum of (d - mean) * Ix equals the sum of d * Ix
  // less the mean difference times the patch's gradient sum.
  if (kGrad) {
    *gx = sums[2] - q.st_x * sum_d / n;
    *gy = sums[3] - q.st_y * sum_d / n;
  }
  return sum_d2 - sum_d * sum_d / n;
}

// The unmasked, unweighted error of an 8 x 8 patch. Every column keeps its
// own running sums down the rows, and the columns are added up in order at
// the end, whichever kernel runs, so the kernels agree to the bit.
template <bool kGrad>
float fdsPatchCost8(const FdsPatch8& q, const FdsWarp8& w, bool mean_norm, float* gx, float* gy) {
  alignas(16) float sums[4] = {0.f, 0.f, 0.f, 0.f};
#if CV_SIMD128
  const cv::v_float32x4 w00 = cv::v_setall_f32(w.w00), w01 = cv::v_setall_f32(w.w01);
  const cv::v_float32x4 w10 = cv::v_setall_f32(w.w10), w11 = cv::v_setall_f32(w.w11);
  auto bytes = [](const uchar* at) { return cv::v_cvt_f32(cv::v_reinterpret_as_s32(cv::v_load_expand_q(at))); };
  cv::v_float32x4 total = cv::v_setzero_f32();
  // The patch is handled as two halves of four columns, because a vector holds four floats. Going
  // on with the same total from the left half to the right keeps the column order.
  for (int half = 0; half < 8; half += 4) {
    cv::v_float32x4 sd = cv::v_setzero_f32(), sd2 = cv::v_setzero_f32();
    cv::v_float32x4 sdx = cv::v_setzero_f32(), sdy = cv::v_setzero_f32();
    const uchar* i1 = w.I1 + half;
    // Adjacent columns come from a second load shifted by one byte. For the right half that load
    // takes the bytes 5 to 8, which is why a ninth column must be readable.
    cv::v_float32x4 top = bytes(i1), top1 = bytes(i1 + 1);
    for (int r = 0; r < 8; ++r) {
      const uchar* i1n = i1 + w.s1;
      const cv::v_float32x4 bot = bytes(i1n), bot1 = bytes(i1n + 1);
      const cv::v_float32x4 d = w00 * top + w01 * top1 + w10 * bot + w11 * bot1 - cv::v_load(q.i0 + r * 8 + half);
      sd = sd + d;
      sd2 = sd2 + d * d;
      if (kGrad) {
        sdx = sdx + d * cv::v_load(q.ix + r * 8 + half);
        sdy = sdy + d * cv::v_load(q.iy + r * 8 + half);
      }
      // The lower samples of this row are the upper samples of the next, so each image row is
      // loaded and converted once per half.
      top = bot;
      top1 = bot1;
      i1 = i1n;
    }
    // One column's four sums a vector, added to the totals column by column.
    cv::v_float32x4 c0, c1, c2, c3;
    cv::v_transpose4x4(sd, sd2, sdx, sdy, c0, c1, c2, c3);
    // Added one column at a time on purpose. Float addition is not associative, so a pairwise
    // horizontal sum could differ in the last bits from the other kernels. Without kGrad the last
    // two lanes simply stay zero.
    total = total + c0;
    total = total + c1;
    total = total + c2;
    total = total + c3;
  }
  cv::v_store(sums, total);
#else
  // The plain form keeps eight sums per quantity, one for each column, just like the lanes of the
  // vector kernels.
  float ad[8] = {0}, ad2[8] = {0}, adx[8] = {0}, ady[8] = {0};
  for (int r = 0; r < 8; ++r) {
    const uchar* i1 = w.I1 + r * w.s1;
    const uchar* i1n = i1 + w.s1;
    const float* i0 = q.i0 + r * 8;
    for (int c = 0; c < 8; ++c) {
      const float d = w.w00 * i1[c] + w.w01 * i1[c + 1] + w.w10 * i1n[c] + w.w11 * i1n[c + 1] - i0[c];
      ad[c] += d;
      ad2[c] += d * d;
      if (kGrad) {
        adx[c] += d * q.ix[r * 8 + c];
        ady[c] += d * q.iy[r * 8 + c];
      }
    }
  }
  // Columns are joined from left to right only here. Summing row by row above would round
  // differently from the vector versions.
  for (int c = 0; c < 8; ++c) {
    sums[0] += ad[c];
    sums[1] += ad2[c];
    sums[2] += adx[c];
    sums[3] += ady[c];
  }
#endif
  return fdsPatch8Error<kGrad>(sums, q, mean_norm, gx, gy);
}

#if FDS_FLOW_X86
// Loads exactly eight bytes, so nothing past the requested samples is touched. The target
// attribute lets this function use AVX2 while the rest is built for the base processor, so it may
// be called only after fdsAvx2Supported has said yes.
__attribute__((target("avx2"))) inline __m256 fdsBytes8(const uchar* at) {
  return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at))));
}

// fdsPatchCost8 with one patch row a vector, each row's lower pair of
// samples reused as the next row's upper pair.
template <bool kGrad>
__attribute__((target("avx2"))) float fdsPatchCost8Avx2(const FdsPatch8& q, const FdsWarp8& w, bool mean_norm,
                                                        float* gx, float* gy) {
  // Must run only on a processor with AVX2. A single vector covers all eight columns, so its lanes
  // are the column sums that fdsPatchCost8 collects in two halves.
  const __m256 w00 = _mm256_set1_ps(w.w00), w01 = _mm256_set1_ps(w.w01);
  const __m256 w10 = _mm256_set1_ps(w.w10), w11 = _mm256_set1_ps(w.w11);
  __m256 sd = _mm256_setzero_ps(), sd2 = _mm256_setzero_ps();
  __m256 sdx = _mm256_setzero_ps(), sdy = _mm256_setzero_ps();
  const uchar* i1 = w.I1;
  __m256 top = fdsBytes8(i1), top1 = fdsBytes8(i1 + 1);
  for (int r = 0; r < 8; ++r) {
    const uchar* i1n = i1 + w.s1;
    const __m256 bot = fdsBytes8(i1n), bot1 = fdsBytes8(i1n + 1);
    // The four products are added in the order upper left, upper right, lower left, lower right,
    // and the I0 pixel is subtracted last, as in the plain expression. Another grouping could
    // change the rounding.
    __m256 d = _mm256_add_ps(_mm256_mul_ps(w00, top), _mm256_mul_ps(w01, top1));
    d = _mm256_add_ps(d, _mm256_mul_ps(w10, bot));
    d = _mm256_add_ps(d, _mm256_mul_ps(w11, bot1));
    d = _mm256_sub_ps(d, _mm256_load_ps(q.i0 + r * 8));
    sd = _mm256_add_ps(sd, d);
    sd2 = _mm256_add_ps(sd2, _mm256_mul_ps(d, d));
    if (kGrad) {
      sdx = _mm256_add_ps(sdx, _mm256_mul_ps(d, _mm256_load_ps(q.ix + r * 8)));
      sdy = _mm256_add_ps(sdy, _mm256_mul_ps(d, _mm256_load_ps(q.iy + r * 8)));
    }
    top = bot;
    top1 = bot1;
    i1 = i1n;
  }
  // One column's four sums a vector, added to the totals column by column.
  __m128 lo0 = _mm256_castps256_ps128(sd), lo1 = _mm256_castps256_ps128(sd2);
  __m128 lo2 = _mm256_castps256_ps128(sdx), lo3 = _mm256_castps256_ps128(sdy);
  __m128 hi0 = _mm256_extractf128_ps(sd, 1), hi1 = _mm256_extractf128_ps(sd2, 1);
  __m128 hi2 = _mm256_extractf128_ps(sdx, 1), hi3 = _mm256_extractf128_ps(sdy, 1);
  // Before this, each vector holds one quantity for four columns. Afterwards each holds the four
  // quantities of one column: lo0 is column 0, lo3 is column 3 and hi0 is column 4.
  _MM_TRANSPOSE4_PS(lo0, lo1, lo2, lo3);
  _MM_TRANSPOSE4_PS(hi0, hi1, hi2, hi3);
  // Starts from zero and adds column 0 to column 7 in turn, the same sequence of additions as in
  // the plain kernel.
  __m128 total = _mm_add_ps(_mm_setzero_ps(), lo0);
  total = _mm_add_ps(total, lo1);
  total = _mm_add_ps(total, lo2);
  total = _mm_add_ps(total, lo3);
  total = _mm_add_ps(total, hi0);
  total = _mm_add_ps(total, hi1);
  total = _mm_add_ps(total, hi2);
  total = _mm_add_ps(total, hi3);
  alignas(16) float sums[4];
  _mm_store_ps(sums, total);
  return fdsPatch8Error<kGrad>(sums, q, mean_norm, gx, gy);
}
#endif

// Error of one displaced patch of any size; with gradient pointers also the
// descent step's gradient sums. Mean-normalised or plain, masked or not,
// weighted (mean-normalised only) as the arguments say. The search takes
// fdsPatchCost8 instead for the unmasked, unweighted 8 x 8 patches.
float fdsPatchCost(const FdsPatchArgs& p, bool mean_norm, float* gx, float* gy) {
  float sum_d = 0.f, sum_d2 = 0.f, sum_dx = 0.f, sum_dy = 0.f;
  int counted = 0;
  // A single mask is not enough: with just one of them set the patch is treated as unmasked.
  const bool masked = p.m0 && p.m1;
  // Without mean normalisation the weights are ignored, even when they are given.
  const bool weighted = mean_norm && p.wt;
  // Down each column, then the columns in order: the 8 x 8 kernels add in
  // this order, so an 8 x 8 patch gets the same bits from either. The rows
  // are read in order, into sums per column while the patch is narrow enough.
  constexpr int kCols = 32;
  float ad[kCols], ad2[kCols], adx[kCols], ady[kCols];
  // Works through the patch in blocks of at most 32 columns, so the column sums fit in fixed
  // arrays. A patch size of 12 takes one block of 12, a size of 40 takes blocks of 32 and 8.
  // Within a block the rows are read in memory order.
  for (int c0 = 0; c0 < p.P; c0 += kCols) {
    const int nc = std::min(kCols, p.P - c0);
    for (int c = 0; c < nc; ++c) ad[c] = ad2[c] = adx[c] = ady[c] = 0.f;
    for (int r = 0; r < p.P; ++r) {
      const uchar* i0 = p.I0 + r * p.s0 + c0;
      const uchar* i1 = p.I1 + r * p.s1 + c0;
      const uchar* i1n = i1 + p.s1;
      const uchar* m0 = masked ? p.m0 + r * p.sm0 + c0 : nullptr;
      const uchar* m1 = masked ? p.m1 + r * p.sm1 + c0 : nullptr;
      const float* wt = weighted ? p.wt + r * p.swt + c0 : nullptr;
      const short* ix = gx ? p.Ix + r * p.sg + c0 : nullptr;
      const short* iy = gx ? p.Iy + r * p.sg + c0 : nullptr;
      for (int c = 0; c < nc; ++c) {
        // A pixel counts only when both masks accept it. The I1 mask is looked up at the upper
        // left of the four samples and not blended.
        if (masked && (m0[c] == 0 || m1[c] == 0)) continue;
        float d = p.w00 * i1[c] + p.w01 * i1[c + 1] + p.w10 * i1n[c] + p.w11 * i1n[c + 1] - i0[c];
        // Scaling d here carries the weight into every sum below: once into the gradient sums and
        // squared into the error.
        if (weighted) d *= wt[c] * p.a;
        ++counted;
        ad[c] += d;
        ad2[c] += d * d;
        if (gx) {
          adx[c] += d * ix[c];
          ady[c] += d * iy[c];
        }
      }
    }
    for (int c = 0; c < nc; ++c) {
      sum_d += ad[c];
      sum_d2 += ad2[c];
      sum_dx += adx[c];
      sum_dy += ady[c];
    }
  }
  // A candidate's mean-normalised error needs more counted pixels than a
  // patch row holds; a descent step (asked for its gradient) only needs one.
  const bool descent = gx != nullptr;
  float n = static_cast<float>(p.P * p.P);
  if (masked) {
    n = static_cast<float>(counted);
    // With a patch size of 8, a mean-normalised candidate needs at least 9 of its 64 pixels, since
    // after the mean is removed a handful of pixels would fit almost anything. The conditional
    // covers the whole && expression, so plain errors and descent steps need just one pixel.
    const bool valid = mean_norm && !descent ? counted > p.P : counted > 0;
    if (!valid) {
      // Zero gradients make the caller's descent step zero, so a patch that cannot be measured
      // does not move.
      if (gx) *gx = *gy = 0.f;
      return kFdsInvalid;
    }
  } else if (weighted && !descent && !(p.P * p.P > p.P)) {
    // Reached only where P * P does not exceed P, that is for a patch of a single pixel, whose
    // mean-normalised error would be 0 at any displacement.
    if (gx) *gx = *gy = 0.f;
    return kFdsInvalid;
  }
  if (!mean_norm) {
    if (gx) {
      *gx = sum_dx;
      *gy = sum_dy;
    }
    return sum_d2;
  }
  if (gx) {
    *gx = sum_dx - p.st_x * sum_d / n;
    *gy = sum_dy - p.st_y * sum_d / n;
  }
  return sum_d2 - sum_d * sum_d / n;
}

// One row of a densification: the frames, the clamp limits and the row.
struct FdsDensifyArgs {
  const uchar* I1 = nullptr;
  size_t s1 = 0;
  const uchar* I0 = nullptr;  // row i of I0
  int i = 0;
  // Upper limits for the sample position in I1, already lowered by kFdsEdgeEps so that the
  // neighbour to the right and below can be read.
  float x_max = 0.f, y_max = 0.f;
};

// The weight a patch flow (u, v) gets at pixel j of the row: the inverse of
// its absolute warped difference, at most 1.
inline float fdsDensifyWeight(const FdsDensifyArgs& a, int j, float u, float v) {
  // Here the position is clamped to the image itself, because densification reads the frame
  // without a border. A flow that points outside is judged by the nearest edge pixels.
  const float xm = fdsClamp(j + u, 0.f, a.x_max);
  const float ym = fdsClamp(a.i + v, 0.f, a.y_max);
  // Truncation is the floor here, as the clamp has removed negative positions.
  const int xl = static_cast<int>(xm), yl = static_cast<int>(ym);
  const int xu = xl + 1, yu = yl + 1;
  const uchar* r0 = a.I1 + static_cast<size_t>(yl) * a.s1;
  const uchar* r1 = r0 + a.s1;
  const float diff = (xm - xl) * (ym - yl) * r1[xu] + (xu - xm) * (ym - yl) * r1[xl] +
                     (xm - xl) * (yu - ym) * r0[xu] + (xu - xm) * (yu - ym) * r0[xl] - a.I0[j];
  // A difference of 4 grey levels gives a weight of 0.25, and a difference of 0.5 gives 1. The cap
  // avoids a division by zero and stops one perfect match from drowning out all other patches.
  return std::fabs(diff) > 1.f ? 1.f / std::fabs(diff) : 1.f;
}

#if FDS_FLOW_X86
// Adds the weighted flow (u, v) of one patch to the sums of the pixels
// [jb, je) of the row, eight at a time, as fdsDensifyWeight would lane by
// lane. Where the eight sample columns are not neighbours (clamped at the
// border) the lanes go one at a time.
__attribute__((target("avx2"))) void fdsDensifyPatchAvx2(const FdsDensifyArgs& a, float u, float v, int jb, int je,
                                                         float* su, float* sv, float* sc) {
  // One patch has one v, so the row position, both image rows and the vertical weights are the
  // same for the whole span and are worked out once.
  const float ym = fdsClamp(a.i + v, 0.f, a.y_max);
  const int yl = static_cast<int>(ym), yu = yl + 1;
  const uchar* r0 = a.I1 + static_cast<size_t>(yl) * a.s1;
  const uchar* r1 = r0 + a.s1;
  const __m256 fy1 = _mm256_set1_ps(ym - yl), fy0 = _mm256_set1_ps(yu - ym);
  const __m256 vu = _mm256_set1_ps(u), vv = _mm256_set1_ps(v);
  const __m256 zero = _mm256_setzero_ps(), xmax = _mm256_set1_ps(a.x_max), one = _mm256_set1_ps(1.f);
  // Only the sign bit is set in this constant. Clearing that bit with andnot below gives the
  // absolute value.
  const __m256 sign = _mm256_set1_ps(-0.f);
  const __m256i iota = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i ione = _mm256_set1_epi32(1);
  int j = jb;
  for (; j + 8 <= je; j += 8) {
    const __m256 jf = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(j), iota));
    // max and min give their second operand for a NaN first: NaN clamps low.
    const __m256 xm = _mm256_min_ps(_mm256_max_ps(_mm256_add_ps(jf, vu), zero), xmax);
    // Truncating conversion, matching the static_cast in fdsDensifyWeight. The rounding conversion
    // would pick the wrong column for fractions above one half.
    const __m256i xli = _mm256_cvttps_epi32(xm);
    const int x0 = _mm256_cvtsi256_si32(xli);
    // The block loads below need eight consecutive columns. With j = 0 and u = 2.5 the lanes hold
    // 2 to 9 and pass. With u = -3 clamping gives 0, 0, 0, 0, 1, 2, 3, 4, which fails, so these
    // pixels go through the scalar function.
    const __m256i want = _mm256_add_epi32(_mm256_set1_epi32(x0), iota);
    // The mask has one bit for each of the 32 bytes, so -1 means that all eight lanes match.
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(xli, want)) != -1) {
      for (int k = j; k < j + 8; ++k) {
        const float coef = fdsDensifyWeight(a, k, u, v);
        su[k] += coef * u;
        sv[k] += coef * v;
        sc[k] += coef;
      }
      continue;
    }
    const __m256 xlf = _mm256_cvtepi32_ps(xli);
    const __m256 xuf = _mm256_cvtepi32_ps(_mm256_add_epi32(xli, ione));
    const __m256 dx1 = _mm256_sub_ps(xm, xlf), dx0 = _mm256_sub_ps(xuf, xm);
    // The last load reaches column x0 + 8. The last lane's own column, x0 + 7, is at most the
    // second last of the image, so the read ends within the row. The terms are added in the order
    // of the scalar formula.
    __m256 diff = _mm256_mul_ps(_mm256_mul_ps(dx1, fy1), fdsBytes8(r1 + x0 + 1));
    diff = _mm256_add_ps(diff, _mm256_mul_ps(_mm256_mul_ps(dx0, fy1), fdsBytes8(r1 + x0)));
    diff = _mm256_add_ps(diff, _mm256_mul_ps(_mm256_mul_ps(dx1, fy0), fdsBytes8(r0 + x0 + 1)));
    diff = _mm256_add_ps(diff, _mm256_mul_ps(_mm256_mul_ps(dx0, fy0), fdsBytes8(r0 + x0)));
    diff = _mm256_sub_ps(diff, fdsBytes8(a.I0 + j));
    const __m256 ad = _mm256_andnot_ps(sign, diff);
    // The division runs in every lane, and the blend then drops its result where the difference is
    // 1 or less, including the infinity from a zero difference. The ordered comparison is false
    // for NaN and so gives 1, as the scalar test does.
    const __m256 coef = _mm256_blendv_ps(one, _mm256_div_ps(one, ad), _mm256_cmp_ps(ad, one, _CMP_GT_OQ));
    _mm256_storeu_ps(su + j, _mm256_add_ps(_mm256_loadu_ps(su + j), _mm256_mul_ps(coef, vu)));
    _mm256_storeu_ps(sv + j, _mm256_add_ps(_mm256_loadu_ps(sv + j), _mm256_mul_ps(coef, vv)));
    _mm256_storeu_ps(sc + j, _mm256_add_ps(_mm256_loadu_ps(sc + j), coef));
  }
  // The remaining pixels, fewer than eight, take the scalar function. It gives the same bits, so
  // the result does not depend on where the blocks of eight begin.
  for (; j < je; ++j) {
    const float coef = fdsDensifyWeight(a, j, u, v);
    su[j] += coef * u;
    sv[j] += coef * v;
    sc[j] += coef;
  }
}
#endif

// The flow at `level` as one two-channel image, and the hint flow (where one
// is kept) resized from it to full-resolution pixels.
void fdsMergeAndScaleHint(const cv::Mat& ux, const cv::Mat& uy, int finest_scale, cv::Mat& merged, cv::Mat& hint) {
  // An empty hint means that no hint flow is kept, and it stays empty. Otherwise its size tells
  // the resize how large the full-resolution result must be.
  cv::merge(std::vector<cv::Mat>{ux, uy}, merged);
  if (!hint.empty()) {
    cv::resize(merged, hint, hint.size(), 0, 0, cv::INTER_LINEAR);
    // Resizing changes the grid but not the unit of the vectors. At a finest scale of 2 a flow of
    // 1.5 level pixels becomes 6 full-resolution pixels.
    hint.convertTo(hint, CV_32FC2, static_cast<double>(1 << finest_scale));
  }
}

// A refined flow component is given up when it holds a NaN or a value past
// the level's width; an infinite value of either sign is no flow either.
bool fdsRefinedFlowUnusable(const cv::Mat& u, float width) {
  // Stops at the first bad value. The caller then restores the whole component pair from its
  // backup, since one bad pixel already makes the refinement doubtful.
  for (int r = 0; r < u.rows; ++r) {
    const float* p = u.ptr<float>(r);
    for (int c = 0; c < u.cols; ++c)
      if (std::isnan(p[c]) || p[c] > width || std::isinf(p[c])) return true;
  }
  return false;
}

// The mean over row `row` of a patch grid `ws` wide (of `cap` cells) of the
// values `value(k, v)` accepts; 0 when it accepts none.
template <typename Value>
float fdsGridRowMean(int row, int ws, size_t cap, Value value) {
  // Walks one row of a grid that is packed with ws cells per row. The check against cap ends the
  // row early if the buffer holds fewer cells than the grid asks for.
  float sum = 0.f;
  int cnt = 0;
  for (int j = 0; j < ws; ++j) {
    const size_t k = static_cast<size_t>(row) * ws + j;
    if (k >= cap) break;
    float v = 0.f;
    if (value(k, v)) {
      sum += v;
      ++cnt;
    }
  }
  // An empty selection gives 0 and not NaN, so the callers' threshold tests have a defined result
  // for rows that are fully masked.
  return cnt ? sum / cnt : 0.f;
}

}  // namespace

// ---------------------------------------------------------------------------

struct FDSFlow::PatchInverseSearch_ParBody {
  // The body reads the level size, the grid width and the patch settings through this pointer, so
  // setLevel must have been called for the level being searched, and those members must not change
  // while the stripes run.
  FDSFlow* dis;
  int nstripes;
  // Counts rows of patches, not rows of pixels. It is rounded up, so the last stripes may be
  // shorter or empty.
  int stripe_sz;
  int hs;
  cv::Mat *Sx, *Sy, *Ux, *Uy, *I0, *I1, *I0x, *I0y, *mask0, *mask1;
  // Two with spatial propagation, one forward and one backward, and otherwise one. The descent
  // iterations are shared out among the passes.
  int passes;
  int level;
  void operator()(const tbb::blocked_range<size_t>& range) const;
};

// Turns the sparse patch flow into one vector per pixel. Its stripes are rows of pixels, and a row
// depends only on the finished sparse flow, so the split into stripes does not affect the result.
struct FDSFlow::Densification_ParBody {
  FDSFlow* dis;
  int nstripes;
  int stripe_sz;
  int rows;
  cv::Mat *Ux, *Uy, *Sx, *Sy, *I0, *I1;
  const cv::Mat* mask;
  void operator()(const tbb::blocked_range<size_t>& range) const;
};

void FDSFlow::PatchInverseSearch_ParBody::operator()(const tbb::blocked_range<size_t>& range) const {
  // With propagation a patch may take flow from the previous row only inside its own range.
  // Cutting a larger range into single stripes makes the borders the same however TBB groups the
  // work, which keeps the result repeatable.
  if (dis->use_spatial_propagation_ && range.end() - range.begin() > 1) {
    for (size_t n = range.begin(); n < range.end(); ++n) (*this)(tbb::blocked_range<size_t>(n, n + 1));
    return;
  }
  const int w = dis->w_, h = dis->h_, ws = dis->ws_;
  const int b = dis->border_size_;
  const int P = dis->patch_size_;
  const int half = P / 2;
  const int stride = dis->patch_stride_;
  // Shares the iterations between the passes, rounded down: 16 iterations over two passes give 8
  // each, and 25 give 12.
  const int T = static_cast<int>(std::floor(dis->grad_descent_iter_ / static_cast<float>(passes)));
  // These limits hold in the bordered I1, where the image starts at b. With b = 16, P = 8 and w =
  // 100 a patch may start between column 9, where its last column just touches the image, and
  // column 115, where the sampling ends at column 123 of 132. This needs a border of at least P
  // pixels.
  const float lo = static_cast<float>(b - P + 1);
  const float x_hi = static_cast<float>(b + w - 1);
  const float y_hi = static_cast<float>(b + h - 1);

  // The error maps are optional. The previous map is used only if its grid matches the current
  // one, because after a change of size its cells would belong to other patches.
  cv::Mat* err = nullptr;
  const cv::Mat* prev_err = nullptr;
  if (dis->gate_search_by_error_ || dis->record_patch_error_) {
    if (level < static_cast<int>(dis->pyr_patch_err_.size()) && !dis->pyr_patch_err_[level].empty())
      err = &dis->pyr_patch_err_[level];
    if (level < static_cast<int>(dis->pyr_prev_patch_err_.size()) && !dis->pyr_prev_patch_err_[level].empty() &&
        dis->pyr_prev_patch_err_[level].size() == dis->pyr_patch_err_[level].size())
      prev_err = &dis->pyr_prev_patch_err_[level];
  }
  const bool use_masks = mask0 && mask1 && !mask0->empty() && !mask1->empty();
  const bool weighted = dis->use_weighted_ssd_ && level < static_cast<int>(dis->pyr_weight_.size()) &&
                        !dis->pyr_weight_[level].empty() && !dis->st_w_.empty();
  // Weighting is switched on per row of patches: only rows marked by updateWeightSSDWorkRows use
  // the weight map, the others keep the unweighted error.
  const std::vector<bool>* weight_rows =
      weighted && level < static_cast<int>(dis->weight_ssd_work_rows_.size()) ? &dis->weight_ssd_work_rows_[level]
                                                                              : nullptr;
  const cv::Mat* init_x = nullptr;
  const cv::Mat* init_y = nullptr;
  // The initial flow is used only when both components exist at exactly the size of this level,
  // since it is read at pixel positions of I0.
  if (level < static_cast<int>(dis->pyr_init_Ux_.size()) && level < static_cast<int>(dis->pyr_init_Uy_.size()) &&
      !dis->pyr_init_Ux_[level].empty() && !dis->pyr_init_Uy_[level].empty() &&
      dis->pyr_init_Ux_[level].size() == I0->size() && dis->pyr_init_Uy_[level].size() == I0->size()) {
    init_x = &dis->pyr_init_Ux_[level];
    init_y = &dis->pyr_init_Uy_[level];
  }
  const bool mean_norm = dis->use_mean_normalization_;
  const int fc = dis->frame_count_;
  const int period = dis->search_period_ > 0 ? dis->search_period_ : 1;
  const bool on_period = fc % period == 0;
  const bool finest = level == dis->finest_scale_;
  const float growth = level < static_cast<int>(dis->err_growth_threshold_.size())
                           ? dis->err_growth_threshold_[static_cast<size_t>(level)]
                           : 1.f;
  const std::vector<LocalSearchRegion>* regions = nullptr;
  // On a period frame the whole grid is searched and the regions have no say. In between, the
  // regions alone decide which patches run a descent.
  const bool use_regions = !on_period && !dis->local_search_regions_.empty();
  if (use_regions && level < static_cast<int>(dis->local_search_regions_.size()))
    regions = &dis->local_search_regions_[static_cast<size_t>(level)];
  const bool bounds = dis->use_flow_bounds_ && level < static_cast<int>(dis->flow_bound_a_.size()) &&
                      level < static_cast<int>(dis->flow_bound_b_.size());
  const cv::Point2f ba = bounds ? dis->flow_bound_a_[static_cast<size_t>(level)] : cv::Point2f();
  const cv::Point2f bb = bounds ? dis->flow_bound_b_[static_cast<size_t>(level)] : cv::Point2f();
  const float tex_thr = level < static_cast<int>(dis->texture_threshold_.size())
                            ? dis->texture_threshold_[static_cast<size_t>(level)]
                            : dis->texture_threshold_init_;

  // The sparse buffers are addressed as one packed array with ws patches per row. They are
  // allocated once for the finest level, so their Mat rows do not line up with the grid of a level
  // and must not be used for indexing.
  float* sx = Sx->ptr<float>();
  float* sy = Sy->ptr<float>();
  const float* st_xx = dis->st_xx_.ptr<float>();
  const float* st_yy = dis->st_yy_.ptr<float>();
  const float* st_xy = dis->st_xy_.ptr<float>();
  const float* st_x = dis->st_x_.ptr<float>();
  const float* st_y = dis->st_y_.ptr<float>();
  const float* st_w = weighted ? dis->st_w_.ptr<float>() : nullptr;

  // With gating each patch decides for itself further down. Without it one decision holds for the
  // whole frame.
  int flag = dis->gate_search_by_error_ ? 0 : (on_period ? 1 : 0);
  if (passes <= 0) return;

  const uchar* i0_data = I0->ptr<uchar>();
  const size_t i0_step = I0->step[0];
  const uchar* i1_data = I1->ptr<uchar>();
  const size_t i1_step = I1->step[0];
  const short* gx_data = I0x->ptr<short>();
  const short* gy_data = I0y->ptr<short>();
  const size_t g_step = I0x->step1();
  // The patch at hand when it is an unmasked, unweighted 8 x 8 one: its
  // pixels (and, once a descent starts, its gradients) converted once.
  const bool avx2 = fdsUseAvx2();
  const bool per_pixel_masks = use_masks && dis->mask_per_pixel_;
  const bool general_only = g_fds_general_patch_error.load(std::memory_order_relaxed);
  // Holds the patch at hand for all of its candidates. The flags next to it say which parts are
  // loaded, and they must be cleared whenever the search moves on to another patch.
  FdsPatch8 q;
  bool fast = false, have_i0 = false, have_grad = false;
  // Error of an 8 x 8 patch at displacement (u, v). It fills the patch cache on first use, so it
  // relies on being called for a single patch between two resets of the flags.
  auto cost8 = [&](int i, int j, size_t idx, float u, float v, bool with_grad, float* gx, float* gy) -> float {
    // Positions are in the bordered I1, hence the added b. With j = 8, u = 2.25 and b = 16, x is
    // 26.25, which gives the sample column 26 and the fraction 0.25.
    const float x = fdsClamp(j + u + b, lo, x_hi);
    const float y = fdsClamp(i + v + b, lo, y_hi);
    const int xi = fdsFloor(x);
    const int yi = fdsFloor(y);
    // Whole-patch masking looks at one pixel in each mask, the corner of the patch. mask0 has the
    // size of the level while mask1 carries the border, so the two are indexed differently.
    if (use_masks && (mask0->at<uchar>(i, j) == 0 || mask1->at<uchar>(yi, xi) == 0)) {
      if (with_grad) *gx = *gy = 0.f;
      return kFdsInvalid;
    }
    if (!have_i0) {
      fdsLoadPatch8(i0_data + static_cast<size_t>(i) * i0_step + j, i0_step, q.i0);
      have_i0 = true;
    }
    const float fx = x - xi, fy = y - yi;
    FdsWarp8 wp;
    wp.I1 = i1_data + static_cast<size_t>(yi) * i1_step + xi;
    wp.s1 = i1_step;
    // The four weights add up to 1. For fx = 0.25 and fy = 0.5 they are 0.375, 0.125, 0.375 and
    // 0.125.
    wp.w00 = (1.f - fy) * (1.f - fx);
    wp.w01 = (1.f - fy) * fx;
    wp.w10 = fy * (1.f - fx);
    wp.w11 = fy * fx;
    if (with_grad) {
      // Gradients are loaded only when a descent asks for them. Patches that merely compare
      // candidates never pay for the conversion.
      if (!have_grad) {
        fdsLoadPatch8Grad(gx_data + static_cast<size_t>(i) * g_step + j, gy_data + static_cast<size_t>(i) * g_step + j,
                          g_step, q.ix, q.iy);
        q.st_x = st_x[idx];
        q.st_y = st_y[idx];
        have_grad = true;
      }
#if FDS_FLOW_X86
      if (avx2) return fdsPatchCost8Avx2<true>(q, wp, mean_norm, gx, gy);
#endif
      return fdsPatchCost8<true>(q, wp, mean_norm, gx, gy);
    }
#if FDS_FLOW_X86
    if (avx2) return fdsPatchCost8Avx2<false>(q, wp, mean_norm, nullptr, nullptr);
#endif
    return fdsPatchCost8<false>(q, wp, mean_norm, nullptr, nullptr);
  };
  // The general counterpart of cost8 for other patch sizes, per-pixel masks and weights. Position,
  // clamping and weights must be computed exactly as there, or the two ways would give different
  // errors for the same patch.
  auto cost_any = [&](int i, int j, int is, float u, float v, bool with_grad, float* gx, float* gy) -> float {
    const float x = fdsClamp(j + u + b, lo, x_hi);
    const float y = fdsClamp(i + v + b, lo, y_hi);
    const int xi = fdsFloor(x);
    const int yi = fdsFloor(y);
    const float fx = x - xi, fy = y - yi;
    FdsPatchArgs p;
    p.I0 = i0_data + static_cast<size_t>(i) * i0_step + j;
    p.s0 = i0_step;
    p.I1 = i1_data + static_cast<size_t>(yi) * i1_step + xi;
    p.s1 = i1_step;
    p.w00 = (1.f - fy) * (1.f - fx);
    p.w01 = (1.f - fy) * fx;
    p.w10 = fy * (1.f - fx);
    p.w11 = fy * fx;
    p.P = P;
    if (use_masks) {
      if (dis->mask_per_pixel_) {
        p.m0 = mask0->ptr<uchar>(i) + j;
        p.sm0 = mask0->step1();
        p.m1 = mask1->ptr<uchar>(yi) + xi;
        p.sm1 = mask1->step1();
      } else if (mask0->at<uchar>(i, j) == 0 || mask1->at<uchar>(yi, xi) == 0) {
        if (with_grad) *gx = *gy = 0.f;
        return kFdsInvalid;
      }
    }
    // j is a multiple of the stride, so the division gives back the patch column.
    const size_t idx = static_cast<size_t>(is) * ws + static_cast<size_t>(j / stride);
    if (weighted && mean_norm && weight_rows && static_cast<size_t>(is) < weight_rows->size() &&
        (*weight_rows)[static_cast<size_t>(is)]) {
      const cv::Mat& wm = dis->pyr_weight_[static_cast<size_t>(level)];
      p.wt = wm.ptr<float>(i) + j;
      p.swt = wm.step1();
      // If no pixel of the patch carries weight, the factor 0 turns all differences into 0. All
      // candidates then tie, and the strict comparisons keep the flow the patch already has.
      p.a = st_w[idx] > 0.f ? 1.f / st_w[idx] : 0.f;
    }
    if (with_grad) {
      p.Ix = gx_data + static_cast<size_t>(i) * g_step + j;
      p.Iy = gy_data + static_cast<size_t>(i) * g_step + j;
      p.sg = g_step;
      p.st_x = st_x[idx];
      p.st_y = st_y[idx];
      return fdsPatchCost(p, mean_norm, gx, gy);
    }
    // The null gradient pointers also tell fdsPatchCost that this is a candidate and not a descent
    // step, which selects the stricter rule for the number of counted pixels.
    return fdsPatchCost(p, mean_norm, nullptr, nullptr);
  };
  auto cost = [&](int i, int j, int is, size_t idx, float u, float v, bool with_grad, float* gx, float* gy) {
    return fast ? cost8(i, j, idx, u, v, with_grad, gx, gy) : cost_any(i, j, is, u, v, with_grad, gx, gy);
  };

  const int s_begin = static_cast<int>(range.begin());
  const int s_end = static_cast<int>(range.end());
  // Even passes run from the upper left to the lower right and odd passes run back. Good flow can
  // thus spread in both directions across a stripe.
  for (int k = 0; k < passes; ++k) {
    int dir, start_is, end_is, start_js, end_js;
    if (k % 2 == 0) {
      dir = 1;
      // With 31 patch rows and a stripe size of 4, stripe 7 covers the rows 28 to 30, because the
      // end 32 is cut to 31.
      start_is = std::min(s_begin * stripe_sz, hs);
      end_is = std::min(s_end * stripe_sz, hs);
      start_js = 0;
      end_js = ws;
    } else {
      dir = -1;
      // The backward bounds mirror the forward ones, and the end lies one before the first row.
      // Stripe 1 of size 4 starts at row 7 and ends at 3, so it visits 7, 6, 5 and 4.
      start_is = std::min(s_end * stripe_sz, hs) - 1;
      end_is = std::min(s_begin * stripe_sz, hs) - 1;
      start_js = ws - 1;
      end_js = -1;
    }
    // Multiplying both sides by dir lets one comparison serve both directions.
    for (int is = start_is; dir * is < dir * end_is; is += dir) {
      const int i = is * stride;
      const bool row_weighted = weighted && mean_norm && weight_rows &&
                                static_cast<size_t>(is) < weight_rows->size() && (*weight_rows)[static_cast<size_t>(is)];
      // The cached 8 x 8 kernels know neither weights nor per-pixel masks, so each row chooses
      // between the two error functions.
      const bool row_fast = P == 8 && !per_pixel_masks && !row_weighted && !general_only;
      for (int js = start_js; dir * js < dir * end_js; js += dir) {
        const int j = js * stride;
        const size_t idx = static_cast<size_t>(is) * ws + static_cast<size_t>(js);
        fast = row_fast;
        have_i0 = have_grad = false;
        // The first pass starts from the flow enlarged from the coarser level, read at the centre
        // of the patch. Later passes go on from what the earlier one left in sx and sy.
        if (k == 0) {
          sx[idx] = Ux->at<float>(i + half, j + half);
          sy[idx] = Uy->at<float>(i + half, j + half);
        }
        float min_err = kFdsInvalid;
        // Measured only if something will be compared with it. Otherwise min_err stays at
        // kFdsInvalid, which the gating below reads as "not measured".
        if (init_x || dis->use_spatial_propagation_) min_err = cost(i, j, is, idx, sx[idx], sy[idx], false, nullptr, nullptr);
        if (init_x) {
          const float u = init_x->at<float>(i + half, j + half);
          const float v = init_y->at<float>(i + half, j + half);
          const float e = cost(i, j, is, idx, u, v, false, nullptr, nullptr);
          // Strictly less, so a tie keeps the present flow and a candidate that could not be
          // measured never wins.
          if (e < min_err) {
            min_err = e;
            sx[idx] = u;
            sy[idx] = v;
          }
        }
        if (dis->use_spatial_propagation_) {
          // The flow of the neighbour patch already visited, where it fits better.
          auto try_neighbour = [&](size_t n) {
            const float e = cost(i, j, is, idx, sx[n], sy[n], false, nullptr, nullptr);
            if (e < min_err) {
              min_err = e;
              sx[idx] = sx[n];
              sy[idx] = sy[n];
            }
          };
          // The neighbour in the same row: the left one in a forward pass, the right one in a
          // backward pass.
          if (dir * js > dir * start_js) try_neighbour(idx - static_cast<size_t>(dir));
          // The neighbour in the row visited before, above or below depending on the direction.
          // The test against start_is keeps the search inside the stripe, so no flow is read that
          // another thread may be writing.
          if (dir * is > dir * start_is) try_neighbour(static_cast<size_t>(is - dir) * ws + static_cast<size_t>(js));
        }
        // Stored before the descent, so a patch that is not searched in this frame still records
        // an up-to-date error.
        if (min_err < kFdsInvalid && err) err->at<float>(is, js) = min_err;
        if (dis->gate_search_by_error_) {
          if (finest) {
            if (prev_err && min_err < kFdsInvalid) {
              // At the finest level a patch is searched again only on a period frame and only if
              // its error grew by more than the limit. With a limit of 1, growth from 120 to 120.5
              // is ignored and growth to 125 starts a descent. Frame 0 searches each patch.
              flag = (fc == 0 || (on_period && min_err - prev_err->at<float>(is, js) > growth)) ? 1 : 0;
            } else {
              // Without a measured error, or a previous one to compare with, only the first frame
              // runs the descent.
              flag = fc == 0 ? 1 : 0;
            }
          } else {
            flag = on_period ? 1 : 0;
          }
        }
        if (use_regions) {
          // Overrides the choices made above: a patch outside all regions is not searched in this
          // frame.
          flag = 0;
          if (regions) {
            const float cx = static_cast<float>(j + half), cy = static_cast<float>(i + half);
            for (const LocalSearchRegion& r : *regions) {
              // A region includes its left and top edge but not its right and bottom edge, so
              // touching regions do not share a patch centre. The first region that contains the
              // centre decides, even when a later one overlaps it.
              if (r.x <= cx && cx < r.x + r.width && r.y <= cy && cy < r.y + r.height) {
                flag = (r.frame_interval > 0 && fc % r.frame_interval == 0) ? 1 : 0;
                break;
              }
            }
          }
        }
        if (flag && T > 0) {
          const float A = st_xx[idx], B = st_yy[idx], C = st_xy[idx];
          // The tensor [[A, C], [C, B]] serves as the matrix of the least-squares step. It comes
          // from I0 alone and does not depend on the displacement, so it is inverted once for all
          // iterations.
          float det = A * B - C * C;
          if (std::fabs(det) < kFdsDetFloor) det = kFdsDetFloor;
          // The start is kept so that the result can be measured against it and dropped. sx and sy
          // are not written until the descent has been accepted.
          const float Sx0 = sx[idx], Sy0 = sy[idx];
          float cu = Sx0, cv = Sy0;
          float prev = kFdsInvalid;
          float last = kFdsInvalid;
          bool stopped = false;
          for (int t = 0; t < T; ++t) {
            float gx = 0.f, gy = 0.f;
            const float e = cost(i, j, is, idx, cu, cv, true, &gx, &gy);
            // A patch rejected as a whole ends the descent before any step. With per-pixel masks
            // the loop goes on to the test of e against prev, which also stops it, after a step of
            // zero length.
            if (use_masks && !dis->mask_per_pixel_ && e >= kFdsInvalid) {
              stopped = true;
              break;
            }
            // Subtracts the inverse tensor times the gradient sums. With A = B = 100, C = 0 and gx
            // = 50, det is 10000 and cu falls by 100 * 50 / 10000 = 0.5 pixels.
            cu -= (B * gx - C * gy) / det;
            cv -= (-C * gx + A * gy) / det;
            last = e;
            // Ends the descent as soon as the error no longer falls. e belongs to the position
            // before the step just taken, so cu and cv already include that step when the loop is
            // left.
            if (e >= prev) {
              stopped = true;
              break;
            }
            prev = e;
          }
          // After a stop prev holds the lowest error seen. If the loop ran through, that is the
          // last one. A patch masked from the start leaves kFdsInvalid here, and nothing is
          // recorded.
          const float final_err = stopped ? prev : last;
          if (final_err < kFdsInvalid && err) err->at<float>(is, js) = final_err;
          const double du = static_cast<double>(cu) - Sx0, dv = static_cast<double>(cv) - Sy0;
          // Steps that lead further away than one patch size are discarded. For P = 8 a total move
          // of (5, 6), about 7.8 pixels, is kept, while (6, 6), about 8.5, is not. A NaN fails the
          // comparison too, so the patch falls back to its starting flow.
          bool keep = std::sqrt(du * du + dv * dv) <= static_cast<double>(P);
          if (keep && bounds) {
            // For weakly textured patches, if so configured, only the size of the flow is checked
            // against the second bound, and its sign is left free.
            if (st_w && dis->low_texture_magnitude_only_ && tex_thr > st_w[idx]) {
              keep = std::fabs(bb.x) > std::fabs(cu) && std::fabs(bb.y) > std::fabs(cv);
            } else {
              const auto between = [](float v, float p, float q) {
                // The two bounds may come in either order. Both ends are excluded, so two equal
                // bounds accept no flow at all.
                return (p < v && v < q) || (q < v && v < p);
              };
              keep = between(cu, ba.x, bb.x) && between(cv, ba.y, bb.y);
            }
          }
          if (keep) {
            sx[idx] = cu;
            sy[idx] = cv;
          }
        }
        // The choice made for one patch must not carry over to the next.
        if (dis->gate_search_by_error_) flag = 0;
      }
    }
  }
}

void FDSFlow::Densification_ParBody::operator()(const tbb::blocked_range<size_t>& range) const {
  const int P = dis->patch_size_, S = dis->patch_stride_, w = dis->w_, h = dis->h_, ws = dis->ws_;
  // Both ends are cut to the number of rows, so surplus stripes become empty loops.
  const int start_i = std::min(static_cast<int>(range.begin()) * stripe_sz, rows);
  const int end_i = std::min(static_cast<int>(range.end()) * stripe_sz, rows);
  const float* sxp = Sx->ptr<float>();
  const float* syp = Sy->ptr<float>();
  const bool masked = mask && !mask->empty();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  FdsDensifyArgs a;
  a.I1 = I1->data;
  a.s1 = I1->step[0];
  a.x_max = w - 1.f - kFdsEdgeEps;
  a.y_max = h - 1.f - kFdsEdgeEps;
  // The patch rows covering pixel row i are first_is to last_is. Both start before the first
  // patch, so the range is empty until a patch begins.
  int first_is = 0, last_is = -1;
  // Must be called once for each row from 0 upwards, as it only moves the range along. With P = 8
  // and S = 4, row 0 has patch row 0, row 4 adds row 1, and row 8 adds row 2 and drops row 0.
  auto step_i = [&](int i) {
    if (i % S == 0 && i + P <= rows) ++last_is;
    // The test first_is < last_is keeps the last patch row in use below its own end. With 18 rows
    // the last patch covers the rows 8 to 15, and the rows 16 and 17 still take their flow from it
    // and stay defined.
    if (i - P >= 0 && (i - P) % S == 0 && first_is < last_is) ++first_is;
  };
  // The patch columns each pixel column takes, [first_js, last_js], the same
  // in every row; and the pixel columns [js_begin, js_end) each patch column
  // reaches.
  std::vector<int> first_js(static_cast<size_t>(w)), last_js(static_cast<size_t>(w));
  {
    // The same moving range as step_i, but run once over the columns and stored, because it is
    // equal for all rows.
    int f = 0, l = -1;
    for (int j = 0; j < w; ++j) {
      if (j % S == 0 && j + P <= w) ++l;
      if (j - P >= 0 && (j - P) % S == 0 && f < l) ++f;
      first_js[static_cast<size_t>(j)] = f;
      last_js[static_cast<size_t>(j)] = l;
    }
  }
  const bool vec = fdsUseAvx2();
  std::vector<int> js_begin, js_end;
  std::vector<float> acc;
  if (vec) {
    // Starting with an empty span, from w to 0, means that a patch column no pixel takes is
    // skipped by the jb >= je test.
    js_begin.assign(static_cast<size_t>(std::max(ws, 0)), w);
    js_end.assign(static_cast<size_t>(std::max(ws, 0)), 0);
    for (int j = 0; j < w; ++j)
      for (int js = first_js[static_cast<size_t>(j)]; js <= last_js[static_cast<size_t>(j)] && js < ws; ++js) {
        js_begin[static_cast<size_t>(js)] = std::min(js_begin[static_cast<size_t>(js)], j);
        js_end[static_cast<size_t>(js)] = j + 1;
      }
    // One buffer for three sums per pixel: weighted u, weighted v and the weights.
    acc.resize(3 * static_cast<size_t>(w));
  }
  // Replays the rows above the stripe, without any pixel work, to bring the range of patch rows to
  // where this stripe begins.
  for (int i = 0; i < start_i; ++i) step_i(i);
  for (int i = start_i; i < end_i; ++i) {
    step_i(i);
    float* ux = Ux->ptr<float>(i);
    float* uy = Uy->ptr<float>(i);
    const uchar* mrow = masked && i < mask->rows ? mask->ptr<uchar>(i) : nullptr;
    const uchar* i0 = I0->ptr<uchar>(i);
    if (first_is > last_is) {
      for (int j = 0; j < w; ++j) {
        // Pixels outside the mask are not written and keep what the output held before.
        // calcHintFlow relies on this, as it hands in images filled with zeros.
        if (masked && (!mrow || j >= mask->cols || mrow[j] == 0)) continue;
        // No patch fits into the image at this row, so the flow is marked as undefined.
        ux[j] = nan;
        uy[j] = nan;
      }
      continue;
    }
    a.i = i;
    a.I0 = i0;
    if (vec) {
#if FDS_FLOW_X86
      // Patch by patch into per-pixel sums: each pixel still adds its
      // patches in the order of the plain loop below.
      float* su = acc.data();
      float* sv = su + w;
      float* sc = sv + w;
      // The sums are used again for each row and must start at zero.
      std::fill(acc.begin(), acc.end(), 0.f);
      for (int is = first_is; is <= last_is; ++is) {
        for (int js = 0; js < ws; ++js) {
          const int jb = js_begin[static_cast<size_t>(js)], je = js_end[static_cast<size_t>(js)];
          if (jb >= je) continue;
          const size_t idx = static_cast<size_t>(is) * ws + static_cast<size_t>(js);
          fdsDensifyPatchAvx2(a, sxp[idx], syp[idx], jb, je, su, sv, sc);
        }
      }
      for (int j = 0; j < w; ++j) {
        if (masked && (!mrow || j >= mask->cols || mrow[j] == 0)) continue;
        if (first_js[static_cast<size_t>(j)] > last_js[static_cast<size_t>(j)]) {
          ux[j] = nan;
          uy[j] = nan;
          continue;
        }
        // A weighted mean over the patches. The divisor is positive, since each patch adds 1 or
        // the inverse of a difference of at most 255 grey levels.
        ux[j] = su[j] / sc[j];
        uy[j] = sv[j] / sc[j];
      }
#endif
      continue;
    }
    // The plain route, pixel by pixel. For each pixel the patches come by row and then by column,
    // the same order in which the vector route adds them.
    for (int j = 0; j < w; ++j) {
      if (masked && (!mrow || j >= mask->cols || mrow[j] == 0)) continue;
      const int fj = first_js[static_cast<size_t>(j)], lj = last_js[static_cast<size_t>(j)];
      if (fj > lj) {
        ux[j] = nan;
        uy[j] = nan;
        continue;
      }
      float sum_u = 0.f, sum_v = 0.f, sum_c = 0.f;
      for (int is = first_is; is <= last_is; ++is) {
        for (int js = fj; js <= lj; ++js) {
          const size_t idx = static_cast<size_t>(is) * ws + static_cast<size_t>(js);
          const float u = sxp[idx], v = syp[idx];
          const float coef = fdsDensifyWeight(a, j, u, v);
          sum_u += coef * u;
          sum_v += coef * v;
          sum_c += coef;
        }
      }
      ux[j] = sum_u / sum_c;
      uy[j] = sum_v / sum_c;
    }
  }
}

// ---------------------------------------------------------------------------

void SetFdsFlowVectorKernels(bool enabled) { g_fds_vector_kernels.store(enabled, std::memory_order_relaxed); }

// Meant for comparing results. The switch is read at the start of each search stripe, so it should
// be set between two calls of calc and not during one.
void SetFdsFlowGeneralPatchError(bool forced) {
  g_fds_general_patch_error.store(forced, std::memory_order_relaxed);
}

FDSFlow::FDSFlow()
    : finest_scale_(2),
      coarsest_scale_(10),
      requested_coarsest_scale_(-1),
      patch_size_(8),
      patch_stride_(4),
      grad_descent_iter_(16),
      var_refine_iter_(5),
      var_refine_alpha_(20.f),
      var_refine_gamma_(10.f),
      var_refine_delta_(5.f),
      use_mean_normalization_(true),
      use_spatial_propagation_(true),
      sparse_median_ksize_(0),
      num_stripes_(8),
      border_size_(16),
      w_(0),
      h_(0),
      ws_(0),
      hs_(0),
      flow_bound_a_init_(1e10f, 1e10f),
      flow_bound_b_init_(1e10f, 1e10f),
      mask_per_pixel_(false),
      reuse_masks_(true),
      use_flow_bounds_(false),
      use_weighted_ssd_(false),
      gate_search_by_error_(false),
      use_temporal_median_(false),
      tmf_window_(10),
      tmf_on_patch_grid_(true),
      use_hint_flow_(false),
      search_period_(1),
      frame_count_(0),
      use_densi_mask_(false),
      weight_mode_(1),
      record_row_disparity_(false),
      texture_threshold_init_(800.f),
      low_texture_magnitude_only_(false),
      record_patch_error_(false) {
  // Creates refiners in advance for the first ten levels. prepareBuffers adds more if a pyramid
  // goes deeper.
  for (int i = 0; i < 10; ++i) var_refiners_.push_back(cv::VariationalRefinement::create());
}

FDSFlow::~FDSFlow() = default;

// Reports success and frees nothing. The buffers stay until the object is destroyed.
vxc::aError FDSFlow::release() { return vxc::aError(vxc::kOk, "", "vxc"); }

// The grid belongs to the pyramid of the latest calc, so before the first call, or for a level
// that was not built, it is 0 x 0.
void FDSFlow::getPatchGridSize(int level, int& ws, int& hs) {
  if (pyr_I0_.empty() || level < 0 || level >= static_cast<int>(pyr_I0_.size()) || pyr_I0_[level].empty()) {
    ws = 0;
    hs = 0;
    return;
  }
  // Number of patch positions that fit entirely: a width of 64 with patch size 8 and stride 4
  // gives 56 / 4 + 1 = 15.
  ws = (pyr_I0_[level].cols - patch_size_) / patch_stride_ + 1;
  hs = (pyr_I0_[level].rows - patch_size_) / patch_stride_ + 1;
}

// The values are filled only while row disparities are being recorded. A row without any counted
// patch keeps the value of an earlier frame.
void FDSFlow::getRowDisparity(std::vector<float>& disparity) { disparity = row_disparity_; }

// The compute type is accepted but has no effect on the object that is built.
std::shared_ptr<FDSFlow> FDSFlow::create(int preset, vxc::eComputeType) {
  // Finest scale, patch stride, descent and refinement iterations of the
  // fast, medium and fine presets; another preset keeps the defaults.
  static const int kPresets[3][4] = {{2, 4, 12, 0}, {2, 4, 16, 5}, {1, 3, 25, 5}};
  auto flow = std::make_shared<FDSFlow>();
  if (preset >= 0 && preset < 3) {
    flow->finest_scale_ = kPresets[preset][0];
    flow->patch_stride_ = kPresets[preset][1];
    flow->grad_descent_iter_ = kPresets[preset][2];
    flow->var_refine_iter_ = kPresets[preset][3];
  }
  flow->patch_size_ = 8;
  // The search samples up to one patch size past the image, so the border may not be narrower than
  // the patch.
  if (flow->border_size_ < 8) flow->border_size_ = 8;
  return flow;
}

int FDSFlow::levelRows(int level) const {
  if (level < 0 || level >= static_cast<int>(pyr_I0_.size()) || pyr_I0_[level].empty()) return 0;
  return (pyr_I0_[level].rows - patch_size_) / patch_stride_ + 1;
}

// Sets the size and grid that the tensor, search and densify steps read. It must be called
// whenever the level changes, and the level must exist in the pyramid. A grid step run with values
// from another level would index the packed buffers wrongly.
void FDSFlow::setLevel(int level) {
  w_ = pyr_I0_[level].cols;
  h_ = pyr_I0_[level].rows;
  ws_ = (w_ - patch_size_) / patch_stride_ + 1;
  hs_ = (h_ - patch_size_) / patch_stride_ + 1;
}

// Builds everything the levels need for one call. Entries are indexed by absolute scale, so those
// below the finest scale stay empty. It leaves ws_ and hs_ at the last level handled when errors
// are recorded, so setLevel must follow.
void FDSFlow::prepareBuffers(cv::Mat& I0, cv::Mat& I1, cv::Mat& flow, bool use_input_flow,
                             const std::vector<cv::Mat>& masks_in) {
  const size_t n = static_cast<size_t>(coarsest_scale_ + 1);
  const bool have_masks = masks_in.size() == 2;
  for (auto* v : {&pyr_I0_, &pyr_I1_, &pyr_I1_ext_, &pyr_I0x_, &pyr_I0y_, &pyr_Ux_, &pyr_Uy_, &pyr_mask0_,
                  &pyr_mask1_, &pyr_mask1_ext_})
    v->resize(n);
  // resize keeps values that are already set per level and gives the initial limits to new levels
  // only.
  flow_bound_a_.resize(n, flow_bound_a_init_);
  flow_bound_b_.resize(n, flow_bound_b_init_);
  texture_threshold_.resize(n, texture_threshold_init_);
  if (use_weighted_ssd_) pyr_weight_.resize(n);
  if ((gate_search_by_error_ || record_patch_error_) && pyr_patch_err_.size() != n) {
    pyr_patch_err_.resize(n);
    pyr_prev_patch_err_.resize(n);
  }
  if ((gate_search_by_error_ || record_patch_error_) && err_growth_threshold_.size() < n)
    err_growth_threshold_.resize(n, 1.f);
  if (!have_masks) {
    // Masks of an earlier call must not outlive it.
    for (auto* v : {&pyr_mask0_, &pyr_mask1_, &pyr_mask1_ext_})
      for (cv::Mat& m : *v) m.release();
  }

  std::vector<cv::Mat> init_src(2), input_src(2);
  // With a hint flow the roles are split: the flow derived from earlier frames offers the search
  // its extra candidate, while the caller's flow becomes the prior for areas without motion.
  // Without a hint the caller's flow fills both roles.
  if (use_input_flow) {
    if (use_hint_flow_) {
      cv::split(hint_flow_, init_src);
      cv::split(flow, input_src);
      pyr_input_Ux_.resize(n);
      pyr_input_Uy_.resize(n);
    } else {
      cv::split(flow, init_src);
    }
    pyr_init_Ux_.resize(n);
    pyr_init_Uy_.resize(n);
  }

  for (int e = 0; e <= coarsest_scale_; ++e) {
    const int d = 1 << e;
    // The finest level used is reduced straight from the full frame. Coarser levels are halved
    // from the one before, and finer scales are skipped.
    if (e == finest_scale_) {
      const cv::Size sz(I0.cols / d, I0.rows / d);
      cv::resize(I0, pyr_I0_[e], sz, 0, 0, cv::INTER_AREA);
      cv::resize(I1, pyr_I1_[e], sz, 0, 0, cv::INTER_AREA);
      // When masks are reused, those from an earlier call stay as long as their size fits, and
      // newly passed masks of the same size are not looked at.
      const bool keep = reuse_masks_ && pyr_mask0_[e].size() == sz && pyr_mask1_[e].size() == sz;
      if (have_masks && !keep) {
        cv::resize(masks_in[0], pyr_mask0_[e], sz, 0, 0, cv::INTER_NEAREST);
        cv::resize(masks_in[1], pyr_mask1_[e], sz, 0, 0, cv::INTER_NEAREST);
      }
      const int h = sz.height, w = sz.width;
      // Allocated for the finest level and shared by all coarser ones. With a stride no larger
      // than the patch the space is sufficient: a width of 66 gives 16 cells for a grid of 15.
      const cv::Size grid(w / patch_stride_, h / patch_stride_);
      // The intermediate sums need one row for each pixel row, because they are summed along the
      // rows first and down the columns afterwards.
      const cv::Size aux(w / patch_stride_, h);
      for (cv::Mat* m : {&sparse_Ux_, &sparse_Uy_, &st_xx_, &st_yy_, &st_xy_, &st_x_, &st_y_})
        m->create(grid, CV_32F);
      for (cv::Mat* m : {&st_aux_xx_, &st_aux_yy_, &st_aux_xy_, &st_aux_x_, &st_aux_y_}) m->create(aux, CV_32F);
      if (use_weighted_ssd_) {
        st_w_.create(grid, CV_32F);
        st_aux_w_.create(aux, CV_32F);
      }
      merged_flow_.create(sz, CV_32FC2);
    } else if (e > finest_scale_) {
      const cv::Size sz(pyr_I0_[e - 1].cols / 2, pyr_I0_[e - 1].rows / 2);
      cv::resize(pyr_I0_[e - 1], pyr_I0_[e], sz, 0, 0, cv::INTER_AREA);
      cv::resize(pyr_I1_[e - 1], pyr_I1_[e], sz, 0, 0, cv::INTER_AREA);
      const bool keep = reuse_masks_ && pyr_mask0_[e].size() == sz && pyr_mask1_[e].size() == sz;
      if (have_masks && !keep) {
        cv::resize(pyr_mask0_[e - 1], pyr_mask0_[e], sz, 0, 0, cv::INTER_NEAREST);
        cv::resize(pyr_mask1_[e - 1], pyr_mask1_[e], sz, 0, 0, cv::INTER_NEAREST);
      }
    }
    if (e < finest_scale_) continue;

    const int h = pyr_I0_[e].rows, w = pyr_I0_[e].cols;
    // Only I1 gets a border, since only its samples are displaced. Repeating the edge pixels gives
    // patches that leave the image plausible values to compare with.
    cv::copyMakeBorder(pyr_I1_[e], pyr_I1_ext_[e], border_size_, border_size_, border_size_, border_size_,
                       cv::BORDER_REPLICATE);
    const cv::Size ext(w + 2 * border_size_, h + 2 * border_size_);
    if (have_masks && !(reuse_masks_ && pyr_mask1_ext_[e].size() == ext))
      cv::copyMakeBorder(pyr_mask1_[e], pyr_mask1_ext_[e], border_size_, border_size_, border_size_, border_size_,
                         cv::BORDER_REPLICATE);
    cv::spatialGradient(pyr_I0_[e], pyr_I0x_[e], pyr_I0y_[e], 3, cv::BORDER_REFLECT_101);
    cv::Mat outside;
    if (!pyr_mask0_[e].empty()) {
      // Anything other than 255 counts as outside here. Zeroed gradients take such pixels out of
      // the structure tensor and of the descent direction.
      outside = pyr_mask0_[e] != 255;
      pyr_I0x_[e].setTo(0, outside);
      pyr_I0y_[e].setTo(0, outside);
    }
    if (use_weighted_ssd_) {
      cv::Mat fx, fy;
      pyr_I0x_[e].convertTo(fx, CV_32F);
      pyr_I0y_[e].convertTo(fy, CV_32F);
      // Chooses what counts as texture: the horizontal gradient, the sum of both magnitudes, or
      // the squared horizontal gradient. For any other mode a weight map already present is taken
      // as it is.
      if (weight_mode_ == 0) {
        pyr_weight_[e] = cv::abs(fx);
      } else if (weight_mode_ == 1) {
        pyr_weight_[e] = cv::abs(fx) + cv::abs(fy);
      } else if (weight_mode_ == 2) {
        cv::multiply(fx, fx, pyr_weight_[e], 1.0);
      } else if (pyr_weight_[e].size() != cv::Size(w, h)) {
        // A map kept from frames of another size does not cover this level:
        // the patch errors would read past it.
        pyr_weight_[e].release();
      }
      cv::GaussianBlur(pyr_weight_[e], pyr_weight_[e], cv::Size(3, 3), 1.0, 0, cv::BORDER_REFLECT_101);
      // Has to come after the blur, which spreads weight from the inside across the edge of the
      // mask.
      if (!outside.empty()) pyr_weight_[e].setTo(0, outside);
    }
    pyr_Ux_[e].create(h, w, CV_32F);
    pyr_Uy_[e].create(h, w, CV_32F);
    while (static_cast<int>(var_refiners_.size()) <= e) var_refiners_.push_back(cv::VariationalRefinement::create());
    cv::VariationalRefinement& vr = *var_refiners_[static_cast<size_t>(e)];
    // Passed on in each call, so that changed settings reach refiners created earlier.
    vr.setAlpha(var_refine_alpha_);
    vr.setDelta(var_refine_delta_);
    vr.setGamma(var_refine_gamma_);
    vr.setSorIterations(5);
    vr.setFixedPointIterations(var_refine_iter_);
    if (use_input_flow) {
      // Gives the level a zero flow when none of the right size exists, so the search always has a
      // valid field to read.
      if (pyr_init_Ux_[e].size() != cv::Size(w, h)) {
        pyr_init_Ux_[e] = cv::Mat::zeros(h, w, CV_32F);
        pyr_init_Uy_[e] = cv::Mat::zeros(h, w, CV_32F);
      }
      if (use_hint_flow_) {
        cv::Mat tmp;
        cv::resize(input_src[0], tmp, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
        // Converts the vectors into pixels of this level. At e = 3 a motion of 8 full-resolution
        // pixels becomes 1.
        tmp.convertTo(pyr_input_Ux_[e], CV_32F, 1.0 / d);
        cv::resize(input_src[1], tmp, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
        tmp.convertTo(pyr_input_Uy_[e], CV_32F, 1.0 / d);
      }
      // With the densification mask the initial flow was already built level by level by
      // calcHintFlow in the previous call, so it must not be overwritten here.
      if (!use_densi_mask_) {
        cv::Mat tmp;
        cv::resize(init_src[0], tmp, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
        tmp.convertTo(pyr_init_Ux_[e], CV_32F, 1.0 / d);
        cv::resize(init_src[1], tmp, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
        tmp.convertTo(pyr_init_Uy_[e], CV_32F, 1.0 / d);
      }
    }
    if (gate_search_by_error_ || record_patch_error_) {
      ws_ = (w - patch_size_) / patch_stride_ + 1;
      hs_ = (h - patch_size_) / patch_stride_ + 1;
      pyr_patch_err_[e].create(hs_, ws_, CV_32F);
      // Cells whose patch cannot be measured in this frame keep the invalid value and do not show
      // an error from an earlier frame.
      pyr_patch_err_[e].setTo(kFdsInvalid);
    }
  }
  if (use_densi_mask_) {
    // The mask and its point lists fit one image size only. They are dropped together after a
    // change, so that initDensiMask builds both again.
    if (!densi_mask_.empty() && densi_mask_.size() != pyr_I0_[finest_scale_].size()) {
      densi_mask_.release();
      densi_points_.clear();
    }
    initDensiMask();
  }
}

// Finds the few pixels of each level whose flow will be read, so that calcHintFlow need not fill
// whole images. Does nothing if the mask already exists.
void FDSFlow::initDensiMask() {
  if (!densi_mask_.empty()) return;
  densi_mask_ = cv::Mat::zeros(pyr_I0_[finest_scale_].size(), CV_8U);
  densi_points_.assign(static_cast<size_t>(coarsest_scale_ + 1), {});
  // std::set needs a strict ordering, and cv::Point has none of its own. Points equal in x and y
  // count as one, so overlapping requests are stored once.
  auto less = [](const cv::Point& a, const cv::Point& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; };
  std::vector<std::set<cv::Point, decltype(less)>> sets(static_cast<size_t>(coarsest_scale_ + 1),
                                                         std::set<cv::Point, decltype(less)>(less));
  for (int e = coarsest_scale_; e >= finest_scale_; --e) {
    const int ws = (pyr_I0_[e].cols - patch_size_) / patch_stride_ + 1;
    const int hs = (pyr_I0_[e].rows - patch_size_) / patch_stride_ + 1;
    // The search reads the initial flow at the centre of each patch, so these are the pixels
    // needed at each level.
    for (int iy = 0; iy < hs; ++iy)
      for (int jx = 0; jx < ws; ++jx)
        sets[e].insert(cv::Point(patch_stride_ * jx + patch_size_ / 2, patch_stride_ * iy + patch_size_ / 2));
  }
  // Runs from coarse to fine so that points added to a level are passed on in turn. Each point
  // needs the 2 x 2 block below it that calcHintFlow averages: (4, 4) asks for (8, 8), (9, 8), (8,
  // 9) and (9, 9).
  for (int e = coarsest_scale_; e > finest_scale_; --e) {
    const int W = pyr_I0_[e - 1].cols, H = pyr_I0_[e - 1].rows;
    for (const cv::Point& p : sets[e]) {
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx)
          sets[e - 1].insert(cv::Point(std::min(2 * p.x + dx, W - 1), std::min(2 * p.y + dy, H - 1)));
    }
  }
  for (int e = coarsest_scale_; e >= finest_scale_; --e) {
    for (const cv::Point& p : sets[e]) {
      densi_points_[e].push_back(p);
      // Only the finest level is densified through a mask. The coarser ones work from their point
      // lists.
      if (e == finest_scale_ && p.x < densi_mask_.cols && p.y < densi_mask_.rows) densi_mask_.at<uchar>(p) = 255;
    }
  }
}

void FDSFlow::prepareLocalInverseSearchFrameIntervals(int width, int height) {
  const size_t n = static_cast<size_t>(coarsest_scale_ + 1);
  // A list with one entry per level counts as already expanded, so the regions are scaled once and
  // not shrunk again on each call.
  if (local_search_regions_.empty() || local_search_regions_.size() == n) return;
  local_search_regions_.resize(n);
  for (int i = finest_scale_; i <= coarsest_scale_; ++i) {
    // Entry 0 holds the regions in full-resolution pixels and is the source for the finest level.
    // Each further level is scaled from the one before it, so the loop must run upwards.
    const std::vector<LocalSearchRegion> src =
        i == finest_scale_ ? local_search_regions_[0] : local_search_regions_[static_cast<size_t>(i - 1)];
    const float rw = i == finest_scale_ ? static_cast<float>(width) : static_cast<float>(pyr_I0_[i - 1].cols);
    const float rh = i == finest_scale_ ? static_cast<float>(height) : static_cast<float>(pyr_I0_[i - 1].rows);
    // Uses the real sizes and not a plain factor of 2, which keeps regions aligned when a size was
    // rounded down. From 640 to 160 columns the factor is 0.25, so x = 100 becomes 25. The frame
    // interval is carried over unchanged.
    const float fx = pyr_I0_[i].cols / rw, fy = pyr_I0_[i].rows / rh;
    std::vector<LocalSearchRegion> dst;
    for (LocalSearchRegion r : src) {
      r.x *= fx;
      r.width *= fx;
      r.y *= fy;
      r.height *= fy;
      dst.push_back(r);
    }
    local_search_regions_[static_cast<size_t>(i)] = dst;
  }
}

// Sums gradient products, gradients and weights over each patch in two passes: along the rows into
// the auxiliary buffers, then down the columns. Moving sums add what enters and subtract what
// leaves, so the cost per pixel does not grow with the patch size.
void FDSFlow::precomputeStructureTensor(cv::Mat& dst_xx, cv::Mat& dst_yy, cv::Mat& dst_xy, cv::Mat& dst_x,
                                        cv::Mat& dst_y, cv::Mat& dst_w, cv::Mat& I0x, cv::Mat& I0y,
                                        cv::Mat& weight) {
  const int P = patch_size_, S = patch_stride_, w = w_, h = h_, ws = ws_;
  // Weights are summed only when both the map and its buffers exist. Otherwise dst_w is left as it
  // is.
  const bool with_w = use_weighted_ssd_ && !weight.empty() && !dst_w.empty() && !st_aux_w_.empty();
  float* axx = st_aux_xx_.ptr<float>();
  float* ayy = st_aux_yy_.ptr<float>();
  float* axy = st_aux_xy_.ptr<float>();
  float* ax = st_aux_x_.ptr<float>();
  float* ay = st_aux_y_.ptr<float>();
  float* aw = with_w ? st_aux_w_.ptr<float>() : nullptr;
  for (int i = 0; i < h; ++i) {
    const short* gx = I0x.ptr<short>(i);
    const short* gy = I0y.ptr<short>(i);
    const float* wt = with_w ? weight.ptr<float>(i) : nullptr;
    float sxx = 0, syy = 0, sxy = 0, sx = 0, sy = 0, sw = 0;
    for (int j = 0; j < P; ++j) {
      sxx += gx[j] * gx[j];
      syy += gy[j] * gy[j];
      sxy += gx[j] * gy[j];
      sx += gx[j];
      sy += gy[j];
      if (wt) sw += wt[j];
    }
    // The auxiliary buffers are packed with ws values per row, like the sparse grid, whatever the
    // shape of the Mat.
    size_t idx = static_cast<size_t>(i) * ws;
    axx[idx] = sxx;
    ayy[idx] = syy;
    axy[idx] = sxy;
    ax[idx] = sx;
    ay[idx] = sy;
    if (aw) aw[idx] = sw;
    ++idx;
    for (int j = P; j < w; ++j) {
      sxx += gx[j] * gx[j] - gx[j - P] * gx[j - P];
      syy += gy[j] * gy[j] - gy[j - P] * gy[j - P];
      sxy += gx[j] * gy[j] - gx[j - P] * gy[j - P];
      sx += gx[j] - gx[j - P];
      sy += gy[j] - gy[j - P];
      if (wt) sw += wt[j] - wt[j - P];
      // j is the last column of the window, so j - P + 1 is its start, and only starts on the
      // stride are stored. With P = 8 and S = 4 the second patch is written at j = 11, where the
      // window starts at column 4.
      if ((j - P + 1) % S == 0) {
        axx[idx] = sxx;
        ayy[idx] = syy;
        axy[idx] = sxy;
        ax[idx] = sx;
        ay[idx] = sy;
        if (aw) aw[idx] = sw;
        ++idx;
      }
    }
  }
  float* dxx = dst_xx.ptr<float>();
  float* dyy = dst_yy.ptr<float>();
  float* dxy = dst_xy.ptr<float>();
  float* dx = dst_x.ptr<float>();
  float* dy = dst_y.ptr<float>();
  float* dw = with_w ? dst_w.ptr<float>() : nullptr;
  // The second pass adds P rows of the row sums for each patch column and then slides down in the
  // same way, storing a result at each stride.
  for (int j = 0; j < ws; ++j) {
    float sxx = 0, syy = 0, sxy = 0, sx = 0, sy = 0, sw = 0;
    for (int i = 0; i < P; ++i) {
      const size_t k = static_cast<size_t>(i) * ws + j;
      sxx += axx[k];
      syy += ayy[k];
      sxy += axy[k];
      sx += ax[k];
      sy += ay[k];
      if (aw) sw += aw[k];
    }
    size_t idx = static_cast<size_t>(j);
    dxx[idx] = sxx;
    dyy[idx] = syy;
    dxy[idx] = sxy;
    dx[idx] = sx;
    dy[idx] = sy;
    if (dw) dw[idx] = sw;
    idx += ws;
    for (int i = P; i < h; ++i) {
      const size_t k = static_cast<size_t>(i) * ws + j;
      const size_t o = static_cast<size_t>(i - P) * ws + j;
      sxx += axx[k] - axx[o];
      syy += ayy[k] - ayy[o];
      sxy += axy[k] - axy[o];
      sx += ax[k] - ax[o];
      sy += ay[k] - ay[o];
      if (aw) sw += aw[k] - aw[o];
      if ((i - P + 1) % S == 0) {
        dxx[idx] = sxx;
        dyy[idx] = syy;
        dxy[idx] = sxy;
        dx[idx] = sx;
        dy[idx] = sy;
        if (dw) dw[idx] = sw;
        idx += ws;
      }
    }
  }
}

// Reads the sparse flow and the sizes set by setLevel for the same level. An empty mask means that
// each pixel is written.
void FDSFlow::densify(int level, cv::Mat& Ux, cv::Mat& Uy, const cv::Mat& mask) {
  const int threads = std::max(1, cv::getNumThreads());
  const int rows = pyr_I0_[level].rows;
  // The stripe size is rounded up so that the stripes cover all rows: 100 rows on 8 threads make
  // stripes of 13, the last of which is cut to the rows 91 to 99.
  Densification_ParBody body{this, threads, (rows + threads - 1) / threads, rows, &Ux, &Uy,
                             &sparse_Ux_, &sparse_Uy_, &pyr_I0_[level], &pyr_I1_[level], &mask};
  tbb::parallel_for(tbb::blocked_range<size_t>(0, static_cast<size_t>(threads), 1), body);
}

// Prepares the initial flow of the next call from the sparse flow of the finest level, which must
// therefore have been searched already. Only pixels chosen by initDensiMask are filled.
void FDSFlow::calcHintFlow() {
  const int f = finest_scale_;
  if (pyr_init_Ux_.size() < static_cast<size_t>(coarsest_scale_ + 1)) {
    pyr_init_Ux_.resize(static_cast<size_t>(coarsest_scale_ + 1));
    pyr_init_Uy_.resize(static_cast<size_t>(coarsest_scale_ + 1));
  }
  for (int e = f; e <= coarsest_scale_; ++e) {
    // Pixels that are not listed stay at zero.
    pyr_init_Ux_[e] = cv::Mat::zeros(pyr_I0_[e].size(), CV_32F);
    pyr_init_Uy_[e] = cv::Mat::zeros(pyr_I0_[e].size(), CV_32F);
  }
  setLevel(f);
  densify(f, pyr_init_Ux_[f], pyr_init_Uy_[f], densi_mask_);
  const int W = w_, H = h_;
  // Each level averages the one below it in scale, so the levels must be done in this order. Only
  // the points inside one level run in parallel.
  for (int d = f + 1; d <= coarsest_scale_; ++d) {
    if (static_cast<size_t>(d) >= densi_points_.size() || densi_points_[d].empty()) continue;
    const std::vector<cv::Point>& pts = densi_points_[d];
    cv::Mat& cx = pyr_init_Ux_[d];
    cv::Mat& cy = pyr_init_Uy_[d];
    const cv::Mat& fx = pyr_init_Ux_[d - 1];
    const cv::Mat& fy = pyr_init_Uy_[d - 1];
    // The points of a level are distinct, so no two threads write the same pixel.
    tbb::parallel_for(tbb::blocked_range<size_t>(0, pts.size(), 1), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t k = r.begin(); k < r.end(); ++k) {
        const cv::Point p = pts[k];
        if (p.x >= cx.cols || p.y >= cx.rows) continue;
        // Positions past the edge repeat the last column or row of the finer level, as
        // initDensiMask does when it requests them.
        const int x0 = std::min(std::min(2 * p.x, W - 1), fx.cols - 1);
        const int x1 = std::min(std::min(2 * p.x + 1, W - 1), fx.cols - 1);
        const int y0 = std::min(std::min(2 * p.y, H - 1), fx.rows - 1);
        const int y1 = std::min(std::min(2 * p.y + 1, H - 1), fx.rows - 1);
        // 0.25 takes the mean of the four pixels, and 0.5 converts it to pixels twice as large:
        // four values of 4 become 2.
        cx.at<float>(p) = (fx.at<float>(y0, x0) + fx.at<float>(y0, x1) + fx.at<float>(y1, x0) + fx.at<float>(y1, x1)) *
                          0.25f * 0.5f;
        cy.at<float>(p) = (fy.at<float>(y0, x0) + fy.at<float>(y0, x1) + fy.at<float>(y1, x0) + fy.at<float>(y1, x1)) *
                          0.25f * 0.5f;
      }
    });
  }
}

// Entry i is the motion map halved i times, so it is indexed by the same scale as the image
// pyramids. An empty map leaves the pyramid empty, which turns the blending off. Entry 0 shares
// its data with the map passed in.
void FDSFlow::initMotionPyramid(const cv::Mat& motion, std::vector<cv::Mat>& pyramid) {
  pyramid.clear();
  if (motion.empty() || motion.total() == 0) return;
  pyramid.push_back(motion);
  for (int i = 0; i < coarsest_scale_; ++i) {
    cv::Mat half;
    cv::resize(pyramid[static_cast<size_t>(i)], half,
               cv::Size(pyramid[static_cast<size_t>(i)].cols / 2, pyramid[static_cast<size_t>(i)].rows / 2), 0, 0,
               cv::INTER_AREA);
    pyramid.push_back(half);
  }
}

void FDSFlow::updateFlowUsingMotionPyramid(const std::vector<cv::Mat>& pyramid, int level) {
  if (level < 0 || level >= static_cast<int>(pyramid.size()) || h_ <= 0 || w_ <= 0) return;
  // With a hint flow the prior is the caller's input flow, as the initial flow then holds the
  // hint.
  const std::vector<cv::Mat>& px = use_hint_flow_ ? pyr_input_Ux_ : pyr_init_Ux_;
  const std::vector<cv::Mat>& py = use_hint_flow_ ? pyr_input_Uy_ : pyr_init_Uy_;
  // Without an input flow there is no prior to pull towards.
  if (level >= static_cast<int>(px.size()) || level >= static_cast<int>(py.size())) return;
  const cv::Mat& m = pyramid[static_cast<size_t>(level)];
  const cv::Mat& prx = px[static_cast<size_t>(level)];
  const cv::Mat& pry = py[static_cast<size_t>(level)];
  // The blend reads h_ x w_ values from each image, so anything smaller, or a map that is not
  // 8-bit, leaves the flow unchanged.
  if (prx.rows < h_ || prx.cols < w_ || pry.rows < h_ || pry.cols < w_ || m.rows < h_ || m.cols < w_ ||
      m.type() != CV_8U)
    return;
  for (int y = 0; y < h_; ++y) {
    const uchar* mr = m.ptr<uchar>(y);
    const float* ax = prx.ptr<float>(y);
    const float* ay = pry.ptr<float>(y);
    float* ux = pyr_Ux_[level].ptr<float>(y);
    float* uy = pyr_Uy_[level].ptr<float>(y);
    for (int x = 0; x < w_; ++x) {
      // Where the map shows no motion the flow is drawn almost fully to the prior: a flow of 5
      // with a prior of 1 becomes 5 * 0.02 + 1 * 0.98 = 1.08. Where it shows motion the computed
      // flow stays.
      const float g = mr[x] == 0 ? 0.02f : 1.0f;
      ux[x] = ux[x] * g + ax[x] * (1.f - g);
      uy[x] = uy[x] * g + ay[x] * (1.f - g);
    }
  }
}

void FDSFlow::runPatchSearch(int level) {
  const int passes = use_spatial_propagation_ ? 2 : 1;
  // With propagation the stripe borders influence the result, so their number is a fixed setting
  // and does not follow the thread count. Without it the patches do not depend on each other, and
  // one stripe per thread is enough.
  const int stripes = use_spatial_propagation_ ? std::max(1, num_stripes_) : std::max(1, cv::getNumThreads());
  PatchInverseSearch_ParBody body{this,
                                  stripes,
                                  (hs_ + stripes - 1) / stripes,
                                  hs_,
                                  &sparse_Ux_,
                                  &sparse_Uy_,
                                  &pyr_Ux_[level],
                                  &pyr_Uy_[level],
                                  &pyr_I0_[level],
                                  &pyr_I1_ext_[level],
                                  &pyr_I0x_[level],
                                  &pyr_I0y_[level],
                                  &pyr_mask0_[level],
                                  &pyr_mask1_ext_[level],
                                  passes,
                                  level};
  tbb::parallel_for(tbb::blocked_range<size_t>(0, static_cast<size_t>(stripes), 1), body);
}

void FDSFlow::calc(cv::InputArray I0, cv::InputArray I1, cv::InputOutputArray flow, cv::InputArray masks,
                   cv::InputArray motion) {
  CV_Assert(!I0.empty() && I0.depth() == CV_8U && I0.channels() == 1);
  CV_Assert(!I1.empty() && I1.depth() == CV_8U && I1.channels() == 1);
  CV_Assert(I0.sameSize(I1));
  // Both frames have to be stored without gaps between their rows, so a view into a larger image
  // is rejected unless it spans the full width.
  CV_Assert(I0.isContinuous());
  CV_Assert(I1.isContinuous());
  calcImpl(I0, I1, flow, masks, motion);
}

void FDSFlow::calcImpl(cv::InputArray I0_in, cv::InputArray I1_in, cv::InputOutputArray flow_io,
                       cv::InputArray masks_in, cv::InputArray motion_in) {
  cv::Mat I0 = I0_in.getMat();
  cv::Mat I1 = I1_in.getMat();
  // The content of flow is taken as input only if its size and type both fit. Otherwise it is
  // allocated as a pure output and the search starts without a prior.
  const bool use_input_flow =
      !flow_io.empty() && flow_io.size() == I0.size() && flow_io.type() == CV_32FC2;
  if (!use_input_flow) flow_io.create(I1.size(), CV_32FC2);
  cv::Mat flow = flow_io.getMat();

  std::vector<cv::Mat> masks;
  // Masks count only when passed as a vector of matrices, and prepareBuffers expects exactly two.
  // Other kinds of input are treated as no masks.
  if (masks_in.kind() == cv::_InputArray::STD_VECTOR_MAT) masks_in.getMatVector(masks);
  cv::Mat motion;
  if (motion_in.kind() == cv::_InputArray::MAT) motion = motion_in.getMat();

  // A patch read reaches patch_size_ pixels past the clamped corner.
  if (border_size_ < patch_size_) border_size_ = patch_size_;

  const int r = I0.rows, c = I0.cols, p = patch_size_;
  const double ln2 = 0.6931471805599453;
  // The coarsest scale is chosen so that the longer side holds about four patches, and it is
  // limited by what the shorter side can take. For 640 x 480 and a patch size of 8, sa is
  // int(log2(20) + 0.5) = 4 and sb is int(log2(60)) = 5, so scale 4 is used.
  const int sa = static_cast<int>(std::log(std::max(r, c) / (4.0 * p)) / ln2 + 0.5);
  const int q = std::min(r, c) / p;
  // A shorter side below one patch has no usable scale. The lowest int makes the check below raise
  // the error, unless a lower requested scale were given.
  const int sb = q == 0 ? std::numeric_limits<int>::min() : static_cast<int>(std::log(static_cast<double>(q)) / ln2);
  coarsest_scale_ = std::min(sa, sb);
  if (requested_coarsest_scale_ >= 0 && requested_coarsest_scale_ < coarsest_scale_) {
    coarsest_scale_ = requested_coarsest_scale_;
  } else if (coarsest_scale_ < 0) {
    CV_Error(cv::Error::StsBadSize, "The input image must have either width or height >= 12");
  }
  // The frame is too small for the finest scale asked for, so patch size and scales are chosen
  // again from the width. For 64 x 64 with a finest scale of 2, s is int(log2(128 / 40)) = 1,
  // which gives a coarsest scale of 1 and a finest scale of 0. The new values stay in the object.
  if (coarsest_scale_ < finest_scale_) {
    int ps = 8, K = 2;
    float dd = 40.f;
    if (finest_scale_ == 4) {
      ps = 12, dd = 60.f, K = 5;
    } else if (finest_scale_ == 3) {
      ps = 12, dd = 60.f, K = 4;
    }
    patch_size_ = ps;
    const int s = static_cast<int>(std::floor(std::log2(2.f * c / dd)));
    coarsest_scale_ = std::max(s, 0);
    finest_scale_ = std::max(s, K) - K;
    // The patch may have grown to 12, and the border has to cover it.
    if (border_size_ < patch_size_) border_size_ = patch_size_;
  }
  // The patch grid of a level needs at least one patch in each direction.
  while (coarsest_scale_ > finest_scale_ &&
         ((r >> coarsest_scale_) < patch_size_ || (c >> coarsest_scale_) < patch_size_))
    --coarsest_scale_;
  // At least one whole patch must fit in both directions at the finest level, or the grid would be
  // empty.
  if ((r >> finest_scale_) < patch_size_ || (c >> finest_scale_) < patch_size_)
    CV_Error(cv::Error::StsBadSize, "The input image must have either width or height >= 12");

  // The first frame has no hint yet and starts from zero motion. From here on its size tells the
  // later steps to keep it updated.
  if (use_hint_flow_ && use_input_flow && hint_flow_.empty()) hint_flow_ = cv::Mat::zeros(I0.size(), CV_32FC2);

  prepareBuffers(I0, I1, flow, use_input_flow, masks);
  // Must follow prepareBuffers, because the regions are scaled by the sizes of the pyramid levels.
  prepareLocalInverseSearchFrameIntervals(I0.cols, I0.rows);

  if (use_temporal_median_) {
    setLevel(finest_scale_);
    const int gw = tmf_on_patch_grid_ ? ws_ : w_;
    const int gh = tmf_on_patch_grid_ ? hs_ : h_;
    // The filter carries state from frame to frame, so it is made anew only if it does not exist
    // or is too small for the grid.
    if (!tm_filter_ || tm_filter_->width() < gw || tm_filter_->height() < gh) {
      const float A = flow_bound_a_[finest_scale_].x, B = flow_bound_b_[finest_scale_].x;
      // The sign is chosen so that (A - B) * S is not negative. With A = -20 and B = 30, S is -10
      // and the product is 500.
      const float S = B > A ? -10.f : 10.f;
      const double nb = static_cast<double>(A - B) * S;
      // Checked before the cast, because converting a float that is not finite or does not fit
      // into int is undefined. Outside the accepted range 0 is used.
      const int N = std::isfinite(nb) && nb >= 0 && nb < 1e6 ? static_cast<int>(nb) : 0;
      tm_filter_ = std::make_shared<TemporalMedianFilter>(gw, gh, B, S, N, tmf_window_);
    }
  }

  // The coarsest level has no coarser flow to start from. The finer ones get theirs by enlargement
  // at the end of the loop.
  pyr_Ux_[coarsest_scale_].setTo(0);
  pyr_Uy_[coarsest_scale_].setTo(0);
  initMotionPyramid(motion, motion_pyr_);

  if (use_weighted_ssd_) {
    // The first frame has no row flags from an earlier call. The tensor of the finest level is
    // therefore computed in advance to find rows with little texture. Later frames use the flags
    // left by the frame before.
    if (frame_count_ == 0) {
      setLevel(finest_scale_);
      precomputeStructureTensor(st_xx_, st_yy_, st_xy_, st_x_, st_y_, st_w_, pyr_I0x_[finest_scale_],
                                pyr_I0y_[finest_scale_], pyr_weight_[finest_scale_]);
      updateRowsLackOfTexture(2000.f);
    }
    // Must come before the loop, since the search at each level asks which rows are weighted.
    updateWeightSSDWorkRows();
  }

  const cv::Mat no_mask;
  for (int i = coarsest_scale_; i >= finest_scale_; --i) {
    setLevel(i);
    cv::Mat weight = use_weighted_ssd_ ? pyr_weight_[i] : cv::Mat();
    // Overwrites the tensor of the previous level, so it has to run after setLevel and before the
    // search of the same level.
    precomputeStructureTensor(st_xx_, st_yy_, st_xy_, st_x_, st_y_, st_w_, pyr_I0x_[i], pyr_I0y_[i], weight);
    // Refreshes the flags while the tensor buffers hold the finest level: for the temporal filter
    // in this frame and for the weighting in the next.
    if (i == finest_scale_ && (use_weighted_ssd_ || use_temporal_median_)) updateRowsLackOfTexture(2000.f);
    runPatchSearch(i);
    // Saved after the search as the reference for the next frame. prepareBuffers resets the
    // current map at the start of each call.
    if (gate_search_by_error_ || record_patch_error_) pyr_patch_err_[i].copyTo(pyr_prev_patch_err_[i]);

    if (use_temporal_median_ && i == finest_scale_ && tmf_on_patch_grid_) {
      if (use_hint_flow_) {
        // With a hint flow all rows are filtered, and the row flags are not consulted.
        tmf_work_rows_.assign(static_cast<size_t>(hs_), true);
        if (use_densi_mask_) {
          // The hint is taken before the filter runs, so that the next frame starts from the
          // measured flow.
          calcHintFlow();
          setLevel(i);
        } else {
          densify(i, pyr_Ux_[i], pyr_Uy_[i], no_mask);
          fdsMergeAndScaleHint(pyr_Ux_[i], pyr_Uy_[i], finest_scale_, merged_flow_, hint_flow_);
        }
      } else {
        updateRowsOfMonoTexture(4.f);
        updateTMFilterWorkRows();
      }
      // Only the horizontal component is passed to the filter. The rows are packed, so the stride
      // equals the grid width.
      tm_filter_->Run(sparse_Ux_.ptr<float>(), ws_, hs_, ws_, tmf_work_rows_);
    }
    if (i > finest_scale_ && sparse_median_ksize_ > 0) {
      // The grid is hs_ rows of ws_ floats, not the buffer's own shape. An
      // aperture the filter cannot take on floats raises its own error.
      cv::Mat gx(hs_, ws_, CV_32F, sparse_Ux_.ptr<float>());
      cv::Mat gy(hs_, ws_, CV_32F, sparse_Uy_.ptr<float>());
      cv::Mat tx, ty;
      cv::medianBlur(gx, tx, sparse_median_ksize_);
      cv::medianBlur(gy, ty, sparse_median_ksize_);
      // gx and gy are headers over the sparse buffers, so copying into them with equal size and
      // type writes the filtered grid back in place.
      tx.copyTo(gx);
      ty.copyTo(gy);
    }
    densify(i, pyr_Ux_[i], pyr_Uy_[i], no_mask);
    if (i <= finest_scale_ + 1 && var_refine_iter_ > 0) {
      // Refinement works in place, so the densified flow is saved in case the result has to be
      // thrown away.
      pyr_Ux_[i].copyTo(backup_Ux_);
      pyr_Uy_[i].copyTo(backup_Uy_);
      cv::VariationalRefinement& vr = *var_refiners_[static_cast<size_t>(i)];
      vr.calcUV(pyr_I0_[i], pyr_I1_[i], pyr_Ux_[i], pyr_Uy_[i]);
      if (fdsRefinedFlowUnusable(pyr_Ux_[i], static_cast<float>(pyr_Ux_[i].cols)) ||
          fdsRefinedFlowUnusable(pyr_Uy_[i], static_cast<float>(pyr_Ux_[i].cols))) {
        // Both components are restored even if only one is unusable, as vectors mixed from two
        // sources would belong to neither result.
        backup_Ux_.copyTo(pyr_Ux_[i]);
        backup_Uy_.copyTo(pyr_Uy_[i]);
      }
      vr.collectGarbage();
    }
    // Runs before the enlargement below, so the pull towards the prior also shapes the starting
    // flow of the next finer level.
    updateFlowUsingMotionPyramid(motion_pyr_, i);
    if (i > finest_scale_) {
      cv::resize(pyr_Ux_[i], pyr_Ux_[i - 1], pyr_Ux_[i - 1].size(), 0, 0, cv::INTER_LINEAR);
      cv::resize(pyr_Uy_[i], pyr_Uy_[i - 1], pyr_Uy_[i - 1].size(), 0, 0, cv::INTER_LINEAR);
      // A pixel of the finer level is half as large, so the same motion is twice as many pixels.
      pyr_Ux_[i - 1] *= 2.0;
      pyr_Uy_[i - 1] *= 2.0;
    }
    if (use_temporal_median_ && i == finest_scale_ && !tmf_on_patch_grid_) {
      fdsMergeAndScaleHint(pyr_Ux_[i], pyr_Uy_[i], finest_scale_, merged_flow_, hint_flow_);
      tmf_work_rows_.assign(static_cast<size_t>(h_), true);
      // This variant filters the dense flow after refinement and blending, so its stride is that
      // of the image and not of the patch grid.
      tm_filter_->Run(pyr_Ux_[i].ptr<float>(), w_, h_, static_cast<int>(pyr_Ux_[i].step1()), tmf_work_rows_);
    }
  }

  cv::merge(std::vector<cv::Mat>{pyr_Ux_[finest_scale_], pyr_Uy_[finest_scale_]}, merged_flow_);
  // flow already has the requested size and type, so the resize writes into the caller's buffer.
  // The input flow it may have held was copied by prepareBuffers.
  cv::resize(merged_flow_, flow, flow.size(), 0, 0, cv::INTER_LINEAR);
  // Converts to full-resolution pixels: a finest scale of 2 multiplies the vectors by 4.
  flow *= static_cast<double>(1 << finest_scale_);

  // The small-disparity rows are measured from the fourth call on and used by the next one. At
  // this point the sparse buffer still holds the finest level. For 640 columns the limit is 53
  // with weighting, by integer division, and 32 without.
  if ((use_weighted_ssd_ || use_temporal_median_) && frame_count_ >= 3) {
    setLevel(finest_scale_);
    const float T = use_weighted_ssd_ ? static_cast<float>(I0.cols / 12) : I0.cols / 20.0f;
    cv::Mat_<float> fx(hs_, ws_, sparse_Ux_.ptr<float>());
    updateRowsOfSmallDisparity(fx, pyr_mask0_[finest_scale_], ws_, hs_, T, rows_of_small_disparity_);
  }
  // Raised at the very end, so that all steps of a call see the same frame number.
  ++frame_count_;
}

// ---------------------------------------------------------------------------

void FDSFlow::updateRowsLackOfTexture(float threshold) {
  // Without weight sums the flags keep their previous state.
  if (st_w_.empty() || st_w_.total() == 0) return;
  rows_lack_of_texture_.assign(static_cast<size_t>(std::max(hs_, 0)), false);
  if (ws_ <= 0) {
    rows_lack_of_texture_.assign(rows_lack_of_texture_.size(), threshold > 0);
    return;
  }
  const float* wp = st_w_.ptr<float>();
  for (int i = 0; i < hs_; ++i) {
    // Patches with a weight sum of 1 or less, such as masked ones, are left out so they do not
    // pull the mean down. A row where none is left has the mean 0 and is marked.
    const float mean = fdsGridRowMean(i, ws_, st_w_.total(), [wp](size_t k, float& v) {
      v = wp[k];
      return wp[k] > 1.f;
    });
    rows_lack_of_texture_[static_cast<size_t>(i)] = threshold > mean;
  }
}

// Marks rows whose gradients run mostly along x. With a limit of 4 a row of patches with 900 in
// st_xx_ and 100 in st_yy_ has a ratio of 9 and is marked.
void FDSFlow::updateRowsOfMonoTexture(float threshold) {
  rows_of_mono_texture_.assign(static_cast<size_t>(std::max(hs_, 0)), false);
  if (ws_ <= 0) {
    rows_of_mono_texture_.assign(rows_of_mono_texture_.size(), 0 > threshold);
    return;
  }
  if (st_xx_.empty() || st_yy_.empty()) return;
  const size_t cap = std::min(st_xx_.total(), st_yy_.total());
  const float* xx = st_xx_.ptr<float>();
  const float* yy = st_yy_.ptr<float>();
  for (int i = 0; i < hs_; ++i) {
    const float mean = fdsGridRowMean(i, ws_, cap, [xx, yy](size_t k, float& v) {
      // Both sums must be positive, which prevents a division by zero and skips flat patches.
      if (!(xx[k] > 0.f && yy[k] > 0.f)) return false;
      v = xx[k] / yy[k];
      return true;
    });
    rows_of_mono_texture_[static_cast<size_t>(i)] = mean > threshold;
  }
}

// Marks each patch of the grid with 255 if enough of its pixels are set in the mask, and with 0 if
// not.
void FDSFlow::GenerateBlockMask(const cv::Mat_<uchar>& mask, cv::Mat& block_mask, int ws, int hs, float min_fraction) {
  ws = std::max(ws, 0);
  hs = std::max(hs, 0);
  if (!(block_mask.dims == 2 && block_mask.type() == CV_8U && block_mask.rows == hs && block_mask.cols == ws &&
        block_mask.data))
    block_mask.create(hs, ws, CV_8U);
  // Everything is accepted at first, so an empty mask leaves all patches usable.
  block_mask.setTo(255);
  if (mask.empty() || mask.total() == 0 || hs <= 0 || ws <= 0) return;
  const cv::Rect frame(0, 0, mask.cols, mask.rows);
  for (int i = 0; i < hs; ++i) {
    for (int j = 0; j < ws; ++j) {
      // Cut to the image, so a cell that sticks out is counted only where there are pixels.
      const cv::Rect cell = cv::Rect(patch_stride_ * j, patch_stride_ * i, patch_size_, patch_size_) & frame;
      const int count = cell.area() > 0 ? cv::countNonZero(mask(cell)) : 0;
      // The share refers to the full patch area. For 8 x 8 and a limit of 0.1, 7 set pixels
      // (0.109) are enough and 6 (0.094) are not.
      if (min_fraction > static_cast<float>(count) / (patch_size_ * patch_size_)) block_mask.at<uchar>(i, j) = 0;
    }
  }
}

void FDSFlow::updateRowsOfSmallDisparity(const cv::Mat_<float>& flow_x, const cv::Mat_<uchar>& mask, int ws, int hs,
                                         float threshold, std::vector<bool>& rows) {
  // The block mask is kept between frames when masks are reused and the grid has not changed, just
  // like the mask pyramid itself.
  if (!reuse_masks_ || block_mask_.rows != hs || block_mask_.cols != ws)
    GenerateBlockMask(mask, block_mask_, ws, hs, 0.1f);
  rows.assign(static_cast<size_t>(std::max(hs, 0)), false);
  // resize keeps the values of existing rows, so a row without counted patches still reports its
  // last known disparity.
  if (record_row_disparity_) row_disparity_.resize(static_cast<size_t>(std::max(hs, 0)), 0.f);
  if (ws <= 0) {
    rows.assign(rows.size(), threshold > 0);
    return;
  }
  for (int i = 0; i < hs && i < flow_x.rows; ++i) {
    float sum = 0.f;
    int cnt = 0;
    for (int j = 0; j < ws && j < flow_x.cols; ++j) {
      if (block_mask_.at<uchar>(i, j) == 0) continue;
      sum += std::fabs(flow_x(i, j));
      ++cnt;
    }
    const float mean = cnt ? sum / cnt : 0.f;
    if (cnt > 0 && record_row_disparity_) row_disparity_[static_cast<size_t>(i)] = mean;
    // A row without any counted patch has the mean 0 and is therefore marked for a positive limit.
    rows[static_cast<size_t>(i)] = threshold > mean;
  }
}

void FDSFlow::updateTMFilterWorkRows() {
  const size_t n = static_cast<size_t>(std::max(levelRows(finest_scale_), 0));
  // A row is filtered if at least one of the three lists marks it. The lists can have other
  // lengths than the grid, so each is read only as far as both reach.
  tmf_work_rows_.assign(n, false);
  for (const std::vector<bool>* src : {&rows_of_small_disparity_, &rows_lack_of_texture_, &rows_of_mono_texture_})
    for (size_t k = 0; k < src->size() && k < n; ++k)
      if ((*src)[k]) tmf_work_rows_[k] = true;
}

// Decides for each level which patch rows use the weighted error. The finest level takes the flags
// of earlier measurements, and coarser levels take the rows that cover the same part of the image.
void FDSFlow::updateWeightSSDWorkRows() {
  weight_ssd_work_rows_.resize(static_cast<size_t>(coarsest_scale_ + 1));
  std::vector<bool>& fin = weight_ssd_work_rows_[static_cast<size_t>(finest_scale_)];
  const size_t nf = static_cast<size_t>(std::max(levelRows(finest_scale_), 0));
  if (!rows_of_small_disparity_.empty()) {
    fin = rows_of_small_disparity_;
  } else if (rows_lack_of_texture_.empty()) {
    // Nothing has been measured yet, so rows that are newly added start unweighted.
    for (int L = finest_scale_; L <= coarsest_scale_; ++L)
      weight_ssd_work_rows_[static_cast<size_t>(L)].resize(static_cast<size_t>(std::max(levelRows(L), 0)), false);
    return;
  } else {
    fin.assign(nf, false);
  }
  for (size_t k = 0; k < rows_lack_of_texture_.size() && k < fin.size(); ++k)
    if (rows_lack_of_texture_[k]) fin[k] = true;
  struct Band {
    int top, height;
  };
  std::vector<Band> bands;
  for (size_t k = 0; k < fin.size();) {
    if (!fin[k]) {
      ++k;
      continue;
    }
    // Finds the end of a run of marked rows, so that neighbouring rows form one band.
    size_t e = k;
    while (e + 1 < fin.size() && fin[e + 1]) ++e;
    // The band is in pixels of the finest level and reaches to the end of its last patch. The rows
    // 3 to 5 with stride 4 and patch size 8 give top 12 and height 16, that is the pixel rows 12
    // to 27.
    bands.push_back({patch_stride_ * static_cast<int>(k), patch_stride_ * static_cast<int>(e - k) + patch_size_});
    k = e + 1;
  }
  const int half = patch_size_ / 2;
  for (int L = finest_scale_ + 1; L <= coarsest_scale_; ++L) {
    const float f = static_cast<float>(1 << (L - finest_scale_));
    const int R = pyr_I0_[L].rows;
    const int n = std::max(levelRows(L), 0);
    std::vector<bool>& set = weight_ssd_work_rows_[static_cast<size_t>(L)];
    set.assign(static_cast<size_t>(n), false);
    const auto clampf = [](float v, float m) { return std::max(std::min(v, m), 0.f); };
    for (const Band& b : bands) {
      // Chooses the patch rows whose centre lies inside the scaled band. With top 12, height 16, f
      // = 2, stride 4 and patch size 8, first is ceil(2 / 4) = 1 and last is floor(10 / 4) = 2.
      // Their centres, 8 and 12, lie between 6 and 14.
      int first = static_cast<int>(std::ceil(
          clampf(b.top / f - patch_size_ + half, static_cast<float>(R - patch_size_)) / patch_stride_));
      int last = static_cast<int>(std::floor(clampf((b.top + b.height) / f - half, static_cast<float>(R - 1)) /
                                             patch_stride_));
      // Keeps both ends inside the grid, so a band near the lower edge still maps to the last row.
      // A band that holds no patch centre has first > last and marks nothing.
      first = std::max(std::min(first, n - 1), 0);
      last = std::max(std::min(last, n - 1), 0);
      for (int k = first; k <= last && first <= last; ++k) set[static_cast<size_t>(k)] = true;
    }
  }
}

}  // namespace flow
}  // namespace vxc
