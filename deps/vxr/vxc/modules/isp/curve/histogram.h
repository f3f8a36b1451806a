#pragma once

// Histograms of raw and image data into count tables, and percentile bounds
// on them.

#include <array>

#include <opencv2/core.hpp>

#include "Utils/aError.h"
#include "Utils/camfx_api.h"
#include "isp/common/isp_types.h"
#include "isp/curve/lut.h"

namespace vxc {
namespace isp {

// A 16-bit raw frame, white-balanced first (one channel) or all three
// channels averaged (three channels), binned by a shift chosen from the
// white level.
CAMFX_API aError MakeHistogram(cv::InputArray src, const DngImageParams& params, LUT<unsigned int>& hist, int step);
// 8-bit (256 bins) or 16-bit (shifted bins from `white`) images.
CAMFX_API aError MakeHistogram(cv::InputArray src, unsigned short white, LUT<unsigned int>& hist, int step);
// One-channel 8-bit, 16-bit or float image: bins of `bin_width` over
// 0 ... max_value on a sampling grid from `offset`, skipping masked pixels.
CAMFX_API aError MakeHistogram(cv::InputArray src, LUT<unsigned int>& hist, float max_value, float bin_width,
                               int step, cv::InputArray mask, cv::Point offset, int unused);
CAMFX_API aError MakeHistogramBGR(cv::InputArray src, LUT<unsigned int>& h0, LUT<unsigned int>& h1,
                                  LUT<unsigned int>& h2, float max_value, float bin_width, int step,
                                  cv::InputArray mask);
// The highest (lowest) bin from which up to the top (from 0) at least
// ratio x total + 1 samples lie; `fraction` receives their share.
CAMFX_API int UpperBound(const LUT<unsigned int>& hist, float ratio, float* fraction);
CAMFX_API int LowerBound(const LUT<unsigned int>& hist, float ratio, float* fraction);
// The green samples of a raw frame in 4096 bins of 16 values.
CAMFX_API aError RawHistogramG(cv::InputArray src, const DngImageParams& params, std::array<unsigned int, 4096>& hist,
                               int step);

}  // namespace isp
}  // namespace vxc
