#include "hpc/cv/cvt_color_yuv.h"

#include <immintrin.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <iterator>

#include "hpc/simd/simd.h"

// All arithmetic is signed 32-bit fixed point with 14 fractional bits. Each
// kernel converts what it can of a row in blocks of 32 columns with AVX2,
// then in blocks of 16 with SSE4.1 (each when the processor has it), and the
// rest with scalar code; all paths evaluate the same integer formulas, so a
// byte never depends on the path. The vector functions carry their own target
// attribute so that the library still runs on a processor without them.
#define VXC_SSE41 __attribute__((target("sse4.1")))
#define VXC_AVX2 __attribute__((target("avx2")))
// Fixed-count loops over the vectors of a block; -O2 would otherwise keep
// some of them rolled, with the vectors spilled to the stack.
#define VXC_UNROLL _Pragma("GCC unroll 4")

namespace vxc {

namespace {

constexpr int kCvtShift = 14;
constexpr int kCvtHalf = 1 << (kCvtShift - 1);  // rounding addend
constexpr int kCvtOne = 1 << kCvtShift;
constexpr int kVideoLuma = 19077;  // 255 / 219 in fixed point

// RGB -> YUV constants of a (matrix, range) pair.
template <eYuvEnc E, eColorRange R>
struct RgbToYuvCoef;
template <>
struct RgbToYuvCoef<BT601, FULL_RANGE> {
  static constexpr int cR = 4899, cG = 9617, cB = 1868, yoff = 0, cU = 9246, cV = 11686;
};
template <>
struct RgbToYuvCoef<BT601, VIDEO_RANGE> {
  static constexpr int cR = 4207, cG = 8260, cB = 1604, yoff = 16, cU = 8122, cV = 10265;
};
template <>
struct RgbToYuvCoef<BT709, FULL_RANGE> {
  static constexpr int cR = 3483, cG = 11718, cB = 1183, yoff = 0, cU = 8829, cV = 10404;
};
template <>
struct RgbToYuvCoef<BT709, VIDEO_RANGE> {
  static constexpr int cR = 2991, cG = 10064, cB = 1016, yoff = 16, cU = 7756, cV = 9139;
};

// YUV -> RGB constants: factors of v for R, of u and v for G, of u for B.
template <eYuvEnc E, eColorRange R>
struct YuvToRgbCoef;
template <>
struct YuvToRgbCoef<BT601, FULL_RANGE> {
  static constexpr int rv = 22970, gu = -5638, gv = -11700, bu = 29032;
};
template <>
struct YuvToRgbCoef<BT601, VIDEO_RANGE> {
  static constexpr int rv = 26149, gu = -6419, gv = -13320, bu = 33050;
};
template <>
struct YuvToRgbCoef<BT709, FULL_RANGE> {
  static constexpr int rv = 25802, gu = -3069, gv = -7670, bu = 30402;
};
template <>
struct YuvToRgbCoef<BT709, VIDEO_RANGE> {
  static constexpr int rv = 29372, gu = -3494, gv = -8731, bu = 34610;
};

// A 32-bit lane holding two 16-bit factors for _mm_madd_epi16: `lo` applies to
// the even 16-bit element of a pair, `hi` to the odd one.
constexpr int CvtPair(int lo, int hi) {
  return static_cast<int>((static_cast<uint32_t>(hi) << 16) | (static_cast<uint32_t>(lo) & 0xFFFFu));
}

inline uint8_t CvtClampByte(int v) {
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// ---------------------------------------------------------------------------
// Scalar formulas.

template <eYuvEnc E, eColorRange R>
inline int ScalarLuma(int r, int g, int b) {
  using K = RgbToYuvCoef<E, R>;
  return ((K::cR * r + K::cG * g + K::cB * b + kCvtHalf) >> kCvtShift) + K::yoff;
}

template <eYuvEnc E, eColorRange R>
inline void ScalarChroma(int r, int b, int y, uint8_t* u, uint8_t* v) {
  using K = RgbToYuvCoef<E, R>;
  const int yp = R == VIDEO_RANGE ? (((y - 16) * kVideoLuma + kCvtHalf) >> kCvtShift) : y;
  *u = CvtClampByte((((b - yp) * K::cU + kCvtHalf) >> kCvtShift) + 128);
  *v = CvtClampByte((((r - yp) * K::cV + kCvtHalf) >> kCvtShift) + 128);
}

template <eYuvEnc E, eColorRange R>
inline void ScalarYuvToRgb(int y, int u, int v, uint8_t* px, int channels, int blue_index) {
  using K = YuvToRgbCoef<E, R>;
  u -= 128;
  v -= 128;
  const int l = R == VIDEO_RANGE ? kVideoLuma * std::max(y - 16, 0) : y * kCvtOne;
  const int r = (l + K::rv * v + kCvtHalf) >> kCvtShift;
  const int g = (l + K::gu * u + K::gv * v + kCvtHalf) >> kCvtShift;
  const int b = (l + K::bu * u + kCvtHalf) >> kCvtShift;
  px[blue_index] = CvtClampByte(b);
  px[1] = CvtClampByte(g);
  px[blue_index ^ 2] = CvtClampByte(r);
  if (channels == 4) px[3] = 255;
}

// ---------------------------------------------------------------------------
// Shuffle masks, built once per call from the pixel layout.

// Masks that interleave three 16-byte planes a, b, c into 48 bytes
// a0 b0 c0 a1 b1 c1 ... (out[j] = OR over planes of shuffle(plane, mask[j][plane])).
struct Interleave3Masks {
  alignas(16) int8_t m[3][3][16];
  Interleave3Masks() {
    for (int j = 0; j < 3; ++j) {
      for (int p = 0; p < 3; ++p) {
        for (int i = 0; i < 16; ++i) {
          const int g = 16 * j + i;
          m[j][p][i] = static_cast<int8_t>(g % 3 == p ? g / 3 : -1);
        }
      }
    }
  }
};

// Masks that split 48 interleaved bytes (three vectors) into three planes:
// plane[p] = OR over j of shuffle(in[j], mask[p][j]).
struct Deinterleave3Masks {
  alignas(16) int8_t m[3][3][16];
  Deinterleave3Masks() {
    for (int p = 0; p < 3; ++p) {
      for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 16; ++i) {
          const int g = 3 * i + p;
          m[p][j][i] = static_cast<int8_t>(g / 16 == j ? g % 16 : -1);
        }
      }
    }
  }
};

const Interleave3Masks& CvtInterleave3() {
  static const Interleave3Masks masks;
  return masks;
}

const Deinterleave3Masks& CvtDeinterleave3() {
  static const Deinterleave3Masks masks;
  return masks;
}

// ---------------------------------------------------------------------------
// SSE4.1 helpers.

VXC_SSE41 inline __m128i LoadMask(const int8_t* bytes) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
}

VXC_SSE41 inline void Store16(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Writes three planes as 48 interleaved bytes.
VXC_SSE41 inline void StoreInterleave3(uint8_t* dst, __m128i a, __m128i b, __m128i c,
                                       const Interleave3Masks& im) {
  VXC_UNROLL
  for (int j = 0; j < 3; ++j) {
    const __m128i out =
        _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, LoadMask(im.m[j][0])),
                                  _mm_shuffle_epi8(b, LoadMask(im.m[j][1]))),
                     _mm_shuffle_epi8(c, LoadMask(im.m[j][2])));
    Store16(dst + 16 * j, out);
  }
}

// Writes 16 pixels from planes of byte 0, byte 1 and byte 2 (and 255 as byte 3).
VXC_SSE41 inline void StorePixels16(uint8_t* dst, __m128i c0, __m128i c1, __m128i c2,
                                    int channels, const Interleave3Masks& im) {
  if (channels == 4) {
    const __m128i alpha = _mm_set1_epi8(-1);
    const __m128i lo01 = _mm_unpacklo_epi8(c0, c1);
    const __m128i hi01 = _mm_unpackhi_epi8(c0, c1);
    const __m128i lo23 = _mm_unpacklo_epi8(c2, alpha);
    const __m128i hi23 = _mm_unpackhi_epi8(c2, alpha);
    Store16(dst, _mm_unpacklo_epi16(lo01, lo23));
    Store16(dst + 16, _mm_unpackhi_epi16(lo01, lo23));
    Store16(dst + 32, _mm_unpacklo_epi16(hi01, hi23));
    Store16(dst + 48, _mm_unpackhi_epi16(hi01, hi23));
  } else {
    StoreInterleave3(dst, c0, c1, c2, im);
  }
}

// Masks for 16 RGB pixels, built once per row from the layout. Pixels are
// first brought to 4 bytes each (a 3-byte pixel gets a zero byte).
struct RgbBlockMasks {
  alignas(16) int8_t expand[16];   // 4 pixels of 3 bytes -> 4 pixels of 4 bytes
  alignas(16) int8_t even_lo[16];  // B, R of pixels 0 and 2 -> 16-bit lanes 0, 1 and 4, 5
  alignas(16) int8_t even_hi[16];  // ... -> lanes 2, 3 and 6, 7
  alignas(16) int8_t all[16];      // B of pixels 0..3 -> lanes 0..3, R -> lanes 4..7
  explicit RgbBlockMasks(int blue_index) {
    const int red_index = blue_index ^ 2;
    for (int k = 0; k < 4; ++k) {
      for (int j = 0; j < 4; ++j) expand[4 * k + j] = static_cast<int8_t>(j < 3 ? 3 * k + j : -1);
    }
    std::fill(std::begin(even_lo), std::end(even_lo), static_cast<int8_t>(-1));
    std::fill(std::begin(even_hi), std::end(even_hi), static_cast<int8_t>(-1));
    for (int i = 0; i < 2; ++i) {
      const int px = 2 * i;  // pixels 0 and 2 of the four
      even_lo[2 * i] = static_cast<int8_t>(4 * px + blue_index);
      even_lo[8 + 2 * i] = static_cast<int8_t>(4 * px + red_index);
      even_hi[4 + 2 * i] = static_cast<int8_t>(4 * px + blue_index);
      even_hi[12 + 2 * i] = static_cast<int8_t>(4 * px + red_index);
    }
    for (int k = 0; k < 4; ++k) {
      all[2 * k] = static_cast<int8_t>(4 * k + blue_index);
      all[2 * k + 1] = -1;
      all[8 + 2 * k] = static_cast<int8_t>(4 * k + red_index);
      all[8 + 2 * k + 1] = -1;
    }
  }
};

// Loads 16 pixels as four vectors of four 4-byte pixels.
VXC_SSE41 inline void LoadPixels16(const uint8_t* src, int channels, __m128i expand, __m128i q[4]) {
  if (channels == 4) {
    VXC_UNROLL
    for (int i = 0; i < 4; ++i) {
      q[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16 * i));
    }
    return;
  }
  const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
  const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 32));
  q[0] = _mm_shuffle_epi8(v0, expand);
  q[1] = _mm_shuffle_epi8(_mm_alignr_epi8(v1, v0, 12), expand);
  q[2] = _mm_shuffle_epi8(_mm_alignr_epi8(v2, v1, 8), expand);
  q[3] = _mm_shuffle_epi8(_mm_srli_si128(v2, 4), expand);
}

// Luma factors of one row call for 4-byte pixels read as two 16-bit pairs:
// bytes 0 and 2 (blue and red in either order) and bytes 1 and 3 (green and
// a fourth byte that is zero or alpha and gets a zero factor). Masking and
// shifting splits the pairs without a byte shuffle.
struct LumaSetup {
  __m128i k02, k13;
};

template <eYuvEnc E, eColorRange R>
VXC_SSE41 inline LumaSetup MakeLumaSetup(int blue_index) {
  using K = RgbToYuvCoef<E, R>;
  const int k02 = blue_index == 0 ? CvtPair(K::cB, K::cR) : CvtPair(K::cR, K::cB);
  return {_mm_set1_epi32(k02), _mm_set1_epi32(CvtPair(K::cG, 0))};
}

// Luma before the range offset of 16 pixels, 16-bit: [0] pixels 0..7, [1] 8..15.
VXC_SSE41 inline void Luma16(const __m128i q[4], const LumaSetup& ls, __m128i y0[2]) {
  const __m128i half = _mm_set1_epi32(kCvtHalf);
  const __m128i low_byte = _mm_set1_epi16(0x00FF);
  __m128i y32[4];
  VXC_UNROLL
  for (int i = 0; i < 4; ++i) {
    const __m128i br = _mm_madd_epi16(_mm_and_si128(q[i], low_byte), ls.k02);
    const __m128i g = _mm_madd_epi16(_mm_srli_epi16(q[i], 8), ls.k13);
    y32[i] = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(br, g), half), kCvtShift);
  }
  y0[0] = _mm_packs_epi32(y32[0], y32[1]);
  y0[1] = _mm_packs_epi32(y32[2], y32[3]);
}

template <eColorRange R>
VXC_SSE41 inline __m128i LumaBytes16(const __m128i y0[2]) {
  if (R == VIDEO_RANGE) {
    const __m128i off = _mm_set1_epi16(16);
    return _mm_packus_epi16(_mm_add_epi16(y0[0], off), _mm_add_epi16(y0[1], off));
  }
  return _mm_packus_epi16(y0[0], y0[1]);
}

// U and V (16-bit, before saturation) of 8 pixels from B, R and the luma
// before its offset. _mm_mulhrs_epi16(a, 2 * c) is exactly (a * c + 8192) >> 14.
template <eYuvEnc E, eColorRange R>
VXC_SSE41 inline void Chroma8(__m128i b, __m128i r, __m128i y0, __m128i* u, __m128i* v) {
  using K = RgbToYuvCoef<E, R>;
  __m128i yp = y0;
  if (R == VIDEO_RANGE) {
    // ((Y - 16) * 19077 + 8192) >> 14 == Y0 + ((Y0 * 2693 + 8192) >> 14).
    yp = _mm_add_epi16(y0, _mm_mulhrs_epi16(y0, _mm_set1_epi16(2 * (kVideoLuma - kCvtOne))));
  }
  const __m128i bias = _mm_set1_epi16(128);
  *u = _mm_add_epi16(_mm_mulhrs_epi16(_mm_sub_epi16(b, yp), _mm_set1_epi16(2 * K::cU)), bias);
  *v = _mm_add_epi16(_mm_mulhrs_epi16(_mm_sub_epi16(r, yp), _mm_set1_epi16(2 * K::cV)), bias);
}

// ---------------------------------------------------------------------------
// RGB -> YUV rows.

// Columns [x0, x1) of a 4:2:0 row pair with SSE4.1; dst_u/dst_v are the
// planar chroma rows, or dst_u alone the NV12 row when dst_v is null. Chroma
// comes from the even pixels of the first row.
template <eYuvEnc E, eColorRange R>
VXC_SSE41 void RgbToYuv420RowsSse41(int x0, int x1, const uint8_t* s0, const uint8_t* s1,
                                    uint8_t* y0, uint8_t* y1, uint8_t* dst_u, uint8_t* dst_v,
                                    int channels, int blue_index) {
  const RgbBlockMasks masks(blue_index);
  const LumaSetup k = MakeLumaSetup<E, R>(blue_index);
  const __m128i expand = LoadMask(masks.expand);
  const __m128i even_lo = LoadMask(masks.even_lo);
  const __m128i even_hi = LoadMask(masks.even_hi);
  const __m128i low_word = _mm_set1_epi32(0xFFFF);
  for (int x = x0; x < x1; x += 16) {
    __m128i q[4], luma[2];
    LoadPixels16(s0 + x * channels, channels, expand, q);
    Luma16(q, k, luma);
    Store16(y0 + x, LumaBytes16<R>(luma));
    const __m128i y_even = _mm_packus_epi32(_mm_and_si128(luma[0], low_word),
                                            _mm_and_si128(luma[1], low_word));
    const __m128i br01 = _mm_or_si128(_mm_shuffle_epi8(q[0], even_lo), _mm_shuffle_epi8(q[1], even_hi));
    const __m128i br23 = _mm_or_si128(_mm_shuffle_epi8(q[2], even_lo), _mm_shuffle_epi8(q[3], even_hi));
    __m128i u, v;
    Chroma8<E, R>(_mm_unpacklo_epi64(br01, br23), _mm_unpackhi_epi64(br01, br23), y_even, &u, &v);
    const __m128i uv = _mm_packus_epi16(u, v);  // U0..U7 V0..V7
    if (dst_v != nullptr) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst_u + x / 2), uv);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst_v + x / 2), _mm_srli_si128(uv, 8));
    } else {
      Store16(dst_u + x, _mm_unpacklo_epi8(uv, _mm_srli_si128(uv, 8)));
    }
    LoadPixels16(s1 + x * channels, channels, expand, q);
    Luma16(q, k, luma);
    Store16(y1 + x, LumaBytes16<R>(luma));
  }
}

template <eYuvEnc E, eColorRange R>
void RgbToYuv420RowsScalar(int x0, int width, const uint8_t* s0, const uint8_t* s1, uint8_t* y0,
                           uint8_t* y1, uint8_t* dst_u, uint8_t* dst_v, int channels,
                           int blue_index) {
  const int ri = blue_index ^ 2;
  for (int x = x0; x < width; x += 2) {
    const uint8_t* p = s0 + x * channels;
    const uint8_t* q = p + channels;
    const int y = ScalarLuma<E, R>(p[ri], p[1], p[blue_index]);
    y0[x] = static_cast<uint8_t>(y);
    y0[x + 1] = static_cast<uint8_t>(ScalarLuma<E, R>(q[ri], q[1], q[blue_index]));
    if (dst_v != nullptr) {
      ScalarChroma<E, R>(p[ri], p[blue_index], y, dst_u + x / 2, dst_v + x / 2);
    } else {
      ScalarChroma<E, R>(p[ri], p[blue_index], y, dst_u + x, dst_u + x + 1);
    }
    p = s1 + x * channels;
    q = p + channels;
    y1[x] = static_cast<uint8_t>(ScalarLuma<E, R>(p[ri], p[1], p[blue_index]));
    y1[x + 1] = static_cast<uint8_t>(ScalarLuma<E, R>(q[ri], q[1], q[blue_index]));
  }
}

template <eYuvEnc E, eColorRange R>
VXC_SSE41 void RgbToYuv444RowSse41(int x0, int x1, const uint8_t* s, uint8_t* d, int channels,
                                   int blue_index, bool grey) {
  const RgbBlockMasks masks(blue_index);
  const LumaSetup k = MakeLumaSetup<E, R>(blue_index);
  const __m128i expand = LoadMask(masks.expand);
  const __m128i all = LoadMask(masks.all);
  const Interleave3Masks& im = CvtInterleave3();
  for (int x = x0; x < x1; x += 16) {
    __m128i q[4], luma[2];
    LoadPixels16(s + x * channels, channels, expand, q);
    Luma16(q, k, luma);
    const __m128i y = LumaBytes16<R>(luma);
    if (grey) {
      Store16(d + x, y);
      continue;
    }
    __m128i u[2], v[2];
    VXC_UNROLL
    for (int h = 0; h < 2; ++h) {
      const __m128i br0 = _mm_shuffle_epi8(q[2 * h], all);
      const __m128i br1 = _mm_shuffle_epi8(q[2 * h + 1], all);
      Chroma8<E, R>(_mm_unpacklo_epi64(br0, br1), _mm_unpackhi_epi64(br0, br1), luma[h], &u[h], &v[h]);
    }
    StoreInterleave3(d + 3 * x, y, _mm_packus_epi16(u[0], u[1]), _mm_packus_epi16(v[0], v[1]), im);
  }
}

// ---------------------------------------------------------------------------
// YUV -> RGB.

// The three chroma terms (with the rounding addend) of 8 chroma samples,
// 32-bit lanes: [0] samples 0..3, [1] samples 4..7.
struct ChromaTerms {
  __m128i r[2], g[2], b[2];
};

template <eYuvEnc E, eColorRange R>
VXC_SSE41 inline void ComputeChromaTerms(__m128i u16, __m128i v16, ChromaTerms* t) {
  using K = YuvToRgbCoef<E, R>;
  const __m128i one = _mm_set1_epi16(1);
  const __m128i half = _mm_set1_epi32(kCvtHalf);
  const __m128i k_r = _mm_set1_epi32(CvtPair(K::rv, kCvtHalf));
  const __m128i k_g = _mm_set1_epi32(CvtPair(K::gu, K::gv));
  // bu may exceed the 16-bit range: bu * u = (bu - 16384) * u + 16384 * u.
  const __m128i k_b = _mm_set1_epi32(CvtPair(K::bu - kCvtOne, kCvtOne));
  const __m128i vone[2] = {_mm_unpacklo_epi16(v16, one), _mm_unpackhi_epi16(v16, one)};
  const __m128i uv[2] = {_mm_unpacklo_epi16(u16, v16), _mm_unpackhi_epi16(u16, v16)};
  const __m128i uu[2] = {_mm_unpacklo_epi16(u16, u16), _mm_unpackhi_epi16(u16, u16)};
  VXC_UNROLL
  for (int h = 0; h < 2; ++h) {
    t->r[h] = _mm_madd_epi16(vone[h], k_r);
    t->g[h] = _mm_add_epi32(_mm_madd_epi16(uv[h], k_g), half);
    t->b[h] = _mm_add_epi32(_mm_madd_epi16(uu[h], k_b), half);
  }
}

// Full range: (16384 * Y + C) >> 14 == Y + (C >> 14), so each chroma sample
// gives one 16-bit delta per channel. With factor = 16384 * n + f, the delta
// (factor * x + 8192) >> 14 is n * x + ((f * x + 8192) >> 14), the latter
// exactly _mm_mulhrs_epi16(x, 2 * f).
template <eYuvEnc E, eColorRange R>
VXC_SSE41 inline void FullRangeDeltas(__m128i u16, __m128i v16, __m128i* dr, __m128i* dg,
                                      __m128i* db) {
  using K = YuvToRgbCoef<E, R>;
  *dr = _mm_add_epi16(v16, _mm_mulhrs_epi16(v16, _mm_set1_epi16(2 * (K::rv - kCvtOne))));
  *db = _mm_add_epi16(_mm_add_epi16(u16, u16),
                      _mm_mulhrs_epi16(u16, _mm_set1_epi16(2 * (K::bu - 2 * kCvtOne))));
  const __m128i k_g = _mm_set1_epi32(CvtPair(K::gu, K::gv));
  const __m128i half = _mm_set1_epi32(kCvtHalf);
  const __m128i g_lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(u16, v16), k_g), half);
  const __m128i g_hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(u16, v16), k_g), half);
  *dg = _mm_packs_epi32(_mm_srai_epi32(g_lo, kCvtShift), _mm_srai_epi32(g_hi, kCvtShift));
}

// 16 luma bytes of a 4:2:0 row to R, G, B bytes in pixel order, for the 8
// chroma samples (u, v centred on 0) given at construction. Chroma sample k
// serves columns 2k and 2k + 1.
template <eYuvEnc E, eColorRange R>
struct Yuv420RowMath;

template <eYuvEnc E>
struct Yuv420RowMath<E, FULL_RANGE> {
  __m128i dr[2], dg[2], db[2];  // deltas per column: [0] columns 0..7, [1] 8..15
  VXC_SSE41 Yuv420RowMath(__m128i u16, __m128i v16) {
    __m128i r, g, b;
    FullRangeDeltas<E, FULL_RANGE>(u16, v16, &r, &g, &b);
    dr[0] = _mm_unpacklo_epi16(r, r);
    dr[1] = _mm_unpackhi_epi16(r, r);
    dg[0] = _mm_unpacklo_epi16(g, g);
    dg[1] = _mm_unpackhi_epi16(g, g);
    db[0] = _mm_unpacklo_epi16(b, b);
    db[1] = _mm_unpackhi_epi16(b, b);
  }
  VXC_SSE41 void Row(__m128i y, __m128i* r, __m128i* g, __m128i* b) const {
    const __m128i ya = _mm_cvtepu8_epi16(y);
    const __m128i yb = _mm_unpackhi_epi8(y, _mm_setzero_si128());
    *r = _mm_packus_epi16(_mm_add_epi16(ya, dr[0]), _mm_add_epi16(yb, dr[1]));
    *g = _mm_packus_epi16(_mm_add_epi16(ya, dg[0]), _mm_add_epi16(yb, dg[1]));
    *b = _mm_packus_epi16(_mm_add_epi16(ya, db[0]), _mm_add_epi16(yb, db[1]));
  }
};

// One channel of 16 video-range columns from the scaled luma of the even (le)
// and odd (lo) columns and the chroma term they share.
VXC_SSE41 inline __m128i VideoChannel16(const __m128i le[2], const __m128i lo[2],
                                        const __m128i term[2], __m128i order) {
  const __m128i e = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(le[0], term[0]), kCvtShift),
                                    _mm_srai_epi32(_mm_add_epi32(le[1], term[1]), kCvtShift));
  const __m128i o = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo[0], term[0]), kCvtShift),
                                    _mm_srai_epi32(_mm_add_epi32(lo[1], term[1]), kCvtShift));
  return _mm_shuffle_epi8(_mm_packus_epi16(e, o), order);
}

template <eYuvEnc E>
struct Yuv420RowMath<E, VIDEO_RANGE> {
  ChromaTerms t;
  VXC_SSE41 Yuv420RowMath(__m128i u16, __m128i v16) {
    ComputeChromaTerms<E, VIDEO_RANGE>(u16, v16, &t);
  }
  VXC_SSE41 void Row(__m128i y, __m128i* r, __m128i* g, __m128i* b) const {
    const __m128i yc = _mm_subs_epu8(y, _mm_set1_epi8(16));
    const __m128i ya = _mm_cvtepu8_epi16(yc);
    const __m128i yb = _mm_unpackhi_epi8(yc, _mm_setzero_si128());
    // 19077 * Y of the even and of the odd columns; both halves of a
    // column pair use the same chroma sample.
    const __m128i k_even = _mm_set1_epi32(CvtPair(kVideoLuma, 0));
    const __m128i k_odd = _mm_set1_epi32(CvtPair(0, kVideoLuma));
    const __m128i le[2] = {_mm_madd_epi16(ya, k_even), _mm_madd_epi16(yb, k_even)};
    const __m128i lo[2] = {_mm_madd_epi16(ya, k_odd), _mm_madd_epi16(yb, k_odd)};
    // Bytes come out as [even columns, odd columns]; put them in pixel order.
    const __m128i order = _mm_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
    *r = VideoChannel16(le, lo, t.r, order);
    *g = VideoChannel16(le, lo, t.g, order);
    *b = VideoChannel16(le, lo, t.b, order);
  }
};

// Columns [x0, x1) of a 4:2:0 row pair; src_v null means src_u is an NV12
// row of U,V pairs.
template <eYuvEnc E, eColorRange R>
VXC_SSE41 void Yuv420ToRgbRowsSse41(int x0, int x1, const uint8_t* y0, const uint8_t* y1,
                                    const uint8_t* src_u, const uint8_t* src_v, uint8_t* d0,
                                    uint8_t* d1, int channels, int blue_index) {
  const Interleave3Masks& im = CvtInterleave3();
  const __m128i bias = _mm_set1_epi16(128);
  const __m128i low_byte = _mm_set1_epi16(0x00FF);
  for (int x = x0; x < x1; x += 16) {
    __m128i u16, v16;
    if (src_v != nullptr) {
      u16 = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src_u + x / 2)));
      v16 = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src_v + x / 2)));
    } else {
      const __m128i uv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src_u + x));
      u16 = _mm_and_si128(uv, low_byte);
      v16 = _mm_srli_epi16(uv, 8);
    }
    const Yuv420RowMath<E, R> math(_mm_sub_epi16(u16, bias), _mm_sub_epi16(v16, bias));
    __m128i r, g, b;
    math.Row(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y0 + x)), &r, &g, &b);
    if (blue_index == 0) {
      StorePixels16(d0 + x * channels, b, g, r, channels, im);
    } else {
      StorePixels16(d0 + x * channels, r, g, b, channels, im);
    }
    math.Row(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y1 + x)), &r, &g, &b);
    if (blue_index == 0) {
      StorePixels16(d1 + x * channels, b, g, r, channels, im);
    } else {
      StorePixels16(d1 + x * channels, r, g, b, channels, im);
    }
  }
}

template <eYuvEnc E, eColorRange R>
VXC_SSE41 void Yuv444ToRgbRowSse41(int x0, int x1, const uint8_t* s, uint8_t* d, int channels,
                                   int blue_index) {
  const Interleave3Masks& im = CvtInterleave3();
  const Deinterleave3Masks& dm = CvtDeinterleave3();
  const __m128i bias = _mm_set1_epi16(128);
  const __m128i zero = _mm_setzero_si128();
  for (int x = x0; x < x1; x += 16) {
    __m128i in[3];
    VXC_UNROLL
    for (int j = 0; j < 3; ++j) {
      in[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 3 * x + 16 * j));
    }
    __m128i plane[3];
    VXC_UNROLL
    for (int p = 0; p < 3; ++p) {
      plane[p] = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(in[0], LoadMask(dm.m[p][0])),
                                           _mm_shuffle_epi8(in[1], LoadMask(dm.m[p][1]))),
                              _mm_shuffle_epi8(in[2], LoadMask(dm.m[p][2])));
    }
    __m128i out[3][2];  // r, g, b as 16-bit, pixels 0..7 and 8..15
    VXC_UNROLL
    for (int h = 0; h < 2; ++h) {
      const __m128i yv = h == 0 ? plane[0] : _mm_srli_si128(plane[0], 8);
      const __m128i uv = h == 0 ? plane[1] : _mm_srli_si128(plane[1], 8);
      const __m128i vv = h == 0 ? plane[2] : _mm_srli_si128(plane[2], 8);
      const __m128i u16 = _mm_sub_epi16(_mm_cvtepu8_epi16(uv), bias);
      const __m128i v16 = _mm_sub_epi16(_mm_cvtepu8_epi16(vv), bias);
      if (R == FULL_RANGE) {
        const __m128i y16 = _mm_cvtepu8_epi16(yv);
        __m128i dr, dg, db;
        FullRangeDeltas<E, R>(u16, v16, &dr, &dg, &db);
        out[0][h] = _mm_add_epi16(y16, dr);
        out[1][h] = _mm_add_epi16(y16, dg);
        out[2][h] = _mm_add_epi16(y16, db);
      } else {
        ChromaTerms t;
        ComputeChromaTerms<E, R>(u16, v16, &t);
        const __m128i yc = _mm_cvtepu8_epi16(_mm_subs_epu8(yv, _mm_set1_epi8(16)));
        const __m128i k = _mm_set1_epi32(kVideoLuma);
        const __m128i l[2] = {_mm_madd_epi16(_mm_unpacklo_epi16(yc, zero), k),
                              _mm_madd_epi16(_mm_unpackhi_epi16(yc, zero), k)};
        const __m128i* terms[3] = {t.r, t.g, t.b};
        VXC_UNROLL
        for (int c = 0; c < 3; ++c) {
          out[c][h] = _mm_packs_epi32(
              _mm_srai_epi32(_mm_add_epi32(l[0], terms[c][0]), kCvtShift),
              _mm_srai_epi32(_mm_add_epi32(l[1], terms[c][1]), kCvtShift));
        }
      }
    }
    const __m128i r = _mm_packus_epi16(out[0][0], out[0][1]);
    const __m128i g = _mm_packus_epi16(out[1][0], out[1][1]);
    const __m128i b = _mm_packus_epi16(out[2][0], out[2][1]);
    if (blue_index == 0) {
      StorePixels16(d + x * channels, b, g, r, channels, im);
    } else {
      StorePixels16(d + x * channels, r, g, b, channels, im);
    }
  }
}

// ---------------------------------------------------------------------------
// AVX2: the block code above run on two blocks of 16 pixels at once, one in
// each 128-bit lane (columns x..x+15 in lane 0, x+16..x+31 in lane 1). Every
// in-lane step is then the same instruction as in the SSE4.1 code; only
// loads and stores of interleaved pixels care where a lane's pixels lie.

VXC_AVX2 inline __m256i CvtMask256(const int8_t* bytes) {
  return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(bytes)));
}

// 16 bytes from `lo` into lane 0 and 16 from `hi` into lane 1.
VXC_AVX2 inline __m256i CvtLoadLanes(const uint8_t* lo, const uint8_t* hi) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi)), 1);
}

VXC_AVX2 inline void CvtStoreLanes(uint8_t* lo, uint8_t* hi, __m256i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lo), _mm256_castsi256_si128(v));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(hi), _mm256_extracti128_si256(v, 1));
}

VXC_AVX2 inline __m256i CvtLoad32(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

VXC_AVX2 inline void CvtStore32(uint8_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// The interleave masks in both lanes, loaded once per row call.
struct Interleave3Regs {
  __m256i m[3][3];
  VXC_AVX2 explicit Interleave3Regs(const Interleave3Masks& im) {
    for (int j = 0; j < 3; ++j) {
      for (int p = 0; p < 3; ++p) m[j][p] = CvtMask256(im.m[j][p]);
    }
  }
};

// Writes 32 pixels from planes of byte 0, byte 1 and byte 2 (and 255 as byte 3).
VXC_AVX2 inline void CvtStorePixels32(uint8_t* dst, __m256i c0, __m256i c1, __m256i c2,
                                      int channels, const Interleave3Regs& im) {
  if (channels == 4) {
    const __m256i alpha = _mm256_set1_epi8(-1);
    const __m256i lo01 = _mm256_unpacklo_epi8(c0, c1);
    const __m256i hi01 = _mm256_unpackhi_epi8(c0, c1);
    const __m256i lo23 = _mm256_unpacklo_epi8(c2, alpha);
    const __m256i hi23 = _mm256_unpackhi_epi8(c2, alpha);
    CvtStoreLanes(dst, dst + 64, _mm256_unpacklo_epi16(lo01, lo23));
    CvtStoreLanes(dst + 16, dst + 80, _mm256_unpackhi_epi16(lo01, lo23));
    CvtStoreLanes(dst + 32, dst + 96, _mm256_unpacklo_epi16(hi01, hi23));
    CvtStoreLanes(dst + 48, dst + 112, _mm256_unpackhi_epi16(hi01, hi23));
    return;
  }
  VXC_UNROLL
  for (int j = 0; j < 3; ++j) {
    const __m256i out = _mm256_or_si256(
        _mm256_or_si256(_mm256_shuffle_epi8(c0, im.m[j][0]), _mm256_shuffle_epi8(c1, im.m[j][1])),
        _mm256_shuffle_epi8(c2, im.m[j][2]));
    CvtStoreLanes(dst + 16 * j, dst + 48 + 16 * j, out);
  }
}

// Loads 32 pixels as four vectors of 4-byte pixels: q[i] holds pixels
// 4i..4i+3 in lane 0 and 16+4i..19+4i in lane 1.
VXC_AVX2 inline void CvtLoadPixels32(const uint8_t* src, int channels, __m256i expand,
                                     __m256i q[4]) {
  const uint8_t* hi = src + 16 * channels;
  if (channels == 4) {
    VXC_UNROLL
    for (int i = 0; i < 4; ++i) q[i] = CvtLoadLanes(src + 16 * i, hi + 16 * i);
    return;
  }
  const __m256i v0 = CvtLoadLanes(src, hi);
  const __m256i v1 = CvtLoadLanes(src + 16, hi + 16);
  const __m256i v2 = CvtLoadLanes(src + 32, hi + 32);
  q[0] = _mm256_shuffle_epi8(v0, expand);
  q[1] = _mm256_shuffle_epi8(_mm256_alignr_epi8(v1, v0, 12), expand);
  q[2] = _mm256_shuffle_epi8(_mm256_alignr_epi8(v2, v1, 8), expand);
  q[3] = _mm256_shuffle_epi8(_mm256_srli_si256(v2, 4), expand);
}

struct LumaSetup2 {
  __m256i k02, k13;
};

template <eYuvEnc E, eColorRange R>
VXC_AVX2 inline LumaSetup2 MakeLumaSetup2(int blue_index) {
  using K = RgbToYuvCoef<E, R>;
  const int k02 = blue_index == 0 ? CvtPair(K::cB, K::cR) : CvtPair(K::cR, K::cB);
  return {_mm256_set1_epi32(k02), _mm256_set1_epi32(CvtPair(K::cG, 0))};
}

// Luma before the range offset, 16-bit: y0[0] pixels 0..7 of each lane,
// y0[1] pixels 8..15.
VXC_AVX2 inline void CvtLuma32(const __m256i q[4], const LumaSetup2& ls, __m256i y0[2]) {
  const __m256i half = _mm256_set1_epi32(kCvtHalf);
  const __m256i low_byte = _mm256_set1_epi16(0x00FF);
  __m256i y32[4];
  VXC_UNROLL
  for (int i = 0; i < 4; ++i) {
    const __m256i br = _mm256_madd_epi16(_mm256_and_si256(q[i], low_byte), ls.k02);
    const __m256i g = _mm256_madd_epi16(_mm256_srli_epi16(q[i], 8), ls.k13);
    y32[i] = _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(br, g), half), kCvtShift);
  }
  y0[0] = _mm256_packs_epi32(y32[0], y32[1]);
  y0[1] = _mm256_packs_epi32(y32[2], y32[3]);
}

// 32 luma bytes in column order.
template <eColorRange R>
VXC_AVX2 inline __m256i CvtLumaBytes32(const __m256i y0[2]) {
  if (R == VIDEO_RANGE) {
    const __m256i off = _mm256_set1_epi16(16);
    return _mm256_packus_epi16(_mm256_add_epi16(y0[0], off), _mm256_add_epi16(y0[1], off));
  }
  return _mm256_packus_epi16(y0[0], y0[1]);
}

// Chroma8 on both lanes.
template <eYuvEnc E, eColorRange R>
VXC_AVX2 inline void CvtChroma16(__m256i b, __m256i r, __m256i y0, __m256i* u, __m256i* v) {
  using K = RgbToYuvCoef<E, R>;
  __m256i yp = y0;
  if (R == VIDEO_RANGE) {
    yp = _mm256_add_epi16(y0,
                          _mm256_mulhrs_epi16(y0, _mm256_set1_epi16(2 * (kVideoLuma - kCvtOne))));
  }
  const __m256i bias = _mm256_set1_epi16(128);
  *u = _mm256_add_epi16(_mm256_mulhrs_epi16(_mm256_sub_epi16(b, yp), _mm256_set1_epi16(2 * K::cU)),
                        bias);
  *v = _mm256_add_epi16(_mm256_mulhrs_epi16(_mm256_sub_epi16(r, yp), _mm256_set1_epi16(2 * K::cV)),
                        bias);
}

template <eYuvEnc E, eColorRange R>
VXC_AVX2 void RgbToYuv420RowsAvx2(int x1, const uint8_t* s0, const uint8_t* s1, uint8_t* y0,
                                  uint8_t* y1, uint8_t* dst_u, uint8_t* dst_v, int channels,
                                  int blue_index) {
  const RgbBlockMasks masks(blue_index);
  const LumaSetup2 k = MakeLumaSetup2<E, R>(blue_index);
  const __m256i expand = CvtMask256(masks.expand);
  const __m256i even_lo = CvtMask256(masks.even_lo);
  const __m256i even_hi = CvtMask256(masks.even_hi);
  const __m256i low_word = _mm256_set1_epi32(0xFFFF);
  for (int x = 0; x < x1; x += 32) {
    __m256i q[4], luma[2];
    CvtLoadPixels32(s0 + x * channels, channels, expand, q);
    CvtLuma32(q, k, luma);
    CvtStore32(y0 + x, CvtLumaBytes32<R>(luma));
    const __m256i y_even = _mm256_packus_epi32(_mm256_and_si256(luma[0], low_word),
                                               _mm256_and_si256(luma[1], low_word));
    const __m256i br01 =
        _mm256_or_si256(_mm256_shuffle_epi8(q[0], even_lo), _mm256_shuffle_epi8(q[1], even_hi));
    const __m256i br23 =
        _mm256_or_si256(_mm256_shuffle_epi8(q[2], even_lo), _mm256_shuffle_epi8(q[3], even_hi));
    __m256i u, v;
    CvtChroma16<E, R>(_mm256_unpacklo_epi64(br01, br23), _mm256_unpackhi_epi64(br01, br23), y_even,
                      &u, &v);
    const __m256i uv = _mm256_packus_epi16(u, v);  // per lane: 8 U then 8 V
    if (dst_v != nullptr) {
      const __m256i planes = _mm256_permute4x64_epi64(uv, 0xD8);  // 16 U | 16 V
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst_u + x / 2), _mm256_castsi256_si128(planes));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst_v + x / 2),
                       _mm256_extracti128_si256(planes, 1));
    } else {
      CvtStore32(dst_u + x, _mm256_unpacklo_epi8(uv, _mm256_srli_si256(uv, 8)));
    }
    CvtLoadPixels32(s1 + x * channels, channels, expand, q);
    CvtLuma32(q, k, luma);
    CvtStore32(y1 + x, CvtLumaBytes32<R>(luma));
  }
}

template <eYuvEnc E, eColorRange R>
VXC_AVX2 void RgbToYuv444RowAvx2(int x1, const uint8_t* s, uint8_t* d, int channels, int blue_index,
                                 bool grey) {
  const RgbBlockMasks masks(blue_index);
  const LumaSetup2 k = MakeLumaSetup2<E, R>(blue_index);
  const __m256i expand = CvtMask256(masks.expand);
  const __m256i all = CvtMask256(masks.all);
  const Interleave3Regs im(CvtInterleave3());
  for (int x = 0; x < x1; x += 32) {
    __m256i q[4], luma[2];
    CvtLoadPixels32(s + x * channels, channels, expand, q);
    CvtLuma32(q, k, luma);
    const __m256i y = CvtLumaBytes32<R>(luma);
    if (grey) {
      CvtStore32(d + x, y);
      continue;
    }
    __m256i u[2], v[2];
    VXC_UNROLL
    for (int h = 0; h < 2; ++h) {
      const __m256i br0 = _mm256_shuffle_epi8(q[2 * h], all);
      const __m256i br1 = _mm256_shuffle_epi8(q[2 * h + 1], all);
      CvtChroma16<E, R>(_mm256_unpacklo_epi64(br0, br1), _mm256_unpackhi_epi64(br0, br1), luma[h],
                        &u[h], &v[h]);
    }
    CvtStorePixels32(d + 3 * x, y, _mm256_packus_epi16(u[0], u[1]), _mm256_packus_epi16(v[0], v[1]),
                     3, im);
  }
}

struct ChromaTerms2 {
  __m256i r[2], g[2], b[2];
};

template <eYuvEnc E, eColorRange R>
VXC_AVX2 inline void ComputeChromaTerms2(__m256i u16, __m256i v16, ChromaTerms2* t) {
  using K = YuvToRgbCoef<E, R>;
  const __m256i one = _mm256_set1_epi16(1);
  const __m256i half = _mm256_set1_epi32(kCvtHalf);
  const __m256i k_r = _mm256_set1_epi32(CvtPair(K::rv, kCvtHalf));
  const __m256i k_g = _mm256_set1_epi32(CvtPair(K::gu, K::gv));
  const __m256i k_b = _mm256_set1_epi32(CvtPair(K::bu - kCvtOne, kCvtOne));
  const __m256i vone[2] = {_mm256_unpacklo_epi16(v16, one), _mm256_unpackhi_epi16(v16, one)};
  const __m256i uv[2] = {_mm256_unpacklo_epi16(u16, v16), _mm256_unpackhi_epi16(u16, v16)};
  const __m256i uu[2] = {_mm256_unpacklo_epi16(u16, u16), _mm256_unpackhi_epi16(u16, u16)};
  VXC_UNROLL
  for (int h = 0; h < 2; ++h) {
    t->r[h] = _mm256_madd_epi16(vone[h], k_r);
    t->g[h] = _mm256_add_epi32(_mm256_madd_epi16(uv[h], k_g), half);
    t->b[h] = _mm256_add_epi32(_mm256_madd_epi16(uu[h], k_b), half);
  }
}

template <eYuvEnc E, eColorRange R>
VXC_AVX2 inline void FullRangeDeltas2(__m256i u16, __m256i v16, __m256i* dr, __m256i* dg,
                                      __m256i* db) {
  using K = YuvToRgbCoef<E, R>;
  *dr = _mm256_add_epi16(v16, _mm256_mulhrs_epi16(v16, _mm256_set1_epi16(2 * (K::rv - kCvtOne))));
  *db = _mm256_add_epi16(_mm256_add_epi16(u16, u16),
                         _mm256_mulhrs_epi16(u16, _mm256_set1_epi16(2 * (K::bu - 2 * kCvtOne))));
  const __m256i k_g = _mm256_set1_epi32(CvtPair(K::gu, K::gv));
  const __m256i half = _mm256_set1_epi32(kCvtHalf);
  const __m256i g_lo =
      _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(u16, v16), k_g), half);
  const __m256i g_hi =
      _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(u16, v16), k_g), half);
  *dg = _mm256_packs_epi32(_mm256_srai_epi32(g_lo, kCvtShift), _mm256_srai_epi32(g_hi, kCvtShift));
}

// Yuv420RowMath on both lanes: 32 luma bytes and the 16 chroma samples that
// serve them (samples 0..7 in lane 0, 8..15 in lane 1).
template <eYuvEnc E, eColorRange R>
struct Yuv420RowMath2;

template <eYuvEnc E>
struct Yuv420RowMath2<E, FULL_RANGE> {
  __m256i dr[2], dg[2], db[2];
  VXC_AVX2 Yuv420RowMath2(__m256i u16, __m256i v16) {
    __m256i r, g, b;
    FullRangeDeltas2<E, FULL_RANGE>(u16, v16, &r, &g, &b);
    dr[0] = _mm256_unpacklo_epi16(r, r);
    dr[1] = _mm256_unpackhi_epi16(r, r);
    dg[0] = _mm256_unpacklo_epi16(g, g);
    dg[1] = _mm256_unpackhi_epi16(g, g);
    db[0] = _mm256_unpacklo_epi16(b, b);
    db[1] = _mm256_unpackhi_epi16(b, b);
  }
  VXC_AVX2 void Row(__m256i y, __m256i* r, __m256i* g, __m256i* b) const {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ya = _mm256_unpacklo_epi8(y, zero);
    const __m256i yb = _mm256_unpackhi_epi8(y, zero);
    *r = _mm256_packus_epi16(_mm256_add_epi16(ya, dr[0]), _mm256_add_epi16(yb, dr[1]));
    *g = _mm256_packus_epi16(_mm256_add_epi16(ya, dg[0]), _mm256_add_epi16(yb, dg[1]));
    *b = _mm256_packus_epi16(_mm256_add_epi16(ya, db[0]), _mm256_add_epi16(yb, db[1]));
  }
};

VXC_AVX2 inline __m256i VideoChannel32(const __m256i le[2], const __m256i lo[2],
                                       const __m256i term[2], __m256i order) {
  const __m256i e =
      _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(le[0], term[0]), kCvtShift),
                         _mm256_srai_epi32(_mm256_add_epi32(le[1], term[1]), kCvtShift));
  const __m256i o =
      _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(lo[0], term[0]), kCvtShift),
                         _mm256_srai_epi32(_mm256_add_epi32(lo[1], term[1]), kCvtShift));
  return _mm256_shuffle_epi8(_mm256_packus_epi16(e, o), order);
}

template <eYuvEnc E>
struct Yuv420RowMath2<E, VIDEO_RANGE> {
  ChromaTerms2 t;
  VXC_AVX2 Yuv420RowMath2(__m256i u16, __m256i v16) {
    ComputeChromaTerms2<E, VIDEO_RANGE>(u16, v16, &t);
  }
  VXC_AVX2 void Row(__m256i y, __m256i* r, __m256i* g, __m256i* b) const {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i yc = _mm256_subs_epu8(y, _mm256_set1_epi8(16));
    const __m256i ya = _mm256_unpacklo_epi8(yc, zero);
    const __m256i yb = _mm256_unpackhi_epi8(yc, zero);
    const __m256i k_even = _mm256_set1_epi32(CvtPair(kVideoLuma, 0));
    const __m256i k_odd = _mm256_set1_epi32(CvtPair(0, kVideoLuma));
    const __m256i le[2] = {_mm256_madd_epi16(ya, k_even), _mm256_madd_epi16(yb, k_even)};
    const __m256i lo[2] = {_mm256_madd_epi16(ya, k_odd), _mm256_madd_epi16(yb, k_odd)};
    const __m256i order = _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 0,
                                           8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
    *r = VideoChannel32(le, lo, t.r, order);
    *g = VideoChannel32(le, lo, t.g, order);
    *b = VideoChannel32(le, lo, t.b, order);
  }
};

template <eYuvEnc E, eColorRange R>
VXC_AVX2 void Yuv420ToRgbRowsAvx2(int x1, const uint8_t* y0, const uint8_t* y1,
                                  const uint8_t* src_u, const uint8_t* src_v, uint8_t* d0,
                                  uint8_t* d1, int channels, int blue_index) {
  const Interleave3Regs im(CvtInterleave3());
  const __m256i bias = _mm256_set1_epi16(128);
  const __m256i low_byte = _mm256_set1_epi16(0x00FF);
  for (int x = 0; x < x1; x += 32) {
    __m256i u16, v16;
    if (src_v != nullptr) {
      u16 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src_u + x / 2)));
      v16 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src_v + x / 2)));
    } else {
      const __m256i uv = CvtLoad32(src_u + x);
      u16 = _mm256_and_si256(uv, low_byte);
      v16 = _mm256_srli_epi16(uv, 8);
    }
    const Yuv420RowMath2<E, R> math(_mm256_sub_epi16(u16, bias), _mm256_sub_epi16(v16, bias));
    __m256i r, g, b;
    math.Row(CvtLoad32(y0 + x), &r, &g, &b);
    if (blue_index == 0) {
      CvtStorePixels32(d0 + x * channels, b, g, r, channels, im);
    } else {
      CvtStorePixels32(d0 + x * channels, r, g, b, channels, im);
    }
    math.Row(CvtLoad32(y1 + x), &r, &g, &b);
    if (blue_index == 0) {
      CvtStorePixels32(d1 + x * channels, b, g, r, channels, im);
    } else {
      CvtStorePixels32(d1 + x * channels, r, g, b, channels, im);
    }
  }
}

template <eYuvEnc E, eColorRange R>
VXC_AVX2 void Yuv444ToRgbRowAvx2(int x1, const uint8_t* s, uint8_t* d, int channels,
                                 int blue_index) {
  const Interleave3Regs im(CvtInterleave3());
  const Deinterleave3Masks& dm = CvtDeinterleave3();
  __m256i split[3][3];
  for (int p = 0; p < 3; ++p) {
    for (int j = 0; j < 3; ++j) split[p][j] = CvtMask256(dm.m[p][j]);
  }
  const __m256i bias = _mm256_set1_epi16(128);
  const __m256i zero = _mm256_setzero_si256();
  for (int x = 0; x < x1; x += 32) {
    __m256i in[3];
    VXC_UNROLL
    for (int j = 0; j < 3; ++j) in[j] = CvtLoadLanes(s + 3 * x + 16 * j, s + 3 * x + 48 + 16 * j);
    __m256i plane[3];
    VXC_UNROLL
    for (int p = 0; p < 3; ++p) {
      plane[p] = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(in[0], split[p][0]),
                                                 _mm256_shuffle_epi8(in[1], split[p][1])),
                                 _mm256_shuffle_epi8(in[2], split[p][2]));
    }
    __m256i out[3][2];  // r, g, b as 16-bit, pixels 0..7 and 8..15 of each lane
    VXC_UNROLL
    for (int h = 0; h < 2; ++h) {
      const __m256i yv =
          h == 0 ? _mm256_unpacklo_epi8(plane[0], zero) : _mm256_unpackhi_epi8(plane[0], zero);
      const __m256i uv =
          h == 0 ? _mm256_unpacklo_epi8(plane[1], zero) : _mm256_unpackhi_epi8(plane[1], zero);
      const __m256i vv =
          h == 0 ? _mm256_unpacklo_epi8(plane[2], zero) : _mm256_unpackhi_epi8(plane[2], zero);
      const __m256i u16 = _mm256_sub_epi16(uv, bias);
      const __m256i v16 = _mm256_sub_epi16(vv, bias);
      if (R == FULL_RANGE) {
        __m256i dr, dg, db;
        FullRangeDeltas2<E, R>(u16, v16, &dr, &dg, &db);
        out[0][h] = _mm256_add_epi16(yv, dr);
        out[1][h] = _mm256_add_epi16(yv, dg);
        out[2][h] = _mm256_add_epi16(yv, db);
      } else {
        ChromaTerms2 t;
        ComputeChromaTerms2<E, R>(u16, v16, &t);
        // max(Y - 16, 0) of 16-bit values.
        const __m256i yc = _mm256_max_epi16(_mm256_sub_epi16(yv, _mm256_set1_epi16(16)), zero);
        const __m256i k = _mm256_set1_epi32(kVideoLuma);
        const __m256i l[2] = {_mm256_madd_epi16(_mm256_unpacklo_epi16(yc, zero), k),
                              _mm256_madd_epi16(_mm256_unpackhi_epi16(yc, zero), k)};
        const __m256i* terms[3] = {t.r, t.g, t.b};
        VXC_UNROLL
        for (int c = 0; c < 3; ++c) {
          out[c][h] =
              _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(l[0], terms[c][0]), kCvtShift),
                                 _mm256_srai_epi32(_mm256_add_epi32(l[1], terms[c][1]), kCvtShift));
        }
      }
    }
    const __m256i r = _mm256_packus_epi16(out[0][0], out[0][1]);
    const __m256i g = _mm256_packus_epi16(out[1][0], out[1][1]);
    const __m256i b = _mm256_packus_epi16(out[2][0], out[2][1]);
    if (blue_index == 0) {
      CvtStorePixels32(d + x * channels, b, g, r, channels, im);
    } else {
      CvtStorePixels32(d + x * channels, r, g, b, channels, im);
    }
  }
}

// ---------------------------------------------------------------------------
// Images: the path is chosen once per call and rows are spread over oneTBB
// in blocks, so that scheduling costs little beside the work of a task.

// Columns [0, avx2_end) take the AVX2 code, [avx2_end, sse_end) the SSE4.1
// code and the rest of a row the scalar code.
struct CvtColumnSpans {
  int avx2_end, sse_end;
};

CvtColumnSpans CvtSpansForWidth(int width) {
  if (!simd_feature::SSE41Support()) return {0, 0};
  const bool avx2 = simd_feature::AVX2Support() && simd_feature::OSSavesAVXState();
  return {avx2 ? (width & ~31) : 0, width & ~15};
}

// Rows handed to one task at a time: about 64 KiB of pixels.
int CvtRowGrain(int width, int rows_per_step) {
  const int bytes = std::max(width, 1) * 4 * rows_per_step;
  return std::max(1, (64 * 1024) / bytes);
}

// Shared body of the two 4:2:0 kernels (dst_v null selects NV12).
template <eYuvEnc E, eColorRange R>
void RgbToYuv420Image(int width, int height, const uint8_t* src, int src_stride, uint8_t* dst_y,
                      int y_stride, uint8_t* dst_u, int u_stride, uint8_t* dst_v, int v_stride,
                      int channels, int blue_index) {
  if (height <= 0 || width <= 0) return;
  const CvtColumnSpans spans = CvtSpansForWidth(width);
  const tbb::blocked_range<int> pairs(0, height / 2, CvtRowGrain(width, 2));
  tbb::parallel_for(pairs, [=](const tbb::blocked_range<int>& range) {
    for (int pair = range.begin(); pair != range.end(); ++pair) {
      const int y = 2 * pair;
      const uint8_t* s0 = src + static_cast<ptrdiff_t>(y) * src_stride;
      const uint8_t* s1 = s0 + src_stride;
      uint8_t* y0 = dst_y + static_cast<ptrdiff_t>(y) * y_stride;
      uint8_t* y1 = y0 + y_stride;
      uint8_t* u = dst_u + static_cast<ptrdiff_t>(pair) * u_stride;
      uint8_t* v = dst_v != nullptr ? dst_v + static_cast<ptrdiff_t>(pair) * v_stride : nullptr;
      if (spans.avx2_end > 0) {
        RgbToYuv420RowsAvx2<E, R>(spans.avx2_end, s0, s1, y0, y1, u, v, channels, blue_index);
      }
      if (spans.sse_end > spans.avx2_end) {
        RgbToYuv420RowsSse41<E, R>(spans.avx2_end, spans.sse_end, s0, s1, y0, y1, u, v, channels,
                                   blue_index);
      }
      RgbToYuv420RowsScalar<E, R>(spans.sse_end, width, s0, s1, y0, y1, u, v, channels, blue_index);
    }
  });
}

// Shared body of the 4:4:4 and grey kernels.
template <eYuvEnc E, eColorRange R>
void RgbToYuv444Image(int width, int height, const uint8_t* src, int src_stride, uint8_t* dst,
                      int dst_stride, int channels, int blue_index, bool grey) {
  if (height <= 0 || width <= 0) return;
  const CvtColumnSpans spans = CvtSpansForWidth(width);
  const int ri = blue_index ^ 2;
  const tbb::blocked_range<int> rows(0, height, CvtRowGrain(width, 1));
  tbb::parallel_for(rows, [=](const tbb::blocked_range<int>& range) {
    for (int y = range.begin(); y != range.end(); ++y) {
      const uint8_t* s = src + static_cast<ptrdiff_t>(y) * src_stride;
      uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dst_stride;
      if (spans.avx2_end > 0) {
        RgbToYuv444RowAvx2<E, R>(spans.avx2_end, s, d, channels, blue_index, grey);
      }
      if (spans.sse_end > spans.avx2_end) {
        RgbToYuv444RowSse41<E, R>(spans.avx2_end, spans.sse_end, s, d, channels, blue_index, grey);
      }
      for (int x = spans.sse_end; x < width; ++x) {
        const uint8_t* p = s + x * channels;
        const int luma = ScalarLuma<E, R>(p[ri], p[1], p[blue_index]);
        if (grey) {
          d[x] = static_cast<uint8_t>(luma);
        } else {
          d[3 * x] = static_cast<uint8_t>(luma);
          ScalarChroma<E, R>(p[ri], p[blue_index], luma, d + 3 * x + 1, d + 3 * x + 2);
        }
      }
    }
  });
}

template <eYuvEnc E, eColorRange R>
void Yuv420ToRgbImage(int width, int height, const uint8_t* src_y, int y_stride,
                      const uint8_t* src_u, int u_stride, const uint8_t* src_v, int v_stride,
                      uint8_t* dst, int dst_stride, int channels, int blue_index) {
  if (height <= 0 || width <= 0) return;
  const CvtColumnSpans spans = CvtSpansForWidth(width);
  const tbb::blocked_range<int> pairs(0, height / 2, CvtRowGrain(width, 2));
  tbb::parallel_for(pairs, [=](const tbb::blocked_range<int>& range) {
    for (int pair = range.begin(); pair != range.end(); ++pair) {
      const int y = 2 * pair;
      const uint8_t* y0 = src_y + static_cast<ptrdiff_t>(y) * y_stride;
      const uint8_t* y1 = y0 + y_stride;
      const uint8_t* u = src_u + static_cast<ptrdiff_t>(pair) * u_stride;
      const uint8_t* v =
          src_v != nullptr ? src_v + static_cast<ptrdiff_t>(pair) * v_stride : nullptr;
      uint8_t* d0 = dst + static_cast<ptrdiff_t>(y) * dst_stride;
      uint8_t* d1 = d0 + dst_stride;
      if (spans.avx2_end > 0) {
        Yuv420ToRgbRowsAvx2<E, R>(spans.avx2_end, y0, y1, u, v, d0, d1, channels, blue_index);
      }
      if (spans.sse_end > spans.avx2_end) {
        Yuv420ToRgbRowsSse41<E, R>(spans.avx2_end, spans.sse_end, y0, y1, u, v, d0, d1, channels,
                                   blue_index);
      }
      for (int x = spans.sse_end; x < width; x += 2) {
        const int cu = v != nullptr ? u[x / 2] : u[x];
        const int cv = v != nullptr ? v[x / 2] : u[x + 1];
        ScalarYuvToRgb<E, R>(y0[x], cu, cv, d0 + x * channels, channels, blue_index);
        ScalarYuvToRgb<E, R>(y0[x + 1], cu, cv, d0 + (x + 1) * channels, channels, blue_index);
        ScalarYuvToRgb<E, R>(y1[x], cu, cv, d1 + x * channels, channels, blue_index);
        ScalarYuvToRgb<E, R>(y1[x + 1], cu, cv, d1 + (x + 1) * channels, channels, blue_index);
      }
    }
  });
}

template <eYuvEnc E, eColorRange R>
void Yuv444ToRgbImage(int width, int height, const uint8_t* src, int src_stride, uint8_t* dst,
                      int dst_stride, int channels, int blue_index) {
  if (height <= 0 || width <= 0) return;
  const CvtColumnSpans spans = CvtSpansForWidth(width);
  const tbb::blocked_range<int> rows(0, height, CvtRowGrain(width, 1));
  tbb::parallel_for(rows, [=](const tbb::blocked_range<int>& range) {
    for (int y = range.begin(); y != range.end(); ++y) {
      const uint8_t* s = src + static_cast<ptrdiff_t>(y) * src_stride;
      uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dst_stride;
      if (spans.avx2_end > 0) Yuv444ToRgbRowAvx2<E, R>(spans.avx2_end, s, d, channels, blue_index);
      if (spans.sse_end > spans.avx2_end) {
        Yuv444ToRgbRowSse41<E, R>(spans.avx2_end, spans.sse_end, s, d, channels, blue_index);
      }
      for (int x = spans.sse_end; x < width; ++x) {
        ScalarYuvToRgb<E, R>(s[3 * x], s[3 * x + 1], s[3 * x + 2], d + x * channels, channels,
                             blue_index);
      }
    }
  });
}

}  // namespace

// ---------------------------------------------------------------------------
// Kernels.

template <eYuvEnc E, eColorRange R>
void CvtRGBXtoYUV420P(int width, int height, const uint8_t* src, int src_stride, uint8_t* dst_y,
                      int y_stride, uint8_t* dst_u, int u_stride, uint8_t* dst_v, int v_stride,
                      int channels, int blue_index) {
  RgbToYuv420Image<E, R>(width, height, src, src_stride, dst_y, y_stride, dst_u, u_stride, dst_v,
                         v_stride, channels, blue_index);
}

template <eYuvEnc E, eColorRange R>
void CvtRGBXtoNV12(int width, int height, const uint8_t* src, int src_stride, uint8_t* dst_y,
                   int y_stride, uint8_t* dst_uv, int uv_stride, int channels, int blue_index) {
  RgbToYuv420Image<E, R>(width, height, src, src_stride, dst_y, y_stride, dst_uv, uv_stride,
                         nullptr, 0, channels, blue_index);
}

template <eYuvEnc E, eColorRange R>
void CvtRGBXtoYUV444(int width, int height, const uint8_t* src, int src_stride, uint8_t* dst,
                     int dst_stride, int channels, int blue_index) {
  RgbToYuv444Image<E, R>(width, height, src, src_stride, dst, dst_stride, channels, blue_index,
                         false);
}

template <eYuvEnc E, eColorRange R>
void CvtRGBXtoGRAY(int width, int height, const uint8_t* src, int src_stride, uint8_t* dst,
                   int dst_stride, int channels, int blue_index) {
  RgbToYuv444Image<E, R>(width, height, src, src_stride, dst, dst_stride, channels, blue_index,
                         true);
}

template <eYuvEnc E, eColorRange R>
void CvtYUV420PtoRGBX(int width, int height, const uint8_t* src_y, int y_stride,
                      const uint8_t* src_u, int u_stride, const uint8_t* src_v, int v_stride,
                      uint8_t* dst, int dst_stride, int channels, int blue_index) {
  Yuv420ToRgbImage<E, R>(width, height, src_y, y_stride, src_u, u_stride, src_v, v_stride, dst,
                         dst_stride, channels, blue_index);
}

template <eYuvEnc E, eColorRange R>
void CvtNV12toRGBX(int width, int height, const uint8_t* src_y, int y_stride,
                   const uint8_t* src_uv, int uv_stride, uint8_t* dst, int dst_stride,
                   int channels, int blue_index) {
  Yuv420ToRgbImage<E, R>(width, height, src_y, y_stride, src_uv, uv_stride, nullptr, 0, dst,
                         dst_stride, channels, blue_index);
}

template <eYuvEnc E, eColorRange R>
void CvtYUV444toRGBX(int width, int height, const uint8_t* src, int src_stride, uint8_t* dst,
                     int dst_stride, int channels, int blue_index) {
  Yuv444ToRgbImage<E, R>(width, height, src, src_stride, dst, dst_stride, channels, blue_index);
}

// ---------------------------------------------------------------------------
// Getters.

namespace {

// Index of a (matrix, range) pair in the tables below, or -1.
int CvtVariantIndex(eYuvEnc enc, eColorRange range) {
  if ((enc != BT601 && enc != BT709) || (range != FULL_RANGE && range != VIDEO_RANGE)) return -1;
  return static_cast<int>(enc) * 2 + static_cast<int>(range);
}

}  // namespace

RGBtoYUV420Fun GetRGBtoYUV420Fun(eYuvEnc enc, eColorRange range) {
  static const RGBtoYUV420Fun table[4] = {
      CvtRGBXtoYUV420P<BT601, FULL_RANGE>, CvtRGBXtoYUV420P<BT601, VIDEO_RANGE>,
      CvtRGBXtoYUV420P<BT709, FULL_RANGE>, CvtRGBXtoYUV420P<BT709, VIDEO_RANGE>};
  const int i = CvtVariantIndex(enc, range);
  return i < 0 ? nullptr : table[i];
}

RGBtoNV12Fun GetRGBtoNV12Fun(eYuvEnc enc, eColorRange range) {
  static const RGBtoNV12Fun table[4] = {
      CvtRGBXtoNV12<BT601, FULL_RANGE>, CvtRGBXtoNV12<BT601, VIDEO_RANGE>,
      CvtRGBXtoNV12<BT709, FULL_RANGE>, CvtRGBXtoNV12<BT709, VIDEO_RANGE>};
  const int i = CvtVariantIndex(enc, range);
  return i < 0 ? nullptr : table[i];
}

RGBtoYUV444Fun GetRGBtoYUV444Fun(eYuvEnc enc, eColorRange range) {
  static const RGBtoYUV444Fun table[4] = {
      CvtRGBXtoYUV444<BT601, FULL_RANGE>, CvtRGBXtoYUV444<BT601, VIDEO_RANGE>,
      CvtRGBXtoYUV444<BT709, FULL_RANGE>, CvtRGBXtoYUV444<BT709, VIDEO_RANGE>};
  const int i = CvtVariantIndex(enc, range);
  return i < 0 ? nullptr : table[i];
}

RGBtoGRAYFun GetRGBtoGRAYFun(eYuvEnc enc, eColorRange range) {
  if (CvtVariantIndex(enc, range) < 0 || range != FULL_RANGE) return nullptr;
  return enc == BT601 ? CvtRGBXtoGRAY<BT601, FULL_RANGE> : CvtRGBXtoGRAY<BT709, FULL_RANGE>;
}

YUV420toRGBFun GetYUV420toRGBFun(eYuvEnc enc, eColorRange range) {
  static const YUV420toRGBFun table[4] = {
      CvtYUV420PtoRGBX<BT601, FULL_RANGE>, CvtYUV420PtoRGBX<BT601, VIDEO_RANGE>,
      CvtYUV420PtoRGBX<BT709, FULL_RANGE>, CvtYUV420PtoRGBX<BT709, VIDEO_RANGE>};
  const int i = CvtVariantIndex(enc, range);
  return i < 0 ? nullptr : table[i];
}

NV12toRGBFun GetNV12toRGBFun(eYuvEnc enc, eColorRange range) {
  static const NV12toRGBFun table[4] = {
      CvtNV12toRGBX<BT601, FULL_RANGE>, CvtNV12toRGBX<BT601, VIDEO_RANGE>,
      CvtNV12toRGBX<BT709, FULL_RANGE>, CvtNV12toRGBX<BT709, VIDEO_RANGE>};
  const int i = CvtVariantIndex(enc, range);
  return i < 0 ? nullptr : table[i];
}

YUV444toRGBFun GetYUV444toRGBFun(eYuvEnc enc, eColorRange range) {
  static const YUV444toRGBFun table[4] = {
      CvtYUV444toRGBX<BT601, FULL_RANGE>, CvtYUV444toRGBX<BT601, VIDEO_RANGE>,
      CvtYUV444toRGBX<BT709, FULL_RANGE>, CvtYUV444toRGBX<BT709, VIDEO_RANGE>};
  const int i = CvtVariantIndex(enc, range);
  return i < 0 ? nullptr : table[i];
}

}  // namespace vxc
#undef VXC_SSE41
#undef VXC_AVX2
#undef VXC_UNROLL
