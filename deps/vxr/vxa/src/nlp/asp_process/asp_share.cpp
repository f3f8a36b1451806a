/*
 * Turns windowed blocks of samples into half spectra and back, and queues samples between callers
 * that work in different chunk sizes. The forward path multiplies by the analysis window, runs the
 * real FFT in a packed in-place layout and unpacks it into separate re and im arrays; the way back
 * repacks, inverts, applies the synthesis window and divides by the size. The transforms write to
 * scratch buffers inside the window object, so one objFFTWin must not serve two calls at the same
 * time. Tables, windows and queues come from calloc, which lets the release functions clean up
 * half-built objects.
 */
#include "asp_share.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numeric>

namespace vxa {
namespace asp {

float xsqrt(float x) { return std::sqrt(x); }
float xabs(float x) { return std::fabs(x); }
float xmax(float a, float b) { return a > b ? a : b; }
float xmin(float a, float b) { return a < b ? a : b; }
// One-pole smoother in which alpha is the weight of the new input: 0 freezes the state, 1 replaces
// it.
float xsmooth_proc(float state, float alpha, float input) { return state + alpha * (input - state); }
// Gives the alpha with which xsmooth_proc covers about 63 % of a step in tau calls; tau = 10
// yields about 0.095.
float xsmooth_factor(float tau) { return 1.0f - std::exp(-1.0f / tau); }

ASP_FCOMPLEX complex_mul(ASP_FCOMPLEX a, ASP_FCOMPLEX b) {
  return {a.re * b.re - a.im * b.im, a.im * b.re + a.re * b.im};
}

ASP_FCOMPLEX complex_real_complex_mul(float r, ASP_FCOMPLEX c) { return {r * c.re, r * c.im}; }

void asp_share_limit_range(const float* src, float* dst, int n) {
  for (int i = 0; i < n; ++i) {
    const double v = src[i];
    if (v > 2147483000.0) {
      // 2147483008 is 2^31 - 640, a value float holds exactly, so a later conversion to int32
      // cannot overflow. NaN fails both comparisons and is copied unchanged.
      dst[i] = 2147483008.0f;
    } else if (v < -2147483000.0) {
      dst[i] = -2147483008.0f;
    } else {
      dst[i] = src[i];
    }
  }
}

// Level in dB relative to an amplitude of 1: a constant 1000 gives 60. An all-zero block gives
// minus infinity, and n must be positive.
float asp_calc_rms(const float* x, int n) {
  float sum = 0.0f;
  for (int i = 0; i < n; ++i) sum += x[i] * x[i];
  const float mean = sum / static_cast<float>(n);
  return 20.0f * std::log10(std::sqrt(mean));
}

RFFT_PARAM* asp_share_rfft_init(int n) {
  if (n < 4 || (n & (n - 1)) != 0) return nullptr;
  auto* p = static_cast<RFFT_PARAM*>(std::calloc(1, sizeof(RFFT_PARAM)));
  if (!p) return nullptr;
  p->fft_size = n;
  p->quarter_size = n / 4;
  // Entry i - 1 holds the angle -2*pi*i/n for i = 1 to n/4 - 1. Angle 0 needs no entry because the
  // butterflies treat it separately. For n = 8 there is one entry: cos 0.7071, sin -0.7071.
  const int count = n / 4 - 1;
  // One extra element keeps the allocation non-empty at n = 4.
  p->cos_table = static_cast<float*>(std::calloc(count + 1, sizeof(float)));
  p->sin_table = static_cast<float*>(std::calloc(count + 1, sizeof(float)));
  if (!p->cos_table || !p->sin_table) {
    asp_share_rfft_uninit(p);
    return nullptr;
  }
  const float theta = static_cast<float>(-6.2831852 / static_cast<double>(n));
  for (int i = 1; i <= count; ++i) {
    const float a = static_cast<float>(i) * theta;
    p->cos_table[i - 1] = std::cos(a);
    p->sin_table[i - 1] = std::sin(a);
  }
  return p;
}

namespace {
void AspFftBitReverse(float* x, int n) {
  int j = 0;
  // j follows i as a counter with its bits reversed: the inner loop carries from the top bit
  // downwards. For n = 8, i = 1, 2, 3 gives j = 4, 2, 6. Indices 0 and n - 1 map to themselves and
  // are skipped.
  for (int i = 1; i < n - 1; ++i) {
    int m = n >> 1;
    while (j & m) {
      j ^= m;
      m >>= 1;
    }
    j |= m;
    // Swapping only when i < j handles a pair once; a second swap would undo the first.
    if (i < j) {
      const float t = x[i];
      x[i] = x[j];
      x[j] = t;
    }
  }
}
}  // namespace

// The result is packed into n floats: dst[k] is the real part of bin k for k = 0 to n/2, and dst[n
// - k] is the negated imaginary part for 0 < k < n/2. For n = 4 the input 0, 1, 0, -1 gives 0, 0,
// 0, 2, so bin 1 is -2i. src may equal dst.
int asp_share_rfft_process(const RFFT_PARAM* p, const float* src, float* dst) {
  if (!p) return -1;
  const int n = p->fft_size;
  if (dst != src) std::memmove(dst, src, sizeof(float) * n);
  float* x = dst;
  if (n >= 3) AspFftBitReverse(x, n);
  for (int half = 1, block = 2; block <= n; half *= 2, block *= 2) {
    for (int s = 0; s < n; s += block) {
      const float t = x[s + half];
      x[s + half] = x[s] - t;
      x[s] = x[s] + t;
    }
    if (half >= 4) {
      // Stride into the shared table, equal to n / block: the full-size table also serves the
      // smaller stages. With n = 16 and half = 4 the stride is 2.
      const int c = (n / 4) / (half / 2);
      for (int j = 1; j < half / 2; ++j) {
        const float co = p->cos_table[c * j - 1];
        const float si = p->sin_table[c * j - 1];
        for (int s = 0; s < n; s += block) {
          // i1 and i2 hold the real and negated imaginary part of bin j of the even half, i3 and
          // i4 those of the odd half. Afterwards i1 and i4 describe bin j of the merged block, i2
          // and i3 bin half - j, so the layout survives in place.
          const int i1 = s + j, i2 = s + half - j, i3 = s + half + j, i4 = s + block - j;
          const float t1 = co * x[i3] + si * x[i4];
          const float t2 = co * x[i4] - si * x[i3];
          x[i3] = t2 - x[i2];
          x[i4] = t2 + x[i2];
          x[i2] = x[i1] - t1;
          x[i1] = x[i1] + t1;
        }
      }
    }
  }
  return 0;
}

// Undoes asp_share_rfft_process stage by stage, from the largest block down, with the bit reversal
// last. The result is n times the original signal, so callers must divide by n.
int asp_share_irfft_process(const RFFT_PARAM* p, const float* src, float* dst) {
  if (!p) return -1;
  const int n = p->fft_size;
  if (dst != src) std::memmove(dst, src, sizeof(float) * n);
  float* x = dst;
  // Bins 0 and n/2 have no mirror bin and carry half the weight of the others. The stages preserve
  // this ratio, and the final factor of 2 brings the total gain to n.
  x[0] *= 0.5f;
  x[n / 2] *= 0.5f;
  for (int block = n; block >= 2; block /= 2) {
    const int half = block / 2;
    const int quarter = block / 4;
    for (int s = 0; s < n; s += block) {
      const float a = x[s];
      const float b = x[s + half];
      x[s] = a + b;
      x[s + half] = a - b;
    }
    if (block >= 8) {
      const int c = (n / 4) / quarter;
      for (int j = 1; j < quarter; ++j) {
        const float co = p->cos_table[c * j - 1];
        const float si = p->sin_table[c * j - 1];
        for (int s = 0; s < n; s += block) {
          const int i1 = s + j, i2 = s + half - j, i3 = s + half + j, i4 = s + block - j;
          const float a = x[i1];
          const float b = x[i2];
          const float u = x[i4] + x[i3];
          const float d = a - b;
          x[i1] = a + b;
          x[i2] = x[i4] - x[i3];
          x[i3] = co * d - si * u;
          x[i4] = si * d + co * u;
        }
      }
    }
  }
  if (n >= 3) AspFftBitReverse(x, n);
  for (int i = 0; i < n; ++i) x[i] *= 2.0f;
  return 0;
}

int asp_share_rfft_uninit(RFFT_PARAM* p) {
  if (!p) return -1;
  std::free(p->cos_table);
  std::free(p->sin_table);
  std::free(p);
  return 0;
}

objFFTWin* asp_share_win_init(int len, int hop, int channels) {
  if (len <= 1 || len > kAspWinMax || hop <= 0 || hop > len || len % hop != 0 || channels <= 0) return nullptr;
  auto* w = static_cast<objFFTWin*>(std::calloc(1, sizeof(objFFTWin)));
  if (!w) return nullptr;
  w->channels = channels;
  w->channel_buf = static_cast<float**>(std::calloc(channels, sizeof(float*)));
  w->work_buf = static_cast<float*>(std::calloc(kAspWorkLen, sizeof(float)));
  w->ana_win = static_cast<float*>(std::calloc(kAspWinMax, sizeof(float)));
  w->syn_win = static_cast<float*>(std::calloc(kAspWinMax, sizeof(float)));
  // Buffers are allocated at the maximum size whatever len is. The flag stops the channel loop at
  // the first failure, and the rows not reached remain null, which free accepts.
  bool ok = w->channel_buf && w->work_buf && w->ana_win && w->syn_win;
  for (int c = 0; ok && c < channels; ++c) {
    w->channel_buf[c] = static_cast<float*>(std::calloc(kAspWinMax, sizeof(float)));
    ok = w->channel_buf[c] != nullptr;
  }
  if (!ok) {
    asp_share_win_uninit(w);
    return nullptr;
  }
  for (int n = 0; n < len; ++n) {
    const float c = static_cast<float>(std::cos(2.0 * n * 3.1415926 / (len - 1)));
    w->ana_win[n] = 0.5f + -0.5f * c;
  }
  const int reps = len / hop;
  for (int k = 0; k < hop; ++k) {
    float sum = 0.0f;
    // Sums the squared window over the positions that overlap at output sample k. Dividing by it
    // makes analysis times synthesis window add up to 1. With len 4 and hop 2 the analysis window
    // is 0, 0.75, 0.75, 0 and the synthesis window 0, 1.333, 1.333, 0.
    for (int j = 0; j < reps; ++j) sum += w->ana_win[k + j * hop] * w->ana_win[k + j * hop];
    const float norm = 1.0f / sum;
    for (int j = 0; j < reps; ++j) w->syn_win[k + j * hop] = norm * w->ana_win[k + j * hop];
  }
  return w;
}

int asp_share_win_uninit(objFFTWin* w) {
  if (!w) return -1;
  if (w->channel_buf) {
    for (int c = 0; c < w->channels; ++c) std::free(w->channel_buf[c]);
    std::free(w->channel_buf);
  }
  std::free(w->work_buf);
  std::free(w->ana_win);
  std::free(w->syn_win);
  std::free(w);
  return 0;
}

// n must match the FFT size of p, and re and im need n/2 + 1 elements. x is left unmodified
// because windowing goes into the scratch channel.
void asp_share_time_to_freq(const float* x, int n, float* re, float* im, const RFFT_PARAM* p, objFFTWin* w) {
  float* wb = w->channel_buf[0];
  for (int i = 0; i < n; ++i) wb[i] = x[i] * w->ana_win[i];
  float* work = w->work_buf;
  asp_share_rfft_process(p, wb, work);
  re[0] = work[0];
  re[n / 2] = work[n / 2];
  im[0] = 0.0f;
  im[n / 2] = 0.0f;
  for (int k = 1; k < n / 2; ++k) {
    re[k] = work[k];
    // The FFT stores the imaginary part negated in the mirrored upper half, hence the sign and the
    // index n - k.
    im[k] = -work[n - k];
  }
}

void asp_share_time_to_freq_C2(const float* x1, const float* x2, int n, float* re1, float* im1, float* re2,
                               float* im2, const RFFT_PARAM* p, objFFTWin* w) {
  // Both calls reuse the same scratch; the first spectrum has already been copied to re1 and im1.
  asp_share_time_to_freq(x1, n, re1, im1, p, w);
  asp_share_time_to_freq(x2, n, re2, im2, p, w);
}

void asp_share_time_to_freq_C4(float* const* x, int n, float* const* re, float* const* im, const RFFT_PARAM* p,
                               objFFTWin* w) {
  for (int c = 0; c < 4; ++c) asp_share_time_to_freq(x[c], n, re[c], im[c], p, w);
}

// Imaginary parts at bins 0 and n/2 are ignored. y is overwritten, not accumulated, so the caller
// adds the overlapping blocks.
int asp_share_freq_to_time(float* y, int n, const float* re, const float* im, const RFFT_PARAM* p, objFFTWin* w) {
  float* work = w->work_buf;
  work[0] = re[0];
  work[n / 2] = re[n / 2];
  for (int k = 1; k < n / 2; ++k) {
    work[k] = re[k];
    work[n - k] = -im[k];
  }
  asp_share_irfft_process(p, work, work);
  const float inv = 1.0f / static_cast<float>(n);
  for (int i = 0; i < n; ++i) y[i] = work[i] * w->syn_win[i] * inv;
  return 0;
}

int asp_share_freq_to_time_C2(float* y1, float* y2, int n, const float* re1, const float* im1, const float* re2,
                              const float* im2, const RFFT_PARAM* p, objFFTWin* w) {
  float* out[2] = {y1, y2};
  const float* res[2] = {re1, re2};
  const float* ims[2] = {im1, im2};
  float* work = w->work_buf;
  float* tmp = w->channel_buf[0];
  for (int c = 0; c < 2; ++c) {
    work[0] = res[c][0];
    work[n / 2] = res[c][n / 2];
    for (int k = 1; k < n / 2; ++k) {
      work[k] = res[c][k];
      work[n - k] = -ims[c][k];
    }
    // Inverts into the first channel buffer rather than in place, so that buffer's earlier content
    // is lost.
    asp_share_irfft_process(p, work, tmp);
    for (int i = 0; i < n; ++i) out[c][i] = tmp[i] / static_cast<float>(n) * w->syn_win[i];
  }
  return 0;
}

// Both buffers hold 2 * hop samples. The overlap buffer gets a cleared second half to add into;
// the analysis buffer keeps its old second half until the caller writes new samples there.
void asp_share_update_win_buffer(float* ana, float* ola, int hop) {
  std::memmove(ola, ola + hop, sizeof(float) * hop);
  std::memset(ola + hop, 0, sizeof(float) * hop);
  std::memmove(ana, ana + hop, sizeof(float) * hop);
}

audioProcBuffer** audioprocbuffer_init(int channels, int block, int frame, int mode) {
  if (channels <= 0 || block <= 0 || frame <= 0) return nullptr;
  // Longest shortfall when `block` samples are drawn per call but refills come in whole runs of
  // `frame`. For block 160 and frame 512 the gcd is 32, giving 480 zeros of initial delay. Only
  // mode 1 applies it.
  const int prefill = (block % frame == 0) ? 0 : frame - std::gcd(block, frame);
  const int capacity = block <= 4096 ? 8192 : 2 * block;
  auto** arr = static_cast<audioProcBuffer**>(std::calloc(channels, sizeof(audioProcBuffer*)));
  if (!arr) return nullptr;
  for (int c = 0; c < channels; ++c) {
    auto* b = static_cast<audioProcBuffer*>(std::calloc(1, sizeof(audioProcBuffer)));
    if (b) b->data = static_cast<float*>(std::calloc(capacity, sizeof(float)));
    if (!b || !b->data) {
      if (b) std::free(b);
      // Only the c channels already stored in arr are complete; the current one was released just
      // above.
      audioprocbuffer_free_all(arr, c);
      return nullptr;
    }
    b->capacity = capacity;
    b->fill = mode == 1 ? prefill : 0;
    arr[c] = b;
  }
  return arr;
}

int asp_buffer_set_data(const float* src, int n, int channels, audioProcBuffer** buf) {
  if (!buf || channels <= 0 || n < 0) return 4;
  // Channels fill and drain together, so channel 0 speaks for the others. A refused call returns 4
  // and changes nothing.
  if (buf[0]->capacity - buf[0]->fill < n) return 4;
  for (int c = 0; c < channels; ++c) {
    audioProcBuffer* b = buf[c];
    std::memcpy(b->data + b->fill, src + static_cast<size_t>(c) * n, sizeof(float) * n);
    b->fill += n;
  }
  return 0;
}

int asp_buffer_get_data(float* dst, int n, int channels, audioProcBuffer** buf) {
  if (!buf || channels <= 0 || n < 0) return 4;
  if (buf[0]->fill < n) return 4;
  for (int c = 0; c < channels; ++c) {
    audioProcBuffer* b = buf[c];
    std::memcpy(dst + static_cast<size_t>(c) * n, b->data, sizeof(float) * n);
    // Moves the remainder to the front so reads start at index 0; the ranges can overlap, which
    // rules out memcpy.
    std::memmove(b->data, b->data + n, sizeof(float) * (b->fill - n));
    b->fill -= n;
  }
  return 0;
}

void audioprocbuffer_uninit(audioProcBuffer* buf) {
  if (!buf) return;
  std::free(buf->data);
  std::free(buf);
}

void audioprocbuffer_free_all(audioProcBuffer** buf, int channels) {
  if (!buf) return;
  for (int c = 0; c < channels; ++c) audioprocbuffer_uninit(buf[c]);
  std::free(buf);
}

}  // namespace asp
}  // namespace vxa
