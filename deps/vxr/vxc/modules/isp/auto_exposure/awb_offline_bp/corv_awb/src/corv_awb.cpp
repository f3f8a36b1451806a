// The white-balance engine: state and lifecycle, the light-source curve with
// its ratio tables, colour temperature conversions and the ISP hand-over.

#include "awb_offline_bp/corv_awb/src/corv_awb.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "awb_offline_bp/zede/ZedeFS_linux.h"
#include "llog/llog.h"

namespace {

// Error value of the unsigned methods. It has the same bits as the -1 returned by the signed ones.
constexpr uint32_t kFail = 0xFFFFFFFFu;
constexpr uint32_t kStructVersion = 0x22042030u;
// One row per red/blue ratio in steps of 1/128, from 0 to 500/128 = 3.9. A tile's row is its rg *
// 128 / bg, held at 500.
constexpr uint32_t kRatioRows = 501;
constexpr uint32_t kRatioWeightBytes = 60120;  // 501 rows by at most 120 points

// Exchange sort, largest key first; equal keys keep their order.
template <typename Key, typename Idx>
void ExchangeSortDesc(Key* key, Idx* idx, uint32_t n) {
  // Each swap moves the index together with its key, so idx[k] still names the owner of key[k].
  // Keys 5, 9, 7 become 9, 5, 7 after the first round and 9, 7, 5 after the second. The cost is
  // quadratic, which is acceptable for the at most 120 points sorted here.
  for (uint32_t p = 0; p < n; ++p) {
    for (uint32_t q = p + 1; q < n; ++q) {
      if (key[q] > key[p]) {
        Key k = key[p];
        key[p] = key[q];
        key[q] = k;
        Idx i = idx[p];
        idx[p] = idx[q];
        idx[q] = i;
      }
    }
  }
}

// Largest of the weights from first to last, both included.
uint8_t Max4(const uint8_t* w, int first, int last) {
  uint8_t m = 0;
  for (int i = first; i <= last; ++i) m = w[i] > m ? w[i] : m;
  return m;
}

}  // namespace

// Sets usable defaults, so accessors and gain queries work before any parameters are attached.
// Gains of 7500 are in units of 1/4096, about 1.83. The statistics, work buffers and tables are
// created later, by the parameter setup and by CrvAwb_ProcessInit.
CorvAWBClass::CorvAWBClass() {
  // Every member not set below starts at zero; the class is a plain record of
  // integers, arrays and pointers, so clearing it whole is well defined.
  std::memset(static_cast<void*>(this), 0, sizeof(*this));
  conver_mode = 1;
  fast_calc = 1;
  fps_mode = 1;
  debug_enable = 1;
  dbg_save_file = 1;
  dbg_level = 16;
  dbg_print_mask = 1;
  dbg_save_param = 1;
  curr_gain = {7500, 7500};
  mwb_gain = {7500, 7500};
  grw_gain = {7500, 7500};
  ct_value = 5500;
  mwb_ct = 5500;
  frame_skip_idx_max = 11;
  stage_rows = 1;
  stage_cols = 1;
  stat_chno_count = 1;
  calc_ratio_scale = 64;
  vin_init_id = 1;
  wp_region_ratio = 256;
  wp_region_index = 1;
  // Default levels for removed light sources: column 0 is the suppression factor, column 1 the
  // distance up to which it applies for the first source. The factor halves while the distance
  // grows by about 1.414, a square-law fall-off. CrvAwb_DistanceLutInit replaces the distances.
  static const uint32_t kFactor[5] = {8, 4, 2, 1, 0};
  static const uint32_t kThr[5] = {1000, 1414, 2000, 2828, 4000};
  for (int l = 0; l < 5; ++l) {
    ls_remove_level[l][0] = kFactor[l];
    ls_remove_level[l][1] = kThr[l];
  }
  // A first entry with no cycle length marks the built-in table as unset, and the zeroed member is
  // kept.
  if (g_crvawb_param_imx06cm_hdr.frame_skip_table_init[0].cycle_frames != 0) {
    std::memcpy(frame_skip_table, g_crvawb_param_imx06cm_hdr.frame_skip_table_init,
                sizeof(frame_skip_table));
  }
}

// Frees the blocks the engine allocated itself. sim_stat1 points into the block of sim_stat0 and
// therefore must not be freed on its own. Statistics addresses handed in from outside stay with
// their owner.
CorvAWBClass::~CorvAWBClass() {
  CRV_PLF_MEMORY_s* blocks[] = {&wp_hist,          &wp_dist_map,        &wp_luma_map,
                                &wp_point_map,     &wp_weight_map,      &wp_tiles,
                                &special_cand_map, &special_flag_map,   &special_region_sum,
                                &special_region_flag, &ls_ratio_weight, &ls_ratio_order,
                                &plfmem_awbtiles[0], &plfmem_awbtiles[1]};
  for (CRV_PLF_MEMORY_s* b : blocks) {
    if (b->ptr != nullptr) CrvPlf_Memory_FreeAlign(b);
  }
  std::free(buffer_stamp);
  std::free(buf_savefile);
  std::free(sim_stat0);
}

// ---------------------------------------------------------------- lifecycle

uint32_t CorvAWBClass::CrvAwb_SetAlgParamAddr(void* param) {
  // The same address returns at once and rebuilds nothing. A caller that edits the attached
  // structure in place needs calc_param_reinit and CrvAwb_WBCalcParamInit to get new tables.
  if (param == alg_param) return 0;
  alg_param = static_cast<crvawb_param_s*>(param);
  if (alg_param == nullptr) return kFail;
  const uint32_t r = CrvAwb_AlgParamInit();
  if (r != 0) {
    // On a failed table build the pointer is dropped again, so that methods testing alg_param
    // refuse to work instead of using half-built tables.
    alg_param = nullptr;
    return r;
  }
  return 0;
}

void* CorvAWBClass::CrvAwb_GetAlgParamAddr() { return alg_param; }

// Copies start values out of the parameters and normalises some of them in place, so the attached
// structure itself is modified. It has to run before CalcTablesBuild, which relies on mwb_lut_last
// and the evened-out level tables.
uint32_t CorvAWBClass::CrvAwb_WBStructParamInit() {
  crvawb_param_s* p = alg_param;
  auto_started = 0;
  // One 32-bit word carries two settings: the low half is the print count, the high half the mask
  // of print kinds.
  dbg_print_cnt = static_cast<uint16_t>(p->dbg_start_word & 0xFFFF);
  dbg_print_mask = static_cast<uint16_t>(p->dbg_start_word >> 16);
  dbg_force_word = p->dbg_start_half;
  conver_start = p->conver_start_init;
  if (p->frame_skip_table_init[0].cycle_frames != 0) {
    std::memcpy(frame_skip_table, p->frame_skip_table_init, sizeof(frame_skip_table));
    for (crvawb_frame_skip_s& e : frame_skip_table) {
      // Frames needed for one complete cycle: frames per stage times the number of stages. A frame
      // skip of 1 with stage_rows and stage_cols of 1 gives 2 * 2 * 2 = 8. The table's own value
      // is used just as a sign that the table is filled.
      e.cycle_frames = static_cast<uint8_t>((e.frame_skip + 1) * (e.stage_rows + 1) *
                                            (e.stage_cols + 1));
    }
  }
  frame_skip_idx_max = p->frame_skip_idx_limit != 0 ? p->frame_skip_idx_limit : 11;
  if (p->per_level_separate == 0) {
    crvawb_level_param_s& lv = p->level;
    uint8_t* groups[] = {lv.grw_weight_lut,      lv.wp_weight_floor_lut, lv.wp_weight_gate_lut,
                         lv.wp_thr_high_max_lut, lv.wp_thr_low_max_lut,  lv.wp_collect2_level_lut,
                         lv.wp_low_tier_gain_lut};
    // Without separate levels the first scene's value applies to all four scenes. Blending between
    // scenes then yields that same value, so the rest of the code needs no special case.
    for (uint8_t* g : groups) g[1] = g[2] = g[3] = g[0];
  }
  if (p->manul_wblut_en == 1) {
    // Finds the last usable entry of the manual table, which must rise in temperature. Scanning
    // from the end, the first drop marks it: 2500, 4000, 6500, 0, 0 and so on gives index 2. A
    // table that rises to its end keeps 15.
    mwb_lut_last = 15;
    for (int k = 14; k >= 0; --k) {
      if (p->manul_wb_lut[k + 1].ct_val < p->manul_wb_lut[k].ct_val) {
        mwb_lut_last = static_cast<uint8_t>(k);
        break;
      }
    }
  }
  calc_param_reinit = 1;
  return 0;
}

// Builds the derived tables in dependency order. The curve comes first, because the old-style
// adjustment ratios look up their temperatures in it and the ratio table is computed from its
// points. All steps run even if one fails; the ORed result tells that at least one did.
uint32_t CorvAWBClass::CalcTablesBuild() {
  crvawb_param_s* p = alg_param;
  CrvPlf_Print("CrvAwb_DebugSettingInit  %d\r\n", static_cast<int>(frame_cnt));
  if (frame_cnt <= 4) dbg_save_file = p->dbg_save_file_init;
  debug_enable = 1;
  const uint32_t r1 = static_cast<uint32_t>(CrvAwb_WBCurveGenerate());
  const uint32_t r2 = static_cast<uint32_t>(CrvAwb_AdjRatioInit());
  if (p->manul_wblut_en == 1) CrvAwb_ManulRbRatioInit();
  const uint32_t r3 = static_cast<uint32_t>(CrvAwb_DistanceLutInit());
  std::memcpy(luma_weight, p->luma_weight_lut[0], sizeof(luma_weight));
  const uint32_t r4 = static_cast<uint32_t>(CrvAwb_RBRatioInit());
  return r1 | r2 | r3 | r4;
}

uint32_t CorvAWBClass::CrvAwb_AlgParamInit() {
  if (alg_param == nullptr) return kFail;
  CrvAwb_WBStructParamInit();
  const uint32_t r = CalcTablesBuild();
  calc_param_reinit = 0;
  // Before the first frame the output starts from the configured gain and rate. Parameters
  // attached later leave the running gains alone, which avoids a visible jump.
  if (frame_cnt == 0) {
    curr_gain = alg_param->wb_init;
    curr_converrate = alg_param->fps_param[4].conver_rate[1];
  }
  return r;
}

uint32_t CorvAWBClass::CrvAwb_WBCalcParamInit(uint32_t) {
  CrvPlf_Print("CrvAwb_WBCalcParamInit begin %d calcpara reinit %d awb_sim\r\n",
               calc_param_reinit, calc_param_reinit);
  // Works on request: the flag is set by the parameter setup and cleared after a successful build.
  // A failed build leaves it set, so the next call tries again, and CrvAwb_Process holds its gains
  // meanwhile.
  if (calc_param_reinit != 1) return 0;
  if (alg_param == nullptr) return kFail;
  (void)CrvSys_GetSysTickCount();
  const uint32_t r = CalcTablesBuild();
  if (r == 0) calc_param_reinit = 0;
  return r;
}

// Starts a new automatic run without touching the gains. Clearing process_init_done makes the next
// CrvAwb_Process validate the setup again, and init_frame_cnt becomes the base for its
// conver_start waiting frames. calc_frame is set back by one skip interval, but not below 0.
void CorvAWBClass::Restart() {
  frame_cnt += 1;
  calc_frame = frame_cnt >= frame_skip ? frame_cnt - frame_skip : 0;
  process_init_done = 0;
  init_frame_cnt = frame_cnt;
  init_tick = CrvSys_GetSysTickCount();
  sim_update[0] = sim_update[1] = 0;
  on_off = 1;
  auto_started = 1;
}

uint32_t CorvAWBClass::CrvAAA_Awb_AlgInit(uint32_t, uint32_t) {
  CrvPlf_Print("AWB_LIB_VERSION: %s \n", "awb_sim_0.0.1");
  if (alg_param == nullptr || alg_param->algo_enable == 0) {
    CrvPlf_Print("error algo disable .");
    return kFail;
  }
  for (void*& s : cfa_stat) s = nullptr;
  Restart();
  return 0;
}

uint32_t CorvAWBClass::CrvAwb_Init(crvawb_args_s* args) {
  if (alg_param == nullptr) return kFail;
  Restart();
  if (args != nullptr) {
    args->rg = curr_gain.rg;
    args->bg = curr_gain.bg;
    args->weight = 8;
    args->lock_state = 0;
  }
  return 0;
}

// Determines the largest weight a tile can reach, so that weights can be stored in bytes. It
// multiplies the maxima of the metering maps, the luma table, the curve points and ls_weight_max.
// It therefore needs a finished curve and a known number of tiles.
int32_t CorvAWBClass::CrvAwb_CalcMaxWeight(uint16_t* max_weight) {
  const crvawb_param_s* p = alg_param;
  uint32_t r = 0;
  const uint32_t tiles = stat_tiles < 4096 ? stat_tiles : 4096;
  for (int m = 0; m < 3; ++m) {
    const uint8_t* map = &p->meter_weight_map[m][0][0];
    for (uint32_t i = 0; i < tiles; ++i) r = map[i] > r ? map[i] : r;
  }
  uint32_t l = 0;
  const uint8_t* lut = &p->luma_weight_lut[0][0];
  for (int i = 0; i < 256; ++i) l = lut[i] > l ? lut[i] : l;
  luma_weight_max = l;
  uint32_t w = 0;
  for (uint32_t j = 0; j < ls_num; ++j) w = Max4(ls_curve[j].weight, 0, 3) > w ? Max4(ls_curve[j].weight, 0, 3) : w;
  // The gain is in sixteenths, so 16 leaves the weight unchanged. The strongest point may be
  // boosted by it in CrvAwb_SceneSmooth, which is why the maximum includes it.
  if (p->ls_max_weight_gain != 0) w = w * p->ls_max_weight_gain >> 4;
  const uint32_t m = static_cast<uint32_t>(p->ls_weight_max) * r * l * w;
  // Smallest shift, at least 1, that brings the product to 255 or less. For 100000 the loop stops
  // at 9, because 100000 >> 8 = 390 is not above 511, and the maximum becomes 100000 >> 9 = 195.
  uint32_t s = 1;
  while ((m >> (s - 1)) > 511) ++s;
  wp_weight_shift = static_cast<uint16_t>(s);
  if (max_weight != nullptr) *max_weight = static_cast<uint16_t>(m >> s);
  return 0;
}

// Validates the parameters and grid, allocates the work buffers and loads the frame-skip setting.
// CrvAwb_Process calls it whenever process_init_done is 0 and gives up on the frame if it fails.
// Buffers that exist already are kept, so a restart is cheap.
uint32_t CorvAWBClass::CrvAwb_ProcessInit() {
  const crvawb_param_s* p = alg_param;
  if (p == nullptr) return kFail;
  const crvawb_fps_param_s& f = p->fps_param[fps_mode];
  // The limits protect later indexing: a skip index up to 11 fits the skip table, and a grid of at
  // most 64 x 64 tiles fits the 4096-tile work buffers.
  if (p->struct_version != kStructVersion || p->algo_enable == 0 || f.stage_rows > 3 ||
      f.stage_cols > 3 || f.frame_skip_idx > 11 || stat_cols == 0 || stat_cols > 64 ||
      stat_rows == 0 || stat_rows > 64)
    return kFail;
  const bool special = p->special_scene.enable == 1;
  // Runs once per engine, as work_size is 4096 afterwards. work_fresh tells CrvAwb_Process that
  // this happened, and it then skips the search for that frame.
  if (work_size < 4096) {
    CrvAwb_CalcMaxWeight(&wp_weight_max);
    if (wp_weight_max == 0) return kFail;
    const uint32_t wmax = wp_weight_max;
    // Size in bytes of a histogram of 16-bit bins, rounded to whole groups of 16 bins. A maximum
    // of 195 gives 192 * 2 + 32 = 416 bytes or 208 bins, enough for index 195.
    wp_hist_size = static_cast<uint16_t>((wmax & ~15u) * 2 + 32);
    // Provisional thresholds from the first scene. CrvAwb_SceneSmooth replaces them with blended
    // ones before the first search.
    wp_num_thr = p->level.wp_num_thr_lut[0] * 4u;
    wp_sum_thr = p->level.wp_sum_thr_lut[0] * (wmax * 4096u) >> 10;
    wp_num_thr2 = p->level.wp_num_thr2_lut[0] * 4u;
    wp_sum_thr2 = p->level.wp_sum_thr2_lut[0] * (wmax * 4096u) >> 10;
    work_size = 4096;
    work_fresh = 1;
    CRV_PLF_MEMORY_s* all[] = {&wp_hist,     &wp_weight_map, &wp_dist_map,
                               &wp_luma_map, &wp_point_map,  &wp_tiles};
    for (CRV_PLF_MEMORY_s* b : all) {
      // The record is cleared after the block is freed, because the allocation below takes a
      // non-null pointer as a block that can be kept.
      if (b->ptr != nullptr) CrvPlf_Memory_FreeAlign(b);
      *b = {};
    }
    if (special) {
      CRV_PLF_MEMORY_s* sp[] = {&special_cand_map, &special_flag_map, &special_region_sum,
                                &special_region_flag};
      for (CRV_PLF_MEMORY_s* b : sp) {
        if (b->ptr != nullptr) CrvPlf_Memory_FreeAlign(b);
        *b = {};
      }
    }
  }
  // Allocates a block unless it exists and clears it on request. An existing block is returned
  // untouched, whatever size is asked for, so sizes must not grow while blocks are held.
  auto alloc = [](CRV_PLF_MEMORY_s* b, uint32_t size, bool zero) -> uint32_t {
    if (b->ptr != nullptr) return 0;
    const uint32_t r = CrvPlf_Memory_MallocAlign(b, size, 32);
    if (r != 0) return r;
    if (zero) std::memset(b->ptr, 0, size);
    return 0;
  };
  const uint32_t ws = work_size;
  uint32_t r;
  if ((r = alloc(&wp_hist, wp_hist_size, false)) != 0) return r;
  // Twice the work size, because two statistics channels lie one behind the other. Channel c
  // starts at c times the number of tiles in the grid.
  if ((r = alloc(&wp_weight_map, 2 * ws, false)) != 0) return r;
  for (CRV_PLF_MEMORY_s* b : {&wp_dist_map, &wp_luma_map, &wp_point_map}) {
    if ((r = alloc(b, 2 * ws, false)) != 0) return r;
    std::memset(b->ptr, 0, 2 * ws);
  }
  if ((r = alloc(&wp_tiles, 40 * ws, true)) != 0) return r;
  if (special) {
    const crvawb_special_big_grids_s& g = p->special_scene.big_grids;
    // A zero region size has no regions (the reader refuses it in documents).
    const uint32_t cw = g.region_width ? (stat_cols + g.region_width - 1u) / g.region_width : 0;
    const uint32_t ch = g.region_height ? (stat_rows + g.region_height - 1u) / g.region_height : 0;
    // Two channels of one byte per region. The minimum of 2 keeps the request non-zero when there
    // are no regions, since a zero-size request could be answered with null and look like a
    // failure.
    const uint32_t rs = cw * ch * 2 > 0 ? cw * ch * 2 : 2;
    if ((r = alloc(&special_cand_map, 2 * ws, false)) != 0) return r;
    if ((r = alloc(&special_flag_map, 2 * ws, true)) != 0) return r;
    if ((r = alloc(&special_region_sum, rs, false)) != 0) return r;
    if ((r = alloc(&special_region_flag, rs, false)) != 0) return r;
  }
  wp_weight_min = p->level.wp_weight_floor_lut[1];
  const uint8_t l = f.frame_skip_idx;
  frame_skip_idx = l;
  // A non-zero load budget starts from the skip table, and CrvAwb_FrameSkipAdj may move the index
  // later. A zero budget fixes the stage counts and searches the whole row range in each frame.
  if (f.frame_skip_load != 0) {
    frame_skip = frame_skip_table[l].frame_skip;
    stage_rows = frame_skip_table[l].stage_rows;
    stage_cols = frame_skip_table[l].stage_cols;
  } else {
    frame_skip = 0;
    stage_rows = f.stage_rows;
    stage_cols = f.stage_cols;
  }
  return 0;
}

// ------------------------------------------------------ light-source curve

uint32_t CorvAWBClass::CrvAwb_GetPointDistance(uint16_t rg1, uint16_t bg1, uint16_t rg2,
                                               uint16_t bg2) {
  // Distance of two gain pairs: the ratios of larger to smaller, added for both channels, minus 2,
  // in 1/4096. (4096, 4096) and (5120, 4096) are 5120 + 4096 - 8192 = 1024 apart. It does not
  // depend on the order of the pairs. A zero gain counts as the farthest possible.
  if (rg1 == 0 || bg1 == 0 || rg2 == 0 || bg2 == 0) return 0xFFFFFFFFu;
  const uint32_t rmax = rg1 > rg2 ? rg1 : rg2, rmin = rg1 > rg2 ? rg2 : rg1;
  const uint32_t bmax = bg1 > bg2 ? bg1 : bg2, bmin = bg1 > bg2 ? bg2 : bg1;
  return rmax * 4096u / rmin + bmax * 4096u / bmin - 8192u;
}

// Builds the light-source curve from the tuning entries. The entries are split into five families,
// sorted by red/blue ratio within each, and the gaps between neighbours are filled with
// interpolated points. The camera's calibration is applied on the way, so ls_curve can be compared
// directly with measured gains.
int32_t CorvAWBClass::CrvAwb_WBCurveGenerate() {
  const crvawb_param_s* p = alg_param;
  if (p == nullptr) return -1;
  wp_region_ratio = p->wp_region_ratio_lut[wp_region_index < 2 ? wp_region_index : 1];
  // The region ratio widens or narrows the accepted area in 1/256 steps: 256 keeps the configured
  // distance, 384 makes it half as large again.
  wp_distance_limit = static_cast<uint32_t>(p->ls_distance_max) * wp_region_ratio >> 8;
  if (p->ls_remove_num > 4) return -1;
  const uint32_t crg = p->wb_ls_calib.rg, cbg = p->wb_ls_calib.bg;
  std::memcpy(ls_remove, p->wb_ls_remove, sizeof(ls_remove));
  // Calibration factors are in 1/4096. They are applied to a fresh copy of the entries, so
  // repeated builds do not multiply them up.
  for (uint32_t i = 0; i < p->ls_remove_num; ++i) {
    ls_remove[i].wb.rg = ls_remove[i].wb.rg * crg >> 12;
    ls_remove[i].wb.bg = ls_remove[i].wb.bg * cbg >> 12;
  }
  // Families of the tuning entries, sorted by red/blue ratio. Local to the
  // call, so that two engines never share them.
  uint32_t ls_rb_ratio[5][120];
  uint32_t ls_rb_index[5][120];
  uint32_t fam_n[5] = {0, 0, 0, 0, 0};
  for (uint32_t i = 0; i < 31; ++i) {
    const crvwb_ls_s& e = p->wb_ls_lut[i];
    if (e.wb.rg == 0 || e.wb.bg == 0 || e.type < 0 || e.type > 4) continue;
    if (cbg == 0) continue;  // a zero calibration has no ratio
    // Sort key: the calibrated red/blue ratio in 1/1024. Gains of 6000 and 5000 give 6144000 /
    // 5000 = 1228 before the calibration ratio is applied.
    const uint32_t key = ((e.wb.rg << 10) / e.wb.bg) * crg / cbg;
    ls_rb_ratio[e.type][fam_n[e.type]] = key;
    ls_rb_index[e.type][fam_n[e.type]] = i;
    ++fam_n[e.type];
  }
  // Sorting makes entries that are adjacent in colour adjacent in the list. The interpolation
  // below depends on it, as it joins each entry with the one before.
  for (int f = 0; f < 5; ++f) ExchangeSortDesc(ls_rb_ratio[f], ls_rb_index[f], fam_n[f]);

  uint32_t out = 0;
  // An entry without weight in any scene gives no curve point of its own, but it can still be the
  // neighbour from which the next entry is interpolated.
  auto any_weight = [](const crvwb_ls_s& e) {
    return e.weight[0] | e.weight[1] | e.weight[2] | e.weight[3];
  };
  // Tested after each added point, so the count stops at 119 and stays within the 120 columns of
  // the ratio tables. On overflow the whole curve is cleared, because a truncated one would favour
  // the families placed first.
  auto overflow = [&]() {
    if (out > 118) {
      std::memset(ls_curve, 0, sizeof(ls_curve));
      ls_num = 0;
      return true;
    }
    return false;
  };
  auto copy_entry = [&](const crvwb_ls_s& e) {
    crvwb_ls_s c = e;
    c.distance_base = c.distance_base * wp_region_ratio >> 8;
    // Tuning weights are enlarged four times for finer steps. Interpolated points get their scale
    // from ls_insert_weight_gain in 1/256, so a value of 1024 there matches this factor.
    for (uint8_t& w : c.weight) w = static_cast<uint8_t>(w * 4);
    c.wb.rg = c.wb.rg * crg >> 12;
    c.wb.bg = c.wb.bg * cbg >> 12;
    ls_curve[out++] = c;
  };
  for (int f = 0; f < 5; ++f) {
    for (uint32_t s = 0; s < fam_n[f]; ++s) {
      const crvwb_ls_s& e = p->wb_ls_lut[ls_rb_index[f][s]];
      if (s == 0) {
        if (any_weight(e)) {
          copy_entry(e);
          if (overflow()) return -1;
        }
        continue;
      }
      if (!any_weight(e)) continue;
      const crvwb_ls_s& pv = p->wb_ls_lut[ls_rb_index[f][s - 1]];
      // Number of points to insert before this entry. By distance it is 8 * d / step, so d = 1024
      // with a step of 4096 gives 2. Otherwise the drop in the ratio key is divided by its own
      // step. At most four are inserted, and family 4 gets none.
      uint32_t n1 = 0;
      if (f != 4) {
        if (p->ls_insert_distance_step != 0) {
          const uint32_t d = CrvAwb_GetPointDistance(
              static_cast<uint16_t>(pv.wb.rg), static_cast<uint16_t>(pv.wb.bg),
              static_cast<uint16_t>(e.wb.rg), static_cast<uint16_t>(e.wb.bg));
          n1 = d * 256u / (p->ls_insert_distance_step * 32u);
        } else if (p->ls_insert_ratio_step != 0) {
          n1 = (ls_rb_ratio[f][s - 1] - ls_rb_ratio[f][s]) / p->ls_insert_ratio_step;
        }
        const uint32_t cap = p->ls_insert_max < 4 ? p->ls_insert_max : 4;
        if (n1 > cap) n1 = cap;
      }
      const uint32_t n = n1 + 1;
      const uint32_t half = n / 2;
      // Walks from the previous entry toward this one in n equal parts; d is the share of the
      // previous entry and k that of this one. Both ends are left out, since they are added as
      // entries themselves.
      for (uint32_t k = 1; k < n; ++k) {
        const uint32_t d = n - k;
        crvwb_ls_s c{};
        c.type = static_cast<int16_t>(f);
        // A temperature of -1 means unknown, and an average with it would be meaningless, so the
        // inserted point is unknown as well.
        c.ct_val = (pv.ct_val == -1 || e.ct_val == -1)
                       ? int16_t(-1)
                       : static_cast<int16_t>((pv.ct_val * int32_t(d) + e.ct_val * int32_t(k)) /
                                              int32_t(n));
        // Interpolated with rounding before calibration. From 6000 to 5000 with n = 3 and k = 1
        // this is (5000 + 1 + 12000) / 3 = 5667.
        c.wb.rg = ((e.wb.rg * k + half + pv.wb.rg * d) / n) * crg >> 12;
        c.wb.bg = ((e.wb.bg * k + half + pv.wb.bg * d) / n) * cbg >> 12;
        // Shapes the radius of inserted points: D is 0 in the middle of the gap and grows to 1024
        // toward its ends. With n = 4 and a base ratio of 512 the middle point gets half of the
        // interpolated radius, and its neighbours, with D = 512, get 768/1024 of it.
        double dd = half ? std::fabs(double(k) - double(half)) * 1024.0 / double(half) : 1024.0;
        uint32_t D = static_cast<uint32_t>(dd);
        if (D > 1024) D = 1024;
        const uint32_t base = (pv.distance_base * d + e.distance_base * k) / n;
        c.distance_base =
            (base * (D + ((1024 - D) * p->ls_insert_base_ratio >> 10)) >> 10) * wp_region_ratio >> 8;
        for (int sc = 0; sc < 4; ++sc) {
          // A weight of zero switches a source off in that scene. If either neighbour is off the
          // inserted point is off too, so interpolation cannot revive a disabled source. The luma
          // weights follow the same rule.
          c.weight[sc] = (pv.weight[sc] && e.weight[sc])
                             ? static_cast<uint8_t>(p->ls_insert_weight_gain *
                                                    (pv.weight[sc] * d + e.weight[sc] * k) /
                                                    (n * 256))
                             : 0;
          c.wb_offset[sc].rg = (pv.wb_offset[sc].rg * d + e.wb_offset[sc].rg * k) / n;
          c.wb_offset[sc].bg = (pv.wb_offset[sc].bg * d + e.wb_offset[sc].bg * k) / n;
          for (int b = 0; b < 16; ++b) {
            const uint32_t a = pv.weight_luma[sc][b], z = e.weight_luma[sc][b];
            c.weight_luma[sc][b] = (a && z) ? static_cast<uint8_t>((a * d + z * k) / n) : 0;
          }
        }
        ls_curve[out++] = c;
        if (overflow()) return -1;
      }
      copy_entry(e);
      if (overflow()) return -1;
    }
  }
  ls_num = out;
  return 0;
}

// Precomputes, for each ratio row and curve point, the weight that a tile of this ratio could
// reach, and for each scene the order in which to try the points. The white-point search uses both
// to stop after a few points instead of measuring the distance to all of them.
int32_t CorvAWBClass::CrvAwb_RBRatioInit() {
  const crvawb_param_s* p = alg_param;
  const uint32_t n = ls_num;
  // The row stride is the current number of points, not 120, so the table has to be rebuilt
  // whenever ls_num changes. The limit allows at most 120 points, which is also the size of the
  // local key array.
  if (p == nullptr || n * kRatioRows > kRatioWeightBytes) return -1;
  if (ls_ratio_weight.ptr == nullptr) {
    const uint32_t r = CrvPlf_Memory_MallocAlign(&ls_ratio_weight, kRatioWeightBytes, 32);
    if (r != 0) return static_cast<int32_t>(r);
    std::memset(ls_ratio_weight.ptr, 0, kRatioWeightBytes);
  }
  uint8_t* wt = static_cast<uint8_t*>(ls_ratio_weight.ptr);
  const uint32_t wmax8 = p->ls_weight_max & 0xFFu;
  for (uint32_t r = 1; r < kRatioRows; ++r) {
    const float c = static_cast<float>(r) * 0.0078125f;
    for (uint32_t j = 0; j < n; ++j) {
      const crvwb_ls_s& pt = ls_curve[j];
      // Drops a perpendicular from the curve point onto the line rg = c * bg. For c = 1 and a
      // point at (6000, 4000) the foot is (5000, 5000), and its distance is 4915 + 5120 - 8192 =
      // 1843. The foot stands for all tiles of this ratio.
      const float num = static_cast<float>(pt.wb.bg) / c + static_cast<float>(pt.wb.rg);
      const float g = static_cast<float>(num / (1.0 / c + c));
      const uint16_t h = static_cast<uint16_t>(c * g);
      const uint16_t o = static_cast<uint16_t>(g);
      const uint32_t d = CrvAwb_GetPointDistance(h ? h : 1, o ? o : 1,
                                                 static_cast<uint16_t>(pt.wb.rg),
                                                 static_cast<uint16_t>(pt.wb.bg));
      uint8_t w;
      if (d > wp_distance_limit) {
        w = 0;
      } else if (d < pt.distance_base) {
        w = static_cast<uint8_t>(wmax8);
      } else {
        const uint64_t base = pt.distance_base ? pt.distance_base : 1;
        // Outside the base radius the weight falls with the square of the distance: at twice the
        // radius q is 4096, and a quarter of the full weight is left. A zero radius is taken as 1
        // to keep the division defined.
        const uint64_t q = ((uint64_t(d) << 10) / base) * d / base;
        w = q ? static_cast<uint8_t>((uint64_t(p->ls_weight_max) << 10) / q) : uint8_t(wmax8);
      }
      wt[r * n + j] = w;
    }
  }
  // Row 0 has the ratio 0, for which the formula would divide by zero, so it borrows the weights
  // of row 1.
  if (n) std::memcpy(wt, wt + n, n);
  if (ls_ratio_order.ptr == nullptr) {
    // Four order tables, one for each scene, each the size of the weight table. A single byte per
    // entry is enough for an index below 120.
    const uint32_t r = CrvPlf_Memory_MallocAlign(&ls_ratio_order, 4 * kRatioWeightBytes, 32);
    if (r != 0) return static_cast<int32_t>(r);
  }
  uint8_t* ord = static_cast<uint8_t*>(ls_ratio_order.ptr);
  uint32_t key[120];
  for (int s = 0; s < 4; ++s) {
    for (uint32_t r = 0; r < kRatioRows; ++r) {
      uint8_t* row = ord + s * kRatioWeightBytes + r * n;
      for (uint32_t j = 0; j < n; ++j) {
        row[j] = static_cast<uint8_t>(j);
        uint32_t m = 1;
        if (p->ls_sort_by_ratio_only == 0) {
          const uint8_t* w = ls_curve[j].weight;
          // A scene is ranked by the strongest weight among itself and its direct neighbours,
          // because CrvAwb_SceneSmooth can blend toward either. Scene 1 looks at 0 to 2, scene 3
          // at 2 and 3.
          static const int kFirst[4] = {0, 0, 1, 2}, kLast[4] = {1, 2, 3, 3};
          m = Max4(w, kFirst[s], kLast[s]);
        }
        key[j] = wt[r * n + j] * m;
      }
      ExchangeSortDesc(key, row, n);
    }
  }
  return 0;
}

int32_t CorvAWBClass::CrvAwb_DistanceLutInit() {
  const crvawb_param_s* p = alg_param;
  if (p == nullptr) return -1;
  // The exponent inverts the fall-off: if suppression shrinks with the distance to some power, the
  // radius for a given factor grows with the inverse power. Powers up to 1 use 0.75 instead.
  const float e = p->ls_distance_power > 1.0f ? 1.0f / p->ls_distance_power : 0.75f;
  const uint32_t count = p->ls_remove_num < 4 ? p->ls_remove_num : 4;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t base = ls_remove[i].distance_base;
    if (base == 0 || ls_curve[i].distance_base == 0) continue;
    const uint32_t w0 = ls_remove_level[0][0];
    for (int l = 0; l < 4; ++l) {
      const uint32_t wl = ls_remove_level[l][0];
      uint32_t v;
      if (wl == 0) {
        v = ls_remove_level[l][1 + i];
      } else if (l == 0) {
        v = base;
      } else {
        // Radius at which the suppression has dropped to this level's factor. With a power of 2
        // and factors 8, 4, 2, 1 the radii are 1, 1.41, 2 and 2.83 times the base.
        v = static_cast<uint32_t>(static_cast<float>(base) *
                                  powf(static_cast<float>(w0) / static_cast<float>(wl), e));
      }
      if (v > p->ls_remove_dis_max) v = p->ls_remove_dis_max;
      // The radius is capped first and then stored divided by 8. Level 4 repeats the radius of
      // level 3, as the last column entry behind the four tested levels.
      v >>= 3;
      ls_remove_level[l][1 + i] = v;
      if (l == 3) ls_remove_level[4][1 + i] = v;
    }
  }
  return 0;
}

// Rescales the search limit, the radii of the curve and those of the removed sources from the
// current region ratio to a new one: a limit of 1000 going from 256 to 384 becomes 1500. It must
// run before wp_region_ratio is overwritten, since the old value is the divisor. The caller stores
// the new one.
int32_t CorvAWBClass::CrvAwb_WBCurveDistanceUpdate(uint16_t ratio) {
  const crvawb_param_s* p = alg_param;
  const uint32_t old = wp_region_ratio;
  if (old == 0) return -1;
  wp_distance_limit = wp_distance_limit * ratio / old;
  for (uint32_t j = 0; j < ls_num; ++j) ls_curve[j].distance_base = ls_curve[j].distance_base * ratio / old;
  const uint32_t count = p ? (p->ls_remove_num < 4 ? p->ls_remove_num : 4) : 0;
  for (uint32_t i = 0; i < count; ++i)
    for (int l = 0; l < 4; ++l) ls_remove_level[l][1 + i] = ls_remove_level[l][1 + i] * ratio / old;
  return 0;
}

int32_t CorvAWBClass::CrvAwb_AdjRatioInit() {
  const crvawb_param_s* p = alg_param;
  if (p == nullptr) return -1;
  // Where manual gains serve as reference the five ratios come from the manual table, otherwise
  // from the curve. CrvAwb_WbValueAdj makes the same choice, so ratios and lookup stay consistent.
  if (p->adj_use_mwb != 0 && p->manul_wblut_en == 1) return CrvAwb_AdjRatioInitNew();
  return CrvAwb_AdjRatioInitOld();
}

int32_t CorvAWBClass::CrvAwb_AdjRatioInitOld() {
  const crvawb_param_s* p = alg_param;
  if (p == nullptr || ls_num == 0) return -1;
  for (int k = 0; k < 5; ++k) {
    // The temperature must match a curve point exactly; a missing one fails the build. The curve
    // must therefore have been generated before.
    uint32_t j = 0;
    while (j < ls_num && ls_curve[j].ct_val != p->wb_adj_lut[k].ct_val) ++j;
    if (j == ls_num) return -1;
    adj_ratio[k] = ls_curve[j].wb.rg * 1024u / ls_curve[j].wb.bg;
  }
  // AdjLookup walks the ratios upward, so a falling pair among the first four is refused.
  for (int k = 0; k < 3; ++k)
    if (adj_ratio[k] > adj_ratio[k + 1]) return -1;
  return 0;
}

int32_t CorvAWBClass::CrvAwb_AdjRatioInitNew() {
  const crvawb_param_s* p = alg_param;
  if (p == nullptr) return -1;
  for (int k = 0; k < 5; ++k) {
    uint32_t rg = 0, bg = 0;
    CrvAwb_CTvalToWBGainNew(static_cast<uint32_t>(p->wb_adj_lut[k].ct_val), &rg, &bg);
    adj_ratio[k] = bg ? rg * 1024u / bg : 0;
  }
  // The ratios must rise strictly here, so each interval AdjLookup can divide by has a non-zero
  // width.
  for (int k = 0; k < 4; ++k)
    if (adj_ratio[k] >= adj_ratio[k + 1]) return -1;
  return 0;
}

int32_t CorvAWBClass::CrvAwb_ManulRbRatioInit() {
  const crvawb_param_s* p = alg_param;
  if (p == nullptr) return 0;
  for (uint32_t k = 0; k <= mwb_lut_last && k < 16; ++k) {
    const crvwb_gain_s& g = p->manul_wb_lut[k].wb_gain;
    // Red/blue ratio in 1/1024 for each used manual entry. A zero blue gain yields 0 instead of a
    // division by zero.
    mwb_ratio[k] = g.bg ? (g.rg << 10) / g.bg : 0;
  }
  return 0;
}

int32_t CorvAWBClass::CrvAwb_CTvalToWBGain(uint32_t ct, uint32_t* rg, uint32_t* bg) {
  if (alg_param == nullptr) {
    if (rg) *rg = 0;
    if (bg) *bg = 0;
    return -1;
  }
  if (rg == nullptr || bg == nullptr) return -1;
  // The manual table can interpolate between temperatures, while the tuning list answers just for
  // temperatures it contains.
  if (alg_param->manul_wblut_en == 1) {
    CrvAwb_CTvalToWBGainNew(ct, rg, bg);
    return 0;
  }
  return CrvAwb_CTvalToWBGainOld(ct, rg, bg);
}

int32_t CorvAWBClass::CrvAwb_CTvalToWBGainNew(uint32_t ct, uint32_t* rg, uint32_t* bg) {
  const crvawb_param_s* p = alg_param;
  if (p == nullptr || rg == nullptr || bg == nullptr) return -1;
  const crvwb_manul_wb_s* L = p->manul_wb_lut;
  const uint32_t n = mwb_lut_last < 16 ? mwb_lut_last : 15;
  uint32_t r, b;
  // Temperatures outside the table take the gain of the nearest end, which also keeps the unsigned
  // differences below from wrapping.
  if (ct <= L[0].ct_val) {
    r = L[0].wb_gain.rg;
    b = L[0].wb_gain.bg;
  } else if (ct >= L[n].ct_val) {
    r = L[n].wb_gain.rg;
    b = L[n].wb_gain.bg;
  } else {
    uint32_t i = 0;
    while (i + 1 < n && ct > L[i + 1].ct_val) ++i;
    const uint32_t span = L[i + 1].ct_val - L[i].ct_val;
    // Linear in temperature: with 6000 at 4000 K and 7000 at 5000 K, 4250 K gives (750 * 6000 +
    // 250 * 7000) / 1000 = 6250. The manual offset in 1/4096 is applied afterwards.
    r = ((L[i + 1].ct_val - ct) * L[i].wb_gain.rg + (ct - L[i].ct_val) * L[i + 1].wb_gain.rg) / span;
    b = ((L[i + 1].ct_val - ct) * L[i].wb_gain.bg + (ct - L[i].ct_val) * L[i + 1].wb_gain.bg) / span;
  }
  *rg = p->manul_wb_offset.rg * r >> 12;
  *bg = p->manul_wb_offset.bg * b >> 12;
  return 0;
}

int32_t CorvAWBClass::CrvAwb_CTvalToWBGainOld(uint32_t ct, uint32_t* rg, uint32_t* bg) {
  const crvawb_param_s* p = alg_param;
  if (p == nullptr || rg == nullptr || bg == nullptr) return -1;
  // Exact match on the tuning entries, the first hit winning. Calibration and the offset of the
  // current frame-rate mode are applied in turn, both in 1/4096. Without a match the outputs stay
  // as they were and -1 is returned.
  for (int i = 0; i < 31; ++i) {
    const crvwb_ls_s& e = p->wb_ls_lut[i];
    if (static_cast<int32_t>(e.ct_val) != static_cast<int32_t>(ct)) continue;
    const crvwb_gain16_s& o = p->fps_param[fps_mode < 10 ? fps_mode : 0].fps_wb_offset;
    const uint32_t r = p->wb_ls_calib.rg * e.wb.rg >> 12;
    const uint32_t b = p->wb_ls_calib.bg * e.wb.bg >> 12;
    *rg = o.rg * r >> 12;
    *bg = o.bg * b >> 12;
    return 0;
  }
  return -1;
}

// The inverse of the manual table: finds the temperature whose red/blue ratio fits the gains. It
// works on the ratio alone, so scaling both gains by the same factor changes nothing but rounding.
int32_t CorvAWBClass::CrvAwb_WBGainToCTValue(uint32_t rg, uint32_t bg, uint32_t* ct) {
  const crvawb_param_s* p = alg_param;
  if (p == nullptr || ct == nullptr || p->manul_wblut_en == 0 || bg == 0) return -1;
  if (mwb_ratio[0] == 0) CrvAwb_ManulRbRatioInit();
  const uint32_t R = rg * 1024u / bg;
  const uint32_t* M = mwb_ratio;
  const crvwb_manul_wb_s* L = p->manul_wb_lut;
  const uint32_t n = mwb_lut_last < 16 ? mwb_lut_last : 15;
  if (R <= M[0]) {
    *ct = L[0].ct_val;
  } else if (R >= M[n]) {
    *ct = L[n].ct_val;
  } else {
    *ct = 0;
    for (uint32_t i = 0; i < n; ++i) {
      if (R < M[i + 1] && M[i + 1] != M[i]) {
        // Linear in the ratio: with 800 for 3000 K and 1000 for 4000 K, a ratio of 850 gives (150
        // * 3000 + 50 * 4000) / 200 = 3250. Equal neighbours are skipped, as they would divide by
        // zero.
        const int64_t num = int64_t(M[i + 1] - R) * L[i].ct_val + int64_t(R - M[i]) * L[i + 1].ct_val;
        *ct = static_cast<uint32_t>(num / (int64_t(M[i + 1]) - int64_t(M[i])));
        break;
      }
    }
  }
  return 0;
}

// ------------------------------------------------------------ ISP hand-over

int32_t CorvAWBClass::CrvAwb_SetFovGroup(const _CrvUti_Fov_Attr_t* attr) {
  if (attr != nullptr) std::memcpy(fov_attr, attr->attr, sizeof(fov_attr));
  return 0;
}

int32_t CorvAWBClass::CrvAwb_CfaStat_Clean() {
  for (void*& s : cfa_stat) s = nullptr;
  return 0;
}

// Takes over the gains for the image pipeline. They are scaled by isp_gain_scale in 1/4096, where
// 0 means unscaled. Channels with a filed statistics block are marked pending when the values
// changed, or in simulation in any case. With no_pending set to 1 just the gains are stored.
int32_t CorvAWBClass::CrvAAA_Awb_SetIk(uint32_t r, uint32_t g, uint32_t b, uint32_t no_pending) {
  const uint32_t scale = (alg_param && alg_param->isp_gain_scale) ? alg_param->isp_gain_scale : 4096;
  const uint32_t R = r * scale, B = b * scale;
  bool any = false;
  for (void* s : cfa_stat) any = any || s != nullptr;
  // Such a product would become 0 after the shift. While any statistics block is filed the
  // previous gains stay in force instead; with none filed the unshifted products are stored.
  if (R < 4096 || B < 4096) {
    if (any) return 0;
    ik_gain[0] = R;
    ik_gain[1] = scale;
    ik_gain[2] = B;
    return 0;
  }
  const uint32_t nr = R >> 12, ng = g * scale >> 12, nb = B >> 12;
  if (no_pending != 1) {
    const bool changed = nr != ik_gain[0] || ng != ik_gain[1] || nb != ik_gain[2];
    for (int i = 0; i < 16; ++i)
      if (cfa_stat[i] != nullptr && (changed || simulation_mode)) ik_pending[i] = 1;
  }
  ik_gain[0] = nr;
  ik_gain[1] = ng;
  ik_gain[2] = nb;
  return 0;
}

int32_t CorvAWBClass::CrvAwb_Ik_Exec(const void*) {
  for (int i = 0; i < 16; ++i) {
    if (cfa_stat[i] == nullptr) continue;
    // A zero red or blue gain stops the loop, so the remaining channels keep their pending mark
    // until usable gains arrive.
    if (ik_gain[0] == 0 || ik_gain[2] == 0) break;
    ik_pending[i] = 0;
  }
  return 0;
}

int32_t CorvAWBClass::CrvAwb_Set_CalcRatioScale(uint32_t scale) {
  calc_ratio_scale = scale;
  return 0;
}

// ------------------------------------------------------ white-point search

namespace {

// Distance of two gain points on full 32-bit values; a zero component has no
// distance and counts as farther than any limit.
uint32_t Distance32(uint32_t rg1, uint32_t bg1, uint32_t rg2, uint32_t bg2) {
  if (rg1 == 0 || bg1 == 0 || rg2 == 0 || bg2 == 0) return 0xFFFFFFFFu;
  const uint64_t rmax = rg1 > rg2 ? rg1 : rg2, rmin = rg1 > rg2 ? rg2 : rg1;
  const uint64_t bmax = bg1 > bg2 ? bg1 : bg2, bmin = bg1 > bg2 ? bg2 : bg1;
  const uint64_t d = rmax * 4096u / rmin + bmax * 4096u / bmin - 8192u;
  // Capped one below the value used for a zero component, so the two cases remain distinguishable.
  return d > 0xFFFFFFFEu ? 0xFFFFFFFEu : static_cast<uint32_t>(d);
}

}  // namespace

int32_t CorvAWBClass::CrvAwb_GetMaxWeightWhitePointNum(uint16_t* index, uint32_t* weight) {
  if (index == nullptr || weight == nullptr) return -1;
  // The point numbers count from 1, with 0 meaning that no point was found. They come from the
  // last averaging pass.
  index[0] = ls_max_index[0];
  index[1] = ls_max_index[1];
  weight[0] = ls_max_weight[0];
  weight[1] = ls_max_weight[1];
  return 0;
}

// Runs one search step on each channel with fresh statistics and fails if there is none. The
// results go into the weight map, point map and histogram, from which the averaging methods later
// compute the gain.
int32_t CorvAWBClass::CrvAwb_WhitePointSearch(uint32_t, uint8_t scene, uint16_t row_block,
                                              uint16_t col_phase, uint16_t row_phase,
                                              uint8_t full) {
  if (alg_param == nullptr) return -1;
  bool any = false;
  for (uint32_t c = 0; c < 2; ++c) {
    if (stat_update[c] != 1 || stat_addr[c] == nullptr) continue;
    any = true;
    if (row_block == 0 && col_phase == 0 && row_phase == 0 &&
        (stat_chno_count == 1 || c == stat_chno_calc))
      wp_is_debug = 1;
    auto* tiles = static_cast<crvwb_grids_val_s*>(stat_addr[c]);
    // Sky detection has to come first, because the search below leaves out the tiles it has
    // flagged.
    CrvAwb_SpecialSceneDetect(c, tiles);
    if (debug_enable == 1 && wp_is_debug)
      CrvAwb_WhitePointSearchDebug(c, scene, tiles, row_block, col_phase, row_phase, full);
    else
      CrvAwb_WhitePointSearchNoDebug(c, scene, tiles, row_block, col_phase, row_phase, full);
  }
  return any ? 0 : -1;
}

int32_t CorvAWBClass::CrvAwb_WhitePointSearchNoDebug(uint32_t chno, uint8_t scene,
                                                     crvwb_grids_val_s* tiles, uint16_t row_block,
                                                     uint16_t col_phase, uint16_t row_phase,
                                                     uint8_t full) {
  return SearchStage(chno, scene, tiles, row_block, col_phase, row_phase, full, false);
}

int32_t CorvAWBClass::CrvAwb_WhitePointSearchDebug(uint32_t chno, uint8_t scene,
                                                   crvwb_grids_val_s* tiles, uint16_t row_block,
                                                   uint16_t col_phase, uint16_t row_phase,
                                                   uint8_t full) {
  return SearchStage(chno, scene, tiles, row_block, col_phase, row_phase, full, true);
}

// Finds, for each tile of this step, the curve point that gives it the largest weight. A tile's
// weight is the product of metering weight, luma weight and closeness to the point, reduced near
// removed light sources. Tiles at or below wp_weight_min are not recorded.
int32_t CorvAWBClass::SearchStage(uint32_t c, uint8_t scene, const crvwb_grids_val_s* tiles,
                                  uint16_t row_block, uint16_t col_phase, uint16_t row_phase,
                                  uint8_t full, bool debug) {
  const crvawb_param_s* p = alg_param;
  // The search needs the work buffers of the configuration check and a grid
  // that fits them.
  if (p == nullptr || tiles == nullptr || c > 1 || wp_hist.ptr == nullptr ||
      wp_weight_map.ptr == nullptr || wp_point_map.ptr == nullptr || wp_tiles.ptr == nullptr ||
      stat_cols == 0 || stat_rows == 0 || uint32_t(stat_cols) * stat_rows > 4096)
    return 0;
  if (scene > 3) scene = 3;
  const uint32_t W = stat_cols, H = stat_rows, B = frame_skip;
  const uint32_t tiles_n = uint32_t(W) * H;
  // Rows handled per frame, rounded up: 48 rows with a frame skip of 2 give 16, so three
  // consecutive frames cover the grid.
  const uint32_t rb = (H + B) / (B + 1);
  uint32_t r0, c0, rstep, cstep;
  if (full == 1) {
    r0 = row_block * rb;
    c0 = 0;
    rstep = cstep = 1;
  } else {
    // A partial stage visits every (stage_rows + 1)th row and (stage_cols + 1)th column, shifted
    // by its phase. The stages of a cycle thus interleave. The final one is called with full set
    // and visits each tile of its rows.
    r0 = row_block * rb + row_phase;
    c0 = col_phase;
    rstep = stage_rows + 1u;
    cstep = stage_cols + 1u;
  }
  const uint32_t r1 = (row_block + 1u) * rb < H ? (row_block + 1u) * rb : H;
  // Histogram and counters are shared by both channels, so a single channel resets them at the
  // start of a stage; resetting for each would lose the other's counts.
  const bool restarts = stat_chno_count == 1 || c == stat_chno_calc;
  uint8_t* wmap = static_cast<uint8_t*>(wp_weight_map.ptr) + c * tiles_n;
  uint8_t* pmap = static_cast<uint8_t*>(wp_point_map.ptr) + c * tiles_n;
  uint8_t* dmap = wp_dist_map.ptr ? static_cast<uint8_t*>(wp_dist_map.ptr) + c * tiles_n : nullptr;
  uint8_t* lmap = wp_luma_map.ptr ? static_cast<uint8_t*>(wp_luma_map.ptr) + c * tiles_n : nullptr;
  auto* hist = static_cast<uint16_t*>(wp_hist.ptr);
  const uint32_t hist_n = wp_hist_size / 2u;
  auto* copy = static_cast<crvwb_grids_val_s*>(wp_tiles.ptr) + c * tiles_n;
  const bool special = p->special_scene.enable == 1 && special_flag_map.ptr != nullptr;
  const uint8_t* sflag = special ? static_cast<uint8_t*>(special_flag_map.ptr) + c * tiles_n : nullptr;

  // Block 0 starts a new stage: maps and histogram are emptied here and then filled by the
  // following blocks.
  if (row_block == 0) {
    if (restarts) {
      std::memset(wp_hist.ptr, 0, wp_hist_size);
      wp_removed_num = 0;
      wp_visit_num = 0;
    }
    std::memset(wmap, 0, tiles_n);
    std::memset(pmap, 0, tiles_n);
    // The gray-world sums collected since the last reset are turned into a gain before they are
    // cleared, so grw_gain describes the preceding stage. The confidence is the average luma
    // weight relative to its maximum, times grw_weight: half the maximum with a weight of 40 gives
    // 20.
    if (grw_weight != 0 && restarts) {
      const uint64_t den = uint64_t(stat_tiles_all) * luma_weight_max;
      if (grw_sum_w != 0) {
        grw_gain.rg = static_cast<uint32_t>(grw_sum_rg / grw_sum_w);
        grw_gain.bg = static_cast<uint32_t>(grw_sum_bg / grw_sum_w);
        grw_confidence = den ? static_cast<uint32_t>(grw_sum_w * grw_weight / den) : 0;
      } else {
        grw_confidence = 0;
      }
      grw_sum_rg = grw_sum_bg = grw_sum_w = 0;
      std::memset(grw_luma_hist, 0, sizeof(grw_luma_hist));
      grw_bright_num = 0;
    }
    if (debug && debug_enable == 1) {
      if (dmap) std::memset(dmap, 0, tiles_n);
      if (lmap) std::memset(lmap, 0, tiles_n);
      const uint32_t n = p->ls_weight_max + 1u < 256 ? p->ls_weight_max + 1u : 256;
      std::memset(wp_dist_hist, 0, n * sizeof(uint16_t));
    }
  }

  const uint32_t n = ls_num;
  const uint8_t* rw = static_cast<const uint8_t*>(ls_ratio_weight.ptr);
  const uint8_t* ord = ls_ratio_order.ptr
                           ? static_cast<const uint8_t*>(ls_ratio_order.ptr) + scene * kRatioWeightBytes
                           : nullptr;
  // Number of ordered points to look at before giving up; 0 in the parameters selects 5.
  const uint32_t steps = p->wp_search_steps ? p->wp_search_steps : 5;
  const uint32_t power = static_cast<uint32_t>(p->ls_distance_power * 1024.0f);
  const uint32_t rm_n = p->ls_remove_num < 4 ? p->ls_remove_num : 4;
  const uint8_t ar = aspect_ratio < 3 ? aspect_ratio : 0;
  // The rotated map of this channel is used after CrvAwb_SetMeterMode has filled it; until then
  // the map for the aspect ratio applies as it is.
  const bool own_meter = p->meter_weight_en != 0 && meter_update[c] == 1;
  const uint8_t* region = own_meter ? &meter_weight[c][0][0] : &p->meter_weight_map[ar][0][0];
  const bool accumulate = grw_weight != 0 || (debug && debug_enable == 1);
  uint32_t visits = 0;

  for (uint32_t row = r0; row < r1; row += rstep) {
    for (uint32_t col = c0; col < W; col += cstep) {
      const uint32_t i = row * W + col;
      const crvwb_grids_val_s& t = tiles[i];
      // The tile is copied because averaging and the dumps run later, possibly some frames on,
      // when the source buffer may hold new statistics.
      copy[i].rg = t.rg;
      copy[i].bg = t.bg;
      copy[i].luma = t.luma;
      const uint32_t Y = t.luma < 63 ? t.luma : 63;
      const uint32_t lw = luma_weight[Y];
      // Gray-world sums are taken before the sky test and the weight tests, so they include tiles
      // that the white-point search leaves out.
      if (accumulate) {
        grw_sum_rg += uint64_t(t.rg) * lw;
        grw_sum_bg += uint64_t(t.bg) * lw;
        grw_sum_w += lw;
        if (lw < 15) grw_luma_hist[lw] += 1;
        if (t.luma > 40) grw_bright_num += 1;
      }
      if (special && sflag[i] == 1) continue;
      uint32_t w = uint32_t(region[i]) * lw;
      if (w == 0) continue;
      uint32_t band, lrow;
      if (p->ls_luma_weight_by_scene == 0) {
        // Maps luma 0..63 to 16 bands. The common table uses steps of four. Tables per scene use
        // steps of two and put everything from 30 up into the last band, which resolves dark tiles
        // better: luma 20 is band 5 or band 10.
        band = Y >> 2;
        lrow = 0;
      } else {
        band = (Y >> 1) < 15 ? (Y >> 1) : 15;
        lrow = scene;
      }
      // Looks for the removed source that suppresses this tile most. S is the divisor found so
      // far. K is the band weight a later source must exceed to be worth measuring; the first one
      // that does not ends the scan.
      if (rm_n != 0) {
        uint32_t S = 0, K = 0;
        for (uint32_t k = 0; k < rm_n; ++k) {
          const crvwb_ls_s& rp = ls_remove[k];
          if ((uint32_t(rp.weight_luma[lrow][band]) * ls_remove_weight[k] >> 4) <= K) break;
          const uint32_t D = Distance32(t.rg, t.bg, rp.wb.rg, rp.wb.bg);
          ++visits;
          uint32_t level = 4;
          for (uint32_t l = 0; l < 4; ++l) {
            if (D < ls_remove_level[l][1 + k]) {
              level = l;
              break;
            }
          }
          // A source weight of 16 at the nearest level with factor 8 gives 128, so the tile's
          // weight is divided by 16. Tiles too light for the divisor are dropped. Beyond all four
          // radii level 4 applies, whose default factor of 0 suppresses nothing.
          const uint32_t v = ls_remove_weight[k] * ls_remove_level[level][0];
          if ((v >> 3) > S) {
            S = v >> 3;
            K = (v & ~7u) / ls_remove_level[0][0];
          }
        }
        if (S > 1) {
          ++wp_removed_num;
          if (w < S) continue;
          w /= S;
        }
      }
      uint32_t r;
      if (t.bg == 0) {
        r = 0;
      } else {
        // Row of the ratio table, rounded to nearest: gains 6000 and 4000 give (2000 + 768000) /
        // 4000 = 192, which stands for 1.5. Larger ratios share the last row.
        r = (t.bg / 2 + t.rg * 128u) / t.bg;
        if (r > 500) r = 500;
      }
      if (n == 0 || rw == nullptr || ord == nullptr) continue;
      uint32_t best = wp_weight_min;
      // The bar a point's table weight has to clear, moved into the units before the final shift
      // and with the tile's own weight divided out. This lets candidates be rejected without
      // computing a distance.
      uint32_t cut = (uint32_t(wp_weight_min) << wp_weight_shift) / w;
      uint32_t winner = 0, k = 0;
      uint8_t dclass = 0;
      const uint8_t* list = ord + r * n;
      for (uint32_t pos = 0; pos < n; ++pos) {
        const uint32_t j = list[pos];
        const crvwb_ls_s& pt = ls_curve[j];
        const uint32_t pw = ls_point_weight[j];
        const uint32_t lwp = pt.weight_luma[lrow][band];
        const uint32_t P = pw * lwp;
        ++k;
        // The table weight estimates what this point can reach for the tile's ratio. A point that
        // cannot beat the current best is skipped, and once the allowed number of points has been
        // seen the search ends. This depends on the points being ordered by promise.
        if ((uint32_t(rw[r * n + j]) * P >> 4) <= cut) {
          if (k >= steps) break;
          continue;
        }
        const uint32_t D = Distance32(t.rg, t.bg, pt.wb.rg, pt.wb.bg);
        ++visits;
        uint32_t u;
        if (D > wp_distance_limit) {
          u = 0;
        } else if (D < pt.distance_base) {
          u = P * w * p->ls_weight_max >> 4;
        } else {
          // Outside the base radius the weight falls in inverse proportion to the distance. With a
          // power of 1 the value at the edge equals the one inside, and at twice the radius it is
          // half of it. Larger powers lower the whole outer part.
          const uint32_t num = (pw * w * 64u * p->ls_weight_max * lwp) & ~1023u;
          const uint32_t den = pt.distance_base
                                   ? static_cast<uint32_t>(uint64_t(D) * power / pt.distance_base)
                                   : 0;
          u = den ? num / den : 0;
        }
        if (debug && D <= wp_distance_limit) {
          if (D < pt.distance_base) {
            dclass = 1;
          } else if (pt.distance_base) {
            const uint64_t q = static_cast<uint32_t>(uint64_t(D) * power / pt.distance_base);
            const uint64_t cl = (q + 512) >> 10;
            dclass = static_cast<uint8_t>(cl < 254 ? cl : 254);
          }
        }
        const uint32_t v = u >> wp_weight_shift;
        if (v > best) {
          best = v;
          // Raising the bar with each new best lets the test above discard more of the remaining
          // points.
          cut = u / w;
          winner = j;
          // No point can score higher than the largest possible weight, so the rest need not be
          // tried.
          if (v >= wp_weight_max) break;
        }
      }
      if (best > wp_weight_min) {
        // The weight saturates at the largest weight of the tables.
        if (best > wp_weight_max) best = wp_weight_max;
        if (best > 255) best = 255;
        wmap[i] = static_cast<uint8_t>(best);
        if (best < hist_n) hist[best] += 1;
        // Stored counting from 1, so that 0 in the map means a tile without a white point. Average
        // and the dumps subtract 1 again.
        pmap[i] = static_cast<uint8_t>(winner + 1);
        if (debug && debug_enable == 1) {
          if (dmap) dmap[i] = dclass;
          wp_dist_hist[dclass] += 1;
          if (lmap) lmap[i] = ls_curve[winner].weight_luma[lrow][band];
        }
      }
    }
  }
  // The number of distance computations is the load measure that CrvAwb_FrameSkipAdj works from.
  wp_visit_num += visits;
  return 0;
}

int32_t CorvAWBClass::CrvAwb_WhitePointGetAvg(uint16_t done, uint16_t total, crvwb_gain_s* gain,
                                              uint32_t* wp_num, uint32_t* wp_weight) {
  return Average(done, total, gain, wp_num, wp_weight, false);
}

int32_t CorvAWBClass::CrvAwb_WhitePointGetAvgCollect2(uint16_t done, uint16_t total,
                                                      crvwb_gain_s* gain, uint32_t* wp_num,
                                                      uint32_t* wp_weight) {
  return Average(done, total, gain, wp_num, wp_weight, true);
}

// Turns the maps of the search into one gain. It first derives a weight threshold from the
// histogram, then averages the tiles above it, and finally ranks the curve points by their total
// weight. The gain argument keeps its value when no tile qualifies.
int32_t CorvAWBClass::Average(uint16_t done, uint16_t total, crvwb_gain_s* gain, uint32_t* wp_num,
                              uint32_t* wp_weight, bool collect2) {
  const crvawb_param_s* p = alg_param;
  if (p == nullptr || wp_hist.ptr == nullptr || wp_weight_map.ptr == nullptr ||
      wp_point_map.ptr == nullptr || wp_tiles.ptr == nullptr)
    return 0;
  const uint64_t tot = total ? total : 1;
  const auto* hist = static_cast<const uint16_t*>(wp_hist.ptr);
  const uint32_t hist_n = wp_hist_size / 2u;
  const uint32_t vmax = wp_weight_max < hist_n ? wp_weight_max : hist_n - 1;
  uint64_t sw = 0, sn = 0;
  uint32_t th = 1, tl = 1;
  if (!collect2) {
    // A stage that covers part of the grid has to meet just that part of the thresholds: a count
    // of 60 with stage 1 of 4 becomes 15.
    const uint64_t a1 = done * uint64_t(wp_sum_thr) / tot, a2 = done * uint64_t(wp_num_thr) / tot;
    bool found = false;
    // Goes down from the heaviest weight until both the weight sum and the tile count are
    // exceeded. With 5 tiles at 200, 10 at 150 and a required count of 14 the threshold becomes
    // 150, if the sum is reached as well. Strong tiles thus decide alone when there are enough of
    // them.
    for (uint32_t v = vmax; v > wp_weight_min; --v) {
      if (hist[v] == 0) continue;
      sw += uint64_t(hist[v]) * v;
      sn += hist[v];
      if (sw > a1 && sn > a2) {
        th = v < wp_thr_high_max ? v : wp_thr_high_max;
        found = true;
        break;
      }
    }
    if (!found) th = 1;
    if (th < wp_weight_floor) th = wp_weight_floor;
    tl = th;
    const uint32_t half = th >> 1;
    // Feeds back into the next search: tiles at or below half of the present threshold will not be
    // recorded there. This saves work and still lets the threshold sink from frame to frame.
    wp_weight_min = static_cast<uint16_t>(half > wp_weight_floor ? half : wp_weight_floor);
  } else {
    const uint64_t a1 = done * uint64_t(wp_sum_thr) / tot, a2 = done * uint64_t(wp_num_thr) / tot;
    const uint64_t a3 = done * uint64_t(wp_sum_thr2) / tot, a4 = done * uint64_t(wp_num_thr2) / tot;
    bool th_set = false, ended = false;
    // Two tiers: th marks fully counted tiles, found as in the single-tier case. The scan then
    // goes on until the second pair of thresholds or the collect level is reached, and tl marks
    // the lower edge of partly counted tiles.
    for (uint32_t v = vmax; v > wp_weight_min; --v) {
      if (hist[v] == 0) continue;
      sw += uint64_t(hist[v]) * v;
      sn += hist[v];
      if (!th_set && sw > a1 && sn > a2) {
        th = v < wp_thr_high_max ? v : wp_thr_high_max;
        th_set = true;
      }
      if (v <= wp_collect2_level || (sw > a3 && sn > a4)) {
        // One below the weight reached, because a tile has to be above tl to count; the weight v
        // itself is thereby still included.
        tl = (v - 1) < wp_thr_low_max ? (v - 1) : wp_thr_low_max;
        ended = true;
        break;
      }
    }
    if (!th_set) th = 1;
    if (!ended) tl = 1;
    if (th < wp_weight_floor) th = wp_weight_floor;
    if (tl > th) tl = th;
    const uint32_t m = tl * 7 >> 3;
    wp_weight_min = static_cast<uint16_t>(m > wp_weight_floor ? m : wp_weight_floor);
  }
  // Without recorded tiles the counts and the ranking are cleared, so no earlier light source
  // carries over into the adjustment.
  if (sw == 0 || sn == 0) {
    if (wp_num) *wp_num = 0;
    if (wp_weight) *wp_weight = 0;
    ls_max_index[0] = ls_max_index[1] = 0;
    ls_max_weight[0] = ls_max_weight[1] = 0;
    return 0;
  }
  uint16_t num_hist[121] = {};
  uint32_t wg_hist[121] = {};
  const bool debug = debug_enable == 1;
  if (debug) std::memset(dis_num_hist, 0, sizeof(dis_num_hist));
  const uint32_t tiles_n = stat_tiles;
  uint64_t srg = 0, sbg = 0, swt = 0;
  uint32_t cnt = 0;
  for (uint32_t c = 0; c < 2; ++c) {
    if (stat_update[c] != 1 || (c + 1) * tiles_n > 4096) continue;
    const uint8_t* wmap = static_cast<const uint8_t*>(wp_weight_map.ptr) + c * tiles_n;
    const uint8_t* pmap = static_cast<const uint8_t*>(wp_point_map.ptr) + c * tiles_n;
    const uint8_t* dmap = wp_dist_map.ptr ? static_cast<const uint8_t*>(wp_dist_map.ptr) + c * tiles_n : nullptr;
    const auto* tl_v = static_cast<const crvwb_grids_val_s*>(wp_tiles.ptr) + c * tiles_n;
    for (uint32_t i = 0; i < tiles_n; ++i) {
      const uint32_t m = pmap[i];
      if (m == 0 || m > ls_num) continue;
      uint32_t a = wmap[i];
      if (!collect2) {
        if (a < th) continue;
      } else if (a < th) {
        if (a <= tl) continue;
        // Fades the lower tier in: just above tl a tile counts with wp_low_tier_gain / 256 of its
        // weight, and near th with nearly all of it. With tl = 40, th = 80 and a gain of 128, a
        // weight of 60 has e = 128 and counts as 45.
        const uint32_t e = (a - tl) * 256u / (th - tl);
        a = (((wp_low_tier_gain * a * (256 - e)) >> 8) + e * a) >> 8;
      }
      const uint32_t org = ls_point_offset[m - 1].rg, obg = ls_point_offset[m - 1].bg;
      num_hist[m] += 1;
      wg_hist[m] += a;
      // The offset of the winning curve point is applied in 1/4096. Two more bits are dropped to
      // keep the 32-bit product small, and the final division restores them.
      srg += uint64_t(a * ((org * tl_v[i].rg) >> 14));
      sbg += uint64_t(a * ((obg * tl_v[i].bg) >> 14));
      swt += a;
      ++cnt;
      if (debug && dmap) dis_num_hist[dmap[i]] += 1;
    }
  }
  if (p->ae_params.algo_log_enable != 0) {
    LLOGI << "[WBALGO]" << " LS max " << ls_max_index[0] << " " << ls_max_index[1];
    for (uint32_t j = 0; j <= ls_num && j < 121; ++j)
      if (num_hist[j] != 0)
        LLOGI << "[WBALGO]" << " j " << j << " " << num_hist[j] << " " << wg_hist[j];
    LLOGI << "[WBALGO]" << " T " << (collect2 ? tl : th) << " S " << cnt << " " << swt;
  }
  // The first pass on new simulation data starts without a ranking, because CrvAwb_SceneSmooth
  // would otherwise boost points according to it.
  if (collect2 && sim_fresh == 1) {
    sim_fresh = 0;
    ls_max_index[0] = ls_max_index[1] = 0;
    ls_max_weight[0] = ls_max_weight[1] = 0;
    ls_max_num[0] = ls_max_num[1] = 0;
  } else {
    uint32_t w1 = 0, w2 = 0;
    uint16_t i1 = 0, i2 = 0, n1 = 0, n2 = 0;
    // Finds the two heaviest points in one pass: a new first pushes the old first into second
    // place. Index 0 has no weight, so it remains as the mark for none.
    for (uint32_t j = 0; j <= ls_num && j < 121; ++j) {
      if (wg_hist[j] > w1) {
        w2 = w1, i2 = i1, n2 = n1;
        w1 = wg_hist[j], i1 = static_cast<uint16_t>(j), n1 = num_hist[j];
      } else if (wg_hist[j] > w2) {
        w2 = wg_hist[j], i2 = static_cast<uint16_t>(j), n2 = num_hist[j];
      }
    }
    ls_max_weight[0] = w1, ls_max_weight[1] = w2;
    ls_max_index[0] = i1, ls_max_index[1] = i2;
    ls_max_num[0] = n1, ls_max_num[1] = n2;
  }
  if (swt != 0 && gain != nullptr) {
    gain->rg = static_cast<uint32_t>((srg << 2) / swt);
    gain->bg = static_cast<uint32_t>((sbg << 2) / swt);
  }
  if (wp_num) *wp_num = cnt;
  if (wp_weight) *wp_weight = static_cast<uint32_t>(swt);
  return 0;
}

// ------------------------------------------------ gain adjustment, gray world

void CorvAWBClass::AdjLookup(uint32_t R, crvwb_gain_s* A, uint32_t* t, uint32_t* k) {
  // Places a red/blue ratio among the five adjustment points. The result is the index k of the
  // upper point and the share t, in 1/1024, of the point below it. Beyond either end the outermost
  // gain applies unchanged.
  if (R <= adj_ratio[0]) {
    *k = 0;
    *t = 1024;  // point k alone
    A->rg = adj_gain[0].rg;
    A->bg = adj_gain[0].bg;
    return;
  }
  if (R >= adj_ratio[4]) {
    *k = 4;
    *t = 0;
    A->rg = adj_gain[4].rg;
    A->bg = adj_gain[4].bg;
    return;
  }
  uint32_t j = 1;
  while (j < 4 && R >= adj_ratio[j]) ++j;
  const uint32_t span = adj_ratio[j] - adj_ratio[j - 1];
  // With ratios 800 and 1000, a value of 850 gives 150 * 1024 / 200 = 768, three quarters for the
  // lower point. An empty interval counts fully for the lower point.
  uint32_t share = span ? (adj_ratio[j] - R) * 1024u / span : 1024u;
  if (share > 1024) share = 1024;
  *k = j;
  *t = share;
  A->rg = (adj_gain[j - 1].rg * share + adj_gain[j].rg * (1024 - share)) >> 10;
  A->bg = (adj_gain[j - 1].bg * share + adj_gain[j].bg * (1024 - share)) >> 10;
}

// Chooses the gain by which the adjustment is looked up and then corrects the measured gain with
// it. The reference can differ from the gain: it may be taken from the strongest light sources and
// mixed with gray world, which keeps the lookup steady while the measured value fluctuates.
int32_t CorvAWBClass::CrvAwb_WbValueAdj(uint8_t chno, crvwb_gain_s* gain, uint32_t s) {
  const crvawb_param_s* p = alg_param;
  if (p == nullptr || gain == nullptr) return 0;
  crvwb_gain_s ref = *gain;
  if (p->adj_calc_by_wp == 1) {
    auto point = [&](uint32_t i) {
      crvwb_gain_s g;
      // The light source's own gain with its scene offset. The argument counts from 1, like the
      // ranking it comes from, so callers must have excluded 0.
      g.rg = ls_point_offset[i - 1].rg * ls_curve[i - 1].wb.rg >> 12;
      g.bg = ls_point_offset[i - 1].bg * ls_curve[i - 1].wb.bg >> 12;
      return g;
    };
    const uint32_t i1 = ls_max_index[0], i2 = ls_max_index[1];
    const uint32_t w1 = ls_max_weight[0], w2 = ls_max_weight[1];
    const bool ok1 = i1 != 0 && w1 != 0 && i1 <= ls_num;
    const bool ok2 = i2 != 0 && w2 != 0 && i2 <= ls_num;
    if (ok1 && ok2) {
      const crvwb_gain_s a = point(i1), b = point(i2);
      ref.rg = static_cast<uint32_t>((uint64_t(a.rg) * w1 + uint64_t(b.rg) * w2) / (uint64_t(w1) + w2));
      ref.bg = static_cast<uint32_t>((uint64_t(a.bg) * w1 + uint64_t(b.bg) * w2) / (uint64_t(w1) + w2));
    } else if (ok1) {
      ref = point(i1);
    } else if (ok2) {
      ref = point(i2);
    }
  }
  const uint32_t G = p->grayworld_region[0].region_weight;
  // grw_add_flag is the outcome of the previous averaging pass, since CrvAwb_Process calls
  // CrvAwb_AddGrayWorld after this method.
  if (grw_add_flag == 1 && s < G) {
    // Fills a weak measurement up to G, but by at least half its own strength. With s = 10 and G =
    // 40 gray world gets 30 parts and the reference 10. CrvAwb_AddGrayWorld uses the same rule for
    // the gain itself.
    const uint32_t M = (s >> 1) > (G - s) ? (s >> 1) : (G - s);
    ref.rg = static_cast<uint32_t>((uint64_t(grw_gain.rg) * M + uint64_t(ref.rg) * s) / (M + s));
    ref.bg = static_cast<uint32_t>((uint64_t(grw_gain.bg) * M + uint64_t(ref.bg) * s) / (M + s));
  }
  if (p->adj_use_mwb != 0 && p->manul_wblut_en == 1) return CrvAwb_WbValueAdjNew(chno, gain, ref);
  return CrvAwb_WbValueAdjOld(chno, gain, ref);
}

int32_t CorvAWBClass::CrvAwb_WbValueAdjOld(uint8_t, crvwb_gain_s* gain, crvwb_gain_s ref) {
  const crvawb_param_s* p = alg_param;
  if (p == nullptr || gain == nullptr || ref.bg == 0) return 0;
  const uint32_t R = (ref.rg << 10) / ref.bg;
  crvwb_gain_s A{};
  uint32_t t = 0, k = 0;
  AdjLookup(R, &A, &t, &k);
  uint32_t C;
  // At the ends a single point supplies the temperature. This test is also what keeps k - 1 from
  // going below 0.
  if (k == 0 || R >= adj_ratio[4])
    C = static_cast<uint32_t>(p->wb_adj_lut[k].ct_val);
  else
    C = (t * uint32_t(p->wb_adj_lut[k - 1].ct_val) + (1024 - t) * uint32_t(p->wb_adj_lut[k].ct_val)) >> 10;
  const crvwb_gain16_s& O = p->fps_param[fps_mode < 10 ? fps_mode : 0].fps_wb_offset;
  // Averaged with the previous value, so half of a step shows at once: 5500 with a new 4500 gives
  // 5000.
  ct_value = static_cast<uint16_t>((ct_value + C) >> 1);
  // Scene adjustment and frame-rate offset are both in 1/4096 and are applied one after the other,
  // each shift keeping the next product small.
  gain->rg = ((gain->rg * A.rg) >> 12) * O.rg >> 12;
  gain->bg = ((gain->bg * A.bg) >> 12) * O.bg >> 12;
  return 0;
}

int32_t CorvAWBClass::CrvAwb_WbValueAdjNew(uint8_t, crvwb_gain_s* gain, crvwb_gain_s ref) {
  const crvawb_param_s* p = alg_param;
  if (p == nullptr || gain == nullptr || ref.bg == 0) return 0;
  const uint32_t R = (ref.rg << 10) / ref.bg;
  crvwb_gain_s A{};
  uint32_t t = 0, k = 0;
  AdjLookup(R, &A, &t, &k);
  // Used for the log line alone; the gain correction already contains the blend.
  const uint32_t dis = (R <= adj_ratio[0] || R >= adj_ratio[4]) ? 0 : t;
  uint32_t C = 0;
  if (p->manul_wblut_en != 0) {
    // A zero first ratio means that the manual ratios have not been filled in yet.
    if (mwb_ratio[0] == 0) CrvAwb_ManulRbRatioInit();
    const uint32_t n = mwb_lut_last < 16 ? mwb_lut_last : 15;
    const uint32_t* M = mwb_ratio;
    const crvwb_manul_wb_s* L = p->manul_wb_lut;
    if (R <= M[0]) {
      C = L[0].ct_val;
    } else if (R >= M[n]) {
      C = L[n].ct_val;
    } else {
      for (uint32_t i = 0; i < n; ++i) {
        if (R < M[i + 1] && M[i + 1] != M[i]) {
          C = static_cast<uint32_t>((uint64_t(R - M[i]) * L[i + 1].ct_val +
                                     uint64_t(M[i + 1] - R) * L[i].ct_val) /
                                    (M[i + 1] - M[i]));
          break;
        }
      }
    }
  }
  const crvwb_gain16_s& O = p->fps_param[fps_mode < 10 ? fps_mode : 0].fps_wb_offset;
  if (p->ae_params.algo_log_enable != 0) {
    LLOGI << "[WBALGO]" << " wb [" << gain->rg << "| " << gain->bg << "]" << " R[ct_ratio " << R
          << "(adj_rg " << ref.rg << "/adj_bg " << ref.bg << ")" << " ratio_dis " << dis << "]"
          << " nct " << C << " adj[r " << A.rg << "|b " << A.bg << "]" << " ofs[rg " << O.rg
          << "|bg " << O.bg << "]";
  }
  ct_value = static_cast<uint16_t>((ct_value + C) >> 1);
  gain->rg = ((gain->rg * A.rg) >> 12) * O.rg >> 12;
  gain->bg = ((gain->bg * A.bg) >> 12) * O.bg >> 12;
  return 0;
}

// Evens out the differences between stages. Each stage sees other tiles, so its gain deviates
// systematically, and using it directly would make the colour swing within a cycle. stage_gain[0]
// holds the result of the complete pass as reference, the other entries the last result of each
// stage.
int32_t CorvAWBClass::CrvAwb_WbValueStageOffset(uint8_t first, uint16_t stage, uint16_t n,
                                                crvwb_gain_s* gain) {
  const crvawb_param_s* p = alg_param;
  if (gain == nullptr) return 0;
  crvwb_gain_s* S = stage_gain;
  // The table holds sixteen stages: counts past it clear only the table, and
  // a stage past it (other than the full pass) has no entry to even out.
  if (first == 1) {
    S[0] = *gain;
    for (uint32_t i = 1; i < n && i < 16; ++i) S[i] = {0, 0};
    return 0;
  }
  if (stage == n) {
    S[0] = *gain;
    return 0;
  }
  if (stage > 15) return 0;
  // An entry still at zero is seeded with the present gain, which makes the first correction of a
  // cycle neutral.
  if (S[0].rg == 0) S[0] = *gain;
  if (S[stage].rg == 0) S[stage] = *gain;
  const uint32_t T = p ? p->stage_jump_thr : 0;
  // Squared in unsigned 32-bit arithmetic: differences above 46340 would
  // overflow a signed product.
  const uint32_t dr = uint32_t(gain->rg) - uint32_t(S[stage].rg), db = uint32_t(gain->bg) - uint32_t(S[stage].bg);
  const uint32_t jump = (dr * dr + db * db) >> 12;
  // A large change is real and not a matter of the stage, so it passes through uncorrected and
  // becomes the new value for this stage.
  if (T != 0 && jump > T) {
    S[stage] = *gain;
    return 0;
  }
  const crvwb_gain_s old = S[stage];
  S[stage] = *gain;
  if (old.rg == 0 || old.bg == 0) return 0;
  // Halves the known deviation of the stage: with a reference of 6000, an old stage value of 5800
  // and a new one of 5800 the corrected part is 6000, and the mean of both is 5900.
  gain->rg = (gain->rg * S[0].rg / old.rg + gain->rg) >> 1;
  gain->bg = (gain->bg * S[0].bg / old.bg + gain->bg) >> 1;
  return 0;
}

// Supports a weak white-point result with the gray-world gain and returns the new strength. If
// region checks are on, gray world has to lie in one of the listed gain and brightness windows.
// The first window that fits may bring its own weight and calibration.
uint32_t CorvAWBClass::CrvAwb_AddGrayWorld(uint32_t s, crvwb_gain_s* gain) {
  const crvawb_param_s* p = alg_param;
  if (p == nullptr || gain == nullptr) return s;
  uint32_t G = grw_weight;
  bool allowed = true;
  const crvawb_grwd_region_s* match = nullptr;
  if (p->grayworld_region[0].enable == 1) {
    allowed = false;
    for (const crvawb_grwd_region_s& r : p->grayworld_region) {
      // The list ends at the first entry that is not enabled, so active windows have to stand at
      // the front.
      if (r.enable != 1) break;
      if (r.wb_bottom.rg < grw_gain.rg && grw_gain.rg < r.wb_top.rg && r.wb_bottom.bg < grw_gain.bg &&
          grw_gain.bg < r.wb_top.bg && r.ev_min < ev_curr && ev_curr < r.ev_max) {
        match = &r;
        if (r.region_weight != 0) G = r.region_weight;
        allowed = true;
        break;
      }
    }
  }
  uint32_t result = s;
  if (allowed && s < G && grw_confidence != 0) {
    // With s = 20 and G = 60 gray world gets M = 40, and the strength rises to 60. A strength just
    // below G still gives gray world half as much as the measurement.
    const uint32_t M = (s >> 1) > (G - s) ? (s >> 1) : (G - s);
    uint64_t gr = grw_gain.rg, gb = grw_gain.bg;
    if (match != nullptr) {
      gr = gr * match->wb_calib.rg >> 12;
      gb = gb * match->wb_calib.bg >> 12;
    }
    gain->rg = static_cast<uint32_t>((uint64_t(s) * gain->rg + M * gr) / (s + M));
    gain->bg = static_cast<uint32_t>((uint64_t(s) * gain->bg + M * gb) / (s + M));
    grw_add_flag = 1;
    grw_hold_cnt = 0;
    result = s + M;
  } else {
    grw_add_flag = 0;
  }
  if ((vin_active_id & 0xFF) <= 1) {
    uint32_t rg = 0, bg = 0;
    // CrvAwb_GetCurrWbGain also files the current gain into its history, so each call here moves
    // the averaging on by one entry.
    CrvAwb_GetCurrWbGain(&rg, &bg);
    under_water_status = (match != nullptr && p->underwater_info.rg < rg) ? 1 : 0;
  }
  return result;
}

int32_t CorvAWBClass::CrvAwb_OutGrayWorldCal(uint32_t chno) {
  if (chno > 1) return -1;
  const crvawb_param_s* p = alg_param;
  if (p == nullptr || p->grw_hold_wp_thr == 0 || p->grw_hold_frames == 0) return 0;
  // Gray world has just dropped out. For the next grw_hold_frames frames the convergence is held
  // in its fast mode, provided enough white points are present, so that the picture recovers
  // quickly.
  if (grw_add_flag == 0 && prev_add_gray_world == 1) {
    grw_hold_cnt = static_cast<uint8_t>(p->grw_hold_frames - 1);
    grw_hold_flag = wp_count > p->grw_hold_wp_thr ? 1 : 0;
  } else if (grw_hold_cnt != 0) {
    grw_hold_cnt -= 1;
    grw_hold_flag = wp_count > p->grw_hold_wp_thr ? 1 : 0;
  } else {
    grw_hold_flag = 0;
  }
  // Remembered for the edge detection above, and therefore written last.
  prev_add_gray_world = grw_add_flag;
  return 0;
}

int32_t CorvAWBClass::CrvAwb_NextGainByGrayWorld(crvawb_args_s* args, float* rg, float* bg) {
  const crvawb_param_s* p = alg_param;
  if (args == nullptr || rg == nullptr || bg == nullptr) return 0;
  bool near = false;
  // Gray world is trusted as a starting gain if it lies near any light source of the curve; the
  // loop stops at the first one close enough.
  for (uint32_t j = 0; j < ls_num && !near; ++j) {
    near = CrvAwb_GetPointDistance(static_cast<uint16_t>(grw_gain.rg), static_cast<uint16_t>(grw_gain.bg),
                                   static_cast<uint16_t>(ls_curve[j].wb.rg),
                                   static_cast<uint16_t>(ls_curve[j].wb.bg)) < wp_distance_limit;
  }
  if (near && p != nullptr) {
    *rg = static_cast<float>((grw_gain.rg + p->wb_init.rg) >> 1);
    *bg = static_cast<float>((grw_gain.bg + p->wb_init.bg) >> 1);
  } else {
    *rg = static_cast<float>(args->rg);
    *bg = static_cast<float>(args->bg);
  }
  return 0;
}

int32_t CorvAWBClass::CrvAwb_SetUnderWaterStatus(uint32_t chno, uint32_t on) {
  if (chno > 1) return -1;
  uint32_t rg = 0, bg = 0;
  CrvAwb_GetCurrWbGain(&rg, &bg);
  under_water_status = (on == 1 && alg_param != nullptr && alg_param->underwater_info.rg < rg) ? 1 : 0;
  return 0;
}

uint8_t CorvAWBClass::CrvAwb_GetCurrActiveVin() { return static_cast<uint8_t>(vin_active_id & 0xFF); }

uint32_t CorvAWBClass::CrvAwb_ChnoProcessRestart(uint32_t chno) {
  return (stat_chno_count == 1 || chno == stat_chno_calc) ? 1 : 0;
}

// Returns a weighted mean of the last up to ten gains, not the latest one. Each call first stores
// curr_gain in the ring, so the method changes state and how often it is called matters.
uint32_t CorvAWBClass::CrvAwb_GetCurrWbGain(uint32_t* out_rg, uint32_t* out_bg) {
  if (out_rg == nullptr || out_bg == nullptr) return kFail;
  const crvawb_param_s* p = alg_param;
  gain_hist[gain_hist_idx % 10] = curr_gain;
  gain_hist_idx = static_cast<uint16_t>((gain_hist_idx + 1) % 10);
  effective_size = effective_size + 1 < 10 ? effective_size + 1 : 10;
  uint32_t sum_rg = 0, sum_bg = 0, total = 0;
  for (int32_t j = 0; j < effective_size; ++j) {
    // Counts back from the newest entry. After storing at slot 2 the index is 3, so j = 0 reads (3
    // + 9) % 10 = 2. Without parameters the newest gain alone gets a weight.
    const uint32_t e = (gain_hist_idx + 9u - uint32_t(j)) % 10u;
    const uint32_t w = p ? p->curr_wb_weight[j] : (j == 0 ? 1u : 0u);
    sum_rg += w * gain_hist[e].rg;
    sum_bg += w * gain_hist[e].bg;
    total += w;
    if (p && p->ae_params.algo_log_enable != 0) {
      LLOGI << "[WBALGO]" << " idx=" << e << ", effective_size=" << effective_size << " wb[rg="
            << gain_hist[e].rg << "|bg=" << gain_hist[e].bg << "]" << " result1[rg=" << sum_rg
            << "|bg=" << sum_bg << "]" << ", weight[" << j << "]=" << w << " total_weight=" << total;
    }
  }
  const uint32_t rg = total ? sum_rg / total : 0, bg = total ? sum_bg / total : 0;
  if (p && p->ae_params.algo_log_enable != 0)
    LLOGI << "[WBALGO]" << " result1[" << curr_gain.rg << "|" << curr_gain.bg << "]" << " result2["
          << rg << "|" << bg << "]";
  *out_rg = rg;
  *out_bg = bg;
  return 0;
}

// --------------------------------------------------- EV scene and smoothing

uint8_t CorvAWBClass::CrvAwb_SceneDecision(float E) {
  const crvawb_param_s* p = alg_param;
  if (p == nullptr) return scene_state;
  const float(*T)[2] = p->scene_thr;
  // Brightness scene with hysteresis: each state has a lower and an upper limit, and one call
  // moves by one state at most. The limits of neighbouring states should overlap, so that a value
  // near the border does not make the state flicker.
  switch (scene_state) {
    case 0:
      if (E > T[0][1]) scene_state = 1;
      break;
    case 1:
      if (E < T[1][0]) scene_state = 0;
      else if (E > T[1][1]) scene_state = 2;
      break;
    case 2:
      if (E < T[2][0]) scene_state = 1;
      else if (E > T[2][1]) scene_state = 3;
      break;
    case 3:
      if (E < T[3][0]) scene_state = 2;
      break;
    default:
      break;
  }
  return scene_state;
}

// Blends all scene-dependent settings between two neighbouring scenes and stores the results in
// members that the search, averaging and adjustment read. It must therefore run after
// CrvAwb_SceneDecision and before the search of the same frame.
int32_t CorvAWBClass::CrvAwb_SceneSmooth(uint8_t force, float E, uint8_t state) {
  crvawb_param_s* p = alg_param;
  if (p == nullptr) return 0;
  if (state > 3) state = 3;
  // Brightness is compared in quarter steps. If neither it, the scene nor the two leading light
  // sources changed, the earlier blend is still valid and the work is skipped.
  const int32_t ev4 = static_cast<int32_t>(E * 4);
  const uint8_t m0 = static_cast<uint8_t>(ls_max_index[0]), m1 = static_cast<uint8_t>(ls_max_index[1]);
  if (force == 0 && ev4 == ss_ev_prev && state == ss_sc_prev && m0 == ss_ls_max_prev[0] &&
      m1 == ss_ls_max_prev[1])
    return 0;
  ss_ev_prev = ev4;
  ss_sc_prev = state;
  ss_ls_max_prev[0] = m0;
  ss_ls_max_prev[1] = m1;
  const float(*T)[2] = p->scene_thr;
  // s is the darker scene of the pair. Being in a state but still under the upper limit of the one
  // below means that the blend lies between that lower state and this one.
  uint32_t s = state == 0 ? 0 : (E < T[state - 1][1] ? state - 1u : state);
  // Share of state s + 1, 1024 = all of it; k0/k1 the two states.
  uint32_t k0 = s, k1 = s, a = 0;
  // Outside the transition range, in the brightest scene and during warm-up a single scene applies
  // without a blend.
  if (s == 3 || E < T[s][0] || frame_cnt <= p->scene_blend_warmup) {
    k0 = k1 = s;
  } else if (E > T[s][1]) {
    k0 = k1 = s + 1;
  } else {
    k1 = s + 1;
    const float L = s == 0 ? T[0][0] : T[s - 1][1];
    const float U = T[s][1];
    const int32_t W = L != 0.0f ? static_cast<int32_t>(E * 256 / L - 256) : 0;
    const int32_t V = (E != 0.0f ? static_cast<int32_t>(U / E * 256 - 256) : 0) + W;
    if (V == 0) {
      a = 1024;
    } else {
      // Share of the brighter scene from the relative distances to both limits. With limits 4 and
      // 8 and a brightness of 6, W = 128 and V = 85 + 128 = 213, so the share is 615 of 1024,
      // about 60 percent.
      a = static_cast<uint32_t>(W * 1024) / static_cast<uint32_t>(V);
    }
    if (a > 1024) a = 1024;
  }
  // Rounded blend: 10 and 20 with a share of 615 give 16. If both scenes are the same the value is
  // passed on exactly.
  auto mix = [&](uint32_t x0, uint32_t x1) -> uint32_t {
    if (k0 == k1) return x0;
    return static_cast<uint32_t>((uint64_t(x0) * (1024 - a) + uint64_t(x1) * a + 512) >> 10);
  };
  const bool boost = p->ls_max_weight_gain != 0 && ls_max_index[0] != 0 && simulation_mode == 0;
  for (uint32_t j = 0; j < ls_num; ++j) {
    const crvwb_ls_s& pt = ls_curve[j];
    uint32_t w = mix(pt.weight[k0], pt.weight[k1]);
    if (boost) {
      // The ranking of the last averaging pass feeds back: its two leading points get their own
      // gains in sixteenths, all others a third one. This makes the chosen light source more
      // stable. It is off in simulation, where frames should not influence each other this way.
      const uint32_t g = (j + 1 == ls_max_index[0])   ? p->ls_max_weight_gain
                         : (j + 1 == ls_max_index[1]) ? p->ls_second_weight_gain
                                                      : p->ls_other_weight_gain;
      w = w * g >> 4;
    }
    ls_point_weight[j] = w;
    uint32_t org = mix(pt.wb_offset[k0].rg, pt.wb_offset[k1].rg);
    uint32_t obg = mix(pt.wb_offset[k0].bg, pt.wb_offset[k1].bg);
    // An offset of 0 stands for none and is turned into 4096, the neutral factor; a real zero
    // would erase the gain.
    ls_point_offset[j].rg = org ? org : 4096;
    ls_point_offset[j].bg = obg ? obg : 4096;
  }
  const uint32_t rm = p->ls_remove_num < 4 ? p->ls_remove_num : 4;
  for (uint32_t i = 0; i < rm; ++i) ls_remove_weight[i] = mix(ls_remove[i].weight[k0], ls_remove[i].weight[k1]);
  for (int i = 0; i < 5; ++i) {
    adj_gain[i].rg = mix(p->wb_adj_lut[i].adj[k0].rg, p->wb_adj_lut[i].adj[k1].rg);
    adj_gain[i].bg = mix(p->wb_adj_lut[i].adj[k0].bg, p->wb_adj_lut[i].adj[k1].bg);
  }
  const uint32_t ln = p->luma_weight_num == 0 || p->luma_weight_num > 64 ? 64 : p->luma_weight_num;
  for (uint32_t i = 0; i < ln; ++i)
    luma_weight[i] = static_cast<uint8_t>(mix(p->luma_weight_lut[k0][i], p->luma_weight_lut[k1][i]));
  const crvawb_level_param_s& lv = p->level;
  const uint64_t P = stat_tiles_all, M = wp_weight_max;
  // The table holds shares of the grid in 1/1024: a value of 100 on 3072 tiles asks for 300. The
  // sum thresholds are additionally scaled by the largest weight.
  wp_num_thr = static_cast<uint32_t>(mix(lv.wp_num_thr_lut[k0], lv.wp_num_thr_lut[k1]) * P >> 10);
  wp_sum_thr = static_cast<uint32_t>(mix(lv.wp_sum_thr_lut[k0], lv.wp_sum_thr_lut[k1]) * (M * P) >> 10);
  wp_num_thr2 = static_cast<uint32_t>(mix(lv.wp_num_thr2_lut[k0], lv.wp_num_thr2_lut[k1]) * P >> 10);
  wp_sum_thr2 = static_cast<uint32_t>(mix(lv.wp_sum_thr2_lut[k0], lv.wp_sum_thr2_lut[k1]) * (M * P) >> 10);
  grw_weight = static_cast<uint16_t>(mix(lv.grw_weight_lut[k0], lv.grw_weight_lut[k1]));
  wp_weight_floor = static_cast<uint16_t>(mix(lv.wp_weight_floor_lut[k0], lv.wp_weight_floor_lut[k1]));
  wp_weight_gate = static_cast<uint16_t>(mix(lv.wp_weight_gate_lut[k0], lv.wp_weight_gate_lut[k1]));
  wp_thr_high_max = static_cast<uint16_t>(mix(lv.wp_thr_high_max_lut[k0], lv.wp_thr_high_max_lut[k1]));
  wp_collect2_level = static_cast<uint16_t>(mix(lv.wp_collect2_level_lut[k0], lv.wp_collect2_level_lut[k1]));
  wp_low_tier_gain = static_cast<uint16_t>(mix(lv.wp_low_tier_gain_lut[k0], lv.wp_low_tier_gain_lut[k1]));
  const uint32_t low = mix(lv.wp_thr_low_max_lut[k0], lv.wp_thr_low_max_lut[k1]);
  // A zero low-tier limit falls back to the limit of the upper tier, which must have been set
  // before.
  wp_thr_low_max = static_cast<uint16_t>(low != 0 ? low : wp_thr_high_max);
  return 0;
}

// ------------------------------------- convergence rate, lock and frame skip

namespace {

// Change between two gain pairs, 4096 for equal pairs.
uint32_t Change(uint32_t ar, uint32_t ab, uint32_t br, uint32_t bb) {
  const uint64_t rmax = ar > br ? ar : br, rmin = ar > br ? br : ar;
  const uint64_t bmax = ab > bb ? ab : bb, bmin = ab > bb ? bb : ab;
  if (rmin == 0 || bmin == 0) return 0;
  // Multiplies both channel ratios, with 4096 for no change: 5000 against 4000 in one channel and
  // equal values in the other give 5120. A zero gain yields 0 and so reads as below any threshold.
  return static_cast<uint32_t>(((rmax << 12) / rmin) * bmax / bmin);
}

}  // namespace

// Sorts the white-point strength into four classes after averaging it with the last three values.
// An empty history is filled with the first value. Three values of 20 followed by 100 average to
// 40, class 1. Each call moves the history on.
uint32_t CorvAWBClass::StrengthClass(uint32_t s) {
  uint32_t a;
  if (cv_wg_hist[0] != 0) {
    a = (cv_wg_hist[1] + cv_wg_hist[2] + cv_wg_hist[3] + s) >> 2;
    cv_wg_hist[0] = cv_wg_hist[1];
    cv_wg_hist[1] = cv_wg_hist[2];
    cv_wg_hist[2] = cv_wg_hist[3];
    cv_wg_hist[3] = s;
  } else {
    a = s;
    for (uint32_t& w : cv_wg_hist) w = s;
  }
  return a < 32 ? 0 : a < 64 ? 1 : a < 128 ? 2 : 3;
}

uint8_t CorvAWBClass::CrvAwb_GetConverAdjRatio(uint32_t s) {
  const uint32_t c = StrengthClass(s);
  return alg_param ? alg_param->conver_adj_lut[c] : 0;
}

// Computes how much of the new gain enters per averaging, in 1/256, and returns it as 1..255. The
// rate grows with the frame skip, as fewer results arrive then, and is modified by scene
// stability, video modes and strength. During start-up and in simulation it is fixed at one half.
uint32_t CorvAWBClass::CrvAwb_ConverRateCalc(uint32_t s, uint8_t fps, crvwb_gain_s* target) {
  const crvawb_param_s* p = alg_param;
  if (p == nullptr) return curr_converrate >> 8;
  if (simulation_mode || frame_cnt < p->init_full_frames) {
    curr_converrate = 32768;
    return 128;
  }
  const crvawb_fps_param_s& f = p->fps_param[fps < 10 ? fps : 0];
  const uint32_t n = frame_skip + 2u;
  // Stored rates carry 8 extra bits. A configured 10 without frame skip gives 2 * 10 * 256 * 0.5 =
  // 2560, which is returned as 10.
  const uint32_t x = static_cast<uint32_t>(n * f.conver_rate[conver_mode ? 1 : 0] * 256 * 0.5);
  uint32_t rate;
  // During a capture the plain rate applies at once, without the slowing factors and without the
  // smoothing below.
  if (capture_state == 1) {
    rate = x;
  } else {
    uint32_t g = video_lock_disable == 1 ? x * 3 >> 2 : x;
    if (capture_state == 0) {
      // A swinging light slows the convergence; the factor for a mix of two sources is used when
      // there is no swinging. Both are in 1/256.
      if (shake_flag == 1) g = g * p->shake_conver_gain >> 8;
      else if (blend_lock == 1) g = g * p->blend_conver_gain >> 8;
    }
    if (video_time_lapse_mode) g = g * (p->lapse_conver_gain ? p->lapse_conver_gain : 256u) >> 8;
    if (video_time_shift_mode && p->shift_conver_gain != 0) g = g * p->shift_conver_gain >> 8;
    const uint32_t c = StrengthClass(s);
    uint32_t o = g * p->conver_adj_lut[c] >> 8;
    // After gray world ends, the fast rate replaces all modifiers so that the picture leaves the
    // gray-world colour quickly. The following underwater case does the same when the target lies
    // far below the current red gain.
    if (grw_hold_flag == 1) {
      conver_mode = 1;
      o = f.conver_rate[1] * n * 128;
    }
    if (under_water_status == 1 && target != nullptr && curr_gain.rg > target->rg + 2000) {
      conver_mode = 1;
      o = f.conver_rate[1] * n * 128;
    }
    // The rate itself is low-pass filtered, conver_rate_mix / 256 being the share of the new
    // value, so the speed of adaptation does not jump.
    rate = ((256u - p->conver_rate_mix) * curr_converrate + o * p->conver_rate_mix) >> 8;
  }
  // Keeps the returned value within 1..255: at least a little progress, and a share below 1 so
  // that the old gain retains some weight.
  if (rate < 256) rate = 256;
  if (rate > 65280) rate = 65280;
  curr_converrate = static_cast<uint16_t>(rate);
  return rate >> 8;
}

int32_t CorvAWBClass::CrvAwb_ConverModeChange(crvwb_gain_s* target, uint32_t rg_prev,
                                              uint32_t bg_prev, float s) {
  const crvawb_param_s* p = alg_param;
  if (p == nullptr || target == nullptr) return 0;
  if (frame_cnt < p->init_full_frames || simulation_mode) {
    conver_mode = 1;
  } else if (blend_lock == 1) {
    conver_mode = 0;
  } else {
    // Strength up to 32 is too weak to judge a change. Using the lower threshold itself then
    // leaves the mode as it is, because neither comparison below is met when the thresholds are in
    // order.
    const uint32_t m = s > 32.0f ? Change(target->rg, target->bg, rg_prev, bg_prev) : p->conver_thr_low;
    if (m < p->conver_thr_low) conver_mode = 0;
    else if (m > p->conver_thr_high) conver_mode = 1;
  }
  return 0;
}

// Detects a scene lit by two different sources of similar strength. While it is locked the engine
// converges slowly, so it does not swing between the two.
uint8_t CorvAWBClass::CrvAwb_LightSourceBlendCheck(uint8_t reset, uint8_t fps) {
  const crvawb_param_s* p = alg_param;
  if (reset == 1) {
    blend_lock = 0;
    bl_locked_cnt = bl_unlock_cnt = 0;
    return 0;
  }
  if (p == nullptr) return blend_lock;
  if (bl_intvl_count < p->fps_param[fps < 10 ? fps : 0].ls_check_intvl) {
    bl_intvl_count += 1;
    return 0;
  }
  uint32_t f = 0;
  const uint32_t w1 = ls_max_weight[0], w2 = ls_max_weight[1];
  const uint32_t i1 = ls_max_index[0], i2 = ls_max_index[1];
  // The second source must be comparable to the first: a limit of 32 sixteenths accepts it from
  // about half the first one's weight. 300 and 200 give 24 and pass. The index tests exclude
  // missing points.
  if (w2 != 0 && w1 * 16 / w2 < p->ls_blend_weight_ratio && i1 >= 1 && i2 >= 1 && i1 <= ls_num &&
      i2 <= ls_num) {
    const crvwb_gain_s a = ls_curve[i1 - 1].wb, b = ls_curve[i2 - 1].wb;
    f = Change(a.rg ? a.rg : 1, a.bg ? a.bg : 1, b.rg ? b.rg : 1, b.bg ? b.bg : 1);
  }
  if (blend_lock == 1) {
    // Separate thresholds and counters for entering and leaving avoid flicker. A frame that
    // contradicts the pending change sets the counter back to 0, so the frames have to be
    // consecutive.
    if (f >= p->ls_blend_off_thr) {
      bl_unlock_cnt = 0;
    } else if (++bl_unlock_cnt > p->ls_blend_off_cnt) {
      blend_lock = 0;
      bl_unlock_cnt = 0;
    }
  } else {
    if (f > p->ls_blend_on_thr) {
      if (++bl_locked_cnt > p->ls_blend_on_cnt) {
        blend_lock = 1;
        bl_locked_cnt = 0;
      }
    } else {
      bl_locked_cnt = 0;
    }
  }
  return blend_lock;
}

// Detects a colour that swings back and forth by watching the red/blue ratio. Each checked frame
// is recorded as up, down or steady, and a change of direction and back within the history raises
// the flag.
uint8_t CorvAWBClass::CrvAwb_LightSourceShakeCheck(uint8_t reset, uint8_t fps, uint32_t ratio) {
  const crvawb_param_s* p = alg_param;
  if (reset == 1) {
    shake_flag = 0;
    std::memset(sh_flag_hist, 0, sizeof(sh_flag_hist));
    sh_shake_count = sh_intvl_count = 0;
    sh_ratio_prev = ratio;
    return 0;
  }
  if (p == nullptr) return shake_flag;
  if (sh_intvl_count < p->fps_param[fps < 10 ? fps : 0].ls_check_intvl) {
    sh_intvl_count += 1;
    return 0;
  }
  sh_intvl_count = 0;
  std::memmove(sh_flag_hist + 1, sh_flag_hist, sizeof(sh_flag_hist) - 1);
  const uint32_t thr = p->shake_ratio_thr;
  // 1 is a rise, 2 a fall, 0 a change within the threshold. The threshold is added on the smaller
  // side, so the unsigned values cannot go below zero.
  sh_flag_hist[0] = ratio > sh_ratio_prev + thr ? 1 : (ratio + thr < sh_ratio_prev ? 2 : 0);
  if (sh_flag_hist[0] != 0) {
    // The newest change is matched against older ones: first one of the opposite kind, then one of
    // the same kind before that. Read from the newest, 1, 0, 2, 0, 1 is a swing.
    const uint8_t first = sh_flag_hist[0] == 1 ? 2 : 1;  // looked for first, then the new kind
    bool seen = false;
    for (int i = 1; i <= 46; ++i) {
      if (!seen && sh_flag_hist[i] == first) {
        seen = true;
      } else if (seen && sh_flag_hist[i] == sh_flag_hist[0]) {
        shake_flag = 1;
        sh_shake_count = 0;
        break;
      }
    }
  }
  sh_ratio_prev = ratio;
  if (shake_flag == 1) {
    // The flag drops after shake_hold_frames checks without a new swing, as each detected swing
    // restarts the count.
    if (++sh_shake_count > p->shake_hold_frames) {
      shake_flag = 0;
      sh_shake_count = 0;
    }
  }
  return shake_flag;
}

int32_t CorvAWBClass::CrvAwb_LockSemGive(uint32_t chno, uint32_t arg) {
  if (lock_sem_created == 0) {
    CrvPlf_Print("%s awb process not create.", "CrvAwb_LockSemGive");
    return -1;
  }
  // Just the arguments are noted; nothing is woken, since the engine runs on its caller's thread.
  lock_chno = chno;
  lock_arg = arg;
  return 0;
}

// Decides whether the output gain follows the smoothed gain or stays locked. State 1 is following,
// state 2 locked. Locking takes a number of calm frames, unlocking a number of frames with a clear
// change, so the colour rests on a still scene.
int32_t CorvAWBClass::CrvAwb_GetLockState(uint8_t reset, crvawb_args_s* args, uint32_t rg,
                                          uint32_t bg, float s, uint8_t fps) {
  const crvawb_param_s* p = alg_param;
  if (reset == 1) {
    process_state = 0;
    lk_locked_cnt = lk_unlock_cnt = 0;
    return 0;
  }
  if (p == nullptr || args == nullptr) return 0;
  const uint32_t K = p->fps_param[fps < 10 ? fps : 0].lock_cnt_thr;
  uint32_t m;
  if (rg > 0 && bg > 0 && s > 0.0f)
    m = (args->rg == 0 || args->bg == 0) ? 0 : Change(rg, bg, args->rg, args->bg);
  else
    m = p->lock_thr;
  // With missing gains or no strength the change is set to the lock threshold itself, which counts
  // as calm. A scene without white points can therefore still lock.
  uint8_t h;
  // Modes that must not lock keep following in every frame, apart from captures.
  if ((video_lock_disable == 1 || video_time_lapse_mode == 1) && capture_state != 1) {
    process_state = 1;
    lk_locked_cnt = 0;
    h = 1;
  } else if (process_state == 2) {
    if (m <= p->unlock_thr) {
      lk_unlock_cnt = 0;
      h = 2;
    } else if (p->unlock_thr <= 4096) {
      process_state = 1;
      h = 1;
    } else {
      const float q = static_cast<float>(m - 4096) / static_cast<float>(p->unlock_thr - 4096);
      // Larger deviations unlock faster, but strongly damped. The quotient is above 1 here, so at
      // least 1 is added per frame; with truncation it takes a deviation of roughly a hundred
      // times the margin to add 2.
      lk_unlock_cnt = static_cast<uint32_t>(double(lk_unlock_cnt) + std::pow(double(q), 0.15));
      if (lk_unlock_cnt > K) {
        process_state = 1;
        lk_unlock_cnt = 0;
      }
      h = process_state;
    }
  } else {
    process_state = 1;
    if (m > p->lock_thr) {
      lk_locked_cnt = 0;
      // Calm frames have to be consecutive, and more than K are needed: with K = 10 the eleventh
      // one locks.
      h = 1;
    } else if (++lk_locked_cnt > K) {
      lk_locked_cnt = 0;
      process_state = 2;
      CrvAwb_LockSemGive(0, 0);
      h = 2;
    } else {
      h = 1;
    }
  }
  args->lock_state = h;
  // In a capture the output follows the smoothed gain even if locked. The capture's own lock state
  // mirrors the normal one for the first capture_lock_frames frames and is then set to locked
  // once.
  if (capture_state == 1) {
    if (frame_cnt < p->capture_lock_frames + capture_frame) {
      args->capture_lock = h;
    } else if (!capture_lock_given) {
      capture_lock_given = 1;
      args->capture_lock = 2;
      CrvAwb_LockSemGive(0, 0);
    }
    args->rg = rg;
    // Outside captures a locked state leaves args untouched, and this is what freezes the output.
    args->bg = bg;
  } else if (h != 2) {
    args->rg = rg;
    args->bg = bg;
  }
  return 0;
}

int32_t CorvAWBClass::CrvAwb_SkipGainLimit(crvawb_args_s*, float* step_rg, float* step_bg) {
  if (step_rg == nullptr || step_bg == nullptr) return 0;
  const float L = (alg_param && alg_param->gain_step_max) ? float(alg_param->gain_step_max) : 1000.0f;
  const float m = std::fabs(*step_rg) > std::fabs(*step_bg) ? std::fabs(*step_rg) : std::fabs(*step_bg);
  // Both steps shrink by the same factor, so the colour moves in the same direction, only slower:
  // steps of 1500 and 600 with a limit of 1000 become 1000 and 400.
  if (m > L) {
    *step_rg = *step_rg * (L / m);
    *step_bg = *step_bg * (L / m);
  }
  return 0;
}

// While locked the output stands still and the smoothed gain may have drifted. If the two differ
// by about 3 percent (4219 / 4096) the smoothing restarts from the output gain, so that unlocking
// causes no jump. A return value of 1 reports the restart.
int32_t CorvAWBClass::CrvAwb_LastGainReset(crvawb_args_s* args, float* rp, float* bp) {
  if (args == nullptr || rp == nullptr || bp == nullptr || process_state != 2) return 0;
  const float r = float(args->rg), b = float(args->bg);
  float q;
  if (r == 0.0f) q = *rp != 0.0f ? r * 4096 / *rp : 0.0f;
  else q = 4096.0f * (r > *rp ? r : *rp) / (r < *rp ? r : *rp);
  // A smoothed gain of 0 (or one tiny beside the new gain) makes a change
  // past 32 bits: it saturates instead of wrapping to a small value.
  const uint32_t qi = q < 4294967296.0f ? static_cast<uint32_t>(q) : 0xFFFFFFFFu;
  const float mn = b < *bp ? b : *bp, mx = b > *bp ? b : *bp;
  const float c = b == 0.0f ? 0.0f : mx * float(qi) / mn;
  // The truncated change is above 4218 exactly when c is at least 4219.
  if (c >= 4219.0f) {
    *rp = r;
    *bp = b;
    return 1;
  }
  return 0;
}

// Matches the length of the cycle to the work. Distance computations per cycle divided by its
// frames give the load per frame. It moves to a longer cycle if even that would exceed the budget,
// and to a shorter one if that would stay clearly below it.
int32_t CorvAWBClass::CrvAwb_FrameSkipAdj(uint8_t fps) {
  const crvawb_param_s* p = alg_param;
  if (p == nullptr) return 0;
  const uint32_t L = p->fps_param[fps < 10 ? fps : 0].frame_skip_load;
  if (L == 0) return 0;
  uint32_t k = calc_ratio_scale;
  if (video_lock_disable == 1) k = k * 3 / 2;
  const uint32_t V = wp_visit_num;
  uint32_t i = frame_skip_idx < 12 ? frame_skip_idx : 11;
  auto D = [&](uint32_t j) -> uint32_t { return frame_skip_table[j].cycle_frames; };
  bool up = false;
  // For a budget of 10 and a scale of 64 the bar is 650. With 8000 computations and 8 frames in
  // the next longer cycle the value is 2000, so the index goes up. The scale minus 1 in the
  // opposite test leaves a small gap against toggling.
  if (i < frame_skip_idx_max && i + 1 < 12 && D(i + 1) != 0 && L * (k + 1) < (V / D(i + 1)) * 2) {
    ++i;
    up = true;
  }
  if ((up || i != 0) && i >= 1 && D(i - 1) != 0 && (V / D(i - 1)) * 2 < L * (k - 1)) --i;
  frame_skip_idx = static_cast<uint8_t>(i);
  frame_skip = frame_skip_table[i].frame_skip;
  stage_rows = frame_skip_table[i].stage_rows;
  stage_cols = frame_skip_table[i].stage_cols;
  return 0;
}

// ---------------------------------------------------------- per-frame pass

namespace {

uint16_t Rd16(const uint8_t* b, size_t at) {
  uint16_t v;
  // Copied bytewise, because the offset need not be aligned for a direct 16-bit read. The value is
  // taken in the machine's byte order.
  std::memcpy(&v, b + at, 2);
  return v;
}

uint32_t Rd32(const uint8_t* b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b + at, 4);
  return v;
}

// 4096 tiles of 20 bytes, the largest grid the engine accepts.
constexpr uint32_t kTileBufBytes = 81920;

}  // namespace

int32_t CorvAWBClass::CrvAwb_CfaStat_Give(const crvawb_cfa_stat_s* block) {
  if (block == nullptr) return 0;
  const uint8_t ch = block->header[238];
  // Files the pointer, not the contents, so the block must stay valid until the tiles have been
  // read. Channels whose attributes do not select them are ignored without an error.
  if (ch <= 15 && (fov_attr[ch] & 0xF) == 0xC) cfa_stat[ch] = const_cast<crvawb_cfa_stat_s*>(block);
  return 0;
}

int32_t CorvAWBClass::CrvAwb_CfaStat_Take(void** out) {
  if (out == nullptr) return 0;
  for (uint32_t ch = 0; ch < 16; ++ch) {
    // Entries of channels that do not qualify are left alone, so the caller has to clear the array
    // beforehand. Taking a block does not remove it.
    if ((fov_attr[ch] & 0x80000F) == 0x80000C) {
      out[ch] = cfa_stat[ch];
      cfa_stat_last = ch;
    }
  }
  return 0;
}

int32_t CorvAWBClass::CrvAwb_SetEvCurr(float ev) {
  ev_curr = ev;
  return 0;
}

// Prepares a frame for CrvAwb_Process: hands out the last result as starting gain and converts the
// filed statistics into tiles. It works on channel 0 alone.
uint32_t CorvAWBClass::CrvAAA_Awb_AlgDataPrepare(uint32_t chno, uint32_t unused, crvawb_args_s* args) {
  const crvawb_param_s* p = alg_param;
  if (result_gain.rg == 0 || result_gain.bg == 0) result_gain = p ? p->wb_init : crvwb_gain_s{4096, 4096};
  if (args != nullptr) {
    args->rg = result_gain.rg;
    args->bg = result_gain.bg;
  }
  const bool fast = conver_mode == 1 && fast_calc == 1;
  // Between two stages no new statistics are needed when they come through the interface, so the
  // tiles of the running stage stay unchanged and its parts fit together.
  if (p != nullptr && frame_cnt != calc_frame && frame_cnt >= p->init_full_frames && !fast &&
      p->stat_data_from_api == 1)
    return 0;
  stat_chno_count = 1;
  _ZEDE_DSP_IMG_WB_GAIN_s_ gain{};
  CrvAAA_Awb_CfaDataPrepare(chno, unused, 0, &awb_tiles_info, &gain);
  const crv_awb_tites_info_t& t = awb_tiles_info;
  if (t.tiles != nullptr && t.rows != 0 && t.cols != 0) {
    // Another grid size invalidates the work done for the old one; the next CrvAwb_Process goes
    // through its initialisation again.
    if (t.cols != stat_cols || t.rows != stat_rows) process_init_done = 0;
    stat_cols = t.cols;
    stat_rows = t.rows;
    stat_tiles = static_cast<uint16_t>(t.cols * t.rows);
    stat_tiles_all = static_cast<uint16_t>(stat_tiles * stat_chno_count);
    stat_update[0] = 1;
    sim_update[0] = 1;
    stat_addr[0] = t.tiles;
  }
  return 0;
}

// Converts raw colour sums into gains and luma per tile. Just the rows and columns that the coming
// search step will visit are converted, by the same stage arithmetic as in SearchStage, so the two
// must be changed together.
uint32_t CorvAWBClass::CrvAAA_Awb_CfaDataPrepare(uint32_t chno, uint32_t, uint32_t ch,
                                                 crv_awb_tites_info_t* info,
                                                 _ZEDE_DSP_IMG_WB_GAIN_s_* gain) {
  const crvawb_param_s* p = alg_param;
  if (info == nullptr || ch > 1) return kFail;
  const uint8_t y_gamma = p ? p->stat_y_add_gamma : 0;
  void* blocks[16] = {};
  CrvAwb_CfaStat_Take(blocks);
  if (blocks[0] == nullptr || blocks[ch] == nullptr) {
    CrvAwb_Debug_Print(0, "error CrvAAA_Awb_CfaDataPrepare get stat addr !! %u\n", chno);
    return kFail;
  }
  const uint8_t* hdr = static_cast<const crvawb_cfa_stat_s*>(blocks[0])->header;
  const uint8_t* sums = static_cast<const crvawb_cfa_stat_s*>(blocks[ch])->tiles;
  const uint32_t bcols = hdr[17], brows = hdr[18];
  const bool full = p != nullptr && (frame_cnt < p->init_full_frames || (conver_mode == 1 && fast_calc == 1));
  const uint32_t h = (uint32_t(stat_rows) + frame_skip) / (frame_skip + 1u);
  uint32_t f, c0, rstep, cstep, r0;
  if (full) {
    f = 0, c0 = 0, rstep = cstep = 1, r0 = 0;
  } else {
    f = stage_frame;
    c0 = stage_col;
    const uint32_t r = stage_row;
    // The last stage of a cycle searches all tiles of its rows, so all of them are converted here
    // too.
    if (r == stage_rows && c0 == stage_cols) {
      rstep = cstep = 1;
      r0 = h * f;
    } else {
      rstep = stage_rows + 1u;
      cstep = stage_cols + 1u;
      r0 = h * f + r;
    }
  }
  uint32_t r1 = h * (f + 1);
  // Never past the grid that was filed, nor past the tile buffer.
  const uint32_t rcap = std::min<uint32_t>(stat_rows, brows);
  if (r0 > rcap) r0 = rcap;
  if (r1 > rcap) r1 = rcap;
  info->rows = static_cast<uint16_t>(brows);
  info->cols = static_cast<uint16_t>(bcols);
  // Allocated once at the maximum size, so a later, larger grid needs no new block.
  if (plfmem_awbtiles[ch].ptr == nullptr) {
    const uint32_t size = brows * bcols * 20u;
    if (CrvPlf_Memory_MallocAlign(&plfmem_awbtiles[ch], kTileBufBytes, 32) != 0) {
      CrvPlf_Print("error: awb_tiles->pTilesValue CrvPlf_Memory_MallocAlign fail, size %d ", int(size));
      return kFail;
    }
    std::memset(plfmem_awbtiles[ch].ptr, 0, kTileBufBytes);
    CrvPlf_Print("ok: awb_tiles->pTilesValue CrvPlf_Memory_MallocAlign, chno%d, size %d ", int(ch), int(size));
  }
  auto* tiles = static_cast<crvwb_grids_val_s*>(plfmem_awbtiles[ch].ptr);
  info->tiles = tiles;
  if (gain != nullptr) {
    gain->r_gain = curr_gain.rg;
    gain->b_gain = curr_gain.bg;
  }
  const uint32_t P0 = (uint32_t(Rd16(hdr, 24)) * Rd16(hdr, 26)) & 0xFFFFF;
  const uint32_t P = P0 ? P0 : 1;
  const uint32_t shift = Rd16(hdr, 224);
  const uint32_t sh = y_gamma ? (shift >= 2 ? shift - 2 : 0) : shift;
  // With the gamma table the luma keeps ten bits as the table's index; without it the value is
  // already the final 0..63.
  const uint32_t ymax = y_gamma ? 1023 : 63;
  for (uint32_t row = r0; row < r1; row += rstep) {
    for (uint32_t col = c0; col < bcols; col += cstep) {
      const uint32_t i = row * bcols + col;
      if (i >= 4096) continue;
      const uint32_t R = Rd32(sums, i * 20), G = Rd32(sums, i * 20 + 4), B = Rd32(sums, i * 20 + 8);
      crvwb_grids_val_s& t = tiles[i];
      const uint32_t K = G << 12;
      // The gain that would make the tile neutral, green over red or blue in 1/4096: 2000 over
      // 1600 gives 5120. An empty channel divides by nothing and leaves a very large gain, far
      // from the curve.
      t.rg = R ? K / R : K;
      t.bg = B ? K / B : K;
      uint32_t y;
      if (p != nullptr && p->stat_y_weight_en != 0) {
        // Picks one of 32 weight sets by the tile's red/blue ratio in steps of 1/8. Gains 6000 and
        // 4000 give 36, so row 12; ratios from 4 up share the last row.
        uint32_t idx = t.bg ? t.rg * 24u / t.bg : 0;
        if (idx > 95) idx = 95;
        const crvawb_y_weight_s& w = p->stat_y_weight_lut[idx / 3];
        uint32_t D = ((uint32_t(w.wr) + w.wg + w.wb) * P) >> sh;
        if (D == 0) D = 1;
        // Luma as weighted sum of the channels after applying the present gains, so it reflects
        // the balanced picture and depends on the previous result.
        y = ((curr_gain.rg * w.wr >> 12) * R + w.wg * G + (curr_gain.bg * w.wb >> 12) * B) / D;
      } else {
        y = ((G << sh) / P) >> 6;
      }
      if (y > ymax) y = ymax;
      if (p != nullptr && y_gamma) y = p->stat_y_gamma_lut[y];
      t.luma = y;
    }
  }
  return 0;
}

// One frame of the engine. Manual mode answers at once. Otherwise the method validates the setup
// if needed, follows the brightness scene and runs one part of the white-point search. When a
// stage is complete it averages, adjusts and smooths the gain. A common tail then advances the
// output by one step and applies the lock.
uint32_t CorvAWBClass::CrvAwb_Process(uint32_t chno, crvawb_args_s* args) {
  frame_cnt += 1;
  process_tick = CrvSys_GetSysTickCount();
  dbg_save_file = 1;
  crvawb_param_s* p = alg_param;
  if (p == nullptr || args == nullptr) return kFail;
  if (on_off == 0) {
    args->weight = 0;
    return 0;
  }
  if (wb_mode == 1) {
    auto_started = 0;
    // The gains are looked up again when the temperature changes. Automatic mode sets the
    // remembered value to 0, so re-entering manual mode with a non-zero temperature repeats the
    // lookup.
    if (int32_t(mwb_ct) != mwb_ct_pre) {
      CrvPlf_Print(" ct_value_mwb %d, rg %d, bg %d", int(mwb_ct), int(mwb_gain.rg), int(mwb_gain.bg));
      if (p->manul_wblut_en == 1)
        CrvAwb_CTvalToWBGainNew(mwb_ct, &mwb_gain.rg, &mwb_gain.bg);
      else
        CrvAwb_CTvalToWBGainOld(mwb_ct, &mwb_gain.rg, &mwb_gain.bg);
      mwb_ct_pre = static_cast<int16_t>(mwb_ct);
    }
    args->rg = curr_gain.rg = mwb_gain.rg;
    args->bg = curr_gain.bg = mwb_gain.bg;
    // Manual gains do not move, so they are reported as locked, and a running capture is released
    // at once.
    args->lock_state = 2;
    if (capture_state == 1) {
      args->capture_lock = 2;
      CrvAwb_LockSemGive(0, 0);
    }
    args->weight = 8;
    wb_weight = 8;
    return 0;
  }
  mwb_ct_pre = 0;
  // First automatic frame after manual mode or after switching on: the run starts afresh from the
  // current gains, and the zero process_init_done set by Restart leads into the initialisation
  // below.
  if (auto_started == 0) {
    Restart();
    args->rg = curr_gain.rg;
    args->bg = curr_gain.bg;
    args->weight = 8;
    args->lock_state = 0;
  }
  // Replaces the grid and brightness by the loaded simulation data. Fast mode is forced, so each
  // frame is evaluated completely and without stages.
  if (sim_input_on == 1 && sim_stat0 != nullptr) {
    ev_curr = sim_info.ev;
    stat_cols = sim_info.cols;
    stat_rows = sim_info.rows;
    stat_tiles = static_cast<uint16_t>(stat_cols * stat_rows);
    stat_tiles_all = static_cast<uint16_t>(stat_tiles * stat_chno_count);
    stat_addr[0] = sim_stat0;
    stat_addr[1] = sim_stat1;
    conver_mode = fast_calc = 1;
  }
  const crvwb_gain_s g0{args->rg, args->bg};
  // Number of stages per cycle: stage_rows = stage_cols = 1 gives 4.
  const uint32_t n = (stage_rows + 1u) * (stage_cols + 1u);
  uint32_t rate = 0;
  bool tail = false;

  if (process_init_done == 0) {
    calc_frame = frame_cnt;
    // On failure process_init_done stays 0, so the next frame tries again.
    if (CrvAwb_ProcessInit() != 0) return kFail;
    frame_skip_rg = frame_skip_bg = 0;
    rg_prev = float(args->rg);
    bg_prev = float(args->bg);
    stage_frame = stage_col = stage_row = 0;
    // Clears the detectors, the stage references and the lock, because their histories belong to
    // the earlier run. The scene blend is forced, since its inputs may look unchanged.
    CrvAwb_LightSourceBlendCheck(1, fps_mode);
    CrvAwb_LightSourceShakeCheck(1, fps_mode, args->bg ? (args->rg << 8) / args->bg : 256);
    stage_gain[0] = g0;
    for (uint32_t i = 1; i < n && i < 16; ++i) stage_gain[i] = {0, 0};
    lock_reset_cnt = 12;
    CrvAwb_SceneDecision(ev_curr);
    CrvAwb_SceneSmooth(1, ev_curr, scene_state);
    process_init_done = 1;
    // New buffers hold no search results yet. This frame goes straight to the tail with a zero
    // step, so its gains stay as passed in.
    if (work_fresh == 1) {
      work_fresh = 0;
      wg_prev = 8.0f;
      tail = true;
    }
  }
  if (!tail) {
    // The first conver_start frames after a restart pass the incoming gain through and do no
    // search.
    if (frame_cnt <= init_frame_cnt + conver_start) {
      calc_frame = frame_cnt;
      curr_gain = {args->rg, args->bg};
      return 0;
    }
    // Tables are waiting to be rebuilt; until CrvAwb_WBCalcParamInit has done so the gain is
    // merely carried on.
    if (calc_param_reinit == 1) {
      curr_gain = {args->rg, args->bg};
      tail = true;
    }
  }
  if (!tail) {
    // Any non-zero request resets the lock. The differing values set by the callers have no
    // influence here.
    if (lock_reset_cnt != 0) {
      CrvAwb_GetLockState(1, args, 0, 0, 0, fps_mode);
      lock_reset_cnt = 0;
    }
    CrvAwb_SceneDecision(ev_curr);
    CrvAwb_SceneSmooth(0, ev_curr, scene_state);
    if (chno <= 1) CrvAwb_OutGrayWorldCal(chno);
    // Another image mode changes the statistics, so a half-finished cycle is dropped and its
    // references are set anew.
    if (img_mode != imgmode_prev) {
      stage_frame = stage_col = stage_row = 0;
      stage_gain[0] = g0;
      for (uint32_t i = 1; i < n && i < 16; ++i) stage_gain[i] = {0, 0};
    }
    const uint8_t L = scene_state;
    const bool fast = conver_mode == 1 && fast_calc == 1;
    uint32_t k = 0, s = 0;
    bool full = false, searched = false;
    // Fast mode, start-up and simulation evaluate the whole grid in one frame. Frame skip is set
    // to 0 first, because the search derives its row range from it.
    if (fast || frame_cnt < p->init_full_frames || simulation_mode == 1) {
      stage_frame = stage_col = stage_row = 0;
      frame_skip = 0;
      CrvAwb_WhitePointSearch(chno, L, 0, 0, 0, 1);
      calc_frame = frame_cnt;
      k = s = n;
      full = true;
      searched = true;
    } else if (frame_cnt > calc_frame + frame_skip) {
      calc_frame = frame_cnt;
      // Number of the stage, from 1 to n: with two columns, row 1 and column 0 give 0 + 2 * 1 + 1
      // = 3. The last stage searches completely and so counts as n of n parts in the thresholds,
      // the others as one.
      s = stage_col + (stage_cols + 1u) * stage_row + 1u;
      const bool last = s == n;
      k = last ? n : 1;
      CrvAwb_WhitePointSearch(chno, L, stage_frame, stage_col, stage_row, last ? 1 : 0);
      stage_frame = 0;
      if (stage_col < stage_cols) {
        stage_col += 1;
      } else {
        stage_col = 0;
        stage_row = stage_row < stage_rows ? stage_row + 1 : 0;
      }
      searched = true;
    } else {
      const uint32_t cur = stage_col + (stage_cols + 1u) * stage_row + 1u;
      CrvAwb_WhitePointSearch(chno, L, stage_frame, stage_col, stage_row, cur == n ? 1 : 0);
      stage_frame += 1;
      tail = true;
    }
    if (searched) {
      crvwb_gain_s g = g0;
      uint32_t cnt = 0, wsum = 0;
      if (wp_collect2_level != 0)
        CrvAwb_WhitePointGetAvgCollect2(uint16_t(k), uint16_t(n), &g, &cnt, &wsum);
      else
        CrvAwb_WhitePointGetAvg(uint16_t(k), uint16_t(n), &g, &cnt, &wsum);
      wp_count = static_cast<uint16_t>(cnt);
      wp_weight_sum = wsum;
      // Number of tiles expected for this part of the grid. Dividing by at least this many makes a
      // handful of strong tiles count little: 5 tiles with a sum of 500 and an expected 20 give a
      // strength of 25, not 100.
      const uint32_t t = wp_num_thr2 * k / n;
      uint32_t c = cnt <= t ? t : std::min<uint32_t>(cnt, stat_tiles_all);
      if (c == 0) c = 1;
      uint32_t w = static_cast<uint32_t>(uint64_t(wsum) * k / (uint64_t(c) * n));
      // The order matters: the scene adjustment works on the raw measurement, the stage offset
      // removes the bias of partial stages, and gray world then fills up what is missing. Sky
      // correction and the detectors use the combined gain.
      CrvAwb_WbValueAdj(0, &g, w);
      CrvAwb_WbValueStageOffset(full ? 1 : 0, uint16_t(s), uint16_t(n), &g);
      w = CrvAwb_AddGrayWorld(w, &g);
      CrvAwb_WpAddSpecialSceneOffset(&g, ct_value);
      CrvAwb_LightSourceBlendCheck(0, fps_mode);
      CrvAwb_LightSourceShakeCheck(0, fps_mode, g.bg ? (g.rg << 8) / g.bg : 256);
      if (frame_cnt < p->init_full_frames || simulation_mode == 1) {
        conver_mode = 1;
      } else if (blend_lock == 1) {
        conver_mode = 0;
      } else {
        uint32_t m;
        // A weak result is no evidence for a change of light; the lower threshold as value leaves
        // the mode as it is.
        if (w < 33) {
          m = p->conver_thr_low;
        } else {
          const uint32_t rgp = uint32_t(rg_prev), bgp = uint32_t(bg_prev);
          const uint32_t mx = std::max(g.rg, rgp), mn = std::max(1u, std::min(g.rg, rgp));
          m = static_cast<uint32_t>(uint64_t(mx) * 4096 / mn);
          if (g.bg < bgp) m = static_cast<uint32_t>(uint64_t(m) * bgp / std::max(1u, g.bg));
          else m = static_cast<uint32_t>(uint64_t(m) * g.bg / std::max(1u, bgp));
        }
        if (m < p->conver_thr_low) conver_mode = 0;
        else if (m > p->conver_thr_high) conver_mode = 1;
      }
      target_gain = g;
      rate = CrvAwb_ConverRateCalc(w, fps_mode, &g);
      // w contains the factor k / n. Comparing n * w with k * gate removes it, so all stages are
      // judged by the same average weight.
      const float W = float(n) * float(w);
      const float Q = float(wp_weight_gate);
      float nr, nb;
      if (W > float(k) * Q || (W > float(k) * p->blend_weight && frame_cnt < p->blend_frames)) {
        const float v = wg_prev != 0.0f ? wg_prev : Q / 10.0f;
        wg_prev = v;
        // Weighted running mean: the old gain counts with its strength v, the new one with its
        // own, limited to 2 * v so that a single strong frame cannot take over. A rate of 64, v =
        // 10 and w = 30 give 1920 against 1280, so 40 percent new.
        const float A = (256.0f - float(rate)) * v;
        const float B = float(rate) * std::min(2.0f * v, float(w));
        const float S = A + B;
        if (S > 0.0f) {
          // Has to precede the mean, because it may replace the old gain that enters there.
          CrvAwb_LastGainReset(args, &rg_prev, &bg_prev);
          nr = (B * float(g.rg) + A * rg_prev) / S;
          nb = (B * float(g.bg) + A * bg_prev) / S;
          wg_prev = (float(w) * B + v * A) / S;
        } else {
          nr = float(args->rg);
          nb = float(args->bg);
          rg_prev = nr;
          bg_prev = nb;
          wg_prev = 0.0f;
        }
      } else if (frame_cnt < uint32_t(conver_start) + p->grw_next_frames &&
                 grw_confidence > uint32_t(grw_weight) / 3 && W > float(k) * p->grw_next_weight) {
        // Soon after the start, with too few white points but a convincing gray world, the gain
        // jumps to a compromise instead of waiting.
        CrvAwb_NextGainByGrayWorld(args, &nr, &nb);
        rg_prev = nr;
        bg_prev = nb;
        wg_prev = float(w);
      } else {
        // Without usable white points the output gain is kept.
        nr = float(args->rg);
        nb = float(args->bg);
        // In the two darkest scenes the gain is drawn toward configured limits, to counter a
        // colour cast in low light. With a floor of 6000, a gain of 5000 and a mix of 64 it
        // becomes 5250.
        if (scene_state <= 1 && p->lowlight_rg_floor != 0 && p->lowlight_bg_ceil != 0) {
          if (nr < float(p->lowlight_rg_floor))
            nr = (float(p->lowlight_rg_floor) * p->lowlight_mix + nr * (256 - p->lowlight_mix)) / 256;
          if (nb > float(p->lowlight_bg_ceil))
            nb = (float(p->lowlight_bg_ceil) * p->lowlight_mix + nb * (256 - p->lowlight_mix)) / 256;
        }
        rg_prev = nr;
        bg_prev = nb;
        wg_prev = float(w);
      }
      // With equal old and new gain the step below becomes 0, so the result applies in this frame
      // without being spread.
      if (fast || frame_cnt < p->init_full_frames) {
        rg_prev = nr;
        bg_prev = nb;
        if (dbg_save_file != 0) CrvAwb_DbgInfoDumpCheck(chno);
      } else if (s == n) {
        CrvAwb_FrameSkipAdj(fps_mode);
        if (dbg_save_file != 0) CrvAwb_DbgInfoDumpCheck(chno);
      }
      // Spreads the change evenly over the frames until the next averaging, so the colour glides
      // instead of jumping at each stage end.
      float sr = (nr - rg_prev) / float(frame_skip + 1), sb = (nb - bg_prev) / float(frame_skip + 1);
      CrvAwb_SkipGainLimit(args, &sr, &sb);
      frame_skip_rg = sr;
      frame_skip_bg = sb;
      wb_weight = static_cast<uint16_t>(w ? w : 1);
      // Marks the statistics as used; the search refuses a channel until new data is announced.
      stat_update[0] = stat_update[1] = 0;
    }
  }
  // Tail.
  rg_prev += frame_skip_rg;
  // Reached by frames without an averaging as well: they keep adding the stored step.
  bg_prev += frame_skip_bg;
  // Decides whether the advanced gain is written to args. What remains in args afterwards becomes
  // the current gain of this frame.
  CrvAwb_GetLockState(0, args, rg_prev > 0 ? uint32_t(rg_prev) : 0, bg_prev > 0 ? uint32_t(bg_prev) : 0,
                      wg_prev, fps_mode);
  args->weight = static_cast<uint16_t>(wg_prev > 0 ? wg_prev : 0);
  curr_gain = {args->rg, args->bg};
  imgmode_prev = img_mode;
  if (p->ae_params.algo_log_enable != 0) {
    LLOGI << "[WBALGO]" << " CT " << ct_value << " WB " << args->rg << " " << args->bg << " TG "
          << target_gain.rg << " " << target_gain.bg << " GRW " << grw_gain.rg << " " << grw_gain.bg
          << " wg0 " << ls_max_index[0] << " " << ls_max_weight[0] << ", wg1 " << ls_max_index[1]
          << " " << ls_max_weight[1] << " B" << int(blend_lock) << "S" << int(shake_flag) << "C" << rate;
  }
  return 0;
}

int32_t CorvAWBClass::CrvAAA_Awb_SetArgsResults(uint32_t, crvawb_args_s* args) {
  if (args == nullptr) return 0;
  result_gain = {args->rg, args->bg};
  // Packs the strength into the low 16 bits, the lock state into bits 16 to 23 and the capture
  // lock above. CrvAAA_Awb_GetArgsResults takes it apart in the same way.
  result_word = uint32_t(args->weight) | (uint32_t(args->lock_state) << 16) | (uint32_t(args->capture_lock) << 24);
  CrvAAA_Awb_SetIk(args->rg, 4096, args->bg, 0);
  return 0;
}

int32_t CorvAWBClass::CrvAAA_Awb_GetArgsResults(uint32_t, crvawb_args_s* args) {
  if (args == nullptr) return 0;
  // Before the first result the configured start gain is handed out, as a zero gain would be
  // unusable.
  if ((result_gain.rg == 0 || result_gain.bg == 0) && alg_param != nullptr) result_gain = alg_param->wb_init;
  args->rg = result_gain.rg;
  args->bg = result_gain.bg;
  args->weight = static_cast<uint16_t>(result_word & 0xFFFF);
  args->lock_state = static_cast<uint8_t>(result_word >> 16);
  args->capture_lock = static_cast<uint8_t>(result_word >> 24);
  return 0;
}

int32_t CorvAWBClass::CrvAAA_Awb_SetInfo(uint32_t, uint32_t, crvawb_args_s* args, ZEDE_3A_STATUS_s* st1,
                                         ZEDE_3A_STATUS_s* st2) {
  if (args == nullptr || st1 == nullptr || st2 == nullptr) return 0;
  st1->bytes[1] = args->lock_state;
  // The capture lock is reported when the second status is in state 2; otherwise the entry is 1.
  st2->bytes[1] = st2->bytes[0] == 2 ? args->capture_lock : 1;
  return 0;
}

int32_t CorvAWBClass::CrvAwb_SetStillGain(uint32_t, uint32_t, uint32_t rg, uint32_t bg) {
  // Sets the gains for a still without marking the statistics channels as pending.
  CrvAAA_Awb_SetIk(rg, 4096, bg, 1);
  return 0;
}

// ---------------------------------------------------- controls and accessors

uint32_t CorvAWBClass::CrvAwb_GetTimeFromInit() { return CrvSys_GetSysTickCount() - init_tick; }
uint32_t CorvAWBClass::CrvAwb_GetFrameFromInit() { return frame_cnt - init_frame_cnt; }
uint32_t CorvAWBClass::CrvAwb_PrcsTaskIsDisable() { return alg_param ? alg_param->prcs_task_disable : 0; }
// The parameter getters answer 0 while no parameters are attached, so an unconfigured engine looks
// like one with everything switched off.
uint32_t CorvAWBClass::CrvAwb_GetAlgoEnable() { return alg_param ? alg_param->algo_enable : 0; }
uint32_t CorvAWBClass::CrvAwb_GetDebugEnable() { return debug_enable; }
uint32_t CorvAWBClass::CrvAwb_GetHdrStatAddExpoRatio() { return alg_param ? alg_param->hdr_stat_add_expo_ratio : 0; }
uint32_t CorvAWBClass::CrvAwb_HdrStatGainDisable() { return alg_param ? alg_param->hdr_stat_gain_disable : 0; }
uint32_t CorvAWBClass::CrvAwb_GetStatDataFromApi() { return alg_param ? alg_param->stat_data_from_api : 0; }
uint32_t CorvAWBClass::CrvAwb_GetStatYWeightEn() { return alg_param ? alg_param->stat_y_weight_en : 0; }
uint32_t CorvAWBClass::CrvAwb_GetStatYAddGamma() { return alg_param ? alg_param->stat_y_add_gamma : 0; }
crvawb_y_weight_s* CorvAWBClass::CrvAwb_GetStatYWeightLut() {
  return alg_param ? alg_param->stat_y_weight_lut : nullptr;
}
uint8_t* CorvAWBClass::CrvAwb_GetStatYGammaLut() { return alg_param ? alg_param->stat_y_gamma_lut : nullptr; }
uint32_t CorvAWBClass::CrvAwb_GetSaveFileStatus() { return dbg_save_file; }
uint32_t CorvAWBClass::CrvAwb_GetDbgSaveFile() { return dbg_save_file; }
uint32_t CorvAWBClass::CrvAwb_SetDbgSaveFile(uint16_t v) {
  dbg_save_file = v;
  // Full debugging is tied to save levels from 4 up. It selects the debug variant of the search.
  debug_enable = v >= 4 ? 1 : 0;
  return 0;
}
uint32_t CorvAWBClass::CrvAwb_SetSimulationMode(uint16_t m) {
  simulation_mode = static_cast<uint8_t>(m);
  return 0;
}
uint32_t CorvAWBClass::CrvAwb_GetCaptureState() { return capture_state; }
uint32_t CorvAWBClass::CrvAwb_SetImgMode(uint8_t m) {
  if (m > 1) return kFail;
  img_mode = m;
  return 0;
}
uint32_t CorvAWBClass::CrvAwb_GetImgMode(uint8_t* m) {
  if (m == nullptr) return kFail;
  *m = img_mode;
  return 0;
}
uint32_t CorvAWBClass::CrvAwb_SetConverMode(uint8_t m) {
  if (m > 1) return kFail;
  conver_mode = m;
  return 0;
}
uint32_t CorvAWBClass::CrvAwb_GetConverMode(uint8_t* m) {
  if (m == nullptr) return kFail;
  *m = conver_mode;
  return 0;
}
uint32_t CorvAWBClass::CrvAwb_SetAspectRatio(uint8_t r) {
  if (r > 2) return kFail;
  aspect_ratio = r;
  return 0;
}
uint32_t CorvAWBClass::CrvAwb_GetAspectRatio(uint8_t* r) {
  if (r == nullptr) return kFail;
  *r = aspect_ratio;
  return 0;
}
uint32_t CorvAWBClass::CrvAwb_SetConverStart(uint16_t n) {
  conver_start = static_cast<uint8_t>(n);
  return 0;
}
uint32_t CorvAWBClass::CrvAwb_GetFrameSkip(uint8_t, uint16_t* out) {
  // Reports the index into the skip table, not the number of skipped frames.
  if (out == nullptr) return kFail;
  *out = frame_skip_idx;
  return 0;
}
uint32_t CorvAWBClass::CrvAwb_SetFastCalc(uint8_t v) {
  fast_calc = v;
  return 0;
}
uint32_t CorvAWBClass::CrvAwb_GetFastCalc(uint8_t* v) {
  if (v == nullptr) return kFail;
  *v = fast_calc;
  return 0;
}
uint32_t CorvAWBClass::CrvAwb_SetFileName(const char*) { return 0; }
uint32_t CorvAWBClass::CrvAwb_SetCT(uint32_t ct) {
  mwb_ct = static_cast<uint16_t>(ct);
  return 0;
}
uint32_t CorvAWBClass::CrvAwb_GetWBMode(uint8_t* m) {
  if (m == nullptr) return kFail;
  *m = wb_mode;
  return 0;
}
uint32_t CorvAWBClass::CrvAwb_GetGRWGain(uint16_t* rg, uint16_t* bg) {
  if (rg == nullptr || bg == nullptr) return kFail;
  *rg = static_cast<uint16_t>(grw_gain.rg);
  *bg = static_cast<uint16_t>(grw_gain.bg);
  return 0;
}
uint32_t CorvAWBClass::CrvAwb_GetTargetGain(uint16_t* rg, uint16_t* bg) {
  if (rg == nullptr || bg == nullptr) return kFail;
  *rg = static_cast<uint16_t>(target_gain.rg);
  *bg = static_cast<uint16_t>(target_gain.bg);
  return 0;
}
// In manual mode this is the requested temperature, otherwise the smoothed estimate.
uint32_t CorvAWBClass::CrvAwb_GetCurrCTValue() { return wb_mode == 1 ? mwb_ct : ct_value; }
uint32_t CorvAWBClass::CrvAwb_SetWbWeight(uint16_t w) {
  // Zero is raised to 1, as CrvAwb_Process does it for its own result.
  wb_weight = w ? w : 1;
  return 0;
}
uint32_t CorvAWBClass::CrvAwb_GetWbWeight(uint8_t* w) {
  if (w == nullptr) return kFail;
  *w = static_cast<uint8_t>(wb_weight);
  return 0;
}
uint32_t CorvAWBClass::CrvAwb_SetFpsMode(uint8_t m) {
  fps_mode = m;
  return 0;
}
uint32_t CorvAWBClass::CrvAwb_SetVideoLockDisable(uint8_t v) {
  video_lock_disable = v;
  return 0;
}
uint32_t CorvAWBClass::CrvAwb_SetVideoTimeLapseMode(uint8_t v) {
  video_time_lapse_mode = v;
  return 0;
}
uint32_t CorvAWBClass::CrvAwb_SetVideoTimeShiftMode(uint8_t v) {
  video_time_shift_mode = v;
  return 0;
}
uint32_t CorvAWBClass::CrvAwb_GetUnderWaterStatus(uint32_t) { return under_water_status; }
uint32_t CorvAWBClass::CrvAwb_GetCurrConverrate(uint32_t) { return curr_converrate; }
uint32_t CorvAWBClass::CrvAwb_GetMeterMode(uint32_t pos) { return pos <= 1 ? meter_mode[pos] : 0; }
uint32_t CorvAWBClass::CrvAwb_GetProcessState(uint8_t* s) {
  if (s == nullptr) return kFail;
  *s = process_state;
  return 0;
}
uint32_t CorvAWBClass::CrvAwb_GetStructVersion(uint32_t* v) {
  if (v == nullptr) return kFail;
  *v = kStructVersion;
  return 0;
}
uint32_t CorvAWBClass::CrvAwb_FrameCntReset() {
  frame_cnt = 0;
  return 0;
}
uint32_t CorvAWBClass::CrvAwb_SetOnOff(uint8_t b) {
  on_off = b;
  // Switching off clears the started mark, so switching on again leads to a fresh start in the
  // next automatic frame.
  auto_started = auto_started & b;
  return 0;
}
uint32_t CorvAWBClass::CrvAwb_GetOnOff() { return on_off; }
uint32_t CorvAWBClass::CrvAwb_SetStatChnoCalc(uint8_t c) {
  stat_chno_calc = c;
  return 0;
}
uint32_t CorvAWBClass::CrvAwb_StatChnoInit(uint32_t n, uint8_t c) {
  stat_chno_count = static_cast<uint8_t>(n);
  stat_chno_calc = c;
  return 0;
}
float CorvAWBClass::CrvAwb_GetSumRatio_R() { return sum_ratio_r; }
float CorvAWBClass::CrvAwb_GetSumRatio_B() { return sum_ratio_b; }
float* CorvAWBClass::CrvAwb_GetCurrRatio_R() {
  // The five values are returned in a block from malloc that the caller has to free; null means
  // that no memory was available. The blue variant works the same way.
  auto* out = static_cast<float*>(std::malloc(5 * sizeof(float)));
  if (out != nullptr)
    for (int i = 0; i < 5; ++i) out[i] = curr_ratio[i].r;
  return out;
}
float* CorvAWBClass::CrvAwb_GetCurrRatio_B() {
  auto* out = static_cast<float*>(std::malloc(5 * sizeof(float)));
  if (out != nullptr)
    for (int i = 0; i < 5; ++i) out[i] = curr_ratio[i].b;
  return out;
}
uint32_t CorvAWBClass::CrvAwb_SetStatUpdate(uint8_t v) {
  stat_update[0] = stat_update[1] = v;
  return 0;
}
uint32_t CorvAWBClass::CrvAwb_SetSimUpdate(uint8_t v) {
  sim_update[0] = sim_update[1] = v;
  return 0;
}
uint32_t CorvAWBClass::CrvAwb_GetCfaStatAttr(uint32_t, uint32_t, void** addr, uint16_t* cols, uint16_t* rows) {
  if (addr == nullptr || cols == nullptr || rows == nullptr) return kFail;
  *addr = wp_tiles.ptr;
  *cols = stat_cols;
  *rows = stat_rows;
  return 0;
}
uint32_t CorvAWBClass::CrvAwb_GetGlobal_wb_gain(uint32_t) {
  if (alg_param == nullptr) return 4096;
  return alg_param->isp_gain_scale ? alg_param->isp_gain_scale : 4096;
}
uint32_t CorvAWBClass::CrvAwb_FrameWait(uint32_t) { return 0; }
uint32_t CorvAWBClass::CrvAAA_Awb_Start(uint32_t) { return 0; }
uint32_t CorvAWBClass::CrvAAA_Awb_Stop(uint32_t) { return 0; }
uint32_t CorvAWBClass::CrvAAA_Awb_ProcessSemGive(uint32_t) { return 0; }
uint32_t CorvAWBClass::CrvAAA_Awb_ProcessSemTake(uint32_t) { return 0; }
uint32_t CorvAWBClass::CrvAAA_Awb_ProcessTaskInit(uint32_t) { return 0; }
uint32_t CorvAWBClass::CrvAwb_simProcess(uint32_t) { return 0; }

uint32_t CorvAWBClass::CrvAwb_SysVinInit(uint32_t vin, uint32_t id) {
  if (vin > 1) return kFail;
  vin_init_id = id;
  vin_init = 1;
  return 0;
}
uint32_t CorvAWBClass::CrvAwb_SysVinDeInit(uint32_t vin) {
  if (vin > 1) return kFail;
  vin_init = 0;
  return 0;
}
uint32_t CorvAWBClass::CrvAwb_SetVinActive(uint32_t vin) {
  if (vin > 1) return kFail;
  vin_active_id = vin;
  vin_active = 1;
  return 0;
}
uint32_t CorvAWBClass::CrvAwb_SetVinDeActive(uint32_t vin) {
  if (vin > 1) return kFail;
  vin_active = 0;
  return 0;
}
uint32_t CorvAWBClass::CrvAwb_VinIsActive(uint32_t vin) {
  return (vin <= 1 && vin == vin_active_id) ? vin_active : 0;
}
uint32_t CorvAWBClass::CrvAwb_ThisFrameIsSkip(uint32_t) {
  const bool fast = conver_mode == 1 && fast_calc == 1;
  // True for the frames between two stages, where no new statistics are evaluated. Fast mode and
  // start-up have no such frames.
  return (alg_param != nullptr && frame_cnt != calc_frame && frame_cnt >= alg_param->init_full_frames && !fast)
             ? 1
             : 0;
}
// True when the next frame will complete the running stage.
uint32_t CorvAWBClass::CrvAwb_FrameStageIsReset() { return frame_cnt == calc_frame + frame_skip ? 1 : 0; }
uint32_t CorvAWBClass::CrvAwb_AllStageIsReset() {
  const bool fast = conver_mode == 1 && fast_calc == 1;
  return (alg_param != nullptr && (frame_cnt < alg_param->init_full_frames || fast)) ? 1 : 0;
}
uint32_t CorvAWBClass::CrvAwb_SetCaptureState(uint8_t state) {
  // Acts on a change of state. Entering a capture switches the image mode, which restarts the
  // stages, and notes the frame from which the capture lock counts.
  if (state != capture_state) {
    if (state == 1) {
      img_mode = 1;
      capture_frame = frame_cnt;
      capture_lock_given = 0;
    }
    capture_state = state;
    if (alg_param != nullptr && alg_param->capture_lock_reset == 1) lock_reset_cnt = 10;
  }
  CrvPlf_Print("%s %d \r\n", "CrvAwb_SetCaptureState", int(state));
  return 0;
}
uint32_t CorvAWBClass::CrvAwb_SetWBMode(uint8_t mode, uint32_t rg, uint32_t bg) {
  if (mode > 1) return kFail;
  wb_mode = mode;
  // A zero leaves the respective gain alone, so the mode can be switched without giving gains.
  if (rg != 0) mwb_gain.rg = curr_gain.rg = rg;
  if (bg != 0) mwb_gain.bg = curr_gain.bg = bg;
  lock_reset_cnt = 11;
  CrvAAA_Awb_SetIk(rg, 4096, bg, 1);
  return 0;
}
uint32_t CorvAWBClass::CrvAwb_SetCfaStatAddr(void* addr, uint16_t cols, uint16_t rows, uint16_t index,
                                             uint8_t update) {
  if (addr == nullptr || cols == 0 || rows == 0 || index > 1) return kFail;
  // A new grid size requires another initialisation. The address is stored, so the statistics must
  // remain valid until CrvAwb_Process has searched them.
  if (cols != stat_cols || rows != stat_rows) process_init_done = 0;
  stat_cols = cols;
  stat_rows = rows;
  stat_tiles = static_cast<uint16_t>(cols * rows);
  stat_tiles_all = static_cast<uint16_t>(stat_tiles * stat_chno_count);
  stat_update[index] = sim_update[index] = update;
  stat_addr[index] = addr;
  return 0;
}
uint32_t CorvAWBClass::CrvAwb_SetAfStatAddr(void* addr, uint16_t cols, uint16_t rows, uint16_t index) {
  if (addr == nullptr || cols == 0 || rows == 0 || index > 1) return kFail;
  if (cols != af_stat_cols || rows != af_stat_rows) process_init_done = 0;
  af_stat_cols = cols;
  af_stat_rows = rows;
  af_stat_tiles = static_cast<uint16_t>(cols * rows);
  af_stat_addr[index] = addr;
  return 0;
}
uint32_t CorvAWBClass::CrvAwb_SetMeterMode(uint32_t pos, uint8_t mode) {
  const crvawb_param_s* p = alg_param;
  if (mode > 6 || pos > 1 || p == nullptr) return kFail;
  // The map is expensive to copy, so a repeated request for the same mode returns at once. The
  // first call does the work even for mode 0, which equals the initial value.
  if (mode == meter_mode[pos] && meter_init_frame[pos]) return 0;
  meter_init_frame[pos] = 1;
  meter_mode[pos] = mode;
  if (p->meter_weight_en == 0) return 0;
  const uint8_t(*S)[64] = p->meter_weight_map[aspect_ratio < 3 ? aspect_ratio : 0];
  uint8_t(*D)[64] = meter_weight[pos];
  for (int i = 0; i < 64; ++i) {
    for (int j = 0; j < 64; ++j) {
      // Mode 0 copies the map. Mode 4 turns it a quarter clockwise, so the lower left corner comes
      // to the upper left; mode 5 turns it by half, mode 6 a quarter the other way. The remaining
      // modes leave the map's contents as they are.
      switch (mode) {
        case 0: D[i][j] = S[i][j]; break;
        case 4: D[i][j] = S[63 - j][i]; break;
        case 5: D[i][j] = S[63 - i][63 - j]; break;
        case 6: D[i][j] = S[j][63 - i]; break;
        default: break;
      }
    }
  }
  meter_update[pos] = 1;
  return 0;
}
uint32_t CorvAWBClass::CrvAwb_LockSemTake(uint32_t, uint32_t) {
  if (lock_sem_created == 0) {
    CrvPlf_Print("%s awb process not create. \r\n", "CrvAwb_LockSemTake");
    return kFail;
  }
  CrvPlf_Print(" Corv_Awb lock sem take \r\n");
  if ((result_gain.rg == 0 || result_gain.bg == 0) && alg_param != nullptr) result_gain = alg_param->wb_init;
  CrvAAA_Awb_SetIk(result_gain.rg, 4096, result_gain.bg, 1);
  return 0;
}

// -------------------------------------------------------- simulation input

uint32_t CorvAWBClass::CrvAwb_SetWPRegionIndex(uint16_t index) {
  if (alg_param == nullptr || index > 1) return kFail;
  const uint16_t r = alg_param->wp_region_ratio_lut[index];
  // The radii are rescaled while wp_region_ratio still holds the old value, and the new one is
  // stored below. A zero table entry changes the index alone.
  if (index != wp_region_index && r != 0) CrvAwb_WBCurveDistanceUpdate(r);
  wp_region_index = index;
  if (r != 0) wp_region_ratio = r;
  return 0;
}

uint32_t CorvAWBClass::CrvAwb_SetWPRegionRatio(uint16_t ratio) {
  if (ratio == 0) return kFail;  // a zero ratio could never be rescaled back
  if (ratio != wp_region_ratio && alg_param != nullptr) CrvAwb_WBCurveDistanceUpdate(ratio);
  wp_region_ratio = ratio;
  return 0;
}

// Loads a simulated frame from a memory block: a 32-byte header with brightness, grid size,
// channel count and two channel flags, followed by the tiles of each flagged channel. Everything
// is validated before the engine's state is touched.
uint32_t CorvAWBClass::CrvAwb_SetSimulationData(const void* buffer, size_t length, uint32_t layout) {
  if (buffer == nullptr || length < 32) return kFail;
  const auto* b = static_cast<const uint8_t*>(buffer);
  crvawb_sim_data_t_ h{};
  std::memcpy(&h.ev, b, 4);
  std::memcpy(&h.cols, b + 4, 2);
  std::memcpy(&h.rows, b + 6, 2);
  std::memcpy(&h.chno_count, b + 8, 2);
  h.sim_update0 = b[10];
  h.sim_update1 = b[11];
  // The engine's grid is at most 64 x 64 tiles.
  if (h.cols == 0 || h.rows == 0 || h.cols > 64 || h.rows > 64) return kFail;
  const size_t n = size_t(h.cols) * h.rows;
  const size_t e = layout != 0 ? 20 : 16;
  // A 32 x 24 grid with both channels and 16-byte records needs 32 + 768 * 16 * 2 = 24608 bytes.
  const size_t need = 32 + n * e * ((h.sim_update0 == 1 ? 1 : 0) + (h.sim_update1 == 1 ? 1 : 0));
  if (length < need) return kFail;
  if (sim_stat0 == nullptr) {
    // Sized once for the largest grid, so that a later, larger one fits.
    auto* t = static_cast<crvwb_grids_val_s*>(std::calloc(2 * 4096, sizeof(crvwb_grids_val_s)));
    if (t == nullptr) return kFail;
    sim_stat0 = t;
    sim_stat1 = t + 4096;
  }
  sim_info.ev = h.ev;
  sim_info.cols = h.cols;
  sim_info.rows = h.rows;
  sim_info.chno_count = h.chno_count;
  sim_info.sim_update0 = h.sim_update0;
  sim_info.sim_update1 = h.sim_update1;
  sim_info.stat0 = sim_stat0;
  sim_info.stat1 = sim_stat1;
  size_t at = 32;
  for (int t = 0; t < 2; ++t) {
    if ((t == 0 ? h.sim_update0 : h.sim_update1) != 1) continue;
    crvwb_grids_val_s* dst = t == 0 ? sim_stat0 : sim_stat1;
    // Short records fill the first 16 bytes of a tile and leave the rest as it was. The read
    // position runs on across both channels, so a channel without its flag takes no space in the
    // block.
    for (size_t i = 0; i < n; ++i, at += e) std::memcpy(&dst[i], b + at, e);
  }
  if (alg_param != nullptr) CrvAwb_SetWPRegionIndex(1);
  // The scene starts from the darkest state, so that the result does not depend on the data loaded
  // before. sim_fresh additionally clears the light-source ranking in the next pass.
  scene_state = 0;
  sim_input_on = 1;
  sim_fresh = 1;
  return 0;
}

int32_t CorvAWBClass::CrvAwb_SkySceneGetFlag(uint32_t* cols, uint32_t* rows, uint32_t* count) {
  const crvawb_param_s* p = alg_param;
  if (p == nullptr || p->special_scene.enable == 0 || special_flag_map.ptr == nullptr) return -1;
  uint32_t total = 0, c = 0;
  // Adds up the flagged tiles of the channels. The reported width treats the channels' grids as
  // lying side by side.
  for (uint32_t i = 0; i < stat_chno_count && i < 2; ++i) {
    total += special_num[i];
    c += stat_cols;
    if (p->ae_params.algo_log_enable != 0)
      LLOGI << "[WBALGO]" << " sky flag fov " << i << " fov_cnt " << special_num[i] << " total_cnt " << total
            << " gridsclos " << c;
  }
  if (count) *count = total;
  if (cols) *cols = uint32_t(stat_chno_count) * stat_cols;
  if (rows) *rows = stat_rows;
  return 0;
}

// ---------------------------------------------------------- special scenes

namespace {

uint32_t Line(float slope, int32_t offset, uint32_t rg) {
  const float v = slope * static_cast<float>(rg) + static_cast<float>(offset);
  // Truncated toward zero; a negative line is a very large unsigned bound.
  const int64_t t = std::isfinite(v) ? static_cast<int64_t>(v) : 0;
  return static_cast<uint32_t>(t);
}

// Tests a gain pair against a box and two pairs of slanted lines, which together enclose a polygon
// in the gain plane. The last pair is exclusive for tiles and inclusive for the global gain.
bool InRegion(const crvawb_special_region_s& r, uint32_t rg, uint32_t bg, bool b_exclusive) {
  if (rg < r.rgain_min || rg > r.rgain_max || bg < r.bgain_min || bg > r.bgain_max) return false;
  if (bg < Line(r.slope_a_min, r.offset_a_min, rg) || bg > Line(r.slope_a_max, r.offset_a_max, rg)) return false;
  const uint32_t b0 = Line(r.slope_b_min, r.offset_b_min, rg), b1 = Line(r.slope_b_max, r.offset_b_max, rg);
  return b_exclusive ? (b0 < bg && bg < b1) : (b0 <= bg && bg <= b1);
}

}  // namespace

uint32_t CorvAWBClass::CrvAwb_SpecialGlobalWbInRangeDet(crvwb_gain_s* gain) {
  if (alg_param == nullptr || gain == nullptr) return 0;
  return InRegion(alg_param->special_scene.global_region, gain->rg, gain->bg, false) ? 1 : 0;
}

uint32_t CorvAWBClass::CrvAwb_SpecialSceneInRangeDet(uint32_t, crvwb_grids_val_s* tiles, uint8_t* flags,
                                                     uint32_t cols, uint32_t rows) {
  if (alg_param == nullptr || tiles == nullptr || flags == nullptr || rows < 2 || cols == 0) return 0;
  const crvawb_special_region_s& r = alg_param->special_scene.wb_region;
  uint32_t n = 0;
  // Looks at the upper half of the grid, where sky is expected: with 48 rows these are rows 0 to
  // 23. An odd middle row is left out.
  for (uint32_t y = 0; y < rows / 2; ++y) {
    for (uint32_t x = 0; x < cols; ++x) {
      const crvwb_grids_val_s& t = tiles[y * cols + x];
      if (t.luma < r.luma_min || t.luma > r.luma_max || !InRegion(r, t.rg, t.bg, true)) continue;
      flags[y * cols + x] = 1;
      ++n;
    }
  }
  return n;
}

// Clears the flag of each candidate whose gain deviates from the mean of its neighbours, because
// sky is smooth and foliage or walls are not. Values are read from the tiles and not from the
// flags, so a cleared neighbour still enters the mean.
uint32_t CorvAWBClass::GainUniform(const crvwb_grids_val_s* tiles, uint8_t* flags, uint32_t W, uint32_t H,
                                   bool red, int32_t thr) {
  if (tiles == nullptr || flags == nullptr || W < 2 || H < 2) return 0;
  auto v = [&](uint32_t x, uint32_t y) -> uint32_t { return red ? tiles[y * W + x].rg : tiles[y * W + x].bg; };
  uint32_t n = 0;
  auto test = [&](uint32_t x, uint32_t y, uint32_t mean) {
    uint8_t& f = flags[y * W + x];
    if (f == 0) return;
    const int64_t d = int64_t(v(x, y)) - int64_t(mean);
    // The threshold applies to the squared deviation: 2500 allows a difference of 50.
    if (d * d > int64_t(thr)) f = 0;
    else ++n;
  };
  if (W >= 3 && H >= 3)
    for (uint32_t y = 1; y + 1 < H; ++y)
      for (uint32_t x = 1; x + 1 < W; ++x)
        test(x, y, (v(x - 1, y) + v(x + 1, y) + v(x, y - 1) + v(x, y + 1)) >> 2);
  // Edge tiles have fewer neighbours and use the mean of two, the next one along the edge and the
  // one further inside.
  for (uint32_t x = 0; x + 1 < W; ++x) test(x, 0, (v(x, 1) + v(x + 1, 0)) >> 1);
  for (uint32_t x = 0; x + 1 < W; ++x) test(x, H - 1, (v(x, H - 2) + v(x + 1, H - 1)) >> 1);
  for (uint32_t y = 0; y + 1 < H; ++y) test(0, y, (v(0, y + 1) + v(1, y)) >> 1);
  for (uint32_t y = 0; y + 1 < H; ++y) test(W - 1, y, (v(W - 1, y + 1) + v(W - 2, y)) >> 1);
  test(W - 1, H - 1, (v(W - 1, H - 2) + v(W - 2, H - 1)) >> 1);
  return n;
}

uint32_t CorvAWBClass::CrvAwb_SpecialSceneRgainUniformDet(uint32_t, crvwb_grids_val_s* tiles, uint8_t* flags,
                                                          uint32_t cols, uint32_t rows) {
  if (alg_param == nullptr) return 0;
  return GainUniform(tiles, flags, cols, rows, true, alg_param->special_scene.uniform.rgain_distance_thr);
}

uint32_t CorvAWBClass::CrvAwb_SpecialSceneBgainUniformDet(uint32_t, crvwb_grids_val_s* tiles, uint8_t* flags,
                                                          uint32_t cols, uint32_t rows) {
  if (alg_param == nullptr) return 0;
  return GainUniform(tiles, flags, cols, rows, false, alg_param->special_scene.uniform.bgain_distance_thr);
}

// Keeps candidates whose brightness fits that of their neighbours. The sum of the neighbours is
// divided by the tile's own luma in 1/256, so the result does not depend on how bright the area
// is.
uint32_t CorvAWBClass::CrvAwb_SpecialSceneLumaUniformDet(uint32_t, crvwb_grids_val_s* tiles, uint8_t* flags,
                                                         uint32_t W, uint32_t H) {
  if (alg_param == nullptr || tiles == nullptr || flags == nullptr || W < 2 || H < 2) return 0;
  const uint32_t lo = alg_param->special_scene.uniform.y_ratio_min, hi = alg_param->special_scene.uniform.y_ratio_max;
  auto y = [&](uint32_t x, uint32_t r) -> uint32_t { return tiles[r * W + x].luma; };
  uint32_t n = 0;
  auto test = [&](uint32_t x, uint32_t r, uint32_t sum, uint32_t a, uint32_t b) {
    uint8_t& f = flags[r * W + x];
    if (f == 0) return;
    const uint32_t l = y(x, r);
    // A black tile has no ratio to its neighbours: it is no uniform area.
    if (l == 0) {
      f = 0;
      return;
    }
    const uint32_t h = sum * 256u / l;
    if (h >= a && h <= b) ++n;
    else f = 0;
  };
  // The limits are meant for two neighbours, where equal brightness gives 512. Three neighbours
  // give 768 and four 1024, hence the factors 1.5 and 2. With limits 460 and 560, an even inner
  // tile has 1024 within 920..1120.
  const uint32_t a3 = (3 * lo) >> 1, b3 = (3 * hi) >> 1;
  if (W >= 3 && H >= 3)
    for (uint32_t r = 1; r + 1 < H; ++r)
      for (uint32_t x = 1; x + 1 < W; ++x)
        test(x, r, y(x - 1, r) + y(x + 1, r) + y(x, r - 1) + y(x, r + 1), 2 * lo, 2 * hi);
  if (W >= 3) {
    for (uint32_t x = 1; x + 1 < W; ++x) test(x, 0, y(x - 1, 0) + y(x + 1, 0) + y(x, 1), a3, b3);
    for (uint32_t x = 1; x + 1 < W; ++x) test(x, H - 1, y(x - 1, H - 1) + y(x + 1, H - 1) + y(x, H - 2), a3, b3);
  }
  if (H >= 3) {
    for (uint32_t r = 1; r + 1 < H; ++r) test(0, r, y(0, r - 1) + y(0, r + 1) + y(1, r), a3, b3);
    for (uint32_t r = 1; r + 1 < H; ++r) test(W - 1, r, y(W - 1, r - 1) + y(W - 1, r + 1) + y(W - 2, r), a3, b3);
  }
  test(0, 0, y(0, 1) + y(1, 0), lo, hi);
  test(W - 1, H - 1, y(W - 1, H - 2) + y(W - 2, H - 1), lo, hi);
  return n;
}

// Removes scattered candidates. The grid is divided into regions, and a candidate survives if its
// region belongs to a block of 2 x 2 regions with enough candidates together.
int32_t CorvAWBClass::CrvAwb_SpecialSceneBigGridsDet(uint32_t c, crvwb_grids_val_s*, uint8_t* in, uint8_t* out,
                                                     uint32_t W, uint32_t H) {
  const crvawb_param_s* p = alg_param;
  if (p == nullptr || in == nullptr || out == nullptr || special_region_sum.ptr == nullptr ||
      special_region_flag.ptr == nullptr)
    return -1;
  const crvawb_special_big_grids_s& g = p->special_scene.big_grids;
  if (g.region_width == 0 || g.region_height == 0) return -1;  // no regions to count in
  const uint32_t rc = (W + g.region_width - 1) / g.region_width, rr = (H + g.region_height - 1) / g.region_height;
  const uint32_t cap = special_region_sum.ptr ? rc * rr : 0;
  uint8_t* sum = static_cast<uint8_t*>(special_region_sum.ptr) + c * cap;
  uint8_t* flag = static_cast<uint8_t*>(special_region_flag.ptr) + c * cap;
  std::memset(sum, 0, cap);
  for (uint32_t y = 0; y < H; ++y)
    for (uint32_t x = 0; x < W; ++x)
      sum[(y / g.region_height) * rc + x / g.region_width] =
          static_cast<uint8_t>(sum[(y / g.region_height) * rc + x / g.region_width] + in[y * W + x]);
  std::memset(flag, 0, cap);
  for (uint32_t r = 0; r + 1 < rr; ++r) {
    for (uint32_t q = 0; q + 1 < rc; ++q) {
      const uint16_t s4 = static_cast<uint16_t>(sum[r * rc + q] + sum[r * rc + q + 1] + sum[(r + 1) * rc + q] +
                                                sum[(r + 1) * rc + q + 1]);
      // The blocks overlap by one region, so an area need not align with them to be found. With
      // regions of 4 x 4 tiles and a threshold of 32, more than half of the 64 tiles in a block
      // must be candidates.
      if (s4 > g.region_cnt_thr) flag[r * rc + q] = flag[r * rc + q + 1] = flag[(r + 1) * rc + q] = flag[(r + 1) * rc + q + 1] = 1;
    }
  }
  int32_t n = 0;
  for (uint32_t y = 0; y < H; ++y) {
    for (uint32_t x = 0; x < W; ++x) {
      const uint8_t o = (in[y * W + x] && flag[(y / g.region_height) * rc + x / g.region_width]) ? 1 : 0;
      out[y * W + x] = o;
      n += o;
    }
  }
  return n;
}

// Detects sky for one channel and leaves the result in special_flag_map, which the search reads.
// The tests run from cheap to costly and narrow the same candidate map; as soon as one leaves too
// few tiles the detection ends with no sky.
int32_t CorvAWBClass::CrvAwb_SpecialSceneDetect(uint32_t c, crvwb_grids_val_s* tiles) {
  const crvawb_param_s* p = alg_param;
  if (p == nullptr || p->special_scene.enable == 0 || special_cand_map.ptr == nullptr ||
      special_flag_map.ptr == nullptr || c > 1 || tiles == nullptr)
    return -1;
  const crvawb_special_scene_param_s& sp = p->special_scene;
  const uint32_t W = stat_cols, H = stat_rows, N = W * H;
  // The maps hold two channels of the work area each.
  if ((c + 1) * N > 2 * work_size) return -1;
  uint8_t* flags = static_cast<uint8_t*>(special_flag_map.ptr) + c * N;
  uint8_t* cand = static_cast<uint8_t*>(special_cand_map.ptr) + c * N;
  const uint32_t F = frame_cnt;
  // Time is counted in frames of 30 ms each: 10 frames are 300 ms.
  const uint32_t elapsed = (F - frame_det_prev[c]) * 30;
  const uint32_t prev = special_num[c];
  // While sky is present it is checked again after its own interval, and the old flags remain
  // valid until then. Without sky the interval depends on whether the gray-world gain lies in the
  // sky region.
  if (prev > sp.det_special_flag_cnt_thr) {
    if (elapsed < sp.det_special_intvl_ms) return 0;
    frame_det_prev[c] = F;
    std::memset(flags, 0, N);
  } else {
    const uint32_t intvl = InRegion(sp.global_region, grw_gain.rg, grw_gain.bg, false) ? sp.det_global_wb_intvl_ms
                                                                                     : sp.det_intvl_ms;
    if (elapsed < intvl) return 0;
    frame_det_prev[c] = F;
    if (prev != 0) std::memset(flags, 0, N);
  }
  // Counts are cleared up front, so any early return below reports no sky. The flags were cleared
  // above for the same reason.
  special_inrange_num[c] = special_rgain_num[c] = special_bgain_num[c] = special_luma_num[c] = special_num[c] = 0;
  if (sp.wb_region.enable != 0) {
    std::memset(cand, 0, N);
    special_inrange_num[c] = CrvAwb_SpecialSceneInRangeDet(c, tiles, cand, W, H);
    if (special_inrange_num[c] < sp.wb_region.in_range_cnt_thr) return 0;
  } else {
    // Without the colour test all tiles are candidates, and the following tests alone decide.
    std::memset(cand, 1, N);
  }
  if (sp.uniform.rgain_enable != 0) {
    special_rgain_num[c] = CrvAwb_SpecialSceneRgainUniformDet(c, tiles, cand, W, H);
    if (special_rgain_num[c] < sp.uniform.rgain_cnt_thr) return 0;
  }
  if (sp.uniform.bgain_enable != 0) {
    special_bgain_num[c] = CrvAwb_SpecialSceneBgainUniformDet(c, tiles, cand, W, H);
    if (special_bgain_num[c] < sp.uniform.bgain_cnt_thr) return 0;
  }
  if (sp.uniform.luma_enable != 0) {
    special_luma_num[c] = CrvAwb_SpecialSceneLumaUniformDet(c, tiles, cand, W, H);
    if (special_luma_num[c] < sp.uniform.luma_cnt_thr) return 0;
  }
  if (sp.big_grids.enable != 0)
    special_num[c] = static_cast<uint32_t>(CrvAwb_SpecialSceneBigGridsDet(c, tiles, cand, flags, W, H));
  else
    std::memcpy(flags, cand, N);
  // The last channel has completed the set, so the average over the channels is formed here. It
  // drives the gain offset for sky.
  if (stat_chno_count != 0 && c == stat_chno_count - 1u) {
    uint64_t sum = 0;
    for (uint32_t i = 0; i < stat_chno_count && i < 2; ++i) sum += special_num[i];
    special_num_avg = static_cast<uint32_t>(sum / stat_chno_count);
  }
  return 0;
}

// Corrects the gain for a sky scene. The correction sets in when both the number of sky tiles and
// the colour temperature reach their lower limits, and grows with both.
int32_t CorvAWBClass::CrvAwb_WpAddSpecialSceneOffset(crvwb_gain_s* gain, uint16_t ct) {
  const crvawb_param_s* p = alg_param;
  if (p == nullptr || p->special_scene.enable == 0 || p->special_scene.offset.enable == 0) return -1;
  if (gain == nullptr) return 0;
  const crvawb_special_offset_s& o = p->special_scene.offset;
  const uint32_t n = special_num_avg, fmin = o.specialflag_thr_min, fmax = o.specialflag_thr_max;
  const uint32_t cmin = o.colortemp_thr_min, cmax = o.colortemp_thr_max;
  if (n < fmin || ct < cmin) return 0;
  auto one = [&](uint32_t omin, uint32_t omax) -> uint32_t {
    // Equal limits leave no range to interpolate in: the far end applies.
    if (n > fmax && ct > cmax) return omax;
    if (n > fmax) return cmax > cmin ? (omin * (cmax - ct) + omax * (ct - cmin)) / (cmax - cmin) : omax;
    if (ct > cmax) return fmax > fmin ? (omin * (fmax - n) + omax * (n - fmin)) / (fmax - fmin) : omax;
    if (fmax <= fmin) return omax;
    // Blend inside both ranges. For temperature limits 5000 and 7000, tile limits 100 and 300 and
    // 200 tiles, a temperature of 6500 gives a = 750 and b = 250, so three quarters of the larger
    // offset.
    const uint32_t a = (ct - cmin) * (n - fmin) / (fmax - fmin), b = (cmax - ct) * (fmax - n) / (fmax - fmin);
    return a + b ? (omin * b + omax * a) / (a + b) : omin;
  };
  const uint32_t orr = one(o.offset_min.rg, o.offset_max.rg), obb = one(o.offset_min.bg, o.offset_max.bg);
  gain->rg = orr * gain->rg >> 12;
  gain->bg = obb * gain->bg >> 12;
  return 0;
}

int32_t CorvAWBClass::CrvAwb_SpecialSceneGetFlag(uint8_t, uint8_t** map, uint32_t* cols, uint32_t* rows,
                                                 uint32_t* count) {
  if (alg_param == nullptr || alg_param->special_scene.enable == 0 || special_flag_map.ptr == nullptr) return -1;
  // Hands out the engine's own map, not a copy; the next detection overwrites it.
  if (map) *map = static_cast<uint8_t*>(special_flag_map.ptr);
  if (cols) *cols = stat_cols;
  if (rows) *rows = stat_rows;
  if (count) *count = special_num_avg;
  return 0;
}

// ------------------------------------------- stages, channels, region averages

int32_t CorvAWBClass::CrvAwb_GetCalcStageParam(uint8_t full, uint8_t f, uint8_t r, uint8_t c, uint8_t* col_step,
                                               uint8_t* row_step, uint16_t* first, uint16_t* last) {
  // With 48 rows and a frame skip of 2 a part has 16 rows. Part 1 at row phase 1 then runs from 17
  // up to, but not including, 32.
  const uint32_t h = (uint32_t(stat_rows) + frame_skip) / (frame_skip + 1u);
  uint32_t cs, rs, fi;
  if (full == 1 || (r == stage_rows && c == stage_cols)) {
    cs = rs = 1;
    fi = h * f;
  } else {
    cs = stage_cols + 1u;
    rs = stage_rows + 1u;
    fi = h * f + r;
  }
  uint32_t la = h * (f + 1u);
  if (fi > stat_rows) fi = stat_rows;
  if (la > stat_rows) la = stat_rows;
  if (col_step) *col_step = static_cast<uint8_t>(cs);
  if (row_step) *row_step = static_cast<uint8_t>(rs);
  if (first) *first = static_cast<uint16_t>(fi);
  if (last) *last = static_cast<uint16_t>(la);
  return 0;
}

int32_t CorvAWBClass::CrvAwb_GetCurrCalcStage(uint8_t full, uint8_t* frame, uint8_t* row, uint8_t* col) {
  if (frame == nullptr || row == nullptr || col == nullptr) return -1;
  *frame = full == 1 ? 0 : stage_frame;
  *row = full == 1 ? 0 : stage_row;
  *col = full == 1 ? 0 : stage_col;
  return 0;
}

// Tells which step follows without moving the engine's own position; CrvAwb_Process does that
// itself. The done argument says whether the current stage ends with this frame.
int32_t CorvAWBClass::CrvAwb_GetNextCalcStage(uint8_t full, uint8_t done, uint8_t* frame, uint8_t* row,
                                              uint8_t* col) {
  if (frame == nullptr || row == nullptr || col == nullptr) return -1;
  if (full == 1) {
    *frame = *row = *col = 0;
  } else if (done == 1) {
    *frame = 0;
    if (stage_col < stage_cols) {
      *col = static_cast<uint8_t>(stage_col + 1);
    } else {
      *col = 0;
      *row = stage_row < stage_rows ? static_cast<uint8_t>(stage_row + 1) : 0;
    }
  } else {
    *frame = static_cast<uint8_t>(stage_frame + 1);
    *row = stage_row;
    *col = stage_col;
  }
  return 0;
}

uint32_t CorvAWBClass::CrvAwb_ChnoProcessSkip(uint32_t ch) {
  // With several channels, all but the selected one are left out.
  return (stat_chno_count >= 2 && ch != stat_chno_calc) ? 1 : 0;
}
uint32_t CorvAWBClass::CrvAwb_SetStatChnoCount(uint32_t n) {
  stat_chno_count = static_cast<uint8_t>(n);
  return 0;
}
uint32_t CorvAWBClass::CrvAwb_GetStatChnoCount(uint32_t) { return stat_chno_count; }
uint32_t CorvAWBClass::CrvAwb_GetNextChno(uint32_t ch) {
  if (stat_chno_count < 2) return ch;
  // Goes round the channels: after the last comes 0 again. With a single channel the argument is
  // returned as it is.
  return ch + 1 < stat_chno_count ? ch + 1 : 0;
}

// The index counts from 0 here, unlike the point numbers in the maps and the ranking.
int32_t CorvAWBClass::CrvAwb_GetWhitePointType(uint16_t i) { return i < ls_num ? ls_curve[i].type : -1; }

// Averages the tile gains of a rectangle, weighted by the caller's map and by the white-point
// weights. It uses the results of the last search and therefore has to be called after it.
uint32_t CorvAWBClass::CrvAwb_GetWhitePointGainAvg(crvawb_wp_avg_region_s* g) {
  if (g == nullptr || wp_weight_map.ptr == nullptr || wp_tiles.ptr == nullptr || stat_cols == 0) return kFail;
  // An empty range of rows answers with the neutral gain 4096 and no weight.
  if (g->row_first > g->row_last) {
    g->rg = g->bg = 4096;
    g->weight_sum = 0;
    return 0;
  }
  auto* wmap = static_cast<uint8_t*>(wp_weight_map.ptr);
  const auto* pmap = static_cast<const uint8_t*>(wp_point_map.ptr);
  const auto* tl = static_cast<const crvwb_grids_val_s*>(wp_tiles.ptr);
  const uint32_t W = stat_cols;
  const uint32_t rl = std::min<uint32_t>(g->row_last, stat_rows ? stat_rows - 1u : 0);
  const uint32_t cl = std::min<uint32_t>(g->col_last, W - 1u);
  uint64_t sr = 0, sb = 0, sw = 0;
  for (uint32_t y = g->row_first; y <= rl; ++y) {
    for (uint32_t x = g->col_first; x <= cl; ++x) {
      const uint32_t i = y * W + x;
      const uint32_t m = g->weight_map ? g->weight_map[i] : 0, t = wmap[i];
      const uint32_t pt = pmap ? pmap[i] : 0;
      // First pass: just tiles that belong to one of the two leading light sources and are above
      // the recording limit.
      if (m == 0 || t <= wp_weight_min || (pt != ls_max_index[0] && pt != ls_max_index[1])) continue;
      sr += uint32_t(m * t * tl[i].rg);
      sb += uint32_t(m * t * tl[i].bg);
      sw += m * t;
    }
  }
  // Too little weight was found, so a second pass adds all tiles of the rectangle with a non-zero
  // map entry on top of the first sums. Weights below the floor are raised to it.
  if (sw < g->weight_min && g->col_first <= cl) {
    for (uint32_t y = g->row_first; y <= rl; ++y) {
      for (uint32_t x = g->col_first; x <= cl; ++x) {
        const uint32_t i = y * W + x;
        const uint32_t m = g->weight_map ? g->weight_map[i] : 0;
        if (m == 0) continue;
        uint32_t t = wmap[i];
        if (t <= wp_weight_floor) {
          t = wp_weight_floor;
          // The raised weight is written into the shared weight map, so later readers of the map
          // see it as well.
          wmap[i] = static_cast<uint8_t>(wp_weight_floor);
        }
        sr += uint32_t(m * t * tl[i].rg);
        sb += uint32_t(m * t * tl[i].bg);
        sw += m * t;
      }
    }
  }
  g->rg = sw ? static_cast<uint32_t>(sr / sw) : 4096;
  g->bg = sw ? static_cast<uint32_t>(sb / sw) : 4096;
  g->weight_sum = static_cast<uint32_t>(sw);
  return 0;
}

int32_t CorvAWBClass::CrvAwb_WhitePointGainAvgCalc() {
  for (crvawb_wp_avg_region_s& g : wp_avg_region) {
    // A request is computed once; the gain stays available until the next request for the same
    // region.
    if (g.update != 1) continue;
    CrvAwb_GetWhitePointGainAvg(&g);
    g.update = 0;
  }
  return 0;
}

int32_t CorvAWBClass::CrvAwb_SetWhitePointGainAvgUpdate(uint32_t i, uint8_t* map, uint16_t col_first,
                                                        uint16_t row_first, uint16_t col_last, uint16_t row_last,
                                                        uint16_t weight_min) {
  if (i >= 5) return -1;
  crvawb_wp_avg_region_s& g = wp_avg_region[i];
  // The map is kept by address and read when the average is computed, so it must live until then.
  // The column and row limits are inclusive.
  g.weight_map = map;
  g.col_first = col_first;
  g.row_first = row_first;
  g.col_last = col_last;
  g.row_last = row_last;
  g.weight_min = weight_min;
  g.update = 1;
  return 0;
}

uint64_t CorvAWBClass::CrvAwb_GetWhitePointGainAvgValue(uint32_t i) {
  if (i >= 5) return 0;
  // Red in the lower and blue in the upper 32 bits; an invalid index gives 0.
  return uint64_t(wp_avg_region[i].rg) | (uint64_t(wp_avg_region[i].bg) << 32);
}

// Packs the engine's state into a bit record for the end of the frame. Most values are rounded
// down to fewer bits to fit their fields. The record must have at least 28 bytes, as the last
// 32-bit word starts at offset 24.
uint32_t CorvAWBClass::CrvAwb_GetEofInfo(void* record) {
  if (alg_param == nullptr || record == nullptr) return kFail;
  auto* b = static_cast<uint8_t*>(record);
  // Drops k bits with rounding to nearest: 7000 with k = 7 gives 7064 >> 7 = 55. k must be at
  // least 1 because of the half that is added.
  auto rnd = [](uint64_t v, unsigned k) -> uint32_t { return static_cast<uint32_t>((v + (1ull << (k - 1))) >> k); };
  // Replaces one bit field and keeps the others of the word. The value is cut to the width of its
  // field, so a larger one cannot spill over into the neighbours.
  auto put = [&](size_t at, unsigned lo, unsigned bits, uint32_t v) {
    uint32_t w;
    std::memcpy(&w, b + at, 4);
    const uint32_t mask = (bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1u)) << lo;
    w = (w & ~mask) | ((v << lo) & mask);
    std::memcpy(b + at, &w, 4);
  };
  b[1] = static_cast<uint8_t>(rnd(grw_gain.rg, 7));
  b[2] = static_cast<uint8_t>(rnd(grw_gain.bg, 7));
  b[3] = static_cast<uint8_t>(wp_count ? wp_weight_sum / wp_count : 0);
  b[4] = static_cast<uint8_t>(wb_weight);
  put(24, 11, 10, rnd(ct_value, 5));
  put(8, 0, 13, rnd(curr_gain.rg, 3));
  put(8, 13, 13, rnd(curr_gain.bg, 3));
  put(16, 0, 1, wb_mode);
  put(16, 1, 1, fast_calc);
  put(16, 2, 1, conver_mode);
  put(16, 3, 1, wp_region_index & 1);
  put(16, 4, 2, process_state);
  put(16, 6, 2, frame_skip_idx & 3);
  put(16, 8, 4, rnd(curr_converrate, 11));
  put(16, 12, 5, rnd(wp_visit_num, 7));
  put(16, 17, 1, blend_lock);
  put(16, 18, 1, shake_flag);
  put(16, 19, 5, rnd(wp_removed_num, 3));
  put(16, 24, 8, rnd(wp_count, 2));
  put(12, 0, 6, ls_max_index[0] & 63);
  put(12, 6, 5, rnd(ls_max_num[0], 4));
  // Average weight per tile of the leading light source; no tiles give 0 instead of a division by
  // zero.
  put(12, 11, 5, ls_max_num[0] ? rnd(ls_max_weight[0] / ls_max_num[0], 3) : 0);
  put(12, 16, 6, ls_max_index[1] & 63);
  put(12, 22, 5, rnd(ls_max_num[1], 4));
  put(12, 27, 5, ls_max_num[1] ? rnd(ls_max_weight[1] / ls_max_num[1], 3) : 0);
  put(20, 0, 15, target_gain.rg & 0x7FFF);
  put(20, 15, 15, target_gain.bg & 0x7FFF);
  put(20, 30, 1, under_water_status);
  put(24, 0, 11, special_num_avg & 0x7FF);
  put(24, 21, 2, 0);
  return 0;
}

uint32_t CorvAWBClass::CrvAwb_GetSimInfo(crvawb_sim_data_t_* info) {
  if (alg_param == nullptr || info == nullptr) return kFail;
  info->ev = ev_curr;
  info->cols = stat_cols;
  info->rows = stat_rows;
  info->chno_count = stat_chno_count;
  info->sim_update0 = static_cast<uint8_t>(sim_update[0]);
  info->sim_update1 = static_cast<uint8_t>(sim_update[1]);
  // Passes on the addresses of the current statistics, which stay owned by whoever supplied them.
  info->stat0 = static_cast<crvwb_grids_val_s*>(stat_addr[0]);
  info->stat1 = static_cast<crvwb_grids_val_s*>(stat_addr[1]);
  return 0;
}

// ------------------------------------------------- simulation text, debug

uint32_t CorvAWBClass::CrvAwb_LoadSimulationData(float ev, uint16_t cols, uint16_t rows, const char* path) {
  // One block serves both channels at the maximum grid size, so it is reused by later loads and by
  // CrvAwb_SetSimulationData.
  if (sim_stat0 == nullptr) {
    auto* t = static_cast<crvwb_grids_val_s*>(std::calloc(2 * 4096, sizeof(crvwb_grids_val_s)));
    if (t == nullptr) return kFail;
    sim_stat0 = t;
    sim_stat1 = t + 4096;
  }
  // The grid size has to be known before parsing, as the text contains plain numbers and the size
  // decides where each belongs.
  sim_info.ev = ev;
  sim_info.cols = cols;
  sim_info.rows = rows;
  sim_info.sim_update0 = static_cast<uint8_t>(stat_update[0]);
  sim_info.sim_update1 = static_cast<uint8_t>(stat_update[1]);
  sim_info.stat0 = sim_stat0;
  sim_info.stat1 = sim_stat1;
  ZEDE_FS_FILE* f = nullptr;
  if (path == nullptr || ZedeFS_FileOpen(path, "rb", &f) != 0 || f == nullptr) return kFail;
  uint64_t size = 0;
  ZedeFS_FileSeek(f, 0, 2);
  ZedeFS_FileTell(f, &size);
  ZedeFS_FileSeek(f, 0, 0);
  char* buf = static_cast<char*>(std::malloc(size_t(size) + 1));
  if (buf == nullptr) {
    ZedeFS_FileClose(f);
    return kFail;
  }
  uint32_t done = 0;
  // The parser gets the number of bytes really read, so a short read leaves the remaining tiles as
  // they were.
  ZedeFS_FileRead(buf, 1, static_cast<uint32_t>(size), f, &done);
  ZedeFS_FileClose(f);
  CrvAwb_ParseSimulationText(buf, done);
  std::free(buf);
  return 0;
}

// Reads whitespace-separated numbers as six planes of N values: red gains, blue gains and luma of
// the first channel, then the same for the second. Tokens that end in a colon are labels and are
// not counted.
void CorvAWBClass::CrvAwb_ParseSimulationText(const char* text, size_t length) {
  if (text == nullptr || sim_stat0 == nullptr) return;
  // More tiles than the tables hold are never written.
  const size_t N = std::min<size_t>(size_t(sim_info.cols) * sim_info.rows, 4096);
  if (N == 0) return;
  auto delim = [](char c) { return c == '\n' || c == '\r' || c == ' ' || c == ':'; };
  size_t k = 0, i = 0;
  while (i < length) {
    size_t j = i;
    while (j < length && !delim(text[j])) ++j;
    const size_t end = j < length ? j + 1 : j;  // the delimiter belongs to the token
    const size_t len = end - i;
    // A delimiter directly after another forms a token of length one and is passed over. This is
    // how runs of blanks and line ends are absorbed.
    const bool lone = len == 1 && (delim(text[i]) || end == length);
    const bool label = text[end - 1] == ':';
    if (!lone && !label) {
      char tok[64];
      const size_t n = std::min<size_t>(len, 62);  // longer tokens are cut
      std::memcpy(tok, text + i, n);
      tok[n] = 0;
      const uint32_t v = static_cast<uint32_t>(std::strtol(tok, nullptr, 10));
      // With N = 768 the number at position 800 belongs to plane 1, tile 32, so it is a blue gain
      // of the first channel. Numbers past the sixth plane are counted but not stored.
      if (k < 6 * N) {
        const size_t plane = k / N, t = k % N;
        crvwb_grids_val_s& dst = (plane < 3 ? sim_stat0 : sim_stat1)[t];
        switch (plane % 3) {
          case 0: dst.rg = v; break;
          case 1: dst.bg = v; break;
          default: dst.luma = v; break;
        }
      }
      ++k;
    }
    i = end;
  }
}

void CorvAWBClass::DebugEnableUpdate() {
  // Any debug setting above its quiet range switches the full debug path on. It has to be called
  // after changing one of them.
  debug_enable = (dbg_print_mask > 3 || dbg_level > 15 || dbg_force_word > 3 || dbg_save_file > 3) ? 1 : 0;
}

uint32_t CorvAWBClass::CrvAwb_SetDebug(uint32_t, uint32_t argc, char** argv) {
  if (argc < 2 || argv == nullptr || argv[0] == nullptr) return kFail;
  // Missing arguments read as 0, so commands with a single number need no length test.
  auto num = [&](uint32_t i) -> long { return (i < argc && argv[i]) ? std::strtol(argv[i], nullptr, 10) : 0; };
  const std::string w = argv[0];
  uint32_t r = 0;
  if (w == "set") {
    if (argc >= 4) {
      dbg_print_mask = static_cast<uint16_t>(num(1));
      dbg_intvl = static_cast<uint16_t>(num(2));
      dbg_print_cnt = static_cast<uint16_t>(num(3) + 1);
    }
  } else if (w == "clr") {
    // The remainder keeps the shift within the 16 bits of the mask.
    dbg_print_mask = static_cast<uint16_t>(dbg_print_mask & ~(1u << (uint32_t(num(1)) % 16)));
  } else if (w == "mwb") {
    if (argc >= 4) {
      wb_mode = static_cast<uint8_t>(num(1));
      mwb_gain = {uint32_t(num(2)), uint32_t(num(3))};
    }
  } else if (w == "intvl") {
    dbg_intvl = static_cast<uint16_t>(num(1));
  } else if (w == "level") {
    dbg_level = static_cast<uint8_t>(num(1));
  } else if (w == "dump") {
    CrvAwb_SetDbgInfoDump(static_cast<uint8_t>(num(1)));
  } else if (w == "test") {
    if (argc == 10) {
      test_enable = 1, test_rg = 0, test_bg = 0, test_scale = 20, test_limit = 100;
    } else if (argc >= 5) {
      test_enable = 1;
      test_rg = static_cast<uint16_t>(num(1));
      test_bg = static_cast<uint16_t>(num(2));
      test_scale = static_cast<uint16_t>(num(3));
      test_limit = static_cast<uint16_t>(num(4));
    }
  } else if (w == "region") {
    CrvAwb_SetWPRegionRatio(static_cast<uint16_t>(num(1)));
  } else if (w == "sim") {
    if (argc >= 6) {
      // The data is loaded first and the switch set afterwards from the command's first number, so
      // 0 loads without activating.
      CrvAwb_LoadSimulationData(std::strtof(argv[2], nullptr), static_cast<uint16_t>(num(3)),
                                static_cast<uint16_t>(num(4)), argv[5]);
      sim_input_on = static_cast<uint8_t>(num(1));
    }
  } else {
    r = kFail;
  }
  // Runs after unknown commands too, which is harmless as it just derives the flag anew.
  DebugEnableUpdate();
  return r;
}

void CorvAWBClass::CrvAwb_Debug_Print(uint32_t kind, const char* format, ...) {
  // Counts the remaining prints down by at most one per frame, and just when the interval since
  // the last counted frame has passed.
  if (dbg_level <= kind && dbg_print_cnt != 0 && dbg_frame_cnt_prev != frame_cnt &&
      dbg_frame_cnt_prev - dbg_frame_cnt_print >= dbg_intvl) {
    dbg_frame_cnt_print = dbg_frame_cnt_prev;
    dbg_print_cnt -= 1;
  }
  // Each kind has its own mask bit: kind 0 prints when bit 0 is set. Kinds from 16 up have no bit
  // and print nothing.
  if (kind < 16 && (dbg_print_mask >> kind) & 1 && format != nullptr) {
    char log_temp[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(log_temp, sizeof(log_temp), format, ap);
    va_end(ap);
    CrvPlf_Print("%s", log_temp);
  }
  dbg_frame_cnt_prev = frame_cnt;
}

uint32_t CorvAWBClass::CrvAwb_SetDbgInfoDump(uint8_t mode) {
  // Bit 0 asks for printing and bit 2 for saving; each is accepted while its output is switched
  // on.
  if ((mode & 1) && dbg_print_mask != 0) dbg_dump_mode = mode;
  if ((mode & 4) && dbg_save_file != 0) dbg_dump_mode = mode;
  return 0;
}

uint32_t CorvAWBClass::CrvAwb_SetSaveFileStatue(uint32_t, uint16_t status, uint16_t param) {
  dbg_save_file = status;
  dbg_save_param = param;
  DebugEnableUpdate();
  return 0;
}

uint32_t CorvAWBClass::CrvAwb_DebugSettingInit() {
  CrvPlf_Print("CrvAwb_DebugSettingInit  %d\r\n", static_cast<int>(frame_cnt));
  if (frame_cnt <= 4 && alg_param != nullptr) dbg_save_file = alg_param->dbg_save_file_init;
  debug_enable = 1;
  return 0;
}

uint32_t CorvAWBClass::CrvAwb_Debug_Stamp(const char* text) {
  if (buffer_stamp == nullptr) {
    buffer_stamp = static_cast<char*>(std::calloc(1024, 1));
    if (buffer_stamp == nullptr) {
      CrvPlf_Print("error: awb->buffer_stamp CrvPlf_Memory_MallocAlign fail %d, size %d ", 1, 1024);
      return kFail;
    }
  }
  // Appends to the text already collected. Once the 1024 bytes are full, further text is cut.
  const size_t used = std::strlen(buffer_stamp);
  std::snprintf(buffer_stamp + used, 1024 - used, "; %s", text ? text : "");
  return 0;
}

uint32_t CorvAWBClass::CrvAwb_Debug_SaveFile(char* text) {
  // Eight buffers of this size form a ring. One is filled while an earlier one may still be
  // waiting to be written.
  constexpr size_t kBuf = 61440;
  if (dbg_save_idx >= 8) dbg_save_idx = 0;
  if (alg_param == nullptr) return kFail;
  if (buf_savefile == nullptr) {
    buf_savefile = static_cast<char*>(std::calloc(8, kBuf));
    if (buf_savefile == nullptr) {
      CrvPlf_Print("error: awb->buf_savefile CrvPlf_Memory_MallocAlign fail %d, size %d ", 1, int(kBuf));
      return kFail;
    }
    CrvPlf_Print("crv awb save buf alloc %d", int(dbg_save_idx));
  }
  char* buf = buf_savefile + size_t(dbg_save_idx) * kBuf;
  // The first text of each frame gets a line break as its first character, which overwrites the
  // caller's own. The text must therefore be writable.
  if (frame_cnt > dbg_frame_cnt_newline) {
    dbg_frame_cnt_newline = frame_cnt;
    if (text != nullptr && text[0] != 0) text[0] = '\n';
  }
  const size_t used = std::strlen(buf);
  std::snprintf(buf + used, kBuf - used, " %s", text ? text : "");
  if (frame_cnt <= alg_param->dbg_save_start_frame) return 0;
  const size_t len = std::strlen(buf);
  // Flushes well before the 61440 bytes are full, or when enough ticks have passed since the last
  // flush.
  if (len >= 51200 || process_tick > dbg_tick_cnt_save + 2000) {
    CrvPlf_DbgFileWrite(0, buf, static_cast<uint16_t>(std::min<size_t>(len, 0xFFFF)), 1);
    dbg_tick_cnt_save = process_tick;
    // The write queue holds the buffer's address, so filling continues in the next buffer and not
    // in the one just queued. One channel cycles through buffers 0 to 3, two or more use all
    // eight.
    const uint32_t last = stat_chno_count * 4u - 1u;
    dbg_save_idx = dbg_save_idx >= last || dbg_save_idx >= 7 ? 0 : uint8_t(dbg_save_idx + 1);
    buf_savefile[size_t(dbg_save_idx) * kBuf] = 0;
    std::memset(buf_savefile + size_t(dbg_save_idx) * kBuf, 0, kBuf);
  }
  return 0;
}

void CorvAWBClass::PrintGrid(const char* fmt, const uint32_t* v, uint32_t count, uint32_t row0) {
  // One line per tile row, 32 values from the row's first tile on.
  const uint32_t W = stat_cols ? stat_cols : 32;
  // Needs 32 values from the start of a row, so the loop ends when fewer are left. On a 64-column
  // grid the right half of each row is not printed.
  for (uint32_t i = 0; i + 32 <= count; i += W) {
    const uint32_t* a = v + i;
    char line[512];
    std::snprintf(line, sizeof(line), fmt, int(row0 + i / W), a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9],
                  a[10], a[11], a[12], a[13], a[14], a[15], a[16], a[17], a[18], a[19], a[20], a[21], a[22], a[23],
                  a[24], a[25], a[26], a[27], a[28], a[29], a[30], a[31]);
    LLOGI << "[WBALGO]" << line;
  }
}

// First part of the dump: statistics on how the tiles relate to the current gain, and with logging
// on the gain and luma grids. Bit 15 of the mask and of the save setting is raised for the
// duration of the dump and removed at the end.
uint32_t CorvAWBClass::CrvAwb_DebugDumpStage1(uint32_t, uint8_t flags) {
  const crvawb_param_s* p = alg_param;
  if (p == nullptr || wp_tiles.ptr == nullptr) return 0;
  if (flags & 1) dbg_print_mask |= 0x8000;
  if (flags & 4) dbg_save_file |= 0x8000;
  const bool stats = p->dbg_ratio_thr_rg != 0 && p->dbg_ratio_thr_bg != 0 && stat_tiles != 0;
  uint32_t below_r = 0, below_b = 0, cr[5] = {}, cb[5] = {};
  static const uint32_t kLim[5] = {500, 1000, 1500, 2000, 3500};
  const uint32_t N = stat_tiles;
  static const char* kFmt =
      "%3d: %4d %4d %4d %4d %4d %4d %4d %4d %4d %4d %4d %4d %4d %4d %4d %4d %4d %4d %4d %4d %4d %4d %4d %4d %4d %4d "
      "%4d %4d %4d %4d %4d %4d\n";
  for (uint32_t c = 0; c < stat_chno_count && c < 2; ++c) {
    const auto* t = static_cast<const crvwb_grids_val_s*>(wp_tiles.ptr) + c * N;
    if (stats) {
      for (uint32_t i = 0; i < N; ++i) {
        const uint32_t r = t[i].rg, b = t[i].bg;
        if (r != 0 && curr_gain.rg != 0) {
          // Tile gain relative to the current one in 1/4096, so the limit 2000 counts tiles below
          // roughly half of the present gain.
          const uint32_t r2 = static_cast<uint32_t>(uint64_t(r) * 4096 / curr_gain.rg);
          below_r += r < p->dbg_ratio_thr_rg;
          for (int k = 0; k < 5; ++k) cr[k] += r2 < kLim[k];
        }
        if (b != 0 && curr_gain.bg != 0) {
          const uint32_t b2 = static_cast<uint32_t>(uint64_t(b) * 4096 / curr_gain.bg);
          below_b += b < p->dbg_ratio_thr_bg;
          for (int k = 0; k < 5; ++k) cb[k] += b2 < kLim[k];
        }
      }
    }
    if (p->ae_params.algo_log_enable) {
      // The grids read whole rows of 32 tiles within the channel's tiles.
      std::vector<uint32_t> v(4096, 0);
      const uint32_t n = std::min<uint32_t>(N, 4096);
      LLOGI << "[WBALGO]" << "-->R:";
      for (uint32_t i = 0; i < n; ++i) v[i] = t[i].rg;
      PrintGrid(kFmt, v.data(), n);
      LLOGI << "[WBALGO]" << "-->B:";
      for (uint32_t i = 0; i < n; ++i) v[i] = t[i].bg;
      PrintGrid(kFmt, v.data(), n);
      LLOGI << "[WBALGO]" << "-->Y:";
      for (uint32_t i = 0; i < n; ++i) v[i] = t[i].luma;
      PrintGrid(kFmt, v.data(), n);
      if (p->special_scene.enable == 1 && special_flag_map.ptr != nullptr)
        LLOGI << "[WBALGO]" << "fov" << c << "special flag det cnt" << special_inrange_num[c] << " "
              << special_rgain_num[c] << " " << special_bgain_num[c] << " " << special_luma_num[c] << " "
              << special_num[c];
    }
  }
  if (stats) {
    // The counts become shares of all tiles. The guard on stat_tiles above keeps this divisor from
    // being zero.
    const float all = float(stat_chno_count) * float(N);
    sum_ratio_r = float(below_r) / all;
    sum_ratio_b = float(below_b) / all;
    for (int k = 0; k < 5; ++k) {
      curr_ratio[k].r = float(cr[k]) / all;
      curr_ratio[k].b = float(cb[k]) / all;
    }
  }
  dbg_print_mask &= 0x7FFF;
  dbg_save_file &= 0x7FFF;
  return 0;
}

// Spreads a dump over three calls, one part each, since writing it all in one frame would take too
// long. The stage counter returns to 0 after the third part.
uint32_t CorvAWBClass::CrvAwb_DbgInfoDumpCheck(uint32_t chno) {
  const crvawb_param_s* p = alg_param;
  if (p == nullptr) return 0;
  // Measured from the start of the engine at the earliest, so a restart begins a new period.
  dbg_tick_cnt_dump = std::max(dbg_tick_cnt_dump, init_tick);
  const uint32_t elapsed = process_tick - dbg_tick_cnt_dump;
  if (elapsed / 256 >= p->dbg_dump_period ||
      (elapsed / 4 >= p->dbg_dump_period && capture_state != dbg_capture_state_prev))
    dbg_dump_mode = 4;
  dbg_capture_state_prev = capture_state;
  if (p->ae_params.algo_log_enable) {
    dbg_dump_mode = 1;
    if (dbg_stage == 0) {
      CrvAwb_DebugDumpStage1(chno, 1);
      dbg_stage = 1;
    } else if (dbg_stage == 1) {
      CrvAwb_DebugDumpStage2(chno, 1);
      dbg_stage = 2;
    } else {
      if (dbg_save_param <= 1) CrvAwb_DebugDumpStage3(chno, 1);
      dbg_stage = 0;
      dbg_tick_cnt_dump = process_tick;
    }
    dbg_dump_mode = 0;
  }
  return 0;
}

// Test pattern generator: steps the red gain through a range around the given gain and moves the
// blue gain on after each complete red sweep. Both counters end in a switch-off once blue is
// through.
uint32_t CorvAWBClass::CrvAwb_DebugTest(crvwb_gain_s gain, uint32_t* out_rg, uint32_t* out_bg) {
  if (test_rg == 0) {
    // Start value below the gain by 7/16 of the whole range. A gain of 8192 with limit 100 and
    // scale 20 has a range of 4000, so the sweep begins at 6442.
    test_rg = static_cast<uint16_t>(gain.rg - (((uint32_t(test_limit) * gain.rg * test_scale) >> 12) * 7 >> 4));
    test_cnt_rg = 0;
  }
  if (test_bg != 0 && test_cnt_bg > test_limit) {
    if (test_bg_count2 < 5) {
      test_bg_count2 += 1;
      test_cnt_bg = test_bg_count2;
      return 0;
    }
    test_enable = 0;
    test_cnt_rg = test_cnt_bg = test_bg_count2 = 0;
    return 0;
  }
  if (test_bg == 0) {
    test_bg = static_cast<uint16_t>(gain.bg - (((uint32_t(test_limit) * gain.bg * test_scale) >> 12) * 7 >> 4));
    test_cnt_bg = 0;
  }
  test_cnt_rg += 5;
  if (test_cnt_rg > test_limit) {
    test_rg_count2 += 1;
    if (test_rg_count2 < 5) {
      // Each round restarts one higher, so steps of 5 starting from 0, 1, 2, 3 and 4 together
      // visit the values in between. After the fifth round blue advances.
      test_cnt_rg = test_rg_count2;
    } else {
      test_rg_count2 = 0;
      test_cnt_bg += 5;
    }
  }
  if (out_rg) *out_rg = test_rg + 4 * ((test_cnt_rg * test_scale * uint32_t(test_rg)) >> 12) / 3;
  if (out_bg) *out_bg = test_bg + 4 * ((test_cnt_bg * test_scale * uint32_t(test_bg)) >> 12) / 3;
  return 0;
}

namespace {

template <typename T>
void DumpMatrix(const T* values, uint32_t lines, uint32_t per_line, uint32_t stride, uint32_t width, int maxw,
                size_t cut) {
  if (values == nullptr || lines == 0) return;
  if (stride == 0) stride = 1;
  // Field widths from 1 to 4; anything outside the range allowed for the type prints without
  // padding.
  static const char* kW[5] = {"%d ", "%1d ", "%2d ", "%3d ", "%4d "};
  const char* f = (width >= 1 && int(width) <= maxw) ? kW[width] : "%d ";
  for (uint32_t i = 0; i < lines; ++i) {
    std::string line;
    char head[16];
    std::snprintf(head, sizeof(head), "%02d:", int(i));
    line += head;
    const T* row = values + size_t(i) * lines * stride;
    for (uint32_t j = 0; j < per_line; ++j) {
      char v[16];
      std::snprintf(v, sizeof(v), f, int(row[size_t(j) * stride]));
      // Limits each number to the given count of characters, which keeps an oversized value from
      // making the line longer than planned.
      line.append(v, std::min(std::strlen(v), cut));
    }
    line += "\r\n";
    CrvPlf_Print("%s", line.c_str());
  }
}

}  // namespace

uint32_t CorvAWBClass::CrvUtilityDump2DMatrixUINT16(const uint16_t* values, uint32_t lines, uint32_t per_line,
                                                    uint32_t stride, uint32_t width, void*, uint32_t) {
  DumpMatrix(values, lines, per_line, stride, width, 4, 6);
  return 0;
}

uint32_t CorvAWBClass::CrvUtilityDump2DMatrixUINT8(const uint8_t* values, uint32_t lines, uint32_t per_line,
                                                   uint32_t stride, uint32_t width, void*, uint32_t) {
  DumpMatrix(values, lines, per_line, stride, width, 3, 4);
  return 0;
}

// Second part of the dump: the maps of the search, the curve with its blended weights and offsets,
// and the weight histogram. It reads the buffers as the last search left them.
uint32_t CorvAWBClass::CrvAwb_DebugDumpStage2(uint32_t, uint8_t flags) {
  const crvawb_param_s* p = alg_param;
  if (p == nullptr || p->ae_params.algo_log_enable == 0) return 0;
  if (flags & 1) dbg_print_mask |= 0x8000;
  if (flags & 4) dbg_save_file |= 0x8000;
  static const char* k3 =
      "%3d: %3d %3d %3d %3d %3d %3d %3d %3d   %3d %3d %3d %3d %3d %3d %3d %3d    %3d %3d %3d %3d %3d %3d %3d %3d   "
      "%3d %3d %3d %3d %3d %3d %3d %3d\n";
  static const char* k2 =
      "%3d: %2d %2d %2d %2d %2d %2d %2d %2d   %2d %2d %2d %2d %2d %2d %2d %2d    %2d %2d %2d %2d %2d %2d %2d %2d   "
      "%2d %2d %2d %2d %2d %2d %2d %2d\n";
  const uint32_t N = std::min<uint32_t>(stat_tiles, 4096);
  std::vector<uint32_t> v(4096, 0);
  // Widens the bytes of one channel's map for PrintGrid. A missing map prints as zeros, so the
  // layout of the dump stays the same.
  auto grid = [&](const char* fmt, const void* base, uint32_t c) {
    std::fill(v.begin(), v.end(), 0u);
    if (base != nullptr)
      for (uint32_t i = 0; i < N; ++i) v[i] = static_cast<const uint8_t*>(base)[c * N + i];
    // A line holding only the prefix before the tiles 256, 512 and 768.
    const uint32_t W = stat_cols ? stat_cols : 32;
    for (uint32_t i = 0; i + 32 <= N; i += W) {
      if (i == 256 || i == 512 || i == 768) LLOGI << "[WBALGO]";
      // One row at a time, with the row number passed on, so the separator lines can be placed
      // between the rows.
      PrintGrid(fmt, v.data() + i, 32, i / W);
    }
  };
  for (uint32_t c = 0; c < stat_chno_count && c < 2; ++c) {
    LLOGI << "[WBALGO]" << "-->wg_sum:";
    grid(k3, wp_weight_map.ptr, c);
    LLOGI << "[WBALGO]" << "-->ls_::";
    grid(k3, wp_point_map.ptr, c);
    char addr[64];
    if (wp_dist_map.ptr)
      std::snprintf(addr, sizeof(addr), "%p", static_cast<void*>(static_cast<uint8_t*>(wp_dist_map.ptr) + c * N));
    LLOGI << "[WBALGO]" << "-->dis_:0x" << (wp_dist_map.ptr ? addr : "null") << ",  max: " << wp_distance_limit;
    grid(k3, wp_dist_map.ptr, c);
    if (wp_luma_map.ptr)
      std::snprintf(addr, sizeof(addr), "%p", static_cast<void*>(static_cast<uint8_t*>(wp_luma_map.ptr) + c * N));
    LLOGI << "[WBALGO]" << "-->y_wg_:0x" << (wp_luma_map.ptr ? addr : "null");
    grid(k2, wp_luma_map.ptr, c);
  }
  LLOGI << "[WBALGO]" << "-->curve_:";
  // Shows the luma weights of the current scene, while the point weight printed with them is
  // already the blend of two scenes.
  const uint32_t sc = scene_state < 4 ? scene_state : 0;
  for (uint32_t k = 1; k <= ls_num; ++k) {
    const crvwb_ls_s& pt = ls_curve[k - 1];
    const uint8_t* L = pt.weight_luma[sc];
    char line[512];
    std::snprintf(line, sizeof(line),
                  "%3d: T%d %5d %5d   \tWG %2d %2d %2d %2d -> %2d DIS %d  OFS %d %d \t %2d %2d %2d %2d %2d %2d %2d %2d  "
                  "%2d %2d %2d %2d %2d %2d %2d %2d \tCT %4d\n",
                  int(k), int(pt.type), int(pt.wb.rg), int(pt.wb.bg), pt.weight[0], pt.weight[1], pt.weight[2],
                  pt.weight[3], int(ls_point_weight[k - 1]), int(pt.distance_base), int(ls_point_offset[k - 1].rg),
                  int(ls_point_offset[k - 1].bg), L[0], L[1], L[2], L[3], L[4], L[5], L[6], L[7], L[8], L[9], L[10],
                  L[11], L[12], L[13], L[14], L[15], int(pt.ct_val));
    LLOGI << "[WBALGO]" << line;
  }
  for (uint32_t i = 0; i < p->ls_remove_num && i < 4; ++i) LLOGI << "[WBALGO]";
  LLOGI << "[WBALGO]" << " -->wg_hist_:";
  if (wp_hist.ptr != nullptr) {
    const auto* h = static_cast<const uint16_t*>(wp_hist.ptr);
    const uint32_t hn = wp_hist_size / 2u;
    // Whole groups of 16 bins are printed, which the rounded histogram size provides for.
    for (uint32_t i = 0; i < wp_weight_max && i + 16 <= hn; i += 16) {
      char line[256];
      std::snprintf(line, sizeof(line),
                    "W%2d: %3d %3d %3d %3d %3d %3d %3d %3d  W%2d: %3d %3d %3d %3d %3d %3d %3d %3d\n", int(i), h[i],
                    h[i + 1], h[i + 2], h[i + 3], h[i + 4], h[i + 5], h[i + 6], h[i + 7], int(i + 8), h[i + 8],
                    h[i + 9], h[i + 10], h[i + 11], h[i + 12], h[i + 13], h[i + 14], h[i + 15]);
      LLOGI << "[WBALGO]" << line;
    }
  }
  dbg_print_mask &= 0x7FFF;
  dbg_save_file &= 0x7FFF;
  return 0;
}

// Third part of the dump: lists the tiles twice, first grouped by the curve point they were
// assigned to, then by their weight from high to low.
uint32_t CorvAWBClass::CrvAwb_DebugDumpStage3(uint32_t, uint8_t flags) {
  const crvawb_param_s* p = alg_param;
  if (p == nullptr || p->ae_params.algo_log_enable == 0 || wp_point_map.ptr == nullptr ||
      wp_weight_map.ptr == nullptr || wp_tiles.ptr == nullptr)
    return 0;
  if (flags & 1) dbg_print_mask |= 0x8000;
  if (flags & 4) dbg_save_file |= 0x8000;
  const uint32_t N = std::min<uint32_t>(stat_tiles, 4096);
  const auto* pm = static_cast<const uint8_t*>(wp_point_map.ptr);
  const auto* wm = static_cast<const uint8_t*>(wp_weight_map.ptr);
  const auto* tl = static_cast<const crvwb_grids_val_s*>(wp_tiles.ptr);
  // Prints the tiles whose map value matches and closes with their average gains, number and total
  // weight. A group without tiles prints nothing.
  auto list = [&](uint32_t c, const uint8_t* map, uint32_t value) {
    uint32_t sr = 0, sb = 0, n = 0, sw = 0;
    for (uint32_t i = 0; i < N; ++i) {
      if (map[c * N + i] != value) continue;
      const crvwb_grids_val_s& t = tl[c * N + i];
      LLOGI << "[WBALGO] " << i << "  " << t.rg << "  " << t.bg << "  " << t.luma;
      sr += t.rg;
      sb += t.bg;
      sw += wm[c * N + i];
      if (++n % 8 == 0) LLOGI << "[WBALGO] ";
    }
    if (n) LLOGI << "[WBALGO] sum: " << sr / n << "  " << sb / n << " " << n << "  " << sw;
  };
  LLOGI << "[WBALGO] " << "crv awb dump info 3...";
  LLOGI << "[WBALGO] " << "ls_hist_:";
  // Map values count from 1, so m - 1 is the curve index and tiles without a white point, marked
  // 0, do not appear.
  for (uint32_t m = 1; m <= ls_num && m < 256; ++m) {
    const crvwb_ls_s& pt = ls_curve[m - 1];
    char line[128];
    std::snprintf(line, sizeof(line), "%2d: %d %d, wg:%d %d %d %d\n", int(m), int(pt.wb.rg), int(pt.wb.bg),
                  pt.weight[0], pt.weight[1], pt.weight[2], pt.weight[3]);
    LLOGI << "[WBALGO] " << line;
    for (uint32_t c = 0; c < stat_chno_count && c < 2; ++c) list(c, pm, m);
  }
  LLOGI << "[WBALGO] " << "wp_list_: ";
  if (wp_hist.ptr != nullptr) {
    const auto* h = static_cast<const uint16_t*>(wp_hist.ptr);
    const uint32_t hn = wp_hist_size / 2u;
    // Starts at the largest weight that has a bin. Weights without tiles are passed over with the
    // histogram, which saves a scan of the whole map for each.
    for (uint32_t m = std::min<uint32_t>(wp_weight_max, hn ? hn - 1 : 0); m >= 1 && m < 256; --m) {
      if (h[m] == 0) continue;
      LLOGI << "[WBALGO] " << m;
      for (uint32_t c = 0; c < stat_chno_count && c < 2; ++c) list(c, wm, m);
    }
  }
  dbg_print_mask &= 0x7FFF;
  dbg_save_file &= 0x7FFF;
  return 0;
}
