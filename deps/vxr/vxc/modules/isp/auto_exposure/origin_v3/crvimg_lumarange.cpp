#include "origin_v3/crvimg_lumarange.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "llog/llog.h"

namespace vxc {
namespace origin_v3 {

namespace {

vxc::aError LrOk() { return vxc::aError(vxc::kOk, "", "vxc"); }

void LrAlgoLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LrAlgoLog(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  LLOGI << "[ALGO]" << text;
}

// Row k and the weight a of row k-1 of the LV tables at lv.
void LrPlaceLv(const crvimg_param_t* param, uint32_t lv, int& k, float& a) {
  const auto* t = param->lumarange.table;
  const float v = static_cast<float>(lv);
  if (v <= static_cast<float>(t[0].lv_idx)) {
    k = 1;
    a = 1.0f;
    return;
  }
  if (v >= static_cast<float>(t[7].lv_idx)) {
    k = 7;
    a = 0.0f;
    return;
  }
  k = 1;
  while (k < 7 && !(v < static_cast<float>(t[k].lv_idx))) ++k;
  a = (static_cast<float>(t[k].lv_idx) - v) / (static_cast<float>(t[k].lv_idx) - static_cast<float>(t[k - 1].lv_idx));
}

float LrMix(float lo, float hi, float a) { return a * lo + (1.0f - a) * hi; }

uint16_t LrPos(float v) {
  const float t = std::trunc(v);
  if (!(t > 0.0f)) return 0;
  if (t > 65535.0f) return 65535;
  return static_cast<uint16_t>(t);
}

// Clamped lookup over eight ascending knots, single precision.
float LrKnot8(float v, const float* x, const float* y) {
  if (v <= x[0]) return y[0];
  if (v >= x[7]) return y[7];
  int j = 1;
  while (j < 7 && !(v <= x[j])) ++j;
  const float t = x[j] == x[j - 1] ? 1.0f : (v - x[j - 1]) / (x[j] - x[j - 1]);
  return (1.0f - t) * y[j - 1] + t * y[j];
}

// First bin from start at which the running sum reaches thr; the sum goes
// on from where the previous search left it. Returns false (bin untouched)
// when no bin up to 1023 reaches it.
bool LrScan(const uint32_t* hist, uint32_t& sum, uint32_t& bin, uint32_t start, uint64_t thr) {
  for (uint32_t b = start; b < 1024; ++b) {
    sum += hist[b];
    if (sum >= thr) {
      bin = b;
      return true;
    }
  }
  return false;
}

}  // namespace

int LumaRange::LumaRange_Calc() {
  std::memset(hist_, 0, sizeof(hist_));
  const uint8_t* weight = &param_->luma.weight[0][0];
  uint64_t total = 0;
  const uint32_t n = std::min<uint32_t>(luma_num_, 4096);
  for (uint32_t i = 0; i < n; ++i) {
    if (weight[i] == 0) continue;
    hist_[luma_[i] >> 6] += weight[i];
    total += weight[i];
  }
  int k;
  float a;
  LrPlaceLv(param_, lv_, k, a);
  const auto* t = param_->lumarange.table;
  range_table_cur_.start = LrPos(LrMix(t[k - 1].start, t[k].start, a));
  range_table_cur_.end = LrPos(LrMix(t[k - 1].end, t[k].end, a));
  range_table_cur_.start_max = LrPos(LrMix(t[k - 1].start_max, t[k].start_max, a));
  range_table_cur_.end_min = LrPos(LrMix(t[k - 1].end_min, t[k].end_min, a));
  const uint64_t low_thr = (static_cast<uint64_t>(range_table_cur_.start) * total) >> 12;
  const uint64_t high_thr = (static_cast<uint64_t>(range_table_cur_.end) * total) >> 12;

  uint32_t sum = 0;
  uint32_t& low = range_idx_[0];
  uint32_t& high = range_idx_[1];
  uint32_t& pos2 = range_idx_[2];
  uint32_t& pos3 = range_idx_[3];
  // The scans go on after the position of the previous search (found or
  // kept), so each position lies above the one before.
  auto next_from = [](uint32_t pos) { return pos + 1; };
  if (param_->lumarange.ext_range_enable) {
    const auto* e = param_->lumarange.ext_table;
    ext_table_cur_.pos_2 = LrPos(LrMix(e[k - 1].pos_2, e[k].pos_2, a));
    ext_table_cur_.pos_3 = LrPos(LrMix(e[k - 1].pos_3, e[k].pos_3, a));
    ext_table_cur_.pos_2_max = LrPos(LrMix(e[k - 1].pos_2_max, e[k].pos_2_max, a));
    ext_table_cur_.pos_3_min = LrPos(LrMix(e[k - 1].pos_3_min, e[k].pos_3_min, a));
    const uint64_t pos2_thr = (static_cast<uint64_t>(ext_table_cur_.pos_2) * total) >> 12;
    const uint64_t pos3_thr = (static_cast<uint64_t>(ext_table_cur_.pos_3) * total) >> 12;
    LrScan(hist_, sum, low, 0, low_thr);
    LrScan(hist_, sum, pos2, next_from(low), pos2_thr);
    LrScan(hist_, sum, pos3, next_from(pos2), pos3_thr);
    LrScan(hist_, sum, high, next_from(pos3), high_thr);
    if (param_->algo_log_enable)
      LrAlgoLog("Range_idx: %d~%d~%d~%d ", static_cast<int>(low / 4), static_cast<int>(pos2 / 4),
                static_cast<int>(pos3 / 4), static_cast<int>(high / 4));
    pos2 = std::min<uint32_t>(pos2, ext_table_cur_.pos_2_max);
    pos3 = std::max<uint32_t>(pos3, ext_table_cur_.pos_3_min);
    high = std::min<uint32_t>(high, 1023);
  } else {
    LrScan(hist_, sum, low, 0, low_thr);
    LrScan(hist_, sum, high, next_from(low), high_thr);
  }
  low = std::min<uint32_t>(low, range_table_cur_.start_max);
  high = std::min<uint32_t>(std::max<uint32_t>(high, range_table_cur_.end_min), 1023);
  return 0;
}

vxc::aError LumaRange::LumaStatis(crvimg_param_t* param, uint32_t lv, uint16_t* samples, uint32_t, uint32_t count,
                                  uint64_t frame_idx) {
  param_ = param;
  lv_ = lv;
  // The sample store and the position weights hold one statistics grid;
  // samples past it are not read.
  luma_num_ = std::min<uint32_t>(count, 4096);
  frame_idx_ = frame_idx;
  std::memset(luma_info_, 0, sizeof(luma_info_));
  if (luma_num_ > 0 && samples != nullptr) std::memcpy(luma_, samples, luma_num_ * sizeof(uint16_t));
  LumaRange_Calc();

  const bool ext = param->lumarange.ext_range_enable != 0;
  const uint32_t low = range_idx_[0], high = range_idx_[1], pos2 = range_idx_[2], pos3 = range_idx_[3];
  const uint8_t* weight = &param->luma.weight[0][0];
  for (uint32_t i = 0; i < luma_num_; ++i) {
    const uint32_t v = luma_[i];
    const uint32_t b = v >> 6;
    int type;
    if (ext) {
      type = b <= low ? LUMA_RANGE_LOW
             : b < pos2 ? LUMA_RANGE_POS2
             : b < pos3 ? LUMA_RANGE_MID
             : b < high ? LUMA_RANGE_POS3
                        : LUMA_RANGE_HIGH;
    } else {
      type = b <= low ? LUMA_RANGE_LOW : b >= high ? LUMA_RANGE_HIGH : LUMA_RANGE_MID;
    }
    const uint32_t w = static_cast<uint32_t>(param->luma.y_idx_weight[v >> 8]) * weight[i];
    luma_info_[type].sum += static_cast<uint64_t>(w) * v;
    luma_info_[type].weight += w;
  }
  for (int t = 0; t < 5; ++t) {
    CrvImg_Luma_Info_s& info = luma_info_[t];
    if (info.sum != 0 && info.weight != 0)
      info.mean = info.sum / info.weight;
    else
      info.mean = t == LUMA_RANGE_MID ? low : t == LUMA_RANGE_HIGH ? high : 1;
  }
  if (param->algo_log_enable) {
    auto d = [](uint64_t v) { return static_cast<int>(v / 256); };
    LrAlgoLog("luma:L[pre:%d cur:%d] H[pre:%d cur:%d] P2[pre:%d cur:%d] P3[pre:%d cur:%d]]", d(pre_luma_mean_[0]),
              d(luma_info_[0].mean), d(pre_luma_mean_[4]), d(luma_info_[4].mean), d(pre_luma_mean_[1]),
              d(luma_info_[1].mean), d(pre_luma_mean_[3]), d(luma_info_[3].mean));
  }
  const float r = param->conver_rate_info.gain_conver_step;
  for (int t = 0; t < 5; ++t) {
    if (frame_idx != 0) {
      const float m = r * static_cast<float>(luma_info_[t].mean) + (1.0f - r) * static_cast<float>(pre_luma_mean_[t]);
      const uint64_t v = m > 0.0f ? static_cast<uint64_t>(m) : 0;
      luma_info_[t].mean = v;
      pre_luma_mean_[t] = v;
    } else {
      pre_luma_mean_[t] = luma_info_[t].mean;
    }
  }
  return LrOk();
}

float LumaRange::LumaInfoGet(CrvImg_Luma_RangeType_e type) const {
  if (type < 0 || type > 4) return 0.0f;
  return static_cast<float>(luma_info_[type].mean);
}

vxc::aError LumaRange::ResetParams() {
  std::memset(luma_info_, 0, sizeof(luma_info_));
  return LrOk();
}

float LumaRange::CalWeightAdjustRatio() const {
  const auto& w = param_->lumarange.weight_adjust_table;
  float row[8];
  const float lv = static_cast<float>(lv_);
  if (lv <= w.lv_index[0]) {
    std::copy(w.adjust_ratio[0], w.adjust_ratio[0] + 8, row);
  } else if (lv >= w.lv_index[7]) {
    std::copy(w.adjust_ratio[7], w.adjust_ratio[7] + 8, row);
  } else {
    int j = 1;
    while (j < 7 && !(lv <= w.lv_index[j])) ++j;
    const float t = w.lv_index[j] == w.lv_index[j - 1]
                        ? 1.0f
                        : (lv - w.lv_index[j - 1]) / static_cast<float>(w.lv_index[j] - w.lv_index[j - 1]);
    for (int c = 0; c < 8; ++c) row[c] = (1.0f - t) * w.adjust_ratio[j - 1][c] + t * w.adjust_ratio[j][c];
  }
  return LrKnot8(ae_gain_, w.ae_gain_index, row);
}

float LumaRange::CalLumaRatioAdjustRatio(float ratio) const {
  return LrKnot8(ratio, param_->ratio_adjust_knot, param_->ratio_adjust_value);
}

float LumaRange::linearInterpolate(float x0, float x1, float y0, float y1, float x) {
  if (x <= x0) return y0;
  if (x >= x1) return y1;
  return y0 + (y1 - y0) * (x - x0) / (x1 - x0);
}

float LumaRange::LumaY2Raw(float y) const {
  if (y_lut_.total() < 256 || raw_lut_.total() < 256 || y_lut_.elemSize() != 2 || raw_lut_.elemSize() != 2)
    return 0.0f;
  const uint16_t* ylut = y_lut_.ptr<uint16_t>();
  const uint16_t* rlut = raw_lut_.ptr<uint16_t>();
  const float t = std::trunc(y);
  const uint32_t v = !(t > 0.0f) ? 0u : t > 65535.0f ? 65535u : static_cast<uint32_t>(t);
  auto stage = [](const uint16_t* lut, uint32_t i, float x) {
    const uint32_t i1 = std::min<uint32_t>(i + 1, 255);
    const float lo = lut[i], hi = lut[i1];
    if (x <= static_cast<float>(i)) return lo;
    if (x >= static_cast<float>(i1)) return hi;
    return lo + (hi - lo) * (x - static_cast<float>(i)) / static_cast<float>(i1 - i);
  };
  const float g1 = stage(ylut, v >> 8, static_cast<float>(v) / 256.0f);
  const uint32_t g = g1 > 0.0f ? static_cast<uint32_t>(g1) : 0u;
  const float r = stage(rlut, (g >> 8) & 255, static_cast<float>(g & 65535) / 256.0f);
  return static_cast<float>(static_cast<uint16_t>(r > 0.0f ? static_cast<uint32_t>(r) : 0u));
}

vxc::aError LumaRange::LumaTargetBias(float target, float ratio, float* out, float gain, int log) {
  ae_gain_ = gain;
  if (param_ == nullptr) {
    if (out) *out = ratio;
    return LrOk();
  }
  int k;
  float a;
  LrPlaceLv(param_, lv_, k, a);
  const float adjust = param_->lumarange.weight_adjust_table.enable ? CalWeightAdjustRatio() : 1.0f;
  const bool ext = param_->lumarange.ext_range_enable != 0;
  const bool logging = log != 0 && param_->algo_log_enable != 0;
  const auto* t = param_->lumarange.table;
  const auto* e = param_->lumarange.ext_table;

  struct Range {
    float m, tf_prev, tf, e_up, e_down, thr_up, thr_down, max, min;
    const char* line;
  };
  auto bias = [&](const Range& rg, CrvImg_Bias_Info_s& info) {
    const float tf = LrMix(rg.tf_prev, rg.tf, a);
    const float T = tf * target;
    info.target = T;
    const float RT = T / rg.m;
    float e_used, tmp, thr, rt;
    if (RT > 1.0f) {
      e_used = rg.e_up * (gain > 1.0f ? adjust : 1.0f);
      tmp = std::pow(RT, e_used);
      thr = rg.thr_up;
      rt = static_cast<double>(thr) > 0.1 ? (tmp > thr ? tmp / thr : 1.0f) : tmp;
    } else {
      e_used = rg.e_down * (gain < 1.0f ? adjust : 1.0f);
      tmp = 1.0f / std::pow(1.0f / RT, e_used);
      thr = rg.thr_down;
      rt = static_cast<double>(thr) > 0.1 ? (tmp < thr ? tmp / thr : 1.0f) : tmp;
    }
    if (rt <= rg.min)
      rt = rg.min;
    else
      rt = std::min(rt, rg.max);
    info.ratio = rt;
    if (logging)
      LrAlgoLog(rg.line, static_cast<double>(rg.m / 256.0f), static_cast<double>(rg.tf), static_cast<double>(rg.tf_prev),
                static_cast<double>(T / 256.0f), static_cast<double>(RT), static_cast<double>(e_used),
                static_cast<double>(tmp), static_cast<double>(thr), static_cast<double>(rg.min),
                static_cast<double>(rg.max), static_cast<double>(rt));
    return rt;
  };
#define LR_MIX(rows, f) LrMix(rows[k - 1].f, rows[k].f, a)
  const float low_max = LR_MIX(t, ratio_max_low), low_min = LR_MIX(t, ratio_min_low);
  float hig_max = LR_MIX(t, ratio_max_hig), hig_min = LR_MIX(t, ratio_min_hig);
  if (hig_max == 0.0f) hig_max = low_max;
  if (hig_min == 0.0f) hig_min = low_min;
  const Range low{static_cast<float>(luma_info_[LUMA_RANGE_LOW].mean), t[k - 1].low_target, t[k].low_target,
                  LR_MIX(t, low_weight_up), LR_MIX(t, low_weight_down), LR_MIX(t, low_ratio_thr_up),
                  LR_MIX(t, low_ratio_thr_down), low_max, low_min,
                  "low:  lum: %.1f target:(%.2f~%.2f) %.1f RT:%.3f w:%.3f tmpRT:%.3f thr:%.3f min%.3f max%.3f rt:%.3f "};
  const Range hig{static_cast<float>(luma_info_[LUMA_RANGE_HIGH].mean), t[k - 1].hig_target, t[k].hig_target,
                  LR_MIX(t, hig_weight_up), LR_MIX(t, hig_weight_down), LR_MIX(t, hig_ratio_thr_up),
                  LR_MIX(t, hig_ratio_thr_down), hig_max, hig_min,
                  "hig:  lum:%.1f target:(%.2f~%.2f)%.1f RT:%.3f w:%.3f tmpRT:%.3f thr:%.3f min%.3f max%.3f rt:%.3f "};
  const float low_rt = bias(low, bias_info_[0]);
  const float hig_rt = bias(hig, bias_info_[1]);
  float pos2_rt = 0.0f, pos3_rt = 0.0f;
  float p = low_rt * hig_rt;
  if (ext) {
    const float p2_max = LR_MIX(e, ratio_max_pos2), p2_min = LR_MIX(e, ratio_min_pos2);
    float p3_max = LR_MIX(e, ratio_max_pos3), p3_min = LR_MIX(e, ratio_min_pos3);
    if (p3_max == 0.0f) p3_max = p2_max;
    if (p3_min == 0.0f) p3_min = p2_min;
    const Range pos2{static_cast<float>(luma_info_[LUMA_RANGE_POS2].mean), e[k - 1].pos2_target, e[k].pos2_target,
                     LR_MIX(e, pos2_weight_up), LR_MIX(e, pos2_weight_down), LR_MIX(e, pos2_ratio_thr_up),
                     LR_MIX(e, pos2_ratio_thr_down), p2_max, p2_min,
                     "pos2: lum: %.1f target:(%.2f~%.2f) %.1f RT:%.3f w:%.3f tmpRT:%.3f thr:%.3f min%.3f max%.3f rt:%.3f "};
    const Range pos3{static_cast<float>(luma_info_[LUMA_RANGE_POS3].mean), e[k - 1].pos3_target, e[k].pos3_target,
                     LR_MIX(e, pos3_weight_up), LR_MIX(e, pos3_weight_down), LR_MIX(e, pos3_ratio_thr_up),
                     LR_MIX(e, pos3_ratio_thr_down), p3_max, p3_min,
                     "pos3: lum:%.1f target:(%.2f~%.2f)%.1f RT:%.3f w:%.3f tmpRT:%.3f thr:%.3f min%.3f max%.3f rt:%.3f "};
    pos2_rt = bias(pos2, bias_info_[2]);
    pos3_rt = bias(pos3, bias_info_[3]);
    p *= pos2_rt * pos3_rt;
  }
#undef LR_MIX
  float result = p;
  const uint8_t mode = param_->range_mix_mode;
  if (mode == 0) {
    const float w = param_->range_mix_power_bypass == 0 ? param_->range_mix_power / 256.0f : 0.0f;
    if (param_->range_mix_power_bypass == 0) result = std::pow(p, w);
    if (logging)
      LrAlgoLog("mode:%d rt_tmp:%.3f w:%.3f rt:%.3f", 0, static_cast<double>(p), static_cast<double>(w),
                static_cast<double>(result));
  } else if (mode == 1 && param_->range_mix_weighted == 1) {
    const uint16_t* W = param_->range_mix_weight;
    const float f_low = CalLumaRatioAdjustRatio(low_rt);
    const float f_hig = CalLumaRatioAdjustRatio(hig_rt);
    float num = W[LUMA_RANGE_LOW] * f_low * low_rt + W[LUMA_RANGE_HIGH] * f_hig * hig_rt + W[LUMA_RANGE_MID] * ratio;
    float den = static_cast<float>(W[LUMA_RANGE_LOW] + W[LUMA_RANGE_HIGH] + W[LUMA_RANGE_MID]);
    float f_p2 = 0.0f, f_p3 = 0.0f;
    if (ext) {
      f_p2 = CalLumaRatioAdjustRatio(pos2_rt);
      f_p3 = CalLumaRatioAdjustRatio(pos3_rt);
      num += W[LUMA_RANGE_POS2] * f_p2 * pos2_rt + W[LUMA_RANGE_POS3] * f_p3 * pos3_rt;
      den += W[LUMA_RANGE_POS2] * f_p2 + W[LUMA_RANGE_POS3] * f_p3;
    }
    result = den == 0.0f ? 1.0f : num / den;
    if (logging)
      LrAlgoLog("mode:%d rt[%.3f %.3f %.3f %.3f %.3f] w[%.3f %.3f %.3f %.3f %.3f] sum:%.3f w:%.3f rt_fin:%.3f", 1,
                static_cast<double>(low_rt), static_cast<double>(pos2_rt), static_cast<double>(ratio),
                static_cast<double>(pos3_rt), static_cast<double>(hig_rt),
                static_cast<double>(f_low * W[LUMA_RANGE_LOW] / 256.0f),
                static_cast<double>(f_p2 * W[LUMA_RANGE_POS2] / 256.0f),
                static_cast<double>(f_p3 * W[LUMA_RANGE_POS3] / 256.0f),
                static_cast<double>(f_hig * W[LUMA_RANGE_HIGH] / 256.0f),
                static_cast<double>(W[LUMA_RANGE_MID] / 256.0f), static_cast<double>(num / 256.0f),
                static_cast<double>(den / 256.0f), static_cast<double>(result));
  }
  if (out) *out = result;
  if (logging)
    LrAlgoLog("luma_ratio_mid:%.3f luma_ratio_out:%.3f range_ratio_curr:%.3f", static_cast<double>(ratio),
              static_cast<double>(result), static_cast<double>(result));
  return LrOk();
}

}  // namespace origin_v3
}  // namespace vxc
