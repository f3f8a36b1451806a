// The rotation estimator on views rendered by numpy from real photographs
// at known yaw, pitch and roll: the refined rotations must come within 0.2
// degree of the truth from priors a degree or two off. Its matcher must
// agree with OpenCV's cross-checked matcher.

#include <gtest/gtest.h>

#include <opencv2/features2d.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>

#include "elastic_flow_stitch/common_utils.h"
#include "elastic_flow_stitch/rotation/rotation_estimator.h"
#include "flow_oracle_support.h"
#include "llog/log_capture.h"

namespace {

using vxc::elasticflow::CommonUtils;
using vxc::elasticflow::RsEstimator;

const std::string kOracle = std::string(VEYRA_EFS_ROTATION_TEST_DIR) + "/rotation_oracle.py";

struct Angles {
  float tilt, pan, roll;
};

struct Rig {
  int width, height;
  float f;
};

std::vector<cv::Mat> Render(const Rig& rig, const std::vector<cv::Mat>& rots) {
  flowtest::ScratchDir dir;
  std::ostringstream a;
  a.precision(17);
  a << R"({"width":)" << rig.width << R"(,"height":)" << rig.height << R"(,"f":)" << rig.f << R"(,"cx":)"
    << rig.width / 2.0 << R"(,"cy":)" << rig.height / 2.0 << R"(,"plane_scale":900,"rots":[)";
  for (size_t k = 0; k < rots.size(); ++k) {
    cv::Mat d;
    rots[k].convertTo(d, CV_64F);
    a << (k ? "," : "") << "[";
    for (int i = 0; i < 9; ++i) a << (i ? "," : "") << d.at<double>(i / 3, i % 3);
    a << "]";
  }
  a << "]}";
  std::vector<cv::Mat> views;
  if (!flowtest::RunOracle(kOracle, dir, a.str())) return views;
  std::ifstream f(dir.file("views.u8"), std::ios::binary);
  for (size_t k = 0; k < rots.size(); ++k) {
    cv::Mat v(rig.height, rig.width, CV_8U);
    f.read(reinterpret_cast<char*>(v.data), static_cast<std::streamsize>(v.total()));
    if (!f) return {};
    views.push_back(v);
  }
  return views;
}

double AngleBetween(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat d;
  cv::Mat(a.t() * b).convertTo(d, CV_64F);
  const double c = std::max(-1.0, std::min(1.0, (cv::trace(d)[0] - 1.0) / 2.0));
  return std::acos(c) * 180.0 / CV_PI;
}

struct Panorama {
  const char* name;
  int frames;
  int mode;
  bool batch;
  bool homography;
  // Fed frames are copies of the reference frames scaled by this factor;
  // at 1 the keypoints are found on regions reduced to a fifth.
  float scale;
  std::vector<Angles> truth;
};

class RotationEstimate : public ::testing::TestWithParam<Panorama> {};

TEST_P(RotationEstimate, RecoversKnownAnglesFromRenderedViews) {
  const Panorama p = GetParam();
  const Rig rig{1280, 960, 1150.f};
  std::vector<cv::Mat> truth, prior;
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> off(-1.5f, 1.5f);
  const float s = p.scale;
  RsEstimator est(p.frames, rig.f / s, rig.width / 2.f / s, rig.height / 2.f / s);
  est.layout_mode_ = p.mode;
  est.use_homography_ = p.homography;
  ASSERT_TRUE(est.SetParams(rig.width, rig.height));
  const int fixed = est.fixed_cam_;
  for (int k = 0; k < p.frames; ++k) {
    const Angles t = p.truth[static_cast<size_t>(k)];
    truth.push_back(CommonUtils::AngleToRotation(t.tilt, t.pan, t.roll));
    // The fixed frame keeps its prior, so it gets the true one.
    const float e = k == fixed ? 0.f : 1.f;
    prior.push_back(CommonUtils::AngleToRotation(t.tilt + e * off(rng), t.pan + e * off(rng), t.roll + e * off(rng)));
  }
  const std::vector<cv::Mat> views = Render(rig, truth);
  ASSERT_EQ(views.size(), truth.size());
  std::vector<cv::Mat> rots;
  for (const cv::Mat& r : prior) rots.push_back(r.clone());
  RsEstimator run(p.frames, rig.f / s, rig.width / 2.f / s, rig.height / 2.f / s);
  run.scale_ = cv::Point2f(s, s);
  run.layout_mode_ = p.mode;
  run.use_homography_ = p.homography;
  if (p.batch) {
    run.CalcRotation(views, rots, 2, p.homography, false);
  } else {
    run.rots_ = rots;
    run.estimate_passes_ = 2;
    for (const cv::Mat& v : views) run.Feed4CalcRotation(v);
    rots = run.rots_;
  }
  ASSERT_EQ(rots.size(), truth.size());
  EXPECT_GE(run.pair_matches_.size(), run.match_info_.pairs.size() - 1) << p.name;
  for (int k = 0; k < p.frames; ++k) {
    ASSERT_EQ(rots[k].type(), CV_32F);
    const double before = AngleBetween(prior[k], truth[k]);
    const double after = AngleBetween(rots[k], truth[k]);
    EXPECT_LT(after, 0.2) << p.name << " frame " << k << " (prior off by " << before << " degrees)";
  }
  if (!p.batch) return;
  // The same views with the priors as double matrices: rotations of another
  // depth are left as they were.
  std::vector<cv::Mat> doubles;
  for (const cv::Mat& r : prior) {
    cv::Mat d;
    r.convertTo(d, CV_64F);
    doubles.push_back(d);
  }
  const std::vector<cv::Mat> given = [&] {
    std::vector<cv::Mat> c;
    for (const cv::Mat& d : doubles) c.push_back(d.clone());
    return c;
  }();
  RsEstimator other(p.frames, rig.f / s, rig.width / 2.f / s, rig.height / 2.f / s);
  other.scale_ = cv::Point2f(s, s);
  other.layout_mode_ = p.mode;
  other.use_homography_ = p.homography;
  other.CalcRotation(views, doubles, 2, p.homography, false);
  ASSERT_EQ(doubles.size(), given.size());
  for (size_t k = 0; k < given.size(); ++k) {
    ASSERT_EQ(doubles[k].type(), CV_64F) << k;
    EXPECT_EQ(cv::norm(doubles[k], given[k], cv::NORM_INF), 0.0) << p.name << " frame " << k;
  }
}

const Panorama kPanoramas[] = {
    {"five_in_a_row_fed", 5, 5, false, false, 0.5f,
     {{2.f, -24.f, -1.f}, {1.f, -12.f, 0.5f}, {0.f, 0.f, 0.f}, {-1.f, 12.f, 1.f}, {1.5f, 24.f, -0.5f}}},
    {"nine_grid_1009_batch", 9, 1009, true, true, 1.f,
     {{10.f, -18.f, 0.f}, {10.f, 0.f, 1.f}, {10.f, 18.f, 0.f}, {0.f, 18.f, -1.f}, {0.f, 0.f, 0.f}, {0.f, -18.f, 0.5f},
      {-10.f, -18.f, 0.f}, {-10.f, 0.f, -0.5f}, {-10.f, 18.f, 1.f}}},
};
INSTANTIATE_TEST_SUITE_P(Layouts, RotationEstimate, ::testing::ValuesIn(kPanoramas),
                         [](const ::testing::TestParamInfo<Panorama>& i) { return std::string(i.param.name); });

TEST(RotationMatching, BilateralMatchIsOpenCVsCrossCheckedMatcher) {
  const Rig rig{640, 480, 600.f};
  const std::vector<cv::Mat> rots{CommonUtils::AngleToRotation(0.f, -6.f, 0.f),
                                  CommonUtils::AngleToRotation(1.f, 6.f, 0.5f)};
  const std::vector<cv::Mat> views = Render(rig, rots);
  ASSERT_EQ(views.size(), 2u);
  RsEstimator est(0, 0.f, 0.f, 0.f);
  std::vector<cv::Point2f> pa, pb, A, B;
  cv::Mat da, db;
  est.ExtraORB(views[0], 400, pa, da, 1.f, 0, 0, 1.f, false, 8, cv::noArray());
  est.ExtraORB(views[1], 400, pb, db, 1.f, 0, 0, 1.f, false, 8, cv::noArray());
  ASSERT_GT(pa.size(), 100u);
  est.BilateralMatch(da, db, pa, pb, A, B, 256, 0.f);
  std::vector<cv::DMatch> ref;
  cv::BFMatcher(cv::NORM_HAMMING, true).match(da, db, ref);
  ASSERT_EQ(A.size(), ref.size());
  for (size_t k = 0; k < ref.size(); ++k) {
    EXPECT_EQ(A[k], pa[static_cast<size_t>(ref[k].queryIdx)]) << k;
    EXPECT_EQ(B[k], pb[static_cast<size_t>(ref[k].trainIdx)]) << k;
  }
  // Between 10 and 50 matches the distance limit is read inside the list.
  cv::Mat da20 = da.rowRange(0, 20), db20 = db.rowRange(0, 20);
  std::vector<cv::Point2f> pa20(pa.begin(), pa.begin() + 20), pb20(pb.begin(), pb.begin() + 20);
  est.BilateralMatch(da20, db20, pa20, pb20, A, B, 0, 0.f);
  std::vector<cv::DMatch> ref20;
  cv::BFMatcher(cv::NORM_HAMMING, true).match(da20, db20, ref20);
  EXPECT_EQ(A.size(), ref20.size());
  // Nine matches leave the outputs as they were.
  std::vector<cv::Point2f> keepA{{1.f, 2.f}}, keepB{{3.f, 4.f}};
  est.BilateralMatch(da.rowRange(0, 9), db, pa, pb, keepA, keepB, 30, 0.f);
  EXPECT_EQ(keepA.size(), 1u);
}

TEST(RotationMatching, MatchesMovedFurtherThanTheShiftLimitOnEitherAxisAreDropped) {
  // Identical random descriptors on both sides, so the cross-checked matches pair each row with itself.
  cv::Mat d(30, 32, CV_8U);
  cv::RNG rng(7);
  rng.fill(d, cv::RNG::UNIFORM, 0, 256);
  std::vector<cv::Point2f> pa(30, cv::Point2f(100.f, 100.f)), pb(30, cv::Point2f(100.f, 100.f));
  struct ShiftCase {
    cv::Point2f moved;
    bool kept;
  };
  const ShiftCase cases[] = {{{105.f, 100.f}, true},  {{100.f, 95.f}, true},   {{105.5f, 100.f}, false},
                             {{100.f, 94.5f}, false}, {{106.f, 106.f}, false}, {{104.f, 104.f}, true}};
  for (size_t k = 0; k < 6; ++k) pb[k] = cases[k].moved;
  RsEstimator est(0, 0.f, 0.f, 0.f);
  std::vector<cv::Point2f> A, B;
  est.BilateralMatch(d, d, pa, pb, A, B, 256, 5.f);
  std::vector<cv::DMatch> ref;
  cv::BFMatcher(cv::NORM_HAMMING, true).match(d, d, ref);
  ASSERT_EQ(ref.size(), 30u);
  for (size_t k = 0; k < 6; ++k) {
    const bool found = std::find(B.begin(), B.end(), cases[k].moved) != B.end();
    EXPECT_EQ(found, cases[k].kept) << cases[k].moved;
  }
  EXPECT_EQ(A.size(), 24u + 3u);
}

TEST(RotationMatching, FullSphereLayoutsReadTheDistanceLimitNearTheListsStart) {
  // 252 random descriptors, each answered by a copy of itself with k / 2 bits flipped: the
  // cross-checked pairs are row k with row k, at distance k / 2, below any other row's. With
  // 252 rows the full-sphere limit is read at entry 252 / 64 = 3 (distance 1), where the next
  // entry already holds distance 2.
  const int n = 252;
  cv::Mat da(n, 32, CV_8U);
  cv::RNG rng(11);
  rng.fill(da, cv::RNG::UNIFORM, 0, 256);
  cv::Mat db = da.clone();
  std::vector<cv::Point2f> pa, pb;
  for (int k = 0; k < n; ++k) {
    for (int bit = 0; bit < k / 2; ++bit) db.at<uchar>(k, bit / 8) ^= static_cast<uchar>(1 << (bit % 8));
    pa.emplace_back(static_cast<float>(k), 0.f);
    pb.emplace_back(static_cast<float>(k), 1.f);
  }
  std::vector<cv::DMatch> fwd, cross;
  cv::BFMatcher(cv::NORM_HAMMING, false).match(da, db, fwd);
  cv::BFMatcher(cv::NORM_HAMMING, true).match(da, db, cross);
  std::vector<int> sorted;
  for (const cv::DMatch& m : fwd) sorted.push_back(static_cast<int>(m.distance));
  std::sort(sorted.begin(), sorted.end());
  struct LimitCase {
    int layout_mode, max_dist;
    size_t at;      // position of the sorted forward distances that sets the limit
    size_t pairs;   // rows k with k / 2 <= limit
  };
  const LimitCase cases[] = {{9, 0, 50, 52},        {7, 0, 50, 52},        {1018, 0, n / 64, 4},
                             {1025, 0, n / 64, 4},  {1026, 0, n / 64, 4},  {1018, 10, n / 64, 22},
                             {1009, 0, 50, 52}};
  for (const LimitCase& c : cases) {
    RsEstimator est(0, 0.f, 0.f, 0.f);
    est.layout_mode_ = c.layout_mode;
    std::vector<cv::Point2f> A, B;
    est.BilateralMatch(da, db, pa, pb, A, B, c.max_dist, 0.f);
    const int limit = std::max(c.max_dist, sorted[c.at]);
    std::vector<cv::Point2f> wantA, wantB;
    for (const cv::DMatch& m : cross) {
      if (m.distance > static_cast<float>(limit)) continue;
      wantA.push_back(pa[static_cast<size_t>(m.queryIdx)]);
      wantB.push_back(pb[static_cast<size_t>(m.trainIdx)]);
    }
    EXPECT_EQ(wantA.size(), c.pairs) << c.layout_mode;
    EXPECT_EQ(A, wantA) << c.layout_mode << " limit " << limit;
    EXPECT_EQ(B, wantB) << c.layout_mode;
  }
}

TEST(RotationMatching, OverlapMaskCoversWhereTheOtherFrameIsSeen) {
  // 640 x 480 frames of a 600-pixel pinhole; the other frame looks 50 degrees to the left,
  // so only its right edge shows, as a vertical line in the left part of this frame.
  RsEstimator est(7, 600.f, 320.f, 240.f);
  const cv::Mat self = CommonUtils::AngleToRotation(0.f, 0.f, 0.f);
  const cv::Mat other = CommonUtils::AngleToRotation(0.f, -50.f, 0.f);
  const cv::Mat mask = est.GetOrbMask(other, self, 640, 480);
  ASSERT_EQ(mask.size(), cv::Size(640, 480));
  ASSERT_EQ(mask.type(), CV_8U);
  // The other frame's right edge seen from this camera.
  cv::Mat r_other, r_self;
  other.convertTo(r_other, CV_64F);
  self.convertTo(r_self, CV_64F);
  const cv::Mat edge = r_self.t() * r_other * (cv::Mat_<double>(3, 1) << 320.0, 0.0, 600.0);
  const double xe = 320.0 + 600.0 * edge.at<double>(0) / edge.at<double>(2);
  ASSERT_GT(xe, 40.0);
  ASSERT_LT(xe, 120.0);
  // The prediction is made at a sixteenth of the frame and grown by three of its pixels on each side:
  // 48 frame pixels, give or take one small pixel.
  const int covered = static_cast<int>(xe + 48.0 - 16.0);
  const int beyond = static_cast<int>(xe + 48.0 + 16.0);
  EXPECT_EQ(cv::countNonZero(mask.colRange(0, covered) != 255), 0) << "edge at " << xe;
  EXPECT_EQ(cv::countNonZero(mask.colRange(beyond, 640)), 0) << "edge at " << xe;
  // The same frames with no turn between them overlap everywhere.
  RsEstimator same(7, 600.f, 320.f, 240.f);
  EXPECT_EQ(cv::countNonZero(same.GetOrbMask(self, self, 640, 480) != 255), 0);
}

// A turn about the horizontal axis: the other frame's edge crosses this one
// as a horizontal line. Each row down the middle column is judged by the
// pinhole itself (its ray turned into the other camera lands inside that
// frame or not), away from the line by more than the mask's growth.
TEST(RotationMatching, OverlapMaskOfATiltedFrameFollowsThePinhole) {
  for (const float tilt : {-30.f, 30.f}) {
    SCOPED_TRACE(testing::Message() << "tilt " << tilt);
    RsEstimator est(7, 600.f, 320.f, 240.f);
    const cv::Mat self = CommonUtils::AngleToRotation(0.f, 0.f, 0.f);
    const cv::Mat other = CommonUtils::AngleToRotation(tilt, 0.f, 0.f);
    const cv::Mat mask = est.GetOrbMask(other, self, 640, 480);
    ASSERT_EQ(mask.size(), cv::Size(640, 480));
    cv::Mat r_other, r_self;
    other.convertTo(r_other, CV_64F);
    self.convertTo(r_self, CV_64F);
    std::vector<int> seen(480);
    for (int y = 0; y < 480; ++y) {
      const cv::Mat ray = r_other.t() * r_self * (cv::Mat_<double>(3, 1) << 0.0, y - 240.0, 600.0);
      const double z = ray.at<double>(2);
      const double u = 320.0 + 600.0 * ray.at<double>(0) / z, v = 240.0 + 600.0 * ray.at<double>(1) / z;
      seen[static_cast<size_t>(y)] = z > 0 && u >= 0 && u < 640 && v >= 0 && v < 480;
    }
    int edge = -1;
    for (int y = 1; y < 480; ++y)
      if (seen[static_cast<size_t>(y)] != seen[static_cast<size_t>(y - 1)]) edge = y;
    ASSERT_GT(edge, 64) << "the other frame's edge crosses this frame";
    ASSERT_LT(edge, 480 - 64);
    for (int y = 0; y < 480; ++y) {
      if (std::abs(y - edge) <= 64) continue;
      EXPECT_EQ(mask.at<uchar>(y, 320), seen[static_cast<size_t>(y)] ? 255 : 0) << "row " << y << ", edge " << edge;
    }
  }
}

// The small pinhole of the overlap mask has its principal point at the
// centre of the reduced frame: with an odd number of reduced rows and
// columns (656 x 496 pixels are 41 x 31 cells of 16) that is the middle
// cell, so another frame tilted up or down, or turned left or right, by
// the same angle overlaps in mirror images of one mask.
TEST(RotationMatching, OverlapMasksOfOppositeTurnsAreMirrorImages) {
  const cv::Mat self = CommonUtils::AngleToRotation(0.f, 0.f, 0.f);
  for (const float angle : {15.f, 30.f}) {
    for (const bool tilt : {true, false}) {
      SCOPED_TRACE(testing::Message() << (tilt ? "tilt " : "turn ") << angle);
      RsEstimator a(7, 600.f, 328.f, 248.f), b(7, 600.f, 328.f, 248.f);
      const cv::Mat one = a.GetOrbMask(tilt ? CommonUtils::AngleToRotation(angle, 0.f, 0.f)
                                            : CommonUtils::AngleToRotation(0.f, angle, 0.f),
                                       self, 656, 496);
      const cv::Mat other = b.GetOrbMask(tilt ? CommonUtils::AngleToRotation(-angle, 0.f, 0.f)
                                              : CommonUtils::AngleToRotation(0.f, -angle, 0.f),
                                         self, 656, 496);
      ASSERT_EQ(one.size(), cv::Size(656, 496));
      ASSERT_EQ(other.size(), one.size());
      const int inside = cv::countNonZero(one);
      ASSERT_GT(inside, 0);
      ASSERT_LT(inside, 656 * 496) << "the other frame's edge crosses this frame";
      cv::Mat mirrored;
      cv::flip(other, mirrored, tilt ? 0 : 1);
      EXPECT_EQ(cv::countNonZero(one != mirrored), 0);
    }
  }
}

TEST(RotationMatching, FixedPointsOfAFreshEstimatorFollowItsPinhole) {
  // The synthetic correspondences of an unmatched pair: twelve points at fixed fractions of the
  // first side's rectangle and where the first camera's rays through them meet the second frame.
  RsEstimator est(5, 600.f, 320.f, 240.f);
  ASSERT_TRUE(est.K_.empty());
  const std::vector<cv::Mat> rots{CommonUtils::AngleToRotation(2.f, 0.f, 0.f),
                                  CommonUtils::AngleToRotation(-1.f, 20.f, 1.f)};
  const cv::Rect rect(320, 40, 320, 400);
  std::vector<cv::Point2f> a{{9.f, 9.f}}, b;
  est.SetFixedPoints(rots, a, b, rect, 0, 1);
  ASSERT_EQ(a.size(), 12u);
  ASSERT_EQ(b.size(), 12u);
  cv::Mat r0, r1;
  rots[0].convertTo(r0, CV_64F);
  rots[1].convertTo(r1, CV_64F);
  size_t k = 0;
  for (float fx : {0.375f, 0.5f, 0.625f}) {
    for (float fy : {0.33f, 0.44f, 0.55f, 0.66f}) {
      const cv::Point2f p(fx * 320.f + 320.f, fy * 400.f + 40.f);
      EXPECT_NEAR(a[k].x, p.x, 1e-3) << k;
      EXPECT_NEAR(a[k].y, p.y, 1e-3) << k;
      const cv::Mat ray = r1.t() * r0 * (cv::Mat_<double>(3, 1) << p.x - 320.0, p.y - 240.0, 600.0);
      EXPECT_NEAR(b[k].x, 320.0 + 600.0 * ray.at<double>(0) / ray.at<double>(2), 1e-2) << k;
      EXPECT_NEAR(b[k].y, 240.0 + 600.0 * ray.at<double>(1) / ray.at<double>(2), 1e-2) << k;
      ++k;
    }
  }
  ASSERT_EQ(est.pair_matches_.size(), 1u);
  EXPECT_EQ(est.pair_matches_[0].idx_a, 0);
  EXPECT_EQ(est.pair_matches_[0].idx_b, 1);
  EXPECT_EQ(est.pair_matches_[0].count, 12);
  EXPECT_EQ(est.pair_matches_[0].pts_b, b);
}

TEST(RotationMatching, TranslationByKeypointsFindsAShift) {
  const Rig rig{640, 480, 600.f};
  const std::vector<cv::Mat> views = Render(rig, {CommonUtils::AngleToRotation(0.f, 0.f, 0.f)});
  ASSERT_EQ(views.size(), 1u);
  cv::Mat moved;
  const cv::Mat M = (cv::Mat_<double>(2, 3) << 1, 0, 23, 0, 1, -11);
  cv::warpAffine(views[0], moved, M, views[0].size());
  RsEstimator est(0, 0.f, 0.f, 0.f);
  cv::Point2f shift;
  cv::Mat second = moved.clone();
  ASSERT_TRUE(est.TransByKpts(views[0], second, shift, 2, 1.0, true, true));
  EXPECT_NEAR(shift.x, 23.f, 0.5f);
  EXPECT_NEAR(shift.y, -11.f, 0.5f);
  cv::Mat blank(480, 640, CV_8U, cv::Scalar(90));
  cv::Mat copy = blank.clone();
  EXPECT_FALSE(est.TransByKpts(blank, copy, shift, 2, 1.0, true, true));
  EXPECT_EQ(shift, cv::Point2f(0.f, 0.f));
}

TEST(RotationTables, LayoutsAndParallax) {
  RsEstimator e18(18, 1000.f, 960.f, 540.f);
  e18.layout_mode_ = 1018;
  ASSERT_TRUE(e18.SetParams(1920, 1080));
  ASSERT_EQ(e18.match_info_.pairs.size(), 42u);
  EXPECT_EQ(e18.match_info_.rects_b.back(), cv::Rect(0, 378, 1920, 540));
  RsEstimator e9(9, 1000.f, 0.f, 0.f);
  e9.layout_mode_ = 1009;
  ASSERT_TRUE(e9.SetParams(640, 480));
  EXPECT_EQ(e9.match_info_.rects_a[3], cv::Rect(0, 0, 640, 480));
  RsEstimator e6(6, 1000.f, 0.f, 0.f);
  EXPECT_FALSE(e6.SetParams(640, 480));
  for (int n : {25, 26}) {
    RsEstimator e(n, 1000.f, 0.f, 0.f);
    ASSERT_TRUE(e.SetParams(640, 480));
    EXPECT_EQ(e.match_info_.pairs.size(), n == 25 ? 69u : 53u);
  }
  std::vector<cv::Point2f> a{{0, 0}, {1, 1}}, b{{0, 0}, {1, 1}};
  EXPECT_EQ(e6.ParallaxConsistency(a, b, 5.f), 0);
  EXPECT_TRUE(a.empty());
  a = {{10, 0}, {11, 0}, {12, 0}, {20, 0}};
  b = {{0, 0}, {0, 0}, {0, 0}, {0, 0}};
  EXPECT_EQ(e6.ParallaxConsistency(a, b, 1.f), 1);  // exactly the threshold away is dropped
  // The shift of each pair is a - b: three pairs moved by (1, 0) stay, the one moved by (-20, 0) goes.
  a = {{10, 3}, {20, 6}, {30, 9}, {40, 12}};
  b = {{9, 3}, {19, 6}, {29, 9}, {60, 12}};
  EXPECT_EQ(e6.ParallaxConsistency(a, b, 1.f), 3);
  EXPECT_EQ(b, (std::vector<cv::Point2f>{{9, 3}, {19, 6}, {29, 9}}));
  // A wrong frame count leaves the input alone (rotations of another depth:
  // RecoversKnownAnglesFromRenderedViews).
  RsEstimator e5(5, 600.f, 320.f, 240.f);
  std::vector<cv::Mat> frames(4, cv::Mat(480, 640, CV_8U, cv::Scalar(0)));
  std::vector<cv::Mat> rots(5, cv::Mat::eye(3, 3, CV_32F));
  e5.CalcRotation(frames, rots, 1, false, false);
  EXPECT_TRUE(e5.pair_matches_.empty());
}

TEST(RotationTables, EachFrameCountTakesItsOwnMatchingSettings) {
  struct SettingsCase {
    int frames, layout_mode;
    int fixed_cam, min_matches, orb_features;
    bool grid_orb;
    size_t pairs;
  };
  // The constructor's values are 4 (fixed frame), 15 (matches), 500 (features) and no grid.
  const SettingsCase cases[] = {
      {5, 0, 2, 12, 500, true, 4},        {7, 0, 3, 12, 500, true, 6},       {9, 0, 4, 15, 500, false, 12},
      {9, 1009, 4, 15, 500, false, 12},   {18, 18, -1, 25, 5000, false, 40}, {18, 1018, -1, 25, 5000, false, 42},
      {25, 0, -1, 25, 5000, false, 69},   {26, 0, -1, 25, 5000, false, 53},
  };
  for (const SettingsCase& c : cases) {
    RsEstimator e(c.frames, 1000.f, 320.f, 240.f);
    e.layout_mode_ = c.layout_mode;
    ASSERT_TRUE(e.SetParams(640, 480)) << c.frames;
    EXPECT_EQ(e.fixed_cam_, c.fixed_cam) << c.frames << "/" << c.layout_mode;
    EXPECT_EQ(e.min_matches_, c.min_matches) << c.frames << "/" << c.layout_mode;
    EXPECT_EQ(e.orb_features_, c.orb_features) << c.frames << "/" << c.layout_mode;
    EXPECT_EQ(e.grid_orb_, c.grid_orb) << c.frames << "/" << c.layout_mode;
    EXPECT_EQ(e.match_info_.pairs.size(), c.pairs) << c.frames << "/" << c.layout_mode;
  }
  // Seven frames: right half against left half, 0-1 first.
  RsEstimator e7(7, 1000.f, 320.f, 240.f);
  ASSERT_TRUE(e7.SetParams(640, 480));
  EXPECT_EQ(e7.match_info_.pairs.front(), std::make_pair(0, 1));
  EXPECT_EQ(e7.match_info_.rects_a.front(), cv::Rect(320, 0, 320, 480));
  EXPECT_EQ(e7.match_info_.rects_b.front(), cv::Rect(0, 0, 320, 480));
  // Odd sizes truncate: half of 1001 columns is 500, of 1003 501, 0.4 of
  // 721 rows 288.
  RsEstimator odd(7, 1000.f, 500.f, 360.f);
  ASSERT_TRUE(odd.SetParams(1001, 721));
  EXPECT_EQ(odd.match_info_.rects_a.front(), cv::Rect(500, 0, 500, 721));
  EXPECT_EQ(odd.match_info_.rects_b.front(), cv::Rect(0, 0, 500, 721));
  RsEstimator odd3(7, 1000.f, 500.f, 360.f);
  ASSERT_TRUE(odd3.SetParams(1003, 721));
  EXPECT_EQ(odd3.match_info_.rects_a.front(), cv::Rect(501, 0, 501, 721));
  RsEstimator odd18(18, 1000.f, 500.f, 360.f);
  odd18.layout_mode_ = 1018;
  ASSERT_TRUE(odd18.SetParams(1001, 721));
  EXPECT_EQ(odd18.match_info_.rects_a[18], cv::Rect(0, 288, 1001, 432));
  RsEstimator odd25(25, 1000.f, 500.f, 360.f);
  ASSERT_TRUE(odd25.SetParams(1001, 721));
  EXPECT_EQ(odd25.match_info_.rects_a[24], cv::Rect(0, 432, 1001, 288));
  // Eighteen frames of neither layout keep the table they had, with the eighteen-frame settings.
  RsEstimator other(18, 1000.f, 320.f, 240.f);
  other.layout_mode_ = 7;
  const size_t before = other.match_info_.pairs.size();
  ASSERT_TRUE(other.SetParams(640, 480));
  EXPECT_EQ(other.match_info_.pairs.size(), before);
  EXPECT_EQ(other.min_matches_, 25);
  // A count without a layout changes nothing.
  RsEstimator e27(27, 1000.f, 320.f, 240.f);
  crv::testing::LogCapture log;
  EXPECT_FALSE(e27.SetParams(640, 480));
  EXPECT_TRUE(log.ContainsAt('I', "No match info of 27 images, rots not changed")) << log.Text();
  EXPECT_EQ(e27.fixed_cam_, 4);
  EXPECT_EQ(e27.min_matches_, 15);
}

// One line of a layout: the rectangles of both sides, in thousandths of the
// frame's width and height, and the pairs "a-b a-b ..." that use them.
struct LayoutLine {
  int a[4], b[4];
  const char* pairs;
};
struct LayoutCase {
  int frames, mode;
  std::vector<LayoutLine> lines;
};

TEST(RotationTables, EveryLayoutHasItsPairsAndOverlapsInOrder) {
  const int F[4] = {0, 0, 1000, 1000}, L[4] = {0, 0, 500, 1000}, R[4] = {500, 0, 500, 1000},
            T[4] = {0, 0, 1000, 500}, B[4] = {0, 500, 1000, 500};
  auto line = [](const int* a, const int* b, const char* pairs) {
    LayoutLine l{};
    std::copy(a, a + 4, l.a);
    std::copy(b, b + 4, l.b);
    l.pairs = pairs;
    return l;
  };
  const int m1018a[4] = {0, 400, 1000, 600}, m1018b[4] = {0, 0, 1000, 600}, m1018c[4] = {0, 350, 1000, 500};
  const int r25a[4] = {0, 250, 1000, 750}, r25c[4] = {0, 0, 1000, 700}, r25d[4] = {0, 600, 1000, 400},
            r25e[4] = {0, 0, 1000, 400}, r26d[4] = {0, 800, 1000, 200}, r26e[4] = {0, 0, 1000, 200};
  const std::vector<LayoutLine> ring18 = {line(F, F, "1-0 0-4 4-3 3-2 2-1"),
                                          line(R, L, "10-11 11-12 12-5 5-6 6-7 7-8 8-9 9-10"),
                                          line(F, F, "14-13 13-17 17-16 16-15 15-14")};
  auto with = [](std::vector<LayoutLine> a, std::initializer_list<LayoutLine> more) {
    a.insert(a.end(), more);
    return a;
  };
  const LayoutCase cases[] = {
      {5, 0, {line(R, L, "0-1 1-2 2-3 3-4")}},
      {7, 0, {line(R, L, "0-1 1-2 2-3 3-4 4-5 5-6")}},
      {9, 0,
       {line(R, L, "0-1"), line(B, T, "0-5"), line(R, L, "1-2"), line(B, T, "1-4 2-3"), line(L, R, "3-4"),
        line(B, T, "3-8"), line(L, R, "4-5"), line(B, T, "4-7 5-6"), line(R, L, "6-7 7-8")}},
      {9, 1009, {line(F, F, "0-1 0-5 1-2 1-4 2-3 3-4 3-8 4-5 4-7 5-6 6-7 7-8")}},
      {18, 18,
       with(ring18, {line(B, T, "14-10 14-11 14-9 13-11 13-12 17-12 17-5 16-6 16-7 15-8 15-9"),
                     line(T, B, "1-10 1-11 1-9 0-11 0-12 4-12 4-5 3-6 3-7 2-8 2-9")})},
      {18, 1018,
       with(ring18, {line(m1018a, m1018b, "14-10 14-11 14-12 13-5 13-12 17-6 17-7 16-8 16-7 15-10 15-9"),
                     line(T, m1018c, "1-10 1-11 1-9 0-11 0-12 4-12 4-5 4-6 3-6 3-7 3-8 2-8 2-9")})},
      {25, 0,
       {line(r25a, r25a, "0-1 1-2 2-3 3-4 4-5 5-6 6-0"),
        line(L, R, "7-8 8-9 9-10 10-11 11-12 12-13 13-14 14-15 15-16 16-7"),
        line(r25c, r25c, "17-18 18-19 19-20 20-21 21-22 22-23 23-17"),
        line(r25d, r25e,
             "18-14 18-15 18-16 19-12 19-13 19-14 20-11 20-12 20-13 21-10 21-11 21-12 22-9 22-10 23-7 23-8 23-9 "
             "17-16 17-7"),
        line(T, B,
             "0-14 0-15 0-16 1-13 1-14 1-15 2-11 2-12 2-13 3-9 3-10 3-11 4-8 4-9 5-7 5-8 6-16 6-15 6-7"),
        line(F, F, "24-17 24-18 24-19 24-20 24-21 24-22 24-23")}},
      {26, 0,
       {line(F, F, "0-1 1-2 2-3 3-4 4-5 5-6 6-7 7-0"),
        line(L, R, "8-9 9-10 10-11 11-12 12-13 13-14 14-15 15-16 16-17 17-8"),
        line(F, F, "18-19 19-20 20-21 21-22 22-23 23-24 24-25 25-18"),
        line(r26d, r26e, "18-17 18-16 19-16 19-15 20-14 21-13 22-12 22-11 23-11 23-10 24-10 24-9 25-8 25-17"),
        line(T, B, "0-8 0-17 1-16 1-15 2-15 2-14 3-13 4-12 5-11 5-10 6-10 6-9 7-8")}},
  };
  // A frame of 2000 x 1000: every fraction of the tables lands on a whole pixel.
  for (const LayoutCase& c : cases) {
    RsEstimator e(c.frames, 1000.f, 1000.f, 500.f);
    e.layout_mode_ = c.mode;
    ASSERT_TRUE(e.SetParams(2000, 1000));
    const auto& m = e.match_info_;
    size_t k = 0;
    for (const LayoutLine& l : c.lines) {
      std::istringstream in(l.pairs);
      int a = 0, b = 0;
      char dash = 0;
      const cv::Rect ra(l.a[0] * 2, l.a[1], l.a[2] * 2, l.a[3]), rb(l.b[0] * 2, l.b[1], l.b[2] * 2, l.b[3]);
      while (in >> a >> dash >> b) {
        ASSERT_LT(k, m.pairs.size()) << c.frames << "/" << c.mode;
        EXPECT_EQ(m.pairs[k], std::make_pair(a, b)) << c.frames << "/" << c.mode << " pair " << k;
        EXPECT_EQ(m.rects_a[k], ra) << c.frames << "/" << c.mode << " pair " << k;
        EXPECT_EQ(m.rects_b[k], rb) << c.frames << "/" << c.mode << " pair " << k;
        ++k;
      }
    }
    EXPECT_EQ(m.pairs.size(), k) << c.frames << "/" << c.mode;
    EXPECT_EQ(m.rects_a.size(), k) << c.frames << "/" << c.mode;
    EXPECT_EQ(m.rects_b.size(), k) << c.frames << "/" << c.mode;
  }
  // Fractions are truncated to whole pixels: 0.4 of 7 rows is 2, 0.6 of 7 is 4,
  // 0.35 of 7 is 2 and 0.5 of 7 is 3.
  RsEstimator e18(18, 1000.f, 960.f, 540.f);
  e18.layout_mode_ = 1018;
  ASSERT_TRUE(e18.SetParams(7, 7));
  EXPECT_EQ(e18.match_info_.rects_a[18], cv::Rect(0, 2, 7, 4));
  EXPECT_EQ(e18.match_info_.rects_b[18], cv::Rect(0, 0, 7, 4));
  EXPECT_EQ(e18.match_info_.rects_b.back(), cv::Rect(0, 2, 7, 3));
}

TEST(RotationTables, AFreshEstimatorStartsFromItsDefaults) {
  RsEstimator e(7, 812.5f, 321.f, 239.f);
  EXPECT_EQ(e.focals_, std::vector<float>{812.5f});
  EXPECT_EQ(e.ppx_, 321.f);
  EXPECT_EQ(e.ppy_, 239.f);
  EXPECT_EQ(e.aspect_, 1.f);
  EXPECT_EQ(e.num_images_, 7);
  EXPECT_EQ(e.layout_mode_, 9);
  EXPECT_FALSE(e.use_homography_);
  EXPECT_FALSE(e.wave_correct_);
  EXPECT_EQ(e.estimate_passes_, 1);
  EXPECT_TRUE(e.rots_.empty());
  EXPECT_EQ(e.imgs_count_, 0);
  EXPECT_EQ(e.orb_features_, 500);
  EXPECT_EQ(e.min_matches_, 15);
  EXPECT_FALSE(e.grid_orb_);
  EXPECT_EQ(e.num_points_, 0);
  EXPECT_FALSE(e.refine_focal_ || e.refine_ppx_ || e.refine_ppy_ || e.refine_aspect_);
  EXPECT_TRUE(e.refine_rot_);
  EXPECT_EQ(e.num_focals_, 1);
  EXPECT_EQ(e.fixed_cam_, 4);
  EXPECT_TRUE(e.K_.empty() && e.K_small_.empty() && e.mask_small_.empty());
  EXPECT_EQ(e.robust_thresh_, 0.0);
  EXPECT_EQ(e.scale_, cv::Point2f(1.f, 1.f));
  // Until a frame size is known the table is the nine-frame one with empty rectangles.
  const std::vector<std::pair<int, int>> nine{{0, 1}, {0, 5}, {1, 2}, {1, 4}, {2, 3}, {3, 4},
                                              {3, 8}, {4, 5}, {4, 7}, {5, 6}, {6, 7}, {7, 8}};
  EXPECT_EQ(e.match_info_.pairs, nine);
  ASSERT_EQ(e.match_info_.rects_a.size(), 12u);
  ASSERT_EQ(e.match_info_.rects_b.size(), 12u);
  for (size_t k = 0; k < 12; ++k) {
    EXPECT_EQ(e.match_info_.rects_a[k], cv::Rect()) << k;
    EXPECT_EQ(e.match_info_.rects_b[k], cv::Rect()) << k;
  }
  std::vector<cv::Point2f> fixed;
  for (float x : {0.375f, 0.5f, 0.625f})
    for (float y : {0.33f, 0.44f, 0.55f, 0.66f}) fixed.emplace_back(x, y);
  EXPECT_EQ(e.fixed_points_, fixed);
}

// Two frames of one pinhole (f 500, centre 320 x 240); frame 1 turned by theta about the vertical axis.
void SetTwoFrameCameras(RsEstimator& e, double theta) {
  e.num_focals_ = 1;
  e.cam_params_ = cv::Mat::zeros(3 * e.num_images_ + 4, 1, CV_64F);
  e.cam_params_.at<double>(3 * 1 + 1, 0) = theta;
  const int n = e.num_images_;
  e.cam_params_.at<double>(3 * n, 0) = 500.0;
  e.cam_params_.at<double>(3 * n + 1, 0) = 320.0;
  e.cam_params_.at<double>(3 * n + 2, 0) = 240.0;
  e.cam_params_.at<double>(3 * n + 3, 0) = 1.0;
}

TEST(RotationSolve, ResidualsAboveTheRobustThresholdGrowOnlyLogarithmically) {
  RsEstimator e(2, 500.f, 320.f, 240.f);
  SetTwoFrameCameras(e, 0.0);
  vxc::elasticflow::PairMatch m;
  m.idx_a = 0;
  m.idx_b = 1;
  m.pts_a = {{100, 100}, {50, 60}, {0, 0}, {10, 10}};
  m.pts_b = {{120, 100}, {50, 50}, {3, -4}, {10, 40}};
  m.count = 4;
  e.pair_matches_ = {m};
  e.num_points_ = 4;
  e.robust_thresh_ = 10.0;
  cv::Mat err;
  e.CalcError(err);
  ASSERT_EQ(err.rows, 8);
  ASSERT_EQ(err.type(), CV_64F);
  const double expected[] = {10.0 * (1.0 + std::log(2.0)), 0.0, 0.0, -10.0, 3.0, -4.0, 0.0, 10.0 * (1.0 + std::log(3.0))};
  for (int r = 0; r < 8; ++r) EXPECT_NEAR(err.at<double>(r, 0), expected[r], 1e-9) << "row " << r;
  // Without a threshold nothing is mapped.
  e.robust_thresh_ = 0.0;
  e.CalcError(err);
  EXPECT_NEAR(err.at<double>(0, 0), 20.0, 1e-9);
  EXPECT_NEAR(err.at<double>(7, 0), 30.0, 1e-9);
}

// The residual of a pair is where frame b sees the ray that frame a sees at
// its point: world points projected into both frames by OpenCV's pinhole
// (camera i looks through K R_i^-1, the vertical focal length the
// horizontal one times the aspect) leave no residual, with an aspect of 1.25
// as with 1.
TEST(RotationSolve, PointsProjectedByOpenCvLeaveNoResidualAtAnyAspect) {
  for (const double aspect : {1.0, 1.25}) {
    SCOPED_TRACE(aspect);
    const double theta = 0.2;
    RsEstimator e(2, 500.f, 320.f, 240.f);
    SetTwoFrameCameras(e, theta);
    e.cam_params_.at<double>(3 * 2 + 3, 0) = aspect;
    const cv::Matx33d K(500, 0, 320, 0, 500 * aspect, 240, 0, 0, 1);
    std::vector<cv::Point3d> world;
    for (double x : {-0.3, 0.0, 0.25})
      for (double y : {-0.2, 0.1, 0.3}) world.emplace_back(x + 0.1, y, 1.0);
    std::vector<cv::Point2d> in_a, in_b;
    cv::projectPoints(world, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), K, cv::noArray(), in_a);
    cv::projectPoints(world, cv::Vec3d(0, -theta, 0), cv::Vec3d(0, 0, 0), K, cv::noArray(), in_b);
    vxc::elasticflow::PairMatch m;
    m.idx_a = 0;
    m.idx_b = 1;
    for (size_t k = 0; k < world.size(); ++k) {
      m.pts_a.emplace_back(static_cast<float>(in_a[k].x), static_cast<float>(in_a[k].y));
      m.pts_b.emplace_back(static_cast<float>(in_b[k].x), static_cast<float>(in_b[k].y));
    }
    m.count = static_cast<int>(world.size());
    e.pair_matches_ = {m};
    e.num_points_ = m.count;
    e.robust_thresh_ = 0.0;
    cv::Mat err;
    e.CalcError(err);
    ASSERT_EQ(err.rows, 2 * m.count);
    double worst = 0;
    cv::minMaxLoc(cv::abs(err), nullptr, &worst);
    EXPECT_LT(worst, 1e-3);
  }
}

// One point pair, so that the solve has something to count.
vxc::elasticflow::PairMatch OnePointPair() {
  vxc::elasticflow::PairMatch m;
  m.idx_a = 0;
  m.idx_b = 1;
  m.pts_a = {{320, 240}};
  m.pts_b = {{320, 240}};
  m.count = 1;
  return m;
}

TEST(RotationSolve, ResidualsFollowTheSecondCamerasTurn) {
  // A point on the first camera's axis lands f * tan(theta) beside the second frame's centre.
  const double theta = 0.1;
  RsEstimator e(2, 500.f, 320.f, 240.f);
  SetTwoFrameCameras(e, theta);
  e.pair_matches_ = {OnePointPair()};
  e.num_points_ = 1;
  e.robust_thresh_ = 1e9;
  cv::Mat err;
  e.CalcError(err);
  EXPECT_NEAR(err.at<double>(0, 0), 500.0 * std::tan(theta), 1e-6);
  EXPECT_NEAR(err.at<double>(1, 0), 0.0, 1e-9);
}

TEST(RotationSolve, EachFrameTakesTheFocalOfItsRing) {
  // Unturned cameras with focals 500, 1000 and 2000 for the groups 0, 1 and 2:
  // a point 100 pixels right of the centre of frame 0 lands 100 * f_i / 500
  // right of frame i's centre.
  struct GroupCase {
    int frames, focals;
    int first1, first2;  // first frame of group 1 and of group 2 (frames when none)
  };
  const GroupCase cases[] = {{18, 2, 5, 18}, {25, 2, 7, 25}, {26, 2, 8, 26}, {18, 3, 5, 13},
                             {25, 3, 7, 17}, {26, 3, 26, 26}, {9, 2, 9, 9}};
  for (const GroupCase& c : cases) {
    RsEstimator e(c.frames, 500.f, 320.f, 240.f);
    const int n = c.frames;
    e.num_focals_ = c.focals;
    e.cam_params_ = cv::Mat::zeros(3 * n + 3 + c.focals, 1, CV_64F);
    e.cam_params_.at<double>(3 * n, 0) = 500.0;
    e.cam_params_.at<double>(3 * n + 1, 0) = 320.0;
    e.cam_params_.at<double>(3 * n + 2, 0) = 240.0;
    e.cam_params_.at<double>(3 * n + 3, 0) = 1.0;
    for (int j = 1; j < c.focals; ++j) e.cam_params_.at<double>(3 * n + 3 + j, 0) = 500.0 * (1 << j);
    e.pair_matches_.clear();
    for (int i = 1; i < n; ++i) {
      vxc::elasticflow::PairMatch m;
      m.idx_a = 0;
      m.idx_b = i;
      m.pts_a = {{420, 240}};
      m.pts_b = {{420, 240}};
      m.count = 1;
      e.pair_matches_.push_back(m);
    }
    e.num_points_ = n - 1;
    e.robust_thresh_ = 1e9;
    cv::Mat err;
    e.CalcError(err);
    for (int i = 1; i < n; ++i) {
      const double f = i >= c.first2 ? 2000.0 : (i >= c.first1 ? 1000.0 : 500.0);
      EXPECT_NEAR(err.at<double>(2 * (i - 1), 0), 100.0 - 100.0 * f / 500.0, 1e-6)
          << c.frames << " frames, " << c.focals << " focals, frame " << i;
    }
  }
}

TEST(RotationSolve, WaveCorrectionLevelsTheCamerasHorizontalAxes) {
  // A row of frames panned about an axis tilted by 7 and rolled by 4 degrees.
  const cv::Mat tilt = CommonUtils::AngleToRotation(7.f, 0.f, 4.f);
  std::vector<cv::Mat> rots;
  for (float pan : {-40.f, -20.f, 0.f, 20.f, 40.f}) rots.push_back(tilt * CommonUtils::AngleToRotation(0.f, pan, 0.f));
  RsEstimator est(5, 600.f, 320.f, 240.f);
  std::vector<cv::Mat> same = rots;
  const cv::Mat none = est.WaveCorrect(same, 2, true);
  EXPECT_EQ(cv::norm(none, cv::Mat::eye(3, 3, CV_32F)), 0.0);
  EXPECT_EQ(cv::norm(same[0], rots[0]), 0.0);
  const cv::Mat R = est.WaveCorrect(rots, 0, true);
  EXPECT_NEAR(cv::determinant(R), 1.0, 1e-5);
  for (const cv::Mat& r : rots) {
    // Every camera's x axis ends in the horizontal plane (no y part).
    EXPECT_NEAR(r.at<float>(1, 0), 0.f, 1e-4);
  }
}


TEST(RotationSolve, TheSolveLevelsTheMiddleRingOrTheRowAndPinsTheSeventhRowsFixedFrame) {
  const cv::Mat tilt = CommonUtils::AngleToRotation(6.f, 0.f, 3.f);
  struct WaveCase {
    int frames, first, last;  // the frames whose x axes end level
  };
  // Frames outside the levelled ones lean further, so that levelling
  // another set of frames leaves the ring leaning.
  const cv::Mat lean = CommonUtils::AngleToRotation(25.f, 0.f, -8.f);
  for (const WaveCase& c : {WaveCase{7, 0, 6}, WaveCase{5, 0, 4}, WaveCase{26, 9, 17}, WaveCase{25, 7, 16}}) {
    RsEstimator e(c.frames, 600.f, 320.f, 240.f);
    e.fixed_cam_ = c.frames == 5 ? 1 : 3;
    std::vector<cv::Mat> rots;
    for (int j = 0; j < c.frames; ++j) {
      const cv::Mat yaw = CommonUtils::AngleToRotation(0.f, -60.f + 20.f * static_cast<float>(j % 7), 0.f);
      rots.push_back(cv::Mat((j < c.first || j > c.last ? lean : tilt) * yaw));
    }
    const std::vector<cv::Mat> before = rots;
    e.pair_matches_ = {OnePointPair()};
    // No refinement pass: what changes is the levelling alone.
    e.CalcRs(rots, 640, 480, 0, true);
    ASSERT_EQ(static_cast<int>(rots.size()), c.frames);
    if (c.frames == 7) {
      // Levelled, then turned so that the fixed frame is the identity; the
      // turns between frames stay.
      EXPECT_LT(cv::norm(rots[3], cv::Mat::eye(3, 3, CV_32F), cv::NORM_INF), 1e-5);
      for (int j = 0; j < 7; ++j) {
        const cv::Mat want = before[3].t() * before[j];
        EXPECT_LT(cv::norm(rots[j], want, cv::NORM_INF), 1e-4) << j;
      }
    } else {
      for (int j = c.first; j <= c.last; ++j) {
        if (c.frames == 25 && j == 10) continue;
        EXPECT_NEAR(rots[j].at<float>(1, 0), 0.f, 1e-4) << c.frames << " frame " << j;
      }
      EXPECT_GT(std::abs(before[c.first].at<float>(1, 0)), 0.01f);
      // Only seven frames are turned onto their fixed frame: five keep its turn.
      if (c.frames == 5) EXPECT_GT(cv::norm(rots[1], cv::Mat::eye(3, 3, CV_32F), cv::NORM_INF), 0.1);
    }
  }
}

TEST(RotationSolve, EachRefinementPassDividesTheRobustThresholdByTen) {
  RsEstimator e(2, 500.f, 320.f, 240.f);
  vxc::elasticflow::PairMatch m = OnePointPair();
  m.pts_a = {{320, 240}, {100, 80}, {500, 400}, {200, 300}};
  m.pts_b = m.pts_a;
  m.count = 4;
  e.pair_matches_ = {m};
  std::vector<cv::Mat> rots(2, cv::Mat::eye(3, 3, CV_32F));
  e.CalcRs(rots, 640, 480, 2, false);
  EXPECT_NEAR(e.robust_thresh_, 480.0 * 1.39 / 100.0, 1e-4);
  EXPECT_EQ(e.num_points_, 4);
}

// Points of frame 0 seen by a second camera turned by 0.1 rad about the
// vertical axis (pinhole f 500, centre 320 x 240, projected with OpenCV's
// own Rodrigues): a solve started 0.02 rad short lands on the turn, and the
// Jacobian's columns are central differences of the residuals, step 1e-4.
TEST(RotationSolve, ASolveFromAnOffStartFindsTheTurnOfTheSecondCamera) {
  const cv::Matx33d K(500, 0, 320, 0, 500, 240, 0, 0, 1);
  cv::Matx33d Rb;
  cv::Rodrigues(cv::Vec3d(0, 0.1, 0), Rb);
  const cv::Matx33d H = K * Rb.t() * K.inv();
  vxc::elasticflow::PairMatch m;
  m.idx_a = 0;
  m.idx_b = 1;
  for (int x = 100; x <= 540; x += 110) {
    for (int y = 80; y <= 400; y += 80) {
      const cv::Vec3d q = H * cv::Vec3d(x, y, 1);
      m.pts_a.emplace_back(static_cast<float>(x), static_cast<float>(y));
      m.pts_b.emplace_back(static_cast<float>(q[0] / q[2]), static_cast<float>(q[1] / q[2]));
    }
  }
  m.count = static_cast<int>(m.pts_a.size());
  RsEstimator e(2, 500.f, 320.f, 240.f);
  e.pair_matches_ = {m};
  cv::Mat start;
  cv::Rodrigues(cv::Vec3f(0.f, 0.08f, 0.f), start);
  std::vector<cv::Mat> rots = {cv::Mat::eye(3, 3, CV_32F), start};
  ASSERT_EQ(start.type(), CV_32F);
  e.CalcRs(rots, 640, 480, 1, false);
  // Only the turn between the frames is determined.
  cv::Mat solved;
  cv::Mat(rots[0].t() * rots[1]).convertTo(solved, CV_64F);
  cv::Vec3d turn;
  cv::Rodrigues(solved, turn);
  EXPECT_NEAR(turn[0], 0.0, 1e-4);
  EXPECT_NEAR(turn[1], 0.1, 1e-4);
  EXPECT_NEAR(turn[2], 0.0, 1e-4);

  e.num_points_ = m.count;
  e.robust_thresh_ = 1e9;
  cv::Mat jac, lo, hi;
  e.CalcJacobian(jac);
  ASSERT_EQ(jac.size(), cv::Size(e.cam_params_.rows, 2 * m.count));
  for (const int col : {4, 5}) {
    const double v = e.cam_params_.at<double>(col, 0);
    e.cam_params_.at<double>(col, 0) = v - 1e-4;
    e.CalcError(lo);
    e.cam_params_.at<double>(col, 0) = v + 1e-4;
    e.CalcError(hi);
    e.cam_params_.at<double>(col, 0) = v;
    const cv::Mat expected = (hi - lo) / 2e-4;
    EXPECT_LT(cv::norm(jac.col(col), expected, cv::NORM_INF), 1e-6 * (1.0 + cv::norm(expected, cv::NORM_INF)))
        << "column " << col;
  }
}

TEST(RotationSolve, AFrameOfAnotherSizeStopsTheFeed) {
  RsEstimator est(5, 600.f, 320.f, 240.f);
  est.rots_ = std::vector<cv::Mat>(5, cv::Mat::eye(3, 3, CV_32F));
  cv::Mat big(480, 640, CV_8U), small(240, 320, CV_8U);
  cv::randu(big, 0, 256);
  cv::randu(small, 0, 256);
  est.Feed4CalcRotation(big);
  EXPECT_EQ(est.imgs_count_, 1);
  est.Feed4CalcRotation(small);
  EXPECT_EQ(est.imgs_count_, 1);
  EXPECT_TRUE(est.rots_.empty());
  est.Feed4CalcRotation(cv::Mat());
  EXPECT_EQ(est.imgs_count_, 1);
}

}  // namespace
