// The white-balance engine's work buffers and calculation tables at their
// edges: a start from scratch over buffers that exist, a curve that grows
// past its bound, neighbours without a weight, removal points without a base
// and the ratio tables without a record. Built in the bounds form too, where
// a buffer used after it was freed, or a table read past its end, fails.

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "awb_offline_bp/corv_awb/src/corv_awb.h"

namespace {

struct TablesEngine {
  crvawb_param_s rec = g_crvawb_param_imx06cm_hdr;
  CorvAWBClass awb;
};

std::unique_ptr<TablesEngine> TablesStarted(void (*edit)(crvawb_param_s&) = nullptr) {
  auto e = std::make_unique<TablesEngine>();
  if (edit) edit(e->rec);
  EXPECT_EQ(e->awb.CrvAwb_SetAlgParamAddr(&e->rec), 0u);
  EXPECT_EQ(e->awb.CrvAAA_Awb_AlgInit(0, 0), 0u);
  CorvAWBClass& a = e->awb;
  a.stat_cols = 32;
  a.stat_rows = 24;
  a.stat_tiles = 32 * 24;
  a.stat_tiles_all = a.stat_tiles * a.stat_chno_count;
  return e;
}

size_t HeapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// A start from scratch (no buffer size yet) frees the buffers that exist and
// allocates them again: the special-scene flag map comes back zeroed, and
// nothing is kept behind.
TEST(AwbWorkBuffers, AStartFromScratchFreesAndAllocatesAgain) {
  auto e = TablesStarted();
  CorvAWBClass& a = e->awb;
  ASSERT_EQ(e->rec.special_scene.enable, 1);
  ASSERT_EQ(a.CrvAwb_ProcessInit(), 0u);
  for (const CRV_PLF_MEMORY_s* b : {&a.special_cand_map, &a.special_flag_map, &a.special_region_sum,
                                    &a.special_region_flag, &a.wp_tiles, &a.wp_hist})
    ASSERT_NE(b->ptr, nullptr);
  size_t heap = 0;
  for (int round = 0; round < 8; ++round) {
    std::memset(a.special_flag_map.ptr, 0x5A, 2 * 4096);
    std::memset(a.wp_tiles.ptr, 0x5A, 40 * 4096);
    a.work_size = 0;
    ASSERT_EQ(a.CrvAwb_ProcessInit(), 0u) << round;
    EXPECT_EQ(a.work_size, 4096) << round;
    EXPECT_EQ(a.work_fresh, 1) << round;
    const auto* flags = static_cast<const uint8_t*>(a.special_flag_map.ptr);
    ASSERT_NE(flags, nullptr) << round;
    EXPECT_TRUE(std::all_of(flags, flags + 2 * 4096, [](uint8_t v) { return v == 0; })) << round;
    const auto* tiles = static_cast<const uint8_t*>(a.wp_tiles.ptr);
    ASSERT_NE(tiles, nullptr) << round;
    EXPECT_TRUE(std::all_of(tiles, tiles + 40 * 4096, [](uint8_t v) { return v == 0; })) << round;
    if (round == 1) heap = HeapInUse();
  }
  // Six rounds later the heap holds what it held (the special maps alone
  // are 2 x 32 KiB a round).
  EXPECT_LT(HeapInUse(), heap + 16 * 1024);
}

// Family 0 entries one step apart: with a distance step of 1 every gap takes
// four inserted points, so m entries give 5m - 4 points; family 4 entries
// are never joined and add one point each.
void LongCurve(crvawb_param_s& p, int family0, int family4) {
  std::memset(p.wb_ls_lut, 0, sizeof(p.wb_ls_lut));
  for (int i = 0; i < family0 + family4; ++i) {
    crvwb_ls_s& l = p.wb_ls_lut[i];
    l.type = i < family0 ? 0 : 4;
    l.ct_val = static_cast<int16_t>(2000 + 100 * i);
    l.distance_base = 800;
    l.wb = {static_cast<uint32_t>(4000 + 150 * i), 8000};
    l.weight[0] = l.weight[1] = l.weight[2] = l.weight[3] = 20;
  }
  p.ls_insert_distance_step = 1;
  p.ls_insert_max = 4;
}

TEST(AwbCurve, MoreThan118PointsEmptyTheCurve) {
  struct Case {
    int family0, family4;
    int32_t result;
    uint32_t points;
  } cases[] = {{24, 2, 0, 118}, {24, 3, -1, 0}, {31, 0, -1, 0}};
  for (const Case& c : cases) {
    TablesEngine e;
    // A curve built before: a failing build must not leave its count.
    ASSERT_EQ(e.awb.CrvAwb_SetAlgParamAddr(&e.rec), 0u);
    ASSERT_GT(e.awb.ls_num, 0u);
    LongCurve(e.rec, c.family0, c.family4);
    EXPECT_EQ(e.awb.CrvAwb_WBCurveGenerate(), c.result) << c.family0 << "+" << c.family4;
    EXPECT_EQ(e.awb.ls_num, c.points) << c.family0 << "+" << c.family4;
    if (c.result != 0) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(e.awb.ls_curve);
      EXPECT_TRUE(std::all_of(bytes, bytes + sizeof(e.awb.ls_curve), [](uint8_t v) { return v == 0; }));
    } else {
      EXPECT_EQ(e.awb.ls_curve[117].type, 4);
      EXPECT_EQ(e.awb.ls_curve[118].weight[0], 0);
    }
  }
}

// The curve is made of the 31 tuning entries alone: the removal settings
// after the table (a small removal cap, a removal point) add no point.
TEST(AwbCurve, OnlyTheTuningEntriesMakeTheCurve) {
  TablesEngine e;
  crvawb_param_s& p = e.rec;
  std::memset(p.wb_ls_lut, 0, sizeof(p.wb_ls_lut));
  crvwb_ls_s& l = p.wb_ls_lut[30];
  l.type = 2;
  l.ct_val = 5000;
  l.distance_base = 900;
  l.wb = {8000, 8000};
  l.weight[0] = 30;
  p.ls_remove_dis_max = 2;
  p.ls_remove_num = 1;
  p.wb_ls_remove[0] = crvwb_ls_s{};
  p.wb_ls_remove[0].ct_val = 4000;
  p.wb_ls_remove[0].distance_base = 600;
  p.wb_ls_remove[0].wb = {6000, 7000};
  e.awb.alg_param = &p;
  EXPECT_EQ(e.awb.CrvAwb_WBCurveGenerate(), 0);
  ASSERT_EQ(e.awb.ls_num, 1u);
  EXPECT_EQ(e.awb.ls_curve[0].ct_val, 5000);
}

// A scene weight that one of two neighbours lacks is 0 on every point put
// between them; where both have it, the point carries gain x (P d + E k) /
// (n x 256). Luma weights likewise.
TEST(AwbCurve, InsertedPointsNeedTheWeightOfBothNeighbours) {
  TablesEngine e;
  crvawb_param_s& p = e.rec;
  std::memset(p.wb_ls_lut, 0, sizeof(p.wb_ls_lut));
  crvwb_ls_s lo{};
  lo.type = 1;
  lo.ct_val = 3000;
  lo.distance_base = 1000;
  lo.wb = {5000, 12000};
  lo.weight[0] = 40;
  lo.weight[1] = 0;
  lo.weight[2] = 10;
  lo.weight[3] = 60;
  lo.weight_luma[0][0] = 8;
  lo.weight_luma[0][1] = 0;
  crvwb_ls_s hi = lo;
  hi.ct_val = 7000;
  hi.wb = {11000, 5000};
  hi.weight[1] = 30;
  hi.weight[2] = 0;
  hi.weight[3] = 20;
  hi.weight_luma[0][0] = 16;
  hi.weight_luma[0][1] = 12;
  p.wb_ls_lut[2] = lo;
  p.wb_ls_lut[5] = hi;
  ASSERT_EQ(p.ls_insert_weight_gain, 1024);
  ASSERT_EQ(e.awb.CrvAwb_SetAlgParamAddr(&p), 0u);
  const CorvAWBClass& a = e.awb;
  // hi (the larger red/blue ratio) first, four points, then lo: n = 5.
  ASSERT_EQ(a.ls_num, 6u);
  for (uint32_t k = 1; k <= 4; ++k) {
    const crvwb_ls_s& c = a.ls_curve[k];
    const uint32_t d = 5 - k;
    EXPECT_EQ(c.weight[0], 1024 * (40 * d + 40 * k) / (5 * 256)) << k;
    EXPECT_EQ(c.weight[1], 0) << k;
    EXPECT_EQ(c.weight[2], 0) << k;
    EXPECT_EQ(c.weight[3], 1024 * (20 * d + 60 * k) / (5 * 256)) << k;
    EXPECT_EQ(c.weight_luma[0][0], (16 * d + 8 * k) / 5) << k;
    EXPECT_EQ(c.weight_luma[0][1], 0) << k;
  }
  // The copied entries keep their own weights, times 4.
  EXPECT_EQ(a.ls_curve[0].weight[1], 120);
  EXPECT_EQ(a.ls_curve[5].weight[2], 40);
}

// A removal point is skipped when its own base or the base of the curve
// point of the same index is 0: its thresholds stay those of construction.
TEST(AwbCurve, RemovalPointWithoutABaseKeepsItsThresholds) {
  const uint32_t kept[5] = {1000, 1414, 2000, 2828, 4000};
  struct Case {
    const char* what;
    uint32_t removal_base, curve_base;
  } cases[] = {{"removal base 0", 0, 800}, {"curve base 0", 1500, 0}};
  for (const Case& c : cases) {
    TablesEngine e;
    ASSERT_EQ(e.awb.CrvAwb_SetAlgParamAddr(&e.rec), 0u);
    CorvAWBClass& a = e.awb;
    ASSERT_GT(a.ls_num, 0u);
    e.rec.ls_remove_num = 1;
    a.ls_remove[0].distance_base = c.removal_base;
    a.ls_curve[0].distance_base = c.curve_base;
    EXPECT_EQ(a.CrvAwb_DistanceLutInit(), 0) << c.what;
    for (int l = 0; l < 5; ++l) EXPECT_EQ(a.ls_remove_level[l][1], kept[l]) << c.what << " level " << l;
  }
}

// The ratio tables need a record and hold at most 120 points.
TEST(AwbCurve, RatioTablesNeedARecordAndAtMost120Points) {
  CorvAWBClass none;
  EXPECT_EQ(none.CrvAwb_RBRatioInit(), -1);
  EXPECT_EQ(none.ls_ratio_weight.ptr, nullptr);
  EXPECT_EQ(none.ls_ratio_order.ptr, nullptr);

  TablesEngine e;
  ASSERT_EQ(e.awb.CrvAwb_SetAlgParamAddr(&e.rec), 0u);
  e.awb.ls_num = 120;
  EXPECT_EQ(e.awb.CrvAwb_RBRatioInit(), 0);
  e.awb.ls_num = 121;
  EXPECT_EQ(e.awb.CrvAwb_RBRatioInit(), -1);
}

// The largest luma weight is the largest of the four rows of the luma
// table, whatever the tables after it hold.
TEST(AwbCurve, LargestLumaWeightComesFromTheLumaTable) {
  TablesEngine e;
  crvawb_param_s& p = e.rec;
  for (int s = 0; s < 4; ++s)
    for (int b = 0; b < 64; ++b) p.luma_weight_lut[s][b] = static_cast<uint8_t>((s * 7 + b * 3) % 50);
  p.luma_weight_lut[3][63] = 61;
  p.meter_weight_map[0][0][0] = 255;
  ASSERT_EQ(e.awb.CrvAwb_SetAlgParamAddr(&p), 0u);
  uint16_t wmax = 0;
  e.awb.stat_tiles = 32 * 24;
  EXPECT_EQ(e.awb.CrvAwb_CalcMaxWeight(&wmax), 0);
  EXPECT_EQ(e.awb.luma_weight_max, 61u);
}

}  // namespace
