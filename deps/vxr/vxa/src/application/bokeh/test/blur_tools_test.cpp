// The bokeh kernels against OpenCV's own filtering (and a numpy model of the
// gather where the CoC varies) on small frames.

#include "application/bokeh/blur_tools.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

namespace {

using vxa::bokeh::BlurTools;
using vxa::bokeh::SpotTypes;

// An 8-bit noise picture as the kernels take it: float values 0..255.
cv::Mat KtNoiseFrame(int rows, int cols, int type, int lo, int hi, int seed) {
  cv::Mat bytes(rows, cols, CV_MAKETYPE(CV_8U, CV_MAT_CN(type)));
  cv::RNG rng(seed);
  rng.fill(bytes, cv::RNG::UNIFORM, lo, hi);
  cv::Mat out;
  bytes.convertTo(out, CV_MAT_DEPTH(type));
  return out;
}

cv::Mat KtLuma(const cv::Mat& frame_f) {
  cv::Mat bytes, grey, out;
  frame_f.convertTo(bytes, CV_8UC3);
  cv::cvtColor(bytes, grey, cv::COLOR_BGR2GRAY);
  grey.convertTo(out, CV_32F);
  return out;
}

// 1 where lo_x <= dx <= hi_x, lo_y <= dy <= hi_y and dx^2 + dy^2 <= limit;
// the anchor sits at offset (0, 0).
cv::Mat KtDisc(int lo, int hi, double limit, cv::Point* anchor) {
  const int n = hi - lo + 1;
  cv::Mat k(n, n, CV_64F, cv::Scalar(0));
  for (int dy = lo; dy <= hi; ++dy) {
    for (int dx = lo; dx <= hi; ++dx) {
      if (dx * dx + dy * dy <= limit) k.at<double>(dy - lo, dx - lo) = 1.0;
    }
  }
  *anchor = cv::Point(-lo, -lo);
  return k;
}

// Normalised correlation with a kernel over the pixels inside the frame only
// (zero padding for both the values and the weights), as OpenCV computes it.
cv::Mat KtMaskedMean(const cv::Mat& values, const cv::Mat& weights, const cv::Mat& kernel, cv::Point anchor) {
  cv::Mat v64, w64, num, den;
  values.convertTo(v64, CV_64F);
  weights.convertTo(w64, CV_64F);
  std::vector<cv::Mat> planes;
  cv::split(v64, planes);
  for (auto& p : planes) {
    cv::filter2D(p.mul(w64), p, CV_64F, kernel, anchor, 0, cv::BORDER_CONSTANT);
  }
  cv::filter2D(w64, den, CV_64F, kernel, anchor, 0, cv::BORDER_CONSTANT);
  for (auto& p : planes) cv::divide(p, den, p);
  cv::merge(planes, num);
  return num;
}

// Compares a kernel's bytes with a real-valued reference: every byte is the
// reference truncated toward zero, except where the reference lies within
// float round-off of a whole number, where the float mean may fall on
// either side of it.
void KtExpectTruncated(const cv::Mat& out8, const cv::Mat& reference, const cv::Mat& region, const std::string& what) {
  cv::Mat out64, ref64;
  out8.convertTo(out64, CV_64F);
  reference.convertTo(ref64, CV_64F);
  const cv::Mat flat_out = out64.reshape(1, 1), flat_ref = ref64.reshape(1, 1);
  const cv::Mat flat_region = region.empty() ? cv::Mat() : region.reshape(1, 1);
  const int cn = out8.channels();
  int total = 0, wrong = 0;
  std::string first;
  for (int i = 0; i < flat_out.cols; ++i) {
    if (!flat_region.empty() && flat_region.at<unsigned char>(0, i / cn) == 0) continue;
    const double ref = flat_ref.at<double>(0, i);
    const double got = flat_out.at<double>(0, i);
    const bool near_whole = std::abs(ref - std::round(ref)) < 1e-3;
    const bool ok = near_whole ? std::abs(got - std::floor(ref)) <= 1.0 : got == std::floor(ref);
    ++total;
    if (!ok && wrong++ == 0) {
      first = "element " + std::to_string(i) + ": " + std::to_string(got) + " for " + std::to_string(ref);
    }
  }
  ASSERT_GT(total, 0) << what;
  EXPECT_EQ(wrong, 0) << what << ", first " << first;
}

// --- two-stage BGR kernel -------------------------------------------------

struct KtDiscCase {
  int level;
  float coc;
  SpotTypes spot;
};

TEST(BlurOpt2Bgr, ConstantCocIsTheDiscMeanOfOpenCv) {
  // c * (r^2 + r) is the squared disc radius; the cases keep it away from a
  // sum of two squares so the disc is the same in float and exactly.
  const KtDiscCase cases[] = {{1, 1.0f, vxa::bokeh::kSpotTypeNone},      {2, 0.3f, vxa::bokeh::kSpotTypeNone},
                              {3, 1.0f, vxa::bokeh::kSpotTypeNone},      {5, 0.5f, vxa::bokeh::kSpotTypeNone},
                              {3, 1.0f, vxa::bokeh::kSpotTypeHighlight}, {4, 0.7f, static_cast<SpotTypes>(7)}};
  const cv::Mat frame = KtNoiseFrame(23, 31, CV_32FC3, 0, 256, 11);
  const cv::Mat luma = KtLuma(frame);
  for (const auto& c : cases) {
    SCOPED_TRACE("level " + std::to_string(c.level) + " coc " + std::to_string(c.coc) + " spot " +
                 std::to_string(c.spot));
    const cv::Mat coc(frame.size(), CV_32FC1, cv::Scalar(c.coc));
    cv::Mat out(frame.size(), CV_8UC3, cv::Scalar::all(7));
    ASSERT_EQ(BlurTools::BlurProcessOpt2BGR(frame, luma, coc, c.level, c.spot, out), 0);
    cv::Point anchor;
    const double limit = static_cast<double>(c.coc) * (c.level * c.level + c.level);
    const cv::Mat disc = KtDisc(-c.level, c.level, limit, &anchor);
    // With one CoC everywhere the weight is 1 for plain discs and
    // exp(luma c^2 / 100) for highlights (the disc area cancels).
    cv::Mat weights(frame.size(), CV_64F, cv::Scalar(1.0));
    if (c.spot != vxa::bokeh::kSpotTypeNone) {
      luma.convertTo(weights, CV_64F, static_cast<double>(c.coc) * c.coc / 100.0);
      cv::exp(weights, weights);
    }
    KtExpectTruncated(out, KtMaskedMean(frame, weights, disc, anchor), cv::Mat(), "disc mean");
  }
}

TEST(BlurOpt2Bgr, SharpPixelsAreCopiedAndNeverGathered) {
  // A bright sharp block in a dark blurred field: the block comes out
  // exactly, and the field around it takes nothing from it.
  cv::Mat frame = KtNoiseFrame(30, 40, CV_32FC3, 0, 60, 5);
  frame(cv::Rect(12, 9, 14, 10)).setTo(cv::Scalar(250.4, 240.9, 230.0));
  cv::Mat coc(frame.size(), CV_32FC1, cv::Scalar(1.0f));
  coc(cv::Rect(12, 9, 14, 10)).setTo(0.0f);
  coc.at<float>(0, 0) = 0.00000009f;  // below the threshold: sharp too
  cv::Mat out(frame.size(), CV_8UC3);
  ASSERT_EQ(BlurTools::BlurProcessOpt2BGR(frame, KtLuma(frame), coc, 4, vxa::bokeh::kSpotTypeNone, out), 0);
  for (int y = 9; y < 19; ++y) {
    for (int x = 12; x < 26; ++x) ASSERT_EQ(out.at<cv::Vec3b>(y, x), cv::Vec3b(250, 240, 230)) << x << "," << y;
  }
  const cv::Vec3f corner = frame.at<cv::Vec3f>(0, 0);
  EXPECT_EQ(out.at<cv::Vec3b>(0, 0),
            cv::Vec3b(static_cast<uchar>(corner[0]), static_cast<uchar>(corner[1]), static_cast<uchar>(corner[2])));
  cv::Mat field(frame.size(), CV_8U, cv::Scalar(1));
  field(cv::Rect(12, 9, 14, 10)).setTo(0);
  field.at<uchar>(0, 0) = 0;
  cv::Point anchor;
  const cv::Mat disc = KtDisc(-4, 4, 20.0, &anchor);
  KtExpectTruncated(out, KtMaskedMean(frame, field, disc, anchor), field, "field around a sharp block");
}

class KtTempDir {
 public:
  KtTempDir() {
    path_ = testing::TempDir() + "bokeh_kernels_XXXXXX";
    made_ = mkdtemp(path_.data()) != nullptr;
  }
  ~KtTempDir() {
    if (made_) std::system(("rm -rf " + path_).c_str());
  }
  const std::string& path() const { return path_; }
  bool made() const { return made_; }

 private:
  std::string path_;
  bool made_ = false;
};

void KtWriteFloats(const std::string& path, const cv::Mat& m) {
  std::ofstream out(path, std::ios::binary);
  const cv::Mat c = m.isContinuous() ? m : m.clone();
  out.write(reinterpret_cast<const char*>(c.data), static_cast<std::streamsize>(c.total() * c.elemSize()));
}

cv::Mat KtReadFloats(const std::string& path, int rows, int cols, int type) {
  cv::Mat m(rows, cols, type);
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(m.data), static_cast<std::streamsize>(m.total() * m.elemSize()));
  return in.gcount() == static_cast<std::streamsize>(m.total() * m.elemSize()) ? m : cv::Mat();
}

TEST(BlurOpt2Bgr, VaryingCocMatchesTheNumpyModel) {
  // CoC steps of several sizes (so neighbours of larger and smaller discs
  // meet, and some are at least 1.59 times the centre's area), zero patches
  // and highlights.
  KtTempDir dir;
  ASSERT_TRUE(dir.made());
  const int rows = 26, cols = 34;
  const cv::Mat frame = KtNoiseFrame(rows, cols, CV_32FC3, 0, 256, 3);
  const cv::Mat luma = KtLuma(frame);
  const float levels[] = {0.0f, 0.2f, 0.45f, 0.5f, 1.0f, 1.7f};
  cv::Mat coc(rows, cols, CV_32FC1);
  cv::RNG rng(9);
  for (int by = 0; by < rows; by += 3) {
    for (int bx = 0; bx < cols; bx += 4) {
      coc(cv::Rect(bx, by, std::min(4, cols - bx), std::min(3, rows - by))).setTo(levels[rng.uniform(0, 6)]);
    }
  }
  for (const int spot : {-1, 0}) {
    for (const int level : {2, 3}) {
      SCOPED_TRACE("spot " + std::to_string(spot) + " level " + std::to_string(level));
      cv::Mat out(rows, cols, CV_8UC3, cv::Scalar::all(0));
      ASSERT_EQ(BlurTools::BlurProcessOpt2BGR(frame, luma, coc, level, static_cast<SpotTypes>(spot), out), 0);
      KtWriteFloats(dir.path() + "/frame.f32", frame);
      KtWriteFloats(dir.path() + "/luma.f32", luma);
      KtWriteFloats(dir.path() + "/coc.f32", coc);
      const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_BOKEH_TEST_DIR + "/blur_reference.py " +
                              dir.path() + " " + std::to_string(rows) + " " + std::to_string(cols) + " " +
                              std::to_string(level) + " " + std::to_string(spot);
      ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
      // The model's unrounded means: each byte must be its truncation.
      const cv::Mat expected = KtReadFloats(dir.path() + "/expected.f64", rows, cols, CV_64FC3);
      ASSERT_FALSE(expected.empty());
      KtExpectTruncated(out, expected, cv::Mat(), "numpy model");
    }
  }
}

// --- I420 kernel -----------------------------------------------------------

TEST(BlurOpt2Yuv420, PlanesBlurOnlyWithinThemselves) {
  // One CoC everywhere: luma is the disc mean of the luma plane; each chroma
  // plane the mean over its own window, offsets -r/2 .. (r+1)/2-1 (one
  // shorter on the positive side for even levels), with a quarter of the
  // area for the disc.
  const int W = 24, H = 16;
  const cv::Mat frame = KtNoiseFrame(H * 3 / 2, W, CV_32FC1, 0, 256, 21);
  const cv::Mat coc(H, W, CV_32FC1, cv::Scalar(1.0f));
  for (const int r : {1, 2, 3, 4, 5}) {
    SCOPED_TRACE("level " + std::to_string(r));
    cv::Mat out(frame.size(), CV_8UC1, cv::Scalar(3));
    ASSERT_EQ(BlurTools::BlurProcessOpt2YUV420(frame, frame, coc, r, vxa::bokeh::kSpotTypeNone, out), 0);
    cv::Point anchor;
    const cv::Mat y_disc = KtDisc(-r, r, r * r + r, &anchor);
    const cv::Mat y_plane = frame.rowRange(0, H);
    KtExpectTruncated(out.rowRange(0, H), KtMaskedMean(y_plane, cv::Mat::ones(y_plane.size(), CV_64F), y_disc, anchor),
                      cv::Mat(), "luma");
    const cv::Mat c_disc = KtDisc(-r / 2, (r + 1) / 2 - 1, 0.25 * (r * r + r), &anchor);
    const cv::Mat flat = frame.reshape(1, 1);
    const cv::Mat flat_out = out.reshape(1, 1);
    for (int plane = 0; plane < 2; ++plane) {
      const int begin = W * H + plane * W * H / 4;
      const cv::Mat chroma = flat.colRange(begin, begin + W * H / 4).clone().reshape(1, H / 2);
      const cv::Mat chroma_out = flat_out.colRange(begin, begin + W * H / 4).clone().reshape(1, H / 2);
      KtExpectTruncated(chroma_out, KtMaskedMean(chroma, cv::Mat::ones(chroma.size(), CV_64F), c_disc, anchor),
                        cv::Mat(), plane == 0 ? "U" : "V");
    }
  }
}

TEST(BlurOpt2Yuv420, ChromaTakesTheMeanCocOfItsLumaBlock) {
  // Luma CoC 0 on even columns, 1 on odd ones: luma alternates between copied
  // and blurred, and every chroma sample has the block mean 0.5.
  const int W = 20, H = 12, r = 4;
  const cv::Mat frame = KtNoiseFrame(H * 3 / 2, W, CV_32FC1, 0, 256, 8);
  cv::Mat coc(H, W, CV_32FC1, cv::Scalar(1.0f));
  for (int x = 0; x < W; x += 2) coc.col(x).setTo(0.0f);
  cv::Mat out(frame.size(), CV_8UC1);
  ASSERT_EQ(BlurTools::BlurProcessOpt2YUV420(frame, frame, coc, r, vxa::bokeh::kSpotTypeNone, out), 0);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; x += 2) ASSERT_EQ(out.at<uchar>(y, x), static_cast<uchar>(frame.at<float>(y, x)));
  }
  cv::Mat odd_cols(H, W, CV_64F, cv::Scalar(0.0));
  for (int x = 1; x < W; x += 2) odd_cols.col(x).setTo(1.0);
  cv::Point anchor;
  cv::Mat odd_region(H, W, CV_8U, cv::Scalar(0));
  odd_region.setTo(1, odd_cols > 0);
  KtExpectTruncated(out.rowRange(0, H),
                    KtMaskedMean(frame.rowRange(0, H), odd_cols, KtDisc(-r, r, r * r + r, &anchor), anchor), odd_region,
                    "blurred luma columns");
  const cv::Mat c_disc = KtDisc(-2, 1, 0.25 * 0.5 * (r * r + r), &anchor);
  const cv::Mat flat = frame.reshape(1, 1), flat_out = out.reshape(1, 1);
  for (int plane = 0; plane < 2; ++plane) {
    const int begin = W * H + plane * W * H / 4;
    const cv::Mat chroma = flat.colRange(begin, begin + W * H / 4).clone().reshape(1, H / 2);
    const cv::Mat chroma_out = flat_out.colRange(begin, begin + W * H / 4).clone().reshape(1, H / 2);
    KtExpectTruncated(chroma_out, KtMaskedMean(chroma, cv::Mat::ones(chroma.size(), CV_64F), c_disc, anchor), cv::Mat(),
                      "chroma at half CoC");
  }
}

// --- one-row and single-pass kernels --------------------------------------

TEST(BlurDirectBgr, RowBoxOverTapsAboveOneHalf) {
  const cv::Mat frame = KtNoiseFrame(9, 40, CV_32FC3, 0, 256, 4);
  cv::Mat coc(frame.size(), CV_32FC1);
  cv::RNG rng(2);
  const float levels[] = {0.0f, 0.3f, 0.8f, 1.0f};
  coc.forEach<float>([&](float& v, const int* pos) { v = levels[(pos[0] * 7 + pos[1] * 3 + pos[1] / 5) % 4]; });
  // A run of pixels that are blurred but see no tap above one half.
  coc.row(4).colRange(10, 30).setTo(0.3f);
  const int r = 3;
  cv::Mat out(frame.size(), CV_8UC3);
  ASSERT_EQ(BlurTools::BlurProcessDirectBGR(frame, coc, r, out), 0);

  cv::Mat taps = coc > 0.5f, taps01;
  taps.convertTo(taps01, CV_64F, 1.0 / 255.0);
  const cv::Mat row_kernel = cv::Mat::ones(1, 2 * r + 1, CV_64F);
  cv::Mat reference = KtMaskedMean(frame, taps01, row_kernel, cv::Point(r, 0));
  // Sharp pixels and pixels without a tap keep their own value.
  cv::Mat counted;
  cv::filter2D(taps01, counted, CV_64F, row_kernel, cv::Point(r, 0), 0, cv::BORDER_CONSTANT);
  cv::Mat frame64;
  frame.convertTo(frame64, CV_64F);
  frame64.copyTo(reference, (coc < 0.0000001f) | (counted < 0.5));
  KtExpectTruncated(out, reference, cv::Mat(), "row box");
  for (int x = 13; x <= 26; ++x) {
    const cv::Vec3f f = frame.at<cv::Vec3f>(4, x);
    EXPECT_EQ(out.at<cv::Vec3b>(4, x),
              cv::Vec3b(static_cast<uchar>(f[0]), static_cast<uchar>(f[1]), static_cast<uchar>(f[2])))
        << x;
  }
}

TEST(BlurParallel, BrightAndSharpNeighboursWeighMore) {
  // One CoC everywhere: the weight exp(luma / 100) / C^2 is the brightness
  // term alone; pixels of CoC exactly 0 are copied.
  const cv::Mat frame = KtNoiseFrame(21, 27, CV_32FC3, 0, 256, 6);
  const cv::Mat luma = KtLuma(frame);
  const float c = 0.8f;
  const int r = 4;
  cv::Mat coc(frame.size(), CV_32FC1, cv::Scalar(c));
  coc.at<float>(10, 13) = 0.0f;
  cv::Mat out = cv::Mat::zeros(frame.size(), CV_32FC3);
  ASSERT_EQ(BlurTools::BlurProcessParallel(frame, luma, coc, r, out), 0);
  cv::Mat weights;
  luma.convertTo(weights, CV_64F, 0.01);
  cv::exp(weights, weights);
  cv::Point anchor;
  const cv::Mat disc = KtDisc(-r, r, c * r * r, &anchor);
  cv::Mat disc_weights = weights.clone();
  disc_weights.at<double>(10, 13) = 0.0;  // a CoC of 0 reaches nobody but itself
  const cv::Mat reference = KtMaskedMean(frame, disc_weights, disc, anchor);
  cv::Mat out64;
  out.convertTo(out64, CV_64F);
  cv::Mat diff = cv::abs(out64 - reference);
  diff.at<cv::Vec3d>(10, 13) = cv::Vec3d(0, 0, 0);
  EXPECT_LT(cv::norm(diff, cv::NORM_INF), 1e-2);
  EXPECT_EQ(out.at<cv::Vec3f>(10, 13), frame.at<cv::Vec3f>(10, 13));
}

// --- refusals ----------------------------------------------------------------

TEST(BlurKernels, PixelsWithoutAUsableWeightSumKeepTheirValues) {
  // Bright highlights of a large CoC: exp(brightness * CoC^2 / 100) is far
  // beyond a float, so every weight, and every sum of them, is infinite. A
  // CoC without bound (a broken map): every disc area is infinite and every
  // plain weight 0. In both the mean is no number, and each pixel keeps its
  // value, truncated.
  struct Case {
    const char* name;
    float coc;
    SpotTypes spot;
  };
  const int W = 16, H = 12;
  cv::Mat frame = KtNoiseFrame(H, W, CV_32FC3, 150, 256, 5);
  frame += cv::Scalar::all(0.25);
  const cv::Mat luma = KtLuma(frame);
  cv::Mat i420 = KtNoiseFrame(H * 3 / 2, W, CV_32FC1, 150, 256, 6);
  i420 += 0.25;
  for (const Case& c : {Case{"infinite weights", 10.0f, vxa::bokeh::kSpotTypeHighlight},
                        Case{"zero weights", std::numeric_limits<float>::infinity(), vxa::bokeh::kSpotTypeNone}}) {
    SCOPED_TRACE(c.name);
    for (const int level : {1, 3}) {
      SCOPED_TRACE("level " + std::to_string(level));
      const cv::Mat coc(H, W, CV_32FC1, cv::Scalar(c.coc));
      cv::Mat out(frame.size(), CV_8UC3, cv::Scalar::all(7));
      ASSERT_EQ(BlurTools::BlurProcessOpt2BGR(frame, luma, coc, level, c.spot, out), 0);
      KtExpectTruncated(out, frame, cv::Mat(), "BGR");
      cv::Mat out_i420(i420.size(), CV_8UC1, cv::Scalar(7));
      ASSERT_EQ(BlurTools::BlurProcessOpt2YUV420(i420, i420, coc, level, c.spot, out_i420), 0);
      KtExpectTruncated(out_i420, i420, cv::Mat(), "I420");
    }
  }
}

TEST(BlurKernels, UnusableInputsAreRefusedAndTheOutputKept) {
  const cv::Mat frame = KtNoiseFrame(12, 16, CV_32FC3, 0, 256, 1);
  const cv::Mat luma = KtLuma(frame);
  const cv::Mat coc(frame.size(), CV_32FC1, cv::Scalar(1.0f));
  const cv::Mat i420 = KtNoiseFrame(18, 16, CV_32FC1, 0, 256, 1);
  const cv::Mat i420_coc(12, 16, CV_32FC1, cv::Scalar(1.0f));
  const SpotTypes spot = vxa::bokeh::kSpotTypeNone;
  struct Case {
    std::string name;
    std::function<int(cv::Mat&)> call;
    cv::Mat out;
  };
  const cv::Mat out_bgr(frame.size(), CV_8UC3, cv::Scalar::all(77));
  const cv::Mat out_i420(i420.size(), CV_8UC1, cv::Scalar(77));
  const cv::Mat out_float(frame.size(), CV_32FC3, cv::Scalar::all(77));
  cv::Mat frame8;
  frame.convertTo(frame8, CV_8UC3);
  const std::vector<Case> cases = {
      {"empty frame", [&](cv::Mat& o) { return BlurTools::BlurProcessOpt2BGR(cv::Mat(), luma, coc, 2, spot, o); },
       out_bgr},
      {"8-bit frame", [&](cv::Mat& o) { return BlurTools::BlurProcessOpt2BGR(frame8, luma, coc, 2, spot, o); },
       out_bgr},
      {"short luminance",
       [&](cv::Mat& o) { return BlurTools::BlurProcessOpt2BGR(frame, luma.rowRange(0, 11), coc, 2, spot, o); },
       out_bgr},
      {"narrow CoC",
       [&](cv::Mat& o) { return BlurTools::BlurProcessOpt2BGR(frame, luma, coc.colRange(0, 15), 2, spot, o); },
       out_bgr},
      {"level 0", [&](cv::Mat& o) { return BlurTools::BlurProcessOpt2BGR(frame, luma, coc, 0, spot, o); }, out_bgr},
      {"level -2", [&](cv::Mat& o) { return BlurTools::BlurProcessOpt2BGR(frame, luma, coc, -2, spot, o); }, out_bgr},
      {"small output", [&](cv::Mat& o) { return BlurTools::BlurProcessOpt2BGR(frame, luma, coc, 2, spot, o); },
       out_bgr.rowRange(0, 6).clone()},
      {"float output", [&](cv::Mat& o) { return BlurTools::BlurProcessOpt2BGR(frame, luma, coc, 2, spot, o); },
       out_float},
      {"I420 rows not 3H/2",
       [&](cv::Mat& o) {
         return BlurTools::BlurProcessOpt2YUV420(i420.rowRange(0, 17), i420.rowRange(0, 17), i420_coc, 2, spot, o);
       },
       out_i420.rowRange(0, 17).clone()},
      {"I420 rows not 3H/2 with even H",
       [&](cv::Mat& o) {
         return BlurTools::BlurProcessOpt2YUV420(i420.rowRange(0, 16), i420.rowRange(0, 16),
                                                 cv::Mat(10, i420.cols, CV_32FC1, cv::Scalar(1)), 2, spot, o);
       },
       out_i420.rowRange(0, 16).clone()},
      {"I420 odd width",
       [&](cv::Mat& o) {
         return BlurTools::BlurProcessOpt2YUV420(i420.colRange(0, 15), i420.colRange(0, 15), i420_coc.colRange(0, 15),
                                                 2, spot, o);
       },
       out_i420.colRange(0, 15).clone()},
      {"I420 CoC of the frame's shape",
       [&](cv::Mat& o) {
         return BlurTools::BlurProcessOpt2YUV420(i420, i420, cv::Mat(i420.size(), CV_32FC1, cv::Scalar(1)), 2, spot, o);
       },
       out_i420},
      {"I420 level 0", [&](cv::Mat& o) { return BlurTools::BlurProcessOpt2YUV420(i420, i420, i420_coc, 0, spot, o); },
       out_i420},
      {"I420 mismatched brightness",
       [&](cv::Mat& o) { return BlurTools::BlurProcessOpt2YUV420(i420, frame, i420_coc, 2, spot, o); }, out_i420},
      {"row kernel level 0", [&](cv::Mat& o) { return BlurTools::BlurProcessDirectBGR(frame, coc, 0, o); }, out_bgr},
      {"row kernel empty CoC", [&](cv::Mat& o) { return BlurTools::BlurProcessDirectBGR(frame, cv::Mat(), 2, o); },
       out_bgr},
      {"single pass 8-bit output", [&](cv::Mat& o) { return BlurTools::BlurProcessParallel(frame, luma, coc, 2, o); },
       out_bgr},
      {"single pass level 0", [&](cv::Mat& o) { return BlurTools::BlurProcessParallel(frame, luma, coc, 0, o); },
       out_float},
  };
  testing::internal::CaptureStderr();
  for (const auto& c : cases) {
    cv::Mat out = c.out.clone();
    const cv::Mat before = out.clone();
    int code = -1;
    EXPECT_NO_THROW(code = c.call(out)) << c.name;
    EXPECT_EQ(code, vxa::bokeh::kBokehInvalidInput) << c.name;
    EXPECT_EQ(out.size(), before.size()) << c.name;
    EXPECT_EQ(cv::norm(out, before, cv::NORM_INF), 0.0) << c.name;
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("level below 1"), std::string::npos) << err;
}

}  // namespace
