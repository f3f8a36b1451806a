// Alignment of several stabilisers' histories to the first one's, through
// libcamfx's exports.
#include "SteadymapMultiSystem/SteadymapMultiSystem.h"
#include "ahrs/GyroStabilizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using steadymap::MultiSteadymapSystem;
using Gyro = crv::Stabilizer::GyroStabilizer;

Eigen::Quaterniond Trajectory(double t) {
  return Eigen::Quaterniond(Eigen::AngleAxisd(0.3 * std::sin(t), Eigen::Vector3d::UnitX())) *
         Eigen::Quaterniond(Eigen::AngleAxisd(0.2 * t, Eigen::Vector3d::UnitZ()));
}

template <class Fn>
std::shared_ptr<Gyro> History(double from, double to, double rate, Fn orientation) {
  auto gyro = std::make_shared<Gyro>(0, 6, 0);
  crv::DoubleDeque ts;
  crv::QuaternionDeque qs;
  for (int i = 0; from + i / rate <= to + 1e-12; ++i) {
    ts.push_back(from + i / rate);
    qs.push_back(orientation(from + i / rate, i));
  }
  EXPECT_TRUE(gyro->setAhrsData(ts, qs, Eigen::Quaterniond::Identity()));
  return gyro;
}

double Degrees(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b) {
  return a.angularDistance(b) * 180.0 / M_PI;
}

TEST(AttitudeAlignment, ConstantMountingDifferenceIsRemovedFromEverySample) {
  const Eigen::Quaterniond B(Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, 3).normalized()));
  const Eigen::Quaterniond X(Eigen::AngleAxisd(0.25, Eigen::Vector3d(0, 1, 1).normalized()));
  auto g0 = History(0.0, 3.0, 100.0, [](double t, int) { return Trajectory(t); });
  // Sampled at other times, over a span that only partly overlaps.
  auto g1 = History(0.5, 3.5, 90.0, [&](double t, int) { return B.conjugate() * Trajectory(t) * X; });
  MultiSteadymapSystem::GyroList gyros{g0, g1};
  const MultiSteadymapSystem::QuaternionList base{Eigen::Quaterniond::Identity(), B};
  const crv::DoubleDeque before0 = g0->GetAllTimestamps();
  crv::QuaternionDeque rotations0 = g0->GetAllRotations();
  MultiSteadymapSystem::AlignAttitudeToWn(gyros, base);

  const crv::QuaternionDeque& R1 = g1->GetAllRotations();
  const crv::DoubleDeque& T1 = g1->GetAllTimestamps();
  ASSERT_EQ(R1.size(), T1.size());
  for (size_t j = 0; j < R1.size(); ++j) EXPECT_LT(Degrees(B * R1[j], Trajectory(T1[j])), 1e-3) << T1[j];
  // The reference keeps its history.
  for (size_t j = 0; j < rotations0.size(); ++j)
    EXPECT_TRUE(g0->GetAllRotations()[j].coeffs() == rotations0[j].coeffs());
}

TEST(AttitudeAlignment, AgreeingStabilisersAndSingleOneAreLeftAlone) {
  auto g0 = History(0.0, 2.0, 100.0, [](double t, int) { return Trajectory(t); });
  auto g1 = History(0.0, 2.0, 100.0, [](double t, int) { return Trajectory(t); });
  const crv::QuaternionDeque before = g1->GetAllRotations();
  MultiSteadymapSystem::GyroList gyros{g0, g1};
  const MultiSteadymapSystem::QuaternionList base(2, Eigen::Quaterniond::Identity());
  MultiSteadymapSystem::AlignAttitudeToWn(gyros, base);
  for (size_t j = 0; j < before.size(); ++j) EXPECT_LT(Degrees(g1->GetAllRotations()[j], before[j]), 1e-6);

  MultiSteadymapSystem::GyroList single{g0};
  MultiSteadymapSystem::DeltaTable table;
  MultiSteadymapSystem::GetSmoothDeltaQuat(single, {0.0, 1.0}, base, table);
  EXPECT_TRUE(table.empty());
  // Histories that share no grid step: nothing to align, nothing changed.
  auto late = History(5.0, 6.0, 100.0, [](double t, int) { return Trajectory(t); });
  const crv::QuaternionDeque lateBefore = late->GetAllRotations();
  MultiSteadymapSystem::GyroList apart{g0, late};
  MultiSteadymapSystem::AlignAttitudeToWn(apart, base);
  for (size_t j = 0; j < lateBefore.size(); ++j)
    EXPECT_TRUE(late->GetAllRotations()[j].coeffs() == lateBefore[j].coeffs());
}

TEST(AttitudeAlignment, SpikeIsSmoothedWithinOneDegreeOfTheMeasurement) {
  const int spike = 10;
  const Eigen::Quaterniond kick(Eigen::AngleAxisd(10.0 * M_PI / 180.0, Eigen::Vector3d::UnitX()));
  auto g0 = History(0.0, 0.3, 100.0, [](double t, int) { return Trajectory(t); });
  auto g1 = History(0.0, 0.3, 100.0, [&](double t, int i) { return i == spike ? Trajectory(t) * kick : Trajectory(t); });
  MultiSteadymapSystem::GyroList gyros{g0, g1};
  const MultiSteadymapSystem::QuaternionList base(2, Eigen::Quaterniond::Identity());
  MultiSteadymapSystem::Timestamps ts;
  for (int i = 0; i <= 30; ++i) ts.push_back(i / 100.0);
  MultiSteadymapSystem::DeltaTable table;
  MultiSteadymapSystem::GetSmoothDeltaQuat(gyros, ts, base, table);
  ASSERT_EQ(table.size(), 1u);
  ASSERT_EQ(table[0].size(), ts.size());
  for (size_t c = 0; c < ts.size(); ++c) {
    const Eigen::Quaterniond measured = c == static_cast<size_t>(spike) ? kick.conjugate() : Eigen::Quaterniond::Identity();
    // Within a degree, up to the 1/128 resolution of the bisection.
    EXPECT_LT(Degrees(table[0][c], measured), 1.0 + 10.0 / 128) << c;
  }
  EXPECT_GT(Degrees(table[0][spike], kick.conjugate()), 0.9);
  EXPECT_GT(Degrees(table[0][spike + 1], Eigen::Quaterniond::Identity()), 0.05);
  EXPECT_LT(Degrees(table[0].front(), Eigen::Quaterniond::Identity()), 1e-9);
  EXPECT_LT(Degrees(table[0].back(), Eigen::Quaterniond::Identity()), 1e-9);
}

// The three smoothing passes and the seven-step pull back towards the
// measurement, transcribed in Python from the description of the
// smoothing (Eigen's slerp weights, the cos 0.5 degree limit), on the
// deltas measured at each grid time.
std::vector<Eigen::Quaterniond> PythonSmoothedDeltas(const std::vector<Eigen::Quaterniond>& measured) {
  const std::string base = testing::TempDir() + "align_oracle_" + std::to_string(getpid());
  {
    std::ofstream in(base + "_in.txt");
    in.precision(17);
    for (const auto& q : measured) in << q.x() << " " << q.y() << " " << q.z() << " " << q.w() << "\n";
  }
  const std::string script =
      "import math,sys\n"
      "def dot(a,b): return sum(p*q for p,q in zip(a,b))\n"
      "def slerp(a,t,b):\n"
      "  d=dot(a,b); ad=abs(d)\n"
      "  if ad>=0.9999999999999998: s0,s1=1-t,t\n"
      "  else:\n"
      "    th=math.acos(ad); st=math.sin(th); s0=math.sin((1-t)*th)/st; s1=math.sin(t*th)/st\n"
      "  if d<0: s1=-s1\n"
      "  return [s0*p+s1*q for p,q in zip(a,b)]\n"
      "def mul(a,b):\n"
      "  ax,ay,az,aw=a; bx,by,bz,bw=b\n"
      "  return [aw*bx+ax*bw+ay*bz-az*by, aw*by+ay*bw+az*bx-ax*bz, aw*bz+az*bw+ax*by-ay*bx, aw*bw-ax*bx-ay*by-az*bz]\n"
      "lim=0.9999619230641713\n"
      "L=[[float(v) for v in l.split()] for l in open(sys.argv[1]) if l.strip()]\n"
      "O=[list(q) for q in L]; n=len(L)\n"
      "for p in range(3):\n"
      "  S=[list(q) for q in L]\n"
      "  if n<3: break\n"
      "  for i in range(1,n-1):\n"
      "    a=slerp(S[i-1],0.3333333333333333,S[i]); b=slerp(S[i],0.6666666666666666,S[i+1]); r=slerp(a,0.5,b)\n"
      "    L[i]=r\n"
      "    dl=mul(r,[-O[i][0],-O[i][1],-O[i][2],O[i][3]]); nn=dot(dl,dl); nrm=math.sqrt(nn) if nn>0 else 1.0\n"
      "    if abs(dl[3])/nrm<lim:\n"
      "      lo,hi=0.0,1.0\n"
      "      for k in range(7):\n"
      "        t=(lo+hi)*0.5; c=slerp(r,t,O[i])\n"
      "        if abs(dot(c,O[i]))>lim: hi=t\n"
      "        else: lo=t\n"
      "      L[i]=slerp(r,hi,O[i])\n"
      "open(sys.argv[2],'w').write(''.join('%r %r %r %r\\n'%tuple(q) for q in L))\n";
  std::ofstream(base + ".py") << script;
  const std::string cmd = std::string(VEYRA_PYTHON " ") + base + ".py " + base + "_in.txt " + base + "_out.txt";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::vector<Eigen::Quaterniond> out;
  std::ifstream in(base + "_out.txt");
  double x, y, z, w;
  while (in >> x >> y >> z >> w) out.emplace_back(w, x, y, z);
  for (const char* suffix : {"_in.txt", "_out.txt", ".py"}) std::remove((base + suffix).c_str());
  return out;
}

// Deltas with a turn that grows and a kick at two points: the passes move
// every interior value and the pull-back acts where a value strays beyond
// the limit; the smoothed table agrees with the transcription to rounding.
TEST(AttitudeAlignment, SmoothedDeltasAgreeWithATranscriptionOfThePasses) {
  const Eigen::Quaterniond kick(Eigen::AngleAxisd(6.0 * M_PI / 180.0, Eigen::Vector3d(1, 1, 0).normalized()));
  auto g0 = History(0.0, 0.4, 100.0, [](double t, int) { return Trajectory(t); });
  auto g1 = History(0.0, 0.4, 100.0, [&](double t, int i) {
    const Eigen::Quaterniond drift(Eigen::AngleAxisd(0.02 * i * i / 40.0, Eigen::Vector3d::UnitY()));
    return (i == 12 || i == 27 ? kick : Eigen::Quaterniond::Identity()) * Trajectory(t) * drift;
  });
  MultiSteadymapSystem::GyroList gyros{g0, g1};
  const Eigen::Quaterniond B(Eigen::AngleAxisd(0.4, Eigen::Vector3d(0, 1, 2).normalized()));
  const MultiSteadymapSystem::QuaternionList base{Eigen::Quaterniond::Identity(), B};
  MultiSteadymapSystem::Timestamps ts;
  for (int i = 0; i <= 40; ++i) ts.push_back(i / 100.0);
  std::vector<Eigen::Quaterniond> measured;
  for (double t : ts) {
    Eigen::Quaterniond s0, s1;
    g0->getSmoothedQuaternion(s0, t);
    g1->getSmoothedQuaternion(s1, t);
    measured.push_back((B * s1).conjugate() * s0);
  }
  MultiSteadymapSystem::DeltaTable table;
  MultiSteadymapSystem::GetSmoothDeltaQuat(gyros, ts, base, table);
  ASSERT_EQ(table.size(), 1u);
  ASSERT_EQ(table[0].size(), ts.size());
  const std::vector<Eigen::Quaterniond> expected = PythonSmoothedDeltas(measured);
  ASSERT_EQ(expected.size(), ts.size());
  int pulledBack = 0;
  for (size_t c = 0; c < ts.size(); ++c) {
    EXPECT_LT((table[0][c].coeffs() - expected[c].coeffs()).norm(), 1e-12) << c;
    if (Degrees(expected[c], measured[c]) > 0.9) ++pulledBack;
  }
  EXPECT_GE(pulledBack, 2);
}

// The correction rewrites a stabiliser's history only under that
// stabiliser's lock: while another holder has it, the history stays as it
// was, and the rewrite lands once it is released.
TEST(AttitudeAlignment, FixRotationWaitsForTheStabilisersLock) {
  auto g0 = History(0.0, 1.0, 100.0, [](double t, int) { return Trajectory(t); });
  auto g1 = History(0.0, 1.0, 100.0, [](double t, int) { return Trajectory(t); });
  MultiSteadymapSystem::GyroList gyros{g0, g1};
  const Eigen::Quaterniond turn(Eigen::AngleAxisd(0.5, Eigen::Vector3d::UnitY()));
  MultiSteadymapSystem::Timestamps grid{0.0, 0.5, 1.0};
  MultiSteadymapSystem::DeltaTable table{MultiSteadymapSystem::QuaternionList(3, turn)};
  const crv::QuaternionDeque before = g1->GetAllRotations();

  std::mutex m;
  std::condition_variable cv;
  bool started = false;
  bool changedWhileHeld = false;
  std::thread fixer;
  g1->EditHistory([&](crv::QuaternionDeque& R, const crv::DoubleDeque&) {
    fixer = std::thread([&] {
      {
        std::lock_guard<std::mutex> lock(m);
        started = true;
      }
      cv.notify_all();
      MultiSteadymapSystem::FixRotation(gyros, 0.0, 1.0, grid, table);
    });
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return started; }));
    // Give an unlocked rewrite ample time to show; a locked one cannot.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < until && !changedWhileHeld) {
      cv.wait_for(lock, std::chrono::milliseconds(5));
      changedWhileHeld = !(R[R.size() - 1].coeffs() == before[before.size() - 1].coeffs());
    }
  });
  fixer.join();
  EXPECT_FALSE(changedWhileHeld);
  for (size_t j = 0; j < before.size(); ++j)
    EXPECT_LT(Degrees(g1->GetAllRotations()[j], before[j] * turn), 1e-9);
}

// Deltas that differ per grid point, all about one axis, so that the
// interpolated correction is the linear blend of their angles. Samples
// before the span take the first delta (one exactly at its start too),
// samples past it the last, one exactly at its end the end of the last
// interval; the history spans several chunks of samples. A span that
// starts before the grid extrapolates the first interval's deltas for the
// samples in between.
TEST(AttitudeAlignment, FixRotationInterpolatesTheDeltasAtEachSampleTime) {
  for (const double start : {0.0, -0.1}) {
    const Eigen::Quaterniond P(Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitX()));
    auto g0 = std::make_shared<Gyro>(0, 6, 0);
    auto g1 = std::make_shared<Gyro>(0, 6, 0);
    crv::DoubleDeque ts;
    crv::QuaternionDeque qs;
    for (int i = 0; i <= 150; ++i) {
      ts.push_back((i - 20) / 100.0);  // -0.2 to 1.3, with 0, 0.25, ..., 1 exact
      qs.push_back(P);
    }
    ASSERT_TRUE(g1->setAhrsData(ts, qs, Eigen::Quaterniond::Identity()));
    MultiSteadymapSystem::GyroList gyros{g0, g1};
    const MultiSteadymapSystem::Timestamps grid{0.0, 0.25, 0.5, 0.75, 1.0};
    const double angles[] = {0.1, 0.5, -0.2, 0.3, 0.9};
    MultiSteadymapSystem::QuaternionList deltas;
    for (double a : angles) deltas.emplace_back(Eigen::AngleAxisd(a, Eigen::Vector3d::UnitZ()));
    MultiSteadymapSystem::FixRotation(gyros, start, 1.0, grid, MultiSteadymapSystem::DeltaTable{deltas});

    const crv::QuaternionDeque& R = g1->GetAllRotations();
    ASSERT_EQ(R.size(), ts.size());
    for (size_t j = 0; j < ts.size(); ++j) {
      const double tau = ts[j];
      double expected;
      if (tau <= start) {
        expected = angles[0];
      } else if (tau <= 0.0) {
        expected = angles[0] + tau / 0.25 * (angles[1] - angles[0]);
      } else if (tau > 1.0) {
        expected = angles[4];
      } else {
        const int h = std::min(3, static_cast<int>(std::floor(tau / 0.25)));
        const double u = (tau - grid[h]) / 0.25;
        expected = angles[h] + u * (angles[h + 1] - angles[h]);
      }
      const Eigen::Quaterniond want = P * Eigen::Quaterniond(Eigen::AngleAxisd(expected, Eigen::Vector3d::UnitZ()));
      EXPECT_LT(Degrees(R[j], want), 1e-7) << "start " << start << " time " << tau;
    }
  }
}

// Lists of the delta table and further stabilisers that do not pair up:
// each stabiliser with a list of its own is corrected, the others are
// left as they are; too few mounting rotations measure nothing.
TEST(AttitudeAlignment, UnpairedListsAndStabilisers) {
  const Eigen::Quaterniond turn(Eigen::AngleAxisd(0.4, Eigen::Vector3d::UnitY()));
  const MultiSteadymapSystem::Timestamps grid{0.0, 0.5, 1.0};
  const MultiSteadymapSystem::QuaternionList list(3, turn);
  auto check = [&](size_t stabilisers, size_t lists) {
    MultiSteadymapSystem::GyroList gyros;
    std::vector<crv::QuaternionDeque> before;
    for (size_t k = 0; k < stabilisers; ++k) {
      gyros.push_back(History(0.0, 1.0, 100.0, [](double t, int) { return Trajectory(t); }));
      before.push_back(gyros.back()->GetAllRotations());
    }
    MultiSteadymapSystem::FixRotation(gyros, 0.0, 1.0, grid, MultiSteadymapSystem::DeltaTable(lists, list));
    for (size_t k = 1; k < stabilisers; ++k) {
      const Eigen::Quaterniond by = k - 1 < lists ? turn : Eigen::Quaterniond::Identity();
      for (size_t j = 0; j < before[k].size(); ++j)
        EXPECT_LT(Degrees(gyros[k]->GetAllRotations()[j], before[k][j] * by), 1e-9) << stabilisers << " " << lists;
    }
  };
  check(3, 1);
  check(2, 2);

  auto g0 = History(0.0, 1.0, 100.0, [](double t, int) { return Trajectory(t); });
  auto g1 = History(0.0, 1.0, 100.0, [](double t, int) { return Trajectory(t); });
  MultiSteadymapSystem::DeltaTable table;
  MultiSteadymapSystem::GetSmoothDeltaQuat({g0, g1}, grid, {Eigen::Quaterniond::Identity()}, table);
  ASSERT_EQ(table.size(), 1u);
  EXPECT_TRUE(table[0].empty());
}

// Histories that share a single grid step (0.05 s, within half a step of
// 1/15 s) are aligned on a grid of its two ends.
TEST(AttitudeAlignment, ASingleSharedGridStepIsAligned) {
  const Eigen::Quaterniond B(Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, 3).normalized()));
  const Eigen::Quaterniond X(Eigen::AngleAxisd(0.25, Eigen::Vector3d(0, 1, 1).normalized()));
  auto g0 = History(0.0, 1.0, 100.0, [](double t, int) { return Trajectory(t); });
  auto g1 = History(0.95, 2.0, 100.0, [&](double t, int) { return B.conjugate() * Trajectory(t) * X; });
  MultiSteadymapSystem::GyroList gyros{g0, g1};
  MultiSteadymapSystem::AlignAttitudeToWn(gyros, {Eigen::Quaterniond::Identity(), B});
  const crv::QuaternionDeque& R1 = g1->GetAllRotations();
  const crv::DoubleDeque& T1 = g1->GetAllTimestamps();
  ASSERT_EQ(R1.size(), T1.size());
  for (size_t j = 0; j < R1.size(); ++j)
    EXPECT_LT(Degrees(B * R1[j], Trajectory(T1[j])), 1e-3) << T1[j];
}

// A delta list longer than the grid: samples past the span take the list's
// last entry, those inside it the entries of their grid interval. A sample
// at the span's end that is the first one inside the span is found by the
// search over the grid and lies in the last interval.
TEST(AttitudeAlignment, SamplesPastTheSpanTakeTheLastDelta) {
  struct Case {
    std::vector<double> times;
    std::vector<double> want;
  } cases[] = {
      {{0.0, 0.5, 1.0, 1.5}, {0.2, 0.4, 0.6, 1.1}},
      {{0.0, 1.0, 1.5}, {0.2, 0.6, 1.1}},
  };
  const double angles[] = {0.2, 0.6, 1.1};
  MultiSteadymapSystem::QuaternionList deltas;
  for (double a : angles) deltas.emplace_back(Eigen::AngleAxisd(a, Eigen::Vector3d::UnitZ()));
  for (const Case& c : cases) {
    auto g0 = std::make_shared<Gyro>(0, 6, 0);
    auto g1 = std::make_shared<Gyro>(0, 6, 0);
    crv::DoubleDeque ts;
    crv::QuaternionDeque qs;
    for (double t : c.times) {
      ts.push_back(t);
      qs.push_back(Eigen::Quaterniond::Identity());
    }
    ASSERT_TRUE(g1->setAhrsData(ts, qs, Eigen::Quaterniond::Identity()));
    MultiSteadymapSystem::GyroList gyros{g0, g1};
    MultiSteadymapSystem::FixRotation(gyros, 0.0, 1.0, {0.0, 1.0}, MultiSteadymapSystem::DeltaTable{deltas});
    const crv::QuaternionDeque& R = g1->GetAllRotations();
    ASSERT_EQ(R.size(), c.want.size());
    for (size_t j = 0; j < R.size(); ++j)
      EXPECT_LT(Degrees(R[j], Eigen::Quaterniond(Eigen::AngleAxisd(c.want[j], Eigen::Vector3d::UnitZ()))), 1e-7)
          << c.times.size() << " samples, time " << ts[j];
  }
}

}  // namespace
