#pragma once

// The luma-range part of the exposure model: splits a frame's luma
// statistics into dark, middle and bright ranges (five with the extended
// range) at light-dependent percentiles, measures each range's weighted mean
// luma smoothed across frames, and biases the exposure ratio so that the
// dark and bright ranges approach targets of their own.

#include <cstdint>

#include <opencv2/core.hpp>

#include "Utils/aError.h"
#include "origin_v3/crvimg_param.h"

namespace vxc {
namespace origin_v3 {

enum CrvImg_Luma_RangeType_e {
  LUMA_RANGE_LOW = 0,
  LUMA_RANGE_POS2 = 1,
  LUMA_RANGE_MID = 2,
  LUMA_RANGE_POS3 = 3,
  LUMA_RANGE_HIGH = 4,
};

struct CrvImg_Luma_Info_s {
  uint64_t sum;
  uint64_t weight;
  uint64_t mean;
};

struct CrvImg_Bias_Info_s {
  float target;
  float ratio;
};

class LumaRange {
 public:
  // One frame's statistics: count 16-bit samples (at most 4096, one per
  // cell of the statistics grid). Always succeeds.
  vxc::aError LumaStatis(crvimg_param_t* param, uint32_t lv, uint16_t* samples, uint32_t bits, uint32_t count,
                         uint64_t frame_idx);
  int LumaRange_Calc();
  float LumaInfoGet(CrvImg_Luma_RangeType_e type) const;
  vxc::aError ResetParams();
  // The exposure ratio biased by the ranges' own targets; target on the
  // 16-bit scale, ratio the plain ratio, gain the exposure gain (1 none).
  vxc::aError LumaTargetBias(float target, float ratio, float* out, float gain, int log);
  float CalWeightAdjustRatio() const;
  float CalLumaRatioAdjustRatio(float ratio) const;
  static float linearInterpolate(float x0, float x1, float y0, float y1, float x);
  float LumaY2Raw(float y) const;

  uint32_t range_idx_[4] = {};  // low, high, pos2, pos3 (bins of 64 levels)
  CrvImg_Luma_Info_s luma_info_[5] = {};
  uint32_t lv_ = 0;
  uint32_t luma_num_ = 0;
  uint16_t luma_[4096] = {};
  uint32_t hist_[1024] = {};
  crvimg_lumarange_table_s range_table_cur_ = {};
  crvimg_lumarange_ext_table_s ext_table_cur_ = {};
  crvimg_param_t* param_ = nullptr;
  CrvImg_Bias_Info_s bias_info_[4] = {};  // low, high, pos2, pos3
  cv::Mat y_lut_;
  cv::Mat raw_lut_;
  float ae_gain_ = 0.0f;
  uint64_t frame_idx_ = 0;
  uint64_t pre_luma_mean_[5] = {};
};

}  // namespace origin_v3
}  // namespace vxc
