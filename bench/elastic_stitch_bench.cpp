#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/stitching.hpp>
#include <tbb/global_control.h>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "corevideo/corevideo.h"
#include "elastic_flow_stitch/blend/elastic_blender_cpu.h"
#include "elastic_flow_stitch/blend/elastic_blender_metal.h"
#include "metal/cv_pixel_buffer_pack.h"

// Two cores, as on the smallest CI machine: oneTBB and OpenCV are both
// limited to two threads.

namespace {

constexpr int kCores = 2;
constexpr int kW = 1920, kH = 1080;
constexpr float kFov = 67.3f, kTilt = 5.f;
const float kPans[7] = {-137, -91, -45, -1, 47, 93, 137};

double PeakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

// Seven pinhole views of a 2:1 picture made of photographs side by side.
const std::vector<cv::Mat>& Views() {
  static const std::vector<cv::Mat> views = [] {
    const std::string dir = "/usr/lib/python3/dist-packages/skimage/data/";
    std::vector<cv::Mat> tiles;
    for (const char* name : {"coffee.png", "astronaut.png", "chelsea.png", "rocket.jpg", "motorcycle_left.png"}) {
      cv::Mat im = cv::imread(dir + name, cv::IMREAD_COLOR);
      if (im.empty()) im = cv::Mat(400, 600, CV_8UC3, cv::Scalar(90, 120, 150));
      cv::resize(im, im, cv::Size(im.cols * 800 / im.rows, 800), 0, 0, cv::INTER_CUBIC);
      tiles.push_back(im);
    }
    cv::Mat band;
    cv::hconcat(tiles, band);
    band = band.colRange(0, std::min(band.cols, 3600)).clone();
    cv::Mat flipped;
    cv::flip(band, flipped, 0);
    cv::Mat pic;
    cv::vconcat(std::vector<cv::Mat>{flipped.rowRange(400, 800), band, flipped.rowRange(0, 600)}, pic);
    std::vector<cv::Mat> out;
    const double f = (kW / 2) / std::tan(kFov * CV_PI / 360.0);
    for (float pan : kPans) {
      const double p = pan * CV_PI / 180, t = kTilt * CV_PI / 180;
      const cv::Vec3d fwd(std::sin(p) * std::cos(t), -std::sin(t), std::cos(p) * std::cos(t));
      const cv::Vec3d right(std::cos(p), 0, -std::sin(p));
      const cv::Vec3d down = fwd.cross(right);
      cv::Mat mx(kH, kW, CV_32F), my(kH, kW, CV_32F);
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          const cv::Vec3d d = fwd + right * ((x - kW / 2) / f) + down * ((y - kH / 2) / f);
          const double lon = std::atan2(d[0], d[2]), lat = std::asin(-d[1] / cv::norm(d));
          mx.at<float>(y, x) = static_cast<float>((lon + CV_PI) / (2 * CV_PI) * pic.cols - 0.5);
          my.at<float>(y, x) = static_cast<float>((CV_PI / 2 - lat) / CV_PI * pic.rows - 0.5);
        }
      cv::Mat view;
      cv::remap(pic, view, mx, my, cv::INTER_LINEAR, cv::BORDER_WRAP);
      out.push_back(view);
    }
    return out;
  }();
  return views;
}

void BM_ElasticCore7x1080p(benchmark::State& state) {
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, kCores);
  cv::setNumThreads(kCores);
  const auto& views = Views();
  int blended = 0;
  double px_per_deg = 0;
  cv::Size size;
  for (auto _ : state) {
    vxc::elasticflow::ElasticBlenderCPU core(static_cast<vxc::elasticflow::InputMode>(1207), kW, kH, 3.0f);
    core.SetPixelFormat(vxc::BGR24);
    core.pitch_offset_ = kTilt;
    core.SetTVKFov(kFov, false);
    if (core.Init().code_ != vxc::kOk) {
      state.SkipWithError("Init failed");
      return;
    }
    for (int k = 0; k < 7; ++k) core.Feed(views[core.blend_ids_[k]]);
    cv::Mat pano;
    blended = core.Blend(pano, false).code_ == vxc::kOk;
    size = pano.size();
    if (blended && !core.pan_angle_map_.empty()) {
      const cv::Mat mid = core.pan_angle_map_.row(core.pan_angle_map_.rows / 2);
      const float span = mid.at<float>(mid.cols - 1) - mid.at<float>(0);
      if (span > 0) px_per_deg = (mid.cols - 1) / span;
    }
    benchmark::DoNotOptimize(pano.data);
  }
  state.counters["blended"] = blended;
  state.counters["views_used"] = blended ? 7 : 0;
  state.counters["px_per_deg"] = px_per_deg;
  state.counters["pano_w"] = size.width;
  state.counters["pano_h"] = size.height;
  state.counters["peak_rss_mb"] = PeakRssMb();
}

// The views as full-range BT.601 NV12 (OpenCV's YCrCb, chroma averaged over
// 2 x 2 pixels).
const std::vector<cv::Mat>& Nv12Views() {
  static const std::vector<cv::Mat> nv = [] {
    std::vector<cv::Mat> out;
    for (const cv::Mat& v : Views()) {
      cv::Mat ycc;
      cv::cvtColor(v, ycc, cv::COLOR_BGR2YCrCb);
      std::vector<cv::Mat> p;
      cv::split(ycc, p);
      cv::Mat cr, cb;
      cv::resize(p[1], cr, cv::Size(kW / 2, kH / 2), 0, 0, cv::INTER_AREA);
      cv::resize(p[2], cb, cv::Size(kW / 2, kH / 2), 0, 0, cv::INTER_AREA);
      cv::Mat n(kH * 3 / 2, kW, CV_8UC1);
      p[0].copyTo(n.rowRange(0, kH));
      for (int r = 0; r < kH / 2; ++r)
        for (int c = 0; c < kW / 2; ++c) {
          n.at<uchar>(kH + r, 2 * c) = cb.at<uchar>(r, c);
          n.at<uchar>(kH + r, 2 * c + 1) = cr.at<uchar>(r, c);
        }
      out.push_back(n);
    }
    return out;
  }();
  return nv;
}

template <class Core>
bool SetUpNv12(Core& core) {
  core.SetPixelFormat(vxc::NV12);
  core.SetColorRange(vxc::FULL_RANGE);
  core.pitch_offset_ = kTilt;
  core.SetTVKFov(kFov, false);
  return core.Init().code_ == vxc::kOk;
}

// The CPU back end on NV12 frames: the reference for the device back end.
void BM_ElasticCpuNv12_7x1080p(benchmark::State& state) {
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, kCores);
  cv::setNumThreads(kCores);
  const auto& views = Nv12Views();
  int blended = 0;
  for (auto _ : state) {
    vxc::elasticflow::ElasticBlenderCPU core(static_cast<vxc::elasticflow::InputMode>(1207), kW, kH, 3.0f);
    if (!SetUpNv12(core)) {
      state.SkipWithError("Init failed");
      return;
    }
    for (int k = 0; k < 7; ++k) core.Feed(views[core.blend_ids_[k]]);
    cv::Mat pano;
    blended = core.Blend(pano, false).code_ == vxc::kOk;
    benchmark::DoNotOptimize(pano.data);
  }
  state.counters["blended"] = blended;
  state.counters["peak_rss_mb"] = PeakRssMb();
}

// The compute-device back end on the same frames as pixel buffers.
void BM_ElasticMetal7x1080p(benchmark::State& state) {
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, kCores);
  cv::setNumThreads(kCores);
  const auto& views = Nv12Views();
  std::vector<corevideo::PixelBuffer*> buffers;
  for (const cv::Mat& v : views) {
    corevideo::PixelBuffer* pb = nullptr;
    corevideo::PixelBuffer::Create(kW, kH, corevideo::fmt::k420BiPlanarFull, nullptr, &pb);
    if (pb == nullptr) {
      state.SkipWithError("no pixel buffer");
      return;
    }
    vxc::CVPixelBufferPack(pb).UploadNV12(v);
    buffers.push_back(pb);
  }
  int blended = 0;
  for (auto _ : state) {
    vxc::elasticflow::ElasticBlenderMetal core(static_cast<vxc::elasticflow::InputMode>(1207), kW, kH, 3.0f);
    if (!SetUpNv12(core)) {
      state.SkipWithError("Init failed");
      break;
    }
    for (int k = 0; k < 7; ++k) core.Feed(buffers[core.blend_ids_[k]]);
    cv::Mat pano;
    blended = core.Blend(pano, false).code_ == vxc::kOk;
    benchmark::DoNotOptimize(pano.data);
  }
  for (auto* pb : buffers) pb->Release();
  state.counters["blended"] = blended;
  state.counters["peak_rss_mb"] = PeakRssMb();
}

// The library's stitcher on the same views, registering them from image
// features, set up by `configure`. "stitched" is the share of iterations
// that gave a panorama, "status" the last status.
void RunOpenCVStitcher(benchmark::State& state, const std::function<void(cv::Stitcher&)>& configure) {
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, kCores);
  cv::setNumThreads(kCores);
  const auto& views = Views();
  int ok = 0, runs = 0, status = 0;
  size_t used = 0;
  cv::Size size;
  for (auto _ : state) {
    cv::Ptr<cv::Stitcher> stitcher = cv::Stitcher::create(cv::Stitcher::PANORAMA);
    configure(*stitcher);
    cv::Mat pano;
    status = stitcher->stitch(views, pano);
    const bool done = status == cv::Stitcher::OK;
    ok += done;
    ++runs;
    used = std::max(used, stitcher->component().size());
    if (done) size = pano.size();
    benchmark::DoNotOptimize(pano.data);
  }
  state.counters["stitched"] = runs ? static_cast<double>(ok) / runs : 0.0;
  state.counters["status"] = status;
  state.counters["views_used"] = static_cast<double>(used);
  state.counters["pano_w"] = size.width;
  state.counters["pano_h"] = size.height;
  state.counters["peak_rss_mb"] = PeakRssMb();
}

// Its default panorama set-up (ORB features, confidence threshold 1) keeps
// only the views it could match into one component.
void BM_OpenCVStitcher7x1080p(benchmark::State& state) {
  RunOpenCVStitcher(state, [](cv::Stitcher&) {});
}

// The settings a user would reach for to keep the whole sweep: SIFT
// features, matching only views at most two apart in the sweep, and a
// confidence threshold of 0.7. The weak overlaps of this scene (dark or
// blurred parts of the picture) then keep every view in the component, but
// the camera adjustment fails on them (status 3) as a rule.
void BM_OpenCVStitcherSift7x1080p(benchmark::State& state) {
  RunOpenCVStitcher(state, [](cv::Stitcher& stitcher) {
    stitcher.setFeaturesFinder(cv::SIFT::create());
    stitcher.setFeaturesMatcher(cv::makePtr<cv::detail::BestOf2NearestRangeMatcher>(2, false, 0.3f));
    stitcher.setPanoConfidenceThresh(0.7);
  });
}

// The library's stitcher given the sweep's own camera rotations and focal
// length, as our core is: no registration, all seven views composed (seams,
// block gain compensation, multi-band blending). This is the like-for-like
// peer. The argument is the compositing resolution in tenths of a megapixel
// of a view, 0 for the views' own; 8 composes at about the pixels per degree
// of our core's panorama (a 0.62 scale of the views).
void BM_OpenCVStitcherKnownCameras7x1080p(benchmark::State& state) {
  const double compose_mpx = state.range(0) > 0 ? state.range(0) / 10.0 : cv::Stitcher::ORIG_RESOL;
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, kCores);
  cv::setNumThreads(kCores);
  const auto& views = Views();
  const double f = (kW / 2) / std::tan(kFov * CV_PI / 360.0);
  std::vector<cv::detail::CameraParams> cameras(7);
  for (int i = 0; i < 7; ++i) {
    // Columns: the view's right, down and forward directions in the world.
    const double p = kPans[i] * CV_PI / 180, t = kTilt * CV_PI / 180;
    const cv::Vec3d fwd(std::sin(p) * std::cos(t), -std::sin(t), std::cos(p) * std::cos(t));
    const cv::Vec3d right(std::cos(p), 0, -std::sin(p));
    const cv::Vec3d down = fwd.cross(right);
    cv::Mat R(3, 3, CV_32F);
    for (int r = 0; r < 3; ++r) {
      R.at<float>(r, 0) = static_cast<float>(right[r]);
      R.at<float>(r, 1) = static_cast<float>(down[r]);
      R.at<float>(r, 2) = static_cast<float>(fwd[r]);
    }
    cameras[i].focal = f;
    cameras[i].aspect = 1;
    cameras[i].ppx = kW / 2.0;
    cameras[i].ppy = kH / 2.0;
    cameras[i].R = R;
  }
  int ok = 0;
  size_t used = 0;
  cv::Size size;
  for (auto _ : state) {
    cv::Ptr<cv::Stitcher> stitcher = cv::Stitcher::create(cv::Stitcher::PANORAMA);
    // Cameras are given in registration pixels: register at full size.
    stitcher->setRegistrationResol(cv::Stitcher::ORIG_RESOL);
    stitcher->setWaveCorrection(false);
    stitcher->setCompositingResol(compose_mpx);
    cv::Mat pano;
    ok = stitcher->setTransform(views, cameras) == cv::Stitcher::OK &&
         stitcher->composePanorama(pano) == cv::Stitcher::OK;
    used = stitcher->component().size();
    size = pano.size();
    benchmark::DoNotOptimize(pano.data);
  }
  const double compose_scale = compose_mpx > 0 ? std::min(1.0, std::sqrt(compose_mpx * 1e6 / (kW * kH))) : 1.0;
  state.counters["px_per_deg"] = f * compose_scale * CV_PI / 180;
  state.counters["stitched"] = ok;
  state.counters["views_used"] = static_cast<double>(used);
  state.counters["pano_w"] = size.width;
  state.counters["pano_h"] = size.height;
  state.counters["peak_rss_mb"] = PeakRssMb();
}

}  // namespace

BENCHMARK(BM_ElasticCore7x1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ElasticCpuNv12_7x1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ElasticMetal7x1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OpenCVStitcher7x1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_OpenCVStitcherSift7x1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OpenCVStitcherKnownCameras7x1080p)
    ->Arg(0)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
