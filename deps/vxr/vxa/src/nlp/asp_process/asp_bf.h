#pragma once

#include <cstdint>

#include "asp_share.h"

// Frequency-domain filter-and-sum beamformer with a low-band microphone
// selection output.
namespace vxa {
namespace asp {

struct objBF {
  int32_t block_len;
  int32_t sample_rate;
  int32_t channels;
  int32_t fft_len;
  int32_t bins;
  int32_t centre_bin;
  int32_t band_lo;
  int32_t band_hi;
  float* low_energy;
  float* weights;  // 2 x channels x bins, bin-major (re, im)
  float** time_buf;
  float** ola_buf;
  float** spec_re;
  float** spec_im;
  RFFT_PARAM* fft;
};

// No measured array weights are built in: every device mode and weight set
// gets unit weights (channel 0 passes, the others are muted).
objBF* asp_bf_init_api(int block_len, int sample_rate, int16_t channels, int16_t device_mode, int weight_set,
                       float crossover);
int asp_bf_reset_api(objBF* bf);
int asp_bf_uninit_api(objBF* bf);
int asp_bf_calc_output(float** re, float** im, const float* weights, int bins, int channels);
int asp_bf_calc_output_cross(objBF* bf);
int asp_vec_add(const float* a, const float* b, float* out, int n);

}  // namespace asp
}  // namespace vxa
