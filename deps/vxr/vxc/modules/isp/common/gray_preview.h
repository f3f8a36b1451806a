#pragma once

// Fast 8-bit gray previews of 16-bit Bayer frames, and the cutting of an
// 8-bit image into its sampling phases and back.

#include <vector>

#include <opencv2/core.hpp>

#include "Utils/aError.h"
#include "Utils/camfx_api.h"
#include "isp/common/isp_types.h"

namespace vxc {
namespace isp {

// Luma of every 2 x 2 cell (BT.709 weights), gamma-encoded; `out` is
// allocated by the caller at half the input's size, or at its size with
// `full_size`.
CAMFX_API aError FastGoodGray(cv::InputArray in, cv::OutputArray out, crv::RAWTYPE raw_type, int max_value,
                              bool full_size);
// Mean of every 2 x 2 cell, gamma-encoded, at half size.
CAMFX_API aError FastHalfGray(cv::InputArray in, cv::OutputArray out, int max_value);
// As FastHalfGray, black-corrected and exposed so that the mean lands at
// 18.42 % of the range.
CAMFX_API aError FastBrightHalfGray(const cv::Mat& in, cv::Mat& out, int white_level, int black_level);
CAMFX_API aError SplitImage2Vec(const cv::Mat& src, int nx, int ny, std::vector<cv::Mat>& planes);
// Writes a plane value only where it differs from the destination by more
// than `threshold` (0: always).
CAMFX_API aError MergeVecImage(cv::Mat& dst, int nx, int ny, const std::vector<cv::Mat>& planes, int threshold);

namespace common {
CAMFX_API aError FastGoodGrayCPU(const cv::Mat& in, cv::Mat& out, crv::RAWTYPE raw_type, int max_value,
                                 bool full_size);
CAMFX_API aError FastHalfGrayCPU(const cv::Mat& in, cv::Mat& out, int max_value);
}  // namespace common

}  // namespace isp
}  // namespace vxc
