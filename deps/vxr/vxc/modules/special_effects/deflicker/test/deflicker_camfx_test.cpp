// Flicker removal on a photograph through the library's exports: 100 Hz
// lighting sampled at 30 frames per second (a 10 Hz beat, period three
// frames) on a still shot and on a slow sub-pixel pan. The clean frames are
// the truth; flow comes from OpenCV's DIS optical flow, or is the known pan
// motion itself so that only the alignment is measured.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <limits>

#include "special_effects/deflicker/deflicker.h"
#include "special_effects/deflicker/deflicker_cpu.h"

namespace {

constexpr int kW = 320, kH = 240, kFrames = 15;
constexpr double kPanPerFrame = 0.7;  // pixels of the full frame

std::string SkimagePhoto(const char* name) {
  return std::string("/usr/lib/python3/dist-packages/skimage/data/") + name;
}

double Gain(int k) { return 1.0 + 0.12 * std::sin(2.0 * CV_PI * 100.0 * k / 30.0 + 0.4); }

struct Clip {
  std::vector<cv::Mat> clean, flicker;  // planar 4:2:0 frames
};

Clip MakeClip(bool pan) {
  const cv::Mat photo = cv::imread(SkimagePhoto("astronaut.png"), cv::IMREAD_COLOR);
  EXPECT_FALSE(photo.empty());
  Clip c;
  for (int k = 0; k < kFrames; ++k) {
    cv::Mat bgr;
    const double x0 = 60.0 + (pan ? kPanPerFrame * k : 0.0);
    const cv::Mat m = (cv::Mat_<double>(2, 3) << 1, 0, -x0, 0, 1, -120.0);
    cv::warpAffine(photo, bgr, m, cv::Size(kW, kH), cv::INTER_CUBIC, cv::BORDER_REFLECT_101);
    cv::Mat yuv;
    cv::cvtColor(bgr, yuv, cv::COLOR_BGR2YUV_I420);
    c.clean.push_back(yuv);
    cv::Mat f = yuv.clone();
    cv::Mat luma = f.rowRange(0, kH);
    luma.convertTo(luma, -1, Gain(k), 0);
    c.flicker.push_back(f);
  }
  return c;
}

vxc::DeflickerFlowFn DisFlow() {
  auto dis = cv::DISOpticalFlow::create(cv::DISOpticalFlow::PRESET_MEDIUM);
  return [dis](const cv::Mat& a, const cv::Mat& b, cv::Mat& flow) {
    // Brightness-normalised inputs, as a flow network is fed.
    cv::Mat na, nb;
    cv::equalizeHist(a, na);
    cv::equalizeHist(b, nb);
    flow.release();
    dis->calc(na, nb, flow);
    return vxc::aError(vxc::kOk, "", "vxc");
  };
}

// The known pan: the shift between the two images measured by phase
// correlation, snapped to the nearest whole number of frame steps.
vxc::DeflickerFlowFn TruePanFlow(int flow_w) {
  const double step = kPanPerFrame * flow_w / kW;
  return [step](const cv::Mat& a, const cv::Mat& b, cv::Mat& flow) {
    cv::Mat fa, fb;
    a.convertTo(fa, CV_64F);
    b.convertTo(fb, CV_64F);
    const cv::Point2d shift = cv::phaseCorrelate(fa, fb);
    const double frames = std::round(shift.x / step);
    flow.create(a.size(), CV_32FC2);
    flow.setTo(cv::Scalar(static_cast<float>(frames * step), 0.f));
    return vxc::aError(vxc::kOk, "", "vxc");
  };
}

std::vector<cv::Mat> Deflicker(const std::vector<cv::Mat>& in, const vxc::DeflickerFlowFn& fn, int fps = 30,
                               int mode = 2) {
  vxc::Deflicker d;
  vxc::DeflickerParams p;
  p.width = kW;
  p.height = kH;
  p.flow_inference_w = 160;
  p.flow_inference_h = 120;
  p.fps = fps;
  p.Deflicker_mode = mode;
  EXPECT_EQ(vxc::kOk, d.Open(vxc::eComputeType::CPU, p).code_);
  d.SetPixelFormat(vxc::ePixelFormat(6));
  d.SetAIFlowCallback(fn);
  std::vector<cv::Mat> out;
  cv::Mat dst;
  for (const cv::Mat& f : in)
    if (d.Deflick(f, dst).code_ == vxc::kOk) out.push_back(dst.clone());
  for (int guard = 0; guard < 20; ++guard) {
    const vxc::aError e = d.Deflick(cv::Mat(), dst);
    if (e.code_ != vxc::kOk) {
      EXPECT_EQ(vxc::kEof, e.code_);
      break;
    }
    out.push_back(dst.clone());
  }
  EXPECT_EQ(in.size(), out.size());
  return out;
}

const cv::Rect kInner(16, 16, kW - 32, kH - 32);

double MeanVariance(const std::vector<cv::Mat>& frames) {
  std::vector<double> means;
  for (const cv::Mat& f : frames) means.push_back(cv::mean(f.rowRange(0, kH)(kInner))[0]);
  double m = 0, v = 0;
  for (double x : means) m += x;
  m /= means.size();
  for (double x : means) v += (x - m) * (x - m);
  return v / means.size();
}

// PSNR of the luma of the whole clip (one mean squared error over all frames).
double LumaPsnr(const std::vector<cv::Mat>& a, const std::vector<cv::Mat>& truth) {
  double se = 0, n = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double e = cv::norm(a[i].rowRange(0, kH)(kInner), truth[i].rowRange(0, kH)(kInner), cv::NORM_L2);
    se += e * e;
    n += kInner.area();
  }
  return 10.0 * std::log10(255.0 * 255.0 / std::max(se / n, 1e-12));
}

struct Case {
  const char* name;
  bool pan;
  bool true_flow;
  double variance_factor;  // the variance of the frame means falls at least this much
  double psnr_gain_db;     // and PSNR against the clean frames rises at least this much
};

TEST(DeflickerPhoto, FlickerFallsAndTheFramesApproachTheCleanShot) {
  const Case cases[] = {
      {"still, DIS flow", false, false, 20.0, 10.0},
      {"pan, DIS flow", true, false, 20.0, 9.0},
      {"pan, true flow", true, true, 20.0, 9.0},
  };
  for (const Case& c : cases) {
    const Clip clip = MakeClip(c.pan);
    const auto out = Deflicker(clip.flicker, c.true_flow ? TruePanFlow(160) : DisFlow());
    ASSERT_EQ(clip.clean.size(), out.size()) << c.name;
    const double v_in = MeanVariance(clip.flicker), v_out = MeanVariance(out), v_clean = MeanVariance(clip.clean);
    const double p_in = LumaPsnr(clip.flicker, clip.clean), p_out = LumaPsnr(out, clip.clean);
    std::printf("%s: mean variance %.3f -> %.3f (clean %.3f), PSNR %.2f -> %.2f dB\n", c.name, v_in, v_out, v_clean,
                p_in, p_out);
    EXPECT_LT(v_out - v_clean, (v_in - v_clean) / c.variance_factor) << c.name;
    EXPECT_GT(p_out, p_in + c.psnr_gain_db) << c.name;
  }
}

double MaxDiff(const std::vector<cv::Mat>& a, const std::vector<cv::Mat>& b) {
  EXPECT_EQ(a.size(), b.size());
  double worst = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, cv::norm(a[i], b[i], cv::NORM_INF));
  return worst;
}

// The frame rate picks the processing: 30 and 60 run the three-frame merge,
// 24 and 48 the wide window, 200 the two-frame one; the caller's mode only
// widens the wide window's half width (4 instead of 2) and changes nothing
// at 30 frames per second.
TEST(DeflickerPhoto, FrameRateAndModeReachTheAlgorithm) {
  const Clip clip = MakeClip(false);
  const auto flow = TruePanFlow(160);
  const auto base = Deflicker(clip.flicker, flow, 30, 2);
  struct Case {
    int fps, mode;
    bool same_as_base;
  } cases[] = {{60, 2, true}, {30, 4, true}, {0, 3, true}, {24, 2, false}, {200, 2, false}};
  for (const Case& c : cases) {
    const double d = MaxDiff(Deflicker(clip.flicker, flow, c.fps, c.mode), base);
    if (c.same_as_base)
      EXPECT_EQ(d, 0.0) << c.fps << " " << c.mode;
    else
      EXPECT_GT(d, 2.0) << c.fps << " " << c.mode;
  }
  // The wide window: 24, 25, 50, 100, 120, 48 and 240 run it alike; a
  // caller's mode 4 widens it.
  const auto wide2 = Deflicker(clip.flicker, flow, 24, 2), wide4 = Deflicker(clip.flicker, flow, 24, 4);
  for (int fps : {25, 50, 100, 120, 48, 240}) EXPECT_EQ(MaxDiff(Deflicker(clip.flicker, flow, fps, 2), wide2), 0.0) << fps;
  EXPECT_EQ(MaxDiff(Deflicker(clip.flicker, flow, 48, 4), wide4), 0.0);
  EXPECT_GT(MaxDiff(wide4, wide2), 2.0);
}

// The same frames through ffmpeg's own deflicker filter (a window of three
// frames, arithmetic mean): planar 4:2:0 in, planar 4:2:0 out.
std::vector<cv::Mat> FfmpegDeflicker(const std::vector<cv::Mat>& in, int w, int h, double* seconds) {
  char dir_template[] = "/tmp/deflicker-ffmpeg.XXXXXX";
  const char* dir = mkdtemp(dir_template);
  EXPECT_NE(nullptr, dir);
  const std::string src = std::string(dir) + "/in.yuv", out = std::string(dir) + "/out.yuv";
  {
    std::ofstream f(src, std::ios::binary);
    for (const cv::Mat& m : in) f.write(reinterpret_cast<const char*>(m.data), static_cast<std::streamsize>(m.total()));
  }
  const std::string cmd = "ffmpeg -v error -nostdin -y -f rawvideo -pix_fmt yuv420p -s " + std::to_string(w) + "x" +
                          std::to_string(h) + " -r 30 -i " + src +
                          " -vf deflicker=size=3:mode=am -f rawvideo -pix_fmt yuv420p " + out;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(0, std::system(cmd.c_str()));
  *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::vector<cv::Mat> frames;
  std::ifstream f(out, std::ios::binary);
  for (size_t i = 0; i < in.size(); ++i) {
    cv::Mat m(h * 3 / 2, w, CV_8UC1);
    f.read(reinterpret_cast<char*>(m.data), static_cast<std::streamsize>(m.total()));
    if (!f) break;
    frames.push_back(m);
  }
  std::remove(src.c_str());
  std::remove(out.c_str());
  rmdir(dir);
  return frames;
}

TEST(DeflickerPhoto, SideBySideWithFfmpegsFilter) {
  for (bool pan : {false, true}) {
    const Clip clip = MakeClip(pan);
    double ff_seconds = 0;
    const auto theirs = FfmpegDeflicker(clip.flicker, kW, kH, &ff_seconds);
    ASSERT_EQ(clip.flicker.size(), theirs.size());
    const auto ours = Deflicker(clip.flicker, DisFlow());
    const double p_ours = LumaPsnr(ours, clip.clean), p_theirs = LumaPsnr(theirs, clip.clean);
    std::printf("%s: PSNR ours %.2f dB, ffmpeg deflicker %.2f dB\n", pan ? "pan" : "still", p_ours, p_theirs);
    EXPECT_GE(p_ours, p_theirs) << (pan ? "pan" : "still");
  }
}

TEST(DeflickerPhoto, TimePerFullHdFrameBesideFfmpeg) {
  const int W = 1920, H = 1080, n = 6;
  const cv::Mat photo = cv::imread(SkimagePhoto("astronaut.png"), cv::IMREAD_COLOR);
  cv::Mat big;
  cv::resize(photo, big, cv::Size(W, H), 0, 0, cv::INTER_CUBIC);
  cv::Mat yuv;
  cv::cvtColor(big, yuv, cv::COLOR_BGR2YUV_I420);
  std::vector<cv::Mat> frames;
  for (int k = 0; k < n; ++k) {
    cv::Mat f = yuv.clone();
    cv::Mat luma = f.rowRange(0, H);
    luma.convertTo(luma, -1, Gain(k), 0);
    frames.push_back(f);
  }
  double ff_seconds = 0;
  ASSERT_EQ(static_cast<size_t>(n), FfmpegDeflicker(frames, W, H, &ff_seconds).size());
  vxc::Deflicker d;
  vxc::DeflickerParams p;
  p.width = W;
  p.height = H;
  ASSERT_EQ(vxc::kOk, d.Open(vxc::eComputeType::CPU, p).code_);
  d.SetAIFlowCallback(DisFlow());
  cv::Mat dst;
  int delivered = 0;
  std::vector<double> out_means;
  const auto t0 = std::chrono::steady_clock::now();
  for (const cv::Mat& f : frames) {
    if (d.Deflick(f, dst).code_ == vxc::kOk) {
      ++delivered;
      out_means.push_back(cv::mean(dst.rowRange(0, H))[0]);
    }
  }
  while (d.Deflick(cv::Mat(), dst).code_ == vxc::kOk) {
    ++delivered;
    out_means.push_back(cv::mean(dst.rowRange(0, H))[0]);
  }
  const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(n, delivered);
  // What was timed removed flicker: the frame means vary less than the input's.
  std::vector<double> in_means;
  for (const cv::Mat& f : frames) in_means.push_back(cv::mean(f.rowRange(0, H))[0]);
  const auto variance = [](const std::vector<double>& v) {
    double m = 0, q = 0;
    for (double x : v) m += x;
    m /= v.size();
    for (double x : v) q += (x - m) * (x - m);
    return q / v.size();
  };
  EXPECT_LT(variance(out_means), 0.5 * variance(in_means));
  std::printf("1080p: %.1f ms per frame, ffmpeg deflicker %.1f ms per frame (process included), ratio %.1f\n",
              1000 * ours / n, 1000 * ff_seconds / n, ours / ff_seconds);
}

// The deflicker's own operations are exported beside the facade: the
// remapping maps of a steady flow move a photograph as OpenCV's warpAffine
// moves it by the same whole-pixel shift.
TEST(DeflickerExports, FlowMapsMoveAFrameAsWarpAffineDoes) {
  const cv::Mat photo = cv::imread(SkimagePhoto("astronaut.png"), cv::IMREAD_GRAYSCALE);
  ASSERT_FALSE(photo.empty());
  cv::Mat gray;
  cv::resize(photo, gray, cv::Size(256, 192), 0, 0, cv::INTER_AREA);
  vxc::DeflickerParams p;
  p.width = gray.cols;
  p.height = gray.rows;
  vxc::DeflickerCpu d(p);
  const struct {
    float fx, fy, scale;
  } cases[] = {{6.f, -4.f, 0.5f}, {-3.f, 5.f, 1.f}, {0.f, 0.f, 0.5f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.fx) + "," + std::to_string(c.fy) + " x" + std::to_string(c.scale));
    const cv::Mat flow(gray.size(), CV_32FC2, cv::Scalar(c.fx, c.fy));
    cv::Mat mx, my, mask, moved, want;
    d.GenerateMap(flow, mx, my, mask, c.scale);
    cv::remap(gray, moved, mx, my, cv::INTER_NEAREST);
    const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, c.fx * c.scale, 0, 1, c.fy * c.scale);
    cv::warpAffine(gray, want, shift, gray.size(), cv::INTER_NEAREST);
    const cv::Rect inner(8, 8, gray.cols - 16, gray.rows - 16);
    EXPECT_EQ(cv::norm(moved(inner), want(inner), cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::countNonZero(mask(inner)), inner.area());
  }
}

// Parameters the deflicker cannot work with are refused by Open before
// anything is made (no exception, no frame that fails later), and the same
// facade then opens with workable ones and takes frames of that size.
TEST(DeflickerExports, OpenRefusesSizesAndValuesItCannotWorkWith) {
  struct Case {
    const char* name;
    void (*change)(vxc::DeflickerParams&);
  };
  const Case cases[] = {
      {"100000 square", [](vxc::DeflickerParams& p) { p.width = p.height = 100000; }},
      {"widest int", [](vxc::DeflickerParams& p) { p.width = 2147483646; p.height = 2; }},
      {"16386 wide", [](vxc::DeflickerParams& p) { p.width = 16386; p.height = 64; }},
      {"16386 tall", [](vxc::DeflickerParams& p) { p.width = 64; p.height = 16386; }},
      {"16384 square, beyond the pixel count", [](vxc::DeflickerParams& p) { p.width = p.height = 16384; }},
      {"flow 2^20 wide", [](vxc::DeflickerParams& p) { p.flow_inference_w = 1 << 20; }},
      {"flow widest int", [](vxc::DeflickerParams& p) { p.flow_inference_h = 2147483647; }},
      {"motion_min NaN", [](vxc::DeflickerParams& p) { p.motion_min = std::nanf(""); }},
      {"motion_max infinite", [](vxc::DeflickerParams& p) { p.motion_max = std::numeric_limits<float>::infinity(); }},
      {"flow_scale NaN", [](vxc::DeflickerParams& p) { p.flow_scale = std::nanf(""); }},
      {"flow 16385 wide", [](vxc::DeflickerParams& p) { p.flow_inference_w = 16385; }},
  };
  const cv::Mat frame(96, 64, CV_8UC1, cv::Scalar(90));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vxc::DeflickerParams p;
    p.width = 64;
    p.height = 64;
    p.flow_inference_w = 32;
    p.flow_inference_h = 32;
    c.change(p);
    for (const vxc::eComputeType type : {vxc::eComputeType::CPU, vxc::eComputeType::METAL}) {
      vxc::Deflicker d;
      const vxc::aError e = d.Open(type, p);
      EXPECT_EQ(vxc::kInvalidParam, e.code_);
      EXPECT_FALSE(e.message_.empty());
      cv::Mat dst;
      EXPECT_EQ(vxc::kUninited, d.Deflick(frame, dst).code_);
      vxc::DeflickerParams good;
      good.width = 64;
      good.height = 64;
      good.flow_inference_w = 32;
      good.flow_inference_h = 32;
      ASSERT_EQ(vxc::kOk, d.Open(type, good).code_);
      d.SetPixelFormat(vxc::ePixelFormat(6));
      d.SetAIFlowCallback([](const cv::Mat& a, const cv::Mat&, cv::Mat& flow) {
        flow = cv::Mat(a.size(), CV_32FC2, cv::Scalar::all(0));
        return vxc::aError(vxc::kOk, "", "vxc");
      });
      const vxc::aError first = d.Deflick(frame, dst);
      EXPECT_TRUE(first.code_ == vxc::kOk || first.code_ == vxc::kEagain) << first.toString();
    }
  }
  // A strong-motion divisor of 0 is taken: the motion level is then beyond
  // every knot and the motion-weighted merge gets no neighbour weight.
  for (const vxc::eComputeType type : {vxc::eComputeType::CPU, vxc::eComputeType::METAL}) {
    vxc::DeflickerParams p;
    p.width = 64;
    p.height = 64;
    p.flow_inference_w = 32;
    p.flow_inference_h = 32;
    p.motion_norm = 0.0f;
    vxc::Deflicker d;
    ASSERT_EQ(vxc::kOk, d.Open(type, p).code_);
    d.SetPixelFormat(vxc::ePixelFormat(6));
    d.SetAIFlowCallback([](const cv::Mat& a, const cv::Mat&, cv::Mat& flow) {
      flow = cv::Mat(a.size(), CV_32FC2, cv::Scalar::all(0));
      return vxc::aError(vxc::kOk, "", "vxc");
    });
    cv::Mat dst;
    for (int k = 0; k < 4; ++k) {
      const vxc::aError e = d.Deflick(frame, dst);
      EXPECT_TRUE(e.code_ == vxc::kOk || e.code_ == vxc::kEagain) << e.toString();
    }
  }
  // The largest sizes that are taken still open (no frame is made here).
  vxc::DeflickerParams edge;
  edge.width = 2;
  edge.height = 16384;
  edge.flow_inference_w = 4096;
  edge.flow_inference_h = 4096;
  vxc::Deflicker d;
  EXPECT_EQ(vxc::kOk, d.Open(vxc::eComputeType::CPU, edge).code_);
  // A size the implementation itself refuses (odd) is its Open's failure,
  // and the facade keeps that implementation.
  vxc::DeflickerParams odd;
  odd.width = 63;
  odd.height = 64;
  vxc::Deflicker o;
  EXPECT_EQ(vxc::kInvalidParam, o.Open(vxc::eComputeType::CPU, odd).code_);
  EXPECT_EQ(-12, o.Open(vxc::eComputeType::CPU, edge).code_);
}

}  // namespace
