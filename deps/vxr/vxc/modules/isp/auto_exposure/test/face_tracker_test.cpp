// The face box tracker: its assignment solver judged against scipy's
// linear_sum_assignment, its filter against OpenCV's cv::KalmanFilter, and
// whole tracks of boxes moved along known paths.
#include "kalman_filter.h"
#include "munkres.h"
#include "track.h"
#include "tracker.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/video/tracking.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using Box = cv::Rect_<int>;

nlohmann::json RunTrackerOracle(const std::string& name, const std::string& script) {
  const std::string base = testing::TempDir() + name + "_" + std::to_string(getpid());
  std::ofstream(base + ".py") << script;
  const std::string cmd = std::string(VEYRA_PYTHON " ") + base + ".py " + base + ".json";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  nlohmann::json out;
  std::ifstream in(base + ".json");
  if (in.good()) in >> out;
  std::remove((base + ".py").c_str());
  std::remove((base + ".json").c_str());
  return out;
}

// Cost matrices of several kinds with scipy's optimal assignment cost. The
// tracker's own costs (-IOU, 1 for no overlap) are among them.
const char* kAssignmentScript = R"PY(
import json, sys, numpy as np
from scipy.optimize import linear_sum_assignment
rng = np.random.default_rng(11)
cases = []
def add(kind, m):
    m = np.asarray(m, dtype=np.float32)
    big = np.where(np.isinf(m), 1e6, m).astype(np.float64)
    r, c = linear_sum_assignment(big)
    cases.append({'kind': kind, 'm': [[('inf' if np.isinf(v) else float(v)) for v in row] for row in m],
                  'cost': float(big[r, c].sum()), 'n': int(len(r))})
for k in range(12): add('uniform square', rng.uniform(0, 10, (5, 5)))
for k in range(8): add('wide', rng.uniform(0, 1, (3, 6)))
for k in range(8): add('tall', rng.uniform(0, 1, (6, 2)))
for k in range(10): add('integer ties', rng.integers(0, 3, (6, 6)))
for k in range(10):
    iou = rng.uniform(0, 1, (4, 5)) * (rng.uniform(0, 1, (4, 5)) < 0.5)
    add('tracker costs', np.where(iou != 0, -iou, 1.0))
for k in range(6):
    iou = rng.uniform(0, 1, (5, 3)) * (rng.uniform(0, 1, (5, 3)) < 0.4)
    add('tracker costs tall', np.where(iou != 0, -iou, 1.0))
for k in range(6): add('mixed sign', rng.uniform(-5, 5, (4, 4)))
add('all equal', np.full((4, 4), 3.0))
add('all zero', np.zeros((3, 5)))
add('single', [[-2.5]])
m = rng.uniform(0, 1, (4, 4)); m[0, :3] = np.inf; m[2, 1] = np.inf
add('infinite cells', m)
json.dump(cases, open(sys.argv[1], 'w'))
)PY";

vxc::Matrix<float> ToMatrix(const nlohmann::json& rows) {
  vxc::Matrix<float> m(rows.size(), rows[0].size());
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t c = 0; c < rows[r].size(); ++c)
      m(r, c) = rows[r][c].is_string() ? std::numeric_limits<float>::infinity() : rows[r][c].get<float>();
  return m;
}

TEST(Munkres, AssignmentCostMatchesScipyOnEveryKindOfMatrix) {
  const nlohmann::json cases = RunTrackerOracle("munkres_oracle", kAssignmentScript);
  ASSERT_TRUE(cases.is_array());
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    const vxc::Matrix<float> costs = ToMatrix(c["m"]);
    vxc::Matrix<float> solved = costs;
    vxc::Munkres<float>().solve(solved);
    ASSERT_EQ(solved.rows(), costs.rows());
    ASSERT_EQ(solved.columns(), costs.columns());
    double total = 0;
    size_t assigned = 0;
    std::vector<int> per_col(costs.columns(), 0);
    for (size_t r = 0; r < costs.rows(); ++r) {
      int per_row = 0;
      for (size_t col = 0; col < costs.columns(); ++col) {
        const float v = solved(r, col);
        ASSERT_TRUE(v == 0.0f || v == -1.0f) << c["kind"] << " cell " << v;
        if (v == 0.0f) {
          ++per_row;
          ++per_col[col];
          ++assigned;
          total += std::isinf(costs(r, col)) ? 1e6 : costs(r, col);
        }
      }
      EXPECT_LE(per_row, 1) << c["kind"];
    }
    for (int n : per_col) EXPECT_LE(n, 1) << c["kind"];
    EXPECT_EQ(assigned, c["n"].get<size_t>()) << c["kind"];
    EXPECT_NEAR(total, c["cost"].get<double>(), 1e-4) << c["kind"] << " " << c["m"].dump();
  }
}

// Runs f on its own thread and reports whether it ended within the time.
template <typename F>
bool EndsWithin(F f, std::chrono::seconds limit) {
  auto task = std::packaged_task<void()>(f);
  auto done = task.get_future();
  std::thread worker(std::move(task));
  const bool ended = done.wait_for(limit) == std::future_status::ready;
  if (ended) {
    worker.join();
    return true;
  }
  worker.detach();  // stuck for ever; the process ends with the test's failure
  return false;
}

TEST(Munkres, CostsWithoutAnyUsableCellStillEnd) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  vxc::Matrix<float> m(2, 2);
  for (size_t r = 0; r < 2; ++r)
    for (size_t c = 0; c < 2; ++c) m(r, c) = nan;
  ASSERT_TRUE(EndsWithin([&] { vxc::Munkres<float>().solve(m); }, std::chrono::seconds(20)));
  int assigned = 0;
  for (size_t r = 0; r < 2; ++r)
    for (size_t c = 0; c < 2; ++c) assigned += m(r, c) == 0.0f;
  EXPECT_EQ(assigned, 2);
}

TEST(Tracker, EmptyFaceBoxesNeitherHangNorPairWithEmptyTracks) {
  // A detector that reports empty boxes: the track started from one is
  // empty too, so the next frame compares two empty boxes.
  vxc::Tracker tracker;
  ASSERT_TRUE(EndsWithin(
      [&] {
        tracker.Run({Box(10, 10, 0, 0)});
        tracker.Run({Box(10, 10, 0, 0)});
        tracker.Run({Box(40, 40, 0, 5), Box(10, 10, 0, 0)});
      },
      std::chrono::seconds(20)));
  vxc::Track empty;
  empty.Init(Box(10, 10, 0, 0));
  EXPECT_EQ(vxc::Tracker::CalculateIou(Box(10, 10, 0, 0), empty), 0.0f);
  // No overlap is no pairing: every empty detection opened a track.
  EXPECT_EQ(tracker.GetTracks().size(), 4u);
}

TEST(KalmanFilter, TrackFilterFollowsOpenCvKalmanOnAMovingBox) {
  vxc::Track track;
  const Box start(100, 80, 60, 70);
  track.Init(start);

  // The constant-velocity model of a box: centre and size each advance by
  // their own velocity once a frame, and only the four positions are seen.
  cv::KalmanFilter cvkf(8, 4, 0, CV_64F);
  cvkf.transitionMatrix = cv::Mat::eye(8, 8, CV_64F);
  for (int i = 0; i < 4; ++i) cvkf.transitionMatrix.at<double>(i, i + 4) = 1.0;
  cvkf.measurementMatrix = cv::Mat::zeros(4, 8, CV_64F);
  for (int i = 0; i < 4; ++i) cvkf.measurementMatrix.at<double>(i, i) = 1.0;
  const double q[8] = {1, 1, 1, 1, 0.01, 0.01, 0.0001, 0.0001};
  cvkf.processNoiseCov = cv::Mat::zeros(8, 8, CV_64F);
  for (int i = 0; i < 8; ++i) cvkf.processNoiseCov.at<double>(i, i) = q[i];
  cvkf.errorCovPost = cv::Mat::eye(8, 8, CV_64F);
  cvkf.statePost = cv::Mat::zeros(8, 1, CV_64F);
  cvkf.statePost.at<double>(0) = 130;
  cvkf.statePost.at<double>(1) = 115;
  cvkf.statePost.at<double>(2) = 60;
  cvkf.statePost.at<double>(3) = 70;

  for (int k = 1; k <= 40; ++k) {
    // Every coordinate changes every frame: an innovation of exactly 0
    // makes an infinite noise entry, which OpenCV's general inverse cannot
    // take (that case has a test of its own below).
    const Box box(100 + 7 * k + (k % 3), 80 + static_cast<int>(std::lround(20 * std::sin(k * 0.3))) + 3 * (k % 2),
                  60 + k + 2 * (k % 2), 70 + 2 * k - (k % 3));
    track.Predict();
    cvkf.predict();
    track.Update(box);
    // The filter chose its measurement noise from its smoothed innovation;
    // the rest of the update is the standard one.
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) cvkf.measurementNoiseCov.at<double>(r, c) = track.filter_.measurement_noise_(r, c);
    cv::Mat z(4, 1, CV_64F);
    const Eigen::VectorXd obs = track.ConvertBboxToObservation(box);
    for (int i = 0; i < 4; ++i) z.at<double>(i) = obs(i);
    cvkf.correct(z);
    for (int i = 0; i < 8; ++i)
      ASSERT_NEAR(track.filter_.state_(i), cvkf.statePost.at<double>(i), 1e-6 * (1 + std::fabs(track.filter_.state_(i))))
          << "frame " << k << " state " << i;
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c)
        ASSERT_NEAR(track.filter_.covariance_(r, c), cvkf.errorCovPost.at<double>(r, c), 1e-6) << k;
    const Box est = track.GetStateAsBbox();
    EXPECT_LT(std::abs(est.x - box.x), 20) << k;
    EXPECT_LT(std::abs(est.y - box.y), 20) << k;
  }
}

TEST(KalmanFilter, NoiseComesFromTheSmoothedSizeAndInnovation) {
  vxc::Track track;
  track.Init(Box(0, 0, 40, 20));  // observation (20, 10, 40, 20)
  track.Predict();
  // Observation (28, 14, 48, 24): innovation (8, 4, 8, 4), smoothed from 0
  // to (4, 2, 4, 2); the smoothed size stays at the predicted (40, 20).
  track.Update(Box(4, 2, 48, 24));
  const Eigen::MatrixXd& R = track.filter_.measurement_noise_;
  EXPECT_DOUBLE_EQ(R(0, 0), 40.0 / 4);
  EXPECT_DOUBLE_EQ(R(1, 1), 20.0 / 2);
  EXPECT_DOUBLE_EQ(R(2, 2), 0.25 * 40 / 4);
  EXPECT_DOUBLE_EQ(R(3, 3), 0.5 * 20 / 2);
  // A filter that never saw a box takes the first innovation as it is.
  vxc::Track fresh;
  fresh.Predict();
  fresh.Update(Box(4, 2, 48, 24));  // predicted observation 0, innovation (28, 14, 48, 24)
  EXPECT_DOUBLE_EQ(fresh.filter_.measurement_noise_(0, 0), 0.0 / 28);
  EXPECT_EQ(fresh.filter_.observation_smooth_, Eigen::VectorXd::Zero(4));
}

// The smoothed observation restarts from the prediction only while its
// width or height is below one pixel: a width of exactly 1 is smoothed
// (0.3 of the prediction, 0.7 of the last value), 0.99 restarts.
TEST(KalmanFilter, SmoothedObservationRestartsBelowOnePixel) {
  for (double width : {1.0, 0.99}) {
    SCOPED_TRACE(width);
    vxc::KalmanFilter f(8, 4);
    f.observation_model_ = Eigen::MatrixXd::Zero(4, 8);
    for (int i = 0; i < 4; ++i) f.observation_model_(i, i) = 1.0;
    f.state_predict_ = Eigen::VectorXd::Zero(8);
    f.state_predict_.head(4) << 20, 20, 4, 8;
    Eigen::VectorXd last(4);
    last << 10, 10, width, 5;
    f.observation_smooth_ = last;
    Eigen::VectorXd z(4);
    z << 22, 21, 5, 9;
    f.Update(z);
    Eigen::VectorXd pred(4);
    pred << 20, 20, 4, 8;
    const Eigen::VectorXd want = width >= 1 ? Eigen::VectorXd(double(0.3f) * pred + double(0.7f) * last) : pred;
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(f.observation_smooth_(i), want(i), 1e-9) << i;
  }
}

TEST(KalmanFilter, ARepeatedBoxKeepsItsStateWithoutNotANumber) {
  vxc::Track track;
  const Box box(50, 60, 30, 40);
  track.Init(box);
  for (int k = 0; k < 5; ++k) {
    track.Predict();
    track.Update(box);
    for (int i = 0; i < 8; ++i) ASSERT_FALSE(std::isnan(track.filter_.state_(i))) << k;
    EXPECT_EQ(track.GetStateAsBbox(), box) << k;
  }
}

TEST(Track, StateToBoxClampsNegativeSizes) {
  vxc::Track track;
  Eigen::VectorXd s = Eigen::VectorXd::Zero(8);
  s << 100.7, 50.2, -12, 30.9, 0, 0, 0, 0;
  EXPECT_EQ(track.ConvertStateToBbox(s), Box(100, 35, 0, 30));
  s(2) = 1e12;  // beyond int: treated as the smallest int, hence 0
  EXPECT_EQ(track.ConvertStateToBbox(s).width, 0);
}

TEST(Tracker, AFaceMovedAlongAPathKeepsItsIdBesideASecondFace) {
  vxc::Tracker tracker;
  for (int k = 0; k < 60; ++k) {
    const Box moving(200 + 6 * k, 150 + static_cast<int>(std::lround(30 * std::sin(k * 0.2))), 80 + k / 3, 90 + k / 3);
    const Box still(900, 500, 70, 70);
    // The order of the detections changes from frame to frame.
    if (k % 2)
      tracker.Run({still, moving});
    else
      tracker.Run({moving, still});
    const auto tracks = tracker.GetTracks();
    ASSERT_EQ(tracks.size(), 2u) << k;
    ASSERT_TRUE(tracks.count(0) && tracks.count(1)) << k;
    const Box est = tracks.at(0).GetStateAsBbox();
    if (k > 3) {
      EXPECT_LT(std::abs(est.x - moving.x), 12) << k;
      EXPECT_LT(std::abs(est.y - moving.y), 12) << k;
    }
    EXPECT_NEAR(tracks.at(1).GetStateAsBbox().x, 900, 3) << k;
    for (const auto& [id, hit] : tracker.GetRecordID()) EXPECT_TRUE(hit) << id;
  }
}

TEST(Tracker, TheBetterOverlapKeepsTheTrackAndTheOtherOpensOne) {
  for (bool better_first : {true, false}) {
    vxc::Tracker tracker;
    tracker.Run({Box(0, 0, 100, 100)});
    // IOU 0.6 and 0.4 against the track's box (shifted along x).
    const Box six(25, 0, 100, 100);   // 75*100 / (20000 - 7500) = 0.6
    const Box four(0, 43, 100, 100);  // 57*100 / (20000 - 5700) = 0.3986
    if (better_first)
      tracker.Run({six, four});
    else
      tracker.Run({four, six});
    const auto tracks = tracker.GetTracks();
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks.at(0).hit_count_, 2u) << better_first;
    EXPECT_EQ(tracks.at(1).GetStateAsBbox(), four) << better_first;
  }
}

TEST(Tracker, UnmatchedTracksCoastTwentyFramesThenGoAndIdsRestartAfterClear) {
  vxc::Tracker tracker;
  tracker.Run({Box(0, 0, 50, 50), Box(300, 300, 50, 50)});
  EXPECT_EQ(tracker.GetRecordID(), (std::map<int, bool>{{0, true}, {1, true}}));
  for (int k = 1; k <= 20; ++k) {
    tracker.Run({Box(300, 300, 50, 50)});
    ASSERT_EQ(tracker.GetTracks().size(), 2u) << k;
    EXPECT_EQ(tracker.GetRecordID(), (std::map<int, bool>{{0, false}, {1, true}})) << k;
  }
  tracker.Run({});
  EXPECT_EQ(tracker.GetTracks().size(), 1u);  // track 0 missed its 21st frame
  EXPECT_EQ(tracker.GetRecordID(), (std::map<int, bool>{{1, false}}));
  // A face far from the last one (IOU 0) starts a track of its own, id 2.
  tracker.Run({Box(700, 0, 40, 40)});
  EXPECT_TRUE(tracker.GetTracks().count(2));
  tracker.ClearTracks();
  EXPECT_TRUE(tracker.GetTracks().empty());
  tracker.Run({Box(5, 5, 20, 20)});
  EXPECT_EQ(tracker.GetTracks().begin()->first, 0);
}

}  // namespace

namespace {

TEST(KalmanFilter, LogLikelihoodMatchesScipyMultivariateNormal) {
  const nlohmann::json ref = RunTrackerOracle("kf_loglik", R"PY(
import json, sys, numpy as np
from scipy.stats import multivariate_normal
rng = np.random.default_rng(5)
a = rng.normal(size=(4, 4)); S = a @ a.T + 4 * np.eye(4)
y = rng.normal(size=4) * 3
json.dump({'S': S.tolist(), 'y': y.tolist(), 'll': float(multivariate_normal(np.zeros(4), S).logpdf(y))},
          open(sys.argv[1], 'w'))
)PY");
  ASSERT_TRUE(ref.contains("ll"));
  Eigen::MatrixXd S(4, 4);
  Eigen::VectorXd y(4);
  for (int r = 0; r < 4; ++r) {
    y(r) = ref["y"][r];
    for (int c = 0; c < 4; ++c) S(r, c) = ref["S"][r][c];
  }
  const vxc::KalmanFilter kf(8, 4);
  EXPECT_NEAR(kf.CalculateLogLikelihood(y, S), ref["ll"].get<double>(), 1e-4);
  // A covariance that is not positive definite gives the floor value.
  EXPECT_EQ(kf.CalculateLogLikelihood(y, -S), -1e30f);
}

}  // namespace
