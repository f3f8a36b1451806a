// The panoramic functions and the tuning service as a program that links
// libcamfx alone calls them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "application/model_tuning/auto_editor_model_tuning.h"
#include "application/pano_ae/common/geometry.h"
#include "application/pano_ae/common/iou.h"
#include "application/pano_ae/common/tools.h"
#include "application/pano_ae/common/view_utils.h"

namespace {

TEST(PanoExports, GeometryAndViewsThroughTheLibrary) {
  using Box = cv::Rect_<double>;
  // Centres 5 and 95 on a width of 100 overlap across the seam.
  EXPECT_NEAR(vxa::pano_ae::ComputePanoIou(Box(-5, 0, 20, 10), Box(85, 0, 20, 10), 100, 50, "iou"), 121.f / 341.f,
              1e-6f);
  EXPECT_EQ(vxa::pano_ae::CalBboxPanoDist(Box(-5, 0, 20, 10), Box(85, 0, 20, 10), 100, 50), -1.f);
  EXPECT_EQ(vxa::pano_ae::GetPython3Round(2.5f), 2);
  EXPECT_EQ(vxa::pano_ae::GetBaseName("a/b/c.txt"), "c");
  EXPECT_EQ(vxa::pano_ae::BboxValidator(2000, 1000, 0.2f).Validate(Box(0, 0, 2000, 100)), 6);

  cv::Mat pano(200, 1000, CV_8UC1);
  for (int c = 0; c < 1000; ++c) pano.col(c).setTo(c % 256);
  cv::Mat crop;
  ASSERT_EQ(vxa::pano_ae::LoopCrop(pano, crop, Box(-30, 0, 100, 50)), 0);
  ASSERT_EQ(crop.cols, 100);
  EXPECT_EQ(crop.at<uchar>(0, 0), 970 % 256);
  EXPECT_EQ(crop.at<uchar>(0, 99), 69);

  vxa::pano_ae::BboxProjector projector(1000, 200, 64, 32, 3.0, 0.2);
  const cv::Mat view = projector.Project(cv::Mat(200, 1000, CV_8UC3, cv::Scalar(10, 20, 30)), Box(400, 50, 200, 100),
                                         0.0, 0.0);
  ASSERT_EQ(view.size(), cv::Size(64, 32));
  EXPECT_EQ(view.at<cv::Vec3b>(16, 32), cv::Vec3b(10, 20, 30));
}

TEST(PanoExports, TuningServiceThroughTheLibrary) {
  vxa::ModelTuning& tuning = vxa::ModelTuning::GetInstance();
  EXPECT_FALSE(tuning.IsTuningNow());
  vxa::TuningConfig config;
  config.cache_dir = "/nonexistent-cache-dir";
  EXPECT_TRUE(tuning.NeedTuning(config));
  // Nothing opens: every model fails and the run says so.
  EXPECT_EQ(tuning.StartSynchTuning(config), 27);
  EXPECT_EQ(tuning.StartAsynchTuning(config), 0);
  EXPECT_TRUE(tuning.IsTuningNow());
  // 0 when the cancel came before the first model.
  const int code = tuning.CancelTuning();
  EXPECT_TRUE(code == 0 || code == 27) << code;
  EXPECT_FALSE(tuning.IsTuningNow());
}

}  // namespace
