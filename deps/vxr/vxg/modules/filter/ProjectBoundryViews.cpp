/*
 * Implements three output views, perspective, Panini and stereographic, which link pixels of a
 * destination image to pixels of up to two source lenses. A destination pixel becomes a unit ray,
 * the ray is turned by the lens rotation chained with the caller's quaternion, and the lens
 * projects it to a source pixel; MapPoint runs that path backwards for the first lens. Setters fix
 * the image center and focal lengths first, since the angles and rotation thresholds are worked
 * out from them. Field of view arguments are in radians, while the GetDestinateFov and
 * GetDestinateDiagFov results are in degrees.
 */
#include "filter/ProjectBoundry.h"

#include <algorithm>
#include <cmath>

namespace crv {

namespace {

constexpr double kViewPi = 3.14159265358979323846;
constexpr double kViewRadToDeg = 57.29577951308232;
constexpr double kQuarterPi = 0.7853981633974483;

// Expands q * p * conj(q) into two cross products and holds as a rotation only for a unit
// quaternion. A quarter turn about z has w = 0.7071 and e = (0, 0, 0.7071), so p = (1, 0, 0) gives
// t = (0, 1.414, 0) and the result (0, 1, 0).
Eigen::Vector3d rotateBy(const Eigen::Quaterniond& q, const Eigen::Vector3d& p) {
  const Eigen::Vector3d e = q.vec();
  const Eigen::Vector3d t = 2.0 * e.cross(p);
  return p + q.w() * t + e.cross(t);
}

// Equals the inverse rotation only while q has unit length; the MapPoint methods rely on that to
// undo the turn made in BackMapPoint.
Eigen::Quaterniond conjugateOf(const Eigen::Quaterniond& q) {
  return Eigen::Quaterniond(q.w(), -q.x(), -q.y(), -q.z());
}

// Consumes the length and the name even when they do not match, so a false result leaves the
// stream past the name. A length of zero or less reads no bytes and compares an empty name.
bool readViewName(ProjectBoundry::In& in, const std::string& expected) {
  int32_t len = 0;
  in >> len;
  std::string name;
  if (len > 0) in.read(name, static_cast<unsigned>(len));
  return name == expected;
}

// Half angle of the pinhole view whose edge has the tangent sin(f/2) / (cos(f/2) + d). It turns a
// field of view f into the argument focal() takes: d = 0 gives f/2, and d = 1 gives f/4.
double hp(double f, double d) { return std::atan2(std::sin(f / 2), std::cos(f / 2) + d); }

}  // namespace

// ---- perspective ----

void PerspectiveProjectBoundry::focal(double half) {
  // tan(pi/2 - half) is 1 / tan(half), so the horizontal image edge lies at the angle half. With a
  // center x of 959.5 and half = pi/4 the focal length is 959.5.
  fx_ = fy_ = center_.x() * std::tan(kViewPi / 2 - half);
  ifx_ = ify_ = 1.0 / fx_;
}

// Takes the horizontal field of view, width and height, in that order. The center must be stored
// before updateDestFov, which scales the focal lengths by it.
bool PerspectiveProjectBoundry::setDestParameters(const Eigen::VectorXd& params) {
  // Pixel centers sit on whole numbers, so a width of 1920 has its center at 959.5, and
  // GetDestinateResolution gets 1920 back as 2 * 959.5 + 1.
  center_ = {params[1] / 2 - 0.5, params[2] / 2 - 0.5};
  updateDestFov(params[0]);
  UpdateMaxResidentBoundry();
  sourceCenter_ = lens0_ ? lens0_->getCenter() : Eigen::Vector2d::Zero();
  destCenter_ = center_;
  return true;
}

void PerspectiveProjectBoundry::updateDestFov(double hfov) {
  fx_ = center_.x() * std::tan(kViewPi / 2 - hfov / 2);
  const double phi = std::atan2(center_.y(), fx_);
  // phi is the vertical half angle under fx_, so fy_ comes out equal to fx_ up to rounding and
  // pixels stay square. An image one pixel high has center y = 0 and phi = 0, and takes fx_
  // directly because the formula would give zero.
  fy_ = 2 * phi > 0 ? center_.y() * std::tan(kViewPi / 2 - phi) : fx_;
  ifx_ = 1.0 / fx_;
  ify_ = 1.0 / fy_;
}

bool PerspectiveProjectBoundry::setDestFov(double hfov) {
  updateDestFov(hfov);
  UpdateMaxResidentBoundry();
  return true;
}

Eigen::Vector2d PerspectiveProjectBoundry::GetDestinateResolution() const {
  return {2 * center_.x() + 1, 2 * center_.y() + 1};
}

// Inverse of DestProject for directions in front of the view; the result has unit length.
Eigen::Vector3d PerspectiveProjectBoundry::DestBackProject(const Eigen::Vector2d& p) const {
  const double a = (p.x() - center_.x()) * ifx_, b = (p.y() - center_.y()) * ify_;
  return Eigen::Vector3d(a, b, 1) / std::sqrt(a * a + b * b + 1);
}

Eigen::Vector2d PerspectiveProjectBoundry::DestProject(const Eigen::Vector3d& dir) const {
  Eigen::Vector3d v = dir;
  if (v.squaredNorm() > 0) v /= v.norm();
  // Only directions with positive z meet the image plane. For the others, the zero vector
  // included, the image center is returned.
  if (v.z() > 0) return {fx_ * v.x() / v.z() + center_.x(), fy_ * v.y() / v.z() + center_.y()};
  return center_;
}

bool PerspectiveProjectBoundry::BackMapPoint(const Eigen::Vector2d& dst, Eigen::Vector2d& src,
                                             const Eigen::Quaterniond& q) const {
  if (!lens0_) return false;
  // The ray is rotated from the view into the frame of the first lens before projection, and the
  // lens decides whether src is valid.
  return lens0_->Project(rotateBy(chain(lens0Rotation_, q), DestBackProject(dst)), src);
}

bool PerspectiveProjectBoundry::BackMapPoint1(const Eigen::Vector2d& dst, Eigen::Vector2d& src,
                                              const Eigen::Quaterniond& q) const {
  if (!lens1_) return false;
  return lens1_->Project(rotateBy(chain(lens1Rotation_, q), DestBackProject(dst)), src);
}

bool PerspectiveProjectBoundry::MapPoint(const Eigen::Vector2d& src, Eigen::Vector2d& dst,
                                         const Eigen::Quaterniond& q) const {
  if (!lens0_) return false;
  Eigen::Vector3d s;
  if (!lens0_->BackProject(src, s)) return false;
  // The conjugate undoes the rotation of BackMapPoint, taking the lens ray back into the view.
  dst = DestProject(rotateBy(conjugateOf(chain(lens0Rotation_, q)), s));
  return true;
}

std::pair<double, double> PerspectiveProjectBoundry::GetDestinateFov() const {
  // The vertical angle can use ifx_ because both focal lengths agree. With center (959.5, 539.5)
  // and a focal length of 959.5 this gives 90 and about 58.7 degrees.
  return {2 * std::atan(center_.x() * ifx_) * kViewRadToDeg, 2 * std::atan(center_.y() * ifx_) * kViewRadToDeg};
}

double PerspectiveProjectBoundry::GetDestinateDiagFov() const {
  return 2 * std::atan(center_.norm() * ifx_) * kViewRadToDeg;
}

// Bisects the half angle for the widest view that stays within the source under rotation q. The
// focal lengths are overwritten on the way and keep the last value tried, so a caller who needs
// the former view must set it again.
double PerspectiveProjectBoundry::GetMaxHFovWithBoundry(const Eigen::Quaterniond& q, double minFov, double maxFov) {
  double lo = minFov / 2, hi = maxFov / 2;
  focal(lo);
  if (checkIfOutOfBoundry(q)) return minFov;
  focal(hi);
  if (!checkIfOutOfBoundry(q)) return maxFov;
  // Here lo has passed the test and hi has failed it, and the loop keeps that true. Eight halvings
  // shrink a half angle range of 30 to 60 degrees to about 0.12 degrees.
  for (int i = 0; i < 8; ++i) {
    const double mid = (lo + hi) / 2;
    focal(mid);
    (checkIfOutOfBoundry(q) ? hi : lo) = mid;
  }
  focal((lo + hi) / 2);
  return 2 * std::atan(center_.x() * ifx_);
}

bool PerspectiveProjectBoundry::UpdateRotateThreshold() {
  if (!lens0_ || sourceLayout_ == 2) {
    reduceRotateThreshold();
    return false;
  }
  // The threshold is half the smallest spare angle between source and view, taken over the
  // diagonal, vertical and horizontal, since the spare angle is split between both sides. A source
  // 2.0 wide and a view 1.5 wide leave 0.25 radians. The result is negative when the view is wider
  // than the source on one of them.
  const double HS = lens0_->getHorizonalFov(), VS = lens0_->getVerticalFov();
  rotateThreshold_ = 0.5 * std::min({fov0_ * kViewPi / 180 * 1.02 - 2 * std::atan(center_.norm() * ifx_),
                                     VS - 2 * std::atan(center_.y() * ifx_), HS - 2 * std::atan(center_.x() * ifx_)});
  maxRotateThreshold_ = kQuarterPi;
  return true;
}

// ---- Panini ----

namespace internal {

// The order of the fields is the record format; LoadIgnoreHeader must read them in the same order.
bool PaniniProjection::Achive(ArchiveOut& out) const {
  out << std::string("PaniniProjection") << width << height << cx << cy << hfov << vfov << d << fx << fy << ifx
      << ify;
  return true;
}

bool PaniniProjection::load(ArchiveIn& in) {
  if (!readViewName(in, "PaniniProjection")) return false;
  return LoadIgnoreHeader(in);
}

// Expects the name to have been consumed already, as load does.
bool PaniniProjection::LoadIgnoreHeader(ArchiveIn& in) {
  in >> width >> height >> cx >> cy >> hfov >> vfov >> d >> fx >> fy >> ifx >> ify;
  return true;
}

bool StereographicProjection::achive(ProjectBoundry::Out& out) const {
  // Each focal length is followed by its inverse, unlike in the Panini record; load depends on
  // this order.
  out << std::string("StereographicProjection") << fx << ifx << fy << ify << d << center;
  return true;
}

bool StereographicProjection::load(ProjectBoundry::In& in) {
  if (!readViewName(in, "StereographicProjection")) return false;
  in >> fx >> ifx >> fy >> ify >> d >> center;
  return true;
}

}  // namespace internal

void PaniniProjectBoundry::setFov(double hfov) {
  const double d = view_.d;
  // k is the plane coordinate of the horizontal image edge. For d = 0 and 90 degrees it is 1, as
  // in a pinhole view; for d = 1 and 180 degrees it is 2. The divisor reaches zero at cos(hfov/2)
  // = -d, the limit GetMaxValidDstFov stays below.
  const double k = (d + 1) * std::sin(hfov / 2) / (d + std::cos(hfov / 2));
  double lon = 0, lat = 0;
  // The top edge lies at k * height / width on the plane, so width and height must be current
  // before this call. Its latitude is half the vertical field of view.
  internal::PaniniProjection::PaniniGeneralToSphere(lon, lat, 0, k * view_.height / view_.width, d);
  view_.vfov = 2 * lat;
  view_.hfov = hfov;
  view_.fx = view_.fy = view_.cx / k;
  view_.ifx = view_.ify = k / view_.cx;
}

// Takes d, the horizontal field of view, width and height. A false result comes from the threshold
// step, for a missing first lens or source layout 2; the view itself is still set up.
bool PaniniProjectBoundry::setDestParameters(const Eigen::VectorXd& params) {
  view_.d = params[0];
  view_.width = static_cast<int32_t>(params[2]);
  view_.height = static_cast<int32_t>(params[3]);
  view_.cx = view_.width / 2 - 0.5;
  view_.cy = view_.height / 2 - 0.5;
  setFov(params[1]);
  const bool result = UpdateRotateThreshold();
  UpdateMaxResidentBoundry();
  sourceCenter_ = lens0_ ? lens0_->getCenter() : Eigen::Vector2d::Zero();
  destCenter_ = {view_.cx, view_.cy};
  return result;
}

void PaniniProjectBoundry::updateDestFov(double hfov) {
  // setFov takes the aspect ratio from width and height, so they are rebuilt from the center
  // first.
  view_.width = 2 * view_.cx + 1;
  view_.height = 2 * view_.cy + 1;
  setFov(hfov);
}

bool PaniniProjectBoundry::setDestFov(double hfov) {
  updateDestFov(hfov);
  const bool result = UpdateRotateThreshold();
  UpdateMaxResidentBoundry();
  return result;
}

Eigen::Vector2d PaniniProjectBoundry::GetDestinateResolution() const {
  return {2 * view_.cx + 1, 2 * view_.cy + 1};
}

// Leaves dir untouched when the plane point has no sphere point, which is how DestBackProject ends
// up returning NaN.
bool PaniniProjectBoundry::backDir(const Eigen::Vector2d& p, Eigen::Vector3d& dir) const {
  double lon = 0, lat = 0;
  if (!internal::PaniniProjection::PaniniGeneralToSphere(lon, lat, (p.x() - view_.cx) * view_.ifx,
                                                         (p.y() - view_.cy) * view_.ify, view_.d))
    return false;
  dir = {std::sin(lon) * std::cos(lat), std::sin(lat), std::cos(lon) * std::cos(lat)};
  if (dir.squaredNorm() > 0) dir /= dir.norm();
  return true;
}

bool PaniniProjectBoundry::project(const Eigen::Vector3d& direction, Eigen::Vector2d& p) const {
  Eigen::Vector3d v = direction;
  if (v.squaredNorm() > 0) v /= v.norm();
  // Equals asin(y), with the clamp keeping a rounding overshoot out of acos. Latitudes beyond
  // about 88 degrees are refused next, so the division by c, the cosine of the latitude, never
  // nears zero.
  const double lat = std::acos(std::clamp(-v.y(), -1.0, 1.0)) - kViewPi / 2;
  if (std::abs(lat) > 1.53588974175501) return false;
  const double c = std::sin(kViewPi / 2 + lat);
  const double lon = std::atan2(v.x() / c, v.z() / c);
  double px = 0, py = 0;
  if (!internal::PaniniProjection::PaniniGeneralToPlane(lon, lat, px, py, view_.d)) return false;
  p = {view_.fx * px + view_.cx, view_.fy * py + view_.cy};
  return true;
}

Eigen::Vector3d PaniniProjectBoundry::DestBackProject(const Eigen::Vector2d& p) const {
  Eigen::Vector3d dir = Eigen::Vector3d::Constant(std::numeric_limits<double>::quiet_NaN());
  backDir(p, dir);
  return dir;
}

Eigen::Vector2d PaniniProjectBoundry::DestProject(const Eigen::Vector3d& dir) const {
  // A direction that cannot be projected leaves p at NaN, so callers can detect it without a
  // status.
  Eigen::Vector2d p = Eigen::Vector2d::Constant(std::numeric_limits<double>::quiet_NaN());
  project(dir, p);
  return p;
}

bool PaniniProjectBoundry::BackMapPoint(const Eigen::Vector2d& dst, Eigen::Vector2d& src,
                                        const Eigen::Quaterniond& q) const {
  Eigen::Vector3d e;
  // On either failure src is not written.
  if (!lens0_ || !backDir(dst, e)) return false;
  return lens0_->Project(rotateBy(chain(lens0Rotation_, q), e), src);
}

bool PaniniProjectBoundry::BackMapPoint1(const Eigen::Vector2d& dst, Eigen::Vector2d& src,
                                         const Eigen::Quaterniond& q) const {
  Eigen::Vector3d e;
  if (!lens1_ || !backDir(dst, e)) return false;
  return lens1_->Project(rotateBy(chain(lens1Rotation_, q), e), src);
}

bool PaniniProjectBoundry::MapPoint(const Eigen::Vector2d& src, Eigen::Vector2d& dst,
                                    const Eigen::Quaterniond& q) const {
  if (!lens0_) return false;
  Eigen::Vector3d s;
  if (!lens0_->BackProject(src, s)) return false;
  return project(rotateBy(conjugateOf(chain(lens0Rotation_, q)), s), dst);
}

std::pair<double, double> PaniniProjectBoundry::GetDestinateFov() const {
  return {view_.hfov * kViewRadToDeg, view_.vfov * kViewRadToDeg};
}

double PaniniProjectBoundry::GetDestinateDiagFov() const {
  double lon = 0, lat = 0;
  // The corner distance is laid along the horizontal axis, so twice the resulting longitude stands
  // for the diagonal angle.
  internal::PaniniProjection::PaniniGeneralToSphere(lon, lat, std::hypot(view_.cx, view_.cy) * view_.ifx, 0,
                                                    view_.d);
  return 2 * lon * kViewRadToDeg;
}

// acos(-d) is the half angle at which the projection's divisor vanishes, and 5 degrees are held
// back from it. d = 0 gives 175 and d = 0.5 gives 235; d above 1 gives NaN.
double PaniniProjectBoundry::GetMaxValidDstFov() const { return 2 * std::acos(-view_.d) * kViewRadToDeg - 5; }

// Changes the focal lengths only. The stored hfov and vfov keep their former values until setFov
// runs, so after a search they need not describe the current focal length.
void PaniniProjectBoundry::focal(double half) {
  view_.fx = view_.fy = view_.cx * std::tan(kViewPi / 2 - half);
  view_.ifx = view_.ify = 1.0 / view_.fx;
}

namespace {

// Bisects the focal length between the half angles lo and hi so that the
// view ends on the last focal length for which good() holds.
template <typename Focal, typename Good>
void searchFocal(double lo, double hi, Focal focal, Good good) {
  // A larger half angle means a shorter focal length and a wider view. If even the narrowest one
  // fails, the view stays there and the caller gets no sign of it.
  focal(lo);
  if (!good()) return;
  focal(hi);
  if (good()) return;
  // lo is good and hi is not throughout. Seven halvings cut the range to 1/128, for instance 0.64
  // radians to 0.005.
  for (int i = 0; i < 7; ++i) {
    const double mid = (lo + hi) / 2;
    focal(mid);
    (good() ? lo : hi) = mid;
  }
  focal((lo + hi) / 2);
  // The last midpoint has not been tested in the loop, so it falls back to lo, which has.
  if (!good()) focal(lo);
}

}  // namespace

double PaniniProjectBoundry::GetMaxHFovWithBoundry(const Eigen::Quaterniond& q, double minFov, double maxFov) {
  searchFocal(hp(minFov, view_.d), hp(maxFov, view_.d), [this](double h) { focal(h); },
              [&] { return !checkIfOutOfBoundry(q); });
  // The horizontal field of view the final focal length shows.
  double lon = 0, lat = 0;
  internal::PaniniProjection::PaniniGeneralToSphere(lon, lat, view_.cx * view_.ifx, 0, view_.d);
  return 2 * lon;
}

double PaniniProjectBoundry::getMaxAvailableFovOf360GravityCalib() const {
  // The search overwrites focal lengths, so it runs on a copy and this view stays unchanged.
  PaniniProjectBoundry probe(*this);
  // tan(pi/2) is huge but finite in floating point, so this makes an almost zero field of view. If
  // that already fails, no wider view is tried and 0 is returned.
  probe.focal(0);
  if (!probe.if360GravityCalibAvailable()) return 0.0;
  searchFocal(0, hp(hfov0_ * kViewPi / 180, view_.d), [&probe](double h) { probe.focal(h); },
              [&probe] { return probe.if360GravityCalibAvailable(); });
  double lon = 0, lat = 0;
  internal::PaniniProjection::PaniniGeneralToSphere(lon, lat, probe.view_.cx * probe.view_.ifx, 0, view_.d);
  return 2 * lon;
}

namespace {

// The threshold of a Panini or stereographic view from its horizontal,
// vertical and diagonal angles.
template <typename Boundary>
double viewThreshold(const Boundary& b, const std::shared_ptr<GeometryWrapperBase>& lens,
                     const Eigen::Quaterniond& lensRotation, double nominalDeg, double hd, double vd, double dd) {
  const Eigen::Vector2d s = b.GetSourceResolution(), dres = b.GetDestinateResolution();
  const double HS = lens->getHorizonalFov(), VS = lens->getVerticalFov();
  if (s.x() != s.y() || std::isnan(s.x()) || std::isnan(s.y())) {
    // When one image is wide and the other tall, the axes swap: a 3840x2160 source with a
    // 1080x1920 view compares the view's horizontal angle with the lens's vertical one. NaN sizes
    // compare false and take the unswapped form.
    const bool crossed = (s.x() > s.y() && dres.x() < dres.y()) || (s.x() < s.y() && dres.y() < dres.x());
    return crossed ? 0.5 * std::min(VS - hd, HS - vd) : 0.5 * std::min(VS - vd, HS - hd);
  }
  Eigen::Matrix3d m = lensRotation.toRotationMatrix();
  // Snaps a mounting near a multiple of a right angle to exactly that turn: a 10 degree tilt has
  // entries 0.985 and 0.174, which become 1 and 0. The inverse turn then carries the x and y axes
  // over for the probes.
  for (int i = 0; i < 9; ++i) m.data()[i] = std::round(m.data()[i]);
  const Eigen::Quaterniond qs(m);
  const Eigen::Vector3d g1 = rotateBy(conjugateOf(qs), {1, 0, 0}), g2 = rotateBy(conjugateOf(qs), {0, 1, 0});
  // Both senses of both axes are probed because the margin may differ by side; the smallest one
  // counts.
  double t = b.CalcAnisotropicRotateThreshold(-g1, 0, kQuarterPi);
  t = std::min(t, b.CalcAnisotropicRotateThreshold(g1, 0, kQuarterPi));
  t = std::min(t, b.CalcAnisotropicRotateThreshold(-g2, 0, kQuarterPi));
  t = std::min(t, b.CalcAnisotropicRotateThreshold(g2, 0, kQuarterPi));
  return std::min({t, 0.5 * (HS - hd), 0.5 * (VS - vd), 0.5 * (nominalDeg * kViewPi / 180 * 0.985 - dd)});
}

}  // namespace

bool PaniniProjectBoundry::UpdateRotateThreshold() {
  if (!lens0_ || sourceLayout_ == 2) {
    reduceRotateThreshold();
    return false;
  }
  // This layout takes a fixed tiny threshold, without looking at the view or lens angles.
  if (sourceLayout_ == 4) {
    rotateThreshold_ = 1e-6;
    maxRotateThreshold_ = kQuarterPi;
    return true;
  }
  double lon = 0, lat = 0;
  internal::PaniniProjection::PaniniGeneralToSphere(lon, lat, std::hypot(view_.cx, view_.cy) / view_.fx, 0,
                                                    view_.d);
  // Uses the stored hfov and vfov, so setFov must have run for the current view first.
  rotateThreshold_ = viewThreshold(*this, lens0_, lens0Rotation_, fov0_, view_.hfov, view_.vfov, 2 * lon);
  maxRotateThreshold_ = kQuarterPi;
  return true;
}

bool PaniniProjectBoundry::achive(Out& out) const {
  out << std::string("PaniniProjectBoundry");
  // The record is written whole, but one whose base has no lens cannot be
  // read back, and saying so is left to the result.
  const bool base = ProjectBoundry::achive(out);
  return view_.Achive(out) && base;
}

bool PaniniProjectBoundry::load(In& in) {
  if (!readViewName(in, "PaniniProjectBoundry")) return false;
  return loadIgnoreHeader(in);
}

// For a caller that has already consumed the outer name. The nested view record carries its own
// name, which view_.load checks; if the base fails, view_ is not read.
bool PaniniProjectBoundry::loadIgnoreHeader(In& in) {
  if (!ProjectBoundry::load(in)) return false;
  return view_.load(in);
}

// ---- stereographic ----

double StereoscopicProjectBoundry::angle(double r) const {
  const double a = std::atan(r);
  return a + std::asin(std::clamp(proj_.d * std::sin(a), -1.0, 1.0));
}

void StereoscopicProjectBoundry::setFov(double hfov) {
  const double d = proj_.d, cx = proj_.center.x(), cy = proj_.center.y();
  // The factor 1 + d cancels, leaving cx * (d + cos) / sin, the same focal length that
  // focal(hp(hfov, d)) gives. For d = 1 and 180 degrees it equals cx.
  proj_.fx = (1 + d) * cx / ((1 + d) * std::sin(hfov / 2) / (d + std::cos(hfov / 2)));
  const double phi = std::atan2(cy, proj_.fx);
  const double tv = phi + std::asin(d * std::sin(phi));
  // As tv is the vertical half angle under fx, fy matches fx up to rounding. A center y of zero
  // would divide zero by zero, so fx is used instead.
  proj_.fy = 2 * tv > 0 ? (1 + d) * cy / ((1 + d) * std::sin(tv) / (d + std::cos(tv))) : proj_.fx;
  proj_.ifx = 1.0 / proj_.fx;
  proj_.ify = 1.0 / proj_.fy;
}

bool StereoscopicProjectBoundry::setDestParameters(const Eigen::VectorXd& params) {
  // d and the center must be in place before setFov, which reads both.
  proj_.d = params[0];
  const double w = static_cast<int32_t>(params[2]), h = static_cast<int32_t>(params[3]);
  proj_.center = {w / 2 - 0.5, h / 2 - 0.5};
  setFov(params[1]);
  const bool result = UpdateRotateThreshold();
  UpdateMaxResidentBoundry();
  sourceCenter_ = lens0_ ? lens0_->getCenter() : Eigen::Vector2d::Zero();
  destCenter_ = proj_.center;
  return result;
}

void StereoscopicProjectBoundry::updateDestFov(double hfov) { setFov(hfov); }

bool StereoscopicProjectBoundry::setDestFov(double hfov) {
  setFov(hfov);
  const bool result = UpdateRotateThreshold();
  UpdateMaxResidentBoundry();
  return result;
}

Eigen::Vector2d StereoscopicProjectBoundry::GetDestinateResolution() const {
  return {2 * proj_.center.x() + 1, 2 * proj_.center.y() + 1};
}

Eigen::Vector3d StereoscopicProjectBoundry::DestBackProject(const Eigen::Vector2d& p) const {
  const double a = (p.x() - proj_.center.x()) * proj_.ifx, b = (p.y() - proj_.center.y()) * proj_.ify;
  const double r2 = a * a + b * b, d = proj_.d;
  // Solves a = x / (d + z) on the unit sphere, with the result scaled so that x and y are a and b.
  // For d = 1 and r2 = 1, t is 0, a ray at 90 degrees; for d = 0, t is 1, the pinhole case. With d
  // from 0 to 1 the root is real for any r2.
  const double t = 1 - d * (r2 + 1) / (d + std::sqrt(1 - (d * d - 1) * r2));
  return Eigen::Vector3d(a, b, t) / std::sqrt(t * t + r2);
}

Eigen::Vector2d StereoscopicProjectBoundry::DestProject(const Eigen::Vector3d& v) const {
  // Directions on the axis go straight to the center, which also avoids a zero divisor for d = 1
  // and a ray pointing straight back. Multiplying d by the norm lets v have any length.
  if (v.x() * v.x() + v.y() * v.y() > 0) {
    const double k = 1.0 / (proj_.d * v.norm() + v.z());
    return {proj_.fx * v.x() * k + proj_.center.x(), proj_.fy * v.y() * k + proj_.center.y()};
  }
  return proj_.center;
}

bool StereoscopicProjectBoundry::BackMapPoint(const Eigen::Vector2d& dst, Eigen::Vector2d& src,
                                              const Eigen::Quaterniond& q) const {
  if (!lens0_) return false;
  return lens0_->Project(rotateBy(chain(lens0Rotation_, q), DestBackProject(dst)), src);
}

bool StereoscopicProjectBoundry::BackMapPoint1(const Eigen::Vector2d& dst, Eigen::Vector2d& src,
                                               const Eigen::Quaterniond& q) const {
  if (!lens1_) return false;
  return lens1_->Project(rotateBy(chain(lens1Rotation_, q), DestBackProject(dst)), src);
}

bool StereoscopicProjectBoundry::MapPoint(const Eigen::Vector2d& src, Eigen::Vector2d& dst,
                                          const Eigen::Quaterniond& q) const {
  if (!lens0_) return false;
  Eigen::Vector3d s;
  if (!lens0_->BackProject(src, s)) return false;
  dst = DestProject(rotateBy(conjugateOf(chain(lens0Rotation_, q)), s));
  return true;
}

std::pair<double, double> StereoscopicProjectBoundry::GetDestinateFov() const {
  return {2 * angle(proj_.center.x() * proj_.ifx) * kViewRadToDeg, 2 * angle(proj_.center.y() * proj_.ifx) * kViewRadToDeg};
}

double StereoscopicProjectBoundry::GetDestinateDiagFov() const {
  return 2 * angle(proj_.center.norm() * proj_.ifx) * kViewRadToDeg;
}

double StereoscopicProjectBoundry::GetMaxValidDstFov() const { return 2 * std::acos(-proj_.d) * kViewRadToDeg - 5; }

void StereoscopicProjectBoundry::focal(double half) {
  proj_.fx = proj_.fy = proj_.center.x() * std::tan(kViewPi / 2 - half);
  proj_.ifx = proj_.ify = 1.0 / proj_.fx;
}

double StereoscopicProjectBoundry::GetMaxHFovWithBoundry(const Eigen::Quaterniond& q, double minFov,
                                                         double maxFov) {
  searchFocal(hp(minFov, proj_.d), hp(maxFov, proj_.d), [this](double h) { focal(h); },
              [&] { return !checkIfOutOfBoundry(q); });
  // The angle is recomputed from the final focal length, so it reflects the narrowest tried view
  // even when that one failed the test.
  return 2 * angle(proj_.center.x() * proj_.ifx);
}

double StereoscopicProjectBoundry::getMaxAvailableFovOf360GravityCalib() const {
  StereoscopicProjectBoundry probe(*this);
  probe.focal(0);
  if (!probe.if360GravityCalibAvailable()) return 0.0;
  searchFocal(0, hp(hfov0_ * kViewPi / 180, proj_.d), [&probe](double h) { probe.focal(h); },
              [&probe] { return probe.if360GravityCalibAvailable(); });
  return 2 * probe.angle(probe.proj_.center.x() * probe.proj_.ifx);
}

bool StereoscopicProjectBoundry::UpdateRotateThreshold() {
  if (!lens0_ || sourceLayout_ == 2) {
    reduceRotateThreshold();
    return false;
  }
  if (sourceLayout_ == 4) {
    rotateThreshold_ = 1e-6;
    maxRotateThreshold_ = kQuarterPi;
    return true;
  }
  const double cx = proj_.center.x(), cy = proj_.center.y();
  // The angles are derived from ifx on the spot, as this view stores none; the focal length must
  // therefore be set beforehand.
  rotateThreshold_ = viewThreshold(*this, lens0_, lens0Rotation_, fov0_, 2 * angle(cx * proj_.ifx),
                                   2 * angle(cy * proj_.ifx), 2 * angle(proj_.center.norm() * proj_.ifx));
  maxRotateThreshold_ = kQuarterPi;
  return true;
}

bool StereoscopicProjectBoundry::achive(Out& out) const {
  out << std::string("StereoscopicProjectBoundry");
  const bool base = ProjectBoundry::achive(out);
  // The projection is written before base is looked at, so the record is complete even when the
  // base reports false.
  return proj_.achive(out) && base;
}

bool StereoscopicProjectBoundry::load(In& in) {
  if (!readViewName(in, "StereoscopicProjectBoundry")) return false;
  return loadIgnoreHeader(in);
}

bool StereoscopicProjectBoundry::loadIgnoreHeader(In& in) {
  // The base record comes first, in the order achive wrote it; if it fails, proj_ keeps its
  // values.
  if (!ProjectBoundry::load(in)) return false;
  return proj_.load(in);
}

}  // namespace crv
