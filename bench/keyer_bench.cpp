// Chroma keying of 1920 x 1080 frames at the effect engine's settings.
//
// With KEYER_BENCH_FRAMES naming a file of raw 1920 x 1080 BGRA frames, the
// benchmark KeyFramesFile keys every frame of it once with version 3, so
// that the whole process can be timed against another keyer reading the
// same file. A file that does not exist yet is first written with
// KEYER_BENCH_FRAME_COUNT (default 30) green-screen scene frames.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "bokeh_blur/chroma_key_filter_metal.h"
#include "chroma_key_scene.h"
#include "corevideo/corevideo.h"

namespace {

// CPU time of the whole process (every thread), in milliseconds: on a
// shared machine it shows the work done, whatever else runs beside it.
double ProcessCpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// The engine's default similarity, smoothness, spill and edge enhancement.
constexpr float kSetting = 50.f;

corevideo::PixelBuffer* NewBgraBuffer(int width, int height) {
  corevideo::PixelBufferAttributes attributes;
  attributes.metal_compatible = true;
  corevideo::PixelBuffer* buffer = nullptr;
  corevideo::PixelBuffer::Create(width, height, corevideo::fmt::k32BGRA, &attributes, &buffer);
  return buffer;
}

void Fill(corevideo::PixelBuffer* buffer, const cv::Mat& bgra) {
  for (int y = 0; y < bgra.rows; ++y) {
    std::memcpy(static_cast<uint8_t*>(buffer->BaseAddress()) + y * buffer->BytesPerRow(), bgra.ptr(y),
                bgra.cols * 4);
  }
}

// A keyer with the background set, over one scene frame.
struct KeyerSetup {
  explicit KeyerSetup(bool blue_screen) {
    chroma_key_scene::Scene scene = chroma_key_scene::MakeScene(kWidth, kHeight, blue_screen);
    keyer.SetKeyColor(scene.key_rgb);
    cv::Mat bg = chroma_key_scene::MakeBackground(kWidth, kHeight);
    keyer.SetBackGroundImg(bg);
    in = NewBgraBuffer(kWidth, kHeight);
    out = NewBgraBuffer(kWidth, kHeight);
    Fill(in, scene.frame);
  }
  ~KeyerSetup() {
    in->Release();
    out->Release();
  }
  vxc::bokeh_blur::ChromaKeyFilterMetal keyer;
  corevideo::PixelBuffer* in = nullptr;
  corevideo::PixelBuffer* out = nullptr;
};

void KeyV3(benchmark::State& state, bool blue_screen) {
  KeyerSetup setup(blue_screen);
  const double cpu_start = ProcessCpuMs();
  for (auto _ : state) {
    vxc::aError err = setup.keyer.ApplyFilterV3(setup.in, kSetting, kSetting, kSetting, kSetting, setup.out);
    if (err.code_ != vxc::kOk) state.SkipWithError("ApplyFilterV3 failed");
  }
  state.counters["cpu_ms_per_frame"] = (ProcessCpuMs() - cpu_start) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BM_ApplyFilterV3Green1080p(benchmark::State& state) { KeyV3(state, false); }
void BM_ApplyFilterV3Blue1080p(benchmark::State& state) { KeyV3(state, true); }

void BM_GetAlphaV3Green1080p(benchmark::State& state) {
  KeyerSetup setup(false);
  corevideo::PixelBufferAttributes attributes;
  attributes.metal_compatible = true;
  corevideo::PixelBuffer* alpha = nullptr;
  corevideo::PixelBuffer::Create(kWidth, kHeight, corevideo::fmt::kOneComponent8, &attributes, &alpha);
  for (auto _ : state) {
    // The auto-tune's spill and edge enhancement.
    vxc::aError err = setup.keyer.GetAlphaV3(setup.in, kSetting, kSetting, 30.f, 20.f, alpha);
    if (err.code_ != vxc::kOk) state.SkipWithError("GetAlphaV3 failed");
  }
  alpha->Release();
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BM_ApplyFilterFirst1080p(benchmark::State& state) {
  KeyerSetup setup(false);
  for (auto _ : state) {
    vxc::aError err = setup.keyer.ApplyFilter(setup.in, kSetting, kSetting, kSetting, kSetting, setup.out);
    if (err.code_ != vxc::kOk) state.SkipWithError("ApplyFilter failed");
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BM_CpuKeyer1080p(benchmark::State& state) {
  chroma_key_scene::Scene scene = chroma_key_scene::MakeScene(kWidth, kHeight, false);
  vxc::bokeh_blur::ChromaKeyFilter keyer;
  keyer.SetKeyColor(scene.key_rgb);
  cv::Mat out;
  for (auto _ : state) keyer.ApplyFilter(scene.frame, kSetting, kSetting, kSetting, kSetting, out);
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

BENCHMARK(BM_ApplyFilterV3Green1080p)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ApplyFilterV3Blue1080p)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GetAlphaV3Green1080p)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ApplyFilterFirst1080p)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CpuKeyer1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every frame of the file, read into a pixel buffer and keyed, in one
// iteration: frames stream from the file as they would from a camera.
void KeyFramesFile(benchmark::State& state, const char* path) {
  vxc::bokeh_blur::ChromaKeyFilterMetal keyer;
  // The screen colour of the scene that made the file.
  keyer.SetKeyColor(chroma_key_scene::MakeScene(32, 18, false).key_rgb);
  cv::Mat bg = chroma_key_scene::MakeBackground(kWidth, kHeight);
  keyer.SetBackGroundImg(bg);
  corevideo::PixelBuffer* in = NewBgraBuffer(kWidth, kHeight);
  corevideo::PixelBuffer* out = NewBgraBuffer(kWidth, kHeight);
  const size_t row_bytes = static_cast<size_t>(kWidth) * 4;
  int frames = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
      state.SkipWithError("cannot open KEYER_BENCH_FRAMES");
      break;
    }
    for (;;) {
      bool whole = true;
      for (int y = 0; y < kHeight && whole; ++y) {
        whole = std::fread(static_cast<uint8_t*>(in->BaseAddress()) + y * in->BytesPerRow(), 1, row_bytes, f) ==
                row_bytes;
      }
      if (!whole) break;
      if (keyer.ApplyFilterV3(in, kSetting, kSetting, kSetting, kSetting, out).code_ != vxc::kOk) {
        state.SkipWithError("ApplyFilterV3 failed");
      }
      ++frames;
    }
    std::fclose(f);
  }
  in->Release();
  out->Release();
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  state.counters["frames"] = frames;
  state.counters["ms_per_frame"] = frames > 0 ? ms / frames : 0;
}

void WriteSceneFrames(const char* path) {
  if (FILE* f = std::fopen(path, "rb")) {
    std::fclose(f);
    return;
  }
  const char* count_text = std::getenv("KEYER_BENCH_FRAME_COUNT");
  const int count = count_text != nullptr ? std::max(1, std::atoi(count_text)) : 30;
  const std::string temp = std::string(path) + ".part";
  FILE* f = std::fopen(temp.c_str(), "wb");
  if (f == nullptr) return;
  bool ok = true;
  for (int i = 0; i < count && ok; ++i) {
    // Each frame with its own sensor noise.
    chroma_key_scene::Scene scene = chroma_key_scene::MakeScene(kWidth, kHeight, false, 7 + i);
    ok = std::fwrite(scene.frame.data, scene.frame.total() * 4, 1, f) == 1;
  }
  ok = std::fclose(f) == 0 && ok;
  if (ok) std::rename(temp.c_str(), path);
}

const bool kFramesFileRegistered = [] {
  if (const char* path = std::getenv("KEYER_BENCH_FRAMES")) {
    WriteSceneFrames(path);
    benchmark::RegisterBenchmark("KeyFramesFile", KeyFramesFile, path)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  return true;
}();

}  // namespace
