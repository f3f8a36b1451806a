// The cleaning of a recorded inertial sequence: block means, the removal of
// saturated samples with the choice of the longest run without a time gap,
// and the offsets read from stuck readings.
#include "common/Utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using GyroDataVector = crv::GyroDataList;
using Eigen::Vector3d;

// Each sample carries its index on a different axis per sensor, so a mean over a block of samples
// can be read back as a mean index and a mix-up of sensors shows.
GyroDataVector TimedSamples(const std::vector<double>& times) {
  GyroDataVector s(times.size());
  for (size_t i = 0; i < times.size(); ++i) {
    s[i].timestamp = times[i];
    s[i].gyro = Vector3d(double(i), 0, 0);
    s[i].acc = Vector3d(0, double(i), 0);
    s[i].mag = Vector3d(0, 0, double(i));
  }
  return s;
}

// The expected count is (n - 1) / factor in whole numbers: 10 samples by 3 give 3 blocks but 9
// give 2, so a block that ends on the very last sample is not produced.
TEST(GyroDataTools, DownSamplingKeepsWholeBlocks) {
  struct Case {
    size_t n;
    int factor;
    size_t blocks;
  } cases[] = {{10, 3, 3}, {9, 3, 2}, {7, 1, 6}, {7, 7, 0}};
  for (const Case& c : cases) {
    std::vector<double> t;
    for (size_t i = 0; i < c.n; ++i) t.push_back(0.01 * i);
    GyroDataVector s = TimedSamples(t);
    crv::DownSamplingGyroDatas(s, c.factor);
    ASSERT_EQ(s.size(), c.blocks) << c.n;
    for (size_t k = 0; k < s.size(); ++k) {
      // Mean index of block k: for k = 1 and factor 3 it is 3 + 1 = 4, the mean of 3, 4 and 5.
      const double mid = k * c.factor + (c.factor - 1) / 2.0;
      EXPECT_NEAR(s[k].gyro.x(), mid, 1e-12);
      EXPECT_NEAR(s[k].acc.y(), mid, 1e-12);
      EXPECT_NEAR(s[k].mag.z(), mid, 1e-12);
      EXPECT_NEAR(s[k].timestamp, 0.01 * mid, 1e-12);
    }
  }
}

// Steps of 0.1 s stay in one run while 0.47 s parts them. Of two runs of six the earlier is kept,
// and samples that are all isolated leave nothing.
TEST(GyroDataTools, FilterInvalidKeepsTheLongestRun) {
  struct Case {
    std::vector<double> times;
    std::vector<double> kept;
  } cases[] = {
      {{0, 0.01, 0.02, 0.5, 0.51, 0.52, 0.53, 1.0}, {0.5, 0.51, 0.52, 0.53}},
      {{0, 0.05, 0.1, 0.15, 0.2, 0.25, 1.0, 1.05, 1.1, 1.15, 1.2, 1.25}, {0, 0.05, 0.1, 0.15, 0.2, 0.25}},
      {{0, 0.5, 1.0}, {}},
      {{0, 0.1, 0.2}, {0, 0.1, 0.2}},
  };
  for (const Case& c : cases) {
    GyroDataVector s = TimedSamples(c.times);
    for (auto& x : s) x.gyro = Vector3d(0.1, 0, 0);
    crv::FilterInvalidGyroDatas(s, Vector3d::Zero(), Vector3d::Zero(), 0.1);
    ASSERT_EQ(s.size(), c.kept.size());
    for (size_t i = 0; i < s.size(); ++i) EXPECT_EQ(s[i].timestamp, c.kept[i]);
  }
  GyroDataVector s = TimedSamples({0, 0.01, 0.02, 0.03});
  // The saturation limit lies between these two rates: the first is dropped, the second stays. The
  // NaN sample goes too, leaving times 0.01 and 0.03.
  s[0].gyro = Vector3d(34.90498709, 0, 0);
  s[1].gyro = Vector3d(34.904987, 0, 0);
  s[2].gyro = Vector3d(0, std::nan(""), 0);
  s[3].gyro = Vector3d(0, 0, -1);
  crv::FilterInvalidGyroDatas(s, Vector3d::Zero(), Vector3d::Zero(), 0.1);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].timestamp, 0.01);
  GyroDataVector b = TimedSamples({0, 0.01});
  // 34.0 alone is under the limit; the offset is added, not subtracted, and 34 + 1 = 35 exceeds
  // it.
  b[0].gyro = Vector3d(34.0, 0, 0);
  crv::FilterInvalidGyroDatas(b, Vector3d(1, 0, 0), Vector3d::Zero(), 0.1);
  EXPECT_EQ(b.size(), 1u);
}

// A stuck value counts from 17 repeats, not 16, and its offset is the signed distance to the range
// end: 34.9 - 33 = 1.9, or 8 - 7.5 = 0.5. A reading of 10, far from 34.9, gives none however long
// it repeats.
TEST(GyroDataTools, EstimateDriftFromStuckReadings) {
  struct Case {
    bool gyro;
    double value;
    size_t repeats;
    double offset;
  } cases[] = {{true, 33.0, 17, 1.9},  {true, 33.0, 16, 0.0}, {true, -33.0, 17, -1.9},
               {false, 7.5, 17, 0.5},  {false, -7.5, 17, -0.5}, {true, 10.0, 30, 0.0}};
  for (const Case& c : cases) {
    GyroDataVector s(c.repeats + 2);
    for (size_t i = 0; i < s.size(); ++i) {
      // The two end samples differ from the stuck value, so the run is exactly `repeats` long.
      const double v = (i == 0 || i + 1 == s.size()) ? 0.3 * (i + 1) : c.value;
      (c.gyro ? s[i].gyro : s[i].acc).x() = v;
    }
    // Nonzero starting values show that a result of zero was really written.
    Vector3d g(9, 9, 9), a(9, 9, 9);
    crv::EstimateDrift(s, g, a, 8.0, 34.9);
    EXPECT_NEAR((c.gyro ? g : a).x(), c.offset, 1e-12) << c.value << " " << c.repeats;
    EXPECT_EQ((c.gyro ? a : g).x(), 0.0);
  }
}

}  // namespace
