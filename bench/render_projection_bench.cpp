// A 1920x1080 window out of a 5760x2880 equirectangular frame, on the CPU
// and on the Metal device, beside ffmpeg's v360 on the same frame. Each row
// checks that its window matches v360's (PSNR) and reports the per-frame
// times and their ratio.

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

#include <stdlib.h>

#include "render_projection/equi2plane_render/equi2plane_render.h"

namespace {

constexpr int kPanoW = 5760, kPanoH = 2880, kWinW = 1920, kWinH = 1080;
constexpr float kFov = 60.f;

struct RpScratch {
  RpScratch() {
    char t[] = "/tmp/rpb-XXXXXX";
    const char* d = mkdtemp(t);
    path = d ? d : "/tmp";
  }
  ~RpScratch() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string file(const std::string& n) const { return path + "/" + n; }
  std::string path;
};

bool RpFfmpeg(const std::string& args) {
  return std::system(("ffmpeg -nostdin -v error -y -threads 2 -filter_threads 2 " + args).c_str()) == 0;
}

// ffmpeg's angle for the rays of our window (edge-to-edge against centre-to-centre pixels).
double RpFfmpegFov(double aspect, int pixels) {
  return 2 * std::atan(std::tan(kFov * M_PI / 360.0) * aspect * pixels / (pixels - 1.0)) * 180.0 / M_PI;
}

struct RpScene {
  RpScratch dir;
  cv::Mat pano, reference;
  std::string filter;
  double v360Ms = 0;
  bool ok = false;

  RpScene() {
    cv::Mat photo = cv::imread("/usr/lib/python3/dist-packages/skimage/data/astronaut.png", cv::IMREAD_COLOR);
    if (photo.empty()) return;
    cv::resize(photo, pano, cv::Size(kPanoW, kPanoH), 0, 0, cv::INTER_CUBIC);
    {
      std::ofstream raw(dir.file("pano.bgr"), std::ios::binary);
      raw.write(reinterpret_cast<const char*>(pano.data), static_cast<std::streamsize>(pano.total() * 3));
    }
    filter = "v360=e:flat:interp=linear:w=" + std::to_string(kWinW) + ":h=" + std::to_string(kWinH) +
             ":yaw=30:pitch=10:h_fov=" + std::to_string(RpFfmpegFov(double(kWinW) / kWinH, kWinW)) +
             ":v_fov=" + std::to_string(RpFfmpegFov(1.0, kWinH));
    const std::string input = "-f rawvideo -pix_fmt bgr24 -s " + std::to_string(kPanoW) + "x" +
                              std::to_string(kPanoH) + " -i " + dir.file("pano.bgr");
    if (!RpFfmpeg(input + " -vf " + filter + " -frames:v 1 " + dir.file("ref.png"))) return;
    reference = cv::imread(dir.file("ref.png"), cv::IMREAD_COLOR);
    // Per frame: the difference between 11 and 1 frames over 10.
    auto run = [&](int loops) {
      const auto t0 = std::chrono::steady_clock::now();
      RpFfmpeg("-stream_loop " + std::to_string(loops) + " " + input + " -vf " + filter + " -f null -");
      return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    };
    const double one = run(0), eleven = run(10);
    v360Ms = (eleven - one) / 10.0;
    ok = !reference.empty();
  }
};

RpScene& TheScene() {
  static RpScene scene;
  return scene;
}

void BM_EquiWindow(benchmark::State& state, vxc::eComputeType type) {
  RpScene& s = TheScene();
  if (!s.ok) {
    state.SkipWithError("scene could not be made (ffmpeg, skimage picture)");
    return;
  }
  vxc::TkEqui2PlaneRender r;
  vxc::RenderGPUDeviceInfo device;
  if (r.Open(type, kPanoW, kPanoH, device).code_ != vxc::kOk) {
    state.SkipWithError("renderer could not be opened");
    return;
  }
  vxc::TkRenderProjectParam p;
  p.fov = kFov;
  p.distance = 0;
  p.viewSize = cv::Point(kWinW, kWinH);
  // Right by 30 degrees, then up by 10.
  const double a = -30 * M_PI / 360, b = 10 * M_PI / 360;
  p.rotation = vxc::TkQuat{float(std::cos(a) * std::sin(b)), float(std::sin(a) * std::cos(b)),
                           float(-std::sin(a) * std::sin(b)), float(std::cos(a) * std::cos(b))};
  if (r.UpdateParam(p).code_ != vxc::kOk) {
    state.SkipWithError("window refused");
    return;
  }
  cv::Mat window;
  for (auto _ : state) {
    vxc::TkAlgoBuffer out(type == vxc::METAL ? vxc::MAT : vxc::NONE, vxc::any(cv::Mat()));
    if (r.UpdateParam(p).code_ != vxc::kOk ||
        r.RenderWindow({vxc::TkAlgoBuffer(vxc::MAT, vxc::any(s.pano))}, &out).code_ != vxc::kOk) {
      state.SkipWithError("render failed");
      return;
    }
    window = vxc::any_cast<cv::Mat>(out.GetBuffer());
  }
  const double psnr = window.size() == s.reference.size() ? cv::PSNR(window, s.reference) : 0.0;
  if (psnr < 40) state.SkipWithError("the window does not match v360's");
  state.counters["v360_ms"] = s.v360Ms;
  state.counters["psnr_vs_v360"] = psnr;
  state.counters["ours_ms"] = benchmark::Counter(double(state.iterations()) * 1e-3,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK_CAPTURE(BM_EquiWindow, cpu, vxc::CPU)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_EquiWindow, metal, vxc::METAL)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
