/*
 * Converts between pixels and camera rays in two stages that the models share. BackProject takes a
 * pixel through normalise to a plane free of focal length, undoes the distortion there and lifts
 * the point to a ray; Project goes the other way and ends in toPixel. The distortion is a template
 * argument that supplies its coefficients, its formula and its part of the archive. In each class
 * achive and loadIgnoreHeader must keep the same field order, since the archive carries no field
 * names beyond the model name at its front.
 */
#pragma once

// The lens projection classes behind crv::GeometryWrapperBase: a fisheye
// model whose image radius is a polynomial of the angle from the axis, a
// unified-sphere (omnidirectional) model and a pinhole model, the last two
// with radial-tangential distortion.

#include "Utils/camfx_api.h"
#include "common/mem_stream.h"

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <Eigen/LU>

#include <cmath>
#include <string>

namespace crv {
namespace internal {

using ArchiveOut = mem_ostream<std::integral_constant<bool, true>>;
using ArchiveIn = mem_istream<std::integral_constant<bool, true>>;

// rho = theta (k0 + k1 theta + k2 theta^2 + k3 theta^3).
struct PolynomialDistort {
  // The default makes rho equal to theta, a plain equidistant fisheye.
  double k[4] = {1.0, 0.0, 0.0, 0.0};
  static const char* name() { return "Polynomial"; }
  double radiusOf(double theta) const { return theta * (k[0] + k[1] * theta + k[2] * theta * theta + k[3] * theta * theta * theta); }
  // Inverts radiusOf by fixed-point iteration and returns the angle from the axis and the angle
  // around it. At the centre both are 0.
  bool undistort(const Eigen::Vector2d& p, Eigen::Vector2d& angles) const {
    const double r = p.norm();
    const double phi = std::atan2(p.y(), p.x());
    double theta = r;
    // Each pass divides r by the bracket evaluated at the previous theta. With k = {1, 0, 0.1, 0}
    // and r = 0.5 the first passes give 0.4878 and then 0.4884. With the default k the first pass
    // is already exact.
    for (int i = 0; i < 20; ++i) theta = r / (k[0] + k[1] * theta + k[2] * theta * theta + k[3] * theta * theta * theta);
    angles = {theta, phi};
    return true;
  }
  void achive(ArchiveOut& out) const { out << k[0] << k[1] << k[2] << k[3]; }
  void load(ArchiveIn& in) { in >> k[0] >> k[1] >> k[2] >> k[3]; }
};

// Finds the t whose distorted position is q, starting from q itself, which is close when the
// distortion is mild. Distortion must supply distort with its Jacobian.
template <typename Distortion>
bool undistortRadtan(const Distortion& d, const Eigen::Vector2d& q, Eigen::Vector2d& t) {
  t = q;
  for (int i = 0; i < 20; ++i) {
    Eigen::Vector2d value;
    Eigen::Matrix2d J;
    d.distort(t, value, J);
    const Eigen::Vector2d e = q - value;
    // A least-squares step; for an invertible J it equals the Newton step J^-1 e.
    t += (J.transpose() * J).inverse() * J.transpose() * e;
    // e was measured before the step, so the final correction has been applied by the time the
    // loop ends. The bound is on the square, about 3e-8 in the normalised plane.
    if (e.squaredNorm() < 1e-15) break;
  }
  return true;
}

// k1, k2, k3 radial; p1, p2 tangential.
struct RadtanDistort {
  // The three radial terms come first, unlike OpenCV's k1, k2, p1, p2, k3, so coefficients from
  // there must be reordered.
  double c[5] = {0, 0, 0, 0, 0};
  static constexpr int kCount = 5;
  static const char* name() { return "Radtan"; }
  // Also fills J, the derivative of out by p, which undistortRadtan needs. A change to the formula
  // must be carried into J or the iteration loses its direction.
  bool distort(const Eigen::Vector2d& p, Eigen::Vector2d& out, Eigen::Matrix2d& J) const {
    const double k1 = c[0], k2 = c[1], k3 = c[2], p1 = c[3], p2 = c[4];
    const double x = p.x(), y = p.y(), r2 = x * x + y * y;
    // R leaves out the leading 1, which out and J add themselves. With k1 = 0.1 alone and p =
    // (0.5, 0), r2 is 0.25, R is 0.025 and out.x() is 0.5125.
    const double R = k1 * r2 + k2 * r2 * r2 + k3 * r2 * r2 * r2;
    const double dR = k1 + 2 * k2 * r2 + 3 * k3 * r2 * r2;  // dR / d(r2)
    out.x() = x + x * R + 2 * p1 * x * y + p2 * (r2 + 2 * x * x);
    out.y() = y + y * R + p1 * (r2 + 2 * y * y) + 2 * p2 * x * y;
    // Chain rule through r2, whose derivative by x is 2x. The 6 comes from d(r2 + 2 x^2)/dx = 2x +
    // 4x.
    J(0, 0) = 1 + R + x * dR * 2 * x + 2 * p1 * y + p2 * 6 * x;
    J(0, 1) = x * dR * 2 * y + 2 * p1 * x + p2 * 2 * y;
    J(1, 0) = y * dR * 2 * x + p1 * 2 * x + 2 * p2 * y;
    J(1, 1) = 1 + R + y * dR * 2 * y + p1 * 6 * y + 2 * p2 * x;
    return true;
  }
  bool undistort(const Eigen::Vector2d& q, Eigen::Vector2d& t) const { return undistortRadtan(*this, q, t); }
  void achive(ArchiveOut& out) const {
    for (double v : c) out << v;
  }
  void load(ArchiveIn& in) {
    for (double& v : c) in >> v;
  }
};

// d0-d4 radial, d5 d6 tangential, d7 d8 their r^2 terms, d9-d12 thin prism.
struct RadtanDistortPro {
  double c[13] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  static constexpr int kCount = 13;
  static const char* name() { return "RadtanPro"; }
  bool distort(const Eigen::Vector2d& p, Eigen::Vector2d& out, Eigen::Matrix2d& J) const {
    const double x = p.x(), y = p.y(), r2 = x * x + y * y;
    // Here R includes the leading 1, unlike in RadtanDistort.
    const double R = 1 + r2 * (c[0] + r2 * (c[1] + r2 * (c[2] + r2 * (c[3] + r2 * c[4]))));
    const double dR = c[0] + r2 * (2 * c[1] + r2 * (3 * c[2] + r2 * (4 * c[3] + r2 * 5 * c[4])));
    // a weighs r2 + 2 x^2 in the x formula, so c[5] takes the place that p2 has in RadtanDistort,
    // and c[6] that of p1.
    const double a = c[5] + c[7] * r2, b = c[6] + c[8] * r2;
    out.x() = x * R + a * (r2 + 2 * x * x) + 2 * b * x * y + c[9] * r2 + c[11] * r2 * r2;
    out.y() = y * R + b * (r2 + 2 * y * y) + 2 * a * x * y + c[10] * r2 + c[12] * r2 * r2;
    // d(r2)/dx = 2x, d(r2)/dy = 2y.
    const double dxr = c[7] * (r2 + 2 * x * x) + 2 * c[8] * x * y + x * dR + c[9] + 2 * c[11] * r2;
    const double dyr = c[8] * (r2 + 2 * y * y) + 2 * c[7] * x * y + y * dR + c[10] + 2 * c[12] * r2;
    // dxr and dyr hold the derivatives by r2 apart from the r2 inside the tangential brackets; a *
    // 6 * x and its counterparts cover that part, so it is not counted twice.
    J(0, 0) = R + a * 6 * x + 2 * b * y + dxr * 2 * x;
    J(0, 1) = a * 2 * y + 2 * b * x + dxr * 2 * y;
    J(1, 0) = b * 2 * x + 2 * a * y + dyr * 2 * x;
    J(1, 1) = R + b * 6 * y + 2 * a * x + dyr * 2 * y;
    return true;
  }
  bool undistort(const Eigen::Vector2d& q, Eigen::Vector2d& t) const { return undistortRadtan(*this, q, t); }
  void achive(ArchiveOut& out) const {
    for (double v : c) out << v;
  }
  void load(ArchiveIn& in) {
    for (double& v : c) in >> v;
  }
};

template <typename Stream>
void readVector2(Stream& in, Eigen::Vector2d& v) {
  in >> v;
}

// Common fields and pixel mapping of the three projections.
struct ProjectionBase {
  Eigen::Vector2d center = Eigen::Vector2d::Zero();
  Eigen::Vector2d resolution = Eigen::Vector2d::Zero();
  Eigen::Vector2d focal = Eigen::Vector2d::Ones();
  // Kept equal to 1 / focal by whoever sets focal; normalise multiplies by it rather than dividing
  // for each pixel.
  Eigen::Vector2d invFocal = Eigen::Vector2d::Ones();
  // Either 1 or -1, and mirrors x only. As it is its own inverse, the same factor serves both
  // directions.
  double flip = 1.0;

  Eigen::Vector2d normalise(const Eigen::Vector2d& pixel) const {
    return {(pixel.x() - center.x()) * invFocal.x() * flip, (pixel.y() - center.y()) * invFocal.y()};
  }
  // Inverse of normalise. With centre 100, focal 50 and flip 1, x = 0.5 lands on 125, and
  // normalise turns 125 back into 25 * 0.02 = 0.5. With flip -1 the pixel is 75.
  Eigen::Vector2d toPixel(const Eigen::Vector2d& p) const {
    return {center.x() + flip * focal.x() * p.x(), center.y() + focal.y() * p.y()};
  }
  void rescale(double width, double height) {
    // Ratios run between last pixel positions, not sizes: going from 101 to 201 wide gives 200 /
    // 100 = 2, so pixel 100 moves to 200. The old resolution must not be 1.
    const double sx = (width - 1.0) / (resolution.x() - 1.0);
    const double sy = (height - 1.0) / (resolution.y() - 1.0);
    center = {center.x() * sx, center.y() * sy};
    focal = {focal.x() * sx, focal.y() * sy};
    invFocal = {1.0 / focal.x(), 1.0 / focal.y()};
    // Set last, because both ratios above read the old size. Distortion and angle limits stay as
    // they are, since they live in the normalised plane.
    resolution = {width, height};
  }
};

// Consumes the length and the name whether or not they match. A length of 0 or less leaves the
// name empty, so it cannot equal a model name.
template <typename Distortion>
bool readArchiveName(ArchiveIn& in, const std::string& expected) {
  int32_t len = 0;
  in >> len;
  std::string name;
  if (len > 0) in.read(name, static_cast<unsigned>(len));
  return name == expected;
}

namespace fisheye {

// Fisheye model: the distance from the centre depends on the angle from the axis through
// Distortion, which lets it map directions beyond 90 degrees.
template <typename Distortion>
class DistortProjection : public ProjectionBase {
 public:
  Distortion distortion;
  double maxValidHalfFov = 1.6580627893946132;  // 95 degrees

  DistortProjection() = default;
  // Reads centre, four coefficients, size and focal lengths, so v needs at least 10 values. The
  // angle limit and flip keep their defaults.
  explicit DistortProjection(Eigen::VectorXd v) {
    center = {v[0], v[1]};
    for (int k = 0; k < 4; ++k) distortion.k[k] = v[2 + k];
    resolution = {v[6], v[7]};
    focal = {v[8], v[9]};
    invFocal = {1.0 / v[8], 1.0 / v[9]};
  }
  // Written at the front of each archive and compared on loading, so changing it makes existing
  // archives unreadable.
  static std::string name() { return std::string(Distortion::name()) + "DistortProjection"; }

  bool Project(const Eigen::Vector3d& X, Eigen::Vector2d& pixel) const {
    // atan2 covers 0 to pi, so points behind the lens plane get their true angle, where atan of
    // the ratio would fold them to the front.
    const double theta = std::atan2(std::sqrt(X.x() * X.x() + X.y() * X.y()), X.z());
    // Written as a negated test so that a NaN angle is refused as well.
    if (!(theta < maxValidHalfFov)) {
      pixel = {-1.0, -1.0};
      return false;
    }
    const double phi = std::atan2(X.y(), X.x());
    const double rho = distortion.radiusOf(theta);
    // With the default polynomial and a focal length of 100, the point (1, 0, 1) has theta 0.785
    // and lands 78.5 pixels to the side of the centre.
    pixel = toPixel({rho * std::cos(phi), rho * std::sin(phi)});
    return true;
  }
  // The ray has unit length by construction. maxValidHalfFov is not applied here; it limits
  // Project alone.
  bool BackProject(const Eigen::Vector2d& pixel, Eigen::Vector3d& ray) const {
    Eigen::Vector2d angles;
    const bool ok = distortion.undistort(normalise(pixel), angles);
    const double theta = angles[0], phi = angles[1];
    ray = {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)};
    return ok;
  }
  void setMaxValidFov(double fov) { maxValidHalfFov = fov / 2.0; }
  bool achive(ArchiveOut& out) const {
    out << name();
    distortion.achive(out);
    out << center << resolution;
    out << maxValidHalfFov << focal.x() << focal.y() << invFocal.x() << invFocal.y() << flip;
    return true;
  }
  bool loadIgnoreHeader(ArchiveIn& in) {
    distortion.load(in);
    in >> center >> resolution;
    in >> maxValidHalfFov >> focal.x() >> focal.y() >> invFocal.x() >> invFocal.y() >> flip;
    return true;
  }
  // The && stops before any field is read when the name differs, so the projection keeps its
  // values.
  bool load(ArchiveIn& in) { return readArchiveName<Distortion>(in, name()) && loadIgnoreHeader(in); }
};

}  // namespace fisheye

// Unified-sphere model: the point is scaled onto a unit sphere and then projected from a centre
// shifted by xi along the axis. With xi = 0 this is a pinhole.
template <typename Distortion>
class OmniProjection : public ProjectionBase {
 public:
  Distortion distortion;
  double xi = 0.0;
  double cosMaxValidHalfFov = -0.1736481776669303;  // cos 100 degrees

  OmniProjection() = default;
  // n is the number of coefficients stored in v. The tail is found from n, while the copy also
  // stops at kCount so that it stays inside c.
  OmniProjection(const Eigen::VectorXd& v, int n) {
    center = {v[0], v[1]};
    for (int k = 0; k < n && k < Distortion::kCount; ++k) distortion.c[k] = v[2 + k];
    resolution = {v[n + 2], v[n + 3]};
    focal = {v[n + 4], v[n + 5]};
    invFocal = {1.0 / focal.x(), 1.0 / focal.y()};
    xi = v[n + 6];
  }
  static std::string name() { return std::string(Distortion::name()) + "OmniProjection"; }

  bool Project(const Eigen::Vector3d& X, Eigen::Vector2d& pixel) const {
    const double planar = X.x() * X.x() + X.y() * X.y();
    // On the axis the distortion formulas give 0, so the centre is the result; returning early
    // avoids dividing by d.
    if (!(planar > 0.0)) {
      pixel = center;
      return true;
    }
    const double d = std::sqrt(planar + X.z() * X.z());
    // The cosine falls as the angle grows, so too small a value means too wide. The 0.01 is a
    // margin: the default limit of 100 degrees accepts up to about 100.6.
    if (cosMaxValidHalfFov - 0.01 > X.z() / d) {
      pixel = {-1.0, -1.0};
      return false;
    }
    // Same as dividing X by d and then by xi + z / d, with one division fewer.
    const double s = 1.0 / (d * xi + X.z());
    Eigen::Vector2d distorted;
    Eigen::Matrix2d J;
    distortion.distort({X.x() * s, X.y() * s}, distorted, J);
    pixel = toPixel(distorted);
    return true;
  }
  bool BackProject(const Eigen::Vector2d& pixel, Eigen::Vector3d& ray) const {
    Eigen::Vector2d p;
    distortion.undistort(normalise(pixel), p);
    const double r2 = p.squaredNorm();
    // Intersects the viewing line with the sphere, scaled so that x and y stay p. With xi = 1 and
    // r2 = 1, z is 0, a ray at 90 degrees. For xi > 1 the root turns NaN once r2 exceeds 1 / (xi^2
    // - 1), which getFovFromRadius tests for.
    const double z = 1.0 - xi * (r2 + 1.0) / (xi + std::sqrt(1.0 + (1.0 - xi * xi) * r2));
    ray = Eigen::Vector3d(p.x(), p.y(), z) / std::sqrt(r2 + z * z);
    return true;
  }
  void setMaxValidFov(double fov) { cosMaxValidHalfFov = std::cos(fov / 2.0); }
  bool achive(ArchiveOut& out) const {
    out << name();
    distortion.achive(out);
    out << center << resolution;
    // xi and the cosine sit between the inverse focal lengths and flip; loadIgnoreHeader reads
    // them in this order.
    out << focal.x() << focal.y() << invFocal.x() << invFocal.y() << xi << cosMaxValidHalfFov << flip;
    return true;
  }
  bool loadIgnoreHeader(ArchiveIn& in) {
    distortion.load(in);
    in >> center >> resolution;
    in >> focal.x() >> focal.y() >> invFocal.x() >> invFocal.y() >> xi >> cosMaxValidHalfFov >> flip;
    return true;
  }
  bool load(ArchiveIn& in) { return readArchiveName<Distortion>(in, name()) && loadIgnoreHeader(in); }
};

// Pinhole model: x and y are divided by z before the distortion, so it suits directions in front
// of the lens.
template <typename Distortion>
class PinholeProjection : public ProjectionBase {
 public:
  Distortion distortion;
  double cosMaxValidHalfFov = 0.0;  // cos 90 degrees; kept, never consulted

  PinholeProjection() = default;
  // Needs at least 11 values: centre, five coefficients, size and focal lengths.
  explicit PinholeProjection(Eigen::VectorXd v) {
    center = {v[0], v[1]};
    for (int k = 0; k < 5; ++k) distortion.c[k] = v[2 + k];
    resolution = {v[7], v[8]};
    focal = {v[9], v[10]};
    invFocal = {1.0 / focal.x(), 1.0 / focal.y()};
  }
  static std::string name() { return std::string(Distortion::name()) + "PinholeProjection"; }

  // X.z() must not be 0, as it is the divisor.
  bool Project(const Eigen::Vector3d& X, Eigen::Vector2d& pixel) const {
    Eigen::Vector2d distorted;
    Eigen::Matrix2d J;
    distortion.distort({X.x() / X.z(), X.y() / X.z()}, distorted, J);
    pixel = toPixel(distorted);
    return true;
  }
  bool BackProject(const Eigen::Vector2d& pixel, Eigen::Vector3d& ray) const {
    Eigen::Vector2d p;
    const bool ok = distortion.undistort(normalise(pixel), p);
    // The ray has z = 1 and is not normalised, unlike those of the other two models; callers that
    // need a unit vector must scale it.
    ray = {p.x(), p.y(), 1.0};
    return ok;
  }
  void setMaxValidFov(double fov) { cosMaxValidHalfFov = std::cos(fov / 2.0); }
  bool achive(ArchiveOut& out) const {
    out << name();
    distortion.achive(out);
    out << center << resolution;
    out << focal.x() << focal.y() << invFocal.x() << invFocal.y() << cosMaxValidHalfFov << flip;
    return true;
  }
  bool loadIgnoreHeader(ArchiveIn& in) {
    distortion.load(in);
    in >> center >> resolution;
    in >> focal.x() >> focal.y() >> invFocal.x() >> invFocal.y() >> cosMaxValidHalfFov >> flip;
    return true;
  }
  bool load(ArchiveIn& in) { return readArchiveName<Distortion>(in, name()) && loadIgnoreHeader(in); }
};

using FisheyePolynomialProjection = fisheye::DistortProjection<PolynomialDistort>;

// Sets a fisheye projection from lens 0 of a calibration text; false (and
// the projection unchanged) when the text does not parse.
CAMFX_API bool createProjectionFromOffset(FisheyePolynomialProjection& projection, const std::string& offset);
// Also returns the lens rotation as a unit quaternion, which is left alone when the text does not
// parse.
CAMFX_API bool createProjectionFromOffset(FisheyePolynomialProjection& projection, Eigen::Quaterniond& rotation,
                                          const std::string& offset);
// The rotation that turns the ray through the image centre onto the axis.
CAMFX_API Eigen::Quaterniond GetFixRotationToCenter(const FisheyePolynomialProjection& projection);

// General Panini projection with distance d; d = 0 is rectilinear.
// A Panini view keeps its size, principal point, fields of view (radians),
// distance and focal lengths.
class CAMFX_API PaniniProjection {
 public:
  // Both functions work on angles in radians and plane units, not pixels, and return false for a
  // negative d.
  static bool PaniniGeneralToSphere(double& lon, double& lat, double x, double y, double d);
  static bool PaniniGeneralToPlane(double lon, double lat, double& x, double& y, double d);

  bool Achive(ArchiveOut& out) const;
  bool load(ArchiveIn& in);
  bool LoadIgnoreHeader(ArchiveIn& in);

  double width = 2.0, height = 2.0, cx = 0.5, cy = 0.5;
  double hfov = 1.0, vfov = 0.5594556371507611, d = 1.0;
  // The defaults fit together: with d = 1 the edge at half of hfov lies at 2 sin(0.5) / (1 +
  // cos(0.5)) = 0.5107, which equals cx * ifx.
  double fx = 0.979079341161485, fy = 0.979079341161485;
  double ifx = 1.021367684884145, ify = 1.021367684884145;
};

}  // namespace internal
}  // namespace crv
