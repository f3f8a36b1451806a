/*
 * Checks the histogram builders, the bounds read from a histogram, the small grey previews, the
 * splitting and merging of phase planes, and the drawing of a count table. Expected values come
 * from cv::calcHist, from numpy scripts run in a scratch directory, or from constant images simple
 * enough to work out by hand. Inputs pass to the scripts as raw bytes, so shapes and element types
 * must match on both sides. Several tests also fix what a refused call leaves behind, which
 * differs: some functions size or clear their output before they judge the input, others leave it
 * untouched.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core/cuda.hpp>
#include <opencv2/imgproc.hpp>

#include "isp/common/gray_preview.h"
#include "isp/curve/histogram.h"
#include "isp/test/isp_test_util.h"
#include "isp/white_balance/white_balance.h"
#include "llog/log_capture.h"

namespace {

// One-channel reference histogram with equal bins over lo .. hi. The upper limit is exclusive and
// samples outside are dropped, so callers pass 256 and not 255 for bytes. An empty mask counts the
// whole image. The result is a column of float counts.
cv::Mat CalcHist(const cv::Mat& img, int channel, int bins, float lo, float hi, const cv::Mat& mask) {
  const int channels[] = {channel};
  const int size[] = {bins};
  const float range[] = {lo, hi};
  const float* ranges[] = {range};
  cv::Mat h;
  cv::calcHist(&img, 1, channels, mask, h, 1, size, ranges);
  return h;
}

// The counts in want are floats, exact for images this small. The ASSERTs leave only this helper,
// at the first differing bin; the calling test goes on.
void ExpectSame(const cv::Mat& want, const vxc::LUT<unsigned int>& got, const std::string& what) {
  ASSERT_EQ(static_cast<uint32_t>(want.rows), got.Size()) << what;
  for (int i = 0; i < want.rows; ++i)
    ASSERT_EQ(static_cast<unsigned>(want.at<float>(i)), got[i]) << what << " bin " << i;
}

TEST(IspHistogram, RangedFormsMatchCalcHist) {
  cv::Mat mask(61, 47, CV_8UC1);
  // The exclusive upper bound makes this a random pattern of 0 and 1, and a non-zero value is
  // enough to count a pixel.
  cv::randu(mask, 0, 2);
  cv::Mat g8(61, 47, CV_8UC1), g16(61, 47, CV_16UC1), gf(61, 47, CV_32FC1), bgr(61, 47, CV_16UC3);
  cv::randu(g8, 0, 256);
  cv::randu(g16, 0, 1024);
  cv::randu(gf, 0.f, 1.f);
  cv::randu(bgr, 0, 1024);
  for (bool masked : {false, true}) {
    const cv::Mat m = masked ? mask : cv::Mat();
    vxc::LUT<unsigned int> h;
    ASSERT_EQ(vxc::kOk, vxc::isp::MakeHistogram(g8, h, 255.f, 1.f, 1, m, cv::Point(0, 0), 0).code_);
    ExpectSame(CalcHist(g8, 0, 256, 0, 256, m), h, "8-bit");
    // 1023 / 4 = 255.75 rounds to 256, and one more bin for 0 makes 257.
    ASSERT_EQ(vxc::kOk, vxc::isp::MakeHistogram(g16, h, 1023.f, 4.f, 1, m, cv::Point(0, 0), 0).code_);
    // Width 4 centred on multiples of 4: calcHist over [-2, 1026) in 257 bins.
    ExpectSame(CalcHist(g16, 0, 257, -2.f, 1026.f, m), h, "16-bit");
    vxc::LUT<unsigned int> b, g, r;
    ASSERT_EQ(vxc::kOk, vxc::isp::MakeHistogramBGR(bgr, b, g, r, 1023.f, 1.f, 1, m).code_);
    ExpectSame(CalcHist(bgr, 0, 1024, 0, 1024, m), b, "blue");
    ExpectSame(CalcHist(bgr, 1, 1024, 0, 1024, m), g, "green");
    ExpectSame(CalcHist(bgr, 2, 1024, 0, 1024, m), r, "red");
  }
  // A float image in 0 .. 1 with width 1/255: 256 bins; the edges and NaN.
  vxc::LUT<unsigned int> h;
  gf.at<float>(0, 0) = -3.f;
  gf.at<float>(0, 1) = NAN;
  gf.at<float>(0, 2) = 7.f;
  // The range 1 over a width of 1 / 255 gives 255 + 1 bins. No sample is dropped: -3 and NaN must
  // land in bin 0 and 7 in bin 255, so the total stays at 61 * 47 = 2867.
  ASSERT_EQ(vxc::kOk, vxc::isp::MakeHistogram(gf, h, 1.f, 1.f / 255, 1, cv::Mat(), cv::Point(0, 0), 0).code_);
  ASSERT_EQ(256u, h.Size());
  unsigned total = 0;
  for (int i = 0; i < 256; ++i) total += h[i];
  EXPECT_EQ(61u * 47u, total);
  EXPECT_GE(h[255], 1u);
  EXPECT_GE(h[0], 2u);
}

// Row r holds the value r, so bin r tells how often the row was visited. With step 2 the three
// columns give samples at 0 and 2, hence 2 per selected row; a row visited twice would show 4, a
// lost one 0.
TEST(IspHistogram, ChunkedRowsAreEachCountedOnce) {
  for (int offset_row : {0, 1}) {
    cv::Mat img(10, 3, CV_8UC1);
    for (int r = 0; r < 10; ++r) img.row(r).setTo(r);
    vxc::LUT<unsigned int> h;
    ASSERT_EQ(vxc::kOk, vxc::isp::MakeHistogram(img, h, 255.f, 1.f, 2, cv::Mat(), cv::Point(0, offset_row), 0).code_);
    for (int r = 0; r < 10; ++r) EXPECT_EQ((r % 2 == offset_row) ? 2u : 0u, h[r]) << "row " << r;
  }
  crv::testing::LogCapture log;
  vxc::LUT<unsigned int> h;
  // A mask of the wrong size is refused with the same message as one of the wrong type.
  EXPECT_EQ(vxc::kInvalidParam, vxc::isp::MakeHistogram(cv::Mat(4, 4, CV_8UC1), h, 255.f, 1.f, 1,
                                                        cv::Mat(2, 2, CV_8UC1), cv::Point(0, 0), 0).code_);
  EXPECT_TRUE(log.ContainsError("vxc: mask type should be CV_8UC1"));
  // The table was sized for 255 / 1 before the mask was judged, so a refusal for the mask leaves a
  // table of 256 entries and not the caller's old one.
  EXPECT_EQ(256u, h.Size());
  EXPECT_EQ(vxc::kInvalidParam,
            vxc::isp::MakeHistogram(cv::Mat(4, 4, CV_8UC3), h, 255.f, 1.f, 1, cv::Mat(), cv::Point(0, 0), 0).code_);
  EXPECT_TRUE(log.ContainsError("vxc: input type should be 1 channel"));
  vxc::LUT<unsigned int> a, b, c;
  EXPECT_EQ(vxc::kInvalidParam, vxc::isp::MakeHistogramBGR(cv::Mat(4, 4, CV_8UC1), a, b, c, 255.f, 1.f, 1, cv::Mat()).code_);
  EXPECT_TRUE(log.ContainsError("vxc: input type should be 3 channel"));
}

// A maximum value and bin width that give no table of at least one bin
// within the int range are refused before the table is touched: a count of
// zero or less, or one that is not a number, has no table to count into.
TEST(IspHistogram, RangedFormsRefuseWidthsAndMaximaThatGiveNoTable) {
  struct Case {
    float max_value, width;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // The quotient of maximum and width decides: -255, infinite for a width of 0 or an infinite
  // maximum, NaN, or about 2.55e32 for 1e-30f, far beyond int. -1 / 1 is the near miss, as -1 plus
  // the one extra bin leaves zero bins.
  const Case cases[] = {{255.f, -1.f}, {255.f, 0.f}, {-1.f, 1.f},   {-10.f, 1.f},
                        {NAN, 1.f},    {255.f, NAN}, {inf, 1.f},    {255.f, 1e-30f}};
  const cv::Mat gray(6, 5, CV_8UC1, cv::Scalar(7)), bgr(6, 5, CV_8UC3, cv::Scalar(7, 8, 9));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.max_value << " / " << c.width);
    crv::testing::LogCapture log;
    vxc::LUT<unsigned int> h, b, g, r;
    for (vxc::LUT<unsigned int>* t : {&h, &b, &g, &r}) {
      // Resize(4) makes five entries. Filling them with 3 lets the checks below see both a resize
      // and a cleared or counted entry.
      t->Resize(4);
      std::fill(t->Data(), t->Data() + 5, 3u);
    }
    ASSERT_EQ(vxc::kInvalidParam,
              vxc::isp::MakeHistogram(gray, h, c.max_value, c.width, 1, cv::Mat(), cv::Point(0, 0), 0).code_);
    ASSERT_EQ(vxc::kInvalidParam, vxc::isp::MakeHistogramBGR(bgr, b, g, r, c.max_value, c.width, 1, cv::Mat()).code_);
    EXPECT_TRUE(log.ContainsError("vxc: maximum value or bin width out of range"));
    for (vxc::LUT<unsigned int>* t : {&h, &b, &g, &r}) {
      ASSERT_EQ(5u, t->Size());
      for (int i = 0; i < 5; ++i) EXPECT_EQ(3u, (*t)[i]);
    }
  }
  // A maximum half a bin below 0 still gives one bin, which takes every
  // sample.
  vxc::LUT<unsigned int> h;
  // -0.5 / 1 rounds up to 0, plus one gives a single bin. All 30 samples of value 7 are capped
  // into it.
  ASSERT_EQ(vxc::kOk, vxc::isp::MakeHistogram(gray, h, -0.5f, 1.f, 1, cv::Mat(), cv::Point(0, 0), 0).code_);
  ASSERT_EQ(1u, h.Size());
  EXPECT_EQ(30u, h[0]);
}

TEST(IspHistogram, ShiftedRawBinsAndWhiteBalance) {
  struct Case {
    float white;
    uint32_t bins;
  };
  cv::Mat raw(4, 4, CV_16UC1, cv::Scalar(5000));
  // The table has (white >> shift) + 1 bins: 4095 + 1, 16384 >> 1 plus one = 8193, 16385 >> 2 plus
  // one = 4097, 65535 >> 3 plus one = 8192. The fraction of 4095.9 is cut off.
  for (const Case& c : {Case{4095.9f, 4096}, Case{16384, 8193}, Case{16385, 4097}, Case{65535, 8192}}) {
    vxc::DngImageParams p;
    p.raw_type = crv::RAW_RGGB;
    p.white_level = c.white;
    p.white_balance = cv::Vec3f(1, 1, 1);
    vxc::LUT<unsigned int> h;
    ASSERT_EQ(vxc::kOk, vxc::isp::MakeHistogram(raw, p, h, 1).code_) << c.white;
    EXPECT_EQ(c.bins, h.Size()) << c.white;
  }
  // The raw form counts the white-balanced frame: the same as RawWhiteBalancing
  // followed by calcHist.
  vxc::DngImageParams p;
  p.raw_type = crv::RAW_GRBG;
  p.black_level = cv::Matx<float, 2, 2>(64, 64, 64, 64);
  p.white_level = 4095;
  p.white_balance = cv::Vec3f(1.8f, 1.f, 1.4f);
  cv::Mat frame(40, 50, CV_16UC1);
  cv::randu(frame, 0, 4096);
  vxc::LUT<unsigned int> h;
  ASSERT_EQ(vxc::kOk, vxc::isp::MakeHistogram(frame, p, h, 1).code_);
  cv::Mat balanced;
  ASSERT_EQ(vxc::kOk, vxc::isp::RawWhiteBalancing(frame, balanced, p).code_);
  // A white level of 4095 needs no shift, so bins are one value wide. calcHist drops anything
  // above 4095, so the two agree only if the balanced samples stay within the white level.
  ExpectSame(CalcHist(balanced, 0, 4096, 0, 4096, cv::Mat()), h, "balanced raw");
  // Three channels are averaged and rounded down: 10, 10, 20 leave nothing.
  cv::Mat px(1, 1, CV_16UC3, cv::Scalar(10, 10, 20));
  // The three channels share one table and the division by 3 comes at the end, per bin: bin 10
  // holds 2 and bin 20 holds 1, and both become 0.
  ASSERT_EQ(vxc::kOk, vxc::isp::MakeHistogram(px, p, h, 1).code_);
  EXPECT_EQ(0u, h[10]);
  EXPECT_EQ(0u, h[20]);
  // A white value of 0 does not matter for 8-bit images, which get 256 bins. The matrix is not
  // filled, so only the size can be checked.
  ASSERT_EQ(vxc::kOk, vxc::isp::MakeHistogram(cv::Mat(3, 3, CV_8UC2), 0, h, 1).code_);
  EXPECT_EQ(256u, h.Size());
  EXPECT_EQ(vxc::kUnsupport, vxc::isp::MakeHistogram(cv::Mat(3, 3, CV_32FC1), 100, h, 1).code_);
}

// The white-value form against numpy: every second row and column, the
// sample shifted by the white value's shift and capped at its last bin,
// three channels counted together and the bins divided by 3.
TEST(IspHistogram, WhiteValueFormMatchesNumpy) {
  struct Case {
    const char* name;
    int type;
    unsigned short white;
    int shift;  // of the white value; 8-bit images ignore it
  };
  // Both 16-bit cases end at bin 5000: 20000 >> 2 and 40000 >> 3. The samples run up to 49999, so
  // many lie above the white value and must be capped at that last bin.
  const Case cases[] = {{"u8c1", CV_8UC1, 0, 0},
                        {"u8c3", CV_8UC3, 40000, 0},
                        {"u16c1", CV_16UC1, 20000, 2},
                        {"u16c3", CV_16UC3, 40000, 3}};
  isp_test::ScratchDir dir;
  for (const Case& c : cases) {
    cv::Mat img(9, 11, c.type);
    cv::randu(img, 0, CV_MAT_DEPTH(c.type) == CV_8U ? 256 : 50000);
    isp_test::WriteMat(dir.File("img.raw"), img);
    const bool wide = CV_MAT_DEPTH(c.type) == CV_16U;
    const int cn = CV_MAT_CN(c.type);
    std::ostringstream script;
    // The script is put together per case: element type, channel count, last bin and shift are
    // written into it as numbers, with the shift set to 0 for bytes.
    script << "a = np.fromfile('img.raw', dtype=np." << (wide ? "uint16" : "uint8") << ").reshape(9, 11, " << cn
           << ").astype(np.int64)\n"
           << "top = " << (wide ? (c.white >> c.shift) : 255) << "\n"
           << "v = np.minimum(a[0::2, 0::2] >> " << (wide ? c.shift : 0) << ", top).ravel()\n"
           << "h = np.bincount(v, minlength=top + 1)\n"
           << "if " << cn << " == 3: h = h // 3\n"
           << "h.astype(np.uint32).tofile('h.want')\n";
    ASSERT_EQ(0, isp_test::RunPython(dir, script.str())) << c.name;
    vxc::LUT<unsigned int> h;
    ASSERT_EQ(vxc::kOk, vxc::isp::MakeHistogram(img, c.white, h, 2).code_) << c.name;
    // The file holds uint32 counts. They are read as signed 32-bit integers, which gives the same
    // values because the counts are far below the sign bit.
    const cv::Mat want = isp_test::ReadMat(dir.File("h.want"), 1, static_cast<int>(h.Size()), CV_32SC1);
    ASSERT_FALSE(want.empty()) << c.name << " " << h.Size();
    int differ = 0;
    for (int i = 0; i < want.cols; ++i) differ += want.at<int>(i) != static_cast<int>(h[i]);
    EXPECT_EQ(0, differ) << c.name;
  }
  // The borders of the shift: 8192, 16385 and 32771 start the next one.
  struct Border {
    unsigned short white;
    uint32_t bins;
  };
  const cv::Mat one(2, 2, CV_16UC1, cv::Scalar(1));
  // On each side of a border: 8191 keeps all its bins, 8192 >> 1 plus one is 4097. 16384 >> 1
  // gives 8193 but 16385 >> 2 gives 4097, and 32770 >> 2 gives 8193 but 32771 >> 3 gives 4097.
  for (const Border& b : {Border{8191, 8192}, Border{8192, 4097}, Border{16384, 8193}, Border{16385, 4097},
                          Border{32770, 8193}, Border{32771, 4097}}) {
    vxc::LUT<unsigned int> h;
    ASSERT_EQ(vxc::kOk, vxc::isp::MakeHistogram(one, b.white, h, 1).code_);
    EXPECT_EQ(b.bins, h.Size()) << b.white;
  }
}

// Bounds and the green histogram against numpy.
TEST(IspHistogram, BoundsAndGreenHistogramMatchNumpy) {
  isp_test::ScratchDir dir;
  cv::Mat raw(64, 96, CV_16UC1);
  cv::randu(raw, 0, 65535);
  isp_test::WriteMat(dir.File("raw.raw"), raw);
  vxc::LUT<unsigned int> h;
  h.Resize(999);
  cv::Mat counts(1, 1000, CV_32SC1);
  cv::randu(counts, 0, 50);
  // Bins 0 to 99 and 901 to 999 stay empty, so the bounds have to skip a run of zeros at either
  // end.
  for (int i = 0; i < 1000; ++i) h[i] = static_cast<unsigned>(i < 100 || i > 900 ? 0 : counts.at<int>(i));
  std::vector<int> hv(h.Data(), h.Data() + 1000);
  isp_test::WriteBytes(dir.File("h.raw"), hv.data(), hv.size() * sizeof(int));
  // The threshold is int(ratio * total + 1) in single precision, so a ratio of 0 asks for one
  // count and finds the outermost filled bins. The upper bound is the highest bin with that many
  // counts at or above it, the lower bound the lowest with that many at or below. The fraction is
  // the count reached there over the total.
  const char* script = R"(
raw = np.fromfile('raw.raw', dtype=np.uint16).reshape(64, 96)
np.bincount((raw[0::2, 1::2] // 16).ravel(), minlength=4096).astype(np.uint32).tofile('g_rggb2.raw')
np.bincount((raw[0::4, 1::4] // 16).ravel(), minlength=4096).astype(np.uint32).tofile('g_rggb4.raw')
np.bincount((raw[0::2, 0::2] // 16).ravel(), minlength=4096).astype(np.uint32).tofile('g_grbg2.raw')
# Step 1: every row, from its first green sample (column 1 on the red rows,
# column 0 on the blue rows of RGGB) to the end of the row.
np.bincount(np.concatenate([raw[r, (1 - r % 2):] for r in range(64)]) // 16, minlength=4096).astype(np.uint32).tofile('g_rggb1.raw')
h = np.fromfile('h.raw', dtype=np.int32).astype(np.int64)
total = h.sum()
with open('bounds.txt', 'w') as f:
    for ratio in (0.0, 0.01, 0.25, 0.5, 0.9):
        t = int(np.float32(ratio) * np.float32(total) + np.float32(1))
        up = np.cumsum(h[::-1])[::-1]   # count at or above each bin
        lo = np.cumsum(h)               # count at or below
        ub = int(np.nonzero(up >= t)[0].max()); lb = int(np.nonzero(lo >= t)[0].min())
        f.write('%d %d %.7g %.7g\n' % (ub, lb, up[ub] / total, lo[lb] / total))
)";
  ASSERT_EQ(0, isp_test::RunPython(dir, script));
  std::ifstream in(dir.File("bounds.txt"));
  // The ratios must stand in the same order as in the script, as each pass reads the next line of
  // bounds.txt.
  for (float ratio : {0.0f, 0.01f, 0.25f, 0.5f, 0.9f}) {
    int ub = 0, lb = 0;
    double fu = 0, fl = 0;
    ASSERT_TRUE(static_cast<bool>(in >> ub >> lb >> fu >> fl));
    float got_fu = 0, got_fl = 0;
    EXPECT_EQ(ub, vxc::isp::UpperBound(h, ratio, &got_fu)) << ratio;
    EXPECT_EQ(lb, vxc::isp::LowerBound(h, ratio, &got_fl)) << ratio;
    EXPECT_NEAR(fu, got_fu, 1e-6) << ratio;
    EXPECT_NEAR(fl, got_fl, 1e-6) << ratio;
  }
  // A ratio of -1 makes the threshold negative, which is met before any bin is read. The results
  // are then one past the last entry and one before the first, so they must not be used as an
  // index unchecked.
  EXPECT_EQ(1000, vxc::isp::UpperBound(h, -1.f, nullptr));
  EXPECT_EQ(-1, vxc::isp::LowerBound(h, -1.f, nullptr));
  vxc::LUT<unsigned int> zero;
  // With a total of 0 the threshold is 1 and cannot be reached. Both walks run to their far end, 0
  // from above and 9 from below.
  zero.Resize(9);
  std::fill(zero.Data(), zero.Data() + 10, 0u);
  EXPECT_EQ(0, vxc::isp::UpperBound(zero, 0.5f, nullptr));  // stays inside the table
  EXPECT_EQ(9, vxc::isp::LowerBound(zero, 0.5f, nullptr));
  // A table without entries (total 0, so every ratio gives the threshold
  // 1): the walk reads nothing and stops at 0.
  vxc::LUT<unsigned int> empty;
  ASSERT_EQ(0u, empty.Size());
  for (float ratio : {0.5f, -1.f}) {
    EXPECT_EQ(0, vxc::isp::UpperBound(empty, ratio, nullptr)) << ratio;
    EXPECT_EQ(0, vxc::isp::LowerBound(empty, ratio, nullptr)) << ratio;
  }

  struct Case {
    crv::RAWTYPE type;
    int step;
    const char* file;
  };
  // The grid starts at the first green sample, column 1 in RGGB and column 0 in GRBG, and with
  // these even steps stays on that one green site. Step 1 takes in the other colours as well.
  for (const Case& c : {Case{crv::RAW_RGGB, 2, "g_rggb2.raw"}, Case{crv::RAW_RGGB, 4, "g_rggb4.raw"},
                        Case{crv::RAW_GRBG, 2, "g_grbg2.raw"}, Case{crv::RAW_RGGB, 1, "g_rggb1.raw"}}) {
    vxc::DngImageParams p;
    p.raw_type = c.type;
    std::array<unsigned int, 4096> g{};
    ASSERT_EQ(vxc::kOk, vxc::isp::RawHistogramG(raw, p, g, c.step).code_);
    const cv::Mat want = isp_test::ReadMat(dir.File(c.file), 1, 4096, CV_32SC1);
    ASSERT_FALSE(want.empty());
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(static_cast<unsigned>(want.at<int>(i)), g[i]) << c.file << " bin " << i;
  }
  crv::testing::LogCapture log;
  std::array<unsigned int, 4096> g{};
  // A stale count, to show that the array is cleared even when the input is refused.
  g[3] = 9;
  vxc::DngImageParams p;
  EXPECT_EQ(vxc::kInvalidParam, vxc::isp::RawHistogramG(cv::Mat(4, 4, CV_8UC1), p, g, 2).code_);
  EXPECT_TRUE(log.ContainsError("vxc: input type should be CV_16UC1"));
  EXPECT_EQ(0u, g[3]);
}

// The previews against a numpy transcription (BT.709 luma of each cell,
// mean of each cell, both through the sRGB table with its S-curve).
TEST(IspGrayPreview, PreviewsMatchNumpy) {
  isp_test::ScratchDir dir;
  cv::Mat raw(40, 60, CV_16UC1);
  cv::randu(raw, 0, 1024);
  isp_test::WriteMat(dir.File("raw.raw"), raw);
  // The two greens are added first, so their weight counts twice: 13933 + 2 * 23435 + 4732 =
  // 65535, one short of 65536. A flat cell of 1000 therefore has a luma of 999, while its mean is
  // 1000. The bright form works above black: the gain is 959 * 0.1842, about 176.6, over the mean
  // less 64.
  const char* script = R"(
raw = np.fromfile('raw.raw', dtype=np.uint16).reshape(40, 60).astype(np.uint32)
N = 1023
x = np.arange(N + 1, dtype=np.float64) / N
y = np.where(x < 0.00304, 12.9231 * x, 1.055 * np.power(x, 1 / 2.4) - 0.055)
y = 0.5 * (1 + np.sin((y - 0.5) * np.pi / 1.3) / np.sin(np.pi / 2.6))
lut = np.trunc(np.clip(y * 255, 0, 255)).astype(np.uint8)
R = raw[0::2, 0::2]; G = raw[0::2, 1::2] + raw[1::2, 0::2]; B = raw[1::2, 1::2]   # RGGB
luma = (13933 * R + 23435 * G + 4732 * B) >> 16
lut[np.minimum(luma, N)].tofile('good.want')
mean = (raw[0::2, 0::2] + raw[0::2, 1::2] + raw[1::2, 0::2] + raw[1::2, 1::2]) >> 2
lut[np.minimum(mean, N)].tofile('half.want')
# The bright preview, black 64 and white 1023: the frame's mean lifted to
# 18.42 % of the range, through the table of that range.
Rb = 1023 - 64
xb = np.arange(Rb + 1, dtype=np.float64) / Rb
yb = np.where(xb < 0.00304, 12.9231 * xb, 1.055 * np.power(xb, 1 / 2.4) - 0.055)
yb = 0.5 * (1 + np.sin((yb - 0.5) * np.pi / 1.3) / np.sin(np.pi / 2.6))
lutb = np.trunc(np.clip(yb * 255, 0, 255)).astype(np.uint8)
gain = float(np.float32(np.float32(Rb) * np.float32(0.1842))) / (mean.astype(np.float64).mean() - 64)
idx = np.clip(np.trunc((mean.astype(np.float64) - 64) * gain), 0, Rb).astype(np.int64)
lutb[idx].tofile('bright.want')
)";
  ASSERT_EQ(0, isp_test::RunPython(dir, script));
  // FastGoodGray needs an output of the right size from its caller, while FastHalfGray makes its
  // own.
  cv::Mat good(20, 30, CV_8UC1), half;
  ASSERT_EQ(vxc::kOk, vxc::isp::FastGoodGray(raw, good, crv::RAW_RGGB, 1023, false).code_);
  ASSERT_EQ(vxc::kOk, vxc::isp::FastHalfGray(raw, half, 1023).code_);
  EXPECT_EQ(0, cv::norm(good, isp_test::ReadMat(dir.File("good.want"), 20, 30, CV_8UC1), cv::NORM_INF));
  EXPECT_EQ(0, cv::norm(half, isp_test::ReadMat(dir.File("half.want"), 20, 30, CV_8UC1), cv::NORM_INF));
  cv::Mat bright;
  ASSERT_EQ(vxc::kOk, vxc::isp::FastBrightHalfGray(raw, bright, 1023, 64).code_);
  ASSERT_EQ(cv::Size(30, 20), bright.size());
  EXPECT_EQ(0, cv::norm(bright, isp_test::ReadMat(dir.File("bright.want"), 20, 30, CV_8UC1), cv::NORM_INF));
  // Full size: the half preview enlarged bilinearly.
  cv::Mat full(40, 60, CV_8UC1), up;
  ASSERT_EQ(vxc::kOk, vxc::isp::FastGoodGray(raw, full, crv::RAW_RGGB, 1023, true).code_);
  // The reference enlarges the half-size result already checked above, so only the resize step is
  // new here.
  cv::resize(good, up, full.size(), 0, 0, cv::INTER_LINEAR);
  EXPECT_EQ(0, cv::norm(full, up, cv::NORM_INF));

  crv::testing::LogCapture log;
  cv::Mat wrong(10, 10, CV_8UC1), w16(20, 30, CV_16UC1);
  EXPECT_EQ(vxc::kInvalidParam, vxc::isp::FastGoodGray(raw, wrong, crv::RAW_RGGB, 1023, false).code_);
  EXPECT_TRUE(log.ContainsError("vxc: Size not matching"));
  // At full size both dimensions must be the input's.
  for (const cv::Size& off : {cv::Size(61, 40), cv::Size(60, 41), cv::Size(30, 20)}) {
    crv::testing::LogCapture each;
    // Filled with 3 to show that a refused call writes nothing.
    cv::Mat out(off, CV_8UC1, cv::Scalar(3));
    EXPECT_EQ(vxc::kInvalidParam, vxc::isp::FastGoodGray(raw, out, crv::RAW_RGGB, 1023, true).code_) << off;
    EXPECT_TRUE(each.ContainsError("vxc: Size not matching"));
    EXPECT_EQ(0, cv::norm(out, cv::Mat(off, CV_8UC1, cv::Scalar(3)), cv::NORM_INF));
  }
  // w16 has the right size, so this reaches the check of the types.
  EXPECT_EQ(vxc::kInvalidParam, vxc::isp::FastGoodGray(raw, w16, crv::RAW_RGGB, 1023, false).code_);
  EXPECT_TRUE(log.ContainsError("vxc: input.type == CV_16UC1 && output.type == CV_8UC1"));
  // RAW_NONE has no filter layout. The error of the inner lookup is passed on, with the failed
  // call in the log.
  EXPECT_EQ(vxc::kInvalidParam, vxc::isp::FastGoodGray(raw, good, crv::RAW_NONE, 1023, false).code_);
  EXPECT_TRUE(log.ContainsError("GetFilterFromRawType(raw_type, &filter) failed: "));
  // The worker checks its own arguments: a half-size output of another type.
  cv::Mat half16(20, 30, CV_16UC1);
  EXPECT_EQ(vxc::kInvalidParam, vxc::isp::common::FastHalfGrayCPU(raw, half16, 1023).code_);
  // Other kinds of array: GPU pairs are not implemented, mixed kinds invalid.
  cv::UMat uin, uout;
  cv::cuda::GpuMat gin, gout;
  EXPECT_EQ(vxc::kNotImplement, vxc::isp::FastGoodGray(uin, uout, crv::RAW_RGGB, 1023, false).code_);
  EXPECT_EQ(vxc::kNotImplement, vxc::isp::FastGoodGray(gin, gout, crv::RAW_RGGB, 1023, false).code_);
  // One side on the CPU and the other not is an invalid argument, in either direction, and not a
  // missing feature.
  EXPECT_EQ(vxc::kInvalidParam, vxc::isp::FastGoodGray(uin, good, crv::RAW_RGGB, 1023, false).code_);
  EXPECT_EQ(vxc::kInvalidParam, vxc::isp::FastGoodGray(raw, uout, crv::RAW_RGGB, 1023, false).code_);
  // A range of 0 is a table of one entry, not a refusal.
  EXPECT_EQ(vxc::kOk, vxc::isp::FastGoodGray(raw, good, crv::RAW_RGGB, 0, false).code_);
}

TEST(IspGrayPreview, BrightPreviewAndPhasePlanes) {
  // Mean 100, black 0, white 1023: gain 1.884, so a cell of 100 reads entry 188.
  cv::Mat raw(8, 8, CV_16UC1, cv::Scalar(100)), out;
  ASSERT_EQ(vxc::kOk, vxc::isp::FastBrightHalfGray(raw, out, 1023, 0).code_);
  vxc::LUT<unsigned char> table;
  vxc::isp::MakeGammaCurveSRGB(1023, table, true);
  // 1023 * 0.1842 = 188.4 is the target for the mean of 100, and the index 188.4 is truncated.
  EXPECT_EQ(table[188], out.at<uchar>(2, 2));
  crv::testing::LogCapture log;
  // With black at 100 the mean lies exactly on the black level. Nothing is left to scale up, and
  // the gain would divide by 0.
  EXPECT_EQ(vxc::kInvalidParam, vxc::isp::FastBrightHalfGray(raw, out, 1023, 100).code_);
  EXPECT_TRUE(log.ContainsError("vxc: input is probably a black frame. "));
  // White at the black level: a range of 0, one table entry, the curve's 0.
  cv::Mat flat(8, 8, CV_16UC1, cv::Scalar(200)), dark;
  ASSERT_EQ(vxc::kOk, vxc::isp::FastBrightHalfGray(flat, dark, 100, 100).code_);
  ASSERT_EQ(cv::Size(4, 4), dark.size());
  EXPECT_EQ(0, cv::countNonZero(dark));
  // White below black is refused, while equality, just above, is accepted.
  EXPECT_EQ(vxc::kInvalidParam, vxc::isp::FastBrightHalfGray(flat, dark, 99, 100).code_);
  // The half preview makes its output before the input is judged.
  cv::Mat made;
  EXPECT_EQ(vxc::kInvalidParam, vxc::isp::FastHalfGray(cv::Mat(6, 6, CV_8UC1), made, 255).code_);
  EXPECT_EQ(cv::Size(3, 3), made.size());
  EXPECT_EQ(CV_8UC1, made.type());

  cv::Mat img(5, 5, CV_8UC3);
  cv::randu(img, 0, 256);
  std::vector<cv::Mat> planes;
  // The planes are ordered by row phase first, k = 2 * row phase + column phase. 5 / 2 is cut to
  // 2, so the last row and column of the image go into no plane.
  ASSERT_EQ(vxc::kOk, vxc::isp::SplitImage2Vec(img, 2, 2, planes).code_);
  ASSERT_EQ(4u, planes.size());
  EXPECT_EQ(cv::Size(2, 2), planes[0].size());
  // Plane 2, position (1, 1) is row 2 * 1 + 1 = 3 and column 2 * 1 + 0 = 2.
  EXPECT_EQ(img.at<cv::Vec3b>(3, 2), planes[2].at<cv::Vec3b>(1, 1));  // row phase 1, column phase 0
  cv::Mat back(4, 4, CV_8UC3, cv::Scalar::all(0));
  // back covers the 4 x 4 part that the split kept, and with a threshold of 0 the merge restores
  // it exactly.
  ASSERT_EQ(vxc::kOk, vxc::isp::MergeVecImage(back, 2, 2, planes, 0).code_);
  EXPECT_EQ(0, cv::norm(back, img(cv::Rect(0, 0, 4, 4)), cv::NORM_INF));
  cv::Mat dst(2, 2, CV_8UC1, cv::Scalar(100));
  std::vector<cv::Mat> ones(4);
  // The last argument of the merge is a threshold on the difference from the destination. 110 is
  // off by exactly 10 and is not written; 111 is off by 11 and replaces the 100.
  for (int k = 0; k < 4; ++k) ones[k] = cv::Mat(1, 1, CV_8UC1, cv::Scalar(k < 2 ? 110 : 111));
  ASSERT_EQ(vxc::kOk, vxc::isp::MergeVecImage(dst, 2, 2, ones, 10).code_);
  EXPECT_EQ(100, dst.at<uchar>(0, 0));
  EXPECT_EQ(111, dst.at<uchar>(1, 0));
  // Strides of 2 x 2 need four planes.
  EXPECT_EQ(vxc::kInvalidParam, vxc::isp::MergeVecImage(dst, 2, 2, std::vector<cv::Mat>(3, ones[0]), 0).code_);
  // Refusals of the split: no image, a zero stride, a deeper image.
  std::vector<cv::Mat> kept(1, img);
  EXPECT_EQ(vxc::kInvalidParam, vxc::isp::SplitImage2Vec(cv::Mat(), 2, 2, kept).code_);
  EXPECT_EQ(vxc::kInvalidParam, vxc::isp::SplitImage2Vec(img, 0, 2, kept).code_);
  EXPECT_EQ(vxc::kInvalidParam, vxc::isp::SplitImage2Vec(img, 2, 0, kept).code_);
  EXPECT_EQ(vxc::kInvalidParam, vxc::isp::SplitImage2Vec(cv::Mat(4, 4, CV_16UC1), 2, 2, kept).code_);
  // After the refusals the caller's list still holds its single image.
  EXPECT_EQ(1u, kept.size());
}

// Outputs that already have the right size and type are written in place,
// also when they are views into larger matrices: nothing outside the view
// changes. A merge into a destination of another depth is refused.
TEST(IspGrayPreview, ReusedOutputsAreWrittenOnlyInsideTheirViews) {
  cv::Mat raw(6, 6, CV_16UC1, cv::Scalar(400));
  cv::Mat half_parent(4, 3, CV_8UC1, cv::Scalar(7));
  // The first three rows fit the 3 x 3 half preview exactly, and row 3 of the parent is left as a
  // guard. The unchanged data pointer checked below proves that no new buffer was made.
  cv::Mat half = half_parent.rowRange(0, 3);
  ASSERT_EQ(vxc::kOk, vxc::isp::FastHalfGray(raw, half, 1023).code_);
  vxc::LUT<unsigned char> table;
  vxc::isp::MakeGammaCurveSRGB(1023, table, true);
  EXPECT_EQ(half_parent.data, half.data);
  EXPECT_EQ(cv::countNonZero(half != table[400]), 0);
  EXPECT_EQ(cv::countNonZero(half_parent.row(3) != 7), 0);

  cv::Mat img(5, 5, CV_8UC1);
  cv::randu(img, 0, 256);
  std::vector<cv::Mat> parents, planes;
  // Each plane is the first two rows of a 3 x 2 parent filled with 7, so its last row shows any
  // write past the view.
  for (int k = 0; k < 4; ++k) {
    parents.emplace_back(3, 2, CV_8UC1, cv::Scalar(7));
    planes.push_back(parents.back().rowRange(0, 2));
  }
  ASSERT_EQ(vxc::kOk, vxc::isp::SplitImage2Vec(img, 2, 2, planes).code_);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(parents[k].data, planes[k].data) << k;
    // Position (1, 1) of plane k comes from the second 2 x 2 cell along the diagonal: row 2 + k /
    // 2, column 2 + k % 2.
    EXPECT_EQ(img.at<uchar>(2 + k / 2, 2 + k % 2), planes[k].at<uchar>(1, 1)) << k;
    EXPECT_EQ(cv::countNonZero(parents[k].row(2) != 7), 0) << k;
  }

  // The planes match the destination in type and size, so only the 16-bit depth can cause the
  // refusal.
  cv::Mat deep(4, 4, CV_16UC1, cv::Scalar(5));
  const std::vector<cv::Mat> deep_planes(4, cv::Mat(2, 2, CV_16UC1, cv::Scalar(9)));
  EXPECT_EQ(vxc::kInvalidParam, vxc::isp::MergeVecImage(deep, 2, 2, deep_planes, 0).code_);
  EXPECT_EQ(cv::countNonZero(deep != 5), 0);
}

}  // namespace

namespace {

// A count table drawn as filled columns: the bottom of each column up to
// the height of the entry that column shows, the largest entry one row
// below the top; empty and all-zero tables draw nothing.
TEST(IspHistogramCurve, FilledColumnsOfTheEntries) {
  vxc::LUT<unsigned int> table;
  table.Resize(255);
  for (int k = 0; k < 256; ++k) table[k] = static_cast<unsigned int>(k);
  // The single largest entry sets the scale. With 1000 as the peak and 1000 rows, one count is one
  // row of height.
  table[100] = 1000;
  const cv::Mat img = table.DrawCurve();
  ASSERT_EQ(img.size(), cv::Size(1000, 1000));
  ASSERT_EQ(img.type(), CV_8UC1);
  // Column 0 shows entry 0 (nothing), column 999 entry 255: white where
  // 255 exceeds the row's level 1000 - i, rows 746 to 999.
  EXPECT_EQ(cv::countNonZero(img.col(0)), 0);
  // The comparison is strict: row 745 has the level 255, which 255 does not exceed, so the white
  // starts at row 746.
  EXPECT_EQ(cv::countNonZero(img.col(999)), 254);
  EXPECT_EQ(img.at<uint8_t>(746, 999), 255);
  EXPECT_EQ(img.at<uint8_t>(745, 999), 0);
  // Entry 100 is shown at column round(100 / 255 * 999) = 392.
  const int peak = static_cast<int>(std::lround(100.0 / 255.0 * 999.0));
  // Row 0 has the level 1000, and the peak of 1000 does not exceed it. The row stays black and 999
  // rows are filled.
  EXPECT_EQ(img.at<uint8_t>(0, peak), 0);
  EXPECT_EQ(cv::countNonZero(img.col(peak).rowRange(1, 1000)), 999);
  // Every column is one run of white reaching the bottom row.
  for (int j = 0; j < 1000; ++j) {
    // n white pixels in the column and n in its bottom n rows together mean one run without gaps.
    const int n = cv::countNonZero(img.col(j));
    EXPECT_EQ(cv::countNonZero(img.col(j).rowRange(1000 - n, 1000)), n) << j;
  }

  vxc::LUT<unsigned int> zeros;
  zeros.Resize(9);
  for (int k = 0; k < 10; ++k) zeros[k] = 0;
  // The largest entry is 0 here and there is no entry at all in the next line; both must give a
  // black image although there is nothing to scale by.
  EXPECT_EQ(cv::countNonZero(zeros.DrawCurve()), 0);
  EXPECT_EQ(cv::countNonZero(vxc::LUT<unsigned int>().DrawCurve()), 0);
}

}  // namespace
