#include "filter/FilterUtils.h"
#include "filter/ProjectBoundry.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

using crv::ProjectBoundry;

// An equidistant fisheye of 1920 x 1080 mounted as the calibration texts
// mount it: a quarter turn about y.
constexpr double kFx = 612.5, kFy = 612.5, kCx = 959.5, kCy = 539.5;

CorvanaLens::CameraParams fisheyeLens(int width = 1920, int height = 1080, double cx = kCx, double cy = kCy) {
  CorvanaLens::CameraParams p;
  p.coeffs = Eigen::Vector4d(1.0, 0.0, 0.0, 0.0);
  p.width = width;
  p.height = height;
  p.fx = kFx;
  p.fy = kFy;
  p.center = {cx, cy};
  p.lens_type = 21;
  p.model_type = CorvanaLens::FISHEYE_POLYNOMIAL;
  p.rotation = Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitY()).toRotationMatrix();
  return p;
}

std::shared_ptr<ProjectBoundry> boundary(ProjectBoundry::eProjectType type, double hfov, int w = 640, int h = 480,
                                         double d = 1.0) {
  auto b = ProjectBoundry::create(type);
  EXPECT_TRUE(b->setSourceParameters(fisheyeLens()));
  Eigen::VectorXd params;
  if (type == ProjectBoundry::PERSPECTIVE)
    params = Eigen::Vector3d(hfov, w, h);
  else
    params = Eigen::Vector4d(d, hfov, w, h);
  b->setDestParameters(params);
  return b;
}

// Rays of lens pixels as OpenCV's fisheye model undistorts them.
std::vector<Eigen::Vector3d> opencvRays(const std::vector<Eigen::Vector2d>& pixels) {
  std::vector<cv::Vec2d> in, out;
  for (const auto& p : pixels) in.emplace_back(p.x(), p.y());
  const cv::Matx33d K(kFx, 0, kCx, 0, kFy, kCy, 0, 0, 1);
  cv::fisheye::undistortPoints(in, out, K, cv::Vec4d(0, 0, 0, 0));
  std::vector<Eigen::Vector3d> rays;
  for (const auto& n : out) rays.push_back(Eigen::Vector3d(n[0], n[1], 1).normalized());
  return rays;
}

double smallestSingular(const std::vector<Eigen::Vector3d>& rays) {
  Eigen::MatrixXd m(3, rays.size());
  for (size_t i = 0; i < rays.size(); ++i) m.col(i) = rays[i];
  return Eigen::JacobiSVD<Eigen::MatrixXd>(m).singularValues()[2] / std::sqrt(double(rays.size()));
}

std::vector<Eigen::Vector2d> backMapped(const ProjectBoundry& b, const std::vector<Eigen::Vector2d>& dst,
                                        const Eigen::Quaterniond& q) {
  std::vector<Eigen::Vector2d> src;
  for (const auto& p : dst) {
    Eigen::Vector2d s;
    EXPECT_TRUE(b.BackMapPoint(p, s, q));
    src.push_back(s);
  }
  return src;
}

TEST(ProjectBoundry, FactoryMakesTheViewOfEachType) {
  EXPECT_TRUE(std::dynamic_pointer_cast<crv::StereoscopicProjectBoundry>(ProjectBoundry::create(ProjectBoundry::STEREOSCOPIC)));
  EXPECT_TRUE(std::dynamic_pointer_cast<crv::PerspectiveProjectBoundry>(ProjectBoundry::create(ProjectBoundry::PERSPECTIVE)));
  EXPECT_TRUE(std::dynamic_pointer_cast<crv::PaniniProjectBoundry>(ProjectBoundry::create(ProjectBoundry::PANINI)));
  EXPECT_FALSE(ProjectBoundry::create(static_cast<ProjectBoundry::eProjectType>(3)));
  EXPECT_FALSE(ProjectBoundry::create(static_cast<ProjectBoundry::eProjectType>(-1)));
}

TEST(ProjectBoundry, ViewCentreLooksAtTheLensCentre) {
  for (auto type : {ProjectBoundry::PERSPECTIVE, ProjectBoundry::PANINI, ProjectBoundry::STEREOSCOPIC}) {
    const auto b = boundary(type, 1.2);
    Eigen::Vector2d s;
    ASSERT_TRUE(b->BackMapPoint({319.5, 239.5}, s, Eigen::Quaterniond::Identity())) << type;
    EXPECT_LT((s - Eigen::Vector2d(kCx, kCy)).norm(), 1e-6) << type;
    // And back again through the inverse chain.
    Eigen::Vector2d d;
    ASSERT_TRUE(b->MapPoint({1100, 640}, d, Eigen::Quaterniond(Eigen::AngleAxisd(0.2, Eigen::Vector3d(1, 2, 3).normalized()))));
    ASSERT_TRUE(b->BackMapPoint(d, s, Eigen::Quaterniond(Eigen::AngleAxisd(0.2, Eigen::Vector3d(1, 2, 3).normalized()))));
    EXPECT_LT((s - Eigen::Vector2d(1100, 640)).norm(), 1e-6) << type;
  }
}

// Each view's geometric invariant, judged on the rays OpenCV undistorts
// from the lens pixels the view maps to.
TEST(ProjectBoundry, ViewsKeepTheirInvariantsInTheLens) {
  const Eigen::Quaterniond q(Eigen::AngleAxisd(0.25, Eigen::Vector3d(0.3, -1, 0.2).normalized()));
  struct Case {
    ProjectBoundry::eProjectType type;
    const char* shape;  // "row", "column" or "circle"
    bool invariant;     // whether the shape must keep its invariant
  };
  const Case cases[] = {
      {ProjectBoundry::PERSPECTIVE, "row", true},      {ProjectBoundry::PERSPECTIVE, "column", true},
      {ProjectBoundry::PANINI, "column", true},        {ProjectBoundry::PANINI, "row", false},
      {ProjectBoundry::STEREOSCOPIC, "circle", true},  {ProjectBoundry::STEREOSCOPIC, "row", false},
  };
  for (const Case& c : cases) {
    const auto b = boundary(c.type, 1.2);
    std::vector<Eigen::Vector2d> dst;
    for (int i = 0; i <= 20; ++i) {
      const double t = i / 20.0;
      if (std::string(c.shape) == "row") dst.emplace_back(20 + 600 * t, 60);
      if (std::string(c.shape) == "column") dst.emplace_back(560, 20 + 440 * t);
      if (std::string(c.shape) == "circle")
        dst.emplace_back(319.5 + 200 * std::cos(2 * M_PI * t), 239.5 + 200 * std::sin(2 * M_PI * t));
    }
    const auto rays = opencvRays(backMapped(*b, dst, q));
    if (std::string(c.shape) == "circle") {
      // A circle about the view axis is a cone about the axis ray.
      const Eigen::Vector3d axis = opencvRays(backMapped(*b, {{319.5, 239.5}}, q))[0];
      double lo = 10, hi = -10;
      for (const auto& r : rays) {
        lo = std::min(lo, std::acos(r.dot(axis)));
        hi = std::max(hi, std::acos(r.dot(axis)));
      }
      EXPECT_LT(hi - lo, 1e-6) << c.type;
      continue;
    }
    // A straight line of the view is a great circle: its rays share a plane.
    if (c.invariant)
      EXPECT_LT(smallestSingular(rays), 1e-6) << c.type << " " << c.shape;
    else
      EXPECT_GT(smallestSingular(rays), 1e-3) << c.type << " " << c.shape;
  }
}

// Each view's projection undoes its back-projection, on the centre row and
// column (directions with no vertical or no horizontal part) as elsewhere.
TEST(ProjectBoundry, DestProjectionUndoesTheBackProjection) {
  const Eigen::Vector2d points[] = {{319.5, 239.5}, {100, 239.5}, {600, 239.5}, {319.5, 50},
                                    {319.5, 400},   {100, 60},    {560, 420}};
  for (const auto type : {ProjectBoundry::PERSPECTIVE, ProjectBoundry::PANINI, ProjectBoundry::STEREOSCOPIC})
    for (const double d : {0.5, 1.0}) {
      const auto b = boundary(type, 1.2, 640, 480, d);
      for (const Eigen::Vector2d& p : points) {
        const Eigen::Vector2d back = b->DestProject(b->DestBackProject(p));
        EXPECT_LT((back - p).norm(), 1e-9) << type << " d " << d << " at " << p.transpose() << ": "
                                           << back.transpose();
      }
    }
}

// Distance of the most exposed border point from the strict limits of the
// lens image: margin from the edges and the valid circle.
double strictSlack(const ProjectBoundry& b, const Eigen::Quaterniond& q) {
  const Eigen::Vector2d r = b.GetDestinateResolution();
  const double W = r.x(), H = r.y();
  const std::vector<Eigen::Vector2d> border{{0, 0}, {(W - 1) / 2, 0}, {W - 1, 0}, {0, (H - 1) / 2},
                                            {W - 1, (H - 1) / 2}, {0, H - 1}, {(W - 1) / 2, H - 1}, {W - 1, H - 1}};
  const double m = 0.01 * 1920;
  // The equidistant lens sees 95 degrees off its axis at f * theta.
  const double radius = kFx * 95 * M_PI / 180;
  double slack = 1e9;
  for (const auto& s : backMapped(b, border, q))
    slack = std::min({slack, s.x() - m, 1920 - m - s.x(), s.y() - m, 1080 - m - s.y(),
                      radius - (s - Eigen::Vector2d(kCx, kCy)).norm()});
  return slack;
}

TEST(ProjectBoundry, TurnsTowardsTheEdgeStopOnTheBoundary) {
  for (auto type : {ProjectBoundry::PERSPECTIVE, ProjectBoundry::PANINI, ProjectBoundry::STEREOSCOPIC})
    for (const Eigen::Vector3d& axis :
         {Eigen::Vector3d(1, 0, 0), Eigen::Vector3d(1, 1, 0).normalized(), Eigen::Vector3d(1, -1, 0).normalized()}) {
      const auto b = boundary(type, 1.6);
      ASSERT_FALSE(b->checkIfOutOfBoundry(Eigen::Quaterniond::Identity()));
      const double theta = b->CalcAnisotropicRotateThreshold(axis, 0, M_PI / 4);
      ASSERT_LT(theta, M_PI / 4) << type;
      const Eigen::Quaterniond in(Eigen::AngleAxisd(theta, axis)), out(Eigen::AngleAxisd(theta + 0.004, axis));
      EXPECT_FALSE(b->checkIfOutOfBoundry(in)) << type;
      EXPECT_TRUE(b->checkIfOutOfBoundry(out)) << type;
      const double slack = strictSlack(*b, in);
      EXPECT_GE(slack, 0.0) << type;
      EXPECT_LT(slack, 4.0) << type;
      EXPECT_LT(strictSlack(*b, out), 0.0) << type;
      // The constraint pulls a view turned further back onto that angle.
      const Eigen::Quaterniond pulled = crv::boundryConstrainOrientPano(
          Eigen::Quaterniond(Eigen::AngleAxisd(0.7, axis)), Eigen::Quaterniond::Identity(), b, 0, M_PI / 4);
      EXPECT_NEAR(Eigen::AngleAxisd(pulled).angle(), theta, 1e-9) << type;
      EXPECT_FALSE(b->checkIfOutOfBoundry(pulled)) << type;
    }
}

TEST(ProjectBoundry, RefinementsPullViewsBackInside) {
  const auto b = boundary(ProjectBoundry::PERSPECTIVE, 1.6);
  const Eigen::Vector3d x(1, 0, 0);
  const double theta = b->CalcAnisotropicRotateThreshold(x, 0, M_PI / 4);
  ASSERT_LT(theta, 0.7);
  // Along its own axis, back to where the view has just no clearance left.
  const Eigen::Quaterniond far(Eigen::AngleAxisd(0.75, x));
  const Eigen::Quaterniond back = b->GetRefinedQuaternionWithinBoundry(far);
  EXPECT_LT(back.vec().normalized().cross(x).norm(), 1e-12);
  // Within the boundary's tolerance of a ten-thousandth of the clearance
  // the view has when it is not turned.
  const double tol = 1e-4 * b->GetProjectAreaOffBoundry(Eigen::Quaterniond::Identity()).maxCoeff();
  EXPECT_GT(b->GetProjectAreaOffBoundry(back).minCoeff(), -tol);
  EXPECT_LT(b->GetProjectAreaOffBoundry(Eigen::Quaterniond(Eigen::AngleAxisd(Eigen::AngleAxisd(back).angle() + 0.01, x))).minCoeff(), 0);
  const Eigen::Quaterniond near(Eigen::AngleAxisd(0.5 * theta, x));
  EXPECT_TRUE(b->GetRefinedQuaternionWithinBoundry(near).isApprox(near, 0));
  // The turn from a towards c, limited by what keeps the view inside.
  const Eigen::Quaterniond I = Eigen::Quaterniond::Identity();
  EXPECT_TRUE(crv::boundryConstrainOrientWithHorizonRectification(I, I, far, nullptr).isApprox(far, 0));
  const Eigen::Quaterniond limited = crv::boundryConstrainOrientWithHorizonRectification(I, I, far, b);
  const double got = Eigen::AngleAxisd(limited).angle();
  EXPECT_FALSE(b->checkIfOutOfBoundry(limited));
  EXPECT_NEAR(got, theta, 0.75 / 256);
  const Eigen::Quaterniond small(Eigen::AngleAxisd(0.5 * theta, x));
  EXPECT_TRUE(crv::boundryConstrainOrientWithHorizonRectification(I, I, small, b).isApprox(small, 1e-12));
  // A narrow view rolled half a radian fits all the way: the first step
  // back towards no roll is taken.
  const auto narrow = boundary(ProjectBoundry::PERSPECTIVE, 0.3);
  const Eigen::Vector3d z(0, 0, 1);
  const Eigen::Quaterniond rolled = narrow->RefineQuaternionAlongRoll(I, Eigen::Quaterniond(Eigen::AngleAxisd(0.5, z)));
  EXPECT_TRUE(rolled.isApprox(Eigen::Quaterniond(Eigen::AngleAxisd(0.4375, z)), 1e-12));
}

TEST(ProjectBoundry, RollingShutterMapsEachPointAtItsOwnRowTime) {
  auto b = ProjectBoundry::create(ProjectBoundry::PERSPECTIVE);
  ASSERT_TRUE(b->setSourceParameters(fisheyeLens(1000, 800, 499.5, 399.5)));
  b->setDestParameters(Eigen::Vector3d(1.0, 320, 240));
  const Eigen::Quaterniond I = Eigen::Quaterniond::Identity();
  const Eigen::Quaterniond turned(Eigen::AngleAxisd(0.05, Eigen::Vector3d(0, 1, 0)));
  std::vector<double> times;
  const crv::OrientationFunction f = [&](double t) {
    times.push_back(t);
    return turned;
  };
  for (auto mode : {crv::SweepMode::VERTICAL, crv::SweepMode::HORIZONTAL}) {
    times.clear();
    const Eigen::Vector2d P(40, 30);
    Eigen::Vector2d first, s, expected;
    ASSERT_TRUE(b->BackMapPoint(P, first, I));
    const double lt = mode == crv::SweepMode::VERTICAL ? 0.05 / 800 : 0.05 / 1000;
    ASSERT_TRUE(b->RSBackMapPoint(P, 0.1, lt, mode, s, I, I, f));
    ASSERT_EQ(times.size(), 1u);
    const double c = mode == crv::SweepMode::VERTICAL ? first.y() - 400 : first.x() - 500;
    EXPECT_NEAR(times[0], 0.1 + c * lt, 1e-15);
    ASSERT_TRUE(b->BackMapPoint(P, expected, turned));
    EXPECT_LT((s - expected).norm(), 1e-9);
  }
  // The back-mapped border: none without points, the view's corners twice.
  std::vector<Eigen::Vector2d> out{{1, 2}};
  const crv::OrientationFunction still = [&](double) { return I; };
  b->CalculateBackMapBoundry(0, out, 0, 0.03, crv::SweepMode::VERTICAL, still, still);
  EXPECT_TRUE(out.empty());
  b->CalculateBackMapBoundry(2, out, 0, 0.03, crv::SweepMode::VERTICAL, still, still);
  ASSERT_EQ(out.size(), 8u);
  const Eigen::Vector2d corners[8] = {{0, 0}, {0, 239}, {0, 0}, {319, 0}, {319, 0}, {319, 239}, {0, 239}, {319, 239}};
  for (int i = 0; i < 8; ++i) {
    Eigen::Vector2d s;
    ASSERT_TRUE(b->BackMapPoint(corners[i], s, I));
    EXPECT_LT((out[i] - s).norm(), 1e-9) << i;
  }
  // Every lens border point lands where the view maps it.
  std::vector<double> radii;
  std::vector<Eigen::Vector2d> dst;
  b->calSrcBordrInDst(still, still, 12, 0, radii, dst);
  ASSERT_EQ(dst.size(), 12u);
  EXPECT_NEAR(radii[0], std::hypot(499.5, 399.5), 1e-9);
}

// A view of 101 x 81 whose points land where the test puts them: by default
// four times as far from the lens centre (499.5, 399.5) of a 1000 x 800
// lens as from the view centre (50, 40), so that the checks' own rules are
// seen apart from any projection.
class ScriptedBoundary : public crv::PerspectiveProjectBoundry {
 public:
  ScriptedBoundary() {
    EXPECT_TRUE(setSourceParameters(fisheyeLens(1000, 800, 499.5, 399.5)));
    lens1_ = lens0_;
    validRadius0_ = validRadius1_ = 1e6;
    sourceCenter_ = {499.5, 399.5};
    destCenter_ = {50, 40};
  }
  Eigen::Vector2d GetDestinateResolution() const override { return {101, 81}; }
  bool BackMapPoint(const Eigen::Vector2d& dst, Eigen::Vector2d& src, const Eigen::Quaterniond&) const override {
    return look(lens0, dst, src);
  }
  bool BackMapPoint1(const Eigen::Vector2d& dst, Eigen::Vector2d& src, const Eigen::Quaterniond&) const override {
    return look(lens1, dst, src);
  }
  using Points = std::map<std::pair<double, double>, Eigen::Vector2d>;
  Points lens0, lens1;  // a point of (-1e9, -1e9) fails its mapping
  void reset() { lens0.clear(); lens1.clear(); }

 private:
  static bool look(const Points& points, const Eigen::Vector2d& dst, Eigen::Vector2d& src) {
    const auto it = points.find({dst.x(), dst.y()});
    src = it != points.end() ? it->second : Eigen::Vector2d(499.5, 399.5) + 4 * (dst - Eigen::Vector2d(50, 40));
    return src.x() > -1e8;
  }
};

TEST(ProjectBoundryChecks, PointSetsTestsFallbackSpanAndRow) {
  ScriptedBoundary b;
  const Eigen::Quaterniond I = Eigen::Quaterniond::Identity();
  Eigen::Quaterniond qB = I;
  const crv::OrientationFunction f = [&](double) { return I; };
  const auto rs = [&](int form) {
    switch (form) {
      case 0: return b.checkIfOutOfBoundry(0, 0.03, crv::SweepMode::VERTICAL, f, f);
      case 1: return b.checkIfOutOfBoundry(I, qB, 0, 0.03, crv::SweepMode::VERTICAL, f);
      case 2: return b.checkIfOutOfBoundryStrict(I, qB, 0, 0.03, crv::SweepMode::VERTICAL, f);
      default: return b.checkIfOutOfBoundryFinal(I, qB, 0, 0.03, crv::SweepMode::VERTICAL, f);
    }
  };
  // Every point well inside: no form reports out. The spread of the border
  // is 400 x 320 source pixels and every row lies where the scaling puts it.
  const Eigen::Vector2d span(400, 320);
  EXPECT_FALSE(b.checkIfOutOfBoundry(I));
  EXPECT_FALSE(b.checkIfOutOfBoundry(I, 1e-9, 0.25));
  EXPECT_FALSE(b.checkIfOutOfBoundry(I, span));
  EXPECT_FALSE(b.checkIfOutOfBoundry(I, span, 1e-9, 0.25));
  for (int form = 0; form < 4; ++form) EXPECT_FALSE(rs(form)) << form;
  // A spread equal to the span is inside, a hair more is out, per axis.
  EXPECT_TRUE(b.checkIfOutOfBoundry(I, Eigen::Vector2d(399.999, 320)));
  EXPECT_TRUE(b.checkIfOutOfBoundry(I, Eigen::Vector2d(400, 319.999)));
  EXPECT_TRUE(b.checkIfOutOfBoundry(I, Eigen::Vector2d(399.999, 320), 1e-9, 0.25));
  // The inset spread is 392 x 312.
  EXPECT_FALSE(b.checkIfOutOfBoundry(Eigen::Vector2d(392, 312), 0, 0.03, crv::SweepMode::VERTICAL, f, f));
  EXPECT_TRUE(b.checkIfOutOfBoundry(Eigen::Vector2d(391.999, 312), 0, 0.03, crv::SweepMode::VERTICAL, f, f));
  EXPECT_TRUE(b.checkIfOutOfBoundry(Eigen::Vector2d(392, 311.999), 1e-9, 0.25, 0, 0.03, crv::SweepMode::VERTICAL, f, f));
  // The row condition is strict: an offset equal to the bound is out.
  EXPECT_TRUE(b.checkIfOutOfBoundry(I, 0.0, 0.25));
  b.lens0[{50, 80}] = Eigen::Vector2d(499.5, 559.5 + 3);
  EXPECT_TRUE(b.checkIfOutOfBoundry(I, 3.0, 0.25));
  EXPECT_FALSE(b.checkIfOutOfBoundry(I, 3.001, 0.25));
  EXPECT_TRUE(b.checkIfOutOfBoundry(I, span, 3.0, 0.25));
  EXPECT_FALSE(b.checkIfOutOfBoundry(I, Eigen::Vector2d(400, 323), 3.001, 0.25));
  b.reset();
  b.lens0[{50, 79}] = Eigen::Vector2d(499.5, 555.5 - 2);
  EXPECT_TRUE(b.checkIfOutOfBoundry(2.0, 0.25, 0, 0.03, crv::SweepMode::VERTICAL, f, f));
  EXPECT_FALSE(b.checkIfOutOfBoundry(2.001, 0.25, 0, 0.03, crv::SweepMode::VERTICAL, f, f));
  EXPECT_TRUE(b.checkIfOutOfBoundry(Eigen::Vector2d(392, 312), 2.0, 0.25, 0, 0.03, crv::SweepMode::VERTICAL, f, f));

  // A corner outside lens 0 but inside lens 1: the forms with the fallback
  // stay inside, the lens-0 forms report out; outside both, all are out.
  struct Case { std::pair<double, double> point; double x0, x1; bool border[2], inset[4]; };
  // border: (q), (q, row/span); inset: (t0..fA fB), (qA qB), Strict, Final
  const Case cases[] = {
      {{100, 80}, 5, 700, {false, true}, {false, false, false, false}},
      {{100, 80}, 5, 5, {true, true}, {false, false, false, false}},
      {{99, 79}, 5, 700, {false, false}, {false, false, false, false}},
      {{99, 79}, 5, 5, {false, false}, {false, true, true, false}},
      {{99, 79}, 3, 3, {false, false}, {false, true, true, false}},
      {{99, 79}, -3, -3, {false, false}, {false, true, true, false}},
      {{99, 79}, -5, -5, {false, false}, {true, true, true, true}},
      {{99, 79}, -1e9, -1e9, {false, false}, {true, true, true, true}},
      {{25, 1}, -5, -5, {false, false}, {false, false, true, false}},
      {{50, 0}, -5, -5, {true, true}, {false, false, false, false}},
      {{99, 79}, -5, 700, {false, false}, {false, false, false, false}},
  };
  for (const Case& c : cases) {
    b.reset();
    b.lens0[c.point] = Eigen::Vector2d(c.x0, 399.5);
    b.lens1[c.point] = Eigen::Vector2d(c.x1, 399.5);
    const std::string at = std::to_string(c.point.first) + "," + std::to_string(c.point.second) + " " +
                           std::to_string(c.x0) + " " + std::to_string(c.x1);
    EXPECT_EQ(b.checkIfOutOfBoundry(I), c.border[0]) << at;
    EXPECT_EQ(b.checkIfOutOfBoundry(I, 1e9, 0.25), c.border[1]) << at;
    EXPECT_EQ(b.checkIfOutOfBoundry(I, Eigen::Vector2d(1e9, 1e9)), c.border[1]) << at;
    // The rolling-shutter forms with a row or span bound read lens 0 alone:
    // out when lens 0 leaves a point of the inset eight, whatever lens 1 says.
    const bool lens0Out = c.point == std::make_pair(99.0, 79.0) && c.x0 <= -5;
    EXPECT_EQ(b.checkIfOutOfBoundry(1e9, 0.25, 0, 0.03, crv::SweepMode::VERTICAL, f, f), lens0Out) << at;
    EXPECT_EQ(b.checkIfOutOfBoundry(Eigen::Vector2d(1e9, 1e9), 0, 0.03, crv::SweepMode::VERTICAL, f, f), lens0Out)
        << at;
    EXPECT_EQ(b.checkIfOutOfBoundry(Eigen::Vector2d(1e9, 1e9), 1e9, 0.25, 0, 0.03, crv::SweepMode::VERTICAL, f, f),
              lens0Out)
        << at;
    for (int form = 0; form < 4; ++form) EXPECT_EQ(rs(form), c.inset[form]) << at << " form " << form;
  }
}

// The clearance is the smallest distance of the back-mapped border from the
// image edges per axis, zero when a point does not map.
TEST(ProjectBoundryChecks, ClearanceOfTheBorder) {
  ScriptedBoundary b;
  const Eigen::Quaterniond I = Eigen::Quaterniond::Identity();
  EXPECT_EQ(b.GetProjectAreaOffBoundry(I), Eigen::Vector2d(299.5, 239.5));
  b.lens0[{100, 40}] = Eigen::Vector2d(990, 700);
  EXPECT_EQ(b.GetProjectAreaOffBoundry(I), Eigen::Vector2d(10, 100));
  b.lens0[{0, 80}] = Eigen::Vector2d(-1e9, 0);
  EXPECT_EQ(b.GetProjectAreaOffBoundry(I), Eigen::Vector2d(0, 0));
}

// Each rolling-shutter point is mapped at the exposure time of its
// first-pass source row (or column): t0 + (c - L/2) * sweep / L.
TEST(ProjectBoundryChecks, RollingShutterTimesOfTheInsetPoints) {
  ScriptedBoundary b;
  const Eigen::Quaterniond I = Eigen::Quaterniond::Identity();
  Eigen::Quaterniond qB = I;
  std::vector<double> times;
  const crv::OrientationFunction f = [&](double t) {
    times.push_back(t);
    return I;
  };
  const Eigen::Vector2d inset[8] = {{1, 1}, {50, 1}, {99, 1}, {1, 40}, {99, 40}, {1, 79}, {50, 79}, {99, 79}};
  for (auto mode : {crv::SweepMode::VERTICAL, crv::SweepMode::HORIZONTAL}) {
    times.clear();
    EXPECT_FALSE(b.checkIfOutOfBoundryFinal(I, qB, 0.1, 0.05, mode, f));
    ASSERT_EQ(times.size(), 8u);
    for (int i = 0; i < 8; ++i) {
      const Eigen::Vector2d s = Eigen::Vector2d(499.5, 399.5) + 4 * (inset[i] - Eigen::Vector2d(50, 40));
      const double want = mode == crv::SweepMode::VERTICAL ? 0.1 + (s.y() - 400) * 0.05 / 800
                                                           : 0.1 + (s.x() - 500) * 0.05 / 1000;
      EXPECT_NEAR(times[i], want, 1e-15) << i;
    }
  }
}

// A view that is inside exactly while `inside` holds for the orientation the
// check hands over, and whose border clearance is `clearance` pixels, so
// that the searches' own steps are seen apart from any projection. Each
// check and each clearance starts with the view's top-left corner: `checks`
// counts them.
class TurnScriptedBoundary : public crv::PerspectiveProjectBoundry {
 public:
  TurnScriptedBoundary() {
    EXPECT_TRUE(setSourceParameters(fisheyeLens(1000, 800, 499.5, 399.5)));
    lens1_.reset();
    validRadius0_ = 1e6;
  }
  Eigen::Vector2d GetDestinateResolution() const override { return {101, 81}; }
  bool BackMapPoint(const Eigen::Vector2d& dst, Eigen::Vector2d& src, const Eigen::Quaterniond& q) const override {
    if (dst == Eigen::Vector2d(0, 0)) ++checks;
    if (inside && !inside(q)) return false;
    // The clearance is that along x (at most 350), the y clearance being 400.
    src = {std::min(clearance ? clearance(q) : 300.0, 350.0), 400};
    return true;
  }
  bool BackMapPoint1(const Eigen::Vector2d&, Eigen::Vector2d&, const Eigen::Quaterniond&) const override {
    return false;
  }
  double GetDestinateDiagFov() const override { return diag; }
  void setTolerance(double t) { areaTolerance_ = t; }
  void setFovs(double nominal, double h, double v) {
    fov0_ = nominal;
    hfov0_ = h;
    vfov0_ = v;
  }
  void setLensRotation(const Eigen::Quaterniond& q) { lens0Rotation_ = q; }
  std::function<bool(const Eigen::Quaterniond&)> inside;
  std::function<double(const Eigen::Quaterniond&)> clearance;
  double diag = 90;
  mutable int checks = 0;
};

// The signed turn of q about the unit axis n, the same for q and -q.
double turnAbout(const Eigen::Quaterniond& q, const Eigen::Vector3d& n) {
  const double s = q.w() < 0 ? -1 : 1;
  return 2 * std::atan2(s * q.vec().dot(n), s * q.w());
}

Eigen::Quaterniond aa(double a, const Eigen::Vector3d& n) { return Eigen::Quaterniond(Eigen::AngleAxisd(a, n)); }

TEST(ProjectBoundrySearches, LargestTurnAboutAnAxis) {
  const Eigen::Vector3d n = Eigen::Vector3d(1, 2, 2) / 3;
  struct Case {
    double lo, hi;
    std::function<bool(double)> in;
    double want;
    int checks;
  };
  const Case cases[] = {
      // An empty range needs no check.
      {0.8, 0.8, [](double) { return false; }, 0.8, 0},
      {0.9, 0.8, [](double) { return true; }, 0.8, 0},
      // Out already at lo.
      {0.2, 1.2, [](double a) { return a < 0.1; }, 0.2, 1},
      // Out beyond 0.77: lo, hi and eight halvings.
      {0.2, 1.2, [](double a) { return a <= 0.77; }, 0.76640625, 10},
      // Inside at both ends, out in a band: the scan down from hi finds 0.5.
      {0.0, 1.0, [](double a) { return a < 0.49 || a > 0.6; }, 0.48828125, 2 + 4 + 8},
      // Inside everywhere the scan looks.
      {0.0, 1.0, [](double) { return true; }, 1.0, 2 + 7},
      // The first angle out lies less than 1e-4 below hi.
      {1.0, 1.0004, [](double a) { return a < 1.00033 || a > 1.00036; }, 1.0004, 3},
  };
  for (const Case& c : cases) {
    TurnScriptedBoundary b;
    b.inside = [&](const Eigen::Quaterniond& q) { return c.in(turnAbout(q, n)); };
    EXPECT_DOUBLE_EQ(b.CalcAnisotropicRotateThreshold(n, c.lo, c.hi), c.want) << c.lo << " " << c.hi;
    EXPECT_EQ(b.checks, c.checks) << c.lo << " " << c.hi;
  }
  // A quarter turn about the gravity axis, found by the largest turn.
  TurnScriptedBoundary b;
  const Eigen::Vector3d g(-1, 0, 0);
  for (double limit : {M_PI / 4 + 1e-9, M_PI / 4 - 1e-4}) {
    b.inside = [&](const Eigen::Quaterniond& q) { return turnAbout(q, g) <= limit; };
    EXPECT_EQ(b.if360GravityCalibAvailable2(), limit > M_PI / 4) << limit;
  }
}

TEST(ProjectBoundrySearches, FirstAngleOutBelowAnInsideUpperEnd) {
  const Eigen::Vector3d n(0, 1, 0);
  struct Case {
    double lo, hi;
    std::function<bool(double)> in;
    double want;
  };
  const Case cases[] = {
      {0.0, 1.0, [](double a) { return a < 0.49 || a > 0.6; }, 0.5},
      {0.0, 1.0, [](double a) { return a < 0.7; }, 0.875},
      {0.0, 1.0, [](double) { return true; }, 1.0},
      {0.0, 1.0, [](double a) { return a > 0.2; }, 0.125},
  };
  for (const Case& c : cases) {
    TurnScriptedBoundary b;
    b.inside = [&](const Eigen::Quaterniond& q) { return c.in(turnAbout(q, n)); };
    EXPECT_DOUBLE_EQ(b.checkIfInMonoBoundry(c.lo, c.hi, n), c.want);
  }
}

// The quarter-turn test turns about the axis that the snapped lens rotation
// takes to z, in quarter-degree steps up to 90 degrees.
TEST(ProjectBoundrySearches, QuarterTurnAboutTheGravityAxis) {
  TurnScriptedBoundary b;
  // Snaps to a quarter turn about y, which takes -x to z.
  b.setLensRotation(aa(M_PI / 2 + 0.05, Eigen::Vector3d::UnitY()));
  const Eigen::Vector3d g(-1, 0, 0);
  struct Case {
    double from, to;  // out inside this band of the turn
    bool want;
  };
  const Case cases[] = {{1.0, 1.01, false}, {0.0, 0.001, false}, {1.5707, M_PI / 2, false},
                        {M_PI / 2 + 1e-6, 4.0, true}, {-1.0, -1e-6, true}};
  for (const Case& c : cases) {
    b.inside = [&](const Eigen::Quaterniond& q) {
      if (q.vec().cross(g).norm() > 1e-12) return false;  // any other axis is out
      const double a = turnAbout(q, g);
      return a < c.from || a > c.to;
    };
    b.checks = 0;
    EXPECT_EQ(b.if360GravityCalibAvailable(), c.want) << c.from;
    if (c.want) EXPECT_EQ(b.checks, 361);
  }
}

TEST(ProjectBoundrySearches, FurtherTurnAboutADirectionKeepsClearance) {
  const Eigen::Vector3d dir = Eigen::Vector3d(0, 3, 4) / 5;
  struct Case {
    double start;  // the view's turn about dir
    double edge;   // the turn at which the clearance reaches 0
    double tol;
    double lo, hi;  // where the answer lies
    int checks;
  };
  const double F = 2 * (0.6981317007977318 - 0.1);  // from a turn of 0.2
  const Case cases[] = {
      // No clearance to start with.
      {1.1, 1.0, 0.05, 0, 0, 1},
      // Clearance exactly 0 is not below 0: the search runs and stops on
      // the first halving within the tolerance, 1.396/2^14.
      {0.0, 0.0, 0.05, 1e-9, 1e-4, 1 + 1 + 14},
      // Past the 80-degree turn already: the negative remainder.
      {1.5, 2.0, 0.05, 2 * (0.6981317007977318 - 0.75), 2 * (0.6981317007977318 - 0.75), 1},
      // Clearance left at the 80-degree turn.
      {0.2, 3.0, 0.05, F, F, 2},
      // The bisection stops once the clearance is within the tolerance.
      {0.2, 1.0, 0.05, 0.8 - 1e-4, 0.8 + 1e-4, -1},
      // Without a tolerance: twenty halvings, the answer never outside.
      {0.2, 1.0, 0.0, 0.8 - F / (1 << 19), 0.8, 22},
  };
  for (const Case& c : cases) {
    TurnScriptedBoundary b;
    b.setTolerance(c.tol);
    b.clearance = [&](const Eigen::Quaterniond& q) { return 500 * (c.edge - turnAbout(q, dir)); };
    const double got = b.GetRefinedRotAngleWithinBoundryByDirection(aa(c.start, dir), dir);
    EXPECT_GE(got, c.lo - 1e-12) << c.start << " " << c.edge;
    EXPECT_LE(got, c.hi + 1e-12) << c.start << " " << c.edge;
    if (c.checks >= 0) EXPECT_EQ(b.checks, c.checks) << c.start << " " << c.edge;
  }
}

TEST(ProjectBoundrySearches, PullBackAlongTheOrientationsOwnAxis) {
  const Eigen::Vector3d n = Eigen::Vector3d(2, -1, 2) / 3;
  TurnScriptedBoundary b;
  b.setTolerance(0.05);
  b.clearance = [&](const Eigen::Quaterniond& q) {
    // Only turns about n count; any other axis leaves no clearance.
    return q.vec().cross(n).norm() > 1e-9 ? -100.0 : 500 * (0.7 - turnAbout(q, n));
  };
  // Clearance left: unchanged.
  const Eigen::Quaterniond near = aa(0.5, n);
  EXPECT_EQ(b.GetRefinedQuaternionWithinBoundry(near).coeffs(), near.coeffs());
  // Beyond the edge, also written with a negative w: back to 0.7.
  for (const Eigen::Quaterniond& far : {aa(1.2, n), Eigen::Quaterniond(-aa(1.2, n).coeffs())}) {
    const Eigen::Quaterniond got = b.GetRefinedQuaternionWithinBoundry(far);
    EXPECT_LT(got.vec().cross(n).norm(), 1e-12);
    EXPECT_NEAR(turnAbout(got, n), 0.7, 1e-4);
  }
  // With a margin of 100 pixels the edge moves to 0.5; a view with less
  // clearance than the margin is pulled back too.
  for (double start : {0.55, 1.2}) {
    const Eigen::Quaterniond got = b.GetRefinedQuaternionWithinBoundry2(aa(start, n), 100);
    EXPECT_NEAR(turnAbout(got, n), 0.5, 1e-4) << start;
  }
  EXPECT_EQ(b.GetRefinedQuaternionWithinBoundry2(aa(0.45, n), 100).coeffs(), aa(0.45, n).coeffs());
  // Without a tolerance all twelve halvings run and the answer keeps its
  // clearance.
  b.setTolerance(0);
  b.checks = 0;
  const Eigen::Quaterniond got = b.GetRefinedQuaternionWithinBoundry(aa(1.2, n));
  EXPECT_EQ(b.checks, 1 + 12);
  EXPECT_LE(turnAbout(got, n), 0.7);
  EXPECT_GT(turnAbout(got, n), 0.7 - 1.2 / 4096 - 1e-12);
  // A turn too small to have an axis is left as it is.
  const Eigen::Quaterniond tiny(1, 5e-8, 0, 0);
  b.clearance = [](const Eigen::Quaterniond&) { return -1.0; };
  EXPECT_EQ(b.GetRefinedQuaternionWithinBoundry(tiny).coeffs(), tiny.coeffs());
}

TEST(ProjectBoundrySearches, ViewTurnedTowardsATarget) {
  const Eigen::Vector3d y(0, 1, 0), V(0, 0, 1), T(0, 0, 2);
  const Eigen::Quaterniond I = Eigen::Quaterniond::Identity();
  TurnScriptedBoundary b;
  // Inside while the view is turned less than 0.51 about y.
  b.inside = [&](const Eigen::Quaterniond& q) { return q.vec().cross(y).norm() < 1e-9 && std::abs(turnAbout(q, y)) < 0.51; };
  // Inside already: nothing to do.
  EXPECT_TRUE(b.RefineQuaternionAlongPitchAndYaw(I, aa(0.4, y), T, V).isApprox(aa(0.4, y), 1e-12));
  // Out: the smallest tested turn back towards the target that fits,
  // 93/256 of 0.8.
  const Eigen::Quaterniond got = b.RefineQuaternionAlongPitchAndYaw(I, aa(0.8, y), T, V);
  EXPECT_TRUE(got.isApprox(aa(0.8 - 93 * 0.8 / 256, y), 1e-12)) << got.coeffs().transpose();
  // The same relative to a turned camera.
  const Eigen::Quaterniond cam = aa(0.3, Eigen::Vector3d::UnitX());
  const Eigen::Quaterniond rel = b.RefineQuaternionAlongPitchAndYaw(cam, cam * aa(0.8, y), cam * T, V);
  EXPECT_TRUE(rel.isApprox(cam * aa(0.8 - 93 * 0.8 / 256, y), 1e-12)) << rel.coeffs().transpose();
  // Pointing at the target already.
  EXPECT_TRUE(b.RefineQuaternionAlongPitchAndYaw(I, aa(0.8, y), aa(0.8, y) * V, V).isApprox(aa(0.8, y), 1e-12));
  // The target itself is out: the roll refinement of the view turned onto
  // it, here the camera since that view has no turn left.
  b.inside = [](const Eigen::Quaterniond&) { return false; };
  EXPECT_TRUE(b.RefineQuaternionAlongPitchAndYaw(cam, cam * aa(0.8, y), cam * T, V).isApprox(cam, 1e-12));
  // The target opposite the view axis: a half turn about an axis normal to
  // both, then the roll refinement of that view (everything out: the camera).
  const Eigen::Quaterniond back = b.RefineQuaternionAlongPitchAndYaw(cam, cam, -(cam * V), V);
  EXPECT_TRUE(back.isApprox(cam, 1e-12)) << back.coeffs().transpose();
  // A target a hair off the opposite of the view axis: the half turn is
  // about the normal of both, here the y axis (the last right singular
  // vector of the rows u and t), and the bisection keeps the smallest
  // tested turn about it that fits.
  b.inside = [&](const Eigen::Quaterniond& q) {
    return q.vec().cross(y).norm() < 1e-9 && std::abs(turnAbout(q, y)) > 2.0;
  };
  const Eigen::Quaterniond half = b.RefineQuaternionAlongPitchAndYaw(I, I, Eigen::Vector3d(1e-7, 0, -1), V);
  EXPECT_LT(half.vec().cross(y).norm(), 1e-9) << half.coeffs().transpose();
  EXPECT_GT(std::abs(turnAbout(half, y)), 2.0);
  EXPECT_LE(std::abs(turnAbout(half, y)), 2.0 + M_PI / 256 + 1e-9);
}

TEST(ProjectBoundrySearches, RollBackTowardsAQuarterOrHalfTurn) {
  const Eigen::Vector3d z(0, 0, 1);
  const Eigen::Quaterniond cam = aa(0.3, Eigen::Vector3d::UnitX());
  struct Case {
    double turn;
    double limit;  // inside while the turn about z is at most this
    double want;   // the turn about z of the result relative to the camera
  };
  const Case cases[] = {
      // Everything inside: the first step towards no roll.
      {0.5, 10, 0.4375},
      // Nothing inside: the camera.
      {0.5, -1, 0},
      // The nearest quarter turn is out: towards the nearest half turn, 0,
      // in eighths of 1.2.
      {1.2, 1.0, 0.9},
      // The nearest quarter turn fits: in eighths of 1.2 - pi/2 towards it.
      {1.2, 2.0, 1.2 + (M_PI / 2 - 1.2) / 8},
  };
  for (const Case& c : cases) {
    TurnScriptedBoundary b;
    b.inside = [&](const Eigen::Quaterniond& q) {
      return q.vec().cross(z).norm() < 1e-9 && std::abs(turnAbout(q, z)) <= c.limit;
    };
    const Eigen::Quaterniond got = b.RefineQuaternionAlongRoll(cam, cam * aa(c.turn, z));
    EXPECT_TRUE(got.isApprox(cam * aa(c.want, z), 1e-12)) << c.turn << " " << c.limit << ": " << got.coeffs().transpose();
  }
  // A view at the camera: the camera.
  TurnScriptedBoundary b;
  EXPECT_TRUE(b.RefineQuaternionAlongRoll(cam, cam).isApprox(cam, 0));
}

TEST(ProjectBoundrySearches, HorizonRectifiedTurnIsLimited) {
  const Eigen::Vector3d n = Eigen::Vector3d(1, 0, 1).normalized();
  const Eigen::Quaterniond a = aa(0.2, Eigen::Vector3d::UnitY()), b0 = aa(-0.1, n);
  const Eigen::Quaterniond c = a * aa(0.6, n);
  struct Case {
    double limit;  // b turned about n is inside up to this turn
    double lo, largest;
    double want;
  };
  const Case cases[] = {
      {10, 0, M_PI / 4, 0.6},
      {10, 0, 0.3, 0.3},
      // b0 turned by m is inside up to m = 0.51: 217/256 of 0.6 is the
      // largest of the halvings of [0, 0.6] that fits.
      {0.41, 0, M_PI / 4, 0.6 * 217 / 256},
      // Nothing fits: the given lo.
      {-1, 0.05, M_PI / 4, 0.05},
  };
  for (const Case& k : cases) {
    TurnScriptedBoundary b;
    b.inside = [&](const Eigen::Quaterniond& q) {
      return q.vec().cross(n).norm() < 1e-9 && turnAbout(q, n) <= k.limit;
    };
    for (const Eigen::Quaterniond& target : {c, Eigen::Quaterniond(-c.coeffs())}) {
      const Eigen::Quaterniond got = b.RefineQuaternionWithHorizonRectification(a, b0, target, k.lo, k.largest);
      EXPECT_TRUE(got.isApprox(a * aa(k.want, n), 1e-12)) << k.limit << ": " << got.coeffs().transpose();
    }
  }
  TurnScriptedBoundary b;
  EXPECT_TRUE(b.RefineQuaternionWithHorizonRectification(a, b0, a, 0, M_PI / 4).isApprox(a, 0));
}

TEST(ProjectBoundrySearches, SmallestLensFieldOfViewAgainstTheDiagonal) {
  struct Case {
    double nominal, h, v, diag;
    bool want;
  };
  const Case cases[] = {{100, 120, 150, 99.1, false}, {100, 120, 150, 99, true}, {130, 95, 150, 94, true},
                        {130, 95, 150, 94.1, false},  {130, 120, 96, 95, true},  {130, 120, 96, 95.1, false}};
  for (const Case& c : cases) {
    TurnScriptedBoundary b;
    b.setFovs(c.nominal, c.h, c.v);
    b.diag = c.diag;
    EXPECT_EQ(b.IfOutOfBdInCertainRotAngle(), c.want) << c.nominal << " " << c.h << " " << c.v << " " << c.diag;
  }
}

// A view of 101 x 81 that records what it is asked to map: each
// back-mapping answers a point set by the test (by default the destination
// point shifted by (300, 200)) and fails where the test says so; each
// forward mapping answers the source point moved by the orientation's
// vector part, so that the orientation used can be read back.
class RecordingBoundary : public crv::PerspectiveProjectBoundry {
 public:
  explicit RecordingBoundary(bool withLens = true) {
    if (withLens) EXPECT_TRUE(setSourceParameters(fisheyeLens(1000, 800, 499.5, 399.5)));
  }
  void setSecondLens(int width, int height) { lens1_ = crv::GeometryWrapperBase::create(
      crv::GeometryWrapperBase::fromCameraParams(fisheyeLens(width, height, width / 2.0, height / 2.0)),
      CorvanaLens::FISHEYE_POLYNOMIAL); }
  Eigen::Vector2d GetDestinateResolution() const override { return {101, 81}; }
  struct Call {
    int lens;
    Eigen::Vector2d point;
    Eigen::Quaterniond q;
  };
  bool BackMapPoint(const Eigen::Vector2d& dst, Eigen::Vector2d& src, const Eigen::Quaterniond& q) const override {
    return answer(0, dst, src, q);
  }
  bool BackMapPoint1(const Eigen::Vector2d& dst, Eigen::Vector2d& src, const Eigen::Quaterniond& q) const override {
    return answer(1, dst, src, q);
  }
  bool MapPoint(const Eigen::Vector2d& src, Eigen::Vector2d& dst, const Eigen::Quaterniond& q) const override {
    calls.push_back({2, src, q});
    dst = src + 1000 * Eigen::Vector2d(q.x(), q.y());
    return false;
  }
  // The answer of the k-th back-mapping (counted from 0), when set.
  std::map<size_t, Eigen::Vector2d> answers;
  std::vector<size_t> failing;
  mutable std::vector<Call> calls;

 private:
  bool answer(int lens, const Eigen::Vector2d& dst, Eigen::Vector2d& src, const Eigen::Quaterniond& q) const {
    const size_t k = calls.size();
    calls.push_back({lens, dst, q});
    const auto it = answers.find(k);
    src = it != answers.end() ? it->second : dst + Eigen::Vector2d(300, 200);
    return std::find(failing.begin(), failing.end(), k) == failing.end();
  }
};

bool sameRotation(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b) {
  return std::abs(std::abs(a.coeffs().dot(b.coeffs())) - 1) < 1e-12;
}

// The second mapping of a rolling-shutter point uses the orientation at the
// exposure time of its first-pass row or column, f(t) applied after q2.
TEST(ProjectBoundryChecks, RollingShutterPointMapsTwiceAtItsExposureTime) {
  const Eigen::Quaterniond q1 = aa(0.2, Eigen::Vector3d::UnitX()), q2 = aa(0.3, Eigen::Vector3d::UnitY());
  const Eigen::Quaterniond ft = aa(0.4, Eigen::Vector3d::UnitZ());
  struct Case {
    crv::SweepMode mode;
    int lens;
    bool firstFails;
    double want;  // the time f is asked for
  };
  const double lt = 0.05 / 800;
  const Case cases[] = {
      {crv::SweepMode::VERTICAL, 0, false, 0.1 + (361.5 - 400) * lt},
      {crv::SweepMode::HORIZONTAL, 0, false, 0.1 + (250.25 - 500) * lt},
      {crv::SweepMode::VERTICAL, 0, true, 0.1 + (361.5 - 400) * lt},
      // Lens 1 measures the row against its own height.
      {crv::SweepMode::VERTICAL, 1, false, 0.1 + (361.5 - 300) * lt},
      {crv::SweepMode::HORIZONTAL, 1, false, 0.1 + (250.25 - 200) * lt},
  };
  for (const Case& c : cases) {
    RecordingBoundary b;
    b.setSecondLens(400, 600);
    b.answers[0] = {250.25, 361.5};
    b.answers[1] = {7, 9};
    if (c.firstFails) b.failing = {0};
    std::vector<double> times;
    const crv::OrientationFunction f = [&](double t) {
      times.push_back(t);
      return ft;
    };
    Eigen::Vector2d out(-5, -5);
    const Eigen::Vector2d P(12, 34);
    const bool ok = c.lens == 0 ? b.RSBackMapPoint(P, 0.1, lt, c.mode, out, q1, q2, f)
                                : b.RSBackMapPoint1(P, 0.1, lt, c.mode, out, q1, q2, f);
    ASSERT_EQ(times.size(), 1u);
    EXPECT_NEAR(times[0], c.want, 1e-15);
    ASSERT_EQ(b.calls.size(), c.firstFails ? 1u : 2u);
    EXPECT_EQ(b.calls[0].lens, c.lens);
    EXPECT_EQ(b.calls[0].point, P);
    EXPECT_TRUE(sameRotation(b.calls[0].q, q1));
    EXPECT_EQ(ok, !c.firstFails);
    if (c.firstFails) {
      EXPECT_EQ(out, Eigen::Vector2d(250.25, 361.5));
    } else {
      EXPECT_EQ(b.calls[1].lens, c.lens);
      EXPECT_TRUE(sameRotation(b.calls[1].q, ft * q2));
      EXPECT_EQ(out, Eigen::Vector2d(7, 9));
    }
  }
  // Without the lens, nothing is mapped and the output stays.
  RecordingBoundary none(false);
  Eigen::Vector2d out(-5, -5);
  int asked = 0;
  const crv::OrientationFunction f = [&](double) {
    ++asked;
    return ft;
  };
  EXPECT_FALSE(none.RSBackMapPoint({1, 1}, 0.1, lt, crv::SweepMode::VERTICAL, out, q1, q2, f));
  EXPECT_FALSE(none.RSBackMapPoint1({1, 1}, 0.1, lt, crv::SweepMode::VERTICAL, out, q1, q2, f));
  EXPECT_EQ(out, Eigen::Vector2d(-5, -5));
  EXPECT_TRUE(none.calls.empty());
  EXPECT_EQ(asked, 0);
}

TEST(ProjectBoundryChecks, BackMappedBorderPoints) {
  const Eigen::Quaterniond qa = aa(0.2, Eigen::Vector3d::UnitX()), qb = aa(0.3, Eigen::Vector3d::UnitY());
  std::vector<std::string> order;
  const crv::OrientationFunction fA = [&](double) {
    order.push_back("A");
    return qa;
  };
  const crv::OrientationFunction fB = [&](double) {
    order.push_back("B");
    return qb;
  };
  // Two per edge, left, top, right, bottom; the second mapping of each
  // point (every odd call) fails for the third point.
  RecordingBoundary b;
  b.failing = {5};
  std::vector<Eigen::Vector2d> out{{1, 2}};
  b.CalculateBackMapBoundry(2, out, 0.1, 0.05, crv::SweepMode::VERTICAL, fA, fB);
  const std::vector<Eigen::Vector2d> dst = {{0, 0}, {0, 80}, {0, 0}, {100, 0}, {100, 0}, {100, 80}, {0, 80}, {100, 80}};
  ASSERT_EQ(out.size(), dst.size());
  ASSERT_EQ(b.calls.size(), 2 * dst.size());
  for (size_t i = 0; i < dst.size(); ++i) {
    EXPECT_EQ(b.calls[2 * i].point, dst[i]) << i;
    EXPECT_TRUE(sameRotation(b.calls[2 * i].q, qa * qb)) << i;
    EXPECT_EQ(out[i], i == 2 ? Eigen::Vector2d(-1, -1) : Eigen::Vector2d(dst[i] + Eigen::Vector2d(300, 200))) << i;
  }
  EXPECT_EQ(order.front(), "A");
  EXPECT_EQ(order[1], "B");
  // Three per edge take the middle of each.
  b.calls.clear();
  b.failing.clear();
  b.CalculateBackMapBoundry(3, out, 0.1, 0.05, crv::SweepMode::VERTICAL, fA, fB);
  ASSERT_EQ(out.size(), 12u);
  EXPECT_EQ(b.calls[2].point, Eigen::Vector2d(0, 40));
  EXPECT_EQ(b.calls[2 * 4].point, Eigen::Vector2d(50, 0));
  EXPECT_EQ(b.calls[2 * 7].point, Eigen::Vector2d(100, 40));
  EXPECT_EQ(b.calls[2 * 10].point, Eigen::Vector2d(50, 80));
  // No points: an empty output, the functions still asked.
  order.clear();
  b.CalculateBackMapBoundry(0, out, 0.1, 0.05, crv::SweepMode::VERTICAL, fA, fB);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(order, (std::vector<std::string>{"A", "B"}));
  // Without the lens every point fails.
  RecordingBoundary none(false);
  none.CalculateBackMapBoundry(2, out, 0.1, 0.05, crv::SweepMode::VERTICAL, fA, fB);
  ASSERT_EQ(out.size(), 8u);
  for (const auto& p : out) EXPECT_EQ(p, Eigen::Vector2d(-1, -1));

  // The clockwise eight, each output whatever its mapping gave.
  RecordingBoundary c;
  c.failing = {1};
  c.answers[1] = {-3, -4};
  const std::vector<Eigen::Vector2d> got = c.GetBoundryPoints(0.1, 0.05, crv::SweepMode::VERTICAL, fA, fB);
  const std::vector<Eigen::Vector2d> cw = {{1, 1}, {50, 1}, {99, 1}, {99, 40}, {99, 79}, {50, 79}, {1, 79}, {1, 40}};
  ASSERT_EQ(got.size(), 8u);
  EXPECT_EQ(got[0], Eigen::Vector2d(-3, -4));
  for (size_t i = 1; i < 8; ++i) EXPECT_EQ(got[i], cw[i] + Eigen::Vector2d(300, 200)) << i;
  // Each point is the one mapped, also where its answer is set.
  ASSERT_EQ(c.calls.size(), 2 * cw.size());
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(c.calls[2 * i].point, cw[i]) << i;
}

// Where the corners and edge points of the lens image land in the view,
// with their distances from the lens centre.
TEST(ProjectBoundryChecks, SourceBorderInTheView) {
  const Eigen::Quaterniond qa = aa(0.2, Eigen::Vector3d::UnitX()), qb = aa(0.3, Eigen::Vector3d::UnitY());
  std::vector<double> times;
  const crv::OrientationFunction fA = [&](double t) {
    times.push_back(t);
    return Eigen::Quaterniond(2 * qa.coeffs());  // not of unit length
  };
  const crv::OrientationFunction fB = [&](double t) {
    times.push_back(t);
    return qb;
  };
  struct Case {
    int n;
    std::vector<Eigen::Vector2d> src;
  };
  const Case cases[] = {
      {7, {{0, 0}, {0, 799}, {999, 0}, {999, 799}}},
      {8, {{0, 0}, {0, 799}, {999, 0}, {999, 799}, {0, 400}, {999, 400}, {500, 0}, {500, 799}}},
      {13,
       {{0, 0}, {0, 799}, {999, 0}, {999, 799}, {0, 800 / 3.0}, {999, 800 / 3.0}, {1000 / 3.0, 0}, {1000 / 3.0, 799},
        {0, 1600 / 3.0}, {999, 1600 / 3.0}, {2000 / 3.0, 0}, {2000 / 3.0, 799}}},
  };
  const Eigen::Quaterniond q = (qa * qb).normalized();
  for (const Case& c : cases) {
    RecordingBoundary b;
    std::vector<double> radii{5};
    std::vector<Eigen::Vector2d> dst{{1, 1}};
    times.clear();
    b.calSrcBordrInDst(fA, fB, c.n, 0.25, radii, dst);
    EXPECT_EQ(times, (std::vector<double>{0.25, 0.25}));
    ASSERT_EQ(dst.size(), c.src.size()) << c.n;
    ASSERT_EQ(radii.size(), c.src.size()) << c.n;
    for (size_t i = 0; i < c.src.size(); ++i) {
      EXPECT_LT((b.calls[i].point - c.src[i]).norm(), 1e-12) << c.n << " " << i;
      EXPECT_TRUE(sameRotation(b.calls[i].q, q)) << i;
      EXPECT_NEAR(b.calls[i].q.norm(), 1, 1e-12);
      EXPECT_LT((dst[i] - (c.src[i] + 1000 * Eigen::Vector2d(q.x(), q.y()))).norm(), 1e-9) << i;
      EXPECT_NEAR(radii[i], (c.src[i] - Eigen::Vector2d(499.5, 399.5)).norm(), 1e-9) << i;
    }
  }
  // An orientation of zero length is passed on as it is.
  RecordingBoundary b;
  std::vector<double> radii;
  std::vector<Eigen::Vector2d> dst;
  const crv::OrientationFunction zero = [](double) { return Eigen::Quaterniond(0, 0, 0, 0); };
  b.calSrcBordrInDst(zero, fB, 4, 0.25, radii, dst);
  ASSERT_EQ(dst.size(), 4u);
  EXPECT_EQ(b.calls[0].q.coeffs(), Eigen::Vector4d::Zero());
  EXPECT_EQ(dst[3], Eigen::Vector2d(999, 799));
}

// A view one row high has no vertical angle: its vertical focal length is
// the horizontal one, so the middle row maps to directions without pitch.
TEST(ProjectBoundry, AViewOfOneRowKeepsSquarePixels) {
  const auto b = boundary(ProjectBoundry::PERSPECTIVE, 1.0, 640, 1);
  const double fx = 319.5 * std::tan(M_PI / 2 - 0.5);
  const Eigen::Vector3d d = b->DestBackProject({100, 0});
  const double a = (100 - 319.5) / fx;
  EXPECT_LT((d - Eigen::Vector3d(a, 0, 1).normalized()).norm(), 1e-12) << d.transpose();
}

TEST(ProjectBoundry, RenderCentreOfALensLookingForward) {
  // A lens whose centre pixel looks along z, not turned.
  Eigen::VectorXd v(10);
  v << 959.5, 539.5, 1.0, 0.0, 0.0, 0.0, 1920, 1080, kFx, kFy;
  const auto model = crv::GeometryWrapperBase::create(v, CorvanaLens::FISHEYE_POLYNOMIAL);
  ASSERT_TRUE(model);
  Eigen::Matrix3d m;
  m.col(0) = Eigen::Vector3d(0, 0, -1);
  m.col(1) = Eigen::Vector3d(0, 1, 0);
  m.col(2) = Eigen::Vector3d(1, 0, 0);
  const Eigen::Quaterniond got = crv::getQuaternionToRenderCenter(model, Eigen::Quaterniond::Identity());
  EXPECT_TRUE(got.toRotationMatrix().isApprox(m, 1e-12)) << got.toRotationMatrix();
  // Seen from a turned orientation the centre direction is no longer along
  // the up hint (0, 0, 1): the frame is the view frame of that direction
  // about the hint, without the nudge.
  const Eigen::Quaterniond turned(Eigen::AngleAxisd(0.5, Eigen::Vector3d(1, 0.3, 0).normalized()));
  const Eigen::Vector3d seen = turned.conjugate() * Eigen::Vector3d(0, 0, 1);
  Eigen::Matrix3d frame;
  frame.col(0) = -seen.normalized();
  frame.col(1) = Eigen::Vector3d::UnitZ().cross(frame.col(0)).normalized();
  frame.col(2) = frame.col(0).cross(frame.col(1)).normalized();
  const Eigen::Quaterniond look = crv::getQuaternionToRenderCenter(model, turned);
  EXPECT_TRUE(look.toRotationMatrix().isApprox(frame, 1e-12)) << look.toRotationMatrix();
  EXPECT_TRUE(crv::getQuaternionToRenderCenter(nullptr, Eigen::Quaterniond::Identity()).isApprox(Eigen::Quaterniond::Identity()));
  EXPECT_TRUE(crv::getQuaternionToRenderCenter(std::string()).isApprox(Eigen::Quaterniond::Identity()));
}

TEST(ProjectBoundry, WidestViewStaysInside) {
  for (auto type : {ProjectBoundry::PERSPECTIVE, ProjectBoundry::STEREOSCOPIC}) {
    const auto b = boundary(type, 1.0);
    const Eigen::Quaterniond q(Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitY()));
    const double fov = b->GetMaxHFovWithBoundry(q, 0.2, 3.0);
    EXPECT_GT(fov, 0.2);
    EXPECT_LT(fov, 3.0);
    EXPECT_NEAR(b->GetDestinateFov().first * M_PI / 180, fov, 1e-9);
    if (type == ProjectBoundry::STEREOSCOPIC) EXPECT_FALSE(b->checkIfOutOfBoundry(q));
    b->updateDestFov(fov + 0.03);
    EXPECT_TRUE(b->checkIfOutOfBoundry(q)) << type;
  }
}

// The Panini search halves its bracket of half angles seven times and ends
// on the last midpoint, or on the bracket's low end when that midpoint is
// out. The final half angle h (tan h = (d + 1) sin(lon) / (d + cos(lon))
// for the longitude lon of the result's half) therefore lies on the grid of
// 1/256 of the bracket, at an odd step where the last midpoint was taken.
TEST(ProjectBoundry, PaniniSearchEndsOnItsSeventhHalving) {
  int odd = 0;
  for (const double d : {0.5, 0.7}) {
    for (const double turn : {0.2, 0.3, 0.4}) {
      const auto b = boundary(ProjectBoundry::PANINI, 1.0, 640, 480, d);
      const Eigen::Quaterniond q(Eigen::AngleAxisd(turn, Eigen::Vector3d::UnitY()));
      const double fov = b->GetMaxHFovWithBoundry(q, 0.2, 3.0);
      EXPECT_FALSE(b->checkIfOutOfBoundry(q)) << d << " " << turn;
      const double lon = fov / 2;
      const double h = std::atan((d + 1) * std::sin(lon) / (d + std::cos(lon)));
      const double lo = std::atan2(std::sin(0.1), std::cos(0.1) + d);
      const double hi = std::atan2(std::sin(1.5), std::cos(1.5) + d);
      const double t = (h - lo) / (hi - lo) * 256;
      EXPECT_NEAR(t, std::round(t), 1e-6) << d << " " << turn;
      odd += static_cast<long>(std::round(t)) % 2 != 0;
    }
  }
  EXPECT_GT(odd, 0) << "no search ended on its last midpoint";
}

// The perspective search halves its bracket of half angles, from half the
// smallest to half the largest field of view, eight times and ends on the
// midpoint of the last bracket: the result's half angle lies on the grid of
// 1/512 of the bracket, at an odd step.
TEST(ProjectBoundry, PerspectiveSearchEndsOnTheMidpointOfItsEighthHalving) {
  for (const double turn : {0.1, 0.3, 0.5}) {
    const auto b = boundary(ProjectBoundry::PERSPECTIVE, 1.0);
    const Eigen::Quaterniond q(Eigen::AngleAxisd(turn, Eigen::Vector3d::UnitY()));
    const double fov = b->GetMaxHFovWithBoundry(q, 0.2, 3.0);
    ASSERT_GT(fov, 0.2) << turn;
    ASSERT_LT(fov, 3.0) << turn;
    const double t = (fov / 2 - 0.1) / (1.5 - 0.1) * 512;
    EXPECT_NEAR(t, std::round(t), 1e-6) << turn;
    EXPECT_EQ(1, static_cast<long>(std::round(t)) % 2) << turn << " " << t;
  }
}

TEST(ProjectBoundry, PointTestsHonourMarginAndTolerance) {
  auto b = ProjectBoundry::create(ProjectBoundry::PERSPECTIVE);
  EXPECT_FALSE(b->isInSourceImage({500, 400}));
  ASSERT_TRUE(b->setSourceParameters(fisheyeLens(1000, 800, 499.5, 399.5)));
  struct Case {
    Eigen::Vector2d p;
    bool strict, lenient;
  };
  const Case cases[] = {{{10, 400}, true, true},     {{9.99, 400}, false, true}, {{990, 400}, true, true},
                        {{990.01, 400}, false, true}, {{-4.9, 400}, false, true}, {{-5, 400}, false, false},
                        {{500, 804.9}, false, true}, {{500, 805}, false, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(b->isStrictInSourceImage(c.p), c.strict) << c.p.transpose();
    EXPECT_EQ(b->isInSourceImage(c.p), c.lenient) << c.p.transpose();
    EXPECT_FALSE(b->isInSourceImage1(c.p));
  }
}

TEST(ProjectBoundry, EmptyCalibrationLeavesTheBoundaryAsItWas) {
  const auto b = boundary(ProjectBoundry::PERSPECTIVE, 1.2);
  const double before = b->getMinimalRotateThreshold();
  EXPECT_FALSE(b->setOffsetString("", true));
  EXPECT_FALSE(b->setOffsetString("not a calibration", true));
  EXPECT_EQ(b->GetSourceResolution(), Eigen::Vector2d(1920, 1080));
  EXPECT_EQ(b->getMinimalRotateThreshold(), before);
  EXPECT_EQ(ProjectBoundry::checkOffsetRotate(""), 0);
}

// An update that cannot measure the view (two lenses that share one image
// but are no stereo pair, or no lens at all) takes 0.95 of the threshold in
// force, again on every call, leaves the largest turn alone and fails.
TEST(ProjectBoundry, EachUnmeasuredUpdateNarrowsTheThresholdAgain) {
  const std::string unpaired = "2_1000_1000_1000_104.25_105.25_106.25_1000_3000_1000_0_0_0_4000_2000_21";
  const double start = 80 * M_PI / 180;  // the threshold of a new boundary
  const auto update = [](const std::shared_ptr<ProjectBoundry>& b, ProjectBoundry::eProjectType type) {
    switch (type) {
      case ProjectBoundry::PERSPECTIVE:
        return std::static_pointer_cast<crv::PerspectiveProjectBoundry>(b)->UpdateRotateThreshold();
      case ProjectBoundry::PANINI:
        return std::static_pointer_cast<crv::PaniniProjectBoundry>(b)->UpdateRotateThreshold();
      case ProjectBoundry::STEREOSCOPIC:
        return std::static_pointer_cast<crv::StereoscopicProjectBoundry>(b)->UpdateRotateThreshold();
    }
    return true;
  };
  for (bool withLenses : {true, false})
  for (auto type : {ProjectBoundry::PERSPECTIVE, ProjectBoundry::PANINI, ProjectBoundry::STEREOSCOPIC}) {
    SCOPED_TRACE(testing::Message() << type << (withLenses ? " unpaired" : " no lens"));
    auto b = ProjectBoundry::create(type);
    if (withLenses) {
      ASSERT_TRUE(b->setOffsetString(unpaired, true));
      ASSERT_EQ(b->getSourceLayout(), 2);
    }
    const double largest = b->getMaxinalRotatThreshold();
    double want = start;
    for (int call = 1; call <= 12; ++call) {
      EXPECT_FALSE(update(b, type)) << call;
      want *= 0.95;
      EXPECT_NEAR(b->getMinimalRotateThreshold(), 0.95 * want, 1e-12) << call;
      EXPECT_EQ(b->getMaxinalRotatThreshold(), largest) << call;
    }
  }
  // The view's setters update the threshold the same way.
  auto b = ProjectBoundry::create(ProjectBoundry::STEREOSCOPIC);
  ASSERT_TRUE(b->setOffsetString(unpaired, true));
  EXPECT_FALSE(b->setDestParameters(Eigen::Vector4d(1.0, 1.2, 640, 480)));
  EXPECT_NEAR(b->getMinimalRotateThreshold(), 0.95 * 0.95 * start, 1e-12);
  for (int i = 0; i < 20; ++i) EXPECT_FALSE(b->setDestFov(1.2));
  EXPECT_NEAR(b->getMinimalRotateThreshold(), std::pow(0.95, 22) * start, 1e-12);
}

TEST(ProjectBoundry, LensCentresFarFromTheMiddleSplitTheImage) {
  struct Case {
    const char* text;
    bool result;
    int layout;
    bool secondLens;
  };
  // Two lens images of 1920 x 1920; a centre a quarter width off the
  // middle still counts as a lens in its own image.
  const Case cases[] = {
      {"2_900_480_960_0_0_0_900_1440_960_0_0_0_3840_1920_21", true, 2, false},
      {"2_900_479_960_0_0_0_900_1440_960_0_0_0_3840_1920_21", true, 4, true},
      {"1_900_479_960_0_0_0_1920_1920_21", false, 4, false},
  };
  for (const Case& c : cases)
  for (auto type : {ProjectBoundry::STEREOSCOPIC, ProjectBoundry::PANINI}) {
    auto b = ProjectBoundry::create(type);
    EXPECT_EQ(b->setOffsetString(c.text, true), c.result) << c.text;
    EXPECT_EQ(b->getSourceLayout(), c.layout) << c.text;
    bool seen = false;  // whether any pixel of the image belongs to lens 1
    for (int x = 0; x <= 1920; x += 240) seen = seen || b->isInSourceImage1({double(x), 960});
    EXPECT_EQ(seen, c.secondLens) << c.text;
    const bool split = b->setDestParameters(Eigen::Vector4d(1.0, 1.0, 640, 480));
    EXPECT_EQ(split, c.layout == 4) << c.text;
    if (c.layout == 4) {
      EXPECT_TRUE(b->isInSourceImage({479, 960})) << c.text;
      EXPECT_NEAR(b->getMinimalRotateThreshold(), 0.95e-6, 1e-18);
      EXPECT_EQ(b->getMaxinalRotatThreshold(), M_PI / 4);
    }
  }
}

// The Panini destination's diagonal angle is twice the longitude at which
// the view's half-diagonal lands, in degrees. The references solve the
// projection's forward formula (d + 1) sin(lon) / (d + cos(lon)) = r with
// scipy's brentq for r = |(cx, cy)| / fx.
TEST(ProjectBoundry, PaniniDiagonalAngleIsWhereTheHalfDiagonalLands) {
  const struct {
    double d, hfov, want;
  } cases[] = {{1.0, 1.2, 84.54555071841007}, {0.5, 1.6, 108.56769572878132}, {0.0, 1.0, 68.6466065504538}};
  for (const auto& c : cases) {
    auto b = ProjectBoundry::create(ProjectBoundry::PANINI);
    b->setDestParameters(Eigen::Vector4d(c.d, c.hfov, 640, 480));
    EXPECT_NEAR(b->GetDestinateDiagFov(), c.want, 1e-9) << c.d;
  }
}

// The identity roll rotation of a new boundary reads as a full turn back,
// -2*pi (the half-angle branch for x <= 0 is taken with w = 1).
TEST(ProjectBoundry, RollOfANewBoundaryIsMinusAFullTurn) {
  for (auto type : {ProjectBoundry::PANINI, ProjectBoundry::PERSPECTIVE}) {
    EXPECT_DOUBLE_EQ(ProjectBoundry::create(type)->GetRoll(), -2 * M_PI);
  }
}

// The quarter-turn class of a lens mounting, from calibration texts whose
// angles give the rotations named: pitch -90 leaves yaw about z and roll
// about x.
TEST(ProjectBoundry, OffsetRotationClassOfTheMounting) {
  struct Case {
    double yaw, pitch, roll;
    int cls;
  };
  const Case cases[] = {
      {0, -90, 0, 1},   {90, -90, 0, 2},   {180, -90, 0, 3},  {-90, -90, 0, 0},  {0, -90, 90, 4},
      {30, -90, 0, 1},  {60, -90, 0, 2},   {150, -90, 0, 3},  {-60, -90, 0, 0},  {-30, -90, 0, 1},
      {0, -90, 40, 1},  {0, -90, 50, 4},   {0, -90, 130, 4},  {0, -90, 140, 3},  {0, -90, -50, 4},
      {90, 0, 0, 4},    {0, 0, 0, 1},      {-120, -90, 0, 0}, {120, -90, 0, 2},  {-100, -90, 0, 0},
  };
  for (const Case& c : cases) {
    char text[128];
    std::snprintf(text, sizeof text, "1_900.000_960.000_960.000_%0.3f_%0.3f_%0.3f_1920_1920_21", c.yaw, c.pitch,
                  c.roll);
    EXPECT_EQ(ProjectBoundry::checkOffsetRotate(text), c.cls) << text;
    auto b = ProjectBoundry::create(ProjectBoundry::PERSPECTIVE);
    ASSERT_TRUE(b->setOffsetString(text, true)) << text;
    EXPECT_EQ(b->getOffsetRotate(), c.cls) << text;
    auto without = ProjectBoundry::create(ProjectBoundry::PERSPECTIVE);
    ASSERT_TRUE(without->setOffsetString(text, false)) << text;
    EXPECT_EQ(without->getOffsetRotate(), 0) << text;
  }
}

// The largest distance from the lens centre, along +x, that the strict
// point test still accepts.
double strictRadius(const ProjectBoundry& b, const Eigen::Vector2d& c) {
  double lo = 0, hi = 1900;
  for (int i = 0; i < 60; ++i) {
    const double mid = 0.5 * (lo + hi);
    (b.isStrictInSourceImage(c + Eigen::Vector2d(mid, 0)) ? lo : hi) = mid;
  }
  return lo;
}

// Some lens types see less of their circle than their nominal field: the
// calibration text reduces their valid radius, a camera record does not.
TEST(ProjectBoundry, LensTypesReduceTheValidRadiusOfACalibration) {
  struct Case {
    int type;
    double factor;
  };
  const Case cases[] = {{21, 1.0}, {78, 0.95}, {79, 0.95}, {41, 0.93}, {12, 1.0}, {78 + 256, 0.95}};
  for (const Case& c : cases) {
    const std::string text = "1_900.000_1920.000_1920.000_0.000_0.000_0.000_3840_3840_" + std::to_string(c.type);
    CorvanaLens::CameraParamsList P;
    ASSERT_EQ(0, CorvanaLens::OffsetParser::Parse(text, P)) << text;
    ASSERT_GE(P.size(), 1) << text;
    auto fromText = ProjectBoundry::create(ProjectBoundry::PERSPECTIVE);
    ASSERT_TRUE(fromText->setOffsetString(text, true)) << text;
    auto fromRecord = ProjectBoundry::create(ProjectBoundry::PERSPECTIVE);
    ASSERT_TRUE(fromRecord->setSourceParameters(P[0])) << text;
    const Eigen::Vector2d centre(1920, 1920);
    const double full = strictRadius(*fromRecord, centre), reduced = strictRadius(*fromText, centre);
    ASSERT_GT(full, 100) << text;
    ASSERT_LT(full, 1850) << text;  // the circle, not the image edge, decides
    EXPECT_NEAR(reduced / full, c.factor, 1e-9) << text;
  }
}

// The crop a turned view needs, on an equidistant lens (radius = f * angle)
// looking along the view axis: the right middle of a perspective view is
// hfov/2 off its axis and the top middle atan(cy * tan(hfov/2) / cx); a yaw
// moves the first and a pitch the second by its own angle.
TEST(ProjectBoundry, ProposedCropSizeOfATurnedView) {
  // 2 f hfov/2 lies 1e-4 above a whole number of pixels, so the rounding up
  // also sees the row of the right middle (half a row lower moves it 1.6e-4
  // in).
  const double hfov = 674.0001 / kFx, W = 640, H = 480;
  const auto b = boundary(ProjectBoundry::PERSPECTIVE, hfov, int(W), int(H));
  const double cx = W / 2 - 0.5, cy = H / 2 - 0.5;
  const double right = hfov / 2, top = std::atan(cy * std::tan(hfov / 2) / cx);
  const Eigen::Vector2d still = b->GetProposedCropSize(0, 0, 7);
  EXPECT_EQ(still.x(), std::ceil(2 * kFx * right));
  EXPECT_EQ(still.y(), std::ceil(2 * kFy * top));
  for (double turn : {0.1, -0.1234, 0.3}) {
    const Eigen::Vector2d yawed = b->GetProposedCropSize(0, turn, 0);
    const Eigen::Vector2d pitched = b->GetProposedCropSize(turn, 0, 0);
    // Yaw widens or narrows the crop by 2 f turn and leaves its height.
    const double wPlus = std::ceil(2 * kFx * (right + turn)), wMinus = std::ceil(2 * kFx * (right - turn));
    EXPECT_TRUE(std::abs(yawed.x() - wPlus) < 1e-9 || std::abs(yawed.x() - wMinus) < 1e-9)
        << turn << ": " << yawed.transpose();
    EXPECT_EQ(yawed.y(), still.y()) << turn;
    const double hPlus = std::ceil(2 * kFy * (top + turn)), hMinus = std::ceil(2 * kFy * (top - turn));
    EXPECT_TRUE(std::abs(pitched.y() - hPlus) < 1e-9 || std::abs(pitched.y() - hMinus) < 1e-9)
        << turn << ": " << pitched.transpose();
    EXPECT_EQ(pitched.x(), still.x()) << turn;
  }
  // The two turns take opposite senses for opposite angles.
  EXPECT_NE(b->GetProposedCropSize(0, 0.2, 0).x(), b->GetProposedCropSize(0, -0.2, 0).x());
  EXPECT_NE(b->GetProposedCropSize(0.2, 0, 0).y(), b->GetProposedCropSize(-0.2, 0, 0).y());
}

// Archive: the record's layout, round trips bit for bit, and the refusals.
// A view of its own, only to reach the copying constructor, which no view
// of the library calls.
class CopiedBoundry : public ProjectBoundry {
 public:
  CopiedBoundry() = default;
  explicit CopiedBoundry(std::shared_ptr<ProjectBoundry> other) : ProjectBoundry(std::move(other)) {}
  bool setDestParameters(const Eigen::VectorXd&) override { return true; }
  bool setDestFov(double) override { return true; }
  void updateDestFov(double) override {}
  Eigen::Vector2d GetDestinateResolution() const override { return {640, 480}; }
  bool BackMapPoint(const Eigen::Vector2d&, Eigen::Vector2d&, const Eigen::Quaterniond&) const override { return false; }
  bool BackMapPoint1(const Eigen::Vector2d&, Eigen::Vector2d&, const Eigen::Quaterniond&) const override { return false; }
  bool MapPoint(const Eigen::Vector2d&, Eigen::Vector2d&, const Eigen::Quaterniond&) const override { return false; }
  std::pair<double, double> GetDestinateFov() const override { return {1.0, 0.75}; }
  double GetDestinateDiagFov() const override { return 1.2; }
  double GetMaxHFovWithBoundry(const Eigen::Quaterniond&, double lo, double) override { return lo; }
  Eigen::Vector2d DestProject(const Eigen::Vector3d&) const override { return {0, 0}; }
  Eigen::Vector3d DestBackProject(const Eigen::Vector2d&) const override { return {0, 0, 1}; }
  double getMaxAvailableFovOf360GravityCalib() const override { return 0.0; }
  const crv::GeometryWrapperBase* lens(int k) const { return (k == 0 ? lens0_ : lens1_).get(); }
  void setCentres(const Eigen::Vector2d& source, const Eigen::Vector2d& dest) {
    sourceCenter_ = source;
    destCenter_ = dest;
  }
  void shareSecondLens() { lens1_ = lens0_; }
  Eigen::Vector2d sourceCentre() const { return sourceCenter_; }
  Eigen::Vector2d destCentre() const { return destCenter_; }
};

// A copy shares both lens models with the boundary it was made from, keeps
// every other field, and starts with zero source and destination centres.
TEST(ProjectBoundry, ACopySharesTheLensesAndStartsWithZeroCentres) {
  auto original = std::make_shared<CopiedBoundry>();
  CorvanaLens::CameraParams lens = fisheyeLens();
  lens.lens_type = 41;
  ASSERT_TRUE(original->setSourceParameters(lens));
  original->shareSecondLens();
  original->setCentres({3.5, -2.0}, {7.0, 11.0});
  const CopiedBoundry copy(original);
  ASSERT_NE(copy.lens(0), nullptr);
  EXPECT_EQ(copy.lens(0), original->lens(0));
  EXPECT_EQ(copy.lens(1), original->lens(1));
  EXPECT_EQ(copy.sourceCentre(), Eigen::Vector2d::Zero());
  EXPECT_EQ(copy.destCentre(), Eigen::Vector2d::Zero());
  EXPECT_EQ(original->sourceCentre(), Eigen::Vector2d(3.5, -2.0));
  // Every archived field but the centres is the original's.
  original->setCentres(Eigen::Vector2d::Zero(), Eigen::Vector2d::Zero());
  ProjectBoundry::Out a, b;
  ASSERT_TRUE(original->achive(a));
  ASSERT_TRUE(copy.achive(b));
  EXPECT_EQ(a.data(), b.data());
  EXPECT_NE(a.data(), [] {
    ProjectBoundry::Out fresh;
    CopiedBoundry plain;
    plain.setSourceParameters(fisheyeLens());
    plain.achive(fresh);
    return fresh.data();
  }());
  // Nothing to copy from: the defaults.
  const CopiedBoundry none(nullptr);
  EXPECT_EQ(none.lens(0), nullptr);
  EXPECT_EQ(none.GetRoll(), CopiedBoundry().GetRoll());
}

TEST(ProjectBoundryArchive, RecordsRoundTripAndRefuseWhatTheyCannotHold) {
  using Out = ProjectBoundry::Out;
  using In = ProjectBoundry::In;
  const auto persp = boundary(ProjectBoundry::PERSPECTIVE, 1.2);
  Out po;
  ASSERT_TRUE(persp->achive(po));
  const std::vector<char> base = po.data();
  int32_t len = 0;
  std::memcpy(&len, base.data(), 4);
  EXPECT_EQ(len, 14);
  const size_t L = base.size() - 18 - 336;

  for (auto type : {ProjectBoundry::PANINI, ProjectBoundry::STEREOSCOPIC}) {
    const auto b = boundary(type, 1.3, 800, 600, 0.7);
    Out o;
    ASSERT_TRUE(b->achive(o));
    const std::vector<char> bytes = o.data();
    EXPECT_EQ(bytes.size(), type == ProjectBoundry::PANINI ? 24 + 18 + L + 336 + 20 + 88 : 30 + 18 + L + 336 + 27 + 72);
    // A roll of -0.3 about x written into the record reads back as such.
    std::vector<char> patched = bytes;
    const size_t roll = (type == ProjectBoundry::PANINI ? 24 : 30) + 18 + L + 68;
    const double q[4] = {-std::sin(0.15), 0, 0, std::cos(0.15)};
    std::memcpy(&patched[roll], q, sizeof q);
    auto fresh = ProjectBoundry::create(type);
    In in(patched);
    ASSERT_TRUE(fresh->load(in));
    EXPECT_NEAR(fresh->GetRoll(), 2 * M_PI - 0.3, 1e-12);
    auto again = ProjectBoundry::create(type);
    In in2(bytes);
    ASSERT_TRUE(again->load(in2));
    Out o2;
    ASSERT_TRUE(again->achive(o2));
    EXPECT_EQ(o2.data(), bytes);
    EXPECT_EQ(again->GetProjectDistance(), 0.7);
    // Every double of the view's own record, each given a value of its own
    // (focal lengths and their inverses apart as well), reads back into its
    // own field and is written back in its own place.
    std::vector<char> distinct = bytes;
    const bool panini = type == ProjectBoundry::PANINI;
    const size_t view = bytes.size() - (panini ? 88 : 72);
    const std::vector<size_t> doubles =
        panini ? std::vector<size_t>{0, 8, 16, 24, 32, 40, 48, 56, 64, 72, 80}
               : std::vector<size_t>{0, 8, 16, 24, 32, 40 + 16, 40 + 24};
    for (size_t k = 0; k < doubles.size(); ++k) {
      const double v = 100.25 + static_cast<double>(k);
      std::memcpy(&distinct[view + doubles[k]], &v, sizeof v);
    }
    auto third = ProjectBoundry::create(type);
    In in3(distinct);
    ASSERT_TRUE(third->load(in3));
    EXPECT_EQ(third->GetProjectDistance(), 100.25 + (panini ? 6 : 4));
    Out o4;
    third->achive(o4);
    EXPECT_EQ(o4.data(), distinct);
    // The perspective record is not a Panini or stereographic one.
    In wrong(base);
    EXPECT_FALSE(again->load(wrong));
    Out o3;
    again->achive(o3);
    EXPECT_EQ(o3.data(), bytes);
    // Without a lens the record is the names and the view's own record,
    // which does not read back: no success.
    Out empty;
    EXPECT_FALSE(ProjectBoundry::create(type)->achive(empty));
    EXPECT_EQ(empty.data().size(), type == ProjectBoundry::PANINI ? 24u + 18 + 20 + 88 : 30u + 18 + 27 + 72);
    // A record cut short raises the stream's error.
    const std::vector<char> cut(bytes.begin(), bytes.end() - 9);
    In short_(cut);
    EXPECT_THROW(ProjectBoundry::create(type)->load(short_), std::runtime_error);
  }
}

}  // namespace

namespace {

template <typename T>
T at(const std::vector<char>& b, size_t offset) {
  T v;
  EXPECT_LE(offset + sizeof(T), b.size());
  std::memcpy(&v, b.data() + offset, sizeof(T));
  return v;
}

void expectQuaternionAt(const std::vector<char>& b, size_t offset, const Eigen::Quaterniond& q) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(at<double>(b, offset + 8 * i), q.coeffs()[i], 1e-15) << offset << " " << i;
}

void expectVectorAt(const std::vector<char>& b, size_t offset, const Eigen::Vector2d& v) {
  EXPECT_EQ(at<int64_t>(b, offset), 2) << offset;
  EXPECT_EQ(at<int64_t>(b, offset + 8), 1) << offset;
  EXPECT_EQ(at<double>(b, offset + 16), v.x()) << offset;
  EXPECT_EQ(at<double>(b, offset + 24), v.y()) << offset;
}

}  // namespace

// Every field of the records at its place, each read back where it can be
// seen from outside: the equidistant lens of 1920 x 1080 with f = 612.5 sees
// 2 * 960 / 612.5 radians across and 2 * 540 / 612.5 down.
TEST(ProjectBoundryArchive, FieldsLieAtTheirOffsets) {
  const double kDeg = 180 / M_PI;
  ProjectBoundry::Out po;
  ASSERT_TRUE(boundary(ProjectBoundry::PERSPECTIVE, 1.3)->achive(po));
  const size_t L = po.data().size() - 18 - 336;
  std::vector<char> lensRecord;
  for (auto type : {ProjectBoundry::PERSPECTIVE, ProjectBoundry::PANINI, ProjectBoundry::STEREOSCOPIC}) {
    const auto b = boundary(type, 1.3, 800, 600, 0.7);
    ProjectBoundry::Out o;
    ASSERT_TRUE(b->achive(o));
    const std::vector<char>& bytes = o.data();
    const std::string name = type == ProjectBoundry::PANINI ? "PaniniProjectBoundry"
                             : type == ProjectBoundry::STEREOSCOPIC ? "StereoscopicProjectBoundry"
                                                                    : "";
    size_t p = 0;
    if (!name.empty()) {
      EXPECT_EQ(at<int32_t>(bytes, 0), static_cast<int32_t>(name.size()));
      EXPECT_EQ(std::string(bytes.data() + 4, name.size()), name);
      p = 4 + name.size();
    }
    EXPECT_EQ(at<int32_t>(bytes, p), 14);
    EXPECT_EQ(std::string(bytes.data() + p + 4, 14), "ProjectBoundry");
    // The lens record follows, the same in every record.
    const std::vector<char> lens(bytes.begin() + p + 18, bytes.begin() + p + 18 + L);
    if (lensRecord.empty()) lensRecord = lens;
    EXPECT_EQ(lens, lensRecord);
    const size_t f = p + 18 + L;
    const Eigen::Quaterniond mount(Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitY()));
    EXPECT_EQ(at<int32_t>(bytes, f + 0), -1);
    expectQuaternionAt(bytes, f + 4, mount);
    expectQuaternionAt(bytes, f + 36, mount);
    expectQuaternionAt(bytes, f + 68, Eigen::Quaterniond::Identity());
    EXPECT_EQ(at<double>(bytes, f + 132), CorvanaLens::GetFov(21));
    EXPECT_NEAR(at<double>(bytes, f + 140), 2 * 960 / kFx * kDeg, 1e-3);
    EXPECT_NEAR(at<double>(bytes, f + 148), 2 * 540 / kFx * kDeg, 1e-3);
    EXPECT_NEAR(at<double>(bytes, f + 156), kFx * CorvanaLens::GetFov(21) / 2 / kDeg, 1e-9);
    EXPECT_EQ(at<int32_t>(bytes, f + 164), b->getSourceLayout());
    const Eigen::Vector2d resident = b->GetProjectAreaOffBoundry(Eigen::Quaterniond::Identity());
    EXPECT_EQ(at<double>(bytes, f + 168), 1e-4 * resident.maxCoeff());
    EXPECT_EQ(at<int32_t>(bytes, f + 176), 0);
    EXPECT_EQ(at<int32_t>(bytes, f + 212), 1);
    expectVectorAt(bytes, f + 216, resident);
    EXPECT_DOUBLE_EQ(at<double>(bytes, f + 248) * 0.95, b->getMinimalRotateThreshold());
    EXPECT_EQ(at<double>(bytes, f + 256), b->getMaxinalRotatThreshold());
    EXPECT_EQ(at<double>(bytes, f + 328), 0.01);
    size_t v = f + 336;
    if (type == ProjectBoundry::PERSPECTIVE) {
      EXPECT_EQ(bytes.size(), v);
      continue;
    }
    const std::string view = type == ProjectBoundry::PANINI ? "PaniniProjection" : "StereographicProjection";
    EXPECT_EQ(at<int32_t>(bytes, v), static_cast<int32_t>(view.size()));
    EXPECT_EQ(std::string(bytes.data() + v + 4, view.size()), view);
    v += 4 + view.size();
    const Eigen::Vector2d res = b->GetDestinateResolution();
    if (type == ProjectBoundry::PANINI) {
      // width, height, cx, cy, hfov, vfov, d, fx, fy, 1/fx, 1/fy
      EXPECT_EQ(at<double>(bytes, v), 800);
      EXPECT_EQ(at<double>(bytes, v + 8), 600);
      EXPECT_EQ(at<double>(bytes, v + 16), (res.x() - 1) / 2);
      EXPECT_EQ(at<double>(bytes, v + 24), (res.y() - 1) / 2);
      EXPECT_NEAR(at<double>(bytes, v + 32), b->GetDestinateFov().first / kDeg, 1e-12);
      EXPECT_NEAR(at<double>(bytes, v + 40), b->GetDestinateFov().second / kDeg, 1e-12);
      EXPECT_EQ(at<double>(bytes, v + 48), 0.7);
      EXPECT_DOUBLE_EQ(at<double>(bytes, v + 72), 1 / at<double>(bytes, v + 56));
      EXPECT_DOUBLE_EQ(at<double>(bytes, v + 80), 1 / at<double>(bytes, v + 64));
      EXPECT_EQ(bytes.size(), v + 88);
    } else {
      // fx, 1/fx, fy, 1/fy, d, then the principal point
      EXPECT_DOUBLE_EQ(at<double>(bytes, v + 8), 1 / at<double>(bytes, v));
      EXPECT_DOUBLE_EQ(at<double>(bytes, v + 24), 1 / at<double>(bytes, v + 16));
      EXPECT_EQ(at<double>(bytes, v + 32), 0.7);
      expectVectorAt(bytes, v + 40, (res - Eigen::Vector2d(1, 1)) / 2);
      EXPECT_EQ(bytes.size(), v + 72);
    }
  }
}

// A load replaces what the record holds and nothing else: the second lens
// of a two-lens calibration stays. A name of length 0 or below is read as
// no name.
TEST(ProjectBoundryArchive, LoadKeepsTheSecondLensAndReadsNoNameFromAnEmptyLength) {
  const std::string two = "2_900_479_960_0_0_0_900_1440_960_0_0_0_3840_1920_21";
  const auto secondLensSeen = [](const ProjectBoundry& b) {
    bool seen = false;
    for (int x = 0; x <= 1920; x += 240) seen = seen || b.isInSourceImage1({double(x), 960});
    return seen;
  };
  for (auto type : {ProjectBoundry::PANINI, ProjectBoundry::STEREOSCOPIC}) {
    auto target = ProjectBoundry::create(type);
    ASSERT_TRUE(target->setOffsetString(two, true));
    target->setDestParameters(Eigen::Vector4d(1.0, 1.0, 640, 480));
    ASSERT_TRUE(secondLensSeen(*target));
    const auto source = boundary(type, 1.3, 800, 600, 0.7);
    ProjectBoundry::Out o;
    ASSERT_TRUE(source->achive(o));
    ProjectBoundry::In in(o.data());
    ASSERT_TRUE(target->load(in));
    EXPECT_EQ(in.position(), o.data().size());
    EXPECT_EQ(target->GetSourceResolution(), Eigen::Vector2d(1920, 1080));
    EXPECT_TRUE(secondLensSeen(*target));
    EXPECT_EQ(target->GetProjectDistance(), 0.7);

    for (int32_t len : {0, -5}) {
      ProjectBoundry::Out bad;
      bad << len << std::string("PaniniProjectBoundry");
      ProjectBoundry::In b(bad.data());
      EXPECT_FALSE(target->load(b)) << len;
      EXPECT_EQ(b.position(), 4u) << len;
      EXPECT_EQ(target->GetProjectDistance(), 0.7);
    }
  }
}
// A name that does not match stops a load where it was read: a wrong base
// name inside a view's record reads nothing after it, and a wrong view name
// after a good base record leaves the view's fields as they were. Names of
// no length or a negative length read no characters.
TEST(ProjectBoundryArchive, AWrongNameStopsTheLoadWhereItWasRead) {
  ProjectBoundry::Out po;
  ASSERT_TRUE(boundary(ProjectBoundry::PERSPECTIVE, 1.3)->achive(po));
  const size_t L = po.data().size() - 18 - 336;
  for (auto type : {ProjectBoundry::PANINI, ProjectBoundry::STEREOSCOPIC}) {
    SCOPED_TRACE(type);
    ProjectBoundry::Out o;
    ASSERT_TRUE(boundary(type, 1.3, 800, 600, 0.7)->achive(o));
    const size_t p = type == ProjectBoundry::PANINI ? 24 : 30;
    const size_t v = p + 18 + L + 336;
    const size_t viewName = type == ProjectBoundry::PANINI ? 16 : 23;
    struct Case {
      size_t at;       // the byte changed: one letter of a name
      size_t readTo;   // where the stream stops
    };
    for (const Case& c : {Case{p + 4 + 13, p + 18}, Case{p + 4, p + 18}, Case{v + 4 + 3, v + 4 + viewName}}) {
      std::vector<char> bytes = o.data();
      bytes[c.at] = static_cast<char>(bytes[c.at] ^ 0x20);
      const auto target = boundary(type, 1.0, 640, 480, 1.0);
      ProjectBoundry::In in(bytes);
      EXPECT_FALSE(target->load(in)) << c.at;
      EXPECT_EQ(in.position(), c.readTo) << c.at;
      EXPECT_EQ(target->GetProjectDistance(), 1.0) << c.at;
      EXPECT_EQ(target->GetDestinateResolution(), Eigen::Vector2d(640, 480)) << c.at;
    }
  }
  // The base record alone, as the perspective view writes it.
  for (int32_t len : {0, -5}) {
    ProjectBoundry::Out bad;
    bad << len << std::string("ProjectBoundry");
    const auto target = boundary(ProjectBoundry::PERSPECTIVE, 1.3);
    ProjectBoundry::In in(bad.data());
    EXPECT_FALSE(target->load(in)) << len;
    EXPECT_EQ(in.position(), 4u) << len;
    EXPECT_EQ(target->GetSourceResolution(), Eigen::Vector2d(1920, 1080)) << len;
  }
}

namespace {

// The size of the lens record inside every boundary record of the fixture.
size_t lensRecordSize() {
  ProjectBoundry::Out po;
  EXPECT_TRUE(boundary(ProjectBoundry::PERSPECTIVE, 1.3)->achive(po));
  return po.data().size() - 18 - 336;
}

// The record of an 800 x 600 view of projection distance 0.7.
ProjectBoundry::Out viewRecord(ProjectBoundry::eProjectType type) {
  ProjectBoundry::Out o;
  EXPECT_TRUE(boundary(type, 1.3, 800, 600, 0.7)->achive(o));
  return o;
}

}  // namespace

// A name length is read before any name: a length of 0 or below reads no
// characters, also where the stream ends right after it, and a length of
// one reads its one character. Either way the name does not match.
TEST(ProjectBoundryArchive, ANameLengthReadsJustThatManyCharacters) {
  const size_t L = lensRecordSize();
  for (auto type : {ProjectBoundry::PERSPECTIVE, ProjectBoundry::PANINI, ProjectBoundry::STEREOSCOPIC}) {
    SCOPED_TRACE(type);
    const ProjectBoundry::Out o = viewRecord(type);
    const size_t p = type == ProjectBoundry::PANINI ? 24 : type == ProjectBoundry::STEREOSCOPIC ? 30 : 0;
    const size_t v = p + 18 + L + 336;  // where a view's own record starts
    struct Case {
      size_t at;       // where the length is put
      int32_t len;
      bool tail;       // a character and the rest of the record follow
      size_t readTo;   // where the stream stops
    };
    std::vector<Case> cases;
    for (const size_t at : type == ProjectBoundry::PERSPECTIVE ? std::vector<size_t>{0} : std::vector<size_t>{0, p, v})
      for (const int32_t len : {0, -3}) cases.push_back({at, len, false, at + 4});
    for (const size_t at : type == ProjectBoundry::PERSPECTIVE ? std::vector<size_t>{0} : std::vector<size_t>{0, p, v})
      cases.push_back({at, 1, true, at + 5});
    for (const Case& c : cases) {
      std::vector<char> bytes(o.data().begin(), o.data().begin() + c.at);
      bytes.resize(c.at + 4);
      std::memcpy(&bytes[c.at], &c.len, 4);
      if (c.tail) bytes.insert(bytes.end(), o.data().begin() + c.at + 4, o.data().end());
      const auto target = boundary(type, 1.0, 640, 480, 1.0);
      ProjectBoundry::In in(bytes);
      bool loaded = true;
      EXPECT_NO_THROW(loaded = target->load(in)) << c.at << " " << c.len;
      EXPECT_FALSE(loaded) << c.at << " " << c.len;
      EXPECT_EQ(in.position(), c.readTo) << c.at << " " << c.len;
      if (type != ProjectBoundry::PERSPECTIVE) EXPECT_EQ(target->GetProjectDistance(), 1.0) << c.at;
    }
  }
}

// Every base field, each given a value of its own (the four rotations
// apart as well), reads back into its own field and is written back in its
// own place: nothing read is recomputed.
TEST(ProjectBoundryArchive, EveryBaseFieldReadsBackIntoItsOwnPlace) {
  const size_t L = lensRecordSize();
  for (auto type : {ProjectBoundry::PERSPECTIVE, ProjectBoundry::PANINI, ProjectBoundry::STEREOSCOPIC}) {
    SCOPED_TRACE(type);
    const ProjectBoundry::Out o = viewRecord(type);
    std::vector<char> bytes = o.data();
    const size_t f = (type == ProjectBoundry::PANINI ? 24 : type == ProjectBoundry::STEREOSCOPIC ? 30 : 0) + 18 + L;
    double k = 0.05;
    for (const size_t q : {4, 36, 68, 100, 180}) {
      const Eigen::Quaterniond r(Eigen::AngleAxisd(k, Eigen::Vector3d(1, 2, 3).normalized()));
      std::memcpy(&bytes[f + q], r.coeffs().data(), 32);
      k += 0.1;
    }
    for (const size_t d : {132, 140, 148, 156, 168, 216 + 16, 216 + 24, 248, 256, 264 + 16, 264 + 24, 296 + 16,
                           296 + 24, 328}) {
      const double v = 7.25 + static_cast<double>(d);
      std::memcpy(&bytes[f + d], &v, 8);
    }
    for (const size_t i : {0, 164, 176, 212}) {
      const int32_t v = 3 + static_cast<int32_t>(i);
      std::memcpy(&bytes[f + i], &v, 4);
    }
    auto target = ProjectBoundry::create(type);
    ProjectBoundry::In in(bytes);
    ASSERT_TRUE(target->load(in));
    ProjectBoundry::Out again;
    ASSERT_TRUE(target->achive(again));
    EXPECT_EQ(again.data(), bytes);
  }
}

// A base record written without a lens holds only its name: reading it
// back finds no lens model in what follows, drops the lens the boundary
// had, and does not report success.
TEST(ProjectBoundryArchive, ARecordWithoutALensDoesNotReadBack) {
  ProjectBoundry::Out o;
  EXPECT_FALSE(ProjectBoundry::create(ProjectBoundry::PERSPECTIVE)->achive(o));
  ASSERT_EQ(o.data().size(), 18u);
  ProjectBoundry::Out record = o;
  record << std::string("PaniniProjection");  // whatever follows the name
  const auto target = boundary(ProjectBoundry::PERSPECTIVE, 1.3);
  ASSERT_EQ(target->GetSourceResolution(), Eigen::Vector2d(1920, 1080));
  ProjectBoundry::In in(record.data());
  EXPECT_FALSE(target->load(in));
  EXPECT_EQ(target->GetSourceResolution(), Eigen::Vector2d::Zero());
  Eigen::Vector2d src(-7, -7);
  EXPECT_FALSE(target->BackMapPoint({320, 240}, src, Eigen::Quaterniond::Identity()));
  EXPECT_EQ(src, Eigen::Vector2d(-7, -7));
}

// A load replaces the rotate threshold as the record holds it: a boundary
// whose threshold was narrowed before the load narrows the loaded value on
// its next update, not the one it had before.
TEST(ProjectBoundryArchive, AReductionAfterALoadStartsFromTheLoadedThreshold) {
  const std::string unpaired = "2_1000_1000_1000_104.25_105.25_106.25_1000_3000_1000_0_0_0_4000_2000_21";
  ProjectBoundry::Out po;
  ASSERT_TRUE(boundary(ProjectBoundry::PERSPECTIVE, 1.3)->achive(po));
  const size_t L = po.data().size() - 18 - 336;
  const double loaded = 1.0;
  for (auto type : {ProjectBoundry::PERSPECTIVE, ProjectBoundry::PANINI, ProjectBoundry::STEREOSCOPIC}) {
    SCOPED_TRACE(type);
    const auto source = boundary(type, 1.3, 800, 600, 0.7);
    ProjectBoundry::Out o;
    ASSERT_TRUE(source->achive(o));
    std::vector<char> bytes = o.data();
    const size_t p = type == ProjectBoundry::PANINI ? 24 : type == ProjectBoundry::STEREOSCOPIC ? 30 : 0;
    const size_t f = p + 18 + L;
    const int32_t split = 2;  // two lenses that share one image but are no stereo pair
    std::memcpy(&bytes[f + 164], &split, sizeof split);
    std::memcpy(&bytes[f + 248], &loaded, sizeof loaded);

    auto target = ProjectBoundry::create(type);
    const auto update = [&] {
      if (type == ProjectBoundry::PERSPECTIVE)
        return std::static_pointer_cast<crv::PerspectiveProjectBoundry>(target)->UpdateRotateThreshold();
      return target->setDestFov(1.2);
    };
    ASSERT_TRUE(target->setOffsetString(unpaired, true));
    ASSERT_EQ(target->getSourceLayout(), 2);
    EXPECT_FALSE(update());
    ASSERT_NEAR(target->getMinimalRotateThreshold(), 0.95 * 0.95 * 80 * M_PI / 180, 1e-12);

    ProjectBoundry::In in(bytes);
    ASSERT_TRUE(target->load(in));
    EXPECT_EQ(target->getSourceLayout(), 2);
    EXPECT_EQ(target->getMinimalRotateThreshold(), 0.95 * loaded);
    EXPECT_FALSE(update());
    EXPECT_NEAR(target->getMinimalRotateThreshold(), 0.95 * 0.95 * loaded, 1e-15);
  }
}

// The widest view that can still turn a quarter turn about the gravity
// axis: whatever view is set, the search finds the same width; that view
// can turn, and one a little wider cannot. The long lens (focal length
// 1500 px: 0.36 rad from its axis to the top edge) cannot turn even a
// view of a quarter-radian half width, so its search has to start from
// the point-sized view.
TEST(ProjectBoundry, WidestViewThatTurnsAboutGravity) {
  for (const double lensFocal : {kFx, 1500.0}) {
    const auto make = [&](ProjectBoundry::eProjectType type, double hfov) {
      auto b = ProjectBoundry::create(type);
      auto lens = fisheyeLens();
      lens.fx = lens.fy = lensFocal;
      EXPECT_TRUE(b->setSourceParameters(lens));
      b->setDestParameters(Eigen::Vector4d(1.0, hfov, 640, 480));
      return b;
    };
    for (auto type : {ProjectBoundry::PANINI, ProjectBoundry::STEREOSCOPIC}) {
      SCOPED_TRACE(testing::Message() << "type " << type << ", lens focal " << lensFocal);
      const double widest = make(type, 0.3)->getMaxAvailableFovOf360GravityCalib();
      EXPECT_GT(widest, lensFocal == kFx ? 1.0 : 0.2);
      const auto b = make(type, 1.6);
      EXPECT_FALSE(b->if360GravityCalibAvailable());
      EXPECT_EQ(b->getMaxAvailableFovOf360GravityCalib(), widest);
      EXPECT_NEAR(b->GetDestinateFov().first, 1.6 * 180 / M_PI, 1e-9);
      b->setDestFov(widest);
      EXPECT_TRUE(b->if360GravityCalibAvailable());
      b->setDestFov(widest + 0.03);
      EXPECT_FALSE(b->if360GravityCalibAvailable());
    }
  }
}

// In the split layout the render frame is a quarter turn about y: towards
// +x when lens 0's centre lies in the lower quarter of its image, towards
// -x when it lies higher or off to a side. The output rotation (flag 1) is
// the same turn. Read from the record, where they lie after the lens.
TEST(ProjectBoundry, SplitLayoutTurnsTheRenderFrameByWhereLensZerosCentreLies) {
  struct Case {
    const char* text;
    double s;
  };
  const Case cases[] = {
      {"2_900_960_1500_0_0_0_900_960_420_0_0_0_3840_1920_21", 1},
      {"2_900_960_400_0_0_0_900_960_1520_0_0_0_3840_1920_21", -1},
      {"2_900_479_960_0_0_0_900_1440_960_0_0_0_3840_1920_21", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto b = ProjectBoundry::create(ProjectBoundry::PERSPECTIVE);
    ASSERT_TRUE(b->setOffsetString(c.text, true));
    ASSERT_EQ(b->getSourceLayout(), 4);
    ProjectBoundry::Out o;
    ASSERT_TRUE(b->achive(o));
    const std::vector<char>& bytes = o.data();
    ASSERT_GT(bytes.size(), 336u);
    const size_t f = bytes.size() - 336;
    const Eigen::Quaterniond turn(Eigen::AngleAxisd(c.s * M_PI / 2, Eigen::Vector3d::UnitY()));
    ASSERT_TRUE((turn * Eigen::Vector3d::UnitZ()).isApprox(Eigen::Vector3d(c.s, 0, 0), 1e-15));
    expectQuaternionAt(bytes, f + 100, turn);
    expectQuaternionAt(bytes, f + 180, turn);
  }
}

// Both point tests measure the distance from the lens centre: the strict
// test takes a point at the valid radius itself, the lenient one excludes
// a point at the radius plus 5. The centre is put on column 0 so that the
// distance along the row is the column itself, with no rounding; the
// radius is the one the record holds.
TEST(ProjectBoundry, PointTestsAtTheValidRadiusItself) {
  auto b = ProjectBoundry::create(ProjectBoundry::PERSPECTIVE);
  ASSERT_TRUE(b->setSourceParameters(fisheyeLens(1920, 1080, 0.0, 539.5)));
  ProjectBoundry::Out o;
  ASSERT_TRUE(b->achive(o));
  ASSERT_GT(o.data().size(), 336u);
  const double r = at<double>(o.data(), o.data().size() - 336 + 156);
  ASSERT_NEAR(r, kFx * CorvanaLens::GetFov(21) * M_PI / 360, 1e-9);
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(b->isStrictInSourceImage({r, 539.5}));
  EXPECT_FALSE(b->isStrictInSourceImage({std::nextafter(r, inf), 539.5}));
  const double lenient = r + 5;
  EXPECT_FALSE(b->isInSourceImage({lenient, 539.5}));
  EXPECT_TRUE(b->isInSourceImage({std::nextafter(lenient, -inf), 539.5}));
}

// The strict tests of both lenses of a split image include the margin's
// own rows, top and bottom: the margin is a hundredth of the lens image's
// larger side. Probed in the column of each lens's own centre, with the
// centres moved up or down so that the row probed lies inside the valid
// radius.
class SplitLenses : public crv::PerspectiveProjectBoundry {
 public:
  const std::shared_ptr<crv::GeometryWrapperBase>& lens(int k) const { return k == 0 ? lens0_ : lens1_; }
};

TEST(ProjectBoundry, StrictTestsOfBothLensesTakeTheMarginsOwnRows) {
  const double m = 0.01 * 1920, inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* text;  // lens 1's centre is given in the image of both lenses side by side
    double row, outside;
  } cases[] = {{"2_900_479_600_0_0_0_900_2880_600_0_0_0_3840_1920_21", m, -inf},
               {"2_900_479_1320_0_0_0_900_2880_1320_0_0_0_3840_1920_21", 1920 - m, inf}};
  using Test = bool (ProjectBoundry::*)(const Eigen::Vector2d&) const;
  const Test tests[] = {&ProjectBoundry::isStrictInSourceImage, &ProjectBoundry::isStrictInSourceImage1};
  for (const auto& c : cases) {
    SplitLenses b;
    ASSERT_TRUE(b.setOffsetString(c.text, true));
    ASSERT_EQ(b.getSourceLayout(), 4);
    for (int k = 0; k < 2; ++k) {
      SCOPED_TRACE(std::string(c.text) + " lens " + std::to_string(k));
      ASSERT_TRUE(b.lens(k));
      ASSERT_EQ(b.lens(k)->getResolution(), Eigen::Vector2d(1920, 1920));
      const double x = b.lens(k)->getCenter().x();
      ASSERT_EQ(x, k == 0 ? 479 : 960);
      EXPECT_TRUE((b.*tests[k])({x, c.row}));
      EXPECT_FALSE((b.*tests[k])({x, std::nextafter(c.row, c.outside)}));
    }
  }
}

namespace {

// Half-angle of the equidistant test lens (r = f theta) at a radius; the
// lens model inverts its polynomial numerically, to within about 1e-6.
double lensAngleAt(double radius) { return radius / kFx; }

// The Panini plane half-width of a half angle lon: (d + 1) sin lon / (d + cos lon),
// inverted by bisection.
double paniniAngleOfPlane(double x, double d) {
  double lo = 0, hi = M_PI / 2 + std::acos(std::min(d, 1.0)) - 1e-9;
  for (int i = 0; i < 200; ++i) {
    const double m = (lo + hi) / 2;
    ((d + 1) * std::sin(m) / (d + std::cos(m)) < x ? lo : hi) = m;
  }
  return lo;
}

}  // namespace

// The rotation thresholds of the three views, from the lens's angles (OpenCV)
// and the view's own horizontal, vertical and diagonal angles.
TEST(ProjectBoundry, RotateThresholdsFromTheFieldsOfView) {
  struct Case {
    ProjectBoundry::eProjectType type;
    int srcW, srcH;  // lens image (the equidistant test lens, centred)
    int lensType;
    int w, h;        // destination
  };
  const Case cases[] = {
      {ProjectBoundry::PANINI, 1920, 1080, 21, 640, 480},        // landscape into landscape
      {ProjectBoundry::PANINI, 1920, 1080, 21, 480, 640},        // landscape into portrait
      {ProjectBoundry::STEREOSCOPIC, 1080, 1920, 21, 640, 480},  // portrait into landscape
      {ProjectBoundry::STEREOSCOPIC, 1920, 1080, 21, 640, 480},
      {ProjectBoundry::PANINI, 1080, 1920, 21, 480, 480},        // a square view is neither
      {ProjectBoundry::PANINI, 1920, 1080, 21, 480, 480},
      {ProjectBoundry::PANINI, 1080, 1080, 63, 640, 480},        // square: the nominal angle limits
      {ProjectBoundry::STEREOSCOPIC, 1080, 1080, 63, 640, 480},
      {ProjectBoundry::PANINI, 1080, 1080, 21, 640, 480},        // square: a turn limits
      {ProjectBoundry::STEREOSCOPIC, 1080, 1080, 21, 640, 480},
      {ProjectBoundry::PERSPECTIVE, 1920, 1080, 21, 640, 480},
      {ProjectBoundry::PERSPECTIVE, 1080, 1080, 63, 640, 480},
  };
  const double hfov = 1.2, d = 0.8;
  for (const Case& c : cases) {
    const std::shared_ptr<ProjectBoundry> b = ProjectBoundry::create(c.type);
    CorvanaLens::CameraParams lens = fisheyeLens(c.srcW, c.srcH, (c.srcW - 1) / 2.0, (c.srcH - 1) / 2.0);
    lens.lens_type = c.lensType;
    ASSERT_TRUE(b->setSourceParameters(lens));
    const double nominal = CorvanaLens::GetFov(c.lensType) * M_PI / 180;
    const bool ok = c.type == ProjectBoundry::PERSPECTIVE
                        ? b->setDestParameters(Eigen::Vector3d(hfov, c.w, c.h))
                        : b->setDestParameters(Eigen::Vector4d(d, hfov, c.w, c.h));
    const double HS = 2 * lensAngleAt(c.srcW / 2.0), VS = 2 * lensAngleAt(c.srcH / 2.0);
    const double cx = c.w / 2.0 - 0.5, cy = c.h / 2.0 - 0.5, diag = std::hypot(cx, cy);
    double hd, vd, dd, want;
    if (c.type == ProjectBoundry::PERSPECTIVE) {
      auto* pb = static_cast<crv::PerspectiveProjectBoundry*>(b.get());
      EXPECT_TRUE(ok);
      ASSERT_TRUE(pb->UpdateRotateThreshold());
      const double fx = cx * std::tan(M_PI / 2 - hfov / 2);
      want = 0.5 * std::min({nominal * 1.02 - 2 * std::atan(diag / fx), VS - 2 * std::atan(cy / fx),
                             HS - 2 * std::atan(cx / fx)});
    } else {
      EXPECT_TRUE(ok) << c.type;
      if (c.type == ProjectBoundry::PANINI) {
        const double k = (d + 1) * std::sin(hfov / 2) / (d + std::cos(hfov / 2));
        hd = hfov;
        vd = 2 * std::atan(k * c.h / c.w);
        dd = 2 * paniniAngleOfPlane(diag * k / cx, d);
      } else {
        const double fx = cx * (d + std::cos(hfov / 2)) / std::sin(hfov / 2);
        const auto T = [&](double r) { return std::atan(r) + std::asin(d * std::sin(std::atan(r))); };
        hd = 2 * T(cx / fx);
        vd = 2 * T(cy / fx);
        dd = 2 * T(diag / fx);
        EXPECT_NEAR(hd, hfov, 1e-12);
      }
      if (c.srcW != c.srcH) {
        // One of lens and view landscape, the other portrait.
        const bool crossed = (c.srcW > c.srcH && c.w < c.h) || (c.srcW < c.srcH && c.h < c.w);
        want = crossed ? 0.5 * std::min(VS - hd, HS - vd) : 0.5 * std::min(VS - vd, HS - hd);
      } else {
        // The lens is turned a quarter about y: the snapped axes are z and y.
        const Eigen::Vector3d g1(0, 0, 1), g2(0, 1, 0);
        want = std::min({b->CalcAnisotropicRotateThreshold(-g1, 0, M_PI / 4),
                         b->CalcAnisotropicRotateThreshold(g1, 0, M_PI / 4),
                         b->CalcAnisotropicRotateThreshold(-g2, 0, M_PI / 4),
                         b->CalcAnisotropicRotateThreshold(g2, 0, M_PI / 4), 0.5 * (HS - hd), 0.5 * (VS - vd),
                         0.5 * (nominal * 0.985 - dd)});
      }
    }
    EXPECT_NEAR(b->getMinimalRotateThreshold() / 0.95, want, 2e-6)
        << c.type << " " << c.srcW << "x" << c.srcH << " into " << c.w << "x" << c.h;
    EXPECT_EQ(b->getMaxinalRotatThreshold(), M_PI / 4) << c.type;
  }
}

// Directions along the view axis, forwards or backwards, and the perspective
// view's directions behind it land on the principal point.
TEST(ProjectBoundry, AxisDirectionsProjectToThePrincipalPoint) {
  for (auto type : {ProjectBoundry::PERSPECTIVE, ProjectBoundry::STEREOSCOPIC})
    for (const Eigen::Vector3d& v : {Eigen::Vector3d(0, 0, 1), Eigen::Vector3d(0, 0, -2), Eigen::Vector3d(0, 0, 0)}) {
      const Eigen::Vector2d p = boundary(type, 1.2, 640, 480, 1.0)->DestProject(v);
      EXPECT_EQ(p, Eigen::Vector2d(319.5, 239.5)) << type << " " << v.transpose();
    }
  const Eigen::Vector2d behind = boundary(ProjectBoundry::PERSPECTIVE, 1.2)->DestProject({0.3, -0.2, -1});
  EXPECT_EQ(behind, Eigen::Vector2d(319.5, 239.5));
}

// The square-source threshold asks the four turns about the lens's snapped
// x and y axes, each both ways, in that order, and keeps the smallest.
TEST(ProjectBoundry, SquareSourceThresholdTakesTheSmallestOfFourTurns) {
  struct Scripted : crv::StereoscopicProjectBoundry {
    Eigen::Vector3d tight = Eigen::Vector3d::Zero();
    mutable std::vector<Eigen::Vector3d> asked;
    double CalcAnisotropicRotateThreshold(const Eigen::Vector3d& axis, double lo, double hi) const override {
      asked.push_back(axis);
      EXPECT_EQ(lo, 0);
      EXPECT_EQ(hi, M_PI / 4);
      return (axis - tight).norm() < 1e-12 ? 0.05 : 0.2;
    }
  };
  // The lens turned a quarter about y: its snapped x axis is z, its y axis y.
  // A lens turned 110 degrees about y snaps to the same quarter turn: every
  // element of its matrix, the first one too, goes to the nearest integer.
  const std::vector<Eigen::Vector3d> axes{{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}};
  for (const double turn : {90.0, 110.0}) {
    CorvanaLens::CameraParams lens = fisheyeLens(1080, 1080, 539.5, 539.5);
    lens.rotation = Eigen::AngleAxisd(turn * M_PI / 180, Eigen::Vector3d::UnitY()).toRotationMatrix();
    for (const Eigen::Vector3d& tight : axes) {
      Scripted b;
      b.tight = tight;
      ASSERT_TRUE(b.setSourceParameters(lens));
      b.asked.clear();
      EXPECT_TRUE(b.setDestParameters(Eigen::Vector4d(1.0, 1.2, 640, 480)));
      EXPECT_NEAR(b.getMinimalRotateThreshold(), 0.95 * 0.05, 1e-15) << turn << ": " << tight.transpose();
      ASSERT_EQ(b.asked.size(), 4u);
      for (size_t i = 0; i < 4; ++i)
        EXPECT_LT((b.asked[i] - axes[i]).norm(), 1e-12) << turn << ", " << i << ": " << b.asked[i].transpose();
    }
  }
}
