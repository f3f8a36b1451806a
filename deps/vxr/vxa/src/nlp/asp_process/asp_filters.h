#pragma once

#include <cstdint>

// Spectral equaliser, parametric (biquad) equaliser and the input high-pass.
namespace vxa {
namespace asp {

struct objFFTEQ {
  float* gains;
  int32_t bins;
};

struct objIIREQ {
  float x1, x2, y1, y2;
  float b0, b1, b2, a0, a1, a2;
};

struct objHPFSection {
  float x1, x2, y1, y2;
  float b0, b1, b2, a0, a1, a2;
  float gain;
};

struct objHPF {
  objHPFSection sec[2];
};

struct objHPFParam {
  int32_t samples;
  int32_t channels;
};

// Parametric equaliser types.
enum AspIirType : int16_t {
  kAspIirPeak = 0,
  kAspIirLowShelf = 1,
  kAspIirHighShelf = 2,
  kAspIirLowPass = 3,
  kAspIirHighPass = 4,
};

// No per-device gain tables are built in: every device mode gets unit gains.
objFFTEQ* asp_fft_eq_init(int16_t device_mode, int bins, int sample_rate, int channel_index);
int asp_fft_eq_process(objFFTEQ* eq, float* re, float* im);
int asp_fft_eq_process(objFFTEQ* eq, const float* re_in, const float* im_in, float* re_out, float* im_out);
int asp_fft_eq_uninit(objFFTEQ* eq);

objIIREQ* asp_iir_eq_init(int16_t type, int sample_rate, float freq, float gain_db, float q);
int asp_iir_eq_process(objIIREQ* eq, float* x, int count);
int asp_iir_eq_reset(objIIREQ* eq);
int asp_iir_eq_uninit(objIIREQ* eq);

objHPF* asp_hpf_init_api();
objHPF* asp_hpf_init_api2(int sample_rate, float cutoff);
int asp_hpf_process_api(objHPF** hpf, float* block, const objHPFParam& param);
template <int C>
int hpf_impl(objHPF** hpf, float* block, int samples);
int asp_hpf_reset_api(objHPF* hpf);
int asp_hpf_uninit_api(objHPF* hpf);

}  // namespace asp
}  // namespace vxa
