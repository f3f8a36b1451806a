/*
 * Converts between panorama pixels and directions on the unit sphere. GenerateSphereMap fills a
 * map with one unit vector per panorama pixel, and RotSphereMap samples such a map at a position,
 * rotates the vector and turns it back into a position with the inverse of the same formulas. The
 * two must therefore change together. The ray test and the window map stand apart from them, and
 * nothing here keeps state between calls.
 */
#include "render_projection/render_util.h"

#include <opencv2/core.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>

#include "hpc/hpctrace/hpctrace.h"
#include "render_projection/uv_map_build.h"

namespace vxc {

bool RenderUtil::intersectRaySphere(const Ray& ray, const Sphere& sphere, TkVec3& out) {
  const TkVec3& o = ray.origin;
  const TkVec3& d = ray.direction;
  const TkVec3 oc{o[0] - sphere.center[0], o[1] - sphere.center[1], o[2] - sphere.center[2]};
  const float a = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  const float b = 2.f * (oc[0] * d[0] + oc[1] * d[1] + oc[2] * d[2]);
  const float c = oc[0] * oc[0] + oc[1] * oc[1] + oc[2] * oc[2] - sphere.radius * sphere.radius;
  const float disc = b * b - 4.f * a * c;
  if (disc < 0.f) return false;
  const float sq = std::sqrt(disc);
  const float t1 = (-b + sq) / (2.f * a), t2 = (-b - sq) / (2.f * a);
  float t;
  // t1 is the larger root for a nonzero direction, so an origin with |z| below 1 takes the far
  // crossing. On a miss the function has already returned with out untouched.
  if (std::fabs(o[2]) < 1.f) {
    t = std::max(t2, t1);
  } else {
    t = t1 > 0.f ? t1 : t2;
  }
  out = TkVec3{o[0] + t * d[0], o[1] + t * d[1], o[2] + t * d[2]};
  return true;
}

cv::Mat RenderUtil::CreateUVMap(const ITkRenderProjection* projection) {
  hpc::TraceScope trace("RenderUtil::CreateUVMap");
  cv::Mat map;
  BuildUVMap(projection, map);
  return map;
}

void RenderUtil::RotSphereMap(const cv::Mat& sphereMap, int width, int height, float& x, float& y, const cv::Mat& R) {
  float p[3] = {0.f, 0.f, 0.f};
  crv::Transform::slerp10(sphereMap, cv::Point2f(x, y), p, 3);
  cv::Mat Rf;
  R.convertTo(Rf, CV_32F);
  float v[3];
  for (int i = 0; i < 3; ++i) {
    v[i] = Rf.at<float>(i, 0) * p[0] + Rf.at<float>(i, 1) * p[1] + Rf.at<float>(i, 2) * p[2];
  }
  const float n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  for (float& e : v) e /= n;
  const float twoPi = 6.28318548f;
  // Rounding can leave v[2] just past 1 or -1, where acos gives NaN, hence the clamp.
  const float theta = std::acos(std::min(std::max(v[2], -1.f), 1.f));
  const float phi = std::fmod(std::atan2(v[1], v[0]) + twoPi, twoPi);
  // Inverts the column formula of GenerateSphereMap: with width 4, phi = 3*pi/2 gives x = 1. A phi
  // of 0 gives x = width, which slerp10 wraps to column 0 on a map that wide.
  x = width * (twoPi - phi) / twoPi;
  y = static_cast<float>((height - 1) * static_cast<double>(theta) / M_PI);
}

void RenderUtil::GenerateSphereMap(cv::Mat& map) {
  if (map.rows == 0) return;
  if (map.type() != CV_32FC3) return;
  const int rows = map.rows, cols = map.cols;
  tbb::parallel_for(tbb::blocked_range<int>(0, rows, 1), [&](const tbb::blocked_range<int>& range) {
    for (int i = range.begin(); i < range.end(); ++i) {
      // Dividing by rows - 1 puts the poles exactly on the first and last rows; a single row gets
      // theta 0.
      const float theta = static_cast<float>(M_PI * i / (rows > 1 ? rows - 1 : 1));
      cv::Vec3f* row = map.ptr<cv::Vec3f>(i);
      for (int j = 0; j < cols; ++j) {
        const float twoPi = 6.28318548f;
        const float phi = twoPi - twoPi * static_cast<float>(j) / static_cast<float>(cols);
        row[j] = cv::Vec3f(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta));
      }
    }
  });
}

}  // namespace vxc
