#pragma once

// White balancing of raw and BGR frames and the repair of a residual black
// level in the shadows of a balanced image.

#include <opencv2/core.hpp>

#include "Utils/aError.h"
#include "Utils/camfx_api.h"

namespace vxc {
namespace isp {

// Measures the red and blue excess over green in the darkest `dark_fraction`
// of a balanced 16-bit BGR image and subtracts it from those channels.
// `estimate` is the (R/G, 1, B/G) illuminant the image was balanced with.
CAMFX_API aError BgrBlackLevelFix(cv::InputOutputArray image, const cv::Vec<float, 3>& estimate, float dark_fraction,
                                  cv::InputArray mask);
// The same with the strip-parallel blur and without timing lines.
CAMFX_API aError BgrBlackLevelFixHpc(cv::Mat image, const cv::Vec<float, 3>& estimate, float dark_fraction,
                                     cv::Mat mask);

// cv::blur (centre anchor, default border) computed in up to six strips in
// parallel; equal to the plain blur of the whole image.
CAMFX_API aError ParallelBlur(cv::Mat& src, cv::Mat& dst, cv::Size ksize, int parts);

}  // namespace isp
}  // namespace vxc

#include "isp/common/isp_types.h"

namespace vxc {
namespace isp {

enum RawProcessOption : uint32_t {
  RAW_PROCESS_WHITE_BALANCE = 0x1,  // divide each photosite by its colour's ratio to green
  RAW_PROCESS_REMOVE_BLACK = 0x100,  // leave no black offset in the output
  RAW_PROCESS_VIGNETTE = 0x10000,   // apply the four-plane gain map
};

// Bayer white balance of a 16-bit mosaic: (raw - black) / gain rounded,
// limited to the white level; wb is the camera's neutral (red, green, blue).
CAMFX_API aError RawWhiteBalancing(cv::InputArray src, cv::OutputArray dst, crv::RAWTYPE raw_type,
                                   const cv::Matx<float, 2, 2>& black, float white, const cv::Vec3f& wb);
CAMFX_API aError RawWhiteBalancing(cv::InputArray src, cv::OutputArray dst, const DngImageParams& params);
CAMFX_API aError InvRawWhiteBalancing(cv::InputArray src, cv::OutputArray dst, crv::RAWTYPE raw_type,
                                      const cv::Matx<float, 2, 2>& black, float white, const cv::Vec3f& wb);
CAMFX_API aError InvRawWhiteBalancing(cv::InputArray src, cv::OutputArray dst, const DngImageParams& params);
// Black levels in channel order blue, green, red.
CAMFX_API aError BgrWhiteBalancing(cv::InputArray src, cv::OutputArray dst, const cv::Vec3f& black, float white,
                                   const cv::Vec3f& wb);
CAMFX_API aError BgrWhiteBalancing(cv::InputArray src, cv::OutputArray dst, const DngImageParams& params);

CAMFX_API aError RawSubtractBlack(cv::InputArray src, cv::OutputArray dst, const DngImageParams& params);
CAMFX_API aError RawAddBackBlack(cv::InputArray src, cv::OutputArray dst, const DngImageParams& params);
CAMFX_API aError RawFillBlack(cv::InputArray src, cv::OutputArray dst, const DngImageParams& params);
CAMFX_API aError RawBlackAbsDiff(cv::InputArray src, cv::OutputArray dst, const DngImageParams& params);

// White balance, black handling and lens-shading gains in one pass. The gain
// map stacks the four cell positions' planes from top to bottom;
// `vignette_map` receives their common part.
CAMFX_API aError RawProcess(cv::InputArray src, cv::OutputArray dst, crv::RAWTYPE raw_type, const cv::Vec3f& wb,
                            cv::Matx<float, 2, 2> black, const cv::Mat& gain_map, cv::OutputArray vignette_map,
                            RawProcessOption option);
CAMFX_API aError RawProcess(cv::InputArray src, cv::OutputArray dst, const DngImageParams& params,
                            cv::OutputArray vignette_map, RawProcessOption option);

}  // namespace isp
}  // namespace vxc

namespace vxc {
namespace isp {

// Scene-light estimates (R/G, 1, B/G) by the trimmed grid gray world, and
// the balancing of 16-bit BGR images with such an estimate.
CAMFX_API aError BgrAutoWBAnalyze(cv::InputArray src, int max_value, cv::Vec<float, 3>& estimate);
// Divides by the estimate, truncating.
CAMFX_API aError BgrAutoWBApply(cv::InputArray src, cv::OutputArray dst, int max_value,
                                const cv::Vec<float, 3>& estimate);
// Divides by the estimate, keeping dark values' colour and desaturating
// highlights pushed past 1.5 times the pixel's largest sample.
CAMFX_API aError UnderwaterAutoWBApply(cv::InputArray src, cv::OutputArray dst, int max_value,
                                       const cv::Vec<float, 3>& estimate);
CAMFX_API aError BgrAutoWBUnderwater(cv::InputArray src, cv::OutputArray dst, int max_value);
CAMFX_API aError RawAutoWhiteBalancing(cv::InputArray src, const DngImageParams& params,
                                       cv::Vec<float, 3>& estimate);
// Estimates on the raw frame and writes it balanced, black removed and
// stretched to the saturation level.
CAMFX_API aError RawAutoWBGridGW(cv::InputArray src, cv::OutputArray dst, const DngImageParams& params);

namespace internal {
CAMFX_API aError RawAutoWBGridGrayWorld(cv::Mat src, const DngImageParams& params, cv::Vec<float, 3>& estimate);
// Divides by the estimate, rounding half up.
CAMFX_API aError WhiteBalancing16U(cv::InputArray src, cv::OutputArray dst, unsigned short max_value,
                                   const cv::Vec<float, 3>& estimate);
CAMFX_API aError WhiteBalancing16UCPU(const cv::Mat& src, cv::Mat& dst, unsigned short max_value,
                                      const cv::Vec<float, 3>& estimate);
}  // namespace internal

}  // namespace isp
}  // namespace vxc

namespace vxc {
namespace isp {
namespace internal {

// Gray world of the frame without a 128-photosite border, over unsaturated
// 8 x 8 blocks. A frame without statistics gives (1, 1, 1).
CAMFX_API aError RawAutoWBGrayWorld(cv::Mat src, const DngImageParams& params, cv::Vec<float, 3>& estimate);
// The gray world pulled toward the red-to-blue ratio of the cells whose
// greens have clipped.
CAMFX_API aError RawAutoWBWhitePatch(cv::Mat src, const DngImageParams& params, cv::Vec<float, 3>& estimate);
// In-place gray world of a 16-bit BGR image.
CAMFX_API aError BgrAutoWhiteBalancing(cv::InputOutputArray image, unsigned short max_value);
CAMFX_API aError BgrAutoWBGrayWorld(cv::Mat& image, unsigned short max_value);
// In-place balance of a raw frame's red and blue sites to its green mean.
CAMFX_API void autoBalance(cv::Mat& raw, int black, int white, crv::RAWTYPE type);
// Per-channel level stretch of a 16-bit BGR image: the darkest low fraction
// to 0, the brightest above the high fraction to about bins - 2.
CAMFX_API void AutoWhiteBalancing16U(cv::Mat& image, float low, float high, int bins);

}  // namespace internal
}  // namespace isp
}  // namespace vxc
