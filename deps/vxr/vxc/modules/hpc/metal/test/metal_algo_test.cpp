#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "metal/algo/metal_format_convert.h"
#include "metal/metal_command_buffer.h"
#include "metal/metal_compute_encoder.h"
#include "metal/metal_context.h"
#include "metal/metal_texture.h"

namespace {

using vxc::MetalContext;

// Runs one kernel of the algorithm library from a float image into a float
// image that holds `fill` before the dispatch.
cv::Mat RunKernelOver(const std::string& kernel, const cv::Mat& src, const cv::Mat& fill) {
  auto ctx = MetalContext::GetDefaultContext();
  auto pipeline = ctx->NewPipelineState("metal_algo_resource", vxc::metal_algo_resource, kernel);
  EXPECT_TRUE(pipeline) << kernel;
  auto in = ctx->NewTexture(src.cols, src.rows, vxc::kRGBA32Float, 3, -1);
  auto out = ctx->NewTexture(fill.cols, fill.rows, vxc::kRGBA32Float, 3, -1);
  EXPECT_EQ(0, in->Upload(src).code_);
  EXPECT_EQ(0, out->Upload(fill).code_);
  auto cb = ctx->NewCommandBuffer();
  auto enc = ctx->NewComputeCommandEncoder(cb);
  enc->SetComputePipelineSate(pipeline);
  enc->SetTexture(in, 0, false);
  enc->SetTexture(out, 1, true);
  enc->Dispatch(static_cast<uint32_t>(fill.cols), static_cast<uint32_t>(fill.rows));
  enc->EndEncoding();
  cb->Commit();
  cb->WaitUntilCompleted();
  cv::Mat result(fill.size(), CV_32FC4);
  EXPECT_EQ(0, out->Download(result).code_);
  return result;
}

// The same into a float image of the given size that starts out black.
cv::Mat RunKernel(const std::string& kernel, const cv::Mat& src, cv::Size dst_size) {
  return RunKernelOver(kernel, src, cv::Mat(dst_size, CV_32FC4, cv::Scalar::all(0)));
}

cv::Mat RandomImage(int w, int h, int seed) {
  cv::Mat m(h, w, CV_32FC4);
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, 0.f, 255.f);
  return m;
}

double MaxDiff(const cv::Mat& a, const cv::Mat& b) { return cv::norm(a, b, cv::NORM_INF); }

TEST(MetalAlgoKernelTest, CopyIsExact) {
  cv::Mat src = RandomImage(7, 3, 1);
  EXPECT_EQ(0, MaxDiff(RunKernel("copy", src, src.size()), src));
}

// The area reductions average whole blocks: the scale of an axis is the
// integer quotient of the sizes, so the result is OpenCV's area resize of
// the part of the source the blocks cover (a box mean at a whole ratio).
TEST(MetalAlgoKernelTest, AreaResizeAveragesWholeBlocks) {
  struct Case {
    const char* kernel;
    cv::Size src, dst;
    int sx, sy;
  } cases[] = {
      {"resize_area", {13, 9}, {5, 4}, 2, 2},  // 2.6 and 2.25 step by 2
      {"resize_area", {16, 8}, {8, 4}, 2, 2},
      {"resize_area", {7, 7}, {3, 3}, 2, 2},
      {"resize_area", {20, 6}, {8, 3}, 2, 2},  // 2.5 steps by 2
      {"resize_area", {19, 5}, {6, 5}, 3, 1},  // one axis kept
      {"resize_area", {1920, 1080}, {800, 450}, 2, 2},
      {"resize_area", {1000, 4}, {300, 2}, 3, 2},  // rows longer than one run of pixels
      {"resize_area", {5, 3}, {5, 3}, 1, 1},
      {"resize_area_2x2", {10, 6}, {5, 3}, 2, 2},
      {"resize_area_2x2", {4, 2}, {2, 1}, 2, 2},
      {"resize_area_4x4", {16, 12}, {4, 3}, 4, 4},
      {"resize_area_8x8", {24, 8}, {3, 1}, 8, 8},
      {"resize_area_2x2", {600, 4}, {300, 2}, 2, 2},
  };
  for (const Case& c : cases) {
    cv::Mat src = RandomImage(c.src.width, c.src.height, c.src.width * 31 + c.dst.width);
    cv::Mat expected;
    cv::resize(src(cv::Rect(0, 0, c.dst.width * c.sx, c.dst.height * c.sy)), expected, c.dst, 0, 0, cv::INTER_AREA);
    EXPECT_LT(MaxDiff(RunKernel(c.kernel, src, c.dst), expected), 1e-3) << c.kernel << " " << c.src << "->" << c.dst;
  }
}

TEST(MetalAlgoKernelTest, AreaResizeLeavesTheRemainderUnread) {
  // 10 over 4 steps by 2: the bright columns 8 and 9 lie past every window.
  cv::Mat src(4, 10, CV_32FC4, cv::Scalar::all(0));
  src.colRange(8, 10).setTo(cv::Scalar::all(100));
  EXPECT_EQ(0, cv::norm(RunKernel("resize_area", src, {4, 2}), cv::NORM_INF));
  // 1920 x 1080 into 800 x 450: the last pixel averages columns 1598 and
  // 1599 of rows 898 and 899, nothing of the 320 columns and 180 rows after.
  cv::Mat big(1080, 1920, CV_32FC4, cv::Scalar::all(50));
  big(cv::Rect(1598, 898, 2, 2)).setTo(cv::Scalar::all(10));
  big(cv::Rect(1600, 0, 320, 1080)).setTo(cv::Scalar::all(250));
  big(cv::Rect(0, 900, 1920, 180)).setTo(cv::Scalar::all(250));
  const cv::Mat out = RunKernel("resize_area", big, {800, 450});
  EXPECT_FLOAT_EQ(10.f, out.at<cv::Vec4f>(449, 799)[0]);
  EXPECT_FLOAT_EQ(50.f, out.at<cv::Vec4f>(0, 0)[3]);
  EXPECT_FLOAT_EQ(50.f, cv::mean(out(cv::Rect(0, 0, 799, 449)))[0]);
}

TEST(MetalAlgoKernelTest, AreaResizeWritesNothingWhereADestinationAxisIsLarger) {
  const cv::Mat src = RandomImage(4, 4, 5);
  for (const cv::Size& size : {cv::Size(8, 2), cv::Size(2, 6), cv::Size(5, 5)}) {
    const cv::Mat fill(size, CV_32FC4, cv::Scalar::all(9));
    // Compared element by element: a mean of nothing would be NaN, which a
    // norm passes over.
    const cv::Mat out = RunKernelOver("resize_area", src, fill);
    const cv::Mat differs = out != fill;
    EXPECT_EQ(0, cv::countNonZero(differs.reshape(1))) << size;
  }
}

// resize_linear maps the destination pixel (x, y) to the source position
// (x * w / W, y * h / H) and filters there with clamped edges, which is
// OpenCV's inverse affine warp by the size ratios with replicated borders.
// The destination sizes make every position a multiple of 1/32, where
// OpenCV's interpolation table is exact.
TEST(MetalAlgoKernelTest, LinearResizeSamplesAtTheScaledPosition) {
  const struct {
    cv::Size src, dst;
  } cases[] = {
      {{13, 7}, {8, 4}}, {{5, 3}, {8, 8}}, {{9, 5}, {16, 2}}, {{4, 4}, {32, 16}}, {{640, 3}, {512, 2}},
  };
  for (const auto& c : cases) {
    cv::Mat src = RandomImage(c.src.width, c.src.height, c.dst.width + 7);
    const cv::Matx23d to_source(double(c.src.width) / c.dst.width, 0, 0, 0, double(c.src.height) / c.dst.height, 0);
    cv::Mat expected;
    cv::warpAffine(src, expected, to_source, c.dst, cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
    EXPECT_LT(MaxDiff(RunKernel("resize_linear", src, c.dst), expected), 1e-2) << c.src << "->" << c.dst;
  }
  // Worked values: 4 columns into 8 sample 0, 0.5, 1, ... 3, 3.5; the last
  // one is clamped to the edge column.
  cv::Mat ramp(1, 4, CV_32FC4);
  for (int x = 0; x < 4; ++x) ramp.at<cv::Vec4f>(0, x) = cv::Vec4f::all(10.f * x);
  const cv::Mat out = RunKernel("resize_linear", ramp, {8, 1});
  const float want[] = {0, 5, 10, 15, 20, 25, 30, 30};
  for (int x = 0; x < 8; ++x) EXPECT_NEAR(want[x], out.at<cv::Vec4f>(0, x)[1], 1e-4) << x;
}

TEST(MetalAlgoKernelTest, FixedFactorResizesMatchOpenCV) {
  struct Case {
    const char* kernel;
    cv::Size src, dst;
  } cases[] = {
      {"resize_linear_0_5", {5, 3}, {10, 6}},
      {"resize_linear_0_25", {3, 2}, {12, 8}},
      {"resize_linear_0_125", {3, 3}, {24, 24}},
      {"resize_linear_0_5", {150, 3}, {300, 6}},
  };
  for (const Case& c : cases) {
    cv::Mat src = RandomImage(c.src.width, c.src.height, c.dst.width);
    cv::Mat expected;
    cv::resize(src, expected, c.dst, 0, 0, cv::INTER_LINEAR);
    EXPECT_LT(MaxDiff(RunKernel(c.kernel, src, c.dst), expected), 1e-2) << c.kernel << " " << c.src << "->" << c.dst;
  }
  for (const cv::Size& size : {cv::Size(9, 7), cv::Size(1030, 5)}) {  // the second: rows of several runs
    cv::Mat src = RandomImage(size.width, size.height, 3);
    const cv::Size half(size.width / 2, size.height / 2);
    cv::Mat expected;
    cv::resize(src, expected, half, 0, 0, cv::INTER_NEAREST);
    EXPECT_EQ(0, MaxDiff(RunKernel("resize_linear_2", src, half), expected)) << size;
  }
}

TEST(MetalAlgoKernelTest, SeparableBlursMatchOpenCVWithReflect101) {
  struct Case {
    const char* kernel;
    int ksize;
    double sigma;  // 0: mean blur
  } cases[] = {
      {"gaussian_blur_3_0_0", 3, -1}, {"gaussian_blur_3_1_6", 3, 1.6}, {"gaussian_blur_5_3_0", 5, 3.0},
      {"mean_blur_3", 3, 0},          {"mean_blur_5", 5, 0},
  };
  const cv::Size sizes[] = {{13, 9}, {2, 3}, {1, 1}, {4, 1}, {300, 3}};
  for (const Case& c : cases) {
    for (const cv::Size& size : sizes) {
      cv::Mat src = RandomImage(size.width, size.height, c.ksize * 100 + size.width);
      cv::Mat mid = RunKernel(std::string(c.kernel) + "_x", src, size);
      cv::Mat out = RunKernel(std::string(c.kernel) + "_y", mid, size);
      cv::Mat expected;
      if (c.sigma == 0) {
        // The means weigh their taps 0.333 and 0.2.
        const cv::Mat taps(c.ksize, 1, CV_32F, cv::Scalar(c.ksize == 3 ? 0.333 : 0.2));
        cv::sepFilter2D(src, expected, CV_32F, taps, taps, {-1, -1}, 0, cv::BORDER_REFLECT_101);
      } else {
        const double sigma = c.sigma < 0 ? 0 : c.sigma;
        cv::GaussianBlur(src, expected, {c.ksize, c.ksize}, sigma, sigma, cv::BORDER_REFLECT_101);
      }
      EXPECT_LT(MaxDiff(out, expected), 1e-2) << c.kernel << " " << size;
    }
  }
}

TEST(MetalAlgoKernelTest, GaussianTapsAtTheEdges) {
  // Columns 1 and w - 2 carry weight; reflect-101 reads them twice at the edges.
  cv::Mat src(1, 5, CV_32FC4, cv::Scalar::all(0));
  src.at<cv::Vec4f>(0, 1) = cv::Vec4f::all(4.f);
  src.at<cv::Vec4f>(0, 3) = cv::Vec4f::all(8.f);
  cv::Mat out = RunKernel("gaussian_blur_3_0_0_x", src, src.size());
  EXPECT_FLOAT_EQ(2.f, out.at<cv::Vec4f>(0, 0)[0]);  // 0.25 * 4 + 0.5 * 0 + 0.25 * 4
  EXPECT_FLOAT_EQ(4.f, out.at<cv::Vec4f>(0, 4)[0]);  // 0.25 * 8 + 0.5 * 0 + 0.25 * 8
  // The three-tap mean of a flat 300 is 3 * 0.333 * 300, not 300; the
  // five-tap mean keeps it.
  const cv::Mat flat(3, 4, CV_32FC4, cv::Scalar::all(300.f));
  for (const char* k : {"mean_blur_3_x", "mean_blur_3_y"}) {
    EXPECT_NEAR(299.7f, RunKernel(k, flat, flat.size()).at<cv::Vec4f>(1, 2)[0], 1e-3) << k;
  }
  EXPECT_NEAR(300.f, RunKernel("mean_blur_5_x", flat, flat.size()).at<cv::Vec4f>(1, 2)[0], 1e-3);
}

// Runs one kernel between two textures of any format, over a grid of
// 32 x 32 threadgroups covering the larger of the two.
void RunTextureKernel(const std::string& kernel, const std::shared_ptr<vxc::MetalTexture>& in,
                      const std::shared_ptr<vxc::MetalTexture>& out) {
  auto ctx = MetalContext::GetDefaultContext();
  auto pipeline = ctx->NewPipelineState("metal_algo_resource", vxc::metal_algo_resource, kernel);
  ASSERT_TRUE(pipeline) << kernel;
  auto cb = ctx->NewCommandBuffer();
  auto enc = ctx->NewComputeCommandEncoder(cb);
  enc->SetComputePipelineSate(pipeline);
  enc->SetTexture(in, 0, false);
  enc->SetTexture(out, 1, false);
  enc->Dispatch(static_cast<uint32_t>(std::max(in->width_, out->width_)),
                static_cast<uint32_t>(std::max(in->height_, out->height_)));
  enc->EndEncoding();
  cb->Commit();
  cb->WaitUntilCompleted();
}

// 8-bit textures take their own paths through the kernels: the results must
// agree with OpenCV's 8-bit operations to the rounding step.
TEST(MetalAlgoKernelTest, EightBitKernelsMatchOpenCV) {
  auto ctx = MetalContext::GetDefaultContext();
  cv::Mat img(45, 70, CV_8UC4);
  cv::randu(img, 0, 256);
  img.at<cv::Vec4b>(0, 0) = cv::Vec4b(0, 255, 128, 1);
  auto in = ctx->NewTexture(img.cols, img.rows, vxc::kRGBA8Unorm, 3, -1);
  ASSERT_EQ(0, in->Upload(img).code_);
  for (int format : {vxc::kRGBA8Unorm, vxc::kBGRA8Unorm}) {
    SCOPED_TRACE(format);
    auto src = ctx->NewTexture(img.cols, img.rows, static_cast<vxc::MetalPixelFormat>(format), 3, -1);
    ASSERT_EQ(0, src->Upload(img).code_);
    auto copy = ctx->NewTexture(img.cols, img.rows, static_cast<vxc::MetalPixelFormat>(format), 3, -1);
    RunTextureKernel("copy", src, copy);
    cv::Mat copied(img.size(), CV_8UC4);
    copy->Download(copied);
    EXPECT_EQ(0, MaxDiff(copied, img));

    auto mid = ctx->NewTexture(img.cols, img.rows, static_cast<vxc::MetalPixelFormat>(format), 3, -1);
    auto blurred = ctx->NewTexture(img.cols, img.rows, static_cast<vxc::MetalPixelFormat>(format), 3, -1);
    RunTextureKernel("gaussian_blur_5_3_0_x", src, mid);
    RunTextureKernel("gaussian_blur_5_3_0_y", mid, blurred);
    cv::Mat out(img.size(), CV_8UC4), expected;
    blurred->Download(out);
    cv::GaussianBlur(img, expected, {5, 5}, 3.0, 3.0, cv::BORDER_REFLECT_101);
    EXPECT_LE(MaxDiff(out, expected), 1);  // the kernels round after each pass

    auto small = ctx->NewTexture(29, 18, static_cast<vxc::MetalPixelFormat>(format), 3, -1);
    RunTextureKernel("resize_area", src, small);
    cv::Mat resized(18, 29, CV_8UC4);
    small->Download(resized);
    cv::resize(img(cv::Rect(0, 0, 58, 36)), expected, {29, 18}, 0, 0, cv::INTER_AREA);  // 70 x 45 steps by 2
    EXPECT_LE(MaxDiff(resized, expected), 1);
  }
}

TEST(MetalAlgoKernelTest, CopyConvertsFormatsAndReadsZeroPastTheSource) {
  auto ctx = MetalContext::GetDefaultContext();
  cv::Mat img(3, 4, CV_8UC4);
  cv::randu(img, 0, 256);
  auto src = ctx->NewTexture(4, 3, vxc::kRGBA8Unorm, 3, -1);
  src->Upload(img);
  auto dst = ctx->NewTexture(6, 5, vxc::kRGBA32Float, 3, -1);
  dst->Upload(cv::Mat(5, 6, CV_32FC4, cv::Scalar::all(9)));
  RunTextureKernel("copy", src, dst);
  cv::Mat out(5, 6, CV_32FC4), expected(5, 6, CV_32FC4, cv::Scalar::all(0));
  dst->Download(out);
  img.convertTo(expected(cv::Rect(0, 0, 4, 3)), CV_32F, 1 / 255.0);
  EXPECT_LT(MaxDiff(out, expected), 1e-6);
  // The same format: stored bytes move as they are, the rest reads zero.
  auto wide = ctx->NewTexture(6, 5, vxc::kRGBA8Unorm, 3, -1);
  wide->Upload(cv::Mat(5, 6, CV_8UC4, cv::Scalar::all(9)));
  RunTextureKernel("copy", src, wide);
  cv::Mat bytes(5, 6, CV_8UC4), expected8(5, 6, CV_8UC4, cv::Scalar::all(0));
  wide->Download(bytes);
  img.copyTo(expected8(cv::Rect(0, 0, 4, 3)));
  EXPECT_EQ(0, MaxDiff(bytes, expected8));
  // Larger on one axis only: the part past the source still reads zero.
  for (const cv::Size& size : {cv::Size(6, 3), cv::Size(4, 5)}) {
    auto bigger = ctx->NewTexture(size.width, size.height, vxc::kRGBA8Unorm, 3, -1);
    bigger->Upload(cv::Mat(size, CV_8UC4, cv::Scalar::all(9)));
    RunTextureKernel("copy", src, bigger);
    cv::Mat got(size, CV_8UC4), want(size, CV_8UC4, cv::Scalar::all(0));
    bigger->Download(got);
    img.copyTo(want(cv::Rect(0, 0, 4, 3)));
    EXPECT_EQ(0, MaxDiff(got, want)) << size;
  }
}

// A kernel dispatched with only one of its two textures bound does nothing.
// A grid of whole thread groups narrower than the destination: only the
// dispatched columns are written, also in a row longer than one run of
// pixels.
TEST(MetalAlgoKernelTest, OnlyTheDispatchedColumnsAreWritten) {
  auto ctx = MetalContext::GetDefaultContext();
  auto pipeline = ctx->NewPipelineState("metal_algo_resource", vxc::metal_algo_resource, "copy");
  ASSERT_TRUE(pipeline);
  cv::Mat img(2, 400, CV_8UC4);
  cv::randu(img, 0, 256);
  auto src = ctx->NewTexture(400, 2, vxc::kRGBA8Unorm, 3, -1);
  ASSERT_EQ(0, src->Upload(img).code_);
  const struct {
    vxc::MetalPixelFormat format;
    int grid_w, grid_h;
  } cases[] = {
      {vxc::kRGBA32Float, 320, 2},  // converted pixel by pixel
      {vxc::kRGBA8Unorm, 320, 2},   // stored bytes moved
      {vxc::kRGBA8Unorm, 400, 1},   // one row of thread groups
      {vxc::kRGBA32Float, 400, 1},
  };
  for (const auto& c : cases) {
    const bool f32 = c.format == vxc::kRGBA32Float;
    const int type = f32 ? CV_32FC4 : CV_8UC4;
    auto dst = ctx->NewTexture(400, 2, c.format, 3, -1);
    ASSERT_EQ(0, dst->Upload(cv::Mat(2, 400, type, cv::Scalar::all(9))).code_);
    auto cb = ctx->NewCommandBuffer();
    auto enc = ctx->NewComputeCommandEncoder(cb);
    ASSERT_EQ(0, enc->SetComputePipelineSate(pipeline).code_);
    ASSERT_EQ(0, enc->SetTexture(src, 0, false).code_);
    ASSERT_EQ(0, enc->SetTexture(dst, 1, true).code_);
    ASSERT_EQ(0, enc->Dispatch(c.grid_w, c.grid_h).code_);
    enc->EndEncoding();
    cb->Commit();
    cb->WaitUntilCompleted();
    cv::Mat out(2, 400, type), want(2, 400, type, cv::Scalar::all(9));
    ASSERT_EQ(0, dst->Download(out).code_);
    const cv::Rect grid(0, 0, c.grid_w, c.grid_h);
    img(grid).convertTo(want(grid), type, f32 ? 1 / 255.0 : 1.0);
    EXPECT_LT(MaxDiff(out, want), 1e-6) << c.format << " " << c.grid_w << "x" << c.grid_h;
  }
}

TEST(MetalAlgoKernelTest, AKernelMissingATextureLeavesTheOtherAlone) {
  auto ctx = MetalContext::GetDefaultContext();
  auto pipeline = ctx->NewPipelineState("metal_algo_resource", vxc::metal_algo_resource, "copy");
  auto tex = ctx->NewTexture(4, 3, vxc::kRGBA8Unorm, 3, -1);
  const cv::Mat nines(3, 4, CV_8UC4, cv::Scalar::all(9));
  for (int bound : {0, 1}) {
    tex->Upload(nines);
    auto cb = ctx->NewCommandBuffer();
    auto enc = ctx->NewComputeCommandEncoder(cb);
    ASSERT_EQ(0, enc->SetComputePipelineSate(pipeline).code_);
    ASSERT_EQ(0, enc->SetTexture(tex, bound, false).code_);
    ASSERT_EQ(0, enc->Dispatch(4, 3).code_);
    enc->EndEncoding();
    cb->Commit();
    cb->WaitUntilCompleted();
    cv::Mat out(3, 4, CV_8UC4);
    tex->Download(out);
    EXPECT_EQ(0, MaxDiff(out, nines)) << bound;
  }
}

TEST(MetalAlgoFormatConvertTest, RoundTripAndClamping) {
  auto ctx = MetalContext::GetDefaultContext();
  vxc::MetalAlgoFormatConvert convert;
  ASSERT_TRUE(convert.pipeline_8u_to_32f_ && convert.pipeline_32f_to_8u_);
  auto u8 = ctx->NewTexture(5, 3, vxc::kRGBA8Unorm, 3, -1);
  auto f32 = ctx->NewTexture(5, 3, vxc::kRGBA32Float, 3, -1);
  cv::Mat img(3, 5, CV_8UC4);
  cv::randu(img, 0, 256);
  img.at<cv::Vec4b>(0, 0) = cv::Vec4b(64, 128, 255, 0);
  u8->Upload(img);
  convert.Convert8UTo32F(u8, f32, nullptr);
  cv::Mat f(3, 5, CV_32FC4);
  f32->Download(f);
  cv::Mat expected;
  img.convertTo(expected, CV_32F);
  EXPECT_LT(MaxDiff(f, expected), 1e-3);
  EXPECT_EQ(cv::Vec4f(64, 128, 255, 0), f.at<cv::Vec4f>(0, 0));

  f.at<cv::Vec4f>(2, 4) = cv::Vec4f(300.f, -5.f, 127.4f, 127.6f);
  f32->Upload(f);
  auto back = ctx->NewTexture(5, 3, vxc::kRGBA8Unorm, 3, -1);
  convert.Convert32FTo8U(f32, back, nullptr);
  cv::Mat b(3, 5, CV_8UC4);
  back->Download(b);
  cv::Mat expected8;
  f.convertTo(expected8, CV_8U);
  EXPECT_EQ(0, MaxDiff(b, expected8));
  EXPECT_EQ(cv::Vec4b(255, 0, 127, 128), b.at<cv::Vec4b>(2, 4));
}

TEST(MetalAlgoFormatConvertTest, GivenCommandBufferRunsOnlyAtCommit) {
  auto ctx = MetalContext::GetDefaultContext();
  vxc::MetalAlgoFormatConvert convert;
  auto u8 = ctx->NewTexture(1, 1, vxc::kR8Unorm, 3, -1);
  auto f32 = ctx->NewTexture(1, 1, vxc::kR32Float, 3, -1);
  cv::Mat one(1, 1, CV_8U, cv::Scalar(200));
  u8->Upload(one);
  auto cb = ctx->NewCommandBuffer();
  convert.Convert8UTo32F(u8, f32, cb);
  cv::Mat f(1, 1, CV_32F, cv::Scalar(0));
  f32->Download(f);
  EXPECT_EQ(0.f, f.at<float>(0, 0));
  cb->Commit();
  cb->WaitUntilCompleted();
  f32->Download(f);
  EXPECT_FLOAT_EQ(200.f, f.at<float>(0, 0));
}

TEST(MetalAlgoFormatConvertTest, AMissingDestinationIsSkipped) {
  auto ctx = MetalContext::GetDefaultContext();
  vxc::MetalAlgoFormatConvert convert;
  auto u8 = ctx->NewTexture(2, 2, vxc::kRGBA8Unorm, 3, -1);
  convert.Convert8UTo32F(u8, nullptr, nullptr);
  convert.Convert32FTo8U(u8, nullptr, nullptr);
  // A given command buffer is left for the caller to commit.
  auto cb = ctx->NewCommandBuffer();
  convert.Convert8UTo32F(u8, nullptr, cb);
  EXPECT_EQ(0, cb->Commit().code_);
  cb->WaitUntilCompleted();
}

// Rows of a full run of pixels and a partial one.
TEST(MetalAlgoFormatConvertTest, WideRowsConvertBothWays) {
  auto ctx = MetalContext::GetDefaultContext();
  vxc::MetalAlgoFormatConvert convert;
  cv::Mat img(3, 300, CV_8UC4);
  cv::randu(img, 0, 256);
  auto u8 = ctx->NewTexture(300, 3, vxc::kRGBA8Unorm, 3, -1);
  auto f32 = ctx->NewTexture(300, 3, vxc::kRGBA32Float, 3, -1);
  auto back = ctx->NewTexture(300, 3, vxc::kRGBA8Unorm, 3, -1);
  ASSERT_EQ(0, u8->Upload(img).code_);
  convert.Convert8UTo32F(u8, f32, nullptr);
  convert.Convert32FTo8U(f32, back, nullptr);
  cv::Mat f(3, 300, CV_32FC4), b(3, 300, CV_8UC4), expected;
  f32->Download(f);
  back->Download(b);
  img.convertTo(expected, CV_32F);
  EXPECT_LT(MaxDiff(f, expected), 1e-3);
  EXPECT_EQ(0, MaxDiff(b, img));
}

}  // namespace
