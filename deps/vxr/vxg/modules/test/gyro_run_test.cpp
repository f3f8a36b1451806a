// Run detection, roll angles and gravity smoothing of the gyro processor
// through libcamfx's exports; the Fourier transform is judged against
// numpy's.
#include "ahrs/GyroStabilizerImpl.h"
#include "python_oracle.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {



using GyroData = crv::Stabilizer::GyroData;
using GyroProcessImpl = crv::Stabilizer::GyroProcessImpl;
using Complexes = GyroProcessImpl::Complexes;
using json = nlohmann::json;


constexpr int kRunNoAxes = 200;

json NumpyFft(const std::vector<std::vector<double>>& inputs) {
  const std::string script =
      "import json,sys,numpy as np\n"
      "x=json.load(open(sys.argv[1]))\n"
      "out=[]\n"
      "for v in x:\n"
      "  n=max(8,1<<(len(v)-1).bit_length())\n"
      "  X=np.fft.fft(np.array(v+[0.0]*(n-len(v))))\n"
      "  out.append([X.real.tolist(),X.imag.tolist()])\n"
      "json.dump(out,open(sys.argv[2],'w'))\n";
  return RunInlinePythonOracle("fft_oracle", script, json(inputs));
}

TEST(GyroRun, FftMatchesNumpyAndChangeReversesBits) {
  std::vector<std::vector<double>> inputs = {{1, 0, 0, 0}, {0.5, -1, 2, 3, 0.25}, {}};
  for (int i = 0; i < 37; ++i) inputs[2].push_back(std::sin(0.7 * i) + 0.1 * i);
  const json ref = NumpyFft(inputs);
  ASSERT_EQ(ref.size(), inputs.size());
  for (size_t c = 0; c < inputs.size(); ++c) {
    Complexes x, X;
    for (double v : inputs[c]) x.emplace_back(v, 0.0);
    ASSERT_EQ(GyroProcessImpl::FFT(x, X), 0);
    ASSERT_EQ(X.size(), ref[c][0].size());
    for (size_t k = 0; k < X.size(); ++k) {
      EXPECT_NEAR(X[k].real(), ref[c][0][k].get<double>(), 1e-9);
      EXPECT_NEAR(X[k].imag(), ref[c][1][k].get<double>(), 1e-9);
    }
  }
  Complexes three(3), out;
  EXPECT_EQ(GyroProcessImpl::FFT(three, out), -1);
  Complexes v;
  for (int i = 0; i < 8; ++i) v.emplace_back(i, 0);
  GyroProcessImpl::Change(v);
  const int expected[] = {0, 4, 2, 6, 1, 5, 3, 7};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(v[i].real(), expected[i]);
  // Lengths that are not powers of two end (the reversal's carry would
  // otherwise spin at zero) and only reorder the values.
  for (int n : {3, 6, 12}) {
    Complexes odd;
    for (int i = 0; i < n; ++i) odd.emplace_back(i, 0);
    GyroProcessImpl::Change(odd);
    std::vector<double> seen;
    for (const auto& c : odd) seen.push_back(c.real());
    std::sort(seen.begin(), seen.end());
    for (int i = 0; i < n; ++i) EXPECT_EQ(seen[i], i) << n;
  }
}

// numpy's view of a full spectrum window: the mean removed, the peak among
// the bins below N/2 (the first of equal maxima), its frequency for the
// interval T and its amplitude |X_k| / N.
json NumpySpectrumPeaks(const json& requests) {
  const std::string script =
      "import json,sys,numpy as np\n"
      "out=[]\n"
      "for r in json.load(open(sys.argv[1])):\n"
      "  v=np.array(r['values']); n=len(v)\n"
      "  m=np.abs(np.fft.fft(v-v.mean()))[:n//2]\n"
      "  k=int(np.argmax(m))\n"
      "  out.append({'bin':k,'frequency':k/(r['T']*n),'amplitude':float(m[k])/n})\n"
      "json.dump(out,open(sys.argv[2],'w'))\n";
  return RunInlinePythonOracle("peak_oracle", script, requests);
}

// A vertical bounce at a step rate, sampled at various rates. The bins are
// spaced for the interval the spectrum length stands for (2 ms for 2048
// values, 1 ms for 4096), not for the rate the samples came at: at 500 and
// 1000 Hz the two agree; at 400 Hz a 4 Hz bounce reads as 4.88 Hz (out of
// the band) and at 800 Hz a 5.5 Hz bounce as 3.42 Hz (in it). Running is
// confirmed on the fifth in-band call.
TEST(GyroRun, SpectrumBinsFollowTheLengthsNominalInterval) {
  struct Case {
    double hz;
    double bounceHz;
    unsigned length;
    bool running;
  } cases[] = {{500.0, 2.44140625, 2048, true}, {1000.0, 3.0, 4096, true}, {400.0, 3.0, 2048, true},
               {400.0, 4.0, 2048, false},      {400.0, 1.5, 2048, false},   {800.0, 5.5, 2048, true}};
  std::vector<std::vector<double>> windows;
  json requests = json::array();
  for (const Case& c : cases) {
    std::vector<double> v;
    for (unsigned j = 0; j < c.length; ++j) v.push_back(1.0 + 0.2 * std::sin(2 * M_PI * c.bounceHz * j / c.hz));
    requests.push_back({{"values", v}, {"T", c.length <= 2048 ? 0.002 : 0.001}});
    windows.push_back(v);
  }
  const json ref = NumpySpectrumPeaks(requests);
  ASSERT_EQ(ref.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::to_string(c.hz) + " Hz, bounce " + std::to_string(c.bounceHz));
    GyroProcessImpl p(kRunNoAxes, 6, 0);
    p.runSpectrumLength = c.length;
    p.runWindowLength = c.length == 4096 ? 3000 : 1500;
    for (unsigned j = 0; j < c.length; ++j) {
      p.runVerticalAccel.push_back(windows[i][j]);
      if (j < p.runWindowLength) {
        p.runActivity.push_back(0.5);
        p.runTimestamps.push_back(j / c.hz);
      }
    }
    const double expectedF = ref[i]["frequency"].get<double>(), expectedA = ref[i]["amplitude"].get<double>();
    const double atTrueRate = ref[i]["bin"].get<int>() * c.hz / c.length;
    if (c.hz == 500.0 || c.hz == 1000.0)
      EXPECT_NEAR(expectedF, atTrueRate, 1e-9);
    else
      EXPECT_GT(std::fabs(expectedF - atTrueRate), 0.1);
    const bool inBand = expectedF >= 2.08 && expectedF <= 4.5 && expectedA >= 0.05;
    ASSERT_EQ(inBand, c.running);
    double f = -1, a = -1;
    ASSERT_TRUE(p.GetAccelFreq(f, a));
    EXPECT_NEAR(f, expectedF, 1e-9);
    EXPECT_NEAR(a, expectedA, 1e-9);
    double activity = 0, frequency = 0, amplitude = 0;
    for (int call = 1; call <= 6; ++call) {
      const int r = p.RunDetection(activity, frequency, amplitude);
      EXPECT_EQ(r, c.running && call >= 5 ? 1 : 0) << call;
    }
    EXPECT_NEAR(activity, 0.5, 1e-12);
    EXPECT_NEAR(frequency, expectedF, 1e-9);
  }
  GyroProcessImpl p(kRunNoAxes, 6, 0);
  for (int j = 0; j < 500; ++j) {
    p.runTimestamps.push_back(j * 0.002);
    p.runActivity.push_back(0.5);
  }
  double a = -7, f = -7, m = -7;
  EXPECT_EQ(p.RunDetection(a, f, m), -1);
  EXPECT_EQ(a, -7);
  p.runTimestamps.push_back(1.0);
  p.runActivity.push_back(0.5);
  EXPECT_EQ(p.RunDetection(a, f, m), 0);
  EXPECT_NEAR(a, 0.5, 1e-12);
}

// Once running is confirmed the flag stays: a still spell answers 0 without
// clearing it, and the next turning call answers 1 with no step rate in
// the spectrum at all.
TEST(GyroRun, ConfirmedRunningOutlastsTheSpectrum) {
  GyroProcessImpl p(kRunNoAxes, 6, 0);
  for (unsigned j = 0; j < p.runSpectrumLength; ++j) {
    p.runVerticalAccel.push_back(1.0 + 0.2 * std::sin(2 * M_PI * 10 * j / 2048.0));
    if (j < p.runWindowLength) {
      p.runActivity.push_back(0.5);
      p.runTimestamps.push_back(0.002 * j);
    }
  }
  double activity = 0, frequency = 0, amplitude = 0;
  for (int call = 0; call < 5; ++call) p.RunDetection(activity, frequency, amplitude);
  ASSERT_EQ(p.runningFlag, 1);
  for (double& v : p.runActivity) v = 0.29;
  EXPECT_EQ(p.RunDetection(activity, frequency, amplitude), 0);
  EXPECT_EQ(p.runningFlag, 1);
  for (double& v : p.runActivity) v = 0.31;
  for (unsigned j = 0; j < p.runSpectrumLength; ++j) p.runVerticalAccel[j] = 1.0 + 0.2 * std::sin(2 * M_PI * 8 * j / 2048.0);
  EXPECT_EQ(p.RunDetection(activity, frequency, amplitude), 1);
  EXPECT_NEAR(frequency, 1.953125, 1e-9);
}

TEST(GyroRun, InputGatesAndResetLengths) {
  GyroProcessImpl p(kRunNoAxes, 6, 0);
  GyroData s;
  s.acc = Eigen::Vector3d(0, 0, -1);
  s.gyro = Eigen::Vector3d(35, 35, 35);
  EXPECT_EQ(p.InputRunDetectionData(s, true), -1);
  s.gyro = Eigen::Vector3d(0.1, 0, 0);
  // An accelerometer length of exactly the bound (20 * sqrt(3) as a double,
  // the length of a vector along one axis) is not below it.
  s.acc = Eigen::Vector3d(34.64101615137754, 0, 0);
  ASSERT_EQ(s.acc.norm(), 34.64101615137754);
  EXPECT_EQ(p.InputRunDetectionData(s, true), -1);
  s.acc = Eigen::Vector3d(0, 0, -1);
  EXPECT_EQ(p.InputRunDetectionData(s, true), 1);
  s.timestamp = 0.002;
  EXPECT_EQ(p.InputRunDetectionData(s, true), 1);
  EXPECT_TRUE(p.runActivity.empty());
  s.timestamp = 0.004;
  p.InputRunDetectionData(s, true);
  ASSERT_EQ(p.runActivity.size(), 1u);
  EXPECT_NEAR(p.runActivity[0], 0.1, 1e-12);
  ASSERT_EQ(p.runVerticalAccel.size(), 1u);
  EXPECT_NEAR(p.runVerticalAccel[0], -1.0, 1e-9);
  // The queues fill to their lengths and then keep them: 1500 activities
  // and times, 2048 vertical values, which then make a spectrum.
  for (int i = 0; i < 2100; ++i) {
    s.timestamp = 0.006 + 0.002 * i;
    p.InputRunDetectionData(s, true);
  }
  EXPECT_EQ(p.runActivity.size(), 1500u);
  EXPECT_EQ(p.runTimestamps.size(), 1500u);
  EXPECT_EQ(p.runVerticalAccel.size(), 2048u);
  double frequency = -1, amplitude = -1;
  EXPECT_TRUE(p.GetAccelFreq(frequency, amplitude));

  // The orientation for the vertical acceleration is read at the sample time
  // plus the filter's delay: half a millisecond for the gravity-aided
  // filter, halfway between a level entry at 0 and a quarter turn about x
  // at 1 ms, so a z reading of 1 keeps cos 45 degrees of it.
  GyroProcessImpl plus(kRunNoAxes, 13, 1);
  plus.SurePushGLMatrix(Eigen::Quaterniond::Identity(), 0.0);
  plus.SurePushGLMatrix(Eigen::Quaterniond(Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitX())), 0.001);
  GyroData level;
  level.acc = Eigen::Vector3d(0, 0, 1);
  for (int i = 0; i < 3; ++i) plus.InputRunDetectionData(level, true);
  ASSERT_EQ(plus.runVerticalAccel.size(), 1u);
  EXPECT_NEAR(plus.runVerticalAccel[0], std::sqrt(0.5), 1e-9);

  GyroProcessImpl fast(kRunNoAxes, 6, 0);
  fast.setCacheSize(2000);
  for (int i = 0; i < 1000; ++i) fast.SurePushGLMatrix(Eigen::Quaterniond::Identity(), i * 0.001);
  fast.RunDetectionReset();
  EXPECT_EQ(fast.runWindowLength, 3000u);
  EXPECT_EQ(fast.runSpectrumLength, 4096u);
  // An empty history: the queues are emptied first, then the interval
  // cannot be measured and the lengths stay.
  GyroProcessImpl empty(kRunNoAxes, 6, 0);
  empty.runActivity.push_back(1.0);
  empty.runVerticalAccel.push_back(1.0);
  empty.runDetectCount = 3;
  try {
    empty.RunDetectionReset();
    ADD_FAILURE() << "no exception";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "Deque: cannot access element in empty deque");
  }
  EXPECT_TRUE(empty.runActivity.empty());
  EXPECT_TRUE(empty.runVerticalAccel.empty());
  EXPECT_EQ(empty.runDetectCount, 0);
  EXPECT_EQ(empty.runSpectrumLength, 2048u);
}

// Rotations by alpha about x read back as -alpha, unwrapped across the
// half turn, less their robust mean.
// Ten times remove the plain mean, eleven the mean of sorted values 3 to 6.
TEST(GyroRun, RollAnglesAreUnwrappedAndCentred) {
  GyroProcessImpl p(kRunNoAxes, 6, 0);
  p.setCacheSize(100);
  const double alphas[] = {-3.0, -3.05, -3.1, 3.12, 3.05, 3.0, 2.95, 2.9, 2.85, 2.8, 2.75};
  for (size_t i = 0; i < 11; ++i)
    p.SurePushGLMatrix(Eigen::Quaterniond(Eigen::AngleAxisd(alphas[i], Eigen::Vector3d::UnitX())), 0.01 * i);
  for (size_t n : {10u, 11u}) {
    SCOPED_TRACE(n);
    GyroProcessImpl::TargetTimes times;
    for (size_t i = 0; i < n; ++i) times.push_back(0.01 * i);
    GyroProcessImpl::TargetTimes angles;
    ASSERT_EQ(p.CalcRollAngle(times, angles), 0);
    ASSERT_EQ(angles.size(), n);
    std::vector<double> raw;
    for (size_t i = 0; i < n; ++i) raw.push_back(-alphas[i] < -M_PI / 2 ? -alphas[i] + 2 * M_PI : -alphas[i]);
    std::vector<double> sorted = raw;
    std::sort(sorted.begin(), sorted.end());
    double mu = 0.0;
    if (n == 11) {
      mu = (sorted[3] + sorted[4] + sorted[5] + sorted[6]) / 4.0;
    } else {
      for (double v : raw) mu += v / n;
    }
    for (size_t i = 0; i < n; ++i) EXPECT_NEAR(angles[i], raw[i] - mu, 1e-6) << i;
  }
  // A value the caller already holds is neither compared with nor centred:
  // only this call's angles are.
  GyroProcessImpl::TargetTimes times, fresh, kept{7.0};
  for (size_t i = 0; i < 11; ++i) times.push_back(0.01 * i);
  ASSERT_EQ(p.CalcRollAngle(times, fresh), 0);
  ASSERT_EQ(p.CalcRollAngle(times, kept), 0);
  ASSERT_EQ(kept.size(), 12u);
  EXPECT_EQ(kept[0], 7.0);
  for (size_t i = 0; i < 11; ++i) EXPECT_NEAR(kept[i + 1], fresh[i], 1e-12) << i;
  GyroProcessImpl::TargetTimes none;
  EXPECT_EQ(p.CalcRollAngle(GyroProcessImpl::TargetTimes(), none), -1);
}

// The unwrapping in both directions, and only across the half turn: a roll
// that falls from -3.1 to 3.1 continues below -pi; a jump to 2.0 from -1.3
// (above -pi/2) is kept as it is.
TEST(GyroRun, RollAnglesUnwrapDownwardsOnlyAcrossTheHalfTurn) {
  struct Case {
    std::vector<double> rolls, unwrapped;
  };
  const Case cases[] = {{{-3.0, -3.1, 3.1, 3.0}, {-3.0, -3.1, 3.1 - 2 * M_PI, 3.0 - 2 * M_PI}},
                        {{-1.3, 2.0, 2.1}, {-1.3, 2.0, 2.1}},
                        {{1.3, -2.0, -2.1}, {1.3, -2.0, -2.1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rolls[0]);
    GyroProcessImpl p(kRunNoAxes, 6, 0);
    p.setCacheSize(100);
    GyroProcessImpl::TargetTimes times;
    for (size_t i = 0; i < c.rolls.size(); ++i) {
      p.SurePushGLMatrix(Eigen::Quaterniond(Eigen::AngleAxisd(-c.rolls[i], Eigen::Vector3d::UnitX())), 0.01 * i);
      times.push_back(0.01 * i);
    }
    GyroProcessImpl::TargetTimes angles;
    ASSERT_EQ(p.CalcRollAngle(times, angles), 0);
    ASSERT_EQ(angles.size(), c.rolls.size());
    double mu = 0.0;
    for (double v : c.unwrapped) mu += v / static_cast<double>(c.unwrapped.size());
    for (size_t i = 0; i < angles.size(); ++i) EXPECT_NEAR(angles[i], c.unwrapped[i] - mu, 1e-6) << i;
  }
}

// Five passes of the three-point mean over one point per 0.1 s (50
// samples at the default 2 ms), then linear interpolation back: a lone
// middle point of 81 becomes 81 / 3^5 = 1/3, half of it halfway to either
// neighbour, and the tail copies the last interpolated sample.
TEST(GyroRun, SmoothGravitiesOfALonePoint) {
  GyroProcessImpl p(kRunNoAxes, 6, 0);
  GyroProcessImpl::Vector3fVector v(150, Eigen::Vector3f::Zero());
  v[50] = Eigen::Vector3f(81, 0, 0);
  v[20] = Eigen::Vector3f(7, 7, 7);  // not on the decimation grid: ignored
  p.SmoothGravities(v);
  EXPECT_NEAR(v[50].x(), 1.0f / 3, 1e-6f);
  EXPECT_NEAR(v[25].x(), 1.0f / 6, 1e-6f);
  EXPECT_NEAR(v[75].x(), 1.0f / 6, 1e-6f);
  EXPECT_NEAR(v[0].x(), 0.0f, 1e-7f);
  EXPECT_NEAR(v[20].y(), 0.0f, 1e-7f);
  for (size_t j = 99; j < v.size(); ++j) EXPECT_NEAR(v[j].x(), (1.0f / 3) * (1.0f / 50), 1e-6f) << j;
}

// The block length is worked in single precision too: at an interval of
// 0.0019801980815827847 s (a float) 0.1 / dt + 0.5 is 50.99999... in double
// but 51 in float, so the grid has a point every 51 samples.
TEST(GyroRun, SmoothGravitiesBlockLengthInSinglePrecision) {
  GyroProcessImpl p(kRunNoAxes, 6, 0);
  p.sampleInterval = 0.0019801980815827847;
  ASSERT_EQ(std::floor(0.1f / static_cast<float>(p.sampleInterval) + 0.5f), 51.0f);
  ASSERT_EQ(std::floor(0.1 / p.sampleInterval + 0.5), 50.0);
  GyroProcessImpl::Vector3fVector v(204, Eigen::Vector3f::Zero());
  v[51] = Eigen::Vector3f(81, 0, 0);
  p.SmoothGravities(v);
  // Four grid points (0, 51, 102, 153): the two inner ones share 81 over
  // five passes, 27, 18, 12, 8 and 16/3 each. On a grid of 50 sample 51
  // lies between two zeros.
  EXPECT_NEAR(v[51].x(), 16.0f / 3, 1e-5f);
  EXPECT_NEAR(v[102].x(), 16.0f / 3, 1e-5f);
}

// The spectrum's peak is sought below the Nyquist bin: a strong
// alternation at the Nyquist frequency over a weaker bin-1 cosine gives
// bin 1, amplitude half the cosine's; a length of 8 stands for 2 ms.
TEST(GyroRun, SpectrumPeakBelowTheNyquistBin) {
  GyroProcessImpl p(kRunNoAxes, 6, 0);
  p.runSpectrumLength = 8;
  for (int k = 0; k < 8; ++k) p.runVerticalAccel.push_back((k % 2 ? -1.0 : 1.0) + 0.1 * std::cos(2 * M_PI * k / 8));
  double f = 0, a = 0;
  ASSERT_TRUE(p.GetAccelFreq(f, a));
  EXPECT_NEAR(f, 1 / (0.002 * 8), 1e-9);
  EXPECT_NEAR(a, 0.05, 1e-12);
}

// Equal peaks go to the lowest bin: +1 at sample 0 and -1 at sample N/2
// have the transform 1 - (-1)^k, 2 on every odd bin and 0 on the even
// ones, each exactly, so bin 1 is the peak.
TEST(GyroRun, SpectrumPeakTiesGoToTheLowestBin) {
  GyroProcessImpl p(kRunNoAxes, 6, 0);
  for (int k = 0; k < 2048; ++k) p.runVerticalAccel.push_back(k == 0 ? 1.0 : k == 1024 ? -1.0 : 0.0);
  double f = 0, a = 0;
  ASSERT_TRUE(p.GetAccelFreq(f, a));
  EXPECT_DOUBLE_EQ(f, 1.0 / (0.002 * 2048));
  EXPECT_DOUBLE_EQ(a, 2.0 / 2048);
}

// The peak is sought over every bin below N/2: a pure cosine on bin 800 of
// 2048 (above N/3) is found there, at half its amplitude.
TEST(GyroRun, SpectrumPeakHighInTheBand) {
  GyroProcessImpl p(kRunNoAxes, 6, 0);
  for (int k = 0; k < 2048; ++k) p.runVerticalAccel.push_back(0.3 * std::cos(2 * M_PI * 800.0 * k / 2048));
  double f = 0, a = 0;
  ASSERT_TRUE(p.GetAccelFreq(f, a));
  EXPECT_NEAR(f, 800.0 / (0.002 * 2048), 1e-9);
  EXPECT_NEAR(a, 0.15, 1e-9);
}

TEST(GyroRun, SmoothGravitiesKeepsAConstantAndShortInput) {
  GyroProcessImpl p(kRunNoAxes, 6, 0);
  GyroProcessImpl::Vector3fVector v(1000, Eigen::Vector3f(0, 0, -1));
  v[500] = Eigen::Vector3f(0, 0, -1);
  p.SmoothGravities(v);
  for (const auto& x : v) EXPECT_LT((x - Eigen::Vector3f(0, 0, -1)).norm(), 1e-5f);
  GyroProcessImpl::Vector3fVector shortOne(99, Eigen::Vector3f(1, 2, 3));
  shortOne[10] = Eigen::Vector3f(5, 5, 5);
  p.SmoothGravities(shortOne);
  EXPECT_EQ(shortOne[10], Eigen::Vector3f(5, 5, 5));
}

}  // namespace
