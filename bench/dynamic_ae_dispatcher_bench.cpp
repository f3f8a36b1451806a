// Frames per second through the analysis dispatcher with three modules that
// do nothing and with three that each cost 5 ms per frame, against the same
// module runs made one after the other on the calling thread. Run pinned to
// two cores: taskset -c 0,1 ./dynamic_ae_dispatcher_bench

#include <benchmark/benchmark.h>

#include "application/dynamic_ae/frontend/dispatcher.h"
#include "application/dynamic_ae/test/fake_modules.h"

namespace {

using namespace vxa::dynamic_ae;
using testing_fakes::FakeBehaviour;
using testing_fakes::MakeFactory;

constexpr int kFrames = 60;
const MODULE_NAME kModules[] = {kRelic, kOcclusion, kMotion};

DispatcherConfig EveryFrame() {
  DispatcherConfig config;
  for (MODULE_NAME m : kModules) config.module_configs[m].infer_interval = 1;
  return config;
}

void Dispatched(benchmark::State& state) {
  FakeBehaviour behaviour;
  for (MODULE_NAME m : kModules) behaviour.cost_us[m] = static_cast<int>(state.range(0));
  auto manager = std::make_shared<ModuleManager>(ModelInfo(), MakeFactory(&behaviour));
  FrontendImpl frontend(EveryFrame(), manager);
  cv::Mat image(360, 640, CV_8UC3, cv::Scalar(1, 2, 3));
  size_t analysed = 0;
  for (auto _ : state) {
    frontend.Reset();
    if (frontend.SetInferArea({0, kFrames - 1}, {0, kFrames - 1}, 1) != 0) state.SkipWithError("plan failed");
    for (int f = 0; f < kFrames; ++f) frontend.Run(FrameItem{f, image});
    SampledModuleInfo info;
    frontend.GetSampledInfo(info);
    benchmark::DoNotOptimize(info.motion.frame_ids.data());
    analysed = info.motion.frame_ids.size();
  }
  // Every frame but the first (which has no flow before it) was analysed.
  if (analysed + 1 < static_cast<size_t>(kFrames)) state.SkipWithError("the frames were not analysed");
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(kFrames) * state.iterations(),
                                                  benchmark::Counter::kIsRate);
}

void Serial(benchmark::State& state) {
  FakeBehaviour behaviour;
  for (MODULE_NAME m : kModules) behaviour.cost_us[m] = static_cast<int>(state.range(0));
  std::vector<std::unique_ptr<ModuleBase>> modules;
  for (MODULE_NAME m : kModules) modules.push_back(MakeFactory(&behaviour)(m));
  cv::Mat image(360, 640, CV_8UC3, cv::Scalar(1, 2, 3));
  for (auto _ : state) {
    for (int f = 0; f < kFrames; ++f) {
      cv::Mat small;
      LongSideResize(image, small, 640);
      std::vector<FrameItem> frames{FrameItem{f, small}};
      cvflow::AutoEditorFrontendResult record;
      for (auto& module : modules) module->RunModule(f, frames, record);
      benchmark::DoNotOptimize(record.motion.score);
    }
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(kFrames) * state.iterations(),
                                                  benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(Dispatched)->Arg(0)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Serial)->Arg(0)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();
