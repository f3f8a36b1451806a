/*
 * Decides whether a rotated output view still finds valid source image, and searches for a
 * rotation or angle that does. setOffsetString, setSourceParameters or loading must first supply
 * the lens, its field angles and its valid radius. Queries map a few points of the output frame
 * back into the source, with one orientation or one that varies along the source, and test them
 * against the frame and the lens circle. The checkIfOutOfBoundry forms only fill a Check for
 * runCheck. Searches use those checks or GetProjectAreaOffBoundry; some stop at areaTolerance_,
 * which UpdateMaxResidentBoundry or loading sets.
 */
#include "filter/ProjectBoundry.h"

#include "filter/FilterUtils.h"

#include <algorithm>
#include <cmath>

namespace crv {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRadToDeg = 57.29577951308232;

// q applied to p without normalising q first.
Eigen::Vector3d turn(const Eigen::Quaterniond& q, const Eigen::Vector3d& p) {
  const Eigen::Vector3d e = q.vec();
  const Eigen::Vector3d t = 2.0 * e.cross(p);
  return p + q.w() * t + e.cross(t);
}

// Equals the inverse only for a unit quaternion.
Eigen::Quaterniond conj(const Eigen::Quaterniond& q) { return Eigen::Quaterniond(q.w(), -q.x(), -q.y(), -q.z()); }

// The angle is in radians and n must have length 1, otherwise the result is not a unit quaternion.
Eigen::Quaterniond axisAngle(double a, const Eigen::Vector3d& n) {
  const Eigen::Vector3d v = n * std::sin(a / 2.0);
  return Eigen::Quaterniond(std::cos(a / 2.0), v.x(), v.y(), v.z());
}

// The rotation with every matrix element rounded to the nearest integer:
// the axis-aligned rotation closest to a lens mounting.
Eigen::Quaterniond snapped(const Eigen::Quaterniond& q) {
  Eigen::Matrix3d m = q.toRotationMatrix();
  // A mounting tilted by 10 degrees has elements near 0.98 and 0.17, which become 1 and 0, so the
  // tilt disappears.
  for (int i = 0; i < 9; ++i) m.data()[i] = std::round(m.data()[i]);
  return Eigen::Quaterniond(m);
}

// Classifies a rotation by where it sends the y axis: 0 for +x, 1 for +y, 2 for -x, 3 for -y, and
// 4 when z dominates. The identity gives 1. A tie between x and y falls to the x classes.
int offsetRotationClass(const Eigen::Matrix3d& r) {
  const Eigen::Vector3d v = r * Eigen::Vector3d(0, 1, 0);
  if (std::abs(v.z()) > std::max(std::abs(v.x()), std::abs(v.y()))) return 4;
  if (std::abs(v.y()) > std::abs(v.x())) return v.y() > 0 ? 1 : 3;
  return v.x() > 0 ? 0 : 2;
}

// Looks at the low byte only, so higher bits in the lens type do not affect the factor.
double radiusFactor(int lensType) {
  const int low = lensType & 0xff;
  if (low == 78 || low == 79) return 0.95;
  if (low == 41) return 0.93;
  return 1.0;
}

// Reads a length-prefixed string and compares it. The stream has moved past the name even on a
// mismatch, so a failed read cannot simply be retried. A length of 0 or less reads as an empty
// name.
bool readName(ProjectBoundry::In& in, const std::string& expected) {
  int32_t len = 0;
  in >> len;
  std::string name;
  if (len > 0) in.read(name, static_cast<unsigned>(len));
  return name == expected;
}

// Sample points of the output frame. Set 0 lies on the outermost pixels, sets 1 to 3 one pixel
// inside. Set 2 adds the quarter points of each side to the eight of set 1. Set 3 has the same
// eight points as set 1, but in order around the frame from the top left corner.
std::vector<Eigen::Vector2d> pointSet(int set, const Eigen::Vector2d& res) {
  const double W = res.x(), H = res.y();
  const double mx = (W - 1) / 2, my = (H - 1) / 2;
  if (set == 0)
    return {{0, 0}, {mx, 0}, {W - 1, 0}, {0, my}, {W - 1, my}, {0, H - 1}, {mx, H - 1}, {W - 1, H - 1}};
  std::vector<Eigen::Vector2d> p{{1, 1},      {mx, 1},      {W - 2, 1},     {1, my},
                                 {W - 2, my}, {1, H - 2},   {mx, H - 2},    {W - 2, H - 2}};
  if (set == 2) {
    const double qx = (W - 1) / 4, qy = (H - 1) / 4;
    p.insert(p.end(), {{qx, 1}, {3 * qx, 1}, {1, qy}, {W - 2, qy}, {1, 3 * qy}, {W - 2, 3 * qy}, {qx, H - 2},
                       {3 * qx, H - 2}});
  }
  if (set == 3)
    p = {{1, 1}, {mx, 1}, {W - 2, 1}, {W - 2, my}, {W - 2, H - 2}, {mx, H - 2}, {1, H - 2}, {1, my}};
  return p;
}

}  // namespace

// What a boundary check maps, how it tests the points and what else it
// demands of them.
struct ProjectBoundry::Check {
  int set = 0;  // 0 border eight, 1 inset eight, 2 inset sixteen
  // `strict` chooses between the test with an inward margin and the one that tolerates a few
  // pixels outside. `fallback` lets the second lens supply a point that the first cannot. `row`
  // and `span` switch on the limits below, which are ignored otherwise.
  bool strict = true, fallback = true, row = false, span = false;
  double maxRow = 0, ratio = 1;
  Eigen::Vector2d maxSpan = Eigen::Vector2d::Zero();
  // Selects the mapping: false uses q alone, true uses q1, q2, t0, lt, mode and f.
  bool rs = false;
  Eigen::Quaterniond q = Eigen::Quaterniond::Identity();
  Eigen::Quaterniond q1 = Eigen::Quaterniond::Identity(), q2 = Eigen::Quaterniond::Identity();
  double t0 = 0, lt = 0;
  SweepMode mode = SweepMode::HORIZONTAL;
  // Borrowed, not owned: it must be set when rs is true, and the function has to outlive the
  // runCheck call.
  const OrientationFunction* f = nullptr;
};

std::shared_ptr<ProjectBoundry> ProjectBoundry::create(eProjectType type) {
  switch (type) {
    case STEREOSCOPIC: return std::make_shared<StereoscopicProjectBoundry>();
    case PERSPECTIVE: return std::make_shared<PerspectiveProjectBoundry>();
    case PANINI: return std::make_shared<PaniniProjectBoundry>();
  }
  // A value outside the enum gives an empty pointer, which callers have to test for.
  return {};
}

ProjectBoundry::ProjectBoundry() = default;

ProjectBoundry::ProjectBoundry(std::shared_ptr<ProjectBoundry> other) {
  // Copies the state held by this base class only. The two centres are then cleared, so they do
  // not carry over from the source; an empty pointer leaves the defaults.
  if (other) *this = *other;
  sourceCenter_ = Eigen::Vector2d::Zero();
  destCenter_ = Eigen::Vector2d::Zero();
}

ProjectBoundry::~ProjectBoundry() = default;

double ProjectBoundry::GetProjectDistance() { return 0.0; }
// In degrees, as GetMaxHorizonFovGivenRoll compares it with the lens angle before converting to
// radians.
double ProjectBoundry::GetMaxValidDstFov() const { return 175.0; }

Eigen::Quaterniond ProjectBoundry::chain(const Eigen::Quaterniond& lens, const Eigen::Quaterniond& q) const {
  // Read from right to left: undo the axis-aligned mounting, apply the roll, turn to the render
  // centre, apply the requested rotation q, then go into the given lens's frame. Quaternion
  // products do not commute, so the order is fixed.
  return lens * q * renderCenterRotation_ * rollRotation_ * conj(snappedRotation_);
}

void ProjectBoundry::reduceRotateThreshold() {
  // Each update that cannot measure the view narrows the threshold again.
  rotateThreshold_ = getMinimalRotateThreshold();
}

bool ProjectBoundry::setOffsetString(const std::string& offset, bool withOffsetRotation) {
  CorvanaLens::CameraParamsList P;
  CorvanaLens::OffsetParser::Parse(offset, P);
  const Eigen::Index n = P.size();
  if (n < 1) return false;  // nothing to set up from; the boundary stays as it was
  // A copy, because the split layout below changes its rotation and builds the lens again from it.
  CorvanaLens::CameraParams p0 = P[0];
  const double w = p0.width, h = p0.height, cx = p0.center.x(), cy = p0.center.y();
  // A lens centre more than a quarter of the width or height away from the middle marks a split
  // image, layout 4. For w = 3840, cx = 900 is 1020 off and counts as split; cx = 960 is exactly a
  // quarter off and does not.
  sourceLayout_ = (w < 4 * std::abs(cx - w / 2) || h < 4 * std::abs(cy - h / 2)) ? 4 : 1;
  lens0Rotation_ = Eigen::Quaterniond(p0.rotation);
  snappedRotation_ = snapped(lens0Rotation_);
  offsetRotate_ = withOffsetRotation ? offsetRotationClass(lens0Rotation_.toRotationMatrix()) : 0;
  lens0_ = GeometryWrapperBase::create(GeometryWrapperBase::fromCameraParams(p0), p0.model_type);
  // A false from here on comes after members have been overwritten, so the earlier setup is no
  // longer available to fall back on.
  if (!lens0_) return false;
  fov0_ = CorvanaLens::GetFov(p0.lens_type);
  // Opens the lens model to the full circle, so that the angles at the image edges can be measured
  // without a limit cutting them off.
  lens0_->setMaxValidFov(2 * kPi);
  // getFovFromRadius gives the half angle at half the image height in radians; doubling and
  // converting gives the full angle in degrees.
  vfov0_ = 2 * lens0_->getFovFromRadius(h * 0.5) * kRadToDeg;
  hfov0_ = 2 * lens0_->getFovFromRadius(w * 0.5) * kRadToDeg;
  const double k = radiusFactor(p0.lens_type);
  // The radius is measured at the nominal half angle itself, so before the
  // split layout limits the lens to that angle (the limit excludes it).
  validRadius0_ = k * lens0_->getRadiusFromFov(fov0_ * kPi / 180 * 0.5);
  if (sourceLayout_ == 4) lens0_->setMaxValidFov(fov0_ * kPi / 180);
  renderCenterRotation_ = getQuaternionToRenderCenter(lens0_, lens0Rotation_);
  if (sourceLayout_ == 4) {
    if (n < 2) return false;
    // Negating the x and y columns is a half turn about the lens's own z axis, and the matrix
    // stays a proper rotation. snappedRotation_ was taken before this and keeps the unturned
    // mounting.
    p0.rotation = p0.rotation * Eigen::Vector3d(-1, -1, 1).asDiagonal();
    lens0Rotation_ = Eigen::Quaterniond(p0.rotation);
    lens0_ = GeometryWrapperBase::create(GeometryWrapperBase::fromCameraParams(p0), p0.model_type);
    const CorvanaLens::CameraParams& p1 = P[1];
    lens1Rotation_ = Eigen::Quaterniond(p1.rotation);
    lens1_ = GeometryWrapperBase::create(GeometryWrapperBase::fromCameraParams(p1), p1.model_type);
    if (!lens1_) return false;
    fov1_ = CorvanaLens::GetFov(p1.lens_type);
    lens1_->setMaxValidFov(2 * kPi);
    // Measured before the next line limits the lens, for the same reason as with the first lens.
    // The radius factor k is the one of the first lens type.
    validRadius1_ = k * lens1_->getRadiusFromFov(fov1_ * kPi / 180 * 0.5);
    lens1_->setMaxValidFov(fov1_ * kPi / 180);
    vfov1_ = 2 * lens1_->getFovFromRadius(p1.height * 0.5) * kRadToDeg;
    hfov1_ = 2 * lens1_->getFovFromRadius(p1.width * 0.5) * kRadToDeg;
    // The sign tells whether the first lens centre lies more than a quarter of the height below
    // the middle. It picks the direction of a quarter turn about y, which replaces the render
    // centre found above.
    const double s = 4 * (cy - h / 2) > h ? 1.0 : -1.0;
    renderCenterRotation_ = Eigen::Quaterniond(std::sqrt(0.5), 0, s * std::sqrt(0.5), 0);
  }
  // Without the flag the output is turned by a further half turn about z, which is what the
  // quaternion (0, 0, 0, 1) stands for.
  outputRotation_ = outputRotationFlag_ != 0 ? renderCenterRotation_
                                             : renderCenterRotation_ * Eigen::Quaterniond(0, 0, 0, 1);
  if (sourceLayout_ == 4) return true;
  // Two lenses in an unsplit image stay at layout 1 if CheckIf3DCamera accepts them and become
  // layout 2 otherwise. More than two also set layout 2 but return false.
  if (n == 2) {
    if (!CheckIf3DCamera(P)) sourceLayout_ = 2;
    return true;
  }
  if (n > 2) {
    sourceLayout_ = 2;
    return false;
  }
  return true;
}

// Gives the class that setOffsetString would store with its rotation option on, without touching
// any member. A string without lenses returns 0, which is also the class for +x.
int ProjectBoundry::checkOffsetRotate(const std::string& offset) {
  CorvanaLens::CameraParamsList P;
  CorvanaLens::OffsetParser::Parse(offset, P);
  if (P.size() < 1) return 0;
  return offsetRotationClass(Eigen::Quaterniond(P[0].rotation).toRotationMatrix());
}

// Sets up a single lens directly from its parameters. Unlike setOffsetString it applies no radius
// factor, leaves the lens open to the full circle and marks the layout as 0. The members of the
// second lens are not touched.
bool ProjectBoundry::setSourceParameters(const CorvanaLens::CameraParams& p) {
  lens0Rotation_ = Eigen::Quaterniond(p.rotation);
  snappedRotation_ = snapped(lens0Rotation_);
  lens0_ = GeometryWrapperBase::create(GeometryWrapperBase::fromCameraParams(p), p.model_type);
  if (!lens0_) return false;
  fov0_ = CorvanaLens::GetFov(p.lens_type);
  lens0_->setMaxValidFov(2 * kPi);
  vfov0_ = 2 * lens0_->getFovFromRadius(p.height * 0.5) * kRadToDeg;
  hfov0_ = 2 * lens0_->getFovFromRadius(p.width * 0.5) * kRadToDeg;
  validRadius0_ = lens0_->getRadiusFromFov(fov0_ * kPi / 180 * 0.5);
  renderCenterRotation_ = getQuaternionToRenderCenter(lens0_, lens0Rotation_);
  outputRotation_ = outputRotationFlag_ != 0 ? renderCenterRotation_
                                             : renderCenterRotation_ * Eigen::Quaterniond(0, 0, 0, 1);
  sourceLayout_ = 0;
  return true;
}

Eigen::Vector2d ProjectBoundry::GetSourceResolution() const {
  return lens0_ ? lens0_->getResolution() : Eigen::Vector2d::Zero();
}

Eigen::Quaterniond ProjectBoundry::GetRefinedQuaternionWithinIsotropicBoundry(const Eigen::Quaterniond&) const {
  return Eigen::Quaterniond::Identity();
}

double ProjectBoundry::GetRoll() const {
  const double x = rollRotation_.x(), w = rollRotation_.w();
  // The identity (x = 0, w = 1) reads as -2*pi, the same angle as 0.
  return x > 0 ? 2 * std::atan2(x, w) : 2 * std::atan2(-x, -w);
}

// The margin is a share of the longer image side and applies to all four edges; the lens circle
// gets none. A NaN coordinate fails the comparisons and counts as outside.
bool ProjectBoundry::isStrictInSourceImage(const Eigen::Vector2d& p) const {
  if (!lens0_) return false;
  const Eigen::Vector2d r = lens0_->getResolution();
  const double m = marginRatio_ * std::max(r.x(), r.y());
  return p.x() >= m && p.x() <= r.x() - m && p.y() >= m && p.y() <= r.y() - m &&
         (p - lens0_->getCenter()).norm() <= validRadius0_;
}

bool ProjectBoundry::isStrictInSourceImage1(const Eigen::Vector2d& p) const {
  if (!lens1_) return false;
  const Eigen::Vector2d r = lens1_->getResolution();
  const double m = marginRatio_ * std::max(r.x(), r.y());
  return p.x() >= m && p.x() <= r.x() - m && p.y() >= m && p.y() <= r.y() - m &&
         (p - lens1_->getCenter()).norm() <= validRadius1_;
}

// The tolerant form: up to 5 pixels beyond the frame or the lens circle still count as inside.
bool ProjectBoundry::isInSourceImage(const Eigen::Vector2d& p) const {
  if (!lens0_) return false;
  const Eigen::Vector2d r = lens0_->getResolution();
  return (p - lens0_->getCenter()).norm() < validRadius0_ + 5 && p.x() > -5 && p.x() < r.x() + 5 && p.y() > -5 &&
         p.y() < r.y() + 5;
}

bool ProjectBoundry::isInSourceImage1(const Eigen::Vector2d& p) const {
  if (!lens1_) return false;
  const Eigen::Vector2d r = lens1_->getResolution();
  return (p - lens1_->getCenter()).norm() < validRadius1_ + 5 && p.x() > -5 && p.x() < r.x() + 5 && p.y() > -5 &&
         p.y() < r.y() + 5;
}

Eigen::Vector2d ProjectBoundry::GetProposedCropSize(double pitch, double yaw, int) const {
  const Eigen::Quaterniond S = snapped(lens0Rotation_);
  // Carries the pitch axis through the snapped mounting, so that the turn is about the matching
  // axis of the mounted lens. The yaw below is treated the same way.
  const Eigen::Quaterniond qp = conj(S) * axisAngle(pitch, {1, 0, 0}) * S;
  const Eigen::Quaterniond qy = conj(S) * axisAngle(yaw, {0, 1, 0}) * S;
  const Eigen::Vector2d d = GetDestinateResolution();
  Eigen::Vector2d a = Eigen::Vector2d::Zero(), b = Eigen::Vector2d::Zero();
  // Pitch is measured at the middle of the top edge and yaw at the middle of the right edge, where
  // each has its main effect on the height and on the width.
  BackMapPoint({(d.x() - 1) / 2, 0}, a, qp);
  BackMapPoint({d.x() - 1, (d.y() - 1) / 2}, b, qy);
  const Eigen::Vector2d s = GetSourceResolution();
  // Twice the distance from the source centre, rounded up. With a source width of 4000 the centre
  // is 1999.5, so a right edge mapped to 2999.5 asks for a width of 2000.
  return {std::ceil(2 * (b.x() - (s.x() - 1) / 2)), std::ceil(2 * ((s.y() - 1) / 2 - a.y()))};
}

double ProjectBoundry::GetMaxHorizonFovGivenRoll(double roll) {
  const Eigen::Quaterniond S = snapped(lens0Rotation_);
  const Eigen::Quaterniond q = conj(S) * axisAngle(roll, {0, 0, 1}) * S;
  // The smaller of the lens angle and the output limit, both in degrees, is the upper end of the
  // search and is handed over in radians.
  const double m = std::min(fov0_, GetMaxValidDstFov());
  return GetMaxHFovWithBoundry(q, 0, m * kPi / 180);
}

// ---- checks and clearance ----

bool ProjectBoundry::RSBackMapPoint(const Eigen::Vector2d& dst, double t0, double lt, SweepMode mode,
                                    Eigen::Vector2d& src, const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2,
                                    const OrientationFunction& f) const {
  if (!lens0_) return false;
  const Eigen::Vector2d r = lens0_->getResolution();
  Eigen::Vector2d s = src;
  // The first pass uses the fixed guess q1, only to learn which source column or row the point
  // falls on. That position gives the time, and the second pass maps the point again with the
  // orientation of that time.
  const bool ok = BackMapPoint(dst, s, q1);
  const double c = mode == SweepMode::HORIZONTAL ? s.x() : s.y();
  const double L = mode == SweepMode::HORIZONTAL ? r.x() : r.y();
  // t0 belongs to the middle of the source. With L = 1080, a sweep of 20 and c = 810, the time is
  // t0 + 270 * 20 / 1080 = t0 + 5. The correction is applied once, not repeated until it settles.
  const Eigen::Quaterniond qt = f((c - L / 2) * lt + t0) * q2;
  const bool result = ok && BackMapPoint(dst, s, qt);
  // Written on failure as well, so a caller must look at the return value before using the
  // position.
  src = s;
  return result;
}

// The same two passes as RSBackMapPoint, but with the size and mapping of the second lens.
bool ProjectBoundry::RSBackMapPoint1(const Eigen::Vector2d& dst, double t0, double lt, SweepMode mode,
                                     Eigen::Vector2d& src, const Eigen::Quaterniond& q1,
                                     const Eigen::Quaterniond& q2, const OrientationFunction& f) const {
  if (!lens1_) return false;
  const Eigen::Vector2d r = lens1_->getResolution();
  Eigen::Vector2d s = src;
  const bool ok = BackMapPoint1(dst, s, q1);
  const double c = mode == SweepMode::HORIZONTAL ? s.x() : s.y();
  const double L = mode == SweepMode::HORIZONTAL ? r.x() : r.y();
  const Eigen::Quaterniond qt = f((c - L / 2) * lt + t0) * q2;
  const bool result = ok && BackMapPoint1(dst, s, qt);
  src = s;
  return result;
}

double ProjectBoundry::lineTime(double sweep, SweepMode mode) const {
  const Eigen::Vector2d r = GetSourceResolution();
  // Time per source column or row. Without a first lens the size is 0 and the quotient is not
  // finite; RSBackMapPoint returns false before using it.
  return sweep / (mode == SweepMode::HORIZONTAL ? r.x() : r.y());
}

// Returns true as soon as one point fails. A point must land inside the first lens image or, if
// fallback allows, inside the second. Points taken from the second lens skip the row and span
// limits, which are in first-lens pixels.
bool ProjectBoundry::runCheck(const Check& c) const {
  const std::vector<Eigen::Vector2d> pts = pointSet(c.set, GetDestinateResolution());
  Eigen::Vector2d lo(std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity());
  Eigen::Vector2d hi = -lo;
  for (const Eigen::Vector2d& P : pts) {
    Eigen::Vector2d s = Eigen::Vector2d::Zero();
    const bool ok0 = c.rs ? RSBackMapPoint(P, c.t0, c.lt, c.mode, s, c.q1, c.q2, *c.f) : BackMapPoint(P, s, c.q);
    bool in0 = ok0 && lens0_ && (c.strict ? isStrictInSourceImage(s) : isInSourceImage(s));
    if (!in0) {
      if (!c.fallback || !lens1_) return true;
      Eigen::Vector2d s1 = Eigen::Vector2d::Zero();
      const bool ok1 =
          c.rs ? RSBackMapPoint1(P, c.t0, c.lt, c.mode, s1, c.q1, c.q2, *c.f) : BackMapPoint1(P, s1, c.q);
      if (!(ok1 && (c.strict ? isStrictInSourceImage1(s1) : isInSourceImage1(s1)))) return true;
      continue;
    }
    // Compares the source row with the row that plain scaling about the two centres would give.
    // With ratio 2, both centres at 540, output row 400 and source row 480, the offset is 480 -
    // 200 - 270 = 10, so maxRow must exceed 10. The negated form also rejects a NaN.
    if (c.row && !(c.maxRow > std::abs(s.y() - P.y() / c.ratio - (sourceCenter_.y() - destCenter_.y() / c.ratio))))
      return true;
    lo = lo.cwiseMin(s);
    hi = hi.cwiseMax(s);
  }
  // The extent of the mapped points is known only after the loop, so this limit comes last.
  if (c.span && (hi.x() - lo.x() > c.maxSpan.x() || hi.y() - lo.y() > c.maxSpan.y())) return true;
  return false;
}

// One orientation for the whole image, strict limits, border points, and the second lens allowed.
bool ProjectBoundry::checkIfOutOfBoundry(const Eigen::Quaterniond& q) const {
  Check c;
  c.q = q;
  return runCheck(c);
}

bool ProjectBoundry::checkIfOutOfBoundry(const Eigen::Quaterniond& q, double maxRowOffset, double scaleRatio) const {
  Check c;
  c.q = q;
  // The row limit refers to the first lens image, so the second lens may not stand in for a
  // failing point.
  c.fallback = false;
  c.row = true;
  c.maxRow = maxRowOffset;
  c.ratio = scaleRatio;
  return runCheck(c);
}

// Limits how far apart the mapped points may lie in the source, per axis in pixels; first lens
// only.
bool ProjectBoundry::checkIfOutOfBoundry(const Eigen::Quaterniond& q, const Eigen::Vector2d& maxSpan) const {
  Check c;
  c.q = q;
  c.fallback = false;
  c.span = true;
  c.maxSpan = maxSpan;
  return runCheck(c);
}

bool ProjectBoundry::checkIfOutOfBoundry(const Eigen::Quaterniond& q, const Eigen::Vector2d& maxSpan,
                                         double maxRowOffset, double scaleRatio) const {
  Check c;
  c.q = q;
  c.fallback = false;
  c.span = true;
  c.maxSpan = maxSpan;
  c.row = true;
  c.maxRow = maxRowOffset;
  c.ratio = scaleRatio;
  return runCheck(c);
}

// Each source line gets its own orientation. Only fA follows the time of the line; fB is read once
// at t0 and held. The test is the tolerant one on the inset points, and the second lens may help.
bool ProjectBoundry::checkIfOutOfBoundry(double t0, double sweep, SweepMode mode, const OrientationFunction& fA,
                                         const OrientationFunction& fB) const {
  Check c;
  c.set = 1;
  c.strict = false;
  c.rs = true;
  c.mode = mode;
  c.t0 = t0;
  c.lt = lineTime(sweep, mode);
  const Eigen::Quaterniond qA = fA(t0), qB = fB(t0);
  c.q1 = qA * qB;
  c.q2 = qB;
  c.f = &fA;
  return runCheck(c);
}

bool ProjectBoundry::checkIfOutOfBoundry(double maxRowOffset, double scaleRatio, double t0, double sweep,
                                         SweepMode mode, const OrientationFunction& fA,
                                         const OrientationFunction& fB) const {
  Check c;
  c.set = 1;
  c.strict = false;
  c.fallback = false;
  c.row = true;
  c.maxRow = maxRowOffset;
  c.ratio = scaleRatio;
  c.rs = true;
  c.mode = mode;
  c.t0 = t0;
  c.lt = lineTime(sweep, mode);
  const Eigen::Quaterniond qA = fA(t0), qB = fB(t0);
  // The orientation at t0, used as the first guess for finding the line of each point.
  c.q1 = qA * qB;
  c.q2 = qB;
  c.f = &fA;
  return runCheck(c);
}

bool ProjectBoundry::checkIfOutOfBoundry(const Eigen::Vector2d& maxSpan, double t0, double sweep, SweepMode mode,
                                         const OrientationFunction& fA, const OrientationFunction& fB) const {
  Check c;
  c.set = 1;
  c.strict = false;
  c.fallback = false;
  c.span = true;
  c.maxSpan = maxSpan;
  c.rs = true;
  c.mode = mode;
  c.t0 = t0;
  c.lt = lineTime(sweep, mode);
  const Eigen::Quaterniond qA = fA(t0), qB = fB(t0);
  c.q1 = qA * qB;
  c.q2 = qB;
  c.f = &fA;
  return runCheck(c);
}

// Applies the span and the row limit together; a point that fails the image test ends the check
// before either matters.
bool ProjectBoundry::checkIfOutOfBoundry(const Eigen::Vector2d& maxSpan, double maxRowOffset, double scaleRatio,
                                         double t0, double sweep, SweepMode mode, const OrientationFunction& fA,
                                         const OrientationFunction& fB) const {
  Check c;
  c.set = 1;
  c.strict = false;
  c.fallback = false;
  c.span = true;
  c.maxSpan = maxSpan;
  c.row = true;
  c.maxRow = maxRowOffset;
  c.ratio = scaleRatio;
  c.rs = true;
  c.mode = mode;
  c.t0 = t0;
  c.lt = lineTime(sweep, mode);
  const Eigen::Quaterniond qA = fA(t0), qB = fB(t0);
  c.q1 = qA * qB;
  c.q2 = qB;
  c.f = &fA;
  return runCheck(c);
}

// The caller supplies the first guess as qA * qB instead of having it read from f at t0. qB is
// only read, although it is passed by non-const reference. Strict limits on eight inset points.
bool ProjectBoundry::checkIfOutOfBoundry(const Eigen::Quaterniond& qA, Eigen::Quaterniond& qB, double t0,
                                         double sweep, SweepMode mode, const OrientationFunction& f) const {
  Check c;
  c.set = 1;
  c.rs = true;
  c.mode = mode;
  c.t0 = t0;
  c.lt = lineTime(sweep, mode);
  c.q1 = qA * qB;
  c.q2 = qB;
  c.f = &f;
  return runCheck(c);
}

// Tests sixteen points instead of eight, which also catches a side that leaves the image between
// its middle and a corner.
bool ProjectBoundry::checkIfOutOfBoundryStrict(const Eigen::Quaterniond& qA, Eigen::Quaterniond& qB, double t0,
                                               double sweep, SweepMode mode, const OrientationFunction& f) const {
  Check c;
  c.set = 2;
  c.rs = true;
  c.mode = mode;
  c.t0 = t0;
  c.lt = lineTime(sweep, mode);
  c.q1 = qA * qB;
  c.q2 = qB;
  c.f = &f;
  return runCheck(c);
}

// The same mapping with the tolerant limits, so it can accept an orientation that the two strict
// forms reject.
bool ProjectBoundry::checkIfOutOfBoundryFinal(const Eigen::Quaterniond& qA, Eigen::Quaterniond& qB, double t0,
                                              double sweep, SweepMode mode, const OrientationFunction& f) const {
  Check c;
  c.set = 1;
  c.strict = false;
  c.rs = true;
  c.mode = mode;
  c.t0 = t0;
  c.lt = lineTime(sweep, mode);
  c.q1 = qA * qB;
  c.q2 = qB;
  c.f = &f;
  return runCheck(c);
}

Eigen::Vector2d ProjectBoundry::GetProjectAreaOffBoundry(const Eigen::Quaterniond& q) const {
  const Eigen::Vector2d r = GetSourceResolution();
  // Clearance cannot exceed half the source size, so the search for the minimum starts there.
  Eigen::Vector2d g = r / 2;
  for (const Eigen::Vector2d& P : pointSet(0, GetDestinateResolution())) {
    Eigen::Vector2d s = Eigen::Vector2d::Zero();
    if (!BackMapPoint(P, s, q)) return Eigen::Vector2d::Zero();
    Eigen::Vector2d h = Eigen::Vector2d::Zero();
    if (lens0_) {
      const double d = validRadius0_ - (s - lens0_->getCenter()).norm();
      // The distance to the lens circle limits both axes, the distance to the frame only its own;
      // outside, the values turn negative. In a 2000 x 1000 source with centre (1000, 500) and
      // radius 1200, the point (1900, 500) has 300 to the circle and 100 to the right edge, which
      // gives (100, 300).
      h = {std::min(d, std::min(r.x() - s.x(), s.x())), std::min(d, std::min(r.y() - s.y(), s.y()))};
    }
    g = g.cwiseMin(h);
  }
  return g;
}

Eigen::Vector2d ProjectBoundry::GetProjectAreaOffBoundry(const Eigen::Quaterniond& base,
                                                         const Eigen::Quaterniond& first, double t0, double sweep,
                                                         SweepMode mode, const OrientationFunction& f) const {
  const Eigen::Vector2d r = GetSourceResolution();
  const double lt = lineTime(sweep, mode);
  Eigen::Vector2d g = r / 2;
  for (const Eigen::Vector2d& P : pointSet(0, GetDestinateResolution())) {
    Eigen::Vector2d s = Eigen::Vector2d::Zero();
    // One unmapped point makes the whole clearance zero. The same return covers a missing lens, so
    // lens0_ can be used below.
    if (!RSBackMapPoint(P, t0, lt, mode, s, first, base, f)) return Eigen::Vector2d::Zero();
    const double d = validRadius0_ - (s - lens0_->getCenter()).norm();
    g = g.cwiseMin(Eigen::Vector2d(std::min(d, std::min(r.x() - s.x(), s.x())),
                                   std::min(d, std::min(r.y() - s.y(), s.y()))));
  }
  return g;
}

void ProjectBoundry::UpdateMaxResidentBoundry() {
  const Eigen::Vector2d a = GetProjectAreaOffBoundry(Eigen::Quaterniond::Identity());
  maxResidentBoundry_ = a;
  // Ties the stopping width of the bisections to the unrotated clearance: 500 pixels give 0.05. It
  // has to be updated after a change of lens or output view, or the searches stop at a width from
  // the old setup.
  areaTolerance_ = 1e-4 * std::max(a.x(), a.y());
}

std::vector<Eigen::Vector2d> ProjectBoundry::GetBoundryPoints(double t0, double sweep, SweepMode mode,
                                                              const OrientationFunction& fA,
                                                              const OrientationFunction& fB) const {
  const double lt = lineTime(sweep, mode);
  const Eigen::Quaterniond qA = fA(t0), qB = fB(t0);
  std::vector<Eigen::Vector2d> out;
  for (const Eigen::Vector2d& P : pointSet(3, GetDestinateResolution())) {
    Eigen::Vector2d s = Eigen::Vector2d::Zero();
    RSBackMapPoint(P, t0, lt, mode, s, qA * qB, qB, fA);
    // Added even when the mapping failed, so that the result keeps eight entries in order around
    // the frame.
    out.push_back(s);
  }
  return out;
}

void ProjectBoundry::CalculateBackMapBoundry(int n, std::vector<Eigen::Vector2d>& out, double t0, double sweep,
                                             SweepMode mode, const OrientationFunction& fA,
                                             const OrientationFunction& fB) {
  const Eigen::Vector2d d = GetDestinateResolution();
  std::vector<Eigen::Vector2d> pts;
  if (n > 0) {
    // n counts points per side with both corners, so it must be at least 2 or 0. A width of 1921
    // with n = 5 gives steps of 480. Corners appear twice, once for each side they belong to.
    const double sx = (d.x() - 1) / (n - 1), sy = (d.y() - 1) / (n - 1);
    for (int i = 0; i < n; ++i) pts.emplace_back(0, i * sy);
    for (int i = 0; i < n; ++i) pts.emplace_back(i * sx, 0);
    for (int i = 0; i < n; ++i) pts.emplace_back(d.x() - 1, i * sy);
    for (int i = 0; i < n; ++i) pts.emplace_back(i * sx, d.y() - 1);
  }
  const double lt = lineTime(sweep, mode);
  const Eigen::Quaterniond qA = fA(t0), qB = fB(t0);
  out.clear();
  for (const Eigen::Vector2d& P : pts) {
    Eigen::Vector2d s = Eigen::Vector2d::Zero();
    // The marker (-1, -1) keeps `out` aligned with the points: left, top, right, then bottom, n
    // each.
    out.push_back(RSBackMapPoint(P, t0, lt, mode, s, qA * qB, qB, fA) ? s : Eigen::Vector2d(-1, -1));
  }
}

void ProjectBoundry::calSrcBordrInDst(const OrientationFunction& fA, const OrientationFunction& fB, int n, double t,
                                      std::vector<double>& radii, std::vector<Eigen::Vector2d>& dst) const {
  radii.clear();
  dst.clear();
  if (!lens0_) return;  // no lens image, no border
  const Eigen::Vector2d r = lens0_->getResolution();
  const double Ws = r.x(), Hs = r.y();
  Eigen::Quaterniond q = fA(t) * fB(t);
  if (q.norm() > 0) q.coeffs() /= q.norm();
  std::vector<Eigen::Vector2d> src{{0, 0}, {0, Hs - 1}, {Ws - 1, 0}, {Ws - 1, Hs - 1}};
  if (n >= 8) {
    // Four corners come first and the rest is shared equally by the four sides. n = 12 gives g = 2
    // and 12 points; n = 14 gives the same 12, as the remainder is dropped.
    const int g = (n - 4) / 4;
    for (int i = 1; i <= g; ++i) {
      const double y = i * Hs / (g + 1), x = i * Ws / (g + 1);
      src.insert(src.end(), {{0, y}, {Ws - 1, y}, {x, 0}, {x, Hs - 1}});
    }
  }
  dst.assign(src.size(), Eigen::Vector2d::Zero());
  const Eigen::Vector2d c = lens0_->getCenter();
  for (size_t i = 0; i < src.size(); ++i) {
    MapPoint(src[i], dst[i], q);
    // radii[i] and dst[i] belong to the same border point; the radius is measured in the source,
    // before the mapping.
    radii.push_back((src[i] - c).norm());
  }
}

// Finds an angle up to which a turn about the axis stays in bounds. A lower end already out is
// returned as it is. The answer comes from the side that tested as inside, to within 1/256 of the
// bracket: about 0.35 degrees for 90.
double ProjectBoundry::CalcAnisotropicRotateThreshold(const Eigen::Vector3d& axis, double lo, double hi) const {
  auto out = [&](double a) { return checkIfOutOfBoundry(axisAngle(a, axis)); };
  if (lo >= hi) return hi;
  if (out(lo)) return lo;
  double f = lo, g = hi;
  if (!out(hi)) {
    const double step = (hi - lo) / 8;
    bool found = false;
    // An upper end in bounds does not prove the range clear, so seven inner angles are sampled
    // from the top down. The first one found out becomes the upper end of the bisection; if none
    // is out, hi stands.
    for (double h = hi - step; h > lo; h -= step) {
      if (out(h)) {
        found = true;
        g = h;
        break;
      }
    }
    if (!found || hi - g < 1e-4) return hi;
  }
  // Keeps f in bounds and g out of bounds in every round, which is why f can be returned without
  // another check.
  for (int i = 0; i < 8; ++i) {
    const double m = (f + g) / 2;
    if (out(m))
      g = m;
    else
      f = m;
  }
  return f;
}

bool ProjectBoundry::if360GravityCalibAvailable() const {
  const Eigen::Vector3d g = turn(conj(snapped(lens0Rotation_)), Eigen::Vector3d(0, 0, 1));
  // Steps of a quarter degree up to 90 degrees about the z axis carried into the snapped mounting.
  // One failing step is enough to refuse.
  for (double x = 0; x <= kPi / 2; x += 0.004363323129985824)
    if (checkIfOutOfBoundry(axisAngle(x, g))) return false;
  return true;
}

bool ProjectBoundry::if360GravityCalibAvailable2() const {
  const Eigen::Vector3d g = turn(conj(snapped(lens0Rotation_)), Eigen::Vector3d(0, 0, 1));
  // Covers 45 degrees with far fewer checks. The search returns the upper end itself when it finds
  // nothing out; any bisected result lies at least 1/256 of the range below it, well beyond 1e-5.
  return std::abs(CalcAnisotropicRotateThreshold(g, 0, kPi / 4) - kPi / 4) < 1e-5;
}

// Returns the highest sampled angle that is out of bounds, or hi when none is. Neither end is
// tested itself, and an empty or reversed range returns hi at once.
double ProjectBoundry::checkIfInMonoBoundry(double lo, double hi, const Eigen::Vector3d& axis) const {
  const double step = (hi - lo) / 8;
  if (step > 0)
    for (double h = hi - step; h > lo; h -= step)
      if (checkIfOutOfBoundry(axisAngle(h, axis))) return h;
  return hi;
}

double ProjectBoundry::GetRefinedRotAngleWithinBoundryByDirection(const Eigen::Quaterniond& q,
                                                                  const Eigen::Vector3d& dir) const {
  auto area = [&](double x) { return GetProjectAreaOffBoundry(q * axisAngle(x, dir)).minCoeff(); };
  const double tol = areaTolerance_;
  if (area(0) < 0) return 0;
  // The arctangent is half the turn that q already has about dir, so F is what remains up to 80
  // degrees in total. With 30 degrees already used, F = 2 * (40 - 15) = 50 degrees. dir must be a
  // unit vector.
  const double F = 2 * (0.6981317007977318 - std::atan2(q.vec().dot(dir), q.w()));
  // Already beyond the total limit: the negative angle leads back to it, without a look at the
  // image border.
  if (F < 0) return F;
  if (area(F) > 0) return F;
  double lo = 0, hi = F, m = 0, a = 0;
  for (int i = 0; i < 20; ++i) {
    m = (lo + hi) / 2;
    a = area(m);
    (a > 0 ? lo : hi) = m;
    if (std::abs(a) <= tol) break;
  }
  // The last midpoint is used if it is inside or misses by less than the tolerance; otherwise the
  // last angle known to be inside.
  return a > -tol ? m : lo;
}

Eigen::Quaterniond ProjectBoundry::refineAlongAxis(const Eigen::Quaterniond& q0, double margin) const {
  const Eigen::Vector2d c = GetProjectAreaOffBoundry(q0);
  if (c.x() > margin && c.y() > margin) return q0;
  // With almost no rotation the axis cannot be determined, and dividing by its length would blow
  // up.
  if (q0.vec().norm() < 1e-7) return q0;
  Eigen::Quaterniond q = q0;
  // q and -q are the same rotation; a non-negative w picks the one that turns by at most 180
  // degrees.
  if (q.w() < 0) q.coeffs() = -q.coeffs();
  const double A = 2 * std::acos(std::min(1.0, q.w()));
  const Eigen::Vector3d n = q.vec() / q.vec().norm();
  // Turns from the identity towards q0 about its own axis. The bisection assumes that the identity
  // has enough clearance, because lo = 0 is never tested.
  auto area = [&](double x) { return GetProjectAreaOffBoundry(axisAngle(x, n)).minCoeff() - margin; };
  const double tol = areaTolerance_;
  double lo = 0, hi = A, m = 0, a = -std::numeric_limits<double>::infinity();
  for (int i = 0; i < 12; ++i) {
    m = (lo + hi) / 2;
    a = area(m);
    (a > 0 ? lo : hi) = m;
    if (std::abs(a) <= tol) break;
  }
  return axisAngle(a > -tol ? m : lo, n);
}

Eigen::Quaterniond ProjectBoundry::GetRefinedQuaternionWithinBoundry(const Eigen::Quaterniond& q) const {
  return refineAlongAxis(q, 0.0);
}

Eigen::Quaterniond ProjectBoundry::GetRefinedQuaternionWithinBoundry2(const Eigen::Quaterniond& q,
                                                                      double margin) const {
  return refineAlongAxis(q, margin);
}

Eigen::Quaterniond ProjectBoundry::RefineQuaternionAlongPitchAndYaw(const Eigen::Quaterniond& qCam,
                                                                    const Eigen::Quaterniond& qView,
                                                                    const Eigen::Vector3d& T, const Eigen::Vector3d& V) {
  // X is a turn applied on top of the view, and the view is judged relative to the camera.
  auto out = [&](const Eigen::Quaterniond& X) { return checkIfOutOfBoundry(conj(qCam) * X * qView); };
  Eigen::Vector3d u = turn(qView, V), t = T;
  if (u.norm() > 0) u /= u.norm();
  if (t.norm() > 0) t /= t.norm();
  const double dot = u.dot(t);
  Eigen::Quaterniond r;
  // For opposite directions the cross product vanishes and gives no axis. The last right singular
  // vector of the two rows is perpendicular to both and serves as the axis of the half turn.
  if (dot < -0.999999999999) {
    Eigen::Matrix<double, 2, 3> m;
    m.row(0) = u.transpose();
    m.row(1) = t.transpose();
    const Eigen::Vector3d axis = Eigen::JacobiSVD<Eigen::MatrixXd>(m, Eigen::ComputeFullV).matrixV().col(2);
    const double w2 = (1 + std::max(dot, -1.0)) / 2;
    const Eigen::Vector3d v = axis * std::sqrt(1 - w2);
    r = Eigen::Quaterniond(std::sqrt(w2), v.x(), v.y(), v.z());
  } else {
    // Shortest turn from u to t without trigonometry: s / 2 is the cosine of the half angle. For
    // perpendicular vectors s = 1.4142, so w = 0.7071, a turn of 90 degrees.
    const double s = std::sqrt(2 * (1 + dot));
    const Eigen::Vector3d v = u.cross(t) / s;
    r = Eigen::Quaterniond(s / 2, v.x(), v.y(), v.z());
  }
  if (r.vec().norm() <= 1e-9) return r * qView;
  const double A = r.w() >= 1 ? 0.0 : 2 * std::acos(r.w());
  const Eigen::Vector3d n = r.vec() / r.vec().norm();
  // The end point is tested first. If the full turn to the target is out of bounds, pitch and yaw
  // alone do not reach it and the roll search takes over from the turned view.
  if (out(axisAngle(A, n))) return RefineQuaternionAlongRoll(qCam, r * qView);
  // The target is in bounds here. If the present view is as well, it stays unchanged.
  if (!out(Eigen::Quaterniond::Identity())) return qView;
  double lo = 0, hi = A;
  for (int i = 0; i < 8; ++i) {
    const double m = (lo + hi) / 2;
    (out(axisAngle(m, n)) ? lo : hi) = m;
  }
  return axisAngle(hi, n) * qView;
}

Eigen::Quaterniond ProjectBoundry::RefineQuaternionAlongRoll(const Eigen::Quaterniond& qCam,
                                                             const Eigen::Quaterniond& qView) {
  Eigen::Quaterniond R = conj(qCam) * qView;
  if (R.w() < 0) R.coeffs() = -R.coeffs();
  if (R.vec().norm() <= 1e-9) return qCam;
  const double A = R.w() >= 1 ? 0.0 : 2 * std::acos(R.w());
  const Eigen::Vector3d n = R.vec() / R.vec().norm();
  // Nearest quarter turn. For A = 100 degrees that is 90, so Q = 10 and the search steps back by
  // 1.25 degrees. If 90 is out of bounds, the nearest half turn is 180, Q = -80, and the steps go
  // up by 10.
  const double S = std::round(A / (kPi / 2)) * kPi / 2;
  const double Q = !checkIfOutOfBoundry(axisAngle(S, n)) ? A - S : A - std::round(A / kPi) * kPi;
  for (int k = 1; k <= 8; ++k) {
    // Starts at k = 1, since RefineQuaternionAlongPitchAndYaw has already found the full angle A
    // out of bounds. The first angle in bounds wins, which is the one closest to the wanted view;
    // if none fits, the camera orientation is returned.
    const Eigen::Quaterniond C = axisAngle(A - k * Q / 8, n);
    if (!checkIfOutOfBoundry(C)) return qCam * C;
  }
  return qCam;
}

Eigen::Quaterniond ProjectBoundry::RefineQuaternionWithHorizonRectification(const Eigen::Quaterniond& a,
                                                                            const Eigen::Quaterniond& b,
                                                                            const Eigen::Quaterniond& c, double lo,
                                                                            double largest) const {
  Eigen::Quaterniond R = conj(a) * c;
  if (R.w() < 0) R.coeffs() = -R.coeffs();
  if (R.vec().norm() <= 1e-7) return c;
  const double A = R.w() >= 1 ? 0.0 : 2 * std::acos(R.w());
  const Eigen::Vector3d n = R.vec() / R.vec().norm();
  // Turns no further than `largest`, even if c is farther from a.
  const double theta = largest < A ? largest : A;
  // The check applies the turn to b while the result applies it to a, so the two orientations
  // share only the angle and the axis.
  if (!checkIfOutOfBoundry(b * axisAngle(theta, n))) return a * axisAngle(theta, n);
  double hi = theta;
  for (int i = 0; i < 8; ++i) {
    // lo comes from the caller and is not tested here. It must be an angle in bounds, because it
    // is returned unchanged if every midpoint is out.
    const double m = (lo + hi) / 2;
    (checkIfOutOfBoundry(b * axisAngle(m, n)) ? hi : lo) = m;
  }
  return a * axisAngle(lo, n);
}

bool ProjectBoundry::IfOutOfBdInCertainRotAngle() const {
  // True when the narrowest source angle exceeds the output diagonal by more than 1 percent: for a
  // diagonal of 100 degrees it must be above 101.
  return std::min({vfov0_, hfov0_, fov0_}) > 1.01 * GetDestinateDiagFov();
}

// ---- archive ----

bool ProjectBoundry::achive(Out& out) const {
  out << std::string("ProjectBoundry");
  // The name is already in the stream when this fails, so the partial record has to be dropped by
  // the caller.
  if (!lens0_ || !lens0_->achive(out)) return false;
  // Fields carry no tags: their order must match loadIgnoreHeader exactly, and a field added here
  // must be added there at the same place. The second lens and its angles are not part of the
  // record.
  out << reserved_ << lens0Rotation_ << snappedRotation_ << rollRotation_ << renderCenterRotation_ << fov0_
      << hfov0_ << vfov0_ << validRadius0_ << sourceLayout_ << areaTolerance_ << offsetRotate_ << outputRotation_
      << outputRotationFlag_ << maxResidentBoundry_ << rotateThreshold_ << maxRotateThreshold_ << sourceCenter_
      << destCenter_ << marginRatio_;
  return true;
}

bool ProjectBoundry::load(In& in) {
  if (!readName(in, "ProjectBoundry")) return false;
  // The qualified call reads this class's own fields, whatever a derived class does under the same
  // name.
  return ProjectBoundry::loadIgnoreHeader(in);
}

bool ProjectBoundry::loadIgnoreHeader(In& in) {
  // Replaces the current lens before anything is known to be readable, so a failed load leaves the
  // boundary without one. The second lens keeps whatever it held before.
  lens0_ = GeometryWrapperBase::create(in);
  if (!lens0_) return false;  // a record without its lens does not read back
  in >> reserved_ >> lens0Rotation_ >> snappedRotation_ >> rollRotation_ >> renderCenterRotation_ >> fov0_ >>
      hfov0_ >> vfov0_ >> validRadius0_ >> sourceLayout_ >> areaTolerance_ >> offsetRotate_ >> outputRotation_ >>
      outputRotationFlag_ >> maxResidentBoundry_ >> rotateThreshold_ >> maxRotateThreshold_ >> sourceCenter_ >>
      destCenter_ >> marginRatio_;
  return true;
}

}  // namespace crv
