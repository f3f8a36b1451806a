/*
 * Turns cube-map pixels into unit rays and projects rays through an orbiting camera. CalculateRay
 * finds the pixel's cell, builds a point on that cube face, lets EACProcess undo the equi-angular
 * spacing and then swaps axes into the camera's frame. Project uses the view and projection
 * matrices, which are rebuilt on each call from the public fields, so SetRotation must run before
 * it for a new orientation or distance to count.
 */
#include "cubemap_face_detect/perspective_projection.h"

#include <cmath>
#include <vector>

#include "util/vxa_log.h"

namespace vxb {

// The cells of the cube-map frame, row by row: -X, +Y, +X over -Z, -Y, +Z.
extern const std::vector<std::vector<CubemapDirection>> cubemap_direction_;
const std::vector<std::vector<CubemapDirection>> cubemap_direction_ = {
    {kCubemapNegX, kCubemapPosY, kCubemapPosX}, {kCubemapNegZ, kCubemapNegY, kCubemapPosZ}};

int EAC(float& x) {
  const double d = x;
  if (d > -M_PI / 2 && d < M_PI / 2) {
    // x times pi/2 is the angle from the face centre: 0.25 gives 22.5 degrees and becomes 0.207,
    // while 0.5 stays 0.5.
    x = 0.5f * std::tan(x * static_cast<float>(M_PI / 2));
    return 0;
  }
  VXA_LOGE("x is out of bounder: %f", d);
  return 200;
}

int EACProcess(cv::Vec3f& ray, const CubemapDirection& dir) {
  int major = 0;
  float sign = 1.0f;
  switch (dir) {
    case kCubemapPosY: major = 1, sign = 1.0f; break;
    case kCubemapNegY: major = 1, sign = -1.0f; break;
    case kCubemapNegX: major = 0, sign = -1.0f; break;
    case kCubemapPosX: major = 0, sign = 1.0f; break;
    case kCubemapPosZ: major = 2, sign = 1.0f; break;
    case kCubemapNegZ: major = 2, sign = -1.0f; break;
    default:
      VXA_LOGE("direction is undifined for input ray");
      return 200;
  }
  cv::Vec3f t = cv::normalize(ray);
  // Scales the ray until it meets the face plane at 0.5, which puts the other two components in
  // EAC's -0.5..0.5 range.
  const float k = std::fabs(0.5f / t[major]);
  const int a = major == 0 ? 1 : 0, b = major == 2 ? 1 : 2;
  t[a] *= k;
  t[b] *= k;
  t[major] = 0.5f * sign;
  EAC(t[a]);
  EAC(t[b]);
  ray = cv::normalize(t);
  return 0;
}

void PerspectiveProjection::SetRotation(const glm::quat& q) {
  rotation_ = q;
  front_ = q * glm::vec3(0.0f, 0.0f, -1.0f);
  up_ = glm::normalize(q * glm::vec3(0.0f, 1.0f, 0.0f));
  right_ = glm::normalize(glm::cross(front_, up_));
  // The camera sits behind the origin and looks at it. A later change of distance_ moves it only
  // at the next SetRotation.
  position_ = -distance_ * front_;
}

glm::mat4 PerspectiveProjection::getViewMatrix() const {
  const glm::vec3 f = glm::normalize(front_);
  const glm::vec3 s = glm::normalize(glm::cross(f, up_));
  const glm::vec3 u = glm::cross(s, f);
  glm::mat4 m(1.0f);
  // glm indexes column first, so s, u and -f form the rows of the rotation.
  m[0][0] = s.x, m[1][0] = s.y, m[2][0] = s.z;
  m[0][1] = u.x, m[1][1] = u.y, m[2][1] = u.z;
  m[0][2] = -f.x, m[1][2] = -f.y, m[2][2] = -f.z;
  m[3][0] = -glm::dot(s, position_);
  m[3][1] = -glm::dot(u, position_);
  m[3][2] = glm::dot(f, position_);
  return m;
}

glm::mat4 PerspectiveProjection::getProjectionMatrix() const {
  const float near = 0.1f, far = 10.0f;
  const float t = std::tan(fov_ / 2.0f);
  glm::mat4 m(0.0f);
  m[0][0] = 1.0f / (aspect_ * t);
  m[1][1] = 1.0f / t;
  m[2][2] = -(far + near) / (far - near);
  // Makes clip.w the depth in front of the camera, by which Project divides.
  m[2][3] = -1.0f;
  m[3][2] = -(2.0f * far * near) / (far - near);
  return m;
}

glm::vec2 PerspectiveProjection::Project(const glm::vec3& v) const {
  const glm::vec4 clip = getProjectionMatrix() * getViewMatrix() * glm::vec4(v, 1.0f);
  return glm::vec2(clip.x / clip.w, clip.y / clip.w);
}

int PerspectiveProjection::Project(const cv::Vec3f& ray, cv::Point2d& out) const {
  const glm::vec2 p = Project(glm::vec3(ray[0], ray[1], ray[2]));
  out = cv::Point2d(p.x, p.y);
  return 0;
}

int PerspectiveProjection::CalculateRay(const cv::Point2d& point, cv::Vec3f& ray) const {
  const double x = point.x, y = point.y;
  // Written as a negated range so that NaN is refused too. ray is written only on success.
  if (!(x >= 0 && x < 3264 && y >= 0 && y < 2176)) {
    VXA_LOGE("input point error: %f, %f", x, y);
    return 200;
  }
  const int row = static_cast<int>(y / 1088), col = static_cast<int>(x / 1088);
  if (row < 0 || row > 1 || col < 0 || col > 2) {
    VXA_LOGE("failed to get direction");
    return 200;
  }
  const CubemapDirection dir = cubemap_direction_[row][col];
  // Removes the cell origin and its 3-pixel margin: (1632, 544) lies in column 1, row 0 and gives
  // u = v = 541, the centre of +Y.
  const double u = x - 3 - 1088.0 * col, v = y - 3 - 1088.0 * row;
  if (u < 0 || u > 1082 || v < 0 || v > 1082) {
    VXA_LOGE("point is not in cube width plane: %f, %f", u, v);
    return 200;
  }
  const float fu = static_cast<float>(u), fv = static_cast<float>(v);
  cv::Vec3f p;
  switch (dir) {
    case kCubemapPosY: p = {fu - 541, 541, 541 - fv}; break;
    case kCubemapNegY: p = {541 - fv, -541, fu - 541}; break;
    case kCubemapNegX: p = {-541, fu - 541, 541 - fv}; break;
    case kCubemapPosX: p = {541, 541 - fu, 541 - fv}; break;
    case kCubemapPosZ: p = {541 - fv, fu - 541, 541}; break;
    case kCubemapNegZ: p = {541 - fv, 541 - fu, -541}; break;
    default:
      VXA_LOGE("direction is undifined, point: %f, %f", x, y);
      return 200;
  }
  cv::Vec3f t = cv::normalize(p);
  EACProcess(t, dir);
  // A pure rotation of the axes, without mirroring: the cube's +Y becomes the ray's +z.
  ray = cv::Vec3f(-t[0], t[2], t[1]);
  return 0;
}

}  // namespace vxb
