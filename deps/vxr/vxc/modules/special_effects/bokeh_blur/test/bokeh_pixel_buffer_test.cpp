// The blur of camera pixel buffers as the effect engine runs it: NV12 in,
// BGRA out, a person matte at the matting model's resolution.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <string>

#include "bokeh_blur/bokeh_blur_internal.h"
#include "bokeh_blur/bokeh_blur_kernels.h"
#include "bokeh_blur/bokeh_blur_metal.h"
#include "bokeh_test_util.h"
#include "metal/metal_command_buffer.h"
#include "metal/metal_compute_pipeline.h"
#include "metal/metal_context.h"
#include "metal/metal_texture.h"
#include "mtl/metal.h"

namespace {

using bokeh_test::Buffer;
using bokeh_test::I420Image;
using bokeh_test::NewBuffer;
using bokeh_test::NewNV12;
using bokeh_test::Nv12Image;
using bokeh_test::ReadBGRA;
using bokeh_test::SplitI420;

std::string PbPipelineKernel(const std::shared_ptr<vxc::MetalComputePipelineState>& cpl) {
  if (!cpl) return "";
  auto* native = mtl::As<mtl::ComputePipelineState>(cpl->metal_id_);
  return native != nullptr ? native->functionName() : "";
}

TEST(BokehPixelBufferTest, InitChoosesWorkingSizeAndKernels) {
  struct Case {
    int width, height;
    bool spot;
    int mode;
    int work_width, work_height;
    const char *resize, *coc, *blur_y, *blur_uv;
  } cases[] = {
      {1920, 1080, true, 0, 480, 272, "resize_src_area", "resize_and_threshold_coc", "cpu_image_blur_y_spot",
       "cpu_image_blur_uv_spot"},
      {720, 720, false, 0, 272, 480, "resize_src_area", "resize_and_threshold_coc", "image_blur_y", "image_blur_uv"},
      {1280, 720, false, 3, 1280, 720, "", "resize_and_coc", "image_blur_y", "image_blur_uv"},
      {1920, 1080, false, 3, 1280, 720, "resize_src_y", "resize_and_coc", "image_blur_y", "image_blur_uv"},
      {1080, 1920, true, 1, 720, 1280, "resize_src_y", "resize_and_threshold_coc", "image_blur_y_spot",
       "image_blur_uv_spot"},
  };
  // One object initialised again with other values starts over.
  vxc::BokehBlurMetal reused;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " mode " + std::to_string(c.mode));
    vxc::BokehBlurMetal fresh;
    for (vxc::BokehBlurMetal* blur : {&fresh, &reused}) {
      ASSERT_EQ(vxc::kOk, blur->Init(c.width, c.height, c.spot, c.mode).code_);
      EXPECT_EQ(c.work_width, blur->work_width_);
      EXPECT_EQ(c.work_height, blur->work_height_);
      EXPECT_EQ(c.mode == 0, blur->low_mode_);
      EXPECT_EQ(c.resize, PbPipelineKernel(blur->resize_srcy_cpl_));
      EXPECT_EQ(c.resize, PbPipelineKernel(blur->resize_srcuv_cpl_));
      EXPECT_EQ(c.coc, PbPipelineKernel(blur->resize_threshold_cpl_));
      EXPECT_EQ(c.blur_y, PbPipelineKernel(blur->blur_y_cpl_));
      EXPECT_EQ(c.blur_uv, PbPipelineKernel(blur->blur_uv_cpl_));
      EXPECT_EQ(c.width, blur->ori_y_tex_->width_);
      EXPECT_EQ(c.work_width, blur->coc_img_tex_->width_);
      EXPECT_EQ(c.work_height / 2, blur->diffusion_uv_tex_->height_);
    }
  }
}

// A picture with a person in a rectangle: a fine checkerboard with coloured
// noise behind, a smooth gradient of one colour in front.
struct PbScene {
  cv::Mat y, uv;  // NV12 planes
  cv::Rect person;
};

PbScene PbMakeScene(int width, int height) {
  PbScene s;
  s.y = cv::Mat(height, width, CV_8UC1);
  s.uv = cv::Mat(height / 2, width / 2, CV_8UC2);
  s.person = cv::Rect(width * 3 / 8, height * 2 / 9, width / 4, height * 2 / 3);
  cv::RNG rng(5);
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      s.y.at<uint8_t>(r, c) = ((r / 4 + c / 4) % 2) != 0 ? 180 : 60;
    }
  }
  rng.fill(s.uv, cv::RNG::UNIFORM, 90, 170);
  for (int r = s.person.y; r < s.person.br().y; ++r) {
    for (int c = s.person.x; c < s.person.br().x; ++c) {
      s.y.at<uint8_t>(r, c) = static_cast<uint8_t>(90 + (c - s.person.x) * 60 / s.person.width);
      if (r % 2 == 0 && c % 2 == 0) s.uv.at<cv::Vec2b>(r / 2, c / 2) = cv::Vec2b(100, 165);
    }
  }
  return s;
}

// The matte of the scene's person at the matting model's 256 x 144.
cv::Mat PbSceneMatte(const PbScene& s, int width, int height) {
  cv::Mat mask(144, 256, CV_32FC1, cv::Scalar(0.f));
  const double fx = 256.0 / width, fy = 144.0 / height;
  cv::rectangle(mask,
                cv::Rect(cvRound(s.person.x * fx), cvRound(s.person.y * fy), cvRound(s.person.width * fx),
                         cvRound(s.person.height * fy)),
                cv::Scalar(1.f), cv::FILLED);
  return mask;
}

cv::Mat PbOpenCvBgra(const PbScene& s) {
  cv::Mat bgra;
  cv::cvtColor(Nv12Image(s.y, s.uv), bgra, cv::COLOR_YUV2BGRA_NV12);
  return bgra;
}

double PbLumaStdDev(const cv::Mat& bgra) {
  cv::Mat gray;
  cv::cvtColor(bgra, gray, cv::COLOR_BGRA2GRAY);
  cv::Scalar mean, dev;
  cv::meanStdDev(gray, mean, dev);
  return dev[0];
}

// With light spots, bright texels weigh exponentially more: the blurred
// background comes out brighter than its mean.
void PbExpectBlurredScene(const PbScene& s, const cv::Mat& out, int margin, bool spot) {
  const cv::Mat ref = PbOpenCvBgra(s);
  // The person, away from the matte's edge where the CoC is exactly 0,
  // keeps its colours.
  const cv::Rect inner(s.person.x + margin, s.person.y + margin, s.person.width - 2 * margin,
                       s.person.height - 2 * margin);
  EXPECT_LE(cv::norm(ref(inner), out(inner), cv::NORM_INF), 2);
  // The background, away from the person, is smoothed and keeps its mean.
  const cv::Rect back(margin, margin, s.person.x - 2 * margin, out.rows - 2 * margin);
  EXPECT_LT(PbLumaStdDev(out(back)), PbLumaStdDev(ref(back)) / 4);
  const cv::Scalar mean_out = cv::mean(out(back)), mean_ref = cv::mean(ref(back));
  for (int c = 0; c < 3; ++c) {
    if (spot) {
      EXPECT_GT(mean_out[c], mean_ref[c] + 10) << "channel " << c;
    } else {
      EXPECT_NEAR(mean_ref[c], mean_out[c], 4) << "channel " << c;
    }
  }
  std::vector<cv::Mat> channels;
  cv::split(out, channels);
  EXPECT_EQ(out.total(), static_cast<size_t>(cv::countNonZero(channels[3] == 255)));
}

// The engine's blur: spot on, mode 0, a frame larger than the working size.
TEST(BokehPixelBufferTest, PersonStaysSharpAndBackgroundIsBlurred) {
  const int width = 960, height = 540;
  const PbScene s = PbMakeScene(width, height);
  Buffer src = NewNV12(s.y, s.uv);
  Buffer dst = NewBuffer(width, height, corevideo::fmt::k32BGRA);
  cv::Mat mask = PbSceneMatte(s, width, height);
  vxc::BokehBlurMetal blur;
  ASSERT_EQ(vxc::kOk, blur.Init(width, height, true, 0).code_);
  ASSERT_EQ(vxc::kOk, blur.BlurYUV(src.get(), mask, 6, dst.get()).code_);
  // The blend and the conversion are one pass: no frame-size plane or CoC
  // is made.
  EXPECT_EQ("blend_to_bgra_low", PbPipelineKernel(blur.blend_bgra_cpl_));
  EXPECT_FALSE(blur.remap_y_tex_);
  EXPECT_FALSE(blur.coc_resize_tex_);
  PbExpectBlurredScene(s, ReadBGRA(dst.get()), 24, true);

  // Frames are not copied on the host: the source is untouched, and a
  // second frame reuses every texture.
  const auto diffusion = blur.diffusion_y_tex_;
  const auto blend = blur.blend_bgra_cpl_;
  ASSERT_EQ(vxc::kOk, blur.BlurYUV(src.get(), mask, 6, dst.get()).code_);
  EXPECT_EQ(diffusion, blur.diffusion_y_tex_);
  EXPECT_EQ(blend, blur.blend_bgra_cpl_);
  cv::Mat y_after(height, width, CV_8UC1, src->BaseAddressOfPlane(0), src->BytesPerRowOfPlane(0));
  EXPECT_EQ(0, cv::norm(s.y, y_after, cv::NORM_INF));
}

// A frame of the working size is blurred and converted in one command
// buffer, without downscale or blend.
TEST(BokehPixelBufferTest, FrameOfTheWorkingSizeTakesTheDirectPath) {
  const int width = 480, height = 272;
  const PbScene s = PbMakeScene(width, height);
  Buffer src = NewNV12(s.y, s.uv);
  Buffer dst = NewBuffer(width, height, corevideo::fmt::k32BGRA);
  cv::Mat mask = PbSceneMatte(s, width, height);
  vxc::BokehBlurMetal blur;
  ASSERT_EQ(vxc::kOk, blur.Init(width, height, false, 0).code_);
  ASSERT_EQ(vxc::kOk, blur.BlurYUV(src.get(), mask, 4, dst.get()).code_);
  EXPECT_FALSE(blur.remap_y_cpl_);
  EXPECT_FALSE(blur.resize_y_tex_);
  PbExpectBlurredScene(s, ReadBGRA(dst.get()), 12, false);
}

// Uniform frames that the blur leaves as they are show the conversion:
// video-range BT.601 with opaque alpha, in BGRA byte order.
TEST(BokehPixelBufferTest, ConvertsVideoRangeToBgra) {
  // Black and white land slightly off grey: 128/255 lies above the chroma
  // offset 0.5. The other colours are judged by OpenCV alone.
  struct Case {
    uint8_t y, u, v;
    bool exact;
    cv::Vec4b bgra;
  } cases[] = {
      {16, 128, 128, true, {1, 0, 1, 255}},
      {235, 128, 128, true, {255, 254, 255, 255}},
      {81, 90, 240, false, {}},
      {145, 54, 34, false, {}},
  };
  for (const Case& c : cases) {
    const cv::Mat y(48, 64, CV_8UC1, cv::Scalar(c.y));
    const cv::Mat uv(24, 32, CV_8UC2, cv::Scalar(c.u, c.v));
    Buffer src = NewNV12(y, uv);
    Buffer dst = NewBuffer(64, 48, corevideo::fmt::k32BGRA);
    cv::Mat mask(36, 64, CV_32FC1, cv::Scalar(1.f));
    vxc::BokehBlurMetal blur;
    ASSERT_EQ(vxc::kOk, blur.Init(64, 48, true, 0).code_);
    ASSERT_EQ(vxc::kOk, blur.BlurYUV(src.get(), mask, 3, dst.get()).code_);
    const cv::Mat out = ReadBGRA(dst.get());
    cv::Mat ref;
    cv::cvtColor(Nv12Image(y, uv), ref, cv::COLOR_YUV2BGRA_NV12);
    EXPECT_LE(cv::norm(ref, out, cv::NORM_INF), 2) << int(c.y) << " " << int(c.u) << " " << int(c.v);
    if (c.exact) {
      EXPECT_EQ(0, cv::norm(out, cv::Mat(out.size(), out.type(), cv::Scalar(c.bgra)), cv::NORM_INF))
          << out.at<cv::Vec4b>(0, 0);
    }
  }
}

// The conversion samples the chroma at every output texel's centre with
// clamped edges: what OpenCV's bilinear resize of the chroma to the frame's
// size gives. OpenCV converts that chroma, beside luma doubled so that each
// of its chroma texels meets one luma texel, and is the reference on
// random video-range planes with black, white and the chroma extremes at
// the edges, at widths whose chroma rows end inside and outside a vector.
// A chroma texel taken from the wrong neighbour is tens of levels off.
TEST(BokehPixelBufferTest, ChromaIsSampledBilinearlyAtTheFrameSize) {
  const std::shared_ptr<vxc::MetalContext> ctx = vxc::MetalContext::GetDefaultContext();
  ASSERT_TRUE(ctx);
  vxc::RegisterBokehBlurKernels();
  auto convert = ctx->NewPipelineState("bokeh_blur_metal_kernel_srcs", vxc::bokeh_blur_metal_kernel_srcs, "yuv2rgba");
  ASSERT_TRUE(convert);
  cv::RNG rng(43);
  for (const cv::Size size : {cv::Size(18, 10), cv::Size(34, 14), cv::Size(70, 6), cv::Size(1920, 8)}) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    cv::Mat y(size, CV_8UC1), uv(size / 2, CV_8UC2);
    // Video range: OpenCV takes luma below 16 as 16, the conversion does not.
    rng.fill(y, cv::RNG::UNIFORM, 16, 236);
    rng.fill(uv, cv::RNG::UNIFORM, 16, 241);
    y.col(0).setTo(16);
    y.col(y.cols - 1).setTo(235);
    uv.col(0).setTo(cv::Scalar(16, 240));
    uv.col(uv.cols - 1).setTo(cv::Scalar(240, 16));
    Buffer src = NewNV12(y, uv);
    Buffer dst = NewBuffer(size.width, size.height, corevideo::fmt::k32BGRA);
    std::shared_ptr<vxc::MetalTexture> src_tex, dst_tex;
    ASSERT_EQ(vxc::kOk, ctx->GetMetalSharedTextures(src.get(), src_tex, 1, vxc::kInvalid).code_);
    ASSERT_EQ(vxc::kOk, ctx->GetMetalSharedTextures(dst.get(), dst_tex, 2, vxc::kInvalid).code_);
    std::shared_ptr<vxc::MetalCommandBuffer> cmd;
    ASSERT_EQ(vxc::kOk, vxc::bokeh_internal::NewCommandBuffer("test", ctx, cmd).code_);
    {
      vxc::bokeh_internal::PassEncoder enc(cmd);
      enc.Pipeline(convert).Plane(src_tex, 0, 0).Plane(src_tex, 1, 1).Texture(dst_tex, 2, true);
      enc.Dispatch(size.width, size.height);
      const vxc::aError encoded = enc.Finish();
      ASSERT_EQ(vxc::kOk, encoded.code_) << encoded.message_;
    }
    ASSERT_EQ(vxc::kOk, vxc::bokeh_internal::CommitAndWait("test", cmd).code_);
    const cv::Mat out = ReadBGRA(dst.get());

    cv::Mat uv_f, uv_full_f, uv_full, y2;
    uv.convertTo(uv_f, CV_32FC2);
    cv::resize(uv_f, uv_full_f, size, 0, 0, cv::INTER_LINEAR);
    uv_full_f.convertTo(uv_full, CV_8UC2);
    cv::resize(y, y2, size * 2, 0, 0, cv::INTER_NEAREST);
    cv::Mat ref2;
    cv::cvtColor(Nv12Image(y2, uv_full), ref2, cv::COLOR_YUV2BGRA_NV12);
    cv::Mat ref;
    cv::resize(ref2, ref, size, 0, 0, cv::INTER_NEAREST);
    // The resized chroma rounded to 8 bits (half a level, times the
    // largest chroma coefficient, 2.02), then each side's own rounding.
    EXPECT_LE(cv::norm(ref, out, cv::NORM_INF), 3);
  }
}

// The image path does the same work on I420 images in memory, with a blend
// pass per plane into frame-size planes; converted to BGRA by the
// conversion pass, those planes are the pixel-buffer path's picture to the
// bit, for both working-size modes and with and without light spots.
TEST(BokehPixelBufferTest, ImagePathMatchesPixelBufferPath) {
  // Mode 1 reduces only frames above 720 lines (to 1280 x 720).
  struct Case {
    int mode;
    bool spot;
    int width, height;
  } cases[] = {{0, true, 960, 540}, {0, false, 962, 538}, {1, false, 1600, 900}};
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + (c.spot ? ", spot" : ""));
    const int width = c.width, height = c.height;
    const PbScene s = PbMakeScene(width, height);
    cv::Mat mask = PbSceneMatte(s, width, height);
    std::vector<cv::Mat> uv_planes;
    cv::split(s.uv, uv_planes);
    Buffer src = NewNV12(s.y, s.uv);
    Buffer dst = NewBuffer(width, height, corevideo::fmt::k32BGRA);
    vxc::BokehBlurMetal buffers, images;
    ASSERT_EQ(vxc::kOk, buffers.Init(width, height, c.spot, c.mode).code_);
    ASSERT_EQ(vxc::kOk, images.Init(width, height, c.spot, c.mode).code_);
    ASSERT_EQ(vxc::kOk, buffers.BlurYUV(src.get(), mask, 5, dst.get()).code_);
    cv::Mat frame = I420Image(s.y, uv_planes[0], uv_planes[1]);
    ASSERT_EQ(vxc::kOk, images.BlurYUV(frame, mask, 5).code_);
    cv::Mat y, u, v;
    SplitI420(frame, y, u, v);
    EXPECT_GT(cv::norm(s.y, y, cv::NORM_INF), 0) << "the background was blurred";

    // The conversion pass alone over the image path's frame-size planes.
    const std::shared_ptr<vxc::MetalContext> ctx = images.ctx_;
    auto convert = ctx->NewPipelineState("bokeh_blur_metal_kernel_srcs", vxc::bokeh_blur_metal_kernel_srcs, "yuv2rgba");
    ASSERT_TRUE(convert);
    Buffer ref = NewBuffer(width, height, corevideo::fmt::k32BGRA);
    std::shared_ptr<vxc::MetalTexture> ref_tex;
    ASSERT_EQ(vxc::kOk, ctx->GetMetalSharedTextures(ref.get(), ref_tex, 2, vxc::kInvalid).code_);
    std::shared_ptr<vxc::MetalCommandBuffer> cmd;
    ASSERT_EQ(vxc::kOk, vxc::bokeh_internal::NewCommandBuffer("test", ctx, cmd).code_);
    {
      vxc::bokeh_internal::PassEncoder enc(cmd);
      enc.Pipeline(convert).Texture(images.remap_y_tex_, 0).Texture(images.remap_uv_tex_, 1);
      enc.Texture(ref_tex, 2, true).DispatchOver(images.remap_y_tex_);
      const vxc::aError encoded = enc.Finish();
      ASSERT_EQ(vxc::kOk, encoded.code_) << encoded.message_;
    }
    ASSERT_EQ(vxc::kOk, vxc::bokeh_internal::CommitAndWait("test", cmd).code_);
    EXPECT_EQ(0, cv::norm(ReadBGRA(ref.get()), ReadBGRA(dst.get()), cv::NORM_INF));
  }
}

}  // namespace

// Mode 0 works at 480 x 272: a frame that shares only its width with that
// size is reduced and blurred like any other, on both paths.
TEST(BokehPixelBufferTest, AFrameOfTheWorkingWidthAloneIsReduced) {
  const int width = 480, height = 360;
  const PbScene s = PbMakeScene(width, height);
  Buffer src = NewNV12(s.y, s.uv);
  Buffer dst = NewBuffer(width, height, corevideo::fmt::k32BGRA);
  cv::Mat mask = PbSceneMatte(s, width, height);
  vxc::BokehBlurMetal buffers, images;
  ASSERT_EQ(vxc::kOk, buffers.Init(width, height, false, 0).code_);
  ASSERT_EQ(vxc::kOk, buffers.BlurYUV(src.get(), mask, 4, dst.get()).code_);
  PbExpectBlurredScene(s, ReadBGRA(dst.get()), 12, false);

  std::vector<cv::Mat> uv_planes;
  cv::split(s.uv, uv_planes);
  cv::Mat frame = I420Image(s.y, uv_planes[0], uv_planes[1]);
  ASSERT_EQ(vxc::kOk, images.Init(width, height, false, 0).code_);
  ASSERT_EQ(vxc::kOk, images.BlurYUV(frame, mask, 4).code_);
  cv::Mat y, u, v;
  SplitI420(frame, y, u, v);
  const cv::Rect back(12, 12, s.person.x - 24, height - 24);
  cv::Scalar mean, dev_out, dev_in;
  cv::meanStdDev(y(back), mean, dev_out);
  cv::meanStdDev(s.y(back), mean, dev_in);
  EXPECT_LT(dev_out[0], dev_in[0] / 4);
}

// An image of the working size is blurred without reduction: every chroma
// row and column, on both sides of the person, is the blurred chroma (its
// mean kept, its noise smoothed), and the person's chroma stays.
TEST(BokehPixelBufferTest, ImageOfTheWorkingSizeBlursAllOfItsChroma) {
  const int width = 480, height = 272;
  const PbScene s = PbMakeScene(width, height);
  cv::Mat mask = PbSceneMatte(s, width, height);
  std::vector<cv::Mat> uv_in;
  cv::split(s.uv, uv_in);
  cv::Mat frame = I420Image(s.y, uv_in[0], uv_in[1]);
  vxc::BokehBlurMetal images;
  ASSERT_EQ(vxc::kOk, images.Init(width, height, false, 0).code_);
  ASSERT_EQ(vxc::kOk, images.BlurYUV(frame, mask, 4).code_);
  cv::Mat y, u, v;
  SplitI420(frame, y, u, v);
  const cv::Rect person(s.person.x / 2 + 6, s.person.y / 2 + 6, s.person.width / 2 - 12, s.person.height / 2 - 12);
  const int right = (s.person.x + s.person.width) / 2;
  const cv::Rect sides[] = {cv::Rect(6, 6, s.person.x / 2 - 12, height / 2 - 12),
                            cv::Rect(right + 6, 6, width / 2 - right - 12, height / 2 - 12)};
  const cv::Mat out[] = {u, v};
  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE(c == 0 ? "u" : "v");
    EXPECT_LE(cv::norm(uv_in[c](person), out[c](person), cv::NORM_INF), 2);
    for (const cv::Rect& side : sides) {
      cv::Scalar mean_in, dev_in, mean_out, dev_out;
      cv::meanStdDev(uv_in[c](side), mean_in, dev_in);
      cv::meanStdDev(out[c](side), mean_out, dev_out);
      EXPECT_NEAR(mean_in[0], mean_out[0], 4) << side;
      EXPECT_LT(dev_out[0], dev_in[0] / 2) << side;
    }
  }
}

// A radius below 1 blurs as radius 1 does.
TEST(BokehPixelBufferTest, RadiiBelowOneBlurAsOne) {
  const int width = 480, height = 272;
  const PbScene s = PbMakeScene(width, height);
  cv::Mat mask = PbSceneMatte(s, width, height);
  std::vector<cv::Mat> outputs;
  for (int radius : {1, 0, -3}) {
    Buffer src = NewNV12(s.y, s.uv);
    Buffer dst = NewBuffer(width, height, corevideo::fmt::k32BGRA);
    vxc::BokehBlurMetal blur;
    ASSERT_EQ(vxc::kOk, blur.Init(width, height, false, 0).code_);
    ASSERT_EQ(vxc::kOk, blur.BlurYUV(src.get(), mask, radius, dst.get()).code_);
    outputs.push_back(ReadBGRA(dst.get()).clone());
  }
  EXPECT_EQ(cv::norm(outputs[0], outputs[1], cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(outputs[0], outputs[2], cv::NORM_INF), 0);
}
