// The three estimators of the Staple tracker on images whose answer is known
// by construction: a known zoom for the scale filter, a coloured target
// moved to a known place for the colour model, an unmoved patch for the
// translation filter.

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "trackerv2/library/staple/colour_estimator.h"
#include "trackerv2/library/staple/scale_estimator.h"
#include "trackerv2/library/staple/staple_tracker.h"
#include "trackerv2/library/staple/translation_estimator.h"

namespace {

cv::Mat Photo(const cv::Size& size) {
  cv::Mat image = cv::imread("/usr/lib/python3/dist-packages/skimage/data/astronaut.png");
  if (image.empty()) {
    image = cv::Mat(512, 512, CV_8UC3);
    cv::randu(image, 0, 255);
    cv::GaussianBlur(image, image, cv::Size(9, 9), 3.0);
  }
  cv::resize(image, image, size);
  return image;
}

cv::Mat ZoomAbout(const cv::Mat& image, const cv::Point2f& centre, double zoom) {
  cv::Mat out;
  cv::warpAffine(image, out, cv::getRotationMatrix2D(centre, 0.0, zoom), image.size(), cv::INTER_LINEAR,
                 cv::BORDER_REFLECT);
  return out;
}

TEST(ScaleEstimator, FollowsAKnownZoom) {
  const cv::Mat image = Photo(cv::Size(640, 480));
  const cv::Point2f centre(300, 220);
  const cv::Size target(100, 80);
  for (double zoom : {0.94, 1.0, 1.07}) {
    vxt::ScaleEstimator s{vxt::ScaleCfg()};
    ASSERT_EQ(s.Initialize(target, cv::Size(102, 82), cv::Size(190, 170), image), 0);
    s.Update(image, centre, true);
    const cv::Size found = s.Estimate(ZoomAbout(image, centre, zoom), centre);
    EXPECT_NEAR(found.width, target.width * zoom, 2.5) << "zoom " << zoom;
    EXPECT_NEAR(found.height, target.height * zoom, 2.5) << "zoom " << zoom;
  }
}

TEST(ScaleEstimator, ModelSizeAndScaleBounds) {
  const cv::Mat image(480, 640, CV_8UC3, cv::Scalar::all(0));
  struct Case {
    cv::Size norm_target, model;
    int code;
  } cases[] = {{{75, 75}, {22, 22}, 0}, {{102, 51}, {32, 16}, 0}, {{20, 20}, {20, 20}, 0}, {{3, 40}, {3, 40}, 34}};
  for (const Case& c : cases) {
    vxt::ScaleEstimator s{vxt::ScaleCfg()};
    EXPECT_EQ(s.Initialize(cv::Size(100, 50), c.norm_target, cv::Size(174, 124), image), c.code);
    EXPECT_EQ(s.model_size(), c.model);
  }
  vxt::ScaleEstimator s{vxt::ScaleCfg()};
  ASSERT_EQ(s.Initialize(cv::Size(100, 50), cv::Size(102, 51), cv::Size(174, 124), image), 0);
  EXPECT_NEAR(s.min_scale(), std::pow(1.02, -162), 1e-6);
  EXPECT_NEAR(s.max_scale(), std::pow(1.02, 93), 1e-4);
}

TEST(ColourEstimator, LikelihoodPeaksWhereTheTargetColourMoved) {
  vxt::ColourEstimator c{vxt::ColourCfg()};
  ASSERT_EQ(c.Initialize(cv::Size(40, 40), cv::Size(80, 80), cv::Size(80, 80)), 0);
  EXPECT_EQ(c.fg_size(), cv::Size(32, 32));
  cv::Mat patch(80, 80, CV_8UC3, cv::Scalar(200, 60, 20));
  patch(cv::Rect(20, 20, 40, 40)).setTo(cv::Scalar(20, 40, 220));
  c.Update(patch, true);
  // Search patch: the red square 7 right and 5 down of centre.
  cv::Mat search(119, 119, CV_8UC3, cv::Scalar(200, 60, 20));
  search(cv::Rect(39 + 7, 39 + 5, 40, 40)).setTo(cv::Scalar(20, 40, 220));
  const cv::Mat response = c.Track(search, cv::Size(40, 40));
  ASSERT_EQ(response.size(), cv::Size(80, 80));
  cv::Point best;
  double peak = 0;
  cv::minMaxLoc(response, nullptr, &peak, nullptr, &best);
  EXPECT_EQ(best, cv::Point(39 + 7, 39 + 5));
  EXPECT_NEAR(peak, 1.0, 1e-6);
  // A colour seen in neither histogram has probability 0.
  cv::Mat map;
  c.GetColourMap(cv::Mat(2, 2, CV_8UC3, cv::Scalar(0, 255, 0)), map);
  EXPECT_EQ(cv::countNonZero(map), 0);

  vxt::ColourEstimator wide{vxt::ColourCfg()};
  EXPECT_EQ(wide.Initialize(cv::Size(100, 50), cv::Size(174, 124), cv::Size(178, 127)), 0);
  EXPECT_EQ(wide.fg_size(), cv::Size(86, 36));
  EXPECT_EQ(wide.Initialize(cv::Size(6, 200), cv::Size(110, 304), cv::Size(80, 220)), 34);
}

TEST(TranslationEstimator, UnmovedPatchPeaksAtTheCentre) {
  const cv::Mat patch = Photo(cv::Size(150, 150));
  for (bool per_channel : {false, true}) {
    vxt::TranslationCfg cfg;
    cfg.per_channel_denominator = per_channel;
    vxt::TranslationEstimator t(cfg);
    ASSERT_EQ(t.Initialize(cv::Size(150, 150), &vxt::StapleTrackerv2::GetTargetSizeFromBg), 0);
    t.Update(patch, true);
    const cv::Mat response = t.Track(patch);
    ASSERT_EQ(response.size(), cv::Size(75, 75));
    cv::Point best;
    cv::minMaxLoc(response, nullptr, nullptr, nullptr, &best);
    EXPECT_EQ(best, cv::Point(37, 37)) << "per channel " << per_channel;
  }
}

}  // namespace
