/*
 * Declares two block processors whose filter histories persist between calls, so a record serves
 * one stream, fed in order. A crossover record holds its state inline in a single allocation,
 * while a stereo record owns separate buffers; each must go to its own uninit function.
 */
#pragma once

#include <cstdint>

#include "asp_share.h"

// Band-split crossover (squared-Butterworth, flat sum) and the stereo module.
namespace vxa {
namespace asp {

constexpr int kXoverMaxBands = 5;
// Five bands take 7 + 6 + 5 + 4 + 4 = 26 filters in crossover_impl, so raising kXoverMaxBands
// needs a larger value here.
constexpr int kXoverMaxFilters = 26;

struct objBiquadSet {
  float b0, b1, b2, a0, a1, a2;
};

struct objXOVER {
  int32_t bands;
  int32_t crossovers;
  int32_t filters;
  // Indexed by filter slot, cascaded section, then the section's two past inputs and two past
  // outputs.
  float state[kXoverMaxFilters][2][4];
  objBiquadSet lp[kXoverMaxBands - 1];
  objBiquadSet hp[kXoverMaxBands - 1];
};

struct objSTEREO {
  int32_t block_len;
  int32_t channels;
  int32_t sample_rate;
  int32_t left;
  int32_t right;
  float spacing;
  int32_t fft_len;
  int32_t bins;
  objBiquadSet lp;
  objBiquadSet hp;
  float (*state)[2][4];  // channels + 2 entries
  float* low;            // channels x N
  float* high;           // 2N
  float* energy;         // channels
  int32_t selected;
  float* time_buf[2];
  float* ola_buf[2];
  float* spec_re[2];
  float* spec_im[2];
  RFFT_PARAM* fft;
};

void asp_xover_butter_sets(int sample_rate, float freq, objBiquadSet* lp, objBiquadSet* hp);

// Null for a band count outside 1..5 or a crossover count other than bands - 1.
objXOVER* asp_crossover_init_api(int sample_rate, const float* freqs, int bands, int crossovers, int filters);
int asp_crossover_reset_api(objXOVER* x);
int asp_crossover_process_api(objXOVER* x, const float* in, float* out, int count, int bands);
template <int B>
int crossover_impl(objXOVER* x, const float* in, float* out, int count);
int crossover_impl(objXOVER* x, const float* in, float* out, int count, int bands);
int asp_crossover_uninit_api(objXOVER* x);

objSTEREO* asp_stereo_init_api(int block_len, int channels, int sample_rate, int16_t left, int16_t right,
                               float spacing, float crossover);
int asp_stereo_reset_api(objSTEREO* s);
// block holds channels x N samples; the first two channels are replaced by left and right.
int asp_stereo_crossover(objSTEREO* s, float* block);
int asp_stereo_uninit_api(objSTEREO* s);

}  // namespace asp
}  // namespace vxa
