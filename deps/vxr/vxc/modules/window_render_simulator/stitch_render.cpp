#include "window_render_simulator/stitch_render.h"

#include <opencv2/core/hal/intrin.hpp>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "llog/llog_message.h"
#include "window_render_simulator/common/remap.h"
#include "window_render_simulator/common/slerp.h"
#include "window_render_simulator/stitch_sample.h"

namespace vxc {
namespace stitcher {

// One lens's image and its bands of the stacked maps.
namespace stitch_render_internal {
struct SrLensBands {
  cv::Mat image, map, alpha, gain;
};

// One lens's band with what its rows ask of it, settled once per frame so
// that the pixel loops do not ask again.
struct SrLensPlan {
  const SrLensBands* bands = nullptr;
  // Which rows of the band's lens map and weights hold finite values only.
  const SrFiniteRows* mapRows = nullptr;
  const SrFiniteRows* alphaRows = nullptr;
  bool sameAlpha = false;
  int gainKind = 0;  // 0 none, 1 float factors, 2 short offsets
};
}  // namespace stitch_render_internal
using stitch_render_internal::SrLensBands;
using stitch_render_internal::SrLensPlan;

namespace {

constexpr float kSrTwoPi = 6.2831855f;
constexpr double kSrPi = 3.141592653589793;

#define SR_LOG_ERROR(fn) crv::LLogMessage("stitch_render.cpp", fn, __LINE__, crv::kError)

bool SrIsRotation(const cv::Mat& r) { return !r.empty() && r.rows == 3 && r.cols == 3 && r.type() == CV_32FC1; }


// Lens position of a normalised map value: limited to the last column/row
// (a NaN included), then to 0.
inline float SrLensPos(float v, int size) {
  const float last = static_cast<float>(size - 1);
  float p = v * static_cast<float>(size);
  p = p < last ? p : last;
  return p > 0.f ? p : 0.f;
}

// The same sample as SrLensSample for three channels, one vector lane per
// channel: each corner's pixel is read as four elements (the fourth belongs
// to the next pixel and is ignored), so the corners must lie at least one
// element before the end of the image's buffer; the caller checks that.
// Lane by lane the arithmetic is the scalar one, in the same order.
template <typename T>
inline cv::v_float32x4 SrCorner(const T* p) {
  if constexpr (sizeof(T) == 1) {
    // The library's four-byte load assumes alignment; an unaligned copy
    // into a word does the same without that assumption.
    alignas(16) uchar q[16] = {};
    std::memcpy(q, p, 4);
    return cv::v_cvt_f32(cv::v_reinterpret_as_s32(cv::v_load_expand_q(q)));
  } else {
    return cv::v_cvt_f32(cv::v_reinterpret_as_s32(cv::v_load_expand(p)));
  }
}

// The two three-element pixels at p and p + 3 as four float lanes each
// (the fourth lane of each is the following element, ignored), from one
// load of eight elements.
template <typename T>
__attribute__((always_inline)) inline void SrCornerPair(const T* p, cv::v_float32x4& left, cv::v_float32x4& right) {
  cv::v_uint16x8 e;
  if constexpr (sizeof(T) == 1) {
    cv::v_uint16x8 high;
    cv::v_expand(cv::v_load_low(p), e, high);
  } else {
    e = cv::v_load(p);
  }
  cv::v_uint32x4 a, b, unused;
  cv::v_expand(e, a, unused);
  cv::v_expand(cv::v_rotate_right<3>(e), b, unused);
  left = cv::v_cvt_f32(cv::v_reinterpret_as_s32(a));
  right = cv::v_cvt_f32(cv::v_reinterpret_as_s32(b));
}

template <typename T>
__attribute__((always_inline)) inline cv::v_int32x4 SrLensSample3i(const cv::Mat& img, float px, float py) {
  const int x0 = static_cast<int>(px), y0 = static_cast<int>(py);
  const int x1 = std::min(x0 + 1, img.cols - 1), y1 = std::min(y0 + 1, img.rows - 1);
  const T* r0 = img.ptr<T>(y0);
  const T* r1 = img.ptr<T>(y1);
  if (reinterpret_cast<const uchar*>(r1 + x1 * 3 + 4) > img.datalimit) {
    alignas(16) float p[4] = {};
    SrLensSample<T, 3>(img, px, py, p);
    return cv::v_trunc(cv::v_load(p));
  }
  const float fx = px - static_cast<float>(x0), fy = py - static_cast<float>(y0);
  const cv::v_float32x4 w00 = cv::v_setall_f32((1.f - fx) * (1.f - fy)), w01 = cv::v_setall_f32(fx * (1.f - fy)),
                        w10 = cv::v_setall_f32((1.f - fx) * fy), w11 = cv::v_setall_f32(fx * fy);
  const cv::v_float32x4 s = w00 * SrCorner(r0 + x0 * 3) + w01 * SrCorner(r0 + x1 * 3) + w10 * SrCorner(r1 + x0 * 3) +
                            w11 * SrCorner(r1 + x1 * 3);
  return cv::v_trunc(s);
}

template <typename T>
inline cv::v_float32x4 SrLensSample3(const cv::Mat& img, float px, float py) {
  return cv::v_cvt_f32(SrLensSample3i<T>(img, px, py));
}

// The lens image sample, the colour gain and the weighted sum of one lens
// at one destination pixel.
template <typename T, int N>
__attribute__((always_inline)) inline void SrAddLens(const SrLensPlan& P, cv::Vec2f uv, float x, float y, float w, bool wrap, int gainMode,
                      float M, const float* maxv, float* acc) {
  const SrLensBands& L = *P.bands;
  alignas(16) float p[N < 4 ? 4 : N] = {};
  if constexpr (N == 3) {
    const cv::v_float32x4 s = SrLensSample3<T>(L.image, SrLensPos(uv[0], L.image.cols), SrLensPos(uv[1], L.image.rows));
    if (P.gainKind == 0) {
      // Three-channel sums are kept four wide; the fourth lane is unused.
      cv::v_store(acc, cv::v_load(acc) + s * cv::v_setall_f32(w));
      return;
    }
    cv::v_store(p, s);
  } else {
    SrLensSample<T, N>(L.image, SrLensPos(uv[0], L.image.cols), SrLensPos(uv[1], L.image.rows), p);
  }
  if (P.gainKind == 1) {
    cv::Vec3f g;
    Slerp<float, 3>(L.gain, cv::Vec2f(x, y), g, wrap, false, false, false, cv::Vec3f(), false);
    for (int c = 0; c < N; ++c) {
      const float q = gainMode == 0 ? g[c] * p[c] : g[c] * (p[c] + M) - M;
      p[c] = q > 0.f ? q : 0.f;
    }
  } else if (P.gainKind == 2) {
    cv::Vec<short, N> o;
    Slerp<short, N>(L.gain, cv::Vec2f(x, y), o, wrap, false, false, false, cv::Vec<short, N>::all(0), false);
    for (int c = 0; c < N; ++c) {
      float q = p[c] + static_cast<float>(o[c]);
      const float limit = sizeof(T) == 1 ? 255.f : maxv[c];
      q = q < limit ? q : limit;
      p[c] = q > 0.f ? q : 0.f;
    }
  }
  if constexpr (N == 3) {
    cv::v_store(acc, cv::v_load(acc) + cv::v_load(p) * cv::v_setall_f32(w));
  } else {
    for (int c = 0; c < N; ++c) acc[c] += p[c] * w;
  }
}

// Stores four lanes, each already inside T, as four elements of T.
template <typename T>
inline void SrPut4(T* dst, const cv::v_int32x4& v) {
  if constexpr (sizeof(T) == 1) {
    const cv::v_uint16x8 h = cv::v_pack_u(v, v);
    const cv::v_uint8x16 b = cv::v_pack(h, h);
    const unsigned word = cv::v_reinterpret_as_u32(b).get0();
    std::memcpy(dst, &word, 4);
  } else {
    alignas(16) ushort e[8];
    cv::v_store(e, cv::v_pack_u(v, v));
    std::memcpy(dst, e, 8);
  }
}

// Stores the first three lanes as three elements of T, leaving the next
// pixel alone.
template <typename T>
inline void SrPut3(T* dst, const cv::v_int32x4& v) {
  if constexpr (sizeof(T) == 1) {
    const cv::v_uint16x8 h = cv::v_pack_u(v, v);
    const unsigned word = cv::v_reinterpret_as_u32(cv::v_pack(h, h)).get0();
    const uint16_t low = static_cast<uint16_t>(word);
    std::memcpy(dst, &low, 2);
    dst[2] = static_cast<T>(word >> 16);
  } else {
    alignas(16) ushort e[8];
    cv::v_store(e, cv::v_pack_u(v, v));
    std::memcpy(dst, e, 6);
  }
}

// A pixel that one lens alone sees, without colour gain or panorama alpha,
// is that lens's sample: its sum p * w divided by its weight w lies within
// a hundredth of p for every weight between the smallest normal float and
// 1e30, so adding one half and truncating gives p, or the cap where p lies
// above it. The sample is stored as that without the sum.
inline bool SrAloneWeight(float w) { return w >= std::numeric_limits<float>::min() && w <= 1e30f; }

template <typename T, int N>
__attribute__((always_inline)) inline void SrPutAlone(const SrLensBands& L, cv::Vec2f uv, const int* cap, const cv::v_int32x4& vcap, T* out) {
  const float px = SrLensPos(uv[0], L.image.cols), py = SrLensPos(uv[1], L.image.rows);
  if constexpr (N == 3) {
    SrPut3(out, cv::v_min(SrLensSample3i<T>(L.image, px, py), vcap));
  } else {
    float p[N];
    SrLensSample<T, N>(L.image, px, py, p);
    for (int c = 0; c < N; ++c) out[c] = static_cast<T>(std::min(static_cast<int>(p[c]), cap[c]));
  }
}

// A lens image as the alone-pixel sampler reads it: its sizes and their
// float forms fetched once per row instead of once per sample.
struct SrLensView {
  const cv::Mat* img = nullptr;
  const uchar* data = nullptr;
  const uchar* limit = nullptr;
  size_t step = 0;
  int lastCol = 0, lastRow = 0;
  float cols = 0.f, rows = 0.f, lastX = 0.f, lastY = 0.f;
};

inline SrLensView SrViewOf(const cv::Mat& img) {
  SrLensView v;
  v.img = &img;
  v.data = img.data;
  v.limit = img.datalimit;
  v.step = img.step[0];
  v.lastCol = img.cols - 1;
  v.lastRow = img.rows - 1;
  v.cols = static_cast<float>(img.cols);
  v.rows = static_cast<float>(img.rows);
  v.lastX = static_cast<float>(img.cols - 1);
  v.lastY = static_cast<float>(img.rows - 1);
  return v;
}

// SrPutAlone through a view, writing the pixel's N elements; with `room`
// the three-channel form writes a fourth element as well, the next pixel's
// first, which the caller writes after this one. `full` says the caps are
// the element type's own maximum, which the truncated bilinear sum cannot
// pass, so that they need not be applied.
template <typename T, int N>
__attribute__((always_inline)) inline void SrPutAloneView(const SrLensView& L, cv::Vec2f uv, const int* cap,
                                                          const cv::v_int32x4& vcap, bool full, bool room, T* out) {
  float px = uv[0] * L.cols, py = uv[1] * L.rows;
  px = px < L.lastX ? px : L.lastX;
  px = px > 0.f ? px : 0.f;
  py = py < L.lastY ? py : L.lastY;
  py = py > 0.f ? py : 0.f;
  const int x0 = static_cast<int>(px), y0 = static_cast<int>(py);
  const int x1 = std::min(x0 + 1, L.lastCol), y1 = std::min(y0 + 1, L.lastRow);
  const T* r0 = reinterpret_cast<const T*>(L.data + static_cast<size_t>(y0) * L.step);
  const T* r1 = reinterpret_cast<const T*>(L.data + static_cast<size_t>(y1) * L.step);
  if constexpr (N == 3) {
    // Both pixels of a corner row come from one load of eight elements at
    // column x0. Column x0 + 1 is read even at the last column: there px is
    // the last column itself, fx is 0, and the right-hand corners weigh
    // exactly 0 whatever they hold, as their clamped copies of column x0
    // would. The load must stay inside the image's buffer.
    (void)x1;
    const T* p0 = r0 + x0 * 3;
    const T* p1 = r1 + x0 * 3;
    if (reinterpret_cast<const uchar*>(p1 + 8) > L.limit) {
      SrPut3(out, cv::v_min(SrLensSample3i<T>(*L.img, px, py), vcap));
      return;
    }
    const float fx = px - static_cast<float>(x0), fy = py - static_cast<float>(y0);
    const cv::v_float32x4 w00 = cv::v_setall_f32((1.f - fx) * (1.f - fy)), w01 = cv::v_setall_f32(fx * (1.f - fy)),
                          w10 = cv::v_setall_f32((1.f - fx) * fy), w11 = cv::v_setall_f32(fx * fy);
    cv::v_float32x4 c00, c01, c10, c11;
    SrCornerPair(p0, c00, c01);
    SrCornerPair(p1, c10, c11);
    const cv::v_float32x4 sum = w00 * c00 + w01 * c01 + w10 * c10 + w11 * c11;
    cv::v_int32x4 t = cv::v_trunc(sum);
    if (!full) t = cv::v_min(t, vcap);
    if (room) {
      if constexpr (sizeof(T) == 1) {
        // Every lane lies inside 0..255 here, so the signed packs keep it.
        const cv::v_int16x8 h = cv::v_pack(t, t);
        const unsigned word = cv::v_reinterpret_as_u32(cv::v_pack_u(h, h)).get0();
        std::memcpy(out, &word, 4);
      } else {
        SrPut4(out, t);
      }
    } else {
      SrPut3(out, t);
    }
  } else {
    (void)vcap;
    (void)full;
    (void)room;
    const float fx = px - static_cast<float>(x0), fy = py - static_cast<float>(y0);
    const float w00 = (1.f - fx) * (1.f - fy), w01 = fx * (1.f - fy), w10 = (1.f - fx) * fy, w11 = fx * fy;
    for (int c = 0; c < N; ++c) {
      const float v = w00 * r0[x0 * N + c] + w01 * r0[x1 * N + c] + w10 * r1[x0 * N + c] + w11 * r1[x1 * N + c];
      const float q = static_cast<float>(static_cast<T>(v));
      out[c] = static_cast<T>(std::min(static_cast<int>(q), cap[c]));
    }
  }
}

// A row that meets the maps one to one, without panorama alpha or colour
// gain, taken pixel by pixel in one pass: a pixel that one lens alone sees
// is stored from its sample, any other sums its lenses in lens order, the
// arithmetic of the lens-by-lens passes below pixel for pixel. NL is the
// number of lenses when it is known at compile time (0: nl at run time).
template <typename T, int N, int NL>
__attribute__((always_inline)) inline void SrWholeRowBody(const std::vector<SrLensPlan>& lenses, size_t nlRun,
                                                          const cv::Mat& camIndex, int yi, int ox, bool wrap,
                                                          const float* const* arow, const cv::Vec2f* const* mrow,
                                                          const int* cap, const cv::v_int32x4& vcap,
                                                          const float* maxv, int cols, T* out) {
  const size_t nl = NL > 0 ? static_cast<size_t>(NL) : nlRun;
  const int Wm = lenses[0].bands->map.cols;
  SrLensView view[8];
  bool full = true;
  for (int c = 0; c < N; ++c) full = full && cap[c] == static_cast<int>(std::numeric_limits<T>::max());
  for (size_t k = 0; k < nl; ++k) view[k] = SrViewOf(lenses[k].bands->image);
  const bool masked = !camIndex.empty() && camIndex.type() == CV_8UC1;
  const int mcols = camIndex.cols;
  const uchar* m0 = nullptr;
  const uchar* m1 = nullptr;
  if (masked) {
    const int my = std::min(std::max(yi, 0), camIndex.rows - 1);
    m0 = camIndex.ptr<uchar>(my);
    m1 = camIndex.ptr<uchar>(std::min(my + 1, camIndex.rows - 1));
  }
  const cv::v_float32x4 vmax(maxv[0], maxv[N > 1 ? 1 : 0], maxv[N > 2 ? 2 : 0], 0.f);
  const cv::v_float32x4 vtop = cv::v_setall_f32(static_cast<float>(std::numeric_limits<T>::max()));

  // Destination pixel i at map column xi, with mask columns c0 and c1.
  auto pixel = [&](int i, int xi, unsigned m) __attribute__((always_inline)) {
    if (m == 0) {
      // No lens: the empty sum, zero.
      for (int c = 0; c < N; ++c) out[i * N + c] = 0;
      return;
    }
    // The lenses that see this pixel, the first of them kept.
    int seen = 0;
    size_t first = 0;
    for (size_t k = 0; k < nl; ++k) {
      if (!(m & (1u << k))) continue;
      const float w = arow[k][xi];
      if (!(w > 0.f)) continue;
      if (seen == 0) first = k;
      seen += SrAloneWeight(w) ? 1 : 2;
    }
    if (seen == 1) {
      SrPutAloneView<T, N>(view[first], mrow[first][xi], cap, vcap, full, i + 1 < cols,
                           out + static_cast<size_t>(i) * N);
      return;
    }
    const float x = static_cast<float>(ox + i), y = static_cast<float>(yi);
    alignas(16) float acc[4] = {0.f, 0.f, 0.f, 0.f};
    float S = 0.f;
    if (seen > 0) {
      for (size_t k = first; k < nl; ++k) {
        if (!(m & (1u << k))) continue;
        const float w = arow[k][xi];
        const cv::Vec2f uv = mrow[k][xi];
        if (!(w > 0.f)) continue;
        SrAddLens<T, N>(lenses[k], uv, x, y, w, wrap, 0, 0.f, maxv, acc);
        S += w;
      }
    }
    const float D = S > 0.f ? S : 1.f;
    if constexpr (N == 3) {
      const cv::v_float32x4 v = cv::v_load(acc) / cv::v_setall_f32(D);
      const cv::v_float32x4 capped = cv::v_min(v + cv::v_setall_f32(0.5f), vmax);
      const cv::v_int32x4 t = cv::v_trunc(cv::v_min(cv::v_max(capped, cv::v_setzero_f32()), vtop));
      if (i + 1 < cols) {
        // The fourth element is the next pixel's first, written after this.
        SrPut4(out + i * 3, t);
      } else {
        alignas(16) int e[4];
        cv::v_store(e, t);
        for (int c = 0; c < 3; ++c) out[i * 3 + c] = static_cast<T>(e[c]);
      }
    } else {
      for (int c = 0; c < N; ++c) out[i * N + c] = SrStore<T>(std::min(maxv[c], acc[c] / D + 0.5f));
    }
  };
  // Any column, with the wrap of the mask and of the maps.
  auto edge = [&](int i) __attribute__((always_inline)) {
    unsigned m = 0;
    if (masked) {
      int c0 = ox + i;
      if (c0 < 0 || c0 >= mcols) c0 = ((c0 % mcols) + mcols) % mcols;
      const int c1 = std::min(c0 + 1, mcols - 1);
      m = static_cast<unsigned>(m0[c0] | m0[c1] | m1[c0] | m1[c1]);
    }
    int xi = ox + i;
    if (xi < 0 || xi >= Wm) xi = wrap ? ((xi % Wm) + Wm) % Wm : std::min(std::max(xi, 0), Wm - 1);
    pixel(i, xi, m);
  };
  // Columns whose map column and mask columns need neither wrap nor clamp:
  // ox + i and its right neighbour both lie on the mask and the maps.
  int a = cols, b = cols;
  if (masked) {
    const long lo = std::max<long>(0, -static_cast<long>(ox));
    const long hi = std::min<long>(cols, static_cast<long>(std::min(mcols - 1, Wm)) - ox);
    if (lo < hi) {
      a = static_cast<int>(lo);
      b = static_cast<int>(hi);
    }
  }
  for (int i = 0; i < a; ++i) edge(i);
  for (int i = a; i < b; ++i) {
    const int c = ox + i;
    pixel(i, c, static_cast<unsigned>(m0[c] | m0[c + 1] | m1[c] | m1[c + 1]));
  }
  for (int i = b; i < cols; ++i) edge(i);
}

// The one-pass row as the baseline instruction set compiles it, and again
// for processors with AVX2, whose three-operand forms spare the register
// copies of the sample arithmetic. Neither form fuses a multiply and an
// add (AVX2 does not imply FMA here), so both give the same bytes.
template <typename T, int N, int NL>
void SrWholeRow(const std::vector<SrLensPlan>& lenses, size_t nl, const cv::Mat& camIndex, int yi, int ox, bool wrap,
                const float* const* arow, const cv::Vec2f* const* mrow, const int* cap, const cv::v_int32x4& vcap,
                const float* maxv, int cols, T* out) {
  SrWholeRowBody<T, N, NL>(lenses, nl, camIndex, yi, ox, wrap, arow, mrow, cap, vcap, maxv, cols, out);
}

#if defined(__x86_64__)
template <typename T, int N, int NL>
__attribute__((target("avx2"))) void SrWholeRowAvx2(const std::vector<SrLensPlan>& lenses, size_t nl,
                                                    const cv::Mat& camIndex, int yi, int ox, bool wrap,
                                                    const float* const* arow, const cv::Vec2f* const* mrow,
                                                    const int* cap, const cv::v_int32x4& vcap, const float* maxv,
                                                    int cols, T* out) {
  SrWholeRowBody<T, N, NL>(lenses, nl, camIndex, yi, ox, wrap, arow, mrow, cap, vcap, maxv, cols, out);
}

bool SrHasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

template <typename T, int N, int NL>
void SrWholeRowAny(const std::vector<SrLensPlan>& lenses, size_t nl, const cv::Mat& camIndex, int yi, int ox,
                   bool wrap, const float* const* arow, const cv::Vec2f* const* mrow, const int* cap,
                   const cv::v_int32x4& vcap, const float* maxv, int cols, T* out) {
#if defined(__x86_64__)
  if (SrHasAvx2()) {
    SrWholeRowAvx2<T, N, NL>(lenses, nl, camIndex, yi, ox, wrap, arow, mrow, cap, vcap, maxv, cols, out);
    return;
  }
#endif
  SrWholeRow<T, N, NL>(lenses, nl, camIndex, yi, ox, wrap, arow, mrow, cap, vcap, maxv, cols, out);
}

// Per-thread buffers of one destination row: positions, lens masks, the
// running sums, per pixel how many lenses add to it (two for a lens that
// cannot be stored alone), and per lens the pixels it adds with their
// weights and lens positions.
struct SrRowScratch {
  std::vector<float> xs, ys, acc, sum, w;
  std::vector<unsigned char> mask, seen;
  std::vector<int> idx, count;
  std::vector<cv::Vec2f> uv;
};

template <typename T, int N>
void SrRenderRow(const std::vector<SrLensPlan>& lenses, const cv::Mat& camIndex, const cv::Mat& panoAlpha,
                 const cv::Mat& rotation, const cv::Mat& sphereMap, cv::Vec4f crop, cv::Mat& dst,
                 const cv::Scalar& maxVal, const cv::Scalar& blackVal, cv::Vec2f invalid, int r, bool wrap,
                 int gainMode) {
  if (r >= dst.rows || dst.cols == 0) return;
  const int Wm = lenses[0].bands->map.cols, Hm = lenses[0].bands->map.rows;
  int W = dst.cols, H = dst.rows;
  if (crop[2] > 0.f && crop[3] > 0.f) {
    W = static_cast<int>(crop[2] * static_cast<float>(dst.cols));
    H = static_cast<int>(crop[3] * static_cast<float>(dst.rows));
  }
  const int ox = static_cast<int>(crop[0] * static_cast<float>(W));
  const int oy = static_cast<int>(crop[1] * static_cast<float>(H));
  const float sy = static_cast<float>(Hm - 1) / static_cast<float>(H - 1);
  const float sx = wrap ? static_cast<float>(Wm) / static_cast<float>(W)
                        : static_cast<float>(Wm - 1) / static_cast<float>(W - 1);
  const float y0 = static_cast<float>(r + oy) * sy;
  const bool rotate = !rotation.empty();
  const bool skipMap = Wm < 200;
  const float M = static_cast<float>(maxVal[0]);
  float maxv[N], black[N];
  for (int c = 0; c < N; ++c) {
    maxv[c] = static_cast<float>(maxVal[c]);
    black[c] = static_cast<float>(blackVal[c]);
  }
  const int cols = dst.cols;
  const size_t nl = std::min<size_t>(lenses.size(), 8);
  const bool faded = !panoAlpha.empty();
  T* out = dst.ptr<T>(r);
  // A destination that meets the maps one to one reads every map at whole
  // positions, where bilinear sampling is the element itself unless a
  // corner of weight 0 is not finite: read the rows of those samples.
  const bool whole = !rotate && sx == 1.f && std::floor(y0) == y0 && y0 >= 0.f && y0 <= static_cast<float>(Hm - 1);
  const int yi = whole ? static_cast<int>(y0) : 0;
  const float* arow[8] = {};
  const cv::Vec2f* mrow[8] = {};
  if (whole) {
    static thread_local std::vector<float> mapSamples[8], alphaSamples[8];
    const float marker[2] = {invalid[0], invalid[1]};
    for (size_t k = 0; k < nl; ++k) {
      const SrLensBands& L = *lenses[k].bands;
      mrow[k] = reinterpret_cast<const cv::Vec2f*>(
          SrWholeSamples<2>(L.map, yi, wrap, skipMap, marker, mapSamples[k], lenses[k].mapRows->Pair(yi)));
      if (lenses[k].sameAlpha)
        arow[k] = SrWholeSamples<1>(L.alpha, yi, wrap, false, marker, alphaSamples[k], lenses[k].alphaRows->Pair(yi));
    }
  }

  int cap[N];
  for (int c = 0; c < N; ++c) cap[c] = static_cast<int>(SrStore<T>(maxv[c]));
  const cv::v_int32x4 vcap(cap[0], cap[N > 1 ? 1 : 0], cap[N > 2 ? 2 : 0], 0);

  if (whole && !faded) {
    bool plain = true;
    for (size_t k = 0; k < nl; ++k) plain = plain && lenses[k].sameAlpha && lenses[k].gainKind == 0;
    if (plain) {
      if (nl == 2) {
        SrWholeRowAny<T, N, 2>(lenses, nl, camIndex, yi, ox, wrap, arow, mrow, cap, vcap, maxv, cols, out);
      } else if (nl == 1) {
        SrWholeRowAny<T, N, 1>(lenses, nl, camIndex, yi, ox, wrap, arow, mrow, cap, vcap, maxv, cols, out);
      } else {
        SrWholeRowAny<T, N, 0>(lenses, nl, camIndex, yi, ox, wrap, arow, mrow, cap, vcap, maxv, cols, out);
      }
      return;
    }
  }

  static thread_local SrRowScratch sc;
  const size_t ucols = static_cast<size_t>(cols);
  sc.xs.resize(ucols);
  sc.ys.resize(ucols);
  sc.mask.resize(ucols);
  constexpr int kStride = N == 3 ? 4 : N;
  sc.acc.resize(ucols * kStride);
  sc.sum.resize(ucols);
  sc.seen.assign(ucols, 0);
  sc.w.resize(ucols * nl);
  sc.idx.resize(ucols * nl);
  sc.uv.resize(ucols * nl);
  sc.count.resize(nl);
  float* xs = sc.xs.data();
  float* ys = sc.ys.data();
  unsigned char* mask = sc.mask.data();
  unsigned char* seen = sc.seen.data();
  float* acc = sc.acc.data();
  float* sum = sc.sum.data();

  // Where every destination pixel reads the maps, and which lenses may
  // see it.
  if (whole) {
    const bool masked = !camIndex.empty() && camIndex.type() == CV_8UC1;
    const int mcols = camIndex.cols;
    const uchar* m0 = nullptr;
    const uchar* m1 = nullptr;
    if (masked) {
      const int my = std::min(std::max(yi, 0), camIndex.rows - 1);
      m0 = camIndex.ptr<uchar>(my);
      m1 = camIndex.ptr<uchar>(std::min(my + 1, camIndex.rows - 1));
    }
    for (int i = 0; i < cols; ++i) {
      xs[i] = static_cast<float>(ox + i) * sx;
      ys[i] = y0;
      unsigned char m = 0;
      if (masked) {
        int c0 = ox + i;
        if (c0 < 0 || c0 >= mcols) c0 = ((c0 % mcols) + mcols) % mcols;
        const int c1 = std::min(c0 + 1, mcols - 1);
        m = static_cast<unsigned char>(m0[c0] | m0[c1] | m1[c0] | m1[c1]);
      }
      mask[i] = m;
    }
  } else {
    for (int i = 0; i < cols; ++i) {
      float x = static_cast<float>(ox + i) * sx, y = y0;
      if (rotate) StitchRender::RotPanoCoord(rotation, sphereMap, x, y);
      xs[i] = x;
      ys[i] = y;
      mask[i] = StitchRender::GetCamIndex(camIndex, x, y);
    }
  }

  // First, lens by lens, the pixels each lens sees with their weights and
  // lens positions.
  for (size_t k = 0; k < nl; ++k) {
    const SrLensPlan& P = lenses[k];
    const SrLensBands& L = *P.bands;
    const unsigned bit = 1u << k;
    int* idx = sc.idx.data() + k * ucols;
    float* wv = sc.w.data() + k * ucols;
    cv::Vec2f* uvs = sc.uv.data() + k * ucols;
    const bool alone = !faded && P.gainKind == 0;
    int n = 0;
    if (whole) {
      const float* ar = arow[k];
      const cv::Vec2f* mr = mrow[k];
      for (int i = 0; i < cols; ++i) {
        if (!(mask[i] & bit)) continue;
        int xi = ox + i;
        if (xi < 0 || xi >= Wm) xi = wrap ? ((xi % Wm) + Wm) % Wm : std::min(std::max(xi, 0), Wm - 1);
        float w;
        if (ar) {
          w = ar[xi];
        } else {
          const float x = xs[i], y = ys[i];
          const float ax = Wm > 1 ? x * static_cast<float>(L.alpha.cols - 1) / static_cast<float>(Wm - 1) : 0.f;
          const float ay = Hm > 1 ? y * static_cast<float>(L.alpha.rows - 1) / static_cast<float>(Hm - 1) : 0.f;
          cv::Vec<float, 1> s;
          Slerp<float, 1>(L.alpha, cv::Vec2f(ax, ay), s, wrap, false, false, false, cv::Vec<float, 1>(0.f), false);
          w = s[0];
        }
        if (!(w > 0.f)) continue;
        const cv::Vec2f uv = mr[xi];
        idx[n] = i;
        wv[n] = w;
        uvs[n] = uv;
        ++n;
        seen[i] = static_cast<unsigned char>(seen[i] + (alone && SrAloneWeight(w) ? 1 : 2));
      }
    } else {
      for (int i = 0; i < cols; ++i) {
        if (!(mask[i] & bit)) continue;
        const float x = xs[i], y = ys[i];
        cv::Vec<float, 1> w;
        if (P.sameAlpha) {
          Slerp<float, 1>(L.alpha, cv::Vec2f(x, y), w, wrap, false, false, false, cv::Vec<float, 1>(0.f), false);
        } else {
          const float ax = Wm > 1 ? x * static_cast<float>(L.alpha.cols - 1) / static_cast<float>(Wm - 1) : 0.f;
          const float ay = Hm > 1 ? y * static_cast<float>(L.alpha.rows - 1) / static_cast<float>(Hm - 1) : 0.f;
          Slerp<float, 1>(L.alpha, cv::Vec2f(ax, ay), w, wrap, false, false, false, cv::Vec<float, 1>(0.f), false);
        }
        if (!(w[0] > 0.f)) continue;
        cv::Vec2f uv;
        Slerp<float, 2>(L.map, cv::Vec2f(x, y), uv, wrap, false, false, skipMap, invalid, false);
        idx[n] = i;
        wv[n] = w[0];
        uvs[n] = uv;
        ++n;
        seen[i] = static_cast<unsigned char>(seen[i] + (alone && SrAloneWeight(w[0]) ? 1 : 2));
      }
    }
    sc.count[k] = n;
  }

  // Pixels that more than one lens sees, or none, sum their lenses.
  for (int i = 0; i < cols; ++i) {
    if (seen[i] == 1) continue;
    std::fill_n(acc + static_cast<size_t>(i) * kStride, kStride, 0.f);
    sum[i] = 0.f;
  }

  // Then the samples, lens by lens in order, so that every pixel sums its
  // lenses as one pixel at a time would; a pixel one lens alone sees is
  // stored at once.
  for (size_t k = 0; k < nl; ++k) {
    const SrLensPlan& P = lenses[k];
    const int* idx = sc.idx.data() + k * ucols;
    const float* wv = sc.w.data() + k * ucols;
    const cv::Vec2f* uvs = sc.uv.data() + k * ucols;
    const int n = sc.count[k];
    for (int j = 0; j < n; ++j) {
      const int i = idx[j];
      if (seen[i] == 1) {
        SrPutAlone<T, N>(*P.bands, uvs[j], cap, vcap, out + static_cast<size_t>(i) * N);
        continue;
      }
      SrAddLens<T, N>(P, uvs[j], xs[i], ys[i], wv[j], wrap, gainMode, M, maxv, acc + static_cast<size_t>(i) * kStride);
      sum[i] += wv[j];
    }
  }

  const cv::v_float32x4 vmax(maxv[0], maxv[N > 1 ? 1 : 0], maxv[N > 2 ? 2 : 0], 0.f);
  const cv::v_float32x4 vblack(black[0], black[N > 1 ? 1 : 0], black[N > 2 ? 2 : 0], 0.f);
  const cv::v_float32x4 vtop = cv::v_setall_f32(static_cast<float>(std::numeric_limits<T>::max()));
  for (int i = 0; i < cols; ++i) {
    if (seen[i] == 1) continue;
    const float S = sum[i];
    const float D = S > 0.f ? S : 1.f;
    const float* a_i = acc + static_cast<size_t>(i) * kStride;
    float a = 1.f;
    if (faded) {
      cv::Vec<float, 1> s;
      Slerp<float, 1>(panoAlpha, cv::Vec2f(static_cast<float>(ox + i) * sx, y0), s, true, false, false, false,
                      cv::Vec<float, 1>(0.f), false);
      a = s[0];
    }
    if constexpr (N == 3) {
      // SrStore and the cap lane by lane: min and max keep the scalar
      // choices, a NaN included.
      const cv::v_float32x4 q = cv::v_load(a_i);
      const cv::v_float32x4 v = faded ? (cv::v_setall_f32(1.f - a) * vblack + (q * cv::v_setall_f32(a)) / cv::v_setall_f32(D))
                                      : q / cv::v_setall_f32(D);
      const cv::v_float32x4 capped = cv::v_min(v + cv::v_setall_f32(0.5f), vmax);
      const cv::v_float32x4 kept = cv::v_min(cv::v_max(capped, cv::v_setzero_f32()), vtop);
      const cv::v_int32x4 t = cv::v_trunc(kept);
      if (i + 1 < cols && seen[i + 1] != 1) {
        // Four elements are written; the fourth is the next pixel's first,
        // which that pixel writes after this one.
        SrPut4(out + i * 3, t);
      } else {
        alignas(16) int e[4];
        cv::v_store(e, t);
        for (int c = 0; c < 3; ++c) out[i * 3 + c] = static_cast<T>(e[c]);
      }
    } else {
      for (int c = 0; c < N; ++c) {
        const float v = faded ? (1.f - a) * black[c] + a_i[c] * a / D : a_i[c] / D;
        const float capped = std::min(maxv[c], v + 0.5f);
        out[i * N + c] = SrStore<T>(capped);
      }
    }
  }
}

template <typename T, int N>
void SrSingleRow(const cv::Mat& image, const cv::Mat& band, const cv::Mat& panoAlpha, const cv::Mat& rotation,
                 const cv::Mat& sphereMap, cv::Vec4f crop, cv::Mat& dst, const cv::Scalar& maxVal,
                 const cv::Scalar& blackVal, int r) {
  int W = dst.cols, H = dst.rows;
  if (crop[2] > 0.f && crop[3] > 0.f) {
    W = static_cast<int>(crop[2] * static_cast<float>(dst.cols));
    H = static_cast<int>(crop[3] * static_cast<float>(dst.rows));
  }
  if (r >= dst.rows || dst.cols == 0) return;
  const int ox = static_cast<int>(crop[0] * static_cast<float>(W));
  const int oy = static_cast<int>(crop[1] * static_cast<float>(H));
  const float sx = static_cast<float>(band.cols) / static_cast<float>(W);
  const float sy = static_cast<float>(band.rows - 1) / static_cast<float>(H - 1);
  const float y = static_cast<float>(oy + r) * sy;
  const bool rotate = !rotation.empty();
  T* out = dst.ptr<T>(r);
  for (int i = 0; i < dst.cols; ++i) {
    const float x = static_cast<float>(ox + i) * sx;
    float xr = x, yr = y;
    if (rotate) StitchRender::RotPanoCoord(rotation, sphereMap, xr, yr);
    float alpha = 1.f;
    if (!panoAlpha.empty()) {
      cv::Vec<float, 1> s;
      Slerp<float, 1>(panoAlpha, cv::Vec2f(x, y), s, true, false, false, false, cv::Vec<float, 1>(0.f), false);
      alpha = s[0];
      if (alpha == 0.f) continue;
    }
    cv::Vec2f uv;
    Slerp<float, 2>(band, cv::Vec2f(xr, yr), uv, true, false, false, false, cv::Vec2f(), false);
    float p[N];
    SrLensSample<T, N>(image, SrLensPos(uv[0], image.cols), SrLensPos(uv[1], image.rows), p);
    for (int c = 0; c < N; ++c) {
      const float v = alpha < 1.f ? p[c] * alpha + (1.f - alpha) * static_cast<float>(blackVal[c]) + 0.5f : p[c];
      out[i * N + c] = SrStore<T>(std::min(static_cast<float>(maxVal[c]), v));
    }
  }
}

// The virtual panorama a crop window describes over a destination.
void SrVirtualSize(const cv::Mat& dst, cv::Vec4f crop, int& W, int& H) {
  W = dst.cols;
  H = dst.rows;
  if (crop[2] > 0.f && crop[3] > 0.f) {
    const double w = static_cast<double>(crop[2]) * dst.cols, h = static_cast<double>(crop[3]) * dst.rows;
    W = w < 1e9 ? static_cast<int>(w) : 0;
    H = h < 1e9 ? static_cast<int>(h) : 0;
  }
}

bool SrCropOk(cv::Vec4f crop) {
  for (int c = 0; c < 4; ++c) {
    if (!std::isfinite(crop[c]) || std::fabs(crop[c]) > 1e6f) return false;
  }
  return true;
}

}  // namespace

StitchRender::StitchRender() = default;

StitchRender::StitchRender(ePixelFormat pixelFormat, eBitType bitType, std::shared_ptr<MapContainer> container,
                           bool split)
    : pixel_format_(pixelFormat), bit_type_(bitType), map_container_(std::move(container)), split_input_(split) {}

void StitchRender::Init(ePixelFormat pixelFormat, eBitType bitType, std::shared_ptr<MapContainer> container, bool split,
                        cv::Vec2f invalidMapValue) {
  pixel_format_ = pixelFormat;
  bit_type_ = bitType;
  map_container_ = std::move(container);
  split_input_ = split;
  invalid_map_value_ = invalidMapValue;
}

cv::Scalar StitchRender::GetMaxVal(eBitType bitType) {
  cv::Scalar m(255, 255, 255, 0);
  switch (bitType) {
    case BIT_8: break;
    case BIT_10: m = cv::Scalar(1023, 1023, 1023, 0); break;
    case BIT_12: m = cv::Scalar(4095, 4095, 4095, 0); break;
    case BIT_16: m = cv::Scalar(65535, 65535, 65535, 0); break;
    default: SR_LOG_ERROR("GetMaxVal") << "Unsupported bit type"; break;
  }
  return m;
}

cv::Scalar StitchRender::GetBlackVal(ePixelFormat pixelFormat, eBitType bitType, int plane) {
  const cv::Scalar m = GetMaxVal(bitType);
  double c1 = 0, c2 = 0;
  if (pixelFormat == YUV420 || pixelFormat == NV12) {
    c1 = (m[1] + 1) * 0.5;
    c2 = (m[2] + 1) * 0.5;
  }
  cv::Scalar b(0, c1, c2, 0);
  if (plane == 1) {
    b[0] = c1;
    b[1] = c2;
  } else if (plane == 2) {
    b[0] = c2;
  }
  return b;
}

float StitchRender::GetColorBitConvertRate(eBitType bitType) {
  if (bitType == BIT_10) return 0.25f;
  if (bitType == BIT_12) return 0.0625f;
  return 1.0f;
}

unsigned char StitchRender::GetCamIndex(const cv::Mat& camIndexMap, float x, float y) {
  if (camIndexMap.empty() || camIndexMap.type() != CV_8UC1) return 0;
  const int cols = camIndexMap.cols, rows = camIndexMap.rows;
  // A position off the map (x equal to the width is column 0 of a panorama)
  // is brought onto it instead of reading beside it.
  int x0 = std::fabs(x) < 1e9f ? static_cast<int>(x) : 0;
  int y0 = std::fabs(y) < 1e9f ? static_cast<int>(y) : 0;
  if (x0 < 0 || x0 >= cols) x0 = ((x0 % cols) + cols) % cols;
  y0 = std::min(std::max(y0, 0), rows - 1);
  const int x1 = std::min(x0 + 1, cols - 1), y1 = std::min(y0 + 1, rows - 1);
  const uchar* r0 = camIndexMap.ptr<uchar>(y0);
  const uchar* r1 = camIndexMap.ptr<uchar>(y1);
  return static_cast<unsigned char>(r0[x0] | r0[x1] | r1[x0] | r1[x1]);
}

void StitchRender::ProcessInputFisheyes(cv::InputArray input, std::vector<cv::Mat>& lenses, bool split,
                                        FisheyeLayout layout) {
  lenses.clear();
  if (input.kind() != cv::_InputArray::STD_VECTOR_MAT) return;
  input.getMatVector(lenses);
  if (lenses.size() == 1 && split) {
    const cv::Mat m = lenses[0];
    lenses.clear();
    if (layout == kFisheyeTopBottom) {
      lenses.push_back(m(cv::Rect(0, 0, m.cols, m.rows / 2)));
      lenses.push_back(m(cv::Rect(0, m.rows / 2, m.cols, m.rows / 2)));
    } else {
      lenses.push_back(m(cv::Rect(0, 0, m.cols / 2, m.rows)));
      lenses.push_back(m(cv::Rect(m.cols / 2, 0, m.cols / 2, m.rows)));
    }
  }
}

void StitchRender::RotPanoCoord(const cv::Mat& rotation, const cv::Mat& panoToSphereMap, float& x, float& y) {
  if (!SrIsRotation(rotation) || panoToSphereMap.empty() || panoToSphereMap.type() != CV_32FC3) return;
  cv::Vec3f d;
  Slerp<float, 3>(panoToSphereMap, cv::Vec2f(x, y), d, true, false, false, false, cv::Vec3f(), false);
  const float* R = rotation.ptr<float>(0);
  const float* R1 = rotation.ptr<float>(1);
  const float* R2 = rotation.ptr<float>(2);
  cv::Vec3f e(R[0] * d[0] + R[1] * d[1] + R[2] * d[2], R1[0] * d[0] + R1[1] * d[1] + R1[2] * d[2],
              R2[0] * d[0] + R2[1] * d[1] + R2[2] * d[2]);
  e /= std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
  const float theta = std::acos(e[2]);
  const float phi = std::fmod(std::atan2(e[1], e[0]) + kSrTwoPi, kSrTwoPi);
  x = (kSrTwoPi - phi) / kSrTwoPi * static_cast<float>(panoToSphereMap.cols);
  y = static_cast<float>(static_cast<double>(theta) / kSrPi * (panoToSphereMap.rows - 1));
}

void StitchRender::RenderPano(cv::InputArray lensImages, cv::InputArray rotation, cv::InputOutputArray dst, int plane,
                              cv::Vec4f crop) {
  RenderDispatch(lensImages, rotation, dst, plane, crop, true);
}

void StitchRender::RenderWindow(cv::InputArray lensImages, cv::InputArray rotation, cv::InputOutputArray dst,
                                int plane, cv::Vec4f crop) {
  RenderDispatch(lensImages, rotation, dst, plane, crop, false);
}

void StitchRender::RenderDispatch(cv::InputArray lensImages, cv::InputArray rotation, cv::InputOutputArray dst,
                                  int plane, cv::Vec4f crop, bool wrap) {
  const int N = dst.channels();
  std::vector<cv::Mat> lenses;
  ProcessInputFisheyes(lensImages, lenses, split_input_, fisheye_layout_);
  if (lenses.empty()) return;
  cv::Scalar maxVal = GetMaxVal(bit_type_);
  if (max_value_override_ > 0.f) maxVal = cv::Scalar(max_value_override_, max_value_override_, max_value_override_, 0);
  const cv::Scalar black = GetBlackVal(pixel_format_, bit_type_, plane);
  const int depth = lenses[0].depth();
  const std::shared_ptr<MapContainer> container = map_container_;
  if (depth == CV_8U) {
    if (N == 1) RenderPanoImpl<uchar, 1>(lenses, rotation, container, dst, plane, maxVal, black, crop, invalid_map_value_, wrap);
    if (N == 2) RenderPanoImpl<uchar, 2>(lenses, rotation, container, dst, plane, maxVal, black, crop, invalid_map_value_, wrap);
    if (N == 3) RenderPanoImpl<uchar, 3>(lenses, rotation, container, dst, plane, maxVal, black, crop, invalid_map_value_, wrap);
  } else if (depth == CV_16U) {
    if (N == 1) RenderPanoImpl<ushort, 1>(lenses, rotation, container, dst, plane, maxVal, black, crop, invalid_map_value_, wrap);
    if (N == 2) RenderPanoImpl<ushort, 2>(lenses, rotation, container, dst, plane, maxVal, black, crop, invalid_map_value_, wrap);
    if (N == 3) RenderPanoImpl<ushort, 3>(lenses, rotation, container, dst, plane, maxVal, black, crop, invalid_map_value_, wrap);
  }
}

template <typename T, int N>
void StitchRender::RenderPanoImpl(const std::vector<cv::Mat>& lensImages, cv::InputArray rotationIn,
                                  std::shared_ptr<MapContainer> container, cv::InputOutputArray dstArr, int plane,
                                  const cv::Scalar& maxVal, const cv::Scalar& blackVal, cv::Vec4f crop,
                                  cv::Vec2f invalidMapValue, bool wrap) {
  static const char* kFn = "RenderPanoImpl";
  const int type = cv::traits::Type<cv::Vec<T, N>>::value;
  if (!container) {
    SR_LOG_ERROR(kFn) << "no map container";
    return;
  }
  const MapContainer& mc = *container;
  const int n = static_cast<int>(lensImages.size());
  cv::Mat dst = dstArr.getMat();
  cv::Mat rotation = rotationIn.getMat();
  // Everything the rows will index is checked here, so that maps or images
  // that do not fit each other are refused instead of read past their ends.
  if (dst.empty() || dst.type() != type || dst.dims != 2) {
    SR_LOG_ERROR(kFn) << "destination does not match the lens images";
    return;
  }
  for (const cv::Mat& img : lensImages) {
    if (img.empty() || img.type() != type || img.dims != 2) {
      SR_LOG_ERROR(kFn) << "lens images of differing types or empty";
      return;
    }
  }
  if (mc.map.empty() || mc.map.rows < n || mc.alpha.empty() || mc.alpha.rows < n) {
    SR_LOG_ERROR(kFn) << "lens maps or alphas missing for the lens images";
    return;
  }
  const int hm = mc.map.rows / n, ha = mc.alpha.rows / n, Wm = mc.map.cols;
  if (mc.cam_mask.empty() || mc.cam_mask.type() != CV_8UC1 || mc.cam_mask.rows != hm || mc.cam_mask.cols != Wm) {
    SR_LOG_ERROR(kFn) << "cam_mask does not cover one lens band";
    return;
  }
  cv::Mat gain;
  if (!mc.color_gain_maps.empty()) {
    if (plane < 0 || plane >= static_cast<int>(mc.color_gain_maps.size())) {
      SR_LOG_ERROR(kFn) << "no colour-gain entry for plane " << plane;
      return;
    }
    gain = mc.color_gain_maps[static_cast<size_t>(plane)];
    if (!gain.empty()) {
      const bool typeOk = gain.type() == CV_MAKETYPE(CV_16S, N) || (N == 3 && gain.type() == CV_32FC3);
      // An entry smaller than the lens maps is refused by OpenCV's own
      // region check when its bands are cut below, before anything is
      // drawn; the error reaches the caller.
      if (!typeOk) {
        SR_LOG_ERROR(kFn) << "colour-gain entry of a type the lens images cannot take";
        return;
      }
    }
  }
  if (!rotation.empty() && (!SrIsRotation(rotation) || mc.sphere_map.empty())) {
    SR_LOG_ERROR(kFn) << "rotation needs a 3x3 CV_32FC1 matrix and the sphere map";
    return;
  }
  int W = 0, H = 0;
  if (!SrCropOk(crop)) {
    SR_LOG_ERROR(kFn) << "crop window out of range";
    return;
  }
  SrVirtualSize(dst, crop, W, H);
  if (H < 2 || W < 1 || (!wrap && W < 2)) {
    SR_LOG_ERROR(kFn) << "virtual panorama too small";
    return;
  }
  std::vector<SrLensBands> bands(static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) {
    SrLensBands& b = bands[static_cast<size_t>(k)];
    b.image = lensImages[static_cast<size_t>(k)];
    b.map = mc.map.rowRange(k * hm, (k + 1) * hm);
    b.alpha = mc.alpha.rowRange(k * ha, (k + 1) * ha);
    if (!gain.empty()) b.gain = gain(cv::Rect(0, k * hm, Wm, hm));
  }
  const cv::Mat camIndex = mc.cam_mask;
  const cv::Mat panoAlpha = mc.pano_float_map_0;
  const cv::Mat sphere = mc.sphere_map;
  const int mode = mc.color_gain_mode;
  std::vector<SrLensPlan> plans(bands.size());
  std::vector<SrFiniteRows> finiteRows;
  finiteRows.reserve(2 * bands.size());
  for (size_t k = 0; k < bands.size(); ++k) {
    const SrLensBands& b = bands[k];
    plans[k].bands = &b;
    plans[k].mapRows = &finiteRows.emplace_back(b.map);
    plans[k].alphaRows = &finiteRows.emplace_back(b.alpha);
    plans[k].sameAlpha = b.alpha.cols == Wm && b.alpha.rows == hm;
    plans[k].gainKind = b.gain.empty() ? 0 : (b.gain.type() == CV_32FC3 ? 1 : 2);
  }
  tbb::parallel_for(0, dst.rows, [&](int r) {
    SrRenderRow<T, N>(plans, camIndex, panoAlpha, rotation, sphere, crop, dst, maxVal, blackVal, invalidMapValue, r,
                      wrap, mode);
  });
}

void StitchRender::RenderSinglePano(cv::InputArray lensImage, cv::InputArray rotation, cv::InputOutputArray dst,
                                    int lensIndex, int plane, cv::Vec4f crop) {
  const int N = dst.channels();
  if (lensImage.empty()) return;
  const int depth = lensImage.depth();
  const std::shared_ptr<MapContainer> c = map_container_;
  if (depth == CV_8U) {
    if (N == 3) RenderSinglePanoImpl<uchar, 3>(lensImage, rotation, c, dst, lensIndex, plane, pixel_format_, bit_type_, crop);
    if (N == 2) RenderSinglePanoImpl<uchar, 2>(lensImage, rotation, c, dst, lensIndex, plane, pixel_format_, bit_type_, crop);
    if (N == 1) RenderSinglePanoImpl<uchar, 1>(lensImage, rotation, c, dst, lensIndex, plane, pixel_format_, bit_type_, crop);
  } else if (depth == CV_16U) {
    if (N == 3) RenderSinglePanoImpl<ushort, 3>(lensImage, rotation, c, dst, lensIndex, plane, pixel_format_, bit_type_, crop);
    if (N == 2) RenderSinglePanoImpl<ushort, 2>(lensImage, rotation, c, dst, lensIndex, plane, pixel_format_, bit_type_, crop);
    if (N == 1) RenderSinglePanoImpl<ushort, 1>(lensImage, rotation, c, dst, lensIndex, plane, pixel_format_, bit_type_, crop);
  }
}

template <typename T, int N>
void StitchRender::RenderSinglePanoImpl(cv::InputArray lensImageIn, cv::InputArray rotationIn,
                                        std::shared_ptr<MapContainer> container, cv::InputOutputArray dstArr,
                                        int lensIndex, int plane, ePixelFormat pixelFormat, eBitType bitType,
                                        cv::Vec4f crop) {
  static const char* kFn = "RenderSinglePanoImpl";
  const int type = cv::traits::Type<cv::Vec<T, N>>::value;
  const cv::Mat image = lensImageIn.getMat();
  const cv::Mat rotation = rotationIn.getMat();
  cv::Mat dst = dstArr.getMat();
  if (!container || image.type() != type || dst.empty() || dst.type() != type || dst.dims != 2) {
    SR_LOG_ERROR(kFn) << "lens image, output or map container do not fit";
    return;
  }
  const MapContainer& mc = *container;
  if (mc.lens_count < 1 || mc.map.rows < mc.lens_count) {
    SR_LOG_ERROR(kFn) << "no lens bands in the lens maps";
    return;
  }
  // A band that leaves the lens maps is OpenCV's region error, which reaches
  // the caller before anything is written.
  const int h = mc.map.rows / mc.lens_count;
  const cv::Mat band = mc.map.rowRange(lensIndex * h, (lensIndex + 1) * h);
  if (lensIndex >= mc.lens_count) {
    SR_LOG_ERROR(kFn) << "lens index " << lensIndex << " outside the " << mc.lens_count << " lens bands";
    return;
  }
  if (!rotation.empty() && (!SrIsRotation(rotation) || mc.sphere_map.empty())) {
    SR_LOG_ERROR(kFn) << "rotation needs a 3x3 CV_32FC1 matrix and the sphere map";
    return;
  }
  int W = 0, H = 0;
  if (!SrCropOk(crop)) {
    SR_LOG_ERROR(kFn) << "crop window out of range";
    return;
  }
  SrVirtualSize(dst, crop, W, H);
  if (W < 1 || H < 2) {
    SR_LOG_ERROR(kFn) << "virtual panorama too small";
    return;
  }
  const cv::Scalar maxVal = GetMaxVal(bitType);
  const cv::Scalar black = GetBlackVal(pixelFormat, bitType, plane);
  const cv::Mat panoAlpha = mc.pano_float_map_0;
  const cv::Mat sphere = mc.sphere_map;
  tbb::parallel_for(0, dst.rows, [&](int r) {
    SrSingleRow<T, N>(image, band, panoAlpha, rotation, sphere, crop, dst, maxVal, black, r);
  });
}

namespace {

template <int N>
bool SrBelt8(const cv::Mat& a, const cv::Mat& b, const cv::Mat& ra, const cv::Mat& rb, cv::Mat& o1, cv::Mat& o2,
             const std::vector<cv::Rect>& regions) {
  const std::vector<cv::Vec2f> ranges{{0.f, 1.f}, {0.f, 1.f}};
  const std::vector<bool> f{false, false};
  return Remap<uchar, N>(a, ra, o1, true, ranges, regions, f, f, f, cv::Vec2f(0, 0), cv::Vec<uchar, N>::all(0)) &&
         Remap<uchar, N>(b, rb, o2, true, ranges, regions, f, f, f, cv::Vec2f(0, 0), cv::Vec<uchar, N>::all(0));
}

template <int N>
bool SrBelt16(const cv::Mat& a, const cv::Mat& b, const cv::Mat& ra, const cv::Mat& rb, cv::Mat& o1, cv::Mat& o2,
              float scale) {
  const std::vector<cv::Vec2f> ranges{{0.f, 1.f}, {0.f, 1.f}};
  const std::vector<bool> f{false, false};
  return Remap<ushort, uchar, N>(a, ra, o1, scale, true, ranges, f, f, f, cv::Vec2f(0, 0),
                                 cv::Vec<ushort, N>::all(0)) &&
         Remap<ushort, uchar, N>(b, rb, o2, scale, true, ranges, f, f, f, cv::Vec2f(0, 0),
                                 cv::Vec<ushort, N>::all(0));
}

}  // namespace

void StitchRender::RenderBelt(cv::InputArray lensImages, cv::InputOutputArray first, cv::InputOutputArray second,
                              int beltIndex, cv::Size size, const std::vector<cv::Rect>& regions) {
  static const char* kFn = "RenderBelt";
  std::vector<cv::Mat> lenses;
  ProcessInputFisheyes(lensImages, lenses, split_input_, fisheye_layout_);
  if (lenses.size() < 2) return;
  const int depth = lenses[0].depth();
  if (depth != CV_8U && depth != CV_16U) {
    // This refusal keeps the line number its log record has always carried.
    crv::LLogMessage("stitch_render.cpp", kFn, 134, crv::kError) << "input is not supported!";
    return;
  }
  const int N = lenses[0].channels();
  // Nothing a caller hands in reaches an index or a size unchecked: the
  // outputs are left as they were when anything does not fit.
  for (const cv::Mat& l : lenses) {
    if (l.empty() || l.type() != lenses[0].type() || l.size() != lenses[0].size()) {
      SR_LOG_ERROR(kFn) << "lens images differ in size or type";
      return;
    }
  }
  const std::shared_ptr<MapContainer> container = map_container_;
  if (!container) {
    SR_LOG_ERROR(kFn) << "no map container";
    return;
  }
  const MapContainer& mc = *container;
  const int n = static_cast<int>(lenses.size());
  if (beltIndex < 0 || beltIndex >= static_cast<int>(mc.belt_rois.size()) || (!split_input_ && beltIndex >= n)) {
    SR_LOG_ERROR(kFn) << "belt index " << beltIndex << " out of range";
    return;
  }
  if (mc.vec2_map_2.empty() || mc.vec2_map_2.size() != mc.vec2_map_3.size()) {
    SR_LOG_ERROR(kFn) << "belt maps missing or of differing sizes";
    return;
  }
  const cv::Rect roi = mc.belt_rois[static_cast<size_t>(beltIndex)];
  if (roi.width <= 0 || roi.height <= 0) {
    SR_LOG_ERROR(kFn) << "belt rectangle without pixels";
    return;
  }
  // A rectangle outside the belt maps, or a crop outside the rectangle, is
  // refused by OpenCV's own region check, whose error reaches the caller.
  cv::Mat regionA = mc.vec2_map_2(roi), regionB = mc.vec2_map_3(roi);
  const cv::Rect crop = mc.belt_rect;
  if (crop.width > 0 && crop.height > 0) {
    regionA = regionA(crop);
    regionB = regionB(crop);
  }
  if (size.width <= 0 || size.height <= 0) {
    SR_LOG_ERROR(kFn) << "belt output size must be positive";
    return;
  }
  const cv::Rect outRect(0, 0, size.width, size.height);
  // Output regions are drawn only from 8-bit lens images; 16-bit ones fill
  // whole outputs whatever the list holds.
  for (const cv::Rect& r : regions) {
    if (depth == CV_8U && r.width > 0 && r.height > 0 && (r & outRect) != r) {
      SR_LOG_ERROR(kFn) << "output region outside the belt output";
      return;
    }
  }
  const cv::Mat& a = split_input_ ? lenses[0] : lenses[static_cast<size_t>((beltIndex + n - 1) % n)];
  const cv::Mat& b = split_input_ ? lenses[1] : lenses[static_cast<size_t>(beltIndex)];
  const int outType = CV_MAKETYPE(CV_8U, N);
  for (const cv::_InputOutputArray* o : {&first, &second}) {
    const cv::Mat m = o->getMat();
    if (m.dims != 2 || m.rows != size.height || m.cols != size.width || m.type() != outType || m.empty()) {
      o->create(size, outType);
    }
  }
  cv::Mat o1 = first.getMat(), o2 = second.getMat();
  if (depth == CV_8U) {
    if (N == 1) SrBelt8<1>(a, b, regionA, regionB, o1, o2, regions);
    if (N == 2) SrBelt8<2>(a, b, regionA, regionB, o1, o2, regions);
    if (N == 3) SrBelt8<3>(a, b, regionA, regionB, o1, o2, regions);
  } else {
    // 16-bit samples come down to 8 bits by their depth: full 16-bit content
    // is divided by 256 rather than saturating at 255, 8-bit content held
    // in 16-bit samples is taken as it is.
    const float scale = bit_type_ == BIT_12 ? 1.f / 16 : bit_type_ == BIT_10 ? 1.f / 4 : bit_type_ == BIT_16 ? 1.f / 256 : 1.f;
    if (N == 1) SrBelt16<1>(a, b, regionA, regionB, o1, o2, scale);
    if (N == 2) SrBelt16<2>(a, b, regionA, regionB, o1, o2, scale);
    if (N == 3) SrBelt16<3>(a, b, regionA, regionB, o1, o2, scale);
  }
}

}  // namespace stitcher
}  // namespace vxc
