// The dual-fisheye window renderer as a program linking libcamfx uses it:
// windows of a frame that ffmpeg's v360 made from a known panorama, against
// v360's own flat views of that frame, with and without a blend map, and
// the calls it refuses.

#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "projection_test_support.h"
#include "render_projection/fisheye2plane_render/fisheye_render.h"
#include "render_projection/fisheye2plane_render/fisheye_render_base.h"
#include "render_projection/render_util.h"
#include "render_projection/tk_projection.h"

namespace {

using namespace vxc;  // NOLINT: test file

constexpr int kLens = 256, kPanoW = 512, kPanoH = 256;

struct Rig {
  cv::Mat frame16;  // the dual-fisheye frame, 16-bit grey, lens 0 on the left
  std::shared_ptr<FisheyeMaps> maps;
};

// A panorama made into a dual-fisheye frame by v360, and the rig's maps from
// v360 itself: coordinate ramps over the frame viewed back as a panorama
// give, for every panorama pixel, the frame position it comes from.
const Rig& TheRig() {
  static const Rig rig = [] {
    Rig r;
    flowtest::ScratchDir dir;
    cv::Mat pano;
    cv::cvtColor(projtest::Panorama("astronaut.png", cv::Size(1024, 512)), pano, cv::COLOR_BGR2GRAY);
    pano.convertTo(pano, CV_16U, 257);
    cv::imwrite(dir.file("pano.png"), pano);
    std::ostringstream f;
    f << "format=gray16le,v360=e:dfisheye:interp=linear:w=" << 2 * kLens << ":h=" << kLens << ",format=gray16le";
    r.frame16 = projtest::Ffmpeg(dir, "pano.png", f.str(), cv::IMREAD_UNCHANGED);
    cv::Mat ramps[2];
    cv::Mat rx(kLens, 2 * kLens, CV_16UC1), ry(kLens, 2 * kLens, CV_16UC1);
    for (int y = 0; y < kLens; ++y) {
      for (int x = 0; x < 2 * kLens; ++x) {
        rx.at<ushort>(y, x) = static_cast<ushort>(x * 32);
        ry.at<ushort>(y, x) = static_cast<ushort>(y * 32);
      }
    }
    std::ostringstream g;
    g << "format=gray16le,v360=dfisheye:e:interp=linear:w=" << kPanoW << ":h=" << kPanoH << ",format=gray16le";
    for (int k = 0; k < 2; ++k) {
      cv::imwrite(dir.file("ramp.png"), k == 0 ? rx : ry);
      ramps[k] = projtest::Ffmpeg(dir, "ramp.png", g.str(), cv::IMREAD_UNCHANGED);
    }
    r.maps = std::make_shared<FisheyeMaps>();
    cv::Mat m0(kPanoH, kPanoW, CV_32FC2, cv::Scalar(-1, -1)), m1 = m0.clone(), a(kPanoH, kPanoW, CV_32FC1);
    if (ramps[0].type() != CV_16UC1 || ramps[1].type() != CV_16UC1) return r;
    for (int y = 0; y < kPanoH; ++y) {
      for (int x = 0; x < kPanoW; ++x) {
        const float fx = ramps[0].at<ushort>(y, x) / 32.f, fy = ramps[1].at<ushort>(y, x) / 32.f;
        const bool first = fx < kLens;
        (first ? m0 : m1).at<cv::Vec2f>(y, x) = cv::Vec2f((first ? fx : fx - kLens) / kLens, fy / kLens);
        a.at<float>(y, x) = first ? 1.f : 0.f;
      }
    }
    r.maps->pano2fisheye_map0_ = m0;
    r.maps->pano2fisheye_map1_ = m1;
    r.maps->alpha_blend_map_ = a;
    return r;
  }();
  return rig;
}

TkRenderProjectParam Window(float fov, TkQuat q, int w, int h) {
  TkRenderProjectParam p;
  p.fov = fov;
  p.distance = 0;
  p.aspect = float(w) / h;
  p.rotation = q;
  p.viewSize = cv::Point(w, h);
  return p;
}

// The 16-bit window out of the renderer's (low byte, high byte, 0, 255).
cv::Mat Window16(const cv::Mat& packed) {
  if (packed.type() != CV_8UC4) return cv::Mat();
  cv::Mat ch[4];
  cv::split(packed, ch);
  cv::Mat lo, hi;
  ch[0].convertTo(lo, CV_32F);
  ch[1].convertTo(hi, CV_32F);
  cv::Mat out;
  cv::Mat(lo + 256 * hi).convertTo(out, CV_16U);
  return out;
}

double Psnr16(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type() || a.empty()) return 0.0;
  return cv::PSNR(a, b, 65535.0);
}

struct FisheyeCase {
  const char* name;
  double yaw, pitch;
  bool blendMap;
  double minPsnr;  // what this rig allows (below)
};

TEST(Fisheye2Plane, WindowsMatchFfmpegViewsOfTheFrame) {
  const Rig& rig = TheRig();
  ASSERT_EQ(rig.frame16.size(), cv::Size(2 * kLens, kLens));
  ASSERT_EQ(rig.frame16.type(), CV_16UC1);
  flowtest::ScratchDir dir;
  ASSERT_TRUE(cv::imwrite(dir.file("frame.png"), rig.frame16));
  const int w = 200, h = 150;
  const float fov = 60;
  // Without a blend map lens 1 carries the whole window: the views it sees
  // (the right half of ffmpeg's dual-fisheye frame, around yaw 0) match
  // ffmpeg's. The rig's panorama is coarse (512x256, its lens positions
  // from 16-bit ramps at 1/32 of a pixel): the floors are what it gives,
  // about a decibel below the windows' own figures (a lens model sampled
  // finely is held to 60 dB below).
  const FisheyeCase cases[] = {
      {"front lens", 0, 0, true, 31.0},
      {"back lens", 180, 10, true, 34.3},
      {"across the seam", 90, -20, true, 28.6},
      {"front, no blend map", 0, -10, false, 28.9},
      {"front and up, no blend map", 20, 20, false, 31.8},
  };
  std::vector<std::string> filters;
  for (const FisheyeCase& c : cases) {
    std::ostringstream f;
    f << "format=gray16le,v360=dfisheye:flat:interp=linear:w=" << w << ":h=" << h << ":yaw=" << c.yaw
      << ":pitch=" << c.pitch << ":h_fov=" << projtest::FfmpegFov(fov, double(w) / h, w, 2)
      << ":v_fov=" << projtest::FfmpegFov(fov, 1.0, h, 2) << ",format=gray16le";
    filters.push_back(f.str());
  }
  const std::vector<cv::Mat> ff = projtest::FfmpegMany(dir, "frame.png", filters, cv::IMREAD_UNCHANGED);
  ASSERT_EQ(ff.size(), filters.size());
  const cv::Mat lens0 = rig.frame16(cv::Rect(0, 0, kLens, kLens)).clone();
  const cv::Mat lens1 = rig.frame16(cv::Rect(kLens, 0, kLens, kLens)).clone();
  for (size_t i = 0; i < filters.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    auto maps = std::make_shared<FisheyeMaps>(*rig.maps);
    if (!cases[i].blendMap) maps->alpha_blend_map_ = cv::Mat();
    Fisheye2PlaneRender r;
    ASSERT_EQ(r.Open(CPU, BIT_16, GRAY).code_, 0);
    ASSERT_EQ(r.UpdateParam(Window(fov, projtest::YawPitch(cases[i].yaw, cases[i].pitch), w, h), maps).code_, 0);
    TkAlgoBuffer out;
    ASSERT_EQ(r.RenderWindow({TkAlgoBuffer(MAT, any(lens0)), TkAlgoBuffer(MAT, any(lens1))}, out).code_, 0);
    ASSERT_EQ(out.GetBufferType(), MAT);
    const cv::Mat packed = any_cast<cv::Mat>(out.GetBuffer());
    ASSERT_EQ(packed.size(), cv::Size(w, h));
    cv::Mat ch[4];
    cv::split(packed, ch);
    EXPECT_EQ(cv::countNonZero(ch[2]), 0);
    EXPECT_EQ(cv::countNonZero(ch[3] != 255), 0);
    ASSERT_EQ(ff[i].type(), CV_16UC1) << filters[i];
    EXPECT_GT(Psnr16(Window16(packed), ff[i]), cases[i].minPsnr) << filters[i];
  }
}

// Without a blend map even a view that lens 0 sees (yaw 180) is lens 1's
// alone: the same window as with an explicit blend map of zeros, and not
// ffmpeg's view of that direction.
TEST(Fisheye2Plane, WithoutABlendMapLensOneCarriesTheWindow) {
  const Rig& rig = TheRig();
  ASSERT_EQ(rig.frame16.type(), CV_16UC1);
  flowtest::ScratchDir dir;
  ASSERT_TRUE(cv::imwrite(dir.file("frame.png"), rig.frame16));
  const int w = 200, h = 150;
  const float fov = 60;
  std::ostringstream f;
  f << "format=gray16le,v360=dfisheye:flat:interp=linear:w=" << w << ":h=" << h << ":yaw=180:pitch=0"
    << ":h_fov=" << projtest::FfmpegFov(fov, double(w) / h, w, 2)
    << ":v_fov=" << projtest::FfmpegFov(fov, 1.0, h, 2) << ",format=gray16le";
  const cv::Mat back = projtest::Ffmpeg(dir, "frame.png", f.str(), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(back.type(), CV_16UC1);
  const cv::Mat lens0 = rig.frame16(cv::Rect(0, 0, kLens, kLens)).clone();
  const cv::Mat lens1 = rig.frame16(cv::Rect(kLens, 0, kLens, kLens)).clone();
  cv::Mat windows[2];
  for (int k = 0; k < 2; ++k) {
    auto maps = std::make_shared<FisheyeMaps>(*rig.maps);
    maps->alpha_blend_map_ = k == 0 ? cv::Mat() : cv::Mat(rig.maps->alpha_blend_map_.size(), CV_32FC1, cv::Scalar(0.f));
    Fisheye2PlaneRender r;
    ASSERT_EQ(r.Open(CPU, BIT_16, GRAY).code_, 0);
    ASSERT_EQ(r.UpdateParam(Window(fov, projtest::YawPitch(180, 0), w, h), maps).code_, 0);
    TkAlgoBuffer out;
    ASSERT_EQ(r.RenderWindow({TkAlgoBuffer(MAT, any(lens0)), TkAlgoBuffer(MAT, any(lens1))}, out).code_, 0);
    windows[k] = Window16(any_cast<cv::Mat>(out.GetBuffer()));
  }
  EXPECT_EQ(cv::norm(windows[0], windows[1], cv::NORM_INF), 0.0);
  EXPECT_LT(Psnr16(windows[0], back), 20.0);
}

// A window without pixels has an empty UV map: the render map's computation
// answers "not inited" (-11), and the output is left as it was.
TEST(Fisheye2Plane, AWindowWithoutPixelsAnswersTheRenderMapsError) {
  const Rig& rig = TheRig();
  const cv::Mat lens0 = rig.frame16(cv::Rect(0, 0, kLens, kLens)).clone();
  Fisheye2PlaneRender r;
  ASSERT_EQ(r.Open(CPU, BIT_16, GRAY).code_, 0);
  TkRenderProjectParam empty = Window(60, TkQuat{}, 1, 1);
  empty.viewSize = cv::Point(0, 0);
  ASSERT_EQ(r.UpdateParam(empty, rig.maps).code_, 0);
  const cv::Mat before(4, 4, CV_8UC4, cv::Scalar::all(9));
  TkAlgoBuffer out(MAT, any(before));
  EXPECT_EQ(r.RenderWindow({TkAlgoBuffer(MAT, any(lens0)), TkAlgoBuffer(MAT, any(lens0))}, out).code_, -11);
  EXPECT_EQ(any_cast<cv::Mat>(out.GetBuffer()).data, before.data);
}

// Two 16-bit levels that differ in their high byte: every value between
// them is between them (within a level of rounding), also where a window
// pixel falls between the two.
TEST(Fisheye2Plane, SixteenBitSamplesInterpolateAsSixteenBitValues) {
  const Rig& rig = TheRig();
  cv::Mat lens(kLens, kLens, CV_16UC1, cv::Scalar(0x00FF));
  lens.colRange(kLens / 2, kLens).setTo(0x0100);
  Fisheye2PlaneRender r;
  ASSERT_EQ(r.Open(CPU, BIT_16, GRAY).code_, 0);
  ASSERT_EQ(r.UpdateParam(Window(20, TkQuat{}, 160, 120), rig.maps).code_, 0);
  TkAlgoBuffer out;
  ASSERT_EQ(r.RenderWindow({TkAlgoBuffer(MAT, any(lens)), TkAlgoBuffer(MAT, any(lens))}, out).code_, 0);
  const cv::Mat w = Window16(any_cast<cv::Mat>(out.GetBuffer()));
  ASSERT_FALSE(w.empty());
  double lo = 0, hi = 0;
  cv::minMaxLoc(w, &lo, &hi);
  EXPECT_GE(lo, 0x00FE);
  EXPECT_LE(hi, 0x0101);
  EXPECT_GT(cv::countNonZero(w == 0x00FF), 0);
  EXPECT_GT(cv::countNonZero(w == 0x0100), 0);
}

struct SixteenBitLevel {
  eBitType bit;
  ushort level;
};

// A 16-bit lens image is drawn as the bytes of its samples, so a lens of
// one level gives that level in the window, whatever depth the frames
// carry, also above the bit type's own largest sample: 0x1234 is (0x34,
// 0x12) in the two buffers' packed window and in the four buffers'
// two-channel window alike. Where the two lenses meet, the blend of their
// weights may round a level down.
TEST(Fisheye2Plane, SixteenBitLevelsKeepTheirBytesUnderEveryBitType) {
  const Rig& rig = TheRig();
  const SixteenBitLevel cases[] = {{BIT_8, 0x1234}, {BIT_10, 0x1234}, {BIT_12, 0x1234}, {BIT_16, 0x1234},
                                   {BIT_8, 0xFFFF}, {BIT_10, 0x0400}, {BIT_12, 0xF001}};
  auto expectLevel = [](const cv::Mat& w16, ushort level) {
    ASSERT_EQ(w16.type(), CV_16UC1);
    ASSERT_EQ(w16.size(), cv::Size(64, 48));
    cv::Mat off;
    cv::absdiff(w16, cv::Scalar(level), off);
    EXPECT_LE(cv::norm(off, cv::NORM_INF), 1.0);
    EXPECT_GT(cv::countNonZero(off == 0), int(off.total() * 4 / 5));
  };
  for (const SixteenBitLevel& c : cases) {
    SCOPED_TRACE(std::to_string(int(c.bit)) + " " + std::to_string(c.level));
    const cv::Mat lens(kLens, kLens, CV_16UC1, cv::Scalar(c.level));
    Fisheye2PlaneRender r;
    ASSERT_EQ(r.Open(CPU, c.bit, GRAY).code_, 0);
    ASSERT_EQ(r.UpdateParam(Window(50, projtest::YawPitch(30, 10), 64, 48), rig.maps).code_, 0);
    TkAlgoBuffer two, four;
    ASSERT_EQ(r.RenderWindow({TkAlgoBuffer(MAT, any(lens)), TkAlgoBuffer(MAT, any(lens))}, two).code_, 0);
    const cv::Mat packed = any_cast<cv::Mat>(two.GetBuffer());
    ASSERT_EQ(packed.type(), CV_8UC4);
    expectLevel(Window16(packed), c.level);
    ASSERT_EQ(r.RenderWindow({TkAlgoBuffer(MAT, any(lens)), TkAlgoBuffer(MAT, any(lens)), TkAlgoBuffer(MAT, any(lens)),
                              TkAlgoBuffer(MAT, any(lens))},
                             four)
                  .code_,
              0);
    const cv::Mat window = any_cast<cv::Mat>(four.GetBuffer());
    ASSERT_EQ(window.type(), CV_8UC2);
    // The same bytes as 16-bit samples.
    expectLevel(cv::Mat(window.rows, window.cols, CV_16UC1, window.data, window.step[0]), c.level);
  }
}

cv::Mat RenderOnce(Fisheye2PlaneRender& r, const TkRenderProjectParam& p, const std::shared_ptr<FisheyeMaps>& maps,
                   const cv::Mat& lens0, const cv::Mat& lens1, int* code = nullptr) {
  aError e = r.UpdateParam(p, maps);
  TkAlgoBuffer out;
  if (e.code_ == kOk) e = r.RenderWindow({TkAlgoBuffer(MAT, any(lens0)), TkAlgoBuffer(MAT, any(lens1))}, out);
  if (code) *code = e.code_;
  if (e.code_ != kOk) return cv::Mat();
  return Window16(any_cast<cv::Mat>(out.GetBuffer())).clone();
}

struct FrameChange {
  const char* name;
  bool sameRecord;  // the caller changes its own record rather than passing another
  std::function<void(TkRenderProjectParam&, FisheyeMaps&)> apply;
};

// Frames of one view are drawn through the maps made for that view; a
// change of anything those maps are made of between two frames gives the
// window that a renderer given only the new view gives.
TEST(Fisheye2Plane, AChangeBetweenFramesGivesTheNewWindow) {
  const Rig& rig = TheRig();
  ASSERT_EQ(rig.frame16.type(), CV_16UC1);
  const cv::Mat lens0 = rig.frame16(cv::Rect(0, 0, kLens, kLens)).clone();
  const cv::Mat lens1 = rig.frame16(cv::Rect(kLens, 0, kLens, kLens)).clone();
  // Across the seam, so that both lenses and the blend map take part.
  const TkRenderProjectParam base = Window(60, projtest::YawPitch(90, -20), 120, 90);
  const FrameChange changes[] = {
      {"rotation", false, [](TkRenderProjectParam& p, FisheyeMaps&) { p.rotation = projtest::YawPitch(100, -15); }},
      {"field of view", false, [](TkRenderProjectParam& p, FisheyeMaps&) { p.fov = 45; }},
      {"window size", false, [](TkRenderProjectParam& p, FisheyeMaps&) { p.viewSize = cv::Point(100, 80); }},
      {"distance", false, [](TkRenderProjectParam& p, FisheyeMaps&) { p.distance = 0.5f; }},
      {"aspect", false, [](TkRenderProjectParam& p, FisheyeMaps&) { p.aspect = 1.f; }},
      {"Panini weight", false, [](TkRenderProjectParam& p, FisheyeMaps&) { p.paniniAlpha = 0.4f; }},
      {"extra rotation", false,
       [](TkRenderProjectParam& p, FisheyeMaps&) { p.extraRotation = projtest::YawPitch(15, 5); }},
      {"blend map replaced in the caller's record", true,
       [](TkRenderProjectParam&, FisheyeMaps& m) {
         m.alpha_blend_map_ = cv::Mat(m.alpha_blend_map_.size(), CV_32FC1, cv::Scalar(0.5f));
       }},
      {"blend map taken out of the caller's record", true,
       [](TkRenderProjectParam&, FisheyeMaps& m) { m.alpha_blend_map_ = cv::Mat(); }},
      {"lens map replaced in the caller's record", true,
       [](TkRenderProjectParam&, FisheyeMaps& m) {
         cv::Mat shifted = m.pano2fisheye_map0_.clone();
         shifted.forEach<cv::Vec2f>([](cv::Vec2f& v, const int*) {
           if (v[0] >= 0) v[0] = std::min(v[0] + 0.02f, 1.f);
         });
         m.pano2fisheye_map0_ = shifted;
       }},
      {"colour gains put into the caller's record", true,
       [](TkRenderProjectParam&, FisheyeMaps& m) {
         m.color_gain_maps_ = {cv::Mat(2 * m.pano2fisheye_map0_.rows, m.pano2fisheye_map0_.cols, CV_16SC1,
                                       cv::Scalar(3000))};
       }},
      {"another record", false,
       [](TkRenderProjectParam&, FisheyeMaps& m) { std::swap(m.pano2fisheye_map0_, m.pano2fisheye_map1_); }},
  };
  for (const FrameChange& ch : changes) {
    SCOPED_TRACE(ch.name);
    auto maps = std::make_shared<FisheyeMaps>(*rig.maps);
    Fisheye2PlaneRender r;
    ASSERT_EQ(r.Open(CPU, BIT_16, GRAY).code_, 0);
    const cv::Mat first = RenderOnce(r, base, maps, lens0, lens1);
    const cv::Mat again = RenderOnce(r, base, maps, lens0, lens1);
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(again.size(), first.size());
    EXPECT_EQ(cv::norm(first, again, cv::NORM_INF), 0.0);

    TkRenderProjectParam p = base;
    std::shared_ptr<FisheyeMaps> next = ch.sameRecord ? maps : std::make_shared<FisheyeMaps>(*maps);
    ch.apply(p, *next);
    const cv::Mat changed = RenderOnce(r, p, next, lens0, lens1);
    Fisheye2PlaneRender fresh;
    ASSERT_EQ(fresh.Open(CPU, BIT_16, GRAY).code_, 0);
    const cv::Mat expected = RenderOnce(fresh, p, std::make_shared<FisheyeMaps>(*next), lens0, lens1);
    ASSERT_FALSE(changed.empty());
    ASSERT_EQ(changed.size(), expected.size());
    EXPECT_EQ(cv::norm(changed, expected, cv::NORM_INF), 0.0);
    if (changed.size() == first.size()) {
      EXPECT_GT(cv::norm(changed, first, cv::NORM_INF), 0.0);
    }
  }
}

// The blend map written in place on the very frame the view turns (to a new
// view, or back to one drawn before): every frame is the window a renderer
// given only that frame's view and maps draws.
TEST(Fisheye2Plane, ABlendMapWrittenInPlaceAsTheViewTurnsGivesTheNewWindow) {
  const Rig& rig = TheRig();
  const cv::Mat lens0 = rig.frame16(cv::Rect(0, 0, kLens, kLens)).clone();
  const cv::Mat lens1 = rig.frame16(cv::Rect(kLens, 0, kLens, kLens)).clone();
  const TkRenderProjectParam a = Window(50, projtest::YawPitch(80, 10), 96, 64);
  const TkRenderProjectParam b = Window(40, projtest::YawPitch(-100, -25), 96, 64);
  struct Frame {
    const TkRenderProjectParam* view;
    bool rewrite;  // the blend map written in place before this frame
  };
  const struct {
    const char* name;
    std::vector<Frame> frames;
  } cases[] = {
      {"to a new view", {{&a, false}, {&b, true}}},
      {"back to a view drawn before", {{&a, false}, {&b, false}, {&a, true}}},
      {"twice in a row", {{&a, false}, {&b, true}, {&a, true}, {&b, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto maps = std::make_shared<FisheyeMaps>(*rig.maps);
    maps->alpha_blend_map_ = rig.maps->alpha_blend_map_.clone();
    const uchar* data = maps->alpha_blend_map_.data;
    Fisheye2PlaneRender r;
    ASSERT_EQ(r.Open(CPU, BIT_16, GRAY).code_, 0);
    for (size_t k = 0; k < c.frames.size(); ++k) {
      SCOPED_TRACE(k);
      if (c.frames[k].rewrite) {
        maps->alpha_blend_map_.forEach<float>([](float& v, const int*) { v = 0.75f - 0.5f * v; });
      }
      ASSERT_EQ(maps->alpha_blend_map_.data, data);
      const cv::Mat got = RenderOnce(r, *c.frames[k].view, maps, lens0, lens1);
      auto own = std::make_shared<FisheyeMaps>(*maps);
      own->alpha_blend_map_ = maps->alpha_blend_map_.clone();
      Fisheye2PlaneRender fresh;
      ASSERT_EQ(fresh.Open(CPU, BIT_16, GRAY).code_, 0);
      const cv::Mat want = RenderOnce(fresh, *c.frames[k].view, own, lens0, lens1);
      ASSERT_FALSE(want.empty());
      ASSERT_EQ(got.size(), want.size());
      EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0.0);
    }
  }
}

// Four buffers hand the rendered window itself out: a window handed out
// stays as it was when the next frame is drawn.
TEST(Fisheye2Plane, AWindowHandedOutIsNotDrawnOverByTheNextFrame) {
  const cv::Mat l8(64, 64, CV_8UC2, cv::Scalar(10, 20));
  cv::Mat other(64, 64, CV_8UC2);
  cv::randu(other, 0, 255);
  Fisheye2PlaneRender r;
  ASSERT_EQ(r.Open(CPU, BIT_8, GRAY).code_, 0);
  ASSERT_EQ(r.UpdateParam(Window(60, TkQuat{}, 64, 36), TheRig().maps).code_, 0);
  for (const int count : {4, 2}) {
    SCOPED_TRACE(count);
    TkAlgoBuffer first;
    ASSERT_EQ(r.RenderWindow(std::vector<TkAlgoBuffer>(count, TkAlgoBuffer(MAT, any(l8))), first).code_, 0);
    const cv::Mat kept = any_cast<cv::Mat>(first.GetBuffer());
    const cv::Mat copy = kept.clone();
    TkAlgoBuffer second;
    ASSERT_EQ(r.RenderWindow(std::vector<TkAlgoBuffer>(count, TkAlgoBuffer(MAT, any(other))), second).code_, 0);
    EXPECT_GT(cv::norm(any_cast<cv::Mat>(second.GetBuffer()), copy, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(kept, copy, cv::NORM_INF), 0.0);
  }
}

// Where a window reads a panorama map of `pano` size: the four corners of
// the bilinear read at each window pixel's panorama position (the UV map's
// columns times the width, rows times the height less one; columns wrap,
// rows clamp). 255 where read.
cv::Mat WindowReads(const TkRenderProjectParam& p, cv::Size pano) {
  TkFisheyeEqui2PlaneProjection projection{static_cast<float>(p.viewSize.x), static_cast<float>(p.viewSize.y)};
  projection.UpdateParam(p);
  const cv::Mat uv = RenderUtil::CreateUVMap(&projection);
  cv::Mat read(pano, CV_8UC1, cv::Scalar(0));
  for (int r = 0; r < uv.rows; ++r) {
    for (int c = 0; c < uv.cols; ++c) {
      const cv::Vec2f q = uv.at<cv::Vec2f>(r, c);
      if (!std::isfinite(q[0]) || !(q[1] >= 0.f && q[1] <= 1.f)) continue;
      const double x = double(q[0]) * pano.width, y = double(q[1]) * (pano.height - 1);
      const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
      for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
          const int cx = ((x0 + dx) % pano.width + pano.width) % pano.width;
          const int cy = std::min(std::max(y0 + dy, 0), pano.height - 1);
          read.at<uchar>(cy, cx) = 255;
        }
      }
    }
  }
  return read;
}

// A panorama position that no read of the window comes within `margin`
// pixels of (columns wrapping), in the middle row; (-1, -1) if none.
cv::Point FarFromTheReads(const cv::Mat& read, int margin) {
  const int y = read.rows / 2;
  for (int x = 0; x < read.cols; ++x) {
    bool near = false;
    for (int dy = -margin; dy <= margin && !near; ++dy) {
      const int r = y + dy;
      if (r < 0 || r >= read.rows) continue;
      for (int dx = -margin; dx <= margin && !near; ++dx)
        near = read.at<uchar>(r, ((x + dx) % read.cols + read.cols) % read.cols) != 0;
    }
    if (!near) return {x, y};
  }
  return {-1, -1};
}

// The window pixels whose panorama reads (the four map pixels around each
// pixel's panorama position, columns wrapping) take in `spot` or one of its
// neighbours (a position a rounding away from a map pixel's edge may land
// on either side of it), and the pixels whose window-map reads (the pixel
// and its right and lower neighbours) take in one of those.
cv::Mat PixelsReading(const TkRenderProjectParam& p, cv::Size pano, cv::Point spot) {
  TkFisheyeEqui2PlaneProjection projection{static_cast<float>(p.viewSize.x), static_cast<float>(p.viewSize.y)};
  projection.UpdateParam(p);
  const cv::Mat uv = RenderUtil::CreateUVMap(&projection);
  cv::Mat reading(uv.size(), CV_8UC1, cv::Scalar(0));
  for (int r = 0; r < uv.rows; ++r) {
    for (int c = 0; c < uv.cols; ++c) {
      const cv::Vec2f q = uv.at<cv::Vec2f>(r, c);
      if (!std::isfinite(q[0]) || !(q[1] >= 0.f && q[1] <= 1.f)) continue;
      const int x0 = static_cast<int>(std::floor(double(q[0]) * pano.width));
      const int y0 = static_cast<int>(std::floor(double(q[1]) * (pano.height - 1)));
      for (int d = 0; d < 4; ++d) {
        const int cx = ((x0 + d % 2) % pano.width + pano.width) % pano.width;
        const int cy = std::min(std::max(y0 + d / 2, 0), pano.height - 1);
        const int dx = std::min((cx - spot.x + pano.width) % pano.width, (spot.x - cx + pano.width) % pano.width);
        if (dx <= 1 && std::abs(cy - spot.y) <= 1) reading.at<uchar>(r, c) = 255;
      }
    }
  }
  cv::Mat near = reading.clone();
  for (int r = 0; r < uv.rows; ++r) {
    for (int c = 0; c < uv.cols; ++c) {
      for (int d = 1; d < 4; ++d) {
        const int rr = std::min(r + d / 2, uv.rows - 1), cc = std::min(c + d % 2, uv.cols - 1);
        if (reading.at<uchar>(rr, cc)) near.at<uchar>(r, c) = 255;
      }
    }
  }
  return near;
}

// The maps' values are read afresh at every frame where the window reads
// them, whether the caller puts another matrix into its record or writes
// into the record's own matrices in place. On both back ends a value that
// is not finite is drawn like any other: the frame succeeds, only the
// pixels that read it can change, and the frame after the value is mended
// is the first frame again; a value the window does not read leaves the
// window as it was.
TEST(Fisheye2Plane, AMapMadeNotFiniteBetweenFramesIsDrawn) {
  const Rig& rig = TheRig();
  const cv::Mat lens0 = rig.frame16(cv::Rect(0, 0, kLens, kLens)).clone();
  const TkRenderProjectParam p = Window(60, TkQuat{}, 64, 36);
  const cv::Mat read = WindowReads(p, {kPanoW, kPanoH});
  std::vector<cv::Point> reads;
  cv::findNonZero(read, reads);
  ASSERT_FALSE(reads.empty());
  // findNonZero goes row by row: the first and the last position read.
  const cv::Point firstRead = reads.front(), lastRead = reads.back(), middleRead = reads[reads.size() / 2];
  const cv::Point away = FarFromTheReads(read, 40);
  ASSERT_GE(away.x, 0);
  for (eComputeType type : {CPU, METAL}) {
    SCOPED_TRACE(type == CPU ? "cpu" : "metal");
    auto maps = std::make_shared<FisheyeMaps>(*rig.maps);
    Fisheye2PlaneRender r;
    ASSERT_EQ(r.Open(type, BIT_16, GRAY).code_, 0);
    int code = -1;
    const cv::Mat first = RenderOnce(r, p, maps, lens0, lens0, &code);
    ASSERT_EQ(code, 0);
    cv::Mat bad = maps->pano2fisheye_map1_.clone();
    bad.at<cv::Vec2f>(firstRead)[1] = std::numeric_limits<float>::quiet_NaN();
    maps->pano2fisheye_map1_ = bad;
    const cv::Size pano(kPanoW, kPanoH);
    // Equal to the first frame but where the window reads `spot`.
    auto expectFirstBut = [&](const cv::Mat& got, cv::Point spot) {
      ASSERT_EQ(code, 0);
      ASSERT_EQ(got.size(), first.size());
      const cv::Mat reading = PixelsReading(p, pano, spot);
      ASSERT_GT(cv::countNonZero(reading), 0);
      cv::Mat same = got == first;
      same.setTo(cv::Scalar(255), reading);
      EXPECT_EQ(cv::countNonZero(same), same.total());
    };
    const cv::Mat spoiledFirst = RenderOnce(r, p, maps, lens0, lens0, &code);
    expectFirstBut(spoiledFirst, firstRead);
    cv::Mat badAlpha = rig.maps->alpha_blend_map_.clone();
    badAlpha.at<float>(lastRead) = std::numeric_limits<float>::infinity();
    maps->pano2fisheye_map1_ = rig.maps->pano2fisheye_map1_;
    RenderOnce(r, p, maps, lens0, lens0, &code);
    EXPECT_EQ(code, 0);
    maps->alpha_blend_map_ = badAlpha;
    const cv::Mat spoiledLast = RenderOnce(r, p, maps, lens0, lens0, &code);
    expectFirstBut(spoiledLast, lastRead);

    // In place: the record's matrices are its own copies, written after a
    // good frame; values at the first, a middle and the last position the
    // window reads, and one far from every position it reads.
    maps = std::make_shared<FisheyeMaps>();
    maps->pano2fisheye_map0_ = rig.maps->pano2fisheye_map0_.clone();
    maps->pano2fisheye_map1_ = rig.maps->pano2fisheye_map1_.clone();
    maps->alpha_blend_map_ = rig.maps->alpha_blend_map_.clone();
    struct Spot {
      const char* name;
      cv::Mat FisheyeMaps::*matrix;
      cv::Point at;
      int channel;
      bool read;
    };
    const Spot spots[] = {
        {"lens 0 map, a middle read", &FisheyeMaps::pano2fisheye_map0_, middleRead, 0, true},
        {"lens 1 map, the first read", &FisheyeMaps::pano2fisheye_map1_, firstRead, 1, true},
        {"lens 1 map, the last read", &FisheyeMaps::pano2fisheye_map1_, lastRead, 1, true},
        {"blend map, a middle read", &FisheyeMaps::alpha_blend_map_, middleRead, 0, true},
        {"blend map, the last read", &FisheyeMaps::alpha_blend_map_, lastRead, 0, true},
        {"lens 0 map, not read", &FisheyeMaps::pano2fisheye_map0_, away, 1, false},
        {"blend map, not read", &FisheyeMaps::alpha_blend_map_, away, 0, false},
    };
    const float values[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()};
    for (const Spot& s : spots) {
      for (float v : values) {
        SCOPED_TRACE(std::string(s.name) + " " + std::to_string(v));
        ASSERT_EQ(cv::norm(RenderOnce(r, p, maps, lens0, lens0, &code), first, cv::NORM_INF), 0.0);
        ASSERT_EQ(code, 0);
        cv::Mat& m = (*maps).*(s.matrix);
        const uchar* data = m.data;
        float& at = reinterpret_cast<float*>(m.ptr(s.at.y))[s.at.x * m.channels() + s.channel];
        const float keep = at;
        at = v;
        const cv::Mat got = RenderOnce(r, p, maps, lens0, lens0, &code);
        if (s.read) {
          expectFirstBut(got, s.at);
        } else {
          EXPECT_EQ(code, 0);
          ASSERT_FALSE(got.empty());
          EXPECT_EQ(cv::norm(got, first, cv::NORM_INF), 0.0);
        }
        at = keep;
        EXPECT_EQ(m.data, data);
      }
    }
    EXPECT_EQ(cv::norm(RenderOnce(r, p, maps, lens0, lens0, &code), first, cv::NORM_INF), 0.0);
    EXPECT_EQ(code, 0);
  }
}

// A lens position (lx, ly) of lens k for a panorama position (X, Y).
using LensPosition = std::function<void(int k, double X, double Y, double& lx, double& ly)>;

// Both lens maps of a panorama of rows x cols, each entry the lens position
// of its pixel in units of the lens side.
void FillLensMaps(int rows, int cols, const LensPosition& lensPos, cv::Mat m[2]) {
  for (int k = 0; k < 2; ++k) m[k] = cv::Mat(rows, cols, CV_32FC2);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      for (int k = 0; k < 2; ++k) {
        double lx = 0, ly = 0;
        lensPos(k, x, y, lx, ly);
        m[k].at<cv::Vec2f>(y, x) = cv::Vec2f(float(lx / kLens), float(ly / kLens));
      }
    }
  }
}

// Two 16-bit lens images that vary by hundreds of levels a pixel, so that
// neighbouring samples differ in their high byte almost everywhere.
void FillBusyLenses(cv::Mat lens[2]) {
  for (int k = 0; k < 2; ++k) lens[k] = cv::Mat(kLens, kLens, CV_16UC1);
  for (int y = 0; y < kLens; ++y) {
    for (int x = 0; x < kLens; ++x) {
      lens[0].at<ushort>(y, x) =
          cv::saturate_cast<ushort>(30000 + 6000 * std::sin(x / 19.0) * std::cos(y / 27.0) + 40.0 * x);
      lens[1].at<ushort>(y, x) =
          cv::saturate_cast<ushort>(33000 + 7000 * std::cos(x / 17.0 + 0.4) * std::sin(y / 23.0) - 35.0 * y);
    }
  }
}

// OpenCV's bilinear remap of lens k at the lens positions of the window's
// UV map over a panorama of rows x cols, as doubles.
cv::Mat RemapOfLens(const cv::Mat& lens, int k, const cv::Mat& uv, int rows, int cols, const LensPosition& lensPos) {
  cv::Mat mx(uv.size(), CV_32FC1), my(uv.size(), CV_32FC1), ref;
  for (int r = 0; r < uv.rows; ++r) {
    for (int c = 0; c < uv.cols; ++c) {
      const cv::Vec2f q = uv.at<cv::Vec2f>(r, c);
      double lx = 0, ly = 0;
      lensPos(k, double(q[0]) * cols, double(q[1]) * (rows - 1), lx, ly);
      mx.at<float>(r, c) = float(lx);
      my.at<float>(r, c) = float(ly);
    }
  }
  cv::remap(lens, ref, mx, my, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  ref.convertTo(ref, CV_64F);
  return ref;
}

// 16-bit lens images are sampled as 16-bit values, beside OpenCV's bilinear
// remap of the same lens images at the same lens positions: the panorama's
// lens maps are affine in the panorama position, so the window's lens
// positions are that affine function of the window's panorama positions
// (the UV map, columns times the width, rows times the height less one).
// The lens images vary by hundreds of levels a pixel, so neighbouring
// samples differ in their high byte almost everywhere.
TEST(Fisheye2Plane, SixteenBitWindowsAreOpenCvsRemapOfTheLenses) {
  const int w = 160, h = 120;
  const TkRenderProjectParam p = Window(50, projtest::YawPitch(30, 10), w, h);
  TkFisheyeEqui2PlaneProjection projection{static_cast<float>(w), static_cast<float>(h)};
  projection.UpdateParam(p);
  const cv::Mat uv = RenderUtil::CreateUVMap(&projection);
  ASSERT_EQ(uv.type(), CV_32FC2);
  ASSERT_EQ(uv.size(), cv::Size(w, h));
  double umin = 0, umax = 0, vmin = 0, vmax = 0;
  cv::Mat uvc[2];
  cv::split(uv, uvc);
  cv::minMaxLoc(uvc[0], &umin, &umax);
  cv::minMaxLoc(uvc[1], &vmin, &vmax);
  // Away from the panorama's seam and poles, where columns wrap or clamp.
  ASSERT_GT(umin, 0.05);
  ASSERT_LT(umax, 0.95);
  ASSERT_GT(vmin, 0.05);
  ASSERT_LT(vmax, 0.95);
  const double cx = (umin + umax) / 2 * kPanoW, cy = (vmin + vmax) / 2 * (kPanoH - 1);
  const double span = std::max((umax - umin) * kPanoW, (vmax - vmin) * (kPanoH - 1));
  // Lens pixels per panorama pixel: the view covers most of the lens.
  const double s[2] = {0.8 * (kLens - 2) / span, -0.7 * (kLens - 2) / span};
  const LensPosition lensPos = [&](int k, double X, double Y, double& lx, double& ly) {
    lx = (X - cx) * s[k] + kLens / 2.0 + 3 * k;
    ly = (Y - cy) * s[k] * (k == 0 ? 1.0 : 0.9) + kLens / 2.0 - 2 * k;
  };
  auto maps = std::make_shared<FisheyeMaps>();
  cv::Mat m[2];
  FillLensMaps(kPanoH, kPanoW, lensPos, m);
  maps->pano2fisheye_map0_ = m[0];
  maps->pano2fisheye_map1_ = m[1];
  cv::Mat lens[2];
  FillBusyLenses(lens);
  const cv::Mat ref[2] = {RemapOfLens(lens[0], 0, uv, kPanoH, kPanoW, lensPos),
                          RemapOfLens(lens[1], 1, uv, kPanoH, kPanoW, lensPos)};
  // Lens 0 alone, lens 1 alone, and a blend of a quarter and three quarters;
  // the blend again with values that are not finite in both lens maps and
  // the blend map, far from every position the window reads: the window is
  // the remap of the lenses at the clean maps' positions all the same.
  const cv::Point away = FarFromTheReads(WindowReads(p, {kPanoW, kPanoH}), 40);
  ASSERT_GE(away.x, 0);
  const cv::Mat clean[2] = {m[0], m[1]};
  const std::pair<float, bool> cases[] = {{1.f, false}, {0.f, false}, {0.25f, false}, {0.25f, true}};
  for (const auto& [a0, spoiled] : cases) {
    SCOPED_TRACE(std::string(spoiled ? "not finite away from the reads, " : "") + std::to_string(a0));
    maps->alpha_blend_map_ = cv::Mat(kPanoH, kPanoW, CV_32FC1, cv::Scalar(a0));
    maps->pano2fisheye_map0_ = clean[0];
    maps->pano2fisheye_map1_ = clean[1];
    if (spoiled) {
      const float nan = std::numeric_limits<float>::quiet_NaN();
      for (int k = 0; k < 2; ++k) {
        cv::Mat bad = clean[k].clone();
        bad.at<cv::Vec2f>(away) = cv::Vec2f(nan, nan);
        bad.at<cv::Vec2f>(away + cv::Point(1, 1)) = cv::Vec2f(std::numeric_limits<float>::infinity(), 0.5f);
        (k == 0 ? maps->pano2fisheye_map0_ : maps->pano2fisheye_map1_) = bad;
      }
      maps->alpha_blend_map_.at<float>(away) = nan;
    }
    Fisheye2PlaneRender r;
    ASSERT_EQ(r.Open(CPU, BIT_16, GRAY).code_, 0);
    int code = -1;
    const cv::Mat got = RenderOnce(r, p, maps, lens[0], lens[1], &code);
    ASSERT_EQ(code, 0);
    ASSERT_EQ(got.size(), cv::Size(w, h));
    cv::Mat want = a0 * ref[0] + (1 - a0) * ref[1], got64, diff;
    got.convertTo(got64, CV_64F);
    cv::absdiff(got64, want, diff);
    double worst = 0;
    cv::minMaxLoc(diff, nullptr, &worst);
    // OpenCV weighs the corners in 32nds of a pixel, and ours truncates:
    // up to 8 levels and 1.9 on average here. Blending the bytes of the
    // samples apart is off by a hundred levels on average.
    EXPECT_LE(worst, 12.0);
    EXPECT_LE(cv::mean(diff)[0], 3.0);
  }
}

// A frame drawn with a value that is not finite where its window reads the
// maps leaves nothing behind it: the renderer turned to a window that does
// not read that value draws that window, as OpenCV's remap of the lenses.
// The maps are read in blocks of sixteen by sixteen pixels; the second
// window reads only the first sixteen columns of the maps' nine rows, and
// the spoiled value is the one right after them in the second row, which
// the first window (straight up: every column of the top rows) reads. Only
// the pixels of the first window that read it can differ from the same
// window over the clean maps.
TEST(Fisheye2Plane, AWindowTurnedAwayFromAValueNotFiniteIsDrawn) {
  constexpr int cols = 128, rows = 9;
  const float quarter = static_cast<float>(90 * M_PI / 360);
  const TkRenderProjectParam up = Window(90, TkQuat{std::sin(quarter), 0.f, 0.f, std::cos(quarter)}, 64, 64);
  const cv::Point spoiled(16, 1);
  ASSERT_EQ(WindowReads(up, {cols, rows}).at<uchar>(spoiled), 255);
  const int w = 64, h = 48;
  const TkRenderProjectParam side = Window(8, projtest::YawPitch(-158.9, 0), w, h);
  std::vector<cv::Point> reads;
  cv::findNonZero(WindowReads(side, {cols, rows}), reads);
  ASSERT_FALSE(reads.empty());
  for (const cv::Point& q : reads) ASSERT_TRUE(q.x >= 1 && q.x <= 14 && q.y >= 1) << q;

  TkFisheyeEqui2PlaneProjection projection{static_cast<float>(w), static_cast<float>(h)};
  projection.UpdateParam(side);
  const cv::Mat uv = RenderUtil::CreateUVMap(&projection);
  ASSERT_EQ(uv.type(), CV_32FC2);
  cv::Mat uvc[2];
  cv::split(uv, uvc);
  double umin = 0, umax = 0, vmin = 0, vmax = 0;
  cv::minMaxLoc(uvc[0], &umin, &umax);
  cv::minMaxLoc(uvc[1], &vmin, &vmax);
  // Lens maps affine in the panorama position, spreading the window's
  // small patch of the maps over most of each lens.
  const double cx = (umin + umax) / 2 * cols, cy = (vmin + vmax) / 2 * (rows - 1);
  const double sx = 0.8 * (kLens - 2) / ((umax - umin) * cols), sy = 0.7 * (kLens - 2) / ((vmax - vmin) * (rows - 1));
  const LensPosition lensPos = [&](int k, double X, double Y, double& lx, double& ly) {
    lx = (X - cx) * sx * (k == 0 ? 1.0 : -0.9) + kLens / 2.0 + 3 * k;
    ly = (Y - cy) * sy + kLens / 2.0 - 2 * k;
  };
  auto maps = std::make_shared<FisheyeMaps>();
  cv::Mat m[2];
  FillLensMaps(rows, cols, lensPos, m);
  auto clean = std::make_shared<FisheyeMaps>();
  clean->pano2fisheye_map0_ = m[0].clone();
  clean->pano2fisheye_map1_ = m[1];
  m[0].at<cv::Vec2f>(spoiled)[0] = std::numeric_limits<float>::quiet_NaN();
  maps->pano2fisheye_map0_ = m[0];
  maps->pano2fisheye_map1_ = m[1];
  const float a0 = 0.25f;
  maps->alpha_blend_map_ = cv::Mat(rows, cols, CV_32FC1, cv::Scalar(a0));
  clean->alpha_blend_map_ = maps->alpha_blend_map_;
  cv::Mat lens[2];
  FillBusyLenses(lens);
  const cv::Mat want = a0 * RemapOfLens(lens[0], 0, uv, rows, cols, lensPos) +
                       (1 - a0) * RemapOfLens(lens[1], 1, uv, rows, cols, lensPos);

  Fisheye2PlaneRender r;
  ASSERT_EQ(r.Open(CPU, BIT_16, GRAY).code_, 0);
  int code = -1;
  cv::Mat upClean;
  {
    Fisheye2PlaneRender other;
    ASSERT_EQ(other.Open(CPU, BIT_16, GRAY).code_, 0);
    upClean = RenderOnce(other, up, clean, lens[0], lens[1], &code);
    ASSERT_EQ(code, 0);
  }
  const cv::Mat reading = PixelsReading(up, {cols, rows}, spoiled);
  ASSERT_GT(cv::countNonZero(reading), 0);
  auto expectCleanBut = [&](const cv::Mat& upGot) {
    ASSERT_EQ(code, 0);
    ASSERT_EQ(upGot.size(), upClean.size());
    cv::Mat same = upGot == upClean;
    same.setTo(cv::Scalar(255), reading);
    EXPECT_EQ(cv::countNonZero(same), same.total());
  };
  const cv::Mat upFirst = RenderOnce(r, up, maps, lens[0], lens[1], &code);
  expectCleanBut(upFirst);
  const cv::Mat got = RenderOnce(r, side, maps, lens[0], lens[1], &code);
  ASSERT_EQ(code, 0);
  ASSERT_EQ(got.size(), cv::Size(w, h));
  cv::Mat got64, diff;
  got.convertTo(got64, CV_64F);
  cv::absdiff(got64, want, diff);
  double worst = 0;
  cv::minMaxLoc(diff, nullptr, &worst);
  // As for the 16-bit windows above: OpenCV's corner weights in 32nds of a
  // pixel against ours.
  EXPECT_LE(worst, 12.0);
  EXPECT_LE(cv::mean(diff)[0], 3.0);
  // Back up: the same window again.
  const cv::Mat upAgain = RenderOnce(r, up, maps, lens[0], lens[1], &code);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(cv::norm(upAgain, upFirst, cv::NORM_INF), 0.0);
}

// A lens described by OpenCV's fisheye model: the panorama's lens maps come
// from cv::fisheye::distortPoints, and the window (through the panorama:
// two bilinear steps) is held to OpenCV's own undistortion of the lens for
// the same rays (one step).
TEST(Fisheye2Plane, WindowsMatchOpenCvFisheyeUndistortion) {
  constexpr int kL = 512, kPW = 2048, kPH = 1024, w = 200, h = 150;
  cv::Mat photo = flowtest::Photo("camera.png", cv::IMREAD_GRAYSCALE);
  ASSERT_FALSE(photo.empty());
  cv::Mat g, lens;
  cv::resize(photo, g, cv::Size(kL, kL), 0, 0, cv::INTER_CUBIC);
  g.convertTo(lens, CV_16U, 257);
  const double f = (kL / 2.0) / (100.0 * M_PI / 180.0), c = (kL - 1) / 2.0;
  const cv::Matx33d K(f, 0, c, 0, f, c, 0, 0, 1);
  const cv::Vec4d D(0.03, -0.01, 0.002, -0.0005);
  // The panorama directions as the fisheye window reads them (x right, y
  // up, the unturned view along -z); lens 0 looks along -z in OpenCV axes.
  cv::Mat m0(kPH, kPW, CV_32FC2, cv::Scalar(-1, -1)), alpha(kPH, kPW, CV_32FC1, cv::Scalar(0.f));
  std::vector<cv::Point2d> pts;
  std::vector<cv::Point> where;
  for (int y = 0; y < kPH; ++y) {
    const double theta = M_PI * y / (kPH - 1);
    for (int x = 0; x < kPW; ++x) {
      const double phi = 2 * M_PI * x / kPW;
      const double dx = -std::sin(theta) * std::sin(phi), dy = std::cos(theta), dz = std::sin(theta) * std::cos(phi);
      if (-dz <= 1e-6) continue;
      pts.emplace_back(dx / -dz, -dy / -dz);
      where.emplace_back(x, y);
    }
  }
  std::vector<cv::Point2d> px;
  cv::fisheye::distortPoints(pts, px, K, D);
  for (size_t i = 0; i < px.size(); ++i) {
    m0.at<cv::Vec2f>(where[i]) = cv::Vec2f(float(px[i].x / kL), float(px[i].y / kL));
    alpha.at<float>(where[i]) = 1.f;
  }
  auto maps = std::make_shared<FisheyeMaps>();
  maps->pano2fisheye_map0_ = m0;
  maps->pano2fisheye_map1_ = cv::Mat(kPH, kPW, CV_32FC2, cv::Scalar(-1, -1));
  maps->alpha_blend_map_ = alpha;
  struct Case {
    const char* name;
    double yaw, pitch;
    float fov;
  };
  const Case cases[] = {{"ahead", 0, 0, 60}, {"left and up", -30, 25, 60}, {"right and down", 40, -20, 45},
                        {"wide", 10, 5, 90}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const TkRenderProjectParam p = Window(k.fov, projtest::YawPitch(k.yaw, k.pitch), w, h);
    Fisheye2PlaneRender r;
    ASSERT_EQ(r.Open(CPU, BIT_16, GRAY).code_, 0);
    const cv::Mat mine = RenderOnce(r, p, maps, lens, lens);
    ASSERT_EQ(mine.size(), cv::Size(w, h));
    // OpenCV's rectification R takes lens rays to window rays (both in
    // OpenCV axes); the window's rays are its quaternion's turn of the
    // camera's rays in the y-up frame.
    const double x = p.rotation.x, y = p.rotation.y, z = p.rotation.z, q = p.rotation.w;
    const cv::Matx33d Q(1 - 2 * (y * y + z * z), 2 * (x * y - z * q), 2 * (x * z + y * q), 2 * (x * y + z * q),
                        1 - 2 * (x * x + z * z), 2 * (y * z - x * q), 2 * (x * z - y * q), 2 * (y * z + x * q),
                        1 - 2 * (x * x + y * y));
    const cv::Matx33d F(1, 0, 0, 0, -1, 0, 0, 0, -1);
    const double t = std::tan(k.fov * M_PI / 360.0);
    const cv::Matx33d P((w - 1) / 2.0 / (t * p.aspect), 0, (w - 1) / 2.0, 0, (h - 1) / 2.0 / t, (h - 1) / 2.0, 0, 0,
                        1);
    cv::Mat mx, my, ref;
    cv::fisheye::initUndistortRectifyMap(K, D, (F * Q * F).t(), P, cv::Size(w, h), CV_32FC1, mx, my);
    cv::remap(lens, ref, mx, my, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    EXPECT_GT(Psnr16(mine, ref), 60.0);
  }
}

// The panorama maps of lens 0 from OpenCV's fisheye model (K, D), written
// into `m0` and `alpha` in place (their headers and data stay where they
// are); lens 0 looks along -z of the panorama's directions in OpenCV axes.
void FillOpenCvLensMaps(cv::Mat& m0, cv::Mat& alpha, int lensSize, const cv::Matx33d& K, const cv::Vec4d& D) {
  m0.setTo(cv::Scalar(-1, -1));
  alpha.setTo(cv::Scalar(0.f));
  std::vector<cv::Point2d> pts;
  std::vector<cv::Point> where;
  for (int y = 0; y < m0.rows; ++y) {
    const double theta = M_PI * y / (m0.rows - 1);
    for (int x = 0; x < m0.cols; ++x) {
      const double phi = 2 * M_PI * x / m0.cols;
      const double dx = -std::sin(theta) * std::sin(phi), dy = std::cos(theta), dz = std::sin(theta) * std::cos(phi);
      if (-dz <= 1e-6) continue;
      pts.emplace_back(dx / -dz, -dy / -dz);
      where.emplace_back(x, y);
    }
  }
  std::vector<cv::Point2d> px;
  cv::fisheye::distortPoints(pts, px, K, D);
  for (size_t i = 0; i < px.size(); ++i) {
    m0.at<cv::Vec2f>(where[i]) = cv::Vec2f(float(px[i].x / lensSize), float(px[i].y / lensSize));
    alpha.at<float>(where[i]) = 1.f;
  }
}

// OpenCV's own window of the lens (K, D) for the rays of window p.
cv::Mat OpenCvWindow(const cv::Mat& lens, const TkRenderProjectParam& p, const cv::Matx33d& K, const cv::Vec4d& D) {
  const int w = p.viewSize.x, h = p.viewSize.y;
  const double x = p.rotation.x, y = p.rotation.y, z = p.rotation.z, q = p.rotation.w;
  const cv::Matx33d Q(1 - 2 * (y * y + z * z), 2 * (x * y - z * q), 2 * (x * z + y * q), 2 * (x * y + z * q),
                      1 - 2 * (x * x + z * z), 2 * (y * z - x * q), 2 * (x * z - y * q), 2 * (y * z + x * q),
                      1 - 2 * (x * x + y * y));
  const cv::Matx33d F(1, 0, 0, 0, -1, 0, 0, 0, -1);
  const double t = std::tan(p.fov * M_PI / 360.0);
  const cv::Matx33d P((w - 1) / 2.0 / (t * p.aspect), 0, (w - 1) / 2.0, 0, (h - 1) / 2.0 / t, (h - 1) / 2.0, 0, 0, 1);
  cv::Mat mx, my, ref;
  cv::fisheye::initUndistortRectifyMap(K, D, (F * Q * F).t(), P, cv::Size(w, h), CV_32FC1, mx, my);
  cv::remap(lens, ref, mx, my, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
  return ref;
}

// A caller that writes new values into the matrices of its record (same
// headers, same data), or changes its window, sees the change in the very
// next frame: every frame is OpenCV's window of the lens model the maps
// hold at that moment. Both lenses share one model here (lens 1's image is
// lens 0's negative), so a blend map zeroed in place gives the window of
// lens 1's image.
TEST(Fisheye2Plane, MapsRewrittenInPlaceAndNewWindowsShowInTheNextFrame) {
  constexpr int kL = 512, kPW = 2048, kPH = 1024, w = 200, h = 150;
  cv::Mat photo = flowtest::Photo("camera.png", cv::IMREAD_GRAYSCALE);
  ASSERT_FALSE(photo.empty());
  cv::Mat g, lens;
  cv::resize(photo, g, cv::Size(kL, kL), 0, 0, cv::INTER_CUBIC);
  g.convertTo(lens, CV_16U, 257);
  const cv::Mat negative = cv::Scalar(65535) - lens;
  const double f = (kL / 2.0) / (100.0 * M_PI / 180.0), c = (kL - 1) / 2.0;
  const cv::Matx33d K1(f, 0, c, 0, f, c, 0, 0, 1), K2(0.85 * f, 0, c + 9, 0, 0.85 * f, c - 6, 0, 0, 1);
  const cv::Vec4d D1(0.03, -0.01, 0.002, -0.0005), D2(-0.02, 0.015, -0.003, 0.0008);
  cv::Mat m0(kPH, kPW, CV_32FC2), alpha(kPH, kPW, CV_32FC1);
  FillOpenCvLensMaps(m0, alpha, kL, K1, D1);
  auto maps = std::make_shared<FisheyeMaps>();
  maps->pano2fisheye_map0_ = m0;
  maps->pano2fisheye_map1_ = m0;
  maps->alpha_blend_map_ = alpha;
  const uchar* const data = m0.data;
  const TkRenderProjectParam a = Window(60, projtest::YawPitch(-30, 25), w, h);
  const TkRenderProjectParam b = Window(45, projtest::YawPitch(40, -20), w, h);
  Fisheye2PlaneRender r;
  ASSERT_EQ(r.Open(CPU, BIT_16, GRAY).code_, 0);

  const cv::Mat first = RenderOnce(r, a, maps, lens, negative);
  EXPECT_GT(Psnr16(first, OpenCvWindow(lens, a, K1, D1)), 60.0);
  EXPECT_EQ(cv::norm(RenderOnce(r, a, maps, lens, negative), first, cv::NORM_INF), 0.0);

  FillOpenCvLensMaps(m0, alpha, kL, K2, D2);
  ASSERT_EQ(maps->pano2fisheye_map0_.data, data);
  const cv::Mat second = RenderOnce(r, a, maps, lens, negative);
  EXPECT_GT(Psnr16(second, OpenCvWindow(lens, a, K2, D2)), 60.0);
  EXPECT_LT(Psnr16(second, OpenCvWindow(lens, a, K1, D1)), 40.0);

  alpha.setTo(cv::Scalar(0.f));
  EXPECT_GT(Psnr16(RenderOnce(r, a, maps, lens, negative), OpenCvWindow(negative, a, K2, D2)), 60.0);

  FillOpenCvLensMaps(m0, alpha, kL, K2, D2);
  const cv::Mat turned = RenderOnce(r, b, maps, lens, negative);
  EXPECT_GT(Psnr16(turned, OpenCvWindow(lens, b, K2, D2)), 60.0);
  EXPECT_GT(Psnr16(RenderOnce(r, a, maps, lens, negative), OpenCvWindow(lens, a, K2, D2)), 60.0);
}

struct FisheyeRefusal {
  const char* name;
  int inputs;
  int type;
  bool maps;
  int code;
};

TEST(Fisheye2Plane, FacadeAndBufferRules) {
  Fisheye2PlaneRender r;
  EXPECT_EQ(r.GetType(), 3);
  EXPECT_TRUE(Fisheye2PlaneRender::IsComputeTypeSupport(CPU));
  EXPECT_FALSE(Fisheye2PlaneRender::IsComputeTypeSupport(OPENCL));
  EXPECT_FALSE(Fisheye2PlaneRender::IsComputeTypeSupport(static_cast<eComputeType>(0)));
  TkAlgoBuffer out;
  aError e = r.UpdateParam(TkRenderProjectParam(), nullptr);
  EXPECT_EQ(e.code_, -11);
  EXPECT_EQ(e.message_, "!initialized_");
  EXPECT_EQ(r.RenderWindow({}, out).message_, "!initialized_");
  EXPECT_EQ(r.Open(OPENCL, BIT_16, GRAY).code_, -3);
  ASSERT_EQ(r.Open(CPU, BIT_16, GRAY).code_, 0);
  e = r.Open(CPU, BIT_8, GRAY);
  EXPECT_EQ(e.code_, -5);
  EXPECT_EQ(e.message_, "duplicated init");

  const cv::Mat l8(64, 64, CV_8UC2, cv::Scalar(10, 20)), l3(64, 64, CV_8UC3, cv::Scalar::all(9));
  const std::shared_ptr<FisheyeMaps> maps = TheRig().maps;
  struct Case {
    const char* name;
    std::vector<TkAlgoBuffer> in;
    int code;
    int type;  // of the output matrix, -1 empty
  };
  const Case cases[] = {
      {"two 8-bit pairs", {TkAlgoBuffer(MAT, any(l8)), TkAlgoBuffer(MAT, any(l8))}, 0, CV_8UC4},
      {"four buffers", {TkAlgoBuffer(MAT, any(l8)), TkAlgoBuffer(MAT, any(l8)), TkAlgoBuffer(MAT, any(l8)),
                        TkAlgoBuffer(MAT, any(l8))}, 0, CV_8UC2},
      {"three buffers", {TkAlgoBuffer(MAT, any(l8)), TkAlgoBuffer(MAT, any(l8)), TkAlgoBuffer(MAT, any(l8))}, 0, -1},
      {"colour lenses", {TkAlgoBuffer(MAT, any(l3)), TkAlgoBuffer(MAT, any(l3))}, 0, CV_8UC4},
      {"one buffer", {TkAlgoBuffer(MAT, any(l8))}, -10, -1},
  };
  ASSERT_EQ(r.UpdateParam(Window(60, TkQuat{}, 64, 36), maps).code_, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TkAlgoBuffer o;
    e = r.RenderWindow(c.in, o);
    EXPECT_EQ(e.code_, c.code);
    if (c.code != 0) continue;
    const cv::Mat m = any_cast<cv::Mat>(o.GetBuffer());
    if (c.type < 0) {
      EXPECT_TRUE(m.empty());
      continue;
    }
    ASSERT_EQ(m.type(), c.type);
    EXPECT_EQ(m.size(), cv::Size(64, 36));
  }
  // Lenses of a type it does not render: a window of (0, 0, 0, 255).
  TkAlgoBuffer o;
  ASSERT_EQ(r.RenderWindow({TkAlgoBuffer(MAT, any(l3)), TkAlgoBuffer(MAT, any(l3))}, o).code_, 0);
  EXPECT_EQ(cv::norm(any_cast<cv::Mat>(o.GetBuffer()) - cv::Scalar(0, 0, 0, 255), cv::NORM_INF), 0);

  // Maps that do not fit are refused before anything is sampled.
  auto bad = std::make_shared<FisheyeMaps>(*maps);
  bad->pano2fisheye_map1_ = cv::Mat(10, 10, CV_32FC2, cv::Scalar(0, 0));
  ASSERT_EQ(r.UpdateParam(Window(60, TkQuat{}, 64, 36), bad).code_, 0);
  EXPECT_EQ(r.RenderWindow({TkAlgoBuffer(MAT, any(l8)), TkAlgoBuffer(MAT, any(l8))}, o).code_, -10);
}

TEST(Fisheye2Plane, PlanesToOneImage) {
  cv::Mat out;
  const cv::Mat y(4, 4, CV_8UC1, cv::Scalar(128)), uv(2, 2, CV_8UC2, cv::Scalar(128, 128));
  ASSERT_TRUE(Fisheye2PlaneRenderBase::ConvertMultiPlaneToBGR({y}, out));
  EXPECT_EQ(out.data, y.data);
  ASSERT_TRUE(Fisheye2PlaneRenderBase::ConvertMultiPlaneToBGR({y, uv}, out));
  ASSERT_EQ(out.type(), CV_8UC3);
  EXPECT_EQ(out.at<cv::Vec3b>(2, 2), cv::Vec3b(128, 128, 128));
  // Against OpenCV's own conversion of the same full-resolution planes.
  cv::Mat yy(4, 6, CV_8UC1), u(2, 3, CV_8UC1), v(2, 3, CV_8UC1);
  cv::randu(yy, 16, 235);
  cv::randu(u, 60, 200);
  cv::randu(v, 60, 200);
  ASSERT_TRUE(Fisheye2PlaneRenderBase::ConvertMultiPlaneToBGR({yy, u, v}, out));
  cv::Mat uu, vv, merged, ref;
  cv::resize(u, uu, yy.size(), 0, 0, cv::INTER_LINEAR);
  cv::resize(v, vv, yy.size(), 0, 0, cv::INTER_LINEAR);
  cv::merge(std::vector<cv::Mat>{yy, uu, vv}, merged);
  cv::cvtColor(merged, ref, cv::COLOR_YUV2BGR);
  EXPECT_EQ(cv::norm(out, ref, cv::NORM_INF), 0);
  ASSERT_TRUE(Fisheye2PlaneRenderBase::ConvertMultiPlaneToYUV420({yy, u, v}, out));
  EXPECT_EQ(out.size(), cv::Size(6, 6));
  EXPECT_FALSE(Fisheye2PlaneRenderBase::ConvertMultiPlaneToBGR({}, out));
  EXPECT_FALSE(Fisheye2PlaneRenderBase::ConvertMultiPlaneToBGR({yy, u, v, v}, out));
  // A luma plane of more than one channel, or planes of mixed depths, are
  // refused by both forms.
  const cv::Mat colour(4, 6, CV_8UC3, cv::Scalar::all(100));
  EXPECT_FALSE(Fisheye2PlaneRenderBase::ConvertMultiPlaneToBGR({colour, u, v}, out));
  EXPECT_FALSE(Fisheye2PlaneRenderBase::ConvertMultiPlaneToYUV420({colour, uv}, out));
  cv::Mat u16;
  u.convertTo(u16, CV_16U);
  EXPECT_FALSE(Fisheye2PlaneRenderBase::ConvertMultiPlaneToBGR({yy, u16, v}, out));
}

// The Metal back end's kernels take the longitude from the opposite
// meridian: a window turned by a yaw shows what ffmpeg's view of the frame
// at that yaw plus half a turn shows. Without a blend map lens 0 carries
// the whole window there, so a view only lens 1 sees is not ffmpeg's.
TEST(Fisheye2Plane, MetalWindowsAreFfmpegsViewsHalfATurnOver) {
  const Rig& rig = TheRig();
  ASSERT_EQ(rig.frame16.type(), CV_16UC1);
  flowtest::ScratchDir dir;
  ASSERT_TRUE(cv::imwrite(dir.file("frame.png"), rig.frame16));
  const cv::Mat lens0 = rig.frame16(cv::Rect(0, 0, kLens, kLens)).clone();
  const cv::Mat lens1 = rig.frame16(cv::Rect(kLens, 0, kLens, kLens)).clone();
  const int w = 200, h = 150;
  const float fov = 60;
  struct Case {
    const char* name;
    double yaw, pitch;
    bool blendMap;
    bool matches;
  };
  const Case cases[] = {{"lens 0", 0, 0, true, true},
                        {"lens 1, turned and up", 160, 15, true, true},
                        {"lens 0 without a blend map", 10, -10, false, true},
                        {"lens 1 without a blend map", 180, 0, false, false}};
  std::vector<std::string> filters;
  for (const Case& c : cases) {
    std::ostringstream f;
    const double yaw = c.yaw + 180 > 180 ? c.yaw - 180 : c.yaw + 180;
    f << "format=gray16le,v360=dfisheye:flat:interp=linear:w=" << w << ":h=" << h << ":yaw=" << yaw
      << ":pitch=" << c.pitch << ":h_fov=" << projtest::FfmpegFov(fov, double(w) / h, w, 2)
      << ":v_fov=" << projtest::FfmpegFov(fov, 1.0, h, 2) << ",format=gray16le";
    filters.push_back(f.str());
  }
  const std::vector<cv::Mat> ff = projtest::FfmpegMany(dir, "frame.png", filters, cv::IMREAD_UNCHANGED);
  ASSERT_EQ(ff.size(), filters.size());
  for (size_t i = 0; i < filters.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    auto maps = std::make_shared<FisheyeMaps>(*rig.maps);
    if (!cases[i].blendMap) maps->alpha_blend_map_ = cv::Mat();
    Fisheye2PlaneRender r;
    ASSERT_EQ(r.Open(METAL, BIT_16, GRAY).code_, 0);
    ASSERT_EQ(r.UpdateParam(Window(fov, projtest::YawPitch(cases[i].yaw, cases[i].pitch), w, h), maps).code_, 0);
    TkAlgoBuffer out;
    ASSERT_EQ(r.RenderWindow({TkAlgoBuffer(MAT, any(lens0)), TkAlgoBuffer(MAT, any(lens1))}, out).code_, 0);
    const cv::Mat packed = any_cast<cv::Mat>(out.GetBuffer());
    ASSERT_EQ(packed.type(), CV_8UC4);
    cv::Mat ch[4];
    cv::split(packed, ch);
    EXPECT_EQ(cv::countNonZero(ch[2]), 0);
    EXPECT_EQ(cv::countNonZero(ch[3] != 255), 0);
    ASSERT_EQ(ff[i].type(), CV_16UC1) << filters[i];
    const double psnr = Psnr16(Window16(packed), ff[i]);
    if (cases[i].matches) {
      EXPECT_GT(psnr, 27.0) << filters[i];
    } else {
      EXPECT_LT(psnr, 20.0) << filters[i];
    }
  }
}

}  // namespace
