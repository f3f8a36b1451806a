#include "render_projection/fused_window.h"

#include <opencv2/core.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vxc {

namespace {

// A normal, not huge weight: a lens with such a weight alone at a pixel is
// stored as its sample (its weighted mean is the sample itself).
inline bool FwAloneWeight(float w) { return w >= std::numeric_limits<float>::min() && w <= 1e30f; }

// A lens-image position of a normalised map value: limited to the last
// column or row, then to 0.
inline float FwLensPos(float v, int size) {
  const float last = static_cast<float>(size - 1);
  float p = v * static_cast<float>(size);
  p = p < last ? p : last;
  return p > 0.f ? p : 0.f;
}

template <typename T>
inline T FwStore(float v) {
  constexpr float kTop = static_cast<float>(std::numeric_limits<T>::max());
  v = v > 0.f ? v : 0.f;
  v = v < kTop ? v : kTop;
  return static_cast<T>(v);
}

// The bilinear sample at (px, py) inside the image, each channel truncated
// to the element type.
template <typename T, int N>
inline void FwSample(const cv::Mat& img, float px, float py, float* p) {
  const int x0 = static_cast<int>(px), y0 = static_cast<int>(py);
  const int x1 = std::min(x0 + 1, img.cols - 1), y1 = std::min(y0 + 1, img.rows - 1);
  const float fx = px - static_cast<float>(x0), fy = py - static_cast<float>(y0);
  const T* r0 = img.ptr<T>(y0);
  const T* r1 = img.ptr<T>(y1);
  const float w00 = (1.f - fx) * (1.f - fy), w01 = fx * (1.f - fy), w10 = (1.f - fx) * fy, w11 = fx * fy;
  for (int c = 0; c < N; ++c) {
    const float s = w00 * r0[x0 * N + c] + w01 * r0[x1 * N + c] + w10 * r1[x0 * N + c] + w11 * r1[x1 * N + c];
    p[c] = static_cast<float>(static_cast<T>(s));
  }
}

// A pixel of one lens alone away from the lens's last row and column: the
// right and lower neighbours are the next element and the next row.
template <typename T, int N>
inline void FwPutRecord(const uchar* base, size_t step, uint32_t off, float fx, float fy, int cap, T* out) {
  const T* r0 = reinterpret_cast<const T*>(base + off);
  const T* r1 = reinterpret_cast<const T*>(base + off + step);
  const float w00 = (1.f - fx) * (1.f - fy), w01 = fx * (1.f - fy), w10 = (1.f - fx) * fy, w11 = fx * fy;
  for (int c = 0; c < N; ++c) {
    const float v = w00 * r0[c] + w01 * r0[N + c] + w10 * r1[c] + w11 * r1[N + c];
    out[c] = static_cast<T>(std::min(static_cast<int>(static_cast<T>(v)), cap));
  }
}

template <typename T, int N>
inline void FwPutTable(const std::vector<cv::Mat>& lenses, const FusedWindow::TablePixel& t, int cap, float maxv,
                       T* row) {
  T* out = row + static_cast<size_t>(t.col) * N;
  float p[N];
  if (!t.sum) {
    FwSample<T, N>(lenses[t.parts[0].lens], t.parts[0].px, t.parts[0].py, p);
    for (int c = 0; c < N; ++c) out[c] = static_cast<T>(std::min(static_cast<int>(p[c]), cap));
    return;
  }
  float acc[N] = {};
  float S = 0.f;
  for (int k = 0; k < t.count; ++k) {
    const FusedWindow::Part& q = t.parts[k];
    FwSample<T, N>(lenses[q.lens], q.px, q.py, p);
    for (int c = 0; c < N; ++c) acc[c] += p[c] * q.w;
    S += q.w;
  }
  const float D = S > 0.f ? S : 1.f;
  for (int c = 0; c < N; ++c) out[c] = FwStore<T>(std::min(maxv, acc[c] / D + 0.5f));
}

#if defined(__x86_64__)
bool FwHasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

// Eight truncated bilinear sums of the corners a, b (top row), c, d,
// limited to cap.
__attribute__((target("avx2"), always_inline)) inline __m256i FwBlendAvx2(const __m256* w, __m256i a, __m256i b,
                                                                          __m256i c, __m256i d, __m256i cap) {
  __m256 v = _mm256_add_ps(_mm256_mul_ps(w[0], _mm256_cvtepi32_ps(a)), _mm256_mul_ps(w[1], _mm256_cvtepi32_ps(b)));
  v = _mm256_add_ps(v, _mm256_mul_ps(w[2], _mm256_cvtepi32_ps(c)));
  v = _mm256_add_ps(v, _mm256_mul_ps(w[3], _mm256_cvtepi32_ps(d)));
  return _mm256_min_epi32(_mm256_cvttps_epi32(v), cap);
}

// Eight record pixels of two-byte pixels (16-bit grey or 8-bit two-channel):
// each corner row is one 32-bit gather, the top-left pixel in its low half
// and its right neighbour in its high half. The arithmetic is the scalar
// record's lane by lane, without fused multiply-adds.
template <typename T, int N>
__attribute__((target("avx2"))) int FwRowAvx2(const uint32_t* code, const float* fxs, const float* fys, int cols,
                                              const uchar* base, int delta, int step0, int step1, int cap, T* out) {
  static_assert(sizeof(T) * N == 2, "two-byte pixels");
  const __m256i special = _mm256_set1_epi32(static_cast<int>(FusedWindow::kTable));
  const __m256i lensBit = _mm256_set1_epi32(static_cast<int>(FusedWindow::kLensBit));
  const __m256i offMask = _mm256_set1_epi32(static_cast<int>(FusedWindow::kOffsetMask));
  const __m256i vdelta = _mm256_set1_epi32(delta);
  const __m256i vstep0 = _mm256_set1_epi32(step0), vstep1 = _mm256_set1_epi32(step1);
  const __m256i vcap = _mm256_set1_epi32(cap);
  const __m256 one = _mm256_set1_ps(1.f);
  const __m256i low16 = _mm256_set1_epi32(0xFFFF);
  const __m256i low8 = _mm256_set1_epi32(0xFF);
  int i = 0;
  for (; i + 8 <= cols; i += 8) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(code + i));
    if (!_mm256_testz_si256(c, special)) {
      // A table pixel or one without a lens among the eight: one at a time.
      for (int j = i; j < i + 8; ++j) {
        const uint32_t cj = code[j];
        if (cj & FusedWindow::kTable) {
          if (cj == FusedWindow::kEmpty) std::memset(out + static_cast<size_t>(j) * N, 0, sizeof(T) * N);
          continue;
        }
        const bool second = (cj & FusedWindow::kLensBit) != 0;
        FwPutRecord<T, N>(base + (second ? delta : 0), static_cast<size_t>(second ? step1 : step0),
                          cj & FusedWindow::kOffsetMask, fxs[j], fys[j], cap, out + static_cast<size_t>(j) * N);
      }
      continue;
    }
    const __m256i second = _mm256_cmpeq_epi32(_mm256_and_si256(c, lensBit), lensBit);
    const __m256i top = _mm256_add_epi32(_mm256_and_si256(c, offMask), _mm256_and_si256(second, vdelta));
    const __m256i bottom = _mm256_add_epi32(top, _mm256_blendv_epi8(vstep0, vstep1, second));
    const __m256i t = _mm256_i32gather_epi32(reinterpret_cast<const int*>(base), top, 1);
    const __m256i b = _mm256_i32gather_epi32(reinterpret_cast<const int*>(base), bottom, 1);
    const __m256 fx = _mm256_loadu_ps(fxs + i), fy = _mm256_loadu_ps(fys + i);
    const __m256 gx = _mm256_sub_ps(one, fx), gy = _mm256_sub_ps(one, fy);
    const __m256 w00 = _mm256_mul_ps(gx, gy), w01 = _mm256_mul_ps(fx, gy), w10 = _mm256_mul_ps(gx, fy),
                 w11 = _mm256_mul_ps(fx, fy);
    const __m256 w[4] = {w00, w01, w10, w11};
    __m256i word;
    if constexpr (sizeof(T) == 2) {
      word = FwBlendAvx2(w, _mm256_and_si256(t, low16), _mm256_srli_epi32(t, 16), _mm256_and_si256(b, low16),
                         _mm256_srli_epi32(b, 16), vcap);
    } else {
      const __m256i c0 = FwBlendAvx2(w, _mm256_and_si256(t, low8), _mm256_and_si256(_mm256_srli_epi32(t, 16), low8),
                                     _mm256_and_si256(b, low8), _mm256_and_si256(_mm256_srli_epi32(b, 16), low8), vcap);
      const __m256i c1 = FwBlendAvx2(w, _mm256_and_si256(_mm256_srli_epi32(t, 8), low8), _mm256_srli_epi32(t, 24),
                                     _mm256_and_si256(_mm256_srli_epi32(b, 8), low8), _mm256_srli_epi32(b, 24), vcap);
      word = _mm256_or_si256(c0, _mm256_slli_epi32(c1, 8));
    }
    // Eight 16-bit pixels, in order.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(word, word), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + static_cast<size_t>(i) * N), _mm256_castsi256_si128(packed));
  }
  return i;
}
#endif

}  // namespace

void FusedWindow::Clear() {
  valid_ = false;
  code_.clear();
  fx_.clear();
  fy_.clear();
  table_.clear();
  row_start_.clear();
}

bool FusedWindow::Build(const std::vector<cv::Mat>& maps, const std::vector<cv::Mat>& alphas,
                        const std::vector<cv::Mat>& lenses, double maxValue) {
  Clear();
  if (maps.size() != 2 || alphas.size() != 2 || lenses.size() != 2) return false;
  const cv::Size size = maps[0].size();
  if (size.width < 2 || size.height < 2) return false;
  for (int k = 0; k < 2; ++k) {
    if (maps[k].type() != CV_32FC2 || maps[k].size() != size || maps[k].dims != 2) return false;
    if (alphas[k].type() != CV_32FC1 || alphas[k].size() != size || alphas[k].dims != 2) return false;
    const cv::Mat& L = lenses[k];
    if (L.empty() || L.dims != 2 || L.type() != lenses[0].type()) return false;
    // Offsets of the records must fit their 28 bits.
    if (static_cast<double>(L.rows) * static_cast<double>(L.step[0]) >= static_cast<double>(kOffsetMask)) return false;
  }
  const int depth = lenses[0].depth(), N = lenses[0].channels();
  if ((depth != CV_8U && depth != CV_16U) || N < 1 || N > 2) return false;
  const size_t esize = lenses[0].elemSize();

  const int W = size.width, H = size.height;
  code_.resize(static_cast<size_t>(W) * H);
  fx_.resize(code_.size());
  fy_.resize(code_.size());
  std::vector<std::vector<TablePixel>> rows(static_cast<size_t>(H));
  tbb::parallel_for(tbb::blocked_range<int>(0, H, 8), [&](const tbb::blocked_range<int>& range) {
    for (int r = range.begin(); r < range.end(); ++r) {
      const float* a[2] = {alphas[0].ptr<float>(r), alphas[1].ptr<float>(r)};
      const cv::Vec2f* m[2] = {maps[0].ptr<cv::Vec2f>(r), maps[1].ptr<cv::Vec2f>(r)};
      uint32_t* code = code_.data() + static_cast<size_t>(r) * W;
      float* fx = fx_.data() + static_cast<size_t>(r) * W;
      float* fy = fy_.data() + static_cast<size_t>(r) * W;
      std::vector<TablePixel>& table = rows[static_cast<size_t>(r)];
      for (int i = 0; i < W; ++i) {
        int seen = 0, first = 0;
        bool ok[2];
        for (int k = 0; k < 2; ++k) {
          const float w = a[k][i];
          const cv::Vec2f uv = m[k][i];
          ok[k] = w > 0.f && std::isfinite(uv[0]) && std::isfinite(uv[1]);
          if (!ok[k]) continue;
          if (seen == 0) first = k;
          seen += FwAloneWeight(w) ? 1 : 2;
        }
        code[i] = kEmpty;
        fx[i] = fy[i] = 0.f;
        if (seen == 0) continue;
        TablePixel t;
        t.col = i;
        if (seen == 1) {
          const cv::Mat& L = lenses[static_cast<size_t>(first)];
          const float px = FwLensPos(m[first][i][0], L.cols), py = FwLensPos(m[first][i][1], L.rows);
          const int x0 = static_cast<int>(px), y0 = static_cast<int>(py);
          if (x0 + 1 < L.cols && y0 + 1 < L.rows) {
            code[i] = (first == 1 ? kLensBit : 0u) |
                      static_cast<uint32_t>(static_cast<size_t>(y0) * L.step[0] + static_cast<size_t>(x0) * esize);
            fx[i] = px - static_cast<float>(x0);
            fy[i] = py - static_cast<float>(y0);
            continue;
          }
          t.sum = false;
          t.count = 1;
          t.parts[0] = Part{first, px, py, a[first][i]};
        } else {
          t.sum = true;
          for (int k = first; k < 2; ++k) {
            if (!ok[k]) continue;
            const cv::Mat& L = lenses[static_cast<size_t>(k)];
            t.parts[t.count++] = Part{k, FwLensPos(m[k][i][0], L.cols), FwLensPos(m[k][i][1], L.rows), a[k][i]};
          }
        }
        code[i] = kTable;
        table.push_back(t);
      }
    }
  });
  row_start_.assign(static_cast<size_t>(H) + 1, 0);
  size_t total = 0;
  for (int r = 0; r < H; ++r) {
    row_start_[static_cast<size_t>(r)] = static_cast<int>(total);
    total += rows[static_cast<size_t>(r)].size();
  }
  row_start_[static_cast<size_t>(H)] = static_cast<int>(total);
  table_.reserve(total);
  for (const std::vector<TablePixel>& t : rows) table_.insert(table_.end(), t.begin(), t.end());
  width_ = W;
  height_ = H;
  type_ = lenses[0].type();
  max_value_ = maxValue;
  for (int k = 0; k < 2; ++k) {
    lens_size_[k] = lenses[static_cast<size_t>(k)].size();
    lens_step_[k] = lenses[static_cast<size_t>(k)].step[0];
  }
  valid_ = true;
  return true;
}

bool FusedWindow::Fits(const std::vector<cv::Mat>& lenses, const cv::Mat& dst, double maxValue) const {
  if (!valid_ || lenses.size() != 2 || maxValue != max_value_) return false;
  if (dst.dims != 2 || dst.rows != height_ || dst.cols != width_ || dst.type() != type_) return false;
  for (int k = 0; k < 2; ++k) {
    const cv::Mat& L = lenses[static_cast<size_t>(k)];
    if (L.dims != 2 || L.type() != type_ || L.size() != lens_size_[k] || L.step[0] != lens_step_[k]) return false;
  }
  return true;
}

template <typename T, int N>
void FusedWindow::RenderRows(const std::vector<cv::Mat>& lenses, cv::Mat& dst, int r0, int r1) const {
  const float maxv = static_cast<float>(max_value_);
  const int cap = static_cast<int>(FwStore<T>(maxv));
  const uchar* base0 = lenses[0].data;
  const uchar* base1 = lenses[1].data;
  const size_t step0 = lenses[0].step[0], step1 = lenses[1].step[0];
#if defined(__x86_64__)
  // One gather base for both lenses: lens 1's offsets are moved by the
  // distance between the images, where every offset then fits 32 bits.
  bool vector = false;
  int delta = 0;
  if constexpr (sizeof(T) * N == 2) {
    const std::ptrdiff_t d = base1 - base0;
    const double span = static_cast<double>(lenses[1].rows) * static_cast<double>(step1);
    vector = FwHasAvx2() && d >= std::numeric_limits<int>::min() &&
             static_cast<double>(d) + span < static_cast<double>(std::numeric_limits<int>::max()) &&
             static_cast<double>(lenses[0].rows) * static_cast<double>(step0) <
                 static_cast<double>(std::numeric_limits<int>::max());
    delta = vector ? static_cast<int>(d) : 0;
  }
#endif
  for (int r = r0; r < r1; ++r) {
    const uint32_t* code = code_.data() + static_cast<size_t>(r) * width_;
    const float* fx = fx_.data() + static_cast<size_t>(r) * width_;
    const float* fy = fy_.data() + static_cast<size_t>(r) * width_;
    T* out = dst.ptr<T>(r);
    int i = 0;
#if defined(__x86_64__)
    if constexpr (sizeof(T) * N == 2) {
      if (vector)
        i = FwRowAvx2<T, N>(code, fx, fy, width_, base0, delta, static_cast<int>(step0), static_cast<int>(step1), cap,
                            out);
    }
#endif
    for (; i < width_; ++i) {
      const uint32_t c = code[i];
      if (c & kTable) {
        if (c == kEmpty) std::memset(out + static_cast<size_t>(i) * N, 0, sizeof(T) * N);
        continue;
      }
      const bool second = (c & kLensBit) != 0;
      FwPutRecord<T, N>(second ? base1 : base0, second ? step1 : step0, c & kOffsetMask, fx[i], fy[i], cap,
                        out + static_cast<size_t>(i) * N);
    }
    const int e = row_start_[static_cast<size_t>(r) + 1];
    for (int t = row_start_[static_cast<size_t>(r)]; t < e; ++t) FwPutTable<T, N>(lenses, table_[static_cast<size_t>(t)], cap, maxv, out);
  }
}

void FusedWindow::Render(const std::vector<cv::Mat>& lenses, cv::Mat& dst) const {
  if (!Fits(lenses, dst, max_value_)) return;
  tbb::parallel_for(tbb::blocked_range<int>(0, height_, 8), [&](const tbb::blocked_range<int>& range) {
    switch (type_) {
      case CV_8UC1: RenderRows<uchar, 1>(lenses, dst, range.begin(), range.end()); break;
      case CV_8UC2: RenderRows<uchar, 2>(lenses, dst, range.begin(), range.end()); break;
      case CV_16UC1: RenderRows<ushort, 1>(lenses, dst, range.begin(), range.end()); break;
      case CV_16UC2: RenderRows<ushort, 2>(lenses, dst, range.begin(), range.end()); break;
      default: break;
    }
  });
}

}  // namespace vxc
