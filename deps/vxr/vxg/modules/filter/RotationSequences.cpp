/*
 * Picks, among the equivalent forms of a rotation, the one that continues from an earlier value,
 * and tests how far a rotation shifts projected points. Rotation vectors repeat every 2 pi along
 * their axis, and an angle pair has a twin with the same orientation. The sequence conversion must
 * run in index order, because each vector is chosen against the one before it and the first sets
 * the branch for the rest. The angle conversion stores nothing and takes the earlier pair as an
 * argument.
 */
#include "filter/SimpleFilter.h"

#include <Eigen/Geometry>

#include <cmath>

#include "common/Utils.h"

namespace crv {

Eigen::Vector3d makeContinuousRotVector(const Eigen::Vector3d& p, double a, const Eigen::Vector3d& n) {
  // c is the number of full turns that would bring a to the projection of p on the unit axis n, so
  // its floor and ceiling bracket the nearest vector. With a = 0.1 and p = 6.2 n, c is 0.97 and
  // the candidates are 0.1 n and 6.383 n; the second is nearer.
  const double c = (n.dot(p) - a) / (2.0 * M_PI);
  const Eigen::Vector3d up = n * (a + 2.0 * M_PI * std::ceil(c));
  const Eigen::Vector3d down = n * (a + 2.0 * M_PI * std::floor(c));
  return (p - down).squaredNorm() > (p - up).squaredNorm() ? up : down;
}

void cvtToContinuesRotvec(const QuaternionSeq& quaternions, Vector3dSeq& vectors) {
  vectors.resize(quaternions.size());
  if (quaternions.empty()) return;
  quaternion2Rotvec(quaternions[0], vectors[0]);
  for (size_t i = 1; i < quaternions.size(); ++i) {
    Eigen::Quaterniond q = quaternions[i];
    if (q.norm() > 0.0) q.normalize();
    // Clamping w keeps rounding from turning acos into NaN. alpha is half the rotation angle, so
    // the angle passed on lies between 0 and 2 pi.
    const double alpha = std::acos(std::max(-1.0, std::min(1.0, q.w())));
    const double s = std::sin(alpha);
    const Eigen::Vector3d& previous = vectors[i - 1];
    // Minus the identity leaves sin(acos(-1)) a rounding error above 0 with
    // no axis to divide: it takes the previous vector's axis, as the
    // identity does.
    if (s > 0.0 && q.vec().squaredNorm() > 0.0) {
      vectors[i] = makeContinuousRotVector(previous, 2.0 * alpha, q.vec() / s);
    } else if (previous.norm() > 0.0) {
      vectors[i] = makeContinuousRotVector(previous, 2.0 * alpha, previous / previous.norm());
    } else {
      vectors[i] = previous;
    }
  }
}

namespace {

// Brings a difference into -pi to pi, so its absolute value is the distance round the circle: 5
// becomes -1.283.
double WrapAngle(double d) {
  d = std::fmod(d, 2.0 * M_PI);
  if (d >= M_PI) return d - 2.0 * M_PI;
  if (d <= -M_PI) return d + 2.0 * M_PI;
  return d;
}

}  // namespace

Eigen::Vector2d ToEulerAngle(const Eigen::Quaterniond& q, const Eigen::Vector2d& previous) {
  const double x = q.x();
  const double y = q.y();
  const double z = q.z();
  const double w = q.w();
  const double yaw0 = std::atan2(2.0 * (x * y + z * w), 1.0 - 2.0 * (y * y + z * z));
  const double s = -2.0 * (x * z - y * w);
  // hypot loses the sign of the cosine. The branches below restore one: yaw is moved into 0 to pi,
  // and where pi was added the cosine is negated to keep the same orientation.
  const double c = std::hypot(1.0 - 2.0 * (x * x + y * y), 2.0 * (y * z + x * w));
  double pitch = 0.0;
  double yaw = 0.0;
  if (yaw0 >= 0.0) {
    yaw = yaw0;
    pitch = std::atan2(s, c);
  } else {
    yaw = yaw0 + M_PI;
    pitch = std::atan2(s, -c);
  }
  const Eigen::Vector2d pair(pitch, yaw);
  const Eigen::Vector2d twin(M_PI - pitch, yaw + M_PI);
  // Pitch decides when the first pair is more than about 0.314 rad from the previous pitch;
  // otherwise yaw decides. Ties take the twin.
  if (std::fabs(WrapAngle(previous[0] - pitch)) > 0.3141592653589793) {
    return std::fabs(WrapAngle(previous[0] - twin[0])) > std::fabs(WrapAngle(previous[0] - pitch)) ? pair : twin;
  }
  return std::fabs(WrapAngle(previous[1] - twin[1])) > std::fabs(WrapAngle(previous[1] - yaw)) ? pair : twin;
}

// Shifts are taken after dividing by z, so the points are expected on the plane z = 1. An empty
// list gives true.
bool checkBoundryValid(const Vector3dSeq& points, const Eigen::Quaterniond& q, double bx, double by) {
  for (const Eigen::Vector3d& p : points) {
    const Eigen::Vector3d r = q * p;
    const double dx = r.x() / r.z() - p.x();
    const double dy = r.y() / r.z() - p.y();
    // A shift that is not a number passes, as the comparisons below fail.
    if (dx >= bx || dy >= by) return false;
  }
  return true;
}

}  // namespace crv
