/*
 * Provides two kinds of Fourier transform: whole-patch 2-D ones handed to OpenCV, and row-by-row
 * 1-D complex ones computed here from a prepared plan. For the latter, a context is created for
 * one length, used for matrices with that many columns, and released at the end. Each row travels
 * through the context's own input and output arrays, so a context serves one call at a time.
 */
#include "trackerv2/operations/patch_dft.h"

#include <cmath>
#include <cstring>
#include <new>
#include <opencv2/core.hpp>

#include "trackerv2/operations/auto_buffer.h"

namespace vxa {

void PatchDftForwCV(const cv::Mat& src, cv::Mat& dst, AutoIncBuffer& /*buf*/, int nonzero_rows) {
  // OpenCV takes its temporaries from its own pool, so the buffer is not needed.
  cv::dft(src, dst, 0, nonzero_rows);
}

void PatchDftInvCV(const cv::Mat& src, cv::Mat& dst, AutoIncBuffer& /*buf*/, int nonzero_rows) {
  // No output flag is given, so src's channel count decides: one channel is read as a packed
  // spectrum and gives a real patch, two channels give a complex one.
  cv::dft(src, dst, cv::DFT_INVERSE | cv::DFT_SCALE, nonzero_rows);
}

namespace {

// The plan of a length: its twiddles e^(-2 pi i k / n) and, for lengths
// that are not a power of two, a direct O(n^2) transform over them. The
// scale search uses a few dozen points, where that costs little.
struct RowFftPlan {
  int n;
  bool pow2;
  float* twiddle;  // n complex values
};

void* MarginAlloc(size_t bytes) {
  // The block has 16 spare bytes on either side of the returned pointer. Such a pointer must go
  // back through MarginFree, since fastFree needs the original address.
  void* block = cv::fastMalloc(bytes + 32);
  return static_cast<uint8_t*>(block) + 16;
}

void MarginFree(void* p) {
  if (p) cv::fastFree(static_cast<uint8_t*>(p) - 16);
}

// The arrays in and out must be distinct, because both branches write results while input values
// are still to be read.
void RowTransform(const RowFftPlan& plan, const float* in, float* out, bool inverse) {
  const int n = plan.n;
  // The table holds forward twiddles; negating the imaginary part gives the conjugates that the
  // inverse needs.
  const float sign = inverse ? -1.0f : 1.0f;
  if (plan.pow2) {
    // Iterative radix-2: bit-reversed copy, then butterflies.
    int bits = 0;
    while ((1 << bits) < n) ++bits;
    for (int i = 0; i < n; ++i) {
      int r = 0;
      for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
      // Index bits are mirrored: for n = 8, entry 3 (011) goes to slot 6 (110).
      out[2 * r] = in[2 * i];
      out[2 * r + 1] = in[2 * i + 1];
    }
    for (int len = 2; len <= n; len <<= 1) {
      // One table of n twiddles serves all stages by striding: for n = 8 and len = 4 the step is
      // 2, so k = 1 uses entry 2, which is -i.
      const int step = n / len;
      for (int start = 0; start < n; start += len) {
        for (int k = 0; k < len / 2; ++k) {
          const float wr = plan.twiddle[2 * k * step];
          const float wi = sign * plan.twiddle[2 * k * step + 1];
          float* a = out + 2 * (start + k);
          float* b = out + 2 * (start + k + len / 2);
          const float tr = b[0] * wr - b[1] * wi;
          const float ti = b[0] * wi + b[1] * wr;
          // b is written first because it needs the value of a from before the update.
          b[0] = a[0] - tr;
          b[1] = a[1] - ti;
          a[0] += tr;
          a[1] += ti;
        }
      }
    }
  } else {
    for (int k = 0; k < n; ++k) {
      double re = 0.0, im = 0.0;
      for (int j = 0; j < n; ++j) {
        // Twiddles repeat every n entries, so the index is reduced: n = 6, j = 4, k = 5 gives 20 %
        // 6 = 2. The product is taken in 64 bits so that it cannot overflow.
        const int t = static_cast<int>((static_cast<long long>(j) * k) % n);
        const double wr = plan.twiddle[2 * t];
        const double wi = sign * plan.twiddle[2 * t + 1];
        re += in[2 * j] * wr - in[2 * j + 1] * wi;
        im += in[2 * j] * wi + in[2 * j + 1] * wr;
      }
      out[2 * k] = static_cast<float>(re);
      out[2 * k + 1] = static_cast<float>(im);
    }
  }
  if (inverse) {
    const float scale = 1.0f / static_cast<float>(n);
    for (int i = 0; i < 2 * n; ++i) out[i] *= scale;
  }
}

void RunRows(const cv::Mat& src, cv::Mat& dst, Ne10CtxFFT* ctx, bool inverse) {
  // An empty matrix returns before the checks, so it passes even without a prepared context.
  if (src.rows <= 0) return;
  CV_Assert(ctx && ctx->plan && src.type() == CV_32FC2 && src.cols == ctx->n && src.isContinuous());
  CV_Assert(dst.size() == src.size() && dst.type() == src.type() && dst.isContinuous());
  const size_t row_bytes = static_cast<size_t>(src.cols) * 8;
  const RowFftPlan& plan = *static_cast<const RowFftPlan*>(ctx->plan);
  for (int r = 0; r < src.rows; ++r) {
    // The row is copied out in full before anything is written back, so dst may be the same matrix
    // as src.
    std::memcpy(ctx->in, src.ptr(r), row_bytes);
    RowTransform(plan, ctx->in, ctx->out, inverse);
    std::memcpy(dst.ptr(r), ctx->out, row_bytes);
  }
}

}  // namespace

int CreateNe10DftCtx(int n, Ne10CtxFFT* ctx) {
  if (ctx == nullptr || n <= 0) return -1;
  RowFftPlan* plan = nullptr;
  float* in = nullptr;
  float* out = nullptr;
  try {
    // The record and its twiddles share one block, 8 bytes per complex value, so freeing the plan
    // frees both.
    plan = static_cast<RowFftPlan*>(cv::fastMalloc(sizeof(RowFftPlan) + static_cast<size_t>(n) * 8));
    plan->n = n;
    // A power of two has a single bit set: 8 & 7 is 0, while 6 & 5 is 4. Length 1 counts as one
    // and is simply copied.
    plan->pow2 = (n & (n - 1)) == 0;
    plan->twiddle = reinterpret_cast<float*>(plan + 1);
    for (int k = 0; k < n; ++k) {
      const double a = -2.0 * CV_PI * k / n;
      plan->twiddle[2 * k] = static_cast<float>(std::cos(a));
      plan->twiddle[2 * k + 1] = static_cast<float>(std::sin(a));
    }
    in = static_cast<float*>(MarginAlloc(static_cast<size_t>(n) * 8));
    out = static_cast<float*>(MarginAlloc(static_cast<size_t>(n) * 8));
  } catch (const cv::Exception&) {
    // The allocation of out comes last, so if anything threw, out holds nothing to free.
    if (plan) cv::fastFree(plan);
    MarginFree(in);
    return -1;
  }
  // The context is filled only once every allocation has succeeded, which is what leaves it
  // untouched on failure.
  ctx->n = n;
  ctx->plan = plan;
  ctx->in = in;
  ctx->out = out;
  return 0;
}

void ReleaseNe10DftCtx(Ne10CtxFFT* ctx) {
  if (ctx == nullptr) return;
  if (ctx->plan) cv::fastFree(ctx->plan);
  MarginFree(ctx->in);
  MarginFree(ctx->out);
  // Cleared fields turn a second release into a no-op and let the context be created again.
  ctx->plan = nullptr;
  ctx->in = nullptr;
  ctx->out = nullptr;
  ctx->n = 0;
}

void DftForwNe10(const cv::Mat& src, cv::Mat& dst, Ne10CtxFFT* ctx) { RunRows(src, dst, ctx, false); }

void DftInvNe10(const cv::Mat& src, cv::Mat& dst, Ne10CtxFFT* ctx) { RunRows(src, dst, ctx, true); }

}  // namespace vxa
