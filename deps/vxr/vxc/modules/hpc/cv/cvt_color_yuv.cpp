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

// RGB -> YUV constants of each (matrix, range) pair, indexed [matrix][range].
struct RgbToYuvFactors {
  int cR, cG, cB, yoff, cU, cV;
};
constexpr RgbToYuvFactors kRgbToYuvFactors[2][2] = {
    {{4899, 9617, 1868, 0, 9246, 11686}, {4207, 8260, 1604, 16, 8122, 10265}},   // BT601
    {{3483, 11718, 1183, 0, 8829, 10404}, {2991, 10064, 1016, 16, 7756, 9139}},  // BT709
};

// YUV -> RGB: factors of v for R, of u and v for G, of u for B.
struct YuvToRgbFactors {
  int rv, gu, gv, bu;
};
constexpr YuvToRgbFactors kYuvToRgbFactors[2][2] = {
    {{22970, -5638, -11700, 29032}, {26149, -6419, -13320, 33050}},  // BT601
    {{25802, -3069, -7670, 30402}, {29372, -3494, -8731, 34610}},    // BT709
};

// The same constants as compile-time members, for the kernels of one pair.
template <eYuvEnc E, eColorRange R>
struct RgbToYuvCoef {
  static constexpr RgbToYuvFactors f = kRgbToYuvFactors[E][R];
  static constexpr int cR = f.cR, cG = f.cG, cB = f.cB, yoff = f.yoff, cU = f.cU, cV = f.cV;
};

template <eYuvEnc E, eColorRange R>
struct YuvToRgbCoef {
  static constexpr YuvToRgbFactors f = kYuvToRgbFactors[E][R];
  static constexpr int rv = f.rv, gu = f.gu, gv = f.gv, bu = f.bu;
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

// ---------------------------------------------------------------------------
// Vector operations under one name for both widths. A 256-bit operation is
// the 128-bit one applied to each 128-bit lane, so the block code written
// once over `Vec` in cvt_color_yuv_blocks.inc does the same thing on one
// block of 16 pixels (SSE4.1) or on two at once, one in each lane (AVX2).

#define VXC_LANEWISE(Name, op128, op256)                                   \
  VXC_SSE41 inline __m128i Name(__m128i a, __m128i b) { return op128(a, b); } \
  VXC_AVX2 inline __m256i Name(__m256i a, __m256i b) { return op256(a, b); }
VXC_LANEWISE(Add16, _mm_add_epi16, _mm256_add_epi16)
VXC_LANEWISE(Add32, _mm_add_epi32, _mm256_add_epi32)
VXC_LANEWISE(Sub16, _mm_sub_epi16, _mm256_sub_epi16)
VXC_LANEWISE(SubSatU8, _mm_subs_epu8, _mm256_subs_epu8)
VXC_LANEWISE(Madd16, _mm_madd_epi16, _mm256_madd_epi16)
VXC_LANEWISE(MulHRS16, _mm_mulhrs_epi16, _mm256_mulhrs_epi16)
VXC_LANEWISE(PackS32, _mm_packs_epi32, _mm256_packs_epi32)
VXC_LANEWISE(PackUS16, _mm_packus_epi16, _mm256_packus_epi16)
VXC_LANEWISE(PackUS32, _mm_packus_epi32, _mm256_packus_epi32)
VXC_LANEWISE(Shuffle8, _mm_shuffle_epi8, _mm256_shuffle_epi8)
VXC_LANEWISE(UnpackLo8, _mm_unpacklo_epi8, _mm256_unpacklo_epi8)
VXC_LANEWISE(UnpackHi8, _mm_unpackhi_epi8, _mm256_unpackhi_epi8)
VXC_LANEWISE(UnpackLo16, _mm_unpacklo_epi16, _mm256_unpacklo_epi16)
VXC_LANEWISE(UnpackHi16, _mm_unpackhi_epi16, _mm256_unpackhi_epi16)
VXC_LANEWISE(UnpackLo64, _mm_unpacklo_epi64, _mm256_unpacklo_epi64)
VXC_LANEWISE(UnpackHi64, _mm_unpackhi_epi64, _mm256_unpackhi_epi64)
VXC_LANEWISE(And, _mm_and_si128, _mm256_and_si256)
VXC_LANEWISE(Or, _mm_or_si128, _mm256_or_si256)
#undef VXC_LANEWISE

// Shifts by N: of 16- and 32-bit elements, and of bytes within each lane.
#define VXC_LANEWISE_SHIFT(Name, op128, op256)                               \
  template <int N>                                                          \
  VXC_SSE41 inline __m128i Name(__m128i v) { return op128(v, N); }          \
  template <int N>                                                          \
  VXC_AVX2 inline __m256i Name(__m256i v) { return op256(v, N); }
VXC_LANEWISE_SHIFT(SrlI16, _mm_srli_epi16, _mm256_srli_epi16)
VXC_LANEWISE_SHIFT(SraI32, _mm_srai_epi32, _mm256_srai_epi32)
VXC_LANEWISE_SHIFT(SrlBytes, _mm_srli_si128, _mm256_srli_si256)
#undef VXC_LANEWISE_SHIFT

// The bytes of `hi`:`lo` from byte N on, within each lane.
template <int N>
VXC_SSE41 inline __m128i AlignR(__m128i hi, __m128i lo) { return _mm_alignr_epi8(hi, lo, N); }
template <int N>
VXC_AVX2 inline __m256i AlignR(__m256i hi, __m256i lo) { return _mm256_alignr_epi8(hi, lo, N); }

// The shuffle that puts 16 bytes given as [even columns, odd columns] in
// column order.
alignas(16) constexpr int8_t kEvenOddToPixelOrder[16] = {0, 8,  1, 9,  2, 10, 3, 11,
                                                         4, 12, 5, 13, 6, 14, 7, 15};

// ---------------------------------------------------------------------------
// SSE4.1: one block of 16 pixels.

namespace sse41 {

using Vec = __m128i;
constexpr int kBlock = 16;  // columns per block

VXC_SSE41 inline Vec Splat8(int v) { return _mm_set1_epi8(v); }
VXC_SSE41 inline Vec Splat16(int v) { return _mm_set1_epi16(v); }
VXC_SSE41 inline Vec Splat32(int v) { return _mm_set1_epi32(v); }
VXC_SSE41 inline Vec Zero() { return _mm_setzero_si128(); }

VXC_SSE41 inline Vec Mask(const int8_t* bytes) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
}

// A block's bytes of a plane.
VXC_SSE41 inline Vec Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

VXC_SSE41 inline void Store(uint8_t* p, Vec v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// 16 bytes of interleaved pixels per lane, the lanes `lane_bytes` apart.
VXC_SSE41 inline Vec LoadLanes(const uint8_t* p, int /*lane_bytes*/) { return Load(p); }

VXC_SSE41 inline void StoreLanes(uint8_t* p, int /*lane_bytes*/, Vec v) { Store(p, v); }

// The chroma samples of a 4:2:0 block's columns, widened to 16 bits.
VXC_SSE41 inline Vec LoadChromaPlane(const uint8_t* p) {
  return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// `uv` holds 8 U then 8 V bytes.
VXC_SSE41 inline void StoreChromaPlanes(uint8_t* u, uint8_t* v, Vec uv) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(u), uv);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(v), _mm_srli_si128(uv, 8));
}

// A 3 x 3 table of shuffle masks, read from memory where used.
class MaskTable {
 public:
  explicit MaskTable(const int8_t (&table)[3][3][16]) : table_(table) {}
  VXC_SSE41 Vec operator()(int i, int j) const { return Mask(table_[i][j]); }

 private:
  const int8_t (&table_)[3][3][16];
};

#define VXC_TARGET VXC_SSE41
#include "hpc/cv/cvt_color_yuv_blocks.inc"
#undef VXC_TARGET

}  // namespace sse41

// ---------------------------------------------------------------------------
// AVX2: two blocks of 16 pixels, columns x..x+15 in lane 0 and x+16..x+31 in
// lane 1. Only loads and stores care where a lane's pixels lie.

namespace avx2 {

using Vec = __m256i;
constexpr int kBlock = 32;

VXC_AVX2 inline Vec Splat8(int v) { return _mm256_set1_epi8(v); }
VXC_AVX2 inline Vec Splat16(int v) { return _mm256_set1_epi16(v); }
VXC_AVX2 inline Vec Splat32(int v) { return _mm256_set1_epi32(v); }
VXC_AVX2 inline Vec Zero() { return _mm256_setzero_si256(); }

// The same 16-byte mask in both lanes.
VXC_AVX2 inline Vec Mask(const int8_t* bytes) {
  return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(bytes)));
}

VXC_AVX2 inline Vec Load(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

VXC_AVX2 inline void Store(uint8_t* p, Vec v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

VXC_AVX2 inline Vec LoadLanes(const uint8_t* p, int lane_bytes) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + lane_bytes)), 1);
}

VXC_AVX2 inline void StoreLanes(uint8_t* p, int lane_bytes, Vec v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(v));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p + lane_bytes), _mm256_extracti128_si256(v, 1));
}

// 16 chroma samples: 0..7 (lane 0's columns) to lane 0, 8..15 to lane 1.
VXC_AVX2 inline Vec LoadChromaPlane(const uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Each lane of `uv` holds 8 U then 8 V bytes.
VXC_AVX2 inline void StoreChromaPlanes(uint8_t* u, uint8_t* v, Vec uv) {
  const __m256i planes = _mm256_permute4x64_epi64(uv, 0xD8);  // 16 U | 16 V
  _mm_storeu_si128(reinterpret_cast<__m128i*>(u), _mm256_castsi256_si128(planes));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(v), _mm256_extracti128_si256(planes, 1));
}

// A 3 x 3 table of shuffle masks, held in registers for a row call.
class MaskTable {
 public:
  VXC_AVX2 explicit MaskTable(const int8_t (&table)[3][3][16]) {
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) m_[i][j] = Mask(table[i][j]);
    }
  }
  VXC_AVX2 Vec operator()(int i, int j) const { return m_[i][j]; }

 private:
  Vec m_[3][3];
};

#define VXC_TARGET VXC_AVX2
#include "hpc/cv/cvt_color_yuv_blocks.inc"
#undef VXC_TARGET

}  // namespace avx2

// ---------------------------------------------------------------------------
// Scalar rows.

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
  return {simd_feature::AVX2Usable() ? (width & ~31) : 0, width & ~15};
}

// Runs step(i, spans) for the steps i in [0, height / rows_per_step) of
// rows_per_step rows each, the steps spread over oneTBB by its automatic
// partitioner from a grain of one step.
template <typename Step>
void CvtForEachStep(int width, int height, int rows_per_step, const Step& step) {
  if (height <= 0 || width <= 0) return;
  const CvtColumnSpans spans = CvtSpansForWidth(width);
  const tbb::blocked_range<int> steps(0, height / rows_per_step, 1);
  tbb::parallel_for(steps, [&](const tbb::blocked_range<int>& range) {
    for (int i = range.begin(); i != range.end(); ++i) step(i, spans);
  });
}

// Columns [0, avx2_end) of a row step with the AVX2 rows and [avx2_end,
// sse_end) with the SSE4.1 rows, both taking (x0, x1, args...).
template <typename Rows, typename... Args>
inline void CvtVectorColumns(const CvtColumnSpans& spans, Rows avx2_rows, Rows sse41_rows,
                             Args... args) {
  if (spans.avx2_end > 0) avx2_rows(0, spans.avx2_end, args...);
  if (spans.sse_end > spans.avx2_end) sse41_rows(spans.avx2_end, spans.sse_end, args...);
}

// Shared body of the two 4:2:0 kernels (dst_v null selects NV12).
template <eYuvEnc E, eColorRange R>
void RgbToYuv420Image(int width, int height, const uint8_t* src, int src_stride, uint8_t* dst_y,
                      int y_stride, uint8_t* dst_u, int u_stride, uint8_t* dst_v, int v_stride,
                      int channels, int blue_index) {
  CvtForEachStep(width, height, 2, [=](int pair, const CvtColumnSpans& spans) {
    const int y = 2 * pair;
    const uint8_t* s0 = src + static_cast<ptrdiff_t>(y) * src_stride;
    const uint8_t* s1 = s0 + src_stride;
    uint8_t* y0 = dst_y + static_cast<ptrdiff_t>(y) * y_stride;
    uint8_t* y1 = y0 + y_stride;
    uint8_t* u = dst_u + static_cast<ptrdiff_t>(pair) * u_stride;
    uint8_t* v = dst_v != nullptr ? dst_v + static_cast<ptrdiff_t>(pair) * v_stride : nullptr;
    CvtVectorColumns(spans, avx2::RgbToYuv420Rows<E, R>, sse41::RgbToYuv420Rows<E, R>,
                     s0, s1, y0, y1, u, v, channels, blue_index);
    RgbToYuv420RowsScalar<E, R>(spans.sse_end, width, s0, s1, y0, y1, u, v, channels, blue_index);
  });
}

// Shared body of the 4:4:4 and grey kernels.
template <eYuvEnc E, eColorRange R>
void RgbToYuv444Image(int width, int height, const uint8_t* src, int src_stride, uint8_t* dst,
                      int dst_stride, int channels, int blue_index, bool grey) {
  const int ri = blue_index ^ 2;
  CvtForEachStep(width, height, 1, [=](int y, const CvtColumnSpans& spans) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(y) * src_stride;
    uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dst_stride;
    CvtVectorColumns(spans, avx2::RgbToYuv444Row<E, R>, sse41::RgbToYuv444Row<E, R>,
                     s, d, channels, blue_index, grey);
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
  });
}

template <eYuvEnc E, eColorRange R>
void Yuv420ToRgbImage(int width, int height, const uint8_t* src_y, int y_stride,
                      const uint8_t* src_u, int u_stride, const uint8_t* src_v, int v_stride,
                      uint8_t* dst, int dst_stride, int channels, int blue_index) {
  CvtForEachStep(width, height, 2, [=](int pair, const CvtColumnSpans& spans) {
    const int y = 2 * pair;
    const uint8_t* y0 = src_y + static_cast<ptrdiff_t>(y) * y_stride;
    const uint8_t* y1 = y0 + y_stride;
    const uint8_t* u = src_u + static_cast<ptrdiff_t>(pair) * u_stride;
    const uint8_t* v =
        src_v != nullptr ? src_v + static_cast<ptrdiff_t>(pair) * v_stride : nullptr;
    uint8_t* d0 = dst + static_cast<ptrdiff_t>(y) * dst_stride;
    uint8_t* d1 = d0 + dst_stride;
    CvtVectorColumns(spans, avx2::Yuv420ToRgbRows<E, R>, sse41::Yuv420ToRgbRows<E, R>,
                     y0, y1, u, v, d0, d1, channels, blue_index);
    for (int x = spans.sse_end; x < width; x += 2) {
      const int cu = v != nullptr ? u[x / 2] : u[x];
      const int cv = v != nullptr ? v[x / 2] : u[x + 1];
      ScalarYuvToRgb<E, R>(y0[x], cu, cv, d0 + x * channels, channels, blue_index);
      ScalarYuvToRgb<E, R>(y0[x + 1], cu, cv, d0 + (x + 1) * channels, channels, blue_index);
      ScalarYuvToRgb<E, R>(y1[x], cu, cv, d1 + x * channels, channels, blue_index);
      ScalarYuvToRgb<E, R>(y1[x + 1], cu, cv, d1 + (x + 1) * channels, channels, blue_index);
    }
  });
}

template <eYuvEnc E, eColorRange R>
void Yuv444ToRgbImage(int width, int height, const uint8_t* src, int src_stride, uint8_t* dst,
                      int dst_stride, int channels, int blue_index) {
  CvtForEachStep(width, height, 1, [=](int y, const CvtColumnSpans& spans) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(y) * src_stride;
    uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dst_stride;
    CvtVectorColumns(spans, avx2::Yuv444ToRgbRow<E, R>, sse41::Yuv444ToRgbRow<E, R>,
                     s, d, channels, blue_index);
    for (int x = spans.sse_end; x < width; ++x) {
      ScalarYuvToRgb<E, R>(s[3 * x], s[3 * x + 1], s[3 * x + 2], d + x * channels, channels,
                           blue_index);
    }
  });
}

// ---------------------------------------------------------------------------
// The kernels, one variant per (matrix, range) pair.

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

// A (matrix, range) pair as a type, for picking a kernel variant.
template <eYuvEnc E, eColorRange R>
struct CvtVariant {
  static constexpr eYuvEnc kEnc = E;
  static constexpr eColorRange kRange = R;
};

// The variant that `pick` takes for the (matrix, range) pair, or null for a
// pair that has none.
template <typename Pick>
auto CvtPickKernel(eYuvEnc enc, eColorRange range, Pick pick)
    -> decltype(pick(CvtVariant<BT601, FULL_RANGE>{})) {
  const bool known_enc = enc == BT601 || enc == BT709;
  if (!known_enc || (range != FULL_RANGE && range != VIDEO_RANGE)) return nullptr;
  if (enc == BT601) {
    return range == FULL_RANGE ? pick(CvtVariant<BT601, FULL_RANGE>{})
                               : pick(CvtVariant<BT601, VIDEO_RANGE>{});
  }
  return range == FULL_RANGE ? pick(CvtVariant<BT709, FULL_RANGE>{})
                             : pick(CvtVariant<BT709, VIDEO_RANGE>{});
}

}  // namespace

int CvtAVX2ColumnsForTest(int width) { return CvtSpansForWidth(width).avx2_end; }

// ---------------------------------------------------------------------------
// Getters.

RGBtoYUV420Fun GetRGBtoYUV420Fun(eYuvEnc enc, eColorRange range) {
  return CvtPickKernel(enc, range, [](auto k) { return &CvtRGBXtoYUV420P<decltype(k)::kEnc, decltype(k)::kRange>; });
}

RGBtoNV12Fun GetRGBtoNV12Fun(eYuvEnc enc, eColorRange range) {
  return CvtPickKernel(enc, range, [](auto k) { return &CvtRGBXtoNV12<decltype(k)::kEnc, decltype(k)::kRange>; });
}

RGBtoYUV444Fun GetRGBtoYUV444Fun(eYuvEnc enc, eColorRange range) {
  return CvtPickKernel(enc, range, [](auto k) { return &CvtRGBXtoYUV444<decltype(k)::kEnc, decltype(k)::kRange>; });
}

// Grey is full range only.
RGBtoGRAYFun GetRGBtoGRAYFun(eYuvEnc enc, eColorRange range) {
  if (range != FULL_RANGE) return nullptr;
  return CvtPickKernel(enc, range, [](auto k) { return &CvtRGBXtoGRAY<decltype(k)::kEnc, decltype(k)::kRange>; });
}

YUV420toRGBFun GetYUV420toRGBFun(eYuvEnc enc, eColorRange range) {
  return CvtPickKernel(enc, range, [](auto k) { return &CvtYUV420PtoRGBX<decltype(k)::kEnc, decltype(k)::kRange>; });
}

NV12toRGBFun GetNV12toRGBFun(eYuvEnc enc, eColorRange range) {
  return CvtPickKernel(enc, range, [](auto k) { return &CvtNV12toRGBX<decltype(k)::kEnc, decltype(k)::kRange>; });
}

YUV444toRGBFun GetYUV444toRGBFun(eYuvEnc enc, eColorRange range) {
  return CvtPickKernel(enc, range, [](auto k) { return &CvtYUV444toRGBX<decltype(k)::kEnc, decltype(k)::kRange>; });
}

}  // namespace vxc
#undef VXC_SSE41
#undef VXC_AVX2
#undef VXC_UNROLL
