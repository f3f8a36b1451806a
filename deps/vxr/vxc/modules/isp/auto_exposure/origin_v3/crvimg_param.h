/*
 * Lays out the exposure tuning as nested plain structs, gathered into one block that
 * CrvImgDefaults fills and crvimg_a3_param holds for the whole process. Models such as LumaRange
 * take a pointer to the block, so they share its state. Lookup tables are mostly parallel arrays
 * of fixed size, where an axis array in rising order stands beside the values that go with it.
 * Field order counts as much as the names, because the defaults fill several structs by position.
 */
#pragma once

// The exposure parameter block: every number that tunes the exposure
// algorithm, named by its tuning path (group and key), with the tables its
// models read. One instance per process holds the compiled-in values until
// a tuning document overwrites them.

#include <array>
#include <cstdint>
#include <vector>

#include "Utils/camfx_api.h"

namespace vxc {
namespace origin_v3 {

// One exposure-gain curve: the gain it applies at, and the 16-bit output
// level of each 8-bit input level.
struct crvimg_ae_gain_param_s {
  // The records of a table are stored in rising order of this gain, and the record at 1.0 has a
  // straight curve.
  float ratio_thr;
  uint16_t gain_curve[256];
};

// Two sets of this struct exist in the block, one of them for underwater scenes. Both are filled
// by position, so the field order must hold.
struct crvimg_flat_param_s {
  float enter_thr;
  float exit_thr;
  uint16_t low_thr;
  uint16_t high_thr;
  float grad_thr;
};

// One point of the target luma table: at light level 2900, for example, the compiled-in target is
// 66.
struct crvimg_lumatarget_lut_s {
  uint16_t lv;
  uint16_t luma;
  uint16_t throshold;
};

struct crvimg_luma_curve_lut_s {
  uint16_t lv;
  double min;
  double max;
};

// One record per light level. The fields starting with low belong to the dark range and those
// starting with hig to the bright one. Each range has a target, a weight for either direction,
// limits on its ratio and a pair of thresholds, and the defaults depend on this order.
struct crvimg_lumarange_table_s {
  int16_t lv_idx;
  uint16_t start;
  uint16_t end;
  uint16_t start_max;
  uint16_t end_min;
  float low_target;
  float low_weight_down;
  float low_weight_up;
  float hig_target;
  float hig_weight_down;
  float hig_weight_up;
  float ratio_max_low;
  float ratio_min_low;
  float ratio_max_hig;
  float ratio_min_hig;
  float low_ratio_thr_down;
  float low_ratio_thr_up;
  float hig_ratio_thr_down;
  float hig_ratio_thr_up;
};

// The counterpart for the two additional ranges: pos2 lies between dark and middle, pos3 between
// middle and bright. It has no light level field, unlike crvimg_lumarange_table_s.
struct crvimg_lumarange_ext_table_s {
  uint16_t pos_2;
  uint16_t pos_3;
  uint16_t pos_2_max;
  uint16_t pos_3_min;
  float pos2_target;
  float pos2_weight_down;
  float pos2_weight_up;
  float pos3_target;
  float pos3_weight_down;
  float pos3_weight_up;
  float ratio_max_pos2;
  float ratio_min_pos2;
  float ratio_max_pos3;
  float ratio_min_pos3;
  float pos2_ratio_thr_down;
  float pos2_ratio_thr_up;
  float pos3_ratio_thr_down;
  float pos3_ratio_thr_up;
};

struct crvimg_lv_calib_s {
  float luma_stat;
  float ev_value;
  float lv_lux;
};

struct crvimg_luma_s {
  uint8_t y_idx_weight[256];
  // 64 x 64 makes 4096 cells, the same number as the most samples LumaRange accepts for a frame.
  uint8_t weight[64][64];
  // These two tables are vectors and can have any length, empty included. They also mean that the
  // block must be copied by assignment, not as raw bytes, and that a pointer into them is invalid
  // once they grow.
  std::vector<crvimg_lumatarget_lut_s> lumatg_lut;
  std::vector<crvimg_luma_curve_lut_s> luma_curve_lut;
};

struct crvimg_weight_adjust_table_s {
  uint8_t enable;
  uint16_t lv_index[8];
  float ae_gain_index[8];
  // Eight by eight, matching the sizes of the two index arrays above.
  float adjust_ratio[8][8];
};

struct crvimg_lumarange_s {
  uint8_t enable;
  uint8_t bias_enable;
  uint8_t ext_range_enable;
  double luma_range_conver_rate;
  crvimg_lumarange_table_s table[8];
  crvimg_lumarange_ext_table_s ext_table[8];
  crvimg_weight_adjust_table_s weight_adjust_table;
};

// The first eight fields are filled by position from a braced list. A field inserted among them
// would shift the values that follow.
struct crvimg_conver_rate_info_s {
  float gain_conver_step;
  float conver_step;
  float curve_blend_ratio;
  int32_t curve_smooth;
  uint8_t conver_mode_enable;
  float conver_mode_step_scale;
  float conver_mode_luma_thr;
  float conver_mode_ev_thr;
  // Fixed: no tuning key sets these.
  uint8_t cover_enable;
  float cover_lv_diff_thr;
  float cover_ev_diff_thr;
};

struct crvimg_lumaratio_thr_s {
  uint16_t lv[8];
  float luma_ratio_max[8];
  float luma_ratio_min[8];
  uint8_t abrit_enable;
  float up_thr[8];
  float down_thr[8];
  float ev_stable_thr;
  float gain_stable_thr;
  float index_stable_thr;  // fixed: no tuning key sets it
};

// Arrays of nine go with the nine light levels or the nine face luma values, and the 9 x 9 tables
// have the size of both together. The area, distance and scene tables have axes of their own, with
// four or eight entries.
struct crvimg_faceluma_s {
  uint8_t enable;
  uint8_t curve_blend_enable;
  uint8_t tone_blend_enable;
  float gain_conver_step;
  uint8_t mask_weight_ratio;
  uint8_t mask_height;
  uint16_t lv_thr[9];
  uint16_t luma_target[9];
  float lv_weight[9];
  float face_luma_ratio_max[9];
  float face_luma_ratio_min[9];
  float face_luma_val[9];
  float face_tone_ratio[9][9];
  float face_ae_ratio[9][9];
  float face_curve_blend_ratio[9][9];
  float face_curve_blend_conver_rate;
  uint8_t face_curve_blend_curve_enable;
  float face_curve_blend_curve_ratio[9][9];
  float face_ignore_size;
  float area_thr[4];
  float area_weight[4];
  float dis_thr[4];
  float dis_weight[4];
  float scene_ratio_thr[8];
  float scene_weight[8];
  float blend_weight_scale[8];
  float curve_blend_weight_min;
  float curve_blend_weight_max;
  uint8_t grid_weight[16][16];
  uint8_t y_weight[256];
  float in_state_rate;
  uint16_t in_state_thr;
  float out_state_rate;
  uint16_t out_state_thr;
};

// The global tone curve's parameters, handed whole to the tone-curve model.
struct crvimg_tonecurve_s {
  uint8_t enable;
  uint16_t histsum_lut[6];
  uint16_t hist_sum_range;
  uint8_t peak_anchor_enable;
  uint8_t peak_num;
  uint16_t peak_hist_thr;
  uint16_t hist_range_diff[4];
  double peak_limit[4];
  uint16_t input_midgray_lut[6];
  uint16_t lv_thr_target[4];
  uint16_t hist_cdf_lut[12];
  uint16_t wide_hist_target_lut[4][6][12];
  uint16_t hist_midgray_thr[6];
  // Signed, so a shift can go either way; the same holds for face_adjust_value.
  int8_t midgray_shift[6];
  uint16_t lv_thr_strength[8];
  uint16_t point_diff_lut[6];
  uint16_t point_strength_lut[8][6][6];
  uint16_t skip_range;
  uint8_t midgray_fix;
  float conver_step;
  uint8_t use_crv_histo;
  // A std::array can be assigned and passed as a whole, which a built-in array cannot.
  std::array<std::array<uint8_t, 64>, 64> crv_hist_weight;
  uint8_t y_idx_weight[64];
  uint8_t BP_enable;
  uint16_t BP_thr[2];
  uint16_t BP_black_list[6];
  uint16_t BP_black_lut[8][6];
  uint16_t BP_white_list[6];
  uint16_t BP_white_lut[8][6];
  uint16_t BP_step_list[6];
  float BP_black_step[6];
  float BP_white_step[6];
  uint8_t face_enable;
  uint16_t ae_index_lut[3];
  int8_t face_adjust_value[3][7][7];
};

// The face tone curve's parameters.
struct crvimg_facetone_s {
  uint8_t enable;
  uint16_t histsum_lut[2];
  uint16_t histsum_limit[2];
  uint16_t hist_sum_range;
  uint16_t input_midgray_lut[6];
  uint16_t midgray_shift_limit[6];
  uint16_t lv_thr_target[4];
  uint16_t hist_cdf_lut[12];
  uint16_t wide_hist_target_lut[4][6][12];
  uint16_t point_shift_range;
  uint16_t lv_thr_strength[8];
  uint16_t point_diff_lut[4];
  uint16_t point_strength_lut[8][4][4];
  uint8_t midgray_fix;
  float conver_step;
  uint8_t use_crv_histo;
  std::array<std::array<uint8_t, 16>, 16> crv_histo_weight;
  uint8_t y_idx_weight[64];
  float blend_ratio;
};

struct crvimg_green_evc_info_s {
  uint8_t green_evc_en;
  uint16_t lv[5];
  uint16_t green_wb_thr[5][5];
  uint16_t green_evc_lut[5][5];
};

// All fields but the last are filled by position, so a new field belongs after stable_rate or
// needs its value added to that list.
struct crvimg_sky_s {
  uint8_t sky_enable;
  float in_state_rate;
  uint16_t in_state_thr;
  float out_state_rate;
  uint16_t out_state_thr;
  float luma_ratio_conver_step;
  float luma_ratio_max;
  float luma_ratio_min;
  uint8_t sky_cnt_enable;
  uint16_t sky_cnt_thr;
  float stable_rate;  // fixed: no tuning key sets it
};

struct crvimg_param_t {
  uint8_t algo_log_enable;
  uint8_t dump_param_enable;
  uint8_t json_bypass;
  crvimg_lv_calib_s lv_calib;
  crvimg_luma_s luma;
  // Two tables of eight records each; face_ae_gain_lut has the same shape, so a table can be
  // copied from one to the other.
  crvimg_ae_gain_param_s ae_gain_lut[2][8];
  uint8_t ae_curve_blend_enalbe;
  float blend_conver_rt;
  uint16_t ae_curve_lv_thr[9];
  float ae_curve_blend_rt[9];
  crvimg_lumarange_s lumarange;
  uint8_t ae_ratio_curve_enable;
  uint8_t ae_iterate_enable;  // fixed: no tuning key sets it
  uint8_t gamma_curve[256];
  crvimg_conver_rate_info_s conver_rate_info;
  crvimg_lumaratio_thr_s lumaratio_thr;
  crvimg_faceluma_s faceluma;
  crvimg_ae_gain_param_s face_ae_gain_lut[2][8];
  crvimg_tonecurve_s tonecurve;
  crvimg_facetone_s tonecurve_face;
  uint16_t xfov_table[6];
  double mix_strength[6];
  crvimg_green_evc_info_s green_evc_info;
  uint8_t gamma_adjust_enable;
  uint8_t reverse_src_evmap_enable;
  crvimg_sky_s sky;
  uint8_t use_stats_ev;
  uint8_t range_mix_mode;
  uint16_t range_mix_power_bypass;
  uint16_t range_mix_power;
  uint16_t range_mix_weighted;
  uint16_t range_mix_weight[5];
  // Knots and values are paired by index, with the knots in rising order.
  float ratio_adjust_knot[8];
  float ratio_adjust_value[8];
  uint8_t flat_enable;
  crvimg_flat_param_s flat_param;
  float flat_ratio_low;
  float flat_ratio_high;
  crvimg_flat_param_s flat_param_underwater;
  uint8_t fallback_gamma_enable;
  uint16_t fallback_gamma_curve[256];
};

// The compiled-in values of the exposure parameter block.
crvimg_param_t CrvImgDefaults();

// The process's exposure parameter block, holding the compiled-in values
// from before the first constructor of the library runs that reads it.
CAMFX_API extern crvimg_param_t crvimg_a3_param;

}  // namespace origin_v3
}  // namespace vxc
