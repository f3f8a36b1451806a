#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "bench_frames.h"
#include "bokeh_blur/bokeh_blur_metal.h"
#include "corevideo/corevideo.h"

// The effect engine runs the blur with Init(width, height, spot on, mode 0)
// on the camera's NV12 frame, a BGRA destination of the same size and the
// 256 x 144 person matte of the landscape matting model; its blur level,
// the radius, runs from 1 to 12 (2 at start).

namespace {

constexpr int kBenchWidth = 1920;

// The processor time of every thread of the process per frame: unlike the
// wall time, it does not grow when other programs share the processors.
class CpuPerFrame {
 public:
  CpuPerFrame() : start_(std::clock()) {}
  void Report(benchmark::State& state) const {
    const double ms = 1000.0 * static_cast<double>(std::clock() - start_) / CLOCKS_PER_SEC;
    state.counters["cpu_ms_per_frame"] = ms / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  }

 private:
  std::clock_t start_;
};
constexpr int kBenchHeight = 1080;

corevideo::PixelBuffer* BenchBuffer(corevideo::OSType format) {
  return bench_frames::NewBuffer(kBenchWidth, kBenchHeight, format);
}

corevideo::PixelBuffer* BenchFrame() {
  corevideo::PixelBuffer* nv12 = BenchBuffer(corevideo::fmt::k420BiPlanarVideo);
  bench_frames::FillTexturedNv12(nv12, 7);
  return nv12;
}

// A person in the middle of the picture, about a quarter of its area.
cv::Mat BenchPersonMask() {
  cv::Mat mask(144, 256, CV_32FC1, cv::Scalar(0.f));
  cv::ellipse(mask, cv::Point(128, 100), cv::Size(45, 70), 0, 0, 360, cv::Scalar(1.f), cv::FILLED);
  cv::circle(mask, cv::Point(128, 35), 22, cv::Scalar(1.f), cv::FILLED);
  cv::GaussianBlur(mask, mask, cv::Size(5, 5), 0);
  return mask;
}

void BM_BlurPixelBuffer1080p(benchmark::State& state, bool person) {
  corevideo::PixelBuffer* src = BenchFrame();
  corevideo::PixelBuffer* dst = BenchBuffer(corevideo::fmt::k32BGRA);
  cv::Mat mask = person ? BenchPersonMask() : cv::Mat(144, 256, CV_32FC1, cv::Scalar(0.f));
  vxc::BokehBlurMetal blur;
  if (blur.Init(kBenchWidth, kBenchHeight, true, 0).code_ != vxc::kOk) {
    state.SkipWithError("Init failed");
    return;
  }
  const int radius = static_cast<int>(state.range(0));
  const CpuPerFrame cpu;
  for (auto _ : state) {
    if (blur.BlurYUV(src, mask, radius, dst).code_ != vxc::kOk) {
      state.SkipWithError("BlurYUV failed");
      break;
    }
  }
  cpu.Report(state);
  src->Release();
  dst->Release();
}

void BM_BlurPerson(benchmark::State& state) { BM_BlurPixelBuffer1080p(state, true); }
void BM_BlurNoPerson(benchmark::State& state) { BM_BlurPixelBuffer1080p(state, false); }

void BM_BackGroundCap1080p(benchmark::State& state) {
  corevideo::PixelBuffer* src = BenchFrame();
  corevideo::PixelBuffer* dst = BenchBuffer(corevideo::fmt::k32BGRA);
  cv::Mat mask = BenchPersonMask();
  vxc::BokehBlurMetal blur;
  cv::Mat background(kBenchHeight * 3 / 2, kBenchWidth, CV_8UC1);
  cv::randu(background, 16, 235);
  if (blur.Init(kBenchWidth, kBenchHeight, false, 0).code_ != vxc::kOk ||
      blur.UpdateBackGround(background).code_ != vxc::kOk) {
    state.SkipWithError("set-up failed");
    return;
  }
  const CpuPerFrame cpu;
  for (auto _ : state) {
    // A video background stores a new picture on every frame.
    if (state.range(0) != 0) blur.UpdateBackGround(background);
    if (blur.BackGroundCap(src, mask, dst).code_ != vxc::kOk) {
      state.SkipWithError("BackGroundCap failed");
      break;
    }
  }
  cpu.Report(state);
  src->Release();
  dst->Release();
}

}  // namespace

BENCHMARK(BM_BlurPerson)->Arg(2)->Arg(6)->Arg(12)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlurNoPerson)->Arg(12)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BackGroundCap1080p)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);
