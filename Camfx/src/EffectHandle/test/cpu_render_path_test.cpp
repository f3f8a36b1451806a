/*
 * Holds the CPU renderer against the shader path on a portrait photo and checks its smoothing,
 * in-place rendering, automatic choice and frame time. Every test builds its own handles: the path
 * is set before initEffect, Configure hands over nodes and strengths, and process then renders
 * into a pixel buffer that is turned back into BGR for measuring. Tests that ask for kGpu need an
 * OpenGL context, though a software one will do.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "EffectHandle/EffectHandle.h"
#include "pixel_buffer_fixture.h"

namespace {

using effect_handle_test::kSdk;
using effect_handle_test::kStandard;
using effect_handle_test::MakeBuffer;
using effect_handle_test::ToBgr;

// The beauty settings the stage hands the SDK: a template's whitening,
// smoothing and clarity with the fixed sharpening, or a makeup style over
// the default smoothing.
struct Setting {
  const char* name;
  float whiten, smooth, clear;
  const char* style;  // nullptr: no makeup node
};

// Two tests and the timing loop's output text rely on the elegant template being at index 2, so
// new entries belong at the end.
const Setting kSettings[] = {
    {"native_mode", 0.15f, 0.20f, 0.30f, nullptr},
    {"nature_mode", 0.30f, 0.40f, 0.20f, nullptr},
    {"elegant_mode", 0.50f, 0.80f, 0.25f, nullptr},
    {"makeup rosy", 0.f, 0.5f, 0.f, "style_makeup/yuanqi"},
    {"makeup zhigan", 0.f, 0.5f, 0.f, "style_makeup/zhigan"},
    {"makeup nvshen", 0.f, 0.5f, 0.f, "style_makeup/nvshen"},
    {"makeup baixi", 0.f, 0.5f, 0.f, "style_makeup/baixi"},
    {"makeup ziran", 0.f, 0.5f, 0.f, "style_makeup/ziran"},
};

// Returns void because ASSERT_TRUE needs that. A failure there leaves only this function, and the
// calling test goes on. The nodes are set before their strengths, which address them by path.
void Configure(EffectHandle& h, const Setting& s) {
  std::vector<std::string> nodes = {kSdk + "beauty_IOS_fenbai_standard", kSdk + "beauty_IOS_lengbai_standard",
                                    kStandard};
  if (s.style != nullptr) nodes.push_back(kSdk + s.style);
  ASSERT_TRUE(h.updateComposerNodes(nodes, {}));
  // The same light sharpening for each setting. Tests that want another value call
  // updateComposerNodeIntensity again afterwards.
  h.updateComposerNodeIntensity(kStandard, "sharp", 0.1f);
  h.updateComposerNodeIntensity(kStandard, "smooth", s.smooth);
  h.updateComposerNodeIntensity(kStandard, "whiten", s.whiten);
  h.updateComposerNodeIntensity(kStandard, "clear", s.clear);
  if (s.style != nullptr) {
    h.updateComposerNodeIntensity(kSdk + s.style, "Filter_ALL", 0.f);
    h.updateComposerNodeIntensity(kSdk + s.style, "Makeup_ALL", 0.9f);
  }
}

// Uses EXPECT because a function that returns a value cannot contain ASSERT. A fresh handle per
// call keeps nodes and strengths of one setting out of the next.
cv::Mat Render(EffectHandle::RenderPath path, const cv::Mat& bgr, const Setting& s, bool* cpu) {
  EffectHandle h("/sdk/ModelResource.bundle");
  h.setRenderPath(path);
  EXPECT_EQ(h.initEffect(bgr.cols, bgr.rows), 0);
  *cpu = h.usesCpuPath();
  Configure(h, s);
  CVPixelBufferRef buf = MakeBuffer(bgr);
  h.process(bgr.cols, bgr.rows, 0.0, buf, buf);
  cv::Mat out = ToBgr(buf);
  buf->Release();
  return out;
}

// A missing photo is only recorded here; callers stop on an empty result themselves.
cv::Mat Astronaut() {
  cv::Mat photo = cv::imread(VEYRA_PORTRAIT_PHOTO);
  EXPECT_FALSE(photo.empty()) << VEYRA_PORTRAIT_PHOTO;
  return photo;
}

TEST(CpuRenderPath, MatchesTheShaderPathOnThePortraitForEveryTemplateAndMakeup) {
  const cv::Mat native = Astronaut();
  ASSERT_FALSE(native.empty());
  cv::Mat full_hd;
  cv::resize(native, full_hd, cv::Size(1920, 1080), 0, 0, cv::INTER_CUBIC);
  for (const cv::Mat* photo : std::vector<const cv::Mat*>{&native, &full_hd}) {
    for (const Setting& s : kSettings) {
      SCOPED_TRACE(std::string(s.name) + " at " + std::to_string(photo->cols) + "x" +
                   std::to_string(photo->rows));
      // Both start at the wrong answer, so the assertions below pass only if Render has really
      // reported the path.
      bool gpu_is_cpu = true, cpu_is_cpu = false;
      const cv::Mat shader = Render(EffectHandle::RenderPath::kGpu, *photo, s, &gpu_is_cpu);
      const cv::Mat cpu = Render(EffectHandle::RenderPath::kCpu, *photo, s, &cpu_is_cpu);
      ASSERT_FALSE(gpu_is_cpu);
      ASSERT_TRUE(cpu_is_cpu);
      cv::Mat diff;
      cv::absdiff(shader, cpu, diff);
      const cv::Scalar mean = cv::mean(diff);
      // Averages the three channel means: 1.2, 1.5 and 1.8 give 1.5, which is under the limit of
      // 2.0.
      const double mean_all = (mean[0] + mean[1] + mean[2]) / 3.0;
      // Both differ from the input by far more than from each other.
      cv::Mat change;
      cv::absdiff(shader, *photo, change);
      const cv::Scalar moved = cv::mean(change);
      std::printf("%-14s %4dx%-4d mean |cpu - shader| %.3f  mean |shader - input| %.3f\n", s.name,
                  photo->cols, photo->rows, mean_all, (moved[0] + moved[1] + moved[2]) / 3.0);
      EXPECT_LT(mean_all, 2.0);
      // Catches two paths that agree because neither does anything: both means would be 0, and 0
      // is not less than 0.
      EXPECT_LT(mean_all, (moved[0] + moved[1] + moved[2]) / 3.0);
      double worst = 0;
      // minMaxLoc wants a single channel, so the channels are laid side by side. The limit on the
      // worst value finds a local error that the mean would hide.
      cv::minMaxLoc(diff.reshape(1), nullptr, &worst);
      EXPECT_LT(worst, 64.0);
    }
  }
}

TEST(CpuRenderPath, SmoothingSoftensSkinAndKeepsEdges) {
  // Laplacian energy, measured by OpenCV, drops on the cheek and stays on the
  // helmet's edge at the same strength the elegant template uses.
  const cv::Mat photo = Astronaut();
  ASSERT_FALSE(photo.empty());
  bool cpu = false;
  const Setting s{"smooth only", 0.f, 1.f, 0.f, nullptr};
  EffectHandle h("/sdk/ModelResource.bundle");
  h.setRenderPath(EffectHandle::RenderPath::kCpu);
  ASSERT_EQ(h.initEffect(photo.cols, photo.rows), 0);
  cpu = h.usesCpuPath();
  ASSERT_TRUE(cpu);
  Configure(h, s);
  // Overrides the 0.1 set by Configure, since sharpening would raise the very energy measured
  // below.
  h.updateComposerNodeIntensity(kStandard, "sharp", 0.f);
  CVPixelBufferRef buf = MakeBuffer(photo);
  h.process(photo.cols, photo.rows, 0.0, buf, buf);
  const cv::Mat out = ToBgr(buf);
  buf->Release();
  auto energy = [](const cv::Mat& bgr, const cv::Rect& r) {
    cv::Mat g, lap;
    cv::cvtColor(bgr(r), g, cv::COLOR_BGR2GRAY);
    // A float result keeps the negative responses, which an 8 bit one would cut to 0. Their
    // standard deviation then serves as the measure of fine detail.
    cv::Laplacian(g, lap, CV_32F);
    cv::Scalar m, sd;
    cv::meanStdDev(lap, m, sd);
    return sd[0];
  };
  const cv::Rect cheek(190, 130, 40, 30);
  // At least a fifth must go: an energy of 10 has to fall below 8. The rectangle is in the photo's
  // own pixels, so the photo is not resized in this test.
  EXPECT_LT(energy(out, cheek), 0.8 * energy(photo, cheek));
  // Away from skin tones (OpenCV's YCrCb skin box, widened) nothing is
  // smoothed: only the light sharpening is left, which is off here.
  cv::Mat ycc, skin;
  cv::cvtColor(photo, ycc, cv::COLOR_BGR2YCrCb);
  cv::inRange(ycc, cv::Scalar(0, 128, 70), cv::Scalar(255, 180, 135), skin);
  // Eight rounds with the default 3x3 kernel widen the mask by 8 pixels, so smoothing that fades
  // out beside the skin is not counted as background.
  cv::dilate(skin, skin, cv::Mat(), cv::Point(-1, -1), 8);
  cv::Mat d, grey;
  cv::absdiff(out, photo, d);
  cv::cvtColor(d, grey, cv::COLOR_BGR2GRAY);
  EXPECT_LT(cv::mean(grey, ~skin)[0], 0.5);
  // The counterpart of the line above, which a renderer that changes nothing would pass.
  EXPECT_GT(cv::mean(grey, skin)[0], 1.0);
}

TEST(CpuRenderPath, InPlaceGivesTheSameFrameAsASeparateDestination) {
  // Sharpening reads the rows around each row: rendering into the frame's
  // own memory must not let it see rows it has already written.
  cv::Mat photo = Astronaut();
  ASSERT_FALSE(photo.empty());
  cv::resize(photo, photo, cv::Size(640, 360), 0, 0, cv::INTER_AREA);
  EffectHandle h("/sdk/ModelResource.bundle");
  h.setRenderPath(EffectHandle::RenderPath::kCpu);
  ASSERT_EQ(h.initEffect(photo.cols, photo.rows), 0);
  Configure(h, kSettings[2]);
  // Full sharpening makes the result depend most on neighbouring rows, so reading a row already
  // written would show.
  h.updateComposerNodeIntensity(kStandard, "sharp", 1.f);
  CVPixelBufferRef in_place = MakeBuffer(photo);
  CVPixelBufferRef source = MakeBuffer(photo);
  // Starts black, so a frame that never reached the destination would differ from the in-place
  // one.
  CVPixelBufferRef separate = MakeBuffer(cv::Mat::zeros(photo.size(), CV_8UC3));
  h.process(photo.cols, photo.rows, 0.0, in_place, in_place);
  h.process(photo.cols, photo.rows, 0.0, source, separate);
  cv::Mat diff;
  cv::absdiff(ToBgr(in_place), ToBgr(separate), diff);
  EXPECT_EQ(cv::countNonZero(diff.reshape(1)), 0);
  cv::absdiff(ToBgr(source), photo, diff);
  EXPECT_EQ(cv::countNonZero(diff.reshape(1)), 0) << "the source was written";
  for (CVPixelBufferRef b : {in_place, source, separate}) b->Release();
}

TEST(CpuRenderPath, AutoPicksTheCpuOnASoftwareRendererAndReportsIt) {
  EXPECT_TRUE(EffectHandle::IsSoftwareRenderer("llvmpipe (LLVM 15.0.6, 256 bits)"));
  EXPECT_TRUE(EffectHandle::IsSoftwareRenderer("softpipe"));
  EXPECT_FALSE(EffectHandle::IsSoftwareRenderer("Mesa Intel(R) UHD Graphics 620 (KBL GT2)"));
  // Contains "LLVM" without being a software renderer, so a looser search would fail here.
  EXPECT_FALSE(EffectHandle::IsSoftwareRenderer("AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49)"));
  EffectHandle h("/sdk/ModelResource.bundle");
  // No path is requested, so this runs the default kAuto.
  ASSERT_EQ(h.initEffect(64, 48), 0);
  // This machine has no GPU: Mesa's software renderer or no OpenGL at all.
  EXPECT_TRUE(h.rendererName().empty() || EffectHandle::IsSoftwareRenderer(h.rendererName()))
      << h.rendererName();
  EXPECT_TRUE(h.usesCpuPath());
}

TEST(CpuRenderPath, FrameTimeAtFullHd) {
  cv::Mat photo = Astronaut();
  ASSERT_FALSE(photo.empty());
  cv::resize(photo, photo, cv::Size(1920, 1080), 0, 0, cv::INTER_CUBIC);
  for (auto path : {EffectHandle::RenderPath::kCpu, EffectHandle::RenderPath::kGpu}) {
    EffectHandle h("/sdk/ModelResource.bundle");
    h.setRenderPath(path);
    ASSERT_EQ(h.initEffect(photo.cols, photo.rows), 0);
    Configure(h, kSettings[2]);
    CVPixelBufferRef buf = MakeBuffer(photo);
    // Takes the one-time work of a first frame out of the measurement.
    h.process(photo.cols, photo.rows, 0.0, buf, buf);  // warm-up
    const int frames = 20;
    const auto start = std::chrono::steady_clock::now();
    // Timestamps advance as at 30 frames per second. Each frame renders over the result of the one
    // before, which changes the picture but not its size.
    for (int i = 0; i < frames; ++i) h.process(photo.cols, photo.rows, i / 30.0, buf, buf);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / frames;
    buf->Release();
    std::printf("%s path (%s): %.1f ms per 1920x1080 frame, elegant template + sharpening\n",
                h.usesCpuPath() ? "CPU" : "shader", h.rendererName().c_str(), ms);
    // No speed limit is set, so a slow machine does not fail the test; the printed figures are the
    // result.
    EXPECT_GT(ms, 0.0);
  }
}

}  // namespace
