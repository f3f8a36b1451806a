#pragma once

#include <cstdint>

namespace cv {
class Mat;
}

namespace vxa {

// Element-wise kernels on contiguous arrays; counts are element counts, the
// destination may be a source, and a count of 0 does nothing.
void ArrLinearAdd(const float* x, const float* y, float a, float b, float* dst, int n);
void ArrLinearUpdate(const float* src, float a, float b, float* dst, int n);
void ArrMulArrFloat32(const float* src, float* dst, int n);
// Real parts of n interleaved complex values.
void ArrComplexToReal(const float* src, float* dst, int n);
// Writes the real slots of n complex values; the imaginary slots keep what
// they hold.
void ArrRealToComplex(const float* src, float* dst, int n);
// Sum of (src[i] - ref)^2; 0 for n <= 0.
float ArrSumSqrtEnergy(float* src, float ref, int n);
// Grey = (114 B + 587 G + 299 R + 500) / 1000 of blue-green-red bytes.
void ArrBgrToGray(const uint8_t* bgr, uint8_t* dst, int n);
void ArrBgrToGrayF32(const uint8_t* bgr, float* dst, int n);
// Grey float image of a continuous 8-bit three-channel image.
void MatBgrToGrayF32(const cv::Mat& bgr, cv::Mat& dst);
void ArrToNormalizeFeat(const uint8_t* src, float* dst, float scale, float offset, int n);
// Hue in 0..180 (half degrees), saturation and value in 0..255, unrounded.
void ArrBgrToHsvF32(const uint8_t* bgr, float* hsv, int n);

}  // namespace vxa
