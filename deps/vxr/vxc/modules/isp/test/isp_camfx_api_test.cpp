// A program that links libcamfx only: the toolkit and the smoother through
// the library's exports.

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "isp/color/color.h"
#include "isp/color/repair.h"
#include "isp/common/common.h"
#include "isp/common/isp_types.h"
#include "isp/curve/curve.h"
#include "isp/curve/lut3d.h"
#include "isp/neural_lut_smooth/neural_lut_smooth.h"
#include "isp/white_balance/white_balance.h"

namespace {

TEST(IspCamfxApi, ToolkitCallsThroughTheLibrary) {
  EXPECT_EQ(0x16161616u, vxc::isp::FilterCodeFromRawType(crv::RAW_BGGR));
  uint32_t code = 0;
  EXPECT_EQ(vxc::kOk, vxc::isp::GetFilterFromRawType(crv::RAW_GBRG, &code).code_);
  vxc::DngImageParams a, b;
  // Nothing sets a black level, so the range is white less zero, 1023. Reading it from b rather
  // than a also runs the assignment operator through the library.
  a.white_level = 1023;
  b = a;
  EXPECT_FLOAT_EQ(1023.f, vxc::isp::GetRawRange(b));

  // Both sides are even, as the split requires, and 24 equal samples of 7 make the curve and
  // histogram results below easy to work out by hand.
  cv::Mat raw(4, 6, CV_16UC1, cv::Scalar(7));
  std::vector<cv::Mat> planes;
  ASSERT_EQ(vxc::kOk, vxc::isp::Split4<unsigned short>(raw, planes).code_);
  cv::Mat back;
  ASSERT_EQ(vxc::kOk, vxc::isp::Merge4<unsigned short>(planes, back).code_);
  EXPECT_EQ(0, cv::norm(raw, back, cv::NORM_INF));

  vxc::LUT<unsigned char> gamma;
  vxc::isp::MakeGammaCurveSRGB(65535, gamma, true);
  cv::Mat gray;
  // Each sample is 7, so each output byte should be entry 7 of the table, and looking at one pixel
  // is enough.
  ASSERT_EQ(vxc::kOk, vxc::isp::UseCurve(raw, gray, CV_8UC1, gamma).code_);
  EXPECT_EQ(gamma[7], gray.at<uchar>(1, 1));
  vxc::LUT<unsigned int> hist;
  ASSERT_EQ(vxc::kOk,
            vxc::isp::MakeHistogram<unsigned short>(raw, hist, 255.f, 1.f, 1, cv::Mat(), {0, 0}, 0, 0).code_);
  // All 4 x 6 = 24 samples land in bin 7.
  EXPECT_EQ(24u, hist[7]);
  EXPECT_EQ(1000, hist.DrawCurve().rows);

  EXPECT_NEAR(6504.f, vxc::isp::color::CIExyToTemperature(0.31271f, 0.32902f), 5.f);
  // A default profile carries no matrix, so the identity is expected here.
  EXPECT_TRUE(vxc::isp::IsIdentity(vxc::isp::ComputeColorMatrix(vxc::ColorProfile(), cv::Vec3f(1, 1, 1))));

  cv::Mat img(200, 16, CV_16UC3, cv::Scalar::all(500)), blurred;
  ASSERT_EQ(vxc::kOk, vxc::isp::ParallelBlur(img, blurred, cv::Size(3, 3), 2).code_);
  EXPECT_EQ(vxc::kOk, vxc::isp::BgrBlackLevelFix(img, cv::Vec<float, 3>(1, 1, 1), 0.01f, cv::noArray()).code_);
}

TEST(IspCamfxApi, LensColourShiftRepairThroughTheLibrary) {
  EXPECT_EQ(0x28A0, vxc::LensIDFromLensType(19));
  EXPECT_EQ(13u, vxc::isp::color::CaInfoFromLensType(19).radius.size());

  cv::Mat raw(64, 64, CV_16UC1), fixed;
  // Random content gives neighbouring samples different values. On a flat frame, shifting red and
  // blue could leave nothing changed, and the count of differing samples below would be zero.
  cv::randu(raw, 0, 65535);
  vxc::DngImageParams params;
  params.raw_type = crv::RAW_RGGB;
  params.iso = 200;
  params.exposure_time = 0.02f;
  params.f_number = 2.8f;
  params.lens_offset = "1_960.500_960.000_959.500_0.000_0.000_90.000_1920_1920_1043";  // lens type 19
  ASSERT_EQ(vxc::kOk, vxc::isp::RawChromaticAberrationFix(raw, fixed, params).code_);
  ASSERT_EQ(raw.size(), fixed.size());
  EXPECT_GT(cv::countNonZero(fixed != raw), 0);
  EXPECT_EQ(raw.at<uint16_t>(0, 1), fixed.at<uint16_t>(0, 1));  // green is copied
  cv::Mat again;
  // This overload takes just the lens string and the layout. An exact match with the first result
  // shows that iso, exposure time and aperture made no difference to it.
  ASSERT_EQ(vxc::kOk, vxc::isp::RawChromaticAberrationFix(raw, again, params.lens_offset, crv::RAW_RGGB).code_);
  EXPECT_EQ(0, cv::norm(fixed, again, cv::NORM_INF));
}

// Components below 0 clamp to 0 as those above 255 clamp to 255: on a table
// of random nodes a negative input gives what 0 gives, and the black corner
// is the table's own first node.
TEST(IspCamfxApi, LookupInputsBelowZeroClampToTheFirstNode) {
  vxc::LUT3d<unsigned char> lut;
  lut.ResetToIdentity();
  // The reset comes first because it gives the table its size and type, which randu then fills in
  // place. The upper bound is exclusive, so nodes take values from 0 to 255.
  cv::randu(lut.table, 0, 256);
  const cv::Vec3b first = lut.table.at<cv::Vec3b>(0, 0);
  // Widened to int because the interpolation returns int components and the comparison needs both
  // sides to have the same type.
  const cv::Vec<int, 3> corner(first[0], first[1], first[2]);
  // The lowest int cannot be negated or lowered without overflow, so it catches a clamp that does
  // arithmetic before it compares.
  const int lowest = std::numeric_limits<int>::min();
  EXPECT_EQ(corner, lut.InterpTetrahedral({-1, -1, -1}));
  EXPECT_EQ(corner, lut.InterpTetrahedral({lowest, -17, -4096}));
  struct Case {
    cv::Vec<int, 3> in, same;
  };
  // Each channel goes negative on its own first, then together with others: {-17, 300, 7} must
  // give what {0, 255, 7} gives, so clamping one component may not disturb the rest.
  const Case cases[] = {{{-1, 40, 100}, {0, 40, 100}},  {{40, -16, 100}, {40, 0, 100}},
                        {{40, 100, -17}, {40, 100, 0}}, {{-17, 300, 7}, {0, 255, 7}},
                        {{lowest, 129, -255}, {0, 129, 0}}};
  for (const Case& c : cases) EXPECT_EQ(lut.InterpTetrahedral(c.same), lut.InterpTetrahedral(c.in)) << c.in;
}

TEST(IspCamfxApi, SmootherThroughTheLibrary) {
  vxc::LUT3d<unsigned char> identity;
  identity.ResetToIdentity();
  vxc::NeuralLutSmooth s;
  ASSERT_EQ(vxc::kOk, s.Open(vxc::CPU, 32, 32).code_);
  // Takes the place of the network and returns the table it was given, so smoothing starts from
  // and stays at the identity. The clone gives out its own buffer instead of a second header on
  // lut.
  s.SetUpdateNeuralLutCallback([](const cv::Mat&, const cv::Mat& lut, const cv::Mat&, cv::Mat& out) {
    out = lut.clone();
    return vxc::aError(vxc::kOk, "", "test");
  });
  s.SetUpdateNeuralLutInterval(2);
  const cv::Mat frame(32, 32, CV_8UC3, cv::Scalar(10, 100, 200));
  cv::Mat out;
  ASSERT_EQ(vxc::kOk, s.Process(frame, out, cv::Mat(), 0.5f, 1.f, 1.f).code_);
  // The frame has to come back through an identity table; two levels of difference are allowed for
  // the pixels, while the table itself must match exactly.
  EXPECT_LE(cv::norm(frame, out, cv::NORM_INF), 2);
  EXPECT_EQ(0, cv::norm(identity.table, s.GetCurrentLutMat(), cv::NORM_INF));
  cv::Mat applied(frame.size(), CV_8UC3);
  // The outer parentheses keep the comma between the template arguments from splitting the macro's
  // argument in two.
  EXPECT_EQ(vxc::kOk, (identity.Apply<unsigned char, unsigned char>(frame, applied).code_));
}

}  // namespace
