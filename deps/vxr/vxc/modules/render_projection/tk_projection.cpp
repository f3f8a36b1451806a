#include "render_projection/tk_projection.h"

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <cmath>

#include "render_projection/render_util.h"

namespace vxc {

namespace {

constexpr float kDegToRadF = 0.0174532924f;

TkVec3 QuatApply(const TkQuat& q, const TkVec3& v) {
  const TkVec3 u{q.x, q.y, q.z};
  auto cross = [](const TkVec3& a, const TkVec3& b) {
    return TkVec3{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  };
  const TkVec3 c = cross(u, v);
  const TkVec3 t = cross(u, TkVec3{c[0] + q.w * v[0], c[1] + q.w * v[1], c[2] + q.w * v[2]});
  return TkVec3{v[0] + 2.f * t[0], v[1] + 2.f * t[1], v[2] + 2.f * t[2]};
}

TkVec3 NormalizeVec(const TkVec3& v) {
  const float n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  return TkVec3{v[0] / n, v[1] / n, v[2] / n};
}

TkMat4 ToArray(const glm::mat4& m) {
  TkMat4 a;
  std::copy(glm::value_ptr(m), glm::value_ptr(m) + 16, a.begin());
  return a;
}

glm::mat4 FromArray(const TkMat4& a) { return glm::make_mat4(a.data()); }

// Panini focal length of a window of vertical angle `fovDeg`.
void PaniniSetup(TkPaniniProjection& p, float fovDeg, float d, int width, int height) {
  p.fov = -1.f;
  p.distance = d;
  p.dstSize = cv::Point2d(width, height);
  // In double: a window of the most negative int has no int below it.
  p.center = cv::Point2d((static_cast<double>(width) - 1.0) / 2.0, (static_cast<double>(height) - 1.0) / 2.0);
  const float fovRad = fovDeg * kDegToRadF;
  const double t = std::tan(0.5 * fovRad);
  const double A = 2.0 * std::atan(t * width / height);
  const double Phi = A + 2.0 * std::asin(d * std::sin(A / 2.0));
  const double h = std::sin(Phi / 2.0) * (d + 1.0) / (d + std::cos(Phi / 2.0));
  const double f = p.center.x / h;
  p.focal = cv::Point2d(f, f);
  p.invFocal = cv::Point2d(1.0 / f, 1.0 / f);
}

TkVec3 BlendRays(const TkOmniProjection& omni, const TkPaniniProjection& panini, float alpha, float x, float y,
                 bool& ok) {
  TkVec3 s{0.f, 0.f, 0.f};
  ok = omni.BackProject(x, y, s);
  if (!ok) return s;
  TkVec3 p = s;
  if (alpha > 0.f) {
    ok = panini.BackProject(x, y, p);
    if (!ok) return s;
  }
  return TkEqui2PlaneProjection::Slerp(s, p, alpha);
}

TkInnerProjectParam InnerOf(const TkOmniProjection& omni, const TkPaniniProjection& panini) {
  TkInnerProjectParam r{};
  r.center[0] = static_cast<float>(panini.center.x);
  r.center[1] = static_cast<float>(panini.center.y);
  r.focal[0] = static_cast<float>(panini.focal.x);
  r.focal[1] = static_cast<float>(panini.focal.y);
  r.invFocal[0] = static_cast<float>(panini.invFocal.x);
  r.invFocal[1] = static_cast<float>(panini.invFocal.y);
  std::copy(omni.invProj.begin(), omni.invProj.end(), r.invProj);
  std::copy(omni.invView.begin(), omni.invView.end(), r.invView);
  std::copy(omni.eye.begin(), omni.eye.end(), r.eye);
  return r;
}

}  // namespace

void PerspectiveCamera::SetRoation(const TkQuat& q) {
  rotation = q;
  front = QuatApply(q, TkVec3{0.f, 0.f, -1.f});
  up = NormalizeVec(QuatApply(q, TkVec3{0.f, 1.f, 0.f}));
  const TkVec3 c{front[1] * up[2] - front[2] * up[1], front[2] * up[0] - front[0] * up[2],
                 front[0] * up[1] - front[1] * up[0]};
  right = NormalizeVec(c);
  position = TkVec3{-distance * front[0], -distance * front[1], -distance * front[2]};
}

TkOmniProjection::TkOmniProjection() = default;

TkOmniProjection::TkOmniProjection(float fovDeg, float d, int width, int height)
    : fov(fovDeg), distance(d), eye{0.f, 0.f, d}, dstSize(width, height) {
  Build(fovDeg * kDegToRadF, static_cast<float>(width) / static_cast<float>(height), TkVec3{0.f, 0.f, d - 1.f},
        TkVec3{0.f, 1.f, 0.f});
}

TkOmniProjection::TkOmniProjection(const PerspectiveCamera& c)
    : distance(c.distance),
      eye(c.position),
      dstSize(static_cast<int>(c.size.x), static_cast<int>(c.size.y)) {
  Build(c.fov * kDegToRadF, c.aspect,
        TkVec3{c.position[0] + c.front[0], c.position[1] + c.front[1], c.position[2] + c.front[2]}, c.up);
}

void TkOmniProjection::Build(float fovRad, float aspect, const TkVec3& target, const TkVec3& up) {
  const glm::mat4 proj = glm::perspectiveRH_NO(fovRad, aspect, 0.1f, 10.f);
  const glm::mat4 view = glm::lookAtRH(glm::vec3(eye[0], eye[1], eye[2]), glm::vec3(target[0], target[1], target[2]),
                                       glm::vec3(up[0], up[1], up[2]));
  invProj = ToArray(glm::inverse(proj));
  invView = ToArray(glm::inverse(view));
}

bool TkOmniProjection::BackProject(float x, float y, TkVec3& out) const {
  const float ndcX = 2.f * x / static_cast<float>(dstSize.x - 1) - 1.f;
  const float ndcY = 1.f - 2.f * y / static_cast<float>(dstSize.y - 1);
  const glm::vec4 rayEye = FromArray(invProj) * glm::vec4(ndcX, ndcY, -1.f, 1.f);
  const glm::vec4 rayWorld = FromArray(invView) * glm::vec4(rayEye.x, rayEye.y, rayEye.z, 0.f);
  const glm::vec3 dir = glm::normalize(glm::vec3(rayWorld));
  const RenderUtil::Ray ray{eye, TkVec3{dir.x, dir.y, dir.z}};
  const RenderUtil::Sphere sphere{TkVec3{0.f, 0.f, 0.f}, 1.f};
  return RenderUtil::intersectRaySphere(ray, sphere, out);
}

TkPaniniProjection::TkPaniniProjection(float fovDeg, float d, int width, int height) {
  PaniniSetup(*this, fovDeg, d, width, height);
}

TkPaniniProjection::TkPaniniProjection(const PerspectiveCamera& c) {
  PaniniSetup(*this, c.fov, c.distance, static_cast<int>(c.size.x), static_cast<int>(c.size.y));
}

bool TkPaniniProjection::BackProject(float x, float y, TkVec3& out) const {
  const double d = distance;
  if (d < 0) return false;
  const double h = (x - center.x) * invFocal.x;
  const double v = (y - center.y) * invFocal.y;
  double lon = 0.0, s = 1.0;
  if (h != 0.0) {
    const double k = std::fabs(h) / (d + 1.0);
    const double kk = k * k, dd = d * d;
    const double del = kk * kk * dd - (kk + 1.0) * (kk * dd - 1.0);
    if (del < 0) return false;
    const double cl = (-kk * d + std::sqrt(del)) / (kk + 1.0);
    s = (d + cl) / (d + 1.0);
    lon = std::atan2(s * h, cl);
  }
  const double lat = std::atan(s * v);
  const double y0 = -std::cos(lat + M_PI / 2.0);
  const double r = std::sin(lat + M_PI / 2.0);
  const TkVec3 p{static_cast<float>(r * std::sin(lon)), static_cast<float>(y0), static_cast<float>(r * std::cos(lon))};
  const float halfPi = static_cast<float>(M_PI) / 2.f;
  const TkQuat flip{std::sin(halfPi), 0.f, 0.f, std::cos(halfPi)};
  out = QuatApply(flip, p);
  return true;
}

TkVec3 TkEqui2PlaneProjection::Slerp(const TkVec3& a, const TkVec3& b, float ratio) {
  const float cosTheta = std::min(std::max(a[0] * b[0] + a[1] * b[1] + a[2] * b[2], -1.f), 1.f);
  const float theta = std::acos(cosTheta);
  if (theta < 1e-6f) return a;
  const float st = std::sin(theta);
  const float wa = std::sin((1.f - ratio) * theta) / st, wb = std::sin(ratio * theta) / st;
  return TkVec3{wa * a[0] + wb * b[0], wa * a[1] + wb * b[1], wa * a[2] + wb * b[2]};
}

TkEqui2PlaneProjection::TkEqui2PlaneProjection(float width, float height)
    : mapSize_(static_cast<int>(width), static_cast<int>(height)) {}

void TkEqui2PlaneProjection::UpdateParam(const TkRenderProjectParam& param) {
  param_ = param;
  omni_ = TkOmniProjection(param.fov, param.distance, param.viewSize.x, param.viewSize.y);
  panini_ = TkPaniniProjection(param.fov, param.distance, param.viewSize.x, param.viewSize.y);
}

cv::Point2f TkEqui2PlaneProjection::CalculateUV(float x, float y) const {
  bool ok = false;
  const TkVec3 v = BlendRays(omni_, panini_, param_.paniniAlpha, x, y, ok);
  if (!ok) return cv::Point2f(-1.f, -1.f);
  const TkVec3 m = QuatApply(param_.rotation, v);
  const double phi = std::atan2(m[0], -m[2]) + M_PI;
  const float theta = std::acos(std::min(std::max(m[1], -1.f), 1.f));
  return cv::Point2f(static_cast<float>((mapSize_.x - 1) * phi / (2.0 * M_PI)),
                     static_cast<float>((mapSize_.y - 1) * static_cast<double>(theta) / M_PI));
}

TkInnerProjectParam TkEqui2PlaneProjection::GetInnerParam() const { return InnerOf(omni_, panini_); }

TkFisheyeEqui2PlaneProjection::TkFisheyeEqui2PlaneProjection(float width, float height)
    : mapSize_(static_cast<int>(width), static_cast<int>(height)) {}

void TkFisheyeEqui2PlaneProjection::UpdateParam(const TkRenderProjectParam& param) {
  param_ = param;
  PerspectiveCamera cam;
  cam.fov = param.fov;
  cam.distance = param.distance;
  cam.aspect = param.aspect;
  cam.size = cv::Point2f(static_cast<float>(param.viewSize.x), static_cast<float>(param.viewSize.y));
  cam.SetRoation(param.rotation);
  omni_ = TkOmniProjection(cam);
  panini_ = TkPaniniProjection(cam);
}

cv::Point2f TkFisheyeEqui2PlaneProjection::CalculateUV(float x, float y) const {
  bool ok = false;
  const TkVec3 v = BlendRays(omni_, panini_, param_.paniniAlpha, x, y, ok);
  if (!ok) return cv::Point2f(-1.f, -1.f);
  const TkQuat& e = param_.extraRotation;
  const float n2 = e.x * e.x + e.y * e.y + e.z * e.z + e.w * e.w;
  const TkQuat inv{-e.x / n2, -e.y / n2, -e.z / n2, e.w / n2};
  const TkVec3 m = QuatApply(inv, v);
  const double phi = std::atan2(m[0], -m[2]) + M_PI;
  const float theta = std::acos(std::min(std::max(m[1], -1.f), 1.f));
  return cv::Point2f(static_cast<float>(phi / (2.0 * M_PI)), static_cast<float>(static_cast<double>(theta) / M_PI));
}

TkInnerProjectParam TkFisheyeEqui2PlaneProjection::GetInnerParam() const { return InnerOf(omni_, panini_); }

}  // namespace vxc
