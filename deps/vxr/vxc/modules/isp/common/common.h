#pragma once

// Splitting a single-channel Bayer image into the four planes of its 2 x 2
// cell (top left, top right, bottom left, bottom right) and back.

#include <vector>

#include <opencv2/core.hpp>

#include "Utils/aError.h"
#include "Utils/camfx_api.h"

namespace vxc {
namespace isp {

// T is float, double or unsigned short; the image's element type must be T.
template <typename T>
CAMFX_API aError Split4(const cv::Mat& full, std::vector<cv::Mat>& planes);
// Four single-channel planes of T of one size into a fresh image twice as
// large.
template <typename T>
CAMFX_API aError Merge4(const std::vector<cv::Mat>& planes, cv::Mat& full);

}  // namespace isp
}  // namespace vxc
