// The stages around the blur: the CoC made from the mask, the downscale of
// the frame to the working size and the blend of the blurred frame back
// into the sharp one.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <string>
#include <vector>

#include "bokeh_blur/bokeh_blur_metal.h"
#include "bokeh_test_util.h"
#include "metal/metal_command_buffer.h"
#include "metal/metal_texture.h"

namespace {

using bokeh_test::I420Image;
using bokeh_test::SplitI420;

cv::Mat ResampleGaussTaps() {
  const float taps[11] = {0.00881f, 0.02714f, 0.06511f, 0.1216f, 0.177f, 0.2006f,
                          0.177f,   0.1216f,  0.06511f, 0.02714f, 0.00881f};
  return cv::Mat(1, 11, CV_32F, const_cast<float*>(taps)).clone();
}

cv::Mat ResampleDownloadFloat(const std::shared_ptr<vxc::MetalTexture>& t) {
  cv::Mat m(t->height_, t->width_, CV_32FC1);
  EXPECT_EQ(vxc::kOk, t->Download(m).code_);
  return m;
}

cv::Mat ResampleDownloadBytes(const std::shared_ptr<vxc::MetalTexture>& t, int channels) {
  cv::Mat m(t->height_, t->width_, CV_8UC(channels));
  EXPECT_EQ(vxc::kOk, t->Download(m).code_);
  return m;
}

// A ready CoC map (mode 3) is resampled bilinearly to the working size and
// smoothed by the 11-tap Gaussian with repeated borders: OpenCV's linear
// resize and separable filter give the same map.
TEST(BokehResampleTest, CocIsTheResampledSmoothedMap) {
  struct Case {
    int width, height;
    cv::Size map;
  } cases[] = {{640, 360, {256, 144}}, {640, 360, {1000, 500}}, {1920, 1080, {144, 256}},
               // Rows that do not end on a whole vector.
               {1002, 566, {256, 144}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.map.width) + "x" + std::to_string(c.map.height));
    cv::Mat map(c.map, CV_32FC1);
    cv::RNG(3).fill(map, cv::RNG::UNIFORM, 0.f, 1.f);
    cv::GaussianBlur(map, map, cv::Size(0, 0), 3.0);
    vxc::BokehBlurMetal blur;
    ASSERT_EQ(vxc::kOk, blur.Init(c.width, c.height, false, 3).code_);
    std::shared_ptr<vxc::MetalCommandBuffer> cmd;
    ASSERT_EQ(vxc::kOk, blur.GetCoc(map, cmd).code_);
    ASSERT_EQ(vxc::kOk, cmd->WaitUntilCompleted().code_);
    cv::Mat expected;
    cv::resize(map, expected, cv::Size(blur.work_width_, blur.work_height_), 0, 0, cv::INTER_LINEAR);
    cv::sepFilter2D(expected, expected, CV_32F, ResampleGaussTaps(), ResampleGaussTaps(), cv::Point(-1, -1), 0,
                    cv::BORDER_REPLICATE);
    EXPECT_LE(cv::norm(expected, ResampleDownloadFloat(blur.coc_img_tex_), cv::NORM_INF), 1e-5);
  }
}

// The matte is thresholded at 0.45: above it the texel is sharp (CoC 0),
// at or below it blurred (CoC 1, which the unnormalised taps make 0.99992²).
TEST(BokehResampleTest, MatteThresholdSeparatesSharpFromBlurred) {
  const float taps_sum = static_cast<float>(cv::sum(ResampleGaussTaps())[0]);
  struct Case {
    float matte;
    float coc;
  } cases[] = {{0.45f, taps_sum * taps_sum}, {0.4501f, 0.f}, {0.f, taps_sum * taps_sum}, {1.f, 0.f}};
  for (const Case& c : cases) {
    vxc::BokehBlurMetal blur;
    ASSERT_EQ(vxc::kOk, blur.Init(320, 180, false, 1).code_);
    cv::Mat matte(180, 320, CV_32FC1, cv::Scalar(c.matte));
    std::shared_ptr<vxc::MetalCommandBuffer> cmd;
    ASSERT_EQ(vxc::kOk, blur.GetCoc(matte, cmd).code_);
    ASSERT_EQ(vxc::kOk, cmd->WaitUntilCompleted().code_);
    EXPECT_NEAR(c.coc, ResampleDownloadFloat(blur.coc_img_tex_).at<float>(90, 160), 1e-6) << c.matte;
  }
}

// Mode 0 takes sx x sy linear samples per working texel (zero outside the
// frame) and averages them.
cv::Mat ResampleSamplerReference(const cv::Mat& plane, cv::Size out) {
  const int sx = std::max(plane.cols / out.width, 1), sy = std::max(plane.rows / out.height, 1);
  const float nx = 1.f / static_cast<float>(sx * out.width), ny = 1.f / static_cast<float>(sy * out.height);
  cv::Mat map_x(out.height * sy, out.width * sx, CV_32FC1), map_y(map_x.size(), CV_32FC1);
  for (int y = 0; y < map_x.rows; ++y) {
    for (int x = 0; x < map_x.cols; ++x) {
      const float u = ((static_cast<float>(x / sx * sx) + 0.5f) * nx + static_cast<float>(x % sx) * nx);
      const float v = ((static_cast<float>(y / sy * sy) + 0.5f) * ny + static_cast<float>(y % sy) * ny);
      map_x.at<float>(y, x) = u * plane.cols - 0.5f;
      map_y.at<float>(y, x) = v * plane.rows - 0.5f;
    }
  }
  cv::Mat f, samples, means;
  plane.convertTo(f, CV_32F);
  cv::remap(f, samples, map_x, map_y, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
  cv::resize(samples, means, out, 0, 0, cv::INTER_AREA);
  cv::Mat result;
  means.convertTo(result, CV_8U);
  return result;
}

TEST(BokehResampleTest, DownscaleToTheWorkingSizeMatchesOpenCv) {
  // Frames whose size is a whole multiple of the working size sample texel
  // centres, where any sampler is exact: noise shows every sample. Others
  // get smooth content, so that OpenCV's fixed-point sampling weights do
  // not matter.
  for (const cv::Size frame : {cv::Size(960, 544), cv::Size(960, 816), cv::Size(1920, 1080)}) {
    SCOPED_TRACE(std::to_string(frame.width) + "x" + std::to_string(frame.height));
    const bool whole = frame.width % 480 == 0 && frame.height % 272 == 0;
    cv::Mat y(frame, CV_8UC1), u(frame / 2, CV_8UC1), v(frame / 2, CV_8UC1);
    if (whole) {
      cv::RNG(8).fill(y, cv::RNG::UNIFORM, 0, 256);
      cv::RNG(9).fill(u, cv::RNG::UNIFORM, 0, 256);
      cv::RNG(10).fill(v, cv::RNG::UNIFORM, 0, 256);
    }
    for (int r = 0; r < frame.height && !whole; ++r) {
      for (int c = 0; c < frame.width; ++c) {
        y.at<uint8_t>(r, c) = cv::saturate_cast<uint8_t>(128 + 90 * std::sin(c / 37.0) * std::cos(r / 23.0));
        if (r % 2 == 0 && c % 2 == 0) {
          u.at<uint8_t>(r / 2, c / 2) = cv::saturate_cast<uint8_t>(60 + c * 120 / frame.width);
          v.at<uint8_t>(r / 2, c / 2) = cv::saturate_cast<uint8_t>(200 - r * 120 / frame.height);
        }
      }
    }
    cv::Mat image = I420Image(y, u, v);
    cv::Mat matte(144, 256, CV_32FC1, cv::Scalar(0.f));
    vxc::BokehBlurMetal blur;
    ASSERT_EQ(vxc::kOk, blur.Init(frame.width, frame.height, true, 0).code_);
    ASSERT_EQ(vxc::kOk, blur.BlurYUV(image, matte, 2).code_);
    const cv::Size work(blur.work_width_, blur.work_height_);
    const cv::Mat got_y = ResampleDownloadBytes(blur.resize_y_tex_, 1);
    std::vector<cv::Mat> got_uv;
    cv::split(ResampleDownloadBytes(blur.resize_uv_tex_, 2), got_uv);
    EXPECT_LE(cv::norm(ResampleSamplerReference(y, work), got_y, cv::NORM_INF), 1);
    EXPECT_LE(cv::norm(ResampleSamplerReference(u, work / 2), got_uv[0], cv::NORM_INF), 1);
    EXPECT_LE(cv::norm(ResampleSamplerReference(v, work / 2), got_uv[1], cv::NORM_INF), 1);
    if (whole) {
      // Whole blocks: the mean of the samples is OpenCV's area resize.
      cv::Mat area;
      cv::resize(y, area, work, 0, 0, cv::INTER_AREA);
      EXPECT_LE(cv::norm(area, got_y, cv::NORM_INF), 1);
    }
  }
}

// Back at the frame size the sharp value s and the blurred value d are
// mixed by the CoC k of each texel: s below 0, d from 1 on, between them
// with the weight of s falling from about 0.95 to 0 around k = 0.3 in mode
// 0, and as exp(-10 k) otherwise. A fine checkerboard blurs to its mean, so
// d is known everywhere.
TEST(BokehResampleTest, BlendFollowsTheCocAcrossThePersonEdge) {
  struct Case {
    int mode, width, height;
    bool low;
  } cases[] = {{0, 960, 544, true}, {1, 2560, 1440, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    cv::Mat y(c.height, c.width, CV_8UC1);
    for (int r = 0; r < c.height; ++r) {
      for (int col = 0; col < c.width; ++col) y.at<uint8_t>(r, col) = ((r + col) % 2) != 0 ? 200 : 40;
    }
    const cv::Mat uv(c.height / 2, c.width / 2, CV_8UC1, cv::Scalar(128));
    cv::Mat image = I420Image(y, uv, uv);
    cv::Mat matte(144, 256, CV_32FC1, cv::Scalar(0.f));
    matte.colRange(0, 100).setTo(1.f);
    vxc::BokehBlurMetal blur;
    ASSERT_EQ(vxc::kOk, blur.Init(c.width, c.height, false, c.mode).code_);
    ASSERT_EQ(vxc::kOk, blur.BlurYUV(image, matte, 3).code_);
    const cv::Mat blurred = ResampleDownloadBytes(blur.diffusion_y_tex_, 1);
    ASSERT_EQ(0, cv::norm(blurred, cv::Mat(blurred.size(), CV_8UC1, cv::Scalar(120)), cv::NORM_INF))
        << "the blurred checkerboard is its mean";
    const cv::Mat k = ResampleDownloadFloat(blur.coc_resize_tex_);
    cv::Mat out_y, out_u, out_v;
    SplitI420(image, out_y, out_u, out_v);
    int worst = 0, blended = 0;
    for (int r = 0; r < c.height; r += 3) {
      for (int col = 0; col < c.width; ++col) {
        const double kk = k.at<float>(r, col), s = y.at<uint8_t>(r, col), d = 120;
        double expected;
        if (kk <= 0) {
          expected = s;
        } else if (kk < 1) {
          const double a = c.low ? 1 / (1 + std::exp(-10 * (0.3 - kk))) : std::exp(-10 * kk);
          expected = a * s + (1 - a) * d;
          ++blended;
        } else {
          expected = d;
        }
        worst = std::max(worst, static_cast<int>(std::abs(std::lround(expected) - out_y.at<uint8_t>(r, col))));
      }
    }
    EXPECT_LE(worst, 1);
    EXPECT_GT(blended, c.height / 3 * 10) << "the edge has a band of mixed texels";
  }
}

}  // namespace
