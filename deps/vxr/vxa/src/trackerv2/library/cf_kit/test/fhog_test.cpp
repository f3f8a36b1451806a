// HOG features on images whose gradient direction is known by construction:
// gratings and ramps at set angles, edges, flat images, and the cell grid.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "test_text_file.h"
#include "scratch_dir.h"
#include "trackerv2/library/cf_kit/fhog.h"

namespace {

// An image whose intensity varies along the direction at `angle` from the
// downward (row) axis towards the rightward (column) axis: an 8-bit grating,
// or a float ramp rising along that direction.
cv::Mat Pattern(int rows, int cols, double angle, bool grating) {
  cv::Mat image(rows, cols, grating ? CV_8UC3 : CV_32FC3);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      const double t = r * std::cos(angle) + c * std::sin(angle);
      if (grating) {
        const double v = 128.0 + 100.0 * std::sin(2.0 * M_PI * t / 9.0);
        image.at<cv::Vec3b>(r, c) = cv::Vec3b::all(cv::saturate_cast<uchar>(v));
      } else {
        image.at<cv::Vec3f>(r, c) = cv::Vec3f::all(static_cast<float>(128.0 + 1.5 * t));
      }
    }
  }
  return image;
}

// The strongest of `count` planes from `first`, summed over the inner cells.
int StrongestPlane(const std::vector<cv::Mat>& planes, int first, int count) {
  int best = -1;
  double best_sum = -1.0;
  for (int k = 0; k < count; ++k) {
    const cv::Mat& p = planes[static_cast<size_t>(first + k)];
    const double s = cv::sum(p(cv::Rect(1, 1, p.cols - 2, p.rows - 2)))[0];
    if (s > best_sum) {
      best_sum = s;
      best = k;
    }
  }
  return best;
}

TEST(Fhog, GratingsLandInTheirContrastInsensitiveBin) {
  for (int k = 0; k < 9; ++k) {
    const double angle = k * M_PI / 9.0;
    std::vector<cv::Mat> planes;
    vxt::GetHogFeatureSlices(planes, Pattern(64, 64, angle, true), 4, 9, 0, 0.2f);
    ASSERT_EQ(planes.size(), 32u);
    EXPECT_EQ(StrongestPlane(planes, 18, 9), k) << "grating at " << k * 20 << " degrees";
  }
}

TEST(Fhog, RampsLandInTheirContrastSensitiveBin) {
  for (int k = 0; k < 18; ++k) {
    const double angle = k * M_PI / 9.0;
    std::vector<cv::Mat> planes;
    vxt::GetHogFeatureSlices(planes, Pattern(64, 64, angle, false), 4, 9, 18, 0.2f);
    ASSERT_EQ(planes.size(), 18u);
    EXPECT_EQ(StrongestPlane(planes, 0, 18), k) << "ramp at " << k * 20 << " degrees";
  }
}

TEST(Fhog, GradientOrientationOfEdgesAndFlatPixels) {
  // A step to the right: gradient along +y (pi / 2); a step down the
  // columns reversed gives 3 pi / 2; a flat image gives pi / 2, magnitude ~0.
  const int h = 8;
  const int w = 6;
  std::vector<float> right(h * w), left(h * w), flat(h * w, 7.0f);
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < h; ++y) {
      right[x * h + y] = y < 4 ? 0.0f : 10.0f;
      left[x * h + y] = y < 4 ? 10.0f : 0.0f;
    }
  std::vector<float> M(h * w), O(h * w);
  vxt::gradMag(right.data(), M.data(), O.data(), h, w, 1, true);
  EXPECT_NEAR(O[2 * h + 4], M_PI / 2, 1e-4);
  EXPECT_NEAR(M[2 * h + 4], 5.0f, 1e-3);
  vxt::gradMag(left.data(), M.data(), O.data(), h, w, 1, true);
  EXPECT_NEAR(O[2 * h + 4], 3 * M_PI / 2, 1e-4);
  vxt::gradMag(flat.data(), M.data(), O.data(), h, w, 1, true);
  for (int i = 0; i < h * w; ++i) {
    EXPECT_NEAR(O[i], M_PI / 2, 1e-4);
    EXPECT_LT(M[i], 1e-9f);
  }
}

TEST(Fhog, TiesBetweenChannelsKeepTheLastImageChannel) {
  // Blue rises to the right, red rises downwards with the same slope: the
  // features follow red (orientation 0, sensitive bin 0), not blue (bin 4.5).
  cv::Mat image(32, 32, CV_8UC3);
  for (int r = 0; r < 32; ++r)
    for (int c = 0; c < 32; ++c) image.at<cv::Vec3b>(r, c) = cv::Vec3b(60 + 3 * c, 100, 60 + 3 * r);
  std::vector<cv::Mat> planes;
  vxt::GetHogFeatureSlices(planes, image, 4, 9, 18, 0.2f);
  EXPECT_EQ(StrongestPlane(planes, 0, 18), 0);
}

// A plane narrower or shorter than one cell has no cells: the histogram
// call adds nothing and scales nothing, not even the memory beside it.
TEST(Fhog, HistogramsOfAGridWithoutCellsTouchNothing) {
  for (const auto& [h, w] : {std::pair<int, int>(3, 16), {16, 3}}) {
    SCOPED_TRACE(::testing::Message() << h << " x " << w);
    std::vector<float> M(static_cast<size_t>(h) * w, 1.0f), O(static_cast<size_t>(h) * w, 0.5f);
    std::vector<float> H(2, 7.0f);
    vxt::gradHist(M.data(), O.data(), H.data() + 1, h, w, 4, 18, -1, true);
    EXPECT_EQ(H[0], 7.0f);
    EXPECT_EQ(H[1], 7.0f);
  }
}

TEST(Fhog, CellGridAndMatrixViews) {
  const cv::Mat image = Pattern(64, 48, 0.3, true);
  int rows = 0, cols = 0, channels = 0;
  float* H = vxt::GetHogFeature(image, 4, 9, 0.2f, rows, cols, channels);
  EXPECT_EQ(rows, 16);
  EXPECT_EQ(cols, 12);
  EXPECT_EQ(channels, 32);
  for (int i = 0; i < rows * cols; ++i) ASSERT_EQ(H[31 * rows * cols + i], 0.0f);
  // Clipped block-normalised values stay within 4 * 0.5 * clip per channel.
  for (int i = 0; i < 27 * rows * cols; ++i) ASSERT_LE(H[i], 0.4f + 1e-6f);

  std::vector<cv::Mat> slices(1);
  vxt::GetHogFeatureSlices(slices, image, 4, 9, 27, 0.2f);
  ASSERT_EQ(slices.size(), 28u);
  EXPECT_EQ(slices[1].size(), cv::Size(12, 16));
  EXPECT_EQ(slices[1].at<float>(3, 5), H[0 * rows * cols + 3 * cols + 5]);
  EXPECT_EQ(slices[27].at<float>(15, 11), H[26 * rows * cols + 15 * cols + 11]);

  cv::Mat stack;
  vxt::GetHogFeatureStack(stack, image, 4, 9, 31, 0.2f);
  EXPECT_EQ(stack.size(), cv::Size(192, 1));
  EXPECT_EQ(stack.channels(), 31);
  EXPECT_EQ(stack.ptr<float>()[100], H[100]);
  delete[] H;

  // Two rows and columns past the last whole cell are ignored.
  H = vxt::GetHogFeature(Pattern(66, 50, 0.3, true), 4, 9, 0.2f, rows, cols, channels);
  EXPECT_EQ(rows, 16);
  EXPECT_EQ(cols, 12);
  delete[] H;

  // A flat image has near-zero features.
  H = vxt::GetHogFeature(cv::Mat(32, 32, CV_8UC3, cv::Scalar::all(90)), 4, 9, 0.2f, rows, cols, channels);
  for (int i = 0; i < channels * rows * cols; ++i) ASSERT_LT(std::fabs(H[i]), 1e-3f);
  delete[] H;
}

// Planar test pictures (plane inner length h, outer length w, d channels)
// of random whole values, with flat patches, where every gradient is 0, and
// bands where the second channel is the first one inverted: its gradients
// are as strong, the other way round, and the first channel must win.
std::vector<float> PlanarPicture(int h, int w, int d, int seed) {
  cv::Mat values(1, h * w * d, CV_32S);
  cv::RNG(seed).fill(values, cv::RNG::UNIFORM, 0, 256);
  std::vector<float> I(values.begin<int>(), values.end<int>());
  const size_t n = static_cast<size_t>(h) * w;
  for (int x = 0; x < w; ++x) {
    for (int y = 0; y < h; ++y) {
      const size_t at = static_cast<size_t>(x) * h + y;
      if (x % 9 < 4 && y % 11 < 5) {
        for (int c = 0; c < d; ++c) I[c * n + at] = 90.f;
      } else if (x % 10 >= 5 && d > 1) {
        I[n + at] = 255.f - I[at];
      }
    }
  }
  return I;
}

TEST(Fhog, VectorFormGivesThePortableValues) {
  struct Size {
    int h, w, d;
  } sizes[] = {{1, 1, 1}, {2, 5, 3}, {3, 3, 1}, {9, 2, 3}, {10, 1, 3}, {17, 9, 3}, {37, 40, 1}, {64, 48, 3}};
  for (const Size& z : sizes) {
    SCOPED_TRACE(std::to_string(z.h) + " x " + std::to_string(z.w) + " x " + std::to_string(z.d));
    std::vector<float> I = PlanarPicture(z.h, z.w, z.d, z.h * 100 + z.w);
    const size_t n = static_cast<size_t>(z.h) * z.w;
    for (bool full : {true, false}) {
      std::vector<float> m0(n), o0(n), m1(n), o1(n);
      vxt::gradMag(I.data(), m0.data(), o0.data(), z.h, z.w, z.d, full, false);
      vxt::gradMag(I.data(), m1.data(), o1.data(), z.h, z.w, z.d, full, true);
      for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(m0[i], m1[i]) << "magnitude at " << i;
        ASSERT_EQ(o0[i], o1[i]) << "orientation at " << i;
      }
      // Without orientations only the magnitudes are written.
      std::vector<float> m2(n);
      vxt::gradMag(I.data(), m2.data(), nullptr, z.h, z.w, z.d, full, true);
      ASSERT_EQ(m0, m2);
    }
    // The features from the same gradients, both ways.
    std::vector<float> M(n), O(n);
    vxt::gradMag(I.data(), M.data(), O.data(), z.h, z.w, z.d, true, false);
    for (int bin : {1, 4}) {
      const size_t planes = static_cast<size_t>(3 * 9 + 4) * (z.h / bin) * (z.w / bin);
      std::vector<float> h0(planes), h1(planes);
      vxt::fhog(M.data(), O.data(), h0.data(), z.h, z.w, bin, 9, -1, 0.2f, false);
      vxt::fhog(M.data(), O.data(), h1.data(), z.h, z.w, bin, 9, -1, 0.2f, true);
      for (size_t i = 0; i < planes; ++i) ASSERT_EQ(h0[i], h1[i]) << "bin " << bin << ", feature " << i;
    }
  }
}

TEST(Fhog, GradientsMatchOpenCvCentralDifferences) {
  // Inside the picture the gradient is the central difference along both
  // axes: OpenCV's filter2D with [-0.5, 0, 0.5], then its magnitude and its
  // angle (cv::phase, from +x towards +y) for the strongest channel.
  const int rows = 30, cols = 45, d = 3;
  std::vector<float> I = PlanarPicture(cols, rows, d, 7);
  const size_t n = static_cast<size_t>(rows) * cols;
  std::vector<float> M(n), O(n);
  vxt::gradMag(I.data(), M.data(), O.data(), cols, rows, d, true);
  const cv::Mat along_x = (cv::Mat_<float>(3, 1) << -0.5f, 0.f, 0.5f);
  const cv::Mat along_y = (cv::Mat_<float>(1, 3) << -0.5f, 0.f, 0.5f);
  std::vector<cv::Mat> gx(d), gy(d), m2(d);
  for (int c = 0; c < d; ++c) {
    const cv::Mat plane(rows, cols, CV_32F, I.data() + c * n);
    cv::filter2D(plane, gx[c], CV_32F, along_x, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    cv::filter2D(plane, gy[c], CV_32F, along_y, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    m2[c] = gx[c].mul(gx[c]) + gy[c].mul(gy[c]);
  }
  int flat = 0;
  for (int r = 1; r + 1 < rows; ++r) {
    for (int col = 1; col + 1 < cols; ++col) {
      int best = 0;
      for (int c = 1; c < d; ++c)
        if (m2[c].at<float>(r, col) > m2[best].at<float>(r, col)) best = c;
      const float x = gx[best].at<float>(r, col), y = gy[best].at<float>(r, col);
      const float magnitude = std::sqrt(x * x + y * y);
      const float ours = M[static_cast<size_t>(r) * cols + col];
      if (magnitude == 0.f) {
        ++flat;
        EXPECT_LT(ours, 1e-9f);
        continue;
      }
      EXPECT_NEAR(ours, magnitude, 1e-5f * magnitude) << r << ", " << col;
      cv::Mat angle;
      cv::phase(cv::Mat(1, 1, CV_32F, cv::Scalar(x)), cv::Mat(1, 1, CV_32F, cv::Scalar(y)), angle);
      // The orientation comes from a table of arc cosines in steps of 1e-4,
      // whose step in angle is widest, 0.0142, next to 0 and pi.
      double diff = std::fabs(O[static_cast<size_t>(r) * cols + col] - angle.at<float>(0));
      diff = std::min(diff, 2 * M_PI - diff);
      EXPECT_LT(diff, 0.0142) << r << ", " << col;
    }
  }
  EXPECT_GT(flat, 20) << "the flat patches are in the picture";
}

// Random 8-bit pictures with flat patches (every gradient 0) and bands
// where one channel is another inverted (equal gradients the other way
// round, so the channel order decides), against a numpy transcription of
// the feature steps run on the same picture. With `flat_top` the upper
// half is one grey, so whole blocks of cells see no gradient at all.
cv::Mat OraclePicture(int rows, int cols, int channels, int seed, bool flat_top) {
  cv::Mat image(rows, cols, CV_8UC(channels));
  cv::RNG(seed).fill(image, cv::RNG::UNIFORM, 0, 256);
  for (int r = 0; r < rows; ++r) {
    uchar* p = image.ptr<uchar>(r);
    for (int c = 0; c < cols; ++c) {
      uchar* px = p + c * channels;
      if ((r % 9 < 4 && c % 11 < 5) || (flat_top && r < rows / 2)) {
        for (int k = 0; k < channels; ++k) px[k] = 90;
      } else if (r % 10 >= 5 && channels > 1) {
        px[0] = static_cast<uchar>(255 - px[channels - 1]);
      }
    }
  }
  return image;
}

TEST(Fhog, FeaturesMatchTheNumpyTranscription) {
  struct Case {
    int rows, cols, channels, bin;
    float clip;
    bool flat_top;
  } cases[] = {{64, 48, 3, 4, 0.2f, false}, {66, 50, 3, 4, 0.2f, false}, {23, 30, 1, 2, 0.2f, false},
               {18, 21, 3, 3, 0.1f, false}, {9, 12, 3, 1, 0.2f, false},  {40, 36, 4, 4, 0.35f, false},
               {2, 12, 3, 1, 0.2f, false},  {12, 2, 3, 1, 0.2f, false},  {48, 40, 3, 4, 0.2f, true}};
  for (const Case& z : cases) {
    SCOPED_TRACE(::testing::Message() << z.rows << " x " << z.cols << " x " << z.channels << ", bin " << z.bin
                                      << ", clip " << z.clip);
    const cv::Mat image = OraclePicture(z.rows, z.cols, z.channels, z.rows * 7 + z.cols, z.flat_top);
    vxa_test::ScratchDir dir("vxa-fhog");
    ASSERT_FALSE(dir.path().empty());
    std::ofstream(dir.file("image.u8"), std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data), static_cast<std::streamsize>(image.total() * z.channels));
    std::ostringstream args;
    args << "{\"rows\":" << z.rows << ",\"cols\":" << z.cols << ",\"channels\":" << z.channels
         << ",\"bin\":" << z.bin << ",\"clip\":" << z.clip << "}";
    std::ofstream(dir.file("args.json")) << args.str();
    const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_SOURCE_DIR +
                            "/deps/vxr/vxa/src/trackerv2/library/cf_kit/test/fhog_oracle.py '" + dir.path() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);

    // The gradient of the planar picture the features start from: the
    // image's channels last to first, x down the rows, y along the columns.
    const size_t n = static_cast<size_t>(z.rows) * z.cols;
    std::vector<cv::Mat> split;
    cv::split(image, split);
    std::vector<float> I(n * z.channels);
    for (int c = 0; c < z.channels; ++c) {
      split[static_cast<size_t>(z.channels - 1 - c)].convertTo(cv::Mat(z.rows, z.cols, CV_32F, I.data() + c * n),
                                                               CV_32F);
    }
    std::vector<float> M(n), O(n);
    vxt::gradMag(I.data(), M.data(), O.data(), z.cols, z.rows, z.channels, true);
    const std::vector<double> mag = VxaReadDoublesFile(dir.file("mag.f64"));
    const std::vector<double> ori = VxaReadDoublesFile(dir.file("ori.f64"));
    ASSERT_EQ(mag.size(), n);
    ASSERT_EQ(ori.size(), n);
    for (size_t i = 0; i < n; ++i) {
      ASSERT_NEAR(M[i], mag[i], 1e-6 * std::max(1.0, mag[i])) << "magnitude at row " << i / z.cols << ", column "
                                                              << i % z.cols;
      ASSERT_NEAR(O[i], ori[i], 1e-6) << "orientation at row " << i / z.cols << ", column " << i % z.cols;
    }

    int rows = 0, cols = 0, channels = 0;
    float* H = vxt::GetHogFeature(image, z.bin, 9, z.clip, rows, cols, channels);
    ASSERT_EQ(rows, z.rows / z.bin);
    ASSERT_EQ(cols, z.cols / z.bin);
    ASSERT_EQ(channels, 32);
    const std::vector<double> hog = VxaReadDoublesFile(dir.file("hog.f64"));
    const size_t cells = static_cast<size_t>(rows) * cols;
    ASSERT_EQ(hog.size(), 32 * cells);
    // Relative to each value, however small: in the flat patches the
    // features are about 1e-8, set by the normalisers' epsilon.
    double strongest = 0.0;
    for (size_t i = 0; i < hog.size(); ++i) {
      strongest = std::max(strongest, hog[i]);
      EXPECT_NEAR(H[i], hog[i], 1e-30 + 1e-5 * std::fabs(hog[i]))
          << "plane " << i / cells << ", cell row " << (i % cells) / cols << ", column " << i % cols;
    }
    delete[] H;
    // The picture reaches the clip somewhere, so the clip is seen too.
    EXPECT_GT(strongest, 0.5 * z.clip);
  }
}

}  // namespace
