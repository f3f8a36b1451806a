#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <tbb/info.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "bench_frames.h"
#include "application/bokeh/blur_config.h"
#include "application/bokeh/bokeh_context.h"
#include "bokeh_blur/bokeh_blur_metal.h"
#include "bokeh_wrapper/bokeh_wrapper.h"
#include "corevideo/corevideo.h"
#include "segmentor/segmentor.h"

// The effect engine's blur: InitBlur(1920, 1080, spot on, mode 0), then per
// frame RunBLur with its 256 x 144 BGR working copy, the camera's NV12 buffer,
// a BGRA destination and the user's level (2 at start). The segmentor hands
// back a fixed matte at once, so the figures are the wrapper's own cost
// without the network; the argument is the number of worker threads.

namespace {

constexpr int kWbWidth = 1920;
constexpr int kWbHeight = 1080;
constexpr int kWbLevel = 2;

class WbCpuPerFrame {
 public:
  WbCpuPerFrame() : start_(std::clock()) {}
  void Report(benchmark::State& state) const {
    const double ms = 1000.0 * static_cast<double>(std::clock() - start_) / CLOCKS_PER_SEC;
    state.counters["cpu_ms_per_frame"] = ms / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  }

 private:
  std::clock_t start_;
};

cv::Mat WbMatte() {
  cv::Mat mask(144, 256, CV_32FC1, cv::Scalar(0.f));
  cv::ellipse(mask, cv::Point(128, 100), cv::Size(45, 70), 0, 0, 360, cv::Scalar(1.f), cv::FILLED);
  cv::circle(mask, cv::Point(128, 35), 22, cv::Scalar(1.f), cv::FILLED);
  cv::GaussianBlur(mask, mask, cv::Size(5, 5), 0);
  return mask;
}

class WbSegmentor : public vxa::Segmentor {
 public:
  int IsOpen() const override { return 0; }
  int Segment(const cv::Mat& /*image*/, vxa::SegmentationResult& result) override {
    result.mask = matte_;
    return 0;
  }

 private:
  cv::Mat matte_ = WbMatte();
};

struct WbReleaser {
  void operator()(corevideo::PixelBuffer* b) const {
    if (b != nullptr) b->Release();
  }
};
using WbBuffer = std::unique_ptr<corevideo::PixelBuffer, WbReleaser>;

WbBuffer WbNewBuffer(corevideo::OSType format) {
  return WbBuffer(bench_frames::NewBuffer(kWbWidth, kWbHeight, format));
}

// A textured camera frame.
WbBuffer WbFrame(int seed) {
  WbBuffer nv12 = WbNewBuffer(corevideo::fmt::k420BiPlanarVideo);
  bench_frames::FillTexturedNv12(nv12.get(), static_cast<uint64_t>(seed));
  return nv12;
}

cv::Mat WbWorkingCopy() {
  cv::Mat working(144, 256, CV_8UC3);
  cv::randu(working, 0, 256);
  return working;
}

int WbThreads(const benchmark::State& state) {
  return state.range(0) > 0 ? static_cast<int>(state.range(0)) : tbb::info::default_concurrency();
}

// One RunBLur per frame in steady state: the CPU stage of this frame beside
// the GPU blur of the previous one.
void BM_WrapperRunBLur1080p(benchmark::State& state) {
  const int threads = WbThreads(state);
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(threads));
  WbBuffer frames[2] = {WbFrame(1), WbFrame(2)};
  WbBuffer dst = WbNewBuffer(corevideo::fmt::k32BGRA);
  const cv::Mat working = WbWorkingCopy();
  vxb::bokeh_blur::BokehWrapper wrapper;
  vxa::bokeh::BlurConfig config{0, vxa::bokeh::kSpotTypeHighlight, 0, 0, -1.0f};
  if (wrapper.Open(config, std::make_shared<WbSegmentor>(), nullptr) != 0 ||
      wrapper.InitBlur(kWbWidth, kWbHeight, true, 0).code_ != vxc::kOk ||
      wrapper.RunBLur(working, frames[0].get(), dst.get(), kWbLevel) != 0) {
    state.SkipWithError("set-up failed");
    return;
  }
  size_t n = 1;
  const WbCpuPerFrame cpu;
  for (auto _ : state) {
    if (wrapper.RunBLur(working, frames[n++ % 2].get(), dst.get(), kWbLevel) != 0) {
      state.SkipWithError("RunBLur failed");
      break;
    }
  }
  cpu.Report(state);
  state.counters["threads"] = threads;
}

// The CPU stage alone: segmentation (a fixed matte here) and the CoC map.
void BM_WrapperSegmentationStage(benchmark::State& state) {
  const int threads = WbThreads(state);
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(threads));
  vxa::bokeh::BlurConfig config{0, vxa::bokeh::kSpotTypeHighlight, 0, 0, -1.0f};
  vxa::bokeh::BokehContext context(config);
  if (context.Open(std::make_shared<WbSegmentor>(), nullptr) != 0) {
    state.SkipWithError("Open failed");
    return;
  }
  const cv::Mat working = WbWorkingCopy();
  vxa::bokeh::BokehContextResult result;
  const WbCpuPerFrame cpu;
  for (auto _ : state) {
    if (context.BokehContextProcess(working, kWbLevel, result) != 0) {
      state.SkipWithError("BokehContextProcess failed");
      break;
    }
    cv::Mat frame, coc;
    context.SendToBlur(frame, coc);
    benchmark::DoNotOptimize(coc.data);
  }
  cpu.Report(state);
  state.counters["threads"] = threads;
}

// The GPU stage alone: the blur of one NV12 frame into BGRA.
void BM_WrapperBlurStage(benchmark::State& state) {
  const int threads = WbThreads(state);
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(threads));
  WbBuffer src = WbFrame(1);
  WbBuffer dst = WbNewBuffer(corevideo::fmt::k32BGRA);
  cv::Mat matte = WbMatte();
  vxc::BokehBlurMetal blur;
  if (blur.Init(kWbWidth, kWbHeight, true, 0).code_ != vxc::kOk) {
    state.SkipWithError("Init failed");
    return;
  }
  const WbCpuPerFrame cpu;
  for (auto _ : state) {
    if (blur.BlurYUV(src.get(), matte, kWbLevel, dst.get()).code_ != vxc::kOk) {
      state.SkipWithError("BlurYUV failed");
      break;
    }
  }
  cpu.Report(state);
  state.counters["threads"] = threads;
}

}  // namespace

// 2 worker threads, and as many as the machine offers (0).
BENCHMARK(BM_WrapperRunBLur1080p)->Arg(2)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WrapperSegmentationStage)->Arg(2)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WrapperBlurStage)->Arg(2)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);
