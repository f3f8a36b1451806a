// The white-balance tuning record's compiled-in values and the reader of
// the tuning document: field conversions, table shapes, documents that set
// every field (judged by Python's reading of them) and documents the engine
// could not run with.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "auto_exposure_param.h"
#include "awb_offline_bp/corv_awb/src/crvawb_param.h"
#include "llog/log_capture.h"

namespace {

using nlohmann::json;

// The compiled-in record as it was before any test wrote to a copy.
const crvawb_param_s kDefaults = g_crvawb_param_imx06cm_hdr;

// Compares raw bytes, so padding counts and floats must match bit for bit. That works because the
// records compared here start as copies of kDefaults, and it catches a stray write to a field that
// no test names.
bool SameRecord(const crvawb_param_s& a, const crvawb_param_s& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

// Gives the list overload of ParseRawData the form it takes: one json value per array element,
// with null elements kept as json nulls. Text that is not an array throws here, before the reader
// is reached.
std::vector<json> Elements(const char* text) { return json::parse(text).get<std::vector<json>>(); }

// The expected numbers are written out by hand and not derived from the record, so a deliberate
// change of tuning has to be made here as well.
TEST(AwbTuningDefaults, HoldTheTunedValues) {
  const crvawb_param_s& p = kDefaults;
  EXPECT_EQ(p.struct_version, 0x22042030u);
  EXPECT_EQ(p.algo_enable, 1);
  EXPECT_EQ(p.dbg_start_word, 0x00F30000u);
  // The start-up words and counts that follow, in the record's order.
  EXPECT_EQ((std::vector<int>{p.ae_params.algo_log_enable, p.ae_params.json_bypass, p.prcs_task_disable,
                              p.dbg_start_half, p.dbg_save_file_init, p.dbg_save_start_frame, p.dbg_dump_period,
                              p.conver_start_init, p.capture_lock_frames, p.capture_lock_reset, p.init_full_frames,
                              p.conver_rate_mix}),
            (std::vector<int>{0, 0, 0, 0, 0, 2, 20, 1, 10, 0, 9, 66}));
  EXPECT_EQ(p.struct_version2, 0x21081030u);
  EXPECT_EQ(p.wb_init.rg, 8956u);
  EXPECT_EQ(p.wb_init.bg, 7349u);
  EXPECT_EQ(p.fps_param[4].ls_check_intvl, 1);
  EXPECT_EQ(p.fps_param[4].frame_skip_load, 60);
  EXPECT_EQ(p.fps_param[4].conver_rate[1], 60);
  EXPECT_EQ(p.fps_param[7].stage_cols, 1);
  EXPECT_EQ(p.fps_param[9].conver_rate[1], 160);
  EXPECT_EQ(p.fps_param[2].fps_wb_offset.bg, 4096);
  // The frame-skip table: {frames per cycle, frame skip, stage rows, stage columns}.
  const uint8_t skip[12][4] = {{1, 0, 0, 0},  {2, 1, 0, 0},  {3, 2, 0, 0},  {4, 3, 0, 0},
                               {6, 2, 0, 1},  {8, 3, 0, 1},  {12, 2, 1, 1}, {16, 3, 1, 1},
                               {18, 2, 1, 2}, {24, 3, 1, 2}, {27, 2, 2, 2}, {32, 3, 1, 3}};
  // Each row satisfies cycle_frames = (frame_skip + 1) x (stage_rows + 1) x (stage_cols + 1). For
  // {18, 2, 1, 2} that is 3 x 2 x 3 = 18, and for {32, 3, 1, 3} it is 4 x 2 x 4 = 32. A new row
  // should keep to this product.
  for (int i = 0; i < 12; ++i) {
    const crvawb_frame_skip_s& f = p.frame_skip_table_init[i];
    // Widening the bytes to int makes a failure print numbers, where gtest would show uint8_t
    // values as characters, and it compares the row as one unit.
    EXPECT_EQ((std::vector<int>{f.cycle_frames, f.frame_skip, f.stage_rows, f.stage_cols}),
              (std::vector<int>{skip[i][0], skip[i][1], skip[i][2], skip[i][3]}))
        << "entry " << i;
  }
  // The convergence and blend settings, one scalar each.
  const struct {
    // Printed when a check fails, since one EXPECT line serves the whole table and its line number
    // would not tell which scalar was wrong.
    const char* name;
    // One signed type wide enough for the byte and 16-bit settings alike, so they can share a
    // table.
    long got, want;
  } scalars[] = {{"conver_adj_lut[0]", p.conver_adj_lut[0], 128}, {"conver_adj_lut[3]", p.conver_adj_lut[3], 255},
                 {"grw_next_frames", p.grw_next_frames, 24},     {"grw_next_weight", p.grw_next_weight, 4},
                 {"per_level_separate", p.per_level_separate, 1}, {"blend_frames", p.blend_frames, 30},
                 {"blend_weight", p.blend_weight, 5},             {"lapse_conver_gain", p.lapse_conver_gain, 255},
                 {"shift_conver_gain", p.shift_conver_gain, 640}, {"scene_blend_warmup", p.scene_blend_warmup, 10},
                 {"ls_max_weight_gain", p.ls_max_weight_gain, 16}, {"ls_second_weight_gain", p.ls_second_weight_gain, 15},
                 {"ls_other_weight_gain", p.ls_other_weight_gain, 13}, {"shake_ratio_thr", p.shake_ratio_thr, 32},
                 {"shake_hold_frames", p.shake_hold_frames, 20},  {"shake_conver_gain", p.shake_conver_gain, 96},
                 {"blend_conver_gain", p.blend_conver_gain, 180}, {"ls_blend_weight_ratio", p.ls_blend_weight_ratio, 60},
                 {"ls_blend_on_thr", p.ls_blend_on_thr, 5500},    {"ls_blend_off_thr", p.ls_blend_off_thr, 5000},
                 {"ls_blend_on_cnt", p.ls_blend_on_cnt, 3},       {"ls_blend_off_cnt", p.ls_blend_off_cnt, 5},
                 {"conver_thr_low", p.conver_thr_low, 4500},      {"conver_thr_high", p.conver_thr_high, 5500},
                 {"unlock_thr", p.unlock_thr, 4116}};
  for (const auto& v : scalars) EXPECT_EQ(v.got, v.want) << v.name;
  EXPECT_EQ(p.level.wp_num_thr2_lut[3], 160);
  EXPECT_EQ(p.level.wp_weight_floor_lut[1], 15);
  EXPECT_EQ(p.curr_wb_weight[0], 55);
  EXPECT_EQ(p.curr_wb_weight[9], 1);
  EXPECT_EQ(p.lock_thr, 4108);
  EXPECT_FLOAT_EQ(p.ls_distance_power, 1.3f);
  EXPECT_FLOAT_EQ(p.scene_thr[2][1], 360.0f);
  EXPECT_EQ(p.grayworld_region[3].wb_top.rg, 125535u);
  EXPECT_EQ(p.grayworld_region[2].wb_calib.bg, 4796u);
  EXPECT_FLOAT_EQ(p.grayworld_region[0].ev_max, 999999.0f);
  EXPECT_EQ(p.special_scene.global_region.offset_b_min, -17500);
  EXPECT_EQ(p.special_scene.wb_region.in_range_cnt_thr, 100);
  EXPECT_EQ(p.special_scene.offset.offset_max.bg, 4706u);
  EXPECT_EQ(p.special_scene.uniform.y_ratio_max, 785u);
  EXPECT_EQ(p.special_scene.big_grids.region_cnt_thr, 10);
  EXPECT_EQ(p.wb_ls_lut[13].ct_val, 5180);
  EXPECT_EQ(p.wb_ls_lut[13].wb.rg, 8956u);
  // A light source's ct_val is signed and -1 is a value the table really holds, unlike the manual
  // points below, whose ct_val is unsigned.
  EXPECT_EQ(p.wb_ls_lut[21].ct_val, -1);
  EXPECT_EQ(p.wb_ls_lut[30].wb.bg, 1010u);
  EXPECT_EQ(p.wb_ls_lut[19].wb_offset[0].rg, 4696u);
  EXPECT_EQ(p.wb_ls_lut[28].weight[3], 12);
  EXPECT_EQ(p.wb_ls_lut[0].weight_luma[0][0], 10);
  EXPECT_EQ(p.wb_ls_lut[7].weight_luma[0][11], 10);
  EXPECT_EQ(p.wb_ls_lut[22].weight_luma[0][6], 8);
  EXPECT_EQ(p.manul_wb_lut[8].ct_val, 15000u);
  EXPECT_EQ(p.manul_wb_lut[8].wb_gain.bg, 4951u);
  // The temperature drops here from 15000 at entry 8 to 0. The reader takes such a drop as the end
  // of the manual points in use, which the refusal tests further down build on.
  EXPECT_EQ(p.manul_wb_lut[9].ct_val, 0u);
  EXPECT_EQ(p.wb_adj_lut[2].adj[1].bg, 4126u);
  EXPECT_EQ(p.wb_adj_lut[4].adj[3].rg, 4096u);
  // The luma weights by tile ratio, all 32 triplets.
  const int yw[32][3] = {{32, 16, 8}, {30, 16, 9}, {28, 16, 10}, {26, 16, 11}, {24, 16, 12}, {22, 16, 13},
                         {20, 16, 14}, {18, 16, 15}, {16, 16, 16}, {14, 15, 18}, {12, 14, 20}, {10, 13, 22},
                         {8, 12, 24},  {7, 11, 26},  {6, 10, 28},  {5, 9, 30},   {4, 8, 32},   {4, 8, 35},
                         {4, 7, 38},   {4, 7, 42},   {3, 6, 46},   {3, 6, 50},   {3, 6, 54},   {3, 6, 59},
                         {2, 5, 64},   {2, 5, 64},   {2, 5, 64},   {2, 5, 64},   {1, 4, 64},   {1, 4, 64},
                         {1, 4, 64},   {1, 4, 64}};
  // Entry 8, {16, 16, 16}, is the balance point: wr is the largest weight in the entries before it
  // and wb in the entries after it.
  for (int i = 0; i < 32; ++i) {
    const crvawb_y_weight_s& w = p.stat_y_weight_lut[i];
    EXPECT_EQ((std::vector<int>{w.wr, w.wg, w.wb}), (std::vector<int>{yw[i][0], yw[i][1], yw[i][2]})) << i;
  }
  EXPECT_EQ((std::vector<int>{p.special_scene.enable, p.special_scene.det_intvl_ms,
                              p.special_scene.det_global_wb_intvl_ms, p.special_scene.det_special_intvl_ms,
                              p.special_scene.det_special_flag_cnt_thr}),
            (std::vector<int>{1, 1000, 330, 100, 30}));
  EXPECT_EQ(p.isp_gain_scale, 4370u);
  EXPECT_EQ(p.p3_params.wg_range_arr[4].weight, 96);
  EXPECT_FLOAT_EQ(p.p3_params.ev_range_arr[1].range_high, 400.0f);
  EXPECT_FLOAT_EQ(p.facewb_blend_lut[1].b, 1.1f);
  // A table initialised with too few values has zeros at its end, so a high index shows that the
  // values reach that far.
  for (int m = 0; m < 3; ++m) EXPECT_EQ(p.meter_weight_map[m][63][63], 8);
  // Every luma weight of the light sources lies in the tuned range.
  for (const crvwb_ls_s& ls : p.wb_ls_lut) {
    // A 0 among these weights would do more than dim one entry: a point inserted between two curve
    // neighbours gets a luma weight of 0 when either neighbour has 0.
    for (const auto& row : ls.weight_luma) {
      for (uint8_t w : row) {
        EXPECT_GE(w, 6);
        EXPECT_LE(w, 16);
      }
    }
  }
}

TEST(AwbTuningDefaults, LumaTablesFollowTheirCurves) {
  const crvawb_param_s& p = kDefaults;
  // The four states differ just in how fast they rise: they reach the plateau of 8 at luma 11, 9,
  // 7 and 6. Plateau and fall are shared, so those are written once.
  const uint8_t head[4][12] = {{0, 0, 1, 1, 2, 3, 4, 5, 6, 7, 7, 8},
                               {0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 8, 8},
                               {0, 0, 1, 2, 3, 5, 6, 8, 8, 8, 8, 8},
                               {0, 1, 2, 3, 5, 6, 8, 8, 8, 8, 8, 8}};
  const uint8_t tail[22] = {7, 7, 7, 7, 6, 6, 6, 6, 5, 5, 5, 5, 4, 4, 3, 3, 2, 2, 1, 1, 0, 0};
  for (int s = 0; s < 4; ++s) {
    for (int y = 0; y < 64; ++y) {
      // The expected curve has three pieces: the state's own head for 0 to 11, a flat 8 for 12 to
      // 41, and the shared tail for 42 to 63. At the joints, luma 41 gives 8, luma 42 gives
      // tail[0] = 7 and luma 63 gives tail[21] = 0.
      const int want = y < 12 ? head[s][y] : y < 42 ? 8 : tail[y - 42];
      EXPECT_EQ(p.luma_weight_lut[s][y], want) << "state " << s << " luma " << y;
    }
  }
  const uint8_t start[11] = {0, 1, 2, 3, 4, 5, 6, 7, 7, 7, 8};
  for (int i = 0; i < 11; ++i) EXPECT_EQ(p.stat_y_gamma_lut[i], start[i]);
  // Sample points as {index, value}. The last three hold the upper end, where the curve reaches 63
  // at index 1006 and still has it at 1023.
  const std::pair<int, int> marks[] = {{117, 23}, {193, 29}, {290, 35}, {903, 60}, {971, 62}, {1006, 63}, {1023, 63}};
  for (const auto& m : marks) EXPECT_EQ(p.stat_y_gamma_lut[m.first], m.second) << m.first;
  // The curve is allowed to dip by one step but no further: after a 30 a 29 passes and a 28 fails.
  // The addition is done in int, so it cannot wrap at 255.
  for (int i = 1; i < 1024; ++i) EXPECT_GE(p.stat_y_gamma_lut[i] + 1, p.stat_y_gamma_lut[i - 1]) << i;
  // Together with the mark at 1006 this fixes where the top value starts: one index earlier the
  // curve is still below 63.
  EXPECT_LT(p.stat_y_gamma_lut[1005], 63);
}

// The list form of the field reader, one row per case.
TEST(TuningFieldReader, ListForm) {
  // The slots are filled with 7 before each row, so a 7 in want means the reader left that slot
  // alone. A null warning means that the log is not looked at, not that it must be empty.
  struct Case {
    const char* list;
    bool throws;
    int32_t want[3];
    const char* warning;
  };
  // A null first element or a wrong length drops the whole list with a warning and writes nothing.
  // A bad element further on throws instead, after the slots before it were written: [1, null, 3]
  // leaves {1, 7, 7}.
  const Case cases[] = {
      {"[1, 2, 3]", false, {1, 2, 3}, nullptr},
      {"[null, 1, 2]", false, {7, 7, 7}, ": json parse fail, null element: t.lst"},
      {"[1, 2]", false, {7, 7, 7}, ": json parse fail, array size doesn't match in element: t.lst"},
      {"[1, 2, 3, 4]", false, {7, 7, 7}, ": json parse fail, array size doesn't match in element: t.lst"},
      {"[]", false, {7, 7, 7}, ": json parse fail, array size doesn't match in element: t.lst"},
      {"[1, null, 3]", true, {1, 7, 7}, nullptr},
      {"[1.9, -1.9, true]", false, {1, -1, 1}, nullptr},
      {"[1, \"x\", 3]", true, {1, 7, 7}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    // Made anew for each row, so a warning from an earlier row cannot satisfy a later one.
    crv::testing::LogCapture log;
    int32_t slots[3] = {7, 7, 7};
    // Built outside the EXPECT_THROW below, so that a type_error from preparing the list cannot
    // pass for one from the reader.
    const std::vector<json> elements = Elements(c.list);
    if (c.throws) {
      EXPECT_THROW(vxc::ParseRawData("t.lst", elements, slots, 3), json::type_error);
    } else {
      EXPECT_NO_THROW(vxc::ParseRawData("t.lst", elements, slots, 3));
    }
    // Checked after a throw as well, because the list form does not undo what it wrote. Keeping
    // the record whole on a refusal is the job of ParseAwb, which the document tests check.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(slots[i], c.want[i]) << "slot " << i;
    if (c.warning != nullptr) EXPECT_TRUE(log.Contains(c.warning)) << log.Text();
  }
  // Zero slots and an empty list agree in length, so this is no mismatch, unlike [] for three
  // slots above. There is no first element to test for null either, and the slot must stay
  // untouched.
  uint8_t none = 5;
  vxc::ParseRawData("t.none", std::vector<json>{}, &none, 0);
  EXPECT_EQ(none, 5);
}

TEST(TuningFieldReader, SingleValueConversions) {
  uint8_t u8 = 0;
  vxc::ParseRawData("a", json(300), u8);
  // An integer too wide for the slot keeps its low bits: 300 - 256 = 44. It is neither clamped to
  // 255 nor refused.
  EXPECT_EQ(u8, 44);
  vxc::ParseRawData("a", json(true), u8);
  // Integer slots take a boolean as 0 or 1. The double slot further down refuses the same value.
  EXPECT_EQ(u8, 1);
  int16_t s16 = 0;
  vxc::ParseRawData("a", json(-2.7), s16);
  // Cut toward zero, where rounding or flooring would give -3.
  EXPECT_EQ(s16, -2);
  uint32_t u32 = 0;
  vxc::ParseRawData("a", json(1000.9), u32);
  EXPECT_EQ(u32, 1000u);
  float f = 0;
  vxc::ParseRawData("a", json(0.1), f);
  // An exact comparison holds here, because narrowing the double 0.1 gives the same float as the
  // literal 0.1f.
  EXPECT_EQ(f, 0.1f);
  // Doubles are cut toward zero and then keep the slot's low bits; past the
  // 64-bit range an integer slot gets 0 and a float slot an infinity. None
  // is an undefined conversion (the index-checking build traps those).
  struct Wide {
    double value;
    uint32_t u32;
    uint8_t u8;
    int16_t s16;
  };
  // 70000 is 65536 + 4464, so the 16-bit slot gets 4464 and the byte 4464 mod 256 = 112. -1.9 is
  // cut to -1, whose bits are all ones: 4294967295, 255 and -1. 4294967297 is 2^32 + 1, which
  // leaves 1 in each slot.
  const Wide wide[] = {
      {300.7, 300u, 44, 300},
      {-1.9, 4294967295u, 255, -1},
      {70000.5, 70000u, 112, 4464},
      {4294967297.9, 1u, 1, 1},
      {1e300, 0u, 0, 0},
      {-1e300, 0u, 0, 0},
      {9.3e18, 0u, 0, 0},
      // Up to 9.2e18 of either sign the low bits stay (numpy's int64 of the
      // double, masked); from 9.2e18 on the slot gets 0.
      {9.1e18, 1074659328u, 0, 0},
      {-9.1e18, 3220307968u, 0, 0},
      {9.2e18, 0u, 0, 0},
      {-9.2e18, 0u, 0, 0},
  };
  for (const Wide& w : wide) {
    SCOPED_TRACE(w.value);
    // Started at 7, a value no row expects, so an expected 0 proves that the slot was written and
    // not skipped.
    uint32_t a = 7;
    uint8_t b = 7;
    int16_t c = 7;
    vxc::ParseRawData("a", json(w.value), a);
    vxc::ParseRawData("a", json(w.value), b);
    vxc::ParseRawData("a", json(w.value), c);
    // For the rows at 9.1e18 and -9.1e18 this is the column that tells low bits from a plain 0.
    // Both values are multiples of 2^17, so their low 16 bits are 0 anyway. The two 32-bit results
    // add up to 2^32, as two's complement opposites do.
    EXPECT_EQ(a, w.u32);
    EXPECT_EQ(b, w.u8);
    EXPECT_EQ(c, w.s16);
  }
  vxc::ParseRawData("a", json(-1e300), f);
  EXPECT_TRUE(f < -3e38f);
  // 3.5e38 lies just past the largest finite float, about 3.4e38, so this tries the overflow close
  // to its edge, where 1e300 is far beyond it.
  vxc::ParseRawData("a", json(3.5e38), f);
  EXPECT_TRUE(f > 3e38f);

  // A double slot is stricter than an integer one: a boolean is an error. The error comes before
  // the write, so the 4.5 set here has to survive each refusal below.
  double d = 4.5;
  EXPECT_THROW(vxc::ParseRawData("a", json(true), d), json::type_error);
  EXPECT_EQ(d, 4.5);
  // The refusal is the library's own error for a value that is not a number.
  for (const json& v : {json(true), json("12")}) {
    // Written as try and catch because the error's id and text are examined too, which
    // EXPECT_THROW does not offer.
    try {
      vxc::ParseRawData("a", v, d);
      // Reached when the reader took the value without throwing, which would otherwise pass
      // unnoticed.
      ADD_FAILURE() << v.dump();
    } catch (const json::type_error& e) {
      EXPECT_EQ(e.id, 302) << v.dump();
      EXPECT_NE(std::string(e.what()).find(std::string("type must be number, but is ") + v.type_name()),
                std::string::npos)
          << e.what();
    }
  }
  EXPECT_EQ(d, 4.5);
  // A string is refused even when it holds digits; nothing is converted from text.
  EXPECT_THROW(vxc::ParseRawData("a", json("12"), u8), json::type_error);
  bool b = false;
  // The kindness goes one way: true is taken by an integer slot, but 1 is not taken by a bool
  // slot.
  EXPECT_THROW(vxc::ParseRawData("a", json(1), b), json::type_error);
  EXPECT_FALSE(b);

  crv::testing::LogCapture log;
  uint16_t kept = 99;
  // A default-made json is null, and a null for a single value counts as missing: it is logged
  // with its path and the slot keeps its value, with no throw.
  vxc::ParseRawData("faceluma.lv_thr", json(), kept);
  EXPECT_EQ(kept, 99);
  EXPECT_TRUE(log.Contains(": json parse fail, null element: faceluma.lv_thr")) << log.Text();
}

// A minimal document that the reader takes: every table present and of the
// right length, taken from the compiled-in record.
json TablesOf(const crvawb_param_s& p) {
  // Each table entry names one field with the record's own value and omits the rest, which the
  // reader then leaves alone. Reading this document over the same record therefore changes
  // nothing, so a test can add one edit and put any difference down to it.
  json awb;
  awb["grayworld_region"] = json::array();
  for (int i = 0; i < 4; ++i) awb["grayworld_region"].push_back({{"enable", p.grayworld_region[i].enable}});
  awb["manul_wb_lut"] = json::array();
  for (int i = 0; i < 16; ++i) awb["manul_wb_lut"].push_back({{"ct_val", p.manul_wb_lut[i].ct_val}});
  awb["scene_thr"] = json::array();
  // Two plain numbers in braces become a JSON array of two, the row shape scene_thr needs. The
  // {{key, value}} form of the other tables makes an object.
  for (int i = 0; i < 4; ++i) awb["scene_thr"].push_back({p.scene_thr[i][0], p.scene_thr[i][1]});
  awb["wb_adj_lut"] = json::array();
  for (int i = 0; i < 5; ++i) awb["wb_adj_lut"].push_back({{"ct_val", p.wb_adj_lut[i].ct_val}});
  awb["wb_ls_lut"] = json::array();
  for (int i = 0; i < 31; ++i) awb["wb_ls_lut"].push_back({{"ct_val", p.wb_ls_lut[i].ct_val}});
  awb["wb_ls_remove"] = json::array();
  for (int i = 0; i < 4; ++i) awb["wb_ls_remove"].push_back({{"ct_val", p.wb_ls_remove[i].ct_val}});
  return awb;
}

// The reader looks for its settings under "awb_params". Going through text means that each
// document test runs the JSON parser as well as the field reader.
std::string Doc(const json& awb) { return json{{"awb_params", awb}}.dump(); }

// Two outcomes share an untouched record: code 0 when the section is absent or null, which counts
// as nothing to do, and -10 when the text does not parse or a container has the wrong type.
TEST(AwbTuningDocument, DocumentsThatReadNothing) {
  struct Case {
    const char* text;
    int code;
    const char* logged;
  };
  // 1e999 is correct JSON grammar but does not fit a double, so it is reported as a number
  // overflow and not as invalid JSON.
  const Case cases[] = {
      {"{", -10, "json_string_ is not a valid JSON."},
      {"{\"a\": 1} trailing", -10, "json_string_ is not a valid JSON."},
      {"{\"ae_params\": {\"json_bypass\": 1}}", 0, "awb_params empty"},
      {"null", 0, "awb_params empty"},
      {"{\"awb_params\": null}", 0, "awb_params empty"},
      {"[1, 2]", -10, "cannot use operator[] with a string argument with array"},
      {"{\"awb_params\": 7}", -10, "cannot use operator[] with a string argument with number"},
      {"{\"awb_params\": {\"wb_init\": {\"rg\": 1e999}}}", -10, "number overflow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    crvawb_param_s p = kDefaults;
    crv::testing::LogCapture log;
    EXPECT_EQ(vxc::ParseAwb(c.text, &p).code_, c.code);
    EXPECT_TRUE(SameRecord(p, kDefaults));
    EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
  }
}

// With json_bypass set, reading stops after ae_params. That is why this document succeeds with no
// tables at all, while the next test is refused for the lack of them.
TEST(AwbTuningDocument, BypassReadsOnlyTheTwoFlags) {
  crvawb_param_s p = kDefaults;
  crv::testing::LogCapture log;
  ASSERT_EQ(vxc::ParseAwb(R"({"awb_params": {"ae_params": {"json_bypass": 1}, "wb_init": {"rg": 1}}})", &p).code_, 0);
  EXPECT_EQ(p.ae_params.json_bypass, 1);
  EXPECT_EQ(p.wb_init.rg, kDefaults.wb_init.rg);
  EXPECT_TRUE(log.Contains(": json parse fail, null element: ae_params.algo_log_enable")) << log.Text();
  // Putting back the one group that may change and comparing the rest byte for byte shows that
  // nothing else moved. Later tests use the same method.
  crvawb_param_s rest = p;
  rest.ae_params = kDefaults.ae_params;
  EXPECT_TRUE(SameRecord(rest, kDefaults));
}

// A missing key reads as null. For a single value that means a warning and the old value, but a
// table must be an array, so a missing table refuses the whole document.
TEST(AwbTuningDocument, EmptyObjectIsRefusedWhole) {
  crvawb_param_s p = kDefaults;
  crv::testing::LogCapture log;
  const vxc::aError e = vxc::ParseAwb(R"({"awb_params": {"adj_use_mwb": 0}})", &p);
  EXPECT_EQ(e.code_, -10);
  EXPECT_NE(e.message_.find("type must be array, but is null"), std::string::npos) << e.message_;
  // adj_use_mwb was read before the missing table; it does not stay written.
  EXPECT_TRUE(SameRecord(p, kDefaults));
  // This warning shows that single fields were being read before the table failed, so the
  // unchanged record is not just the result of an early exit.
  EXPECT_TRUE(log.Contains(": json parse fail, null element: adj_calc_by_wp")) << log.Text();
}

// A table that is an array of the wrong length, or that starts with null, is dropped alone:
// warning, code 0 and the other settings still read. Wrong types deeper inside refuse the whole
// document instead, as a later test shows.
TEST(AwbTuningDocument, TablesOfTheWrongShapeKeepTheirValues) {
  struct Case {
    const char* key;
    const char* value;
    const char* warning;
  };
  // [null] for wb_ls_lut is also too short, yet the warning names the null, so the first element
  // is looked at before the length. For scene_thr one row of three numbers drops the whole table,
  // including the correct rows before it.
  const Case cases[] = {
      {"scene_thr", "[[1,2],[3,4],[5,6]]", ": json parse fail, array size doesn't match in structure scene_thr"},
      {"scene_thr", "[[1,2],[3,4],[5,6,7],[7,8]]", ": json parse fail, array size doesn't match in structure scene_thr"},
      {"scene_thr", "[null,[3,4],[5,6],[7,8]]", ": json parse fail, null element with structure scene_thr"},
      {"manul_wb_lut", "[]", ": json parse fail, array size doesn't match in structure manul_wb_lut"},
      {"wb_adj_lut", "[{},{},{},{}]", ": json parse fail, array size doesn't match in structure wb_adj_lut"},
      {"wb_ls_lut", "[null]", ": json parse fail, null element with structure wb_ls_lut"},
      {"grayworld_region", "[{},{},{},{},{}]",
       ": json parse fail, array size doesn't match in structure grayworld_region"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value);
    json awb = TablesOf(kDefaults);
    awb[c.key] = json::parse(c.value);
    awb["wb_init"] = {{"rg", 1234}};
    crvawb_param_s p = kDefaults;
    crv::testing::LogCapture log;
    EXPECT_EQ(vxc::ParseAwb(Doc(awb), &p).code_, 0);
    EXPECT_TRUE(log.Contains(c.warning)) << log.Text();
    // The reading went on past the refused table.
    EXPECT_EQ(p.wb_init.rg, 1234u);
    // Undoes the one change that was expected, so the comparison below covers the refused table
    // and everything else.
    p.wb_init.rg = kDefaults.wb_init.rg;
    EXPECT_TRUE(SameRecord(p, kDefaults));
  }
}

TEST(AwbTuningDocument, PartialEntriesKeepWhatTheyOmit) {
  json awb = TablesOf(kDefaults);
  awb["scene_thr"] = json::parse("[[1, 2], [3, 4], [5, 6], [7, 8]]");
  // The conversions for single values apply inside a document too: 1000.9 is cut to 1000 and true
  // becomes 1.
  awb["wb_init"] = {{"rg", 1000.9}, {"bg", true}};
  // One field of one group is given. The other fields and groups, such as big_grids, are reported
  // as missing one by one and keep their values.
  awb["special_scene"] = {{"global_region", {{"luma_max", 900}}}};
  // Replaces the entries outright, so ct_val goes as well and is among the fields that must be
  // kept.
  for (int i = 0; i < 31; ++i) awb["wb_ls_lut"][i] = {{"weight_fv", {1, 2, 3, 4}}, {"type", 2}};
  awb["wb_ls_lut"][5].erase("weight_fv");
  // Six pairs for four places. The second pair lacks bg, the third and fourth are empty, and the
  // last two lie past the end, so a 9 must not turn up anywhere.
  awb["wb_adj_lut"][4]["adj"] = json::parse(R"([{"rg":1,"bg":2},{"rg":3},{},{},{"rg":9},{"rg":9}])");
  crvawb_param_s p = kDefaults;
  crv::testing::LogCapture log;
  ASSERT_EQ(vxc::ParseAwb(Doc(awb), &p).code_, 0) << log.Text();
  EXPECT_FLOAT_EQ(p.scene_thr[2][1], 6.0f);
  EXPECT_FLOAT_EQ(p.scene_thr[3][0], 7.0f);
  EXPECT_EQ(p.wb_init.rg, 1000u);
  EXPECT_EQ(p.wb_init.bg, 1u);
  EXPECT_EQ(p.special_scene.global_region.luma_max, 900u);
  EXPECT_EQ(p.special_scene.global_region.luma_min, kDefaults.special_scene.global_region.luma_min);
  EXPECT_EQ(p.special_scene.big_grids.region_width, 8);
  EXPECT_TRUE(log.Contains(": json parse fail, null element: big_grids.enable"));
  for (int j = 0; j < 4; ++j) {
    EXPECT_EQ(p.wb_ls_lut[5].weight_fv[j], 0);
    EXPECT_EQ(p.wb_ls_lut[6].weight_fv[j], j + 1);
    // A missing list is reported slot by slot, each under the entry's index, the field and the
    // slot, so entry 5 gives four warnings.
    EXPECT_TRUE(log.Contains(": json parse fail, null element: 5.weight_fv." + std::to_string(j)));
  }
  EXPECT_EQ(p.wb_ls_lut[5].type, 2);
  EXPECT_EQ(p.wb_ls_lut[5].wb.rg, kDefaults.wb_ls_lut[5].wb.rg);
  // The path ends in row 3, column 15, the last slot of the luma table, so the reader walks a
  // missing table to its end.
  EXPECT_TRUE(log.Contains(": json parse fail, null element: 7.weight_luma.3.15"));
  EXPECT_EQ(p.wb_adj_lut[4].adj[0].bg, 2u);
  EXPECT_EQ(p.wb_adj_lut[4].adj[1].rg, 3u);
  EXPECT_EQ(p.wb_adj_lut[4].adj[1].bg, kDefaults.wb_adj_lut[4].adj[1].bg);
  EXPECT_EQ(p.wb_adj_lut[4].adj[3].rg, kDefaults.wb_adj_lut[4].adj[3].rg);
  EXPECT_TRUE(log.Contains(": json parse fail, null element: 4.adj.1.bg"));
}

// An "adj" list holds four pairs; any further pair is ignored, unread and
// unreported: nothing lands in the next entry or past the table.
TEST(AwbTuningDocument, AdjustmentPairsPastTheFourthAreIgnored) {
  std::vector<json> entries;
  for (int i = 0; i < 5; ++i) {
    json adj = json::array();
    // The values spell out their place: entry 2, pair 3 has rg 1023 and bg 2023. A pair that lands
    // in the wrong slot can be traced back from its number.
    for (int j = 0; j < 5; ++j) adj.push_back({{"rg", 1000 + 10 * i + j}, {"bg", 2000 + 10 * i + j}});
    entries.push_back({{"adj", adj}});
  }
  // Only the first entry carries its temperature: the others keep theirs,
  // so a fifth pair read into the slot after an entry's four shows there.
  entries[0]["ct_val"] = 3100;
  // The full record expected afterwards, built with four pairs per entry. The fifth pairs, 1004
  // and 2004 for entry 0, are left out of it on purpose.
  crvawb_param_s want = kDefaults;
  want.wb_adj_lut[0].ct_val = 3100;
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 4; ++j) {
      want.wb_adj_lut[i].adj[j].rg = static_cast<uint32_t>(1000 + 10 * i + j);
      want.wb_adj_lut[i].adj[j].bg = static_cast<uint32_t>(2000 + 10 * i + j);
    }
  }
  crvawb_param_s p = kDefaults;
  crv::testing::LogCapture log;
  // Called directly and not through ParseAwb, so the table reader is tested without the document
  // checks around it.
  vxc::ParseWbAdjLut(entries, p.wb_adj_lut);
  for (int i = 1; i < 5; ++i) {
    EXPECT_EQ(p.wb_adj_lut[i].ct_val, kDefaults.wb_adj_lut[i].ct_val) << i;
    EXPECT_EQ(p.wb_adj_lut[i].adj[0].rg, want.wb_adj_lut[i].adj[0].rg) << i;
    EXPECT_TRUE(log.Contains(": json parse fail, null element: " + std::to_string(i) + ".ct_val")) << log.Text();
  }
  // Covers the last entry as well: a fifth pair of entry 4 would land past the table, in whatever
  // the record holds next.
  EXPECT_TRUE(SameRecord(p, want));
  // A look at the fifth pair would log a path with .adj.4 in it. The entry's own index comes
  // before .adj, so entry 4 cannot trigger this by itself.
  EXPECT_FALSE(log.Contains(".adj.4")) << log.Text();
}

// Documents of the wrong types, or with values the engine divides by or
// loops over, leave the record as it was and say why.
TEST(AwbTuningDocument, HostileDocumentsAreRefused) {
  struct Case {
    const char* what;
    const char* pointer;  // JSON pointer into "awb_params"
    const char* value;
    const char* message;
  };
  // The first eight rows fail on type while reading, the rest on values the reader has stored. So
  // 65541 is judged as 5, its low 16 bits, and a height of 0.5 as 0. A wb group given as null is
  // refused, although an entry without the group is accepted.
  const Case cases[] = {
      {"wrong type", "/wb_init", "\"x\"", "cannot use operator[] with a string argument with string"},
      {"string value", "/wb_init/rg", "\"12\"", "type must be number, but is string"},
      {"table not an array", "/wb_ls_lut", "{}", "type must be array, but is object"},
      {"later entry null", "/manul_wb_lut/3", "null", "cannot use operator[] with a string argument with null"},
      {"inner array wrong", "/wb_ls_lut/2/weight", "7", "cannot use operator[] with a numeric argument with number"},
      {"group null in entry", "/wb_ls_lut/2/wb", "null", "cannot use operator[] with a string argument with null"},
      {"special scene not object", "/special_scene", "[1]", "cannot use operator[] with a string argument with array"},
      {"scene_thr object entry", "/scene_thr/1", "{\"a\":1,\"b\":2}", "cannot use operator[] with a numeric argument"},
      {"too many removals", "/ls_remove_num", "5", "ls_remove_num 5 exceeds the 4 removal entries"},
      {"removals wrap to many", "/ls_remove_num", "65541", "ls_remove_num 5 exceeds"},
      {"zero region width", "/special_scene", "{\"big_grids\":{\"region_width\":0}}", "zero region size"},
      {"zero region height", "/special_scene", "{\"big_grids\":{\"region_height\":0.5}}", "zero region size"},
      {"zero distance base", "/wb_ls_lut/4/distance_base", "0", "wb_ls_lut.4.distance_base is 0"},
      {"zero calibration", "/wb_ls_calib", "{\"bg\":0}", "wb_ls_calib has a zero gain"},
      {"zero manual gain", "/manul_wb_lut/2/wb_gain", "{\"bg\":0}", "manul_wb_lut.2.wb_gain.bg is 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row starts from a document that is known to be accepted, so the single edit below is
    // the sole reason for a refusal.
    json awb = TablesOf(kDefaults);
    // Indexing by pointer creates an object member that is not there yet. That lets a row set
    // ls_remove_num or an entry's weight, which TablesOf does not write.
    awb[json::json_pointer(c.pointer)] = json::parse(c.value);
    crvawb_param_s p = kDefaults;
    crv::testing::LogCapture log;
    const vxc::aError e = vxc::ParseAwb(Doc(awb), &p);
    EXPECT_EQ(e.code_, -10);
    EXPECT_NE(e.message_.find(c.message), std::string::npos) << e.message_;
    // A refusal must reach both the caller, through message_, and the log, as an error and not as
    // one of the warnings used for skipped fields.
    EXPECT_TRUE(log.ContainsError(c.message)) << log.Text();
    EXPECT_TRUE(SameRecord(p, kDefaults));
  }
  // Removal entries in use need their gains.
  json awb = TablesOf(kDefaults);
  // Raising the count puts removal entry 0 in use, and TablesOf gives it nothing but a
  // temperature. The same document passes once the entry's gains and base are filled in.
  awb["ls_remove_num"] = 1;
  crvawb_param_s p = kDefaults;
  EXPECT_EQ(vxc::ParseAwb(Doc(awb), &p).code_, -10);
  awb["wb_ls_remove"][0]["wb"] = {{"rg", 5000}, {"bg", 6000}};
  awb["wb_ls_remove"][0]["distance_base"] = 900;
  // The record is used again without a reset, which is fine because the refused reading before
  // left it as it was.
  EXPECT_EQ(vxc::ParseAwb(Doc(awb), &p).code_, 0);
  EXPECT_EQ(p.ls_remove_num, 1);
  EXPECT_EQ(p.wb_ls_remove[0].wb.bg, 6000u);

  // What the engine never reads may hold those values: a curve entry
  // without gains (skipped by the curve build) with a zero base, and manual
  // points past the last one used, which ends below the first point,
  // scanning from the top, whose successor has a lower temperature.
  awb = TablesOf(kDefaults);
  awb["wb_ls_lut"][30]["wb"] = {{"rg", 0}, {"bg", 0}};
  awb["wb_ls_lut"][30]["type"] = 0;
  // A zero base passes here because the entry has no gains. Entry 4 in the table above still has
  // gains and is refused for the same base.
  awb["wb_ls_lut"][30]["distance_base"] = 0;
  awb["manul_wblut_en"] = 1;
  // The temperatures run 5000, 4001, 4002 up to 4015, so the single drop is right after point 0
  // and point 0 is the last one used. With point 0 at 3000 there is no drop, points 1 to 15 count
  // too, and their zero bg gets the document refused.
  for (int k = 0; k < 16; ++k) {
    awb["manul_wb_lut"][k]["ct_val"] = k == 0 ? 5000 : 4000 + k;
    if (k >= 1) awb["manul_wb_lut"][k]["wb_gain"]["bg"] = 0;
  }
  // Point 0 stays in use, so it needs gains that are not zero.
  awb["manul_wb_lut"][0]["wb_gain"] = {{"rg", 6000}, {"bg", 5000}};
  p = kDefaults;
  const vxc::aError taken = vxc::ParseAwb(Doc(awb), &p);
  EXPECT_EQ(taken.code_, 0) << taken.message_;
  EXPECT_EQ(p.manul_wblut_en, 1u);
  EXPECT_EQ(p.manul_wb_lut[2].wb_gain.bg, 0u);
  EXPECT_EQ(p.wb_ls_lut[30].distance_base, 0u);
  // With the temperatures rising to the top every point is used.
  awb["manul_wb_lut"][0]["ct_val"] = 3000;
  p = kDefaults;
  EXPECT_EQ(vxc::ParseAwb(Doc(awb), &p).code_, -10);
}

TEST(AwbTuningDocument, DeepAndLargeDocuments) {
  crvawb_param_s p = kDefaults;
  // The brackets match, so this is valid JSON, refused because the section is an array. The point
  // is that 20000 levels come back as an error and do not exhaust the stack.
  std::string deep = "{\"awb_params\":" + std::string(20000, '[') + std::string(20000, ']') + "}";
  EXPECT_EQ(vxc::ParseAwb(deep, &p).code_, -10);
  json awb = TablesOf(kDefaults);
  awb["wb_ls_lut"][0]["weight_luma"] = json::array();
  // Each row offers 20000 numbers for 16 slots. The surplus is ignored here, whereas a scene_thr
  // row of the wrong length drops its table.
  for (int r = 0; r < 4; ++r) awb["wb_ls_lut"][0]["weight_luma"].push_back(std::vector<int>(20000, 9));
  // A megabyte under a key the reader does not know must not disturb the reading.
  awb["padding"] = std::string(1 << 20, 'x');
  EXPECT_EQ(vxc::ParseAwb(Doc(awb), &p).code_, 0);
  EXPECT_EQ(p.wb_ls_lut[0].weight_luma[3][15], 9);
  // Written without a limit, the surplus numbers would run on into the entries that follow, so the
  // next entry is checked.
  EXPECT_EQ(p.wb_ls_lut[1].weight_luma[0][0], kDefaults.wb_ls_lut[1].weight_luma[0][0]);
}

// Every field a document names, by the path Python used for it.
std::map<std::string, double> Fields(const crvawb_param_s& p) {
  // Flattens the record into path and value. A double holds the integer and float fields exactly,
  // so the values can be compared with no tolerance. A field added to the document has to be added
  // here, in the script that writes the expected values, and in the list of restored fields in the
  // test below.
  std::map<std::string, double> f;
  auto pair = [&f](const std::string& path, const crvwb_gain_s& g) {
    f[path + ".rg"] = g.rg;
    f[path + ".bg"] = g.bg;
  };
  auto at = [](const char* name, int i) { return std::string(name) + "[" + std::to_string(i) + "]"; };
  f["ae_params.algo_log_enable"] = p.ae_params.algo_log_enable;
  f["ae_params.json_bypass"] = p.ae_params.json_bypass;
  f["adj_calc_by_wp"] = p.adj_calc_by_wp;
  f["adj_use_mwb"] = p.adj_use_mwb;
  for (int i = 0; i < 4; ++i) {
    const crvawb_grwd_region_s& r = p.grayworld_region[i];
    const std::string k = at("grayworld_region", i);
    f[k + ".enable"] = r.enable;
    f[k + ".region_weight"] = r.region_weight;
    pair(k + ".wb_bottom", r.wb_bottom);
    pair(k + ".wb_top", r.wb_top);
    pair(k + ".wb_calib", r.wb_calib);
    f[k + ".ev_min"] = r.ev_min;
    f[k + ".ev_max"] = r.ev_max;
  }
  f["ls_remove_dis_max"] = p.ls_remove_dis_max;
  f["ls_remove_num"] = p.ls_remove_num;
  for (int i = 0; i < 16; ++i) {
    f[at("manul_wb_lut", i) + ".ct_val"] = p.manul_wb_lut[i].ct_val;
    pair(at("manul_wb_lut", i) + ".wb_gain", p.manul_wb_lut[i].wb_gain);
  }
  pair("manul_wb_offset", p.manul_wb_offset);
  f["manul_wblut_en"] = p.manul_wblut_en;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 2; ++j) f[at("scene_thr", i) + "[" + std::to_string(j) + "]"] = p.scene_thr[i][j];
  }
  const crvawb_special_scene_param_s& s = p.special_scene;
  f["special_scene.enable"] = s.enable;
  f["special_scene.det_intvl_ms"] = s.det_intvl_ms;
  f["special_scene.det_global_wb_intvl_ms"] = s.det_global_wb_intvl_ms;
  f["special_scene.det_special_intvl_ms"] = s.det_special_intvl_ms;
  f["special_scene.det_special_flag_cnt_thr"] = s.det_special_flag_cnt_thr;
  // Both regions have the same type and field list, so one loop names them; the pointers avoid
  // copying the structures.
  for (const auto& named : {std::make_pair("global_region", &s.global_region), std::make_pair("wb_region", &s.wb_region)}) {
    const std::string k = std::string("special_scene.") + named.first + ".";
    const crvawb_special_region_s& r = *named.second;
    f[k + "enable"] = r.enable;
    f[k + "in_range_cnt_thr"] = r.in_range_cnt_thr;
    f[k + "slope_a_min"] = r.slope_a_min;
    f[k + "slope_a_max"] = r.slope_a_max;
    f[k + "slope_b_min"] = r.slope_b_min;
    f[k + "slope_b_max"] = r.slope_b_max;
    f[k + "offset_a_min"] = r.offset_a_min;
    f[k + "offset_a_max"] = r.offset_a_max;
    f[k + "offset_b_min"] = r.offset_b_min;
    f[k + "offset_b_max"] = r.offset_b_max;
    f[k + "luma_min"] = r.luma_min;
    f[k + "luma_max"] = r.luma_max;
    f[k + "rgain_min"] = r.rgain_min;
    f[k + "rgain_max"] = r.rgain_max;
    f[k + "bgain_min"] = r.bgain_min;
    f[k + "bgain_max"] = r.bgain_max;
  }
  f["special_scene.offset.enable"] = s.offset.enable;
  f["special_scene.offset.specialflag_thr_min"] = s.offset.specialflag_thr_min;
  f["special_scene.offset.specialflag_thr_max"] = s.offset.specialflag_thr_max;
  f["special_scene.offset.colortemp_thr_min"] = s.offset.colortemp_thr_min;
  f["special_scene.offset.colortemp_thr_max"] = s.offset.colortemp_thr_max;
  pair("special_scene.offset.offset_min", s.offset.offset_min);
  pair("special_scene.offset.offset_max", s.offset.offset_max);
  f["special_scene.uniform.rgain_enable"] = s.uniform.rgain_enable;
  f["special_scene.uniform.rgain_distance_thr"] = s.uniform.rgain_distance_thr;
  f["special_scene.uniform.rgain_cnt_thr"] = s.uniform.rgain_cnt_thr;
  f["special_scene.uniform.bgain_enable"] = s.uniform.bgain_enable;
  f["special_scene.uniform.bgain_distance_thr"] = s.uniform.bgain_distance_thr;
  f["special_scene.uniform.bgain_cnt_thr"] = s.uniform.bgain_cnt_thr;
  f["special_scene.uniform.luma_enable"] = s.uniform.luma_enable;
  f["special_scene.uniform.y_ratio_min"] = s.uniform.y_ratio_min;
  f["special_scene.uniform.y_ratio_max"] = s.uniform.y_ratio_max;
  f["special_scene.uniform.luma_cnt_thr"] = s.uniform.luma_cnt_thr;
  f["special_scene.big_grids.enable"] = s.big_grids.enable;
  f["special_scene.big_grids.region_width"] = s.big_grids.region_width;
  f["special_scene.big_grids.region_height"] = s.big_grids.region_height;
  f["special_scene.big_grids.region_cnt_thr"] = s.big_grids.region_cnt_thr;
  pair("underwater_info", p.underwater_info);
  for (int i = 0; i < 5; ++i) {
    f[at("wb_adj_lut", i) + ".ct_val"] = p.wb_adj_lut[i].ct_val;
    for (int j = 0; j < 4; ++j) pair(at("wb_adj_lut", i) + at(".adj", j), p.wb_adj_lut[i].adj[j]);
  }
  pair("wb_init", p.wb_init);
  pair("wb_ls_calib", p.wb_ls_calib);
  // Shared by the light sources and the removal entries, which have the same type, so both tables
  // list the same fields.
  auto ls = [&](const std::string& k, const crvwb_ls_s& e) {
    f[k + ".type"] = e.type;
    f[k + ".ct_val"] = e.ct_val;
    f[k + ".distance_base"] = e.distance_base;
    pair(k + ".wb", e.wb);
    for (int j = 0; j < 4; ++j) {
      f[k + at(".weight", j)] = e.weight[j];
      f[k + at(".weight_fv", j)] = e.weight_fv[j];
      pair(k + at(".wb_offset", j), e.wb_offset[j]);
      for (int b = 0; b < 16; ++b) f[k + at(".weight_luma", j) + "[" + std::to_string(b) + "]"] = e.weight_luma[j][b];
    }
  };
  for (int i = 0; i < 31; ++i) ls(at("wb_ls_lut", i), p.wb_ls_lut[i]);
  for (int i = 0; i < 4; ++i) ls(at("wb_ls_remove", i), p.wb_ls_remove[i]);
  return f;
}

// A file that cannot be opened gives an empty string and no error here. The failure then shows in
// the parse of that text.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(AwbTuningDocument, EveryFieldOfAFullDocumentAsPythonReadsIt) {
  // An array and not a pointer to a literal, because mkdtemp writes the final name over the X
  // characters.
  char dir[] = "/tmp/awb_tuning_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  for (int seed : {1, 2, 3}) {
    SCOPED_TRACE(seed);
    const std::string doc = std::string(dir) + "/doc.json";
    const std::string want = std::string(dir) + "/want.json";
    // The two macros have to be string literals, since the first is joined with a literal space.
    // The script gets the seed, the path for the document and the path for the values expected
    // from it.
    const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_AWB_TEST_DIR + "/awb_full_document.py " +
                            std::to_string(seed) + " " + doc + " " + want;
    // Stops the test when the script fails, so missing files are not taken for a fault of the
    // reader.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    crvawb_param_s p = kDefaults;
    const vxc::aError e = vxc::ParseAwb(ReadFile(doc), &p);
    ASSERT_EQ(e.code_, 0) << e.toString();
    const std::map<std::string, double> got = Fields(p);
    const json expected = json::parse(ReadFile(want));
    // Equal sizes, together with the lookup of each expected key below, mean that both sides hold
    // the same set of paths: no field is missing and none is extra.
    EXPECT_EQ(expected.size(), got.size());
    for (auto it = expected.begin(); it != expected.end(); ++it) {
      auto g = got.find(it.key());
      // Has to be an ASSERT, because the next line uses the iterator.
      ASSERT_NE(g, got.end()) << it.key();
      // Exact, so the script has to give the value as the slot stores it, already cut, masked or
      // narrowed to a float.
      EXPECT_EQ(g->second, it.value().get<double>()) << it.key();
    }
    // Nothing outside the document's fields moved.
    crvawb_param_s rest = p;
    // Sets back, group by group, what a document can name. Whatever then still differs was written
    // outside the document's fields. A new field left out of this list makes the comparison fail
    // once a document changes it.
    rest.ae_params = kDefaults.ae_params;
    rest.adj_calc_by_wp = kDefaults.adj_calc_by_wp;
    rest.adj_use_mwb = kDefaults.adj_use_mwb;
    // Arrays cannot be assigned, so the tables are copied as bytes, while single fields and
    // structures use plain assignment.
    std::memcpy(rest.grayworld_region, kDefaults.grayworld_region, sizeof(rest.grayworld_region));
    rest.ls_remove_dis_max = kDefaults.ls_remove_dis_max;
    rest.ls_remove_num = kDefaults.ls_remove_num;
    std::memcpy(rest.manul_wb_lut, kDefaults.manul_wb_lut, sizeof(rest.manul_wb_lut));
    rest.manul_wb_offset = kDefaults.manul_wb_offset;
    rest.manul_wblut_en = kDefaults.manul_wblut_en;
    std::memcpy(rest.scene_thr, kDefaults.scene_thr, sizeof(rest.scene_thr));
    rest.special_scene = kDefaults.special_scene;
    rest.underwater_info = kDefaults.underwater_info;
    std::memcpy(rest.wb_adj_lut, kDefaults.wb_adj_lut, sizeof(rest.wb_adj_lut));
    rest.wb_init = kDefaults.wb_init;
    rest.wb_ls_calib = kDefaults.wb_ls_calib;
    std::memcpy(rest.wb_ls_lut, kDefaults.wb_ls_lut, sizeof(rest.wb_ls_lut));
    std::memcpy(rest.wb_ls_remove, kDefaults.wb_ls_remove, sizeof(rest.wb_ls_remove));
    EXPECT_TRUE(SameRecord(rest, kDefaults));
    // Both files have to go, because rmdir removes a directory only when it is empty.
    std::remove(doc.c_str());
    std::remove(want.c_str());
  }
  ::rmdir(dir);
}

}  // namespace
