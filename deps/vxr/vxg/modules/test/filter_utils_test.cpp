#include "filter/FilterUtils.h"
#include "python_oracle.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <iterator>

namespace {

Eigen::Quaterniond about(const Eigen::Vector3d& axis, double angle) {
  return Eigen::Quaterniond(Eigen::AngleAxisd(angle, axis.normalized()));
}

double gap(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b) {
  return 1.0 - std::fabs(a.coeffs().dot(b.coeffs()));
}

CorvanaLens::CameraParamsList lensPair(const Eigen::Matrix3d& r0, const Eigen::Matrix3d& r1) {
  CorvanaLens::CameraParamsList lenses(2);
  lenses[0].rotation = r0;
  lenses[1].rotation = r1;
  return lenses;
}

TEST(FilterUtils, StereoPairsWhateverTheQuaternionSigns) {
  const Eigen::Matrix3d I = Eigen::Matrix3d::Identity();
  EXPECT_TRUE(crv::CheckIf3DCamera(lensPair(I, Eigen::Vector3d(-1, -1, 1).asDiagonal())));
  EXPECT_FALSE(crv::CheckIf3DCamera(lensPair(I, I)));
  // Back to back about z, seen from a lens turned by 100 degrees: the
  // relative quaternion comes out with z = -1, the same half turn.
  const Eigen::Matrix3d a = about(Eigen::Vector3d::UnitZ(), 100 * M_PI / 180).toRotationMatrix();
  const Eigen::Matrix3d b = about(Eigen::Vector3d::UnitZ(), -80 * M_PI / 180).toRotationMatrix();
  EXPECT_TRUE(crv::CheckIf3DCamera(lensPair(a, b)));
  EXPECT_TRUE(crv::CheckIf3DCamera(lensPair(b, a)));
  // Back to back about another axis is a panorama.
  EXPECT_FALSE(crv::CheckIf3DCamera(lensPair(I, about(Eigen::Vector3d::UnitY(), M_PI).toRotationMatrix())));
  EXPECT_FALSE(crv::CheckIf3DCamera(CorvanaLens::CameraParamsList(1)));
  EXPECT_FALSE(crv::CheckIf3DCamera(CorvanaLens::CameraParamsList(3)));
  // Only a pair is a stereo pair, even when its first two lenses are back
  // to back.
  CorvanaLens::CameraParamsList three(3);
  three[0].rotation = I;
  three[1].rotation = Eigen::Vector3d(-1, -1, 1).asDiagonal();
  three[2].rotation = I;
  EXPECT_FALSE(crv::CheckIf3DCamera(three));
  EXPECT_EQ(crv::getFisheyeType(34), 0);
  EXPECT_EQ(crv::getFisheyeType(35), 0);
  EXPECT_EQ(crv::getFisheyeType(33), 1);
  EXPECT_EQ(crv::getFisheyeType(36), 1);
}

TEST(FilterUtils, ConstrainAndClampRotations) {
  const Eigen::Quaterniond b = about({0.2, 1, 0.1}, 0.7);
  const Eigen::Quaterniond a = b * about(Eigen::Vector3d::UnitX(), 0.5);
  EXPECT_LT(gap(crv::boundryConstrainOrient(b, b, nullptr, 0.2), b), 1e-15);
  EXPECT_LT(gap(crv::boundryConstrainOrient(a, b, nullptr, 0.2), b * about(Eigen::Vector3d::UnitX(), 0.2)), 1e-12);
  EXPECT_LT(gap(crv::boundryConstrainOrient(a, b, nullptr, 0.6), a), 1e-15);
  Eigen::Quaterniond negated = a;
  negated.coeffs() = -negated.coeffs();
  EXPECT_LT(gap(crv::boundryConstrainOrient(negated, b, nullptr, 0.2), b * about(Eigen::Vector3d::UnitX(), 0.2)),
            1e-12);

  const Eigen::Vector3d z = Eigen::Vector3d::UnitZ();
  EXPECT_EQ(crv::limitRotRange(about(z, 1), 0.5, 0.2).coeffs(), Eigen::Quaterniond::Identity().coeffs());
  EXPECT_LT(gap(crv::limitRotRange(about(z, M_PI / 2), 0, M_PI / 4), about(z, M_PI / 4)), 1e-12);
  EXPECT_LT(gap(crv::limitRotRange(about(z, 1.5 * M_PI), 0, M_PI / 4), about(z, -M_PI / 4)), 1e-12);
  EXPECT_LT(gap(crv::limitRotRange(about(z, 0.05), 0.1, 1), about(z, 0.1)), 1e-12);
  Eigen::Quaterniond inside = about({1, 2, 3}, 0.4);
  inside.coeffs() *= -2.0;
  const Eigen::Quaterniond kept = crv::limitRotRange(inside, 0.1, 1.0);
  EXPECT_LT(gap(kept, about({1, 2, 3}, 0.4)), 1e-12);
  EXPECT_NEAR(kept.norm(), 1.0, 1e-12);
}

TEST(FilterUtils, BoundaryCorners) {
  const crv::Stabilizer::StereoProjectParameter view{90, 1, 0, 1};
  const Eigen::Vector2d c = crv::GetBoundryCorner(view);
  EXPECT_NEAR(c.x(), std::sqrt(2.0), 1e-12);
  EXPECT_NEAR(c.y(), std::sqrt(2.0), 1e-12);
  // An equidistant lens of 1000 x 800 with f = 600 centred at (500, 400): the
  // nearer midpoints lie 499/600 and 399/600 rad off the axis; a plane at
  // d = 0 shows their tangents.
  Eigen::VectorXd v(10);
  v << 500, 400, 1, 0, 0, 0, 1000, 800, 600, 600;
  crv::internal::FisheyePolynomialProjection p(v);
  const Eigen::Vector2d half = crv::GetBoundryCorner(p, Eigen::Quaterniond::Identity(), 0.0);
  EXPECT_NEAR(half.x(), std::tan(499.0 / 600), 1e-9);
  EXPECT_NEAR(half.y(), std::tan(399.0 / 600), 1e-9);
}

// How far a view may turn before its corner leaves the usable lens area,
// against numpy: each plane point becomes a unit direction through the
// sphere-centre angle of its stereographic angle, and the answer is the
// smaller of the angles to the view's corner moved out along x and along
// y. A lens area that does not reach past the corner in both coordinates
// (inside, or exactly on it) answers 1e-5.
TEST(FilterUtils, RotationThresholdEqualsNumpy) {
  const char* script = R"(
import json, sys
import numpy as np

def sphere_angle(d, fov):
    q = np.clip(np.sin(fov / 2) * d, -1, 1)
    return 2 * (np.arcsin(q) + fov / 2)

def direction(x, y, d):
    a = np.arctan2(y, x)
    phi = sphere_angle(d, 2 * np.arctan2(np.hypot(x, y), 1 + d)) / 2
    return np.array([np.cos(phi) * np.cos(a), np.cos(phi) * np.sin(a), np.sin(phi)])

def angle(u, v):
    return float(np.arccos(np.clip(u.dot(v) / np.linalg.norm(u) / np.linalg.norm(v), -1, 1)))

out = []
for r in json.load(open(sys.argv[1])):
    fov, d, aspect = r["fov"], r["d"], r["aspect"]
    t = np.arctan2(aspect, 1)
    rho = np.tan(np.radians(fov) / 2) * (1 + d)
    cx, cy = rho * np.cos(t), rho * np.sin(t)
    px, py = r["p"]
    if not (px > cx and py > cy):
        out.append(1e-5)
        continue
    u = direction(px, py, d)
    out.append(min(angle(u, direction(cx, py, d)), angle(u, direction(px, cy, d))))
json.dump(out, open(sys.argv[2], "w"))
)";
  struct Case {
    double fov, d, aspect, px, py;
  } cases[] = {
      {90, 1, 1, 1.8, 2.5},     // x nearer the corner
      {90, 1, 1, 2.5, 1.6},     // y nearer
      {60, 0.5, 0.5625, 1.2, 0.9},
      {100, 0.0, 0.75, 1.6, 1.5},
      {90, 1, 1, 1.2, 2.5},     // inside in x
      {90, 1, 1, 2.5, 1.0},     // inside in y
  };
  nlohmann::json requests = nlohmann::json::array();
  for (const Case& c : cases)
    requests.push_back({{"fov", c.fov}, {"d", c.d}, {"aspect", c.aspect}, {"p", {c.px, c.py}}});
  const nlohmann::json ref = RunInlinePythonOracle("rotation_threshold", script, requests);
  ASSERT_EQ(ref.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const crv::Stabilizer::StereoProjectParameter view{c.fov, c.d, 0, c.aspect};
    const double got = crv::GetRotationThreshold(view, Eigen::Vector2d(c.px, c.py));
    EXPECT_NEAR(got, ref[i].get<double>(), 1e-12) << i;
    if (i < 4) EXPECT_GT(got, 0.01) << i;
  }
  // Exactly on the corner in one coordinate.
  const crv::Stabilizer::StereoProjectParameter view{90, 1, 0, 1};
  const Eigen::Vector2d corner = crv::GetBoundryCorner(view);
  EXPECT_EQ(crv::GetRotationThreshold(view, Eigen::Vector2d(corner.x(), 3.0)), 1e-5);
  EXPECT_EQ(crv::GetRotationThreshold(view, Eigen::Vector2d(3.0, corner.y())), 1e-5);
}

}  // namespace
