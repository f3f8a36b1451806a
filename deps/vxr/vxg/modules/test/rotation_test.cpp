/*
 * Checks the rotation helpers, raw sample conversion, the Deque ring and the gyro filter base
 * against scipy, OpenCV and hand-worked numbers. The scipy values come from one oracle run:
 * scipyRotations() writes random rotation vectors to a text file, runs a Python script and keeps
 * the reply for the two tests that share it. Where a quaternion's sign is free, rotationGap() does
 * the comparing. The ring tests read head, capacity and slots directly, so they pin the layout as
 * well as the contents. TestFilter stubs the per-filter methods so that the last tests can reach
 * the state held in the base class.
 */
#include "ahrs/Deque.h"
#include "ahrs/GyroData.h"
#include "common/Utils.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core/eigen.hpp>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

struct ScipyRotations {
  crv::Vector3dList rotvecs;
  crv::QuaternionList quats;
  crv::Vector3dList back;
  Eigen::Quaterniond mean;
};

// Rotation vectors up to (but short of) a half turn, in every direction.
const ScipyRotations& scipyRotations() {
  // Built on first use and kept for the life of the process, so the script runs once however many
  // tests ask for it.
  static ScipyRotations r = [] {
    ScipyRotations s;
    std::mt19937 rng(7);
    // Staying below pi matters: past a half turn the vector that comes back would be the shorter
    // one on the opposite axis, not the one sent.
    std::uniform_real_distribution<double> axis(-1.0, 1.0), angle(0.0, 3.1);
    const std::string dir = testing::TempDir() + "rot_oracle_" + std::to_string(getpid());
    std::ofstream in(dir + "_in.txt");
    for (int i = 0; i < 200; ++i) {
      Eigen::Vector3d a(axis(rng), axis(rng), axis(rng));
      Eigen::Vector3d v = a.normalized() * angle(rng);
      s.rotvecs.push_back(v);
      // 17 significant digits bring a double through text unchanged, so both sides start from the
      // same input and tolerances of 1e-12 mean something.
      in.precision(17);
      in << v.x() << " " << v.y() << " " << v.z() << "\n";
    }
    in.close();
    const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_SOURCE_DIR +
                            "/deps/vxr/vxg/modules/test/rotation_oracle.py " + dir + "_in.txt " +
                            dir + "_out.txt";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream out(dir + "_out.txt");
    for (size_t i = 0; i < s.rotvecs.size(); ++i) {
      double q[4], b[3];
      out >> q[0] >> q[1] >> q[2] >> q[3] >> b[0] >> b[1] >> b[2];
      s.quats.emplace_back(q[3], q[0], q[1], q[2]);
      s.back.emplace_back(b[0], b[1], b[2]);
    }
    double m[4];
    out >> m[0] >> m[1] >> m[2] >> m[3];
    s.mean = Eigen::Quaterniond(m[3], m[0], m[1], m[2]);
    // good() is false after a short or unreadable reply, and also if the last number runs straight
    // into the end of the file, so the reply has to end with a newline or other white space.
    EXPECT_TRUE(out.good());
    std::remove((dir + "_in.txt").c_str());
    std::remove((dir + "_out.txt").c_str());
    return s;
  }();
  return r;
}

// q and -q are the same rotation.
double rotationGap(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b) {
  // For unit quaternions this is 1 - cos(t / 2) with t the angle between them, about t * t / 8
  // when small. A bound of 1e-10 thus allows roughly 2.8e-5 rad, much looser than the number
  // suggests.
  return 1.0 - std::fabs(a.coeffs().dot(b.coeffs()));
}

TEST(Rotations, RotationVectorsAndQuaternionsMatchScipy) {
  const auto& ref = scipyRotations();
  ASSERT_EQ(ref.quats.size(), ref.rotvecs.size());
  for (size_t i = 0; i < ref.rotvecs.size(); ++i) {
    Eigen::Quaterniond q;
    crv::rotvec2Quaternion(ref.rotvecs[i], q);
    // Coefficients are compared directly, so the sign is pinned as well: a turn below pi has w
    // above 0.
    EXPECT_LT((q.coeffs() - ref.quats[i].coeffs()).norm(), 1e-12) << i;
    Eigen::Vector3d r;
    crv::quaternion2Rotvec(q, r);
    EXPECT_LT((r - ref.back[i]).norm(), 1e-9) << i;
    // The same rotation as a matrix, against OpenCV's Rodrigues formula.
    Eigen::Matrix3d R;
    crv::so3FromMu(ref.rotvecs[i], R);
    cv::Mat rv = (cv::Mat_<double>(3, 1) << ref.rotvecs[i].x(), ref.rotvecs[i].y(), ref.rotvecs[i].z());
    cv::Mat Rcv;
    cv::Rodrigues(rv, Rcv);
    Eigen::Matrix3d Rref;
    cv::cv2eigen(Rcv, Rref);
    EXPECT_LT((R - Rref).norm(), 1e-12) << i;
    EXPECT_LT((R - q.toRotationMatrix()).norm(), 1e-12) << i;
  }
  crv::QuaternionList converted;
  converted.resize(3);
  crv::cvtRotvecToQuaternions(ref.rotvecs, converted);
  ASSERT_EQ(converted.size(), ref.rotvecs.size());
  EXPECT_LT((converted[5].coeffs() - ref.quats[5].coeffs()).norm(), 1e-12);
}

TEST(Rotations, AverageMatchesScipyMeanWhateverTheSigns) {
  const auto& ref = scipyRotations();
  crv::QuaternionList quats = ref.quats;
  for (size_t i = 0; i < quats.size(); i += 3) quats[i].coeffs() = -quats[i].coeffs();
  EXPECT_LT(rotationGap(crv::averageQuaternions(quats), ref.mean), 1e-10);
  // The weighted form with equal weights, and the ring-buffer form.
  EXPECT_LT(rotationGap(crv::averageQuaternions(quats, std::vector<double>(quats.size(), 2.5)), ref.mean),
            1e-10);
  Deque<Eigen::Quaterniond> ring;
  for (int k = 0; k < 30; ++k) ring.push_back(Eigen::Quaterniond::Identity());
  // Thirty pushes and pops move the head off slot 0, so the 200 quaternions that follow run round
  // the end of the slots and through growth on their way in.
  for (int k = 0; k < 30; ++k) ring.pop_front();
  for (const auto& q : quats) ring.push_back(q);
  EXPECT_LT(rotationGap(crv::averageQuaternions(ring), ref.mean), 1e-10);
}

TEST(Rotations, AverageEdgeCases) {
  crv::QuaternionList none;
  const Eigen::Quaterniond empty = crv::averageQuaternions(none);
  // Eigen's coeffs() is x, y, z, w, so an empty list gives x = 1 and w = 0, a half turn about x
  // and not the identity.
  EXPECT_EQ(empty.coeffs(), Eigen::Vector4d(1, 0, 0, 0));
  crv::QuaternionList minusIdentity{Eigen::Quaterniond(-1, 0, 0, 0)};
  EXPECT_LT(rotationGap(crv::averageQuaternions(minusIdentity), Eigen::Quaterniond::Identity()), 1e-15);
  // A weight of zero leaves its quaternion out.
  const Eigen::Quaterniond a(Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitZ()));
  const Eigen::Quaterniond b(Eigen::AngleAxisd(1.2, Eigen::Vector3d::UnitX()));
  crv::QuaternionList pair{a, b};
  EXPECT_LT(rotationGap(crv::averageQuaternions(pair, {1.0, 0.0}), a), 1e-12);
}

TEST(Rotations, JacobianOfTheQuaternionMatchesFiniteDifferences) {
  const std::vector<Eigen::Vector3d> points{{0.3, -0.2, 0.9}, {1e-3, 2e-3, -1e-3}, {2.0, 1.0, -0.5}};
  for (const auto& r : points) {
    Eigen::Quaterniond q;
    Eigen::Matrix<double, 4, 3> J;
    // J has a row per quaternion component in the order w, x, y, z and a column per component of
    // the rotation vector. d below is filled in the same order, which isn't that of coeffs().
    crv::rotvec2Quaternion(r, q, J);
    for (int j = 0; j < 3; ++j) {
      Eigen::Vector3d step = Eigen::Vector3d::Zero();
      step[j] = 1e-6;
      Eigen::Quaterniond qp, qm;
      crv::rotvec2Quaternion(r + step, qp);
      crv::rotvec2Quaternion(r - step, qm);
      const Eigen::Vector4d d((qp.w() - qm.w()) / 2e-6, (qp.x() - qm.x()) / 2e-6,
                              (qp.y() - qm.y()) / 2e-6, (qp.z() - qm.z()) / 2e-6);
      EXPECT_LT((J.col(j) - d).norm(), 1e-7) << r.transpose() << " column " << j;
    }
  }
  Eigen::Quaterniond q;
  Eigen::Matrix<double, 4, 3> J;
  crv::rotvec2Quaternion(Eigen::Vector3d::Zero(), q, J);
  Eigen::Matrix<double, 4, 3> expected = Eigen::Matrix<double, 4, 3>::Zero();
  // Near zero the quaternion is (1, r / 2) to first order, which makes the w row zero and the
  // others half the unit matrix. The exact comparison means the zero angle has to avoid a division
  // by its own length.
  expected(1, 0) = expected(2, 1) = expected(3, 2) = 0.5;
  EXPECT_EQ(J, expected);
  EXPECT_EQ(q.coeffs(), Eigen::Quaterniond::Identity().coeffs());
}

TEST(Rotations, RotationVectorOfLargeAndDegenerateQuaternions) {
  Eigen::Vector3d r;
  crv::quaternion2Rotvec(Eigen::Quaterniond(Eigen::AngleAxisd(1.5 * M_PI, Eigen::Vector3d::UnitZ())), r);
  EXPECT_LT((r - Eigen::Vector3d(0, 0, -M_PI / 2)).norm(), 1e-12);
  crv::quaternion2Rotvec(Eigen::Quaterniond(-1, 0, 0, 0), r);
  EXPECT_EQ(r, Eigen::Vector3d::Zero());
  // A half turn (w = 0) keeps the angle +pi, as scipy's as_rotvec does.
  crv::quaternion2Rotvec(Eigen::Quaterniond(0, 0, 0.6, 0.8), r);
  EXPECT_LT((r - Eigen::Vector3d(0, 0.6 * M_PI, 0.8 * M_PI)).norm(), 1e-12);
  Eigen::Matrix3d R;
  crv::so3FromMu(Eigen::Vector3d::Zero(), R);
  EXPECT_EQ(R, Eigen::Matrix3d::Identity());
}

TEST(Rotations, ShortestArcTurnsOneDirectionOntoTheOther) {
  struct Case {
    Eigen::Vector3d a, b;
  };
  // Perpendicular with unequal lengths, a general pair, exact opposites, and near opposites whose
  // cross product is only about 1e-14. For opposites the shortest arc has no single axis, so the
  // checks below test what the matrix does and not which axis was picked.
  const std::vector<Case> cases{{{1, 0, 0}, {0, 2, 0}},
                                {{0.2, -0.4, 3}, {-1, 0.5, 0.1}},
                                {{0, 0, 1}, {0, 0, -5}},
                                {{1, 1, 0}, {-1, -1, 1e-14}}};
  for (const auto& c : cases) {
    Eigen::Matrix3d R;
    crv::so3FromTwoVecN(c.a, c.b, R);
    EXPECT_LT((R * c.a.normalized() - c.b.normalized()).norm(), 1e-7);
    EXPECT_LT((R.transpose() * R - Eigen::Matrix3d::Identity()).norm(), 1e-12);
    EXPECT_NEAR(R.determinant(), 1.0, 1e-12);
    // Shortest arc: the turn is by the angle between the two directions.
    const double angle = std::acos(std::max(-1.0, std::min(1.0, c.a.normalized().dot(c.b.normalized()))));
    // A matrix with an extra spin about b would pass the checks above, and only the angle exposes
    // it. Rounding can push the dot product just past 1, where acos gives NaN, hence the clamp.
    EXPECT_NEAR(Eigen::AngleAxisd(R).angle(), angle, 1e-6);
  }
}

TEST(Rotations, FacesAndMainGravityDirection) {
  EXPECT_EQ(crv::getFaceId({0, 0, 0}), 1);
  EXPECT_EQ(crv::getFaceId({0, 2, 2}), 2);
  EXPECT_EQ(crv::getFaceId({0, -2, 2}), 3);
  EXPECT_EQ(crv::getFaceId({0, 0.1, -3}), 5);
  EXPECT_EQ(crv::getFaceId({NAN, 1, 0}), 0);
  // z is above x but not comparable with y: no face test holds.
  EXPECT_EQ(crv::getFaceId({1, NAN, 2}), 0);
  // FaceAccel and getFaceId are inverse for 0 to 5. Face 0 is a real face too, so a result of 0
  // doesn't by itself tell a match from the NaN cases above.
  for (int face = 0; face < 6; ++face) EXPECT_EQ(crv::getFaceId(crv::FaceAccel(face)), face);
  EXPECT_EQ(crv::FaceAccel(9), Eigen::Vector3d(0, 0, 1));

  const crv::Vector3dList v{{1, 0.1, 0}, {0, 0, -1}, {0.8, -0.1, 0}, {0.1, 0, -1}};
  // Two samples point along +x and two along -z. The answer is the mean of the +x pair alone: x is
  // (1 + 0.8) / 2 = 0.9 and y is (0.1 - 0.1) / 2 = 0. It isn't normalised.
  EXPECT_LT((crv::getMainAccelDirection(v) - Eigen::Vector3d(0.9, 0, 0)).norm(), 1e-15);
  EXPECT_TRUE(std::isnan(crv::getMainAccelDirection({}).x()));

  crv::GyroDataList down(5);
  for (auto& s : down) s.acc = {0, 0, -1};
  EXPECT_LT(rotationGap(crv::getMainRotation(down, 5, true), Eigen::Quaterniond::Identity()), 1e-15);
  for (auto& s : down) s.acc = {0, 0, 1};
  const Eigen::Quaterniond flipped = crv::getMainRotation(down, 5, true);
  // Straight down onto straight up is a half turn about any horizontal axis, so only its effect on
  // the down vector is checked.
  EXPECT_LT((flipped * Eigen::Vector3d(0, 0, -1) - Eigen::Vector3d(0, 0, 1)).norm(), 1e-12);
  // A tilted device at rest: the rotation carries world down onto gravity.
  crv::GyroRawDataList raw(3);
  for (auto& s : raw) {
    s.acc[0] = 32768 + 2048;  // 0.5 g
    s.acc[1] = 32768;
    s.acc[2] = 32768 - 3547;  // about -0.866 g
  }
  const Eigen::Vector3d g = Eigen::Vector3d(0.5, 0, -3547.0 / 4096.0).normalized();
  EXPECT_LT((crv::getMainRotation(raw, 5, true) * Eigen::Vector3d(0, 0, -1) - g).norm(), 1e-12);
}

TEST(Samples, RawConversionAndAxisAlignment) {
  crv::Stabilizer::GyroRawData raw;
  raw.timestamp = 1500000;
  crv::Stabilizer::GyroData s = crv::Stabilizer::toGyroData(raw);
  EXPECT_EQ(s.timestamp, 1.5);
  EXPECT_EQ(s.acc, Eigen::Vector3d::Zero());
  raw.acc[1] = 36864;
  raw.gyro[2] = 32768 + 16384;
  s = crv::Stabilizer::toGyroData(raw);
  // Raw values are offset by 32768. 36864 - 32768 = 4096 counts is 1 g, and 16384 counts is 1000
  // degrees per second, given out in radians.
  EXPECT_EQ(s.acc.y(), 1.0);
  EXPECT_NEAR(s.gyro.z(), 1000.0 * M_PI / 180.0, 1e-12);
  // Every axis of both sensors: -4 g, 2 g, -0.5 g and -500, 250, 62.5 deg/s.
  const uint16_t acc[3] = {32768 - 16384, 32768 + 8192, 32768 - 2048};
  const uint16_t gyro[3] = {32768 - 8192, 32768 + 4096, 32768 + 1024};
  for (int k = 0; k < 3; ++k) {
    raw.acc[k] = acc[k];
    raw.gyro[k] = gyro[k];
  }
  raw.timestamp = -250;
  s = crv::Stabilizer::toGyroData(raw);
  EXPECT_EQ(s.acc, Eigen::Vector3d(-4.0, 2.0, -0.5));
  EXPECT_LT((s.gyro - Eigen::Vector3d(-500.0, 250.0, 62.5) * M_PI / 180.0).norm(), 1e-12);
  EXPECT_EQ(s.mag, Eigen::Vector3d::Zero());
  EXPECT_EQ(s.timestamp, -0.00025);

  crv::Stabilizer::GyroData in;
  in.acc = {1, 2, 3};
  in.gyro = {4, 5, 6};
  in.mag = {7, 8, 9};
  in.timestamp = 10;
  struct Case {
    int type;
    Eigen::Vector3d acc, gyro;
  };
  // The inputs 1 to 6 all differ, so a swapped axis or lost sign shows. The two sensors have
  // separate mappings: type 30 reverses the acceleration to (3, 2, 1) but gives the gyro as (-6,
  // -4, -5). 5, 200 and -1 have no mapping and change nothing.
  const std::vector<Case> cases{{151, {-1, -2, -3}, {4, 5, 6}},
                                {0, {-2, -3, -1}, {5, 6, 4}},
                                {30, {3, 2, 1}, {-6, -4, -5}},
                                {128, {-3, 1, -2}, {-6, 5, -4}},
                                {5, {1, 2, 3}, {4, 5, 6}},
                                {200, {1, 2, 3}, {4, 5, 6}},
                                {-1, {1, 2, 3}, {4, 5, 6}}};
  for (const auto& c : cases) {
    crv::Stabilizer::GyroData t = in;
    crv::AlignAxes(t, c.type);
    EXPECT_EQ(t.acc, c.acc) << c.type;
    EXPECT_EQ(t.gyro, c.gyro) << c.type;
    EXPECT_EQ(t.mag, in.mag);
    EXPECT_EQ(t.timestamp, in.timestamp);
  }
  // 1 / (4 * 2) = 0.125. At rest the result is finite: 2.5e7 is 1 / (4 * 1e-8), as if the rate had
  // a floor of 1e-8.
  EXPECT_DOUBLE_EQ(crv::getMaxShutterTime({0, 0, 2}, 1.0, 4.0), 0.125);
  EXPECT_DOUBLE_EQ(crv::getMaxShutterTime({0, 0, 0}, 1.0, 4.0), 2.5e7);
}

// Every sensor layout of the axis table, written as the table gives it;
// each layout not in it leaves the sample alone.
TEST(Samples, EveryLayoutOfTheAxisTable) {
  const struct Row {
    const char* types;
    const char* acc;
    const char* gyro;
  } table[] = {
      {"0, 14, 17, 28, 34, 146", "(-ay, -az, -ax)", "(gy, gz, gx)"},
      {"1, 129", "(-az, ax, -ay)", "(-gz, gx, -gy)"},
      {"2, 18, 23, 50, 127", "(-az, ax, ay)", "(gz, -gx, -gy)"},
      {"3", "(ax, ay, -az)", "(-gx, -gy, gz)"},
      {"4, 32, 119", "(az, -ax, ay)", "(-gz, gx, -gy)"},
      {"6, 10, 20, 126", "(-az, -ax, -ay)", "(gz, gx, gy)"},
      {"7, 156", "(-az, -ay, ax)", "(gz, gy, -gx)"},
      {"8, 133", "(az, -ay, -ax)", "(-gz, gy, gx)"},
      {"9, 38", "(az, ax, -ay)", "(-gz, -gx, gy)"},
      {"16, 27, 120, 147", "(-ay, az, ax)", "(gy, -gz, -gx)"},
      {"19, 145", "(ay, -az, ax)", "(-gy, gz, -gx)"},
      {"21, 24", "(ay, -ax, -az)", "(-gy, gx, gz)"},
      {"25, 33, 37", "(-ay, ax, -az)", "(gy, -gx, gz)"},
      {"26", "(ay, az, -ax)", "(-gy, -gz, gx)"},
      {"30", "(az, ay, ax)", "(-gz, -gx, -gy)"},
      {"31", "(-az, -ay, ax)", "(gz, gx, -gy)"},
      {"36", "(ay, ax, az)", "(-gy, -gx, -gz)"},
      {"116", "(az, -ay, ax)", "(gz, -gy, gx)"},
      {"117", "(az, ax, ay)", "(gz, gy, gx)"},
      {"125, 130, 135", "(-az, ay, ax)", "(-gz, gy, gx)"},
      {"128", "(-az, ax, -ay)", "(-gz, gy, -gx)"},
      {"131, 138, 153", "(-az, ay, -ax)", "(gz, -gy, gx)"},
      {"132, 136", "(az, -ax, ay)", "(-gz, -gx, -gy)"},
      {"139", "(az, ay, -ax)", "(gz, gy, -gx)"},
      {"140", "(az, ay, ax)", "(-gz, -gy, -gx)"},
      {"141", "(az, ay, -ax)", "(-gz, -gy, -gx)"},
      {"151", "(-ax, -ay, -az)", "(gx, gy, gz)"},
  };
  // "(-ay, az, ax)" with a = (1, 2, 3) or g = (10, 20, 30).
  auto parse = [](std::string text, const Eigen::Vector3d& in) {
    Eigen::Vector3d out;
    // Brackets and commas become blanks so that the stream splits the text into three terms. The
    // last letter of a term picks the source axis and a leading minus the sign: "-az" with a = (1,
    // 2, 3) gives -3.
    for (char& ch : text) if (ch == '(' || ch == ')' || ch == ',') ch = ' ';
    std::istringstream terms(text);
    for (int k = 0; k < 3; ++k) {
      std::string t;
      terms >> t;
      const double sign = t[0] == '-' ? -1.0 : 1.0;
      out[k] = sign * in[t.back() - 'x'];
    }
    return out;
  };
  const Eigen::Vector3d a(1, 2, 3), g(10, 20, 30);
  std::map<int, std::pair<Eigen::Vector3d, Eigen::Vector3d>> expected;
  for (const Row& r : table) {
    std::string types = r.types;
    for (char& ch : types) if (ch == ',') ch = ' ';
    std::istringstream list(types);
    for (int t; list >> t;) expected[t] = {parse(r.acc, a), parse(r.gyro, g)};
  }
  // A number listed in two rows would be stored once, so the count catches a duplicate as well as
  // a dropped entry.
  ASSERT_EQ(expected.size(), 57u);
  // The range runs past both ends of the table and over its gaps, such as 5 and 11 to 13; there
  // the sample must come out as it went in.
  for (int type = -3; type <= 300; ++type) {
    crv::Stabilizer::GyroData s;
    s.acc = a;
    s.gyro = g;
    s.mag = {7, 8, 9};
    s.timestamp = 2.5;
    crv::AlignAxes(s, type);
    const auto it = expected.find(type);
    EXPECT_EQ(s.acc, it == expected.end() ? a : it->second.first) << type;
    EXPECT_EQ(s.gyro, it == expected.end() ? g : it->second.second) << type;
    EXPECT_EQ(s.mag, Eigen::Vector3d(7, 8, 9)) << type;
    EXPECT_EQ(s.timestamp, 2.5) << type;
  }
}

TEST(DequeRing, GrowsPastItsSlotsInOrder) {
  Deque<double> d;
  for (int i = 0; i < 64; ++i) d.push_back(i);
  // After 64 pushes the ring already has 128 slots: it grows before the last one is taken, which
  // keeps size below capacity.
  EXPECT_EQ(d.capacity, 128u);
  EXPECT_EQ(d.head, 0u);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(d[static_cast<size_t>(i)], i);
  // Wrapped around before growing.
  Deque<double> w;
  for (int i = 0; i < 40; ++i) w.push_back(-1);
  for (int i = 0; i < 40; ++i) w.pop_front();
  // The head stands at slot 40 here, so the pushes run past slot 63 to slot 0 before the ring
  // grows; growth has to copy in element order, not slot order.
  for (int i = 0; i < 200; ++i) w.push_back(i);
  ASSERT_EQ(w.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(w[static_cast<size_t>(i)], i);
  EXPECT_EQ(w.front(), 0);
  EXPECT_EQ(w.back(), 199);
}

TEST(DequeRing, HistoryResizedToItsCapacityStillAppendsInOrder) {
  for (size_t n : {63u, 64u, 65u, 200u}) {
    Deque<double> d;
    d.resize(n, 0.0);
    for (size_t i = 0; i < n; ++i) d[i] = static_cast<double>(i);
    d.push_back(static_cast<double>(n));
    d.push_back(static_cast<double>(n + 1));
    ASSERT_EQ(d.size(), n + 2) << n;
    for (size_t i = 0; i < n + 2; ++i) ASSERT_EQ(d[i], static_cast<double>(i)) << n << " at " << i;
    EXPECT_LT(d.size(), d.capacity);
  }
}

TEST(DequeRing, EmptyAccessThrowsAndResizeKeepsItsPlace) {
  Deque<int> d;
  for (int i = 0; i < 10; ++i) d.push_back(i);
  for (int i = 0; i < 10; ++i) d.pop_front();
  for (auto access : {0, 1, 2}) {
    try {
      if (access == 0) d.pop_front();
      if (access == 1) (void)d.front();
      if (access == 2) (void)d.back();
      ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), "Deque: cannot access element in empty deque");
    }
  }
  d.push_back(4);
  const size_t head = d.head, capacity = d.capacity;
  d.resize(0, 9);
  EXPECT_EQ(d.head, head);
  EXPECT_EQ(d.capacity, capacity);
  EXPECT_EQ(d.size(), 0u);
  Deque<int> e;
  e.resize(5, 7);
  ASSERT_EQ(e.size(), 5u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(e[i], 7);
  Deque<int> copy = e;
  copy[0] = 1;
  EXPECT_EQ(e[0], 7);
}

// The read-only ends of a wrapped ring are its first and last elements;
// an empty ring has none.
TEST(DequeRing, ReadOnlyEndsOfAWrappedRing) {
  Deque<int> d;
  EXPECT_TRUE(static_cast<const Deque<int>&>(d).empty());
  for (int i = 0; i < 60; ++i) d.push_back(-1);
  for (int i = 0; i < 60; ++i) d.pop_front();
  for (int i = 0; i < 10; ++i) d.push_back(i);  // slots 60..63, then 0..5
  // c is a const view of d, not a copy, so it picks the read-only overloads and follows what is
  // done to d below.
  const Deque<int>& c = d;
  EXPECT_FALSE(c.empty());
  EXPECT_EQ(c.front(), 0);
  EXPECT_EQ(c.back(), 9);
  EXPECT_EQ(c[4], 4);
  d.clear();
  EXPECT_TRUE(c.empty());
  EXPECT_THROW((void)c.front(), std::out_of_range);
  EXPECT_THROW((void)c.back(), std::out_of_range);
  // Assigned from another ring: its elements, in order, in slots of its own.
  Deque<int> other;
  for (int i = 0; i < 3; ++i) other.push_back(10 + i);
  d = other;
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d.front(), 10);
  EXPECT_EQ(d.back(), 12);
  other[0] = 0;
  EXPECT_EQ(d.front(), 10);
  // Self-assignment must keep the elements; releasing the slots before copying would lose them.
  d = static_cast<const Deque<int>&>(d);
  EXPECT_EQ(d.size(), 3u);
}

// A ring moved into another keeps its elements there; the one moved from
// is empty and still usable, and both are released once.
TEST(DequeRing, MovedRingsOwnTheirSlotsOnce) {
  Deque<int> a;
  for (int i = 0; i < 70; ++i) a.push_back(i);
  Deque<int> b(std::move(a));
  ASSERT_EQ(b.size(), 70u);
  for (int i = 0; i < 70; ++i) EXPECT_EQ(b[static_cast<size_t>(i)], i);
  EXPECT_EQ(a.size(), 0u);
  a.push_back(5);
  EXPECT_EQ(a.front(), 5);
  Deque<int> c;
  c = std::move(b);
  EXPECT_EQ(c.back(), 69);
  EXPECT_EQ(b.size(), 0u);
}

// reserve grows a wrapped ring to exactly the slots asked for, front at
// slot 0; a smaller request changes nothing.
TEST(DequeRing, ReserveUnwrapsToExactlyTheSlotsAsked) {
  Deque<int> d;
  for (int i = 0; i < 60; ++i) d.push_back(-1);
  for (int i = 0; i < 60; ++i) d.pop_front();
  for (int i = 0; i < 10; ++i) d.push_back(i);  // wraps past slot 63
  ASSERT_EQ(d.head, 60u);
  // 64 is what the ring already has, so nothing moves and the elements stay wrapped: slots 60 to
  // 63, then 0 to 5.
  d.reserve(64);
  EXPECT_EQ(d.capacity, 64u);
  EXPECT_EQ(d.head, 60u);
  // The new capacity is 100, not the next power of two, so the slot of an element can't be found
  // by masking bits. Unwrapping puts element i in slot i, which the raw read of data confirms.
  d.reserve(100);
  EXPECT_EQ(d.capacity, 100u);
  EXPECT_EQ(d.head, 0u);
  ASSERT_EQ(d.size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(d.data[i], i);
  EXPECT_EQ(d.front(), 0);
  EXPECT_EQ(d.back(), 9);
  d.clear();
  EXPECT_EQ(d.size(), 0u);
  EXPECT_EQ(d.capacity, 100u);
  EXPECT_EQ(d.head, 0u);
}

class TestFilter : public crv::Stabilizer::IGyroFilterBase {
 public:
  bool isReady() override { return true; }
  void setQ(double) override {}
  int processMain(const crv::Stabilizer::GyroData&) override { return 0; }
  int processGyro(const Eigen::Vector3d&, double) override { return 0; }
  int processAcce(const Eigen::Vector3d&, double) override { return 0; }
  int processMag(const Eigen::Vector3d&, double) override { return 0; }
};

TEST(FilterBase, PredictionRangesAndStateImage) {
  TestFilter f;
  // True means within range. The limit of 8 itself is out, each component counts by magnitude, and
  // NaN fails because comparisons with it are false.
  EXPECT_TRUE(f.checkAccExceedRange({7.9, -7.9, 0}));
  EXPECT_FALSE(f.checkAccExceedRange({8.0, 0, 0}));
  EXPECT_FALSE(f.checkAccExceedRange({NAN, 0, 0}));
  EXPECT_FALSE(f.checkGyroExceedRange({0, -32.0, 0}));
  f.rotation = Eigen::AngleAxisd(0.4, Eigen::Vector3d::UnitY()).toRotationMatrix();
  f.angularRate = {0, 0, 2.0};
  Eigen::Matrix3d out;
  EXPECT_EQ(f.getPredictedGLMatrix(0.0, out), 0);
  EXPECT_LT((out - f.rotation).norm(), 1e-15);
  f.getPredictedGLMatrix(0.25, out);
  // 2 rad/s for 0.25 s is 0.5 rad, applied on the left with a negative sign. With a time of 0 the
  // stored rotation comes back.
  const Eigen::Matrix3d expected = Eigen::AngleAxisd(-0.5, Eigen::Vector3d::UnitZ()).toRotationMatrix() * f.rotation;
  EXPECT_LT((out - expected).norm(), 1e-12);
  EXPECT_EQ(f.getDeylayTime(), 0.0);
  EXPECT_EQ(f.getFilterTimeStep(), 0.001);

  f.initialised = true;
  f.accRange = 4.0;
  void* image = nullptr;
  // save provides the buffer and returns its size; load returns the same number. The caller
  // releases the buffer through freeBuffer, which also nulls the pointer.
  const int size = f.save(image);
  ASSERT_GT(size, 0);
  TestFilter g;
  EXPECT_EQ(g.load(image), size);
  crv::freeBuffer(image);
  EXPECT_EQ(image, nullptr);
  EXPECT_TRUE(g.initialised);
  EXPECT_EQ(g.accRange, 4.0);
  EXPECT_EQ(g.rotation, f.rotation);
  EXPECT_EQ(g.angularRate, f.angularRate);
  // reset returns the flag and rotation to their start but leaves accRange as it was loaded.
  g.reset();
  EXPECT_FALSE(g.initialised);
  EXPECT_EQ(g.rotation, Eigen::Matrix3d::Identity());
  EXPECT_EQ(g.accRange, 4.0);
}

// Every field of the base state survives save and load, and a state saved
// before the first update clears the flag of the filter that loads it.
TEST(FilterBase, StateImageCarriesEveryField) {
  TestFilter f;
  // Each field gets a value of its own, so one that is left out of the image or read from
  // another's place shows up in g.
  f.initialised = true;
  f.accRange = 3.5;
  f.gyroRange = 17.25;
  f.gravityRef = {0.1, -0.2, -0.97};
  f.magRef = {0.3, 0.9, -0.1};
  f.rotation = Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
  f.angularRate = {0.5, -1.5, 2.5};
  f.lastAccel = {-0.01, 0.02, -1.03};
  void* image = nullptr;
  const int size = f.save(image);
  ASSERT_EQ(size, f.getStorageSize());
  TestFilter g;
  ASSERT_EQ(g.load(image), size);
  crv::freeBuffer(image);
  EXPECT_TRUE(g.initialised);
  EXPECT_EQ(g.accRange, 3.5);
  EXPECT_EQ(g.gyroRange, 17.25);
  EXPECT_EQ(g.gravityRef, f.gravityRef);
  EXPECT_EQ(g.magRef, f.magRef);
  EXPECT_EQ(g.rotation, f.rotation);
  EXPECT_EQ(g.angularRate, f.angularRate);
  EXPECT_EQ(g.lastAccel, f.lastAccel);
  TestFilter fresh;
  ASSERT_EQ(fresh.save(image), size);
  // g still holds the values loaded above, so the defaults have to be written over them, false
  // flag included. A load that only raised the flag would leave it set.
  ASSERT_EQ(g.load(image), size);
  crv::freeBuffer(image);
  EXPECT_FALSE(g.initialised);
  EXPECT_EQ(g.gravityRef, Eigen::Vector3d(0, 0, -1));
  EXPECT_EQ(g.magRef, Eigen::Vector3d(0, 1, 0));
  EXPECT_EQ(g.rotation, Eigen::Matrix3d::Identity());
}

}  // namespace
