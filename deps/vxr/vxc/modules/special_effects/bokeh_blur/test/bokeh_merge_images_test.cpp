/*
 * Checks vxc::MergeImages, which interleaves the channels of two images into one. Accepted inputs
 * are compared pixel by pixel with cv::merge, over matrices filled from fixed seeds so that runs
 * repeat. Refused inputs must give an empty matrix and a log line naming the broken condition.
 */
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "bokeh_blur/merge_images.h"
#include "bokeh_test_util.h"

namespace {

cv::Mat BokehRandomMat(int rows, int cols, int type, int seed) {
  cv::Mat m(rows, cols, type);
  cv::RNG rng(seed);
  // The upper bound is exclusive for integer types, so 8-bit and 16-bit elements lie in 0 to 249.
  rng.fill(m, cv::RNG::UNIFORM, 0, 250);
  return m;
}

// Interleaving agrees with OpenCV's own merge of the channels.
TEST(BokehMergeImagesTest, MatchesOpenCvMerge) {
  struct Case {
    int type_a, type_b;
  } cases[] = {
      {CV_8UC1, CV_8UC1}, {CV_8UC1, CV_8UC3}, {CV_8UC2, CV_8UC2}, {CV_16UC1, CV_16UC1}, {CV_32FC1, CV_32FC2},
  };
  for (const Case& c : cases) {
    const cv::Mat a = BokehRandomMat(37, 29, c.type_a, 1);
    // A different seed from a's, so channels merged in the wrong order would show up as a
    // difference.
    const cv::Mat b = BokehRandomMat(37, 29, c.type_b, 2);
    const cv::Mat merged = vxc::MergeImages(a, b);
    cv::Mat expected;
    cv::merge(std::vector<cv::Mat>{a, b}, expected);
    // Must come before the norm, which throws on matrices of different types. CV_8UC1 with
    // CV_8UC3, for example, has to give CV_8UC4.
    ASSERT_EQ(expected.type(), merged.type()) << c.type_a << " " << c.type_b;
    EXPECT_EQ(0, cv::norm(expected, merged, cv::NORM_INF)) << c.type_a << " " << c.type_b;
  }
}

// Views into a larger image (row step wider than the row) are read through
// their own step, as the I420 plane views of the blur are.
TEST(BokehMergeImagesTest, ReadsNonContinuousViews) {
  const cv::Mat big = BokehRandomMat(40, 64, CV_8UC1, 3);
  const cv::Mat a = big(cv::Rect(3, 2, 20, 30));
  const cv::Mat b = big(cv::Rect(31, 5, 20, 30));
  // Guards the test's premise: rows of 20 bytes lie 64 bytes apart.
  ASSERT_FALSE(a.isContinuous());
  cv::Mat expected;
  cv::merge(std::vector<cv::Mat>{a, b}, expected);
  EXPECT_EQ(0, cv::norm(expected, vxc::MergeImages(a, b), cv::NORM_INF));
}

// Each case breaks one condition only, the last with 2 + 3 = 5 channels. Pixels are left unset, as
// only size and type matter here.
TEST(BokehMergeImagesTest, RefusesWhatDoesNotFit) {
  struct Case {
    cv::Mat a, b;
    const char* log;
  } cases[] = {
      {cv::Mat(360, 640, CV_8UC1), cv::Mat(361, 640, CV_8UC1), "vxc: MergeImages: a.size() != b.size()"},
      {cv::Mat(360, 640, CV_8UC1), cv::Mat(360, 640, CV_16UC1), "vxc: MergeImages: a.depth() != b.depth()"},
      {cv::Mat(360, 640, CV_8UC2), cv::Mat(360, 640, CV_8UC3), "vxc: MergeImages: channel_sum > 4"},
  };
  for (const Case& c : cases) {
    bokeh_test::LogCapture log;
    EXPECT_TRUE(vxc::MergeImages(c.a, c.b).empty()) << c.log;
    EXPECT_TRUE(log.Contains(c.log)) << log.Text();
  }
}

TEST(BokehMergeImagesTest, ZeroRowsGiveAnEmptyResultOfTheMergedType) {
  const cv::Mat merged = vxc::MergeImages(cv::Mat(0, 5, CV_8UC1), cv::Mat(0, 5, CV_8UC1));
  EXPECT_EQ(0, merged.rows);
  // The type tells this result from a default cv::Mat, which also has zero rows but is CV_8UC1.
  EXPECT_EQ(CV_8UC2, merged.type());
}

}  // namespace
