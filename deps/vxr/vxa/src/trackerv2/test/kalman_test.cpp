// The box Kalman filters against OpenCV's KalmanFilter run with the same
// matrices.

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <opencv2/video/tracking.hpp>
#include <random>

#include "trackerv2/box_kf_tracker_3d.h"
#include "trackerv2/box_kf_tracker_pnm.h"
#include "trackerv2/track_predictor_factory.h"
#include "trackerv2/zede_general_kal_flt.h"

namespace {

template <int M, int N>
cv::Mat ToMat(const cv::Matx<double, M, N>& m) {
  return cv::Mat(m, true);
}

template <int M, int N>
void ExpectNearMat(const cv::Matx<double, M, N>& ours, const cv::Mat& ref, double tol, const char* what, int step) {
  ASSERT_EQ(ref.rows, M);
  ASSERT_EQ(ref.cols, N);
  for (int r = 0; r < M; ++r)
    for (int c = 0; c < N; ++c) {
      const double e = ref.at<double>(r, c);
      EXPECT_NEAR(ours(r, c), e, tol * std::max(1.0, std::fabs(e))) << what << "(" << r << "," << c << ") step " << step;
    }
}

cv::Vec4d BoxState(const cv::Rect_<double>& b) {
  return {b.x + 0.5 * b.width, b.y + 0.5 * b.height, b.width * b.height, b.width / b.height};
}

// A box walking right and growing, measured with pixel noise.
std::vector<cv::Rect_<double>> NoisyWalk(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 1.5);
  std::vector<cv::Rect_<double>> out;
  for (int i = 0; i < n; ++i)
    out.emplace_back(100 + 6.0 * i + noise(rng), 80 + 2.0 * i + noise(rng), 40 + 0.5 * i + noise(rng),
                     80 + 1.0 * i + noise(rng));
  return out;
}

struct GeneralCase {
  const char* name;
  bool individual;
  float r[4];
};

class GeneralKalmanVsOpenCV : public ::testing::TestWithParam<GeneralCase> {};

TEST_P(GeneralKalmanVsOpenCV, StateCovarianceAndGainFollowOpenCV) {
  const GeneralCase& gc = GetParam();
  vxa::ZedeGeneralKalFlt f{};
  f.SetSystemDefaultParam(1);
  if (gc.individual) {
    f.SetIndividualParam(gc.r[0], gc.r[1], gc.r[2], gc.r[3]);
  } else {
    f.SetSystemDefaultParam(gc.r[0]);
  }
  const auto boxes = NoisyWalk(40, 7);
  const cv::Rect_<double> first = f.Init(boxes[0]);
  EXPECT_NEAR(first.x, boxes[0].x, 1e-9);
  EXPECT_NEAR(first.width, boxes[0].width, 1e-9);

  // OpenCV's filter with the constant-position model: identity
  // transition, measurement and process noise, the noise values given on
  // the diagonal of R.
  cv::KalmanFilter kf(4, 4, 0, CV_64F);
  kf.transitionMatrix = cv::Mat::eye(4, 4, CV_64F);
  kf.measurementMatrix = cv::Mat::eye(4, 4, CV_64F);
  kf.processNoiseCov = cv::Mat::eye(4, 4, CV_64F);
  const cv::Vec4d noise = gc.individual ? cv::Vec4d(gc.r[0], gc.r[1], gc.r[2], gc.r[3]) : cv::Vec4d::all(gc.r[0]);
  kf.measurementNoiseCov = cv::Mat(cv::Matx44d::diag(noise), true);
  kf.statePost = cv::Mat(BoxState(boxes[0]), true);
  kf.errorCovPost = cv::Mat::eye(4, 4, CV_64F) * 1000.0;

  for (size_t i = 1; i < boxes.size(); ++i) {
    const int step = static_cast<int>(i);
    f.Propagate();
    kf.predict();
    ExpectNearMat(cv::Matx<double, 4, 1>(f.x.val), kf.statePre, 1e-9, "x-", step);
    // Every third frame has no measurement, as for an unseen object.
    if (i % 3 == 0) {
      kf.statePost = kf.statePre.clone();
      kf.errorCovPost = kf.errorCovPre.clone();
      continue;
    }
    const cv::Rect_<double> out = f.Update(boxes[i]);
    kf.correct(cv::Mat(BoxState(boxes[i]), true));
    ExpectNearMat(cv::Matx<double, 4, 1>(f.x.val), kf.statePost, 1e-9, "x", step);
    ExpectNearMat(f.P, kf.errorCovPost, 1e-9, "P", step);
    ExpectNearMat(f.K, kf.gain, 1e-9, "K", step);
    const cv::Vec4d back = BoxState(out);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(back[k], f.x[k], 1e-6 * std::max(1.0, std::fabs(f.x[k])));
  }
}

INSTANTIATE_TEST_SUITE_P(Noise, GeneralKalmanVsOpenCV,
                         ::testing::Values(GeneralCase{"unit", false, {1, 0, 0, 0}},
                                           GeneralCase{"ten", false, {10, 0, 0, 0}},
                                           GeneralCase{"panoramic", true, {0.5f, 0.5f, 6, 6}}),
                         [](const ::testing::TestParamInfo<GeneralCase>& i) { return std::string(i.param.name); });

// The first steps of the defaults, worked by hand: a gain of 1001/1002
// moves the centre 4 pixels measured by 4 * 1001/1002; more measurement
// noise gives a smaller gain. Setting the noise again keeps the state and
// its covariance.
TEST(GeneralKalman, FirstStepsOfTheDefaults) {
  vxa::ZedeGeneralKalFlt f{};
  f.SetSystemDefaultParam(1);
  const cv::Rect_<double> start = f.Init(cv::Rect_<double>(10, 20, 40, 20));
  EXPECT_EQ(f.x, cv::Vec4d(30, 30, 800, 2));
  EXPECT_NEAR(start.x, 10, 1e-12);
  EXPECT_NEAR(start.height, 20, 1e-12);
  f.Propagate();
  EXPECT_EQ(f.x, cv::Vec4d(30, 30, 800, 2));
  EXPECT_EQ(f.P, cv::Matx44d::eye() * 1001.0);
  f.SetSystemDefaultParam(1);
  EXPECT_EQ(f.P, cv::Matx44d::eye() * 1001.0);
  EXPECT_EQ(f.x, cv::Vec4d(30, 30, 800, 2));
  const cv::Rect_<double> out = f.Update(cv::Rect_<double>(14, 20, 40, 20));
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(f.K(r, c), r == c ? 1001.0 / 1002.0 : 0.0, 1e-12) << r << "," << c;
  }
  EXPECT_NEAR(f.x[0], 30 + 4 * 1001.0 / 1002.0, 1e-9);
  EXPECT_NEAR(f.P(0, 0), 1001.0 / 1002.0, 1e-9);
  EXPECT_NEAR(out.x, 10 + 4 * 1001.0 / 1002.0, 1e-9);
  EXPECT_NEAR(out.width, 40, 1e-9);
  EXPECT_NEAR(out.height, 20, 1e-9);

  vxa::ZedeGeneralKalFlt noisy{};
  noisy.SetSystemDefaultParam(1);
  noisy.SetSystemDefaultParam(10);
  noisy.Init(cv::Rect_<double>(10, 20, 40, 20));
  noisy.Propagate();
  noisy.Update(cv::Rect_<double>(14, 20, 40, 20));
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(noisy.K(r, c), r == c ? 1001.0 / 1011.0 : 0.0, 1e-12) << r << "," << c;
  }
}

// The filter is general: full transition, measurement and noise matrices
// (a drifting, coupled model) give OpenCV's states, covariances and gains.
TEST(GeneralKalman, FullMatricesFollowOpenCV) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-0.2, 0.2);
  cv::Matx44d f_m = cv::Matx44d::eye(), h_m = cv::Matx44d::eye(), a, b;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      f_m(r, c) += u(rng);
      h_m(r, c) += u(rng);
      a(r, c) = u(rng) * 5;
      b(r, c) = u(rng) * 5;
    }
  }
  vxa::ZedeGeneralKalFlt f{};
  f.F = f_m;
  f.H = h_m;
  f.Q = a * a.t() + cv::Matx44d::eye();
  f.R = b * b.t() + cv::Matx44d::eye() * 2.0;
  f.Init(cv::Rect_<double>(100, 80, 40, 80));
  f.P = a.t() * a + cv::Matx44d::eye() * 50.0;

  cv::KalmanFilter kf(4, 4, 0, CV_64F);
  kf.transitionMatrix = ToMat(f_m);
  kf.measurementMatrix = ToMat(h_m);
  kf.processNoiseCov = ToMat(f.Q);
  kf.measurementNoiseCov = ToMat(f.R);
  kf.statePost = ToMat(f.x);
  kf.errorCovPost = ToMat(f.P);
  const auto boxes = NoisyWalk(12, 3);
  for (size_t i = 1; i < boxes.size(); ++i) {
    const int step = static_cast<int>(i);
    f.Propagate();
    kf.predict();
    ExpectNearMat(f.P, kf.errorCovPre, 1e-9, "P-", step);
    f.Update(boxes[i]);
    kf.correct(cv::Mat(BoxState(boxes[i]), true));
    ExpectNearMat(cv::Matx<double, 4, 1>(f.x.val), kf.statePost, 1e-9, "x", step);
    ExpectNearMat(f.P, kf.errorCovPost, 1e-9, "P", step);
    ExpectNearMat(f.K, kf.gain, 1e-9, "K", step);
  }
}

TEST(GeneralKalman, SingularInnovationLeavesTheStateAlone) {
  vxa::ZedeGeneralKalFlt f{};
  f.SetSystemDefaultParam(0);  // R = 0 and, without Init, P = 0
  f.x = cv::Vec4d(30, 30, 800, 2);
  const cv::Rect_<double> out = f.Update(cv::Rect_<double>(14, 20, 40, 20));
  EXPECT_EQ(f.x, cv::Vec4d(30, 30, 800, 2));
  EXPECT_EQ(f.P, cv::Matx44d::zeros());
  EXPECT_NEAR(out.x, 10, 1e-12);
  EXPECT_NEAR(out.width, 40, 1e-12);
}

// The seven-state predictors: OpenCV's filter with the predictor's own
// matrices, read back after each step (the adaptive noise changes R).
void CompareWithOpenCV(vxa::BoxKFTrackerPNM& p, const std::vector<cv::Rect_<double>>& boxes) {
  const auto& f = p.filter();
  cv::KalmanFilter kf(7, 4, 0, CV_64F);
  kf.transitionMatrix = ToMat(f.F);
  kf.measurementMatrix = ToMat(f.H);
  kf.processNoiseCov = ToMat(f.Q);
  kf.statePost = ToMat(f.x);
  kf.errorCovPost = ToMat(f.P);
  for (size_t i = 1; i < boxes.size(); ++i) {
    const int step = static_cast<int>(i);
    p.Propagate();
    kf.predict();
    ExpectNearMat(f.x, kf.statePre, 1e-9, "x-", step);
    ExpectNearMat(f.P, kf.errorCovPre, 1e-9, "P-", step);
    if (i % 4 == 0) {
      kf.statePost = kf.statePre.clone();
      kf.errorCovPost = kf.errorCovPre.clone();
      continue;
    }
    p.Update(boxes[i]);
    kf.measurementNoiseCov = ToMat(f.R);
    kf.correct(cv::Mat(BoxState(boxes[i]), true));
    ExpectNearMat(f.x, kf.statePost, 1e-8, "x", step);
    ExpectNearMat(f.P, kf.errorCovPost, 1e-8, "P", step);
  }
}

TEST(PnmPredictor, FollowsOpenCVForEveryUnwrappedType) {
  for (int type : {vxa::TrackPredictorFactory::kPnm, vxa::TrackPredictorFactory::kPnmLowNoise,
                   vxa::TrackPredictorFactory::kPnmLowNoiseAdaptive, vxa::TrackPredictorFactory::kPnmLowNoiseScaled}) {
    SCOPED_TRACE(type);
    const auto boxes = NoisyWalk(30, static_cast<unsigned>(type));
    auto base = vxa::TrackPredictorFactory::Create(cv::Size(1920, 1080), boxes[0], type);
    auto* p = dynamic_cast<vxa::BoxKFTrackerPNM*>(base.get());
    ASSERT_NE(p, nullptr);
    CompareWithOpenCV(*p, boxes);
  }
}

// Adaptive measurement noise, worked by hand: the predicted state of a still
// box is the box itself (centre (120, 140), area 3200). A measurement at
// centre (130, 145) of area 4000 gives q = 125 and g = 0.25, so the centre
// noise is 0.02 * 125 * 0.25^4 and the area noise 2.5; a measurement of
// the predicted area makes both 0. The ratio noise stays 10.
TEST(PnmPredictor, AdaptiveNoiseFollowsTheMeasuredJump) {
  struct NoiseCase {
    cv::Rect_<double> measured;
    double centre, area;
  } cases[] = {
      {{110, 95, 40, 100}, 0.02 * 125 * 0.25 * 0.25 * 0.25 * 0.25, 2.5},
      {{104, 100, 40, 80}, 0.0, 0.0},
  };
  for (const NoiseCase& c : cases) {
    auto base = vxa::TrackPredictorFactory::Create(cv::Size(1920, 1080), cv::Rect_<double>(100, 100, 40, 80),
                                                   vxa::TrackPredictorFactory::kPnmLowNoiseAdaptive);
    auto* p = dynamic_cast<vxa::BoxKFTrackerPNM*>(base.get());
    ASSERT_NE(p, nullptr);
    p->Propagate();
    p->Update(c.measured);
    const cv::Matx44d& r = p->filter().R;
    EXPECT_NEAR(r(0, 0), c.centre, 1e-9);
    EXPECT_NEAR(r(1, 1), c.centre, 1e-9);
    EXPECT_NEAR(r(2, 2), c.area, 1e-6);
    EXPECT_EQ(r(3, 3), 10.0);
    EXPECT_EQ(r(0, 1), 0.0);
  }
}

// A correction that carries the centre across the seam is wrapped back: a
// box centred at column 995 of a 1000-pixel panorama, measured at column 5,
// moves by 10 * 10011 / 10021 (the centre's gain after one prediction) to
// column 4.99, not 1004.99.
TEST(PnmPredictor, ACorrectionAcrossTheSeamIsWrapped) {
  auto base = vxa::TrackPredictorFactory::Create(cv::Size(1000, 500), cv::Rect_<double>(975, 100, 40, 80),
                                                 vxa::TrackPredictorFactory::kPnmWrap);
  auto* p = dynamic_cast<vxa::BoxKFTrackerPNM*>(base.get());
  ASSERT_NE(p, nullptr);
  p->Propagate();
  const cv::Rect_<double> out = p->Update(cv::Rect_<double>(-15, 100, 40, 80));
  const double cx = 995 + 10 * 10011.0 / 10021.0 - 1000;
  EXPECT_NEAR(p->filter().x(0), cx, 1e-9);
  EXPECT_NEAR(out.x + out.width / 2, cx, 1e-9);
}

// Innovations of more than half the wrap width go the short way round the
// seam, in either direction; one of exactly half the width is left as it
// is. Every state is one predicted step after a start at rest, so the gain
// on the centre is 10011 / 10021.
TEST(PnmPredictor, InnovationsBeyondHalfTheWidthGoTheShortWay) {
  const double gain = 10011.0 / 10021.0;
  struct Case {
    const char* what;
    double from, to, centre;
  };
  const Case cases[] = {
      {"990 to the right across the seam", 5, 995, 5 - 10 * gain + 1000},
      {"990 to the left across the seam", 995, 5, 995 + 10 * gain - 1000},
      {"exactly half the width to the right", 100, 600, 100 + 500 * gain},
      {"exactly half the width to the left", 600, 100, 600 - 500 * gain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto base = vxa::TrackPredictorFactory::Create(cv::Size(1000, 500), cv::Rect_<double>(c.from - 20, 100, 40, 80),
                                                   vxa::TrackPredictorFactory::kPnmWrap);
    auto* p = dynamic_cast<vxa::BoxKFTrackerPNM*>(base.get());
    ASSERT_NE(p, nullptr);
    p->Propagate();
    const cv::Rect_<double> out = p->Update(cv::Rect_<double>(c.to - 20, 100, 40, 80));
    EXPECT_NEAR(p->filter().x(0), c.centre, 1e-9);
    EXPECT_NEAR(out.x + out.width / 2, c.centre, 1e-9);
  }
}

// A prediction that carries the centre past the seam comes back on the
// frame's other side.
TEST(PnmPredictor, APredictionPastTheSeamIsWrapped) {
  auto base = vxa::TrackPredictorFactory::Create(cv::Size(1000, 500), cv::Rect_<double>(940, 100, 40, 80),
                                                 vxa::TrackPredictorFactory::kPnmWrap);
  auto* p = dynamic_cast<vxa::BoxKFTrackerPNM*>(base.get());
  ASSERT_NE(p, nullptr);
  double centre = 960;
  bool crossed = false;
  for (int f = 0; f < 12; ++f) {
    const cv::Rect_<double> predicted = p->Propagate();
    const double cx = predicted.x + predicted.width / 2;
    EXPECT_GE(cx, 0.0) << f;
    EXPECT_LT(cx, 1000.0) << f;
    EXPECT_DOUBLE_EQ(p->filter().x(0), cx) << f;
    crossed = crossed || cx < 500;
    centre = std::fmod(centre + 10, 1000.0);
    p->Update(cv::Rect_<double>(centre - 20, 100, 40, 80));
  }
  EXPECT_TRUE(crossed);
}

// The area guard is strict: an area velocity that cancels the area exactly
// is kept and predicts an area of 0, one that overshoots by the least
// amount stops instead and keeps the area. The measured areas come from a
// search of the doubles around the root of s + K22 (z - s) + K62 (z - s),
// one predicted step after a start at rest, where only the area component
// of the gain is non-zero in those two rows.
TEST(PnmPredictor, AnAreaVelocityThatCancelsTheAreaExactlyIsKept) {
  bool found = false;
  for (double side = 20; side < 200 && !found; side += 1.25) {
    auto base = vxa::TrackPredictorFactory::Create(cv::Size(1920, 1080), cv::Rect_<double>(300, 200, side, side),
                                                   vxa::TrackPredictorFactory::kPnmLowNoise);
    auto* p = dynamic_cast<vxa::BoxKFTrackerPNM*>(base.get());
    ASSERT_NE(p, nullptr);
    p->Propagate();
    const auto& f = p->filter();
    const double s = f.x(2), S = f.P(2, 2) + f.R(2, 2);
    const double root = s - s / ((f.P(2, 2) + f.P(6, 2)) / S);
    double z = root;
    for (int k = 0; k < 64; ++k) z = std::nextafter(z, 0.0);
    for (int k = 0; k < 128 && !found; ++k, z = std::nextafter(z, s)) {
      // A box one pixel high: its area is its width, exactly.
      vxa::BoxKFTrackerPNM hit = *p;
      hit.Update(cv::Rect_<double>(300, 200, z, 1));
      if (hit.filter().x(2) + hit.filter().x(6) != 0.0) continue;
      found = true;
      SCOPED_TRACE(testing::Message() << "side " << side << " measured area " << z);
      ASSERT_GT(hit.filter().x(2), 0.0);
      const cv::Rect_<double> zero = hit.Propagate();
      EXPECT_EQ(hit.filter().x(2), 0.0);
      EXPECT_EQ(zero.width, 0.0);
      EXPECT_EQ(zero.height, 0.0);
      // The next smaller area that overshoots: the velocity stops, the area
      // stays.
      vxa::BoxKFTrackerPNM over = *p;
      double less = z;
      do {
        less = std::nextafter(less, 0.0);
        over = *p;
        over.Update(cv::Rect_<double>(300, 200, less, 1));
      } while (over.filter().x(2) + over.filter().x(6) == 0.0);
      ASSERT_LT(over.filter().x(2) + over.filter().x(6), 0.0);
      const double kept = over.filter().x(2);
      over.Propagate();
      EXPECT_EQ(over.filter().x(2), kept);
      EXPECT_EQ(over.filter().x(6), 0.0);
    }
  }
  EXPECT_TRUE(found) << "no measured area cancels the area exactly";
}

TEST(PnmPredictor, StateCovarianceIsSetPerBlock) {
  auto base = vxa::TrackPredictorFactory::Create(cv::Size(1000, 500), cv::Rect_<double>(100, 100, 40, 80),
                                                 vxa::TrackPredictorFactory::kPnm);
  auto* p = dynamic_cast<vxa::BoxKFTrackerPNM*>(base.get());
  ASSERT_NE(p, nullptr);
  p->SetStateCov(2.0f);
  for (int r = 0; r < 7; ++r) {
    for (int c = 0; c < 7; ++c) EXPECT_EQ(p->filter().P(r, c), r != c ? 0.0 : (r < 4 ? 2.0 : 2000.0)) << r << "," << c;
  }
}

TEST(PnmPredictor, ScaledTypeKeepsTheBoxOnTheFrame) {
  // A still box predicted over ten frames stays where it is; a centre gain
  // of 100 would have thrown it 1e20 pixels away.
  const cv::Rect_<double> box(900, 500, 60, 120);
  auto p = vxa::TrackPredictorFactory::Create(cv::Size(1920, 1080), box, vxa::TrackPredictorFactory::kPnmLowNoiseScaled);
  ASSERT_TRUE(p);
  cv::Rect_<double> out;
  for (int i = 0; i < 10; ++i) out = p->Propagate();
  EXPECT_NEAR(out.x, box.x, 1e-6);
  EXPECT_NEAR(out.y, box.y, 1e-6);
  EXPECT_NEAR(out.width, box.width, 1e-6);
}

TEST(PnmPredictor, WrappedCentreFollowsTheUnwrappedFilterAcrossTheSeam) {
  // A box crossing the right edge of a 1000-pixel panorama: the wrapped
  // filter must agree, modulo the width, with OpenCV's filter run on the
  // unwrapped columns.
  const int w = 1000;
  std::vector<cv::Rect_<double>> unwrapped;
  for (int i = 0; i < 25; ++i) unwrapped.emplace_back(900 + 9.0 * i, 300, 60, 100);
  auto base = vxa::TrackPredictorFactory::Create(cv::Size(w, 600), unwrapped[0], vxa::TrackPredictorFactory::kPnmWrap);
  auto* p = dynamic_cast<vxa::BoxKFTrackerPNM*>(base.get());
  ASSERT_NE(p, nullptr);
  const auto& f = p->filter();
  cv::KalmanFilter kf(7, 4, 0, CV_64F);
  kf.transitionMatrix = ToMat(f.F);
  kf.measurementMatrix = ToMat(f.H);
  kf.processNoiseCov = ToMat(f.Q);
  kf.measurementNoiseCov = ToMat(f.R);
  kf.statePost = ToMat(f.x);
  kf.errorCovPost = ToMat(f.P);
  for (size_t i = 1; i < unwrapped.size(); ++i) {
    p->Propagate();
    kf.predict();
    cv::Rect_<double> seen = unwrapped[i];
    seen.x = std::fmod(seen.x + seen.width / 2, w) - seen.width / 2;  // as the camera delivers it
    p->Update(seen);
    kf.correct(cv::Mat(BoxState(unwrapped[i]), true));
    const double expect = std::fmod(kf.statePost.at<double>(0), w);
    EXPECT_NEAR(f.x(0), expect, 1e-6) << "step " << i;
    EXPECT_GE(f.x(0), 0.0);
    EXPECT_LT(f.x(0), w);
    EXPECT_NEAR(f.x(4), kf.statePost.at<double>(4), 1e-6) << "step " << i;
  }
}

TEST(PnmPredictor, EdgeCases) {
  const cv::Size size(1000, 500);
  {
    // A centre beyond the right edge is stored wrapped; the returned box
    // moves by the width.
    auto p = vxa::TrackPredictorFactory::Create(size, cv::Rect_<double>(990, 100, 40, 20), 0);
    auto* pnm = dynamic_cast<vxa::BoxKFTrackerPNM*>(p.get());
    EXPECT_NEAR(pnm->filter().x(0), 10, 1e-9);
    const cv::Rect_<double> r = p->Reset(cv::Rect_<double>(990, 100, 40, 20));
    EXPECT_NEAR(r.x, -10, 1e-4);
  }
  {
    // Without wrapping the centre stays outside the frame.
    auto p = vxa::TrackPredictorFactory::Create(size, cv::Rect_<double>(990, 100, 40, 20), 2);
    EXPECT_NEAR(dynamic_cast<vxa::BoxKFTrackerPNM*>(p.get())->filter().x(0), 1010, 1e-9);
  }
  {
    // Adaptive noise with the predicted area measured again: the centre and
    // area noise vanish, the ratio noise stays.
    auto p = vxa::TrackPredictorFactory::Create(size, cv::Rect_<double>(100, 100, 40, 20), 5);
    auto* pnm = dynamic_cast<vxa::BoxKFTrackerPNM*>(p.get());
    p->Propagate();
    p->Update(cv::Rect_<double>(100, 100, 40, 20));
    EXPECT_EQ(pnm->filter().R(0, 0), 0.0);
    EXPECT_EQ(pnm->filter().R(2, 2), 0.0);
    EXPECT_EQ(pnm->filter().R(3, 3), 10.0);
  }
  {
    // Used before Reset: it starts itself and carries on.
    vxa::BoxKFTrackerPNM p(size, 0, false);
    p.SetSystemDefaultParam(false);
    const cv::Rect_<double> r = p.Update(cv::Rect_<double>(10, 20, 30, 40));
    EXPECT_TRUE(p.initialised());
    EXPECT_NEAR(r.x, 10, 1e-4);
    EXPECT_NEAR(r.height, 40, 1e-4);
  }
}

TEST(PredictorFactory, TypesWithoutPredictorGiveNone) {
  const cv::Size size(640, 480);
  const cv::Rect_<double> box(10, 10, 20, 40);
  for (int type : {-1, -2, 6, 8, 100}) EXPECT_FALSE(vxa::TrackPredictorFactory::Create(size, box, type)) << type;
  for (int type : {0, 2, 3, 4, 5, 7}) {
    auto p = vxa::TrackPredictorFactory::Create(size, box, type);
    ASSERT_TRUE(dynamic_cast<vxa::BoxKFTrackerPNM*>(p.get())) << type;
    EXPECT_TRUE(dynamic_cast<vxa::BoxKFTrackerPNM*>(p.get())->initialised());
  }
  EXPECT_TRUE(dynamic_cast<vxa::BoxKFTracker3D*>(vxa::TrackPredictorFactory::Create(size, box, 1).get()));
}

TEST(Box3DPredictor, FollowsOpenCVWhileVelocitiesStayBelowTheLimit) {
  // A person walking slowly round the camera: the velocity limit never
  // acts, so the filter is OpenCV's with the same matrices.
  const cv::Size size(3840, 1920);
  std::mt19937 rng(3);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<cv::Rect_<double>> boxes;
  for (int i = 0; i < 30; ++i) boxes.emplace_back(1000 + 4.0 * i + noise(rng), 700 + noise(rng), 120 + noise(rng), 400 + noise(rng));
  vxa::BoxKFTracker3D p(size);
  p.Reset(boxes[0]);
  const auto& f = p.filter();
  // The constant-velocity model written out here, not the filter's own matrices.
  cv::KalmanFilter kf(7, 4, 0, CV_64F);
  kf.transitionMatrix = cv::Mat::eye(7, 7, CV_64F);
  for (int k = 0; k < 3; ++k) kf.transitionMatrix.at<double>(k, k + 4) = 1;
  kf.measurementMatrix = cv::Mat::eye(4, 7, CV_64F);
  kf.processNoiseCov = cv::Mat::diag(cv::Mat(std::vector<double>{0.1, 0.1, 0.1, 0.1, 5, 5, 5}, true));
  kf.measurementNoiseCov = cv::Mat::diag(cv::Mat(std::vector<double>{10, 10, 10, 1}, true));
  const cv::Vec<double, 4> z0 = p.Obj2Observ(boxes[0]);
  kf.statePost = (cv::Mat_<double>(7, 1) << z0[0], z0[1], z0[2], z0[3], 0, 0, 0);
  kf.errorCovPost = cv::Mat::diag(cv::Mat(std::vector<double>{0.1, 0.1, 0.1, 0.1, 100, 100, 100}, true));
  for (size_t i = 1; i < boxes.size(); ++i) {
    const int step = static_cast<int>(i);
    p.Propagate();
    kf.predict();
    ExpectNearMat(f.x, kf.statePre, 1e-9, "x-", step);
    p.Update(boxes[i]);
    const cv::Vec<double, 4> z = p.Obj2Observ(boxes[i]);
    kf.correct(cv::Mat(z, true));
    ExpectNearMat(f.x, kf.statePost, 1e-9, "x", step);
    ExpectNearMat(f.P, kf.errorCovPost, 1e-9, "P", step);
    for (int k = 4; k < 7; ++k) ASSERT_LT(std::fabs(f.x(k)), 0.3) << "the limit would act";
  }
}

TEST(Box3DPredictor, RoundTripAndVelocityLimit) {
  const cv::Size size(3840, 1920);
  vxa::BoxKFTracker3D p(size);
  // A box inside the usable rows maps to a point and back to itself (up to
  // single precision).
  const cv::Rect_<double> box(1000, 700, 120, 400);
  const cv::Rect_<double> back = p.Observ2Box(p.Obj2Observ(box));
  EXPECT_NEAR(back.x, box.x, 0.05);
  EXPECT_NEAR(back.y, box.y, 0.05);
  EXPECT_NEAR(back.width, box.width, 0.05);
  EXPECT_NEAR(back.height, box.height, 0.05);
  // A box so tall that the object would stand nearer than the minimum
  // distance is held at that distance.
  const cv::Vec<double, 4> near = p.Obj2Observ(cv::Rect_<double>(1000, 195, 120, 1620));
  EXPECT_NEAR(std::hypot(near[0], near[1]), 0.3, 1e-6);

  p.Reset(box);
  for (int i = 0; i < 15; ++i) {
    p.Propagate();
    p.Update(cv::Rect_<double>(1000 + 400.0 * i, 700, 120, 400));
    for (int k = 4; k < 7; ++k) EXPECT_LE(std::fabs(p.filter().x(k)), 0.3 + 1e-12);
  }
}

// The 3-D geometry against its definition, worked in double precision with
// the single-precision roundings it names: rows cut to the usable band, the
// half width capped at 0.45 pi, the nearest distance, and boxes that reach
// across the seam coming back unwrapped.
TEST(Box3DPredictor, GeometryFollowsTheEquirectangularModel) {
  const cv::Size size(3840, 1920);
  const double pi = 3.14159265358979323846, wf = 3840, hf = 1920;
  const auto single = [](double v) { return static_cast<double>(static_cast<float>(v)); };
  const auto observe = [&](const cv::Rect_<double>& b) {
    const double y_top = 0.1 * hf, y_bottom = 0.95 * hf;
    double t = b.y > y_bottom ? y_bottom - 1 : b.y;
    if (y_top > t) t = y_top;
    double g = t + b.height > y_bottom ? y_bottom - t : b.height;
    if (t + g < y_top) g = y_top + 1 - t;
    const double lam_l = single(2 * pi * single(b.x) / wf), lam_r = single(2 * pi * single(b.x + b.width) / wf);
    const float c = static_cast<float>(b.x) + static_cast<float>(b.width) * 0.5f;
    const double lam_c = single(2 * pi * c / wf);
    const double phi_t = single(pi / 2 - pi * single(t) / hf), phi_b = single(pi / 2 - pi * single(t + g) / hf);
    const auto fold = [pi](double d) { return d < -pi ? d + 2 * pi : d > pi ? d - 2 * pi : d; };
    const double alpha = std::min({0.9 * pi / 2, std::fabs(fold(lam_r - lam_c)), std::fabs(fold(lam_l - lam_c))});
    double rho = 1.75 / (std::tan(phi_t) - std::tan(phi_b));
    if (rho < 0.3 || std::isnan(rho)) rho = 0.3;
    return cv::Vec<double, 4>(rho * std::cos(lam_c), rho * std::sin(lam_c),
                              rho * std::tan(std::atan((std::tan(phi_t) + std::tan(phi_b)) / 2)),
                              2 * rho * std::tan(alpha));
  };
  const auto box_of = [&](const cv::Vec<double, 4>& v) {
    const float x = static_cast<float>(v[0]), y = static_cast<float>(v[1]), z = static_cast<float>(v[2]);
    const float hh = static_cast<float>(1.75 * 0.5);
    double lam = std::atan2(y, x);
    if (lam < 0) lam = single(lam + 2 * pi);
    const double rho = std::sqrt(x * x + y * y);
    const double phi_t = single(std::atan2(static_cast<float>(z + hh), static_cast<float>(rho)));
    const double phi_b = single(std::atan2(static_cast<float>(z - hh), static_cast<float>(rho)));
    const double alpha = std::atan(0.5 * v[3] / rho);
    const double sx = (3840 / 2) / pi, sy = hf / pi;
    const double left = (lam - alpha) * sx, right = (lam + alpha) * sx;
    const double top = (pi / 2 - phi_t) * sy, bottom = (pi / 2 - phi_b) * sy;
    return cv::Rect_<double>(left, top, right - left, bottom - top);
  };
  struct Case {
    const char* name;
    cv::Rect_<double> box;
    // Whether the box comes back as given (inside the usable rows).
    bool round_trip;
  };
  const std::vector<Case> cases = {
      {"first quarter", {1000, 700, 120, 400}, true},
      {"past half a turn", {2500, 700, 120, 400}, true},
      {"last sixth of the turn", {3500, 700, 120, 400}, true},
      {"centred on the seam", {-60, 700, 120, 400}, true},
      {"reaching past the right edge", {3800, 700, 120, 400}, false},
      {"taller than the usable rows", {1000, 100, 120, 1800}, false},
      {"below the usable rows", {1000, 1850, 120, 50}, false},
      {"wider than 0.9 pi", {500, 700, 3000, 400}, false},
      {"nearer than the nearest distance", {1000, 195, 120, 1620}, false},
  };
  vxa::BoxKFTracker3D p(size);
  for (const Case& c : cases) {
    const cv::Vec<double, 4> want = observe(c.box);
    const cv::Vec<double, 4> got = p.Obj2Observ(c.box);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], want[k], 1e-6 * (1 + std::fabs(want[k]))) << c.name << " " << k;
    const cv::Rect_<double> back = p.Observ2Box(got), want_back = box_of(got);
    EXPECT_NEAR(back.x, want_back.x, 1e-3) << c.name;
    EXPECT_NEAR(back.y, want_back.y, 1e-3) << c.name;
    EXPECT_NEAR(back.width, want_back.width, 1e-3) << c.name;
    EXPECT_NEAR(back.height, want_back.height, 1e-3) << c.name;
    if (c.round_trip) {
      EXPECT_NEAR(back.x, c.box.x, 0.05) << c.name;
      EXPECT_NEAR(back.width, c.box.width, 0.05) << c.name;
      EXPECT_NEAR(back.height, c.box.height, 0.05) << c.name;
    }
  }
  // Unwrapped across the seam: centre past the right edge comes back left of 0.
  EXPECT_NEAR(p.Observ2Box(p.Obj2Observ({3800, 700, 120, 400})).x, -40, 0.05);
}

// What each predictor type is made of: the process noise of its noise flag,
// measurement noise 10, the constant-velocity transition, a centre column
// wrapped at the frame width for the wrapping types, and the first box.
// H = [I(4) | 0], and a filter that has not been corrected yet has a zero
// gain.
void ExpectObservesTheBoxAndHasNoGainYet(const vxa::BoxKalman7& f, int type) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 7; ++j) {
      EXPECT_EQ(f.H(i, j), i == j ? 1.0 : 0.0) << type << " H " << i << j;
      EXPECT_EQ(f.K(j, i), 0.0) << type << " K " << j << i;
    }
}

TEST(PredictorFactory, EachTypeGetsItsNoiseAndWrap) {
  const cv::Size size(640, 480);
  // Centre at column 650: past the frame's right edge by 10.
  const cv::Rect_<double> box(630, 100, 40, 80);
  struct Case {
    int type;
    bool low_noise;
    bool wraps;
  };
  for (const Case& c : {Case{0, false, true}, Case{2, false, false}, Case{3, true, true}, Case{4, true, false},
                        Case{5, true, false}, Case{7, true, false}}) {
    auto p = std::dynamic_pointer_cast<vxa::BoxKFTrackerPNM>(vxa::TrackPredictorFactory::Create(size, box, c.type));
    ASSERT_TRUE(p) << c.type;
    const auto& f = p->filter();
    const std::vector<double> q = c.low_noise ? std::vector<double>{1, 1, 1, 1, 0.01, 0.01, 0.0001}
                                              : std::vector<double>{1, 1, 1, 1, 1, 1, 0.01};
    for (int i = 0; i < 7; ++i)
      for (int j = 0; j < 7; ++j) {
        EXPECT_DOUBLE_EQ(f.Q(i, j), i == j ? q[static_cast<size_t>(i)] : 0.0) << c.type << " Q " << i << j;
        const double fij = i == j || (j == i + 4 && i < 3) ? 1.0 : 0.0;
        EXPECT_DOUBLE_EQ(f.F(i, j), fij) << c.type << " F " << i << j;
      }
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) EXPECT_DOUBLE_EQ(f.R(i, j), i == j ? 10.0 : 0.0) << c.type << " R " << i << j;
    EXPECT_DOUBLE_EQ(f.x(0), c.wraps ? 10.0 : 650.0) << c.type;
    EXPECT_DOUBLE_EQ(f.x(1), 140.0) << c.type;
    EXPECT_DOUBLE_EQ(f.x(2), 3200.0) << c.type;
    EXPECT_DOUBLE_EQ(f.x(3), 0.5) << c.type;
    ExpectObservesTheBoxAndHasNoGainYet(f, c.type);
  }
  // The 3-D filter: its own noise, the same measurement, no gain either.
  auto p3 = std::dynamic_pointer_cast<vxa::BoxKFTracker3D>(vxa::TrackPredictorFactory::Create(size, box, 1));
  ASSERT_TRUE(p3);
  const auto& f3 = p3->filter();
  const double q3[7] = {0.1, 0.1, 0.1, 0.1, 5, 5, 5};
  const double r3[4] = {10, 10, 10, 1};
  for (int i = 0; i < 7; ++i)
    for (int j = 0; j < 7; ++j) EXPECT_DOUBLE_EQ(f3.Q(i, j), i == j ? q3[i] : 0.0) << "3-D Q " << i << j;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_DOUBLE_EQ(f3.R(i, j), i == j ? r3[i] : 0.0) << "3-D R " << i << j;
  ExpectObservesTheBoxAndHasNoGainYet(f3, 1);
}

}  // namespace
