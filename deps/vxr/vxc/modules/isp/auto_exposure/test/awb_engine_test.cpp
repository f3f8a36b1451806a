// The white-balance engine: lifecycle and configuration checks, the
// light-source curve and colour-temperature tables, and the gray-world and
// white-point estimates on photographs with a known colour cast.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "awb_offline_bp/corv_awb/src/corv_awb.h"
#include "llog/log_capture.h"

namespace {

const char* const kSkimage = "/usr/lib/python3/dist-packages/skimage/data/";

// Each engine gets its own copy of the compiled-in tuning.
struct Engine {
  crvawb_param_s rec = g_crvawb_param_imx06cm_hdr;
  CorvAWBClass awb;
};

std::unique_ptr<Engine> Started(void (*edit)(crvawb_param_s&) = nullptr) {
  auto e = std::make_unique<Engine>();
  if (edit) edit(e->rec);
  EXPECT_EQ(e->awb.CrvAwb_SetAlgParamAddr(&e->rec), 0u);
  EXPECT_EQ(e->awb.CrvAAA_Awb_AlgInit(0, 0), 0u);
  return e;
}

void SetGrid(CorvAWBClass& a, uint16_t cols, uint16_t rows) {
  a.stat_cols = cols;
  a.stat_rows = rows;
  a.stat_tiles = cols * rows;
  a.stat_tiles_all = a.stat_tiles * a.stat_chno_count;
}

// 32 x 24 tile statistics of a photograph (tiles of a whole number of
// pixels from its top-left corner), with the red and blue sums scaled by a
// colour cast.
std::vector<crvwb_grids_val_s> Tiles(const std::string& png, double cast_r, double cast_b) {
  cv::Mat img = cv::imread(png, cv::IMREAD_COLOR);
  EXPECT_FALSE(img.empty()) << png;
  std::vector<crvwb_grids_val_s> t(32 * 24);
  if (img.empty()) return t;
  const int tw = img.cols / 32, th = img.rows / 24;
  for (int ty = 0; ty < 24; ++ty) {
    for (int tx = 0; tx < 32; ++tx) {
      int64_t s[3] = {0, 0, 0};
      for (int y = ty * th; y < ty * th + th; ++y) {
        const cv::Vec3b* row = img.ptr<cv::Vec3b>(y);
        for (int x = tx * tw; x < tx * tw + tw; ++x)
          for (int c = 0; c < 3; ++c) s[c] += row[x][c];
      }
      const int64_t b = static_cast<int64_t>(static_cast<double>(s[0]) * cast_b);
      const int64_t g = s[1];
      const int64_t r = static_cast<int64_t>(static_cast<double>(s[2]) * cast_r);
      const int64_t k = g << 12;
      crvwb_grids_val_s& v = t[ty * 32 + tx];
      v.rg = static_cast<uint32_t>(r > 0 ? k / r : k);
      v.bg = static_cast<uint32_t>(b > 0 ? k / b : k);
      v.luma = static_cast<uint32_t>(std::min<int64_t>(g / (tw * th) / 4, 63));
    }
  }
  return t;
}

// Two passes over the whole grid: the second folds the first pass's sums
// into the gray-world gain.
crvwb_gain_s GrayWorld(CorvAWBClass& a, std::vector<crvwb_grids_val_s>& tiles) {
  a.stat_addr[0] = tiles.data();
  a.stat_update[0] = 1;
  a.grw_weight = 16;
  a.frame_skip = 0;
  EXPECT_EQ(a.CrvAwb_WhitePointSearch(0, 1, 0, 0, 0, 1), 0);
  EXPECT_EQ(a.CrvAwb_WhitePointSearch(0, 1, 0, 0, 0, 1), 0);
  return a.grw_gain;
}

// --------------------------------------------------------------- lifecycle

TEST(AwbEngine, ConstructionDefaults) {
  CorvAWBClass a;
  EXPECT_EQ(a.CrvAwb_GetAlgParamAddr(), nullptr);
  EXPECT_EQ(a.curr_gain.rg, 7500u);
  EXPECT_EQ(a.grw_gain.bg, 7500u);
  EXPECT_EQ(a.ct_value, 5500);
  EXPECT_EQ(a.on_off, 0);
  EXPECT_EQ(a.fps_mode, 1);
  EXPECT_EQ(a.calc_ratio_scale, 64u);
  EXPECT_EQ(a.ls_remove_level[3][0], 1u);
  EXPECT_EQ(a.ls_remove_level[4][1], 4000u);
  EXPECT_EQ(a.ls_remove_level[2][2], 0u);
  // Without a record nothing starts.
  EXPECT_EQ(a.CrvAAA_Awb_AlgInit(0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(a.CrvAwb_Init(nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(a.CrvAwb_ProcessInit(), 0xFFFFFFFFu);
}

// A restart counts as a frame and puts the last calculation frame_skip
// frames back (never before frame 0).
TEST(AwbEngine, RestartCountsAFrame) {
  auto e = Started();
  CorvAWBClass& a = e->awb;
  struct Case {
    uint32_t frames;
    uint8_t skip;
    uint32_t calc;
  } cases[] = {{5, 2, 4}, {5, 6, 0}, {5, 7, 0}, {0, 0, 1}};
  for (const Case& c : cases) {
    a.frame_cnt = c.frames;
    a.frame_skip = c.skip;
    a.process_init_done = 1;
    a.on_off = 0;
    a.sim_update[0] = a.sim_update[1] = 1;
    ASSERT_EQ(a.CrvAwb_Init(nullptr), 0u);
    EXPECT_EQ(a.sim_update[0], 0);
    EXPECT_EQ(a.sim_update[1], 0);
    EXPECT_EQ(a.frame_cnt, c.frames + 1);
    EXPECT_EQ(a.calc_frame, c.calc) << c.frames << " " << int(c.skip);
    EXPECT_EQ(a.init_frame_cnt, c.frames + 1);
    EXPECT_EQ(a.process_init_done, 0);
    EXPECT_EQ(a.on_off, 1);
    EXPECT_EQ(a.auto_started, 1);
  }
}

// The start-up copy: the frame-skip index bound (11 when the record gives
// none) and the last manual point, below the first fall of temperature
// scanning down from the top.
TEST(AwbEngine, StartUpCopyBoundsTheSkipIndexAndTheManualTable) {
  struct Case {
    void (*edit)(crvawb_param_s&);
    uint8_t idx_max, mwb_last;
  } cases[] = {
      {[](crvawb_param_s& p) {
         p.frame_skip_idx_limit = 0;
         p.manul_wblut_en = 1;
         for (int k = 0; k < 16; ++k) p.manul_wb_lut[k].ct_val = k <= 8 ? 2000 + 500 * k : 0;
       },
       11, 8},
      {[](crvawb_param_s& p) {
         p.frame_skip_idx_limit = 7;
         p.manul_wblut_en = 1;
         for (int k = 0; k < 16; ++k) p.manul_wb_lut[k].ct_val = k == 0 ? 5000 : 4000;
       },
       7, 0},
      {[](crvawb_param_s& p) {
         p.manul_wblut_en = 1;
         for (int k = 0; k < 16; ++k) p.manul_wb_lut[k].ct_val = 2000 + 100 * k;
       },
       0, 15},
  };
  for (const Case& c : cases) {
    crvawb_param_s rec = g_crvawb_param_imx06cm_hdr;
    c.edit(rec);
    CorvAWBClass a;
    // The copy comes first; the tables built after it may refuse these
    // made-up temperatures.
    (void)a.CrvAwb_SetAlgParamAddr(&rec);
    if (c.idx_max != 0) EXPECT_EQ(a.frame_skip_idx_max, c.idx_max);
    EXPECT_EQ(a.mwb_lut_last, c.mwb_last);
  }
}

// The record's frame-skip table is taken when its first byte is not 0, each
// entry's first byte made again as (skip + 1) x (rows + 1) x (columns + 1),
// kept to 8 bits; a table starting with 0 leaves the engine's table.
TEST(AwbEngine, StartUpCopyTakesTheFrameSkipTable) {
  crvawb_param_s rec = g_crvawb_param_imx06cm_hdr;
  const uint8_t rows[12][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 2}, {2, 3, 1}, {3, 3, 3}, {9, 3, 3},
                               {20, 3, 3}, {0, 3, 0}, {5, 0, 1}, {15, 1, 1}, {63, 3, 0}, {1, 2, 3}};
  for (int i = 0; i < 12; ++i) {
    rec.frame_skip_table_init[i] = {static_cast<uint8_t>(200 + i), rows[i][0], rows[i][1], rows[i][2]};
  }
  CorvAWBClass a;
  ASSERT_EQ(a.CrvAwb_SetAlgParamAddr(&rec), 0u);
  for (int i = 0; i < 12; ++i) {
    const crvawb_frame_skip_s& e = a.frame_skip_table[i];
    EXPECT_EQ(e.frame_skip, rows[i][0]) << i;
    EXPECT_EQ(e.stage_rows, rows[i][1]) << i;
    EXPECT_EQ(e.stage_cols, rows[i][2]) << i;
    EXPECT_EQ(e.cycle_frames, ((rows[i][0] + 1) * (rows[i][1] + 1) * (rows[i][2] + 1)) & 0xFF) << i;
  }
  // 21 x 4 x 4 = 336 wraps to 80.
  EXPECT_EQ(a.frame_skip_table[6].cycle_frames, 80);

  crvawb_param_s off = g_crvawb_param_imx06cm_hdr;
  off.frame_skip_table_init[0].cycle_frames = 0;
  off.frame_skip_table_init[3] = {9, 9, 3, 3};
  CorvAWBClass b;
  const crvawb_frame_skip_s before = b.frame_skip_table[3];
  ASSERT_EQ(b.CrvAwb_SetAlgParamAddr(&off), 0u);
  EXPECT_EQ(b.frame_skip_table[3].frame_skip, before.frame_skip);
  EXPECT_EQ(b.frame_skip_table[3].cycle_frames, before.cycle_frames);
  EXPECT_NE(before.frame_skip, 9);
}

// The table build: within the first four frames the record's save-file word
// is taken; debugging is switched on; with the manual table on, each of its
// points up to the last valid one gets its ratio (rg << 10) / bg.
TEST(AwbEngine, TableBuildTakesTheSaveWordAndTheManualRatios) {
  const struct {
    uint32_t frames;
    bool taken;
  } cases[] = {{0, true}, {4, true}, {5, false}, {40, false}};
  for (const auto& c : cases) {
    crvawb_param_s rec = g_crvawb_param_imx06cm_hdr;
    rec.dbg_save_file_init = 7;
    CorvAWBClass a;
    a.frame_cnt = c.frames;
    a.dbg_save_file = 3;
    a.debug_enable = 0;
    (void)a.CrvAwb_SetAlgParamAddr(&rec);
    EXPECT_EQ(a.dbg_save_file, c.taken ? 7 : 3) << c.frames;
    EXPECT_EQ(a.debug_enable, 1) << c.frames;
  }
  for (const uint32_t on : {0u, 1u}) {
    crvawb_param_s rec = g_crvawb_param_imx06cm_hdr;
    rec.manul_wblut_en = on;
    for (int k = 0; k < 16; ++k) {
      rec.manul_wb_lut[k].ct_val = k <= 9 ? 2500 + 400 * k : 0;
      rec.manul_wb_lut[k].wb_gain = {static_cast<uint32_t>(5000 + 450 * k), static_cast<uint32_t>(11000 - 500 * k)};
    }
    CorvAWBClass a;
    (void)a.CrvAwb_SetAlgParamAddr(&rec);
    for (int k = 0; k < 16; ++k) {
      const uint32_t want = on && k <= 9 ? ((5000u + 450u * k) << 10) / (11000u - 500u * k) : 0u;
      EXPECT_EQ(a.mwb_ratio[k], want) << on << " " << k;
    }
  }
}

TEST(AwbEngine, SettingTheRecord) {
  Engine e;
  EXPECT_EQ(e.awb.CrvAwb_SetAlgParamAddr(nullptr), 0u);  // same as the none in use
  EXPECT_EQ(e.awb.CrvAwb_SetAlgParamAddr(&e.rec), 0u);
  EXPECT_EQ(e.awb.CrvAwb_GetAlgParamAddr(), &e.rec);
  EXPECT_EQ(e.awb.calc_param_reinit, 0);
  // The shipped manual table rises up to index 8 and is zero after it.
  EXPECT_EQ(e.awb.mwb_lut_last, 8);
  EXPECT_EQ(e.awb.curr_gain.rg, e.rec.wb_init.rg);
  EXPECT_EQ(e.awb.curr_converrate, e.rec.fps_param[4].conver_rate[1]);
  const uint32_t n = e.awb.ls_num;
  EXPECT_GT(n, 0u);
  // Setting the same record again rebuilds nothing.
  e.rec.wb_ls_lut[0].weight[0] = e.rec.wb_ls_lut[0].weight[1] = 0;
  std::memset(e.rec.wb_ls_lut, 0, sizeof(e.rec.wb_ls_lut));
  EXPECT_EQ(e.awb.CrvAwb_SetAlgParamAddr(&e.rec), 0u);
  EXPECT_EQ(e.awb.ls_num, n);
  // Setting none leaves the engine without a record.
  EXPECT_EQ(e.awb.CrvAwb_SetAlgParamAddr(nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(e.awb.CrvAwb_GetAlgParamAddr(), nullptr);
}

TEST(AwbEngine, RefusedRecordsLeaveNoRecord) {
  struct Case {
    const char* what;
    void (*edit)(crvawb_param_s&);
  } cases[] = {
      {"more removal points than the table", [](crvawb_param_s& p) { p.ls_remove_num = 5; }},
      {"an adjustment colour temperature off the manual order",
       [](crvawb_param_s& p) { p.wb_adj_lut[3].ct_val = p.wb_adj_lut[1].ct_val; }},
  };
  for (const Case& c : cases) {
    Engine e;
    c.edit(e.rec);
    EXPECT_NE(e.awb.CrvAwb_SetAlgParamAddr(&e.rec), 0u) << c.what;
    EXPECT_EQ(e.awb.CrvAwb_GetAlgParamAddr(), nullptr) << c.what;
  }
}

TEST(AwbEngine, SharedLevelsCopyStateZero) {
  Engine e;
  e.rec.per_level_separate = 0;
  ASSERT_EQ(e.awb.CrvAwb_SetAlgParamAddr(&e.rec), 0u);
  const crvawb_level_param_s& lv = e.rec.level;
  for (const uint8_t* g : {lv.grw_weight_lut, lv.wp_weight_floor_lut, lv.wp_weight_gate_lut,
                           lv.wp_thr_high_max_lut, lv.wp_thr_low_max_lut, lv.wp_collect2_level_lut,
                           lv.wp_low_tier_gain_lut})
    for (int s = 1; s < 4; ++s) EXPECT_EQ(g[s], g[0]);
  // The 16-bit groups stay as they were.
  EXPECT_EQ(lv.wp_num_thr_lut[3], g_crvawb_param_imx06cm_hdr.level.wp_num_thr_lut[3]);
}

TEST(AwbEngine, StartAndConfigurationCheck) {
  {
    Engine e;
    e.rec.algo_enable = 0;
    ASSERT_EQ(e.awb.CrvAwb_SetAlgParamAddr(&e.rec), 0u);
    EXPECT_EQ(e.awb.CrvAAA_Awb_AlgInit(0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(e.awb.on_off, 0);
  }
  auto e = Started();
  EXPECT_EQ(e->awb.on_off, 1);
  EXPECT_EQ(e->awb.auto_started, 1);
  // A start forgets every statistics block handed over before.
  crvawb_cfa_stat_s block{};
  for (int c : {0, 7, 15}) e->awb.cfa_stat[c] = &block;
  ASSERT_EQ(e->awb.CrvAAA_Awb_AlgInit(0, 0), 0u);
  for (int c = 0; c < 16; ++c) EXPECT_EQ(e->awb.cfa_stat[c], nullptr) << c;
  e->awb.frame_cnt = 1;
  EXPECT_EQ(e->awb.frame_cnt, 1u);
  crvawb_args_s args{};
  EXPECT_EQ(e->awb.CrvAwb_Init(&args), 0u);
  EXPECT_EQ(args.rg, e->rec.wb_init.rg);
  EXPECT_EQ(args.weight, 8);
  EXPECT_EQ(e->awb.frame_cnt, 2u);

  struct Case {
    const char* what;
    uint16_t cols, rows;
    void (*edit)(crvawb_param_s&);
  } bad[] = {
      {"65 columns", 65, 24, nullptr},
      {"no rows", 32, 0, nullptr},
      {"frame-skip index 12", 32, 24, [](crvawb_param_s& p) { p.fps_param[1].frame_skip_idx = 12; }},
      {"stage rows 4", 32, 24, [](crvawb_param_s& p) { p.fps_param[1].stage_rows = 4; }},
      {"wrong version", 32, 24, [](crvawb_param_s& p) { p.struct_version = 1; }},
  };
  for (const Case& c : bad) {
    auto f = Started();
    SetGrid(f->awb, c.cols, c.rows);
    if (c.edit) c.edit(f->rec);
    EXPECT_EQ(f->awb.CrvAwb_ProcessInit(), 0xFFFFFFFFu) << c.what;
    EXPECT_EQ(f->awb.work_size, 0) << c.what;
    EXPECT_EQ(f->awb.wp_hist.ptr, nullptr) << c.what;
  }
  // The largest layout the check lets through.
  struct Good {
    const char* what;
    uint16_t cols, rows;
    void (*edit)(crvawb_param_s&);
  } good[] = {
      {"64 x 64 tiles", 64, 64, nullptr},
      {"frame-skip index 11", 32, 24, [](crvawb_param_s& p) { p.fps_param[1].frame_skip_idx = 11; }},
      {"3 stage rows and columns", 32, 24,
       [](crvawb_param_s& p) {
         p.fps_param[1].stage_rows = 3;
         p.fps_param[1].stage_cols = 3;
       }},
  };
  for (const Good& c : good) {
    auto f = Started();
    SetGrid(f->awb, c.cols, c.rows);
    if (c.edit) c.edit(f->rec);
    EXPECT_EQ(f->awb.CrvAwb_ProcessInit(), 0u) << c.what;
    EXPECT_EQ(f->awb.work_size, 4096) << c.what;
  }
  SetGrid(e->awb, 32, 24);
  ASSERT_EQ(e->awb.CrvAwb_ProcessInit(), 0u);
  EXPECT_EQ(e->awb.work_size, 4096);
  EXPECT_EQ(e->awb.work_fresh, 1);
  EXPECT_GT(e->awb.wp_weight_max, 0);
  EXPECT_LE(e->awb.wp_weight_max, 255);
  EXPECT_NE(e->awb.wp_tiles.ptr, nullptr);
  EXPECT_NE(e->awb.special_region_flag.ptr, nullptr);
  EXPECT_EQ(e->awb.wp_weight_min, e->rec.level.wp_weight_floor_lut[1]);
  // The averaging thresholds of the first run: counts times 4, sums scaled
  // by the largest weight (4096 = 1.0, over 1024).
  const crvawb_level_param_s& lv = e->rec.level;
  const uint32_t wmax = e->awb.wp_weight_max;
  EXPECT_EQ(e->awb.wp_num_thr, lv.wp_num_thr_lut[0] * 4u);
  EXPECT_EQ(e->awb.wp_num_thr2, lv.wp_num_thr2_lut[0] * 4u);
  EXPECT_EQ(e->awb.wp_sum_thr, uint32_t(lv.wp_sum_thr_lut[0]) * (wmax * 4096u) >> 10);
  EXPECT_EQ(e->awb.wp_sum_thr2, uint32_t(lv.wp_sum_thr2_lut[0]) * (wmax * 4096u) >> 10);
  EXPECT_EQ(e->awb.wp_hist_size, (wmax & ~15u) * 2 + 32);
  // A second check keeps the buffers.
  void* tiles = e->awb.wp_tiles.ptr;
  ASSERT_EQ(e->awb.CrvAwb_ProcessInit(), 0u);
  EXPECT_EQ(e->awb.wp_tiles.ptr, tiles);
}

// ------------------------------------------------------------------- curve

void TwoFarEntries(crvawb_param_s& p) {
  std::memset(p.wb_ls_lut, 0, sizeof(p.wb_ls_lut));
  crvwb_ls_s a{};
  a.type = 0;
  a.ct_val = 3000;
  a.distance_base = 1000;
  a.wb = {5000, 12000};
  a.weight[0] = a.weight[1] = 40;
  a.weight[2] = 64;  // out of the tuning range: 64 * 4 wraps to 0
  crvwb_ls_s b = a;
  b.ct_val = 7000;
  b.wb = {11000, 5000};
  p.wb_ls_lut[3] = a;
  p.wb_ls_lut[9] = b;
  p.ls_insert_max = 9;
  p.wp_region_ratio_lut[1] = 256;
  p.adj_use_mwb = 1;
}

TEST(AwbCurve, InsertedPointsBetweenFarEntries) {
  Engine e;
  TwoFarEntries(e.rec);
  e.awb.CrvAwb_SetAlgParamAddr(&e.rec);
  CorvAWBClass& a = e.awb;
  // Sorted by red/blue ratio, largest first: b, four inserted points, a.
  ASSERT_EQ(a.ls_num, 6u);
  EXPECT_EQ(a.ls_curve[0].ct_val, 7000);
  EXPECT_EQ(a.ls_curve[5].ct_val, 3000);
  for (uint32_t j = 1; j < 6; ++j) {
    EXPECT_LT(a.ls_curve[j].ct_val, a.ls_curve[j - 1].ct_val);
    EXPECT_LT(uint64_t(a.ls_curve[j].wb.rg) * a.ls_curve[j - 1].wb.bg,
              uint64_t(a.ls_curve[j - 1].wb.rg) * a.ls_curve[j].wb.bg);
  }
  EXPECT_EQ(a.ls_curve[0].weight[0], 160);
  EXPECT_EQ(a.ls_curve[0].weight[2], 0);
  // The middle of the gap carries 980/1024 of the interpolated base.
  EXPECT_NEAR(a.ls_curve[2].distance_base, 1000 * 980 / 1024, 2);
  EXPECT_EQ(a.ls_curve[1].distance_base, 1000u * (512 + ((1024 - 512) * 980 >> 10)) >> 10);

  // Without a distance step the gap is cut by the ratio step: n - 1 =
  // (key(b) - key(a)) / ls_insert_ratio_step, key = ((rg << 10) / bg) *
  // calibration rg / calibration bg, at most four points.
  // Here the keys are 426 and 512.
  const struct {
    uint8_t step;
    uint32_t inserted;
  } steps[] = {{50, 1}, {40, 2}, {20, 4}, {10, 4}};
  for (const auto& st : steps) {
    Engine g;
    TwoFarEntries(g.rec);
    g.rec.wb_ls_lut[9].wb = {6000, 12000};
    g.rec.ls_insert_distance_step = 0;
    g.rec.ls_insert_ratio_step = st.step;
    g.awb.CrvAwb_SetAlgParamAddr(&g.rec);
    ASSERT_EQ(g.rec.wb_ls_calib.rg, g.rec.wb_ls_calib.bg);
    EXPECT_EQ(g.awb.ls_num, 2 + st.inserted) << int(st.step);
  }

  // A colour temperature of -1 makes every inserted point -1.
  Engine f;
  TwoFarEntries(f.rec);
  f.rec.wb_ls_lut[3].ct_val = -1;
  f.awb.CrvAwb_SetAlgParamAddr(&f.rec);
  ASSERT_EQ(f.awb.ls_num, 6u);
  for (uint32_t j = 1; j < 5; ++j) EXPECT_EQ(f.awb.ls_curve[j].ct_val, -1);
}

TEST(AwbCurve, EmptyCurveStillBuildsTables) {
  Engine e;
  for (crvwb_ls_s& l : e.rec.wb_ls_lut) std::memset(l.weight, 0, 4);
  e.awb.CrvAwb_SetAlgParamAddr(&e.rec);
  e.awb.alg_param = &e.rec;
  EXPECT_EQ(e.awb.ls_num, 0u);
  EXPECT_EQ(e.awb.CrvAwb_RBRatioInit(), 0);
  EXPECT_NE(e.awb.ls_ratio_weight.ptr, nullptr);
  EXPECT_NE(e.awb.ls_ratio_order.ptr, nullptr);
}

TEST(AwbCurve, RatioRowsOrderPointsByWeight) {
  Engine e;
  ASSERT_EQ(e.awb.CrvAwb_SetAlgParamAddr(&e.rec), 0u);
  const CorvAWBClass& a = e.awb;
  const uint32_t n = a.ls_num;
  const auto* w = static_cast<const uint8_t*>(a.ls_ratio_weight.ptr);
  const auto* o = static_cast<const uint8_t*>(a.ls_ratio_order.ptr);
  // A point's own ratio row gives it the full weight.
  for (uint32_t j = 0; j < n; ++j) {
    const uint32_t r = (a.ls_curve[j].wb.bg / 2 + a.ls_curve[j].wb.rg * 128) / a.ls_curve[j].wb.bg;
    if (r > 500) continue;
    EXPECT_EQ(w[r * n + j], 255) << j;
  }
  for (int s = 0; s < 4; ++s) {
    for (uint32_t r = 0; r < 501; r += 50) {
      const uint8_t* row = o + s * 60120 + r * n;
      std::vector<int> seen(n, 0);
      for (uint32_t k = 0; k < n; ++k) seen[row[k]] += 1;
      for (uint32_t j = 0; j < n; ++j) EXPECT_EQ(seen[j], 1);
    }
  }
  // Distances: zero for equal points, symmetric, and about the relative
  // difference of both gains.
  CorvAWBClass b;
  EXPECT_EQ(b.CrvAwb_GetPointDistance(4096, 4096, 4096, 4096), 0u);
  EXPECT_EQ(b.CrvAwb_GetPointDistance(4096, 4096, 8192, 4096), 4096u);
  EXPECT_EQ(b.CrvAwb_GetPointDistance(8192, 4096, 4096, 4096), 4096u);
  EXPECT_EQ(b.CrvAwb_GetPointDistance(4096, 2048, 2048, 4096), 8192u);
}

TEST(AwbCurve, ColourTemperatureAndGains) {
  Engine e;
  ASSERT_EQ(e.awb.CrvAwb_SetAlgParamAddr(&e.rec), 0u);
  CorvAWBClass& a = e.awb;
  uint32_t rg = 1, bg = 1, ct = 0;
  // The manual points themselves, then half-way between two of them.
  ASSERT_EQ(a.CrvAwb_CTvalToWBGain(5000, &rg, &bg), 0);
  EXPECT_EQ(rg, 8321u);
  EXPECT_EQ(bg, 8185u);
  ASSERT_EQ(a.CrvAwb_CTvalToWBGain(5700, &rg, &bg), 0);
  EXPECT_EQ(rg, (8321u + 9661u) / 2);
  EXPECT_EQ(bg, (8185u + 6700u) / 2);
  ASSERT_EQ(a.CrvAwb_CTvalToWBGain(1000, &rg, &bg), 0);
  EXPECT_EQ(rg, 3905u);
  ASSERT_EQ(a.CrvAwb_WBGainToCTValue(3905, 15818, &ct), 0);
  EXPECT_EQ(ct, 2000u);
  ASSERT_EQ(a.CrvAwb_WBGainToCTValue(1000, 20000, &ct), 0);  // below the first point
  EXPECT_EQ(ct, 2000u);
  ASSERT_EQ(a.CrvAwb_WBGainToCTValue(20000, 4000, &ct), 0);
  EXPECT_EQ(ct, 15000u);
  // Both directions agree along the table.
  for (uint32_t k = 2000; k <= 15000; k += 650) {
    ASSERT_EQ(a.CrvAwb_CTvalToWBGain(k, &rg, &bg), 0);
    ASSERT_EQ(a.CrvAwb_WBGainToCTValue(rg, bg, &ct), 0);
    EXPECT_NEAR(double(ct), double(k), 0.04 * k) << k;
  }
  EXPECT_EQ(a.CrvAwb_CTvalToWBGain(5000, nullptr, &bg), -1);
  // The light-source table form: a colour temperature it lacks leaves the
  // outputs alone.
  rg = bg = 77;
  EXPECT_EQ(a.CrvAwb_CTvalToWBGainOld(12345, &rg, &bg), -1);
  EXPECT_EQ(rg, 77u);
  CorvAWBClass none;
  EXPECT_EQ(none.CrvAwb_CTvalToWBGain(5000, &rg, &bg), -1);
  EXPECT_EQ(rg, 0u);
}

// Without the manual table, a colour temperature takes the gains of the
// first light-source entry of that temperature, calibrated and then scaled
// by the frame-rate mode's offset; the reverse conversion needs the manual
// table and refuses without it.
TEST(AwbCurve, LightSourceTableGainsAndNoReverseWithoutTheManualTable) {
  auto e = Started();
  CorvAWBClass& a = e->awb;
  e->rec.manul_wblut_en = 0;
  e->rec.wb_ls_lut[0].ct_val = 4321;
  e->rec.wb_ls_lut[0].wb = {5000, 6000};
  e->rec.wb_ls_calib = {6144, 2048};
  e->rec.fps_param[a.fps_mode].fps_wb_offset = {8192, 4096};
  uint32_t rg = 1, bg = 1;
  // rg = 8192 * (6144 * 5000 >> 12) >> 12, bg = 4096 * (2048 * 6000 >> 12) >> 12
  ASSERT_EQ(a.CrvAwb_CTvalToWBGain(4321, &rg, &bg), 0);
  EXPECT_EQ(rg, 15000u);
  EXPECT_EQ(bg, 3000u);
  rg = bg = 1;
  ASSERT_EQ(a.CrvAwb_CTvalToWBGainOld(4321, &rg, &bg), 0);
  EXPECT_EQ(rg, 15000u);
  EXPECT_EQ(bg, 3000u);
  uint32_t ct = 77;
  EXPECT_EQ(a.CrvAwb_WBGainToCTValue(4096, 4096, &ct), -1);
  EXPECT_EQ(ct, 77u);
}

// A ratio row's weight of a curve point: full weight when the point lies
// within its base distance of the row's line, about weight_max * (base /
// D)^2 beyond it, and 0 past the distance limit. A neutral point (4096,
// 4096) lies on row 128; on row 256 its foot is (4915, 2457), D = 3551,
// and with base 3000 the weight is (100 << 10) / (((3551 << 10) / 3000) *
// 3551 / 3000) = 71.
TEST(AwbCurve, RatioRowWeightsByDistanceFromTheRowsLine) {
  auto e = Started();
  CorvAWBClass& a = e->awb;
  e->rec.ls_weight_max = 100;
  e->rec.ls_sort_by_ratio_only = 1;
  a.ls_num = 1;
  a.ls_curve[0].wb = {4096, 4096};
  a.ls_curve[0].distance_base = 3000;
  const struct {
    uint32_t limit, row;
    uint8_t want;
  } cases[] = {{100000, 128, 100}, {100000, 256, 71}, {3551, 256, 71}, {3550, 256, 0}, {100000, 0, 0}};
  for (const auto& c : cases) {
    a.wp_distance_limit = c.limit;
    ASSERT_EQ(a.CrvAwb_RBRatioInit(), 0);
    const uint8_t* w = static_cast<const uint8_t*>(a.ls_ratio_weight.ptr);
    // Row 0 is a copy of row 1.
    const uint8_t want = c.row == 0 ? w[1] : c.want;
    EXPECT_EQ(w[c.row], want) << c.limit << " " << c.row;
  }
}

TEST(AwbCurve, IspHandOverMarksChangedGains) {
  Engine e;
  ASSERT_EQ(e.awb.CrvAwb_SetAlgParamAddr(&e.rec), 0u);
  CorvAWBClass& a = e.awb;
  int block = 0;
  a.cfa_stat[2] = &block;
  a.CrvAAA_Awb_SetIk(8000, 4096, 6000, 0);
  EXPECT_EQ(a.ik_pending[2], 1);
  EXPECT_EQ(a.ik_pending[1], 0);
  EXPECT_EQ(a.ik_gain[0], 8000u * a.alg_param->isp_gain_scale >> 12);
  a.CrvAwb_Ik_Exec(nullptr);
  EXPECT_EQ(a.ik_pending[2], 0);
  a.CrvAAA_Awb_SetIk(8000, 4096, 6000, 0);  // unchanged
  EXPECT_EQ(a.ik_pending[2], 0);
  a.simulation_mode = 1;
  a.CrvAAA_Awb_SetIk(8000, 4096, 6000, 0);
  EXPECT_EQ(a.ik_pending[2], 1);
  a.CrvAwb_Ik_Exec(nullptr);
  a.CrvAAA_Awb_SetIk(9000, 4096, 6000, 1);  // changed, but no pending asked
  EXPECT_EQ(a.ik_pending[2], 0);
}

// -------------------------------------------------------------- gray world

std::pair<uint32_t, uint32_t> Oracle(const std::string& png, double cr, double cb,
                                     const uint8_t* lw) {
  std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_AWB_TEST_DIR +
                    "/awb_grayworld_oracle.py " + png + " " + std::to_string(cr) + " " +
                    std::to_string(cb);
  for (int i = 0; i < 64; ++i) cmd += " " + std::to_string(lw[i]);
  FILE* f = popen(cmd.c_str(), "r");
  EXPECT_NE(f, nullptr);
  unsigned rg = 0, bg = 0;
  EXPECT_EQ(fscanf(f, "%u %u", &rg, &bg), 2) << cmd;
  EXPECT_EQ(pclose(f), 0);
  return {rg, bg};
}

TEST(AwbGrayWorld, MatchesNumpyAndRecoversKnownCasts) {
  struct Case {
    const char* png;
    double cast_r, cast_b;
  } cases[] = {{"astronaut.png", 0.8, 1.25}, {"coffee.png", 1.3, 0.7}, {"chelsea.png", 0.6, 1.1}};
  for (const Case& c : cases) {
    const std::string png = std::string(kSkimage) + c.png;
    auto e = Started();
    SetGrid(e->awb, 32, 24);
    ASSERT_EQ(e->awb.CrvAwb_ProcessInit(), 0u);
    auto neutral = Tiles(png, 1.0, 1.0);
    const crvwb_gain_s g0 = GrayWorld(e->awb, neutral);
    auto cast = Tiles(png, c.cast_r, c.cast_b);
    const crvwb_gain_s g1 = GrayWorld(e->awb, cast);
    // The estimate undoes the cast: the gains grow by its inverse.
    EXPECT_NEAR(double(g1.rg) / g0.rg, 1.0 / c.cast_r, 0.01 / c.cast_r) << c.png;
    EXPECT_NEAR(double(g1.bg) / g0.bg, 1.0 / c.cast_b, 0.01 / c.cast_b) << c.png;
    EXPECT_GT(e->awb.grw_confidence, 0u) << c.png;
    const auto want = Oracle(png, c.cast_r, c.cast_b, e->awb.luma_weight);
    EXPECT_NEAR(double(g1.rg), double(want.first), 1.0) << c.png;
    EXPECT_NEAR(double(g1.bg), double(want.second), 1.0) << c.png;
  }
}

// ------------------------------------------------------- white-point search

// Every curve point counts with its scene weight and no offset.
void PlainPointWeights(CorvAWBClass& a, uint8_t scene) {
  for (uint32_t j = 0; j < a.ls_num; ++j) {
    a.ls_point_weight[j] = a.ls_curve[j].weight[scene];
    a.ls_point_offset[j] = {4096, 4096};
  }
  const crvawb_level_param_s& lv = a.alg_param->level;
  a.wp_weight_floor = lv.wp_weight_floor_lut[scene];
  a.wp_thr_high_max = lv.wp_thr_high_max_lut[scene];
}

TEST(AwbWhitePoint, GrayPictureUnderACurveLightIsRecovered) {
  // A gray photograph lit by each of a few curve lights: the average of the
  // white points is that light's gain pair.
  auto probe = Started();
  const uint32_t n = probe->awb.ls_num;
  ASSERT_GT(n, 4u);
  for (uint32_t j : {1u, n / 2, n - 2}) {
    auto e = Started();
    CorvAWBClass& a = e->awb;
    SetGrid(a, 32, 24);
    ASSERT_EQ(a.CrvAwb_ProcessInit(), 0u);
    const uint8_t scene = 1;
    PlainPointWeights(a, scene);
    if (a.ls_curve[j].weight[scene] == 0) continue;
    const crvwb_gain_s light = a.ls_curve[j].wb;
    auto tiles = Tiles(std::string(kSkimage) + "camera.png", 4096.0 / light.rg, 4096.0 / light.bg);
    a.stat_addr[0] = tiles.data();
    a.stat_update[0] = 1;
    a.frame_skip = 0;
    ASSERT_EQ(a.CrvAwb_WhitePointSearch(0, scene, 0, 0, 0, 1), 0);
    crvwb_gain_s g{0, 0};
    uint32_t num = 0, wsum = 0;
    ASSERT_EQ(a.CrvAwb_WhitePointGetAvg(1, 1, &g, &num, &wsum), 0);
    ASSERT_GT(num, 100u) << j;
    EXPECT_NEAR(double(g.rg) / light.rg, 1.0, 0.01) << j;
    EXPECT_NEAR(double(g.bg) / light.bg, 1.0, 0.01) << j;
    EXPECT_GT(a.ls_max_index[0], 0);
    EXPECT_GT(a.ls_max_weight[0], a.ls_max_weight[1]);
  }
}

TEST(AwbWhitePoint, NoWhitePointLeavesTheGain) {
  auto e = Started();
  CorvAWBClass& a = e->awb;
  SetGrid(a, 32, 24);
  ASSERT_EQ(a.CrvAwb_ProcessInit(), 0u);
  PlainPointWeights(a, 1);
  // A saturated green scene lies far from every light.
  std::vector<crvwb_grids_val_s> tiles(768, crvwb_grids_val_s{60000, 0, 60000, 30, 0});
  a.stat_addr[0] = tiles.data();
  a.stat_update[0] = 1;
  ASSERT_EQ(a.CrvAwb_WhitePointSearch(0, 1, 0, 0, 0, 1), 0);
  crvwb_gain_s g{1234, 5678};
  uint32_t num = 9, wsum = 9;
  ASSERT_EQ(a.CrvAwb_WhitePointGetAvg(1, 1, &g, &num, &wsum), 0);
  EXPECT_EQ(num, 0u);
  EXPECT_EQ(wsum, 0u);
  EXPECT_EQ(g.rg, 1234u);
  EXPECT_EQ(a.ls_max_index[0], 0);
  // Without statistics the search has nothing to do.
  a.stat_update[0] = 0;
  EXPECT_EQ(a.CrvAwb_WhitePointSearch(0, 1, 0, 0, 0, 1), -1);
}

TEST(AwbWhitePoint, AverageLogLine) {
  crv::testing::LogCapture log;
  auto e = Started([](crvawb_param_s& p) { p.ae_params.algo_log_enable = 1; });
  CorvAWBClass& a = e->awb;
  SetGrid(a, 32, 24);
  ASSERT_EQ(a.CrvAwb_ProcessInit(), 0u);
  PlainPointWeights(a, 1);
  // A gray photograph under one of the curve lights has white points.
  const crvwb_gain_s light = a.ls_curve[a.ls_num / 2].wb;
  auto tiles = Tiles(std::string(kSkimage) + "camera.png", 4096.0 / light.rg, 4096.0 / light.bg);
  a.stat_addr[0] = tiles.data();
  a.stat_update[0] = 1;
  a.frame_skip = 0;
  a.ls_max_index[0] = 7;
  a.ls_max_index[1] = 3;
  ASSERT_EQ(a.CrvAwb_WhitePointSearch(0, 1, 0, 0, 0, 1), 0);
  crvwb_gain_s g{0, 0};
  uint32_t num = 0, wsum = 0;
  ASSERT_EQ(a.CrvAwb_WhitePointGetAvg(1, 1, &g, &num, &wsum), 0);
  ASSERT_GT(num, 0u);
  const std::string text = log.Text();
  // The line carries the light indices of the previous average, as set.
  EXPECT_NE(text.find("[WBALGO] LS max 7 3\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("GetAvg LS max"), std::string::npos) << text;
}

// A pass's results laid out by hand: weight histogram, weight and point
// maps and the tiles' gains (channel 0 only).
struct PassTile {
  uint32_t tile;
  uint8_t weight, point;
  uint32_t rg, bg;
};

void LayPass(CorvAWBClass& a, const std::vector<std::pair<uint32_t, uint16_t>>& hist,
             const std::vector<PassTile>& tiles) {
  std::memset(a.wp_hist.ptr, 0, a.wp_hist_size);
  std::memset(a.wp_weight_map.ptr, 0, a.stat_tiles_all);
  std::memset(a.wp_point_map.ptr, 0, a.stat_tiles_all);
  auto* h = static_cast<uint16_t*>(a.wp_hist.ptr);
  for (const auto& [v, n] : hist) h[v] = n;
  auto* w = static_cast<uint8_t*>(a.wp_weight_map.ptr);
  auto* m = static_cast<uint8_t*>(a.wp_point_map.ptr);
  auto* t = static_cast<crvwb_grids_val_s*>(a.wp_tiles.ptr);
  for (const PassTile& p : tiles) {
    w[p.tile] = p.weight;
    m[p.tile] = p.point;
    t[p.tile].rg = p.rg;
    t[p.tile].bg = p.bg;
  }
  a.stat_update[0] = 1;
  a.stat_update[1] = 0;
  for (uint32_t j = 0; j < a.ls_num; ++j) a.ls_point_offset[j] = {4096, 4096};
}

std::unique_ptr<Engine> PassEngine() {
  auto e = Started();
  SetGrid(e->awb, 32, 24);
  EXPECT_EQ(e->awb.CrvAwb_ProcessInit(), 0u);
  e->awb.wp_weight_floor = 4;
  e->awb.wp_thr_high_max = 200;
  return e;
}

// The threshold of the average: the first weight, scanning down from the
// top, at which both the weight sum and the count exceed their shares of
// the pass (strictly), capped by wp_thr_high_max and floored; the next
// pass's minimum is half of it. Tiles at or above it are averaged.
TEST(AwbWhitePoint, AverageThresholdScan) {
  auto e = PassEngine();
  CorvAWBClass& a = e->awb;
  ASSERT_GE(a.wp_weight_max, 100);
  ASSERT_GE(a.ls_num, 6u);
  const std::vector<std::pair<uint32_t, uint16_t>> hist = {{100, 2}, {80, 1}, {50, 3}, {10, 4}};
  struct Case {
    uint32_t sum_thr, num_thr;
    uint16_t done, total, high_max, old_min;
    uint32_t want_t;
  } cases[] = {
      {300, 2, 1, 1, 200, 10, 50},    // 200, 280 not above 300; 430 at 50
      {300, 2, 1, 2, 200, 10, 100},   // half a pass: 200 > 150 and 2 > 1
      {200, 1, 1, 1, 200, 10, 80},    // 200 is not above 200
      {100, 2, 1, 1, 200, 10, 80},    // 2 is not above 2
      {100, 1, 1, 1, 60, 10, 60},     // capped
      {5000, 2, 1, 1, 200, 10, 4},    // the scan runs out: 1, floored to 4
      {450, 9, 1, 1, 200, 9, 10},     // 10 is above the old minimum 9: counted
  };
  for (const Case& c : cases) {
    a.wp_sum_thr = c.sum_thr;
    a.wp_num_thr = c.num_thr;
    a.wp_thr_high_max = c.high_max;
    a.wp_weight_min = c.old_min;
    LayPass(a, hist, {{0, 100, 2, 8000, 4000}, {1, 100, 2, 8000, 4000}, {2, 80, 4, 6000, 6000},
                      {3, 50, 4, 4000, 8000}, {4, 50, 4, 4000, 8000}, {5, 50, 4, 4000, 8000},
                      {6, 10, 5, 2000, 2000}});
    crvwb_gain_s g{1, 1};
    uint32_t num = 0, wsum = 0;
    ASSERT_EQ(a.CrvAwb_WhitePointGetAvg(c.done, c.total, &g, &num, &wsum), 0);
    EXPECT_EQ(a.wp_weight_min, std::max<uint32_t>(c.want_t >> 1, 4)) << c.sum_thr << " " << c.done << "/" << c.total;
    // The average over the tiles at or above the threshold.
    uint64_t srg = 0, sbg = 0, sw = 0, n = 0;
    const PassTile all[] = {{0, 100, 2, 8000, 4000}, {1, 100, 2, 8000, 4000}, {2, 80, 4, 6000, 6000},
                            {3, 50, 4, 4000, 8000},  {4, 50, 4, 4000, 8000},  {5, 50, 4, 4000, 8000},
                            {6, 10, 5, 2000, 2000}};
    for (const PassTile& t : all) {
      if (t.weight < c.want_t) continue;
      srg += t.weight * ((4096u * t.rg) >> 14);
      sbg += t.weight * ((4096u * t.bg) >> 14);
      sw += t.weight;
      ++n;
    }
    EXPECT_EQ(num, n) << c.sum_thr;
    EXPECT_EQ(wsum, sw);
    EXPECT_EQ(g.rg, (srg << 2) / sw);
    EXPECT_EQ(g.bg, (sbg << 2) / sw);
  }
  // Nothing above the old minimum: no white points, the gain untouched.
  a.wp_weight_min = 100;
  a.ls_max_index[0] = 3;
  a.ls_max_index[1] = 4;
  a.ls_max_weight[0] = 300;
  a.ls_max_weight[1] = 200;
  LayPass(a, hist, {{0, 100, 2, 8000, 4000}});
  crvwb_gain_s g{1234, 5678};
  uint32_t num = 7, wsum = 7;
  ASSERT_EQ(a.CrvAwb_WhitePointGetAvg(1, 1, &g, &num, &wsum), 0);
  EXPECT_EQ(num, 0u);
  EXPECT_EQ(wsum, 0u);
  EXPECT_EQ(g.rg, 1234u);
  EXPECT_EQ(g.bg, 5678u);
  EXPECT_EQ(a.ls_max_index[0], 0);
  EXPECT_EQ(a.ls_max_index[1], 0);
  EXPECT_EQ(a.ls_max_weight[0], 0u);
  EXPECT_EQ(a.ls_max_weight[1], 0u);
}

// The two strongest light sources by accumulated weight; of two equal
// weights the lower curve index comes first, also when they tie for second.
TEST(AwbWhitePoint, StrongestLightSourcesAndTies) {
  auto e = PassEngine();
  CorvAWBClass& a = e->awb;
  // Shares never reached: the threshold falls to the floor and every tile
  // counts.
  a.wp_sum_thr = 1000000;
  a.wp_num_thr = 1000;
  struct Case {
    std::vector<PassTile> tiles;
    uint16_t i1, i2;
    uint32_t w1, w2;
    uint16_t n1, n2;
  } cases[] = {
      {{{0, 60, 3, 4000, 4000}, {1, 60, 5, 4000, 4000}}, 3, 5, 60, 60, 1, 1},
      {{{0, 60, 5, 4000, 4000}, {1, 30, 3, 4000, 4000}, {2, 30, 3, 4000, 4000}}, 3, 5, 60, 60, 2, 1},
      {{{0, 90, 6, 4000, 4000}, {1, 40, 5, 4000, 4000}, {2, 40, 2, 4000, 4000}}, 6, 2, 90, 40, 1, 1},
      {{{0, 40, 2, 4000, 4000}, {1, 90, 6, 4000, 4000}, {2, 40, 5, 4000, 4000}}, 6, 2, 90, 40, 1, 1},
  };
  // The last point of the curve (index ls_num) is one of them too, and the
  // trace lists it.
  const uint8_t last = static_cast<uint8_t>(a.ls_num);
  cases[3].tiles[1].point = last;
  cases[3].i1 = last;
  e->rec.ae_params.algo_log_enable = 1;
  for (const Case& c : cases) {
    crv::testing::LogCapture log;
    a.wp_weight_min = 5;
    LayPass(a, {}, c.tiles);
    auto* h = static_cast<uint16_t*>(a.wp_hist.ptr);
    for (const PassTile& t : c.tiles) h[t.weight] += 1;
    crvwb_gain_s g{0, 0};
    uint32_t num = 0, wsum = 0;
    ASSERT_EQ(a.CrvAwb_WhitePointGetAvg(1, 1, &g, &num, &wsum), 0);
    EXPECT_EQ(a.ls_max_index[0], c.i1) << c.i1 << " " << c.i2;
    EXPECT_EQ(a.ls_max_index[1], c.i2) << c.i1 << " " << c.i2;
    EXPECT_EQ(a.ls_max_weight[0], c.w1);
    EXPECT_EQ(a.ls_max_weight[1], c.w2);
    EXPECT_EQ(a.ls_max_num[0], c.n1);
    EXPECT_EQ(a.ls_max_num[1], c.n2);
    EXPECT_NE(log.Text().find("[WBALGO] j " + std::to_string(c.i1) + " " + std::to_string(c.n1) + " " +
                              std::to_string(c.w1)),
              std::string::npos)
        << log.Text();
  }
}

// The two-tier scans' pass: five tiles of weights 100, 100, 70, 40 and 39
// (points 2, 2, 4, 4, 5) with the thresholds given and the rest fixed.
const PassTile kTwoTierTiles[] = {{0, 100, 2, 8000, 4000}, {1, 100, 2, 8000, 4000}, {2, 70, 4, 4000, 8000},
                                  {3, 40, 4, 6000, 6000},  {4, 39, 5, 2000, 2000}};

void LayTwoTierPass(CorvAWBClass& a, uint32_t sum, uint32_t num, uint32_t sum2, uint32_t num2, uint16_t level) {
  a.wp_sum_thr = sum;
  a.wp_num_thr = num;
  a.wp_sum_thr2 = sum2;
  a.wp_num_thr2 = num2;
  a.wp_thr_low_max = 200;
  a.wp_collect2_level = level;
  a.wp_low_tier_gain = 128;
  a.wp_weight_min = 5;
  a.sim_fresh = 0;
  LayPass(a, {{100, 2}, {70, 1}, {40, 1}, {39, 1}}, {std::begin(kTwoTierTiles), std::end(kTwoTierTiles)});
}

// The two-tier average: tiles between the low and the high threshold count
// with a weight faded from wp_low_tier_gain / 256 at the low end to their
// own at the high end; tiles at or below the low threshold do not count.
TEST(AwbWhitePoint, TwoTierAverageWeightsTheLowTier) {
  // The high threshold is 100 (200 > 150, 2 > 1) and the low one 39 in
  // each configuration: the scan ends at 40, by the collection level, by
  // the count share (4 > 3 where 3 is not) or by the sum share (310 > 300
  // where 270 is not).
  struct Config {
    uint32_t sum2, num2;
    uint16_t level;
  } configs[] = {{1000000, 1000, 40}, {250, 3, 10}, {300, 1, 10}};
  for (const Config& k : configs) {
    SCOPED_TRACE(k.sum2);
    auto e = PassEngine();
    CorvAWBClass& a = e->awb;
    LayTwoTierPass(a, 150, 1, k.sum2, k.num2, k.level);
    crvwb_gain_s g{0, 0};
    uint32_t num = 0, wsum = 0;
    ASSERT_EQ(a.CrvAwb_WhitePointGetAvgCollect2(1, 1, &g, &num, &wsum), 0);
    const uint32_t th = 100, tl = 39;
    uint64_t srg = 0, sbg = 0, sw = 0, n = 0;
    uint32_t w_point4 = 0;
    for (const PassTile& t : kTwoTierTiles) {
      uint32_t w = t.weight;
      if (w <= tl) continue;
      if (w < th) {
        const uint32_t fade = (w - tl) * 256 / (th - tl);
        w = (((128 * w * (256 - fade)) >> 8) + fade * w) >> 8;
      }
      srg += w * ((4096u * t.rg) >> 14);
      sbg += w * ((4096u * t.bg) >> 14);
      sw += w;
      ++n;
      if (t.point == 4) w_point4 += w;
    }
    EXPECT_EQ(w_point4, 52u + 20u) << k.sum2;  // 70 -> 52, 40 -> 20
    EXPECT_EQ(num, n) << k.sum2;
    EXPECT_EQ(wsum, sw);
    EXPECT_EQ(g.rg, (srg << 2) / sw);
    EXPECT_EQ(g.bg, (sbg << 2) / sw);
    EXPECT_EQ(a.wp_weight_min, std::max<uint32_t>(tl * 7 >> 3, 4));
    EXPECT_EQ(a.ls_max_index[0], 2);
    EXPECT_EQ(a.ls_max_weight[0], 200u);
    EXPECT_EQ(a.ls_max_index[1], 4);
    EXPECT_EQ(a.ls_max_weight[1], w_point4);
  }
}

// A two-tier scan that ends (by the collection level) before the high
// shares are reached: the high threshold falls to 1 and then to the floor,
// and the low one, found higher, is brought down to it; every tile above
// the old minimum counts with its own weight.
TEST(AwbWhitePoint, TwoTierLowThresholdNeverAboveTheHighOne) {
  auto e = PassEngine();
  CorvAWBClass& a = e->awb;
  LayTwoTierPass(a, 1000000, 1000, 1000000, 1000, 40);
  crvwb_gain_s g{0, 0};
  uint32_t num = 0, wsum = 0;
  ASSERT_EQ(a.CrvAwb_WhitePointGetAvgCollect2(1, 1, &g, &num, &wsum), 0);
  // Th = max(1, 4) = 4, Tl = min(39, 4) = 4, the minimum max(4 * 7 >> 3, 4).
  EXPECT_EQ(a.wp_weight_min, 4);
  EXPECT_EQ(num, 5u);
  EXPECT_EQ(wsum, 100u + 100u + 70u + 40u + 39u);
}

// One tile against one curve point: every other point has weight 0, so the
// walk evaluates only that point, and the tile's weight is the point's
// weight formula. The distance is the plain ratio distance of the gains.
uint32_t RatioDistance(uint32_t rg1, uint32_t bg1, uint32_t rg2, uint32_t bg2) {
  const uint64_t r = std::max(rg1, rg2) * uint64_t(4096) / std::min(rg1, rg2);
  const uint64_t b = std::max(bg1, bg2) * uint64_t(4096) / std::min(bg1, bg2);
  return static_cast<uint32_t>(r + b - 8192);
}

struct OnePoint {
  std::unique_ptr<Engine> e;
  uint32_t j = 0, lw = 0, region = 0, pw = 0, lwp = 0;
  std::vector<crvwb_grids_val_s> tiles;
};

OnePoint OnePointEngine(uint16_t cols = 4, uint16_t rows = 1) {
  OnePoint o;
  o.e = Started([](crvawb_param_s& p) { p.wp_search_steps = 200; });
  CorvAWBClass& a = o.e->awb;
  SetGrid(a, cols, rows);
  EXPECT_EQ(a.CrvAwb_ProcessInit(), 0u);
  o.j = a.ls_num / 2;
  for (uint32_t k = 0; k < a.ls_num; ++k) {
    a.ls_point_weight[k] = 0;
    a.ls_point_offset[k] = {4096, 4096};
  }
  o.pw = 10;
  a.ls_point_weight[o.j] = o.pw;
  // Luma 30: band 30 >> 2 = 7 of luma row 0.
  o.lwp = 50;
  a.ls_curve[o.j].weight_luma[0][7] = static_cast<uint8_t>(o.lwp);
  a.luma_weight[30] = 6;
  a.luma_weight[0] = 0;
  o.lw = 6;
  o.region = o.e->rec.meter_weight_map[a.aspect_ratio < 3 ? a.aspect_ratio : 0][0][0];
  a.wp_weight_min = 1;
  a.frame_skip = 0;
  const crvwb_gain_s pt = a.ls_curve[o.j].wb;
  // The tile sits 6 % off the point in blue.
  o.tiles.assign(uint32_t(cols) * rows, crvwb_grids_val_s{0, 0, 0, 0, 0});
  o.tiles[0] = {pt.rg, 0, pt.bg * 106 / 100, 30, 0};
  a.ls_curve[o.j].distance_base = 1000000;
  a.wp_distance_limit = 2000000;
  a.stat_addr[0] = o.tiles.data();
  a.stat_update[0] = 1;
  a.stat_update[1] = 0;
  return o;
}

// The weight of a tile: the full weight strictly inside the point's
// distance_base, the fall-off (pw * w * 64 * max * lwp, low 10 bits
// cleared, over D * power / base) from the base on, nothing past the
// distance limit.
TEST(AwbWhitePoint, SearchWeightAtTheDistanceBase) {
  OnePoint o = OnePointEngine();
  CorvAWBClass& a = o.e->awb;
  ASSERT_NE(o.region, 0u);
  const crvwb_gain_s pt = a.ls_curve[o.j].wb;
  const uint32_t D = RatioDistance(o.tiles[0].rg, o.tiles[0].bg, pt.rg, pt.bg);
  ASSERT_GT(D, 100u);
  const uint32_t w = o.region * o.lw, lwmax = o.e->rec.ls_weight_max;
  const uint32_t power = static_cast<uint32_t>(o.e->rec.ls_distance_power * 1024.0f);
  const uint32_t full = o.pw * o.lwp * w * lwmax >> 4;
  auto falloff = [&](uint32_t base) {
    const uint32_t num = (o.pw * w * 64u * lwmax * o.lwp) & ~1023u;
    return num / static_cast<uint32_t>(uint64_t(D) * power / base);
  };
  struct Case {
    uint32_t base, limit, u;
  } cases[] = {
      {D + 1, D + 50, full},
      {D, D + 50, falloff(D)},
      {D - 1, D + 50, falloff(D - 1)},
      {D / 2, D, falloff(D / 2)},
      {D / 2, D - 1, 0},
  };
  for (const Case& c : cases) {
    a.ls_curve[o.j].distance_base = c.base;
    a.wp_distance_limit = c.limit;
    ASSERT_EQ(a.CrvAwb_WhitePointSearch(0, 1, 0, 0, 0, 1), 0);
    uint32_t v = c.u >> a.wp_weight_shift;
    ASSERT_LT(v, a.wp_weight_max) << "the case must not saturate";
    const uint8_t* wmap = static_cast<const uint8_t*>(a.wp_weight_map.ptr);
    const uint8_t* pmap = static_cast<const uint8_t*>(a.wp_point_map.ptr);
    const uint16_t* hist = static_cast<const uint16_t*>(a.wp_hist.ptr);
    if (v > a.wp_weight_min) {
      EXPECT_EQ(wmap[0], v) << c.base << " " << D;
      EXPECT_EQ(pmap[0], o.j + 1) << c.base;
      EXPECT_EQ(hist[v], 1) << c.base;
    } else {
      EXPECT_EQ(wmap[0], 0) << c.base;
      EXPECT_EQ(pmap[0], 0) << c.base;
    }
    // The tiles without gains or luma weight are never white.
    EXPECT_EQ(wmap[1] | wmap[2] | wmap[3], 0);
    // The one point with a weight is the only distance computed.
    EXPECT_EQ(a.wp_visit_num, 1u) << c.base;
  }
  // The fall-off at the base is the full weight over the power (1.3).
  EXPECT_LT(falloff(D), full * 0.8);
  // Luma weights by scene: the band is min(Y >> 1, 15) of the scene's row.
  o.e->rec.ls_luma_weight_by_scene = 1;
  a.ls_curve[o.j].distance_base = D + 1;
  a.wp_distance_limit = D + 50;
  a.ls_curve[o.j].weight_luma[0][7] = 0;
  a.ls_curve[o.j].weight_luma[0][15] = 0;
  a.ls_curve[o.j].weight_luma[2][15] = static_cast<uint8_t>(o.lwp);
  ASSERT_EQ(a.CrvAwb_WhitePointSearch(0, 2, 0, 0, 0, 1), 0);
  EXPECT_EQ(static_cast<const uint8_t*>(a.wp_weight_map.ptr)[0], full >> a.wp_weight_shift);
}

// The debug form also classes the distance of the winner (1 inside the
// base, else ((D * power / base) + 512) >> 10 up to 254), keeps the
// winner's luma-band weight, and sums the gray world without a gray-world
// weight.
TEST(AwbWhitePoint, DebugSearchClassesTheDistance) {
  OnePoint o = OnePointEngine();
  CorvAWBClass& a = o.e->awb;
  o.e->rec.ls_distance_power = 3.0f;
  a.debug_enable = 1;
  a.grw_weight = 0;
  const crvwb_gain_s pt = a.ls_curve[o.j].wb;
  const uint32_t D = RatioDistance(o.tiles[0].rg, o.tiles[0].bg, pt.rg, pt.bg);
  a.wp_distance_limit = D + 50;
  const uint32_t power = 3072;
  struct Case {
    uint32_t base, cls;
  } cases[] = {
      {D + 1, 1},
      {D, (power + 512) >> 10},
      {D / 3, std::min<uint32_t>((static_cast<uint32_t>(uint64_t(D) * power / (D / 3)) + 512) >> 10, 254)},
  };
  ASSERT_EQ(cases[1].cls, 3u);
  for (const Case& c : cases) {
    a.ls_curve[o.j].distance_base = c.base;
    ASSERT_EQ(a.CrvAwb_WhitePointSearch(0, 1, 0, 0, 0, 1), 0);
    ASSERT_NE(static_cast<const uint8_t*>(a.wp_weight_map.ptr)[0], 0) << c.base;
    EXPECT_EQ(static_cast<const uint8_t*>(a.wp_dist_map.ptr)[0], c.cls) << c.base;
    EXPECT_EQ(static_cast<const uint8_t*>(a.wp_luma_map.ptr)[0], o.lwp) << c.base;
    // The counts restart with the pass.
    EXPECT_EQ(a.wp_dist_hist[c.cls], 1) << c.base;
  }
  // Three passes over one lit tile; without a gray-world weight the sums
  // are neither folded nor cleared when a pass starts.
  EXPECT_EQ(a.grw_sum_w, 3u * o.lw);
  EXPECT_EQ(a.grw_sum_rg, 3u * uint64_t(o.tiles[0].rg) * o.lw);
  EXPECT_EQ(a.grw_sum_bg, 3u * uint64_t(o.tiles[0].bg) * o.lw);
}

// A stage searches the rows of its row block from its row phase and the
// columns from its column phase, in steps of stage_rows + 1 and
// stage_cols + 1; a full stage searches every tile of its row block.
TEST(AwbWhitePoint, StageSearchesItsRowsAndColumns) {
  OnePoint o = OnePointEngine(8, 6);
  CorvAWBClass& a = o.e->awb;
  for (uint32_t i = 1; i < 48; ++i) o.tiles[i] = o.tiles[0];
  a.frame_skip = 1;  // two row blocks of (6 + 1) / 2 = 3 rows
  a.stage_rows = 1;
  a.stage_cols = 2;
  struct Case {
    uint16_t block, col_phase, row_phase;
    uint8_t full;
    std::vector<uint32_t> white;  // row * 8 + column, of the rows searched
  } cases[] = {
      {0, 0, 0, 0, {0, 3, 6, 16, 19, 22}},
      {1, 1, 1, 0, {33, 36, 39}},
      {1, 2, 0, 0, {26, 29, 42, 45}},
      {1, 0, 3, 0, {}},  // starts at row 6
      {1, 5, 2, 1, {24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47}},
  };
  for (const Case& c : cases) {
    uint8_t* wmap = static_cast<uint8_t*>(a.wp_weight_map.ptr);
    auto* copy = static_cast<crvwb_grids_val_s*>(a.wp_tiles.ptr);
    std::memset(wmap, 0, 48);
    std::memset(copy, 0, 48 * sizeof(crvwb_grids_val_s));
    ASSERT_EQ(a.CrvAwb_WhitePointSearch(0, 1, c.block, c.col_phase, c.row_phase, c.full), 0);
    std::vector<uint32_t> white, copied;
    for (uint32_t i = 0; i < 48; ++i) {
      if (wmap[i] != 0) white.push_back(i);
      if (copy[i].luma != 0) copied.push_back(i);
    }
    EXPECT_EQ(white, c.white) << c.block << " " << c.col_phase << " " << c.row_phase;
    EXPECT_EQ(copied, c.white) << c.block << " " << c.col_phase << " " << c.row_phase;
  }
  EXPECT_EQ(a.CrvAwb_WhitePointSearchNoDebug(0, 1, o.tiles.data(), 0, 0, 0, 1), 0);
  EXPECT_EQ(a.CrvAwb_WhitePointSearchDebug(0, 1, o.tiles.data(), 0, 0, 0, 1), 0);
  // The gray world of a whole pass (both row blocks) is folded when the
  // next pass starts: the mean gains, and a confidence of the summed luma
  // weight times grw_weight over all tiles at the largest luma weight.
  a.grw_weight = 16;
  ASSERT_EQ(a.CrvAwb_WhitePointSearch(0, 1, 0, 0, 0, 1), 0);
  ASSERT_EQ(a.CrvAwb_WhitePointSearch(0, 1, 1, 0, 0, 1), 0);
  ASSERT_EQ(a.CrvAwb_WhitePointSearch(0, 1, 0, 0, 0, 1), 0);
  EXPECT_EQ(a.grw_gain.rg, o.tiles[0].rg);
  EXPECT_EQ(a.grw_gain.bg, o.tiles[0].bg);
  uint32_t lmax = 0;
  for (const auto& row : o.e->rec.luma_weight_lut)
    for (uint8_t v : row) lmax = std::max<uint32_t>(lmax, v);
  ASSERT_GT(lmax, 0u);
  EXPECT_EQ(a.grw_confidence, 48u * o.lw * 16u / (48u * lmax));
}

// Removal points: the scan over them stops at the first whose luma-band
// weight (times its weight, >> 4) is not above the cut, so a point with a
// zero band weight ends it at once; a matching point divides the tile's
// weight by its strength v >> 3.
TEST(AwbWhitePoint, RemovalPointsWeakenOrLeaveATile) {
  OnePoint o = OnePointEngine();
  CorvAWBClass& a = o.e->awb;
  const crvwb_gain_s pt = a.ls_curve[o.j].wb;
  const uint32_t D = RatioDistance(o.tiles[0].rg, o.tiles[0].bg, pt.rg, pt.bg);
  a.ls_curve[o.j].distance_base = D + 1;
  a.wp_distance_limit = D + 50;
  const uint32_t w = o.region * o.lw, lwmax = o.e->rec.ls_weight_max;
  o.e->rec.ls_remove_num = 2;
  // Point 1 sits on the tile (level 0, factor 8); point 0 far from it
  // (level 4, factor 0).
  a.ls_remove[0].wb = {pt.rg * 3, pt.bg * 3};
  a.ls_remove[1].wb = {o.tiles[0].rg, o.tiles[0].bg};
  for (int l = 0; l < 4; ++l) {
    a.ls_remove_level[l][1] = 1000u << l;
    a.ls_remove_level[l][2] = 1000u << l;
  }
  a.ls_remove_weight[0] = 16;
  a.ls_remove_weight[1] = 3;
  a.ls_remove[1].weight_luma[0][7] = 16;
  // A third point on the tile, past ls_remove_num, is never looked at.
  a.ls_remove[2] = a.ls_remove[1];
  a.ls_remove_weight[2] = 16;
  for (int l = 0; l < 4; ++l) a.ls_remove_level[l][3] = 1000u << l;
  struct Case {
    uint16_t num;
    uint8_t band0;
    uint32_t level0_thr;
    uint32_t removed, visits, divisor;
  } cases[] = {
      // A zero band weight at the first point: no removal point is looked at.
      {2, 0, 1000, 0, 1, 1},
      // The first point (factor 0) leaves the cut at 0, so the second is
      // reached: v = 3 * 8 = 24, S = 3.
      {2, 16, 1000, 1, 3, 3},
      // A distance of 0 is not below a level-0 threshold of 0: level 1,
      // v = 3 * 4 = 12, S = 1, which weakens nothing.
      {2, 16, 0, 0, 3, 1},
      // With the third point counted: the second leaves the cut at
      // 24 / 8 = 3, below the third's bound 16 * 16 >> 4; its v = 128
      // gives S = 16.
      {3, 16, 1000, 1, 4, 16},
  };
  for (const Case& c : cases) {
    o.e->rec.ls_remove_num = c.num;
    a.ls_remove[0].weight_luma[0][7] = c.band0;
    a.ls_remove_level[0][2] = c.level0_thr;
    ASSERT_EQ(a.CrvAwb_WhitePointSearch(0, 1, 0, 0, 0, 1), 0);
    const uint8_t* wmap = static_cast<const uint8_t*>(a.wp_weight_map.ptr);
    EXPECT_EQ(a.wp_removed_num, c.removed) << int(c.band0);
    EXPECT_EQ(a.wp_visit_num, c.visits) << int(c.band0);
    const uint32_t v = (o.pw * o.lwp * (w / c.divisor) * lwmax >> 4) >> a.wp_weight_shift;
    ASSERT_GT(v, a.wp_weight_min);
    ASSERT_LT(v, a.wp_weight_max);
    EXPECT_EQ(wmap[0], v) << int(c.band0);
  }
  // A removal point stronger than the tile's weight takes the tile away:
  // on the tile, S = (w + 1) * 8 >> 3.
  o.e->rec.ls_remove_num = 2;
  a.ls_remove[0].wb = a.ls_remove[1].wb;
  a.ls_remove[0].weight_luma[0][7] = 16;
  a.ls_remove_weight[0] = w + 1;
  ASSERT_EQ(a.CrvAwb_WhitePointSearch(0, 1, 0, 0, 0, 1), 0);
  EXPECT_EQ(static_cast<const uint8_t*>(a.wp_weight_map.ptr)[0], 0);
  EXPECT_EQ(a.wp_removed_num, 1u);
  // One exactly as strong as the tile's weight leaves it weight 1: on the
  // tile, S = w * 8 >> 3 = w. The point's weight is raised so that the
  // single unit of tile weight still makes a white point.
  a.ls_remove_weight[0] = w;
  const uint32_t pw1 = ((20u << a.wp_weight_shift) * 16u) / (o.lwp * lwmax) + 1;
  a.ls_point_weight[o.j] = pw1;
  ASSERT_EQ(a.CrvAwb_WhitePointSearch(0, 1, 0, 0, 0, 1), 0);
  const uint32_t v1 = (pw1 * o.lwp * 1u * lwmax >> 4) >> a.wp_weight_shift;
  ASSERT_GT(v1, a.wp_weight_min);
  ASSERT_LT(v1, a.wp_weight_max);
  EXPECT_EQ(static_cast<const uint8_t*>(a.wp_weight_map.ptr)[0], v1);
  EXPECT_EQ(a.wp_removed_num, 1u);
}

// The gray-world accumulators count every searched tile by its luma weight
// (a weight past the 15 counts is not counted) and the tiles brighter than
// luma 40.
TEST(AwbGrayWorld, TilesCountedByLumaWeightAndBrightness) {
  OnePoint o = OnePointEngine(5, 1);
  CorvAWBClass& a = o.e->awb;
  a.grw_weight = 16;
  const uint32_t lumas[5] = {10, 20, 40, 41, 63};
  const uint8_t weights[5] = {14, 15, 0, 3, 14};
  for (int i = 0; i < 5; ++i) {
    o.tiles[i] = {4096, 0, 4096, lumas[i], 0};
    a.luma_weight[lumas[i]] = weights[i];
  }
  ASSERT_EQ(a.CrvAwb_WhitePointSearch(0, 1, 0, 0, 0, 1), 0);
  uint32_t want[15] = {};
  want[14] = 2;
  want[0] = 1;
  want[3] = 1;
  for (int k = 0; k < 15; ++k) EXPECT_EQ(a.grw_luma_hist[k], want[k]) << k;
  EXPECT_EQ(a.grw_bright_num, 2u);  // 41 and 63; 40 is not above 40
  EXPECT_EQ(a.grw_sum_w, 14u + 15u + 0u + 3u + 14u);
}

// Only the debug form with debug on classes the distance of a white tile
// and keeps its luma-band weight; the plain form, or the debug form with
// debug off, leaves those maps and counts as they were.
TEST(AwbWhitePoint, DistanceMapsOnlyFromTheDebugFormWithDebugOn) {
  const struct { bool debug_form; uint8_t debug_enable; bool filled; } cases[] = {
      {true, 1, true}, {true, 0, false}, {false, 1, false}, {false, 0, false}};
  for (const auto& c : cases) {
    OnePoint o = OnePointEngine();
    CorvAWBClass& a = o.e->awb;
    const crvwb_gain_s pt = a.ls_curve[o.j].wb;
    const uint32_t D = RatioDistance(o.tiles[0].rg, o.tiles[0].bg, pt.rg, pt.bg);
    a.ls_curve[o.j].distance_base = D + 1;  // class 1
    a.wp_distance_limit = D + 50;
    a.debug_enable = c.debug_enable;
    auto* dmap = static_cast<uint8_t*>(a.wp_dist_map.ptr);
    auto* lmap = static_cast<uint8_t*>(a.wp_luma_map.ptr);
    dmap[0] = 77;
    lmap[0] = 77;
    for (uint16_t& h : a.wp_dist_hist) h = 0;
    if (c.debug_form)
      ASSERT_EQ(a.CrvAwb_WhitePointSearchDebug(0, 1, o.tiles.data(), 0, 0, 0, 1), 0);
    else
      ASSERT_EQ(a.CrvAwb_WhitePointSearchNoDebug(0, 1, o.tiles.data(), 0, 0, 0, 1), 0);
    ASSERT_NE(static_cast<const uint8_t*>(a.wp_weight_map.ptr)[0], 0);
    uint32_t counted = 0;
    for (uint16_t h : a.wp_dist_hist) counted += h;
    EXPECT_EQ(dmap[0], c.filled ? 1 : 77) << c.debug_form << " " << int(c.debug_enable);
    EXPECT_EQ(lmap[0], c.filled ? o.lwp : 77) << c.debug_form << " " << int(c.debug_enable);
    EXPECT_EQ(counted, c.filled ? 1u : 0u) << c.debug_form << " " << int(c.debug_enable);
  }
}

// The weight scale: M = ls_weight_max * R * L * W with R the largest meter
// weight over the grid's tiles, L the largest luma weight and W the largest
// scene weight of the curve (times ls_max_weight_gain / 16 when set); the
// shift is the smallest s from 1 with M >> (s - 1) <= 511, the largest
// weight M >> s.
TEST(AwbWhitePoint, WeightScaleOfTheTables) {
  const struct {
    uint8_t gain;
    uint16_t shift, max_weight;
  } cases[] = {
      // 100 * 200 * 30 * 60 = 36e6: 36e6 >> 16 = 549, >> 17 = 274.
      {0, 18, 137},
      // W = 60 * 24 >> 4 = 90, M = 54e6: >> 16 = 823, >> 17 = 411.
      {24, 18, 205},
      // W = 60 * 4 >> 4 = 15, M = 9e6: >> 14 = 549, >> 15 = 274.
      {4, 16, 137},
  };
  for (const auto& c : cases) {
    auto e = Started();
    CorvAWBClass& a = e->awb;
    SetGrid(a, 8, 6);
    ASSERT_GT(a.ls_num, 6u);
    e->rec.ls_weight_max = 100;
    e->rec.ls_max_weight_gain = c.gain;
    std::memset(e->rec.meter_weight_map, 0, sizeof(e->rec.meter_weight_map));
    std::memset(e->rec.luma_weight_lut, 0, sizeof(e->rec.luma_weight_lut));
    e->rec.meter_weight_map[1][0][47] = 200;  // entry 47, the grid's last tile
    e->rec.meter_weight_map[2][0][48] = 255;  // entry 48, past the grid
    // Below the strongest tile, above every luma weight: a meter weight,
    // not a luma weight.
    e->rec.meter_weight_map[0][0][0] = 150;
    e->rec.luma_weight_lut[3][63] = 30;
    for (uint32_t j = 0; j < a.ls_num; ++j) {
      std::memset(a.ls_curve[j].weight, 0, 4);
      std::memset(a.ls_curve[j].weight_fv, 0, 4);
    }
    const uint8_t strongest[4] = {10, 60, 5, 0};
    std::memcpy(a.ls_curve[2].weight, strongest, 4);
    // A later point with weak scene weights and a strong field-of-view
    // weight: only the four scene weights count.
    std::memset(a.ls_curve[5].weight, 1, 4);
    std::memset(a.ls_curve[5].weight_fv, 250, 4);
    uint16_t out = 0;
    ASSERT_EQ(a.CrvAwb_CalcMaxWeight(&out), 0);
    EXPECT_EQ(a.wp_weight_shift, c.shift) << int(c.gain);
    EXPECT_EQ(out, c.max_weight) << int(c.gain);
    EXPECT_EQ(a.luma_weight_max, 30u);
  }
}

// -------------------------------------------------- adjustment, gray world

// The reference ratios of the light-source curve: each adjustment entry's
// colour temperature is looked up on the curve (its first point of that
// temperature) and gives rg * 1024 / bg; the first four ratios must not fall.
TEST(AwbAdjust, CurveReferenceRatiosOfTheAdjustmentTemperatures) {
  struct Point {
    int16_t ct;
    uint32_t rg, bg;
  };
  // Ratios 1024 * rg / bg: 512, 1024, 1536, 2048, 2560, truncated as integers.
  const Point ascending[] = {{2800, 1000, 2000}, {4000, 1500, 1500}, {5000, 3000, 2000},
                             {6500, 4000, 2000}, {7500, 5000, 2000}};
  const struct Case {
    const char* what;
    int missing;          // entry whose temperature is not on the curve, or -1
    int swap;             // points k and k + 1 change gains, or -1
    bool no_record;       // the engine has no parameter record
    uint32_t points;      // curve points in use
    int32_t status;
  } cases[] = {
      {"all on the curve", -1, -1, false, 6, 0},
      {"the fifth falls: not tested", -1, 3, false, 6, 0},
      {"the third above the fourth", -1, 2, false, 6, -1},
      {"a temperature not on the curve", 2, -1, false, 6, -1},
      {"an empty curve", -1, -1, false, 0, -1},
      {"no parameter record", -1, -1, true, 6, -1},
  };
  for (const Case& c : cases) {
    auto e = Started();
    CorvAWBClass& a = e->awb;
    Point pts[5];
    std::copy(std::begin(ascending), std::end(ascending), pts);
    if (c.swap >= 0) {
      std::swap(pts[c.swap].rg, pts[c.swap + 1].rg);
      std::swap(pts[c.swap].bg, pts[c.swap + 1].bg);
    }
    // A first point of another temperature, and a later point of the first
    // adjustment temperature that is not the one looked up.
    a.ls_curve[0].ct_val = 3300;
    a.ls_curve[0].wb = {4096, 1};
    for (int k = 0; k < 5; ++k) {
      a.ls_curve[1 + k].ct_val = pts[k].ct;
      a.ls_curve[1 + k].wb = {pts[k].rg, pts[k].bg};
      e->rec.wb_adj_lut[k].ct_val = c.missing == k ? 3700 : ascending[k].ct;
    }
    a.ls_curve[6].ct_val = 2800;
    a.ls_curve[6].wb = {4096, 1};
    a.ls_num = c.points;
    for (uint32_t& r : a.adj_ratio) r = 7;
    if (c.no_record) a.alg_param = nullptr;
    EXPECT_EQ(a.CrvAwb_AdjRatioInitOld(), c.status) << c.what;
    if (c.status == 0) {
      for (int k = 0; k < 5; ++k) EXPECT_EQ(a.adj_ratio[k], pts[k].rg * 1024 / pts[k].bg) << c.what << " " << k;
    }
  }
}

TEST(AwbAdjust, ReferenceRatioPicksItsSegment) {
  auto e = Started();
  CorvAWBClass& a = e->awb;
  for (int k = 0; k < 5; ++k) a.adj_gain[k] = {uint32_t(4096 + 100 * k), uint32_t(4096 - 100 * k)};
  struct Case {
    uint32_t ratio_of;  // index into adj_ratio, or 99 for below the first
    uint32_t want_rg;
  } cases[] = {{99, 4096}, {0, 4096}, {2, 4296}, {4, 4496}};
  for (const Case& c : cases) {
    crvwb_gain_s g{4096, 4096};
    const uint32_t R = c.ratio_of == 99 ? a.adj_ratio[0] / 2 : a.adj_ratio[c.ratio_of];
    // A reference with exactly that ratio: rg = R, bg = 1024.
    crvwb_gain_s ref{R, 1024};
    a.ct_value = 0;
    ASSERT_EQ(a.CrvAwb_WbValueAdjNew(0, &g, ref), 0);
    const crvwb_gain16_s o = e->rec.fps_param[a.fps_mode].fps_wb_offset;
    EXPECT_EQ(g.rg, (c.want_rg * o.rg) >> 12) << c.ratio_of;
  }
  // The running colour temperature moves half-way to the new one.
  a.ct_value = 3000;
  crvwb_gain_s g{4096, 4096};
  uint32_t rg = 0, bg = 0;
  a.CrvAwb_CTvalToWBGain(6400, &rg, &bg);
  a.CrvAwb_WbValueAdjNew(0, &g, crvwb_gain_s{rg, bg});
  EXPECT_NEAR(a.ct_value, (3000 + 6400) / 2, 20);
}

TEST(AwbAdjust, StageOffsetHoldsJumps) {
  auto e = Started();
  CorvAWBClass& a = e->awb;
  crvwb_gain_s g{8000, 6000};
  a.CrvAwb_WbValueStageOffset(1, 0, 4, &g);
  EXPECT_EQ(a.stage_gain[0].rg, 8000u);
  // A stage result far from its stored gain passes unchanged.
  a.stage_gain[2] = {4000, 4000};
  crvwb_gain_s far{8000, 6000};
  a.CrvAwb_WbValueStageOffset(0, 2, 4, &far);
  EXPECT_EQ(far.rg, 8000u);
  EXPECT_EQ(a.stage_gain[2].rg, 8000u);
  // A near one is rescaled to the full-pass result and averaged.
  a.stage_gain[0] = {8100, 6000};
  crvwb_gain_s near{8050, 6000};
  a.CrvAwb_WbValueStageOffset(0, 2, 4, &near);
  EXPECT_EQ(near.rg, (8050u * 8100u / 8000u + 8050u) >> 1);
  EXPECT_EQ(a.stage_gain[2].rg, 8050u);
  // The squares are unsigned 32-bit: a difference of 65536 squares to 0 and
  // is no jump, one of 50000 (2.5e9, past the signed range) is one.
  struct Case {
    uint32_t rg;
    bool jump;
  } cases[] = {{4000 + 65536, false}, {4000 + 50000, true}, {4000 + 908, true}, {4000 + 907, false}};
  for (const Case& c : cases) {
    a.stage_gain[0] = {8000, 4000};
    a.stage_gain[3] = {4000, 4000};
    crvwb_gain_s in{c.rg, 4000};
    a.CrvAwb_WbValueStageOffset(0, 3, 4, &in);
    EXPECT_EQ(in.rg, c.jump ? c.rg : (c.rg * 8000u / 4000u + c.rg) >> 1) << c.rg;
    EXPECT_EQ(a.stage_gain[3].rg, c.rg);
  }
  // An empty full-pass gain takes this result; a stored stage gain without
  // a blue value leaves the result as it is.
  a.stage_gain[0] = {0, 0};
  a.stage_gain[1] = {4100, 4100};
  crvwb_gain_s fresh{4100, 4000};
  a.CrvAwb_WbValueStageOffset(0, 1, 4, &fresh);
  EXPECT_EQ(a.stage_gain[0].rg, 4100u);
  EXPECT_EQ(a.stage_gain[0].bg, 4000u);
  EXPECT_EQ(fresh.rg, 4100u);
  a.stage_gain[0] = {8000, 8000};
  a.stage_gain[2] = {4000, 0};
  crvwb_gain_s no_blue{4010, 10};
  a.CrvAwb_WbValueStageOffset(0, 2, 4, &no_blue);
  EXPECT_EQ(no_blue.rg, 4010u);
  EXPECT_EQ(no_blue.bg, 10u);
  EXPECT_EQ(a.stage_gain[2].bg, 10u);
}

// The stage table has sixteen entries: a first call clears stages 1 to 15
// however many stages it names; stage n of n is the full pass whatever n
// is; a stage past the table (other than the full pass) touches nothing.
TEST(AwbAdjust, StageOffsetStaysInsideItsSixteenStages) {
  auto e = Started();
  CorvAWBClass& a = e->awb;
  const auto chno_count = a.stat_chno_count, chno_calc = a.stat_chno_calc;
  const auto cols = a.stat_cols, rows = a.stat_rows, tiles = a.stat_tiles;
  for (uint16_t n : {16, 17, 40}) {
    for (int i = 0; i < 16; ++i) a.stage_gain[i] = {uint32_t(5000 + i), uint32_t(3000 + i)};
    crvwb_gain_s g{8000, 6000};
    EXPECT_EQ(a.CrvAwb_WbValueStageOffset(1, 0, n, &g), 0);
    EXPECT_EQ(a.stage_gain[0].rg, 8000u);
    for (int i = 1; i < 16; ++i) EXPECT_EQ(a.stage_gain[i].rg, 0u) << n << " " << i;
    // The grid geometry held after the table is not cleared with it.
    EXPECT_EQ(a.stat_chno_count, chno_count) << n;
    EXPECT_EQ(a.stat_chno_calc, chno_calc) << n;
    EXPECT_EQ(a.stat_cols, cols) << n;
    EXPECT_EQ(a.stat_rows, rows) << n;
    EXPECT_EQ(a.stat_tiles, tiles) << n;
  }
  // A first call over fewer stages clears only those.
  for (int i = 0; i < 16; ++i) a.stage_gain[i] = {uint32_t(5000 + i), uint32_t(3000 + i)};
  crvwb_gain_s g{8000, 6000};
  a.CrvAwb_WbValueStageOffset(1, 0, 15, &g);
  EXPECT_EQ(a.stage_gain[14].rg, 0u);
  EXPECT_EQ(a.stage_gain[15].rg, 5015u);
  // Stage 15, the last one, is evened out like any other, also when the
  // count names more stages than the table holds.
  for (uint16_t n : {16, 17}) {
    a.stage_gain[0] = {8100, 6000};
    a.stage_gain[15] = {8000, 6000};
    crvwb_gain_s last{8050, 6000};
    a.CrvAwb_WbValueStageOffset(0, 15, n, &last);
    EXPECT_EQ(last.rg, (8050u * 8100u / 8000u + 8050u) >> 1) << n;
    EXPECT_EQ(a.stage_gain[15].rg, 8050u);
  }
  // Stage 16 of 16 and 20 of 20 are the full pass: the full-pass gain is
  // replaced and the result passes unchanged.
  for (uint16_t n : {16, 20}) {
    a.stage_gain[0] = {8100, 6000};
    crvwb_gain_s full{7000, 5000};
    a.CrvAwb_WbValueStageOffset(0, n, n, &full);
    EXPECT_EQ(a.stage_gain[0].rg, 7000u) << n;
    EXPECT_EQ(a.stage_gain[0].bg, 5000u) << n;
    EXPECT_EQ(full.rg, 7000u);
  }
  // An empty stage entry takes this result first, which is then evened out
  // against itself: rescaled to the full-pass gain and averaged.
  a.stage_gain[0] = {8000, 6000};
  a.stage_gain[2] = {0, 0};
  crvwb_gain_s empty{4000, 3000};
  a.CrvAwb_WbValueStageOffset(0, 2, 4, &empty);
  EXPECT_EQ(empty.rg, 6000u);  // (4000 * 8000 / 4000 + 4000) >> 1
  EXPECT_EQ(empty.bg, 4500u);
  EXPECT_EQ(a.stage_gain[2].rg, 4000u);
  struct Case { uint16_t stage, n; } refused[] = {{16, 17}, {16, 8}, {20, 16}};
  for (const Case& c : refused) {
    for (int i = 0; i < 16; ++i) a.stage_gain[i] = {uint32_t(5000 + i), uint32_t(3000 + i)};
    crvwb_gain_s in{5003, 3003};
    EXPECT_EQ(a.CrvAwb_WbValueStageOffset(0, c.stage, c.n, &in), 0);
    EXPECT_EQ(in.rg, 5003u) << c.stage << "/" << c.n;
    for (int i = 0; i < 16; ++i) EXPECT_EQ(a.stage_gain[i].rg, uint32_t(5000 + i)) << c.stage << "/" << c.n << " " << i;
  }
}

TEST(AwbGrayWorld, MixAndHold) {
  auto e = Started([](crvawb_param_s& p) {
    p.grayworld_region[0].enable = 0;  // mix without regions
    p.grw_hold_frames = 3;
    p.grw_hold_wp_thr = 10;
  });
  CorvAWBClass& a = e->awb;
  a.grw_weight = 40;
  a.grw_gain = {9000, 5000};
  a.grw_confidence = 5;
  crvwb_gain_s g{6000, 7000};
  // Strength at the gray-world weight: nothing mixed.
  EXPECT_EQ(a.CrvAwb_AddGrayWorld(40, &g), 40u);
  EXPECT_EQ(g.rg, 6000u);
  EXPECT_EQ(a.grw_add_flag, 0);
  // Weak white points: M = max(10 / 2, 40 - 10) = 30 shares of gray world.
  EXPECT_EQ(a.CrvAwb_AddGrayWorld(10, &g), 40u);
  EXPECT_EQ(g.rg, (10u * 6000u + 30u * 9000u) / 40u);
  EXPECT_EQ(a.grw_add_flag, 1);
  a.CrvAwb_OutGrayWorldCal(0);
  // Gray world stops; the hold follows the white-point count for 3 calls.
  a.grw_add_flag = 0;
  a.wp_count = 50;
  int held = 0;
  for (int i = 0; i < 6; ++i) {
    a.CrvAwb_OutGrayWorldCal(0);
    held += a.grw_hold_flag;
  }
  EXPECT_EQ(held, 3);
  EXPECT_EQ(a.CrvAwb_OutGrayWorldCal(2), -1);
}

TEST(AwbGrayWorld, RegionsGateTheMix) {
  auto e = Started();
  CorvAWBClass& a = e->awb;
  a.grw_confidence = 5;
  a.ev_curr = 10.0f;
  const crvawb_grwd_region_s& r0 = e->rec.grayworld_region[0];
  // Inside region 0: mixed with its calibration; outside every region: not.
  a.grw_gain = {(r0.wb_bottom.rg + r0.wb_top.rg) / 2, (r0.wb_bottom.bg + r0.wb_top.bg) / 2};
  crvwb_gain_s g{8000, 6000};
  EXPECT_GT(a.CrvAwb_AddGrayWorld(5, &g), 5u);
  EXPECT_EQ(a.grw_add_flag, 1);
  const uint64_t cal = uint64_t(a.grw_gain.rg) * r0.wb_calib.rg >> 12;
  const uint32_t M = r0.region_weight - 5;
  EXPECT_EQ(g.rg, (5u * 8000u + M * cal) / (5u + M));
  // Outside every region nothing is mixed, however weak the white points
  // are against the plain gray-world weight.
  a.grw_gain = {1000, 1000};
  a.grw_weight = 40;
  crvwb_gain_s h{8000, 6000};
  EXPECT_EQ(a.CrvAwb_AddGrayWorld(5, &h), 5u);
  EXPECT_EQ(h.rg, 8000u);
  EXPECT_EQ(a.grw_add_flag, 0);
}

// The reference gain of the adjustment: the offset-corrected gain of the
// strongest light source, or the weight-mixed mean of the two strongest,
// or the given gain; gray world is mixed in while it is added and the
// strength is below region 0's weight. The adjustment table is laid out so
// that its gain is 2 R - 24 for every reference ratio R between its ends
// (ratios 512 to 2560 in steps of 512, gains 1000 + 1024 k), and the frame
// rate offset is 1.0: the adjusted red gain of 4096 shows R.
TEST(AwbAdjust, ReferenceFromTheStrongestLightSourcesAndGrayWorld) {
  auto e = Started();
  e->rec.adj_calc_by_wp = 1;
  e->rec.adj_use_mwb = 0;
  e->rec.grayworld_region[0].region_weight = 40;
  CorvAWBClass& a = e->awb;
  ASSERT_GT(a.ls_num, 6u);
  e->rec.fps_param[a.fps_mode].fps_wb_offset = {4096, 4096};
  for (uint32_t k = 0; k < 5; ++k) {
    a.adj_ratio[k] = 512 * (k + 1);
    a.adj_gain[k] = {1000 + 1024 * k, 1000 + 1024 * k};
  }
  // Points 3 and 5 (1-based): curve gains with offsets.
  a.ls_curve[2].wb = {6000, 4000};
  a.ls_point_offset[2] = {4096 + 410, 4096 - 205};
  a.ls_curve[4].wb = {4000, 5000};
  a.ls_point_offset[4] = {4096, 4096 + 1024};
  const uint64_t p3rg = (4096 + 410) * 6000 >> 12, p3bg = (4096 - 205) * 4000 >> 12;
  const uint64_t p5rg = 4000, p5bg = (4096 + 1024) * 5000 >> 12;
  auto ratio = [](uint64_t rg, uint64_t bg) { return static_cast<uint32_t>((rg << 10) / bg); };
  const uint64_t mixrg = (p3rg * 100 + p5rg * 300) / 400, mixbg = (p3bg * 100 + p5bg * 300) / 400;
  const struct {
    const char* name;
    uint16_t by_wp, i1, i2;
    uint32_t w1, w2;
    uint8_t grw_add;
    uint32_t s;
    uint32_t R;
  } cases[] = {
      {"two sources", 1, 3, 5, 100, 300, 0, 0, ratio(mixrg, mixbg)},
      {"one source", 1, 3, 5, 100, 0, 0, 0, ratio(p3rg, p3bg)},
      {"first index 0", 1, 0, 5, 100, 300, 0, 0, ratio(p5rg, p5bg)},
      {"first weight 0", 1, 3, 5, 0, 300, 0, 0, ratio(p5rg, p5bg)},
      {"none", 1, 0, 0, 0, 0, 0, 0, 1024},
      {"not by white points", 0, 3, 5, 100, 300, 0, 0, 1024},
      // M = max(10 >> 1, 40 - 10) = 30 shares of the gray-world gain.
      {"gray world", 1, 3, 0, 100, 0, 1, 10, ratio((2000 * 30 + p3rg * 10) / 40, (3000 * 30 + p3bg * 10) / 40)},
      // M = max(36 >> 1, 4) = 18.
      {"gray world, strong points", 1, 3, 0, 100, 0, 1, 36, ratio((2000 * 18 + p3rg * 36) / 54, (3000 * 18 + p3bg * 36) / 54)},
      {"strength at the weight", 1, 3, 0, 100, 0, 1, 40, ratio(p3rg, p3bg)},
      {"gray world not added", 1, 3, 0, 100, 0, 0, 10, ratio(p3rg, p3bg)},
  };
  for (const auto& c : cases) {
    e->rec.adj_calc_by_wp = c.by_wp;
    a.ls_max_index[0] = c.i1;
    a.ls_max_index[1] = c.i2;
    a.ls_max_weight[0] = c.w1;
    a.ls_max_weight[1] = c.w2;
    a.grw_add_flag = c.grw_add;
    a.grw_gain = {2000, 3000};
    ASSERT_GT(c.R, 512u) << c.name;
    ASSERT_LT(c.R, 2560u) << c.name;
    crvwb_gain_s g{4096, 4096};
    EXPECT_EQ(a.CrvAwb_WbValueAdj(0, &g, c.s), 0);
    EXPECT_EQ(g.rg, 2 * c.R - 24) << c.name;
  }
  // The last point of the curve counts like any other.
  const uint16_t last = static_cast<uint16_t>(a.ls_num);
  a.ls_curve[last - 1].wb = {6000, 4000};
  a.ls_point_offset[last - 1] = {4096, 4096};
  e->rec.adj_calc_by_wp = 1;
  a.grw_add_flag = 0;
  a.ls_max_index[0] = last;
  a.ls_max_index[1] = 0;
  a.ls_max_weight[0] = 100;
  a.ls_max_weight[1] = 0;
  crvwb_gain_s g{4096, 4096};
  EXPECT_EQ(a.CrvAwb_WbValueAdj(0, &g, 0), 0);
  EXPECT_EQ(g.rg, 2u * 1536u - 24u);
  // No gain to adjust: nothing happens.
  EXPECT_EQ(a.CrvAwb_WbValueAdj(0, nullptr, 10), 0);
}

// The trace of the manual-table form, written before the gain changes: the
// reference ratio, its share of the segment's lower point (0 outside the
// segments), the colour temperature (0 without a manual table), the
// adjustment gain and the frame-rate offset.
TEST(AwbAdjust, ManualFormTraceLine) {
  auto e = Started();
  e->rec.ae_params.algo_log_enable = 1;
  e->rec.manul_wblut_en = 0;
  CorvAWBClass& a = e->awb;
  e->rec.fps_param[a.fps_mode].fps_wb_offset = {4096, 4096};
  for (uint32_t k = 0; k < 5; ++k) {
    a.adj_ratio[k] = 512 * (k + 1);
    a.adj_gain[k] = {1000 + 1024 * k, 1000 + 1024 * k};
  }
  const struct { uint32_t R, dis, A; } cases[] = {
      {400, 0, 1000},           // below the first ratio
      {700, 648, 1376},         // (1024 - 700) * 1024 / 512 of point 0
      {1024, 1024, 2024},       // at an inner ratio: the next segment, point 1 alone
      {3000, 0, 5096},          // above the last ratio
  };
  for (const auto& c : cases) {
    crv::testing::LogCapture log;
    crvwb_gain_s g{4096, 4096};
    ASSERT_EQ(a.CrvAwb_WbValueAdjNew(0, &g, crvwb_gain_s{c.R * 4, 4096}), 0);
    const std::string want = "[WBALGO] wb [4096| 4096] R[ct_ratio " + std::to_string(c.R) + "(adj_rg " +
                             std::to_string(c.R * 4) + "/adj_bg 4096) ratio_dis " + std::to_string(c.dis) +
                             "] nct 0 adj[r " + std::to_string(c.A) + "|b " + std::to_string(c.A) +
                             "] ofs[rg 4096|bg 4096]";
    EXPECT_NE(log.Text().find(want), std::string::npos) << want << "\n" << log.Text();
    EXPECT_EQ(g.rg, c.A) << c.R;
  }
}

// After gray world stops, the hold flag is whether the white-point count
// is above its threshold, for grw_hold_frames calls, then 0.
TEST(AwbGrayWorld, HoldFlagFollowsTheCountAfterGrayWorldStops) {
  auto e = Started([](crvawb_param_s& p) {
    p.grw_hold_frames = 3;
    p.grw_hold_wp_thr = 10;
  });
  CorvAWBClass& a = e->awb;
  a.grw_add_flag = 1;
  ASSERT_EQ(a.CrvAwb_OutGrayWorldCal(0), 0);
  a.grw_add_flag = 0;
  const struct { uint32_t wp_count; uint8_t flag; } calls[] = {{10, 0}, {11, 1}, {10, 0}, {50, 0}, {50, 0}};
  for (const auto& c : calls) {
    a.wp_count = c.wp_count;
    ASSERT_EQ(a.CrvAwb_OutGrayWorldCal(0), 0);
    EXPECT_EQ(a.grw_hold_flag, c.flag) << c.wp_count;
  }
  // Without a white-point threshold (or without hold frames) the hold is
  // left as it stands.
  void (*const settings[])(crvawb_param_s&) = {
      [](crvawb_param_s& p) { p.grw_hold_frames = 3, p.grw_hold_wp_thr = 0; },
      [](crvawb_param_s& p) { p.grw_hold_frames = 0, p.grw_hold_wp_thr = 10; }};
  for (int no_threshold = 1; no_threshold >= 0; --no_threshold) {
    auto off = Started(settings[1 - no_threshold]);
    CorvAWBClass& b = off->awb;
    b.grw_add_flag = 0;
    b.grw_hold_cnt = 2;
    b.grw_hold_flag = 1;
    b.wp_count = 0;
    ASSERT_EQ(b.CrvAwb_OutGrayWorldCal(0), 0);
    EXPECT_EQ(b.grw_hold_cnt, 2) << no_threshold;
    EXPECT_EQ(b.grw_hold_flag, 1) << no_threshold;
  }
}

// The next gain from gray world: half-way from the gray-world gain to the
// start gain when a curve point lies within the distance limit of it, else
// the caller's current gain.
TEST(AwbGrayWorld, NextGainOnlyNearTheCurve) {
  auto e = Started();
  CorvAWBClass& a = e->awb;
  ASSERT_GT(a.ls_num, 2u);
  crvawb_args_s args{5000, 6000, 0, 0, 0};
  float rg = 0, bg = 0;
  a.grw_gain = a.ls_curve[1].wb;
  ASSERT_EQ(a.CrvAwb_NextGainByGrayWorld(&args, &rg, &bg), 0);
  EXPECT_EQ(rg, float((a.grw_gain.rg + e->rec.wb_init.rg) >> 1));
  EXPECT_EQ(bg, float((a.grw_gain.bg + e->rec.wb_init.bg) >> 1));
  a.grw_gain = {60000, 60000};
  a.wp_distance_limit = 10;
  ASSERT_EQ(a.CrvAwb_NextGainByGrayWorld(&args, &rg, &bg), 0);
  EXPECT_EQ(rg, 5000.0f);
  EXPECT_EQ(bg, 6000.0f);
}

TEST(AwbEngine, OutputHistoryWeightsTheLastTenGains) {
  auto e = Started();
  CorvAWBClass& a = e->awb;
  uint32_t rg = 0, bg = 0;
  a.curr_gain = {5000, 7000};
  ASSERT_EQ(a.CrvAwb_GetCurrWbGain(&rg, &bg), 0u);
  EXPECT_EQ(rg, 5000u);
  EXPECT_EQ(bg, 7000u);
  for (int i = 1; i < 10; ++i) {
    a.curr_gain = {uint32_t(5000 + 142 * i), 7000};
    a.CrvAwb_GetCurrWbGain(&rg, &bg);
  }
  // All ten weights now: 55 on the newest, 1 on the oldest.
  const uint32_t w[10] = {55, 25, 15, 15, 10, 10, 5, 3, 3, 1};
  uint32_t sum = 0;
  for (int j = 0; j < 10; ++j) sum += w[j] * uint32_t(5000 + 142 * (9 - j));
  EXPECT_EQ(rg, sum / 142);
  EXPECT_EQ(a.CrvAwb_GetCurrWbGain(nullptr, &bg), 0xFFFFFFFFu);
}

// ---------------------------------------------------------- frame sequence

// The statistics block of a photograph lit by a light whose white needs the
// gains (rg, bg), laid out as the auto-exposure pipeline hands it over: a
// 32 x 24 picture, one pixel per tile, red and blue divided by the gains.
std::unique_ptr<crvawb_cfa_stat_s> Block(const std::string& png, double rg, double bg) {
  cv::Mat img = cv::imread(png, cv::IMREAD_COLOR);
  EXPECT_FALSE(img.empty()) << png;
  auto b = std::make_unique<crvawb_cfa_stat_s>();
  std::memset(b.get(), 0, sizeof(*b));
  if (img.empty()) return b;
  const int tw = img.cols / 32, th = img.rows / 24;
  b->header[17] = 32;
  b->header[18] = 24;
  const uint16_t w16 = 1, h16 = 1, shift = 4;
  std::memcpy(b->header + 24, &w16, 2);
  std::memcpy(b->header + 26, &h16, 2);
  std::memcpy(b->header + 224, &shift, 2);
  for (int ty = 0; ty < 24; ++ty) {
    for (int tx = 0; tx < 32; ++tx) {
      double s[3] = {0, 0, 0};
      for (int y = ty * th; y < ty * th + th; ++y)
        for (int x = tx * tw; x < tx * tw + tw; ++x)
          for (int c = 0; c < 3; ++c) s[c] += img.at<cv::Vec3b>(y, x)[c];
      const double px = double(tw) * th;
      const uint32_t v[3] = {static_cast<uint32_t>(s[2] / px * 4096 / rg), static_cast<uint32_t>(s[1] / px),
                             static_cast<uint32_t>(s[0] / px * 4096 / bg)};
      std::memcpy(b->tiles + (ty * 32 + tx) * 20, v, 12);
    }
  }
  return b;
}

struct FrameRun {
  crvawb_args_s args{};
  std::vector<crvawb_args_s> frames;
};

void Frames(CorvAWBClass& a, const crvawb_cfa_stat_s* block, float ev, int count, FrameRun& r) {
  _CrvUti_Fov_Attr_t fov{};
  for (uint32_t& w : fov.attr) w = 0x80000C;
  for (int i = 0; i < count; ++i) {
    a.CrvAwb_SetFovGroup(&fov);
    a.CrvAwb_CfaStat_Give(block);
    a.CrvAAA_Awb_AlgDataPrepare(0, 0, &r.args);
    a.CrvAwb_SetEvCurr(ev);
    ASSERT_EQ(a.CrvAwb_Process(0, &r.args), 0u) << i;
    a.CrvAAA_Awb_SetArgsResults(0, &r.args);
    r.frames.push_back(r.args);
  }
}

// Tuning without rendering preferences: no per-light gain offsets, no
// colour-temperature adjustment, no frame-rate offset.
void Neutral(crvawb_param_s& p) {
  for (crvwb_ls_s& l : p.wb_ls_lut)
    for (crvwb_gain_s& o : l.wb_offset) o = {4096, 4096};
  for (crvwb_adj_s& a : p.wb_adj_lut)
    for (crvwb_gain_s& g : a.adj) g = {4096, 4096};
  for (crvawb_fps_param_s& f : p.fps_param) f.fps_wb_offset = {4096, 4096};
}

struct Light {
  uint32_t ct, rg, bg;
};
// Lights along the manual table (their gains and colour temperatures).
const Light kLights[] = {{3850, 6976, 9596}, {5000, 8321, 8185}, {6400, 9661, 6700}};

TEST(AwbFrames, NeutralTuningRecoversTheLightOfAGrayScene) {
  for (const char* png : {"camera.png", "moon.png"}) {
    for (const Light& l : kLights) {
      auto e = Started(Neutral);
      auto block = Block(std::string(kSkimage) + png, l.rg, l.bg);
      FrameRun r;
      Frames(e->awb, block.get(), 100.0f, 90, r);
      const crvawb_args_s& out = r.frames.back();
      EXPECT_NEAR(double(out.rg) / l.rg, 1.0, 0.03) << png << " " << l.ct;
      EXPECT_NEAR(double(out.bg) / l.bg, 1.0, 0.03) << png << " " << l.ct;
      EXPECT_NEAR(double(e->awb.ct_value), double(l.ct), 0.05 * l.ct) << png << " " << l.ct;
      EXPECT_GT(out.weight, 0) << l.ct;
      // Once there the output holds and the engine locks.
      EXPECT_EQ(out.lock_state, 2) << png << " " << l.ct;
      EXPECT_EQ(r.frames[r.frames.size() - 10].rg, out.rg) << png << " " << l.ct;
    }
  }
}

TEST(AwbFrames, ShippedTuningKeepsTheOrderOfLights) {
  // The shipped tuning keeps some of a light's colour on purpose, but a
  // warmer light still gives less red gain, more blue gain and a lower
  // colour temperature.
  std::vector<std::pair<crvawb_args_s, uint16_t>> got;
  for (const Light& l : kLights) {
    auto e = Started();
    auto block = Block(std::string(kSkimage) + "camera.png", l.rg, l.bg);
    FrameRun r;
    Frames(e->awb, block.get(), 100.0f, 90, r);
    const crvawb_args_s& out = r.frames.back();
    EXPECT_NEAR(double(out.rg) / l.rg, 1.0, 0.15) << l.ct;
    EXPECT_NEAR(double(out.bg) / l.bg, 1.0, 0.15) << l.ct;
    got.emplace_back(out, e->awb.ct_value);
  }
  for (size_t i = 1; i < got.size(); ++i) {
    EXPECT_GT(got[i].first.rg, got[i - 1].first.rg);
    EXPECT_LT(got[i].first.bg, got[i - 1].first.bg);
    EXPECT_GT(got[i].second, got[i - 1].second);
  }
}

TEST(AwbFrames, StartHoldsThenConvergesStepByStep) {
  auto e = Started(Neutral);
  CorvAWBClass& a = e->awb;
  const Light& l = kLights[0];
  auto block = Block(std::string(kSkimage) + "camera.png", l.rg, l.bg);
  FrameRun r;
  r.args = {9661, 6700, 0, 0, 0};
  // Off: only the weight changes.
  a.on_off = 0;
  crvawb_args_s off{1111, 2222, 5, 0, 0};
  ASSERT_EQ(a.CrvAwb_Process(0, &off), 0u);
  EXPECT_EQ(off.rg, 1111u);
  EXPECT_EQ(off.weight, 0);
  a.on_off = 1;
  Frames(a, block.get(), 100.0f, 60, r);
  // The first frame after the start returns the gains it was given.
  EXPECT_EQ(r.frames[0].weight, 8);
  // Then the distance to the light never grows and ends small.
  auto dist = [&](const crvawb_args_s& x) {
    return std::abs(double(x.rg) - l.rg) / l.rg + std::abs(double(x.bg) - l.bg) / l.bg;
  };
  for (size_t i = 2; i < r.frames.size(); ++i) EXPECT_LE(dist(r.frames[i]), dist(r.frames[i - 1]) + 0.002) << i;
  EXPECT_LT(dist(r.frames.back()), 0.05);
  // Manual mode: the gains of the manual colour temperature, weight 8.
  a.wb_mode = 1;
  a.mwb_ct = 5000;
  crvawb_args_s m{};
  ASSERT_EQ(a.CrvAwb_Process(0, &m), 0u);
  EXPECT_EQ(m.rg, 8321u);
  EXPECT_EQ(m.bg, 8185u);
  EXPECT_EQ(m.lock_state, 2);
  EXPECT_EQ(m.weight, 8);
  // Without a record every frame fails.
  CorvAWBClass none;
  EXPECT_EQ(none.CrvAwb_Process(0, &m), 0xFFFFFFFFu);
}

// The frame pass's convergence mode: settled on one light the change
// measure stays below its low threshold (mode 0); a jump to another light
// is past the high one and turns the fast mode on, without any light-source
// blend lock.
TEST(AwbFrames, AJumpToAnotherLightTurnsOnTheFastMode) {
  auto e = Started(Neutral);
  CorvAWBClass& a = e->awb;
  auto warm = Block(std::string(kSkimage) + "camera.png", kLights[0].rg, kLights[0].bg);
  auto cold = Block(std::string(kSkimage) + "camera.png", kLights[2].rg, kLights[2].bg);
  FrameRun r;
  Frames(a, warm.get(), 100.0f, 90, r);
  ASSERT_EQ(a.blend_lock, 0);
  EXPECT_EQ(a.conver_mode, 0);
  bool fast = false;
  for (int i = 0; i < 40 && !fast; ++i) {
    Frames(a, cold.get(), 100.0f, 1, r);
    ASSERT_EQ(a.blend_lock, 0) << i;
    fast = a.conver_mode == 1;
  }
  EXPECT_TRUE(fast);
}

// Without a weight to blend with (no white-point gate and no previous
// weight) the blended output has no share of either gain: the frame keeps
// the gains it was given, with weight 0, frame after frame.
TEST(AwbFrames, NoBlendWeightKeepsTheGivenGains) {
  auto e = Started([](crvawb_param_s& p) {
    Neutral(p);
    for (uint8_t& g : p.level.wp_weight_gate_lut) g = 0;
    p.init_full_frames = 200;  // every frame a full search
  });
  CorvAWBClass& a = e->awb;
  auto block = Block(std::string(kSkimage) + "camera.png", kLights[0].rg, kLights[0].bg);
  FrameRun r;
  Frames(a, block.get(), 100.0f, 6, r);
  r.args.rg = 7000;
  r.args.bg = 9000;
  a.CrvAAA_Awb_SetArgsResults(0, &r.args);
  a.wg_prev = 0;
  Frames(a, block.get(), 100.0f, 4, r);
  for (size_t i = r.frames.size() - 4; i < r.frames.size(); ++i) {
    EXPECT_EQ(r.frames[i].rg, 7000u) << i;
    EXPECT_EQ(r.frames[i].bg, 9000u) << i;
    EXPECT_EQ(r.frames[i].weight, 0) << i;
  }
}

// Past the full searches the frame pass walks the stages of its layout:
// the column first, then the row, back to the first stage after the last,
// never past the layout's last row or column.
TEST(AwbFrames, StagePositionsStayInsideTheLayout) {
  auto e = Started([](crvawb_param_s& p) {
    Neutral(p);
    for (crvawb_fps_param_s& f : p.fps_param) {
      f.frame_skip_load = 0;  // the layout of the frame-rate mode: 2 x 2 stages
      f.stage_rows = 1;
      f.stage_cols = 1;
    }
  });
  CorvAWBClass& a = e->awb;
  auto block = Block(std::string(kSkimage) + "camera.png", kLights[1].rg, kLights[1].bg);
  FrameRun r;
  Frames(a, block.get(), 100.0f, 20, r);
  std::set<std::pair<int, int>> seen;
  for (int i = 0; i < 80; ++i) {
    Frames(a, block.get(), 100.0f, 1, r);
    ASSERT_LE(a.stage_row, a.stage_rows) << i;
    ASSERT_LE(a.stage_col, a.stage_cols) << i;
    seen.insert({a.stage_row, a.stage_col});
  }
  ASSERT_EQ(a.stage_rows, 1);
  ASSERT_EQ(a.stage_cols, 1);
  EXPECT_EQ(seen.size(), 4u);
}


// A neutral tuning whose frames are one stage each and never skipped.
void NeutralOneStage(crvawb_param_s& p) {
  Neutral(p);
  for (crvawb_fps_param_s& f : p.fps_param) {
    f.frame_skip_load = 0;
    f.stage_rows = 1;
    f.stage_cols = 1;
  }
}

// Fast convergence (conver_mode and fast_calc both 1) makes every frame a
// full search, also after the first full frames: the stage position stays at
// the first stage, no frame is skipped and every frame calculates.
TEST(AwbFrames, FastConvergenceSearchesTheWholeGridAfterTheFirstFrames) {
  auto e = Started(NeutralOneStage);
  CorvAWBClass& a = e->awb;
  auto block = Block(std::string(kSkimage) + "camera.png", kLights[1].rg, kLights[1].bg);
  FrameRun r;
  Frames(a, block.get(), 100.0f, 20, r);
  ASSERT_GT(a.frame_cnt, e->rec.init_full_frames);
  for (int i = 0; i < 8; ++i) {
    a.CrvAwb_SetConverMode(1);
    a.CrvAwb_SetFastCalc(1);
    Frames(a, block.get(), 100.0f, 1, r);
    EXPECT_EQ(a.stage_col, 0) << i;
    EXPECT_EQ(a.stage_row, 0) << i;
    EXPECT_EQ(a.stage_frame, 0) << i;
    EXPECT_EQ(a.calc_frame, a.frame_cnt) << i;
  }
  // The same frames without fast convergence walk the stages.
  std::set<std::pair<int, int>> seen;
  for (int i = 0; i < 8; ++i) {
    a.CrvAwb_SetFastCalc(0);
    Frames(a, block.get(), 100.0f, 1, r);
    seen.insert({a.stage_row, a.stage_col});
  }
  EXPECT_EQ(seen.size(), 4u);
}

// A staged result is pulled towards the last full result by the ratio of
// the stage's stored gain, unless it jumped from that stored gain by more
// than stage_jump_thr ((drg^2 + dbg^2) >> 12): then it passes unchanged.
// A threshold of 0 never counts a jump.
TEST(AwbFrames, AStageResultBeyondTheJumpThresholdPassesUnchanged) {
  auto e = Started(NeutralOneStage);
  CorvAWBClass& a = e->awb;
  a.CrvAwb_SetFastCalc(0);
  auto block = Block(std::string(kSkimage) + "camera.png", kLights[1].rg, kLights[1].bg);
  FrameRun r;
  Frames(a, block.get(), 100.0f, 30, r);
  ASSERT_GT(a.frame_cnt, e->rec.init_full_frames);
  // One frame of the first stage with the given stored gains; the stage's
  // result before the pull is what the stage keeps.
  struct Out {
    crvwb_gain_s target, stage;
  };
  auto stage_frame = [&](crvwb_gain_s full, crvwb_gain_s stored) {
    a.CrvAwb_SetFastCalc(0);
    a.stage_col = a.stage_row = 0;
    a.stage_frame = 0;
    a.stage_gain[0] = full;
    a.stage_gain[1] = stored;
    Frames(a, block.get(), 100.0f, 1, r);
    EXPECT_EQ(a.calc_frame, a.frame_cnt);
    return Out{a.target_gain, a.stage_gain[1]};
  };
  const crvwb_gain_s far{3000, 3000}, other{9000, 5000};
  // A full result equal to the stored gain pulls by a ratio of 1: the
  // stage's own result.
  e->rec.stage_jump_thr = 0;
  const Out ref = stage_frame(far, far);
  const Out again = stage_frame(far, far);
  ASSERT_EQ(again.target.rg, ref.target.rg);
  ASSERT_EQ(again.target.bg, ref.target.bg);
  const crvwb_gain_s g = ref.stage;
  ASSERT_GT(g.rg, far.rg);
  const uint32_t dr = g.rg - far.rg, db = g.bg - far.bg;
  const uint32_t jump = (dr * dr + db * db) >> 12;
  ASSERT_GT(jump, 2u);
  struct Case {
    uint16_t thr;
    bool unchanged;
  } cases[] = {{uint16_t(jump - 1), true}, {1, true}, {uint16_t(jump), false}, {0, false}};
  for (const Case& c : cases) {
    e->rec.stage_jump_thr = c.thr;
    const Out o = stage_frame(other, far);
    EXPECT_EQ(o.stage.rg, g.rg) << c.thr;
    EXPECT_EQ(o.stage.bg, g.bg) << c.thr;
    EXPECT_EQ(o.target.rg == ref.target.rg && o.target.bg == ref.target.bg, c.unchanged)
        << c.thr << " jump " << jump << ": " << o.target.rg << " " << o.target.bg << " / " << ref.target.rg
        << " " << ref.target.bg;
  }
  // A stored stage gain without its blue part cannot scale the result: the
  // result passes unchanged and still becomes the stage's gain.
  e->rec.stage_jump_thr = 0;
  const Out no_blue = stage_frame(other, crvwb_gain_s{3000, 0});
  EXPECT_EQ(no_blue.stage.rg, g.rg);
  EXPECT_EQ(no_blue.stage.bg, g.bg);
  EXPECT_EQ(no_blue.target.rg, ref.target.rg);
  EXPECT_EQ(no_blue.target.bg, ref.target.bg);
}

// Without the white-point blend (a gate no weight reaches) the gray world
// moves the gains for the first frames after the start only; afterwards a
// change of light keeps the gains where they were.
TEST(AwbFrames, GrayWorldNextGainOnlyForTheFirstFrames) {
  auto e = Started([](crvawb_param_s& p) {
    Neutral(p);
    for (uint8_t& g : p.level.wp_weight_gate_lut) g = 255;
    p.blend_frames = 0;
    p.grw_next_frames = 12;
    p.grw_next_weight = 0;
  });
  CorvAWBClass& a = e->awb;
  auto warm = Block(std::string(kSkimage) + "camera.png", kLights[0].rg, kLights[0].bg);
  auto cold = Block(std::string(kSkimage) + "camera.png", kLights[2].rg, kLights[2].bg);
  FrameRun r;
  r.args = {4096, 4096, 0, 0, 0};
  Frames(a, warm.get(), 100.0f, 30, r);
  const crvawb_args_s settled = r.frames.back();
  EXPECT_NE(settled.rg, r.frames.front().rg);
  Frames(a, cold.get(), 100.0f, 10, r);
  for (size_t i = 30; i < r.frames.size(); ++i) {
    EXPECT_EQ(r.frames[i].rg, settled.rg) << i;
    EXPECT_EQ(r.frames[i].bg, settled.bg) << i;
  }
}

// Gray world at the frame pass: a photograph under a light far from every
// curve point has no white point, so the whole target is the gray world of
// its tiles (calibrated by the region it falls in) and the strength is the
// mix weight. Judged against a numpy reading of the tile preparation, the
// gray world and the mix.
struct FrameGrayWorld {
  uint32_t rg, bg, strength, grw_rg, grw_bg;
};

FrameGrayWorld FrameGrayWorldOracle(const crvawb_cfa_stat_s& block, const CorvAWBClass& a, float ev) {
  const crvawb_param_s& p = *a.alg_param;
  char dir[] = "/tmp/awb_frame_grw_XXXXXX";
  EXPECT_NE(mkdtemp(dir), nullptr);
  const std::string d = dir;
  std::vector<uint32_t> sums(768 * 3);
  for (int i = 0; i < 768; ++i) std::memcpy(&sums[size_t(i) * 3], block.tiles + i * 20, 12);
  auto put = [&](const char* name, const void* data, size_t n) {
    FILE* f = std::fopen((d + "/" + name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (n) std::fwrite(data, 1, n, f);
    std::fclose(f);
  };
  put("sums.u32", sums.data(), sums.size() * 4);
  put("gamma.u8", p.stat_y_gamma_lut, p.stat_y_add_gamma ? 1024 : 0);
  put("lw.u8", a.luma_weight, 64);
  uint16_t tw, th, shift;
  std::memcpy(&tw, block.header + 24, 2);
  std::memcpy(&th, block.header + 26, 2);
  std::memcpy(&shift, block.header + 224, 2);
  std::string text = std::to_string(tw) + " " + std::to_string(th) + " " + std::to_string(shift) + " " +
                     std::to_string(a.grw_weight) + " " + std::to_string(ev);
  char row[256];
  for (const crvawb_grwd_region_s& r : p.grayworld_region) {
    std::snprintf(row, sizeof row, " %u %u %u %u %u %u %u %u %.9g %.9g", r.enable, r.region_weight, r.wb_bottom.rg,
                  r.wb_bottom.bg, r.wb_top.rg, r.wb_top.bg, r.wb_calib.rg, r.wb_calib.bg, double(r.ev_min),
                  double(r.ev_max));
    text += row;
  }
  put("params.txt", text.data(), text.size());
  const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_AWB_TEST_DIR + "/awb_frame_grayworld_oracle.py " + d;
  FrameGrayWorld o{};
  int vals[5] = {0, 0, 0, 0, 0};
  FILE* f = popen(cmd.c_str(), "r");
  EXPECT_NE(f, nullptr);
  if (f) {
    EXPECT_EQ(fscanf(f, "%d %d %d %d %d", &vals[0], &vals[1], &vals[2], &vals[3], &vals[4]), 5) << cmd;
    EXPECT_EQ(pclose(f), 0);
  }
  EXPECT_EQ(std::system(("rm -rf '" + d + "'").c_str()), 0);
  o = {uint32_t(vals[0]), uint32_t(vals[1]), uint32_t(vals[2]), uint32_t(vals[3]), uint32_t(vals[4])};
  return o;
}

TEST(AwbFrames, WithoutWhitePointsTheTargetIsTheGrayWorld) {
  struct Case {
    const char* png;
    double rg, bg;  // the light's gains
    bool regions;   // the shipped gray-world regions, else none
  } cases[] = {{"astronaut.png", 3000, 14000, false}, {"camera.png", 20000, 6000, true},
               {"camera.png", 20000, 12000, true},
               {"coffee.png", 3000, 14000, false}};
  for (const Case& c : cases) {
    auto e = Started(Neutral);
    crvawb_param_s& p = e->rec;
    p.init_full_frames = 200;  // every frame a full search
    p.special_scene.enable = 0;
    p.stat_y_weight_en = 0;
    if (!c.regions) p.grayworld_region[0].enable = 0;
    CorvAWBClass& a = e->awb;
    auto block = Block(std::string(kSkimage) + c.png, c.rg, c.bg);
    FrameRun r;
    Frames(a, block.get(), 100.0f, 8, r);
    ASSERT_EQ(a.wp_count, 0u) << c.png;
    ASSERT_GT(a.grw_confidence, 0u) << c.png;
    const FrameGrayWorld want = FrameGrayWorldOracle(*block, a, 100.0f);
    ASSERT_GT(want.strength, 0u) << c.png << ": the gray world must be mixed in";
    EXPECT_EQ(a.grw_gain.rg, want.grw_rg) << c.png;
    EXPECT_EQ(a.grw_gain.bg, want.grw_bg) << c.png;
    EXPECT_EQ(a.target_gain.rg, want.rg) << c.png;
    EXPECT_EQ(a.target_gain.bg, want.bg) << c.png;
    EXPECT_EQ(a.wb_weight, want.strength) << c.png;
    EXPECT_EQ(a.grw_add_flag, 1) << c.png;
  }
}

// Without a statistics block the preparation fails and says so through the
// engine's gated print: shown while its mask has the bit of the kind, also
// with the debug switch off.
TEST(AwbFrames, PreparationWithoutStatisticsIsAGatedError) {
  auto e = Started();
  CorvAWBClass& a = e->awb;
  crv_awb_tites_info_t info{};
  _ZEDE_DSP_IMG_WB_GAIN_s_ gain{1, 2, 3};
  for (const uint16_t mask : {uint16_t(1), uint16_t(0)}) {
    a.dbg_print_mask = mask;
    ::testing::internal::CaptureStdout();
    EXPECT_NE(a.CrvAAA_Awb_CfaDataPrepare(3, 0, 0, &info, &gain), 0u);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("error CrvAAA_Awb_CfaDataPrepare get stat addr !! 3") != std::string::npos, mask == 1)
        << out;
  }
}

// The tile preparation hands the ISP the engine's current gains, and the
// status bytes are written only when the result and both records are
// given: the lock state, and the capture lock while the second record
// says capture (2), else 1.
TEST(AwbFrames, PreparationGainsAndStatusBytes) {
  auto e = Started();
  CorvAWBClass& a = e->awb;
  auto block = Block(std::string(kSkimage) + "camera.png", 8321, 8185);
  _CrvUti_Fov_Attr_t fov{};
  for (uint32_t& w : fov.attr) w = 0x80000C;
  a.CrvAwb_SetFovGroup(&fov);
  a.CrvAwb_CfaStat_Give(block.get());
  a.curr_gain = {5123, 6789};
  crv_awb_tites_info_t info{};
  _ZEDE_DSP_IMG_WB_GAIN_s_ gain{1, 2, 3};
  ASSERT_EQ(a.CrvAAA_Awb_CfaDataPrepare(0, 0, 0, &info, &gain), 0u);
  EXPECT_EQ(gain.r_gain, 5123u);
  EXPECT_EQ(gain.g_gain, 2u);
  EXPECT_EQ(gain.b_gain, 6789u);
  EXPECT_EQ(info.cols, 32);
  EXPECT_EQ(info.rows, 24);

  crvawb_args_s args{4096, 4096, 8, 2, 3};
  const struct {
    bool args, st1, st2;
    uint8_t mode;
    uint8_t want1, want2;
  } cases[] = {
      {true, true, true, 2, 2, 3},     {true, true, true, 0, 2, 1},
      {false, true, true, 2, 9, 9},    {true, false, true, 2, 9, 9},
      {true, true, false, 2, 9, 9},
  };
  for (const auto& c : cases) {
    ZEDE_3A_STATUS_s s1{{0, 9, 0, 0}}, s2{{c.mode, 9, 0, 0}};
    EXPECT_EQ(a.CrvAAA_Awb_SetInfo(0, 0, c.args ? &args : nullptr, c.st1 ? &s1 : nullptr, c.st2 ? &s2 : nullptr), 0);
    EXPECT_EQ(s1.bytes[1], c.want1) << c.args << c.st1 << c.st2 << int(c.mode);
    EXPECT_EQ(s2.bytes[1], c.want2) << c.args << c.st1 << c.st2 << int(c.mode);
  }
}

// ------------------------------------------------------- simulation input

std::vector<uint8_t> SimBuffer(uint16_t cols, uint16_t rows, uint8_t t0, uint8_t t1, size_t e) {
  std::vector<uint8_t> b(32 + size_t(cols) * rows * e * (t0 + t1), 0);
  const float ev = 50.0f;
  std::memcpy(b.data(), &ev, 4);
  std::memcpy(b.data() + 4, &cols, 2);
  std::memcpy(b.data() + 6, &rows, 2);
  b[10] = t0;
  b[11] = t1;
  for (size_t i = 32; i + 4 <= b.size(); i += 4) {
    const uint32_t v = static_cast<uint32_t>(i);
    std::memcpy(b.data() + i, &v, 4);
  }
  return b;
}

TEST(AwbSimulation, BuffersAreCheckedAgainstTheirLength) {
  struct Case {
    const char* what;
    uint16_t cols, rows;
    uint8_t t0, t1;
    uint32_t layout;
    long cut;  // bytes removed from the end
    bool ok;
  } cases[] = {
      {"both tables, whole records", 32, 24, 1, 1, 1, 0, true},
      {"one byte short", 32, 24, 1, 1, 1, 1, false},
      {"short layout read as long", 32, 24, 1, 0, 1, 32 * 24 * 4, false},
      {"short layout", 32, 24, 1, 0, 0, 0, true},
      {"header only", 32, 24, 1, 0, 1, 32 * 24 * 20 + 1, false},
      {"no columns", 0, 24, 1, 0, 1, 0, false},
      {"65 columns", 65, 24, 1, 0, 1, 0, false},
      {"largest grid", 64, 64, 1, 1, 1, 0, true},
  };
  for (const Case& c : cases) {
    auto e = Started();
    auto b = SimBuffer(c.cols, c.rows, c.t0, c.t1, c.layout ? 20 : 16);
    const size_t len = c.cut > 0 ? b.size() - size_t(c.cut) : b.size();
    const uint32_t r = e->awb.CrvAwb_SetSimulationData(b.data(), len, c.layout);
    EXPECT_EQ(r == 0, c.ok) << c.what;
    EXPECT_EQ(e->awb.sim_input_on, c.ok ? 1 : 0) << c.what;
    if (!c.ok) EXPECT_EQ(e->awb.sim_stat0, nullptr) << c.what;
  }
  // Only the second table present: it is read from offset 32.
  auto e = Started();
  auto b = SimBuffer(2, 1, 0, 1, 20);
  ASSERT_EQ(e->awb.CrvAwb_SetSimulationData(b.data(), b.size(), 1), 0u);
  EXPECT_EQ(e->awb.sim_stat1[0].rg, 32u);
  EXPECT_EQ(e->awb.sim_stat0[0].rg, 0u);
  EXPECT_EQ(e->awb.sim_fresh, 1);
  EXPECT_EQ(e->awb.CrvAwb_SetSimulationData(nullptr, 100, 1), 0xFFFFFFFFu);
}

// A frame with simulation input on takes the simulated grid, its EV and its
// tables, and converges fast.
TEST(AwbSimulation, FrameRunsOnTheSimulatedGrid) {
  auto e = Started(Neutral);
  CorvAWBClass& a = e->awb;
  SetGrid(a, 32, 24);
  auto b = SimBuffer(16, 12, 1, 0, 20);
  ASSERT_EQ(a.CrvAwb_SetSimulationData(b.data(), b.size(), 1), 0u);
  ASSERT_EQ(a.sim_input_on, 1);
  ASSERT_NE(a.sim_stat0, nullptr);
  a.CrvAwb_SetEvCurr(3.0f);
  crvawb_args_s args{4096, 4096, 0, 0, 0};
  ASSERT_EQ(a.CrvAwb_Process(0, &args), 0u);
  EXPECT_EQ(a.stat_cols, 16);
  EXPECT_EQ(a.stat_rows, 12);
  EXPECT_EQ(a.stat_tiles, 192);
  EXPECT_EQ(a.stat_tiles_all, 192 * a.stat_chno_count);
  EXPECT_FLOAT_EQ(a.ev_curr, 50.0f);
  EXPECT_EQ(a.stat_addr[0], a.sim_stat0);
  EXPECT_EQ(a.conver_mode, 1);
  EXPECT_EQ(a.fast_calc, 1);
}

// ---------------------------------------------------------------- controls

// The controls against their own ranges and the accessors against the
// members they report.
TEST(AwbControls, AccessorsReportTheirMembers) {
  auto e = Started();
  CorvAWBClass& a = e->awb;
  uint8_t v = 99;
  EXPECT_EQ(a.CrvAwb_SetAspectRatio(2), 0u);
  EXPECT_EQ(a.CrvAwb_SetAspectRatio(3), 0xFFFFFFFFu);
  ASSERT_EQ(a.CrvAwb_GetAspectRatio(&v), 0u);
  EXPECT_EQ(v, 2);
  EXPECT_EQ(a.CrvAwb_SetImgMode(1), 0u);
  EXPECT_EQ(a.CrvAwb_SetImgMode(2), 0xFFFFFFFFu);
  ASSERT_EQ(a.CrvAwb_GetImgMode(&v), 0u);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(a.CrvAwb_SetConverMode(1), 0u);
  EXPECT_EQ(a.CrvAwb_SetConverMode(2), 0xFFFFFFFFu);
  ASSERT_EQ(a.CrvAwb_GetConverMode(&v), 0u);
  EXPECT_EQ(v, 1);
  // Gains: the low 16 bits; a missing output refuses and writes nothing.
  a.grw_gain = {0x12345, 0x1abcd};
  a.target_gain = {0x23456, 0x3bcde};
  uint16_t rg = 7, bg = 7;
  EXPECT_EQ(a.CrvAwb_GetGRWGain(&rg, nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(a.CrvAwb_GetGRWGain(nullptr, &bg), 0xFFFFFFFFu);
  EXPECT_EQ(rg, 7);
  EXPECT_EQ(bg, 7);
  ASSERT_EQ(a.CrvAwb_GetGRWGain(&rg, &bg), 0u);
  EXPECT_EQ(rg, 0x2345);
  EXPECT_EQ(bg, 0xabcd);
  EXPECT_EQ(a.CrvAwb_GetTargetGain(&rg, nullptr), 0xFFFFFFFFu);
  ASSERT_EQ(a.CrvAwb_GetTargetGain(&rg, &bg), 0u);
  EXPECT_EQ(rg, 0x3456);
  EXPECT_EQ(bg, 0xbcde);
  // The colour temperature of the mode in force.
  a.mwb_ct = 3200;
  a.ct_value = 5600;
  a.wb_mode = 1;
  EXPECT_EQ(a.CrvAwb_GetCurrCTValue(), 3200u);
  a.wb_mode = 0;
  EXPECT_EQ(a.CrvAwb_GetCurrCTValue(), 5600u);
  EXPECT_EQ(a.CrvAwb_SetConverStart(5), 0u);
  EXPECT_EQ(a.conver_start, 5);
  a.frame_cnt = 77;
  EXPECT_EQ(a.CrvAwb_FrameCntReset(), 0u);
  EXPECT_EQ(a.frame_cnt, 0u);
  EXPECT_EQ(a.CrvAwb_SetWbWeight(0), 0u);
  EXPECT_EQ(a.wb_weight, 1u);
  // Switching off forces a restart when switched on again.
  a.auto_started = 1;
  a.CrvAwb_SetOnOff(0);
  EXPECT_EQ(a.CrvAwb_GetOnOff(), 0u);
  EXPECT_EQ(a.auto_started, 0);
  a.CrvAwb_SetOnOff(1);
  EXPECT_EQ(a.auto_started, 0);
  // The five ratio pairs, copied into arrays the caller frees.
  for (int i = 0; i < 5; ++i) a.curr_ratio[i] = {1.5f + i, 0.25f * (i + 1)};
  float* r = a.CrvAwb_GetCurrRatio_R();
  float* b = a.CrvAwb_GetCurrRatio_B();
  ASSERT_NE(r, nullptr);
  ASSERT_NE(b, nullptr);
  for (int i = 0; i < 5; ++i) {
    EXPECT_FLOAT_EQ(r[i], 1.5f + i) << i;
    EXPECT_FLOAT_EQ(b[i], 0.25f * (i + 1)) << i;
  }
  std::free(r);
  std::free(b);
}

// Controls with a rule of their own: frames since the start, the debug
// switch of the save-file status (4 or more), the stage reset of the full
// searches, and a change of capture state (capture takes the capture image
// mode and frame, and, with the record's capture reset, a lock reset).
TEST(AwbControls, FrameCountsStageResetAndCaptureState) {
  auto e = Started([](crvawb_param_s& p) {
    p.init_full_frames = 9;
    p.capture_lock_reset = 1;
  });
  CorvAWBClass& a = e->awb;
  a.frame_cnt = 50;
  a.init_frame_cnt = 20;
  EXPECT_EQ(a.CrvAwb_GetFrameFromInit(), 30u);
  for (const uint16_t v : {0, 3, 4, 9}) {
    a.debug_enable = 7;
    ASSERT_EQ(a.CrvAwb_SetDbgSaveFile(v), 0u);
    EXPECT_EQ(a.dbg_save_file, v);
    EXPECT_EQ(a.debug_enable, v >= 4 ? 1 : 0) << v;
  }
  const struct {
    uint32_t frame;
    uint8_t mode, fast;
    uint32_t reset;
  } stages[] = {{8, 0, 0, 1}, {9, 0, 0, 0}, {9, 1, 1, 1}, {9, 1, 0, 0}, {9, 0, 1, 0}, {100, 1, 1, 1}};
  for (const auto& c : stages) {
    a.frame_cnt = c.frame;
    a.conver_mode = c.mode;
    a.fast_calc = c.fast;
    EXPECT_EQ(a.CrvAwb_AllStageIsReset(), c.reset) << c.frame << " " << int(c.mode) << int(c.fast);
  }
  a.frame_cnt = 77;
  a.capture_state = 0;
  a.img_mode = 0;
  a.lock_reset_cnt = 0;
  ASSERT_EQ(a.CrvAwb_SetCaptureState(1), 0u);
  EXPECT_EQ(a.capture_state, 1);
  EXPECT_EQ(a.img_mode, 1);
  EXPECT_EQ(a.capture_frame, 77u);
  EXPECT_EQ(a.lock_reset_cnt, 10);
  // The same state again changes nothing.
  a.frame_cnt = 90;
  a.img_mode = 0;
  a.lock_reset_cnt = 0;
  ASSERT_EQ(a.CrvAwb_SetCaptureState(1), 0u);
  EXPECT_EQ(a.img_mode, 0);
  EXPECT_EQ(a.capture_frame, 77u);
  EXPECT_EQ(a.lock_reset_cnt, 0);
  // Back to preview: the state and the lock reset, not the image mode.
  ASSERT_EQ(a.CrvAwb_SetCaptureState(0), 0u);
  EXPECT_EQ(a.capture_state, 0);
  EXPECT_EQ(a.img_mode, 0);
  EXPECT_EQ(a.lock_reset_cnt, 10);
  // Taking the lock without a lock object fails; with one, a result with a
  // zero gain starts again from the record's initial gains.
  a.lock_sem_created = 0;
  EXPECT_EQ(a.CrvAwb_LockSemTake(0, 0), 0xFFFFFFFFu);
  a.lock_sem_created = 1;
  a.result_gain = {0, 5000};
  EXPECT_EQ(a.CrvAwb_LockSemTake(0, 0), 0u);
  EXPECT_EQ(a.result_gain.rg, e->rec.wb_init.rg);
  EXPECT_EQ(a.result_gain.bg, e->rec.wb_init.bg);
  a.result_gain = {5000, 0};
  EXPECT_EQ(a.CrvAwb_LockSemTake(0, 0), 0u);
  EXPECT_EQ(a.result_gain.rg, e->rec.wb_init.rg);
  EXPECT_EQ(a.result_gain.bg, e->rec.wb_init.bg);
  // A whole result is kept and handed to the ISP.
  a.result_gain = {6100, 5200};
  EXPECT_EQ(a.CrvAwb_LockSemTake(0, 0), 0u);
  EXPECT_EQ(a.result_gain.rg, 6100u);
  EXPECT_EQ(a.result_gain.bg, 5200u);
}

TEST(AwbControls, SettersKeepTheirRanges) {
  auto e = Started();
  CorvAWBClass& a = e->awb;
  a.CrvAwb_SetDbgSaveFile(3);
  EXPECT_EQ(a.debug_enable, 0);
  a.CrvAwb_SetDbgSaveFile(4);
  EXPECT_EQ(a.debug_enable, 1);
  a.CrvAwb_SetWbWeight(0);
  EXPECT_EQ(a.wb_weight, 1);
  EXPECT_EQ(a.CrvAwb_SetImgMode(2), 0xFFFFFFFFu);
  EXPECT_EQ(a.CrvAwb_SetAspectRatio(3), 0xFFFFFFFFu);
  EXPECT_EQ(a.CrvAwb_SetConverMode(2), 0xFFFFFFFFu);
  EXPECT_EQ(a.CrvAwb_SysVinInit(2, 0), 0xFFFFFFFFu);
  EXPECT_EQ(a.CrvAwb_SetCfaStatAddr(nullptr, 32, 24, 0, 1), 0xFFFFFFFFu);
  EXPECT_EQ(a.CrvAwb_LockSemTake(0, 0), 0xFFFFFFFFu);
  uint32_t v = 0;
  a.CrvAwb_GetStructVersion(&v);
  EXPECT_EQ(v, 0x22042030u);
  // Manual gains: only the blue one given.
  const uint32_t rg = a.curr_gain.rg;
  ASSERT_EQ(a.CrvAwb_SetWBMode(1, 0, 5000), 0u);
  EXPECT_EQ(a.curr_gain.rg, rg);
  EXPECT_EQ(a.mwb_gain.bg, 5000u);
  EXPECT_EQ(a.CrvAwb_SetWBMode(2, 0, 0), 0xFFFFFFFFu);
  // Switching off forces a restart when switched on again.
  EXPECT_EQ(a.auto_started, 1);
  a.CrvAwb_SetOnOff(0);
  a.CrvAwb_SetOnOff(1);
  EXPECT_EQ(a.auto_started, 0);
}

TEST(AwbControls, MeterMapsAreTurnedByMode) {
  auto e = Started([](crvawb_param_s& p) {
    p.meter_weight_en = 1;
    for (int r = 0; r < 64; ++r)
      for (int c = 0; c < 64; ++c) p.meter_weight_map[0][r][c] = static_cast<uint8_t>(r * 3 + c);
  });
  CorvAWBClass& a = e->awb;
  const auto& S = e->rec.meter_weight_map[0];
  ASSERT_EQ(a.CrvAwb_SetMeterMode(0, 5), 0u);
  EXPECT_EQ(a.meter_weight[0][0][0], S[63][63]);
  EXPECT_EQ(a.meter_weight[0][1][2], S[62][61]);
  EXPECT_EQ(a.meter_update[0], 1);
  // The same mode again copies nothing.
  a.meter_weight[0][0][0] = 7;
  ASSERT_EQ(a.CrvAwb_SetMeterMode(0, 5), 0u);
  EXPECT_EQ(a.meter_weight[0][0][0], 7);
  ASSERT_EQ(a.CrvAwb_SetMeterMode(0, 4), 0u);
  EXPECT_EQ(a.meter_weight[0][1][2], S[61][1]);
  ASSERT_EQ(a.CrvAwb_SetMeterMode(1, 6), 0u);
  EXPECT_EQ(a.meter_weight[1][1][2], S[2][62]);
  EXPECT_EQ(a.CrvAwb_SetMeterMode(0, 7), 0xFFFFFFFFu);
  EXPECT_EQ(a.CrvAwb_SetMeterMode(2, 0), 0xFFFFFFFFu);
}

// Video inputs: two of them, refused past 1; an input is active only when
// it is the active one and was activated.
TEST(AwbControls, VideoInputsAndStatisticsDescriptions) {
  auto e = Started();
  CorvAWBClass& a = e->awb;
  EXPECT_EQ(a.CrvAwb_SysVinInit(1, 7), 0u);
  EXPECT_EQ(a.vin_init, 1);
  EXPECT_EQ(a.vin_init_id, 7u);
  EXPECT_EQ(a.CrvAwb_SysVinDeInit(2), 0xFFFFFFFFu);
  EXPECT_EQ(a.vin_init, 1);
  EXPECT_EQ(a.CrvAwb_SysVinDeInit(1), 0u);
  EXPECT_EQ(a.vin_init, 0);
  EXPECT_EQ(a.CrvAwb_SetVinActive(2), 0xFFFFFFFFu);
  EXPECT_EQ(a.CrvAwb_VinIsActive(0), 0u);
  EXPECT_EQ(a.CrvAwb_SetVinActive(1), 0u);
  EXPECT_EQ(a.vin_active_id, 1u);
  EXPECT_EQ(a.CrvAwb_VinIsActive(1), 1u);
  EXPECT_EQ(a.CrvAwb_VinIsActive(0), 0u);
  EXPECT_EQ(a.CrvAwb_SetVinDeActive(2), 0xFFFFFFFFu);
  EXPECT_EQ(a.CrvAwb_VinIsActive(1), 1u);
  EXPECT_EQ(a.CrvAwb_SetVinDeActive(1), 0u);
  EXPECT_EQ(a.CrvAwb_VinIsActive(1), 0u);
  a.vin_active_id = 2;
  a.vin_active = 1;
  EXPECT_EQ(a.CrvAwb_VinIsActive(2), 0u);

  // Statistics: a size change makes the next frame check the configuration
  // again; the same size does not. Refusals change nothing.
  std::vector<crvwb_grids_val_s> tiles(64 * 64);
  ASSERT_EQ(a.CrvAwb_StatChnoInit(0x102, 1), 0u);
  EXPECT_EQ(a.stat_chno_count, 2);
  EXPECT_EQ(a.stat_chno_calc, 1);
  a.process_init_done = 1;
  ASSERT_EQ(a.CrvAwb_SetCfaStatAddr(tiles.data(), 32, 24, 1, 3), 0u);
  EXPECT_EQ(a.process_init_done, 0);
  EXPECT_EQ(a.stat_tiles, 768);
  EXPECT_EQ(a.stat_tiles_all, 1536);
  EXPECT_EQ(a.stat_update[1], 3);
  EXPECT_EQ(a.sim_update[1], 3);
  EXPECT_EQ(a.stat_update[0], 0);
  EXPECT_EQ(a.stat_addr[1], tiles.data());
  a.process_init_done = 1;
  ASSERT_EQ(a.CrvAwb_SetCfaStatAddr(tiles.data(), 32, 24, 0, 1), 0u);
  EXPECT_EQ(a.process_init_done, 1);
  ASSERT_EQ(a.CrvAwb_SetCfaStatAddr(tiles.data(), 32, 25, 0, 1), 0u);
  EXPECT_EQ(a.process_init_done, 0);
  a.process_init_done = 1;
  for (const auto& bad : {std::array<int, 3>{0, 24, 0}, {32, 0, 0}, {32, 24, 2}}) {
    EXPECT_EQ(a.CrvAwb_SetCfaStatAddr(tiles.data(), uint16_t(bad[0]), uint16_t(bad[1]), uint16_t(bad[2]), 1),
              0xFFFFFFFFu);
    EXPECT_EQ(a.CrvAwb_SetAfStatAddr(tiles.data(), uint16_t(bad[0]), uint16_t(bad[1]), uint16_t(bad[2])),
              0xFFFFFFFFu);
  }
  EXPECT_EQ(a.CrvAwb_SetAfStatAddr(nullptr, 8, 8, 0), 0xFFFFFFFFu);
  EXPECT_EQ(a.stat_rows, 25);
  EXPECT_EQ(a.process_init_done, 1);
  void* addr = nullptr;
  uint16_t cols = 0, rows = 0;
  ASSERT_EQ(a.CrvAwb_GetCfaStatAttr(0, 0, &addr, &cols, &rows), 0u);
  EXPECT_EQ(addr, a.wp_tiles.ptr);
  EXPECT_EQ(cols, 32);
  EXPECT_EQ(rows, 25);
  // The focus description: stored, and a size change re-checks too.
  ASSERT_EQ(a.CrvAwb_SetAfStatAddr(tiles.data(), 16, 12, 1), 0u);
  EXPECT_EQ(a.process_init_done, 0);
  EXPECT_EQ(a.af_stat_tiles, 192);
  EXPECT_EQ(a.af_stat_addr[1], tiles.data());
  a.process_init_done = 1;
  ASSERT_EQ(a.CrvAwb_SetAfStatAddr(tiles.data(), 16, 12, 0), 0u);
  EXPECT_EQ(a.process_init_done, 1);
  EXPECT_EQ(a.stat_cols, 32);

  // Low bytes and words, the meter mode per position, the gain scale.
  ASSERT_EQ(a.CrvAwb_SetSimulationMode(0x101), 0u);
  EXPECT_EQ(a.simulation_mode, 1);
  ASSERT_EQ(a.CrvAwb_SetCT(0x11388), 0u);
  EXPECT_EQ(a.mwb_ct, 0x1388);
  a.meter_mode[0] = 3;
  a.meter_mode[1] = 5;
  EXPECT_EQ(a.CrvAwb_GetMeterMode(1), 5u);
  EXPECT_EQ(a.CrvAwb_GetMeterMode(2), 0u);
  e->rec.isp_gain_scale = 0;
  EXPECT_EQ(a.CrvAwb_GetGlobal_wb_gain(0), 4096u);
  e->rec.isp_gain_scale = 5000;
  EXPECT_EQ(a.CrvAwb_GetGlobal_wb_gain(0), 5000u);
}

// Frame queries: a frame is skipped past the full frames, off the
// calculation frame and without fast convergence; a stage restarts on the
// frame frame_skip after the last calculation.
TEST(AwbControls, SkippedFramesAndStageResets) {
  auto e = Started([](crvawb_param_s& p) { p.init_full_frames = 9; });
  CorvAWBClass& a = e->awb;
  const struct {
    uint32_t frame, calc;
    uint8_t mode, fast;
    uint32_t skip;
  } cases[] = {{20, 18, 0, 0, 1}, {20, 20, 0, 0, 0}, {8, 5, 0, 0, 0}, {9, 5, 0, 0, 1},
               {20, 18, 1, 1, 0}, {20, 18, 1, 0, 1}, {20, 18, 0, 1, 1}};
  for (const auto& c : cases) {
    a.frame_cnt = c.frame;
    a.calc_frame = c.calc;
    a.conver_mode = c.mode;
    a.fast_calc = c.fast;
    EXPECT_EQ(a.CrvAwb_ThisFrameIsSkip(0), c.skip) << c.frame << " " << c.calc << " " << int(c.mode) << int(c.fast);
  }
  CorvAWBClass none;
  none.frame_cnt = 20;
  EXPECT_EQ(none.CrvAwb_ThisFrameIsSkip(0), 0u);
  EXPECT_EQ(none.CrvAwb_AllStageIsReset(), 0u);
  const struct {
    uint32_t frame, calc;
    uint8_t skip;
    uint32_t reset;
  } stages[] = {{12, 10, 2, 1}, {11, 10, 2, 0}, {13, 10, 2, 0}, {10, 10, 0, 1}};
  for (const auto& c : stages) {
    a.frame_cnt = c.frame;
    a.calc_frame = c.calc;
    a.frame_skip = c.skip;
    EXPECT_EQ(a.CrvAwb_FrameStageIsReset(), c.reset) << c.frame;
  }
}

// Manual gains go to the ISP as given: a red gain of 0 is a gain below 1.0,
// stored unshifted while no statistics block is set; then with both gains
// the shifted product of the gain scale.
TEST(AwbControls, ManualGainsReachTheIsp) {
  auto e = Started([](crvawb_param_s& p) { p.isp_gain_scale = 4096; });
  CorvAWBClass& a = e->awb;
  a.curr_gain = {6000, 6000};
  ASSERT_EQ(a.CrvAwb_SetWBMode(1, 0, 5000), 0u);
  EXPECT_EQ(a.wb_mode, 1);
  EXPECT_EQ(a.lock_reset_cnt, 11);
  EXPECT_EQ(a.curr_gain.rg, 6000u);
  EXPECT_EQ(a.curr_gain.bg, 5000u);
  EXPECT_EQ(a.ik_gain[0], 0u);
  EXPECT_EQ(a.ik_gain[1], 4096u);
  EXPECT_EQ(a.ik_gain[2], 5000u * 4096u);
  ASSERT_EQ(a.CrvAwb_SetWBMode(0, 7000, 5000), 0u);
  EXPECT_EQ(a.wb_mode, 0);
  EXPECT_EQ(a.mwb_gain.rg, 7000u);
  EXPECT_EQ(a.ik_gain[0], 7000u);
  EXPECT_EQ(a.ik_gain[2], 5000u);
  // Only the red gain given: the blue gains stay.
  ASSERT_EQ(a.CrvAwb_SetWBMode(1, 7500, 0), 0u);
  EXPECT_EQ(a.mwb_gain.rg, 7500u);
  EXPECT_EQ(a.curr_gain.rg, 7500u);
  EXPECT_EQ(a.mwb_gain.bg, 5000u);
  EXPECT_EQ(a.curr_gain.bg, 5000u);
}

// Meter maps: mode 0 copies the map of the aspect ratio; modes 1 to 3 keep
// the loaded map but still mark it; with the maps off only the mode is kept.
TEST(AwbControls, MeterMapCopyKeepAndOff) {
  auto e = Started([](crvawb_param_s& p) {
    p.meter_weight_en = 1;
    for (int m = 0; m < 3; ++m)
      for (int r = 0; r < 64; ++r)
        for (int c = 0; c < 64; ++c) p.meter_weight_map[m][r][c] = static_cast<uint8_t>(m * 50 + r + c);
  });
  CorvAWBClass& a = e->awb;
  ASSERT_EQ(a.CrvAwb_SetAspectRatio(2), 0u);
  ASSERT_EQ(a.CrvAwb_SetMeterMode(1, 0), 0u);
  EXPECT_EQ(a.meter_weight[1][3][4], e->rec.meter_weight_map[2][3][4]);
  EXPECT_EQ(a.meter_update[1], 1);
  a.meter_update[1] = 0;
  a.meter_weight[1][3][4] = 9;
  ASSERT_EQ(a.CrvAwb_SetMeterMode(1, 2), 0u);
  EXPECT_EQ(a.meter_mode[1], 2);
  EXPECT_EQ(a.meter_weight[1][3][4], 9);
  EXPECT_EQ(a.meter_update[1], 1);
  e->rec.meter_weight_en = 0;
  a.meter_update[1] = 0;
  ASSERT_EQ(a.CrvAwb_SetMeterMode(1, 0), 0u);
  EXPECT_EQ(a.meter_mode[1], 0);
  EXPECT_EQ(a.meter_weight[1][3][4], 9);
  EXPECT_EQ(a.meter_update[1], 0);
  CorvAWBClass none;
  EXPECT_EQ(none.CrvAwb_SetMeterMode(0, 0), 0xFFFFFFFFu);
}

TEST(AwbConvergence, LockRateAndStepLimit) {
  auto e = Started();
  CorvAWBClass& a = e->awb;
  const uint32_t K = e->rec.fps_param[a.fps_mode].lock_cnt_thr;
  // A target equal to the output locks after K + 1 calm calls.
  crvawb_args_s args{8000, 6000, 0, 0, 0};
  a.CrvAwb_GetLockState(1, &args, 0, 0, 0, a.fps_mode);
  uint32_t calls = 0;
  while (a.process_state != 2 && calls < 100) {
    a.CrvAwb_GetLockState(0, &args, 8000, 6000, 50.0f, a.fps_mode);
    ++calls;
  }
  EXPECT_EQ(calls, K + 1);
  EXPECT_EQ(args.lock_state, 2);
  // Locked: a small move keeps the lock and the output.
  a.CrvAwb_GetLockState(0, &args, 8004, 6000, 50.0f, a.fps_mode);
  EXPECT_EQ(args.rg, 8000u);
  // The rate stays inside its bounds whatever the strength.
  a.frame_cnt = 1000;
  for (uint32_t s : {0u, 10u, 100u, 100000u}) {
    crvwb_gain_s t{8000, 6000};
    const uint32_t r = a.CrvAwb_ConverRateCalc(s, a.fps_mode, &t);
    EXPECT_GE(r, 1u);
    EXPECT_LE(r, 255u);
  }
  float sr = -2000, sb = 500;
  a.CrvAwb_SkipGainLimit(&args, &sr, &sb);
  EXPECT_FLOAT_EQ(sr, -1000.0f);
  EXPECT_FLOAT_EQ(sb, 250.0f);
  // The shake detector wants a rise, a fall and a rise.
  e->rec.fps_param[a.fps_mode].ls_check_intvl = 0;
  a.CrvAwb_LightSourceShakeCheck(1, a.fps_mode, 256);
  EXPECT_EQ(a.CrvAwb_LightSourceShakeCheck(0, a.fps_mode, 356), 0);
  EXPECT_EQ(a.CrvAwb_LightSourceShakeCheck(0, a.fps_mode, 256), 0);
  EXPECT_EQ(a.CrvAwb_LightSourceShakeCheck(0, a.fps_mode, 356), 1);
}

// The convergence rate of one frame, worked by hand from the rate's steps
// for one tuning (mode rates 20 and 60, strength factors 40, 80, 160 and
// 240 /256, mix 64 /256, shake 128, blend 64, lapse 128, shift 512) and a
// smoothed rate of 128.0 (32768) before the call. Plain case: n = 1 + 2,
// x = 3 * 20 * 128 = 7680, strength 100 in class 2, o = 7680 * 160 >> 8 =
// 4800, rate = (192 * 32768 + 64 * 4800) >> 8 = 25776. Each case changes one
// or two inputs of that and gives the new smoothed rate, the value returned,
// the mode and the strength history after the call.
TEST(AwbConvergence, RateFollowsItsGainsStrengthClassAndMix) {
  struct Case {
    const char* name;
    void (*edit)(CorvAWBClass&, crvawb_param_s&, crvwb_gain_s&, uint32_t& s);
    uint16_t rate;
    uint32_t returned;
    uint8_t mode;
    std::array<uint32_t, 4> hist;
  };
  using E = CorvAWBClass;
  using R = crvawb_param_s;
  using G = crvwb_gain_s;
  const std::array<uint32_t, 4> h100{100, 100, 100, 100}, none{0, 0, 0, 0};
  const Case cases[] = {
      {"plain", [](E&, R&, G&, uint32_t&) {}, 25776, 100, 0, h100},
      {"fast mode", [](E& a, R&, G&, uint32_t&) { a.conver_mode = 1; }, 28176, 110, 1, h100},
      {"lock disabled", [](E& a, R&, G&, uint32_t&) { a.video_lock_disable = 1; }, 25476, 99, 0, h100},
      {"shake", [](E& a, R&, G&, uint32_t&) { a.shake_flag = 1; }, 25176, 98, 0, h100},
      {"shake before blend", [](E& a, R&, G&, uint32_t&) { a.shake_flag = a.blend_lock = 1; }, 25176, 98, 0, h100},
      {"blend", [](E& a, R&, G&, uint32_t&) { a.blend_lock = 1; }, 24876, 97, 0, h100},
      {"capture state 2 takes no shake gain", [](E& a, R&, G&, uint32_t&) { a.capture_state = 2, a.shake_flag = 1; },
       25776, 100, 0, h100},
      {"capture state 1 takes x unmixed",
       [](E& a, R&, G&, uint32_t&) { a.capture_state = 1, a.shake_flag = 1, a.video_lock_disable = 1; }, 7680, 30, 0,
       none},
      {"lapse gain 0 is 256", [](E& a, R& r, G&, uint32_t&) { a.video_time_lapse_mode = 1, r.lapse_conver_gain = 0; },
       25776, 100, 0, h100},
      {"lapse", [](E& a, R&, G&, uint32_t&) { a.video_time_lapse_mode = 1; }, 25176, 98, 0, h100},
      {"shift gain 0 is off", [](E& a, R& r, G&, uint32_t&) { a.video_time_shift_mode = 1, r.shift_conver_gain = 0; },
       25776, 100, 0, h100},
      {"shift", [](E& a, R&, G&, uint32_t&) { a.video_time_shift_mode = 1; }, 26976, 105, 0, h100},
      {"class 0", [](E&, R&, G&, uint32_t& s) { s = 10; }, 24876, 97, 0, {10, 10, 10, 10}},
      {"class 1", [](E&, R&, G&, uint32_t& s) { s = 40; }, 25176, 98, 0, {40, 40, 40, 40}},
      {"class 3", [](E&, R&, G&, uint32_t& s) { s = 200; }, 26376, 103, 0, {200, 200, 200, 200}},
      {"class of the history's mean",
       [](E& a, R&, G&, uint32_t&) {
         for (uint32_t& w : a.cv_wg_hist) w = 50;
       },
       25176, 98, 0, {50, 50, 50, 100}},
      {"gray-world hold", [](E& a, R&, G&, uint32_t&) { a.grw_hold_flag = 1; }, 30336, 118, 1, h100},
      {"under water, red above the target by 2001",
       [](E& a, R&, G&, uint32_t&) { a.under_water_status = 1, a.curr_gain.rg = 10001; }, 30336, 118, 1, h100},
      {"under water, red above the target by 2000",
       [](E& a, R&, G&, uint32_t&) { a.under_water_status = 1, a.curr_gain.rg = 10000; }, 25776, 100, 0, h100},
      {"start frames", [](E& a, R&, G&, uint32_t&) { a.frame_cnt = 9; }, 32768, 128, 0, none},
      {"simulation", [](E& a, R&, G&, uint32_t&) { a.simulation_mode = 1; }, 32768, 128, 0, none},
      {"lower bound",
       [](E& a, R& r, G&, uint32_t&) {
         r.fps_param[a.fps_mode].conver_rate[0] = r.fps_param[a.fps_mode].conver_rate[1] = 0;
         r.conver_rate_mix = 255;
       },
       256, 1, 0, h100},
      {"upper bound",
       [](E& a, R& r, G&, uint32_t& s) {
         r.fps_param[a.fps_mode].conver_rate[0] = r.fps_param[a.fps_mode].conver_rate[1] = 255;
         r.conver_rate_mix = 255;
         a.frame_skip = 10;
         s = 200;
       },
       65280, 255, 0, {200, 200, 200, 200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = Started([](crvawb_param_s& r) {
      r.init_full_frames = 10;
      r.conver_rate_mix = 64;
      const uint8_t lut[4] = {40, 80, 160, 240};
      std::memcpy(r.conver_adj_lut, lut, 4);
      r.shake_conver_gain = 128;
      r.blend_conver_gain = 64;
      r.lapse_conver_gain = 128;
      r.shift_conver_gain = 512;
    });
    CorvAWBClass& a = e->awb;
    e->rec.fps_param[a.fps_mode].conver_rate[0] = 20;
    e->rec.fps_param[a.fps_mode].conver_rate[1] = 60;
    a.frame_cnt = 1000;
    a.simulation_mode = 0;
    a.frame_skip = 1;
    a.conver_mode = 0;
    a.capture_state = 0;
    a.video_lock_disable = a.video_time_lapse_mode = a.video_time_shift_mode = 0;
    a.shake_flag = a.blend_lock = a.grw_hold_flag = a.under_water_status = 0;
    a.curr_gain.rg = 8000;
    a.curr_converrate = 32768;
    for (uint32_t& w : a.cv_wg_hist) w = 0;
    crvwb_gain_s target{8000, 6000};
    uint32_t s = 100;
    c.edit(a, e->rec, target, s);
    EXPECT_EQ(a.CrvAwb_ConverRateCalc(s, a.fps_mode, &target), c.returned);
    EXPECT_EQ(a.curr_converrate, c.rate);
    EXPECT_EQ(a.conver_mode, c.mode);
    EXPECT_EQ((std::array<uint32_t, 4>{a.cv_wg_hist[0], a.cv_wg_hist[1], a.cv_wg_hist[2], a.cv_wg_hist[3]}), c.hist);
  }
}

// The table holds ten fps modes; a mode past it reads no entry beyond the
// table and takes the rates of the first one, in the rate and in the lock.
TEST(AwbConvergence, AnFpsModePastTheTableTakesTheFirstEntry) {
  auto rate = [](uint8_t fps) {
    auto e = Started([](crvawb_param_s& r) {
      r.init_full_frames = 0;
      r.conver_rate_mix = 128;
      for (auto& f : r.fps_param) f.conver_rate[0] = f.conver_rate[1] = 200;
      r.fps_param[0].conver_rate[0] = r.fps_param[0].conver_rate[1] = 20;
    });
    CorvAWBClass& a = e->awb;
    a.frame_cnt = 1000;
    a.simulation_mode = 0;
    a.capture_state = 0;
    a.curr_converrate = 32768;
    crvwb_gain_s target{8000, 6000};
    a.CrvAwb_ConverRateCalc(100, fps, &target);
    return a.curr_converrate;
  };
  EXPECT_NE(rate(0), rate(9));
  EXPECT_EQ(rate(0), rate(10));
  EXPECT_EQ(rate(0), rate(255));
  auto calls_to_lock = [](uint8_t fps) {
    auto e = Started([](crvawb_param_s& r) {
      for (auto& f : r.fps_param) f.lock_cnt_thr = 9;
      r.fps_param[0].lock_cnt_thr = 2;
    });
    CorvAWBClass& a = e->awb;
    a.video_lock_disable = a.video_time_lapse_mode = 0;
    a.capture_state = 0;
    crvawb_args_s args{8000, 6000, 0, 0, 0};
    a.CrvAwb_GetLockState(1, &args, 0, 0, 0, fps);
    int calls = 0;
    while (a.process_state != 2 && calls < 100) {
      a.CrvAwb_GetLockState(0, &args, 8000, 6000, 50.0f, fps);
      ++calls;
    }
    return calls;
  };
  EXPECT_EQ(3, calls_to_lock(0));
  EXPECT_EQ(10, calls_to_lock(9));
  EXPECT_EQ(3, calls_to_lock(10));
}

// A lock that ended starts counting again: after an unlock (a change above
// an unlock threshold of 4096 ends it at once) it again takes K + 1 calm
// calls to lock.
TEST(AwbConvergence, RelockTakesKPlusOneCalmCallsAgain) {
  auto e = Started([](crvawb_param_s& r) { r.unlock_thr = 4096; });
  CorvAWBClass& a = e->awb;
  a.video_lock_disable = a.video_time_lapse_mode = 0;
  a.capture_state = 0;
  const uint32_t K = e->rec.fps_param[a.fps_mode].lock_cnt_thr;
  crvawb_args_s args{8000, 6000, 0, 0, 0};
  a.CrvAwb_GetLockState(1, &args, 0, 0, 0, a.fps_mode);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    uint32_t calls = 0;
    while (a.process_state != 2 && calls < 100) {
      a.CrvAwb_GetLockState(0, &args, 8000, 6000, 50.0f, a.fps_mode);
      ++calls;
    }
    EXPECT_EQ(calls, K + 1);
    a.CrvAwb_GetLockState(0, &args, 9000, 6000, 50.0f, a.fps_mode);
    EXPECT_EQ(a.process_state, 1);
    EXPECT_EQ(args.lock_state, 1);
    args.rg = 8000;
  }
}

// Started afresh in video with the lock allowed, fed the same gains (8000,
// 6000) until it locks: true once its state is 2 within 100 calls.
bool LockedOnSteadyGains(CorvAWBClass& a, crvawb_args_s* args) {
  a.video_lock_disable = a.video_time_lapse_mode = 0;
  a.capture_state = 0;
  a.CrvAwb_GetLockState(1, args, 0, 0, 0, a.fps_mode);
  for (int k = 0; k < 100 && a.process_state != 2; ++k) a.CrvAwb_GetLockState(0, args, 8000, 6000, 50.0f, a.fps_mode);
  return a.process_state == 2;
}

// The change a locked engine is judged by. A gain pair with a zero gain, or
// a call without strength, is not measured: its change is taken as the lock
// threshold: 5000 ends the lock under an unlock threshold of 4096, 4096
// keeps it under one of 5000. Measured gains of 1, or a record gain of 1,
// are a change far above 4096; a record gain of 0 measures 0, which even an
// unlock threshold of 0 keeps.
TEST(AwbConvergence, TheChangeOfALockedEngine) {
  const struct {
    uint32_t rg, bg;
    float s;
    uint32_t args_rg, args_bg;
    uint16_t lock_thr, unlock_thr;
    uint8_t state;
  } cases[] = {{0, 6000, 50.0f, 8000, 6000, 5000, 4096, 1},    {8000, 0, 50.0f, 8000, 6000, 5000, 4096, 1},
               {8000, 6000, 0.0f, 8000, 6000, 5000, 4096, 1},  {8000, 6000, 50.0f, 8000, 6000, 5000, 4096, 2},
               {0, 6000, 50.0f, 8000, 6000, 4096, 5000, 2},    {1, 6000, 50.0f, 8000, 6000, 4096, 4096, 1},
               {8000, 6000, 50.0f, 8000, 1, 5000, 4096, 1},    {8000, 6000, 50.0f, 8000, 0, 5000, 0, 2},
               {8000, 6000, 50.0f, 0, 6000, 5000, 0, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rg) + " " + std::to_string(c.bg) + " " + std::to_string(c.s) + " record " +
                 std::to_string(c.args_rg) + " " + std::to_string(c.args_bg) + " thresholds " +
                 std::to_string(c.lock_thr) + " " + std::to_string(c.unlock_thr));
    static uint16_t thresholds[2];  // lock, unlock: the edit takes no captures
    thresholds[0] = c.lock_thr;
    thresholds[1] = c.unlock_thr;
    auto e = Started([](crvawb_param_s& r) {
      r.lock_thr = thresholds[0];
      r.unlock_thr = thresholds[1];
    });
    CorvAWBClass& a = e->awb;
    crvawb_args_s args{8000, 6000, 0, 0, 0};
    ASSERT_TRUE(LockedOnSteadyGains(a, &args));
    args.rg = c.args_rg;
    args.bg = c.args_bg;
    a.CrvAwb_GetLockState(0, &args, c.rg, c.bg, c.s, a.fps_mode);
    EXPECT_EQ(a.process_state, c.state);
    EXPECT_EQ(args.lock_state, c.state);
  }
}

// Video with the lock disabled, and time-lapse video, do not lock outside
// capture state 1: a locked engine is converging again at the next call,
// its lock state 1, and the result record takes that call's gains. In
// capture state 1 the lock holds as usual, and the record takes the gains
// all the same.
TEST(AwbConvergence, DisabledLockAndTimeLapseKeepConverging) {
  struct Case {
    const char* name;
    uint8_t lock_disable, lapse, capture;
    uint8_t state, lock_state;
    uint32_t rg;
  };
  const Case cases[] = {{"lock disabled", 1, 0, 0, 1, 1, 8004},
                        {"time lapse", 0, 1, 0, 1, 1, 8004},
                        {"lock disabled, capture state 2", 1, 0, 2, 1, 1, 8004},
                        {"lock disabled, capture state 1", 1, 0, 1, 2, 2, 8004},
                        {"neither", 0, 0, 0, 2, 2, 8000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = Started();
    CorvAWBClass& a = e->awb;
    crvawb_args_s args{8000, 6000, 0, 0, 0};
    ASSERT_TRUE(LockedOnSteadyGains(a, &args));
    a.video_lock_disable = c.lock_disable;
    a.video_time_lapse_mode = c.lapse;
    a.capture_state = c.capture;
    args.lock_state = 9;
    a.CrvAwb_GetLockState(0, &args, 8004, 6000, 50.0f, a.fps_mode);
    EXPECT_EQ(a.process_state, c.state);
    EXPECT_EQ(args.lock_state, c.lock_state);
    EXPECT_EQ(args.rg, c.rg);
    EXPECT_EQ(args.bg, 6000u);
  }
}

// The light-source shake detector over ratio sequences (threshold 50, a
// hold of 3 frames; every call a check unless an interval is given). A
// shake is a rise, a fall and a rise, or the reverse, among the newest
// entry and entries 1 to 46 of the history; a reset forgets what came
// before it (-1 below: a reset at ratio 256).
TEST(AwbConvergence, ShakeNeedsThreeOpposedMovesWithinTheHistory) {
  struct Case {
    const char* name;
    int interval;
    std::vector<int> ratios;
    std::vector<int> flags;
  };
  auto flat = [](int n, int v) { return std::vector<int>(static_cast<size_t>(n), v); };
  auto join = [](std::initializer_list<std::vector<int>> parts) {
    std::vector<int> v;
    for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
  };
  const Case cases[] = {
      {"rise, fall, rise", 0, {356, 256, 356}, {0, 0, 1}},
      {"fall, rise, fall", 0, {156, 256, 156}, {0, 0, 1}},
      {"fall, rise", 0, {156, 256}, {0, 0}},
      {"a rise before a reset is forgotten", 0, {356, -1, 156, 256}, {0, 0, 0}},
      {"moves of the threshold are none", 0, {306, 256, 306}, {0, 0, 0}},
      {"the flag holds for three frames", 0, {356, 256, 356, 356, 356, 356}, {0, 0, 1, 1, 1, 0}},
      {"checks every third call", 2, {356, 356, 356, 256, 256, 256, 356, 356, 356}, {0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"first rise at entry 46", 0, join({{356, 256}, flat(44, 256), {356}}), join({flat(46, 0), {1}})},
      {"first rise at entry 47", 0, join({{356, 256}, flat(45, 256), {356}}), join({flat(47, 0), {0}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = Started([](crvawb_param_s& r) {
      r.shake_ratio_thr = 50;
      r.shake_hold_frames = 3;
    });
    CorvAWBClass& a = e->awb;
    e->rec.fps_param[a.fps_mode].ls_check_intvl = static_cast<uint8_t>(c.interval);
    a.CrvAwb_LightSourceShakeCheck(1, a.fps_mode, 256);
    std::vector<int> got;
    for (int r : c.ratios) {
      if (r < 0) {
        a.CrvAwb_LightSourceShakeCheck(1, a.fps_mode, 256);
        continue;
      }
      got.push_back(a.CrvAwb_LightSourceShakeCheck(0, a.fps_mode, static_cast<uint32_t>(r)));
    }
    EXPECT_EQ(got, c.flags);
  }
}

// In capture state 1 the capture lock follows the lock state until
// `capture_lock_frames` frames after the capture's first; the first call
// after that sets it to 2 and gives the lock (channel and argument 0),
// later calls leave both alone. Gains that keep moving by an eighth never
// lock by themselves.
TEST(AwbConvergence, CaptureLockIsGivenOnceAfterItsFrames) {
  auto e = Started([](crvawb_param_s& r) { r.capture_lock_frames = 5; });
  CorvAWBClass& a = e->awb;
  a.video_lock_disable = a.video_time_lapse_mode = 0;
  a.capture_state = 1;
  a.capture_frame = 100;
  a.lock_sem_created = 1;
  crvawb_args_s args{8000, 6000, 0, 0, 0};
  a.CrvAwb_GetLockState(1, &args, 0, 0, 0, a.fps_mode);
  struct Step {
    uint32_t frame;
    uint8_t capture_lock;
    uint32_t chno;
  };
  const Step steps[] = {{103, 1, 7}, {104, 1, 7}, {105, 2, 0}, {106, 9, 7}, {107, 9, 7}};
  uint32_t rg = 9000;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.frame);
    a.frame_cnt = s.frame;
    a.lock_chno = a.lock_arg = 7;
    args.capture_lock = 9;
    a.CrvAwb_GetLockState(0, &args, rg, 6000, 50.0f, a.fps_mode);
    EXPECT_EQ(args.lock_state, 1);
    EXPECT_EQ(args.capture_lock, s.capture_lock);
    EXPECT_EQ(a.lock_chno, s.chno);
    EXPECT_EQ(a.lock_arg, s.chno);
    EXPECT_EQ(args.rg, rg);
    rg = rg == 9000 ? 8000 : 9000;
  }
}

// The frame-skip level: one level up when a cycle of the next level still
// visits more than the load asks for, one level down when a cycle of the
// previous level visits less; comparisons strict, counts in whole frames.
TEST(AwbConvergence, FrameSkipFollowsTheVisitLoad) {
  auto e = Started();
  CorvAWBClass& a = e->awb;
  const uint8_t fps = a.fps_mode;
  for (int j = 0; j < 12; ++j) a.frame_skip_table[j] = {0, 0, 0, 0};
  a.frame_skip_table[0] = {1, 0, 0, 0};
  a.frame_skip_table[1] = {4, 1, 1, 0};
  a.frame_skip_table[2] = {8, 1, 1, 1};
  a.frame_skip_table[3] = {16, 3, 1, 1};
  struct Case {
    uint8_t load;
    uint32_t k, visits;
    uint8_t idx, idx_max, lock_disable, want;
  } cases[] = {
      // load 2, k 3: up when 8 < (V / D(i+1)) * 2, down when (V / D(i-1)) * 2 < 4.
      {2, 3, 20, 0, 3, 0, 1},   // 8 < 10: up; 40 < 4 no: stays up
      {2, 3, 16, 0, 3, 0, 0},   // 8 < 8 no
      {2, 3, 20, 0, 0, 0, 0},   // at the top level
      {2, 3, 20, 0, 3, 1, 0},   // k 4 without the lock: 10 < 10 no
      {2, 3, 4, 2, 3, 0, 1},    // up 8 < 0 no; down (4 / 4) * 2 = 2 < 4
      {2, 3, 8, 2, 3, 0, 2},    // down 4 < 4 no
      {0, 3, 4, 2, 3, 0, 2},    // no load: no step
      {2, 3, 2, 0, 3, 0, 0},    // level 0 has no level below
      {2, 3, 1, 1, 3, 0, 0},    // down to level 0: (1 / 1) * 2 = 2 < 4
      // k 2 becomes 3 with the lock off: up 8 < 10, down 40 < 4 no
      {2, 2, 20, 0, 3, 1, 1},
      // k 3: down (4 / 4) * 2 = 2 < 4; k 2 as it is: 2 < 2 no
      {2, 2, 4, 2, 3, 1, 1},
      {2, 2, 4, 2, 3, 0, 2},
      // the top level (no level above it): down 2 < 4
      {2, 3, 8, 3, 3, 0, 2},
  };
  for (const Case& c : cases) {
    e->rec.fps_param[fps].frame_skip_load = c.load;
    a.calc_ratio_scale = c.k;
    a.wp_visit_num = c.visits;
    a.frame_skip_idx = c.idx;
    a.frame_skip_idx_max = c.idx_max;
    a.video_lock_disable = c.lock_disable;
    a.frame_skip = 99;
    EXPECT_EQ(a.CrvAwb_FrameSkipAdj(fps), 0);
    EXPECT_EQ(a.frame_skip_idx, c.want) << int(c.load) << " " << c.visits << " " << int(c.idx);
    if (c.load == 0) {
      EXPECT_EQ(a.frame_skip, 99);
      continue;
    }
    EXPECT_EQ(a.frame_skip, a.frame_skip_table[c.want].frame_skip);
    EXPECT_EQ(a.stage_rows, a.frame_skip_table[c.want].stage_rows);
    EXPECT_EQ(a.stage_cols, a.frame_skip_table[c.want].stage_cols);
  }
  // Up and then down again in one call: the level above visits plenty, the
  // one it came from (now below) too little.
  a.frame_skip_table[1] = {100, 1, 1, 0};
  a.frame_skip_table[2] = {1, 1, 1, 1};
  e->rec.fps_param[fps].frame_skip_load = 2;
  a.calc_ratio_scale = 3;
  a.video_lock_disable = 0;
  a.wp_visit_num = 20;
  a.frame_skip_idx = 1;
  a.frame_skip_idx_max = 3;
  a.CrvAwb_FrameSkipAdj(fps);
  EXPECT_EQ(a.frame_skip_idx, 1);
}

// The strength factor of the convergence: the class of the strength's mean
// over the last four calls (the first call, or one after an empty history,
// fills it with its own strength), with the classes split at 32, 64 and 128.
TEST(AwbConvergence, StrengthFactorFromTheMeanOfTheLastFourStrengths) {
  auto e = Started([](crvawb_param_s& r) {
    const uint8_t lut[4] = {40, 80, 160, 240};
    std::memcpy(r.conver_adj_lut, lut, 4);
  });
  CorvAWBClass& a = e->awb;
  // strength of a call on an empty history, factor
  const uint32_t bounds[][2] = {{0, 40}, {31, 40}, {32, 80}, {63, 80}, {64, 160}, {127, 160}, {128, 240}, {5000, 240}};
  for (const auto& b : bounds) {
    for (uint32_t& w : a.cv_wg_hist) w = 0;
    EXPECT_EQ(a.CrvAwb_GetConverAdjRatio(b[0]), b[1]) << b[0];
  }
  // From 100 four times, strengths of 0 lower the mean to 75, 50, 25 and 0;
  // the history then holds 0 first and the next call starts it again.
  for (uint32_t& w : a.cv_wg_hist) w = 0;
  EXPECT_EQ(a.CrvAwb_GetConverAdjRatio(100), 160);
  const struct {
    uint32_t s;
    uint8_t factor;
    std::array<uint32_t, 4> hist;
  } steps[] = {
      {0, 160, {100, 100, 100, 0}}, {0, 80, {100, 100, 0, 0}}, {0, 40, {100, 0, 0, 0}},
      {0, 40, {0, 0, 0, 0}},        {200, 240, {200, 200, 200, 200}}, {40, 240, {200, 200, 200, 40}},
  };
  for (const auto& st : steps) {
    EXPECT_EQ(a.CrvAwb_GetConverAdjRatio(st.s), st.factor) << st.s;
    EXPECT_EQ((std::array<uint32_t, 4>{a.cv_wg_hist[0], a.cv_wg_hist[1], a.cv_wg_hist[2], a.cv_wg_hist[3]}), st.hist);
  }
}

// A gain step larger than the limit (1000 when the tuning gives 0) is
// scaled so that its larger component is the limit; smaller steps stay.
TEST(AwbConvergence, StepLimitScalesBothComponentsByTheLarger) {
  auto e = Started();
  CorvAWBClass& a = e->awb;
  crvawb_args_s args{};
  const struct {
    int16_t limit;
    float rg, bg, want_rg, want_bg;
  } cases[] = {
      {0, -2000, 500, -1000, 250},  {0, 300, -2500, 120, -1000}, {0, 1000, -1000, 1000, -1000},
      {0, 999, 10, 999, 10},        {500, 1000, -250, 500, -125}, {500, 600, 600, 500, 500},
      {500, 400, -450, 400, -450},
  };
  for (const auto& c : cases) {
    e->rec.gain_step_max = c.limit;
    float sr = c.rg, sb = c.bg;
    EXPECT_EQ(a.CrvAwb_SkipGainLimit(&args, &sr, &sb), 0);
    EXPECT_FLOAT_EQ(sr, c.want_rg) << c.limit << " " << c.rg << " " << c.bg;
    EXPECT_FLOAT_EQ(sb, c.want_bg) << c.limit << " " << c.rg << " " << c.bg;
  }
  // A step without one of its components is left as it is.
  e->rec.gain_step_max = 500;
  float sr = 5000, sb = -5000;
  EXPECT_EQ(a.CrvAwb_SkipGainLimit(&args, &sr, nullptr), 0);
  EXPECT_EQ(a.CrvAwb_SkipGainLimit(&args, nullptr, &sb), 0);
  EXPECT_EQ(sr, 5000);
  EXPECT_EQ(sb, -5000);
}

// The smoothed gain is reset only when locked and when the combined change
// exceeds 4218/4096; either gain may be the larger one.
TEST(AwbConvergence, LastGainResetAboveThreePercent) {
  auto e = Started();
  CorvAWBClass& a = e->awb;
  struct Case {
    uint32_t r, b;
    float rp, bp;
    uint8_t state;
    int want;
  } cases[] = {
      {8000, 6000, 8000, 6000, 2, 0}, {8000, 6181, 8000, 6000, 2, 1},  // 4219
      {8000, 6180, 8000, 6000, 2, 0},                                  // 4218
      {8000, 6000, 8000, 6181, 2, 1}, {8300, 6000, 8000, 6000, 2, 1},  // 4249
      {7800, 6000, 8000, 6030, 2, 1},                                  // 4201 * 6030 / 6000 = 4222
      {7800, 6000, 8000, 5990, 2, 0},                                  // 4201 * 6000 / 5990 = 4208
      {8000, 9000, 8000, 6000, 1, 0}, {0, 9000, 8000, 6000, 2, 0},     // not locked; no red
      {8000, 0, 8000, 6000, 2, 0},
      // A smoothed gain of 0 (or one far below the new gain) is a change
      // past 32 bits and resets.
      {8000, 6000, 0, 6000, 2, 1}, {8000, 6000, 8000, 0, 2, 1}, {60000, 60000, 1, 1, 2, 1},
  };
  for (const Case& c : cases) {
    a.process_state = c.state;
    crvawb_args_s args{c.r, c.b, 0, 0, 0};
    float rp = c.rp, bp = c.bp;
    EXPECT_EQ(a.CrvAwb_LastGainReset(&args, &rp, &bp), c.want) << c.r << " " << c.b << " " << c.rp << " " << c.bp;
    EXPECT_EQ(rp, c.want ? float(c.r) : c.rp);
    EXPECT_EQ(bp, c.want ? float(c.b) : c.bp);
  }
  // A missing record or smoothed gain is refused, on a change that would
  // otherwise reset: nothing is read or written.
  a.process_state = 2;
  crvawb_args_s args{8300, 6000, 0, 0, 0};
  float rp = 8000, bp = 6000;
  EXPECT_EQ(a.CrvAwb_LastGainReset(nullptr, &rp, &bp), 0);
  EXPECT_EQ(a.CrvAwb_LastGainReset(&args, nullptr, &bp), 0);
  EXPECT_EQ(a.CrvAwb_LastGainReset(&args, &rp, nullptr), 0);
  EXPECT_EQ(rp, 8000.0f);
  EXPECT_EQ(bp, 6000.0f);
  EXPECT_EQ(a.CrvAwb_LastGainReset(&args, &rp, &bp), 1);
}

// The blend lock: checks start after the interval and then run on every
// call (a reset does not restart the wait); two light sources of similar
// weight and different gains lock it after more than on_cnt calls above
// on_thr in a row, and calls below off_thr unlock it after more than
// off_cnt in a row.
TEST(AwbConvergence, LightSourceBlendLocksAndUnlocks) {
  auto e = Started();
  CorvAWBClass& a = e->awb;
  const uint8_t fps = a.fps_mode;
  e->rec.fps_param[fps].ls_check_intvl = 2;
  e->rec.ls_blend_weight_ratio = 40;
  e->rec.ls_blend_on_thr = 4500;
  e->rec.ls_blend_off_thr = 4300;
  e->rec.ls_blend_on_cnt = 2;
  e->rec.ls_blend_off_cnt = 1;
  a.ls_num = 3;
  a.ls_curve[0].wb = {4096, 4096};
  a.ls_curve[1].wb = {4506, 4096};  // against point 1: 4506
  a.ls_curve[2].wb = {4500, 4096};  // 4500: not above on_thr
  a.ls_max_index[0] = 1;
  a.ls_max_index[1] = 2;
  a.ls_max_weight[0] = 20;
  a.ls_max_weight[1] = 10;  // 20 * 16 / 10 = 32 < 40
  a.bl_intvl_count = 0;
  a.CrvAwb_LightSourceBlendCheck(1, fps);
  EXPECT_EQ(a.CrvAwb_LightSourceBlendCheck(0, fps), 0);  // waiting
  EXPECT_EQ(a.CrvAwb_LightSourceBlendCheck(0, fps), 0);  // waiting
  EXPECT_EQ(a.CrvAwb_LightSourceBlendCheck(0, fps), 0);  // count 1
  EXPECT_EQ(a.CrvAwb_LightSourceBlendCheck(0, fps), 0);  // count 2
  a.ls_max_index[1] = 3;                                 // 4500 restarts the count
  EXPECT_EQ(a.CrvAwb_LightSourceBlendCheck(0, fps), 0);
  a.ls_max_index[1] = 2;
  EXPECT_EQ(a.CrvAwb_LightSourceBlendCheck(0, fps), 0);
  EXPECT_EQ(a.CrvAwb_LightSourceBlendCheck(0, fps), 0);
  EXPECT_EQ(a.CrvAwb_LightSourceBlendCheck(0, fps), 1);  // count 3 > 2
  EXPECT_EQ(a.blend_lock, 1);
  // Locked: a weight ratio at the limit gives no change measure (0).
  a.ls_max_weight[0] = 25;  // 25 * 16 / 10 = 40, not below 40
  EXPECT_EQ(a.CrvAwb_LightSourceBlendCheck(0, fps), 1);  // unlock count 1
  a.ls_max_weight[0] = 20;
  a.ls_curve[2].wb = {4300, 4096};  // exactly off_thr: keeps the lock
  a.ls_max_index[1] = 3;
  EXPECT_EQ(a.CrvAwb_LightSourceBlendCheck(0, fps), 1);
  a.ls_max_weight[0] = 25;
  EXPECT_EQ(a.CrvAwb_LightSourceBlendCheck(0, fps), 1);  // count 1 again
  EXPECT_EQ(a.CrvAwb_LightSourceBlendCheck(0, fps), 0);  // count 2 > 1
  // Unlocked again, a blend takes on_cnt + 1 checks to lock once more.
  a.ls_max_weight[0] = 20;
  a.ls_max_index[1] = 2;
  EXPECT_EQ(a.CrvAwb_LightSourceBlendCheck(0, fps), 0);
  EXPECT_EQ(a.CrvAwb_LightSourceBlendCheck(0, fps), 0);
  EXPECT_EQ(a.CrvAwb_LightSourceBlendCheck(0, fps), 1);
  // A reset clears the lock but not the interval: the next call checks.
  a.ls_max_weight[0] = 20;
  a.ls_max_index[1] = 2;
  a.CrvAwb_LightSourceBlendCheck(1, fps);
  e->rec.ls_blend_on_cnt = 0;
  EXPECT_EQ(a.CrvAwb_LightSourceBlendCheck(0, fps), 1);
}

// The convergence mode: fast at the start and in simulation, slow while
// blended; otherwise the change against the previous output decides, with
// both thresholds strict, and a weak strength (32 or less) keeps the mode.
TEST(AwbConvergence, ConverModeFollowsTheChange) {
  auto e = Started();
  CorvAWBClass& a = e->awb;
  e->rec.conver_thr_low = 4200;
  e->rec.conver_thr_high = 4400;
  e->rec.init_full_frames = 10;
  struct Case {
    uint32_t frame, prev_rg;
    uint8_t sim, blend, mode_before;
    float s;
    uint8_t want;
  } cases[] = {
      {5, 4096, 0, 0, 0, 50, 1},     {20, 4096, 1, 0, 0, 50, 1},    {20, 4506, 0, 1, 1, 50, 0},
      {20, 4096, 0, 0, 1, 50, 0},    {20, 4506, 0, 0, 0, 50, 1},    {20, 4300, 0, 0, 0, 50, 0},
      {20, 4300, 0, 0, 1, 50, 1},    {20, 4200, 0, 0, 1, 50, 1},    {20, 4400, 0, 0, 0, 50, 0},
      {20, 4199, 0, 0, 1, 50, 0},    {20, 4401, 0, 0, 0, 50, 1},    {20, 4506, 0, 0, 0, 32, 0},
      {20, 4096, 0, 0, 1, 32.5f, 0}, {10, 4096, 0, 0, 1, 50, 0},
  };
  for (const Case& c : cases) {
    a.frame_cnt = c.frame;
    a.simulation_mode = c.sim;
    a.blend_lock = c.blend;
    a.conver_mode = c.mode_before;
    crvwb_gain_s target{4096, 4096};
    EXPECT_EQ(a.CrvAwb_ConverModeChange(&target, c.prev_rg, 4096, c.s), 0);
    EXPECT_EQ(a.conver_mode, c.want) << c.frame << " " << c.prev_rg << " " << c.s;
  }
  // Thresholds out of order: a weak strength takes the low one, above the high.
  e->rec.conver_thr_low = 4500;
  e->rec.conver_thr_high = 4400;
  a.frame_cnt = 20;
  a.simulation_mode = 0;
  a.blend_lock = 0;
  a.conver_mode = 0;
  crvwb_gain_s target{4096, 4096};
  a.CrvAwb_ConverModeChange(&target, 4096, 4096, 10.0f);
  EXPECT_EQ(a.conver_mode, 1);
  // Without a target there is no change to measure: the mode stays.
  a.CrvAwb_ConverModeChange(nullptr, 4506, 4096, 50.0f);
  EXPECT_EQ(a.conver_mode, 1);
}

// Unlocking: each change above unlock_thr adds the excess ratio to the
// power 0.15 (truncated), and the lock ends once the sum exceeds K; a calm
// call restarts the sum, and an unlock_thr of 4096 or less unlocks at once.
TEST(AwbConvergence, UnlockAccumulatesTheExcessToThePower015) {
  auto e = Started();
  CorvAWBClass& a = e->awb;
  const uint8_t fps = a.fps_mode;
  e->rec.fps_param[fps].lock_cnt_thr = 4;
  e->rec.unlock_thr = 4196;
  a.video_lock_disable = 0;
  a.video_time_lapse_mode = 0;
  a.capture_state = 0;
  struct Case {
    uint32_t rg;  // the change measure against an output of (4096, 4096)
    int calls;
  } cases[] = {{4197, 5},              // ratio 1.01: 1 a call
               {4096 + 102 * 100, 3},  // ratio 102: 2.001 a call
               {4096 + 1520 * 100, 2}, // ratio 1520: 3.0003 a call
               {4096 + 101 * 100, 5}}; // ratio 101: 1.9985, truncated to 1 each call
  for (const Case& c : cases) {
    crvawb_args_s args{4096, 4096, 0, 0, 0};
    a.CrvAwb_GetLockState(1, &args, 0, 0, 0, fps);
    a.process_state = 2;
    int calls = 0;
    while (a.process_state == 2 && calls < 50) {
      EXPECT_EQ(a.CrvAwb_GetLockState(0, &args, c.rg, 4096, 50.0f, fps), 0);
      ++calls;
    }
    EXPECT_EQ(calls, c.calls) << c.rg;
    EXPECT_EQ(args.lock_state, 1);
  }
  // A calm call in between starts the sum again.
  crvawb_args_s args{4096, 4096, 0, 0, 0};
  a.CrvAwb_GetLockState(1, &args, 0, 0, 0, fps);
  a.process_state = 2;
  for (int k = 0; k < 4; ++k) a.CrvAwb_GetLockState(0, &args, 4197, 4096, 50.0f, fps);
  a.CrvAwb_GetLockState(0, &args, 4196, 4096, 50.0f, fps);
  EXPECT_EQ(a.process_state, 2);
  for (int k = 0; k < 4; ++k) a.CrvAwb_GetLockState(0, &args, 4197, 4096, 50.0f, fps);
  EXPECT_EQ(a.process_state, 2);
  a.CrvAwb_GetLockState(0, &args, 4197, 4096, 50.0f, fps);
  EXPECT_EQ(a.process_state, 1);
  // unlock_thr at 4096: the first change above it unlocks.
  e->rec.unlock_thr = 4096;
  args = {4096, 4096, 0, 0, 0};
  a.process_state = 2;
  a.CrvAwb_GetLockState(0, &args, 4096, 4096, 50.0f, fps);
  EXPECT_EQ(a.process_state, 2);
  a.CrvAwb_GetLockState(0, &args, 4097, 4096, 50.0f, fps);
  EXPECT_EQ(a.process_state, 1);
}

TEST(AwbScene, StateHysteresisAndBlend) {
  auto e = Started();
  CorvAWBClass& a = e->awb;
  const auto& T = e->rec.scene_thr;
  a.scene_state = 0;
  EXPECT_EQ(a.CrvAwb_SceneDecision(T[0][1]), 0);  // not above
  EXPECT_EQ(a.CrvAwb_SceneDecision(T[0][1] + 0.1f), 1);
  EXPECT_EQ(a.CrvAwb_SceneDecision(T[1][1] + 1), 2);  // one step per call
  EXPECT_EQ(a.CrvAwb_SceneDecision(1000), 3);
  EXPECT_EQ(a.CrvAwb_SceneDecision((T[3][0] + T[2][1]) / 2), 3);  // hysteresis
  EXPECT_EQ(a.CrvAwb_SceneDecision(T[3][0] - 1), 2);
  // Past the warm-up, an EV between two thresholds blends the two states.
  a.frame_cnt = 100;
  a.ls_max_index[0] = a.ls_max_index[1] = 0;
  const crvawb_level_param_s& lv = e->rec.level;
  a.CrvAwb_SceneSmooth(1, T[0][1] * 0.999f, 0);
  EXPECT_NEAR(a.grw_weight, lv.grw_weight_lut[1], 1);
  a.CrvAwb_SceneSmooth(1, T[0][0] * 1.001f, 0);
  EXPECT_NEAR(a.grw_weight, lv.grw_weight_lut[0], 1);
  a.CrvAwb_SceneSmooth(1, T[0][1] + 0.5f, 1);  // just above: state 1 alone
  EXPECT_EQ(a.wp_weight_gate, lv.wp_weight_gate_lut[1]);
  a.CrvAwb_SceneSmooth(1, 1000.0f, 3);  // state 3 never blends
  EXPECT_EQ(a.wp_weight_gate, lv.wp_weight_gate_lut[3]);
  // The same call again changes nothing.
  a.wp_weight_gate = 999;
  a.CrvAwb_SceneSmooth(0, 1000.0f, 3);
  EXPECT_EQ(a.wp_weight_gate, 999);
  // Each of the two strongest light sources is compared with its own
  // last value: the second one moving alone refreshes.
  a.ls_max_index[0] = 2;
  a.ls_max_index[1] = 3;
  a.CrvAwb_SceneSmooth(0, 1000.0f, 3);
  EXPECT_EQ(a.wp_weight_gate, lv.wp_weight_gate_lut[3]);
  a.wp_weight_gate = 999;
  a.CrvAwb_SceneSmooth(0, 1000.0f, 3);
  EXPECT_EQ(a.wp_weight_gate, 999);
  a.ls_max_index[1] = 2;
  a.CrvAwb_SceneSmooth(0, 1000.0f, 3);
  EXPECT_EQ(a.wp_weight_gate, lv.wp_weight_gate_lut[3]);
}

// The smoothed tuning of a scene state against the thresholds' own values
// (the shipped thresholds, grey-world weights 10, 50, 200, 250 by state):
// the lower state, the single state on either side and the blend share
// a = W * 1024 / V with W = (int)(E * 256 / L - 256) and V = (int)(U / E *
// 256 - 256) + W in single precision, worked out with numpy float32.
TEST(AwbScene, SmoothingPicksTheLowerStateAndBlendsByTheThresholds) {
  auto e = Started();
  CorvAWBClass& a = e->awb;
  const float thr[4][2] = {{0.8f, 4}, {2, 40}, {20, 360}, {200, 999}};
  std::memcpy(e->rec.scene_thr, thr, sizeof(thr));
  const uint8_t lut[4] = {10, 50, 200, 250};
  std::memcpy(e->rec.level.grw_weight_lut, lut, sizeof(lut));
  a.ls_max_index[0] = a.ls_max_index[1] = 0;
  const struct {
    uint8_t state;
    float ev;
    uint32_t frame;
    uint32_t want;
  } cases[] = {
      {0, 4.5f, 100, 50},   // above state 0's up: state 1 alone
      {0, 4.0f, 100, 50},   // at it: the blend, a = 1024
      {1, 10.0f, 100, 100},  // state 1 at or above T[0].up: blend 1 and 2, a = 341
      {2, 30.0f, 100, 193},  // below T[1].up: lower state 1, a = 974
      {1, 3.0f, 100, 46},   // below T[0].up: lower state 0, L = 0.8, a = 913
      {0, 2.0f, 100, 34},   // a = 614
      {0, 0.5f, 100, 10},   // below state 0's down: state 0 alone
      {1, 10.0f, 5, 50},    // warm-up: the lower state alone
  };
  for (const auto& c : cases) {
    a.frame_cnt = c.frame;
    a.grw_weight = 0;
    a.CrvAwb_SceneSmooth(1, c.ev, c.state);
    EXPECT_EQ(a.grw_weight, c.want) << int(c.state) << " " << c.ev << " frame " << c.frame;
  }
}

// The light-source weights of the smoothing: the strongest point of the
// last average takes the first gain, the second the second gain, every
// other point the third (16 = 1.0); with no white point in the last
// average, with the first gain 0 or in simulation nothing is scaled.
TEST(AwbScene, SmoothingScalesTheStrongestLightSources) {
  auto e = Started([](crvawb_param_s& p) {
    p.ls_max_weight_gain = 32;
    p.ls_second_weight_gain = 24;
    p.ls_other_weight_gain = 8;
  });
  CorvAWBClass& a = e->awb;
  ASSERT_GE(a.ls_num, 4u);
  for (uint32_t j = 0; j < 4; ++j) ASSERT_GE(a.ls_curve[j].weight[0], 16u) << j;
  const struct {
    uint32_t first, second;
    uint8_t gain, sim;
    uint32_t scale[4];  // times 16, points 0..3
  } cases[] = {
      {2, 3, 32, 0, {8, 32, 24, 8}},
      {1, 4, 32, 0, {32, 8, 8, 24}},
      {0, 3, 32, 0, {16, 16, 16, 16}},  // no white point
      {2, 3, 0, 0, {16, 16, 16, 16}},   // first gain 0
      {2, 3, 32, 1, {16, 16, 16, 16}},  // simulation
  };
  for (const auto& c : cases) {
    e->rec.ls_max_weight_gain = c.gain;
    a.simulation_mode = c.sim;
    a.ls_max_index[0] = c.first;
    a.ls_max_index[1] = c.second;
    a.frame_cnt = 100;
    a.CrvAwb_SceneSmooth(1, 0.1f, 0);  // below state 0's down: state 0 alone
    for (uint32_t j = 0; j < 4; ++j) {
      const uint32_t w = a.ls_curve[j].weight[0];
      EXPECT_EQ(a.ls_point_weight[j], w * c.scale[j] / 16) << c.first << " " << c.second << " point " << j;
    }
  }
}

// Every output of the smoothing, from state 3 alone (EV 1000) and from the
// blend of states 1 and 2 at EV 10 (share a = 341 of state 2, rounded to
// the nearest): the white-point thresholds scale the table value by the
// 768 tiles (and the weight maximum 16) in 1/1024 after the blend, a zero
// offset component is 1.0, a zero low maximum takes the high one, and only
// the configured removal points and luma weights are refreshed.
TEST(AwbScene, SmoothingFillsEveryOutputFromTheTables) {
  auto e = Started([](crvawb_param_s& p) {
    const float thr[4][2] = {{0.8f, 4}, {2, 40}, {20, 360}, {200, 999}};
    std::memcpy(p.scene_thr, thr, sizeof(thr));
    crvawb_level_param_s& lv = p.level;
    const uint16_t num[4] = {0, 0, 1000, 400}, sum[4] = {0, 0, 100, 40}, num2[4] = {0, 0, 3, 64},
                   sum2[4] = {0, 0, 20, 10};
    std::memcpy(lv.wp_num_thr_lut, num, sizeof(num));
    std::memcpy(lv.wp_sum_thr_lut, sum, sizeof(sum));
    std::memcpy(lv.wp_num_thr2_lut, num2, sizeof(num2));
    std::memcpy(lv.wp_sum_thr2_lut, sum2, sizeof(sum2));
    const uint8_t gate[4] = {0, 0, 3, 9}, high[4] = {0, 60, 90, 77}, low[4] = {0, 30, 0, 0};
    std::memcpy(lv.wp_weight_gate_lut, gate, 4);
    std::memcpy(lv.wp_thr_high_max_lut, high, 4);
    std::memcpy(lv.wp_thr_low_max_lut, low, 4);
    const uint8_t floor[4] = {0, 10, 20, 30}, c2[4] = {0, 0, 100, 40}, tier[4] = {0, 0, 200, 50};
    std::memcpy(lv.wp_weight_floor_lut, floor, 4);
    std::memcpy(lv.wp_collect2_level_lut, c2, 4);
    std::memcpy(lv.wp_low_tier_gain_lut, tier, 4);
    p.luma_weight_num = 16;
    for (int k = 0; k < 4; ++k)
      for (int i = 0; i < 64; ++i) p.luma_weight_lut[k][i] = uint8_t(k == 1 ? 0 : 10 * k + i % 8);
    p.ls_remove_num = 2;
    for (int i = 0; i < 5; ++i)
      for (int k = 0; k < 4; ++k) p.wb_adj_lut[i].adj[k] = {uint32_t(k == 1 ? 0 : 1000 * k + i), uint32_t(5000 + i)};
  });
  CorvAWBClass& a = e->awb;
  SetGrid(a, 32, 24);
  a.wp_weight_max = 16;
  a.frame_cnt = 100;
  a.ls_max_index[0] = a.ls_max_index[1] = 0;
  ASSERT_GE(a.ls_num, 1u);
  for (int k = 0; k < 4; ++k) {
    a.ls_curve[0].weight[k] = uint8_t(k == 1 ? 0 : 40 * k);
    a.ls_curve[0].wb_offset[k] = {0u, uint32_t(k == 1 ? 0 : 3000 + k)};
  }
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 4; ++k) a.ls_remove[i].weight[k] = uint8_t(k == 1 ? 0 : 20 * k + i);

  // State 3 alone.
  std::memset(a.luma_weight, 99, sizeof(a.luma_weight));
  a.ls_remove_weight[2] = 99;
  a.CrvAwb_SceneSmooth(1, 1000.0f, 3);
  EXPECT_EQ(a.wp_num_thr, 300u);   // 400 * 768 >> 10
  EXPECT_EQ(a.wp_sum_thr, 480u);   // 40 * 16 * 768 >> 10
  EXPECT_EQ(a.wp_num_thr2, 48u);   // 64 * 768 >> 10
  EXPECT_EQ(a.wp_sum_thr2, 120u);  // 10 * 16 * 768 >> 10
  EXPECT_EQ(a.wp_weight_gate, 9);
  EXPECT_EQ(a.wp_thr_high_max, 77);
  EXPECT_EQ(a.wp_thr_low_max, 77);  // its own entry is 0
  EXPECT_EQ(a.wp_weight_floor, 30);
  EXPECT_EQ(a.wp_collect2_level, 40);
  EXPECT_EQ(a.wp_low_tier_gain, 50);
  EXPECT_EQ(a.ls_point_weight[0], 120u);
  EXPECT_EQ(a.ls_point_offset[0].rg, 4096u);
  EXPECT_EQ(a.ls_point_offset[0].bg, 3003u);
  EXPECT_EQ(a.ls_remove_weight[0], 60u);
  EXPECT_EQ(a.ls_remove_weight[1], 61u);
  EXPECT_EQ(a.ls_remove_weight[2], 99u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(a.adj_gain[i].rg, uint32_t(3000 + i)) << i;
    EXPECT_EQ(a.adj_gain[i].bg, uint32_t(5000 + i)) << i;
  }
  for (int i = 0; i < 64; ++i) EXPECT_EQ(a.luma_weight[i], i < 16 ? 30 + i % 8 : 99) << i;

  // States 1 and 2 blended, state 1's values 0: x2 * 341 + 512 >> 10.
  a.CrvAwb_SceneSmooth(1, 10.0f, 1);
  EXPECT_EQ(a.wp_num_thr, 249u);   // blend 333, then * 768 >> 10
  EXPECT_EQ(a.wp_sum_thr, 396u);   // blend 33, then * 16 * 768 >> 10
  EXPECT_EQ(a.wp_num_thr2, 0u);    // blend 1, then * 768 >> 10
  EXPECT_EQ(a.wp_sum_thr2, 84u);   // blend 7, then * 16 * 768 >> 10
  EXPECT_EQ(a.wp_weight_gate, 1);  // 3 * 341 + 512 >> 10: rounded up
  EXPECT_EQ(a.wp_thr_high_max, 70);
  EXPECT_EQ(a.wp_thr_low_max, 20);
  EXPECT_EQ(a.wp_weight_floor, 13);
  EXPECT_EQ(a.wp_collect2_level, 33);
  EXPECT_EQ(a.wp_low_tier_gain, 67);
  EXPECT_EQ(a.ls_point_weight[0], 27u);
  EXPECT_EQ(a.ls_point_offset[0].rg, 4096u);
  EXPECT_EQ(a.ls_point_offset[0].bg, 1000u);
  EXPECT_EQ(a.ls_remove_weight[0], 13u);
  EXPECT_EQ(a.ls_remove_weight[1], 14u);
  EXPECT_EQ(a.adj_gain[0].rg, 666u);
  EXPECT_EQ(a.adj_gain[0].bg, 5000u);
  EXPECT_EQ(a.luma_weight[0], 7);
  EXPECT_EQ(a.luma_weight[7], 9);
  EXPECT_EQ(a.luma_weight[16], 99);
}

// The state moves only when the EV is strictly past a threshold.
TEST(AwbScene, DecisionAtTheThresholdsKeepsTheState) {
  auto e = Started();
  CorvAWBClass& a = e->awb;
  const float thr[4][2] = {{0.8f, 4}, {2, 40}, {20, 360}, {200, 999}};
  std::memcpy(e->rec.scene_thr, thr, sizeof(thr));
  const struct {
    uint8_t from;
    float ev;
    uint8_t to;
  } cases[] = {{0, 4, 0}, {0, 4.01f, 1}, {1, 2, 1}, {1, 1.99f, 0}, {1, 40, 1}, {1, 40.01f, 2},
               {2, 20, 2}, {2, 19.99f, 1}, {2, 360, 2}, {2, 360.5f, 3}, {3, 200, 3}, {3, 199.9f, 2}, {3, 5000, 3}};
  for (const auto& c : cases) {
    a.scene_state = c.from;
    EXPECT_EQ(a.CrvAwb_SceneDecision(c.ev), c.to) << int(c.from) << " " << c.ev;
    EXPECT_EQ(a.scene_state, c.to);
  }
}

// ----------------------------------------------------------- special scenes

void SkyRegion(crvawb_param_s& p) {
  crvawb_special_region_s& r = p.special_scene.wb_region;
  r.enable = 1;
  r.in_range_cnt_thr = 100;
  r.slope_a_min = r.slope_a_max = r.slope_b_min = r.slope_b_max = 0;
  r.offset_a_min = 0;
  r.offset_a_max = 100000;
  r.offset_b_min = 0;
  r.offset_b_max = 100000;
  r.rgain_min = 12000;
  r.rgain_max = 20800;
  r.bgain_min = 3200;
  r.bgain_max = 6000;
  r.luma_min = 10;
  r.luma_max = 63;
}

TEST(AwbSpecialScene, UniformSkyInTheUpperHalfIsFlagged) {
  auto e = Started(SkyRegion);
  CorvAWBClass& a = e->awb;
  SetGrid(a, 32, 24);
  ASSERT_EQ(a.CrvAwb_ProcessInit(), 0u);
  // Upper half: a uniform blue sky; lower half: gray ground.
  std::vector<crvwb_grids_val_s> tiles(768);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 32; ++x)
      tiles[y * 32 + x] = y < 12 ? crvwb_grids_val_s{16000, 0, 4500, 30, 0} : crvwb_grids_val_s{8321, 0, 8185, 30, 0};
  a.frame_cnt = 1000;  // past every detection interval
  ASSERT_EQ(a.CrvAwb_SpecialSceneDetect(0, tiles.data()), 0);
  EXPECT_EQ(a.special_inrange_num[0], 384u);
  EXPECT_GT(a.special_num[0], 200u);
  const auto* flags = static_cast<const uint8_t*>(a.special_flag_map.ptr);
  int upper = 0, lower = 0;
  for (int i = 0; i < 768; ++i) (i < 384 ? upper : lower) += flags[i];
  EXPECT_EQ(upper, int(a.special_num[0]));
  EXPECT_EQ(lower, 0);
  uint32_t cols = 0, rows = 0, count = 0;
  ASSERT_EQ(a.CrvAwb_SkySceneGetFlag(&cols, &rows, &count), 0);
  EXPECT_EQ(count, a.special_num[0]);
  EXPECT_EQ(cols, 32u);
  // A sky of noisy gains is no uniform area.
  auto f = Started(SkyRegion);
  SetGrid(f->awb, 32, 24);
  ASSERT_EQ(f->awb.CrvAwb_ProcessInit(), 0u);
  for (int i = 0; i < 384; ++i) tiles[i].rg = (i % 2) ? 13000 : 20000;
  f->awb.frame_cnt = 1000;
  f->awb.CrvAwb_SpecialSceneDetect(0, tiles.data());
  EXPECT_EQ(f->awb.special_num[0], 0u);
  // Disabled: nothing to report.
  auto g = Started([](crvawb_param_s& p) { p.special_scene.enable = 0; });
  EXPECT_EQ(g->awb.CrvAwb_SkySceneGetFlag(&cols, &rows, &count), -1);
  EXPECT_EQ(g->awb.CrvAwb_SpecialSceneDetect(0, tiles.data()), -1);
}

// Luma uniformity: each kind of tile against its own neighbours. On a 3 x 3
// grid of luma 20 one tile is flagged and two of its neighbours are set to
// 10 and 30, so only the right neighbours sum to 60 (interior: 80); with
// lo = hi = 512 the limits are 1024 inside, 768 on an edge and 512 at a
// corner, so h = sum * 256 / 20 meets them exactly. The top-right corner is
// never tested: it keeps its flag uncounted.
TEST(AwbSpecialScene, LumaUniformityTakesEachTilesOwnNeighbours) {
  auto e = Started([](crvawb_param_s& p) {
    p.special_scene.uniform.y_ratio_min = 512;
    p.special_scene.uniform.y_ratio_max = 512;
  });
  CorvAWBClass& a = e->awb;
  struct Tile {
    int x, y;
  };
  const struct {
    const char* name;
    Tile tile, low, high;
    uint32_t counted;
  } cases[] = {
      {"interior", {1, 1}, {0, 1}, {2, 1}, 1},     {"interior vertical", {1, 1}, {1, 0}, {1, 2}, 1},
      {"top row", {1, 0}, {0, 0}, {2, 0}, 1},      {"top row below", {1, 0}, {0, 0}, {1, 1}, 1},
      {"bottom row", {1, 2}, {0, 2}, {1, 1}, 1},   {"left column", {0, 1}, {0, 0}, {1, 1}, 1},
      {"left column below", {0, 1}, {0, 2}, {1, 1}, 1}, {"right column", {2, 1}, {2, 0}, {1, 1}, 1},
      {"right column below", {2, 1}, {2, 2}, {1, 1}, 1}, {"top-left", {0, 0}, {1, 0}, {0, 1}, 1},
      {"bottom-right", {2, 2}, {1, 2}, {2, 1}, 1}, {"top-right", {2, 0}, {1, 0}, {2, 1}, 0},
  };
  for (const auto& c : cases) {
    std::vector<crvwb_grids_val_s> tiles(9, crvwb_grids_val_s{4096, 0, 4096, 20, 0});
    tiles[c.low.y * 3 + c.low.x].luma = 10;
    tiles[c.high.y * 3 + c.high.x].luma = 30;
    uint8_t flags[9] = {};
    flags[c.tile.y * 3 + c.tile.x] = 1;
    EXPECT_EQ(a.CrvAwb_SpecialSceneLumaUniformDet(0, tiles.data(), flags, 3, 3), c.counted) << c.name;
    const bool kept = c.counted == 1 || (c.tile.x == 2 && c.tile.y == 0);
    EXPECT_EQ(flags[c.tile.y * 3 + c.tile.x], kept ? 1 : 0) << c.name;
  }
  // A black tile has no ratio to its neighbours: unflagged, not counted.
  std::vector<crvwb_grids_val_s> tiles(9, crvwb_grids_val_s{4096, 0, 4096, 20, 0});
  tiles[4].luma = 0;
  uint8_t flags[9] = {0, 0, 0, 0, 1, 0, 0, 0, 0};
  EXPECT_EQ(a.CrvAwb_SpecialSceneLumaUniformDet(0, tiles.data(), flags, 3, 3), 0u);
  EXPECT_EQ(flags[4], 0);
  // A 2 x 2 grid has only its two tested corners, each against two
  // neighbours: 40 * 256 / 20 = 512.
  std::vector<crvwb_grids_val_s> small(4, crvwb_grids_val_s{4096, 0, 4096, 20, 0});
  uint8_t all[4] = {1, 1, 1, 1};
  EXPECT_EQ(a.CrvAwb_SpecialSceneLumaUniformDet(0, small.data(), all, 2, 2), 2u);
  small[1].luma = 21;  // the top-left corner's sum is 41: past the limit
  EXPECT_EQ(a.CrvAwb_SpecialSceneLumaUniformDet(0, small.data(), all, 2, 2), 0u);
  EXPECT_EQ(all[0], 0);
  EXPECT_EQ(all[1], 1);
  EXPECT_EQ(all[2], 1);
  uint8_t again[4] = {1, 1, 1, 1};
  EXPECT_EQ(a.CrvAwb_SpecialSceneLumaUniformDet(0, nullptr, again, 2, 2), 0u);  // no statistics
}

// Gain uniformity, red and blue: each kind of tile against the mean of its
// own neighbours. On a 3 x 3 grid of gains 4096 one tile is flagged and one
// other raised by 80; with a squared-distance limit of 100, a raised
// neighbour of a four-neighbour mean moves it by 20 and of a two-neighbour
// mean by 40, both past the limit; a raised tile that is no neighbour
// leaves the mean. The top-left tile is tested twice (top row and left
// column) and counted twice.
TEST(AwbSpecialScene, GainUniformityTakesEachTilesOwnNeighbours) {
  auto e = Started([](crvawb_param_s& p) {
    p.special_scene.uniform.rgain_distance_thr = 100;
    p.special_scene.uniform.bgain_distance_thr = 100;
  });
  CorvAWBClass& a = e->awb;
  struct Tile {
    int x, y;
  };
  const struct {
    const char* name;
    Tile tile, raised;
    uint32_t counted;
  } cases[] = {
      {"interior left", {1, 1}, {0, 1}, 0},       {"interior above", {1, 1}, {1, 0}, 0},
      {"interior right", {1, 1}, {2, 1}, 0},      {"interior below", {1, 1}, {1, 2}, 0},
      {"interior corner", {1, 1}, {0, 0}, 1},     {"top row below", {1, 0}, {1, 1}, 0},
      {"top row left", {1, 0}, {0, 0}, 1},        {"top-left right", {0, 0}, {1, 0}, 0},
      {"top-left far", {0, 0}, {2, 2}, 2},        {"bottom row right", {1, 2}, {2, 2}, 0},
      {"bottom row left", {1, 2}, {0, 2}, 1},     {"left column below", {0, 1}, {0, 2}, 0},
      {"left column above", {0, 1}, {0, 0}, 1},   {"right column below", {2, 1}, {2, 2}, 0},
      {"right column above", {2, 1}, {2, 0}, 1},  {"bottom-right above", {2, 2}, {2, 1}, 0},
      {"bottom-left above", {0, 2}, {0, 1}, 0},   {"top-right left", {2, 0}, {1, 0}, 0},
      {"top-right below", {2, 0}, {2, 1}, 0},
  };
  for (const bool red : {true, false}) {
    for (const auto& c : cases) {
      std::vector<crvwb_grids_val_s> tiles(9, crvwb_grids_val_s{4096, 0, 4096, 20, 0});
      crvwb_grids_val_s& r = tiles[c.raised.y * 3 + c.raised.x];
      (red ? r.rg : r.bg) += 80;
      uint8_t flags[9] = {};
      flags[c.tile.y * 3 + c.tile.x] = 1;
      const uint32_t n = red ? a.CrvAwb_SpecialSceneRgainUniformDet(0, tiles.data(), flags, 3, 3)
                             : a.CrvAwb_SpecialSceneBgainUniformDet(0, tiles.data(), flags, 3, 3);
      EXPECT_EQ(n, c.counted) << c.name << (red ? " red" : " blue");
      EXPECT_EQ(flags[c.tile.y * 3 + c.tile.x], c.counted > 0 ? 1 : 0) << c.name << (red ? " red" : " blue");
    }
  }
}

// Big grids: every 2 x 2 window of regions, from the first row and column,
// whose flagged tiles exceed the threshold keeps its tiles; windows that
// overlap share their regions.
TEST(AwbSpecialScene, BigGridWindowsStartAtTheFirstRegion) {
  auto e = Started([](crvawb_param_s& p) {
    p.special_scene.big_grids.region_width = 1;
    p.special_scene.big_grids.region_height = 1;
    p.special_scene.big_grids.region_cnt_thr = 3;
  });
  CorvAWBClass& a = e->awb;
  SetGrid(a, 4, 3);
  ASSERT_EQ(a.CrvAwb_ProcessInit(), 0u);
  const struct {
    const char* name;
    uint8_t in[12];
    uint8_t out[12];
  } cases[] = {
      {"top-left window", {1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, {1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}},
      {"bottom-right window", {0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 1}, {0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 1}},
      {"three of four", {1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      // The window of rows 1 and 2 holds four; the top-left tile's region
      // is in no full window.
      {"left column", {1, 0, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0}, {0, 0, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0}},
  };
  for (const auto& c : cases) {
    uint8_t out[12];
    std::memset(out, 7, sizeof(out));
    int want = 0;
    for (uint8_t v : c.out) want += v;
    EXPECT_EQ(a.CrvAwb_SpecialSceneBigGridsDet(0, nullptr, const_cast<uint8_t*>(c.in), out, 4, 3), want) << c.name;
    for (int i = 0; i < 12; ++i) EXPECT_EQ(out[i], c.out[i]) << c.name << " tile " << i;
  }
  // Without its flag maps, or before the region maps exist, nothing is counted.
  uint8_t in[12] = {1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(a.CrvAwb_SpecialSceneBigGridsDet(0, nullptr, in, nullptr, 4, 3), -1);
  EXPECT_EQ(a.CrvAwb_SpecialSceneBigGridsDet(0, nullptr, nullptr, in, 4, 3), -1);
  auto fresh = Started();
  uint8_t out[12] = {};
  EXPECT_EQ(fresh->awb.CrvAwb_SpecialSceneBigGridsDet(0, nullptr, in, out, 4, 3), -1);
}

// A detection that stops early leaves the five counts of the last one
// cleared, and a switched-off detection reports -1 and leaves the flags as
// they were, also with its maps in place.
TEST(AwbSpecialScene, CountsClearedBeforeEachDetectionAndOffMeansOff) {
  auto e = Started(SkyRegion);
  CorvAWBClass& a = e->awb;
  SetGrid(a, 32, 24);
  ASSERT_EQ(a.CrvAwb_ProcessInit(), 0u);
  std::vector<crvwb_grids_val_s> sky(768), ground(768, crvwb_grids_val_s{8321, 0, 8185, 30, 0});
  for (int i = 0; i < 768; ++i) sky[i] = i < 384 ? crvwb_grids_val_s{16000, 0, 4500, 30, 0} : ground[i];
  a.frame_cnt = 1000;
  ASSERT_EQ(a.CrvAwb_SpecialSceneDetect(0, sky.data()), 0);
  ASSERT_GT(a.special_num[0], 0u);
  ASSERT_GT(a.special_rgain_num[0] + a.special_bgain_num[0] + a.special_luma_num[0], 0u);
  // Past the longest interval: ground alone is not in range, the detection
  // stops at the candidates.
  a.frame_cnt = 100000;
  ASSERT_EQ(a.CrvAwb_SpecialSceneDetect(0, ground.data()), 0);
  EXPECT_EQ(a.special_inrange_num[0], 0u);
  EXPECT_EQ(a.special_rgain_num[0], 0u);
  EXPECT_EQ(a.special_bgain_num[0], 0u);
  EXPECT_EQ(a.special_luma_num[0], 0u);
  EXPECT_EQ(a.special_num[0], 0u);

  // Switched off after the maps were made.
  // A sky of noisy blue gains is no uniform area either: the blue test
  // runs when it is switched on and stops the detection.
  auto noisy = Started(SkyRegion);
  SetGrid(noisy->awb, 32, 24);
  ASSERT_EQ(noisy->awb.CrvAwb_ProcessInit(), 0u);
  ASSERT_NE(noisy->rec.special_scene.uniform.bgain_enable, 0);
  std::vector<crvwb_grids_val_s> blotchy = sky;
  for (int i = 0; i < 384; ++i) blotchy[i].bg = (i % 2) ? 3300 : 5900;
  noisy->awb.frame_cnt = 1000;
  ASSERT_EQ(noisy->awb.CrvAwb_SpecialSceneDetect(0, blotchy.data()), 0);
  EXPECT_GT(noisy->awb.special_rgain_num[0], 0u);
  EXPECT_LT(noisy->awb.special_bgain_num[0], noisy->rec.special_scene.uniform.bgain_cnt_thr);
  EXPECT_EQ(noisy->awb.special_num[0], 0u);

  auto off = Started(SkyRegion);
  CorvAWBClass& b = off->awb;
  SetGrid(b, 32, 24);
  ASSERT_EQ(b.CrvAwb_ProcessInit(), 0u);
  off->rec.special_scene.enable = 0;
  ASSERT_NE(b.special_cand_map.ptr, nullptr);
  ASSERT_NE(b.special_flag_map.ptr, nullptr);
  b.frame_cnt = 1000;
  EXPECT_EQ(b.CrvAwb_SpecialSceneDetect(0, sky.data()), -1);
  const auto* flags = static_cast<const uint8_t*>(b.special_flag_map.ptr);
  int set = 0;
  for (int i = 0; i < 768; ++i) set += flags[i];
  EXPECT_EQ(set, 0);
  EXPECT_EQ(b.special_inrange_num[0], 0u);
}

// The gray-world gain's region: every bound inclusive, the B lines too
// (the tiles' own test keeps them exclusive), and a line below zero at the
// gain is a bound of nearly 2^32. Region: rg and bg 1000..5000, A from the
// line 2000 to the line rg, B from rg / 2 to 4000.
TEST(AwbSpecialScene, GlobalRegionIsInclusiveAndReportsTheFlagMap) {
  auto e = Started([](crvawb_param_s& p) {
    crvawb_special_region_s& r = p.special_scene.global_region;
    r.rgain_min = r.bgain_min = 1000;
    r.rgain_max = r.bgain_max = 5000;
    r.slope_a_min = 0;
    r.offset_a_min = 2000;
    r.slope_a_max = 1.0f;
    r.offset_a_max = 0;
    r.slope_b_min = 0.5f;
    r.offset_b_min = 0;
    r.slope_b_max = 0;
    r.offset_b_max = 4000;
  });
  CorvAWBClass& a = e->awb;
  const struct {
    uint32_t rg, bg, in;
  } cases[] = {
      {3000, 2500, 1}, {3000, 3000, 1},  // on the A upper line
      {3000, 3001, 0}, {4400, 2200, 1},  // on the B lower line
      {4400, 2199, 0}, {4500, 4000, 1},  // on the B upper line
      {4500, 4001, 0}, {3000, 1999, 0},  // below the A lower line
      {5000, 2500, 1}, {5001, 2500, 0},  // the red range
      {1000, 1000, 0},                   // in both ranges, below the A lower line
  };
  for (const auto& c : cases) {
    crvwb_gain_s g{c.rg, c.bg};
    EXPECT_EQ(a.CrvAwb_SpecialGlobalWbInRangeDet(&g), c.in) << c.rg << ", " << c.bg;
    EXPECT_EQ(g.rg, c.rg);
    EXPECT_EQ(g.bg, c.bg);
  }
  crvwb_gain_s g{3000, 2500};
  e->rec.special_scene.global_region.offset_a_max = -10000;  // -7000 at rg 3000
  EXPECT_EQ(a.CrvAwb_SpecialGlobalWbInRangeDet(&g), 1u);
  e->rec.special_scene.global_region.offset_a_max = 0;
  e->rec.special_scene.global_region.slope_a_max = 0.5f;  // 1500 at rg 3000
  EXPECT_EQ(a.CrvAwb_SpecialGlobalWbInRangeDet(&g), 0u);

  // The flag report hands out the map, the grid and the channels' mean count.
  SetGrid(a, 32, 24);
  ASSERT_EQ(a.CrvAwb_ProcessInit(), 0u);
  a.special_num_avg = 77;
  uint8_t* map = nullptr;
  uint32_t cols = 0, rows = 0, count = 0;
  ASSERT_EQ(a.CrvAwb_SpecialSceneGetFlag(0, &map, &cols, &rows, &count), 0);
  EXPECT_EQ(map, a.special_flag_map.ptr);
  EXPECT_EQ(cols, 32u);
  EXPECT_EQ(rows, 24u);
  EXPECT_EQ(count, 77u);
  e->rec.special_scene.enable = 0;
  EXPECT_EQ(a.CrvAwb_SpecialSceneGetFlag(0, &map, &cols, &rows, &count), -1);

  // A grid of one row or one column has no neighbours to compare: the gain
  // uniformity counts nothing and keeps the flags.
  std::vector<crvwb_grids_val_s> line(4, crvwb_grids_val_s{4096, 0, 4096, 20, 0});
  uint8_t flags[4] = {1, 1, 1, 1};
  EXPECT_EQ(a.CrvAwb_SpecialSceneRgainUniformDet(0, line.data(), flags, 4, 1), 0u);
  EXPECT_EQ(a.CrvAwb_SpecialSceneBgainUniformDet(0, line.data(), flags, 1, 4), 0u);
  EXPECT_EQ(std::vector<uint8_t>(flags, flags + 4), (std::vector<uint8_t>{1, 1, 1, 1}));
}

TEST(AwbFrames, StageSlicesAndRegionAverages) {
  auto e = Started();
  CorvAWBClass& a = e->awb;
  SetGrid(a, 32, 24);
  a.frame_skip = 2;
  a.stage_rows = a.stage_cols = 1;
  struct Case {
    uint8_t f;
    uint16_t first, last;
  } cases[] = {{0, 0, 8}, {1, 8, 16}, {2, 16, 24}};
  for (const Case& c : cases) {
    uint8_t cs = 0, rs = 0;
    uint16_t first = 0, last = 0;
    a.CrvAwb_GetCalcStageParam(1, c.f, 0, 0, &cs, &rs, &first, &last);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(last, c.last);
    EXPECT_EQ(cs, 1);
  }
  uint8_t cs = 0, rs = 0;
  uint16_t first = 0, last = 0;
  a.CrvAwb_GetCalcStageParam(0, 1, 1, 0, &cs, &rs, &first, &last);
  EXPECT_EQ(first, 9);
  EXPECT_EQ(cs, 2);
  a.CrvAwb_SetStatChnoCount(2);
  EXPECT_EQ(a.CrvAwb_GetNextChno(0), 1u);
  EXPECT_EQ(a.CrvAwb_GetNextChno(1), 0u);
  a.CrvAwb_SetStatChnoCount(1);
  ASSERT_EQ(a.CrvAwb_ProcessInit(), 0u);
  uint8_t map[768];
  std::memset(map, 1, sizeof(map));
  a.CrvAwb_SetWhitePointGainAvgUpdate(0, map, 0, 5, 31, 4, 10);
  a.CrvAwb_WhitePointGainAvgCalc();
  EXPECT_EQ(a.CrvAwb_GetWhitePointGainAvgValue(0), (uint64_t(4096) << 32) | 4096u);
  EXPECT_EQ(a.wp_avg_region[0].weight_sum, 0u);
  EXPECT_EQ(a.wp_avg_region[0].update, 0);
  EXPECT_EQ(a.CrvAwb_GetWhitePointType(uint16_t(a.ls_num)), -1);
  // The status record keeps the bits it does not own.
  uint8_t eof[28];
  std::memset(eof, 0xFF, sizeof(eof));
  a.curr_gain = {8000, 6000};
  ASSERT_EQ(a.CrvAwb_GetEofInfo(eof), 0u);
  EXPECT_EQ(eof[0], 0xFF);
  EXPECT_EQ(eof[5], 0xFF);
  uint32_t w8;
  std::memcpy(&w8, eof + 8, 4);
  EXPECT_EQ(w8 & 0x1FFF, 1000u);
  EXPECT_EQ((w8 >> 13) & 0x1FFF, 750u);
  EXPECT_EQ(w8 >> 26, 0x3Fu);
}

// ------------------------------------------------------------- debug tools

TEST(AwbDebug, CommandsAndSimulationText) {
  auto e = Started();
  CorvAWBClass& a = e->awb;
  auto run = [&](std::vector<std::string> words) {
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    return a.CrvAwb_SetDebug(0, static_cast<uint32_t>(argv.size()), argv.data());
  };
  a.dbg_level = 0;
  a.dbg_force_word = 0;
  a.dbg_save_file = 0;
  EXPECT_EQ(run({"set", "3", "10", "5"}), 0u);
  EXPECT_EQ(a.dbg_print_mask, 3);
  EXPECT_EQ(a.dbg_intvl, 10);
  EXPECT_EQ(a.dbg_print_cnt, 6);
  EXPECT_EQ(a.debug_enable, 0);
  a.dbg_print_mask = 0xFF;
  EXPECT_EQ(run({"clr", "17"}), 0u);
  EXPECT_EQ(a.dbg_print_mask, 0xFD);
  EXPECT_EQ(run({"test", "1", "2", "3", "4", "5", "6", "7", "8", "9"}), 0u);
  EXPECT_EQ(a.test_scale, 20);
  EXPECT_EQ(a.test_limit, 100);
  EXPECT_EQ(run({"nonsense", "1"}), 0xFFFFFFFFu);
  EXPECT_EQ(run({"set"}), 0xFFFFFFFFu);
  // A missing command word is refused, not read.
  char one[] = "1";
  char* no_word[] = {nullptr, one};
  EXPECT_EQ(a.CrvAwb_SetDebug(0, 2, no_word), 0xFFFFFFFFu);
  // The file layer opens nothing, but the description is written first.
  EXPECT_EQ(a.CrvAwb_LoadSimulationData(12.5f, 2, 1, "/nonexistent"), 0xFFFFFFFFu);
  EXPECT_EQ(a.sim_info.cols, 2);
  EXPECT_FLOAT_EQ(a.sim_info.ev, 12.5f);
  const std::string text = "R:\n100 200\nB: 300 400\nY:\n7 8\n9";
  a.CrvAwb_ParseSimulationText(text.data(), text.size());
  EXPECT_EQ(a.sim_stat0[0].rg, 100u);
  EXPECT_EQ(a.sim_stat0[1].rg, 200u);
  EXPECT_EQ(a.sim_stat0[1].bg, 400u);
  EXPECT_EQ(a.sim_stat0[0].luma, 7u);
  EXPECT_EQ(a.sim_stat1[0].rg, 0u);  // a one-character token at the very end is a delimiter
  // A short token after a long one reads as itself, also at the very end.
  const std::string tail = "1234567 89";
  a.CrvAwb_ParseSimulationText(tail.data(), tail.size());
  EXPECT_EQ(a.sim_stat0[0].rg, 1234567u);
  EXPECT_EQ(a.sim_stat0[1].rg, 89u);
}

TEST(AwbDebug, GainRangeStatisticsOfTheFirstDump) {
  auto e = Started();
  CorvAWBClass& a = e->awb;
  SetGrid(a, 32, 24);
  ASSERT_EQ(a.CrvAwb_ProcessInit(), 0u);
  auto* t = static_cast<crvwb_grids_val_s*>(a.wp_tiles.ptr);
  for (int i = 0; i < 768; ++i) t[i] = {i < 192 ? 1000u : 6000u, 0, 5000u, 30, 0};
  a.curr_gain = {4096, 4096};
  ASSERT_EQ(a.CrvAwb_DebugDumpStage1(0, 1), 0u);
  EXPECT_FLOAT_EQ(a.sum_ratio_r, 0.25f);  // a quarter below the red threshold
  EXPECT_FLOAT_EQ(a.curr_ratio[1].r, 0.0f);
  EXPECT_FLOAT_EQ(a.curr_ratio[4].r, 0.25f);
  EXPECT_FLOAT_EQ(a.sum_ratio_b, 0.0f);
  float* r = a.CrvAwb_GetCurrRatio_R();
  ASSERT_NE(r, nullptr);
  EXPECT_FLOAT_EQ(r[4], 0.25f);
  std::free(r);
  EXPECT_EQ(a.dbg_print_mask & 0x8000, 0);
}

// The gain sweep's first steps from gains of 4096 with the preset scale 20
// and limit 100: both start 875 below (((100 * 4096 * 20) >> 12) * 7 >> 4),
// at 3221; red climbs by 5 counts a step, 4 * ((count * 20 * 3221) >> 12) / 3
// above the start, blue waits at 0 counts.
TEST(AwbDebug, GainSweepStartsBelowTheGainAndClimbsInRed) {
  auto e = Started();
  CorvAWBClass& a = e->awb;
  a.test_enable = 1;
  a.test_rg = a.test_bg = 0;
  a.test_scale = 20;
  a.test_limit = 100;
  const uint32_t want_rg[3] = {3325, 3430, 3534};  // counts 5, 10, 15
  for (int k = 0; k < 3; ++k) {
    uint32_t rg = 0, bg = 0;
    ASSERT_EQ(a.CrvAwb_DebugTest(crvwb_gain_s{4096, 4096}, &rg, &bg), 0u);
    EXPECT_EQ(a.test_rg, 3221) << k;
    EXPECT_EQ(a.test_bg, 3221) << k;
    EXPECT_EQ(rg, want_rg[k]) << k;
    EXPECT_EQ(bg, 3221u) << k;
  }
}

// The debug settings take the record's start value for the save-file
// status only during the first four frames.
// The save buffers: once the current one holds 51,200 characters it goes
// to the debug-file writer and the next one starts zeroed, all 61,440
// characters of it, also when it held an earlier round's text. With two
// statistics channels there are eight buffers, used in turn.
TEST(AwbDebug, AFullSaveBufferGoesOutAndTheNextStartsEmpty) {
  auto e = Started();
  CorvAWBClass& a = e->awb;
  constexpr size_t kBuf = 61440;
  a.stat_chno_count = 2;
  e->rec.dbg_save_start_frame = 0;
  a.frame_cnt = 1;
  std::string text(25999, 'x');
  std::vector<uint8_t> order;
  for (int flush = 0; flush < 10; ++flush) {
    const uint8_t at = a.dbg_save_idx;
    // Two texts of 26,000 characters with their separators: the second
    // call passes 51,200 and hands the buffer on.
    ASSERT_EQ(a.CrvAwb_Debug_SaveFile(text.data()), 0u);
    ASSERT_EQ(a.dbg_save_idx, at) << "flush " << flush;
    ASSERT_EQ(a.CrvAwb_Debug_SaveFile(text.data()), 0u);
    order.push_back(a.dbg_save_idx);
    ASSERT_NE(a.buf_savefile, nullptr);
    const char* next = a.buf_savefile + size_t(a.dbg_save_idx) * kBuf;
    EXPECT_TRUE(std::all_of(next, next + kBuf, [](char ch) { return ch == 0; })) << "flush " << flush;
  }
  EXPECT_EQ(order, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 0, 1, 2}));
}

TEST(AwbDebug, SettingInitTakesTheStartValueInTheFirstFrames) {
  auto e = Started([](crvawb_param_s& p) { p.dbg_save_file_init = 2; });
  CorvAWBClass& a = e->awb;
  for (const uint32_t frame : {0u, 4u, 5u, 100u}) {
    a.frame_cnt = frame;
    a.dbg_save_file = 7;
    ASSERT_EQ(a.CrvAwb_DebugSettingInit(), 0u);
    EXPECT_EQ(a.dbg_save_file, frame <= 4 ? 2 : 7) << frame;
    EXPECT_EQ(a.debug_enable, 1) << frame;
  }
}

TEST(AwbDebug, DumpScheduleRotatesThroughItsStages) {
  auto e = Started([](crvawb_param_s& p) { p.ae_params.algo_log_enable = 1; });
  auto block = Block(std::string(kSkimage) + "camera.png", 8321, 8185);
  FrameRun r;
  // Frames with every log line on still converge.
  Frames(e->awb, block.get(), 100.0f, 6, r);
  CorvAWBClass& a = e->awb;
  a.dbg_stage = 0;
  const uint8_t want[] = {1, 2, 0, 1};
  for (uint8_t w : want) {
    ASSERT_EQ(a.CrvAwb_DbgInfoDumpCheck(0), 0u);
    EXPECT_EQ(a.dbg_stage, w);
    EXPECT_EQ(a.dbg_dump_mode, 0);
    EXPECT_EQ(a.dbg_print_mask & 0x8000, 0);
  }
}

TEST(AwbEngine, TwoEnginesInTwoThreadsAgree) {
  const std::string png = std::string(kSkimage) + "coffee.png";
  auto run = [&](crvwb_gain_s* out) {
    auto e = Started();
    SetGrid(e->awb, 32, 24);
    ASSERT_EQ(e->awb.CrvAwb_ProcessInit(), 0u);
    auto tiles = Tiles(png, 0.9, 1.2);
    for (int i = 0; i < 20; ++i) *out = GrayWorld(e->awb, tiles);
  };
  crvwb_gain_s a{}, b{}, c{};
  std::thread t1(run, &a);
  std::thread t2(run, &b);
  t1.join();
  t2.join();
  run(&c);
  EXPECT_EQ(a.rg, c.rg);
  EXPECT_EQ(b.rg, c.rg);
  EXPECT_EQ(b.bg, c.bg);
}

// Statistics that come in through the API are prepared on calculation
// frames, on the full-search frames after a start and in fast convergence
// only; tiles from the ISP are prepared on every frame.
TEST(AwbFrames, ApiStatisticsArePreparedOnlyOnCalculationFrames) {
  auto e = Started();
  CorvAWBClass& a = e->awb;
  auto block = Block(std::string(kSkimage) + "camera.png", 8321, 8185);
  _CrvUti_Fov_Attr_t fov{};
  for (uint32_t& w : fov.attr) w = 0x80000C;
  e->rec.init_full_frames = 10;
  struct Case {
    const char* what;
    uint8_t from_api;
    uint32_t frame, calc;
    uint8_t conver, fast;
    bool prepared;
  } cases[] = {
      {"api, between calculations", 1, 50, 40, 0, 0, false},
      {"api, calculation frame", 1, 50, 50, 0, 0, true},
      {"api, full-search frame", 1, 5, 2, 0, 0, true},
      {"api, fast convergence", 1, 50, 40, 1, 1, true},
      {"api, converging but not fast", 1, 50, 40, 1, 0, false},
      {"isp, between calculations", 0, 50, 40, 0, 0, true},
  };
  for (const Case& c : cases) {
    e->rec.stat_data_from_api = c.from_api;
    a.frame_cnt = c.frame;
    a.calc_frame = c.calc;
    a.conver_mode = c.conver;
    a.fast_calc = c.fast;
    a.result_gain = {5111, 6222};
    a.stat_update[0] = 0;
    a.stat_addr[0] = nullptr;
    a.stat_chno_count = 2;
    a.CrvAwb_SetFovGroup(&fov);
    a.CrvAwb_CfaStat_Give(block.get());
    crvawb_args_s args{1, 2, 0, 0, 0};
    ASSERT_EQ(a.CrvAAA_Awb_AlgDataPrepare(0, 0, &args), 0u) << c.what;
    // The gains come back on every frame.
    EXPECT_EQ(args.rg, 5111u) << c.what;
    EXPECT_EQ(args.bg, 6222u) << c.what;
    EXPECT_EQ(a.stat_update[0], c.prepared ? 1 : 0) << c.what;
    EXPECT_EQ(a.stat_addr[0] != nullptr, c.prepared) << c.what;
    EXPECT_EQ(a.stat_chno_count, c.prepared ? 1 : 2) << c.what;
  }
}

// The stage queries: where the staged search stands and where it goes
// after a step, on a layout of 2 rows by 3 columns of stages.
TEST(AwbFrames, StageQueriesGiveTheCurrentAndTheNextPosition) {
  auto e = Started();
  CorvAWBClass& a = e->awb;
  a.stage_rows = 1;
  a.stage_cols = 2;
  struct Case {
    uint8_t full, done, frame, row, col;
    uint8_t want_frame, want_row, want_col;  // 77: not written
  } cases[] = {
      {1, 0, 2, 1, 1, 0, 0, 0},   {1, 1, 2, 1, 1, 0, 0, 0},   {0, 1, 2, 0, 0, 0, 77, 1},
      {0, 1, 2, 1, 1, 0, 77, 2},  {0, 1, 2, 0, 2, 0, 1, 0},   {0, 1, 2, 1, 2, 0, 0, 0},
      {0, 0, 2, 1, 1, 3, 1, 1},   {0, 0, 0, 0, 2, 1, 0, 2},
  };
  for (const Case& c : cases) {
    a.stage_frame = c.frame;
    a.stage_row = c.row;
    a.stage_col = c.col;
    uint8_t f = 77, r = 77, k = 77;
    ASSERT_EQ(a.CrvAwb_GetNextCalcStage(c.full, c.done, &f, &r, &k), 0);
    const std::string at = std::to_string(c.full) + "/" + std::to_string(c.done) + " at " +
                           std::to_string(c.frame) + "," + std::to_string(c.row) + "," + std::to_string(c.col);
    EXPECT_EQ(f, c.want_frame) << at;
    EXPECT_EQ(r, c.want_row) << at;
    EXPECT_EQ(k, c.want_col) << at;
    ASSERT_EQ(a.CrvAwb_GetCurrCalcStage(c.full, &f, &r, &k), 0);
    EXPECT_EQ(f, c.full == 1 ? 0 : c.frame) << at;
    EXPECT_EQ(r, c.full == 1 ? 0 : c.row) << at;
    EXPECT_EQ(k, c.full == 1 ? 0 : c.col) << at;
  }
  uint8_t f = 0, r = 0;
  EXPECT_EQ(a.CrvAwb_GetNextCalcStage(0, 1, &f, &r, nullptr), -1);
  EXPECT_EQ(a.CrvAwb_GetCurrCalcStage(0, nullptr, &r, &f), -1);
}

// In staged operation the debug dump is checked on the frame that closes a
// cycle (the last stage's result) and on every full-search frame, never on
// the other stages' frames.
TEST(AwbFrames, StagedFramesCheckTheDumpOnlyWhenACycleCloses) {
  auto e = Started([](crvawb_param_s& p) {
    Neutral(p);
    p.ae_params.algo_log_enable = 1;
    for (crvawb_fps_param_s& f : p.fps_param) {
      f.frame_skip_load = 0;
      f.stage_rows = 1;
      f.stage_cols = 1;
    }
  });
  CorvAWBClass& a = e->awb;
  auto block = Block(std::string(kSkimage) + "camera.png", kLights[1].rg, kLights[1].bg);
  FrameRun r;
  Frames(a, block.get(), 100.0f, 20, r);
  ASSERT_EQ(a.stage_rows, 1);
  ASSERT_EQ(a.stage_cols, 1);
  int closing = 0, other = 0;
  for (int i = 0; i < 60; ++i) {
    const bool fast = a.conver_mode == 1 && a.fast_calc == 1;
    const bool full = fast || a.frame_cnt + 1 < e->rec.init_full_frames;
    const bool due = !full && a.frame_cnt + 1 > a.calc_frame + a.frame_skip;
    const bool last = a.stage_row == a.stage_rows && a.stage_col == a.stage_cols;
    const uint8_t before = a.dbg_stage;
    Frames(a, block.get(), 100.0f, 1, r);
    const bool checked = a.dbg_stage != before;
    EXPECT_EQ(checked, full || (due && last)) << i << " full " << full << " due " << due << " last " << last;
    if (!full && due && last) ++closing;
    if (!full && !(due && last)) ++other;
  }
  // The run had cycles closing and frames in between.
  EXPECT_GE(closing, 3);
  EXPECT_GE(other, 9);
}

// The first frame after the work is set up again starts the stage results
// over: the first stage holds the given gains, the others nothing.
TEST(AwbFrames, SetUpFrameStartsTheStageResultsOver) {
  auto e = Started(NeutralOneStage);
  CorvAWBClass& a = e->awb;
  auto block = Block(std::string(kSkimage) + "camera.png", kLights[1].rg, kLights[1].bg);
  FrameRun r;
  Frames(a, block.get(), 100.0f, 30, r);
  for (int i = 0; i < 16; ++i) a.stage_gain[i] = {uint32_t(1000 + i), uint32_t(2000 + i)};
  a.process_init_done = 0;
  a.work_fresh = 0;
  const crvwb_gain_s given = a.result_gain;
  Frames(a, block.get(), 100.0f, 1, r);
  ASSERT_EQ(a.process_init_done, 1);
  EXPECT_EQ(a.stage_gain[0].rg, given.rg);
  EXPECT_EQ(a.stage_gain[0].bg, given.bg);
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(a.stage_gain[i].rg, 0u) << i;
    EXPECT_EQ(a.stage_gain[i].bg, 0u) << i;
  }
}

// The special-scene gain offset, against the worked values of its four
// cases: count limits 10..50, temperature limits 4000..6000, offsets from
// (4096, 3000) to (5000, 4096), applied to the gain (3000, 8192) in 1/4096.
TEST(AwbSpecialScene, GainOffsetFollowsCountAndTemperature) {
  auto e = Started([](crvawb_param_s& p) {
    crvawb_special_offset_s& o = p.special_scene.offset;
    o.enable = 1;
    o.specialflag_thr_min = 10;
    o.specialflag_thr_max = 50;
    o.colortemp_thr_min = 4000;
    o.colortemp_thr_max = 6000;
    o.offset_min = {4096, 3000};
    o.offset_max = {5000, 4096};
  });
  CorvAWBClass& a = e->awb;
  const struct {
    uint32_t n;
    uint16_t ct;
    uint32_t rg, bg;
  } cases[] = {
      {60, 7000, 3662, 8192},  // both past their upper limits: the upper offset
      {60, 5000, 3331, 7096},  // many tiles: by temperature alone
      {20, 7000, 3165, 6548},  // warm: by count alone
      {20, 4500, 3065, 6218},  // both inside: weighted by the two products
      {50, 6000, 3662, 8192},  // at both upper limits
      {10, 4000, 3000, 6000},  // at both lower limits: the lower offset
      {11, 4001, 3000, 6000},  // the product of one and one is 0 after the division
      {51, 6000, 3662, 8192},  {50, 6001, 3662, 8192}, {10, 6500, 3000, 6000}, {60, 4000, 3000, 6000},
      {9, 7000, 3000, 8192},   // too few tiles: unchanged
      {60, 3999, 3000, 8192},  // too cold: unchanged
  };
  for (const auto& c : cases) {
    a.special_num_avg = c.n;
    crvwb_gain_s g{3000, 8192};
    ASSERT_EQ(a.CrvAwb_WpAddSpecialSceneOffset(&g, c.ct), 0) << c.n << " " << c.ct;
    EXPECT_EQ(g.rg, c.rg) << c.n << " " << c.ct;
    EXPECT_EQ(g.bg, c.bg) << c.n << " " << c.ct;
  }
  a.special_num_avg = 60;
  for (int off = 0; off < 2; ++off) {
    (off ? e->rec.special_scene.offset.enable : e->rec.special_scene.enable) = 0;
    crvwb_gain_s g{3000, 8192};
    EXPECT_EQ(a.CrvAwb_WpAddSpecialSceneOffset(&g, 7000), -1) << off;
    EXPECT_EQ(g.rg, 3000u);
    EXPECT_EQ(g.bg, 8192u);
    e->rec.special_scene.enable = e->rec.special_scene.offset.enable = 1;
  }
}

// Two channels: the last one's detection sets the mean count, the sky
// report sums the channels and lays their grids side by side. The second
// channel's maps follow the first's, also for the largest grid.
TEST(AwbSpecialScene, TheLastChannelAveragesAndTheSkyReportSums) {
  for (const uint16_t size : {uint16_t(0), uint16_t(64)}) {
    const uint16_t W = size ? size : 32, H = size ? size : 24;
    const int N = W * H;
    auto e = Started(SkyRegion);
    CorvAWBClass& a = e->awb;
    a.stat_chno_count = 2;
    SetGrid(a, W, H);
    ASSERT_EQ(a.CrvAwb_ProcessInit(), 0u);
    std::vector<crvwb_grids_val_s> sky(N);
    for (int i = 0; i < N; ++i)
      sky[i] = i < N / 2 ? crvwb_grids_val_s{16000, 0, 4500, 30, 0} : crvwb_grids_val_s{8321, 0, 8185, 30, 0};
    a.frame_cnt = 1000;
    a.special_num_avg = 5;
    ASSERT_EQ(a.CrvAwb_SpecialSceneDetect(0, sky.data()), 0) << W;
    const uint32_t first = a.special_num[0];
    ASSERT_GT(first, 200u) << W;
    EXPECT_EQ(a.special_num_avg, 5u) << W;  // not the last channel
    a.special_num[0] = first + 101;         // an odd sum shows the division
    ASSERT_EQ(a.CrvAwb_SpecialSceneDetect(1, sky.data()), 0) << W;
    ASSERT_EQ(a.special_num[1], first) << W;
    EXPECT_EQ(a.special_num_avg, (2 * first + 101) / 2) << W;
    const auto* flags = static_cast<const uint8_t*>(a.special_flag_map.ptr);
    uint32_t second = 0;
    for (int i = N; i < 2 * N; ++i) second += flags[i];
    EXPECT_EQ(second, first) << W;
    for (const uint8_t logged : {uint8_t(0), uint8_t(1)}) {
      e->rec.ae_params.algo_log_enable = logged;
      crv::testing::LogCapture log;
      uint32_t cols = 0, rows = 0, count = 0;
      ASSERT_EQ(a.CrvAwb_SkySceneGetFlag(&cols, &rows, &count), 0);
      EXPECT_EQ(count, 2 * first + 101) << W;
      EXPECT_EQ(cols, 2u * W);
      EXPECT_EQ(rows, H);
      const std::string line = "[WBALGO] sky flag fov 1 fov_cnt " + std::to_string(first) + " total_cnt " +
                               std::to_string(2 * first + 101) + " gridsclos " + std::to_string(2 * W);
      EXPECT_EQ(log.Text().find(line) != std::string::npos, logged == 1) << log.Text();
    }
    // Counts are kept for two channels: a third adds nothing.
    a.stat_chno_count = 3;
    a.special_num[0] = 7;
    a.special_num[1] = 8;
    a.special_num_avg = 1000;
    // A search's debug switch and distance histogram held: only the two
    // channels' counts are summed.
    a.wp_is_debug = 1;
    std::fill(std::begin(a.dis_num_hist), std::end(a.dis_num_hist), uint16_t(9));
    uint32_t count = 0;
    ASSERT_EQ(a.CrvAwb_SkySceneGetFlag(nullptr, nullptr, &count), 0);
    EXPECT_EQ(count, 15u);
  }
}

// Detection runs once the whole interval has passed (30 ms a frame): the
// long one after a special scene was found, otherwise the gray-world
// dependent one.
TEST(AwbSpecialScene, DetectionWaitsForTheWholeInterval) {
  auto e = Started([](crvawb_param_s& p) {
    SkyRegion(p);
    crvawb_special_scene_param_s& s = p.special_scene;
    s.det_intvl_ms = 300;
    s.det_global_wb_intvl_ms = 600;
    s.det_special_intvl_ms = 900;
    s.det_special_flag_cnt_thr = 5;
    crvawb_special_region_s& g = s.global_region;
    g.slope_a_min = g.slope_a_max = g.slope_b_min = g.slope_b_max = 0;
    g.offset_a_min = g.offset_b_min = 0;
    g.offset_a_max = g.offset_b_max = 100000;
    g.rgain_min = g.bgain_min = 4000;
    g.rgain_max = g.bgain_max = 5000;
  });
  CorvAWBClass& a = e->awb;
  SetGrid(a, 32, 24);
  ASSERT_EQ(a.CrvAwb_ProcessInit(), 0u);
  std::vector<crvwb_grids_val_s> ground(768, crvwb_grids_val_s{8321, 0, 8185, 30, 0});
  struct Case {
    const char* what;
    uint32_t found;
    crvwb_gain_s grw;
    uint32_t frames;
    bool runs;
  } cases[] = {
      {"special scene found, a frame short", 6, {8000, 8000}, 29, false},
      {"special scene found, the whole interval", 6, {8000, 8000}, 30, true},
      {"gray world in the global region, a frame short", 0, {4500, 4500}, 19, false},
      {"gray world in the global region, the whole interval", 0, {4500, 4500}, 20, true},
      {"gray world on the region's corner", 0, {5000, 4000}, 19, false},
      {"gray world outside, a frame short", 0, {8000, 8000}, 9, false},
      {"gray world outside, the whole interval", 0, {8000, 8000}, 10, true},
      {"count at the threshold, a frame short", 5, {8000, 8000}, 9, false},
      {"count at the threshold takes the gray-world interval", 5, {8000, 8000}, 10, true},
  };
  for (const Case& c : cases) {
    a.frame_det_prev[0] = 1000;
    a.frame_cnt = 1000 + c.frames;
    a.special_num[0] = c.found;
    a.grw_gain = c.grw;
    a.special_inrange_num[0] = 77;
    ASSERT_EQ(a.CrvAwb_SpecialSceneDetect(0, ground.data()), 0) << c.what;
    EXPECT_EQ(a.frame_det_prev[0], c.runs ? 1000 + c.frames : 1000u) << c.what;
    // The ground has no tile in the sky's range: a run counts 0 of them.
    EXPECT_EQ(a.special_inrange_num[0], c.runs ? 0u : 77u) << c.what;
    EXPECT_EQ(a.special_num[0], c.runs ? 0u : c.found) << c.what;
  }
}

// The work is set up only for grids of 1 to 64 tiles each way.
TEST(AwbEngine, WorkSetUpRefusesGridsOutsideOneTo64) {
  const struct {
    uint16_t cols, rows;
    bool ok;
  } cases[] = {{1, 1, true},   {64, 64, true}, {32, 24, true},  {0, 24, false},
               {65, 24, false}, {32, 0, false}, {32, 65, false}, {0, 0, false}};
  for (const auto& c : cases) {
    auto e = Started();
    SetGrid(e->awb, c.cols, c.rows);
    EXPECT_EQ(e->awb.CrvAwb_ProcessInit() == 0u, c.ok) << c.cols << " x " << c.rows;
  }
}

// Removal thresholds: each level's weight against level 0's, to the power
// 1 / ls_distance_power, scales the removal point's base distance; a level
// of weight 0 keeps its stored threshold; each is limited, stored in eighths
// and level 3 is copied to level 4.
TEST(AwbCurve, RemovalThresholdsScaleTheBaseByTheLevelWeights) {
  for (const uint16_t dis_max : {uint16_t(60000), uint16_t(1000)}) {
    auto e = Started([](crvawb_param_s& p) { p.ls_distance_power = 2.0f; });
    CorvAWBClass& a = e->awb;
    e->rec.ls_remove_dis_max = dis_max;
    e->rec.ls_remove_num = 1;
    a.ls_remove[0].distance_base = 800;
    a.ls_curve[0].distance_base = 1;
    const uint32_t weights[4] = {4, 1, 0, 16};
    for (int l = 0; l < 4; ++l) {
      a.ls_remove_level[l][0] = weights[l];
      a.ls_remove_level[l][1] = 555;
    }
    ASSERT_EQ(a.CrvAwb_DistanceLutInit(), 0);
    // 800 x (4/4)^0.5, 800 x (4/1)^0.5, the stored 555, 800 x (4/16)^0.5.
    const uint32_t want[4] = {800, std::min<uint32_t>(1600, dis_max), 555, 400};
    for (int l = 0; l < 4; ++l) EXPECT_EQ(a.ls_remove_level[l][1], want[l] >> 3) << "level " << l << " max " << dis_max;
    EXPECT_EQ(a.ls_remove_level[4][1], 400u >> 3) << dis_max;
  }
}

// Rescaling the acceptance distances to a new region ratio: the distance
// limit, every curve point's base and levels 0 to 3 of the removal points
// grow by new / old; level 4 and the stored ratio stay.
TEST(AwbCurve, DistanceRescalingFollowsTheRatio) {
  auto e = Started();
  CorvAWBClass& a = e->awb;
  e->rec.ls_remove_num = 2;
  a.wp_region_ratio = 100;
  a.wp_distance_limit = 1000;
  ASSERT_GE(a.ls_num, 2u);
  a.ls_curve[0].distance_base = 200;
  a.ls_curve[a.ls_num - 1].distance_base = 301;
  for (int l = 0; l < 5; ++l) {
    a.ls_remove_level[l][1] = 40 + l;
    a.ls_remove_level[l][2] = 80;
    a.ls_remove_level[l][3] = 99;
  }
  ASSERT_EQ(a.CrvAwb_WBCurveDistanceUpdate(150), 0);
  EXPECT_EQ(a.wp_distance_limit, 1500u);
  EXPECT_EQ(a.ls_curve[0].distance_base, 300u);
  EXPECT_EQ(a.ls_curve[a.ls_num - 1].distance_base, 451u);
  for (int l = 0; l < 4; ++l) {
    EXPECT_EQ(a.ls_remove_level[l][1], (40u + l) * 150 / 100) << l;
    EXPECT_EQ(a.ls_remove_level[l][2], 120u) << l;
    EXPECT_EQ(a.ls_remove_level[l][3], 99u) << l;  // past ls_remove_num
  }
  EXPECT_EQ(a.ls_remove_level[4][1], 44u);
  EXPECT_EQ(a.wp_region_ratio, 100);
  a.wp_region_ratio = 0;
  EXPECT_EQ(a.CrvAwb_WBCurveDistanceUpdate(150), -1);
  EXPECT_EQ(a.wp_distance_limit, 1500u);
}

// ------------------------------------------- hand-over, tiles and records

// A folder of oracle inputs; the script's printed line and its output files
// are read back, and the folder goes with the object.
class AwbOracleDir {
 public:
  AwbOracleDir() {
    char dir[] = "/tmp/awb_oracle_XXXXXX";
    if (mkdtemp(dir) == nullptr) std::abort();
    dir_ = dir;
  }
  ~AwbOracleDir() {
    if (std::system(("rm -rf '" + dir_ + "'").c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir_.c_str());
  }
  void Put(const std::string& name, const void* data, size_t n) const {
    FILE* f = std::fopen((dir_ + "/" + name).c_str(), "wb");
    if (f == nullptr) std::abort();
    if (n) std::fwrite(data, 1, n, f);
    std::fclose(f);
  }
  void PutText(const std::string& name, const std::string& text) const { Put(name, text.data(), text.size()); }
  std::string Run(const std::string& script) const {
    const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_AWB_TEST_DIR + "/" + script + " " + dir_;
    FILE* f = popen(cmd.c_str(), "r");
    if (f == nullptr) return "";
    std::string out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, f) != nullptr) out += buf;
    EXPECT_EQ(pclose(f), 0) << cmd;
    return out;
  }
  template <class T>
  std::vector<T> Get(const std::string& name, size_t count) const {
    std::vector<T> v(count);
    FILE* f = std::fopen((dir_ + "/" + name).c_str(), "rb");
    EXPECT_NE(f, nullptr) << name;
    if (f == nullptr) return v;
    EXPECT_EQ(std::fread(v.data(), sizeof(T), count, f), count) << name;
    std::fclose(f);
    return v;
  }

 private:
  std::string dir_;
};

// A block is filed under the channel its byte 238 names only when that
// channel's attribute ends in 0xC; it is collected only when bit 23 is set
// as well. Collecting leaves the other entries alone and remembers the last
// channel taken.
TEST(AwbFrames, StatisticsHandOverFollowsTheChannelAttributes) {
  struct Case {
    uint32_t attr;
    uint8_t ch;
    bool filed, taken;
  } cases[] = {
      {0x80000C, 0, true, true},  {0x80000C, 15, true, true}, {0x8000FC, 4, true, true},
      {0x00000C, 3, true, false}, {0x00008C, 6, true, false}, {0x80000D, 2, false, false},
      {0x8000C0, 7, false, false}, {0x800000, 1, false, false},
  };
  for (const Case& c : cases) {
    auto e = Started();
    CorvAWBClass& a = e->awb;
    for (uint32_t& w : a.fov_attr) w = 0;
    for (void*& s : a.cfa_stat) s = nullptr;
    a.fov_attr[c.ch] = c.attr;
    crvawb_cfa_stat_s block{};
    block.header[238] = c.ch;
    EXPECT_EQ(a.CrvAwb_CfaStat_Give(&block), 0);
    for (uint32_t ch = 0; ch < 16; ++ch)
      EXPECT_EQ(a.cfa_stat[ch], ch == c.ch && c.filed ? &block : nullptr) << std::hex << c.attr << " " << ch;
    // Collection is gated by the attribute, not by how the entry was filed.
    a.cfa_stat[c.ch] = &block;
    int sentinel = 0;
    void* out[16];
    for (void*& o : out) o = &sentinel;
    a.cfa_stat_last = 99;
    EXPECT_EQ(a.CrvAwb_CfaStat_Take(out), 0);
    for (uint32_t ch = 0; ch < 16; ++ch)
      EXPECT_EQ(out[ch], ch == c.ch && c.taken ? static_cast<void*>(&block) : static_cast<void*>(&sentinel))
          << std::hex << c.attr << " " << ch;
    EXPECT_EQ(a.cfa_stat_last, c.taken ? c.ch : 99u) << std::hex << c.attr;
  }
  // A channel number past the attribute table files nothing; of several
  // enabled channels the last one is remembered. Both calls report 0.
  auto e = Started();
  CorvAWBClass& a = e->awb;
  EXPECT_EQ(a.CrvAwb_CfaStat_Give(nullptr), 0);
  EXPECT_EQ(a.CrvAwb_CfaStat_Take(nullptr), 0);
  for (uint32_t& w : a.fov_attr) w = 0x80000C;
  for (void*& s : a.cfa_stat) s = nullptr;
  crvawb_cfa_stat_s block{};
  block.header[238] = 16;
  a.CrvAwb_CfaStat_Give(&block);
  for (void* s : a.cfa_stat) EXPECT_EQ(s, nullptr);
  for (uint32_t& w : a.fov_attr) w = 0;
  a.fov_attr[2] = a.fov_attr[9] = 0x80000C;
  crvawb_cfa_stat_s b2{}, b9{};
  a.cfa_stat[2] = &b2;
  a.cfa_stat[9] = &b9;
  void* out[16] = {};
  a.CrvAwb_CfaStat_Take(out);
  EXPECT_EQ(out[2], &b2);
  EXPECT_EQ(out[9], &b9);
  EXPECT_EQ(a.cfa_stat_last, 9u);
}

// The tile values of one preparation against numpy: the tiles the step
// selects and, per tile, the gains and the luma, plain or weighted by the
// tile's blue/red class and the current gains, capped and mapped by the
// gamma table. Tiles the step does not select, and the two words it never
// writes, keep what they held.
TEST(AwbFrames, TileGainsAndLumaMatchNumpy) {
  struct Case {
    const char* name;
    uint8_t cols, rows;
    uint16_t tw, th, shift;
    uint8_t y_gamma, yw_en;
    // A full step: within the first frames, or (fast) in fast convergence.
    bool full, fast;
    uint8_t f, c, r, srows, scols, fskip;
    bool record = true;
  } cases[] = {
      {"plain", 32, 24, 40, 30, 4, 0, 0, true, false, 0, 0, 0, 0, 0, 0},
      {"weighted", 32, 24, 40, 30, 4, 0, 1, true, false, 0, 0, 0, 0, 0, 0},
      {"plain gamma", 32, 24, 40, 30, 6, 1, 0, true, false, 0, 0, 0, 0, 0, 0},
      {"weighted gamma", 32, 24, 12, 9, 6, 1, 1, true, false, 0, 0, 0, 0, 0, 0},
      {"no pixel count", 32, 24, 1024, 1024, 2, 0, 1, true, false, 0, 0, 0, 0, 0, 0},
      {"stage", 32, 24, 40, 30, 4, 0, 1, false, false, 1, 1, 0, 1, 1, 2},
      {"stage 2x4", 32, 24, 40, 30, 4, 0, 0, false, false, 0, 2, 1, 1, 3, 1},
      {"last stage", 32, 24, 40, 30, 4, 0, 1, false, false, 2, 1, 1, 1, 1, 2},
      {"first frames ignore the stage", 32, 24, 40, 30, 4, 0, 1, true, false, 1, 1, 0, 1, 1, 2},
      {"fast convergence ignores the stage", 32, 24, 40, 30, 4, 0, 1, false, true, 1, 1, 0, 1, 1, 2},
      {"64 x 64", 64, 64, 20, 15, 5, 0, 1, true, false, 0, 0, 0, 0, 0, 0},
      // Without a record: no weighting, no gamma, and the staged rules.
      {"no record", 32, 24, 40, 30, 4, 1, 1, false, false, 0, 0, 0, 0, 0, 0, false},
      {"no record, a stage", 32, 24, 40, 30, 4, 1, 1, false, false, 1, 1, 0, 1, 1, 2, false},
  };
  cv::RNG rng(144);
  for (const Case& c : cases) {
    auto e = c.record ? Started() : std::make_unique<Engine>();
    CorvAWBClass& a = e->awb;
    crvawb_param_s& p = e->rec;
    p.stat_y_add_gamma = c.y_gamma;
    p.stat_y_weight_en = c.yw_en;
    for (crvawb_y_weight_s& w : p.stat_y_weight_lut) {
      w.wr = static_cast<uint8_t>(rng.uniform(0, 40));
      w.wg = static_cast<uint8_t>(rng.uniform(0, 40));
      w.wb = static_cast<uint8_t>(rng.uniform(0, 40));
    }
    p.stat_y_weight_lut[7] = {0, 0, 0};
    for (uint8_t& g : p.stat_y_gamma_lut) g = static_cast<uint8_t>(rng.uniform(0, 256));
    p.init_full_frames = 10;
    SetGrid(a, c.cols, c.rows);
    a.frame_cnt = c.full ? 3 : 40;
    a.conver_mode = c.fast ? 1 : 0;
    a.fast_calc = c.fast ? 1 : 0;
    a.stage_frame = c.f;
    a.stage_col = c.c;
    a.stage_row = c.r;
    a.stage_rows = c.srows;
    a.stage_cols = c.scols;
    a.frame_skip = c.fskip;
    a.curr_gain = {5321, 7013};
    auto block = std::make_unique<crvawb_cfa_stat_s>();
    std::memset(block.get(), 0, sizeof(*block));
    block->header[17] = c.cols;
    block->header[18] = c.rows;
    std::memcpy(block->header + 24, &c.tw, 2);
    std::memcpy(block->header + 26, &c.th, 2);
    std::memcpy(block->header + 224, &c.shift, 2);
    const size_t n = size_t(c.cols) * c.rows;
    std::vector<uint32_t> sums(n * 3);
    for (size_t i = 0; i < n; ++i) {
      // Sums of every size, some past the 20 bits a shift by 12 keeps,
      // and some red or blue sums of zero.
      for (int k = 0; k < 3; ++k)
        sums[i * 3 + k] = static_cast<uint32_t>(std::exp(rng.uniform(0.0, 22.0)));
      if (rng.uniform(0, 20) == 0) sums[i * 3] = 0;
      if (rng.uniform(0, 20) == 0) sums[i * 3 + 2] = 0;
      std::memcpy(block->tiles + i * 20, &sums[i * 3], 12);
      std::memset(block->tiles + i * 20 + 12, 0x77, 8);
    }
    for (uint32_t& w : a.fov_attr) w = 0x80000C;
    a.CrvAwb_CfaStat_Give(block.get());
    crv_awb_tites_info_t info{};
    _ZEDE_DSP_IMG_WB_GAIN_s_ gain{};
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(a.CrvAAA_Awb_CfaDataPrepare(0, 0, 0, &info, &gain), 0u) << c.name;
    // The buffer is made once; its report names the grid's size in bytes.
    const std::string said = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("ok: awb_tiles->pTilesValue CrvPlf_Memory_MallocAlign, chno0, size " +
                        std::to_string(size_t(c.cols) * c.rows * 20) + " "),
              std::string::npos)
        << said;
    ASSERT_NE(info.tiles, nullptr);
    std::memset(info.tiles, 0xA5, n * sizeof(crvwb_grids_val_s));
    ASSERT_EQ(a.CrvAAA_Awb_CfaDataPrepare(0, 0, 0, &info, &gain), 0u) << c.name;
    EXPECT_EQ(info.cols, c.cols);
    EXPECT_EQ(info.rows, c.rows);

    AwbOracleDir o;
    o.Put("sums.u32", sums.data(), sums.size() * 4);
    std::vector<uint8_t> ylut;
    for (const crvawb_y_weight_s& w : p.stat_y_weight_lut) ylut.insert(ylut.end(), {w.wr, w.wg, w.wb});
    o.Put("ylut.u8", ylut.data(), ylut.size());
    o.Put("gamma.u8", p.stat_y_gamma_lut, 1024);
    char text[256];
    std::snprintf(text, sizeof text, "%d %d %d %d %d %d %d %u %u %d %d %d %d %d %d %d %d", c.cols, c.rows, c.tw, c.th,
                  c.shift, c.record ? c.y_gamma : 0, c.record ? c.yw_en : 0, a.curr_gain.rg, a.curr_gain.bg,
                  c.record && (c.full || c.fast) ? 1 : 0, c.f, c.c, c.r, c.srows, c.scols, c.fskip, c.rows);
    o.PutText("params.txt", text);
    o.Run("awb_tile_values_oracle.py");
    const auto want = o.Get<uint32_t>("tiles.u32", n * 3);
    const auto mask = o.Get<uint8_t>("mask.u8", n);
    size_t selected = 0, errors = 0;
    for (size_t i = 0; i < n && errors < 8; ++i) {
      const crvwb_grids_val_s& t = info.tiles[i];
      const uint32_t untouched = 0xA5A5A5A5u;
      const uint32_t got[5] = {t.rg, t.gr, t.bg, t.luma, t.extra};
      const uint32_t exp[5] = {mask[i] ? want[i * 3] : untouched, untouched, mask[i] ? want[i * 3 + 1] : untouched,
                               mask[i] ? want[i * 3 + 2] : untouched, untouched};
      selected += mask[i];
      for (int k = 0; k < 5; ++k) {
        if (got[k] == exp[k]) continue;
        ++errors;
        ADD_FAILURE() << c.name << " tile " << i << " word " << k << ": " << got[k] << " want " << exp[k] << " (R "
                      << sums[i * 3] << " G " << sums[i * 3 + 1] << " B " << sums[i * 3 + 2] << ")";
      }
    }
    EXPECT_GT(selected, 0u) << c.name;
    EXPECT_EQ(gain.r_gain, 5321u);
    EXPECT_EQ(gain.b_gain, 7013u);
    // A channel without a buffer of its own, or no descriptor, is refused.
    crv_awb_tites_info_t other{};
    EXPECT_EQ(a.CrvAAA_Awb_CfaDataPrepare(0, 0, 2, &other, &gain), 0xFFFFFFFFu) << c.name;
    EXPECT_EQ(other.tiles, nullptr);
    EXPECT_EQ(a.CrvAAA_Awb_CfaDataPrepare(0, 0, 0, nullptr, &gain), 0xFFFFFFFFu) << c.name;
  }
}

// The end-of-frame record: every field of its table from chosen members,
// halves rounded up where a value is scaled down, each field cut to its
// width; bytes 0 and 5 to 7, bits 26 to 31 at 8, bit 31 at 20 and bits 23
// to 31 at 24 keep what the caller had. Expected words packed by hand from
// the record's table.
TEST(AwbFrames, EndOfFrameRecordPacksEveryField) {
  struct Values {
    uint32_t grw_rg, grw_bg, wsum;
    uint16_t cnt, wbw;
    uint32_t crg, cbg;
    uint16_t idx0, idx1, num0, num1;
    uint32_t wt0, wt1;
    uint8_t mode, fast, conv;
    uint16_t reg;
    uint8_t ps, fsi;
    uint16_t rate;
    uint32_t visit;
    uint8_t bl, sh;
    uint16_t rem;
    uint32_t tg_rg, tg_bg;
    uint8_t uw;
    uint32_t sp;
    uint16_t ct;
  };
  struct Case {
    const char* name;
    Values v;
    uint8_t pre;
    uint8_t bytes[8];
    uint32_t words[5];  // at 8, 12, 16, 20, 24
  } cases[] = {
      {"counts", {4159, 4160, 1000, 7, 0x1234, 8003, 70000, 70, 5, 40, 0, 4000, 999, 1, 0, 1, 3, 2, 6, 30000, 2000, 1,
                  0, 100, 40000, 12345, 1, 3000, 5000},
       0x00, {0, 32, 33, 142, 52, 0, 0, 0}, {0x45c3e8, 0x568c6, 0x26b0fad, 0x581c9c40, 0x4e3b8}},
      {"counts, caller's bits set", {4159, 4160, 1000, 7, 0x1234, 8003, 70000, 70, 5, 40, 0, 4000, 999, 1, 0, 1, 3, 2,
                                     6, 30000, 2000, 1, 0, 100, 40000, 12345, 1, 3000, 5000},
       0xFF, {255, 32, 33, 142, 52, 255, 255, 255}, {0xfc45c3e8, 0x568c6, 0x26b0fad, 0xd81c9c40, 0xff84e3b8}},
      {"no white points, halves below", {130, 32767, 500, 0, 8, 4096, 4099, 1, 63, 0, 31, 0, 3131, 0, 1, 0, 0, 1, 1,
                                         1023, 63, 0, 1, 3, 4096, 32768, 0, 2047, 31},
       0xFF, {255, 1, 0, 0, 8, 255, 255, 255}, {0xfc400200, 0x68bf0001, 0x40052, 0x80001000, 0xff800fff}},
  };
  for (const Case& c : cases) {
    auto e = Started();
    CorvAWBClass& a = e->awb;
    const Values& v = c.v;
    a.grw_gain = {v.grw_rg, v.grw_bg};
    a.wp_weight_sum = v.wsum;
    a.wp_count = v.cnt;
    a.wb_weight = v.wbw;
    a.curr_gain = {v.crg, v.cbg};
    a.ls_max_index[0] = v.idx0;
    a.ls_max_index[1] = v.idx1;
    a.ls_max_num[0] = v.num0;
    a.ls_max_num[1] = v.num1;
    a.ls_max_weight[0] = v.wt0;
    a.ls_max_weight[1] = v.wt1;
    a.wb_mode = v.mode;
    a.fast_calc = v.fast;
    a.conver_mode = v.conv;
    a.wp_region_index = v.reg;
    a.process_state = v.ps;
    a.frame_skip_idx = v.fsi;
    a.curr_converrate = v.rate;
    a.wp_visit_num = v.visit;
    a.blend_lock = v.bl;
    a.shake_flag = v.sh;
    a.wp_removed_num = v.rem;
    a.target_gain = {v.tg_rg, v.tg_bg};
    a.under_water_status = v.uw;
    a.special_num_avg = v.sp;
    a.ct_value = v.ct;
    uint8_t rec[28];
    std::memset(rec, c.pre, sizeof rec);
    ASSERT_EQ(a.CrvAwb_GetEofInfo(rec), 0u) << c.name;
    for (int i = 0; i < 8; ++i) EXPECT_EQ(rec[i], c.bytes[i]) << c.name << " byte " << i;
    for (int k = 0; k < 5; ++k) {
      uint32_t w;
      std::memcpy(&w, rec + 8 + 4 * k, 4);
      EXPECT_EQ(w, c.words[k]) << c.name << " word at " << 8 + 4 * k << std::hex << " got " << w << " want "
                               << c.words[k];
    }
  }
  CorvAWBClass bare;
  uint8_t rec[28] = {};
  EXPECT_EQ(bare.CrvAwb_GetEofInfo(rec), 0xFFFFFFFFu);
}

// The frame line: on a frame that goes straight to the tail the rate is 0
// and the members are written as they stand, the flags as digits; a full
// search of the first frames runs at the start rate 128. Off, no line.
TEST(AwbFrames, FrameLineCarriesTheResultAndItsReasons) {
  for (const bool on : {true, false}) {
    auto e = Started([](crvawb_param_s& p) { p.ae_params.algo_log_enable = 1; });
    CorvAWBClass& a = e->awb;
    auto block = Block(std::string(kSkimage) + "camera.png", 8321, 8185);
    FrameRun r;
    Frames(a, block.get(), 100.0f, 3, r);
    // A full-search frame of the first frames.
    e->rec.ae_params.algo_log_enable = on ? 1 : 0;
    ASSERT_LT(a.frame_cnt + 1, uint32_t(e->rec.init_full_frames));
    {
      crv::testing::LogCapture log;
      Frames(a, block.get(), 100.0f, 1, r);
      const std::string text = log.Text();
      EXPECT_EQ(text.find(" WB " + std::to_string(r.args.rg) + " " + std::to_string(r.args.bg) + " TG ") !=
                    std::string::npos,
                on)
          << text;
      EXPECT_EQ(text.find("C128\n") != std::string::npos, on) << text;
    }
    // A frame that only rebuilds: straight to the tail.
    a.calc_param_reinit = 1;
    a.ct_value = 5123;
    a.target_gain = {7001, 6002};
    a.grw_gain = {7003, 6004};
    a.ls_max_index[0] = 12;
    a.ls_max_index[1] = 3;
    a.ls_max_weight[0] = 4567;
    a.ls_max_weight[1] = 89;
    a.blend_lock = 0;
    a.shake_flag = 1;
    crv::testing::LogCapture log;
    crvawb_args_s args = r.args;
    ASSERT_EQ(a.CrvAwb_Process(0, &args), 0u);
    const std::string want = "[WBALGO] CT 5123 WB " + std::to_string(args.rg) + " " + std::to_string(args.bg) +
                             " TG 7001 6002 GRW 7003 6004 wg0 12 4567, wg1 3 89 B0S1C0\n";
    const std::string text = log.Text();
    if (!on) {
      EXPECT_EQ(text.find("[WBALGO] CT "), std::string::npos) << text;
      continue;
    }
    const size_t at = text.find(want);
    ASSERT_NE(at, std::string::npos) << text;
    // An information line.
    const size_t head = text.rfind('\n', at) == std::string::npos ? 0 : text.rfind('\n', at) + 1;
    const std::string line = text.substr(head, at - head);
    EXPECT_NE(line.find(" I "), std::string::npos) << line;
  }
}

// Region averages with content, against numpy: the first pass takes the
// region's tiles of the two strongest light sources above the minimum
// white-point weight; below the region's minimum total a second pass adds
// every weighted tile at no less than the floor and raises its stored
// weight. Regions are computed in index order when flagged, and only then.
TEST(AwbFrames, RegionAveragesMatchNumpy) {
  struct Case {
    const char* name;
    uint16_t c0, r0, c1, r1, weight_min;
    uint16_t ls0, ls1;
    bool second;  // whether the first pass falls short
    bool raises;  // whether that pass lifts stored weights (the grid has such tiles)
  } cases[] = {
      {"first pass enough", 3, 2, 20, 15, 10, 4, 9, false, false},
      {"no tile of the light sources", 0, 0, 31, 23, 60000, 40, 41, true, true},
      {"one light source, short", 5, 7, 12, 7, 60000, 4, 41, true, false},
      {"one tile row", 5, 7, 26, 7, 100, 9, 41, false, false},
      {"no columns", 9, 3, 8, 10, 60000, 4, 9, false, false},
      {"whole grid, first pass", 0, 0, 31, 23, 65535, 4, 9, false, false},
  };
  cv::RNG rng(1447);
  for (const Case& c : cases) {
    auto e = Started();
    CorvAWBClass& a = e->awb;
    SetGrid(a, 32, 24);
    ASSERT_EQ(a.CrvAwb_ProcessInit(), 0u);
    const size_t n = 32 * 24;
    a.wp_weight_min = 20;
    a.wp_weight_floor = 30;
    a.ls_max_index[0] = c.ls0;
    a.ls_max_index[1] = c.ls1;
    auto* wmap = static_cast<uint8_t*>(a.wp_weight_map.ptr);
    auto* pmap = static_cast<uint8_t*>(a.wp_point_map.ptr);
    auto* tiles = static_cast<crvwb_grids_val_s*>(a.wp_tiles.ptr);
    std::vector<uint8_t> region(n);
    std::vector<uint32_t> gains(n * 2);
    for (size_t i = 0; i < n; ++i) {
      region[i] = rng.uniform(0, 4) == 0 ? 0 : static_cast<uint8_t>(rng.uniform(1, 256));
      wmap[i] = static_cast<uint8_t>(rng.uniform(0, 256));
      const int pick = rng.uniform(0, 3);
      pmap[i] = static_cast<uint8_t>(pick == 0 ? 4 : pick == 1 ? 9 : rng.uniform(0, 16));
      tiles[i].rg = gains[i * 2] = static_cast<uint32_t>(rng.uniform(2000, 60000));
      tiles[i].bg = gains[i * 2 + 1] = static_cast<uint32_t>(rng.uniform(2000, 60000));
    }
    AwbOracleDir o;
    o.Put("region.u8", region.data(), n);
    o.Put("wmap.u8", wmap, n);
    o.Put("pmap.u8", pmap, n);
    o.Put("gains.u32", gains.data(), gains.size() * 4);
    char text[160];
    std::snprintf(text, sizeof text, "32 24 %d %d %d %d %d %d %d %d %d", c.c0, c.r0, c.c1, c.r1, c.weight_min,
                  a.wp_weight_min, a.wp_weight_floor, c.ls0, c.ls1);
    o.PutText("params.txt", text);
    unsigned rg = 0, bg = 0, total = 0, second = 9;
    ASSERT_EQ(std::sscanf(o.Run("awb_region_avg_oracle.py").c_str(), "%u %u %u %u", &rg, &bg, &total, &second), 4)
        << c.name;
    EXPECT_EQ(second, c.second ? 1u : 0u) << c.name;
    const auto wmap_out = o.Get<uint8_t>("wmap_out.u8", n);

    // Region 1 flagged with the case, region 3 holding an old result that
    // is not flagged.
    a.wp_avg_region[3].rg = 111;
    a.wp_avg_region[3].bg = 222;
    a.wp_avg_region[3].update = 0;
    ASSERT_EQ(a.CrvAwb_SetWhitePointGainAvgUpdate(1, region.data(), c.c0, c.r0, c.c1, c.r1, c.weight_min), 0);
    EXPECT_EQ(a.wp_avg_region[1].update, 1);
    ASSERT_EQ(a.CrvAwb_WhitePointGainAvgCalc(), 0);
    EXPECT_EQ(a.wp_avg_region[1].update, 0) << c.name;
    EXPECT_EQ(a.CrvAwb_GetWhitePointGainAvgValue(1), (uint64_t(bg) << 32) | rg) << c.name;
    EXPECT_EQ(a.wp_avg_region[1].weight_sum, total) << c.name;
    EXPECT_EQ(a.CrvAwb_GetWhitePointGainAvgValue(3), (uint64_t(222) << 32) | 111u) << c.name;
    // The stored weights as numpy left them: raised by a second pass only.
    EXPECT_EQ(std::memcmp(wmap, wmap_out.data(), n), 0) << c.name;
    EXPECT_EQ(std::memcmp(wmap_out.data(), o.Get<uint8_t>("wmap.u8", n).data(), n) != 0, c.raises) << c.name;
  }
  // A grid of one column averages as any other; without a grid there is
  // nothing to average.
  auto e = Started();
  CorvAWBClass& a = e->awb;
  SetGrid(a, 1, 24);
  ASSERT_EQ(a.CrvAwb_ProcessInit(), 0u);
  a.wp_weight_min = 0;
  a.ls_max_index[0] = a.ls_max_index[1] = 2;
  std::memset(a.wp_weight_map.ptr, 10, 24);
  std::memset(a.wp_point_map.ptr, 2, 24);
  auto* tiles = static_cast<crvwb_grids_val_s*>(a.wp_tiles.ptr);
  for (int i = 0; i < 24; ++i) tiles[i] = {uint32_t(5000 + i), 0, uint32_t(7000 - i), 0, 0};
  uint8_t region[24];
  std::memset(region, 1, sizeof region);
  crvawb_wp_avg_region_s g{1, 0, 4, 0, 7, 0, 0, region, 0, 0};
  ASSERT_EQ(a.CrvAwb_GetWhitePointGainAvg(&g), 0u);
  EXPECT_EQ(g.rg, 5005u);  // tiles 4 to 7
  EXPECT_EQ(g.bg, 6994u);
  EXPECT_EQ(g.weight_sum, 40u);
  // Rows the wrong way round: the neutral gains, no weight, and success.
  crvawb_wp_avg_region_s up{1, 0, 7, 0, 4, 0, 9, region, 1, 1};
  ASSERT_EQ(a.CrvAwb_GetWhitePointGainAvg(&up), 0u);
  EXPECT_EQ(up.rg, 4096u);
  EXPECT_EQ(up.bg, 4096u);
  EXPECT_EQ(up.weight_sum, 0u);
  // Without the weight map or the tile copy, or without a region, nothing
  // is averaged.
  EXPECT_EQ(a.CrvAwb_GetWhitePointGainAvg(nullptr), 0xFFFFFFFFu);
  for (CRV_PLF_MEMORY_s* m : {&a.wp_weight_map, &a.wp_tiles}) {
    void* kept = m->ptr;
    m->ptr = nullptr;
    EXPECT_EQ(a.CrvAwb_GetWhitePointGainAvg(&g), 0xFFFFFFFFu);
    m->ptr = kept;
  }
  a.stat_cols = 0;
  EXPECT_EQ(a.CrvAwb_GetWhitePointGainAvg(&g), 0xFFFFFFFFu);
}

// Every frame that reaches the tail moves the smoothed gains by the frame
// step before the lock step reads them.
TEST(AwbFrames, TheTailMovesTheGainsByTheFrameStep) {
  auto e = Started();
  CorvAWBClass& a = e->awb;
  auto block = Block(std::string(kSkimage) + "camera.png", 8321, 8185);
  FrameRun r;
  Frames(a, block.get(), 100.0f, 3, r);
  a.calc_param_reinit = 1;  // straight to the tail
  a.rg_prev = 6000.0f;
  a.bg_prev = 7000.0f;
  a.frame_skip_rg = 37.5f;
  a.frame_skip_bg = -20.25f;
  crvawb_args_s args = r.args;
  ASSERT_EQ(a.CrvAwb_Process(0, &args), 0u);
  EXPECT_FLOAT_EQ(a.rg_prev, 6037.5f);
  EXPECT_FLOAT_EQ(a.bg_prev, 6979.75f);
}

}  // namespace
