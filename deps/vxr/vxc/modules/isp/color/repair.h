#pragma once

// Repairs of clipped highlights, lateral colour shifts, purple fringes and a
// vibrance control.

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "Offset/Offset.h"
#include "Utils/aError.h"
#include "Utils/camfx_api.h"
#include "isp/common/isp_types.h"

namespace vxc {

// 16-bit identifier of a calibrated lens type (family in bits 11-15, model
// in 7-10, kind in 5-6 with 1 for a fisheye, variant in 0-4); 0 for a type
// without one.
CAMFX_API uint16_t LensIDFromLensType(crv::Lens::LENSTYPE type);

namespace isp {

// Rebuilds the colour of 16-bit BGR pixels in which channel 0 or 2 clipped.
CAMFX_API aError HighlightRecovery(cv::InputArray in, cv::OutputArray out, uint16_t white);
// Vibrance of an 8-bit BGR image: mid-saturated mid-tones gain the most.
CAMFX_API aError Saturation(cv::Mat& image, int amount);
// Undoes the lateral colour shift of the lens named by the frame's
// calibration string on a 16-bit Bayer frame (lens images stacked
// vertically). Without a calibration string the output is left as it is.
CAMFX_API aError RawChromaticAberrationFix(cv::InputArray in, cv::OutputArray out, const DngImageParams& params);
CAMFX_API aError RawChromaticAberrationFix(cv::InputArray in, cv::OutputArray out, std::string offset,
                                           crv::RAWTYPE raw_type);

namespace color {

// Radial colour displacement of a lens: at each radius (table units, a
// frame being frame_size wide) the red and blue samples move outward by the
// shift.
struct CAMFX_API ChromaticAberrationInfo {
  ChromaticAberrationInfo() = default;
  ChromaticAberrationInfo(double frame, std::vector<double> radii, std::vector<double> red, std::vector<double> blue)
      : frame_size(frame), radius(std::move(radii)), red_shift(std::move(red)), blue_shift(std::move(blue)) {}
  double frame_size = 0;
  std::vector<double> radius;
  std::vector<double> red_shift;
  std::vector<double> blue_shift;
};

CAMFX_API extern const ChromaticAberrationInfo ca_fisheye_1;
CAMFX_API extern const ChromaticAberrationInfo ca_wide_1;
CAMFX_API extern const ChromaticAberrationInfo ca_wide_2;
CAMFX_API extern const ChromaticAberrationInfo ca_wide_3;
CAMFX_API extern const ChromaticAberrationInfo ca_by_family;

// The colour-shift record of a lens type; an empty record (and a warning)
// for a lens without one.
CAMFX_API ChromaticAberrationInfo CaInfoFromLensType(crv::Lens::LENSTYPE type);

CAMFX_API aError HighlightRecoveryCPU(const cv::Mat& in, cv::Mat& out, uint16_t white);
template <typename T>
CAMFX_API cv::Vec<T, 3> HighlightRecovery(cv::Vec<T, 3> pixel, T white);
// Moves every pixel radially by the shift (pixels) interpolated at its
// distance from the centre, in place.
CAMFX_API aError ChannelWarp(cv::Mat& image, const std::vector<double>& shifts, const std::vector<double>& radii);

}  // namespace color

namespace dev {
// Pulls blue and red back toward green next to bright blue areas (8-bit BGR).
CAMFX_API aError RemovePurpleFringe(cv::Mat& image);
}  // namespace dev

}  // namespace isp
}  // namespace vxc
