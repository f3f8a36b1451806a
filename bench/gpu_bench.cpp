/*
 * Times image kernels and a threadgroup reduction on 1080p-sized data, through the Metal wrapper
 * classes. Setup such as pipelines, textures, buffers and uploads stays outside the timed loops.
 * The kernels dispatched directly record a fresh command buffer in each pass, commit it and wait
 * for it, so a pass covers encoding as well as execution. The format conversion is instead timed
 * through its own wrapper class.
 */
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include <vector>

#include "metal/algo/metal_format_convert.h"
#include "metal/metal_buffer.h"
#include "metal/metal_command_buffer.h"
#include "metal/metal_compute_encoder.h"
#include "metal/metal_context.h"
#include "metal/metal_texture.h"
#include "mtl/kernel.h"

namespace {

// One kernel of the algorithm library over a 1920 x 1080 RGBA8 frame.
void RunAlgoKernel(benchmark::State& state, const char* kernel, int dst_w, int dst_h) {
  auto ctx = vxc::MetalContext::GetDefaultContext();
  auto pipeline = ctx->NewPipelineState("metal_algo_resource", vxc::metal_algo_resource, kernel);
  auto src = ctx->NewTexture(1920, 1080, vxc::kRGBA8Unorm, 3, -1);
  auto dst = ctx->NewTexture(dst_w, dst_h, vxc::kRGBA8Unorm, 3, -1);
  cv::Mat frame(1080, 1920, CV_8UC4);
  cv::randu(frame, 0, 255);
  src->Upload(frame);
  for (auto _ : state) {
    auto cb = ctx->NewCommandBuffer();
    auto enc = ctx->NewComputeCommandEncoder(cb);
    enc->SetComputePipelineSate(pipeline);
    enc->SetTexture(src, 0, false);
    enc->SetTexture(dst, 1, false);
    // The grid is the destination's size, so the resize to 800x450 dispatches 360000 threads and
    // counts as many items, not the source's 2073600.
    enc->Dispatch(static_cast<uint32_t>(dst_w), static_cast<uint32_t>(dst_h));
    enc->EndEncoding();
    cb->Commit();
    cb->WaitUntilCompleted();
  }
  state.SetItemsProcessed(state.iterations() * dst_w * dst_h);
}

void BM_Copy1080p(benchmark::State& state) { RunAlgoKernel(state, "copy", 1920, 1080); }
void BM_ResizeArea1080pTo800x450(benchmark::State& state) { RunAlgoKernel(state, "resize_area", 800, 450); }
void BM_GaussianBlur5X1080p(benchmark::State& state) { RunAlgoKernel(state, "gaussian_blur_5_3_0_x", 1920, 1080); }

void BM_Convert8UTo32F1080p(benchmark::State& state) {
  auto ctx = vxc::MetalContext::GetDefaultContext();
  vxc::MetalAlgoFormatConvert convert;
  auto src = ctx->NewTexture(1920, 1080, vxc::kRGBA8Unorm, 3, -1);
  auto dst = ctx->NewTexture(1920, 1080, vxc::kRGBA32Float, 3, -1);
  for (auto _ : state) convert.Convert8UTo32F(src, dst, nullptr);
  state.SetItemsProcessed(state.iterations() * 1920 * 1080);
}

// Sums each threadgroup of 256 values by tree reduction in threadgroup
// memory, a barrier between the halving steps: the per-thread path.
const char kBenchReductionLibrary[] = "library gpu_bench_reduction\nkernel gpu_bench_group_sum\n";

bool RegisterBenchReduction() {
  mtl::KernelDef def;
  def.phases.push_back([](const mtl::KernelArgs& a, const mtl::ThreadIds& t) {
    reinterpret_cast<float*>(a.threadgroup(0))[t.tid.x] = a.buffer_as<const float>(0)[t.gid.x];
  });
  // The strides run 128, 64, down to 1, eight phases in all; halving 1 gives 0, which ends the
  // unsigned loop. In each phase the threads below the stride write and read their partner at or
  // above it, so no thread reads a slot that another is writing.
  for (uint32_t stride = 128; stride >= 1; stride /= 2) {
    // The stride is captured by value because the phase runs after this loop variable is gone.
    def.phases.push_back([stride](const mtl::KernelArgs& a, const mtl::ThreadIds& t) {
      auto* shared = reinterpret_cast<float*>(a.threadgroup(0));
      if (t.tid.x < stride) shared[t.tid.x] += shared[t.tid.x + stride];
    });
  }
  def.phases.push_back([](const mtl::KernelArgs& a, const mtl::ThreadIds& t) {
    if (t.tid.x == 0) a.buffer_as<float>(1)[t.group.x] = reinterpret_cast<const float*>(a.threadgroup(0))[0];
  });
  return mtl::RegisterKernel("gpu_bench_group_sum", def);
}

void BM_GroupSum1080p(benchmark::State& state) {
  // A function-local static registers the kernel once, although the benchmark library may call
  // this function several times while it settles the iteration count.
  static const bool registered = RegisterBenchReduction();
  (void)registered;
  auto ctx = vxc::MetalContext::GetDefaultContext();
  auto pipeline = ctx->NewPipelineState("gpu_bench_reduction", kBenchReductionLibrary, "gpu_bench_group_sum");
  const uint32_t n = 1920 * 1080;
  auto in = ctx->NewBuffer(n * sizeof(float), true);
  // One sum per group: 2073600 / 256 is exactly 8100. A count that is no multiple of 256 would
  // round down here and leave no slot for the last, partial group.
  auto out = ctx->NewBuffer(n / 256 * sizeof(float), true);
  std::vector<float> values(n);
  // Small whole numbers keep the float sums exact; the first group adds up to 15 * 136 + 0 = 2040.
  for (uint32_t i = 0; i < n; ++i) values[i] = static_cast<float>(i % 17);
  in->Upload(values.data());
  for (auto _ : state) {
    auto cb = ctx->NewCommandBuffer();
    auto enc = ctx->NewComputeCommandEncoder(cb);
    enc->SetComputePipelineSate(pipeline);
    enc->SetBuffer(in, 0, 0, false);
    enc->SetBuffer(out, 1, 0, false);
    // Room for one float per thread of a group, at the index the phases read with threadgroup(0).
    enc->SetThreadgroupMemoryLength(256 * sizeof(float), 0);
    enc->DispatchByGroup(256, 1, n, 1);
    enc->EndEncoding();
    cb->Commit();
    cb->WaitUntilCompleted();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// Wall time is reported because the calling thread's CPU time would leave out work done elsewhere
// while it waits.
BENCHMARK(BM_Copy1080p)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ResizeArea1080pTo800x450)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GaussianBlur5X1080p)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Convert8UTo32F1080p)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GroupSum1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
