#pragma once

#include <cstdint>

#include "asp_share.h"

// Per-channel spectral noise suppressor: noise estimation (fixed template or
// minima-controlled recursive averaging), gain rules and special suppressors.
namespace vxa {
namespace asp {

constexpr int kNsBufCapacity = 48512;

struct objNSMMSE {
  int32_t hop;
  int32_t buf_capacity;
  int32_t sample_rate;
  int16_t estimator_type;
  int32_t device_mode;
  int32_t fft_len;
  int32_t frame_count;
  float* ana_buf;
  float* ola_buf;
  float* spec_re;
  float* spec_im;
  RFFT_PARAM* fft;
  int32_t bin_2k;
  int32_t min_window;
  int32_t bin_count;
  int32_t smooth_half;
  float* power_fsmooth;
  float* power;
  float* smooth_win;
  int32_t init_frames;
  float* power_tsmooth;
  float* power2_tsmooth;
  float* power2_fsmooth;
  float* min1;
  float* tmp1;
  float* min2;
  float* tmp2;
  int32_t min_count1;
  int32_t min_count2;
  float* noise;
  float* noise_raw;
  float alpha_s;
  float* zeta;
  float eps;
  uint8_t* flags;
  float* spp;
  float alpha_dd;
  float alpha_d;
  float* beta;
  float grating_level;
  float* gamma_min2;
  float* gamma;
  float* dd_prev;
  float* zeta2;
  float* q_absence;
  float* xi;
  float* v;
  float* gain;
  float* grating_weight;
  float* power_avg;
  float* gain_floor;
  float* xi_min;
  float* noise_ceiling;
  int32_t bin_200;
  int32_t bin_2000;
  int32_t bin_200_2000;
  int32_t cep_len;
  float cep_peak;
  float voicing;
  float* cep_buf;
  float* cep_logspec;
  float* cep_halfcomplex;
  RFFT_PARAM* cep_fft;
  float* spec_db;
  float* peak_weight;
  float scene_level;
  float band_lo[21];
  float band_hi[21];
  float band_gain[21];
  float tone_freq;
  // The peak suppressor's dB reference is kept apart from the estimator's
  // time-smoothed power so that both can run on one frame.
  float* peak_ref;
};

// Template mode (estimator type 0) takes the noise of the device profile
// (modes 2, 3, 4, 5, 7, 8 and 10; the beamformer flag picks the array's
// beamformed form, the template variant one of mode 8's five) when the
// transform is 1024 points long; otherwise it sees no noise.
objNSMMSE* asp_ns_init_api(int hop, int sample_rate, int16_t estimator_type, int16_t device_mode,
                           int16_t beamformer, const float* band_factors, int template_variant);
int asp_ns_reset_api(objNSMMSE* ns);
int asp_ns_uninit_api(objNSMMSE* ns);
void asp_ns_template_noise(objNSMMSE* ns);
void asp_ns_imcra(objNSMMSE* ns);
void asp_limit_noise_spec(objNSMMSE* ns);
float asp_ns_pitch_vad(objNSMMSE* ns);

void asp_ns_mmse_gain(objNSMMSE* ns);
void asp_ns_wf_gain(objNSMMSE* ns);
void asp_ns_peak_suppress(objNSMMSE* ns, float wind_level, float voicing);
float asp_grating_noise_suppress(objNSMMSE* ns);
float asp_ns_bad_scene_suppress(objNSMMSE* ns);
void asp_preisp_noise_suppress_qvo3_internal(objNSMMSE* ns);
void asp_highfreq_noise_suppress_qvo3_external(objNSMMSE* ns);
void asp_ola_and_limit(objNSMMSE* ns, float* out);

}  // namespace asp
}  // namespace vxa
