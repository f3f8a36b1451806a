#pragma once

#include <cstdint>

// Peak-tracking automatic gain control with one block of look-ahead and a
// level-dependent limit on its maximum gain. Status 5 for a null record.
namespace vxa {
namespace asp {

struct objAGCPeak {
  int32_t block_len;
  float peak;
  int32_t hold_count;
  int32_t hold_len;
  float decay;
  int16_t first_block;
  float target;
};

struct objAGC {
  int32_t block_len;
  int32_t ana_len;
  float out_gain;
  int16_t first_call;
  float first_call_thr;
  int16_t silence_start;
  float silence_thr;
  float max_gain;
  int16_t wind_enable;
  float knee;
  float* ana_buf;
  float* ola_buf;
  float* ramp;
  objAGCPeak peak;
  float smoothed;
  float ceiling;
  float release_factor;
  float ceil_factor[2];
  float att_threshold;
  float att_slope;
  float att_floor;
  int32_t wind_flag;
  int32_t sub_enable;
  int32_t sub_active;
  int32_t sub_count;
  int32_t sub_hop;
  float sub_gain[7];
  float sub_peak[7];
  float* gained;
  float* sub_ramp;
  float quarter_release;
};

// Null when the block length is not a positive multiple of 8.
objAGC* asp_agc_init_api(int block_len, float target, float max_gain, float knee, float release, float ceil_fall,
                         float ceil_rise, int16_t wind_enable, int16_t sub_enable);
int asp_agc_reset_api(objAGC* agc);
int asp_agc_uninit_api(objAGC* agc);
int asp_agc_attenuation_param_set(objAGC* agc, float threshold, float slope, float floor_gain);
int asp_agc_attenuation_gain_calc(objAGC* agc, float level, float setting);
int asp_agc_calc_gain(objAGC* agc, int enable);
int asp_agc_apply_gain_and_update_buffer(objAGC* agc, float gain, float* output);

}  // namespace asp
}  // namespace vxa
