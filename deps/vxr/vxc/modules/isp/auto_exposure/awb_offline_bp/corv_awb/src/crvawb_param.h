/*
 * Lays out the tuning data as nested plain structs without a single pointer, so one address
 * reaches the entire record and a plain struct assignment copies it completely. Tables with four
 * rows or entries per setting are mostly indexed by scene state 0..3, while fps_param is indexed
 * by frame-rate mode 0..9. Three static assertions pin the sizes of the light-source, frame-rate
 * and per-level structs; the other layouts are unchecked, so inserting or moving a field there
 * silently shifts positional initialisers. The compiled-in record is writable and shared, so a
 * change to it reaches each engine that points at it.
 */
#pragma once

// The white-balance engine's tuning record: light-source tables, gray-world
// regions, special scenes, manual and adjustment tables, thresholds and the
// per-scene and per-frame-rate settings. Gains are 4096 = 1.0, colour
// temperatures in kelvin. The engine keeps only the record's address.

#include <cstdint>

#include "Utils/camfx_api.h"

extern "C" {

// Red and blue gains relative to green, 4096 = 1.0.
struct crvwb_gain_s {
  uint32_t rg;
  uint32_t bg;
};

// The 16-bit form tops out at 65535, just under 16.0. Widening to crvwb_gain_s is harmless, but
// narrowing cuts off larger gains.
struct crvwb_gain16_s {
  uint16_t rg;
  uint16_t bg;
};

// One light source of the tuning table, the removal table or the generated
// curve; per scene state 0..3 where an array has four rows.
struct crvwb_ls_s {
  int16_t type;
  // Signed to allow the -1 marker, which limits real temperatures to 32767 K. Test for -1 before
  // using the value in arithmetic or widening it to an unsigned type, where it would become a huge
  // number.
  int16_t ct_val;  // -1: no colour temperature
  uint32_t distance_base;
  crvwb_gain_s wb;
  uint8_t weight[4];
  uint8_t weight_fv[4];
  crvwb_gain_s wb_offset[4];
  // One row of 16 luma weights per scene state. These 64 bytes make up more than half of the 120
  // that the assertion below checks.
  uint8_t weight_luma[4][16];
};
static_assert(sizeof(crvwb_ls_s) == 120, "a light-source entry is 120 bytes");

struct crvwb_manul_wb_s {
  uint32_t ct_val;
  crvwb_gain_s wb_gain;
};

struct crvwb_adj_s {
  int32_t ct_val;
  crvwb_gain_s adj[4];
};

struct crvawb_grwd_region_s {
  uint16_t enable;
  uint16_t region_weight;
  crvwb_gain_s wb_bottom;
  crvwb_gain_s wb_top;
  crvwb_gain_s wb_calib;
  float ev_min;
  float ev_max;
};

// The slopes are floats and the offsets signed integers, so the bounding lines may cross on either
// side of zero. Each limit comes as a minimum and maximum pair.
struct crvawb_special_region_s {
  uint16_t enable;
  uint16_t in_range_cnt_thr;
  float slope_a_min;
  float slope_a_max;
  float slope_b_min;
  float slope_b_max;
  int32_t offset_a_min;
  int32_t offset_a_max;
  int32_t offset_b_min;
  int32_t offset_b_max;
  uint32_t luma_min;
  uint32_t luma_max;
  uint32_t rgain_min;
  uint32_t rgain_max;
  uint32_t bgain_min;
  uint32_t bgain_max;
};

struct crvawb_special_offset_s {
  uint8_t enable;
  uint16_t specialflag_thr_min;
  uint16_t specialflag_thr_max;
  uint16_t colortemp_thr_min;
  uint16_t colortemp_thr_max;
  crvwb_gain_s offset_min;
  crvwb_gain_s offset_max;
};

struct crvawb_special_uniform_s {
  uint16_t rgain_enable;
  int32_t rgain_distance_thr;
  uint16_t rgain_cnt_thr;
  uint16_t bgain_enable;
  int32_t bgain_distance_thr;
  uint16_t bgain_cnt_thr;
  uint16_t luma_enable;
  uint32_t y_ratio_min;
  uint32_t y_ratio_max;
  uint16_t luma_cnt_thr;
};

struct crvawb_special_big_grids_s {
  uint16_t enable;
  uint16_t region_width;
  uint16_t region_height;
  uint16_t region_cnt_thr;
};

struct crvawb_special_scene_param_s {
  uint8_t enable;
  uint16_t det_intvl_ms;
  uint16_t det_global_wb_intvl_ms;
  crvawb_special_region_s global_region;
  uint16_t det_special_intvl_ms;
  uint16_t det_special_flag_cnt_thr;
  crvawb_special_offset_s offset;
  crvawb_special_region_s wb_region;
  crvawb_special_uniform_s uniform;
  crvawb_special_big_grids_s big_grids;
};

// Settings of one frame-rate mode (12 bytes).
struct crvawb_fps_param_s {
  uint8_t ls_check_intvl;   // frames between light-source shake and blend checks
  // Stored minus one, so 0 means a single column and 3 means four. With rows also at 3 there are
  // 16 stages, the length of the engine's stage_gain array.
  uint8_t stage_cols;       // stage columns minus one, at most 3
  uint8_t stage_rows;       // stage rows minus one, at most 3
  uint8_t lock_cnt_thr;
  uint8_t frame_skip_load;  // non-zero: stage layout from the frame-skip table
  uint8_t frame_skip_idx;   // start index into the frame-skip table, at most 11
  uint8_t conver_rate[2];   // convergence rate of convergence mode 0 and 1
  crvwb_gain16_s fps_wb_offset;
};
static_assert(sizeof(crvawb_fps_param_s) == 12, "a frame-rate mode is 12 bytes");

// With frame_skip 1, stage_rows 1 and stage_cols 3 the cycle is 2 x 2 x 4 = 16 frames. The product
// must fit in one byte: with 16 stages, frame_skip 14 gives 240, but 15 gives 256, which would be
// stored as 0.
struct crvawb_frame_skip_s {
  uint8_t cycle_frames;  // (frame_skip + 1) * (stage_rows + 1) * (stage_cols + 1)
  uint8_t frame_skip;
  uint8_t stage_rows;
  uint8_t stage_cols;
};

// One value per scene state 0..3 in each group.
struct crvawb_level_param_s {
  uint8_t grw_weight_lut[4];
  uint8_t wp_weight_floor_lut[4];
  uint8_t wp_weight_gate_lut[4];
  // Count and sum thresholds are 16 bits wide because a 64 x 64 grid has 4096 tiles, far more than
  // a byte can express. The weight and level rows around them stay within 0..255.
  uint16_t wp_num_thr_lut[4];
  uint16_t wp_sum_thr_lut[4];
  uint8_t wp_thr_high_max_lut[4];
  uint16_t wp_num_thr2_lut[4];
  uint16_t wp_sum_thr2_lut[4];
  uint8_t wp_thr_low_max_lut[4];
  uint8_t wp_collect2_level_lut[4];
  uint8_t wp_low_tier_gain_lut[4];
};
static_assert(sizeof(crvawb_level_param_s) == 60, "the per-level block is 60 bytes");

struct crvawb_y_weight_s {
  uint8_t wr;
  uint8_t wg;
  uint8_t wb;
};

struct crvawb_p3_range_s {
  uint16_t range_low;
  uint16_t range_high;
  uint16_t weight;
};

struct crvawb_p3_ev_range_s {
  float range_low;
  float range_high;
  uint16_t weight;
};

struct crvawb_p3_params_s {
  uint8_t enable;
  uint16_t grw_thr[4];
  float covrerate_mix;
  float adj_thresh_min;
  float adj_thresh_max;
  uint16_t wgt_default;
  crvawb_p3_range_s wg_range_arr[5];
  crvawb_p3_ev_range_s ev_range_arr[5];
};

struct crvawb_facewb_blend_s {
  uint32_t ct;
  float r;
  float b;
};

struct crvawb_ae_flags_s {
  uint8_t algo_log_enable;
  uint8_t json_bypass;
};

struct crvawb_param_s {
  crvawb_ae_flags_s ae_params;
  uint32_t struct_version;
  uint32_t struct_version2;
  uint8_t algo_enable;
  uint8_t prcs_task_disable;
  uint32_t dbg_start_word;
  uint16_t dbg_start_half;
  uint16_t dbg_save_file_init;
  uint16_t dbg_save_start_frame;
  uint8_t dbg_dump_period;
  uint8_t conver_start_init;
  uint8_t capture_lock_frames;
  uint8_t capture_lock_reset;
  uint8_t init_full_frames;
  uint8_t conver_rate_mix;
  uint8_t frame_skip_idx_limit;
  uint8_t hdr_stat_add_expo_ratio;
  uint8_t hdr_stat_gain_disable;
  uint8_t stat_data_from_api;
  uint32_t dbg_ratio_thr_rg;
  uint32_t dbg_ratio_thr_bg;
  // Ten modes, so a frame-rate mode used as an index must be below 10.
  crvawb_fps_param_s fps_param[10];
  crvawb_frame_skip_s frame_skip_table_init[12];
  uint8_t conver_adj_lut[4];
  uint8_t ls_luma_weight_by_scene;
  uint8_t grw_next_frames;
  uint8_t grw_next_weight;
  uint8_t per_level_separate;
  uint8_t ls_sort_by_ratio_only;
  uint8_t blend_frames;
  uint8_t blend_weight;
  crvawb_level_param_s level;
  uint32_t lowlight_rg_floor;
  uint32_t lowlight_bg_ceil;
  uint8_t lowlight_mix;
  uint8_t lapse_conver_gain;
  uint32_t shift_conver_gain;
  int16_t gain_step_max;
  uint8_t scene_blend_warmup;
  uint8_t ls_max_weight_gain;
  uint8_t ls_second_weight_gain;
  uint8_t ls_other_weight_gain;
  uint8_t shake_ratio_thr;
  uint8_t shake_hold_frames;
  uint8_t shake_conver_gain;
  uint8_t blend_conver_gain;
  uint16_t curr_wb_weight[10];
  uint16_t ls_blend_weight_ratio;
  uint16_t ls_blend_on_thr;
  uint16_t ls_blend_off_thr;
  uint16_t ls_blend_on_cnt;
  uint16_t ls_blend_off_cnt;
  uint16_t conver_thr_low;
  uint16_t conver_thr_high;
  uint16_t lock_thr;
  uint16_t unlock_thr;
  uint16_t ls_distance_max;
  uint16_t ls_weight_max;
  float ls_distance_power;
  uint16_t ls_insert_distance_step;
  uint8_t ls_insert_ratio_step;
  uint8_t ls_insert_max;
  uint16_t ls_insert_weight_gain;
  uint16_t ls_insert_base_ratio;
  uint16_t wp_region_ratio_lut[2];
  uint16_t wp_search_steps;
  uint16_t stage_jump_thr;
  crvwb_gain_s wb_init;
  crvwb_gain_s underwater_info;
  float scene_thr[4][2];
  crvawb_grwd_region_s grayworld_region[4];
  crvawb_special_scene_param_s special_scene;
  crvwb_gain_s wb_ls_calib;
  crvwb_ls_s wb_ls_lut[31];
  uint16_t ls_remove_dis_max;
  // The table that follows has four entries, so this count must not exceed 4.
  uint16_t ls_remove_num;
  crvwb_ls_s wb_ls_remove[4];
  uint32_t manul_wblut_en;
  crvwb_gain_s manul_wb_offset;
  crvwb_manul_wb_s manul_wb_lut[16];
  uint16_t adj_use_mwb;
  uint16_t adj_calc_by_wp;
  crvwb_adj_s wb_adj_lut[5];
  uint8_t stat_y_weight_en;
  crvawb_y_weight_s stat_y_weight_lut[32];
  uint8_t stat_y_add_gamma;
  // Maps a 10-bit input to 8 bits. An index must be reduced to 0..1023 first.
  uint8_t stat_y_gamma_lut[1024];
  // Each row of the table below holds 64 weights, so a larger number would run into the next
  // scene's row.
  uint32_t luma_weight_num;
  uint8_t luma_weight_lut[4][64];
  // Three maps of 4096 bytes each. The row stride is 64 whatever the grid size, so entry [m][2][5]
  // lies 2 x 64 + 5 = 133 bytes into map m.
  uint8_t meter_weight_map[3][64][64];
  uint8_t meter_weight_en;
  uint8_t grw_hold_frames;
  uint16_t grw_hold_wp_thr;
  uint32_t isp_gain_scale;
  uint32_t sky_status_enable;
  crvawb_p3_params_s p3_params;
  uint8_t facewb_blend_en;
  crvawb_facewb_blend_s facewb_blend_lut[5];
};

// The compiled-in record, initialised data.
CAMFX_API extern crvawb_param_s g_crvawb_param_imx06cm_hdr;

}  // extern "C"
