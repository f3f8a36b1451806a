#pragma once

// Automatic global tone curves from a histogram, and the exposure settings
// of a multi-exposure local tone mapping.

#include <array>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "Utils/aError.h"
#include "Utils/camfx_api.h"
#include "isp/common/isp_types.h"
#include "isp/curve/lut.h"

namespace vxc {

// How the dark and bright exposures of the local tone mapping are derived.
enum ToneMapMode : int32_t {
  TONE_MAP_MODE_0 = 0,
  TONE_MAP_MODE_1 = 1,
  TONE_MAP_MODE_2 = 2,
  TONE_MAP_MODE_3 = 3,
  TONE_MAP_MODE_4 = 4,
  TONE_MAP_MODE_5 = 5,
};

namespace isp {

// Exposure change (stops), highlight compression, midtone contrast and white
// point of the histogram of a linear image; `a` is iso x time / f^2 (0 when
// unknown), `b` the value of the last bin, `c` the clip share in percent,
// `d` an ev offset.
CAMFX_API aError AutoCurveParams(const LUT<unsigned int>& hist, float a, float b, float c, float d, float& ev,
                                 float& strength, float& contrast, float& white_point);
CAMFX_API aError AutoLocalToneMappingParams(const DngImageParams& params, const LUT<unsigned int>& hist,
                                            unsigned short range, std::array<float, 3>* ev_list,
                                            std::array<float, 3>* strength_list,
                                            std::array<float, 3>* contrast_list, ToneMapMode& mode);
// The gain curve and tone curve of a setting, for the colour form of UseCurve.
CAMFX_API aError MakeCurve(const LUT<unsigned int>& hist, float range, LUT<float>& gain_curve, LUT<float>& tone_curve,
                           float ev, float strength, float contrast);

namespace curve {
CAMFX_API float TargetAvg(float ev, float base);
CAMFX_API cv::Point_<float> Bezier(std::vector<cv::Point_<float>> points, float t);
}  // namespace curve

}  // namespace isp
}  // namespace vxc
