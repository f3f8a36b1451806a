// Orientation smoothing held inside the view boundary, through the exports,
// on a perspective view of an equidistant fisheye.
#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <vector>

#include "filter/FilterUtils.h"
#include "filter/ProjectBoundry.h"
#include "filter/SimpleFilter.h"

namespace {

using crv::ProjectBoundry;
using QS = crv::QuaternionSeq;

std::shared_ptr<ProjectBoundry> SmoothingBoundary(double hfov) {
  CorvanaLens::CameraParams p;
  p.coeffs = Eigen::Vector4d(1.0, 0.0, 0.0, 0.0);
  p.width = 1920;
  p.height = 1080;
  p.fx = 612.5;
  p.fy = 612.5;
  p.center = {959.5, 539.5};
  p.lens_type = 21;
  p.model_type = CorvanaLens::FISHEYE_POLYNOMIAL;
  p.rotation = Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitY()).toRotationMatrix();
  auto b = ProjectBoundry::create(ProjectBoundry::PERSPECTIVE);
  EXPECT_TRUE(b->setSourceParameters(p));
  b->setDestParameters(Eigen::Vector3d(hfov, 640, 480));
  return b;
}

Eigen::Quaterniond Turn(double angle, const Eigen::Vector3d& axis) {
  return Eigen::Quaterniond(Eigen::AngleAxisd(angle, axis.normalized()));
}

// A jittery pan: small turns about a slowly moving axis.
QS JitteryPan(int n, double amplitude) {
  QS q;
  for (int i = 0; i < n; ++i) {
    const double t = 0.1 * i;
    q.push_back(Turn(amplitude * (std::sin(3.1 * t) + 0.5 * std::sin(11.7 * t)),
                     Eigen::Vector3d(std::cos(t), std::sin(t), 0.3)));
  }
  return q;
}

TEST(BoundarySmoothing, BisectionStopsOnTheBoundary) {
  const auto b = SmoothingBoundary(1.6);
  const Eigen::Vector3d x = Eigen::Vector3d::UnitX();
  const Eigen::Quaterniond I = Eigen::Quaterniond::Identity();
  // Every tested view outside: the target itself.
  Eigen::Quaterniond out = Turn(1.0, x);
  crv::BoundaryConstrainOrient(I, Turn(0.8, x), out, b);
  EXPECT_LT(out.angularDistance(Turn(0.8, x)), 1e-12);
  // Every tested view inside: still 1/128 of the way.
  out = I;
  crv::BoundaryConstrainOrient(I, Turn(0.02, x), out, b);
  EXPECT_LT(out.angularDistance(Turn(0.02 / 128, x)), 1e-12);
  // From outside back towards the centre: the first 1/128 step inside.
  const double theta = b->CalcAnisotropicRotateThreshold(x, 0, M_PI / 4);
  out = Turn(0.9, x);
  crv::BoundaryConstrainOrient(I, I, out, b);
  const double got = Eigen::AngleAxisd(out).angle();
  EXPECT_LE(got, theta + 1e-9);
  EXPECT_GT(got, theta - 0.9 / 128 - 1e-9);
  EXPECT_FALSE(b->checkIfOutOfBoundry(out));
}

// Without a binding boundary the iterated filters are the plain means; the
// convergence flag stops at the first pass that changes no sample by a
// half angle of 0.001745 rad.
TEST(BoundarySmoothing, IteratedPassesAndConvergence) {
  const auto b = SmoothingBoundary(0.3);  // a narrow view: room to turn
  const QS pan = JitteryPan(40, 0.03);
  const crv::AngleLimits none;
  QS plain = pan;
  crv::QuaternionIteratorWindowFilterNoBoundry(plain, 3);
  QS bounded = pan;
  crv::QuaternionIteratorWindowFilterWithBoundry2(bounded, pan, none, b, 3, false);
  for (size_t i = 0; i < pan.size(); ++i) EXPECT_LT(bounded[i].angularDistance(plain[i]), 1e-12) << i;
  EXPECT_LT(bounded.front().angularDistance(pan.front()), 1e-15);
  EXPECT_LT(bounded.back().angularDistance(pan.back()), 1e-15);

  QS converged = pan;
  crv::QuaternionIteratorWindowFilterWithBoundry2(converged, pan, none, b, 500, true);
  int passes = 0;
  QS previous = pan;
  for (int p = 1; p <= 500 && passes == 0; ++p) {
    QS now = pan;
    crv::QuaternionIteratorWindowFilterWithBoundry2(now, pan, none, b, p, false);
    double change = 0;
    double gap = 0;
    for (size_t i = 0; i < pan.size(); ++i) {
      change = std::max(change, now[i].angularDistance(previous[i]) / 2);
      gap = std::max(gap, now[i].angularDistance(converged[i]));
    }
    if (gap == 0) {
      passes = p;
      EXPECT_LT(change, 0.001745);
    } else {
      EXPECT_GE(change, 0.001745 - 1e-9) << p;
    }
    previous = now;
  }
  EXPECT_GT(passes, 1);
  EXPECT_LT(passes, 500);

  // Fewer than three samples change nothing; without a boundary or with
  // references shorter than the sequence nothing changes either.
  QS two{Turn(0.2, Eigen::Vector3d::UnitX()), Turn(-0.2, Eigen::Vector3d::UnitY())};
  const QS twoBefore = two;
  crv::QuaternionIteratorWindowFilterWithBoundry2(two, two, none, b, 5, true);
  EXPECT_LT(two[1].angularDistance(twoBefore[1]), 1e-15);
  for (int k = 0; k < 2; ++k) {
    QS q = pan;
    if (k == 0) crv::QuaternionIteratorWindowFilterWithBoundry2(q, pan, none, nullptr, 3, false);
    if (k == 1) crv::QuaternionIteratorWindowFilterWithBoundry2(q, QS(pan.begin(), pan.begin() + 10), none, b, 3, false);
    for (size_t i = 0; i < pan.size(); ++i) EXPECT_EQ(q[i].coeffs(), pan[i].coeffs()) << k;
  }
  crv::BoundaryList list{b};
  QS q = pan;
  crv::QuaternionIteratorWindowFilterWithBoundry2(q, pan, none, list, crv::BoundaryIndex(pan.size(), 1), 3, false);
  for (size_t i = 0; i < pan.size(); ++i) EXPECT_EQ(q[i].coeffs(), pan[i].coeffs());
  crv::QuaternionIteratorWindowFilterWithBoundry2(q, pan, none, list, crv::BoundaryIndex(pan.size(), 0), 3, false);
  for (size_t i = 0; i < pan.size(); ++i) EXPECT_LT(q[i].angularDistance(plain[i]), 1e-12);
}

// A swing far past the boundary, measured from a fixed reference: every
// smoothed view ends inside, whichever filter holds it.
TEST(BoundarySmoothing, SmoothedViewsStayInsideTheBoundary) {
  const auto b = SmoothingBoundary(1.6);
  const Eigen::Vector3d axis(1, 0.4, 0);
  QS swing;
  for (int i = 0; i < 30; ++i) swing.push_back(Turn(1.0 * std::sin(M_PI * i / 29.0) + 0.01 * ((i * 7) % 5), axis));
  const QS reference(swing.size(), Eigen::Quaterniond::Identity());
  ASSERT_TRUE(b->checkIfOutOfBoundry(swing[15]));
  const crv::AngleLimits none;
  auto insideExceptEnds = [&](const QS& q, const char* name) {
    for (size_t i = 1; i + 1 < q.size(); ++i) EXPECT_FALSE(b->checkIfOutOfBoundry(q[i])) << name << " " << i;
  };
  QS a = swing;
  crv::QuaternionIteratorWindowFilterWithBoundry2(a, reference, none, b, 4, false);
  insideExceptEnds(a, "iterated");
  QS c = swing;
  crv::QuatConstrainedIteratorWindowFilterWithRelHorizonRectification(c, reference, none, b, 0.0, 4);
  insideExceptEnds(c, "sequential");
  QS d = swing;
  crv::QuaternionWindowFilterWithBoundry(d, reference, reference, none, b, 4);
  insideExceptEnds(d, "window");
  // The box filter holds each turn to its limit: the given angle where it
  // is below the boundary's upper threshold, a shorter per-sample limit
  // where one is given, the upper threshold otherwise.
  const double upper = b->getMaxinalRotatThreshold();
  for (const auto& [maxAngle, bound] : std::vector<std::pair<double, double>>{{0.2, 0.2}, {10.0, upper}}) {
    QS e = swing;
    const crv::AngleLimits limits{0.05, 0.05};
    crv::QuaternionConstrainedBoxFilter(e, reference, limits, b, 7, maxAngle);
    QS smoothedOnly = swing;
    crv::QuaternionBoxFilter(smoothedOnly, smoothedOnly, 7);
    for (size_t i = 0; i < e.size(); ++i) {
      const double limit = i < 2 ? 0.05 : bound;
      const double turned = Eigen::AngleAxisd(smoothedOnly[i]).angle();
      EXPECT_NEAR(Eigen::AngleAxisd(e[i]).angle(), std::min(turned, limit), 1e-9) << "box " << maxAngle << " " << i;
    }
  }
  // A single sample is still held by the box filters.
  QS one{swing[15]};
  crv::QuaternionConstrainedBoxFilter(one, reference, none, b, 7, 0.2);
  EXPECT_NEAR(Eigen::AngleAxisd(one[0]).angle(), 0.2, 1e-9);
}

// Two lenses that are not a stereo pair share one image: a panoramic
// source (layout 2). There the iterated filter holds each mean with the
// panoramic constraint and the boundary's lower threshold; elsewhere with
// the plain one and no lower threshold. Both overloads, one pass.
TEST(BoundarySmoothing, PanoramicSourceUsesThePanoramicConstraint) {
  auto pano = ProjectBoundry::create(ProjectBoundry::STEREOSCOPIC);
  ASSERT_TRUE(pano->setOffsetString("2_1000_1000_1000_104.25_105.25_106.25_1000_3000_1000_0_0_0_4000_2000_21", true));
  pano->setDestParameters(Eigen::Vector4d(1.0, 1.2, 640, 480));
  ASSERT_EQ(pano->getSourceLayout(), 2);
  const auto plain = SmoothingBoundary(1.6);
  ASSERT_NE(plain->getSourceLayout(), 2);
  const Eigen::Vector3d axis(1, 0.4, 0);
  QS swing;
  for (int i = 0; i < 12; ++i) swing.push_back(Turn(0.3 * std::sin(0.9 * i) + 0.02 * ((i * 7) % 5), axis));
  const QS reference(swing.size(), Eigen::Quaterniond::Identity());
  const crv::AngleLimits none;
  QS means = swing;
  crv::QuaternionIteratorWindowFilterNoBoundry(means, 1);
  for (const auto& b : {pano, plain}) {
    const bool isPano = b->getSourceLayout() == 2;
    SCOPED_TRACE(isPano ? "panoramic" : "plain");
    const double upper = b->getMaxinalRotatThreshold();
    const double lower = isPano ? b->getMinimalRotateThreshold() : 0.0;
    QS expected = swing;
    bool constraintsDiffer = false;
    for (size_t i = 1; i + 1 < swing.size(); ++i) {
      const Eigen::Quaterniond p = crv::boundryConstrainOrientPano(means[i], reference[i], b, lower, upper);
      const Eigen::Quaterniond o = crv::boundryConstrainOrient2(means[i], reference[i], b, 0.0, upper);
      expected[i] = isPano ? p : o;
      constraintsDiffer = constraintsDiffer || p.angularDistance(o) > 1e-6;
    }
    // On the panoramic source the two ways of holding the means part.
    if (isPano) EXPECT_TRUE(constraintsDiffer);
    QS single = swing;
    crv::QuaternionIteratorWindowFilterWithBoundry2(single, reference, none, b, 1, false);
    QS listed = swing;
    const crv::BoundaryList list{b};
    const crv::BoundaryIndex index(swing.size(), 0);
    crv::QuaternionIteratorWindowFilterWithBoundry2(listed, reference, none, list, index, 1, false);
    for (size_t i = 0; i < swing.size(); ++i) {
      EXPECT_LT(single[i].angularDistance(expected[i]), 1e-9) << i;
      EXPECT_LT(listed[i].angularDistance(expected[i]), 1e-9) << i;
    }
  }
}

// The relative horizon step of the box filter, with references equal to
// the expected views so that the constraint leaves them alone.
TEST(BoundarySmoothing, RelativeHorizonRectification) {
  const auto b = SmoothingBoundary(0.3);
  // A level view: x horizontal (yaw 0.6), y horizontal, z up in the
  // vertical plane through x.
  const Eigen::Quaterniond level = Turn(0.6, Eigen::Vector3d::UnitZ()) * Turn(-M_PI / 2 + 0.3, Eigen::Vector3d::UnitY());
  const auto rolled = [&](double deg) { return level * Turn(deg * M_PI / 180, Eigen::Vector3d::UnitX()); };
  struct Case {
    Eigen::Quaterniond in;
    double cosLimit;
    Eigen::Quaterniond out;
  };
  const Eigen::Quaterniond steep = Turn(-M_PI / 2 + 10 * M_PI / 180, Eigen::Vector3d::UnitY()) *
                                   Turn(0.3, Eigen::Vector3d::UnitX());
  const std::vector<Case> cases = {
      {rolled(20), 0.9, level}, {rolled(20), 0.95, rolled(20)}, {rolled(80), 0.9, rolled(90)},
      {rolled(80), 0.95, rolled(90)}, {rolled(-30), 0.7, level}, {steep, 0.0, steep},
  };
  for (const Case& c : cases) {
    QS q{c.in};
    crv::QuatConstrainedBoxFilterWithRelHorizonRectification(q, QS{c.out}, {}, b, c.cosLimit, 7);
    EXPECT_LT(q[0].angularDistance(c.out), 1e-9) << c.cosLimit;
  }
}

// No passes leave the sequence as it is; one pass smooths it. The list
// form reads one boundary index per sample: entries of the index past the
// sequence are not consulted.
TEST(BoundarySmoothing, NoPassesAndIndexEntriesPastTheSequence) {
  const auto b = SmoothingBoundary(70.0);
  const QS pan = JitteryPan(30, 0.05);
  QS q = pan;
  crv::QuaternionIteratorWindowFilterWithBoundry2(q, pan, crv::AngleLimits(), b, 0, false);
  for (size_t k = 0; k < pan.size(); ++k) EXPECT_EQ(q[k].coeffs(), pan[k].coeffs()) << k;
  crv::QuaternionIteratorWindowFilterWithBoundry2(q, pan, crv::AngleLimits(), b, 1, false);
  EXPECT_GT((q[15].coeffs() - pan[15].coeffs()).norm(), 1e-6);

  const crv::BoundaryList list{b};
  crv::BoundaryIndex index(pan.size(), 0);
  QS viaList = pan, direct = pan;
  crv::QuaternionConstrainedBoxFilter(direct, pan, crv::AngleLimits(), list, index, 7);
  index.push_back(-1);  // beyond the last sample
  crv::QuaternionConstrainedBoxFilter(viaList, pan, crv::AngleLimits(), list, index, 7);
  EXPECT_GT((direct[15].coeffs() - pan[15].coeffs()).norm(), 1e-6);
  for (size_t k = 0; k < pan.size(); ++k) EXPECT_EQ(viaList[k].coeffs(), direct[k].coeffs()) << k;
}

// The window filter on three samples still smooths the middle one (the
// plain mean where the boundary leaves room); without a boundary or with
// references shorter than the sequence it changes nothing.
TEST(BoundarySmoothing, WindowFilterOnThreeSamplesAndRefusedArguments) {
  const auto b = SmoothingBoundary(0.3);
  const QS three{Turn(0.02, Eigen::Vector3d::UnitX()), Turn(-0.03, Eigen::Vector3d::UnitY()),
                 Turn(0.025, Eigen::Vector3d::UnitZ())};
  QS plain = three;
  crv::QuaternionIteratorWindowFilterNoBoundry(plain, 1);
  ASSERT_GT(plain[1].angularDistance(three[1]), 1e-3);
  QS q = three;
  crv::QuaternionWindowFilterWithBoundry(q, three, three, crv::AngleLimits(), b, 1);
  EXPECT_LT(q[1].angularDistance(plain[1]), 1e-12);
  EXPECT_EQ(q[0].coeffs(), three[0].coeffs());
  EXPECT_EQ(q[2].coeffs(), three[2].coeffs());
  for (int k = 0; k < 3; ++k) {
    QS r = three;
    const QS shortRef(three.begin(), three.begin() + 2);
    if (k == 0) crv::QuaternionWindowFilterWithBoundry(r, three, three, crv::AngleLimits(), nullptr, 2);
    if (k == 1) crv::QuaternionWindowFilterWithBoundry(r, shortRef, three, crv::AngleLimits(), b, 2);
    if (k == 2) crv::QuaternionWindowFilterWithBoundry(r, three, shortRef, crv::AngleLimits(), b, 2);
    for (size_t i = 0; i < three.size(); ++i) EXPECT_EQ(r[i].coeffs(), three[i].coeffs()) << k;
  }
}

// A view rolled by 20 degrees whose first axis has a vertical component of
// exactly 0.966 as Eigen's matrix gives it: the boundary value counts as
// near vertical, so the view is not levelled.
TEST(BoundarySmoothing, FirstAxisAtTheVerticalLimitIsNotLevelled) {
  const auto b = SmoothingBoundary(0.3);
  const Eigen::Quaterniond edge(0.7812145606002996, 0.13774920475614097, -0.5996249833846443, 0.10573006287757779);
  ASSERT_EQ(edge.toRotationMatrix()(2, 0), 0.966);
  QS q{edge};
  crv::QuatConstrainedBoxFilterWithRelHorizonRectification(q, QS{edge}, {}, b, 0.9, 7);
  EXPECT_LT(q[0].angularDistance(edge), 1e-12);
}

}  // namespace
