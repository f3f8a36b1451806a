/*
 * Checks the vxc colour converters against OpenCV, against fixed-point formulas and hand-worked
 * values, and against each other, together with their error codes, messages and log lines. Failure
 * tests hand the conversion as a lambda to a capture helper, which returns the error along with
 * what was written to standard error meanwhile. Pixel tests build images from fixed seeds, convert
 * them and compare by largest difference, where 0 means that every sample agrees. The converters
 * are called directly as well as through ConvertImageFormat, which chooses a route from the format
 * pair and adds rules of its own for equal formats, empty sources and in-place use. The tests pass
 * no state to one another, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <string>

#include "hpc/cv/cvt_color.h"

namespace {

using vxc::ePixelFormat;

// Pairs the returned error with the log text, because the two can differ: some failures return a
// message and log nothing, others log a line and return an empty message.
struct Logged {
  vxc::aError error;
  std::string err;  // standard error during the call
};

// Runs the call with standard error redirected and gives back both results. The call has to return
// normally, since GetCapturedStderr is what ends the redirection, and gtest allows one such
// capture at a time, so calls to this helper must not be nested.
template <typename Call>
Logged CaptureErrors(Call call) {
  testing::internal::CaptureStderr();
  vxc::aError error = call();
  // The call has already finished here, so the captured text covers its whole run, including
  // anything OpenCV writes to standard error.
  return {error, testing::internal::GetCapturedStderr()};
}

// Counts newline characters, so a last line without one is not counted: "a\nb" gives 1 and an
// empty text gives 0.
size_t LineCount(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Fills every channel from a generator with a fixed seed, so a failure can be repeated with the
// same pixels. The upper bound of 256 is exclusive, which gives samples from 0 to 255.
cv::Mat RandomImage(int rows, int cols, int type, int seed) {
  cv::Mat m(rows, cols, type);
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, 0, 256);
  return m;
}

// Each row of the table breaks one requirement and expects the text of that condition as the
// message. The images are otherwise well formed, so that an earlier check does not answer in place
// of the one under test.
TEST(ConvertCheckTest, ConvertersRefuseBadInputWithConditionText) {
  const cv::Mat rgb4x4 = RandomImage(4, 4, CV_8UC3, 1);
  const cv::Mat rgba4x4 = RandomImage(4, 4, CV_8UC4, 2);
  // Four rows by five columns: the width is odd. The next image has an odd number of rows instead,
  // so each half of the evenness condition is reached on its own.
  const cv::Mat rgb5x4 = RandomImage(4, 5, CV_8UC3, 3);
  const cv::Mat rgb_odd_rows = RandomImage(3, 4, CV_8UC3, 3);
  const cv::Mat float3(4, 4, CV_32FC3, cv::Scalar::all(0));
  const cv::Mat f64(4, 4, CV_64FC3, cv::Scalar::all(0));
  // A 4:2:0 image stores its chroma below the luma, so a picture of R rows takes R * 3 / 2 rows
  // and the total must divide by 3. Seven rows fail that; the six-row image after it fails through
  // its five columns.
  const cv::Mat yuv7(7, 4, CV_8UC1, cv::Scalar::all(0));
  const cv::Mat yuv6x5(6, 5, CV_8UC1, cv::Scalar::all(0));
  const cv::Mat yuv_cn2(6, 4, CV_8UC2, cv::Scalar::all(0));
  const auto F = vxc::FULL_RANGE;
  const auto V = vxc::VIDEO_RANGE;
  const auto B601 = vxc::BT601;
  // A matrix value for which the converters find no kernel. It passes the shape and format checks
  // and leads to "!cvt_fun".
  const auto bad_enc = static_cast<vxc::eYuvEnc>(2);
  // The messages are compared exactly, so a change of spacing or operand order in the reported
  // condition breaks these rows.
  const std::string three =
      "(ePixelFormat::BGR24 == src_format || ePixelFormat::RGB24 == src_format) && (rgb_cn != 3)";
  const std::string four =
      "(ePixelFormat::BGRA32 == src_format || ePixelFormat::RGBA32 == src_format) && (rgb_cn != 4)";
  // One refused call: the converter name expected in the log line, the call itself with its
  // destination left open, and the code and message it must return.
  struct Case {
    const char* op;
    std::function<vxc::aError(cv::Mat&)> call;
    int code;
    std::string message;
  };
  // The lambdas capture the images by reference, so the table must not outlive them. Narrowing
  // yuv6x5 to four columns makes its shape valid, and the call then gets as far as the kernel
  // lookup. The last row shows that 8-bit grey has no video-range BT.601 kernel, although 16-bit
  // grey accepts that combination.
  const std::vector<Case> cases = {
      {"ConvertRGBtoYUV420", [&](cv::Mat& d) { return vxc::ConvertRGBtoYUV420(float3, d, ePixelFormat::RGB24, ePixelFormat::NV12, F, B601); }, -3, "src.depth() != CV_8U"},
      {"ConvertRGBtoYUV420", [&](cv::Mat& d) { return vxc::ConvertRGBtoYUV420(rgba4x4, d, ePixelFormat::RGB24, ePixelFormat::NV12, F, B601); }, -10, three},
      {"ConvertRGBtoYUV420", [&](cv::Mat& d) { return vxc::ConvertRGBtoYUV420(rgb4x4, d, ePixelFormat::BGRA32, ePixelFormat::NV12, F, B601); }, -10, four},
      {"ConvertRGBtoYUV420", [&](cv::Mat& d) { return vxc::ConvertRGBtoYUV420(rgb4x4, d, ePixelFormat::RGB24, ePixelFormat::NV21, F, B601); }, -10, "ePixelFormat::YUV420 != dst_format && ePixelFormat::NV12 != dst_format"},
      {"ConvertRGBtoYUV420", [&](cv::Mat& d) { return vxc::ConvertRGBtoYUV420(rgb5x4, d, ePixelFormat::RGB24, ePixelFormat::YUV420, F, B601); }, -10, "(src.cols & 1) || (src.rows & 1)"},
      {"ConvertRGBtoYUV420", [&](cv::Mat& d) { return vxc::ConvertRGBtoYUV420(rgb_odd_rows, d, ePixelFormat::RGB24, ePixelFormat::NV12, F, B601); }, -10, "(src.cols & 1) || (src.rows & 1)"},
      {"ConvertRGBtoYUV420", [&](cv::Mat& d) { return vxc::ConvertRGBtoYUV420(rgb4x4, d, ePixelFormat::RGB24, ePixelFormat::NV12, F, bad_enc); }, -2, "!cvt_fun"},
      {"ConvertYUV420toRGB", [&](cv::Mat& d) { return vxc::ConvertYUV420toRGB(float3, d, ePixelFormat::NV12, ePixelFormat::RGB24, F, B601); }, -3, "src.depth() != CV_8U"},
      {"ConvertYUV420toRGB", [&](cv::Mat& d) { return vxc::ConvertYUV420toRGB(yuv7, d, ePixelFormat::NV12, ePixelFormat::RGB24, F, B601); }, -10, "(src.cols & 1) || (src.rows % 3 != 0)"},
      {"ConvertYUV420toRGB", [&](cv::Mat& d) { return vxc::ConvertYUV420toRGB(yuv6x5, d, ePixelFormat::NV12, ePixelFormat::RGB24, F, B601); }, -10, "(src.cols & 1) || (src.rows % 3 != 0)"},
      {"ConvertYUV420toRGB", [&](cv::Mat& d) { return vxc::ConvertYUV420toRGB(yuv_cn2, d, ePixelFormat::NV12, ePixelFormat::RGB24, F, B601); }, -10, "src.channels() != 1"},
      {"ConvertYUV420toRGB", [&](cv::Mat& d) { return vxc::ConvertYUV420toRGB(yuv6x5.colRange(0, 4), d, ePixelFormat::YUV420, ePixelFormat::RGB24, V, bad_enc); }, -2, "!cvt_fun"},
      {"ConvertRGBtoYUV444", [&](cv::Mat& d) { return vxc::ConvertRGBtoYUV444(f64, d, ePixelFormat::RGB24, ePixelFormat::YUV444, F, B601); }, -3, "src.depth() != CV_8U"},
      {"ConvertRGBtoYUV444", [&](cv::Mat& d) { return vxc::ConvertRGBtoYUV444(rgba4x4, d, ePixelFormat::BGR24, ePixelFormat::YUV444, F, B601); }, -10, three},
      {"ConvertRGBtoYUV444", [&](cv::Mat& d) { return vxc::ConvertRGBtoYUV444(rgb4x4, d, ePixelFormat::RGBA32, ePixelFormat::YUV444, F, B601); }, -10, four},
      {"ConvertRGBtoYUV444", [&](cv::Mat& d) { return vxc::ConvertRGBtoYUV444(rgb4x4, d, ePixelFormat::RGB24, ePixelFormat::YUV444, static_cast<vxc::eColorRange>(5), B601); }, -2, "!cvt_fun"},
      {"ConvertYUV444toRGB", [&](cv::Mat& d) { return vxc::ConvertYUV444toRGB(float3, d, ePixelFormat::YUV444, ePixelFormat::RGB24, F, B601); }, -3, "src.depth() != CV_8U"},
      {"ConvertYUV444toRGB", [&](cv::Mat& d) { return vxc::ConvertYUV444toRGB(rgba4x4, d, ePixelFormat::YUV444, ePixelFormat::RGB24, F, B601); }, -10, "src.channels() != 3"},
      {"ConvertYUV444toRGB", [&](cv::Mat& d) { return vxc::ConvertYUV444toRGB(rgb4x4, d, ePixelFormat::YUV444, ePixelFormat::RGB24, F, bad_enc); }, -2, "!cvt_fun"},
      {"ConvertRGBtoGRAY", [&](cv::Mat& d) { return vxc::ConvertRGBtoGRAY(rgba4x4, d, ePixelFormat::RGB24, ePixelFormat::GRAY, F, B601); }, -10, three},
      {"ConvertRGBtoGRAY", [&](cv::Mat& d) { return vxc::ConvertRGBtoGRAY(rgb4x4, d, ePixelFormat::BGRA32, ePixelFormat::GRAY, F, B601); }, -10, four},
      {"ConvertRGBtoGRAY", [&](cv::Mat& d) { return vxc::ConvertRGBtoGRAY(rgb4x4, d, ePixelFormat::RGB24, ePixelFormat::GRAY, V, B601); }, -2, "!cvt_fun"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    cv::Mat dst;
    const Logged got = CaptureErrors([&] { return c.call(dst); });
    EXPECT_EQ(got.error.code_, c.code);
    EXPECT_EQ(got.error.message_, c.message);
    EXPECT_EQ(got.error.module_, "vxc");
    EXPECT_EQ(LineCount(got.err), 1u) << got.err;
    EXPECT_NE(got.err.find(std::string(" E ")), std::string::npos) << got.err;
    // Searched for rather than compared whole, which leaves the start of the log line free. The
    // closing newline in the pattern makes sure that nothing follows the condition, as in ":  vxc:
    // ConvertRGBtoGRAY: !cvt_fun\n".
    EXPECT_NE(got.err.find(":  vxc: " + std::string(c.op) + ": " + c.message + "\n"),
              std::string::npos)
        << got.err;
  }
}

// Covers the two failures that do not follow the pattern above: one logs a line but returns an
// empty message, the other returns a message but logs nothing.
TEST(ConvertCheckTest, ErrorsWithoutConditionText) {
  cv::Mat dst;
  // Unsupported source layout of the 4:2:0 converter.
  Logged got = CaptureErrors([&] {
    // Six rows by four columns is a valid 4:2:0 shape, so the format alone causes the refusal.
    return vxc::ConvertYUV420toRGB(cv::Mat(6, 4, CV_8UC1, cv::Scalar::all(0)), dst, ePixelFormat::YV12,
                                   ePixelFormat::RGB24, vxc::FULL_RANGE, vxc::BT601);
  });
  EXPECT_EQ(got.error.code_, -3);
  EXPECT_EQ(got.error.message_, "");
  EXPECT_NE(got.err.find(":  ConvertYUV420toRGB: unsupport format: YV12\n"), std::string::npos) << got.err;

  // Unsupported depth of the grey converter: message only, no line.
  got = CaptureErrors([&] {
    return vxc::ConvertRGBtoGRAY(cv::Mat(2, 2, CV_64FC3, cv::Scalar::all(0)), dst, ePixelFormat::RGB24,
                                 ePixelFormat::GRAY, vxc::FULL_RANGE, vxc::BT601);
  });
  EXPECT_EQ(got.error.code_, -3);
  // The number is OpenCV's depth, not its full type: CV_64F is 6, while CV_64FC3 would be 22.
  EXPECT_EQ(got.error.message_, "unsupport cv format:6");
  EXPECT_EQ(got.err, "");
}

// The same single-channel image serves every pair, even those that name RGB24 or YUV444 as the
// source. The answer is still -3 with an empty message, so the pair is refused without a complaint
// about the channel count.
TEST(ConvertImageFormatTest, UnsupportedPairsLogOneLine) {
  const cv::Mat src = RandomImage(6, 4, CV_8UC1, 4);
  const std::pair<ePixelFormat, ePixelFormat> pairs[] = {
      {ePixelFormat::YV12, ePixelFormat::RGB24},  {ePixelFormat::NV21, ePixelFormat::BGRA32},
      {ePixelFormat::YUV420, ePixelFormat::NV12}, {ePixelFormat::YUV444, ePixelFormat::GRAY},
      {ePixelFormat::GRAY, ePixelFormat::NV12},   {ePixelFormat::RGB24, ePixelFormat::YV12},
      {ePixelFormat::YUV444, ePixelFormat::NV12}, {static_cast<ePixelFormat>(0), ePixelFormat::RGB24},
  };
  for (const auto& pair : pairs) {
    const ePixelFormat from = pair.first, to = pair.second;
    cv::Mat dst;
    const Logged got = CaptureErrors([&] {
      return vxc::ConvertImageFormat(src, from, to, dst, false, vxc::FULL_RANGE, vxc::BT601);
    });
    // The expected text is built with PixelFormat2Str, which therefore also has to return
    // something for the value 0 used in the last pair.
    const std::string line = "Convert from " + vxc::PixelFormat2Str(from) + " to " +
                             vxc::PixelFormat2Str(to) + " is not support.\n";
    EXPECT_EQ(got.error.code_, -3);
    EXPECT_EQ(got.error.message_, "");
    EXPECT_NE(got.err.find(":  " + line), std::string::npos) << got.err;
    EXPECT_EQ(LineCount(got.err), 1u);
  }
}

// When a converter fails, ConvertImageFormat hands its code and message on unchanged. The log then
// holds two lines, one from the converter with its name and one from the caller with the code.
TEST(ConvertImageFormatTest, FailingConverterLogsTwiceAndPassesItsError) {
  const cv::Mat rgb = RandomImage(4, 4, CV_8UC3, 5);
  cv::Mat dst;
  // The image is a valid RGB24 one; the failure comes from asking for video-range 8-bit grey, for
  // which no kernel is found.
  Logged got = CaptureErrors([&] {
    return vxc::ConvertImageFormat(rgb, ePixelFormat::RGB24, ePixelFormat::GRAY, dst, false,
                                   vxc::VIDEO_RANGE, vxc::BT709);
  });
  EXPECT_EQ(got.error.code_, -2);
  EXPECT_EQ(got.error.message_, "!cvt_fun");
  EXPECT_EQ(LineCount(got.err), 2u) << got.err;
  EXPECT_NE(got.err.find(":  vxc: ConvertRGBtoGRAY: !cvt_fun\n"), std::string::npos);
  EXPECT_NE(got.err.find(":  vxc: -2:not implement !cvt_fun\n"), std::string::npos);

  // Five columns cannot be halved for the chroma, so the converter's own size check fails and its
  // text must come back through ConvertImageFormat.
  const cv::Mat odd = RandomImage(4, 5, CV_8UC3, 6);
  got = CaptureErrors([&] {
    return vxc::ConvertImageFormat(odd, ePixelFormat::RGB24, ePixelFormat::YUV420, dst, false,
                                   vxc::FULL_RANGE, vxc::BT601);
  });
  EXPECT_EQ(got.error.code_, -10);
  EXPECT_EQ(got.error.message_, "(src.cols & 1) || (src.rows & 1)");
  EXPECT_EQ(LineCount(got.err), 2u) << got.err;

  // A mismatched channel count on the OpenCV path is reported, not thrown.
  const cv::Mat rgb3 = RandomImage(4, 4, CV_8UC3, 7);
  // The source is declared GRAY but has three channels, which OpenCV's grey-to-colour conversion
  // rejects by throwing. The exception has to become an error code, with a single line logged.
  got = CaptureErrors([&] {
    return vxc::ConvertImageFormat(rgb3, ePixelFormat::GRAY, ePixelFormat::BGR24, dst, false,
                                   vxc::FULL_RANGE, vxc::BT601);
  });
  EXPECT_EQ(got.error.code_, vxc::kOpencvError);
  EXPECT_EQ(LineCount(got.err), 1u) << got.err;
}

// No image, or a header of rows and columns over no pixels: refused
// without a log line, and the destination cleared.
TEST(ConvertImageFormatTest, EmptySourceClearsDestination) {
  const cv::Mat none;
  cv::Mat pixels(4, 4, CV_8UC3, cv::Scalar(1, 2, 3));
  // OpenCV refuses to make such a header itself; a caller's struct can hold one.
  cv::Mat no_pixels(4, 4, CV_8UC3, pixels.data);
  // Rows and columns stay at 4, so a test of the size alone would accept this header.
  // cv::Mat::empty() also looks at the data pointer and reports it as empty.
  no_pixels.data = nullptr;
  const struct {
    const char* name;
    const cv::Mat& src;
  } cases[] = {{"no image", none}, {"4x4 header without pixels", no_pixels}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The destination starts with pixels in it, so the final check shows that the failed call
    // cleared it and did not merely leave it untouched.
    cv::Mat dst = RandomImage(3, 3, CV_8UC3, 8);
    const Logged got = CaptureErrors([&] {
      return vxc::ConvertImageFormat(c.src, ePixelFormat::RGB24, ePixelFormat::BGR24, dst, true,
                                     vxc::FULL_RANGE, vxc::BT601);
    });
    EXPECT_EQ(got.error.code_, -10);
    EXPECT_EQ(got.error.message_, "");
    EXPECT_EQ(got.err, "");
    EXPECT_TRUE(dst.empty());
  }
}

// With equal formats nothing is converted: the flag after the destination decides between sharing
// the source's pixels (false) and copying them (true). The format value is not checked against the
// image, so NV21 over three channels and the unlisted value 42 both succeed.
TEST(ConvertImageFormatTest, EqualFormatsShareOrCopy) {
  cv::Mat src = RandomImage(4, 6, CV_8UC3, 9);
  cv::Mat shared, copied;
  for (auto fmt : {ePixelFormat::RGB24, ePixelFormat::NV21, static_cast<ePixelFormat>(42)}) {
    ASSERT_EQ(vxc::ConvertImageFormat(src, fmt, fmt, shared, false, vxc::FULL_RANGE, vxc::BT601).code_, 0);
    ASSERT_EQ(vxc::ConvertImageFormat(src, fmt, fmt, copied, true, vxc::FULL_RANGE, vxc::BT601).code_, 0);
  }
  EXPECT_EQ(shared.data, src.data);
  EXPECT_NE(copied.data, src.data);
  const cv::Mat before = copied.clone();
  // Writing to the source after the calls tells the two results apart: the shared image shows the
  // new pixel, while the copy still equals its earlier state.
  src.at<cv::Vec3b>(1, 2) = cv::Vec3b(1, 2, 3);
  EXPECT_EQ(shared.at<cv::Vec3b>(1, 2), cv::Vec3b(1, 2, 3));
  EXPECT_EQ(cv::norm(copied, before, cv::NORM_INF), 0);
  // The same image as source and destination stays itself.
  ASSERT_EQ(vxc::ConvertImageFormat(src, ePixelFormat::RGB24, ePixelFormat::RGB24, src, false, vxc::FULL_RANGE, vxc::BT601).code_, 0);
  EXPECT_EQ(src.at<cv::Vec3b>(1, 2), cv::Vec3b(1, 2, 3));
  // A destination that already refers to the same pixels is left as it is,
  // here a view of the source's top-left corner.
  cv::Mat corner = src(cv::Rect(0, 0, 2, 2));
  // The view starts at the source's first pixel but covers 2 by 2. It is not widened to the
  // source's 4 rows by 6 columns, so a caller that passes such a view cannot expect the full size
  // back.
  ASSERT_EQ(vxc::ConvertImageFormat(src, ePixelFormat::RGB24, ePixelFormat::RGB24, corner, false, vxc::FULL_RANGE, vxc::BT601).code_, 0);
  EXPECT_EQ(corner.data, src.data);
  EXPECT_EQ(corner.size(), cv::Size(2, 2));
}

// Source and destination are one object here. A converter that wrote pixels before it had finished
// reading them would mix old and new values, so the result is compared with one made into a
// separate image.
TEST(ConvertImageFormatTest, InPlaceConversionReadsAnIntactSource) {
  cv::Mat img = RandomImage(5, 7, CV_8UC3, 10);
  cv::Mat expected;
  cv::cvtColor(img, expected, cv::COLOR_BGR2RGB);
  // BGR24 to RGB24 keeps size and type, so the result must land in the same buffer. The address is
  // noted first to prove that.
  uchar* data = img.data;
  ASSERT_EQ(vxc::ConvertImageFormat(img, ePixelFormat::BGR24, ePixelFormat::RGB24, img, false, vxc::FULL_RANGE, vxc::BT601).code_, 0);
  EXPECT_EQ(img.data, data);
  EXPECT_EQ(cv::norm(img, expected, cv::NORM_INF), 0);

  // In place with a change of layout: the destination is reallocated.
  cv::Mat rgb = RandomImage(4, 6, CV_8UC3, 11);
  cv::Mat expected_nv12;
  // The reference has to be computed before the in-place call, which replaces the RGB pixels by
  // NV12.
  ASSERT_EQ(vxc::ConvertImageFormat(rgb, ePixelFormat::RGB24, ePixelFormat::NV12, expected_nv12, false, vxc::VIDEO_RANGE, vxc::BT709).code_, 0);
  ASSERT_EQ(vxc::ConvertImageFormat(rgb, ePixelFormat::RGB24, ePixelFormat::NV12, rgb, false, vxc::VIDEO_RANGE, vxc::BT709).code_, 0);
  // cv::Size takes the width first. Six columns stay six, and four rows become 4 * 3 / 2 = 6.
  EXPECT_EQ(rgb.size(), cv::Size(6, 6));
  EXPECT_EQ(cv::norm(rgb, expected_nv12, cv::NORM_INF), 0);
}

// Checks the type and size each route gives, reusing one output image throughout. It therefore
// also has to change shape and channel count between calls.
TEST(ConvertImageFormatTest, RoutesAndShapes) {
  const cv::Mat rgb = RandomImage(4, 6, CV_8UC3, 12);
  cv::Mat out;
  // RGB24 -> YUV420: single channel, rows * 3 / 2.
  ASSERT_EQ(vxc::ConvertImageFormat(rgb, ePixelFormat::RGB24, ePixelFormat::YUV420, out, false, vxc::FULL_RANGE, vxc::BT601).code_, 0);
  EXPECT_EQ(out.type(), CV_8UC1);
  EXPECT_EQ(out.size(), cv::Size(6, 6));
  // ... and back: 6 rows by 4 columns gives 4 x 4.
  const cv::Mat yuv(6, 4, CV_8UC1, cv::Scalar::all(128));
  ASSERT_EQ(vxc::ConvertImageFormat(yuv, ePixelFormat::YUV420, ePixelFormat::RGB24, out, false, vxc::FULL_RANGE, vxc::BT601).code_, 0);
  EXPECT_EQ(out.type(), CV_8UC3);
  EXPECT_EQ(out.size(), cv::Size(4, 4));
  ASSERT_EQ(vxc::ConvertImageFormat(yuv, ePixelFormat::NV12, ePixelFormat::RGBA32, out, false, vxc::FULL_RANGE, vxc::BT601).code_, 0);
  EXPECT_EQ(out.type(), CV_8UC4);
  // YUV444 <-> RGB.
  ASSERT_EQ(vxc::ConvertImageFormat(rgb, ePixelFormat::BGR24, ePixelFormat::YUV444, out, false, vxc::FULL_RANGE, vxc::BT709).code_, 0);
  EXPECT_EQ(out.type(), CV_8UC3);
  cv::Mat back;
  // Only the type is checked after the way back, because rounding and clamping mean the colours
  // need not return exactly.
  ASSERT_EQ(vxc::ConvertImageFormat(out, ePixelFormat::YUV444, ePixelFormat::BGRA32, back, false, vxc::FULL_RANGE, vxc::BT709).code_, 0);
  EXPECT_EQ(back.type(), CV_8UC4);
  // Grey to colour.
  const cv::Mat grey = RandomImage(3, 5, CV_8UC1, 13);
  ASSERT_EQ(vxc::ConvertImageFormat(grey, ePixelFormat::GRAY, ePixelFormat::RGB24, out, false, vxc::FULL_RANGE, vxc::BT601).code_, 0);
  EXPECT_EQ(out.type(), CV_8UC3);
  ASSERT_EQ(vxc::ConvertImageFormat(grey, ePixelFormat::GRAY, ePixelFormat::RGBA32, out, false, vxc::FULL_RANGE, vxc::BT601).code_, 0);
  EXPECT_EQ(out.type(), CV_8UC4);
  // The last pixel of the last row is read, so a conversion that stopped short would show. The
  // grey value is repeated in the three colour channels and alpha is filled with 255.
  EXPECT_EQ(out.at<cv::Vec4b>(2, 4), cv::Vec4b(grey.at<uchar>(2, 4), grey.at<uchar>(2, 4), grey.at<uchar>(2, 4), 255));
}

// Twelve rows of NV12 hold 12 * 2 / 3 = 8 luma rows, and those must come out unchanged. The range
// and matrix arguments have no effect: video-range luma is not stretched on this route.
TEST(ConvertImageFormatTest, FourTwoZeroToGreyIsTheLumaPlaneWhateverTheMatrix) {
  const cv::Mat nv12 = RandomImage(12, 8, CV_8UC1, 14);
  cv::Mat grey;
  ASSERT_EQ(vxc::ConvertImageFormat(nv12, ePixelFormat::NV12, ePixelFormat::GRAY, grey, false, vxc::VIDEO_RANGE, vxc::BT709).code_, 0);
  EXPECT_EQ(grey.size(), cv::Size(8, 8));
  EXPECT_EQ(cv::norm(grey, nv12.rowRange(0, 8), cv::NORM_INF), 0);
}

TEST(ConvertGreyTest, EightBitGreyPaths) {
  const cv::Mat rgb = RandomImage(6, 37, CV_8UC3, 15);
  cv::Mat ours, cv_grey;
  // BT.709 full range goes through the in-house kernel.
  ASSERT_EQ(vxc::ConvertImageFormat(rgb, ePixelFormat::RGB24, ePixelFormat::GRAY, ours, false, vxc::FULL_RANGE, vxc::BT709).code_, 0);
  ASSERT_EQ(ours.type(), CV_8UC1);
  for (int y = 0; y < rgb.rows; ++y) {
    for (int x = 0; x < rgb.cols; ++x) {
      const cv::Vec3b p = rgb.at<cv::Vec3b>(y, x);
      // The weights add up to 16384, which is 1 shifted left by 14, and 8192 is half of that, so
      // the shift rounds to nearest. White gives exactly 255 and needs no clamp; pure red gives
      // (3483 * 255 + 8192) >> 14 = 54.
      const int want = (3483 * p[0] + 11718 * p[1] + 1183 * p[2] + 8192) >> 14;
      ASSERT_EQ(ours.at<uchar>(y, x), want);
    }
  }
  // BT.601 full range is OpenCV's own grey.
  ASSERT_EQ(vxc::ConvertImageFormat(rgb, ePixelFormat::BGR24, ePixelFormat::GRAY, ours, false, vxc::FULL_RANGE, vxc::BT601).code_, 0);
  cv::cvtColor(rgb, cv_grey, cv::COLOR_BGR2GRAY);
  EXPECT_EQ(cv::norm(ours, cv_grey, cv::NORM_INF), 0);
}

// Samples wider than 8 bits are weighted in floating point. Single-colour pixels isolate one
// weight each, so a swap of red and blue would show.
TEST(ConvertGreyTest, SixteenBitAndFloatUseScaledWeights) {
  cv::Mat rgb16(2, 3, CV_16UC3);
  rgb16.at<cv::Vec3w>(0, 0) = cv::Vec3w(65535, 65535, 65535);
  rgb16.at<cv::Vec3w>(0, 1) = cv::Vec3w(1000, 0, 0);
  rgb16.at<cv::Vec3w>(0, 2) = cv::Vec3w(0, 0, 1000);
  rgb16.at<cv::Vec3w>(1, 0) = cv::Vec3w(0, 2000, 0);
  rgb16.at<cv::Vec3w>(1, 1) = cv::Vec3w(0, 0, 0);
  rgb16.at<cv::Vec3w>(1, 2) = cv::Vec3w(10, 20, 30);
  cv::Mat grey;
  ASSERT_EQ(vxc::ConvertImageFormat(rgb16, ePixelFormat::RGB24, ePixelFormat::GRAY, grey, false, vxc::VIDEO_RANGE, vxc::BT601).code_, 0);
  ASSERT_EQ(grey.type(), CV_16UC1);
  // Video range squeezes the result to 219/255 of full scale without adding a black offset: full
  // white becomes about 56283, and black stays 0.
  const float k = 219.0f / 255.0f;
  // The sum is written in this order because float addition depends on it, and the comparison with
  // the rounded value is exact.
  EXPECT_EQ(grey.at<uint16_t>(0, 0), cvRound((0.299f * k * 65535 + 0.587f * k * 65535) + 0.114f * k * 65535));
  EXPECT_EQ(grey.at<uint16_t>(0, 1), cvRound(0.299f * k * 1000));  // red is channel 0 for RGB24
  EXPECT_EQ(grey.at<uint16_t>(0, 2), cvRound(0.114f * k * 1000));
  EXPECT_EQ(grey.at<uint16_t>(1, 0), cvRound(0.587f * k * 2000));
  EXPECT_EQ(grey.at<uint16_t>(1, 1), 0);
  // BGR order puts red at channel 2; float keeps fractions.
  cv::Mat f(1, 1, CV_32FC4, cv::Scalar(0.5, 0.25, 1.0, 7.0));
  ASSERT_EQ(vxc::ConvertImageFormat(f, ePixelFormat::BGRA32, ePixelFormat::GRAY, grey, false, vxc::FULL_RANGE, vxc::BT709).code_, 0);
  ASSERT_EQ(grey.type(), CV_32FC1);
  EXPECT_FLOAT_EQ(grey.at<float>(0, 0), (0.2126f * 1.0f + 0.7152f * 0.25f) + 0.0722f * 0.5f);
}

// A destination that is already of the right size and type is written in
// place, and only its own pixels: here the left part of a wider image,
// whose other columns must keep their marker. The 16-bit grey (BT.709,
// full range) is OpenCV's weighted sum of the channels to rounding.
TEST(ConvertGreyTest, DestinationsInsideAWiderImageGetOnlyTheirOwnPixels) {
  cv::Mat rgb16(5, 7, CV_16UC3);
  cv::RNG(3).fill(rgb16, cv::RNG::UNIFORM, 0, 65536);
  cv::Mat wide(5, 9, CV_16UC1, cv::Scalar(4242));
  // A view shares the pixels of the wide image and keeps its row step of nine samples, although a
  // row of the view has seven. Code that treats the destination as one unbroken run would
  // overwrite the two marker columns.
  cv::Mat grey = wide.colRange(0, 7);
  const uint16_t* before = grey.ptr<uint16_t>();
  ASSERT_EQ(vxc::ConvertImageFormat(rgb16, ePixelFormat::RGB24, ePixelFormat::GRAY, grey, false, vxc::FULL_RANGE,
                                    vxc::BT709).code_, 0);
  ASSERT_EQ(grey.ptr<uint16_t>(), before) << "the destination was allocated again";
  cv::Mat want;
  cv::transform(rgb16, want, cv::Matx13f(0.2126f, 0.7152f, 0.0722f));
  EXPECT_LE(cv::norm(grey, want, cv::NORM_INF), 1);
  EXPECT_EQ(cv::countNonZero(wide.colRange(7, 9) != 4242), 0) << wide;

  // Video-range 128 becomes (128 - 16) * 255 / 219 = 130.4, stored as 130. The neighbouring
  // columns hold 7, so a write beyond the view would show.
  cv::Mat g8(4, 6, CV_8UC1, cv::Scalar(128));
  cv::Mat wide8(4, 8, CV_8UC1, cv::Scalar(7));
  cv::Mat stretched = wide8.colRange(0, 6);
  ASSERT_EQ(vxc::ConvertGrayVideo2FullRange(g8, stretched, 256.0f).code_, 0);
  EXPECT_EQ(cv::countNonZero(stretched != 130), 0) << wide8;
  EXPECT_EQ(cv::countNonZero(wide8.colRange(6, 8) != 7), 0) << wide8;
}

// A header over a caller's pixels that holds no rows is empty although its
// pointer is set: refused, and the destination cleared.
TEST(ConvertImageFormatTest, AHeaderOfNoRowsOverPixelsIsAnEmptySource) {
  cv::Mat image(4, 6, CV_8UC3, cv::Scalar(1, 2, 3));
  // The header borrows the pixels of the image above and does not own them. Its pointer is valid
  // and only the row count makes it empty, the reverse of the earlier case where the size was set
  // and the pointer null.
  const cv::Mat none(0, 6, CV_8UC3, image.data);
  ASSERT_NE(none.data, nullptr);
  cv::Mat dst = RandomImage(3, 3, CV_8UC3, 8);
  const Logged got = CaptureErrors([&] {
    return vxc::ConvertImageFormat(none, ePixelFormat::RGB24, ePixelFormat::GRAY, dst, true, vxc::FULL_RANGE,
                                   vxc::BT601);
  });
  EXPECT_EQ(got.error.code_, -10);
  EXPECT_TRUE(dst.empty());
}

// The stretch maps black level 16 to 0 and white level 235 to 255. Integer results are clamped to
// their type, float results are not.
TEST(ConvertGreyTest, VideoToFullRangeStretch) {
  cv::Mat g8 = (cv::Mat_<uchar>(1, 6) << 0, 16, 17, 128, 235, 255);
  cv::Mat out;
  ASSERT_EQ(vxc::ConvertGrayVideo2FullRange(g8, out, 256.0f).code_, 0);
  // Traced: 0 goes negative and clamps to 0, 17 gives 1.16 and so 1, 235 gives exactly 255, and
  // 255 would be about 278 and clamps to 255.
  const cv::Mat want8 = (cv::Mat_<uchar>(1, 6) << 0, 0, 1, 130, 255, 255);
  EXPECT_EQ(cv::norm(out, want8, cv::NORM_INF), 0) << out;

  // For 16-bit samples the black level is 16 * 256 = 4096. The last value would reach about 71539
  // and is held at 65535.
  cv::Mat g16 = (cv::Mat_<uint16_t>(1, 4) << 0, 4096, 60160, 65535);
  ASSERT_EQ(vxc::ConvertGrayVideo2FullRange(g16, g16, 256.0f).code_, 0);  // in place
  EXPECT_EQ(g16.at<uint16_t>(0, 0), 0);
  EXPECT_EQ(g16.at<uint16_t>(0, 1), 0);
  EXPECT_EQ(g16.at<uint16_t>(0, 2), 65280);  // 235 * 256 becomes 255 * 256
  EXPECT_EQ(g16.at<uint16_t>(0, 3), 65535);

  // Float samples keep the 8-bit scale, with black at 16, although 256 is passed as for the 16-bit
  // image.
  cv::Mat gf = (cv::Mat_<float>(1, 3) << 0.0f, 16.0f, 300.0f);
  ASSERT_EQ(vxc::ConvertGrayVideo2FullRange(gf, out, 256.0f).code_, 0);
  EXPECT_FLOAT_EQ(out.at<float>(0, 0), -16.0f * 1.1643835f);  // not clamped
  EXPECT_FLOAT_EQ(out.at<float>(0, 1), 0.0f);
  EXPECT_FLOAT_EQ(out.at<float>(0, 2), 284.0f * 1.1643835f);

  cv::Mat empty;
  Logged got = CaptureErrors([&] { return vxc::ConvertGrayVideo2FullRange(empty, out, 256.0f); });
  EXPECT_EQ(got.error.code_, -10);
  EXPECT_EQ(got.error.message_, "src.empty()");
  EXPECT_NE(got.err.find("vxc: ConvertGrayVideo2FullRange: src.empty()\n"), std::string::npos);
  cv::Mat colour(2, 2, CV_8UC3);
  got = CaptureErrors([&] { return vxc::ConvertGrayVideo2FullRange(colour, out, 256.0f); });
  EXPECT_EQ(got.error.message_, "src.channels() != 1");
  // A depth without a black level is reported instead of returning an unwritten image.
  cv::Mat g64(2, 2, CV_64FC1, cv::Scalar::all(20));
  got = CaptureErrors([&] { return vxc::ConvertGrayVideo2FullRange(g64, out, 256.0f); });
  EXPECT_EQ(got.error.code_, -3);
  EXPECT_EQ(got.error.message_, "unsupport cv format:6");
}

// Compares layouts and memory arrangements with each other instead of with fixed values, so it
// holds whatever the exact coefficients are.
TEST(ConvertRoundTripTest, FourTwoZeroLayoutsAgreeAndStridesAreHonoured) {
  // The same samples as planar 4:2:0 and as NV12 give the same picture.
  const int rows = 6, cols = 68;
  cv::Mat planar = RandomImage(rows * 3 / 2, cols, CV_8UC1, 16);
  cv::Mat nv12 = planar.clone();
  // Clone and a fresh image leave no gaps between rows, so the planes can be reached by plain
  // offsets. The luma takes 6 * 68 = 408 bytes, U the next 102, and V starts at 408 * 5 / 4 = 510.
  uchar* u = planar.data + rows * cols;
  uchar* v = planar.data + rows * cols * 5 / 4;
  uchar* uv = nv12.data + rows * cols;
  // Chroma is halved both ways, giving 3 * 34 = 102 pairs. NV12 stores them interleaved with U
  // first; swapping the two would change the colours.
  for (int i = 0; i < rows / 2 * cols / 2; ++i) {
    uv[2 * i] = u[i];
    uv[2 * i + 1] = v[i];
  }
  for (auto range : {vxc::FULL_RANGE, vxc::VIDEO_RANGE}) {
    cv::Mat a, b;
    ASSERT_EQ(vxc::ConvertYUV420toRGB(planar, a, ePixelFormat::YUV420, ePixelFormat::BGRA32, range, vxc::BT709).code_, 0);
    ASSERT_EQ(vxc::ConvertYUV420toRGB(nv12, b, ePixelFormat::NV12, ePixelFormat::BGRA32, range, vxc::BT709).code_, 0);
    EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0);
  }
  // A source that is a view into a wider image (row step larger than its width).
  cv::Mat wide = RandomImage(8, 50, CV_8UC3, 17);
  // The view skips three columns and one row, so its rows are 150 bytes apart but use 102. The
  // clone converted below packs the same pixels tightly, and any use of width in place of step
  // makes the two results differ.
  cv::Mat view = wide(cv::Rect(3, 1, 34, 6));
  cv::Mat from_view, from_copy;
  ASSERT_EQ(vxc::ConvertRGBtoYUV444(view, from_view, ePixelFormat::RGB24, ePixelFormat::YUV444, vxc::FULL_RANGE, vxc::BT601).code_, 0);
  ASSERT_EQ(vxc::ConvertRGBtoYUV444(view.clone(), from_copy, ePixelFormat::RGB24, ePixelFormat::YUV444, vxc::FULL_RANGE, vxc::BT601).code_, 0);
  EXPECT_EQ(cv::norm(from_view, from_copy, cv::NORM_INF), 0);
  // A destination of the right size and type is reused.
  uchar* reused = from_view.data;
  ASSERT_EQ(vxc::ConvertRGBtoYUV444(view, from_view, ePixelFormat::RGB24, ePixelFormat::YUV444, vxc::FULL_RANGE, vxc::BT601).code_, 0);
  EXPECT_EQ(from_view.data, reused);
}

}  // namespace

// The wide-sample grey takes red from channel 2 only for the blue-first
// formats; any other format the caller names reads red from channel 0.
// OpenCV's weighted channel sum is the reference, to rounding.
TEST(ConvertGreyTest, WideSamplesTakeRedFirstUnlessTheFormatIsBlueFirst) {
  struct Case {
    ePixelFormat format;
    bool red_first;
  };
  const Case cases[] = {
      {ePixelFormat::RGB24, true}, {ePixelFormat::BGR24, false}, {ePixelFormat::YUV444, true},
      {ePixelFormat::GRAY, true},  {ePixelFormat::NV12, true},
  };
  cv::Mat rgb16(3, 5, CV_16UC3);
  cv::RNG(11).fill(rgb16, cv::RNG::UNIFORM, 0, 65536);
  cv::Mat rgbf;
  // Scales the same samples to between 0 and 1, so the float path is tested on matching data and a
  // tolerance of 1e-5 is meaningful.
  rgb16.convertTo(rgbf, CV_32F, 1.0 / 65535);
  for (const Case& c : cases) {
    const cv::Matx13f w = c.red_first ? cv::Matx13f(0.299f, 0.587f, 0.114f) : cv::Matx13f(0.114f, 0.587f, 0.299f);
    cv::Mat grey, want;
    // The converter is called directly because ConvertImageFormat would route some of these names
    // elsewhere: GRAY to GRAY shares the image, NV12 to GRAY takes the luma rows, and YUV444 to
    // GRAY is refused. Here the name only settles which end is red.
    ASSERT_EQ(vxc::ConvertRGBtoGRAY(rgb16, grey, c.format, ePixelFormat::GRAY, vxc::FULL_RANGE, vxc::BT601).code_, 0)
        << c.format;
    ASSERT_EQ(grey.type(), CV_16UC1);
    cv::transform(rgb16, want, w);
    EXPECT_LE(cv::norm(grey, want, cv::NORM_INF), 1) << c.format;
    ASSERT_EQ(vxc::ConvertRGBtoGRAY(rgbf, grey, c.format, ePixelFormat::GRAY, vxc::FULL_RANGE, vxc::BT601).code_, 0)
        << c.format;
    ASSERT_EQ(grey.type(), CV_32FC1);
    cv::transform(rgbf, want, w);
    EXPECT_LE(cv::norm(grey, want, cv::NORM_INF), 1e-5) << c.format;
  }
}

// Full-range BT.601 grey of every 8-bit colour layout: the weighted sum of
// the channels in that layout's order (alpha ignored), to rounding.
TEST(ConvertGreyTest, EightBitBt601GreyHonoursEachLayoutsChannelOrder) {
  struct Case {
    ePixelFormat format;
    int type;
    int red;  // channel that holds red; blue is the other end
  };
  const Case cases[] = {
      {ePixelFormat::RGB24, CV_8UC3, 0},
      {ePixelFormat::BGR24, CV_8UC3, 2},
      {ePixelFormat::RGBA32, CV_8UC4, 0},
      {ePixelFormat::BGRA32, CV_8UC4, 2},
  };
  for (const Case& c : cases) {
    // Adding the format to the seed gives the layouts different pixels.
    const cv::Mat src = RandomImage(5, 9, c.type, 21 + c.format);
    cv::Mat grey;
    ASSERT_EQ(vxc::ConvertImageFormat(src, c.format, ePixelFormat::GRAY, grey, false, vxc::FULL_RANGE, vxc::BT601).code_, 0)
        << c.format;
    ASSERT_EQ(grey.type(), CV_8UC1);
    // Green is in channel 1 for every layout, and red and blue take the two ends. For BGR24, with
    // red at 2, the weights become 0.114, 0.587, 0.299, and the fourth stays 0 so that alpha adds
    // nothing.
    cv::Matx14f w(0.0f, 0.587f, 0.0f, 0.0f);
    w(0, c.red) = 0.299f;
    w(0, 2 - c.red) = 0.114f;
    cv::Mat want;
    // cv::transform reads one matrix column more than there are channels as a constant offset, so
    // three-channel images get a matrix of exactly three weights.
    cv::transform(src, want, src.channels() == 3 ? cv::Mat(cv::Matx13f(w(0, 0), w(0, 1), w(0, 2))) : cv::Mat(w));
    EXPECT_LE(cv::norm(grey, want, cv::NORM_INF), 1) << c.format;
  }
}

