// The equirectangular window renderer on the Metal device: images against
// the CPU renderer and ffmpeg's v360, caller-owned float buffers with their
// regions and row padding, and frames whose rectangles, pitches and lengths
// do not fit, refused before a kernel reads or writes beside a buffer (this
// test is built with AddressSanitizer).

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>

#include "corevideo/corevideo.h"
#include "hpc/metal/metal_buffer.h"
#include "hpc/metal/metal_context.h"
#include "hpc/metal/metal_device.h"
#include "llog/log_capture.h"
#include "mtl/device_limits.h"
#include "mtl/metal.h"
#include "projection_test_support.h"
#include "render_projection/equi2plane_render/equi2plane_render.h"
#include "render_projection/equi2plane_render/equi2plane_render_metal.h"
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

// MakeFrame allocates from the same default context, so a renderer opened with this device accepts
// the buffers made here.
RenderGPUDeviceInfo TheDevice() {
  RenderGPUDeviceInfo d;
  d.device_id = MetalContext::GetDefaultContext()->GetDevice()->metal_id_;
  return d;
}

// Runs open, window update and render in the order the renderer needs. Any failure comes back as
// an empty matrix, so a caller has to check for that before comparing pixels. On Metal the output
// is tagged MAT because its type must equal that of the input frame.
cv::Mat RenderOn(eComputeType type, const cv::Mat& pano, const TkRenderProjectParam& p) {
  TkEqui2PlaneRender r;
  const aError o = type == METAL ? r.Open(METAL, pano.cols, pano.rows, TheDevice())
                                 : r.Open(CPU, pano.cols, pano.rows, RenderGPUDeviceInfo{});
  if (o.code_ != kOk || r.UpdateParam(p).code_ != kOk) return cv::Mat();
  TkAlgoBuffer out(type == METAL ? MAT : NONE, any(cv::Mat()));
  if (r.RenderWindow({TkAlgoBuffer(MAT, any(pano))}, &out).code_ != kOk) return cv::Mat();
  return any_cast<cv::Mat>(out.GetBuffer());
}

// Share of pixels whose channels differ by more than one level.
double ShareBeyondOneLevel(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat d;
  cv::absdiff(a, b, d);
  // One channel per element is what countNonZero takes, and it makes the share one of channel
  // values: a 320 by 180 BGR image has 172800 of them, so a limit of 0.01 lets fewer than 1728
  // differ by more than one level.
  d = d.reshape(1);
  return cv::countNonZero(d > 1) / static_cast<double>(d.total());
}

// Compares the Metal images with two independent references, the CPU renderer for each projection
// and ffmpeg for the flat one, so that an error shared by both of our renderers would still show.
TEST(Equi2PlaneMetal, ImagesMatchTheCpuRendererAndFfmpeg) {
  const cv::Mat pano = projtest::Panorama("astronaut.png", cv::Size(1024, 512));
  flowtest::ScratchDir dir;
  ASSERT_TRUE(cv::imwrite(dir.file("pano.png"), pano));
  struct Case {
    const char* name;
    TkRenderProjectParam p;
  };
  const Case cases[] = {
      {"flat", Window(60, 0, 0, projtest::YawPitch(40, 25), 320, 180)},
      {"stereographic", Window(70, 1, 0, projtest::YawPitch(-120, -30), 240, 240)},
      {"panini blend", Window(50, 1, 0.5f, projtest::YawPitch(10, 5), 256, 144)},
      {"eye outside the sphere", Window(90, 2, 0, TkQuat{}, 200, 200)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat gpu = RenderOn(METAL, pano, c.p), cpu = RenderOn(CPU, pano, c.p);
    ASSERT_FALSE(gpu.empty());
    ASSERT_EQ(gpu.type(), CV_8UC3);
    // Also catches a failed CPU render: its empty matrix has size 0 by 0, while the Metal image is
    // known not to be empty here.
    ASSERT_EQ(gpu.size(), cpu.size());
    EXPECT_LT(ShareBeyondOneLevel(gpu, cpu), 0.01);
  }
  // The flat window against ffmpeg directly.
  std::ostringstream f;
  // Yaw, pitch and output size repeat those of cases[0]. They have to be changed together, or the
  // two images show different views.
  f << "v360=e:flat:w=320:h=180:interp=linear:yaw=40:pitch=25:h_fov="
    << projtest::FfmpegFov(60, 320.0 / 180, 320, 2) << ":v_fov=" << projtest::FfmpegFov(60, 1.0, 180, 2);
  const cv::Mat ff = projtest::Ffmpeg(dir, "pano.png", f.str());
  EXPECT_GT(projtest::Psnr(RenderOn(METAL, pano, cases[0].p), ff), 40.0);
  // Four channels in, four out; rays past the sphere's rim are black.
  cv::Mat bgra;
  cv::cvtColor(pano, bgra, cv::COLOR_BGR2BGRA);
  // The last case looks from distance 2, so the corner ray misses the sphere and all four channels
  // must be 0, alpha included. The centre hits it and carries the opaque alpha that cvtColor
  // added.
  const cv::Mat four = RenderOn(METAL, bgra, cases[3].p);
  ASSERT_EQ(four.type(), CV_8UC4);
  EXPECT_EQ(four.at<cv::Vec4b>(0, 0), cv::Vec4b(0, 0, 0, 0));
  EXPECT_NE(four.at<cv::Vec4b>(100, 100)[3], 0);
}

// A caller-owned Metal buffer holding a four-channel float image.
struct GpuFrame {
  // The shared pointer owns the memory, while frame.data is only the raw handle taken from it. A
  // GpuFrame must therefore outlive every render that uses its frame, and replacing the buffer
  // means setting frame.data again.
  std::shared_ptr<MetalBuffer> buffer;
  GpuBufferFrame frame;
  void* bytes() const { return buffer->content(); }
};

// Pitch counts pixels, not bytes, and an element is one four-channel pixel: 16 bytes for floats, 8
// for halves. A float frame of 64 rows with pitch 101 takes 64 * 101 * 16 = 103424 bytes.
// lengthDelta is added to the length in bytes.
GpuFrame MakeFrame(uint32_t w, uint32_t h, uint32_t pitch, bool half, size_t lengthDelta = 0) {
  GpuFrame g;
  const uint32_t ele = half ? 8 : 16;
  g.buffer = MetalContext::GetDefaultContext()->NewBuffer(size_t(h) * pitch * ele + lengthDelta, true);
  g.frame.data = g.buffer ? g.buffer->metal_id_ : nullptr;
  g.frame.info.width = w;
  g.frame.info.height = h;
  g.frame.info.pitch = pitch;
  g.frame.info.element_size = ele;
  g.frame.info.is16f = half;
  return g;
}

// Writes `img` (CV_32FC4) at (x, y) of the frame.
void Fill(GpuFrame& g, const cv::Mat& img, int x = 0, int y = 0) {
  const int type = g.frame.info.is16f ? CV_16FC4 : CV_32FC4;
  // The view wraps the buffer's memory without copying, with the padded row length as its step, so
  // the padding between rows is skipped.
  cv::Mat view(static_cast<int>(g.frame.info.height), static_cast<int>(g.frame.info.width), type, g.bytes(),
               size_t(g.frame.info.pitch) * g.frame.info.element_size);
  cv::Mat conv;
  img.convertTo(conv, type);
  // conv already has the size and type of the target rectangle, so copyTo writes through into the
  // Metal buffer instead of allocating a new matrix.
  conv.copyTo(view(cv::Rect(x, y, img.cols, img.rows)));
}

cv::Mat Read(const GpuFrame& g, cv::Rect r) {
  const int type = g.frame.info.is16f ? CV_16FC4 : CV_32FC4;
  cv::Mat view(static_cast<int>(g.frame.info.height), static_cast<int>(g.frame.info.width), type, g.bytes(),
               size_t(g.frame.info.pitch) * g.frame.info.element_size);
  cv::Mat out;
  // convertTo fills a matrix of its own, so the result stays as it was when a later render writes
  // the buffer, and tests may overwrite it freely.
  view(r).convertTo(out, CV_32FC4);
  return out;
}

// The window of a float image through the CPU projection and OpenCV's remap.
cv::Mat ReferenceWindow(const cv::Mat& src, const TkRenderProjectParam& p) {
  // The projection is built at the size of the source, so the positions in the map are pixels of
  // that image, as remap expects them.
  TkEqui2PlaneProjection proj(static_cast<float>(src.cols), static_cast<float>(src.rows));
  proj.UpdateParam(p);
  const cv::Mat uv = RenderUtil::CreateUVMap(&proj);
  cv::Mat out;
  cv::remap(src, out, uv, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  return out;
}

// Opens one renderer for a 256 by 128 panorama with a 96 by 64 window and computes the expected
// window once. Tests that vary only buffers, pitches and regions can all compare with the same
// ref_.
class Equi2PlaneMetalBuffers : public ::testing::Test {
 protected:
  void SetUp() override {
    cv::Mat pano = projtest::Panorama("coffee.png", cv::Size(kW, kH)), bgra;
    cv::cvtColor(pano, bgra, cv::COLOR_BGR2BGRA);
    // Scaling to 0..1 is what makes 1.0 the right peak value in the PSNR checks.
    bgra.convertTo(src_, CV_32FC4, 1.0 / 255);
    ASSERT_EQ(r_.Open(METAL, kW, kH, TheDevice()).code_, 0);
    ASSERT_EQ(r_.UpdateParam(param_).code_, 0);
    ref_ = ReferenceWindow(src_, param_);
  }
  // Both frames are passed as descriptions of the caller's buffers. The pixels land in the memory
  // behind out, so the local TkAlgoBuffer can be dropped after the call.
  aError Render(const GpuFrame& in, const GpuFrame& out) {
    TkAlgoBuffer o(MTL_BUFFER_FRAME, any(out.frame));
    return r_.RenderWindow({TkAlgoBuffer(MTL_BUFFER_FRAME, any(in.frame))}, &o);
  }
  static constexpr int kW = 256, kH = 128, kOutW = 96, kOutH = 64;
  TkRenderProjectParam param_ = Window(70, 0, 0, projtest::YawPitch(30, 10), kOutW, kOutH);
  TkEqui2PlaneRender r_;
  cv::Mat src_, ref_;
};

TEST_F(Equi2PlaneMetalBuffers, FloatAndHalfFramesKeepTheirRowPadding) {
  for (bool half : {false, true}) {
    SCOPED_TRACE(half ? "half" : "float");
    // The two pitches exceed the widths by different amounts, so a kernel that used one frame's
    // pitch for the other would shear the image.
    GpuFrame in = MakeFrame(kW, kH, kW + 7, half), out = MakeFrame(kOutW, kOutH, kOutW + 5, half);
    Fill(in, src_);
    // Fills the whole buffer with a known byte first, so that any write into the padding can be
    // seen afterwards.
    std::memset(out.bytes(), 0x5A, out.buffer->Size());
    ASSERT_EQ(Render(in, out).code_, 0);
    const cv::Mat got = Read(out, cv::Rect(0, 0, kOutW, kOutH));
    EXPECT_LT(cv::norm(got, ref_, cv::NORM_INF), half ? 0.04 : 0.03);
    EXPECT_GT(cv::PSNR(got, ref_, 1.0), 45.0);
    // Nothing past a row's width is touched.
    const uint8_t* bytes = static_cast<const uint8_t*>(out.bytes());
    // For floats a row uses 96 * 16 = 1536 bytes of a stride of 101 * 16 = 1616, so bytes 1536 to
    // 1615 must still hold the marker. For halves these are bytes 768 to 807.
    const size_t ele = out.frame.info.element_size, stride = size_t(kOutW + 5) * ele;
    for (int y = 0; y < kOutH; ++y) {
      for (size_t b = kOutW * ele; b < stride; ++b) ASSERT_EQ(bytes[y * stride + b], 0x5A) << "row " << y;
    }
  }
}

// An input region is read from its own origin whether or not the output has
// a region; an output region receives the window and the rest is zero.
TEST_F(Equi2PlaneMetalBuffers, RegionsOfTheInputAndTheOutput) {
  GpuFrame in = MakeFrame(kW + 16, kH + 8, kW + 16, false);
  // The surroundings are set to 7, far above the image's range of 0..1, so samples taken from
  // outside the region would pull the PSNR down. The image then goes to (16, 8) and reaches the
  // right and bottom edges of the frame.
  Fill(in, cv::Mat(kH + 8, kW + 16, CV_32FC4, cv::Scalar::all(7)));
  Fill(in, src_, 16, 8);
  in.frame.info.use_roi = true;
  in.frame.info.roi = RenderRoi{16, 8, kW, kH};
  GpuFrame plain = MakeFrame(kOutW, kOutH, kOutW, false);
  ASSERT_EQ(Render(in, plain).code_, 0);
  EXPECT_GT(cv::PSNR(Read(plain, cv::Rect(0, 0, kOutW, kOutH)), ref_, 1.0), 45.0);

  // The frame is 104 by 68 pixels, so the region at (4, 2) leaves a margin on all four sides: 4
  // columns left and right, 2 rows above and below.
  GpuFrame boxed = MakeFrame(kOutW + 8, kOutH + 4, kOutW + 8, false);
  boxed.frame.info.use_roi = true;
  boxed.frame.info.roi = RenderRoi{4, 2, kOutW, kOutH};
  ASSERT_EQ(Render(in, boxed).code_, 0);
  EXPECT_GT(cv::PSNR(Read(boxed, cv::Rect(4, 2, kOutW, kOutH)), ref_, 1.0), 45.0);
  cv::Mat all = Read(boxed, cv::Rect(0, 0, kOutW + 8, kOutH + 4));
  // Blanks the window in the copy that was read back, not in the buffer. What is left is the
  // margin, whose largest value must be 0.
  all(cv::Rect(4, 2, kOutW, kOutH)).setTo(0);
  EXPECT_EQ(cv::norm(all, cv::NORM_INF), 0);
  // The region moved within a frame of the same size: what the last frame
  // drew outside the new region is zero now, not left over.
  boxed.frame.info.roi = RenderRoi{8, 4, kOutW, kOutH};
  // The first region covered columns 4 to 99 and rows 2 to 65, the new one columns 8 to 103 and
  // rows 4 to 67. Columns 4 to 7 and rows 2 and 3 therefore hold old pixels that this render has
  // to clear.
  ASSERT_EQ(Render(in, boxed).code_, 0);
  EXPECT_GT(cv::PSNR(Read(boxed, cv::Rect(8, 4, kOutW, kOutH)), ref_, 1.0), 45.0);
  all = Read(boxed, cv::Rect(0, 0, kOutW + 8, kOutH + 4));
  all(cv::Rect(8, 4, kOutW, kOutH)).setTo(0);
  EXPECT_EQ(cv::norm(all, cv::NORM_INF), 0);
}

// Each case breaks one property of an otherwise fitting pair of frames. The refusals share one
// code, so the message is compared too: it shows that the intended check refused the frame and not
// another one.
TEST_F(Equi2PlaneMetalBuffers, HostileFramesAreRefused) {
  struct Hostile {
    const char* name;
    GpuFrame in, out;
    const char* message;
  };
  auto in = [](uint32_t pitch, size_t delta = 0) { return MakeFrame(kW, kH, pitch, false, delta); };
  auto out = [](uint32_t pitch, size_t delta = 0) { return MakeFrame(kOutW, kOutH, pitch, false, delta); };
  std::vector<Hostile> cases;
  // The buffer is allocated with the short pitch as well, so its length matches exactly and only
  // the comparison of pitch and width can refuse the frame.
  cases.push_back({"input pitch below its width", in(kW - 1), out(kOutW), "info.pitch < info.width"});
  cases.push_back({"output pitch below its width", in(kW), out(kOutW - 3), "info.pitch < info.width"});
  cases.push_back({"input buffer a pixel short", in(kW, 0), out(kOutW), "buffer length < height * pitch * element_size"});
  cases.back().in.frame.info.height = kH;
  // The frame needs 128 * 256 * 16 = 524288 bytes and the new buffer has 16 fewer. The handle is
  // set again below because the assignment lets go of the first buffer.
  cases.back().in.buffer = MetalContext::GetDefaultContext()->NewBuffer(size_t(kH) * kW * 16 - 16, true);
  cases.back().in.frame.data = cases.back().in.buffer->metal_id_;
  cases.push_back({"output buffer a row short", in(kW), out(kOutW), "buffer length < height * pitch * element_size"});
  // 63 rows of 96 pixels make 96768 bytes where 64 rows need 98304.
  cases.back().out.buffer = MetalContext::GetDefaultContext()->NewBuffer(size_t(kOutH - 1) * kOutW * 16, true);
  cases.back().out.frame.data = cases.back().out.buffer->metal_id_;
  cases.push_back({"pitch whose rows pass 4 GiB", in(kW), out(kOutW), "buffer length < height * pitch * element_size"});
  // 0x10000000 pixels of 16 bytes are exactly 2^32 bytes per row. In 32-bit arithmetic that
  // product is 0 and any buffer would seem long enough, so the length check has to calculate in 64
  // bits.
  cases.back().in.frame.info.pitch = 0x10000000u;
  cases.push_back({"region past the frame", in(kW), out(kOutW), "!info.ValidRoi()"});
  cases.back().in.frame.info.use_roi = true;
  // The region is as wide as the frame but starts at column 1, so it ends at 257 of 256.
  cases.back().in.frame.info.roi = RenderRoi{1, 0, kW, kH};
  cases.push_back({"region whose end wraps", in(kW), out(kOutW), "!info.ValidRoi()"});
  cases.back().out.frame.info.use_roi = true;
  // The start is 4294967201; adding the width of 96 gives 2^32 + 1, which wraps to 1 in 32 bits. A
  // check that compares the plain sum with the frame width would accept it.
  cases.back().out.frame.info.roi = RenderRoi{0xFFFFFFFFu - kOutW + 2, 0, kOutW, kOutH};
  cases.push_back({"zero pitch", in(kW), out(kOutW),
                   "info.width == 0 || info.height == 0 || info.pitch == 0 || info.element_size == 0"});
  cases.back().in.frame.info.pitch = 0;
  cases.push_back({"zero width", in(kW), out(kOutW),
                   "info.width == 0 || info.height == 0 || info.pitch == 0 || info.element_size == 0"});
  cases.back().out.frame.info.width = 0;
  cases.push_back({"float frame of half elements", in(kW), out(kOutW), "info.element_size != ele_size"});
  // Half-size elements need less memory than the buffer has, so the length check passes and the
  // mismatch with is16f must be found by itself.
  cases.back().in.frame.info.element_size = 8;
  // Each frame is valid alone; only the pair is refused.
  cases.push_back({"mixed precision", in(kW), MakeFrame(kOutW, kOutH, kOutW, true), "input.info.is16f != output.info.is16f"});
  cases.push_back({"no buffer", in(kW), out(kOutW), "output.data == nullptr"});
  cases.back().out.frame.data = nullptr;
  // A consistent frame of 128 by 128, refused because the renderer was opened for 256 by 128.
  cases.push_back({"not a panorama of the opened size", MakeFrame(kW / 2, kH, kW / 2, false), out(kOutW),
                   "info.width != mapSize_.width || info.height != mapSize_.height"});
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.name);
    const aError e = Render(c.in, c.out);
    EXPECT_EQ(e.code_, -10);
    EXPECT_EQ(e.message_, c.message);
  }
}

// Caller-owned buffers belong to a device: a renderer opened for another
// device refuses them before anything is written, one opened without a
// device says that it should have been given one and renders, and an Init
// without a device keeps the device of an earlier one.
TEST_F(Equi2PlaneMetalBuffers, BufferFramesNeedTheDeviceTheRendererWasOpenedFor) {
  const char* kNoDevice = "When using MTLBufferFrame, a device must be provided in Open() call.";
  // The address of this local gives an id that differs from the real device's. Opening with it
  // succeeds; the mismatch is reported only when a buffer frame is rendered.
  int elsewhere = 0;
  RenderGPUDeviceInfo other;
  other.device_id = &elsewhere;
  struct Case {
    const char* name;
    RenderGPUDeviceInfo device;
    int code;
    const char* message;
    bool warned;
  } cases[] = {
      {"the context's device", TheDevice(), 0, "", false},
      {"no device", RenderGPUDeviceInfo{}, 0, "", true},
      {"another device", other, -30, "outer_cud_device_id_ != ctx_->GetDevice()->Getid()", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TkEqui2PlaneRender r;
    ASSERT_EQ(r.Open(METAL, kW, kH, c.device).code_, 0);
    ASSERT_EQ(r.UpdateParam(param_).code_, 0);
    GpuFrame in = MakeFrame(kW, kH, kW, false), out = MakeFrame(kOutW, kOutH, kOutW, false);
    Fill(in, src_);
    std::memset(out.bytes(), 0x5A, out.buffer->Size());
    TkAlgoBuffer o(MTL_BUFFER_FRAME, any(out.frame));
    crv::testing::LogCapture log;
    const aError e = r.RenderWindow({TkAlgoBuffer(MTL_BUFFER_FRAME, any(in.frame))}, &o);
    EXPECT_EQ(e.code_, c.code);
    EXPECT_EQ(e.message_, c.message);
    // A missing device is logged as an error although the render returns 0, so the log is checked
    // apart from the code.
    EXPECT_EQ(log.ContainsError(kNoDevice), c.warned) << log.Text();
    const cv::Mat got = Read(out, cv::Rect(0, 0, kOutW, kOutH));
    if (c.code == 0) {
      EXPECT_GT(cv::PSNR(got, ref_, 1.0), 45.0);
    } else {
      const uint8_t* bytes = static_cast<const uint8_t*>(out.bytes());
      // Counts the marker over the whole buffer: if it equals the length, the refused render has
      // not written a single byte.
      EXPECT_EQ(std::count(bytes, bytes + out.buffer->Size(), uint8_t(0x5A)), std::ptrdiff_t(out.buffer->Size()));
    }
  }
  // Uses the back end directly to call Init twice on one object. The final -30 can only come from
  // the device of the first Init, because the second gave none.
  TkEqui2PlaneRenderMetal r;
  ASSERT_EQ(r.Init(kW, kH, other).code_, 0);
  ASSERT_EQ(r.Init(kW, kH, RenderGPUDeviceInfo{}).code_, 0);
  ASSERT_EQ(r.UpdateParam(param_).code_, 0);
  GpuFrame in = MakeFrame(kW, kH, kW, false), out = MakeFrame(kOutW, kOutH, kOutW, false);
  TkAlgoBuffer o(MTL_BUFFER_FRAME, any(out.frame));
  EXPECT_EQ(r.RenderWindow({TkAlgoBuffer(MTL_BUFFER_FRAME, any(in.frame))}, &o).code_, -30);
}

TEST(Equi2PlaneMetal, CallsOutOfOrderAndFramesItDoesNotTake) {
  const cv::Mat pano = projtest::Panorama("chelsea.png", cv::Size(256, 128));
  TkEqui2PlaneRender r;
  ASSERT_EQ(r.Open(METAL, 256, 128, TheDevice()).code_, 0);
  TkAlgoBuffer out(MAT, any(cv::Mat()));
  // No window has been set yet, which is reported as -4 with an empty message.
  aError e = r.RenderWindow({TkAlgoBuffer(MAT, any(pano))}, &out);
  EXPECT_EQ(e.code_, -4);
  EXPECT_EQ(e.message_, "");
  // A width of 0 is refused with -10. The same parameters are sent twice to make sure that the
  // second call is not taken for an unchanged window and accepted.
  const TkRenderProjectParam bad = Window(60, 0, 0, TkQuat{}, 0, 720);
  EXPECT_EQ(r.UpdateParam(bad).code_, -10);
  EXPECT_EQ(r.UpdateParam(bad).code_, -10);
  EXPECT_EQ(r.RenderWindow({TkAlgoBuffer(MAT, any(pano))}, &out).code_, -4);
  // From here on a valid window is set, so the refusals that follow come from the frames and not
  // from a missing window.
  ASSERT_EQ(r.UpdateParam(Window(60, 0, 0, TkQuat{}, 64, 48)).code_, 0);
  EXPECT_EQ(r.RenderWindow({TkAlgoBuffer(MAT, any(cv::Mat(128, 256, CV_16UC3)))}, &out).message_,
            "inputMat.type() != CV_8UC3 && inputMat.type() != CV_8UC4");
  TkAlgoBuffer none;
  EXPECT_EQ(r.RenderWindow({TkAlgoBuffer(MAT, any(pano))}, &none).message_,
            "outFrame->GetBufferType() != inFrames[0].GetBufferType()");
  // Input and output have the same type here, so the call gets past the type comparison above and
  // is refused with -3 for the type itself.
  auto ptr = std::make_shared<cv::Mat>(pano);
  TkAlgoBuffer outPtr(MAT_PTR, any(ptr));
  EXPECT_EQ(r.RenderWindow({TkAlgoBuffer(MAT_PTR, any(ptr))}, &outPtr).code_, -3);
  for (const size_t count : {size_t(0), size_t(2)}) {
    const std::vector<TkAlgoBuffer> frames(count, TkAlgoBuffer(MAT, any(pano)));
    e = r.RenderWindow(frames, &out);
    EXPECT_EQ(e.code_, -10) << count;
    EXPECT_EQ(e.message_, "inFrames.size() != 1") << count;
  }
  EXPECT_EQ(r.RenderWindow({TkAlgoBuffer(MAT, any(pano))}, nullptr).message_, "outFrame == nullptr");
  // After all the refusals the same renderer still draws the 64 by 48 window, so none of them
  // spoiled its state.
  ASSERT_EQ(r.RenderWindow({TkAlgoBuffer(MAT, any(pano))}, &out).code_, 0);
  EXPECT_EQ(any_cast<cv::Mat>(out.GetBuffer()).size(), cv::Size(64, 48));
}

// A pixel-buffer render and then an image render on one renderer: the image
// is uploaded into a texture of the renderer's own, never into the pixel
// buffer the earlier caller handed in.
TEST(Equi2PlaneMetal, ImagesNeverLandInAnEarlierCallersPixelBuffer) {
  const int w = 128, h = 64, ow = 32, oh = 24;
  corevideo::PixelBuffer *src = nullptr, *dst = nullptr;
  ASSERT_EQ(corevideo::PixelBuffer::Create(w, h, corevideo::fmt::k32BGRA, nullptr, &src), 0);
  ASSERT_EQ(corevideo::PixelBuffer::Create(ow, oh, corevideo::fmt::k32BGRA, nullptr, &dst), 0);
  src->LockBaseAddress(0);
  // Rows may be longer than w * 4 bytes, so the address advances by BytesPerRow while only the 512
  // bytes of pixels are written.
  for (int y = 0; y < h; ++y) std::memset(static_cast<uint8_t*>(src->BaseAddress()) + y * src->BytesPerRow(), 77, w * 4);
  src->UnlockBaseAddress(0);
  TkEqui2PlaneRender r;
  ASSERT_EQ(r.Open(METAL, w, h, TheDevice()).code_, 0);
  ASSERT_EQ(r.UpdateParam(Window(60, 0, 0, TkQuat{}, ow, oh)).code_, 0);
  TkAlgoBuffer pbOut(PIXEL_BUFFER, any(static_cast<__CVBuffer*>(dst)));
  ASSERT_EQ(r.RenderWindow({TkAlgoBuffer(PIXEL_BUFFER, any(static_cast<__CVBuffer*>(src)))}, &pbOut).code_, 0);
  dst->LockBaseAddress(0);
  // The source is one uniform value, so interpolation between its pixels gives 77 again wherever
  // the window looks. Checking the centre pixel, row 12 and byte 64, is enough to show that the
  // render took place.
  EXPECT_EQ(static_cast<uint8_t*>(dst->BaseAddress())[(oh / 2) * dst->BytesPerRow() + (ow / 2) * 4], 77);
  dst->UnlockBaseAddress(0);
  TkAlgoBuffer matOut(MAT, any(cv::Mat()));
  // The image has the size and channel count of the pixel buffer, so it would fit into that
  // buffer's texture if the renderer still held it. Its value of 200 makes such a write visible in
  // the check of src below.
  ASSERT_EQ(r.RenderWindow({TkAlgoBuffer(MAT, any(cv::Mat(h, w, CV_8UC4, cv::Scalar::all(200))))}, &matOut).code_, 0);
  EXPECT_EQ(any_cast<cv::Mat>(matOut.GetBuffer()).at<cv::Vec4b>(oh / 2, ow / 2), cv::Vec4b(200, 200, 200, 200));
  src->LockBaseAddress(0);
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = static_cast<const uint8_t*>(src->BaseAddress()) + y * src->BytesPerRow();
    for (int x = 0; x < w * 4; ++x) ASSERT_EQ(row[x], 77) << y << "," << x;
  }
  src->UnlockBaseAddress(0);
  src->Release();
  dst->Release();
}

// A device that cannot build a pipeline or a texture: the open or the window
// update fails and says so, and nothing renders from the half-made state.
TEST(Equi2PlaneMetal, DeviceFailuresAreReported) {
  const cv::Mat pano = projtest::Panorama("chelsea.png", cv::Size(256, 128));
  {
    // The hook is global to the process, so it is cleared right after the call and before any
    // check; a check that ends the test early cannot leave it set for the tests that follow.
    mtl::hooks().fail_pipeline = 1;
    TkEqui2PlaneRender r;
    const aError e = r.Open(METAL, 256, 128, TheDevice());
    mtl::hooks().fail_pipeline = 0;
    EXPECT_EQ(e.code_, -30);
    TkAlgoBuffer out(MAT, any(cv::Mat()));
    EXPECT_EQ(r.RenderWindow({TkAlgoBuffer(MAT, any(pano))}, &out).code_, -11);
    // The same object can be opened again once the device works.
    EXPECT_EQ(r.Open(METAL, 256, 128, TheDevice()).code_, 0);
  }
  TkEqui2PlaneRender r;
  ASSERT_EQ(r.Open(METAL, 256, 128, TheDevice()).code_, 0);
  ASSERT_EQ(r.UpdateParam(Window(60, 0, 0, TkQuat{}, 64, 48)).code_, 0);
  const TkRenderProjectParam bigger = Window(60, 0, 0, TkQuat{}, 96, 72);
  mtl::hooks().fail_allocation = 1;
  const aError e = r.UpdateParam(bigger);
  mtl::hooks().fail_allocation = 0;
  EXPECT_EQ(e.code_, -30);
  TkAlgoBuffer out(MAT, any(cv::Mat()));
  // The 64 by 48 window had been accepted earlier, yet after the failed update the renderer
  // reports that it has no window instead of drawing the old one.
  EXPECT_EQ(r.RenderWindow({TkAlgoBuffer(MAT, any(pano))}, &out).code_, -4);
  // The same window again is tried again, not taken as already uploaded.
  ASSERT_EQ(r.UpdateParam(bigger).code_, 0);
  // The output has to have the new size of 96 by 72, which shows that the repeated update really
  // replaced the window.
  ASSERT_EQ(r.RenderWindow({TkAlgoBuffer(MAT, any(pano))}, &out).code_, 0);
  EXPECT_EQ(any_cast<cv::Mat>(out.GetBuffer()).size(), cv::Size(96, 72));
}

// The back end on its own, without the open state the facade keeps: an
// Init whose k-th pipeline fails names that pipeline, and the renderer
// refuses to render from what that Init left, even with a window uploaded.
// A later Init that builds every pipeline renders as a fresh renderer does.
TEST(Equi2PlaneMetal, AFailedInitLeavesTheBackEndUninitialised) {
  const cv::Mat pano = projtest::Panorama("chelsea.png", cv::Size(256, 128));
  const TkRenderProjectParam window = Window(60, 0, 0, projtest::YawPitch(30, 10), 64, 48);
  const cv::Mat fresh = RenderOn(METAL, pano, window);
  ASSERT_FALSE(fresh.empty());
  // Listed in the order in which Init builds the pipelines, so entry k - 1 belongs to a failure at
  // the k-th: k = 3 expects the message for pls_buffer_.
  const char* failed[] = {"nullptr == pls_calculate_uv_", "nullptr == pls_tex_", "nullptr == pls_buffer_",
                          "nullptr == pls_buffer_half_"};
  for (int k = 1; k <= 4; ++k) {
    SCOPED_TRACE(failed[k - 1]);
    TkEqui2PlaneRenderMetal r;
    mtl::FailPipelineAt(k);
    const aError e = r.Init(256, 128, TheDevice());
    mtl::FailPipelineAt(0);
    EXPECT_EQ(e.code_, -30);
    EXPECT_EQ(e.message_, failed[k - 1]);
    // The window update succeeds despite the failed Init. The refusal below is therefore -11 for
    // the missing initialisation and not -4 for a missing window.
    ASSERT_EQ(r.UpdateParam(window).code_, 0);
    TkAlgoBuffer out(MAT, any(cv::Mat()));
    const aError refused = r.RenderWindow({TkAlgoBuffer(MAT, any(pano))}, &out);
    EXPECT_EQ(refused.code_, -11);
    EXPECT_EQ(refused.message_, "!initialized_");
    EXPECT_TRUE(any_cast<cv::Mat>(out.GetBuffer()).empty());
    ASSERT_EQ(r.Init(256, 128, TheDevice()).code_, 0);
    ASSERT_EQ(r.UpdateParam(window).code_, 0);
    ASSERT_EQ(r.RenderWindow({TkAlgoBuffer(MAT, any(pano))}, &out).code_, 0);
    // A largest difference of 0 asks for identical pixels, so nothing of the failed Init may
    // influence the later result.
    EXPECT_EQ(cv::norm(any_cast<cv::Mat>(out.GetBuffer()), fresh, cv::NORM_INF), 0.0);
  }
}

}  // namespace
