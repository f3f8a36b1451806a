#include <gtest/gtest.h>
#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "hpc/cv/cvt_color.h"

// Agreement with two independent converters. Each comparison pairs functions
// of the same matrix and range; RGB -> 4:2:0 pictures are made of flat 2x2
// blocks so that chroma siting and averaging do not matter.
namespace {

using vxc::ePixelFormat;

cv::Mat RefRandomImage(int rows, int cols, int type, int seed) {
  cv::Mat m(rows, cols, type);
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, 0, 256);
  return m;
}

// A picture whose 2x2 blocks each hold one random colour.
cv::Mat BlockImage(int rows, int cols, int type, int seed) {
  cv::Mat small = RefRandomImage(rows / 2, cols / 2, type, seed);
  cv::Mat big;
  cv::resize(small, big, cv::Size(cols, rows), 0, 0, cv::INTER_NEAREST);
  return big;
}

double MaxDiff(const cv::Mat& a, const cv::Mat& b) {
  EXPECT_EQ(a.size(), b.size());
  EXPECT_EQ(a.type(), b.type());
  if (a.size() != b.size() || a.type() != b.type()) return 1e9;
  return cv::norm(a, b, cv::NORM_INF);
}

constexpr int kRows = 36;
constexpr int kCols = 70;  // vector blocks and a tail

TEST(OpenCvReferenceTest, FourTwoZeroToRgbVideoRangeBt601) {
  const cv::Mat yuv = RefRandomImage(kRows * 3 / 2, kCols, CV_8UC1, 21);
  cv::Mat ours, theirs;
  ASSERT_EQ(vxc::ConvertImageFormat(yuv, ePixelFormat::NV12, ePixelFormat::BGR24, ours, false, vxc::VIDEO_RANGE, vxc::BT601).code_, 0);
  cv::cvtColor(yuv, theirs, cv::COLOR_YUV2BGR_NV12);
  EXPECT_LE(MaxDiff(ours, theirs), 1);
  ASSERT_EQ(vxc::ConvertImageFormat(yuv, ePixelFormat::YUV420, ePixelFormat::BGRA32, ours, false, vxc::VIDEO_RANGE, vxc::BT601).code_, 0);
  cv::cvtColor(yuv, theirs, cv::COLOR_YUV2BGRA_I420);
  EXPECT_LE(MaxDiff(ours, theirs), 1);
  ASSERT_EQ(vxc::ConvertImageFormat(yuv, ePixelFormat::NV12, ePixelFormat::RGBA32, ours, false, vxc::VIDEO_RANGE, vxc::BT601).code_, 0);
  cv::cvtColor(yuv, theirs, cv::COLOR_YUV2RGBA_NV12);
  EXPECT_LE(MaxDiff(ours, theirs), 1);
}

TEST(OpenCvReferenceTest, RgbToFourTwoZeroVideoRangeBt601) {
  const cv::Mat bgr = BlockImage(kRows, kCols, CV_8UC3, 22);
  cv::Mat ours, theirs;
  ASSERT_EQ(vxc::ConvertImageFormat(bgr, ePixelFormat::BGR24, ePixelFormat::YUV420, ours, false, vxc::VIDEO_RANGE, vxc::BT601).code_, 0);
  cv::cvtColor(bgr, theirs, cv::COLOR_BGR2YUV_I420);
  EXPECT_LE(MaxDiff(ours, theirs), 1);
}

TEST(OpenCvReferenceTest, FourFourFourFullRangeBt601BothWays) {
  // OpenCV's YCrCb is full-range BT.601 with the chroma bytes in V, U order.
  const cv::Mat bgr = RefRandomImage(kRows, kCols, CV_8UC3, 23);
  cv::Mat ours, theirs;
  ASSERT_EQ(vxc::ConvertImageFormat(bgr, ePixelFormat::BGR24, ePixelFormat::YUV444, ours, false, vxc::FULL_RANGE, vxc::BT601).code_, 0);
  cv::Mat yuv_ref, ycrcb;
  cv::cvtColor(bgr, ycrcb, cv::COLOR_BGR2YCrCb);
  std::vector<cv::Mat> c;
  cv::split(ycrcb, c);
  cv::merge(std::vector<cv::Mat>{c[0], c[2], c[1]}, yuv_ref);
  EXPECT_LE(MaxDiff(ours, yuv_ref), 1);

  const cv::Mat yuv = RefRandomImage(kRows, kCols, CV_8UC3, 24);
  std::vector<cv::Mat> p;
  cv::split(yuv, p);
  cv::Mat as_ycrcb;
  cv::merge(std::vector<cv::Mat>{p[0], p[2], p[1]}, as_ycrcb);
  ASSERT_EQ(vxc::ConvertImageFormat(yuv, ePixelFormat::YUV444, ePixelFormat::BGR24, ours, false, vxc::FULL_RANGE, vxc::BT601).code_, 0);
  cv::cvtColor(as_ycrcb, theirs, cv::COLOR_YCrCb2BGR);
  EXPECT_LE(MaxDiff(ours, theirs), 1);
}

TEST(OpenCvReferenceTest, GreyFullRangeBt601) {
  const cv::Mat rgba = RefRandomImage(kRows, kCols, CV_8UC4, 25);
  cv::Mat ours, theirs;
  ASSERT_EQ(vxc::ConvertRGBtoGRAY(rgba, ours, ePixelFormat::RGBA32, ePixelFormat::GRAY, vxc::FULL_RANGE, vxc::BT601).code_, 0);
  cv::cvtColor(rgba, theirs, cv::COLOR_RGBA2GRAY);
  EXPECT_LE(MaxDiff(ours, theirs), 1);
}

// libyuv's "ARGB" is B, G, R, A in memory: our BGRA32.
struct LibyuvMatrix {
  vxc::eYuvEnc enc;
  vxc::eColorRange range;
  const libyuv::YuvConstants* constants;
  // libyuv holds its blue-from-U factor in 8 bits (6 fractional) and caps it
  // at 2.0, below the limited-range factors (2.017 for BT.601, 2.112 for
  // BT.709); over |U - 128| <= 112 that moves blue by up to this much.
  int blue_tolerance;
};

// Largest difference of each of the B, G, R bytes of two BGRA images.
cv::Scalar ChannelMaxDiff(const cv::Mat& a, const cv::Mat& b) {
  std::vector<cv::Mat> pa, pb;
  cv::split(a, pa);
  cv::split(b, pb);
  cv::Scalar d;
  for (int c = 0; c < 3; ++c) d[c] = cv::norm(pa[c], pb[c], cv::NORM_INF);
  return d;
}

TEST(LibyuvReferenceTest, Nv12AndI420ToBgraEveryMatrix) {
  const LibyuvMatrix matrices[] = {
      {vxc::BT601, vxc::VIDEO_RANGE, &libyuv::kYuvI601Constants, 3},
      {vxc::BT601, vxc::FULL_RANGE, &libyuv::kYuvJPEGConstants, 1},
      {vxc::BT709, vxc::VIDEO_RANGE, &libyuv::kYuvH709Constants, 14},
      {vxc::BT709, vxc::FULL_RANGE, &libyuv::kYuvF709Constants, 1},
  };
  // Legal samples only: below black, libyuv lets luma go negative where we
  // hold it at black.
  cv::Mat yuv(kRows * 3 / 2, kCols, CV_8UC1);
  cv::RNG rng(26);
  rng.fill(yuv.rowRange(0, kRows), cv::RNG::UNIFORM, 16, 236);
  rng.fill(yuv.rowRange(kRows, yuv.rows), cv::RNG::UNIFORM, 16, 241);
  const uint8_t* y = yuv.data;
  const uint8_t* chroma = yuv.data + kRows * kCols;
  for (const auto& m : matrices) {
    SCOPED_TRACE(testing::Message() << "enc " << m.enc << " range " << m.range);
    cv::Mat ours, theirs(kRows, kCols, CV_8UC4);
    ASSERT_EQ(vxc::ConvertImageFormat(yuv, ePixelFormat::NV12, ePixelFormat::BGRA32, ours, false, m.range, m.enc).code_, 0);
    ASSERT_EQ(libyuv::NV12ToARGBMatrix(y, kCols, chroma, kCols, theirs.data, static_cast<int>(theirs.step[0]), m.constants, kCols, kRows), 0);
    cv::Scalar d = ChannelMaxDiff(ours, theirs);
    EXPECT_LE(d[0], m.blue_tolerance) << "B";
    EXPECT_LE(d[1], 1) << "G";
    EXPECT_LE(d[2], 1) << "R";
    ASSERT_EQ(vxc::ConvertImageFormat(yuv, ePixelFormat::YUV420, ePixelFormat::BGRA32, ours, false, m.range, m.enc).code_, 0);
    ASSERT_EQ(libyuv::I420ToARGBMatrix(y, kCols, chroma, kCols / 2, chroma + kRows * kCols / 4, kCols / 2, theirs.data, static_cast<int>(theirs.step[0]), m.constants, kCols, kRows), 0);
    d = ChannelMaxDiff(ours, theirs);
    EXPECT_LE(d[0], m.blue_tolerance) << "B";
    EXPECT_LE(d[1], 1) << "G";
    EXPECT_LE(d[2], 1) << "R";
  }
}

// libyuv's limited-range RGB -> YUV uses 8-bit factors (112, 74, 38, ... / 256),
// which alone move chroma by up to about 1; chroma is allowed 2.
TEST(LibyuvReferenceTest, BgraToYuvBt601) {
  const cv::Mat bgra = BlockImage(kRows, kCols, CV_8UC4, 27);
  cv::Mat ours;
  // Video range: NV12 and 4:4:4.
  cv::Mat theirs(kRows * 3 / 2, kCols, CV_8UC1);
  ASSERT_EQ(vxc::ConvertImageFormat(bgra, ePixelFormat::BGRA32, ePixelFormat::NV12, ours, false, vxc::VIDEO_RANGE, vxc::BT601).code_, 0);
  ASSERT_EQ(libyuv::ARGBToNV12(bgra.data, static_cast<int>(bgra.step[0]), theirs.data, kCols, theirs.data + kRows * kCols, kCols, kCols, kRows), 0);
  EXPECT_LE(MaxDiff(ours.rowRange(0, kRows), theirs.rowRange(0, kRows)), 1) << "Y";
  EXPECT_LE(MaxDiff(ours.rowRange(kRows, ours.rows), theirs.rowRange(kRows, ours.rows)), 2) << "UV";

  cv::Mat y(kRows, kCols, CV_8UC1), u(kRows, kCols, CV_8UC1), v(kRows, kCols, CV_8UC1);
  ASSERT_EQ(libyuv::ARGBToI444(bgra.data, static_cast<int>(bgra.step[0]), y.data, kCols, u.data, kCols, v.data, kCols, kCols, kRows), 0);
  cv::Mat theirs444;
  cv::merge(std::vector<cv::Mat>{y, u, v}, theirs444);
  ASSERT_EQ(vxc::ConvertImageFormat(bgra, ePixelFormat::BGRA32, ePixelFormat::YUV444, ours, false, vxc::VIDEO_RANGE, vxc::BT601).code_, 0);
  std::vector<cv::Mat> ours_planes;
  cv::split(ours, ours_planes);
  EXPECT_LE(MaxDiff(ours_planes[0], y), 1) << "Y";
  EXPECT_LE(MaxDiff(ours_planes[1], u), 2) << "U";
  EXPECT_LE(MaxDiff(ours_planes[2], v), 2) << "V";

  // Full range: planar 4:2:0.
  ASSERT_EQ(vxc::ConvertImageFormat(bgra, ePixelFormat::BGRA32, ePixelFormat::YUV420, ours, false, vxc::FULL_RANGE, vxc::BT601).code_, 0);
  ASSERT_EQ(libyuv::ARGBToJ420(bgra.data, static_cast<int>(bgra.step[0]), theirs.data, kCols, theirs.data + kRows * kCols, kCols / 2, theirs.data + kRows * kCols * 5 / 4, kCols / 2, kCols, kRows), 0);
  EXPECT_LE(MaxDiff(ours, theirs), 1);
}

}  // namespace
