// Continuous rotation vectors, pitch and yaw, the projected-point check and
// the lens-offset refinement, through the exports, against scipy's
// rotations and OpenCV's projection.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <Eigen/Geometry>
#include <opencv2/calib3d.hpp>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "common/Utils.h"
#include "lens/OffsetParser.h"
#include "filter/SimpleFilter.h"
#include "python_oracle.h"

namespace {

Eigen::Quaterniond ContXyzw(const nlohmann::json& v) { return Eigen::Quaterniond(v[3], v[0], v[1], v[2]); }

// A zero vector has no axis to divide out, hence the identity. Lengths above pi are fine: 6 rad
// about x gives the same rotation as about -0.28 rad.
Eigen::Quaterniond ContFromRotvec(const Eigen::Vector3d& r) {
  const double angle = r.norm();
  return angle > 0.0 ? Eigen::Quaterniond(Eigen::AngleAxisd(angle, r / angle)) : Eigen::Quaterniond::Identity();
}

TEST(RotationContinuity, NearestTurnOfARotationVector) {
  const Eigen::Vector3d z = Eigen::Vector3d::UnitZ();
  // The first argument is the previous vector, then come the new angle and axis. From 6, the
  // candidates 0.5 and 0.5 + 2 pi = 6.78 lie 5.5 and 0.78 away, so the second wins; from 0, 0.5
  // itself is nearest.
  EXPECT_NEAR(crv::makeContinuousRotVector(Eigen::Vector3d(0, 0, 6), 0.5, z).z(), 0.5 + 2 * M_PI, 1e-12);
  EXPECT_NEAR(crv::makeContinuousRotVector(Eigen::Vector3d(0, 0, 0), 0.5, z).z(), 0.5, 1e-12);
  EXPECT_NEAR(crv::makeContinuousRotVector(Eigen::Vector3d(0, 0, -6), 0.5, z).z(), 0.5 - 2 * M_PI, 1e-12);
}

// A camera turning 2.75 times about z with random quaternion signs: every
// vector is the rotation scipy made, and the sequence never jumps.
TEST(RotationContinuity, ATurningCameraGivesGrowingVectorsOfTheSameRotations) {
  const nlohmann::json ref = RunPythonOracle("continuity_oracle.py", nlohmann::json::array({{{"walk", 400}, {"seed", 3}}}));
  ASSERT_EQ(ref.size(), 1U);
  crv::QuaternionSeq q;
  for (const auto& v : ref[0]) q.push_back(ContXyzw(v));
  crv::Vector3dSeq r;
  crv::cvtToContinuesRotvec(q, r);
  ASSERT_EQ(r.size(), q.size());
  for (size_t i = 0; i < q.size(); ++i) {
    EXPECT_LT(ContFromRotvec(r[i]).angularDistance(q[i]), 1e-9) << i;
    // A missed wrap would show as a jump of 2 pi, about 6.28, far above this bound.
    if (i > 0) EXPECT_LT((r[i] - r[i - 1]).norm(), 0.1) << i;
  }
  // 2.75 turns come to 5.5 pi. A vector kept within a half turn could never exceed pi, so passing
  // 5 pi shows that turns add up.
  EXPECT_GT(r.back().z(), 5.0 * M_PI);

  // A whole turn about x ends on minus the identity: the vector goes on
  // to 2 pi along the turn's axis; an empty sequence is empty.
  crv::QuaternionSeq turn;
  for (int k = 1; k <= 12; ++k) turn.emplace_back(Eigen::AngleAxisd(0.5 * k, Eigen::Vector3d::UnitX()));
  turn.emplace_back(-1, 0, 0, 0);
  crv::cvtToContinuesRotvec(turn, r);
  // Index 11 is the turn by 12 * 0.5 = 6 rad. Index 12 has a zero vector part and so no axis of
  // its own; the one expected is that of the vector before it.
  EXPECT_NEAR(r[11].x(), 6.0, 1e-9);
  EXPECT_NEAR(r[12].x(), 2 * M_PI, 1e-9);
  EXPECT_NEAR(r[12].tail<2>().norm(), 0, 1e-12);
  // r still holds the 13 vectors from above, so the call has to clear it.
  crv::cvtToContinuesRotvec({}, r);
  EXPECT_TRUE(r.empty());
}

// The pair returned is scipy's (pitch, yaw) or its twin, whichever is nearer
// the previous pair.
TEST(RotationContinuity, PitchAndYawContinueThePreviousPair) {
  const Eigen::Vector2d zero = crv::ToEulerAngle(Eigen::Quaterniond::Identity(), Eigen::Vector2d(0, 0));
  EXPECT_NEAR(zero[0], 0, 1e-12);
  EXPECT_NEAR(zero[1], 0, 1e-12);
  const Eigen::Vector2d twin = crv::ToEulerAngle(Eigen::Quaterniond::Identity(), Eigen::Vector2d(M_PI, M_PI));
  EXPECT_NEAR(twin[0], M_PI, 1e-12);
  EXPECT_NEAR(twin[1], M_PI, 1e-12);
  // Ties go to the twin, in the yaw comparison and in the pitch one; far
  // from the pitch, the pitch alone decides.
  struct Tie {
    // The first yaw, pi / 2, lies midway between 0 and pi, and so does the second pitch; both go
    // to the twin. In the third, pitch 0.5 is 0.5 from 0 but 2.64 from pi, and that outweighs yaw
    // 3.0 being only 0.14 from pi.
    Eigen::Vector2d previous, want;
  } ties[] = {{{0.0, M_PI / 2}, {M_PI, M_PI}}, {{M_PI / 2, 0.0}, {M_PI, M_PI}}, {{0.5, 3.0}, {0.0, 0.0}}};
  for (const Tie& t : ties) {
    const Eigen::Vector2d got = crv::ToEulerAngle(Eigen::Quaterniond::Identity(), t.previous);
    EXPECT_NEAR(got[0], t.want[0], 1e-12) << t.previous.transpose();
    EXPECT_NEAR(got[1], t.want[1], 1e-12) << t.previous.transpose();
  }

  nlohmann::json requests = nlohmann::json::array();
  std::vector<Eigen::Quaterniond> qs;
  for (const auto& [yaw, pitch, roll] : std::vector<std::array<double, 3>>{
           {0.3, 0.2, 0.1}, {-1.2, 0.5, -0.3}, {2.8, -0.7, 0.4}, {-2.9, 1.1, 0.0}, {1.0, -0.1, 2.0},
           // yaw + pitch just past a half turn: the twin's pitch lies as
           // near the previous yaw as the yaw itself
           {2.9, 0.28, 0.1}}) {
    const Eigen::Quaterniond q = Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()) *
                                 Eigen::AngleAxisd(pitch, Eigen::Vector3d::UnitY()) *
                                 Eigen::AngleAxisd(roll, Eigen::Vector3d::UnitX());
    qs.push_back(q);
    requests.push_back({{"euler", {q.x(), q.y(), q.z(), q.w()}}});
  }
  const nlohmann::json ref = RunPythonOracle("continuity_oracle.py", requests);
  ASSERT_EQ(ref.size(), qs.size());
  auto wrap = [](double d) { return std::remainder(d, 2 * M_PI); };
  for (size_t i = 0; i < qs.size(); ++i) {
    // The oracle lists yaw first, while the pairs here hold pitch first.
    const double yaw = ref[i][0];
    const double pitch = ref[i][1];
    const Eigen::Vector2d pair(pitch, yaw);
    // Adding a half turn to yaw and mirroring pitch about pi / 2 gives the same rotation once roll
    // gains a half turn too. For yaw 0.3 and pitch 0.2 the twin is pitch 2.94, yaw 3.44.
    const Eigen::Vector2d other(M_PI - pitch, yaw + M_PI);
    // A previous pair a whole turn below in pitch or in yaw is as near.
    for (const Eigen::Vector2d& near : {pair, other}) {
      for (const Eigen::Vector2d& offset : {Eigen::Vector2d(0.05, -0.04), Eigen::Vector2d(0.05 - 2 * M_PI, -0.04),
                                            Eigen::Vector2d(0.05, 0.04 - 2 * M_PI)}) {
        const Eigen::Vector2d got = crv::ToEulerAngle(qs[i], near + offset);
        // wrap drops whole turns, so only the choice between pair and twin is judged, not which
        // turn the angles were put on.
        EXPECT_NEAR(wrap(got[0] - near[0]), 0, 1e-9) << i << " " << offset.transpose();
        EXPECT_NEAR(wrap(got[1] - near[1]), 0, 1e-9) << i << " " << offset.transpose();
      }
    }
  }
}

// The shift of each point is OpenCV's projection of the rotated point
// minus the point.
TEST(RotationContinuity, PointsMovedLessThanTheLimits) {
  // All points have z = 1, so their x and y are already the projection before any turn.
  const crv::Vector3dSeq points{{-0.5, -0.3, 1}, {0.4, 0.2, 1}, {0.0, 0.6, 1}};
  EXPECT_TRUE(crv::checkBoundryValid(points, Eigen::Quaterniond::Identity(), 1e-9, 1e-9));
  // The comparison is strict: an unmoved point has shift 0, which isn't below a limit of 0. Each
  // axis must pass by itself, and with no points even negative limits pass because nothing breaks
  // them.
  EXPECT_FALSE(crv::checkBoundryValid(points, Eigen::Quaterniond::Identity(), 0.0, 1.0));
  EXPECT_FALSE(crv::checkBoundryValid(points, Eigen::Quaterniond::Identity(), 1.0, -1.0));
  EXPECT_FALSE(crv::checkBoundryValid(points, Eigen::Quaterniond::Identity(), 1.0, 0.0));
  EXPECT_TRUE(crv::checkBoundryValid({}, Eigen::Quaterniond::Identity(), -1.0, -1.0));

  const Eigen::Quaterniond q(Eigen::AngleAxisd(0.08, Eigen::Vector3d(0.3, -1, 0.2).normalized()));
  std::vector<cv::Point3d> object;
  for (const auto& p : points) object.emplace_back(p.x(), p.y(), p.z());
  const Eigen::AngleAxisd aa(q);
  const cv::Vec3d rvec(aa.axis().x() * aa.angle(), aa.axis().y() * aa.angle(), aa.axis().z() * aa.angle());
  std::vector<cv::Point2d> image;
  cv::projectPoints(object, rvec, cv::Vec3d(0, 0, 0), cv::Matx33d::eye(), cv::noArray(), image);
  double maxX = -1e9;
  double maxY = -1e9;
  for (size_t i = 0; i < points.size(); ++i) {
    // Shifts keep their sign. This turn moves the points towards -x, so maxX is negative and a
    // negative limit can be met; magnitudes would give other answers.
    maxX = std::max(maxX, image[i].x - points[i].x());
    maxY = std::max(maxY, image[i].y - points[i].y());
  }
  EXPECT_TRUE(crv::checkBoundryValid(points, q, maxX + 1e-9, maxY + 1e-9));
  EXPECT_FALSE(crv::checkBoundryValid(points, q, maxX - 1e-6, maxY + 1e-9));
  EXPECT_FALSE(crv::checkBoundryValid(points, q, maxX + 1e-9, maxY - 1e-6));
}

// Reads a number, then pairs of one separator and a number, until a pair fails. Text without a
// leading number still gives one element, 0, so the result is never empty.
std::vector<double> OffsetNumbers(const std::string& s) {
  std::vector<double> v;
  std::istringstream in(s);
  double x = 0;
  char sep = 0;
  in >> x;
  v.push_back(x);
  while (in >> sep >> x) v.push_back(x);
  return v;
}

// Angles are in degrees, composed as y by a1 + 90, z by a0, x by a2. Angles 0, -90, 0 therefore
// mean the identity, which is why an identity measurement gives 0_-90_-0 in the strings below.
Eigen::Matrix3d OffsetLensOrientation(double a0, double a1, double a2) {
  const double d = M_PI / 180.0;
  return (Eigen::AngleAxisd((a1 + 90) * d, Eigen::Vector3d::UnitY()) * Eigen::AngleAxisd(a0 * d, Eigen::Vector3d::UnitZ()) *
          Eigen::AngleAxisd(a2 * d, Eigen::Vector3d::UnitX()))
      .toRotationMatrix();
}

TEST(LensOffsetRefinement, WorkedStringsAndRefusals) {
  const Eigen::Quaterniond id = Eigen::Quaterniond::Identity();
  struct Case {
    std::string in;
    int lens;
    std::string out;
  };
  // Refused input comes back as given, also for a lens index past the last lens. The trailing
  // values become whole numbers in two ways: with one lens halves round away from zero (1.5 to 2,
  // -2.5 to -3), with two the fraction is cut (7.9 to 7, -1.5 to -1). Spaces and slashes are read
  // as separators, and underscores are written.
  const std::vector<Case> cases = {
      {"abc", 0, "abc"},
      {"3_1_2_3", 0, "3_1_2_3"},
      {"1_1920.5_1080.25_955.125_10.5_20.25_-30.75_1_2_3", 0, "1_1920.5_1080.25_955.125_0_-90_-0_1_2_3"},
      {"1_1_2_3_4_5_6_1.5_-1.5_2.49_-2.5", 0, "1_1_2_3_0_-90_-0_2_-2_2_-3"},
      {"1_1_2_3_4_5", 0, "1_1_2_3_4_5"},  // too few values
      {"2_100_200_300_10_20_30_400_500_600_40_50_60_7_8", 2, "2_100_200_300_10_20_30_400_500_600_40_50_60_7_8"},
      {"2 /100/200/300/10/20/30/400/500/600/40/50/60/7.9/-1.5", 1,
       "2_100_200_300_147.918752918_55.5312954459_97.5698890737_400_500_600_0_-90_-0_7_-1"},
  };
  for (const Case& c : cases) EXPECT_EQ(crv::refineOffsetWithIMUMeasure(c.in, c.lens, id), c.out) << c.in;

  // Lens 1 already where the measurement puts it: lens 0 keeps its angles.
  const std::string kept = crv::refineOffsetWithIMUMeasure("2_1234567.891_0.00001_3_12_-30_7_4_5_6_0_-90_0", 1, id);
  // The values ahead of the angles are written with six significant digits, so 1234567.891 becomes
  // 1.23457e+06. The angles get more digits, which allows the 1e-9 checks below.
  EXPECT_EQ(kept.rfind("2_1.23457e+06_1e-05_3_", 0), 0U) << kept;
  const std::vector<double> k = OffsetNumbers(kept);
  ASSERT_EQ(k.size(), 13U);
  EXPECT_NEAR(k[4], 12, 1e-9);
  EXPECT_NEAR(k[5], -30, 1e-9);
  EXPECT_NEAR(k[6], 7, 1e-9);

  // Six lenses at 60 degree steps: lens 2 measured with the identity.
  std::string six = "6";
  for (int l = 0; l < 6; ++l) six += "_1_2_3_" + std::to_string(60 * l) + "_0_0_7_8_9";
  six += "_11_12";
  const std::vector<double> out = OffsetNumbers(crv::refineOffsetWithIMUMeasure(six, 2, id));
  // The count, six groups of 9 and two trailing values. Lens 2 starts at 1 + 2 * 9 = 19.
  ASSERT_EQ(out.size(), 1U + 56U);
  // Lens 2 sits two 60 degree steps round, and the expected first angle is -120, not the 0 of the
  // smaller rigs.
  EXPECT_NEAR(out[1 + 2 * 9 + 3], -120, 1e-9);
  EXPECT_NEAR(out[1 + 2 * 9 + 4], -90, 1e-9);
  EXPECT_EQ(crv::refineOffsetWithIMUMeasure(six, 6, id), six);
}

// New lens orientations as scipy composes them, for rigs of one, two and
// six lenses (stride 9 and 12) under a measured turn.
TEST(LensOffsetRefinement, LensesFollowTheMeasuredOrientationAsScipyComposesThem) {
  const Eigen::Quaterniond q(Eigen::AngleAxisd(0.4, Eigen::Vector3d(0.2, 0.9, -0.3).normalized()));
  struct Rig {
    int lenses;
    int stride;
    int lens;
  };
  for (const Rig& rig : std::vector<Rig>{{1, 6, 0}, {2, 6, 0}, {2, 6, 1}, {6, 9, 4}, {6, 12, 1}}) {
    std::string text = std::to_string(rig.lenses);
    nlohmann::json angles = nlohmann::json::array();
    for (int l = 0; l < rig.lenses; ++l) {
      const double a0 = 60.0 * l + 5.0;
      const double a1 = -80.0 + 3.0 * l;
      const double a2 = 2.0 * l - 4.0;
      angles.push_back({a0, a1, a2});
      std::ostringstream group;
      group << "_10_20_30_" << a0 << "_" << a1 << "_" << a2;
      for (int k = 6; k < rig.stride; ++k) group << "_" << k;
      text += group.str();
    }
    // Stride 9 has 54 + 2 = 56 values after the count, and that number tells the two strides
    // apart.
    if (rig.lenses == 6) text += rig.stride == 12 ? "_1" : "_1_2";  // 73 values select stride 12
    const nlohmann::json ref = RunPythonOracle(
        "continuity_oracle.py",
        nlohmann::json::array({{{"refine", {{"angles", angles}, {"q", {q.x(), q.y(), q.z(), q.w()}}, {"lens", rig.lens}}}}}));
    ASSERT_EQ(ref.size(), 1U);
    const std::vector<double> v = OffsetNumbers(crv::refineOffsetWithIMUMeasure(text, rig.lens, q));
    const std::vector<double> before = OffsetNumbers(text);
    ASSERT_EQ(v.size(), before.size()) << text;
    for (int l = 0; l < rig.lenses; ++l) {
      const size_t at = 1 + static_cast<size_t>(l * rig.stride);
      // Matrices are compared because different angle triples can describe one orientation.
      const Eigen::Matrix3d got = OffsetLensOrientation(v[at + 3], v[at + 4], v[at + 5]);
      Eigen::Matrix3d want;
      for (int k = 0; k < 9; ++k) want(k / 3, k % 3) = ref[0][static_cast<size_t>(l)][static_cast<size_t>(k)];
      EXPECT_LT((got - want).cwiseAbs().maxCoeff(), 1e-9) << "rig " << rig.lenses << "/" << rig.stride << " lens " << l;
      for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(v[at + k], before[at + k], 1e-9);
      for (size_t k = 6; k < static_cast<size_t>(rig.stride); ++k) EXPECT_EQ(v[at + k], before[at + k]);
    }
  }
}

// An orientation planted in the measurement comes back out of the lens
// parser: lens 1 takes it, lens 0 moves as scipy composes the change.
TEST(LensOffsetRefinement, APlantedOrientationParsesBack) {
  const std::string text = "2_1000_1000_1000_104.25_105.25_106.25_1000_3000_1000_0_0_0_4000_2000_21";
  const Eigen::Matrix3d planted = OffsetLensOrientation(12.0, -70.0, 5.0);
  // The measurement is the inverse of the lens orientation, so planting one means passing its
  // transpose. The identity cases above can't show this, since the identity is its own inverse.
  const Eigen::Quaterniond q(planted.transpose());
  const std::string refined = crv::refineOffsetWithIMUMeasure(text, 1, q);
  CorvanaLens::CameraParamsList before;
  CorvanaLens::CameraParamsList after;
  // The unrefined text is parsed too, as the baseline for width, type and centre; a return of 0
  // means success.
  ASSERT_EQ(CorvanaLens::OffsetParser::Parse(text, before), 0);
  ASSERT_EQ(CorvanaLens::OffsetParser::Parse(refined, after), 0) << refined;
  ASSERT_EQ(after.size(), 2U);
  EXPECT_LT((after[1].rotation - planted).cwiseAbs().maxCoeff(), 1e-9) << refined;
  const nlohmann::json ref = RunPythonOracle(
      "continuity_oracle.py",
      nlohmann::json::array({{{"refine",
                               {{"angles", {{104.25, 105.25, 106.25}, {0, 0, 0}}},
                                {"q", {q.x(), q.y(), q.z(), q.w()}},
                                {"lens", 1}}}}}));
  ASSERT_EQ(ref.size(), 1U);
  Eigen::Matrix3d want;
  for (int k = 0; k < 9; ++k) want(k / 3, k % 3) = ref[0][0][static_cast<size_t>(k)];
  EXPECT_LT((after[0].rotation - want).cwiseAbs().maxCoeff(), 1e-9);
  for (size_t l = 0; l < 2; ++l) {
    EXPECT_EQ(after[l].width, before[l].width);
    EXPECT_EQ(after[l].lens_type, before[l].lens_type);
    EXPECT_NEAR((after[l].center - before[l].center).norm(), 0, 1e-9);
  }
}

}  // namespace
