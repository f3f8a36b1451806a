// Curve kernels of the Metal exposure back end and the command buffers that
// run them: tables widened from 256 to 65536 entries, exposure, tone and
// gamma curves applied to 8-bit frames and to 16-bit planes.

#include "auto_exposure_metal_curve.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "auto_exposure_metal.h"
#include "auto_exposure_metal_fail.h"
#include "llog/llog.h"
#include "metal/cv_pixel_buffer_pack.h"
#include "metal/metal_buffer.h"
#include "metal/metal_command_buffer.h"
#include "metal/metal_compute_encoder.h"
#include "metal/metal_compute_pipeline.h"
#include "metal/metal_context.h"
#include "metal/metal_texture.h"
#include "mtl/kernel.h"
#include "mtl/metal.h"
#include "origin_v3/crvimg_param.h"
#include "Utils/global_config.h"
#include "Utils/performance_test.h"
#include "render_projection/any"
#include "render_projection/fisheye2plane_render/fisheye_render.h"

namespace vxc {

namespace {

// --- Interpolation helpers -----------------------------------------------------

// Half away from zero.
inline float CurveRound(float v) { return v < 0 ? -std::floor(-v + 0.5f) : std::floor(v + 0.5f); }

// Proportional index of a 16-bit input into a 256-entry curve.
struct CurvePropIndex {
  // Both indices stay in 0..255, and i1 equals i0 at the last entry, so a reader may use them
  // without another bounds check.
  int i0, i1;
  // Weight of entry i1, from 0 up to but not including 1; entry i0 gets 1 - t.
  float t;
};

// The scale is one entry per 257 input steps, so the last entry is reached exactly at 65535. For v
// = 1000, f is 3.891, which gives i0 = 3, i1 = 4 and t = 0.891. The shift helpers further down use
// one entry per 256 steps, so the two families give slightly different results and are not
// interchangeable.
inline CurvePropIndex CurvePropAt(float v) {
  float f = v * 255.0f / 65535.0f;
  // Inputs below 0 or above 65535 end on the first or last entry. Without this the truncation
  // below could index outside a 256-entry curve.
  f = std::clamp(f, 0.0f, 255.0f);
  CurvePropIndex p;
  p.i0 = static_cast<int>(f);
  p.i1 = std::min(p.i0 + 1, 255);
  p.t = f - static_cast<float>(p.i0);
  return p;
}

// An 8-bit curve at a 16-bit input, to a 16-bit value.
inline uint16_t Interp8To16(const uint8_t* c, uint32_t v) {
  // With c[3] = 10 and c[4] = 12, v = 1000 interpolates to 11.782 and scales by 257 to 3028.
  // Interpolation comes before the rounding, so the widened table has steps finer than the 8-bit
  // entries.
  const CurvePropIndex p = CurvePropAt(static_cast<float>(v));
  const float a = c[p.i0], b = c[p.i1];
  return static_cast<uint16_t>(std::clamp(CurveRound((a + (b - a) * p.t) * 65535.0f / 255.0f), 0.0f, 65535.0f));
}

// A 16-bit curve at a 16-bit input.
inline uint16_t Interp16To16(const uint16_t* c, uint32_t v) {
  // The entries are on the 16-bit scale already, so unlike Interp8To16 nothing is multiplied by
  // 257; the interpolated value is just rounded and held in range.
  const CurvePropIndex p = CurvePropAt(static_cast<float>(v));
  const float a = c[p.i0], b = c[p.i1];
  return static_cast<uint16_t>(std::clamp(CurveRound(a + (b - a) * p.t), 0.0f, 65535.0f));
}

// A float curve on the 8-bit scale at a 16-bit input, to the 16-bit scale.
inline float CurveInterpFloat(const float* c, float v) {
  // The result is neither rounded nor clamped: a curve value of 128 comes out as 32896, and a
  // curve value above 255 comes out above 65535. Callers that store the result or need a range
  // limit it themselves.
  const CurvePropIndex p = CurvePropAt(v);
  return (c[p.i0] + (c[p.i1] - c[p.i0]) * p.t) * 65535.0f / 255.0f;
}

// Shift interpolation of a 16-bit curve: entry v / 256, weight v mod 256; a
// falling segment wraps and the narrowing undoes the wrap.
inline uint16_t CurveShiftInterp(const uint16_t* c, uint32_t v) {
  // Keeps the entry index at or below 255 for a caller that passes a wider value.
  v = std::min<uint32_t>(v, 65535);
  // At i0 = 255 both ends are the last entry, so inputs from 65280 to 65535 give c[255] whatever
  // the weight is.
  const uint32_t i0 = v >> 8, i1 = std::min<uint32_t>(i0 + 1, 255), w = v & 255;
  const uint32_t a = c[i0], b = c[i1];
  // The 128 rounds to nearest. A falling segment example: a = 1000, b = 900, w = 128 makes b - a
  // wrap, the division leaves a large number just below a multiple of 65536, and after adding a
  // the low 16 bits are 950. Both the unsigned arithmetic and the final cast are needed for that.
  return static_cast<uint16_t>(a + ((b - a) * w + 128) / 256);
}

// The same from a table of neighbouring pairs: one read gives both ends.
inline uint16_t CurveShiftInterpPairs(const uint16_t* pairs, uint32_t v) {
  // The table must hold 512 values in the layout convertLUTToLutPair makes: pair i is entry i and
  // entry i + 1, and the last pair holds the last entry twice, which replaces the index limit of
  // CurveShiftInterp.
  v = std::min<uint32_t>(v, 65535);
  const uint32_t i = v >> 8, w = v & 255;
  const uint32_t a = pairs[2 * i], b = pairs[2 * i + 1];
  return static_cast<uint16_t>(a + ((b - a) * w + 128) / 256);
}

// Floating-point luma weights that add up to 1, taken in the blue, green, red order of the texels.
// CurveGray16 is the integer form with the same proportions.
inline float CurveGrayf(float b, float g, float r) { return 0.114f * b + 0.587f * g + 0.299f * r; }

// Normalised coordinates, clamped to the edge, linear filter.
inline float CurveSampleLinear(const mtl::Texture& t, float u, float v) {
  // Texel centres lie at half positions, so with a width of 64 and u = 0.5 the sample falls at
  // 31.5, halfway between texels 31 and 32. Just the first channel is read.
  const float x = u * static_cast<float>(t.width()) - 0.5f, y = v * static_cast<float>(t.height()) - 0.5f;
  const float fx = std::floor(x), fy = std::floor(y);
  const float ax = x - fx, ay = y - fy;
  // The weights come from the unclamped position. Beyond an edge both indices land on the same
  // texel, so the result is that texel whatever the weight.
  const int x0 = std::clamp(static_cast<int>(fx), 0, t.width() - 1), x1 = std::clamp(static_cast<int>(fx) + 1, 0, t.width() - 1);
  const int y0 = std::clamp(static_cast<int>(fy), 0, t.height() - 1), y1 = std::clamp(static_cast<int>(fy) + 1, 0, t.height() - 1);
  const float top = t.Read(x0, y0).x * (1 - ax) + t.Read(x1, y0).x * ax;
  const float bottom = t.Read(x0, y1).x * (1 - ax) + t.Read(x1, y1).x * ax;
  return top * (1 - ay) + bottom * ay;
}

// Elements of a bound buffer, or null when it holds fewer.
template <class T>
const T* CurveBufferOf(const mtl::KernelArgs& a, int index, size_t count) {
  // The length check is the guard the kernels rely on: a buffer that is too short reads as null,
  // and the kernel then returns or drops an optional input. The count passed here must therefore
  // cover the highest element the kernel indexes.
  return a.buffer_length(index) >= count * sizeof(T) ? a.buffer_as<const T>(index) : nullptr;
}

// --- Table expansion -------------------------------------------------------------

constexpr uint32_t kCurveTablePairs = 32768;

// Thread g fills entries 2g and 2g + 1 of the wide table, so 32768 threads make 65536 entries and
// no two threads write the same one. kWide says whether the source curve has 16-bit or 8-bit
// entries.
template <bool kWide>
void InterpCurve1dBlock(const mtl::KernelArgs& a, const mtl::GridBlock& b) {
  auto* dst = a.buffer_as<uint16_t>(0);
  // The dispatch is one row high; blocks that start on a later row have nothing to do.
  if (dst == nullptr || b.y_begin > 0) return;
  // Four bytes make one pair, so a shorter destination gets just the pairs that fit and a longer
  // one is filled up to 65536 entries.
  const uint32_t pairs = static_cast<uint32_t>(std::min<size_t>(a.buffer_length(0) / 4, kCurveTablePairs));
  const uint32_t end = std::min(b.x_end, pairs);
  if (kWide) {
    const uint16_t* src = CurveBufferOf<uint16_t>(a, 1, 256);
    if (src == nullptr) return;
    for (uint32_t g = b.x_begin; g < end; ++g) {
      dst[2 * g] = Interp16To16(src, 2 * g);
      dst[2 * g + 1] = Interp16To16(src, 2 * g + 1);
    }
  } else {
    const uint8_t* src = CurveBufferOf<uint8_t>(a, 1, 256);
    if (src == nullptr) return;
    for (uint32_t g = b.x_begin; g < end; ++g) {
      dst[2 * g] = Interp8To16(src, 2 * g);
      dst[2 * g + 1] = Interp8To16(src, 2 * g + 1);
    }
  }
}

// Two-dimensional grid of dsize threads; a pair index beyond the table
// writes nothing.
void InterpCurve255To65535Block(const mtl::KernelArgs& a, const mtl::GridBlock& b) {
  // Makes the same table as the 8-bit form of InterpCurve1dBlock, but the thread's position in a
  // two-dimensional grid is flattened into the pair index. The grid width dsize[0] is part of that
  // formula, so it has to be the width that was dispatched.
  auto* dst = a.buffer_as<uint16_t>(0);
  const uint8_t* src = CurveBufferOf<uint8_t>(a, 1, 256);
  const uint32_t* dsize = CurveBufferOf<uint32_t>(a, 2, 2);
  if (dst == nullptr || src == nullptr || dsize == nullptr) return;
  const uint64_t pairs = std::min<uint64_t>(a.buffer_length(0) / 4, kCurveTablePairs);
  const uint32_t xe = std::min(b.x_end, dsize[0]), ye = std::min(b.y_end, dsize[1]);
  for (uint32_t y = b.y_begin; y < ye; ++y) {
    for (uint32_t x = b.x_begin; x < xe; ++x) {
      // With a grid width of 256, thread (3, 1) gets pair 259 and writes entries 518 and 519. The
      // 64-bit product keeps a large grid from wrapping back into the table.
      const uint64_t g = static_cast<uint64_t>(y) * dsize[0] + x;
      // Leaving the function is enough: pair indices rise along a row and from one row to the
      // next, so what remains of the block lies beyond the table too.
      if (g >= pairs) return;
      dst[2 * g] = Interp8To16(src, static_cast<uint32_t>(2 * g));
      dst[2 * g + 1] = Interp8To16(src, static_cast<uint32_t>(2 * g + 1));
    }
  }
}

// --- 8-bit frames -------------------------------------------------------------

// A source texel's blue, green and red as 8-bit values.
inline void CurveTexel8(const mtl::Texture& t, int x, int y, float s[3]) {
  const mtl::float4 c = t.Read(x, y);
  // Texels here are on the 0..255 scale, not normalised. A fractional part survives, and callers
  // truncate it where they need an integer code.
  for (int k = 0; k < 3; ++k) s[k] = std::clamp(c[k], 0.0f, 255.0f);
}

// Takes blue, green and red on the 0..255 scale. Alpha is set to opaque and the source's alpha is
// not carried over.
inline void CurveWrite8(mtl::Texture& t, int x, int y, const float d[3]) {
  t.Write(mtl::float4(d[0], d[1], d[2], 255.0f), x, y);
}

// Integer chain over 8-bit curves: inverse gamma, exposure through the gray,
// gamma; rounds the 16-bit result to 8 bits.
void ApplyLutU8U16Block(const mtl::KernelArgs& a, const mtl::GridBlock& b) {
  // The three curves are 256 bytes each and are widened on the fly through Interp8To16, so this
  // kernel does not need the expanded tables. A missing binding leaves the destination untouched.
  const uint8_t* inv = CurveBufferOf<uint8_t>(a, 0, 256);
  const uint8_t* ae = CurveBufferOf<uint8_t>(a, 1, 256);
  const uint8_t* gma = CurveBufferOf<uint8_t>(a, 2, 256);
  mtl::Texture* src = a.texture(0);
  mtl::Texture* dst = a.texture(1);
  if (inv == nullptr || ae == nullptr || gma == nullptr || src == nullptr || dst == nullptr) return;
  const uint32_t xe = std::min<uint32_t>(b.x_end, dst->width()), ye = std::min<uint32_t>(b.y_end, dst->height());
  for (uint32_t y = b.y_begin; y < ye; ++y) {
    for (uint32_t x = b.x_begin; x < xe; ++x) {
      float s[3];
      CurveTexel8(*src, x, y, s);
      uint32_t d[3];
      for (int k = 0; k < 3; ++k) {
        // Equal to the code times 257: 128 becomes 32896. The largest product, 255 * 65535, is
        // below 2^24, so the conversion to float is exact and no code falls one step low.
        const uint32_t v = static_cast<uint32_t>(static_cast<float>(static_cast<uint32_t>(s[k]) * 65535u) / 255.0f);
        d[k] = Interp8To16(inv, v);
      }
      // The weights add up to 32768, so the shift by 15 normalises them and a gray pixel keeps its
      // value. The largest sum, 65535 * 32768 plus the rounding term, still fits in 32 unsigned
      // bits.
      const uint32_t gray = (d[0] * 3735u + d[1] * 19235u + d[2] * 9798u + (1u << 14)) >> 15;
      // One gain is taken from the gray and applied to the three channels, which keeps their
      // ratios and so the hue. A gray of 0 would divide by zero and gets gain 1 instead.
      const float gain = gray == 0 ? 1.0f : static_cast<float>(Interp8To16(ae, gray)) / static_cast<float>(gray);
      float out[3];
      for (int k = 0; k < 3; ++k) {
        // A bright channel can pass full scale when the gain comes from a darker gray; without the
        // limit the conversion to an index would go out of range.
        const float m = std::clamp(std::trunc(static_cast<float>(d[k]) * gain), 0.0f, 65535.0f);
        const uint32_t g = Interp8To16(gma, static_cast<uint32_t>(m));
        // Rounds to the nearest multiple of 256. For 65535 the shift gives 256, which the limit
        // brings back to 255.
        out[k] = static_cast<float>(std::min<uint32_t>((g + 128) >> 8, 255));
      }
      CurveWrite8(*dst, x, y, out);
    }
  }
}

// Float chain over float curves on the 8-bit scale: inverse gamma, exposure
// through the gray, gamma.
void ApplyAeLutFloatBlock(const mtl::KernelArgs& a, const mtl::GridBlock& b) {
  // The same order of steps as ApplyLutU8U16Block, but the curves are floats on the 8-bit scale
  // and the intermediate values are not rounded, so the two kernels can differ in the last code.
  const float* inv = CurveBufferOf<float>(a, 0, 256);
  const float* ae = CurveBufferOf<float>(a, 1, 256);
  const float* gma = CurveBufferOf<float>(a, 2, 256);
  mtl::Texture* src = a.texture(0);
  mtl::Texture* dst = a.texture(1);
  if (inv == nullptr || ae == nullptr || gma == nullptr || src == nullptr || dst == nullptr) return;
  const uint32_t xe = std::min<uint32_t>(b.x_end, dst->width()), ye = std::min<uint32_t>(b.y_end, dst->height());
  for (uint32_t y = b.y_begin; y < ye; ++y) {
    for (uint32_t x = b.x_begin; x < xe; ++x) {
      float s[3], d[3];
      CurveTexel8(*src, x, y, s);
      // Truncating first selects a whole 8-bit code, and its 16-bit equivalent then falls on a
      // curve entry, so inverse gamma is in effect a table lookup.
      for (int k = 0; k < 3; ++k) d[k] = CurveInterpFloat(inv, std::trunc(std::trunc(s[k]) * 65535.0f / 255.0f));
      const float gray = CurveGrayf(d[0], d[1], d[2]);
      const float e = CurveInterpFloat(ae, gray);
      // A black pixel has no ratio to form; gain 1 keeps it from dividing by zero.
      const float gain = gray > 0 ? e / gray : 1.0f;
      float out[3];
      for (int k = 0; k < 3; ++k) {
        const float m = std::clamp(d[k] * gain, 0.0f, 65535.0f);
        // The gamma result is on the 16-bit scale, so 65535 comes back to 255 before the rounding.
        out[k] = CurveRound(CurveInterpFloat(gma, m) * 255.0f / 65535.0f);
      }
      CurveWrite8(*dst, x, y, out);
    }
  }
}

// A 16-bit curve at a 16-bit input with the proportional index, not rounded.
inline float CurveInterp16f(const uint16_t* c, float v) {
  // Callers keep the fraction through the chain and round once at the end; rounding here would add
  // an error at each curve.
  const CurvePropIndex p = CurvePropAt(v);
  return static_cast<float>(c[p.i0]) + (static_cast<float>(c[p.i1]) - static_cast<float>(c[p.i0])) * p.t;
}

// The same from a table of neighbouring pairs: pair i0 holds both ends (the
// last pair repeats the last value, as the upper index stops at 255).
inline float CurveInterpPairs16f(const uint16_t* pairs, float v) {
  // Uses the proportional index, one entry per 257 steps, although the table layout is the one
  // CurveShiftInterpPairs reads with one entry per 256.
  const CurvePropIndex p = CurvePropAt(v);
  const float lo = pairs[2 * p.i0], hi = pairs[2 * p.i0 + 1];
  return lo + (hi - lo) * p.t;
}

// The float chain without faces over the frame's 16-bit curves as the back
// end keeps them: inverse gamma, exposure (256 pairs), tone map, gamma. A
// 16-bit curve is the 8-bit-scale curve times 257, so the chain is the
// float one with the scale folded into the tables.
void ApplyAeTonemapNoFacesBlock(const mtl::KernelArgs& a, const mtl::GridBlock& b) {
  const uint16_t* inv = CurveBufferOf<uint16_t>(a, 0, 256);
  // The exposure curve is bound as 256 pairs, so 512 values are required, where the other three
  // curves are plain 256-entry tables. Binding a plain exposure curve here fails the length check
  // and the frame is not written.
  const uint16_t* ae = CurveBufferOf<uint16_t>(a, 1, 512);
  const uint16_t* tone = CurveBufferOf<uint16_t>(a, 2, 256);
  const uint16_t* gma = CurveBufferOf<uint16_t>(a, 3, 256);
  mtl::Texture* src = a.texture(0);
  mtl::Texture* dst = a.texture(1);
  if (inv == nullptr || ae == nullptr || tone == nullptr || gma == nullptr || src == nullptr || dst == nullptr) return;
  const uint32_t xe = std::min<uint32_t>(b.x_end, dst->width()), ye = std::min<uint32_t>(b.y_end, dst->height());
  for (uint32_t y = b.y_begin; y < ye; ++y) {
    for (uint32_t x = b.x_begin; x < xe; ++x) {
      float s[3], d[3];
      CurveTexel8(*src, x, y, s);
      for (int k = 0; k < 3; ++k) d[k] = CurveInterp16f(inv, std::trunc(std::trunc(s[k]) * 65535.0f / 255.0f));
      const float gray = CurveGrayf(d[0], d[1], d[2]);
      // Exposure comes first and its result indexes the tone curve; swapping the two would index
      // the tone curve with unexposed gray.
      const float e = CurveInterp16f(tone, CurveInterpPairs16f(ae, gray));
      const float gain = gray > 0 ? e / gray : 1.0f;
      float out[3];
      for (int k = 0; k < 3; ++k) {
        const float m = std::clamp(d[k] * gain, 0.0f, 65535.0f);
        // The tables are on the 16-bit scale, so the division down to 8 bits happens once, after
        // gamma.
        out[k] = CurveRound(CurveInterp16f(gma, m) * 255.0f / 65535.0f);
      }
      CurveWrite8(*dst, x, y, out);
    }
  }
}

// Normalised BGRA frame with white balance, the static block's gamma pairs
// and up to four faces, each blending its own curves through the weight map.
void ApplyAeTonemapMixFacesBlock(const mtl::KernelArgs& a, const mtl::GridBlock& b) {
  // Inverse gamma and the gamma pairs come from the one static buffer that UploadStaticCurves
  // fills; exposure and tone are plain 256-entry curves read with the shift helpers.
  const uint16_t* st = CurveBufferOf<uint16_t>(a, 0, ICE_IDX);
  const uint16_t* ae = CurveBufferOf<uint16_t>(a, 1, 256);
  const uint16_t* tone = CurveBufferOf<uint16_t>(a, 2, 256);
  const auto* info = CurveBufferOf<FaceAeInfo>(a, 6, 1);
  // The face information is optional. Without it the face count is 0 and the frame goes through
  // the global curves alone.
  const float* custom = CurveBufferOf<float>(a, 5, kAeCustomParams);
  mtl::Texture* src = a.texture(0);
  mtl::Texture* wmap = a.texture(1);
  mtl::Texture* dst = a.texture(2);
  if (st == nullptr || ae == nullptr || tone == nullptr || custom == nullptr || src == nullptr || dst == nullptr) return;
  // The count comes from a buffer; the limit matches the four-element arrays below.
  const int faces = info == nullptr ? 0 : std::clamp(info->roi_cnt[0], 0, 4);
  const uint16_t* face_ae[4] = {};
  const uint16_t* face_tone[4] = {};
  for (int n = 0; n < faces; ++n) {
    // Face curves lie one after another, 256 entries a face. Face 2 needs at least 768 entries and
    // starts at entry 512. If the buffer is too short for a face, that face is skipped and the
    // others still apply.
    face_ae[n] = CurveBufferOf<uint16_t>(a, 3, 256 * (n + 1));
    face_tone[n] = CurveBufferOf<uint16_t>(a, 4, 256 * (n + 1));
    if (face_ae[n] != nullptr) face_ae[n] += 256 * n;
    if (face_tone[n] != nullptr) face_tone[n] += 256 * n;
  }
  const uint16_t* inv = st + IGAMMA_IDX;
  const uint16_t* gpairs = st + GAMMA_IDX;
  const uint32_t xe = std::min<uint32_t>(b.x_end, dst->width()), ye = std::min<uint32_t>(b.y_end, dst->height());
  for (uint32_t y = b.y_begin; y < ye; ++y) {
    for (uint32_t x = b.x_begin; x < xe; ++x) {
      const mtl::float4 c = src->Read(x, y);
      float d[3];
      // The 8-bit code at or below the texel.
      for (int k = 0; k < 3; ++k) d[k] = inv[static_cast<uint32_t>(std::clamp(c[k], 0.0f, 1.0f) * 255.0f)];
      // White balance scales blue and red in linear light and leaves green as the reference. It
      // precedes the gray, so exposure is chosen for the balanced colour.
      d[0] = CurveRound(std::clamp(d[0] * custom[CUSTOM_AWB_BG], 0.0f, 65535.0f));
      d[2] = CurveRound(std::clamp(d[2] * custom[CUSTOM_AWB_RG], 0.0f, 65535.0f));
      // The channels were rounded to whole values within 16 bits, so the same integer weights as
      // in CurveGray16 apply without overflow.
      const uint32_t yv = (static_cast<uint32_t>(d[0]) * 3735u + static_cast<uint32_t>(d[1]) * 19235u +
                           static_cast<uint32_t>(d[2]) * 9798u + (1u << 14)) >> 15;
      // The inner call is exposure and the outer one tone mapping.
      const uint32_t e = CurveShiftInterp(tone, CurveShiftInterp(ae, yv));
      const float yf = static_cast<float>(yv);
      float gain = yv == 0 ? 1.0f : static_cast<float>(e) / yf;
      // A black pixel skips the faces altogether, since the face gain below divides by the gray.
      for (int n = 0; n < faces && yv > 0; ++n) {
        const int32_t* r = info->face_ae[n].face_roi;
        // As unsigned numbers a negative origin becomes very large, so such a rectangle matches no
        // pixel.
        const uint32_t rx = static_cast<uint32_t>(r[0]), ry = static_cast<uint32_t>(r[1]);
        const uint32_t rw = static_cast<uint32_t>(r[2]), rh = static_cast<uint32_t>(r[3]);
        // Testing x - rx against the width, after x >= rx is known, avoids the sum rx + rw, which
        // could wrap.
        if (x < rx || y < ry || x - rx >= rw || y - ry >= rh || face_ae[n] == nullptr || face_tone[n] == nullptr) {
          continue;
        }
        // The face chain is exposure, gamma, face tone curve and inverse gamma, as the face tone
        // curve is applied in the gamma domain. The last step returns to linear light, so the
        // result can be set against the linear gray.
        uint32_t f = CurveShiftInterp(face_ae[n], yv);
        f = CurveShiftInterpPairs(gpairs, f);
        f = CurveShiftInterp(face_tone[n], f);
        f = CurveShiftInterp(inv, f);
        float g = static_cast<float>(f) / yf;
        const float* wr = info->face_ae[n].weight_roi;
        // The pixel centre's position inside the rectangle, from 0 to 1. In a rectangle 100 wide,
        // column 49 gives 0.495.
        const float qx = (static_cast<float>(x - rx) + 0.5f) / static_cast<float>(rw);
        const float qy = (static_cast<float>(y - ry) + 0.5f) / static_cast<float>(rh);
        // weight_roi is the origin and size of this face's part of the weight map. With origin 0.5
        // and size 0.5, a position of 0.495 samples at 0.7475. Without a weight map the weight is
        // 1, which switches the face gain off.
        const float w = wmap == nullptr ? 1.0f : CurveSampleLinear(*wmap, wr[0] + qx * wr[2], wr[1] + qy * wr[3]);
        // Weight 1 gives a factor of 1, weight 0 the full face gain. With g = 1.5 and w = 0.25 the
        // factor is 1.375, so the weight map fades the face correction into its surroundings.
        g = w + (1 - w) * g;
        // The factors multiply, so where rectangles overlap the pixel gets the corrections of both
        // faces.
        gain *= g;
      }
      float out[3];
      for (int k = 0; k < 3; ++k) {
        const float m = std::min(std::trunc(d[k] * gain), 65535.0f);
        // The integer division drops the fraction, unlike ApplyLutU8U16Block, which rounds; 65535
        // still gives 255.
        out[k] = static_cast<float>(CurveShiftInterpPairs(gpairs, static_cast<uint32_t>(m)) / 256);
      }
      CurveWrite8(*dst, x, y, out);
    }
  }
}

// --- Local tone mapping over 2 x 2 blocks --------------------------------------------

// Channel k of a texture sampled at normalised coordinates, clamped to the
// edge, linear filter.
inline float CurveSampleChannel(const mtl::Texture& t, float u, float v, int k) {
  // Works as CurveSampleLinear does, with the channel chosen by the caller; the EV map needs two
  // channels.
  const float x = u * static_cast<float>(t.width()) - 0.5f, y = v * static_cast<float>(t.height()) - 0.5f;
  const float fx = std::floor(x), fy = std::floor(y);
  const float ax = x - fx, ay = y - fy;
  const int x0 = std::clamp(static_cast<int>(fx), 0, t.width() - 1), x1 = std::clamp(static_cast<int>(fx) + 1, 0, t.width() - 1);
  const int y0 = std::clamp(static_cast<int>(fy), 0, t.height() - 1), y1 = std::clamp(static_cast<int>(fy) + 1, 0, t.height() - 1);
  const float top = t.Read(x0, y0)[k] * (1 - ax) + t.Read(x1, y0)[k] * ax;
  const float bottom = t.Read(x0, y1)[k] * (1 - ax) + t.Read(x1, y1)[k] * ax;
  return top * (1 - ay) + bottom * ay;
}

// Exposure-gain curve k of the gain-curve texture at a gray in 0..1.
inline float CurveGainRow(const mtl::Texture& t, int k, float g) {
  // The row is read as 256 texels. A gray of 0.5 falls at 127.5 and averages texels 127 and 128;
  // at 1 both indices are 255 and the weight is 0.
  const float f = std::clamp(g, 0.0f, 1.0f) * 255.0f;
  const int x0 = static_cast<int>(f), x1 = std::min(255, x0 + 1);
  const float a = f - static_cast<float>(x0);
  return t.Read(x0, k).x * (1 - a) + t.Read(x1, k).x * a;
}

// What the BGRA and NV12 tone-mapping kernels share: the bound curves,
// parameters and textures.
struct LtmArgs {
  const uint16_t* st = nullptr;
  // 256 neighbouring pairs, 512 values, read with CurveShiftInterpPairs.
  const uint16_t* ae_pairs = nullptr;
  // The parameter block: white balance, the colour conversion rows and the gain thresholds are
  // read from it.
  const float* custom = nullptr;
  // Null means that no face correction is applied.
  const FaceAeInfo* info = nullptr;
  // Null counts as weight 1 over the frame, which neutralises the face correction.
  const mtl::Texture* wmap = nullptr;
  // Used together with `gains`; if either is null the local exposure step is left out.
  const mtl::Texture* evmap = nullptr;
  const mtl::Texture* gains = nullptr;
  // The block grid of the destination frame. It turns a block index into a normalised position, so
  // the caller sets it before the first block is processed.
  uint32_t grid_w = 0, grid_h = 0;  // blocks across and down
};

// The block's mean colour (8-bit B, G, R) through white balance, the EV-map
// gain, the exposure curve and the faces, then gamma: 16-bit B, G, R.
inline void LtmBlockColour(const LtmArgs& l, uint32_t x, uint32_t y, const float m8[3], float d[3]) {
  // Shared by the BGRA and NV12 kernels so that both give a block the same treatment. `x` and `y`
  // count blocks, not pixels, and `m8` is on the 0..255 scale. The result overwrites `d` with
  // gamma-domain values up to 65535; turning it into a per-pixel factor is left to the caller.
  const uint16_t* inv = l.st + IGAMMA_IDX;
  const uint16_t* gpairs = l.st + GAMMA_IDX;
  for (int k = 0; k < 3; ++k) d[k] = inv[static_cast<uint32_t>(std::clamp(CurveRound(m8[k]), 0.0f, 255.0f))];
  d[0] = CurveRound(std::clamp(d[0] * l.custom[CUSTOM_AWB_BG], 0.0f, 65535.0f));
  d[2] = CurveRound(std::clamp(d[2] * l.custom[CUSTOM_AWB_RG], 0.0f, 65535.0f));
  const float* yw = l.custom + CUSTOM_YUV_OFS;
  // Linear luma with the first conversion row. The row is in red, green, blue order while `d` is
  // blue, green, red, hence the reversed indices. Truncated to an integer, so a very dark block
  // can count as black.
  const uint32_t a = static_cast<uint32_t>(std::clamp(d[2] * yw[0] + d[1] * yw[1] + d[0] * yw[2], 0.0f, 65535.0f));
  // `t` is the value that enters the exposure curve. It differs from the block's own luma `a` only
  // when the EV map step below runs, and the final gain is still formed against `a`.
  uint32_t t = a;
  const float* idx = l.custom + CUSTOM_AE_GAIN_OFS;
  // The first threshold doubles as a switch: at 0 or below, the local gain is off.
  if (idx[0] > 0 && l.evmap != nullptr && l.gains != nullptr) {
    const float s = static_cast<float>(a) / 65535.0f;
    // Centre of the block in 0..1, so the EV map may have a resolution of its own.
    const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(l.grid_w);
    const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(l.grid_h);
    // The 16-bit value is split over two 8-bit channels, the low byte in channel 0 and the high
    // byte in channel 1. Normalised reads are multiplied by 255 to get the bytes back: a high byte
    // of 16 and a low byte of 0 give 4096.
    const float e16 = (CurveSampleChannel(*l.evmap, u, v, 0) + 256.0f * CurveSampleChannel(*l.evmap, u, v, 1)) * 255.0f;
    // Full scale stands for 4096, and 1024 is the floor, so the ratio `r` lies between 0.25 and 1.
    // A stored value of about 32768 gives 2048 and a ratio of 0.5.
    const float ev = std::max(4096.0f * e16 / 65535.0f, 1024.0f);
    const float r = 1024.0f / ev;
    float g;
    // The thresholds are expected in rising order, one for each row of the gain texture. Below the
    // first or from the last one on, the nearest row is used alone instead of extrapolating.
    if (r < idx[0]) {
      g = CurveGainRow(*l.gains, 0, s);
    } else if (r >= idx[AEGAIN_CURVE_NUM - 1]) {
      g = CurveGainRow(*l.gains, AEGAIN_CURVE_NUM - 1, s);
    } else {
      // Finds the first threshold above `r`, so that r lies between idx[k - 1] and idx[k]. The
      // bound on k keeps the search inside the table.
      int k = 1;
      while (k < AEGAIN_CURVE_NUM - 1 && !(r < idx[k])) ++k;
      // With thresholds 0.4 and 0.6 and a ratio of 0.5 the two rows count half each. Two equal
      // thresholds would divide by zero, and row k is then taken as it is.
      const float span = idx[k] - idx[k - 1];
      g = span > 0 ? (CurveGainRow(*l.gains, k - 1, s) * (idx[k] - r) + CurveGainRow(*l.gains, k, s) * (r - idx[k - 1])) / span
                   : CurveGainRow(*l.gains, k, s);
    }
    // The row holds normalised values, and this brings them to the 16-bit scale the exposure curve
    // expects.
    t = static_cast<uint32_t>(std::clamp(std::trunc(g * 65535.0f), 0.0f, 65535.0f));
  }
  // A black block keeps its colour.
  float gain = a == 0 ? 1.0f : static_cast<float>(CurveShiftInterpPairs(l.ae_pairs, t)) / static_cast<float>(a);
  const int faces = l.info == nullptr ? 0 : std::clamp(l.info->roi_cnt[0], 0, 4);
  for (int n = 0; n < faces; ++n) {
    const int32_t* r = l.info->face_ae[n].face_roi;
    const uint32_t rx = static_cast<uint32_t>(r[0]), ry = static_cast<uint32_t>(r[1]);
    const uint32_t rw = static_cast<uint32_t>(r[2]), rh = static_cast<uint32_t>(r[3]);
    // The comparison is made in block units, since x and y are block indices. A negative origin
    // turns into a huge unsigned number and matches nothing.
    if (x < rx || y < ry || x - rx >= rw || y - ry >= rh) continue;
    const float* wr = l.info->face_ae[n].weight_roi;
    const float qx = (static_cast<float>(x - rx) + 0.5f) / static_cast<float>(rw);
    const float qy = (static_cast<float>(y - ry) + 0.5f) / static_cast<float>(rh);
    const float w = l.wmap == nullptr ? 1.0f : CurveSampleLinear(*l.wmap, wr[0] + qx * wr[2], wr[1] + qy * wr[3]);
    // The face's luma ratio faded towards 1 by the weight: a ratio of 1.5 at weight 0.5 gives
    // 1.25.
    const float g = l.info->face_luma_ratio[n] * (1 - w) + w;
    // The weight also fades the frame's own gain towards 1. With gain 2, weight 0.5 and g = 1.25
    // the inner part is 1.5 and the new gain 1.875. At weight 0 the face ratio replaces the frame
    // gain; at weight 1 the frame gain stays as it was.
    gain = ((1 - gain) * (1 - w) + gain) * g;
  }
  for (int k = 0; k < 3; ++k) {
    // The value becomes a table index, so it is held within 0..65535 before the conversion to an
    // integer.
    const float e = std::min(std::trunc(std::max(d[k] * gain, 0.0f)), 65535.0f);
    d[k] = static_cast<float>(CurveShiftInterpPairs(gpairs, static_cast<uint32_t>(e)));
  }
}

// Buffers 0, 1, 3 and 4 have the same meaning in both tone-mapping kernels, while the texture
// slots differ and are passed in. False means that a required buffer is missing or short. Face
// information, weight map, EV map and gain texture may be null, and LtmBlockColour then leaves out
// the step that needs them. The grid size is not set here.
bool LtmBind(const mtl::KernelArgs& a, int wmap, int evmap, int gains, LtmArgs& l) {
  l.st = CurveBufferOf<uint16_t>(a, 0, ICE_IDX);
  l.ae_pairs = CurveBufferOf<uint16_t>(a, 1, 512);
  l.custom = CurveBufferOf<float>(a, 3, kAeCustomParams);
  l.info = CurveBufferOf<FaceAeInfo>(a, 4, 1);
  l.wmap = a.texture(wmap);
  l.evmap = a.texture(evmap);
  l.gains = a.texture(gains);
  return l.st != nullptr && l.ae_pairs != nullptr && l.custom != nullptr;
}

// BGRA frames: each block's pixels scaled by the factor its mean colour
// gets, so the detail inside the block is kept. The last block of a row
// (column) of an odd-sized frame takes the odd column (row) with it.
void ApplyAeTonemapMixFacesLtmBlock(const mtl::KernelArgs& a, const mtl::GridBlock& b) {
  LtmArgs l;
  mtl::Texture* src = a.texture(0);
  mtl::Texture* dst = a.texture(2);
  if (!LtmBind(a, 1, 3, 4, l) || src == nullptr || dst == nullptr) return;
  // Limits the odd last column and row to pixels that both textures have.
  const int w = std::min(src->width(), dst->width()), h = std::min(src->height(), dst->height());
  l.grid_w = static_cast<uint32_t>(dst->width() / 2);
  l.grid_h = static_cast<uint32_t>(dst->height() / 2);
  const uint32_t xe = std::min(b.x_end, l.grid_w), ye = std::min(b.y_end, l.grid_h);
  // An ordinary block has four pixels; the corner block of a frame with odd width and height has 3
  // x 3.
  mtl::float4 px[9];
  for (uint32_t y = b.y_begin; y < ye; ++y) {
    const int y0 = static_cast<int>(2 * y), y1 = y + 1 == l.grid_h ? h : y0 + 2;
    for (uint32_t x = b.x_begin; x < xe; ++x) {
      const int x0 = static_cast<int>(2 * x), x1 = x + 1 == l.grid_w ? w : x0 + 2;
      const int bw = x1 - x0, n = bw * (y1 - y0);
      float m[3] = {0, 0, 0};
      // Pixels are kept in `px` while the mean is built, so the second loop does not read the
      // source again and still has the original values if both textures share storage. Index j
      // runs row by row over a block `bw` wide.
      for (int j = 0; j < n; ++j) {
        px[j] = src->Read(x0 + j % bw, y0 + j / bw);
        for (int k = 0; k < 3; ++k) m[k] += px[j][k];
      }
      for (int k = 0; k < 3; ++k) m[k] /= static_cast<float>(n);
      // LtmBlockColour takes the 8-bit scale, whereas `m` stays normalised for the factor below.
      const float m8[3] = {m[0] * 255.0f, m[1] * 255.0f, m[2] * 255.0f};
      float d[3];
      LtmBlockColour(l, x, y, m8, d);
      float f[3];
      // A channel black across the block takes the block's new level.
      for (int k = 0; k < 3; ++k) f[k] = m[k] > 0 ? (d[k] / 65535.0f) / m[k] : 0.0f;
      for (int j = 0; j < n; ++j) {
        mtl::float4 o(0, 0, 0, 1);
        // Scaling with a common factor per channel keeps the ratios between the block's pixels. A
        // mean of 0 leaves nothing to scale, so the block is filled with the new level. Alpha is
        // written as 1.
        for (int k = 0; k < 3; ++k) o[k] = m[k] > 0 ? std::clamp(px[j][k] * f[k], 0.0f, 1.0f) : d[k] / 65535.0f;
        dst->Write(o, x0 + j % bw, y0 + j / bw);
      }
    }
  }
}

// NV12 frames: the block's mean luma and its chroma pair to colour, the
// same chain, and back: the four luma samples scaled by one factor.
void ApplyAeTonemapMixFacesLtmNv12Block(const mtl::KernelArgs& a, const mtl::GridBlock& b) {
  LtmArgs l;
  mtl::Texture* sy = a.texture(1);
  mtl::Texture* suv = a.texture(2);
  mtl::Texture* dy = a.texture(3);
  mtl::Texture* duv = a.texture(4);
  // The weight map, EV map and gain texture sit at texture slots 0, 5 and 6 here, around the four
  // frame planes.
  if (!LtmBind(a, 0, 5, 6, l) || sy == nullptr || suv == nullptr || dy == nullptr || duv == nullptr) return;
  l.grid_w = static_cast<uint32_t>(dy->width() / 2);
  l.grid_h = static_cast<uint32_t>(dy->height() / 2);
  // Both conversion rows use the layout AeColourConversionSlots writes: nine coefficients, then
  // the luma offset at index 9.
  const float* yuv = l.custom + CUSTOM_YUV_OFS;
  const float* rgb = l.custom + CUSTOM_RGB_OFS;
  const uint32_t xe = std::min(b.x_end, l.grid_w), ye = std::min(b.y_end, l.grid_h);
  for (uint32_t y = b.y_begin; y < ye; ++y) {
    for (uint32_t x = b.x_begin; x < xe; ++x) {
      float yj[4], ya = 0;
      for (int j = 0; j < 4; ++j) {
        // Bit 0 of j is the column and bit 1 the row inside the block. The luma offset is removed
        // first, so that black is 0 and scaling the samples does not scale the offset.
        yj[j] = sy->Read(static_cast<int>(2 * x + (j & 1)), static_cast<int>(2 * y + (j >> 1))).x - rgb[9];
        ya += yj[j] * 0.25f;
      }
      const mtl::float4 c = suv->Read(static_cast<int>(x), static_cast<int>(y));
      // Chroma is stored around 0.5; one pair serves the four luma samples of the block.
      const float u = c.x - 0.5f, v = c.y - 0.5f;
      // Clamped before rounding, because a luma and chroma pair can describe a colour outside the
      // RGB range.
      const float r8 = CurveRound(255.0f * std::clamp(ya * rgb[0] + u * rgb[1] + v * rgb[2], 0.0f, 1.0f));
      const float g8 = CurveRound(255.0f * std::clamp(ya * rgb[3] + u * rgb[4] + v * rgb[5], 0.0f, 1.0f));
      const float b8 = CurveRound(255.0f * std::clamp(ya * rgb[6] + u * rgb[7] + v * rgb[8], 0.0f, 1.0f));
      // Reordered to blue, green, red, as LtmBlockColour indexes its input.
      const float m8[3] = {b8, g8, r8};
      float d[3];
      LtmBlockColour(l, x, y, m8, d);
      const float nb = d[0] / 65535.0f, ng = d[1] / 65535.0f, nr = d[2] / 65535.0f;
      // The new luma has the offset added back. Below, a sample equal to the block's mean lands on
      // this value, and the others follow in proportion.
      const float yn = nr * yuv[0] + ng * yuv[1] + nb * yuv[2] + yuv[9];
      for (int j = 0; j < 4; ++j) {
        // A block at black takes the new luma as it is.
        const float o = ya > 0 ? std::clamp(yj[j] * (yn / ya), 0.0f, 1.0f) : std::clamp(yn, 0.0f, 1.0f);
        dy->Write(mtl::float4(o, 0, 0, 1), static_cast<int>(2 * x + (j & 1)), static_cast<int>(2 * y + (j >> 1)));
      }
      // Both chroma values come from the new block colour, so one pair is written per block,
      // matching the half-size chroma plane. The 0.5 restores the stored centre.
      duv->Write(mtl::float4(nr * yuv[3] + ng * yuv[4] + nb * yuv[5] + 0.5f, nr * yuv[6] + ng * yuv[7] + nb * yuv[8] + 0.5f,
                             0, 0),
                 static_cast<int>(x), static_cast<int>(y));
    }
  }
}

// --- 16-bit planes ------------------------------------------------------------

// Channel 0 of a 16-bit plane through the exposure of its linear value and
// then the gamma curve; the linear value comes from the inverse gamma curve
// or is the input itself.
template <bool kLinearise>
void ApplyAeGmaU16Block(const mtl::KernelArgs& a, const mtl::GridBlock& b) {
  // Needs three float curves on the 8-bit scale. Two kernels are made from it: with kLinearise the
  // input is in the gamma domain and the exposed linear plane is kept as a second output, without
  // it the input is already linear and the gamma output is the only one.
  const float* inv = CurveBufferOf<float>(a, 0, 256);
  const float* ae = CurveBufferOf<float>(a, 1, 256);
  const float* gma = CurveBufferOf<float>(a, 2, 256);
  mtl::Texture* src = a.texture(0);
  mtl::Texture* ae_tex = a.texture(1);
  mtl::Texture* gma_tex = a.texture(2);
  // The inverse gamma curve and the exposure texture are required only in the linearising form, so
  // the other form runs with both unbound.
  if ((kLinearise && (inv == nullptr || ae_tex == nullptr)) || ae == nullptr || gma == nullptr || src == nullptr ||
      gma_tex == nullptr) {
    return;
  }
  const uint32_t xe = std::min<uint32_t>(b.x_end, gma_tex->width()), ye = std::min<uint32_t>(b.y_end, gma_tex->height());
  for (uint32_t y = b.y_begin; y < ye; ++y) {
    for (uint32_t x = b.x_begin; x < xe; ++x) {
      const float v = std::clamp(src->Read(x, y).x, 0.0f, 65535.0f);
      const float l = kLinearise ? CurveInterpFloat(inv, v) : v;
      const float e = CurveInterpFloat(ae, l);
      // Multiplying by e / l gives the exposed value back; a zero input stays zero whatever the
      // curve's first entry is.
      const float m = std::clamp(l > 0 ? l * (e / l) : l, 0.0f, 65535.0f);
      // The linear result is stored before gamma, rounded but not otherwise changed.
      if (kLinearise) ae_tex->Write(mtl::float4(CurveRound(m)), x, y);
      gma_tex->Write(mtl::float4(CurveRound(CurveInterpFloat(gma, m))), x, y);
    }
  }
}

void ApplyLutU16Block(const mtl::KernelArgs& a, const mtl::GridBlock& b) {
  // Each colour channel goes through the same curve on its own. There is no common gain, so unlike
  // in the exposure kernels the ratios between channels can change.
  const uint8_t* curve = CurveBufferOf<uint8_t>(a, 0, 256);
  mtl::Texture* src = a.texture(0);
  mtl::Texture* dst = a.texture(1);
  if (curve == nullptr || src == nullptr || dst == nullptr) return;
  const uint32_t xe = std::min<uint32_t>(b.x_end, dst->width()), ye = std::min<uint32_t>(b.y_end, dst->height());
  for (uint32_t y = b.y_begin; y < ye; ++y) {
    for (uint32_t x = b.x_begin; x < xe; ++x) {
      const mtl::float4 c = src->Read(x, y);
      mtl::float4 o(0, 0, 0, 65535.0f);
      for (int k = 0; k < 3; ++k) o[k] = Interp8To16(curve, static_cast<uint32_t>(std::clamp(c[k], 0.0f, 65535.0f)));
      dst->Write(o, x, y);
    }
  }
}


// --- Statistics gray, luma target and exposure of the statistics image -------

inline uint32_t CurveGray16(uint32_t b, uint32_t g, uint32_t r) { return (b * 3735u + g * 19235u + r * 9798u + (1u << 14)) >> 15; }

// Threadgroup memory of the statistics kernels: two arrays of one 32-bit
// slot a thread, the selection (upper curve, high, low) and the selected
// curve.
struct CurveGroupMem {
  // Per-thread slot of the first sum; thread 0 adds the slots up in a later phase.
  uint32_t* a;
  // Per-thread slot of the second sum; between the luma phases its first slot also carries the raw
  // mean as a float.
  uint32_t* b;
  // Four floats: the index of the upper curve, its weight, the weight of the curve below, and a
  // spare that LumaSelectPhase uses for the light-value index. An upper index below 1 means that
  // nothing was selected.
  float* sel;
  // 256 entries, filled one per thread by BuildSelectedCurve.
  uint16_t* curve;
};

// Eight bytes a thread for the two sums, 16 for the selection and 512 for the curve; 128 threads
// need 1552 bytes. The host code reserves threadgroup memory with this same function, so a change
// of the layout has to be made here and in CurveStatMem together.
inline size_t CurveGroupBytes(uint32_t threads) { return 8u * threads + 16 + 512; }

inline bool CurveStatMem(const mtl::KernelArgs& a, const mtl::ThreadIds& t, CurveGroupMem* m) {
  const uint32_t n = t.group_size.x * t.group_size.y;
  // With too little threadgroup memory the phases that call this return without doing anything.
  if (a.threadgroup_length(0) < CurveGroupBytes(n)) return false;
  uint8_t* base = a.threadgroup(0);
  // The 32-bit arrays come first, then the floats, then the 16-bit curve, so each part starts at
  // an offset that suits its type.
  m->a = reinterpret_cast<uint32_t*>(base);
  m->b = m->a + n;
  m->sel = reinterpret_cast<float*>(m->b + n);
  m->curve = reinterpret_cast<uint16_t*>(m->sel + 4);
  return true;
}

// Number of the thread in the whole grid, row by row. The kernels use it as the index of a pixel
// pair, so it does not depend on how the grid is cut into groups.
inline uint32_t CurveLinearThread(const mtl::ThreadIds& t) {
  return t.gid.y * (t.group_size.x * t.group_count.x) + t.gid.x;
}
// Number of the thread inside its group: the index of its slot in threadgroup memory, and 0 for
// the thread that does the group's single-threaded work.
inline uint32_t CurveLocalThread(const mtl::ThreadIds& t) { return t.tid.y * t.group_size.x + t.tid.x; }
// Decides which slot of the sums buffer belongs to this group.
inline uint32_t CurveGroupIndex(const mtl::ThreadIds& t) { return t.group.y * t.group_count.x + t.group.x; }
inline uint32_t CurveGroupCount(const mtl::ThreadIds& t) { return t.group_count.x * t.group_count.y; }

// Pixels 2t and 2t + 1 of the statistics image: linear gray pairs, and the
// group's sums of source gray and raw gray.
void StatGrayPhase(const mtl::KernelArgs& a, const mtl::ThreadIds& t) {
  CurveGroupMem m;
  if (!CurveStatMem(a, t, &m)) return;
  const uint32_t tid = CurveLocalThread(t);
  // Cleared before the checks that may return early, because StatSumsPhase adds every slot of the
  // group and threadgroup memory would otherwise contribute leftovers, for example from threads
  // past the end of the image.
  m.a[tid] = m.b[tid] = 0;
  // The inverse gamma entries and the table at ICE_IDX are both read, so the check reaches further
  // into the static buffer than in the kernels that use just inverse gamma or gamma.
  const uint16_t* st = CurveBufferOf<uint16_t>(a, 0, CE_IDX);
  const uint32_t* dsize = CurveBufferOf<uint32_t>(a, 4, 2);
  mtl::Texture* src = a.texture(0);
  if (st == nullptr || dsize == nullptr || src == nullptr || dsize[0] == 0) return;
  const uint32_t n = dsize[0] * dsize[1], g = CurveLinearThread(t);
  // Threads beyond the image do nothing. One thread writes two 16-bit pixels, hence four bytes per
  // thread in the length check.
  if (2 * g >= n || a.buffer_length(2) < 4 * (g + 1)) return;
  auto* image = a.buffer_as<uint16_t>(2);
  for (uint32_t k = 0; k < 2; ++k) {
    // In an image 64 wide, thread 33 takes pixels 66 and 67, which are columns 2 and 3 of row 1.
    const uint32_t p = 2 * g + k, x = p % dsize[0], y = p / dsize[0];
    const mtl::float4 c = src->Read(static_cast<int>(x), static_cast<int>(y));
    uint32_t s[3], d[3], r[3];
    for (int ch = 0; ch < 3; ++ch) {
      s[ch] = static_cast<uint32_t>(CurveRound(std::clamp(c[ch], 0.0f, 1.0f) * 255.0f));
      // The code is linearised first, and that linear value then indexes the second table; the
      // second result feeds the raw sum and is not stored in the image.
      d[ch] = st[IGAMMA_IDX + s[ch]];
      r[ch] = CurveShiftInterp(st + ICE_IDX, d[ch]);
    }
    image[2 * g + k] = static_cast<uint16_t>(CurveGray16(d[0], d[1], d[2]));
    // The first sum is built from the 8-bit codes in the gamma domain, the second from 16-bit
    // values, so the two are on different scales when LumaSelectPhase turns them into means.
    m.a[tid] += CurveGray16(s[0], s[1], s[2]);
    m.b[tid] += CurveGray16(r[0], r[1], r[2]);
  }
}

// The group's totals (integer sums: any order of addition gives them).
inline void CurveGroupTotals(const CurveGroupMem& m, const mtl::ThreadIds& t, uint32_t* ta, uint32_t* tb) {
  const uint32_t n = t.group_size.x * t.group_size.y;
  uint32_t x = 0, y = 0;
  for (uint32_t i = 0; i < n; ++i) {
    x += m.a[i];
    y += m.b[i];
  }
  *ta = x;
  // Callers that use just the first sum pass null.
  if (tb != nullptr) *tb = y;
}

void StatSumsPhase(const mtl::KernelArgs& a, const mtl::ThreadIds& t) {
  CurveGroupMem m;
  // One thread adds for the whole group. It depends on the previous phase having finished for the
  // group's other threads, which is why summing is a phase of its own.
  if (CurveLocalThread(t) != 0 || !CurveStatMem(a, t, &m)) return;
  const uint32_t groups = CurveGroupCount(t), group = CurveGroupIndex(t);
  if (a.buffer_length(3) < 8 * static_cast<size_t>(groups)) return;
  auto* sums = a.buffer_as<uint32_t>(3);
  // The sums buffer holds the first totals of the groups and after them the second totals. With 8
  // groups, group 3 writes slots 3 and 11. The reader has to use the same number of groups to find
  // the second half.
  CurveGroupTotals(m, t, &sums[group], &sums[group + groups]);
}

// Selection of the exposure-gain curve for luma y and ratio r, into the
// group's selection slots.
void SelectGainCurve(const crvimg_ae_gains* gains, float y, float r, float* sel) {
  // `y` is a luma on the 16-bit scale and one curve entry covers 256 steps, so 32768 looks at
  // entry 128.
  const uint32_t i = std::min<uint32_t>(static_cast<uint32_t>(std::max(y, 0.0f) / 256.0f), 255);
  // The brightness wanted after exposure. The curves are compared at entry `i` to find the two
  // whose outputs enclose it.
  const float target = y * r;
  float c[AEGAIN_CURVE_NUM];
  for (int k = 0; k < AEGAIN_CURVE_NUM; ++k) c[k] = gains[k].curve[i];
  // The default covers a target between curves 6 and 7, which the search below does not test.
  int upper = 7;
  float high = 1, low = 0;
  // At or below the lowest curve, curve 0 is used alone, expressed as upper index 1 with all the
  // weight on the lower one. That keeps the upper index at 1 or more, so the curve at upper - 1
  // exists.
  if (target <= c[0]) {
    upper = 1, high = 0, low = 1;
  } else if (target > c[7]) {
    upper = 7, high = 1, low = 0;
  } else {
    for (int k = 1; k <= 6; ++k) {
      // The lower bound is strict, so the two outputs differ here and the division below is
      // defined.
      if (c[k - 1] < target && target <= c[k]) {
        upper = k;
        break;
      }
    }
    // With outputs 10000 and 14000 for curves 2 and 3 and a target of 11000, the upper index is 3,
    // its weight 0.25 and the lower weight 0.75.
    high = (target - c[upper - 1]) / (c[upper] - c[upper - 1]);
    low = 1 - high;
  }
  sel[0] = static_cast<float>(upper);
  sel[1] = high;
  sel[2] = low;
}

// One thread makes one entry, so the curve is complete only in groups of at least 256 threads;
// threads past 255 have nothing to add. The caller must have checked that the selection is 1 or
// more, because the curve below it is read too.
void BuildSelectedCurve(const crvimg_ae_gains* gains, const CurveGroupMem& m, uint32_t j) {
  if (j >= 256) return;
  const int k = static_cast<int>(m.sel[0]);
  m.curve[j] = static_cast<uint16_t>(gains[k].curve[j] * m.sel[1] + gains[k - 1].curve[j] * m.sel[2]);
}

// Luma target: the frame's means and light-value index from all groups'
// sums, then the statistics image through the selected gain curve and the
// gamma curve.
void LumaTotalsPhase(const mtl::KernelArgs& a, const mtl::ThreadIds& t) {
  CurveGroupMem m;
  if (!CurveStatMem(a, t, &m)) return;
  const uint32_t tid = CurveLocalThread(t), threads = t.group_size.x * t.group_size.y, groups = CurveGroupCount(t);
  m.a[tid] = m.b[tid] = 0;
  // Two 32-bit totals per group, in the layout StatSumsPhase writes.
  if (a.buffer_length(2) < 8 * static_cast<size_t>(groups)) return;
  const auto* sums = a.buffer_as<const uint32_t>(2);
  // The threads of a group share the work: thread tid takes totals tid, tid + threads and so on.
  // Each group adds the totals of the whole frame, so the groups all reach the same means. The
  // second half is found by this dispatch's own group count, which must equal that of the pass
  // that wrote the sums.
  for (uint32_t i = 0; i + tid < groups; i += threads) {
    m.a[tid] += sums[i + tid];
    m.b[tid] += sums[groups + i + tid];
  }
}

void LumaSelectPhase(const mtl::KernelArgs& a, const mtl::ThreadIds& t) {
  CurveGroupMem m;
  if (CurveLocalThread(t) != 0 || !CurveStatMem(a, t, &m)) return;
  const uint32_t* dsize = CurveBufferOf<uint32_t>(a, 4, 2);
  const auto* gains = CurveBufferOf<crvimg_ae_gains>(a, 5, AEGAIN_CURVE_NUM);
  const float* custom = CurveBufferOf<float>(a, 6, kAeCustomParams);
  // Set before the checks, so that a return below leaves a selection the later phases recognise as
  // missing.
  m.sel[0] = -1;
  if (dsize == nullptr || gains == nullptr || custom == nullptr || dsize[0] * dsize[1] == 0) return;
  const uint32_t n = dsize[0] * dsize[1];
  uint32_t s8 = 0, s16 = 0;
  CurveGroupTotals(m, t, &s8, &s16);
  // The mean of 8-bit codes with eight extra bits, which is the 16-bit scale SelectGainCurve
  // expects: a mean code of 100 gives 25600.
  const uint32_t src_mean = (s8 * 256u) / n;
  // The shift by 6 takes the 16-bit sum down to a 10-bit scale, so a mean of 6400 becomes 100.
  const float raw_mean = static_cast<float>((s16 + 32u) >> 6) / static_cast<float>(n);
  // A black frame has no raw mean: its index is that of the darkest mean
  // the scale resolves.
  const float lv = std::log2(custom[CUSTOM_EV_FACTOR] / std::max(raw_mean, 1.0f / static_cast<float>(n))) * 128.0f + 2048.0f;
  // Asks for the curve that lifts the frame's mean by the current luma ratio.
  SelectGainCurve(gains, static_cast<float>(src_mean), custom[CUSTOM_LUMA_RATIO], m.sel);
  // The index is 2048 plus 128 for each doubling of the factor over the raw mean, so a quotient of
  // 2 gives 2176. It is parked in the spare selection slot until LumaApplyPhase writes it out.
  m.sel[3] = lv;
  // Kept for the last phase: the means travel in the selection slots' room.
  m.a[0] = src_mean;
  // The totals were added up above and no later phase of this kernel reads the sums, so the slot
  // can be reused. LumaApplyPhase must read it back as a float.
  reinterpret_cast<float*>(m.b)[0] = raw_mean;
}

void LumaCurvePhase(const mtl::KernelArgs& a, const mtl::ThreadIds& t) {
  CurveGroupMem m;
  const auto* gains = CurveBufferOf<crvimg_ae_gains>(a, 5, AEGAIN_CURVE_NUM);
  // Nothing is built without a valid selection; the apply phase makes the same test and then
  // leaves the image alone.
  if (!CurveStatMem(a, t, &m) || gains == nullptr || m.sel[0] < 1) return;
  BuildSelectedCurve(gains, m, CurveLocalThread(t));
}

void LumaApplyPhase(const mtl::KernelArgs& a, const mtl::ThreadIds& t) {
  CurveGroupMem m;
  if (!CurveStatMem(a, t, &m) || m.sel[0] < 1) return;
  const uint16_t* st = CurveBufferOf<uint16_t>(a, 0, ICE_IDX);
  const uint32_t* dsize = CurveBufferOf<uint32_t>(a, 4, 2);
  // This binding is written as well as read, so the const helper is not used.
  auto* custom = a.buffer_length(6) >= kAeCustomParams * sizeof(float) ? a.buffer_as<float>(6) : nullptr;
  if (st == nullptr || dsize == nullptr || custom == nullptr) return;
  const uint32_t g = CurveLinearThread(t);
  // The groups computed identical means, and letting the first thread of the grid store them gives
  // the slots a single writer. SelectFromSlotsPhase reads the mean from here in later passes.
  if (g == 0) {
    custom[CUSTOM_SRC_MEAN] = static_cast<float>(m.a[0]);
    custom[CUSTOM_RAW_MEAN] = reinterpret_cast<const float*>(m.b)[0];
    custom[CUSTOM_LV_INDEX] = m.sel[3];
  }
  const uint32_t n = dsize[0] * dsize[1];
  if (2 * g >= n || a.buffer_length(1) < 4 * (g + 1) || a.buffer_length(3) < 4 * (g + 1)) return;
  const auto* src = a.buffer_as<const uint16_t>(1);
  auto* dst = a.buffer_as<uint16_t>(3);
  for (uint32_t k = 0; k < 2; ++k) {
    // The selected exposure curve gives a linear value and the gamma pairs finish it. Source and
    // destination are different buffers, so the linear statistics image stays available for the
    // passes that follow.
    dst[2 * g + k] = CurveShiftInterpPairs(st + GAMMA_IDX, CurveShiftInterp(m.curve, src[2 * g + k]));
  }
}

// The statistics image through fixed exposure and gamma curves, in place,
// with the group sums of the result.
void LeProcMeanPhase(const mtl::KernelArgs& a, const mtl::ThreadIds& t) {
  CurveGroupMem m;
  if (!CurveStatMem(a, t, &m)) return;
  const uint32_t tid = CurveLocalThread(t);
  // The second slot stays zero: this kernel has just one sum, and LeProcSumPhase stores just that
  // one.
  m.a[tid] = m.b[tid] = 0;
  const uint16_t* ae = CurveBufferOf<uint16_t>(a, 0, 256);
  const uint16_t* gma = CurveBufferOf<uint16_t>(a, 1, 256);
  const uint32_t* dsize = CurveBufferOf<uint32_t>(a, 4, 2);
  if (ae == nullptr || gma == nullptr || dsize == nullptr) return;
  const uint32_t g = CurveLinearThread(t);
  if (2 * g >= dsize[0] * dsize[1] || a.buffer_length(2) < 4 * (g + 1)) return;
  auto* image = a.buffer_as<uint16_t>(2);
  for (uint32_t k = 0; k < 2; ++k) {
    // The result replaces the input, so running the kernel twice applies the curves twice. Each
    // thread touches its own two pixels alone, so the order of the threads does not matter.
    image[2 * g + k] = CurveShiftInterp(gma, CurveShiftInterp(ae, image[2 * g + k]));
    m.a[tid] += image[2 * g + k];
  }
}

// Thread 0 writes the group's total of the first array into slot `group`
// of buffer kSums.
template <int kSums>
void GroupSumPhase(const mtl::KernelArgs& a, const mtl::ThreadIds& t) {
  CurveGroupMem m;
  if (CurveLocalThread(t) != 0 || !CurveStatMem(a, t, &m)) return;
  const uint32_t group = CurveGroupIndex(t);
  if (a.buffer_length(kSums) < 4 * (static_cast<size_t>(group) + 1)) return;
  CurveGroupTotals(m, t, &a.buffer_as<uint32_t>(kSums)[group], nullptr);
}

// Gives the phase an ordinary function name for buffer 3, shared by the two statistics kernels
// that sum their result.
void LeProcSumPhase(const mtl::KernelArgs& a, const mtl::ThreadIds& t) { GroupSumPhase<3>(a, t); }

// Selection from the parameter block's mean and luma ratio (buffer indices
// of the gains and the block given), then the selected curve.
template <int kGains, int kCustom>
void SelectFromSlotsPhase(const mtl::KernelArgs& a, const mtl::ThreadIds& t) {
  CurveGroupMem m;
  if (CurveLocalThread(t) != 0 || !CurveStatMem(a, t, &m)) return;
  // Marks the selection as missing until the buffers have been checked.
  m.sel[0] = -1;
  const auto* gains = CurveBufferOf<crvimg_ae_gains>(a, kGains, AEGAIN_CURVE_NUM);
  const float* custom = CurveBufferOf<float>(a, kCustom, kAeCustomParams);
  if (gains == nullptr || custom == nullptr) return;
  // The mean in the block is the one LumaApplyPhase stored, so the LumaTargetAeGamma kernel has to
  // run on the frame before the kernels that start with this phase.
  SelectGainCurve(gains, custom[CUSTOM_SRC_MEAN], custom[CUSTOM_LUMA_RATIO], m.sel);
}

template <int kGains>
void SelectedCurvePhase(const mtl::KernelArgs& a, const mtl::ThreadIds& t) {
  CurveGroupMem m;
  const auto* gains = CurveBufferOf<crvimg_ae_gains>(a, kGains, AEGAIN_CURVE_NUM);
  // Must follow SelectFromSlotsPhase in the phase list: it reads the selection that phase leaves
  // in threadgroup memory.
  if (!CurveStatMem(a, t, &m) || gains == nullptr || m.sel[0] < 1) return;
  BuildSelectedCurve(gains, m, CurveLocalThread(t));
}

// The statistics image in place through the selected curve and the gamma
// pairs, with the group sums of the result.
void LeProcGpuApplyPhase(const mtl::KernelArgs& a, const mtl::ThreadIds& t) {
  CurveGroupMem m;
  if (!CurveStatMem(a, t, &m)) return;
  const uint32_t tid = CurveLocalThread(t);
  // Cleared ahead of the selection test, so that the sum phase still yields zero when nothing was
  // selected.
  m.a[tid] = m.b[tid] = 0;
  const uint16_t* st = CurveBufferOf<uint16_t>(a, 1, ICE_IDX);
  const uint32_t* dsize = CurveBufferOf<uint32_t>(a, 4, 2);
  if (m.sel[0] < 1 || st == nullptr || dsize == nullptr) return;
  const uint32_t g = CurveLinearThread(t);
  if (2 * g >= dsize[0] * dsize[1] || a.buffer_length(2) < 4 * (g + 1)) return;
  auto* image = a.buffer_as<uint16_t>(2);
  for (uint32_t k = 0; k < 2; ++k) {
    // Overwrites the linear statistics image with its exposed, gamma-domain form; a reader that
    // needs the linear image has to come first.
    image[2 * g + k] = CurveShiftInterpPairs(st + GAMMA_IDX, CurveShiftInterp(m.curve, image[2 * g + k]));
    m.a[tid] += image[2 * g + k];
  }
}

// Packed face images (gamma domain) to linear, through the selected curve,
// and through the gamma pairs.
void FaceIgmaAeGmaPhase(const mtl::KernelArgs& a, const mtl::ThreadIds& t) {
  CurveGroupMem m;
  if (!CurveStatMem(a, t, &m) || m.sel[0] < 1) return;
  const uint16_t* st = CurveBufferOf<uint16_t>(a, 0, ICE_IDX);
  const uint32_t* size = CurveBufferOf<uint32_t>(a, 6, 2);
  if (st == nullptr || size == nullptr) return;
  // The host uploads 256 and the number of faces, so the face images are treated as one run of
  // values. With no faces the product is 0 and the threads return.
  const uint64_t values = static_cast<uint64_t>(size[0]) * size[1];
  const uint32_t g = CurveLinearThread(t);
  if (2ull * g >= values || a.buffer_length(3) < 4 * (g + 1) || a.buffer_length(4) < 4 * (g + 1) ||
      a.buffer_length(5) < 4 * (g + 1)) {
    return;
  }
  const auto* face = a.buffer_as<const uint16_t>(3);
  auto* ae = a.buffer_as<uint16_t>(4);
  auto* gma = a.buffer_as<uint16_t>(5);
  for (uint32_t k = 0; k < 2; ++k) {
    // The exposed linear value is kept besides its gamma form, because FaceGpuApplyPhase starts
    // from it to apply a second gain curve.
    const uint16_t e = CurveShiftInterp(m.curve, CurveShiftInterp(st + IGAMMA_IDX, face[2 * g + k]));
    ae[2 * g + k] = e;
    gma[2 * g + k] = CurveShiftInterpPairs(st + GAMMA_IDX, e);
  }
}

// One face: the mean of its current gamma image picks two neighbouring gain
// curves (ratio 1); its exposure values go through both, mixed, then gamma.
void FaceGpuMeanPhase(const mtl::KernelArgs& a, const mtl::ThreadIds& t) {
  CurveGroupMem m;
  if (!CurveStatMem(a, t, &m)) return;
  const uint32_t tid = CurveLocalThread(t);
  m.a[tid] = m.b[tid] = 0;
  // One 16 x 16 face has 256 values, two a thread, so 128 threads cover it and further ones
  // contribute zero.
  if (tid >= 128 || a.buffer_length(3) < 4 * (tid + 1)) return;
  const auto* gma = a.buffer_as<const uint16_t>(3);
  m.a[tid] = static_cast<uint32_t>(gma[2 * tid]) + gma[2 * tid + 1];
}

void FaceGpuSelectPhase(const mtl::KernelArgs& a, const mtl::ThreadIds& t) {
  CurveGroupMem m;
  if (CurveLocalThread(t) != 0 || !CurveStatMem(a, t, &m)) return;
  m.sel[0] = -1;
  const auto* gains = CurveBufferOf<crvimg_ae_gains>(a, 4, AEGAIN_CURVE_NUM);
  if (gains == nullptr) return;
  uint32_t total = 0;
  CurveGroupTotals(m, t, &total, nullptr);
  // The sum covers 256 values, so this is the face's mean on the 16-bit scale.
  const float mean = static_cast<float>(total) / 256.0f;
  // A ratio of 1 makes the target the mean itself: the curves chosen are the two whose outputs at
  // that level lie around it.
  SelectGainCurve(gains, mean, 1.0f, m.sel);
  // The mean goes to a buffer of its own; ApplyFaceAeMetal reads it on the host as the face's
  // gamma mean.
  if (a.buffer_length(5) >= sizeof(float)) a.buffer_as<float>(5)[0] = mean;
}

void FaceGpuApplyPhase(const mtl::KernelArgs& a, const mtl::ThreadIds& t) {
  CurveGroupMem m;
  const uint32_t tid = CurveLocalThread(t);
  if (!CurveStatMem(a, t, &m) || m.sel[0] < 1 || tid >= 128) return;
  const uint16_t* st = CurveBufferOf<uint16_t>(a, 1, ICE_IDX);
  const auto* gains = CurveBufferOf<crvimg_ae_gains>(a, 4, AEGAIN_CURVE_NUM);
  if (st == nullptr || gains == nullptr || a.buffer_length(2) < 4 * (tid + 1) || a.buffer_length(3) < 4 * (tid + 1)) return;
  const auto* ae = a.buffer_as<const uint16_t>(2);
  auto* gma = a.buffer_as<uint16_t>(3);
  const int k = static_cast<int>(m.sel[0]);
  for (uint32_t j = 0; j < 2; ++j) {
    const uint16_t v = ae[2 * tid + j];
    // Both curves are interpolated at the value itself and then mixed. No curve is built in
    // threadgroup memory, which this kernel's 128 threads could not fill.
    const float lo = CurveShiftInterp(gains[k - 1].curve, v), hi = CurveShiftInterp(gains[k].curve, v);
    const float mixed = std::trunc(hi * m.sel[1] + lo * m.sel[2]);
    // Replaces the gamma image that FaceGpuMeanPhase measured, so the mean has to be taken before
    // this phase runs.
    gma[2 * tid + j] = CurveShiftInterpPairs(st + GAMMA_IDX, static_cast<uint32_t>(mixed));
  }
}

// --- Face images of the statistics pass -----------------------------------------

// The four channels of a texture at normalised (u, v): clamped to the edge,
// linear filter.
inline mtl::float4 CurveSample4(const mtl::Texture& t, float u, float v) {
  // The same half-texel convention and edge handling as CurveSampleLinear, for the four channels
  // at once.
  const float x = u * static_cast<float>(t.width()) - 0.5f, y = v * static_cast<float>(t.height()) - 0.5f;
  const float fx = std::floor(x), fy = std::floor(y);
  const float ax = x - fx, ay = y - fy;
  const int x0 = std::clamp(static_cast<int>(fx), 0, t.width() - 1), x1 = std::clamp(static_cast<int>(fx) + 1, 0, t.width() - 1);
  const int y0 = std::clamp(static_cast<int>(fy), 0, t.height() - 1), y1 = std::clamp(static_cast<int>(fy) + 1, 0, t.height() - 1);
  return mtl::mix(mtl::mix(t.Read(x0, y0), t.Read(x1, y0), ax), mtl::mix(t.Read(x0, y1), t.Read(x1, y1), ax), ay);
}

// A face-lattice sample at rectangle offset (a, b) in source pixels.
inline mtl::float4 CurveFaceSample(const mtl::Texture& t, const uint32_t* roi, float a, float b) {
  // An offset of 0 hits the centre of the rectangle's first pixel. Positions outside the frame
  // repeat the edge texels.
  return CurveSample4(t, (static_cast<float>(roi[0]) + a + 0.5f) / static_cast<float>(t.width()),
                      (static_cast<float>(roi[1]) + b + 0.5f) / static_cast<float>(t.height()));
}

// Result 0..255, which makes it usable directly as an index into the inverse gamma entries.
inline uint32_t CurveRound255(float c) { return static_cast<uint32_t>(CurveRound(std::clamp(c, 0.0f, 1.0f) * 255.0f)); }

// 16 x 16 linear face image: area means of the 8-bit gray over a 128 x 128
// lattice of the rectangle, each mean through the inverse gamma elements.
// Grid 64 x 128 in groups of 8 x 8: a group makes one output pair from two
// 8 x 8 blocks of samples.
void GetAeFaceNoGmaBlock(const mtl::KernelArgs& a, const mtl::GridBlock& b) {
  const uint16_t* st = CurveBufferOf<uint16_t>(a, 0, GAMMA_IDX);
  const uint32_t* roi = CurveBufferOf<uint32_t>(a, 1, 4);
  mtl::Texture* src = a.texture(0);
  // 512 bytes are the 256 values of one face image; the host binds the buffer at that face's
  // offset.
  if (st == nullptr || roi == nullptr || src == nullptr || a.buffer_length(2) < 512) return;
  auto* dst = a.buffer_as<uint16_t>(2);
  // Distance between lattice points in source pixels. It drops below 1 for rectangles smaller than
  // 128, and the samples are then interpolated between pixels.
  const float sw = static_cast<float>(roi[2]) / 128.0f, sh = static_cast<float>(roi[3]) / 128.0f;
  // Whole groups whose first thread lies in the block.
  for (uint32_t gy = (b.y_begin + 7) / 8; gy < 16 && 8 * gy < b.y_end; ++gy) {
    // Rounding the start up assigns a group to the block that holds its first thread. A block
    // starting at thread 4 begins with group 1, so a group split between blocks is computed once.
    for (uint32_t gx = (b.x_begin + 7) / 8; gx < 8 && 8 * gx < b.x_end; ++gx) {
      uint32_t sums[2] = {0, 0};
      for (uint32_t r = 0; r < 8; ++r) {
        const float row = static_cast<float>(8 * gy + r) * sh;
        for (uint32_t j = 0; j < 16; ++j) {
          const mtl::float4 c = CurveFaceSample(*src, roi, static_cast<float>(16 * gx + j) * sw, row);
          // The first eight samples of a row go to the left output pixel, the next eight to the
          // right one.
          sums[j / 8] += CurveGray16(CurveRound255(c.x), CurveRound255(c.y), CurveRound255(c.z));
        }
      }
      // The rounded mean of 64 samples is taken on 8-bit codes and linearised afterwards. Eight
      // pairs make a row of 16, so group (2, 1) writes values 20 and 21.
      for (int k = 0; k < 2; ++k) dst[2 * (gy * 8 + gx) + k] = st[IGAMMA_IDX + std::min<uint32_t>((sums[k] + 32) / 64, 255)];
    }
  }
}

// 64 x 64 linear tone image of the face rectangle: one sample a pixel,
// linearised per channel, then its gray.
void GetToneFaceNogmaBlock(const mtl::KernelArgs& a, const mtl::GridBlock& b) {
  const uint16_t* st = CurveBufferOf<uint16_t>(a, 0, GAMMA_IDX);
  const auto* info = CurveBufferOf<FaceAeRoi>(a, 2, 1);
  mtl::Texture* src = a.texture(0);
  // A tone image has 64 x 64 16-bit values, 8192 bytes. The dispatch is a single row, so blocks
  // further down have no work.
  if (st == nullptr || info == nullptr || src == nullptr || a.buffer_length(1) < 8192 || b.y_begin > 0) return;
  auto* dst = a.buffer_as<uint16_t>(1);
  const uint32_t roi[4] = {static_cast<uint32_t>(info->face_roi[0]), static_cast<uint32_t>(info->face_roi[1]),
                           static_cast<uint32_t>(info->face_roi[2]), static_cast<uint32_t>(info->face_roi[3])};
  const float sw = static_cast<float>(roi[2]) / 64.0f, sh = static_cast<float>(roi[3]) / 64.0f;
  for (uint32_t t = b.x_begin; t < std::min<uint32_t>(b.x_end, 2048); ++t) {
    // Thirty-two pairs make one row of 64: thread 33 fills columns 2 and 3 of row 1.
    const uint32_t row = t / 32, c = t % 32;
    for (uint32_t k = 0; k < 2; ++k) {
      const mtl::float4 p = CurveFaceSample(*src, roi, static_cast<float>(2 * c + k) * sw, static_cast<float>(row) * sh);
      // Linearised per channel before the gray is formed. GetAeFaceNoGmaBlock does it the other
      // way round, so the two images are not scaled copies of each other.
      dst[2 * t + k] = static_cast<uint16_t>(
          CurveGray16(st[IGAMMA_IDX + CurveRound255(p.x)], st[IGAMMA_IDX + CurveRound255(p.y)], st[IGAMMA_IDX + CurveRound255(p.z)]));
    }
  }
}

// --- White-balance means of the statistics image ---------------------------------

// One threadgroup of 16 x 16 threads a cell of the grid; the lattice has
// twice the grid's threads a side and each thread takes a 2 x 2 patch of it,
// every channel rounded to 8 bits and linearised through the inverse gamma
// elements.
constexpr uint32_t kCurveAwbSide = 16;
// Three 32-bit sums for each of the 256 threads, 3072 bytes. The host reserves exactly this
// amount.
constexpr size_t kCurveAwbGroupBytes = 3 * sizeof(uint32_t) * kCurveAwbSide * kCurveAwbSide;

void AwbCellSamplesPhase(const mtl::KernelArgs& a, const mtl::ThreadIds& t) {
  if (a.threadgroup_length(0) < 3 * sizeof(uint32_t) * t.group_size.x * t.group_size.y) return;
  uint32_t* sums = reinterpret_cast<uint32_t*>(a.threadgroup(0)) + 3 * CurveLocalThread(t);
  // Cleared before the early return, since AwbCellMeanPhase adds the sums of the whole group.
  sums[0] = sums[1] = sums[2] = 0;
  const uint16_t* st = CurveBufferOf<uint16_t>(a, 0, GAMMA_IDX);
  mtl::Texture* src = a.texture(0);
  if (st == nullptr || src == nullptr) return;
  // Width of the sampling lattice: 32 cells of 16 threads give 512 threads and 1024 lattice
  // columns, whatever the size of the texture.
  const float w2 = 2.0f * static_cast<float>(t.group_size.x * t.group_count.x);
  const float h2 = 2.0f * static_cast<float>(t.group_size.y * t.group_count.y);
  const float x0 = (2.0f * static_cast<float>(t.gid.x) + 0.5f) / w2;
  const float y0 = (2.0f * static_cast<float>(t.gid.y) + 0.5f) / h2;
  for (int j = 0; j < 4; ++j) {
    // Bit 1 of j moves one lattice step to the right and bit 0 one step down.
    const mtl::float4 c = CurveSample4(*src, x0 + ((j & 2) != 0 ? 1.0f / w2 : 0.0f), y0 + ((j & 1) != 0 ? 1.0f / h2 : 0.0f));
    for (int k = 0; k < 3; ++k) sums[k] += st[IGAMMA_IDX + CurveRound255(c[k])];
  }
}

// The cell's mean of its 1024 linear values on the 8-bit scale (a rounded
// shift by 18), written as (blue, green, red, 255).
void AwbCellMeanPhase(const mtl::KernelArgs& a, const mtl::ThreadIds& t) {
  const uint32_t n = t.group_size.x * t.group_size.y;
  if (CurveLocalThread(t) != 0 || a.threadgroup_length(0) < 3 * sizeof(uint32_t) * n) return;
  const uint32_t cell = CurveGroupIndex(t);
  // Four output bytes per cell, so a cell beyond the end of the buffer is dropped.
  if (a.buffer_length(1) < 4 * (static_cast<size_t>(cell) + 1)) return;
  const auto* sums = reinterpret_cast<const uint32_t*>(a.threadgroup(0));
  uint8_t* out = a.buffer_as<uint8_t>(1) + 4 * static_cast<size_t>(cell);
  for (int k = 0; k < 3; ++k) {
    uint32_t total = 0;
    for (uint32_t i = 0; i < n; ++i) total += sums[3 * i + k];
    // The shift combines the division by 1024 samples with the step from 16 to 8 bits, so it is
    // right only for groups of 16 x 16 threads. At full scale it rounds to 256, hence the limit.
    // The largest total is about 67 million and fits in 32 bits.
    out[k] = static_cast<uint8_t>(std::min<uint32_t>(255, (total + (1u << 17)) >> 18));
  }
  out[3] = 255;
}

// --- Kernels no pass of the back end encodes ------------------------------------

// The float chain of an 8-bit frame with one face: the face's curves give
// the pixel a gain of their own, blended with 1 through the weight map.
// The rectangle is given as origin and size; `fixed_weight` maps a position
// inside it straight into the weight map, otherwise through the offset and
// scale of `wroi`. With `face_first` the face curve runs through gamma and
// back (exposure, gamma, tone, inverse gamma), as it is made for the frame
// in the gamma domain.
struct FaceLutCurves {
  // Each pointer stands for 256 floats on the 8-bit scale. The kernels fill the struct by position
  // from different buffer slots, so a change of the member order has to be followed in both
  // initialisers.
  const float* inv;
  const float* ae;
  const float* tone;
  const float* gma;
  const float* face_ae;
  const float* face_tone;
};

// (rx, ry) is the pixel's place in the rectangle of size (rw, rh); the
// face applies where it lies inside.
inline void FaceLutPixel(const FaceLutCurves& c, const mtl::Texture& src, const mtl::Texture* wmap, mtl::Texture& dst,
                         int x, int y, int64_t rx, int64_t ry, uint32_t rw, uint32_t rh, const float* wroi,
                         bool through_gamma) {
  // Works on a single pixel, so the full-frame and the rectangle kernel share one definition of
  // the chain. The curves, the source and the destination must be valid; the weight map and `wroi`
  // may be null.
  float s[3], d[3];
  CurveTexel8(src, x, y, s);
  for (int k = 0; k < 3; ++k) d[k] = CurveInterpFloat(c.inv, std::trunc(std::trunc(s[k]) * 65535.0f / 255.0f));
  const float gray = CurveGrayf(d[0], d[1], d[2]);
  // A black pixel keeps its colour: no gain of the curves or of the face.
  float gain = 1.0f;
  if (gray > 0) {
    // The gain of the frame's own curves, exposure and then tone, relative to the linear gray.
    gain = CurveInterpFloat(c.tone, CurveInterpFloat(c.ae, gray)) / gray;
    // rx and ry are signed and may be negative when the pixel lies left of or above the rectangle.
    const bool inside = rx >= 0 && ry >= 0 && rx < rw && ry < rh;
    if (inside) {
      float f = CurveInterpFloat(c.face_ae, gray);
      // In this form the face tone curve is indexed by a gamma-domain value, and the inverse gamma
      // afterwards makes the result comparable with the linear gray again. The other form stays in
      // linear light throughout.
      if (through_gamma) {
        f = CurveInterpFloat(c.face_tone, CurveInterpFloat(c.gma, f));
        f = CurveInterpFloat(c.inv, f);
      } else {
        f = CurveInterpFloat(c.face_tone, f);
      }
      float g = f / gray;
      float qx = (static_cast<float>(rx) + 0.5f) / static_cast<float>(rw);
      float qy = (static_cast<float>(ry) + 0.5f) / static_cast<float>(rh);
      // Maps the position into this face's part of a shared weight map; without `wroi` the map is
      // taken to cover just this rectangle.
      if (wroi != nullptr) {
        qx = wroi[0] + qx * wroi[2];
        qy = wroi[1] + qy * wroi[3];
      }
      const float w = wmap == nullptr ? 1.0f : CurveSampleLinear(*wmap, qx, qy);
      // At weight 1 the face has no influence and at weight 0 it has its full effect.
      g = w + (1 - w) * g;
      gain *= g;
    }
  }
  float out[3];
  for (int k = 0; k < 3; ++k) {
    const float m = std::clamp(d[k] * gain, 0.0f, 65535.0f);
    out[k] = CurveRound(CurveInterpFloat(c.gma, m) * 255.0f / 65535.0f);
  }
  CurveWrite8(dst, x, y, out);
}

// Every pixel of the frame; the face rectangle (x, y, width, height) in
// buffer 6.
void ApplyAeTonemapMixBlock(const mtl::KernelArgs& a, const mtl::GridBlock& b) {
  // Here the face curves are in buffers 3 and 4 and gamma in 5, while ApplyAeTonemapFaceBlock has
  // gamma in 3 and the face curves in 4 and 5. The two kernels cannot share one set of bindings.
  FaceLutCurves c{CurveBufferOf<float>(a, 0, 256), CurveBufferOf<float>(a, 1, 256), CurveBufferOf<float>(a, 2, 256),
                  CurveBufferOf<float>(a, 5, 256), CurveBufferOf<float>(a, 3, 256), CurveBufferOf<float>(a, 4, 256)};
  const uint32_t* roi = CurveBufferOf<uint32_t>(a, 6, 4);
  mtl::Texture* src = a.texture(0);
  mtl::Texture* wmap = a.texture(1);
  mtl::Texture* dst = a.texture(2);
  if (c.inv == nullptr || c.ae == nullptr || c.tone == nullptr || c.gma == nullptr || c.face_ae == nullptr ||
      c.face_tone == nullptr || roi == nullptr || src == nullptr || dst == nullptr) {
    return;
  }
  const uint32_t xe = std::min<uint32_t>({b.x_end, static_cast<uint32_t>(dst->width()), static_cast<uint32_t>(src->width())});
  const uint32_t ye = std::min<uint32_t>({b.y_end, static_cast<uint32_t>(dst->height()), static_cast<uint32_t>(src->height())});
  for (uint32_t y = b.y_begin; y < ye; ++y) {
    for (uint32_t x = b.x_begin; x < xe; ++x) {
      // The 64-bit differences keep their sign, so a pixel before the rectangle gets a negative
      // position rather than a wrapped one.
      FaceLutPixel(c, *src, wmap, *dst, static_cast<int>(x), static_cast<int>(y), int64_t{x} - roi[0], int64_t{y} - roi[1],
                   roi[2], roi[3], nullptr, false);
    }
  }
}

// Only the face rectangle: the grid covers it, grid position plus the
// rectangle's origin is the pixel; the rest of the frame is not touched.
void ApplyAeTonemapFaceBlock(const mtl::KernelArgs& a, const mtl::GridBlock& b) {
  FaceLutCurves c{CurveBufferOf<float>(a, 0, 256), CurveBufferOf<float>(a, 1, 256), CurveBufferOf<float>(a, 2, 256),
                  CurveBufferOf<float>(a, 3, 256), CurveBufferOf<float>(a, 4, 256), CurveBufferOf<float>(a, 5, 256)};
  // Read as signed values, so a rectangle may start left of or above the frame.
  const int32_t* r = CurveBufferOf<int32_t>(a, 6, 4);
  const float* wroi = CurveBufferOf<float>(a, 7, 4);
  mtl::Texture* src = a.texture(0);
  mtl::Texture* wmap = a.texture(1);
  mtl::Texture* dst = a.texture(2);
  if (c.inv == nullptr || c.ae == nullptr || c.tone == nullptr || c.gma == nullptr || c.face_ae == nullptr ||
      c.face_tone == nullptr || r == nullptr || wroi == nullptr || src == nullptr || dst == nullptr) {
    return;
  }
  const uint32_t rw = static_cast<uint32_t>(r[2]), rh = static_cast<uint32_t>(r[3]);
  const int64_t w = std::min(dst->width(), src->width()), h = std::min(dst->height(), src->height());
  const uint32_t xe = std::min(b.x_end, rw), ye = std::min(b.y_end, rh);
  // Pixels of the rectangle that lie outside the frame are skipped.
  for (uint32_t gy = b.y_begin; gy < ye; ++gy) {
    // The sum is formed in 64 bits, so a negative origin gives a negative line, which the next
    // test skips.
    const int64_t y = int64_t{gy} + r[1];
    if (y < 0 || y >= h) continue;
    for (uint32_t gx = b.x_begin; gx < xe; ++gx) {
      const int64_t x = int64_t{gx} + r[0];
      if (x < 0 || x >= w) continue;
      // The grid position is the place inside the rectangle, so it is passed on as it is, and the
      // weight stays aligned when part of the rectangle falls outside the frame.
      FaceLutPixel(c, *src, wmap, *dst, static_cast<int>(x), static_cast<int>(y), gx, gy, rw, rh, wroi, true);
    }
  }
}

// Statistics image of 8-bit texels through 8-bit curves: pixels 2t and
// 2t + 1 give the linear gray pairs and the group's sums of source and raw
// gray, as the float form does with the static block.
void StatGrayU8Phase(const mtl::KernelArgs& a, const mtl::ThreadIds& t) {
  CurveGroupMem m;
  if (!CurveStatMem(a, t, &m)) return;
  const uint32_t tid = CurveLocalThread(t);
  // Zeroed first for StatSumsPhase, which this kernel shares with the form that reads the static
  // block.
  m.a[tid] = m.b[tid] = 0;
  const uint8_t* inv_ce = CurveBufferOf<uint8_t>(a, 0, 256);
  const uint8_t* inv = CurveBufferOf<uint8_t>(a, 1, 256);
  const uint32_t* dsize = CurveBufferOf<uint32_t>(a, 4, 2);
  mtl::Texture* src = a.texture(0);
  if (inv_ce == nullptr || inv == nullptr || dsize == nullptr || src == nullptr || dsize[0] == 0) return;
  const uint32_t n = dsize[0] * dsize[1], g = CurveLinearThread(t);
  if (2 * g >= n || a.buffer_length(2) < 4 * (g + 1)) return;
  auto* image = a.buffer_as<uint16_t>(2);
  for (uint32_t k = 0; k < 2; ++k) {
    const uint32_t p = 2 * g + k, x = p % dsize[0], y = p / dsize[0];
    const mtl::float4 c = src->Read(static_cast<int>(x), static_cast<int>(y));
    uint32_t s[3], d[3], r[3];
    for (int ch = 0; ch < 3; ++ch) {
      s[ch] = static_cast<uint32_t>(std::clamp(c[ch], 0.0f, 255.0f));
      // The factor 257 puts the 8-bit code on the 16-bit scale, where it falls exactly on a curve
      // entry: code 128 becomes 32896 and reads entry 128.
      d[ch] = Interp8To16(inv, s[ch] * 257u);
      r[ch] = Interp8To16(inv_ce, d[ch]);
    }
    image[2 * g + k] = static_cast<uint16_t>(CurveGray16(d[0], d[1], d[2]));
    m.a[tid] += CurveGray16(s[0], s[1], s[2]);
    m.b[tid] += CurveGray16(r[0], r[1], r[2]);
  }
}

// The statistics image from one buffer to another through fixed exposure
// and gamma curves; no sums.
void LumaTargetFixedPhase(const mtl::KernelArgs& a, const mtl::ThreadIds& t) {
  // No threadgroup memory is touched, so this kernel can be dispatched without reserving it.
  const uint16_t* ae = CurveBufferOf<uint16_t>(a, 0, 256);
  const uint16_t* gma = CurveBufferOf<uint16_t>(a, 1, 256);
  const uint32_t* dsize = CurveBufferOf<uint32_t>(a, 4, 2);
  if (ae == nullptr || gma == nullptr || dsize == nullptr) return;
  const uint32_t g = CurveLinearThread(t);
  if (2ull * g >= static_cast<uint64_t>(dsize[0]) * dsize[1] || a.buffer_length(2) < 4 * (g + 1) ||
      a.buffer_length(3) < 4 * (g + 1)) {
    return;
  }
  const auto* src = a.buffer_as<const uint16_t>(2);
  auto* dst = a.buffer_as<uint16_t>(3);
  // The source buffer keeps its linear image, in contrast to LeProcMeanPhase, which applies the
  // same two curves in place.
  for (uint32_t k = 0; k < 2; ++k) dst[2 * g + k] = CurveShiftInterp(gma, CurveShiftInterp(ae, src[2 * g + k]));
}

// 64 x 64 8-bit image of the face rectangle after exposure: thread t of the
// first 1024 takes four samples of row t / 16, linearised, exposed, through
// gamma and rounded to 8 bits; the group's sum of the bytes.
void FaceRoiMeanU8Phase(const mtl::KernelArgs& a, const mtl::ThreadIds& t) {
  CurveGroupMem m;
  if (!CurveStatMem(a, t, &m)) return;
  const uint32_t tid = CurveLocalThread(t);
  m.a[tid] = m.b[tid] = 0;
  const uint16_t* st = CurveBufferOf<uint16_t>(a, 0, ICE_IDX);
  const uint16_t* ae = CurveBufferOf<uint16_t>(a, 1, 256);
  const auto* info = CurveBufferOf<FaceAeRoi>(a, 5, 1);
  mtl::Texture* src = a.texture(0);
  const uint32_t g = CurveLinearThread(t);
  // 1024 threads with four pixels each make the 64 x 64 image; later threads leave their sum at
  // zero.
  if (st == nullptr || ae == nullptr || info == nullptr || src == nullptr || g >= 1024 || a.buffer_length(3) < 4 * (g + 1)) {
    return;
  }
  const uint32_t roi[4] = {static_cast<uint32_t>(info->face_roi[0]), static_cast<uint32_t>(info->face_roi[1]),
                           static_cast<uint32_t>(info->face_roi[2]), static_cast<uint32_t>(info->face_roi[3])};
  const uint32_t row = g / 16, c = g % 16;
  uint8_t* out = a.buffer_as<uint8_t>(3) + 4 * static_cast<size_t>(g);
  for (uint32_t k = 0; k < 4; ++k) {
    // Column 4c + k of 64, scaled to the rectangle. In a rectangle 128 wide, c = 1 and k = 1
    // sample 10 pixels from its left edge.
    const mtl::float4 p = CurveFaceSample(*src, roi, static_cast<float>(roi[2] * (4 * c + k)) / 64.0f,
                                          static_cast<float>(roi[3] * row) / 64.0f);
    const uint32_t gray = CurveGray16(st[IGAMMA_IDX + CurveRound255(p.x)], st[IGAMMA_IDX + CurveRound255(p.y)],
                                      st[IGAMMA_IDX + CurveRound255(p.z)]);
    const uint32_t v = CurveShiftInterpPairs(st + GAMMA_IDX, CurveShiftInterp(ae, gray));
    // Rounded to 8 bits. Values close to 65535 round up to 256 and are limited to 255.
    out[k] = static_cast<uint8_t>(std::min<uint32_t>((v + 128) / 256, 255));
    m.a[tid] += out[k];
  }
}

// The face rectangle's own pixels in row-major order, two a thread, through
// the float chain of the gray (inverse gamma, gray, exposure, gamma); past
// the rectangle a thread writes zeros.
void FaceRoiMeanFloatPhase(const mtl::KernelArgs& a, const mtl::ThreadIds& t) {
  // Unlike the 8-bit form it does not resample: it walks the rectangle at its own size, so the
  // output needs room for as many values as the rectangle has pixels.
  CurveGroupMem m;
  if (!CurveStatMem(a, t, &m)) return;
  const uint32_t tid = CurveLocalThread(t);
  m.a[tid] = m.b[tid] = 0;
  const float* inv = CurveBufferOf<float>(a, 0, 256);
  const float* ae = CurveBufferOf<float>(a, 1, 256);
  const float* gma = CurveBufferOf<float>(a, 2, 256);
  const uint32_t* roi = CurveBufferOf<uint32_t>(a, 5, 4);
  mtl::Texture* src = a.texture(0);
  const uint32_t g = CurveLinearThread(t);
  if (inv == nullptr || ae == nullptr || gma == nullptr || roi == nullptr || src == nullptr || a.buffer_length(3) < 4 * (g + 1)) {
    return;
  }
  auto* out = a.buffer_as<uint16_t>(3);
  const uint64_t pixels = static_cast<uint64_t>(roi[2]) * roi[3];
  for (uint32_t k = 0; k < 2; ++k) {
    const uint64_t i = 2ull * g + k;
    uint16_t v = 0;
    // Also protects the division below: a rectangle of zero width has no pixels, so the remainder
    // by roi[2] is not evaluated.
    if (i < pixels) {
      const uint64_t x = roi[0] + i % roi[2], y = roi[1] + i / roi[2];
      // A pixel of the rectangle that lies outside the frame stays 0 in the output and adds
      // nothing to the sum.
      if (x < static_cast<uint64_t>(src->width()) && y < static_cast<uint64_t>(src->height())) {
        float s[3], d[3];
        CurveTexel8(*src, static_cast<int>(x), static_cast<int>(y), s);
        for (int ch = 0; ch < 3; ++ch) d[ch] = CurveInterpFloat(inv, std::trunc(std::trunc(s[ch]) * 65535.0f / 255.0f));
        const float e = CurveInterpFloat(gma, CurveInterpFloat(ae, CurveGrayf(d[0], d[1], d[2])));
        v = static_cast<uint16_t>(std::clamp(std::trunc(e), 0.0f, 65535.0f));
      }
    }
    out[2 * g + k] = v;
    m.a[tid] += v;
  }
}

// Packed 16-bit face images through fixed exposure and gamma curves, to 8
// bits: four values a thread.
void FaceBufAeGmaU8Phase(const mtl::KernelArgs& a, const mtl::ThreadIds& t) {
  const uint16_t* ae = CurveBufferOf<uint16_t>(a, 0, 256);
  const uint16_t* gma = CurveBufferOf<uint16_t>(a, 1, 256);
  const uint32_t* size = CurveBufferOf<uint32_t>(a, 4, 2);
  if (ae == nullptr || gma == nullptr || size == nullptr) return;
  const uint32_t g = CurveLinearThread(t);
  // Four 16-bit inputs and four 8-bit outputs a thread, hence eight bytes on one side and four on
  // the other.
  if (4ull * g >= static_cast<uint64_t>(size[0]) * size[1] || a.buffer_length(2) < 8 * (g + 1) ||
      a.buffer_length(3) < 4 * (g + 1)) {
    return;
  }
  const auto* face = a.buffer_as<const uint16_t>(2);
  uint8_t* out = a.buffer_as<uint8_t>(3) + 4 * static_cast<size_t>(g);
  for (uint32_t k = 0; k < 4; ++k) {
    const uint32_t v = CurveShiftInterp(gma, CurveShiftInterp(ae, face[4 * g + k]));
    out[k] = static_cast<uint8_t>(std::min<uint32_t>((v + 128) / 256, 255));
  }
}

// The order of `phases` is part of the kernel: later phases read what earlier ones leave in
// threadgroup memory.
void RegisterCurvePhases(const char* name, std::vector<mtl::KernelPhase> phases) {
  mtl::KernelDef def;
  def.phases = std::move(phases);
  mtl::RegisterKernel(name, def);
}

// For kernels whose threads are independent and can be run as blocks of the grid, without
// threadgroup memory.
void RegisterCurveBlock(const char* name, mtl::KernelBlock block) {
  mtl::KernelDef def;
  def.block = std::move(block);
  mtl::RegisterKernel(name, def);
}

// --- Host side ------------------------------------------------------------------

constexpr uint32_t kCurveStatSide = 64;                           // statistics image side
// 64 x 64 pixels in pairs give 2048 threads, which is also the size of the tone image dispatch.
constexpr uint32_t kCurveStatPairs = kCurveStatSide * kCurveStatSide / 2;   // one thread a pixel pair
// 32 x 24 gives 768 cells, each written as four bytes.
constexpr uint32_t kCurveAwbCols = 32, kCurveAwbRows = 24;  // the white-balance grid
constexpr uint32_t kCurveAwbCells = kCurveAwbCols * kCurveAwbRows;
constexpr uint32_t kCurveFaceImageBytes = 16 * 16 * 2;
constexpr uint32_t kCurveToneImageBytes = 64 * 64 * 2;

// A one-row curve of 256 entries as 16-bit values, or empty.
cv::Mat Curve16(const cv::Mat& c) {
  // Any shape is accepted as long as it holds 256 values in total. An empty result is the error
  // signal, and UploadStaticCurves tests for it.
  if (c.empty() || c.total() * c.channels() != 256) return cv::Mat();
  cv::Mat t;
  // Values are converted to 16 bits with saturation and not rescaled, so an 8-bit curve would keep
  // its 0..255 range.
  c.reshape(1, 1).convertTo(t, CV_16U);
  // The callers read the data pointer as one block of 512 bytes, so the row has to be continuous.
  return t.isContinuous() ? t : t.clone();
}

}  // namespace

// Entries 5, 7, 9 become the pairs (5, 7), (7, 9), (9, 9). A reader then finds both ends of a
// segment next to each other, and the repeated last value makes the curve flat past its end.
void convertLUTToLutPair(const cv::Mat& lut, cv::Mat& pairs) {
  cv::Mat flat;
  lut.reshape(1, 1).convertTo(flat, CV_16U);
  if (!flat.isContinuous()) flat = flat.clone();
  const int n = flat.cols;
  pairs.create(1, 2 * n, CV_16U);
  // Without entries the closing line would write before the start of the row.
  if (n == 0) return;
  const uint16_t* c = flat.ptr<uint16_t>(0);
  uint16_t* p = pairs.ptr<uint16_t>(0);
  for (int i = 0; i + 1 < n; ++i) {
    p[2 * i] = c[i];
    p[2 * i + 1] = c[i + 1];
  }
  // The last entry has no right neighbour and is paired with itself; the shift helpers depend on
  // it for inputs of 65280 and above.
  p[2 * n - 2] = p[2 * n - 1] = c[n - 1];
}

// Fills the slots the tone-mapping kernels use for luma and for the way between YUV and RGB. An
// unknown encoding or range returns false and leaves the block as it was.
bool AeColourConversionSlots(int yuv_enc, int color_range, float* custom) {
  struct Tables {
    float rgb2yuv[9], yuv2rgb[9], offset;
  };
  // The first index picks the BT.601 or BT.709 coefficients, the second full range or limited
  // range. Each entry holds both directions, so the matrices of a pair must be changed together or
  // an NV12 frame would shift in colour on its way through.
  static const Tables kTables[2][2] = {
      {{{0.299f, 0.587f, 0.114f, -0.168736f, -0.331264f, 0.5f, 0.5f, -0.418688f, -0.081312f},
        {1, 0, 1.402f, 1, -0.344136f, -0.714136f, 1, 1.772f, 0},
        0.0f},
       {{0.256788f, 0.504129f, 0.097906f, -0.148223f, -0.290993f, 0.439216f, 0.439216f, -0.367788f, -0.071427f},
        {1.16438f, 0, 1.59603f, 1.16438f, -0.391762f, -0.812968f, 1.16438f, 2.01723f, 0},
        0.0625f}},
      {{{0.2126f, 0.7152f, 0.0722f, -0.114572f, -0.385428f, 0.5f, 0.5f, -0.454153f, -0.045847f},
        {1, 0, 1.5748f, 1, -0.187324f, -0.468124f, 1, 1.8556f, 0},
        0.0f},
       {{0.182586f, 0.614231f, 0.062007f, -0.100644f, -0.338572f, 0.439216f, 0.439216f, -0.398942f, -0.040274f},
        {1.16438f, 0, 1.79274f, 1.16438f, -0.213249f, -0.532909f, 1.16438f, 2.1124f, 0},
        0.0625f}}};
  // Checked before the table is indexed.
  if (custom == nullptr || yuv_enc < 0 || yuv_enc > 1 || color_range < 0 || color_range > 1) return false;
  const Tables& t = kTables[yuv_enc][color_range];
  std::memcpy(custom + CUSTOM_YUV_OFS, t.rgb2yuv, sizeof(t.rgb2yuv));
  // The offset follows the nine coefficients, at index 9 of the row, where the NV12 kernel adds it
  // to the new luma.
  custom[CUSTOM_YUV_OFS + 9] = t.offset;
  std::memcpy(custom + CUSTOM_RGB_OFS, t.yuv2rgb, sizeof(t.yuv2rgb));
  // The same offset in the other row, where it is subtracted from the samples before conversion.
  custom[CUSTOM_RGB_OFS + 9] = t.offset;
  return true;
}

void RegisterAeCurveKernels() {
  // Registration happens once per process, however many callers ask for it and from whichever
  // thread.
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterCurveBlock("InterpCurve_8u_to_16u_1d", InterpCurve1dBlock<false>);
    RegisterCurveBlock("InterpCurve_16u_to_16u_1d", InterpCurve1dBlock<true>);
    RegisterCurveBlock("InterpCurve255_to_65535", InterpCurve255To65535Block);
    RegisterCurveBlock("ApplyLutU8_U16", ApplyLutU8U16Block);
    RegisterCurveBlock("ApplyAeLutU8_U16f", ApplyAeLutFloatBlock);
    RegisterCurveBlock("ApplyAeTonemapNoFacesLutU8_U16f", ApplyAeTonemapNoFacesBlock);
    RegisterCurveBlock("ApplyAeTonemapMixFacesLutU8_U16f", ApplyAeTonemapMixFacesBlock);
    RegisterCurveBlock("ApplyAeTonemapMixFacesLtm", ApplyAeTonemapMixFacesLtmBlock);
    RegisterCurveBlock("ApplyAeTonemapMixFacesLtmNv12", ApplyAeTonemapMixFacesLtmNv12Block);
    RegisterCurveBlock("Apply_igma_ae_gma_U16_U16f", ApplyAeGmaU16Block<true>);
    RegisterCurveBlock("Apply_ae_gma_U16_U16f", ApplyAeGmaU16Block<false>);
    RegisterCurveBlock("ApplyLutU16", ApplyLutU16Block);
    RegisterCurveBlock("GetAeFaceNoGmaImage", GetAeFaceNoGmaBlock);
    RegisterCurveBlock("GetToneFaceNogmaImage", GetToneFaceNogmaBlock);
    RegisterCurvePhases("ApplyLutStatisticImagef", {StatGrayPhase, StatSumsPhase});
    RegisterCurvePhases("resize_area_for_awb", {AwbCellSamplesPhase, AwbCellMeanPhase});
    // Totals, selection, curve, application: each phase needs the threadgroup memory the one
    // before it has written.
    RegisterCurvePhases("LumaTargetAeGamma", {LumaTotalsPhase, LumaSelectPhase, LumaCurvePhase, LumaApplyPhase});
    RegisterCurvePhases("LeProcAeMeanf", {LeProcMeanPhase, LeProcSumPhase});
    // The template arguments are the buffer slots of the gain curves and of the parameter block;
    // they have to match the bindings in ApplyFaceAeMetal.
    RegisterCurvePhases("LeProcGpuAeMean", {SelectFromSlotsPhase<5, 6>, SelectedCurvePhase<5>, LeProcGpuApplyPhase, LeProcSumPhase});
    // Gains and parameters are in slots 1 and 2 here, since slots 3 to 6 hold the face images and
    // their size.
    RegisterCurvePhases("Apply_facebuf_igma_ae_gma_U16", {SelectFromSlotsPhase<1, 2>, SelectedCurvePhase<1>, FaceIgmaAeGmaPhase});
    RegisterCurvePhases("Apply_facebuf_gpu_ae_gma_U8", {FaceGpuMeanPhase, FaceGpuSelectPhase, FaceGpuApplyPhase});
    RegisterCurveBlock("ApplyAeTonemapMixLutU8_U16f", ApplyAeTonemapMixBlock);
    RegisterCurveBlock("ApplyAeTonemapFaceLutU8_U16f", ApplyAeTonemapFaceBlock);
    RegisterCurvePhases("ApplyLutStatisticImage", {StatGrayU8Phase, StatSumsPhase});
    RegisterCurvePhases("LumaTargetAeGamma0", {LumaTargetFixedPhase});
    RegisterCurvePhases("LeFaceRoiMeanU8f", {FaceRoiMeanU8Phase, GroupSumPhase<4>});
    RegisterCurvePhases("LeFaceRoiMeanf", {FaceRoiMeanFloatPhase, GroupSumPhase<4>});
    RegisterCurvePhases("Apply_facebuf_ae_gma_U8", {FaceBufAeGmaU8Phase});
  });
}

// --- Command buffers --------------------------------------------------------------

aError AutoExposureMetal::ExpandCurve(const char* op, std::shared_ptr<MetalCommandBuffer>& cmd_buf,
                                      const std::shared_ptr<MetalComputePipelineState>& pl,
                                      const std::shared_ptr<MetalBuffer>& src_curve,
                                      const std::shared_ptr<MetalBuffer>& dst_curve) {
  // A new command buffer replaces whatever the caller passed in. It is encoded but not committed,
  // so the table is not filled until the caller submits it.
  cmd_buf = ctx_ ? ctx_->NewCommandBuffer() : nullptr;
  if (!cmd_buf) return AE_METAL_FAIL(op, kMetalError, "!cmd_buf");
  MetalComputeCommandEncoder enc;
  AE_METAL_TRY(enc.Create(cmd_buf));
  (void)enc.SetComputePipelineSate(pl);
  (void)enc.SetBuffer(dst_curve, 0, 0, false);
  (void)enc.SetBuffer(src_curve, 1, 0, false);
  // One thread per pair of table entries, 32768 in one row, as InterpCurve1dBlock expects.
  AE_METAL_TRY(enc.DispatchByGroup(curve_group_width_, 1, kCurveTablePairs, 1));
  AE_METAL_TRY(enc.EndEncoding());
  return aError(kOk, "", "vxc");
}

aError AutoExposureMetal::ConfigConvertParamGammaCmdbuf(std::shared_ptr<MetalCommandBuffer>& cmd_buf,
                                                        const std::shared_ptr<MetalBuffer>& src_curve,
                                                        const std::shared_ptr<MetalBuffer>& dst_curve) {
  // The two wrappers differ in the pipeline only: this one uses the pipeline for 8-bit curves, the
  // other the one for 16-bit gain curves.
  return ExpandCurve("ConfigConvertParamGammaCmdbuf", cmd_buf, calu_curve_pl_, src_curve, dst_curve);
}

aError AutoExposureMetal::ConfigConvertAeGainCurveCmdbuf(std::shared_ptr<MetalCommandBuffer>& cmd_buf,
                                                         const std::shared_ptr<MetalBuffer>& src_curve,
                                                         const std::shared_ptr<MetalBuffer>& dst_curve) {
  return ExpandCurve("ConfigConvertAeGainCurveCmdbuf", cmd_buf, calu_curve_16u_pl_, src_curve, dst_curve);
}

aError AutoExposureMetal::ConfigApplyAeCmdbuf(std::shared_ptr<MetalCommandBuffer>& cmd_buf,
                                              const std::shared_ptr<MetalComputePipelineState>& pipeline,
                                              const std::shared_ptr<MetalBuffer>& inv_gamma_curve,
                                              const std::shared_ptr<MetalBuffer>& ae_curve,
                                              const std::shared_ptr<MetalBuffer>& gamma_curve,
                                              const std::shared_ptr<MetalTexture>& src_tex,
                                              const std::shared_ptr<MetalTexture>& ae_tex,
                                              const std::shared_ptr<MetalTexture>& gma_tex) {
  // Starts a fresh command buffer on each call, whereas ConfigApplyAeTonemapCmdbuf and the
  // statistics passes append to one the caller already has.
  cmd_buf = ctx_ ? ctx_->NewCommandBuffer() : nullptr;
  if (!cmd_buf) return AE_METAL_FAIL("ConfigApplyAeCmdbuf", kMetalError, "!cmd_buf");
  // The gamma texture sets the size of the dispatch, so it must exist; it is checked before
  // anything is encoded.
  if (!gma_tex) return AE_METAL_FAIL("ConfigApplyAeCmdbuf", kInvalidParam, "!gma_tex");
  MetalComputeCommandEncoder enc;
  AE_METAL_TRY(enc.Create(cmd_buf));
  (void)enc.SetComputePipelineSate(pipeline);
  (void)enc.SetBuffer(inv_gamma_curve, 0, 0, false);
  (void)enc.SetBuffer(ae_curve, 1, 0, false);
  (void)enc.SetBuffer(gamma_curve, 2, 0, false);
  (void)enc.SetTexture(src_tex, 0, false);
  (void)enc.SetTexture(ae_tex, 1, true);
  (void)enc.SetTexture(gma_tex, 2, true);
  AE_METAL_TRY(enc.Dispatch(static_cast<uint32_t>(gma_tex->GetWidth()), static_cast<uint32_t>(gma_tex->GetHeight())));
  AE_METAL_TRY(enc.EndEncoding());
  return aError(kOk, "", "vxc");
}

aError AutoExposureMetal::ConfigApplyAeTonemapCmdbuf(std::shared_ptr<MetalCommandBuffer>& cmd_buf,
                                                     const std::shared_ptr<MetalComputePipelineState>& pipeline,
                                                     const std::shared_ptr<MetalBuffer>& ae_curve,
                                                     const std::shared_ptr<MetalBuffer>& tonemap_curve,
                                                     const std::shared_ptr<MetalBuffer>& face_ae_curve,
                                                     const std::shared_ptr<MetalBuffer>& face_tone_curve,
                                                     const std::shared_ptr<MetalTexture>& src_tex,
                                                     const std::shared_ptr<MetalTexture>& dst_tex) {
  // Appends to the caller's command buffer if there is one, so several passes can be submitted
  // together; the commit is left to the caller.
  if (!cmd_buf) cmd_buf = ctx_ ? ctx_->NewCommandBuffer() : nullptr;
  if (!cmd_buf) return AE_METAL_FAIL("ConfigApplyAeTonemapCmdbuf", kMetalError, "!cmd_buf");
  if (!dst_tex) return AE_METAL_FAIL("ConfigApplyAeTonemapCmdbuf", kInvalidParam, "!dst_tex");
  MetalComputeCommandEncoder enc;
  AE_METAL_TRY(enc.Create(cmd_buf));
  (void)enc.SetComputePipelineSate(pipeline);
  (void)enc.SetBuffer(static_curves_buf_, 0, 0, false);
  (void)enc.SetBuffer(ae_curve, 1, 0, false);
  (void)enc.SetBuffer(tonemap_curve, 2, 0, false);
  (void)enc.SetBuffer(face_ae_curve, 3, 0, false);
  (void)enc.SetBuffer(face_tone_curve, 4, 0, false);
  (void)enc.SetBuffer(custom_params_buf_, 5, 0, false);
  (void)enc.SetBuffer(face_ae_rois_buf_, 6, 0, false);
  (void)enc.SetTexture(src_tex, 0, false);
  (void)enc.SetTexture(face_weight_map_tex_, 1, false);
  (void)enc.SetTexture(dst_tex, 2, true);
  // One thread per destination pixel; the destination's size, not the source's, sets the grid.
  AE_METAL_TRY(enc.Dispatch(static_cast<uint32_t>(dst_tex->GetWidth()), static_cast<uint32_t>(dst_tex->GetHeight())));
  AE_METAL_TRY(enc.EndEncoding());
  return aError(kOk, "", "vxc");
}

// Encodes, submits and waits, so the destination is finished when this returns; the Config
// functions leave both steps to their callers.
aError AutoExposureMetal::ApplyCurvesFinal(const std::shared_ptr<MetalTexture>& src_tex,
                                           const std::shared_ptr<MetalTexture>& dst_tex) {
  // The pass has its own command buffer because it is waited for here, independent of what the
  // caller is still encoding.
  auto cmd = ctx_ ? ctx_->NewCommandBuffer() : nullptr;
  if (!cmd) return AE_METAL_FAIL("ApplyCurvesFinal", kMetalError, "!cmd_buf");
  if (!dst_tex) return AE_METAL_FAIL("ApplyCurvesFinal", kInvalidParam, "!dst_tex");
  MetalComputeCommandEncoder enc;
  AE_METAL_TRY(enc.Create(cmd));
  (void)enc.SetComputePipelineSate(apply_no_face_ae_8u_pl_);
  (void)enc.SetBuffer(inv_gamma_curve_buf_, 0, 0, false);
  (void)enc.SetBuffer(ae_curve_buf_, 1, 0, false);
  (void)enc.SetBuffer(tonemap_curve_buf_, 2, 0, false);
  (void)enc.SetBuffer(gamma_curve_buf_, 3, 0, false);
  (void)enc.SetTexture(src_tex, 0, false);
  (void)enc.SetTexture(dst_tex, 1, true);
  AE_METAL_TRY(enc.Dispatch(static_cast<uint32_t>(dst_tex->GetWidth()), static_cast<uint32_t>(dst_tex->GetHeight())));
  AE_METAL_TRY(enc.EndEncoding());
  (void)cmd->Commit();
  (void)cmd->WaitUntilCompleted();
  return aError(kOk, "", "vxc");
}

aError AutoExposureMetal::ConfigApplyCurveStatisticCmdbuf(std::shared_ptr<MetalCommandBuffer>& cmd_buf,
                                                          const std::shared_ptr<MetalTexture>& stat_tex) {
  // Reuses a command buffer handed in and creates one otherwise. The passes below share one
  // encoder, and their order matters: the luma pass reads the gray image and the sums the first
  // pass writes.
  if (!cmd_buf) cmd_buf = ctx_ ? ctx_->NewCommandBuffer() : nullptr;
  if (!cmd_buf) return AE_METAL_FAIL("ConfigApplyCurveStatisticCmdbuf", kMetalError, "!cmd_buf");
  MetalComputeCommandEncoder enc;
  AE_METAL_TRY(enc.Create(cmd_buf));
  // Sized for the statistics group width and used by both dispatches that follow. A smaller amount
  // would make their phases return without output.
  const int group_bytes = static_cast<int>(CurveGroupBytes(stat_group_width_));
  // Gray pairs of the statistics image and the group sums.
  (void)enc.SetComputePipelineSate(lut_statistic_pl_);
  (void)enc.SetBuffer(static_curves_buf_, 0, 0, false);
  (void)enc.SetBuffer(statistic_image_data_buf_, 2, 0, false);
  (void)enc.SetBuffer(statistic_image_data_buf_, 3, stat_sum_offset_, false);
  (void)enc.SetBuffer(dispatch_size_buf_, 4, 0, false);
  (void)enc.SetBuffer(ae_gain_param_buf_, 6, 0, false);
  (void)enc.SetBuffer(luma_target_image_buf_, 7, 0, false);
  (void)enc.SetBuffer(custom_params_buf_, 8, 0, false);
  (void)enc.SetTexture(stat_tex, 0, false);
  (void)enc.SetTexture(evmap_tex_, 1, false);
  (void)enc.SetThreadgroupMemoryLength(group_bytes, 0);
  // 2048 threads, one for each pixel pair of the 64 x 64 image. The sums go into the same buffer
  // as the image, starting at stat_sum_offset_.
  AE_METAL_TRY(enc.DispatchByGroup(stat_group_width_, 1, kCurveStatPairs, 1));
  // The means, the light-value index and the luma-target image, from those
  // sums.
  (void)enc.SetComputePipelineSate(luma_target_leproc_ae_pl_);
  (void)enc.SetBuffer(static_curves_buf_, 0, 0, false);
  (void)enc.SetBuffer(statistic_image_data_buf_, 1, 0, false);
  (void)enc.SetBuffer(statistic_image_data_buf_, 2, stat_sum_offset_, false);
  (void)enc.SetBuffer(luma_target_image_buf_, 3, 0, false);
  (void)enc.SetBuffer(dispatch_size_buf_, 4, 0, false);
  (void)enc.SetBuffer(ae_gain_param_buf_, 5, 0, false);
  (void)enc.SetBuffer(custom_params_buf_, 6, 0, false);
  (void)enc.SetThreadgroupMemoryLength(group_bytes, 0);
  // The group width must be the same as in the dispatch above, because the second half of the sums
  // is located by the number of groups.
  AE_METAL_TRY(enc.DispatchByGroup(stat_group_width_, 1, kCurveStatPairs, 1));
  // White-balance means, one threadgroup a cell of the grid.
  (void)enc.SetComputePipelineSate(resize_area_for_awb_pl_);
  (void)enc.SetBuffer(static_curves_buf_, 0, 0, false);
  (void)enc.SetBuffer(awb_mean_image_buf_, 1, 0, false);
  (void)enc.SetTexture(stat_tex, 0, false);
  (void)enc.SetThreadgroupMemoryLength(static_cast<int>(kCurveAwbGroupBytes), 0);
  // 512 x 384 threads in groups of 16 x 16 give the 32 x 24 cells.
  AE_METAL_TRY(enc.DispatchByGroup(kCurveAwbSide, kCurveAwbSide, kCurveAwbCols * kCurveAwbSide, kCurveAwbRows * kCurveAwbSide));
  // The faces' images from the source frame, as many as the face blocks
  // hold: the rectangles the statistics pass packed, and the entries of the
  // face exposure block.
  const int faces = std::clamp(face_num_[0], 0, static_cast<int>(max_face_num_));
  // A face's rectangle is 16 bytes (four 32-bit values) and its image 512, so both offsets grow
  // with the slot number. The grid of 64 x 128 in groups of 8 x 8 makes the 128 output pairs of
  // one face.
  for (int n = 0; n < faces; ++n) {
    (void)enc.SetComputePipelineSate(get_ae_face_image_pl_);
    (void)enc.SetBuffer(static_curves_buf_, 0, 0, false);
    (void)enc.SetBuffer(face_rois_buf_, 1, 16 * n, false);
    (void)enc.SetBuffer(face_gray_images_buf_, 2, static_cast<int>(kCurveFaceImageBytes) * n, false);
    (void)enc.SetTexture(src_tex_, 0, false);
    (void)enc.DispatchByGroup(8, 8, 64, 128);
  }
  const uint32_t tone_group = get_tone_face_image_mean_pl_->max_total_threads_per_threadgroup_;
  // The rectangles for the tone images come from the face exposure block, whose entries start 16
  // bytes in, after the count. Thread numbering does not depend on the group size here, so the
  // pipeline's largest width can be used.
  for (int n = 0; n < faces; ++n) {
    (void)enc.SetComputePipelineSate(get_tone_face_image_mean_pl_);
    (void)enc.SetBuffer(static_curves_buf_, 0, 0, false);
    (void)enc.SetBuffer(face_igma_tone_images_buf_, 1, static_cast<int>(kCurveToneImageBytes) * n, false);
    (void)enc.SetBuffer(face_ae_rois_buf_, 2, 16 + static_cast<int>(sizeof(FaceAeRoi)) * n, false);
    (void)enc.SetTexture(src_tex_, 0, false);
    (void)enc.DispatchByGroup(tone_group, 1, kCurveStatPairs, 1);
  }
  AE_METAL_TRY(enc.EndEncoding());
  return aError(kOk, "", "vxc");
}

aError AutoExposureMetal::ConfigLeProcAeMeanCmdbuf(std::shared_ptr<MetalCommandBuffer>& cmd_buf,
                                                   const std::shared_ptr<MetalBuffer>& ae_curve,
                                                   const std::shared_ptr<MetalBuffer>& gamma_curve) {
  // Continues the caller's command buffer when one is given, so this pass can follow the
  // statistics pass in the same submission.
  if (!cmd_buf) cmd_buf = ctx_ ? ctx_->NewCommandBuffer() : nullptr;
  if (!cmd_buf) return AE_METAL_FAIL("ConfigLeProcAeMeanCmdbuf", kMetalError, "!cmd_buf");
  MetalComputeCommandEncoder enc;
  AE_METAL_TRY(enc.Create(cmd_buf));
  (void)enc.SetComputePipelineSate(leproc_ae_mean_pl_);
  (void)enc.SetBuffer(ae_curve, 0, 0, false);
  (void)enc.SetBuffer(gamma_curve, 1, 0, false);
  (void)enc.SetBuffer(statistic_image_data_buf_, 2, 0, false);
  (void)enc.SetBuffer(statistic_image_data_buf_, 3, stat_sum_offset_, false);
  (void)enc.SetBuffer(dispatch_size_buf_, 4, 0, false);
  (void)enc.SetThreadgroupMemoryLength(static_cast<int>(CurveGroupBytes(stat_group_width_)), 0);
  // The statistics image is replaced by its exposed form and the first sums at stat_sum_offset_
  // are overwritten, so a reader of the original sums has to fetch them before this pass runs.
  AE_METAL_TRY(enc.DispatchByGroup(stat_group_width_, 1, kCurveStatPairs, 1));
  AE_METAL_TRY(enc.EndEncoding());
  return aError(kOk, "", "vxc");
}

aError AutoExposureMetal::UploadAeGains(const crvimg_ae_gains* gains) {
  if (!ae_gain_param_buf_) return AE_METAL_FAIL("UploadAeGains", kUninited, "!ae_gain_param_buf_");
  if (gains == nullptr) return AE_METAL_FAIL("UploadAeGains", kInvalidParam, "nullptr == gains");
  // The whole set is replaced at once; `gains` must point to AEGAIN_CURVE_NUM entries.
  ae_gain_param_buf_->Upload(gains, AEGAIN_CURVE_NUM * sizeof(crvimg_ae_gains), 0);
  return aError(kOk, "", "vxc");
}

aError AutoExposureMetal::ReadStatistics(uint16_t* gray, std::vector<uint32_t>* sums, uint16_t* luma_target,
                                         float* custom) {
  // The four outputs are optional, and a null pointer skips that part. `gray` and `luma_target`
  // need room for 4096 values and `custom` for the whole parameter block. The passes that fill
  // these buffers must have completed before the call.
  if (!statistic_image_data_buf_) return AE_METAL_FAIL("ReadStatistics", kUninited, "!statistic_image_data_buf_");
  // The group count is rounded up, as in the dispatch. A width of 256 gives 8 groups and therefore
  // 16 sums: the 8 gray totals and then the 8 raw totals.
  const uint32_t groups = (kCurveStatPairs + stat_group_width_ - 1) / stat_group_width_;
  if (gray != nullptr) statistic_image_data_buf_->Download(gray, kCurveStatPairs * 4, 0);
  if (sums != nullptr) {
    sums->assign(2 * groups, 0);
    statistic_image_data_buf_->Download(sums->data(), 8 * groups, stat_sum_offset_);
  }
  if (luma_target != nullptr) luma_target_image_buf_->Download(luma_target, kCurveStatPairs * 4, 0);
  if (custom != nullptr) custom_params_buf_->Download(custom, kAeCustomParams * sizeof(float), 0);
  return aError(kOk, "", "vxc");
}

aError AutoExposureMetal::ReadCurveStatistics(uint8_t* awb_means, uint16_t* face_images, uint16_t* tone_images) {
  if (!awb_mean_image_buf_) return AE_METAL_FAIL("ReadCurveStatistics", kUninited, "!awb_mean_image_buf_");
  // Four bytes for each of the 768 cells, 3072 in total.
  if (awb_means != nullptr) awb_mean_image_buf_->Download(awb_means, 4 * kCurveAwbCells, 0);
  // The images of all face slots are copied, whether or not the frame used them; a slot without a
  // face holds whatever was there before. The caller's array needs 256 values per slot, and 4096
  // per slot for the tone images.
  if (face_images != nullptr) face_gray_images_buf_->Download(face_images, kCurveFaceImageBytes * static_cast<uint32_t>(max_face_num_), 0);
  if (tone_images != nullptr) {
    face_igma_tone_images_buf_->Download(tone_images, kCurveToneImageBytes * static_cast<uint32_t>(max_face_num_), 0);
  }
  return aError(kOk, "", "vxc");
}

aError AutoExposureMetal::UploadAeGainParams() {
  if (param_ == nullptr) return AE_METAL_FAIL("UploadAeGainParams", kUninited, "nullptr == param_");
  // Repacks the tuning parameters into the record the kernels read. The byte count of the copy
  // comes from the destination array, so it cannot overrun it.
  crvimg_ae_gains gains[AEGAIN_CURVE_NUM];
  for (int k = 0; k < AEGAIN_CURVE_NUM; ++k) {
    gains[k].index = param_->ae_gain_lut[0][k].ratio_thr;
    std::memcpy(gains[k].curve, param_->ae_gain_lut[0][k].gain_curve, sizeof(gains[k].curve));
  }
  return UploadAeGains(gains);
}

// Moves the global luma ratio one step towards the value that brings the measured luma to the
// target, then lets the applied ratio follow. The two reference arguments are state the caller
// carries from frame to frame: they are read, updated and handed back.
aError AutoExposureMetal::CalcuLumaTargetV3Metal(const cv::Mat& luma_target_image, double ev, double,
                                                 double& luma_ratio_global, double& range_ratio_conver_global,
                                                 double lv_index) {
  if (luma_target_image.type() != CV_16UC1 || luma_target_image.empty()) {
    return AE_METAL_FAIL("CalcuLumaTargetV3Metal", kInvalidParam, "luma_target_image.type() != CV_16UC1");
  }
  if (param_ == nullptr) return AE_METAL_FAIL("CalcuLumaTargetV3Metal", kUninited, "nullptr == param_");
  TimeLogger timer(__FILE__, "CalcuLumaTargetV3Metal", enable_perf_log);
  const origin_v3::crvimg_param_t& p = *param_;
  // Target and tolerance at the light-value index, linear between entries.
  double target = 0, tolerance = 0;
  const auto& lut = p.luma.lumatg_lut;
  // An empty table leaves target and tolerance at 0.
  if (!lut.empty()) {
    // Outside the table the nearest end entry is used unchanged.
    if (lv_index <= lut.front().lv) {
      target = lut.front().luma, tolerance = lut.front().throshold;
    } else if (lv_index >= lut.back().lv) {
      target = lut.back().luma, tolerance = lut.back().throshold;
    } else {
      size_t k = 1;
      while (k < lut.size() && lut[k].lv < lv_index) ++k;
      const auto& a = lut[k - 1];
      const auto& b = lut[k];
      // The search leaves lv_index above a.lv and at most at b.lv, so the denominator is positive.
      // Halfway between entries with luma 100 and 120 the target is 110.
      const double f = (lv_index - a.lv) / (static_cast<double>(b.lv) - a.lv);
      target = a.luma + f * (static_cast<double>(b.luma) - a.luma);
      tolerance = a.throshold + f * (static_cast<double>(b.throshold) - a.throshold);
    }
  }
  timer.Mark("init y_target");
  const float ratio_max = p.lumaratio_thr.luma_ratio_max[0], ratio_min = p.lumaratio_thr.luma_ratio_min[0];
  // An exposure value of 0 is treated as invalid: the error is logged, and neither the target
  // ratio nor the applied one takes a step.
  if (ev == 0) {
    LLOGE << "ev is 0, please check";
  } else {
    double y_val = 0, centre = target;
    if (p.lumarange.enable != 0) {
      const double r = range_ratio_conver_global;
      // Moves the range ratio a fixed share of the way to 1: 0.6 with a rate of 0.25 becomes 0.7.
      // It advances even when bias_enable is off, in which case it does not affect the target.
      range_ratio_conver_global = r + (1 - r) * p.lumarange.luma_range_conver_rate;
      centre = target * (p.lumarange.bias_enable != 0 ? range_ratio_conver_global : 1.0);
      AlgoLog("Luma range INFO: luma_range_bias_ratio:%f  range_ratio_conver_global:%f lumaTarget:%f", 1.0,
              range_ratio_conver_global, centre);
      // In this mode the measured luma is the stored middle luma, and the image passed in is not
      // measured.
      y_val = mid_luma_;
      timer.Mark("AeRatio");
    } else {
      // A view onto the parameter array, not a copy; it serves only as the source of the resize,
      // so the cast does not lead to a write.
      cv::Mat w8(64, 64, CV_8U, const_cast<uint8_t*>(&p.luma.weight[0][0])), w, img;
      // Brings the 64 x 64 weights to the size of the image, so that the weighted sum below pairs
      // them pixel by pixel.
      cv::resize(w8, w, luma_target_image.size(), 0, 0, cv::INTER_LINEAR);
      w.convertTo(w, CV_32F);
      luma_target_image.convertTo(img, CV_32F);
      const double wsum = cv::sum(w)[0];
      // Without weights there is no measured luma: the ratio is kept.
      y_val = wsum > 0 ? img.dot(w) / wsum / 256.0 : 0;
      LLOGI << "y_val:" << y_val;
      timer.Mark("y_val_weighted");
    }
    const double q = luma_ratio_global;
    AlgoLog("loop_cnt:%d, ev:%.3f , lv_index:%.0f, this->luma_ratio_global:%.3f y_val:%.0f ->%.0f (%.0f~%.0f)", 0, ev,
            lv_index, q, y_val, centre, centre - tolerance, centre + tolerance);
    // A measured luma of 0 gives no quotient, so the ratio stays where it is.
    if (y_val > 0) {
      // With q = 1, a goal of 120, a measured 80 and a step of 0.5, the full correction would be
      // 1.5 and the new ratio is 1.25. A step below 1 spreads the change over several frames.
      const double next = q + p.conver_rate_info.gain_conver_step * (centre / y_val * q - q);
      luma_ratio_global = next;
      // The limits are applied to the target ratio only when the measured luma is outside the
      // tolerance band; the applied ratio is limited further down in either case.
      if (!(y_val > centre - tolerance && y_val < centre + tolerance)) {
        if (next > ratio_max) {
          AlgoLog("luma_ratio_global is maxlimit:%.3f->%.3f", next, static_cast<double>(ratio_max));
          luma_ratio_global = ratio_max;
        } else if (next < ratio_min) {
          AlgoLog("luma_ratio_global is minlimit:%.3f->%.3f", next, static_cast<double>(ratio_min));
          luma_ratio_global = ratio_min;
        }
      }
    }
  }
  // Kept as the goal for the applied ratio, which approaches it separately and can be held by the
  // lock.
  luma_ratio_tg_ = static_cast<float>(luma_ratio_global);
  // The applied ratio takes a share of the remaining distance. While exposure is locked it stands
  // still, although the target goes on being updated.
  if (ev != 0 && !ae_locked_) luma_ratio_cur_ += (luma_ratio_tg_ - luma_ratio_cur_) * p.conver_rate_info.conver_step;
  // Runs even when locked or without a valid exposure value, so new limits take effect at once.
  if (luma_ratio_cur_ > ratio_max) {
    luma_ratio_cur_ = ratio_max;
  } else if (luma_ratio_cur_ < ratio_min) {
    luma_ratio_cur_ = ratio_min;
  }
  return aError(kOk, "", "vxc");
}

// Runs the face exposure passes on the device, waits for them, and derives a luma ratio for each
// valid face on the host. It relies on the statistics pass for the gray image, the source mean and
// the packed face slots. The unnamed parameters are not used.
aError AutoExposureMetal::ApplyFaceAeMetal(std::shared_ptr<MetalCommandBuffer>& cmd_buf,
                                           const std::vector<ae::FaceParam>&, bool, double, double, int lv_index) {
  TimeLogger timer(__FILE__, "ApplyFaceAeMetal", enable_perf_log);
  timer.Mark("prepare_buffers");
  if (!cmd_buf) cmd_buf = ctx_ ? ctx_->NewCommandBuffer() : nullptr;
  if (!cmd_buf) return AE_METAL_FAIL("ApplyFaceAeMetal", kMetalError, "!cmd_buf");
  // The statistics pass packed the frame's valid faces into the face slots;
  // with face exposure over all faces there can be more of them than the
  // face gamma and exposure buffers hold, so only the first four are taken,
  // and the count the face kernel reads says so.
  const uint32_t faces = static_cast<uint32_t>(std::clamp<int>(face_num_[0], 0, static_cast<int>(max_face_num_)));
  // 256 values per face times the number of faces is the length FaceIgmaAeGmaPhase processes, so
  // faces beyond the count are left out.
  const uint32_t info[2] = {256, faces};
  face_image_info_buf_->Upload(info, sizeof(info), 0);
  const bool nv12 = pixel_format_ == NV12;
  {
    MetalComputeCommandEncoder enc;
    AE_METAL_TRY(enc.Create(cmd_buf));
    (void)enc.SetComputePipelineSate(leproc_gpu_ae_mean_pl_);
    (void)enc.SetBuffer(static_curves_buf_, 1, 0, false);
    (void)enc.SetBuffer(statistic_image_data_buf_, 2, 0, false);
    (void)enc.SetBuffer(statistic_image_data_buf_, 3, stat_sum_offset_, false);
    (void)enc.SetBuffer(dispatch_size_buf_, 4, 0, false);
    (void)enc.SetBuffer(ae_gain_param_buf_, 5, 0, false);
    (void)enc.SetBuffer(custom_params_buf_, 6, 0, false);
    (void)enc.SetThreadgroupMemoryLength(static_cast<int>(CurveGroupBytes(stat_group_width_)), 0);
    (void)enc.DispatchByGroup(stat_group_width_, 1, kCurveStatPairs, 1);
    // Each face has its own rectangle and image slot, so the dispatches write to separate parts of
    // the buffer. The 128 bytes of threadgroup memory hold 64 values, one for each thread of an 8
    // x 8 group.
    for (uint32_t n = 0; n < faces; ++n) {
      (void)enc.SetComputePipelineSate(get_face_roi_images_pl_);
      (void)enc.SetBuffer(face_rois_buf_, 0, static_cast<int>(16 * n), false);
      (void)enc.SetBuffer(face_gray_images_buf_, 1, static_cast<int>(512 * n), false);
      // For NV12 the texture of plane 0 is bound; for other formats the parameter block is bound
      // in addition.
      if (nv12) {
        (void)enc.SetTexture(src_tex_ ? src_tex_->GetSharedTextureId(0) : nullptr, 0, false);
      } else {
        (void)enc.SetBuffer(custom_params_buf_, 2, 0, false);
        (void)enc.SetTexture(src_tex_, 0, false);
      }
      (void)enc.SetThreadgroupMemoryLength(64 * sizeof(uint16_t), 0);
      (void)enc.DispatchByGroup(8, 8, 64, 128);
    }
    // A missing pipeline gives width 0 instead of a null dereference.
    const uint32_t face_group = apply_face_igma_ae_gma_pl_ ? apply_face_igma_ae_gma_pl_->max_total_threads_per_threadgroup_ : 0;
    (void)enc.SetComputePipelineSate(apply_face_igma_ae_gma_pl_);
    (void)enc.SetBuffer(static_curves_buf_, 0, 0, false);
    (void)enc.SetBuffer(ae_gain_param_buf_, 1, 0, false);
    (void)enc.SetBuffer(custom_params_buf_, 2, 0, false);
    (void)enc.SetBuffer(face_gray_images_buf_, 3, 0, false);
    (void)enc.SetBuffer(face_ae_images_buf_, 4, 0, false);
    (void)enc.SetBuffer(face_gma_means_images_buf_, 5, 4 * static_cast<int>(max_face_num_), false);
    (void)enc.SetBuffer(face_image_info_buf_, 6, 0, false);
    (void)enc.SetThreadgroupMemoryLength(static_cast<int>(CurveGroupBytes(face_group)), 0);
    (void)enc.DispatchByGroup(face_group, 1, 16 * 16 * faces, 1);
    // The means buffer begins with one float per possible face, and the 16 x 16 images follow.
    // With four face slots the image of face 1 starts at byte 16 + 512 = 528 and its mean at byte
    // 4. One group of 128 threads covers a face, which its sums in threadgroup memory require.
    for (uint32_t n = 0; n < faces; ++n) {
      (void)enc.SetComputePipelineSate(apply_face_gpu_ae_gma_u8_pl_);
      (void)enc.SetBuffer(static_curves_buf_, 1, 0, false);
      (void)enc.SetBuffer(face_ae_images_buf_, 2, static_cast<int>(512 * n), false);
      (void)enc.SetBuffer(face_gma_means_images_buf_, 3, static_cast<int>(4 * max_face_num_ + 512 * n), false);
      (void)enc.SetBuffer(ae_gain_param_buf_, 4, 0, false);
      (void)enc.SetBuffer(face_gma_means_images_buf_, 5, static_cast<int>(4 * n), false);
      (void)enc.SetThreadgroupMemoryLength(static_cast<int>(CurveGroupBytes(128)), 0);
      (void)enc.DispatchByGroup(128, 1, 128, 1);
    }
    AE_METAL_TRY(enc.EndEncoding());
  }
  (void)cmd_buf->Commit();
  (void)cmd_buf->WaitUntilCompleted();
  // The results are read through the buffer's memory from here on, which is why the command buffer
  // is waited for first.
  timer.Mark("GetFaceImagesMetal");
  timer.Mark("IterateFaceAeMetal");

  const auto* means = static_cast<const float*>(face_gma_means_images_buf_->content());
  // The images start right after the block of means, the same offset as used in the bindings
  // above.
  const auto* images = reinterpret_cast<const uint16_t*>(means + max_face_num_);
  const double target = face_luma_.Target_Calc(param_, static_cast<double>(lv_index));
  // Counts valid faces only. The slot must follow the order in which the faces were packed, or a
  // track would get another face's measurement.
  uint32_t slot = 0;
  for (const auto& [id, track] : tracker_.GetTracks()) {
    (void)track;
    // No more slots were processed than `faces`, so later tracks keep the values they had.
    if (slot == faces) break;
    if (!face_valid_map_[id]) continue;
    face_gma_mean_map_[id] = means[slot];
    double& ratio = luma_ratio_face_map_[id];
    // The ratio starts from 1 for each frame and does not build on the previous one.
    ratio = 1.0;
    // A header over the mapped buffer, without a copy; it is converted at once and not kept.
    cv::Mat wide(16, 16, CV_16U, const_cast<uint16_t*>(images + 256 * slot)), face8;
    wide.convertTo(face8, CV_8U, 1.0 / 256);
    // Measured on the 8-bit image. With a target of 120, a measured 80 and a step of 0.5, the
    // ratio becomes 1 + 0.5 * (1.5 - 1) = 1.25.
    const double face_y = face_luma_.Statis_Calc(param_, face8);
    // A face measured black has no goal: it keeps ratio 1.
    if (face_y > 0) ratio += param_->faceluma.gain_conver_step * (target / face_y * ratio - ratio);
    timer.Mark("faceluma_.Statis_Calc");
    LLOGI << compute_name_ << "face_ae_" << id << " face_y_val:" << face_y << " gamma_mean:" << cv::mean(face8)[0]
          << " luma_ratio_face:" << ratio;
    LLOGI << "hpc_debug " << id << " luma_ratio_face_map_:" << ratio;
    // Reached only by valid faces, so a skipped track does not use up a slot.
    ++slot;
  }
  timer.Mark("MultiFaceLumaRatioComputation");
  return aError(kOk, "", "vxc");
}

aError AutoExposureMetal::RenderEvmap(ae::AeParams& params, const CrvImg_BeISP_StaticData_t& static_data,
                                      const CrvImg_BeISP_DynamicData_t& dynamic_data) {
  // The base class runs first; the maps and the view size used below are read after it.
  AE_METAL_TRY(AutoExposureBase::RenderEvmap(params, static_data, dynamic_data));
  if (evmaps_.size() < 2) return AE_METAL_FAIL("RenderEvmap", kInvalidParam, "evmaps_.size() < 2");
  std::vector<TkAlgoBuffer> inputs;
  // The second map goes in first. The order of the inputs is what the renderer sees, so it must
  // not be swapped casually.
  inputs.emplace_back(MAT, any(evmaps_[1]));
  inputs.emplace_back(MAT, any(evmaps_[0]));
  const int w = render_param_.viewSize.x, h = render_param_.viewSize.y;
  // The output buffer is kept between frames and replaced only when the view size changes. A
  // buffer handed out earlier is held by whoever still refers to it.
  if (!evmap_pack_ || evmap_pack_->width_ != static_cast<size_t>(w) || evmap_pack_->height_ != static_cast<size_t>(h)) {
    evmap_pack_ = std::make_shared<CVPixelBufferPack>(w, h, corevideo::fmt::k32BGRA, true);
  }
  TkAlgoBuffer output(PIXEL_BUFFER, any(evmap_pack_->cv_px_buf_));
  // The renderer is opened on first use and kept; its parameters are refreshed before each
  // rendering because view and maps can change.
  if (!evmap_render_) {
    evmap_render_ = std::make_shared<Fisheye2PlaneRender>();
    AE_METAL_TRY(evmap_render_->Open(METAL, BIT_16, GRAY));
  }
  (void)evmap_render_->UpdateParam(render_param_, fisheye_maps_);
  AE_METAL_TRY(evmap_render_->RenderWindow(inputs, &output));
  // Hands the rendered map to the caller through the parameters. It is the same buffer the next
  // frame of this size renders into.
  params.ev_map_buffer_ = evmap_pack_->cv_px_buf_;
  return aError(kOk, "", "vxc");
}

aError AutoExposureMetal::UploadStaticCurves(const cv::Mat& inv_gamma, const cv::Mat& gamma, const cv::Mat& inv_ce) {
  if (!static_curves_buf_) return AE_METAL_FAIL("UploadStaticCurves", kUninited, "!static_curves_buf_");
  // The three curves are converted and checked before the first upload, so an invalid one leaves
  // the buffer with its previous, consistent set.
  const cv::Mat inv = Curve16(inv_gamma), g = Curve16(gamma), ice = Curve16(inv_ce);
  if (inv.empty() || g.empty() || ice.empty()) return AE_METAL_FAIL("UploadStaticCurves", kInvalidParam, "a curve without 256 entries");
  cv::Mat pairs;
  // Only gamma is stored as pairs, which is why kernels read it with CurveShiftInterpPairs and the
  // other two with CurveShiftInterp.
  convertLUTToLutPair(g, pairs);
  // Sizes and offsets are in bytes while the section constants count 16-bit entries, hence the
  // factor 2. A plain curve takes 512 bytes and the pairs 1024.
  static_curves_buf_->Upload(inv.data, 512, IGAMMA_IDX * 2);
  static_curves_buf_->Upload(pairs.data, 1024, GAMMA_IDX * 2);
  static_curves_buf_->Upload(ice.data, 512, ICE_IDX * 2);
  return aError(kOk, "", "vxc");
}

aError AutoExposureMetal::UploadFaceAeInfo(const FaceAeInfo& info) {
  if (!face_ae_rois_buf_) return AE_METAL_FAIL("UploadFaceAeInfo", kUninited, "!face_ae_rois_buf_");
  FaceAeInfo copy = info;
  // The correction is made on a copy, so the caller's structure is unchanged, and the count the
  // kernels read fits their four face entries.
  copy.roi_cnt[0] = std::clamp(copy.roi_cnt[0], 0, 4);
  face_ae_rois_buf_->Upload(&copy, sizeof(copy), 0);
  return aError(kOk, "", "vxc");
}

aError AutoExposureMetal::UploadCustomParams(const float* params, int first, int count) {
  if (!custom_params_buf_) return AE_METAL_FAIL("UploadCustomParams", kUninited, "!custom_params_buf_");
  // Slots first up to first + count - 1 have to lie inside the block; a count of 0 is allowed and
  // changes no slot.
  if (params == nullptr || first < 0 || count < 0 || first + count > kAeCustomParams) {
    return AE_METAL_FAIL("UploadCustomParams", kInvalidParam, "slots outside the parameter block");
  }
  std::memcpy(custom_params_ + first, params, count * sizeof(float));
  // The whole host copy is uploaded, not just the changed slots. Slots that LumaApplyPhase wrote
  // on the device are thereby replaced by the host's values, so an upload belongs before the
  // statistics pass of a frame, not between that pass and the ones that read its means.
  custom_params_buf_->Upload(custom_params_, sizeof(custom_params_), 0);
  return aError(kOk, "", "vxc");
}

}  // namespace vxc

