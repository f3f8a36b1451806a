#pragma once

// Digital exposure gains and lens-shading gain maps of 16-bit raw and BGR
// images.

#include <vector>

#include <opencv2/core.hpp>

#include "Utils/aError.h"
#include "Utils/camfx_api.h"
#include "isp/common/isp_types.h"

namespace vxc {
namespace isp {

// Raises the exposure so that `clip_ratio` of the green samples reach the
// white level; `params_out` gets the record with the scaled iso.
CAMFX_API aError RawAutoExposure(cv::InputArray src, cv::OutputArray dst, const DngImageParams& params_in,
                                 DngImageParams& params_out, float clip_ratio);
CAMFX_API aError RawExposureComp(cv::InputArray src, cv::OutputArray dst, const DngImageParams& params_in, float gain);
// The record's lens-shading map on a raw frame, normalised to its smallest gain.
CAMFX_API aError RawGainMap(cv::InputArray src, cv::OutputArray dst, const DngImageParams& params);
// The map's colour planes on a BGR image, in place, as stored.
CAMFX_API aError BgrGainMap(cv::InputOutputArray image, const DngImageParams& params);
// Blue, green (mean of the two greens) and red planes of a raw gain map.
CAMFX_API std::vector<cv::Mat> GetBGRGainMap(crv::RAWTYPE raw_type, cv::Mat gain_map);

namespace curve {
CAMFX_API aError RawAutoExposureCPU(const cv::Mat& src, cv::Mat& dst, const DngImageParams& params_in,
                                    DngImageParams& params_out, float clip_ratio);
CAMFX_API aError RawGainMapCPU(const cv::Mat& src, cv::Mat& dst, const DngImageParams& params);
CAMFX_API aError BgrGainMapCPU(cv::Mat& image, const DngImageParams& params);
}  // namespace curve

}  // namespace isp
}  // namespace vxc
