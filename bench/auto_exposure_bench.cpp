// The CPU auto-exposure pipeline, one frame with its ISP records through
// the facade, on 1080p and 4K BGR frames. Run pinned to two cores to compare
// with CI:
//   taskset -c 0,1 build/bench/bench_auto_exposure

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "isp/auto_exposure/auto_exposure.h"
#include "isp/auto_exposure/test/ae_frame_records.h"
#include "metal/cv_pixel_buffer_pack.h"

namespace {

void BM_AutoExposureCpuFrame(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  // A dark gradient scene, so the exposure has work to do.
  cv::Mat frame(h, w, CV_8UC3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) frame.at<cv::Vec3b>(y, x) = cv::Vec3b(20 + 60 * x / w, 30 + 50 * y / h, 40);
  }
  vxc::AutoExposure ae;
  vxc::ae::AeConfig config;
  config.src_w_ = w;
  config.src_h_ = h;
  if (ae.Open(config, vxc::CPU).code_ != vxc::kOk) {
    state.SkipWithError("open failed");
    return;
  }
  ae.SetPixelFormat(vxc::BGR24);
  const std::vector<uint8_t> st = ae_test::StaticRecord(), dyn = ae_test::DynamicRecord();
  cv::Mat out;
  int code = 0;
  for (auto _ : state) {
    vxc::ae::AeParams params;
    params.static_vec_ = st;
    params.dynamic_vec_ = dyn;
    code = ae.Process(frame, out, params).code_;
    benchmark::DoNotOptimize(out.data);
  }
  state.SetItemsProcessed(state.iterations());
  // The frame went through: a corrected frame of the same size came out.
  if (code != vxc::kOk || out.size() != frame.size() || cv::norm(frame, out, cv::NORM_L1) == 0) {
    state.SkipWithError("the frame was not processed");
  }
}
BENCHMARK(BM_AutoExposureCpuFrame)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

// One BGRA frame: the CPU back end on the frame's pixels (arg 1) beside the
// Metal back end on the CPU device with the frame in pixel buffers (arg 3).
void BM_AutoExposureBgraFrame(benchmark::State& state) {
  const int w = 1920, h = 1080;
  const auto type = static_cast<vxc::eComputeType>(state.range(0));
  cv::Mat frame(h, w, CV_8UC4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) frame.at<cv::Vec4b>(y, x) = cv::Vec4b(20 + 60 * x / w, 30 + 50 * y / h, 40, 255);
  }
  vxc::AutoExposure ae;
  vxc::ae::AeConfig config;
  config.src_w_ = w;
  config.src_h_ = h;
  if (ae.Open(config, type).code_ != vxc::kOk) {
    state.SkipWithError("open failed");
    return;
  }
  ae.SetPixelFormat(vxc::BGRA32);
  vxc::CVPixelBufferPack src(w, h, corevideo::fmt::k32BGRA, false), dst(w, h, corevideo::fmt::k32BGRA, false);
  if (src.Upload(frame).code_ != vxc::kOk) {
    state.SkipWithError("upload failed");
    return;
  }
  const std::vector<uint8_t> st = ae_test::StaticRecord(), dyn = ae_test::DynamicRecord();
  cv::Mat out;
  int code = 0;
  for (auto _ : state) {
    vxc::ae::AeParams params;
    params.static_vec_ = st;
    params.dynamic_vec_ = dyn;
    code = type == vxc::METAL ? ae.Process(src.cv_px_buf_, dst.cv_px_buf_, params).code_
                              : ae.Process(frame, out, params).code_;
    benchmark::DoNotOptimize(out.data);
  }
  state.SetItemsProcessed(state.iterations());
  // The frame went through: a corrected frame of the same size came out.
  if (type == vxc::METAL && code == vxc::kOk) {
    out.create(h, w, CV_8UC4);
    if (dst.Download(out).code_ != vxc::kOk) out.release();
  }
  if (code != vxc::kOk || out.size() != frame.size() || out.type() != frame.type() ||
      cv::norm(frame, out, cv::NORM_L1) == 0) {
    state.SkipWithError("the frame was not processed");
  }
}
BENCHMARK(BM_AutoExposureBgraFrame)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace
