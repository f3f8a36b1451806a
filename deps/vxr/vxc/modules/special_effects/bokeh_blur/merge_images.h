#pragma once

#include <opencv2/core/mat.hpp>

namespace vxc {

// Interleaves two images of one size and depth into one image whose
// elements are a's channels followed by b's (at most four in all). Any
// view, continuous or not, may be given. An empty image (and an error log
// line) when the inputs do not fit.
cv::Mat MergeImages(const cv::Mat& a, const cv::Mat& b);

}  // namespace vxc
