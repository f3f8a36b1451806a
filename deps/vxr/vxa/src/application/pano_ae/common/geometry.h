#pragma once

// Boxes, centre points and fields of view on an equirectangular panorama of
// W x H pixels: x wraps at the seam (column x and x + W are one place), y is
// clamped into [0, H]. The full width is 360 degrees, the height 180.

#include <opencv2/core/types.hpp>
#include <vector>

#include "Utils/camfx_api.h"

namespace vxa {
namespace pano_ae {

struct PlaneCoord {
  float x = 0.f;
  float y = 0.f;
};

// Longitude and latitude in radians.
struct SphericalCoord {
  float lon = 0.f;
  float lat = 0.f;
};

// Fields of a view and of its landscape and portrait crops, in degrees.
struct FovRoles {
  float xfov = 0.f;
  float yfov = 0.f;
  float landscape_xfov = 0.f;
  float landscape_yfov = 0.f;
  float portrait_xfov = 0.f;
  float portrait_yfov = 0.f;
};

CAMFX_API PlaneCoord Bbox2CenterPoint(const cv::Rect_<double>& bbox, int width, int height, bool wrap,
                                      float y_offset);
CAMFX_API float MoveXInFrame(float x, int width);
CAMFX_API float MoveYInFrame(float y, int height);
CAMFX_API cv::Rect_<double> CenterPoint2Bbox(const PlaneCoord& center, float w, float h);
CAMFX_API cv::Rect_<double> MoveBbox(const PlaneCoord& center, const cv::Rect_<double>& bbox);
CAMFX_API cv::Rect_<double> ZoomBbox(const cv::Rect_<double>& bbox, float scale);
CAMFX_API cv::Rect_<double> ResizeBbox(const cv::Rect_<double>& bbox, float scale, bool square);
// The box with its centre brought into the frame and its size cut to W x H.
CAMFX_API cv::Rect_<double> MoveBboxInFrame(const cv::Rect_<double>& bbox, int width, int height);
// The box of an eight-point view outline; points far across the seam from
// the centre are moved to its side.
CAMFX_API cv::Rect_<double> Contours2Bbox(const PlaneCoord& center, std::vector<PlaneCoord>& contour, int width,
                                          int height);

CAMFX_API SphericalCoord Plane2Sphere(const PlaneCoord& p, int width, int height);
CAMFX_API float CalcSphereDist(const SphericalCoord& a, const SphericalCoord& b);
// Fields in half-turns (1.0 is 180 degrees).
CAMFX_API float GetHFov(float w, int width);
CAMFX_API float GetVFov(float h, int height);
CAMFX_API float GetCameraHFov(float fov, float distance);
// Fields in degrees.
CAMFX_API float Xfov2yfov(float xfov, float aspect);
CAMFX_API float Yfov2xfov(float yfov, float aspect);
CAMFX_API FovRoles PlatformFovRoles(float xfov, float yfov);
CAMFX_API PlaneCoord NormalizeVector(const PlaneCoord& v);

// Corner coordinates x1, y1, x2, y2.
CAMFX_API cv::Rect_<double> Coords2Bbox(const std::vector<float>& coords);
CAMFX_API std::vector<float> Bbox2Coords(const cv::Rect_<double>& bbox);
CAMFX_API float CalAreaByCoords(const std::vector<float>& coords);

}  // namespace pano_ae
}  // namespace vxa
