// The disc blur of frames that already have the working size, where the
// blurred planes are the output: against OpenCV's filter2D with the same
// disc, and against a plain per-texel evaluation for a varying CoC.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>
#include <vector>

#include "bokeh_blur/bokeh_blur_metal.h"
#include "bokeh_test_util.h"
#include "metal/metal_texture.h"
#include "mtl/metal.h"

namespace {

using bokeh_test::I420Image;
using bokeh_test::SplitI420;

enum class DiscKind { kPlain, kSpot, kCpuSpot };

// The 11 taps the CoC is smoothed with.
cv::Mat DiscGaussTaps() {
  const float taps[11] = {0.00881f, 0.02714f, 0.06511f, 0.1216f, 0.177f, 0.2006f,
                          0.177f,   0.1216f,  0.06511f, 0.02714f, 0.00881f};
  return cv::Mat(1, 11, CV_32F, const_cast<float*>(taps)).clone();
}

cv::Mat DiscRandomPlane(int rows, int cols, int seed) {
  cv::Mat m(rows, cols, CV_8UC1);
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, 0, 256);
  return m;
}

// The blurred plane as OpenCV computes it for a uniform CoC c: every texel
// within the spread s of a texel reaches it with the weight e(v) of its
// value v, so the result is filter2D(v·e) / filter2D(e) over that disc,
// with nothing beyond the border.
cv::Mat DiscReference(const cv::Mat& plane, double s, int window, double exp_scale) {
  cv::Mat disc(2 * window + 1, 2 * window + 1, CV_64F, cv::Scalar(0));
  for (int dy = -window; dy <= window; ++dy) {
    for (int dx = -window; dx <= window; ++dx) {
      if (dx * dx + dy * dy <= s) disc.at<double>(dy + window, dx + window) = 1.0;
    }
  }
  cv::Mat v, e;
  plane.convertTo(v, CV_64F);
  cv::exp(v * exp_scale, e);
  cv::Mat num, den;
  cv::filter2D(v.mul(e), num, CV_64F, disc, cv::Point(-1, -1), 0, cv::BORDER_CONSTANT);
  cv::filter2D(e, den, CV_64F, disc, cv::Point(-1, -1), 0, cv::BORDER_CONSTANT);
  cv::Mat out;
  cv::Mat(num / den).convertTo(out, CV_8U);
  return out;
}

int DiscMaxDiff(const cv::Mat& a, const cv::Mat& b) { return static_cast<int>(cv::norm(a, b, cv::NORM_INF)); }

struct DiscCase {
  int mode;
  bool spot;
  int width, height;
  float mask_value;  // uniform mask
  int radius;
  DiscKind kind;
};

// Spread and exponent scale of a neighbour with CoC c for a window radius
// `window` of a blur of radius r.
void DiscSpread(DiscKind kind, double c, int r, int window, double* s, double* exp_scale) {
  const double r2 = std::max(1, window * window);
  const double spread = 1.0 + 1.0 / r;
  switch (kind) {
    case DiscKind::kPlain:
      *s = c * r2;
      *exp_scale = 0;
      break;
    case DiscKind::kSpot:
      *s = c * c * r2 * spread;
      *exp_scale = 1.0 / 100;
      break;
    case DiscKind::kCpuSpot:
      *s = c * r2 * spread;
      *exp_scale = c * c / 100;
      break;
  }
}

TEST(BokehDiscBlurTest, UniformCocMatchesOpenCvDiscFilter) {
  const DiscCase cases[] = {
      {3, false, 64, 48, 1.f, 1, DiscKind::kPlain},   {3, false, 64, 48, 1.f, 3, DiscKind::kPlain},
      {3, false, 64, 48, 0.6f, 6, DiscKind::kPlain},  {1, false, 64, 48, 0.f, 4, DiscKind::kPlain},
      {3, true, 64, 48, 1.f, 2, DiscKind::kSpot},     {3, true, 64, 48, 0.7f, 5, DiscKind::kSpot},
      {0, true, 480, 272, 0.f, 2, DiscKind::kCpuSpot}, {0, true, 480, 272, 0.f, 12, DiscKind::kCpuSpot},
      {0, false, 480, 272, 0.f, 3, DiscKind::kPlain},
  };
  for (const DiscCase& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + " spot " + std::to_string(c.spot) + " radius " +
                 std::to_string(c.radius) + " mask " + std::to_string(c.mask_value));
    const cv::Mat y = DiscRandomPlane(c.height, c.width, 11);
    const cv::Mat u = DiscRandomPlane(c.height / 2, c.width / 2, 12);
    const cv::Mat v = DiscRandomPlane(c.height / 2, c.width / 2, 13);
    cv::Mat frame = I420Image(y, u, v);
    const cv::Size mask_size = c.mode == 0 ? cv::Size(256, 144) : cv::Size(c.width, c.height);
    cv::Mat mask(mask_size, CV_32FC1, cv::Scalar(c.mask_value));

    vxc::BokehBlurMetal blur;
    ASSERT_EQ(vxc::kOk, blur.Init(c.width, c.height, c.spot, c.mode).code_);
    ASSERT_EQ(c.width, blur.work_width_);
    ASSERT_EQ(c.height, blur.work_height_);
    ASSERT_EQ(vxc::kOk, blur.BlurYUV(frame, mask, c.radius).code_);

    // The CoC as OpenCV smooths the (thresholded) mask: uniform.
    const float coc_in = c.mode == 3 ? c.mask_value : (c.mask_value > 0.45f ? 0.f : 1.f);
    cv::Mat coc_map(c.height, c.width, CV_32F, cv::Scalar(coc_in));
    cv::sepFilter2D(coc_map, coc_map, CV_32F, DiscGaussTaps(), DiscGaussTaps(), cv::Point(-1, -1), 0,
                    cv::BORDER_REPLICATE);
    const double coc = coc_map.at<float>(c.height / 2, c.width / 2);

    cv::Mat out_y, out_u, out_v;
    SplitI420(frame, out_y, out_u, out_v);
    double s, exp_scale;
    DiscSpread(c.kind, coc, c.radius, c.radius, &s, &exp_scale);
    EXPECT_GT(std::abs(s - std::round(s)), 1e-5) << "the disc edge must not hang on float rounding";
    EXPECT_LE(DiscMaxDiff(DiscReference(y, s, c.radius, exp_scale), out_y), 1);

    const int h = c.radius / 2;
    DiscSpread(c.kind, coc, c.radius, h, &s, &exp_scale);
    EXPECT_LE(DiscMaxDiff(DiscReference(u, s, h, exp_scale), out_u), 1);
    EXPECT_LE(DiscMaxDiff(DiscReference(v, s, h, exp_scale), out_v), 1);
    if (h == 0) {
      EXPECT_EQ(0, DiscMaxDiff(u, out_u)) << "a chroma window of one texel leaves chroma as it was";
      EXPECT_EQ(0, DiscMaxDiff(v, out_v));
    }
  }
}

// A radius below 1 must neither divide by zero nor loop: it blurs as 1.
TEST(BokehDiscBlurTest, RadiusBelowOneBlursAsOne) {
  const cv::Mat y = DiscRandomPlane(48, 64, 21);
  const cv::Mat u = DiscRandomPlane(24, 32, 22);
  const cv::Mat frame = I420Image(y, u, u);
  cv::Mat mask(48, 64, CV_32FC1, cv::Scalar(1.f));
  vxc::BokehBlurMetal blur;
  ASSERT_EQ(vxc::kOk, blur.Init(64, 48, true, 3).code_);
  cv::Mat one = frame.clone();
  ASSERT_EQ(vxc::kOk, blur.BlurYUV(one, mask, 1).code_);
  EXPECT_GT(DiscMaxDiff(one, frame), 0) << "radius 1 blurs luma";
  for (int radius : {0, -7}) {
    cv::Mat out = frame.clone();
    ASSERT_EQ(vxc::kOk, blur.BlurYUV(out, mask, radius).code_) << radius;
    EXPECT_EQ(0, DiscMaxDiff(one, out)) << radius;
  }
}

// A radius far beyond the frame takes every texel of the frame into each
// disc: the plain blur of a uniform CoC is then the frame's mean, and the
// call stays quick and small.
TEST(BokehDiscBlurTest, AHugeRadiusCoversTheWholeFrame) {
  const cv::Mat y = DiscRandomPlane(48, 64, 41);
  const cv::Mat u = DiscRandomPlane(24, 32, 42);
  cv::Mat frame = I420Image(y, u, u);
  cv::Mat mask(48, 64, CV_32FC1, cv::Scalar(1.f));
  vxc::BokehBlurMetal blur;
  ASSERT_EQ(vxc::kOk, blur.Init(64, 48, false, 3).code_);
  ASSERT_EQ(vxc::kOk, blur.BlurYUV(frame, mask, std::numeric_limits<int>::max()).code_);
  cv::Mat out_y, out_u, out_v;
  SplitI420(frame, out_y, out_u, out_v);
  double lo, hi;
  cv::minMaxLoc(out_y, &lo, &hi);
  EXPECT_NEAR(cv::mean(y)[0], lo, 1.0);
  EXPECT_NEAR(cv::mean(y)[0], hi, 1.0);
  cv::minMaxLoc(out_u, &lo, &hi);
  EXPECT_NEAR(cv::mean(u)[0], lo, 1.0);
  EXPECT_NEAR(cv::mean(u)[0], hi, 1.0);
}

// ------------------------------------------------------------------ varying CoC

float DiscStore(float v) {
  const float c = v > 0.f ? (v < 1.f ? v : 1.f) : 0.f;
  return std::nearbyint(c * 255.f);
}

// One output channel of the blur, written out plainly texel by texel and
// pair by pair, with the ratio cubed and rooted as it stands.
// `coc_at(x, y)` is the CoC of texel (x, y) of the plane, 0 outside;
// `value_at` is the 8-bit value, 0 outside.
template <class CocAt, class ValueAt>
cv::Mat DiscPerTexel(int width, int height, int r, int window, DiscKind kind, CocAt coc_at, ValueAt value_at) {
  const int r2 = std::max(1, window * window);
  const float spread = 1.f + 1.f / static_cast<float>(r);
  cv::Mat out(height, width, CV_8UC1);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const float c0 = coc_at(x, y);
      const float o = value_at(x, y) / 255.f;
      if (c0 < 0.000001f) {
        out.at<uint8_t>(y, x) = static_cast<uint8_t>(DiscStore(o));
        continue;
      }
      float b = 0.f, w_sum = 0.f;
      for (int dy = -window; dy <= window; ++dy) {
        for (int dx = -window; dx <= window; ++dx) {
          const float c = coc_at(x + dx, y + dy);
          if (c == 0.f) continue;
          float s, ratio;
          if (kind == DiscKind::kPlain) {
            s = c * static_cast<float>(r2);
            ratio = c / c0;
          } else if (kind == DiscKind::kSpot) {
            s = c * c * static_cast<float>(r2) * spread;
            ratio = s / (c0 * static_cast<float>(r2));
          } else {
            s = c * static_cast<float>(r2) * spread;
            ratio = s / (c0 * static_cast<float>(r2));
          }
          if (!(static_cast<float>(dx * dx + dy * dy) <= s)) continue;
          const float v = value_at(x + dx, y + dy) / 255.f * 255.f;
          float w;
          if (kind == DiscKind::kPlain) {
            w = 1.f / (s * s);
          } else if (kind == DiscKind::kSpot) {
            w = std::exp(v / 100.f) / (s * s);
          } else {
            w = std::exp(c * c * v / 100.f) / s;
          }
          const float a = std::min(2.f, std::sqrt(ratio * ratio * ratio));
          b += v * w * a;
          w_sum += w * a;
        }
      }
      out.at<uint8_t>(y, x) = static_cast<uint8_t>(DiscStore(b / w_sum / 255.f));
    }
  }
  return out;
}

TEST(BokehDiscBlurTest, VaryingCocMatchesPerTexelEvaluation) {
  struct Case {
    int mode;
    bool spot;
    int width, height, radius;
    DiscKind kind;
  } cases[] = {
      {3, false, 48, 40, 4, DiscKind::kPlain},
      {3, true, 48, 40, 5, DiscKind::kSpot},
      {0, true, 480, 272, 4, DiscKind::kCpuSpot},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + " spot " + std::to_string(c.spot));
    const cv::Mat y = DiscRandomPlane(c.height, c.width, 31);
    const cv::Mat u = DiscRandomPlane(c.height / 2, c.width / 2, 32);
    const cv::Mat v = DiscRandomPlane(c.height / 2, c.width / 2, 33);
    cv::Mat frame = I420Image(y, u, v);
    // A smooth random matte with a person on the left, so that the CoC runs
    // from exactly 0 through every value to 1.
    const cv::Size mask_size = c.mode == 0 ? cv::Size(120, 68) : cv::Size(c.width, c.height);
    cv::Mat mask(mask_size, CV_32FC1);
    cv::RNG(34).fill(mask, cv::RNG::UNIFORM, 0.f, 1.f);
    cv::GaussianBlur(mask, mask, cv::Size(0, 0), 2.0);
    cv::normalize(mask, mask, 0.f, 1.f, cv::NORM_MINMAX);
    mask(cv::Rect(0, 0, mask.cols / 3, mask.rows)).setTo(c.mode == 3 ? 0.f : 1.f);

    vxc::BokehBlurMetal blur;
    ASSERT_EQ(vxc::kOk, blur.Init(c.width, c.height, c.spot, c.mode).code_);
    ASSERT_EQ(vxc::kOk, blur.BlurYUV(frame, mask, c.radius).code_);
    cv::Mat coc(c.height, c.width, CV_32FC1);
    ASSERT_EQ(vxc::kOk, blur.coc_img_tex_->Download(coc).code_);
    ASSERT_EQ(0.f, coc.at<float>(c.height / 2, 0)) << "the person's side keeps a CoC of exactly 0";

    auto luma_coc = [&](int x, int yy) {
      return x >= 0 && yy >= 0 && x < coc.cols && yy < coc.rows ? coc.at<float>(yy, x) : 0.f;
    };
    auto chroma_coc = [&](int x, int yy) {
      return (luma_coc(2 * x, 2 * yy) + luma_coc(2 * x + 1, 2 * yy) + luma_coc(2 * x, 2 * yy + 1) +
              luma_coc(2 * x + 1, 2 * yy + 1)) /
             4.f;
    };
    auto plane_at = [](const cv::Mat& p) {
      return [&p](int x, int yy) {
        return x >= 0 && yy >= 0 && x < p.cols && yy < p.rows ? static_cast<float>(p.at<uint8_t>(yy, x)) : 0.f;
      };
    };
    cv::Mat out_y, out_u, out_v;
    SplitI420(frame, out_y, out_u, out_v);
    const cv::Mat ref_y = DiscPerTexel(c.width, c.height, c.radius, c.radius, c.kind, luma_coc, plane_at(y));
    const int h = c.radius / 2;
    const cv::Mat ref_u = DiscPerTexel(c.width / 2, c.height / 2, c.radius, h, c.kind, chroma_coc, plane_at(u));
    const cv::Mat ref_v = DiscPerTexel(c.width / 2, c.height / 2, c.radius, h, c.kind, chroma_coc, plane_at(v));
    EXPECT_LE(DiscMaxDiff(ref_y, out_y), 1);
    EXPECT_LE(DiscMaxDiff(ref_u, out_u), 1);
    EXPECT_LE(DiscMaxDiff(ref_v, out_v), 1);
    EXPECT_GT(cv::countNonZero(ref_y == out_y), ref_y.total() * 99 / 100) << "off by one only at rounding ties";
    // Texels of CoC 0 keep their exact values.
    EXPECT_EQ(0, DiscMaxDiff(y.colRange(0, 4), out_y.colRange(0, 4)));
  }
}

}  // namespace
