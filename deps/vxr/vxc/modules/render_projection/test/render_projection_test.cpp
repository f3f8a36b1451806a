// The equirectangular window renderer as a program linking libcamfx uses it:
// perspective, stereographic and Panini windows against ffmpeg's v360 on the
// same panoramas, the buffer kinds it takes, and the calls it refuses.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <typeinfo>

#include "projection_test_support.h"
#include "render_projection/equi2plane_render/equi2plane_render.h"
#include "render_projection/render_util.h"
#include "render_projection/tk_projection.h"

namespace {

using namespace vxc;  // NOLINT: test file

TkRenderProjectParam Window(float fov, float distance, float alpha, TkQuat q, int w, int h) {
  TkRenderProjectParam p;
  p.fov = fov;
  p.distance = distance;
  p.paniniAlpha = alpha;
  p.rotation = q;
  p.viewSize = cv::Point(w, h);
  return p;
}

// One window of the panorama on the CPU, or an empty image with the error.
cv::Mat RenderEqui(const cv::Mat& pano, const TkRenderProjectParam& p, aError* err = nullptr) {
  TkEqui2PlaneRender r;
  aError e = r.Open(CPU, pano.cols, pano.rows, RenderGPUDeviceInfo{});
  if (e.code_ == kOk) e = r.UpdateParam(p);
  TkAlgoBuffer out;
  if (e.code_ == kOk) e = r.RenderWindow({TkAlgoBuffer(MAT, any(pano))}, &out);
  if (err) *err = e;
  if (e.code_ != kOk || out.GetBufferType() != MAT) return cv::Mat();
  return any_cast<cv::Mat>(out.GetBuffer());
}

// The Panini window of a square view that spans what ffmpeg's Panini view
// of the same size spans: ffmpeg fixes the horizontal extent at 1, ours
// follows from the angle, so the angle is searched.
float PaniniFovFor(double d, int w) {
  auto extent = [d](double f) {
    const double a = 2 * std::atan(std::tan(0.5 * f * M_PI / 180));
    const double phi = a + 2 * std::asin(d * std::sin(a / 2));
    return std::sin(phi / 2) * (d + 1) / (d + std::cos(phi / 2));
  };
  double lo = 1, hi = 170;
  for (int i = 0; i < 80; ++i) {
    const double m = (lo + hi) / 2;
    (extent(m) < (w - 1.0) / w ? lo : hi) = m;
  }
  return static_cast<float>(lo);
}

struct ViewCase {
  const char* name;
  const char* kind;  // "flat", "sg" or "pannini"
  float fov;         // ours, vertical, degrees (Panini: searched when 0)
  float distance;
  double yaw, pitch;  // right and up, degrees
  int w, h;
  double roll = 0;  // degrees, camera counter-clockwise as its user sees it
};

// Every window of the table against ffmpeg's own projection of the same
// panorama, at matching rays; bilinear on both sides.
TEST(Equi2Plane, WindowsMatchFfmpegProjections) {
  const cv::Mat pano = projtest::Panorama("astronaut.png", cv::Size(1024, 512));
  flowtest::ScratchDir dir;
  ASSERT_TRUE(cv::imwrite(dir.file("pano.png"), pano));
  const ViewCase cases[] = {
      {"ahead", "flat", 60, 0, 0, 0, 320, 180},
      {"turned right and up", "flat", 75, 0, 40, 25, 320, 180},
      {"looking down", "flat", 90, 0, -150, -60, 200, 200},
      {"stereographic", "sg", 70, 1, 0, 0, 240, 240},
      {"stereographic turned", "sg", 60, 1, 120, -30, 256, 192},
      {"panini 0.5", "pannini", 0, 0.5f, 0, 0, 240, 240},
      {"panini 1 turned", "pannini", 0, 1, -70, 15, 200, 200},
      {"rolled", "flat", 60, 0, 30, 10, 320, 180, 15},
      {"rolled the other way, looking down", "flat", 75, 0, -120, -35, 256, 192, -40},
  };
  std::vector<std::string> filters;
  std::vector<TkRenderProjectParam> params;
  for (const ViewCase& c : cases) {
    std::ostringstream f;
    float fov = c.fov, alpha = 0;
    // v360 turns its roll the other way round from ours.
    f << "v360=e:" << c.kind << ":w=" << c.w << ":h=" << c.h << ":interp=linear:yaw=" << c.yaw << ":pitch=" << c.pitch
      << ":roll=" << -c.roll;
    if (std::string(c.kind) == "pannini") {
      fov = PaniniFovFor(c.distance, c.w);
      alpha = 1;
      f << ":h_fov=" << c.distance;  // v360 takes the Panini distance there
    } else {
      const int div = std::string(c.kind) == "sg" ? 4 : 2;
      f << ":h_fov=" << projtest::FfmpegFov(fov, double(c.w) / c.h, c.w, div)
        << ":v_fov=" << projtest::FfmpegFov(fov, 1.0, c.h, div);
    }
    filters.push_back(f.str());
    params.push_back(Window(fov, c.distance, alpha, projtest::YawPitchRoll(c.yaw, c.pitch, c.roll), c.w, c.h));
  }
  const std::vector<cv::Mat> ff = projtest::FfmpegMany(dir, "pano.png", filters);
  ASSERT_EQ(ff.size(), filters.size());
  for (size_t i = 0; i < filters.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const cv::Mat ours = RenderEqui(pano, params[i]);
    ASSERT_EQ(ours.size(), cv::Size(cases[i].w, cases[i].h));
    EXPECT_GT(projtest::Psnr(ours, ff[i]), 40.0) << filters[i];
  }
}

// ffmpeg's test pattern laid on the sphere by v360 (flat to equirectangular)
// and viewed back through the same window gives the pattern again.
TEST(Equi2Plane, TestPatternLaidOnTheSphereComesBack) {
  flowtest::ScratchDir dir;
  const int w = 480, h = 270;
  const float fov = 50;
  std::ostringstream lay;
  lay << "v360=flat:e:ih_fov=" << projtest::FfmpegFov(fov, double(w) / h, w, 2)
      << ":iv_fov=" << projtest::FfmpegFov(fov, 1.0, h, 2) << ":w=2048:h=1024:interp=lanczos";
  std::ostringstream src;
  src << "lavfi:testsrc2=s=" << w << "x" << h << ":d=1";
  const cv::Mat frame = projtest::Ffmpeg(dir, src.str(), "null");
  const cv::Mat pano = projtest::Ffmpeg(dir, src.str(), lay.str());
  ASSERT_EQ(pano.size(), cv::Size(2048, 1024));
  const cv::Mat back = RenderEqui(pano, Window(fov, 0, 0, TkQuat{}, w, h));
  // Two resamplings of a pattern of hard edges: about 24 dB, and clearly
  // closer than the same window moved by one pixel.
  const double psnr = projtest::Psnr(back, frame);
  EXPECT_GT(psnr, 21.0);
  cv::Mat shifted;
  cv::warpAffine(back, shifted, cv::Mat_<double>({2, 3}, {1, 0, 1, 0, 1, 0}), back.size());
  EXPECT_GT(psnr, projtest::Psnr(shifted, frame) + 2.0);
}

struct OpenCase {
  const char* name;
  eComputeType type;
  int w, h;
  bool device;
  int code;
  const char* message;
};

TEST(Equi2Plane, OpenRefusesWhatItCannotRender) {
  int token = 0;
  const OpenCase cases[] = {
      {"cpu", CPU, 1920, 960, false, 0, ""},
      {"zero width", CPU, 0, 960, false, -10, "src_width < 1"},
      {"negative height", CPU, 1920, -1, false, -10, "src_height < 1"},
      {"zero height", CPU, 1920, 0, false, -10, "src_height < 1"},
      {"one pixel high", CPU, 16, 1, false, 0, ""},
      {"one pixel wide", CPU, 1, 16, false, 0, ""},
      {"cpu on an outside device", CPU, 1920, 960, true, -10, "type == eComputeType::CPU && device_id != nullptr"},
      {"opencl", OPENCL, 1920, 960, false, -3, ""},
      {"vulkan", VULKAN, 1920, 960, false, -3, ""},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    TkEqui2PlaneRender r;
    EXPECT_EQ(r.GetType(), 1);
    RenderGPUDeviceInfo dev;
    dev.device_id = c.device ? &token : nullptr;
    const aError e = r.Open(c.type, c.w, c.h, dev);
    EXPECT_EQ(e.code_, c.code);
    EXPECT_EQ(e.message_, c.message);
    EXPECT_EQ(e.module_, "vxc");
    // A refused open leaves the renderer unopened; a good one can be retried.
    if (c.code != 0) {
      EXPECT_EQ(r.UpdateParam(TkRenderProjectParam()).code_, -11);
      EXPECT_EQ(r.Open(CPU, 64, 32, RenderGPUDeviceInfo{}).code_, 0);
    }
    EXPECT_EQ(r.Open(CPU, 64, 32, RenderGPUDeviceInfo{}).code_, -12);
  }
  TkEqui2PlaneRender r;
  RenderConfig config;
  const aError e = r.Open(config);
  EXPECT_EQ(e.code_, -10);
  EXPECT_EQ(e.message_, "config.equi2plane_config == nullptr");
  std::vector<TkAlgoBuffer> in;
  TkAlgoBuffer out;
  EXPECT_EQ(r.RenderWindow(in, &out).message_, "!initialized_");
}

// A refused window size stays refused however often it is asked for, and
// the window rendered before it is kept.
TEST(Equi2Plane, RefusedParametersAreRefusedAgain) {
  const cv::Mat pano = projtest::Panorama("chelsea.png", cv::Size(512, 256));
  TkEqui2PlaneRender r;
  ASSERT_EQ(r.Open(CPU, 512, 256, RenderGPUDeviceInfo{}).code_, 0);
  const TkRenderProjectParam good = Window(60, 0, 0, projtest::YawPitch(20, 0), 160, 90);
  ASSERT_EQ(r.UpdateParam(good).code_, 0);
  TkAlgoBuffer first;
  ASSERT_EQ(r.RenderWindow({TkAlgoBuffer(MAT, any(pano))}, &first).code_, 0);
  const TkRenderProjectParam bad = Window(60, 0, 0, TkQuat{}, 0, 720);
  for (int i = 0; i < 2; ++i) {
    const aError e = r.UpdateParam(bad);
    EXPECT_EQ(e.code_, -10) << "call " << i;
    EXPECT_EQ(e.message_, "param.viewSize.x <= 0 || param.viewSize.y <= 0");
  }
  TkAlgoBuffer again;
  ASSERT_EQ(r.RenderWindow({TkAlgoBuffer(MAT, any(pano))}, &again).code_, 0);
  EXPECT_EQ(cv::norm(any_cast<cv::Mat>(first.GetBuffer()), any_cast<cv::Mat>(again.GetBuffer()), cv::NORM_INF), 0);
  // The good set again after the refusal is still the same window.
  ASSERT_EQ(r.UpdateParam(good).code_, 0);
  ASSERT_EQ(r.RenderWindow({TkAlgoBuffer(MAT, any(pano))}, &again).code_, 0);
  EXPECT_EQ(cv::norm(any_cast<cv::Mat>(first.GetBuffer()), any_cast<cv::Mat>(again.GetBuffer()), cv::NORM_INF), 0);
}

// Buffer kinds: a shared matrix is filled in place, a caller's matrix of the
// window's size and type receives the pixels, other depths and channel
// counts go through, and what does not fit is refused.
TEST(Equi2Plane, BufferKindsAndRefusedFrames) {
  const cv::Mat pano = projtest::Panorama("coffee.png", cv::Size(400, 200));
  TkEqui2PlaneRender r;
  ASSERT_EQ(r.Open(CPU, 400, 200, RenderGPUDeviceInfo{}).code_, 0);
  ASSERT_EQ(r.UpdateParam(Window(70, 0, 0, TkQuat{}, 64, 48)).code_, 0);
  const cv::Mat ref = RenderEqui(pano, Window(70, 0, 0, TkQuat{}, 64, 48));
  ASSERT_FALSE(ref.empty());

  auto inPtr = std::make_shared<cv::Mat>(pano);
  auto outPtr = std::make_shared<cv::Mat>();
  TkAlgoBuffer outShared(MAT_PTR, any(outPtr));
  ASSERT_EQ(r.RenderWindow({TkAlgoBuffer(MAT_PTR, any(inPtr))}, &outShared).code_, 0);
  EXPECT_EQ(cv::norm(*outPtr, ref, cv::NORM_INF), 0);

  cv::Mat mine(48, 64, CV_8UC3, cv::Scalar::all(7));
  TkAlgoBuffer outMat(MAT, any(mine));
  ASSERT_EQ(r.RenderWindow({TkAlgoBuffer(MAT, any(pano))}, &outMat).code_, 0);
  EXPECT_EQ(cv::norm(mine, ref, cv::NORM_INF), 0);

  cv::Mat grey16;
  cv::cvtColor(pano, grey16, cv::COLOR_BGR2GRAY);
  grey16.convertTo(grey16, CV_16U, 257);
  TkAlgoBuffer out16;
  ASSERT_EQ(r.RenderWindow({TkAlgoBuffer(MAT, any(grey16))}, &out16).code_, 0);
  const cv::Mat w16 = any_cast<cv::Mat>(out16.GetBuffer());
  EXPECT_EQ(w16.type(), CV_16UC1);
  cv::Mat refGrey;
  cv::cvtColor(ref, refGrey, cv::COLOR_BGR2GRAY);
  refGrey.convertTo(refGrey, CV_16U, 257);
  EXPECT_LE(cv::norm(w16, refGrey, cv::NORM_INF), 2 * 257.0);

  struct Refusal {
    const char* name;
    std::vector<TkAlgoBuffer> in;
    TkAlgoBuffer out;
    int code;
    const char* message;
  };
  Refusal refusals[] = {
      {"two inputs", {TkAlgoBuffer(MAT, any(pano)), TkAlgoBuffer(MAT, any(pano))}, TkAlgoBuffer(), -10,
       "inFrames.size() != 1"},
      {"mat into shared", {TkAlgoBuffer(MAT, any(pano))}, TkAlgoBuffer(MAT_PTR, any(outPtr)), -10, ""},
      {"pixel buffer", {TkAlgoBuffer(PIXEL_BUFFER, any(static_cast<__CVBuffer*>(nullptr)))}, TkAlgoBuffer(), -10, ""},
      {"empty", {TkAlgoBuffer(MAT, any(cv::Mat()))}, TkAlgoBuffer(), -10, "inputMat.empty()"},
      {"other size", {TkAlgoBuffer(MAT, any(cv::Mat(100, 200, CV_8UC3)))}, TkAlgoBuffer(), -10,
       "inputMat.size() != mapSize_"},
      {"one column", {TkAlgoBuffer(MAT, any(cv::Mat(200, 1, CV_8UC3)))}, TkAlgoBuffer(), -10,
       "inputMat.size() != mapSize_"},
      {"one row", {TkAlgoBuffer(MAT, any(cv::Mat(1, 400, CV_8UC3)))}, TkAlgoBuffer(), -10,
       "inputMat.size() != mapSize_"},
      {"empty shared", {TkAlgoBuffer(MAT_PTR, any(std::make_shared<cv::Mat>()))}, TkAlgoBuffer(MAT_PTR, any(outPtr)),
       -10, "inputMatPtr->empty()"},
      {"no matrix behind the pointer", {TkAlgoBuffer(MAT_PTR, any(std::shared_ptr<cv::Mat>()))},
       TkAlgoBuffer(MAT_PTR, any(outPtr)), -10, "inputMatPtr == nullptr"},
  };
  for (Refusal& c : refusals) {
    SCOPED_TRACE(c.name);
    const aError e = r.RenderWindow(c.in, &c.out);
    EXPECT_EQ(e.code_, c.code);
    EXPECT_EQ(e.message_, c.message);
  }
  EXPECT_EQ(r.RenderWindow({TkAlgoBuffer(MAT, any(pano))}, nullptr).code_, -10);
}

// Pixels whose rays miss the Panini surface have no source and come out
// black in every channel; without the Panini blend the same window shows the
// panorama.
TEST(Equi2Plane, PixelsWithoutASourceAreBlack) {
  const cv::Mat pano(256, 512, CV_8UC3, cv::Scalar(40, 120, 200));
  TkEqui2PlaneProjection proj(512, 256);
  proj.UpdateParam(Window(30, 2, 0.5f, TkQuat{}, 160, 90));
  EXPECT_NE(proj.CalculateUV(80, 45), cv::Point2f(-1, -1));
  EXPECT_EQ(proj.CalculateUV(-400, 45), cv::Point2f(-1, -1));
  const cv::Mat none = RenderEqui(pano, Window(40, -0.5f, 0.5f, TkQuat{}, 160, 90));
  ASSERT_FALSE(none.empty());
  EXPECT_EQ(cv::norm(none, cv::NORM_INF), 0);
  const cv::Mat all = RenderEqui(pano, Window(40, -0.5f, 0, TkQuat{}, 160, 90));
  EXPECT_EQ(all.at<cv::Vec3b>(45, 80), cv::Vec3b(40, 120, 200));
}

TEST(RenderBuffers, RoiInsideTheImage) {
  struct RoiCase {
    uint32_t x, y, w, h;
    bool valid;
  };
  const RoiCase cases[] = {
      {90, 0, 10, 50, true},         {90, 0, 11, 50, false},       {100, 0, 0, 50, false},
      {0, 49, 100, 1, true},         {0, 0, 100, 51, false},       {10, 0, 0xFFFFFFFFu, 50, false},
      {0, 10, 100, 0xFFFFFFF8u, false}, {99, 0, 0xFFFFFF9Du, 50, false},
  };
  for (const RoiCase& c : cases) {
    FrameInfo f;
    f.width = 100;
    f.height = 50;
    f.roi = RenderRoi{c.x, c.y, c.w, c.h};
    EXPECT_EQ(f.ValidRoi(), c.valid) << c.x << "," << c.y << " " << c.w << "x" << c.h;
  }
}

TEST(RenderBuffers, PayloadsAndParameterComparison) {
  cv::Mat m(4, 4, CV_8UC1, cv::Scalar(1));
  const TkAlgoBuffer b(MAT, any(m));
  cv::Mat view = any_cast<cv::Mat>(b.GetBuffer());
  view.at<uchar>(0, 0) = 9;
  EXPECT_EQ(m.at<uchar>(0, 0), 9);
  EXPECT_THROW(any_cast<cv::Mat>(TkAlgoBuffer(MAT, any()).GetBuffer()), std::bad_cast);
  EXPECT_THROW(any_cast<std::shared_ptr<cv::Mat>>(b.GetBuffer()), std::bad_cast);

  TkRenderProjectParam a, c;
  EXPECT_TRUE(a == c);
  c.fov = std::nextafter(49.f, 50.f);
  EXPECT_TRUE(a != c);
  c = a;
  c.paniniAlpha = a.paniniAlpha = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(a == c);
  a.paniniAlpha = 0;
  TkRenderProjectParam copy(a);
  EXPECT_TRUE(copy == a);
  copy.rotationMatrix.at<float>(1, 2) = 0.5f;
  EXPECT_EQ(a.rotationMatrix.at<float>(1, 2), 0.f);
  EXPECT_TRUE(copy != a);
  TkRenderProjectParam d;
  d.rotationMatrix = cv::Mat::eye(3, 3, CV_64F);
  EXPECT_TRUE(d != TkRenderProjectParam());
}

// Every field takes part in the comparison, each without a tolerance: one
// step of the last bit of any float, one pixel of either window side, one
// matrix element or a matrix of another shape makes a different set.
TEST(RenderBuffers, EveryFieldOfTheParametersIsCompared) {
  auto up = [](float& v) { v = std::nextafter(v, 1e9f); };
  struct FieldCase {
    const char* name;
    std::function<void(TkRenderProjectParam&)> change;
  };
  const FieldCase cases[] = {
      {"fov", [&](TkRenderProjectParam& p) { up(p.fov); }},
      {"distance", [&](TkRenderProjectParam& p) { up(p.distance); }},
      {"aspect", [&](TkRenderProjectParam& p) { up(p.aspect); }},
      {"paniniAlpha", [&](TkRenderProjectParam& p) { up(p.paniniAlpha); }},
      {"viewSize.x", [](TkRenderProjectParam& p) { p.viewSize.x += 1; }},
      {"viewSize.y", [](TkRenderProjectParam& p) { p.viewSize.y += 1; }},
      {"rotation.x", [&](TkRenderProjectParam& p) { up(p.rotation.x); }},
      {"rotation.y", [&](TkRenderProjectParam& p) { up(p.rotation.y); }},
      {"rotation.z", [&](TkRenderProjectParam& p) { up(p.rotation.z); }},
      {"rotation.w", [&](TkRenderProjectParam& p) { up(p.rotation.w); }},
      {"extraRotation.x", [&](TkRenderProjectParam& p) { up(p.extraRotation.x); }},
      {"extraRotation.y", [&](TkRenderProjectParam& p) { up(p.extraRotation.y); }},
      {"extraRotation.z", [&](TkRenderProjectParam& p) { up(p.extraRotation.z); }},
      {"extraRotation.w", [&](TkRenderProjectParam& p) { up(p.extraRotation.w); }},
      {"last matrix element", [](TkRenderProjectParam& p) { p.rotationMatrix.at<float>(2, 2) = 0.5f; }},
      {"first matrix element", [](TkRenderProjectParam& p) { p.rotationMatrix.at<float>(0, 0) = -1.f; }},
      {"matrix of one more row", [](TkRenderProjectParam& p) { p.rotationMatrix = cv::Mat::eye(4, 3, CV_32FC1); }},
      {"matrix of one more column", [](TkRenderProjectParam& p) { p.rotationMatrix = cv::Mat::eye(3, 4, CV_32FC1); }},
      {"matrix of two channels", [](TkRenderProjectParam& p) { p.rotationMatrix = cv::Mat::zeros(3, 3, CV_32FC2); }},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TkRenderProjectParam a;
    TkRenderProjectParam b(a);
    ASSERT_TRUE(a == b);
    c.change(b);
    EXPECT_FALSE(a == b);
    EXPECT_FALSE(b == a);
    EXPECT_TRUE(a != b);
  }
  // Two empty matrices of one type are equal; an empty one and the identity
  // are not.
  TkRenderProjectParam e1, e2;
  e1.rotationMatrix = cv::Mat(0, 0, CV_32FC1);
  e2.rotationMatrix = cv::Mat(0, 0, CV_32FC1);
  EXPECT_TRUE(e1 == e2);
  EXPECT_FALSE(e1 == TkRenderProjectParam());
  // The defaults of the record.
  const TkRenderProjectParam d;
  EXPECT_EQ(d.fov, 49.0f);
  EXPECT_EQ(d.distance, 1.0f);
  EXPECT_FLOAT_EQ(d.aspect, 16.f / 9.f);
  EXPECT_EQ(d.paniniAlpha, 0.0f);
  EXPECT_EQ(d.viewSize.x, 1);
  EXPECT_EQ(d.viewSize.y, 1);
  EXPECT_EQ(d.rotation.w, 1.0f);
  EXPECT_EQ(d.extraRotation.w, 1.0f);
  EXPECT_EQ(cv::norm(d.rotationMatrix, cv::Mat::eye(3, 3, CV_32FC1), cv::NORM_INF), 0);
}

}  // namespace
