// The exposure parameter block's compiled-in values and the reader of the
// exposure tuning document and its tables, judged by Python's reading of a
// document that sets every key.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "auto_exposure_param.h"
#include "awb_offline_bp/corv_awb/src/crvawb_param.h"
#include "llog/log_capture.h"
#include "origin_v3/crvimg_param.h"

namespace {

using nlohmann::json;
using vxc::origin_v3::crvimg_param_t;

// Copied by value while the program's statics are set up, lists included. It serves as both the
// starting point and the yardstick of the tests: each one changes its own copy of it, so it must
// stay const.
const crvimg_param_t kAeDefaults = vxc::origin_v3::crvimg_a3_param;

// The text must be valid JSON with an array at the top level. Anything else throws here, before
// the reader under test is called.
std::vector<json> AeRows(const char* text) { return json::parse(text).get<std::vector<json>>(); }

// The values made again come out as the block's, field for field over the
// luma-range tables (the start-up block was copied before any test ran).
TEST(AeTuningDefaults, MadeAgainAsTheBlock) {
  // CrvImgDefaults builds a block anew, so this compares two sources of the same values rather
  // than a block with itself.
  const crvimg_param_t d = vxc::origin_v3::CrvImgDefaults();
  const auto& want = kAeDefaults.lumarange;
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(d.lumarange.table[i].lv_idx, want.table[i].lv_idx);
    EXPECT_EQ(d.lumarange.table[i].start, want.table[i].start);
    EXPECT_FLOAT_EQ(d.lumarange.table[i].low_target, want.table[i].low_target);
    EXPECT_EQ(d.lumarange.ext_table[i].pos_2, want.ext_table[i].pos_2);
    EXPECT_FLOAT_EQ(d.lumarange.ext_table[i].pos2_target, want.ext_table[i].pos2_target);
  }
  EXPECT_FLOAT_EQ(d.lv_calib.lv_lux, kAeDefaults.lv_calib.lv_lux);
}

// Samples single cells instead of whole tables. A retuned table needs its new numbers here too
// whenever one of the sampled cells moves.
TEST(AeTuningDefaults, HoldTheTunedValues) {
  const crvimg_param_t& p = kAeDefaults;
  EXPECT_FLOAT_EQ(p.lv_calib.lv_lux, 10000.0f);
  EXPECT_EQ(p.luma.y_idx_weight[0], 35);
  EXPECT_EQ(p.luma.y_idx_weight[2], 26);
  EXPECT_EQ(p.luma.y_idx_weight[223], 5);
  EXPECT_EQ(p.luma.y_idx_weight[255], 6);
  EXPECT_EQ(p.luma.weight[32][30], 31);
  EXPECT_EQ(p.luma.weight[0][30], 1);
  // The lengths of both lists are asserted rather than expected because fixed positions of them
  // are indexed next, and a vector's operator[] does not check its range.
  ASSERT_EQ(p.luma.lumatg_lut.size(), 14u);
  EXPECT_EQ(p.luma.lumatg_lut[10].luma, 66);
  ASSERT_EQ(p.luma.luma_curve_lut.size(), 10u);
  EXPECT_EQ(p.luma.luma_curve_lut[9].lv, 4000);
  EXPECT_DOUBLE_EQ(p.luma.luma_curve_lut[9].max, 10.0);
  EXPECT_EQ(p.ae_gain_lut[0][0].gain_curve[128], 24669);
  EXPECT_EQ(p.ae_gain_lut[1][2].gain_curve[4], 768);
  EXPECT_EQ(p.ae_gain_lut[0][3].gain_curve[100], 25700);
  EXPECT_EQ(p.ae_gain_lut[0][4].gain_curve[5], 1268);
  EXPECT_EQ(p.ae_gain_lut[1][4].gain_curve[5], 1416);
  EXPECT_EQ(p.ae_gain_lut[0][7].gain_curve[255], 65535);
  EXPECT_FLOAT_EQ(p.ae_gain_lut[1][6].ratio_thr, 2.8f);
  EXPECT_EQ(p.face_ae_gain_lut[0][5].gain_curve[5], 2772);
  EXPECT_EQ(p.face_ae_gain_lut[1][4].gain_curve[5], 1416);
  EXPECT_FLOAT_EQ(p.lumarange.table[3].hig_weight_down, 2.2f);
  EXPECT_EQ(p.lumarange.table[7].lv_idx, 3300);
  EXPECT_FLOAT_EQ(p.lumarange.table[6].hig_ratio_thr_up, 1.55f);
  EXPECT_FLOAT_EQ(p.lumarange.ext_table[1].pos3_weight_down, 2.3f);
  EXPECT_FLOAT_EQ(p.lumarange.weight_adjust_table.adjust_ratio[7][3], 0.95f);
  EXPECT_EQ(p.gamma_curve[8], 22);
  EXPECT_EQ(p.gamma_curve[160], 206);
  EXPECT_EQ(p.gamma_curve[255], 255);
  EXPECT_FLOAT_EQ(p.conver_rate_info.conver_mode_step_scale, 1.5f);
  EXPECT_FLOAT_EQ(p.lumaratio_thr.luma_ratio_min[6], 1.0f);
  EXPECT_FLOAT_EQ(p.faceluma.face_luma_ratio_max[6], 1.5f);
  EXPECT_FLOAT_EQ(p.faceluma.face_ae_ratio[4][4], 0.8f);
  EXPECT_FLOAT_EQ(p.faceluma.face_curve_blend_curve_ratio[3][7], 0.01f);
  EXPECT_EQ(p.faceluma.grid_weight[8][6], 16);
  EXPECT_EQ(p.faceluma.grid_weight[12][1], 3);
  EXPECT_EQ(p.faceluma.y_weight[95], 2);
  EXPECT_EQ(p.faceluma.y_weight[255], 12);
  EXPECT_EQ(p.tonecurve.wide_hist_target_lut[3][5][2], 60);
  EXPECT_EQ(p.tonecurve.point_strength_lut[3][4][5], 9);
  EXPECT_EQ(p.tonecurve.point_strength_lut[0][3][2], 12);
  // The tone curves' scalars; the histogram weights: the middle row through
  // its tuned columns, 4 along the top row, and every weight from 4 to 33.
  EXPECT_EQ(p.tonecurve.skip_range, 10);
  EXPECT_EQ(p.tonecurve.midgray_fix, 0);
  EXPECT_FLOAT_EQ(p.tonecurve.conver_step, 0.03f);
  EXPECT_EQ(p.tonecurve.use_crv_histo, 1);
  EXPECT_EQ(p.tonecurve_face.midgray_fix, 0);
  EXPECT_FLOAT_EQ(p.tonecurve_face.conver_step, 0.1f);
  EXPECT_EQ(p.tonecurve_face.use_crv_histo, 1);
  // Every fourth column of row 32: entry k stands for column 4 * k, so entry 8 is column 32 with
  // weight 32, and the last, entry 15, is column 60 with weight 8.
  const int row32[16] = {7, 8, 12, 16, 21, 25, 29, 31, 32, 31, 27, 23, 19, 15, 11, 8};
  for (int k = 0; k < 16; ++k) EXPECT_EQ(p.tonecurve.crv_hist_weight[32][4 * k], row32[k]) << "column " << 4 * k;
  for (int c = 0; c < 64; ++c) EXPECT_EQ(p.tonecurve.crv_hist_weight[0][c], 4) << "column " << c;
  // Strays are counted and reported as one number, so a wrong table gives one failure instead of
  // one for each cell.
  int outside = 0;
  for (const auto& row : p.tonecurve.crv_hist_weight) {
    for (uint8_t w : row) outside += w < 4 || w > 33;
  }
  EXPECT_EQ(outside, 0);
  EXPECT_EQ(p.tonecurve.y_idx_weight[0], 54);
  EXPECT_EQ(p.tonecurve.y_idx_weight[63], 30);
  EXPECT_EQ(p.tonecurve.BP_white_lut[4][5], 2048);
  // The face adjustment: three equal planes of the same seven rows.
  const int adjust[7][7] = {{0, 5, 5, 5, 0, 0, 0},     {0, -5, 5, 5, 5, 0, 0},   {0, -5, -5, 5, 5, 5, 0},
                            {0, -5, -5, -5, 5, 5, 5},  {0, 0, -5, -5, -5, 5, 5}, {0, 0, 0, -5, -5, -5, 5},
                            {0, 0, 0, 0, -5, -5, -5}};
  // The indices printed on failure are plane, row and column, in the order in which the array is
  // indexed.
  for (int plane = 0; plane < 3; ++plane) {
    for (int r = 0; r < 7; ++r) {
      for (int c = 0; c < 7; ++c) {
        EXPECT_EQ(p.tonecurve.face_adjust_value[plane][r][c], adjust[r][c]) << plane << " " << r << " " << c;
      }
    }
  }
  EXPECT_EQ(p.tonecurve_face.point_strength_lut[3][1][3], 12);
  EXPECT_EQ(p.tonecurve_face.crv_histo_weight[7][2], 6);
  EXPECT_EQ(p.tonecurve_face.crv_histo_weight[7][3], 8);
  EXPECT_EQ(p.tonecurve_face.y_idx_weight[63], 8);
  EXPECT_EQ(p.green_evc_info.green_evc_lut[2][4], 215);
  EXPECT_EQ(p.range_mix_weight[2], 1024);
  EXPECT_EQ(p.flat_param_underwater.high_thr, 200);
  EXPECT_EQ(p.fallback_gamma_curve[8], 1158);
  EXPECT_EQ(p.fallback_gamma_curve[240], 15819);
  EXPECT_EQ(p.fallback_gamma_curve[255], 16383);
  // Curves rise and stay in range.
  for (int s = 0; s < 2; ++s) {
    for (int i = 0; i < 8; ++i) {
      // Starts at 1 because each entry is compared with the one before it. Equal neighbours pass,
      // so flat stretches are allowed and only a drop fails. The assertion ends the test at the
      // first drop.
      for (int l = 1; l < 256; ++l) ASSERT_GE(p.ae_gain_lut[s][i].gain_curve[l], p.ae_gain_lut[s][i].gain_curve[l - 1]);
    }
  }
  for (int l = 1; l < 256; ++l) ASSERT_GE(p.gamma_curve[l], p.gamma_curve[l - 1]);
}

// One log capture serves the whole test, so its text keeps growing. Each check on it therefore
// looks for a message that names its own table or element.
TEST(AeTuningTables, ShapesAndConversions) {
  crv::testing::LogCapture log;
  uint16_t strength[8][6][6] = {};
  std::string rows = "[";
  // Makes eight blocks of six rows with six numbers each, except that the second row of block 3
  // has only five. The bad row sits in the middle so that well-formed blocks come before it.
  for (int i = 0; i < 8; ++i) rows += std::string(i ? "," : "") + (i == 3 ? "[[1,2,3,4,5,6],[1,2,3,4,5]" : "[[1,2,3,4,5,6],[1,2,3,4,5,6]") + ",[0,0,0,0,0,0],[0,0,0,0,0,0],[0,0,0,0,0,0],[0,0,0,0,0,0]]";
  rows += "]";
  vxc::ParsePointStrengthLut(AeRows(rows.c_str()), strength);
  // Block 0 is well formed and begins with 1. A 0 here means that nothing was stored, although the
  // faulty row comes three blocks later: the shape has to be checked before the first write.
  EXPECT_EQ(strength[0][0][0], 0);
  EXPECT_TRUE(log.Contains(": json parse fail, array size doesn't match in structure point_strength_lut"));

  // A row of another length, or a row that is not an array (even one with
  // as many members), refuses the whole table and leaves it as it was.
  for (const char* bad : {R"([[1,2,3,4,5],[1,2,3,4,5],[1,2,3,4],[1,2,3,4,5],[1,2,3,4,5]])",
                          R"([[1,2,3,4,5],[1,2,3,4,5],{"a":1,"b":2,"c":3,"d":4,"e":5},[1,2,3,4,5],[1,2,3,4,5]])"}) {
    // A capture for each input, so that the warning for the first one cannot satisfy the check for
    // the second.
    crv::testing::LogCapture table_log;
    // 9 occurs in neither input, so any cell that was written shows.
    uint16_t green[5][5];
    for (auto& row : green)
      for (uint16_t& v : row) v = 9;
    // An object with five members has the same size() as a row of five, but indexing it by number
    // throws in nlohmann::json. Comparing sizes alone would let it through to that throw.
    EXPECT_NO_THROW(vxc::ParseGreenInfoTable(AeRows(bad), green)) << bad;
    for (auto& row : green)
      for (uint16_t v : row) EXPECT_EQ(v, 9) << bad;
    EXPECT_TRUE(table_log.Contains(": json parse fail, array size doesn't match in structure green_info_table")) << bad;
  }

  // The table holds 8-bit cells in nested std::array, while the two tables above are plain C
  // arrays.
  std::array<std::array<uint8_t, 16>, 16> w16{};
  json values = json::array();
  for (int r = 0; r < 16; ++r) {
    json row = json::array();
    // Cells count up as r * 16 + c, so the last one is 15 * 16 + 15 = 255, the largest value that
    // fits. Two cells of row 0 differ: 256, which wraps to 0 in eight bits, and 12.7, which loses
    // its fraction and becomes 12.
    for (int c = 0; c < 16; ++c) row.push_back(r == 0 && c == 1 ? json(256) : r == 0 && c == 2 ? json(12.7) : json(r * 16 + c));
    values.push_back(row);
  }
  vxc::ParseCrvHistoWeight16(values.get<std::vector<json>>(), w16);
  EXPECT_EQ(w16[0][1], 0);
  EXPECT_EQ(w16[0][2], 12);
  EXPECT_EQ(w16[15][15], 255);
  values[0][1] = "x";
  // A mark that differs from what the earlier reading left in the cell. The string at this place
  // must throw while it is being converted, before the cell is assigned, so the mark has to
  // survive.
  w16[0][1] = 77;
  EXPECT_THROW(vxc::ParseCrvHistoWeight16(values.get<std::vector<json>>(), w16), json::type_error);
  EXPECT_EQ(w16[0][1], 77);

  std::vector<vxc::origin_v3::crvimg_lumatarget_lut_s> targets = kAeDefaults.luma.lumatg_lut;
  // The list shrinks from the default 14 entries to the document's three. Entry 1 lacks one key,
  // so that field keeps what the list held at the same position, and the warning names it as index
  // and key, "1.throshold".
  vxc::ParseLumatgLut(AeRows(R"([{"lv":1,"luma":2,"throshold":3},{"lv":4,"luma":5},{"lv":7,"luma":8,"throshold":9}])"), targets);
  ASSERT_EQ(targets.size(), 3u);
  EXPECT_EQ(targets[1].throshold, kAeDefaults.luma.lumatg_lut[1].throshold);
  EXPECT_EQ(targets[2].throshold, 9);
  EXPECT_TRUE(log.Contains(": json parse fail, null element: 1.throshold"));
  // An empty list counts as a missing one: it is reported as a null element and does not clear the
  // three entries held.
  vxc::ParseLumatgLut({}, targets);
  EXPECT_EQ(targets.size(), 3u);
  EXPECT_TRUE(log.Contains(": json parse fail, null element with structure lumatg_lut"));

  std::vector<vxc::origin_v3::crvimg_luma_curve_lut_s> curve = kAeDefaults.luma.luma_curve_lut;
  // Nine entries against ten. Unlike the luma-target list, this one has a fixed length, so another
  // count is refused instead of resizing it.
  vxc::ParseLumaCurveLut(AeRows("[{},{},{},{},{},{},{},{},{}]"), curve);
  EXPECT_EQ(curve.size(), 10u);
  EXPECT_TRUE(log.Contains(": json parse fail, array size doesn't match in structure luma_curve_lut"));

  crvawb_p3_params_s p3 = g_crvawb_param_imx06cm_hdr.p3_params;
  // A default-made json is null, as a missing key would be. It is reported and the record stays
  // usable for the next call.
  vxc::ParseP3Params(json(), p3);
  EXPECT_TRUE(log.Contains(": json parse fail, null element with structure p3_params"));
  // Only three of the five exposure ranges are given, and two of those are empty objects. Missing
  // ranges and missing keys are reported by path, such as ev_range_arr.3.range_high, and keep
  // their values, while the keys that are present are stored.
  vxc::ParseP3Params(json::parse(R"({"grw_thr":[1,2,3,4],"ev_range_arr":[{"range_low":1},{},{}],"wgt_default":5})"), p3);
  EXPECT_EQ(p3.grw_thr[3], 4);
  EXPECT_FLOAT_EQ(p3.ev_range_arr[0].range_low, 1.0f);
  EXPECT_EQ(p3.ev_range_arr[4].weight, g_crvawb_param_imx06cm_hdr.p3_params.ev_range_arr[4].weight);
  EXPECT_EQ(p3.wgt_default, 5);
  EXPECT_TRUE(log.Contains(": json parse fail, null element: ev_range_arr.3.range_high"));
}

// Compares raw bytes, so it suits only plain records without pointers or owned memory. Any padding
// and the exact bits of floating-point members count as well.
template <typename R>
bool AeSameRecords(const std::vector<R>& a, const std::vector<R>& b) {
  // The length is compared first, so memcmp runs only when both lists hold the same number of
  // bytes.
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(R)) == 0;
}

// Record lists of the wrong shape: one warning naming the table, no error,
// and the table as it was.
TEST(AeTuningTables, RecordListsOfTheWrongShapeKeepTheirValues) {
  // Writes a list of n empty objects, the first replaced by null on request: objects(3, true)
  // gives [null,{},{}].
  auto objects = [](int n, bool null_first) {
    std::string s = "[";
    for (int i = 0; i < n; ++i) s += std::string(i ? "," : "") + (i == 0 && null_first ? "null" : "{}");
    return s + "]";
  };
  // The table name picks the reader to call, and the list is the JSON text handed to it.
  struct Case {
    const char* table;
    std::string list;
    const char* warning;
  };
  // For the three tables of fixed length, the null cases have the right count (10, 8 and 8), so
  // the null alone causes the refusal. The count cases hold no null, so there the count is the
  // only cause. An empty list is a wrong count for luma_curve_lut.
  const Case cases[] = {
      {"lumatg_lut", objects(3, true), ": json parse fail, null element with structure lumatg_lut"},
      {"lumatg_lut", "[null]", ": json parse fail, null element with structure lumatg_lut"},
      {"luma_curve_lut", objects(10, true), ": json parse fail, null element with structure luma_curve_lut"},
      {"luma_curve_lut", objects(11, false), ": json parse fail, array size doesn't match in structure luma_curve_lut"},
      {"luma_curve_lut", "[]", ": json parse fail, array size doesn't match in structure luma_curve_lut"},
      {"table", objects(8, true), ": json parse fail, null element with structure table"},
      {"table", objects(7, false), ": json parse fail, array size doesn't match in structure table"},
      {"ext_table", objects(8, true), ": json parse fail, null element with structure ext_table"},
      {"ext_table", objects(9, false), ": json parse fail, array size doesn't match in structure ext_table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " " + c.list);
    // A new block and a new capture for each case, so neither values nor warnings carry over from
    // the case before.
    crvimg_param_t p = kAeDefaults;
    crv::testing::LogCapture log;
    const std::vector<json> elements = AeRows(c.list.c_str());
    // A std::string, so that == below compares the text and not two pointers.
    const std::string table = c.table;
    if (table == "lumatg_lut") EXPECT_NO_THROW(vxc::ParseLumatgLut(elements, p.luma.lumatg_lut));
    if (table == "luma_curve_lut") EXPECT_NO_THROW(vxc::ParseLumaCurveLut(elements, p.luma.luma_curve_lut));
    if (table == "table") EXPECT_NO_THROW(vxc::ParseTable(elements, p.lumarange.table));
    if (table == "ext_table") EXPECT_NO_THROW(vxc::ParseExtTable(elements, p.lumarange.ext_table));
    EXPECT_TRUE(log.Contains(c.warning)) << log.Text();
    // All four tables are compared in every case, not only the one that was read, so a reader that
    // writes into the wrong table is noticed too.
    EXPECT_TRUE(AeSameRecords(p.luma.lumatg_lut, kAeDefaults.luma.lumatg_lut));
    EXPECT_TRUE(AeSameRecords(p.luma.luma_curve_lut, kAeDefaults.luma.luma_curve_lut));
    EXPECT_EQ(std::memcmp(p.lumarange.table, kAeDefaults.lumarange.table, sizeof(p.lumarange.table)), 0);
    EXPECT_EQ(std::memcmp(p.lumarange.ext_table, kAeDefaults.lumarange.ext_table, sizeof(p.lumarange.ext_table)), 0);
  }
}

// The luma-target list takes the document's length: appended entries start
// zero-filled, and a later entry that is no object stops the reading after
// the list took its new length and the entries before it were stored.
TEST(AeTuningTables, LumaTargetListTakesTheDocumentsLength) {
  // With the 14 default entries, held + 6 makes a document of 20, with lv running from 100 to 119.
  // Positions 14 to 19 are the appended ones.
  const size_t held = kAeDefaults.luma.lumatg_lut.size();
  // The second half of the test reads default entries 0 to 2, so at least three must exist.
  ASSERT_GE(held, 3u);
  json grown = json::array();
  // The double braces make an object with the single key lv. All other fields are missing on
  // purpose, to show what an entry holds when its key is absent.
  for (size_t i = 0; i < held + 6; ++i) grown.push_back({{"lv", 100 + i}});
  grown[held + 1]["luma"] = 77;
  std::vector<vxc::origin_v3::crvimg_lumatarget_lut_s> targets = kAeDefaults.luma.lumatg_lut;
  vxc::ParseLumatgLut(grown.get<std::vector<json>>(), targets);
  ASSERT_EQ(targets.size(), held + 6);
  for (size_t i = 0; i < held + 6; ++i) EXPECT_EQ(targets[i].lv, 100 + i) << i;
  // An entry that existed before keeps its old value for a missing key, whereas an appended one
  // has no old value and shows 0.
  EXPECT_EQ(targets[0].luma, kAeDefaults.luma.lumatg_lut[0].luma);
  EXPECT_EQ(targets[held].luma, 0);
  EXPECT_EQ(targets[held].throshold, 0);
  EXPECT_EQ(targets[held + 1].luma, 77);

  targets = kAeDefaults.luma.lumatg_lut;
  // Caught by hand instead of with EXPECT_THROW because the error's id matters. In nlohmann::json,
  // 305 is the use of a string key on a value that is not an object, here the null.
  try {
    vxc::ParseLumatgLut(AeRows(R"([{"lv":5,"luma":6,"throshold":7},null,{"lv":9}])"), targets);
    ADD_FAILURE() << "a null second entry was read";
  } catch (const json::type_error& e) {
    EXPECT_EQ(e.id, 305) << e.what();
  }
  ASSERT_EQ(targets.size(), 3u);
  // Entry 0 was stored before the error. Entries 1 and 2 still hold the defaults, and the lv of 9
  // in the third element was never reached.
  EXPECT_EQ(targets[0].lv, 5);
  EXPECT_EQ(targets[0].throshold, 7);
  EXPECT_EQ(targets[1].lv, kAeDefaults.luma.lumatg_lut[1].lv);
  EXPECT_EQ(targets[2].lv, kAeDefaults.luma.lumatg_lut[2].lv);
}

// A whole weighting record: every key lands in its field, and the two range
// lists give five entries each; a sixth is ignored, unread and unreported.
TEST(AeTuningTables, WeightingRecordReadsFiveRangesOfEach) {
  // Each key gets a value of its own, and the range lists below count up from different bases. A
  // value that lands in the wrong field or at the wrong index therefore shows.
  json record = {{"enable", 1},           {"grw_thr", {11, 12, 13, 14}}, {"covrerate_mix", 0.25},
                 {"adj_thresh_min", 1.5}, {"adj_thresh_max", 2.5},       {"wgt_default", 33}};
  record["ev_range_arr"] = json::array();
  record["wg_range_arr"] = json::array();
  // Six entries, one more than the record holds. The last would give weights 105 and 405, which
  // must appear nowhere.
  for (int i = 0; i < 6; ++i) {
    record["ev_range_arr"].push_back({{"range_low", 0.5 + i}, {"range_high", 10.5 + i}, {"weight", 100 + i}});
    record["wg_range_arr"].push_back({{"range_low", 200 + i}, {"range_high", 300 + i}, {"weight", 400 + i}});
  }
  crvawb_p3_params_s p3 = g_crvawb_param_imx06cm_hdr.p3_params;
  crv::testing::LogCapture log;
  vxc::ParseP3Params(record, p3);
  EXPECT_EQ(p3.enable, 1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(p3.grw_thr[i], 11 + i);
  EXPECT_FLOAT_EQ(p3.covrerate_mix, 0.25f);
  EXPECT_FLOAT_EQ(p3.adj_thresh_min, 1.5f);
  EXPECT_FLOAT_EQ(p3.adj_thresh_max, 2.5f);
  EXPECT_EQ(p3.wgt_default, 33);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FLOAT_EQ(p3.ev_range_arr[i].range_low, 0.5f + i);
    EXPECT_FLOAT_EQ(p3.ev_range_arr[i].range_high, 10.5f + i);
    EXPECT_EQ(p3.ev_range_arr[i].weight, 100 + i);
    EXPECT_EQ(p3.wg_range_arr[i].range_low, 200 + i);
    EXPECT_EQ(p3.wg_range_arr[i].range_high, 300 + i);
    EXPECT_EQ(p3.wg_range_arr[i].weight, 400 + i);
  }
  // Without any warning here, the surplus sixth entry is passed over in silence, unlike the fixed
  // tables above, where a surplus entry refuses the whole list.
  EXPECT_FALSE(log.Contains("json parse fail")) << log.Text();

  // With five entries each nothing is missing, so nothing is reported.
  record["ev_range_arr"].erase(5);
  record["wg_range_arr"].erase(5);
  // A second capture, so that only the reading of the five-entry lists is judged.
  crv::testing::LogCapture five;
  vxc::ParseP3Params(record, p3);
  EXPECT_FALSE(five.Contains("json parse fail")) << five.Text();
}

TEST(AeTuningDocument, DocumentsThatReadNothingOrLittle) {
  // code is the expected code_ of ParseAe, and logged is a piece of text that must turn up in the
  // log of that call.
  struct Case {
    const char* text;
    int code;
    const char* logged;
  };
  // A missing or null ae_params is no error: code 0 and a log line. Once it is an object, a value
  // of the wrong type ends the call with -10, and so does a list that is absent altogether, as the
  // empty object shows. 1e999 is well-formed JSON but too large for a double, so it fails as an
  // overflow and not as invalid text.
  const Case cases[] = {
      {"not json", -10, "json_string_ is not a valid JSON."},
      {"{}", 0, "ae_params empty"},
      {R"({"ae_params": null})", 0, "ae_params empty"},
      {R"({"ae_params": {"gamma_curve": [1e999]}})", -10, "number overflow"},
      {R"({"ae_params": {}})", -10, "type must be array, but is null"},
      {R"({"ae_params": {"faceluma": 5}})", -10, "cannot use operator[] with a string argument with number"},
      // Values read before the failure do not stay written.
      {R"({"ae_params": {"conver_rate_info": {"conver_step": 0.7}, "faceluma": {"lv_thr": 9}}})", -10,
       "type must be array, but is number"},
      {R"({"ae_params": {"conver_rate_info": {"conver_step": 0.7}, "faceluma": {"lv_thr": [1,2,3,4,5,6,7,8,"x"]}}})",
       -10, "type must be number, but is string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    crvimg_param_t p = kAeDefaults;
    crv::testing::LogCapture log;
    EXPECT_EQ(vxc::ParseAe(c.text, &p).code_, c.code);
    EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
    // Two cases carry a conver_step of 0.7 ahead of the faulty key, and the last has eight good
    // lv_thr numbers ahead of the string. Neither may reach the caller's block, so the results
    // must be handed over only once the whole reading has succeeded.
    EXPECT_EQ(p.conver_rate_info.conver_step, kAeDefaults.conver_rate_info.conver_step);
    EXPECT_EQ(p.faceluma.lv_thr[0], kAeDefaults.faceluma.lv_thr[0]);
  }
  crvimg_param_t p = kAeDefaults;
  crv::testing::LogCapture log;
  // The empty object above is refused with -10, yet this nearly empty one returns 0 with
  // json_bypass set: the other keys are not demanded and the unusable gamma_curve of 3 is not
  // objected to. The switches themselves are stored, true as 1.
  ASSERT_EQ(vxc::ParseAe(R"({"ae_params": {"json_bypass": true, "algo_log_enable": 1, "gamma_curve": 3}})", &p).code_, 0);
  EXPECT_EQ(p.algo_log_enable, 1);
  EXPECT_EQ(p.json_bypass, 1);
  EXPECT_EQ(p.gamma_curve[1], kAeDefaults.gamma_curve[1]);
  EXPECT_TRUE(log.Contains(": json parse fail, null element: dump_param_enable"));
}

// Binary mode keeps the bytes as written. A file that cannot be opened gives an empty string, not
// an error, so the failure shows up only when the text is parsed.
std::string AeReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Field of the block by the path Python used, flattened row after row.
template <typename A>
std::vector<double> AeFlat(const A& a) {
  using E = std::remove_all_extents_t<A>;
  // Views an array of any depth as one run of its innermost elements, the last index moving
  // fastest. In an [8][6][6] table, element [1][2][3] comes at 36 + 12 + 3 = 51 of 288. A plain
  // scalar gives one value. The innermost type must convert to double, so vectors, records and
  // std::array tables need their own loops in AeFields.
  const E* e = reinterpret_cast<const E*>(&a);
  return std::vector<double>(e, e + sizeof(A) / sizeof(E));
}

// The keys must match those of the Python script letter for letter. A field left out here is also
// left out of the comparisons for repeated and refused readings, so a new document key needs a
// line here as well as in the script.
std::map<std::string, std::vector<double>> AeFields(const crvimg_param_t& p) {
  std::map<std::string, std::vector<double>> f;
// Uses the names f and p of the enclosing function, which is why it is undefined again at the end.
#define AE_F(path, member) f[path] = AeFlat(p.member)
  AE_F("algo_log_enable", algo_log_enable);
  AE_F("dump_param_enable", dump_param_enable);
  AE_F("json_bypass", json_bypass);
  AE_F("conver_rate_info.gain_conver_step", conver_rate_info.gain_conver_step);
  AE_F("conver_rate_info.conver_step", conver_rate_info.conver_step);
  AE_F("conver_rate_info.curve_blend_ratio", conver_rate_info.curve_blend_ratio);
  AE_F("conver_rate_info.curve_smooth", conver_rate_info.curve_smooth);
// Builds path and member from the same two words: AE_G(luma, weight) fills "luma.weight" from
// p.luma.weight. It fits only where both names agree and lie two levels deep; the rest go through
// AE_F with a written path.
#define AE_G(group, key) AE_F(#group "." #key, group.key)
  AE_G(faceluma, enable);
  AE_G(faceluma, curve_blend_enable);
  AE_G(faceluma, gain_conver_step);
  AE_G(faceluma, mask_weight_ratio);
  AE_G(faceluma, mask_height);
  AE_G(faceluma, lv_thr);
  AE_G(faceluma, luma_target);
  AE_G(faceluma, lv_weight);
  AE_G(faceluma, face_luma_ratio_max);
  AE_G(faceluma, face_luma_ratio_min);
  AE_G(faceluma, face_luma_val);
  AE_G(faceluma, face_curve_blend_ratio);
  AE_G(faceluma, face_curve_blend_conver_rate);
  AE_G(faceluma, face_curve_blend_curve_enable);
  AE_G(faceluma, face_curve_blend_curve_ratio);
  AE_G(faceluma, face_ignore_size);
  AE_G(faceluma, area_thr);
  AE_G(faceluma, area_weight);
  AE_G(faceluma, dis_thr);
  AE_G(faceluma, dis_weight);
  AE_G(faceluma, scene_ratio_thr);
  AE_G(faceluma, scene_weight);
  AE_G(faceluma, blend_weight_scale);
  AE_G(faceluma, curve_blend_weight_min);
  AE_G(faceluma, curve_blend_weight_max);
  AE_G(faceluma, grid_weight);
  AE_G(faceluma, y_weight);
  AE_G(faceluma, in_state_rate);
  AE_G(faceluma, in_state_thr);
  AE_G(faceluma, out_state_rate);
  AE_G(faceluma, out_state_thr);
  AE_F("gamma_adjust_enable", gamma_adjust_enable);
  AE_F("gamma_curve", gamma_curve);
  AE_G(green_evc_info, green_evc_en);
  AE_G(green_evc_info, lv);
  AE_G(green_evc_info, green_wb_thr);
  AE_G(green_evc_info, green_evc_lut);
  // Each entry adds lv, min and max in this order, so ten entries give 30 numbers, and the script
  // must list them the same way. The reference stays valid while later keys are added because
  // std::map does not move its elements.
  std::vector<double>& curve = f["luma.luma_curve_lut"];
  for (const auto& e : p.luma.luma_curve_lut) curve.insert(curve.end(), {double(e.lv), e.min, e.max});
  std::vector<double>& targets = f["luma.lumatg_lut"];
  for (const auto& e : p.luma.lumatg_lut) targets.insert(targets.end(), {double(e.lv), double(e.luma), double(e.throshold)});
  AE_G(luma, weight);
  AE_G(luma, y_idx_weight);
  AE_G(lumaratio_thr, lv);
  AE_G(lumaratio_thr, luma_ratio_max);
  AE_G(lumaratio_thr, luma_ratio_min);
  AE_G(lumaratio_thr, ev_stable_thr);
  AE_G(lumarange, bias_enable);
  AE_G(lumarange, enable);
  AE_G(lumarange, ext_range_enable);
  std::vector<double>& ext = f["lumarange.ext_table"];
  for (const auto& e : p.lumarange.ext_table) {
    // 18 numbers for each entry. The integers are cast because a braced list of doubles does not
    // accept them without a cast, while float members widen by themselves. The order is part of
    // the comparison.
    ext.insert(ext.end(), {double(e.pos_2), double(e.pos_3), double(e.pos_2_max), double(e.pos_3_min), e.pos2_target,
                           e.pos2_weight_down, e.pos2_weight_up, e.pos3_target, e.pos3_weight_down, e.pos3_weight_up,
                           e.ratio_max_pos2, e.ratio_min_pos2, e.ratio_max_pos3, e.ratio_min_pos3,
                           e.pos2_ratio_thr_down, e.pos2_ratio_thr_up, e.pos3_ratio_thr_down, e.pos3_ratio_thr_up});
  }
  AE_G(lumarange, luma_range_conver_rate);
  std::vector<double>& table = f["lumarange.table"];
  for (const auto& e : p.lumarange.table) {
    // 19 numbers for each entry, the five integers first. Swapping two members here would make the
    // comparison with Python's list fail even if the reader were right.
    table.insert(table.end(), {double(e.lv_idx), double(e.start), double(e.end), double(e.start_max), double(e.end_min),
                               e.low_target, e.low_weight_down, e.low_weight_up, e.hig_target, e.hig_weight_down,
                               e.hig_weight_up, e.ratio_max_low, e.ratio_min_low, e.ratio_max_hig, e.ratio_min_hig,
                               e.low_ratio_thr_down, e.low_ratio_thr_up, e.hig_ratio_thr_down, e.hig_ratio_thr_up});
  }
  AE_F("lumarange.weight_adjust_table.enable", lumarange.weight_adjust_table.enable);
  AE_F("lumarange.weight_adjust_table.lv_index", lumarange.weight_adjust_table.lv_index);
  AE_F("lumarange.weight_adjust_table.ae_gain_index", lumarange.weight_adjust_table.ae_gain_index);
  AE_F("lumarange.weight_adjust_table.adjust_ratio", lumarange.weight_adjust_table.adjust_ratio);
  AE_G(lv_calib, ev_value);
  AE_G(lv_calib, luma_stat);
  AE_G(lv_calib, lv_lux);
  AE_F("ae_curve_blend_enalbe", ae_curve_blend_enalbe);
  AE_F("blend_conver_rt", blend_conver_rt);
  AE_F("ae_curve_lv_thr", ae_curve_lv_thr);
  AE_F("ae_curve_blend_rt", ae_curve_blend_rt);
  AE_F("mix_strength", mix_strength);
  AE_G(tonecurve, enable);
  AE_G(tonecurve, histsum_lut);
  AE_G(tonecurve, hist_sum_range);
  AE_G(tonecurve, peak_anchor_enable);
  AE_G(tonecurve, peak_num);
  AE_G(tonecurve, peak_hist_thr);
  AE_G(tonecurve, hist_range_diff);
  AE_G(tonecurve, peak_limit);
  AE_G(tonecurve, input_midgray_lut);
  AE_G(tonecurve, lv_thr_target);
  AE_G(tonecurve, hist_cdf_lut);
  AE_G(tonecurve, wide_hist_target_lut);
  AE_G(tonecurve, hist_midgray_thr);
  AE_G(tonecurve, midgray_shift);
  AE_G(tonecurve, lv_thr_strength);
  AE_G(tonecurve, point_diff_lut);
  AE_G(tonecurve, point_strength_lut);
  AE_G(tonecurve, skip_range);
  AE_G(tonecurve, midgray_fix);
  AE_G(tonecurve, conver_step);
  AE_G(tonecurve, use_crv_histo);
  // The rows are std::array, which AeFlat cannot take apart, so they are appended one by one in
  // row order. The 16-column face table below is handled alike.
  std::vector<double>& hist = f["tonecurve.crv_hist_weight"];
  for (const auto& row : p.tonecurve.crv_hist_weight) hist.insert(hist.end(), row.begin(), row.end());
  AE_G(tonecurve, y_idx_weight);
  AE_G(tonecurve, BP_enable);
  AE_G(tonecurve, BP_thr);
  AE_G(tonecurve, BP_black_list);
  AE_G(tonecurve, BP_black_step);
  AE_G(tonecurve, BP_white_list);
  AE_G(tonecurve, BP_white_step);
  AE_G(tonecurve, face_enable);
  AE_G(tonecurve, ae_index_lut);
  AE_G(tonecurve, face_adjust_value);
  AE_G(tonecurve_face, enable);
  AE_G(tonecurve_face, histsum_lut);
  AE_G(tonecurve_face, histsum_limit);
  AE_G(tonecurve_face, hist_sum_range);
  AE_G(tonecurve_face, input_midgray_lut);
  AE_G(tonecurve_face, lv_thr_target);
  AE_G(tonecurve_face, hist_cdf_lut);
  AE_G(tonecurve_face, wide_hist_target_lut);
  AE_G(tonecurve_face, point_shift_range);
  AE_G(tonecurve_face, lv_thr_strength);
  AE_G(tonecurve_face, point_diff_lut);
  AE_G(tonecurve_face, point_strength_lut);
  AE_G(tonecurve_face, midgray_fix);
  AE_G(tonecurve_face, conver_step);
  AE_G(tonecurve_face, use_crv_histo);
  std::vector<double>& h16 = f["tonecurve_face.crv_histo_weight"];
  for (const auto& row : p.tonecurve_face.crv_histo_weight) h16.insert(h16.end(), row.begin(), row.end());
  AE_G(tonecurve_face, y_idx_weight);
  AE_F("xfov_table", xfov_table);
  AE_G(sky, sky_enable);
  AE_G(sky, in_state_thr);
  AE_G(sky, out_state_thr);
  AE_G(sky, luma_ratio_max);
  AE_G(sky, luma_ratio_min);
#undef AE_G
#undef AE_F
  return f;
}

TEST(AeTuningDocument, EveryFieldOfAFullDocumentAsPythonReadsIt) {
  // An array and not a pointer to a literal, because mkdtemp writes the final name over the six X
  // characters.
  char dir[] = "/tmp/ae_tuning_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  // Each seed gives a document and an answer file of its own. The script writes both, ParseAe
  // reads the first, and the second is what Python made of it.
  for (int seed : {1, 2}) {
    SCOPED_TRACE(seed);
    const std::string doc = std::string(dir) + "/doc.json";
    const std::string want = std::string(dir) + "/want.json";
    const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_AWB_TEST_DIR + "/ae_full_document.py " +
                            std::to_string(seed) + " " + doc + " " + want;
    // Nothing below makes sense without the two files, so a failing script ends the test and shows
    // its command line.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    crvimg_param_t p = kAeDefaults;
    const std::string text = AeReadFile(doc);
    const vxc::aError e = vxc::ParseAe(text, &p);
    ASSERT_EQ(e.code_, 0) << e.toString();
    const auto got = AeFields(p);
    const json expected = json::parse(AeReadFile(want));
    // Equal counts, together with finding every expected key below, mean that both sides have
    // exactly the same set of fields.
    EXPECT_EQ(expected.size(), got.size());
    for (auto it = expected.begin(); it != expected.end(); ++it) {
      auto g = got.find(it.key());
      ASSERT_NE(g, got.end()) << it.key();
      // An exact comparison with no tolerance. A float field of 0.1 widens to about 0.1000000015,
      // so the answer file must hold each number as the field's own type rounds it.
      EXPECT_EQ(g->second, it.value().get<std::vector<double>>()) << it.key();
    }
    // Reading the same document again changes nothing; the untouched
    // no-key fields keep their compiled-in values.
    crvimg_param_t again = p;
    // Starts from the block that is already filled, so a reader that appended to a list instead of
    // setting its length would be caught.
    ASSERT_EQ(vxc::ParseAe(text, &again).code_, 0);
    EXPECT_EQ(AeFields(again), got);
    // These two tables are not among the paths in AeFields, so they are checked by hand, one cell
    // each.
    EXPECT_EQ(p.faceluma.face_ae_ratio[4][4], kAeDefaults.faceluma.face_ae_ratio[4][4]);
    EXPECT_EQ(p.tonecurve.BP_white_lut[4][5], kAeDefaults.tonecurve.BP_white_lut[4][5]);

    // The same document with knots that do not rise is refused whole.
    json bad = json::parse(text);
    // Knot 3 is made equal to knot 2. That is enough for a refusal, since the knots must rise
    // strictly and not merely avoid falling.
    bad["ae_params"]["faceluma"]["lv_thr"][3] = bad["ae_params"]["faceluma"]["lv_thr"][2];
    crvimg_param_t refused = kAeDefaults;
    const vxc::aError r = vxc::ParseAe(bad.dump(), &refused);
    EXPECT_EQ(r.code_, -10);
    EXPECT_NE(r.message_.find("faceluma.lv_thr"), std::string::npos) << r.message_;
    // The rest of this document is valid and differs from the defaults, so comparing all fields
    // shows that none of it was kept. The message must also name the path of the offending list.
    EXPECT_EQ(AeFields(refused), AeFields(kAeDefaults));
    // Both files go after each seed, so the next round cannot read old ones, and the directory is
    // empty when rmdir is called, which removes only empty directories.
    std::remove(doc.c_str());
    std::remove(want.c_str());
  }
  ::rmdir(dir);
}

}  // namespace
