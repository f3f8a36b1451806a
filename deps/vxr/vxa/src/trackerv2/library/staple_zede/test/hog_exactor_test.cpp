// The fixed-memory HOG extractor on images whose gradient direction is
// known by construction (gratings and ramps at set angles), with OpenCV's
// filters as the reference for gradient magnitudes.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "trackerv2/library/staple_zede/hog_exactor.h"

namespace {

// 8-bit grey image varying along the direction at `angle` from the
// downward (row) axis towards the rightward (column) axis: a sinusoidal
// grating, or a ramp rising along that direction.
cv::Mat ZedePattern(int rows, int cols, double angle, bool grating, int channels = 1) {
  cv::Mat image(rows, cols, CV_8UC1);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      // Ramps rise about the centre, steeply, so that 8-bit rounding
      // barely bends their direction.
      const double t = grating ? r * std::cos(angle) + c * std::sin(angle)
                               : (r - rows / 2.0) * std::cos(angle) + (c - cols / 2.0) * std::sin(angle);
      const double v = grating ? 128.0 + 100.0 * std::sin(2.0 * CV_PI * t / 9.0) : 128.0 + 5.0 * t;
      image.at<uint8_t>(r, c) = cv::saturate_cast<uint8_t>(v);
    }
  }
  if (channels == 3) cv::cvtColor(image, image, cv::COLOR_GRAY2BGR);
  return image;
}

std::vector<cv::Mat> Extract(vxt_zede::HogExactor& hog, const cv::Mat& image) {
  std::vector<cv::Mat> planes(static_cast<size_t>(hog.GetOutFeatLen()));
  for (cv::Mat& p : planes) p.create(hog.cells_y(), hog.cells_x(), CV_32F);
  hog.ExactFeatureSlice(image, planes);
  return planes;
}

// Sum of each plane over the inner cells (the border cells see the image edge).
std::vector<double> InnerSums(const std::vector<cv::Mat>& planes) {
  std::vector<double> s;
  for (const cv::Mat& p : planes) s.push_back(cv::sum(p(cv::Rect(1, 1, p.cols - 2, p.rows - 2)))[0]);
  return s;
}

int ArgMax(const std::vector<double>& v, size_t first, size_t count) {
  size_t best = first;
  for (size_t k = first; k < first + count; ++k)
    if (v[k] > v[best]) best = k;
  return static_cast<int>(best - first);
}

TEST(ZedeHog, FhogGratingsLandInTheirContrastInsensitiveBin) {
  vxt_zede::HogExactor hog;
  hog.Create(cv::Size(64, 64), vxt_zede::CF_FHOG_31);
  ASSERT_EQ(hog.GetOutFeatLen(), 31);
  for (int k = 0; k < 9; ++k) {
    // Both channel counts: the grey conversion must not change the answer.
    for (int ch : {1, 3}) {
      const auto sums = InnerSums(Extract(hog, ZedePattern(64, 64, k * CV_PI / 9.0, true, ch)));
      EXPECT_EQ(ArgMax(sums, 18, 9), k) << "grating at " << k * 20 << " degrees, channels " << ch;
    }
  }
}

TEST(ZedeHog, SignedBinsOfRampsAtKnownAngles) {
  // FHOG's 18 contrast-sensitive bins are 20 degrees apart, the plain
  // 8-bin histogram's and the block-normalised HOG's 8 bins 45 degrees, the
  // 36-plane HOG's 9 bins 40 degrees; all centred on multiples of their width.
  struct Case {
    vxt_zede::CfFeatureType type;
    int bins;
    size_t first;
  } cases[] = {{vxt_zede::CF_FHOG_SIGNED, 18, 0}, {vxt_zede::CF_HIST8, 8, 0},
               {vxt_zede::CF_HOG8_BLOCK0, 8, 0},  {vxt_zede::CF_HOG8_BLOCK3, 8, 0},
               {vxt_zede::CF_HOG8_BLOCK_SUM, 8, 0}, {vxt_zede::CF_HOG_36, 9, 0},
               {vxt_zede::CF_HOG_36, 9, 27}};
  for (const Case& c : cases) {
    vxt_zede::HogExactor hog;
    hog.Create(cv::Size(32, 32), c.type);
    for (int k = 0; k < c.bins; ++k) {
      const double angle = k * 2.0 * CV_PI / c.bins;
      const auto sums = InnerSums(Extract(hog, ZedePattern(32, 32, angle, false)));
      EXPECT_EQ(ArgMax(sums, c.first, static_cast<size_t>(c.bins)), k) << "type " << c.type << " ramp bin " << k;
    }
  }
}

TEST(ZedeHog, LinePathSectorsOfGratingsAndRamps) {
  vxt_zede::HogExactor hog;
  hog.Create(cv::Size(40, 32), vxt_zede::CF_HIST8_SECTOR);
  ASSERT_EQ(hog.GetOutFeatLen(), 8);
  // A grating's gradient points both ways: sectors k and k + 4 share it.
  // Sectors of the upper half: [0, 45) -> 2, [45, 90) -> 3, [90, 135) -> 1,
  // [135, 180) -> 0 degrees from the row axis.
  const struct {
    double degrees;
    int sector;
  } gratings[] = {{22.5, 2}, {67.5, 3}, {112.5, 1}, {157.5, 0}};
  for (const auto& g : gratings) {
    const auto sums = InnerSums(Extract(hog, ZedePattern(32, 40, g.degrees * CV_PI / 180.0, true)));
    std::vector<double> folded(4);
    for (int k = 0; k < 4; ++k) folded[static_cast<size_t>(k)] = sums[static_cast<size_t>(k)] + sums[k + 4u];
    EXPECT_EQ(ArgMax(folded, 0, 4), g.sector) << g.degrees << " degrees";
  }
  // Exact axis directions: along +Gy (to the right) sector 1, along +Gx
  // (down) sector 2, along -Gy sector 5. A unit ramp gives 1/4 per pixel,
  // 4 per cell, clipped at cell_size * clip = 1.
  const struct {
    int dr, dc, sector;
  } ramps[] = {{0, 1, 1}, {1, 0, 2}, {0, -1, 5}, {1, 1, 3}, {-1, -1, 7}};
  for (const auto& r : ramps) {
    cv::Mat ramp(32, 40, CV_8UC1);
    for (int y = 0; y < ramp.rows; ++y)
      for (int x = 0; x < ramp.cols; ++x) ramp.at<uint8_t>(y, x) = static_cast<uint8_t>(100 + r.dr * y + r.dc * x);
    const auto planes = Extract(hog, ramp);
    for (int k = 0; k < 8; ++k) {
      const double expect = k == r.sector ? 1.0 : 0.0;
      EXPECT_NEAR(cv::norm(planes[static_cast<size_t>(k)], cv::NORM_INF), expect, 1e-6)
          << "ramp (" << r.dr << "," << r.dc << ") sector " << k;
      EXPECT_NEAR(cv::norm(planes[static_cast<size_t>(k)], cv::NORM_L1), expect * 80, 1e-4);
    }
  }
  // A unit step between columns 7 and 8 gives 0.5 to the two pixels beside
  // it, 0.5 / 4 per pixel and 0.5 per cell (below the clip) in cell columns
  // 1 and 2, sector 1.
  cv::Mat step(32, 40, CV_8UC1, cv::Scalar(100));
  step.colRange(8, 40).setTo(101);
  const auto planes = Extract(hog, step);
  for (int k = 0; k < 8; ++k) {
    for (int r = 0; r < 8; ++r) {
      for (int c = 0; c < 10; ++c) {
        const float want = k == 1 && (c == 1 || c == 2) ? 0.5f : 0.0f;
        EXPECT_NEAR(planes[static_cast<size_t>(k)].at<float>(r, c), want, 1e-6) << k << ": " << r << "," << c;
      }
    }
  }
}

TEST(ZedeHog, FlatImagesGiveNoFeatures) {
  const cv::Mat flat(32, 32, CV_8UC3, cv::Scalar(90, 120, 60));
  for (auto type : {vxt_zede::CF_FHOG_31, vxt_zede::CF_HOG_36, vxt_zede::CF_HOG8_BLOCK_SUM, vxt_zede::CF_HIST8,
                    vxt_zede::CF_HIST8_SECTOR}) {
    vxt_zede::HogExactor hog;
    hog.Create(flat.size(), type);
    // A zero gradient still has a magnitude of about 1e-10.
    const auto planes = Extract(hog, flat);
    for (const cv::Mat& p : planes) EXPECT_LT(cv::norm(p, cv::NORM_INF), 1e-5) << "type " << type;
    // All of it lies in the one direction pi/2: within each run of
    // orientations (FHOG's signed and unsigned ones, each normalisation
    // block of the 36-plane HOG) one plane holds it and the others nothing
    // at all; the line path has no magnitude to add.
    struct Run {
      size_t first, count;
      int used;
    };
    std::vector<Run> runs;
    if (type == vxt_zede::CF_FHOG_31) runs = {{0, 18, 1}, {18, 9, 1}};
    if (type == vxt_zede::CF_HOG_36) runs = {{0, 9, 1}, {9, 9, 1}, {18, 9, 1}, {27, 9, 1}};
    if (type == vxt_zede::CF_HOG8_BLOCK_SUM || type == vxt_zede::CF_HIST8) runs = {{0, 8, 1}};
    if (type == vxt_zede::CF_HIST8_SECTOR) runs = {{0, 8, 0}};
    for (const Run& r : runs) {
      int used = 0;
      for (size_t k = r.first; k < r.first + r.count; ++k) used += cv::countNonZero(planes[k]) > 0;
      EXPECT_EQ(used, r.used) << "type " << type << ", planes from " << r.first;
    }
  }
}

// A patch thinner than one cell along either axis has no cells, so no
// block to normalise and no feature.
TEST(ZedeHog, PatchesThinnerThanACellGiveNoFeatures) {
  for (const cv::Size size : {cv::Size(16, 3), cv::Size(3, 16)}) {
    for (auto type : {vxt_zede::CF_FHOG_31, vxt_zede::CF_HOG_36, vxt_zede::CF_HOG8_BLOCK_SUM}) {
      SCOPED_TRACE(testing::Message() << size << " type " << type);
      cv::Mat image(size, CV_8UC3);
      cv::randu(image, 0, 255);
      vxt_zede::HogExactor hog;
      hog.Create(size, type);
      cv::Mat stacked;
      hog.ExactFeatureStack(image, stacked);
      EXPECT_EQ(stacked.total(), 0u);
    }
  }
}

// The scratch memory carries nothing from one extraction to the next, nor
// from an earlier size: a picture after others gives what a fresh extractor
// gives, for every path.
TEST(ZedeHog, AnExtractionDoesNotDependOnThePreviousOne) {
  cv::Mat noise(36, 44, CV_8UC1);
  cv::randu(noise, 0, 256);
  cv::GaussianBlur(noise, noise, cv::Size(3, 3), 0.8);
  for (auto type : {vxt_zede::CF_FHOG_31, vxt_zede::CF_HOG_36, vxt_zede::CF_HOG8_BLOCK_SUM, vxt_zede::CF_HIST8,
                    vxt_zede::CF_HIST8_SECTOR}) {
    vxt_zede::HogExactor used, fresh;
    // First at a larger size, then at the size of the picture: the scratch
    // keeps its larger allocation and its old contents.
    used.Create(cv::Size(61, 47), type);
    Extract(used, ZedePattern(47, 61, 0.3, true));
    used.Create(noise.size(), type);
    fresh.Create(noise.size(), type);
    // Ramps that fill the last orientations, the last cells included.
    for (double angle : {17 * CV_PI / 9.0, 7 * CV_PI / 4.0, 1.9 * CV_PI}) Extract(used, ZedePattern(36, 44, angle, false));
    const auto got = Extract(used, noise);
    const auto want = Extract(fresh, noise);
    for (size_t k = 0; k < want.size(); ++k)
      EXPECT_EQ(cv::norm(got[k], want[k], cv::NORM_INF), 0.0) << "type " << type << " plane " << k;
  }
}

TEST(ZedeHog, HandedOutChannelsOfEachType) {
  const cv::Mat image = ZedePattern(36, 44, 0.7, true, 3);
  vxt_zede::HogExactor all;
  all.Create(image.size(), vxt_zede::CF_FHOG_31);
  const auto fhog = Extract(all, image);
  vxt_zede::HogExactor blocks;
  blocks.Create(image.size(), vxt_zede::CF_HOG8_BLOCK0);
  // Planes of one extraction, as the HOG path lays them out (4 blocks x 8).
  blocks.ExactFeatureHOG(image);
  const int cells = blocks.cells_x() * blocks.cells_y();
  ASSERT_EQ(cells, 11 * 9);
  const struct {
    vxt_zede::CfFeatureType type;
    int len;
    int first;  // in the FHOG planes; -1: the HOG-8 path
  } cases[] = {
      {vxt_zede::CF_FHOG_27, 27, 0},         {vxt_zede::CF_FHOG_SIGNED, 18, 0},
      {vxt_zede::CF_FHOG_UNSIGNED, 9, 18},   {vxt_zede::CF_FHOG_TEXTURE, 4, 27},
      {vxt_zede::CF_FHOG_UNSIGNED_TEXTURE, 13, 18}, {vxt_zede::CF_HOG8_BLOCK2, 8, -1},
  };
  for (const auto& c : cases) {
    vxt_zede::HogExactor hog;
    hog.Create(image.size(), c.type);
    ASSERT_EQ(hog.GetOutFeatLen(), c.len) << c.type;
    cv::Mat stacked(1, c.len * cells, CV_32F);
    hog.ExactFeatureStack(image, stacked);
    for (int k = 0; k < c.len; ++k) {
      const cv::Mat got(hog.cells_y(), hog.cells_x(), CV_32F, stacked.ptr<float>() + k * cells);
      const cv::Mat want = c.first >= 0 ? fhog[static_cast<size_t>(c.first + k)]
                                        : cv::Mat(blocks.cells_y(), blocks.cells_x(), CV_32F,
                                                  const_cast<float*>(blocks.output()) + (16 + k) * cells);
      EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0.0) << "type " << c.type << " channel " << k;
    }
  }
  // The block sum: each orientation summed over the four normalisation blocks.
  vxt_zede::HogExactor sum;
  sum.Create(image.size(), vxt_zede::CF_HOG8_BLOCK_SUM);
  const auto summed = Extract(sum, image);
  vxt_zede::HogExactor soft;  // the block-sum settings, all 32 planes
  soft.Create(image.size(), static_cast<vxt_zede::CfFeatureType>(27));
  soft.ExactFeatureHOG(image);
  for (int o = 0; o < 8; ++o) {
    cv::Mat want = cv::Mat::zeros(sum.cells_y(), sum.cells_x(), CV_32F);
    for (int b = 0; b < 4; ++b)
      want += cv::Mat(sum.cells_y(), sum.cells_x(), CV_32F, const_cast<float*>(soft.output()) + (8 * b + o) * cells);
    EXPECT_LT(cv::norm(summed[static_cast<size_t>(o)], want, cv::NORM_INF), 1e-6) << "orientation " << o;
    EXPECT_GT(cv::norm(want, cv::NORM_INF), 0.0);
  }
}

TEST(ZedeHog, CellsBeyondTheGridAreIgnored) {
  // 4 x cells_x columns and 4 x cells_y rows are used; a stripe in the
  // leftover columns and rows changes nothing.
  cv::Mat image = ZedePattern(34, 43, 1.1, true);
  vxt_zede::HogExactor hog;
  hog.Create(image.size(), vxt_zede::CF_HIST8_SECTOR);
  EXPECT_EQ(hog.cells_x(), 10);
  EXPECT_EQ(hog.cells_y(), 8);
  const auto before = Extract(hog, image);
  image(cv::Rect(41, 0, 2, 34)).setTo(255);
  image(cv::Rect(0, 33, 43, 1)).setTo(0);
  const auto after = Extract(hog, image);
  for (size_t k = 0; k < before.size(); ++k) EXPECT_EQ(cv::norm(before[k], after[k], cv::NORM_INF), 0.0);
}

TEST(ZedeHog, GradientMagnitudeMatchesOpenCvFilters) {
  cv::Mat src(23, 37, CV_32F);
  cv::randu(src, 0, 255);
  cv::Mat dst;
  vxa::AutoIncBuffer scratch;
  vxt_zede::HogExactor::ExactGradientMag(src, dst, scratch);
  ASSERT_EQ(dst.type(), CV_32FC1);
  ASSERT_EQ(dst.size(), src.size());
  const cv::Mat kx = (cv::Mat_<float>(1, 3) << -0.5f, 0.0f, 0.5f);
  cv::Mat gx, gy, mag;
  cv::filter2D(src, gx, CV_32F, kx);
  cv::filter2D(src, gy, CV_32F, kx.t());
  cv::magnitude(gx, gy, mag);
  const cv::Rect inner(1, 1, src.cols - 2, src.rows - 2);
  EXPECT_LT(cv::norm(dst(inner), mag(inner), cv::NORM_INF), 1e-3);

  // A column-index image has unit gradient everywhere, edges included; a
  // destination of the right kind is written in place.
  cv::Mat ramp(9, 12, CV_32F);
  for (int y = 0; y < ramp.rows; ++y)
    for (int x = 0; x < ramp.cols; ++x) ramp.at<float>(y, x) = static_cast<float>(x);
  cv::Mat out(9, 12, CV_32F, cv::Scalar(-1));
  const uchar* data = out.data;
  vxt_zede::HogExactor::ExactGradientMag(ramp, out, scratch);
  EXPECT_EQ(out.data, data);
  EXPECT_EQ(cv::norm(out, cv::Mat::ones(9, 12, CV_32F), cv::NORM_INF), 0.0);
  // A destination of another type, or of the right type with too few rows
  // or columns, is made anew.
  for (cv::Mat wrong : {cv::Mat(3, 3, CV_8U), cv::Mat(9, 12, CV_8U), cv::Mat(5, 12, CV_32F), cv::Mat(9, 7, CV_32F)}) {
    vxt_zede::HogExactor::ExactGradientMag(ramp, wrong, scratch);
    EXPECT_EQ(wrong.type(), CV_32FC1);
    EXPECT_EQ(wrong.size(), ramp.size());
    EXPECT_EQ(cv::norm(wrong, cv::Mat::ones(9, 12, CV_32F), cv::NORM_INF), 0.0);
  }
}

// The FHOG path on grey pictures is the classic cell scheme: every one of its
// 31 planes against the numpy transcription of that scheme (central
// differences, nearest of 18 orientations, bilinear cell weights, the 8/7
// border gain, four-block normalisation, clipping, signed, unsigned and
// texture channels).
TEST(ZedeHog, FhogPlanesMatchTheNumpyTranscription) {
  struct Case {
    int rows, cols;
    unsigned seed;
    bool flat_top;
  } cases[] = {{32, 40, 3, false}, {37, 53, 5, false}, {48, 44, 9, true}, {12, 16, 11, false}};
  for (const Case& z : cases) {
    SCOPED_TRACE(::testing::Message() << z.rows << " x " << z.cols);
    cv::Mat image(z.rows, z.cols, CV_8UC1);
    cv::RNG rng(z.seed);
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(image, image, cv::Size(3, 3), 0.8);
    image += ZedePattern(z.rows, z.cols, 0.4 * z.seed, true) / 2;
    if (z.flat_top) image(cv::Rect(0, 0, z.cols, z.rows / 2)).setTo(77);
    vxa_test::ScratchDir dir("vxa-zede-fhog");
    ASSERT_FALSE(dir.path().empty());
    std::ofstream(dir.file("image.u8"), std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data), static_cast<std::streamsize>(image.total()));
    std::ostringstream args;
    args << "{\"rows\":" << z.rows << ",\"cols\":" << z.cols << ",\"channels\":1,\"bin\":4,\"clip\":0.2}";
    std::ofstream(dir.file("args.json")) << args.str();
    const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_SOURCE_DIR +
                            "/deps/vxr/vxa/src/trackerv2/library/cf_kit/test/fhog_oracle.py '" + dir.path() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::vector<double> hog;
    {
      std::ifstream f(dir.file("hog.f64"), std::ios::binary | std::ios::ate);
      ASSERT_TRUE(f.good());
      hog.resize(static_cast<size_t>(f.tellg()) / sizeof(double));
      f.seekg(0);
      f.read(reinterpret_cast<char*>(hog.data()), static_cast<std::streamsize>(hog.size() * sizeof(double)));
    }
    vxt_zede::HogExactor extractor;
    extractor.Create(image.size(), vxt_zede::CF_FHOG_31);
    ASSERT_EQ(extractor.GetOutFeatLen(), 31);
    const std::vector<cv::Mat> planes = Extract(extractor, image);
    const size_t cells = static_cast<size_t>(z.rows / 4) * (z.cols / 4);
    ASSERT_EQ(hog.size(), 32 * cells);
    double strongest = 0.0;
    int bad = 0;
    for (size_t k = 0; k < 31; ++k) {
      for (size_t i = 0; i < cells; ++i) {
        const double want = hog[k * cells + i];
        const float got = planes[k].ptr<float>()[i];
        strongest = std::max(strongest, want);
        if (!(std::fabs(got - want) <= 1e-30 + 1e-5 * std::fabs(want))) {
          if (++bad <= 5) ADD_FAILURE() << "plane " << k << ", cell " << i << ": " << got << " against " << want;
        }
      }
    }
    EXPECT_EQ(bad, 0);
    EXPECT_GT(strongest, 0.1);
  }
}

// The cell histogram's forms without spatial interpolation, against numpy:
// linear weights between neighbouring orientations (an even soft_bin, the
// top orientation wrapping to the first), and one pixel per cell, where an
// odd soft_bin keeps the pixels in their own cells and only adds the border
// gain.
TEST(ZedeHog, CellHistogramsWithoutSpatialWeightsMatchNumpy) {
  struct Case {
    int rows, cols, cell, orients, soft_bin;
    bool full;
  } cases[] = {
      {20, 24, 4, 9, 0, true}, {17, 22, 4, 9, 0, false}, {12, 10, 2, 6, 2, true},
      {9, 11, 1, 8, -1, true}, {8, 7, 1, 6, 1, false},   {10, 12, 1, 9, 0, true},
      {14, 16, 4, 8, -2, true},
  };
  // One extractor for all cases: each histogram is made in rows left by
  // the cases before.
  vxt_zede::HogExactor hog;
  for (const Case& z : cases) {
    SCOPED_TRACE(::testing::Message() << z.rows << " x " << z.cols << ", cell " << z.cell << ", soft_bin "
                                      << z.soft_bin);
    vxt_zede::HogExactor::Config c;
    c.width = z.cols;
    c.height = z.rows;
    c.cell_size = z.cell;
    c.num_orients = z.orients;
    c.soft_bin = z.soft_bin;
    c.variant = 0;
    c.out_channels = 4 * z.orients;
    ASSERT_TRUE(hog.Create(c));
    cv::Mat mag(z.rows, z.cols, CV_32F), ori(z.rows, z.cols, CV_32F);
    cv::RNG rng(static_cast<uint64_t>(z.rows * 131 + z.cols));
    rng.fill(mag, cv::RNG::UNIFORM, 0.0, 2.0);
    const double top = z.full ? 2.0 * CV_PI : CV_PI;
    rng.fill(ori, cv::RNG::UNIFORM, 0.0, top);
    ori.at<float>(0, 0) = static_cast<float>(top) * (1.0f - 1e-6f);  // the last orientation, next to the first
    const int cells = hog.cells_x() * hog.cells_y();
    std::vector<float> hist(static_cast<size_t>(z.orients * cells) + 2, 0.0f);
    hog.GradientHist(mag.ptr<float>(), ori.ptr<float>(), hist.data(), z.orients, z.soft_bin, z.full);

    vxa_test::ScratchDir dir("vxa-zede-hist");
    ASSERT_FALSE(dir.path().empty());
    std::ofstream(dir.file("mag.f32"), std::ios::binary)
        .write(reinterpret_cast<const char*>(mag.data), static_cast<std::streamsize>(mag.total() * 4));
    std::ofstream(dir.file("ori.f32"), std::ios::binary)
        .write(reinterpret_cast<const char*>(ori.data), static_cast<std::streamsize>(ori.total() * 4));
    std::ostringstream args;
    args << "{\"rows\":" << z.rows << ",\"cols\":" << z.cols << ",\"cell\":" << z.cell << ",\"orients\":" << z.orients
         << ",\"soft_bin\":" << z.soft_bin << ",\"full\":" << (z.full ? "true" : "false") << "}";
    std::ofstream(dir.file("args.json")) << args.str();
    const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_SOURCE_DIR +
                            "/deps/vxr/vxa/src/trackerv2/library/staple_zede/test/hog_hist_oracle.py '" +
                            dir.path() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream f(dir.file("hist.f64"), std::ios::binary | std::ios::ate);
    ASSERT_TRUE(f.good());
    std::vector<double> want(static_cast<size_t>(f.tellg()) / sizeof(double));
    f.seekg(0);
    f.read(reinterpret_cast<char*>(want.data()), static_cast<std::streamsize>(want.size() * sizeof(double)));
    ASSERT_EQ(want.size(), static_cast<size_t>(z.orients * cells));
    int bad = 0;
    for (size_t i = 0; i < want.size(); ++i) {
      if (!(std::fabs(hist[i] - want[i]) <= 1e-6 + 1e-5 * std::fabs(want[i]))) {
        if (++bad <= 5) ADD_FAILURE() << "entry " << i << ": " << hist[i] << " against " << want[i];
      }
    }
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(hist[want.size()], 0.0f);  // nothing past the last plane
  }
}

// Planes one after another: per pixel the plane with the largest squared
// gradient gives the magnitude and the direction, the earlier plane on
// ties. Central differences from OpenCV's filter on the inner pixels are
// the reference; directions are atan2(Gy, Gx) over the full circle, or
// folded by pi.
TEST(ZedeHog, GradientMagKeepsTheStrongestPlane) {
  const int w = 24, h = 20;
  cv::Mat planes(3 * h, w, CV_32F);
  cv::Mat p0 = planes.rowRange(0, h), p1 = planes.rowRange(h, 2 * h), p2 = planes.rowRange(2 * h, 3 * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Unit gradients of equal energy: along the row, rising in the upper
      // half and falling in the lower, and across rows.
      p0.at<float>(y, x) = static_cast<float>(y < h / 2 ? x : -x);
      p1.at<float>(y, x) = static_cast<float>(y);
    }
  }
  p2.setTo(0);
  cv::Mat noise(h, w / 2, CV_32F);
  cv::randu(noise, 0, 60);
  noise.copyTo(p2.colRange(w / 2, w));
  const cv::Mat kx = (cv::Mat_<float>(1, 3) << -0.5f, 0.0f, 0.5f);
  std::vector<cv::Mat> gx(3), gy(3);
  for (int c = 0; c < 3; ++c) {
    const cv::Mat plane = planes.rowRange(c * h, (c + 1) * h);
    cv::filter2D(plane, gy[c], CV_32F, kx);
    cv::filter2D(plane, gx[c], CV_32F, kx.t());
  }
  vxt_zede::HogExactor::Config cfg;
  cfg.width = w;
  cfg.height = h;
  vxt_zede::HogExactor hog;
  hog.Create(cfg);
  int ties = 0, third = 0;
  for (bool full : {true, false}) {
    cv::Mat mag(h, w, CV_32F), ori(h, w, CV_32F);
    hog.GradientMag(planes.ptr<float>(), mag.ptr<float>(), ori.ptr<float>(), 3, full);
    const double period = full ? 2.0 * CV_PI : CV_PI;
    for (int y = 1; y < h - 1; ++y) {
      for (int x = 1; x < w - 1; ++x) {
        int best = 0;
        double e_best = -1.0;
        for (int c = 0; c < 3; ++c) {
          const double a = gx[c].at<float>(y, x), b = gy[c].at<float>(y, x);
          if (a * a + b * b > e_best) {
            e_best = a * a + b * b;
            best = c;
          }
        }
        const double a = gx[best].at<float>(y, x), b = gy[best].at<float>(y, x);
        if (full && best == 0) ++ties;
        if (full && best == 2) ++third;
        EXPECT_NEAR(mag.at<float>(y, x), std::sqrt(e_best), 2e-3 * std::sqrt(e_best)) << y << "," << x;
        const double want = std::fmod(std::atan2(b, a) + 2.0 * CV_PI, period);
        double d = std::fabs(ori.at<float>(y, x) - want);
        d = std::min(d, period - d);
        EXPECT_LT(d, 0.02) << "full " << full << " at " << y << "," << x << ": " << ori.at<float>(y, x)
                           << " against " << want;
      }
    }
  }
  EXPECT_GT(ties, 100);
  EXPECT_GT(third, 50);
}

// Settings of each feature type: the extraction path, orientations,
// orientation binning, clip and planes reserved; types between and beyond
// the named ones take the settings of the named type below them.
TEST(ZedeHog, SettingsOfEachFeatureType) {
  const struct {
    int type, variant, orients, soft_bin;
    float clip;
    int planes;
  } cases[] = {
      {11, 1, 9, -1, 0.2f, 32}, {12, 1, 9, -1, 0.2f, 32}, {16, 1, 9, -1, 0.2f, 32}, {18, 1, 9, -1, 0.2f, 32},
      {21, 0, 9, -1, 0.2f, 36}, {22, 0, 8, -1, 0.2f, 32}, {25, 0, 8, -1, 0.2f, 32}, {26, 0, 8, -2, 0.25f, 32},
      {28, 0, 8, -2, 0.25f, 32}, {31, 2, 8, -2, 0.25f, 8}, {32, 3, 8, -2, 0.25f, 8}, {40, 3, 8, -2, 0.25f, 8},
  };
  for (const auto& c : cases) {
    vxt_zede::HogExactor hog;
    ASSERT_TRUE(hog.Create(cv::Size(20, 12), static_cast<vxt_zede::CfFeatureType>(c.type)));
    const vxt_zede::HogExactor::Config& got = hog.config();
    SCOPED_TRACE(::testing::Message() << "type " << c.type);
    EXPECT_EQ(got.width, 20);
    EXPECT_EQ(got.height, 12);
    EXPECT_EQ(got.cell_size, 4);
    EXPECT_EQ(got.variant, c.variant);
    EXPECT_EQ(got.num_orients, c.orients);
    EXPECT_EQ(got.soft_bin, c.soft_bin);
    EXPECT_EQ(got.clip, c.clip);
    EXPECT_EQ(got.out_channels, c.planes);
    EXPECT_EQ(hog.cells_x(), 5);
    EXPECT_EQ(hog.cells_y(), 3);
  }
}

// Row gradients of a 2 x 2 and a 3 x 3 image: one-sided differences with
// factor 1 at the first and last rows and columns, central ones with 0.5
// between (numpy.gradient's rule).
TEST(ZedeHog, RowGradientsOfTheSmallestImages) {
  const struct {
    int w, h;
    std::vector<float> image, across, along;  // across and along: all rows, one after another
  } cases[] = {
      {2, 2, {1, 4, 9, 16}, {8, 12, 8, 12}, {3, 3, 7, 7}},
      {3, 3, {0, 1, 4, 9, 16, 25, 36, 49, 64}, {9, 15, 21, 18, 24, 30, 27, 33, 39}, {1, 2, 3, 7, 8, 9, 13, 14, 15}},
  };
  for (const auto& c : cases) {
    std::vector<float> image = c.image;
    for (int y = 0; y < c.h; ++y) {
      std::vector<float> across(static_cast<size_t>(c.w), NAN), along(static_cast<size_t>(c.w), NAN);
      vxt_zede::RowGradient(image.data(), across.data(), along.data(), c.w, c.h, y);
      for (int x = 0; x < c.w; ++x) {
        const size_t i = static_cast<size_t>(y * c.w + x);
        EXPECT_EQ(across[static_cast<size_t>(x)], c.across[i]) << c.w << " x " << c.h << " at " << y << "," << x;
        EXPECT_EQ(along[static_cast<size_t>(x)], c.along[i]) << c.w << " x " << c.h << " at " << y << "," << x;
      }
    }
  }
}

}  // namespace
