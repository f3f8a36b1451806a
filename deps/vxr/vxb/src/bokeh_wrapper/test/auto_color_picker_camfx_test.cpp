#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bokeh_wrapper/auto_color_picker.h"

// The key-colour picker as a program that links only libcamfx calls it.
namespace {

using vxb::bokeh_blur::AutoColorPicker;
using vxb::bokeh_blur::ColorPickResult;

// A green backdrop with a person-sized block of skin tone in the middle.
struct CamfxPickScene {
  cv::Mat frame;  // 8-bit BGR
  cv::Mat mask;   // 255 on the person
};

CamfxPickScene CamfxScene(const cv::Rect& person) {
  CamfxPickScene s;
  s.frame = cv::Mat(90, 160, CV_8UC3, cv::Scalar(41, 182, 62));
  s.frame(person).setTo(cv::Scalar(110, 150, 215));
  s.mask = cv::Mat::zeros(s.frame.size(), CV_8UC1);
  s.mask(person).setTo(255);
  return s;
}

TEST(AutoColorPickerThroughLibcamfx, PicksTheQuantisedBackdrop) {
  AutoColorPicker picker(30, 0.05f);
  // The backdrop is most of the frame: the full-image pick finds it, its
  // channels with the two low bits cleared, red first.
  const CamfxPickScene wide = CamfxScene(cv::Rect(60, 20, 40, 70));
  const ColorPickResult full = picker.AutoPickBackgroundColorFullImage(wide.frame);
  ASSERT_EQ(full.code, 0) << full.message;
  EXPECT_EQ(full.key_color, cv::Scalar(60, 180, 40, 0));
  EXPECT_EQ(full.picked_color_bgr, cv::Scalar(40, 180, 60, 0));
  EXPECT_EQ(full.extracted_pixels, 90 * 160 / 10);
  EXPECT_EQ(full.candidate_count, 2u);

  // A person covering most of the frame: only the pixels outside the mask
  // are looked at, every one of them.
  const CamfxPickScene close = CamfxScene(cv::Rect(10, 0, 140, 90));
  const ColorPickResult masked = picker.AutoPickBackgroundColorWithMask(close.frame, close.mask);
  ASSERT_EQ(masked.code, 0) << masked.message;
  EXPECT_EQ(masked.key_color, cv::Scalar(60, 180, 40, 0));
  EXPECT_EQ(masked.extracted_pixels, 90 * 160 - cv::countNonZero(close.mask));
  EXPECT_FLOAT_EQ(masked.coverage, 1.0f);

  // Without a segmentor the one-argument pick is refused.
  const ColorPickResult refused = picker.AutoPickBackgroundColorWithMask(close.frame);
  EXPECT_EQ(refused.code, 6);
  EXPECT_EQ(refused.message, "Segmentor not initialized");
}

}  // namespace
