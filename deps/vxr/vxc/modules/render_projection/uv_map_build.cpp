#include "render_projection/uv_map_build.h"

#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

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

void UvmRowPlain(const UvmView& v, const float* ndcXs, int r, int c0, int c1, cv::Vec2f* out,
                 std::vector<int>& redo) {
  UvmRowBody(v, ndcXs, r, c0, c1, out, redo);
}

void UvmRowVector(const UvmView& v, const float* ndcXs, int r, int c0, int c1, cv::Vec2f* out,
                  std::vector<int>& redo) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) {
    UvmRowAvx2(v, ndcXs, r, c0, c1, out, redo);
  } else {
    UvmRowPlain(v, ndcXs, r, c0, c1, out, redo);
  }
}

template <typename Projection>
void UvmRows(const Projection* p, const UvmView& view, cv::Mat& map) {
  const int W = view.width, H = view.height;
  const int vecEnd = W / 4 * 4;
  std::vector<float> ndcXs(static_cast<size_t>(vecEnd));
  for (int c = 0; c < vecEnd; ++c) ndcXs[static_cast<size_t>(c)] = 2.f * static_cast<float>(c) / static_cast<float>(W - 1) - 1.f;
  tbb::parallel_for(tbb::blocked_range<int>(0, H, 4), [&](const tbb::blocked_range<int>& rows) {
    std::vector<int> redo;
    for (int r = rows.begin(); r < rows.end(); ++r) {
      cv::Vec2f* row = map.ptr<cv::Vec2f>(r);
      redo.clear();
      UvmRowVector(view, ndcXs.data(), r, 0, vecEnd, row, redo);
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

void BuildUVMap(const ITkRenderProjection* projection, cv::Mat& map) {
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
    UvmRows(equi, v, map);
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
    UvmRows(fish, v, map);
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
