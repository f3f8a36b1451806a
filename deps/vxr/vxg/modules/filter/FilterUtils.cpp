#include "filter/FilterUtils.h"

#include <cmath>

namespace crv {

namespace {

Eigen::Quaterniond turnAbout(const Eigen::Vector3d& n, double angle) {
  const Eigen::Vector3d v = n * std::sin(angle / 2.0);
  return Eigen::Quaterniond(std::cos(angle / 2.0), v.x(), v.y(), v.z());
}

// b^-1 a, the short way round.
Eigen::Quaterniond relativeTurn(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b) {
  Eigen::Quaterniond r = b.conjugate() * a;
  if (r.w() < 0.0) r.coeffs() = -r.coeffs();
  return r;
}

}  // namespace

int getFisheyeType(int lensType) { return (lensType == 34 || lensType == 35) ? 0 : 1; }

bool CheckIf3DCamera(const CorvanaLens::CameraParamsList& lenses) {
  if (lenses.size() != 2) return false;
  const Eigen::Quaterniond q1(lenses[0].rotation), q2(lenses[1].rotation);
  const Eigen::Quaterniond r = q1.conjugate() * q2;
  // q and -q are the same rotation: half a turn about z reads as z = 1 or
  // z = -1 depending on the signs the conversion picked.
  return std::fabs(std::fabs(r.z()) - 1.0) < 0.2617993877991494;
}

Eigen::Vector2d GetBoundryCorner(const Stabilizer::StereoProjectParameter& view) {
  const double theta = std::atan2(view.aspect, 1.0);
  const double rho = std::tan(view.diagFov * 0.5 * M_PI / 180.0) * (1.0 + view.distance);
  return {rho * std::cos(theta), rho * std::sin(theta)};
}

Eigen::Vector2d GetBoundryCorner(const internal::FisheyePolynomialProjection& projection,
                                 const Eigen::Quaterniond& q, double d) {
  const double W = projection.resolution.x(), H = projection.resolution.y();
  const Eigen::Vector2d mids[4] = {{W * 0.5, 0.0}, {W * 0.5, H - 1.0}, {0.0, H * 0.5}, {W - 1.0, H * 0.5}};
  Eigen::Vector2d plane[4];
  for (int k = 0; k < 4; ++k) {
    Eigen::Vector3d ray;
    projection.BackProject(mids[k], ray);
    const Eigen::Vector3d v = q * ray;
    plane[k] = (1.0 + d) * Eigen::Vector2d(v.x(), v.y()) / (v.z() + d);
  }
  return {std::min(std::fabs(plane[2].x()), std::fabs(plane[3].x())),
          std::min(std::fabs(plane[0].y()), std::fabs(plane[1].y()))};
}

Eigen::Quaterniond boundryConstrainOrient(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b,
                                          std::shared_ptr<ProjectBoundry>, double maxAngle) {
  const Eigen::Quaterniond r = relativeTurn(a, b);
  if (std::cos(maxAngle / 2.0) > r.w() && r.vec().norm() > 0.0)
    return b * turnAbout(r.vec().normalized(), maxAngle);
  return a;
}

Eigen::Quaterniond limitRotRange(const Eigen::Quaterniond& q, double lower, double upper) {
  if (lower > upper) return Eigen::Quaterniond::Identity();
  Eigen::Quaterniond u = q;
  if (u.norm() > 0.0) u.normalize();
  double theta = 2.0 * std::acos(std::max(-1.0, std::min(1.0, u.w())));
  if (theta > M_PI) theta -= 2.0 * M_PI;
  const double s = theta > 0.0 ? 1.0 : -1.0;
  Eigen::Vector3d n = u.vec();
  if (n.norm() > 0.0) n.normalize();
  // The identity has no axis of its own; the smallest turn goes about z.
  if (n.norm() == 0.0) n = Eigen::Vector3d::UnitZ();
  double angle = theta;
  if (std::fabs(theta) > upper)
    angle = s * upper;
  else if (std::fabs(theta) < lower)
    angle = s * lower;
  return turnAbout(n, angle);
}

}  // namespace crv
