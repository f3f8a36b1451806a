// The deflicker's building blocks: plane views, remapping maps, weight maps,
// merges and alignment, checked against OpenCV's own warps and against
// values worked out by hand.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <opencv2/imgproc.hpp>

#include "hpc/cv/cv_extract_yuv420p.h"
#include "oracle_run.h"
#include "special_effects/deflicker/deflicker_base.h"
#include "special_effects/deflicker/deflicker_cpu.h"

namespace {

using vxc::YUV420PlanarMat;

// Largest distance of any element from a constant.
double MaxDiff(const cv::Mat& m, double v) {
  cv::Mat d;
  cv::absdiff(m, cv::Scalar(v), d);
  double hi = 0;
  cv::minMaxLoc(d.reshape(1), nullptr, &hi);
  return hi;
}

vxc::DeflickerParams Params(int w, int h, int fw, int fh) {
  vxc::DeflickerParams p;
  p.width = w;
  p.height = h;
  p.flow_inference_w = fw;
  p.flow_inference_h = fh;
  return p;
}

// A textured planar frame: luma from a smooth pattern, chroma from another.
cv::Mat TexturedYuv(int w, int h, int seed) {
  cv::Mat yuv(h * 3 / 2, w, CV_8UC1);
  for (int r = 0; r < yuv.rows; ++r)
    for (int c = 0; c < w; ++c)
      yuv.at<uchar>(r, c) = cv::saturate_cast<uchar>(128 + 60 * std::sin(0.21 * c + 0.13 * r + seed) +
                                                      40 * std::cos(0.07 * c * r / 10.0 + seed));
  return yuv;
}

TEST(DeflickerPlanes, ViewsCoverThePlanesOfTheBuffer) {
  struct Case { int rows, cols, y_rows, uv_rows, uv_cols, u_off, v_off; };
  const Case cases[] = {{6, 4, 4, 2, 2, 16, 20}, {3, 2, 2, 1, 1, 4, 5}, {12, 8, 8, 4, 4, 64, 80}};
  for (const Case& c : cases) {
    cv::Mat img(c.rows, c.cols, CV_8UC1, cv::Scalar(0));
    const YUV420PlanarMat rec(img);
    EXPECT_EQ(cv::Size(c.cols, c.y_rows), rec.y.size());
    EXPECT_EQ(cv::Size(c.uv_cols, c.uv_rows), rec.u.size());
    EXPECT_EQ(img.data, rec.y.data);
    EXPECT_EQ(img.data + c.u_off, rec.u.data);
    EXPECT_EQ(img.data + c.v_off, rec.v.data);
    YUV420PlanarMat w(img);
    w.u.setTo(255);
    for (int i = 0; i < c.rows * c.cols; ++i)
      EXPECT_EQ(i >= c.u_off && i < c.v_off ? 255 : 0, img.data[i]) << "byte " << i;
  }
}

TEST(DeflickerPlanes, InvalidImagesGiveEmptyViews) {
  cv::Mat good(6, 4, CV_8UC1, cv::Scalar(1));
  cv::Mat parent(6, 8, CV_8UC1, cv::Scalar(1));
  const struct { cv::Mat img; int panel; } cases[] = {
      {cv::Mat(), 5}, {cv::Mat(6, 4, CV_8UC3), 0}, {good, -1}, {good, 3},
      {parent(cv::Rect(0, 0, 4, 6)), 0}, {cv::Mat(7, 4, CV_8UC1), 0}, {cv::Mat(6, 5, CV_8UC1), 0}};
  for (const auto& c : cases) EXPECT_TRUE(vxc::GetPanelinYUV420p(c.img, c.panel).empty());
  YUV420PlanarMat rec(good);
  rec.yuv.create(12, 8, CV_8UC1);
  EXPECT_NE(rec.yuv.data, rec.y.data);
  rec.UpdatePanels();
  EXPECT_EQ(rec.yuv.data, rec.y.data);
  EXPECT_EQ(cv::Size(4, 4), rec.u.size());
}

TEST(DeflickerMerge, RoundsHalfToEvenAndWeightsTheSources) {
  vxc::DeflickerCpu d(Params(8, 8, 8, 8));
  struct Case { int ref, src, src1; float w, w1; int want; };
  const Case cases[] = {{10, 11, -1, 1.f, 0.f, 10}, {11, 12, -1, 1.f, 0.f, 12}, {200, 0, -1, 3.f, 0.f, 50},
                        {77, 3, -1, 0.f, 0.f, 77},  {0, 255, 255, 1.f, 1.f, 170}, {90, 30, 60, 1.f, 0.f, 60}};
  for (const Case& c : cases) {
    cv::Mat ref(3, 5, CV_8UC1, cv::Scalar(c.ref)), src(3, 5, CV_8UC1, cv::Scalar(c.src));
    cv::Mat w(3, 5, CV_32FC1, cv::Scalar(c.w)), w1(3, 5, CV_32FC1, cv::Scalar(c.w1));
    cv::Mat dst(3, 5, CV_8UC1, cv::Scalar(1));
    if (c.src1 < 0) {
      d.MergeImages(ref, src, w, dst);
      d.MergeImages(ref, src, w, ref);  // in place gives the same
    } else {
      cv::Mat s1(3, 5, CV_8UC1, cv::Scalar(c.src1));
      d.MergeImages(ref, src, s1, w, w1, dst);
      d.MergeImages(ref, src, s1, w, w1, ref);
    }
    EXPECT_EQ(0, MaxDiff(dst, c.want)) << c.ref << " " << c.src;
    EXPECT_EQ(0, MaxDiff(ref, c.want));
  }
  // The selector form: the selector names the reference.
  cv::Mat a(2, 2, CV_8UC1, cv::Scalar(40)), b(2, 2, CV_8UC1, cv::Scalar(80)), c3(2, 2, CV_8UC1, cv::Scalar(120));
  cv::Mat w3(2, 2, CV_32FC1, cv::Scalar(3)), w0(2, 2, CV_32FC1, cv::Scalar(0)), out;
  const struct { int sel; int want; } sels[] = {{1, 70}, {2, 50}, {0, 60}, {7, 60}};
  for (const auto& s : sels) {
    d.MergeImages(a, b, c3, w3, w0, s.sel, out);
    EXPECT_EQ(s.want, out.at<uchar>(0, 0)) << s.sel;
  }
  cv::Mat ten(2, 2, CV_8UC1, cv::Scalar(10)), eleven(2, 2, CV_8UC1, cv::Scalar(11)), one(2, 2, CV_32FC1, cv::Scalar(1));
  d.MergeImages(ten, eleven, cv::Mat(), one, one, 1, out);
  EXPECT_EQ(10, out.at<uchar>(0, 0));  // truncated, not rounded
  d.MergeImages(eleven, cv::Mat(), cv::Mat(), one, one, 2, out);
  EXPECT_EQ(11, out.at<uchar>(1, 1));
}

TEST(DeflickerMerge, MergesWriteOnlyTheirOwnPixels) {
  // Destinations that are views into a wider image: every form keeps to its
  // own columns (the two-image seven-argument form truncates 10.5 to 10).
  vxc::DeflickerCpu d(Params(8, 8, 8, 8));
  cv::Mat a(6, 4, CV_8UC1, cv::Scalar(10)), b(6, 4, CV_8UC1, cv::Scalar(11)), w(6, 4, CV_32FC1, cv::Scalar(1.f));
  for (int form = 0; form < 3; ++form) {
    cv::Mat parent(6, 8, CV_8UC1, cv::Scalar(77));
    cv::Mat dst = parent(cv::Rect(0, 0, 4, 6));
    if (form == 0) d.MergeImages(a, b, cv::Mat(), w, w, 1, dst);
    if (form == 1) d.MergeImages(a, b, w, dst);
    if (form == 2) d.MergeImages(a, b, b, w, w, dst);
    EXPECT_EQ(parent.data, dst.data) << form;
    EXPECT_EQ(0, cv::norm(parent.colRange(4, 8), cv::Mat(6, 4, CV_8UC1, cv::Scalar(77)), cv::NORM_INF)) << form;
    EXPECT_EQ(form == 2 ? 11 : 10, dst.at<uchar>(5, 3)) << form;
  }
}

TEST(DeflickerMaps, SplattedMapsMoveTheImageByTheFlow) {
  vxc::DeflickerCpu d(Params(8, 8, 8, 8));
  cv::Mat img(40, 48, CV_8UC1);
  cv::randu(img, 0, 255);
  cv::GaussianBlur(img, img, cv::Size(5, 5), 1.5);
  // A uniform flow of (2, 1) at half strength moves the image by (1, 0.5).
  cv::Mat flow(img.size(), CV_32FC2, cv::Scalar(2.f, 1.f));
  cv::Mat mx, my, mask, moved;
  d.GenerateMap(flow, mx, my, mask, 0.5f);
  cv::remap(img, moved, mx, my, cv::INTER_LINEAR, cv::BORDER_REFLECT_101);
  cv::Mat want;
  const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, 1, 0, 1, 1);  // splat rounds 0.5 up
  cv::warpAffine(img, want, shift, img.size(), cv::INTER_LINEAR);
  const cv::Rect inner(4, 4, img.cols - 8, img.rows - 8);
  EXPECT_EQ(0, cv::norm(moved(inner), want(inner), cv::NORM_INF));
  EXPECT_EQ(img.total() - 0, static_cast<size_t>(cv::countNonZero(mask)) + 48 + 39);  // row 0, column 0 unfilled

  // (+3, 0) on 10 columns: columns 0..2 are holes the left search cannot fill.
  cv::Mat f3(6, 10, CV_32FC2, cv::Scalar(3.f, 0.f)), m2, mask2;
  d.GenerateMap2(f3, m2, mask2, 1.f);
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 10; ++c) {
      EXPECT_EQ(c < 3 ? 0 : 1, mask2.at<uchar>(r, c));
      EXPECT_FLOAT_EQ(c < 3 ? 0.f : static_cast<float>(c - 3), m2.at<cv::Vec2f>(r, c)[0]);
    }
  // Zero flow: identity, no holes. A target row of -1.2 lands on row 0, -1.6 is dropped.
  cv::Mat z(5, 5, CV_32FC2, cv::Scalar(0.f, 0.f));
  d.GenerateMap2(z, m2, mask2, 1.f);
  EXPECT_EQ(25, cv::countNonZero(mask2));
  EXPECT_FLOAT_EQ(4.f, m2.at<cv::Vec2f>(2, 4)[0]);
  cv::Mat up(3, 3, CV_32FC2, cv::Scalar(0.f, 0.f));
  up.at<cv::Vec2f>(1, 1) = cv::Vec2f(0.f, -2.2f);
  up.at<cv::Vec2f>(2, 1) = cv::Vec2f(0.f, -3.6f);
  d.GenerateMap2(up, m2, mask2, 1.f);
  EXPECT_FLOAT_EQ(1.f, m2.at<cv::Vec2f>(0, 1)[1]);  // row 1 overwrote row 0's own sample
}

TEST(DeflickerMaps, HoleEstimateMixesBothDirections) {
  vxc::DeflickerCpu d(Params(8, 8, 8, 8));
  cv::Mat map(5, 5, CV_32FC2, cv::Scalar(1.f, 1.f));
  map.at<cv::Vec2f>(2, 1) = cv::Vec2f(2.f, 10.f);
  map.at<cv::Vec2f>(2, 3) = cv::Vec2f(4.f, 20.f);
  map.at<cv::Vec2f>(1, 2) = cv::Vec2f(6.f, 30.f);
  map.at<cv::Vec2f>(3, 2) = cv::Vec2f(8.f, 40.f);
  map.at<cv::Vec2f>(2, 2) = cv::Vec2f(-1.f, -1.f);
  float a = -5, b = -5;
  EXPECT_FALSE(d.FindInterpVal2(map.ptr<cv::Vec2f>(0), 5, 5, 2, 2, a, b));
  EXPECT_FLOAT_EQ((3.f + 7.f) / 2.f, a);
  EXPECT_FLOAT_EQ((15.f + 35.f) / 2.f, b);
  EXPECT_FALSE(d.FindInterpVal2(map.ptr<cv::Vec2f>(0), 5, 5, 1, 1, a, b));  // a valid pixel
  EXPECT_EQ(0.f, a);
  EXPECT_EQ(0.f, b);
  map.at<cv::Vec2f>(0, 2) = cv::Vec2f(-1.f, -1.f);
  a = b = -5;
  EXPECT_TRUE(d.FindInterpVal2(map.ptr<cv::Vec2f>(0), 5, 5, 2, 0, a, b));  // border row
  EXPECT_EQ(0.f, a);  // no estimate writes zeros too
  EXPECT_EQ(0.f, b);
}

// A smooth pattern moved `dx` columns to the right.
cv::Mat Pattern(int w, int h, double dx) {
  cv::Mat m(h, w, CV_8UC1);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      const double x = c - dx;
      m.at<uchar>(r, c) = cv::saturate_cast<uchar>(128 + 50 * std::sin(0.31 * x + 0.17 * r) + 40 * std::cos(0.11 * x - 0.23 * r));
    }
  return m;
}

double Median(std::vector<float> v) {
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

TEST(DeflickerMaps, InterpolationMapsMoveAFractionOfTheFlow) {
  // Lumas of 64 x 48 two columns apart, maps at 128 x 96: the flow keeps its
  // values when resized, so the maps move by t * 2 * (128 / 64), t = 1/3 and
  // 2/3.
  vxc::DeflickerCpu d(Params(256, 192, 128, 96));
  const cv::Mat g0 = Pattern(64, 48, 0), g1 = Pattern(64, 48, 2);
  std::vector<cv::Mat> maps, weights;
  d.GenerateInterpMaps(g0, g1, 2, 7, maps, weights);
  ASSERT_EQ(2u, maps.size());
  ASSERT_EQ(2u, weights.size());
  for (int f = 0; f < 2; ++f) {
    SCOPED_TRACE(f);
    ASSERT_EQ(CV_32FC2, maps[f].type());
    ASSERT_EQ(cv::Size(128, 96), maps[f].size());
    ASSERT_EQ(CV_32FC1, weights[f].type());
    std::vector<float> dx, dy;
    for (int r = 16; r < 80; ++r)
      for (int c = 16; c < 112; ++c) {
        const cv::Vec2f m = maps[f].at<cv::Vec2f>(r, c);
        dx.push_back(static_cast<float>(c) - m[0]);
        dy.push_back(static_cast<float>(r) - m[1]);
      }
    // The splat lands on whole pixels: 4/3 and 8/3 round to 1 and 3.
    EXPECT_NEAR(std::round(4.0 * (f + 1) / 3.0), Median(dx), 0.25);
    EXPECT_NEAR(0.0, Median(dy), 0.25);
    // Soft weights: 1 inside, near 0 where the splat left the left edge empty.
    double lo = 0, hi = 0;
    cv::minMaxLoc(weights[f], &lo, &hi);
    EXPECT_GE(lo, 0.0);
    EXPECT_LE(hi, 1.0);
    EXPECT_FLOAT_EQ(1.f, weights[f].at<float>(48, 64));
    EXPECT_LT(weights[f].at<float>(48, 0), 0.5f);
  }
  // n = 0: the flow is measured but no map is made.
  d.GenerateInterpMaps(g0, g1, 0, 7, maps, weights);
  EXPECT_TRUE(maps.empty());
  EXPECT_TRUE(weights.empty());
}

TEST(DeflickerMaps, FrameInterpolationMovesTheImageAlongTheFlow) {
  // Lumas 64 wide two columns apart and an image 128 wide: halfway (n = 1)
  // the image moves 0.5 * 2 * 2 = 2 columns; with n = 3 by 1, 2 and 3.
  vxc::DeflickerCpu d(Params(256, 192, 128, 96));
  const cv::Mat g0 = Pattern(64, 48, 0), g1 = Pattern(64, 48, 2);
  cv::Mat image;
  cv::resize(Pattern(64, 48, 0), image, cv::Size(128, 96), 0, 0, cv::INTER_CUBIC);
  const cv::Rect inner(16, 16, 96, 64);
  auto shifted = [&](double dx) {
    cv::Mat out;
    const cv::Mat m = (cv::Mat_<double>(2, 3) << 1, 0, dx, 0, 1, 0);
    cv::warpAffine(image, out, m, image.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT_101);
    return out;
  };
  auto mean_err = [&](const cv::Mat& a, const cv::Mat& b) { return cv::norm(a(inner), b(inner), cv::NORM_L1) / inner.area(); };
  for (int n : {1, 3}) {
    SCOPED_TRACE(n);
    std::vector<cv::Mat> images, masks;
    d.FrameInterpolation(image, g0, g1, n, images, masks);
    ASSERT_EQ(static_cast<size_t>(n), images.size());
    ASSERT_EQ(static_cast<size_t>(n), masks.size());
    for (int f = 1; f <= n; ++f) {
      SCOPED_TRACE(f);
      const double want = 4.0 * f / (n + 1);
      const double err = mean_err(images[f - 1], shifted(want));
      EXPECT_LT(err, 4.0);
      EXPECT_LT(err * 2, mean_err(images[f - 1], shifted(want + 1)));
      EXPECT_LT(err * 2, mean_err(images[f - 1], shifted(want - 1)));
      // The masks stay 0/1 bytes; the columns the splat left empty are 0.
      ASSERT_EQ(CV_8UC1, masks[f - 1].type());
      double hi = 0;
      cv::minMaxLoc(masks[f - 1], nullptr, &hi);
      EXPECT_EQ(1.0, hi);
      EXPECT_EQ(0, masks[f - 1].at<uchar>(48, 0));
      EXPECT_EQ(1, masks[f - 1].at<uchar>(48, 64));
    }
  }
}

TEST(DeflickerMaps, MaskCorrectionErodesThenBoxFilters) {
  // k = 3: the elliptic element is a cross. One hole in the middle becomes a
  // cross of five zeros; the 3 x 3 mean then gives 4/9 at the hole, 5/9 beside
  // it and 6/9 on the diagonal. A hole in the corner, reflected about the
  // border row and column, gives 4/9 there.
  vxc::DeflickerCpu d(Params(8, 8, 8, 8));
  cv::Mat m0(10, 10, CV_8UC1, cv::Scalar(1)), m1(10, 10, CV_8UC1, cv::Scalar(1));
  m0.at<uchar>(5, 5) = 0;
  m1.at<uchar>(0, 0) = 0;
  d.MaskImageCorrestion(m0, m1, 3);
  ASSERT_EQ(CV_32FC1, m0.type());
  ASSERT_EQ(CV_32FC1, m1.type());
  EXPECT_NEAR(4.0 / 9, m0.at<float>(5, 5), 1e-6);
  EXPECT_NEAR(5.0 / 9, m0.at<float>(5, 6), 1e-6);
  EXPECT_NEAR(6.0 / 9, m0.at<float>(4, 4), 1e-6);
  EXPECT_NEAR(8.0 / 9, m0.at<float>(3, 4), 1e-6);
  EXPECT_FLOAT_EQ(1.f, m0.at<float>(0, 9));  // the erosion's border counts as set
  EXPECT_NEAR(4.0 / 9, m1.at<float>(0, 0), 1e-6);
  EXPECT_NEAR(1.0, m1.at<float>(9, 9), 1e-6);
}

// Flow callbacks of the tests: a fixed field, or a failure.
vxc::DeflickerFlowFn ConstantFlow(cv::Size size, cv::Vec2f v) {
  return [size, v](const cv::Mat&, const cv::Mat&, cv::Mat& flow) {
    flow.create(size, CV_32FC2);
    flow.setTo(cv::Scalar(v[0], v[1]));
    return vxc::aError(vxc::kOk, "", "vxc");
  };
}
vxc::DeflickerFlowFn FailingFlow() {
  return [](const cv::Mat&, const cv::Mat&, cv::Mat&) { return vxc::aError(vxc::kCanceled, "flow down", "test"); };
}

TEST(DeflickerWeights, MotionMapFallsWithTheFlow) {
  vxc::DeflickerCpu d(Params(64, 48, 32, 24));
  cv::Mat g(24, 32, CV_8UC1, cv::Scalar(100));
  const struct { cv::Vec2f v; float want; } cases[] = {
      {{0.f, 0.f}, 1.f}, {{0.3f, -0.3f}, 0.5f}, {{12.f, 0.f}, 0.f}, {{0.1f, 0.05f}, 1.f}};
  for (const auto& c : cases) {
    d.flow_estimator_ = ConstantFlow(g.size(), c.v);
    cv::Mat out;
    d.GetMotionMap(g, g, out);
    ASSERT_EQ(g.size(), out.size());
    EXPECT_NEAR(c.want, cv::mean(out)[0], 1e-5) << c.v;
    EXPECT_NEAR(0.0, MaxDiff(out, c.want), 1e-5);
  }
  // A uniform 1.5 px motion: level 2 * 1.5 = 3 gives the frame gain 0.325.
  d.flow_estimator_ = ConstantFlow(g.size(), {1.5f, 0.f});
  d.params_.motion_max = 4.f;
  cv::Mat out;
  d.GetMotionMap(g, g, out);
  EXPECT_NEAR(0.325 * (1.0 - 1.3 / 3.8), out.at<float>(10, 10), 1e-4);
  // A failed flow leaves the output as it was.
  d.flow_estimator_ = FailingFlow();
  cv::Mat keep(3, 3, CV_32FC1, cv::Scalar(7));
  d.GetMotionMap(g, g, keep);
  EXPECT_EQ(7.f, keep.at<float>(1, 1));
}

TEST(DeflickerWeights, AMovingPixelLowersItsFiveByFiveNeighbourhood) {
  // One pixel far past motion_max in a still 32 x 24 flow: the 5 x 5 erosion
  // clears rows 10..14 and columns 14..18, the 5 x 5 mean then gives 0 in the
  // middle and 15/25 two pixels past the cleared block on every side.
  vxc::DeflickerCpu d(Params(64, 48, 32, 24));
  cv::Mat g(24, 32, CV_8UC1, cv::Scalar(100));
  d.flow_estimator_ = [](const cv::Mat& a, const cv::Mat&, cv::Mat& flow) {
    flow = cv::Mat::zeros(a.size(), CV_32FC2);
    flow.at<cv::Vec2f>(12, 16) = cv::Vec2f(30.f, 0.f);
    return vxc::aError(vxc::kOk, "", "vxc");
  };
  cv::Mat out;
  d.GetMotionMap(g, g, out);
  const struct { int r, c; float want; } at[] = {{12, 16, 0.f},  {12, 19, 0.6f}, {12, 13, 0.6f}, {9, 16, 0.6f},
                                                 {15, 16, 0.6f}, {7, 16, 1.f},   {12, 21, 1.f},  {10, 14, 16.f / 25}};
  for (const auto& p : at) EXPECT_NEAR(p.want, out.at<float>(p.r, p.c), 1e-5) << p.r << "," << p.c;
  // A flow of the wrong type is refused: the output stays as it was.
  d.flow_estimator_ = [](const cv::Mat& a, const cv::Mat&, cv::Mat& flow) {
    flow = cv::Mat::zeros(a.size(), CV_32FC1);
    return vxc::aError(vxc::kOk, "", "vxc");
  };
  cv::Mat keep(3, 3, CV_32FC1, cv::Scalar(7));
  d.GetMotionMap(g, g, keep);
  EXPECT_EQ(cv::Size(3, 3), keep.size());
  EXPECT_EQ(7.f, keep.at<float>(1, 1));
}

TEST(DeflickerWeights, VarianceMapsMeasureTexture) {
  vxc::DeflickerCpu d(Params(64, 48, 32, 24));
  cv::Mat flat(48 * 3 / 2, 64, CV_8UC1, cv::Scalar(90));
  const cv::Mat m = d.GetStdMap(YUV420PlanarMat(flat), 8);
  EXPECT_EQ(cv::Size(8, 6), m.size());
  EXPECT_EQ(0.0, cv::norm(m, cv::NORM_INF));
  // Relative standard deviation of a 3x3 block against numpy-style arithmetic.
  cv::Mat g(5, 5, CV_8UC1, cv::Scalar(10));
  g.at<uchar>(2, 2) = 100;
  cv::Mat map = cv::Mat::zeros(5, 5, CV_32FC1);
  d.GetStdMap3x3(g, map);
  cv::Mat block = g(cv::Rect(1, 1, 3, 3)), mean, sd;
  cv::meanStdDev(block, mean, sd);
  EXPECT_NEAR(sd.at<double>(0) / mean.at<double>(0), map.at<float>(2, 2), 1e-5);
  EXPECT_EQ(0.f, map.at<float>(0, 2));
  // A single differing pixel vanishes in the erosion.
  cv::Mat a = cv::Mat::zeros(20, 20, CV_32FC1), b = a.clone();
  b.at<float>(9, 9) = 5.f;
  EXPECT_EQ(0.0, cv::norm(vxc::GetDiffStdMap(a, b), cv::NORM_INF));
  b(cv::Rect(5, 5, 6, 6)).setTo(1.f);
  EXPECT_GT(cv::norm(vxc::GetDiffStdMap(a, b), cv::NORM_INF), 0.1);
}

TEST(DeflickerAlign, WarpsEveryPlaneAsOpenCvShiftsIt) {
  const int W = 64, H = 48;
  vxc::DeflickerCpu d(Params(W, H, 32, 24));
  ASSERT_EQ(vxc::kOk, d.Init().code_);
  const cv::Mat src = TexturedYuv(W, H, 1);
  // A flow of one pixel on a half-size grid: two luma pixels, one chroma
  // pixel, across and then down; on a quarter-size grid four and two.
  cv::Mat g(24, 32, CV_8UC1, cv::Scalar(0));
  YUV420PlanarMat out(cv::Mat(H * 3 / 2, W, CV_8UC1, cv::Scalar(0)));
  const YUV420PlanarMat s(src);
  for (const cv::Size grid : {cv::Size(32, 24), cv::Size(16, 12)}) {
    for (const cv::Vec2f& v : {cv::Vec2f(1.f, 0.f), cv::Vec2f(0.f, 1.f)}) {
      d.flow_estimator_ = ConstantFlow(grid, v);
      ASSERT_EQ(vxc::kOk, d.AlignImage(g, YUV420PlanarMat(src), g, out).code_);
      const double luma = static_cast<double>(W) / grid.width;
      const struct { cv::Mat in, got; double scale; } planes[] = {{s.y, out.y, luma}, {s.u, out.u, luma / 2}, {s.v, out.v, luma / 2}};
      for (const auto& p : planes) {
        cv::Mat want;
        const cv::Mat m = (cv::Mat_<double>(2, 3) << 1, 0, -p.scale * v[0], 0, 1, -p.scale * v[1]);
        cv::warpAffine(p.in, want, m, p.in.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        EXPECT_EQ(0, cv::norm(p.got, want, cv::NORM_INF)) << v << " " << grid;
      }
    }
  }
  // A flow that is empty or not two floats is refused as well, the
  // destination untouched.
  for (int type : {-1, CV_32FC1}) {
    d.flow_estimator_ = [type](const cv::Mat& a, const cv::Mat&, cv::Mat& flow) {
      flow = type < 0 ? cv::Mat() : cv::Mat::zeros(a.size(), type);
      return vxc::aError(vxc::kOk, "", "vxc");
    };
    const cv::Mat before = out.yuv.clone();
    EXPECT_EQ(vxc::kInvalidParam, d.AlignImage(g, YUV420PlanarMat(TexturedYuv(W, H, 3)), g, out).code_) << type;
    EXPECT_EQ(0, cv::norm(before, out.yuv, cv::NORM_INF)) << type;
  }
  // A failed flow leaves the destination alone and says so.
  d.flow_estimator_ = FailingFlow();
  cv::Mat before = out.yuv.clone();
  EXPECT_EQ(vxc::kCanceled, d.AlignImage(g, YUV420PlanarMat(TexturedYuv(W, H, 5)), g, out).code_);
  EXPECT_EQ(0, cv::norm(before, out.yuv, cv::NORM_INF));
}

TEST(DeflickerAlign, MergeWithAFailedFlowUsesNoStaleNeighbour) {
  const int W = 64, H = 48;
  for (bool motion : {false, true}) {
    vxc::DeflickerParams p = Params(W, H, 32, 24);
    p.enable_motion = motion;
    vxc::DeflickerCpu d(p);
    ASSERT_EQ(vxc::kOk, d.Init().code_);
    const cv::Mat bright(H * 3 / 2, W, CV_8UC1, cv::Scalar(220)), cur(H * 3 / 2, W, CV_8UC1, cv::Scalar(50));
    const cv::Mat ref(H * 3 / 2, W, CV_8UC1, cv::Scalar(60));
    cv::Mat g(24, 32, CV_8UC1, cv::Scalar(50)), dst;
    d.flow_estimator_ = ConstantFlow(cv::Size(32, 24), {0.f, 0.f});
    ASSERT_EQ(vxc::kOk, d.Deflick2Frames(cur, bright, g, g, dst).code_);  // fills the alignment targets
    EXPECT_NE(50, dst.at<uchar>(10, 10));
    d.flow_estimator_ = FailingFlow();
    ASSERT_EQ(vxc::kOk, d.Deflick2Frames(cur, ref, g, g, dst).code_);
    EXPECT_EQ(0, cv::norm(dst, cur, cv::NORM_INF)) << "motion " << motion;
    ASSERT_EQ(vxc::kOk, d.Deflick3Frames(cur, ref, bright, g, g, g, dst).code_);
    EXPECT_EQ(0, cv::norm(dst, cur, cv::NORM_INF)) << "motion " << motion;
    // One of the two alignments fails (the one onto the grey image of level
    // 61, whichever side it is on): the frame is merged with the other
    // neighbour alone, as the two-frame merge with that neighbour gives it.
    const cv::Mat g61(24, 32, CV_8UC1, cv::Scalar(61));
    d.flow_estimator_ = [](const cv::Mat&, const cv::Mat& b, cv::Mat& flow) {
      if (b.at<uchar>(0, 0) == 61) return vxc::aError(vxc::kCanceled, "flow down", "test");
      flow = cv::Mat::zeros(24, 32, CV_32FC2);
      return vxc::aError(vxc::kOk, "", "vxc");
    };
    cv::Mat alone;
    ASSERT_EQ(vxc::kOk, d.Deflick2Frames(cur, ref, g, g, alone).code_);
    EXPECT_NE(0, cv::norm(alone, cur, cv::NORM_INF));
    for (int side = 0; side < 2; ++side) {
      // Fill both targets with the bright frame first, so a stale one shows.
      d.flow_estimator_ = ConstantFlow(cv::Size(32, 24), {0.f, 0.f});
      ASSERT_EQ(vxc::kOk, d.Deflick3Frames(cur, bright, bright, g, g, g, dst).code_);
      d.flow_estimator_ = [](const cv::Mat&, const cv::Mat& b, cv::Mat& flow) {
        if (b.at<uchar>(0, 0) == 61) return vxc::aError(vxc::kCanceled, "flow down", "test");
        flow = cv::Mat::zeros(24, 32, CV_32FC2);
        return vxc::aError(vxc::kOk, "", "vxc");
      };
      const vxc::aError err = side == 0 ? d.Deflick3Frames(cur, bright, ref, g, g61, g, dst)
                                        : d.Deflick3Frames(cur, ref, bright, g, g, g61, dst);
      ASSERT_EQ(vxc::kOk, err.code_);
      EXPECT_EQ(0, cv::norm(dst, alone, cv::NORM_INF)) << "motion " << motion << " failed side " << side;
    }
    // The motion merge itself with a callback that fails: no neighbour, no throw.
    d.flow_estimator_ = FailingFlow();
    YUV420PlanarMat out(cv::Mat(H * 3 / 2, W, CV_8UC1, cv::Scalar(0)));
    d.BlockMerge(YUV420PlanarMat(cur), YUV420PlanarMat(bright), YUV420PlanarMat(ref), out, 0.05f, 6.f, 0.85f);
    if (motion) EXPECT_EQ(0, cv::norm(out.yuv, cur, cv::NORM_INF));
  }
}

// The variance path of both merges against a numpy and scipy model of it:
// texture maps of the lumas, their smoothed differences, the weights from
// them on the chroma and the luma planes, and the weighted means.
TEST(DeflickerAlign, VarianceMergeMatchesItsNumpyModel) {
  const int W = 128, H = 96;
  const nlohmann::json oracle = deflicker_test::RunOracle(
      "deflicker_variance_oracle.py", std::to_string(W) + " " + std::to_string(H) + " 3");
  ASSERT_FALSE(oracle.is_discarded()) << "the numpy model did not run";
  auto to_mat = [](const nlohmann::json& bytes) {
    const std::vector<uchar> v = bytes.get<std::vector<uchar>>();
    return cv::Mat(H * 3 / 2, W, CV_8UC1, const_cast<uchar*>(v.data())).clone();
  };
  const cv::Mat cur = to_mat(oracle["cur"]), prev = to_mat(oracle["prev"]), next = to_mat(oracle["next"]);
  vxc::DeflickerParams p = Params(W, H, 64, 48);
  p.enable_motion = false;
  vxc::DeflickerCpu d(p);
  const struct {
    const char* name;
    bool three;
  } forms[] = {{"three", true}, {"two", false}};
  for (const auto& f : forms) {
    YUV420PlanarMat out(cv::Mat(H * 3 / 2, W, CV_8UC1, cv::Scalar(0)));
    if (f.three) {
      d.BlockMerge(YUV420PlanarMat(cur), YUV420PlanarMat(prev), YUV420PlanarMat(next), out, 0.05f, 6.f, 0.85f);
    } else {
      d.BlockMerge(YUV420PlanarMat(cur), YUV420PlanarMat(prev), out, 0.05f, 6.f, 0.85f);
    }
    const cv::Mat want = to_mat(oracle[f.name]);
    // The model works in double where the merge works in float: a half may
    // round the other way.
    EXPECT_LE(cv::norm(out.yuv, want, cv::NORM_INF), 1) << f.name;
    cv::Mat differs;
    cv::compare(out.yuv, want, differs, cv::CMP_NE);
    EXPECT_LT(cv::countNonZero(differs), static_cast<int>(want.total() / 200)) << f.name;
    EXPECT_GT(cv::norm(want, cur, cv::NORM_L1) / want.total(), 0.5) << f.name;
  }
}

TEST(DeflickerAlign, BlockMergeWeightsOnBothPaths) {
  const int W = 64, H = 48;
  for (bool motion : {false, true}) {
    vxc::DeflickerParams p = Params(W, H, 32, 24);
    p.enable_motion = motion;
    vxc::DeflickerCpu d(p);
    d.flow_estimator_ = ConstantFlow(cv::Size(32, 24), {0.f, 0.f});
    const cv::Mat c = TexturedYuv(W, H, 2);
    cv::Mat pv, nx;
    c.convertTo(pv, -1, 1, 6);
    c.convertTo(nx, -1, 1, -9);
    YUV420PlanarMat out(cv::Mat(H * 3 / 2, W, CV_8UC1));
    d.BlockMerge(YUV420PlanarMat(c), YUV420PlanarMat(c), YUV420PlanarMat(c), out, 0.05f, 6.f, 0.85f);
    EXPECT_EQ(0, cv::norm(out.yuv, c, cv::NORM_INF));
    if (!motion) continue;
    // Weight 1 everywhere: the rounded mean of the three frames.
    d.BlockMerge(YUV420PlanarMat(c), YUV420PlanarMat(pv), YUV420PlanarMat(nx), out, 0.05f, 6.f, 0.85f);
    cv::Mat sum, want;
    cv::Mat a32, b32, c32;
    c.convertTo(a32, CV_32F);
    pv.convertTo(b32, CV_32F);
    nx.convertTo(c32, CV_32F);
    sum = (a32 + b32 + c32) / 3.f;
    sum.convertTo(want, CV_8U);
    EXPECT_LE(cv::norm(out.yuv, want, cv::NORM_INF), 1);
  }
}

}  // namespace

namespace {

// The frame-to-flow factors are the size ratios rounded up: 1920 over 960
// is 2, 1921 over 960 is 3; a flow of one pixel takes the whole frame; a
// working size of 0 leaves them 0 (the set-up refuses it).
TEST(DeflickerPlanes, ScaleFactorsAreTheSizeRatiosRoundedUp) {
  struct Case { int w, h, fw, fh, sx, sy; };
  const Case cases[] = {{1920, 1080, 960, 544, 2, 2}, {1921, 1081, 960, 540, 3, 3},
                        {64, 48, 1, 1, 64, 48},       {64, 48, 0, 0, 0, 0}};
  for (const Case& c : cases) {
    vxc::DeflickerCpu d(Params(c.w, c.h, c.fw, c.fh));
    EXPECT_EQ(c.sx, d.scale_x_) << c.w << " / " << c.fw;
    EXPECT_EQ(c.sy, d.scale_y_) << c.h << " / " << c.fh;
  }
}

// The one-eighth luma of a frame taken with its mini image: the flow size
// divided by 8 and rounded up, area-averaged from the flow-size luma.
TEST(DeflickerPlanes, MiniGrayIsAnEighthOfTheFlowImageRoundedUp) {
  const int W = 96, H = 64;
  struct Case { int fw, fh, w8, h8; };
  const Case cases[] = {{32, 24, 4, 3}, {33, 17, 5, 3}, {40, 41, 5, 6}, {7, 9, 1, 2}};
  for (const Case& c : cases) {
    vxc::DeflickerCpu d(Params(W, H, c.fw, c.fh));
    ASSERT_EQ(vxc::kOk, d.Init().code_) << c.fw << "x" << c.fh;
    const cv::Mat frame = TexturedYuv(W, H, 3);
    ASSERT_EQ(vxc::kOk, d.SrcImageEnque(frame, true).code_);
    const vxc::DeflickerCpu::DeflickFrames& rec = d.pending_frames_.back();
    cv::Mat small, mini;
    cv::resize(frame(cv::Rect(0, 0, W, H)), small, cv::Size(c.fw, c.fh), 0, 0, cv::INTER_AREA);
    cv::resize(small, mini, cv::Size(c.w8, c.h8), 0, 0, cv::INTER_AREA);
    ASSERT_EQ(cv::Size(c.fw, c.fh), rec.small_gray.size());
    ASSERT_EQ(cv::Size(c.w8, c.h8), rec.mini_gray.size()) << c.fw << "x" << c.fh;
    EXPECT_EQ(0, cv::norm(small, rec.small_gray, cv::NORM_INF));
    EXPECT_EQ(0, cv::norm(mini, rec.mini_gray, cv::NORM_INF));
    // A frame of another size is refused and not kept.
    const size_t kept = d.pending_frames_.size();
    const vxc::aError e = d.SrcImageEnque(TexturedYuv(W / 2, H / 2, 3), true);
    EXPECT_EQ(vxc::kInvalidParam, e.code_);
    EXPECT_EQ("frame size differs from the opened width and height", e.message_);
    EXPECT_EQ(kept, d.pending_frames_.size());
    // Without the mini image only the flow-size luma is kept.
    ASSERT_EQ(vxc::kOk, d.SrcImageEnque(frame, false).code_);
    EXPECT_TRUE(d.pending_frames_.back().mini_gray.empty());
  }
}

}  // namespace

namespace {

// A frame's flow-size luma merged with its predictions: weight 1 for the
// frame, the maps' weights for the predictions, the weighted mean.
TEST(DeflickerMerge, PredictionsOfAFrameMergeIntoItsLuma) {
  vxc::DeflickerCpu d(Params(64, 48, 32, 24));
  struct Case {
    int predictions;
    int want;  // (10 + 40 w0 + 100 w1) / (1 + w0 + w1), w0 = 1, w1 = 0.5
  } cases[] = {{0, 10}, {1, 25}, {2, 40}};
  for (const Case& c : cases) {
    vxc::DeflickerCpu::DeflickFrames f;
    f.small_gray = cv::Mat(24, 32, CV_8UC1, cv::Scalar(10));
    const int levels[2] = {40, 100};
    const float weights[2] = {1.0f, 0.5f};
    for (int k = 0; k < c.predictions; ++k) {
      f.interp_grays.push_back(cv::Mat(24, 32, CV_8UC1, cv::Scalar(levels[k])));
      f.interp_weights.push_back(cv::Mat(24, 32, CV_32FC1, cv::Scalar(weights[k])));
    }
    d.MergeInterpImages(f);
    EXPECT_EQ(0, MaxDiff(f.small_gray, c.want)) << c.predictions;
  }
}


TEST(DeflickerFlow, TransposedFramesGiveTheFlowOfTheFramesAsGiven) {
  vxc::DeflickerCpu d(Params(64, 48, 32, 24));
  cv::Mat a(24, 32, CV_8UC1), b(24, 32, CV_8UC1);
  cv::RNG rng(11);
  rng.fill(a, cv::RNG::UNIFORM, 0, 256);
  rng.fill(b, cv::RNG::UNIFORM, 0, 256);
  // The callback sees the frames it is handed and answers with a field on
  // their grid whose two components differ everywhere.
  cv::Mat seen0, seen1;
  const auto field = [](cv::Size size) {
    cv::Mat f(size, CV_32FC2);
    for (int i = 0; i < f.rows; ++i)
      for (int j = 0; j < f.cols; ++j) f.at<cv::Vec2f>(i, j) = cv::Vec2f(0.5f * i + j, 3.f - 0.25f * j - 2.f * i);
    return f;
  };
  d.flow_estimator_ = [&](const cv::Mat& s0, const cv::Mat& s1, cv::Mat& flow) {
    seen0 = s0.clone();
    seen1 = s1.clone();
    flow = field(s0.size());
    return vxc::aError(vxc::kOk, "", "vxc");
  };

  // Frames as they are: the callback's field comes back unchanged.
  cv::Mat flow;
  ASSERT_EQ(vxc::kOk, d.RunAIFlowFn(a, b, flow).code_);
  EXPECT_EQ(0, cv::norm(seen0, a, cv::NORM_INF));
  EXPECT_EQ(0, cv::norm(seen1, b, cv::NORM_INF));
  EXPECT_EQ(0, cv::norm(flow, field(a.size()), cv::NORM_INF));

  // Transposed frames: the callback gets both frames transposed, and its
  // field, transposed back with x and y exchanged, is the flow of the frames
  // as given.
  d.resize_rot_ = true;
  flow = cv::Mat();
  ASSERT_EQ(vxc::kOk, d.RunAIFlowFn(a, b, flow).code_);
  cv::Mat ta, tb;
  cv::transpose(a, ta);
  cv::transpose(b, tb);
  EXPECT_EQ(0, cv::norm(seen0, ta, cv::NORM_INF));
  EXPECT_EQ(0, cv::norm(seen1, tb, cv::NORM_INF));
  cv::Mat back;
  cv::transpose(field(ta.size()), back);
  cv::Mat want(back.size(), CV_32FC2);
  const int swap_xy[] = {0, 1, 1, 0};
  cv::mixChannels(&back, 1, &want, 1, swap_xy, 2);
  ASSERT_EQ(a.size(), flow.size());
  ASSERT_EQ(CV_32FC2, flow.type());
  EXPECT_EQ(0, cv::norm(flow, want, cv::NORM_INF));

  // A failing callback on either path: its own error, the flow untouched.
  d.flow_estimator_ = FailingFlow();
  for (const bool rot : {true, false}) {
    d.resize_rot_ = rot;
    cv::Mat keep(3, 3, CV_32FC2, cv::Scalar(7, 7));
    const vxc::aError e = d.RunAIFlowFn(a, b, keep);
    EXPECT_EQ(vxc::kCanceled, e.code_) << rot;
    EXPECT_EQ("flow down", e.message_) << rot;
    EXPECT_EQ(cv::Size(3, 3), keep.size()) << rot;
    EXPECT_EQ(7.f, keep.at<cv::Vec2f>(1, 1)[0]) << rot;
  }
  // No callback at all.
  d.flow_estimator_ = nullptr;
  const vxc::aError e = d.RunAIFlowFn(a, b, flow);
  EXPECT_EQ(vxc::kUninited, e.code_);
  EXPECT_EQ("!flow_estimator_", e.message_);
}

TEST(DeflickerWeights, StrongMotionLevelWalksTheFastestTenthBelowTheTopBin) {
  // 32 x 24 flow: a tenth of the pixels is trunc(32 * 2.4) = 76. The frame
  // moves 0.3 px (bin 6, weight 1 - 0.1 / 0.8 = 0.875) except a 7 x 11 corner
  // block. The walk from bin 199 down stops after the bin at which the
  // count passes 76; bin 200 (10 px and more) is never walked.
  vxc::DeflickerCpu d(Params(64, 48, 32, 24));
  cv::Mat g(24, 32, CV_8UC1, cv::Scalar(100));
  const struct {
    const char* what;
    float block;  // magnitude in the corner block
    int pixels;   // how many of its 77 pixels move that fast
    float gain;
  } cases[] = {
      // 77 at bin 40: the walk stops there, level 40 / 10 = 4, gain 0.15 - 0.075 * 0.5.
      {"77 fast pixels", 2.f, 77, 0.1125f},
      // 76 at bin 40 do not pass the tenth: the walk goes on down to bin 6,
      // level (40 * 76 + 6 * 692) / 10 / 768 = 0.936, gain 1.
      {"76 fast pixels", 2.f, 76, 1.f},
      // 77 in bin 200 are not walked: level 6 / 10, gain 1.
      {"77 pixels past 10 px", 12.f, 77, 1.f},
      // 77 at bin 24 (1.2 px): level 2.4, gain 1 - 0.5 * (2.4 - 1.5).
      {"77 pixels at 1.2 px", 1.2f, 77, 0.55f},
  };
  for (const auto& c : cases) {
    d.flow_estimator_ = [&c](const cv::Mat& a, const cv::Mat&, cv::Mat& flow) {
      flow.create(a.size(), CV_32FC2);
      flow.setTo(cv::Scalar(0.3, 0));
      int n = 0;
      for (int r = 0; r < 7; ++r)
        for (int col = 0; col < 11; ++col)
          if (n++ < c.pixels) flow.at<cv::Vec2f>(r, col) = cv::Vec2f(0.f, c.block);
      return vxc::aError(vxc::kOk, "", "vxc");
    };
    cv::Mat out;
    d.GetMotionMap(g, g, out);
    ASSERT_EQ(g.size(), out.size()) << c.what;
    // Far from the block only the frame gain changes the still weight.
    EXPECT_NEAR(0.875f * c.gain, out.at<float>(20, 28), 1e-5) << c.what;
  }
}

}  // namespace
