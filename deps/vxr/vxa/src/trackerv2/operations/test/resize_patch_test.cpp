#include "trackerv2/operations/resize_patch.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>

#include "tracking_oracle.h"
#include "trackerv2/operations/auto_buffer.h"

namespace {

// A 160 x 120 piece of a real photograph (edges, texture and flat parts).
const cv::Mat& Photo() {
  static const cv::Mat photo = [] {
    cv::Mat full = cv::imread("/usr/lib/python3/dist-packages/skimage/data/astronaut.png", cv::IMREAD_COLOR);
    return full.empty() ? cv::Mat() : full(cv::Rect(150, 40, 160, 120)).clone();
  }();
  return photo;
}

cv::Mat Channels(int c) {
  if (c == 3) return Photo();
  cv::Mat grey;
  cv::cvtColor(Photo(), grey, cv::COLOR_BGR2GRAY);
  return grey;
}

cv::Mat RunResizeRoi(const cv::Mat& src, cv::Size out, cv::Rect roi) {
  vxa::AutoIncBuffer buf;
  cv::Mat dst(out, src.type(), cv::Scalar::all(7));
  vxa::ResizeRoi(src, dst, roi, buf);
  return dst;
}

// On the whole image the resampler is OpenCV's 8-bit bilinear resize:
// same coordinate mapping and 11-bit weights. OpenCV's vectorised vertical
// pass rounds in two shifts where this one rounds once, so a sample may
// differ by one level, never more.
TEST(ResizeRoi, WholeImageMatchesOpenCvBilinearWithinOneLevel) {
  ASSERT_FALSE(Photo().empty());
  const cv::Size sizes[] = {{160, 120}, {37, 29}, {255, 200}, {97, 143}, {1, 1}, {320, 7}};
  for (int c : {1, 3}) {
    const cv::Mat src = Channels(c);
    for (const cv::Size& s : sizes) {
      SCOPED_TRACE(::testing::Message() << c << " channels to " << s);
      const cv::Mat ours = RunResizeRoi(src, s, cv::Rect(0, 0, src.cols, src.rows));
      cv::Mat ref;
      cv::resize(src, ref, s, 0, 0, cv::INTER_LINEAR);
      EXPECT_LE(cv::norm(ours, ref, cv::NORM_INF), 1.0);
    }
  }
  const cv::Mat same = RunResizeRoi(Photo(), Photo().size(), cv::Rect(0, 0, 160, 120));
  EXPECT_EQ(cv::norm(same, Photo(), cv::NORM_INF), 0.0);
}

// A region reaching out of the image samples the pixels around it and
// replicates the image's edges: scipy's bilinear map_coordinates with
// 'nearest' extension at the same sample positions is the reference, within
// one level for the weights' 11-bit rounding.
TEST(ResizeRoi, RegionsInsideAndOutsideMatchScipyBilinear) {
  ASSERT_FALSE(Photo().empty());
  const cv::Mat src = Photo();
  struct Case {
    cv::Rect roi;
    cv::Size out;
  } cases[] = {
      {{-20, 10, 60, 50}, {45, 40}},   // left of the image
      {{100, 90, 70, 60}, {64, 64}},   // past the right and the bottom
      {{30, 20, 50, 35}, {111, 77}},   // inside, enlarged
      {{-300, -300, 40, 40}, {8, 8}},  // all outside: the corner pixel
      {{5, 7, 150, 100}, {23, 19}},    // inside, reduced
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.roi);
    const cv::Mat ours = RunResizeRoi(src, c.out, c.roi);
    std::vector<double> xs, ys;
    for (int dx = 0; dx < c.out.width; ++dx) {
      xs.push_back((dx + 0.5) * c.roi.width / c.out.width - 0.5 + c.roi.x);
    }
    for (int dy = 0; dy < c.out.height; ++dy) {
      ys.push_back((dy + 0.5) * c.roi.height / c.out.height - 0.5 + c.roi.y);
    }
    trackoracle::OracleDir dir;
    dir.Write("src.u8", std::vector<uint8_t>(src.datastart, src.dataend));
    dir.Write("xs.f64", xs);
    dir.Write("ys.f64", ys);
    std::ostringstream args;
    args << "{\"mode\":\"bilinear\",\"rows\":" << src.rows << ",\"cols\":" << src.cols << ",\"channels\":3}";
    ASSERT_TRUE(dir.Run(args.str()));
    const std::vector<double> ref = dir.ReadDoubles("out.f64");
    ASSERT_EQ(ref.size(), ours.total() * 3);
    double worst = 0;
    for (size_t i = 0; i < ref.size(); ++i) worst = std::max(worst, std::fabs(ours.data[i] - ref[i]));
    EXPECT_LE(worst, 1.0);
  }
}

TEST(ResizeRoi, SmallFixedCases) {
  uint8_t src[2] = {10, 20};
  uint8_t dst[4] = {0, 0, 0, 0};
  vxa::AutoIncBuffer buf;
  vxa::ResizeRoiNe10(dst, 4, 1, src, 2, 1, 1, 2, cv::Rect(0, 0, 2, 1), buf);
  EXPECT_EQ(std::vector<int>(dst, dst + 4), (std::vector<int>{10, 13, 18, 20}));
  uint8_t untouched[2] = {1, 2};
  vxa::ResizeRoiNe10(untouched, 0, 1, src, 2, 1, 1, 2, cv::Rect(0, 0, 2, 1), buf);
  EXPECT_EQ(untouched[0], 1);
}

// The resampler reads packed 8-bit rows and writes packed rows of the source's
// type: anything else is refused before a byte is written.
TEST(ResizeRoi, RefusesImagesThatAreNotPacked8BitRowsOfOneType) {
  ASSERT_FALSE(Photo().empty());
  cv::Mat wide_src(40, 60, CV_8UC3, cv::Scalar::all(9)), wide_dst(40, 60, CV_8UC3, cv::Scalar::all(7));
  const struct {
    const char* name;
    cv::Mat src, dst;
  } cases[] = {
      {"16-bit images", cv::Mat(12, 16, CV_16UC1, cv::Scalar(300)), cv::Mat(6, 8, CV_16UC1, cv::Scalar(7))},
      {"a destination of another type", Photo(), cv::Mat(6, 8, CV_8UC1, cv::Scalar(7))},
      {"a source that is a view of a wider image", wide_src(cv::Rect(0, 0, 30, 20)), cv::Mat(6, 8, CV_8UC3, cv::Scalar::all(7))},
      {"a destination that is a view of a wider image", Photo(), wide_dst(cv::Rect(0, 0, 30, 20))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat dst = c.dst;
    const cv::Mat before = dst.clone();
    vxa::AutoIncBuffer buf;
    EXPECT_THROW(vxa::ResizeRoi(c.src, dst, cv::Rect(0, 0, c.src.cols, c.src.rows), buf), cv::Exception);
    EXPECT_EQ(cv::norm(dst, before, cv::NORM_INF), 0.0);
  }
  EXPECT_EQ(cv::countNonZero(wide_dst.reshape(1) != 7), 0);
}

// cv::getRectSubPix cuts a window around a centre with replicated borders:
// at a whole-pixel offset and no scaling it is the exact reference.
TEST(SamplePatch, WindowsMatchOpenCvSubPixelCrops) {
  ASSERT_FALSE(Photo().empty());
  const cv::Mat src = Photo();
  vxa::AutoIncBuffer buf;
  cv::Mat at(20, 20, CV_8UC3);
  vxa::SamplePatchAt(src, cv::Point2f(50, 50), cv::Size(20, 20), at, buf);
  cv::Mat ref;
  cv::getRectSubPix(src, cv::Size(20, 20), cv::Point2f(41 + 9.5f, 41 + 9.5f), ref);
  EXPECT_EQ(cv::norm(at, ref, cv::NORM_INF), 0.0);

  vxa::SamplePatchAt(src, cv::Point2f(-100, -100), cv::Size(20, 20), at, buf);
  EXPECT_EQ(cv::norm(at, cv::Mat(20, 20, CV_8UC3, cv::Scalar(src.at<cv::Vec3b>(0, 0))), cv::NORM_INF), 0.0);

  // Windows far outside keep their last column and row in the picture, so
  // both samplers see the nearest corner pixel only.
  const cv::Point far_corners[][2] = {{{-100, -100}, {0, 0}}, {{10000, 10000}, {src.cols - 1, src.rows - 1}},
                                      {{10000, -100}, {src.cols - 1, 0}}};
  for (const auto& fc : far_corners) {
    const cv::Mat corner(20, 20, CV_8UC3, cv::Scalar(src.at<cv::Vec3b>(fc[1])));
    cv::Mat patch;
    vxa::SamplePatch(src, cv::Point2f(fc[0]), cv::Size(20, 20), cv::Size(20, 20), patch);
    EXPECT_EQ(cv::norm(patch, corner, cv::NORM_INF), 0.0) << fc[0];
    vxa::SamplePatchAt(src, cv::Point2f(fc[0]), cv::Size(20, 20), at, buf);
    EXPECT_EQ(cv::norm(at, corner, cv::NORM_INF), 0.0) << fc[0];
  }

  struct Case {
    cv::Point2f centre;
    cv::Size patch, model, window;
    cv::Point tl;
  } cases[] = {
      {{150.f, 60.f}, {40, 30}, {40, 30}, {40, 30}, {131, 46}},  // half outside the right edge
      {{5.f, 110.f}, {24, 24}, {32, 32}, {24, 24}, {-5, 99}},    // bottom-left corner, enlarged
      {{80.f, 60.f}, {1, 1}, {2, 2}, {2, 2}, {80, 60}},          // 1 x 1 is sampled as 2 x 2
      {{60.f, 40.f}, {50, 44}, {17, 13}, {50, 44}, {36, 19}},    // reduced
      {{70.f, 50.f}, {20, 16}, {45, 37}, {20, 16}, {61, 43}},    // inside, enlarged
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.centre);
    cv::Mat ours;
    vxa::SamplePatch(src, c.centre, c.patch, c.model, ours);
    cv::Mat crop, expect;
    cv::getRectSubPix(src, c.window,
                      cv::Point2f(c.tl.x + (c.window.width - 1) * 0.5f, c.tl.y + (c.window.height - 1) * 0.5f), crop);
    cv::resize(crop, expect, c.model, 0, 0, cv::INTER_LINEAR);
    ASSERT_EQ(ours.size(), c.model);
    EXPECT_EQ(cv::norm(ours, expect, cv::NORM_INF), 0.0);
  }
  // The outside half of the first window holds copies of the last column.
  cv::Mat edge;
  vxa::SamplePatch(src, cv::Point2f(150.f, 60.f), cv::Size(40, 30), cv::Size(40, 30), edge);
  for (int x = src.cols - 131; x < 40; ++x) {
    EXPECT_EQ(cv::norm(edge.col(x), src(cv::Rect(src.cols - 1, 46, 1, 30)), cv::NORM_INF), 0.0) << x;
  }
}

TEST(ResizePatch, ModeChoosesTheInterpolation) {
  ASSERT_FALSE(Photo().empty());
  const cv::Mat src = Photo()(cv::Rect(0, 0, 100, 80)).clone();
  struct Case {
    vxa::PatchResizeMode mode;
    cv::Size size;
    int interpolation;
  } cases[] = {
      {vxa::kPatchResizeAuto, {100, 50}, cv::INTER_AREA},   {vxa::kPatchResizeAuto, {101, 50}, cv::INTER_LINEAR},
      {vxa::kPatchResizeAuto, {60, 37}, cv::INTER_AREA},    {vxa::kPatchResizeLinear, {60, 37}, cv::INTER_LINEAR},
      {vxa::kPatchResizeArea, {60, 37}, cv::INTER_AREA},    {vxa::kPatchResizeAuto, {150, 40}, cv::INTER_LINEAR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.mode << " " << c.size);
    cv::Mat ours, expect, other;
    vxa::ResizePatch(src, ours, c.size, c.mode);
    cv::resize(src, expect, c.size, 0, 0, c.interpolation);
    cv::resize(src, other, c.size, 0, 0, c.interpolation == cv::INTER_AREA ? cv::INTER_LINEAR : cv::INTER_AREA);
    EXPECT_EQ(cv::norm(ours, expect, cv::NORM_INF), 0.0);
    EXPECT_GT(cv::norm(ours, other, cv::NORM_INF), 0.0);  // the case tells the two apart
  }
}

TEST(PatchStatistics, MatchOpenCvAndWhitenToUnitDeviation) {
  cv::Mat m(37, 23, CV_32FC1);
  cv::randu(m, -5, 9);
  float mean = 0, dev = 0;
  vxa::MeanStdDev32FC1(m, &mean, &dev);
  cv::Scalar cv_mean, cv_dev;
  cv::meanStdDev(m, cv_mean, cv_dev);
  EXPECT_NEAR(mean, cv_mean[0], 1e-4);
  EXPECT_NEAR(dev, cv_dev[0], 1e-4);
  float mean_only = 0;
  vxa::MeanStdDev32FC1(m, &mean_only, nullptr);
  EXPECT_EQ(mean_only, mean);

  vxa::Whiten32FC1(m);
  cv::meanStdDev(m, cv_mean, cv_dev);
  EXPECT_NEAR(cv_mean[0], 0.0, 1e-5);
  EXPECT_NEAR(cv_dev[0], 1.0, 1e-5);

  cv::Mat four = (cv::Mat_<float>(1, 4) << 1, 2, 3, 4);
  vxa::MeanStdDev32FC1(four, &mean, &dev);
  EXPECT_FLOAT_EQ(mean, 2.5f);
  EXPECT_NEAR(dev, std::sqrt(1.25), 1e-6);
  vxa::Whiten32FC1(four);
  const float expect[] = {-1.3416408f, -0.4472136f, 0.4472136f, 1.3416408f};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(four.at<float>(0, i), expect[i], 1e-6);

  // Values either side of 2^23: their deviations from the mean are exact in
  // single precision, their sums with it are not; the deviation is 1
  // (numpy's population deviation) only when the deviations are squared.
  cv::Mat near_2_23 = (cv::Mat_<float>(1, 2) << 8388607.0f, 8388609.0f);
  vxa::MeanStdDev32FC1(near_2_23, &mean, &dev);
  EXPECT_EQ(mean, 8388608.0f);
  EXPECT_EQ(dev, 1.0f);
  vxa::Whiten32FC1(near_2_23);
  EXPECT_EQ(near_2_23.at<float>(0, 0), -1.0f);
  EXPECT_EQ(near_2_23.at<float>(0, 1), 1.0f);

  cv::Mat flat(2, 2, CV_32FC1, cv::Scalar(3));
  vxa::Whiten32FC1(flat);  // no floor on the deviation
  EXPECT_FALSE(std::isfinite(flat.at<float>(0, 0)));
  cv::Mat empty(0, 0, CV_32FC1);
  vxa::MeanStdDev32FC1(empty, &mean, &dev);
  EXPECT_TRUE(std::isnan(mean));
}

}  // namespace
