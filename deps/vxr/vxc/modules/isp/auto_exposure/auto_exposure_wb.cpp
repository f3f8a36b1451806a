// The white-balance stage: statistics image, one engine step, the face
// white-balance correction, applying the gains, and the green-scene factor
// of the luma target.

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "auto_exposure_base.h"
#include "awb_offline_bp/corv_awb/src/crvawb_param.h"
#include "hpc/cv/cvt_color.h"
#include "llog/llog.h"

namespace vxc {

// Runs one white-balance step on the frame. The image is shrunk to the statistics size, turned
// into BGR and linearised before the engine sees it. The face blend then works on the engine's
// gains, and frame 0 ends with extra engine steps on the same statistics.
aError AutoExposureBase::CalcuAwbGain(const cv::Mat& src, ePixelFormat format, CrvImg_BeISP_DynamicData_t* dyn,
                                      float& r_gain, float& b_gain, uint16_t& grw_rg, uint16_t& grw_bg,
                                      uint16_t& tg_rg, uint16_t& tg_bg, uint32_t& sky_cnt) {
  if (src.type() != CV_8UC3 && src.type() != CV_8UC4) {
    LLOGE << "vxc: CalcuAwbGain: src_image.type() != CV_8UC3 && src_image.type() != CV_8UC4";
    return aError(kInvalidParam, "src_image.type() != CV_8UC3 && src_image.type() != CV_8UC4", "vxc");
  }
  cv::Mat stats;
  if (src.cols == awb_stat_size_.width && src.rows == awb_stat_size_.height) {
    // A deep copy is needed: the conversions below write back into stats, and a shared header
    // would change the caller's image.
    stats = src.clone();
  } else {
    AwbFastResizeArea(src, stats);
  }
  if (format != BGR24) (void)ConvertImageFormat(stats, format, BGR24, stats, false, color_range_, yuv_enc_);

  // Linearise through the inverse of the camera's tone curve.
  cv::Mat wide;
  // The factor 257 maps 0..255 exactly onto 0..65535, since 255 * 257 = 65535, so the 16-bit curve
  // sees the full range. The division by 257 further down undoes it.
  stats.convertTo(wide, CV_16U, 257);
  if (inv_gamma_curve_.type() == CV_16UC1 && inv_gamma_curve_.total() == 256) {
    (void)ApplyCurvesU16(wide, wide, inv_gamma_curve_.ptr<uint16_t>(0));
  }
  wide.convertTo(stats, CV_8U, static_cast<double>(1.0f / 257.0f));

  awb_.GetAwbGain(stats, dyn, r_gain, b_gain, grw_rg, grw_bg, tg_rg, tg_bg, sky_cnt);

  // Face ratios by colour temperature.
  const crvawb_param_s* awb = awb_.GetAwbParam();
  const crvawb_facewb_blend_s* lut = awb->facewb_blend_lut;
  // Without dynamic data the temperature is 0, which selects the first table entry below.
  const uint32_t ct = dyn != nullptr ? dyn->color_temp : 0;
  float e_r, e_b;
  if (ct <= lut[0].ct) {
    e_r = lut[0].r;
    e_b = lut[0].b;
  } else if (ct >= lut[4].ct) {
    e_r = lut[4].r;
    e_b = lut[4].b;
  } else {
    int h = 4;
    for (int k = 1; k <= 4; ++k) {
      if (lut[k].ct > ct) {
        h = k;
        break;
      }
    }
    // w is the share of the lower entry. Between 3000 and 4000 a temperature of 3250 gives w = 750
    // / 1000 = 0.75, so three quarters come from the lower entry.
    const float w = std::clamp(static_cast<float>(lut[h].ct - ct) / static_cast<float>(lut[h].ct - lut[h - 1].ct),
                               0.0f, 1.0f);
    e_r = w * lut[h - 1].r + (1 - w) * lut[h].r;
    e_b = w * lut[h - 1].b + (1 - w) * lut[h].b;
  }

  float a = 0.0f;
  if (face_ae_state_ == 0 && param_->faceluma.in_state_thr != 0) {
    a = static_cast<float>(face_in_cnt_) / param_->faceluma.in_state_thr * param_->sky.in_state_rate;
  } else if (face_ae_state_ == 2 && param_->faceluma.out_state_thr != 0) {
    a = static_cast<float>(face_out_cnt_) / param_->faceluma.out_state_thr * param_->sky.in_state_rate;
  }
  a = std::clamp(a, 0.0f, 1.0f);

  if (awb->facewb_blend_en == 1) {
    const float m0 = facewb_blend_ratio_;
    float m;
    switch (face_ae_state_) {
      case 0:
        // The ratio moves from its stored value toward 1 by the share a: 0.2 with a = 0.5 becomes
        // 0.6. State 2 moves it toward 0 in the same way. The result is stored, so successive
        // calls build on each other.
        m = (1 - m0) * a + m0;
        break;
      case 2:
        m = m0 - a * m0;
        break;
      case 3:
        m = 0.0f;
        r_gain = b_gain = 1.0f;
        break;
      default:
        m = 1.0f;
    }
    facewb_blend_ratio_ = m;
    if (face_ae_state_ != 3) {
      if (m > 0) {
        // The gains become a mix of the table ratio and 1, replacing the engine's gains: m = 0.5
        // with a ratio of 1.2 gives 1.1.
        r_gain = m * e_r + (1 - m);
        b_gain = m * e_b + (1 - m);
      } else {
        r_gain = b_gain = 1.0f;
      }
    }
    AlgoLog("[facewb_blend_ratio_] mixratio%.2f color_tempture %d ratio: %.3f %.3f\n", m, static_cast<int>(ct),
            e_r, e_b);
  }

  // The first frame repeats the engine step up to ten times until both gains move by less than
  // 0.005. Gains already that close to 1 skip the repetition.
  if (frame_idx_ == 0) {
    if (std::fabs(r_gain - 1.0f) < 0.005 && std::fabs(b_gain - 1.0f) < 0.005) return aError(kOk, "", "vxc");
    for (int step = 0; step < 10; ++step) {
      const float r0 = r_gain, b0 = b_gain;
      awb_.GetAwbGain(stats, dyn, r_gain, b_gain, grw_rg, grw_bg, tg_rg, tg_bg, sky_cnt);
      if (step < 9 && std::fabs(r_gain - r0) < 0.005 && std::fabs(b_gain - b0) < 0.005) break;
    }
  }
  return aError(kOk, "", "vxc");
}

// Shrinks by bilinear quarter steps and finishes with an area resize to the statistics size. The
// level sizes are fixed by the first image: for 4000x3000 and a 64x48 target they are 1000x750 and
// 250x187. Later images reuse these buffers.
void AutoExposureBase::AwbFastResizeArea(const cv::Mat& src, cv::Mat& dst) {
  if (awb_pyramid_.empty()) {
    unsigned w = static_cast<unsigned>(src.cols / 4), h = static_cast<unsigned>(src.rows / 4);
    while (w > 2u * static_cast<unsigned>(awb_stat_size_.width) && h > 2u * static_cast<unsigned>(awb_stat_size_.height)) {
      awb_pyramid_.emplace_back(static_cast<int>(h), static_cast<int>(w), src.type());
      w /= 4;
      h /= 4;
    }
  }
  cv::Mat cur = src;
  for (cv::Mat& level : awb_pyramid_) {
    if (level.type() != cur.type()) level.create(level.rows, level.cols, cur.type());
    cv::resize(cur, level, level.size(), 0, 0, cv::INTER_LINEAR);
    cur = level;
  }
  cv::resize(cur, dst, awb_stat_size_, 0, 0, cv::INTER_AREA);
}

namespace {

template <typename T>
void ScaleRedBlue(const cv::Mat& img, cv::Mat& dst, float r_gain, float b_gain, int blue) {
  const int ch = img.channels();
  // Swaps the two ends of the pixel: a blue index of 0 gives red 2, and 2 gives 0. This is why the
  // caller forces the index to 0 or 2.
  const int red = blue ^ 2;
  tbb::parallel_for(0, img.rows, [&](int y) {
    const T* s = img.ptr<T>(y);
    T* d = dst.ptr<T>(y);
    for (int x = 0; x < img.cols; ++x) {
      // Rounds and then saturates, so an 8-bit 200 with a gain of 1.5 becomes 255 and does not
      // wrap.
      d[x * ch + blue] = cv::saturate_cast<T>(std::nearbyint(s[x * ch + blue] * b_gain));
      d[x * ch + red] = cv::saturate_cast<T>(std::nearbyint(s[x * ch + red] * r_gain));
    }
  });
}

}  // namespace

void AutoExposureBase::AwbBeWbgainApply(const cv::Mat& img, float r_gain, float b_gain, cv::Mat& dst,
                                        int blue_index) {
  if (img.channels() < 3) {
    LLOGE << "vxc: AwbBeWbgainApply: img.channels() < 3";
    return;
  }
  if (img.depth() != CV_8U && img.depth() != CV_16U) {
    LLOGE << "vxc: AwbBeWbgainApply: img.depth() != CV_8U && img.depth() != CV_16U";
    return;
  }
  if (blue_index != 0 && blue_index != 2) blue_index = 0;
  // Only red and blue are written: a destination that has to be allocated
  // starts as a copy of the image, one of the right shape keeps its other
  // channels.
  if (dst.dims > 2 || dst.data == nullptr || dst.rows != img.rows || dst.cols != img.cols ||
      dst.type() != img.type()) {
    dst.create(img.rows, img.cols, img.type());
    img.copyTo(dst);
  }
  if (img.depth() == CV_8U) {
    ScaleRedBlue<uint8_t>(img, dst, r_gain, b_gain, blue_index);
  } else {
    ScaleRedBlue<uint16_t>(img, dst, r_gain, b_gain, blue_index);
  }
}

void AutoExposureBase::GetGreenEVC(float& green_evc, float lv_index) {
  // A missing gray-world or target ratio would divide by zero or mean nothing, so the factor stays
  // neutral.
  if (grw_rg_ == 0 || grw_bg_ == 0 || tg_rg_ == 0 || tg_bg_ == 0) {
    green_evc = 1.0f;
    return;
  }
  float c = static_cast<float>(grw_rg_) / static_cast<float>(tg_rg_);
  if (c > 1) c = static_cast<float>(std::pow(static_cast<double>(c), 0.6));
  float d = static_cast<float>(grw_bg_) / static_cast<float>(tg_bg_);
  if (d > 1) d = static_cast<float>(std::pow(static_cast<double>(d), 1.1));
  // Ratio in 1/256 units, 256 being neutral. With c = 2 and d = 1 the power 0.6 gives 1.516, hence
  // 388. Values up to 256 leave the factor at 1.
  const int wb_ratio = static_cast<int>((c * 256.0f) * d);
  int ret = 256, ratio_h = 0;
  if (wb_ratio >= 257) {
    const auto& g = param_->green_evc_info;
    const uint16_t* knots = g.lv;
    uint16_t thr[5], lut[5];
    if (lv_index <= knots[0]) {
      std::copy(g.green_wb_thr[0], g.green_wb_thr[0] + 5, thr);
      std::copy(g.green_evc_lut[0], g.green_evc_lut[0] + 5, lut);
    } else if (lv_index >= knots[4]) {
      std::copy(g.green_wb_thr[4], g.green_wb_thr[4] + 5, thr);
      std::copy(g.green_evc_lut[4], g.green_evc_lut[4] + 5, lut);
    } else {
      int m = 4;
      for (int k = 1; k <= 4; ++k) {
        if (knots[k] > lv_index) {
          m = k;
          break;
        }
      }
      // e is the share of the lower light-value knot. Thresholds and factors are both blended with
      // it, so they stay matched to each other.
      const float e = (knots[m] - lv_index) / static_cast<float>(knots[m] - knots[m - 1]);
      for (int k = 0; k < 5; ++k) {
        thr[k] = static_cast<uint16_t>(e * g.green_wb_thr[m - 1][k] + (1 - e) * g.green_wb_thr[m][k]);
        lut[k] = static_cast<uint16_t>(e * g.green_evc_lut[m - 1][k] + (1 - e) * g.green_evc_lut[m][k]);
      }
    }
    if (wb_ratio <= thr[0]) {
      ret = lut[0];
    } else if (wb_ratio >= thr[4]) {
      ret = lut[4];
    } else {
      int h = 4;
      for (int k = 1; k <= 4; ++k) {
        if (wb_ratio < thr[k]) {
          h = k;
          break;
        }
      }
      const int span = thr[h] - thr[h - 1];
      // Share of the lower threshold in 1/256. For thresholds 300 and 400 a ratio of 325 gives
      // 192; factors 256 and 320 then blend to 272, a result of 1.0625. Equal thresholds give 0
      // and so take the upper factor.
      ratio_h = span > 0 ? std::clamp(((thr[h] - wb_ratio) * 256) / span, 0, 256) : 0;
      ret = (lut[h - 1] * ratio_h + lut[h] * (256 - ratio_h)) >> 8;
    }
  }
  green_evc = static_cast<float>(ret) / 256.0f;
  AlgoLog("grw_rg:%d grw_bg:%d tg_rg:%d tg_bg:%d wb_ratio:%d ratio_h:%d ret_evc:%d green_evc:%.3f", grw_rg_, grw_bg_,
          tg_rg_, tg_bg_, wb_ratio, ratio_h, ret, green_evc);
}

}  // namespace vxc
