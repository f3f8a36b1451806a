/*
 * Turns an image into HOG features in stages: float colour planes, then a gradient magnitude and
 * orientation per pixel, then orientation histograms per cell, then block normalisers, then
 * clipped channels. GetHogFeature runs the whole chain, with fhog covering everything after the
 * gradients, and the slice and stack functions copy its buffer into matrices and release it.
 * Between calls only the arc cosine table and the processor check persist, each set on first use
 * and only read afterwards. The gradient and channel stages exist in a scalar and an AVX2 form
 * that must give equal values, so a change to one has to be mirrored in the other.
 */
#include "trackerv2/library/cf_kit/fhog.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <immintrin.h>
#include <limits>
#include <opencv2/core.hpp>
#include <vector>

namespace vxt {

namespace {

constexpr float kPi = 3.14159265f;
// Cosines scaled by 10000 need indices -10000 .. 10000; the extra entries at both ends absorb a
// product that rounding pushes slightly past 1.
constexpr int kAcosHalf = 10010;

// Arc cosine of k / 10000 for k = -10010 .. 10009, built once per process.
const float* AcosTable() {
  static const float* const table = [] {
    static float t[2 * kAcosHalf];
    for (int i = 0; i < 2 * kAcosHalf; ++i) {
      const int k = i - kAcosHalf;
      if (k < -10000) {
        t[i] = kPi;
      } else if (k < 10000) {
        t[i] = std::acos(static_cast<float>(k) / 10000.0f);
      } else {
        t[i] = 0.0f;
      }
    }
    // Entries at pi are lowered a little, so that adding kPi for the lower half circle stays below
    // 2 pi: 3.1415915 + 3.1415927 is about 6.283184, against 6.283185. In practice this touches
    // only k <= -10000, as the entry for -9999 is already about 0.014 below pi.
    for (int i = 0; i < kAcosHalf + 1000; ++i) {
      if (static_cast<double>(t[i]) > 3.14159265358979323846 - 1e-6) t[i] = 3.1415915f;
    }
    // The pointer refers to the middle of the array, so callers index it directly with a negative
    // or positive k.
    return static_cast<const float*>(t + kAcosHalf);
  }();
  return table;
}

// Central difference along a line of n samples `stride` apart, one-sided at
// the ends.
inline float Diff(const float* p, int i, int n, int stride) {
  // A single sample has no neighbour; without this exit the one-sided forms below would read
  // outside the line.
  if (n < 2) return 0.0f;
  if (i == 0) return p[stride] - p[0];
  if (i == n - 1) return p[0] - p[-stride];
  return (p[stride] - p[-stride]) * 0.5f;
}

}  // namespace

namespace {

// One pixel of gradMag: the channel with the strongest gradient (the first
// of equals), its magnitude and, when O is given, its orientation.
inline void GradMagPixel(const float* I, float* M, float* O, int h, int w, int d, bool full, const float* acost,
                         int x, int y) {
  const int n = h * w;
  const int at = x * h + y;
  // Starting below zero lets the first channel win even when its gradient is zero.
  float best = -1.0f;
  float bgx = 0.0f;
  float bgy = 0.0f;
  for (int c = 0; c < d; ++c) {
    const float* p = I + static_cast<size_t>(c) * n + at;
    const float gx = Diff(p, x, w, h);
    const float gy = Diff(p, y, h, 1);
    const float m2 = gx * gx + gy * gy;
    if (m2 > best) {
      best = m2;
      bgx = gx;
      bgy = gy;
    }
  }
  // A flat pixel gives 1 / 0, which is infinite; the cap keeps q finite, so the magnitude becomes
  // about 1e-10 and the product below is 0 rather than NaN.
  const float q = std::min(1.0f / std::sqrt(best), 1e10f);
  M[at] = 1.0f / q;
  if (O == nullptr) return;
  // The table covers only 0 .. pi, so a gradient with negative y is looked up by its opposite
  // direction and then turned by pi. Example: gx = 3, gy = -4 gives q = 0.2 and u = 6000, negated
  // to -6000; acos(-0.6) = 2.214, plus pi is 5.356, the angle of (3, -4) in 0 .. 2 pi.
  float u = bgx * q * 10000.0f;
  if (std::signbit(bgy)) u = -u;
  const int k = std::max(-kAcosHalf, std::min(kAcosHalf - 1, static_cast<int>(u)));
  float o = acost[k];
  if (full && bgy < 0) o += kPi;
  O[at] = o;
}

bool FhogHasAvx2() {
  // Functions compiled for AVX2 may run only after this check has returned true, since the rest of
  // the file is not built on that assumption.
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

// The pixels of column x inside it (1 <= y < h - 1) eight at a time, with
// the same operations in the same order as GradMagPixel; the last block
// is moved back to end at h - 2, so that it computes some pixels again
// (to the same values) rather than leaving them to the scalar loop. Needs
// h >= 10.
__attribute__((target("avx2"))) void GradMagColumnAvx2(const float* I, float* M, float* O, int h, int w, int d,
                                                      bool full, const float* acost, int x) {
  const size_t n = static_cast<size_t>(h) * w;
  const __m256 half = _mm256_set1_ps(0.5f), sign = _mm256_set1_ps(-0.0f);
  const __m256 cap = _mm256_set1_ps(1e10f), one = _mm256_set1_ps(1.0f), scale = _mm256_set1_ps(10000.0f);
  const __m256i lo = _mm256_set1_epi32(-kAcosHalf), hi = _mm256_set1_epi32(kAcosHalf - 1);
  const __m256 pi = _mm256_set1_ps(kPi);
  for (int block = 1; block < h - 1; block += 8) {
    // With h = 12 the blocks start at 1 and 3, covering 1 .. 8 and 3 .. 10. For h below 10 the
    // start would fall to 0 or less and the load at p - 1 would leave the column.
    const int y = std::min(block, h - 9);
    const size_t at = static_cast<size_t>(x) * h + y;
    __m256 best = _mm256_set1_ps(-1.0f), bgx = _mm256_setzero_ps(), bgy = _mm256_setzero_ps();
    for (int c = 0; c < d; ++c) {
      const float* p = I + static_cast<size_t>(c) * n + at;
      __m256 gx;
      // All eight pixels share the same x, so one choice between the one-sided and central forms
      // serves the whole block; along y each of them is an inner pixel, which leaves just the
      // central form.
      if (w < 2) {
        gx = _mm256_setzero_ps();
      } else if (x == 0) {
        gx = _mm256_sub_ps(_mm256_loadu_ps(p + h), _mm256_loadu_ps(p));
      } else if (x == w - 1) {
        gx = _mm256_sub_ps(_mm256_loadu_ps(p), _mm256_loadu_ps(p - h));
      } else {
        gx = _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(p + h), _mm256_loadu_ps(p - h)), half);
      }
      const __m256 gy = _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(p + 1), _mm256_loadu_ps(p - 1)), half);
      const __m256 m2 = _mm256_add_ps(_mm256_mul_ps(gx, gx), _mm256_mul_ps(gy, gy));
      const __m256 more = _mm256_cmp_ps(m2, best, _CMP_GT_OQ);
      best = _mm256_blendv_ps(best, m2, more);
      bgx = _mm256_blendv_ps(bgx, gx, more);
      bgy = _mm256_blendv_ps(bgy, gy, more);
    }
    // min(a, cap) as std::min(a, cap) takes it: cap only where cap < a.
    const __m256 inv = _mm256_div_ps(one, _mm256_sqrt_ps(best));
    const __m256 q = _mm256_blendv_ps(inv, cap, _mm256_cmp_ps(cap, inv, _CMP_LT_OQ));
    _mm256_storeu_ps(M + at, _mm256_div_ps(one, q));
    if (O == nullptr) continue;
    __m256 u = _mm256_mul_ps(_mm256_mul_ps(bgx, q), scale);
    // Flips u exactly where the sign bit of bgy is set, matching std::signbit in the scalar form.
    u = _mm256_xor_ps(u, _mm256_and_ps(bgy, sign));
    // The conversion truncates towards zero like the scalar cast, so both forms pick the same
    // table entry.
    const __m256i k = _mm256_max_epi32(lo, _mm256_min_epi32(hi, _mm256_cvttps_epi32(u)));
    __m256 o = _mm256_i32gather_ps(acost, k, 4);
    if (full) o = _mm256_blendv_ps(o, _mm256_add_ps(o, pi), _mm256_cmp_ps(bgy, _mm256_setzero_ps(), _CMP_LT_OQ));
    _mm256_storeu_ps(O + at, o);
  }
}

}  // namespace

void gradMag(float* I, float* M, float* O, int h, int w, int d, bool full, bool vector) {
  const float* acost = AcosTable();
  const bool avx2 = vector && d > 0 && FhogHasAvx2();
  for (int x = 0; x < w; ++x) {
    // The vector column leaves out the first and last pixel, whose y differences are one-sided, so
    // the scalar form handles those two. Shorter columns go through the scalar loop entirely.
    if (avx2 && h >= 10) {
      GradMagPixel(I, M, O, h, w, d, full, acost, x, 0);
      GradMagColumnAvx2(I, M, O, h, w, d, full, acost, x);
      GradMagPixel(I, M, O, h, w, d, full, acost, x, h - 1);
      continue;
    }
    for (int y = 0; y < h; ++y) GradMagPixel(I, M, O, h, w, d, full, acost, x, y);
  }
}

// Pixels beyond the last whole cell are ignored. Each remaining pixel puts its magnitude into one
// orientation plane, shared among up to four cells by distance to their centres; shares that fall
// off the grid are dropped.
void gradHist(float* M, float* O, float* H, int h, int w, int bin, int nOrients, int, bool full) {
  const int wb = w / bin;
  const int hb = h / bin;
  const int nb = wb * hb;
  if (nb <= 0) return;
  const float s = 1.0f / static_cast<float>(bin);
  // Dividing by bin * bin makes a cell an average over its area, which the epsilon in
  // hogNormMatrix relies on for its scale.
  const float s2 = s / static_cast<float>(bin);
  const float omult = static_cast<float>(nOrients / (full ? 2.0 * M_PI : M_PI));
  // The cell coordinates of the rows along y are the same for every x:
  // each pixel's lower cell and its distance past that cell's centre.
  const int ny = hb * bin;
  std::vector<int> cell_y(static_cast<size_t>(ny));
  std::vector<float> frac_y(static_cast<size_t>(ny));
  float yb = 0.5f * s - 0.5f;
  for (int y = 0; y < ny; ++y, yb += s) {
    // Truncation would turn a negative coordinate into cell 0, so the first half cell is assigned
    // -1 explicitly. With bin = 4, y = 0 has yb = -0.375, cell -1 and distance 0.625, and hence
    // gives 0.625 of its weight to cell 0; y = 2 has yb = 0.125 and lies in cell 0 itself.
    cell_y[y] = y < bin / 2 ? -1 : static_cast<int>(yb);
    frac_y[y] = yb - static_cast<float>(cell_y[y]);
  }
  float xb = 0.5f * s - 0.5f;
  for (int x = 0; x < wb * bin; ++x, xb += s) {
    const int x0 = xb >= 0 ? static_cast<int>(xb) : -1;
    const float dx = xb - static_cast<float>(x0);
    // Offsets of the cells at x0 and x0 + 1 in a plane, or -1 off the grid.
    const int c0 = x0 >= 0 && x0 < wb ? x0 * hb : -1;
    const int c1 = x0 + 1 >= 0 && x0 + 1 < wb ? (x0 + 1) * hb : -1;
    for (int y = 0; y < ny; ++y) {
      const int y0 = cell_y[y];
      const float dy = frac_y[y];
      const int at = x * h + y;
      int o0 = static_cast<int>(O[at] * omult + 0.5f);
      // Rounding to the nearest bin can reach nOrients just below the full turn, which is the same
      // direction as bin 0. With 18 bins, an angle of 6.25 gives 17.9 + 0.5, truncated to 18 and
      // wrapped to 0.
      if (o0 >= nOrients) o0 = 0;
      const float m = M[at] * s2;
      float* plane = H + static_cast<size_t>(o0) * nb;
      const bool in0 = y0 >= 0 && y0 < hb, in1 = y0 + 1 < hb;
      if (c0 >= 0) {
        // The four weights are the expanded products of (1 - dx) or dx with (1 - dy) or dy and sum
        // to 1. For dx = 0.625 and dy = 0.125 they are 0.328, 0.047, 0.547 and 0.078.
        if (in0) plane[c0 + y0] += m * (1 - dx - dy + dx * dy);
        if (in1) plane[c0 + y0 + 1] += m * (dy - dx * dy);
      }
      if (c1 >= 0) {
        if (in0) plane[c1 + y0] += m * (dx - dx * dy);
        if (in1) plane[c1 + y0 + 1] += m * (dx * dy);
      }
    }
  }
  // Cells at the border of the grid gather from fewer pixels.
  const float border = 8.0f / 7.0f;
  for (int o = 0; o < nOrients; ++o) {
    float* plane = H + static_cast<size_t>(o) * nb;
    for (int x = 0; x < wb; ++x) {
      plane[x * hb] *= border;
      plane[x * hb + hb - 1] *= border;
    }
    for (int y = 0; y < hb; ++y) {
      plane[y] *= border;
      plane[(wb - 1) * hb + y] *= border;
    }
  }
}

float* hogNormMatrix(float* H, int nOrients, int hb, int wb, int bin) {
  const int nb = wb * hb;
  const int stride = hb + 1;
  // Zeroed memory is required because the cell energies are summed into it.
  float* N = static_cast<float*>(std::calloc(static_cast<size_t>(stride) * (wb + 1), sizeof(float)));
  // Keeps the square root above zero for empty blocks. Histogram values carry 1 / bin^2, so their
  // squares, and this term with them, scale with 1 / bin^4.
  const float eps = 1e-4f / 4 / bin / bin / bin / bin;
  for (int o = 0; o < nOrients; ++o) {
    const float* plane = H + static_cast<size_t>(o) * nb;
    for (int x = 0; x < wb; ++x) {
      for (int y = 0; y < hb; ++y) {
        const float v = plane[x * hb + y];
        N[(x + 1) * stride + y + 1] += v * v;
      }
    }
  }
  // Works in place: slot (x + 1, y + 1) first holds the energy of cell (x, y) and then the
  // normaliser of the block whose lowest cell that is. Ascending order matters, since each block
  // reads only its own slot and later ones, which still hold energies.
  for (int x = 0; x < wb - 1; ++x) {
    for (int y = 0; y < hb - 1; ++y) {
      float* n = N + (x + 1) * stride + y + 1;
      *n = 1.0f / std::sqrt(n[0] + n[1] + n[stride] + n[stride + 1] + eps);
    }
  }
  // The outermost slots have no full block and take the value of the nearest inner one. For 3 x 3
  // cells, slots 1 and 2 along each axis are computed while 0 and 3 are copies. The last two loops
  // also rewrite the corners, so they must follow the copies along X.
  auto at = [&](int X, int Y) -> float& { return N[X * stride + Y]; };
  at(0, 0) = at(1, 1);
  for (int Y = 0; Y <= hb; ++Y) at(0, Y) = at(1, Y);
  at(0, hb) = at(1, hb - 1);
  at(wb, 0) = at(wb - 1, 1);
  for (int Y = 0; Y <= hb; ++Y) at(wb, Y) = at(wb - 1, Y);
  at(wb, hb) = at(wb - 1, hb - 1);
  for (int X = 0; X <= wb; ++X) at(X, 0) = at(X, 1);
  for (int X = 0; X <= wb; ++X) at(X, hb) = at(X, hb - 1);
  return N;
}

namespace {

// r * min(a, clip) as std::min(a, clip) takes it: clip only where clip < a.
__attribute__((target("avx2"))) inline __m256 HogTermAvx2(__m256 r, __m256 clip, __m256 a) {
  return _mm256_mul_ps(r, _mm256_blendv_ps(a, clip, _mm256_cmp_ps(clip, a, _CMP_LT_OQ)));
}

// Cells of column x of hogChannels eight at a time, the last ones of the
// column under a mask, each sum taking its terms in the order the scalar
// loop adds them.
__attribute__((target("avx2"))) void HogChannelsColumnAvx2(float* H, const float* R, const float* N, int hb, int wb,
                                                          int nOrients, float clip, int type, int x) {
  const size_t nb = static_cast<size_t>(wb) * hb;
  const int stride = hb + 1;
  const __m256 r = _mm256_set1_ps(type == 2 ? 0.2357f : 0.5f), cl = _mm256_set1_ps(clip);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  for (int y = 0; y < hb; y += 8) {
    // Lanes of cells inside the column: all but in its last block.
    const __m256i in = _mm256_cmpgt_epi32(_mm256_set1_epi32(hb - y), lanes);
    const __m256 B[4] = {_mm256_maskload_ps(N + (x + 1) * stride + y + 1, in),
                         _mm256_maskload_ps(N + (x + 1) * stride + y, in),
                         _mm256_maskload_ps(N + x * stride + y + 1, in), _mm256_maskload_ps(N + x * stride + y, in)};
    const size_t cell = static_cast<size_t>(x) * hb + y;
    if (type == 1) {
      for (int o = 0; o < nOrients; ++o) {
        const __m256 v = _mm256_maskload_ps(R + o * nb + cell, in);
        float* out = H + o * nb + cell;
        __m256 acc = _mm256_maskload_ps(out, in);
        for (int b = 0; b < 4; ++b) acc = _mm256_add_ps(acc, HogTermAvx2(r, cl, _mm256_mul_ps(v, B[b])));
        _mm256_maskstore_ps(out, in, acc);
      }
    } else if (type == 2) {
      // The four sums stay in registers across all orientations and are stored once at the end.
      __m256 acc[4];
      for (int b = 0; b < 4; ++b) acc[b] = _mm256_maskload_ps(H + b * nb + cell, in);
      for (int o = 0; o < nOrients; ++o) {
        const __m256 v = _mm256_maskload_ps(R + o * nb + cell, in);
        for (int b = 0; b < 4; ++b) acc[b] = _mm256_add_ps(acc[b], HogTermAvx2(r, cl, _mm256_mul_ps(v, B[b])));
      }
      for (int b = 0; b < 4; ++b) _mm256_maskstore_ps(H + b * nb + cell, in, acc[b]);
    }
  }
}

}  // namespace

// Slot (X, Y) of N stands for the block of cells X - 1 .. X by Y - 1 .. Y, so the four slots
// around cell (x, y) are the blocks containing it. Type 1 sums the blocks per orientation:
// normalised values 0.5, 0.1, 0.1, 0.1 with clip 0.2 give 0.5 * (0.2 + 0.3) = 0.25. Type 2 sums
// the orientations per block. Results are added to H, and any other type leaves it unchanged.
void hogChannels(float* H, const float* R, const float* N, int hb, int wb, int nOrients, float clip, int type,
                 bool vector) {
  const int nb = wb * hb;
  const int stride = hb + 1;
  const float r = type == 2 ? 0.2357f : 0.5f;
  const bool avx2 = vector && FhogHasAvx2();
  for (int x = 0; x < wb; ++x) {
    if (avx2) {
      HogChannelsColumnAvx2(H, R, N, hb, wb, nOrients, clip, type, x);
      continue;
    }
    for (int y = 0; y < hb; ++y) {
      const float B[4] = {N[(x + 1) * stride + y + 1], N[(x + 1) * stride + y], N[x * stride + y + 1],
                          N[x * stride + y]};
      const int cell = x * hb + y;
      for (int o = 0; o < nOrients; ++o) {
        const float v = R[static_cast<size_t>(o) * nb + cell];
        for (int b = 0; b < 4; ++b) {
          const float t = r * std::min(v * B[b], clip);
          if (type == 1) {
            H[static_cast<size_t>(o) * nb + cell] += t;
          } else if (type == 2) {
            H[static_cast<size_t>(b) * nb + cell] += t;
          }
        }
      }
    }
  }
}

void fhog(float* M, float* O, float* H, int h, int w, int binSize, int nOrients, int softBin, float clip,
          bool vector) {
  const int hb = h / binSize;
  const int wb = w / binSize;
  const int nb = hb * wb;
  if (nb <= 0) return;
  const int nbo = nOrients * nb;
  float* R1 = static_cast<float*>(std::calloc(static_cast<size_t>(2) * nbo, sizeof(float)));
  float* R2 = static_cast<float*>(std::calloc(static_cast<size_t>(nbo), sizeof(float)));
  gradHist(M, O, R1, h, w, binSize, 2 * nOrients, softBin, true);
  // Planes o and o + nOrients are half a turn apart; adding them drops the sign of the contrast.
  for (int i = 0; i < nbo; ++i) R2[i] = R1[i] + R1[i + nbo];
  float* N = hogNormMatrix(R2, nOrients, hb, wb, binSize);
  // The normalisers from the merged planes serve all three calls. With nOrients = 9 the calls fill
  // planes 0 .. 17, 18 .. 26 and 27 .. 30 of H.
  hogChannels(H, R1, N, hb, wb, 2 * nOrients, clip, 1, vector);
  hogChannels(H + 2 * static_cast<size_t>(nbo), R2, N, hb, wb, nOrients, clip, 1, vector);
  hogChannels(H + 3 * static_cast<size_t>(nbo), R1, N, hb, wb, 2 * nOrients, clip, 2, vector);
  std::free(N);
  std::free(R1);
  std::free(R2);
}

float* GetHogFeature(const cv::Mat& image, int bin, int nOrients, float clip, int& rows, int& cols,
                     int& channels) {
  const int R = image.rows;
  const int C = image.cols;
  const int d = image.channels();
  std::vector<cv::Mat> planes;
  cv::split(image, planes);
  std::vector<float> I(static_cast<size_t>(R) * C * d);
  for (int c = 0; c < d; ++c) {
    cv::Mat dst(R, C, CV_32F, I.data() + static_cast<size_t>(c) * R * C);
    // Channels are stored in reverse order, which decides ties, as gradMag keeps the first of
    // equally strong channels. The destination already has the right size and type, so the
    // conversion writes straight into I.
    planes[static_cast<size_t>(d - 1 - c)].convertTo(dst, CV_32F);
  }
  std::vector<float> M(static_cast<size_t>(R) * C);
  std::vector<float> O(static_cast<size_t>(R) * C);
  // Columns are passed as h and rows as w, because the planes are row-major and h is the
  // contiguous length.
  if (R > 0 && C > 0) gradMag(I.data(), M.data(), O.data(), C, R, d, true);
  rows = R / bin;
  cols = C / bin;
  channels = 3 * nOrients + 5;
  // The trailing parentheses zero the buffer; fhog adds into it and never reaches the last plane.
  float* H = new float[static_cast<size_t>(channels) * rows * cols]();
  fhog(M.data(), O.data(), H, C, R, bin, nOrients, -1, clip);
  return H;
}

void GetHogFeatureSlices(std::vector<cv::Mat>& out, const cv::Mat& image, int bin, int nOrients, int count,
                         float clip) {
  int rows = 0;
  int cols = 0;
  int channels = 0;
  float* H = GetHogFeature(image, bin, nOrients, clip, rows, cols, channels);
  // A nonzero count must not exceed 3 * nOrients + 5, as the maps are taken from the buffer
  // without a check. With 9 orientations, a count of 31 leaves out the zero plane.
  const int n = count == 0 ? channels : count;
  for (int i = 0; i < n; ++i) {
    // The inner matrix only borrows H, so the clone is what survives the delete below.
    out.push_back(cv::Mat(rows, cols, CV_32F, H + static_cast<size_t>(i) * rows * cols).clone());
  }
  delete[] H;
}

void GetHogFeatureStack(cv::Mat& out, const cv::Mat& image, int bin, int nOrients, int count, float clip) {
  int rows = 0;
  int cols = 0;
  int channels = 0;
  float* H = GetHogFeature(image, bin, nOrients, clip, rows, cols, channels);
  const int n = count == 0 ? channels : count;
  // One element does not hold the channels of one cell. With 10 cells and 31 channels, element 0
  // holds planes 0 .. 2 whole and the first value of plane 3. Code that compares such matrices
  // needs both built with the same count and grid.
  out = cv::Mat(1, rows * cols, CV_32FC(n), H).clone();
  delete[] H;
}

}  // namespace vxt
