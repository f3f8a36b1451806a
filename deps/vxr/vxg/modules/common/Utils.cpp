/*
 * Turns gyro and accelerometer samples, direction vectors and lens calibration strings into
 * rotations, view frames and fields of view, using Eigen for the algebra. The functions keep no
 * state between calls; results come back by value or through reference arguments. Samples pass
 * through AlignAxes first, then getMainAccelDirection finds the dominant direction and
 * mainRotationOf makes a rotation from it. refineOffsetWithIMUMeasure relies on
 * getOrientSensorFromCameraBody and getOffsetEulerAngle undoing each other, so those two must
 * change together.
 */
#include "common/Utils.h"

#include <Eigen/SVD>

#include <algorithm>
#include <array>
#include <cmath>
#include <sstream>
#include <cstdio>
#include <cstdlib>

namespace crv {

namespace {

// Sums the weighted outer products c * c^T and takes the dominant direction of the sum. The
// product is the same for c and -c, so opposite signs cannot cancel out; the sign of the result is
// therefore arbitrary too. Needs n of at least 1, as a zero matrix has no dominant direction.
template <typename Get>
Eigen::Quaterniond averageOfCoefficients(size_t n, Get get) {
  Eigen::Matrix4d M = Eigen::Matrix4d::Zero();
  for (size_t i = 0; i < n; ++i) {
    // Stays 1 for getters that ignore their second argument, which gives the plain average.
    double w = 1.0;
    // get may overwrite w, so it has to run in a statement of its own before w is used.
    const Eigen::Vector4d c = get(i, w);
    M += w * c * c.transpose();
  }
  // Singular values come sorted from largest to smallest, so column 0 of U belongs to the largest
  // one.
  Eigen::JacobiSVD<Eigen::Matrix4d, Eigen::ColPivHouseholderQRPreconditioner> svd(M, Eigen::ComputeFullU);
  const Eigen::Vector4d u = svd.matrixU().col(0);
  Eigen::Quaterniond q;
  // Eigen stores the coefficients as x, y, z, w, the same order the getters deliver, so no
  // reordering is needed.
  q.coeffs() = u;
  return q;
}

// One axis of an aligned vector: which incoming component, and its sign.
struct AxisPick {
  int from;
  int sign;
};
// The two sensors have separate picks because their axes can differ: in r0 the gyro picks are the
// negated acc picks, while in r1 both are the same.
struct AxisRow {
  std::array<AxisPick, 3> acc;
  std::array<AxisPick, 3> gyro;
};

constexpr AxisPick axisX{0, 1}, axisY{1, 1}, axisZ{2, 1}, axisNX{0, -1}, axisNY{1, -1}, axisNZ{2, -1};

// Several type codes share one row, and each row is named after the lowest code using it: type 14
// gets r0. The rows are static, so the pointer stays valid after return. An unlisted type gives
// nullptr, which AlignAxes takes as leave unchanged.
const AxisRow* alignRow(int type) {
  static const AxisRow r0{{axisNY, axisNZ, axisNX}, {axisY, axisZ, axisX}};
  static const AxisRow r1{{axisNZ, axisX, axisNY}, {axisNZ, axisX, axisNY}};
  static const AxisRow r2{{axisNZ, axisX, axisY}, {axisZ, axisNX, axisNY}};
  static const AxisRow r3{{axisX, axisY, axisNZ}, {axisNX, axisNY, axisZ}};
  static const AxisRow r4{{axisZ, axisNX, axisY}, {axisNZ, axisX, axisNY}};
  static const AxisRow r6{{axisNZ, axisNX, axisNY}, {axisZ, axisX, axisY}};
  static const AxisRow r7{{axisNZ, axisNY, axisX}, {axisZ, axisY, axisNX}};
  static const AxisRow r8{{axisZ, axisNY, axisNX}, {axisNZ, axisY, axisX}};
  static const AxisRow r9{{axisZ, axisX, axisNY}, {axisNZ, axisNX, axisY}};
  static const AxisRow r16{{axisNY, axisZ, axisX}, {axisY, axisNZ, axisNX}};
  static const AxisRow r19{{axisY, axisNZ, axisX}, {axisNY, axisZ, axisNX}};
  static const AxisRow r21{{axisY, axisNX, axisNZ}, {axisNY, axisX, axisZ}};
  static const AxisRow r25{{axisNY, axisX, axisNZ}, {axisY, axisNX, axisZ}};
  static const AxisRow r26{{axisY, axisZ, axisNX}, {axisNY, axisNZ, axisX}};
  static const AxisRow r30{{axisZ, axisY, axisX}, {axisNZ, axisNX, axisNY}};
  static const AxisRow r31{{axisNZ, axisNY, axisX}, {axisZ, axisX, axisNY}};
  static const AxisRow r36{{axisY, axisX, axisZ}, {axisNY, axisNX, axisNZ}};
  static const AxisRow r116{{axisZ, axisNY, axisX}, {axisZ, axisNY, axisX}};
  static const AxisRow r117{{axisZ, axisX, axisY}, {axisZ, axisY, axisX}};
  static const AxisRow r125{{axisNZ, axisY, axisX}, {axisNZ, axisY, axisX}};
  static const AxisRow r128{{axisNZ, axisX, axisNY}, {axisNZ, axisY, axisNX}};
  static const AxisRow r131{{axisNZ, axisY, axisNX}, {axisZ, axisNY, axisX}};
  static const AxisRow r132{{axisZ, axisNX, axisY}, {axisNZ, axisNX, axisNY}};
  static const AxisRow r139{{axisZ, axisY, axisNX}, {axisZ, axisY, axisNX}};
  static const AxisRow r140{{axisZ, axisY, axisX}, {axisNZ, axisNY, axisNX}};
  static const AxisRow r141{{axisZ, axisY, axisNX}, {axisNZ, axisNY, axisNX}};
  static const AxisRow r151{{axisNX, axisNY, axisNZ}, {axisX, axisY, axisZ}};
  switch (type) {
    case 0: case 14: case 17: case 28: case 34: case 146: return &r0;
    case 1: case 129: return &r1;
    case 2: case 18: case 23: case 50: case 127: return &r2;
    case 3: return &r3;
    case 4: case 32: case 119: return &r4;
    case 6: case 10: case 20: case 126: return &r6;
    case 7: case 156: return &r7;
    case 8: case 133: return &r8;
    case 9: case 38: return &r9;
    case 16: case 27: case 120: case 147: return &r16;
    case 19: case 145: return &r19;
    case 21: case 24: return &r21;
    case 25: case 33: case 37: return &r25;
    case 26: return &r26;
    case 30: return &r30;
    case 31: return &r31;
    case 36: return &r36;
    case 116: return &r116;
    case 117: return &r117;
    case 125: case 130: case 135: return &r125;
    case 128: return &r128;
    case 131: case 138: case 153: return &r131;
    case 132: case 136: return &r132;
    case 139: return &r139;
    case 140: return &r140;
    case 141: return &r141;
    case 151: return &r151;
    default: return nullptr;
  }
}

// Builds a new vector, so the caller can assign it back to the source without mixing old and new
// components. With the acc picks of r0, (1, 2, 3) becomes (-2, -3, -1).
Eigen::Vector3d pickAxes(const Eigen::Vector3d& v, const std::array<AxisPick, 3>& picks) {
  return {picks[0].sign * v[picks[0].from], picks[1].sign * v[picks[1].from],
          picks[2].sign * v[picks[2].from]};
}

}  // namespace

// Divides b by the rotation speed times c: a rate of length 2 with b = 1 and c = 500 gives 0.001.
// At or below 1e-8 the speed is replaced by 1e-8, which keeps the result finite at rest and
// continuous at the limit. c must not be zero.
double getMaxShutterTime(const Eigen::Vector3d& rate, double b, double c) {
  const double w = rate.norm();
  if (w > 1e-8) return b / (w * c);
  return b * 1e8 / c;
}

Eigen::Quaterniond averageQuaternions(QuaternionList& quaternions) {
  return averageOfCoefficients(quaternions.size(), [&](size_t i, double&) {
    return Eigen::Vector4d(quaternions[i].coeffs());
  });
}

Eigen::Quaterniond averageQuaternions(QuaternionList& quaternions, std::vector<double> weights) {
  // Quaternions without a weight of their own take no part.
  const size_t n = std::min(quaternions.size(), weights.size());
  // The weights need not add up to one, since a common positive factor scales the matrix but not
  // its singular vectors.
  return averageOfCoefficients(n, [&](size_t i, double& w) {
    w = weights[i];
    return Eigen::Vector4d(quaternions[i].coeffs());
  });
}

Eigen::Quaterniond averageQuaternions(
    Deque<Eigen::Quaterniond, Eigen::aligned_allocator<Eigen::Quaterniond>>& quaternions) {
  return averageOfCoefficients(quaternions.size(), [&](size_t i, double&) {
    return Eigen::Vector4d(quaternions[i].coeffs());
  });
}

// Shortest rotation that takes the direction of a onto that of b; FromTwoVectors normalises both,
// so their lengths do not matter.
void so3FromTwoVecN(const Eigen::Vector3d& a, const Eigen::Vector3d& b, Eigen::Matrix3d& R) {
  R = Eigen::Quaterniond::FromTwoVectors(a, b).toRotationMatrix();
}

// Rodrigues formula: mu is the unit axis k times the angle in radians. For example (0, 0, pi/2)
// turns x onto y. The zero vector has no axis to divide out, hence the separate identity branch.
void so3FromMu(const Eigen::Vector3d& mu, Eigen::Matrix3d& R) {
  const double theta = mu.norm();
  if (theta > 0.0) {
    const Eigen::Vector3d k = mu / theta;
    Eigen::Matrix3d K;
    toCrossMatrix(k, K);
    R = std::cos(theta) * Eigen::Matrix3d::Identity() + (1.0 - std::cos(theta)) * k * k.transpose() +
        std::sin(theta) * K;
  } else {
    R.setIdentity();
  }
}

// M * w equals the cross product v x w. The comma initialiser fills row by row.
void toCrossMatrix(const Eigen::Vector3d& v, Eigen::Matrix3d& M) {
  M << 0.0, -v.z(), v.y(), v.z(), 0.0, -v.x(), -v.y(), v.x(), 0.0;
}

// Half the angle goes into the quaternion: r = (0, 0, pi) gives w = 0 and z = 1, up to rounding.
void rotvec2Quaternion(const Eigen::Vector3d& r, Eigen::Quaterniond& q) {
  const double theta = r.norm();
  if (theta > 0.0) {
    const Eigen::Vector3d axis = std::sin(theta / 2.0) * r / theta;
    q = Eigen::Quaterniond(std::cos(theta / 2.0), axis.x(), axis.y(), axis.z());
  } else {
    q = Eigen::Quaterniond::Identity();
  }
}

void rotvec2Quaternion(const Eigen::Vector3d& r, Eigen::Quaterniond& q, Eigen::Matrix<double, 4, 3>& J) {
  rotvec2Quaternion(r, q);
  const double theta = r.norm();
  J.setZero();
  if (theta > 0.0) {
    const double s = std::sin(theta / 2.0);
    const double co = std::cos(theta / 2.0);
    for (int j = 0; j < 3; ++j) {
      // Derivative of w = cos(theta/2), using d theta / d r_j = r_j / theta.
      J(0, j) = -s * r[j] / (2.0 * theta);
      for (int a = 0; a < 3; ++a) {
        // Product rule on r_a * sin(theta/2) / theta: these two terms come from the change of
        // theta, and the diagonal term below from the change of r_a itself.
        J(a + 1, j) = co * r[a] * r[j] / (2.0 * theta * theta) - s * r[a] * r[j] / (theta * theta * theta);
        if (a == j) J(a + 1, j) += s / theta;
      }
    }
  } else {
    // Limit for theta going to 0, where sin(theta/2) / theta tends to 1/2 and the w row vanishes.
    J(1, 0) = J(2, 1) = J(3, 2) = 0.5;
  }
}

// Expects a unit quaternion. If rounding pushes w just above 1, acos returns NaN, the test on s
// fails and the result is the zero vector.
void quaternion2Rotvec(const Eigen::Quaterniond& q, Eigen::Vector3d& r) {
  const double alpha = std::acos(q.w());
  const double s = std::sin(alpha);
  if (s > 0.0) {
    double beta = 2.0 * alpha;
    // Takes the shorter way round, so q and -q give the same vector: an angle of 3*pi/2 becomes
    // -pi/2 about the same axis.
    if (beta > M_PI) beta -= 2.0 * M_PI;
    r = beta * Eigen::Vector3d(q.x(), q.y(), q.z()) / s;
  } else {
    r.setZero();
  }
}

void cvtRotvecToQuaternions(const Vector3dList& rotvecs, QuaternionList& quaternions) {
  quaternions.resize(rotvecs.size());
  for (size_t i = 0; i < rotvecs.size(); ++i) rotvec2Quaternion(rotvecs[i], quaternions[i]);
}

// Works in place and must run once per sample, because a second pass would permute the axes again.
// The alreadyAligned flags of the functions below exist for this reason.
void AlignAxes(Stabilizer::GyroData& sample, Stabilizer::GYROTYPE type) {
  const AxisRow* row = alignRow(type);
  if (!row) return;
  sample.acc = pickAxes(sample.acc, row->acc);
  sample.gyro = pickAxes(sample.gyro, row->gyro);
}

// Picks the axis with the largest magnitude, then its sign: (0, 0, -9.8) gives 5. Ties go to x
// before y before z, so (3, -3, 1) gives 0. The zero vector gives 1, because 0 is not greater than
// 0. A NaN component fails all three tests and ends in the final return.
int getFaceId(const Eigen::Vector3d& v) {
  const double ax = std::fabs(v.x()), ay = std::fabs(v.y()), az = std::fabs(v.z());
  if (ax >= ay && ax >= az) return v.x() > 0 ? 0 : 1;
  if (ay >= ax && ay >= az) return v.y() > 0 ? 2 : 3;
  if (az >= ax && az >= ay) return v.z() > 0 ? 4 : 5;
  return 0;
}

// Unit vector of a face number from getFaceId. Face 4 and numbers outside 0 to 5 share the
// default.
Eigen::Vector3d FaceAccel(int face) {
  switch (face) {
    case 0: return {1.0, 0.0, 0.0};
    case 1: return {-1.0, 0.0, 0.0};
    case 2: return {0.0, 1.0, 0.0};
    case 3: return {0.0, -1.0, 0.0};
    case 5: return {0.0, 0.0, -1.0};
    default: return {0.0, 0.0, 1.0};
  }
}

// Majority vote: each vector counts for its nearest face, and the mean over the winning face is
// returned, so vectors on other faces have no influence. The result is not normalised. Needs at
// least one vector, as the winning count is the divisor.
Eigen::Vector3d getMainAccelDirection(const Vector3dList& vectors) {
  struct Tally {
    int face;
    size_t count;
    Eigen::Vector3d sum;
  };
  std::vector<Tally> tallies;
  for (int f = 0; f < 6; ++f) tallies.push_back({f, 0, Eigen::Vector3d::Zero()});
  for (const auto& v : vectors) {
    // The face number can serve as index only while the tallies are still in face order, that is
    // before the sort.
    Tally& t = tallies[static_cast<size_t>(getFaceId(v))];
    ++t.count;
    t.sum += v;
  }
  // The stable sort lets the lower face number win when counts are equal.
  std::stable_sort(tallies.begin(), tallies.end(),
                   [](const Tally& a, const Tally& b) { return a.count > b.count; });
  return tallies[0].sum / static_cast<double>(tallies[0].count);
}

namespace {

// Takes the samples by value, so aligning them here leaves the caller's list untouched.
Eigen::Quaterniond mainRotationOf(GyroDataList samples, Stabilizer::GYROTYPE type, bool aligned) {
  Vector3dList accs;
  accs.reserve(samples.size());
  for (auto& s : samples) {
    if (!aligned) AlignAxes(s, type);
    accs.push_back(s.acc);
  }
  Eigen::Vector3d d = getMainAccelDirection(accs);
  if (d.norm() > 0.0) d.normalize();
  // Maps -Z onto the dominant direction: an average of (0, 0, -9.8) gives the identity.
  return Eigen::Quaterniond::FromTwoVectors(Eigen::Vector3d(0.0, 0.0, -1.0), d);
}

}  // namespace

Eigen::Quaterniond getMainRotation(const GyroDataList& samples, Stabilizer::GYROTYPE type,
                                   bool alreadyAligned) {
  return mainRotationOf(samples, type, alreadyAligned);
}

Eigen::Quaterniond getMainRotation(const GyroRawDataList& samples, Stabilizer::GYROTYPE type,
                                   bool alreadyAligned) {
  GyroDataList converted;
  converted.reserve(samples.size());
  for (const auto& raw : samples) converted.push_back(Stabilizer::toGyroData(raw));
  return mainRotationOf(converted, type, alreadyAligned);
}

// The pointer must come from the malloc family. It is reset through the reference, so a second
// call only frees a null pointer, which does nothing.
void freeBuffer(void*& p) {
  std::free(p);
  p = nullptr;
}

// ---- view frames and fields of view ----

namespace {

// Cross products no longer than this count as parallel vectors.
constexpr double kEpsilon = 2.220446049250313e-16;

// Returns a zero vector as it is, where a plain division would fill it with NaN.
Eigen::Vector3d normalisedOrZero(const Eigen::Vector3d& v) {
  const double n2 = v.squaredNorm();
  return n2 > 0.0 ? Eigen::Vector3d(v / std::sqrt(n2)) : v;
}

Eigen::Matrix3d rotZ(double a) {
  Eigen::Matrix3d R;
  const double c = std::cos(a), s = std::sin(a);
  R << c, -s, 0, s, c, 0, 0, 0, 1;
  return R;
}

// A positive angle turns z towards x, and so x towards -z; lookAtCentrVec depends on this sign for
// its pitch.
Eigen::Matrix3d rotY(double a) {
  Eigen::Matrix3d R;
  const double c = std::cos(a), s = std::sin(a);
  R << c, 0, s, 0, 1, 0, -s, 0, c;
  return R;
}

// axis must have unit length, since AngleAxis does not normalise it.
Eigen::Quaterniond axisQuat(double angle, const Eigen::Vector3d& axis) {
  return Eigen::Quaterniond(Eigen::AngleAxisd(angle, axis));
}

// The hint only fixes the roll about d0 and need not be perpendicular to it. With d0 = (-1, 0, 0)
// and hint = (0, 0, 1) the columns are -X, -Y and +Z. A hint parallel to d0 leaves columns 1 and 2
// zero, so callers choose one that is not.
Eigen::Matrix3d frameFromHint(const Eigen::Vector3d& d0, const Eigen::Vector3d& hint) {
  Eigen::Matrix3d R;
  const Eigen::Vector3d side = normalisedOrZero(hint.cross(d0));
  R.col(0) = d0;
  R.col(1) = side;
  R.col(2) = normalisedOrZero(d0.cross(side));
  return R;
}

}  // namespace

Eigen::Matrix3d lookAt(const Eigen::Vector3d& f, const Eigen::Vector3d& /*unused*/, const Eigen::Vector3d& up) {
  const Eigen::Vector3d d0 = normalisedOrZero(-f);
  Eigen::Vector3d hint = up;
  // When looking along up, the cross product would vanish. For d0 = up = +Z the small x shift
  // yields side -Y and third column +X.
  if (up.cross(d0).norm() <= kEpsilon) hint = up + Eigen::Vector3d(1e-6, 0.0, 0.0);
  return frameFromHint(d0, hint);
}

Eigen::Vector3d calcLeft(const Eigen::Vector3d& f, const Eigen::Vector3d& up) {
  return lookAt(f, f, up).col(1);
}

Eigen::Vector3d calcUp(const Eigen::Vector3d& f, const Eigen::Vector3d& up) {
  return lookAt(f, f, up).col(2);
}

Eigen::Matrix3d lookAtWithFixedLeft(const Eigen::Vector3d& f, const Eigen::Vector3d& left) {
  Eigen::Matrix3d R;
  const Eigen::Vector3d d0 = normalisedOrZero(-f);
  // Here the side vector is the given one and up follows from it. Crossing back with d0 removes
  // only the part of left along the view, so a unit left perpendicular to f is kept exactly.
  const Eigen::Vector3d up = normalisedOrZero(d0.cross(left));
  R.col(0) = d0;
  R.col(1) = normalisedOrZero(up.cross(d0));
  R.col(2) = up;
  return R;
}

Eigen::Matrix3d lookAt2(const Eigen::Vector3d& f, const Eigen::Vector3d& /*unused*/, const Eigen::Vector3d& up,
                        const Eigen::Vector3d& c, const Eigen::Vector3d& d, double x) {
  const Eigen::Vector3d d0 = normalisedOrZero(-f);
  Eigen::Vector3d hint;
  // The length of the cross product is the sine of the angle only if up, and d below, have unit
  // length.
  if (!(up.cross(d0).norm() < x)) {
    hint = up;
  } else if (!(d0.cross(d).norm() < x)) {
    // This product is perpendicular to d0 by construction, so it can never be parallel to it.
    hint = normalisedOrZero(d0.cross(d));
  } else {
    hint = normalisedOrZero(c);
  }
  return frameFromHint(d0, hint);
}

Eigen::Matrix3d lookAtCentrVec(Eigen::Vector3d& v, int withPitch) {
  const Eigen::Vector3d u = normalisedOrZero(v);
  // Subtracting pi makes column 0 point away from v: v = (1, 0, 0) gives an angle of -pi and
  // column 0 = -X, while v = (-1, 0, 0) gives the identity.
  const double azimuth = std::atan2(u.y(), u.x()) - M_PI;
  Eigen::Matrix3d R = azimuth == 0.0 ? Eigen::Matrix3d::Identity() : rotZ(azimuth);
  if (withPitch != 0) {
    // Equals asin(u.z). Multiplying rotY on the right tilts the already turned frame, so that
    // column 0 becomes exactly -u; without pitch the frame stays level.
    const double elevation = M_PI / 2.0 - std::acos(u.z());
    if (elevation != 0.0) R = R * rotY(elevation);
  }
  return R;
}

namespace {
// With keepA == 0 the part of a along a unit-length b is removed: a = (1, 0, 1) and b = (0, 0, 1)
// give (1, 0, 0). The frame built from it then has b as its third column.
Eigen::Vector3d centreDirection(const Eigen::Vector3d& a, const Eigen::Vector3d& b, int keepA) {
  Eigen::Vector3d w = a;
  if (keepA == 0) w = a - (a.dot(b) / b.norm()) * b;
  return normalisedOrZero(w);
}
}  // namespace

Eigen::Matrix3d lookAtCentrVec(const Eigen::Vector3d& a, const Eigen::Vector3d& b, int keepA) {
  const Eigen::Vector3d w = centreDirection(a, b, keepA);
  return lookAt(w, w, b);
}

Eigen::Matrix3d lookAtCentrVec2(const Eigen::Vector3d& a, const Eigen::Vector3d& b, const Eigen::Vector3d& c,
                                const Eigen::Vector3d& d, int keepA, double x) {
  const Eigen::Vector3d w = centreDirection(a, b, keepA);
  return lookAt2(w, w, b, c, d, x);
}

void rotYaw(double degrees, Eigen::Matrix3d& M) {
  // fmod keeps the sign, so -450 becomes -90 degrees. Reducing before the conversion to radians
  // keeps large angles accurate.
  const double phi = std::fmod(degrees, 360.0) * 0.017453292519943295;
  M = M * rotZ(phi);
}

// a and b must be unit vectors and not opposite, since y, the sine of their angle, is the divisor.
// For perpendicular vectors and t = 0.5 both are weighted by sin(pi/4).
void slerp(const Eigen::Vector3d& a, const Eigen::Vector3d& b, Eigen::Vector3d& out, double t) {
  const double x = a.dot(b);
  // For nearly equal directions y is close to 0, so a straight blend replaces the division.
  if (x > 0.9995) {
    out = (1.0 - t) * a + t * b;
    return;
  }
  const double y = std::sqrt(1.0 - x * x);
  const double theta = std::atan2(y, x);
  out = (std::sin((1.0 - t) * theta) * a + std::sin(t * theta) * b) / y;
}

// With d = 0 the angle is unchanged; with d = 0.5, r = 1 and 90 degrees it widens to 2 * atan(2),
// about 126.9 degrees.
double getRealFOV(double d, double fov, double r) { return 2.0 * std::atan(std::tan(fov / 2.0) * r / (r - d)); }

// Sine rule in the triangle of sphere centre, projection centre and sphere point; it undoes
// getStereoGraphicFovFromSphereFov. With d = r the angle doubles, so 90 degrees becomes 180. The
// clamp keeps asin defined when d > r and the ray misses the sphere.
double getRealFOVFromStereoGraphicProj(double d, double fov, double r) {
  const double q = std::clamp(std::sin(fov / 2.0) * d / r, -1.0, 1.0);
  return 2.0 * (std::asin(q) + fov / 2.0);
}

double getStereoGraphicFovFromSphereFov(double d, double fov, double r) {
  return 2.0 * std::atan2(r * std::sin(fov / 2.0), r * std::cos(fov / 2.0) + d);
}

// Splits the diagonal like the sides of a rectangle, width first: a diagonal of 100 with aspect
// 4/3 gives 80 and 60.
std::pair<double, double> getFullImageCamFov(double diagonal, double aspect) {
  const double k = std::sqrt(aspect * aspect + 1.0);
  return {diagonal * aspect / k, diagonal / k};
}

double exchangleFov(double fov, double k) { return 2.0 * std::atan(std::tan(fov / 2.0) * k); }

// Converts to the projection centre for r = 1, scales the tangent there by k, then returns to the
// sphere centre by the sine rule. With d = 1, k = 0.5 and 180 degrees: a = 90 degrees, h is about
// 26.57 and the result about 106.3.
double exchangleRealFov(double fov, double k, double d) {
  const double a = getStereoGraphicFovFromSphereFov(d, fov, 1.0);
  const double h = std::atan(std::tan(a / 2.0) * k);
  return 2.0 * (std::asin(std::clamp(std::sin(h) * d, -1.0, 1.0)) + h);
}

// ---- camera mount, horizon and front direction ----

Eigen::Quaterniond getOrientSensorFromCameraBody(const Eigen::Vector3d& anglesDeg, const Eigen::Quaterniond& q) {
  // Index 1 turns about Y with 90 degrees added, index 0 about Z and index 2 about X, in that
  // product order.
  const Eigen::Vector3d a = anglesDeg * M_PI / 180.0;
  return axisQuat(a[1] + M_PI / 2.0, Eigen::Vector3d::UnitY()) * axisQuat(a[0], Eigen::Vector3d::UnitZ()) *
         axisQuat(a[2], Eigen::Vector3d::UnitX()) * q;
}

Eigen::Vector3d getOffsetEulerAngle(const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2) {
  const Eigen::Matrix3d M = (q1 * q2.inverse()).toRotationMatrix();
  // Axes Y, Z, X match the product order above, hence the swapped indices and the 90 degrees taken
  // off. eulerAngles picks one of several equivalent triples, so the angles can differ from those
  // put in while the rotation is the same.
  const Eigen::Vector3d e = M.eulerAngles(1, 2, 0);
  return Eigen::Vector3d(e[1], e[0] - M_PI / 2.0, e[2]) * 180.0 / M_PI;
}

// Turns R about its own z axis until v, seen from the new frame, has its horizontal part along -X.
// For w = (0, 1, 0) the azimuth is pi/2 and phi is -pi/2. R must be a pure rotation, as its
// transpose serves as inverse.
void RemoveYawRotations(const Eigen::Matrix3d& R, const Eigen::Vector3d& v, Eigen::Matrix3d& out) {
  const Eigen::Vector3d w = R.transpose() * v;
  double phi = std::atan2(w.y(), w.x());
  if (phi < 0.0) phi += 2.0 * M_PI;
  phi -= M_PI;
  out = phi == 0.0 ? R : Eigen::Matrix3d(R * rotZ(phi));
}

void FocusedToCameraBaseQuaternion(const Eigen::Quaterniond& q, Eigen::Quaterniond& out, Eigen::Vector3d v) {
  const Eigen::Vector3d u = q.inverse() * v;
  out = Eigen::Quaterniond(lookAt(u, u, Eigen::Vector3d::UnitZ()));
}

Eigen::Quaterniond calcAdjustFront(const Eigen::Quaterniond& q, const Eigen::Vector3d& v) {
  const Eigen::Vector3d f = q.inverse() * v;
  // The horizontal part of f turned by 90 degrees. Crossing it with z gives column 0 along the
  // horizontal part of f itself, not opposite to it as in the view frames, so the result is a pure
  // yaw.
  Eigen::Vector3d s(-f.y(), f.x(), 0.0);
  // A vertical direction has no horizontal part: keep the unturned frame.
  if (s.norm() < 1e-8) return Eigen::Quaterniond::Identity();
  s.normalize();
  const Eigen::Vector3d z = Eigen::Vector3d::UnitZ();
  Eigen::Matrix3d M;
  M.col(0) = s.cross(z);
  M.col(1) = s;
  M.col(2) = z;
  return Eigen::Quaterniond(M);
}

Eigen::Matrix3d FromHorizonalRotation(const Eigen::Vector3d& a, Stabilizer::GYROTYPE type, bool alreadyAligned) {
  Stabilizer::GyroData sample;
  sample.acc = a;
  if (!alreadyAligned) AlignAxes(sample, type);
  Eigen::Matrix3d R;
  so3FromTwoVecN(Eigen::Vector3d(0.0, 0.0, -1.0), normalisedOrZero(sample.acc), R);
  return R;
}

Eigen::Quaterniond adjustHorizonalLine(const Stabilizer::GyroData& sample, Stabilizer::GYROTYPE type,
                                       const Eigen::Quaterniond& q, bool alreadyAligned) {
  Stabilizer::GyroData copy = sample;
  if (!alreadyAligned) AlignAxes(copy, type);
  Eigen::Matrix3d R1;
  so3FromTwoVecN(Eigen::Vector3d(0.0, 0.0, -1.0), copy.acc, R1);
  // The direction that body -X takes after the tilt R1; L then levels the view along it. For acc =
  // (0, 0, -9.8) both R1 and L are the identity and q comes back unchanged.
  const Eigen::Vector3d front = R1 * Eigen::Vector3d(-1.0, 0.0, 0.0);
  const Eigen::Matrix3d L = lookAt(front, front, Eigen::Vector3d::UnitZ());
  return Eigen::Quaterniond(Eigen::Matrix3d(R1 * L)) * q;
}

void normalizeAccel(Eigen::Vector3d& acc, const Eigen::Vector3d& bias, const Eigen::Quaterniond& q,
                    Stabilizer::GYROTYPE type) {
  // Other types keep their acceleration, bias included.
  if (type != 24) return;
  const Eigen::Vector3d r = q * Eigen::Vector3d::UnitX();
  // The vector is the rotated x axis with its components rearranged: for q = identity, bias + (0,
  // 1, 0) is subtracted.
  acc -= bias + Eigen::Vector3d(-r.y(), r.x(), -r.z());
}

// Fills rows, not columns, so R takes vectors into the new frame and a itself lands on its
// negative third axis. For a = (0, 0, -1) and b = (1, 0, 0) the result is the identity.
void quaternionW2I(const Eigen::Vector3d& a, const Eigen::Vector3d& b, Eigen::Matrix3d& R) {
  Eigen::Vector3d n = b.cross(a);
  if (n.norm() <= kEpsilon) n = (b + Eigen::Vector3d(0.001, 0.0, 0.0)).cross(a);
  // Both along x: the x nudge keeps them parallel, so lean on y instead.
  if (n.norm() <= kEpsilon) n = (b + Eigen::Vector3d(0.0, 0.001, 0.0)).cross(a);
  R.row(0) = normalisedOrZero((-n).cross(a)).transpose();
  R.row(1) = normalisedOrZero(n).transpose();
  R.row(2) = normalisedOrZero(-a).transpose();
}

// Returns a 2x3 affine matrix that turns the image about its centre by an angle taken from the
// horizontal part of R's third column.
Eigen::MatrixXd getRotation2d(const Eigen::Quaterniond& q, int width, int height) {
  const Eigen::Matrix3d R = q.toRotationMatrix();
  const double alpha = std::atan2(R(0, 2), R(1, 2));
  const double tilt = std::atan2(std::hypot(R(0, 2), R(1, 2)), R(2, 2));
  // An untilted rotation has no such horizontal part. For the identity alpha and tilt are both 0,
  // so theta is 0 and the image stays as it is instead of turning by pi.
  const double theta = (alpha <= 0.0 && tilt == 0.0) ? -alpha : M_PI - alpha;
  const double c = std::cos(theta), s = std::sin(theta);
  const double cx = width * 0.5, cy = height * 0.5;
  Eigen::MatrixXd M(2, 3);
  // The last column is the shift that maps the point (cx, cy) onto itself.
  M << c, s, (1.0 - c) * cx - s * cy, -s, c, s * cx + (1.0 - c) * cy;
  return M;
}

namespace {

// digits counts significant digits: with 6, 1234.5678 becomes 1234.57 and 1234567 becomes
// 1.23457e+06.
std::string GeneralNumber(double v, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*g", digits, v);
  return text;
}

std::string WholeNumber(double v, bool truncate) {
  const double w = truncate ? std::trunc(v) : std::round(v);
  char text[64];
  // The comparison also catches negative zero, so -0.3 prints as 0 and not as -0.
  std::snprintf(text, sizeof text, "%.0f", w == 0.0 ? 0.0 : w);
  return text;
}

}  // namespace

std::string refineOffsetWithIMUMeasure(const std::string& offset, int lensIndex, const Eigen::Quaterniond& q) {
  std::istringstream in(offset);
  unsigned count = 0;
  if (!(in >> count)) return offset;
  std::vector<double> v;
  char separator = 0;
  double value = 0.0;
  while (in >> separator >> value) v.push_back(value);

  // Each lens has six values, or nine in rigs of six lenses; exactly 73 values mean twelve per
  // lens and one trailing value, 6 * 12 + 1.
  size_t stride = 6;
  if (count == 6) stride = v.size() == 73 ? 12 : 9;
  // Secures all indices below count * stride for the code that follows. Further values are allowed
  // and written back after the lens blocks.
  if ((count != 1 && count != 2 && count != 6) || v.size() < count * stride) return offset;
  if (count == 2 && lensIndex != 0 && lensIndex != 1) return offset;
  if (count == 6 && (lensIndex < 0 || lensIndex > 5)) return offset;

  const Eigen::Quaterniond identity = Eigen::Quaterniond::Identity();
  // Reads v when called, so no angle may be overwritten until all new orientations are computed.
  auto oldOrientation = [&](size_t lens) {
    return getOrientSensorFromCameraBody(Eigen::Vector3d(v[lens * stride + 3], v[lens * stride + 4], v[lens * stride + 5]),
                                         identity);
  };
  std::vector<Eigen::Quaterniond, Eigen::aligned_allocator<Eigen::Quaterniond>> updated(count);
  const Eigen::Quaterniond measured = q.inverse();
  if (count == 1) {
    updated[0] = measured;
  } else if (count == 2) {
    const Eigen::Quaterniond half(Eigen::AngleAxisd(M_PI, Eigen::Vector3d::UnitZ()));
    const size_t l = static_cast<size_t>(lensIndex);
    const size_t o = 1 - l;
    // Lens 0 is mounted half a turn about Z from the measured frame, lens 1 is not.
    updated[l] = l == 0 ? Eigen::Quaterniond(measured * half) : measured;
    // The rotation that moved the measured lens is applied to the other one, seen through the half
    // turn between them. If the measured lens did not move, the two half turns make a full turn
    // and the old orientation remains.
    updated[o] = oldOrientation(o) * half * (oldOrientation(l).inverse() * updated[l]) * half;
  } else {
    const size_t idx = static_cast<size_t>(lensIndex);
    // Neighbouring lenses are 60 degrees apart, so lens 2 gets -120 degrees.
    const Eigen::Quaterniond step(Eigen::AngleAxisd(-M_PI / 3.0 * static_cast<double>(idx), Eigen::Vector3d::UnitZ()));
    updated[idx] = measured * step;
    // Expressed in the lens's own frame, so multiplying it on the right turns every other lens by
    // the same local amount.
    const Eigen::Quaterniond change = oldOrientation(idx).inverse() * updated[idx];
    for (size_t l = 0; l < count; ++l) {
      if (l != idx) updated[l] = oldOrientation(l) * change;
    }
  }
  for (size_t l = 0; l < count; ++l) {
    // With the identity as second argument this yields the degrees that oldOrientation would read
    // from the same three slots.
    const Eigen::Vector3d angles = getOffsetEulerAngle(updated[l], identity);
    for (int k = 0; k < 3; ++k) v[l * stride + 3 + static_cast<size_t>(k)] = angles[k];
  }

  std::string out = std::to_string(count);
  for (size_t i = 0; i < v.size(); ++i) {
    out += '_';
    const size_t inLens = i % stride;
    if (i >= count * stride) {
      // Trailing values are cut for two lenses and rounded for the other rigs: 2.7 becomes 2 or 3.
      out += WholeNumber(v[i], count == 2);
    } else if (inLens < 3) {
      out += GeneralNumber(v[i], 6);
    } else if (inLens < 6) {
      // The angles keep twelve digits, against six for the three values before them.
      out += GeneralNumber(v[i], 12);
    } else {
      out += WholeNumber(v[i], false);
    }
  }
  return out;
}

}  // namespace crv
