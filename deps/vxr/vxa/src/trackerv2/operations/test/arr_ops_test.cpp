/*
 * Checks the pixel and float array kernels against OpenCV's own conversions and arithmetic, and
 * against a few values worked out by hand. The two colour tests draw their pixels from one shared
 * set with a fixed seed, while the float tests use random rows. Most kernels take raw pointers and
 * an element count, so sentinel elements just past the end show whether a kernel writes further
 * than it was told. Tolerances are loose where OpenCV computes with other coefficients and exact
 * where values are only copied.
 */
#include "trackerv2/operations/arr_ops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>

namespace {

// Every colour corner and edge of the cube, the grey axis and random colours.
cv::Mat ColourSet() {
  std::vector<cv::Vec3b> px;
  const int levels[] = {0, 1, 2, 127, 128, 254, 255};
  for (int b : levels)
    for (int g : levels)
      for (int r : levels) px.emplace_back(b, g, r);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> u(0, 255);
  for (int i = 0; i < 4000; ++i) px.emplace_back(u(rng), u(rng), u(rng));
  // Copies the pixels, since px dies on return. The vector becomes a column of 7 * 7 * 7 + 4000 =
  // 4343 pixels, and the reshape turns it into one continuous row that the raw-pointer kernels can
  // walk in a single call.
  return cv::Mat(px, true).reshape(3, 1);
}

TEST(ArrOps, GreyMatchesOpenCvWithinOneAndTheFixedValues) {
  const cv::Mat bgr = ColourSet();
  const int n = bgr.cols;
  std::vector<uint8_t> grey(n);
  std::vector<float> greyf(n);
  vxa::ArrBgrToGray(bgr.ptr<uint8_t>(), grey.data(), n);
  vxa::ArrBgrToGrayF32(bgr.ptr<uint8_t>(), greyf.data(), n);
  cv::Mat cv_grey;
  // OpenCV weighs with 14-bit coefficients, this kernel with thousandths.
  cv::cvtColor(bgr, cv_grey, cv::COLOR_BGR2GRAY);
  for (int i = 0; i < n; ++i) {
    EXPECT_LE(std::abs(grey[i] - cv_grey.at<uint8_t>(0, i)), 1) << i;
    // The float kernel yields the same whole grey levels as the byte kernel, not the unrounded
    // weighted sum.
    EXPECT_EQ(greyf[i], static_cast<float>(grey[i]));
  }
  // Pixels are in BGR order: pure blue gives 0.114 * 255 = 29.07, so 29, and pure red 0.299 * 255
  // = 76.245, so 76. White and (1, 1, 1) must come out unchanged, which fails if the weights sum
  // to less than one and the result is truncated.
  struct {
    cv::Vec3b px;
    int grey;
  } fixed[] = {{{255, 255, 255}, 255}, {{1, 1, 1}, 1}, {{255, 0, 0}, 29}, {{0, 0, 255}, 76}, {{0, 0, 0}, 0}};
  for (const auto& f : fixed) {
    uint8_t g = 0;
    vxa::ArrBgrToGray(f.px.val, &g, 1);
    EXPECT_EQ(g, f.grey);
  }
  cv::Mat m;
  vxa::MatBgrToGrayF32(bgr, m);
  ASSERT_EQ(m.type(), CV_32FC1);
  EXPECT_EQ(cv::norm(m, cv::Mat(greyf).reshape(1, 1), cv::NORM_INF), 0.0);
  // Only packed three-channel bytes are read: a grey image or a view into a
  // wider picture is refused.
  const cv::Mat one_channel(4, 6, CV_8UC1, cv::Scalar(9));
  const cv::Mat wide(4, 12, CV_8UC3, cv::Scalar::all(9));
  // The view's rows hold 18 bytes but start 36 bytes apart, so reading it as packed pixels would
  // run into the neighbouring columns.
  for (const cv::Mat& refused : {one_channel, cv::Mat(wide(cv::Rect(0, 0, 6, 4)))}) {
    cv::Mat out;
    EXPECT_THROW(vxa::MatBgrToGrayF32(refused, out), cv::Exception);
  }
}

TEST(ArrOps, HsvMatchesOpenCvFloatConversion) {
  const cv::Mat bgr = ColourSet();
  const int n = bgr.cols;
  std::vector<float> hsv(3 * n);
  vxa::ArrBgrToHsvF32(bgr.ptr<uint8_t>(), hsv.data(), n);
  cv::Mat f, cv_hsv;
  // No scaling here: the value channel stays in 0..255 and can be compared directly.
  bgr.convertTo(f, CV_32F);
  // Float input: hue in degrees, saturation 0..1, value as given.
  cv::cvtColor(f, cv_hsv, cv::COLOR_BGR2HSV);
  for (int i = 0; i < n; ++i) {
    const cv::Vec3f o = cv_hsv.at<cv::Vec3f>(0, i);
    // The kernel stores half the hue in degrees, so it is doubled before the comparison.
    float dh = std::fabs(hsv[3 * i] * 2.0f - o[0]);
    // Hue is circular: 359.999 against 0.001 differs by 359.998 on the line but only by 0.002
    // around the circle.
    dh = std::min(dh, 360.0f - dh);
    EXPECT_LT(dh, 1e-2f) << i << " " << bgr.at<cv::Vec3b>(0, i);
    EXPECT_NEAR(hsv[3 * i + 1], o[1] * 255.0f, 1e-3f) << i;
    EXPECT_EQ(hsv[3 * i + 2], o[2]) << i;
    EXPECT_GE(hsv[3 * i], 0.0f);
    EXPECT_LT(hsv[3 * i], 180.0f);
  }
  // Magenta lies at 300 degrees, stored as 150. Grey has no spread between its channels and black
  // also has value 0, so these two cover the divisions by zero that hue and saturation must avoid.
  struct {
    cv::Vec3b px;
    float h, s, v;
  } fixed[] = {{{0, 0, 255}, 0, 255, 255},  {{255, 0, 0}, 120, 255, 255}, {{0, 255, 0}, 60, 255, 255},
               {{90, 90, 90}, 0, 0, 90},    {{0, 0, 0}, 0, 0, 0},          {{255, 0, 255}, 150, 255, 255}};
  for (const auto& c : fixed) {
    float out[3];
    vxa::ArrBgrToHsvF32(c.px.val, out, 1);
    EXPECT_FLOAT_EQ(out[0], c.h);
    EXPECT_FLOAT_EQ(out[1], c.s);
    EXPECT_FLOAT_EQ(out[2], c.v);
  }
}

TEST(ArrOps, FloatKernelsMatchOpenCvArithmetic) {
  const int n = 1037;  // not a multiple of any unrolling
  cv::Mat x(1, n, CV_32F), y(1, n, CV_32F);
  cv::randu(x, -3, 3);
  cv::randu(y, -3, 3);
  // Unequal weights of opposite sign, so that swapping them or the operands changes the result.
  const float a = 0.3f, b = -1.7f;

  cv::Mat add(1, n, CV_32F), ref;
  vxa::ArrLinearAdd(x.ptr<float>(), y.ptr<float>(), a, b, add.ptr<float>(), n);
  cv::addWeighted(x, a, y, b, 0.0, ref);
  EXPECT_LT(cv::norm(add, ref, cv::NORM_INF), 1e-5);

  cv::Mat upd = y.clone();  // in place: the model is the destination
  // The first weight belongs to the destination and the second to the new data: upd becomes 0.3 *
  // y - 1.7 * x, hence the swapped operands in the reference.
  vxa::ArrLinearUpdate(x.ptr<float>(), a, b, upd.ptr<float>(), n);
  cv::addWeighted(y, a, x, b, 0.0, ref);
  EXPECT_LT(cv::norm(upd, ref, cv::NORM_INF), 1e-5);

  // The product stops at n: the element after the destination's end, here
  // inside one longer row, keeps its value.
  cv::Mat longer(1, n + 1, CV_32F, cv::Scalar(7.0f));
  // The column range already has the right size and type, so copyTo writes into longer's memory
  // instead of allocating; otherwise the sentinel check would prove nothing.
  y.copyTo(longer.colRange(0, n));
  cv::Mat mul = longer.colRange(0, n);
  vxa::ArrMulArrFloat32(x.ptr<float>(), mul.ptr<float>(), n);
  cv::multiply(x, y, ref);
  EXPECT_LT(cv::norm(mul, ref, cv::NORM_INF), 1e-6);
  EXPECT_EQ(7.0f, longer.at<float>(0, n));

  // The negated largest magnitude is no greater than any element, so x - minimum is never
  // negative.
  const float minimum = static_cast<float>(cv::norm(x, cv::NORM_INF)) * -1.0f;
  // Despite its name the kernel takes no root: it returns the sum of the squared differences from
  // minimum. The tolerance scales with that sum, as float rounding does.
  const float energy = vxa::ArrSumSqrtEnergy(x.ptr<float>(), minimum, n);
  const double expect = cv::norm(x - minimum, cv::NORM_L2SQR);
  EXPECT_NEAR(energy, expect, expect * 1e-5);
  // A negative or zero count gives an empty sum.
  EXPECT_EQ(vxa::ArrSumSqrtEnergy(x.ptr<float>(), 0.0f, -4), 0.0f);
  EXPECT_EQ(vxa::ArrSumSqrtEnergy(x.ptr<float>(), 0.0f, 0), 0.0f);

  cv::Mat bytes(1, n, CV_8U);
  cv::randu(bytes, 0, 256);
  bytes.at<uint8_t>(0, 0) = 0;
  bytes.at<uint8_t>(0, 1) = 255;
  cv::Mat feat(1, n, CV_32F);
  // The kernel subtracts its offset while convertTo adds one, hence 0.5 here and -0.5 below. The
  // planted bytes 0 and 255 pin the ends of the range to -0.5 and 0.5.
  vxa::ArrToNormalizeFeat(bytes.ptr<uint8_t>(), feat.ptr<float>(), 1.0f / 255, 0.5f, n);
  bytes.convertTo(ref, CV_32F, 1.0 / 255, -0.5);
  EXPECT_LT(cv::norm(feat, ref, cv::NORM_INF), 1e-6);
  EXPECT_FLOAT_EQ(feat.at<float>(0, 0), -0.5f);
  EXPECT_FLOAT_EQ(feat.at<float>(0, 1), 0.5f);
}

TEST(ArrOps, ComplexPackingTouchesOnlyTheRealSlots) {
  const int n = 9;
  cv::Mat complex(1, n, CV_32FC2);
  cv::randu(complex, -1, 1);
  const cv::Mat before = complex.clone();
  std::vector<cv::Mat> planes;
  cv::split(before, planes);

  // One slot more than asked for, which must keep its value.
  std::vector<float> real(n + 1, -7.0f);
  vxa::ArrComplexToReal(complex.ptr<float>(), real.data(), n);
  EXPECT_EQ(real[n], -7.0f);
  // Drops the sentinel so that the vector has as many elements as the plane it is compared with.
  real.pop_back();
  EXPECT_EQ(cv::norm(cv::Mat(real).reshape(1, 1), planes[0], cv::NORM_INF), 0.0);

  std::vector<float> fresh(n);
  // Values 10 to 18 lie outside the random range of -1 to 1, so a real slot left unwritten cannot
  // pass for a new one.
  for (int i = 0; i < n; ++i) fresh[i] = 10.0f + i;
  vxa::ArrRealToComplex(fresh.data(), complex.ptr<float>(), n);
  std::vector<cv::Mat> after;
  cv::split(complex, after);
  EXPECT_EQ(cv::norm(after[0], cv::Mat(fresh).reshape(1, 1), cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(after[1], planes[1], cv::NORM_INF), 0.0);  // old imaginary parts kept
}

}  // namespace
