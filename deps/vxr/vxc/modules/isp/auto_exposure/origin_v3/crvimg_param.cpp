// Compiled-in tuning of the exposure algorithm.

#include "crvimg_param.h"

#include "../auto_exposure_curve.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <utility>
#include <vector>

namespace vxc {
namespace origin_v3 {

namespace {

// Copies the list into the array from entry 0, casting each value to the element type. A list
// shorter than the array leaves the tail as it was, so a table in the zeroed block keeps zeros
// there, and values past the end are dropped without notice. The cast truncates for integer
// tables, so their lists hold whole numbers, and negative ones need a signed element type such as
// that of face_adjust_value.
template <typename T, size_t N>
void CrvImgSet(T (&dst)[N], std::initializer_list<double> values) {
  size_t i = 0;
  for (double v : values) {
    if (i < N) dst[i++] = static_cast<T>(v);
  }
}

// Gives one row of entries the same value. The size is deduced for a single dimension, so callers
// loop over the rows of a larger table.
template <typename T, size_t N>
void CrvImgFill(T (&dst)[N], double v) {
  for (T& x : dst) x = static_cast<T>(v);
}

// Runs of value x count, from entry 0.
template <typename T, size_t N>
void CrvImgRuns(T (&dst)[N], std::initializer_list<std::pair<int, int>> runs) {
  // The index carries on from one run to the next and stops at the array's end. The counts have to
  // add up to the array size for every entry to be written: those of luma.y_idx_weight come to
  // 256, those of a grid_weight row to 16. A smaller total leaves the remaining entries untouched.
  size_t i = 0;
  for (const auto& r : runs) {
    for (int k = 0; k < r.second && i < N; ++k) dst[i++] = static_cast<T>(r.first);
  }
}

// A 256-entry curve through the given (level, value) knots, straight
// between them.
template <typename T>
void CrvImgCurve(T* curve, std::initializer_list<std::pair<int, double>> knots) {
  // The list needs at least one knot, since the first is read before the loop. Levels must rise
  // and stay inside the caller's array, because writes through the pointer are not checked against
  // a size.
  auto prev = *knots.begin();
  for (const auto& k : knots) {
    for (int x = prev.first; x <= k.first; ++x) {
      // On the first pass prev and k are the same knot, so t is set to 1 instead of dividing zero
      // by zero, and that single entry gets the knot's value. Later, knots (8, 22) and (16, 42)
      // give level 9 the value 22 + 0.125 * 20 = 24.5, which lround takes to 25.
      const double t = k.first == prev.first ? 1.0 : double(x - prev.first) / (k.first - prev.first);
      curve[x] = static_cast<T>(std::lround(prev.second + t * (k.second - prev.second)));
    }
    // The next segment starts on this knot and writes it again with the same value, as t is 0
    // there.
    prev = k;
  }
}

// A gain curve through its tuned first levels (from level 0) and its tuned
// levels 16, 32, 64, 96, 128, 160, 192, 224 and 254, ending at full scale
// at level 255, smooth and non-decreasing between them (monotone cubic
// Hermite).
void CrvImgGainCurve(crvimg_ae_gain_param_s& g, float index, std::initializer_list<double> first,
                     std::initializer_list<double> tuned) {
  // Builds matching x and y knot lists, interpolates through them and samples the result at each
  // 8-bit level. The list called first may have 6 or 9 values, or any number up to 16, as its
  // levels count up from 0 and must stay below the fixed knot at 16.
  g.ratio_thr = index;
  std::vector<double> x, y(first);
  for (size_t l = 0; l < y.size(); ++l) x.push_back(static_cast<double>(l));
  x.insert(x.end(), {16, 32, 64, 96, 128, 160, 192, 224, 254, 255});
  // Exactly nine tuned values are needed here. With the full-scale value pushed next they pair
  // with the ten fixed levels above; any other count would leave x and y with different lengths.
  y.insert(y.end(), tuned.begin(), tuned.end());
  y.push_back(65535);
  const PchipInterpolator pchip(x, y);
  for (int l = 0; l < 256; ++l) {
    // Clamping to 0..65535 comes before rounding and the cast, so a sample slightly outside the
    // range cannot wrap round in 16 bits.
    g.gain_curve[l] = static_cast<uint16_t>(std::lround(std::min(65535.0, std::max(0.0, pchip(l)))));
  }
}

// The two lists only refer to arrays that the braces at the call create. Those arrays last until
// the call's full expression ends, so a shape can be read inside CrvImgGainTable but must not be
// stored for later.
struct CrvImgGainShape {
  std::initializer_list<double> first, tuned;
};

// One gain table: records 0 to 2 darken alike, record 3 is neutral,
// record 4 is its own and records 5 to 7 brighten alike.
void CrvImgGainTable(crvimg_ae_gain_param_s (&table)[8], const CrvImgGainShape& record4,
                     const CrvImgGainShape& bright) {
  // Gains in rising order, one per record, with 1.0 at position 3 to match the neutral record
  // below. Records that share a curve still get a gain of their own.
  const float index[8] = {0.35f, 0.5f, 0.7f, 1.0f, 1.25f, 1.67f, 2.8f, 4.0f};
  for (int i = 0; i < 3; ++i) {
    CrvImgGainCurve(table[i], index[i], {0, 192, 384, 576, 768, 964, 1156, 1348, 1540},
                    {3084, 6172, 12332, 18480, 24669, 31349, 41965, 55890, 65266});
  }
  table[3].ratio_thr = index[3];
  // Multiplying by 257 stretches 8 bits to 16 exactly: 0 stays 0, 128 becomes 32896 and 255
  // becomes 65535. It is the yardstick for the other records: at level 16 it gives 4112, against
  // 3084 in the darkening ones.
  for (int l = 0; l < 256; ++l) table[3].gain_curve[l] = static_cast<uint16_t>(257 * l);
  CrvImgGainCurve(table[4], index[4], record4.first, record4.tuned);
  for (int i = 5; i < 8; ++i) CrvImgGainCurve(table[i], index[i], bright.first, bright.tuned);
}

}  // namespace

// Fills one block from top to bottom and returns it by value. The order matters in a few places: a
// fill comes before the rows that override it, a brace assignment before the fields it would
// clear, and ae_gain_lut[1] before its copy into the face tables.
crvimg_param_t CrvImgDefaults() {
  // The empty braces zero every plain field and leave the vectors empty. Later code relies on
  // this: rows 0 of the face grid weights are never written and must read as 0.
  crvimg_param_t p{};
  p.algo_log_enable = 0;
  p.dump_param_enable = 0;
  p.json_bypass = 0;
  p.lv_calib = {150.0f, 1.0f, 10000.0f};

  // The weights fall from 35 at entry 0 to 5, then step up to 6 for the last 32 entries.
  CrvImgRuns(p.luma.y_idx_weight, {{35, 1}, {29, 1}, {26, 9}, {25, 3}, {24, 3}, {23, 2}, {22, 3}, {21, 2}, {20, 3},
                                   {19, 3}, {18, 3}, {17, 4}, {16, 5}, {15, 5}, {14, 6}, {13, 6}, {12, 8}, {11, 9},
                                   {10, 11}, {9, 13}, {8, 16}, {7, 20}, {6, 27}, {5, 61}, {6, 32}});
  const uint8_t row32[64] = {4,  4,  4,  5,  5,  5,  6,  7,  8,  9,  10, 11, 13, 14, 15, 17, 18, 19, 20, 21, 23, 24,
                             25, 26, 27, 28, 29, 30, 30, 30, 31, 31, 31, 31, 31, 30, 30, 28, 27, 26, 24, 23, 22, 21,
                             19, 18, 17, 16, 15, 14, 14, 13, 11, 10, 9,  8,  8,  6,  5,  5,  5,  4,  4,  4};
  // Centre-weighted: the middle row's profile, fading to 1 at the top.
  for (int r = 0; r < 64; ++r) {
    // The divisor is 33, so the fade stays above zero even at row 0, where it is 1/33. There the
    // peak of 31 gives 0.94, which rounds to 1, while the edge value 4 gives 0.12, which rounds to
    // 0 and is raised to 1 below. No cell therefore ends up with zero weight.
    const double fade = 1.0 - std::abs(r - 32) / 33.0;
    for (int c = 0; c < 64; ++c) {
      const long w = r == 32 ? row32[c] : std::lround(row32[c] * fade);
      p.luma.weight[r][c] = static_cast<uint8_t>(w < 1 ? 1 : w);
    }
  }
  // Each record is light level, target luma and threshold, in rising order of light level. The
  // target drops from 91 at 1600 to 20 at 3600, most steeply between 2800 and 3300.
  p.luma.lumatg_lut = {{1600, 91, 1}, {1900, 90, 1}, {2100, 86, 1}, {2200, 86, 1}, {2300, 85, 1},
                       {2400, 84, 1}, {2500, 83, 1}, {2600, 82, 1}, {2700, 80, 1}, {2800, 75, 1},
                       {2900, 66, 1}, {3000, 57, 1}, {3300, 30, 1}, {3600, 20, 1}};
  // Every light level gets the same limits, 0.1 and 10, so as compiled in the limits do not depend
  // on light.
  for (uint16_t lv : {1600, 1800, 2000, 2200, 2400, 2600, 2800, 3000, 3200, 4000}) {
    p.luma.luma_curve_lut.push_back({lv, 0.1, 10.0});
  }

  // The first shape goes to record 4 and the second to records 5 to 7. At level 16 they give 4304
  // and 5936, both above the neutral 4112. Records 0 to 3 come out the same in every table built
  // this way.
  CrvImgGainTable(p.ae_gain_lut[0],
                  {{0, 252, 504, 756, 1008, 1268}, {4304, 9360, 20556, 31297, 40601, 47926, 53738, 59514, 65334}},
                  {{0, 344, 692, 1036, 1388, 1744}, {5936, 12904, 27489, 39369, 47542, 52554, 56798, 61026, 65382}});
  CrvImgGainTable(p.ae_gain_lut[1],
                  {{0, 280, 560, 840, 1124, 1416}, {4880, 9892, 20556, 29513, 37005, 44186, 51182, 58106, 65286}},
                  {{0, 360, 720, 1084, 1448, 1824}, {6160, 12840, 25697, 34477, 40601, 46506, 52498, 58646, 65302}});
  p.ae_curve_blend_enalbe = 1;
  p.blend_conver_rt = 0.5f;
  // The nine thresholds go with the nine blend ratios on the next line, which fall from 1 to 0 by
  // the fifth entry and stay there.
  CrvImgSet(p.ae_curve_lv_thr, {1800, 2000, 2200, 2400, 2600, 2800, 3000, 3300, 3600});
  CrvImgSet(p.ae_curve_blend_rt, {1, 0.75, 0.5, 0.2, 0, 0, 0, 0, 0});

  crvimg_lumarange_s& lr = p.lumarange;
  lr.enable = 1;
  lr.bias_enable = 1;
  lr.ext_range_enable = 1;
  lr.luma_range_conver_rate = 1.0;
  const float table[8][15] = {
      {0.115f, 0.4f, 0.4f, 2.4f, 1.8f, 1.8f, 1.5f, 0.67f, 1.7f, 0.67f, 0.8f, 1.3f, 0.87f, 1.15f},
      {0.115f, 0.5f, 0.4f, 2.4f, 2.15f, 1.8f, 1.5f, 0.67f, 1.7f, 0.67f, 0.8f, 1.3f, 0.87f, 1.15f},
      {0.115f, 0.4f, 0.4f, 2.4f, 1.8f, 2.5f, 1.5f, 0.67f, 1.7f, 0.67f, 0.8f, 1.3f, 0.87f, 1.15f},
      {0.115f, 0.2f, 0.3f, 2.4f, 2.2f, 2.8f, 1.5f, 0.67f, 1.7f, 0.67f, 0.8f, 1.3f, 0.85f, 1.15f},
      {0.115f, 0.15f, 0.3f, 2.5f, 1.3f, 2.8f, 1.5f, 0.67f, 1.5f, 0.67f, 0.8f, 1.3f, 0.85f, 1.15f},
      {0.12f, 0.2f, 0.3f, 2.7f, 1.8f, 2.5f, 1.5f, 0.67f, 1.5f, 0.67f, 0.8f, 1.3f, 0.85f, 1.15f},
      {0.12f, 0.23f, 0.4f, 3.0f, 1.0f, 1.5f, 1.5f, 0.67f, 1.5f, 0.67f, 0.8f, 1.3f, 0.85f, 1.55f},
      {0.12f, 0.25f, 0.4f, 3.0f, 0.5f, 0.8f, 1.5f, 0.67f, 1.5f, 0.67f, 0.8f, 1.3f, 0.85f, 2.05f}};
  const int16_t lv_idx[8] = {1700, 2000, 2200, 2400, 2600, 2800, 3000, 3300};
  for (int i = 0; i < 8; ++i) {
    const float* t = table[i];
    // The record is filled by position: five integers, then the fourteen floats from low_target to
    // hig_ratio_thr_up in declaration order. Thus t[0] is the low target, t[3] the high target and
    // t[13] the last upper threshold. Reordering the struct's floats would still compile and would
    // silently swap their meaning.
    lr.table[i] = {lv_idx[i], 400,  3900, 1023,  0,     t[0],  t[1],  t[2],  t[3],  t[4],
                   t[5],      t[6], t[7], t[8],  t[9],  t[10], t[11], t[12], t[13]};
  }
  const float ext[8][14] = {
      {0.42f, 0.5f, 1.0f, 1.6f, 1.5f, 1.5f, 1.5f, 0.67f, 1.5f, 0.67f, 0.87f, 1.15f, 0.87f, 1.15f},
      {0.42f, 0.5f, 0.9f, 1.6f, 2.3f, 1.5f, 1.5f, 0.67f, 1.5f, 0.67f, 0.87f, 1.15f, 0.87f, 1.15f},
      {0.42f, 0.5f, 0.9f, 1.6f, 1.5f, 1.5f, 1.5f, 0.67f, 1.5f, 0.67f, 0.87f, 1.15f, 0.87f, 1.15f},
      {0.42f, 0.2f, 0.3f, 1.6f, 1.3f, 1.5f, 1.5f, 0.67f, 1.5f, 0.67f, 0.87f, 1.15f, 0.87f, 1.15f},
      {0.42f, 0.25f, 0.3f, 1.65f, 1.0f, 1.5f, 1.5f, 0.67f, 1.5f, 0.67f, 0.8f, 1.3f, 0.87f, 1.15f},
      {0.45f, 0.2f, 0.3f, 1.7f, 0.8f, 1.5f, 1.3f, 0.67f, 1.3f, 0.67f, 0.8f, 1.5f, 0.87f, 1.15f},
      {0.45f, 0.2f, 0.4f, 1.8f, 0.7f, 1.5f, 1.3f, 0.67f, 1.3f, 0.67f, 0.8f, 1.5f, 0.87f, 1.55f},
      {0.45f, 0.2f, 0.4f, 1.8f, 0.5f, 1.5f, 1.3f, 0.67f, 1.3f, 0.67f, 0.8f, 1.5f, 0.87f, 2.05f}};
  for (int i = 0; i < 8; ++i) {
    const float* t = ext[i];
    // Also filled by position, with four integers before the fourteen floats. This record has no
    // light level, so its place in the array is all that tells which one it belongs to.
    lr.ext_table[i] = {1600, 3200, 1023, 0,     t[0],  t[1],  t[2],  t[3],  t[4],
                       t[5], t[6], t[7], t[8], t[9], t[10], t[11], t[12], t[13]};
  }
  lr.weight_adjust_table.enable = 0;
  CrvImgSet(lr.weight_adjust_table.lv_index, {1700, 2000, 2200, 2400, 2600, 2800, 3000, 3300});
  CrvImgSet(lr.weight_adjust_table.ae_gain_index, {0.8, 0.9, 1.0, 1.1, 1.2, 1.3, 1.4, 1.5});
  // The fill has to come first, since rows 1, 2 and 7 are overwritten just below. The other five
  // rows keep 1.0, which leaves a product unchanged.
  for (auto& row : lr.weight_adjust_table.adjust_ratio) CrvImgFill(row, 1.0);
  CrvImgSet(lr.weight_adjust_table.adjust_ratio[1], {0.7, 0.9, 1, 1, 1, 1, 1, 1});
  CrvImgSet(lr.weight_adjust_table.adjust_ratio[2], {0.7, 0.9, 1, 1, 1, 1, 1, 1});
  CrvImgSet(lr.weight_adjust_table.adjust_ratio[7], {0.8, 0.9, 1, 0.95, 0.9, 0.85, 0.8, 0.8});

  p.ae_ratio_curve_enable = 0;
  p.ae_iterate_enable = 0;
  // Up to level 8 each level is a knot and nothing is interpolated. Above that the knots are 8 or
  // 16 levels apart until the final one at 255.
  CrvImgCurve(p.gamma_curve, {{0, 0},     {1, 2},     {2, 5},     {3, 8},     {4, 11},    {5, 14},    {6, 17},
                              {7, 20},    {8, 22},    {16, 42},   {32, 75},   {48, 100},  {64, 122},  {80, 141},
                              {96, 157},  {112, 171}, {128, 184}, {144, 196}, {160, 206}, {176, 215}, {192, 224},
                              {208, 233}, {224, 241}, {240, 249}, {255, 255}});
  // Eight values are given for a struct of eleven fields, so this assignment sets the three cover
  // fields to zero. They have to be set after it, as the next lines do.
  p.conver_rate_info = {0.4f, 0.1f, 0.25f, 1, 1, 1.5f, 0.2f, 0.3f};
  p.conver_rate_info.cover_enable = 1;
  p.conver_rate_info.cover_lv_diff_thr = 0.2f;
  p.conver_rate_info.cover_ev_diff_thr = 0.3f;

  crvimg_lumaratio_thr_s& rt = p.lumaratio_thr;
  CrvImgSet(rt.lv, {1700, 2000, 2200, 2400, 2600, 2800, 3000, 3300});
  CrvImgFill(rt.luma_ratio_max, 1.33);
  // The lower limit rises to 1 for the last two light levels, 3000 and 3300, while the upper limit
  // is 1.33 throughout.
  CrvImgSet(rt.luma_ratio_min, {0.8, 0.8, 0.8, 0.8, 0.8, 0.8, 1, 1});
  rt.abrit_enable = 1;
  // The upper and lower thresholds move away from 1 as the light level rises: 1.05 and 0.95 up to
  // 2400, 1.07 and 0.9 at 2600, 1.1 and 0.8 from 2800.
  CrvImgSet(rt.up_thr, {1.05, 1.05, 1.05, 1.05, 1.07, 1.1, 1.1, 1.1});
  CrvImgSet(rt.down_thr, {0.95, 0.95, 0.95, 0.95, 0.9, 0.8, 0.8, 0.8});
  rt.ev_stable_thr = 0.03f;
  rt.gain_stable_thr = 0.01f;
  rt.index_stable_thr = 0.01f;

  crvimg_faceluma_s& f = p.faceluma;
  f.enable = 1;
  f.curve_blend_enable = 1;
  f.tone_blend_enable = 0;
  f.gain_conver_step = 0.35f;
  f.mask_weight_ratio = 64;
  f.mask_height = 7;
  CrvImgSet(f.lv_thr, {1800, 2000, 2200, 2400, 2600, 2800, 3000, 3300, 3600});
  CrvImgSet(f.luma_target, {80, 80, 80, 80, 80, 80, 60, 45, 30});
  CrvImgSet(f.lv_weight, {0.7, 0.78, 1.02, 1.2, 1.2, 1.1, 0.9, 0.6, 0.3});
  CrvImgSet(f.face_luma_ratio_max, {1.67, 1.67, 1.67, 1.67, 1.67, 1.67, 1.5, 1.4, 1.3});
  CrvImgFill(f.face_luma_ratio_min, 0.9);
  CrvImgSet(f.face_luma_val, {10, 20, 30, 40, 50, 60, 70, 80, 90});
  // Rows fall into groups that share values. The tone and exposure ratios split at rows 2, 5 and
  // 6, whereas the curve blend ratio further down splits after row 4, which is why it has its own
  // chain of conditions.
  for (int r = 0; r < 9; ++r) {
    if (r <= 2) {
      CrvImgSet(f.face_tone_ratio[r], {0.6, 0.6, 0.6, 0.6, 0.6, 0.7, 0.7, 0.7, 0.7});
      CrvImgSet(f.face_ae_ratio[r], {0.8, 0.8, 0.8, 0.8, 0.8, 0.7, 0.7, 0.7, 0.7});
    } else if (r <= 5) {
      CrvImgSet(f.face_tone_ratio[r], {0.5, 0.5, 0.5, 0.5, 0.6, 0.7, 0.7, 0.7, 0.7});
      CrvImgSet(f.face_ae_ratio[r], {1, 1, 1, 1, 0.8, 0.7, 0.7, 0.7, 0.7});
    } else if (r == 6) {
      CrvImgFill(f.face_tone_ratio[r], 0.7);
      CrvImgSet(f.face_ae_ratio[r], {0.8, 0.8, 0.8, 0.8, 0.8, 0.7, 0.7, 0.7, 0.7});
    } else {
      // In the last two rows the tone ratio is 1 and the exposure ratio 0.
      CrvImgFill(f.face_tone_ratio[r], 1.0);
      CrvImgFill(f.face_ae_ratio[r], 0.0);
    }
    if (r <= 4) {
      CrvImgSet(f.face_curve_blend_ratio[r], {1, 1, 1, 1, 0.9, 0.9, 0.9, 0.9, 0.9});
    } else {
      // Gives row 5 the value 0.8, row 6 0.6 and rows 7 and 8 0.4.
      CrvImgFill(f.face_curve_blend_ratio[r], r == 5 ? 0.8 : r == 6 ? 0.6 : 0.4);
    }
    CrvImgSet(f.face_curve_blend_curve_ratio[r], {1, 1, 1, 1, 0.75, 0.4, 0.1, 0.01, 0});
  }
  f.face_curve_blend_conver_rate = 0.6f;
  f.face_curve_blend_curve_enable = 1;
  f.face_ignore_size = 0.004f;
  // The smallest area threshold equals face_ignore_size. Area weights rise with their thresholds,
  // while the distance weights below fall from 1 to 0.3.
  CrvImgSet(f.area_thr, {0.004, 0.015, 0.03, 0.07});
  CrvImgSet(f.area_weight, {0.75, 0.85, 0.95, 1});
  CrvImgSet(f.dis_thr, {0.15, 0.3, 0.4, 0.5});
  CrvImgSet(f.dis_weight, {1, 0.78, 0.55, 0.3});
  CrvImgSet(f.scene_ratio_thr, {0.2, 0.45, 0.6, 0.7, 0.84, 0.94, 1.05, 1.5});
  CrvImgSet(f.scene_weight, {0.22, 0.3, 0.6, 0.67, 0.75, 0.9, 0.97, 0.72});
  CrvImgSet(f.blend_weight_scale, {1.6, 1.3, 0.73, 0.58, 0.48, 0.35, 0.2, 0.1});
  f.curve_blend_weight_min = 0.0f;
  f.curve_blend_weight_max = 1.0f;
  auto& g = f.grid_weight;
  // Row 0 is skipped and stays zero. Each row written here covers all 16 columns and mirrors left
  // to right, and the weights peak at 16 in the middle of rows 8 and 9.
  CrvImgRuns(g[1], {{0, 6}, {4, 4}, {0, 6}});
  CrvImgRuns(g[2], {{0, 4}, {4, 8}, {0, 4}});
  CrvImgRuns(g[3], {{0, 3}, {4, 10}, {0, 3}});
  for (int r = 4; r <= 6; ++r) CrvImgRuns(g[r], {{0, 3}, {2, 10}, {0, 3}});
  CrvImgRuns(g[7], {{0, 2}, {6, 12}, {0, 2}});
  CrvImgSet(g[8], {0, 6, 8, 12, 12, 12, 16, 16, 16, 16, 12, 12, 12, 8, 6, 0});
  CrvImgRuns(g[9], {{0, 1}, {6, 1}, {8, 1}, {12, 1}, {16, 8}, {12, 1}, {8, 1}, {6, 1}, {0, 1}});
  CrvImgRuns(g[10], {{0, 1}, {6, 1}, {8, 1}, {12, 10}, {8, 1}, {6, 1}, {0, 1}});
  CrvImgRuns(g[11], {{0, 1}, {6, 1}, {8, 1}, {10, 10}, {8, 1}, {6, 1}, {0, 1}});
  CrvImgRuns(g[12], {{0, 1}, {3, 1}, {6, 12}, {3, 1}, {0, 1}});
  CrvImgRuns(g[13], {{0, 2}, {3, 1}, {6, 10}, {3, 1}, {0, 2}});
  for (int r = 14; r <= 15; ++r) CrvImgRuns(g[r], {{0, 3}, {6, 10}, {0, 3}});
  CrvImgRuns(f.y_weight, {{1, 48}, {2, 48}, {3, 32}, {4, 16}, {5, 16}, {7, 16}, {8, 16}, {9, 16}, {10, 16}, {11, 16},
                          {12, 16}});
  f.in_state_rate = 1.0f;
  f.in_state_thr = 60;
  f.out_state_rate = 0.7f;
  f.out_state_thr = 120;

  CrvImgGainTable(p.face_ae_gain_lut[0],
                  {{0, 432, 860, 1288, 1708, 2132}, {6164, 11124, 19284, 26413, 33621, 41249, 49342, 57566, 65274}},
                  {{0, 556, 1116, 1668, 2220, 2772}, {8216, 14760, 23601, 29689, 35677, 42233, 49614, 57570, 65274}});
  // A full copy of the eight records, which hold their curves inline. It must run after
  // ae_gain_lut[1] is built, and later changes to either table do not reach the other.
  std::copy(std::begin(p.ae_gain_lut[1]), std::end(p.ae_gain_lut[1]), std::begin(p.face_ae_gain_lut[1]));

  crvimg_tonecurve_s& t = p.tonecurve;
  t.enable = 1;
  CrvImgSet(t.histsum_lut, {13, 40, 102, 204, 230, 248});
  t.hist_sum_range = 20;
  t.peak_anchor_enable = 1;
  t.peak_num = 3;
  t.peak_hist_thr = 500;
  CrvImgSet(t.hist_range_diff, {4, 10, 20, 30});
  CrvImgSet(t.peak_limit, {0.08, 0.18, 0.35, 0.4});
  CrvImgSet(t.input_midgray_lut, {50, 80, 100, 120, 140, 160});
  CrvImgSet(t.lv_thr_target, {1600, 2200, 2600, 3100});
  CrvImgSet(t.hist_cdf_lut, {0, 25, 32, 45, 57, 75, 95, 150, 185, 203, 233, 255});
  // The dimensions 4, 6 and 12 match the sizes of lv_thr_target, input_midgray_lut and
  // hist_cdf_lut. All six rows of a plane get the same values, so the compiled-in targets vary
  // only by plane, and planes 0 and 1 are equal.
  for (int plane = 0; plane < 4; ++plane) {
    for (auto& row : t.wide_hist_target_lut[plane]) {
      if (plane < 2) CrvImgSet(row, {0, 8, 20, 45, 75, 102, 125, 175, 195, 230, 245, 255});
      if (plane == 2) CrvImgSet(row, {0, 25, 45, 80, 100, 125, 150, 175, 200, 225, 240, 255});
      if (plane == 3) CrvImgSet(row, {0, 25, 60, 100, 125, 150, 175, 200, 225, 240, 248, 255});
    }
  }
  CrvImgSet(t.hist_midgray_thr, {1200, 1800, 2000, 2400, 2600, 2800});
  CrvImgFill(t.midgray_shift, 0);
  CrvImgSet(t.lv_thr_strength, {1700, 2000, 2200, 2400, 2600, 2800, 3000, 3300});
  CrvImgSet(t.point_diff_lut, {0, 5, 10, 15, 20, 30});
  // Writes a row as 0, second, then rest four times, so (5, 12) becomes 0, 5, 12, 12, 12, 12. The
  // explicit casts are needed because a braced list of double does not accept an int variable.
  auto strength_row = [](uint16_t (&row)[6], int second, int rest) { CrvImgSet(row, {0, double(second), double(rest), double(rest), double(rest), double(rest)}); };
  // Planes 2 and 3 share their first three rows, and planes 3 to 7 share rows 2 to 5. A change to
  // one of these groups may need repeating in the other branch.
  for (int plane = 0; plane < 8; ++plane) {
    auto& s = t.point_strength_lut[plane];
    if (plane < 2) {
      strength_row(s[0], 3, 3);
      strength_row(s[1], 3, 3);
      strength_row(s[2], 5, 5);
      for (int r = 3; r < 6; ++r) strength_row(s[r], 5, 12);
    } else if (plane == 2) {
      strength_row(s[0], 5, 5);
      strength_row(s[1], 5, 6);
      strength_row(s[2], 5, 8);
      for (int r = 3; r < 6; ++r) strength_row(s[r], 5, 12);
    } else if (plane == 3) {
      strength_row(s[0], 5, 5);
      strength_row(s[1], 5, 6);
      strength_row(s[2], 5, 8);
      strength_row(s[3], 5, 10);
      strength_row(s[4], 5, 9);
      strength_row(s[5], 5, 7);
    } else {
      strength_row(s[0], 3, 3);
      strength_row(s[1], 3, 3);
      strength_row(s[2], 5, 8);
      strength_row(s[3], 5, 10);
      strength_row(s[4], 5, 9);
      strength_row(s[5], 5, 7);
    }
  }
  t.skip_range = 10;
  t.midgray_fix = 0;
  t.conver_step = 0.03f;
  t.use_crv_histo = 1;
  // Centre-weighted: the middle row through its tuned columns, fading to 4
  // at the top and bottom.
  uint8_t hist_row[64];
  // The last knot must be 63: a smaller one would leave entries of this uninitialised array unset,
  // and a larger one would write past its end.
  CrvImgCurve(hist_row, {{0, 7},   {4, 8},   {8, 12},  {12, 16}, {16, 21}, {20, 25}, {24, 29}, {28, 31}, {32, 32},
                         {36, 31}, {40, 27}, {44, 23}, {48, 19}, {52, 15}, {56, 11}, {60, 8},  {63, 7}});
  for (int r = 0; r < 64; ++r) {
    const double fade = 1.0 - std::abs(r - 32) / 32.0;
    for (int c = 0; c < 64; ++c) {
      // Only the part above 4 is faded, so 4 is the floor without a clamp. Row 0 has fade 0 and is
      // 4 throughout. Row 16 has fade 0.5, so column 32 gets 4 + 28 * 0.5 = 18.
      t.crv_hist_weight[r][c] = static_cast<uint8_t>(r == 32 ? hist_row[c] : std::lround(4 + (hist_row[c] - 4) * fade));
    }
  }
  CrvImgRuns(t.y_idx_weight, {{54, 4}, {50, 1}, {44, 1}, {36, 1}, {30, 2}, {28, 1}, {26, 1}, {24, 1}, {22, 1}, {20, 3},
                              {18, 32}, {20, 6}, {24, 1}, {28, 1}, {30, 8}});
  t.BP_enable = 1;
  CrvImgSet(t.BP_thr, {40, 50});
  CrvImgSet(t.BP_black_list, {0, 10, 15, 20, 30, 40});
  for (auto& row : t.BP_black_lut) CrvImgSet(row, {0, 128, 256, 512, 768, 1024});
  CrvImgSet(t.BP_white_list, {0, 10, 20, 30, 40, 60});
  // Three groups of rows with falling limits. Rows 5 to 7 hold the same values as every row of
  // BP_black_lut.
  for (int r = 0; r < 8; ++r) {
    if (r <= 2) CrvImgSet(t.BP_white_lut[r], {0, 512, 1280, 2048, 2560, 3000});
    else if (r <= 4) CrvImgSet(t.BP_white_lut[r], {0, 256, 512, 1024, 1500, 2048});
    else CrvImgSet(t.BP_white_lut[r], {0, 128, 256, 512, 768, 1024});
  }
  CrvImgSet(t.BP_step_list, {0, 512, 1280, 2048, 2560, 3000});
  CrvImgSet(t.BP_black_step, {0, 4, 10, 18, 20, 22});
  CrvImgSet(t.BP_white_step, {0, 4, 10, 18, 20, 22});
  t.face_enable = 0;
  CrvImgSet(t.ae_index_lut, {20, 128, 256});
  // In row r, columns r+1 to r+3 hold 5 and columns r-2 to r hold -5, as far as they exist; column
  // 0 is always 0. Row 3 is therefore 0, -5, -5, -5, 5, 5, 5. All three planes are alike.
  for (auto& plane : t.face_adjust_value) {
    CrvImgSet(plane[0], {0, 5, 5, 5, 0, 0, 0});
    CrvImgSet(plane[1], {0, -5, 5, 5, 5, 0, 0});
    CrvImgSet(plane[2], {0, -5, -5, 5, 5, 5, 0});
    CrvImgSet(plane[3], {0, -5, -5, -5, 5, 5, 5});
    CrvImgSet(plane[4], {0, 0, -5, -5, -5, 5, 5});
    CrvImgSet(plane[5], {0, 0, 0, -5, -5, -5, 5});
    CrvImgSet(plane[6], {0, 0, 0, 0, -5, -5, -5});
  }

  crvimg_facetone_s& ft = p.tonecurve_face;
  ft.enable = 1;
  CrvImgSet(ft.histsum_lut, {20, 225});
  CrvImgSet(ft.histsum_limit, {2, 253});
  ft.hist_sum_range = 20;
  CrvImgSet(ft.input_midgray_lut, {50, 80, 100, 120, 140, 160});
  CrvImgFill(ft.midgray_shift_limit, 20);
  CrvImgSet(ft.lv_thr_target, {1600, 2000, 2400, 3100});
  CrvImgSet(ft.hist_cdf_lut, {0, 12, 30, 50, 80, 100, 120, 150, 170, 200, 230, 255});
  for (auto& plane : ft.wide_hist_target_lut) {
    // These targets equal hist_cdf_lut entry for entry, so the compiled-in mapping changes
    // nothing.
    for (auto& row : plane) CrvImgSet(row, {0, 12, 30, 50, 80, 100, 120, 150, 170, 200, 230, 255});
  }
  ft.point_shift_range = 40;
  CrvImgSet(ft.lv_thr_strength, {1700, 2000, 2200, 2400, 2600, 2800, 3000, 3300});
  CrvImgSet(ft.point_diff_lut, {0, 15, 30, 60});
  // Rows 0 and 3 are the same in every plane. Only the two middle rows vary, ending at 15 in plane
  // 2, 12 in planes 3 and 4, and 20 elsewhere.
  for (int plane = 0; plane < 8; ++plane) {
    auto& s = ft.point_strength_lut[plane];
    CrvImgSet(s[0], {0, 2, 5, 5});
    CrvImgSet(s[3], {0, 2, 5, 5});
    for (int r = 1; r <= 2; ++r) {
      if (plane == 2) CrvImgSet(s[r], {0, 10, 12, 15});
      else if (plane == 3 || plane == 4) CrvImgSet(s[r], {0, 8, 10, 12});
      else CrvImgSet(s[r], {0, 10, 15, 20});
    }
  }
  ft.midgray_fix = 0;
  ft.conver_step = 0.1f;
  ft.use_crv_histo = 1;
  // The run helper takes a built-in array and cannot bind to the std::array field, so the grid is
  // built here and copied cell by cell. Rows 0 to 2 and 15 are not written and stay zero.
  uint8_t w16[16][16] = {};
  CrvImgRuns(w16[3], {{0, 3}, {3, 10}, {0, 3}});
  CrvImgRuns(w16[14], {{0, 3}, {3, 10}, {0, 3}});
  for (int r = 4; r <= 6; ++r) CrvImgRuns(w16[r], {{0, 2}, {6, 12}, {0, 2}});
  for (int r = 7; r <= 12; ++r) CrvImgRuns(w16[r], {{0, 2}, {6, 1}, {8, 10}, {6, 1}, {0, 2}});
  CrvImgRuns(w16[13], {{0, 2}, {3, 1}, {6, 10}, {3, 1}, {0, 2}});
  for (int r = 0; r < 16; ++r) {
    for (int c = 0; c < 16; ++c) ft.crv_histo_weight[r][c] = w16[r][c];
  }
  CrvImgRuns(ft.y_idx_weight, {{2, 4}, {3, 8}, {4, 12}, {5, 12}, {6, 12}, {7, 8}, {8, 8}});
  ft.blend_ratio = 0.9f;

  CrvImgSet(p.xfov_table, {110, 120, 130, 140, 150, 160});
  CrvImgFill(p.mix_strength, 1.0);
  p.green_evc_info.green_evc_en = 1;
  CrvImgSet(p.green_evc_info.lv, {1800, 2000, 2300, 2600, 2800});
  for (auto& row : p.green_evc_info.green_wb_thr) CrvImgSet(row, {360, 400, 500, 600, 800});
  // The first four rows start at 256 and fall to between 210 and 230, while the fifth is 256
  // throughout.
  CrvImgSet(p.green_evc_info.green_evc_lut[0], {256, 240, 225, 225, 210});
  CrvImgSet(p.green_evc_info.green_evc_lut[1], {256, 230, 210, 210, 210});
  CrvImgSet(p.green_evc_info.green_evc_lut[2], {256, 240, 220, 220, 215});
  CrvImgSet(p.green_evc_info.green_evc_lut[3], {256, 250, 245, 235, 230});
  CrvImgSet(p.green_evc_info.green_evc_lut[4], {256, 256, 256, 256, 256});
  p.gamma_adjust_enable = 0;
  p.reverse_src_evmap_enable = 0;
  // The list stops one field short of the struct, so the assignment zeroes stable_rate, which has
  // to be set afterwards.
  p.sky = {1, 0.03f, 60, 0.03f, 120, 0.1f, 1.0f, 1.0f, 0, 20};
  p.sky.stable_rate = 0.1f;

  p.use_stats_ev = 0;
  p.range_mix_mode = 1;
  p.range_mix_power_bypass = 0;
  p.range_mix_power = 256;
  p.range_mix_weighted = 1;
  // The middle weight is 1024 out of a total of 2048, as much as the other four together.
  CrvImgSet(p.range_mix_weight, {256, 256, 1024, 256, 256});
  CrvImgSet(p.ratio_adjust_knot, {0.8, 0.9, 1, 1.1, 1.2, 1.3, 1.4, 1.5});
  // The values are lowest, at 1, where the knot is 1. They rise to 1.2 at knot 0.8 and at knot
  // 1.4, then stay level.
  CrvImgSet(p.ratio_adjust_value, {1.2, 1.1, 1, 1.05, 1.1, 1.15, 1.2, 1.2});
  p.flat_enable = 1;
  // By position: enter, exit, low, high and gradient thresholds. The exit threshold is below the
  // enter threshold here and in the underwater set.
  p.flat_param = {0.15f, 0.13f, 10, 240, 0.03f};
  p.flat_ratio_low = 0.5f;
  p.flat_ratio_high = 1.0f;
  p.flat_param_underwater = {0.1f, 0.08f, 30, 200, 0.05f};
  p.fallback_gamma_enable = 1;
  // Maps 8-bit levels to a scale that ends at 16383, the largest 14-bit value, unlike the gain
  // curves, which end at 65535.
  CrvImgCurve(p.fallback_gamma_curve,
              {{0, 0},       {1, 165},      {2, 326},      {3, 478},      {4, 618},      {5, 754},
               {6, 887},     {7, 1022},     {8, 1158},     {16, 2197},    {32, 3891},    {48, 5345},
               {64, 6670},   {80, 7875},    {96, 8966},    {112, 9956},   {128, 10859},  {144, 11688},
               {160, 12459}, {176, 13185},  {192, 13880},  {208, 14550},  {224, 15196},  {240, 15819},
               {255, 16383}});
  return p;
}

}  // namespace origin_v3
}  // namespace vxc
