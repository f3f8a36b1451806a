// The box Kalman filter against OpenCV's KalmanFilter on the same model:
// identity motion, observation and process noise, measurement noise r.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <opencv2/video/tracking.hpp>
#include <random>
#include <vector>

#include "trackerv2/controller/longtermtracker/box_kalman_filter.h"

namespace {

cv::Mat BoxKfMeasurement(const cv::Rect2d& b) {
  return (cv::Mat_<double>(4, 1) << b.x + b.width / 2, b.y + b.height / 2, b.width * b.height, b.width / b.height);
}

cv::KalmanFilter BoxKfReference(float noise, const cv::Rect2d& first) {
  cv::KalmanFilter kf(4, 4, 0, CV_64F);
  cv::setIdentity(kf.transitionMatrix);
  cv::setIdentity(kf.measurementMatrix);
  cv::setIdentity(kf.processNoiseCov);
  cv::setIdentity(kf.measurementNoiseCov, cv::Scalar::all(noise));
  cv::setIdentity(kf.errorCovPost, cv::Scalar::all(1000));
  BoxKfMeasurement(first).copyTo(kf.statePost);
  return kf;
}

// A head box drifting and growing, measured with pixel noise.
std::vector<cv::Rect2d> BoxKfWalk(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> jitter(0.0, 2.0);
  std::vector<cv::Rect2d> out;
  for (int i = 0; i < n; ++i)
    out.emplace_back(300 + 3.0 * i + jitter(rng), 120 - 1.0 * i + jitter(rng), 60 + 0.4 * i + jitter(rng),
                     70 + 0.5 * i + jitter(rng));
  return out;
}

class BoxKalmanVsOpenCV : public ::testing::TestWithParam<float> {};

TEST_P(BoxKalmanVsOpenCV, StateFollowsOpenCVStepByStep) {
  const float noise = GetParam();
  const std::vector<cv::Rect2d> boxes = BoxKfWalk(60, 7);
  auto filter = std::make_shared<vxa::BoxKalmanFilter>(noise);
  std::shared_ptr<vxa::BoxSmoothFilter> smooth = filter;
  const cv::Rect2d first = smooth->Init(boxes[0]);
  EXPECT_NEAR(first.x, boxes[0].x, 1e-9);
  EXPECT_NEAR(first.y, boxes[0].y, 1e-9);
  EXPECT_NEAR(first.width, boxes[0].width, 1e-9);
  EXPECT_NEAR(first.height, boxes[0].height, 1e-9);

  cv::KalmanFilter kf = BoxKfReference(noise, boxes[0]);
  for (size_t i = 1; i < boxes.size(); ++i) {
    const cv::Rect2d out = smooth->Update(boxes[i]);
    kf.predict();
    const cv::Mat ref = kf.correct(BoxKfMeasurement(boxes[i]));
    for (int k = 0; k < 4; ++k) {
      const double e = ref.at<double>(k);
      ASSERT_NEAR(filter->filter().x[k], e, 1e-9 * std::max(1.0, std::fabs(e))) << "state " << k << " step " << i;
      for (int c = 0; c < 4; ++c) {
        const double p = kf.errorCovPost.at<double>(k, c);
        ASSERT_NEAR(filter->filter().P(k, c), p, 1e-9 * std::max(1.0, std::fabs(p))) << "P " << k << c << " step " << i;
      }
    }
    // The box handed back is the corrected state, not the measurement.
    const double area = ref.at<double>(2), aspect = ref.at<double>(3);
    EXPECT_NEAR(out.width * out.height, area, 1e-6 * area);
    EXPECT_NEAR(out.width / out.height, aspect, 1e-9);
    EXPECT_NEAR(out.x + out.width / 2, ref.at<double>(0), 1e-9);
  }
}

INSTANTIATE_TEST_SUITE_P(Noise, BoxKalmanVsOpenCV, ::testing::Values(0.1f, 1.0f, 25.0f));

TEST(BoxKalmanFilter, RepeatedBoxConverges) {
  vxa::BoxKalmanFilter f(0.1f);
  f.Init(cv::Rect2d(0, 0, 40, 40));
  const cv::Rect2d target(200, 100, 80, 120);
  cv::Rect2d out;
  for (int i = 0; i < 200; ++i) out = f.Update(target);
  EXPECT_NEAR(out.x, target.x, 1e-3);
  EXPECT_NEAR(out.y, target.y, 1e-3);
  EXPECT_NEAR(out.width, target.width, 1e-3);
  EXPECT_NEAR(out.height, target.height, 1e-3);
}

// Only boxes without a positive size are refused: one under a pixel is
// filtered like any other.
TEST(BoxKalmanFilter, SubpixelBoxesAreFiltered) {
  const cv::Rect2d tiny(3, 4, 0.5, 0.25);
  vxa::BoxKalmanFilter f(1.0f);
  const cv::Rect2d out = f.Init(tiny);
  EXPECT_NEAR(out.width, tiny.width, 1e-12);
  EXPECT_NEAR(out.height, tiny.height, 1e-12);
  const cv::Mat m = BoxKfMeasurement(tiny);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(f.filter().x[k], m.at<double>(k), 1e-12) << k;
}

TEST(BoxKalmanFilter, BoxesWithoutAreaLeaveTheFilterAlone) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const cv::Rect2d bad[] = {{10, 10, 0, 20}, {10, 10, 20, 0}, {10, 10, -5, 20}, {nan, 10, 20, 20}, {10, 10, 20, nan}};
  vxa::BoxKalmanFilter f(1.0f);
  const cv::Rect2d good(100, 50, 40, 60);
  f.Init(good);
  const cv::Vec4d before = f.filter().x;
  for (const cv::Rect2d& b : bad) {
    const cv::Rect2d out = f.Update(b);
    EXPECT_EQ(f.filter().x, before);
    EXPECT_NEAR(out.width, good.width, 1e-9);
    EXPECT_NEAR(out.height, good.height, 1e-9);
    f.Init(b);
    EXPECT_EQ(f.filter().x, before);
  }
  // Taken in, a box 0 high would put an infinite aspect into the state,
  // and every box after it would come out NaN; refused, the filter goes on
  // and settles on the boxes that follow.
  for (const cv::Rect2d& b : bad) {
    vxa::BoxKalmanFilter kept(1.0f);
    kept.Init(good);
    kept.Update(b);
    cv::Rect2d last;
    for (int i = 0; i < 100; ++i) last = kept.Update(good);
    EXPECT_NEAR(last.x, good.x, 1e-3) << b;
    EXPECT_NEAR(last.width, good.width, 1e-3) << b;
    EXPECT_NEAR(last.height, good.height, 1e-3) << b;
  }
  // A filter that never held a box starts on the first one it is given.
  vxa::BoxKalmanFilter fresh(1.0f);
  fresh.Init(cv::Rect2d(0, 0, 0, 0));
  const cv::Rect2d out = fresh.Update(good);
  EXPECT_NEAR(out.x, good.x, 1e-9);
  EXPECT_NEAR(out.width, good.width, 1e-9);
  EXPECT_TRUE(std::isfinite(fresh.Update(good).height));
  // A box whose area overflows leaves no area to rebuild a box from: the
  // next box starts the filter afresh.
  vxa::BoxKalmanFilter huge(1.0f);
  huge.Init(cv::Rect2d(0, 0, 1e200, 1e200));
  const cv::Rect2d after = huge.Update(good);
  EXPECT_NEAR(after.x, good.x, 1e-9);
  EXPECT_NEAR(after.width, good.width, 1e-9);
  EXPECT_NEAR(after.height, good.height, 1e-9);
}

}  // namespace
