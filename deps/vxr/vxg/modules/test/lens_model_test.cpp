/*
 * Builds camera models from flat parameter vectors and checks their projection and back-projection
 * against OpenCV's matching functions, closed-form values or a second copy of the same model. The
 * comparison tests run a grid of unit directions through Project, then feed the resulting pixels
 * back through BackProject and expect the starting directions. The remaining tests cover the
 * limits of the valid cone, cloning and rescaling, archives, vector lengths, field-of-view
 * searches, the Panini mapping and models made from calibration texts. The order of values in each
 * vector is the contract that nearly all of them rest on.
 */
#include "geometry/internal/geometry_wapper.h"
#include "geometry/internal/projections.h"
#include "lens/OffsetParser.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/ccalib/omnidir.hpp>

#include <cmath>
#include <vector>

namespace {

using crv::GeometryWrapperBase;

// Directions on a grid up to `maxAngle` from the optical axis.
std::vector<cv::Vec3d> directionGrid(double maxAngle) {
  std::vector<cv::Vec3d> dirs;
  // Ring 0 is the axis itself repeated sixteen times, so the grid holds 13 * 16 = 208 directions
  // and index i lies on ring i / 16. Callers rely on this order when they take only the inner
  // rings.
  for (int a = 0; a <= 12; ++a)
    for (int b = 0; b < 16; ++b) {
      // The offset of 0.1 keeps phi off the multiples of a quarter turn, so x and y are both
      // nonzero outside ring 0 and swapped axes or lost signs show up.
      const double theta = maxAngle * a / 12.0, phi = 2 * M_PI * b / 16.0 + 0.1;
      dirs.emplace_back(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta));
    }
  return dirs;
}

Eigen::Vector3d toEigen(const cv::Vec3d& v) { return {v[0], v[1], v[2]}; }

TEST(LensModels, FisheyeProjectsAsOpenCvFisheye) {
  // theta (1 + k2 theta^2) is OpenCV's theta_d with k = (k2, 0, 0, 0).
  const double fx = 612.5, fy = 608.25, cx = 957.5, cy = 541.25, k2 = -0.045;
  Eigen::VectorXd v(10);
  // The order is centre, four coefficients, image size, focal lengths. The coefficients multiply
  // theta to theta^4, so k2 in third place is the cubic term: at theta = 1 the radius is 1 - 0.045
  // = 0.955 focal lengths.
  v << cx, cy, 1.0, 0.0, k2, 0.0, 1920, 1080, fx, fy;
  const auto model = GeometryWrapperBase::create(v, CorvanaLens::FISHEYE_POLYNOMIAL);
  ASSERT_TRUE(model);
  const cv::Matx33d K(fx, 0, cx, 0, fy, cy, 0, 0, 1);
  const cv::Vec4d D(k2, 0, 0, 0);
  const std::vector<cv::Vec3d> dirs = directionGrid(85.0 * M_PI / 180.0);
  std::vector<cv::Vec2d> ref;
  // OpenCV divides by z here, so the grid has to end short of 90 degrees. With zero rotation and
  // translation the directions serve directly as camera-space points.
  cv::fisheye::projectPoints(dirs, ref, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), K, D);
  std::vector<cv::Vec2d> pixels;
  for (size_t i = 0; i < dirs.size(); ++i) {
    Eigen::Vector2d p;
    ASSERT_TRUE(model->Project(toEigen(dirs[i]), p));
    EXPECT_LT(std::hypot(p.x() - ref[i][0], p.y() - ref[i][1]), 1e-4) << i;
    pixels.emplace_back(p.x(), p.y());
    Eigen::Vector3d ray;
    model->BackProject(p, ray);
    // The grid directions have unit length, so this also pins the length of the returned ray, not
    // just its heading.
    EXPECT_LT((ray - toEigen(dirs[i])).norm(), 1e-6) << i;
  }
  // Below 60 degrees OpenCV's undistortion converges to the same rays.
  std::vector<cv::Vec2d> some(pixels.begin(), pixels.begin() + 16 * 9), normalised;
  // Nine rings, 0 to 8, reach 85 * 8 / 12 = 56.7 degrees. The results are points of the plane z =
  // 1, hence the division of each ray by its z below.
  cv::fisheye::undistortPoints(some, normalised, K, D);
  for (size_t i = 0; i < some.size(); ++i) {
    Eigen::Vector3d ray;
    model->BackProject({some[i][0], some[i][1]}, ray);
    EXPECT_NEAR(ray.x() / ray.z(), normalised[i][0], 1e-6) << i;
    EXPECT_NEAR(ray.y() / ray.z(), normalised[i][1], 1e-6) << i;
  }
}

TEST(LensModels, FisheyeEdgesFlipAndResolution) {
  Eigen::VectorXd v(10);
  v << 960, 540, 1.0, 0.05, -0.02, 0.001, 1920, 1080, 600, 600;
  const auto model = GeometryWrapperBase::create(v, CorvanaLens::FISHEYE_POLYNOMIAL);
  // This is 95 degrees in radians. A direction built at that angle is refused, while one 1e-9
  // closer to the axis still projects.
  const double edge = 1.6580627893946132;
  Eigen::Vector2d p;
  EXPECT_FALSE(model->Project({std::sin(edge), 0, std::cos(edge)}, p));
  // A refused projection overwrites the output with (-1, -1), so callers must not expect their
  // previous pixel to survive.
  EXPECT_EQ(p, Eigen::Vector2d(-1, -1));
  EXPECT_TRUE(model->Project({std::sin(edge - 1e-9), 0, std::cos(edge - 1e-9)}, p));
  // On the axis the distance from it is zero, where a plain division by that distance would give
  // NaN. The centre must come out exactly.
  EXPECT_TRUE(model->Project({0, 0, 1}, p));
  EXPECT_EQ(p, Eigen::Vector2d(960, 540));
  Eigen::Vector3d ray;
  model->BackProject({960, 540}, ray);
  EXPECT_EQ(ray, Eigen::Vector3d(0, 0, 1));

  // The flag is set on the clone only. Pixel 1200 lies right of the centre at 960, so the clone's
  // ray turns to negative x while the source model, queried afterwards, keeps its positive x.
  auto flipped = model->clone();
  flipped->setFlip(true);
  flipped->BackProject({1200, 540}, ray);
  EXPECT_LT(ray.x(), 0.0);
  model->BackProject({1200, 540}, ray);
  EXPECT_GT(ray.x(), 0.0);

  auto same = model->clone();
  // Resetting to the size already held must not disturb any value, hence the exact comparison
  // below.
  same->resetResolution(1920, 1080);
  same->Project({0.3, -0.2, 0.8}, p);
  Eigen::Vector2d q;
  model->Project({0.3, -0.2, 0.8}, q);
  EXPECT_EQ(p, q);
  same->resetResolution(3840, 2160);
  // The centre scales by the ratio of the last pixel indices, not of the sizes: 960 * 3839 / 1919
  // is about 1920.5, where a plain doubling would give 1920.
  EXPECT_NEAR(same->getCenter().x(), 960.0 * 3839 / 1919, 1e-9);
  EXPECT_NEAR(same->getCenter().y(), 540.0 * 2159 / 1079, 1e-9);
  EXPECT_EQ(same->getResolution(), Eigen::Vector2d(3840, 2160));
}

TEST(LensModels, OmnidirectionalProjectsAsOpenCvOmnidir) {
  const double fx = 520.5, fy = 518.0, cx = 963.5, cy = 957.25, xi = 1.3;
  const double k1 = -0.21, k2 = 0.041, p1 = 1.5e-3, p2 = -7e-4;
  Eigen::VectorXd v(12);
  // The order is centre, k1, k2, k3, p1, p2, size, focal lengths, xi. The third radial term is 0
  // because OpenCV's omnidirectional model takes just the four coefficients in D.
  v << cx, cy, k1, k2, 0.0, p1, p2, 1920, 1920, fx, fy, xi;
  const auto model = GeometryWrapperBase::create(v, CorvanaLens::OMNI_RADTAN);
  ASSERT_TRUE(model);
  const cv::Matx33d K(fx, 0, cx, 0, fy, cy, 0, 0, 1);
  const cv::Matx14d D(k1, k2, p1, p2);
  // Going past 90 degrees is possible because the division is by z + xi: at 95 degrees that is
  // about -0.087 + 1.3, still positive.
  std::vector<cv::Vec3d> dirs = directionGrid(95.0 * M_PI / 180.0);
  cv::Mat ref;
  cv::omnidir::projectPoints(cv::Mat(dirs).reshape(3, 1), ref, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), K, xi, D);
  std::vector<cv::Vec2d> pixels;
  for (size_t i = 0; i < dirs.size(); ++i) {
    Eigen::Vector2d p;
    ASSERT_TRUE(model->Project(toEigen(dirs[i]), p));
    const cv::Vec2d r = ref.at<cv::Vec2d>(0, static_cast<int>(i));
    EXPECT_LT(std::hypot(p.x() - r[0], p.y() - r[1]), 1e-4) << i;
    pixels.emplace_back(p.x(), p.y());
    Eigen::Vector3d ray;
    model->BackProject(p, ray);
    EXPECT_LT((ray - toEigen(dirs[i])).norm(), 1e-6) << i;
  }
  // OpenCV gives the undistorted ray as a point of the plane z = 1.
  cv::Mat undistorted;
  cv::omnidir::undistortPoints(cv::Mat(pixels).reshape(2, 1), undistorted, K, D, xi, cv::Matx33d::eye());
  for (size_t i = 0; i < pixels.size(); i += 7) {
    Eigen::Vector3d ray;
    model->BackProject({pixels[i][0], pixels[i][1]}, ray);
    // A ray at or behind 90 degrees has no point on the plane z = 1, and the ratios grow steeply
    // just before it, so rays beyond about 84 degrees are skipped.
    if (ray.z() < 0.1) continue;
    const cv::Vec2d u = undistorted.at<cv::Vec2d>(0, static_cast<int>(i));
    EXPECT_NEAR(ray.x() / ray.z(), u[0], 1e-6) << i;
    EXPECT_NEAR(ray.y() / ray.z(), u[1], 1e-6) << i;
  }
  // Straight back still lands on the principal point; beyond the valid
  // cone (cosine limit less 0.01) the projection fails.
  Eigen::Vector2d p;
  // Here x and y are 0 and z + xi = 0.3, so the quotient is the centre, and the call succeeds
  // although the direction is outside the cone tested next.
  EXPECT_TRUE(model->Project({0, 0, -1}, p));
  EXPECT_EQ(p, Eigen::Vector2d(cx, cy));
  // The first number is the cosine of 100 degrees. Lowering it by 0.01 moves the limit out to
  // about 100.6 degrees.
  const double limit = -0.1736481776669303 - 0.01;
  // The x component is derived from z to keep the direction at unit length on either side of the
  // limit.
  EXPECT_TRUE(model->Project({std::sqrt(1 - (limit + 1e-6) * (limit + 1e-6)), 0, limit + 1e-6}, p));
  EXPECT_FALSE(model->Project({std::sqrt(1 - (limit - 1e-6) * (limit - 1e-6)), 0, limit - 1e-6}, p));
  // Exactly at the limit the direction still projects: the test is strict.
  crv::internal::OmniProjection<crv::internal::RadtanDistort> exact(v, 5);
  // The allowance of 0.01 brings this limit to exactly 0, which the direction (1, 0, 0) meets
  // without rounding.
  exact.cosMaxValidHalfFov = 0.01;
  EXPECT_TRUE(exact.Project({1, 0, 0}, p));
  // The undistorted point is x = 1 / xi, y = 0, so r^2 = 1 / xi^2. The radial factor is 1 + k1 r^2
  // + k2 r^4, and the tangential part p2 (r^2 + 2 x^2) becomes 3 p2 / xi^2.
  EXPECT_NEAR(p.x(), cx + fx / xi * (1 + k1 / (xi * xi) + k2 / std::pow(xi, 4)) + fx * p2 * 3 / (xi * xi), 1e-9);
}

TEST(LensModels, ExtendedDistortionMatchesOpenCvThinPrismModel) {
  // With xi = 0 the unified model is a pinhole; d5/d6 are OpenCV's p2/p1
  // and d9..d12 its thin-prism s1..s4.
  const double fx = 800, fy = 790, cx = 640, cy = 360;
  const double k1 = -0.12, k2 = 0.03, k3 = -0.004, p1 = 1e-3, p2 = -2e-3;
  const double s1 = 2e-3, s2 = -1e-4, s3 = -1.5e-3, s4 = 2e-4;
  Eigen::VectorXd v(20);
  // Mind the order of the last four coefficients: s1, s3, s2, s4. OpenCV adds s1 r^2 + s2 r^4 to x
  // and s3 r^2 + s4 r^4 to y, so the vector holds the r^2 pair first and then the r^4 pair, x
  // before y in both.
  v << cx, cy, k1, k2, k3, 0, 0, p2, p1, 0, 0, s1, s3, s2, s4, 1280, 720, fx, fy, 0.0;
  const auto model = GeometryWrapperBase::create(v, CorvanaLens::OMNI_RADTAN_PRO);
  ASSERT_TRUE(model);
  const cv::Matx33d K(fx, 0, cx, 0, fy, cy, 0, 0, 1);
  // The three zeros after k3 are OpenCV's k4 to k6, which make the denominator of its rational
  // radial factor 1.
  cv::Mat D = (cv::Mat_<double>(1, 12) << k1, k2, p1, p2, k3, 0, 0, 0, s1, s2, s3, s4);
  const std::vector<cv::Vec3d> dirs = directionGrid(40.0 * M_PI / 180.0);
  std::vector<cv::Vec2d> ref;
  cv::projectPoints(dirs, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), K, D, ref);
  for (size_t i = 0; i < dirs.size(); ++i) {
    Eigen::Vector2d p;
    ASSERT_TRUE(model->Project(toEigen(dirs[i]), p));
    EXPECT_LT(std::hypot(p.x() - ref[i][0], p.y() - ref[i][1]), 1e-4) << i;
    Eigen::Vector3d ray;
    model->BackProject(p, ray);
    EXPECT_LT((ray - toEigen(dirs[i])).norm(), 1e-6) << i;
  }
  // The Jacobian is the derivative of the distortion.
  crv::internal::RadtanDistortPro pro;
  // All thirteen coefficients are nonzero, 0.01, -0.02, 0.03 up to 0.13, so the terms left at 0 in
  // the OpenCV comparison take part in the derivative check too.
  for (int k = 0; k < 13; ++k) pro.c[k] = 0.01 * (k + 1) * (k % 2 ? -1 : 1);
  const Eigen::Vector2d at(0.31, -0.22);
  Eigen::Vector2d d0;
  Eigen::Matrix2d J;
  pro.distort(at, d0, J);
  for (int c = 0; c < 2; ++c) {
    Eigen::Vector2d h = Eigen::Vector2d::Zero(), dp, dm;
    h[c] = 1e-6;
    Eigen::Matrix2d unused;
    pro.distort(at + h, dp, unused);
    pro.distort(at - h, dm, unused);
    // Column c holds the change of both outputs with input c. The central difference has a
    // truncation error of the order of h^2 = 1e-12, well under the tolerance.
    EXPECT_LT((J.col(c) - (dp - dm) / 2e-6).norm(), 1e-8);
  }
}

TEST(LensModels, PinholeProjectsAsOpenCvProjectPoints) {
  const double fx = 1000, fy = 1005, cx = 959.5, cy = 539.5;
  const double k1 = -0.28, k2 = 0.09, k3 = -0.011, p1 = 4e-4, p2 = -3e-4;
  Eigen::VectorXd v(12);
  v << cx, cy, k1, k2, k3, p1, p2, 1920, 1080, fx, fy, 0.0;
  const auto model = GeometryWrapperBase::create(v, CorvanaLens::PINHOLE_RADTAN);
  ASSERT_TRUE(model);
  const cv::Matx33d K(fx, 0, cx, 0, fy, cy, 0, 0, 1);
  // OpenCV puts k3 after the tangential pair, whereas the model's vector keeps the three radial
  // terms together.
  const std::vector<double> D{k1, k2, p1, p2, k3};
  const std::vector<cv::Vec3d> dirs = directionGrid(35.0 * M_PI / 180.0);
  std::vector<cv::Vec2d> ref;
  cv::projectPoints(dirs, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), K, D, ref);
  for (size_t i = 0; i < dirs.size(); ++i) {
    Eigen::Vector2d p;
    ASSERT_TRUE(model->Project(toEigen(dirs[i]), p));
    EXPECT_LT(std::hypot(p.x() - ref[i][0], p.y() - ref[i][1]), 1e-4) << i;
    Eigen::Vector3d ray;
    model->BackProject(p, ray);
    // Unlike the fisheye and omnidirectional models, this one returns a point of the plane z = 1
    // rather than a unit ray, so the reference direction is divided by its z.
    EXPECT_EQ(ray.z(), 1.0);
    EXPECT_LT((ray - toEigen(dirs[i]) / dirs[i][2]).norm(), 1e-6) << i;
  }
}

TEST(LensModels, ArchivesRoundTripBitForBitAndCheckTheirNames) {
  Eigen::VectorXd fish(10), pin(12), omni(12), pro(20);
  fish << 960, 540, 1.0, 0.05, -0.02, 0.001, 1920, 1080, 600, 601;
  pin << 959.5, 539.5, -0.28, 0.09, -0.011, 4e-4, -3e-4, 1920, 1080, 1000, 1005, 0;
  omni << 963.5, 957.25, -0.21, 0.041, 0.002, 1.5e-3, -7e-4, 1920, 1920, 520.5, 518, 1.3;
  // The ramp fills the whole vector first and the next two lines overwrite its ends, leaving
  // thirteen distinct coefficients from 0.003 to 0.015. A pair read back in the wrong order would
  // change the projections.
  pro.setLinSpaced(20, 0.001, 0.02);
  pro.head(2) << 640, 360;
  pro.segment(15, 5) << 1280, 720, 800, 790, 0.9;
  struct Case {
    Eigen::VectorXd v;
    CorvanaLens::CAMERAMODLETYPE type;
    size_t bytes;
  };
  // The byte counts fix the archive format: adding, dropping or resizing a stored field changes
  // them.
  const std::vector<Case> cases{{fish, CorvanaLens::FISHEYE_POLYNOMIAL, 175},
                                {pin, CorvanaLens::PINHOLE_RADTAN, 179},
                                {omni, CorvanaLens::OMNI_RADTAN, 184},
                                {pro, CorvanaLens::OMNI_RADTAN_PRO, 251}};
  const std::vector<cv::Vec3d> dirs = directionGrid(60.0 * M_PI / 180.0);
  for (const auto& c : cases) {
    const auto model = GeometryWrapperBase::create(c.v, c.type);
    ASSERT_TRUE(model);
    // Set before writing, so the archived state is not simply what c.v alone would produce.
    model->setFlip(true);
    GeometryWrapperBase::Out out;
    ASSERT_TRUE(model->achive(out));
    EXPECT_EQ(out.data().size(), c.bytes);
    GeometryWrapperBase::In in(out.data());
    const auto back = GeometryWrapperBase::create(in);
    ASSERT_TRUE(back) << c.type;
    // Two ways of reading are compared: create picks the model from the archive's own content,
    // while load fills an object whose type is already settled.
    auto loaded = GeometryWrapperBase::create(c.v, c.type);
    GeometryWrapperBase::In again(out.data());
    ASSERT_TRUE(loaded->load(again));
    for (const auto& d : dirs) {
      Eigen::Vector2d a, b, e;
      model->Project(toEigen(d), a);
      back->Project(toEigen(d), b);
      loaded->Project(toEigen(d), e);
      EXPECT_EQ(a, b);
      EXPECT_EQ(a, e);
    }
    // Another model's archive is refused by name.
    for (const auto& other : cases) {
      if (other.type == c.type) continue;
      // A mismatch is reported by returning false, whereas truncated data throws, so code that
      // reads archives has to deal with both.
      auto stranger = GeometryWrapperBase::create(other.v, other.type);
      GeometryWrapperBase::In in2(out.data());
      EXPECT_FALSE(stranger->load(in2));
    }
    // Cut short anywhere, the archive raises the stream's error.
    for (size_t cut : {size_t(2), size_t(10), c.bytes / 2, c.bytes - 1}) {
      std::vector<char> part(out.data().begin(), out.data().begin() + static_cast<long>(cut));
      GeometryWrapperBase::In shortIn(part);
      EXPECT_THROW(GeometryWrapperBase::create(shortIn), std::runtime_error) << cut;
    }
  }
  // The vector has twenty values, enough for the longest layout, so the type alone is the reason
  // for getting no model.
  for (int type : {1, 4, 5, 7, -1})
    EXPECT_FALSE(GeometryWrapperBase::create(pro, static_cast<CorvanaLens::CAMERAMODLETYPE>(type)));
  // A first name with nothing after it gives an empty pointer, not an exception, and so does an
  // archive that starts with the integer -5.
  GeometryWrapperBase::Out bare;
  bare << std::string("OmniProjection");
  GeometryWrapperBase::In bareIn(bare.data());
  EXPECT_FALSE(GeometryWrapperBase::create(bareIn));
  GeometryWrapperBase::Out negative;
  negative << -5;
  GeometryWrapperBase::In negativeIn(negative.data());
  EXPECT_FALSE(GeometryWrapperBase::create(negativeIn));
}

// Each model reads its centre, coefficients, size, focal lengths and (for
// the omnidirectional models) xi from the front of the vector: 10, 11, 12
// and 20 values. A vector one value short makes no model.
TEST(LensModelFactory, VectorsShorterThanTheModelsLayoutMakeNoModel) {
  struct Case {
    CorvanaLens::CAMERAMODLETYPE type;
    int coefficients;
    int length;
  };
  // The length is the number of coefficients plus 6 for centre, size and focal lengths, and one
  // more where xi is stored: 4 + 6 = 10, 5 + 6 = 11, 5 + 7 = 12, 13 + 7 = 20.
  const Case cases[] = {{CorvanaLens::FISHEYE_POLYNOMIAL, 4, 10},
                        {CorvanaLens::PINHOLE_RADTAN, 5, 11},
                        {CorvanaLens::OMNI_RADTAN, 5, 12},
                        {CorvanaLens::OMNI_RADTAN_PRO, 13, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    Eigen::VectorXd v = Eigen::VectorXd::Zero(c.length + 3);
    v[0] = 640, v[1] = 360;
    const int n = c.coefficients;
    v[n + 2] = 1280, v[n + 3] = 720, v[n + 4] = 500, v[n + 5] = 500;
    // Only the two omnidirectional layouts satisfy this, as the others end with the focal lengths
    // at n + 5.
    if (c.length == n + 7) v[n + 6] = 0.5;
    // Surplus values at the end are accepted, so the length check is a minimum and not an exact
    // match.
    for (int length : {c.length, c.length + 3}) {
      const auto model = GeometryWrapperBase::create(v.head(length), c.type);
      ASSERT_TRUE(model) << length;
      EXPECT_EQ(model->getResolution(), Eigen::Vector2d(1280, 720));
    }
    for (int length : {c.length - 1, 0}) EXPECT_FALSE(GeometryWrapperBase::create(v.head(length), c.type)) << length;
  }
}

TEST(LensModels, FieldOfViewQueries) {
  // An equidistant fisheye: the angle is radius / f.
  Eigen::VectorXd v(10);
  v << 960, 540, 1.0, 0.0, 0.0, 0.0, 1920, 1080, 600, 600;
  const auto fish = GeometryWrapperBase::create(v, CorvanaLens::FISHEYE_POLYNOMIAL);
  // The angle is measured from the axis, 300 / 600 = 0.5. The horizontal and vertical queries
  // double it for half the image size, giving 3.2 and 1.8.
  EXPECT_NEAR(fish->getFovFromRadius(300), 0.5, 1e-12);
  EXPECT_NEAR(fish->getHorizonalFov(), 2 * 960.0 / 600, 1e-12);
  EXPECT_NEAR(fish->getVerticalFov(), 2 * 540.0 / 600, 1e-12);
  EXPECT_NEAR(fish->getRadiusFromFov(0.7), 420, 1e-9);
  // Half of this is about 1.84, beyond the 1.658 at which Project refuses, so the query must not
  // be cut off at the projection limit.
  EXPECT_NEAR(fish->getDialogFov(), std::hypot(1920.0, 1080.0) / 600, 1e-12);
  // An omnidirectional lens whose image ends inside the queried radius:
  // the search stops at the last radius that still gives a direction.
  Eigen::VectorXd o(12);
  o << 960, 960, 0, 0, 0, 0, 0, 1920, 1920, 300, 300, 1.5;
  const auto omni = GeometryWrapperBase::create(o, CorvanaLens::OMNI_RADTAN);
  // The image circle has a radius of only 268.3 pixels, so 2000 lies far outside it, where the
  // back-projection would need the root of a negative number.
  const double fov = omni->getFovFromRadius(2000);
  EXPECT_TRUE(std::isfinite(fov));
  // The image circle of xi = 1.5 ends at r^2 = 1 / (xi^2 - 1) (normalised).
  const double rmax = 300.0 / std::sqrt(1.5 * 1.5 - 1.0);
  Eigen::Vector3d inner, edge;
  omni->BackProject({960 + rmax * 0.95, 960}, inner);
  omni->BackProject({960 + rmax * (1 - 1e-12), 960}, edge);
  // The exact stopping radius is left open: the result has to lie between the angle at 95 percent
  // of the circle and the angle just inside its edge.
  EXPECT_GT(fov, std::acos(inner.z()));
  EXPECT_LE(fov, std::acos(edge.z()) + 1e-9);
  // A principal point left of the image middle: the ray right of the middle
  // leaves the image circle first, and the search keeps the radius at which
  // both rays still exist.
  o[0] = 900;
  // With the centre at 900 the circle ends at x = 1168.3, so to the right of the middle at 960
  // there are only 208.3 pixels, against 328.3 to the left.
  const auto shifted = GeometryWrapperBase::create(o, CorvanaLens::OMNI_RADTAN);
  const double fovShifted = shifted->getFovFromRadius(2000);
  EXPECT_TRUE(std::isfinite(fovShifted));
  Eigen::Vector3d right, left;
  shifted->BackProject({960 + 150, 960}, right);
  shifted->BackProject({960 - 150, 960}, left);
  // Both rays exist at 150 pixels, so the search must get further than that, and its result is
  // compared with the mean of the two angles there.
  EXPECT_GT(fovShifted, (std::acos(right.z()) + std::acos(left.z())) / 2);
}

TEST(LensModels, PaniniFormulas) {
  double x = 9, y = 9;
  ASSERT_TRUE(crv::internal::PaniniProjection::PaniniGeneralToPlane(0, 0, x, y, 0.7));
  EXPECT_EQ(x, 0.0);
  EXPECT_EQ(y, 0.0);
  // The scale is (d + 1) / (d + cos lon), whose denominator is 0 for a half turn with d = 1. A
  // negative d is refused even at a small angle.
  EXPECT_FALSE(crv::internal::PaniniProjection::PaniniGeneralToPlane(M_PI, 0, x, y, 1.0));
  EXPECT_FALSE(crv::internal::PaniniProjection::PaniniGeneralToPlane(0.1, 0, x, y, -0.1));
  double lon = 5, lat = 5;
  ASSERT_TRUE(crv::internal::PaniniProjection::PaniniGeneralToSphere(lon, lat, 0, 0.4, 0.5));
  EXPECT_EQ(lon, 0.0);
  // At longitude 0 the scale is 1 whatever d is, so y is simply the tangent of the latitude.
  EXPECT_DOUBLE_EQ(lat, std::atan(0.4));
  for (double d : {0.0, 0.3, 1.0, 2.5})
    for (double l : {-1.2, -0.4, 0.0, 0.6, 1.3})
      for (double t : {-0.8, 0.0, 0.5}) {
        ASSERT_TRUE(crv::internal::PaniniProjection::PaniniGeneralToPlane(l, t, x, y, d));
        // For d = 0 the scale becomes 1 / cos lon, which is the ordinary perspective projection.
        if (d == 0.0) {
          EXPECT_NEAR(x, std::tan(l), 1e-12);
          EXPECT_NEAR(y, std::tan(t) / std::cos(l), 1e-12);
        }
        ASSERT_TRUE(crv::internal::PaniniProjection::PaniniGeneralToSphere(lon, lat, x, y, d));
        EXPECT_NEAR(lon, l, 1e-9) << d;
        EXPECT_NEAR(lat, t, 1e-9) << d;
      }
}

}  // namespace

namespace {

TEST(LensModelFactory, CalibrationTextsBecomeModels) {
  const std::string text = "2_1000.5_1001.5_900.5_0_0_0_3000.5_1002.5_901.5_10_20_30_4000_2000_21";
  CorvanaLens::CameraParamsList params;
  ASSERT_EQ(CorvanaLens::OffsetParser::Parse(text, params), 0);
  const Eigen::VectorXd v = crv::GeometryWrapperBase::fromCameraParams(params[0]);
  // The length is the number of coefficients plus 7, here 4 + 7. The last place is where other
  // layouts keep xi and holds 0, and create accepts it as a surplus value. Default parameters give
  // just the seven zeros.
  ASSERT_EQ(v.size(), 11);
  EXPECT_EQ(v[0], 1001.5);
  // Index 6 is the width in the fisheye layout, half of the 4000 in the text.
  EXPECT_EQ(v[6], 2000.0);
  EXPECT_EQ(v[8], params[0].fx);
  EXPECT_EQ(v[10], 0.0);
  EXPECT_EQ(crv::GeometryWrapperBase::fromCameraParams(CorvanaLens::CameraParams()), Eigen::VectorXd::Zero(7));
  const auto model = crv::GeometryWrapperBase::create(v, params[0].model_type);
  ASSERT_TRUE(model);
  // The calibrated circle: rays at the lens type's half angle land at the
  // calibrated radius from the centre.
  const double half = CorvanaLens::GetFov(21) / 2 * M_PI / 180 - 1e-12;  // inside the 95 degree limit
  Eigen::Vector2d p;
  ASSERT_TRUE(model->Project({std::sin(half), 0, std::cos(half)}, p));
  EXPECT_NEAR((p - Eigen::Vector2d(1001.5, 900.5)).norm(), 1000.5, 1e-6);
  // The half angle sits at the 95 degree limit less 1e-12, so adding 1e-9 crosses it.
  EXPECT_FALSE(model->Project({std::sin(half + 1e-9), 0, std::cos(half + 1e-9)}, p));

  crv::internal::FisheyePolynomialProjection projection;
  // The object starts with stale values on purpose: setting it up must reset the flip and the
  // limit as well as load the calibration.
  projection.flip = -1.0;  // a flipped model is set up unflipped
  projection.maxValidHalfFov = 0.5;
  Eigen::Quaterniond rotation;
  ASSERT_TRUE(crv::internal::createProjectionFromOffset(projection, rotation, text));
  EXPECT_EQ(projection.flip, 1.0);
  // The inverse focal lengths are stored separately and have to be renewed together with the focal
  // lengths.
  EXPECT_EQ(projection.invFocal, Eigen::Vector2d(1.0 / params[0].fx, 1.0 / params[0].fy));
  EXPECT_EQ(projection.resolution, Eigen::Vector2d(params[0].width, params[0].height));
  for (int k = 0; k < 4; ++k) EXPECT_EQ(projection.distortion.k[k], params[0].coeffs[k]) << k;
  EXPECT_EQ(projection.center, Eigen::Vector2d(1001.5, 900.5));
  EXPECT_EQ(projection.focal.x(), params[0].fx);
  EXPECT_EQ(projection.maxValidHalfFov, 1.6580627893946132);
  EXPECT_LT((rotation.toRotationMatrix() - params[0].rotation).norm(), 1e-12);
  // Kept to show that a refused text returns false and leaves the centre from the last successful
  // call in place.
  const Eigen::Vector2d before = projection.center;
  EXPECT_FALSE(crv::internal::createProjectionFromOffset(projection, "0_1_2"));
  EXPECT_FALSE(crv::internal::createProjectionFromOffset(projection, ""));
  EXPECT_EQ(projection.center, before);
}

TEST(LensModelFactory, FixRotationTurnsTheImageCentreOntoTheAxis) {
  Eigen::VectorXd v(10);
  // The principal point is placed at half the size plus a half, the point the function treats as
  // the image centre, so no turn is needed.
  v << 960.5, 540.5, 1.0, -0.03, 0.01, 0.0, 1920, 1080, 700, 700;
  crv::internal::FisheyePolynomialProjection centred(v);
  const Eigen::Quaterniond none = crv::internal::GetFixRotationToCenter(centred);
  // Eigen stores the coefficients as x, y, z, w. Comparing them directly also fixes the sign,
  // which an angular distance would ignore.
  EXPECT_LT((none.coeffs() - Eigen::Vector4d(0, 0, 0, 1)).norm(), 1e-15);
  v[0] = 700;
  v[1] = 650;
  crv::internal::FisheyePolynomialProjection off(v);
  const Eigen::Quaterniond q = crv::internal::GetFixRotationToCenter(off);
  Eigen::Vector3d ray;
  // The image centre stays where it was while the principal point moved to (700, 650), so its ray
  // is now oblique and q has to carry it onto the z axis.
  off.BackProject({960.5, 540.5}, ray);
  EXPECT_LT((q * ray - Eigen::Vector3d::UnitZ()).norm(), 1e-12);
}

}  // namespace
