#pragma once

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

namespace vxa {

// Toward zero, clamped into the int range; 0 for a value that is not finite.
int FrTruncate(double v);
cv::Rect FrTruncatedBox(const cv::Rect_<double>& box);
// The truncated box inside the image, as re-identification takes regions.
cv::Rect FrReIDRegion(const cv::Rect_<double>& box, const cv::Mat& image);
// Distance of the centres, in single precision.
float FrCentreDistance(const cv::Rect_<double>& a, const cv::Rect_<double>& b);

}  // namespace vxa
