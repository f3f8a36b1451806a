/*
 * Provides the geometry behind boundary-limited smoothing: extents of views and lenses,
 * orientations towards a lens centre, and clamps on how far one orientation may turn from another.
 * For the clamps, relativeTurn expresses a in the frame of b, cosines of half angles are compared
 * in place of angles, and turnAbout rebuilds an excessive turn about the same axis at the
 * permitted angle. The pano clamp and boundryConstrainOrient2 go through constrainByBoundary,
 * which asks the boundary how far that axis may turn. Nothing is kept between calls, and
 * orientations are expected to be unit quaternions.
 */
#include "filter/FilterUtils.h"

#include "common/Utils.h"
#include "filter/ProjectBoundry.h"

#include <algorithm>
#include <cmath>

namespace crv {

namespace {

// The axis n must have unit length, or the result is not a unit quaternion.
Eigen::Quaterniond turnAbout(const Eigen::Vector3d& n, double angle) {
  const Eigen::Vector3d v = n * std::sin(angle / 2.0);
  return Eigen::Quaterniond(std::cos(angle / 2.0), v.x(), v.y(), v.z());
}

// b^-1 a, the short way round.
Eigen::Quaterniond relativeTurn(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b) {
  Eigen::Quaterniond r = b.conjugate() * a;
  // With w not negative the turn is at most half a turn, where a larger w means a smaller angle;
  // the cosine comparisons below rely on that.
  if (r.w() < 0.0) r.coeffs() = -r.coeffs();
  return r;
}

}  // namespace

int getFisheyeType(int lensType) { return (lensType == 34 || lensType == 35) ? 0 : 1; }

bool CheckIf3DCamera(const CorvanaLens::CameraParamsList& lenses) {
  if (lenses.size() != 2) return false;
  const Eigen::Quaterniond q1(lenses[0].rotation), q2(lenses[1].rotation);
  // For a turn about z, the z component is the sine of half the angle, so the tolerance bounds a
  // sine: 100 degrees gives 0.766 and passes, 90 degrees gives 0.707 and fails.
  const Eigen::Quaterniond r = q1.conjugate() * q2;
  // q and -q are the same rotation: half a turn about z reads as z = 1 or
  // z = -1 depending on the signs the conversion picked.
  return std::fabs(std::fabs(r.z()) - 1.0) < 0.2617993877991494;
}

Eigen::Vector2d GetBoundryCorner(const Stabilizer::StereoProjectParameter& view) {
  const double theta = std::atan2(view.aspect, 1.0);
  // Half the view's diagonal in the image plane, then split by the aspect: 90 degrees, distance 0
  // and aspect 0.75 give a rho of 1 and the corner (0.8, 0.6).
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
    // The projection distance sets the divisor: d = 0 gives x / z, and d = 1 gives 2x / (z + 1).
    plane[k] = (1.0 + d) * Eigen::Vector2d(v.x(), v.y()) / (v.z() + d);
  }
  // The turn can leave the image off centre, so the nearer edge of each opposite pair sets the
  // half extent.
  return {std::min(std::fabs(plane[2].x()), std::fabs(plane[3].x())),
          std::min(std::fabs(plane[0].y()), std::fabs(plane[1].y()))};
}

namespace {

Eigen::Quaterniond lookAtCentre(const Eigen::Vector3d& d, const Eigen::Quaterniond& q) {
  const Eigen::Vector3d v = q.conjugate() * d;
  return Eigen::Quaterniond(lookAt(v, Eigen::Vector3d::Zero(), Eigen::Vector3d(0, 0, 1)));
}

// A point of the stereographic plane as a unit direction.
Eigen::Vector3d planeDirection(double x, double y, double d) {
  const double alpha = std::atan2(y, x);
  const double psi = std::atan2(std::sqrt(x * x + y * y), 1.0 + d);
  const double phi = getRealFOVFromStereoGraphicProj(d, 2.0 * psi, 1.0) * 0.5;
  return {std::cos(phi) * std::cos(alpha), std::cos(phi) * std::sin(alpha), std::sin(phi)};
}

double angleBetween(const Eigen::Vector3d& u, const Eigen::Vector3d& v) {
  // Rounding can push the quotient slightly past 1, where acos is not a number.
  return std::acos(std::clamp(u.dot(v) / (u.norm() * v.norm()), -1.0, 1.0));
}

}  // namespace

Eigen::Quaterniond getQuaternionToRenderCenter(const internal::FisheyePolynomialProjection& projection,
                                               const Eigen::Quaterniond& q) {
  const Eigen::Vector2d c(projection.resolution.x() * 0.5 - 0.5, projection.resolution.y() * 0.5 - 0.5);
  Eigen::Vector3d d;
  projection.BackProject(c, d);
  return lookAtCentre(d, q);
}

Eigen::Quaterniond getQuaternionToRenderCenter(std::shared_ptr<GeometryWrapperBase> model,
                                               const Eigen::Quaterniond& q) {
  if (!model) return Eigen::Quaterniond::Identity();
  const Eigen::Vector2d r = model->getResolution();
  Eigen::Vector3d d;
  // A centre the lens cannot see leaves no direction to look at.
  if (!model->BackProject(Eigen::Vector2d(r.x() * 0.5 - 0.5, r.y() * 0.5 - 0.5), d))
    return Eigen::Quaterniond::Identity();
  return lookAtCentre(d, q);
}

Eigen::Quaterniond getQuaternionToRenderCenter(const std::string& offset) {
  CorvanaLens::CameraParamsList lenses;
  CorvanaLens::OffsetParser::Parse(offset, lenses);
  if (lenses.size() < 1) return Eigen::Quaterniond::Identity();
  const CorvanaLens::CameraParams& p = lenses[0];
  const auto model = GeometryWrapperBase::create(GeometryWrapperBase::fromCameraParams(p), p.model_type);
  if (!model) return Eigen::Quaterniond::Identity();
  const Eigen::Quaterniond r = getQuaternionToRenderCenter(model, Eigen::Quaterniond(p.rotation));
  // Multiplying on the right applies the half turn about the z axis of the view itself, not of the
  // outer frame.
  return r * Eigen::Quaterniond(0.0, 0.0, 0.0, -1.0);
}

double GetRotationThreshold(const Stabilizer::StereoProjectParameter& view, const Eigen::Vector2d& p) {
  const Eigen::Vector2d c = GetBoundryCorner(view);
  if (!(p.x() > c.x() && p.y() > c.y())) return 1e-5;
  const double d = view.distance;
  const Eigen::Vector3d u = planeDirection(p.x(), p.y(), d);
  // Both angles start at the lens corner p. F moves only x to the view's corner and G only y, so
  // the smaller one is the tighter direction.
  const double F = angleBetween(u, planeDirection(c.x(), p.y(), d));
  const double G = angleBetween(u, planeDirection(p.x(), c.y(), d));
  return F < G ? F : G;
}

Eigen::Quaterniond boundryConstrainOrient(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b,
                                          std::shared_ptr<ProjectBoundry>, double maxAngle) {
  const Eigen::Quaterniond r = relativeTurn(a, b);
  // The cosine falls as the angle grows, so this holds when the turn exceeds maxAngle. A turn of
  // 0.5 with a maxAngle of 0.2 yields an orientation 0.2 from b about the same axis. Without an
  // axis there is nothing to cut.
  if (std::cos(maxAngle / 2.0) > r.w() && r.vec().norm() > 0.0)
    return b * turnAbout(r.vec().normalized(), maxAngle);
  return a;
}

Eigen::Quaterniond limitRotRange(const Eigen::Quaterniond& q, double lower, double upper) {
  if (lower > upper) return Eigen::Quaterniond::Identity();
  Eigen::Quaterniond u = q;
  if (u.norm() > 0.0) u.normalize();
  double theta = 2.0 * std::acos(std::max(-1.0, std::min(1.0, u.w())));
  // The angle so far runs from 0 to a full turn; 240 degrees becomes -120, which an upper limit of
  // 90 then cuts to -90.
  if (theta > M_PI) theta -= 2.0 * M_PI;
  // An angle of exactly 0 takes the negative sign, so the identity with a lower limit of 0.1
  // becomes a turn of -0.1 about z.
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

namespace {

// Keeps a turn of at most m without asking the boundary, and cuts a larger one to the threshold D
// for its axis. With lower 0.1, upper 0.5 and a D of 0.2, a turn of 0.3 is cut to 0.2 while one of
// 0.15 stays.
Eigen::Quaterniond constrainByBoundary(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b,
                                       const Eigen::Quaterniond& r, const ProjectBoundry& boundary, double lower,
                                       double upper) {
  const double m = std::min(lower, upper);
  if (!(std::cos(m / 2.0) > r.w()) || r.vec().norm() == 0.0) return a;
  const Eigen::Vector3d n = r.vec().normalized();
  const double D = boundary.CalcAnisotropicRotateThreshold(n, m, upper);
  if (std::cos(D / 2.0) > r.w()) return b * turnAbout(n, D);
  return a;
}

}  // namespace

Eigen::Quaterniond boundryConstrainOrientPano(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b,
                                              std::shared_ptr<ProjectBoundry> boundary, double lower, double upper) {
  if (!boundary) return a;
  return constrainByBoundary(a, b, relativeTurn(a, b), *boundary, lower, upper);
}

Eigen::Quaterniond boundryConstrainOrient2(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b,
                                           std::shared_ptr<ProjectBoundry> boundary, double lower, double upper) {
  if (!boundary) return a;
  const Eigen::Quaterniond r = relativeTurn(a, b);
  // Being outside or having reached upper is each enough to send the turn on to the axis
  // threshold.
  if (!boundary->checkIfOutOfBoundry(r) && r.w() > std::cos(upper / 2.0)) return a;
  return constrainByBoundary(a, b, r, *boundary, lower, upper);
}

Eigen::Quaterniond boundryConstrainOrientWithHorizonRectification(const Eigen::Quaterniond& a,
                                                                  const Eigen::Quaterniond& b,
                                                                  const Eigen::Quaterniond& c,
                                                                  std::shared_ptr<ProjectBoundry> boundary) {
  // The horizon filters pass their smoothed sample as c and depend on getting it back here, as
  // they make no null test themselves.
  if (!boundary) return c;
  return boundary->RefineQuaternionWithHorizonRectification(a, b, c, 0.0, 0.7853981633974483);
}

}  // namespace crv
