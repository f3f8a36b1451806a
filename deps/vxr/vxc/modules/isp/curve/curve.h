#pragma once

// Transfer curves as one-dimensional tables, and their application to
// 16-bit images.

#include <opencv2/core.hpp>

#include "Utils/aError.h"
#include "Utils/camfx_api.h"
#include "isp/curve/lut.h"

namespace vxc {
namespace isp {

// sRGB encoding over 0 ... range (unsigned char, unsigned short, float
// tables); `contrast` adds a gentle S-curve after the encoding.
template <typename T>
CAMFX_API void MakeGammaCurveSRGB(int range, LUT<T>& table, bool contrast);
CAMFX_API void MakeInvGammaCurveSRGB(int range, LUT<unsigned short>& table);
template <typename T>
CAMFX_API void MakeGammaCurveBT709(int range, LUT<T>& table);
CAMFX_API void MakeInvGammaCurveBT709(int range, LUT<unsigned short>& table);
// (i / range)^gamma * peak, truncated to 8 bits.
CAMFX_API void MakeSimpleGammaCurveSRGB(int range, int peak, LUT<unsigned char>& table, double gamma);

// Every sample of a 16-bit image through one table into an output of
// `out_type` (rows and columns of the input; only the element width has to
// match the table's).
template <typename T>
CAMFX_API aError UseCurve(cv::InputArray src, cv::OutputArray dst, int out_type, const LUT<T>& table);

// A 16-bit BGR image through a colour matrix, a gain per raw value, an
// optional smooth gain map, a tone curve, an optional luminance target and an
// output curve. `dst` must already have the input's size and three channels
// of T.
template <typename T>
CAMFX_API aError UseCurve(cv::InputArray src, cv::OutputArray dst, const cv::Matx<float, 3, 3>& matrix,
                          const LUT<float>& gain_curve, const LUT<float>& tone_curve, const LUT<T>& out_curve,
                          cv::InputArray gain_map, cv::InputArray lumi_map);

// Histogram of one channel of a one- or three-channel 16-bit image on a
// sampling grid (every `step`-th row and column from `offset`), skipping
// pixels whose mask byte is 0; bins of width `bin_width` over 0 ... max_value
// of sample - value_offset.
template <typename T>
CAMFX_API aError MakeHistogram(cv::InputArray src, LUT<unsigned int>& hist, float max_value, float bin_width,
                               int step, cv::InputArray mask, cv::Point offset, int channel, int value_offset);

}  // namespace isp
}  // namespace vxc
