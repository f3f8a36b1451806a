#pragma once

// Helpers around the window projections: ray/sphere intersection, the
// per-pixel map of a window, a panorama's direction map and a rotation
// through it, and the bilinear sampler of such maps.

#include <opencv2/core/mat.hpp>

#include <cmath>

#include "Utils/camfx_api.h"
#include "render_projection/tk_projection.h"

namespace vxc {

class CAMFX_API RenderUtil {
 public:
  struct Ray {
    TkVec3 origin;
    TkVec3 direction;
  };
  struct Sphere {
    TkVec3 center;
    float radius;
  };

  static bool intersectRaySphere(const Ray& ray, const Sphere& sphere, TkVec3& out);
  // Window rows by columns of (x, y) source positions; (-1, -1) where a
  // pixel has none.
  static cv::Mat CreateUVMap(const ITkRenderProjection* projection);
  static void RotSphereMap(const cv::Mat& sphereMap, int width, int height, float& x, float& y, const cv::Mat& R);
  static void GenerateSphereMap(cv::Mat& map);
};

}  // namespace vxc

namespace crv {
namespace Transform {

// Bilinear sample of a map with columns that wrap and rows that clamp.
template <typename T>
void slerp10(const cv::Mat& map, const cv::Point2f& point, T& out, int n) {
  if (map.cols == 0 || map.rows == 0) return;
  float x = point.x;
  const float cols = static_cast<float>(map.cols);
  if (x < 0) {
    x = std::fmod(x, cols) + cols;
  } else if (x >= cols) {
    x = std::fmod(x, cols);
  }
  if (x >= cols) x = 0.f;  // fmod(-tiny) + cols rounds up to cols
  float y = std::min(std::max(point.y, 0.f), static_cast<float>(map.rows - 1));
  const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
  const int x1 = x0 + 1 >= map.cols ? 0 : x0 + 1;
  const int y1 = std::min(y0 + 1, map.rows - 1);
  const float a = 1.f - (x - x0), b = 1.f - (y - y0);
  const float* p00 = map.ptr<float>(y0) + x0 * map.channels();
  const float* p01 = map.ptr<float>(y0) + x1 * map.channels();
  const float* p10 = map.ptr<float>(y1) + x0 * map.channels();
  const float* p11 = map.ptr<float>(y1) + x1 * map.channels();
  for (int k = 0; k < n; ++k) {
    out[k] = a * b * p00[k] + (1 - a) * b * p01[k] + a * (1 - b) * p10[k] + (1 - a) * (1 - b) * p11[k];
  }
}

}  // namespace Transform
}  // namespace crv
