// The portrait bokeh context on 1920 x 1080 frames of a studio portrait, with
// the installed matting model: per frame, the segmentation step (matting
// plus the CoC map, as BokehContextProcess runs it), the CoC map alone and the
// CPU blur of the frame from that map, each timed apart.
//
// Arguments: threads (0: all the scheduler offers), blur mode (0: blur at the
// working size and composite; 1: blur at full size) and level. The thread
// limit caps the task scheduler, which OpenCV's parallel loops share; for
// figures on exactly two cores also pin the process:
//   taskset -c 0,1 bench_portrait --benchmark_filter='threads:2/'

#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <tbb/info.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "application/bokeh/bokeh_context.h"
#include "segmentor/rvm/rvm_context.h"
#include "util/vxa_log.h"

namespace {

std::string PortraitModelsDir() {
  const char* d = std::getenv("VEYRA_MODELS_DIR");
  return d != nullptr ? d : VEYRA_MODELS_DIR;
}

// The head-and-shoulders part of the portrait, upscaled to full HD.
cv::Mat PortraitFrame() {
  const cv::Mat photo = cv::imread(VEYRA_ASTRONAUT_PHOTO, cv::IMREAD_COLOR);
  if (photo.empty()) return cv::Mat();
  cv::Mat frame;
  cv::resize(photo.rowRange(0, photo.rows * 9 / 16), frame, cv::Size(1920, 1080), 0, 0, cv::INTER_CUBIC);
  return frame;
}

double PortraitMs(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

void BM_PortraitBokeh(benchmark::State& state) {
  const int threads = state.range(0) > 0 ? static_cast<int>(state.range(0)) : tbb::info::default_concurrency();
  const int mode = static_cast<int>(state.range(1));
  int level = static_cast<int>(state.range(2));
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(threads));
  cv::setNumThreads(threads);
  vxa::SetLogLevel(vxa::kVxaLogError);

  const cv::Mat frame = PortraitFrame();
  if (frame.empty()) {
    state.SkipWithError("no portrait photograph");
    return;
  }
  const std::string model = PortraitModelsDir() + "/4eadeda7.mnn";
  vxa::rvm::RvmConfig rvm_config(1, 0, "4eadeda7");
  auto matting = std::make_shared<vxa::rvm::RvmContext>(model, rvm_config, vxa::kAIEngineMNN);
  if (matting->IsOpen() != 0) {
    state.SkipWithError("no installed matting model: run scripts/install-deps");
    return;
  }
  // The effect engine's configuration: two-stage kernel with highlights.
  vxa::bokeh::BlurConfig config{0, vxa::bokeh::kSpotTypeHighlight, mode, 0, -1.0f};
  vxa::bokeh::BokehContext context(config);
  if (context.Open(matting, nullptr) != 0) {
    state.SkipWithError("context did not open");
    return;
  }
  vxa::bokeh::BokehContextResult result;
  for (int i = 0; i < 3; ++i) context.BokehContextProcess(frame, 2, result);

  double segment_ms = 0.0, coc_ms = 0.0, blur_ms = 0.0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (context.BokehContextProcess(frame, 2, result) != 0) state.SkipWithError("segmentation failed");
    const auto t1 = std::chrono::steady_clock::now();
    if (context.BokehProcess(0) != 0) state.SkipWithError("CoC map failed");
    const auto t2 = std::chrono::steady_clock::now();
    cv::Mat kept, map;
    context.SendToBlur(kept, map);
    cv::Mat blurred = kept;
    if (context.BlurImage(blurred, map, level) != 0) state.SkipWithError("blur failed");
    const auto t3 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(blurred.data);
    segment_ms += PortraitMs(t0, t1);
    coc_ms += PortraitMs(t1, t2);
    blur_ms += PortraitMs(t2, t3);
  }
  state.counters["segment_ms"] = benchmark::Counter(segment_ms, benchmark::Counter::kAvgIterations);
  state.counters["coc_ms"] = benchmark::Counter(coc_ms, benchmark::Counter::kAvgIterations);
  state.counters["blur_ms"] = benchmark::Counter(blur_ms, benchmark::Counter::kAvgIterations);
  state.SetLabel(std::to_string(threads) + " threads");
}
BENCHMARK(BM_PortraitBokeh)
    ->ArgNames({"threads", "mode", "level"})
    ->Args({2, 0, 4})
    ->Args({2, 0, 8})
    ->Args({2, 1, 4})
    ->Args({0, 0, 4})
    ->Args({0, 0, 8})
    ->Args({0, 1, 4})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();

}  // namespace
