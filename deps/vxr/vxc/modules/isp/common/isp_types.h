#pragma once

// The description of a raw sensor frame shared by the raw operations of
// vxc::isp: its Bayer layout, black and white levels, exposure, as-shot
// white balance, colour calibration, gain map and lens calibration.

#include <cstdint>
#include <string>

#include <opencv2/core.hpp>

#include "Utils/aError.h"
#include "Utils/camfx_api.h"

namespace crv {

// The 2 x 2 colour-filter cell, row by row, top-left photosite first.
enum RAWTYPE : int32_t {
  RAW_GRBG = 0,
  RAW_RGGB = 1,
  RAW_BGGR = 2,
  RAW_GBRG = 3,
  RAW_NONE = 8,
};

}  // namespace crv

namespace vxc {

// Colour calibration of a camera in the dual-illuminant model.
struct ColorProfile {
  bool has_matrix = false;
  bool dual_illuminant = false;
  cv::Matx<float, 3, 3> color_matrix1 = cv::Matx<float, 3, 3>::zeros();  // XYZ -> camera
  uint32_t calibration_illuminant1 = 0;  // EXIF light-source code
  cv::Matx<float, 3, 3> color_matrix2 = cv::Matx<float, 3, 3>::zeros();
  uint32_t calibration_illuminant2 = 0;
};

struct CAMFX_API DngImageParams {
  crv::RAWTYPE raw_type = crv::RAW_NONE;
  // Per photosite of the 2 x 2 cell, indexed (row & 1, col & 1).
  cv::Matx<float, 2, 2> black_level = cv::Matx<float, 2, 2>::zeros();
  float white_level = 0.f;
  uint32_t iso = 0;             // 0: unknown
  float exposure_time = 0.f;    // seconds
  float f_number = 0.f;
  cv::Vec3f white_balance;      // as-shot, red, green, blue
  ColorProfile color_profile;
  float baseline_exposure = 0.f;  // EV
  float exposure_bias = 0.f;      // EV
  cv::Mat gain_map;               // empty when the frame has none
  std::string lens_offset;        // lens calibration string, empty when unknown

  DngImageParams() = default;
  DngImageParams(const DngImageParams&) = default;
  DngImageParams& operator=(const DngImageParams& other);
};

namespace isp {

// When set, several functions log timings and measurements.
CAMFX_API extern bool verbose;

// Colour of a photosite in a filter code: 0 red, 1 green, 2 blue.
inline int FilterColor(uint32_t filters, int row, int col) {
  return static_cast<int>((filters >> ((((row << 1) & 14) + (col & 1)) << 1)) & 3u);
}

// Stores the 32-bit colour-filter code of a Bayer layout (0 for an unknown
// one, with code -10).
CAMFX_API aError GetFilterFromRawType(crv::RAWTYPE type, uint32_t* filters);
// The same code, 0 for an unknown layout.
CAMFX_API uint32_t FilterCodeFromRawType(crv::RAWTYPE type);
// White level less the largest black level: the frame's usable signal range.
CAMFX_API float GetRawRange(const DngImageParams& params);

}  // namespace isp
}  // namespace vxc
