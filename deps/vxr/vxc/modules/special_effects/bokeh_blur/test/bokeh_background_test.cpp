// Background replacement: the person of the camera frame over a stored
// picture, judged by OpenCV's own colour conversions of the inputs.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <string>
#include <vector>

#include "bokeh_blur/bokeh_blur_kernels.h"
#include "bokeh_blur/bokeh_blur_metal.h"
#include "bokeh_test_util.h"
#include "metal/metal_command_buffer.h"
#include "metal/metal_compute_encoder.h"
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

constexpr int kBgPictureWidth = 640;
constexpr int kBgPictureHeight = 360;

// Four flat quadrants, so that any resampling gives the same colours away
// from the quadrant borders.
const cv::Vec3b kBgQuadrantYuv[4] = {{60, 100, 170}, {200, 90, 120}, {120, 180, 80}, {160, 140, 140}};

// Builds an I420 picture whose quadrants run top left, top right, bottom left, bottom right for q
// = 0 to 3. The chroma rectangle is the luma one halved: at 640x360 each quadrant is 320x180 in
// luma and 160x90 in chroma. Sides divisible by four let the quadrants cover every chroma sample.
cv::Mat BgQuadrantPicture(int width, int height) {
  cv::Mat y(height, width, CV_8UC1), u(height / 2, width / 2, CV_8UC1), v(height / 2, width / 2, CV_8UC1);
  for (int q = 0; q < 4; ++q) {
    const cv::Rect luma((q % 2) * width / 2, (q / 2) * height / 2, width / 2, height / 2);
    const cv::Rect chroma(luma.x / 2, luma.y / 2, luma.width / 2, luma.height / 2);
    y(luma).setTo(kBgQuadrantYuv[q][0]);
    u(chroma).setTo(kBgQuadrantYuv[q][1]);
    v(chroma).setTo(kBgQuadrantYuv[q][2]);
  }
  return I420Image(y, u, v);
}

// Converts one YUV triple through the smallest 4:2:0 image, 2x2 luma with a single UV pair. All
// four output pixels are then equal, so reading the first is enough.
cv::Vec4b BgOpenCvColour(uint8_t y, uint8_t u, uint8_t v) {
  const cv::Mat yy(2, 2, CV_8UC1, cv::Scalar(y));
  const cv::Mat uv(1, 1, CV_8UC2, cv::Scalar(u, v));
  cv::Mat bgra;
  cv::cvtColor(Nv12Image(yy, uv), bgra, cv::COLOR_YUV2BGRA_NV12);
  return bgra.at<cv::Vec4b>(0, 0);
}

// A frame of textured luma and smooth chroma (so that how chroma is
// brought to full resolution does not matter) with a person in a
// rectangle, and its matte at the matting model's size.
struct BgFrame {
  // Luma has the full frame size, uv holds interleaved pairs at half that size in both directions.
  cv::Mat y, uv;
  // In frame pixels, whereas the matte marks the same area on its own 256x144 grid.
  cv::Rect person;
  cv::Mat matte;
};

BgFrame BgMakeFrame(int width, int height) {
  BgFrame f;
  f.y = cv::Mat(height, width, CV_8UC1);
  f.uv = cv::Mat(height / 2, width / 2, CV_8UC2);
  // The fixed seed gives the same noise on every call, so a failure can be repeated. The upper
  // bound is exclusive, which makes 234 the brightest value.
  cv::RNG rng(9);
  rng.fill(f.y, cv::RNG::UNIFORM, 20, 235);
  for (int r = 0; r < f.uv.rows; ++r) {
    for (int c = 0; c < f.uv.cols; ++c) {
      // U rises from left to right and V falls from top to bottom, so a swap of the two or a
      // shifted chroma plane shows up. At 1280x720, U runs from 60 to 159 and V from 200 to 101.
      f.uv.at<cv::Vec2b>(r, c) = cv::Vec2b(static_cast<uint8_t>(60 + c * 100 / f.uv.cols),
                                           static_cast<uint8_t>(200 - r * 100 / f.uv.rows));
    }
  }
  f.person = cv::Rect(width / 4, height / 6, width / 3, height * 2 / 3);
  f.matte = cv::Mat(144, 256, CV_32FC1, cv::Scalar(0.f));
  // For a 1280x720 frame both factors are 0.2: the person at (320, 120) sized 426x480 becomes (64,
  // 24) sized 85x96 in the matte. Rounding can move an edge by a few frame pixels, one reason why
  // the tests compare only inside an inset rectangle.
  const double fx = 256.0 / width, fy = 144.0 / height;
  f.matte(cv::Rect(cvRound(f.person.x * fx), cvRound(f.person.y * fy), cvRound(f.person.width * fx),
                   cvRound(f.person.height * fy)))
      .setTo(1.f);
  return f;
}

cv::Mat BgOpenCvBgra(const cv::Mat& y, const cv::Mat& uv) {
  cv::Mat bgra;
  cv::cvtColor(Nv12Image(y, uv), bgra, cv::COLOR_YUV2BGRA_NV12);
  return bgra;
}

// Frame pixels that lie inside background quadrant q, away from its
// borders and from the person.
std::vector<cv::Point> BgQuadrantProbes(int q, int width, int height, const cv::Rect& person) {
  std::vector<cv::Point> probes;
  const cv::Rect area((q % 2) * width / 2 + 12, (q / 2) * height / 2 + 12, width / 2 - 24, height / 2 - 24);
  // Moving the corner by 24 and growing the size by 48 leaves a margin of 24 pixels on all four
  // sides, which keeps the blended edge of the upscaled matte out of the probes.
  cv::Rect keep_out = person;
  keep_out -= cv::Point(24, 24);
  keep_out += cv::Size(48, 48);
  // The odd step makes the probes fall on both even and odd coordinates, and so on different
  // positions within a 2x2 chroma block.
  for (int yy = area.y; yy < area.br().y; yy += 7) {
    for (int xx = area.x; xx < area.br().x; xx += 7) {
      if (!keep_out.contains(cv::Point(xx, yy))) probes.emplace_back(xx, yy);
    }
  }
  return probes;
}

// The replace strategy: a stored picture of half the frame's size, the
// camera frame and its matte.
TEST(BokehBackgroundTest, KeepsThePersonAndShowsTheStoredPictureElsewhere) {
  const int width = 1280, height = 720;
  const BgFrame f = BgMakeFrame(width, height);
  Buffer src = NewNV12(f.y, f.uv);
  Buffer dst = NewBuffer(width, height, corevideo::fmt::k32BGRA);
  vxc::BokehBlurMetal blur;
  ASSERT_EQ(vxc::kOk, blur.Init(width, height, false, 0).code_);
  ASSERT_EQ(vxc::kOk, blur.UpdateBackGround(BgQuadrantPicture(kBgPictureWidth, kBgPictureHeight)).code_);
  ASSERT_EQ(vxc::kOk, blur.BackGroundCap(src.get(), f.matte, dst.get()).code_);
  const cv::Mat out = ReadBGRA(dst.get());

  // One matte texel covers five frame pixels here, so the inset of 16 skips about three texels of
  // soft edge.
  const cv::Rect inner(f.person.x + 16, f.person.y + 16, f.person.width - 32, f.person.height - 32);
  // NORM_INF is the largest difference in any channel of any pixel, so a single wrong pixel fails
  // the check.
  EXPECT_LE(cv::norm(BgOpenCvBgra(f.y, f.uv)(inner), out(inner), cv::NORM_INF), 2);
  for (int q = 0; q < 4; ++q) {
    const cv::Vec4b expected = BgOpenCvColour(kBgQuadrantYuv[q][0], kBgQuadrantYuv[q][1], kBgQuadrantYuv[q][2]);
    const std::vector<cv::Point> probes = BgQuadrantProbes(q, width, height, f.person);
    // Without probes, worst would stay 0 and the quadrant would pass unchecked.
    ASSERT_FALSE(probes.empty());
    int worst = 0;
    for (const cv::Point& p : probes) {
      const cv::Vec4b got = out.at<cv::Vec4b>(p);
      for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(got[c] - expected[c]));
    }
    EXPECT_LE(worst, 2) << "quadrant " << q;
  }
}

// Uniform frame, picture and mask: the mask's logistic weight at 0.8 mixes
// half and half, at 0.95 keeps about 95 % of the frame.
TEST(BokehBackgroundTest, MaskValueSetsTheMix) {
  // The shares at 0.95 and 0.5 fit 1 / (1 + exp(-20 * (mask - 0.8))): exponents of -3 and 6 give
  // 0.9526 and 0.0025. At a mask of 1 the whole frame is expected, where that formula alone would
  // give 0.982.
  struct Case {
    float mask;
    double frame_share;
  } cases[] = {{1.f, 1.0}, {0.f, 0.0}, {0.8f, 0.5}, {0.95f, 0.9526}, {0.5f, 0.0025}};
  const cv::Vec3b frame_yuv(200, 70, 190), picture_yuv(50, 170, 90);
  const int width = 320, height = 180;
  for (const Case& c : cases) {
    Buffer src = NewNV12(cv::Mat(height, width, CV_8UC1, cv::Scalar(frame_yuv[0])),
                         cv::Mat(height / 2, width / 2, CV_8UC2, cv::Scalar(frame_yuv[1], frame_yuv[2])));
    Buffer dst = NewBuffer(width, height, corevideo::fmt::k32BGRA);
    const cv::Mat picture = I420Image(cv::Mat(height, width, CV_8UC1, cv::Scalar(picture_yuv[0])),
                                      cv::Mat(height / 2, width / 2, CV_8UC1, cv::Scalar(picture_yuv[1])),
                                      cv::Mat(height / 2, width / 2, CV_8UC1, cv::Scalar(picture_yuv[2])));
    // A new object for each case, so no picture or mask carries over from the previous one.
    vxc::BokehBlurMetal blur;
    ASSERT_EQ(vxc::kOk, blur.Init(width, height, false, 0).code_);
    ASSERT_EQ(vxc::kOk, blur.UpdateBackGround(picture).code_);
    // The mask is smaller than the frame, but being uniform it keeps its value however it is
    // scaled up.
    ASSERT_EQ(vxc::kOk, blur.BackGroundCap(src.get(), cv::Mat(72, 128, CV_32FC1, cv::Scalar(c.mask)), dst.get()).code_);
    cv::Vec3b mixed;
    for (int k = 0; k < 3; ++k) {
      // The mix is made in YUV and converted afterwards. For the 0.8 case, Y = (200 + 50) / 2 =
      // 125, U = (70 + 170) / 2 = 120 and V = (190 + 90) / 2 = 140.
      mixed[k] = cv::saturate_cast<uint8_t>(c.frame_share * frame_yuv[k] + (1 - c.frame_share) * picture_yuv[k]);
    }
    const cv::Vec4b expected = BgOpenCvColour(mixed[0], mixed[1], mixed[2]);
    const cv::Mat out = ReadBGRA(dst.get());
    EXPECT_LE(cv::norm(out, cv::Mat(out.size(), out.type(), cv::Scalar(expected)), cv::NORM_INF), 3)
        << "mask " << c.mask << " got " << out.at<cv::Vec4b>(90, 160) << " expected " << expected;
  }
}

// The form for I420 images in memory composites in place.
TEST(BokehBackgroundTest, ImageFormCompositesInPlace) {
  const int width = 640, height = 360;
  const BgFrame f = BgMakeFrame(width, height);
  std::vector<cv::Mat> uv;
  cv::split(f.uv, uv);
  const cv::Mat frame = I420Image(f.y, uv[0], uv[1]);
  const cv::Mat picture = BgQuadrantPicture(width, height);
  vxc::BokehBlurMetal blur;
  ASSERT_EQ(vxc::kOk, blur.Init(width, height, false, 0).code_);
  ASSERT_EQ(vxc::kOk, blur.UpdateBackGround(picture).code_);

  // Copying a cv::Mat only shares its pixels, so each call needs a clone: the in-place result
  // would otherwise overwrite the frame that the later steps start from.
  cv::Mat all_person = frame.clone();
  ASSERT_EQ(vxc::kOk, blur.BackGroundCap(all_person, cv::Mat(144, 256, CV_32FC1, cv::Scalar(1.f))).code_);
  // Input and output are both I420, so there is no colour conversion whose rounding would need a
  // tolerance.
  EXPECT_EQ(0, cv::norm(frame, all_person, cv::NORM_INF)) << "a mask of ones keeps the frame exactly";

  cv::Mat no_person = frame.clone();
  ASSERT_EQ(vxc::kOk, blur.BackGroundCap(no_person, cv::Mat(144, 256, CV_32FC1, cv::Scalar(0.f))).code_);
  EXPECT_LE(cv::norm(picture, no_person, cv::NORM_INF), 1) << "a mask of zeros shows the picture";

  cv::Mat composite = frame.clone();
  ASSERT_EQ(vxc::kOk, blur.BackGroundCap(composite, f.matte).code_);
  cv::Mat y, u, v, py, pu, pv;
  SplitI420(composite, y, u, v);
  SplitI420(picture, py, pu, pv);
  // The person is at (160, 60) sized 213x240 here, so inner is (168, 68) sized 197x224 and its
  // chroma counterpart (84, 34) sized 98x112.
  const cv::Rect inner(f.person.x + 8, f.person.y + 8, f.person.width - 16, f.person.height - 16);
  EXPECT_EQ(0, cv::norm(f.y(inner), y(inner), cv::NORM_INF));
  const cv::Rect inner_uv(inner.x / 2, inner.y / 2, inner.width / 2, inner.height / 2);
  EXPECT_EQ(0, cv::norm(uv[0](inner_uv), u(inner_uv), cv::NORM_INF));
  EXPECT_EQ(0, cv::norm(uv[1](inner_uv), v(inner_uv), cv::NORM_INF));
  // The strip right of the person, from x = 389 up to 8 pixels before the frame's edge. It crosses
  // the border between the two right quadrants, which is fine because picture and frame have the
  // same size.
  const cv::Rect right(f.person.br().x + 16, 8, width - f.person.br().x - 24, height - 16);
  EXPECT_LE(cv::norm(py(right), y(right), cv::NORM_INF), 1);
}

// The stored picture's textures are remade only for another size; a video
// background stores a new picture every frame.
TEST(BokehBackgroundTest, StoringAPictureOfTheSameSizeReusesItsTextures) {
  vxc::BokehBlurMetal blur;
  ASSERT_EQ(vxc::kOk, blur.Init(320, 180, false, 0).code_);
  ASSERT_EQ(vxc::kOk, blur.UpdateBackGround(BgQuadrantPicture(320, 180)).code_);
  // Plain auto makes copies of the members. References would follow any change, and the
  // comparisons below could never fail.
  const auto y = blur.remap_y_tex_, uv = blur.remap_uv_tex_;
  ASSERT_EQ(vxc::kOk, blur.UpdateBackGround(BgQuadrantPicture(320, 180)).code_);
  EXPECT_EQ(y, blur.remap_y_tex_);
  EXPECT_EQ(uv, blur.remap_uv_tex_);
  ASSERT_EQ(vxc::kOk, blur.UpdateBackGround(BgQuadrantPicture(160, 90)).code_);
  // The new picture is 160x90 in luma and 80x45 in chroma. Checking the width on one plane and the
  // height on the other shows that both were remade.
  EXPECT_EQ(160, blur.remap_y_tex_->width_);
  EXPECT_EQ(45, blur.remap_uv_tex_->height_);
}

// A matte of another size than the last one is taken at its own size, not
// cut to the first one.
TEST(BokehBackgroundTest, MatteOfANewSizeIsNotCutToTheOldOne) {
  const int width = 320, height = 180;
  const BgFrame f = BgMakeFrame(width, height);
  Buffer src = NewNV12(f.y, f.uv);
  Buffer dst = NewBuffer(width, height, corevideo::fmt::k32BGRA);
  vxc::BokehBlurMetal blur;
  ASSERT_EQ(vxc::kOk, blur.Init(width, height, false, 0).code_);
  ASSERT_EQ(vxc::kOk, blur.UpdateBackGround(BgQuadrantPicture(width, height)).code_);
  ASSERT_EQ(vxc::kOk, blur.BackGroundCap(src.get(), cv::Mat(144, 256, CV_32FC1, cv::Scalar(0.f)), dst.get()).code_);
  // The second matte is smaller and the opposite of the first, so any part still governed by the
  // old zeros would show the picture instead of the frame.
  ASSERT_EQ(vxc::kOk, blur.BackGroundCap(src.get(), cv::Mat(90, 160, CV_32FC1, cv::Scalar(1.f)), dst.get()).code_);
  // Compared without an inset, since a matte of ones has no soft edge and must reach the frame's
  // borders.
  EXPECT_LE(cv::norm(BgOpenCvBgra(f.y, f.uv), ReadBGRA(dst.get()), cv::NORM_INF), 2);
}

// The compositing kernels read the frame's texel under each output texel:
// a frame texture narrower or shorter than the output fails the command
// buffer instead of being read past its rows.
TEST(BokehBackgroundTest, KernelsRefuseAFrameTextureSmallerThanTheirOutput) {
  vxc::RegisterBokehBlurKernels();
  auto ctx = vxc::MetalContext::GetDefaultContext();
  ASSERT_TRUE(ctx);
  struct Case {
    const char* kernel;
    vxc::MetalPixelFormat plane;
    cv::Size frame;
    bool accepted;
  } cases[] = {
      {"change_background_uv", vxc::kRG8Unorm, {8, 8}, true},
      {"change_background_uv", vxc::kRG8Unorm, {4, 8}, false},
      {"change_background_uv", vxc::kRG8Unorm, {8, 4}, false},
      {"change_background_y", vxc::kR8Unorm, {8, 8}, true},
      {"change_background_y", vxc::kR8Unorm, {4, 8}, false},
      {"change_background_y", vxc::kR8Unorm, {8, 4}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kernel) + " " + std::to_string(c.frame.width) + "x" + std::to_string(c.frame.height));
    auto pipeline = ctx->NewPipelineState("bokeh_blur_metal_kernel_srcs", vxc::bokeh_blur_metal_kernel_srcs, c.kernel);
    ASSERT_TRUE(pipeline);
    // Only the frame texture takes its size from the case. The others stay at the 8x8 of the
    // dispatch, so nothing else can account for a refusal.
    auto src = ctx->NewTexture(c.frame.width, c.frame.height, c.plane, 3, -1);
    auto bg = ctx->NewTexture(8, 8, c.plane, 3, -1);
    auto mask = ctx->NewTexture(8, 8, vxc::kR32Float, 3, -1);
    auto out = ctx->NewTexture(8, 8, c.plane, 3, -1);
    auto mask_out = ctx->NewTexture(8, 8, vxc::kR32Float, 3, -1);
    auto cb = ctx->NewCommandBuffer();
    auto enc = ctx->NewComputeCommandEncoder(cb);
    enc->SetComputePipelineSate(pipeline);
    // Both kernels take the same five slots, which lets one loop serve them: frame, background and
    // mask as inputs, then the composite and a mask as outputs.
    enc->SetTexture(src, 0, false);
    enc->SetTexture(bg, 1, false);
    enc->SetTexture(mask, 2, false);
    enc->SetTexture(out, 3, true);
    enc->SetTexture(mask_out, 4, true);
    enc->Dispatch(8, 8);
    enc->EndEncoding();
    cb->Commit();
    // The wait has to return kOk for the refused sizes too, so the verdict is read from the status
    // of the native command buffer below.
    ASSERT_EQ(vxc::kOk, cb->WaitUntilCompleted().code_);
    mtl::CommandBuffer* native = mtl::As<mtl::CommandBuffer>(cb->metal_id_);
    ASSERT_NE(nullptr, native);
    EXPECT_EQ(c.accepted, native->status() == mtl::kStatusCompleted);
  }
}

}  // namespace
