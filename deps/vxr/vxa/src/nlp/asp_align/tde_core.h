/*
 * Declares two layers: a binary estimator that works on 32-bit words, and a core that feeds it
 * from samples. A core is created, initialised, given blocks of both streams in step, and finally
 * freed. It owns its buffers, both estimator objects and the transform.
 */
#pragma once

#include <cstdint>

#include "asp_share.h"

// Binary-spectrum delay estimator: finds, per 4 ms block of 64 samples at
// 16 kHz, how many blocks the near end lags the far end, and commits a delay
// once a vote over the last estimates agrees.
namespace vxa {
namespace nlp {
namespace asp_align {

struct BinaryDelayEstimatorFarend {
  int32_t* far_bit_counts;
  // Slot i holds the word from i blocks ago, with its bit count at the same index in
  // far_bit_counts.
  uint32_t* binary_far_history;
  int32_t history_size;
};

struct BinaryDelayEstimator {
  // Smoothed count of differing bits per lag in Q9; the lowest marks the best match.
  int32_t* mean_bit_counts;
  int32_t* bit_counts;
  uint32_t* binary_near_history;
  int32_t near_history_size;
  int32_t minimum_probability;
  int32_t last_delay_probability;
  int32_t last_delay;
  int32_t robust_validation_enabled;
  int32_t last_candidate_delay;
  int32_t compare_delay;
  // Consecutive blocks with the same cheapest lag; a change restarts it at 1.
  int32_t candidate_hits;
  float* histogram;
  float last_delay_histogram;
  int32_t lookahead;
  BinaryDelayEstimatorFarend* farend;
};

struct TdeSpectrumState {
  float mean[65];
  int32_t initialised;
  int32_t size;
};

struct TdeCore_t {
  float far_buf[128];
  float near_buf[128];
  float window[128];
  ::vxa::asp::RFFT_PARAM* fft;
  float fft_out[128];
  float far_mag[65];
  float near_mag[65];
  TdeSpectrumState far_state;
  BinaryDelayEstimatorFarend* farend;
  TdeSpectrumState near_state;
  BinaryDelayEstimator* estimator;
  int32_t history;
  int32_t votes;
  int32_t* delay_history;
  // Recounted from delay_history in each block, one counter per lag.
  int32_t* vote_hist;
  // Held in blocks, whereas final_delay is the same lag in samples: 6 blocks are 384.
  int32_t last_committed;
  int32_t final_delay;
};

// On failure returns -1 and, unless out itself is null, leaves a null pointer in it.
int nn_aec_tde_creatcore(TdeCore_t** out, int history, int votes);
int nn_aec_tde_initcore(TdeCore_t* core);
int nn_aec_tde_freecore(TdeCore_t* core);
int nn_aec_tde_ProcessBlock(TdeCore_t* core, const float* far64, const float* near64);
int get_tde_final(const TdeCore_t* core);

BinaryDelayEstimatorFarend* nn_aec_tde_creatbinarydelayestimatorfarend(int history);
void nn_aec_tde_initbinarydelayestimatorfarend(BinaryDelayEstimatorFarend* farend);
void nn_aec_tde_freebinarydelayestimatorfarend(BinaryDelayEstimatorFarend* farend);
void nn_aec_tde_addbinaryfarspectrum(BinaryDelayEstimatorFarend* farend, uint32_t spectrum);

BinaryDelayEstimator* nn_aec_tde_creatbinarydelayestimator(BinaryDelayEstimatorFarend* farend, int lookahead);
void nn_aec_tde_initbinarydelayestimator(BinaryDelayEstimator* self);
void nn_aec_tde_freebinarydelayestimator(BinaryDelayEstimator* self);
int nn_aec_tde_processbinaryspectrum(BinaryDelayEstimator* self, uint32_t near_spectrum);

::vxa::asp::RFFT_PARAM* nn_share_rfft_init(int n);
int nn_share_rfft_process(const ::vxa::asp::RFFT_PARAM* setup, const float* in, float* out);
int nn_share_rfft_uninit(::vxa::asp::RFFT_PARAM* setup);

}  // namespace asp_align
}  // namespace nlp
}  // namespace vxa
