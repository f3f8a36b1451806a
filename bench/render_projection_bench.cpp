// Planar windows on the CPU and on the Metal device, beside the tools a user
// would pick instead, on the same frames:
// - a 1920x1080 and a 3840x2160 window out of a 5760x2880 equirectangular
//   frame against ffmpeg's v360, for a view that stays and for a view that
//   moves every frame (the window map rebuilt each time);
// - a 1920x1080 window out of two 1440x1440 16-bit fisheye lenses whose
//   panorama maps come from OpenCV's fisheye model, against that model's
//   own undistortion maps and cv::remap, for a view that stays and for a
//   view that turns every frame.
// Each row checks its window against the peer's (PSNR). BENCH_FRAMES=N
// runs every row for exactly N frames (for timing whole processes).

#include <benchmark/benchmark.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include <stdlib.h>

#include "render_projection/equi2plane_render/equi2plane_render.h"
#include "render_projection/fisheye2plane_render/fisheye_render.h"

namespace {

constexpr int kPanoW = 5760, kPanoH = 2880;
constexpr float kFov = 60.f;
const char* const kPhoto = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";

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

// The rotation of the camera pipeline: qY(yaw) qX(pitch) qZ(roll), each a
// right-handed turn about the window's own axis (x right, y up, z toward
// the viewer), degrees.
vxc::TkQuat RpYawPitchRoll(double yaw, double pitch, double roll) {
  const double y = yaw * M_PI / 360, p = pitch * M_PI / 360, r = roll * M_PI / 360;
  const double qy[4] = {0, std::sin(y), 0, std::cos(y)}, qx[4] = {std::sin(p), 0, 0, std::cos(p)},
               qz[4] = {0, 0, std::sin(r), std::cos(r)};
  auto mul = [](const double* a, const double* b, double* o) {
    o[0] = a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1];
    o[1] = a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0];
    o[2] = a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3];
    o[3] = a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2];
  };
  double t[4], q[4];
  mul(qy, qx, t);
  mul(t, qz, q);
  return vxc::TkQuat{float(q[0]), float(q[1]), float(q[2]), float(q[3])};
}

void RpFrames(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->UseRealTime();
  if (const char* n = std::getenv("BENCH_FRAMES")) b->Iterations(std::max(1, std::atoi(n)));
}

// v360's view of the check window: right 30, up 10, our roll 15. v360
// turns yaw and roll the other way round (its yaw looks right, its roll
// turns the picture the other way), so it is given yaw 30 and roll -15.
constexpr double kCheckYawRight = 30, kCheckPitch = 10, kCheckRoll = 15;

struct RpScene {
  RpScratch dir;
  cv::Mat pano, reference;
  double psnrRollFlipped = 0;  // our window against v360 with the roll given as ours
  double v360Ms = 0;
  int w = 0, h = 0;
  bool ok = false;

  RpScene(int width, int height, bool timeV360) : w(width), h(height) {
    cv::Mat photo = cv::imread(kPhoto, cv::IMREAD_COLOR);
    if (photo.empty()) return;
    cv::resize(photo, pano, cv::Size(kPanoW, kPanoH), 0, 0, cv::INTER_CUBIC);
    {
      std::ofstream raw(dir.file("pano.bgr"), std::ios::binary);
      raw.write(reinterpret_cast<const char*>(pano.data), static_cast<std::streamsize>(pano.total() * 3));
    }
    auto filter = [&](double roll) {
      return "v360=e:flat:interp=linear:w=" + std::to_string(w) + ":h=" + std::to_string(h) +
             ":yaw=" + std::to_string(kCheckYawRight) + ":pitch=" + std::to_string(kCheckPitch) +
             ":roll=" + std::to_string(roll) + ":h_fov=" + std::to_string(RpFfmpegFov(double(w) / h, w)) +
             ":v_fov=" + std::to_string(RpFfmpegFov(1.0, h));
    };
    const std::string input = "-f rawvideo -pix_fmt bgr24 -s " + std::to_string(kPanoW) + "x" +
                              std::to_string(kPanoH) + " -i " + dir.file("pano.bgr");
    if (!RpFfmpeg(input + " -vf " + filter(-kCheckRoll) + " -frames:v 1 " + dir.file("ref.png"))) return;
    if (!RpFfmpeg(input + " -vf " + filter(kCheckRoll) + " -frames:v 1 " + dir.file("flip.png"))) return;
    reference = cv::imread(dir.file("ref.png"), cv::IMREAD_COLOR);
    const cv::Mat flipped = cv::imread(dir.file("flip.png"), cv::IMREAD_COLOR);
    if (timeV360) {
      // Per frame: the difference between 11 and 1 frames over 10.
      auto run = [&](int loops) {
        const auto t0 = std::chrono::steady_clock::now();
        RpFfmpeg("-stream_loop " + std::to_string(loops) + " " + input + " -vf " + filter(-kCheckRoll) +
                 " -f null -");
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      };
      const double one = run(0), eleven = run(10);
      v360Ms = (eleven - one) / 10.0;
    }
    ok = !reference.empty() && !flipped.empty();
    if (ok) {
      const cv::Mat mine = Render(CheckParam());
      psnrRollFlipped = mine.size() == flipped.size() ? cv::PSNR(mine, flipped) : 0.0;
    }
  }

  vxc::TkRenderProjectParam CheckParam() const { return Param(-kCheckYawRight, kCheckPitch, kCheckRoll); }

  vxc::TkRenderProjectParam Param(double yaw, double pitch, double roll) const {
    vxc::TkRenderProjectParam p;
    p.fov = kFov;
    p.distance = 0;
    p.viewSize = cv::Point(w, h);
    p.rotation = RpYawPitchRoll(yaw, pitch, roll);
    return p;
  }

  cv::Mat Render(const vxc::TkRenderProjectParam& p) const {
    vxc::TkEqui2PlaneRender r;
    if (r.Open(vxc::CPU, kPanoW, kPanoH, vxc::RenderGPUDeviceInfo{}).code_ != vxc::kOk) return cv::Mat();
    vxc::TkAlgoBuffer out(vxc::NONE, vxc::any(cv::Mat()));
    if (r.UpdateParam(p).code_ != vxc::kOk ||
        r.RenderWindow({vxc::TkAlgoBuffer(vxc::MAT, vxc::any(pano))}, &out).code_ != vxc::kOk)
      return cv::Mat();
    return vxc::any_cast<cv::Mat>(out.GetBuffer());
  }
};

RpScene& TheScene(int w, int h, bool timeV360) {
  static std::map<std::pair<int, int>, std::unique_ptr<RpScene>> scenes;
  auto& s = scenes[{w, h}];
  if (!s) s = std::make_unique<RpScene>(w, h, timeV360);
  return *s;
}

void BM_EquiWindow(benchmark::State& state, vxc::eComputeType type) {
  RpScene& s = TheScene(1920, 1080, true);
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
  const vxc::TkRenderProjectParam p = s.CheckParam();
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

BENCHMARK_CAPTURE(BM_EquiWindow, cpu, vxc::CPU)->Apply(RpFrames);
BENCHMARK_CAPTURE(BM_EquiWindow, metal, vxc::METAL)->Apply(RpFrames);

// A view that turns a quarter degree every frame: every frame rebuilds the
// window map. The check renders the check view through the same renderer
// after the run.
void BM_EquiMovingView(benchmark::State& state, int w, int h) {
  RpScene& s = TheScene(w, h, false);
  if (!s.ok) {
    state.SkipWithError("scene could not be made (ffmpeg, skimage picture)");
    return;
  }
  vxc::TkEqui2PlaneRender r;
  if (r.Open(vxc::CPU, kPanoW, kPanoH, vxc::RenderGPUDeviceInfo{}).code_ != vxc::kOk) {
    state.SkipWithError("renderer could not be opened");
    return;
  }
  const vxc::TkAlgoBuffer in(vxc::MAT, vxc::any(s.pano));
  int frame = 0;
  for (auto _ : state) {
    const vxc::TkRenderProjectParam p = s.Param(-kCheckYawRight - 0.25 * (frame % 200), kCheckPitch, kCheckRoll);
    ++frame;
    vxc::TkAlgoBuffer out(vxc::NONE, vxc::any(cv::Mat()));
    if (r.UpdateParam(p).code_ != vxc::kOk || r.RenderWindow({in}, &out).code_ != vxc::kOk) {
      state.SkipWithError("render failed");
      return;
    }
    benchmark::DoNotOptimize(out);
  }
  vxc::TkAlgoBuffer out(vxc::NONE, vxc::any(cv::Mat()));
  if (r.UpdateParam(s.CheckParam()).code_ != vxc::kOk || r.RenderWindow({in}, &out).code_ != vxc::kOk) {
    state.SkipWithError("check render failed");
    return;
  }
  const cv::Mat window = vxc::any_cast<cv::Mat>(out.GetBuffer());
  const double psnr = window.size() == s.reference.size() ? cv::PSNR(window, s.reference) : 0.0;
  if (psnr < 40) state.SkipWithError("the window does not match v360's");
  state.counters["psnr_vs_v360"] = psnr;
  state.counters["psnr_vs_v360_roll_as_ours"] = s.psnrRollFlipped;
  state.counters["ours_ms"] = benchmark::Counter(double(state.iterations()) * 1e-3,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK_CAPTURE(BM_EquiMovingView, 1080p, 1920, 1080)->Apply(RpFrames);
BENCHMARK_CAPTURE(BM_EquiMovingView, 4k, 3840, 2160)->Apply(RpFrames);

// ---- fisheye lenses ----

constexpr int kLens = 1440, kFishPanoW = 3840, kFishPanoH = 1920, kFishW = 1920, kFishH = 1080;

// OpenCV's fisheye model of both lenses: lens 0 looks ahead (-z of the
// windows' frame), lens 1 behind, each in OpenCV's camera axes (x right,
// y down, z along the lens).
struct RpFisheyeRig {
  cv::Mat lens[2];
  cv::Matx33d K;
  cv::Vec4d D{0.03, -0.01, 0.002, -0.0005};
  std::shared_ptr<vxc::FisheyeMaps> maps;
  bool ok = false;

  RpFisheyeRig() {
    cv::Mat photo = cv::imread(kPhoto, cv::IMREAD_GRAYSCALE);
    if (photo.empty()) return;
    cv::Mat g;
    cv::resize(photo, g, cv::Size(kLens, kLens), 0, 0, cv::INTER_CUBIC);
    g.convertTo(lens[0], CV_16U, 257);
    cv::flip(lens[0], lens[1], 1);
    const double f = (kLens / 2.0) / (100.0 * M_PI / 180.0), c = (kLens - 1) / 2.0;
    K = cv::Matx33d(f, 0, c, 0, f, c, 0, 0, 1);
    // Every panorama pixel's direction (the windows' frame: x right, y up,
    // the view along -z), as the fisheye window reads the panorama.
    cv::Mat m[2] = {cv::Mat(kFishPanoH, kFishPanoW, CV_32FC2, cv::Scalar(-1, -1)),
                    cv::Mat(kFishPanoH, kFishPanoW, CV_32FC2, cv::Scalar(-1, -1))};
    cv::Mat alpha(kFishPanoH, kFishPanoW, CV_32FC1, cv::Scalar(0.f));
    for (int k = 0; k < 2; ++k) {
      std::vector<cv::Point2d> pts;
      std::vector<cv::Point> where;
      for (int y = 0; y < kFishPanoH; ++y) {
        const double theta = M_PI * y / (kFishPanoH - 1);
        for (int x = 0; x < kFishPanoW; ++x) {
          const double phi = 2 * M_PI * x / kFishPanoW;
          const double dx = -std::sin(theta) * std::sin(phi), dy = std::cos(theta), dz = std::sin(theta) * std::cos(phi);
          // Lens 0: OpenCV axes (dx, -dy, -dz); lens 1 turned half round y: (-dx, -dy, dz).
          const double X = k == 0 ? dx : -dx, Y = -dy, Z = k == 0 ? -dz : dz;
          if (Z <= 1e-6) continue;
          pts.emplace_back(X / Z, Y / Z);
          where.emplace_back(x, y);
        }
      }
      std::vector<cv::Point2d> px;
      cv::fisheye::distortPoints(pts, px, K, D);
      for (size_t i = 0; i < px.size(); ++i) {
        m[k].at<cv::Vec2f>(where[i]) = cv::Vec2f(float(px[i].x / kLens), float(px[i].y / kLens));
        if (k == 0) alpha.at<float>(where[i]) = 1.f;
      }
    }
    maps = std::make_shared<vxc::FisheyeMaps>();
    maps->pano2fisheye_map0_ = m[0];
    maps->pano2fisheye_map1_ = m[1];
    maps->alpha_blend_map_ = alpha;
    ok = true;
  }

  static vxc::TkRenderProjectParam Param(double yaw, double pitch) {
    vxc::TkRenderProjectParam p;
    p.fov = kFov;
    p.distance = 0;
    p.aspect = float(kFishW) / kFishH;
    p.viewSize = cv::Point(kFishW, kFishH);
    p.rotation = RpYawPitchRoll(yaw, pitch, 0);
    return p;
  }

  // OpenCV's own window of lens 0 for the same rays: its rectification
  // turns the window's rays (OpenCV axes) into the lens's.
  cv::Mat Reference(const vxc::TkRenderProjectParam& p) const {
    const double t = std::tan(p.fov * M_PI / 360.0);
    const double fy = (kFishH - 1) / 2.0 / t, fx = (kFishW - 1) / 2.0 / (t * p.aspect);
    const cv::Matx33d P(fx, 0, (kFishW - 1) / 2.0, 0, fy, (kFishH - 1) / 2.0, 0, 0, 1);
    const cv::Matx33d R = Rectification(p.rotation);
    cv::Mat m1, m2, out;
    cv::fisheye::initUndistortRectifyMap(K, D, R, P, cv::Size(kFishW, kFishH), CV_32FC1, m1, m2);
    cv::remap(lens[0], out, m1, m2, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    return out;
  }

  static cv::Matx33d Rectification(const vxc::TkQuat& q) {
    const double x = q.x, y = q.y, z = q.z, w = q.w;
    const cv::Matx33d Q(1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w),
                        2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w),
                        2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y));
    const cv::Matx33d F(1, 0, 0, 0, -1, 0, 0, 0, -1);
    // lens ray = F Q F window ray (both in OpenCV axes); OpenCV's R maps the
    // lens's rays to the window's.
    return (F * Q * F).t();
  }
};

RpFisheyeRig& TheRig() {
  static RpFisheyeRig rig;
  return rig;
}

cv::Mat RpWindow16(const cv::Mat& packed) {
  if (packed.type() != CV_8UC4) return cv::Mat();
  cv::Mat out(packed.size(), CV_16UC1);
  for (int r = 0; r < packed.rows; ++r) {
    const cv::Vec4b* in = packed.ptr<cv::Vec4b>(r);
    ushort* o = out.ptr<ushort>(r);
    for (int c = 0; c < packed.cols; ++c) o[c] = ushort(in[c][0] | (in[c][1] << 8));
  }
  return out;
}

void BM_FisheyeWindow(benchmark::State& state, bool moving) {
  RpFisheyeRig& rig = TheRig();
  if (!rig.ok) {
    state.SkipWithError("rig could not be made (skimage picture)");
    return;
  }
  vxc::Fisheye2PlaneRender r;
  if (r.Open(vxc::CPU, vxc::BIT_16, vxc::GRAY).code_ != vxc::kOk) {
    state.SkipWithError("renderer could not be opened");
    return;
  }
  const std::vector<vxc::TkAlgoBuffer> in = {vxc::TkAlgoBuffer(vxc::MAT, vxc::any(rig.lens[0])),
                                             vxc::TkAlgoBuffer(vxc::MAT, vxc::any(rig.lens[1]))};
  const vxc::TkRenderProjectParam check = RpFisheyeRig::Param(-20, 10);
  int frame = 0;
  vxc::TkAlgoBuffer out;
  for (auto _ : state) {
    const vxc::TkRenderProjectParam p = moving ? RpFisheyeRig::Param(-20 - 0.25 * (frame % 40), 10) : check;
    ++frame;
    if (r.UpdateParam(p, rig.maps).code_ != vxc::kOk || r.RenderWindow(in, out).code_ != vxc::kOk) {
      state.SkipWithError("render failed");
      return;
    }
  }
  if (r.UpdateParam(check, rig.maps).code_ != vxc::kOk || r.RenderWindow(in, out).code_ != vxc::kOk) {
    state.SkipWithError("check render failed");
    return;
  }
  const cv::Mat mine = RpWindow16(vxc::any_cast<cv::Mat>(out.GetBuffer()));
  const cv::Mat ref = rig.Reference(check);
  const double psnr = mine.size() == ref.size() ? cv::PSNR(mine, ref, 65535.0) : 0.0;
  if (psnr < 60) state.SkipWithError("the window does not match OpenCV's");
  state.counters["psnr_vs_opencv"] = psnr;
  state.counters["ours_ms"] = benchmark::Counter(double(state.iterations()) * 1e-3,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK_CAPTURE(BM_FisheyeWindow, same_view, false)->Apply(RpFrames);
BENCHMARK_CAPTURE(BM_FisheyeWindow, moving_view, true)->Apply(RpFrames);

// OpenCV's own costs on the same lens and window, for the counters.
void BM_OpenCvFisheye(benchmark::State& state, bool moving) {
  RpFisheyeRig& rig = TheRig();
  if (!rig.ok) {
    state.SkipWithError("rig could not be made (skimage picture)");
    return;
  }
  const vxc::TkRenderProjectParam p = RpFisheyeRig::Param(-20, 10);
  const double t = std::tan(p.fov * M_PI / 360.0);
  const cv::Matx33d P((kFishW - 1) / 2.0 / (t * p.aspect), 0, (kFishW - 1) / 2.0, 0, (kFishH - 1) / 2.0 / t,
                      (kFishH - 1) / 2.0, 0, 0, 1);
  cv::Mat m1, m2, out;
  cv::fisheye::initUndistortRectifyMap(rig.K, rig.D, RpFisheyeRig::Rectification(p.rotation), P,
                                       cv::Size(kFishW, kFishH), CV_32FC1, m1, m2);
  int frame = 0;
  for (auto _ : state) {
    if (moving) {
      // undistortImage: a new view (principal point moved) every frame.
      cv::Matx33d Knew = P;
      Knew(0, 2) += frame++ % 40;
      cv::fisheye::undistortImage(rig.lens[0], out, rig.K, rig.D, Knew, cv::Size(kFishW, kFishH));
    } else {
      cv::remap(rig.lens[0], out, m1, m2, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    }
    benchmark::DoNotOptimize(out);
  }
  state.counters["ms"] = benchmark::Counter(double(state.iterations()) * 1e-3,
                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK_CAPTURE(BM_OpenCvFisheye, remap, false)->Apply(RpFrames);
BENCHMARK_CAPTURE(BM_OpenCvFisheye, undistort_image, true)->Apply(RpFrames);

}  // namespace
