// The frame's light-value index, luma target and global luma ratio, and the
// scene states: sky-like or flat scenes, the smoothed ratio limits, the
// cover-mode latch and the flat-scene share.

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "auto_exposure_base.h"
#include "llog/llog.h"

namespace vxc {

namespace {

// Value at x of the table (k, y) of n ascending knots, linear between them.
template <typename K, typename V>
float KnotInterp(float x, const K* k, const V* y, int n) {
  // Inputs at or beyond either end take the end value, so the table is not extrapolated. At least
  // one knot must exist, since k[0] and k[n - 1] are read unconditionally.
  if (x <= k[0]) return static_cast<float>(y[0]);
  if (x >= k[n - 1]) return static_cast<float>(y[n - 1]);
  // The search stops at the last but one knot, so the last segment is the default. With knots 0,
  // 10, 20 and x = 15, the knot 10 fails the test, t stays 2 and the result lies halfway between
  // y[1] and y[2].
  int t = n - 1;
  for (int i = 1; i <= n - 2; ++i) {
    if (k[i] >= x) {
      t = i;
      break;
    }
  }
  if (k[t - 1] >= x) return static_cast<float>(y[t - 1]);
  if (x >= k[t]) return static_cast<float>(y[t]);
  return static_cast<float>(y[t - 1]) + (static_cast<float>(y[t]) - static_cast<float>(y[t - 1])) *
                                            (x - static_cast<float>(k[t - 1])) /
                                            static_cast<float>(k[t] - k[t - 1]);
}

}  // namespace

// The index is logarithmic: doubling ev adds 128, doubling luma takes 128 away, and a calibrated
// quotient of exactly 1 gives 2048.
float AutoExposureBase::CalLvIndex(float ev, float luma) {
  const float num = ev * param_->lv_calib.luma_stat;
  const float den = luma * param_->lv_calib.ev_value;
  const float q = num / den;
  return static_cast<float>(std::log2(q * 10000.0 / param_->lv_calib.lv_lux) * 128.0 + 2048.0);
}

// Works in three steps: look up the luma target and ratio limits at lv_index, measure the frame,
// then clamp target over measurement into luma_ratio_global. A wrong image type returns before the
// limits or the output are touched.
aError AutoExposureBase::CalcuLumaTargetV3(const cv::Mat& noev, const cv::Mat& ev_img, double& luma_ratio_global,
                                           double lv_index) {
  if (noev.type() != CV_16UC1) {
    LLOGE << "vxc: CalcuLumaTargetV3: wide_img_small_16bit_noev.type() != CV_16UC1";
    return aError(kInvalidParam, "wide_img_small_16bit_noev.type() != CV_16UC1", "vxc");
  }
  const cv::Mat a = noev.clone(), b = ev_img.clone();
  const auto targets = param_->luma.lumatg_lut;
  const auto limits = param_->luma.luma_curve_lut;
  const float lvf = static_cast<float>(lv_index);
  // An empty table keeps the previous target and limits.
  float target = 1.0f;
  if (!targets.empty()) {
    if (lv_index <= targets.front().lv) {
      target = targets.front().luma;
    } else if (lv_index >= targets.back().lv) {
      target = targets.back().luma;
    } else {
      // Finds the first row at or above the index and interpolates from the row before it, which
      // needs rows in ascending lv. With rows (1000, 40) and (1200, 60), an index of 1050 gives 40
      // + 20 * 50 / 200 = 45.
      for (size_t i = 1; i < targets.size(); ++i) {
        if (targets[i].lv >= lv_index) {
          const float k0 = targets[i - 1].lv, k1 = targets[i].lv;
          const float y0 = targets[i - 1].luma, y1 = targets[i].luma;
          target = k0 >= lvf ? y0 : (lvf >= k1 ? y1 : y0 + (y1 - y0) * (lvf - k0) / (k1 - k0));
          break;
        }
      }
    }
  }
  // A single row holds at every light index, so no comparison with its lv is made.
  if (limits.size() == 1) {
    luma_ratio_limit_min_ = static_cast<float>(limits[0].min);
    luma_ratio_limit_max_ = static_cast<float>(limits[0].max);
  } else if (!limits.empty()) {
    if (lv_index <= limits.front().lv) {
      luma_ratio_limit_min_ = static_cast<float>(limits.front().min);
      luma_ratio_limit_max_ = static_cast<float>(limits.front().max);
    } else if (lv_index >= limits.back().lv) {
      luma_ratio_limit_min_ = static_cast<float>(limits.back().min);
      luma_ratio_limit_max_ = static_cast<float>(limits.back().max);
    } else {
      for (size_t i = 1; i < limits.size(); ++i) {
        if (limits[i].lv >= lv_index) {
          const float k0 = limits[i - 1].lv, k1 = limits[i].lv;
          auto lerp = [&](double y0d, double y1d) {
            const float y0 = static_cast<float>(y0d), y1 = static_cast<float>(y1d);
            return k0 >= lvf ? y0 : (lvf >= k1 ? y1 : y0 + (y1 - y0) * (lvf - k0) / (k1 - k0));
          };
          luma_ratio_limit_min_ = lerp(limits[i - 1].min, limits[i].min);
          luma_ratio_limit_max_ = lerp(limits[i - 1].max, limits[i].max);
          break;
        }
      }
    }
  }
  // green_evc_ scales the target whether or not this branch runs; with the option off, the value
  // already in the member applies. CalcToneCurve passes the same member to the tone model.
  if (param_->green_evc_info.green_evc_en != 0) GetGreenEVC(green_evc_, lvf);
  const float evc_tg = green_evc_ * target;
  AlgoLog("F: %lu lv_index:%.3f LV_tg:%.1f evc_tg:%.1f ", static_cast<unsigned long>(frame_idx_), lv_index, target,
          evc_tg);
  float tg = evc_tg;
  float y_val;
  if (param_->lumarange.enable != 0) {
    // With the bias on, the target becomes mid_luma_ times the bias and replaces evc_tg. If
    // mid_luma_ is still the same when y_val reads it below, the final ratio is simply the bias.
    if (param_->lumarange.bias_enable != 0) {
      const float bias = AeRatio(a, lvf, evc_tg, param_->luma.y_idx_weight, &param_->luma.weight[0][0],
                                 luma_range_noev_, true);
      tg = static_cast<float>(mid_luma_ * bias);
      AlgoLog("[CalcuLumaTargetV3] luma_range_bias_ratio:%.3f mid_luma: %.3f  lumaTarget:%.3f", bias, mid_luma_, tg);
    }
    if (!reverse_src_evmap_) {
      (void)AeRatio(b, lvf, evc_tg, param_->luma.y_idx_weight, &param_->luma.weight[0][0], luma_range_ev_, false);
    }
    y_val = static_cast<float>(mid_luma_);
  } else {
    // The Mat header wraps the parameter grid without copying it, so the grid must not be written
    // through weight. Resizing goes to a separate Mat, which gives each pixel of b its own weight.
    cv::Mat weight(64, 64, CV_8U, &param_->luma.weight[0][0]);
    cv::Mat wr, wf, bf;
    cv::resize(weight, wr, b.size(), 0, 0, cv::INTER_LINEAR);
    wr.convertTo(wf, CV_32F);
    b.convertTo(bf, CV_32F);
    const double sw = cv::sum(wf)[0];
    // A grid that weighs nothing measures as a black frame: 0 / 0 would pass
    // every limit and stay in the meter's smoothed target for good.
    y_val = sw > 0 ? static_cast<float>(cv::sum(bf.mul(wf))[0] / sw * (1.0 / 256)) : 0.0f;
  }
  // With a positive target, a measurement of 0 divides to infinity and is caught by the upper
  // limit. A target of 60 over a measured 20 gives 3, which a maximum of 2 cuts to 2.
  double r = static_cast<double>(tg / y_val);
  if (r > luma_ratio_limit_max_) {
    r = luma_ratio_limit_max_;
  } else if (r < luma_ratio_limit_min_) {
    r = luma_ratio_limit_min_;
  }
  luma_ratio_global = r;
  AlgoLog("[CalcuLumaTargetV3] lv_index:%.1f, luma_ratio_global:%.3f y_val:%.1f ->tg:%.1f", lv_index, r, y_val, tg);
  return aError(kOk, "", "vxc");
}

// Debounces the per-frame sky decision into four states: 0 counting in, 1 settled in, 2 counting
// out, 3 settled out. From a zero count, with in_state_thr 3 and out_state_thr 2, three sky frames
// give 0, 0, 1 and the following non-sky frames give 2, 3, 3.
aError AutoExposureBase::CheckSkyState(bool not_sky) {
  int state;
  if (not_sky) {
    // The hold is set when an exit completes and cleared by any sky frame. While it stands,
    // further non-sky frames stay in state 3 without counting out again.
    if (sky_ae_hold_ != 0 && sky_ae_latched_ != 1) {
      state = 3;
      sky_ae_latched_ = sky_ae_hold_ = 3;
      sky_in_cnt_ = 0;
    } else {
      state = 2;
      sky_in_cnt_ = 0;
      if (sky_out_cnt_ < INT16_MAX) sky_out_cnt_ += 1;
      if (sky_out_cnt_ >= param_->sky.out_state_thr) {
        state = 3;
        sky_ae_latched_ = sky_ae_hold_ = 3;
        sky_out_cnt_ = 0;
      }
    }
  } else {
    // Clearing the hold here means that even one sky frame, too few to reach state 1, makes the
    // next non-sky frames pass through state 2 again.
    state = 0;
    sky_ae_hold_ = 0;
    sky_out_cnt_ = 0;
    if (sky_in_cnt_ < INT16_MAX) sky_in_cnt_ += 1;
    if (sky_in_cnt_ >= param_->sky.in_state_thr) {
      state = 1;
      sky_ae_latched_ = 1;
    }
  }
  // The cap is itself limited to INT16_MAX so that the cast back to the counter fits. Twice a
  // positive threshold still passes the entry test, so capping does not drop state 1.
  const int limit = std::min(2 * static_cast<int>(param_->sky.in_state_thr), static_cast<int>(INT16_MAX));
  if (sky_in_cnt_ > limit) sky_in_cnt_ = static_cast<int16_t>(limit);
  sky_ae_state_ = sky_ae_state_out_ = state;
  return aError(kOk, "", "vxc");
}

// Moves the stored ratio limits a fraction k towards limits chosen by scene state. The face state
// decides first; the sky state counts only in the default case. CalFlatDetection and CheckSkyState
// must run earlier in the frame if their current results are to be used.
aError AutoExposureBase::CalLumaRatioThr(float lv, float face_in, float face_out, float sky_in, float sky_out) {
  const auto& rt = param_->lumaratio_thr;
  float l_min = KnotInterp(lv, rt.lv, rt.luma_ratio_min, 8);
  float l_max = KnotInterp(lv, rt.lv, rt.luma_ratio_max, 8);
  // The up and down thresholds follow the light value at once, unlike the two ratio limits, which
  // are smoothed at the end.
  ev_ratio_up_thr_ = KnotInterp(lv, rt.lv, rt.up_thr, 8);
  ev_ratio_down_thr_ = KnotInterp(lv, rt.lv, rt.down_thr, 8);
  const auto& fl = param_->faceluma;
  const float f_min = KnotInterp(lv, fl.lv_thr, fl.face_luma_ratio_min, 9);
  const float f_max = KnotInterp(lv, fl.lv_thr, fl.face_luma_ratio_max, 9);
  float t_min, t_max, k;
  switch (face_ae_state_) {
    case 0:
      t_min = f_min, t_max = f_max, k = fl.in_state_rate * face_in;
      break;
    case 1:
      t_min = f_min, t_max = f_max, k = fl.in_state_rate;
      break;
    case 2:
      t_min = l_min, t_max = l_max, k = fl.out_state_rate * face_out;
      break;
    default: {
      const float s_min = param_->sky.luma_ratio_min, s_max = param_->sky.luma_ratio_max;
      if (param_->flat_enable != 0) {
        const float lo = param_->flat_ratio_low * flat_thr_, hi = param_->flat_ratio_high * flat_thr_;
        // Both strict comparisons together imply hi > lo, so the division is by a positive number.
        // With lo 0.2, hi 0.6 and flat_rt_ 0.3 the share is 0.25, moving the normal limits a
        // quarter of the way to the sky limits. This must precede the switch, whose states 2 and 3
        // use the result.
        if (lo < flat_rt_ && flat_rt_ < hi) {
          const float share = (flat_rt_ - lo) / (hi - lo);
          l_min += share * (s_min - l_min);
          l_max += share * (s_max - l_max);
        }
      }
      switch (sky_ae_state_) {
        case 0:
          t_min = s_min, t_max = s_max, k = sky_in;
          break;
        case 1:
          t_min = s_min, t_max = s_max, k = param_->sky.stable_rate;
          break;
        case 2:
          t_min = l_min, t_max = l_max, k = sky_out;
          break;
        default:
          t_min = l_min, t_max = l_max, k = param_->sky.stable_rate;
      }
    }
  }
  // One step of exponential smoothing: with k = 0.1, a stored 1.0 and a target of 2.0 give 1.1. A
  // k of 0 freezes the limits and a k of 1 jumps to the target.
  luma_ratio_min_ += k * (t_min - luma_ratio_min_);
  luma_ratio_max_ += k * (t_max - luma_ratio_max_);
  return aError(kOk, "", "vxc");
}

aError AutoExposureBase::CheckCoverMode(float lv) {
  const float ref = param_->ae_iterate_enable != 0 ? pre_ev_ : pre_ev_for_stats_;
  const bool settled = (face_ae_state_ == 1 || face_ae_state_ == 3) && (sky_ae_state_ == 1 || sky_ae_state_ == 3);
  // Writing the tests as !(x > 0) also rejects NaN, which x <= 0 would let through.
  if (!settled || param_->conver_rate_info.cover_enable == 0 || !(pre_lv_index_ > 0) || !(ref > 0)) {
    conver_mode_ = 0;
    return aError(kOk, "", "vxc");
  }
  // The differences are relative: a previous index of 1800 against 2000 gives 0.1. A zero divisor
  // counts as no difference and so cannot start the mode.
  const float lv_diff = lv != 0 ? std::fabs(1 - pre_lv_index_ / lv) : 0.0f;
  const float ev_diff = tg_ev_ != 0 ? std::fabs(1 - ref / tg_ev_) : 0.0f;
  // Either difference can set the mode, but small ones do not clear it. It stays at 1 until the
  // guard above fails.
  if (lv_diff > param_->conver_rate_info.cover_lv_diff_thr) conver_mode_ = 1;
  if (ev_diff > param_->conver_rate_info.cover_ev_diff_thr) conver_mode_ = 1;
  return aError(kOk, "", "vxc");
}

aError AutoExposureBase::CalFlatDetection(const cv::Mat& img, bool& not_flat) {
  cv::Mat gray;
  img.convertTo(gray, CV_8U, 1.0 / 256);
  const origin_v3::crvimg_flat_param_s& f = use_underwater_flag_ ? param_->flat_param_underwater : param_->flat_param;
  // The threshold depends on the previous verdict, which gives hysteresis. With enter_thr 0.5 and
  // exit_thr 0.3, a share of 0.4 keeps whichever verdict was there before.
  flat_thr_ = last_not_flat_ ? f.enter_thr : f.exit_thr;
  cv::Mat mask;
  // Three passes build one band mask: levels above low_thr and up to high_thr survive, and what is
  // still nonzero becomes 255.
  cv::threshold(gray, mask, f.low_thr, 255, cv::THRESH_TOZERO);
  cv::threshold(mask, mask, f.high_thr, 255, cv::THRESH_TOZERO_INV);
  cv::threshold(mask, mask, 0, 255, cv::THRESH_BINARY);
  cv::Mat gx, gy, grad;
  cv::Sobel(gray, gx, CV_32F, 1, 0, 5);
  cv::Sobel(gray, gy, CV_32F, 0, 1, 5);
  cv::magnitude(gx, gy, grad);
  // Scaling by the frame's own range makes grad_thr a fraction of its strongest edge rather than
  // an absolute gradient. The inverted threshold then marks the smooth pixels.
  cv::normalize(grad, grad, 0, 1, cv::NORM_MINMAX);
  cv::threshold(grad, grad, f.grad_thr, 255, cv::THRESH_BINARY_INV);
  cv::Mat m8, g8, both;
  mask.convertTo(m8, CV_8U);
  grad.convertTo(g8, CV_8U);
  cv::bitwise_and(m8, g8, both);
  const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(3, 3));
  // Opening comes first to remove isolated specks; closing first could join them into larger areas
  // that opening would then keep.
  cv::morphologyEx(both, both, cv::MORPH_OPEN, kernel);
  cv::morphologyEx(both, both, cv::MORPH_CLOSE, kernel);
  const int flat_cnt = cv::countNonZero(both);
  flat_rt_ = img.total() > 0 ? static_cast<float>(static_cast<double>(flat_cnt) / img.total()) : 0.0f;
  // The verdict is stored as well as returned, because the next call picks its threshold from it.
  // A share equal to the threshold counts as not flat.
  not_flat = last_not_flat_ = flat_rt_ <= flat_thr_;
  AlgoLog("flat_cnt:%d flat_rt:%.3f flat_thr:%.3f flat_flag:%d", flat_cnt, flat_rt_, flat_thr_, not_flat ? 0 : 1);
  return aError(kOk, "", "vxc");
}

}  // namespace vxc
