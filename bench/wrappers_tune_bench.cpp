// The chroma-key auto-tune of one 1920 x 1080 frame, as the desktop
// application's colour picker runs it: every candidate setting is keyed on
// the compute device and judged, without and with a person mask.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstring>
#include <memory>

#include <opencv2/core.hpp>

#include "bokeh_wrapper/auto_tune.h"
#include "bokeh_wrapper/chroma_key_filter_wrapper.h"
#include "chroma_key_scene.h"
#include "corevideo/corevideo.h"
#include "llog/llog.h"

namespace {

constexpr int kTuneBenchWidth = 1920;
constexpr int kTuneBenchHeight = 1080;

// CPU time of the whole process, every thread, in milliseconds.
double TuneBenchCpuMs() {
  // User and system time are added, seconds times 1000 and microseconds over 1000: 2 s and 500,000
  // us make 2500 ms.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Holds one scene in the forms the tuner takes: a BGRA pixel buffer and an 8-bit mask. The struct
// owns one reference to the buffer and releases it in the destructor, so it must not be copied.
struct TuneBenchFrame {
  explicit TuneBenchFrame(bool blue_screen)
      : scene(chroma_key_scene::MakeScene(kTuneBenchWidth, kTuneBenchHeight, blue_screen)) {
    corevideo::PixelBufferAttributes attributes;
    attributes.metal_compatible = true;
    corevideo::PixelBuffer::Create(kTuneBenchWidth, kTuneBenchHeight, corevideo::fmt::k32BGRA, &attributes, &buffer);
    for (int y = 0; y < kTuneBenchHeight; ++y) {
      // Copied row by row because the buffer's stride may be larger than the 1920 * 4 = 7680 bytes
      // of pixels in a row.
      std::memcpy(static_cast<uint8_t*>(buffer->BaseAddress()) + y * buffer->BytesPerRow(), scene.frame.ptr(y),
                  kTuneBenchWidth * 4);
    }
    // Scales alpha to 8 bits with rounding: 0 stays 0, 0.5 becomes 128 and 1 becomes 255.
    scene.alpha.convertTo(mask, CV_8U, 255.0);
  }
  ~TuneBenchFrame() {
    if (buffer != nullptr) buffer->Release();
  }
  chroma_key_scene::Scene scene;
  corevideo::PixelBuffer* buffer = nullptr;
  cv::Mat mask;
};

void TuneOnce(benchmark::State& state, bool blue_screen, bool with_mask, bool manual) {
  // Every evaluation logs its measures at info level; the figure is of the
  // tuning, not of the log.
  crv::Configuration::GetInstance().Configure(0, "WARNING");
  TuneBenchFrame frame(blue_screen);
  auto keyer = std::make_shared<vxb::bokeh_blur::ChromaKeyFilterWrapper>();
  if (keyer->InitV3().code_ != 0) {
    state.SkipWithError("no keyer");
    return;
  }
  vxb::bokeh_blur::AutoTune tuner;
  tuner.OpenChromaKeyFilter(keyer);
  float similarity = 0, smoothness = 0;
  cv::Scalar key;
  // Read after the scene and the keyer are made, so their set-up is not charged to the tuning.
  const double cpu_start = TuneBenchCpuMs();
  for (auto _ : state) {
    // Handing over the frame is inside the loop and therefore part of the measured time.
    if (tuner.SetPixelBuffer(frame.buffer) != 0) state.SkipWithError("SetPixelBuffer failed");
    const int rc = with_mask ? tuner.OptimizeWithMask(frame.scene.key_rgb, frame.mask, similarity, smoothness, key,
                                                      manual)
                             : tuner.OptimizeWithoutMask(frame.scene.key_rgb, similarity, smoothness, key, manual);
    if (rc != 0) state.SkipWithError("tuning failed");
  }
  // This counts every thread of the process, so it can exceed the wall time per tune. The two
  // settings reported below are those of the last iteration.
  state.counters["cpu_ms_per_tune"] = (TuneBenchCpuMs() - cpu_start) / static_cast<double>(state.iterations());
  state.counters["similarity"] = similarity;
  state.counters["smoothness"] = smoothness;
}

// The flags are blue_screen, with_mask and manual, in that order.
void BM_TuneGreenWithoutMask1080p(benchmark::State& state) { TuneOnce(state, false, false, true); }
void BM_TuneBlueWithoutMaskAutomatic1080p(benchmark::State& state) { TuneOnce(state, true, false, false); }
void BM_TuneGreenWithMask1080p(benchmark::State& state) { TuneOnce(state, false, true, true); }
void BM_TuneGreenWithMaskAutomatic1080p(benchmark::State& state) { TuneOnce(state, false, true, false); }

// Wall time is used because the main thread's CPU time would miss work done on the compute device
// or other threads.
BENCHMARK(BM_TuneGreenWithoutMask1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_TuneBlueWithoutMaskAutomatic1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_TuneGreenWithMask1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_TuneGreenWithMaskAutomatic1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
