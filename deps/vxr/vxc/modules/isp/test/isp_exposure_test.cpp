#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "isp/curve/exposure.h"
#include "isp/test/isp_test_util.h"
#include "llog/log_capture.h"

namespace {

vxc::DngImageParams Rggb1023() {
  vxc::DngImageParams p;
  p.raw_type = crv::RAW_RGGB;
  p.black_level = cv::Matx<float, 2, 2>(64, 64, 64, 64);
  p.white_level = 1023;
  p.white_balance = cv::Vec3f(1, 1, 1);
  p.iso = 100;
  return p;
}

TEST(IspExposure, AutomaticAndFixedGains) {
  // Every green sample at 500 (bin 31): L = 512, gain 959 / 448.
  vxc::DngImageParams p = Rggb1023();
  cv::Mat raw(16, 16, CV_16UC1, cv::Scalar(500));
  raw.at<uint16_t>(0, 0) = 40;
  raw.at<uint16_t>(2, 2) = 300;
  raw.at<uint16_t>(4, 4) = 1100;
  cv::Mat out;
  vxc::DngImageParams q;
  ASSERT_EQ(vxc::kOk, vxc::isp::RawAutoExposure(raw, out, p, q, 0.01f).code_);
  EXPECT_EQ(214u, q.iso);
  EXPECT_EQ(100u, p.iso);
  EXPECT_EQ(40, out.at<uint16_t>(0, 0));
  EXPECT_EQ(569, out.at<uint16_t>(2, 2));
  EXPECT_EQ(1023, out.at<uint16_t>(4, 4));
  // Greens already at the top: no gain, an exact copy and the record unchanged.
  cv::Mat bright(16, 16, CV_16UC1, cv::Scalar(1020));
  ASSERT_EQ(vxc::kOk, vxc::isp::RawAutoExposure(bright, out, p, q, 0.01f).code_);
  EXPECT_EQ(0, cv::norm(bright, out, cv::NORM_INF));
  EXPECT_EQ(100u, q.iso);

  const cv::Mat vals = (cv::Mat_<uint16_t>(2, 2) << 40, 500, 600, 1100);
  ASSERT_EQ(vxc::kOk, vxc::isp::RawExposureComp(vals, out, p, 2.f).code_);
  EXPECT_EQ(16, out.at<uint16_t>(0, 0));
  EXPECT_EQ(936, out.at<uint16_t>(0, 1));
  EXPECT_EQ(1023, out.at<uint16_t>(1, 0));
  EXPECT_EQ(1023, out.at<uint16_t>(1, 1));
  ASSERT_EQ(vxc::kOk, vxc::isp::RawExposureComp(vals, out, p, 1.f).code_);
  EXPECT_EQ(600, out.at<uint16_t>(1, 0));
  p.raw_type = crv::RAW_NONE;
  EXPECT_EQ(vxc::kInvalidParam, vxc::isp::RawExposureComp(vals, out, p, 2.f).code_);
}

// The raw and the colour lens shading against numpy transcriptions.
TEST(IspExposure, GainMapsMatchNumpy) {
  isp_test::ScratchDir dir;
  vxc::DngImageParams p = Rggb1023();
  p.gain_map = cv::Mat(4 * 3, 5, CV_32FC1);
  cv::randu(p.gain_map, 1.0, 1.8);
  cv::Mat raw(20, 30, CV_16UC1);
  cv::randu(raw, 0, 1023);
  cv::Mat bgr(9, 13, CV_16UC3);
  cv::randu(bgr, 0, 1023);
  isp_test::WriteMat(dir.File("g.raw"), p.gain_map);
  isp_test::WriteMat(dir.File("raw.raw"), raw);
  isp_test::WriteMat(dir.File("bgr.raw"), bgr);
  const char* script = R"(
f = np.float32
G = np.fromfile('g.raw', dtype=f).reshape(12, 5); h, W = 3, 5
raw = np.fromfile('raw.raw', dtype=np.uint16).reshape(20, 30)
bgr = np.fromfile('bgr.raw', dtype=np.uint16).reshape(9, 13, 3)
def blend(P, fy, fx):
    y0 = np.minimum(np.trunc(fy).astype(int), P.shape[0] - 1); x0 = np.minimum(np.trunc(fx).astype(int), P.shape[1] - 1)
    y1 = np.minimum(y0 + 1, P.shape[0] - 1); x1 = np.minimum(x0 + 1, P.shape[1] - 1); ay = fy - y0; ax = fx - x0
    return (1-ay)*(1-ax)*P[y0, x0] + (1-ay)*ax*P[y0, x1] + ay*(1-ax)*P[y1, x0] + ay*ax*P[y1, x1]
N = G * f(f(1) / (G.min() - f(0.00001)))
out = np.zeros_like(raw)
ys, xs = np.meshgrid(np.arange(10), np.arange(15), indexing='ij')
fy = (f(2) * ys + f(0.5)) / f(19) * f(h - 1); fx = (f(2) * xs + f(0.5)) / f(29) * f(W - 1)
for p in range(4):
    dy, dx = p >> 1, p & 1
    g = blend(N[p * h:(p + 1) * h], fy, fx)
    v = (raw[dy::2, dx::2].astype(f) - f(64)) * g + f(64) + f(0.5)
    out[dy::2, dx::2] = np.trunc(np.clip(v, 0, 1023))
out.tofile('raw.want')
maps = [G[9:12], (G[3:6] + G[6:9]) / 2, G[0:3]]   # RGGB: blue P3, green mean of P1 P2, red P0
ys, xs = np.meshgrid(np.arange(9), np.arange(13), indexing='ij')
fy = ys.astype(f) / f(8) * f(h - 1); fx = xs.astype(f) / f(12) * f(W - 1)
res = np.zeros_like(bgr)
for k in range(3):
    res[:, :, k] = np.trunc(np.clip(bgr[:, :, k].astype(f) * blend(maps[k], fy, fx) + f(0.5), 0, 1023))
res.tofile('bgr.want')
)";
  ASSERT_EQ(0, isp_test::RunPython(dir, script));
  cv::Mat out;
  ASSERT_EQ(vxc::kOk, vxc::isp::RawGainMap(raw, out, p).code_);
  const cv::Mat want_raw = isp_test::ReadMat(dir.File("raw.want"), 20, 30, CV_16UC1);
  ASSERT_FALSE(want_raw.empty());
  EXPECT_LE(cv::norm(out, want_raw, cv::NORM_INF), 1);
  EXPECT_LE(cv::countNonZero(out != want_raw), 3);
  cv::Mat img = bgr.clone();
  ASSERT_EQ(vxc::kOk, vxc::isp::BgrGainMap(img, p).code_);
  const cv::Mat want_bgr = isp_test::ReadMat(dir.File("bgr.want"), 9, 13, CV_16UC3);
  ASSERT_FALSE(want_bgr.empty());
  EXPECT_LE(cv::norm(img, want_bgr, cv::NORM_INF), 1);

  // A flat map normalises to just above 1: the frame comes back.
  vxc::DngImageParams flat = p;
  flat.gain_map = cv::Mat(8, 4, CV_32FC1, cv::Scalar(2.f));
  ASSERT_EQ(vxc::kOk, vxc::isp::RawGainMap(raw, out, flat).code_);
  EXPECT_EQ(0, cv::norm(raw, out, cv::NORM_INF));
  const cv::Mat before = flat.gain_map.clone();
  const auto grbg = vxc::isp::GetBGRGainMap(crv::RAW_GRBG, p.gain_map);
  EXPECT_EQ(0, cv::norm(grbg[2], p.gain_map.rowRange(3, 6), cv::NORM_INF));
  EXPECT_EQ(0, cv::norm(grbg[0], p.gain_map.rowRange(6, 9), cv::NORM_INF));
  EXPECT_TRUE(vxc::isp::GetBGRGainMap(crv::RAW_RGGB, cv::Mat()).empty());

  crv::testing::LogCapture log;
  vxc::DngImageParams none = p;
  none.gain_map = cv::Mat();
  img = bgr.clone();
  ASSERT_EQ(vxc::kOk, vxc::isp::BgrGainMap(img, none).code_);
  EXPECT_TRUE(log.Contains("vxc: skip since gain map is empty. "));
  EXPECT_EQ(0, cv::norm(img, bgr, cv::NORM_INF));
  ASSERT_EQ(vxc::kOk, vxc::isp::RawGainMap(raw, out, none).code_);
  EXPECT_EQ(0, cv::norm(raw, out, cv::NORM_INF));
  EXPECT_EQ(vxc::kInvalidParam, vxc::isp::RawGainMap(cv::Mat(4, 4, CV_8UC1), out, p).code_);
  EXPECT_TRUE(log.ContainsError("vxc: input is empty or not CV_16UC1"));
}

}  // namespace
