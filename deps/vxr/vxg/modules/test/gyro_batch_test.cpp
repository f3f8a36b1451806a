// The gyro processor's batch paths and gravity analyses through libcamfx's
// exports, on camera motion generated with scipy's rotations: a levelled
// history must map the gravity each sensor sample saw onto the vertical.
#include "ahrs/GravityEstimator.h"
#include "ahrs/GyroStabilizerImpl.h"
#include "common/Utils.h"
#include "python_oracle.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

using crv::GravityEstimator2;
using crv::Stabilizer::GyroData;
using crv::Stabilizer::GyroDataVector;
using crv::Stabilizer::GyroProcessImpl;
using Eigen::Quaterniond;
using Eigen::Vector3d;
using nlohmann::json;

constexpr int kNoAxes = 200;  // a sensor layout without an axis mapping

struct Motion {
  GyroDataVector samples;
  std::vector<Vector3d, Eigen::aligned_allocator<Vector3d>> gravity;  // noise-free, sensor frame
};

Motion GeneratedMotion(unsigned seed, int hz, double rest, double moving, double amplitudeDeg) {
  const json request = json::array({{{"seed", seed},
                                     {"hz", hz},
                                     {"rest", rest},
                                     {"moving", moving},
                                     {"amplitude_deg", amplitudeDeg},
                                     {"start_euler_deg", {25.0, 12.0, -8.0}},
                                     {"bias", {0.0, 0.0, 0.0}},
                                     {"gyro_noise", 0.001},
                                     {"acc_noise", 0.01}}});
  const json answers = RunPythonOracle("gravity_oracle.py", request);
  Motion m;
  if (answers.size() != 1) return m;
  const json& a = answers[0];
  for (size_t i = 0; i < a["t"].size(); ++i) {
    GyroData s;
    s.timestamp = a["t"][i];
    for (int k = 0; k < 3; ++k) {
      s.gyro[k] = a["gyro"][i][k];
      s.acc[k] = a["acc"][i][k];
    }
    m.samples.push_back(s);
    m.gravity.emplace_back(a["gravity"][i][0], a["gravity"][i][1], a["gravity"][i][2]);
  }
  return m;
}

double AngleDeg(const Vector3d& a, const Vector3d& b) {
  return std::acos(std::max(-1.0, std::min(1.0, a.normalized().dot(b.normalized())))) * 180.0 / M_PI;
}

// History entry j belongs to sample j + 1 (the jitter filter holds one
// back); the worst tilt left between that sample's gravity and the vertical.
double WorstTiltDeg(const GyroProcessImpl& p, const Motion& m) {
  double worst = 0.0;
  for (size_t j = 0; j < p.rotations.size(); ++j)
    worst = std::max(worst, AngleDeg(p.rotations[j].conjugate() * m.gravity[j + 1], Vector3d(0, 0, -1)));
  return worst;
}

const Motion& Tilted() {
  static const Motion m = GeneratedMotion(5, 200, 2.0, 12.0, 30.0);  // 2800 samples, longer than the window
  return m;
}

using BatchPath = int (GyroProcessImpl::*)(const GyroDataVector&, bool, bool);

struct PathCase {
  const char* name;
  BatchPath path;
  double maxTiltDeg;
};

// Every batch path levels a tilted, turning camera, and the same batch
// twice on one processor (its jitter filter warm from the first) gives the
// same history.
TEST(GyroBatch, PathsLevelGeneratedMotionAndRepeat) {
  const Motion& m = Tilted();
  ASSERT_EQ(m.samples.size(), 2800u);
  const PathCase cases[] = {
      {"box", &GyroProcessImpl::inputGyroDataBatchWithBoxGravityFilter, 1.5},
      {"fitted", &GyroProcessImpl::inputGyroDataBatchWithGravityFitting, 1.5},
      {"iir", &GyroProcessImpl::inputGyroDataBatch2, 3.0},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.name);
    GyroProcessImpl p(kNoAxes, 6, 0);
    ASSERT_EQ((p.*c.path)(m.samples, true, true), 0);
    ASSERT_EQ(p.rotations.size(), m.samples.size() - 2);
    EXPECT_NEAR(p.sampleInterval, 0.005, 1e-9);
    EXPECT_LT(WorstTiltDeg(p, m), c.maxTiltDeg);
    const auto first = p.rotations;
    ASSERT_EQ((p.*c.path)(m.samples, true, true), 0);
    ASSERT_EQ(p.rotations.size(), first.size());
    double diff = 0.0;
    for (size_t j = 0; j < first.size(); ++j)
      diff = std::max(diff, (p.rotations[j].coeffs() - first[j].coeffs()).norm());
    EXPECT_LT(diff, 1e-12);
  }
  // Without alignment the history keeps the start tilt of about 15 degrees.
  GyroProcessImpl plain(kNoAxes, 6, 0);
  ASSERT_EQ(plain.inputGyroDataBatchWithBoxGravityFilter(m.samples, false, true), 0);
  EXPECT_GT(WorstTiltDeg(plain, m), 10.0);
}

// A still camera whose gyro bias steps at sample 1200 of 3000: the bias
// statistic is warmed up on the first 2000 samples, so it enters the main
// pass holding the later bias and the history drifts while the window fills
// with the earlier one. Judged against a numpy transcription of the
// integration and of the sliding still-window statistic.
TEST(GyroBatch, BiasStatisticWarmsUpOnTheFirstTwoThousandSamples) {
  const char* script = R"(
import json, sys
import numpy as np
req = json.load(open(sys.argv[1]))
out = []
for r in req:
    gyro = np.array(r['gyro'], float); t = np.array(r['t'], float); n = len(t)
    W, c = 501, 50
    sums, var = [], []
    still = np.zeros(3)
    def process(x):
        global still
        sums.append(x + sums[-1] if sums else x.copy())
        if len(sums) > 2 * c:
            q = ((sums[-1] - 2 * sums[-1 - c] + sums[-1 - 2 * c]) / (c + 1)) ** 2
            var.append(q + var[-1] if var else q)
        v = np.full(3, np.inf); u = np.full(3, np.inf)
        if len(var) > W - 2 * c:
            v = (var[-1] - var[0]) / (len(var) - 1); var.pop(0)
        if len(sums) > W:
            u = (sums[-1] - sums[0]) / (len(sums) - 1); sums.pop(0)
        if np.all(np.abs(u) < 0.03) and np.all(np.abs(v) < 5e-6):
            still = u
    def mul(a, b):  # Hamilton product, (x, y, z, w)
        av, aw, bv, bw = a[:3], a[3], b[:3], b[3]
        return np.concatenate([aw * bv + bw * av + np.cross(av, bv), [aw * bw - av @ bv]])
    # The jitter filter releases sample 1 after sample 2, then each sample one call late.
    hist = [np.array([0, 0, 0, 1.0])]
    for k in range(min(n, 2000)):
        process(gyro[k])
    q = hist[0]; wprev = gyro[1]; tprev = t[1]
    for i in range(2, n - 1):
        process(gyro[i])
        w = gyro[i] - still
        th = -0.5 * (t[i] - tprev) * (wprev + w)
        phi = np.linalg.norm(th)
        d = np.concatenate([th / phi * np.sin(phi / 2), [np.cos(phi / 2)]]) if phi > 1e-5 else np.concatenate([th / 2, [1.0]])
        d = d / np.linalg.norm(d)
        q = mul(d, q); q = q / np.linalg.norm(q)
        hist.append(q)
        tprev = t[i]; wprev = w
    out.append([list(h) for h in hist])
json.dump(out, open(sys.argv[2], 'w'))
)";
  GyroDataVector samples;
  json request = {{"gyro", json::array()}, {"t", json::array()}};
  for (int k = 0; k < 3000; ++k) {
    GyroData s;
    s.timestamp = 0.005 * k;
    s.gyro = k < 1200 ? Vector3d(0.004, -0.002, 0.003) : Vector3d(0.006, -0.001, 0.001);
    s.acc = Vector3d(0, 0, -1);
    samples.push_back(s);
    request["gyro"].push_back({s.gyro.x(), s.gyro.y(), s.gyro.z()});
    request["t"].push_back(s.timestamp);
  }
  const json ref = RunInlinePythonOracle("warmup_oracle", script, json::array({request}));
  ASSERT_EQ(ref.size(), 1u);
  GyroProcessImpl p(kNoAxes, 6, 0);
  ASSERT_EQ(p.inputGyroDataBatchWithBoxGravityFilter(samples, false, true), 0);
  ASSERT_EQ(p.rotations.size(), ref[0].size());
  double worst = 0.0, drift = 0.0;
  for (size_t j = 0; j < p.rotations.size(); ++j) {
    const Quaterniond want(ref[0][j][3].get<double>(), ref[0][j][0].get<double>(), ref[0][j][1].get<double>(),
                           ref[0][j][2].get<double>());
    worst = std::max(worst, 1.0 - std::fabs(p.rotations[j].coeffs().dot(want.coeffs())));
    drift = std::max(drift, want.angularDistance(Quaterniond::Identity()));
  }
  EXPECT_LT(worst, 1e-12);
  // The early drift the warm-up leaves is there to be seen.
  EXPECT_GT(drift, 1e-3);
}

// Samples in a sensor's own axes, aligned by the processor, give the same
// result as the same samples aligned beforehand: the first released sample
// is aligned exactly when the others are.
TEST(GyroBatch, FirstSampleIsAlignedLikeTheRest) {
  const Motion& m = Tilted();
  constexpr int kAxes = 0;  // a sensor layout with a turned axis mapping
  GyroDataVector prealigned = m.samples;
  for (GyroData& s : prealigned) crv::AlignAxes(s, kAxes);
  for (BatchPath path : {&GyroProcessImpl::inputGyroDataBatchWithBoxGravityFilter,
                         &GyroProcessImpl::inputGyroDataBatchWithGravityFitting, &GyroProcessImpl::inputGyroDataBatch2}) {
    GyroProcessImpl own(kAxes, 6, 0), before(kAxes, 6, 0);
    ASSERT_EQ((own.*path)(m.samples, true, false), 0);
    ASSERT_EQ((before.*path)(prealigned, true, true), 0);
    ASSERT_EQ(own.rotations.size(), before.rotations.size());
    double diff = 0.0;
    for (size_t j = 0; j < own.rotations.size(); ++j)
      diff = std::max(diff, own.rotations[j].angularDistance(before.rotations[j]));
    EXPECT_LT(diff, 1e-9);
  }
  GyroProcessImpl own(kAxes, 6, 0), before(kAxes, 6, 0);
  const auto a = own.calcGravity(m.samples, false, false);
  const auto b = before.calcGravity(prealigned, false, true);
  ASSERT_EQ(a.size(), b.size());
  double diff = 0.0;
  for (size_t k = 0; k < a.size(); ++k) diff = std::max(diff, (a[k] - b[k]).norm());
  EXPECT_LT(diff, 1e-12);
}

// A short batch (less than the gravity window) is levelled by its mean
// direction; an upside-down camera at rest turns by half a turn.
TEST(GyroBatch, ShortBatchAtRestUsesTheMeanDirection) {
  struct Case {
    Vector3d acc;
    double angleDeg;
  } cases[] = {{Vector3d(0, 0, -1), 0.0}, {Vector3d(0, 0, 1), 180.0}, {Vector3d(0.6, 0, -0.8), 36.87}};
  for (const Case& c : cases) {
    GyroDataVector samples(1000);
    for (size_t i = 0; i < samples.size(); ++i) {
      samples[i].acc = c.acc;
      samples[i].timestamp = 0.002 * i;
    }
    for (BatchPath path : {&GyroProcessImpl::inputGyroDataBatchWithBoxGravityFilter,
                           &GyroProcessImpl::inputGyroDataBatchWithGravityFitting}) {
      GyroProcessImpl p(kNoAxes, 6, 0);
      ASSERT_EQ((p.*path)(samples, true, true), 0);
      ASSERT_EQ(p.rotations.size(), 998u);
      EXPECT_DOUBLE_EQ(p.timestamps[0], 0.002);
      EXPECT_NEAR(p.timestamps[1], 0.003 + 0.001, 1e-12);  // mid-point of the first step
      for (size_t j = 0; j < p.rotations.size(); j += 97) {
        EXPECT_LT(AngleDeg(p.rotations[j].conjugate() * c.acc, Vector3d(0, 0, -1)), 1e-6);
        EXPECT_NEAR(p.rotations[j].angularDistance(Quaterniond::Identity()) * 180.0 / M_PI, c.angleDeg, 1e-3);
      }
    }
  }
}

// Refusals: too few samples, no time step, a rate too slow for the 0.02 Hz
// low-pass (the history is kept unlevelled), and a stop request.
TEST(GyroBatch, RefusalsLeaveTheProcessorAsDescribed) {
  GyroProcessImpl p(kNoAxes, 6, 0);
  GyroDataVector same(3);
  EXPECT_EQ(p.inputGyroDataBatchWithBoxGravityFilter(same, true, true), -2);
  EXPECT_EQ(p.inputGyroDataBatchWithGravityFitting(same, true, true), -2);
  EXPECT_EQ(p.inputGyroDataBatch2(GyroDataVector(), true, true), -1);
  EXPECT_TRUE(p.calcGravity(same, false, true).empty());

  GyroDataVector slow(8);  // one sample every 30 s: the Nyquist rate is below 0.02 Hz
  for (size_t i = 0; i < slow.size(); ++i) {
    slow[i].acc = Vector3d(0.6, 0, -0.8);
    slow[i].timestamp = 30.0 * i;
  }
  EXPECT_EQ(p.inputGyroDataBatchWithBoxGravityFilter(slow, true, true), -1);
  EXPECT_EQ(p.rotations.size(), 6u);
  EXPECT_TRUE(p.rotations[3].isApprox(Quaterniond::Identity()));
  EXPECT_TRUE(p.calcGravity(slow, false, true).empty());

  GyroDataVector rest(2000);
  for (size_t i = 0; i < rest.size(); ++i) {
    rest[i].acc = Vector3d(0.6, 0, -0.8);
    rest[i].timestamp = 0.002 * i;
  }
  p.forceTermination = true;
  EXPECT_EQ(p.inputGyroDataBatchWithBoxGravityFilter(rest, true, true), -10);
  EXPECT_EQ(p.rotations.size(), 1998u);
  EXPECT_TRUE(p.rotations[1000].isApprox(Quaterniond::Identity()));
}

// A sample without a finite time is refused and leaves no trace: the
// history, the queries and a twin processor that never saw it agree.
TEST(GyroBatch, SamplesWithoutAFiniteTimeAreRefused) {
  const Motion& m = Tilted();
  ASSERT_GT(m.samples.size(), 400u);
  const double bad[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity()};
  for (const double t : bad) {
    SCOPED_TRACE(t);
    GyroProcessImpl p(kNoAxes, 6, 0), twin(kNoAxes, 6, 0);
    for (size_t i = 0; i < 300; ++i) {
      p.inputGyroData(m.samples[i], true);
      twin.inputGyroData(m.samples[i], true);
      if (i == 150) {
        GyroData hostile = m.samples[i];
        hostile.timestamp = t;
        EXPECT_EQ(p.inputGyroData(hostile, true), -1);
        EXPECT_EQ(p.inputGyroDataBlock(hostile, true), -1);
        EXPECT_EQ(p.inputGyroDataBackWard(hostile, true), -1);
      }
    }
    ASSERT_EQ(p.timestamps.size(), twin.timestamps.size());
    ASSERT_FALSE(p.timestamps.empty());
    for (size_t j = 0; j < p.timestamps.size(); ++j) {
      ASSERT_TRUE(std::isfinite(p.timestamps[j])) << j;
      ASSERT_EQ(p.timestamps[j], twin.timestamps[j]) << j;
      ASSERT_TRUE(p.rotations[j].coeffs().isApprox(twin.rotations[j].coeffs())) << j;
    }
    const double q = m.samples[200].timestamp;
    Quaterniond a, b;
    ASSERT_EQ(p.getSmoothedQuaternion(q, a), twin.getSmoothedQuaternion(q, b));
    EXPECT_TRUE(a.coeffs().allFinite());
    EXPECT_TRUE(a.coeffs().isApprox(b.coeffs()));

    // One such time anywhere in a batch refuses the batch as one without a
    // sample interval, before the history is touched.
    for (const size_t at : {size_t(0), size_t(150), size_t(299)}) {
      SCOPED_TRACE(at);
      GyroDataVector batch(m.samples.begin(), m.samples.begin() + 300);
      batch[at].timestamp = t;
      GyroProcessImpl b1(kNoAxes, 6, 0), b2(kNoAxes, 10, 0);
      EXPECT_EQ(b1.inputGyroDataBatchWithBoxGravityFilter(batch, true, true), -2);
      EXPECT_EQ(b1.inputGyroDataBatchWithGravityFitting(batch, true, true), -2);
      EXPECT_EQ(b1.inputGyroDataBatch2(batch, true, true), -1);
      EXPECT_TRUE(b1.rotations.empty());
      EXPECT_TRUE(b1.calcGravity(batch, false, true).empty());
      EXPECT_EQ(b2.inputGyroDataBatch(batch, false, true), -2);
      EXPECT_TRUE(b2.rotations.empty());
      EXPECT_TRUE(std::isfinite(b2.sampleInterval));
      GyroProcessImpl b3(kNoAxes, 6, 0);
      EXPECT_EQ(b3.inputGyroDataMultiBatch(batch, {}, false, Eigen::Vector3d(0, 0, 1), true), -2);
      EXPECT_TRUE(b3.rotations.empty());
    }
    // An orientation handed over by the sensor itself, at such a time.
    crv::Stabilizer::DMPGyroData dmp;
    dmp.timestamp = t;
    GyroProcessImpl d(kNoAxes, 6, 0);
    EXPECT_EQ(d.inputDMPGyroData(dmp), -1);
    EXPECT_TRUE(d.timestamps.empty());
  }
}

// Gravity in the frame of the first released sample stays where scipy put
// it while the camera turns; the unused flag changes nothing.
TEST(GyroBatch, CalcGravityFollowsTheStartFrame) {
  const Motion& m = Tilted();
  GyroProcessImpl p(kNoAxes, 6, 0);
  p.clipThreshold = 0.05;
  const auto g = p.calcGravity(m.samples, false, true);
  ASSERT_EQ(g.size(), m.samples.size() - 2);
  EXPECT_EQ(p.clipThreshold, 0.015);
  EXPECT_TRUE(p.rotations.empty());
  double worst = 0.0;
  for (const Vector3d& v : g) worst = std::max(worst, AngleDeg(v, m.gravity[1]));
  EXPECT_LT(worst, 1.0);
  const auto again = p.calcGravity(m.samples, true, true);
  ASSERT_EQ(again.size(), g.size());
  for (size_t k = 0; k < g.size(); k += 101) EXPECT_LT((again[k] - g[k]).norm(), 1e-12);
}

// A camera that does not turn while its accelerometer tilts slowly from
// straight down by up to 0.6 rad about y, longer than the 10 s window, at
// 500 and 1000 Hz: the windowed, low-passed directions are scipy's, with
// the half window from the batch's own interval.
TEST(GyroBatch, CalcGravityWindowsAgainstScipy) {
  struct Case {
    double hz;
    size_t n;
  } cases[] = {{500.0, 8000}, {1000.0, 12000}};
  json requests = json::array();
  std::vector<GyroDataVector> batches;
  for (const Case& c : cases) {
    GyroDataVector s(c.n);
    json t = json::array(), acc = json::array();
    for (size_t i = 0; i < c.n; ++i) {
      const double a = 0.6 * i / c.n;
      s[i].timestamp = i / c.hz;
      s[i].acc = Vector3d(std::sin(a), 0.0, -std::cos(a));
      t.push_back(s[i].timestamp);
      acc.push_back({s[i].acc.x(), s[i].acc.y(), s[i].acc.z()});
    }
    requests.push_back({{"windowed", {{"t", t}, {"acc", acc}}}});
    batches.push_back(s);
  }
  const json ref = RunPythonOracle("gravity_oracle.py", requests);
  ASSERT_EQ(ref.size(), std::size(cases));
  for (size_t c = 0; c < std::size(cases); ++c) {
    SCOPED_TRACE(cases[c].hz);
    GyroProcessImpl p(kNoAxes, 6, 0);
    const auto g = p.calcGravity(batches[c], false, true);
    EXPECT_EQ(p.sampleInterval, ref[c]["interval"].get<double>());
    const json& expected = ref[c]["gravity"];
    ASSERT_EQ(g.size(), expected.size());
    double worst = 0.0;
    for (size_t k = 0; k < g.size(); ++k)
      worst = std::max(worst, (g[k] - Vector3d(expected[k][0], expected[k][1], expected[k][2])).norm());
    EXPECT_LT(worst, 1e-8);
    // The directions follow the tilt: the two ends differ.
    EXPECT_GT((g.front() - g.back()).norm(), 0.005);
  }
  // Three samples: one leaves the jitter filter, one direction.
  GyroDataVector three(3);
  for (int i = 0; i < 3; ++i) {
    three[i].timestamp = 0.002 * i;
    three[i].acc = Vector3d(0, 0, -1);
  }
  GyroProcessImpl p(kNoAxes, 6, 0);
  EXPECT_EQ(p.calcGravity(three, false, true).size(), 1u);
}

// The box path's running sums: a batch whose first released sample reads
// nothing (free fall) has a running sum below 0.01 g, and then every
// orientation takes one frame from the mean direction; with that sample
// reading gravity each orientation takes its own frame, following the
// accelerometer's slow tilt. A batch of three samples has a single sum and
// is levelled by its direction.
TEST(GyroBatch, BoxGravityFramesPerEntryOrShared) {
  for (bool freeFall : {true, false}) {
    SCOPED_TRACE(freeFall);
    GyroDataVector s(8000);
    for (size_t i = 0; i < s.size(); ++i) {
      const double a = 0.6 * i / s.size();
      s[i].timestamp = 0.002 * i;
      s[i].acc = (freeFall && i < 3) ? Vector3d::Zero() : Vector3d(std::sin(a), 0.0, -std::cos(a));
    }
    GyroProcessImpl p(kNoAxes, 10, 0);
    ASSERT_EQ(p.inputGyroDataBatchWithBoxGravityFilter(s, true, true), 0);
    ASSERT_EQ(p.rotations.size(), s.size() - 2);
    double spread = 0.0;
    for (size_t j = 0; j < p.rotations.size(); j += 97)
      spread = std::max(spread, p.rotations[j].angularDistance(p.rotations[0]));
    if (freeFall) {
      EXPECT_LT(spread, 1e-9);
      // The shared frame turns down onto the mean of the batch's
      // directions, which tilt from 0 to 0.6 rad (held at the ends over
      // half a window): well inside that range.
      const Vector3d down = p.rotations[0] * Vector3d(0, 0, -1);
      const double tilt = std::atan2(down.x(), -down.z());
      EXPECT_GT(tilt, 0.15);
      EXPECT_LT(tilt, 0.45);
    } else {
      EXPECT_GT(spread, 0.02);
    }
  }
  GyroDataVector three(3);
  const Vector3d down(std::sin(0.3), 0.0, -std::cos(0.3));
  for (int i = 0; i < 3; ++i) {
    three[i].timestamp = 0.002 * i;
    three[i].acc = down;
  }
  GyroProcessImpl p(kNoAxes, 10, 0);
  ASSERT_EQ(p.inputGyroDataBatchWithBoxGravityFilter(three, true, true), 0);
  ASSERT_EQ(p.rotations.size(), 1u);
  EXPECT_LT((p.rotations[0] * Vector3d(0, 0, -1) - down).norm(), 1e-12);
}

// The fitted path on a camera that does not turn while its accelerometer
// tilts slowly by up to 0.6 rad: the fit runs on one entry per 34 samples
// (0.0667 s at 2 ms) and each orientation reads the fitted gravity between
// the two entries around its own time, so every orientation's down
// direction follows the tilt at that time. (The refinement weighs samples
// far from the block's mean direction down, which pulls the ends a little
// towards the middle; the middle itself stays.)
TEST(GyroBatch, FittedGravityIsReadAtEachOrientationsTime) {
  GyroDataVector s(20000);
  for (size_t i = 0; i < s.size(); ++i) {
    const double a = 0.6 * i / s.size();
    s[i].timestamp = 0.002 * i;
    s[i].acc = Vector3d(std::sin(a), 0.0, -std::cos(a));
  }
  GyroProcessImpl p(kNoAxes, 6, 0);
  ASSERT_EQ(p.inputGyroDataBatchWithGravityFitting(s, true, true), 0);
  ASSERT_EQ(p.rotations.size(), s.size() - 2);
  auto tiltAt = [&p](size_t j) {
    const Vector3d down = p.rotations[j] * Vector3d(0, 0, -1);
    return std::atan2(down.x(), -down.z());
  };
  EXPECT_NEAR(tiltAt(10000), 0.6 * 10001 / s.size(), 0.03);
  EXPECT_GT(tiltAt(10000) - tiltAt(4000), 0.1);
  EXPECT_GT(tiltAt(15000) - tiltAt(10000), 0.05);
}

TEST(GyroBatch, MainRotationOfALevelCameraIsTheIdentity) {
  GyroDataVector samples(50);
  for (GyroData& s : samples) s.acc = Vector3d(0, 0, -1);
  const Quaterniond q = GyroProcessImpl::calcMainRotation(samples, kNoAxes, true);
  EXPECT_LT(q.angularDistance(Quaterniond::Identity()), 1e-9);
}

// Horizontal acceleration over a levelled history at 500 Hz.
TEST(GyroBatch, HorizonAccelerationAgainstTheThreshold) {
  GyroDataVector level(3002);  // a history of 3000 entries
  for (size_t i = 0; i < level.size(); ++i) {
    level[i].acc = Vector3d(0, 0, -1);
    level[i].timestamp = 0.002 * i;
  }
  GyroProcessImpl p(kNoAxes, 6, 0);
  ASSERT_EQ(p.inputGyroDataBatchWithBoxGravityFilter(level, true, true), 0);
  ASSERT_EQ(p.rotations.size(), 3000u);
  struct Case {
    double horizontalG;
    size_t n;
    int expected;
  } cases[] = {{0.0, 3000, 0},    {0.2, 3000, 1},    {0.15, 3000, 0}, {0.2, 2999, -2}, {0.2, 0, -1},
               // 1.5 / 9.8 = 0.15306: the window mean of 2001 equal values
               // is the value itself, just above and just below
               {0.1531, 3000, 1}, {0.1530, 3000, 0}};
  for (const Case& c : cases) {
    GyroDataVector s(level.begin(), level.begin() + c.n);
    for (GyroData& x : s) x.acc = Vector3d(c.horizontalG, 0, -1);
    EXPECT_EQ(p.CalcHorizonAccel(s), c.expected) << c.horizontalG << " " << c.n;
  }
  // At 1000 Hz the half window is 2000 samples: 5999 samples are too few
  // (at 500 Hz's 1000 they would do).
  GyroDataVector fast(5999);
  for (size_t i = 0; i < fast.size(); ++i) {
    fast[i].acc = Vector3d(0.2, 0, -1);
    fast[i].timestamp = 0.001 * i;
  }
  EXPECT_EQ(p.CalcHorizonAccel(fast), -2);
  GyroProcessImpl shortHistory(kNoAxes, 6, 0);
  ASSERT_EQ(shortHistory.inputGyroDataBatchWithBoxGravityFilter(
                GyroDataVector(level.begin(), level.begin() + 3001), true, true),
            0);
  EXPECT_EQ(shortHistory.CalcHorizonAccel(level), -3);
}

// A horizontal acceleration of 1 g that starts late in the batch: the
// window mean at an evaluation point is 1 g times the share of the window
// past the start, so the start decides how many of the last evaluation
// points reach 1.5 m/s^2 (1.5 / 9.8 of the window: 306.3 of 2001 samples
// at 500 Hz, 612.4 of 4001 at 1 kHz). Five in a row at the end are found;
// four are not. At 1 kHz the points are 100 samples apart.
TEST(GyroBatch, HorizonAccelerationNeedsFiveEvaluationsInARow) {
  struct Rate {
    double dt;
    size_t n;
  } rates[] = {{0.002, 3000}, {0.001, 6000}};
  struct Case {
    size_t rate, start;
    int expected;
  } cases[] = {{0, 2420, 1}, {0, 2470, 0}, {1, 4840, 1}, {1, 4940, 0}};
  for (size_t r = 0; r < std::size(rates); ++r) {
    GyroDataVector level(rates[r].n + 2);
    for (size_t i = 0; i < level.size(); ++i) {
      level[i].acc = Vector3d(0, 0, -1);
      level[i].timestamp = rates[r].dt * i;
    }
    GyroProcessImpl p(kNoAxes, 6, 0);
    ASSERT_EQ(p.inputGyroDataBatchWithBoxGravityFilter(level, true, true), 0);
    ASSERT_EQ(p.rotations.size(), rates[r].n);
    for (const Case& c : cases) {
      if (c.rate != r) continue;
      GyroDataVector s(level.begin(), level.begin() + rates[r].n);
      for (size_t i = c.start; i < s.size(); ++i) s[i].acc = Vector3d(-1, 0, -1);
      EXPECT_EQ(p.CalcHorizonAccel(s), c.expected) << c.start;
    }
  }
}

// Each sample is judged in the frame of the orientation 1 ms after its own
// time: a camera turning about x at 10 rad/s whose accelerometer shows
// 0.1525 g of horizontal acceleration (1.49 m/s^2, just below the
// threshold) in that frame. Read 2 ms earlier, the turn of 0.02 rad would
// add 0.02 g across and lift the magnitude to 1.507 m/s^2.
TEST(GyroBatch, HorizonAccelerationReadsTheOrientationOneMillisecondLater) {
  const double w = 10.0, dt = 0.002;
  const size_t n = 3000;
  GyroProcessImpl p(kNoAxes, 6, 0);
  for (size_t k = 0; k < n + 2; ++k)
    p.SurePushGLMatrix(Quaterniond(Eigen::AngleAxisd(w * dt * k, Vector3d::UnitX())), dt * k);
  for (double h : {0.1525, 0.1535}) {
    GyroDataVector s(n);
    for (size_t i = 0; i < n; ++i) {
      s[i].timestamp = dt * i;
      const Quaterniond q(Eigen::AngleAxisd(w * (s[i].timestamp + 0.001), Vector3d::UnitX()));
      s[i].acc = -(q * Vector3d(h, 0, -1));
    }
    EXPECT_EQ(p.CalcHorizonAccel(s), h > 0.153 ? 1 : 0) << h;
  }
}

// A batch whose gravity window (here shortened to 0.1 s) leaves fewer
// entries than two blocks of 34 is not thinned: every entry reads its own
// fitted gravity, not the gravity of an entry 34 times earlier.
TEST(GyroBatch, FittedPathTooShortToThinReadsEachEntry) {
  GyroDataVector s(60);
  json t = json::array(), acc = json::array();
  for (size_t i = 0; i < s.size(); ++i) {
    const double a = i < 30 ? 0.0 : 0.6;
    s[i].timestamp = 0.002 * i;
    s[i].acc = Vector3d(std::sin(a), 0.0, -std::cos(a));
    t.push_back(s[i].timestamp);
    acc.push_back({s[i].acc.x(), s[i].acc.y(), s[i].acc.z()});
  }
  const json ref = RunPythonOracle("gravity_oracle.py", json::array({{{"fitted", {{"t", t}, {"acc", acc}, {"window", 0.1}}}}}));
  ASSERT_EQ(ref.size(), 1u);
  EXPECT_EQ(ref[0]["factor"], 1);
  GyroProcessImpl p(kNoAxes, 6, 0);
  p.gravityWindow = 0.1;
  ASSERT_EQ(p.inputGyroDataBatchWithGravityFitting(s, true, true), 0);
  ASSERT_EQ(p.rotations.size(), ref[0]["down"].size());
  for (size_t j = 0; j < p.rotations.size(); ++j) {
    const json& d = ref[0]["down"][j];
    EXPECT_LT((p.rotations[j] * Vector3d(0, 0, -1) - Vector3d(d[0], d[1], d[2])).norm(), 1e-9) << j;
  }
  // Half of the batch lies at 0.6 rad: the fitted gravity leans well away
  // from the first samples' vertical.
  const Vector3d last = p.rotations[p.rotations.size() - 1] * Vector3d(0, 0, -1);
  EXPECT_GT(std::atan2(last.x(), -last.z()), 0.1);
}

crv::Stabilizer::GyroRawData ToRaw(const GyroData& s) {
  crv::Stabilizer::GyroRawData r;
  r.timestamp = static_cast<int64_t>(std::llround(s.timestamp * 1e6));
  for (int k = 0; k < 3; ++k) {
    r.acc[k] = static_cast<uint16_t>(std::lround(32768.0 + s.acc[k] * 32768.0 / 8.0));
    r.gyro[k] = static_cast<uint16_t>(std::lround(32768.0 + s.gyro[k] * 180.0 / M_PI * 32768.0 / 2000.0));
  }
  return r;
}

// The dispatcher by filter type, through the facade's processor: the raw
// counts of the generated motion are levelled by the box path (10) and only
// integrated by 12; the GyroData batch takes the fitted path for 3.
TEST(GyroBatch, DispatcherChoosesThePathByFilterType) {
  const Motion& m = Tilted();
  std::vector<crv::Stabilizer::GyroRawData> raw;
  for (const GyroData& s : m.samples) raw.push_back(ToRaw(s));
  struct Case {
    int filterType;
    bool useRaw;
    bool levelled;
  } cases[] = {{10, true, true}, {12, true, false}, {10, false, true}, {3, false, true}, {12, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filterType);
    GyroProcessImpl p(kNoAxes, c.filterType, 0);
    ASSERT_EQ(c.useRaw ? p.inputGyroDataBatch(raw, false, true) : p.inputGyroDataBatch(m.samples, false, true), 0);
    ASSERT_EQ(p.rotations.size(), m.samples.size() - 2);
    if (c.levelled)
      EXPECT_LT(WorstTiltDeg(p, m), 2.0);
    else
      EXPECT_GT(WorstTiltDeg(p, m), 10.0);
  }
  // A box-gravity batch stopped on request answers the stop, not success,
  // and computes no horizon direction after it.
  GyroProcessImpl stopped(kNoAxes, 10, 0);
  stopped.forceTermination = true;
  stopped.calcZDirection = true;
  EXPECT_EQ(stopped.inputGyroDataBatch(m.samples, false, true), -10);
  EXPECT_EQ(stopped.zDirectionFlag, 0);
}

// A batch of one or two samples keeps the stored sample interval. With a
// positive one it resets the processor like any batch, but no sample leaves
// the jitter filter, so the history is left empty and the filter holds the
// batch's samples; with none the integrating paths refuse it untouched.
TEST(GyroBatch, BatchesTooShortForTheJitterFilterKeepTheStoredInterval) {
  GyroDataVector earlier(1000);
  for (size_t i = 0; i < earlier.size(); ++i) {
    earlier[i].acc = Vector3d(0, 0, -1);
    earlier[i].timestamp = 0.004 * i;
  }
  struct Case {
    const char* name;
    int filterType;  // for the raw-count batch
    BatchPath path;  // null: the raw-count batch
    int result;
  } cases[] = {
      {"box", 10, &GyroProcessImpl::inputGyroDataBatchWithBoxGravityFilter, 0},
      {"fitted", 10, &GyroProcessImpl::inputGyroDataBatchWithGravityFitting, 0},
      {"iir", 10, &GyroProcessImpl::inputGyroDataBatch2, -1},  // no first sample to level with
      {"raw levelled", 10, nullptr, 0},
      {"raw integrated", 12, nullptr, 0},
  };
  for (const Case& c : cases) {
    for (size_t n : {1u, 2u}) {
      SCOPED_TRACE(std::string(c.name) + " n=" + std::to_string(n));
      GyroProcessImpl p(kNoAxes, c.filterType, 0);
      ASSERT_EQ(p.inputGyroDataBatchWithBoxGravityFilter(earlier, true, true), 0);
      ASSERT_EQ(p.rotations.size(), 998u);
      ASSERT_NEAR(p.sampleInterval, 0.004, 1e-15);
      GyroDataVector batch(n);
      for (size_t i = 0; i < n; ++i) {
        batch[i].acc = Vector3d(0, 0, -1);
        batch[i].timestamp = 10.0 + 0.01 * i;
      }
      std::vector<crv::Stabilizer::GyroRawData> raw;
      for (const GyroData& s : batch) raw.push_back(ToRaw(s));
      const int rc = c.path ? (p.*c.path)(batch, true, true) : p.inputGyroDataBatch(raw, false, true);
      EXPECT_EQ(rc, c.result);
      EXPECT_TRUE(p.rotations.empty());
      EXPECT_TRUE(p.timestamps.empty());
      EXPECT_EQ(p.sampleInterval, 0.004);
      EXPECT_EQ(p.cacheSize, static_cast<int>(n) - 2);
      EXPECT_EQ(p.inputCount, 0u);
      // The jitter filter was emptied and then took the batch: it releases
      // the batch's last sample once it has received three.
      GyroData next = batch.back(), out;
      next.timestamp = 10.05;
      if (n == 1) EXPECT_FALSE(p.jitterFilter->filterGyrodata(next, out));
      EXPECT_TRUE(p.jitterFilter->filterGyrodata(next, out));
      EXPECT_NEAR(out.timestamp, n == 1 ? 10.05 : 10.01, 1e-12);

      if (!c.path || c.path == &GyroProcessImpl::inputGyroDataBatch2) continue;
      GyroProcessImpl q(kNoAxes, 6, 0);
      ASSERT_EQ(q.inputGyroDataBatchWithBoxGravityFilter(earlier, true, true), 0);
      q.sampleInterval = 0.0;
      EXPECT_EQ((q.*c.path)(batch, true, true), -2);
      EXPECT_EQ(q.rotations.size(), 998u);
    }
  }
}

TEST(GyroBatch, DispatcherEdgeCases) {
  GyroProcessImpl p(kNoAxes, 10, 0);
  EXPECT_EQ(p.inputGyroDataBatch(GyroDataVector(), false, true), -1);
  EXPECT_EQ(p.filterType, 10);
  EXPECT_EQ(p.sampleInterval, 0.002);
  GyroDataVector three(3);
  EXPECT_EQ(p.inputGyroDataBatch(three, false, true), -2);
  EXPECT_EQ(p.sampleInterval, 0.0);
  p.sampleInterval = 0.002;
  GyroDataVector two(2);
  two[0].acc = two[1].acc = Vector3d(0, 0, -1);
  two[1].timestamp = 0.002;
  EXPECT_EQ(p.inputGyroDataBatch(two, true, true), 0);
  EXPECT_EQ(p.filterType, 6);
  GyroDataVector thousand(1000);
  for (size_t i = 0; i < thousand.size(); ++i) {
    thousand[i].acc = Vector3d(0, 0, -1);
    thousand[i].timestamp = 0.002 * i;
  }
  p.calcZDirection = true;
  EXPECT_EQ(p.inputGyroDataBatch(thousand, false, true), 0);
  EXPECT_EQ(p.zDirectionFlag, -2);
  EXPECT_EQ(p.rotations.size(), 1000u);  // the per-sample path extends the history, trimmed to the batch
  p.forceTermination = true;
  EXPECT_EQ(p.inputGyroDataBatch(thousand, false, true), -10);
}

// Clips between markers give one orientation each, timed by the clip
// index; a marker whose index has no target time is skipped.
TEST(GyroBatch, MultiBatchGivesOneOrientationPerClip) {
  GyroDataVector s;
  const auto marker = [&](double index) {
    GyroData g;
    g.timestamp = -1.0;
    g.acc = Vector3d(index, 0, 0);
    s.push_back(g);
  };
  const auto sample = [&](double t) {
    GyroData g;
    g.timestamp = t;
    g.acc = Vector3d(0, 0, -1);
    g.gyro = Vector3d(0, 0, 0.5);
    s.push_back(g);
  };
  marker(1);
  for (double t : {0.01, 0.02, 0.03, 0.04, 0.05}) sample(t);
  marker(7);  // no target time for clip 7
  for (double t : {0.01, 0.02, 0.03}) sample(t);
  marker(2);
  for (double t : {0.06, 0.07, 0.08, 0.09}) sample(t);
  GyroProcessImpl p(kNoAxes, 6, 0);
  const GyroProcessImpl::TargetTimes targets{0.025, 5.0};
  EXPECT_EQ(p.inputGyroDataMultiBatch(s, targets, false, Vector3d(-1, 0, 0), true), 0);
  ASSERT_EQ(p.rotations.size(), 2u);
  EXPECT_EQ(p.timestamps[0], 1.0);
  EXPECT_EQ(p.timestamps[1], 2.0);
  GyroProcessImpl none(kNoAxes, 6, 0);
  EXPECT_EQ(none.inputGyroDataMultiBatch(GyroDataVector(3), targets, false, Vector3d(-1, 0, 0), true), 0);
  EXPECT_TRUE(none.rotations.empty());
}

// The generated motion seen by a second sensor mounted half a turn about z,
// sampled at other times; another mounting is refused.
TEST(GyroDataTools, CalcRotationFindsTheHalfTurnMounting) {
  const Motion& m = Tilted();
  const auto mounted = [&](const Eigen::Matrix3d& M) {
    GyroDataVector second;
    for (size_t i = 0; i + 1 < m.samples.size(); i += 2) {
      GyroData s = m.samples[i];
      s.timestamp += 0.001;
      s.gyro = M.transpose() * s.gyro;
      second.push_back(s);
    }
    return second;
  };
  const Eigen::Matrix3d half = Vector3d(-1, -1, 1).asDiagonal();
  Eigen::Matrix3d R;
  EXPECT_TRUE(crv::CalcRotation(m.samples, mounted(half), R));
  EXPECT_LT((R - half).norm(), 0.02);
  const Eigen::Matrix3d other = half * Eigen::AngleAxisd(0.5, Vector3d::UnitZ()).toRotationMatrix();
  EXPECT_FALSE(crv::CalcRotation(m.samples, mounted(other), R));
  EXPECT_EQ(R, half);
  EXPECT_FALSE(crv::CalcRotation(GyroDataVector(m.samples.begin(), m.samples.begin() + 9), mounted(half), R));
  GyroDataVector still(100);
  for (size_t i = 0; i < still.size(); ++i) still[i].timestamp = 0.01 * i;
  EXPECT_FALSE(crv::CalcRotation(still, still, R));
}

TEST(GravityEstimator, DownSampleKeepsWholeBlocks) {
  struct Case {
    size_t n;
    int k;
    bool ok;
    size_t out;
  } cases[] = {{10, 5, true, 1}, {11, 5, true, 2}, {9, 5, false, 9}, {4, 1, true, 3}, {4, 0, false, 4}};
  for (const Case& c : cases) {
    GravityEstimator2::Vectors v;
    for (size_t i = 0; i < c.n; ++i) v.emplace_back(double(i), 1.0, -double(i));
    EXPECT_EQ(GravityEstimator2::DownSample(v, c.k), c.ok) << c.n;
    ASSERT_EQ(v.size(), c.out) << c.n;
    if (c.ok && c.k == 5) {
      EXPECT_TRUE(v[0].isApprox(Vector3d(2, 1, -2)));
    }
  }
}

TEST(GravityEstimator, RefineGravityKeepsAConstantAndRefusesDegenerateInput) {
  // Two blocks and a tail of their own, two blocks and a short tail, and
  // whole blocks with no tail at all.
  for (size_t L : {12000u, 11000u, 10000u, 5000u}) {
    GravityEstimator2::Vectors v(L, Vector3d(0, 0, -1));
    ASSERT_TRUE(GravityEstimator2::RefineGravity(v, 50));
    for (size_t k = 0; k < L; k += 499) EXPECT_LT((v[k] - Vector3d(0, 0, -1)).norm(), 1e-9) << k;
  }
  GravityEstimator2::Vectors zero(6000, Vector3d::Zero());
  EXPECT_FALSE(GravityEstimator2::RefineGravity(zero, 50));
  GravityEstimator2::Vectors shortOne(100, Vector3d(0, 0, -1));
  shortOne[3] = Vector3d(1, 2, 3);
  EXPECT_FALSE(GravityEstimator2::RefineGravity(shortOne, 50));
  EXPECT_FALSE(GravityEstimator2::RefineGravity(shortOne, 0));
  EXPECT_FALSE(GravityEstimator2::RefineGravity(shortOne, -1));
  EXPECT_TRUE(shortOne[3].isApprox(Vector3d(1, 2, 3)));
  EXPECT_TRUE(shortOne[50].isApprox(Vector3d(0, 0, -1)));
}

// After two blocks of (0, 0, -1), a tail turned a quarter to (0, 1, 0). A
// tail of 2000 (at least 0.35 of a block) has a direction of its own, so its
// samples keep full weight and the result follows them; a tail of 1000
// takes the last block's direction, its samples lose nearly all weight
// (exp(-5 tan 45 degrees)) and the result holds the last accepted window
// mean, which leans only slightly towards y.
TEST(GravityEstimator, RefineGravityTailDirection) {
  for (size_t L : {12000u, 11000u}) {
    SCOPED_TRACE(L);
    GravityEstimator2::Vectors v(L, Vector3d(0, 0, -1));
    for (size_t k = 10000; k < L; ++k) v[k] = Vector3d(0, 1, 0);
    ASSERT_TRUE(GravityEstimator2::RefineGravity(v, 50));
    EXPECT_LT((v[5000] - Vector3d(0, 0, -1)).norm(), 1e-6);
    if (L == 12000) {
      EXPECT_GT(v[11000].y(), 0.9);
      EXPECT_LT(std::fabs(v[11000].z()), 0.1);
    } else {
      EXPECT_LT(v[10700].y(), 0.1);
      EXPECT_LT(v[10700].z(), -0.9);
    }
  }
}

// The fit against scipy on input that reaches every rule: a start too far
// from 1 g for any weight (the first window means are held at the block
// direction), a stretch of zero vectors (no weight), a stretch at 1.3 g
// (reduced weight), a slow turn of the direction, and a tail that either
// has a direction of its own (2200 of 5000) or takes the last block's
// (1000), also when the tail is exactly 0.35 of a block (1750).
TEST(GravityEstimator, RefineGravityEqualsScipy) {
  struct Case {
    size_t L;
    int n;
  } cases[] = {{7200, 30}, {6000, 25}, {6750, 30}};
  json requests = json::array();
  std::vector<GravityEstimator2::Vectors> inputs;
  for (const Case& c : cases) {
    GravityEstimator2::Vectors v(c.L);
    for (size_t k = 0; k < c.L; ++k) {
      const double a = 0.5 * k / c.L + (k >= c.L - 800 ? 0.6 : 0.0);
      double m = 1.0 + 0.05 * std::sin(0.37 * k) + 0.02 * std::cos(1.9 * k);
      if (k < 200) m = 3.0;
      if (k >= 4000 && k < 4300) m = 1.3;
      if (k >= 3000 && k < 3100) m = 0.0;
      v[k] = m * Vector3d(std::sin(a), 0.1 * std::sin(0.05 * k), -std::cos(a));
    }
    json in = json::array();
    for (const Vector3d& x : v) in.push_back({x.x(), x.y(), x.z()});
    requests.push_back({{"refine", {{"v", in}, {"n", c.n}}}});
    inputs.push_back(v);
  }
  const json answers = RunPythonOracle("gravity_oracle.py", requests);
  ASSERT_EQ(answers.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].L);
    GravityEstimator2::Vectors v = inputs[i];
    ASSERT_TRUE(GravityEstimator2::RefineGravity(v, cases[i].n));
    const json& ref = answers[i]["v"];
    ASSERT_EQ(ref.size(), v.size());
    double worst = 0.0;
    for (size_t k = 0; k < v.size(); ++k)
      worst = std::max(worst, (v[k] - Vector3d(ref[k][0], ref[k][1], ref[k][2])).norm());
    // The low-pass is a narrow band (0.05 of 33 Hz) whose direct-form
    // coefficients cost a few digits in either implementation.
    EXPECT_LT(worst, 1e-8);
  }
}

// The gravity-fitted batch path of a camera that does not turn, against
// the same fit in scipy: the down direction and the x axis of every
// history entry. At 2 ms the fit runs on blocks of 34 samples with a half
// window of 73 blocks and entries read between two blocks; at 0.1 s there
// is no thinning and the half window is 50 samples.
TEST(GyroBatch, FittedPathEqualsScipyEntryByEntry) {
  struct Case {
    size_t n;
    double dt;
    int factor, half;
  } cases[] = {{12000, 0.002, 34, 73}, {300, 0.1, 1, 50}};
  json requests = json::array();
  std::vector<GyroDataVector> batches;
  for (const Case& c : cases) {
    GyroDataVector s(c.n);
    for (size_t i = 0; i < c.n; ++i) {
      const double u = double(i) / c.n;
      const double a = 0.5 * u + 0.1 * std::sin(9.0 * u);
      s[i].timestamp = c.dt * i;
      s[i].acc = (1.0 + 0.03 * std::sin(0.7 * i)) * Vector3d(std::sin(a), 0.2 * std::sin(4.0 * u), -std::cos(a));
    }
    json t = json::array(), acc = json::array();
    for (const GyroData& x : s) {
      t.push_back(x.timestamp);
      acc.push_back({x.acc.x(), x.acc.y(), x.acc.z()});
    }
    requests.push_back({{"fitted", {{"t", t}, {"acc", acc}}}});
    batches.push_back(s);
  }
  const json answers = RunPythonOracle("gravity_oracle.py", requests);
  ASSERT_EQ(answers.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].n);
    const json& ref = answers[i];
    EXPECT_EQ(ref["factor"], cases[i].factor);
    EXPECT_EQ(ref["half"], cases[i].half);
    GyroProcessImpl p(kNoAxes, 6, 0);
    ASSERT_EQ(p.inputGyroDataBatchWithGravityFitting(batches[i], true, true), 0);
    ASSERT_EQ(p.rotations.size(), ref["down"].size());
    double worstDown = 0.0, worstX = 0.0;
    for (size_t j = 0; j < p.rotations.size(); ++j) {
      const json& d = ref["down"][j];
      const json& x = ref["x"][j];
      worstDown = std::max(worstDown, (p.rotations[j] * Vector3d(0, 0, -1) - Vector3d(d[0], d[1], d[2])).norm());
      worstX = std::max(worstX, (p.rotations[j] * Vector3d(1, 0, 0) - Vector3d(x[0], x[1], x[2])).norm());
    }
    EXPECT_LT(worstDown, 1e-9);
    EXPECT_LT(worstX, 1e-9);
  }
}

TEST(GravityEstimator, LogoutWritesOneLinePerVector) {
  const std::string path = testing::TempDir() + "gravity_log_" + std::to_string(getpid()) + ".txt";
  GravityEstimator2::Vectors v{Vector3d(0.5, -1, 2), Vector3d(0, 0, -1)};
  EXPECT_TRUE(GravityEstimator2::LogoutGravity(path, v));
  std::ifstream in(path);
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(in, line)) lines.push_back(line);
  std::remove(path.c_str());
  ASSERT_EQ(lines.size(), 3u);
  std::istringstream first(lines[0]);
  double a, b, c;
  first >> a >> b >> c;
  EXPECT_TRUE(Vector3d(a, b, c).isApprox(v[0]));
  EXPECT_TRUE(lines[2].empty());
  EXPECT_TRUE(GravityEstimator2::LogoutGravity("/nonexistent-dir/x/y.txt", v));
}

}  // namespace
