#pragma once

#include <cstdint>

// Shared spectral toolkit of the microphone chain: scalar helpers, the real
// FFT, the weighted overlap-add windows, level/range functions and the
// block/frame sample FIFO. Samples are floats on the 2^31 (Q31) scale.
namespace vxa {
namespace asp {

struct ASP_FCOMPLEX {
  float re;
  float im;
};

struct RFFT_PARAM {
  int32_t fft_size;
  int32_t quarter_size;
  float* cos_table;
  float* sin_table;
};

constexpr int kAspWinMax = 2048;
constexpr int kAspWorkLen = 8192;

struct objFFTWin {
  int32_t channels;
  float** channel_buf;
  float* work_buf;
  float* ana_win;
  float* syn_win;
};

struct audioProcBuffer {
  float* data;
  int32_t fill;
  int32_t capacity;
};

float xsqrt(float x);
float xabs(float x);
float xmax(float a, float b);
float xmin(float a, float b);
float xsmooth_proc(float state, float alpha, float input);
float xsmooth_factor(float tau);
ASP_FCOMPLEX complex_mul(ASP_FCOMPLEX a, ASP_FCOMPLEX b);
ASP_FCOMPLEX complex_real_complex_mul(float r, ASP_FCOMPLEX c);

void asp_share_limit_range(const float* src, float* dst, int n);
float asp_calc_rms(const float* x, int n);

// Null for a size that is not a power of two of at least 4.
RFFT_PARAM* asp_share_rfft_init(int n);
int asp_share_rfft_process(const RFFT_PARAM* p, const float* src, float* dst);
int asp_share_irfft_process(const RFFT_PARAM* p, const float* src, float* dst);
int asp_share_rfft_uninit(RFFT_PARAM* p);

// Null for a window above 2048, a hop above the window, or a window that is
// not a multiple of the hop.
objFFTWin* asp_share_win_init(int len, int hop, int channels);
int asp_share_win_uninit(objFFTWin* w);

void asp_share_time_to_freq(const float* x, int n, float* re, float* im, const RFFT_PARAM* p, objFFTWin* w);
void asp_share_time_to_freq_C2(const float* x1, const float* x2, int n, float* re1, float* im1, float* re2,
                               float* im2, const RFFT_PARAM* p, objFFTWin* w);
void asp_share_time_to_freq_C4(float* const* x, int n, float* const* re, float* const* im, const RFFT_PARAM* p,
                               objFFTWin* w);
int asp_share_freq_to_time(float* y, int n, const float* re, const float* im, const RFFT_PARAM* p, objFFTWin* w);
int asp_share_freq_to_time_C2(float* y1, float* y2, int n, const float* re1, const float* im1, const float* re2,
                              const float* im2, const RFFT_PARAM* p, objFFTWin* w);
void asp_share_update_win_buffer(float* ana, float* ola, int hop);

// FIFO of `channels` channels; null when channels, block or frame is not positive.
audioProcBuffer** audioprocbuffer_init(int channels, int block, int frame, int mode);
int asp_buffer_set_data(const float* src, int n, int channels, audioProcBuffer** buf);
int asp_buffer_get_data(float* dst, int n, int channels, audioProcBuffer** buf);
void audioprocbuffer_uninit(audioProcBuffer* buf);
// Frees every channel and the pointer array.
void audioprocbuffer_free_all(audioProcBuffer** buf, int channels);

}  // namespace asp
}  // namespace vxa
