// The gyro stabiliser through libcamfx's exports: its filters on motion
// generated with scipy's rotations, its queries against scipy's Slerp, its
// history record, and its input fed from two threads.
#include "ahrs/GyroStabilizer.h"
#include "ahrs/GyroStabilizerImpl.h"
#include "ahrs/InertialStatistic.h"
#include "ahrs/OrientationAKF.h"
#include "ahrs/OrientationAKFPlus.h"
#include "common/Utils.h"
#include "filter/JitterFilter.h"
#include "filter/SimpleFilter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

#include "python_oracle.h"

namespace {

using nlohmann::json;
using crv::Stabilizer::GyroData;
using crv::Stabilizer::GyroProcessImpl;
using crv::Stabilizer::GyroStabilizer;
using Eigen::Quaterniond;
using Eigen::Vector3d;

constexpr int kNoAxes = 200;  // a sensor layout without an axis mapping

json ImuOracle(const json& requests) { return RunPythonOracle("imu_oracle.py", requests); }

Quaterniond QuatXyzw(const json& q) { return Quaterniond(q[3].get<double>(), q[0], q[1], q[2]); }

double AngleDeg(const Quaterniond& a, const Quaterniond& b) {
  const double d = std::min(1.0, std::fabs(a.normalized().coeffs().dot(b.normalized().coeffs())));
  return 2.0 * std::acos(d) * 180.0 / M_PI;
}

struct Track {
  std::vector<GyroData, Eigen::aligned_allocator<GyroData>> samples;
  std::vector<Quaterniond, Eigen::aligned_allocator<Quaterniond>> truth;
};

Track TrackFrom(const json& a) {
  Track track;
  for (size_t i = 0; i < a["t"].size(); ++i) {
    GyroData s;
    s.timestamp = a["t"][i];
    for (int k = 0; k < 3; ++k) {
      s.gyro[k] = a["gyro"][i][k];
      s.acc[k] = a["acc"][i][k];
    }
    track.samples.push_back(s);
    track.truth.push_back(QuatXyzw(a["truth"][i]));
  }
  return track;
}

json ImuRequest(unsigned seed, double restSeconds, double movingSeconds, double amplitudeDeg) {
  return {{"kind", "imu"},          {"seed", seed},
          {"hz", 1000},             {"rest", restSeconds},
          {"moving", movingSeconds}, {"amplitude_deg", amplitudeDeg},
          {"start_euler_deg", {25.0, 12.0, -8.0}},
          {"bias", {0.012, -0.006, 0.009}},
          {"gyro_noise", 0.002},    {"acc_noise", 0.01}};
}

// The stabiliser follows a resting and then turning camera: the rest
// captures the gyro bias, and the history stays near the true orientation.
TEST(GyroStabilizer, FollowsGeneratedMotionWithinBounds) {
  const json answers = ImuOracle(json::array({ImuRequest(3, 2.0, 4.0, 35.0)}));
  ASSERT_EQ(answers.size(), 1u);
  const Track track = TrackFrom(answers[0]);
  GyroProcessImpl processor(kNoAxes, 6, 0);
  processor.setCacheSize(100000);
  double worstRest = 0.0, worstMoving = 0.0;
  Vector3d bias;
  Quaterniond yaw = Quaterniond::Identity();
  for (size_t i = 0; i < track.samples.size(); ++i) {
    processor.inputGyroData(track.samples[i], false);
    if (track.samples[i].timestamp < 2.0) bias = processor.inertialStatistic->GetLastStillMeanValue();
    if (i >= 1 && i % 50 == 0) {
      // The orientation of sample i - 1 was stored at its own time.
      Quaterniond q;
      ASSERT_EQ(processor.getSmoothedQuaternion(track.samples[i - 1].timestamp, q), 3);
      // Gravity leaves the heading open: the filter's differs from the
      // truth by a turn about the world's vertical, taken at the start.
      if (i == 50) yaw = track.truth[i - 1].inverse() * q;
      const double err = AngleDeg(q, track.truth[i - 1] * yaw);
      if (track.samples[i].timestamp < 2.0) {
        worstRest = std::max(worstRest, err);
      } else {
        worstMoving = std::max(worstMoving, err);
      }
    }
  }
  EXPECT_LT(std::hypot(yaw.x(), yaw.y()), 0.01);  // the open part is a turn about z only
  EXPECT_LT(worstRest, 1.0);
  EXPECT_LT(worstMoving, 3.0);
  EXPECT_LT((bias - Vector3d(0.012, -0.006, 0.009)).norm(), 1e-3) << bias.transpose();

  // Queries between two stored samples interpolate as scipy's Slerp does.
  const auto& ts = processor.timestamps;
  const auto& rs = processor.rotations;
  json times = json::array(), quats = json::array(), query = json::array();
  for (size_t i = 1000; i < 1010; ++i) {
    times.push_back(ts[i]);
    quats.push_back({rs[i].x(), rs[i].y(), rs[i].z(), rs[i].w()});
  }
  for (size_t i = 1000; i < 1009; ++i) query.push_back(ts[i] + 0.37 * (ts[i + 1] - ts[i]));
  const json slerp = ImuOracle(json::array({{{"kind", "slerp"}, {"times", times}, {"quats", quats}, {"query", query}}}));
  ASSERT_EQ(slerp.size(), 1u);
  for (size_t k = 0; k < query.size(); ++k) {
    Quaterniond q;
    EXPECT_EQ(processor.getSmoothedQuaternion(query[k].get<double>(), q), 0);
    EXPECT_LT(AngleDeg(q, QuatXyzw(slerp[0]["q"][k])), 1e-6) << k;
  }
}

// The gravity-aided filter on the same kind of motion, through the factory.
TEST(GyroStabilizer, GravityAidedFilterFollowsMotion) {
  const json answers = ImuOracle(json::array({ImuRequest(5, 1.0, 3.0, 30.0)}));
  ASSERT_EQ(answers.size(), 1u);
  const Track track = TrackFrom(answers[0]);
  auto filter = crv::Stabilizer::IGyroFilterBase::create(13, 1);
  ASSERT_TRUE(std::dynamic_pointer_cast<crv::Stabilizer::OrientationAKFPlus>(filter));
  double worst = 0.0;
  Quaterniond yaw = Quaterniond::Identity();
  for (size_t i = 0; i < track.samples.size(); ++i) {
    GyroData s = track.samples[i];
    s.gyro -= Vector3d(0.012, -0.006, 0.009);  // this filter removes no bias
    filter->processMain(s);
    const Quaterniond q(filter->rotation);
    if (i == 10) yaw = track.truth[i].inverse() * q;  // rotation is refreshed by the gyro step
    if (i >= 10 && i % 100 == 0) worst = std::max(worst, AngleDeg(q, track.truth[i] * yaw));
  }
  EXPECT_LT(worst, 3.0);
}

TEST(GyroFilterFactory, FilterTypeAndVideoModeChooseTheFilter) {
  using crv::Stabilizer::IGyroFilterBase;
  using crv::Stabilizer::OrientationAKF;
  using crv::Stabilizer::OrientationAKFPlus;
  struct Case { int type, mode; int kind; };  // 0 none, 1 AKF, 2 AKF plus
  for (const Case& c : {Case{3, 0, 1}, Case{13, 0, 1}, Case{3, 1, 0}, Case{0, 1, 0}, Case{5, 1, 0}, Case{6, 1, 1},
                        Case{12, 1, 1}, Case{13, 1, 2}, Case{14, 1, 1}, Case{-1, 1, 1},
                        Case{13, 2, 1}, Case{3, -1, 1}}) {
    const auto f = IGyroFilterBase::create(c.type, c.mode);
    const int kind = !f ? 0 : std::dynamic_pointer_cast<OrientationAKFPlus>(f) ? 2
                          : std::dynamic_pointer_cast<OrientationAKF>(f)   ? 1 : -1;
    EXPECT_EQ(kind, c.kind) << c.type << "/" << c.mode;
  }
}

// A still sensor after a turn: the first sample alone sets the attitude, a
// gap is bridged without integration, and save/load copies every field.
TEST(OrientationAKF, AttitudeFromGravityGapsAndStateImage) {
  crv::Stabilizer::OrientationAKF akf;
  GyroData s;
  s.acc = Vector3d(0.3, -0.4, -0.8).normalized();
  s.timestamp = 0.0;
  akf.processMain(s);
  EXPECT_FALSE(akf.isReady());  // first sample at time 0
  EXPECT_LT((akf.rotation * Vector3d(0, 0, -1) - s.acc).norm(), 1e-12);
  s.timestamp = 1.5;  // a gap of 1.5 s: no gyro step
  s.gyro = Vector3d(1.0, 0.0, 0.0);
  const Eigen::Matrix3d before = akf.rotation;
  akf.processMain(s);
  EXPECT_TRUE(akf.isReady());
  EXPECT_DOUBLE_EQ(akf.gyroTime, 1.5);
  EXPECT_LT((akf.rotation - before).norm(), 1e-6);
  EXPECT_EQ(akf.getFilterTimeStep(), 1e-13);  // no gyro step has been taken
  void* image = nullptr;
  const int size = akf.save(image);
  ASSERT_EQ(size, akf.getStorageSize());
  crv::Stabilizer::OrientationAKF copy;
  EXPECT_EQ(copy.load(image), size);
  crv::freeBuffer(image);
  EXPECT_EQ(copy.rotation, akf.rotation);
  EXPECT_EQ(copy.accTime, akf.accTime);
  EXPECT_EQ(copy.stepCount, akf.stepCount);
  EXPECT_EQ(copy.errorCovariance, akf.errorCovariance);
}

// Held accelerations of exactly 1 g make the measurement noise settle at
// its floor; a magnitude far from 1 g makes the accelerometer count less.
TEST(OrientationAKF, AccelerometerNoiseAdaptsToTheMagnitude) {
  crv::Stabilizer::OrientationAKF akf;
  GyroData s;
  s.acc = Vector3d(0, 0, -1);
  s.gyro = Vector3d(0.02, 0, 0);
  for (int i = 0; i < 400; ++i) {
    s.timestamp = 0.002 * i;
    akf.processMain(s);
  }
  EXPECT_NEAR(akf.accNoise(0, 0), 6.25, 1e-6);
  s.acc = Vector3d(0, 0, -0.01);
  for (int i = 400; i < 800; ++i) {
    s.timestamp = 0.002 * i;
    akf.processMain(s);
  }
  EXPECT_GT(akf.accNoise(0, 0), 50.0);
}

// The gravity window: the normalised mean of everything until it is full,
// then of the last N - 1 inputs.
TEST(GravityEstimator, SlidingMeanDirection) {
  crv::Stabilizer::GravityEstimator g;
  g.windowLength = 4;
  Vector3d in[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 5}, {0, 0, 3}};
  EXPECT_LT((g.estimate(in[0]) - Vector3d(1, 0, 0)).norm(), 1e-15);
  EXPECT_LT((g.estimate(in[1]) - Vector3d(1, 1, 0).normalized()).norm(), 1e-15);
  g.estimate(in[2]);
  EXPECT_LT((g.estimate(in[3]) - Vector3d(0, 1, 6).normalized()).norm(), 1e-15);
  EXPECT_LT((g.estimate(in[4]) - Vector3d(0, 0, 1)).norm(), 1e-15);
  Vector3d zero(0, 0, 0);
  crv::Stabilizer::GravityEstimator z;
  EXPECT_EQ(z.estimate(zero), Vector3d::Zero());
}

TEST(InertialStatistic, StillMeanIsTheBiasAndMotionKeepsIt) {
  crv::InertialStatistic stat(501, 50);
  const Vector3d bias(0.01, 0.0, -0.02);
  for (int i = 0; i < 501; ++i) stat.Process(bias, i);
  EXPECT_EQ(stat.GetLastStillMeanValue(), Vector3d::Zero());  // windows not yet full
  stat.Process(bias, 501);
  EXPECT_LT((stat.GetLastStillMeanValue() - bias).norm(), 1e-12);
  EXPECT_LT(stat.GetLastStillVarValue().norm(), 1e-20);
  // A mean of 0.03 or more is no rest (the change measure lags a step by a
  // few samples, which may still count); neither is a rate that changes.
  for (int i = 0; i < 1200; ++i) stat.Process(Vector3d(0.05, 0, 0), i);
  const Vector3d kept = stat.GetLastStillMeanValue();
  EXPECT_LT(kept.x(), 0.02);
  EXPECT_NEAR(kept.z(), -0.02, 1e-3);
  for (int i = 0; i < 1200; ++i) stat.Process(Vector3d(0.02 * std::sin(i * 0.05), 0, 0), i);
  EXPECT_EQ(stat.GetLastStillMeanValue(), kept);
}

// Rest, a turn with a mean rate of 0.05, a shaking rest and another rest:
// the still values after every sample as numpy's plain windows give them,
// with the window widened to 2c + 1 when it is given smaller.
TEST(InertialStatistic, StillValuesFollowNumpysWindows) {
  std::mt19937 rng(5);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<Vector3d> x;
  auto segment = [&](int n, const Vector3d& mean, double sigma) {
    for (int i = 0; i < n; ++i) x.emplace_back(mean + sigma * Vector3d(noise(rng), noise(rng), noise(rng)));
  };
  segment(260, Vector3d(0.01, -0.004, 0.002), 2e-4);
  segment(120, Vector3d(0.0, 0.05, 0.0), 2e-4);
  segment(120, Vector3d(0.0, 0.0, 0.0), 0.02);
  segment(260, Vector3d(-0.02, 0.0, 0.006), 2e-4);
  json xs = json::array();
  for (const Vector3d& v : x) xs.push_back({v.x(), v.y(), v.z()});
  struct Size { int w, c; };
  const Size sizes[] = {{41, 5}, {10, 50}};
  json requests = json::array();
  for (const Size& s : sizes) requests.push_back({{"kind", "still_windows"}, {"x", xs}, {"w", s.w}, {"c", s.c}});
  const json a = ImuOracle(requests);
  ASSERT_EQ(a.size(), 2u);
  for (size_t k = 0; k < 2; ++k) {
    crv::InertialStatistic stat(sizes[k].w, sizes[k].c);
    EXPECT_EQ(stat.GetCurrentMeanValue(), Vector3d::Zero());
    int updates = 0;
    Vector3d before = Vector3d::Zero();
    for (size_t j = 0; j < x.size(); ++j) {
      ASSERT_EQ(stat.Process(x[j], static_cast<double>(j)), 0);
      for (int i = 0; i < 3; ++i) {
        const double mean = a[k]["mean"][j][i].get<double>(), var = a[k]["var"][j][i].get<double>();
        ASSERT_NEAR(stat.GetLastStillMeanValue()[i], mean, 1e-12) << k << " " << j;
        ASSERT_NEAR(stat.GetLastStillVarValue()[i], var, 1e-15 + 1e-9 * std::abs(var)) << k << " " << j;
        ASSERT_NEAR(stat.GetCurrentMeanValue()[i], a[k]["current_mean"][j][i].get<double>(), 1e-12) << k << " " << j;
        const double cv = a[k]["current_var"][j][i].get<double>();
        ASSERT_NEAR(stat.GetCurrentVarValue()[i], cv, 1e-15 + 1e-9 * std::abs(cv)) << k << " " << j;
      }
      if (stat.GetLastStillMeanValue() != before) ++updates;
      before = stat.GetLastStillMeanValue();
    }
    // Both rests are seen, the turn and the shaking are not.
    EXPECT_NEAR(stat.GetLastStillMeanValue().x(), -0.02, 2e-4) << k;
    EXPECT_GT(updates, 100) << k;
  }
}

// A window of one sample and no change blocks: the mean is the sample
// itself, exactly, so a rate of exactly 0.03 is no rest.
TEST(InertialStatistic, AMeanOfExactlyTheBoundIsNoRest) {
  crv::InertialStatistic stat(1, 0);
  const Vector3d rest(0, 0.015625, 0);  // sums of these stay exact
  stat.Process(Vector3d::Zero(), 0);
  stat.Process(rest, 1);
  EXPECT_EQ(stat.GetLastStillMeanValue(), rest);
  stat.Process(Vector3d(0.03, 0, 0), 2);
  EXPECT_EQ(stat.GetCurrentMeanValue(), Vector3d::Zero());  // one sum left: no window
  EXPECT_EQ(stat.GetLastStillMeanValue(), rest);
}

// A change measure of exactly the bound is no rest either. With a window
// of three and blocks of one, three still samples and then a step of d give
// the change measure (d / 2)^2 exactly, and a mean of d / 3.
TEST(InertialStatistic, AChangeMeasureOfExactlyTheBoundIsNoRest) {
  const double atBound = 2 * std::sqrt(5e-6);
  ASSERT_EQ((atBound / 2) * (atBound / 2), 5e-6);  // the square lands on the bound
  const double below = std::nextafter(atBound, 0.0);
  for (double d : {atBound, below}) {
    crv::InertialStatistic stat(3, 1);
    for (int i = 0; i < 3; ++i) stat.Process(Vector3d::Zero(), i);
    stat.Process(Vector3d(d, 0, 0), 3);
    if (d == atBound) {
      EXPECT_EQ(stat.GetLastStillMeanValue(), Vector3d::Zero());
      EXPECT_EQ(stat.GetLastStillVarValue(), Vector3d::Zero());
    } else {
      EXPECT_DOUBLE_EQ(stat.GetLastStillMeanValue().x(), d / 3);
      EXPECT_EQ(stat.GetLastStillVarValue(), Vector3d((d / 2) * (d / 2), 0, 0));
    }
  }
}

TEST(JitterFilter, ReplacesSpikesOnly) {
  struct Case { double z[3]; bool spike; };
  for (const Case& c : {Case{{0, 100, 0}, true}, Case{{0, 30, 0}, false}, Case{{0, 40, 80}, false}}) {
    crv::JitterFilter f;
    GyroData in[3], out;
    for (int i = 0; i < 3; ++i) {
      in[i].gyro = Vector3d(0, 0, c.z[i]);
      in[i].acc = Vector3d(i * i, 0, 0);
      in[i].timestamp = i;
    }
    EXPECT_EQ(f.isJitterData(in[0], in[1], in[2]), c.spike) << c.z[1];
    EXPECT_FALSE(f.filterGyrodata(in[0], out));
    EXPECT_FALSE(f.filterGyrodata(in[1], out));
    EXPECT_EQ(out.timestamp, 1.0);
    EXPECT_TRUE(f.filterGyrodata(in[2], out));
    EXPECT_EQ(out.timestamp, 1.0);
    EXPECT_DOUBLE_EQ(out.gyro.z(), c.spike ? (c.z[0] + c.z[2]) / 2 : c.z[1]) << c.z[1];
    EXPECT_DOUBLE_EQ(out.acc.x(), c.spike ? 2.0 : 1.0) << c.z[1];
  }
}

// The spike bound is strict at (T + T) * T = 1250: a middle sample of
// (25, 25, 0) between two zeros passes, (25, 25, 0.01) is a spike whose
// nine values become the neighbours' mean.
TEST(JitterFilter, TheBoundIsStrictAtTwelveHundredFifty) {
  struct Case { double z; bool spike; };
  for (const Case& c : {Case{0.0, false}, Case{0.01, true}}) {
    crv::JitterFilter f;
    GyroData in[3], out;
    for (int i = 0; i < 3; ++i) {
      in[i].gyro = Vector3d::Zero();
      in[i].acc = Vector3d(2.0 * i, 0, 1);
      in[i].mag = Vector3d(0, 4.0 * i, 0);
      in[i].timestamp = 10 + i;
    }
    in[1].gyro = Vector3d(25, 25, c.z);
    in[1].acc = Vector3d(7, 7, 7);
    in[1].mag = Vector3d(9, 9, 9);
    EXPECT_EQ(f.isJitterData(in[0], in[1], in[2]), c.spike) << c.z;
    f.filterGyrodata(in[0], out);
    f.filterGyrodata(in[1], out);
    ASSERT_TRUE(f.filterGyrodata(in[2], out));
    EXPECT_EQ(out.gyro, c.spike ? Vector3d::Zero() : in[1].gyro);
    EXPECT_EQ(out.acc, c.spike ? Vector3d(2, 0, 1) : Vector3d(7, 7, 7));
    EXPECT_EQ(out.mag, c.spike ? Vector3d(0, 4, 0) : Vector3d(9, 9, 9));
    EXPECT_EQ(out.timestamp, 11.0);
    // Warm now: the next call emits the sample received one call earlier.
    ASSERT_TRUE(f.filterGyrodata(in[0], out));
    EXPECT_EQ(out.timestamp, 12.0);
    f.reset();
    EXPECT_FALSE(f.filterGyrodata(in[2], out));
    EXPECT_EQ(out.timestamp, 12.0);
  }
}

// The streaming FIR equals scipy's lfilter with the taps reversed (the last
// tap weighs the newest sample), partial windows included.
TEST(GyroFilterFIR, EqualsScipyLfilter) {
  crv::GyroFilterFIR fir;
  std::mt19937 rng(7);
  std::normal_distribution<double> d(0.0, 1.0);
  std::vector<double> x(40);
  for (double& v : x) v = d(rng);
  json taps = json::array();
  for (auto it = fir.coefficients.rbegin(); it != fir.coefficients.rend(); ++it) taps.push_back(*it);
  const json a = ImuOracle(json::array({{{"kind", "lfilter"}, {"b", taps}, {"x", x}}}));
  ASSERT_EQ(a.size(), 1u);
  for (size_t i = 0; i < x.size(); ++i) {
    GyroData s;
    s.gyro = Vector3d(x[i], 0, 0);
    s.timestamp = static_cast<double>(i);
    const GyroData y = fir.filter(s);
    EXPECT_NEAR(y.gyro.x(), a[0]["y"][i].get<double>(), 1e-12) << i;
    EXPECT_EQ(y.timestamp, static_cast<double>(i < 12 ? (i + 1) / 2 : i - 6)) << i;
  }
}

// A new low-pass design replaces the taps (cut-off and rate in their
// places), the tap count and the window, answers 0 and leaves the
// pre-filter switch as it was.
TEST(GyroProcessImpl, LowpassRedesignReplacesTapsAndWindow) {
  GyroProcessImpl p(kNoAxes, 6, 0);
  GyroData s;
  s.gyro = Vector3d(2, 0, 0);
  for (int i = 0; i < 20; ++i) p.firFilter->filter(s);
  EXPECT_EQ(p.setLowpassFilter(500.0, 30.0, 9), 0);
  EXPECT_FALSE(p.usePreFilter);
  crv::FirCoefs want;
  crv::createFIRCoefs(want, 30.0, 500.0, 9);
  ASSERT_EQ(p.firFilter->coefficients.size(), 9u);
  for (size_t k = 0; k < 9; ++k) EXPECT_EQ(p.firFilter->coefficients[k], want[k]) << k;
  EXPECT_EQ(p.firFilter->length, 9u);
  // An empty window: the first output weighs the sample by the last tap.
  EXPECT_DOUBLE_EQ(p.firFilter->filter(s).gyro.x(), 2.0 * want[8]);
}

// Accelerations seen by a turning camera, averaged in the centre frame, as
// scipy's rotations chain the gyro steps.
TEST(AccelFilter, AveragesInTheCentreFrameLikeScipy) {
  std::mt19937 rng(11);
  std::normal_distribution<double> d(0.0, 1.0);
  crv::GyroSamples samples(9);
  json gyro = json::array(), t = json::array(), acc = json::array();
  for (size_t j = 0; j < samples.size(); ++j) {
    samples[j].gyro = Vector3d(d(rng), d(rng), d(rng));
    samples[j].acc = Vector3d(d(rng), d(rng), d(rng));
    samples[j].timestamp = 0.01 * j + 0.002 * d(rng) * 0.1;
    gyro.push_back({samples[j].gyro.x(), samples[j].gyro.y(), samples[j].gyro.z()});
    acc.push_back({samples[j].acc.x(), samples[j].acc.y(), samples[j].acc.z()});
    t.push_back(samples[j].timestamp);
  }
  const json a = ImuOracle(json::array({{{"kind", "centre_mean"}, {"gyro", gyro}, {"t", t}, {"acc", acc}, {"c", 4}, {"e", 3}},
                                        {{"kind", "centre_mean"}, {"gyro", gyro}, {"t", t}, {"acc", acc}, {"c", 2}, {"e", 2}}}));
  ASSERT_EQ(a.size(), 2u);
  Vector3d out;
  ASSERT_TRUE(crv::accelFilter(samples, out, 3, 4));
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[k], a[0]["mean"][k].get<double>(), 1e-12);
  ASSERT_TRUE(crv::accelFilter(samples, out, 5, 2));  // clipped to 2 by the start
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[k], a[1]["mean"][k].get<double>(), 1e-12);
  EXPECT_FALSE(crv::accelFilter(samples, out, 3, 9));
}

// The wrappers of the centre-frame average: every sample's own average from
// the unchanged inputs (a moving average of i^2 while nothing turns), and
// the block form's step rotations in place of the integrated ones, the
// newest of an even block left out, judged by scipy's chained rotations.
TEST(AccelFilter, SequenceAndBlockForms) {
  crv::GyroSamples ramp(6);
  for (size_t i = 0; i < ramp.size(); ++i) {
    ramp[i].acc = Vector3d(double(i * i), 1.0, -2.0);
    ramp[i].gyro.setZero();
    ramp[i].timestamp = 0.01 * i;
  }
  crv::AccelList outs{Vector3d(9, 9, 9)};
  crv::AccelerateOrientFilter(ramp, outs, 1);
  ASSERT_EQ(outs.size(), 6u);
  crv::GyroSamples replaced = ramp;
  crv::GyroDataFIRFilter(replaced, 1);
  for (size_t i = 0; i < 6; ++i) {
    const double want = i == 0 || i == 5 ? double(i * i) : double(i * i) + 2.0 / 3.0;
    EXPECT_NEAR(outs[i].x(), want, 1e-12) << i;
    EXPECT_NEAR(replaced[i].acc.x(), want, 1e-12) << i;
    EXPECT_NEAR(replaced[i].acc.y(), 1.0, 1e-12) << i;
    EXPECT_EQ(replaced[i].timestamp, ramp[i].timestamp);
  }
  crv::AccelerateOrientFilter(ramp, outs, 0);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(outs[i], ramp[i].acc) << i;

  std::mt19937 rng(5);
  std::normal_distribution<double> d(0.0, 1.0);
  crv::GyroSampleQueue block;
  crv::StepRotationQueue steps;
  json gyro = json::array(), t = json::array(), acc = json::array();
  for (int j = 0; j < 6; ++j) {
    GyroData s;
    s.gyro = Vector3d(d(rng), d(rng), d(rng));
    s.acc = Vector3d(d(rng), d(rng), d(rng));
    s.timestamp = 0.01 * j;
    block.push_back(s);
    if (j < 5) {
      gyro.push_back({s.gyro.x(), s.gyro.y(), s.gyro.z()});
      acc.push_back({s.acc.x(), s.acc.y(), s.acc.z()});
      t.push_back(s.timestamp);
    }
  }
  for (int j = 0; j < 5; ++j) {
    const Vector3d v = -block[j].gyro * (block[j + 1].timestamp - block[j].timestamp);
    steps.push_back(Quaterniond(Eigen::AngleAxisd(v.norm(), v.normalized())));
  }
  const json a = ImuOracle(json::array({{{"kind", "centre_mean"}, {"gyro", gyro}, {"t", t}, {"acc", acc}, {"c", 2}, {"e", 2}}}));
  ASSERT_EQ(a.size(), 1u);
  Vector3d out;
  ASSERT_TRUE(crv::AccelerateOrientFilter(block, steps, out));
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[k], a[0]["mean"][k].get<double>(), 1e-12);
  block.pop_back();
  ASSERT_TRUE(crv::AccelerateOrientFilter(block, steps, out));
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[k], a[0]["mean"][k].get<double>(), 1e-12);
  // Five samples need four steps, and four are enough.
  steps.pop_back();
  ASSERT_TRUE(crv::AccelerateOrientFilter(block, steps, out));
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[k], a[0]["mean"][k].get<double>(), 1e-12);
  block.resize(1);
  ASSERT_TRUE(crv::AccelerateOrientFilter(block, steps, out));
  EXPECT_EQ(out, block[0].acc);
  EXPECT_THROW(crv::AccelerateOrientFilter(crv::GyroSampleQueue(), steps, out), std::length_error);
}

// The block input's step rotations over a constant rate are scipy's
// rotation of the rate times the step (a half-angle quaternion).
TEST(GyroProcessImpl, BlockStepRotationsHoldTheHalfAngle) {
  GyroProcessImpl p(kNoAxes, 6, 0);
  p.accelFilterWin = 5;
  const Vector3d rate(0.0, 0.0, 3.0);
  for (int i = 0; i < 3; ++i) {
    GyroData s;
    s.gyro = rate;
    s.acc = Vector3d(0, 0, -1);
    s.timestamp = 0.01 * i;
    p.inputGyroDataBlock(s, true);
  }
  ASSERT_EQ(p.blockRotations.size(), 2u);
  const json a = ImuOracle(json::array({{{"kind", "rotvec"}, {"rotvecs", {{0.0, 0.0, -0.03}}}}}));
  ASSERT_EQ(a.size(), 1u);
  EXPECT_LT(AngleDeg(p.blockRotations[0], QuatXyzw(a[0]["q"][0])), 1e-9);
}

TEST(GyroProcessImpl, HistoryCacheSkipAndFrameWindow) {
  GyroProcessImpl p(kNoAxes, 6, 0);
  for (int i = 0; i < 60; ++i) p.pushGLMatrix(Quaterniond::Identity(), i);
  EXPECT_EQ(p.rotations.size(), 50u);
  EXPECT_EQ(p.timestamps.front(), 10.0);
  p.reset();
  p.pushGLMatrix(Quaterniond(0, 1, 0, 0), 0);
  p.pushGLMatrix(Quaterniond(0, -1, 0, 0), 1);  // kept on the same hemisphere
  EXPECT_EQ(p.rotations[1].x(), 1.0);
  p.reset();
  p.skipStep = 3;
  for (int i = 0; i < 7; ++i) p.pushGLMatrix(Quaterniond::Identity(), i);
  EXPECT_EQ(p.rotations.size(), 3u);
  EXPECT_EQ(p.timestamps[2], 6.0);
  EXPECT_EQ(p.recordCount, 7u);
  p.reset();
  p.skipStep = 1;
  p.videoTimestamps = {1.0, 2.0};
  p.videoWindow = 0.01;
  // Past the last frame time the window still keeps what lies within it
  // (2.008), then nothing once a time has left it.
  for (double t : {0.995, 1.005, 1.5, 1.995, 2.005, 2.008, 2.02, 2.005}) p.pushGLMatrix(Quaterniond::Identity(), t);
  ASSERT_EQ(p.timestamps.size(), 5u);
  EXPECT_EQ(p.timestamps[0], 0.995);
  EXPECT_EQ(p.timestamps[3], 2.005);
  EXPECT_EQ(p.timestamps[4], 2.008);

  // The frame-window rule in the cases of one frame time and of a time on a
  // frame time followed by one past the next frame: the cursor steps one
  // frame at a time, so 2.995 is judged against frame 2.0 and dropped.
  struct WindowCase {
    std::vector<double> frames, times, kept;
  };
  for (const WindowCase& c : {WindowCase{{1.0}, {0.995, 1.005, 1.008, 1.02, 1.005}, {0.995, 1.008}},
                              WindowCase{{1.0, 2.0, 3.0}, {1.0, 2.995, 3.005}, {1.0, 3.005}}}) {
    p.reset();
    p.videoTimestamps = c.frames;
    for (double t : c.times) p.pushGLMatrix(Quaterniond::Identity(), t);
    EXPECT_EQ(p.timestamps.size(), c.kept.size()) << c.frames.size();
    for (size_t i = 0; i < std::min(c.kept.size(), p.timestamps.size()); ++i)
      EXPECT_EQ(p.timestamps[i], c.kept[i]) << c.frames.size();
  }

  // reset returns the counters and switches to their first values and keeps
  // the configuration.
  p.searchType = 0;
  p.preVisitIndex = 5;
  p.usePreFilter = true;
  p.inputCount = 9;
  p.videoIndex = 2;
  p.zDirectionFlag = 1;
  p.clipThreshold = 0.5;
  p.cacheSize = 7;
  p.skipStep = 2;
  p.lastTimestamp = 4.5;
  p.reset();
  EXPECT_EQ(p.searchType, 1);
  EXPECT_EQ(p.preVisitIndex, 0);
  EXPECT_FALSE(p.usePreFilter);
  EXPECT_EQ(p.inputCount, 0u);
  EXPECT_EQ(p.videoIndex, 0);
  EXPECT_EQ(p.zDirectionFlag, 0);
  EXPECT_EQ(p.clipThreshold, 0.015);
  EXPECT_EQ(p.recordCount, 0u);
  EXPECT_TRUE(p.rotations.empty());
  EXPECT_EQ(p.cacheSize, 7);
  EXPECT_EQ(p.skipStep, 2u);
  EXPECT_EQ(p.lastTimestamp, 4.5);

  // The batch form: the skip step alone decides, the kept orientation joins
  // the hemisphere of the last one kept, and neither the frame window, the
  // cache size nor the history rings take part.
  p.reset();
  p.skipStep = 2;
  p.cacheSize = 1;
  p.videoTimestamps = {100.0};
  crv::Stabilizer::QuaternionVector qs;
  std::vector<double> ts;
  const Quaterniond a(0, 1, 0, 0), b(0.6, 0.8, 0, 0), c(0.6, 0, 0.8, 0);
  p.pushGLMatrix(a, 0.0, qs, ts);
  p.pushGLMatrix(b, 1.0, qs, ts);
  p.pushGLMatrix(Quaterniond(-a.coeffs()), 2.0, qs, ts);
  p.pushGLMatrix(b, 3.0, qs, ts);
  p.pushGLMatrix(c, 4.0, qs, ts);
  EXPECT_EQ(p.recordCount, 5u);
  EXPECT_TRUE(p.rotations.empty());
  ASSERT_EQ(qs.size(), 3u);
  EXPECT_EQ(ts, (std::vector<double>{0.0, 2.0, 4.0}));
  EXPECT_EQ(qs[0].coeffs(), a.coeffs());
  EXPECT_EQ(qs[1].coeffs(), a.coeffs());
  EXPECT_EQ(qs[2].coeffs(), c.coeffs());  // a dot of 0 is not negative
}

// Every comparison of the frame-window rule is strict: times exactly a
// window away from a frame time (multiples of 1/8, so the differences are
// exact) are dropped, on each branch of the rule; and an orientation whose
// dot product with the last one is 0 keeps its sign, in the history and
// in the blend between the two.
TEST(GyroProcessImpl, FrameWindowBoundsAreStrictAndADotOfZeroKeepsTheSign) {
  GyroProcessImpl p(kNoAxes, 6, 0);
  struct WindowCase {
    std::vector<double> frames, times, kept;
  };
  const WindowCase cases[] = {
      {{1.0, 2.0, 3.0},
       {0.75, 0.875, 1.0, 1.25, 1.75, 1.875, 2.25, 2.375, 2.875, 3.125, 3.25, 3.125},
       {0.875, 1.0, 1.875, 2.875, 3.125}},
      {{1.0, 2.0}, {1.25}, {}},
      {{1.0, 2.0}, {1.75}, {}},
      {{1.0, 2.0}, {1.625, 1.875}, {1.875}},
  };
  for (const WindowCase& c : cases) {
    p.reset();
    p.videoTimestamps = c.frames;
    p.videoWindow = 0.25;
    for (double t : c.times) p.pushGLMatrix(Quaterniond::Identity(), t);
    std::vector<double> kept;
    for (size_t i = 0; i < p.timestamps.size(); ++i) kept.push_back(p.timestamps[i]);
    EXPECT_EQ(kept, c.kept) << c.times.front();
  }
  p.reset();
  p.videoTimestamps.clear();
  const Quaterniond a(0, 1, 0, 0), b(0, 0, 1, 0);
  p.pushGLMatrix(a, 0.0);
  p.pushGLMatrix(b, 1.0);
  ASSERT_EQ(p.rotations.size(), 2u);
  EXPECT_EQ(p.rotations[1].coeffs(), b.coeffs());
  // Halfway between them: a dot of 0 takes no shortest-path turn, so the
  // half turns about x and y blend to the half turn about x + y.
  Quaterniond half;
  ASSERT_EQ(p.getSmoothedQuaternion(0.5, half), 0);
  EXPECT_LT((half.coeffs() - Eigen::Vector4d(std::sqrt(0.5), std::sqrt(0.5), 0, 0)).norm(), 1e-12);
}

// Times (0, 1, 2) with turns of 0, 90 and 180 degrees about z.
// The two history searches over times (0, 1, 2): the bisection clamps to
// its range and refuses an empty or reversed one, the linear search answers
// one below the first later time, the last index when there is none, and
// one below its start when the range is empty or the time is not a number.
TEST(GyroProcessImpl, HistorySearchesByTheirRules) {
  GyroProcessImpl p(kNoAxes, 6, 0);
  for (int i = 0; i < 3; ++i) p.SurePushGLMatrix(Quaterniond::Identity(), i);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double x;
    int first, end, bisect, linear;
  };
  for (const Case& c : {Case{0.5, 0, 3, 0, 0}, Case{1.0, 0, 3, 1, 1}, Case{-5, 0, 3, 0, -1}, Case{7, 0, 3, 2, 2},
                        Case{2, 0, 3, 2, 2}, Case{0.5, 2, 3, 2, 1}, Case{0.5, 1, 3, 1, 0}, Case{1.5, -1, 3, -1, 1},
                        Case{0.5, 3, 3, -1, 2}, Case{nan, 1, 3, 2, 0}}) {
    EXPECT_EQ(p.seachRecordIndexBisearch(c.x, c.first, c.end), c.bisect) << c.x << " " << c.first << " " << c.end;
    EXPECT_EQ(p.seachRecordIndexByOrder(c.x, c.first, c.end), c.linear) << c.x << " " << c.first << " " << c.end;
  }
}

// Sensor layout 3 turns the matrix queries by -30 degrees about their own
// z axis; a first time before the history answers the oldest entry and
// resets the cursor; zero entries interpolate to zero, not to a division by
// zero.
TEST(GyroProcessImpl, MatrixQueriesOfLayoutThreeAndEdgeEntries) {
  GyroProcessImpl p(3, 6, 0);
  p.SurePushGLMatrix(Quaterniond::Identity(), 0.0);
  p.SurePushGLMatrix(Quaterniond::Identity(), 1.0);
  Eigen::Matrix3d yawed;
  yawed << std::cos(M_PI / 6), std::sin(M_PI / 6), 0, -std::sin(M_PI / 6), std::cos(M_PI / 6), 0, 0, 0, 1;
  Eigen::Matrix3d m, plain;
  EXPECT_EQ(p.getSmoothedMatrix(&m, 0.5), 0);
  EXPECT_LT((m - yawed).norm(), 1e-12);
  EXPECT_EQ(p.getSmoothedGLMatrix(0.5, plain), 0);
  EXPECT_LT((plain - Eigen::Matrix3d::Identity()).norm(), 1e-12);
  EXPECT_EQ(p.getPredictedMatrix(&m, 0.0), 0);
  EXPECT_LT((m - yawed).norm(), 1e-12);

  GyroProcessImpl q(kNoAxes, 6, 0);
  const Quaterniond turn(Eigen::AngleAxisd(0.4, Vector3d::UnitZ()));
  for (int i = 0; i < 4; ++i) q.SurePushGLMatrix(i == 0 ? turn : Quaterniond::Identity(), i);
  q.preVisitIndex = 7;
  crv::Stabilizer::QuaternionVector out;
  ASSERT_EQ(q.getMultipleQuaternions({-1.0}, out), 0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_LT(AngleDeg(out[0], turn), 1e-9);
  EXPECT_EQ(q.preVisitIndex, 0);

  GyroProcessImpl z(kNoAxes, 6, 0);
  z.SurePushGLMatrix(Quaterniond(0, 0, 0, 0), 0.0);
  z.SurePushGLMatrix(Quaterniond(0, 0, 0, 0), 1.0);
  Quaterniond r;
  EXPECT_EQ(z.getSmoothedQuaternion(0.5, r), 0);
  EXPECT_EQ(r.coeffs(), Eigen::Vector4d::Zero());
}

TEST(GyroProcessImpl, SingleAndMultipleQueries) {
  GyroProcessImpl p(kNoAxes, 6, 0);
  Quaterniond q;
  EXPECT_EQ(p.getSmoothedQuaternion(1.0, q), 2);
  std::vector<Quaterniond, Eigen::aligned_allocator<Quaterniond>> many;
  EXPECT_EQ(p.getMultipleQuaternions({0.5}, many), -1);
  auto rz = [](double deg) { return Quaterniond(Eigen::AngleAxisd(deg * M_PI / 180, Vector3d::UnitZ())); };
  for (int i = 0; i < 3; ++i) p.pushGLMatrix(rz(90.0 * i), i);
  struct Case { double t; int code; double deg; };
  for (const Case& c : {Case{0.5, 0, 45}, Case{-5, 0, 0}, Case{1.6, 0, 144}, Case{2, 3, 180}, Case{7, 3, 180}}) {
    EXPECT_EQ(p.getSmoothedQuaternion(c.t, q), c.code) << c.t;
    EXPECT_LT(AngleDeg(q, rz(c.deg)), 1e-9) << c.t;
  }
  EXPECT_EQ(p.getMultipleQuaternions({0.5, 1.5, 1.6}, many), 0);
  ASSERT_EQ(many.size(), 3u);
  EXPECT_LT(AngleDeg(many[0], rz(45)), 1e-9);
  EXPECT_LT(AngleDeg(many[1], rz(135)), 1e-9);
  EXPECT_LT(AngleDeg(many[2], rz(180)), 1e-9);
}

TEST(GyroProcessImpl, InputGatesJitterAndPreFilterWarmUp) {
  GyroProcessImpl p(kNoAxes, 6, 0);
  GyroData s;
  s.acc = Vector3d(0, 0, -1);
  s.gyro = Vector3d(40, 40, 40);
  EXPECT_EQ(p.inputGyroData(s, true), -1);
  EXPECT_EQ(p.inputCount, 0u);
  s.gyro = Vector3d(0, 0, 0);
  s.acc = Vector3d(NAN, 0, 0);
  EXPECT_EQ(p.inputGyroData(s, true), -1);
  s.acc = Vector3d(0, 0, -1);
  p.setUsePreFilter(true);
  std::vector<int> codes;
  for (int i = 0; i < 13; ++i) {
    s.timestamp = 0.002 * i;
    codes.push_back(p.inputGyroData(s, true));
  }
  EXPECT_EQ(codes[0], 1);
  EXPECT_EQ(codes[1], 1);
  for (int i = 2; i < 12; ++i) EXPECT_EQ(codes[i], -1) << i;
  EXPECT_EQ(codes[12], 0);
  EXPECT_EQ(p.rotations.size(), 1u);
  GyroProcessImpl none(kNoAxes, 3, 1);
  EXPECT_EQ(none.inputGyroData(s, true), -1);
  crv::Stabilizer::DMPGyroData dmp;
  EXPECT_EQ(none.inputDMPGyroData(dmp), -1);
}

// 100 still steps freeze the integration, so a rate below the stillness
// bound turns nothing; the first rate above it turns the attitude again.
TEST(OrientationAKF, StillnessHoldsTheIntegration) {
  crv::Stabilizer::OrientationAKF akf;
  GyroData s;
  s.acc = Vector3d(0, 0, -1);
  int i = 0;
  for (; i < 200; ++i, s.timestamp = 0.002 * i) akf.processMain(s);
  const Eigen::Matrix3d held = akf.rotation;
  s.gyro = Vector3d(0, 0, 0.004);
  for (; i < 700; ++i, s.timestamp = 0.002 * i) akf.processMain(s);
  EXPECT_LT((akf.rotation - held).norm(), 1e-12);
  s.gyro = Vector3d(0, 0, 0.5);
  for (; i < 800; ++i, s.timestamp = 0.002 * i) akf.processMain(s);
  const double yaw = std::atan2(akf.rotation(1, 0), akf.rotation(0, 0));
  EXPECT_NEAR(yaw, -0.5 * 0.2, 2e-3);  // world to sensor turns against the rate
}

// The filter step by step against numpy's run of the same samples: gyro
// steps 2 ms apart, gaps filled with interpolated steps (forwards and
// backwards), gaps that are bridged, a direct step back in time, a time
// scale, free fall, the magnetometer, both resets and a long still spell
// that holds first the integration and then the accelerometer.
TEST(OrientationAKF, FollowsNumpysFilterStepByStep) {
  json ops = json::array();
  double t = 0.0;
  auto vec = [](const Vector3d& v) { return json::array({v.x(), v.y(), v.z()}); };
  auto main = [&](const Vector3d& acc, const Vector3d& gyro) {
    ops.push_back({{"op", "main"}, {"acc", vec(acc)}, {"gyro", vec(gyro)}, {"t", t}});
  };
  auto moving = [&](int n, double accScale) {
    for (int i = 0; i < n; ++i) {
      t += 0.002;
      const double a = 7.0 * t;
      main(accScale * Vector3d(0.2 * std::sin(a), -0.3 + 0.1 * std::cos(1.3 * a), -0.9 + 0.05 * std::sin(2.1 * a)),
           Vector3d(0.4 * std::sin(a), 0.25 * std::cos(0.7 * a), -0.3 + 0.2 * std::sin(1.9 * a)));
    }
  };
  main(Vector3d(0.3, -0.4, -0.8), Vector3d(0.1, 0, 0));  // the first sample, at time 0
  main(Vector3d(0.3, -0.4, -0.8), Vector3d(0.1, 0, 0));  // the same time: a first step of length 0
  moving(60, 1.0);
  main(Vector3d(0.3, -0.4, -0.8), Vector3d(0.2, 0, 0));  // the same time again
  moving(60, 1.0);
  t += 0.018;  // interpolated steps
  main(Vector3d(0.1, -0.2, -1.05), Vector3d(0.5, -0.2, 0.1));
  t -= 0.013;  // back in time: interpolated backwards
  main(Vector3d(0.1, -0.25, -1.0), Vector3d(-0.3, 0.2, 0.4));
  moving(20, 1.0);
  ops.push_back({{"op", "gyro"}, {"gyro", vec(Vector3d(2.0, -1.0, 0.5))}, {"t", t - 0.001}});  // dt < 0
  moving(10, 1.0);
  t += 0.6;  // a step too long to propagate, filled in
  main(Vector3d(0.0, -0.3, -0.95), Vector3d(0.2, 0.1, -0.1));
  t += 1.0;  // bridged
  main(Vector3d(0.05, -0.3, -0.95), Vector3d(0.3, 0.1, -0.1));
  ops.push_back({{"op", "scale"}, {"scale", 0.5}});
  moving(30, 1.0);
  ops.push_back({{"op", "scale"}, {"scale", 1.0}});
  moving(30, 0.2);  // free fall
  moving(40, 1.6);  // pushed
  for (int i = 0; i < 3; ++i) {
    ops.push_back({{"op", "mag"}, {"mag", vec(Vector3d(0.3 + 0.1 * i, 0.8, -0.4))}, {"t", t}});
    moving(5, 1.0);
  }
  ops.push_back({{"op", "reset"},
                 {"q", json::array({0.5, 0.01, 0.0, 0.01, 0.6, 0.0, 0.0, 0.0, 0.7})},
                 {"gyroBias", vec(Vector3d(0.01, -0.02, 0.03))},
                 {"acceBias", vec(Vector3d(0.02, 0.0, -0.01))}});
  moving(40, 1.0);
  ops.push_back({{"op", "reset"}, {"q", json::array({1, 2, 3, 2, 4, 6, 0, 0, 1})},
                 {"gyroBias", vec(Vector3d::Zero())}, {"acceBias", vec(Vector3d::Zero())}});
  moving(20, 1.0);
  // Still for 2100 steps: the integration is held after 100, the
  // accelerometer after 2001; a turn ends both.
  for (int i = 0; i < 2100; ++i) {
    t += 0.002;
    main(Vector3d(0.05, -0.1, -0.99), Vector3d(0.004, -0.003, 0.001));
  }
  moving(10, 1.0);

  const json a = ImuOracle(json::array({{{"kind", "akf"}, {"ops", ops}}}));
  ASSERT_EQ(a.size(), 1u);
  const json& states = a[0]["states"];
  ASSERT_EQ(states.size(), ops.size());

  crv::Stabilizer::OrientationAKF akf;
  for (size_t i = 0; i < ops.size(); ++i) {
    const json& op = ops[i];
    auto v3 = [](const json& j) { return Vector3d(j[0].get<double>(), j[1].get<double>(), j[2].get<double>()); };
    const std::string kind = op["op"];
    if (kind == "main") {
      GyroData s;
      s.acc = v3(op["acc"]);
      s.gyro = v3(op["gyro"]);
      s.timestamp = op["t"];
      EXPECT_EQ(akf.processMain(s), 0);
    } else if (kind == "gyro") {
      EXPECT_EQ(akf.processGyro(v3(op["gyro"]), op["t"].get<double>()), 0);
    } else if (kind == "mag") {
      EXPECT_EQ(akf.processMag(v3(op["mag"]), op["t"].get<double>()), 0);
    } else if (kind == "scale") {
      akf.timeScale = op["scale"];
    } else {
      Eigen::Matrix3d q;
      for (int k = 0; k < 9; ++k) q(k / 3, k % 3) = op["q"][k];
      akf.reset(q, Eigen::Matrix3d::Zero(), v3(op["gyroBias"]), v3(op["acceBias"]));
    }
    const json& w = states[i];
    const std::string at = "op " + std::to_string(i) + " " + kind;
    double dr = 0, dp = 0, pscale = 0;
    for (int k = 0; k < 9; ++k) {
      dr = std::max(dr, std::fabs(akf.rotation.data()[k] - w["R"][k].get<double>()));
      dp = std::max(dp, std::fabs(akf.errorCovariance.data()[k] - w["P"][k].get<double>()));
      pscale = std::max(pscale, std::fabs(w["P"][k].get<double>()));
    }
    ASSERT_LT(dr, 1e-9) << at;
    ASSERT_LE(dp, 1e-7 * pscale) << at;
    ASSERT_NEAR(akf.accNoise(0, 0), w["accNoise"].get<double>(), 1e-9 * w["accNoise"].get<double>()) << at;
    ASSERT_NEAR(akf.timeStep, w["timeStep"].get<double>(), 1e-15) << at;
    ASSERT_EQ(akf.stepCount, w["stepCount"].get<int>()) << at;
    ASSERT_EQ(akf.stepReady, w["stepReady"].get<bool>()) << at;
    ASSERT_EQ(akf.stillCount, w["stillCount"].get<int>()) << at;
    ASSERT_EQ(akf.gyroTime, w["gyroTime"].get<double>()) << at;
    ASSERT_EQ(akf.accTime, w["accTime"].get<double>()) << at;
    ASSERT_EQ(akf.magTime, w["magTime"].get<double>()) << at;
    ASSERT_NEAR(akf.acceFilterCoef, w["coef"].get<double>(), 1e-12) << at;
    ASSERT_LT((akf.filteredAcc - v3(w["filteredAcc"])).norm(), 1e-9) << at;
  }
  EXPECT_DOUBLE_EQ(akf.getFilterTimeStep(), 0.6 * akf.timeStep + 1e-13);
}

// The three update slots may be called directly, through the filter
// interface, and answer 0 whether or not the filter has started.
TEST(GyroFilters, DirectUpdatesThroughTheInterfaceAnswerZero) {
  static_assert(std::is_same<decltype(std::declval<crv::Stabilizer::IGyroFilterBase&>().processGyro(
                                 Vector3d(), 0.0)),
                             int>::value,
                "processGyro answers a code");
  crv::Stabilizer::OrientationAKF akf;
  crv::Stabilizer::OrientationAKFPlus plus;
  for (crv::Stabilizer::IGyroFilterBase* f : {static_cast<crv::Stabilizer::IGyroFilterBase*>(&akf),
                                              static_cast<crv::Stabilizer::IGyroFilterBase*>(&plus)}) {
    EXPECT_EQ(f->processGyro(Vector3d(0.1, 0, 0), 0.0), 0);  // before any acceleration
    EXPECT_EQ(f->processMag(Vector3d(0, 1, 0), 0.0), 0);
    EXPECT_EQ(f->processAcce(Vector3d(0, 0, -1), 0.001), 0);  // starts the filter
    EXPECT_EQ(f->processGyro(Vector3d(0.1, 0, 0), 0.002), 0);
    EXPECT_EQ(f->processAcce(Vector3d(0, 0, -1), 0.002), 0);
    EXPECT_EQ(f->processMag(Vector3d(0, 1, 0), 0.002), 0);
    EXPECT_EQ(f->processMag(Vector3d(0, 1, 0), 0.004), 0);
  }
}

// The gravity-aided filter against numpy's run of the same samples, past
// the 15000-sample window of its gravity mean: a first rate that only
// starts the clock, a repeated time, a step back in time, rates too small
// for the sine, and a reset.
TEST(OrientationAKFPlus, FollowsNumpysFilter) {
  json ops = json::array();
  auto vec = [](const Vector3d& v) { return json::array({v.x(), v.y(), v.z()}); };
  double t = 0.0;
  ops.push_back({{"op", "gyro"}, {"gyro", vec(Vector3d(0.3, -0.2, 0.1))}, {"t", t}});
  for (int i = 0; i < 15200; ++i) {
    if (i == 40) {
      // the same time again
    } else if (i == 80) {
      t -= 0.0005;
    } else {
      t += 0.001;
    }
    const double a = 3.0 * t;
    Vector3d gyro(0.5 * std::sin(a), 0.3 * std::cos(1.7 * a), -0.2 + 0.1 * std::sin(0.6 * a));
    if (i >= 100 && i < 110) gyro = Vector3d(1e-5, -2e-5, 1e-5);
    const Vector3d acc(0.1 * std::sin(2.3 * a), -0.2 + 0.15 * std::cos(a), -0.95 + 0.1 * std::sin(4.1 * a));
    ops.push_back({{"op", "main"}, {"acc", vec(acc)}, {"gyro", vec(gyro)}, {"t", t}});
    if (i == 15100) ops.push_back({{"op", "reset"}});
  }
  const int every = 7;
  const json a = ImuOracle(json::array({{{"kind", "akfplus"}, {"ops", ops}, {"every", every}}}));
  ASSERT_EQ(a.size(), 1u);
  const json& states = a[0]["states"];
  crv::Stabilizer::OrientationAKFPlus f;
  size_t next = 0;
  auto v3 = [](const json& j) { return Vector3d(j[0].get<double>(), j[1].get<double>(), j[2].get<double>()); };
  for (size_t i = 0; i < ops.size(); ++i) {
    const json& op = ops[i];
    if (op["op"] == "main") {
      GyroData s;
      s.acc = v3(op["acc"]);
      s.gyro = v3(op["gyro"]);
      s.timestamp = op["t"];
      EXPECT_EQ(f.processMain(s), 0);
    } else if (op["op"] == "gyro") {
      EXPECT_EQ(f.processGyro(v3(op["gyro"]), op["t"].get<double>()), 0);
    } else {
      f.reset();
    }
    ASSERT_LT(next, states.size());
    if (states[next]["i"].get<size_t>() != i) continue;
    const json& w = states[next++];
    double dr = 0, dp = 0, pscale = 0;
    for (int k = 0; k < 9; ++k) {
      dr = std::max(dr, std::fabs(f.rotation.data()[k] - w["R"][k].get<double>()));
      dp = std::max(dp, std::fabs(f.alignCovariance.data()[k] - w["P"][k].get<double>()));
      pscale = std::max(pscale, std::fabs(w["P"][k].get<double>()));
    }
    ASSERT_LT(dr, 1e-9) << i;
    ASSERT_LE(dp, 1e-9 * pscale) << i;
    ASSERT_LT((f.meanGravity - v3(w["mean"])).norm(), 1e-9 * std::max(1.0, v3(w["mean"]).norm())) << i;
  }
  EXPECT_EQ(next, states.size());

  // A mean gravity of zero has no direction: the alignment is left alone.
  crv::Stabilizer::OrientationAKFPlus still;
  GyroData s;
  for (int i = 0; i < 3; ++i) {
    s.timestamp = 0.001 * i;
    still.processMain(s);
  }
  EXPECT_EQ(still.meanGravity, Vector3d::Zero());
  EXPECT_TRUE(still.rotation.allFinite());
  EXPECT_EQ(still.alignQuat.coeffs(), Quaterniond::Identity().coeffs());
}

TEST(OrientationAKFPlus, RestingSensorKeepsTheIdentity) {
  crv::Stabilizer::OrientationAKFPlus f;
  EXPECT_TRUE(f.isReady());
  GyroData s;
  s.acc = Vector3d(0, 0, -1);
  for (int i = 0; i < 20; ++i) {
    s.timestamp = 0.001 * i;
    f.processMain(s);
  }
  EXPECT_LT((f.alignQuat.coeffs() - Quaterniond::Identity().coeffs()).norm(), 1e-12);
  EXPECT_LT((f.rotation - Eigen::Matrix3d::Identity()).norm(), 1e-12);
  EXPECT_EQ(f.getDeylayTime(), 0.0005);
}

TEST(GyroProcessImpl, SensorOrientationsSampleCheckBlockAndBackwardPass) {
  GyroProcessImpl p(kNoAxes, 6, 0);
  crv::Stabilizer::DMPGyroData dmp;
  dmp.timestamp = 0.5;
  ASSERT_EQ(p.inputDMPGyroData(dmp), 0);
  Eigen::Matrix3d ac;
  ac << 0, -1, 0, 0, 0, 1, -1, 0, 0;
  EXPECT_LT((p.rotations.back().toRotationMatrix() - ac).norm(), 1e-12);
  EXPECT_EQ(p.lastTimestamp, 0.0);

  crv::Stabilizer::GyroDataVector in(5), out;
  const double times[] = {0, 1, 1, 0.5, 2};
  for (int i = 0; i < 5; ++i) in[i].timestamp = times[i];
  GyroProcessImpl::verifyGyrodata(in, out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[2].timestamp, 2.0);

  // A window of five: inputs 1, 3, 5 and 6 reach the filter, the flush two
  // more, and the newest sample stays queued.
  GyroProcessImpl b(kNoAxes, 6, 0);
  b.accelFilterWin = 5;
  for (int i = 1; i <= 6; ++i) {
    GyroData s;
    s.acc = Vector3d(0, 0, -1);
    s.timestamp = 0.002 * i;
    b.inputGyroDataBlock(s, true);
  }
  EXPECT_EQ(b.inputCount, 4u);
  b.endGyroDataBlock();
  EXPECT_EQ(b.inputCount, 6u);
  ASSERT_EQ(b.blockSamples.size(), 1u);
  EXPECT_EQ(b.blockSamples[0].timestamp, 0.002 * 6);

  // The backward pass blends into the stored history; on an empty history
  // it is refused with the ring's error.
  GyroProcessImpl f(kNoAxes, 6, 0);
  GyroData s;
  s.acc = Vector3d(0.1, 0, -1).normalized();
  EXPECT_THROW(f.inputGyroDataBackWard(s, true), std::out_of_range);
  f.reset();
  f.setCacheSize(1000);
  for (int i = 0; i < 300; ++i) {
    s.timestamp = 0.002 * i;
    s.gyro = Vector3d(0.3, 0, 0);
    f.inputGyroData(s, true);
  }
  const size_t n = f.rotations.size();
  for (int i = 299; i >= 0; --i) {
    s.timestamp = 0.002 * i;
    s.gyro = Vector3d(-0.3, 0, 0);
    EXPECT_EQ(f.inputGyroDataBackWard(s, true), 0);
  }
  EXPECT_EQ(f.rotations.size(), n);
  for (size_t k = 0; k < n; ++k) EXPECT_NEAR(f.rotations[k].norm(), 1.0, 1e-3) << k;
}

// The record: 68 bytes for an empty history, 148 for two entries; damaged
// records are refused and leave the history whole.
TEST(GyroHistoryRecord, RoundTripAndDamagedRecordsRefused) {
  GyroStabilizer empty(3, 6, 0);
  std::vector<char> bytes;
  ASSERT_TRUE(empty.archive(bytes));
  ASSERT_EQ(bytes.size(), 68u);
  const unsigned char head[] = {0xB0, 0x4F, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0};
  EXPECT_EQ(std::memcmp(bytes.data(), head, sizeof(head)), 0);
  double w = 0;
  std::memcpy(&w, bytes.data() + 60, 8);
  EXPECT_EQ(w, 1.0);  // the mean orientation, identity

  GyroStabilizer a(3, 6, 0);
  a.GetAllRotations().push_back(Quaterniond(0.5, 0.5, 0.5, 0.5));
  a.GetAllTimestamps().push_back(1.25);
  a.GetAllRotations().push_back(Quaterniond::Identity());
  a.GetAllTimestamps().push_back(2.5);
  ASSERT_TRUE(a.archive(bytes));
  ASSERT_EQ(bytes.size(), 148u);
  GyroStabilizer b(7, 13, 1);
  ASSERT_TRUE(b.load(bytes));
  EXPECT_EQ(b.getGyroType(), 3);
  EXPECT_EQ(b.getFilterType(), 6);
  EXPECT_EQ(b.getVideoMode(), 1);
  ASSERT_EQ(b.getRealRecordNum(), 2);
  EXPECT_EQ(b.GetAllRotations()[0].coeffs(), Quaterniond(0.5, 0.5, 0.5, 0.5).coeffs());
  EXPECT_EQ(b.getTailTimestamp(), 2.5);

  // Counts beyond the bytes present, a times count other than the
  // orientations', a short record and a wrong tag.
  auto withCount = [&](size_t offset, uint64_t value) {
    std::vector<char> damaged = bytes;
    std::memcpy(damaged.data() + offset, &value, 8);
    return damaged;
  };
  const std::vector<std::vector<char>> damaged = {withCount(20, 1ull << 60), withCount(20, 3),
                                                  withCount(92, 1), withCount(92, 1ull << 61),
                                                  std::vector<char>(bytes.begin(), bytes.end() - 1),
                                                  withCount(0, 20401)};
  for (size_t i = 0; i < damaged.size(); ++i) {
    EXPECT_FALSE(b.load(damaged[i])) << i;
    EXPECT_EQ(b.getRealRecordNum(), 2) << i;
    EXPECT_EQ(b.GetAllTimestamps().size(), 2u) << i;
  }
  EXPECT_THROW(b.load(std::vector<char>(7, 0)), std::runtime_error);

  const std::string dir = testing::TempDir() + "gyro_record_" + std::to_string(getpid());
  ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
  const std::string path = dir + "/history.bin";
  ASSERT_TRUE(a.archiveToFile(path));
  GyroStabilizer c(1, 6, 0);
  ASSERT_TRUE(c.loadFromFile(path));
  EXPECT_EQ(c.getRealRecordNum(), 2);
  EXPECT_EQ(c.GetAllTimestamps()[0], 1.25);
  EXPECT_FALSE(c.loadFromFile(dir + "/missing.bin"));
  {
    std::ofstream cut(path, std::ios::binary | std::ios::trunc);
    cut.write(bytes.data(), 100);  // inside the times
  }
  EXPECT_FALSE(c.loadFromFile(path));
  EXPECT_EQ(c.getRealRecordNum(), 2);
  // A folder that cannot take the file: refused, and nothing left behind.
  EXPECT_FALSE(a.archiveToFile(dir + "/no/such/folder/history.bin"));
  EXPECT_FALSE(a.archiveToFile("/proc/version"));
  ASSERT_EQ(system(("rm -rf " + dir).c_str()), 0);
}

// A file system that takes only the first kilobyte (a file size limit):
// a record of several stdio buffers is cut short in the write itself, the
// flush has nothing left to fail on, and the save must still report the
// failure and leave nothing under the path.
TEST(GyroHistoryRecord, ACutShortWriteIsAFailure) {
  GyroStabilizer a(1, 6, 0);
  for (int i = 0; i < 1000; ++i) {
    a.GetAllRotations().push_back(Quaterniond(Eigen::AngleAxisd(0.001 * i, Eigen::Vector3d::UnitZ())));
    a.GetAllTimestamps().push_back(0.002 * i);
  }
  std::vector<char> bytes;
  a.archive(bytes);
  ASSERT_GT(bytes.size(), 4u * BUFSIZ);
  const std::string dir = testing::TempDir() + "gyro_cut_" + std::to_string(getpid());
  ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
  const std::string path = dir + "/history.bin";
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  small.rlim_cur = 1024;
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool saved = a.archiveToFile(path);
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);
  EXPECT_FALSE(saved);
  EXPECT_FALSE(std::ifstream(path).good());
  ASSERT_TRUE(a.archiveToFile(path));
  GyroStabilizer b(1, 6, 0);
  ASSERT_TRUE(b.loadFromFile(path));
  EXPECT_EQ(b.GetAllTimestamps().size(), 1000u);
  ASSERT_EQ(system(("rm -rf " + dir).c_str()), 0);
}

// The mean orientation closes the record as x, y, z, w and comes back with
// it; a record cut after its three codes hands over the sensor layout and
// filter type before it is refused, and keeps the history and video mode.
TEST(GyroHistoryRecord, MeanOrientationAndCodesOfACutRecord) {
  GyroStabilizer a(3, 6, 0);
  a.GetAllRotations().push_back(Quaterniond(0.5, 0.5, 0.5, 0.5));
  a.GetAllTimestamps().push_back(1.25);
  a.GetAllRotations().push_back(Quaterniond::Identity());
  a.GetAllTimestamps().push_back(2.5);
  a.updateAverageQuaternion();
  const Quaterniond mean = a.getMeanRotationQuaternion();
  ASSERT_GT(std::abs(mean.x()), 0.1);
  std::vector<char> bytes;
  ASSERT_TRUE(a.archive(bytes));
  double tail[4];
  std::memcpy(tail, bytes.data() + bytes.size() - 32, 32);
  EXPECT_EQ(tail[0], mean.x());
  EXPECT_EQ(tail[1], mean.y());
  EXPECT_EQ(tail[2], mean.z());
  EXPECT_EQ(tail[3], mean.w());
  GyroStabilizer b(7, 13, 1);
  ASSERT_TRUE(b.load(bytes));
  EXPECT_EQ(b.getMeanRotationQuaternion().coeffs(), mean.coeffs());

  GyroStabilizer c(7, 13, 1);
  EXPECT_FALSE(c.load(std::vector<char>(bytes.begin(), bytes.begin() + 20)));
  EXPECT_EQ(c.getGyroType(), 3);
  EXPECT_EQ(c.getFilterType(), 6);
  EXPECT_EQ(c.getVideoMode(), 1);
  EXPECT_EQ(c.getRealRecordNum(), 0);
  EXPECT_EQ(c.getMeanRotationQuaternion().coeffs(), Quaterniond::Identity().coeffs());
}

// A record cut inside its times, from memory or from a file, and a record
// with fewer orientations than times, loaded over a longer history: each is
// refused and the history stays whole, so a query between its last two
// entries still interpolates them (a history of two new orientations under
// three old times would read a third orientation that is not there).
TEST(GyroHistoryRecord, RefusedRecordsLeaveALongerHistoryWhole) {
  GyroStabilizer a(3, 6, 0);
  a.GetAllRotations().push_back(Quaterniond(0.5, 0.5, 0.5, 0.5));
  a.GetAllTimestamps().push_back(1.25);
  a.GetAllRotations().push_back(Quaterniond::Identity());
  a.GetAllTimestamps().push_back(2.5);
  std::vector<char> bytes;
  ASSERT_TRUE(a.archive(bytes));
  ASSERT_EQ(bytes.size(), 148u);
  const std::vector<char> cut(bytes.begin(), bytes.begin() + 104);  // the times count and half a time

  std::vector<char> skewed(bytes.begin(), bytes.begin() + 20);  // tag and codes
  auto put = [&skewed](const void* p, size_t n) {
    skewed.insert(skewed.end(), static_cast<const char*>(p), static_cast<const char*>(p) + n);
  };
  const uint64_t one = 1, three = 3;
  const double q[4] = {0, 0, 0, 1}, times[3] = {1, 2, 3};
  put(&one, 8);
  put(q, 32);
  put(&three, 8);
  put(times, 24);
  put(q, 32);

  const Quaterniond r1(Eigen::AngleAxisd(0.2, Eigen::Vector3d::UnitX()));
  const Quaterniond r2(Eigen::AngleAxisd(0.8, Eigen::Vector3d::UnitX()));
  const std::string dir = testing::TempDir() + "gyro_whole_" + std::to_string(getpid());
  ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
  const std::string path = dir + "/cut.bin";
  std::ofstream(path, std::ios::binary).write(cut.data(), static_cast<std::streamsize>(cut.size()));

  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(way);
    GyroStabilizer b(3, 6, 0);
    b.GetAllRotations().push_back(Quaterniond::Identity());
    b.GetAllTimestamps().push_back(10);
    b.GetAllRotations().push_back(r1);
    b.GetAllTimestamps().push_back(11);
    b.GetAllRotations().push_back(r2);
    b.GetAllTimestamps().push_back(12);
    const bool loaded = way == 0 ? b.load(cut) : way == 1 ? b.loadFromFile(path) : b.load(skewed);
    EXPECT_FALSE(loaded);
    ASSERT_EQ(b.GetAllRotations().size(), 3u);
    ASSERT_EQ(b.GetAllTimestamps().size(), 3u);
    EXPECT_EQ(b.GetAllTimestamps()[2], 12.0);
    EXPECT_EQ(b.GetAllRotations()[2].coeffs(), r2.coeffs());
    Quaterniond mid;
    EXPECT_EQ(b.getSmoothedQuaternion(mid, 11.5), 0);
    EXPECT_LT((mid.coeffs() - r1.slerp(0.5, r2).coeffs()).norm(), 1e-12);
  }
  ASSERT_EQ(system(("rm -rf " + dir).c_str()), 0);
}

json RecordQuaternion(const Quaterniond& q) { return json::array({q.x(), q.y(), q.z(), q.w()}); }

// The record against Python's struct packing the table's fields: what the
// processor writes, in memory, appended to a stream and in a file, and what
// it takes back from a record Python wrote.
TEST(GyroHistoryRecord, BytesAreTheLayoutPythonPacks) {
  GyroStabilizer a(7, 13, 1);
  // A history whose front is not the ring's first slot.
  for (int i = 0; i < 66; ++i) {
    a.GetAllRotations().push_back(Quaterniond(Eigen::AngleAxisd(0.01 * i, Vector3d(0.3, -0.5, 0.8).normalized())));
    a.GetAllTimestamps().push_back(0.004 * i - 0.1);
  }
  for (int i = 0; i < 63; ++i) {
    a.GetAllRotations().pop_front();
    a.GetAllTimestamps().pop_front();
  }
  a.updateAverageQuaternion();
  json rotations = json::array(), times = json::array();
  for (size_t k = 0; k < a.GetAllRotations().size(); ++k) {
    rotations.push_back(RecordQuaternion(a.GetAllRotations()[k]));
    times.push_back(a.GetAllTimestamps()[k]);
  }
  ASSERT_EQ(rotations.size(), 3u);
  const json written = {{"kind", "record"}, {"gyro", 7}, {"video", 1}, {"filter", 13},
                        {"rotations", rotations}, {"times", times},
                        {"mean", RecordQuaternion(a.getMeanRotationQuaternion())}};
  const std::string dir = testing::TempDir() + "gyro_layout_" + std::to_string(getpid());
  ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
  const std::string theirs = dir + "/python.bin";
  const json other = {{"kind", "record"}, {"gyro", 1}, {"video", 5}, {"filter", 2},
                      {"rotations", {{0.5, -0.5, 0.5, 0.5}, {0.0, 0.6, 0.0, 0.8}}}, {"times", {2.25, 3.5}},
                      {"mean", {0.1, 0.2, -0.3, 0.9}}};
  const json packed = RunPythonOracle("archive_oracle.py",
                                      {{{"parts", {written}}},
                                       {{"parts", {{{"kind", "u64"}, {"v", 42}}, written}}},
                                       {{"path", theirs}, {"parts", {other}}}});
  ASSERT_EQ(packed.size(), 3u);

  std::vector<char> bytes;
  ASSERT_TRUE(a.archive(bytes));
  EXPECT_EQ(OracleHex(bytes), packed[0]["hex"].get<std::string>());
  GyroStabilizer::RecordOut stream;
  stream << uint64_t(42);
  ASSERT_TRUE(a.archive2(stream));
  EXPECT_EQ(OracleHex(stream.data()), packed[1]["hex"].get<std::string>());
  const std::string ours = dir + "/ours.bin";
  ASSERT_TRUE(a.archiveToFile(ours));
  std::ifstream in(ours, std::ios::binary);
  EXPECT_EQ(OracleHex(std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())),
            packed[0]["hex"].get<std::string>());

  const std::string hex = packed[2]["hex"].get<std::string>();
  std::vector<char> python;
  for (size_t k = 0; k + 1 < hex.size(); k += 2) python.push_back(static_cast<char>(std::stoi(hex.substr(k, 2), nullptr, 16)));
  for (int way = 0; way < 2; ++way) {
    SCOPED_TRACE(way);
    GyroStabilizer b(3, 6, 0);
    ASSERT_TRUE(way == 0 ? b.load(python) : b.loadFromFile(theirs));
    EXPECT_EQ(b.getGyroType(), 1);
    EXPECT_EQ(b.getFilterType(), 2);
    EXPECT_EQ(b.getVideoMode(), 0);  // the video mode read is not applied
    ASSERT_EQ(b.GetAllRotations().size(), 2u);
    ASSERT_EQ(b.GetAllTimestamps().size(), 2u);
    for (size_t k = 0; k < 2; ++k) {
      EXPECT_EQ(RecordQuaternion(b.GetAllRotations()[k]), other["rotations"][k]) << k;
      EXPECT_EQ(b.GetAllTimestamps()[k], other["times"][k].get<double>()) << k;
    }
    EXPECT_EQ(RecordQuaternion(b.getMeanRotationQuaternion()), other["mean"]);
  }
  ASSERT_EQ(system(("rm -rf " + dir).c_str()), 0);
}

TEST(GyroStabilizer, FacadeSettingsAndSampleCheck) {
  GyroStabilizer s(kNoAxes, 6, 0);
  s.setSkipStep(4);
  EXPECT_EQ(s.getSkipStep(), 4u);
  s.setAccelFilterWin(300);
  s.SetSweepTime(-0.02);
  EXPECT_EQ(s.getAheadTimestamp(), 0.0);
  GyroStabilizer::Samples samples(4);
  const double times[] = {0, 1, 7, 8};
  for (int i = 0; i < 4; ++i) samples[i].timestamp = times[i];
  auto copy = samples;
  EXPECT_EQ(s.inputGyroDataCheck(copy, 0.5), 0);
  EXPECT_EQ(s.inputGyroDataCheck(copy, 9), -1);
  // A time on a sample: the gaps examined end at that sample, so the long
  // gap after it does not count.
  EXPECT_EQ(s.inputGyroDataCheck(copy, 1), 0);
  EXPECT_EQ(copy.size(), 4u);
  // The first sample's own time: no gap lies before it.
  EXPECT_EQ(s.inputGyroDataCheck(copy, 0), 0);
  EXPECT_EQ(copy.size(), 4u);
  // The first sample at or after the time is the second: the gap before it
  // is examined too.
  GyroStabilizer::Samples early(4);
  const double earlyTimes[] = {0, 6, 7, 8};
  for (int i = 0; i < 4; ++i) early[i].timestamp = earlyTimes[i];
  EXPECT_EQ(s.inputGyroDataCheck(early, 3), 1);
  ASSERT_EQ(early.size(), 3u);
  EXPECT_EQ(early[0].timestamp, 6.0);
  EXPECT_EQ(s.inputGyroDataCheck(copy, 7.5), 1);
  ASSERT_EQ(copy.size(), 2u);
  EXPECT_EQ(copy[0].timestamp, 7.0);
}

// The facade's settings as the processor sees them: a skip step of n keeps
// every (n + 1)-th orientation, a sweep of s keeps orientations within
// |s| / 2 + 1 ms of a frame time, and a window setting of n averages the
// accelerometer over 2n + 1 samples (with the gyro at rest a plain moving
// average, clipped symmetrically at the ends).
TEST(GyroStabilizer, FacadeSettingsReachTheProcessor) {
  auto offer = [](GyroStabilizer& s, const std::vector<double>& times) {
    for (double t : times) {
      crv::Stabilizer::DMPGyroData d;
      d.timestamp = t;
      ASSERT_EQ(s.inputDMPGyroData(d), 0);
    }
  };
  struct SkipCase {
    unsigned skip;
    std::vector<double> kept;
  };
  for (const SkipCase& c : {SkipCase{2, {0.0, 0.3, 0.6, 0.9}}, SkipCase{0, {0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9}},
                            SkipCase{4, {0.0, 0.5}}}) {
    GyroStabilizer s(kNoAxes, 6, 0);
    s.setSkipStep(c.skip);
    EXPECT_EQ(s.getSkipStep(), c.skip);
    offer(s, {0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9});
    EXPECT_EQ(s.getRecordNum(), 10) << c.skip;
    const crv::DoubleDeque& ts = s.GetAllTimestamps();
    ASSERT_EQ(ts.size(), c.kept.size()) << c.skip;
    for (size_t i = 0; i < ts.size(); ++i) EXPECT_EQ(ts[i], c.kept[i]) << c.skip;
  }

  GyroStabilizer v(kNoAxes, 6, 0);
  std::vector<double> frames{1.0, 2.0};
  v.SetVideoTimestamps(frames);
  v.SetSweepTime(-0.02);  // a half-window of 0.011 s
  offer(v, {0.988, 0.9895, 1.0105, 1.0115, 1.5});
  const crv::DoubleDeque& kept = v.GetAllTimestamps();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0], 0.9895);
  EXPECT_EQ(kept[1], 1.0105);

  GyroStabilizer a(kNoAxes, 6, 0);
  a.setAccelFilterWin(2);
  GyroStabilizer::Samples samples(7);
  const double xs[] = {1, 2, 4, 8, 16, 32, 64};
  for (int i = 0; i < 7; ++i) {
    samples[i].timestamp = 0.01 * i;
    samples[i].acc = Vector3d(xs[i], 0, 0);
  }
  a.preProcessGyrodata(samples);
  const double want[] = {1, 7.0 / 3, 31.0 / 5, 62.0 / 5, 124.0 / 5, 112.0 / 3, 64};
  for (int i = 0; i < 7; ++i) EXPECT_NEAR(samples[i].acc.x(), want[i], 1e-12) << i;
}

// The backward pass step by step over a history of five entries 2 ms
// apart: once the jitter filter is warm, each call blends the sample it
// emits (the previous call's) into the entry of that time, with the weight
// a taken from the incoming sample's time, by the spherical weights of the
// blend; a time before the history only moves the cursor, and a cursor
// before the first entry blends nothing.
TEST(GyroProcessImpl, BackwardPassBlendsEntryByEntry) {
  GyroProcessImpl f(kNoAxes, 6, 0);
  for (int i = 0; i < 5; ++i)
    f.SurePushGLMatrix(Quaterniond(Eigen::AngleAxisd(0.01 * i, Vector3d::UnitX())), 0.002 * i);
  struct Step {
    double t;
    int entry;  // the entry blended, -1 for none
    double a;
    int cursor;  // the cursor afterwards
  };
  const Step steps[] = {{0.008, -1, 0, 0}, {0.006, -1, 0, 0}, {0.004, 3, 0.5, 2}, {0.002, 2, 0.75, 1},
                        {0.0, 1, 1.0, 0},   {-0.002, -1, 0, -1}, {-0.004, -1, 0, -1}};
  double previous = 0;
  for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); ++i) {
    const Step& st = steps[i];
    const crv::QuaternionDeque before = f.rotations;
    GyroData s;
    s.acc = Vector3d(0.1, 0, -1).normalized();
    s.gyro = Vector3d(-0.2, 0, 0);
    s.timestamp = st.t;
    ASSERT_EQ(f.inputGyroDataBackWard(s, true), 0);
    // The last time is that of the sample handled: the incoming one while
    // the jitter filter fills, the one it emits afterwards.
    EXPECT_EQ(f.lastTimestamp, i < 2 ? st.t : previous) << st.t;
    previous = st.t;
    EXPECT_EQ(f.preVisitIndex, st.cursor) << st.t;
    for (int k = 0; k < 5; ++k) {
      if (k != st.entry) {
        EXPECT_EQ(f.rotations[k].coeffs(), before[k].coeffs()) << st.t << " " << k;
        continue;
      }
      const Quaterniond& q = f.backwardQuaternion;
      const Quaterniond& old = before[k];
      const double d = q.coeffs().dot(old.coeffs());
      double wb = st.a, wf = 1 - st.a;
      if (std::abs(d) < 1) {
        const double th = std::acos(d);
        wb = std::sin(st.a * th) / std::sin(th);
        wf = std::sin((1 - st.a) * th) / std::sin(th);
      }
      EXPECT_LT((f.rotations[k].coeffs() - (wb * q.coeffs() + wf * old.coeffs())).norm(), 1e-12) << st.t;
      EXPECT_GT((f.rotations[k].coeffs() - old.coeffs()).norm(), 1e-9) << st.t;
    }
  }
}

// Yaw removal leaves the direction at azimuth pi in the new frame with its
// height kept, turning only about the frame's own z axis; the adjusted
// front is the turn about z whose x axis is the horizontal part of the
// direction seen in the sensor frame.
TEST(ViewHelpers, YawRemovalAndAdjustedFront) {
  Eigen::Matrix3d out;
  crv::RemoveYawRotations(Eigen::Matrix3d::Identity(), Vector3d(1, 0, 0), out);
  EXPECT_LT((out - Eigen::AngleAxisd(-M_PI, Vector3d::UnitZ()).toRotationMatrix()).norm(), 1e-12);
  const Eigen::Matrix3d R = Eigen::AngleAxisd(0.3, Vector3d(1, 2, 3).normalized()).toRotationMatrix();
  const Vector3d v(0.2, -0.7, 0.4);
  crv::RemoveYawRotations(R, v, out);
  const Vector3d seen = out.transpose() * v;
  EXPECT_LT(std::abs(seen.y()), 1e-12);
  EXPECT_LT(seen.x(), 0.0);
  EXPECT_NEAR(seen.z(), (R.transpose() * v).z(), 1e-12);
  EXPECT_LT((out * R.transpose() * R.col(2) - R.col(2)).norm(), 1e-12);

  struct FrontCase {
    Quaterniond q;
    Vector3d v;
  };
  for (const FrontCase& c : {FrontCase{Quaterniond::Identity(), Vector3d(0, 1, 0)},
                             FrontCase{Quaterniond(Eigen::AngleAxisd(0.5, Vector3d::UnitX())), Vector3d(1, 1, 0.3)},
                             FrontCase{Quaterniond(Eigen::AngleAxisd(-2.0, Vector3d(0, 1, 1).normalized())), Vector3d(-0.4, 0.2, 0.9)}}) {
    const Vector3d f = c.q.inverse() * c.v;
    const Vector3d h = Vector3d(f.x(), f.y(), 0).normalized();
    Eigen::Matrix3d want;
    want.col(0) = h;
    want.col(1) = Vector3d::UnitZ().cross(h);
    want.col(2) = Vector3d::UnitZ();
    EXPECT_LT((crv::calcAdjustFront(c.q, c.v).toRotationMatrix() - want).norm(), 1e-12) << c.v.transpose();
  }
}

// The in-plane image turn of a tilted orientation is pi minus the azimuth
// of its tilt, also for a negative azimuth; identity gives the identity
// affine map.
TEST(ViewHelpers, ImageTurnOfATiltedOrientation) {
  Eigen::MatrixXd id(2, 3);
  id << 1, 0, 0, 0, 1, 0;
  EXPECT_LT((crv::getRotation2d(Quaterniond::Identity(), 100, 50) - id).norm(), 1e-12);
  // Tilted about -y: the azimuth of the z axis' tilt is -pi/2, the turn 3pi/2.
  const Eigen::MatrixXd m = crv::getRotation2d(Quaterniond(Eigen::AngleAxisd(-0.4, Vector3d::UnitY())), 100, 50);
  Eigen::MatrixXd want(2, 3);
  want << 0, -1, 75, 1, 0, -25;
  EXPECT_LT((m - want).norm(), 1e-12) << m;
  // Tilted about x, so that the z axis' tilt has no x part: its azimuth is 0
  // and, the tilt not being 0, the turn is pi.
  const Eigen::MatrixXd h = crv::getRotation2d(Quaterniond(Eigen::AngleAxisd(-0.3, Vector3d::UnitX())), 100, 50);
  want << -1, 0, 100, 0, -1, 50;
  EXPECT_LT((h - want).norm(), 1e-12) << h;
}

// A sensor orientation without a finite time is refused and stores
// nothing; a stored sample's time, plus the filter delay, becomes the last
// time.
TEST(GyroProcessImpl, SensorOrientationTimesAndTheLastTime) {
  GyroStabilizer s(kNoAxes, 6, 0);
  crv::Stabilizer::DMPGyroData d;
  d.timestamp = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(s.inputDMPGyroData(d), -1);
  EXPECT_EQ(s.getRecordNum(), 0);
  EXPECT_EQ(s.getRealRecordNum(), 0);

  for (GyroStabilizer* g : {new GyroStabilizer(kNoAxes, 6, 0), new GyroStabilizer(kNoAxes, 13, 1)}) {
    std::unique_ptr<GyroStabilizer> own(g);
    for (int i = 0; i < 3; ++i) {
      GyroData sample;
      sample.acc = Vector3d(0, 0, -1);
      sample.timestamp = 0.25 + 0.002 * i;
      g->inputGyroData(sample);
    }
    ASSERT_EQ(g->getRealRecordNum(), 1);
    const double delay = g->getFilterType() == 13 ? 0.0005 : 0.0;
    EXPECT_EQ(g->getLastTimeStamp(), 0.252 + delay);
    EXPECT_EQ(g->getTailTimestamp(), 0.252 + delay);
  }
}

// View frames and mount helpers on cases with known answers.
// The view frames and field-of-view conversions against numpy's, over the
// hint fallbacks, the centre-vector forms, negative and large yaw angles,
// both slerp branches and each conversion.
TEST(ViewHelpers, FramesAndConversionsEqualNumpys) {
  auto vec = [](const Vector3d& v) { return json::array({v.x(), v.y(), v.z()}); };
  using Fn = std::function<Eigen::VectorXd()>;
  auto flat = [](const Eigen::Matrix3d& m) { return Eigen::VectorXd(Eigen::Map<const Eigen::VectorXd>(m.data(), 9)); };
  auto one = [](double x) { return Eigen::VectorXd::Constant(1, x); };
  json cases = json::array();
  std::vector<Fn> ours;
  const Vector3d f(1, 2, 3), up(0.1, 1, 0.2), c(0.3, -0.2, 0.9), d(-0.5, 0.4, 0.1);
  const Vector3d Z = Vector3d::Zero();
  for (const Vector3d& dir : {f, Vector3d(0, 0, 2), Vector3d(0, 0, -3), Vector3d(-2, 0.5, 0)}) {
    cases.push_back({{"fn", "lookAt"}, {"f", vec(dir)}, {"up", vec(Vector3d(0, 0, 1))}});
    ours.push_back([=] { return flat(crv::lookAt(dir, Z, Vector3d(0, 0, 1))); });
    cases.push_back({{"fn", "calcLeft"}, {"f", vec(dir)}, {"up", vec(up)}});
    ours.push_back([=] { return Eigen::VectorXd(crv::calcLeft(dir, up)); });
    cases.push_back({{"fn", "calcUp"}, {"f", vec(dir)}, {"up", vec(Vector3d(0, 0, 1))}});
    ours.push_back([=] { return Eigen::VectorXd(crv::calcUp(dir, Vector3d(0, 0, 1))); });
    cases.push_back({{"fn", "fixedLeft"}, {"f", vec(dir)}, {"left", vec(up)}});
    ours.push_back([=] { return flat(crv::lookAtWithFixedLeft(dir, up)); });
  }
  // lookAt2: the hint kept, the second fallback, the third.
  const Vector3d unitUp = up.normalized();
  const double sineUp = unitUp.cross(-f.normalized()).norm();
  for (double x : {0.0, 0.5, sineUp - 1e-9, sineUp + 1e-9, 0.99, 1.5}) {
    cases.push_back({{"fn", "lookAt2"}, {"f", vec(f)}, {"up", vec(unitUp)}, {"c", vec(c)}, {"d", vec(d)}, {"x", x}});
    ours.push_back([=] { return flat(crv::lookAt2(f, Z, unitUp, c, d, x)); });
  }
  // A sine exactly at the threshold keeps its hint, first or second.
  for (const Vector3d& hint : {Vector3d(0.5, 0, 0), Vector3d(0, 0, 1)}) {
    const Vector3d down(0, 0, -1), side(0.6, 0, 0), last(1, 0, 0);
    const double x = hint.z() == 0 ? 0.5 : 0.6;
    cases.push_back({{"fn", "lookAt2"}, {"f", vec(down)}, {"up", vec(hint)}, {"c", vec(last)}, {"d", vec(side)}, {"x", x}});
    ours.push_back([=] { return flat(crv::lookAt2(down, Z, hint, last, side, x)); });
  }
  for (const Vector3d& v : {Vector3d(0.3, 0.5, 0.4), Vector3d(-1, 0, 0), Vector3d(0.2, -0.7, -0.3)})
    for (int pitch : {0, 1}) {
      cases.push_back({{"fn", "centre"}, {"v", vec(v)}, {"pitch", pitch}});
      ours.push_back([=] {
        Vector3d copy = v;
        const Eigen::Matrix3d m = crv::lookAtCentrVec(copy, pitch);
        EXPECT_EQ(copy, v);
        return flat(m);
      });
    }
  const Vector3d b(0.0, 0.3, 2.0);
  for (int keep : {0, 1}) {
    cases.push_back({{"fn", "centreAB"}, {"a", vec(f)}, {"b", vec(b)}, {"keep", keep}});
    ours.push_back([=] { return flat(crv::lookAtCentrVec(f, b, keep)); });
    for (double x : {0.0, 0.99}) {
      cases.push_back({{"fn", "centre2"}, {"a", vec(f)}, {"b", vec(b)}, {"c", vec(c)}, {"d", vec(d)}, {"keep", keep}, {"x", x}});
      ours.push_back([=] { return flat(crv::lookAtCentrVec2(f, b, c, d, keep, x)); });
    }
  }
  const Eigen::Matrix3d M = crv::lookAt(f, Z, up);
  for (double deg : {40.0, 400.0, -30.0, -390.0, 720.0}) {
    json m = json::array();
    for (int k = 0; k < 9; ++k) m.push_back(M.data()[k]);
    cases.push_back({{"fn", "rotYaw"}, {"m", m}, {"deg", deg}});
    ours.push_back([=] {
      Eigen::Matrix3d r = M;
      crv::rotYaw(deg, r);
      return flat(r);
    });
  }
  const Vector3d sa = Vector3d(1, 0.2, -0.1).normalized();
  for (const Vector3d& sb : {Vector3d(0.2, 1, 0.3).normalized(), Vector3d(1, 0.21, -0.1).normalized()})
    for (double t : {0.0, 0.3, 1.0}) {
      cases.push_back({{"fn", "slerp"}, {"a", vec(sa)}, {"b", vec(sb)}, {"t", t}});
      ours.push_back([=] {
        Vector3d out;
        crv::slerp(sa, sb, out, t);
        return Eigen::VectorXd(out);
      });
    }
  for (double dd : {0.0, 0.4, 1.0})
    for (double fov : {0.3, 1.5, 2.8}) {
      cases.push_back({{"fn", "stereoFromSphere"}, {"d", dd}, {"fov", fov}, {"r", 1.3}});
      ours.push_back([=] { return one(crv::getStereoGraphicFovFromSphereFov(dd, fov, 1.3)); });
      cases.push_back({{"fn", "realFromStereo"}, {"d", dd}, {"fov", fov}, {"r", 0.7}});
      ours.push_back([=] { return one(crv::getRealFOVFromStereoGraphicProj(dd, fov, 0.7)); });
      cases.push_back({{"fn", "realFov"}, {"d", dd}, {"fov", fov}, {"r", 2.0}});
      ours.push_back([=] { return one(crv::getRealFOV(dd, fov, 2.0)); });
      cases.push_back({{"fn", "exchange"}, {"fov", fov}, {"k", 0.75}});
      ours.push_back([=] { return one(crv::exchangleFov(fov, 0.75)); });
      cases.push_back({{"fn", "exchangeReal"}, {"d", dd}, {"fov", fov}, {"k", 1.4}});
      ours.push_back([=] { return one(crv::exchangleRealFov(fov, 1.4, dd)); });
    }
  const json a = ImuOracle(json::array({{{"kind", "views"}, {"cases", cases}}}));
  ASSERT_EQ(a.size(), 1u);
  const json& values = a[0]["values"];
  ASSERT_EQ(values.size(), ours.size());
  for (size_t i = 0; i < ours.size(); ++i) {
    const Eigen::VectorXd got = ours[i]();
    ASSERT_EQ(static_cast<size_t>(got.size()), values[i].size()) << cases[i].dump();
    for (Eigen::Index k = 0; k < got.size(); ++k)
      EXPECT_NEAR(got[k], values[i][k].get<double>(), 1e-12) << cases[i].dump() << " [" << k << "]";
  }
}

TEST(ViewHelpers, FramesFieldsOfViewAndMount) {
  const Eigen::Matrix3d R = crv::lookAt(Vector3d(0, 0, 2), Vector3d::Zero(), Vector3d(0, 0, 1));
  EXPECT_LT((R.col(0) - Vector3d(0, 0, -1)).norm(), 1e-12);
  EXPECT_LT((R.col(1) - Vector3d(0, 1, 0)).norm(), 1e-12);
  EXPECT_LT((R.col(2) - Vector3d(1, 0, 0)).norm(), 1e-12);
  const Eigen::Matrix3d L = crv::lookAt(Vector3d(1, 2, 3), Vector3d::Zero(), Vector3d(0.1, 1, 0.2));
  EXPECT_NEAR(L.determinant(), 1.0, 1e-12);
  EXPECT_LT((L.transpose() * L - Eigen::Matrix3d::Identity()).norm(), 1e-12);
  Vector3d v(0.3, 0.5, 0.4);
  EXPECT_LT((crv::lookAtCentrVec(v, 1).col(0) + v.normalized()).norm(), 1e-12);
  Eigen::Matrix3d a = L, b = L;
  crv::rotYaw(400, a);
  crv::rotYaw(40, b);
  EXPECT_LT((a - b).norm(), 1e-12);
  for (double d : {0.0, 0.4, 1.0}) {
    for (double phi : {0.3, 1.5, 3.0}) {
      EXPECT_NEAR(crv::getRealFOVFromStereoGraphicProj(d, crv::getStereoGraphicFovFromSphereFov(d, phi, 1), 1), phi,
                  1e-12);
    }
  }
  const auto wh = crv::getFullImageCamFov(5, 4.0 / 3.0);
  EXPECT_NEAR(wh.first, 4.0, 1e-12);
  EXPECT_NEAR(wh.second, 3.0, 1e-12);
  const Quaterniond mount = crv::getOrientSensorFromCameraBody(Vector3d(0, 0, 0), Quaterniond::Identity());
  EXPECT_NEAR(mount.w(), std::sqrt(0.5), 1e-12);
  EXPECT_NEAR(mount.y(), std::sqrt(0.5), 1e-12);
  const Vector3d angles(12.0, 30.0, -20.0);
  const Quaterniond q2(Eigen::AngleAxisd(0.4, Vector3d(1, 2, 3).normalized()));
  EXPECT_LT((crv::getOffsetEulerAngle(crv::getOrientSensorFromCameraBody(angles, q2), q2) - angles).norm(), 1e-9);
  Eigen::Matrix3d W;
  crv::quaternionW2I(Vector3d(0, 0, 1), Vector3d(0, 0, 2), W);
  EXPECT_LT((W - Eigen::Vector3d(1, -1, -1).asDiagonal().toDenseMatrix()).norm(), 1e-9);
  crv::quaternionW2I(Vector3d(1, 0, 0), Vector3d(2, 0, 0), W);
  EXPECT_NEAR(W.determinant(), 1.0, 1e-9);
  const Eigen::MatrixXd m = crv::getRotation2d(Quaterniond::Identity(), 100, 50);
  EXPECT_LT((m - Eigen::MatrixXd::Identity(2, 3)).norm(), 1e-12);
  Vector3d acc(0, 0, 0);
  crv::normalizeAccel(acc, Vector3d::Zero(), Quaterniond::Identity(), 24);
  EXPECT_LT((acc - Vector3d(0, -1, 0)).norm(), 1e-12);
}

// The mount, levelling, front and gravity-correction helpers against
// scipy's rotations: the sensor orientation of a mount, the shortest turn
// of the world's down onto the measured gravity (with and without the
// layout's axis mapping), the levelled orientation facing the gravity's
// front, the view of a direction seen from an orientation, and layout 24's
// accelerometer correction (other layouts untouched).
TEST(ViewHelpers, MountLevellingAndGravityCorrectionEqualScipys) {
  auto vec = [](const Vector3d& v) { return json::array({v.x(), v.y(), v.z()}); };
  auto xyzw = [](const Quaterniond& q) { return json::array({q.x(), q.y(), q.z(), q.w()}); };
  auto quatOf = [](const Eigen::VectorXd& v) { return Quaterniond(v[3], v[0], v[1], v[2]); };
  const Quaterniond q1(Eigen::AngleAxisd(0.4, Vector3d(1, 2, 3).normalized()));
  const Quaterniond q2(Eigen::AngleAxisd(-1.1, Vector3d(-0.3, 0.2, 1).normalized()));
  json cases = json::array();
  enum Kind { kQuat, kMatrix, kVector };
  struct Ours {
    Kind kind;
    std::function<Quaterniond()> quat;
    std::function<Eigen::Matrix3d()> matrix;
    std::function<Vector3d()> vector;
  };
  std::vector<Ours> ours;
  for (const Vector3d& angles : {Vector3d(12, 30, -20), Vector3d(-70, 120, 45), Vector3d(5, -100, 170)}) {
    for (const Quaterniond& q : {Quaterniond::Identity(), q1}) {
      cases.push_back({{"fn", "sensorFromBody"}, {"angles", vec(angles)}, {"q", xyzw(q)}});
      ours.push_back({kQuat, [=] { return crv::getOrientSensorFromCameraBody(angles, q); }, {}, {}});
    }
  }
  const Vector3d gravities[] = {Vector3d(0.1, 0.2, -1), Vector3d(0.7, -0.4, 0.3), Vector3d(-0.2, 0.9, -0.5)};
  for (const Vector3d& g : gravities) {
    cases.push_back({{"fn", "level"}, {"acc", vec(g)}});
    ours.push_back({kMatrix, {}, [=] { return crv::FromHorizonalRotation(g, kNoAxes, true); }, {}});
    cases.push_back({{"fn", "horizon"}, {"acc", vec(g)}, {"q", xyzw(q2)}});
    ours.push_back({kQuat, [=] {
                      GyroData s;
                      s.acc = g;
                      s.gyro = Vector3d(0.3, -0.2, 0.1);
                      return crv::adjustHorizonalLine(s, kNoAxes, q2, true);
                    }, {}, {}});
    cases.push_back({{"fn", "focus"}, {"q", xyzw(q1)}, {"v", vec(g)}});
    ours.push_back({kQuat, [=] {
                      Quaterniond out;
                      crv::FocusedToCameraBaseQuaternion(q1, out, g);
                      return out;
                    }, {}, {}});
  }
  for (const Quaterniond& q : {Quaterniond::Identity(), q1, q2}) {
    const Vector3d acc(0.2, -0.5, 0.9), bias(0.01, 0.03, -0.02);
    cases.push_back({{"fn", "accel"}, {"acc", vec(acc)}, {"bias", vec(bias)}, {"q", xyzw(q)}});
    ours.push_back({kVector, {}, {}, [=] {
                      Vector3d a = acc;
                      crv::normalizeAccel(a, bias, q, 24);
                      return a;
                    }});
  }
  const json a = ImuOracle(json::array({{{"kind", "mount"}, {"cases", cases}}}));
  ASSERT_EQ(a.size(), 1u);
  const json& values = a[0]["values"];
  ASSERT_EQ(values.size(), ours.size());
  for (size_t i = 0; i < ours.size(); ++i) {
    Eigen::VectorXd want(values[i].size());
    for (Eigen::Index k = 0; k < want.size(); ++k) want[k] = values[i][k].get<double>();
    if (ours[i].kind == kQuat) {
      EXPECT_LT(AngleDeg(ours[i].quat(), quatOf(want)), 1e-7) << cases[i].dump();
    } else if (ours[i].kind == kMatrix) {
      const Eigen::Matrix3d m = ours[i].matrix();
      EXPECT_LT((Eigen::Map<const Eigen::VectorXd>(m.data(), 9) - want).norm(), 1e-12) << cases[i].dump();
    } else {
      EXPECT_LT((ours[i].vector() - want).norm(), 1e-12) << cases[i].dump();
    }
  }

  // Other layouts keep the reading; the mount offset of a pure yaw.
  Vector3d acc(0.2, -0.5, 0.9);
  crv::normalizeAccel(acc, Vector3d(0.01, 0.03, -0.02), q1, 23);
  EXPECT_EQ(acc, Vector3d(0.2, -0.5, 0.9));
  const Vector3d offset =
      crv::getOffsetEulerAngle(Quaterniond::Identity(), Quaterniond(Eigen::AngleAxisd(0.2, Vector3d::UnitZ())));
  EXPECT_LT((offset - Vector3d(-11.459156, -90, 0)).norm(), 1e-6) << offset.transpose();
  EXPECT_LT((crv::getOffsetEulerAngle(q1, q1) - Vector3d(0, -90, 0)).norm(), 1e-9);

  // Without the aligned flag the reading goes through the layout's axis
  // mapping first: the same turn as for the mapped reading.
  for (int layout : {3, 24}) {
    GyroData s;
    s.acc = gravities[1];
    GyroData mapped = s;
    crv::AlignAxes(mapped, layout);
    ASSERT_NE(mapped.acc, s.acc) << layout;
    EXPECT_LT((crv::FromHorizonalRotation(s.acc, layout, false) - crv::FromHorizonalRotation(mapped.acc, layout, true)).norm(),
              1e-12) << layout;
    EXPECT_LT(AngleDeg(crv::adjustHorizonalLine(s, layout, q2, false), crv::adjustHorizonalLine(mapped, layout, q2, true)),
              1e-9) << layout;
  }
}

// The backward pass starts from the newest entry: an estimate with a
// negative dot against it is flipped, one exactly a half turn away (a dot
// of 0) keeps its sign; the newest entry is then blended with a = 0.25.
TEST(GyroProcessImpl, BackwardEstimateTakesTheNewestEntrysSign) {
  const double wb = std::sin(0.25 * M_PI / 2), wf = std::sin(0.75 * M_PI / 2);
  struct Case {
    Quaterniond older, newest;
    Eigen::Vector4d backward, blended;  // x, y, z, w
  };
  const Quaterniond id = Quaterniond::Identity(), minusId(-1, 0, 0, 0);
  for (const Case& c : {Case{id, Quaterniond(0, 1, 0, 0), Eigen::Vector4d(0, 0, 0, 1), Eigen::Vector4d(wf, 0, 0, wb)},
                        Case{minusId, minusId, Eigen::Vector4d(0, 0, 0, -1), Eigen::Vector4d(0, 0, 0, -1)}}) {
    GyroProcessImpl f(kNoAxes, 6, 0);
    for (int i = 0; i < 5; ++i) f.SurePushGLMatrix(i == 4 ? c.newest : c.older, 0.002 * i);
    for (double t : {0.010, 0.008, 0.006}) {
      GyroData s;
      s.acc = Vector3d(0, 0, -1);
      s.timestamp = t;
      ASSERT_EQ(f.inputGyroDataBackWard(s, true), 0);
    }
    EXPECT_EQ(f.backwardQuaternion.coeffs(), c.backward) << c.newest.coeffs().transpose();
    EXPECT_LT((f.rotations[4].coeffs() - c.blended).norm(), 1e-12) << f.rotations[4].coeffs().transpose();
    EXPECT_EQ(f.preVisitIndex, 3);
  }
}

// Entries a hundred-millionth of a radian apart (their dot rounds to 1)
// interpolate linearly, also with the second entry's sign reversed, as
// scipy's Slerp does to the last digit.
TEST(GyroProcessImpl, NearlyEqualEntriesInterpolateLinearly) {
  const double e = 1e-8;
  for (double sign : {1.0, -1.0}) {
    GyroProcessImpl p(kNoAxes, 6, 0);
    const Quaterniond q1(sign * std::cos(e), sign * std::sin(e), 0, 0);
    p.SurePushGLMatrix(Quaterniond::Identity(), 0.0);
    p.SurePushGLMatrix(q1, 1.0);
    p.SurePushGLMatrix(q1, 2.0);
    p.SurePushGLMatrix(q1, 3.0);
    const std::vector<double> query = {0.25, 0.5, 0.75};
    const json a = ImuOracle(json::array({{{"kind", "slerp"},
                                           {"times", {0.0, 1.0}},
                                           {"quats", {{0, 0, 0, 1}, {q1.x(), q1.y(), q1.z(), q1.w()}}},
                                           {"query", query}}}));
    ASSERT_EQ(a.size(), 1u);
    crv::Stabilizer::QuaternionVector many;
    ASSERT_EQ(p.getMultipleQuaternions(query, many), 0);
    ASSERT_EQ(many.size(), query.size());
    for (size_t k = 0; k < query.size(); ++k) {
      Quaterniond want = QuatXyzw(a[0]["q"][k]);
      if (want.w() < 0) want.coeffs() = -want.coeffs();
      Quaterniond q;
      ASSERT_EQ(p.getSmoothedQuaternion(query[k], q), 0);
      for (const Quaterniond& got : {q, many[k]}) {
        EXPECT_GT(got.w(), 0.0) << sign << " " << query[k];
        EXPECT_NEAR(got.x(), want.x(), 1e-17) << sign << " " << query[k];
        EXPECT_NEAR(got.w(), want.w(), 1e-15) << sign << " " << query[k];
      }
    }
  }
}

// A history of one entry answers every time with that entry: code 2 for
// the single query, the newest-orientation fill for the multiple one.
TEST(GyroProcessImpl, OneEntryAnswersEveryTime) {
  GyroProcessImpl p(kNoAxes, 6, 0);
  const Quaterniond turn(Eigen::AngleAxisd(0.7, Vector3d(1, -2, 0.5).normalized()));
  p.SurePushGLMatrix(turn, 1.0);
  for (double t : {-3.0, 1.0, 4.0}) {
    Quaterniond q(0, 1, 0, 0);
    EXPECT_EQ(p.getSmoothedQuaternion(t, q), 2) << t;
    EXPECT_EQ(q.coeffs(), turn.coeffs()) << t;
  }
  crv::Stabilizer::QuaternionVector many;
  ASSERT_EQ(p.getMultipleQuaternions({-3.0, 1.0, 4.0}, many), 0);
  ASSERT_EQ(many.size(), 3u);
  for (const Quaterniond& q : many) EXPECT_EQ(q.coeffs(), turn.coeffs());
}

// No times: an empty answer and 0, whatever the output held.
TEST(GyroProcessImpl, NoTimesGiveAnEmptyAnswer) {
  GyroProcessImpl p(kNoAxes, 6, 0);
  for (int i = 0; i < 3; ++i) p.SurePushGLMatrix(Quaterniond::Identity(), i);
  crv::Stabilizer::QuaternionVector many(2, Quaterniond(0, 1, 0, 0));
  EXPECT_EQ(p.getMultipleQuaternions({}, many), 0);
  EXPECT_TRUE(many.empty());
}

// The batch preparation maps the axes of unaligned samples only, then
// averages the accelerations (a constant one stays as it is).
TEST(GyroProcessImpl, PreparedSamplesAreMappedOnlyWhenUnaligned) {
  const int layout = 3;
  GyroData one;
  one.acc = Vector3d(0.7, -0.4, 0.3);
  GyroData mapped = one;
  crv::AlignAxes(mapped, layout);
  ASSERT_GT((mapped.acc - one.acc).norm(), 0.1);
  for (bool aligned : {false, true}) {
    GyroProcessImpl p(layout, 6, 0);
    p.accelFilterWin = 3;
    crv::Stabilizer::GyroDataVector samples(5, one);
    for (size_t i = 0; i < samples.size(); ++i) samples[i].timestamp = 0.002 * i;
    p.preProcessGyrodata(samples, aligned);
    ASSERT_EQ(samples.size(), 5u);
    for (const GyroData& s : samples)
      EXPECT_LT((s.acc - (aligned ? one.acc : mapped.acc)).norm(), 1e-12) << aligned << " " << s.acc.transpose();
  }
}

}  // namespace
