/*
 * Converts between boxes, centre points, sphere angles and fields of view on a panorama whose
 * columns wrap round while its rows stop at the poles. Boxes are mostly handled through their
 * centre: the centre is scaled about, moved or wrapped, and the corner is derived from it
 * afterwards, so a resulting box may start left of column 0 or run past the last column. No state
 * is kept between calls, and Contours2Bbox is the one function that changes its argument.
 */
#include "application/pano_ae/common/geometry.h"

#include <algorithm>
#include <cmath>

#include "application/pano_ae/common/tools.h"

namespace vxa {
namespace pano_ae {

namespace {
constexpr float kGeoPi = 3.14159265358979323846f;
constexpr float kGeoDegToRad = kGeoPi / 180.f;
constexpr float kGeoRadToDeg = 180.f / kGeoPi;
}  // namespace

// Expects a positive width. The remainder takes the sign of x, so -10 on a width of 100 gives -10
// first and 90 after W is added.
float MoveXInFrame(float x, int width) {
  const float w = static_cast<float>(width);
  float r = std::fmod(x, w);
  if (r < 0.f) r += w;
  // A tiny negative remainder plus W rounds to W itself, which is column 0.
  if (r >= w) r = 0.f;
  return r;
}

// The result can be H itself, unlike a wrapped x, which stays below W: the bottom edge is not the
// same place as the top.
float MoveYInFrame(float y, int height) {
  const float h = static_cast<float>(height);
  if (y < 0.f) return 0.f;
  if (y >= h) return h;
  return y;
}

PlaneCoord Bbox2CenterPoint(const cv::Rect_<double>& bbox, int width, int height, bool wrap, float y_offset) {
  PlaneCoord c;
  c.x = static_cast<float>(bbox.x) + static_cast<float>(bbox.width) / 2.f;
  // y_offset is a share of the box height counted from the middle: 0 gives the centre, -0.5 the
  // top edge and 0.5 the bottom edge.
  c.y = static_cast<float>(bbox.y) + (y_offset + 0.5f) * static_cast<float>(bbox.height);
  if (wrap) {
    c.x = MoveXInFrame(c.x, width);
    c.y = MoveYInFrame(c.y, height);
  }
  return c;
}

cv::Rect_<double> CenterPoint2Bbox(const PlaneCoord& center, float w, float h) {
  return {center.x - w / 2.f, center.y - h / 2.f, w, h};
}

cv::Rect_<double> MoveBbox(const PlaneCoord& center, const cv::Rect_<double>& bbox) {
  return {center.x - bbox.width / 2.0, center.y - bbox.height / 2.0, bbox.width, bbox.height};
}

cv::Rect_<double> ZoomBbox(const cv::Rect_<double>& bbox, float scale) {
  const float w = static_cast<float>(bbox.width * scale);
  const float h = static_cast<float>(bbox.height * scale);
  const double cx = bbox.x + bbox.width / 2.0;
  const double cy = bbox.y + bbox.height / 2.0;
  return {cx - w / 2.0, cy - h / 2.0, w, h};
}

cv::Rect_<double> ResizeBbox(const cv::Rect_<double>& bbox, float scale, bool square) {
  double w = bbox.width * scale;
  double h = bbox.height * scale;
  // The longer side sets both sides, so a 4 x 2 box at scale 2 becomes 8 x 8 about the same
  // centre.
  if (square) w = h = std::max(bbox.width, bbox.height) * scale;
  const double cx = bbox.x + bbox.width / 2.0;
  const double cy = bbox.y + bbox.height / 2.0;
  return {cx - w / 2.0, cy - h / 2.0, w, h};
}

cv::Rect_<double> MoveBboxInFrame(const cv::Rect_<double>& bbox, int width, int height) {
  const float w = static_cast<float>(bbox.width);
  const float h = static_cast<float>(bbox.height);
  const float cx = MoveXInFrame(static_cast<float>(bbox.x) + w / 2.f, width);
  const float cy = MoveYInFrame(static_cast<float>(bbox.y) + h / 2.f, height);
  cv::Rect_<double> out(cx - w / 2.f, cy - h / 2.f, w, h);
  // The size is cut after the corner was worked out from the full size, so a cut box keeps its
  // corner and not its centre.
  if (out.width > width) out.width = width;
  if (out.height > height) out.height = height;
  return out;
}

cv::Rect_<double> Contours2Bbox(const PlaneCoord& center, std::vector<PlaneCoord>& contour, int width,
                                int height) {
  const int half = width / 2;
  // Unwraps the outline in place, so the caller sees the moved points, even when the outline turns
  // out too short for a box. With W 100 and the centre at 0, a point at 90 becomes -10.
  for (PlaneCoord& p : contour) {
    if (p.x - center.x > static_cast<float>(half)) {
      p.x -= static_cast<float>(width);
    } else if (center.x - p.x > static_cast<float>(half)) {
      p.x += static_cast<float>(width);
    }
  }
  if (contour.size() < 8) return {};
  float x0, w, y0, h;
  // The points that bound the view depend on the half of the panorama its centre lies in, so this
  // relies on the outline's fixed point order.
  if (center.y <= static_cast<float>(height) * 0.5f) {
    x0 = contour[0].x;
    w = contour[6].x - x0;
    y0 = contour[7].y;
    h = contour[4].y - y0;
  } else {
    x0 = contour[2].x;
    w = contour[4].x - x0;
    y0 = contour[0].y;
    h = contour[3].y - y0;
  }
  if (w < 0.f) w = static_cast<float>(width) - w;
  const float cx = MoveXInFrame(x0 + w / 2.f, width);
  const float cy = MoveYInFrame(y0 + h / 2.f, height);
  return {cx - w / 2.f, cy - h / 2.f, std::min(static_cast<float>(width), w),
          std::min(static_cast<float>(height), h)};
}

SphericalCoord Plane2Sphere(const PlaneCoord& p, int width, int height) {
  SphericalCoord s;
  // Longitude falls from left to right: column 0 is pi, the middle column 0 and column W -pi.
  // Latitude runs from pi/2 in the top row to -pi/2 at the bottom.
  s.lon = (p.x / static_cast<float>(width) - 0.5f) * (-2.f) * kGeoPi;
  s.lat = kGeoPi / 2.f - (p.y / static_cast<float>(height)) * kGeoPi;
  return s;
}

float CalcSphereDist(const SphericalCoord& a, const SphericalCoord& b) {
  return std::acos(std::cos(a.lon - b.lon) * std::cos(a.lat) * std::cos(b.lat) +
                   std::sin(a.lat) * std::sin(b.lat));
}

float GetHFov(float w, int width) { return 2.f * w / static_cast<float>(width); }

float GetVFov(float h, int height) { return h / static_cast<float>(height); }

// The distance moves the eye back from the sphere's centre, in radii. At 0 the field is unchanged;
// at 1 a field of 1.0 gives 2 atan(1 / 1) / pi = 0.5.
float GetCameraHFov(float fov, float distance) {
  const float t = fov * kGeoPi / 2.f;
  return 2.f * std::atan(std::sin(t) / (std::cos(t) + distance)) / kGeoPi;
}

// The aspect ratio, width over height, holds between the tangents of the half angles and not
// between the angles themselves, hence the way through tan and atan.
float Xfov2yfov(float xfov, float aspect) {
  return std::fabs(2.f * std::atan(std::tan(xfov * kGeoDegToRad / 2.f) / aspect) * kGeoRadToDeg);
}

float Yfov2xfov(float yfov, float aspect) {
  return std::fabs(2.f * std::atan(std::tan(yfov * kGeoDegToRad / 2.f) * aspect) * kGeoRadToDeg);
}

FovRoles PlatformFovRoles(float xfov, float yfov) {
  constexpr float kLandscape = 1.7777778f;
  constexpr float kPortrait = 0.5625f;
  FovRoles r;
  r.xfov = xfov;
  r.yfov = yfov;
  // The landscape crop starts from the view's height and the portrait crop from its width. The
  // second side of each crop is derived from the side already scaled, so these assignments must
  // stay in this order to keep the 16:9 and 9:16 shapes.
  r.landscape_xfov = 0.83f * Yfov2xfov(yfov, kLandscape);
  r.landscape_yfov = Xfov2yfov(r.landscape_xfov, kLandscape);
  r.portrait_yfov = 0.9f * Xfov2yfov(xfov, kPortrait);
  r.portrait_xfov = Yfov2xfov(r.portrait_yfov, kPortrait);
  return r;
}

PlaneCoord NormalizeVector(const PlaneCoord& v) {
  // The small term keeps a zero vector at (0, 0) instead of dividing by zero.
  const float n = std::sqrt(v.x * v.x + v.y * v.y) + 0.000001f;
  return {v.x / n, v.y / n};
}

cv::Rect_<double> Coords2Bbox(const std::vector<float>& coords) {
  if (coords.size() < 4) return {};
  return {coords[0], coords[1], coords[2] - coords[0], coords[3] - coords[1]};
}

std::vector<float> Bbox2Coords(const cv::Rect_<double>& bbox) {
  const float v[4] = {static_cast<float>(bbox.x), static_cast<float>(bbox.y),
                      static_cast<float>(bbox.x + bbox.width), static_cast<float>(bbox.y + bbox.height)};
  std::vector<float> out;
  out.reserve(4);
  // Edges are rounded after the size is added, with halves going to the even number: a box at 2.5
  // that is 10 wide gives 2 and 12.
  for (const float& f : v) out.push_back(static_cast<float>(GetPython3Round(f)));
  return out;
}

float CalAreaByCoords(const std::vector<float>& coords) {
  if (coords.size() < 4) return 0.f;
  // The sign is kept: corners swapped along one axis give a negative area.
  return (coords[3] - coords[1]) * (coords[2] - coords[0]);
}

}  // namespace pano_ae
}  // namespace vxa
