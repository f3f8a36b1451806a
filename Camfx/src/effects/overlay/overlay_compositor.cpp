/*
 * Draws placed, rotated and faded layers over a BGRA frame, with kernels written as CPU functions
 * and run through Metal-style command buffers. Apply reads the overlay state and calls RunRender,
 * which matches the layer objects to the state, uploads changed pixels, works out placements,
 * copies the covered areas of the frame into a target texture, runs the kernels from low to high z
 * and copies the areas back. A layer is sampled once into a prepared buffer that later frames only
 * blend. Textures, serials and prepared buffers are kept by layer id and must be dropped together.
 */
#include "effects/overlay/overlay_compositor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <opencv2/core/hal/intrin.hpp>
#include <climits>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <unordered_map>

#include "effects/overlay/font_cache.h"
#include "effects/overlay/overlay_layer.h"
#include "llog/llog.h"
#include "mtl/metal.h"

namespace {

// The four texels around layer point (u, v) and the bilinear weights: the
// layer's crop (`uv`: scale x, scale y, offset x, offset y), its mirroring,
// the texture's size.
struct OcTexelPoint {
  int x0, y0, x1, y1;
  float wx, wy;
};

inline OcTexelPoint OcTexelAt(float u, float v, const float* uv, bool mirror_h, bool mirror_v, int tw, int th) {
  float tu = u * uv[0] + uv[2];
  float tv = v * uv[1] + uv[3];
  // Mirroring follows the crop. DrawArgsFor centres the crop, so the flipped range covers the same
  // part of the picture.
  if (mirror_h) tu = 1.f - tu;
  if (mirror_v) tv = 1.f - tv;
  // Texel centres lie at half positions: with tw = 100 and tu = 0.25, fx is 24.5, so texels 24 and
  // 25 weigh the same. The limits hold points in the outer half texel on the edge texel.
  const float fx = std::min(std::max(tu * tw - 0.5f, 0.f), static_cast<float>(tw - 1));
  const float fy = std::min(std::max(tv * th - 0.5f, 0.f), static_cast<float>(th - 1));
  OcTexelPoint p;
  p.x0 = static_cast<int>(fx);
  p.y0 = static_cast<int>(fy);
  // In the last column or row both indices name the same texel, so nothing beyond the texture is
  // read.
  p.x1 = std::min(p.x0 + 1, tw - 1);
  p.y1 = std::min(p.y0 + 1, th - 1);
  p.wx = fx - p.x0;
  p.wy = fy - p.y0;
  return p;
}

// The per-draw constant block of one layer.
struct LayerUniformsCpu {
  float model[16];  // column-major, model space [0,1]^2 to device coordinates
  float opacity;
  float mirror_h;
  float mirror_v;
  float _pad;
  float uv_rect[4];  // scale x, scale y, offset x, offset y
};
// 24 floats without gaps: 16 of the matrix, 4 single values and 4 of the crop. The block is copied
// and compared as raw bytes, so its layout matters.
static_assert(sizeof(LayerUniformsCpu) == 96, "uniform block layout");

// What the compute kernel needs beyond the block: the inverse of the model
// mapping in pixels and the rectangle of pixels it may touch.
struct OverlayDrawArgs {
  LayerUniformsCpu u;
  // The corner is where the layer's (0, 0) lands in the frame; sw and sh are the drawn width and
  // height, all in pixels.
  float corner_x, corner_y, cos_t, sin_t, sw, sh;
  // Half open: x1 and y1 are the first column and row outside.
  int32_t x0, y0, x1, y1;
};

constexpr float kQuadVerts[16] = {0, 1, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, 0, 1, 0};
constexpr int kMaxLayerSide = 15000;
// The same names are used to register the kernels and to look them up, so a rename has to be made
// in all three places.
const char* const kOverlayShaderSource =
    "library overlay_compositor\n"
    "kernel overlay_draw_layer\n"
    "kernel overlay_prepare_layer\n"
    "kernel overlay_blend_prepared\n";

using Clock = std::chrono::steady_clock;

int64_t MicrosSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t).count();
}

// Draws one straight-alpha RGBA layer over the BGRA target with the over
// operator on premultiplied colour, sampling the layer bilinearly with
// clamped coordinates after the crop and mirror mapping.
void OverlayDrawLayerKernel(const mtl::KernelArgs& args, const mtl::GridBlock& b) {
  mtl::Texture* target = args.texture(0);
  mtl::Texture* layer = args.texture(1);
  const auto* a = args.buffer_as<OverlayDrawArgs>(1);
  if (target == nullptr || layer == nullptr || a == nullptr) return;
  const int tw = layer->width();
  const int th = layer->height();
  // Block ranges count from the rectangle's corner and come from whole 16x16 groups, so they can
  // reach past it. A 20 pixel wide rectangle is dispatched as 32 columns, of which the last 12 are
  // cut off here.
  const int y_end = std::min<int64_t>(a->y0 + static_cast<int64_t>(b.y_end), a->y1);
  const int x_end = std::min<int64_t>(a->x0 + static_cast<int64_t>(b.x_end), a->x1);
  const float inv_sw = 1.f / a->sw;
  const float inv_sh = 1.f / a->sh;
  const float* uv = a->u.uv_rect;
  for (int y = a->y0 + static_cast<int>(b.y_begin); y < y_end; ++y) {
    uint8_t* row = target->RowBytes(y);
    if (row == nullptr) continue;
    const float dy = static_cast<float>(y) + 0.5f - a->corner_y;
    for (int x = a->x0 + static_cast<int>(b.x_begin); x < x_end; ++x) {
      const float dx = static_cast<float>(x) + 0.5f - a->corner_x;
      // The inverse of the placement in DrawArgsFor: the offset from the corner is turned back by
      // the layer's angle and divided by its size, so u and v run from 0 to 1 across the layer.
      const float u = (dx * a->cos_t + dy * a->sin_t) * inv_sw;
      const float v = (-dx * a->sin_t + dy * a->cos_t) * inv_sh;
      // The upper bound is exclusive, so a point on the far edge is not painted. Written as a
      // negated test, it also skips coordinates that are NaN.
      if (!(u >= 0.f && u < 1.f && v >= 0.f && v < 1.f)) continue;
      const OcTexelPoint at = OcTexelAt(u, v, uv, a->u.mirror_h > 0.5f, a->u.mirror_v > 0.5f, tw, th);
      const int sx0 = at.x0, sy0 = at.y0, sx1 = at.x1, sy1 = at.y1;
      const float wx = at.wx, wy = at.wy;
      const uint8_t* r0 = layer->RowBytes(sy0);
      const uint8_t* r1 = layer->RowBytes(sy1);
      float s[4];
      for (int c = 0; c < 4; ++c) {
        const float top = r0[sx0 * 4 + c] * (1.f - wx) + r0[sx1 * 4 + c] * wx;
        const float bottom = r1[sx0 * 4 + c] * (1.f - wx) + r1[sx1 * 4 + c] * wx;
        s[c] = (top * (1.f - wy) + bottom * wy) / 255.f;
      }
      const float alpha = s[3] * a->u.opacity;
      uint8_t* d = row + x * 4;  // B, G, R, A
      const float inv = 1.f - alpha;
      // The layer is red first and the target blue first, hence s[2] for d[0]. White at alpha 0.5
      // over black gives 0.5, and 127.5 is rounded to 128.
      const float out[4] = {s[2] * alpha + inv * d[0] / 255.f, s[1] * alpha + inv * d[1] / 255.f,
                            s[0] * alpha + inv * d[2] / 255.f, alpha + inv * d[3] / 255.f};
      for (int c = 0; c < 4; ++c) {
        // An opacity outside [0, 1] can push the sum out of range, and converting such a value to
        // a byte would be wrong or undefined.
        d[c] = static_cast<uint8_t>(std::lround(std::min(std::max(out[c], 0.f), 1.f) * 255.f));
      }
    }
  }
}

// A layer made ready for blending at its place in the frame: for every
// pixel of its rectangle (x0, y0)-(x1, y1), row by row, eight 16-bit
// values: the premultiplied blue, green, red and alpha times 255 x 256,
// then four copies of one minus alpha times 32768. Blending it is
// dst = (P x 128 + I x dst + 16384) / 32768, which is the over operator of
// the sampling kernel above to well within one level.
constexpr int kPreparedValues = 8;
// Full colour is 255 * 256 = 65280 and an inverse alpha of 1 is 32768, so both fit an unsigned
// 16-bit value with room for the rounding half.
constexpr float kPremulScale = 255.f * 256.f;
constexpr float kInverseScale = 32768.f;

struct OverlayBlendArgs {
  int32_t x0, y0, x1, y1;
};

// Samples the layer exactly as OverlayDrawLayerKernel does and keeps the
// premultiplied colour and the inverse alpha instead of blending. Pixels the
// layer does not cover keep the frame (colour 0, inverse alpha 1). Only for
// opacities in [0, 1], where neither value needs the clamp of the blend.
#if defined(__x86_64__)
bool OcHasAvx2() {
  // Tested at run time, because only the functions marked with the target attribute are built for
  // AVX2.
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

// One channel of eight RGBA texels as floats.
__attribute__((target("avx2"))) inline __m256 OcChannelAvx2(__m256i texels, __m128i shift, __m256i byte) {
  // A texel is loaded as one little-endian integer, so shifts of 0, 8, 16 and 24 bring red, green,
  // blue and alpha to the low byte.
  return _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srl_epi32(texels, shift), byte));
}

// Pixels [x, x_end) of one prepared row, eight at a time: the per-pixel
// operations below in the same order and without fused multiply-adds, so
// the values are the same to the bit. `p` is the row's entry for pixel x;
// `offset_limit` bounds the byte offsets of texels a gather may reach.
// Returns the first pixel it left.
__attribute__((target("avx2"))) int OcPrepareRowAvx2(const OverlayDrawArgs& a, float dy, int x, int x_end,
                                                     float inv_sw, float inv_sh, const uint8_t* texels,
                                                     size_t texel_row, int tw, int th, uint16_t* p) {
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.f), half = _mm256_set1_ps(0.5f);
  const __m256 vdy = _mm256_set1_ps(dy), cos_t = _mm256_set1_ps(a.cos_t), sin_t = _mm256_set1_ps(a.sin_t);
  const __m256 corner_x = _mm256_set1_ps(a.corner_x), vinv_sw = _mm256_set1_ps(inv_sw);
  const __m256 vinv_sh = _mm256_set1_ps(inv_sh);
  const __m256 su = _mm256_set1_ps(a.u.uv_rect[0]), sv = _mm256_set1_ps(a.u.uv_rect[1]);
  const __m256 ou = _mm256_set1_ps(a.u.uv_rect[2]), ov = _mm256_set1_ps(a.u.uv_rect[3]);
  const __m256 ftw = _mm256_set1_ps(static_cast<float>(tw)), fth = _mm256_set1_ps(static_cast<float>(th));
  const __m256 max_x = _mm256_set1_ps(static_cast<float>(tw - 1)), max_y = _mm256_set1_ps(static_cast<float>(th - 1));
  const __m256i last_x = _mm256_set1_epi32(tw - 1), last_y = _mm256_set1_epi32(th - 1);
  const __m256i ione = _mm256_set1_epi32(1), byte = _mm256_set1_epi32(0xFF);
  const __m256i row_bytes = _mm256_set1_epi32(static_cast<int>(texel_row)), four = _mm256_set1_epi32(4);
  const __m256 v255 = _mm256_set1_ps(255.f), opacity = _mm256_set1_ps(a.u.opacity);
  const __m256 premul_scale = _mm256_set1_ps(kPremulScale), inverse_scale = _mm256_set1_ps(kInverseScale);
  const bool mirror_h = a.u.mirror_h > 0.5f, mirror_v = a.u.mirror_v > 0.5f;
  const __m256 lane = _mm256_setr_ps(0.f, 1.f, 2.f, 3.f, 4.f, 5.f, 6.f, 7.f);
  const int* base = reinterpret_cast<const int*>(texels);
  alignas(32) int32_t out[5][8];
  // Stops when fewer than eight pixels remain. The per-pixel loop of the caller goes on from the
  // returned x.
  for (; x + 8 <= x_end; x += 8, p += 8 * kPreparedValues) {
    // float(x + i) is exact for any pixel index a frame can have.
    const __m256 fx_pixel = _mm256_add_ps(_mm256_set1_ps(static_cast<float>(x)), lane);
    const __m256 dx = _mm256_sub_ps(_mm256_add_ps(fx_pixel, half), corner_x);
    const __m256 u = _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(dx, cos_t), _mm256_mul_ps(vdy, sin_t)), vinv_sw);
    // Flips the sign bit, which is what the unary minus of the per-pixel form does, also for zero.
    const __m256 minus_dx = _mm256_xor_ps(dx, _mm256_set1_ps(-0.f));
    const __m256 v = _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(minus_dx, sin_t), _mm256_mul_ps(vdy, cos_t)), vinv_sh);
    // Ordered comparisons are false for NaN, so such a lane counts as outside, as in the per-pixel
    // test.
    const __m256 inside = _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(u, zero, _CMP_GE_OQ), _mm256_cmp_ps(u, one, _CMP_LT_OQ)),
                                        _mm256_and_ps(_mm256_cmp_ps(v, zero, _CMP_GE_OQ), _mm256_cmp_ps(v, one, _CMP_LT_OQ)));
    // Bit i tells whether pixel x + i lies in the layer.
    const int inside_mask = _mm256_movemask_ps(inside);
    // No lane hits the layer, as happens in the corners around a rotated one: the gathers are
    // skipped and entries that leave the frame unchanged are written.
    if (inside_mask == 0) {
      for (int i = 0; i < 8; ++i) {
        uint16_t* q = p + i * kPreparedValues;
        q[0] = q[1] = q[2] = q[3] = 0;
        q[4] = q[5] = q[6] = q[7] = 32768;
      }
      continue;
    }
    __m256 tu = _mm256_add_ps(_mm256_mul_ps(u, su), ou);
    __m256 tv = _mm256_add_ps(_mm256_mul_ps(v, sv), ov);
    if (mirror_h) tu = _mm256_sub_ps(one, tu);
    if (mirror_v) tv = _mm256_sub_ps(one, tv);
    // Lanes outside the layer are clamped like the others, so that every
    // gather reads texels of the layer; their values are not kept.
    const __m256 fx = _mm256_min_ps(_mm256_max_ps(_mm256_sub_ps(_mm256_mul_ps(tu, ftw), half), zero), max_x);
    const __m256 fy = _mm256_min_ps(_mm256_max_ps(_mm256_sub_ps(_mm256_mul_ps(tv, fth), half), zero), max_y);
    // Truncation equals rounding down here, as the clamp has left no negative values.
    const __m256i x0 = _mm256_cvttps_epi32(fx), y0 = _mm256_cvttps_epi32(fy);
    const __m256i x1 = _mm256_min_epi32(_mm256_add_epi32(x0, ione), last_x);
    const __m256i y1 = _mm256_min_epi32(_mm256_add_epi32(y0, ione), last_y);
    const __m256 wx = _mm256_sub_ps(fx, _mm256_cvtepi32_ps(x0));
    const __m256 wy = _mm256_sub_ps(fy, _mm256_cvtepi32_ps(y0));
    const __m256 kx = wx, kx1 = _mm256_sub_ps(one, wx), ky = wy, ky1 = _mm256_sub_ps(one, wy);
    // Offsets are in bytes and must fit 32 signed bits; the caller takes this path only for
    // textures of at most INT32_MAX bytes.
    const __m256i r0 = _mm256_mullo_epi32(y0, row_bytes), r1 = _mm256_mullo_epi32(y1, row_bytes);
    const __m256i c0 = _mm256_mullo_epi32(x0, four), c1 = _mm256_mullo_epi32(x1, four);
    // Each lane fetches a whole RGBA texel with one 32-bit load. The scale of 1 is there because
    // the offsets already count bytes.
    const __m256i t00 = _mm256_i32gather_epi32(base, _mm256_add_epi32(r0, c0), 1);
    const __m256i t01 = _mm256_i32gather_epi32(base, _mm256_add_epi32(r0, c1), 1);
    const __m256i t10 = _mm256_i32gather_epi32(base, _mm256_add_epi32(r1, c0), 1);
    const __m256i t11 = _mm256_i32gather_epi32(base, _mm256_add_epi32(r1, c1), 1);
    __m256 s[4];
    for (int c = 0; c < 4; ++c) {
      const __m128i shift = _mm_cvtsi32_si128(8 * c);
      const __m256 top = _mm256_add_ps(_mm256_mul_ps(OcChannelAvx2(t00, shift, byte), kx1),
                                       _mm256_mul_ps(OcChannelAvx2(t01, shift, byte), kx));
      const __m256 bottom = _mm256_add_ps(_mm256_mul_ps(OcChannelAvx2(t10, shift, byte), kx1),
                                          _mm256_mul_ps(OcChannelAvx2(t11, shift, byte), kx));
      s[c] = _mm256_div_ps(_mm256_add_ps(_mm256_mul_ps(top, ky1), _mm256_mul_ps(bottom, ky)), v255);
    }
    const __m256 alpha = _mm256_mul_ps(s[3], opacity);
    // Target order, blue first. The last entry is alpha itself, so the target's alpha goes through
    // the same formula as its colours.
    const __m256 premul[4] = {_mm256_mul_ps(s[2], alpha), _mm256_mul_ps(s[1], alpha), _mm256_mul_ps(s[0], alpha),
                              _mm256_mul_ps(one, alpha)};
    for (int c = 0; c < 4; ++c) {
      // The half added before truncation rounds to the nearest value. The largest is 65280.5,
      // which truncates to 65280.
      const __m256 level =
          _mm256_add_ps(_mm256_mul_ps(_mm256_min_ps(_mm256_max_ps(premul[c], zero), one), premul_scale), half);
      _mm256_store_si256(reinterpret_cast<__m256i*>(out[c]), _mm256_cvttps_epi32(level));
    }
    const __m256 inv =
        _mm256_add_ps(_mm256_mul_ps(_mm256_min_ps(_mm256_max_ps(_mm256_sub_ps(one, alpha), zero), one), inverse_scale),
                      half);
    _mm256_store_si256(reinterpret_cast<__m256i*>(out[4]), _mm256_cvttps_epi32(inv));
    for (int i = 0; i < 8; ++i) {
      uint16_t* q = p + i * kPreparedValues;
      // Lanes outside were computed from clamped coordinates and hold edge colours, so they are
      // overwritten with the neutral entry.
      if ((inside_mask >> i & 1) == 0) {
        q[0] = q[1] = q[2] = q[3] = 0;
        q[4] = q[5] = q[6] = q[7] = 32768;
        continue;
      }
      for (int c = 0; c < 4; ++c) q[c] = static_cast<uint16_t>(out[c][i]);
      q[4] = q[5] = q[6] = q[7] = static_cast<uint16_t>(out[4][i]);
    }
  }
  return x;
}
#endif

// Each block writes only the entries of its own rows and columns, so blocks can run side by side
// without a lock. With AVX2 the start of a row goes through OcPrepareRowAvx2 and the loop below
// finishes it.
void OverlayPrepareLayerKernel(const mtl::KernelArgs& args, const mtl::GridBlock& b) {
  mtl::Texture* layer = args.texture(1);
  const auto* a = args.buffer_as<OverlayDrawArgs>(1);
  auto* out = args.buffer_as<uint16_t>(2);
  if (layer == nullptr || a == nullptr || out == nullptr) return;
  const int tw = layer->width();
  const int th = layer->height();
  // 64 bits wide, so that the row offset computed from it is not limited to the range of int.
  const int64_t area_w = a->x1 - a->x0;
  const int y_end = std::min<int64_t>(a->y0 + static_cast<int64_t>(b.y_end), a->y1);
  const int x_end = std::min<int64_t>(a->x0 + static_cast<int64_t>(b.x_end), a->x1);
  const float inv_sw = 1.f / a->sw;
  const float inv_sh = 1.f / a->sh;
  const float* uv = a->u.uv_rect;
  // Blending this entry gives (32768 * dst + 16384) >> 15 = dst, so the frame's pixel comes
  // through unchanged.
  const uint16_t kOutside[kPreparedValues] = {0, 0, 0, 0, 32768, 32768, 32768, 32768};
  const uint8_t* texels = layer->RowBytes(0);
  const size_t texel_row = layer->bytesPerRow();
  if (texels == nullptr) return;
#if defined(__x86_64__)
  // The gathers address texels by 32-bit byte offsets.
  const bool vector = OcHasAvx2() && texel_row * static_cast<size_t>(th) <= static_cast<size_t>(INT32_MAX);
#endif
  for (int y = a->y0 + static_cast<int>(b.y_begin); y < y_end; ++y) {
    // Entries are laid out by position in the rectangle, not in the frame, with no gap between
    // rows. OverlayBlendPreparedKernel computes the same index.
    uint16_t* row = out + ((y - a->y0) * area_w) * kPreparedValues;
    const float dy = static_cast<float>(y) + 0.5f - a->corner_y;
    int x = a->x0 + static_cast<int>(b.x_begin);
#if defined(__x86_64__)
    if (vector) {
      x = OcPrepareRowAvx2(*a, dy, x, x_end, inv_sw, inv_sh, texels, texel_row, tw, th,
                           row + (x - a->x0) * kPreparedValues);
    }
#endif
    // Handles up to seven pixels after the AVX2 path, or the whole stretch without it.
    for (; x < x_end; ++x) {
      uint16_t* p = row + (x - a->x0) * kPreparedValues;
      const float dx = static_cast<float>(x) + 0.5f - a->corner_x;
      const float u = (dx * a->cos_t + dy * a->sin_t) * inv_sw;
      const float v = (-dx * a->sin_t + dy * a->cos_t) * inv_sh;
      if (!(u >= 0.f && u < 1.f && v >= 0.f && v < 1.f)) {
        std::memcpy(p, kOutside, sizeof kOutside);
        continue;
      }
      const OcTexelPoint at = OcTexelAt(u, v, uv, a->u.mirror_h > 0.5f, a->u.mirror_v > 0.5f, tw, th);
      const int sx0 = at.x0, sy0 = at.y0, sx1 = at.x1, sy1 = at.y1;
      const float wx = at.wx, wy = at.wy;
      const uint8_t* r0 = texels + static_cast<size_t>(sy0) * texel_row;
      const uint8_t* r1 = texels + static_cast<size_t>(sy1) * texel_row;
      float s[4];
#if CV_SIMD128
      // The four channels side by side, with the same operations in the
      // same order as one channel at a time.
      const auto texel = [](const uint8_t* t) {
        // Widens four bytes to 32-bit values, so one texel fills one register with a channel in
        // each lane.
        return cv::v_cvt_f32(cv::v_reinterpret_as_s32(cv::v_load_expand_q(t)));
      };
      const cv::v_float32x4 kx = cv::v_setall_f32(wx), kx1 = cv::v_setall_f32(1.f - wx);
      const cv::v_float32x4 top = texel(r0 + sx0 * 4) * kx1 + texel(r0 + sx1 * 4) * kx;
      const cv::v_float32x4 bottom = texel(r1 + sx0 * 4) * kx1 + texel(r1 + sx1 * 4) * kx;
      cv::v_store(s, (top * cv::v_setall_f32(1.f - wy) + bottom * cv::v_setall_f32(wy)) / cv::v_setall_f32(255.f));
      const float alpha = s[3] * a->u.opacity;
      // The 1 in the last lane turns into alpha itself after the multiplication.
      const cv::v_float32x4 premul = cv::v_float32x4(s[2], s[1], s[0], 1.f) * cv::v_setall_f32(alpha);  // B, G, R, A
      const cv::v_float32x4 scaled =
          cv::v_min(cv::v_max(premul, cv::v_setzero_f32()), cv::v_setall_f32(1.f)) * cv::v_setall_f32(kPremulScale) +
          cv::v_setall_f32(0.5f);
      const cv::v_uint32x4 levels = cv::v_reinterpret_as_u32(cv::v_trunc(scaled));
      // Both inputs of the pack are the same four values, so the low half, the part stored, is
      // p[0] to p[3].
      cv::v_store_low(p, cv::v_pack(levels, levels));
#else
      for (int c = 0; c < 4; ++c) {
        const float top = r0[sx0 * 4 + c] * (1.f - wx) + r0[sx1 * 4 + c] * wx;
        const float bottom = r1[sx0 * 4 + c] * (1.f - wx) + r1[sx1 * 4 + c] * wx;
        s[c] = (top * (1.f - wy) + bottom * wy) / 255.f;
      }
      const float alpha = s[3] * a->u.opacity;
      const float premul[4] = {s[2] * alpha, s[1] * alpha, s[0] * alpha, alpha};  // B, G, R, A
      for (int c = 0; c < 4; ++c) {
        p[c] = static_cast<uint16_t>(std::min(std::max(premul[c], 0.f), 1.f) * kPremulScale + 0.5f);
      }
#endif
      const auto inv = static_cast<uint16_t>(std::min(std::max(1.f - alpha, 0.f), 1.f) * kInverseScale + 0.5f);
      // Stored four times so that the blend can multiply the four channels of a pixel by it in one
      // vector operation.
      p[4] = p[5] = p[6] = p[7] = inv;
    }
  }
}

inline void BlendPreparedPixel(const uint16_t* p, uint8_t* d) {
  for (int c = 0; c < 4; ++c) {
    // The shift by 7 brings the colour from steps of 1/256 to the 1/32768 steps of the product,
    // and 16384 rounds to nearest. White at alpha 0.5 is stored as 32640 with inverse 16384; over
    // 100 it gives 4177920 + 1638400 + 16384 = 5832704, and >> 15 makes 178.
    const uint32_t v = (static_cast<uint32_t>(p[c]) << 7) + static_cast<uint32_t>(p[4 + c]) * d[c] + 16384u;
    d[c] = static_cast<uint8_t>(std::min<uint32_t>(v >> 15, 255u));
  }
}

#if defined(__x86_64__)
// Two pixels blended: their premultiplied values and inverse alphas (pi)
// over their target bytes (dv, one a lane), as 32-bit levels.
__attribute__((target("avx2"))) inline __m256i OcBlendTwoAvx2(__m256i pi, __m256i dv, __m256i bias) {
  // The lower half of pi holds the eight colour values and the upper half the eight inverse
  // alphas, an order the caller sets up.
  const __m256i pre = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(pi));
  const __m256i inv = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(pi, 1));
  return _mm256_srli_epi32(
      _mm256_add_epi32(_mm256_add_epi32(_mm256_slli_epi32(pre, 7), _mm256_mullo_epi32(inv, dv)), bias), 15);
}

// n pixels of a prepared row over the target row d, four a step, with the
// integer arithmetic of BlendPreparedPixel; returns the pixels it blended.
__attribute__((target("avx2"))) int OcBlendRowAvx2(const uint16_t* p, uint8_t* d, int n) {
  const __m256i bias = _mm256_set1_epi32(16384);
  int done = 0;
  for (; done + 4 <= n; done += 4, p += 4 * kPreparedValues, d += 16) {
    // Two pixels a load: their premultiplied values, then their inverse alphas.
    const __m256i ab = _mm256_permute4x64_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), 0xD8);
    // 0xD8 swaps the two middle quarters. In memory each pixel has its colours and then its
    // inverses; after the swap both pixels' colours come first. The pack further down works within
    // 128-bit halves and needs the same swap to restore pixel order.
    const __m256i cd =
        _mm256_permute4x64_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2 * kPreparedValues)), 0xD8);
    const __m128i dst = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
    // The 16 target bytes are four pixels: the low eight belong to the first pair, the high eight
    // to the second.
    const __m256i d_ab = _mm256_cvtepu8_epi32(dst), d_cd = _mm256_cvtepu8_epi32(_mm_srli_si128(dst, 8));
    // Saturating packs clamp at 255 as the per-pixel form does.
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(OcBlendTwoAvx2(ab, d_ab, bias), OcBlendTwoAvx2(cd, d_cd, bias)), 0xD8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d),
                     _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1)));
  }
  return done;
}
#endif

// Blends a prepared layer (buffer 2) over the target, two pixels a step.
void OverlayBlendPreparedKernel(const mtl::KernelArgs& args, const mtl::GridBlock& b) {
  mtl::Texture* target = args.texture(0);
  const auto* a = args.buffer_as<OverlayBlendArgs>(1);
  const auto* prepared = args.buffer_as<const uint16_t>(2);
  if (target == nullptr || a == nullptr || prepared == nullptr) return;
  const int64_t area_w = a->x1 - a->x0;
  const int y_end = std::min<int64_t>(a->y0 + static_cast<int64_t>(b.y_end), a->y1);
  // A block's columns also count from the rectangle's left edge, here turned into frame columns.
  const int x_begin = a->x0 + static_cast<int>(b.x_begin);
  const int x_end = std::min<int64_t>(a->x0 + static_cast<int64_t>(b.x_end), a->x1);
  // A block wholly right of the rectangle is left with no columns, and n would be zero or
  // negative.
  if (x_end <= x_begin) return;
  for (int y = a->y0 + static_cast<int>(b.y_begin); y < y_end; ++y) {
    uint8_t* row = target->RowBytes(y);
    if (row == nullptr) continue;
    // p and d start at the same pixel and have to advance together in all the loops below: eight
    // values for each four bytes.
    const uint16_t* p = prepared + ((y - a->y0) * area_w + (x_begin - a->x0)) * kPreparedValues;
    uint8_t* d = row + static_cast<size_t>(x_begin) * 4;
    int n = x_end - x_begin;
#if defined(__x86_64__)
    // Leaves at most three pixels for the narrower loops; on other processors those do the whole
    // row.
    if (OcHasAvx2()) {
      const int done = OcBlendRowAvx2(p, d, n);
      p += static_cast<size_t>(done) * kPreparedValues;
      d += static_cast<size_t>(done) * 4;
      n -= done;
    }
#endif
#if CV_SIMD128
    const cv::v_uint32x4 bias = cv::v_setall_u32(16384u);
    for (; n >= 2; n -= 2, p += 2 * kPreparedValues, d += 8) {
      cv::v_uint16x8 first = cv::v_load(p), second = cv::v_load(p + kPreparedValues);
      cv::v_uint16x8 premul, inverse;
      // Joins the low halves of both pixels, their colours, and the high halves, their inverse
      // alphas, so that channels line up with the eight target bytes.
      cv::v_recombine(first, second, premul, inverse);
      cv::v_uint32x4 dst_lo, dst_hi, pre_lo, pre_hi;
      cv::v_mul_expand(inverse, cv::v_load_expand(d), dst_lo, dst_hi);
      cv::v_expand(premul, pre_lo, pre_hi);
      const cv::v_uint32x4 lo = ((pre_lo << 7) + dst_lo + bias) >> 15;
      const cv::v_uint32x4 hi = ((pre_hi << 7) + dst_hi + bias) >> 15;
      // Both packs saturate, which gives the same limit of 255 as the single-pixel form.
      cv::v_pack_store(d, cv::v_pack(lo, hi));
    }
#endif
    for (; n > 0; --n, p += kPreparedValues, d += 4) BlendPreparedPixel(p, d);
  }
}

bool RegisterOverlayKernels() {
  // The body runs once in the process, however many compositors exist.
  static const bool registered = [] {
    mtl::KernelDef def;
    def.block = OverlayDrawLayerKernel;
    // Registration also counts as done when the name is already known.
    bool ok = mtl::RegisterKernel("overlay_draw_layer", def) || mtl::HasKernel("overlay_draw_layer");
    def.block = OverlayPrepareLayerKernel;
    // The call stands left of the &&, so this kernel is registered even when an earlier one
    // failed.
    ok = (mtl::RegisterKernel("overlay_prepare_layer", def) || mtl::HasKernel("overlay_prepare_layer")) && ok;
    def.block = OverlayBlendPreparedKernel;
    ok = (mtl::RegisterKernel("overlay_blend_prepared", def) || mtl::HasKernel("overlay_blend_prepared")) && ok;
    return ok;
  }();
  return registered;
}

const char* StatusName(int status) {
  switch (status) {
    case mtl::kStatusNotEnqueued: return "NotEnqueued";
    case mtl::kStatusEnqueued: return "Enqueued";
    case mtl::kStatusCommitted: return "Committed";
    case mtl::kStatusScheduled: return "Scheduled";
    case mtl::kStatusCompleted: return "Completed";
    case mtl::kStatusError: return "Error";
    default: return "?";
  }
}

// At most one line every 10 s; the clock starts with the first call, which
// itself logs nothing.
bool RateLimitDue(std::mutex& m, bool& armed, Clock::time_point& last) {
  // The state belongs to the place that logs: each passes its own statics, so messages do not hold
  // each other back, but all compositors in the process share one limit.
  std::lock_guard<std::mutex> lock(m);
  const auto now = Clock::now();
  if (!armed) {
    armed = true;
    last = now;
    return false;
  }
  // With calls at 0, 4, 11 and 15 s only the one at 11 s is due.
  if (now - last < std::chrono::seconds(10)) return false;
  last = now;
  return true;
}

// Microseconds spent in each step of one RunRender; printed as milliseconds.
struct RunRenderStepTiming {
  int64_t prepare = 0, upload_frame = 0, upload_layers = 0, encode = 0, gpu_wait = 0, readback = 0;
};

// Borrows both pointers: the item lives in the overlay state and the texture in layer_textures_,
// so a Drawable is good only within the RunRender call that made it.
struct Drawable {
  const OverlayLayerData* item;
  mtl::Texture* texture;
  uint64_t serial;  // of the pixels in the texture; 0 when they change every frame
};


}  // namespace

// Holds the caller's state by reference, so that state must outlive it and is read afresh at each
// Apply. mutex_ covers changes to layers_ and the status snapshot that reads the map; the other
// members have no lock, so calls that render or release must not overlap.
struct OverlayCompositor::Impl {
  explicit Impl(const OverlayState& state) : state_(state) {
    layers_.max_load_factor(1.0f);
    layer_textures_.max_load_factor(1.0f);
  }
  ~Impl() { DestroyMetal(); }

  bool EnsureMetal();
  bool EnsurePipeline();
  bool EnsureTargets(int w, int h);
  mtl::Texture* EnsureLayerTexture(int id, int w, int h);
  void DropLayerTextures();
  void DropLayerTexture(int id);
  mtl::ComputePipelineState* MakePipeline(mtl::Library* lib, const char* name);
  struct Rect {
    int x, y, w, h;
  };
  void UploadFrameAreas(CVPixelBufferRef frame, const std::vector<Rect>& areas);
  bool UploadLayerPixels(mtl::Texture* texture, const LayerPixels& pixels);
  void SyncLayerCache(const OverlayState& state);
  void RunRender(CVPixelBufferRef frame, const OverlayState& state, int64_t timestamp_ms);
  void ReleaseRenderResources();
  void DestroyMetal();
  bool Apply(CVPixelBufferRef frame, int64_t timestamp_ms);
  std::vector<LayerStatus> SnapshotOverlayStatus() const;
  OverlayDrawArgs DrawArgsFor(const OverlayLayerData& item, const mtl::Texture* tex, float W, float H) const;
  void LogTimingIfDue(int64_t total, const RunRenderStepTiming& t);

  mtl::Ref<mtl::Device> device_;
  mtl::Ref<mtl::CommandQueue> queue_;
  mtl::Ref<mtl::ComputePipelineState> pipeline_;
  mtl::Ref<mtl::ComputePipelineState> prepare_pipeline_;
  mtl::Ref<mtl::ComputePipelineState> blend_pipeline_;
  mtl::Ref<mtl::SamplerState> sampler_;
  mtl::Ref<mtl::Buffer> quad_buffer_;
  mtl::Ref<mtl::Texture> target_tex_;
  int32_t target_w_ = 0, target_h_ = 0;
  std::unordered_map<int32_t, std::unique_ptr<IOverlayLayer>> layers_;
  std::unordered_map<int32_t, mtl::Ref<mtl::Texture>> layer_textures_;
  // The serial of the pixels each layer texture holds (0: none kept).
  std::unordered_map<int32_t, uint64_t> uploaded_serials_;
  // What a layer was last made ready as (its pixels at their place, the
  // placement and the serial of the layer's pixels), kept while both stay.
  struct PreparedLayer {
    mtl::Ref<mtl::Buffer> pixels;
    // The OverlayDrawArgs as raw bytes, compared with memcmp to see whether the layer would come
    // out the same.
    unsigned char args[sizeof(OverlayDrawArgs)] = {};
    uint64_t serial = 0;
    bool valid = false;
  };
  std::unordered_map<int32_t, PreparedLayer> prepared_;
  std::unique_ptr<FontCache> font_cache_;
  mutable std::mutex mutex_;
  const OverlayState& state_;
  // Set when a set-up step fails and not cleared again, so later calls with layers to draw return
  // false without another attempt.
  bool init_failed_ = false;
  // Decides the storage mode of the textures and whether the target has to be synchronised before
  // it is read back.
  bool unified_memory_ = true;
  // The font cache and the layers are given its address. As the last member it is destroyed first,
  // so ~Impl has to release them in its body.
  MediaPolicy media_;
};

bool OverlayCompositor::Impl::EnsureMetal() {
  // The device and queue survive ReleaseRenderResources, so after the first success this is the
  // usual way out.
  if (device_ && queue_) return true;
  if (init_failed_) return false;
  device_ = mtl::Ref<mtl::Device>::Adopt(mtl::CreateSystemDefaultDevice());
  if (!device_) {
    LLOGE << "OverlayCompositor: MTLCreateSystemDefaultDevice failed";
    init_failed_ = true;
    return false;
  }
  unified_memory_ = device_->hasUnifiedMemory();
  LLOGI << "OverlayCompositor: Metal device=" << device_->name()
        << " unified_memory=" << (unified_memory_ ? 1 : 0);
  queue_ = mtl::Ref<mtl::CommandQueue>::Adopt(device_->newCommandQueue());
  if (!queue_) {
    LLOGE << "OverlayCompositor: newCommandQueue failed";
    init_failed_ = true;
    return false;
  }
  quad_buffer_ = mtl::Ref<mtl::Buffer>::Adopt(device_->newBuffer(sizeof kQuadVerts, mtl::kResourceStorageModeShared));
  if (quad_buffer_) std::memcpy(quad_buffer_->contents(), kQuadVerts, sizeof kQuadVerts);
  mtl::SamplerDescriptor sd;
  sd.min_filter = sd.mag_filter = mtl::kSamplerFilterLinear;
  sd.s_address = sd.t_address = mtl::kAddressClampToEdge;
  sampler_ = mtl::Ref<mtl::SamplerState>::Adopt(device_->newSamplerState(sd));
  return EnsurePipeline();
}

bool OverlayCompositor::Impl::EnsurePipeline() {
  if (pipeline_) return true;
  RegisterOverlayKernels();
  std::string error;
  mtl::Ref<mtl::Library> lib =
      mtl::Ref<mtl::Library>::Adopt(device_->newLibraryWithSource(kOverlayShaderSource, &error));
  if (!lib) {
    LLOGE << "OverlayCompositor: newLibraryWithSource failed: " << (error.empty() ? "?" : error);
    // Unlike a failed texture, which is tried again at the next frame, a failure here turns
    // rendering off for good.
    init_failed_ = true;
    return false;
  }
  mtl::Ref<mtl::ComputePipelineState> draw =
      mtl::Ref<mtl::ComputePipelineState>::Adopt(MakePipeline(lib.get(), "overlay_draw_layer"));
  if (!draw) return false;
  prepare_pipeline_ =
      mtl::Ref<mtl::ComputePipelineState>::Adopt(MakePipeline(lib.get(), "overlay_prepare_layer"));
  if (!prepare_pipeline_) return false;
  blend_pipeline_ = mtl::Ref<mtl::ComputePipelineState>::Adopt(MakePipeline(lib.get(), "overlay_blend_prepared"));
  if (!blend_pipeline_) return false;
  // Assigned last, because the early return at the top takes a set pipeline_ as proof that the
  // other two exist as well.
  pipeline_ = std::move(draw);
  LLOGI << "OverlayCompositor: pipeline ready (BGRA8 target, premul-alpha blend)";
  return true;
}

// Returns a reference the caller has to adopt. Null comes with init_failed_ set, so callers need
// only return.
mtl::ComputePipelineState* OverlayCompositor::Impl::MakePipeline(mtl::Library* lib, const char* name) {
  mtl::Ref<mtl::Function> fn = mtl::Ref<mtl::Function>::Adopt(lib->newFunctionWithName(name));
  if (!fn) {
    LLOGE << "OverlayCompositor: MSL function lookup failed";
    init_failed_ = true;
    return nullptr;
  }
  std::string error;
  mtl::ComputePipelineState* state = device_->newComputePipelineStateWithFunction(fn.get(), &error);
  if (state == nullptr) {
    LLOGE << "OverlayCompositor: newRenderPipelineState failed: " << (error.empty() ? "?" : error);
    init_failed_ = true;
  }
  return state;
}

// Used when the frame size changes or the overlay is switched off; the layer objects themselves
// are not touched.
void OverlayCompositor::Impl::DropLayerTextures() {
  layer_textures_.clear();
  uploaded_serials_.clear();
  prepared_.clear();
}

// All three entries describe one texture. A serial left behind would make RunRender skip the
// upload into a new texture, and a prepared buffer left behind could be blended with old pixels.
void OverlayCompositor::Impl::DropLayerTexture(int id) {
  layer_textures_.erase(id);
  uploaded_serials_.erase(id);
  prepared_.erase(id);
}

bool OverlayCompositor::Impl::EnsureTargets(int w, int h) {
  if (target_tex_ && w == target_w_ && h == target_h_) return true;
  // The old target is let go before the new one is made, so the two do not take up memory at the
  // same time.
  target_tex_ = {};
  // Placements depend on the frame size, so what was prepared for the old size cannot be used.
  DropLayerTextures();
  mtl::TextureDescriptor d;
  d.pixel_format = mtl::kBGRA8Unorm;
  d.width = w;
  d.height = h;
  d.usage = mtl::kTextureUsageShaderRead;
  d.storage_mode = unified_memory_ ? mtl::kStorageModeShared : mtl::kStorageModeManaged;
  d.usage = mtl::kTextureUsageShaderRead | mtl::kTextureUsageShaderWrite | mtl::kTextureUsageRenderTarget;
  target_tex_ = mtl::Ref<mtl::Texture>::Adopt(device_->newTexture(d));
  if (!target_tex_) {
    LLOGE << "OverlayCompositor: target_tex_ create failed";
    return false;
  }
  // Recorded only after success. After a failure target_tex_ is empty, so the next frame tries
  // again.
  target_w_ = w;
  target_h_ = h;
  LLOGI << "OverlayCompositor: targets " << w << "x" << h;
  return true;
}

mtl::Texture* OverlayCompositor::Impl::EnsureLayerTexture(int id, int w, int h) {
  if (w < 1 || h < 1) {
    LLOGE << "OverlayCompositor: invalid layer texture size " << w << "x" << h << " for id=" << id << ", skip";
    return nullptr;
  }
  if (w > kMaxLayerSide || h > kMaxLayerSide) {
    LLOGW << "OverlayCompositor: layer " << id << " oversize " << w << "x" << h << ", clamping to "
          << kMaxLayerSide;
    // Only the texture shrinks, not the picture: UploadLayerPixels copies what fits, starting at
    // the top left.
    w = std::min(w, kMaxLayerSide);
    h = std::min(h, kMaxLayerSide);
  }
  auto it = layer_textures_.find(id);
  if (it != layer_textures_.end()) {
    if (it->second->width() == w && it->second->height() == h) return it->second.get();
    // The layer's picture has a new size. Dropping the serial with the texture makes the caller
    // upload into the new one.
    DropLayerTexture(id);
  }
  mtl::TextureDescriptor d;
  d.pixel_format = mtl::kRGBA8Unorm;
  d.width = w;
  d.height = h;
  d.usage = mtl::kTextureUsageShaderRead;
  d.storage_mode = unified_memory_ ? mtl::kStorageModeShared : mtl::kStorageModeManaged;
  mtl::Ref<mtl::Texture> tex = mtl::Ref<mtl::Texture>::Adopt(device_->newTexture(d));
  if (!tex) {
    LLOGE << "OverlayCompositor: layer_tex create failed for id=" << id;
    return nullptr;
  }
  mtl::Texture* raw = tex.get();
  // The map owns the texture; the raw pointer returned is good until the entry is dropped.
  layer_textures_[id] = std::move(tex);
  return raw;
}

void OverlayCompositor::Impl::UploadFrameAreas(CVPixelBufferRef frame, const std::vector<Rect>& areas) {
  if (areas.empty()) return;
  // 1 asks for a read-only lock, and the unlock has to pass the same flag.
  if (frame->LockBaseAddress(1) != corevideo::kReturnSuccess) {
    LLOGE << "OverlayCompositor: CVPixelBufferLockBaseAddress(read) failed";
    return;
  }
  const auto* base = static_cast<const uint8_t*>(frame->BaseAddress());
  const size_t bpr = frame->BytesPerRow();
  if (base != nullptr) {
    for (const Rect& r : areas) {
      // The source pointer is moved to the area's first pixel while the stride stays that of the
      // frame: for an area at (10, 20) and rows of 5120 bytes the offset is 20 * 5120 + 10 * 4 =
      // 102440.
      target_tex_->ReplaceRegion({r.x, r.y, 0}, {r.w, r.h, 1}, 0,
                                 base + static_cast<size_t>(r.y) * bpr + static_cast<size_t>(r.x) * 4, bpr);
    }
  }
  frame->UnlockBaseAddress(1);
}

bool OverlayCompositor::Impl::UploadLayerPixels(mtl::Texture* texture, const LayerPixels& p) {
  if (texture == nullptr || p.data == nullptr || p.width < 1 || p.height < 1) return false;
  // The texture is smaller than the picture when its side was limited; taking the lesser size
  // keeps the copy inside both.
  const int w = std::min(texture->width(), p.width);
  const int h = std::min(texture->height(), p.height);
  return texture->ReplaceRegion({0, 0, 0}, {w, h, 1}, 0, p.data, static_cast<size_t>(p.stride));
}

void OverlayCompositor::Impl::SyncLayerCache(const OverlayState& state) {
  std::unordered_map<int32_t, const OverlayLayerData*> wanted;
  wanted.reserve(state.layers.size());
  // When an id occurs twice, emplace keeps the first item, so one layer object is made for it.
  for (const auto& item : state.layers) wanted.emplace(item.id, &item);
  // Held while layers_ changes, since SnapshotOverlayStatus walks the same map and may do so from
  // another thread.
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = layers_.begin(); it != layers_.end();) {
    if (wanted.count(it->first) == 0) {
      // The texture, serial and prepared buffer go with the layer, so a later layer under the same
      // id starts from nothing.
      DropLayerTexture(it->first);
      it = layers_.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& [id, item] : wanted) {
    if (layers_.count(id) != 0) continue;
    std::unique_ptr<IOverlayLayer> layer = MakeOverlayLayer(item->type, font_cache_.get(), &media_);
    // When no layer could be made the id stays absent: RunRender skips the item, and the next
    // frame asks again.
    if (layer) layers_.emplace(id, std::move(layer));
  }
}

// Works out all that the kernels need to place one layer: rotation, corner, drawn size, crop and
// the frame pixels it can touch. The result depends only on the arguments, so equal inputs give
// equal bytes, on which the reuse of prepared layers rests.
OverlayDrawArgs OverlayCompositor::Impl::DrawArgsFor(const OverlayLayerData& item, const mtl::Texture* tex,
                                                     float W, float H) const {
  OverlayDrawArgs a{};
  // Sizes and positions are fractions of the frame: a width of 0.25 in a 1920 pixel wide frame at
  // scale 1 gives 480 pixels.
  const float sw = item.width * W * item.scale;
  const float sh = item.height * H * item.scale;
  // Degrees to radians. Since y grows downwards in the frame, a positive angle turns the layer
  // clockwise.
  const float t = item.rotation * 3.1415927f / 180.f;
  const float c = std::cos(t), s = std::sin(t);
  const float px = item.x * W, py = item.y * H;
  // The anchor is the point of the layer that sits at (px, py) and about which it turns. The way
  // from there to the corner is rotated too: with anchor 0.5, 0.5, a 480x270 layer at (960, 540)
  // and no rotation, the corner is (720, 405).
  const float ox = -item.anchor_x * sw, oy = -item.anchor_y * sh;
  const float cx = px + c * ox - s * oy;
  const float cy = py + s * ox + c * oy;
  float* m = a.u.model;
  // The same placement as a matrix. Device coordinates run from -1 to 1 with y upwards, hence the
  // minus signs in the y terms: a corner at frame y = 0 maps to 1.
  m[0] = 2 * sw * c / W, m[1] = -2 * sw * s / H, m[2] = 0, m[3] = 0;
  m[4] = -2 * sh * s / W, m[5] = -2 * sh * c / H, m[6] = 0, m[7] = 0;
  m[8] = 0, m[9] = 0, m[10] = 1, m[11] = 0;
  m[12] = 2 * cx / W - 1, m[13] = 1 - 2 * cy / H, m[14] = 0, m[15] = 1;
  a.u.opacity = item.opacity;
  a.u._pad = 0;
  float* uv = a.u.uv_rect;
  uv[0] = 1, uv[1] = 1, uv[2] = 0, uv[3] = 0;
  // Layers of type 3 ignore the mirror flags and are not cropped: the whole texture fills the
  // rectangle.
  if (item.type == 3) {
    a.u.mirror_h = a.u.mirror_v = 0;
  } else {
    a.u.mirror_h = item.mirror_h ? 1.f : 0.f;
    a.u.mirror_v = item.mirror_v ? 1.f : 0.f;
    const float tw = static_cast<float>(tex->width()), th = static_cast<float>(tex->height());
    // The divisions below need sizes above zero; without them the crop stays at the full texture.
    if (sw > 0 && sh > 0 && tw > 0 && th > 0) {
      const float ta = tw / th, qa = sw / sh;
      // The texture is taller in shape than the rectangle: its full width is used and rows are cut
      // equally at top and bottom, so nothing is distorted. A 1000x1000 picture in a 1600x900
      // rectangle keeps 562.5 rows, so the scale is 0.5625 and the offset 0.21875.
      if (ta <= qa) {
        uv[1] = (tw / qa) / th;
        uv[3] = (th - tw / qa) * 0.5f / th;
      } else {
        // The wider case: the full height is used and columns are cut equally at both sides.
        uv[0] = (th * qa) / tw;
        uv[2] = (tw - th * qa) * 0.5f / tw;
      }
    }
  }
  a.corner_x = cx, a.corner_y = cy, a.cos_t = c, a.sin_t = s, a.sw = sw, a.sh = sh;
  // The pixels the rotated rectangle can touch, clamped to the frame.
  const float xs[4] = {cx, cx + sw * c, cx - sh * s, cx + sw * c - sh * s};
  // The four corners in the order origin, end of the top edge, end of the left edge and the one
  // opposite; the smallest and largest values bound the layer at any angle.
  const float ys[4] = {cy, cy + sw * s, cy + sh * c, cy + sw * s + sh * c};
  const float minx = *std::min_element(xs, xs + 4), maxx = *std::max_element(xs, xs + 4);
  const float miny = *std::min_element(ys, ys + 4), maxy = *std::max_element(ys, ys + 4);
  // Rounded outwards, so pixels touched in part are included. A layer wholly off the frame ends
  // with x1 <= x0 or y1 <= y0, which RunRender skips.
  a.x0 = static_cast<int32_t>(std::max(0.f, std::floor(minx)));
  a.y0 = static_cast<int32_t>(std::max(0.f, std::floor(miny)));
  a.x1 = static_cast<int32_t>(std::min(W, std::ceil(maxx)));
  a.y1 = static_cast<int32_t>(std::min(H, std::ceil(maxy)));
  return a;
}

// Runs in a fixed order: set-up, layer pixels, placements, frame areas up, kernels, wait, areas
// back. An early return before the read-back leaves the frame as it was.
void OverlayCompositor::Impl::RunRender(CVPixelBufferRef frame, const OverlayState& state,
                                        int64_t timestamp_ms) {
  const auto start = Clock::now();
  RunRenderStepTiming t;
  if (!EnsureMetal()) return;
  const int W = static_cast<int>(frame->Width());
  const int H = static_cast<int>(frame->Height());
  if (W < 1 || H < 1) return;
  // Only single-plane BGRA frames can be read as the BGRA target.
  if (frame->PixelFormatType() != corevideo::fmt::k32BGRA || frame->PlaneCount() != 0 ||
      frame->BytesPerRow() < static_cast<size_t>(W) * 4) {
    return;
  }
  if (!EnsureTargets(W, H)) return;
  // Made again after each release, and before SyncLayerCache, which passes its address to new
  // layers.
  if (!font_cache_) font_cache_ = std::make_unique<FontCache>(&media_);
  SyncLayerCache(state);
  t.prepare = MicrosSince(start);

  auto step = Clock::now();
  std::vector<Drawable> drawables;
  for (const auto& item : state.layers) {
    if (!item.visible) continue;
    auto it = layers_.find(item.id);
    if (it == layers_.end()) continue;
    // Prepare has to come first, as it loads what GetPixels lends out. A layer that is not ready
    // is left out of this frame only.
    if (!it->second->Prepare(item)) continue;
    LayerPixels pixels{};
    if (!it->second->GetPixels(timestamp_ms, pixels)) continue;
    if (pixels.data == nullptr || pixels.width < 1 || pixels.height < 1) continue;
    // Comes before the serial is looked up: a change of size drops texture and serial together, so
    // the comparison below then asks for an upload.
    mtl::Texture* tex = EnsureLayerTexture(item.id, pixels.width, pixels.height);
    if (tex == nullptr) continue;
    // Pictures and texts keep their pixels from frame to frame: they go up
    // when they change, videos every frame.
    uint64_t& uploaded = uploaded_serials_[item.id];
    if (pixels.serial == 0 || pixels.serial != uploaded) {
      // Cleared first, so that after a failed upload the next frame sees a mismatch and tries
      // again.
      uploaded = 0;
      if (!UploadLayerPixels(tex, pixels)) continue;
      uploaded = pixels.serial;
    }
    drawables.push_back({&item, tex, pixels.serial});
  }
  // Lowest z first, as each layer is blended over what the ones before it left.
  std::sort(drawables.begin(), drawables.end(),
            [](const Drawable& a, const Drawable& b) { return a.item->z_index < b.item->z_index; });
  t.upload_layers = MicrosSince(step);

  // Only the areas the layers cover change: the frame stays where it is
  // and just those areas go up to the target and come back.
  std::vector<OverlayDrawArgs> draw_args(drawables.size());
  std::vector<Rect> areas;
  for (size_t i = 0; i < drawables.size(); ++i) {
    draw_args[i] = DrawArgsFor(*drawables[i].item, drawables[i].texture, static_cast<float>(W),
                               static_cast<float>(H));
    const OverlayDrawArgs& a = draw_args[i];
    // The dispatch loop repeats this test and the two must agree: a layer drawn without its area
    // here would blend over pixels that were never uploaded, and its result would not be copied
    // back.
    if (std::isfinite(a.sw) && std::isfinite(a.sh) && a.sw != 0 && a.sh != 0 && a.x1 > a.x0 && a.y1 > a.y0) {
      areas.push_back({a.x0, a.y0, a.x1 - a.x0, a.y1 - a.y0});
    }
  }
  step = Clock::now();
  // All areas go up before any layer is drawn, so where they overlap the second copy brings the
  // same frame pixels.
  UploadFrameAreas(frame, areas);
  t.upload_frame = MicrosSince(step);

  step = Clock::now();

  step = Clock::now();
  mtl::Ref<mtl::CommandBuffer> cb = mtl::Ref<mtl::CommandBuffer>::Adopt(queue_->commandBuffer());
  if (!cb) return;
  mtl::Ref<mtl::Buffer> args;
  if (!drawables.empty()) {
    // One buffer for all layers: first the draw blocks, then the blend blocks. The blend block of
    // layer i starts at n * sizeof(OverlayDrawArgs) + i * sizeof(OverlayBlendArgs).
    args = mtl::Ref<mtl::Buffer>::Adopt(device_->newBuffer(
        (sizeof(OverlayDrawArgs) + sizeof(OverlayBlendArgs)) * drawables.size(), mtl::kResourceStorageModeShared));
  }
  if (args) {
    auto* packed = static_cast<OverlayDrawArgs*>(args->contents());
    auto* blends = reinterpret_cast<OverlayBlendArgs*>(packed + drawables.size());
    const size_t blend_offset = sizeof(OverlayDrawArgs) * drawables.size();
    mtl::Ref<mtl::ComputeCommandEncoder> enc =
        mtl::Ref<mtl::ComputeCommandEncoder>::Adopt(cb->computeCommandEncoder());
    if (enc) {
      // Slot 0 stays the target for all the dispatches; only slot 1 and the buffers change from
      // layer to layer.
      enc->setTexture(target_tex_.get(), 0);
      enc->setSamplerState(sampler_.get(), 0);
      for (size_t i = 0; i < drawables.size(); ++i) {
        packed[i] = draw_args[i];
        const OverlayDrawArgs& a = packed[i];
        if (!(std::isfinite(a.sw) && std::isfinite(a.sh)) || a.sw == 0 || a.sh == 0 || a.x1 <= a.x0 ||
            a.y1 <= a.y0) {
          continue;
        }
        const int bw = a.x1 - a.x0, bh = a.y1 - a.y0;
        // Rounded up so that the groups cover the whole rectangle; the kernels cut off what sticks
        // out.
        const mtl::Size groups{(bw + 15) / 16, (bh + 15) / 16, 1}, threads{16, 16, 1};
        const int32_t id = drawables[i].item->id;
        // A layer is made ready at its place once and blended by every
        // frame after, until its pixels or its place change; a video layer
        // is made ready each frame. An opacity outside [0, 1] needs the
        // blend's clamp and is drawn by sampling.
        const float opacity = a.u.opacity;
        PreparedLayer* ready = nullptr;
        if (opacity >= 0.f && opacity <= 1.f) {
          // Creates an empty entry at first use, with valid false, which leads into the
          // preparation below.
          PreparedLayer& p = prepared_[id];
          // 16 bytes a pixel: a layer that covers a 1920x1080 frame takes 33177600 bytes.
          const size_t bytes = static_cast<size_t>(bw) * bh * kPreparedValues * sizeof(uint16_t);
          // The bytes compared include opacity, crop and mirroring besides the place, so a change
          // in any of them prepares the layer anew. A serial of 0 does not count as fresh even
          // when nothing else moved.
          const bool fresh = p.valid && drawables[i].serial != 0 && p.serial == drawables[i].serial &&
                             std::memcmp(p.args, &a, sizeof a) == 0;
          if (!fresh) {
            // Cleared first, so a failed allocation leaves the entry unusable and the layer is
            // drawn by sampling instead.
            p.valid = false;
            // A layer that moves while its rectangle keeps its size in bytes writes into the same
            // buffer again.
            if (!p.pixels || p.pixels->length() != bytes) {
              p.pixels = mtl::Ref<mtl::Buffer>::Adopt(device_->newBuffer(bytes, mtl::kResourceStorageModeShared));
            }
            if (p.pixels) {
              enc->setComputePipelineState(prepare_pipeline_.get());
              enc->setTexture(drawables[i].texture, 1);
              enc->setBuffer(args.get(), i * sizeof(OverlayDrawArgs), 1);
              enc->setBuffer(p.pixels.get(), 0, 2);
              enc->dispatchThreadgroups(groups, threads);
              // Recorded when the work is encoded, before it has run. If the command buffer does
              // not complete, the flags are cleared after the wait.
              std::memcpy(p.args, &a, sizeof a);
              p.serial = drawables[i].serial;
              p.valid = true;
            }
          }
          if (p.valid) ready = &p;
        } else {
          // The sampling kernel does not need the prepared pixels, so their memory is given back.
          prepared_.erase(id);
        }
        if (ready != nullptr) {
          // The blend needs only the rectangle; rotation, crop and opacity are already worked into
          // the prepared values.
          blends[i] = {a.x0, a.y0, a.x1, a.y1};
          enc->setComputePipelineState(blend_pipeline_.get());
          enc->setBuffer(args.get(), blend_offset + i * sizeof(OverlayBlendArgs), 1);
          enc->setBuffer(ready->pixels.get(), 0, 2);
        } else {
          enc->setComputePipelineState(pipeline_.get());
          enc->setTexture(drawables[i].texture, 1);
          enc->setBuffer(args.get(), i * sizeof(OverlayDrawArgs), 1);
        }
        // Relies on dispatches running in the order they are encoded: the blend reads what the
        // preparation just before it wrote, and higher layers cover lower ones.
        enc->dispatchThreadgroups(groups, threads);
      }
      enc->endEncoding();
    }
  }
  // Managed textures have separate copies for the device and the CPU; without this step the
  // read-back could deliver pixels from before the drawing.
  if (!unified_memory_) {
    mtl::Ref<mtl::BlitCommandEncoder> sync = mtl::Ref<mtl::BlitCommandEncoder>::Adopt(cb->blitCommandEncoder());
    if (sync) {
      sync->synchronizeResource(target_tex_.get());
      sync->endEncoding();
    }
  }
  t.encode = MicrosSince(step);

  step = Clock::now();
  cb->commit();
  // The read-back needs finished pixels, and args has to live until the kernels have read it.
  cb->waitUntilCompleted();
  if (cb->status() != mtl::kStatusCompleted) {
    // What this buffer made ready may be incomplete: make it again.
    for (auto& entry : prepared_) entry.second.valid = false;
    static std::mutex m;
    static bool armed = false;
    static Clock::time_point last;
    if (RateLimitDue(m, armed, last)) {
      LLOGE << "OverlayCompositor: commandBuffer status=" << StatusName(cb->status()) << "("
            << cb->status() << ") error=(none)";
    }
  }
  t.gpu_wait = MicrosSince(step);

  step = Clock::now();
  if (frame->LockBaseAddress(0) != corevideo::kReturnSuccess) {
    LLOGE << "OverlayCompositor: CVPixelBufferLockBaseAddress(write) failed";
    return;
  }
  auto* base = static_cast<uint8_t*>(frame->BaseAddress());
  const size_t bpr = frame->BytesPerRow();
  if (base != nullptr) {
    // The same areas as on the way up, so pixels outside the layers' rectangles are not written.
    // Overlapping areas all read the finished target and agree.
    for (const Rect& r : areas) {
      target_tex_->GetBytes(base + static_cast<size_t>(r.y) * bpr + static_cast<size_t>(r.x) * 4, bpr,
                            {r.x, r.y, 0}, {r.w, r.h, 1}, 0);
    }
  }
  frame->UnlockBaseAddress(0);
  t.readback = MicrosSince(step);
  LogTimingIfDue(MicrosSince(start), t);
}

void OverlayCompositor::Impl::LogTimingIfDue(int64_t total, const RunRenderStepTiming& t) {
  static std::mutex m;
  static bool armed = false;
  static Clock::time_point last;
  // Reports the one frame that happens to be due, not an average over the interval.
  if (!RateLimitDue(m, armed, last)) return;
  LLOGI << "Overlay RunRender process time(ms): total=" << total / 1000.0 << " prepare=" << t.prepare / 1000.0
        << " upload_frame=" << t.upload_frame / 1000.0 << " upload_layers=" << t.upload_layers / 1000.0
        << " encode=" << t.encode / 1000.0 << " gpu_wait=" << t.gpu_wait / 1000.0
        << " readback=" << t.readback / 1000.0;
}

void OverlayCompositor::Impl::ReleaseRenderResources() {
  {
    // The lock is needed only for the layer map, which the status snapshot reads, and ends before
    // the other resources go.
    std::lock_guard<std::mutex> lock(mutex_);
    layers_.clear();
  }
  DropLayerTextures();
  target_tex_ = {};
  target_w_ = 0;
  target_h_ = 0;
  // Goes after the layers, which were given its address.
  font_cache_.reset();
}

// What was made from the device is released before the queue and the device themselves.
void OverlayCompositor::Impl::DestroyMetal() {
  ReleaseRenderResources();
  quad_buffer_ = {};
  sampler_ = {};
  blend_pipeline_ = {};
  prepare_pipeline_ = {};
  pipeline_ = {};
  queue_ = {};
  device_ = {};
}

bool OverlayCompositor::Impl::Apply(CVPixelBufferRef frame, int64_t timestamp_ms) {
  // An overlay that is off or empty counts as success and frees all that belongs to layers. The
  // device and pipelines stay, so switching it on again skips their set-up.
  if (!state_.enabled || state_.layers.empty()) {
    ReleaseRenderResources();
    return true;
  }
  if (frame == nullptr) return false;
  if (init_failed_) {
    static std::mutex m;
    static bool armed = false;
    static Clock::time_point last;
    if (RateLimitDue(m, armed, last)) LLOGE << "OverlayCompositor: init_failed=1, 贴片不渲染";
    return false;
  }
  RunRender(frame, state_, timestamp_ms);
  // False means that set-up has failed for good. A frame skipped for its pixel format, or a
  // texture that could not be made, still returns true.
  return !init_failed_;
}

std::vector<OverlayCompositor::LayerStatus> OverlayCompositor::Impl::SnapshotOverlayStatus() const {
  // Keeps layers from being erased while their playback state is read. Layers not yet created by a
  // render do not appear.
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<LayerStatus> out;
  out.reserve(layers_.size());
  for (const auto& [id, layer] : layers_) out.push_back({id, layer->GetPlaybackState().finished});
  return out;
}

// Only a reference to the state is kept, and no device is created until the first frame with
// layers arrives.
OverlayCompositor::OverlayCompositor(const OverlayState& state) : impl_(std::make_unique<Impl>(state)) {
  LLOGI << "OverlayCompositor: constructed (native Metal)";
}

OverlayCompositor::~OverlayCompositor() {
  LLOGI << "OverlayCompositor: destructed";
  impl_.reset();
}

bool OverlayCompositor::Apply(CVPixelBufferRef frame, int64_t timestamp_ms) {
  return impl_->Apply(frame, timestamp_ms);
}

std::vector<OverlayCompositor::LayerStatus> OverlayCompositor::SnapshotOverlayStatus() const {
  return impl_->SnapshotOverlayStatus();
}

void OverlayCompositor::ReleaseRenderResources() { impl_->ReleaseRenderResources(); }

void OverlayCompositor::SetMediaRoots(const std::vector<std::string>& roots) {
  // Layers and the font cache point at this same policy, so new roots apply to later loads without
  // rebuilding anything; images and fonts already loaded are not checked again.
  impl_->media_.SetRoots(roots);
}
