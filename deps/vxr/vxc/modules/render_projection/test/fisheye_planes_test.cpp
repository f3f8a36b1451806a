// The fisheye renderer's plane conversions: Y with interleaved or separate
// chroma planes made into one BGR image, judged per pixel by the analog
// BT.601 YUV-to-RGB equations that OpenCV's YUV conversion follows
// (R = Y + 1.13983 V', G = Y - 0.39465 U' - 0.58060 V', B = Y + 2.03211 U',
// with U' and V' the chroma minus 128), and
// into one YUV 4:2:0 image whose luma is the BT.709 full-range luma of that
// BGR image.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

#include "render_projection/fisheye2plane_render/fisheye_render_base.h"

namespace {

using vxc::Fisheye2PlaneRenderBase;

cv::Mat Luma4x4() {
  cv::Mat y(4, 4, CV_8UC1);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) y.at<uchar>(r, c) = static_cast<uchar>(60 + 20 * r + 7 * c);
  return y;
}

cv::Vec3d Documented(double Y, double U, double V) {
  return cv::Vec3d(Y + 2.03211 * (U - 128), Y - 0.39465 * (U - 128) - 0.58060 * (V - 128), Y + 1.13983 * (V - 128));
}

void ExpectBgr(const cv::Mat& out, const cv::Mat& y, double U, double V) {
  ASSERT_EQ(out.size(), y.size());
  ASSERT_EQ(out.type(), CV_8UC3);
  for (int r = 0; r < y.rows; ++r) {
    for (int c = 0; c < y.cols; ++c) {
      const cv::Vec3d e = Documented(y.at<uchar>(r, c), U, V);
      const cv::Vec3b g = out.at<cv::Vec3b>(r, c);
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(g[k], std::min(255.0, std::max(0.0, e[k])), 1.0) << r << "," << c << " ch " << k;
    }
  }
}

TEST(FisheyePlanes, OnePlaneIsTakenAsItIs) {
  const cv::Mat y = Luma4x4();
  cv::Mat out;
  EXPECT_TRUE(Fisheye2PlaneRenderBase::ConvertMultiPlaneToBGR({y}, out));
  EXPECT_EQ(out.data, y.data);
  cv::Mat out2;
  EXPECT_TRUE(Fisheye2PlaneRenderBase::ConvertMultiPlaneToYUV420({y}, out2));
  EXPECT_EQ(out2.data, y.data);
  EXPECT_EQ(out2.size(), y.size());
}

TEST(FisheyePlanes, ChromaPlanesKeepTheirOrder) {
  const cv::Mat y = Luma4x4();
  // U and V far apart, so that a swap moves blue and red by about 100 levels.
  const double U = 90, V = 170;
  cv::Mat uv(2, 2, CV_8UC2, cv::Scalar(U, V));
  cv::Mat out;
  ASSERT_TRUE(Fisheye2PlaneRenderBase::ConvertMultiPlaneToBGR({y, uv}, out));
  {
    SCOPED_TRACE("interleaved");
    ExpectBgr(out, y, U, V);
  }
  cv::Mat u(2, 2, CV_8UC1, cv::Scalar(U)), v(2, 2, CV_8UC1, cv::Scalar(V));
  cv::Mat out3;
  ASSERT_TRUE(Fisheye2PlaneRenderBase::ConvertMultiPlaneToBGR({y, u, v}, out3));
  {
    SCOPED_TRACE("three planes");
    ExpectBgr(out3, y, U, V);
  }
  cv::Mat grey;
  ASSERT_TRUE(Fisheye2PlaneRenderBase::ConvertMultiPlaneToBGR(
      {cv::Mat(4, 4, CV_8UC1, cv::Scalar(128)), cv::Mat(2, 2, CV_8UC2, cv::Scalar(128, 128))}, grey));
  EXPECT_EQ(cv::norm(grey, cv::Mat(4, 4, CV_8UC3, cv::Scalar::all(128)), cv::NORM_INF), 0);
}

// Chroma is brought to the luma size bilinearly: a chroma step between the
// two halves of a 2x2 plane gives a blend at the middle columns of 4.
TEST(FisheyePlanes, ChromaIsResizedBilinearly) {
  const cv::Mat y(4, 4, CV_8UC1, cv::Scalar(128));
  cv::Mat u(2, 2, CV_8UC1, cv::Scalar(128)), v(2, 2, CV_8UC1);
  v.col(0).setTo(100);
  v.col(1).setTo(180);
  cv::Mat out;
  ASSERT_TRUE(Fisheye2PlaneRenderBase::ConvertMultiPlaneToBGR({y, u, v}, out));
  // Pixel centres of the 4-wide row at chroma positions -0.25, 0.25, 0.75, 1.25.
  const double vAt[] = {100, 120, 160, 180};
  for (int c = 0; c < 4; ++c) {
    const cv::Vec3d e = Documented(128, 128, vAt[c]);
    EXPECT_NEAR(out.at<cv::Vec3b>(1, c)[2], e[2], 1.0) << c;
  }
}

TEST(FisheyePlanes, YuvOutputIsTheBt709LumaOfTheBgrImage) {
  const cv::Mat y = Luma4x4();
  const double U = 90, V = 170;
  cv::Mat u(2, 2, CV_8UC1, cv::Scalar(U)), v(2, 2, CV_8UC1, cv::Scalar(V));
  cv::Mat yuv;
  ASSERT_TRUE(Fisheye2PlaneRenderBase::ConvertMultiPlaneToYUV420({y, u, v}, yuv));
  ASSERT_EQ(yuv.type(), CV_8UC1);
  ASSERT_EQ(yuv.rows, 6);
  ASSERT_EQ(yuv.cols, 4);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      cv::Vec3d bgr = Documented(y.at<uchar>(r, c), U, V);
      for (int k = 0; k < 3; ++k) bgr[k] = std::round(std::min(255.0, std::max(0.0, bgr[k])));
      const double luma = 0.2126 * bgr[2] + 0.7152 * bgr[1] + 0.0722 * bgr[0];
      EXPECT_NEAR(yuv.at<uchar>(r, c), luma, 2.0) << r << "," << c;
    }
  }
}

TEST(FisheyePlanes, ListsThatAreNotOneToThreePlanesAreRefused) {
  const cv::Mat y = Luma4x4();
  const cv::Mat c(2, 2, CV_8UC1, cv::Scalar(128));
  cv::Mat out;
  EXPECT_FALSE(Fisheye2PlaneRenderBase::ConvertMultiPlaneToBGR({}, out));
  EXPECT_FALSE(Fisheye2PlaneRenderBase::ConvertMultiPlaneToBGR({y, c, c, c}, out));
  EXPECT_FALSE(Fisheye2PlaneRenderBase::ConvertMultiPlaneToYUV420({}, out));
  EXPECT_FALSE(Fisheye2PlaneRenderBase::ConvertMultiPlaneToYUV420({y, c, c, c}, out));
  EXPECT_TRUE(out.empty());
}

}  // namespace
