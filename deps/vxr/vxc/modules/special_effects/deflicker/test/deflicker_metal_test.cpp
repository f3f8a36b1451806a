// The deflicker on the Metal device against the CPU deflicker: the same
// frames out of every mode for streams of every length, the flickering
// photograph clips merged alike, and device failures reported as errors.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <mutex>
#include <cmath>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "llog/log_capture.h"
#include "metal/metal_command_buffer.h"
#include "metal/metal_compute_encoder.h"
#include "metal/metal_context.h"
#include "mtl/device_limits.h"
#include "mtl/metal.h"
#include "special_effects/deflicker/deflicker.h"
#include "special_effects/deflicker/deflicker_cpu.h"
#include "special_effects/deflicker/deflicker_metal.h"
#include "metal/metal_buffer.h"
#include "metal/metal_texture.h"

namespace {

struct Mode {
  const char* name;
  int fps;
  int set_mode;  // -1: the mode the frame rate chooses
};
const Mode kModes[] = {{"mode0", 30, 0}, {"mode1", 200, -1}, {"mode2", 30, -1}, {"mode3", 25, -1}, {"mode4", 48, -1}};

vxc::DeflickerParams Params(const Mode& m, int w, int h, int fw, int fh) {
  vxc::DeflickerParams p;
  p.width = w;
  p.height = h;
  p.flow_inference_w = fw;
  p.flow_inference_h = fh;
  p.fps = m.fps;
  if (m.name == std::string("mode4")) p.Deflicker_mode = 4;
  return p;
}

vxc::aError Ok() { return vxc::aError(vxc::kOk, "", "vxc"); }

vxc::DeflickerFlowFn UniformFlow(float dx) {
  return [dx](const cv::Mat& a, const cv::Mat&, cv::Mat& flow) {
    flow.create(a.size(), CV_32FC2);
    flow.setTo(cv::Scalar(dx, 0.f));
    return Ok();
  };
}

struct StreamRun {
  std::vector<int> codes;
  std::vector<cv::Mat> frames;
  bool ended = false;
};

// Feeds the frames, then drains until -21 (with a guard against a stream
// that never ends).
StreamRun Stream(vxc::DeflickerBase& d, const std::vector<cv::Mat>& in) {
  StreamRun r;
  cv::Mat dst;
  for (const cv::Mat& f : in) {
    const vxc::aError e = d.Deflick(f, dst);
    r.codes.push_back(e.code_);
    if (e.code_ == vxc::kOk) r.frames.push_back(dst.clone());
  }
  for (int k = 0; k < 3 * static_cast<int>(in.size()) + 8; ++k) {
    const vxc::aError e = d.Deflick(cv::Mat(), dst);
    r.codes.push_back(e.code_);
    if (e.code_ == vxc::kOk) r.frames.push_back(dst.clone());
    if (e.code_ == vxc::kEof) {
      r.ended = true;
      break;
    }
    if (e.code_ != vxc::kEagain && e.code_ != vxc::kOk) break;
  }
  return r;
}

template <class D>
std::unique_ptr<D> Open(const vxc::DeflickerParams& p, const Mode& m, const vxc::DeflickerFlowFn& fn) {
  auto d = std::make_unique<D>(p);
  EXPECT_EQ(vxc::kOk, d->Init().code_) << m.name;
  if (m.set_mode >= 0) d->params_.Deflicker_mode = m.set_mode;
  d->flow_estimator_ = fn;
  return d;
}

// Flat frame i with a gradient: every frame names itself by its level.
cv::Mat Flat(int i, int w, int h) {
  cv::Mat f(h * 3 / 2, w, CV_8UC1, cv::Scalar(20 + 25 * i));
  return f;
}

double MaxDiff(const cv::Mat& a, const cv::Mat& b) { return cv::norm(a, b, cv::NORM_INF); }

TEST(DeflickerMetal, StreamsOf1To8FramesComeOutWholeAndEndInEveryMode) {
  constexpr int kW = 64, kH = 48;
  for (const Mode& m : kModes) {
    const vxc::DeflickerParams p = Params(m, kW, kH, 32, 24);
    // One object per back end, stream after stream on the same object.
    auto gpu = Open<vxc::DeflickerMetal>(p, m, UniformFlow(0.f));
    auto cpu = Open<vxc::DeflickerCpu>(p, m, UniformFlow(0.f));
    for (int n = 1; n <= 8; ++n) {
      std::vector<cv::Mat> in;
      for (int i = 0; i < n; ++i) in.push_back(Flat(i, kW, kH));
      const StreamRun g = Stream(*gpu, in), c = Stream(*cpu, in);
      EXPECT_TRUE(g.ended) << m.name << " n=" << n;
      ASSERT_EQ(static_cast<size_t>(n), g.frames.size()) << m.name << " n=" << n;
      ASSERT_EQ(c.frames.size(), g.frames.size()) << m.name << " n=" << n;
      for (int k = 0; k < n; ++k)
        EXPECT_LE(MaxDiff(g.frames[k], c.frames[k]), 1) << m.name << " n=" << n << " frame " << k;
      for (int code : g.codes) EXPECT_TRUE(code == 0 || code == vxc::kEagain || code == vxc::kEof) << m.name << code;
    }
  }
}

// The flickering photograph of the CPU tests: 100 Hz light at 30 fps on a
// still shot and on a slow pan.
double Gain(int k) { return 1.0 + 0.12 * std::sin(2.0 * CV_PI * 100.0 * k / 30.0 + 0.4); }

std::vector<cv::Mat> FlickerClip(bool pan, int w, int h, int frames, std::vector<cv::Mat>* clean = nullptr) {
  const cv::Mat photo = cv::imread("/usr/lib/python3/dist-packages/skimage/data/astronaut.png", cv::IMREAD_COLOR);
  EXPECT_FALSE(photo.empty());
  std::vector<cv::Mat> out;
  for (int k = 0; k < frames; ++k) {
    cv::Mat bgr, yuv;
    const double x0 = 60.0 + (pan ? 0.7 * k : 0.0);
    const cv::Mat m = (cv::Mat_<double>(2, 3) << 1, 0, -x0, 0, 1, -120.0);
    cv::warpAffine(photo, bgr, m, cv::Size(w, h), cv::INTER_CUBIC, cv::BORDER_REFLECT_101);
    cv::cvtColor(bgr, yuv, cv::COLOR_BGR2YUV_I420);
    if (clean != nullptr) clean->push_back(yuv.clone());
    cv::Mat luma = yuv.rowRange(0, h);
    luma.convertTo(luma, -1, Gain(k), 0);
    out.push_back(yuv);
  }
  return out;
}

// Flow between two frames of the pan: the shift of the two images found by
// phase correlation, the same for every pixel.
vxc::DeflickerFlowFn PanFlow() {
  return [](const cv::Mat& a, const cv::Mat& b, cv::Mat& flow) {
    cv::Mat fa, fb;
    a.convertTo(fa, CV_64F);
    b.convertTo(fb, CV_64F);
    const cv::Point2d shift = cv::phaseCorrelate(fa, fb);
    flow.create(a.size(), CV_32FC2);
    flow.setTo(cv::Scalar(static_cast<float>(shift.x), static_cast<float>(shift.y)));
    return Ok();
  };
}

TEST(DeflickerMetal, FlickerClipsMergeAsOnTheCpu) {
  constexpr int kW = 320, kH = 240;
  // Both merges: weighted by motion, and by the block variance (whose
  // difference maps are opened and blurred on the device).
  for (bool motion : {true, false})
  for (bool pan : {false, true}) {
    std::vector<cv::Mat> clip_clean;
    const std::vector<cv::Mat> clip = FlickerClip(pan, kW, kH, 9, &clip_clean);
    for (const Mode& m : kModes) {
      vxc::DeflickerParams p = Params(m, kW, kH, 160, 120);
      p.enable_motion = motion;
      // The pan's own motion as the flow, measured on the images each back
      // end hands over: the warps, merges and weights are compared.
      const vxc::DeflickerFlowFn fn = pan ? PanFlow() : UniformFlow(0.f);
      auto gpu = Open<vxc::DeflickerMetal>(p, m, fn);
      auto cpu = Open<vxc::DeflickerCpu>(p, m, fn);
      const StreamRun g = Stream(*gpu, clip), c = Stream(*cpu, clip);
      ASSERT_TRUE(g.ended) << m.name;
      ASSERT_EQ(clip.size(), g.frames.size()) << m.name;
      ASSERT_EQ(clip.size(), c.frames.size()) << m.name;
      // The still shot: equal within one level everywhere. The pan: the
      // device warps with the flow sampled at a quarter of the flow image
      // and the CPU with full maps, so a few pixels on sharp edges may
      // differ by two or three levels.
      double se_g = 0, se_c = 0;
      for (size_t k = 0; k < clip.size(); ++k) {
        cv::Mat diff;
        cv::absdiff(g.frames[k], c.frames[k], diff);
        const std::string where = std::string(m.name) + (pan ? " pan" : " still") + (motion ? " motion" : " variance") +
                                  " frame " + std::to_string(k);
        if (!pan) {
          EXPECT_LE(cv::norm(diff, cv::NORM_INF), 1) << where;
        } else {
          EXPECT_LE(cv::norm(diff, cv::NORM_INF), 3) << where;
          EXPECT_LE(cv::countNonZero(diff > 1), static_cast<int>(diff.total() / 500)) << where;
          EXPECT_LE(cv::mean(diff)[0], 0.35) << where;
        }
        cv::Mat clean = clip_clean[k].rowRange(0, kH), gy = g.frames[k].rowRange(0, kH), cy = c.frames[k].rowRange(0, kH);
        se_g += cv::norm(gy, clean, cv::NORM_L2SQR);
        se_c += cv::norm(cy, clean, cv::NORM_L2SQR);
      }
      // Against the clean frames the device comes within 0.2 dB of the CPU.
      EXPECT_LE(se_g, se_c * 1.05) << m.name << (pan ? " pan" : " still") << (motion ? " motion" : " variance");
    }
  }
}

// A textured frame that moves one pixel to the right per frame and grows
// brighter by 8 levels per frame, so that its mean names it.
std::vector<cv::Mat> MovingTexture(int n, int w, int h) {
  cv::RNG rng(11);
  cv::Mat base(h * 3 / 2 + 8, w + 16, CV_8UC1);
  rng.fill(base, cv::RNG::UNIFORM, 40, 160);
  cv::GaussianBlur(base, base, cv::Size(0, 0), 2.5);
  std::vector<cv::Mat> out;
  for (int i = 0; i < n; ++i) {
    cv::Mat f = base(cv::Rect(8 - i, 4, w, h * 3 / 2)).clone();
    f.rowRange(0, h) += cv::Scalar(8 * i);
    out.push_back(f);
  }
  return out;
}

int FrameOf(const cv::Mat& small, double mean0) {
  return static_cast<int>(std::lround((cv::mean(small)[0] - mean0) / 8.0));
}

// Phase-correlation flow; the estimate between frame `bad` and the next
// one (either way) fails, whichever call asks for it.
vxc::DeflickerFlowFn FailingPairFlow(int bad, double mean0) {
  return [bad, mean0](const cv::Mat& a, const cv::Mat& b, cv::Mat& flow) {
    const int ia = FrameOf(a, mean0), ib = FrameOf(b, mean0);
    if (std::min(ia, ib) == bad && std::max(ia, ib) == bad + 1)
      return vxc::aError(vxc::kException, "no flow", "vxc");
    cv::Mat fa, fb;
    a.convertTo(fa, CV_64F);
    b.convertTo(fb, CV_64F);
    const cv::Point2d shift = cv::phaseCorrelate(fa, fb);
    flow.create(a.size(), CV_32FC2);
    flow.setTo(cv::Scalar(static_cast<float>(shift.x), static_cast<float>(shift.y)));
    return Ok();
  };
}

TEST(DeflickerMetal, ARecycledRecordCarriesNothingIntoTheNextStream) {
  // Streams broken off by a reset leave records that held predictions; the
  // next stream must come out as from a fresh object.
  // Frames large enough for predictions (their 1/8 images must be 12 wide).
  constexpr int kW = 192, kH = 144;
  const std::vector<cv::Mat> moving = MovingTexture(7, kW, kH);
  for (const Mode& m : {kModes[1], kModes[2]}) {
    const vxc::DeflickerParams p = Params(m, kW, kH, 96, 72);
    std::vector<cv::Mat> noise;
    cv::RNG rng(7);
    for (int i = 0; i < 6; ++i) {
      cv::Mat a(kH * 3 / 2, kW, CV_8UC1);
      rng.fill(a, cv::RNG::UNIFORM, 0, 255);
      noise.push_back(a);
    }
    auto used = Open<vxc::DeflickerMetal>(p, m, FailingPairFlow(-10, 0));
    auto fresh = Open<vxc::DeflickerMetal>(p, m, FailingPairFlow(-10, 0));
    cv::Mat dst;
    for (const cv::Mat& f : noise) used->Deflick(f, dst);
    used->ResetProgress();
    const StreamRun a = Stream(*used, moving), b = Stream(*fresh, moving);
    ASSERT_EQ(moving.size(), a.frames.size()) << m.name;
    ASSERT_EQ(moving.size(), b.frames.size()) << m.name;
    for (size_t k = 0; k < a.frames.size(); ++k) EXPECT_EQ(0, MaxDiff(a.frames[k], b.frames[k])) << m.name << " " << k;
  }
}

TEST(DeflickerMetal, AFailedFlowLeavesThatNeighbourOutAsOnTheCpu) {
  // The flow between frames 2 and 3 fails: both back ends merge those two
  // frames without each other and every other frame as usual; a stream
  // whose queued flows fell out of step would warp with the wrong fields.
  constexpr int kW = 64, kH = 48;
  const std::vector<cv::Mat> moving = MovingTexture(8, kW, kH);
  cv::Mat small;
  cv::resize(moving[0].rowRange(0, kH), small, cv::Size(32, 24), 0, 0, cv::INTER_AREA);
  const double mean0 = cv::mean(small)[0];
  for (const Mode& m : kModes) {
    const vxc::DeflickerParams p = Params(m, kW, kH, 32, 24);
    auto gpu = Open<vxc::DeflickerMetal>(p, m, FailingPairFlow(2, mean0));
    auto cpu = Open<vxc::DeflickerCpu>(p, m, FailingPairFlow(2, mean0));
    const StreamRun g = Stream(*gpu, moving), c = Stream(*cpu, moving);
    EXPECT_TRUE(g.ended) << m.name;
    ASSERT_EQ(moving.size(), g.frames.size()) << m.name;
    ASSERT_EQ(moving.size(), c.frames.size()) << m.name;
    for (size_t k = 0; k < moving.size(); ++k) {
      cv::Mat diff;
      cv::absdiff(g.frames[k].rowRange(0, kH).colRange(4, kW - 4), c.frames[k].rowRange(0, kH).colRange(4, kW - 4),
                  diff);
      EXPECT_LE(cv::mean(diff)[0], 4.0) << m.name << " frame " << k;
    }
    // The next stream is whole again.
    EXPECT_EQ(moving.size(), Stream(*gpu, moving).frames.size()) << m.name;
  }
}

// Every flow that involves frame 3 fails, so in the interval modes its
// steady call aligns nothing and frame 3 goes out as it is: it is still the
// previous output that the next frame is merged with (which fails again),
// not the output before it, as on the CPU (merging with the output before
// it moves frames 4 and 5 about 7 levels away from the CPU's in mode 3; the
// warps of the two back ends differ by about 3 at most).
vxc::DeflickerFlowFn FailingFrameFlow(int bad, double mean0) {
  const vxc::DeflickerFlowFn any = FailingPairFlow(-10, mean0);
  return [bad, mean0, any](const cv::Mat& a, const cv::Mat& b, cv::Mat& flow) {
    if (FrameOf(a, mean0) == bad || FrameOf(b, mean0) == bad) return vxc::aError(vxc::kException, "no flow", "vxc");
    return any(a, b, flow);
  };
}

TEST(DeflickerMetal, AFrameWithoutAnyFlowGoesOutAloneAndIsTheNextPreviousOutput) {
  constexpr int kW = 64, kH = 48;
  const std::vector<cv::Mat> moving = MovingTexture(8, kW, kH);
  cv::Mat small;
  cv::resize(moving[0].rowRange(0, kH), small, cv::Size(32, 24), 0, 0, cv::INTER_AREA);
  const double mean0 = cv::mean(small)[0];
  for (const Mode& m : {kModes[3], kModes[4]}) {
    const vxc::DeflickerParams p = Params(m, kW, kH, 32, 24);
    auto gpu = Open<vxc::DeflickerMetal>(p, m, FailingFrameFlow(3, mean0));
    auto cpu = Open<vxc::DeflickerCpu>(p, m, FailingFrameFlow(3, mean0));
    const StreamRun g = Stream(*gpu, moving), c = Stream(*cpu, moving);
    EXPECT_TRUE(g.ended) << m.name;
    ASSERT_EQ(moving.size(), g.frames.size()) << m.name;
    ASSERT_EQ(moving.size(), c.frames.size()) << m.name;
    for (size_t k = 0; k < moving.size(); ++k) {
      cv::Mat diff;
      cv::absdiff(g.frames[k].rowRange(0, kH).colRange(4, kW - 4), c.frames[k].rowRange(0, kH).colRange(4, kW - 4),
                  diff);
      EXPECT_LE(cv::mean(diff)[0], 4.0) << m.name << " frame " << k;
    }
  }
}

// A frame of another height or another width than the stream was opened
// with would be uploaded into planes of the opened size: it is refused and
// not counted, in every mode.
TEST(DeflickerMetal, AFrameOfAnotherSizeIsRefused) {
  constexpr int kW = 64, kH = 48;
  for (const Mode& m : kModes) {
    const vxc::DeflickerParams p = Params(m, kW, kH, 32, 24);
    auto gpu = Open<vxc::DeflickerMetal>(p, m, UniformFlow(0.f));
    cv::Mat dst;
    for (const cv::Size s : {cv::Size(kW, kH - 8), cv::Size(kW - 8, kH)}) {
      const vxc::aError e = gpu->Deflick(Flat(0, s.width, s.height), dst);
      EXPECT_EQ(vxc::kInvalidParam, e.code_) << m.name << " " << s;
      EXPECT_EQ(0, gpu->in_seq_) << m.name << " " << s;
    }
    // A frame of the opened size is taken in.
    gpu->Deflick(Flat(0, kW, kH), dst);
    EXPECT_EQ(1, gpu->in_seq_) << m.name;
  }
}

TEST(DeflickerMetal, DeviceFailuresAreErrorsNotStaleFrames) {
  constexpr int kW = 64, kH = 48;
  struct Case {
    const char* name;
    std::atomic<int>* hook;
  };
  mtl::Hooks& h = mtl::hooks();
  const Case cases[] = {{"allocation", &h.fail_allocation},
                        {"command buffer", &h.fail_command_buffer},
                        {"encoder", &h.fail_encoder}};
  for (const Mode& m : kModes) {
    for (const Case& c : cases) {
      const vxc::DeflickerParams p = Params(m, kW, kH, 32, 24);
      auto gpu = Open<vxc::DeflickerMetal>(p, m, UniformFlow(0.f));
      cv::Mat dst;
      // A failure while the very first frame is taken in: the frame is not
      // counted and the call says so.
      *c.hook = 1;
      const vxc::aError e = gpu->Deflick(Flat(0, kW, kH), dst);
      *c.hook = 0;
      if (c.hook == &h.fail_allocation) {
        EXPECT_EQ(vxc::kMetalError, e.code_) << m.name << " " << c.name;
        EXPECT_EQ(0, gpu->in_seq_) << m.name;
      } else {
        EXPECT_NE(vxc::kOk, e.code_) << m.name << " " << c.name;
      }
      // Failures later in the stream: a call either gives a frame of the
      // stream, or an error; the stream then still comes to its end and
      // never gives more frames than it took, nor the same one twice.
      gpu->ResetProgress();
      int accepted = 0, outputs = 0, last_in = -1;
      bool ended = false;
      std::vector<int> seen;
      for (int i = 0; i < 8; ++i) {
        if (i % 3 == 2) *c.hook = 1;
        const vxc::aError r = gpu->Deflick(Flat(i, kW, kH), dst);
        *c.hook = 0;
        if (gpu->in_seq_ > last_in) ++accepted;
        last_in = gpu->in_seq_;
        if (r.code_ == vxc::kOk) ++outputs;
      }
      for (int k = 0; k < 40 && !ended; ++k) {
        const vxc::aError r = gpu->Deflick(cv::Mat(), dst);
        if (r.code_ == vxc::kOk) ++outputs;
        ended = r.code_ == vxc::kEof || (r.code_ != vxc::kOk && r.code_ != vxc::kEagain && gpu->in_seq_ == 0);
      }
      EXPECT_TRUE(ended) << m.name << " " << c.name;
      EXPECT_LE(outputs, accepted) << m.name << " " << c.name;
      EXPECT_GT(outputs, 0) << m.name << " " << c.name;
      // And the next stream is whole.
      std::vector<cv::Mat> in;
      for (int i = 0; i < 6; ++i) in.push_back(Flat(i, kW, kH));
      EXPECT_EQ(in.size(), Stream(*gpu, in).frames.size()) << m.name << " " << c.name;
    }
  }
  h.Reset();
}

// A wide-mode frame whose merge with the previous output cannot be aligned
// goes out as the first stage left it; when that output cannot be handed
// over (here its conversion to the caller's format fails), the call returns
// the conversion's error, logged, and neither counts the frame nor takes
// the previous output's place.
TEST(DeflickerMetal, WideModeOutputThatCannotBeConvertedIsAnErrorNotAFrame) {
  constexpr int kW = 64, kH = 48;
  const Mode& m = kModes[3];  // N = 2
  vxc::DeflickerMetal* raw = nullptr;
  bool armed = false, fired = false;
  auto gpu = Open<vxc::DeflickerMetal>(Params(m, kW, kH, 32, 24), m,
                                       [&](const cv::Mat& a, const cv::Mat& b, cv::Mat& flow) {
                                         if (armed && raw->prev_out_frame_ &&
                                             b.data == raw->prev_out_frame_->small_gray.data) {
                                           armed = false;
                                           fired = true;
                                           raw->pixel_format_ = vxc::ePixelFormat(8);  // NV12: no conversion from 4:2:0
                                           return vxc::aError(vxc::kInvalidParam, "no flow", "vxc");
                                         }
                                         flow.create(a.size(), CV_32FC2);
                                         flow.setTo(cv::Scalar(0.f, 0.f));
                                         return Ok();
                                       });
  raw = gpu.get();
  cv::Mat dst;
  for (int i = 0; i < 5; ++i) gpu->Deflick(Flat(i, kW, kH), dst);
  ASSERT_EQ(3, gpu->out_seq_);
  ASSERT_TRUE(gpu->prev_out_frame_);
  const auto* prev = gpu->prev_out_frame_.get();
  const size_t pending = gpu->pending_frames_.size();
  crv::testing::LogCapture log;
  armed = true;
  const vxc::aError e = gpu->Deflick(Flat(5, kW, kH), dst);
  ASSERT_TRUE(fired) << "the merge with the previous output was not asked for";
  EXPECT_EQ(vxc::kUnsupport, e.code_);
  EXPECT_EQ(3, gpu->out_seq_);
  EXPECT_EQ(6, gpu->in_seq_);
  EXPECT_EQ(prev, gpu->prev_out_frame_.get());
  EXPECT_EQ(pending + 1, gpu->pending_frames_.size());  // the new frame is kept, none recycled
  EXPECT_TRUE(log.ContainsError("vxc: -3")) << log.Text();
}

// The other ways a wide-mode frame goes out: merged with the previous output
// in a full window, or at the start of the stream merged with the next frame
// or, when that cannot be aligned, alone. Whichever it is, an output whose
// conversion to the caller's format fails is the conversion's error, logged,
// and the frame is still owed: nothing counts it, and a full window keeps
// its previous output.
TEST(DeflickerMetal, WideModeOutputsOfEveryPathThatCannotBeConvertedAreErrors) {
  constexpr int kW = 64, kH = 48;
  const Mode& m = kModes[3];  // N = 2
  const struct {
    const char* name;
    int before;       // frames fed before the failing one
    bool on_previous; // the conversion breaks at the flow against the previous output
    bool aligned;     // that flow (or the first flow of the call) is found
  } cases[] = {{"full window, merged with the previous output", 5, true, true},
               {"start of the stream, merged with the next frame", 2, false, true},
               {"start of the stream, alone", 2, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vxc::DeflickerMetal* raw = nullptr;
    bool armed = false, fired = false;
    auto gpu = Open<vxc::DeflickerMetal>(Params(m, kW, kH, 32, 24), m,
                                         [&](const cv::Mat& a, const cv::Mat& b, cv::Mat& flow) {
                                           const bool at = armed && (!c.on_previous || (raw->prev_out_frame_ &&
                                                                     b.data == raw->prev_out_frame_->small_gray.data));
                                           if (at) {
                                             armed = false;
                                             fired = true;
                                             raw->pixel_format_ = vxc::ePixelFormat(8);  // NV12: no conversion from 4:2:0
                                             if (!c.aligned) return vxc::aError(vxc::kInvalidParam, "no flow", "vxc");
                                           }
                                           flow.create(a.size(), CV_32FC2);
                                           flow.setTo(cv::Scalar(0.f, 0.f));
                                           return Ok();
                                         });
    raw = gpu.get();
    cv::Mat dst;
    for (int i = 0; i < c.before; ++i) gpu->Deflick(Flat(i, kW, kH), dst);
    const int out_before = gpu->out_seq_;
    const auto* prev = gpu->prev_out_frame_.get();
    crv::testing::LogCapture log;
    armed = true;
    const vxc::aError e = gpu->Deflick(Flat(c.before, kW, kH), dst);
    ASSERT_TRUE(fired) << "the failing flow was not asked for";
    EXPECT_EQ(vxc::kUnsupport, e.code_);
    EXPECT_EQ(out_before, gpu->out_seq_);
    EXPECT_EQ(c.before + 1, gpu->in_seq_);
    EXPECT_EQ(prev, gpu->prev_out_frame_.get());
    EXPECT_TRUE(log.ContainsError("vxc: -3")) << log.Text();
  }
}

// A wide-mode frame that no neighbour could be aligned with goes out alone:
// the first full window's frame when neither of its neighbours aligns (the
// frame itself), a later frame when its merge with the previous output does
// not (the first stage's mean of frames 1, 3 and 5). Either is the next
// frame's previous output, aligned on its own luma (the area average of
// the Y plane delivered), not on that of an older output.
TEST(DeflickerMetal, WideModeOutputAloneIsAlignedOnItsOwnLumaNext) {
  constexpr int kW = 64, kH = 48;
  const Mode& m = kModes[3];  // N = 2
  const struct {
    const char* name;
    int call;        // the input call whose alignments fail
    bool every_flow;  // all of them, or only the merge with the previous output
    int level_of;    // the flat frame whose level it delivers
  } cases[] = {{"first window", 4, true, 2}, {"previous output", 5, false, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vxc::DeflickerMetal* raw = nullptr;
    bool failing = false, capture = false;
    cv::Mat seen;
    auto gpu = Open<vxc::DeflickerMetal>(Params(m, kW, kH, 32, 24), m,
                                         [&](const cv::Mat& a, const cv::Mat& b, cv::Mat& flow) {
                                           const bool to_prev = raw->prev_out_frame_ &&
                                                                b.data == raw->prev_out_frame_->small_gray.data;
                                           if (to_prev && capture) seen = b.clone();
                                           if (failing && (c.every_flow || to_prev))
                                             return vxc::aError(vxc::kInvalidParam, "no flow", "vxc");
                                           flow.create(a.size(), CV_32FC2);
                                           flow.setTo(cv::Scalar(0.f, 0.f));
                                           return Ok();
                                         });
    raw = gpu.get();
    cv::Mat dst, alone;
    for (int i = 0; i < c.call; ++i) gpu->Deflick(Flat(i, kW, kH), dst);
    failing = true;
    ASSERT_EQ(vxc::kOk, gpu->Deflick(Flat(c.call, kW, kH), alone).code_);
    failing = false;
    EXPECT_EQ(0, MaxDiff(alone, Flat(c.level_of, kW, kH)));
    capture = true;
    ASSERT_EQ(vxc::kOk, gpu->Deflick(Flat(c.call + 1, kW, kH), dst).code_);
    ASSERT_FALSE(seen.empty()) << "the merge with the previous output was not asked for";
    cv::Mat want;
    cv::resize(alone.rowRange(0, kH), want, cv::Size(32, 24), 0, 0, cv::INTER_AREA);
    EXPECT_LE(MaxDiff(seen, want), 1);
  }
}

TEST(DeflickerMetal, TheFacadeOpensTheMetalBackEnd) {
  const Mode m = kModes[2];
  vxc::Deflicker f;
  ASSERT_EQ(vxc::kOk, f.Open(vxc::eComputeType::METAL, Params(m, 64, 48, 32, 24)).code_);
  EXPECT_TRUE(vxc::Deflicker::IsComputeTypeSupport(vxc::eComputeType::METAL));
  f.SetAIFlowCallback(UniformFlow(0.f));
  cv::Mat dst;
  std::vector<int> got;
  for (int i = 0; i < 5; ++i)
    if (f.Deflick(Flat(i, 64, 48), dst).code_ == vxc::kOk) got.push_back(dst.at<uchar>(0, 0));
  vxc::aError e;
  while ((e = f.Deflick(cv::Mat(), dst)).code_ == vxc::kOk || e.code_ == vxc::kEagain)
    if (e.code_ == vxc::kOk) got.push_back(dst.at<uchar>(0, 0));
  EXPECT_EQ(vxc::kEof, e.code_);
  EXPECT_EQ(5u, got.size());
}

}  // namespace

namespace {

// The working set of the Metal back end, sized from the frame and flow
// geometry: flow textures at a quarter and luma maps at an eighth of their
// sizes (rounded down), the mini luma at an eighth rounded up, the scale
// record holding the rounded-up frame-to-flow factors. An odd frame size is
// no obstacle to the set-up; a frame too small for the eighth-size maps is.
TEST(DeflickerMetal, InitSizesItsTexturesFromTheFrameAndFlow) {
  struct Case {
    int w, h, fw, fh;
    bool motion;
    int mini_w, mini_h, sx, sy;
  } cases[] = {{1920, 1080, 960, 544, false, 120, 68, 2, 2},
               {1921, 1080, 960, 544, false, 120, 68, 3, 2},
               {1920, 1080, 961, 545, false, 121, 69, 2, 2},
               {1920, 1080, 960, 544, true, 120, 68, 2, 2}};
  auto size = [](const std::shared_ptr<vxc::MetalTexture>& t) {
    return t ? cv::Size(t->GetWidth(), t->GetHeight()) : cv::Size(-1, -1);
  };
  for (const Case& c : cases) {
    vxc::DeflickerParams p = Params(kModes[2], c.w, c.h, c.fw, c.fh);
    p.enable_motion = c.motion;
    vxc::DeflickerMetal d(p);
    const vxc::aError e = d.Init();
    ASSERT_EQ(vxc::kOk, e.code_) << c.w << " " << e.message_;
    EXPECT_EQ(cv::Size(c.fw, c.fh), size(d.small_cache_tex_));
    EXPECT_EQ(cv::Size(c.fw, c.fh), size(d.small_cache_tex_1_));
    EXPECT_EQ(cv::Size(c.mini_w, c.mini_h), size(d.mini_cache_tex_));
    ASSERT_EQ(2u, d.flow_texs_.size());
    for (const auto& t : d.flow_texs_) EXPECT_EQ(cv::Size(c.fw / 4, c.fh / 4), size(t));
    ASSERT_EQ(3u, d.std_gray_texs_.size());
    for (const auto& t : d.std_gray_texs_) EXPECT_EQ(cv::Size(c.w / 8, c.h / 8), size(t));
    ASSERT_EQ(c.motion ? 2u : 5u, d.std_map_texs_.size());
    for (const auto& t : d.std_map_texs_)
      EXPECT_EQ(c.motion ? cv::Size(c.fw / 4, c.fh / 4) : cv::Size(c.w / 8, c.h / 8), size(t));
    ASSERT_EQ(2u, d.rot_map_texs_.size());
    for (const auto& t : d.rot_map_texs_) EXPECT_EQ(cv::Size(c.h / 8, c.w / 8), size(t));
    ASSERT_EQ(3u, d.dst_texs_.size());
    EXPECT_EQ(cv::Size(c.w, c.h), size(d.dst_texs_[0]));
    EXPECT_EQ(cv::Size(c.w / 2, c.h / 2), size(d.dst_texs_[1]));
    EXPECT_EQ(cv::Size(c.w / 2, c.h / 2), size(d.dst_texs_[2]));
    ASSERT_TRUE(d.area_scale_buf_);
    int32_t scale[2] = {0, 0};
    d.area_scale_buf_->Download(scale);
    EXPECT_EQ(c.sx, scale[0]) << c.w;
    EXPECT_EQ(c.sy, scale[1]) << c.w;
    EXPECT_TRUE(d.flow_weight_merge_pl_ && d.flow_weight_merge2_pl_ && d.resize_area_align_pl_);
  }
  // Frames of an odd width have no whole chroma planes: each is refused as
  // an error, none is taken.
  {
    vxc::DeflickerMetal odd(Params(kModes[2], 65, 48, 32, 24));
    ASSERT_EQ(vxc::kOk, odd.Init().code_);
    odd.flow_estimator_ = UniformFlow(0.f);
    for (int i = 0; i < 3; ++i) {
      cv::Mat dst;
      EXPECT_NE(vxc::kOk, odd.Deflick(Flat(i, 65, 48), dst).code_) << i;
    }
    EXPECT_EQ(0, odd.in_seq_);
  }
  // A frame narrower than 8: the eighth-size luma maps cannot be made.
  vxc::DeflickerMetal tiny(Params(kModes[2], 6, 6, 8, 8));
  const vxc::aError e = tiny.Init();
  EXPECT_EQ(vxc::kMetalError, e.code_);
  EXPECT_EQ("!std_gray", e.message_);
  EXPECT_TRUE(tiny.small_cache_tex_);  // made before the failing step, kept
}


TEST(DeflickerMetal, EachComputeTypeOpensItsOwnBackEnd) {
  mtl::Hooks& h = mtl::hooks();
  const vxc::DeflickerParams p = Params(kModes[2], 64, 48, 32, 24);
  // The CPU back end makes no GPU object: a pending allocation failure is
  // still pending once it is open.
  h.fail_allocation = 1;
  vxc::Deflicker cpu;
  EXPECT_EQ(vxc::kOk, cpu.Open(vxc::eComputeType::CPU, p).code_);
  EXPECT_EQ(1, h.fail_allocation.load());
  // The Metal back end allocates its working set while it opens, and meets
  // the failure.
  vxc::Deflicker gpu;
  EXPECT_NE(vxc::kOk, gpu.Open(vxc::eComputeType::METAL, p).code_);
  EXPECT_EQ(0, h.fail_allocation.load());
  h.Reset();
}


TEST(DeflickerMetal, VarianceWeightsFollowTheCpuWhereTheTextureChanges) {
  // A flickering still shot in which a patch of coarse noise covers part of
  // the picture in one frame only: there the block variance of that frame
  // differs from its neighbours' by far more than the threshold, so the
  // variance weights fall and the difference maps go through the device's
  // erosion, dilation and blur. A gain alone leaves the relative variance
  // as it was, which is why the flicker clips cannot show this.
  constexpr int kW = 320, kH = 240;
  cv::RNG rng(23);
  cv::Mat base(kH * 3 / 2, kW, CV_8UC1);
  rng.fill(base, cv::RNG::UNIFORM, 60, 180);
  cv::GaussianBlur(base, base, cv::Size(0, 0), 3.0);
  base.rowRange(kH, kH * 3 / 2).setTo(128);
  cv::Mat noise(96, 96, CV_8UC1);
  rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
  std::vector<cv::Mat> clip;
  const double gains[] = {1.0, 0.9, 1.1, 0.95, 1.05, 0.88, 1.12, 1.0, 0.93};
  for (int i = 0; i < 9; ++i) {
    cv::Mat f = base.clone();
    f.rowRange(0, kH) *= gains[i];
    if (i == 4) noise.copyTo(f(cv::Rect(112, 72, 96, 96)));
    clip.push_back(f);
  }
  for (const Mode& m : kModes) {
    vxc::DeflickerParams p = Params(m, kW, kH, 160, 120);
    p.enable_motion = false;
    auto gpu = Open<vxc::DeflickerMetal>(p, m, UniformFlow(0.f));
    auto cpu = Open<vxc::DeflickerCpu>(p, m, UniformFlow(0.f));
    const StreamRun g = Stream(*gpu, clip), c = Stream(*cpu, clip);
    ASSERT_EQ(clip.size(), g.frames.size()) << m.name;
    ASSERT_EQ(clip.size(), c.frames.size()) << m.name;
    for (size_t k = 0; k < clip.size(); ++k) {
      cv::Mat diff;
      cv::absdiff(g.frames[k], c.frames[k], diff);
      // Within one level, two where the wide modes merge a second time
      // (seen: one pixel of 115200 in mode 3).
      EXPECT_LE(cv::norm(diff, cv::NORM_INF), 2) << m.name << " frame " << k;
      EXPECT_LE(cv::mean(diff)[0], 0.02) << m.name << " frame " << k;
    }
  }
}

}  // namespace

namespace {

// The process's context set aside for a fresh one, so that the kernel
// library is compiled anew under its key; put back at the end.
class FreshMetalContext {
 public:
  FreshMetalContext() {
    std::lock_guard<std::mutex> lock(vxc::MetalContext::mtx_);
    saved_ = vxc::MetalContext::default_context_;
    vxc::MetalContext::default_context_.reset();
  }
  ~FreshMetalContext() {
    mtl::hooks().Reset();
    std::lock_guard<std::mutex> lock(vxc::MetalContext::mtx_);
    vxc::MetalContext::default_context_ = saved_;
  }

 private:
  std::shared_ptr<vxc::MetalContext> saved_;
};

const char* const kDmKey = "metal_kernel::deflicker_metal_kernel_src";

// A kernel library that holds only the named kernels, compiled under the
// deflicker's key in the current default context.
void CompileOnly(const std::vector<std::string>& kernels) {
  vxc::RegisterDeflickerMetalKernels();
  std::string src = "library deflicker_metal_kernel_src\n";
  for (const std::string& k : kernels) src += "kernel " + k + "\n";
  auto ctx = vxc::MetalContext::GetDefaultContext();
  ASSERT_TRUE(ctx);
  ctx->NewPipelineState(kDmKey, src.c_str(), kernels.empty() ? "resize_area_c1" : kernels[0]);
}

// The pipelines in the order the set-up asks for them, with the member each
// fills and the text of its failure.
struct DmPipe {
  const char* kernel;
  const char* motion_kernel;
  const char* text;
  std::shared_ptr<vxc::MetalComputePipelineState> vxc::DeflickerMetal::*member;
};
const DmPipe kDmPipes[] = {
    {"resize_area_c1", "resize_area_c1", "!resize_area_small_pl_", &vxc::DeflickerMetal::resize_area_small_pl_},
    {"resize_area_8_c1", "resize_area_8_c1", "!resize_area_mini_pl_", &vxc::DeflickerMetal::resize_area_mini_pl_},
    {"gen_interp_img1", "gen_interp_img1", "!gen_interp_img1_pl_", &vxc::DeflickerMetal::gen_interp_img1_pl_},
    {"gen_interp_img2", "gen_interp_img2", "!gen_interp_img2_pl_", &vxc::DeflickerMetal::gen_interp_img2_pl_},
    {"get_flow_std_gray", "get_flow_std_gray", "!get_std_gray_pl_", &vxc::DeflickerMetal::get_std_gray_pl_},
    {"resize_bl", "resize_bl", "!resize_bl_pl_", &vxc::DeflickerMetal::resize_bl_pl_},
    {"get_std_map_3x3", "get_std_map_3x3", "!get_std_map_pl_", &vxc::DeflickerMetal::get_std_map_pl_},
    {"get_diff_std", "get_diff_std", "!get_std_diff_pl_", &vxc::DeflickerMetal::get_std_diff_pl_},
    {"erode_3x3", "erode_3x3", "!get_std_erode_pl_", &vxc::DeflickerMetal::get_std_erode_pl_},
    {"dilate_5x5", "dilate_5x5", "!get_std_dilate_pl_", &vxc::DeflickerMetal::get_std_dilate_pl_},
    {"box_blur_sep_11", "box_blur_sep_11", "!get_std_blur_sep_pl_", &vxc::DeflickerMetal::get_std_blur_sep_pl_},
    {"resize_area_align_c1", "resize_area_align_c1", "!resize_area_align_pl_",
     &vxc::DeflickerMetal::resize_area_align_pl_},
    {"block_merge", "block_merge_motion", "!flow_weight_merge_pl_", &vxc::DeflickerMetal::flow_weight_merge_pl_},
    {"block_merge2", "block_merge2_motion", "!flow_weight_merge2_pl_", &vxc::DeflickerMetal::flow_weight_merge2_pl_},
};
const char* const kDmAllKernels[] = {"resize_area_c1",   "resize_area_8_c1", "resize_area_align_c1", "gen_interp_img1",
                                     "gen_interp_img2",  "get_flow_std_gray", "resize_bl",           "get_std_map_3x3",
                                     "get_diff_std",     "erode_3x3",        "dilate_5x5",           "box_blur_sep_11",
                                     "block_merge",      "block_merge2",     "block_merge_motion",   "block_merge2_motion"};

// The working set in the order the set-up makes it (an entry not made yet
// is empty).
std::vector<bool> DmMadeObjects(const vxc::DeflickerMetal& d) {
  std::vector<bool> made = {bool(d.small_cache_tex_), bool(d.small_cache_tex_1_), bool(d.mini_cache_tex_)};
  auto add = [&made](const vxc::DeflickerMetal::TexList& l, size_t n) {
    for (size_t i = 0; i < n; ++i) made.push_back(i < l.size() && l[i]);
  };
  add(d.flow_texs_, 2);
  add(d.std_gray_texs_, 3);
  add(d.std_map_texs_, d.params_.enable_motion ? 2 : 5);
  add(d.rot_map_texs_, 2);
  add(d.dst_texs_, 3);
  made.push_back(bool(d.area_scale_buf_));
  return made;
}

vxc::DeflickerParams DmInitParams(bool motion) {
  vxc::DeflickerParams p;
  p.width = 64;
  p.height = 48;
  p.flow_inference_w = 32;
  p.flow_inference_h = 24;
  p.fps = 30;
  p.enable_motion = motion;
  return p;
}

void ExpectRefused(const vxc::aError& e, const std::string& text, const crv::testing::LogCapture& log,
                   const std::string& where) {
  EXPECT_EQ(vxc::kMetalError, e.code_) << where;
  EXPECT_EQ(text, e.message_) << where;
  EXPECT_EQ("vxc", std::string(e.module_)) << where;
  EXPECT_TRUE(log.ContainsError("vxc: Init: " + text)) << where << "\n" << log.Text();
}

// Without a device the set-up stops at once and makes nothing.
TEST(DeflickerMetalInit, WithoutADeviceNothingIsMade) {
  FreshMetalContext fresh;
  mtl::hooks().no_device = true;
  crv::testing::LogCapture log;
  vxc::DeflickerMetal d(DmInitParams(false));
  ExpectRefused(d.Init(), "!ctx_", log, "no device");
  EXPECT_FALSE(d.ctx_);
  for (const DmPipe& p : kDmPipes) EXPECT_FALSE(d.*p.member) << p.text;
  EXPECT_FALSE(d.sampler_bl_norm_);
  for (bool m : DmMadeObjects(d)) EXPECT_FALSE(m);
}

// Each pipeline the library cannot give stops the set-up with its own text,
// in the order of the requests: the pipelines asked for before it are kept,
// nothing after it is made.
TEST(DeflickerMetalInit, AMissingKernelStopsAtItsPipeline) {
  for (const bool motion : {false, true}) {
    for (size_t i = 0; i < std::size(kDmPipes); ++i) {
      FreshMetalContext fresh;
      std::vector<std::string> kernels;
      for (size_t j = 0; j < i; ++j) kernels.push_back(motion ? kDmPipes[j].motion_kernel : kDmPipes[j].kernel);
      CompileOnly(kernels);
      crv::testing::LogCapture log;
      vxc::DeflickerMetal d(DmInitParams(motion));
      const std::string where = std::string(motion ? "motion " : "variance ") + kDmPipes[i].text;
      ExpectRefused(d.Init(), kDmPipes[i].text, log, where);
      for (size_t j = 0; j < std::size(kDmPipes); ++j) EXPECT_EQ(j < i, bool(d.*kDmPipes[j].member)) << where << " " << j;
      EXPECT_FALSE(d.sampler_bl_norm_) << where;
      for (bool m : DmMadeObjects(d)) EXPECT_FALSE(m) << where;
    }
  }
}

// The merge pipelines are the motion-weighted kernels when motion is on and
// the variance-weighted ones otherwise: a library without one of the four
// refuses exactly the setting that uses it.
TEST(DeflickerMetalInit, TheMergeKernelsFollowTheMotionSetting) {
  struct Case {
    const char* missing;
    bool motion;
    const char* text;  // empty: the set-up succeeds
  } cases[] = {
      {"block_merge", false, "!flow_weight_merge_pl_"},
      {"block_merge", true, ""},
      {"block_merge2", false, "!flow_weight_merge2_pl_"},
      {"block_merge2", true, ""},
      {"block_merge_motion", true, "!flow_weight_merge_pl_"},
      {"block_merge_motion", false, ""},
      {"block_merge2_motion", true, "!flow_weight_merge2_pl_"},
      {"block_merge2_motion", false, ""},
  };
  for (const Case& c : cases) {
    FreshMetalContext fresh;
    std::vector<std::string> kernels;
    for (const char* k : kDmAllKernels)
      if (std::string(k) != c.missing) kernels.push_back(k);
    CompileOnly(kernels);
    crv::testing::LogCapture log;
    vxc::DeflickerMetal d(DmInitParams(c.motion));
    const vxc::aError e = d.Init();
    const std::string where = std::string(c.missing) + (c.motion ? " motion" : " variance");
    if (*c.text == 0) {
      EXPECT_EQ(vxc::kOk, e.code_) << where << " " << e.message_;
      EXPECT_EQ("", e.message_) << where;
      EXPECT_EQ("vxc", std::string(e.module_)) << where;
    } else {
      ExpectRefused(e, c.text, log, where);
    }
  }
}

// A refused sampler or allocation stops the set-up with the text of its
// step; what was made before stays, nothing after it is made. The scale
// record is the last allocation.
TEST(DeflickerMetalInit, ARefusedSamplerTextureOrBufferStopsAtItsStep) {
  {
    FreshMetalContext fresh;
    crv::testing::LogCapture log;
    vxc::DeflickerMetal d(DmInitParams(false));
    ASSERT_TRUE(vxc::MetalContext::GetDefaultContext());
    mtl::hooks().fail_sampler = 1;
    ExpectRefused(d.Init(), "!sampler_bl_norm_", log, "first sampler");
    for (const DmPipe& p : kDmPipes) EXPECT_TRUE(d.*p.member) << p.text;
    EXPECT_FALSE(d.sampler_nn_norm_);
    EXPECT_FALSE(d.sampler_nn_pixel_);
    for (bool m : DmMadeObjects(d)) EXPECT_FALSE(m);
  }
  const std::vector<std::string> common_head = {"!small_cache_tex_", "!small_cache_tex_1_", "!mini_cache_tex_",
                                                "!flow_tex",         "!flow_tex",           "!std_gray",
                                                "!std_gray",         "!std_gray"};
  const std::vector<std::string> tail = {"!rot_map", "!rot_map", "!dst_texs_[i]", "!dst_texs_[i]", "!dst_texs_[i]",
                                         "!area_scale_buf_"};
  for (const bool motion : {false, true}) {
    std::vector<std::string> steps = common_head;
    if (motion) {
      steps.insert(steps.end(), {"!std_map_texs_[0]", "!std_map_texs_[1]"});
    } else {
      steps.insert(steps.end(), 5, "!std_map");
    }
    steps.insert(steps.end(), tail.begin(), tail.end());
    for (size_t k = 0; k < steps.size(); ++k) {
      FreshMetalContext fresh;
      ASSERT_TRUE(vxc::MetalContext::GetDefaultContext());
      crv::testing::LogCapture log;
      vxc::DeflickerMetal d(DmInitParams(motion));
      mtl::FailAllocationAt(static_cast<int>(k) + 1);
      const std::string where = std::string(motion ? "motion " : "variance ") + std::to_string(k) + " " + steps[k];
      ExpectRefused(d.Init(), steps[k], log, where);
      EXPECT_TRUE(d.sampler_nn_pixel_) << where;
      const std::vector<bool> made = DmMadeObjects(d);
      ASSERT_EQ(steps.size(), made.size()) << where;
      for (size_t j = 0; j < made.size(); ++j) EXPECT_EQ(j < k, made[j]) << where << " object " << j;
    }
  }
}

// Dispatches w x h threads, runs the command buffer to its end and reads the
// one-channel output back (zeros where it could not be read).
template <typename Cmd, typename Enc>
cv::Mat DmFinish(const Cmd& cmd, const Enc& enc, const std::shared_ptr<vxc::MetalTexture>& out, int w, int h) {
  EXPECT_EQ(vxc::kOk, enc->Dispatch(uint32_t(w), uint32_t(h)).code_);
  EXPECT_EQ(vxc::kOk, enc->EndEncoding().code_);
  cmd->Commit();
  cmd->WaitUntilCompleted();
  cv::Mat m(h, w, CV_8UC1, cv::Scalar(0));
  EXPECT_EQ(vxc::kOk, out->Download(m).code_);
  return m;
}

// One pass of a deflicker kernel, each texture at its index (the last one
// written and read back), the sampler at 0, over the written texture.
cv::Mat DmRunKernel(const vxc::DeflickerMetal& d, const std::shared_ptr<vxc::MetalComputePipelineState>& pl,
                    const std::vector<std::shared_ptr<vxc::MetalTexture>>& texs) {
  auto cmd = d.ctx_->NewCommandBuffer();
  auto enc = cmd ? d.ctx_->NewComputeCommandEncoder(cmd) : nullptr;
  EXPECT_TRUE(enc);
  if (!enc) return cv::Mat();
  EXPECT_EQ(vxc::kOk, enc->SetComputePipelineSate(pl).code_);
  for (size_t i = 0; i < texs.size(); ++i)
    if (texs[i]) enc->SetTexture(texs[i], static_cast<int>(i), i + 1 == texs.size());
  enc->SetSampler(d.sampler_bl_norm_, 0);
  const auto& out = texs.back();
  return DmFinish(cmd, enc, out, out->GetWidth(), out->GetHeight());
}

std::shared_ptr<vxc::MetalTexture> DmPlane(const vxc::DeflickerMetal& d, const cv::Mat& levels) {
  auto t = d.ctx_->NewTexture(levels.cols, levels.rows, vxc::kR8Unorm, 3, -1);
  EXPECT_EQ(vxc::kOk, t->Upload(levels).code_);
  return t;
}

// A half-float texture of one or two channels, every pixel (x, y).
std::shared_ptr<vxc::MetalTexture> DmHalf(const vxc::DeflickerMetal& d, int w, int h, float x, float y, bool two) {
  cv::Mat f(h, w, two ? CV_32FC2 : CV_32FC1, two ? cv::Scalar(x, y) : cv::Scalar(x)), hf;
  f.convertTo(hf, CV_16F);
  auto t = d.ctx_->NewTexture(w, h, two ? vxc::kRG16Float : vxc::kR16Float, 3, -1);
  EXPECT_EQ(vxc::kOk, t->Upload(hf).code_);
  return t;
}

// The merges' weights at the worked values: a difference of 0.05 or less
// keeps a reference at full weight, 0.05 + 1/6 (0.2167) or more leaves it
// 0.15, between them the weight falls linearly; the motion forms take the
// weight as it is. Current frame at level 40, references at 240 (and 200);
// the expected levels are numpy's single-precision reading of the kernels'
// formulas over the half-float maps, rounded to the nearest level.
TEST(DeflickerMetalKernels, MergeWeightsAtTheWorkedValues) {
  vxc::DeflickerMetal var(DmInitParams(false)), mot(DmInitParams(true));
  ASSERT_EQ(vxc::kOk, var.Init().code_);
  ASSERT_EQ(vxc::kOk, mot.Init().code_);
  constexpr int kW = 16, kH = 8;
  const cv::Mat cur(kH, kW, CV_8UC1, cv::Scalar(40)), ref0(kH, kW, CV_8UC1, cv::Scalar(240)),
      ref2(kH, kW, CV_8UC1, cv::Scalar(200));
  struct Case {
    const char* name;
    bool motion, two_refs;
    float m0, m2;
    int want;
  } cases[] = {
      {"variance 0", false, false, 0.0f, 0.f, 140},       {"variance 0.05", false, false, 0.05f, 0.f, 140},
      {"variance 0.1", false, false, 0.1f, 0.f, 125},     {"variance 0.1333", false, false, 0.1333f, 0.f, 113},
      {"variance 0.2167", false, false, 0.2167f, 0.f, 66}, {"variance 0.5", false, false, 0.5f, 0.f, 66},
      {"motion 0", true, false, 0.0f, 0.f, 40},           {"motion 0.15", true, false, 0.15f, 0.f, 66},
      {"motion 0.5", true, false, 0.5f, 0.f, 107},        {"motion 1", true, false, 1.0f, 0.f, 140},
      {"variance 0.05 / 0.2167", false, true, 0.05f, 0.2167f, 144},
      {"variance 0.2167 / 0.05", false, true, 0.2167f, 0.05f, 128},
      {"variance 0.1 / 0.5", false, true, 0.1f, 0.5f, 131},
      {"motion 0.5 / 0.25", true, true, 0.5f, 0.25f, 120},
      {"motion 0 / 0.75", true, true, 0.0f, 0.75f, 109},
  };
  for (const Case& c : cases) {
    const vxc::DeflickerMetal& d = c.motion ? mot : var;
    auto out = d.ctx_->NewTexture(kW, kH, vxc::kR8Unorm, 3, -1);
    auto flow = DmHalf(d, kW / 4, kH / 4, 0.f, 0.f, true);
    // Weight maps smaller than the planes: read at normalised positions.
    auto map0 = DmHalf(d, 2, 1, c.m0, 0.f, false), map2 = DmHalf(d, 2, 1, c.m2, 0.f, false);
    const cv::Mat got =
        c.two_refs
            ? DmRunKernel(d, d.flow_weight_merge_pl_,
                          {DmPlane(d, ref0), DmPlane(d, cur), DmPlane(d, ref2), flow, flow, map0, map2, out})
            : DmRunKernel(d, d.flow_weight_merge2_pl_, {DmPlane(d, ref0), DmPlane(d, cur), flow, map0, out});
    double lo = 0, hi = 0;
    cv::minMaxLoc(got, &lo, &hi);
    EXPECT_EQ(c.want, lo) << c.name;
    EXPECT_EQ(c.want, hi) << c.name;
  }
}

// References are warped by their flow, in pixels of the flow texture scaled
// to the plane: a flow texture a quarter of the plane's size moving (1, 1)
// reads the reference 4 columns and 4 rows on. Both flows of the
// three-frame merge are scaled by the first flow texture's size.
TEST(DeflickerMetalKernels, MergesWarpTheReferencesByTheirFlow) {
  vxc::DeflickerMetal d(DmInitParams(false));
  ASSERT_EQ(vxc::kOk, d.Init().code_);
  constexpr int kW = 16, kH = 8;
  cv::Mat cur(kH, kW, CV_8UC1, cv::Scalar(40)), ramp(kH, kW, CV_8UC1), flat(kH, kW, CV_8UC1, cv::Scalar(240));
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) ramp.at<uchar>(y, x) = static_cast<uchar>(20 + 8 * x + 10 * y);
  auto zero_map = DmHalf(d, 2, 1, 0.f, 0.f, false);
  // One reference: (40 + ramp(x + 4, y + 4)) / 2 = 66 + 4x + 5y.
  {
    auto out = d.ctx_->NewTexture(kW, kH, vxc::kR8Unorm, 3, -1);
    const cv::Mat got = DmRunKernel(d, d.flow_weight_merge2_pl_,
                                    {DmPlane(d, ramp), DmPlane(d, cur), DmHalf(d, 4, 2, 1.f, 1.f, true), zero_map, out});
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 12; ++x) EXPECT_EQ(66 + 4 * x + 5 * y, got.at<uchar>(y, x)) << x << "," << y;
  }
  // Two references, the second flow on a texture twice as fine: still 4
  // columns on. (40 + 240 + ramp(x + 4, y)) / 3.
  {
    auto out = d.ctx_->NewTexture(kW, kH, vxc::kR8Unorm, 3, -1);
    const cv::Mat got = DmRunKernel(d, d.flow_weight_merge_pl_,
                                    {DmPlane(d, flat), DmPlane(d, cur), DmPlane(d, ramp), DmHalf(d, 4, 2, 0.f, 0.f, true),
                                     DmHalf(d, 8, 4, 1.f, 0.f, true), zero_map, zero_map, out});
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < 12; ++x)
        EXPECT_EQ(std::lround((332.0 + 8 * x + 10 * y) / 3.0), got.at<uchar>(y, x)) << x << "," << y;
  }
}

// Every working texture is made readable and writable by the kernels, in
// the format its role needs: 8-bit planes and luma, half-float flows and
// maps.
TEST(DeflickerMetalInit, WorkingTexturesAreReadWriteInTheirFormats) {
  for (const bool motion : {false, true}) {
    vxc::DeflickerMetal d(DmInitParams(motion));
    ASSERT_EQ(vxc::kOk, d.Init().code_);
    std::vector<std::pair<std::shared_ptr<vxc::MetalTexture>, int>> all = {
        {d.small_cache_tex_, mtl::kR8Unorm}, {d.small_cache_tex_1_, mtl::kR8Unorm}, {d.mini_cache_tex_, mtl::kR8Unorm}};
    for (const auto& t : d.flow_texs_) all.push_back({t, mtl::kRG16Float});
    for (const auto& t : d.std_gray_texs_) all.push_back({t, mtl::kR8Unorm});
    for (const auto& t : d.std_map_texs_) all.push_back({t, mtl::kR16Float});
    for (const auto& t : d.rot_map_texs_) all.push_back({t, mtl::kR16Float});
    for (const auto& t : d.dst_texs_) all.push_back({t, mtl::kR8Unorm});
    ASSERT_EQ(motion ? 15u : 18u, all.size());
    for (size_t i = 0; i < all.size(); ++i) {
      ASSERT_TRUE(all[i].first) << i;
      const mtl::Texture* t = mtl::As<mtl::Texture>(all[i].first->NativeTexture());
      ASSERT_NE(t, nullptr) << i;
      EXPECT_EQ(mtl::kTextureUsageShaderRead | mtl::kTextureUsageShaderWrite, t->usage()) << motion << " " << i;
      EXPECT_EQ(all[i].second, t->pixelFormat()) << motion << " " << i;
    }
  }
}

// The flow is read at the output pixel's own centre: a flow that changes
// across the picture moves each pixel by the vector under it (bilinear
// between the flow's texels), here 4 plane pixels per flow pixel.
TEST(DeflickerMetalKernels, EachPixelIsWarpedByTheFlowUnderIt) {
  vxc::DeflickerMetal d(DmInitParams(false));
  ASSERT_EQ(vxc::kOk, d.Init().code_);
  constexpr int kW = 16, kH = 8, kFw = 4, kFh = 2;
  cv::Mat cur(kH, kW, CV_8UC1, cv::Scalar(40)), ramp(kH, kW, CV_8UC1);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) ramp.at<uchar>(y, x) = static_cast<uchar>(20 + 8 * x);
  // dx grows by 0.3 a flow column and by 0.5 a flow row; dy is 0.
  cv::Mat f(kFh, kFw, CV_32FC2), hf;
  for (int i = 0; i < kFh; ++i)
    for (int j = 0; j < kFw; ++j) f.at<cv::Vec2f>(i, j) = cv::Vec2f(0.5f * i + 0.3f * j, 0.f);
  f.convertTo(hf, CV_16F);
  cv::Mat fh;
  hf.convertTo(fh, CV_32F);  // the vectors as the texture holds them
  auto flow = d.ctx_->NewTexture(kFw, kFh, vxc::kRG16Float, 3, -1);
  ASSERT_EQ(vxc::kOk, flow->Upload(hf).code_);
  auto out = d.ctx_->NewTexture(kW, kH, vxc::kR8Unorm, 3, -1);
  const cv::Mat got = DmRunKernel(d, d.flow_weight_merge2_pl_,
                                  {DmPlane(d, ramp), DmPlane(d, cur), flow, DmHalf(d, 2, 1, 0.f, 0.f, false), out});
  // The flow bilinear at the pixel centre, edges repeated.
  auto dx_at = [&fh](double u, double v) {
    const double fx = std::clamp(u * kFw - 0.5, 0.0, kFw - 1.0), fy = std::clamp(v * kFh - 0.5, 0.0, kFh - 1.0);
    const int x0 = std::min(static_cast<int>(fx), kFw - 2), y0 = std::min(static_cast<int>(fy), kFh - 2);
    const double ax = fx - x0, ay = fy - y0;
    auto at = [&fh](int yy, int xx) { return static_cast<double>(fh.at<cv::Vec2f>(yy, xx)[0]); };
    return (1 - ay) * ((1 - ax) * at(y0, x0) + ax * at(y0, x0 + 1)) + ay * ((1 - ax) * at(y0 + 1, x0) + ax * at(y0 + 1, x0 + 1));
  };
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < 8; ++x) {
      // (40 + ramp(x + 4 dx)) / 2, the ramp linear between its texels.
      const double want = (40.0 + 20.0 + 8.0 * (x + 4.0 * dx_at((x + 0.5) / kW, (y + 0.5) / kH))) / 2.0;
      EXPECT_NEAR(want, got.at<uchar>(y, x), 0.51) << x << "," << y;
    }
  }
}

// A merge dispatched without one of its inputs bound does nothing: the
// output keeps what it held.
TEST(DeflickerMetalKernels, AMergeWithAnInputMissingWritesNothing) {
  vxc::DeflickerMetal d(DmInitParams(false));
  ASSERT_EQ(vxc::kOk, d.Init().code_);
  constexpr int kW = 16, kH = 8;
  const cv::Mat level(kH, kW, CV_8UC1, cv::Scalar(100)), before(kH, kW, CV_8UC1, cv::Scalar(7));
  for (const bool three : {false, true}) {
    const size_t inputs = three ? 7 : 4;
    for (size_t missing = 0; missing < inputs; ++missing) {
      std::vector<std::shared_ptr<vxc::MetalTexture>> texs;
      const size_t planes = three ? 3 : 2;
      for (size_t i = 0; i < inputs; ++i) {
        if (i < planes) texs.push_back(DmPlane(d, level));
        else if (i < 2 * planes - 1) texs.push_back(DmHalf(d, 4, 2, 0.f, 0.f, true));
        else texs.push_back(DmHalf(d, 2, 1, 0.f, 0.f, false));
      }
      texs[missing] = nullptr;
      texs.push_back(DmPlane(d, before));
      const cv::Mat got = DmRunKernel(d, three ? d.flow_weight_merge_pl_ : d.flow_weight_merge2_pl_, texs);
      EXPECT_EQ(0, cv::norm(got, before, cv::NORM_INF)) << (three ? "three" : "two") << " frames, input " << missing;
    }
  }
}

// The aligned area reduction displaces every sample by the flow under it,
// both ways: with the frame twice the flow size (scale record 2 x 2) and a
// flow of (0.25, 0.5) on a texture a quarter of the input's size, each
// output pixel is the mean of the 2 x 2 input block one column right and
// two rows down, as OpenCV's area resize of the shifted input gives it.
TEST(DeflickerMetalKernels, AlignedAreaReductionFollowsTheFlowBothWays) {
  vxc::DeflickerMetal d(DmInitParams(false));
  ASSERT_EQ(vxc::kOk, d.Init().code_);
  constexpr int kW = 16, kH = 8;
  cv::Mat ref(kH, kW, CV_8UC1);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) ref.at<uchar>(y, x) = static_cast<uchar>(20 + 8 * x + 10 * y + (x * y) % 3);
  auto out = d.ctx_->NewTexture(kW / 2, kH / 2, vxc::kR8Unorm, 3, -1);
  auto flow = DmHalf(d, kW / 4, kH / 4, 0.25f, 0.5f, true);
  auto src = DmPlane(d, ref);
  auto cmd = d.ctx_->NewCommandBuffer();
  auto enc = d.ctx_->NewComputeCommandEncoder(cmd);
  ASSERT_TRUE(enc);
  ASSERT_EQ(vxc::kOk, enc->SetComputePipelineSate(d.resize_area_align_pl_).code_);
  enc->SetBuffer(d.area_scale_buf_, 0, 0, false);
  enc->SetTexture(out, 0, true);
  enc->SetTexture(flow, 1, false);
  enc->SetTexture(src, 2, false);
  enc->SetSampler(d.sampler_bl_norm_, 0);
  const cv::Mat got = DmFinish(cmd, enc, out, kW / 2, kH / 2);
  cv::Mat want;
  cv::Mat shifted;
  ref(cv::Rect(1, 2, 14, 6)).convertTo(shifted, CV_32F);
  cv::resize(shifted, want, cv::Size(7, 3), 0, 0, cv::INTER_AREA);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 7; ++x) EXPECT_NEAR(want.at<float>(y, x), got.at<uchar>(y, x), 0.51) << x << "," << y;
}

// The interpolation blends: the frame's own pixel and the pixel each map
// names (in output pixels), weighted by the masks:
// (src + src(map)·m) / (1 + m), and with two maps and masks
// (src + src(map0)·m0 + src(map1)·m1) / (1 + m0 + m1).
TEST(DeflickerMetalKernels, InterpolationBlendsTheMappedPixels) {
  vxc::DeflickerMetal d(DmInitParams(false));
  ASSERT_EQ(vxc::kOk, d.Init().code_);
  constexpr int kW = 16, kH = 8;
  cv::Mat src(kH, kW, CV_8UC1);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) src.at<uchar>(y, x) = static_cast<uchar>(20 + 8 * x + 10 * y);
  auto at = [&src](int x, int y) { return double(src.at<uchar>(y, x)); };
  for (const bool two : {false, true}) {
    auto out = d.ctx_->NewTexture(kW, kH, vxc::kR8Unorm, 3, -1);
    std::vector<std::shared_ptr<vxc::MetalTexture>> texs = {out, DmPlane(d, src), DmHalf(d, kW, kH, 3.f, 2.f, true),
                                                            DmHalf(d, kW, kH, 0.5f, 0.f, false)};
    if (two) {
      texs.push_back(DmHalf(d, kW, kH, 10.f, 5.f, true));
      texs.push_back(DmHalf(d, kW, kH, 0.25f, 0.f, false));
    }
    auto cmd = d.ctx_->NewCommandBuffer();
    auto enc = d.ctx_->NewComputeCommandEncoder(cmd);
    ASSERT_TRUE(enc);
    ASSERT_EQ(vxc::kOk, enc->SetComputePipelineSate(two ? d.gen_interp_img2_pl_ : d.gen_interp_img1_pl_).code_);
    for (size_t i = 0; i < texs.size(); ++i) enc->SetTexture(texs[i], static_cast<int>(i), i == 0);
    enc->SetSampler(d.sampler_bl_norm_, 0);
    const cv::Mat got = DmFinish(cmd, enc, out, kW, kH);
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        const double want = two ? (at(x, y) + at(3, 2) * 0.5 + at(10, 5) * 0.25) / 1.75 : (at(x, y) + at(3, 2) * 0.5) / 1.5;
        EXPECT_NEAR(want, got.at<uchar>(y, x), 0.51) << (two ? "two " : "one ") << x << "," << y;
      }
    }
  }
}

// The warp, the aligned reduction and the blur dispatched without one of
// their inputs bound do nothing: the output keeps what it held.
TEST(DeflickerMetalKernels, AWarpReductionOrBlurWithAnInputMissingWritesNothing) {
  vxc::DeflickerMetal d(DmInitParams(false));
  ASSERT_EQ(vxc::kOk, d.Init().code_);
  constexpr int kW = 16, kH = 8;
  const cv::Mat level(kH, kW, CV_8UC1, cv::Scalar(100));
  struct Case {
    const char* name;
    std::shared_ptr<vxc::MetalComputePipelineState> vxc::DeflickerMetal::*pl;
    int out, missing;  // missing -1: no sampler
  } cases[] = {
      {"get_flow_std_gray flow", &vxc::DeflickerMetal::get_std_gray_pl_, 0, 1},
      {"get_flow_std_gray frame", &vxc::DeflickerMetal::get_std_gray_pl_, 0, 2},
      {"get_flow_std_gray sampler", &vxc::DeflickerMetal::get_std_gray_pl_, 0, -1},
      {"resize_area_align_c1 flow", &vxc::DeflickerMetal::resize_area_align_pl_, 0, 1},
      {"resize_area_align_c1 frame", &vxc::DeflickerMetal::resize_area_align_pl_, 0, 2},
      {"box_blur_sep_11 input", &vxc::DeflickerMetal::get_std_blur_sep_pl_, 1, 0},
  };
  for (const Case& c : cases) {
    auto out = DmPlane(d, cv::Mat(kH, kW, CV_8UC1, cv::Scalar(7)));
    std::vector<std::shared_ptr<vxc::MetalTexture>> texs(3);
    texs[c.out] = out;
    for (int i = 0; i < 3; ++i)
      if (i != c.out && i != c.missing) texs[i] = i == 1 && c.out == 0 ? DmHalf(d, 4, 2, 0.f, 0.f, true) : DmPlane(d, level);
    auto cmd = d.ctx_->NewCommandBuffer();
    auto enc = d.ctx_->NewComputeCommandEncoder(cmd);
    ASSERT_TRUE(enc);
    ASSERT_EQ(vxc::kOk, enc->SetComputePipelineSate(d.*c.pl).code_);
    enc->SetBuffer(d.area_scale_buf_, 0, 0, false);
    for (int i = 0; i < 3; ++i)
      if (texs[i]) enc->SetTexture(texs[i], i, i == c.out);
    if (c.missing >= 0) enc->SetSampler(d.sampler_bl_norm_, 0);
    const cv::Mat got = DmFinish(cmd, enc, out, kW, kH);
    EXPECT_EQ(0, cv::norm(got, cv::Mat(kH, kW, CV_8UC1, cv::Scalar(7)), cv::NORM_INF)) << c.name;
  }
}

// The reference's luma warped onto the current frame at the output's size:
// the flow (in flow pixels) is scaled to output pixels by the output-to-
// flow size ratio, and the frame is read bilinearly there, as OpenCV's
// remap reads it.
TEST(DeflickerMetalKernels, WarpedLumaIsTheFrameRemappedByTheScaledFlow) {
  vxc::DeflickerMetal d(DmInitParams(false));
  ASSERT_EQ(vxc::kOk, d.Init().code_);
  constexpr int kW = 16, kH = 8, kOw = 8, kOh = 4;
  cv::Mat ref(kH, kW, CV_8UC1);
  cv::RNG rng(108);
  rng.fill(ref, cv::RNG::UNIFORM, 30, 220);
  auto out = d.ctx_->NewTexture(kOw, kOh, vxc::kR8Unorm, 3, -1);
  // (0.5, 0.25) flow pixels on a 4 x 2 flow: 1 output column, half a row.
  auto flow = DmHalf(d, 4, 2, 0.5f, 0.25f, true);
  auto cmd = d.ctx_->NewCommandBuffer();
  auto enc = d.ctx_->NewComputeCommandEncoder(cmd);
  ASSERT_TRUE(enc);
  ASSERT_EQ(vxc::kOk, enc->SetComputePipelineSate(d.get_std_gray_pl_).code_);
  enc->SetTexture(out, 0, true);
  enc->SetTexture(flow, 1, false);
  auto src = DmPlane(d, ref);
  enc->SetTexture(src, 2, false);
  enc->SetSampler(d.sampler_bl_norm_, 0);
  const cv::Mat got = DmFinish(cmd, enc, out, kOw, kOh);
  // Output pixel centre (x + 0.5 + 1, y + 0.5 + 0.5) in output pixels is
  // input pixel position 2 (x + 1.5) - 0.5, 2 (y + 1) - 0.5.
  cv::Mat mx(kOh, kOw, CV_32F), my(kOh, kOw, CV_32F), fref, want;
  for (int y = 0; y < kOh; ++y)
    for (int x = 0; x < kOw; ++x) {
      mx.at<float>(y, x) = 2.f * (x + 1.5f) - 0.5f;
      my.at<float>(y, x) = 2.f * (y + 1.f) - 0.5f;
    }
  ref.convertTo(fref, CV_32F);
  cv::remap(fref, want, mx, my, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  for (int y = 0; y < kOh; ++y)
    for (int x = 0; x < kOw - 1; ++x) EXPECT_NEAR(want.at<float>(y, x), got.at<uchar>(y, x), 0.6) << x << "," << y;
}

}  // namespace
