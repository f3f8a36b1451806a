#include "cpu_render.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <immintrin.h>

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

namespace effectsdk {

namespace {

constexpr int kToneLutSize = 4096;
constexpr int kExpLutSize = 8192;
constexpr float kExpLutRange = 0.5f;  // exp(-0.5 / 0.02) is below any visible weight

// exp(-d / 0.02) for squared colour distances d in [0, kExpLutRange].
const float* ExpLut() {
  static const std::vector<float> lut = [] {
    std::vector<float> t(kExpLutSize + 1);
    for (int i = 0; i <= kExpLutSize; ++i) {
      t[static_cast<size_t>(i)] = std::exp(-(static_cast<float>(i) * kExpLutRange / kExpLutSize) / 0.02f);
    }
    t[kExpLutSize] = 0.f;
    return t;
  }();
  return lut.data();
}

inline float Luma(float r, float g, float b) { return 0.299f * r + 0.587f * g + 0.114f * b; }

inline float SmoothStep(float e0, float e1, float x) {
  float t = (x - e0) / (e1 - e0);
  t = std::min(std::max(t, 0.f), 1.f);
  return t * t * (3.f - 2.f * t);
}

inline float SkinWeight(float r, float g, float b) {
  const float y = Luma(r, g, b);
  const float cb = (b - y) * 0.564f + 0.5f;
  const float cr = (r - y) * 0.713f + 0.5f;
  const float a = SmoothStep(0.27f, 0.31f, cb) * (1.f - SmoothStep(0.49f, 0.53f, cb));
  const float c = SmoothStep(0.50f, 0.53f, cr) * (1.f - SmoothStep(0.67f, 0.71f, cr));
  return a * c;
}

inline float Clamp01(float v) { return std::min(std::max(v, 0.f), 1.f); }

// The warm and the cool tone's gain and lift, per channel (blue, green, red).
constexpr float kFenGain[3] = {1.03f, 1.02f, 1.06f}, kFenLift[3] = {0.02f, 0.01f, 0.02f};
constexpr float kLengGain[3] = {1.07f, 1.03f, 1.01f}, kLengLift[3] = {0.03f, 0.02f, 0.01f};

#if CV_SIMD128
using cv::v_float32x4;

inline v_float32x4 VSmoothStep(float e0, float e1, const v_float32x4& x) {
  const v_float32x4 zero = cv::v_setzero_f32(), one = cv::v_setall_f32(1.f);
  const v_float32x4 t =
      cv::v_min(cv::v_max((x - cv::v_setall_f32(e0)) * cv::v_setall_f32(1.f / (e1 - e0)), zero), one);
  return t * t * (cv::v_setall_f32(3.f) - cv::v_setall_f32(2.f) * t);
}

inline v_float32x4 VLuma(const v_float32x4& r, const v_float32x4& g, const v_float32x4& b) {
  return r * cv::v_setall_f32(0.299f) + g * cv::v_setall_f32(0.587f) + b * cv::v_setall_f32(0.114f);
}

inline v_float32x4 VSkinWeight(const v_float32x4& r, const v_float32x4& g, const v_float32x4& b) {
  const v_float32x4 y = VLuma(r, g, b), half = cv::v_setall_f32(0.5f), one = cv::v_setall_f32(1.f);
  const v_float32x4 cb = (b - y) * cv::v_setall_f32(0.564f) + half;
  const v_float32x4 cr = (r - y) * cv::v_setall_f32(0.713f) + half;
  return VSmoothStep(0.27f, 0.31f, cb) * (one - VSmoothStep(0.49f, 0.53f, cb)) *
         VSmoothStep(0.50f, 0.53f, cr) * (one - VSmoothStep(0.67f, 0.71f, cr));
}
#endif

// One bilinear tap at a fixed sub-pixel offset: the top-left element and
// the four weights, the same for every pixel.
struct Tap {
  ptrdiff_t base;
  float w00, w01, w10, w11;
};

Tap MakeTap(float dx, float dy, ptrdiff_t row_step, int channels) {
  const float x0 = std::floor(dx), y0 = std::floor(dy);
  const float fx = dx - x0, fy = dy - y0;
  Tap t;
  t.base = static_cast<ptrdiff_t>(y0) * row_step + static_cast<ptrdiff_t>(x0) * channels;
  t.w00 = (1 - fx) * (1 - fy);
  t.w01 = fx * (1 - fy);
  t.w10 = (1 - fx) * fy;
  t.w11 = fx * fy;
  return t;
}

int PadFor(float radius_q) { return static_cast<int>(std::ceil(radius_q * 3.f)) + 2; }

// What the full-size pass needs besides the rows.
struct FullRowArgs {
  int width = 0;
  bool smooth_on = false, tone_on = false, look_on = false, clear_on = false, sharp_on = false;
  float smooth = 0, clear = 0, sharp_k = 0;
  const float* lut[3] = {nullptr, nullptr, nullptr};  // b, g, r
  float whiten = 0, fen = 0, leng = 0;  // the tone curve's amounts, clamped
  float beta = 2;                       // whitening's log base
  float amounts[2] = {0, 0}, sats[2] = {1, 1};
  float gain[3] = {1, 1, 1}, lift[3] = {0, 0, 0};  // red, green, blue
};

// The tone curve's settings, as the tone tables take them.
void SetToneCurve(const BeautyParams& p, FullRowArgs& a) {
  a.whiten = p.whiten > 0 ? Clamp01(p.whiten) : 0.f;
  a.beta = 2.f + 6.f * p.whiten;
  const bool tone = p.fenbai > 0 || p.lengbai > 0;
  a.fen = tone ? Clamp01(p.fenbai) : 0.f;
  a.leng = tone ? Clamp01(p.lengbai) : 0.f;
}

// One pixel of the full-size pass: the row's ends and what the vector
// loop leaves over. `s` is the row as it came in; `m` is the upsampled
// smooth row as three planes in 0..1 and `wd` the upsampled wide row in 0..1.
void FullPassPixel(const FullRowArgs& a, const uint8_t* s, const uint8_t* up, const uint8_t* down,
                   const float* const* m, const float* wd, uint8_t* o, int x) {
  const float k = 1.f / 255.f;
  const uint8_t* c = s + 4 * x;
  const float sb = c[0] * k, sg = c[1] * k, sr = c[2] * k;
  float v[3] = {sb, sg, sr};  // b, g, r
  if (a.smooth_on) {
    const float w = a.smooth * SkinWeight(sr, sg, sb);
    for (int ch = 0; ch < 3; ++ch) v[ch] += (m[ch][x] - v[ch]) * w;
  }
  if (a.tone_on) {
    for (int ch = 0; ch < 3; ++ch) v[ch] = a.lut[ch][static_cast<int>(Clamp01(v[ch]) * kToneLutSize + 0.5f)];
  }
  for (int i = 0; i < 2 && a.look_on; ++i) {
    if (a.amounts[i] <= 0) continue;
    const float gr = v[2] * a.gain[0] + a.lift[0], gg = v[1] * a.gain[1] + a.lift[1];
    const float gbl = v[0] * a.gain[2] + a.lift[2];
    const float l = Luma(gr, gg, gbl), sat = a.sats[i], am = a.amounts[i];
    v[2] += (Clamp01(l + (gr - l) * sat) - v[2]) * am;
    v[1] += (Clamp01(l + (gg - l) * sat) - v[1]) * am;
    v[0] += (Clamp01(l + (gbl - l) * sat) - v[0]) * am;
  }
  if (a.clear_on) {
    const float d = (Luma(sr, sg, sb) - wd[x]) * a.clear;
    for (float& ch : v) ch += d;
  }
  if (a.sharp_on) {
    const int xl = std::max(x - 1, 0), xr = std::min(x + 1, a.width - 1);
    for (int ch = 0; ch < 3; ++ch) {
      v[ch] += (4.f * static_cast<float>(c[ch]) -
                static_cast<float>(s[4 * xl + ch] + s[4 * xr + ch] + up[4 * x + ch] + down[4 * x + ch])) * a.sharp_k;
    }
  }
  for (int ch = 0; ch < 3; ++ch) o[4 * x + ch] = static_cast<uint8_t>(Clamp01(v[ch]) * 255.f + 0.5f);
  o[4 * x + 3] = c[3];
}

// The vector loops take AVX2 with fused multiply-add, which every processor
// with AVX2 in use here has; products that are added are fused, so they are
// rounded once instead of twice.
#define BEAUTY_AVX2 __attribute__((target("avx2,fma")))

// The full-size pass eight pixels at a time on AVX2: each pixel is one
// 32-bit lane, its channels taken out by shifts, so no deinterleave is
// needed, and the tone tables are read with gathers.
BEAUTY_AVX2 inline __m256 Avx2Channel(__m256i px, int shift) {
  return _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(px, shift), _mm256_set1_epi32(0xff)));
}

// The eight BGRA pixels from `x` on, with their blue, green and red scaled
// by `k`.
BEAUTY_AVX2 inline __m256i Avx2LoadBgr(const uint8_t* s, int x, __m256 k, __m256& b, __m256& g, __m256& r) {
  const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * x));
  b = _mm256_mul_ps(Avx2Channel(px, 0), k);
  g = _mm256_mul_ps(Avx2Channel(px, 8), k);
  r = _mm256_mul_ps(Avx2Channel(px, 16), k);
  return px;
}

BEAUTY_AVX2 inline __m256 Avx2Clamp01(__m256 v) {
  return _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(1.f));
}

BEAUTY_AVX2 inline __m256 Avx2Luma(__m256 r, __m256 g, __m256 b) {
  return _mm256_fmadd_ps(r, _mm256_set1_ps(0.299f),
                         _mm256_fmadd_ps(g, _mm256_set1_ps(0.587f), _mm256_mul_ps(b, _mm256_set1_ps(0.114f))));
}

// A smoothstep rising over [e0, e1] times one falling over [f0, f1], for
// e1 <= f0: where one moves the other is 1, so the product is the smaller
// of the two, and as the step is monotonic that is the step of the smaller
// of their linear ramps, one step instead of two and a product.
BEAUTY_AVX2 inline __m256 Avx2SmoothBand(float e0, float e1, float f0, float f1, __m256 x) {
  const float up = 1.f / (e1 - e0), down = 1.f / (f1 - f0);
  const __m256 rise = _mm256_fmsub_ps(x, _mm256_set1_ps(up), _mm256_set1_ps(e0 * up));
  const __m256 fall = _mm256_fnmadd_ps(x, _mm256_set1_ps(down), _mm256_set1_ps(f1 * down));
  const __m256 t = Avx2Clamp01(_mm256_min_ps(rise, fall));
  return _mm256_mul_ps(_mm256_mul_ps(t, t), _mm256_fnmadd_ps(_mm256_set1_ps(2.f), t, _mm256_set1_ps(3.f)));
}

// The skin weight of a pixel whose luma `y` is Avx2Luma(r, g, b).
BEAUTY_AVX2 inline __m256 Avx2SkinWeight(__m256 r, __m256 b, __m256 y) {
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256 cb = _mm256_fmadd_ps(_mm256_sub_ps(b, y), _mm256_set1_ps(0.564f), half);
  const __m256 cr = _mm256_fmadd_ps(_mm256_sub_ps(r, y), _mm256_set1_ps(0.713f), half);
  return _mm256_mul_ps(Avx2SmoothBand(0.27f, 0.31f, 0.49f, 0.53f, cb), Avx2SmoothBand(0.50f, 0.53f, 0.67f, 0.71f, cr));
}

// log2(y) for y in [1, 256): the exponent, and a degree-5 polynomial in the
// mantissa's fraction (fitted on Chebyshev nodes, within 1.5e-5 of
// log2(1 + t) on [0, 1]).
BEAUTY_AVX2 inline __m256 Avx2Log2(__m256 y) {
  const __m256i bits = _mm256_castps_si256(y);
  const __m256 e = _mm256_cvtepi32_ps(_mm256_sub_epi32(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(127)));
  const __m256 m = _mm256_castsi256_ps(
      _mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi32(0x7fffff)), _mm256_set1_epi32(0x3f800000)));
  const __m256 t = _mm256_sub_ps(m, _mm256_set1_ps(1.f));
  __m256 p = _mm256_set1_ps(0.04392862784795027f);
  p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(-0.1898324465266845f));
  p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(0.4115614823104764f));
  p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(-0.7072534335743643f));
  p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(1.4415920772065474f));
  p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(1.4390929998205556e-05f));
  return _mm256_add_ps(p, e);
}

// The tone curve that the tone tables hold (whitening, then the warm and the
// cool tone), computed for eight values of one channel instead of read from
// the table: three table reads a pixel cost more than the arithmetic, and
// the curve is nearer the shader's (within 3e-6 of it, where the table's
// nearest entry is up to 1.6e-4 off).
struct Avx2ToneCurve {
  bool whiten_on = false, fen_on = false, leng_on = false;
  __m256 a, keep, scale;  // beta - 1, 1 - whiten, whiten / log2(beta)
  __m256 fen, leng;
  __m256 fen_gain[3], fen_lift[3], leng_gain[3], leng_lift[3];  // b, g, r
};

BEAUTY_AVX2 inline Avx2ToneCurve Avx2ToneCurveOf(const FullRowArgs& args) {
  Avx2ToneCurve c;
  c.whiten_on = args.whiten > 0;
  c.fen_on = args.fen > 0;
  c.leng_on = args.leng > 0;
  c.a = _mm256_set1_ps(args.beta - 1.f);
  c.keep = _mm256_set1_ps(1.f - args.whiten);
  c.scale = _mm256_set1_ps(args.whiten / std::log2(args.beta));
  c.fen = _mm256_set1_ps(args.fen);
  c.leng = _mm256_set1_ps(args.leng);
  for (int ch = 0; ch < 3; ++ch) {
    c.fen_gain[ch] = _mm256_set1_ps(kFenGain[ch]);
    c.fen_lift[ch] = _mm256_set1_ps(kFenLift[ch]);
    c.leng_gain[ch] = _mm256_set1_ps(kLengGain[ch]);
    c.leng_lift[ch] = _mm256_set1_ps(kLengLift[ch]);
  }
  return c;
}

BEAUTY_AVX2 inline __m256 Avx2Tone(const Avx2ToneCurve& c, int ch, __m256 v) {
  v = Avx2Clamp01(v);
  if (c.whiten_on) {
    const __m256 lifted = Avx2Log2(_mm256_fmadd_ps(v, c.a, _mm256_set1_ps(1.f)));
    v = _mm256_fmadd_ps(lifted, c.scale, _mm256_mul_ps(v, c.keep));
  }
  if (c.fen_on) {
    const __m256 t = Avx2Clamp01(_mm256_fmadd_ps(v, c.fen_gain[ch], c.fen_lift[ch]));
    v = _mm256_fmadd_ps(_mm256_sub_ps(t, v), c.fen, v);
  }
  if (c.leng_on) {
    const __m256 t = Avx2Clamp01(_mm256_fmadd_ps(v, c.leng_gain[ch], c.leng_lift[ch]));
    v = _mm256_fmadd_ps(_mm256_sub_ps(t, v), c.leng, v);
  }
  return v;
}

// A colour look's step for one channel: its graded value v * gain + lift,
// saturated about the graded luma y, mixed in by the look's amount a:
// v + (clamp(y + (v * gain + lift - y) * sat) - v) * a. The products are
// taken apart so that the step is two multiply-adds, a clamp and one more:
// clamp(t) * a = clamp(t * a, 0, a), and t * a = v * (gain * sat * a) +
// (y * (1 - sat) * a + lift * sat * a): `y_term` is the pixel's
// y * (1 - sat) * a, and the factors are the look's, the same for every
// pixel.
struct Avx2LookChannel {
  __m256 scale, offset;  // gain * sat * a, lift * sat * a
};

BEAUTY_AVX2 inline __m256 Avx2Look(__m256 v, __m256 y_term, const Avx2LookChannel& c, __m256 amount, __m256 keep) {
  const __m256 t = _mm256_fmadd_ps(v, c.scale, _mm256_add_ps(y_term, c.offset));
  const __m256 mixed = _mm256_min_ps(_mm256_max_ps(t, _mm256_setzero_ps()), amount);
  return _mm256_fmadd_ps(v, keep, mixed);
}

// Eight BGRA pixels from their channels in 0..1 (each rounded to the
// nearest level, clamped) and their alpha bytes in the top of `alpha`'s
// lanes. Truncating v * 255 + 0.5 and saturating the integers to 0..255
// gives what clamping v to 0..1 first gives for every value the pass can
// make; the packs keep pixels 0-3 in the low half and 4-7 in the high.
BEAUTY_AVX2 inline __m256i Avx2PackBgra(__m256 b, __m256 g, __m256 r, __m256i alpha) {
  const __m256 v255 = _mm256_set1_ps(255.f), half = _mm256_set1_ps(0.5f);
  const __m256i bi = _mm256_cvttps_epi32(_mm256_fmadd_ps(b, v255, half));
  const __m256i gi = _mm256_cvttps_epi32(_mm256_fmadd_ps(g, v255, half));
  const __m256i ri = _mm256_cvttps_epi32(_mm256_fmadd_ps(r, v255, half));
  const __m256i ai = _mm256_srli_epi32(alpha, 24);
  // Per half: b0-3 g0-3 r0-3 a0-3 as bytes, then one shuffle to pixel order.
  const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(bi, gi), _mm256_packs_epi32(ri, ai));
  const __m256i order = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15,
                                         0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  return _mm256_shuffle_epi8(bytes, order);
}

// Pixels [x_begin, x_end) of a row; with sharpening, 1 <= x_begin and
// x_end < width, so the neighbours are in the row. The row goes through
// twice: smoothing and the tone tables first, into `tone` (four planes of
// the row's width: the three channels and the input's luma, which clarity
// takes), then the rest. The tables' gathers wait long on their loads, and
// a loop that does only them keeps many in flight, where the whole pass in
// one loop would hold one or two.
BEAUTY_AVX2 void FullPassAvx2(const FullRowArgs& a, const uint8_t* s, const uint8_t* up, const uint8_t* down,
                              const float* const* m, const float* wd, uint8_t* o, int x_begin, int x_end,
                              float* tone) {
  const __m256 k = _mm256_set1_ps(1.f / 255.f);
  const int width = a.width;
  const bool smooth_on = a.smooth_on, tone_on = a.tone_on;
  const __m256 smooth = _mm256_set1_ps(a.smooth);
  const Avx2ToneCurve curve = Avx2ToneCurveOf(a);
  float* tb = tone;
  float* tg = tone + width;
  float* tr = tone + 2 * static_cast<size_t>(width);
  float* tl = tone + 3 * static_cast<size_t>(width);
  const bool first_loop = smooth_on || tone_on;
  const bool clear_on = a.clear_on, sharp_on = a.sharp_on;
  if (first_loop) {
    for (int x = x_begin; x + 8 <= x_end; x += 8) {
      __m256 sb, sg, sr;
      Avx2LoadBgr(s, x, k, sb, sg, sr);
      __m256 b = sb, g = sg, r = sr;
      const __m256 y = Avx2Luma(sr, sg, sb);
      if (clear_on) _mm256_storeu_ps(tl + x, y);
      if (smooth_on) {
        const __m256 w = _mm256_mul_ps(smooth, Avx2SkinWeight(sr, sb, y));
        b = _mm256_fmadd_ps(_mm256_sub_ps(_mm256_loadu_ps(m[0] + x), sb), w, sb);
        g = _mm256_fmadd_ps(_mm256_sub_ps(_mm256_loadu_ps(m[1] + x), sg), w, sg);
        r = _mm256_fmadd_ps(_mm256_sub_ps(_mm256_loadu_ps(m[2] + x), sr), w, sr);
      }
      _mm256_storeu_ps(tb + x, b);
      _mm256_storeu_ps(tg + x, g);
      _mm256_storeu_ps(tr + x, r);
    }
    // The tone curve a plane at a time, whose constants then stay in
    // registers.
    if (tone_on) {
      for (int ch = 0; ch < 3; ++ch) {
        float* t = tone + static_cast<size_t>(ch) * static_cast<size_t>(width);
        for (int x = x_begin; x + 8 <= x_end; x += 8) _mm256_storeu_ps(t + x, Avx2Tone(curve, ch, _mm256_loadu_ps(t + x)));
      }
    }
  }
  // The looks that apply, in their order, with their folded factors (see
  // Avx2Look); the settings are read once, not again after every store into
  // the row. The graded luma is y = r * 0.299 * gain_r + g * 0.587 * gain_g
  // + b * 0.114 * gain_b + the lifts' luma.
  struct Look {
    __m256 amount, keep, y_scale;
    Avx2LookChannel ch[3];  // red, green, blue
  };
  int looks = 0;
  Look look[2];
  const float luma_w[3] = {0.299f, 0.587f, 0.114f};
  const __m256 y_r = _mm256_set1_ps(luma_w[0] * a.gain[0]), y_g = _mm256_set1_ps(luma_w[1] * a.gain[1]);
  const __m256 y_b = _mm256_set1_ps(luma_w[2] * a.gain[2]);
  const __m256 y_lift = _mm256_set1_ps(luma_w[0] * a.lift[0] + luma_w[1] * a.lift[1] + luma_w[2] * a.lift[2]);
  for (int i = 0; i < 2 && a.look_on; ++i) {
    if (a.amounts[i] <= 0) continue;
    const float am = a.amounts[i], sat = a.sats[i];
    Look& l = look[looks++];
    l.amount = _mm256_set1_ps(am);
    l.keep = _mm256_set1_ps(1.f - am);
    l.y_scale = _mm256_set1_ps((1.f - sat) * am);
    for (int c = 0; c < 3; ++c) {
      l.ch[c].scale = _mm256_set1_ps(a.gain[c] * sat * am);
      l.ch[c].offset = _mm256_set1_ps(a.lift[c] * sat * am);
    }
  }
  const __m256 clear = _mm256_set1_ps(a.clear), sk = _mm256_set1_ps(a.sharp_k);
  for (int x = x_begin; x + 8 <= x_end; x += 8) {
    const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * x));
    __m256 b, g, r, luma = _mm256_setzero_ps();
    if (first_loop) {
      b = _mm256_loadu_ps(tb + x);
      g = _mm256_loadu_ps(tg + x);
      r = _mm256_loadu_ps(tr + x);
      if (clear_on) luma = _mm256_loadu_ps(tl + x);
    } else {
      Avx2LoadBgr(s, x, k, b, g, r);
      if (clear_on) luma = Avx2Luma(r, g, b);
    }
    for (int i = 0; i < looks; ++i) {
      const Look& l = look[i];
      const __m256 y = _mm256_fmadd_ps(r, y_r, _mm256_fmadd_ps(g, y_g, _mm256_fmadd_ps(b, y_b, y_lift)));
      const __m256 y_term = _mm256_mul_ps(y, l.y_scale);
      r = Avx2Look(r, y_term, l.ch[0], l.amount, l.keep);
      g = Avx2Look(g, y_term, l.ch[1], l.amount, l.keep);
      b = Avx2Look(b, y_term, l.ch[2], l.amount, l.keep);
    }
    if (clear_on) {
      const __m256 wide = _mm256_loadu_ps(wd + x);
      const __m256 d = _mm256_mul_ps(_mm256_sub_ps(luma, wide), clear);
      r = _mm256_add_ps(r, d);
      g = _mm256_add_ps(g, d);
      b = _mm256_add_ps(b, d);
    }
    if (sharp_on) {
      // The Laplacian of blue and red in the 16-bit halves of each pixel's
      // lane: four neighbours of at most 255 and four times the centre fit,
      // and the sums are exact as the per-channel ones are. Green and alpha
      // are summed where they lie: the four greens take bits 8-17, below the
      // alphas' sum, which is dropped.
      const __m256i lo = _mm256_set1_epi32(0x00ff00ff), hi = _mm256_set1_epi32(static_cast<int>(0xff00ff00u));
      const __m256i pl = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * x - 4));
      const __m256i pr = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * x + 4));
      const __m256i pu = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(up + 4 * x));
      const __m256i pd = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(down + 4 * x));
      const __m256i around_br = _mm256_add_epi16(
          _mm256_add_epi16(_mm256_and_si256(pl, lo), _mm256_and_si256(pr, lo)),
          _mm256_add_epi16(_mm256_and_si256(pu, lo), _mm256_and_si256(pd, lo)));
      const __m256i around_ga = _mm256_add_epi32(
          _mm256_add_epi32(_mm256_and_si256(pl, hi), _mm256_and_si256(pr, hi)),
          _mm256_add_epi32(_mm256_and_si256(pu, hi), _mm256_and_si256(pd, hi)));
      const __m256i lap_br = _mm256_sub_epi16(_mm256_slli_epi16(_mm256_and_si256(px, lo), 2), around_br);
      const __m256i centre_g = _mm256_and_si256(_mm256_srli_epi32(px, 6), _mm256_set1_epi32(0x3fc));
      const __m256i lap_g =
          _mm256_sub_epi32(centre_g, _mm256_and_si256(_mm256_srli_epi32(around_ga, 8), _mm256_set1_epi32(0x3ff)));
      // Each signed 16-bit half widened to its lane.
      const __m256 lb = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(lap_br, 16), 16));
      const __m256 lr = _mm256_cvtepi32_ps(_mm256_srai_epi32(lap_br, 16));
      const __m256 lg = _mm256_cvtepi32_ps(lap_g);
      b = _mm256_fmadd_ps(lb, sk, b);
      g = _mm256_fmadd_ps(lg, sk, g);
      r = _mm256_fmadd_ps(lr, sk, r);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 4 * x), Avx2PackBgra(b, g, r, px));
  }
}


// Rounded to the nearest and saturated to 0..255, as one 32-bit lane each.
BEAUTY_AVX2 inline __m256i Avx2RoundByte(__m256 v) {
  return _mm256_min_epi32(_mm256_max_epi32(_mm256_cvtps_epi32(v), _mm256_setzero_si256()), _mm256_set1_epi32(255));
}

BEAUTY_AVX2 inline __m256 Avx2Bilerp(const float* p, ptrdiff_t step, __m256 w00, __m256 w01, __m256 w10, __m256 w11) {
  return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(w00, _mm256_loadu_ps(p)), _mm256_mul_ps(w01, _mm256_loadu_ps(p + 1))),
                       _mm256_add_ps(_mm256_mul_ps(w10, _mm256_loadu_ps(p + step)),
                                     _mm256_mul_ps(w11, _mm256_loadu_ps(p + step + 1))));
}

// exp(-d / 0.02), the weight of a squared colour distance d >= 0, as
// 2^(-d * 50 / ln 2): the exponent's integer part into the float's exponent
// bits, its fraction by a degree-4 polynomial (fitted on Chebyshev nodes,
// within 3.6e-6 of 2^f relatively). Distances past 0.86, whose weights are
// below 1e-18, weigh 2^-60.
BEAUTY_AVX2 inline __m256 Avx2ColourWeight(__m256 d) {
  const __m256 x = _mm256_max_ps(_mm256_mul_ps(d, _mm256_set1_ps(-72.13475204444817f)), _mm256_set1_ps(-60.f));
  const __m256 n = _mm256_floor_ps(x);
  const __m256 f = _mm256_sub_ps(x, n);
  __m256 p = _mm256_set1_ps(0.013683982894147649f);
  p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(0.05171773545964887f));
  p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(0.24162132266322295f));
  p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(0.692969550931863f));
  p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(1.0000035971446213f));
  const __m256i e = _mm256_slli_epi32(_mm256_cvtps_epi32(n), 23);
  return _mm256_castsi256_ps(_mm256_add_epi32(_mm256_castps_si256(p), e));
}

// The edge-preserving average eight pixels at a time on AVX2, from the
// picture's planes; returns the first column it left.
BEAUTY_AVX2 int SmoothSpanAvx2(const float* pb, const float* pg, const float* pr, const Tap* taps, int tap_count,
                               ptrdiff_t plane_step, uint8_t* out, int qw) {
  const __m256 one = _mm256_set1_ps(1.f), v255 = _mm256_set1_ps(255.f);
  int x = 0;
  for (; x + 8 <= qw; x += 8) {
    const __m256 cb = _mm256_loadu_ps(pb + x), cg = _mm256_loadu_ps(pg + x), cr = _mm256_loadu_ps(pr + x);
    __m256 a0 = cb, a1 = cg, a2 = cr, wsum = one;
    for (int k = 0; k < tap_count; ++k) {
      const Tap& t = taps[k];
      const ptrdiff_t o = x + t.base;
      const __m256 w00 = _mm256_set1_ps(t.w00), w01 = _mm256_set1_ps(t.w01);
      const __m256 w10 = _mm256_set1_ps(t.w10), w11 = _mm256_set1_ps(t.w11);
      const __m256 s0 = Avx2Bilerp(pb + o, plane_step, w00, w01, w10, w11);
      const __m256 s1 = Avx2Bilerp(pg + o, plane_step, w00, w01, w10, w11);
      const __m256 s2 = Avx2Bilerp(pr + o, plane_step, w00, w01, w10, w11);
      const __m256 d0 = _mm256_sub_ps(s0, cb), d1 = _mm256_sub_ps(s1, cg), d2 = _mm256_sub_ps(s2, cr);
      const __m256 dd = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(d0, d0), _mm256_mul_ps(d1, d1)), _mm256_mul_ps(d2, d2));
      const __m256 w = Avx2ColourWeight(dd);
      a0 = _mm256_add_ps(a0, _mm256_mul_ps(s0, w));
      a1 = _mm256_add_ps(a1, _mm256_mul_ps(s1, w));
      a2 = _mm256_add_ps(a2, _mm256_mul_ps(s2, w));
      wsum = _mm256_add_ps(wsum, w);
    }
    const __m256 inv = _mm256_div_ps(v255, wsum);
    const __m256i packed = _mm256_or_si256(
        _mm256_or_si256(Avx2RoundByte(_mm256_mul_ps(a0, inv)), _mm256_slli_epi32(Avx2RoundByte(_mm256_mul_ps(a1, inv)), 8)),
        _mm256_or_si256(_mm256_slli_epi32(Avx2RoundByte(_mm256_mul_ps(a2, inv)), 16),
                        _mm256_set1_epi32(static_cast<int>(0xff000000u))));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * x), packed);
  }
  return x;
}


// The wide luma average eight pixels at a time on AVX2; returns the first
// column it left.
BEAUTY_AVX2 int WideSpanAvx2(const float* row, const Tap* taps, int tap_count, ptrdiff_t step, uint8_t* out, int qw) {
  const __m256 scale = _mm256_set1_ps(255.f / static_cast<float>(tap_count));
  int x = 0;
  for (; x + 8 <= qw; x += 8) {
    __m256 acc = _mm256_setzero_ps();
    for (int k = 0; k < tap_count; ++k) {
      const Tap& t = taps[k];
      acc = _mm256_add_ps(acc, Avx2Bilerp(row + x + t.base, step, _mm256_set1_ps(t.w00), _mm256_set1_ps(t.w01),
                                          _mm256_set1_ps(t.w10), _mm256_set1_ps(t.w11)));
    }
    // Eight rounded bytes: packing keeps each 128-bit half apart, so the
    // two halves' first four bytes are brought together.
    const __m256i q = Avx2RoundByte(_mm256_mul_ps(acc, scale));
    const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(q, q), _mm256_setzero_si256());
    const __m256i joined = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 0, 0, 0, 0, 0, 0));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm256_castsi256_si128(joined));
  }
  return x;
}


bool CpuHasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return has;
}

// v / 16 rounded half to even, per 16-bit lane: (v + 7 + (v / 16 odd)) / 16.
BEAUTY_AVX2 inline __m256i Avx2SixteenthHalfEven(__m256i v) {
  const __m256i odd = _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi16(1));
  return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(v, _mm256_set1_epi16(7)), odd), 4);
}

// Four pixels of the quarter-size picture from the 16 x 4 input pixels at
// `r[k] + x`: each channel's sum of sixteen in 16 bits, rounded half to
// even.
BEAUTY_AVX2 inline void QuarterFourAvx2(const uint8_t* const* r, int x, uint8_t* out) {
  __m256i sum[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
  for (int k = 0; k < 4; ++k) {
    const uint8_t* row = r[k] + 4 * x;
    for (int j = 0; j < 4; ++j) {
      // The sixteen bytes of one output pixel's four input pixels.
      const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 16 * j));
      sum[j] = _mm256_add_epi16(sum[j], _mm256_cvtepu8_epi16(px));
    }
  }
  // Lane halves added: lane 0 holds output 0 (or 2), lane 1 output 1 (or 3),
  // as the sums of input pixels 0 + 2 and 1 + 3; then those two added.
  __m256i t01 = _mm256_add_epi16(_mm256_permute2x128_si256(sum[0], sum[1], 0x20),
                                 _mm256_permute2x128_si256(sum[0], sum[1], 0x31));
  __m256i t23 = _mm256_add_epi16(_mm256_permute2x128_si256(sum[2], sum[3], 0x20),
                                 _mm256_permute2x128_si256(sum[2], sum[3], 0x31));
  t01 = _mm256_add_epi16(t01, _mm256_shuffle_epi32(t01, _MM_SHUFFLE(1, 0, 3, 2)));
  t23 = _mm256_add_epi16(t23, _mm256_shuffle_epi32(t23, _MM_SHUFFLE(1, 0, 3, 2)));
  // Per lane: output 0 (1), a copy, output 2 (3), a copy, as bytes.
  const __m256i bytes = _mm256_packus_epi16(Avx2SixteenthHalfEven(t01), Avx2SixteenthHalfEven(t23));
  const __m256i ordered = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 2, 6, 0, 0, 0, 0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(ordered));
}


// each pixel the mean of its 4x4 block, rounded half to even, as OpenCV's
// area reduction gives it, in one pass over the frame instead of its
// general loop.
void QuarterOfBgra(const cv::Mat& src, cv::Mat& dst) {
  dst.create(src.rows / 4, src.cols / 4, CV_8UC4);
  const bool avx2 = CpuHasAvx2();
  cv::parallel_for_(cv::Range(0, dst.rows), [&](const cv::Range& rows) {
    for (int oy = rows.start; oy < rows.end; ++oy) {
      const uint8_t* r[4];
      for (int k = 0; k < 4; ++k) r[k] = src.ptr<uint8_t>(4 * oy + k);
      uint8_t* out = dst.ptr<uint8_t>(oy);
      int ox = 0;
      if (avx2) {
        for (; ox + 4 <= dst.cols; ox += 4) QuarterFourAvx2(r, 4 * ox, out + 4 * ox);
      }
      for (; ox < dst.cols; ++ox) {
        cv::v_uint16x8 lo = cv::v_setzero_u16(), hi = cv::v_setzero_u16();
        for (const uint8_t* row : r) {
          cv::v_uint16x8 a, b;
          cv::v_expand(cv::v_load(row + 16 * ox), a, b);
          lo += a;
          hi += b;
        }
        // Lanes 0-3 and 4-7 hold two pixels each; their sum is the block's.
        const cv::v_uint16x8 pairs = lo + hi;
        uint16_t sum[8];
        cv::v_store(sum, pairs + cv::v_rotate_right<4>(pairs));
        for (int c = 0; c < 4; ++c) {
          const int q = sum[c] >> 4, rest = sum[c] & 15;
          out[4 * ox + c] = static_cast<uint8_t>(q + (rest > 8 || (rest == 8 && (q & 1)) ? 1 : 0));
        }
      }
    }
  });
}


// Row y of a quarter-size picture scaled up four times, as planes in 0..1,
// without making the full-size picture: the two quarter-size rows around it
// are mixed into `mixed` (a plane of qw + 2 a channel, the ends repeated),
// then every quarter-size pixel gives the four full-size ones around it, at
// the weights bilinear scaling by four gives them. `q` is BGRA (the smooth
// picture: blue, green and red into three planes) or one channel (the wide
// luma: one plane).
BEAUTY_AVX2 void UpsampleQuarterRowAvx2(const cv::Mat& q, int y, float* mixed, float* const* planes) {
  const int qw = q.cols, qh = q.rows;
  const int channels = q.channels() == 4 ? 3 : 1;
  const float fy = (static_cast<float>(y) + 0.5f) * 0.25f - 0.5f;
  int y0 = static_cast<int>(std::floor(fy));
  float wy = fy - static_cast<float>(y0);
  if (y0 < 0) {
    y0 = 0;
    wy = 0.f;
  }
  if (y0 >= qh - 1) {
    y0 = qh - 1;
    wy = 0.f;
  }
  const int y1 = std::min(y0 + 1, qh - 1);
  const uint8_t* r0 = q.ptr<uint8_t>(y0);
  const uint8_t* r1 = q.ptr<uint8_t>(y1);
  const size_t stride = static_cast<size_t>(qw) + 2;
  float* v[3] = {mixed, mixed + stride, mixed + 2 * stride};
  const float k = 1.f / 255.f;
  int i = 0;
  const __m256 vk = _mm256_set1_ps(k), vwy = _mm256_set1_ps(wy);
  const int step = channels == 3 ? 4 : 1;
  for (; i + 8 <= qw; i += 8) {
    if (channels == 3) {
      const __m256i p0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0 + 4 * i));
      const __m256i p1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1 + 4 * i));
      for (int c = 0; c < 3; ++c) {
        const __m256 a = Avx2Channel(p0, 8 * c), b = Avx2Channel(p1, 8 * c);
        _mm256_storeu_ps(v[c] + 1 + i, _mm256_mul_ps(_mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), vwy)), vk));
      }
    } else {
      const __m256 a = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r0 + i))));
      const __m256 b = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r1 + i))));
      _mm256_storeu_ps(v[0] + 1 + i, _mm256_mul_ps(_mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), vwy)), vk));
    }
  }
  for (; i < qw; ++i) {
    for (int c = 0; c < channels; ++c) {
      const float a = r0[step * i + c], b = r1[step * i + c];
      v[c][1 + i] = (a + (b - a) * wy) * k;
    }
  }
  for (int c = 0; c < channels; ++c) {
    v[c][0] = v[c][1];
    v[c][qw + 1] = v[c][qw];
  }
  const __m256 w125 = _mm256_set1_ps(0.125f), w375 = _mm256_set1_ps(0.375f);
  const __m256 w625 = _mm256_set1_ps(0.625f), w875 = _mm256_set1_ps(0.875f);
  for (int c = 0; c < channels; ++c) {
    const float* src = v[c];
    float* out = planes[c];
    int j = 0;
    for (; j + 8 <= qw; j += 8) {
      const __m256 before = _mm256_loadu_ps(src + j), at = _mm256_loadu_ps(src + j + 1);
      const __m256 after = _mm256_loadu_ps(src + j + 2);
      const __m256 p0 = _mm256_add_ps(_mm256_mul_ps(before, w375), _mm256_mul_ps(at, w625));
      const __m256 p1 = _mm256_add_ps(_mm256_mul_ps(before, w125), _mm256_mul_ps(at, w875));
      const __m256 p2 = _mm256_add_ps(_mm256_mul_ps(at, w875), _mm256_mul_ps(after, w125));
      const __m256 p3 = _mm256_add_ps(_mm256_mul_ps(at, w625), _mm256_mul_ps(after, w375));
      // Four phases of eight into thirty-two pixels in order.
      const __m256 t0 = _mm256_unpacklo_ps(p0, p1), t1 = _mm256_unpackhi_ps(p0, p1);
      const __m256 t2 = _mm256_unpacklo_ps(p2, p3), t3 = _mm256_unpackhi_ps(p2, p3);
      const __m256 u0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
      const __m256 u1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
      const __m256 u2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
      const __m256 u3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
      float* o = out + 4 * j;
      _mm256_storeu_ps(o, _mm256_permute2f128_ps(u0, u1, 0x20));
      _mm256_storeu_ps(o + 8, _mm256_permute2f128_ps(u2, u3, 0x20));
      _mm256_storeu_ps(o + 16, _mm256_permute2f128_ps(u0, u1, 0x31));
      _mm256_storeu_ps(o + 24, _mm256_permute2f128_ps(u2, u3, 0x31));
    }
    for (; j < qw; ++j) {
      const float before = src[j], at = src[j + 1], after = src[j + 2];
      out[4 * j] = before * 0.375f + at * 0.625f;
      out[4 * j + 1] = before * 0.125f + at * 0.875f;
      out[4 * j + 2] = at * 0.875f + after * 0.125f;
      out[4 * j + 3] = at * 0.625f + after * 0.375f;
    }
  }
}


// f over a row of n floats, eight at a time, the last partial eight
// through a zero-padded copy.
template <class F>
BEAUTY_AVX2 void Avx2MapRow(F f, const float* in, int n, float* out) {
  int x = 0;
  for (; x + 8 <= n; x += 8) _mm256_storeu_ps(out + x, f(_mm256_loadu_ps(in + x)));
  if (x < n) {
    float last[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    std::copy(in + x, in + n, last);
    _mm256_storeu_ps(last, f(_mm256_loadu_ps(last)));
    std::copy(last, last + (n - x), out + x);
  }
}

struct Avx2ToneOf {
  const Avx2ToneCurve& curve;
  int channel;
  BEAUTY_AVX2 __m256 operator()(__m256 v) const { return Avx2Tone(curve, channel, v); }
};

struct Avx2ColourWeightOf {
  BEAUTY_AVX2 __m256 operator()(__m256 d) const { return Avx2ColourWeight(d); }
};

BEAUTY_AVX2 void ToneCurveRowAvx2(const FullRowArgs& args, int channel, const float* in, int n, float* out) {
  const Avx2ToneCurve curve = Avx2ToneCurveOf(args);
  Avx2MapRow(Avx2ToneOf{curve, channel}, in, n, out);
}

BEAUTY_AVX2 void ColourWeightRowAvx2(const float* d, int n, float* out) { Avx2MapRow(Avx2ColourWeightOf{}, d, n, out); }

}  // namespace

bool ColourWeightRow(const float* d, int n, float* out) {
  if (!CpuHasAvx2()) return false;
  ColourWeightRowAvx2(d, n, out);
  return true;
}

bool ToneCurveRow(const BeautyParams& p, int channel, const float* in, int n, float* out) {
  if (!CpuHasAvx2()) return false;
  FullRowArgs args;
  SetToneCurve(p, args);
  ToneCurveRowAvx2(args, channel, in, n, out);
  return true;
}

void CpuBeautyRenderer::BuildToneLut(const BeautyParams& p) {
  if (tone_key_[0] == p.whiten && tone_key_[1] == p.fenbai && tone_key_[2] == p.lengbai &&
      !tone_lut_[0].empty()) {
    return;
  }
  tone_key_[0] = p.whiten;
  tone_key_[1] = p.fenbai;
  tone_key_[2] = p.lengbai;
  // Per channel (blue, green, red): whitening, then the warm and the cool tone.
  const float beta = 2.f + 6.f * p.whiten;
  const float whiten = Clamp01(p.whiten), fen = Clamp01(p.fenbai), leng = Clamp01(p.lengbai);
  for (int ch = 0; ch < 3; ++ch) {
    tone_lut_[ch].resize(kToneLutSize + 1);
    for (int i = 0; i <= kToneLutSize; ++i) {
      float c = static_cast<float>(i) / kToneLutSize;
      if (p.whiten > 0) {
        const float lifted = std::log(c * (beta - 1.f) + 1.f) / std::log(beta);
        c += (lifted - c) * whiten;
      }
      if (p.fenbai > 0 || p.lengbai > 0) {
        c += (Clamp01(c * kFenGain[ch] + kFenLift[ch]) - c) * fen;
        c += (Clamp01(c * kLengGain[ch] + kLengLift[ch]) - c) * leng;
      }
      tone_lut_[ch][static_cast<size_t>(i)] = c;
    }
  }
}

namespace {

// The quarter-size picture's blue, green and red in 0..1 with a replicated
// border of `pad` pixels, as planes, and with `with_luma` its luma (0.114 b
// + 0.587 g + 0.299 r): one pass over the rows, shared out among the
// workers.
void QuarterFloats(const cv::Mat& q8, int pad, bool with_luma, cv::Mat (&planes)[3], cv::Mat& luma) {
  const int qw = q8.cols, qh = q8.rows;
  const int pw = qw + 2 * pad, ph = qh + 2 * pad;
  for (cv::Mat& plane : planes) plane.create(ph, pw, CV_32FC1);
  if (with_luma) luma.create(ph, pw, CV_32FC1);
  const float k = static_cast<float>(1.0 / 255.0);
  cv::parallel_for_(cv::Range(0, ph), [&](const cv::Range& rows) {
    for (int y = rows.start; y < rows.end; ++y) {
      const uint8_t* src = q8.ptr<uint8_t>(std::min(std::max(y - pad, 0), qh - 1));
      float* pb = planes[0].ptr<float>(y) + pad;
      float* pg = planes[1].ptr<float>(y) + pad;
      float* pr = planes[2].ptr<float>(y) + pad;
      for (int x = 0; x < qw; ++x) {
        pb[x] = static_cast<float>(src[4 * x]) * k;
        pg[x] = static_cast<float>(src[4 * x + 1]) * k;
        pr[x] = static_cast<float>(src[4 * x + 2]) * k;
      }
      // The border repeats the row's end pixels.
      for (float* p : {pb, pg, pr}) {
        for (int x = 1; x <= pad; ++x) {
          p[-x] = p[0];
          p[qw - 1 + x] = p[qw - 1];
        }
      }
      if (with_luma) {
        float* pl = luma.ptr<float>(y);
        for (int x = 0; x < pw; ++x) pl[x] = 0.114f * pb[x - pad] + 0.587f * pg[x - pad] + 0.299f * pr[x - pad];
      }
    }
  });
}

}  // namespace

// Edge-preserving average of 16 taps on two rings around each pixel,
// weighted by colour closeness.
void CpuBeautyRenderer::SmoothPass(float radius_q) {
  const int pad = PadFor(radius_q);
  const int qw = quarter_planes_[0].cols - 2 * pad, qh = quarter_planes_[0].rows - 2 * pad;
  smooth_q_.create(qh, qw, CV_8UC4);
  // The taps in the picture's planes: one plain load per channel and corner
  // instead of a deinterleave.
  const ptrdiff_t plane_step = static_cast<ptrdiff_t>(quarter_planes_[0].step1());
  Tap plane_taps[16];
  int n = 0;
  for (int ring = 1; ring <= 2; ++ring) {
    const float r = radius_q * (0.5f + 0.5f * static_cast<float>(ring));
    for (int k = 0; k < 8; ++k) {
      const float a = 0.785398f * static_cast<float>(k) + 0.3927f * static_cast<float>(ring - 1);
      plane_taps[n++] = MakeTap(std::cos(a) * r, std::sin(a) * r, plane_step, 1);
    }
  }
  const float* lut = ExpLut();
  const float lut_scale = kExpLutSize / kExpLutRange;
  cv::parallel_for_(cv::Range(0, qh), [&](const cv::Range& rows) {
    for (int y = rows.start; y < rows.end; ++y) {
      uint8_t* out = smooth_q_.ptr<uint8_t>(y);
      int x = 0;
      const float* pb = quarter_planes_[0].ptr<float>(y + pad) + pad;
      const float* pg = quarter_planes_[1].ptr<float>(y + pad) + pad;
      const float* pr = quarter_planes_[2].ptr<float>(y + pad) + pad;
#if CV_SIMD128
      // Four pixels at a time; the taps' reads stay inside the border as
      // the single pixel's do.
      const v_float32x4 one = cv::v_setall_f32(1.f), vscale = cv::v_setall_f32(lut_scale);
      const cv::v_int32x4 vlast = cv::v_setall_s32(kExpLutSize);
      if (CpuHasAvx2()) x = SmoothSpanAvx2(pb, pg, pr, plane_taps, 16, plane_step, out, qw);
      for (; x + 4 <= qw; x += 4) {
        const v_float32x4 cb = cv::v_load(pb + x), cg = cv::v_load(pg + x), cr = cv::v_load(pr + x);
        v_float32x4 a0 = cb, a1 = cg, a2 = cr, wsum = one;
        for (const Tap& t : plane_taps) {
          const ptrdiff_t o = x + t.base;
          const v_float32x4 w00 = cv::v_setall_f32(t.w00), w01 = cv::v_setall_f32(t.w01);
          const v_float32x4 w10 = cv::v_setall_f32(t.w10), w11 = cv::v_setall_f32(t.w11);
          auto bilerp = [&](const float* p) {
            return w00 * cv::v_load(p + o) + w01 * cv::v_load(p + o + 1) + w10 * cv::v_load(p + o + plane_step) +
                   w11 * cv::v_load(p + o + plane_step + 1);
          };
          const v_float32x4 s0 = bilerp(pb), s1 = bilerp(pg), s2 = bilerp(pr);
          const v_float32x4 d0 = s0 - cb, d1 = s1 - cg, d2 = s2 - cr;
          const cv::v_int32x4 idx = cv::v_min(cv::v_trunc((d0 * d0 + d1 * d1 + d2 * d2) * vscale), vlast);
          const v_float32x4 w = cv::v_lut(lut, idx);
          a0 += s0 * w;
          a1 += s1 * w;
          a2 += s2 * w;
          wsum += w;
        }
        const v_float32x4 inv = cv::v_setall_f32(255.f) / wsum;
        int ob[4], og[4], orr[4];
        cv::v_store(ob, cv::v_round(a0 * inv));
        cv::v_store(og, cv::v_round(a1 * inv));
        cv::v_store(orr, cv::v_round(a2 * inv));
        for (int j = 0; j < 4; ++j) {
          out[(x + j) * 4 + 0] = cv::saturate_cast<uint8_t>(ob[j]);
          out[(x + j) * 4 + 1] = cv::saturate_cast<uint8_t>(og[j]);
          out[(x + j) * 4 + 2] = cv::saturate_cast<uint8_t>(orr[j]);
          out[(x + j) * 4 + 3] = 255;
        }
      }
#endif
      for (; x < qw; ++x) {
        const float c[3] = {pb[x], pg[x], pr[x]};
        float a0 = c[0], a1 = c[1], a2 = c[2], wsum = 1.f;
        for (const Tap& t : plane_taps) {
          const ptrdiff_t o = x + t.base;
          auto bilerp = [&](const float* p) {
            return t.w00 * p[o] + t.w01 * p[o + 1] + t.w10 * p[o + plane_step] + t.w11 * p[o + plane_step + 1];
          };
          const float s0 = bilerp(pb), s1 = bilerp(pg), sr = bilerp(pr);
          const float d0 = s0 - c[0], d1 = s1 - c[1], d2 = sr - c[2];
          const float dd = d0 * d0 + d1 * d1 + d2 * d2;
          const float w = lut[std::min(static_cast<int>(dd * lut_scale), kExpLutSize)];
          a0 += s0 * w;
          a1 += s1 * w;
          a2 += sr * w;
          wsum += w;
        }
        const float inv = 255.f / wsum;
        out[x * 4 + 0] = cv::saturate_cast<uint8_t>(a0 * inv);
        out[x * 4 + 1] = cv::saturate_cast<uint8_t>(a1 * inv);
        out[x * 4 + 2] = cv::saturate_cast<uint8_t>(a2 * inv);
        out[x * 4 + 3] = 255;
      }
    }
  });
}

// The wide luma average clarity subtracts: eight taps on a ring.
void CpuBeautyRenderer::WidePass(float radius_q) {
  const int pad = PadFor(radius_q);
  const int qw = quarter_luma_.cols - 2 * pad, qh = quarter_luma_.rows - 2 * pad;
  wide_q_.create(qh, qw, CV_8UC1);
  const ptrdiff_t step = static_cast<ptrdiff_t>(quarter_luma_.step1());
  Tap taps[8];
  for (int k = 0; k < 8; ++k) {
    const float a = 0.785398f * static_cast<float>(k);
    taps[k] = MakeTap(std::cos(a) * radius_q * 3.f, std::sin(a) * radius_q * 3.f, step, 1);
  }
  cv::parallel_for_(cv::Range(0, qh), [&](const cv::Range& rows) {
    for (int y = rows.start; y < rows.end; ++y) {
      const float* row = quarter_luma_.ptr<float>(y + pad) + pad;
      uint8_t* out = wide_q_.ptr<uint8_t>(y);
      int x = CpuHasAvx2() ? WideSpanAvx2(row, taps, 8, step, out, qw) : 0;
      for (; x < qw; ++x) {
        float acc = 0.f;
        for (const Tap& t : taps) {
          const float* s = row + x + t.base;
          acc += t.w00 * s[0] + t.w01 * s[1] + t.w10 * s[step] + t.w11 * s[step + 1];
        }
        out[x] = cv::saturate_cast<uint8_t>(acc * (255.f / 8.f));
      }
    }
  });
}

void CpuBeautyRenderer::Render(const BeautyParams& p, const uint8_t* src, size_t src_stride,
                               uint8_t* dst, size_t dst_stride, int width, int height) {
  const bool do_smooth = p.smooth > 0, do_whiten = p.whiten > 0;
  const bool do_tone = p.fenbai > 0 || p.lengbai > 0;
  const bool do_look = p.makeup > 0 || p.filter > 0;
  const bool do_clear = p.clear > 0, do_sharp = p.sharp > 0;
  if (!do_smooth && !do_whiten && !do_tone && !do_look && !do_clear && !do_sharp) {
    if (src != dst) {
      for (int y = 0; y < height; ++y) {
        std::memcpy(dst + static_cast<size_t>(y) * dst_stride, src + static_cast<size_t>(y) * src_stride,
                    static_cast<size_t>(width) * 4);
      }
    }
    return;
  }
  const bool avx2 = vector_path_ && CpuHasAvx2();
  const cv::Mat src_view(height, width, CV_8UC4, const_cast<uint8_t*>(src), src_stride);
  const uint8_t* in = src;
  const size_t in_stride = src_stride;
  // The full-size pass runs in bands of rows. Sharpening reads the rows
  // above and below each row as they came in: in place, a band keeps the
  // original of the row it has just written, and the rows just outside each
  // band, which the neighbouring bands may overwrite, are saved first.
  const bool keep_rows = src == dst && do_sharp;
  const int bands = std::min(height, 8);
  if (keep_rows) {
    edge_rows_.create(2 * bands, width, CV_8UC4);
    for (int b = 0; b < bands; ++b) {
      const int start = b * height / bands, end = (b + 1) * height / bands;
      src_view.row(std::max(start - 1, 0)).copyTo(edge_rows_.row(2 * b));
      src_view.row(std::min(end, height - 1)).copyTo(edge_rows_.row(2 * b + 1));
    }
  }

  const float radius = std::max(2.f, static_cast<float>(std::min(width, height)) / 180.f);
  // A quarter of the size holds the smooth passes where their radius spans
  // several pixels; smaller frames keep half their size.
  const int scale = radius >= 4.f ? 4 : 2;
  const float radius_q = radius / static_cast<float>(scale);
  // Where the frame is four times the quarter size, the vector path
  // scales the smooth picture and the wide average up row by row as it goes.
  const bool fuse = avx2 && scale == 4 && width % 4 == 0 && height % 4 == 0;
  const bool fuse_smooth = fuse && do_smooth, fuse_wide = fuse && do_clear;
  if (do_smooth || do_clear) {
    const int pad = PadFor(radius_q);
    const cv::Size qsize((width + scale - 1) / scale, (height + scale - 1) / scale);
    if (avx2 && scale == 4 && width % 4 == 0 && height % 4 == 0) {
      QuarterOfBgra(src_view, q8_);
    } else {
      cv::resize(src_view, q8_, qsize, 0, 0, cv::INTER_AREA);
    }
    QuarterFloats(q8_, pad, do_clear, quarter_planes_, quarter_luma_);
    if (do_smooth) {
      SmoothPass(radius_q);
      if (!fuse_smooth) cv::resize(smooth_q_, smooth_full_, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
    }
    if (do_clear) {
      WidePass(radius_q);
      // Scaled up as floats, not rounded to levels again: clarity adds the
      // difference to the wide average to every channel, amplified.
      if (!fuse_wide) {
        wide_q_.convertTo(wide_qf_, CV_32F, 1.0 / 255.0);
        cv::resize(wide_qf_, wide_full_, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
      }
    }
  }
  if (do_whiten || do_tone) BuildToneLut(p);

  if (avx2) {
    FullRowArgs args;
    args.width = width;
    args.smooth_on = do_smooth;
    args.tone_on = do_whiten || do_tone;
    SetToneCurve(p, args);
    args.look_on = do_look;
    args.clear_on = do_clear;
    args.sharp_on = do_sharp;
    args.smooth = Clamp01(p.smooth);
    args.clear = 1.5f * p.clear;
    args.sharp_k = p.sharp * (1.f / 255.f);
    for (int ch = 0; ch < 3; ++ch) {
      args.lut[ch] = tone_lut_[ch].data();
      args.gain[ch] = p.gain[ch];
      args.lift[ch] = p.lift[ch];
    }
    args.amounts[0] = Clamp01(p.makeup);
    args.amounts[1] = Clamp01(p.filter);
    args.sats[0] = p.sat;
    args.sats[1] = p.sat * 1.3f;
    // The vector loop covers the columns whose neighbours are all in the
    // row; the ends go pixel by pixel.
    const int vec_end = width >= 2 ? 1 + (width - 2) / 8 * 8 : 0;
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& band_range) {
      // In place with sharpening, a row is read from a copy made before it
      // is overwritten, and that copy is the next row's upper neighbour.
      std::vector<uint8_t> copies(keep_rows ? static_cast<size_t>(width) * 8 : 0);
      uint8_t* cur = copies.data();
      uint8_t* prev = keep_rows ? cur + static_cast<size_t>(width) * 4 : nullptr;
      // The smooth row as planes, and the quarter-size rows mixed for it.
      std::vector<float> smooth_rows(do_smooth ? static_cast<size_t>(width) * 3 : 0);
      std::vector<float> mixed(fuse_smooth ? (static_cast<size_t>(smooth_q_.cols) + 2) * 3 : 0);
      // The wide row in 0..1, and the quarter-size rows mixed for it.
      std::vector<float> wide_row(do_clear ? static_cast<size_t>(width) : 0);
      std::vector<float> wide_mixed(fuse_wide ? static_cast<size_t>(wide_q_.cols) + 2 : 0);
      float* const wide_plane[1] = {wide_row.data()};
      std::vector<float> tone_rows(static_cast<size_t>(width) * 4);
      float* const m[3] = {smooth_rows.data(), smooth_rows.data() + (do_smooth ? width : 0),
                           smooth_rows.data() + (do_smooth ? 2 * width : 0)};
      for (int band = band_range.start; band < band_range.end; ++band) {
        const int start = band * height / bands, end = (band + 1) * height / bands;
        for (int y = start; y < end; ++y) {
          const uint8_t* s = in + static_cast<size_t>(y) * in_stride;
          uint8_t* o = dst + static_cast<size_t>(y) * dst_stride;
          const uint8_t* row = s;
          const uint8_t* up = y == 0 ? s : s - in_stride;
          const uint8_t* down = y == height - 1 ? s : s + in_stride;
          if (keep_rows) {
            std::memcpy(cur, s, static_cast<size_t>(width) * 4);
            row = cur;
            up = y == 0 ? cur : y == start ? edge_rows_.ptr<uint8_t>(2 * band) : prev;
            down = y == height - 1 ? cur : y == end - 1 ? edge_rows_.ptr<uint8_t>(2 * band + 1) : s + in_stride;
          }
          if (fuse_smooth) {
            UpsampleQuarterRowAvx2(smooth_q_, y, mixed.data(), m);
          } else if (do_smooth) {
            const uint8_t* full = smooth_full_.ptr<uint8_t>(y);
            for (int x = 0; x < width; ++x) {
              for (int c = 0; c < 3; ++c) m[c][x] = static_cast<float>(full[4 * x + c]) * (1.f / 255.f);
            }
          }
          if (fuse_wide) {
            UpsampleQuarterRowAvx2(wide_q_, y, wide_mixed.data(), wide_plane);
          } else if (do_clear) {
            std::memcpy(wide_row.data(), wide_full_.ptr<float>(y), sizeof(float) * static_cast<size_t>(width));
          }
          const float* wd = do_clear ? wide_row.data() : nullptr;
          if (vec_end > 1) FullPassAvx2(args, row, up, down, m, wd, o, 1, vec_end, tone_rows.data());
          FullPassPixel(args, row, up, down, m, wd, o, 0);
          for (int x = std::max(vec_end, 1); x < width; ++x) FullPassPixel(args, row, up, down, m, wd, o, x);
          if (keep_rows) std::swap(cur, prev);
        }
      }
    });
    return;
  }

  const float* lut_b = tone_lut_[0].data();
  const float* lut_g = tone_lut_[1].data();
  const float* lut_r = tone_lut_[2].data();
  const float smooth = Clamp01(p.smooth), clear = 1.5f * p.clear;
  const float sharp_k = p.sharp * (1.f / 255.f);  // 4 * sharp * (centre - mean of 4) in 0..1 units
  const float amounts[2] = {Clamp01(p.makeup), Clamp01(p.filter)};
  const float sats[2] = {p.sat, p.sat * 1.3f};
  const float k255 = 1.f / 255.f;
  // Each step is a plain loop over float rows, which the compiler turns
  // into vector code.
  const float g0 = p.gain[0], g1 = p.gain[1], g2 = p.gain[2];
  const float l0 = p.lift[0], l1 = p.lift[1], l2 = p.lift[2];
  // Everything the row loops read is copied in, so that no store into the
  // rows can be taken to change it.
  cv::parallel_for_(cv::Range(0, bands), [=](const cv::Range& band_range) {
    const int width_l = width;
    const float smooth_l = smooth;
    const float clear_l = clear;
    const float sharp_k_l = sharp_k;
    const float k255_l = k255;
    const float g0_l = g0;
    const float g1_l = g1;
    const float g2_l = g2;
    const float l0_l = l0;
    const float l1_l = l1;
    const float l2_l = l2;
    std::vector<float> buf(static_cast<size_t>(width_l) * 6);
    float* __restrict rb = buf.data();
    float* __restrict gb = rb + width_l;
    float* __restrict bb = gb + width_l;
    float* sr = bb + width_l;
    float* sg = sr + width_l;
    float* sb = sg + width_l;
    std::vector<uint8_t> last_row(keep_rows ? static_cast<size_t>(width_l) * 4 : 0);
    for (int band = band_range.start; band < band_range.end; ++band) {
    const int start = band * height / bands, end = (band + 1) * height / bands;
    for (int y = start; y < end; ++y) {
      const uint8_t* s = in + static_cast<size_t>(y) * in_stride;
      uint8_t* o = dst + static_cast<size_t>(y) * dst_stride;
      for (int x = 0; x < width_l; ++x) {
        sb[x] = static_cast<float>(s[4 * x]) * k255_l;
        sg[x] = static_cast<float>(s[4 * x + 1]) * k255_l;
        sr[x] = static_cast<float>(s[4 * x + 2]) * k255_l;
      }
      if (do_smooth) {
        const uint8_t* __restrict m = smooth_full_.ptr<uint8_t>(y);
        for (int x = 0; x < width_l; ++x) {
          bb[x] = static_cast<float>(m[4 * x]) * k255_l;
          gb[x] = static_cast<float>(m[4 * x + 1]) * k255_l;
          rb[x] = static_cast<float>(m[4 * x + 2]) * k255_l;
        }
        int x = 0;
#if CV_SIMD128
        const v_float32x4 vs = cv::v_setall_f32(smooth_l);
        for (; x + 4 <= width_l; x += 4) {
          const v_float32x4 r = cv::v_load(sr + x), g = cv::v_load(sg + x), b = cv::v_load(sb + x);
          const v_float32x4 w = vs * VSkinWeight(r, g, b);
          cv::v_store(bb + x, b + (cv::v_load(bb + x) - b) * w);
          cv::v_store(gb + x, g + (cv::v_load(gb + x) - g) * w);
          cv::v_store(rb + x, r + (cv::v_load(rb + x) - r) * w);
        }
#endif
        for (; x < width_l; ++x) {
          const float w = smooth_l * SkinWeight(sr[x], sg[x], sb[x]);
          bb[x] = sb[x] + (bb[x] - sb[x]) * w;
          gb[x] = sg[x] + (gb[x] - sg[x]) * w;
          rb[x] = sr[x] + (rb[x] - sr[x]) * w;
        }
      } else {
        std::memcpy(bb, sb, sizeof(float) * static_cast<size_t>(width_l));
        std::memcpy(gb, sg, sizeof(float) * static_cast<size_t>(width_l));
        std::memcpy(rb, sr, sizeof(float) * static_cast<size_t>(width_l));
      }
      if (do_whiten || do_tone) {
        int x = 0;
#if CV_SIMD128
        const v_float32x4 zero = cv::v_setzero_f32(), one = cv::v_setall_f32(1.f);
        const v_float32x4 vn = cv::v_setall_f32(static_cast<float>(kToneLutSize)), half = cv::v_setall_f32(0.5f);
        for (; x + 4 <= width_l; x += 4) {
          // Non-negative, so truncation is the scalar loop's rounding down.
          auto index = [&](const float* v) {
            return cv::v_trunc(cv::v_min(cv::v_max(cv::v_load(v), zero), one) * vn + half);
          };
          const cv::v_int32x4 ib = index(bb + x), ig = index(gb + x), ir = index(rb + x);
          cv::v_store(bb + x, cv::v_lut(lut_b, ib));
          cv::v_store(gb + x, cv::v_lut(lut_g, ig));
          cv::v_store(rb + x, cv::v_lut(lut_r, ir));
        }
#endif
        for (; x < width_l; ++x) {
          bb[x] = lut_b[static_cast<int>(Clamp01(bb[x]) * kToneLutSize + 0.5f)];
          gb[x] = lut_g[static_cast<int>(Clamp01(gb[x]) * kToneLutSize + 0.5f)];
          rb[x] = lut_r[static_cast<int>(Clamp01(rb[x]) * kToneLutSize + 0.5f)];
        }
      }
      for (int i = 0; i < 2 && do_look; ++i) {
        if (amounts[i] <= 0) continue;
        const float a = amounts[i], sat = sats[i];
        for (int x = 0; x < width_l; ++x) {
          const float gr = rb[x] * g0_l + l0_l, gg = gb[x] * g1_l + l1_l, gbl = bb[x] * g2_l + l2_l;
          const float l = Luma(gr, gg, gbl);
          rb[x] += (Clamp01(l + (gr - l) * sat) - rb[x]) * a;
          gb[x] += (Clamp01(l + (gg - l) * sat) - gb[x]) * a;
          bb[x] += (Clamp01(l + (gbl - l) * sat) - bb[x]) * a;
        }
      }
      if (do_clear) {
        const float* __restrict wd = wide_full_.ptr<float>(y);
        int x = 0;
#if CV_SIMD128
        const v_float32x4 vc = cv::v_setall_f32(clear_l);
        for (; x + 4 <= width_l; x += 4) {
          const v_float32x4 d =
              (VLuma(cv::v_load(sr + x), cv::v_load(sg + x), cv::v_load(sb + x)) - cv::v_load(wd + x)) * vc;
          cv::v_store(rb + x, cv::v_load(rb + x) + d);
          cv::v_store(gb + x, cv::v_load(gb + x) + d);
          cv::v_store(bb + x, cv::v_load(bb + x) + d);
        }
#endif
        for (; x < width_l; ++x) {
          const float d = (Luma(sr[x], sg[x], sb[x]) - wd[x]) * clear_l;
          rb[x] += d;
          gb[x] += d;
          bb[x] += d;
        }
      }
      if (do_sharp) {
        const uint8_t* up = y == 0 ? s
                            : !keep_rows ? s - in_stride
                            : y == start ? edge_rows_.ptr<uint8_t>(2 * band)
                                         : last_row.data();
        const uint8_t* down = y == height - 1 ? s
                              : (keep_rows && y == end - 1) ? edge_rows_.ptr<uint8_t>(2 * band + 1)
                                                            : s + in_stride;
        auto sharpen = [&](int x, int xl, int xr) {
          for (int c = 0; c < 3; ++c) {
            float* __restrict t = c == 0 ? bb : (c == 1 ? gb : rb);
            t[x] += (4.f * static_cast<float>(s[4 * x + c]) -
                     static_cast<float>(s[4 * xl + c] + s[4 * xr + c] + up[4 * x + c] + down[4 * x + c])) * sharp_k_l;
          }
        };
        sharpen(0, 0, std::min(1, width_l - 1));
        int x0 = 1;
#if CV_SIMD128
        // Sixteen pixels at a time: the four neighbours' sum against four
        // times the centre, per channel, in 16-bit integers.
        const v_float32x4 vk = cv::v_setall_f32(sharp_k_l);
        for (; x0 + 17 <= width_l; x0 += 16) {
          const int c0 = 4 * x0;
          cv::v_uint8x16 c[4], l[4], r[4], u[4], d[4];
          cv::v_load_deinterleave(s + c0, c[0], c[1], c[2], c[3]);
          cv::v_load_deinterleave(s + c0 - 4, l[0], l[1], l[2], l[3]);
          cv::v_load_deinterleave(s + c0 + 4, r[0], r[1], r[2], r[3]);
          cv::v_load_deinterleave(up + c0, u[0], u[1], u[2], u[3]);
          cv::v_load_deinterleave(down + c0, d[0], d[1], d[2], d[3]);
          float* planes[3] = {bb, gb, rb};
          for (int ch = 0; ch < 3; ++ch) {
            cv::v_uint16x8 cl, ch_, ll, lh, rl, rh, ul, uh, dl, dh;
            cv::v_expand(c[ch], cl, ch_);
            cv::v_expand(l[ch], ll, lh);
            cv::v_expand(r[ch], rl, rh);
            cv::v_expand(u[ch], ul, uh);
            cv::v_expand(d[ch], dl, dh);
            const cv::v_int16x8 lap[2] = {
                cv::v_reinterpret_as_s16(cv::v_shl<2>(cl)) - cv::v_reinterpret_as_s16(ll + rl + ul + dl),
                cv::v_reinterpret_as_s16(cv::v_shl<2>(ch_)) - cv::v_reinterpret_as_s16(lh + rh + uh + dh)};
            for (int half = 0; half < 2; ++half) {
              cv::v_int32x4 a, b;
              cv::v_expand(lap[half], a, b);
              float* t = planes[ch] + x0 + 8 * half;
              cv::v_store(t, cv::v_load(t) + cv::v_cvt_f32(a) * vk);
              cv::v_store(t + 4, cv::v_load(t + 4) + cv::v_cvt_f32(b) * vk);
            }
          }
        }
#endif
        for (int x = x0; x < width_l - 1; ++x) {
          const int c0 = 4 * x;
          bb[x] += (4.f * static_cast<float>(s[c0]) -
                    static_cast<float>(s[c0 - 4] + s[c0 + 4] + up[c0] + down[c0])) * sharp_k_l;
          gb[x] += (4.f * static_cast<float>(s[c0 + 1]) -
                    static_cast<float>(s[c0 - 3] + s[c0 + 5] + up[c0 + 1] + down[c0 + 1])) * sharp_k_l;
          rb[x] += (4.f * static_cast<float>(s[c0 + 2]) -
                    static_cast<float>(s[c0 - 2] + s[c0 + 6] + up[c0 + 2] + down[c0 + 2])) * sharp_k_l;
        }
        if (width_l > 1) sharpen(width_l - 1, width_l - 2, width_l - 1);
      }
      if (keep_rows) std::memcpy(last_row.data(), s, static_cast<size_t>(width_l) * 4);
      int xo = 0;
#if CV_SIMD128
      {
        // Sixteen pixels at a time, the alpha taken from the input (read
        // before the same bytes are written in place).
        const v_float32x4 zero = cv::v_setzero_f32(), one = cv::v_setall_f32(1.f);
        const v_float32x4 v255 = cv::v_setall_f32(255.f), half = cv::v_setall_f32(0.5f);
        auto to_bytes = [&](const float* plane) {
          cv::v_int32x4 q[4];
          for (int j = 0; j < 4; ++j) {
            q[j] = cv::v_trunc(cv::v_min(cv::v_max(cv::v_load(plane + 4 * j), zero), one) * v255 + half);
          }
          return cv::v_pack_u(cv::v_pack(q[0], q[1]), cv::v_pack(q[2], q[3]));
        };
        for (; xo + 16 <= width_l; xo += 16) {
          cv::v_uint8x16 ib, ig, ir, ia;
          cv::v_load_deinterleave(s + 4 * xo, ib, ig, ir, ia);
          cv::v_store_interleave(o + 4 * xo, to_bytes(bb + xo), to_bytes(gb + xo), to_bytes(rb + xo), ia);
        }
      }
#endif
      for (int x = xo; x < width_l; ++x) {
        o[4 * x] = static_cast<uint8_t>(Clamp01(bb[x]) * 255.f + 0.5f);
        o[4 * x + 1] = static_cast<uint8_t>(Clamp01(gb[x]) * 255.f + 0.5f);
        o[4 * x + 2] = static_cast<uint8_t>(Clamp01(rb[x]) * 255.f + 0.5f);
        o[4 * x + 3] = s[4 * x + 3];
      }
    }
    }
  });
}

}  // namespace effectsdk
