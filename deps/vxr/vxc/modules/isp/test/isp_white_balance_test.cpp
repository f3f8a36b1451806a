#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "isp/curve/curve.h"
#include "isp/test/isp_test_util.h"
#include "isp/white_balance/white_balance.h"
#include "llog/log_capture.h"

namespace {

using V3u16 = cv::Vec<uint16_t, 3>;

TEST(IspParallelBlur, EqualsOpenCvBlur) {
  struct Case {
    int rows, cols;
    cv::Size k;
    int parts;
    int type;
  };
  const Case cases[] = {{1080, 40, {11, 11}, 6, CV_16UC3}, {120, 33, {11, 11}, 6, CV_16UC3},
                        {700, 21, {5, 9}, 10, CV_8UC1},     {300, 17, {3, 3}, 1, CV_32FC1},
                        {997, 13, {4, 6}, 4, CV_16UC1},      {400, 8, {1, 1}, 3, CV_16UC3},
                        // Just past the one-blur limit of 11 x 2 x 6 rows, and well below it.
                        {133, 20, {11, 11}, 6, CV_16UC1},    {40, 9, {11, 11}, 6, CV_16UC3}};
  for (const Case& c : cases) {
    cv::Mat src(c.rows, c.cols, c.type);
    cv::randu(src, 0, 60000);
    cv::Mat want, got;
    cv::blur(src, want, c.k);
    ASSERT_EQ(vxc::kOk, vxc::isp::ParallelBlur(src, got, c.k, c.parts).code_);
    ASSERT_EQ(want.size(), got.size());
    ASSERT_EQ(want.type(), got.type());
    EXPECT_EQ(0, cv::norm(want, got, cv::NORM_INF)) << c.rows << " rows, parts " << c.parts;
  }
  cv::Mat src(100, 10, CV_16UC1), dst;
  for (const auto& bad : {std::make_pair(cv::Size(3, 3), 0), std::make_pair(cv::Size(0, 3), 2),
                          std::make_pair(cv::Size(3, 0), 2)}) {
    crv::testing::LogCapture log;
    EXPECT_EQ(vxc::kInvalidParam, vxc::isp::ParallelBlur(src, dst, bad.first, bad.second).code_) << bad.first;
    EXPECT_TRUE(log.ContainsError("vxc: invalid"));
    EXPECT_TRUE(dst.empty());
  }
}

// The green histogram, with and without a mask, against cv::calcHist.
TEST(IspHistogram16, MatchesCalcHist) {
  cv::Mat img(37, 53, CV_16UC3);
  cv::randu(img, 0, 1024);
  cv::Mat mask(37, 53, CV_8UC1);
  cv::randu(mask, 0, 2);
  for (bool masked : {false, true}) {
    vxc::LUT<unsigned int> hist;
    ASSERT_EQ(vxc::kOk, vxc::isp::MakeHistogram<unsigned short>(img, hist, 1023.f, 1.f, 1,
                                                                 masked ? mask : cv::Mat(), cv::Point(0, 0), 1, 0)
                            .code_);
    ASSERT_EQ(1024u, hist.Size());
    const int channels[] = {1};
    const int size[] = {1024};
    const float range[] = {0.f, 1024.f};
    const float* ranges[] = {range};
    cv::Mat want;
    cv::calcHist(&img, 1, channels, masked ? mask : cv::Mat(), want, 1, size, ranges);
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(static_cast<unsigned>(want.at<float>(i)), hist[i]) << i;
  }
  // A mask of another width (same rows) is first stretched to the image by
  // nearest neighbours, as cv::resize does.
  cv::Mat narrow(37, 20, CV_8UC1), stretched;
  cv::randu(narrow, 0, 2);
  cv::resize(narrow, stretched, img.size(), 0, 0, cv::INTER_NEAREST);
  vxc::LUT<unsigned int> hist;
  ASSERT_EQ(vxc::kOk,
            vxc::isp::MakeHistogram<unsigned short>(img, hist, 1023.f, 1.f, 1, narrow, cv::Point(0, 0), 1, 0).code_);
  const int channels[] = {1};
  const int size[] = {1024};
  const float range[] = {0.f, 1024.f};
  const float* ranges[] = {range};
  cv::Mat want;
  cv::calcHist(&img, 1, channels, stretched, want, 1, size, ranges);
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(static_cast<unsigned>(want.at<float>(i)), hist[i]) << i;
}

TEST(IspHistogram16, SamplingGridOffsetsAndRanges) {
  // Sample value = 100 * row + col: the bins name the visited pixels.
  cv::Mat img(10, 12, CV_16UC1);
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < 12; ++c) img.at<uint16_t>(r, c) = static_cast<uint16_t>(100 * r + c);
  vxc::LUT<unsigned int> hist;
  ASSERT_EQ(vxc::kOk,
            vxc::isp::MakeHistogram<unsigned short>(img, hist, 1023.f, 1.f, 2, cv::Mat(), {3, 1}, 0, 0).code_);
  std::vector<int> visited;
  for (int i = 0; i < 1024; ++i)
    if (hist[i]) {
      EXPECT_EQ(1u, hist[i]);
      visited.push_back(i);
    }
  std::vector<int> want;
  for (int r = 1; r < 10; r += 2)
    for (int c = 3; c < 12; c += 2) want.push_back(100 * r + c);
  EXPECT_EQ(want, visited);
  // Value offset 64: below it bin 0, beyond the range the last bin.
  cv::Mat two = (cv::Mat_<uint16_t>(1, 2) << 60, 2000);
  ASSERT_EQ(vxc::kOk,
            vxc::isp::MakeHistogram<unsigned short>(two, hist, 1023.f, 1.f, 1, cv::Mat(), {0, 0}, 0, 64).code_);
  EXPECT_EQ(1u, hist[0]);
  EXPECT_EQ(1u, hist[1023]);
  // A half-size mask is scaled up by nearest neighbour.
  cv::Mat half(5, 6, CV_8UC1, cv::Scalar(0));
  half.at<uchar>(0, 0) = 1;  // covers rows 0-1, columns 0-1
  ASSERT_EQ(vxc::kOk,
            vxc::isp::MakeHistogram<unsigned short>(img, hist, 1023.f, 1.f, 1, half, {0, 0}, 0, 0).code_);
  unsigned total = 0;
  for (int i = 0; i < 1024; ++i) total += hist[i];
  EXPECT_EQ(4u, total);
  EXPECT_EQ(1u, hist[101]);
}

// A range and width that give no bin, or a count that is not a number or
// beyond the int range, are refused and leave the table as it was.
TEST(IspHistogram16, RangesThatGiveNoBinAreRefused) {
  struct Case {
    float range, width;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {{1023.f, -1.f}, {-5.f, 1.f}, {1023.f, 0.f}, {-1.f, 1.f},
                        {NAN, 1.f},     {1023.f, NAN}, {inf, 1.f},  {1023.f, 1e-30f}};
  const cv::Mat img(4, 4, CV_16UC1, cv::Scalar(9));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.range << " / " << c.width);
    vxc::LUT<unsigned int> hist;
    hist.Resize(2);
    std::fill(hist.Data(), hist.Data() + 3, 5u);
    ASSERT_EQ(vxc::kInvalidParam,
              vxc::isp::MakeHistogram<unsigned short>(img, hist, c.range, c.width, 1, cv::Mat(), {0, 0}, 0, 0).code_);
    ASSERT_EQ(3u, hist.Size());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(5u, hist[i]);
  }
  // Half a bin below 0 is still one bin, which takes every sample.
  vxc::LUT<unsigned int> hist;
  ASSERT_EQ(vxc::kOk, vxc::isp::MakeHistogram<unsigned short>(img, hist, -0.5f, 1.f, 1, cv::Mat(), {0, 0}, 0, 0).code_);
  ASSERT_EQ(1u, hist.Size());
  EXPECT_EQ(16u, hist[0]);
}

TEST(IspHistogram16, Refusals) {
  struct Case {
    cv::Mat img, mask;
    int channel;
    const char* log;
  };
  const Case cases[] = {{cv::Mat(), cv::Mat(), 0, "vxc: empty input."},
                        {cv::Mat(4, 4, CV_16UC3), cv::Mat(4, 4, CV_8UC3), 0, "vxc: mask type should be CV_8UC1"},
                        {cv::Mat(4, 4, CV_16UC1), cv::Mat(), 1, "vxc: invalid channel"},
                        {cv::Mat(4, 4, CV_16UC4), cv::Mat(), 0, "vxc: channels other than 1 or 3 is not supported yet."}};
  for (const Case& c : cases) {
    crv::testing::LogCapture log;
    vxc::LUT<unsigned int> hist;
    EXPECT_EQ(vxc::kInvalidParam,
              vxc::isp::MakeHistogram<unsigned short>(c.img, hist, 255.f, 1.f, 1, c.mask, {0, 0}, c.channel, 0).code_);
    EXPECT_TRUE(log.ContainsError(c.log)) << c.log;
    ASSERT_EQ(256u, hist.Size());
    EXPECT_EQ(0u, hist[17]);
  }
  vxc::LUT<unsigned int> hist;
  std::vector<cv::Mat> not_a_mat(1, cv::Mat(4, 4, CV_16UC1));
  EXPECT_EQ(vxc::kUnsupport,
            vxc::isp::MakeHistogram<unsigned short>(not_a_mat, hist, 255.f, 1.f, 1, cv::Mat(), {0, 0}, 0, 0).code_);
}

// A balanced frame whose shadows keep too much red and blue: a dark patch
// (blue 60, green 50, red 90) and a bright rest.
cv::Mat ShadowCastFrame(int rows) {
  cv::Mat img(rows, 64, CV_16UC3, cv::Scalar(3000, 3000, 3000));
  img(cv::Rect(0, 0, 40, rows / 2)).setTo(cv::Scalar(60, 50, 90));
  return img;
}

TEST(IspBlackLevelFix, RemovesTheShadowCastWithBothBlurs) {
  for (bool hpc : {false, true}) {
    cv::Mat img = ShadowCastFrame(400);
    const cv::Vec<float, 3> e(1.f, 1.f, 1.f);
    const vxc::aError err = hpc ? vxc::isp::BgrBlackLevelFixHpc(img, e, 0.05f, cv::Mat())
                                : vxc::isp::BgrBlackLevelFix(img, e, 0.05f, cv::noArray());
    ASSERT_EQ(vxc::kOk, err.code_);
    // xR = 40, xB = 10 are pulled to their geometric mean: 28 and 14.
    EXPECT_EQ(V3u16(46, 50, 62), img.at<V3u16>(10, 5)) << hpc;
    EXPECT_EQ(V3u16(2986, 3000, 2972), img.at<V3u16>(300, 60)) << hpc;
  }
}

TEST(IspBlackLevelFix, EstimateScalesTheOffsetsAndSamplesNeverWrap) {
  // xR = 2 * (54 - 50) = 8, xB = 0.5 * (60 - 50) = 5: offsets 4 and 10.
  cv::Mat img(200, 64, CV_16UC3, cv::Scalar(3000, 3000, 3000));
  img(cv::Rect(0, 0, 40, 100)).setTo(cv::Scalar(60, 50, 54));
  img.at<V3u16>(199, 63) = V3u16(3, 3000, 3000);
  ASSERT_EQ(vxc::kOk, vxc::isp::BgrBlackLevelFix(img, cv::Vec<float, 3>(2.f, 1.f, 0.5f), 0.05f, cv::noArray()).code_);
  EXPECT_EQ(V3u16(50, 50, 50), img.at<V3u16>(20, 20));
  EXPECT_EQ(0, img.at<V3u16>(199, 63)[0]);
  // Neutral pixels of green 90 beside them are below 99 but above the dark
  // threshold (the first bin that reaches the dark fraction, 50): they do
  // not dilute the measured excess.
  cv::Mat two(200, 64, CV_16UC3, cv::Scalar(3000, 3000, 3000));
  two(cv::Rect(0, 0, 40, 100)).setTo(cv::Scalar(60, 50, 54));
  two(cv::Rect(0, 100, 40, 100)).setTo(cv::Scalar(90, 90, 90));
  ASSERT_EQ(vxc::kOk, vxc::isp::BgrBlackLevelFix(two, cv::Vec<float, 3>(2.f, 1.f, 0.5f), 0.05f, cv::noArray()).code_);
  EXPECT_EQ(V3u16(50, 50, 50), two.at<V3u16>(20, 20));
  EXPECT_EQ(V3u16(80, 90, 86), two.at<V3u16>(150, 20));
  // A blue excess of exactly 1 is plausible: offsets 1 and 4.
  cv::Mat edge(200, 64, CV_16UC3, cv::Scalar(3000, 3000, 3000));
  edge(cv::Rect(0, 0, 40, 100)).setTo(cv::Scalar(51, 50, 54));
  ASSERT_EQ(vxc::kOk, vxc::isp::BgrBlackLevelFix(edge, cv::Vec<float, 3>(1.f, 1.f, 1.f), 0.05f, cv::noArray()).code_);
  EXPECT_EQ(V3u16(50, 50, 50), edge.at<V3u16>(20, 20));
  // Three channels of another depth are refused.
  cv::Mat eight(40, 40, CV_8UC3, cv::Scalar::all(10));
  EXPECT_EQ(vxc::kInvalidParam,
            vxc::isp::BgrBlackLevelFix(eight, cv::Vec<float, 3>(1.f, 1.f, 1.f), 0.05f, cv::noArray()).code_);
}

TEST(IspBlackLevelFix, ImplausibleExcessLeavesTheImage) {
  struct Case {
    cv::Scalar dark;  // blue, green, red
    cv::Vec<float, 3> e;
  };
  // Red without blue excess (ratio 15 / 2 > 7), blue without red excess
  // (2 / 15 < 1 / 7), a red excess below 1, and one excess scaled below 1
  // by the estimate while the other stays above it (ratio 1 / 4 or 4).
  const cv::Vec<float, 3> one(1.f, 1.f, 1.f);
  const Case cases[] = {{{52, 50, 65}, one},
                        {{65, 50, 52}, one},
                        {{60, 50, 50}, one},
                        {{52, 50, 51}, {0.5f, 1.f, 1.f}},
                        {{51, 50, 52}, {1.f, 1.f, 0.5f}}};
  for (const Case& c : cases)
    for (const bool hpc : {false, true}) {
      cv::Mat img(200, 64, CV_16UC3, cv::Scalar(3000, 3000, 3000));
      img(cv::Rect(0, 0, 40, 100)).setTo(c.dark);
      const cv::Mat before = img.clone();
      const vxc::aError err = hpc ? vxc::isp::BgrBlackLevelFixHpc(img, c.e, 0.05f, cv::Mat())
                                  : vxc::isp::BgrBlackLevelFix(img, c.e, 0.05f, cv::noArray());
      ASSERT_EQ(vxc::kOk, err.code_);
      EXPECT_EQ(0, cv::norm(img, before, cv::NORM_INF)) << c.dark << " " << hpc;
    }
  // Dark fraction 0: the rounded target reaches one pixel, the plain one none.
  cv::Mat a = ShadowCastFrame(400), b = a.clone();
  ASSERT_EQ(vxc::kOk, vxc::isp::BgrBlackLevelFix(a, cv::Vec<float, 3>(1.f, 1.f, 1.f), 0.f, cv::noArray()).code_);
  ASSERT_EQ(vxc::kOk, vxc::isp::BgrBlackLevelFixHpc(b, cv::Vec<float, 3>(1.f, 1.f, 1.f), 0.f, cv::Mat()).code_);
  EXPECT_EQ(62, a.at<V3u16>(10, 5)[2]);
  EXPECT_EQ(90, b.at<V3u16>(10, 5)[2]);
  crv::testing::LogCapture log;
  cv::Mat gray(100, 100, CV_16UC1, cv::Scalar(10));
  EXPECT_EQ(vxc::kInvalidParam, vxc::isp::BgrBlackLevelFix(gray, cv::Vec<float, 3>(1, 1, 1), 0.01f, cv::noArray()).code_);
  EXPECT_TRUE(log.ContainsError("vxc: invalid channel"));
}

// In place, through the same matrix or through a second header on the same
// pixels, the result is still the blur of the original image.
TEST(IspParallelBlur, InPlaceEqualsOpenCvBlurOfTheOriginal) {
  for (const bool sameHeader : {true, false}) {
    cv::Mat src(1080, 40, CV_16UC3);
    cv::randu(src, 0, 60000);
    cv::Mat want;
    cv::blur(src, want, {11, 11});
    cv::Mat alias = src;
    cv::Mat& dst = sameHeader ? src : alias;
    ASSERT_EQ(vxc::kOk, vxc::isp::ParallelBlur(src, dst, {11, 11}, 6).code_);
    EXPECT_EQ(0, cv::norm(want, src, cv::NORM_INF)) << sameHeader;
  }
}

// Excesses exactly 10 apart are not pulled toward their geometric mean:
// xR = 20, xB = 10 stay as they are, offsets 20 and 10 (pulled, they
// would be 17 and 12).
TEST(IspBlackLevelFix, ExcessesTenApartAreNotPulled) {
  for (bool hpc : {false, true}) {
    cv::Mat img(200, 64, CV_16UC3, cv::Scalar(3000, 3000, 3000));
    img(cv::Rect(0, 0, 40, 100)).setTo(cv::Scalar(60, 50, 70));
    const cv::Vec<float, 3> e(1.f, 1.f, 1.f);
    const vxc::aError err = hpc ? vxc::isp::BgrBlackLevelFixHpc(img, e, 0.05f, cv::Mat())
                                : vxc::isp::BgrBlackLevelFix(img, e, 0.05f, cv::noArray());
    ASSERT_EQ(vxc::kOk, err.code_);
    EXPECT_EQ(V3u16(50, 50, 50), img.at<V3u16>(20, 20)) << hpc;
    EXPECT_EQ(V3u16(2990, 3000, 2980), img.at<V3u16>(150, 60)) << hpc;
  }
}

// A dark fraction whose target is exactly the count of the darkest bin: the
// threshold is that bin (the count reaches the target there), so the
// neutral grey one level above stays out of the measurement. Top half a
// cast (60, 50, 70), bottom half grey 51; the green histogram of the
// blurred frame on the 2-pixel grid is 1600 at 50 and 1600 at 51, the
// target trunc(3200 * 0.5000781 + 0.5) = 1600. Measured by OpenCV's blur
// and numpy: xR = 19.8, xB = 9.9, offsets 20 and 10 (with the grey taken
// in, 10 and 5).
TEST(IspBlackLevelFix, ACountReachingTheTargetSetsTheThreshold) {
  for (bool hpc : {false, true}) {
    cv::Mat img(200, 64, CV_16UC3, cv::Scalar(51, 51, 51));
    img.rowRange(0, 100).setTo(cv::Scalar(60, 50, 70));
    const cv::Vec<float, 3> e(1.f, 1.f, 1.f);
    const float fraction = 0.5000781f;
    const vxc::aError err = hpc ? vxc::isp::BgrBlackLevelFixHpc(img, e, fraction, cv::Mat())
                                : vxc::isp::BgrBlackLevelFix(img, e, fraction, cv::noArray());
    ASSERT_EQ(vxc::kOk, err.code_);
    EXPECT_EQ(V3u16(50, 50, 50), img.at<V3u16>(20, 20)) << hpc;
    EXPECT_EQ(V3u16(41, 51, 31), img.at<V3u16>(150, 20)) << hpc;
  }
}

// What the fix reports goes to the log only when verbose is set, and only
// from the form that measures time: the excesses, the offsets and the time.
TEST(IspBlackLevelFix, InfoLinesOnlyWhenVerbose) {
  const bool was = vxc::isp::verbose;
  for (const bool on : {false, true})
    for (const bool hpc : {false, true}) {
      vxc::isp::verbose = on;
      crv::testing::LogCapture log;
      cv::Mat img(200, 64, CV_16UC3, cv::Scalar(3000, 3000, 3000));
      img(cv::Rect(0, 0, 40, 100)).setTo(cv::Scalar(60, 50, 70));
      const cv::Vec<float, 3> e(1.f, 1.f, 1.f);
      const vxc::aError err = hpc ? vxc::isp::BgrBlackLevelFixHpc(img, e, 0.05f, cv::Mat())
                                  : vxc::isp::BgrBlackLevelFix(img, e, 0.05f, cv::noArray());
      ASSERT_EQ(vxc::kOk, err.code_);
      const bool want = on && !hpc;
      EXPECT_EQ(want, log.Contains("RB x: 20 10")) << on << hpc;
      EXPECT_EQ(want, log.Contains("RB offset: 20 10")) << on << hpc;
      EXPECT_EQ(want, log.Contains("Black Fix: ")) << on << hpc;
    }
  vxc::isp::verbose = was;
}

// The whole fix on a frame with structure, against OpenCV's box blur and a
// numpy transcription of the method: a patch whose green is 0 (its blurred
// centre fills bin 0 of the histogram), a neutral grey patch of 40 beside
// it, a dark blue-red gradient and a bright textured rest. With the dark
// fraction of the first case the darkest bin alone reaches the target; with
// the second the grey is taken in too.
TEST(IspBlackLevelFix, StructuredFrameMatchesOpenCvBlurAndNumpy) {
  cv::Mat base(240, 200, CV_16UC3);
  cv::randu(base, 2500, 4000);
  base(cv::Rect(0, 0, 60, 60)).setTo(cv::Scalar(14, 0, 33));
  base(cv::Rect(60, 0, 60, 60)).setTo(cv::Scalar(40, 40, 40));
  for (int y = 80; y < 130; ++y)
    for (int x = 0; x < 200; ++x) {
      const int g = 20 + (x * 70) / 200 + (y - 80) / 5;
      base.at<V3u16>(y, x) = V3u16(static_cast<uint16_t>(g + 6 + x % 5), static_cast<uint16_t>(g),
                                   static_cast<uint16_t>(g + 15 + y % 7));
    }
  // A dark patch whose blue and red stand 45000 over its green, read with
  // a blue estimate seven times the red one: pulled together, the red
  // offset comes out past 65535, is held there and clears the red channel.
  cv::Mat far(240, 200, CV_16UC3);
  cv::randu(far, 2500, 4000);
  far(cv::Rect(40, 40, 30, 30)).setTo(cv::Scalar(45010, 10, 45010));
  struct Case {
    const cv::Mat* frame;
    float fraction;
    cv::Vec<float, 3> e;
  };
  const Case cases[] = {{&base, 0.02f, {1.f, 1.f, 1.f}}, {&base, 0.2f, {1.3f, 1.f, 0.8f}}, {&far, 0.05f, {1.f, 1.f, 7.f}}};
  for (const Case& c : cases) {
    const cv::Mat& frame = *c.frame;
    isp_test::ScratchDir dir;
    isp_test::WriteMat(dir.File("in.raw"), frame);
    char args[160];
    std::snprintf(args, sizeof(args), "frac = np.float32(%.9g); e = np.array([%.9g, %.9g, %.9g], np.float32)\n",
                  c.fraction, c.e[0], c.e[1], c.e[2]);
    const std::string script = std::string("import cv2\n") + args + R"PY(
img = np.fromfile('in.raw', np.uint16).reshape(240, 200, 3)
bl = cv2.blur(img, (11, 11))
step = 2 * (240 // 2000) + 2
g = bl[::step, ::step, 1].astype(np.int64)
hist = np.bincount(g.ravel(), minlength=65536)
total = np.float32(hist.sum())
target = max(1, int(np.float32(total * frac) + np.float32(0.5)))
run = 0; t = 99
for i in range(99):
    run += hist[i]
    if run >= target: t = i; break
grid = bl[::step, ::step].astype(np.float64)
dark = grid[:, :, 1] <= t
n = int(dark.sum())
out = img.copy()
if n > 9:
    mb, mg, mr = [grid[:, :, k][dark].sum() / n for k in range(3)]
    xb = float(e[2]) * (mb - mg); xr = float(e[0]) * (mr - mg)
    if not (xr < 1 or xb < 1 or xr / xb > 7 or xr / xb < 1 / 7):
        if abs(xr - xb) > 10:
            gm = np.sqrt(xr * xb); xb = np.sqrt(xb * gm); xr = np.sqrt(xr * gm)
        ob = min(max(int(xb / float(e[2]) + 0.5), 0), 65535)
        orr = min(max(int(xr / float(e[0]) + 0.5), 0), 65535)
        o = out.astype(np.int64)
        o[:, :, 0] = np.maximum(o[:, :, 0] - ob, 0); o[:, :, 2] = np.maximum(o[:, :, 2] - orr, 0)
        out = o.astype(np.uint16)
        print('threshold', t, 'dark', n, 'offsets', orr, ob)
out.tofile('want.raw')
)PY";
    ASSERT_EQ(0, isp_test::RunPython(dir, script));
    const cv::Mat want = isp_test::ReadMat(dir.File("want.raw"), 240, 200, CV_16UC3);
    ASSERT_FALSE(want.empty());
    ASSERT_GT(cv::norm(want, frame, cv::NORM_INF), 0) << "the fixture must be corrected";
    cv::Mat got = frame.clone();
    ASSERT_EQ(vxc::kOk, vxc::isp::BgrBlackLevelFix(got, c.e, c.fraction, cv::noArray()).code_);
    EXPECT_EQ(0, cv::norm(want, got, cv::NORM_INF)) << c.fraction;
    if (c.frame == &far) {
      cv::Mat red;
      cv::extractChannel(want, red, 2);
      EXPECT_EQ(0, cv::countNonZero(red)) << "the red offset is held at 65535";
      EXPECT_EQ(want.at<V3u16>(55, 55), V3u16(45010 - 27665, 10, 0));
    }
  }
}

// An estimate that is not positive gives excesses that fail the
// plausibility test or offsets below 0: the frame is left as it is, with
// code 0, by both forms. Dark pixels with more green than blue and red make
// both excesses positive for a negative estimate; the offsets are then
// negative and must not wrap into large ones. Frames of three channels that
// are not 16-bit are refused by both.
TEST(IspBlackLevelFix, EstimatesThatAreNotPositiveLeaveTheFrame) {
  const cv::Vec<float, 3> estimates[] = {{0.f, 1.f, 1.f}, {1.f, 1.f, 0.f}, {-1.f, 1.f, -1.f}, {-1.f, 1.f, 1.f}};
  for (const cv::Vec<float, 3>& e : estimates)
    for (const bool hpc : {false, true}) {
      cv::Mat img(200, 64, CV_16UC3, cv::Scalar(3000, 3000, 3000));
      img(cv::Rect(0, 0, 40, 100)).setTo(cv::Scalar(40, 60, 45));
      const cv::Mat before = img.clone();
      const vxc::aError err = hpc ? vxc::isp::BgrBlackLevelFixHpc(img, e, 0.05f, cv::Mat())
                                  : vxc::isp::BgrBlackLevelFix(img, e, 0.05f, cv::noArray());
      EXPECT_EQ(vxc::kOk, err.code_) << e << hpc;
      EXPECT_EQ(0, cv::norm(img, before, cv::NORM_INF)) << e << hpc;
    }
  // The striped fix leaves such a frame to the histogram, which refuses it.
  cv::Mat eight(40, 40, CV_8UC3, cv::Scalar::all(10));
  crv::testing::LogCapture log;
  EXPECT_EQ(vxc::kInvalidParam, vxc::isp::BgrBlackLevelFixHpc(eight, cv::Vec<float, 3>(1.f, 1.f, 1.f), 0.05f, cv::Mat()).code_);
  EXPECT_TRUE(log.ContainsError("vxc: invalid"));
  EXPECT_TRUE(log.ContainsError("vxc: MakeHistogram error!"));
  EXPECT_EQ(0, cv::norm(eight, cv::Mat(40, 40, CV_8UC3, cv::Scalar::all(10)), cv::NORM_INF));
}

// A dark corner patch on a bright frame: after the 11 x 11 blur only the
// pixels whose window stays inside it keep its colour, 9 grid pixels of an
// 11 x 11 patch and 16 of a 12 x 12 one. Fewer than 5 % of the grid is that
// dark, so the threshold is 99: a green of 99 counts, one of 100 does not.
TEST(IspBlackLevelFix, TenDarkPixelsAtMostNinetyNine) {
  struct Case {
    int size;
    cv::Scalar dark;  // blue, green, red
    bool fixed;
  };
  const Case cases[] = {{11, {60, 50, 54}, false},
                        {12, {60, 50, 54}, true},
                        {12, {110, 100, 104}, false},
                        {12, {109, 99, 103}, true}};
  for (const Case& c : cases)
    for (const bool hpc : {false, true}) {
      cv::Mat img(200, 64, CV_16UC3, cv::Scalar(3000, 3000, 3000));
      img(cv::Rect(0, 0, c.size, c.size)).setTo(c.dark);
      const cv::Mat before = img.clone();
      const cv::Vec<float, 3> e(1.f, 1.f, 1.f);
      const vxc::aError err = hpc ? vxc::isp::BgrBlackLevelFixHpc(img, e, 0.05f, cv::Mat())
                                  : vxc::isp::BgrBlackLevelFix(img, e, 0.05f, cv::noArray());
      ASSERT_EQ(vxc::kOk, err.code_);
      const uint16_t g = static_cast<uint16_t>(c.dark[1]);
      if (c.fixed) {
        EXPECT_EQ(V3u16(g, g, g), img.at<V3u16>(0, 0)) << c.size << " " << c.dark << " " << hpc;
        EXPECT_EQ(V3u16(2990, 3000, 2996), img.at<V3u16>(100, 40)) << c.size << " " << c.dark << " " << hpc;
      } else {
        EXPECT_EQ(0, cv::norm(img, before, cv::NORM_INF)) << c.size << " " << c.dark << " " << hpc;
      }
    }
}

// A dark stripe exactly 11 columns wide: only its middle column keeps the
// stripe's colour through the 11 x 11 blur, and those pixels alone give
// the offsets.
TEST(IspBlackLevelFix, ElevenColumnStripeIsDarkInItsMiddleColumn) {
  for (const bool hpc : {false, true}) {
    cv::Mat img(200, 64, CV_16UC3, cv::Scalar(3000, 3000, 3000));
    img(cv::Rect(21, 0, 11, 200)).setTo(cv::Scalar(60, 50, 54));
    const cv::Vec<float, 3> e(1.f, 1.f, 1.f);
    const vxc::aError err = hpc ? vxc::isp::BgrBlackLevelFixHpc(img, e, 0.05f, cv::Mat())
                                : vxc::isp::BgrBlackLevelFix(img, e, 0.05f, cv::noArray());
    ASSERT_EQ(vxc::kOk, err.code_);
    EXPECT_EQ(V3u16(50, 50, 50), img.at<V3u16>(100, 26)) << hpc;
    EXPECT_EQ(V3u16(2990, 3000, 2996), img.at<V3u16>(100, 0)) << hpc;
  }
}

// Dark fraction 0 with a dark area whose green is 0: the plain fix still
// counts one pixel and finds the first bin, 0, so it removes the cast; the
// striped fix's target is 0, no pixel is dark and the frame stays.
TEST(IspBlackLevelFix, ZeroDarkFractionOverGreenZero) {
  for (const bool hpc : {false, true}) {
    cv::Mat img(200, 64, CV_16UC3, cv::Scalar(3000, 3000, 3000));
    img(cv::Rect(0, 0, 40, 100)).setTo(cv::Scalar(30, 0, 35));
    const cv::Mat before = img.clone();
    const cv::Vec<float, 3> e(1.f, 1.f, 1.f);
    const vxc::aError err = hpc ? vxc::isp::BgrBlackLevelFixHpc(img, e, 0.f, cv::Mat())
                                : vxc::isp::BgrBlackLevelFix(img, e, 0.f, cv::noArray());
    ASSERT_EQ(vxc::kOk, err.code_);
    if (hpc) EXPECT_EQ(0, cv::norm(img, before, cv::NORM_INF));
    else EXPECT_EQ(V3u16(0, 0, 0), img.at<V3u16>(20, 20));
  }
}

}  // namespace
