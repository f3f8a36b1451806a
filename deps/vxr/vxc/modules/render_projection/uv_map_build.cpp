#include "render_projection/uv_map_build.h"

#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <cmath>
#include <vector>

#include "render_projection/tk_projection.h"

namespace vxc {

namespace {

// What a window projection's pixel needs that does not change over a view.
// The order of every operation below is the one of the scalar projection
// (glm's matrix product, normalisation and the ray/sphere intersection), so
// that the ray, the sphere point and the turned point come out to the bit;
// only the arctangent and arccosine are approximations.
struct UvmView {
  float invProj[16];
  float invView[16];
  float eye[3];
  int width = 0, height = 0;
  float quat[4];         // turns the sphere point before the lookup
  double scaleX = 1.0;   // multiplies the longitude before / (2 pi)
  double scaleY = 1.0;   // multiplies the colatitude before / pi
};

cv::Point2f UvmFinite(const cv::Point2f& uv) {
  return std::isfinite(uv.x) && std::isfinite(uv.y) ? uv : cv::Point2f(-1.f, -1.f);
}

// The scalar reference of one pixel, called without a virtual dispatch.
template <typename Projection>
cv::Point2f UvmScalar(const Projection* p, int c, int r) {
  return UvmFinite(p->Projection::CalculateUV(static_cast<float>(c), static_cast<float>(r)));
}

using cv::v_float32x4;
using cv::v_float64x2;

#define UVM_INLINE __attribute__((always_inline)) inline

UVM_INLINE v_float32x4 UvmSet(float v) { return cv::v_setall_f32(v); }

// The sign bits of `s` alone, and `s` negated (its sign bit flipped, as a
// unary minus does: -(+0) is -0).
UVM_INLINE v_float32x4 UvmSignOf(const v_float32x4& s) {
  return cv::v_reinterpret_as_f32(cv::v_reinterpret_as_u32(s) & cv::v_setall_u32(0x80000000u));
}
UVM_INLINE v_float32x4 UvmNeg(const v_float32x4& s) {
  return cv::v_reinterpret_as_f32(cv::v_reinterpret_as_u32(s) ^ cv::v_setall_u32(0x80000000u));
}

// pi, pi/2 and pi/4 as a float and the float's remainder, so that c - x is
// formed as (c_hi - x) + c_lo.
constexpr float kUvmPiHi = 3.14159274f, kUvmPiLo = -8.74227766e-8f;
constexpr float kUvmHalfPiHi = 1.57079637f, kUvmHalfPiLo = -4.37113883e-8f;
constexpr float kUvmQuarterPiHi = 0.785398185f, kUvmQuarterPiLo = -2.18556941e-8f;

// atan2(y, x) in single precision: octant reduction to |t| <= tan(pi/8) and
// a degree-9 odd polynomial (relative error below 2e-7), then the octant
// put back; signed zeros and x = -0 as the library function treats them.
UVM_INLINE v_float32x4 UvmAtan2(const v_float32x4& y, const v_float32x4& x) {
  const v_float32x4 ax = cv::v_abs(x), ay = cv::v_abs(y);
  const v_float32x4 swap = ay > ax;
  const v_float32x4 num = cv::v_select(swap, ax, ay), den = cv::v_select(swap, ay, ax);
  const v_float32x4 zero = cv::v_setzero_f32(), one = UvmSet(1.f);
  // Above tan(pi/8) the reduction atan(a) = pi/4 + atan((a - 1) / (a + 1))
  // is taken, with a = num / den folded into one division.
  const v_float32x4 big = num > UvmSet(0.414213562f) * den;
  const v_float32x4 top = cv::v_select(big, num - den, num), bottom = cv::v_select(big, num + den, den);
  const v_float32x4 t = top / cv::v_select(bottom == zero, one, bottom);
  const v_float32x4 z = t * t;
  v_float32x4 p = UvmSet(8.05374449538e-2f) * z - UvmSet(1.38776856032e-1f);
  p = p * z + UvmSet(1.99777106478e-1f);
  p = p * z - UvmSet(3.33329491539e-1f);
  p = p * z * t + t;
  v_float32x4 r = cv::v_select(big, UvmSet(kUvmQuarterPiHi) + (p + UvmSet(kUvmQuarterPiLo)), p);
  r = cv::v_select(swap, (UvmSet(kUvmHalfPiHi) - r) + UvmSet(kUvmHalfPiLo), r);
  // The sign bit decides, as for the library function (x = -0 gives pi).
  const v_float32x4 xneg = cv::v_reinterpret_as_f32(cv::v_reinterpret_as_s32(x) < cv::v_setzero_s32());
  r = cv::v_select(xneg, (UvmSet(kUvmPiHi) - r) + UvmSet(kUvmPiLo), r);
  return cv::v_reinterpret_as_f32(cv::v_reinterpret_as_u32(r) | cv::v_reinterpret_as_u32(UvmSignOf(y)));
}

// acos(v) for v in [-1, 1] in single precision: arcsine polynomial on
// [0, 0.5], the half-angle form above it (relative error below 3e-7).
UVM_INLINE v_float32x4 UvmAcos(const v_float32x4& v) {
  const v_float32x4 a = cv::v_abs(v), half = UvmSet(0.5f), one = UvmSet(1.f);
  const v_float32x4 big = a > half;
  const v_float32x4 z = cv::v_select(big, half * (one - a), a * a);
  const v_float32x4 s = cv::v_select(big, cv::v_sqrt(z), a);
  v_float32x4 p = UvmSet(4.2163199048e-2f) * z + UvmSet(2.4181311049e-2f);
  p = p * z + UvmSet(4.5470025998e-2f);
  p = p * z + UvmSet(7.4953002686e-2f);
  p = p * z + UvmSet(1.6666752422e-1f);
  p = p * z * s + s;  // asin(s)
  const v_float32x4 neg = v < cv::v_setzero_f32();
  const v_float32x4 wide = p + p;
  const v_float32x4 rBig = cv::v_select(neg, (UvmSet(kUvmPiHi) - wide) + UvmSet(kUvmPiLo), wide);
  const v_float32x4 rSmall = (UvmSet(kUvmHalfPiHi) - cv::v_select(neg, UvmNeg(p), p)) + UvmSet(kUvmHalfPiLo);
  return cv::v_select(big, rBig, rSmall);
}

// Columns [c0, c1) of row r, c1 - c0 a multiple of 4; lanes whose point is
// not finite are handed back in `redo` (bit per lane of each group).
UVM_INLINE void UvmRowBody(const UvmView& v, const float* ndcXs, int r, int c0, int c1, cv::Vec2f* out,
                           std::vector<int>& redo) {
  const float ndcY = 1.f - 2.f * static_cast<float>(r) / static_cast<float>(v.height - 1);
  const float* P = v.invProj;
  const float* V = v.invView;
  // Row-constant parts of invProj * (ndcX, ndcY, -1, 1).
  float pB[3], pC[3];
  for (int i = 0; i < 3; ++i) {
    pB[i] = P[4 + i] * ndcY;
    pC[i] = P[8 + i] * -1.f + P[12 + i] * 1.f;
  }
  const float o0 = v.eye[0], o1 = v.eye[1], o2 = v.eye[2];
  const float cc = ((o0 * o0 + o1 * o1) + o2 * o2) - 1.f * 1.f;
  const bool inside = std::fabs(o2) < 1.f;
  const float qx = v.quat[0], qy = v.quat[1], qz = v.quat[2], qw = v.quat[3];
  const v_float32x4 zero = cv::v_setzero_f32();
  // scale * angle / period as angle * (scale / period): the same double
  // within its last place, far below the float it is rounded to.
  const v_float64x2 pi = cv::v_setall_f64(M_PI);
  const v_float64x2 kx = cv::v_setall_f64(v.scaleX / (2.0 * M_PI)), ky = cv::v_setall_f64(v.scaleY / M_PI);
  const v_float32x4 minus1 = UvmSet(-1.f);
  for (int c = c0; c < c1; c += 4) {
    const v_float32x4 nx = cv::v_load(ndcXs + c);
    v_float32x4 e[3];
    for (int i = 0; i < 3; ++i) e[i] = (UvmSet(P[i]) * nx + UvmSet(pB[i])) + UvmSet(pC[i]);
    v_float32x4 w[3];
    for (int i = 0; i < 3; ++i) {
      w[i] = (UvmSet(V[i]) * e[0] + UvmSet(V[4 + i]) * e[1]) + (UvmSet(V[8 + i]) * e[2] + UvmSet(V[12 + i] * 0.f));
    }
    const v_float32x4 inv = UvmSet(1.f) / cv::v_sqrt((w[0] * w[0] + w[1] * w[1]) + w[2] * w[2]);
    const v_float32x4 d0 = w[0] * inv, d1 = w[1] * inv, d2 = w[2] * inv;
    const v_float32x4 a = (d0 * d0 + d1 * d1) + d2 * d2;
    const v_float32x4 b = UvmSet(2.f) * ((UvmSet(o0) * d0 + UvmSet(o1) * d1) + UvmSet(o2) * d2);
    const v_float32x4 disc = b * b - (UvmSet(4.f) * a) * UvmSet(cc);
    const v_float32x4 miss = disc < zero;
    const v_float32x4 sq = cv::v_sqrt(cv::v_select(miss, zero, disc));
    const v_float32x4 nb = UvmNeg(b), twoA = UvmSet(2.f) * a;
    const v_float32x4 t1 = (nb + sq) / twoA;
    // From inside the sphere the larger root is t1 (sq >= 0, a > 0; where
    // either is NaN the point is not finite and goes the scalar way).
    const v_float32x4 t = inside ? t1 : cv::v_select(t1 > zero, t1, (nb - sq) / twoA);
    const v_float32x4 s0 = UvmSet(o0) + t * d0, s1 = UvmSet(o1) + t * d1, s2 = UvmSet(o2) + t * d2;
    // The quaternion turn v + 2 cross(u, cross(u, v) + w v).
    const v_float32x4 ux = UvmSet(qx), uy = UvmSet(qy), uz = UvmSet(qz), uw = UvmSet(qw);
    const v_float32x4 k0 = uy * s2 - uz * s1, k1 = uz * s0 - ux * s2, k2 = ux * s1 - uy * s0;
    const v_float32x4 h0 = k0 + uw * s0, h1 = k1 + uw * s1, h2 = k2 + uw * s2;
    const v_float32x4 g0 = uy * h2 - uz * h1, g1 = uz * h0 - ux * h2, g2 = ux * h1 - uy * h0;
    const v_float32x4 m0 = s0 + UvmSet(2.f) * g0, m1 = s1 + UvmSet(2.f) * g1, m2 = s2 + UvmSet(2.f) * g2;
    // Points that are not finite (inf - inf and NaN are NaN) take the
    // scalar path, which decides on them as the library functions do.
    const v_float32x4 f = ((m0 - m0) + (m1 - m1)) + (m2 - m2);
    const int bad = cv::v_signmask(f != f) & ~cv::v_signmask(miss);
    if (bad) redo.push_back((c << 4) | bad);
    const v_float32x4 phiF = UvmAtan2(m0, UvmNeg(m2));
    const v_float32x4 thetaF = UvmAcos(cv::v_min(cv::v_max(m1, minus1), UvmSet(1.f)));
    const v_float64x2 xl = (cv::v_cvt_f64(phiF) + pi) * kx, xh = (cv::v_cvt_f64_high(phiF) + pi) * kx;
    const v_float64x2 yl = cv::v_cvt_f64(thetaF) * ky, yh = cv::v_cvt_f64_high(thetaF) * ky;
    const v_float32x4 ux4 = cv::v_select(miss, minus1, cv::v_cvt_f32(xl, xh));
    const v_float32x4 uy4 = cv::v_select(miss, minus1, cv::v_cvt_f32(yl, yh));
    cv::v_store_interleave(reinterpret_cast<float*>(out + c), ux4, uy4);
  }
}

// The same row as AVX2 code where the processor has it (the vector width
// stays four lanes; no fused multiply-adds, so every lane rounds as the
// plain form does).
__attribute__((target("avx2"))) void UvmRowAvx2(const UvmView& v, const float* ndcXs, int r, int c0, int c1,
                                                cv::Vec2f* out, std::vector<int>& redo) {
  UvmRowBody(v, ndcXs, r, c0, c1, out, redo);
}

#if defined(__x86_64__)
// The same row eight lanes at a time with AVX2: UvmRowBody's operations
// one for one, in the same order and without fused multiply-adds, so that
// every lane rounds as the four-lane code does and the map is the same to
// the bit. A group of eight hands its lanes that are not finite back as
// two groups of four.
#define UVM8 __attribute__((target("avx2"), always_inline)) inline

UVM8 __m256 Uvm8Set(float v) { return _mm256_set1_ps(v); }
UVM8 __m256 Uvm8Abs(__m256 s) { return _mm256_andnot_ps(_mm256_set1_ps(-0.f), s); }
UVM8 __m256 Uvm8Neg(__m256 s) { return _mm256_xor_ps(s, _mm256_set1_ps(-0.f)); }
UVM8 __m256 Uvm8Sel(__m256 m, __m256 a, __m256 b) { return _mm256_or_ps(_mm256_and_ps(m, a), _mm256_andnot_ps(m, b)); }
UVM8 __m256 Uvm8Add(__m256 a, __m256 b) { return _mm256_add_ps(a, b); }
UVM8 __m256 Uvm8Sub(__m256 a, __m256 b) { return _mm256_sub_ps(a, b); }
UVM8 __m256 Uvm8Mul(__m256 a, __m256 b) { return _mm256_mul_ps(a, b); }
UVM8 __m256 Uvm8Div(__m256 a, __m256 b) { return _mm256_div_ps(a, b); }

UVM8 __m256 Uvm8Atan2(__m256 y, __m256 x) {
  const __m256 ax = Uvm8Abs(x), ay = Uvm8Abs(y);
  const __m256 swap = _mm256_cmp_ps(ay, ax, _CMP_GT_OQ);
  const __m256 num = Uvm8Sel(swap, ax, ay), den = Uvm8Sel(swap, ay, ax);
  const __m256 zero = _mm256_setzero_ps(), one = Uvm8Set(1.f);
  const __m256 big = _mm256_cmp_ps(num, Uvm8Mul(Uvm8Set(0.414213562f), den), _CMP_GT_OQ);
  const __m256 top = Uvm8Sel(big, Uvm8Sub(num, den), num), bottom = Uvm8Sel(big, Uvm8Add(num, den), den);
  const __m256 t = Uvm8Div(top, Uvm8Sel(_mm256_cmp_ps(bottom, zero, _CMP_EQ_OQ), one, bottom));
  const __m256 z = Uvm8Mul(t, t);
  __m256 p = Uvm8Sub(Uvm8Mul(Uvm8Set(8.05374449538e-2f), z), Uvm8Set(1.38776856032e-1f));
  p = Uvm8Add(Uvm8Mul(p, z), Uvm8Set(1.99777106478e-1f));
  p = Uvm8Sub(Uvm8Mul(p, z), Uvm8Set(3.33329491539e-1f));
  p = Uvm8Add(Uvm8Mul(Uvm8Mul(p, z), t), t);
  __m256 r = Uvm8Sel(big, Uvm8Add(Uvm8Set(kUvmQuarterPiHi), Uvm8Add(p, Uvm8Set(kUvmQuarterPiLo))), p);
  r = Uvm8Sel(swap, Uvm8Add(Uvm8Sub(Uvm8Set(kUvmHalfPiHi), r), Uvm8Set(kUvmHalfPiLo)), r);
  const __m256 xneg = _mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_setzero_si256(), _mm256_castps_si256(x)));
  r = Uvm8Sel(xneg, Uvm8Add(Uvm8Sub(Uvm8Set(kUvmPiHi), r), Uvm8Set(kUvmPiLo)), r);
  return _mm256_or_ps(r, _mm256_and_ps(y, _mm256_set1_ps(-0.f)));
}

UVM8 __m256 Uvm8Acos(__m256 v) {
  const __m256 a = Uvm8Abs(v), half = Uvm8Set(0.5f), one = Uvm8Set(1.f);
  const __m256 big = _mm256_cmp_ps(a, half, _CMP_GT_OQ);
  const __m256 z = Uvm8Sel(big, Uvm8Mul(half, Uvm8Sub(one, a)), Uvm8Mul(a, a));
  const __m256 s = Uvm8Sel(big, _mm256_sqrt_ps(z), a);
  __m256 p = Uvm8Add(Uvm8Mul(Uvm8Set(4.2163199048e-2f), z), Uvm8Set(2.4181311049e-2f));
  p = Uvm8Add(Uvm8Mul(p, z), Uvm8Set(4.5470025998e-2f));
  p = Uvm8Add(Uvm8Mul(p, z), Uvm8Set(7.4953002686e-2f));
  p = Uvm8Add(Uvm8Mul(p, z), Uvm8Set(1.6666752422e-1f));
  p = Uvm8Add(Uvm8Mul(Uvm8Mul(p, z), s), s);
  const __m256 neg = _mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_LT_OQ);
  const __m256 wide = Uvm8Add(p, p);
  const __m256 rBig = Uvm8Sel(neg, Uvm8Add(Uvm8Sub(Uvm8Set(kUvmPiHi), wide), Uvm8Set(kUvmPiLo)), wide);
  const __m256 rSmall = Uvm8Add(Uvm8Sub(Uvm8Set(kUvmHalfPiHi), Uvm8Sel(neg, Uvm8Neg(p), p)), Uvm8Set(kUvmHalfPiLo));
  return Uvm8Sel(big, rBig, rSmall);
}

// (angle + pi) * k (with `addPi`) or angle * k in double precision,
// rounded back to float.
template <bool addPi>
UVM8 __m256 Uvm8Scaled(__m256 angle, __m256d k) {
  __m256d lo = _mm256_cvtps_pd(_mm256_castps256_ps128(angle)), hi = _mm256_cvtps_pd(_mm256_extractf128_ps(angle, 1));
  if (addPi) {
    lo = _mm256_add_pd(lo, _mm256_set1_pd(M_PI));
    hi = _mm256_add_pd(hi, _mm256_set1_pd(M_PI));
  }
  return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(_mm256_mul_pd(lo, k))),
                              _mm256_cvtpd_ps(_mm256_mul_pd(hi, k)), 1);
}

// Columns [c0, c1) of row r, c1 - c0 a multiple of 8.
__attribute__((target("avx2"))) void UvmRowAvx2x8(const UvmView& v, const float* ndcXs, int r, int c0, int c1,
                                                  cv::Vec2f* out, std::vector<int>& redo) {
  const float ndcY = 1.f - 2.f * static_cast<float>(r) / static_cast<float>(v.height - 1);
  const float* P = v.invProj;
  const float* V = v.invView;
  float pB[3], pC[3];
  for (int i = 0; i < 3; ++i) {
    pB[i] = P[4 + i] * ndcY;
    pC[i] = P[8 + i] * -1.f + P[12 + i] * 1.f;
  }
  const float o0 = v.eye[0], o1 = v.eye[1], o2 = v.eye[2];
  const float cc = ((o0 * o0 + o1 * o1) + o2 * o2) - 1.f * 1.f;
  const bool inside = std::fabs(o2) < 1.f;
  const __m256 zero = _mm256_setzero_ps();
  const __m256d kx = _mm256_set1_pd(v.scaleX / (2.0 * M_PI)), ky = _mm256_set1_pd(v.scaleY / M_PI);
  const __m256 minus1 = Uvm8Set(-1.f);
  const __m256 ux = Uvm8Set(v.quat[0]), uy = Uvm8Set(v.quat[1]), uz = Uvm8Set(v.quat[2]), uw = Uvm8Set(v.quat[3]);
  const __m256 two = Uvm8Set(2.f);
  for (int c = c0; c < c1; c += 8) {
    const __m256 nx = _mm256_loadu_ps(ndcXs + c);
    __m256 e[3];
    for (int i = 0; i < 3; ++i) e[i] = Uvm8Add(Uvm8Add(Uvm8Mul(Uvm8Set(P[i]), nx), Uvm8Set(pB[i])), Uvm8Set(pC[i]));
    __m256 w[3];
    for (int i = 0; i < 3; ++i) {
      w[i] = Uvm8Add(Uvm8Add(Uvm8Mul(Uvm8Set(V[i]), e[0]), Uvm8Mul(Uvm8Set(V[4 + i]), e[1])),
                     Uvm8Add(Uvm8Mul(Uvm8Set(V[8 + i]), e[2]), Uvm8Set(V[12 + i] * 0.f)));
    }
    const __m256 inv =
        Uvm8Div(Uvm8Set(1.f), _mm256_sqrt_ps(Uvm8Add(Uvm8Add(Uvm8Mul(w[0], w[0]), Uvm8Mul(w[1], w[1])), Uvm8Mul(w[2], w[2]))));
    const __m256 d0 = Uvm8Mul(w[0], inv), d1 = Uvm8Mul(w[1], inv), d2 = Uvm8Mul(w[2], inv);
    const __m256 a = Uvm8Add(Uvm8Add(Uvm8Mul(d0, d0), Uvm8Mul(d1, d1)), Uvm8Mul(d2, d2));
    const __m256 b =
        Uvm8Mul(two, Uvm8Add(Uvm8Add(Uvm8Mul(Uvm8Set(o0), d0), Uvm8Mul(Uvm8Set(o1), d1)), Uvm8Mul(Uvm8Set(o2), d2)));
    const __m256 disc = Uvm8Sub(Uvm8Mul(b, b), Uvm8Mul(Uvm8Mul(Uvm8Set(4.f), a), Uvm8Set(cc)));
    const __m256 miss = _mm256_cmp_ps(disc, zero, _CMP_LT_OQ);
    const __m256 sq = _mm256_sqrt_ps(Uvm8Sel(miss, zero, disc));
    const __m256 nb = Uvm8Neg(b), twoA = Uvm8Mul(two, a);
    const __m256 t1 = Uvm8Div(Uvm8Add(nb, sq), twoA);
    const __m256 t =
        inside ? t1 : Uvm8Sel(_mm256_cmp_ps(t1, zero, _CMP_GT_OQ), t1, Uvm8Div(Uvm8Sub(nb, sq), twoA));
    const __m256 s0 = Uvm8Add(Uvm8Set(o0), Uvm8Mul(t, d0)), s1 = Uvm8Add(Uvm8Set(o1), Uvm8Mul(t, d1)),
                 s2 = Uvm8Add(Uvm8Set(o2), Uvm8Mul(t, d2));
    const __m256 k0 = Uvm8Sub(Uvm8Mul(uy, s2), Uvm8Mul(uz, s1)), k1 = Uvm8Sub(Uvm8Mul(uz, s0), Uvm8Mul(ux, s2)),
                 k2 = Uvm8Sub(Uvm8Mul(ux, s1), Uvm8Mul(uy, s0));
    const __m256 h0 = Uvm8Add(k0, Uvm8Mul(uw, s0)), h1 = Uvm8Add(k1, Uvm8Mul(uw, s1)), h2 = Uvm8Add(k2, Uvm8Mul(uw, s2));
    const __m256 g0 = Uvm8Sub(Uvm8Mul(uy, h2), Uvm8Mul(uz, h1)), g1 = Uvm8Sub(Uvm8Mul(uz, h0), Uvm8Mul(ux, h2)),
                 g2 = Uvm8Sub(Uvm8Mul(ux, h1), Uvm8Mul(uy, h0));
    const __m256 m0 = Uvm8Add(s0, Uvm8Mul(two, g0)), m1 = Uvm8Add(s1, Uvm8Mul(two, g1)),
                 m2 = Uvm8Add(s2, Uvm8Mul(two, g2));
    const __m256 f = Uvm8Add(Uvm8Add(Uvm8Sub(m0, m0), Uvm8Sub(m1, m1)), Uvm8Sub(m2, m2));
    const int bad = _mm256_movemask_ps(_mm256_cmp_ps(f, f, _CMP_NEQ_UQ)) & ~_mm256_movemask_ps(miss);
    if (bad & 0x0F) redo.push_back((c << 4) | (bad & 0x0F));
    if (bad & 0xF0) redo.push_back(((c + 4) << 4) | (bad >> 4));
    const __m256 phiF = Uvm8Atan2(m0, Uvm8Neg(m2));
    const __m256 thetaF = Uvm8Acos(_mm256_min_ps(_mm256_max_ps(m1, minus1), Uvm8Set(1.f)));
    const __m256 ux8 = Uvm8Sel(miss, minus1, Uvm8Scaled<true>(phiF, kx));
    const __m256 uy8 = Uvm8Sel(miss, minus1, Uvm8Scaled<false>(thetaF, ky));
    // (x, y) pairs in pixel order.
    const __m256 lo = _mm256_unpacklo_ps(ux8, uy8), hi = _mm256_unpackhi_ps(ux8, uy8);
    float* o = reinterpret_cast<float*>(out + c);
    _mm256_storeu_ps(o, _mm256_permute2f128_ps(lo, hi, 0x20));
    _mm256_storeu_ps(o + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
  }
}
#undef UVM8
#endif

void UvmRowPlain(const UvmView& v, const float* ndcXs, int r, int c0, int c1, cv::Vec2f* out,
                 std::vector<int>& redo) {
  UvmRowBody(v, ndcXs, r, c0, c1, out, redo);
}

bool UvmHasAvx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}

// Columns [c0, c1) in groups of `lanes` (8 only with AVX2), then of four.
void UvmRowVector(const UvmView& v, const float* ndcXs, int r, int c0, int c1, cv::Vec2f* out,
                  std::vector<int>& redo, int lanes) {
  if (!UvmHasAvx2()) {
    UvmRowPlain(v, ndcXs, r, c0, c1, out, redo);
    return;
  }
#if defined(__x86_64__)
  if (lanes == 8) {
    const int wide = c0 + (c1 - c0) / 8 * 8;
    UvmRowAvx2x8(v, ndcXs, r, c0, wide, out, redo);
    c0 = wide;
  }
#endif
  UvmRowAvx2(v, ndcXs, r, c0, c1, out, redo);
}

template <typename Projection>
void UvmRows(const Projection* p, const UvmView& view, cv::Mat& map, int lanes) {
  const int W = view.width, H = view.height;
  const int vecEnd = W / 4 * 4;
  std::vector<float> ndcXs(static_cast<size_t>(vecEnd));
  for (int c = 0; c < vecEnd; ++c) ndcXs[static_cast<size_t>(c)] = 2.f * static_cast<float>(c) / static_cast<float>(W - 1) - 1.f;
  tbb::parallel_for(tbb::blocked_range<int>(0, H, 4), [&](const tbb::blocked_range<int>& rows) {
    std::vector<int> redo;
    for (int r = rows.begin(); r < rows.end(); ++r) {
      cv::Vec2f* row = map.ptr<cv::Vec2f>(r);
      redo.clear();
      UvmRowVector(view, ndcXs.data(), r, 0, vecEnd, row, redo, lanes);
      for (const int g : redo) {
        for (int lane = 0; lane < 4; ++lane) {
          if (!(g & (1 << lane))) continue;
          const int c = (g >> 4) + lane;
          const cv::Point2f uv = UvmScalar(p, c, r);
          row[c] = cv::Vec2f(uv.x, uv.y);
        }
      }
      for (int c = vecEnd; c < W; ++c) {
        const cv::Point2f uv = UvmScalar(p, c, r);
        row[c] = cv::Vec2f(uv.x, uv.y);
      }
    }
  });
}

template <typename Projection>
void UvmScalarRows(const Projection* p, int W, int H, cv::Mat& map) {
  tbb::parallel_for(tbb::blocked_range<int>(0, H, 4), [&](const tbb::blocked_range<int>& rows) {
    for (int r = rows.begin(); r < rows.end(); ++r) {
      cv::Vec2f* row = map.ptr<cv::Vec2f>(r);
      for (int c = 0; c < W; ++c) {
        const cv::Point2f uv = UvmScalar(p, c, r);
        row[c] = cv::Vec2f(uv.x, uv.y);
      }
    }
  });
}

// The vector path stands for the scalar one only with the Panini blend
// switched off by a weight of exactly +0: the omnidirectional ray alone,
// which the spherical interpolation then hands back unchanged (a negative
// weight still interpolates, -0 included, and goes the scalar way).
bool UvmNoBlend(float alpha) { return alpha == 0.f && !std::signbit(alpha); }

void UvmSetOmni(UvmView& v, const TkOmniProjection& omni) {
  for (int i = 0; i < 16; ++i) {
    v.invProj[i] = omni.invProj[static_cast<size_t>(i)];
    v.invView[i] = omni.invView[static_cast<size_t>(i)];
  }
  for (int i = 0; i < 3; ++i) v.eye[i] = omni.eye[static_cast<size_t>(i)];
}

#undef UVM_INLINE

}  // namespace

void BuildUVMap(const ITkRenderProjection* projection, cv::Mat& map) { BuildUVMapLanes(projection, map, 8); }

void BuildUVMapLanes(const ITkRenderProjection* projection, cv::Mat& map, int lanes) {
  const cv::Point size = projection->GetParam().viewSize;
  map.create(size.y, size.x, CV_32FC2);
  if (map.empty()) return;
  const int W = size.x, H = size.y;
  if (const auto* equi = dynamic_cast<const TkEqui2PlaneProjection*>(projection)) {
    const TkRenderProjectParam& p = equi->param_;
    // The window's own size is the omnidirectional camera's; a window of
    // one row or column divides by zero and is left to the scalar path.
    if (!UvmNoBlend(p.paniniAlpha) || W < 2 || H < 2 || equi->omni_.dstSize != cv::Point(W, H)) {
      UvmScalarRows(equi, W, H, map);
      return;
    }
    UvmView v;
    UvmSetOmni(v, equi->omni_);
    v.width = W;
    v.height = H;
    v.quat[0] = p.rotation.x;
    v.quat[1] = p.rotation.y;
    v.quat[2] = p.rotation.z;
    v.quat[3] = p.rotation.w;
    v.scaleX = equi->mapSize_.x - 1;
    v.scaleY = equi->mapSize_.y - 1;
    UvmRows(equi, v, map, lanes);
    return;
  }
  if (const auto* fish = dynamic_cast<const TkFisheyeEqui2PlaneProjection*>(projection)) {
    const TkRenderProjectParam& p = fish->param_;
    if (!UvmNoBlend(p.paniniAlpha) || W < 2 || H < 2 || fish->omni_.dstSize != cv::Point(W, H)) {
      UvmScalarRows(fish, W, H, map);
      return;
    }
    UvmView v;
    UvmSetOmni(v, fish->omni_);
    v.width = W;
    v.height = H;
    // The inverse of the extra rotation, as the projection forms it.
    const TkQuat& e = p.extraRotation;
    const float n2 = e.x * e.x + e.y * e.y + e.z * e.z + e.w * e.w;
    v.quat[0] = -e.x / n2;
    v.quat[1] = -e.y / n2;
    v.quat[2] = -e.z / n2;
    v.quat[3] = e.w / n2;
    v.scaleX = 1.0;
    v.scaleY = 1.0;
    UvmRows(fish, v, map, lanes);
    return;
  }
  tbb::parallel_for(tbb::blocked_range<int>(0, H, 4), [&](const tbb::blocked_range<int>& rows) {
    for (int r = rows.begin(); r < rows.end(); ++r) {
      cv::Vec2f* row = map.ptr<cv::Vec2f>(r);
      for (int c = 0; c < W; ++c) {
        const cv::Point2f uv = UvmFinite(projection->CalculateUV(static_cast<float>(c), static_cast<float>(r)));
        row[c] = cv::Vec2f(uv.x, uv.y);
      }
    }
  });
}

}  // namespace vxc
