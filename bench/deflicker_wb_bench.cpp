// The deflicker and the gray-world white balance beside the tools a user
// would pick instead, on the same frames (bench/deflicker_wb_peer.py makes
// them once and holds the peers' side):
// - deflicker: a street video (768x576, 150 frames) whose luma carries a
//   random gain of 0.85 to 1.15 a frame, at 30 frames a second (the
//   three-frame merge) and at 25 (the wide merge); the flow the deflicker
//   asks for is OpenCV's DIS flow (ultrafast preset) on the reduced lumas
//   it hands over, and is timed with it. The peer is ffmpeg's deflicker.
//   Check: the frame-mean flicker left and the luma PSNR to the clean
//   frames, ours and ffmpeg's; a row that removes less than a tenth of the
//   flicker, or lowers the PSNR, fails.
// - white balance: 11 photographs under 3 known casts, 16-bit BGR, by the
//   trimmed grid gray world (estimate and apply) and by the plain gray
//   world (in place); the peer is cv2.xphoto's GrayworldWB. Reported: the
//   angular error of each estimate to the cast, ours and the peer's. Check:
//   a row whose estimates are on average not at least twice as near to the
//   peer's as no balance is (1, 1, 1) fails.
// BENCH_FRAMES=N runs every row for exactly N frames or images (for timing
// whole processes); BENCH_DATA names the frames' folder (default
// /tmp/deflicker-wb-bench).

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "isp/white_balance/white_balance.h"
#include "special_effects/deflicker/deflicker.h"

namespace {

constexpr int kW = 768, kH = 576, kClip = 150, kImages = 33;
constexpr size_t kFrameBytes = size_t(kW) * kH * 3 / 2;

std::string DwbDir() {
  const char* d = std::getenv("BENCH_DATA");
  return d != nullptr ? d : "/tmp/deflicker-wb-bench";
}

bool DwbPrepared() {
  static const bool ok = [] {
    const std::string cmd = "mkdir -p '" + DwbDir() + "' && /usr/bin/python3 " VEYRA_BENCH_DIR
                            "/deflicker_wb_peer.py prepare '" + DwbDir() + "' 2>/dev/null";
    return std::system(cmd.c_str()) == 0;
  }();
  return ok;
}

std::vector<cv::Mat> DwbReadClip(const std::string& name) {
  std::vector<cv::Mat> frames;
  std::ifstream in(DwbDir() + "/" + name, std::ios::binary);
  for (int k = 0; k < kClip; ++k) {
    cv::Mat f(kH * 3 / 2, kW, CV_8UC1);
    if (!in.read(reinterpret_cast<char*>(f.data), std::streamsize(kFrameBytes))) break;
    frames.push_back(f);
  }
  return frames;
}

int DwbCount(int fallback) {
  const char* n = std::getenv("BENCH_FRAMES");
  return n != nullptr ? std::max(1, std::atoi(n)) : fallback;
}

// Frame-mean flicker: the spread of each frame's luma mean over the clean
// frame's, as a fraction.
double DwbFlicker(const std::vector<cv::Mat>& frames, const std::vector<cv::Mat>& clean) {
  std::vector<double> r;
  for (size_t k = 0; k < frames.size(); ++k)
    r.push_back(cv::mean(frames[k].rowRange(0, kH))[0] / cv::mean(clean[k].rowRange(0, kH))[0]);
  double m = 0, v = 0;
  for (double x : r) m += x;
  m /= double(r.size());
  for (double x : r) v += (x - m) * (x - m);
  return std::sqrt(v / double(r.size()));
}

double DwbLumaPsnr(const std::vector<cv::Mat>& a, const std::vector<cv::Mat>& b) {
  double se = 0;
  for (size_t k = 0; k < a.size(); ++k) {
    const double e = cv::norm(a[k].rowRange(0, kH), b[k].rowRange(0, kH), cv::NORM_L2);
    se += e * e;
  }
  return 10.0 * std::log10(255.0 * 255.0 * double(a.size()) * kW * kH / std::max(se, 1e-9));
}

void BM_Deflicker(benchmark::State& state, int fps) {
  if (!DwbPrepared()) {
    state.SkipWithError("frames could not be made (opencv-doc video, ffmpeg, python3-opencv)");
    return;
  }
  const std::vector<cv::Mat> flicker = DwbReadClip("flicker.yuv"), clean = DwbReadClip("clean.yuv"),
                             peer = DwbReadClip("ffmpeg.yuv");
  if (flicker.size() != size_t(kClip) || clean.size() != flicker.size() || peer.size() != flicker.size()) {
    state.SkipWithError("the prepared frames are short");
    return;
  }
  vxc::DeflickerParams p;
  p.width = kW;
  p.height = kH;
  p.flow_inference_w = kW / 2;
  p.flow_inference_h = kH / 2;
  p.fps = fps;
  vxc::Deflicker d;
  if (d.Open(vxc::eComputeType::CPU, p).code_ != vxc::kOk) {
    state.SkipWithError("the deflicker did not open");
    return;
  }
  d.SetPixelFormat(vxc::ePixelFormat::YUV420);
  d.SetPanoMode(false);
  cv::Ptr<cv::DISOpticalFlow> dis = cv::DISOpticalFlow::create(cv::DISOpticalFlow::PRESET_ULTRAFAST);
  d.SetAIFlowCallback([dis](const cv::Mat& a, const cv::Mat& b, cv::Mat& flow) {
    cv::Mat a8, b8;
    a.convertTo(a8, CV_8U);
    b.convertTo(b8, CV_8U);
    dis->calc(a8, b8, flow);
    return vxc::aError(vxc::kOk, "", "vxc");
  });

  std::vector<cv::Mat> out;
  cv::Mat dst;
  int k = 0;
  bool failed = false;
  for (auto _ : state) {
    const vxc::aError e = d.Deflick(flicker[size_t(k % kClip)], dst);
    ++k;
    if (e.code_ == vxc::kOk) {
      out.push_back(dst.clone());
    } else if (e.code_ != vxc::kEagain) {
      failed = true;
      break;
    }
  }
  for (int guard = 0; !failed && guard < 64; ++guard) {
    const vxc::aError e = d.Deflick(cv::Mat(), dst);
    if (e.code_ != vxc::kOk) break;
    out.push_back(dst.clone());
  }
  if (failed || out.size() != size_t(k)) {
    state.SkipWithError("the deflicker failed or lost frames");
    return;
  }
  // The check reads the first clip's worth of frames.
  const size_t n = std::min(out.size(), size_t(kClip));
  out.resize(n);
  const std::vector<cv::Mat> in(flicker.begin(), flicker.begin() + long(n)),
      truth(clean.begin(), clean.begin() + long(n)), ref(peer.begin(), peer.begin() + long(n));
  const double f_in = DwbFlicker(in, truth), f_ours = DwbFlicker(out, truth), f_peer = DwbFlicker(ref, truth);
  const double p_in = DwbLumaPsnr(in, truth), p_ours = DwbLumaPsnr(out, truth), p_peer = DwbLumaPsnr(ref, truth);
  state.counters["frames"] = double(n);
  state.counters["flicker_removed"] = 1.0 - f_ours / f_in;
  state.counters["ffmpeg_flicker_removed"] = 1.0 - f_peer / f_in;
  state.counters["psnr_in_db"] = p_in;
  state.counters["psnr_db"] = p_ours;
  state.counters["ffmpeg_psnr_db"] = p_peer;
  state.counters["psnr_vs_ffmpeg_db"] = DwbLumaPsnr(out, ref);
  state.counters["ours_ms"] = benchmark::Counter(double(state.iterations()) * 1e-3,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  if (n >= 10 && (1.0 - f_ours / f_in < 0.1 || p_ours <= p_in))
    state.SkipWithError("the flicker is still in the frames");
}

void DwbFrames(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(DwbCount(kClip));
}
void DwbPictures(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(DwbCount(kImages * 3));
}

BENCHMARK_CAPTURE(BM_Deflicker, fps30, 30)->Apply(DwbFrames);
BENCHMARK_CAPTURE(BM_Deflicker, fps25, 25)->Apply(DwbFrames);

struct DwbImages {
  std::vector<cv::Mat> images;
  std::vector<cv::Vec3d> truth, peer;  // (R/G, 1, B/G)
};

const DwbImages& TheImages() {
  static const DwbImages s = [] {
    DwbImages r;
    if (!DwbPrepared()) return r;
    for (int i = 0; i < kImages; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "/wb/%02d.png", i);
      r.images.push_back(cv::imread(DwbDir() + name, cv::IMREAD_UNCHANGED));
    }
    for (const char* f : {"truth", "xphoto"}) {
      std::ifstream in(DwbDir() + "/wb/" + f + ".txt");
      std::vector<cv::Vec3d>& v = f[0] == 't' ? r.truth : r.peer;
      cv::Vec3d e;
      while (in >> e[0] >> e[1] >> e[2]) v.push_back(e);
    }
    return r;
  }();
  return s;
}

double DwbAngle(const cv::Vec3d& a, const cv::Vec3d& b) {
  const double c = a.dot(b) / (cv::norm(a) * cv::norm(b));
  return std::acos(std::min(1.0, std::max(-1.0, c))) * 180.0 / M_PI;
}

// The illuminant a balance took out of an image, read from its output as
// the peer's is (channel gains over pixels neither clipped nor dark).
cv::Vec3d DwbTakenOut(const cv::Mat& src, const cv::Mat& out) {
  std::vector<double> g[3];
  for (int y = 0; y < src.rows; y += 2) {
    const cv::Vec3w* s = src.ptr<cv::Vec3w>(y);
    const cv::Vec3w* o = out.ptr<cv::Vec3w>(y);
    for (int x = 0; x < src.cols; x += 2) {
      bool ok = true;
      for (int c = 0; c < 3; ++c) ok = ok && s[x][c] > 512 && s[x][c] < 60000 && o[x][c] < 65000;
      if (!ok) continue;
      for (int c = 0; c < 3; ++c) g[c].push_back(double(o[x][c]) / s[x][c]);
    }
  }
  double m[3];
  for (int c = 0; c < 3; ++c) {
    if (g[c].empty()) return cv::Vec3d(0, 0, 0);
    std::nth_element(g[c].begin(), g[c].begin() + long(g[c].size() / 2), g[c].end());
    m[c] = g[c][g[c].size() / 2];
  }
  return cv::Vec3d(m[1] / m[2], 1.0, m[1] / m[0]);
}

double DwbMedian(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

void BM_WhiteBalance(benchmark::State& state, bool grid) {
  const DwbImages& s = TheImages();
  if (s.images.size() != size_t(kImages) || s.truth.size() != s.images.size() || s.peer.size() != s.images.size() ||
      std::any_of(s.images.begin(), s.images.end(), [](const cv::Mat& m) { return m.type() != CV_16UC3; })) {
    state.SkipWithError("images could not be made (skimage and opencv-doc pictures, python3-opencv)");
    return;
  }
  std::vector<cv::Vec3d> est(s.images.size());
  cv::Mat work;
  int i = 0;
  for (auto _ : state) {
    const size_t k = size_t(i++ % kImages);
    if (grid) {
      cv::Vec<float, 3> e;
      if (vxc::isp::BgrAutoWBAnalyze(s.images[k], 65535, e).code_ != vxc::kOk ||
          vxc::isp::BgrAutoWBApply(s.images[k], work, 65535, e).code_ != vxc::kOk) {
        state.SkipWithError("the grid gray world refused an image");
        return;
      }
      est[k] = cv::Vec3d(e[0], e[1], e[2]);
    } else {
      state.PauseTiming();
      s.images[k].copyTo(work);
      state.ResumeTiming();
      if (vxc::isp::internal::BgrAutoWBGrayWorld(work, 65535).code_ != vxc::kOk) {
        state.SkipWithError("the gray world refused an image");
        return;
      }
    }
  }
  // The in-place balance's estimates are read off its outputs once, after
  // the timed images (a cost that does not grow with their number).
  for (size_t k = 0; !grid && k < s.images.size() && i >= kImages; ++k) {
    s.images[k].copyTo(work);
    (void)vxc::isp::internal::BgrAutoWBGrayWorld(work, 65535);
    est[k] = DwbTakenOut(s.images[k], work);
  }
  if (i < kImages) {
    state.counters["ours_ms"] = benchmark::Counter(double(state.iterations()) * 1e-3,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    return;  // too few images for the check
  }
  std::vector<double> ours, peer, none, to_peer, none_to_peer;
  for (size_t k = 0; k < est.size(); ++k) {
    ours.push_back(DwbAngle(est[k], s.truth[k]));
    peer.push_back(DwbAngle(s.peer[k], s.truth[k]));
    none.push_back(DwbAngle(cv::Vec3d(1, 1, 1), s.truth[k]));
    to_peer.push_back(DwbAngle(est[k], s.peer[k]));
    none_to_peer.push_back(DwbAngle(cv::Vec3d(1, 1, 1), s.peer[k]));
  }
  auto mean = [](const std::vector<double>& v) {
    double m = 0;
    for (double x : v) m += x;
    return m / double(v.size());
  };
  state.counters["mean_err_deg"] = mean(ours);
  state.counters["median_err_deg"] = DwbMedian(ours);
  state.counters["xphoto_mean_err_deg"] = mean(peer);
  state.counters["xphoto_median_err_deg"] = DwbMedian(peer);
  state.counters["cast_mean_err_deg"] = mean(none);
  state.counters["mean_deg_to_xphoto"] = mean(to_peer);
  state.counters["ours_ms"] = benchmark::Counter(double(state.iterations()) * 1e-3,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // Both estimate the gray world of the same pixels: an estimate that
  // stays nearer to no balance than to the peer's did not balance.
  if (!(mean(to_peer) < 0.5 * mean(none_to_peer))) state.SkipWithError("the estimates are not the peer's gray world");
}

BENCHMARK_CAPTURE(BM_WhiteBalance, grid_gray_world, true)->Apply(DwbPictures);
BENCHMARK_CAPTURE(BM_WhiteBalance, gray_world, false)->Apply(DwbPictures);

}  // namespace
