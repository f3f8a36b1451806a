// Windows drawn by the map maker and the stitch renderer through their
// public interface, against ffmpeg's v360 views of the same panorama. Built
// into the internal tests and into the test that links libcamfx alone.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "flow_oracle_support.h"
#include "map_maker_test_support.h"
#include "window_render_simulator/map_maker_render.h"
#include "window_render_simulator/stitch_render.h"

namespace mapviews {

using namespace vxc::stitcher;
using maptest::IdentityLensMap;
using maptest::Window;
const std::string kMakerOracle = WRS_TEST_DIR "/wrs_oracle.py";

double Psnr(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask = cv::Mat()) {
  cv::Mat d;
  cv::absdiff(a, b, d);
  d.convertTo(d, CV_64F);
  d = d.mul(d);
  const cv::Scalar s = mask.empty() ? cv::mean(d) : cv::mean(d, mask);
  const double mse = (s[0] + s[1] + s[2]) / 3;
  return 10 * std::log10(255.0 * 255.0 / std::max(mse, 1e-12));
}

struct FlatCase {
  const char* name;
  float yaw, pitch, hfov, vfov;
};

class FlatWindowVsV360 : public ::testing::TestWithParam<FlatCase> {};

// ffmpeg's v360 flat view of the equirectangular `pano` at the case's
// orientation and field of view; empty when ffmpeg did not answer.
cv::Mat FfmpegFlatView(const cv::Mat& pano, const FlatCase& fc, int ww, int wh) {
  flowtest::ScratchDir dir;
  if (!cv::imwrite(dir.file("in.png"), pano)) return cv::Mat();
  std::ostringstream f;
  f << R"({"mode":"ffmpeg","filter":"v360=e:flat:interp=linear:w=)" << ww << ":h=" << wh << ":h_fov=" << fc.hfov
    << ":v_fov=" << fc.vfov << ":yaw=" << fc.yaw << ":pitch=" << fc.pitch << R"("})";
  if (!flowtest::RunOracle(kMakerOracle, dir, f.str())) return cv::Mat();
  return cv::imread(dir.file("out.png"), cv::IMREAD_COLOR);
}

// A gnomonic window of a photograph used as an equirectangular panorama,
// drawn by the map maker and the stitch renderer, against ffmpeg's v360
// flat projection at the same orientation and field of view.
TEST_P(FlatWindowVsV360, MatchesFfmpeg) {
  const FlatCase fc = GetParam();
  const int pw = 512, ph = 256, ww = 192, wh = 144;
  cv::Mat photo = flowtest::Photo("astronaut.png", cv::IMREAD_COLOR);
  ASSERT_FALSE(photo.empty());
  cv::Mat pano;
  cv::resize(photo, pano, cv::Size(pw, ph), 0, 0, cv::INTER_AREA);
  const cv::Mat ref = FfmpegFlatView(pano, fc, ww, wh);
  ASSERT_EQ(ref.size(), cv::Size(ww, wh));

  MapMakerRender mk;
  mk.SetInvalidMapValue(cv::Vec2f(-1, -1), true);
  RenderWindowParams p = Window(fc.hfov, fc.vfov, ww, wh, kStereographic);
  // A positive yaw here turns the window toward decreasing columns, which
  // is v360's negative yaw; pitch turns the same way in both.
  mk.UpdateRotationInRenderWindowParams(cv::Mat(), p, -fc.yaw, fc.pitch, 0);
  std::vector<cv::Mat> maps, alphas;
  std::vector<std::vector<cv::Mat>> gains;
  const cv::Mat ones(ph, pw, CV_32FC1, cv::Scalar(1));
  ASSERT_EQ(mk.CalcRenderMaps(p, {IdentityLensMap(pw, ph)}, {ones}, {}, maps, alphas, gains, ww, wh, -1, -1, false,
                              false)
                .code_,
            0);
  auto mc = std::make_shared<MapContainer>();
  mc->map = maps[0];
  mc->alpha = alphas[0];
  mc->cam_mask = cv::Mat(wh, ww, CV_8UC1, cv::Scalar(1));
  mc->lens_count = 1;
  StitchRender sr;
  sr.Init(vxc::BGR24, vxc::BIT_8, mc, false, cv::Vec2f(-1, -1));
  cv::Mat out(wh, ww, CV_8UC3, cv::Scalar::all(0));
  sr.RenderWindow(std::vector<cv::Mat>{pano}, cv::Mat(), out, 0, cv::Vec4f(0, 0, 0, 0));
  const double psnr = Psnr(out, ref);
  EXPECT_GT(psnr, 26.0) << fc.name;
}

INSTANTIATE_TEST_SUITE_P(Orientations, FlatWindowVsV360,
                         ::testing::Values(FlatCase{"ahead", 0, 0, 90, 73.74f}, FlatCase{"yawed", 40, 0, 80, 64},
                                           FlatCase{"pitched", -25, 30, 70, 55}),
                         [](const auto& info) { return std::string(info.param.name); });

// The window a map maker and stitch renderer draw from an equirectangular
// panorama seen as a single panorama-sized lens.
cv::Mat DrawWindow(const cv::Mat& pano, RenderWindowParams p, float yaw, float pitch) {
  MapMakerRender mk;
  mk.SetInvalidMapValue(cv::Vec2f(-1, -1), true);
  const int ww = static_cast<int>(p.width), wh = static_cast<int>(p.height);
  // A positive yaw here turns the window toward decreasing columns, which
  // is v360's negative yaw; pitch turns the same way in both.
  mk.UpdateRotationInRenderWindowParams(cv::Mat(), p, -yaw, pitch, 0);
  std::vector<cv::Mat> maps, alphas;
  std::vector<std::vector<cv::Mat>> gains;
  const cv::Mat ones(pano.rows, pano.cols, CV_32FC1, cv::Scalar(1));
  if (mk.CalcRenderMaps(p, {IdentityLensMap(pano.cols, pano.rows)}, {ones}, {}, maps, alphas, gains, ww, wh, -1, -1,
                        false, false)
          .code_ != 0) {
    return cv::Mat();
  }
  auto mc = std::make_shared<MapContainer>();
  mc->map = maps[0];
  mc->alpha = alphas[0];
  mc->cam_mask = cv::Mat(wh, ww, CV_8UC1, cv::Scalar(1));
  mc->lens_count = 1;
  StitchRender sr;
  sr.Init(vxc::BGR24, vxc::BIT_8, mc, false, cv::Vec2f(-1, -1));
  cv::Mat out(wh, ww, CV_8UC3, cv::Scalar::all(0));
  sr.RenderWindow(std::vector<cv::Mat>{pano}, cv::Mat(), out, 0, cv::Vec4f(0, 0, 0, 0));
  return out;
}

struct PaniniCase {
  const char* name;
  float yaw, pitch, d;
};

class PaniniWindowVsV360 : public ::testing::TestWithParam<PaniniCase> {};

// A Panini window against v360's pannini output of the same photograph at
// the same orientation. v360 takes the compression d (its h_fov) and spans
// a square window with unit half-width, so its half field of view t solves
// (1 + d) sin t = d + cos t; the window here is given that field of view.
// The bound is below the flat view's because the window's pixel positions
// run from 0 to width + 1 over its width, a scale about 1% off v360's
// pixel centres (measured: 24.4 to 25.2 dB; about 26 to 28 dB with the
// field of view shrunk by that 1%).
TEST_P(PaniniWindowVsV360, MatchesFfmpeg) {
  const PaniniCase pc = GetParam();
  const int pw = 384, ph = 192, ww = 192, wh = 192;
  cv::Mat photo = flowtest::Photo("astronaut.png", cv::IMREAD_COLOR);
  ASSERT_FALSE(photo.empty());
  cv::Mat pano;
  cv::resize(photo, pano, cv::Size(pw, ph), 0, 0, cv::INTER_AREA);
  flowtest::ScratchDir dir;
  ASSERT_TRUE(cv::imwrite(dir.file("in.png"), pano));
  std::ostringstream f;
  f << R"({"mode":"ffmpeg","filter":"v360=e:pannini:interp=linear:w=)" << ww << ":h=" << wh << ":h_fov=" << pc.d
    << ":yaw=" << pc.yaw << ":pitch=" << pc.pitch << R"("})";
  ASSERT_TRUE(flowtest::RunOracle(kMakerOracle, dir, f.str()));
  const cv::Mat ref = cv::imread(dir.file("out.png"), cv::IMREAD_COLOR);
  ASSERT_EQ(ref.size(), cv::Size(ww, wh));
  double lo = 0, hi = CV_PI / 2;
  for (int i = 0; i < 60; ++i) {
    const double t = (lo + hi) / 2;
    ((1 + pc.d) * std::sin(t) < pc.d + std::cos(t) ? lo : hi) = t;
  }
  const float hfov = static_cast<float>(2 * lo * 180 / CV_PI);
  RenderWindowParams p = Window(hfov, hfov, ww, wh, kPanini);
  p.distance = pc.d;
  const cv::Mat out = DrawWindow(pano, p, pc.yaw, pc.pitch);
  ASSERT_EQ(out.size(), ref.size());
  EXPECT_GT(Psnr(out, ref), 24.0) << pc.name << " hfov " << hfov;
  // The wrong compression bends the same view visibly: the bound tells
  // Panini geometry apart, not only the orientation.
  RenderWindowParams flat = p;
  flat.distance = pc.d > 0.5f ? 0.f : 1.f;
  EXPECT_LT(Psnr(DrawWindow(pano, flat, pc.yaw, pc.pitch), ref), 21.0) << pc.name;
}

INSTANTIATE_TEST_SUITE_P(Orientations, PaniniWindowVsV360,
                         ::testing::Values(PaniniCase{"ahead_d1", 0, 0, 1.f}, PaniniCase{"yawed_d05", 40, 0, 0.5f},
                                           PaniniCase{"pitched_d07", -25, 30, 0.7f}),
                         [](const auto& info) { return std::string(info.param.name); });

// The same window drawn through the render-to-sphere map: the sphere path of
// every puller, judged by ffmpeg's flat view like the panorama path.
TEST(MapMaker, SpherePathWindowMatchesFfmpeg) {
  const int pw = 512, ph = 256, ww = 192, wh = 144;
  cv::Mat photo = flowtest::Photo("astronaut.png", cv::IMREAD_COLOR);
  ASSERT_FALSE(photo.empty());
  cv::Mat pano;
  cv::resize(photo, pano, cv::Size(pw, ph), 0, 0, cv::INTER_AREA);
  const FlatCase cases[] = {{"ahead", 0, 0, 90, 73.74f}, {"pitched", -25, 30, 70, 55}};
  for (const FlatCase& fc : cases) {
    const cv::Mat ref = FfmpegFlatView(pano, fc, ww, wh);
    ASSERT_EQ(ref.size(), cv::Size(ww, wh));

    MapMakerRender mk;
    mk.SetInvalidMapValue(cv::Vec2f(-1, -1), true);
    mk.SetUseRender2SphereMap(true);
    RenderWindowParams p = Window(fc.hfov, fc.vfov, ww, wh, kStereographic);
    mk.UpdateRotationInRenderWindowParams(cv::Mat(), p, -fc.yaw, fc.pitch, 0);
    std::vector<cv::Mat> maps, alphas;
    std::vector<std::vector<cv::Mat>> gains;
    const cv::Mat ones(ph, pw, CV_32FC1, cv::Scalar(1));
    ASSERT_EQ(mk.CalcRenderMaps(p, {IdentityLensMap(pw, ph)}, {ones}, {}, maps, alphas, gains, ww, wh, -1, -1, false,
                                false)
                  .code_,
              0)
        << fc.name;
    ASSERT_EQ(maps.size(), 1u);
    ASSERT_EQ(alphas.size(), 1u);
    auto mc = std::make_shared<MapContainer>();
    mc->map = maps[0];
    mc->alpha = alphas[0];
    mc->cam_mask = cv::Mat(wh, ww, CV_8UC1, cv::Scalar(1));
    mc->lens_count = 1;
    StitchRender sr;
    sr.Init(vxc::BGR24, vxc::BIT_8, mc, false, cv::Vec2f(-1, -1));
    cv::Mat out(wh, ww, CV_8UC3, cv::Scalar::all(0));
    sr.RenderWindow(std::vector<cv::Mat>{pano}, cv::Mat(), out, 0, cv::Vec4f(0, 0, 0, 0));
    EXPECT_GT(Psnr(out, ref), 26.0) << fc.name;
  }
}

}  // namespace mapviews
