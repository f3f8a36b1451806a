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
  cv::Mat truth;  // the flow from I0 to I1, every 8th pixel of both axes
};

// A photograph at 1920x1080 and a copy moved by a smooth field, with the
// flow that field gives (bench/fds_flow_peer.py makes the same for DIS).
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
    // I1(q) = I0(m(q)): what I0 shows at x lies in I1 at the q with
    // m(q) = x, found by fixed-point iteration; the flow is q - x.
    p.truth.create(p.I0.rows / 8, p.I0.cols / 8, CV_32FC2);
    for (int r = 0; r < p.truth.rows; ++r)
      for (int c = 0; c < p.truth.cols; ++c) {
        const double x = 8.0 * c, y = 8.0 * r;
        double qx = x, qy = y;
        for (int it = 0; it < 30; ++it) {
          qx = x - (6.0 * std::sin(qy / 150.0) + 3.0);
          qy = y - (4.0 * std::cos(qx / 200.0) - 2.0);
        }
        p.truth.at<cv::Vec2f>(r, c) = cv::Vec2f(float(qx - x), float(qy - y));
      }
    return p;
  }();
  return pair;
}

// Mean end-point error against the field's flow, 40 pixels in from the
// border; infinite for a flow of the wrong size or type.
double TruthEpe(const cv::Mat& flow) {
  const FramePair& p = Frames();
  if (flow.size() != p.I0.size() || flow.type() != CV_32FC2) return HUGE_VAL;
  double sum = 0;
  int n = 0;
  for (int r = 5; r < p.truth.rows - 5; ++r)
    for (int c = 5; c < p.truth.cols - 5; ++c) {
      const cv::Vec2f d = flow.at<cv::Vec2f>(8 * r, 8 * c) - p.truth.at<cv::Vec2f>(r, c);
      sum += std::hypot(double(d[0]), double(d[1]));
      ++n;
    }
  return sum / n;
}

// A row fails unless the flow it timed is the field's flow to within a
// pixel on average (DIS's own error here is 0.28 to 0.66 pixels).
bool CheckFlow(benchmark::State& state, const cv::Mat& flow) {
  const double epe = TruthEpe(flow);
  state.counters["epe"] = epe;
  if (!(epe < 1.0)) {
    state.SkipWithError("the flow is not the field's");
    return false;
  }
  return true;
}

void BM_FdsFlow1080p(benchmark::State& state) {
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, kCores);
  cv::setNumThreads(kCores);
  const FramePair& p = Frames();
  auto flow = vxc::flow::FDSFlow::create(static_cast<int>(state.range(0)), vxc::CPU);
  cv::Mat out;
  for (auto _ : state) {
    out.release();
    flow->calc(p.I0, p.I1, out);
    benchmark::DoNotOptimize(out.data);
  }
  CheckFlow(state, out);
}

// range(1) flows of the pair in one timed pass: a whole process of this row
// against bench/fds_flow_peer.py with the same count times the same work
// (start-up taken out by running both at two counts). range(2) 0 keeps the
// estimator on its plain loops, the AVX2 kernels' yardstick.
void BM_FdsFlowRuns(benchmark::State& state) {
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, kCores);
  cv::setNumThreads(kCores);
  vxc::flow::SetFdsFlowVectorKernels(state.range(2) != 0);
  const FramePair& p = Frames();
  auto flow = vxc::flow::FDSFlow::create(static_cast<int>(state.range(0)), vxc::CPU);
  cv::Mat out;
  for (auto _ : state) {
    for (int k = 0; k < state.range(1); ++k) {
      out.release();  // a flow of the frame's size would be taken as the initial flow
      flow->calc(p.I0, p.I1, out);
      benchmark::DoNotOptimize(out.data);
    }
  }
  vxc::flow::SetFdsFlowVectorKernels(true);
  CheckFlow(state, out);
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
  CheckFlow(state, out);
}

// Both at the same preset in one run, reported as our time over OpenCV's;
// fails where our error is above DIS's by more than 0.03 pixels (refining
// only the two finest levels, ours is 0.02 above it at preset 1 and at or
// below it at presets 0 and 2).
void BM_FlowRatio1080p(benchmark::State& state) {
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, kCores);
  cv::setNumThreads(kCores);
  const FramePair& p = Frames();
  const int preset = static_cast<int>(state.range(0));
  auto ours = vxc::flow::FDSFlow::create(preset, vxc::CPU);
  auto dis = cv::DISOpticalFlow::create(preset);
  double t_ours = 0, t_cv = 0;
  cv::Mat a, b;
  for (auto _ : state) {
    a.release();
    b.release();
    const auto t0 = std::chrono::steady_clock::now();
    ours->calc(p.I0, p.I1, a);
    benchmark::DoNotOptimize(a.data);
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
  const double e_ours = TruthEpe(a), e_cv = TruthEpe(b);
  state.counters["epe_ours"] = e_ours;
  state.counters["epe_opencv"] = e_cv;
  if (!(e_ours <= e_cv + 0.03)) state.SkipWithError("our flow is further from the field's than DIS's");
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
BENCHMARK(BM_FdsFlowRuns)
    ->ArgsProduct({{0, 1, 2}, {1, 11}, {1, 0}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCVDis1080p)
    ->Arg(cv::DISOpticalFlow::PRESET_ULTRAFAST)
    ->Arg(cv::DISOpticalFlow::PRESET_FAST)
    ->Arg(cv::DISOpticalFlow::PRESET_MEDIUM)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlowRatio1080p)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PoissonRebuild1080p)->Unit(benchmark::kMillisecond);
