// Clip selection and the orientation-state exchange of the gyro processor
// through libcamfx's exports.
#include "ahrs/GyroStabilizer.h"
#include "ahrs/GyroStabilizerImpl.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "python_oracle.h"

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

// The one-shot form's two bounds: 5000 samples over a history of exactly
// 5000 timestamps are enough (the clips are replaced, by none for a steady
// recording); one sample or one timestamp fewer is refused with the clips
// left as they were.
TEST(GyroClips, FiveThousandSamplesAndTimestampsAreEnough) {
  ClipSamples steady = SwingingRecording(5000);
  for (auto& x : steady) x.acc = Eigen::Vector3d(0, 0, -1);
  const struct {
    size_t samples, history;
    int want;
  } cases[] = {{5000, 5000, 0}, {4999, 5000, -1}, {5000, 4999, -2}};
  for (const auto& c : cases) {
    ClipProcessor p(kClipNoAxes, 6, 0);
    LevelHistory(p, ClipSamples(steady.begin(), steady.begin() + static_cast<long>(c.history)));
    ASSERT_EQ(p.timestamps.size(), c.history);
    ClipProcessor::Clips clips(2, Eigen::Vector2d(-1, -1));
    EXPECT_EQ(p.ImuSelectClips(ClipSamples(steady.begin(), steady.begin() + static_cast<long>(c.samples)), clips),
              c.want)
        << c.samples << " samples, " << c.history << " timestamps";
    EXPECT_EQ(clips.size(), c.want == 0 ? 0u : 2u) << c.samples << " samples, " << c.history << " timestamps";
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

// The fed window means are plain means of 2001 vertical values: on a
// ramp each equals the value at its window's centre, and the first 1001
// positions all carry the first window's mean.
TEST(GyroClips, FedMeansAreMeansOfTheirWindow) {
  constexpr size_t n = 2600;
  ClipSamples ramp(n);
  for (size_t i = 0; i < n; ++i) {
    ramp[i].timestamp = 0.002 * i;
    ramp[i].acc = Eigen::Vector3d(0, 0, -(1.0 + 0.001 * i));
  }
  ClipProcessor p(kClipNoAxes, 6, 0);
  LevelHistory(p, ramp);
  ASSERT_EQ(p.ImuSelectClipsSetSize(5000), 0);
  ASSERT_EQ(p.ImuSelectClipsFeed(ramp), 0);
  ASSERT_EQ(p.clipMeans.size(), n - 1000);
  for (size_t k = 0; k < p.clipMeans.size(); ++k) {
    const size_t centre = std::max<size_t>(k, 1000);
    ASSERT_NEAR(p.clipMeans[k], 1.0 + 0.001 * centre, 1e-9) << k;
    ASSERT_NEAR(p.clipTimes[k], 0.002 * k + 0.001, 1e-12) << k;
  }
}

// The run scan at its edges, on window means set directly: level (1) with
// blocks of means at 2 (or `spike`) whose score windows mark the stretch
// [p - 1000, p + b + 1000) of a block [p, p + b). A run of 2100 marked
// positions is too short and one of 2101 is a clip; a gap of 1499 unmarked
// positions joins two runs and one of 1500 parts them; a run still open at
// the end is not reported, and a second commit, whose 1000 further
// positions move the last score window off the block, closes it; the
// threshold is the one set when committing. Each commit is held to a
// numpy transcription of the selection, and the cases with a clear answer
// to their (start, end) positions.
TEST(GyroClips, CommitsRunEdgesAgainstTheNumpySelection) {
  using Blocks = std::vector<std::pair<int, int>>;
  using Spans = std::vector<std::pair<int, int>>;
  struct Case {
    const char* what;
    Blocks blocks;
    double spike;
    std::vector<int> levels;               // one commit per level, in order
    std::vector<std::vector<std::pair<int, int>>> want;  // per commit; empty: judged by the oracle only
  } cases[] = {
      {"run of 2100", {{4000, 100}}, 2.0, {0}, {Spans{}}},
      {"run of 2101", {{4000, 101}}, 2.0, {0}, {Spans{{3000, 5101}}}},
      {"gap of 1499", {{4000, 101}, {4000 + 101 + 2000 + 1499, 101}}, 2.0, {0}, {Spans{{3000, 8701}}}},
      {"gap of 1500", {{4000, 101}, {4000 + 101 + 2000 + 1500, 101}}, 2.0, {0}, {Spans{{3000, 5101}, {6601, 8702}}}},
      {"a short run ending before position 1500, a gap of 1599", {{100, 101}, {3800, 101}}, 2.0, {0}, {Spans{{2800, 4901}}}},
      {"open at the end, closed by a second commit", {{11000, 101}}, 2.0, {0, 0}, {}},
      {"threshold of the commit", {{4000, 400}}, 1.12, {2, 1, 0}, {}},
  };
  constexpr int n = 12000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<double> means(n, 1.0), times(n);
    for (const auto& b : c.blocks)
      for (int k = b.first; k < b.first + b.second; ++k) means[k] = c.spike;
    for (int j = 0; j < n; ++j) times[j] = 0.002 * j + 0.001;
    ClipProcessor p(kClipNoAxes, 6, 0);
    ASSERT_EQ(p.ImuSelectClipsSetSize(n), 0);
    p.clipMeans.assign(means.begin(), means.end());
    p.clipTimes.assign(times.begin(), times.end());
    nlohmann::json thresholds = nlohmann::json::array();
    std::vector<ClipProcessor::Clips> got;
    for (int level : c.levels) {
      p.setImuSelectClipsThres(static_cast<crv::Stabilizer::ImuSelectClipsLevel>(level));
      thresholds.push_back(p.clipThreshold);
      ClipProcessor::Clips clips(2, Eigen::Vector2d(-1, -1));
      ASSERT_EQ(p.ImuSelectClipsCommit(clips), 0);
      got.push_back(clips);
    }
    EXPECT_EQ(p.clipTimes.size(), static_cast<size_t>(n + 1000 * c.levels.size()));
    const nlohmann::json ref =
        RunPythonOracle("imu_oracle.py", nlohmann::json::array({{{"kind", "clips"},
                                                                 {"means", means},
                                                                 {"times", times},
                                                                 {"thresholds", thresholds}}}))[0]["clips"];
    ASSERT_EQ(ref.size(), got.size());
    for (size_t k = 0; k < got.size(); ++k) {
      ASSERT_EQ(got[k].size(), ref[k].size()) << "commit " << k;
      for (size_t i = 0; i < got[k].size(); ++i) {
        EXPECT_NEAR(got[k][i].x(), ref[k][i][0].get<double>(), 1e-9) << "commit " << k << " clip " << i;
        EXPECT_NEAR(got[k][i].y(), ref[k][i][1].get<double>(), 1e-9) << "commit " << k << " clip " << i;
      }
      if (k < c.want.size()) {
        ASSERT_EQ(got[k].size(), c.want[k].size()) << "commit " << k;
        for (size_t i = 0; i < got[k].size(); ++i) {
          EXPECT_NEAR(got[k][i].x(), times[c.want[k][i].first], 1e-9);
          EXPECT_NEAR(got[k][i].y(), times[c.want[k][i].second], 1e-9);
        }
      }
    }
    if (std::string(c.what).rfind("open", 0) == 0) {
      // Open at the first commit, a clip at the second.
      EXPECT_TRUE(got[0].empty());
      EXPECT_EQ(got[1].size(), 1u);
    }
    if (std::string(c.what).rfind("threshold", 0) == 0) {
      // The highest threshold marks too little for a clip, the lowest
      // enough, with the same means.
      EXPECT_TRUE(got[0].empty());
      EXPECT_TRUE(got[1].empty());
      EXPECT_EQ(got[2].size(), 1u);
    }
  }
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
