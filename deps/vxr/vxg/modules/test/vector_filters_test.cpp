// Whole-sequence box, FIR and direction smoothing through libcamfx's
// exports.
#include "filter/SimpleFilter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Doubles = std::vector<double, Eigen::aligned_allocator<double>>;

TEST(VectorFilters, BoxFiltersShrinkAtTheEnds) {
  struct Case {
    Doubles in;
    int r;
    Doubles out;
  } cases[] = {{{1, 2, 3, 4, 5}, 1, {1, 2, 3, 4, 5}},
               {{0, 0, 3, 0, 0}, 1, {0, 1, 1, 1, 0}},
               {{0, 0, 3, 0, 0}, 2, {0, 1, 0.6, 1, 0}},
               {{0, 0, 3, 0, 0}, -1, {0, 0, 3, 0, 0}}};
  for (const Case& c : cases) {
    Doubles v = c.in;
    crv::BoxFilter1d(v, c.r);
    ASSERT_EQ(v.size(), c.out.size());
    for (size_t i = 0; i < v.size(); ++i) EXPECT_NEAR(v[i], c.out[i], 1e-12) << c.r << " " << i;
  }
  crv::Vector3dSeq in;
  for (double x : {0.0, 0.0, 3.0, 0.0, 0.0}) in.emplace_back(x, 2 * x, -x);
  for (int w : {4, 5}) {
    crv::Vector3dSeq out;
    crv::BoxFilter3d(in, out, w);
    ASSERT_EQ(out.size(), 5u);
    EXPECT_NEAR(out[2].y(), 1.2, 1e-12);
    EXPECT_NEAR(out[1].z(), -1.0, 1e-12);
    Eigen::Matrix3Xd m(3, 5), mo;
    for (int i = 0; i < 5; ++i) m.col(i) = in[i];
    crv::BoxFilter3d(m, mo, w);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(mo.col(i).isApprox(out[i]) || out[i].isZero());
  }
  crv::Vector3dSeq same;
  crv::BoxFilter3d(in, same, 1);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(same[i], in[i]);
}

TEST(VectorFilters, FirLowPassKeepsAConstantInsideAndShortens) {
  Eigen::Matrix3Xd m = Eigen::Matrix3Xd::Constant(3, 40, 2.5);
  crv::LowPassFilter(m, 20.0, 500.0, 4);
  for (int i = 3; i <= 40 - 1 - 4; ++i) EXPECT_NEAR(m(1, i), 2.5, 1e-9) << i;
  EXPECT_LT(m(0, 0), 2.5);
  EXPECT_LT(m(2, 39), 2.5);
  std::vector<crv::Stabilizer::GyroData, Eigen::aligned_allocator<crv::Stabilizer::GyroData>> s(10);
  for (size_t i = 0; i < s.size(); ++i) {
    s[i].timestamp = 0.002 * i;
    s[i].gyro = Eigen::Vector3d(1, 2, 3);
  }
  crv::LowPassProcessGyroData(s, 20.0, 500.0, 2);
  ASSERT_EQ(s.size(), 5u);
  EXPECT_TRUE(s[0].gyro.isApprox(Eigen::Vector3d(1, 2, 3)));
  s.resize(5);
  crv::LowPassProcessGyroData(s, 20.0, 500.0, 2);
  EXPECT_TRUE(s.empty());
}

TEST(VectorFilters, DirectionSmoothersUseUnitMidpoints) {
  const Eigen::Vector3d a = Eigen::Vector3d(1, 0.2, 0).normalized(), b(0, 0, 1), c = Eigen::Vector3d(0, 1, 0.3).normalized();
  crv::Vector3dSeq d{a, b, c};
  crv::filterViewPort(d, 0);
  EXPECT_EQ(d[0], a);
  EXPECT_TRUE(d[1].isApprox((a + c).normalized(), 1e-12));
  EXPECT_EQ(d[2], c);
  crv::Vector3dSeq back{a, b, c};
  crv::filterViewPort(back, 1.0f, 3);
  EXPECT_TRUE(back[1].isApprox(b, 1e-9));
  crv::Vector3dSeq sphere{a, b, c}, plain{a, b, c};
  crv::SpherePositionFilter(sphere, 180.0, 2);
  crv::filterViewPort(plain, 2);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(sphere[i].isApprox(plain[i], 1e-12));
  crv::Vector3dSeq tight{a, b, c};
  crv::SpherePositionFilter(tight, 1.0, 1);
  EXPECT_LT(std::acos(std::min(1.0, tight[1].dot(b))), std::acos(d[1].dot(b)));
  crv::Vector3dSeq loop{a, b};
  crv::SpherePositionCycleFilter(loop, 180.0, 1);
  EXPECT_TRUE(loop[0].isApprox(b, 1e-12));
  EXPECT_TRUE(loop[1].isApprox(a, 1e-12));
}

}  // namespace
