#pragma once

// Small 3x3 matrix helpers (row-major float arrays), resampling of images
// through normalised maps and bilinear sampling of interleaved float arrays.

#include <opencv2/core.hpp>

namespace vxc {
namespace stitcher {

// a <- a * b.
void mul(float* a, const float* b);
// m <- m * R for a rotation about x (roll), y (pitch) or z (yaw), in degrees.
void rotRoll(float angle, float* m);
void rotPitch(float angle, float* m);
void rotYaw(float angle, float* m);

// Nearest-neighbour rendering of `src` (8 or 16 bits, 1 to 3 channels) into
// `dst` (allocated by the caller with the type of src) through a CV_32FC2
// map of source fractions (u, v); the map is stretched over dst. Throws
// std::invalid_argument "not supported type" for another source type.
void getImageNorm_nn(const cv::Mat& src, cv::Mat& dst, const cv::Mat& normMap);
// Bilinear rendering into an 8-bit dst of the source's channel count, each
// value multiplied by `scale`. Throws "not supported type" likewise.
void getImageNormUchar(const cv::Mat& src, cv::Mat& dst, const cv::Mat& normMap, float scale);

// Bilinear sample at (x, y) of `channels` interleaved floats per pixel; both
// axes wrap.
void slerpFloat(const float* data, float x, float y, float* out, int width, int height, int channels);
// out(r, c) = second sampled (wrapping) at the position first(r, c); both
// maps hold interleaved pairs.
void mapMerge(const float* first, const float* second, float* out, int width, int height, int secondWidth,
              int secondHeight);

}  // namespace stitcher
}  // namespace vxc
