/*
 * Resamples a packed 8-bit three-channel image bilinearly with integer weights and writes it as
 * bytes or normalised floats, packed or planar. BilinearResizeU8C3 checks the arguments;
 * BilinearResizeUInt8C3Packed then works out the letterbox, paints the padding rows and has
 * CalcIalphaAndXofs build the column tables. The content rows are cut into bands that run
 * ResizeThreadFunc on a thread pool. Each band writes its own rows and only reads the shared
 * tables, so the bands take no lock, and the call waits for them before it returns.
 */
#include "util/image_process/bilinear_resize_u8c3.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <future>

#include "util/thread_pool.h"
#include "util/vxa_log.h"

namespace vxa {

namespace {

// The same values go to each task, which finds its own rows from its index. Content row y samples
// source row y * row_scale + row_offset.
struct ResizeBand {
  int32_t thread_num;
  int32_t rows_per_task;
  double row_offset;
  double row_scale;
};

// The content area is the part of the target that holds image rather than padding. Both steps are
// in bytes, also when the target holds floats.
struct ResizeGeometry {
  int32_t src_h, src_w, content_h, content_w, channels, tar_w, left, right;
  int32_t src_step, tar_step;
};

template <typename T>
struct ResizeOutput {
  bool planar;
  uint8_t* planes[3];  // planar: plane bases; packed: planes[0] is the base
};

// Coefficients are indexed by source channel, before any red-blue swap. They are filled only for
// float output.
struct ResizeNorm {
  bool normalize;
  float m[3];
  float s[3];
};

// Rounds to the nearest integer, ties to even, as the weights require.
inline uint32_t ResizeRoundWeight(float v) { return static_cast<uint32_t>(std::nearbyint(v)); }

template <typename T>
ThreadPool& ResizePool(int32_t thread_num) {
  // The pool is built once for each element type and sized by the first call. A later call with
  // another thread_num changes how many tasks are queued, not how many threads the pool has.
  static ThreadPool pool(static_cast<size_t>(thread_num < 1 ? 1 : thread_num), "vxa resize");
  return pool;
}

template <typename T>
inline T ResizeStoreValue(uint32_t q, int c, const ResizeNorm& n);
template <>
inline uint8_t ResizeStoreValue<uint8_t>(uint32_t q, int, const ResizeNorm&) {
  return static_cast<uint8_t>(q);
}
template <>
inline float ResizeStoreValue<float>(uint32_t q, int c, const ResizeNorm& n) {
  // With m = norm * scale and s = mean * norm this equals (q * scale - mean) * norm. For q = 255,
  // scale 1, mean 103.53 and norm 0.017429193 the result is about 2.64.
  return static_cast<float>(q) * n.m[c] - n.s[c];
}

template <typename T>
inline T* ResizeRowPtr(const ResizeOutput<T>& out, int plane, int32_t row, int32_t step) {
  // The step is added to a byte pointer before the cast, because it counts bytes and not elements
  // of T.
  return reinterpret_cast<T*>(out.planes[out.planar ? plane : 0] + static_cast<size_t>(row) * step);
}

// Blends each output column from two source pixels and keeps the result scaled by 2048, at most
// 255 * 2048 = 522240. The vertical step removes that scale later, so no precision is lost here.
void ResizeInterpolateRow(const uint8_t* src_row, const std::vector<int32_t>& xofs,
                          const std::vector<uint32_t>& ialpha, int32_t w, uint32_t* out) {
  for (int32_t i = 0; i < w; ++i) {
    const uint8_t* p0 = src_row + 3 * xofs[2 * i];
    const uint8_t* p1 = src_row + 3 * xofs[2 * i + 1];
    const uint32_t a0 = ialpha[2 * i], a1 = ialpha[2 * i + 1];
    for (int c = 0; c < 3; ++c) out[3 * i + c] = a0 * p0[c] + a1 * p1[c];
  }
}

template <typename T>
void ResizeThreadFunc(const std::vector<int32_t>& xofs, const std::vector<uint32_t>& ialpha, const uint8_t* src,
                      ResizeOutput<T> out, int32_t task, ResizeBand band, ResizeGeometry g, ResizeNorm norm,
                      std::vector<T> pad, bool swap_rb) {
  // Bands are rounded up, so the last ones can be short or empty. With 5 rows and 4 tasks each
  // band has 2 rows: task 2 gets row 4 alone, and task 3 would begin at 6 and returns.
  const int32_t begin = task * band.rows_per_task;
  const int32_t end = std::min(begin + band.rows_per_task, g.content_h);
  if (begin >= end) return;
  std::vector<uint32_t> buf_a(static_cast<size_t>(3) * g.content_w), buf_b(static_cast<size_t>(3) * g.content_w);
  uint32_t* rows[2] = {buf_a.data(), buf_b.data()};
  int32_t cached = -1;
  for (int32_t y = begin; y < end; ++y) {
    const float f = static_cast<float>(y * band.row_scale + band.row_offset);
    const int32_t n = static_cast<int32_t>(std::floor(f));
    // Above the first pixel centre n is -1, so r0 and r1 both become 0 and the two weights blend
    // row 0 with itself. Past the last centre both rows clamp to src_h - 1 in the same way.
    const int32_t r0 = std::min(std::max(n, 0), g.src_h - 1);
    const int32_t r1 = std::min(n + 1, g.src_h - 1);
    const float v = f - static_cast<float>(n);
    const uint32_t b0 = ResizeRoundWeight((1.0f - v) * 2048.0f);
    const uint32_t b1 = ResizeRoundWeight(v * 2048.0f);
    // rows[0] and rows[1] hold source rows r0 and r1, and cached is the r1 of the previous output
    // row. Since r0 does not decrease, a cached row below r0 means neither buffer can be used, and
    // an equal one means the old lower row becomes the upper. A cached row above r0 means the same
    // pair is needed again, as happens when enlarging, and nothing is recomputed.
    if (cached < r0) {
      ResizeInterpolateRow(src + static_cast<size_t>(r0) * g.src_step, xofs, ialpha, g.content_w, rows[0]);
      ResizeInterpolateRow(src + static_cast<size_t>(r1) * g.src_step, xofs, ialpha, g.content_w, rows[1]);
    } else if (cached == r0) {
      std::swap(rows[0], rows[1]);
      ResizeInterpolateRow(src + static_cast<size_t>(r1) * g.src_step, xofs, ialpha, g.content_w, rows[1]);
    }
    cached = r1;
    for (int c = 0; c < 3; ++c) {
      // Source channel c lands in output channel oc. The padding is indexed by oc, because pad was
      // already swapped, while the normalisation below is indexed by c.
      const int oc = swap_rb ? 2 - c : c;
      T* row = ResizeRowPtr(out, oc, y, g.tar_step);
      for (int32_t i = 0; i < g.left; ++i) row[out.planar ? i : 3 * i + oc] = pad[oc];
      for (int32_t i = g.tar_w - g.right; i < g.tar_w; ++i) row[out.planar ? i : 3 * i + oc] = pad[oc];
      const uint32_t* h0 = rows[0];
      const uint32_t* h1 = rows[1];
      for (int32_t i = 0; i < g.content_w; ++i) {
        // The shifts by 4, 16 and 2 remove the 22 bits that the two weights of 11 bits add, and
        // the early shift by 4 keeps the product within 32 bits. For a white pixel with b0 = 2048
        // and b1 = 0: 522240 >> 4 = 32640, times 2048 >> 16 = 1020, and (1020 + 2) >> 2 = 255.
        const uint32_t q = (((b0 * (h0[3 * i + c] >> 4)) >> 16) + ((b1 * (h1[3 * i + c] >> 4)) >> 16) + 2) >> 2;
        const int32_t x = g.left + i;
        row[out.planar ? x : 3 * x + oc] = ResizeStoreValue<T>(q, c, norm);
      }
    }
  }
}

template <typename T>
int32_t BilinearResizeUInt8C3Packed(const uint8_t* src, uint8_t* tar, void* const* planes, int32_t src_w,
                                    int32_t src_h, int32_t src_step, int32_t tar_w, int32_t tar_h,
                                    int32_t tar_step, const BilinearResizeU8C3Config& config) {
  int32_t content_w = tar_w, content_h = tar_h, top = 0, bottom = 0, left = 0, right = 0;
  if (config.keep_ratio) {
    // The larger ratio decides which side fills the target; the other side is scaled by the same
    // factor and rounded. A 200 x 100 source in a 100 x 100 target has ratios 2 and 1, so
    // content_h is 50 with 25 padding rows above and below. An odd remainder puts the extra row or
    // column at the bottom or right.
    const float rw = static_cast<float>(src_w) / tar_w, rh = static_cast<float>(src_h) / tar_h;
    if (rw >= rh) {
      content_h = static_cast<int32_t>(static_cast<float>(tar_w) / src_w * src_h + 0.5f);
      const int32_t p = tar_h - content_h;
      top = p >> 1;
      bottom = p - top;
    } else {
      content_w = static_cast<int32_t>(static_cast<float>(tar_h) / src_h * src_w + 0.5f);
      left = (tar_w - content_w) >> 1;
      right = tar_w - content_w - left;
    }
  }
  std::vector<T> pad(3);
  ResizeNorm norm{config.normalize, {0, 0, 0}, {0, 0, 0}};
  for (int c = 0; c < 3; ++c) {
    if (std::is_same<T, float>::value) {
      // Float padding goes through the same formula as a pixel, so the border looks to the network
      // like an image area of value pad_value.
      const float a = config.scale * static_cast<float>(config.pad_value) * config.norm[c];
      const float b = config.mean[c] * config.norm[c];
      pad[c] = static_cast<T>(a - b);
      norm.m[c] = config.norm[c] * config.scale;
      norm.s[c] = config.mean[c] * config.norm[c];
    } else {
      // Only the low byte is kept, so 300 becomes 44.
      pad[c] = static_cast<T>(config.pad_value & 0xFF);
    }
  }
  // pad was computed in source channel order; from here on it is in output order, as fill_row and
  // the bands expect.
  if (config.swap_rb) std::swap(pad[0], pad[2]);

  ResizeOutput<T> out{config.planar, {nullptr, nullptr, nullptr}};
  for (int k = 0; k < 3; ++k) {
    if (!config.planar) {
      out.planes[k] = tar;
    } else if (tar != nullptr) {
      // Without separate plane pointers the three planes lie one after another in tar, each
      // tar_step * tar_h bytes long.
      out.planes[k] = tar + static_cast<size_t>(k) * tar_step * tar_h;
    } else {
      out.planes[k] = static_cast<uint8_t*>(planes[k]);
    }
  }
  auto fill_row = [&](int32_t row) {
    if (config.planar) {
      for (int k = 0; k < 3; ++k) {
        T* p = ResizeRowPtr(out, k, row, tar_step);
        std::fill(p, p + tar_w, pad[k]);
      }
    } else {
      T* p = ResizeRowPtr(out, 0, row, tar_step);
      for (int32_t i = 0; i < tar_w; ++i) {
        for (int c = 0; c < 3; ++c) p[3 * i + c] = pad[c];
      }
    }
  };
  for (int32_t r = 0; r < top; ++r) fill_row(r);
  for (int32_t r = tar_h - bottom; r < tar_h; ++r) fill_row(r);
  // Moves the bases to the first content row, so that the bands can count rows from 0. The padding
  // rows must be painted before this, because fill_row uses the same pointers with rows counted
  // from the top of the target.
  for (auto& p : out.planes) p += static_cast<size_t>(top) * tar_step;

  std::vector<int32_t> xofs;
  std::vector<uint32_t> ialpha;
  double row_scale = 0, row_offset = 0;
  CalcIalphaAndXofs(src_w, src_h, content_w, content_h, config.align_corners, xofs, ialpha, row_scale, row_offset);
  const int32_t t = config.thread_num;
  ResizeBand band{t, (content_h + t - 1) / t, row_offset, row_scale};
  ResizeGeometry g{src_h, src_w, content_h, content_w, 3, tar_w, left, right, src_step, tar_step};
  ThreadPool& pool = ResizePool<T>(t);
  std::vector<std::future<void>> futures;
  for (int32_t k = 0; k < t; ++k) {
    // The tables are passed by reference and must outlive the tasks, which is why the futures are
    // waited for below. The other arguments, pad included, are passed by value.
    futures.push_back(pool.enqueue(ResizeThreadFunc<T>, std::cref(xofs), std::cref(ialpha), src, out, k, band, g,
                                   norm, pad, config.swap_rb));
  }
  for (auto& f : futures) f.get();
  return 0;
}

}  // namespace

// Fills two source columns and two weights for each content column, and gives the scale and offset
// from which the rows are computed later. With align_corners the first and last pixels map onto
// each other: 5 columns to 3 sample 0, 2 and 4. Otherwise pixel centres are aligned: 4 columns to
// 2 sample 0.5 and 2.5, so each output averages two pixels with weights 1024 and 1024.
void CalcIalphaAndXofs(int32_t src_w, int32_t src_h, int32_t content_w, int32_t content_h, bool align_corners,
                       std::vector<int32_t>& xofs, std::vector<uint32_t>& ialpha, double& row_scale,
                       double& row_offset) {
  double sx, ox;
  if (align_corners) {
    // A single output column would divide by zero here, so it samples column 0.
    sx = content_w > 1 ? static_cast<double>(src_w - 1) / (content_w - 1) : 0.0;
    row_scale = content_h > 1 ? static_cast<double>(src_h - 1) / (content_h - 1) : 0.0;
    ox = 0;
    row_offset = 0;
  } else {
    sx = static_cast<double>(src_w) / content_w;
    ox = 0.5 * sx - 0.5;
    row_scale = static_cast<double>(src_h) / content_h;
    row_offset = 0.5 * row_scale - 0.5;
  }
  xofs.assign(static_cast<size_t>(2) * content_w, 0);
  ialpha.assign(static_cast<size_t>(2) * content_w, 0);
  for (int32_t i = 0; i < content_w; ++i) {
    const float f = static_cast<float>(i * sx + ox);
    const int32_t n = static_cast<int32_t>(std::floor(f));
    // Left of the first pixel centre the whole weight goes to column 0. Enlarging 2 columns to 4
    // gives f = -0.25 for i = 0, hence weights 2048 and 0.
    const float u = n < 0 ? 0.0f : f - static_cast<float>(n);
    const int32_t base = std::max(n, 0);
    xofs[2 * i] = std::min(base, src_w - 1);
    xofs[2 * i + 1] = std::min(base + 1, src_w - 1);
    // Rounding ties to even keeps the pair adding up to 2048: 0.5 and 2047.5 become 0 and 2048,
    // where rounding halves up would give 2049.
    ialpha[2 * i] = ResizeRoundWeight((1.0f - u) * 2048.0f);
    ialpha[2 * i + 1] = ResizeRoundWeight(u * 2048.0f);
  }
}

int32_t BilinearResizeU8C3(const uint8_t* src, uint8_t* tar, void* const* planes, int32_t src_w, int32_t src_h,
                           int32_t src_step, int32_t tar_w, int32_t tar_h, int32_t tar_step,
                           const BilinearResizeU8C3Config& config) {
  if ((config.normalize && config.out_type != kBilinearOutFloat32) ||
      (!config.normalize && config.out_type != kBilinearOutUInt8)) {
    VXA_LOGE(
        "the output data type must be float32 when doing normalize, and must be uint8 when not doing normalize "
        "currently.");
    return -1;
  }
  // The smallest step is one row in bytes: for a width of 224 that is 2688 for packed floats and
  // 896 for planar floats.
  const int32_t min_tar = (config.planar ? tar_w : 3 * tar_w) * (config.normalize ? 4 : 1);
  if (tar_step < min_tar) {
    VXA_LOGE("tar_step must >= %d", min_tar);
    return -1;
  }
  if (src_step < 3 * src_w) {
    VXA_LOGE("src_step must >= %d", 3 * src_w);
    return -1;
  }
  // planes is needed only for planar output without tar; when tar is given, it is used and planes
  // is ignored.
  if (config.thread_num < 1 || src == nullptr || src_w <= 0 || src_h <= 0 || tar_w <= 0 || tar_h <= 0 ||
      (tar == nullptr && (!config.planar || planes == nullptr || !planes[0] || !planes[1] || !planes[2])) ||
      (config.normalize && (config.mean.size() < 3 || config.norm.size() < 3))) {
    VXA_LOGE("invalid resize arguments");
    return -1;
  }
  if (config.out_type == kBilinearOutFloat32) {
    return BilinearResizeUInt8C3Packed<float>(src, tar, planes, src_w, src_h, src_step, tar_w, tar_h, tar_step,
                                              config);
  }
  return BilinearResizeUInt8C3Packed<uint8_t>(src, tar, planes, src_w, src_h, src_step, tar_w, tar_h, tar_step,
                                              config);
}

int32_t BilinearResizeU8C3(const uint8_t* src, uint8_t* tar, int32_t src_w, int32_t src_h, int32_t tar_w,
                           int32_t tar_h, const BilinearResizeU8C3Config& config) {
  // Rows are taken as tightly packed on both sides. With no plane pointers passed on, tar must not
  // be null even for planar output.
  const int32_t tar_step = (config.planar ? tar_w : 3 * tar_w) * (config.normalize ? 4 : 1);
  return BilinearResizeU8C3(src, tar, nullptr, src_w, src_h, 3 * src_w, tar_w, tar_h, tar_step, config);
}

}  // namespace vxa
