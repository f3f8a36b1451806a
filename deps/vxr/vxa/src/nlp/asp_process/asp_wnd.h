#pragma once

#include <cstdint>

// Wind-noise detector: inter-microphone coherence and low-band level give a
// wind probability and flag; a smoothed vote picks the least disturbed
// microphone. The buffered variant decides once per H blocks.
namespace vxa {
namespace asp {

struct objWND {
  int32_t block_len;
  int32_t sample_rate;
  int32_t channels;
  int16_t device_mode;
  int32_t vote_profile;
  int32_t log_enable;
  int32_t fft_len;
  int32_t bins;
  int32_t level_lo;
  int32_t level_hi;
  int32_t coh_lo;
  int32_t coh_hi;
  int32_t fade_len[2];
  float alpha;
  float beta;
  float gamma;
  float prob_smooth;
  float vote_factor[4];
  int32_t hist_len;

  float** time_buf;
  float** spec_re;
  float** spec_im;
  float** auto_pow;
  float* band_pow;
  float* aw_pow;
  float* log_sum;
  float* change;
  float* coherence;
  int32_t* votes;
  float* share;
  float** cross_re;
  float** cross_im;
  float* scratch;
  float* aweight;

  float coh_feature;
  float wind_prob;
  float wind_prob2;
  int32_t wind_flag;
  int32_t wind_count;
  int32_t selected;
  int32_t prev_selected;
  int32_t block_count;
  int32_t wind_recent;
  int32_t quiet_count;
  // Used by the chain for its microphone-switch fades.
  int32_t fade_src[2];
  int32_t fade_cnt[2];
  int32_t fade_last[2];
  int32_t ch_low;
  int32_t ch_high;

  int32_t ring;
  float** hist_re;  // per microphone, H x (N+1)
  float** hist_im;
  float* hist_aw;   // H x K
  float* hist_band; // H x K
  float* hist_coh;  // H
  float* hist_sum;  // K
  int32_t switch_count;
  int32_t last_candidate;
  int32_t first_level;
  float level_db;
  float level_measure;
};

objWND* asp_wnd_init_api(int block_len, int sample_rate, int channels, int vote_profile, int log_enable,
                         int16_t device_mode, float f_low, float f_high, float t1, float t2, float ts);
objWND* asp_wnd_buf_init_api(int block_len, int sample_rate, int channels, int vote_profile, int log_enable,
                             int16_t device_mode, float f_low, float f_high, float t1, float t2, float ts, float hist);
int asp_wnd_reset_api(objWND* w);
int asp_wnd_calc_features(objWND* w, float* feature = nullptr);
int asp_wnd_state(objWND* w);
int asp_wnd_ch_select(objWND* w, int default_mic);
int asp_wnd_buf_calc_features(objWND* w);
int asp_wnd_set_buf(objWND* w);
int asp_wnd_get_buf(objWND* w);
int asp_wnd_buf_state(objWND* w);
int asp_wnd_buf_fault_detect(objWND* w, int* any_fault, int* faults, float* threshold = nullptr);
int asp_wnd_buf_ch_select(objWND* w, int default_mic);
int asp_wnd_uninit_api(objWND* w);
int asp_wnd_buf_uninit_api(objWND* w);

}  // namespace asp
}  // namespace vxa
