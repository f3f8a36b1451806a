// Clip selection and the orientation-state exchange of the gyro processor
// through libcamfx's exports.
#include "ahrs/GyroStabilizer.h"
#include "ahrs/GyroStabilizerImpl.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using ClipProcessor = crv::Stabilizer::GyroProcessImpl;
using ClipSamples = crv::Stabilizer::GyroDataVector;
constexpr int kClipNoAxes = 200;

// A level camera at 500 Hz whose vertical acceleration jumps between two
// levels every 4 s from 8 s to 24 s and is steady elsewhere.
ClipSamples SwingingRecording(size_t n) {
  ClipSamples s(n);
  for (size_t i = 0; i < n; ++i) {
    s[i].timestamp = 0.002 * i;
    const double swing =
        (i >= 4000 && i < 12000) ? (std::sin(2 * M_PI * (i - 4000.0) / 4000.0) >= 0 ? 0.3 : -0.3) : 0.0;
    s[i].acc = Eigen::Vector3d(0, 0, -(1.0 + swing));
  }
  return s;
}

void LevelHistory(ClipProcessor& p, const ClipSamples& s) {
  p.setCacheSize(static_cast<int>(s.size()) + 10);
  for (const auto& x : s) p.SurePushGLMatrix(Eigen::Quaterniond::Identity(), x.timestamp + 0.001);
}

TEST(GyroClips, ThresholdLevels) {
  ClipProcessor p(kClipNoAxes, 6, 0);
  const std::pair<int, double> cases[] = {{0, 0.015}, {1, 0.02}, {2, 0.03}, {7, 0.015}};
  for (const auto& c : cases) {
    EXPECT_EQ(p.setImuSelectClipsThres(static_cast<crv::Stabilizer::ImuSelectClipsLevel>(c.first)), 0);
    EXPECT_EQ(p.clipThreshold, c.second);
  }
}

// The swinging stretch is found by both forms alike; a steady recording
// gives no clip; the committed tail advances by 1 ms a step.
TEST(GyroClips, BothFormsFindTheUnevenStretch) {
  const ClipSamples rec = SwingingRecording(16000);
  ClipProcessor p(kClipNoAxes, 6, 0);
  ClipProcessor::Clips clips(3, Eigen::Vector2d(-1, -1));
  EXPECT_EQ(p.ImuSelectClips(ClipSamples(rec.begin(), rec.begin() + 4999), clips), -1);
  EXPECT_EQ(p.ImuSelectClips(rec, clips), -2);
  EXPECT_EQ(clips.size(), 3u);
  LevelHistory(p, rec);
  ASSERT_EQ(p.ImuSelectClips(rec, clips), 0);
  ASSERT_EQ(clips.size(), 1u);
  // Where a numpy transcription of the selection puts it: window means
  // 3012 and 12986, the feed times of samples 3013 and 12987.
  EXPECT_NEAR(clips[0].x(), 0.002 * 3013 + 0.001, 1e-9);
  EXPECT_NEAR(clips[0].y(), 0.002 * 12987 + 0.001, 1e-9);

  ClipProcessor::Clips fed;
  EXPECT_EQ(p.ImuSelectClipsSetSize(4999), -1);
  ASSERT_EQ(p.ImuSelectClipsSetSize(rec.size()), 0);
  EXPECT_EQ(p.ImuSelectClipsCommit(fed), -1);
  ASSERT_EQ(p.ImuSelectClipsFeed(ClipSamples(rec.begin(), rec.begin() + 2001)), 0);
  EXPECT_EQ(p.clipTimes.size(), 1001u);
  ASSERT_EQ(p.ImuSelectClipsFeed(ClipSamples(rec.begin() + 2001, rec.end())), 0);
  ASSERT_EQ(p.ImuSelectClipsCommit(fed), 0);
  ASSERT_EQ(p.clipTimes.size(), rec.size());
  // The last window's centre is sample n - 1001; the 1000 committed
  // entries after it advance by 1 ms each although the samples came 2 ms
  // apart.
  const size_t centre = rec.size() - 1001;
  const double centreTime = rec[centre].timestamp + 0.001;
  EXPECT_NEAR(p.clipTimes[rec.size() - 1001], centreTime, 1e-12);
  for (size_t k = 1; k <= 1000; ++k) {
    ASSERT_NEAR(p.clipTimes[rec.size() - 1001 + k], centreTime + 0.001 * k, 1e-9) << k;
    ASSERT_EQ(p.clipMeans[rec.size() - 1001 + k], p.clipMeans[rec.size() - 1001]) << k;
  }
  ASSERT_EQ(fed.size(), clips.size());
  EXPECT_NEAR(fed[0].x(), clips[0].x(), 0.05);
  EXPECT_NEAR(fed[0].y(), clips[0].y(), 0.05);

  ClipSamples steady = rec;
  for (auto& x : steady) x.acc = Eigen::Vector3d(0, 0, -1);
  ASSERT_EQ(p.ImuSelectClips(steady, clips), 0);
  EXPECT_TRUE(clips.empty());
}

TEST(GyroClips, AhrsStateMovesToAnotherStabiliser) {
  crv::Stabilizer::GyroStabilizer a(kClipNoAxes, 6, 0), b(kClipNoAxes, 6, 0);
  crv::DoubleDeque ts;
  crv::QuaternionDeque qs;
  Eigen::Quaterniond mean(0, 1, 0, 0);
  ASSERT_TRUE(a.getAhrsData(ts, qs, mean));
  EXPECT_EQ(ts.size(), 0u);
  EXPECT_TRUE(mean.isApprox(Eigen::Quaterniond::Identity()));
  for (int i = 0; i < 5; ++i) {
    ts.push_back(0.1 * i);
    qs.push_back(Eigen::Quaterniond(Eigen::AngleAxisd(0.2 * i, Eigen::Vector3d::UnitZ())));
  }
  const Eigen::Quaterniond m(Eigen::AngleAxisd(0.4, Eigen::Vector3d::UnitZ()));
  ASSERT_TRUE(a.setAhrsData(ts, qs, m));
  crv::DoubleDeque ts2;
  crv::QuaternionDeque qs2;
  Eigen::Quaterniond m2;
  ASSERT_TRUE(a.getAhrsData(ts2, qs2, m2));
  ASSERT_TRUE(b.setAhrsData(ts2, qs2, m2));
  ASSERT_EQ(b.GetAllTimestamps().size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(b.GetAllTimestamps()[i], 0.1 * i);
    EXPECT_TRUE(b.GetAllRotations()[i].isApprox(qs[i]));
  }
  EXPECT_TRUE(b.getMeanRotationQuaternion().isApprox(m));
}

}  // namespace
