/*
 * Builds lens models behind the GeometryWrapperBase interface and derives view angles from them. A
 * model comes either from a flat parameter vector, whose type picks the class, or from an archive,
 * whose leading name picks it. fromCameraParams lays out the vector that the projection
 * constructors read back by position, so the two sides must change together. The view helpers at
 * the end use just the virtual calls, probing BackProject and Project at chosen points, so they
 * need no knowledge of the model's formula.
 */
#include "geometry/internal/geometry_wapper.h"

#include "geometry/internal/projections.h"

#include <cmath>

namespace crv {

using internal::OmniProjection;
using internal::PinholeProjection;
using internal::PolynomialDistort;
using internal::RadtanDistort;
using internal::RadtanDistortPro;
using FisheyeProjection = internal::fisheye::DistortProjection<PolynomialDistort>;

GeometryWrapperBase::~GeometryWrapperBase() = default;

namespace {

template <typename P, typename... Args>
std::shared_ptr<GeometryWrapperBase> wrapModel(Args&&... args) {
  return std::make_shared<GeometryWrapper<P>>(std::make_shared<P>(std::forward<Args>(args)...));
}

bool rayHasNan(const Eigen::Vector3d& ray) { return ray.array().isNaN().any(); }

// The ray need not have unit length, since z is divided by the length. A zero ray divides by 1
// instead and gives acos(0), a quarter turn.
double angleFromAxis(const Eigen::Vector3d& ray) {
  const double sq = ray.squaredNorm();
  const double len = sq > 0.0 ? std::sqrt(sq) : 1.0;
  return std::acos(ray.z() / len);
}

}  // namespace

std::shared_ptr<GeometryWrapperBase> GeometryWrapperBase::create(const Eigen::VectorXd& params,
                                                                 CorvanaLens::CAMERAMODLETYPE type) {
  // Each model reads a fixed number of leading values (centre, coefficients,
  // size, focal lengths and, for the omnidirectional ones, xi): a shorter
  // vector makes no model rather than one read from beyond its end.
  static const Eigen::Index kNeeded[] = {10, -1, 11, 12, -1, -1, 20};
  const int t = static_cast<int>(type);
  // The table is indexed by the type value, and -1 marks types that fall through to the default
  // case. A fisheye needs 2 + 4 + 2 + 2 = 10 values, the 13-coefficient model 2 + 13 + 2 + 2 + 1 =
  // 20.
  if (t >= 0 && t <= 6 && kNeeded[t] > 0 && params.size() < kNeeded[t]) return {};
  switch (t) {
    case 0: return wrapModel<FisheyeProjection>(params);
    case 2: return wrapModel<PinholeProjection<RadtanDistort>>(params);
    // The 5 is the coefficient count in the vector; the constructor finds the size, focal lengths
    // and xi behind it.
    case 3: return wrapModel<OmniProjection<RadtanDistort>>(params, 5);
    case 6: return wrapModel<OmniProjection<RadtanDistortPro>>(params, 13);
    default: return {};
  }
}

std::shared_ptr<GeometryWrapperBase> GeometryWrapperBase::create(In& in) {
  int32_t len = 0;
  in >> len;
  if (len <= 0) return {};
  std::string name;
  in.read(name, static_cast<unsigned>(len));
  std::shared_ptr<GeometryWrapperBase> model;
  if (name == FisheyeProjection::name())
    model = wrapModel<FisheyeProjection>();
  else if (name == OmniProjection<RadtanDistort>::name())
    model = wrapModel<OmniProjection<RadtanDistort>>();
  else if (name == OmniProjection<RadtanDistortPro>::name())
    model = wrapModel<OmniProjection<RadtanDistortPro>>();
  else if (name == PinholeProjection<RadtanDistort>::name())
    model = wrapModel<PinholeProjection<RadtanDistort>>();
  else
    return {};
  // The name has been consumed by now, so reading must go on with the fields; load would look for
  // a second name.
  model->loadIgnoreHeader(in);
  return model;
}

Eigen::VectorXd GeometryWrapperBase::fromCameraParams(const CorvanaLens::CameraParams& p) {
  const Eigen::Index n = p.coeffs.size();
  // xi goes last so that the models without it can stop reading earlier. With 4 coefficients the
  // width lands at index 6, where the fisheye constructor expects it.
  Eigen::VectorXd v(n + 7);
  v[0] = p.center.x();
  v[1] = p.center.y();
  for (Eigen::Index k = 0; k < n; ++k) v[2 + k] = p.coeffs[k];
  v[n + 2] = p.width;
  v[n + 3] = p.height;
  v[n + 4] = p.fx;
  v[n + 5] = p.fy;
  v[n + 6] = p.xi;
  return v;
}

// Returns a half angle in radians: the mean of the angles seen at the same distance left and right
// of the image middle.
double GeometryWrapperBase::getFovFromRadius(double radius) const {
  const Eigen::Vector2d size = getResolution();
  const double cx = size.x() / 2.0, cy = size.y() / 2.0;
  Eigen::Vector3d a, b;
  auto rays = [&](double r) {
    BackProject(Eigen::Vector2d(cx + r, cy), a);
    BackProject(Eigen::Vector2d(cx - r, cy), b);
  };
  rays(radius);
  if (rayHasNan(a) || rayHasNan(b)) {
    // Bisects for the largest radius that still gives rays on both sides. Ten halvings leave an
    // interval of radius / 1024, about one pixel for a radius of 1024.
    double lo = 0.0, hi = radius;
    for (int i = 0; i < 10; ++i) {
      const double mid = (lo + hi) / 2.0;
      rays(mid);
      if (!rayHasNan(a) && !rayHasNan(b))
        lo = mid;
      else
        hi = mid;
    }
    // The last probe may have been a failed one, so a and b are filled again from the last good
    // radius.
    rays(lo);
  }
  return (angleFromAxis(a) + angleFromAxis(b)) / 2.0;
}

double GeometryWrapperBase::getHorizonalFov() const { return 2.0 * getFovFromRadius(getResolution().x() / 2.0); }
double GeometryWrapperBase::getVerticalFov() const { return 2.0 * getFovFromRadius(getResolution().y() / 2.0); }
double GeometryWrapperBase::getDialogFov() const {
  const Eigen::Vector2d s = getResolution();
  // Half the diagonal: a 4000 by 3000 image gives 2500. The probe still runs along the horizontal
  // line through the middle.
  return 2.0 * getFovFromRadius(std::sqrt(s.x() * s.x() + s.y() * s.y()) / 2.0);
}

// Takes a half angle in radians and returns pixels. Two directions tilted by a to either side of
// the axis are projected, and half their distance is the radius, so the lens centre cancels out.
double GeometryWrapperBase::getRadiusFromFov(double a) const {
  Eigen::Vector2d p = Eigen::Vector2d::Zero(), q = Eigen::Vector2d::Zero();
  Project(Eigen::Vector3d(0.0, std::sin(a), std::cos(a)), p);
  Project(Eigen::Vector3d(0.0, -std::sin(a), std::cos(a)), q);
  return (p - q).norm() / 2.0;
}

}  // namespace crv
