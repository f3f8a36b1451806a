#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "isp/color/repair.h"
#include "isp/test/isp_test_util.h"
#include "llog/log_capture.h"

namespace {

using V3u16 = cv::Vec<uint16_t, 3>;

TEST(IspRepair, HighlightRecoveryKeepsTheSumAndShrinksTheChroma) {
  const V3u16 a = vxc::isp::color::HighlightRecovery<unsigned short>(V3u16(65535, 30000, 20000), 60000);
  EXPECT_NEAR(65077, a[0], 2);
  EXPECT_NEAR(30144, a[1], 2);
  EXPECT_NEAR(20314, a[2], 2);
  EXPECT_NEAR(65535 + 30000 + 20000, a[0] + a[1] + a[2], 2);
  EXPECT_EQ(V3u16(50000, 65000, 50000), (vxc::isp::color::HighlightRecovery<unsigned short>(V3u16(50000, 65000, 50000), 60000)));
  EXPECT_EQ(V3u16(61000, 61000, 61000), (vxc::isp::color::HighlightRecovery<unsigned short>(V3u16(61000, 61000, 61000), 60000)));
  cv::Mat img(2, 2, CV_16UC3, cv::Scalar(65535, 30000, 20000)), out;
  ASSERT_EQ(vxc::kOk, vxc::isp::HighlightRecovery(img, out, 60000).code_);
  EXPECT_EQ(a, out.at<V3u16>(1, 1));
  ASSERT_EQ(vxc::kOk, vxc::isp::HighlightRecovery(img, img, 60000).code_);  // in place
  EXPECT_EQ(a, img.at<V3u16>(0, 1));
  crv::testing::LogCapture log;
  EXPECT_EQ(vxc::kInvalidParam, vxc::isp::HighlightRecovery(cv::Mat(2, 2, CV_8UC3), out, 60000).code_);
  EXPECT_TRUE(log.ContainsError("vxc: invalid input"));
}

// Vibrance against a numpy transcription on random pixels, and its example.
TEST(IspRepair, SaturationMatchesNumpy) {
  isp_test::ScratchDir dir;
  cv::Mat img(32, 40, CV_8UC3);
  cv::randu(img, 0, 256);
  img.at<cv::Vec3b>(0, 0) = cv::Vec3b(100, 150, 200);
  isp_test::WriteMat(dir.File("in.raw"), img);
  const char* script = R"(
img = np.fromfile('in.raw', dtype=np.uint8).reshape(32, 40, 3).astype(np.int64)
A = np.array([min(max(min(s, 82 - s), 10), 32) for s in range(128)])
B = np.array([max(0, min(L, 16, (216 - L) // 2)) for L in range(256)])
for amount in (100, 40, 250):
    k = 128 if amount > 100 else int(amount * 1.28)
    out = img.copy()
    mx = img.max(axis=2); mn = img.min(axis=2)
    ssum = img[:, :, 0] + 2 * img[:, :, 1] + img[:, :, 2]
    L = np.where(ssum < 4, 1, ssum >> 2)
    s = (mx - mn) * 127 // (mx + 1)
    g = B[L] * A[s] * k
    for c in range(3):
        ch = img[:, :, c]
        new = np.clip(ch - (((mx - ch) * g) >> 16), 0, 255)
        out[:, :, c] = np.where((g > 0) & (ch != mx), new, ch)
    out.astype(np.uint8).tofile('out%d.raw' % amount)
)";
  ASSERT_EQ(0, isp_test::RunPython(dir, script));
  for (int amount : {100, 40, 250}) {
    cv::Mat got = img.clone();
    ASSERT_EQ(vxc::kOk, vxc::isp::Saturation(got, amount).code_);
    const cv::Mat want = isp_test::ReadMat(dir.File("out" + std::to_string(amount) + ".raw"), 32, 40, CV_8UC3);
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(0, cv::norm(got, want, cv::NORM_INF)) << amount;
    if (amount == 100) EXPECT_EQ(cv::Vec3b(41, 121, 200), got.at<cv::Vec3b>(0, 0));
  }
  cv::Mat same = img.clone();
  ASSERT_EQ(vxc::kOk, vxc::isp::Saturation(same, -50).code_);
  EXPECT_EQ(0, cv::norm(same, img, cv::NORM_INF));
}

// The radial warp against scipy's bilinear map_coordinates with mirrored
// borders, on a smooth image.
TEST(IspRepair, ChannelWarpMatchesScipy) {
  isp_test::ScratchDir dir;
  cv::Mat img(41, 57, CV_32FC1);
  cv::randu(img, 0.f, 255.f);
  cv::GaussianBlur(img, img, cv::Size(0, 0), 3.0);
  isp_test::WriteMat(dir.File("in.raw"), img);
  const std::vector<double> radii = {0, 10, 20, 30};
  const std::vector<double> shifts = {0, 1.5, -2.0, 3.0};
  const char* script = R"(
from scipy import ndimage
img = np.fromfile('in.raw', dtype=np.float32).reshape(41, 57).astype(np.float64)
radii = [0, 10, 20, 30]; shifts = [0, 1.5, -2.0, 3.0]
cy, cx = (41 - 1) / 2, (57 - 1) / 2
ys, xs = np.mgrid[0:41, 0:57].astype(np.float64)
d = np.hypot(xs - cx, ys - cy)
k = np.interp(d, radii, shifts)
sc = np.where(d > 0, k / np.where(d > 0, d, 1), 0)
out = ndimage.map_coordinates(img, [ys + (ys - cy) * sc, xs + (xs - cx) * sc], order=1, mode='mirror')
out.astype(np.float32).tofile('out.raw')
)";
  ASSERT_EQ(0, isp_test::RunPython(dir, script));
  const cv::Mat want = isp_test::ReadMat(dir.File("out.raw"), 41, 57, CV_32FC1);
  ASSERT_FALSE(want.empty());
  cv::Mat got = img.clone();
  ASSERT_EQ(vxc::kOk, vxc::isp::color::ChannelWarp(got, shifts, radii).code_);
  // OpenCV weighs with 1/32-pixel steps: within a small share of the local slope.
  EXPECT_LT(cv::norm(got, want, cv::NORM_INF), 0.5);
  EXPECT_GT(cv::norm(got, img, cv::NORM_INF), 2.0);  // it moved
}

TEST(IspRepair, PurpleFringeAndShiftRecords) {
  // A bright blue patch with a purple rim: the rim loses blue and red.
  cv::Mat img(20, 20, CV_8UC3, cv::Scalar(60, 50, 70));
  img(cv::Rect(0, 0, 10, 20)).setTo(cv::Scalar(250, 200, 210));
  img.at<cv::Vec3b>(5, 11) = cv::Vec3b(200, 80, 150);
  const cv::Mat before = img.clone();
  ASSERT_EQ(vxc::kOk, vxc::isp::dev::RemovePurpleFringe(img).code_);
  const cv::Vec3b rim = img.at<cv::Vec3b>(5, 11);
  EXPECT_LT(rim[0], 200);
  EXPECT_LT(rim[2], 150);
  EXPECT_EQ(80, rim[1]);
  // Far from the bright area nothing changes.
  EXPECT_EQ(before.at<cv::Vec3b>(10, 18), img.at<cv::Vec3b>(10, 18));
  cv::Mat none;
  EXPECT_EQ(vxc::kInvalidParam, vxc::isp::dev::RemovePurpleFringe(none).code_);

  EXPECT_EQ(13u, vxc::isp::color::ca_fisheye_1.radius.size());
  EXPECT_DOUBLE_EQ(2.4, vxc::isp::color::ca_fisheye_1.radius.back());
  EXPECT_DOUBLE_EQ(8.1, vxc::isp::color::ca_wide_2.radius.back());
  EXPECT_DOUBLE_EQ(0.000365, vxc::isp::color::ca_wide_3.blue_shift.back());
}

}  // namespace
