/*
 * Fills a fisheye projection from the first lens of a calibration text, finds the rotation that
 * centres its image, and maps between sphere angles and the Panini plane. Both text overloads
 * share one helper and differ only in whether they ask for the lens rotation. The two Panini
 * functions are inverses of each other where they succeed, and both leave their outputs alone when
 * they refuse.
 */
#include "geometry/internal/projections.h"

#include "lens/OffsetParser.h"

#include <Eigen/SVD>

namespace crv {
namespace internal {

namespace {

bool fisheyeFromLensZero(FisheyePolynomialProjection& projection, Eigen::Quaterniond* rotation,
                         const std::string& offset) {
  CorvanaLens::CameraParamsList params;
  // Nothing is written before this test. A text with zero lenses also returns nonzero, so
  // params[0] exists below.
  if (CorvanaLens::OffsetParser::Parse(offset, params) != 0) return false;
  const CorvanaLens::CameraParams& p = params[0];
  // The 95 degree limit holds whatever the lens type says.
  projection.center = p.center;
  for (int k = 0; k < 4; ++k) projection.distortion.k[k] = k < p.coeffs.size() ? p.coeffs[k] : 0.0;
  projection.resolution = {static_cast<double>(p.width), static_cast<double>(p.height)};
  projection.maxValidHalfFov = 1.6580627893946132;
  projection.focal = {p.fx, p.fy};
  // normalise reads invFocal while toPixel reads focal, so both must be set together.
  projection.invFocal = {1.0 / p.fx, 1.0 / p.fy};
  projection.flip = 1.0;
  if (rotation) *rotation = Eigen::Quaterniond(p.rotation).normalized();
  return true;
}

}  // namespace

bool createProjectionFromOffset(FisheyePolynomialProjection& projection, const std::string& offset) {
  return fisheyeFromLensZero(projection, nullptr, offset);
}

bool createProjectionFromOffset(FisheyePolynomialProjection& projection, Eigen::Quaterniond& rotation,
                                const std::string& offset) {
  return fisheyeFromLensZero(projection, &rotation, offset);
}

Eigen::Quaterniond GetFixRotationToCenter(const FisheyePolynomialProjection& projection) {
  const Eigen::Vector2d pixel(projection.resolution.x() / 2.0 + 0.5, projection.resolution.y() / 2.0 + 0.5);
  Eigen::Vector2d angles;
  projection.distortion.undistort(projection.normalise(pixel), angles);
  const double theta = angles[0], phi = angles[1];
  Eigen::Vector3d d(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta));
  if (d.norm() > 0.0) d /= d.norm();
  Eigen::Quaterniond q;
  // Takes the shortest arc from d to the axis.
  q.setFromTwoVectors(d, Eigen::Vector3d::UnitZ());
  return q;
}



bool PaniniProjection::PaniniGeneralToPlane(double lon, double lat, double& x, double& y, double d) {
  if (d < 0.0) return false;
  const double c = std::cos(lon) + d;
  // The scale S grows without bound as c nears 0; with d = 0 that happens at a quarter turn. For d
  // = 1, lon = 90 degrees and lat = 45 degrees, S is 2, giving x = 2 and y = 2.
  if (c < 0.001) return false;
  const double S = (d + 1.0) / c;
  x = S * std::sin(lon);
  y = S * std::tan(lat);
  return true;
}

bool PaniniProjection::PaniniGeneralToSphere(double& lon, double& lat, double x, double y, double d) {
  if (d < 0.0) return false;
  double f = 1.0, outLon = 0.0;
  if (x != 0.0) {
    const double k = std::pow(std::fabs(x) / (d + 1.0), 2);
    // Squaring x = S sin(lon) gives a quadratic in cos(lon), and D is a quarter of its
    // discriminant. It falls below 0 when d > 1 and x lies beyond the widest point the plane can
    // show.
    const double D = k * k * d * d - (k * d * d - 1.0) * (1.0 + k);
    if (D < 0.0) return false;
    const double cosPhi = (std::sqrt(D) - k * d) / (1.0 + k);
    // f is the inverse of S. For x = 2 and d = 1, k and D are 1, cosPhi is 0 and f is 0.5, so lon
    // comes back as 90 degrees.
    f = (d + cosPhi) / (d + 1.0);
    outLon = std::atan2(x * f, cosPhi);
  }
  lon = outLon;
  lat = std::atan(f * y);
  return true;
}

}  // namespace internal
}  // namespace crv
