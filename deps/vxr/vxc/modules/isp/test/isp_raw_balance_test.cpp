#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/xphoto/white_balance.hpp>

#include "isp/test/isp_test_util.h"
#include "isp/white_balance/white_balance.h"
#include "llog/log_capture.h"

namespace {

using V3u16 = cv::Vec<uint16_t, 3>;

vxc::DngImageParams RggbParams(float black, float white, cv::Vec3f wb) {
  vxc::DngImageParams p;
  p.raw_type = crv::RAW_RGGB;
  p.black_level = cv::Matx<float, 2, 2>(black, black, black, black);
  p.white_level = white;
  p.white_balance = wb;
  return p;
}

// White balance, its inverse and the raw process on a synthetic Bayer frame
// made by numpy, against numpy transcriptions of the arithmetic.
TEST(IspRawBalance, BayerFrameMatchesNumpy) {
  isp_test::ScratchDir dir;
  const char* script = R"(
rng = np.random.default_rng(7)
H, W = 48, 64
scene = rng.uniform(0, 900, (H // 2, W // 2, 3))
raw = np.zeros((H, W), np.uint16)
black = np.array([[64, 66], [62, 64]], np.float32)
gain = {0: 2.0, 1: 1.0, 2: 1.5}
col = [[0, 1], [1, 2]]
for dy in (0, 1):
    for dx in (0, 1):
        c = col[dy][dx]
        raw[dy::2, dx::2] = np.clip(scene[:, :, c] * gain[c] / 2 + black[dy, dx], 0, 1023).astype(np.uint16)
raw.tofile('raw.raw')
f = np.float32
wb = np.array([2.0, 1.0, 1.5], f); white = f(1023); w16 = f(1008)
fwd = np.zeros_like(raw); inv = np.zeros_like(raw); proc = np.zeros_like(raw)
gmap = rng.uniform(1.0, 1.6, (4 * 3, 5)).astype(f); gmap.tofile('gmap.raw')
Hg, Wg = 3, 5
planes = gmap.reshape(4, Hg, Wg).copy(); m = np.minimum(planes.min(axis=0), f(1000)); planes /= m
np.sqrt(m).astype(f).tofile('vig.want')
for dy in (0, 1):
    for dx in (0, 1):
        p = 2 * dy + dx; c = col[dy][dx]; b = black[dy, dx]
        ratio = wb[c] / wb[1]
        g = (w16 - b) * ratio / white
        s = raw[dy::2, dx::2].astype(f)
        fwd[dy::2, dx::2] = np.trunc(np.clip((s - b) / g + f(0.5), 0, white))
        gi = (white - b) * ratio / white
        inv[dy::2, dx::2] = np.clip(np.trunc(s * gi + b), np.trunc(b), np.trunc(white))
        ys, xs = np.meshgrid(np.arange(0, H, 2), np.arange(0, W, 2), indexing='ij')
        sx = (xs.astype(f) + f(0.5)) / f(W - 1) * f(Wg - 1); sy = (ys.astype(f) + f(0.5)) / f(H - 1) * f(Hg - 1)
        x0 = np.trunc(sx).astype(int); y0 = np.trunc(sy).astype(int)
        x1 = np.minimum(x0 + 1, Wg - 1); y1 = np.minimum(y0 + 1, Hg - 1); fx = sx - x0; fy = sy - y0
        P = planes[p]
        v = (1 - fx) * (1 - fy) * P[y0, x0] + fx * (1 - fy) * P[y0, x1] + (1 - fx) * fy * P[y1, x0] + fx * fy * P[y1, x1]
        out = v * (s - b) / ratio
        proc[dy::2, dx::2] = np.clip(np.rint(out), 0, 65535)
fwd.tofile('fwd.want'); inv.tofile('inv.want'); proc.tofile('proc.want')
)";
  ASSERT_EQ(0, isp_test::RunPython(dir, script));
  const cv::Mat raw = isp_test::ReadMat(dir.File("raw.raw"), 48, 64, CV_16UC1);
  const cv::Mat gmap = isp_test::ReadMat(dir.File("gmap.raw"), 12, 5, CV_32FC1);
  ASSERT_FALSE(raw.empty());
  vxc::DngImageParams p = RggbParams(64, 1023, cv::Vec3f(2.f, 1.f, 1.5f));
  p.black_level = cv::Matx<float, 2, 2>(64, 66, 62, 64);
  p.gain_map = gmap;
  cv::Mat fwd, inv, proc, vig;
  ASSERT_EQ(vxc::kOk, vxc::isp::RawWhiteBalancing(raw, fwd, p).code_);
  ASSERT_EQ(vxc::kOk, vxc::isp::InvRawWhiteBalancing(raw, inv, p).code_);
  ASSERT_EQ(vxc::kOk, vxc::isp::RawProcess(raw, proc, p, vig,
                                           static_cast<vxc::isp::RawProcessOption>(
                                               vxc::isp::RAW_PROCESS_WHITE_BALANCE | vxc::isp::RAW_PROCESS_REMOVE_BLACK |
                                               vxc::isp::RAW_PROCESS_VIGNETTE))
                          .code_);
  struct Check {
    const char* name;
    cv::Mat got;
  };
  for (const Check& c : {Check{"fwd", fwd}, Check{"inv", inv}, Check{"proc", proc}}) {
    const cv::Mat want = isp_test::ReadMat(dir.File(std::string(c.name) + ".want"), 48, 64, CV_16UC1);
    ASSERT_FALSE(want.empty()) << c.name;
    EXPECT_LE(cv::norm(c.got, want, cv::NORM_INF), 1) << c.name;
    EXPECT_LE(cv::countNonZero(c.got != want), 3) << c.name;
  }
  const cv::Mat vig_want = isp_test::ReadMat(dir.File("vig.want"), 3, 5, CV_32FC1);
  EXPECT_LE(cv::norm(vig, vig_want, cv::NORM_INF), 1e-6);
}

TEST(IspRawBalance, WorkedValues) {
  const vxc::DngImageParams p = RggbParams(64, 1023, cv::Vec3f(2.f, 1.f, 1.5f));
  cv::Mat raw = (cv::Mat_<uint16_t>(2, 4) << 1000, 1000, 30, 1010, 1000, 507, 1000, 1000);
  cv::Mat fwd;
  ASSERT_EQ(vxc::kOk, vxc::isp::RawWhiteBalancing(raw, fwd, p).code_);
  EXPECT_EQ(507, fwd.at<uint16_t>(0, 0));  // red
  EXPECT_EQ(1014, fwd.at<uint16_t>(0, 1));  // green
  EXPECT_EQ(0, fwd.at<uint16_t>(0, 2));     // below black
  EXPECT_EQ(1023, fwd.at<uint16_t>(0, 3));  // limited to white
  cv::Mat red = (cv::Mat_<uint16_t>(2, 2) << 507, 0, 0, 0), inv;
  ASSERT_EQ(vxc::kOk, vxc::isp::InvRawWhiteBalancing(red, inv, p).code_);
  EXPECT_EQ(1014, inv.at<uint16_t>(0, 0));
  EXPECT_EQ(64, inv.at<uint16_t>(1, 1));

  cv::Mat below = (cv::Mat_<uint16_t>(2, 2) << 50, 70, 64, 0), out;
  struct Op {
    vxc::aError (*fn)(cv::InputArray, cv::OutputArray, const vxc::DngImageParams&);
    std::vector<int> want;
  };
  const Op ops[] = {{vxc::isp::RawSubtractBlack, {0, 6, 0, 0}},
                    {vxc::isp::RawAddBackBlack, {114, 134, 128, 64}},
                    {vxc::isp::RawFillBlack, {64, 70, 64, 64}},
                    {vxc::isp::RawBlackAbsDiff, {14, 0, 0, 64}}};
  for (const Op& op : ops) {
    ASSERT_EQ(vxc::kOk, op.fn(below, out, p).code_);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(op.want[i], out.at<uint16_t>(i / 2, i % 2)) << i;
  }
  // Option 0 gives the frame back; removing the black alone subtracts it.
  cv::Mat frame(6, 8, CV_16UC1);
  cv::randu(frame, 0, 1023);
  ASSERT_EQ(vxc::kOk, vxc::isp::RawProcess(frame, out, p, cv::noArray(), static_cast<vxc::isp::RawProcessOption>(0)).code_);
  EXPECT_EQ(0, cv::norm(frame, out, cv::NORM_INF));
  ASSERT_EQ(vxc::kOk, vxc::isp::RawProcess(frame, out, p, cv::noArray(), vxc::isp::RAW_PROCESS_REMOVE_BLACK).code_);
  cv::Mat want;
  cv::subtract(frame, 64, want);
  EXPECT_EQ(0, cv::norm(want, out, cv::NORM_INF));
  // Equal gain planes: no relative gain, the common part handed back.
  vxc::DngImageParams flat = p;
  flat.gain_map = cv::Mat(8, 3, CV_32FC1, cv::Scalar(2.f));
  cv::Mat vig;
  ASSERT_EQ(vxc::kOk, vxc::isp::RawProcess(frame, out, flat, vig, vxc::isp::RAW_PROCESS_VIGNETTE).code_);
  EXPECT_EQ(0, cv::norm(frame, out, cv::NORM_INF));
  EXPECT_NEAR(std::sqrt(2.0), vig.at<float>(1, 2), 1e-6);
  // One row per plane is a map too.
  flat.gain_map = cv::Mat(4, 3, CV_32FC1, cv::Scalar(2.f));
  ASSERT_EQ(vxc::kOk, vxc::isp::RawProcess(frame, out, flat, vig, vxc::isp::RAW_PROCESS_VIGNETTE).code_);
  EXPECT_EQ(0, cv::norm(frame, out, cv::NORM_INF));
  EXPECT_NEAR(std::sqrt(2.0), vig.at<float>(0, 1), 1e-6);
  // Planes of different gains are applied only when the option asks.
  vxc::DngImageParams uneven = p;
  uneven.gain_map = cv::Mat(8, 3, CV_32FC1);
  for (int k = 0; k < 4; ++k) uneven.gain_map.rowRange(2 * k, 2 * k + 2).setTo(1.f + k);
  ASSERT_EQ(vxc::kOk, vxc::isp::RawProcess(frame, out, uneven, cv::noArray(), static_cast<vxc::isp::RawProcessOption>(0)).code_);
  EXPECT_EQ(0, cv::norm(frame, out, cv::NORM_INF));
}

// Outputs the caller already holds at the right size and type are filled
// where they are, so a window of a larger image, or another header on the
// same pixels, sees the result.
TEST(IspRawBalance, RawProcessFillsTheCallersOutputsWhereTheyAre) {
  const vxc::DngImageParams base = RggbParams(64, 1023, cv::Vec3f(1.f, 1.f, 1.f));
  vxc::DngImageParams p = base;
  p.gain_map = cv::Mat(8, 3, CV_32FC1);
  for (int k = 0; k < 4; ++k) p.gain_map.rowRange(2 * k, 2 * k + 2).setTo(4.f * (k + 1));
  cv::Mat frame(6, 8, CV_16UC1);
  cv::randu(frame, 64, 1023);
  cv::Mat wide(6, 12, CV_16UC1, cv::Scalar(5));
  cv::Mat window = wide.colRange(2, 10);
  cv::Mat vig_wide(2, 5, CV_32FC1, cv::Scalar(-1.f));
  cv::Mat vig = vig_wide.colRange(1, 4);
  ASSERT_EQ(vxc::kOk, vxc::isp::RawProcess(frame, window, p, vig, vxc::isp::RAW_PROCESS_VIGNETTE).code_);
  EXPECT_EQ(wide.data + 2 * sizeof(uint16_t), window.data);
  // The smallest plane gain is 4: its square root is the common part.
  EXPECT_EQ(0, cv::norm(vig_wide.colRange(1, 4), cv::Mat(2, 3, CV_32FC1, cv::Scalar(2.f)), cv::NORM_INF));
  EXPECT_EQ(-1.f, vig_wide.at<float>(0, 0));
  EXPECT_EQ(-1.f, vig_wide.at<float>(1, 4));
  // Position k keeps a gain of k + 1 relative to the first.
  for (int y = 0; y < frame.rows; ++y)
    for (int x = 0; x < frame.cols; ++x) {
      const int k = 2 * (y & 1) + (x & 1);
      const double want = std::nearbyint((frame.at<uint16_t>(y, x) - 64.0) * (k + 1) + 64.0);
      ASSERT_EQ(std::min(want, 65535.0), wide.at<uint16_t>(y, x + 2)) << y << "," << x;
    }
  EXPECT_EQ(5, wide.at<uint16_t>(0, 0));
  EXPECT_EQ(5, wide.at<uint16_t>(5, 11));
}

TEST(IspRawBalance, BgrBalanceAndRefusals) {
  vxc::DngImageParams p = RggbParams(64, 1023, cv::Vec3f(2.f, 1.f, 1.5f));
  p.raw_type = crv::RAW_NONE;
  cv::Mat bgr(2, 2, CV_16UC3, cv::Scalar(300, 500, 800)), out;
  ASSERT_EQ(vxc::kOk, vxc::isp::BgrWhiteBalancing(bgr, out, p).code_);
  // No black with RAW_NONE: blue / 1.5, red / 2.
  EXPECT_EQ(V3u16(200, 500, 400), out.at<V3u16>(0, 0));
  crv::testing::LogCapture log;
  cv::Mat wrong(3, 3, CV_16UC3);
  EXPECT_EQ(vxc::kInvalidParam, vxc::isp::BgrWhiteBalancing(bgr, wrong, p).code_);
  EXPECT_TRUE(log.ContainsError("vxc: input output data type not matched. "));
  cv::Mat raw_odd(3, 4, CV_16UC1), o2;
  EXPECT_EQ(vxc::kInvalidParam, vxc::isp::RawWhiteBalancing(raw_odd, o2, p).code_);
  EXPECT_EQ(vxc::kInvalidParam, vxc::isp::RawProcess(cv::Mat(), o2, p, cv::noArray(), vxc::isp::RAW_PROCESS_WHITE_BALANCE).code_);
  EXPECT_TRUE(log.ContainsError("vxc: input invalid."));
  // A frame with samples but not of one 16-bit channel, or a 16-bit one
  // without samples, is refused too, and the output is left alone.
  for (const cv::Mat& bad : {cv::Mat(4, 4, CV_8UC1, cv::Scalar(9)), cv::Mat(4, 4, CV_16UC3, cv::Scalar::all(9)),
                             cv::Mat(4, 4, CV_32FC1, cv::Scalar(9)), cv::Mat(0, 4, CV_16UC1)}) {
    cv::Mat kept(2, 2, CV_16UC1, cv::Scalar(77));
    const uchar* before = kept.data;
    crv::testing::LogCapture each;
    EXPECT_EQ(vxc::kInvalidParam, vxc::isp::RawProcess(bad, kept, p, cv::noArray(), vxc::isp::RAW_PROCESS_WHITE_BALANCE).code_)
        << bad.type() << " " << bad.rows;
    EXPECT_TRUE(each.ContainsError("vxc: input invalid."));
    EXPECT_EQ(before, kept.data);
    EXPECT_EQ(77, kept.at<uint16_t>(1, 1));
  }
  std::vector<cv::Mat> not_a_mat(1, raw_odd);
  EXPECT_EQ(vxc::kUnsupport, vxc::isp::RawWhiteBalancing(not_a_mat, o2, p).code_);
}

// The record's black levels: blue, green and red each take the level of the
// first position of that colour. White 1000, neutral (1, 1, 1), levels 10,
// 20, 30, 40 by position: with the right levels (520, 510, 505) minus them
// and stretched back to 1000 rounds to 500 where the level is 40, 20, 10.
TEST(IspRawBalance, BgrBlackLevelsComeFromTheFirstPositionOfEachColour) {
  struct Case {
    crv::RAWTYPE type;
    cv::Vec3f black;  // blue, green, red
  };
  const Case cases[] = {{crv::RAW_RGGB, {40, 20, 10}}, {crv::RAW_GRBG, {30, 10, 20}},
                        {crv::RAW_BGGR, {10, 20, 40}}, {crv::RAW_GBRG, {20, 10, 30}}};
  for (const Case& c : cases) {
    vxc::DngImageParams p;
    p.raw_type = c.type;
    p.black_level = cv::Matx<float, 2, 2>(10, 20, 30, 40);
    p.white_level = 1000;
    p.white_balance = cv::Vec3f(1, 1, 1);
    cv::Mat bgr(1, 1, CV_16UC3), out;
    for (int ch = 0; ch < 3; ++ch)
      bgr.at<V3u16>(0, 0)[ch] = static_cast<uint16_t>(c.black[ch] + 500.f * (1000.f - c.black[ch]) / 1000.f);
    ASSERT_EQ(vxc::kOk, vxc::isp::BgrWhiteBalancing(bgr, out, p).code_) << c.type;
    EXPECT_EQ(V3u16(500, 500, 500), out.at<V3u16>(0, 0)) << c.type;
  }
  // A green neutral of 2: blue is divided by 4 / 2 and red by 1 / 2.
  vxc::DngImageParams p;
  p.raw_type = crv::RAW_NONE;
  p.white_level = 1000;
  p.white_balance = cv::Vec3f(1, 2, 4);
  cv::Mat bgr(1, 1, CV_16UC3, cv::Scalar(400, 300, 100)), out;
  ASSERT_EQ(vxc::kOk, vxc::isp::BgrWhiteBalancing(bgr, out, p).code_);
  EXPECT_EQ(V3u16(200, 300, 200), out.at<V3u16>(0, 0));
}

// A raw process that fails on its gain map leaves an image processed in
// place as it was.
TEST(IspRawBalance, FailedRawProcessInPlaceKeepsTheImage) {
  vxc::DngImageParams p = RggbParams(64, 1023, cv::Vec3f(2.f, 1.f, 1.5f));
  p.gain_map = cv::Mat(2, 3, CV_32FC1, cv::Scalar(2.f));
  cv::Mat frame(4, 4, CV_16UC1, cv::Scalar(700));
  cv::Mat same = frame;
  crv::testing::LogCapture log;
  EXPECT_EQ(vxc::kInvalidParam, vxc::isp::RawProcess(frame, frame, p, cv::noArray(), vxc::isp::RAW_PROCESS_VIGNETTE).code_);
  ASSERT_EQ(same.data, frame.data);
  EXPECT_EQ(700, frame.at<uint16_t>(3, 3));
}

// --------------------------------------------------------------- estimators

cv::Mat Photo16(const char* name) {
  cv::Mat img = cv::imread(std::string("/usr/lib/python3/dist-packages/skimage/data/") + name, cv::IMREAD_COLOR);
  if (img.empty()) return img;
  cv::Mat out;
  img.convertTo(out, CV_16UC3, 150.0);  // 0 .. 38250: a cast of 1.35 stays unsaturated
  return out;
}

cv::Mat Cast(const cv::Mat& bgr, double r, double b) {
  cv::Mat out;
  cv::multiply(bgr, cv::Scalar(b, 1.0, r), out);
  return out;
}

// An RGGB mosaic of a BGR photograph with a black level of 64.
cv::Mat Mosaic(const cv::Mat& bgr, int black) {
  cv::Mat raw(bgr.rows & ~1, bgr.cols & ~1, CV_16UC1);
  for (int y = 0; y < raw.rows; ++y)
    for (int x = 0; x < raw.cols; ++x) {
      const int c = (y & 1) == 0 ? ((x & 1) == 0 ? 2 : 1) : ((x & 1) == 0 ? 1 : 0);  // BGR index
      raw.at<uint16_t>(y, x) = cv::saturate_cast<uint16_t>(bgr.at<V3u16>(y, x)[c] / 16 + black);
    }
  return raw;
}

TEST(IspAutoWhiteBalance, EstimatorsRecoverACastOnPhotographs) {
  const double kR = 1.35, kB = 0.7;
  for (const char* name : {"coffee.png", "chelsea.png", "astronaut.png"}) {
    const cv::Mat photo = Photo16(name);
    ASSERT_FALSE(photo.empty()) << name;
    const cv::Mat cast = Cast(photo, kR, kB);
    cv::Vec<float, 3> e0, e1;
    ASSERT_EQ(vxc::kOk, vxc::isp::BgrAutoWBAnalyze(photo, 65535, e0).code_);
    ASSERT_EQ(vxc::kOk, vxc::isp::BgrAutoWBAnalyze(cast, 65535, e1).code_);
    EXPECT_NEAR(kR, e1[0] / e0[0], 0.01 * kR) << name;
    EXPECT_NEAR(kB, e1[2] / e0[2], 0.01 * kB) << name;
    EXPECT_EQ(1.f, e1[1]);
    // Balancing the cast image with its estimate gives the balanced photo.
    cv::Mat a, b;
    ASSERT_EQ(vxc::kOk, vxc::isp::BgrAutoWBApply(photo, a, 65535, e0).code_);
    ASSERT_EQ(vxc::kOk, vxc::isp::BgrAutoWBApply(cast, b, 65535, e1).code_);
    const cv::Scalar ma = cv::mean(a), mb = cv::mean(b);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(ma[c], mb[c], 0.02 * ma[c]) << name << " channel " << c;

    // The raw estimators on a mosaic of the photographs.
    const vxc::DngImageParams p = RggbParams(64, 4095, cv::Vec3f(1, 1, 1));
    const cv::Mat raw0 = Mosaic(photo, 64), raw1 = Mosaic(cast, 64);
    using Est = vxc::aError (*)(cv::Mat, const vxc::DngImageParams&, cv::Vec<float, 3>&);
    for (Est est : {static_cast<Est>(vxc::isp::internal::RawAutoWBGridGrayWorld),
                    static_cast<Est>(vxc::isp::internal::RawAutoWBGrayWorld)}) {
      cv::Vec<float, 3> r0, r1;
      ASSERT_EQ(vxc::kOk, est(raw0, p, r0).code_);
      ASSERT_EQ(vxc::kOk, est(raw1, p, r1).code_);
      EXPECT_NEAR(kR, r1[0] / r0[0], 0.02 * kR) << name;
      EXPECT_NEAR(kB, r1[2] / r0[2], 0.02 * kB) << name;
    }
  }
}

TEST(IspAutoWhiteBalance, InPlaceGrayWorldAgreesWithXphoto) {
  // A photograph reduced to an 8 x 8 tile and repeated: every block the
  // estimator samples holds the whole tile, so its means are the image's,
  // which is what the gray world of xphoto averages.
  cv::Mat photo = Photo16("coffee.png");
  ASSERT_FALSE(photo.empty());
  cv::Mat tile;
  cv::resize(photo, tile, cv::Size(8, 8), 0, 0, cv::INTER_AREA);
  cv::Mat img = Cast(cv::repeat(tile, 64, 64), 1.3, 0.6);
  cv::Mat ours = img.clone(), theirs;
  ASSERT_EQ(vxc::kOk, vxc::isp::internal::BgrAutoWhiteBalancing(ours, 65535).code_);
  cv::Ptr<cv::xphoto::GrayworldWB> gw = cv::xphoto::createGrayworldWB();
  gw->setSaturationThreshold(1.0f);
  gw->balanceWhite(img, theirs);
  const cv::Scalar mo = cv::mean(ours), mt = cv::mean(theirs);
  // Both make the channel means equal; their gains differ by one common factor.
  for (int c : {0, 2}) EXPECT_NEAR(mo[c] / mo[1], mt[c] / mt[1], 0.005) << c;
  EXPECT_NEAR(1.0, mo[0] / mo[1], 0.01);
  cv::Mat ratio_o, ratio_t;
  // Pixel by pixel the two results are one image up to that factor.
  const double k = mt[1] / mo[1];
  cv::Mat scaled;
  ours.convertTo(scaled, CV_32FC3, k);
  theirs.convertTo(ratio_t, CV_32FC3);
  EXPECT_LT(cv::norm(scaled, ratio_t, cv::NORM_INF) / 65535.0, 0.005);
}

TEST(IspAutoWhiteBalance, WorkedValuesOfTheApplyFunctions) {
  cv::Mat px(1, 1, CV_16UC3, cv::Scalar(101, 500, 70000 / 2)), a, b(1, 1, CV_16UC3);
  const cv::Vec<float, 3> e(0.5f, 1.f, 2.f);
  ASSERT_EQ(vxc::kOk, vxc::isp::BgrAutoWBApply(px, a, 60000, e).code_);
  ASSERT_EQ(vxc::kOk, vxc::isp::internal::WhiteBalancing16U(px, b, 60000, e).code_);
  EXPECT_EQ(V3u16(50, 500, 60000), a.at<V3u16>(0, 0));
  EXPECT_EQ(V3u16(51, 500, 60000), b.at<V3u16>(0, 0));
  crv::testing::LogCapture log;
  cv::Mat empty;
  EXPECT_EQ(vxc::kInvalidParam, vxc::isp::internal::WhiteBalancing16U(px, empty, 100, e).code_);
  EXPECT_TRUE(log.ContainsError("vxc: input output data type != CV_16UC3. "));
  cv::Mat other(2, 2, CV_16UC3);
  EXPECT_EQ(vxc::kUninited, vxc::isp::internal::WhiteBalancing16U(px, other, 100, e).code_);

  // Underwater: a dark blue keeps part of its own value; a flat grey passes.
  cv::Mat dark(1, 1, CV_16UC3, cv::Scalar(300, 300, 300)), d;
  ASSERT_EQ(vxc::kOk, vxc::isp::UnderwaterAutoWBApply(dark, d, 65535, cv::Vec<float, 3>(1.f, 1.f, 0.5f)).code_);
  EXPECT_EQ(436, d.at<V3u16>(0, 0)[0]);
  // Red pushed past 1.5 x the largest sample: the sum stays, the chroma shrinks.
  cv::Mat hot(1, 1, CV_16UC3, cv::Scalar(1000, 1000, 1000)), h;
  ASSERT_EQ(vxc::kOk, vxc::isp::UnderwaterAutoWBApply(hot, h, 65535, cv::Vec<float, 3>(0.25f, 1.f, 1.f)).code_);
  const V3u16 v = h.at<V3u16>(0, 0);
  EXPECT_NEAR(6000, v[0] + v[1] + v[2], 3);
  EXPECT_LT(v[2], 4000);
  EXPECT_GT(v[2], v[1]);
  // Blue or red landing exactly on the clip level (1.5 x the largest
  // sample, 600 here) is not above it: no blend, even with green past it.
  struct AtClip {
    V3u16 in;
    cv::Vec<float, 3> e;
    V3u16 want;
  };
  for (const AtClip& c : {AtClip{V3u16(300, 400, 100), cv::Vec<float, 3>(1.f, 0.5f, 0.5f), V3u16(600, 800, 100)},
                          AtClip{V3u16(100, 400, 300), cv::Vec<float, 3>(0.5f, 0.5f, 1.f), V3u16(100, 800, 600)}}) {
    cv::Mat at(1, 1, CV_16UC3, cv::Scalar(c.in[0], c.in[1], c.in[2])), o;
    ASSERT_EQ(vxc::kOk, vxc::isp::UnderwaterAutoWBApply(at, o, 4095, c.e).code_);
    EXPECT_EQ(c.want, o.at<V3u16>(0, 0)) << c.in;
  }
  // An estimate of 16 x 16 pixels has no block: (1, 1, 1).
  cv::Vec<float, 3> est;
  ASSERT_EQ(vxc::kOk, vxc::isp::BgrAutoWBAnalyze(cv::Mat(16, 16, CV_16UC3, cv::Scalar(5, 9, 20)), 65535, est).code_);
  EXPECT_EQ((cv::Vec<float, 3>(1.f, 1.f, 1.f)), est);
}

// The two-gain balance on frames of odd and even sizes in all four layouts,
// against a numpy transcription: the gains come from the complete 2 x 2
// cells, and every red and blue site of the frame is scaled, those of a
// last row or column without a cell of their own too.
TEST(IspAutoWhiteBalance, TwoGainBalanceScalesEverySiteOfOddFrames) {
  isp_test::ScratchDir dir;
  const char* script = R"(
f = np.float32
rng = np.random.default_rng(11)
sites = {0: (1, 2), 1: (0, 3), 2: (3, 0), 3: (2, 1)}  # layout: red, blue position in the cell
black, white = 64, 1023
for layout in range(4):
    for (R, C) in ((7, 9), (6, 5), (2, 3), (3, 2)):
        raw = rng.integers(black, 700, (R, C)).astype(np.uint16)
        raw.tofile('in_%d_%d_%d.raw' % (layout, R, C))
        red, blue = sites[layout]
        greens = [p for p in range(4) if p not in (red, blue)]
        G = f(0); Rs = f(0); Bs = f(0)
        at = lambda y, x, p: int(raw[y + (p >> 1), x + (p & 1)])
        for y in range(0, R - 1, 2):
            for x in range(0, C - 1, 2):
                G = f(G + f(at(y, x, greens[0]) + at(y, x, greens[1]) - 2 * black) * f(0.5))
                Rs = f(Rs + f(at(y, x, red) - black))
                Bs = f(Bs + f(at(y, x, blue) - black))
        gr = f(G + f(0.01)) / f(Rs + f(0.01)); gb = f(G + f(0.01)) / f(Bs + f(0.01))
        out = raw.copy()
        for y in range(R):
            for x in range(C):
                p = 2 * (y & 1) + (x & 1)
                if p in (red, blue):
                    g = gr if p == red else gb
                    v = np.trunc(f(f(raw[y, x]) - f(black)) * g + f(black) + f(0.5))
                    out[y, x] = min(v, white)
        out.tofile('want_%d_%d_%d.raw' % (layout, R, C))
)";
  ASSERT_EQ(0, isp_test::RunPython(dir, script));
  const int sizes[][2] = {{7, 9}, {6, 5}, {2, 3}, {3, 2}};
  for (int layout = 0; layout < 4; ++layout)
    for (const auto& rc : sizes) {
      const std::string tag = std::to_string(layout) + "_" + std::to_string(rc[0]) + "_" + std::to_string(rc[1]);
      SCOPED_TRACE(tag);
      cv::Mat raw = isp_test::ReadMat(dir.File("in_" + tag + ".raw"), rc[0], rc[1], CV_16UC1);
      const cv::Mat want = isp_test::ReadMat(dir.File("want_" + tag + ".raw"), rc[0], rc[1], CV_16UC1);
      ASSERT_FALSE(raw.empty());
      ASSERT_FALSE(want.empty());
      const cv::Mat before = raw.clone();
      vxc::isp::internal::autoBalance(raw, 64, 1023, static_cast<crv::RAWTYPE>(layout));
      EXPECT_EQ(0, cv::norm(raw, want, cv::NORM_INF));
      EXPECT_GT(cv::norm(raw, before, cv::NORM_INF), 0);
    }
  // A single row has no cell, and an 8-bit frame is not a raw frame of
  // 16-bit sites: both are left as they are.
  for (const cv::Mat& frame : {cv::Mat(1, 5, CV_16UC1, cv::Scalar(300)), cv::Mat(4, 4, CV_8UC1, cv::Scalar(30))}) {
    cv::Mat m = frame.clone();
    vxc::isp::internal::autoBalance(m, 16, 1023, crv::RAW_RGGB);
    EXPECT_EQ(0, cv::norm(m, frame, cv::NORM_INF));
  }
}

TEST(IspAutoWhiteBalance, RawGridOutputAndTwoGainBalance) {
  // White 4095, black 64: S = 4080, green factor 4016 / 4080 on a grey frame.
  vxc::DngImageParams p = RggbParams(64, 4095, cv::Vec3f(1, 1, 1));
  cv::Mat raw(64, 64, CV_16UC1, cv::Scalar(1000));
  raw.at<uint16_t>(0, 1) = 40;
  cv::Mat out;
  ASSERT_EQ(vxc::kOk, vxc::isp::RawAutoWBGridGW(raw, out, p).code_);
  EXPECT_EQ(951, out.at<uint16_t>(10, 11));
  EXPECT_EQ(0, out.at<uint16_t>(0, 1));

  // Two gains: G = 1000, Rs = 500, Bs = 250 over one RGGB cell.
  cv::Mat cell = (cv::Mat_<uint16_t>(2, 2) << 564, 1064, 1064, 314);
  vxc::isp::internal::autoBalance(cell, 64, 2000, crv::RAW_RGGB);
  EXPECT_EQ(1064, cell.at<uint16_t>(0, 1));
  EXPECT_NEAR(1064, cell.at<uint16_t>(0, 0), 1);
  EXPECT_NEAR(1064, cell.at<uint16_t>(1, 1), 1);
  cv::Mat same = cell.clone();
  testing::internal::CaptureStdout();
  vxc::isp::internal::autoBalance(cell, 64, 2000, crv::RAW_NONE);
  EXPECT_EQ("whiteBalance: invailid raw type\n", testing::internal::GetCapturedStdout());
  EXPECT_EQ(0, cv::norm(same, cell, cv::NORM_INF));

  // White patch: gray world u = 0.5, v = 0.25 and clipped cells of o = 2.
  cv::Mat frame(320, 320, CV_16UC1);
  for (int y = 0; y < 320; ++y)
    for (int x = 0; x < 320; ++x) {
      const int pos = 2 * (y & 1) + (x & 1);
      frame.at<uint16_t>(y, x) = static_cast<uint16_t>(64 + (pos == 0 ? 200 : pos == 3 ? 100 : 400));
    }
  cv::Vec<float, 3> gw, wp;
  ASSERT_EQ(vxc::kOk, vxc::isp::internal::RawAutoWBGrayWorld(frame, p, gw).code_);
  EXPECT_NEAR(0.5f, gw[0], 1e-6);
  EXPECT_NEAR(0.25f, gw[2], 1e-6);
  // The 128-photosite border does not count, on any side, also where the
  // last blocks are cut short (68 = 8 * 8 + 4 photosites inside).
  {
    cv::Mat framed(324, 324, CV_16UC1, cv::Scalar(3000));
    frame(cv::Rect(128, 128, 68, 68)).copyTo(framed(cv::Rect(128, 128, 68, 68)));
    cv::Vec<float, 3> fw;
    ASSERT_EQ(vxc::kOk, vxc::isp::internal::RawAutoWBGrayWorld(framed, p, fw).code_);
    EXPECT_NEAR(0.5f, fw[0], 1e-6);
    EXPECT_NEAR(0.25f, fw[2], 1e-6);
  }
  // No clipped cell: the gray world itself.
  ASSERT_EQ(vxc::kOk, vxc::isp::internal::RawAutoWBWhitePatch(frame, p, wp).code_);
  EXPECT_NEAR(0.5f, wp[0], 1e-6);
  // Clipped cells (green exactly at S = 4080, red 800 and blue 200 above the
  // black level: o = 4) in the top half of the cropped area; the gray world
  // of the rest stays (0.5, 0.25). With w = 16: red (17 * 0.5 + 4 * 0.25) / 18,
  // blue (2 * 0.25 + 4 * 0.5) / 18.
  {
    vxc::DngImageParams q;
    q.raw_type = crv::RAW_RGGB;
    q.black_level = cv::Matx<float, 2, 2>(64, 64, 64, 64);
    q.white_level = 4095;
    cv::Mat clipped = frame.clone();
    for (int y = 128; y < 160; ++y)
      for (int x = 128; x < 192; ++x) {
        const int pos = 2 * (y & 1) + (x & 1);
        clipped.at<uint16_t>(y, x) = static_cast<uint16_t>(pos == 0 ? 864 : pos == 3 ? 264 : 4080);
      }
    ASSERT_EQ(vxc::kOk, vxc::isp::internal::RawAutoWBWhitePatch(clipped, q, wp).code_);
    EXPECT_NEAR(9.5f / 18.f, wp[0], 1e-6);
    EXPECT_EQ(1.f, wp[1]);
    EXPECT_NEAR(2.5f / 18.f, wp[2], 1e-6);
  }
  // Frames without statistics give a neutral estimate, not NaN.
  ASSERT_EQ(vxc::kOk, vxc::isp::internal::RawAutoWBGrayWorld(cv::Mat(256, 400, CV_16UC1, cv::Scalar(500)), p, gw).code_);
  EXPECT_EQ((cv::Vec<float, 3>(1, 1, 1)), gw);
}

// A destination given by the caller must already be a mosaic of the
// source's rows, columns and type: one that differs in the columns alone,
// or in the type alone, is refused with -10 and left as it was.
TEST(IspRawBalance, AGivenDestinationOfAnotherWidthOrTypeIsRefusedUntouched) {
  const vxc::DngImageParams p = RggbParams(64, 1023, cv::Vec3f(2.f, 1.f, 1.5f));
  const cv::Mat raw(4, 4, CV_16UC1, cv::Scalar(500));
  const cv::Mat bgr(4, 4, CV_16UC3, cv::Scalar(300, 500, 800));
  using Op = vxc::aError (*)(cv::InputArray, cv::OutputArray, const vxc::DngImageParams&);
  struct Case {
    const char* name;
    Op op;
    const cv::Mat* src;
    cv::Mat dst;
  };
  Case cases[] = {
      {"raw, narrower", vxc::isp::RawWhiteBalancing, &raw, cv::Mat(4, 2, CV_16UC1, cv::Scalar(7))},
      {"raw, 8-bit", vxc::isp::RawWhiteBalancing, &raw, cv::Mat(4, 4, CV_8UC1, cv::Scalar(7))},
      {"inverse, wider", vxc::isp::InvRawWhiteBalancing, &raw, cv::Mat(4, 6, CV_16UC1, cv::Scalar(7))},
      {"inverse, three channels", vxc::isp::InvRawWhiteBalancing, &raw, cv::Mat(4, 4, CV_16UC3, cv::Scalar::all(7))},
      {"bgr, narrower", vxc::isp::BgrWhiteBalancing, &bgr, cv::Mat(4, 2, CV_16UC3, cv::Scalar::all(7))},
      {"bgr, one channel", vxc::isp::BgrWhiteBalancing, &bgr, cv::Mat(4, 4, CV_16UC1, cv::Scalar(7))},
  };
  for (Case& c : cases) {
    crv::testing::LogCapture log;
    const cv::Mat before = c.dst.clone();
    const uchar* data = c.dst.data;
    EXPECT_EQ(vxc::kInvalidParam, c.op(*c.src, c.dst, p).code_) << c.name;
    EXPECT_TRUE(log.ContainsError("vxc: input output data type not matched. ")) << c.name;
    EXPECT_EQ(c.dst.data, data) << c.name;
    EXPECT_EQ(c.dst.size(), before.size()) << c.name;
    EXPECT_EQ(c.dst.type(), before.type()) << c.name;
    EXPECT_EQ(0, cv::norm(c.dst, before, cv::NORM_INF)) << c.name;
  }
}

// A source that is no continuous 16-bit mosaic of whole 2 x 2 cells is
// refused with -10 and nothing is written, also when the destination given
// is of the right size and type.
TEST(IspRawBalance, ASourceThatIsNotAMosaicOfWholeCellsIsRefused) {
  const vxc::DngImageParams p = RggbParams(64, 1023, cv::Vec3f(2.f, 1.f, 1.5f));
  const cv::Mat raw8(4, 4, CV_8UC1, cv::Scalar(200));
  const cv::Mat bgr8(4, 4, CV_8UC3, cv::Scalar::all(200));
  const cv::Mat oddRows(3, 4, CV_16UC1, cv::Scalar(500));
  const cv::Mat wide(4, 6, CV_16UC1, cv::Scalar(500));
  const cv::Mat window = wide.colRange(0, 4);  // rows not back to back
  ASSERT_FALSE(window.isContinuous());
  using Op = vxc::aError (*)(cv::InputArray, cv::OutputArray, const vxc::DngImageParams&);
  struct Case {
    const char* name;
    Op op;
    const cv::Mat* src;
    int dstType;
  };
  const Case cases[] = {
      {"balance, 8-bit", vxc::isp::RawWhiteBalancing, &raw8, CV_16UC1},
      {"balance, window", vxc::isp::RawWhiteBalancing, &window, CV_16UC1},
      {"inverse, window", vxc::isp::InvRawWhiteBalancing, &window, CV_16UC1},
      {"bgr, 8-bit", vxc::isp::BgrWhiteBalancing, &bgr8, CV_16UC3},
      {"subtract, 8-bit", vxc::isp::RawSubtractBlack, &raw8, CV_16UC1},
      {"fill, odd rows", vxc::isp::RawFillBlack, &oddRows, CV_16UC1},
      {"add back, window", vxc::isp::RawAddBackBlack, &window, CV_16UC1},
      {"below black, window", vxc::isp::RawBlackAbsDiff, &window, CV_16UC1},
  };
  for (const Case& c : cases) {
    crv::testing::LogCapture log;
    cv::Mat dst(c.src->rows, c.src->cols, c.dstType, cv::Scalar::all(7));
    const cv::Mat before = dst.clone();
    EXPECT_EQ(vxc::kInvalidParam, c.op(*c.src, dst, p).code_) << c.name;
    EXPECT_EQ(0, cv::norm(dst, before, cv::NORM_INF)) << c.name;
  }
}

// The ratios to green: a neutral of (4, 2, 3) balances as (2, 1, 1.5) does,
// in the white balance and in the raw process.
TEST(IspRawBalance, GainsAreRatiosToGreen) {
  const vxc::DngImageParams p = RggbParams(64, 1023, cv::Vec3f(4.f, 2.f, 3.f));
  const cv::Mat raw(2, 2, CV_16UC1, cv::Scalar(1000));
  cv::Mat fwd, proc;
  ASSERT_EQ(vxc::kOk, vxc::isp::RawWhiteBalancing(raw, fwd, p).code_);
  EXPECT_EQ(507, fwd.at<uint16_t>(0, 0));   // red: (1000 - 64) / ((1008 - 64) * 2 / 1023)
  EXPECT_EQ(1014, fwd.at<uint16_t>(0, 1));  // green
  ASSERT_EQ(vxc::kOk, vxc::isp::RawProcess(raw, proc, p, cv::noArray(),
                                           static_cast<vxc::isp::RawProcessOption>(
                                               vxc::isp::RAW_PROCESS_WHITE_BALANCE | vxc::isp::RAW_PROCESS_REMOVE_BLACK))
                          .code_);
  EXPECT_EQ(468, proc.at<uint16_t>(0, 0));  // 936 / 2
  EXPECT_EQ(936, proc.at<uint16_t>(0, 1));
  EXPECT_EQ(936, proc.at<uint16_t>(1, 0));
  EXPECT_EQ(624, proc.at<uint16_t>(1, 1));  // 936 / 1.5
}

// Frames of an odd size: the last row and column are processed as well;
// and a gain map of one sample per plane applies everywhere.
TEST(IspRawBalance, RawProcessOfOddFramesAndOneSampleMaps) {
  vxc::DngImageParams p = RggbParams(64, 1023, cv::Vec3f(2.f, 1.f, 1.5f));
  cv::Mat frame(5, 7, CV_16UC1), out, want;
  cv::randu(frame, 0, 1023);
  ASSERT_EQ(vxc::kOk, vxc::isp::RawProcess(frame, out, p, cv::noArray(), vxc::isp::RAW_PROCESS_REMOVE_BLACK).code_);
  cv::subtract(frame, 64, want);
  EXPECT_EQ(0, cv::norm(want, out, cv::NORM_INF));
  p.gain_map = cv::Mat(4, 1, CV_32FC1, cv::Scalar(3.f));
  cv::Mat vig;
  ASSERT_EQ(vxc::kOk, vxc::isp::RawProcess(frame, out, p, vig, vxc::isp::RAW_PROCESS_VIGNETTE).code_);
  EXPECT_EQ(0, cv::norm(frame, out, cv::NORM_INF));
  ASSERT_EQ(vig.size(), cv::Size(1, 1));
  EXPECT_NEAR(std::sqrt(3.0), vig.at<float>(0, 0), 1e-6);
}

// The raw process reports its time only when verbose is set.
TEST(IspRawBalance, RawProcessTimeOnlyWhenVerbose) {
  const bool was = vxc::isp::verbose;
  const vxc::DngImageParams p = RggbParams(64, 1023, cv::Vec3f(2.f, 1.f, 1.5f));
  const cv::Mat frame(4, 4, CV_16UC1, cv::Scalar(500));
  for (const bool on : {false, true}) {
    vxc::isp::verbose = on;
    crv::testing::LogCapture log;
    cv::Mat out;
    ASSERT_EQ(vxc::kOk, vxc::isp::RawProcess(frame, out, p, cv::noArray(), vxc::isp::RAW_PROCESS_WHITE_BALANCE).code_);
    EXPECT_EQ(on, log.Contains("White Balance and Vignette: ")) << on;
  }
  vxc::isp::verbose = was;
}

// The last cells of a cropped area of odd height or width: their second
// row (or column) lies on the border and is left out, so a cell whose
// first row holds a saturated green and an unsaturated red still counts,
// whatever the border photosite below (or beside) it. Full clipped cells
// (red 800, blue 200 above black) in the first cell row (column) and
// half cells (red 800) in the last give o = 25600 / 3200 = 8; the gray
// world stays (0.5, 0.25): red (65 * 0.5 + 8 * 0.25) / 66, blue
// (2 * 0.25 + 8 * 0.5) / 66.
TEST(IspRawBalance, WhitePatchLeavesOutTheBorderHalfOfTheLastCells) {
  vxc::DngImageParams q;
  q.raw_type = crv::RAW_RGGB;
  q.black_level = cv::Matx<float, 2, 2>(64, 64, 64, 64);
  q.white_level = 4095;
  for (const bool tall : {false, true}) {
    const int rows = tall ? 320 : 259, cols = tall ? 259 : 320;
    cv::Mat frame(rows, cols, CV_16UC1);
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < cols; ++x) {
        const int pos = 2 * (y & 1) + (x & 1);
        frame.at<uint16_t>(y, x) = static_cast<uint16_t>(64 + (pos == 0 ? 200 : pos == 3 ? 100 : 400));
      }
    // Along the cut: 16 cells from 128, the full ones at 128 and 129, the
    // half ones at 130 (131 is border and keeps its unsaturated green).
    for (int a = 128; a < 160; ++a)
      for (int b = 128; b <= 130; ++b) {
        const int y = tall ? a : b, x = tall ? b : a;
        const int pos = 2 * (y & 1) + (x & 1);
        frame.at<uint16_t>(y, x) = static_cast<uint16_t>(pos == 0 ? 864 : pos == 3 ? 264 : 4080);
      }
    cv::Vec<float, 3> wp;
    ASSERT_EQ(vxc::kOk, vxc::isp::internal::RawAutoWBWhitePatch(frame, q, wp).code_) << tall;
    EXPECT_NEAR(34.5f / 66.f, wp[0], 1e-6) << tall;
    EXPECT_EQ(1.f, wp[1]) << tall;
    EXPECT_NEAR(4.5f / 66.f, wp[2], 1e-6) << tall;
  }
}

// The in-place gray world's gains come from the top-left 8 x 8 pixels of
// each 16 x 16 tile inside the 128-pixel border, the last tiles cut at the
// border: sampled (100, 200, 400) gives gains (2, 1, 0.5) exactly, which the
// border pixels (30000 each, never sampled) show; the rest of each tile is
// saturated and would drop every block if it were looked at. Samples above
// 65535 & 0xFFF0 = 65520 end at 65520, and a block holding a sample above
// 65520 - 25 is not sampled.
TEST(IspAutoWhiteBalance, InPlaceGrayWorldSamplesTheTopLeftOfEachTile) {
  cv::Mat img(292, 292, CV_16UC3, cv::Scalar(30000, 30000, 30000));
  for (int ty = 128; ty < 164; ty += 16)
    for (int tx = 128; tx < 164; tx += 16) {
      const cv::Rect tile(tx, ty, std::min(16, 164 - tx), std::min(16, 164 - ty));
      img(tile).setTo(cv::Scalar(65535, 65535, 65535));
      img(tile & cv::Rect(tx, ty, 8, 8)).setTo(cv::Scalar(100, 200, 400));
    }
  // One sample just above the threshold drops its block (the corner one).
  img.at<V3u16>(160, 160) = V3u16(65496, 200, 400);
  ASSERT_EQ(vxc::kOk, vxc::isp::internal::BgrAutoWBGrayWorld(img, 65535).code_);
  EXPECT_EQ(V3u16(200, 200, 200), img.at<V3u16>(130, 130));
  EXPECT_EQ(V3u16(200, 200, 200), img.at<V3u16>(163, 163));
  EXPECT_EQ(V3u16(60000, 30000, 15000), img.at<V3u16>(10, 10));
  EXPECT_EQ(V3u16(60000, 30000, 15000), img.at<V3u16>(164, 164));
  EXPECT_EQ(65520, img.at<V3u16>(140, 140)[0]);
  EXPECT_EQ(65520, img.at<V3u16>(140, 140)[1]);
  EXPECT_EQ(V3u16(65520, 200, 200), img.at<V3u16>(160, 160));
}

// The level stretch on 16 bins: blue holds 0 ... 15 once each, so the
// running counts over bins 1 ... 14 are C(k) = k, total 14. Fractions 0.25
// and 0.75: lo = 4 (first C >= 3.5), hi = 1 + 10 (last C <= 10.5), scale
// 14 / (7 + 1e-6); 7 becomes trunc(3 * scale) = 5, 11 and above
// trunc(7 * scale) = 13, 4 and below 0. Green and red are uniform 9:
// their lo and hi bracket 9 alone. Fractions outside 0 ... 1 leave the
// image as it was and are logged.
TEST(IspAutoWhiteBalance, LevelStretchWorkedValuesAndRefusedFractions) {
  cv::Mat img(1, 16, CV_16UC3);
  for (int x = 0; x < 16; ++x) img.at<V3u16>(0, x) = V3u16(static_cast<uint16_t>(x), 9, 9);
  cv::Mat before = img.clone();
  vxc::isp::internal::AutoWhiteBalancing16U(img, 0.25f, 0.75f, 16);
  const int blue[16] = {0, 0, 0, 0, 0, 1, 3, 5, 7, 9, 11, 13, 13, 13, 13, 13};
  for (int x = 0; x < 16; ++x) EXPECT_EQ(blue[x], img.at<V3u16>(0, x)[0]) << x;
  for (const float bad : {-0.1f, 1.5f}) {
    for (const bool lowSide : {true, false}) {
      cv::Mat copy = before.clone();
      crv::testing::LogCapture log;
      vxc::isp::internal::AutoWhiteBalancing16U(copy, lowSide ? bad : 0.25f, lowSide ? 0.75f : bad, 16);
      EXPECT_EQ(0, cv::norm(copy, before, cv::NORM_INF)) << bad << lowSide;
      EXPECT_TRUE(log.ContainsError("vxc: invalid")) << bad << lowSide;
    }
  }
}

}  // namespace
