#pragma once

// Building blocks of the correlation-filter trackers. Real maps are CV_32F,
// complex maps CV_32FC2 (real, imaginary). Responses and labels are
// circular with the zero offset at the last row and the last column: an
// offset d of a dimension of length N is stored at index (d + N - 1) mod N.

#include <opencv2/core/mat.hpp>
#include <vector>

namespace vxt {

// cv::dft with the caller's flags.
void FeatureImageDFT(const cv::Mat& src, cv::Mat& dst, int flags);
// Multiplies every non-empty map, in place, by the window.
void ApplyHannWindow(const cv::Mat& window, std::vector<cv::Mat>& maps);
// The symmetric 2-D Hann window of `size` (both ends 0); sides of 1 give 1.
void CalculateHannWindow(cv::Size size, cv::Mat& window);
// CV_32S grids over inclusive ranges: X(i, j) = xs.start + j, Y(i, j) = ys.start + i.
void GenerateMeshGrid(cv::Range xs, cv::Range ys, cv::Mat& X, cv::Mat& Y);
// The Gaussian training label exp(-(dx^2 + dy^2) / (2 sigma^2)), circular.
void GenerateGaussianResponse(cv::Size size, double sigma, cv::Mat& label);
cv::Mat MatComplexToReal(const cv::Mat& complex);
// Appends a complex copy of each real map, with imaginary part 0.
void MatRealToComplex(const std::vector<cv::Mat>& real, std::vector<cv::Mat>& complex);
// The odd-sized centre of a circular response, (size / cell) cells made odd,
// resized to `size` when cell > 1. The crop must fit in the response.
cv::Mat CropFilterResponse(const cv::Mat& response, const cv::Size& size, int cell);
// Peak of the response and its average peak-to-correlation energy.
void CalcAPCE(const cv::Mat& response, float& peak, float& apce);

}  // namespace vxt
