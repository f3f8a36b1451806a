// The stitch renderer against cv::remap on the same maps and ffmpeg's v360
// on the same dual-fisheye frame. The lens maps are ffmpeg's own: its
// dfisheye-to-equirectangular view of coordinate ramps gives, for every
// panorama pixel, the frame pixel it comes from. Each row checks that its
// output matches v360's (PSNR) and reports the per-frame times and ratios.

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <stdlib.h>

#include "window_render_simulator/map_maker_render.h"
#include "window_render_simulator/stitch_render.h"

namespace {

using namespace vxc::stitcher;

// A lens picture is a 2880 x 2880 square and the frame holds two side by side, so it is 5760 x
// 2880. The panorama is 2:1, as an equirectangular view of the full sphere needs.
constexpr int kLens = 2880, kPanoW = 3840, kPanoH = 1920, kWinW = 1920, kWinH = 1080;
constexpr float kWinHfov = 90.f, kWinVfov = 58.7155f;  // 16:9 gnomonic

struct Scratch {
  Scratch() {
    // mkdtemp writes the chosen name over the X's, so the template has to be a writable array, not
    // a pointer to a literal.
    char t[] = "/tmp/wsb-XXXXXX";
    const char* d = mkdtemp(t);
    path = d ? d : "/tmp";
  }
  ~Scratch() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string file(const std::string& n) const { return path + "/" + n; }
  std::string path;
};

bool Ffmpeg(const std::string& args) {
  return std::system(("ffmpeg -v error -y -threads 2 -filter_threads 2 " + args).c_str()) == 0;
}

// The difference is widened to double before it is squared, as 8-bit products would saturate at
// 255. The squared error is averaged over three channels: a mean of 65.025 gives 10 * log10(65025
// / 65.025) = 30 dB. The 1e-12 floor keeps identical pictures finite, at about 168 dB.
double Psnr(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat d;
  cv::absdiff(a, b, d);
  d.convertTo(d, CV_64F);
  const cv::Scalar s = cv::mean(d.mul(d));
  return 10 * std::log10(255.0 * 255.0 / std::max((s[0] + s[1] + s[2]) / 3, 1e-12));
}

// Milliseconds per frame of a v360 filter on the raw frame: the difference
// between 11 and 1 frames over 10, so that start-up and reading drop out.
double V360Ms(const Scratch& s, const std::string& filter) {
  auto run = [&](int loops) {
    const auto t0 = std::chrono::steady_clock::now();
    // The raw file has no header, so format and size must stand before -i. -stream_loop counts
    // repeats after the first pass: 0 plays the single frame once, 10 plays it 11 times.
    Ffmpeg("-stream_loop " + std::to_string(loops) + " -f rawvideo -pix_fmt bgr24 -s " + std::to_string(2 * kLens) +
           "x" + std::to_string(kLens) + " -i " + s.file("frame.bgr") + " -vf " + filter + " -f null -");
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  };
  const double one = run(0), eleven = run(10);
  return (eleven - one) / 10.0;
}

// The inputs both benchmarks share. ok turns true only at the constructor's last step, so an early
// return leaves it false and callers must test it before using the matrices.
struct Scene {
  Scratch dir;
  cv::Mat pano, frame;
  cv::Mat lensMaps, lensAlphas;  // both lenses stacked, over the panorama grid
  bool ok = false;

  Scene() {
    cv::Mat photo = cv::imread("/usr/lib/python3/dist-packages/skimage/data/astronaut.png", cv::IMREAD_COLOR);
    if (photo.empty()) return;
    cv::resize(photo, pano, cv::Size(kPanoW, kPanoH), 0, 0, cv::INTER_CUBIC);
    cv::imwrite(dir.file("pano.png"), pano);
    if (!Ffmpeg("-i " + dir.file("pano.png") + " -vf v360=e:dfisheye:w=" + std::to_string(2 * kLens) +
                ":h=" + std::to_string(kLens) + " " + dir.file("frame.png"))) {
      return;
    }
    frame = cv::imread(dir.file("frame.png"), cv::IMREAD_COLOR);
    {
      std::ofstream raw(dir.file("frame.bgr"), std::ios::binary);
      // One write covers the whole picture because imread returns a continuous matrix of three
      // bytes per pixel: 5760 * 2880 * 3 = 49,766,400 bytes.
      raw.write(reinterpret_cast<const char*>(frame.data), static_cast<std::streamsize>(frame.total() * 3));
    }
    cv::Mat ramp[2];
    for (int k = 0; k < 2; ++k) {
      cv::Mat r(kLens, 2 * kLens, CV_16UC1);
      for (int y = 0; y < kLens; ++y) {
        // Coordinates are stored times 8, which keeps eighths of a pixel through the
        // interpolation. The largest, 5759 * 8 = 46072, still fits 16 bits; a factor of 16 would
        // not.
        for (int x = 0; x < 2 * kLens; ++x) r.at<ushort>(y, x) = static_cast<ushort>((k == 0 ? x : y) * 8);
      }
      cv::imwrite(dir.file("ramp.png"), r);
      if (!Ffmpeg("-i " + dir.file("ramp.png") + " -vf format=gray16le,v360=dfisheye:e:interp=linear:w=" +
                  std::to_string(kPanoW) + ":h=" + std::to_string(kPanoH) + ",format=gray16le " +
                  dir.file("map.png"))) {
        return;
      }
      // IMREAD_UNCHANGED keeps the 16-bit samples that at<ushort> reads below; the default flag
      // would convert them to 8-bit colour.
      ramp[k] = cv::imread(dir.file("map.png"), cv::IMREAD_UNCHANGED);
    }
    lensMaps.create(2 * kPanoH, kPanoW, CV_32FC2);
    // (-1, -1) marks a pixel the lens does not supply. The same value is given to
    // StitchRender::Init, so the two must agree.
    lensMaps.setTo(cv::Scalar(-1, -1));
    lensAlphas = cv::Mat::zeros(2 * kPanoH, kPanoW, CV_32FC1);
    for (int y = 0; y < kPanoH; ++y) {
      for (int x = 0; x < kPanoW; ++x) {
        const float fx = ramp[0].at<ushort>(y, x) / 8.f, fy = ramp[1].at<ushort>(y, x) / 8.f;
        // The frame column decides the lens. A ramp value of 34560 gives fx = 4320, so k = 1, the
        // stored x is (4320 - 2880) / 2880 = 0.5, and the entry goes to row 1920 + y. Each
        // panorama pixel gets alpha 1 in exactly one half, so there is no overlap between the
        // lenses.
        const int k = fx < kLens ? 0 : 1;
        lensMaps.at<cv::Vec2f>(k * kPanoH + y, x) = cv::Vec2f((fx - k * kLens) / kLens, fy / kLens);
        lensAlphas.at<float>(k * kPanoH + y, x) = 1.f;
      }
    }
    ok = true;
  }
};

// Built on the first call and kept until the process ends, so the ffmpeg preparation runs once and
// a failed scene stays failed for both benchmarks.
Scene& GetScene() {
  static Scene scene;
  return scene;
}

// cv::remap of the whole frame through one map holding, per output pixel,
// the frame position of the lens that covers it: the same maps as ours.
cv::Mat CombinedMap(const cv::Mat& maps, const cv::Mat& alphas, int rows) {
  cv::Mat m(rows, maps.cols, CV_32FC2, cv::Scalar(-1, -1));
  for (int k = 0; k < 2; ++k) {
    for (int y = 0; y < rows; ++y) {
      const cv::Vec2f* src = maps.ptr<cv::Vec2f>(k * rows + y);
      const float* a = alphas.ptr<float>(k * rows + y);
      cv::Vec2f* dst = m.ptr<cv::Vec2f>(y);
      for (int x = 0; x < maps.cols; ++x) {
        // Undoes the per-lens scaling: x = 0.5 in lens 1 becomes 0.5 * 2880 + 2880 = 4320. Where
        // both alphas are positive, lens 1 wins because it is written last. Where neither is, (-1,
        // -1) remains and remap's constant border makes the pixel black.
        if (a[x] > 0.f) dst[x] = cv::Vec2f(src[x][0] * kLens + k * kLens, src[x][1] * kLens);
      }
    }
  }
  return m;
}

// Takes the median of five runs, so one slow run, such as the first with its allocation of out,
// does not move the figure.
double CvRemapMs(const cv::Mat& frame, const cv::Mat& map, cv::Mat& out) {
  std::vector<double> t;
  for (int i = 0; i < 5; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    cv::remap(frame, out, map, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(t.begin(), t.end());
  return t[2];
}

void Report(benchmark::State& state, double oursMs, double cvMs, double v360Ms, double psnr) {
  state.counters["ours_ms"] = oursMs;
  state.counters["cv_remap_ms"] = cvMs;
  state.counters["v360_ms"] = v360Ms;
  // A ratio below 1 means the stitch renderer was faster: 5 ms against 10 ms gives 0.5.
  state.counters["ours_over_cv_remap"] = oursMs / cvMs;
  state.counters["ours_over_v360"] = oursMs / v360Ms;
  state.counters["psnr_vs_v360"] = psnr;
}

void BM_Panorama4KFromTwo2880Lenses(benchmark::State& state) {
  Scene& s = GetScene();
  if (!s.ok) {
    state.SkipWithError("scene could not be made (ffmpeg, skimage picture)");
    return;
  }
  auto mc = std::make_shared<MapContainer>();
  // Assigning a cv::Mat shares its pixels, so the container refers to the scene's own maps and no
  // copy is made.
  mc->map = s.lensMaps;
  mc->alpha = s.lensAlphas;
  mc->cam_mask = cv::Mat(kPanoH, kPanoW, CV_8UC1, cv::Scalar(3));
  mc->lens_count = 2;
  StitchRender sr;
  sr.Init(vxc::BGR24, vxc::BIT_8, mc, true, cv::Vec2f(-1, -1));
  cv::Mat out(kPanoH, kPanoW, CV_8UC3, cv::Scalar::all(0));
  // One matrix carries both lenses side by side, so the list has a single entry although
  // lens_count is 2.
  const std::vector<cv::Mat> in{s.frame};
  double total = 0;
  int frames = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    sr.RenderPano(in, cv::Mat(), out, 0, cv::Vec4f());
    total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    ++frames;
  }
  Ffmpeg("-f rawvideo -pix_fmt bgr24 -s " + std::to_string(2 * kLens) + "x" + std::to_string(kLens) + " -i " +
         s.dir.file("frame.bgr") + " -vf v360=dfisheye:e:w=" + std::to_string(kPanoW) + ":h=" +
         std::to_string(kPanoH) + " -frames:v 1 " + s.dir.file("v360.png"));
  const cv::Mat ref = cv::imread(s.dir.file("v360.png"), cv::IMREAD_COLOR);
  // The last iteration's output is compared. An unreadable reference counts as 0 dB and so falls
  // under the limit below.
  const double psnr = ref.empty() ? 0 : Psnr(out, ref);
  if (psnr < 30) state.SkipWithError("the panorama does not match v360's");
  cv::Mat cvOut;
  const double cvMs = CvRemapMs(s.frame, CombinedMap(s.lensMaps, s.lensAlphas, kPanoH), cvOut);
  const double v360 = V360Ms(s.dir, "v360=dfisheye:e:w=" + std::to_string(kPanoW) + ":h=" + std::to_string(kPanoH));
  Report(state, total / std::max(frames, 1), cvMs, v360, psnr);
}

void BM_Window1080pFromTwo2880Lenses(benchmark::State& state) {
  Scene& s = GetScene();
  if (!s.ok) {
    state.SkipWithError("scene could not be made (ffmpeg, skimage picture)");
    return;
  }
  MapMakerRender mk;
  mk.SetInvalidMapValue(cv::Vec2f(-1, -1), true);
  RenderWindowParams p;
  p.hfov = kWinHfov;
  p.vfov = kWinVfov;
  p.width = kWinW;
  p.height = kWinH;
  p.projectionType = kStereographic;
  // The first angle is -30 here but yaw=30 in the v360 filter below, while 10 keeps its sign. Both
  // must describe the same view, so change them together.
  mk.UpdateRotationInRenderWindowParams(cv::Mat(), p, -30.f, 10.f, 0.f);
  std::vector<cv::Mat> maps, alphas;
  std::vector<std::vector<cv::Mat>> gains;
  // CalcRenderMaps takes one matrix per lens. These row ranges are views into the stacked maps:
  // rows 0 to 1919 for lens 0, 1920 to 3839 for lens 1.
  const std::vector<cv::Mat> lensMaps{s.lensMaps.rowRange(0, kPanoH), s.lensMaps.rowRange(kPanoH, 2 * kPanoH)};
  const std::vector<cv::Mat> lensAlphas{s.lensAlphas.rowRange(0, kPanoH), s.lensAlphas.rowRange(kPanoH, 2 * kPanoH)};
  if (mk.CalcRenderMaps(p, lensMaps, lensAlphas, {}, maps, alphas, gains, kWinW, kWinH, -1, -1, false, false).code_ != 0) {
    state.SkipWithError("window maps failed");
    return;
  }
  auto mc = std::make_shared<MapContainer>();
  // Stacked again, lens 0 on top, in the layout the panorama benchmark uses. This happens before
  // the loop, so the window's map calculation is not in the reported time.
  cv::vconcat(maps[0], maps[1], mc->map);
  cv::vconcat(alphas[0], alphas[1], mc->alpha);
  mc->cam_mask = cv::Mat(kWinH, kWinW, CV_8UC1, cv::Scalar(3));
  mc->lens_count = 2;
  StitchRender sr;
  sr.Init(vxc::BGR24, vxc::BIT_8, mc, true, cv::Vec2f(-1, -1));
  cv::Mat out(kWinH, kWinW, CV_8UC3, cv::Scalar::all(0));
  const std::vector<cv::Mat> in{s.frame};
  double total = 0;
  int frames = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    sr.RenderWindow(in, cv::Mat(), out, 0, cv::Vec4f());
    total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    ++frames;
  }
  // One string serves both the reference picture and the v360 timing, so the view that is checked
  // is also the view that is timed.
  const std::string flat = "v360=dfisheye:flat:w=" + std::to_string(kWinW) + ":h=" + std::to_string(kWinH) +
                           ":h_fov=" + std::to_string(kWinHfov) + ":v_fov=" + std::to_string(kWinVfov) +
                           ":yaw=30:pitch=10";
  Ffmpeg("-f rawvideo -pix_fmt bgr24 -s " + std::to_string(2 * kLens) + "x" + std::to_string(kLens) + " -i " +
         s.dir.file("frame.bgr") + " -vf " + flat + " -frames:v 1 " + s.dir.file("flat.png"));
  const cv::Mat ref = cv::imread(s.dir.file("flat.png"), cv::IMREAD_COLOR);
  const double psnr = ref.empty() ? 0 : Psnr(out, ref);
  if (psnr < 28) state.SkipWithError("the window does not match v360's flat view");
  cv::Mat both;
  cv::vconcat(maps[0], maps[1], both);
  cv::Mat both_a;
  cv::vconcat(alphas[0], alphas[1], both_a);
  cv::Mat cvOut;
  // The row count passed must be the height of one lens's part, here 1080, as CombinedMap uses it
  // to find where lens 1 begins.
  const double cvMs = CvRemapMs(s.frame, CombinedMap(both, both_a, kWinH), cvOut);
  Report(state, total / std::max(frames, 1), cvMs, V360Ms(s.dir, flat), psnr);
}

// A fixed iteration count spares the trial runs the library would use to choose one, each of which
// would repeat the ffmpeg and remap work after the loop.
BENCHMARK(BM_Panorama4KFromTwo2880Lenses)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Window1080pFromTwo2880Lenses)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
