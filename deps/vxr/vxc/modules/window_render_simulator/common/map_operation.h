#pragma once

// Moves between panorama pixels, directions on the unit sphere and rotated
// directions. Panorama convention: an equirectangular image of W columns and
// H rows; a direction (x, y, z) lies at column u * W and row v * (H - 1) with
// u = (2pi - fmod(atan2(y, x) + 2pi, 2pi)) / 2pi and v = acos(z) / pi, so row
// 0 is +z, row H - 1 is -z and columns wrap with period W.

#include <opencv2/core.hpp>

#include <cstdint>

#include "Utils/aError.h"

namespace vxc {
namespace stitcher {

// Rotates the panorama point (x, y) by `rotation` (3x3 CV_32FC1) through the
// panorama's direction map. With `normalized` the point is given and returned
// as fractions (u, v), otherwise in pixels.
aError RotatePanoCoord(const cv::Mat& rotation, const cv::Mat& panoSphereMap, float& x, float& y,
                       bool normalized);

// spherePoint = rotation * spherePoint, renormalised when asked.
aError RotateSphereCoord(const cv::Mat& rotation, cv::Vec3f& spherePoint, bool normalize);

aError ConvertSphereCoordToPanoCoord(cv::Vec3f spherePoint, cv::Vec2f& panoPoint, int panoWidth,
                                     int panoHeight, bool normalized);

// Where the camera's down direction ((0, -1, 0) or (0, 0, -1)) lands on the
// panorama once `rotation` is undone.
aError GetBottomPointOnPano(const cv::Mat& rotation, int panoWidth, int panoHeight, bool downAlongY,
                            cv::Vec2f& panoPoint, bool normalized);

// OR of the lens bits of the four mask bytes around (x, y); columns wrap,
// rows stop at the last one.
uint8_t GetCamIndex(const cv::Mat& camMask, float x, float y);

}  // namespace stitcher
}  // namespace vxc
