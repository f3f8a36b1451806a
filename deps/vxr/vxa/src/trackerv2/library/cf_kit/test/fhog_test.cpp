// HOG features on images whose gradient direction is known by construction:
// gratings and ramps at set angles, edges, flat images, and the cell grid.

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/core.hpp>
#include <vector>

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

}  // namespace
