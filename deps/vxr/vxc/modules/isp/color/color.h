#pragma once

// Colour temperature of a scene's white from a camera's dual-illuminant
// calibration, the matrix from white-balanced camera RGB to linear sRGB, and
// its application to 16-bit images.

#include <cstdint>
#include <utility>

#include <opencv2/core.hpp>

#include "Utils/aError.h"
#include "Utils/camfx_api.h"
#include "isp/common/isp_types.h"

namespace vxc {
namespace isp {

// Linear sRGB (D65) to CIE XYZ.
CAMFX_API extern const cv::Matx<float, 3, 3> xyz_srgb;

// Kelvin of an EXIF light-source code, 0 for an unknown one.
CAMFX_API float IlluminantToTemperature(uint32_t code);
CAMFX_API ColorProfile GetColorProfile();
CAMFX_API bool IsIdentity(const cv::Matx<float, 3, 3>& m);
// Each row divided by its sum.
CAMFX_API cv::Matx<float, 3, 3> Normalize(cv::Matx<float, 3, 3> m);
CAMFX_API cv::Matx<float, 3, 3> ComputeColorMatrix(const ColorProfile& profile, const cv::Vec3f& white_balance);
CAMFX_API aError ConvertCameraRGB2SRGB(cv::Mat& image, uint16_t white, const ColorProfile& profile,
                                       const cv::Vec3f& white_balance);

namespace color {

CAMFX_API float EstimateColorTemperature(const cv::Vec3f& white_balance, const cv::Matx<float, 3, 3>& xyz_to_cam);
CAMFX_API float EstimateColorTemperature(const cv::Vec3f& white_balance, float t1, float t2,
                                         const cv::Matx<float, 3, 3>& m1, const cv::Matx<float, 3, 3>& m2);
CAMFX_API float EstimateColorTemperature(const DngImageParams& params);
// Correlated colour temperature of CIE 1931 (x, y).
CAMFX_API float CIExyToTemperature(float x, float y);
// Point of the Planckian locus, 1667 K to 25000 K.
CAMFX_API std::pair<float, float> TemperatureToCIExy(float temperature);
// In place: every pixel through m (channels red, green, blue), limited to white.
CAMFX_API aError ConvertCameraRGB2SRGB(cv::Mat& image, uint16_t white, const cv::Matx<float, 3, 3>& m);

}  // namespace color
}  // namespace isp
}  // namespace vxc
