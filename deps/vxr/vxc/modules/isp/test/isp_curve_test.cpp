/*
 * Checks the gamma-table makers and both forms of UseCurve against expected values worked out
 * independently. The makers' tables and the colour form are compared with the same formulas run in
 * numpy: a test writes its inputs to a scratch directory, runs a script, reads the result back and
 * compares, so file names, shapes and element types must agree on both sides. The single-table
 * form is compared with a plain lookup loop. The remaining tests use simple tables whose output
 * can be worked out by hand, and check refusals by status code and, in part, by captured log text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "isp/curve/curve.h"
#include "isp/test/isp_test_util.h"
#include "llog/log_capture.h"

namespace {

using V3u16 = cv::Vec<uint16_t, 3>;

// Copies a table into a 1 x Size() matrix so that it can go through cv::norm and WriteMat. The
// matrix type follows T, and the tests below choose their tolerance from its depth and read the
// expected file back with the same type.
template <typename T>
cv::Mat TableAsMat(const vxc::LUT<T>& t) {
  cv::Mat m(1, static_cast<int>(t.Size()), cv::DataType<T>::type);
  for (int i = 0; i < static_cast<int>(t.Size()); ++i) m.at<T>(0, i) = t[i];
  return m;
}

// Every maker against a numpy transcription of its formula and store rule.
TEST(IspCurves, MakersMatchNumpyTranscriptions) {
  isp_test::ScratchDir dir;
  vxc::LUT<unsigned char> s8, s8c, b8, p8;
  vxc::LUT<unsigned short> s16, is16, b16, ib16;
  vxc::LUT<float> sf, bf;
  // The first argument is the highest index, so 255 gives 256 entries. The last one switches on
  // the S-curve, s() in the script: s8 is compared with q8(enc(x)), s8c with q8(s(enc(x))).
  vxc::isp::MakeGammaCurveSRGB(255, s8, false);
  vxc::isp::MakeGammaCurveSRGB(255, s8c, true);
  vxc::isp::MakeGammaCurveSRGB(65535, s16, false);
  vxc::isp::MakeGammaCurveSRGB(1023, sf, true);
  vxc::isp::MakeInvGammaCurveSRGB(65535, is16);
  vxc::isp::MakeGammaCurveBT709(255, b8);
  vxc::isp::MakeGammaCurveBT709(4095, b16);
  vxc::isp::MakeGammaCurveBT709(1023, bf);
  vxc::isp::MakeInvGammaCurveBT709(65535, ib16);
  vxc::isp::MakeSimpleGammaCurveSRGB(1023, 200, p8, 0.45);
  struct Out {
    const char* name;
    cv::Mat table;
  };
  // The names are the stems of the .want files the script writes; a new row here needs a matching
  // tofile line there, with the same element type.
  const Out outs[] = {{"s8", TableAsMat(s8)},   {"s8c", TableAsMat(s8c)},   {"s16", TableAsMat(s16)},
                      {"sf", TableAsMat(sf)},   {"is16", TableAsMat(is16)}, {"b8", TableAsMat(b8)},
                      {"b16", TableAsMat(b16)}, {"bf", TableAsMat(bf)},     {"ib16", TableAsMat(ib16)},
                      {"p8", TableAsMat(p8)}};
  // x(n) divides the indices 0 .. n by n, so both 0 and 1 are hit. The q functions hold the store
  // rule: integers are scaled, clipped and then truncated, floats are clipped to 0 .. 1 and not
  // scaled.
  const char* script = R"(
def x(n): return np.arange(n + 1, dtype=np.float64) / n
def enc(v): return np.where(v < 0.00304, 12.9231 * v, 1.055 * np.power(v, 1 / 2.4) - 0.055)
def dec(v): return np.where(v < 0.039286, v / 12.9231, np.power((v + 0.055) / 1.055, 2.4))
def e709(v): return np.where(v < 0.018, 4.5 * v, 1.099 * np.power(v, 0.45) - 0.099)
def d709(v): return np.where(v < 0.081, v / 4.5, np.power((v + 0.099) / 1.099, 1 / 0.45))
def s(v): return 0.5 * (1 + np.sin((v - 0.5) * np.pi / 1.3) / np.sin(np.pi / 2.6))
def q8(v): return np.trunc(np.clip(v * 255, 0, 255)).astype(np.uint8)
def q16(v): return np.trunc(np.clip(v * 65535, 0, 65535)).astype(np.uint16)
def qf(v): return np.clip(v, 0, 1).astype(np.float32)
q8(enc(x(255))).tofile('s8.want')
q8(s(enc(x(255)))).tofile('s8c.want')
q16(enc(x(65535))).tofile('s16.want')
qf(s(enc(x(1023)))).tofile('sf.want')
np.trunc(dec(x(65535)) * 65535).astype(np.uint16).tofile('is16.want')
q8(e709(x(255))).tofile('b8.want')
q16(e709(x(4095))).tofile('b16.want')
qf(e709(x(1023))).tofile('bf.want')
np.trunc(d709(x(65535)) * 65535).astype(np.uint16).tofile('ib16.want')
np.trunc(np.clip(np.power(x(1023), 0.45) * 200, 0, 200)).astype(np.uint8).tofile('p8.want')
)";
  ASSERT_EQ(0, isp_test::RunPython(dir, script));
  for (const Out& o : outs) {
    const cv::Mat want = isp_test::ReadMat(dir.File(std::string(o.name) + ".want"), 1, o.table.cols, o.table.type());
    ASSERT_FALSE(want.empty()) << o.name;
    // Float tables to their last bits; integer ones exactly, except where
    // the double sits within rounding noise of a step.
    const double tol = o.table.depth() == CV_32F ? 1e-6 : 1.0;
    EXPECT_LE(cv::norm(o.table, want, cv::NORM_INF), tol) << o.name;
    if (o.table.depth() != CV_32F) {
      // A table that rounds instead of truncating differs by at most 1 per entry and would pass
      // the check above. The limit of two differing entries is what catches it.
      EXPECT_LE(cv::countNonZero(o.table.reshape(1) != want.reshape(1)), 2) << o.name;
    }
  }
  // Entries that show the constants and the truncation.
  EXPECT_EQ(254, s8[255]);
  EXPECT_EQ(187, s8[127]);
  // 1 / 255 = 0.0039 is already above 0.00304, so the power part applies: about 0.0498, times 255
  // is 12.7, cut to 12. Rounding would give 13.
  EXPECT_EQ(12, s8[1]);
  // The S-curve lifts the same entry: 0.734 becomes about 0.787, times 255 is 200.6, cut to 200.
  EXPECT_EQ(200, s8c[127]);
  EXPECT_EQ(255, s8c[255]);
  // 1.055 - 0.055 falls just short of 1 in double precision and truncation turns that into a whole
  // step: 65534 here, 254 in the 8-bit table. With the S-curve the top entry still reaches 255.
  EXPECT_EQ(65534, s16[65535]);
  // Close to 0.5 on the input side: ((0.49999 + 0.055) / 1.055) ^ 2.4 is about 0.21403, times
  // 65535 is 14026.7.
  EXPECT_EQ(14026, is16[32767]);
  EXPECT_EQ(65535, is16[65535]);
  EXPECT_EQ(179, b8[127]);
  EXPECT_EQ(255, b8[255]);
}

// An entry that lands exactly on a curve's break point takes the formula
// above it, not the linear part: ranges of 1000 and 100000 put i / N on
// 0.018, 0.081 and 0.00304, where the two parts differ by a few steps.
TEST(IspCurves, BreakPointsBelongToThePowerPart) {
  isp_test::ScratchDir dir;
  vxc::LUT<unsigned short> b16, ib16;
  vxc::LUT<float> sf;
  // The entries that hit are 18, 81 and 304. A range of 255 would miss them all (0.018 * 255 =
  // 4.59), and then < and <= in the formulas would give the same table.
  vxc::isp::MakeGammaCurveBT709(1000, b16);
  vxc::isp::MakeInvGammaCurveBT709(1000, ib16);
  vxc::isp::MakeGammaCurveSRGB(100000, sf, false);
  const char* script = R"(
def x(n): return np.arange(n + 1, dtype=np.float64) / n
e709 = np.where(x(1000) < 0.018, 4.5 * x(1000), 1.099 * np.power(x(1000), 0.45) - 0.099)
d709 = np.where(x(1000) < 0.081, x(1000) / 4.5, np.power((x(1000) + 0.099) / 1.099, 1 / 0.45))
enc = np.where(x(100000) < 0.00304, 12.9231 * x(100000), 1.055 * np.power(x(100000), 1 / 2.4) - 0.055)
np.array([np.trunc(np.clip(e709[18] * 65535, 0, 65535)), np.trunc(d709[81] * 65535)]).astype(np.uint16).tofile('u16.want')
np.clip(enc[304:305], 0, 1).astype(np.float32).tofile('f.want')
)";
  ASSERT_EQ(0, isp_test::RunPython(dir, script));
  const cv::Mat u16 = isp_test::ReadMat(dir.File("u16.want"), 1, 2, CV_16UC1);
  const cv::Mat f = isp_test::ReadMat(dir.File("f.want"), 1, 1, CV_32FC1);
  ASSERT_FALSE(u16.empty());
  ASSERT_FALSE(f.empty());
  EXPECT_EQ(u16.at<uint16_t>(0), b16[18]);
  EXPECT_EQ(u16.at<uint16_t>(1), ib16[81]);
  EXPECT_EQ(f.at<float>(0), sf[304]);
  // The linear parts would give 5308, 1179 and 0.039286224.
  EXPECT_EQ(5324, b16[18]);
  EXPECT_EQ(1176, ib16[81]);
}

// Takes one table through its size limits. Resize expects the highest index, so -1 makes the empty
// table and -2 throws. A read outside the range returns the nearest end entry.
TEST(IspCurves, TablesClampTheirIndex) {
  vxc::LUT<unsigned short> t;
  t.Resize(-1);
  EXPECT_EQ(0u, t.Size());
  // A MaxIndex of 0 does not prove that there is an entry to read; Size or Empty tell.
  EXPECT_EQ(0, t.MaxIndex());
  vxc::isp::MakeInvGammaCurveSRGB(-1, t);
  EXPECT_EQ(0u, t.Size());
  EXPECT_THROW(t.Resize(-2), std::bad_array_new_length);
  EXPECT_TRUE(t.Empty());
  vxc::isp::MakeInvGammaCurveSRGB(255, t);
  EXPECT_EQ(t[255], t[100000]);
  EXPECT_EQ(t[0], t[-5]);
}

TEST(IspCurves, SingleTableMapsEverySampleAndClampsAboveTheRange) {
  vxc::LUT<unsigned char> table;
  vxc::isp::MakeGammaCurveSRGB(1023, table, true);
  cv::Mat src(3, 5, CV_16UC3);
  // The upper bound of randu is exclusive, so the noise ends at 1022. The pixel set next supplies
  // the last index and two samples beyond the table.
  cv::randu(src, 0, 1023);
  src.at<V3u16>(2, 4) = V3u16(1023, 5000, 65535);
  cv::Mat dst;
  ASSERT_EQ(vxc::kOk, vxc::isp::UseCurve(src, dst, CV_8UC3, table).code_);
  ASSERT_EQ(CV_8UC3, dst.type());
  // cv::LUT over the same table, after clamping the samples to its range.
  cv::Mat clamped, lut8(1, 1024, CV_8U), idx8;
  cv::min(src, 1023, clamped);
  for (int i = 0; i < 1024; ++i) lut8.at<uchar>(i) = table[i];
  cv::Mat want(src.size(), CV_8UC3);
  // One flat index over all 45 samples works because clamped and want are freshly allocated and
  // have no gaps between rows.
  for (int i = 0; i < static_cast<int>(src.total() * 3); ++i)
    want.data[i] = lut8.at<uchar>(reinterpret_cast<const uint16_t*>(clamped.data)[i]);
  EXPECT_EQ(0, cv::norm(dst, want, cv::NORM_INF));
  EXPECT_EQ(table[1023], dst.at<cv::Vec3b>(2, 4)[2]);

  // An image without rows is valid input and gives an output without rows, while a default
  // cv::Mat() is refused in the next test.
  cv::Mat none(0, 4, CV_16UC1), out;
  EXPECT_EQ(vxc::kOk, vxc::isp::UseCurve(none, out, CV_8UC1, table).code_);
  EXPECT_EQ(0, out.rows);
}

TEST(IspCurves, SingleTableRefusals) {
  vxc::LUT<unsigned short> t16;
  vxc::isp::MakeInvGammaCurveSRGB(255, t16);
  const cv::Mat src(2, 2, CV_16UC1, cv::Scalar(3));
  struct Case {
    cv::Mat src;
    int type;
    const char* log;
  };
  // One rule is broken per row: an 8-bit output for a 16-bit table, no image, 8-bit samples, and
  // three output channels for one input channel.
  const Case cases[] = {{src, CV_8UC1, "vxc: lut type not match with output."},
                        {cv::Mat(), CV_16UC1, "vxc: input depth should be 16U"},
                        {cv::Mat(2, 2, CV_8UC1), CV_16UC1, "vxc: input depth should be 16U"},
                        {src, CV_16UC3, "vxc: invalid"}};
  for (const Case& c : cases) {
    // A fresh capture per case, so that a message logged for an earlier row cannot satisfy this
    // one.
    crv::testing::LogCapture log;
    cv::Mat out;
    EXPECT_EQ(vxc::kInvalidParam, vxc::isp::UseCurve(c.src, out, c.type, t16).code_) << c.log;
    EXPECT_TRUE(log.ContainsError(c.log)) << c.log;
  }
  cv::Mat out;
  // Signed 16-bit output is accepted with an unsigned short table, as the entries have the same
  // width.
  ASSERT_EQ(vxc::kOk, vxc::isp::UseCurve(src, out, CV_16SC1, t16).code_);
  EXPECT_EQ(static_cast<short>(t16[3]), out.at<short>(0, 0));
  std::vector<cv::Mat> not_a_mat(1, src);
  EXPECT_EQ(vxc::kInvalidParam, vxc::isp::UseCurve(not_a_mat, out, CV_16UC1, t16).code_);
}

// The colour form with a matrix, a gain map and a luminance map against a
// numpy transcription in single precision.
TEST(IspCurves, ColourFormMatchesNumpy) {
  isp_test::ScratchDir dir;
  const int R = 5, C = 7;
  cv::Mat src(R, C, CV_16UC3);
  // Samples up to 39999 times two gains that each reach towards 1.5 can pass 65535, and the
  // negative matrix terms can pull a sum below 0, so both ends of the index clamp can come into
  // play.
  cv::randu(src, 0, 40000);
  cv::Mat gain(3, 4, CV_32FC1);
  cv::randu(gain, 0.5, 1.5);
  cv::Mat lumi(R, C, CV_32FC1);
  cv::randu(lumi, 0.0, 1.0);
  lumi.at<float>(0, 0) = 0.f;
  const cv::Matx<float, 3, 3> m(0.9f, 0.1f, 0.05f, -0.05f, 1.1f, 0.0f, 0.02f, -0.1f, 1.05f);
  vxc::LUT<float> gcurve, tcurve;
  gcurve.Resize(65535);
  tcurve.Resize(65535);
  for (int i = 0; i <= 65535; ++i) {
    gcurve[i] = 1.f + 0.5f * static_cast<float>(i) / 65535.f;
    // tcurve yields 0 .. 1, and the script multiplies that by M, the highest index of the gain
    // curve, to get the index into ocurve. The three tables share the range 65535 here, so the
    // index fits.
    tcurve[i] = std::pow(static_cast<float>(i) / 65535.f, 0.8f);
  }
  vxc::LUT<unsigned short> ocurve;
  vxc::isp::MakeGammaCurveSRGB(65535, ocurve, false);
  isp_test::WriteMat(dir.File("src.raw"), src);
  isp_test::WriteMat(dir.File("gain.raw"), gain);
  isp_test::WriteMat(dir.File("lumi.raw"), lumi);
  isp_test::WriteMat(dir.File("m.raw"), cv::Mat(m));
  isp_test::WriteMat(dir.File("g.raw"), TableAsMat(gcurve));
  isp_test::WriteMat(dir.File("t.raw"), TableAsMat(tcurve));
  isp_test::WriteMat(dir.File("o.raw"), TableAsMat(ocurve));
  // Map positions run corner to corner: row 2 of 5 falls on 2 / 4 * 2 = 1.0 in the map, column 3
  // of 7 on 3 / 6 * 3 = 1.5, half way between columns 1 and 2. Without a luminance map each
  // channel takes its own gain-curve entry. With one, the mean of the three entries serves all
  // channels, and the toned pixel is scaled by Lm / Y, or set to 0 when Y is 0.
  const std::string script = "R, C = " + std::to_string(R) + ", " + std::to_string(C) + R"(
f = np.float32
src = np.fromfile('src.raw', dtype=np.uint16).reshape(R, C, 3)
G = np.fromfile('gain.raw', dtype=f).reshape(3, 4)
Lm = np.fromfile('lumi.raw', dtype=f).reshape(R, C)
m = np.fromfile('m.raw', dtype=f).reshape(3, 3)
gc = np.fromfile('g.raw', dtype=f); tc = np.fromfile('t.raw', dtype=f); oc = np.fromfile('o.raw', dtype=np.uint16)
M = f(len(gc) - 1)
def look(t, i): return t[np.clip(i, 0, len(t) - 1)]
for use_lumi in (0, 1):
    out = np.zeros((R, C, 3), np.uint16)
    for r in range(R):
        for c in range(C):
            fy = f(f(r) / f(R - 1)) * f(G.shape[0] - 1); fx = f(f(c) / f(C - 1)) * f(G.shape[1] - 1)
            y0, x0 = int(fy), int(fx); y1 = min(y0 + 1, G.shape[0] - 1); x1 = min(x0 + 1, G.shape[1] - 1)
            wy = f(1) - (fy - f(y0)); wx = f(1) - (fx - f(x0))
            g = wy*wx*G[y0, x0] + wy*(f(1)-wx)*G[y0, x1] + (f(1)-wy)*wx*G[y1, x0] + (f(1)-wy)*(f(1)-wx)*G[y1, x1]
            q = src[r, c].astype(f)
            v = m @ q
            a = look(gc, src[r, c].astype(np.int64))
            if not use_lumi:
                t = np.trunc(a * g * v + f(0.5)).astype(np.int64)
                w = np.trunc(M * look(tc, t)).astype(np.int64)
            else:
                A = g * ((a[0] + a[1] + a[2]) / f(3))
                u = look(tc, np.trunc(v * A + f(0.5)).astype(np.int64)).astype(np.float64)
                Y = 0.114 * u[0] + 0.587 * u[1] + 0.299 * u[2]
                s = np.clip(u * (float(Lm[r, c]) / Y), 0, 1) if Y > 0 else np.zeros(3)
                w = np.trunc(float(M) * s).astype(np.int64)
            out[r, c] = look(oc, w)
    out.tofile('want%d.raw' % use_lumi)
)";
  ASSERT_EQ(0, isp_test::RunPython(dir, script));
  for (int use_lumi = 0; use_lumi < 2; ++use_lumi) {
    cv::Mat dst(R, C, CV_16UC3, cv::Scalar::all(7));
    // An empty matrix in the last place selects the path without luminance, use_lumi 0 in the
    // script.
    ASSERT_EQ(vxc::kOk, vxc::isp::UseCurve(src, dst, m, gcurve, tcurve, ocurve, gain,
                                           use_lumi ? lumi : cv::Mat()).code_);
    const cv::Mat want = isp_test::ReadMat(dir.File("want" + std::to_string(use_lumi) + ".raw"), R, C, CV_16UC3);
    ASSERT_FALSE(want.empty());
    // Single-precision sums may land a truncation one step apart.
    EXPECT_LE(cv::norm(dst, want, cv::NORM_INF), 40) << use_lumi;
    // One index step can grow in the output, as the linear part of the sRGB table climbs about
    // 12.9 per entry; hence a bound of 40 and not 1. The count then keeps such samples to three.
    // reshape(1) is needed because countNonZero takes a single channel.
    EXPECT_LE(cv::countNonZero(cv::Mat(cv::abs(dst - want)).reshape(1) > 0), 3) << use_lumi;
    if (use_lumi) {
      EXPECT_EQ(V3u16::all(ocurve[0]), dst.at<V3u16>(0, 0));
    }
  }
}

TEST(IspCurves, ColourFormGainMapEdgesAndRefusals) {
  // Gain 1 everywhere, a linear tone curve and an output table that returns its own index: with
  // the identity matrix the result is the sample times the map gain, as long as it stays within
  // 1000.
  vxc::LUT<float> ones, ramp;
  ones.Resize(1000);
  ramp.Resize(1000);
  for (int i = 0; i <= 1000; ++i) {
    ones[i] = 1.f;
    ramp[i] = static_cast<float>(i) / 1000.f;
  }
  vxc::LUT<float> out;
  out.Resize(1000);
  for (int i = 0; i <= 1000; ++i) out[i] = static_cast<float>(i);
  const cv::Matx<float, 3, 3> eye = cv::Matx<float, 3, 3>::eye();
  cv::Mat src(3, 3, CV_16UC3, cv::Scalar::all(100));
  cv::Mat dst(3, 3, CV_32FC3);
  // 2 x 2 map on a 3 x 3 image: the centre is the mean of the four values.
  const cv::Mat map2 = (cv::Mat_<float>(2, 2) << 1.f, 2.f, 3.f, 4.f);
  // The centre sits at 0.5 in both directions, so 100 * 2.5 = 250: ramp[250] is 0.25, times 1000
  // is index 250, and out[250] is 250. The corners take the map's corner values unmixed.
  ASSERT_EQ(vxc::kOk, vxc::isp::UseCurve(src, dst, eye, ones, ramp, out, map2, cv::noArray()).code_);
  EXPECT_FLOAT_EQ(250.f, dst.at<cv::Vec3f>(1, 1)[0]);
  EXPECT_FLOAT_EQ(100.f, dst.at<cv::Vec3f>(0, 0)[1]);
  EXPECT_FLOAT_EQ(400.f, dst.at<cv::Vec3f>(2, 2)[2]);
  const cv::Mat map1(1, 1, CV_32FC1, cv::Scalar(3.f));
  ASSERT_EQ(vxc::kOk, vxc::isp::UseCurve(src, dst, eye, ones, ramp, out, map1, cv::noArray()).code_);
  EXPECT_FLOAT_EQ(300.f, dst.at<cv::Vec3f>(2, 0)[0]);

  for (const cv::Mat& bad : {cv::Mat(3, 3, CV_8UC3), cv::Mat(3, 3, CV_16UC1)}) {
    crv::testing::LogCapture log;
    EXPECT_EQ(vxc::kInvalidParam, vxc::isp::UseCurve(bad, dst, eye, ones, ramp, out, cv::noArray(), cv::noArray()).code_);
    EXPECT_TRUE(log.ContainsError("vxc: invalid"));
  }
  // What the loop would otherwise read or write out of bounds.
  cv::Mat small(2, 2, CV_32FC3);
  EXPECT_EQ(vxc::kInvalidParam, vxc::isp::UseCurve(src, small, eye, ones, ramp, out, cv::noArray(), cv::noArray()).code_);
  // An empty curve has no entry to clamp to, so it is refused in each of its three places.
  vxc::LUT<float> empty;
  EXPECT_EQ(vxc::kInvalidParam, vxc::isp::UseCurve(src, dst, eye, empty, ramp, out, cv::noArray(), cv::noArray()).code_);
  EXPECT_EQ(vxc::kInvalidParam, vxc::isp::UseCurve(src, dst, eye, ones, empty, out, cv::noArray(), cv::noArray()).code_);
  vxc::LUT<float> empty_out;
  EXPECT_EQ(vxc::kInvalidParam,
            vxc::isp::UseCurve(src, dst, eye, ones, ramp, empty_out, cv::noArray(), cv::noArray()).code_);
  // The gain map is interpolated and may be 1 x 1; the luminance map is read per pixel and must
  // cover the image.
  EXPECT_EQ(vxc::kInvalidParam,
            vxc::isp::UseCurve(src, dst, eye, ones, ramp, out, cv::noArray(), cv::Mat(1, 1, CV_32FC1)).code_);
}

// The maps and the output are addressed through their row steps: views into
// larger matrices are read and written only inside the view.
TEST(IspCurves, ColourFormKeepsToViewsOfLargerMatrices) {
  vxc::LUT<float> ones, ramp, out;
  ones.Resize(1000);
  ramp.Resize(1000);
  out.Resize(1000);
  for (int i = 0; i <= 1000; ++i) {
    ones[i] = 1.f;
    ramp[i] = static_cast<float>(i) / 1000.f;
    out[i] = static_cast<float>(i);
  }
  const cv::Matx<float, 3, 3> eye = cv::Matx<float, 3, 3>::eye();
  const cv::Mat src(3, 3, CV_16UC3, cv::Scalar::all(100));
  // The gain map's neighbours outside the view are infinite: a read past its
  // last row or column would poison the zero-weight term.
  cv::Mat gain_parent(3, 3, CV_32FC1, cv::Scalar(std::numeric_limits<float>::infinity()));
  // The view's rows hold 8 bytes but lie 12 apart. Writes through it land in the parent, whose
  // other values stay infinite, and infinity times a weight of 0 is NaN.
  cv::Mat gain = gain_parent(cv::Rect(0, 0, 2, 2));
  gain.at<float>(0, 0) = 1.f;
  gain.at<float>(0, 1) = 2.f;
  gain.at<float>(1, 0) = 3.f;
  gain.at<float>(1, 1) = 4.f;
  // The output table holds 0 to 1000, so -1 can mark the pixels that were not written.
  cv::Mat dst_parent(4, 5, CV_32FC3, cv::Scalar::all(-1.f));
  cv::Mat dst = dst_parent(cv::Rect(1, 0, 3, 3));
  ASSERT_EQ(vxc::kOk, vxc::isp::UseCurve(src, dst, eye, ones, ramp, out, gain, cv::noArray()).code_);
  // Pixel (0, 1) lies half way between 1 and 2, gain 1.5; pixel (1, 0) half way between 1 and 3,
  // gain 2.
  const float want[3][3] = {{100.f, 150.f, 200.f}, {200.f, 250.f, 300.f}, {300.f, 350.f, 400.f}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(cv::Vec3f::all(want[r][c]), dst.at<cv::Vec3f>(r, c)) << r << "," << c;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 5; ++c)
      if (r == 3 || c == 0 || c == 4) EXPECT_EQ(cv::Vec3f::all(-1.f), dst_parent.at<cv::Vec3f>(r, c)) << r << "," << c;

  // A luminance map short of the input in either direction is refused.
  for (const cv::Size& sz : {cv::Size(2, 3), cv::Size(3, 2)}) {
    // cv::Size is width first: the first map lacks a column, the second a row.
    crv::testing::LogCapture log;
    EXPECT_EQ(vxc::kInvalidParam,
              vxc::isp::UseCurve(src, dst, eye, ones, ramp, out, cv::noArray(), cv::Mat(sz, CV_32FC1, cv::Scalar(0.5f))).code_)
        << sz;
    EXPECT_TRUE(log.ContainsError("vxc: invalid"));
  }
}

}  // namespace
