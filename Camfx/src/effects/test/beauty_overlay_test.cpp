#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "EffectHandle/EffectHandle.h"
#include "corevideo/corevideo.h"
#include "effects/beauty_overlay.h"
#include "effectsdk/gl_context.h"
#include "llog/log_capture.h"
#include "mtl/metal.h"

namespace {

std::string AstronautPath() {
  std::string out;
  FILE* p = popen("/usr/bin/python3 -c \"import skimage, os; print(os.path.dirname(skimage.__file__))\" 2>/dev/null", "r");
  if (p == nullptr) return out;
  char buf[512];
  while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out + "/data/astronaut.png";
}

class BeautyStageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    photo_ = cv::imread(AstronautPath());
    ASSERT_FALSE(photo_.empty());
    cv::resize(photo_, photo_, cv::Size(320, 320));
  }
  void TearDown() override {
    for (CVPixelBufferRef b : buffers_) b->Release();
  }
  CVPixelBufferRef Frame(const cv::Mat& bgr) {
    CVPixelBufferRef buf = nullptr;
    corevideo::PixelBuffer::Create(bgr.cols, bgr.rows, corevideo::fmt::k32BGRA, nullptr, &buf);
    cv::Mat view(bgr.rows, bgr.cols, CV_8UC4, buf->BaseAddress(), buf->BytesPerRow());
    cv::cvtColor(bgr, view, cv::COLOR_BGR2BGRA);
    buffers_.push_back(buf);
    return buf;
  }
  static cv::Mat Bgr(CVPixelBufferRef buf) {
    cv::Mat view(static_cast<int>(buf->Height()), static_cast<int>(buf->Width()), CV_8UC4,
                 buf->BaseAddress(), buf->BytesPerRow());
    cv::Mat out;
    cv::cvtColor(view, out, cv::COLOR_BGRA2BGR);
    return out;
  }
  static double Luma(const cv::Mat& bgr) {
    cv::Mat g;
    cv::cvtColor(bgr, g, cv::COLOR_BGR2GRAY);
    return cv::mean(g)[0];
  }
  cv::Mat photo_;
  std::vector<CVPixelBufferRef> buffers_;
  BeautyState state_;
  const std::string sdk_ = "/opt/effect/";
};

TEST_F(BeautyStageTest, NothingChosenLeavesTheFrameAlone) {
  BeautyOverlay stage(sdk_, state_);
  CVPixelBufferRef f = Frame(photo_);
  EXPECT_TRUE(stage.Apply(f, f, 0));
  EXPECT_EQ(cv::norm(Bgr(f), photo_, cv::NORM_INF), 0.0);
}

TEST_F(BeautyStageTest, TemplateLevelsReachTheSdkEveryFrame) {
  BeautyOverlay stage(sdk_, state_);
  state_.template_path = "natural";
  state_.template_enabled = true;
  state_.whiten = 70;
  CVPixelBufferRef f = Frame(photo_);
  ASSERT_TRUE(stage.Apply(f, f, 1500));
  EXPECT_EQ(state_.applied_template, "natural");
  EXPECT_TRUE(state_.applied_effect.empty());
  const double whitened = Luma(Bgr(f));
  EXPECT_GT(whitened, Luma(photo_) + 8.0);

  // A level change needs no node refresh: the next frame carries it.
  state_.whiten = 0;
  CVPixelBufferRef g = Frame(photo_);
  ASSERT_TRUE(stage.Apply(g, g, 1533));
  EXPECT_LT(Luma(Bgr(g)), whitened - 6.0);
}

TEST_F(BeautyStageTest, StyleStrengthScalesTheLook) {
  BeautyOverlay stage(sdk_, state_);
  state_.node_paths = {sdk_ + "ComposeMakeup.bundle/ComposeMakeup/style_makeup/baicha"};
  state_.effect_path = state_.node_paths[0];
  state_.effect_enabled = true;
  state_.strength = 0;
  CVPixelBufferRef weak = Frame(photo_);
  ASSERT_TRUE(stage.Apply(weak, weak, 0));
  state_.strength = 100;
  CVPixelBufferRef strong = Frame(photo_);
  ASSERT_TRUE(stage.Apply(strong, strong, 33));
  EXPECT_EQ(state_.applied_effect, state_.effect_path);
  EXPECT_GT(cv::norm(Bgr(strong), Bgr(weak), cv::NORM_L1) / photo_.total(), 3.0);
}

TEST_F(BeautyStageTest, ResetAndSizeChangesSetEverythingUpAgain) {
  BeautyOverlay stage(sdk_, state_);
  state_.template_path = "natural";
  state_.template_enabled = true;
  CVPixelBufferRef f = Frame(photo_);
  ASSERT_TRUE(stage.Apply(f, f, 0));
  stage.Reset();
  EXPECT_TRUE(state_.applied_template.empty());
  ASSERT_TRUE(stage.Apply(f, f, 33));
  EXPECT_EQ(state_.applied_template, "natural");
  cv::Mat small;
  cv::resize(photo_, small, cv::Size(200, 120));
  state_.whiten = 80;
  CVPixelBufferRef s = Frame(small);
  ASSERT_TRUE(stage.Apply(s, s, 66));
  EXPECT_GT(Luma(Bgr(s)), Luma(small) + 8.0);
}

// The SDK is set up once per frame size and the nodes once per choice:
// further frames of the same size only process, and a change of either
// side alone sets everything up again.
TEST_F(BeautyStageTest, TheSdkIsSetUpOncePerFrameSize) {
  BeautyOverlay stage(sdk_, state_);
  state_.template_path = "natural";
  state_.template_enabled = true;
  state_.whiten = 60;
  auto count = [](const std::string& text, const std::string& line) {
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  };
  struct Step {
    cv::Size size;
    size_t set_ups;
  };
  const Step steps[] = {{{320, 320}, 1}, {{320, 320}, 0}, {{320, 320}, 0}, {{200, 320}, 1},
                        {{200, 320}, 0}, {{200, 120}, 1}, {{200, 120}, 0}};
  for (const Step& step : steps) {
    SCOPED_TRACE(std::to_string(step.size.width) + "x" + std::to_string(step.size.height));
    cv::Mat picture;
    cv::resize(photo_, picture, step.size);
    CVPixelBufferRef f = Frame(picture);
    crv::testing::LogCapture log;
    ASSERT_TRUE(stage.Apply(f, f, 0));
    EXPECT_EQ(count(log.Text(), "begin init effect"), step.set_ups);
    EXPECT_EQ(count(log.Text(), "set ComposeMakeup nodes"), step.set_ups);
    EXPECT_GT(Luma(Bgr(f)), Luma(picture) + 8.0);
  }
}

// The SDK driven by hand with the stage's three beauty nodes and the given
// intensities of the standard node, on a copy of `bgr`.
cv::Mat DirectSdk(const std::string& sdk, const cv::Mat& bgr, const std::vector<std::pair<std::string, float>>& levels,
                  std::vector<CVPixelBufferRef>* buffers) {
  const std::string standard = sdk + "ComposeMakeup.bundle/ComposeMakeup/beauty_IOS_standard";
  EffectHandle handle(sdk + "ModelResource.bundle");
  EXPECT_EQ(handle.initEffect(bgr.cols, bgr.rows), 0);
  EXPECT_TRUE(handle.updateComposerNodes({sdk + "ComposeMakeup.bundle/ComposeMakeup/beauty_IOS_fenbai_standard",
                                          sdk + "ComposeMakeup.bundle/ComposeMakeup/beauty_IOS_lengbai_standard",
                                          standard, ""},
                                         {"", "", "", ""}));
  for (const auto& [key, value] : levels) handle.updateComposerNodeIntensity(standard, key, value);
  CVPixelBufferRef buf = nullptr;
  corevideo::PixelBuffer::Create(bgr.cols, bgr.rows, corevideo::fmt::k32BGRA, nullptr, &buf);
  cv::Mat view(bgr.rows, bgr.cols, CV_8UC4, buf->BaseAddress(), buf->BytesPerRow());
  cv::cvtColor(bgr, view, cv::COLOR_BGR2BGRA);
  buffers->push_back(buf);
  handle.process(bgr.cols, bgr.rows, 0.0, buf, buf);
  cv::Mat out;
  cv::cvtColor(view, out, cv::COLOR_BGRA2BGR);
  return out;
}

TEST_F(BeautyStageTest, PercentLevelsReachTheSdkAsFractions) {
  // The settings' percentages are the SDK's intensities over 100: the
  // stage's picture is the SDK's own with those fractions.
  struct Case {
    int smooth, whiten, clear;
  };
  for (const Case& c : {Case{0, 100, 0}, Case{35, 60, 80}, Case{100, 0, 25}}) {
    SCOPED_TRACE(std::to_string(c.smooth) + "/" + std::to_string(c.whiten) + "/" + std::to_string(c.clear));
    BeautyState state;
    state.template_path = "natural";
    state.template_enabled = true;
    state.smooth = c.smooth;
    state.whiten = c.whiten;
    state.clear = c.clear;
    BeautyOverlay stage(sdk_, state);
    CVPixelBufferRef f = Frame(photo_);
    ASSERT_TRUE(stage.Apply(f, f, 0));
    const cv::Mat expected = DirectSdk(
        sdk_, photo_,
        {{"sharp", 0.1f}, {"smooth", c.smooth / 100.0f}, {"whiten", c.whiten / 100.0f}, {"clear", c.clear / 100.0f}},
        &buffers_);
    EXPECT_LE(cv::norm(Bgr(f), expected, cv::NORM_INF), 1.0);
    // And the levels matter: the untouched photo differs.
    EXPECT_GT(cv::norm(Bgr(f), photo_, cv::NORM_L1) / photo_.total(), 1.0);
  }
}

TEST_F(BeautyStageTest, WithTheTemplateOffTheStandardNodeKeepsItsDefaults) {
  // A style chosen with the beauty template off: the user's levels are not
  // applied; the standard node smooths by half, whitens as it was set up
  // (not at all) and adds no clarity.
  state_.node_paths = {sdk_ + "ComposeMakeup.bundle/ComposeMakeup/style_makeup/baicha"};
  state_.effect_path = state_.node_paths[0];
  state_.effect_enabled = true;
  state_.strength = 0;
  state_.template_enabled = false;
  state_.smooth = 100;
  state_.whiten = 100;
  state_.clear = 100;
  BeautyOverlay stage(sdk_, state_);
  CVPixelBufferRef f = Frame(photo_);
  ASSERT_TRUE(stage.Apply(f, f, 0));
  const cv::Mat defaults =
      DirectSdk(sdk_, photo_, {{"sharp", 0.1f}, {"smooth", 0.5f}, {"clear", 0.0f}}, &buffers_);
  const cv::Mat users = DirectSdk(sdk_, photo_,
                                  {{"sharp", 0.1f}, {"smooth", 1.0f}, {"whiten", 1.0f}, {"clear", 1.0f}}, &buffers_);
  // The style at strength 0 adds nothing of its own.
  EXPECT_LE(cv::norm(Bgr(f), defaults, cv::NORM_INF), 2.0);
  EXPECT_GT(cv::norm(Bgr(f), users, cv::NORM_L1) / photo_.total(), 3.0);
}

// Without a style there is no node to take away when the template
// changes: the standard node keeps the whitening it had, and the template
// now off only puts back its half smoothing and no clarity.
TEST_F(BeautyStageTest, ATemplateChangeWithoutAStyleKeepsTheStandardNodesLevels) {
  state_.template_path = "natural";
  state_.template_enabled = true;
  state_.smooth = 0;
  state_.whiten = 80;
  state_.clear = 0;
  BeautyOverlay stage(sdk_, state_);
  CVPixelBufferRef f = Frame(photo_);
  ASSERT_TRUE(stage.Apply(f, f, 0));
  state_.template_path = "fresh";
  state_.template_enabled = false;
  CVPixelBufferRef g = Frame(photo_);
  ASSERT_TRUE(stage.Apply(g, g, 33));
  EXPECT_EQ(state_.applied_template, "fresh");
  const cv::Mat kept =
      DirectSdk(sdk_, photo_, {{"sharp", 0.1f}, {"smooth", 0.5f}, {"whiten", 0.8f}, {"clear", 0.0f}}, &buffers_);
  const cv::Mat lost = DirectSdk(sdk_, photo_, {{"sharp", 0.1f}, {"smooth", 0.5f}, {"clear", 0.0f}}, &buffers_);
  EXPECT_LE(cv::norm(Bgr(g), kept, cv::NORM_INF), 1.0);
  EXPECT_GT(cv::norm(Bgr(g), lost, cv::NORM_L1) / photo_.total(), 3.0);
}

TEST_F(BeautyStageTest, AMissingFrameFailsAndAppliesNothing) {
  BeautyOverlay stage(sdk_, state_);
  state_.template_path = "natural";
  state_.template_enabled = true;
  EXPECT_FALSE(stage.Apply(nullptr, nullptr, 0));
  EXPECT_TRUE(state_.applied_template.empty());
  // The stage is still usable afterwards.
  state_.whiten = 100;
  CVPixelBufferRef f = Frame(photo_);
  ASSERT_TRUE(stage.Apply(f, f, 33));
  EXPECT_EQ(state_.applied_template, "natural");
  EXPECT_GT(Luma(Bgr(f)), Luma(photo_) + 8.0);
}

// The stage's own start-up on a machine with a hardware GPU: the handle it
// sets up asks for the default device, and where that shares memory with the
// CPU the frame's surface is written by a blit, with the bytes that reading
// back gives a frame without a surface; a discrete GPU reads back.
TEST_F(BeautyStageTest, StartUpOnAHardwareGpuChoosesTheOutputPathByTheDevice) {
  struct HardwareGpu {
    HardwareGpu() { effectsdk::SimulateRenderer("Simulated hardware renderer"); }
    ~HardwareGpu() {
      effectsdk::SimulateRenderer("");
      mtl::hooks().Reset();
    }
  } gpu;
  const char* const enabled = "EffectHandle: IOSurface zero-copy path enabled";
  const char* const discrete = "EffectHandle: Intel/discrete GPU 检测到,禁用 IOSurface zero-copy";
  auto surface_frame = [&](const cv::Mat& bgr, bool surface) {
    corevideo::PixelBufferAttributes attributes;
    attributes.iosurface = surface;
    CVPixelBufferRef buf = nullptr;
    corevideo::PixelBuffer::Create(bgr.cols, bgr.rows, corevideo::fmt::k32BGRA, &attributes, &buf);
    cv::Mat view(bgr.rows, bgr.cols, CV_8UC4, buf->BaseAddress(), buf->BytesPerRow());
    cv::cvtColor(bgr, view, cv::COLOR_BGR2BGRA);
    buffers_.push_back(buf);
    return buf;
  };
  const cv::Mat picture = photo_(cv::Rect(0, 0, 250, 200)).clone();
  for (const bool unified : {true, false}) {
    SCOPED_TRACE(unified ? "unified memory" : "discrete GPU");
    mtl::hooks().no_unified_memory = !unified;
    BeautyState state;
    state.template_path = "natural";
    state.template_enabled = true;
    state.whiten = 70;
    const int requests = mtl::hooks().device_requests.load();
    crv::testing::LogCapture log;
    BeautyOverlay stage(sdk_, state);
    CVPixelBufferRef f = surface_frame(picture, true);
    const int made = corevideo::OpenGLTexturesMade();
    ASSERT_TRUE(stage.Apply(f, f, 1500));
    EXPECT_EQ(mtl::hooks().device_requests.load(), requests + 1);
    EXPECT_EQ(log.Contains(enabled), unified) << log.Text();
    EXPECT_EQ(log.Contains(discrete), !unified);
    EXPECT_EQ(corevideo::OpenGLTexturesMade(), made + (unified ? 1 : 0));
    EXPECT_GT(Luma(Bgr(f)), Luma(picture) + 8.0);

    CVPixelBufferRef g = surface_frame(picture, false);
    ASSERT_TRUE(stage.Apply(g, g, 1533));
    EXPECT_EQ(corevideo::OpenGLTexturesMade(), made + (unified ? 1 : 0));
    const size_t bytes = f->BytesPerRow() * f->Height();
    EXPECT_EQ(std::memcmp(f->BaseAddress(), g->BaseAddress(), bytes), 0);
  }
}

}  // namespace
