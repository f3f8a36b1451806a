#pragma once

// The face part of the exposure model: how bright a face should be at the
// scene's light value, how bright it is, how much it counts for the
// exposure and how strongly the face tone curve is blended for it.

#include <opencv2/core.hpp>

#include "origin_v3/crvimg_param.h"

namespace vxc {
namespace origin_v3 {

class FaceLuma {
 public:
  // Face luma target (8-bit scale) of the light value lv; keeps it and the
  // light value's face weight factor for Weight_Calc and Ratio_Mix.
  double Target_Calc(crvimg_param_t* param, double lv);
  // Mean level of the masked cells of the top-left 16 x 16 cells of an
  // 8-bit one-channel face grid.
  double Statis_Calc(crvimg_param_t* param, cv::Mat face);
  // Weight in [0, 1] of a face box given as fractions of the frame; writes
  // the curve-blend weight to blend. The byte and the first double are not
  // read.
  double Weight_Calc(crvimg_param_t* param, float x, float y, float w, float h, unsigned char, double,
                     double face_ratio, double& blend);
  // Face-curve blend amount; table non-zero picks the ratio table, zero the
  // curve-ratio table.
  double Curve_Blend_Calc(crvimg_param_t* param, double lv, double face_level, unsigned char table);
  // Blend ratio; kind non-zero picks the face AE table, zero the face tone
  // table.
  double BlendRatio_Calc(crvimg_param_t* param, double lv_index, double face_y_ave, unsigned char kind);
  // The global ratio moved toward the face ratio by the face's weight.
  double Ratio_Mix(crvimg_param_t* param, double global_ratio, double face_ratio, float x, float y, float w, float h,
                   unsigned char);

  double target_ = 0.0;
  float luma_lv_weight_ = 0.0f;
};

}  // namespace origin_v3
}  // namespace vxc
