#include "filter/FilterUtils.h"
#include "filter/ProjectBoundry.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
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
    EXPECT_EQ(b.checkIfOutOfBoundry(1e9, 0.25, 0, 0.03, crv::SweepMode::VERTICAL, f, f), c.inset[0] && c.x0 <= -5)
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

TEST(ProjectBoundry, TwoUnpairedLensesKeepTheirThreshold) {
  // Two lenses that do not form a stereo pair share one image.
  const std::string text = "2_1000_1000_1000_104.25_105.25_106.25_1000_3000_1000_0_0_0_4000_2000_21";
  auto b = ProjectBoundry::create(ProjectBoundry::STEREOSCOPIC);
  ASSERT_TRUE(b->setOffsetString(text, true));
  ASSERT_EQ(b->getSourceLayout(), 2);
  const Eigen::VectorXd params = Eigen::Vector4d(1.0, 1.2, 640, 480);
  EXPECT_FALSE(b->setDestParameters(params));
  const double once = b->getMinimalRotateThreshold();
  EXPECT_NEAR(once, 0.95 * 0.95 * 80 * M_PI / 180, 1e-12);
  for (int i = 0; i < 20; ++i) b->setDestFov(1.2);
  EXPECT_EQ(b->getMinimalRotateThreshold(), once);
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
    // The perspective record is not a Panini or stereographic one.
    In wrong(base);
    EXPECT_FALSE(again->load(wrong));
    Out o3;
    again->achive(o3);
    EXPECT_EQ(o3.data(), bytes);
    // Without a lens there is nothing to archive, and that is no success.
    Out empty;
    EXPECT_FALSE(ProjectBoundry::create(type)->achive(empty));
    // A record cut short raises the stream's error.
    const std::vector<char> cut(bytes.begin(), bytes.end() - 9);
    In short_(cut);
    EXPECT_THROW(ProjectBoundry::create(type)->load(short_), std::runtime_error);
  }
}

}  // namespace
