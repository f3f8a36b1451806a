// Horizon refinement of orientation sequences through the exports: rolls
// about each view's own x axis worked out by hand from the geometry.
#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <array>
#include <cmath>
#include <vector>

#include "filter/FilterUtils.h"
#include "python_oracle.h"

namespace {

// A level view: x turned by yaw and tilted by pitch, y horizontal.
Eigen::Quaterniond Level(double yaw, double pitch) {
  return Eigen::Quaterniond(Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()) *
                            Eigen::AngleAxisd(pitch, Eigen::Vector3d::UnitY()));
}

Eigen::Quaterniond Rolled(const Eigen::Quaterniond& level, double roll) {
  return level * Eigen::Quaterniond(Eigen::AngleAxisd(roll, Eigen::Vector3d::UnitX()));
}

TEST(HorizonRefinement, RollsLevelledByTheLimitAndTheRamp) {
  const Eigen::Quaterniond base = Level(0.7, 0.2);
  struct Case {
    double roll;
    double c;
    double left;  // roll that remains
  };
  const std::vector<Case> cases = {
      {0.1, 0.2, 0.0},                  // below c: levelled
      {0.1, 0.08, 0.02},                // below 2c: turned by c
      {-0.1, 0.08, -0.02},              // either way round
      {0.1, 0.04, 0.06},                // a lone large correction keeps weight 1
      {0.698, 0.1, 0.698},              // 40 degrees: beyond 38, left alone
      {80 * M_PI / 180, 0.2, M_PI / 2},  // 10 degrees from the quarter turn: levelled there
      {0.0, 0.05, 0.0},
  };
  for (const Case& c : cases) {
    crv::HorizonQuaternions q{Level(0.1, 0.0), Rolled(base, c.roll), Level(-0.3, 0.1)};
    crv::refineToHorizonQuat(q, 2, c.c, 0.9);
    EXPECT_LT(q[1].angularDistance(Rolled(base, c.left)), 1e-9) << c.roll << " " << c.c;
    EXPECT_LT(q[0].angularDistance(Level(0.1, 0.0)), 1e-12);
  }

  crv::HorizonQuaternions none;
  crv::refineToHorizonQuat(none, 2, 0.1, 0.9);
  EXPECT_TRUE(none.empty());

  // A view looking up more steeply than the tolerance is left alone, as is
  // everything for a limit of 0 or a negative ramp.
  const Eigen::Quaterniond steep = Rolled(Level(0.0, -1.3), 0.3);
  crv::HorizonQuaternions up{steep};
  crv::refineToHorizonQuat(up, 2, 0.5, 0.9);
  EXPECT_LT(up[0].angularDistance(steep), 1e-12);
  for (const auto& [n, c] : std::vector<std::pair<int, double>>{{-1, 0.2}, {2, 0.0}, {2, -0.1}}) {
    crv::HorizonQuaternions q{Rolled(base, 0.1)};
    crv::refineToHorizonQuat(q, n, c, 0.9);
    EXPECT_LT(q[0].angularDistance(Rolled(base, 0.1)), 1e-12) << n << " " << c;
  }
}

// A roll about the level x axis whose z . g is exactly sqrt(1/2) as a
// double: the test is strict, so the attitude is not swapped for the other
// horizontal one and the levelled orientation is the identity (with the
// swap it would be a quarter turn about x). 1 - 2 x^2 of this x is that
// double.
TEST(HorizonRefinement, ExactlyFortyFiveDegreesKeepsTheAttitude) {
  const double qx = 0.3826834323650897;
  const Eigen::Quaterniond q(std::sqrt(1.0 - qx * qx), qx, 0.0, 0.0);
  ASSERT_EQ(q.toRotationMatrix()(2, 2), 0.7071067811865476);
  crv::HorizonQuaternions in{q}, rectified{q};
  crv::HorizonValues angles{-1.0};
  crv::HorizonFlags flags{0};
  crv::rectifyRelativeHorizonQuat(in, angles, rectified, flags, 0.1, 0.9);
  EXPECT_NEAR(angles[0], M_PI / 4, 1e-12);
  EXPECT_LT(rectified[0].angularDistance(Eigen::Quaterniond::Identity()), 1e-12);
  EXPECT_EQ(flags[0], 0);
}

// Eight large corrections between two small ones, a ramp of 2: half of c
// at the run's borders, nothing inside.
TEST(HorizonRefinement, LongRunsFadeInAndOut) {
  const Eigen::Quaterniond base = Level(-1.0, 0.3);
  crv::HorizonQuaternions q{Rolled(base, 0.05)};
  for (int i = 0; i < 8; ++i) q.push_back(Rolled(base, 0.3));
  q.push_back(Rolled(base, 0.05));
  crv::refineToHorizonQuat(q, 2, 0.1, 0.9);
  const std::vector<double> left = {0.0, 0.25, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3, 0.25, 0.0};
  for (size_t i = 0; i < q.size(); ++i) EXPECT_LT(q[i].angularDistance(Rolled(base, left[i])), 1e-9) << i;

  crv::HorizonValues angles(1, -1.0);
  crv::HorizonQuaternions rectified{Eigen::Quaterniond::Identity()};
  crv::HorizonFlags flags(1, 0);
  crv::rectifyRelativeHorizonQuat({Level(0.4, 0.2)}, angles, rectified, flags, 0.1, 0.9);
  EXPECT_NEAR(angles[0], 0.0, 1e-7);
  EXPECT_EQ(flags[0], 1);
  EXPECT_LT(rectified[0].angularDistance(Level(0.4, 0.2)), 1e-7);
}

TEST(HorizonRefinement, RunsAndWeightsByTable) {
  struct RunCase {
    crv::HorizonFlags flags;
    crv::HorizonRuns runs;
  };
  for (const RunCase& c : std::vector<RunCase>{{{1, 0, 0, 1, 0}, {{1, 2}, {4, 4}}},
                                               {{0, 2, 0, 1}, {{0, 2}}},
                                               {{1, 1, 1}, {}},
                                               {{}, {}}}) {
    crv::HorizonRuns runs{{-5, -5}};  // appended to, not cleared
    crv::findContinuousZeros(c.flags, runs);
    crv::HorizonRuns want{{-5, -5}};
    want.insert(want.end(), c.runs.begin(), c.runs.end());
    EXPECT_EQ(runs, want);
  }
  struct WeightCase {
    int n;
    crv::HorizonFlags flags;
    crv::HorizonValues weights;
  };
  for (const WeightCase& c : std::vector<WeightCase>{
           {2, {1, 0, 0, 0, 0, 0, 0, 1}, {1, 0.5, 0, 0, 0, 0, 0.5, 1}},
           {2, {1, 0, 0, 0, 0, 0, 1}, {1, 1, 1, 1, 1, 1, 1}},
           {2, {0, 0, 0, 0}, {0, 0, 0, 0}},
           {2, {0, 0, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 0.5, 1}},
           {2, {1, 0, 0, 0, 0, 0, 0}, {1, 0.5, 0, 0, 0, 0, 0}},
           {0, {1, 0, 0, 1}, {1, 0, 0, 1}},
       }) {
    crv::HorizonValues w(c.flags.size(), 1.0);
    crv::calcWeights(c.n, c.flags, w);
    EXPECT_EQ(w, c.weights) << c.n << " " << c.flags.size();
  }
  // A negative ramp length, or weights shorter than the flags, leave the
  // weights as they are.
  crv::HorizonValues kept(8, 1.0);
  crv::calcWeights(-1, {1, 0, 0, 0, 0, 0, 0, 1}, kept);
  EXPECT_EQ(kept, crv::HorizonValues(8, 1.0));
  crv::HorizonValues shorter(3, 1.0);
  crv::calcWeights(2, {1, 0, 0, 0, 0, 0, 0, 1}, shorter);
  EXPECT_EQ(shorter, crv::HorizonValues(3, 1.0));
}

// Views rolled by up to 40 degrees, levelled in full, against the rotation
// scipy's align_vectors finds keeping the x axis and laying y horizontal.
TEST(HorizonRefinement, LevelledViewsAgainstScipyAlignVectors) {
  crv::HorizonQuaternions views;
  nlohmann::json requests = nlohmann::json::array();
  for (const auto& [yaw, pitch, roll] : std::vector<std::array<double, 3>>{
           {0.3, 0.2, 0.4}, {-2.0, -0.5, -0.6}, {1.4, 0.8, 0.69}, {3.0, 0.0, -0.1}, {-0.7, -1.0, 0.3}}) {
    const Eigen::Quaterniond q = Rolled(Level(yaw, pitch), roll);
    views.push_back(q);
    requests.push_back({{"level", {q.x(), q.y(), q.z(), q.w()}}});
  }
  const nlohmann::json ref = RunPythonOracle("continuity_oracle.py", requests);
  ASSERT_EQ(ref.size(), views.size());
  crv::HorizonQuaternions levelled = views;
  crv::refineToHorizonQuat(levelled, 2, 0.8, 0.9);
  for (size_t i = 0; i < views.size(); ++i) {
    const Eigen::Quaterniond want(ref[i][3], ref[i][0], ref[i][1], ref[i][2]);
    EXPECT_LT(levelled[i].angularDistance(want), 1e-6) << i;
  }
}

}  // namespace
