// The neural colour table applied to 1080p and 4K RGB frames, timed beside
// ffmpeg's lut3d filter (tetrahedral) on the same frames and table, and the
// raw process (white balance, black removal and lens-shading gains) on a
// 12-megapixel Bayer frame. Run pinned to two cores to compare with CI:
//   taskset -c 0,1 build/bench/bench_isp
// The ffmpeg rows report the filter's time per frame over 20 frames
// (decoding the raw input and the null output included).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <opencv2/core.hpp>

#include "isp/curve/lut3d.h"
#include "isp/white_balance/white_balance.h"

namespace {

vxc::LUT3d<unsigned char> StyleTable() {
  vxc::LUT3d<unsigned char> lut;
  lut.ResetToIdentity();
  for (int i = 0; i < 17; ++i)
    for (int j = 0; j < 17; ++j)
      for (int k = 0; k < 17; ++k) {
        auto& n = lut.table.at<cv::Vec3b>(i * 17 + j, k);
        n = cv::Vec3b(cv::saturate_cast<uchar>(0.9 * n[0] + 0.1 * n[1] + 8), cv::saturate_cast<uchar>(0.95 * n[1]),
                      cv::saturate_cast<uchar>(std::pow(n[2] / 255.0, 1.2) * 255.0));
      }
  return lut;
}

cv::Mat Frame(int w, int h) {
  cv::Mat f(h, w, CV_8UC3);
  cv::randu(f, 0, 256);
  return f;
}

void BM_Lut3dApply(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const auto lut = StyleTable();
  const cv::Mat src = Frame(w, h);
  cv::Mat dst(src.size(), CV_8UC3);
  int code = 0;
  for (auto _ : state) {
    code = lut.Apply<unsigned char, unsigned char>(src, dst).code_;
    benchmark::DoNotOptimize(dst.data);
  }
  state.SetItemsProcessed(state.iterations());
  // The style is in the frame: the table is no identity.
  if (code != vxc::kOk || cv::norm(src, dst, cv::NORM_L1) < src.total()) state.SkipWithError("the table was not applied");
}
BENCHMARK(BM_Lut3dApply)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

void BM_FfmpegLut3d(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  char dir_t[] = "/tmp/isp_bench_XXXXXX";
  const std::string dir = mkdtemp(dir_t);
  const auto lut = StyleTable();
  {
    std::FILE* f = std::fopen((dir + "/t.cube").c_str(), "w");
    std::fprintf(f, "LUT_3D_SIZE 17\nDOMAIN_MAX 1.0039216 1.0039216 1.0039216\n");
    for (int k = 0; k < 17; ++k)
      for (int j = 0; j < 17; ++j)
        for (int i = 0; i < 17; ++i) {
          const cv::Vec3b& n = lut.table.at<cv::Vec3b>(i * 17 + j, k);
          std::fprintf(f, "%.6f %.6f %.6f\n", n[0] / 255.0, n[1] / 255.0, n[2] / 255.0);
        }
    std::fclose(f);
    const cv::Mat frame = Frame(w, h);
    std::ofstream out(dir + "/in.rgb", std::ios::binary);
    for (int i = 0; i < 20; ++i) out.write(reinterpret_cast<const char*>(frame.data), frame.total() * 3);
  }
  const std::string cmd = "ffmpeg -hide_banner -v error -y -f rawvideo -pix_fmt rgb24 -s " + std::to_string(w) + "x" +
                          std::to_string(h) + " -i " + dir + "/in.rgb -vf lut3d=file=" + dir +
                          "/t.cube:interp=tetrahedral -f null -";
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("ffmpeg failed");
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(s / 20.0);
  }
  std::system(("rm -rf " + dir).c_str());
}
BENCHMARK(BM_FfmpegLut3d)->Args({1920, 1080})->Args({3840, 2160})->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_RawProcess12MP(benchmark::State& state) {
  cv::Mat raw(3000, 4000, CV_16UC1);
  cv::randu(raw, 64, 4095);
  vxc::DngImageParams p;
  p.raw_type = crv::RAW_RGGB;
  p.black_level = cv::Matx<float, 2, 2>(64, 64, 64, 64);
  p.white_level = 4095;
  p.white_balance = cv::Vec3f(2.f, 1.f, 1.6f);
  p.gain_map = cv::Mat(4 * 45, 60, CV_32FC1);
  cv::randu(p.gain_map, 1.0, 2.0);
  cv::Mat out, vig;
  const auto option = static_cast<vxc::isp::RawProcessOption>(vxc::isp::RAW_PROCESS_WHITE_BALANCE |
                                                               vxc::isp::RAW_PROCESS_REMOVE_BLACK |
                                                               vxc::isp::RAW_PROCESS_VIGNETTE);
  for (auto _ : state) {
    vxc::isp::RawProcess(raw, out, p, vig, option);
    benchmark::DoNotOptimize(out.data);
  }
  // A processed frame of the raw frame's size with the picture in it.
  if (out.size() != raw.size() || !(cv::mean(out)[0] > 0.0)) state.SkipWithError("the frame was not processed");
}
BENCHMARK(BM_RawProcess12MP)->Unit(benchmark::kMillisecond);

}  // namespace
