#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "EffectHandle/EffectHandle.h"
#include "corevideo/corevideo.h"
#include "effectsdk/bef_effect_ai_api.h"
#include "effectsdk/gl_context.h"
#include "llog/log_capture.h"
#include "mtl/metal.h"
#include "pixel_buffer_fixture.h"

// How the handle writes its output: a blit into the destination's shared
// surface, or reading the pixels back. Whichever way, the destination must
// end up with the same bytes.

namespace {

using crv::testing::LogCapture;
using effect_handle_test::kStandard;
using effect_handle_test::ToBgr;

const char kZcDiscreteLine[] =
    "EffectHandle: Intel/discrete GPU 检测到,禁用 IOSurface zero-copy(Beauty/Overlay 同 IOSurface 时 sync 不可靠)";
const char kZcEnabledLine[] = "EffectHandle: IOSurface zero-copy path enabled";
constexpr uint8_t kZcPad = 0x5A;

// A BGRA buffer holding `bgr`, with or without a shared surface; padding
// bytes hold kZcPad so that a write past a row's pixels shows.
CVPixelBufferRef ZcBuffer(const cv::Mat& bgr, bool surface) {
  corevideo::PixelBufferAttributes attributes;
  attributes.iosurface = surface;
  CVPixelBufferRef buf = nullptr;
  EXPECT_EQ(corevideo::PixelBuffer::Create(bgr.cols, bgr.rows, corevideo::fmt::k32BGRA, &attributes, &buf),
            corevideo::kReturnSuccess);
  std::memset(buf->BaseAddress(), kZcPad, buf->BytesPerRow() * buf->Height());
  cv::Mat view(bgr.rows, bgr.cols, CV_8UC4, buf->BaseAddress(), buf->BytesPerRow());
  cv::cvtColor(bgr, view, cv::COLOR_BGR2BGRA);
  return buf;
}

// Every byte of the buffer, padding included.
std::vector<uint8_t> ZcBytes(CVPixelBufferRef buf) {
  const auto* p = static_cast<const uint8_t*>(buf->BaseAddress());
  return std::vector<uint8_t>(p, p + buf->BytesPerRow() * buf->Height());
}

bool ZcPaddingIntact(CVPixelBufferRef buf) {
  const auto* p = static_cast<const uint8_t*>(buf->BaseAddress());
  for (size_t y = 0; y < buf->Height(); ++y) {
    for (size_t x = buf->Width() * 4; x < buf->BytesPerRow(); ++x) {
      if (p[y * buf->BytesPerRow() + x] != kZcPad) return false;
    }
  }
  return true;
}

double ZcMeanLuma(const cv::Mat& bgr) {
  cv::Mat g;
  cv::cvtColor(bgr, g, cv::COLOR_BGR2GRAY);
  return cv::mean(g)[0];
}

class ZeroCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mtl::hooks().Reset();
    corevideo::faults().Reset();
    effectsdk::gl_hooks().Reset();
    photo_ = cv::imread(VEYRA_PORTRAIT_PHOTO);
    ASSERT_FALSE(photo_.empty()) << VEYRA_PORTRAIT_PHOTO;
  }
  void TearDown() override {
    mtl::hooks().Reset();
    corevideo::faults().Reset();
    effectsdk::gl_hooks().Reset();
  }
  // A handle on the shader path with the whitening and smoothing set.
  static void Prepare(EffectHandle& h, const cv::Mat& picture) {
    h.setRenderPath(EffectHandle::RenderPath::kGpu);
    ASSERT_EQ(h.initEffect(picture.cols, picture.rows), 0);
    ASSERT_TRUE(h.updateComposerNodes({kStandard}, {}));
    h.updateComposerNodeIntensity(kStandard, "whiten", 0.6f);
    h.updateComposerNodeIntensity(kStandard, "smooth", 0.5f);
  }
  // The picture at `width` columns: 1000 bytes a row are padded to 1024.
  cv::Mat Picture(int width) const { return photo_(cv::Rect(130, 40, width, 160)).clone(); }
  cv::Mat photo_;
};

// The frame size picks rows padded or not; the destination is the source
// or a buffer of its own. A handle whose GPU shares memory writes through
// the surface, one that reads back writes through memory: same bytes.
TEST_F(ZeroCopyTest, TheBlitWritesTheBytesTheReadBackWrites) {
  struct Case {
    int width;
    bool in_place;
  };
  for (const Case& c : {Case{250, true}, Case{250, false}, Case{256, true}, Case{256, false}}) {
    SCOPED_TRACE(testing::Message() << c.width << (c.in_place ? " in place" : " separate"));
    const cv::Mat picture = Picture(c.width);
    EffectHandle zero_copy("/sdk/ModelResource.bundle");
    Prepare(zero_copy, picture);
    ASSERT_TRUE(zero_copy.usesZeroCopyPath());
    mtl::hooks().no_unified_memory = true;
    EffectHandle read_back("/sdk/ModelResource.bundle");
    Prepare(read_back, picture);
    mtl::hooks().no_unified_memory = false;
    ASSERT_FALSE(read_back.usesZeroCopyPath());

    CVPixelBufferRef src_a = ZcBuffer(picture, true);
    CVPixelBufferRef dst_a = c.in_place ? src_a : ZcBuffer(cv::Mat::zeros(picture.size(), CV_8UC3), true);
    CVPixelBufferRef src_b = ZcBuffer(picture, true);
    CVPixelBufferRef dst_b = c.in_place ? src_b : ZcBuffer(cv::Mat::zeros(picture.size(), CV_8UC3), true);
    EXPECT_EQ(dst_a->BytesPerRow() > dst_a->Width() * 4, c.width == 250);

    const int made = corevideo::OpenGLTexturesMade();
    zero_copy.process(picture.cols, picture.rows, 0.5, src_a, dst_a);
    EXPECT_EQ(corevideo::OpenGLTexturesMade(), made + 1);
    read_back.process(picture.cols, picture.rows, 0.5, src_b, dst_b);
    EXPECT_EQ(corevideo::OpenGLTexturesMade(), made + 1);
    EXPECT_EQ(corevideo::LiveOpenGLTextures(), 0);
    // Only the source's upload locks a buffer: the blit writes the surface
    // where the read-back locks the destination to write its memory.
    EXPECT_EQ(src_a->LockCalls(), 1);
    EXPECT_EQ(dst_b->LockCalls(), c.in_place ? 2 : 1);
    EXPECT_EQ(dst_a->LockCalls(), c.in_place ? 1 : 0);

    EXPECT_GT(ZcMeanLuma(ToBgr(dst_a)), ZcMeanLuma(picture) + 8.0);
    EXPECT_TRUE(ZcBytes(dst_a) == ZcBytes(dst_b));
    EXPECT_TRUE(ZcPaddingIntact(dst_a));
    if (!c.in_place) EXPECT_EQ(cv::norm(ToBgr(src_a), picture, cv::NORM_INF), 0.0);
    EXPECT_EQ(dst_a->LockCount(), 0);
    EXPECT_TRUE(dst_a->GuardIntact());
    src_a->Release();
    src_b->Release();
    if (!c.in_place) {
      dst_a->Release();
      dst_b->Release();
    }
  }
}

// The default device decides: one without unified memory never gets a
// texture cache; one with it, or no device at all, does.
TEST_F(ZeroCopyTest, TheDefaultDeviceChoosesTheOutputPath) {
  struct Case {
    const char* name;
    bool no_device, no_unified_memory, zero_copy;
  };
  const Case cases[] = {{"unified memory", false, false, true},
                        {"discrete GPU", false, true, false},
                        {"no device", true, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mtl::hooks().no_device = c.no_device;
    mtl::hooks().no_unified_memory = c.no_unified_memory;
    const int requests = mtl::hooks().device_requests.load();
    const int caches = corevideo::LiveOpenGLTextureCaches();
    LogCapture log;
    EffectHandle h("/sdk/ModelResource.bundle");
    h.setRenderPath(EffectHandle::RenderPath::kGpu);
    ASSERT_EQ(h.initEffect(64, 48), 0);
    EXPECT_TRUE(h.initialised());
    EXPECT_EQ(mtl::hooks().device_requests.load(), requests + 1);
    EXPECT_EQ(h.usesZeroCopyPath(), c.zero_copy);
    EXPECT_EQ(corevideo::LiveOpenGLTextureCaches(), caches + (c.zero_copy ? 1 : 0));
    EXPECT_EQ(log.Contains(kZcDiscreteLine), !c.zero_copy);
    EXPECT_EQ(log.Contains(kZcEnabledLine), c.zero_copy);
    EXPECT_FALSE(log.Contains("CVOpenGLTextureCacheCreate failed"));

    const cv::Mat picture = Picture(64)(cv::Rect(0, 0, 64, 48)).clone();
    ASSERT_TRUE(h.updateComposerNodes({kStandard}, {}));
    h.updateComposerNodeIntensity(kStandard, "whiten", 0.6f);
    CVPixelBufferRef frame = ZcBuffer(picture, true);
    const int made = corevideo::OpenGLTexturesMade();
    h.process(picture.cols, picture.rows, 0.0, frame, frame);
    EXPECT_EQ(corevideo::OpenGLTexturesMade(), made + (c.zero_copy ? 1 : 0));
    EXPECT_GT(ZcMeanLuma(ToBgr(frame)), ZcMeanLuma(picture) + 8.0);
    frame->Release();
    mtl::hooks().Reset();
  }
}

// Set up again for another size without being released first, the handle
// lets its last set-up go: one texture cache lives, none once it is gone,
// and frames of the new size are processed.
TEST_F(ZeroCopyTest, SettingUpAgainLetsTheLastSetUpGo) {
  const int caches = corevideo::LiveOpenGLTextureCaches();
  {
    EffectHandle h("/sdk/ModelResource.bundle");
    Prepare(h, Picture(64));
    ASSERT_TRUE(h.usesZeroCopyPath());
    EXPECT_EQ(corevideo::LiveOpenGLTextureCaches(), caches + 1);
    const cv::Mat picture = Picture(250);
    Prepare(h, picture);
    ASSERT_TRUE(h.usesZeroCopyPath());
    EXPECT_EQ(corevideo::LiveOpenGLTextureCaches(), caches + 1);
    CVPixelBufferRef frame = ZcBuffer(picture, true);
    h.process(picture.cols, picture.rows, 0.0, frame, frame);
    EXPECT_GT(ZcMeanLuma(ToBgr(frame)), ZcMeanLuma(picture) + 8.0);
    frame->Release();
  }
  EXPECT_EQ(corevideo::LiveOpenGLTextureCaches(), caches);
}

// A context that is made but cannot be made current fails the set-up: the
// handle draws nothing, and the next set-up makes a context of its own.
TEST_F(ZeroCopyTest, AContextThatCannotBeMadeCurrentFailsTheSetUp) {
  LogCapture log;
  const cv::Mat picture = Picture(250);
  EffectHandle h("/sdk/ModelResource.bundle");
  h.setRenderPath(EffectHandle::RenderPath::kGpu);
  effectsdk::gl_hooks().failing_make_current = 1;  // the context's own check passes
  EXPECT_EQ(h.initEffect(picture.cols, picture.rows), -1);
  // The line is the set-up failure's own text, nothing added.
  EXPECT_TRUE(log.Contains("failed to create NSOpenGLContext\n")) << log.Text();
  EXPECT_FALSE(h.initialised());
  CVPixelBufferRef frame = ZcBuffer(picture, true);
  h.process(picture.cols, picture.rows, 0.0, frame, frame);
  EXPECT_EQ(cv::norm(ToBgr(frame), picture, cv::NORM_INF), 0.0);
  Prepare(h, picture);
  EXPECT_TRUE(h.initialised());
  h.process(picture.cols, picture.rows, 0.0, frame, frame);
  EXPECT_GT(ZcMeanLuma(ToBgr(frame)), ZcMeanLuma(picture) + 8.0);
  frame->Release();
}

// Nodes whose resources could not be loaded when they were set (the
// context could not be taken then) are loaded by the next frame, which
// shows them: through a pixel buffer and through raw bytes alike.
TEST_F(ZeroCopyTest, ResourcesLeftUnloadedByANodeChangeAreLoadedByTheNextFrame) {
  const cv::Mat picture = Picture(256);
  cv::Mat bgra;
  cv::cvtColor(picture, bgra, cv::COLOR_BGR2BGRA);
  for (const bool raw : {false, true}) {
    SCOPED_TRACE(raw ? "raw bytes" : "pixel buffer");
    EffectHandle h("/sdk/ModelResource.bundle");
    h.setRenderPath(EffectHandle::RenderPath::kGpu);
    ASSERT_EQ(h.initEffect(picture.cols, picture.rows), 0);
    effectsdk::gl_hooks().failing_make_current = 0;
    ASSERT_TRUE(h.updateComposerNodes({kStandard}, {}));
    effectsdk::gl_hooks().failing_make_current = -1;
    h.updateComposerNodeIntensity(kStandard, "whiten", 0.6f);
    CVPixelBufferRef frame = ZcBuffer(picture, true);
    if (raw) {
      const unsigned int texture = h.processWithBuffer(picture.cols, picture.rows, bgra.data, 0.0);
      h.lockOpenGLContext();
      EXPECT_TRUE(CopyTextureToPixelBuffer(frame, texture));
      h.unlockOpenGLContext();
    } else {
      h.process(picture.cols, picture.rows, 0.0, frame, frame);
    }
    EXPECT_GT(ZcMeanLuma(ToBgr(frame)), ZcMeanLuma(picture) + 8.0);
    frame->Release();
  }
}

// Raw bytes handed to a handle whose set-up the SDK refused are not
// rendered: no SDK call is made and no render time is taken.
TEST_F(ZeroCopyTest, RawBytesAfterARefusedSetUpAreNotRendered) {
  const cv::Mat picture = Picture(256);
  cv::Mat bgra;
  cv::cvtColor(picture, bgra, cv::COLOR_BGR2BGRA);
  EffectHandle h("/sdk/ModelResource.bundle");
  h.setRenderPath(EffectHandle::RenderPath::kGpu);
  ASSERT_EQ(h.initEffect(0, picture.rows), BEF_RESULT_INVALID_PARAM);
  LogCapture log;
  h.processWithBuffer(picture.cols, picture.rows, bgra.data, 0.0);
  EXPECT_EQ(h.getRenderTime(), 0.0);
  EXPECT_FALSE(log.Contains(" error: ")) << log.Text();
}

// A size the SDK refuses fails the set-up on either path with the SDK's
// code and text; the context is not left taken by the thread that set up,
// and the next set-up works.
TEST_F(ZeroCopyTest, ASetUpTheSdkRefusesReportsItsCode) {
  const cv::Mat picture = Picture(250);
  for (EffectHandle::RenderPath path : {EffectHandle::RenderPath::kGpu, EffectHandle::RenderPath::kCpu}) {
    SCOPED_TRACE(path == EffectHandle::RenderPath::kGpu ? "gpu" : "cpu");
    LogCapture log;
    EffectHandle h("/sdk/ModelResource.bundle");
    h.setRenderPath(path);
    EXPECT_EQ(h.initEffect(0, 48), BEF_RESULT_INVALID_PARAM);
    EXPECT_TRUE(log.Contains("bef_effect_ai_init error: -3; msg: invalid parameter"));
    EXPECT_FALSE(h.initialised());
    // Another thread can take the context (a thread left holding it would
    // keep this one waiting until the test's time-out).
    std::thread other([&] {
      h.lockOpenGLContext();
      h.unlockOpenGLContext();
    });
    other.join();
    Prepare(h, picture);
    EXPECT_TRUE(h.initialised());
    CVPixelBufferRef frame = ZcBuffer(picture, true);
    h.process(picture.cols, picture.rows, 0.0, frame, frame);
    EXPECT_GT(ZcMeanLuma(ToBgr(frame)), ZcMeanLuma(picture) + 8.0);
    frame->Release();
  }
}

// The composer mode is the last set-up call: its results 1 and -11 count as
// success, any other ends the set-up with that code on either path.
TEST_F(ZeroCopyTest, TheComposerModeResultDecidesTheSetUp) {
  const cv::Mat picture = Picture(256);
  struct Case {
    int sdk_result;
    int init_result;
  };
  for (EffectHandle::RenderPath path : {EffectHandle::RenderPath::kGpu, EffectHandle::RenderPath::kCpu}) {
    for (const Case c : {Case{1, 0}, Case{-11, 0}, Case{-1, -1}, Case{-6, -6}, Case{2, 2}}) {
      SCOPED_TRACE((path == EffectHandle::RenderPath::kGpu ? "gpu, sdk " : "cpu, sdk ") +
                   std::to_string(c.sdk_result));
      EffectHandle h("/sdk/ModelResource.bundle");
      h.setRenderPath(path);
      effectsdk::gl_hooks().composer_mode_result = c.sdk_result;
      EXPECT_EQ(h.initEffect(picture.cols, picture.rows), c.init_result);
      EXPECT_EQ(effectsdk::gl_hooks().composer_mode_result.load(), 0) << "the composer mode was not set";
      EXPECT_EQ(h.initialised(), c.init_result == 0);
    }
  }
}

// The set-up names its size; a frame of a new size says so once; a frame
// call the SDK refuses is logged with its code, and with the SDK's text
// when it comes through a pixel buffer.
TEST_F(ZeroCopyTest, SetUpSizeChangesAndRefusedFrameCallsAreLogged) {
  const cv::Mat picture = Picture(256);
  const cv::Mat smaller = picture(cv::Rect(0, 0, 128, 96)).clone();
  LogCapture log;
  EffectHandle h("/sdk/ModelResource.bundle");
  h.setRenderPath(EffectHandle::RenderPath::kGpu);
  ASSERT_EQ(h.initEffect(picture.cols, picture.rows), 0);
  EXPECT_TRUE(log.ContainsAt('I', "begin init effect :  256x160")) << log.Text();
  CVPixelBufferRef frame = ZcBuffer(picture, true);
  h.process(picture.cols, picture.rows, 0.0, frame, frame);
  EXPECT_FALSE(log.Contains("res changed")) << log.Text();
  CVPixelBufferRef small = ZcBuffer(smaller, true);
  h.process(smaller.cols, smaller.rows, 0.0, small, small);
  h.process(smaller.cols, smaller.rows, 0.0, small, small);
  const std::string text = log.Text();
  const std::string changed = "bef_effect_ai: res changed, cur width: 128; cur height: 96";
  const size_t first = text.find(changed);
  EXPECT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find(changed, first + 1), std::string::npos) << "said twice: " << text;
  // The height alone is a new size too.
  const cv::Mat lower = smaller(cv::Rect(0, 0, 128, 64)).clone();
  CVPixelBufferRef low = ZcBuffer(lower, true);
  h.process(lower.cols, lower.rows, 0.0, low, low);
  low->Release();
  EXPECT_TRUE(log.ContainsAt('I', "bef_effect_ai: res changed, cur width: 128; cur height: 64")) << log.Text();
  EXPECT_FALSE(log.Contains(" error: ")) << log.Text();
  h.process(0, smaller.rows, 0.0, small, small);
  EXPECT_TRUE(log.ContainsError("bef_effect_ai_set_width_height error: -3; msg: invalid parameter")) << log.Text();
  cv::Mat bgra;
  cv::cvtColor(smaller, bgra, cv::COLOR_BGR2BGRA);
  LogCapture raw_log;
  h.processWithBuffer(0, smaller.rows, bgra.data, 0.0);
  EXPECT_TRUE(raw_log.ContainsError("bef_effect_ai_set_width_height error: -3")) << raw_log.Text();
  EXPECT_TRUE(raw_log.ContainsError("bef_effect_ai_process_texture error: -5")) << raw_log.Text();
  EXPECT_FALSE(raw_log.Contains("; msg:")) << raw_log.Text();
  EXPECT_FALSE(raw_log.Contains("OpenGL error: ")) << raw_log.Text();
  // A size the GL refuses shows as its error after the frame.
  LogCapture gl_log;
  h.processWithBuffer(-1, smaller.rows, bgra.data, 0.0);
  EXPECT_TRUE(gl_log.ContainsError("OpenGL error: 1281")) << gl_log.Text();
  frame->Release();
  small->Release();
}

// Every SDK object a set-up makes is destroyed again: by a release, by the
// next set-up, by a refused set-up's release and by the destructor.
TEST_F(ZeroCopyTest, EverySdkObjectIsDestroyed) {
  const cv::Mat picture = Picture(256);
  const int before = effectsdk::LiveEffectObjects();
  for (EffectHandle::RenderPath path : {EffectHandle::RenderPath::kGpu, EffectHandle::RenderPath::kCpu}) {
    SCOPED_TRACE(path == EffectHandle::RenderPath::kGpu ? "gpu" : "cpu");
    {
      EffectHandle h("/sdk/ModelResource.bundle");
      h.setRenderPath(path);
      ASSERT_EQ(h.initEffect(picture.cols, picture.rows), 0);
      EXPECT_EQ(effectsdk::LiveEffectObjects(), before + 1);
      ASSERT_EQ(h.initEffect(picture.cols, picture.rows), 0);
      EXPECT_EQ(effectsdk::LiveEffectObjects(), before + 1) << "the first set-up's object outlived it";
      h.releaseEffect();
      EXPECT_EQ(effectsdk::LiveEffectObjects(), before);
      EXPECT_NE(h.initEffect(0, picture.rows), 0);
      ASSERT_EQ(h.initEffect(picture.cols, picture.rows), 0);
      EXPECT_EQ(effectsdk::LiveEffectObjects(), before + 1) << "the refused set-up's object outlived it";
    }
    EXPECT_EQ(effectsdk::LiveEffectObjects(), before);
  }
}

// The colour-filter, sticker and render-cache calls pass the SDK's refusal
// on as their error line; the render cache says so in its result too.
TEST_F(ZeroCopyTest, RefusedFilterStickerAndRenderCacheCallsAreLogged) {
  const cv::Mat picture = Picture(256);
  EffectHandle h("/sdk/ModelResource.bundle");
  h.setRenderPath(EffectHandle::RenderPath::kGpu);
  ASSERT_EQ(h.initEffect(picture.cols, picture.rows), 0);
  {
    LogCapture log;
    h.setFilterIntensity(0.5f);
    h.setFilterPath("/sdk/filter/warm");
    EXPECT_FALSE(log.Contains(" err")) << "the SDK took both: " << log.Text();
  }
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* line;
  };
  bool cached = true;
  const Case cases[] = {
      {"intensity that is not a number", [&] { h.setFilterIntensity(std::nanf("")); },
       "bef_effect_ai_set_intensity err: -3"},
      {"sticker", [&] { h.setStickerPath("/sdk/sticker/hat"); }, "bef_effect_ai_set_effect err: -1"},
      {"render cache", [&] { cached = h.setRenderCacheTexture("bg", "/sdk/cache/bg.png"); },
       "bef_effect_ai_set_render_cache_texture: -1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    c.call();
    EXPECT_TRUE(log.ContainsError(c.line)) << log.Text();
  }
  EXPECT_FALSE(cached);
  EffectHandle none("/sdk/ModelResource.bundle");
  LogCapture log;
  none.setFilterPath("/sdk/filter/warm");
  EXPECT_TRUE(log.ContainsError("Error setting filter path: -2")) << log.Text();
}

// A frame written out as an image file reads back as the same picture, rows
// padded or not, and the buffer is left unlocked.
TEST_F(ZeroCopyTest, AWrittenFrameReadsBackAsThePicture) {
  char folder[] = "/tmp/effect_handle_image_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  for (const int width : {256, 250}) {
    SCOPED_TRACE(width);
    const cv::Mat picture = Picture(width);
    CVPixelBufferRef frame = ZcBuffer(picture, false);
    const std::string path = std::string(folder) + "/frame" + std::to_string(width) + ".png";
    writeImageWithPixelBuffer(frame, picture.cols, picture.rows, path);
    EXPECT_EQ(frame->LockCount(), 0);
    EXPECT_EQ(frame->LastLockFlags(), 1u) << "only read";
    EXPECT_EQ(frame->LastUnlockFlags(), 1u);
    const cv::Mat read = cv::imread(path, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(read.type(), CV_8UC4);
    cv::Mat bgr;
    cv::cvtColor(read, bgr, cv::COLOR_BGRA2BGR);
    EXPECT_EQ(cv::norm(bgr, picture, cv::NORM_INF), 0.0);
    std::remove(path.c_str());
    frame->Release();
  }
  ::rmdir(folder);
}

// A cache that cannot be made leaves the handle working on the read-back
// path for its whole life.
TEST_F(ZeroCopyTest, ACacheThatCannotBeMadeFallsBackForGood) {
  corevideo::faults().fail_gl_cache_create = 1;
  LogCapture log;
  EffectHandle h("/sdk/ModelResource.bundle");
  const cv::Mat picture = Picture(250);
  Prepare(h, picture);
  EXPECT_TRUE(h.initialised());
  EXPECT_FALSE(h.usesZeroCopyPath());
  EXPECT_TRUE(log.ContainsError("CVOpenGLTextureCacheCreate failed: -6660, fallback to glReadPixels path"));
  EXPECT_FALSE(log.Contains(kZcEnabledLine));
  const int made = corevideo::OpenGLTexturesMade();
  for (int i = 0; i < 2; ++i) {
    CVPixelBufferRef frame = ZcBuffer(picture, true);
    h.process(picture.cols, picture.rows, 0.0, frame, frame);
    EXPECT_GT(ZcMeanLuma(ToBgr(frame)), ZcMeanLuma(picture) + 8.0);
    EXPECT_TRUE(ZcPaddingIntact(frame));
    frame->Release();
  }
  EXPECT_EQ(corevideo::OpenGLTexturesMade(), made);
}

// A wrap that fails or gives no texture, and a surface the driver cannot
// draw into, each send that one frame down the read-back path with its
// error line; the next frame is blitted again.
TEST_F(ZeroCopyTest, AFrameThatCannotBeBlittedIsReadBack) {
  struct Case {
    const char* name;
    std::atomic<int>* fault;
    const char* line;
    int textures;  // made for the frame
  };
  const Case cases[] = {
      {"failed wrap", &corevideo::faults().fail_gl_texture_create,
       "CVOpenGLTextureCacheCreateTextureFromImage failed: -6660", 0},
      {"no texture", &corevideo::faults().null_gl_texture, "CVOpenGLTextureCacheCreateTextureFromImage failed: 0", 0},
      {"incomplete framebuffer", &effectsdk::gl_hooks().unrenderable_buffer_textures,
       "FBO incomplete read=36053 draw=36054", 1},
  };
  const cv::Mat picture = Picture(250);
  // The bytes the read-back path writes for this frame.
  mtl::hooks().no_unified_memory = true;
  EffectHandle reference("/sdk/ModelResource.bundle");
  Prepare(reference, picture);
  mtl::hooks().no_unified_memory = false;
  CVPixelBufferRef expected = ZcBuffer(picture, true);
  reference.process(picture.cols, picture.rows, 0.0, expected, expected);
  ASSERT_GT(ZcMeanLuma(ToBgr(expected)), ZcMeanLuma(picture) + 8.0);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EffectHandle h("/sdk/ModelResource.bundle");
    Prepare(h, picture);
    ASSERT_TRUE(h.usesZeroCopyPath());
    *c.fault = 1;
    LogCapture log;
    CVPixelBufferRef frame = ZcBuffer(picture, true);
    const int made = corevideo::OpenGLTexturesMade();
    h.process(picture.cols, picture.rows, 0.0, frame, frame);
    EXPECT_EQ(c.fault->load(), 0);
    EXPECT_EQ(corevideo::OpenGLTexturesMade(), made + c.textures);
    EXPECT_TRUE(log.ContainsError(c.line)) << log.Text();
    EXPECT_TRUE(ZcBytes(frame) == ZcBytes(expected));
    EXPECT_EQ(corevideo::LiveOpenGLTextures(), 0);
    frame->Release();

    LogCapture next_log;
    CVPixelBufferRef next = ZcBuffer(picture, true);
    const int made_next = corevideo::OpenGLTexturesMade();
    h.process(picture.cols, picture.rows, 0.0, next, next);
    EXPECT_EQ(corevideo::OpenGLTexturesMade(), made_next + 1);
    EXPECT_FALSE(next_log.Contains("failed")) << next_log.Text();
    EXPECT_FALSE(next_log.Contains("FBO incomplete"));
    EXPECT_TRUE(ZcBytes(next) == ZcBytes(expected));
    next->Release();
  }
  expected->Release();
}

// A destination without a surface is never wrapped: it is read back.
TEST_F(ZeroCopyTest, ADestinationWithoutASurfaceIsReadBack) {
  const cv::Mat picture = Picture(250);
  EffectHandle h("/sdk/ModelResource.bundle");
  Prepare(h, picture);
  ASSERT_TRUE(h.usesZeroCopyPath());
  LogCapture log;
  CVPixelBufferRef plain = ZcBuffer(picture, false);
  CVPixelBufferRef surface = ZcBuffer(picture, true);
  ASSERT_EQ(plain->GetIOSurface(), nullptr);
  const int made = corevideo::OpenGLTexturesMade();
  h.process(picture.cols, picture.rows, 0.0, plain, plain);
  EXPECT_EQ(corevideo::OpenGLTexturesMade(), made);
  EXPECT_FALSE(log.Contains("CVOpenGLTextureCacheCreateTextureFromImage"));
  h.process(picture.cols, picture.rows, 0.0, surface, surface);
  EXPECT_EQ(corevideo::OpenGLTexturesMade(), made + 1);
  EXPECT_GT(ZcMeanLuma(ToBgr(plain)), ZcMeanLuma(picture) + 8.0);
  EXPECT_TRUE(ZcBytes(plain) == ZcBytes(surface));
  plain->Release();
  surface->Release();
}

// releaseEffect gives back the cache and its framebuffers; the next
// initEffect makes them again, and destruction gives them back too.
TEST_F(ZeroCopyTest, ReleaseFreesTheCacheAndTheFramebuffers) {
  const int caches = corevideo::LiveOpenGLTextureCaches();
  const cv::Mat picture = Picture(250);
  {
    EffectHandle h("/sdk/ModelResource.bundle");
    Prepare(h, picture);
    ASSERT_TRUE(h.usesZeroCopyPath());
    EXPECT_EQ(corevideo::LiveOpenGLTextureCaches(), caches + 1);
    h.releaseEffect();
    EXPECT_FALSE(h.usesZeroCopyPath());
    EXPECT_FALSE(h.initialised());
    EXPECT_EQ(corevideo::LiveOpenGLTextureCaches(), caches);
    CVPixelBufferRef frame = ZcBuffer(picture, true);
    const std::vector<uint8_t> before = ZcBytes(frame);
    h.process(picture.cols, picture.rows, 0.0, frame, frame);
    EXPECT_TRUE(ZcBytes(frame) == before);
    h.releaseEffect();
    EXPECT_EQ(corevideo::LiveOpenGLTextureCaches(), caches);

    Prepare(h, picture);
    EXPECT_TRUE(h.usesZeroCopyPath());
    EXPECT_EQ(corevideo::LiveOpenGLTextureCaches(), caches + 1);
    // Set up again on a set-up handle: the old cache goes first.
    ASSERT_EQ(h.initEffect(picture.cols, picture.rows), 0);
    EXPECT_EQ(corevideo::LiveOpenGLTextureCaches(), caches + 1);
    ASSERT_TRUE(h.updateComposerNodes({kStandard}, {}));
    h.updateComposerNodeIntensity(kStandard, "whiten", 0.6f);
    const int made = corevideo::OpenGLTexturesMade();
    h.process(picture.cols, picture.rows, 0.0, frame, frame);
    EXPECT_EQ(corevideo::OpenGLTexturesMade(), made + 1);
    EXPECT_NE(ZcBytes(frame), before);
    frame->Release();
  }
  EXPECT_EQ(corevideo::LiveOpenGLTextureCaches(), caches);
  EXPECT_EQ(corevideo::LiveOpenGLTextures(), 0);
}

}  // namespace
