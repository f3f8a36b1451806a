#include "filter/FilterUtils.h"

#include <gtest/gtest.h>

#include <cmath>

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

}  // namespace
