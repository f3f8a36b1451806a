// Dual-fisheye lens images in one-component half-float pixel buffers: the
// Metal renderer takes each half-float value as it is, as 8-bit channels,
// so the window equals the CPU renderer's window of the same images at 8
// bits within a level of rounding.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>
#include <memory>

#include "corevideo/corevideo.h"
#include "llog/log_capture.h"
#include "render_projection/fisheye2plane_render/fisheye_maps.h"
#include "render_projection/fisheye2plane_render/fisheye_render.h"

namespace {

using namespace vxc;  // NOLINT: test file

TkRenderProjectParam HalfWindow(float fov, int w, int h) {
  TkRenderProjectParam p;
  p.fov = fov;
  p.distance = 0;
  p.aspect = float(w) / h;
  p.viewSize = cv::Point(w, h);
  // Turned an eighth of a turn, so that neither back end's window reaches a
  // lens's edge or the panorama's first column.
  p.rotation = TkQuat{0.f, static_cast<float>(std::sin(-M_PI / 8)), 0.f, static_cast<float>(std::cos(-M_PI / 8))};
  return p;
}

// Both lenses through a plain stretch of the whole panorama, blended by
// `alpha` everywhere.
std::shared_ptr<FisheyeMaps> StretchMaps(int panoW, int panoH, float alpha) {
  auto maps = std::make_shared<FisheyeMaps>();
  cv::Mat m(panoH, panoW, CV_32FC2);
  for (int y = 0; y < panoH; ++y) {
    for (int x = 0; x < panoW; ++x) m.at<cv::Vec2f>(y, x) = cv::Vec2f(float(x) / panoW, float(y) / panoH);
  }
  maps->pano2fisheye_map0_ = m;
  maps->pano2fisheye_map1_ = m.clone();
  maps->alpha_blend_map_ = cv::Mat(panoH, panoW, CV_32FC1, cv::Scalar(alpha));
  return maps;
}

TkAlgoBuffer HbView(corevideo::PixelBuffer* p) { return TkAlgoBuffer(PIXEL_BUFFER, any(static_cast<__CVBuffer*>(p))); }

// The w x h four-channel window held by `out`; the caller holds any lock.
cv::Mat HbPixels(corevideo::PixelBuffer* out, int w, int h) {
  cv::Mat m(h, w, CV_8UC4);
  for (int y = 0; y < h; ++y) std::memcpy(m.ptr(y), static_cast<uint8_t*>(out->BaseAddress()) + y * out->BytesPerRow(), w * 4);
  return m;
}

corevideo::PixelBuffer* HalfBuffer(const cv::Mat& levels) {
  corevideo::PixelBuffer* pb = nullptr;
  if (corevideo::PixelBuffer::Create(levels.cols, levels.rows, corevideo::fmt::kOneComponent16Half, nullptr, &pb) != 0)
    return nullptr;
  cv::Mat unit, half;
  levels.convertTo(unit, CV_32F, 1.0 / 255);
  unit.convertTo(half, CV_16F);
  pb->LockBaseAddress(0);
  for (int y = 0; y < levels.rows; ++y) {
    std::memcpy(static_cast<uint8_t*>(pb->BaseAddress()) + y * pb->BytesPerRow(), half.ptr(y), levels.cols * 2);
  }
  pb->UnlockBaseAddress(0);
  return pb;
}

TEST(FisheyeHalfBuffers, HalfFloatLensesRenderAsTheirEightBitLevels) {
  const int lens = 128, panoW = 256, panoH = 128, w = 96, h = 72;
  // Lens 0 sees the front half of the sphere, lens 1 the back half, each
  // through a plain stretch of its image.
  auto maps = std::make_shared<FisheyeMaps>();
  cv::Mat m0(panoH, panoW, CV_32FC2, cv::Scalar(-1, -1)), m1 = m0.clone(), alpha(panoH, panoW, CV_32FC1);
  for (int y = 0; y < panoH; ++y) {
    for (int x = 0; x < panoW; ++x) {
      const bool front = x >= panoW / 4 && x < 3 * panoW / 4;
      const float u = float((x + panoW / 4) % (panoW / 2)) / (panoW / 2), v = float(y) / panoH;
      (front ? m0 : m1).at<cv::Vec2f>(y, x) = cv::Vec2f(u, v);
      alpha.at<float>(y, x) = front ? 1.f : 0.f;
    }
  }
  maps->pano2fisheye_map0_ = m0;
  maps->pano2fisheye_map1_ = m1;
  maps->alpha_blend_map_ = alpha;

  cv::Mat levels[2] = {cv::Mat(lens, lens, CV_8UC1), cv::Mat(lens, lens, CV_8UC1)};
  cv::RNG rng(7);
  for (cv::Mat& l : levels) {
    rng.fill(l, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(l, l, cv::Size(9, 9), 2.5);
  }

  // The CPU window of the same levels at 8 bits (two channels, the second
  // unused here).
  Fisheye2PlaneRender cpu;
  ASSERT_EQ(cpu.Open(CPU, BIT_8, GRAY).code_, 0);
  ASSERT_EQ(cpu.UpdateParam(HalfWindow(70, w, h), maps).code_, 0);
  cv::Mat two[2];
  for (int k = 0; k < 2; ++k) cv::merge(std::vector<cv::Mat>{levels[k], cv::Mat::zeros(lens, lens, CV_8UC1)}, two[k]);
  TkAlgoBuffer cpuOut;
  ASSERT_EQ(cpu.RenderWindow({TkAlgoBuffer(MAT, any(two[0])), TkAlgoBuffer(MAT, any(two[1]))}, cpuOut).code_, 0);
  const cv::Mat want = any_cast<cv::Mat>(cpuOut.GetBuffer());
  ASSERT_EQ(want.type(), CV_8UC4);

  corevideo::PixelBuffer* in0 = HalfBuffer(levels[0]);
  corevideo::PixelBuffer* in1 = HalfBuffer(levels[1]);
  corevideo::PixelBuffer* out = nullptr;
  ASSERT_TRUE(in0 && in1);
  ASSERT_EQ(corevideo::PixelBuffer::Create(w, h, corevideo::fmt::k32RGBA, nullptr, &out), 0);
  // The Metal kernels take the longitude from the opposite meridian: the
  // same window of maps turned half a turn about the vertical is the CPU's.
  auto turned = std::make_shared<FisheyeMaps>(*maps);
  const auto halfTurn = [](const cv::Mat& m) {
    cv::Mat t;
    cv::hconcat(m.colRange(m.cols / 2, m.cols), m.colRange(0, m.cols / 2), t);
    return t;
  };
  turned->pano2fisheye_map0_ = halfTurn(m0);
  turned->pano2fisheye_map1_ = halfTurn(m1);
  turned->alpha_blend_map_ = halfTurn(alpha);
  Fisheye2PlaneRender metal;
  ASSERT_EQ(metal.Open(METAL, BIT_16, GRAY).code_, 0);
  ASSERT_EQ(metal.UpdateParam(HalfWindow(70, w, h), turned).code_, 0);
  TkAlgoBuffer pbOut = HbView(out);
  ASSERT_EQ(metal.RenderWindow({HbView(in0), HbView(in1)}, pbOut).code_, 0);
  out->LockBaseAddress(0);
  const cv::Mat got = HbPixels(out, w, h);
  out->UnlockBaseAddress(0);
  cv::Mat a, b, d;
  cv::extractChannel(want, a, 0);
  cv::extractChannel(got, b, 0);
  cv::absdiff(a, b, d);
  EXPECT_GT(cv::mean(a)[0], 40.0);
  EXPECT_LT(cv::countNonZero(d > 1) / double(d.total()), 0.01) << cv::mean(d)[0];
  double worst = 0;
  cv::minMaxLoc(d, nullptr, &worst);
  EXPECT_LE(worst, 2.0);

  // Pixel buffers come as two lenses or as two planes of each (four, of
  // which the first plane is drawn); any other list is refused and the
  // output buffer keeps what it held.
  const auto readOut = [&] {
    out->LockBaseAddress(0);
    const cv::Mat m = HbPixels(out, w, h);
    out->UnlockBaseAddress(0);
    return m;
  };
  out->LockBaseAddress(0);
  for (int y = 0; y < h; ++y) std::memset(static_cast<uint8_t*>(out->BaseAddress()) + y * out->BytesPerRow(), 0x55, w * 4);
  out->UnlockBaseAddress(0);
  const aError three = metal.RenderWindow({HbView(in0), HbView(in1), HbView(in0)}, pbOut);
  EXPECT_EQ(three.code_, -10);
  EXPECT_EQ(three.message_, "");
  EXPECT_EQ(cv::norm(readOut(), cv::Mat(h, w, CV_8UC4, cv::Scalar::all(0x55)), cv::NORM_INF), 0);
  ASSERT_EQ(metal.RenderWindow({HbView(in0), HbView(in1), HbView(in1), HbView(in0)}, pbOut).code_, 0);
  EXPECT_EQ(cv::norm(readOut(), got, cv::NORM_INF), 0);
  in0->Release();
  in1->Release();
  out->Release();
}

// Lists of pixel buffers on Metal: one or three buffers are refused (-10,
// an empty message, the line "RenderWindowPixelBuffer: true") and the
// output keeps what it held; four are two planes of the two lenses, all
// four viewed (each view holds its buffer until the renderer lets it go)
// and the first plane drawn.
TEST(FisheyeHalfBuffers, PixelBufferListsAreCountedWhereTheyAreDrawn) {
  const int lens = 64, panoW = 128, panoH = 64, w = 40, h = 30;
  const auto maps = StretchMaps(panoW, panoH, 0.5f);
  corevideo::PixelBuffer* in[4] = {};
  cv::RNG rng(11);
  for (auto& b : in) {
    cv::Mat levels(lens, lens, CV_8UC1);
    rng.fill(levels, cv::RNG::UNIFORM, 0, 256);
    b = HalfBuffer(levels);
    ASSERT_TRUE(b);
  }
  corevideo::PixelBuffer* out = nullptr;
  ASSERT_EQ(corevideo::PixelBuffer::Create(w, h, corevideo::fmt::k32RGBA, nullptr, &out), 0);
  const auto readOut = [&] { return HbPixels(out, w, h); };
  const auto fill = [&](int v) {
    for (int y = 0; y < h; ++y) std::memset(static_cast<uint8_t*>(out->BaseAddress()) + y * out->BytesPerRow(), v, w * 4);
  };
  {
    Fisheye2PlaneRender metal;
    ASSERT_EQ(metal.Open(METAL, BIT_16, GRAY).code_, 0);
    ASSERT_EQ(metal.UpdateParam(HalfWindow(70, w, h), maps).code_, 0);
    TkAlgoBuffer pbOut = HbView(out);
    const std::vector<TkAlgoBuffer> refused[] = {{HbView(in[0])}, {HbView(in[0]), HbView(in[1]), HbView(in[2])}};
    for (const std::vector<TkAlgoBuffer>& list : refused) {
      SCOPED_TRACE(list.size());
      fill(0x55);
      crv::testing::LogCapture log;
      const aError e = metal.RenderWindow(list, pbOut);
      EXPECT_EQ(e.code_, -10);
      EXPECT_EQ(e.message_, "");
      EXPECT_EQ(e.module_, "vxc");
      EXPECT_TRUE(log.ContainsError("fisheye_render_metal:")) << log.Text();
      EXPECT_TRUE(log.ContainsError("vxc: RenderWindowPixelBuffer: true")) << log.Text();
      EXPECT_EQ(cv::norm(readOut(), cv::Mat(h, w, CV_8UC4, cv::Scalar::all(0x55)), cv::NORM_INF), 0);
    }
    fill(0);
    ASSERT_EQ(metal.RenderWindow({HbView(in[0]), HbView(in[1])}, pbOut).code_, 0);
    const cv::Mat firstPlane = readOut();
    EXPECT_GT(cv::mean(firstPlane)[0], 20.0);
    fill(0);
    ASSERT_EQ(metal.RenderWindow({HbView(in[0]), HbView(in[1]), HbView(in[2]), HbView(in[3])}, pbOut).code_, 0);
    EXPECT_EQ(cv::norm(readOut(), firstPlane, cv::NORM_INF), 0);
    for (int i = 0; i < 4; ++i) {
      EXPECT_GT(in[i]->RetainCount(), 1) << i;
      EXPECT_EQ(in[i]->RetainCount(), in[0]->RetainCount()) << i;
    }
  }
  for (int i = 0; i < 4; ++i) EXPECT_EQ(in[i]->RetainCount(), 1) << i;
  for (auto& b : in) b->Release();
  out->Release();
}

// Lens images in, a pixel buffer out: the buffer receives in place the
// window that an image output receives, and `output` itself is not
// changed; a buffer kind without a buffer is refused. Windows narrower or
// lower than two pixels are refused on Metal before anything is drawn.
TEST(FisheyeHalfBuffers, ImageLensesDrawIntoAPixelBufferInPlace) {
  const int w = 40, h = 30;
  const auto maps = StretchMaps(128, 64, 0.5f);
  cv::Mat lens[2] = {cv::Mat(48, 48, CV_8UC2), cv::Mat(48, 48, CV_8UC2)};
  cv::RNG rng(5);
  for (cv::Mat& l : lens) {
    rng.fill(l, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(l, l, cv::Size(5, 5), 1.5);
  }
  const std::vector<TkAlgoBuffer> in = {TkAlgoBuffer(MAT, any(lens[0])), TkAlgoBuffer(MAT, any(lens[1]))};
  Fisheye2PlaneRender metal;
  ASSERT_EQ(metal.Open(METAL, BIT_8, GRAY).code_, 0);
  ASSERT_EQ(metal.UpdateParam(HalfWindow(70, w, h), maps).code_, 0);
  TkAlgoBuffer image;
  ASSERT_EQ(metal.RenderWindow(in, image).code_, 0);
  const cv::Mat want = any_cast<cv::Mat>(image.GetBuffer());
  ASSERT_EQ(want.type(), CV_8UC4);
  ASSERT_GT(cv::mean(want)[0], 20.0);

  Fisheye2PlaneRender toBuffer;
  ASSERT_EQ(toBuffer.Open(METAL, BIT_8, GRAY).code_, 0);
  ASSERT_EQ(toBuffer.UpdateParam(HalfWindow(70, w, h), maps).code_, 0);
  corevideo::PixelBuffer* out = nullptr;
  ASSERT_EQ(corevideo::PixelBuffer::Create(w, h, corevideo::fmt::k32RGBA, nullptr, &out), 0);
  for (int y = 0; y < h; ++y) std::memset(static_cast<uint8_t*>(out->BaseAddress()) + y * out->BytesPerRow(), 0x55, w * 4);
  TkAlgoBuffer pbOut = HbView(out);
  for (int frame = 0; frame < 2; ++frame) {
    SCOPED_TRACE(frame);
    ASSERT_EQ(toBuffer.RenderWindow(in, pbOut).code_, 0);
    EXPECT_EQ(pbOut.GetBufferType(), PIXEL_BUFFER);
    EXPECT_EQ(any_cast<__CVBuffer*>(pbOut.GetBuffer()), static_cast<__CVBuffer*>(out));
    EXPECT_EQ(cv::norm(HbPixels(out, w, h), want, cv::NORM_INF), 0);
  }
  EXPECT_TRUE(out->GuardIntact());
  TkAlgoBuffer none(PIXEL_BUFFER, any(static_cast<__CVBuffer*>(nullptr)));
  EXPECT_EQ(toBuffer.RenderWindow(in, none).code_, -10);
  out->Release();

  for (const cv::Point size : {cv::Point(1, 8), cv::Point(8, 1), cv::Point(1, 1)}) {
    SCOPED_TRACE(std::to_string(size.x) + " x " + std::to_string(size.y));
    Fisheye2PlaneRender narrow;
    ASSERT_EQ(narrow.Open(METAL, BIT_8, GRAY).code_, 0);
    ASSERT_EQ(narrow.UpdateParam(HalfWindow(70, size.x, size.y), maps).code_, 0);
    TkAlgoBuffer o;
    const aError e = narrow.RenderWindow(in, o);
    EXPECT_EQ(e.code_, -10);
    EXPECT_EQ(e.message_, "param.viewSize.x < 2 || param.viewSize.y < 2");
    EXPECT_EQ(o.GetBufferType(), NONE);
  }
}

// Lens images of two 8-bit channels in pixel buffers are drawn as the same
// images given as matrices, under 8 bits and under 10 (whose largest sample
// no 8-bit channel reaches).
TEST(FisheyeHalfBuffers, TwoChannelLensBuffersDrawAsTheirImages) {
  const int w = 40, h = 30;
  const auto maps = StretchMaps(128, 64, 0.25f);
  cv::Mat lens[2] = {cv::Mat(48, 48, CV_8UC2), cv::Mat(48, 48, CV_8UC2)};
  cv::RNG rng(9);
  corevideo::PixelBuffer* buffers[2] = {};
  for (int k = 0; k < 2; ++k) {
    rng.fill(lens[k], cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(lens[k], lens[k], cv::Size(5, 5), 1.5);
    ASSERT_EQ(corevideo::PixelBuffer::Create(48, 48, corevideo::fmt::kTwoComponent8, nullptr, &buffers[k]), 0);
    buffers[k]->LockBaseAddress(0);
    for (int y = 0; y < 48; ++y)
      std::memcpy(static_cast<uint8_t*>(buffers[k]->BaseAddress()) + y * buffers[k]->BytesPerRow(), lens[k].ptr(y), 96);
    buffers[k]->UnlockBaseAddress(0);
  }
  Fisheye2PlaneRender images;
  ASSERT_EQ(images.Open(METAL, BIT_8, GRAY).code_, 0);
  ASSERT_EQ(images.UpdateParam(HalfWindow(70, w, h), maps).code_, 0);
  TkAlgoBuffer image;
  ASSERT_EQ(images.RenderWindow({TkAlgoBuffer(MAT, any(lens[0])), TkAlgoBuffer(MAT, any(lens[1]))}, image).code_, 0);
  const cv::Mat want = any_cast<cv::Mat>(image.GetBuffer());
  ASSERT_GT(cv::mean(want)[0], 20.0);
  for (const eBitType bit : {BIT_8, BIT_10}) {
    SCOPED_TRACE(int(bit));
    Fisheye2PlaneRender metal;
    ASSERT_EQ(metal.Open(METAL, bit, GRAY).code_, 0);
    ASSERT_EQ(metal.UpdateParam(HalfWindow(70, w, h), maps).code_, 0);
    corevideo::PixelBuffer* out = nullptr;
    ASSERT_EQ(corevideo::PixelBuffer::Create(w, h, corevideo::fmt::k32RGBA, nullptr, &out), 0);
    TkAlgoBuffer pbOut = HbView(out);
    ASSERT_EQ(metal.RenderWindow({HbView(buffers[0]), HbView(buffers[1])}, pbOut).code_, 0);
    out->LockBaseAddress(0);
    const cv::Mat got = HbPixels(out, w, h);
    out->UnlockBaseAddress(0);
    EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0);
    out->Release();
  }
  for (auto* b : buffers) b->Release();
}

}  // namespace
