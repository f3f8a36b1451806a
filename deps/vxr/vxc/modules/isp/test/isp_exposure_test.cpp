/*
 * Checks the exposure gains and the lens-shading maps that act on raw and colour frames. Small
 * constant frames give results that can be worked out by hand, and random frames are compared with
 * numpy scripts that read the same bytes from a scratch directory. The tests start from one
 * parameter record and change single fields of it. The automatic gain takes that record as input
 * and writes a second one with the adjusted iso, so the tests look at both. Refusals must leave
 * the image as it was.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "isp/curve/exposure.h"
#include "isp/test/isp_test_util.h"
#include "llog/log_capture.h"

namespace {

// Baseline record: one black level for all four sites, unit white balance and no gain map, so a
// test sees only the effect of the fields it changes.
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
  // This pixel and the next two lie on red sites of the RGGB layout, so the green level is still
  // set by the 500s. With the gain of 2.1406, 300 becomes 236 * 2.1406 + 64.5 = 569.7, cut to 569.
  // 40 is below black and stays, 1100 is capped at white.
  raw.at<uint16_t>(0, 0) = 40;
  raw.at<uint16_t>(2, 2) = 300;
  raw.at<uint16_t>(4, 4) = 1100;
  cv::Mat out;
  vxc::DngImageParams q;
  ASSERT_EQ(vxc::kOk, vxc::isp::RawAutoExposure(raw, out, p, q, 0.01f).code_);
  EXPECT_EQ(214u, q.iso);
  // The input record keeps its iso; 100 * 2.1406, cut to 214, goes to the second record.
  EXPECT_EQ(100u, p.iso);
  EXPECT_EQ(40, out.at<uint16_t>(0, 0));
  EXPECT_EQ(569, out.at<uint16_t>(2, 2));
  EXPECT_EQ(1023, out.at<uint16_t>(4, 4));
  // Greens already at the top: no gain, an exact copy and the record unchanged.
  cv::Mat bright(16, 16, CV_16UC1, cv::Scalar(1020));
  // 1020 falls in bin 63, so L is 1024 and the gain 959 / 960. A value below 1 is not applied.
  ASSERT_EQ(vxc::kOk, vxc::isp::RawAutoExposure(bright, out, p, q, 0.01f).code_);
  EXPECT_EQ(0, cv::norm(bright, out, cv::NORM_INF));
  EXPECT_EQ(100u, q.iso);

  const cv::Mat vals = (cv::Mat_<uint16_t>(2, 2) << 40, 500, 600, 1100);
  ASSERT_EQ(vxc::kOk, vxc::isp::RawExposureComp(vals, out, p, 2.f).code_);
  // The fixed gain also scales samples below black: (40 - 64) * 2 + 64 = 16, where the automatic
  // form left 40 alone. 500 gives 436 * 2 + 64 = 936, and 600 would give 1136, so it stops at
  // 1023.
  EXPECT_EQ(16, out.at<uint16_t>(0, 0));
  EXPECT_EQ(936, out.at<uint16_t>(0, 1));
  EXPECT_EQ(1023, out.at<uint16_t>(1, 0));
  EXPECT_EQ(1023, out.at<uint16_t>(1, 1));
  ASSERT_EQ(vxc::kOk, vxc::isp::RawExposureComp(vals, out, p, 1.f).code_);
  EXPECT_EQ(600, out.at<uint16_t>(1, 0));
  // The fixed gain needs a known layout; the automatic one accepts RAW_NONE, as the last test
  // shows.
  p.raw_type = crv::RAW_NONE;
  EXPECT_EQ(vxc::kInvalidParam, vxc::isp::RawExposureComp(vals, out, p, 2.f).code_);
}

// The raw and the colour lens shading against numpy transcriptions.
TEST(IspExposure, GainMapsMatchNumpy) {
  isp_test::ScratchDir dir;
  vxc::DngImageParams p = Rggb1023();
  // Four planes of 3 x 5, one per site of the 2 x 2 cell, stacked by rows.
  p.gain_map = cv::Mat(4 * 3, 5, CV_32FC1);
  cv::randu(p.gain_map, 1.0, 1.8);
  cv::Mat raw(20, 30, CV_16UC1);
  cv::randu(raw, 0, 1023);
  cv::Mat bgr(9, 13, CV_16UC3);
  cv::randu(bgr, 0, 1023);
  isp_test::WriteMat(dir.File("g.raw"), p.gain_map);
  isp_test::WriteMat(dir.File("raw.raw"), raw);
  isp_test::WriteMat(dir.File("bgr.raw"), bgr);
  // The raw form first divides the map by its minimum less 0.00001, so no gain falls below 1, and
  // gives the four sites of a cell one shared map position. The colour form uses the map as it is,
  // places each pixel on its own, and averages the two green planes.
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
  // BgrGainMap works in place, so the source is cloned and kept for the later checks.
  cv::Mat img = bgr.clone();
  ASSERT_EQ(vxc::kOk, vxc::isp::BgrGainMap(img, p).code_);
  const cv::Mat want_bgr = isp_test::ReadMat(dir.File("bgr.want"), 9, 13, CV_16UC3);
  ASSERT_FALSE(want_bgr.empty());
  EXPECT_LE(cv::norm(img, want_bgr, cv::NORM_INF), 1);

  // A flat map normalises to just above 1: the frame comes back.
  vxc::DngImageParams flat = p;
  flat.gain_map = cv::Mat(8, 4, CV_32FC1, cv::Scalar(2.f));
  // The factor is 2 / 1.99999, about 1.000005. Even near white it adds some 0.005, which is lost
  // when the value plus 0.5 is truncated.
  ASSERT_EQ(vxc::kOk, vxc::isp::RawGainMap(raw, out, flat).code_);
  EXPECT_EQ(0, cv::norm(raw, out, cv::NORM_INF));
  const cv::Mat before = flat.gain_map.clone();
  // The result is in blue, green, red order. In GRBG plane 1 is red and plane 2 blue, so entry 2
  // must be rows 3 to 5 and entry 0 rows 6 to 8.
  const auto grbg = vxc::isp::GetBGRGainMap(crv::RAW_GRBG, p.gain_map);
  EXPECT_EQ(0, cv::norm(grbg[2], p.gain_map.rowRange(3, 6), cv::NORM_INF));
  EXPECT_EQ(0, cv::norm(grbg[0], p.gain_map.rowRange(6, 9), cv::NORM_INF));
  EXPECT_TRUE(vxc::isp::GetBGRGainMap(crv::RAW_RGGB, cv::Mat()).empty());

  crv::testing::LogCapture log;
  vxc::DngImageParams none = p;
  // Without a map neither form fails: the colour form logs the skip and leaves the image, the raw
  // form copies its input.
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

// The automatic gain on a frame with dark and bright greens, against a
// numpy transcription: the sparse green histogram, its cumulative counts
// from bin 0, the walk down from the highest bin and the four tables.
TEST(IspExposure, AutomaticGainMatchesNumpy) {
  isp_test::ScratchDir dir;
  cv::Mat raw(64, 80, CV_16UC1);
  cv::RNG rng(21);
  rng.fill(raw, cv::RNG::UNIFORM, 0, 700);
  // A quarter of the sampled greens in bin 0, and reds above the white level.
  for (int r = 0; r < 64; r += 16)
    for (int c = 1; c < 80; c += 4) raw.at<uint16_t>(r, c) = 5;
  for (int r = 0; r < 64; r += 8) raw.at<uint16_t>(r, 2) = 1100;
  isp_test::WriteMat(dir.File("raw.raw"), raw);
  // 16 rows of 20 greens give 320 counts, so a clip of 0.3 sets the threshold near 224. The walk
  // goes down while the cumulative count still reaches it and stops one bin below the wanted one;
  // 16 * (i + 2) is that bin's upper edge. Samples at or below their black level are kept as they
  // are.
  const char* script = R"(
f = np.float32
raw = np.fromfile('raw.raw', dtype=np.uint16).reshape(64, 80)
black = {0: f(64), 1: f(66), 2: f(62), 3: f(64)}
white = f(1023); clip = f(0.3)
hist = np.zeros(4096, np.int64)
for r in range(0, 64, 4):
    for c in range(1 - (r & 1), 80, 4):  # the row's green sample first (RGGB)
        hist[raw[r, c] // 16] += 1
cum = np.cumsum(hist); total = cum[4095]
threshold = int(f(f(1) - clip) * f(total))
i = int(np.nonzero(hist)[0].max())
while i >= 0 and cum[i] >= threshold:
    i -= 1
L = f(16 * (i + 2)); b = black[1]
gain = f(white - b) / f(L - b)
out = raw.copy()
for p in range(4):
    bp = black[p]; s = raw[p >> 1::2, p & 1::2]; v = s.astype(f)
    t = np.trunc(np.minimum(np.maximum((v - bp) * gain + bp + f(0.5), f(0)), white))
    t = np.where(v > white, np.trunc(white + f(0.5)), t)
    out[p >> 1::2, p & 1::2] = np.where(v > bp, t, v).astype(np.uint16)
out.tofile('out.want')
np.array([int(f(gain * f(100))), float(gain)], np.float64).tofile('iso.want')
)";
  ASSERT_EQ(0, isp_test::RunPython(dir, script));
  vxc::DngImageParams p = Rggb1023();
  // Different black levels per site show a mix-up of sites. The gain itself uses the first green's
  // 66.
  p.black_level = cv::Matx<float, 2, 2>(64, 66, 62, 64);
  cv::Mat out;
  vxc::DngImageParams q;
  ASSERT_EQ(vxc::kOk, vxc::isp::RawAutoExposure(raw, out, p, q, 0.3f).code_);
  const cv::Mat want = isp_test::ReadMat(dir.File("out.want"), 64, 80, CV_16UC1);
  const cv::Mat iso = isp_test::ReadMat(dir.File("iso.want"), 1, 2, CV_64FC1);
  ASSERT_FALSE(want.empty());
  ASSERT_FALSE(iso.empty());
  // A gain near 1 would make the output a plain copy and the comparison below would prove little.
  ASSERT_GT(iso.at<double>(0, 1), 1.001);
  EXPECT_EQ(0, cv::norm(out, want, cv::NORM_INF));
  EXPECT_EQ(static_cast<uint32_t>(iso.at<double>(0, 0)), q.iso);

  // 100 sampled greens, 99 of them at 500 and one at 900: the threshold of
  // 99 is met exactly by the count up to bin 31, so the walk passes it and
  // the level is 512, the worked gain of 959 / 448.
  cv::Mat exact(40, 40, CV_16UC1, cv::Scalar(500));
  // Rows 0, 4 .. 36 and columns 1, 5 .. 37 are sampled, so this pixel is one of the 100 greens.
  exact.at<uint16_t>(0, 1) = 900;
  ASSERT_EQ(vxc::kOk, vxc::isp::RawAutoExposure(exact, out, Rggb1023(), q, 0.01f).code_);
  EXPECT_EQ(214u, q.iso);
  EXPECT_EQ(997, out.at<uint16_t>(1, 1));  // trunc(436 * 959 / 448 + 64.5)
}

// Refusals: a GPU-side array is not taken by the fixed gain, a lens-shading
// image of one row has no vertical position, and an output of another size
// draws the warning while one of the right size does not.
TEST(IspExposure, RefusalsAndTheOutputWarning) {
  const vxc::DngImageParams p = Rggb1023();
  cv::UMat gpu(4, 4, CV_16UC1, cv::Scalar(100));
  cv::Mat out;
  EXPECT_EQ(vxc::kUnsupport, vxc::isp::RawExposureComp(gpu, out, p, 2.f).code_);
  EXPECT_TRUE(out.empty());

  vxc::DngImageParams shaded = p;
  shaded.gain_map = cv::Mat(8, 3, CV_32FC1, cv::Scalar(1.5f));
  cv::Mat row(1, 6, CV_16UC3, cv::Scalar(100, 200, 300));
  const cv::Mat before = row.clone();
  EXPECT_EQ(vxc::kInvalidParam, vxc::isp::BgrGainMap(row, shaded).code_);
  EXPECT_EQ(0, cv::norm(row, before, cv::NORM_INF));
  vxc::DngImageParams bytes = p;
  // An 8-bit map is refused before the image is touched, although its shape is valid.
  bytes.gain_map = cv::Mat(8, 3, CV_8UC1, cv::Scalar(2));
  cv::Mat square(4, 6, CV_16UC3, cv::Scalar(100, 200, 300));
  const cv::Mat square0 = square.clone();
  EXPECT_EQ(vxc::kInvalidParam, vxc::isp::BgrGainMap(square, bytes).code_);
  EXPECT_EQ(0, cv::norm(square, square0, cv::NORM_INF));

  const cv::Mat raw(8, 8, CV_16UC1, cv::Scalar(300));
  {
    crv::testing::LogCapture log;
    cv::Mat same(8, 8, CV_16UC1, cv::Scalar(0));
    ASSERT_EQ(vxc::kOk, vxc::isp::RawGainMap(raw, same, shaded).code_);
    EXPECT_FALSE(log.Contains("vxc: input/output size or type not matching"));
  }
  {
    crv::testing::LogCapture log;
    cv::Mat wider(8, 10, CV_16UC1, cv::Scalar(0));
    ASSERT_EQ(vxc::kOk, vxc::isp::RawGainMap(raw, wider, shaded).code_);
    EXPECT_TRUE(log.Contains("vxc: input/output size or type not matching"));
    // The mismatch is a warning only: the output ends up with the input's size and the call
    // succeeds.
    EXPECT_EQ(raw.size(), wider.size());
  }

  // No green position (an unknown layout): the reference black level is 0,
  // so the gain over the lowest level of 16 is 1023 / 16.
  vxc::DngImageParams unknown = p;
  unknown.raw_type = crv::RAW_NONE;
  vxc::DngImageParams q;
  ASSERT_EQ(vxc::kOk, vxc::isp::RawAutoExposure(raw, out, unknown, q, 0.01f).code_);
  // 100 * 1023 / 16 = 6393.75, cut to 6393.
  EXPECT_EQ(6393u, q.iso);
}

}  // namespace
