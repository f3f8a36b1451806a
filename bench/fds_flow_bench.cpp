#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
#include <tbb/global_control.h>

#include <chrono>
#include <cmath>

#include "flow/fds_flow/fds_flow.h"
#include "flow/mlp.h"

// Two cores, as on the smallest CI machine: oneTBB and OpenCV are both
// limited to two threads.

namespace {

constexpr int kCores = 2;

struct FramePair {
  cv::Mat I0, I1;
};

// A photograph at 1920x1080 and a copy moved by a smooth field.
const FramePair& Frames() {
  static const FramePair pair = [] {
    FramePair p;
    cv::Mat photo = cv::imread("/usr/lib/python3/dist-packages/skimage/data/astronaut.png", cv::IMREAD_GRAYSCALE);
    if (photo.empty()) photo = cv::Mat(512, 512, CV_8U, cv::Scalar(128));
    cv::resize(photo, p.I0, cv::Size(1920, 1080), 0, 0, cv::INTER_CUBIC);
    cv::Mat mx(p.I0.size(), CV_32F), my(p.I0.size(), CV_32F);
    for (int y = 0; y < p.I0.rows; ++y)
      for (int x = 0; x < p.I0.cols; ++x) {
        mx.at<float>(y, x) = x + 6.f * std::sin(y / 150.f) + 3.f;
        my.at<float>(y, x) = y + 4.f * std::cos(x / 200.f) - 2.f;
      }
    cv::remap(p.I0, p.I1, mx, my, cv::INTER_LINEAR, cv::BORDER_REFLECT_101);
    return p;
  }();
  return pair;
}

void BM_FdsFlow1080p(benchmark::State& state) {
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, kCores);
  cv::setNumThreads(kCores);
  const FramePair& p = Frames();
  auto flow = vxc::flow::FDSFlow::create(static_cast<int>(state.range(0)), vxc::CPU);
  cv::Mat out;
  for (auto _ : state) {
    out.release();
    benchmark::DoNotOptimize(flow->calc(p.I0, p.I1, out).code_);
  }
}

void BM_OpenCVDis1080p(benchmark::State& state) {
  cv::setNumThreads(kCores);
  const FramePair& p = Frames();
  auto dis = cv::DISOpticalFlow::create(static_cast<int>(state.range(0)));
  cv::Mat out;
  for (auto _ : state) {
    out.release();
    dis->calc(p.I0, p.I1, out);
    benchmark::DoNotOptimize(out.data);
  }
}

// Both at the same settings in one run, reported as our time over OpenCV's.
void BM_FlowRatio1080p(benchmark::State& state) {
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, kCores);
  cv::setNumThreads(kCores);
  const FramePair& p = Frames();
  auto ours = vxc::flow::FDSFlow::create(0, vxc::CPU);
  auto dis = cv::DISOpticalFlow::create(cv::DISOpticalFlow::PRESET_ULTRAFAST);
  double t_ours = 0, t_cv = 0;
  cv::Mat a, b;
  for (auto _ : state) {
    a.release();
    b.release();
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(ours->calc(p.I0, p.I1, a).code_);
    const auto t1 = std::chrono::steady_clock::now();
    dis->calc(p.I0, p.I1, b);
    const auto t2 = std::chrono::steady_clock::now();
    t_ours += std::chrono::duration<double, std::milli>(t1 - t0).count();
    t_cv += std::chrono::duration<double, std::milli>(t2 - t1).count();
  }
  const double n = static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  state.counters["ours_ms"] = t_ours / n;
  state.counters["opencv_ms"] = t_cv / n;
  state.counters["ratio"] = t_cv > 0 ? t_ours / t_cv : 0;
}

void BM_PoissonRebuild1080p(benchmark::State& state) {
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, kCores);
  cv::setNumThreads(kCores);
  const FramePair& p = Frames();
  cv::Mat guide;
  p.I0.convertTo(guide, CV_32F, 1.0 / 255);
  cv::Mat gx = cv::Mat::zeros(guide.size(), CV_32F), gy = cv::Mat::zeros(guide.size(), CV_32F);
  gx.colRange(0, guide.cols - 1) = guide.colRange(1, guide.cols) - guide.colRange(0, guide.cols - 1);
  gy.rowRange(0, guide.rows - 1) = guide.rowRange(1, guide.rows) - guide.rowRange(0, guide.rows - 1);
  const std::vector<cv::Mat> in{guide, gx, gy, gx.clone(), gy.clone()};
  vxc::MLP mlp;
  cv::Mat out;
  for (auto _ : state) benchmark::DoNotOptimize(mlp.rebuild(in, out));
}

}  // namespace

BENCHMARK(BM_FdsFlow1080p)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCVDis1080p)
    ->Arg(cv::DISOpticalFlow::PRESET_ULTRAFAST)
    ->Arg(cv::DISOpticalFlow::PRESET_FAST)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlowRatio1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PoissonRebuild1080p)->Unit(benchmark::kMillisecond);
