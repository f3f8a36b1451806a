// Time per 1080p frame of each classic-vision analysis module (the front end
// scales frames to a longer side of 640 before the modules see them; both
// sizes are measured), and the registry's module set through the front end
// on a one-minute clip sampled at 5 frames per second. Run pinned to two
// cores: taskset -c 0,1 ./dynamic_ae_modules_bench

#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include "application/dynamic_ae/frontend/dispatcher.h"
#include "application/dynamic_ae/modules/register.h"

namespace {

using namespace vxa::dynamic_ae;

// A textured frame panned by `shift` pixels.
cv::Mat PannedFrame(int rows, int cols, int shift) {
  static cv::Mat base;
  if (base.rows != rows + 64 || base.cols != cols + 64) {
    base.create(rows + 64, cols + 64, CV_8UC3);
    cv::RNG rng(7);
    rng.fill(base, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(base, base, cv::Size(0, 0), 3);
  }
  return base(cv::Rect(shift % 64, 0, cols, rows)).clone();
}

void ModulePerFrame(benchmark::State& state) {
  const auto kind = static_cast<MODULE_NAME>(state.range(0));
  const int rows = static_cast<int>(state.range(1));
  const int cols = rows * 16 / 9;
  std::unique_ptr<ModuleBase> module = CreateModule(kind);
  std::vector<vxa::MNNParams*> params;
  module->InitModule(params, ModelInfo());
  std::vector<cv::Mat> frames;
  for (int k = 0; k < 8; ++k) frames.push_back(PannedFrame(rows, cols, 3 * k));
  int frame_id = 0;
  for (auto _ : state) {
    cvflow::AutoEditorFrontendResult record;
    const cv::Mat& image = frames[frame_id % frames.size()];
    module->RunModule(frame_id, std::vector<FrameItem>{FrameItem{frame_id, image}}, record);
    ++frame_id;
    benchmark::DoNotOptimize(record.motion.score);
  }
  state.SetLabel(GetMoudleNameStr(kind) + " " + std::to_string(cols) + "x" + std::to_string(rows));
}
BENCHMARK(ModulePerFrame)
    ->Args({kMotion, 1080})
    ->Args({kShake, 1080})
    ->Args({kDedupFeat, 1080})
    ->Args({kMotion, 360})
    ->Args({kShake, 360})
    ->Args({kDedupFeat, 360})
    ->Unit(benchmark::kMillisecond);

// One minute at 5 sampled frames per second, frames as the front end gets
// them from the decoder (1080p).
void ModuleSetOnOneMinute(benchmark::State& state) {
  constexpr int kFrames = 300;
  std::vector<cv::Mat> frames;
  for (int k = 0; k < 16; ++k) frames.push_back(PannedFrame(1080, 1920, 2 * k));
  auto manager = std::make_shared<ModuleManager>(ModelInfo());
  FrontendImpl frontend(CreateDispatcherConfig({kMotion, kShake, kDedupFeat}), manager);
  size_t analysed = 0;
  for (auto _ : state) {
    frontend.Reset();
    if (frontend.SetInferArea({0, kFrames - 1}, {0, kFrames - 1}, 1) != 0) state.SkipWithError("plan failed");
    for (int f = 0; f < kFrames; ++f) frontend.Run(FrameItem{f, frames[f % frames.size()]});
    SampledModuleInfo info;
    frontend.GetSampledInfo(info);
    benchmark::DoNotOptimize(info.motion.scores.data());
    analysed = info.motion.scores.size();
  }
  // Every frame but the first (which has no flow before it) was analysed.
  if (analysed + 1 < static_cast<size_t>(kFrames)) state.SkipWithError("the frames were not analysed");
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(kFrames) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(ModuleSetOnOneMinute)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
