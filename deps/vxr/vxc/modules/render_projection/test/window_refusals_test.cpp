// What both window renderers do with parameters, sizes, maps and buffer
// lists that describe no window, as a program linking libcamfx meets them:
// an error code, never an exception, never a "success" without a window,
// and the window rendered before is still the one rendered after.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "projection_test_support.h"
#include "render_projection/equi2plane_render/equi2plane_render.h"
#include "render_projection/fisheye2plane_render/fisheye_render.h"
#include "render_projection/render_util.h"
#include "render_projection/tk_projection.h"

namespace {

using namespace vxc;  // NOLINT: test file

const float kNan = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

TkRenderProjectParam GoodWindow() {
  TkRenderProjectParam p;
  p.fov = 60;
  p.distance = 0;
  p.aspect = 160.f / 90.f;
  p.rotation = projtest::YawPitch(20, 5);
  p.viewSize = cv::Point(160, 90);
  return p;
}

struct ParamCase {
  const char* name;
  void (*change)(TkRenderProjectParam&);
};

// Each of these renders nothing (or would need more memory than a window
// can have) under either projection.
const ParamCase kHostileParams[] = {
    {"fov 0", [](TkRenderProjectParam& p) { p.fov = 0; }},
    {"fov negative", [](TkRenderProjectParam& p) { p.fov = -30; }},
    {"fov NaN", [](TkRenderProjectParam& p) { p.fov = kNan; }},
    {"fov infinite", [](TkRenderProjectParam& p) { p.fov = kInf; }},
    {"fov 180", [](TkRenderProjectParam& p) { p.fov = 180; }},
    {"distance NaN", [](TkRenderProjectParam& p) { p.distance = kNan; }},
    {"distance infinite", [](TkRenderProjectParam& p) { p.distance = -kInf; }},
    {"Panini weight NaN", [](TkRenderProjectParam& p) { p.paniniAlpha = kNan; }},
    {"Panini weight -infinity", [](TkRenderProjectParam& p) { p.paniniAlpha = -kInf; }},
    {"rotation NaN", [](TkRenderProjectParam& p) { p.rotation.y = kNan; }},
    {"rotation infinite", [](TkRenderProjectParam& p) { p.rotation.w = kInf; }},
    {"window 100000 square", [](TkRenderProjectParam& p) { p.viewSize = cv::Point(100000, 100000); }},
    {"window widest int by 1", [](TkRenderProjectParam& p) { p.viewSize = cv::Point(2147483647, 1); }},
    {"window 1 by widest int", [](TkRenderProjectParam& p) { p.viewSize = cv::Point(1, 2147483647); }},
    {"window 16385 by 2", [](TkRenderProjectParam& p) { p.viewSize = cv::Point(16385, 2); }},
    {"window 16384 square", [](TkRenderProjectParam& p) { p.viewSize = cv::Point(16384, 16384); }},
};

// Windows at the edges of what is taken still render.
const ParamCase kEdgeParams[] = {
    {"fov 179", [](TkRenderProjectParam& p) { p.fov = 179; }},
    {"Panini weight 1", [](TkRenderProjectParam& p) { p.paniniAlpha = 1; }},
    {"Panini weight 1.5", [](TkRenderProjectParam& p) { p.paniniAlpha = 1.5f; }},
    {"Panini weight 1e30", [](TkRenderProjectParam& p) { p.paniniAlpha = 1e30f; }},
    {"rotation zero (no turn)", [](TkRenderProjectParam& p) { p.rotation = TkQuat{0, 0, 0, 0}; }},
    {"extra rotation NaN (this window does not read it)", [](TkRenderProjectParam& p) { p.extraRotation.x = kNan; }},
    {"Panini weight below 0 (no Panini step)", [](TkRenderProjectParam& p) { p.paniniAlpha = -2; }},
    {"rotation not of unit length", [](TkRenderProjectParam& p) { p.rotation = TkQuat{0, 0.2f, 0, 0.5f}; }},
    {"window 16384 by 1", [](TkRenderProjectParam& p) { p.viewSize = cv::Point(16384, 1); }},
};

cv::Mat MatOf(const TkAlgoBuffer& b) {
  if (b.GetBufferType() != MAT) return cv::Mat();
  return any_cast<cv::Mat>(b.GetBuffer());
}

TEST(WindowRefusals, EquirectangularWindowsThatDescribeNoView) {
  const cv::Mat pano = projtest::Panorama("chelsea.png", cv::Size(512, 256));
  for (const eComputeType type : {CPU, METAL}) {
    SCOPED_TRACE(type == CPU ? "cpu" : "metal");
    TkEqui2PlaneRender r;
    ASSERT_EQ(r.Open(type, 512, 256, RenderGPUDeviceInfo{}).code_, 0);
    ASSERT_EQ(r.UpdateParam(GoodWindow()).code_, 0);
    // The Metal renderer takes an image output for an image input.
    TkAlgoBuffer before(MAT, any(cv::Mat()));
    ASSERT_EQ(r.RenderWindow({TkAlgoBuffer(MAT, any(pano))}, &before).code_, 0);
    ASSERT_FALSE(MatOf(before).empty());
    ASSERT_GT(cv::norm(MatOf(before), cv::NORM_L1), 0);
    for (const ParamCase& c : kHostileParams) {
      SCOPED_TRACE(c.name);
      TkRenderProjectParam p = GoodWindow();
      c.change(p);
      const aError e = r.UpdateParam(p);
      EXPECT_EQ(e.code_, -10);
      EXPECT_FALSE(e.message_.empty());
      TkAlgoBuffer after(MAT, any(cv::Mat()));
      ASSERT_EQ(r.RenderWindow({TkAlgoBuffer(MAT, any(pano))}, &after).code_, 0);
      EXPECT_EQ(cv::norm(MatOf(before), MatOf(after), cv::NORM_INF), 0);
    }
    for (const ParamCase& c : kEdgeParams) {
      SCOPED_TRACE(c.name);
      TkRenderProjectParam p = GoodWindow();
      c.change(p);
      EXPECT_EQ(r.UpdateParam(p).code_, 0);
      TkAlgoBuffer out(MAT, any(cv::Mat()));
      EXPECT_EQ(r.RenderWindow({TkAlgoBuffer(MAT, any(pano))}, &out).code_, 0);
      EXPECT_EQ(MatOf(out).size(), cv::Size(p.viewSize.x, p.viewSize.y));
    }
  }
}

TEST(WindowRefusals, EquirectangularSizesAndPayloads) {
  struct SizeCase {
    int w, h, code;
  };
  const SizeCase sizes[] = {{100000, 100000, -10}, {2147483647, 1, -10}, {1, 2147483647, -10},
                            {16385, 16, -10},      {16384, 16384, -10},  {16384, 8192, 0}};
  for (const SizeCase& c : sizes) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    TkEqui2PlaneRender r;
    EXPECT_EQ(r.Open(CPU, c.w, c.h, RenderGPUDeviceInfo{}).code_, c.code);
  }
  // A buffer whose payload is not what its kind says is an error result.
  TkEqui2PlaneRender r;
  ASSERT_EQ(r.Open(CPU, 64, 32, RenderGPUDeviceInfo{}).code_, 0);
  ASSERT_EQ(r.UpdateParam(GoodWindow()).code_, 0);
  const int notAnImage = 7;
  TkAlgoBuffer out;
  EXPECT_EQ(r.RenderWindow({TkAlgoBuffer(MAT, any(notAnImage))}, &out).code_, -10);
  TkAlgoBuffer wrongOut(MAT_PTR, any(notAnImage));
  EXPECT_EQ(r.RenderWindow({TkAlgoBuffer(MAT_PTR, any(std::make_shared<cv::Mat>(32, 64, CV_8UC3)))}, &wrongOut).code_,
            -10);
}

// A small rig: each lens sees the panorama's columns of its own half; the
// blend map takes lens 0 on the left half.
struct SmallRig {
  std::shared_ptr<FisheyeMaps> maps = std::make_shared<FisheyeMaps>();
  cv::Mat lens0, lens1;
  SmallRig() {
    const int W = 128, H = 64;
    cv::Mat m(H, W, CV_32FC2), a(H, W, CV_32FC1);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        m.at<cv::Vec2f>(y, x) = cv::Vec2f((x % (W / 2)) / float(W / 2), y / float(H));
        a.at<float>(y, x) = x < W / 2 ? 1.f : 0.f;
      }
    maps->pano2fisheye_map0_ = m;
    maps->pano2fisheye_map1_ = m.clone();
    maps->alpha_blend_map_ = a;
    lens0 = cv::Mat(64, 64, CV_8UC2);
    lens1 = cv::Mat(64, 64, CV_8UC2);
    cv::randu(lens0, 20, 240);
    cv::randu(lens1, 20, 240);
  }
  std::vector<TkAlgoBuffer> Lenses(size_t count = 2) const {
    std::vector<TkAlgoBuffer> v;
    for (size_t i = 0; i < count; ++i) v.emplace_back(MAT, any(i % 2 == 0 ? lens0 : lens1));
    return v;
  }
};

TEST(WindowRefusals, FisheyeWindowsThatDescribeNoView) {
  const SmallRig rig;
  for (const eComputeType type : {CPU, METAL}) {
    SCOPED_TRACE(type == CPU ? "cpu" : "metal");
    Fisheye2PlaneRender r;
    ASSERT_EQ(r.Open(type, BIT_8, GRAY).code_, 0);
    ASSERT_EQ(r.UpdateParam(GoodWindow(), rig.maps).code_, 0);
    TkAlgoBuffer before;
    ASSERT_EQ(r.RenderWindow(rig.Lenses(), before).code_, 0);
    ASSERT_EQ(MatOf(before).type(), CV_8UC4);
    ASSERT_GT(cv::norm(MatOf(before), cv::NORM_L1), 0);
    std::vector<ParamCase> cases(std::begin(kHostileParams), std::end(kHostileParams));
    cases.push_back({"aspect 0", [](TkRenderProjectParam& p) { p.aspect = 0; }});
    cases.push_back({"aspect NaN", [](TkRenderProjectParam& p) { p.aspect = kNan; }});
    cases.push_back({"aspect of float epsilon",
                     [](TkRenderProjectParam& p) { p.aspect = std::numeric_limits<float>::epsilon(); }});
    cases.push_back({"extra rotation zero", [](TkRenderProjectParam& p) { p.extraRotation = TkQuat{0, 0, 0, 0}; }});
    // The fisheye window turns by the inverse of its extra rotation.
    cases.push_back({"extra rotation NaN", [](TkRenderProjectParam& p) { p.extraRotation.x = kNan; }});
    cases.push_back({"extra rotation y infinite", [](TkRenderProjectParam& p) { p.extraRotation.y = kInf; }});
    cases.push_back({"extra rotation w infinite", [](TkRenderProjectParam& p) { p.extraRotation.w = -kInf; }});
    for (const ParamCase& c : cases) {
      SCOPED_TRACE(c.name);
      TkRenderProjectParam p = GoodWindow();
      c.change(p);
      const aError e = r.UpdateParam(p, rig.maps);
      EXPECT_EQ(e.code_, -10);
      EXPECT_FALSE(e.message_.empty());
      TkAlgoBuffer after;
      ASSERT_EQ(r.RenderWindow(rig.Lenses(), after).code_, 0);
      EXPECT_EQ(cv::norm(MatOf(before), MatOf(after), cv::NORM_INF), 0);
    }
  }
}

// The position of a 128 by 64 panorama map that the good window's middle
// pixel reads first (its UV map's columns times the width, rows times the
// height less one).
cv::Point GoodWindowsMiddleRead() {
  const TkRenderProjectParam p = GoodWindow();
  TkFisheyeEqui2PlaneProjection projection{static_cast<float>(p.viewSize.x), static_cast<float>(p.viewSize.y)};
  projection.UpdateParam(p);
  const cv::Mat uv = RenderUtil::CreateUVMap(&projection);
  const cv::Vec2f q = uv.at<cv::Vec2f>(uv.rows / 2, uv.cols / 2);
  return {static_cast<int>(std::floor(q[0] * 128.0)), static_cast<int>(std::floor(q[1] * 63.0))};
}

TEST(WindowRefusals, FisheyeMapsAndBufferListsWithoutAWindow) {
  const SmallRig rig;
  struct MapCase {
    const char* name;
    void (*spoil)(FisheyeMaps&);
    bool drawn = false;
  };
  // Values that are not finite where the window reads the maps are drawn by
  // both renderers.
  const MapCase maps[] = {
      {"lens 0 map NaN", [](FisheyeMaps& m) { m.pano2fisheye_map0_.at<cv::Vec2f>(GoodWindowsMiddleRead())[0] = kNan; },
       true},
      {"lens 1 map infinite",
       [](FisheyeMaps& m) { m.pano2fisheye_map1_.at<cv::Vec2f>(GoodWindowsMiddleRead())[1] = -kInf; }, true},
      {"blend map NaN", [](FisheyeMaps& m) { m.alpha_blend_map_.at<float>(GoodWindowsMiddleRead()) = kNan; }, true},
      {"lens 1 map of doubles", [](FisheyeMaps& m) { m.pano2fisheye_map1_.convertTo(m.pano2fisheye_map1_, CV_64F); }},
      {"lens 0 map of doubles", [](FisheyeMaps& m) { m.pano2fisheye_map0_.convertTo(m.pano2fisheye_map0_, CV_64F); }},
      {"lens maps of two sizes",
       [](FisheyeMaps& m) { m.pano2fisheye_map1_ = m.pano2fisheye_map1_.rowRange(0, 63).clone(); }},
      {"no lens maps", [](FisheyeMaps& m) { m.pano2fisheye_map0_ = cv::Mat(), m.pano2fisheye_map1_ = cv::Mat(); }},
  };
  for (const eComputeType type : {CPU, METAL}) {
    SCOPED_TRACE(type == CPU ? "cpu" : "metal");
    for (const MapCase& c : maps) {
      SCOPED_TRACE(c.name);
      auto spoilt = std::make_shared<FisheyeMaps>();
      spoilt->pano2fisheye_map0_ = rig.maps->pano2fisheye_map0_.clone();
      spoilt->pano2fisheye_map1_ = rig.maps->pano2fisheye_map1_.clone();
      spoilt->alpha_blend_map_ = rig.maps->alpha_blend_map_.clone();
      c.spoil(*spoilt);
      Fisheye2PlaneRender r;
      ASSERT_EQ(r.Open(type, BIT_8, GRAY).code_, 0);
      ASSERT_EQ(r.UpdateParam(GoodWindow(), spoilt).code_, 0);
      TkAlgoBuffer out;
      if (c.drawn) {
        EXPECT_EQ(r.RenderWindow(rig.Lenses(), out).code_, 0);
        ASSERT_EQ(out.GetBufferType(), MAT);
        EXPECT_EQ(MatOf(out).size(), cv::Size(GoodWindow().viewSize.x, GoodWindow().viewSize.y));
        continue;
      }
      EXPECT_EQ(r.RenderWindow(rig.Lenses(), out).code_, -10);
      EXPECT_EQ(out.GetBufferType(), NONE);
    }
  }
  // Colour gains are applied by the CPU renderer only, as offsets: float
  // gains are of a kind the lens images cannot take.
  {
    auto gains = std::make_shared<FisheyeMaps>(*rig.maps);
    cv::Mat g(128, 128, CV_32FC3, cv::Scalar::all(1));
    g.at<cv::Vec3f>(GoodWindowsMiddleRead())[2] = kNan;
    gains->color_gain_maps_ = {g};
    Fisheye2PlaneRender r;
    ASSERT_EQ(r.Open(CPU, BIT_8, GRAY).code_, 0);
    ASSERT_EQ(r.UpdateParam(GoodWindow(), gains).code_, 0);
    TkAlgoBuffer out;
    EXPECT_EQ(r.RenderWindow(rig.Lenses(), out).code_, -10);
  }
  // Two lenses come as two buffers or as two planes of each (four). The CPU
  // renderer answers any other list of at least two with success and an
  // empty image; the Metal one renders images from the first two buffers
  // whatever follows them.
  Fisheye2PlaneRender cpu;
  ASSERT_EQ(cpu.Open(CPU, BIT_8, GRAY).code_, 0);
  ASSERT_EQ(cpu.UpdateParam(GoodWindow(), rig.maps).code_, 0);
  Fisheye2PlaneRender metal;
  ASSERT_EQ(metal.Open(METAL, BIT_8, GRAY).code_, 0);
  ASSERT_EQ(metal.UpdateParam(GoodWindow(), rig.maps).code_, 0);
  TkAlgoBuffer metalTwo;
  ASSERT_EQ(metal.RenderWindow(rig.Lenses(2), metalTwo).code_, 0);
  ASSERT_EQ(MatOf(metalTwo).type(), CV_8UC4);
  ASSERT_GT(cv::norm(MatOf(metalTwo), cv::NORM_L1), 0);
  for (const size_t count : {size_t(3), size_t(5), size_t(6)}) {
    SCOPED_TRACE(count);
    TkAlgoBuffer out;
    ASSERT_EQ(cpu.RenderWindow(rig.Lenses(count), out).code_, 0);
    EXPECT_EQ(out.GetBufferType(), MAT);
    EXPECT_TRUE(MatOf(out).empty());
    TkAlgoBuffer metalOut;
    ASSERT_EQ(metal.RenderWindow(rig.Lenses(count), metalOut).code_, 0);
    ASSERT_EQ(MatOf(metalOut).size(), MatOf(metalTwo).size());
    EXPECT_EQ(cv::norm(MatOf(metalOut), MatOf(metalTwo), cv::NORM_INF), 0);
  }
  // The Metal renderer renders images into a new image or a pixel buffer;
  // a caller's image kind as the output is not one of them.
  TkAlgoBuffer mine(MAT, any(cv::Mat(90, 160, CV_8UC4, cv::Scalar::all(3))));
  EXPECT_EQ(metal.RenderWindow(rig.Lenses(), mine).code_, -10);
  // A payload that is not what its kind says is an error result.
  const int notAnImage = 7;
  for (Fisheye2PlaneRender* r : {&cpu, &metal}) {
    TkAlgoBuffer out;
    EXPECT_EQ(r->RenderWindow({TkAlgoBuffer(MAT, any(notAnImage)), TkAlgoBuffer(MAT, any(notAnImage))}, out).code_,
              -10);
  }
}

}  // namespace
