// The buffer conversions through the library's exports: a coloured fixture
// goes through every conversion and back and must keep its channel order
// (the reference is OpenCV's own BGR to BGRA conversion), GPU frames with a
// row pitch and float frames are read as their layout says, and malformed
// inputs are refused.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include <opencv2/imgproc.hpp>

#include "corevideo/corevideo.h"
#include "mtl/metal.h"
#include "pr_pipeline/pr_util.h"

namespace {

using corevideo::PixelBuffer;

// The generator has a fixed seed, so two calls with the same size give the same image and a
// failure can be repeated. The width must be at least 2, since pixels (0, 0) and (0, 1) are
// overwritten.
cv::Mat Fixture(int w, int h) {
  cv::Mat bgr(h, w, CV_8UC3);
  std::mt19937 rng(7);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) bgr.at<cv::Vec3b>(y, x) = cv::Vec3b(rng() % 256, rng() % 256, rng() % 256);
  // Pure primaries in the first row make an exchange plain to see.
  bgr.at<cv::Vec3b>(0, 0) = {255, 0, 0};
  // In BGR order the first pixel is pure blue and this one pure red, so exchanging the two
  // channels gives a difference of 255 at both.
  bgr.at<cv::Vec3b>(0, 1) = {0, 0, 255};
  return bgr;
}

// The bytes of a pixel buffer as an image of its own element type.
cv::Mat Bytes(PixelBuffer* b, int type) {
  // The view steps by the buffer's own row length, so padding at the end of a row is not taken for
  // pixels. The clone owns its memory and stays valid after the buffer is released.
  cv::Mat view(static_cast<int>(b->Height()), static_cast<int>(b->Width()), type, b->BaseAddress(), b->BytesPerRow());
  return view.clone();
}

// The caller owns the returned buffer and must release it. The check is an EXPECT because the
// ASSERT macros return without a value and cannot stand in a function that returns one.
PixelBuffer* MakeBuffer(const cv::Mat& image, uint32_t format) {
  PixelBuffer* b = nullptr;
  EXPECT_EQ(corevideo::kReturnSuccess,
            PixelBuffer::Create(image.cols, image.rows, format, nullptr, &b));
  // Size and type already match the view, so copyTo does not reallocate and writes straight into
  // the buffer's rows.
  cv::Mat view(image.rows, image.cols, image.type(), b->BaseAddress(), b->BytesPerRow());
  image.copyTo(view);
  return b;
}

vxc::GpuBufferFrame FrameOf(const vxc::TkAlgoBuffer& b) { return vxc::any_cast<vxc::GpuBufferFrame>(b.GetBuffer()); }

// A different size or element type gives 1e9 instead of an exception from cv::norm, so comparing
// the result with 0.0 checks shape, channel count and values at once.
double MaxDiff(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return 1e9;
  return cv::norm(a, b, cv::NORM_INF);
}

// At 37 pixels a row takes 148 bytes, which is no multiple of 16 or 64. If a buffer pads its rows,
// a conversion that ignores the row length shows up here.
TEST(PrUtil, EveryConversionKeepsTheChannelOrder) {
  const cv::Mat bgr = Fixture(37, 23);
  cv::Mat bgra;
  cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);

  // Image -> pixel buffer -> image.
  vxb::CVPixelBufferRef pb = nullptr;
  ASSERT_EQ(vxc::kOk, vxb::ConvertMatToCVPixelBuffer(bgr, pb).code_);
  ASSERT_NE(nullptr, pb);
  EXPECT_EQ(corevideo::fmt::k32BGRA, pb->PixelFormatType());
  // The alpha channel is compared too: it must be 255, as cvtColor fills it for an 8-bit image
  // without one.
  EXPECT_EQ(0.0, MaxDiff(Bytes(pb, CV_8UC4), bgra));
  cv::Mat back;
  // The result must be a four-channel image although the input had three; a BGR result would fail
  // through the type test in MaxDiff.
  ASSERT_EQ(vxc::kOk, vxb::ConvertCVPixelBufferToMat(vxc::TkAlgoBuffer(vxc::PIXEL_BUFFER, vxc::any(pb)), back).code_);
  EXPECT_EQ(0.0, MaxDiff(back, bgra));

  // Pixel buffer -> GPU frame -> image, and GPU frame -> pixel buffer -> image.
  vxc::TkAlgoBuffer gpu;
  ASSERT_EQ(vxc::kOk, vxb::ConvertCVPixelBufferToMetalBuffer(pb, gpu).code_);
  ASSERT_EQ(vxc::MTL_BUFFER_FRAME, gpu.GetBufferType());
  const vxc::GpuBufferFrame f = FrameOf(gpu);
  EXPECT_EQ(37u, f.info.width);
  EXPECT_EQ(23u, f.info.height);
  // The pitch counts pixels, not bytes: 37 here, where the row is 37 * 4 = 148 bytes long.
  EXPECT_EQ(37u, f.info.pitch);
  EXPECT_EQ(4u, f.info.element_size);
  EXPECT_FALSE(f.info.is16f);
  // No row step is passed, so OpenCV takes the rows as packed. That holds because the pitch was
  // just found equal to the width.
  const cv::Mat packed(23, 37, CV_8UC4, mtl::As<mtl::Buffer>(f.data)->contents());
  EXPECT_EQ(0.0, MaxDiff(packed, bgra));
  cv::Mat from_gpu;
  ASSERT_EQ(vxc::kOk, vxb::ConvertMetalBufferToMat(gpu, from_gpu).code_);
  EXPECT_EQ(0.0, MaxDiff(from_gpu, bgra));
  vxb::CVPixelBufferRef pb2 = nullptr;
  // A requested size of 0 by 0 stands for the frame's own size, here 37 by 23.
  ASSERT_EQ(vxc::kOk, vxb::ConvertMetalBufferToCVPixelBuffer(gpu, pb2, 0, 0).code_);
  ASSERT_NE(nullptr, pb2);
  EXPECT_EQ(corevideo::fmt::k32BGRA, pb2->PixelFormatType());
  EXPECT_EQ(0.0, MaxDiff(Bytes(pb2, CV_8UC4), bgra)) << "red and blue exchanged on the way back";

  // A size other than the frame's is refused and leaves no buffer.
  vxb::CVPixelBufferRef pb3 = reinterpret_cast<vxb::CVPixelBufferRef>(&pb3);
  // The output pointer starts as a non-null dummy, so the null check after the call proves that
  // the refusal itself clears it.
  EXPECT_NE(vxc::kOk, vxb::ConvertMetalBufferToCVPixelBuffer(gpu, pb3, 36, 23).code_);
  EXPECT_EQ(nullptr, pb3);

  pb->Release();
  pb2->Release();
  // FrameOf returned a copy of the frame, but its data names the same GPU buffer as the one in
  // gpu, so it is released once.
  mtl::Release(f.data);
}

TEST(PrUtil, GpuFramesAreReadAtTheirPitch) {
  // A frame 40 pixels wide whose rows lie 64 pixels apart: the left part of
  // a wider buffer.
  const cv::Mat wide = [] {
    cv::Mat m;
    cv::cvtColor(Fixture(64, 19), m, cv::COLOR_BGR2BGRA);
    return m;
  }();
  PixelBuffer* src = MakeBuffer(wide, corevideo::fmt::k32BGRA);
  vxc::TkAlgoBuffer gpu;
  ASSERT_EQ(vxc::kOk, vxb::ConvertCVPixelBufferToMetalBuffer(src, gpu).code_);
  vxc::GpuBufferFrame f = FrameOf(gpu);
  // Only the width changes and the pitch stays 64. A reader that steps by the width would start
  // its second row at pixel 40 of the first.
  f.info.width = 40;
  const vxc::TkAlgoBuffer narrow(vxc::MTL_BUFFER_FRAME, vxc::any(f));
  const cv::Mat expected = wide.colRange(0, 40).clone();
  cv::Mat m;
  ASSERT_EQ(vxc::kOk, vxb::ConvertMetalBufferToMat(narrow, m).code_);
  EXPECT_EQ(0.0, MaxDiff(m, expected));
  vxb::CVPixelBufferRef pb = nullptr;
  ASSERT_EQ(vxc::kOk, vxb::ConvertMetalBufferToCVPixelBuffer(narrow, pb, 40, 19).code_);
  EXPECT_EQ(0.0, MaxDiff(Bytes(pb, CV_8UC4), expected));
  pb->Release();

  // A frame that claims more rows than its buffer holds is refused.
  f.info.width = 64;
  // The width is whole again, so only the height is wrong: 20 rows need 20 * 64 * 4 = 5120 bytes,
  // while the frame was made from 19 rows, 4864 bytes.
  f.info.height = 20;
  const vxc::TkAlgoBuffer too_tall(vxc::MTL_BUFFER_FRAME, vxc::any(f));
  EXPECT_EQ(vxc::kInvalidParam, vxb::ConvertMetalBufferToMat(too_tall, m).code_);
  pb = nullptr;
  EXPECT_NE(vxc::kOk, vxb::ConvertMetalBufferToCVPixelBuffer(too_tall, pb, 0, 0).code_);
  EXPECT_EQ(nullptr, pb);
  src->Release();
  mtl::Release(f.data);
}

TEST(PrUtil, FloatFramesAreRoundedNotRescaled) {
  cv::Mat bgra8;
  cv::cvtColor(Fixture(21, 11), bgra8, cv::COLOR_BGR2BGRA);
  cv::Mat f32;
  bgra8.convertTo(f32, CV_32FC4);
  f32 += cv::Scalar::all(0.3);  // rounds back down to the 8-bit values
  // By channel, 0.4 becomes 0, 0.6 becomes 1, 300 becomes 255 and -5 becomes 0. A conversion that
  // took floats as 0 to 1 would turn 0.6 into 153.
  f32.at<cv::Vec4f>(0, 0) = cv::Vec4f(0.4f, 0.6f, 300.0f, -5.0f);  // saturates
  cv::Mat expected;
  f32.convertTo(expected, CV_8UC4);
  cv::Mat f16;
  // Half floats between 128 and 256 lie 0.125 apart, too little to carry a value ending in .3
  // across the rounding limit, so one expected image serves both cases.
  f32.convertTo(f16, CV_16FC4);
  struct Case {
    const char* name;
    const cv::Mat* image;
    uint32_t format;
    uint32_t element_size;
    bool is16f;
  } cases[] = {{"single floats", &f32, corevideo::fmt::k128RGBAFloat, 16, false},
               {"half floats", &f16, corevideo::fmt::k64RGBAHalf, 8, true}};
  for (const Case& c : cases) {
    PixelBuffer* src = MakeBuffer(*c.image, c.format);
    vxc::TkAlgoBuffer gpu;
    ASSERT_EQ(vxc::kOk, vxb::ConvertCVPixelBufferToMetalBuffer(src, gpu).code_) << c.name;
    vxc::GpuBufferFrame f = FrameOf(gpu);
    EXPECT_EQ(c.element_size, f.info.element_size) << c.name;
    EXPECT_EQ(c.is16f, f.info.is16f) << c.name;
    cv::Mat m;
    ASSERT_EQ(vxc::kOk, vxb::ConvertMetalBufferToMat(gpu, m).code_) << c.name;
    // The channels must come out in the order they were stored, blue first, even though the format
    // names say RGBA.
    EXPECT_EQ(0.0, MaxDiff(m, expected)) << c.name;
    // Element size 0 is derived from the half-float flag.
    f.info.element_size = 0;
    ASSERT_EQ(vxc::kOk, vxb::ConvertMetalBufferToMat(vxc::TkAlgoBuffer(vxc::MTL_BUFFER_FRAME, vxc::any(f)), m).code_);
    EXPECT_EQ(0.0, MaxDiff(m, expected)) << c.name;
    src->Release();
    mtl::Release(f.data);
  }
  // A float image becomes a pixel buffer of its values, saturated.
  vxb::CVPixelBufferRef pb = nullptr;
  ASSERT_EQ(vxc::kOk, vxb::ConvertMatToCVPixelBuffer(f32, pb).code_);
  EXPECT_EQ(0.0, MaxDiff(Bytes(pb, CV_8UC4), expected));
  pb->Release();
}

TEST(PrUtil, MalformedInputsAreRefused) {
  cv::Mat m;
  vxb::CVPixelBufferRef pb = nullptr;
  struct Case {
    const char* name;
    vxc::aError got;
    vxc::errCode code;
    std::string message;
  };
  PixelBuffer* nv12 = nullptr;
  ASSERT_EQ(corevideo::kReturnSuccess,
            PixelBuffer::Create(16, 16, corevideo::fmt::k420BiPlanarVideo, nullptr, &nv12));
  // It starts as an image kind, so a refused conversion that still wrote its output would change
  // the kind checked at the end.
  vxc::TkAlgoBuffer untouched(vxc::MAT, vxc::any(cv::Mat()));
  // The frame has a plausible size, so the refusal has to come from the missing buffer and not
  // from the dimensions.
  vxc::GpuBufferFrame null_frame;
  null_frame.info.width = 4;
  null_frame.info.height = 4;
  const vxc::TkAlgoBuffer null_gpu(vxc::MTL_BUFFER_FRAME, vxc::any(null_frame));
  const vxc::TkAlgoBuffer mat_kind(vxc::MAT, vxc::any(cv::Mat(4, 4, CV_8UC4)));
  // Kind tag and payload are tested apart: mat_kind carries the wrong tag, while the last two
  // cases have the right tag over a wrong payload. A null GPU buffer gives kInvalidParam on the
  // way to an image but kMetalError on the way to a pixel buffer.
  const Case cases[] = {
      {"two channels", vxb::ConvertMatToCVPixelBuffer(cv::Mat(4, 4, CV_8UC2), pb), vxc::kInvalidParam,
       "输入图像必须是3通道(BGR)或4通道(BGRA)"},
      {"empty image", vxb::ConvertMatToCVPixelBuffer(cv::Mat(), pb), vxc::kInvalidParam, "输入Mat为空"},
      {"wrong kind to image", vxb::ConvertCVPixelBufferToMat(mat_kind, m), vxc::kInvalidParam,
       "not CVPixelBuffer type"},
      {"null pixel buffer", vxb::ConvertCVPixelBufferToMat(vxc::TkAlgoBuffer(vxc::PIXEL_BUFFER,
                                                                             vxc::any(vxb::CVPixelBufferRef())),
                                                           m),
       vxc::kInvalidParam, "CVPixelBuffer is nullptr"},
      {"wrong kind from GPU", vxb::ConvertMetalBufferToMat(mat_kind, m), vxc::kInvalidParam,
       "not MTLBufferFrame type"},
      {"null GPU buffer", vxb::ConvertMetalBufferToMat(null_gpu, m), vxc::kInvalidParam, "MTLBuffer is nullptr"},
      {"wrong kind to pixel buffer", vxb::ConvertMetalBufferToCVPixelBuffer(mat_kind, pb, 0, 0), vxc::kInvalidParam,
       "输入不是MTLBufferFrame类型"},
      {"null GPU buffer to pixel buffer", vxb::ConvertMetalBufferToCVPixelBuffer(null_gpu, pb, 0, 0),
       vxc::kMetalError, "Metal缓冲区无效"},
      {"null pixel buffer to GPU", vxb::ConvertCVPixelBufferToMetalBuffer(nullptr, untouched), vxc::kInvalidParam,
       "输入CVPixelBuffer为空"},
      {"two-plane pixel buffer", vxb::ConvertCVPixelBufferToMetalBuffer(nv12, untouched), vxc::kInvalidParam,
       "不支持的CVPixelBuffer格式"},
      {"pixel-buffer kind holding an image",
       vxb::ConvertCVPixelBufferToMat(vxc::TkAlgoBuffer(vxc::PIXEL_BUFFER, vxc::any(cv::Mat())), m),
       vxc::kInvalidParam, "payload is not a CVPixelBuffer"},
      {"GPU kind holding an image", vxb::ConvertMetalBufferToMat(vxc::TkAlgoBuffer(vxc::MTL_BUFFER_FRAME, vxc::any(cv::Mat())), m),
       vxc::kInvalidParam, "payload is not a GpuBufferFrame"},
  };
  // The conversions have already run, in order, while the array was being initialised; the loop
  // compares their stored results. Messages are compared word for word, so rewording one in the
  // library breaks this test.
  for (const Case& c : cases) {
    EXPECT_EQ(c.code, c.got.code_) << c.name;
    EXPECT_EQ(c.message, c.got.message_) << c.name;
    EXPECT_EQ("vxc", c.got.module_) << c.name;
  }
  EXPECT_EQ(nullptr, pb);
  EXPECT_EQ(vxc::MAT, untouched.GetBufferType());
  // A refused buffer must not stay locked.
  EXPECT_EQ(0, nv12->LockCount());
  nv12->Release();
}

}  // namespace
