// The Metal back end on the CPU device against the CPU back end: the same
// photographs, records and settings, frame by frame over a sequence that
// converges; faces that come and go; colour spaces that change; the device
// failing; and a frame refused after its apply pass was handed to the device.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <sstream>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "auto_exposure.h"
#include "auto_exposure_cpu.h"
#include "auto_exposure_metal.h"
#include "auto_exposure_metal_curve.h"
#include "hpc/cv/cvt_color.h"
#include "llog/log_capture.h"
#include "metal/cv_pixel_buffer_pack.h"
#include "metal/metal_buffer.h"
#include "metal/metal_command_buffer.h"
#include "metal/metal_context.h"
#include "metal/metal_texture.h"
#include "mtl/device_limits.h"
#include "mtl/metal.h"
#include "origin_v3/crvimg_param.h"
#include "test/ae_frame_records.h"
#include "test/ae_metal_peer.h"
#include "Utils/global_config.h"

namespace {

struct Photo {
  cv::Mat bgr;
  cv::Rect face;
};

// A back end's configuration for frames of w x h.
vxc::ae::AeConfig SizeConfig(int w, int h) {
  vxc::ae::AeConfig config;
  config.src_w_ = w;
  config.src_h_ = h;
  return config;
}

// A detected face over `box`, of a confident score.
vxc::ae::FaceParam FaceOver(const cv::Rect& box) {
  vxc::ae::FaceParam f;
  f.box_[0] = box.x;
  f.box_[1] = box.y;
  f.box_[2] = box.width;
  f.box_[3] = box.height;
  f.score_ = 0.9f;
  return f;
}

// skimage's astronaut, brightness scaled, with the face box skimage's own
// cascade finds, at w x h.
Photo Astronaut(double scale, int w, int h) {
  char dir[] = "/tmp/ae_metal_XXXXXX";
  if (mkdtemp(dir) == nullptr) std::abort();
  const std::string png = std::string(dir) + "/a.png";
  const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_AE_TEST_DIR + "/ae_astronaut.py " + png + " " +
                          std::to_string(scale);
  FILE* f = popen(cmd.c_str(), "r");
  if (f == nullptr) std::abort();
  int x = 0, y = 0, fw = 0, fh = 0;
  if (std::fscanf(f, "%d %d %d %d", &x, &y, &fw, &fh) != 4) std::abort();
  if (pclose(f) != 0) std::abort();
  cv::Mat bgr = cv::imread(png, cv::IMREAD_COLOR);
  std::remove(png.c_str());
  rmdir(dir);
  Photo p;
  cv::resize(bgr, p.bgr, cv::Size(w, h), 0, 0, cv::INTER_AREA);
  const double sx = double(w) / bgr.cols, sy = double(h) / bgr.rows;
  p.face = cv::Rect(int(x * sx), int(y * sy), int(fw * sx), int(fh * sy));
  return p;
}

vxc::ae::AeParams FrameParams(int k, const std::vector<vxc::ae::FaceParam>& faces) {
  vxc::ae::AeParams params;
  params.static_vec_ = ae_test::StaticRecord();
  params.dynamic_vec_ = ae_test::DynamicRecord(10.0f, 100);
  params.frame_time_ = 33.3 * k;
  params.faces_ = faces;
  return params;
}

double GreyMean(const cv::Mat& bgr) {
  cv::Mat g;
  cv::cvtColor(bgr, g, cv::COLOR_BGR2GRAY);
  return cv::mean(g)[0];
}

// The frame in `fmt` as the CPU back end takes it, and as a pixel buffer.
cv::Mat AsFormat(const cv::Mat& bgr, vxc::ePixelFormat fmt, vxc::eYuvEnc enc, vxc::eColorRange range) {
  cv::Mat out;
  if (vxc::ConvertImageFormat(bgr, vxc::BGR24, fmt, out, true, range, enc).code_ != 0) std::abort();
  return out;
}

struct Buffers {
  std::unique_ptr<vxc::CVPixelBufferPack> src, dst;
};

Buffers MakeBuffers(const cv::Mat& frame, vxc::ePixelFormat fmt, int w, int h) {
  Buffers b;
  const uint32_t type = fmt == vxc::NV12 ? corevideo::fmt::k420BiPlanarVideo : corevideo::fmt::k32BGRA;
  b.src = std::make_unique<vxc::CVPixelBufferPack>(w, h, type, false);
  b.dst = std::make_unique<vxc::CVPixelBufferPack>(w, h, type, false);
  if (fmt == vxc::NV12) {
    if (b.src->UploadNV12(frame).code_ != 0) std::abort();
  } else if (b.src->Upload(frame).code_ != 0) {
    std::abort();
  }
  return b;
}

cv::Mat ReadBack(vxc::CVPixelBufferPack& p, vxc::ePixelFormat fmt, int w, int h) {
  cv::Mat m;
  if (fmt == vxc::NV12) {
    if (p.DownloadNV12(m).code_ != 0) std::abort();
  } else {
    m.create(h, w, CV_8UC4);
    if (p.Download(m).code_ != 0) std::abort();
  }
  return m;
}

struct Case {
  const char* name;
  vxc::ePixelFormat fmt;
  bool awb;
  bool faces;
  // From this frame on the device is told BT.709 video range, -1 never. A
  // switch at frame 0 is the colour space of every frame; a later one
  // leaves the device converting as its first frame did, so the frames and
  // the CPU back end stay in that first colour space.
  int color_switch_frame;
  int w = 320, h = 180;
  int more_faces = 0;  // boxes beside the face, more than the face buffers hold at first
  // Levels the two back ends' pixels may differ by. The device applies the
  // curves once per 2 x 2 block, to the block's mean colour, and scales the
  // block's pixels by the factor that colour gets; the CPU back end applies
  // them pixel by pixel. Measured frame by frame over these sequences:
  // - blocks whose source channels are all 32 or more and within 4 levels
  //   of each other: within 2 levels (`flat_level`);
  // - other blocks of such channels, where the block's detail is scaled by
  //   its mean's factor instead of each pixel taking its own: within 3 or 4
  //   (`texture_level`);
  // - darker blocks differ most (`max_level`, up to 28 in BGRA): the CPU
  //   back end's gain falls to 0 below the first step of its gain table,
  //   so it darkens near-black pixels further, while the device's curve
  //   keeps the gain of the curve's first segment; a block mixing near-black
  //   and brighter pixels also scales the dark ones by the brighter ones'
  //   factor;
  // - NV12 in video range: the device averages the luma before converting
  //   the block to colour, the CPU back end converts and clips every pixel,
  //   so blocks near black (many of the dark photograph's) differ by up to
  //   20 levels with channels of 32 or more and up to 60 below (a mean of
  //   up to 2.2 over the frame with faces);
  // - faces: a face's exposure ratio covers the blocks of its rectangle,
  //   whose edges fall on the block grid (up to 7 levels with five boxes).
  // Over a whole frame the pixels differ by under one level on average (two
  // for NV12 in video range).
  int flat_level = 2;
  int texture_level = 4;
  double max_level = 28;
  double max_mean = 0.85;
  int more_faces_until = 6;  // the frame from which the boxes beside the face are gone
};

// The worst level difference over the blocks of a frame whose source
// channels are all 32 or more, for flat blocks (channels within 4 levels)
// and the others.
void BrightBlockDifferences(const cv::Mat& frame, vxc::ePixelFormat fmt, const cv::Mat& diff, int& flat, int& texture) {
  flat = texture = 0;
  // An NV12 frame is its luma rows over its chroma rows; the blocks are
  // those of the luma plane.
  const int w = frame.cols, h = fmt == vxc::NV12 ? frame.rows * 2 / 3 : frame.rows;
  const int ch = diff.channels();
  for (int y = 0; y + 1 < h; y += 2) {
    for (int x = 0; x + 1 < w; x += 2) {
      int lo = 255, hi = 0, worst = 0;
      for (int j = 0; j < 4; ++j) {
        const int px = x + (j & 1), py = y + (j >> 1);
        if (fmt == vxc::NV12) {
          const int v = frame.at<uint8_t>(py, px);
          lo = std::min(lo, v);
          hi = std::max(hi, v);
        } else {
          const cv::Vec4b v = frame.at<cv::Vec4b>(py, px);
          lo = std::min<int>({lo, v[0], v[1], v[2]});
          hi = std::max<int>({hi, v[0], v[1], v[2]});
        }
        for (int q = 0; q < std::min(ch, 3); ++q) worst = std::max<int>(worst, diff.ptr<uint8_t>(py)[px * ch + q]);
      }
      if (lo < 32) continue;
      int& bound = hi - lo <= 4 ? flat : texture;
      bound = std::max(bound, worst);
    }
  }
}

// The device's frame `got` against the CPU back end's `want` of source
// `frame`: the worst and mean level difference, and that of the bright flat
// and textured blocks, within the case's bounds.
void ExpectWithinTheBlockDifference(const cv::Mat& frame, vxc::ePixelFormat fmt, const cv::Mat& got, const cv::Mat& want,
                                    const Case& bound, int k) {
  cv::Mat diff;
  cv::absdiff(got, want, diff);
  double worst = 0;
  cv::minMaxLoc(diff.reshape(1), nullptr, &worst);
  EXPECT_LE(worst, bound.max_level) << "frame " << k;
  EXPECT_LE(cv::mean(diff.reshape(1))[0], bound.max_mean) << "frame " << k;
  int flat = 0, texture = 0;
  BrightBlockDifferences(frame, fmt, diff, flat, texture);
  EXPECT_LE(flat, bound.flat_level) << "frame " << k;
  EXPECT_LE(texture, bound.texture_level) << "frame " << k;
}

// The CPU and the Metal back end on frames of w x h.
void OpenBackEnds(vxc::AutoExposure& cpu, vxc::AutoExposure& metal, int w, int h) {
  vxc::ae::AeConfig config;
  config.src_w_ = w;
  config.src_h_ = h;
  ASSERT_EQ(cpu.Open(config, vxc::CPU).code_, 0);
  ASSERT_EQ(metal.Open(config, vxc::METAL).code_, 0);
}

class MetalAgainstCpu : public ::testing::TestWithParam<Case> {};

TEST_P(MetalAgainstCpu, FrameByFrameWithinTheBlockDifference) {
  const Case c = GetParam();
  const int w = c.w, h = c.h;
  const Photo dark = Astronaut(0.45, w, h);
  vxc::AutoExposure cpu, metal;
  ASSERT_NO_FATAL_FAILURE(OpenBackEnds(cpu, metal, w, h));
  for (vxc::AutoExposure* ae : {&cpu, &metal}) {
    ae->SetPixelFormat(c.fmt);
    ae->SetAutoWhiteBalance(c.awb);
    ae->SetGlobalFaceAe(!c.faces);
  }
  std::vector<double> means;
  for (int k = 0; k < 16; ++k) {
    const bool switched = c.color_switch_frame >= 0 && k >= c.color_switch_frame;
    metal.SetColorSpace(switched ? vxc::BT709 : vxc::BT601, switched ? vxc::VIDEO_RANGE : vxc::FULL_RANGE);
    const bool from_start = c.color_switch_frame == 0;
    const vxc::eYuvEnc enc = from_start ? vxc::BT709 : vxc::BT601;
    const vxc::eColorRange range = from_start ? vxc::VIDEO_RANGE : vxc::FULL_RANGE;
    cpu.SetColorSpace(enc, range);
    std::vector<vxc::ae::FaceParam> faces;
    // The face is seen for the first frames only; the later ones have none.
    if (c.faces && k < 6) {
      vxc::ae::FaceParam f = FaceOver(dark.face);
      faces.push_back(f);
      for (int m = 1; m <= c.more_faces && k < c.more_faces_until; ++m) {
        vxc::ae::FaceParam g = f;
        g.box_[0] = (dark.face.x + m * (dark.face.width + 4)) % (w - dark.face.width);
        g.box_[1] = (dark.face.y + m * 17) % (h - dark.face.height);
        faces.push_back(g);
      }
    }
    const cv::Mat frame = AsFormat(dark.bgr, c.fmt, enc, range);
    vxc::ae::AeParams pc = FrameParams(k, faces), pm = FrameParams(k, faces);
    cv::Mat want;
    ASSERT_EQ(cpu.Process(frame, want, pc).code_, 0) << k;
    Buffers b = MakeBuffers(frame, c.fmt, w, h);
    ASSERT_EQ(metal.Process(b.src->cv_px_buf_, b.dst->cv_px_buf_, pm).code_, 0) << k;
    const cv::Mat got = ReadBack(*b.dst, c.fmt, w, h);
    ASSERT_EQ(got.size(), want.size()) << k;
    ExpectWithinTheBlockDifference(frame, c.fmt, got, want, c, k);
    cv::Mat got_bgr;
    ASSERT_EQ(vxc::ConvertImageFormat(got, c.fmt, vxc::BGR24, got_bgr, true, range, enc).code_, 0);
    means.push_back(GreyMean(got_bgr));
  }
  // The dark photograph is lifted and settles.
  EXPECT_GT(means.back(), GreyMean(dark.bgr) * 1.1);
  EXPECT_NEAR(means[15], means[12], 0.02 * means[15]);
}

// The back ends with a tuning record of the test's own, counting the gamma
// rebuilds.
class MetalTuned : public vxc::AutoExposureMetal {
 public:
  explicit MetalTuned(const vxc::ae::AeConfig& c) : AutoExposureMetal(c) {
    param_ = &tuning;
    pixel_format_ = vxc::BGRA32;
  }
  vxc::aError CalcuGammaCurves(cv::Mat& tone, cv::Mat& gamma) override {
    ++gamma_calls;
    return AutoExposureMetal::CalcuGammaCurves(tone, gamma);
  }
  vxc::origin_v3::crvimg_param_t tuning = vxc::origin_v3::crvimg_a3_param;
  int gamma_calls = 0;
};

class CpuTuned : public vxc::AutoExposureCpu {
 public:
  explicit CpuTuned(const vxc::ae::AeConfig& c) : AutoExposureCpu(c) {
    param_ = &tuning;
    pixel_format_ = vxc::BGRA32;
  }
  vxc::origin_v3::crvimg_param_t tuning = vxc::origin_v3::crvimg_a3_param;
};

// A tone curve switched off is a curve of zeros: the frame is exposed by the
// exposure curve alone, as the CPU back end does it, not mixed with zeros
// into black. The gamma the pass applies is rebuilt on every upload, with
// the tone curve on or off and whatever the black-point and gamma-adjust
// switches say.
TEST(AeMetal, ToneCurveOffExposesWithTheAeCurveAlone) {
  const int w = 320, h = 180;
  const Photo dark = Astronaut(0.45, w, h);
  vxc::ae::AeConfig config;
  config.src_w_ = w;
  config.src_h_ = h;
  cv::Mat frame;
  cv::cvtColor(dark.bgr, frame, cv::COLOR_BGR2BGRA);
  // With both gamma switches off the rebuilt gamma is the plain one, and the
  // device's frame is the CPU back end's up to the block difference; with
  // them on and the tone curve off only the device rebuilds it.
  struct Switches {
    int tone, bp, adjust;
    bool like_cpu;
  } cases[] = {{0, 1, 1, false}, {0, 0, 0, true}, {1, 0, 0, true}};
  for (const Switches& sw : cases) {
    SCOPED_TRACE(testing::Message() << "tone " << sw.tone << " bp " << sw.bp << " adjust " << sw.adjust);
    MetalTuned metal(config);
    CpuTuned cpu(config);
    ASSERT_EQ(metal.Init().code_, 0);
    ASSERT_EQ(cpu.Init().code_, 0);
    for (vxc::origin_v3::crvimg_param_t* t : {&metal.tuning, &cpu.tuning}) {
      t->tonecurve.enable = static_cast<uint8_t>(sw.tone);
      t->tonecurve.BP_enable = static_cast<uint8_t>(sw.bp);
      t->gamma_adjust_enable = static_cast<uint8_t>(sw.adjust);
    }
    for (int k = 0; k < 3; ++k) {
      vxc::ae::AeParams pc = FrameParams(k, {}), pm = FrameParams(k, {});
      cv::Mat want;
      ASSERT_EQ(cpu.Process(frame, want, pc).code_, 0) << k;
      Buffers b = MakeBuffers(frame, vxc::BGRA32, w, h);
      ASSERT_EQ(metal.Process(b.src->cv_px_buf_, b.dst->cv_px_buf_, pm).code_, 0) << k;
      EXPECT_EQ(metal.gamma_calls, k + 1) << k;
      const cv::Mat got = ReadBack(*b.dst, vxc::BGRA32, w, h);
      ASSERT_EQ(got.size(), want.size()) << k;
      cv::Mat got_bgr;
      cv::cvtColor(got, got_bgr, cv::COLOR_BGRA2BGR);
      EXPECT_GT(GreyMean(got_bgr), 0.9 * GreyMean(dark.bgr)) << k;
      // The first frame is applied with its own curves on both; later ones
      // on the device with the previous frame's.
      if (k == 0 && sw.like_cpu) ExpectWithinTheBlockDifference(frame, vxc::BGRA32, got, want, Case{"", vxc::BGRA32, false, false, -1}, k);
    }
  }
}

// A back end whose curve stage leaves the frame's tone curve empty for the
// first frames it is asked to, as a failed stage would.
class MetalNoToneCurve : public vxc::AutoExposureMetal {
 public:
  explicit MetalNoToneCurve(const vxc::ae::AeConfig& c) : AutoExposureMetal(c) { pixel_format_ = vxc::BGRA32; }
  vxc::aError CalcuGlobalCurves(const cv::Mat& src, vxc::ePixelFormat format, const cv::Mat& ev_map, float ev,
                                cv::Mat& ae_curve, cv::Mat& tone_curve) override {
    const vxc::aError e = AutoExposureMetal::CalcuGlobalCurves(src, format, ev_map, ev, ae_curve, tone_curve);
    if (empty_frames > 0) {
      --empty_frames;
      tone_curve.release();
    }
    return e;
  }
  int empty_frames = 0;
};

// A first frame without both of its curves is refused and its destination
// is left as it was; the next frame is again a first frame, applied with
// its own curves. Every processed frame logs the device time of both
// passes.
TEST(AeMetal, FirstFrameWithoutItsToneCurveIsRefused) {
  const int w = 64, h = 36;
  vxc::ae::AeConfig config;
  config.src_w_ = w;
  config.src_h_ = h;
  MetalNoToneCurve metal(config);
  ASSERT_EQ(metal.Init().code_, 0);
  metal.empty_frames = 1;
  const cv::Mat frame(h, w, CV_8UC4, cv::Scalar(40, 50, 60, 255));
  Buffers b = MakeBuffers(frame, vxc::BGRA32, w, h);
  const cv::Mat marker(h, w, CV_8UC4, cv::Scalar(7, 7, 7, 7));
  ASSERT_EQ(b.dst->Upload(marker).code_, 0);
  {
    crv::testing::LogCapture log;
    vxc::ae::AeParams params = FrameParams(0, {});
    const vxc::aError e = metal.Process(b.src->cv_px_buf_, b.dst->cv_px_buf_, params);
    EXPECT_EQ(e.code_, vxc::kInvalidParam);
    EXPECT_EQ(e.message_, "global_ae_curve_.empty() || global_tone_curve_.empty()");
    EXPECT_TRUE(log.ContainsError("vxc: Process: global_ae_curve_.empty() || global_tone_curve_.empty()")) << log.Text();
    EXPECT_TRUE(log.Contains("Preproc GPUExec total: ")) << log.Text();
    EXPECT_FALSE(log.Contains("AE GPUExec total: ")) << log.Text();
    EXPECT_EQ(cv::norm(ReadBack(*b.dst, vxc::BGRA32, w, h), marker, cv::NORM_INF), 0);
  }
  crv::testing::LogCapture log;
  vxc::ae::AeParams params = FrameParams(1, {});
  ASSERT_EQ(metal.Process(b.src->cv_px_buf_, b.dst->cv_px_buf_, params).code_, 0);
  EXPECT_TRUE(log.Contains("Preproc GPUExec total: ")) << log.Text();
  EXPECT_TRUE(log.Contains("AE GPUExec total: ")) << log.Text();
  EXPECT_GT(cv::norm(ReadBack(*b.dst, vxc::BGRA32, w, h), marker, cv::NORM_INF), 0);
}

// The view angle picks the strength of the tone mix: a = 2 atan(tan(0.5)) is
// 57 degrees, and with a distance d the angle grows by 2 asin(d sin(a / 2)).
// Strengths 0 up to the 150-degree knot and 1 at 160: at 57 degrees (d = 0)
// and at 85 (d = 0.5: 2 asin(0.5 sin 0.5) = 0.484) the mix gives the
// identity curve, so the frame comes out as it went in; at d = 2 (204
// degrees) it is the full mix, the frame of strength 1 everywhere.
TEST(AeMetal, ViewAngleSelectsTheMixStrength) {
  const int w = 320, h = 180;
  const Photo dark = Astronaut(0.45, w, h);
  vxc::ae::AeConfig config;
  config.src_w_ = w;
  config.src_h_ = h;
  cv::Mat frame;
  cv::cvtColor(dark.bgr, frame, cv::COLOR_BGR2BGRA);
  const auto run = [&](double distance, bool ramp) {
    MetalTuned metal(config);
    EXPECT_EQ(metal.Init().code_, 0);
    if (ramp) {
      const double strength[6] = {0, 0, 0, 0, 0, 1};
      std::copy(strength, strength + 6, metal.tuning.mix_strength);
    }
    vxc::ae::AeParams params = FrameParams(0, {});
    params.h_fov_cam_ = 1.0;
    params.aspect_ = 1.0;
    params.proj_distance_ = distance;
    Buffers b = MakeBuffers(frame, vxc::BGRA32, w, h);
    EXPECT_EQ(metal.Process(b.src->cv_px_buf_, b.dst->cv_px_buf_, params).code_, 0);
    return ReadBack(*b.dst, vxc::BGRA32, w, h);
  };
  for (const double d : {0.0, 0.5}) {
    const cv::Mat as_is = run(d, true);
    cv::Mat diff;
    cv::absdiff(as_is, frame, diff);
    double worst = 0;
    cv::minMaxLoc(diff.reshape(1), nullptr, &worst);
    EXPECT_LE(worst, 2) << "strength 0 leaves the frame, distance " << d;
  }
  const cv::Mat full = run(2.0, true), everywhere = run(0.0, false);
  EXPECT_EQ(cv::norm(full, everywhere, cv::NORM_INF), 0) << "strength 1 at 204 degrees";
  EXPECT_GT(cv::norm(everywhere, frame, cv::NORM_INF), 10) << "the mix changes the frame";
  // d = 1.571: 2 asin(1.571 sin 0.5) = 97.7 degrees, 155 in all, half way
  // up the ramp: neither the frame as it went in nor the full mix.
  const cv::Mat half = run(1.571, true);
  EXPECT_GT(cv::norm(half, frame, cv::NORM_INF), 3) << "strength 0.5 at 155 degrees";
  EXPECT_GT(cv::norm(half, everywhere, cv::NORM_INF), 3) << "strength 0.5 at 155 degrees";
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, MetalAgainstCpu,
    ::testing::Values(Case{"Bgra", vxc::BGRA32, false, false, -1}, Case{"BgraWb", vxc::BGRA32, true, false, -1},
                      Case{"BgraFacesComeAndGo", vxc::BGRA32, false, true, -1, 320, 180, 0, 4, 4},
                      Case{"Nv12", vxc::NV12, false, false, -1},
                      Case{"Nv12FacesComeAndGo", vxc::NV12, true, true, -1, 320, 180, 0, 4, 4},
                      Case{"BgraLaterColourSpaceKeepsTheFirst", vxc::BGRA32, false, false, 5},
                      Case{"Nv12LaterColourSpaceKeepsTheFirst", vxc::NV12, true, false, 5},
                      Case{"Nv12VideoRangeFaces", vxc::NV12, false, true, 0, 320, 180, 0, 5, 20, 60, 2.2},
                      Case{"BgraFiveFaces", vxc::BGRA32, false, true, -1, 320, 180, 4, 7, 7, 33},
                      // The second box goes while the face stays: its track is kept a while
                      // without a detection and takes no part in the frame's face exposure.
                      Case{"BgraOneOfTwoFacesGoes", vxc::BGRA32, false, true, -1, 320, 180, 1, 7, 7, 33, 0.85, 3},
                      Case{"BgraOddSize", vxc::BGRA32, true, false, -1, 321, 181}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// A frame's parameters with an EV map to render: the records' EV-map fields
// and the panorama view. The device's window kernels measure the panorama's
// longitude from the meridian opposite the CPU window's: the CPU back end
// sees the device's view when its still orientation is turned half a turn
// about the vertical. The device's frames are turned half a turn,
// (w, x, y, z) = (0, 0, 1, 0), so that its window looks at the middle of
// the panorama, as the CPU window of the unturned orientation (`cpu`) does.
vxc::ae::AeParams EvMapFrameParams(int k, bool cpu = false) {
  vxc::ae::AeParams params = FrameParams(k, {});
  ae_test::WithEvMap(params.static_vec_, params.dynamic_vec_);
  ae_test::EvMapView(params);
  if (!cpu) params.rot_a_ = {0, 0, 1, 0};
  return params;
}

// Sets the tuning's EV-map gain for one test and restores it after.
class ReverseEvMapGain {
 public:
  explicit ReverseEvMapGain(bool on) : was_(vxc::origin_v3::crvimg_a3_param.reverse_src_evmap_enable) {
    vxc::origin_v3::crvimg_a3_param.reverse_src_evmap_enable = on ? 1 : 0;
  }
  ~ReverseEvMapGain() { vxc::origin_v3::crvimg_a3_param.reverse_src_evmap_enable = was_; }

 private:
  uint8_t was_;
};

// One BGRA sequence with the EV map on both back ends, each frame within
// the block difference `bound`; returns the last frames (CPU, device)
// and the CPU back end's EV map of the last frame on the 0..4096 scale.
void RunEvMapSequence(const cv::Mat& bgr, bool gain, int frames, const Case& bound, cv::Mat& cpu_out, cv::Mat& metal_out,
                      cv::Mat& map) {
  const int w = bgr.cols, h = bgr.rows;
  vxc::AutoExposure cpu, metal;
  ASSERT_NO_FATAL_FAILURE(OpenBackEnds(cpu, metal, w, h));
  const ReverseEvMapGain flag(gain);
  for (vxc::AutoExposure* ae : {&cpu, &metal}) {
    ae->SetPixelFormat(vxc::BGRA32);
    ae->SetAutoWhiteBalance(false);
  }
  const cv::Mat frame = AsFormat(bgr, vxc::BGRA32, vxc::BT601, vxc::FULL_RANGE);
  for (int k = 0; k < frames; ++k) {
    vxc::ae::AeParams pc = EvMapFrameParams(k, true), pm = EvMapFrameParams(k);
    ASSERT_EQ(cpu.Process(frame, cpu_out, pc).code_, 0) << k;
    Buffers b = MakeBuffers(frame, vxc::BGRA32, w, h);
    ASSERT_EQ(metal.Process(b.src->cv_px_buf_, b.dst->cv_px_buf_, pm).code_, 0) << k;
    ASSERT_NE(pm.ev_map_buffer_, nullptr) << "no EV map was rendered on the device";
    metal_out = ReadBack(*b.dst, vxc::BGRA32, w, h);
    ExpectWithinTheBlockDifference(frame, vxc::BGRA32, metal_out, cpu_out, bound, k);
    ASSERT_EQ(pc.ev_map_.type(), CV_8UC4);
    cv::Mat e16;
    cv::extractChannel(vxc::ReinterpretCVMat<CV_16UC2>(pc.ev_map_), e16, 0);
    e16.convertTo(map, CV_32F, 4096.0 / 65535);
  }
}

double GreyMeanIn(const cv::Mat& bgra, const cv::Mat& mask) {
  cv::Mat g;
  cv::cvtColor(bgra, g, cv::COLOR_BGRA2GRAY);
  return cv::mean(g, mask)[0];
}

// With the tuning's EV-map gain on, the device follows the CPU back end
// frame by frame within the block difference of the sequences above, over
// the dark photograph as it converges. On a uniform grey frame the gain is
// seen where the map says the lens was brightened: OpenCV's grey mean of
// the blocks in the top quarter of the map's range comes out well below
// that of the blocks in its bottom quarter (a higher map value is a lower
// ratio, a darker gain curve), on both back ends within one level; without
// the gain the frame stays uniform.
TEST(AeMetal, EvMapGainFrameByFrameLikeTheCpuBackEnd) {
  const int w = 320, h = 180;
  const Case bound{"EvMap", vxc::BGRA32, false, false, -1};
  cv::Mat cpu_out, metal_out, map;
  RunEvMapSequence(Astronaut(0.45, w, h).bgr, true, 16, bound, cpu_out, metal_out, map);

  const cv::Mat grey(h, w, CV_8UC3, cv::Scalar(110, 110, 110));
  RunEvMapSequence(grey, true, 8, bound, cpu_out, metal_out, map);
  cv::Mat full;
  cv::resize(map, full, grey.size(), 0, 0, cv::INTER_LINEAR);
  double lo = 0, hi = 0;
  cv::minMaxLoc(full, &lo, &hi);
  ASSERT_GT(hi - lo, 300) << "the map should vary over the view";
  const cv::Mat plain = full <= lo + (hi - lo) / 4, lifted = full >= hi - (hi - lo) / 4;
  ASSERT_GT(cv::countNonZero(plain), w * h / 20) << "the map should leave part of the view at ratio 1";
  ASSERT_GT(cv::countNonZero(lifted), w * h / 20) << "the map should lift part of the view";
  const double metal_plain = GreyMeanIn(metal_out, plain), metal_lifted = GreyMeanIn(metal_out, lifted);
  const double cpu_plain = GreyMeanIn(cpu_out, plain), cpu_lifted = GreyMeanIn(cpu_out, lifted);
  EXPECT_LT(metal_lifted, metal_plain - 5) << metal_plain << " " << metal_lifted;
  EXPECT_NEAR(metal_plain, cpu_plain, 1.0);
  EXPECT_NEAR(metal_lifted, cpu_lifted, 1.0);

  RunEvMapSequence(grey, false, 8, bound, cpu_out, metal_out, map);
  EXPECT_NEAR(GreyMeanIn(metal_out, plain), GreyMeanIn(metal_out, lifted), 1.0);
  EXPECT_NEAR(GreyMeanIn(cpu_out, plain), GreyMeanIn(cpu_out, lifted), 1.0);
}

TEST(AeMetal, RefusedFrameLeavesNoPassRunning) {
  // A frame large enough that a pass started before the refusal would still
  // be writing when the host finds the frame's records missing; the held
  // curves of the first frames would let the apply pass start early.
  const int w = 1920, h = 1080;
  const Photo p = Astronaut(0.5, w, h);
  vxc::ae::AeConfig config;
  config.src_w_ = w;
  config.src_h_ = h;
  vxc::AutoExposure metal;
  ASSERT_EQ(metal.Open(config, vxc::METAL).code_, 0);
  metal.SetPixelFormat(vxc::BGRA32);
  metal.SetAutoWhiteBalance(false);
  const cv::Mat frame = AsFormat(p.bgr, vxc::BGRA32, vxc::BT601, vxc::FULL_RANGE);
  for (int k = 0; k < 2; ++k) {
    Buffers b = MakeBuffers(frame, vxc::BGRA32, w, h);
    vxc::ae::AeParams params = FrameParams(k, {});
    ASSERT_EQ(metal.Process(b.src->cv_px_buf_, b.dst->cv_px_buf_, params).code_, 0);
  }
  const cv::Mat sentinel(h, w, CV_8UC4, cv::Scalar(7, 77, 177, 17));
  crv::testing::LogCapture log;
  std::vector<Buffers> refused;
  for (int k = 2; k < 5; ++k) {
    refused.push_back(MakeBuffers(frame, vxc::BGRA32, w, h));
    ASSERT_EQ(refused.back().dst->Upload(sentinel).code_, 0);
    vxc::ae::AeParams params;  // no records
    EXPECT_EQ(metal.Process(refused.back().src->cv_px_buf_, refused.back().dst->cv_px_buf_, params).code_,
              vxc::kInvalidParam);
  }
  // The device runs passes in commit order: once the next good frame is
  // back, anything a refused frame had started would have written its dst.
  Buffers next = MakeBuffers(frame, vxc::BGRA32, w, h);
  vxc::ae::AeParams params = FrameParams(5, {});
  ASSERT_EQ(metal.Process(next.src->cv_px_buf_, next.dst->cv_px_buf_, params).code_, 0);
  for (size_t k = 0; k < refused.size(); ++k) {
    const cv::Mat got = ReadBack(*refused[k].dst, vxc::BGRA32, w, h);
    cv::Mat diff;
    cv::absdiff(got, sentinel, diff);
    EXPECT_EQ(cv::countNonZero(diff.reshape(1)), 0) << "refused frame " << k;
  }
}

// The group widths follow the device's limits for the statistics and curve
// pipelines, capped at 1024 and 128; the statistics buffer holds the 64 x 64
// image and two arrays of one sum a group, each part rounded up to 64 bytes.
// A statistics group narrower than 256 threads is refused: the gain-curve
// selection fills entry j of the selected curve in thread j of one group, so
// a narrower group would leave the entries past its width unset (its sums
// would be right, its luma-target image not).
TEST(AeMetal, InitWidthsAndStatisticsBufferFollowTheDeviceLimits) {
  struct Case {
    uint32_t stat_limit, curve_limit;
    int32_t stat_w, curve_w;
    uint64_t stat_bytes;  // 0: refused
  } cases[] = {{2048, 1024, 1024, 128, 8256}, {1024, 256, 1024, 128, 8256}, {512, 64, 512, 64, 8256},
               {256, 1024, 256, 128, 8256},   {128, 1024, 128, 128, 0},    {64, 1024, 64, 128, 0}};
  vxc::ae::AeConfig config = SizeConfig(64, 36);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stat_limit);
    mtl::SetMaxThreadsPerThreadgroup("ApplyLutStatisticImagef", c.stat_limit);
    mtl::SetMaxThreadsPerThreadgroup("InterpCurve_8u_to_16u_1d", c.curve_limit);
    crv::testing::LogCapture log;
    MetalTuned metal(config);
    const vxc::aError e = metal.Init();
    mtl::hooks().Reset();
    const std::vector<int32_t> w = vxc::AeMetalTestPeer::Widths(metal);
    EXPECT_EQ(w[0], c.stat_w);
    EXPECT_EQ(w[1], c.curve_w);
    EXPECT_TRUE(log.Contains("MaxThreadsPerThreadgroup():" + std::to_string(c.stat_w) + "\n")) << log.Text();
    if (c.stat_bytes == 0) {
      EXPECT_EQ(e.code_, vxc::kMetalError);
      EXPECT_EQ(e.message_, "threads per group < 256");
      EXPECT_TRUE(log.ContainsError("vxc: Init: threads per group < 256")) << log.Text();
      EXPECT_FALSE(log.Contains("finish init"));
      continue;
    }
    ASSERT_EQ(e.code_, 0) << e.message_;
    EXPECT_EQ(w[2], 8192);
    std::shared_ptr<vxc::MetalBuffer> stats;
    for (const auto& b : vxc::AeMetalTestPeer::InitBuffers(metal)) {
      if (b.first == "statistic_image_data_buf_") stats = b.second;
    }
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->Size(), c.stat_bytes);
    EXPECT_TRUE(log.Contains("finish init")) << log.Text();
  }
}

// Init makes every texture 3 (read and write) in the size and format the
// back end's passes expect, and every buffer in its size; the dispatch size
// reads back as the statistics image's, and the gain records as the
// tuning's first set. Nothing a frame makes exists yet.
TEST(AeMetal, InitMakesItsObjectsInTheirSizes) {
  MetalTuned metal(SizeConfig(64, 36));
  ASSERT_EQ(metal.Init().code_, 0);
  struct Tex {
    const char* name;
    int w, h;
    vxc::MetalPixelFormat format;
  } const textures[] = {{"face_src_tex_", 16, 16, vxc::kR16Uint},         {"face_ae_tex_", 16, 16, vxc::kR16Uint},
                        {"face_dst_tex_", 16, 16, vxc::kR16Uint},         {"face_weight_map_tex_", 50, 25, vxc::kR16Float},
                        {"ae_gain_curves_tex_", 256, 8, vxc::kR16Float}, {"stat_imgs_tex_[1]", 64, 64, vxc::kRGBA8Unorm},
                        {"awb_bgr_img_tex_", 64, 64, vxc::kRGBA8Unorm}};
  const auto made = vxc::AeMetalTestPeer::InitTextures(metal);
  ASSERT_EQ(made.size(), std::size(textures));
  for (size_t i = 0; i < made.size(); ++i) {
    SCOPED_TRACE(textures[i].name);
    EXPECT_EQ(made[i].first, textures[i].name);
    ASSERT_TRUE(made[i].second);
    EXPECT_EQ(made[i].second->GetWidth(), textures[i].w);
    EXPECT_EQ(made[i].second->GetHeight(), textures[i].h);
    EXPECT_EQ(made[i].second->pixel_format_, textures[i].format);
    EXPECT_EQ(made[i].second->usage_, 3);
  }
  const std::pair<const char*, uint64_t> sizes[] = {
      {"dispatch_size_buf_", 8},          {"static_curves_buf_", 2560},         {"gamma_curve_buf_", 512},
      {"gamma_curve_8_buf_", 256},        {"wide_gamma_curve_buf_", 131072},    {"ce_curve_buf_", 512},
      {"inv_gamma_curve_buf_", 512},      {"inv_ce_curve_buf_", 512},           {"ae_curve_buf_", 1024},
      {"tonemap_curve_buf_", 512},        {"custom_params_buf_", 256},          {"ae_gain_param_buf_", 4128},
      {"statistic_image_data_buf_", 8256}, {"luma_target_image_buf_", 8192},    {"awb_mean_image_buf_", 3072},
      {"face_rois_buf_", 64},             {"face_gray_images_buf_", 2048},      {"face_ae_images_buf_", 2048},
      {"face_igma_tone_images_buf_", 32768}, {"face_gma_means_images_buf_", 2064}, {"face_ae_curves_buf_", 2048},
      {"face_tonemap_curves_buf_", 2048}, {"face_ae_rois_buf_", 160},           {"face_image_info_buf_", 8},
      {"debug_buf_", 256}};
  const auto bufs = vxc::AeMetalTestPeer::InitBuffers(metal);
  ASSERT_EQ(bufs.size(), std::size(sizes));
  for (size_t i = 0; i < bufs.size(); ++i) {
    SCOPED_TRACE(sizes[i].first);
    EXPECT_EQ(bufs[i].first, sizes[i].first);
    ASSERT_TRUE(bufs[i].second);
    EXPECT_EQ(bufs[i].second->Size(), sizes[i].second);
  }
  EXPECT_EQ(vxc::AeMetalTestPeer::DispatchSize(metal), (std::vector<int32_t>{64, 64}));
  const std::vector<vxc::crvimg_ae_gains> gains = vxc::AeMetalTestPeer::GainRecords(metal);
  for (int k = 0; k < vxc::AEGAIN_CURVE_NUM; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(gains[k].index, metal.tuning.ae_gain_lut[0][k].ratio_thr);
    EXPECT_EQ(std::memcmp(gains[k].curve, metal.tuning.ae_gain_lut[0][k].gain_curve, sizeof(gains[k].curve)), 0);
  }
  EXPECT_FALSE(vxc::AeMetalTestPeer::Src(metal));
  EXPECT_FALSE(vxc::AeMetalTestPeer::Dst(metal));
  EXPECT_FALSE(vxc::AeMetalTestPeer::Half(metal));
  EXPECT_FALSE(vxc::AeMetalTestPeer::EvMap(metal));
}

// Each device object that cannot be made ends Init with its own message, in
// the order Init makes them; once every one is made Init succeeds.
TEST(AeMetal, InitNamesEachObjectThatCannotBeMade) {
  const char* const order[] = {
      "!face_src_tex_",          "!face_ae_tex_",           "!face_dst_tex_",
      "!face_weight_map_tex_",   "!ae_gain_curves_tex_",    "!stat_imgs_tex_[1]",
      "!awb_bgr_img_tex_",       "!dispatch_size_buf_",     "!static_curves_buf_",
      "!gamma_curve_buf_",       "!gamma_curve_8_buf_",     "!wide_gamma_curve_buf_",
      "!ce_curve_buf_",          "!inv_gamma_curve_buf_",   "!inv_ce_curve_buf_",
      "!ae_curve_buf_",          "!tonemap_curve_buf_",     "!custom_params_buf_",
      "!ae_gain_param_buf_",     "!statistic_image_data_buf_", "!luma_target_image_buf_",
      "!awb_mean_image_buf_",    "!face_rois_buf_",         "!face_gray_images_buf_",
      "!face_ae_images_buf_",    "!face_igma_tone_images_buf_", "!face_gma_means_images_buf_",
      "!face_ae_curves_buf_",    "!face_tonemap_curves_buf_", "!face_ae_rois_buf_",
      "!face_image_info_buf_",   "!debug_buf_"};
  const vxc::ae::AeConfig config = SizeConfig(64, 36);
  int n = 1;
  for (const char* want : order) {
    SCOPED_TRACE(n);
    crv::testing::LogCapture log;
    MetalTuned metal(config);
    mtl::FailAllocationAt(n++);
    const vxc::aError e = metal.Init();
    mtl::hooks().Reset();
    EXPECT_EQ(e.code_, vxc::kMetalError);
    EXPECT_EQ(e.message_, want);
    EXPECT_TRUE(log.ContainsError(std::string("vxc: Init: ") + want)) << log.Text();
  }
  MetalTuned metal(config);
  mtl::FailAllocationAt(n);
  const vxc::aError e = metal.Init();
  mtl::hooks().Reset();
  EXPECT_EQ(e.code_, 0) << e.message_;
}

// Without a device there is no default context, and the back end says so
// before it builds anything.
TEST(AeMetal, InitWithoutADeviceFailsOnTheContext) {
  std::shared_ptr<vxc::MetalContext> saved;
  {
    std::lock_guard<std::mutex> lock(vxc::MetalContext::mtx_);
    saved = vxc::MetalContext::default_context_;
    vxc::MetalContext::default_context_.reset();
  }
  mtl::hooks().no_device = true;
  vxc::ae::AeConfig config;
  config.src_w_ = 64;
  config.src_h_ = 36;
  crv::testing::LogCapture log;
  vxc::AutoExposure ae;
  const vxc::aError e = ae.Open(config, vxc::METAL);
  mtl::hooks().Reset();
  {
    std::lock_guard<std::mutex> lock(vxc::MetalContext::mtx_);
    vxc::MetalContext::default_context_ = saved;
  }
  EXPECT_EQ(e.code_, vxc::kMetalError);
  EXPECT_EQ(e.message_, "!ctx_");
  EXPECT_TRUE(log.ContainsError("vxc: Init: !ctx_")) << log.Text();
  vxc::AutoExposure again;
  EXPECT_EQ(again.Open(config, vxc::METAL).code_, 0);
}

TEST(AeMetal, FacadeRefusesWhenTheDeviceFails) {
  crv::testing::LogCapture log;
  vxc::ae::AeConfig config;
  config.src_w_ = 64;
  config.src_h_ = 36;
  // The first pipeline fails, and nothing is allocated on the device after
  // it (the allocation failure stays untaken).
  mtl::hooks().fail_pipeline = 1;
  mtl::hooks().fail_allocation = 1;
  vxc::AutoExposure ae;
  const vxc::aError e = ae.Open(config, vxc::METAL);
  const int allocation_left = mtl::hooks().fail_allocation.load();
  mtl::hooks().Reset();
  EXPECT_EQ(e.code_, vxc::kMetalError);
  EXPECT_EQ(e.message_, "!calu_curve_pl_");
  EXPECT_EQ(allocation_left, 1);
  EXPECT_TRUE(log.ContainsError("vxc: Init: !calu_curve_pl_")) << log.Text();
  vxc::ae::AeParams params;
  cv::Mat in(36, 64, CV_8UC3, cv::Scalar(50, 60, 70)), out;
  EXPECT_EQ(ae.Process(in, out, params).code_, vxc::kUninited);
  // The caller falls back to the CPU back end on the same object.
  ASSERT_EQ(ae.Open(config, vxc::CPU).code_, 0);
  params = FrameParams(0, {});
  EXPECT_EQ(ae.Process(in, out, params).code_, 0);
  // And the device, once it works again, opens.
  vxc::AutoExposure again;
  EXPECT_EQ(again.Open(config, vxc::METAL).code_, 0);
}

// A facade open on the CPU back end whose Open for the device then fails
// part-way (at its first pipeline, or at its first texture after every
// pipeline was made) is left closed: the half-made implementation in its
// place gets no frame of either kind, until an Open succeeds again.
TEST(AeMetal, FacadeReopenedOnAFailingDeviceIsLeftClosed) {
  vxc::ae::AeConfig config;
  config.src_w_ = 64;
  config.src_h_ = 36;
  const cv::Mat frame(36, 64, CV_8UC3, cv::Scalar(50, 60, 70));
  for (const bool at_allocation : {false, true}) {
    SCOPED_TRACE(at_allocation);
    crv::testing::LogCapture log;
    vxc::AutoExposure ae;
    ASSERT_EQ(ae.Open(config, vxc::CPU).code_, 0);
    vxc::ae::AeParams params = FrameParams(0, {});
    cv::Mat out;
    ASSERT_EQ(ae.Process(frame, out, params).code_, 0);
    if (at_allocation) {
      mtl::hooks().fail_allocation = 1;
    } else {
      mtl::hooks().fail_pipeline = 1;
    }
    const vxc::aError e = ae.Open(config, vxc::METAL);
    mtl::hooks().Reset();
    EXPECT_EQ(e.code_, vxc::kMetalError);
    Buffers b = MakeBuffers(AsFormat(frame, vxc::BGRA32, vxc::BT601, vxc::FULL_RANGE), vxc::BGRA32, 64, 36);
    params = FrameParams(1, {});
    const vxc::aError buffers = ae.Process(b.src->cv_px_buf_, b.dst->cv_px_buf_, params);
    EXPECT_EQ(buffers.code_, vxc::kUninited);
    EXPECT_EQ(buffers.message_, "!initialized_");
    EXPECT_EQ(ae.Process(frame, out, params).code_, vxc::kUninited);
    EXPECT_EQ(ae.ResetProgress(0).code_, vxc::kUninited);
    // The device works again: the same facade opens on it and runs.
    ASSERT_EQ(ae.Open(config, vxc::METAL).code_, 0);
    ae.SetPixelFormat(vxc::BGRA32);
    params = FrameParams(2, {});
    EXPECT_EQ(ae.Process(b.src->cv_px_buf_, b.dst->cv_px_buf_, params).code_, 0);
  }
}

// The statistics pipelines are made by the first frame, not when the back
// end opens (a device that fails then refuses that frame, and the next frame
// makes them), for that frame's pixel format; frames of the other format
// later on the same object are reduced with their own kernels and stay equal
// to the CPU back end.
TEST(AeMetal, StatisticsPipelinesFollowTheFramesFormat) {
  const int w = 320, h = 180;
  const Photo dark = Astronaut(0.45, w, h);
  vxc::ae::AeConfig config;
  config.src_w_ = w;
  config.src_h_ = h;
  {
    crv::testing::LogCapture log;
    vxc::AutoExposure metal;
    ASSERT_EQ(metal.Open(config, vxc::METAL).code_, 0);
    metal.SetPixelFormat(vxc::BGRA32);
    metal.SetAutoWhiteBalance(false);
    const cv::Mat frame = AsFormat(dark.bgr, vxc::BGRA32, vxc::BT601, vxc::FULL_RANGE);
    Buffers b = MakeBuffers(frame, vxc::BGRA32, w, h);
    vxc::ae::AeParams params = FrameParams(0, {});
    mtl::hooks().fail_pipeline = 1;
    const vxc::aError e = metal.Process(b.src->cv_px_buf_, b.dst->cv_px_buf_, params);
    mtl::hooks().Reset();
    EXPECT_EQ(e.code_, vxc::kMetalError);
    EXPECT_EQ(e.message_, "!get_statistic_image_pl_[0]");
    params = FrameParams(1, {});
    EXPECT_EQ(metal.Process(b.src->cv_px_buf_, b.dst->cv_px_buf_, params).code_, 0);
    // The pipelines made for a format are kept for its later frames: a
    // device that refuses new pipelines still takes them.
    metal.SetPixelFormat(vxc::NV12);
    const cv::Mat nv12 = AsFormat(dark.bgr, vxc::NV12, vxc::BT601, vxc::FULL_RANGE);
    Buffers n = MakeBuffers(nv12, vxc::NV12, w, h);
    params = FrameParams(2, {});
    EXPECT_EQ(metal.Process(n.src->cv_px_buf_, n.dst->cv_px_buf_, params).code_, 0);
    for (int k = 3; k < 5; ++k) {
      mtl::hooks().fail_pipeline = 1;
      params = FrameParams(k, {});
      const vxc::aError kept = metal.Process(n.src->cv_px_buf_, n.dst->cv_px_buf_, params);
      mtl::hooks().Reset();
      EXPECT_EQ(kept.code_, 0) << k << " " << kept.message_;
    }
  }
  vxc::AutoExposure cpu, metal;
  ASSERT_EQ(cpu.Open(config, vxc::CPU).code_, 0);
  ASSERT_EQ(metal.Open(config, vxc::METAL).code_, 0);
  for (vxc::AutoExposure* ae : {&cpu, &metal}) {
    ae->SetAutoWhiteBalance(false);
    ae->SetGlobalFaceAe(true);
    ae->SetColorSpace(vxc::BT601, vxc::FULL_RANGE);
  }
  for (int k = 0; k < 6; ++k) {
    const vxc::ePixelFormat fmt = k < 3 ? vxc::BGRA32 : vxc::NV12;
    cpu.SetPixelFormat(fmt);
    metal.SetPixelFormat(fmt);
    // The NV12 frames are brighter: statistics left from the BGRA frames
    // would expose them as the dark ones.
    const cv::Mat frame = AsFormat(k < 3 ? dark.bgr : cv::Mat(dark.bgr * 1.8), fmt, vxc::BT601, vxc::FULL_RANGE);
    vxc::ae::AeParams pc = FrameParams(k, {}), pm = FrameParams(k, {});
    cv::Mat want;
    ASSERT_EQ(cpu.Process(frame, want, pc).code_, 0) << k;
    Buffers b = MakeBuffers(frame, fmt, w, h);
    ASSERT_EQ(metal.Process(b.src->cv_px_buf_, b.dst->cv_px_buf_, pm).code_, 0) << k;
    const cv::Mat got = ReadBack(*b.dst, fmt, w, h);
    // Within what the block processing makes differ (see Case). The
    // brighter NV12 frames have blocks of stronger contrast, whose luma the
    // device scales by the factor of the block's mean: up to 18 levels there.
    Case bounds{};
    if (fmt == vxc::NV12) bounds.texture_level = 18;
    cv::Mat diff;
    cv::absdiff(got, want, diff);
    EXPECT_LE(cv::norm(diff, cv::NORM_INF), bounds.max_level) << "frame " << k;
    EXPECT_LE(cv::mean(diff.reshape(1))[0], bounds.max_mean) << "frame " << k;
    int flat = 0, texture = 0;
    BrightBlockDifferences(frame, fmt, diff, flat, texture);
    EXPECT_LE(flat, bounds.flat_level) << "frame " << k;
    EXPECT_LE(texture, bounds.texture_level) << "frame " << k;
  }
}

// The exposure kernels on the device, one dispatch after the other in one
// command buffer.
class AeKernels : public ::testing::Test {
 protected:
  void SetUp() override {
    vxc::RegisterAeKernels();
    device_ = mtl::Ref<mtl::Device>::Adopt(mtl::CreateSystemDefaultDevice());
    ASSERT_TRUE(device_);
    queue_ = mtl::Ref<mtl::CommandQueue>::Adopt(device_->newCommandQueue());
    std::string error;
    lib_ = mtl::Ref<mtl::Library>::Adopt(device_->newLibraryWithSource(vxc::kAeKernelSource, &error));
    ASSERT_TRUE(lib_) << error;
  }

  mtl::Ref<mtl::ComputePipelineState> Pipeline(const char* name) {
    std::string error;
    mtl::Ref<mtl::Function> fn = mtl::Ref<mtl::Function>::Adopt(lib_->newFunctionWithName(name));
    return mtl::Ref<mtl::ComputePipelineState>::Adopt(device_->newComputePipelineStateWithFunction(fn.get(), &error));
  }

  mtl::Ref<mtl::Texture> Texture(const cv::Mat& m, int format) {
    mtl::TextureDescriptor d;
    d.pixel_format = format;
    d.width = m.cols;
    d.height = m.rows;
    d.usage = mtl::kTextureUsageShaderRead | mtl::kTextureUsageShaderWrite;
    mtl::Ref<mtl::Texture> t = mtl::Ref<mtl::Texture>::Adopt(device_->newTexture(d));
    if (t && !m.empty()) t->ReplaceRegion({0, 0, 0}, {m.cols, m.rows, 1}, 0, m.data, m.step);
    return t;
  }

  static cv::Mat Bytes(const mtl::Texture& t, int type) {
    cv::Mat m(t.height(), t.width(), type);
    t.GetBytes(m.data, m.step, {0, 0, 0}, {t.width(), t.height(), 1}, 0);
    return m;
  }

  mtl::Ref<mtl::Device> device_;
  mtl::Ref<mtl::CommandQueue> queue_;
  mtl::Ref<mtl::Library> lib_;
};

// The statistics passes against OpenCV on noisy frames: the frame halved is
// the area filter's half-size frame exactly, and the 64 x 64 image is the
// bilinear resize of it (OpenCV's, computed in floating point and rounded;
// its 8-bit fixed-point resize within one level), sizes that shrink and
// sizes that stretch the half-size frame.
TEST_F(AeKernels, StatisticsImageIsTheAreaHalfResizedBilinearly) {
  auto pl = Pipeline("ResizeLinearStatisticImage");
  ASSERT_TRUE(pl);
  const cv::Size sizes[] = {{320, 180}, {1920, 1080}, {130, 66}, {96, 64}, {2, 2}};
  for (const cv::Size& size : sizes) {
    cv::Mat frame(size, CV_8UC4);
    cv::RNG rng(size.width * 7 + size.height);
    rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
    cv::Mat ramp(size, CV_8UC4);
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) ramp.at<cv::Vec4b>(y, x) = cv::Vec4b(x * 255 / size.width, y * 255 / size.height, 128, 255);
    }
    cv::addWeighted(frame, 0.3, ramp, 0.7, 0, frame);
    mtl::Ref<mtl::Texture> src = Texture(frame, mtl::kRGBA8Unorm);
    mtl::Ref<mtl::Texture> half = Texture(cv::Mat(size.height / 2, size.width / 2, CV_8UC4), mtl::kRGBA8Unorm);
    mtl::Ref<mtl::Texture> stats = Texture(cv::Mat(64, 64, CV_8UC4), mtl::kRGBA8Unorm);
    mtl::Ref<mtl::CommandBuffer> cb = mtl::Ref<mtl::CommandBuffer>::Adopt(queue_->commandBuffer());
    mtl::Ref<mtl::ComputeCommandEncoder> enc = mtl::Ref<mtl::ComputeCommandEncoder>::Adopt(cb->computeCommandEncoder());
    enc->setComputePipelineState(pl.get());
    enc->setTexture(src.get(), 0);
    enc->setTexture(half.get(), 1);
    enc->dispatchThreadgroups({(half->width() + 15) / 16, (half->height() + 15) / 16, 1}, {16, 16, 1});
    enc->setComputePipelineState(pl.get());
    enc->setTexture(half.get(), 0);
    enc->setTexture(stats.get(), 1);
    enc->dispatchThreadgroups({4, 4, 1}, {16, 16, 1});
    enc->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
    ASSERT_EQ(mtl::kStatusCompleted, cb->status());

    cv::Mat want_half;
    cv::resize(frame, want_half, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
    EXPECT_EQ(0, cv::norm(Bytes(*half, CV_8UC4), want_half, cv::NORM_INF)) << size;

    cv::Mat half_f, want_f, want_fixed;
    want_half.convertTo(half_f, CV_32F);
    cv::resize(half_f, want_f, cv::Size(64, 64), 0, 0, cv::INTER_LINEAR);
    cv::resize(want_half, want_fixed, cv::Size(64, 64), 0, 0, cv::INTER_LINEAR);
    cv::Mat got_f;
    Bytes(*stats, CV_8UC4).convertTo(got_f, CV_32F);
    cv::Mat err = cv::abs(got_f - want_f);
    double worst = 0;
    cv::minMaxLoc(err.reshape(1), nullptr, &worst);
    EXPECT_LE(worst, 0.5 + 1e-3) << size << ": the nearest level of the bilinear value";
    EXPECT_LE(cv::norm(Bytes(*stats, CV_8UC4), want_fixed, cv::NORM_INF), 1) << size;
  }
}

// The face rectangle's 128 x 128 lattice of bilinear samples (cv::remap of
// the frame in floating point).
void FaceLattice(const cv::Mat& frame_f, const cv::Rect& r, cv::Mat& samples) {
  cv::Mat map_x(128, 128, CV_32F), map_y(128, 128, CV_32F);
  for (int i = 0; i < 128; ++i) {
    for (int j = 0; j < 128; ++j) {
      map_x.at<float>(i, j) = r.x + j * r.width / 128.0f;
      map_y.at<float>(i, j) = r.y + i * r.height / 128.0f;
    }
  }
  cv::remap(frame_f, samples, map_x, map_y, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
}

// The face image kernel against OpenCV: the rectangle's 128 x 128 lattice
// sampled bilinearly (cv::remap of the frame in floating point), turned into
// rounded luma, and reduced to 16 x 16 by the area filter; values in 16 bits.
// The kernel samples with its own sampler: none is bound. A rectangle far
// outside the frame samples its edge.
// Rectangles inside, at the edge, of zero width (every column samples one
// source column) and of a single row.
TEST_F(AeKernels, FaceImagesAreAreaMeansOfTheRectangleLattice) {
  auto pl = Pipeline("GetFaceRoiImageU16");
  ASSERT_TRUE(pl);
  cv::Mat frame(90, 160, CV_8UC4);
  cv::RNG rng(5);
  rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(frame, frame, cv::Size(5, 5), 1.5);
  const float weights[3] = {0.299f, 0.587f, 0.114f};  // red, green, blue
  mtl::Ref<mtl::Texture> src = Texture(frame, mtl::kRGBA8Unorm);
  mtl::Ref<mtl::Buffer> custom = mtl::Ref<mtl::Buffer>::Adopt(device_->newBuffer(64 * sizeof(float), 0));
  std::memcpy(static_cast<float*>(custom->contents()) + 8, weights, sizeof(weights));
  const cv::Rect rects[] = {{30, 20, 64, 48}, {100, 50, 60, 40}, {10, 5, 0, 40}, {0, 0, 36, 4}, {3, 7, 20, 12}, {0, 0, 37, 1}};
  cv::Mat frame_f;
  frame.convertTo(frame_f, CV_32F);
  auto run = [&](const uint32_t (&box)[4]) {
    mtl::Ref<mtl::Buffer> roi = mtl::Ref<mtl::Buffer>::Adopt(device_->newBuffer(16, 0));
    mtl::Ref<mtl::Buffer> out = mtl::Ref<mtl::Buffer>::Adopt(device_->newBuffer(512, 0));
    std::memcpy(roi->contents(), box, sizeof(box));
    mtl::Ref<mtl::CommandBuffer> cb = mtl::Ref<mtl::CommandBuffer>::Adopt(queue_->commandBuffer());
    mtl::Ref<mtl::ComputeCommandEncoder> enc = mtl::Ref<mtl::ComputeCommandEncoder>::Adopt(cb->computeCommandEncoder());
    enc->setComputePipelineState(pl.get());
    enc->setBuffer(roi.get(), 0, 0);
    enc->setBuffer(out.get(), 0, 1);
    enc->setBuffer(custom.get(), 0, 2);
    enc->setTexture(src.get(), 0);
    enc->setThreadgroupMemoryLength(64 * sizeof(uint16_t), 0);
    enc->dispatchThreadgroups({8, 16, 1}, {8, 8, 1});
    enc->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
    EXPECT_EQ(mtl::kStatusCompleted, cb->status());
    return cv::Mat(16, 16, CV_16U, out->contents()).clone();
  };
  // A rectangle far beyond the right or the bottom edge (a box the kernel
  // was handed as it stands) samples the edge itself, as one of zero width
  // (or height) on the last column (or row) does.
  const uint32_t far = 3000000000u;
  const uint32_t right_far[4] = {far, 20, 0, 48}, right_edge[4] = {159, 20, 0, 48};
  const uint32_t bottom_far[4] = {30, far, 64, 0}, bottom_edge[4] = {30, 89, 64, 0};
  EXPECT_EQ(cv::norm(run(right_far), run(right_edge), cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(run(bottom_far), run(bottom_edge), cv::NORM_INF), 0);
  for (const cv::Rect& r : rects) {
    const uint32_t box[4] = {uint32_t(r.x), uint32_t(r.y), uint32_t(r.width), uint32_t(r.height)};
    const cv::Mat got = run(box);

    cv::Mat samples, luma(128, 128, CV_8U), want;
    FaceLattice(frame_f, r, samples);
    for (int i = 0; i < 128; ++i) {
      for (int j = 0; j < 128; ++j) {
        const cv::Vec4f c = samples.at<cv::Vec4f>(i, j);  // blue, green, red, alpha
        luma.at<uint8_t>(i, j) = cv::saturate_cast<uint8_t>(std::floor(c[2] * weights[0] + c[1] * weights[1] + c[0] * weights[2] + 0.5f));
      }
    }
    cv::resize(luma, want, cv::Size(16, 16), 0, 0, cv::INTER_AREA);
    want.convertTo(want, CV_16U, 256);
    // cv::remap weighs neighbours in steps of 1/32 pixel: a sample may land
    // on the other side of a rounding boundary, a cell one level off.
    EXPECT_LE(cv::norm(got, want, cv::NORM_INF), 256) << r;
    if (r.width > 0) {
      EXPECT_GE(cv::countNonZero(got == want), 240) << r;
    } else {
      // One source column: each row of cells is a single value, so a sample
      // one level off moves a whole row; most rows agree.
      EXPECT_GE(cv::countNonZero(got.col(0) == want.col(0)), 12) << r;
    }
    if (r.width == 0) {
      cv::Mat first;
      cv::repeat(got.col(0), 1, 16, first);
      EXPECT_EQ(0, cv::norm(got, first, cv::NORM_INF)) << "every column samples one source column";
    }
  }
}

// The NV12 face image kernel on the luma plane alone: the same lattice and
// area means of the rounded luma, which keeps its video-range offset (a
// patch at video black reads 16, not 0).
TEST_F(AeKernels, Nv12FaceImagesAreAreaMeansOfTheLumaPlane) {
  auto pl = Pipeline("GetFaceRoiImageU16Nv12");
  ASSERT_TRUE(pl);
  cv::Mat luma(90, 160, CV_8U);
  cv::RNG rng(11);
  rng.fill(luma, cv::RNG::UNIFORM, 16, 236);
  cv::GaussianBlur(luma, luma, cv::Size(5, 5), 1.5);
  luma(cv::Rect(120, 60, 40, 30)).setTo(16);
  mtl::Ref<mtl::Texture> src = Texture(luma, mtl::kR8Unorm);
  cv::Mat luma_f;
  luma.convertTo(luma_f, CV_32F);
  const cv::Rect rects[] = {{30, 20, 64, 48}, {120, 60, 40, 30}, {0, 0, 0, 0}, {3, 7, 20, 12}};
  for (const cv::Rect& r : rects) {
    mtl::Ref<mtl::Buffer> roi = mtl::Ref<mtl::Buffer>::Adopt(device_->newBuffer(16, 0));
    mtl::Ref<mtl::Buffer> out = mtl::Ref<mtl::Buffer>::Adopt(device_->newBuffer(512, 0));
    const uint32_t box[4] = {uint32_t(r.x), uint32_t(r.y), uint32_t(r.width), uint32_t(r.height)};
    std::memcpy(roi->contents(), box, sizeof(box));
    mtl::Ref<mtl::CommandBuffer> cb = mtl::Ref<mtl::CommandBuffer>::Adopt(queue_->commandBuffer());
    mtl::Ref<mtl::ComputeCommandEncoder> enc = mtl::Ref<mtl::ComputeCommandEncoder>::Adopt(cb->computeCommandEncoder());
    enc->setComputePipelineState(pl.get());
    enc->setBuffer(roi.get(), 0, 0);
    enc->setBuffer(out.get(), 0, 1);
    enc->setTexture(src.get(), 0);
    enc->setThreadgroupMemoryLength(64 * sizeof(uint16_t), 0);
    enc->dispatchThreadgroups({8, 16, 1}, {8, 8, 1});
    enc->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
    ASSERT_EQ(mtl::kStatusCompleted, cb->status());
    const cv::Mat got(16, 16, CV_16U, out->contents());
    cv::Mat samples, rounded(128, 128, CV_8U), want;
    FaceLattice(luma_f, r, samples);
    for (int i = 0; i < 128; ++i) {
      for (int j = 0; j < 128; ++j) rounded.at<uint8_t>(i, j) = cv::saturate_cast<uint8_t>(std::floor(samples.at<float>(i, j) + 0.5f));
    }
    cv::resize(rounded, want, cv::Size(16, 16), 0, 0, cv::INTER_AREA);
    want.convertTo(want, CV_16U, 256);
    EXPECT_LE(cv::norm(got, want, cv::NORM_INF), 256) << r;
    EXPECT_GE(cv::countNonZero(got == want), 240) << r;
    if (r == cv::Rect(120, 60, 40, 30)) EXPECT_EQ(cv::countNonZero(got != 16 * 256), 0) << "video black stays 16";
  }
}

// The YUV-to-RGB rows an NV12 kernel reads from its parameter block (slots
// 20 to 28, rows R, G, B over Y, U, V) and the luma offset (slot 29), made
// from the standard's red and blue luma weights.
void YuvToRgbSlots(double kr, double kb, bool video, float* p) {
  const double kg = 1 - kr - kb, ys = video ? 255.0 / 219 : 1.0, cs = video ? 255.0 / 224 : 1.0;
  const double m[9] = {ys, 0, 2 * (1 - kr) * cs, ys, -2 * kb * (1 - kb) / kg * cs, -2 * kr * (1 - kr) / kg * cs,
                       ys, 2 * (1 - kb) * cs, 0};
  for (int i = 0; i < 9; ++i) p[20 + i] = static_cast<float>(m[i]);
  p[29] = video ? 0.0625f : 0.0f;
}

// Half-size luma and the chroma plane (0..1, OpenCV's float bilinear resize
// to `size`) converted as the NV12 kernels convert them: luma less its
// offset, chroma less 0.5, each colour clipped to 0..1. Blue, green, red.
cv::Mat ConvertedSamples(const cv::Mat& half_y, const cv::Mat& uv, const float* p, cv::Size size) {
  cv::Mat yf, uvf, ys, uvs;
  half_y.convertTo(yf, CV_32F, 1 / 255.0);
  uv.convertTo(uvf, CV_32F, 1 / 255.0);
  cv::resize(yf, ys, size, 0, 0, cv::INTER_LINEAR);
  cv::resize(uvf, uvs, size, 0, 0, cv::INTER_LINEAR);
  cv::Mat out(size, CV_32FC3);
  for (int r = 0; r < size.height; ++r) {
    for (int c = 0; c < size.width; ++c) {
      const double y = ys.at<float>(r, c) - p[29], u = uvs.at<cv::Vec2f>(r, c)[0] - 0.5, v = uvs.at<cv::Vec2f>(r, c)[1] - 0.5;
      cv::Vec3f& o = out.at<cv::Vec3f>(r, c);
      for (int k = 0; k < 3; ++k) {
        const double x = y * p[20 + 3 * k] + u * p[21 + 3 * k] + v * p[22 + 3 * k];
        o[2 - k] = static_cast<float>(std::clamp(x, 0.0, 1.0));
      }
    }
  }
  return out;
}

// The white-balance image from samples on a 1024 x 1024 lattice (0..1):
// each sample's channels truncated to 8 bits, added over 16 x 16 cells and
// the rounded mean taken.
cv::Mat LatticeMeans(const cv::Mat& samples) {
  cv::Mat trunc = samples * 255.0;
  cv::Mat t = trunc.reshape(1);
  for (int r = 0; r < t.rows; ++r) {
    for (int c = 0; c < t.cols; ++c) t.at<float>(r, c) = std::floor(t.at<float>(r, c));
  }
  cv::Mat mean;
  cv::resize(trunc, mean, cv::Size(samples.cols / 16, samples.rows / 16), 0, 0, cv::INTER_AREA);
  cv::Mat out(mean.size(), CV_8UC(samples.channels()));
  cv::Mat m1 = mean.reshape(1), o1 = out.reshape(1);
  for (int r = 0; r < m1.rows; ++r) {
    for (int c = 0; c < m1.cols; ++c) {
      const int sum = static_cast<int>(std::lround(m1.at<float>(r, c) * 256));
      o1.at<uint8_t>(r, c) = static_cast<uint8_t>((sum + 128) / 256);
    }
  }
  return out;
}

// The statistics passes of an NV12 frame in one command buffer: the luma
// plane halved to the chroma plane's size (OpenCV's area filter exactly),
// the statistics image sampled from it and the chroma plane and converted
// (within half a level of OpenCV's float bilinear samples converted), and
// the white-balance image from the same planes on the 1024 x 1024 lattice;
// each matrix and range, on a frame whose colours fall outside 0..255 too.
TEST_F(AeKernels, Nv12StatisticsAndWhiteBalanceImagesSampleBothPlanesAndConvert) {
  auto half_pl = Pipeline("ResizeLinearStatisticImage");
  auto stat_pl = Pipeline("ResizeLinearStatisticImageNv12");
  auto awb_pl = Pipeline("ResizeAreaAwbImageNv12");
  ASSERT_TRUE(half_pl && stat_pl && awb_pl);
  struct Space {
    cv::Size size;
    double kr, kb;
    bool video;
  };
  const Space spaces[] = {{{160, 90}, 0.299, 0.114, false},
                          {{160, 90}, 0.299, 0.114, true},
                          {{160, 90}, 0.2126, 0.0722, false},
                          {{160, 90}, 0.2126, 0.0722, true},
                          {{96, 64}, 0.2126, 0.0722, true}};
  for (const Space& sp : spaces) {
    const cv::Size size = sp.size;
    cv::Mat y(size, CV_8U), uv(size.height / 2, size.width / 2, CV_8UC2);
    cv::RNG rng(size.width + 3 * size.height);
    rng.fill(y, cv::RNG::UNIFORM, 0, 256);
    rng.fill(uv, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(uv, uv, cv::Size(3, 3), 0.8);
    {
      float slots[64] = {};
      YuvToRgbSlots(sp.kr, sp.kb, sp.video, slots);
      mtl::Ref<mtl::Buffer> custom = mtl::Ref<mtl::Buffer>::Adopt(device_->newBuffer(sizeof(slots), 0));
      std::memcpy(custom->contents(), slots, sizeof(slots));
      mtl::Ref<mtl::Texture> ty = Texture(y, mtl::kR8Unorm), tuv = Texture(uv, mtl::kRG8Unorm);
      mtl::Ref<mtl::Texture> half = Texture(cv::Mat(uv.size(), CV_8U), mtl::kR8Unorm);
      mtl::Ref<mtl::Texture> stats = Texture(cv::Mat(64, 64, CV_8UC4), mtl::kRGBA8Unorm);
      mtl::Ref<mtl::Texture> awb = Texture(cv::Mat(64, 64, CV_8UC4), mtl::kRGBA8Unorm);
      mtl::Ref<mtl::CommandBuffer> cb = mtl::Ref<mtl::CommandBuffer>::Adopt(queue_->commandBuffer());
      mtl::Ref<mtl::ComputeCommandEncoder> enc = mtl::Ref<mtl::ComputeCommandEncoder>::Adopt(cb->computeCommandEncoder());
      enc->setComputePipelineState(half_pl.get());
      enc->setTexture(ty.get(), 0);
      enc->setTexture(half.get(), 1);
      enc->dispatchThreadgroups({(half->width() + 15) / 16, (half->height() + 15) / 16, 1}, {16, 16, 1});
      enc->setComputePipelineState(stat_pl.get());
      enc->setBuffer(custom.get(), 0, 0);
      enc->setTexture(half.get(), 0);
      enc->setTexture(tuv.get(), 1);
      enc->setTexture(stats.get(), 2);
      enc->dispatchThreadgroups({4, 4, 1}, {16, 16, 1});
      enc->setComputePipelineState(awb_pl.get());
      enc->setBuffer(custom.get(), 0, 0);
      enc->setTexture(half.get(), 0);
      enc->setTexture(tuv.get(), 1);
      enc->setTexture(awb.get(), 2);
      enc->dispatchThreadgroups({64, 64, 1}, {16, 16, 1});
      enc->endEncoding();
      cb->commit();
      cb->waitUntilCompleted();
      ASSERT_EQ(mtl::kStatusCompleted, cb->status());
      const std::string what = std::to_string(size.width) + "x" + std::to_string(size.height) + " kr " +
                               std::to_string(sp.kr) + (sp.video ? " video" : " full");

      cv::Mat want_half;
      cv::resize(y, want_half, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
      ASSERT_EQ(0, cv::norm(Bytes(*half, CV_8U), want_half, cv::NORM_INF)) << what;

      const cv::Mat got = Bytes(*stats, CV_8UC4);
      cv::Mat got_bgr, got_alpha, got_f;
      cv::cvtColor(got, got_bgr, cv::COLOR_BGRA2BGR);
      cv::extractChannel(got, got_alpha, 3);
      EXPECT_EQ(cv::countNonZero(got_alpha != 255), 0) << what;
      got_bgr.convertTo(got_f, CV_32F);
      const cv::Mat want = ConvertedSamples(want_half, uv, slots, cv::Size(64, 64)) * 255.0;
      cv::Mat err = cv::abs(got_f - want);
      double worst = 0;
      cv::minMaxLoc(err.reshape(1), nullptr, &worst);
      EXPECT_LE(worst, 0.5 + 1e-3) << what;
      // Both planes are sampled: the colours vary with the chroma.
      cv::Scalar mean, dev;
      cv::meanStdDev(got_bgr, mean, dev);
      EXPECT_GT(dev[0] + dev[2], 10) << what;

      const cv::Mat want_awb = LatticeMeans(ConvertedSamples(want_half, uv, slots, cv::Size(1024, 1024)));
      cv::Mat awb_bgr;
      cv::cvtColor(Bytes(*awb, CV_8UC4), awb_bgr, cv::COLOR_BGRA2BGR);
      EXPECT_LE(cv::norm(awb_bgr, want_awb, cv::NORM_INF), 1) << what;
      cv::Mat same;
      cv::compare(awb_bgr.reshape(1), want_awb.reshape(1), same, cv::CMP_EQ);
      EXPECT_GE(cv::countNonZero(same), 0.99 * same.total()) << what;
    }
  }
}

// The NV12 statistics kernel bound without its destination texture writes
// nothing and the command buffer completes.
TEST_F(AeKernels, Nv12StatisticsWithoutADestinationDoNothing) {
  auto pl = Pipeline("ResizeLinearStatisticImageNv12");
  ASSERT_TRUE(pl);
  float slots[64] = {};
  YuvToRgbSlots(0.299, 0.114, false, slots);
  mtl::Ref<mtl::Buffer> custom = mtl::Ref<mtl::Buffer>::Adopt(device_->newBuffer(sizeof(slots), 0));
  std::memcpy(custom->contents(), slots, sizeof(slots));
  mtl::Ref<mtl::Texture> ty = Texture(cv::Mat(32, 32, CV_8U, cv::Scalar(90)), mtl::kR8Unorm);
  mtl::Ref<mtl::Texture> tuv = Texture(cv::Mat(16, 16, CV_8UC2, cv::Scalar(100, 140)), mtl::kRG8Unorm);
  mtl::Ref<mtl::CommandBuffer> cb = mtl::Ref<mtl::CommandBuffer>::Adopt(queue_->commandBuffer());
  mtl::Ref<mtl::ComputeCommandEncoder> enc = mtl::Ref<mtl::ComputeCommandEncoder>::Adopt(cb->computeCommandEncoder());
  enc->setComputePipelineState(pl.get());
  enc->setBuffer(custom.get(), 0, 0);
  enc->setTexture(ty.get(), 0);
  enc->setTexture(tuv.get(), 1);
  enc->dispatchThreadgroups({4, 4, 1}, {16, 16, 1});
  enc->endEncoding();
  cb->commit();
  cb->waitUntilCompleted();
  EXPECT_EQ(mtl::kStatusCompleted, cb->status());
}

// The white-balance image of a BGRA frame's half-size image against the
// same lattice of OpenCV's float bilinear samples, truncated and averaged;
// a half-size image that the lattice stretches and one it shrinks.
TEST_F(AeKernels, WhiteBalanceImageAveragesTruncatedLatticeSamples) {
  auto pl = Pipeline("ResizeAreaAwbImage");
  ASSERT_TRUE(pl);
  const cv::Size sizes[] = {{160, 90}, {1500, 1100}};
  for (const cv::Size size : sizes) {
    cv::Mat half(size, CV_8UC4);
    cv::RNG rng(size.width);
    rng.fill(half, cv::RNG::UNIFORM, 0, 256);
    mtl::Ref<mtl::Texture> src = Texture(half, mtl::kRGBA8Unorm);
    mtl::Ref<mtl::Texture> awb = Texture(cv::Mat(64, 64, CV_8UC4), mtl::kRGBA8Unorm);
    mtl::Ref<mtl::CommandBuffer> cb = mtl::Ref<mtl::CommandBuffer>::Adopt(queue_->commandBuffer());
    mtl::Ref<mtl::ComputeCommandEncoder> enc = mtl::Ref<mtl::ComputeCommandEncoder>::Adopt(cb->computeCommandEncoder());
    enc->setComputePipelineState(pl.get());
    enc->setTexture(src.get(), 0);
    enc->setTexture(awb.get(), 1);
    enc->dispatchThreadgroups({64, 64, 1}, {16, 16, 1});
    enc->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
    ASSERT_EQ(mtl::kStatusCompleted, cb->status());
    cv::Mat f, samples;
    half.convertTo(f, CV_32F, 1 / 255.0);
    cv::resize(f, samples, cv::Size(1024, 1024), 0, 0, cv::INTER_LINEAR);
    cv::Mat bgr;
    cv::cvtColor(samples, bgr, cv::COLOR_BGRA2BGR);
    const cv::Mat want = LatticeMeans(bgr);
    const cv::Mat got = Bytes(*awb, CV_8UC4);
    cv::Mat got_bgr, alpha;
    cv::cvtColor(got, got_bgr, cv::COLOR_BGRA2BGR);
    cv::extractChannel(got, alpha, 3);
    EXPECT_EQ(cv::countNonZero(alpha != 255), 0) << size;
    EXPECT_LE(cv::norm(got_bgr, want, cv::NORM_INF), 1) << size;
    cv::Mat same;
    cv::compare(got_bgr.reshape(1), want.reshape(1), same, cv::CMP_EQ);
    EXPECT_GE(cv::countNonZero(same), 0.99 * same.total()) << size;
    // Truncating each sample keeps the image below the rounded means of the
    // same samples.
    cv::Mat rounded;
    cv::resize(bgr * 255.0, rounded, cv::Size(64, 64), 0, 0, cv::INTER_AREA);
    cv::Mat got_f;
    got_bgr.convertTo(got_f, CV_32F);
    EXPECT_LT(cv::mean(got_f)[0], cv::mean(rounded)[0] - 0.2) << size;
  }
}

// The pixel format of a frame is the one the caller set, and it is checked
// before anything else: a back end left at the default BGR24, or set to a
// format it has no kernels for, refuses the frame before it takes the lock,
// so a frame of another thread that holds the lock does not keep it waiting
// and no timer line is written.
TEST(AeMetal, FormatGateComesBeforeTheLockAndTheTimer) {
  const int w = 64, h = 36;
  vxc::ae::AeConfig config;
  config.src_w_ = w;
  config.src_h_ = h;
  const std::string gate = "ePixelFormat::BGRA32 != format_ && ePixelFormat::NV12 != format_";
  for (const vxc::ePixelFormat fmt : {vxc::BGR24, vxc::GRAY, vxc::RGBA32}) {
    SCOPED_TRACE(testing::Message() << "format " << fmt);
    vxc::AutoExposureMetal metal(config);
    ASSERT_EQ(metal.Init().code_, 0);
    if (fmt != vxc::BGR24) metal.pixel_format_ = fmt;  // BGR24: as constructed
    Buffers b = MakeBuffers(cv::Mat(h, w, CV_8UC4, cv::Scalar(40, 50, 60, 255)), vxc::BGRA32, w, h);
    const cv::Mat marker(h, w, CV_8UC4, cv::Scalar(7, 7, 7, 7));
    ASSERT_EQ(b.dst->Upload(marker).code_, 0);
    vxc::EnablePerfLog();
    crv::testing::LogCapture log;
    std::unique_lock<std::mutex> held(metal.mutex_);
    auto done = std::async(std::launch::async, [&] {
      vxc::ae::AeParams params = FrameParams(0, {});
      return metal.Process(b.src->cv_px_buf_, b.dst->cv_px_buf_, params);
    });
    const bool returned = done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    held.unlock();
    const vxc::aError e = done.get();
    vxc::DisablePerfLog();
    EXPECT_TRUE(returned) << "the gate waited for the lock";
    EXPECT_EQ(e.code_, vxc::kInvalidParam);
    EXPECT_EQ(e.message_, gate);
    EXPECT_TRUE(log.ContainsError("vxc: Process: " + gate)) << log.Text();
    EXPECT_FALSE(log.Contains("Process total:")) << log.Text();
    EXPECT_EQ(cv::norm(ReadBack(*b.dst, vxc::BGRA32, w, h), marker, cv::NORM_INF), 0);
  }
}

// Frames the back end refuses, each with its message logged where it was
// found and the destination left as it was, and the pairs it takes:
// buffers are checked against the pixel format the caller set and the
// processing size; two NV12 buffers of either range go together.
TEST(AeMetal, BuffersAreCheckedAgainstTheSetFormatAndTheProcessingSize) {
  const int w = 64, h = 36;
  using corevideo::fmt::k32BGRA;
  using corevideo::fmt::k32RGBA;
  using corevideo::fmt::k420BiPlanarFull;
  using corevideo::fmt::k420BiPlanarVideo;
  struct Row {
    const char* name;
    vxc::ePixelFormat fmt;
    int sw, sh;
    uint32_t st;
    int dw, dh;  // 0: no destination
    uint32_t dt;
    int code;
    const char* message;
    const char* where;  // the operation whose line carries the message
  };
  const char* kDstSize = "CVPixelBufferGetWidth(dst_buf) != src_w_ || CVPixelBufferGetHeight(dst_buf) != src_h_";
  const Row rows[] = {
      {"narrower dst", vxc::BGRA32, w, h, k32BGRA, w / 2, h, k32BGRA, vxc::kInvalidParam, kDstSize, "UpdateSharedTexure"},
      {"lower dst", vxc::BGRA32, w, h, k32BGRA, w, h - 2, k32BGRA, vxc::kInvalidParam, kDstSize, "UpdateSharedTexure"},
      {"RGBA src", vxc::BGRA32, w, h, k32RGBA, w, h, k32BGRA, vxc::kInvalidParam,
       "CVPixelBufferGetPixelFormatType(src_buf) != kCVPixelFormatType_32BGRA", "UpdateSharedTexure"},
      {"NV12 src of a BGRA back end", vxc::BGRA32, w, h, k420BiPlanarVideo, w, h, k32BGRA, vxc::kInvalidParam,
       "CVPixelBufferGetPixelFormatType(src_buf) != kCVPixelFormatType_32BGRA", "UpdateSharedTexure"},
      {"NV12 dst of a BGRA back end", vxc::BGRA32, w, h, k32BGRA, w, h, k420BiPlanarVideo, vxc::kInvalidParam,
       "CVPixelBufferGetPixelFormatType(dst_buf) != kCVPixelFormatType_32BGRA", "UpdateSharedTexure"},
      {"BGRA src of an NV12 back end", vxc::NV12, w, h, k32BGRA, w, h, k420BiPlanarVideo, vxc::kInvalidParam,
       "CVPixelBufferGetPlaneCount(src_buf) != 2", "UpdateSharedTexure"},
      {"BGRA dst of an NV12 back end", vxc::NV12, w, h, k420BiPlanarVideo, w, h, k32BGRA, vxc::kInvalidParam,
       "CVPixelBufferGetPlaneCount(dst_buf) != 2", "UpdateSharedTexure"},
      // An NV12 frame of an odd side has no whole chroma samples at its edge.
      {"odd NV12", vxc::NV12, w + 1, h, k420BiPlanarVideo, w + 1, h, k420BiPlanarVideo, vxc::kInvalidParam,
       "width % 2 != 0 || height % 2 != 0", "ResetProcSize"},
      {"no dst", vxc::BGRA32, w, h, k32BGRA, 0, 0, k32BGRA, vxc::kInvalidParam, "nullptr == src || nullptr == dst",
       "Process"},
      // No half-size image has a side of 0.
      {"one column", vxc::BGRA32, 1, h, k32BGRA, 1, h, k32BGRA, vxc::kMetalError, "!stat_imgs_tex_[0]",
       "UpdateSharedTexure"},
      {"one row", vxc::BGRA32, w, 1, k32BGRA, w, 1, k32BGRA, vxc::kMetalError, "!stat_imgs_tex_[0]",
       "UpdateSharedTexure"},
      {"video src, full dst", vxc::NV12, w, h, k420BiPlanarVideo, w, h, k420BiPlanarFull, vxc::kOk, "", nullptr},
      {"full src, video dst", vxc::NV12, w, h, k420BiPlanarFull, w, h, k420BiPlanarVideo, vxc::kOk, "", nullptr},
      {"BGRA", vxc::BGRA32, w, h, k32BGRA, w, h, k32BGRA, vxc::kOk, "", nullptr},
  };
  vxc::ae::AeConfig config;
  config.src_w_ = w;
  config.src_h_ = h;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    vxc::AutoExposure metal;
    ASSERT_EQ(metal.Open(config, vxc::METAL).code_, 0);
    metal.SetPixelFormat(r.fmt);
    metal.SetAutoWhiteBalance(false);
    vxc::CVPixelBufferPack src(r.sw, r.sh, r.st, false);
    std::unique_ptr<vxc::CVPixelBufferPack> dst;
    if (r.dw > 0) dst = std::make_unique<vxc::CVPixelBufferPack>(r.dw, r.dh, r.dt, false);
    const cv::Mat frame(std::max(r.sh, 1), std::max(r.sw, 1), CV_8UC3, cv::Scalar(40, 50, 60));
    if (r.st == k32BGRA) {
      ASSERT_EQ(src.Upload(AsFormat(frame, vxc::BGRA32, vxc::BT601, vxc::FULL_RANGE)).code_, 0);
    } else if (r.st != k32RGBA && r.sw % 2 == 0) {
      ASSERT_EQ(src.UploadNV12(AsFormat(frame, vxc::NV12, vxc::BT601, vxc::FULL_RANGE)).code_, 0);
    }
    cv::Mat marker;
    if (dst && r.dt == k32BGRA) {
      marker = cv::Mat(r.dh, r.dw, CV_8UC4, cv::Scalar(7, 7, 7, 7));
      ASSERT_EQ(dst->Upload(marker).code_, 0);
    }
    crv::testing::LogCapture log;
    vxc::ae::AeParams params = FrameParams(0, {});
    const vxc::aError e = metal.Process(src.cv_px_buf_, dst ? dst->cv_px_buf_ : nullptr, params);
    EXPECT_EQ(e.code_, r.code) << e.message_;
    if (r.code == vxc::kOk) continue;
    EXPECT_EQ(e.message_, r.message);
    EXPECT_TRUE(log.ContainsError(std::string("vxc: ") + r.where + ": " + r.message)) << log.Text();
    if (!marker.empty()) {
      EXPECT_EQ(cv::norm(ReadBack(*dst, vxc::BGRA32, r.dw, r.dh), marker, cv::NORM_INF), 0);
    }
  }
}

// The labels of the back end's timer line in `text`, in their order; empty
// when no line was written.
std::vector<std::string> TimerMarks(const std::string& text) {
  const std::string head = "auto_exposure_metal.cpp: Process total: ";
  const size_t at = text.find(head);
  if (at == std::string::npos) return {};
  const size_t end = text.find('\n', at);
  const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
  std::vector<std::string> labels;
  for (size_t p = line.find(", "); p != std::string::npos; p = line.find(", ", p + 2)) {
    const size_t colon = line.find(": ", p + 2);
    labels.push_back(line.substr(p + 2, colon - p - 2));
  }
  labels.insert(labels.begin(), "total");
  return labels;
}

// With the performance log on, every frame writes one timer line on every
// path; its marks are those of the steps the frame ran, in their order.
TEST(AeMetal, TimerMarksTheStepsThatRan) {
  const int w = 64, h = 36;
  const cv::Mat frame = AsFormat(cv::Mat(h, w, CV_8UC3, cv::Scalar(40, 50, 60)), vxc::BGRA32, vxc::BT601, vxc::FULL_RANGE);
  using Marks = std::vector<std::string>;
  struct Row {
    const char* name;
    bool evmap, awb, ev_zero, small_dst;
    Marks want;
  } rows[] = {
      {"everything on", true, true, false, false,
       {"total", "ParseParams", "RenderEvmap", "StatisticImagesCmdbuf", "GetStatImages", "CalcuGlobalCurves",
        "CalcuAwbGain", "WaitGPU"}},
      {"EV map and white balance off", false, false, false, false,
       {"total", "ParseParams", "StatisticImagesCmdbuf", "GetStatImages", "CalcuGlobalCurves", "WaitGPU"}},
      {"EV of zero", true, true, true, false, {"total", "ParseParams"}},
      {"refused", true, true, false, true, {"total"}},
  };
  vxc::ae::AeConfig config;
  config.src_w_ = w;
  config.src_h_ = h;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    vxc::AutoExposure metal;
    ASSERT_EQ(metal.Open(config, vxc::METAL).code_, 0);
    metal.SetPixelFormat(vxc::BGRA32);
    metal.SetEvMap(r.evmap);
    metal.SetAutoWhiteBalance(r.awb);
    for (int k = 0; k < 2; ++k) {
      vxc::ae::AeParams params = r.evmap ? EvMapFrameParams(k) : FrameParams(k, {});
      if (r.ev_zero) {
        params.dynamic_vec_ = ae_test::DynamicRecord(0.0f, 0);
        if (r.evmap) {
          std::vector<uint8_t> st = params.static_vec_;
          ae_test::WithEvMap(st, params.dynamic_vec_);
        }
      }
      Buffers b = MakeBuffers(frame, vxc::BGRA32, w, h);
      vxc::CVPixelBufferPack small(w / 2, h, corevideo::fmt::k32BGRA, false);
      vxc::EnablePerfLog();
      crv::testing::LogCapture log;
      const vxc::aError e =
          metal.Process(b.src->cv_px_buf_, r.small_dst ? small.cv_px_buf_ : b.dst->cv_px_buf_, params);
      vxc::DisablePerfLog();
      EXPECT_EQ(e.code_, r.small_dst ? vxc::kInvalidParam : vxc::kOk) << k << " " << e.message_;
      EXPECT_EQ(TimerMarks(log.Text()), r.want) << "frame " << k << "\n" << log.Text();
    }
  }
}

// The half-size image follows the processing width: a frame of the same
// width and another height keeps it (and its size), a frame of another width
// gets one of its own, and a frame of the other pixel format one of that
// format's texels. A half-size image the device cannot make refuses the
// frame.
TEST(AeMetal, HalfSizeImageFollowsTheWidth) {
  vxc::ae::AeConfig config;
  config.src_w_ = 320;
  config.src_h_ = 180;
  vxc::AutoExposureMetal metal(config);
  ASSERT_EQ(metal.Init().code_, 0);
  metal.awb_enable_ = false;
  struct Step {
    vxc::ePixelFormat fmt;
    int w, h;
    bool same_texture;
    int half_w, half_h;
    vxc::MetalPixelFormat texel;
  } steps[] = {
      {vxc::BGRA32, 320, 180, false, 160, 90, vxc::kRGBA8Unorm},
      {vxc::BGRA32, 320, 200, true, 160, 90, vxc::kRGBA8Unorm},
      {vxc::BGRA32, 320, 180, true, 160, 90, vxc::kRGBA8Unorm},
      {vxc::BGRA32, 256, 180, false, 128, 90, vxc::kRGBA8Unorm},
      {vxc::BGRA32, 256, 144, true, 128, 90, vxc::kRGBA8Unorm},
      {vxc::NV12, 256, 144, false, 128, 72, vxc::kR8Unorm},
      {vxc::NV12, 256, 180, true, 128, 72, vxc::kR8Unorm},
  };
  std::shared_ptr<vxc::MetalTexture> last;
  int k = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << (s.fmt == vxc::NV12 ? " NV12" : " BGRA"));
    metal.pixel_format_ = s.fmt;
    const cv::Mat frame = AsFormat(cv::Mat(s.h, s.w, CV_8UC3, cv::Scalar(40, 50, 60)), s.fmt, vxc::BT601, vxc::FULL_RANGE);
    Buffers b = MakeBuffers(frame, s.fmt, s.w, s.h);
    vxc::ae::AeParams params = FrameParams(k++, {});
    ASSERT_EQ(metal.Process(b.src->cv_px_buf_, b.dst->cv_px_buf_, params).code_, 0);
    const std::shared_ptr<vxc::MetalTexture> half = vxc::AeMetalTestPeer::Half(metal);
    ASSERT_TRUE(half);
    EXPECT_EQ(half == last, s.same_texture);
    EXPECT_EQ(half->GetWidth(), s.half_w);
    EXPECT_EQ(half->GetHeight(), s.half_h);
    EXPECT_EQ(half->pixel_format_, s.texel);
    last = half;
  }
  // A width change whose half-size image cannot be made.
  metal.pixel_format_ = vxc::BGRA32;
  const cv::Mat frame = AsFormat(cv::Mat(90, 160, CV_8UC3, cv::Scalar(40, 50, 60)), vxc::BGRA32, vxc::BT601, vxc::FULL_RANGE);
  Buffers b = MakeBuffers(frame, vxc::BGRA32, 160, 90);
  crv::testing::LogCapture log;
  vxc::ae::AeParams params = FrameParams(k++, {});
  mtl::hooks().fail_allocation = 1;
  const vxc::aError e = metal.Process(b.src->cv_px_buf_, b.dst->cv_px_buf_, params);
  mtl::hooks().Reset();
  EXPECT_EQ(e.code_, vxc::kMetalError);
  EXPECT_EQ(e.message_, "!stat_imgs_tex_[0]");
  EXPECT_TRUE(log.ContainsError("vxc: UpdateSharedTexure: !stat_imgs_tex_[0]")) << log.Text();
}

// The frame's buffers are wrapped as textures of the frame's layout: a BGRA
// source read and its destination written, as RGBA8 views of the bytes; NV12
// buffers read and written, each plane in its own format.
TEST(AeMetal, SharedTexturesWrapTheFramesWithTheirUsage) {
  const int w = 64, h = 36;
  struct Case {
    vxc::ePixelFormat fmt;
    int src_usage, dst_usage;
    std::vector<vxc::MetalPixelFormat> planes;
  } cases[] = {{vxc::BGRA32, 1, 2, {vxc::kRGBA8Unorm}}, {vxc::NV12, 3, 3, {vxc::kR8Unorm, vxc::kRG8Unorm}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fmt == vxc::NV12 ? "NV12" : "BGRA");
    vxc::ae::AeConfig config;
    config.src_w_ = w;
    config.src_h_ = h;
    vxc::AutoExposureMetal metal(config);
    ASSERT_EQ(metal.Init().code_, 0);
    metal.pixel_format_ = c.fmt;
    metal.awb_enable_ = false;
    const cv::Mat frame = AsFormat(cv::Mat(h, w, CV_8UC3, cv::Scalar(40, 50, 60)), c.fmt, vxc::BT601, vxc::FULL_RANGE);
    Buffers b = MakeBuffers(frame, c.fmt, w, h);
    vxc::ae::AeParams params = FrameParams(0, {});
    ASSERT_EQ(metal.Process(b.src->cv_px_buf_, b.dst->cv_px_buf_, params).code_, 0);
    const auto src = vxc::AeMetalTestPeer::Src(metal), dst = vxc::AeMetalTestPeer::Dst(metal);
    ASSERT_TRUE(src && dst);
    ASSERT_EQ(src->PlaneCount(), static_cast<int>(c.planes.size()));
    ASSERT_EQ(dst->PlaneCount(), static_cast<int>(c.planes.size()));
    for (int k = 0; k < src->PlaneCount(); ++k) {
      const auto* s = mtl::As<mtl::Texture>(src->GetSharedTextureId(k));
      const auto* d = mtl::As<mtl::Texture>(dst->GetSharedTextureId(k));
      ASSERT_TRUE(s && d) << k;
      EXPECT_EQ(s->usage(), c.src_usage) << k;
      EXPECT_EQ(d->usage(), c.dst_usage) << k;
      EXPECT_EQ(s->pixelFormat(), vxc::GetMTLFormat(c.planes[k])) << k;
      EXPECT_EQ(d->pixelFormat(), vxc::GetMTLFormat(c.planes[k])) << k;
    }
  }
}

// A frame processed in place (the destination is the source) comes out as
// the same frame processed into a buffer of its own, frame by frame, also
// when frames in place and frames with a destination of their own follow
// each other on one object; in place, one texture serves both.
TEST(AeMetal, InPlaceFramesAsFramesWithTheirOwnDestination) {
  const int w = 320, h = 180;
  const Photo dark = Astronaut(0.45, w, h);
  for (const vxc::ePixelFormat fmt : {vxc::BGRA32, vxc::NV12}) {
    SCOPED_TRACE(fmt == vxc::NV12 ? "NV12" : "BGRA");
    vxc::ae::AeConfig config;
    config.src_w_ = w;
    config.src_h_ = h;
    vxc::AutoExposureMetal mixed(config), apart(config);
    for (vxc::AutoExposureMetal* ae : {&mixed, &apart}) {
      ASSERT_EQ(ae->Init().code_, 0);
      ae->pixel_format_ = fmt;
    }
    const cv::Mat frame = AsFormat(dark.bgr, fmt, vxc::BT601, vxc::FULL_RANGE);
    for (int k = 0; k < 5; ++k) {
      const bool in_place = k % 2 == 0;
      Buffers m = MakeBuffers(frame, fmt, w, h), a = MakeBuffers(frame, fmt, w, h);
      vxc::ae::AeParams pm = FrameParams(k, {}), pa = FrameParams(k, {});
      ASSERT_EQ(mixed.Process(m.src->cv_px_buf_, in_place ? m.src->cv_px_buf_ : m.dst->cv_px_buf_, pm).code_, 0) << k;
      ASSERT_EQ(apart.Process(a.src->cv_px_buf_, a.dst->cv_px_buf_, pa).code_, 0) << k;
      if (in_place) {
        EXPECT_EQ(vxc::AeMetalTestPeer::Src(mixed), vxc::AeMetalTestPeer::Dst(mixed)) << k;
      } else {
        EXPECT_NE(vxc::AeMetalTestPeer::Src(mixed), vxc::AeMetalTestPeer::Dst(mixed)) << k;
        // The source buffer keeps the frame.
        EXPECT_EQ(cv::norm(ReadBack(*m.src, fmt, w, h), frame, cv::NORM_INF), 0) << k;
      }
      const cv::Mat got = ReadBack(in_place ? *m.src : *m.dst, fmt, w, h);
      const cv::Mat want = ReadBack(*a.dst, fmt, w, h);
      EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0) << k;
      EXPECT_GT(cv::norm(want, frame, cv::NORM_INF), 10) << k << ": the frame should be exposed";
    }
  }
}

// A back end whose device objects were never made, or whose Init failed part
// of the way (the context there, the tone-mapping pipeline not), refuses a
// frame instead of running passes it does not have.
TEST(AeMetal, FrameBeforeASuccessfulInitIsRefused) {
  const int w = 64, h = 36;
  vxc::ae::AeConfig config;
  config.src_w_ = w;
  config.src_h_ = h;
  for (const bool failed_init : {false, true}) {
    SCOPED_TRACE(failed_init ? "failed Init" : "no Init");
    vxc::AutoExposureMetal metal(config);
    if (failed_init) {
      mtl::hooks().fail_pipeline = 1;
      const vxc::aError e = metal.Init();
      mtl::hooks().Reset();
      ASSERT_EQ(e.code_, vxc::kMetalError);
    }
    metal.pixel_format_ = vxc::BGRA32;
    Buffers b = MakeBuffers(cv::Mat(h, w, CV_8UC4, cv::Scalar(40, 50, 60, 255)), vxc::BGRA32, w, h);
    crv::testing::LogCapture log;
    vxc::ae::AeParams params = FrameParams(0, {});
    const vxc::aError e = metal.Process(b.src->cv_px_buf_, b.dst->cv_px_buf_, params);
    EXPECT_EQ(e.code_, vxc::kUninited);
    EXPECT_EQ(e.message_, "!apply_ae_ltm_pl_");
    EXPECT_TRUE(log.ContainsError("vxc: Process: !apply_ae_ltm_pl_")) << log.Text();
  }
}

}  // namespace

namespace {

// The standard conversion of (kr, kb), full range or scaled to luma 16..235
// and chroma 16..240 of 255, and its inverse by OpenCV.
void StandardConversion(double kr, double kb, bool video, cv::Matx33d& rgb2yuv, cv::Matx33d& yuv2rgb) {
  const double kg = 1 - kr - kb;
  rgb2yuv = cv::Matx33d(kr, kg, kb, -kr / (2 * (1 - kb)), -kg / (2 * (1 - kb)), 0.5, 0.5, -kg / (2 * (1 - kr)),
                        -kb / (2 * (1 - kr)));
  if (video) {
    for (int j = 0; j < 3; ++j) {
      rgb2yuv(0, j) *= 219.0 / 255;
      rgb2yuv(1, j) *= 224.0 / 255;
      rgb2yuv(2, j) *= 224.0 / 255;
    }
  }
  yuv2rgb = rgb2yuv.inv();
}

void ExpectConversionSlots(const std::vector<float>& slots, double kr, double kb, bool video, const char* what) {
  cv::Matx33d fwd, inv;
  StandardConversion(kr, kb, video, fwd, inv);
  for (int i = 0; i < 9; ++i) {
    EXPECT_NEAR(slots[8 + i], fwd.val[i], 2e-6) << what << " rgb to yuv " << i;
    EXPECT_NEAR(slots[20 + i], inv.val[i], 2e-5) << what << " yuv to rgb " << i;
  }
  EXPECT_FLOAT_EQ(slots[17], video ? 0.0625f : 0.0f) << what;
  EXPECT_FLOAT_EQ(slots[29], video ? 0.0625f : 0.0f) << what;
}

}  // namespace

// The first frame's colour space sets the conversions of the parameter
// block (on the host and on the device) for the object's life: a later
// colour space changes nothing. A colour space without tables writes no
// slot, and the next frame tries again.
TEST(AeMetal, ColourConversionIsSetByTheFirstFrameOnly) {
  const int w = 64, h = 36;
  struct Space {
    int enc;
    vxc::eColorRange range;
  };
  struct Row {
    const char* name;
    Space first, later;
    double kr, kb;  // the conversion both frames keep
    bool video;
  };
  const Row rows[] = {
      {"BT.709 video, then BT.601 full", {1, vxc::VIDEO_RANGE}, {0, vxc::FULL_RANGE}, 0.2126, 0.0722, true},
      {"BT.601 full, then BT.709 video", {0, vxc::FULL_RANGE}, {1, vxc::VIDEO_RANGE}, 0.299, 0.114, false},
      {"BT.601 video, then BT.709 full", {0, vxc::VIDEO_RANGE}, {1, vxc::FULL_RANGE}, 0.299, 0.114, true},
  };
  vxc::ae::AeConfig config;
  config.src_w_ = w;
  config.src_h_ = h;
  const cv::Mat frame = AsFormat(cv::Mat(h, w, CV_8UC3, cv::Scalar(60, 90, 120)), vxc::NV12, vxc::BT601, vxc::FULL_RANGE);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    MetalTuned metal(config);
    ASSERT_EQ(metal.Init().code_, 0);
    metal.pixel_format_ = vxc::NV12;
    int k = 0;
    for (const Space& sp : {r.first, r.later, r.later}) {
      metal.SetColorSpace(static_cast<vxc::eYuvEnc>(sp.enc), sp.range);
      Buffers b = MakeBuffers(frame, vxc::NV12, w, h);
      vxc::ae::AeParams params = FrameParams(k++, {});
      ASSERT_EQ(metal.Process(b.src->cv_px_buf_, b.dst->cv_px_buf_, params).code_, 0);
      ExpectConversionSlots(vxc::AeMetalTestPeer::Custom(metal), r.kr, r.kb, r.video, "host");
      ExpectConversionSlots(vxc::AeMetalTestPeer::DeviceCustom(metal), r.kr, r.kb, r.video, "device");
    }
  }
  // An encoding without tables: no slot written; the next frame's colour
  // space is taken.
  MetalTuned metal(config);
  ASSERT_EQ(metal.Init().code_, 0);
  metal.pixel_format_ = vxc::NV12;
  metal.SetColorSpace(static_cast<vxc::eYuvEnc>(2), vxc::FULL_RANGE);
  Buffers b = MakeBuffers(frame, vxc::NV12, w, h);
  vxc::ae::AeParams p0 = FrameParams(0, {});
  ASSERT_EQ(metal.Process(b.src->cv_px_buf_, b.dst->cv_px_buf_, p0).code_, 0);
  const std::vector<float> none = vxc::AeMetalTestPeer::Custom(metal);
  for (int i = 8; i <= 29; ++i) EXPECT_EQ(none[i], 0.0f) << i;
  metal.SetColorSpace(vxc::BT709, vxc::VIDEO_RANGE);
  vxc::ae::AeParams p1 = FrameParams(1, {});
  ASSERT_EQ(metal.Process(b.src->cv_px_buf_, b.dst->cv_px_buf_, p1).code_, 0);
  ExpectConversionSlots(vxc::AeMetalTestPeer::Custom(metal), 0.2126, 0.0722, true, "after encoding 2");
}

// A second Init replaces the parameter buffer; the colour-conversion slots a
// frame set on the host are in the new one, and the next NV12 frame is
// reduced with them: its statistics image holds the frame's colour as
// OpenCV converts the NV12 frame (BT.601 video range).
TEST(AeMetal, InitAgainKeepsTheColourConversion) {
  const int w = 64, h = 36;
  const cv::Mat frame = AsFormat(cv::Mat(h, w, CV_8UC3, cv::Scalar(60, 90, 120)), vxc::NV12, vxc::BT601, vxc::VIDEO_RANGE);
  cv::Mat want_bgr;
  cv::cvtColor(frame, want_bgr, cv::COLOR_YUV2BGR_NV12);
  const cv::Scalar want = cv::mean(want_bgr);
  MetalTuned metal(SizeConfig(w, h));
  ASSERT_EQ(metal.Init().code_, 0);
  metal.pixel_format_ = vxc::NV12;
  metal.SetColorSpace(vxc::BT601, vxc::VIDEO_RANGE);
  Buffers b = MakeBuffers(frame, vxc::NV12, w, h);
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    if (k == 1) {
      // The frame's statistics pass is handed to the device before the
      // frame uploads the block again: it reads what Init left.
      ASSERT_EQ(metal.Init().code_, 0);
      ExpectConversionSlots(vxc::AeMetalTestPeer::DeviceCustom(metal), 0.299, 0.114, true, "after Init");
    }
    vxc::ae::AeParams params = FrameParams(k, {});
    ASSERT_EQ(metal.Process(b.src->cv_px_buf_, b.dst->cv_px_buf_, params).code_, 0);
    ExpectConversionSlots(vxc::AeMetalTestPeer::DeviceCustom(metal), 0.299, 0.114, true, "device");
    const cv::Mat stat = vxc::AeMetalTestPeer::StatImage(metal);
    ASSERT_FALSE(stat.empty());
    const cv::Scalar got = cv::mean(stat);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 1.5) << "channel " << c;
  }
}

// A frame that renders no EV map keeps the texture of the last rendered
// one: frames without the map's records, and frames with the map off. A
// failed render leaves the frame's records as they came.
TEST(AeMetal, EvMapTextureStaysWhileNoMapIsRendered) {
  const int w = 64, h = 36;
  MetalTuned metal(SizeConfig(w, h));
  ASSERT_EQ(metal.Init().code_, 0);
  const cv::Mat frame(h, w, CV_8UC4, cv::Scalar(40, 50, 60, 255));
  Buffers b = MakeBuffers(frame, vxc::BGRA32, w, h);
  EXPECT_FALSE(vxc::AeMetalTestPeer::EvMap(metal));
  vxc::ae::AeParams p0 = EvMapFrameParams(0);
  ASSERT_EQ(metal.Process(b.src->cv_px_buf_, b.dst->cv_px_buf_, p0).code_, 0);
  ASSERT_NE(p0.ev_map_buffer_, nullptr);
  const std::shared_ptr<vxc::MetalTexture> rendered = vxc::AeMetalTestPeer::EvMap(metal);
  ASSERT_TRUE(rendered);
  vxc::ae::AeParams p1 = FrameParams(1, {});  // records with the map off
  ASSERT_EQ(metal.Process(b.src->cv_px_buf_, b.dst->cv_px_buf_, p1).code_, 0);
  EXPECT_EQ(p1.ev_map_buffer_, nullptr);
  EXPECT_EQ(vxc::AeMetalTestPeer::EvMap(metal), rendered);
  vxc::ae::AeParams p2 = EvMapFrameParams(2);  // the map on, but no lens maps to render it with
  p2.dewarp_map_ = cv::Mat();
  ASSERT_EQ(metal.Process(b.src->cv_px_buf_, b.dst->cv_px_buf_, p2).code_, 0);
  EXPECT_EQ(p2.ev_map_buffer_, nullptr);
  EXPECT_EQ(vxc::AeMetalTestPeer::EvMap(metal), rendered);
  // The records of a frame that rendered a map, used again for a frame that
  // cannot render one, still name the map's buffer, which holds the last
  // map rendered; the frame reads that one back.
  vxc::ae::AeParams p3 = EvMapFrameParams(3);
  ASSERT_EQ(metal.Process(b.src->cv_px_buf_, b.dst->cv_px_buf_, p3).code_, 0);
  const vxc::CVPixelBufferRef earlier = p3.ev_map_buffer_;
  ASSERT_NE(earlier, nullptr);
  p3.dewarp_map_ = cv::Mat();
  ASSERT_EQ(metal.Process(b.src->cv_px_buf_, b.dst->cv_px_buf_, p3).code_, 0);
  EXPECT_EQ(p3.ev_map_buffer_, earlier);
  EXPECT_TRUE(vxc::AeMetalTestPeer::EvMap(metal));
}

// The curve calculation's failure ends the frame with its error, on a first
// frame (destination untouched, the next frame is again a first one) and
// on a later one.
class MetalCurvesFail : public MetalTuned {
 public:
  using MetalTuned::MetalTuned;
  vxc::aError CalcuGlobalCurves(const cv::Mat& src, vxc::ePixelFormat format, const cv::Mat& ev_map, float ev,
                                cv::Mat& ae_curve, cv::Mat& tone_curve) override {
    const vxc::aError e = AutoExposureMetal::CalcuGlobalCurves(src, format, ev_map, ev, ae_curve, tone_curve);
    if (fail) return vxc::aError(vxc::kNotImplement, "curves failed", "vxc");
    return e;
  }
  bool fail = false;
};

TEST(AeMetal, FailedCurveCalculationIsReturned) {
  const int w = 64, h = 36;
  vxc::ae::AeConfig config;
  config.src_w_ = w;
  config.src_h_ = h;
  MetalCurvesFail metal(config);
  ASSERT_EQ(metal.Init().code_, 0);
  const cv::Mat frame(h, w, CV_8UC4, cv::Scalar(40, 50, 60, 255));
  Buffers b = MakeBuffers(frame, vxc::BGRA32, w, h);
  const cv::Mat marker(h, w, CV_8UC4, cv::Scalar(7, 7, 7, 7));
  ASSERT_EQ(b.dst->Upload(marker).code_, 0);
  const bool fails[] = {true, false, true};
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    metal.fail = fails[k];
    crv::testing::LogCapture log;
    vxc::ae::AeParams params = FrameParams(k, {});
    const vxc::aError e = metal.Process(b.src->cv_px_buf_, b.dst->cv_px_buf_, params);
    if (!fails[k]) {
      EXPECT_EQ(e.code_, vxc::kOk);
      EXPECT_GT(cv::norm(ReadBack(*b.dst, vxc::BGRA32, w, h), marker, cv::NORM_INF), 0);
      continue;
    }
    EXPECT_EQ(e.code_, vxc::kNotImplement);
    EXPECT_EQ(e.message_, "curves failed");
    EXPECT_TRUE(log.ContainsError("curves failed")) << log.Text();
    if (k == 0) {
      EXPECT_FALSE(log.Contains("AE GPUExec total: ")) << log.Text();
      EXPECT_EQ(cv::norm(ReadBack(*b.dst, vxc::BGRA32, w, h), marker, cv::NORM_INF), 0);
    }
  }
  EXPECT_EQ(metal.frame_idx_, 1u);
}

// From the second frame on a frame is applied with the curves of the frame
// before it, whether or not the configuration holds results over; after a
// reset the next frame is applied with its own.
TEST(AeMetal, SecondFrameAppliesTheFirstFramesCurves) {
  const int w = 96, h = 54;
  const Photo dark = Astronaut(0.3, w, h), bright = Astronaut(1.0, w, h);
  const cv::Mat f_dark = AsFormat(dark.bgr, vxc::BGRA32, vxc::BT601, vxc::FULL_RANGE);
  const cv::Mat f_bright = AsFormat(bright.bgr, vxc::BGRA32, vxc::BT601, vxc::FULL_RANGE);
  auto run = [&](bool delay, const std::vector<const cv::Mat*>& frames, bool reset_before_last) {
    vxc::ae::AeConfig config;
    config.src_w_ = w;
    config.src_h_ = h;
    config.delay_apply_ = delay;
    MetalTuned metal(config);
    if (metal.Init().code_ != 0) std::abort();
    metal.awb_enable_ = false;
    cv::Mat out;
    for (size_t k = 0; k < frames.size(); ++k) {
      if (reset_before_last && k + 1 == frames.size()) {
        if (metal.ResetProgress(1e6).code_ != 0) std::abort();
      }
      Buffers b = MakeBuffers(*frames[k], vxc::BGRA32, w, h);
      vxc::ae::AeParams params = FrameParams(static_cast<int>(k), {});
      if (metal.Process(b.src->cv_px_buf_, b.dst->cv_px_buf_, params).code_ != 0) std::abort();
      out = ReadBack(*b.dst, vxc::BGRA32, w, h);
    }
    return out;
  };
  const cv::Mat own = run(true, {&f_bright}, false);
  const cv::Mat held = run(true, {&f_dark, &f_bright}, false);
  const cv::Mat not_held = run(false, {&f_dark, &f_bright}, false);
  const cv::Mat after_reset = run(false, {&f_dark, &f_bright}, true);
  // The dark frame's curve leaves the bright frame well away from its own.
  EXPECT_GT(cv::norm(held, own, cv::NORM_INF), 8);
  EXPECT_EQ(cv::norm(not_held, held, cv::NORM_INF), 0);
  EXPECT_LT(std::abs(GreyMeanIn(after_reset, cv::Mat()) - GreyMeanIn(own, cv::Mat())), 1.0);
}

// While an EV map is rendered with its gain on, the parameter block holds
// the gain index of each of the eight exposure-gain curves and nothing after
// them, and the gain texture the curves as fractions of 65535; a frame
// without the map marks the gain off.
TEST(AeMetal, GainSlotsHoldTheCurvesIndicesWhileAMapIsRendered) {
  const int w = 64, h = 36;
  MetalTuned metal(SizeConfig(w, h));
  metal.tuning.reverse_src_evmap_enable = 1;
  // Curve values whose half-precision value over 65535 differs from the one
  // over 65536, with those numpy gives (np.float16(v / 65535), as bits); the
  // ends stay 0 and 1.
  struct GainValue {
    int curve, entry;
    uint16_t value, half;
  };
  const GainValue values[] = {{0, 0, 0, 0},         {0, 17, 2049, 10241}, {3, 128, 6826, 11947},
                              {5, 201, 12292, 12801}, {7, 254, 65488, 15359}, {7, 255, 65535, 15360}};
  for (const GainValue& g : values) metal.tuning.ae_gain_lut[0][g.curve].gain_curve[g.entry] = g.value;
  ASSERT_EQ(metal.Init().code_, 0);
  const cv::Mat frame = AsFormat(Astronaut(0.5, w, h).bgr, vxc::BGRA32, vxc::BT601, vxc::FULL_RANGE);
  Buffers b = MakeBuffers(frame, vxc::BGRA32, w, h);
  vxc::ae::AeParams p0 = EvMapFrameParams(0);
  ASSERT_EQ(metal.Process(b.src->cv_px_buf_, b.dst->cv_px_buf_, p0).code_, 0);
  ASSERT_NE(p0.ev_map_buffer_, nullptr);
  const cv::Mat gains = vxc::AeMetalTestPeer::GainCurves(metal);
  ASSERT_FALSE(gains.empty());
  for (const GainValue& g : values)
    EXPECT_EQ(gains.at<uint16_t>(g.curve, g.entry), g.half) << g.curve << " " << g.entry << " " << g.value;
  for (const std::vector<float>& block : {vxc::AeMetalTestPeer::Custom(metal), vxc::AeMetalTestPeer::DeviceCustom(metal)}) {
    for (int k = 0; k < 8; ++k)
      EXPECT_EQ(block[vxc::CUSTOM_AE_GAIN_OFS + k], metal.tuning.ae_gain_lut[0][k].ratio_thr) << k;
    for (int k = vxc::CUSTOM_AE_GAIN_OFS + 8; k < 64; ++k) EXPECT_EQ(block[k], 0.f) << k;
  }
  vxc::ae::AeParams p1 = FrameParams(1, {});
  ASSERT_EQ(metal.Process(b.src->cv_px_buf_, b.dst->cv_px_buf_, p1).code_, 0);
  EXPECT_EQ(vxc::AeMetalTestPeer::DeviceCustom(metal)[vxc::CUSTOM_AE_GAIN_OFS], -1.f);

  // The records' map mode and the tuning switch decide the gain, also on a
  // frame whose map could not be rendered (no lens maps): the apply pass
  // then has no map bound and leaves the gain out by itself.
  MetalTuned unrendered(SizeConfig(w, h));
  unrendered.tuning.reverse_src_evmap_enable = 1;
  ASSERT_EQ(unrendered.Init().code_, 0);
  vxc::ae::AeParams q0 = EvMapFrameParams(0);
  q0.dewarp_map_ = cv::Mat();
  ASSERT_EQ(unrendered.Process(b.src->cv_px_buf_, b.dst->cv_px_buf_, q0).code_, 0);
  ASSERT_EQ(q0.ev_map_buffer_, nullptr);
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(vxc::AeMetalTestPeer::DeviceCustom(unrendered)[vxc::CUSTOM_AE_GAIN_OFS + k],
              unrendered.tuning.ae_gain_lut[0][k].ratio_thr)
        << k;
  }
}

// The curve statistics of a frame are encoded as one list of passes: the
// lookup, the luma target and the white-balance means, then one face image
// and one tone image for each face of the frame, at most four of each. A
// luma-target dispatch that fails is returned, and logged, at once: nothing
// after the lookup is encoded.
TEST(AeMetal, CurveStatisticsEncodeTheFramesPassesAndStopAtAFailedLumaTarget) {
  struct Case {
    const char* name;
    int faces;
    bool luma_target_fails;
    int code;
    size_t dispatches;
  };
  const Case cases[] = {{"no faces", 0, false, vxc::kOk, 3},
                        {"two faces", 2, false, vxc::kOk, 7},
                        {"six faces, four taken", 6, false, vxc::kOk, 11},
                        {"luma target fails", 2, true, vxc::kMetalError, 1}};
  auto ctx = vxc::MetalContext::GetDefaultContext();
  ASSERT_TRUE(ctx);
  auto stat = ctx->NewTexture(64, 64, vxc::kRGBA8Unorm, 3, -1);
  ASSERT_TRUE(stat);
  ASSERT_EQ(stat->Upload(cv::Mat(64, 64, CV_8UC4, cv::Scalar(90, 90, 90, 255))).code_, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vxc::AutoExposureMetal metal(SizeConfig(64, 36));
    ASSERT_EQ(metal.Init().code_, 0);
    metal.face_num_[0] = c.faces;
    if (c.luma_target_fails) vxc::AeMetalTestPeer::DropLumaTargetPipeline(metal);
    std::shared_ptr<vxc::MetalCommandBuffer> cmd;
    crv::testing::LogCapture log;
    const vxc::aError e = metal.ConfigApplyCurveStatisticCmdbuf(cmd, stat);
    EXPECT_EQ(e.code_, c.code) << e.message_;
    ASSERT_TRUE(cmd);
    EXPECT_EQ(mtl::As<mtl::CommandBuffer>(cmd->metal_id_)->commandCount(), c.dispatches);
    if (c.luma_target_fails) {
      EXPECT_EQ(e.message_, "!cpls_");
      EXPECT_TRUE(log.ContainsError("vxc: ")) << log.Text();
      EXPECT_TRUE(log.ContainsError("!cpls_")) << log.Text();
    }
  }
}

// The face-image count the face pass reads: each face image's 256 values
// and the number of faces of the last frame that had any; a frame without
// faces leaves it as it was.
TEST(AeMetal, FaceImageCountFollowsTheFramesWithFaces) {
  const int w = 96, h = 54;
  const Photo photo = Astronaut(0.4, w, h);
  const cv::Mat frame = AsFormat(photo.bgr, vxc::BGRA32, vxc::BT601, vxc::FULL_RANGE);
  MetalTuned metal(SizeConfig(w, h));
  ASSERT_EQ(metal.Init().code_, 0);
  vxc::ae::FaceParam f = FaceOver(photo.face);
  vxc::ae::FaceParam g = f;
  g.box_[0] = (photo.face.x + photo.face.width + 4) % (w - photo.face.width);
  g.box_[1] = (photo.face.y + 17) % (h - photo.face.height);
  std::vector<int32_t> last_with_faces;
  int most = 0;
  for (int k = 0; k < 6; ++k) {
    Buffers b = MakeBuffers(frame, vxc::BGRA32, w, h);
    vxc::ae::AeParams params = FrameParams(k, k < 4 ? std::vector<vxc::ae::FaceParam>{f, g} : std::vector<vxc::ae::FaceParam>{});
    ASSERT_EQ(metal.Process(b.src->cv_px_buf_, b.dst->cv_px_buf_, params).code_, 0) << k;
    const std::vector<int32_t> count = vxc::AeMetalTestPeer::FaceImageInfo(metal);
    if (metal.face_num_[0] > 0) {
      EXPECT_EQ(count, (std::vector<int32_t>{256, metal.face_num_[0]})) << k;
      last_with_faces = count;
      most = std::max(most, static_cast<int>(metal.face_num_[0]));
    } else if (!last_with_faces.empty()) {
      EXPECT_EQ(count, last_with_faces) << k;
    }
  }
  EXPECT_EQ(most, 2) << "the two faces were never both taken";
}

// A frame whose exposure value is zero is passed through: the destination
// gets the source's bytes, the frame is counted, the line says why, and no
// pass of the frame runs.
TEST(AeMetal, FrameOfZeroExposureIsCopiedAndCounted) {
  const int w = 64, h = 36;
  MetalTuned metal(SizeConfig(w, h));
  metal.tuning.algo_log_enable = 1;
  ASSERT_EQ(metal.Init().code_, 0);
  const cv::Mat frame = AsFormat(Astronaut(0.5, w, h).bgr, vxc::BGRA32, vxc::BT601, vxc::FULL_RANGE);
  const cv::Mat marker(h, w, CV_8UC4, cv::Scalar(7, 7, 7, 7));
  {
    Buffers b = MakeBuffers(frame, vxc::BGRA32, w, h);
    vxc::ae::AeParams params = FrameParams(0, {});
    ASSERT_EQ(metal.Process(b.src->cv_px_buf_, b.dst->cv_px_buf_, params).code_, 0);
  }
  ASSERT_EQ(metal.frame_idx_, 1u);
  Buffers b = MakeBuffers(frame, vxc::BGRA32, w, h);
  ASSERT_EQ(b.dst->Upload(marker).code_, 0);
  vxc::ae::AeParams params = FrameParams(1, {});
  params.dynamic_vec_ = ae_test::DynamicRecord(0.0f, 0);
  crv::testing::LogCapture log;
  const vxc::aError e = metal.Process(b.src->cv_px_buf_, b.dst->cv_px_buf_, params);
  EXPECT_EQ(e.code_, vxc::kOk) << e.message_;
  EXPECT_EQ(cv::norm(ReadBack(*b.dst, vxc::BGRA32, w, h), frame, cv::NORM_INF), 0.0);
  EXPECT_EQ(metal.frame_idx_, 2u);
  EXPECT_NE(log.Text().find("ev is zero, please check!"), std::string::npos) << log.Text();
  EXPECT_EQ(log.Text().find("Preproc GPUExec total:"), std::string::npos) << log.Text();
}

// A frame with no whole 2 x 2 block is refused as a first frame of that
// size is, also after a frame of the same width whose half-size image is at
// hand; its destination is left as it was.
TEST(AeMetal, OneRowFrameAfterAFrameOfTheSameWidthIsRefused) {
  const int w = 64, h = 36;
  MetalTuned metal(SizeConfig(w, h));
  ASSERT_EQ(metal.Init().code_, 0);
  Buffers b = MakeBuffers(cv::Mat(h, w, CV_8UC4, cv::Scalar(40, 50, 60, 255)), vxc::BGRA32, w, h);
  vxc::ae::AeParams p0 = FrameParams(0, {});
  ASSERT_EQ(metal.Process(b.src->cv_px_buf_, b.dst->cv_px_buf_, p0).code_, 0);
  Buffers one = MakeBuffers(cv::Mat(1, w, CV_8UC4, cv::Scalar(40, 50, 60, 255)), vxc::BGRA32, w, 1);
  const cv::Mat marker(1, w, CV_8UC4, cv::Scalar(7, 7, 7, 7));
  ASSERT_EQ(one.dst->Upload(marker).code_, 0);
  crv::testing::LogCapture log;
  vxc::ae::AeParams p1 = FrameParams(1, {});
  const vxc::aError e = metal.Process(one.src->cv_px_buf_, one.dst->cv_px_buf_, p1);
  EXPECT_EQ(e.code_, vxc::kMetalError);
  EXPECT_EQ(e.message_, "!stat_imgs_tex_[0]");
  EXPECT_TRUE(log.ContainsError("vxc: UpdateSharedTexure: !stat_imgs_tex_[0]")) << log.Text();
  EXPECT_EQ(cv::norm(ReadBack(*one.dst, vxc::BGRA32, w, 1), marker, cv::NORM_INF), 0);
  EXPECT_EQ(metal.frame_idx_, 1u);
}

// The EV map the curves read is the rendered buffer's first 16-bit sample
// of each pixel brought to 0..4096 by 65537 / 1048576, rounded: 65535 is
// 4096, 16 is 1, 40 is 3 (a scale of 1/16 would give 2.5, rounded to 2)
// and 7 is 0.
class MetalOwnMap : public MetalTuned {
 public:
  using MetalTuned::MetalTuned;
  vxc::aError RenderEvmap(vxc::ae::AeParams& params, const vxc::CrvImg_BeISP_StaticData_t&,
                          const vxc::CrvImg_BeISP_DynamicData_t&) override {
    params.ev_map_buffer_ = map.cv_px_buf_;
    return vxc::aError(vxc::kOk, "", "vxc");
  }
  vxc::aError CalcuGlobalCurves(const cv::Mat& src, vxc::ePixelFormat format, const cv::Mat& ev_map, float ev,
                                cv::Mat& ae_curve, cv::Mat& tone_curve) override {
    seen = ev_map.clone();
    return AutoExposureMetal::CalcuGlobalCurves(src, format, ev_map, ev, ae_curve, tone_curve);
  }
  vxc::CVPixelBufferPack map{65, 65, corevideo::fmt::k32BGRA, true};
  cv::Mat seen;
};

TEST(AeMetal, EvMapSamplesAreScaledToTheCurvesRange) {
  const int w = 64, h = 36;
  vxc::ae::AeConfig config;
  config.src_w_ = w;
  config.src_h_ = h;
  MetalOwnMap metal(config);
  ASSERT_EQ(metal.Init().code_, 0);
  const struct {
    uint16_t sample, want;
  } table[] = {{65535, 4096}, {16, 1}, {40, 3}, {7, 0}, {0, 0}, {32768, 2048}, {65520, 4095}};
  cv::Mat samples(65, 65, CV_16UC2, cv::Scalar(0, 0));
  for (int k = 0; k < 7; ++k) samples.at<cv::Vec2w>(k, 3) = cv::Vec2w(table[k].sample, table[k].sample);
  cv::Mat bytes(65, 65, CV_8UC4, samples.data);
  ASSERT_EQ(metal.map.Upload(bytes).code_, 0);
  Buffers b = MakeBuffers(cv::Mat(h, w, CV_8UC4, cv::Scalar(60, 70, 80, 255)), vxc::BGRA32, w, h);
  vxc::ae::AeParams params = EvMapFrameParams(0);
  ASSERT_EQ(metal.Process(b.src->cv_px_buf_, b.dst->cv_px_buf_, params).code_, 0);
  ASSERT_EQ(metal.seen.size(), cv::Size(65, 65));
  ASSERT_EQ(metal.seen.type(), CV_16UC2);
  for (int k = 0; k < 7; ++k) {
    EXPECT_EQ(metal.seen.at<cv::Vec2w>(k, 3)[0], table[k].want) << table[k].sample;
    EXPECT_EQ(metal.seen.at<cv::Vec2w>(k, 3)[1], table[k].want) << table[k].sample;
  }
}

// A face seen after frames without one: on every frame the face block the
// apply pass reads counts the frame's valid faces, and a track that the
// curves have not yet given a gain of its own (the first frame it is valid)
// takes the frame's ratio, so its region is not darkened: OpenCV's grey
// mean of the face box stays within a tenth of that of the frame before.
TEST(AeMetal, NewFaceTrackTakesTheFramesRatio) {
  const int w = 160, h = 90;
  const Photo photo = Astronaut(0.45, w, h);
  const cv::Mat frame = AsFormat(photo.bgr, vxc::BGRA32, vxc::BT601, vxc::FULL_RANGE);
  MetalTuned metal(SizeConfig(w, h));
  ASSERT_EQ(metal.Init().code_, 0);
  metal.global_face_ae_ = false;
  vxc::ae::FaceParam f = FaceOver(photo.face);
  cv::Mat mask = cv::Mat::zeros(h, w, CV_8U);
  mask(photo.face & cv::Rect(0, 0, w, h)).setTo(255);
  double before = 0;
  int with_faces = 0;
  for (int k = 0; k < 8; ++k) {
    Buffers b = MakeBuffers(frame, vxc::BGRA32, w, h);
    vxc::ae::AeParams params = FrameParams(k, k >= 4 ? std::vector<vxc::ae::FaceParam>{f} : std::vector<vxc::ae::FaceParam>{});
    ASSERT_EQ(metal.Process(b.src->cv_px_buf_, b.dst->cv_px_buf_, params).code_, 0) << k;
    const vxc::FaceAeInfo info = vxc::AeMetalTestPeer::FaceInfo(metal);
    const double face = GreyMeanIn(ReadBack(*b.dst, vxc::BGRA32, w, h), mask);
    if (k == 3) before = face;
    if (metal.face_num_[0] == 0) continue;
    ++with_faces;
    EXPECT_EQ(info.roi_cnt[0], metal.face_num_[0]) << k;
    EXPECT_GT(info.face_luma_ratio[0], 0.5f) << k;
    EXPECT_GT(face, before * 0.9) << k;
  }
  EXPECT_GT(with_faces, 0) << "the face was never taken";
}

// Two faces, then one of them gone while its track is kept a while without
// a detection: the face block holds exactly the frame's valid faces, each
// with a rectangle, and none of the kept track. The tone-curve block holds
// the frame's tone curve.
TEST(AeMetal, FaceBlockHoldsTheValidTracksOnly) {
  const int w = 160, h = 90;
  const Photo photo = Astronaut(0.45, w, h);
  const cv::Mat frame = AsFormat(photo.bgr, vxc::BGRA32, vxc::BT601, vxc::FULL_RANGE);
  MetalTuned metal(SizeConfig(w, h));
  ASSERT_EQ(metal.Init().code_, 0);
  metal.global_face_ae_ = false;
  vxc::ae::FaceParam f = FaceOver(photo.face);
  vxc::ae::FaceParam g = f;
  g.box_[0] = (photo.face.x + photo.face.width + 4) % (w - photo.face.width);
  g.box_[1] = (photo.face.y + 17) % (h - photo.face.height);
  int two = 0, one_kept = 0;
  cv::Mat previous;
  for (int k = 0; k < 8; ++k) {
    Buffers b = MakeBuffers(frame, vxc::BGRA32, w, h);
    vxc::ae::AeParams params = FrameParams(k, k < 4 ? std::vector<vxc::ae::FaceParam>{f, g} : std::vector<vxc::ae::FaceParam>{f});
    ASSERT_EQ(metal.Process(b.src->cv_px_buf_, b.dst->cv_px_buf_, params).code_, 0) << k;
    const vxc::FaceAeInfo info = vxc::AeMetalTestPeer::FaceInfo(metal);
    int valid = 0, with_rect = 0;
    for (const auto& [id, flag] : metal.face_valid_map_) valid += flag ? 1 : 0;
    for (int n = 0; n < 4; ++n) with_rect += info.face_ae[n].face_roi[2] > 0 ? 1 : 0;
    EXPECT_EQ(info.roi_cnt[0], metal.face_num_[0]) << k;
    EXPECT_EQ(with_rect, valid) << k;
    if (valid == 2) ++two;
    if (valid == 1 && metal.face_valid_map_.size() == 2) ++one_kept;
    // The first frame is applied with its own curves, every later one with
    // those of the frame before.
    cv::Mat tone;
    metal.tone_curve_.reshape(1, 1).convertTo(tone, CV_16U);
    ASSERT_EQ(tone.cols, 256);
    const cv::Mat& applied = k == 0 ? tone : previous;
    const std::vector<uint16_t> device = vxc::AeMetalTestPeer::ToneCurve(metal);
    EXPECT_EQ(std::memcmp(device.data(), applied.data, 512), 0) << k;
    previous = tone.clone();
  }
  EXPECT_GT(two, 0) << "the two faces were never both valid";
  EXPECT_GT(one_kept, 0) << "no frame kept the second track without its detection";
}

namespace {

// Shift interpolation of a table of pairs at a 16-bit input: the pair of
// v / 256 mixed by v mod 256, in unsigned 32-bit arithmetic narrowed to
// 16 bits.
uint16_t PairAt(const uint16_t* pairs, uint32_t v) {
  const uint32_t i = v >> 8, w = v & 255u;
  const uint32_t p0 = pairs[2 * i], p1 = pairs[2 * i + 1];
  return static_cast<uint16_t>(p0 + ((p1 - p0) * w + 128u) / 256u);
}

// A BGRA frame of even size tone-mapped block by block, without faces and
// without the EV-map gain, from the static curves (inverse gamma at 0,
// gamma pairs at 256), the exposure curve's pairs and the parameter block
// the pass was handed: each 2 x 2 block's mean colour (OpenCV's area
// filter) is linearised, its red and blue white-balanced (slots 5 and 6),
// its gray (slots 8 to 10) exposed through the curve, every channel scaled
// by the gray's gain and put back through the gamma pairs; the block's
// pixels are scaled by the ratio of that colour to the mean. A block whose
// mean has a channel of 0 or whose gray is 0 is marked in `skip`: the pass
// divides by both.
cv::Mat BlockToneMapped(const cv::Mat& bgra, const std::vector<uint16_t>& statics, const std::vector<uint16_t>& ae_pairs,
                        const std::vector<float>& custom, cv::Mat& skip) {
  cv::Mat f, means;
  bgra.convertTo(f, CV_32F, 1 / 255.0);
  cv::resize(f, means, cv::Size(bgra.cols / 2, bgra.rows / 2), 0, 0, cv::INTER_AREA);
  cv::Mat out(bgra.size(), CV_8UC4);
  skip = cv::Mat::zeros(bgra.size(), CV_8U);
  const uint16_t* inv = statics.data();
  const uint16_t* gamma = statics.data() + 256;
  for (int by = 0; by < means.rows; ++by) {
    for (int bx = 0; bx < means.cols; ++bx) {
      const cv::Vec4f m = means.at<cv::Vec4f>(by, bx);
      double d[3];
      for (int c = 0; c < 3; ++c) d[c] = inv[std::lround(m[c] * 255.0)];
      d[0] = std::round(std::clamp(d[0] * custom[6], 0.0, 65535.0));
      d[2] = std::round(std::clamp(d[2] * custom[5], 0.0, 65535.0));
      const uint32_t a = static_cast<uint32_t>(std::min(65535.0, d[2] * custom[8] + d[1] * custom[9] + d[0] * custom[10]));
      const bool bad = a == 0 || m[0] == 0 || m[1] == 0 || m[2] == 0;
      const double gain = a == 0 ? 1.0 : PairAt(ae_pairs.data(), a) / static_cast<double>(a);
      double k[3];
      for (int c = 0; c < 3; ++c) {
        const double e = std::min(std::trunc(d[c] * gain), 65535.0);
        k[c] = m[c] == 0 ? 0 : PairAt(gamma, static_cast<uint32_t>(e)) / 65535.0 / m[c];
      }
      for (int j = 0; j < 4; ++j) {
        const int x = 2 * bx + (j & 1), y = 2 * by + (j >> 1);
        const cv::Vec4b s = bgra.at<cv::Vec4b>(y, x);
        cv::Vec4b& o = out.at<cv::Vec4b>(y, x);
        for (int c = 0; c < 3; ++c) o[c] = cv::saturate_cast<uint8_t>(std::clamp(s[c] / 255.0 * k[c], 0.0, 1.0) * 255.0);
        o[3] = 255;
        if (bad) skip.at<uint8_t>(y, x) = 255;
      }
    }
  }
  return out;
}

}  // namespace

// A frame without faces after frames with a face is tone-mapped with no face
// gain: every block as the curves and parameters the pass was handed say
// without any face rectangle (none left over from the frames with the face),
// within a level of OpenCV's block means carried through those curves.
TEST(AeMetal, FrameWithoutFacesAfterFacesHasNoFaceGain) {
  const int w = 160, h = 90;
  const Photo photo = Astronaut(0.45, w, h);
  const cv::Mat frame = AsFormat(photo.bgr, vxc::BGRA32, vxc::BT601, vxc::FULL_RANGE);
  MetalTuned metal(SizeConfig(w, h));
  ASSERT_EQ(metal.Init().code_, 0);
  metal.global_face_ae_ = false;
  const vxc::ae::FaceParam f = FaceOver(photo.face);
  cv::Mat in_face = cv::Mat::zeros(h, w, CV_8U);
  in_face(photo.face & cv::Rect(0, 0, w, h)).setTo(255);
  float face_ratio = 1.0f;
  int checked = 0;
  for (int k = 0; k < 10; ++k) {
    Buffers b = MakeBuffers(frame, vxc::BGRA32, w, h);
    vxc::ae::AeParams params = FrameParams(k, k < 5 ? std::vector<vxc::ae::FaceParam>{f} : std::vector<vxc::ae::FaceParam>{});
    ASSERT_EQ(metal.Process(b.src->cv_px_buf_, b.dst->cv_px_buf_, params).code_, 0) << k;
    if (metal.face_num_[0] > 0) {
      const vxc::FaceAeInfo info = vxc::AeMetalTestPeer::FaceInfo(metal);
      if (info.roi_cnt[0] > 0) face_ratio = info.face_luma_ratio[0];
      // The face's rectangle on the grid of 2 x 2 blocks: every block that
      // holds a pixel of the face's region, and no other.
      for (const auto& [id, valid] : metal.face_valid_map_) {
        if (!valid) continue;
        const cv::Rect roi = metal.face_region_map_.at(id).roi & cv::Rect(0, 0, w, h);
        const int32_t* r = info.face_ae[0].face_roi;
        EXPECT_LE(2 * r[0], roi.x) << k;
        EXPECT_GT(2 * r[0], roi.x - 2) << k;
        EXPECT_GE(2 * (r[0] + r[2]), roi.x + roi.width) << k;
        EXPECT_LT(2 * (r[0] + r[2]), roi.x + roi.width + 2) << k;
        EXPECT_LE(2 * r[1], roi.y) << k;
        EXPECT_GT(2 * r[1], roi.y - 2) << k;
        EXPECT_GE(2 * (r[1] + r[3]), roi.y + roi.height) << k;
        EXPECT_LT(2 * (r[1] + r[3]), roi.y + roi.height + 2) << k;
        break;
      }
      continue;
    }
    if (k < 5) continue;
    cv::Mat skip;
    const cv::Mat want = BlockToneMapped(frame, vxc::AeMetalTestPeer::StaticCurves(metal),
                                         vxc::AeMetalTestPeer::AeCurvePairs(metal),
                                         vxc::AeMetalTestPeer::DeviceCustom(metal), skip);
    cv::Mat diff;
    cv::absdiff(ReadBack(*b.dst, vxc::BGRA32, w, h), want, diff);
    diff.setTo(cv::Scalar::all(0), skip);
    double worst = 0, worst_face = 0;
    cv::minMaxLoc(diff.reshape(1), nullptr, &worst);
    cv::Mat face_diff = cv::Mat::zeros(diff.size(), diff.type());
    diff.copyTo(face_diff, in_face);
    cv::minMaxLoc(face_diff.reshape(1), nullptr, &worst_face);
    EXPECT_LE(worst, 1) << k;
    EXPECT_LE(worst_face, 1) << k;
    // The dark photograph has blocks with a black channel; the face is
    // mostly of blocks the pass scales.
    cv::Mat skipped_face;
    cv::bitwise_and(skip, in_face, skipped_face);
    EXPECT_LT(cv::countNonZero(skipped_face), cv::countNonZero(in_face) / 10) << k;
    ++checked;
  }
  EXPECT_GT(checked, 0) << "no frame without faces followed the frames with one";
  EXPECT_GT(std::abs(face_ratio - 1.0f), 0.1f) << "the face never had a gain of its own to leave behind";
}

// With face exposure over all faces (the default), the face block counts no
// face although the frame has one: the frame is tone-mapped by the global
// curves alone, as the block means carried through them say; the face-image
// count holds the one face.
TEST(AeMetal, GlobalFaceExposureSendsNoFaceToThePass) {
  const int w = 160, h = 90;
  const Photo photo = Astronaut(0.45, w, h);
  const cv::Mat frame = AsFormat(photo.bgr, vxc::BGRA32, vxc::BT601, vxc::FULL_RANGE);
  MetalTuned metal(SizeConfig(w, h));
  ASSERT_EQ(metal.Init().code_, 0);
  ASSERT_TRUE(metal.global_face_ae_);
  int with_faces = 0;
  for (int k = 0; k < 4; ++k) {
    Buffers b = MakeBuffers(frame, vxc::BGRA32, w, h);
    vxc::ae::AeParams params = FrameParams(k, {FaceOver(photo.face)});
    ASSERT_EQ(metal.Process(b.src->cv_px_buf_, b.dst->cv_px_buf_, params).code_, 0) << k;
    if (metal.face_num_[0] == 0) continue;
    ++with_faces;
    EXPECT_EQ(vxc::AeMetalTestPeer::FaceInfo(metal).roi_cnt[0], 0) << k;
    // The face-image count still says one face of 256 values.
    EXPECT_EQ(vxc::AeMetalTestPeer::FaceImageInfo(metal), (std::vector<int32_t>{256, metal.face_num_[0]})) << k;
    cv::Mat skip;
    const cv::Mat want = BlockToneMapped(frame, vxc::AeMetalTestPeer::StaticCurves(metal),
                                         vxc::AeMetalTestPeer::AeCurvePairs(metal),
                                         vxc::AeMetalTestPeer::DeviceCustom(metal), skip);
    cv::Mat diff;
    cv::absdiff(ReadBack(*b.dst, vxc::BGRA32, w, h), want, diff);
    diff.setTo(cv::Scalar::all(0), skip);
    double worst = 0;
    cv::minMaxLoc(diff.reshape(1), nullptr, &worst);
    EXPECT_LE(worst, 1) << k;
  }
  EXPECT_GT(with_faces, 0) << "the face was never taken";
}

namespace {

// A back end that keeps the statistics image its curves were computed from.
class MetalSeesStatistics : public MetalTuned {
 public:
  using MetalTuned::MetalTuned;
  vxc::aError CalcuGlobalCurves(const cv::Mat& src, vxc::ePixelFormat format, const cv::Mat& ev_map, float ev,
                                cv::Mat& ae_curve, cv::Mat& tone_curve) override {
    stats = src.clone();
    return AutoExposureMetal::CalcuGlobalCurves(src, format, ev_map, ev, ae_curve, tone_curve);
  }
  cv::Mat stats;
};

}  // namespace

// A frame of the other pixel format at the width of the frame before is
// reduced from its own pixels: its half-size image is OpenCV's area filter of
// the frame (of its luma plane for NV12), and the statistics image the curves
// read is the bilinear resize of that (for NV12 together with the chroma
// plane, converted by the parameter block's YUV-to-RGB rows), within half a
// level; the frame before was a flat colour of the other format.
TEST(AeMetal, FrameOfTheOtherFormatAtTheSameWidthIsReducedFromItsOwnPixels) {
  const int w = 160, h = 90;
  cv::Mat picture(h, w, CV_8UC3);
  cv::RNG rng(11);
  rng.fill(picture, cv::RNG::UNIFORM, 0, 256);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      cv::Vec3b& p = picture.at<cv::Vec3b>(y, x);
      const cv::Vec3b ramp(x * 255 / w, y * 255 / h, 128);
      for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>((3 * p[c] + 7 * ramp[c]) / 10);
    }
  }
  cv::GaussianBlur(picture, picture, cv::Size(3, 3), 0.8);
  const cv::Mat flat(h, w, CV_8UC3, cv::Scalar(200, 40, 30));
  for (const vxc::ePixelFormat second : {vxc::NV12, vxc::BGRA32}) {
    const vxc::ePixelFormat first = second == vxc::NV12 ? vxc::BGRA32 : vxc::NV12;
    SCOPED_TRACE(second == vxc::NV12 ? "BGRA, then NV12" : "NV12, then BGRA");
    MetalSeesStatistics metal(SizeConfig(w, h));
    ASSERT_EQ(metal.Init().code_, 0);
    metal.awb_enable_ = false;
    metal.pixel_format_ = first;
    {
      const cv::Mat f0 = AsFormat(flat, first, vxc::BT601, vxc::FULL_RANGE);
      Buffers b = MakeBuffers(f0, first, w, h);
      vxc::ae::AeParams params = FrameParams(0, {});
      ASSERT_EQ(metal.Process(b.src->cv_px_buf_, b.dst->cv_px_buf_, params).code_, 0);
    }
    metal.pixel_format_ = second;
    const cv::Mat f1 = AsFormat(picture, second, vxc::BT601, vxc::FULL_RANGE);
    Buffers b = MakeBuffers(f1, second, w, h);
    vxc::ae::AeParams params = FrameParams(1, {});
    ASSERT_EQ(metal.Process(b.src->cv_px_buf_, b.dst->cv_px_buf_, params).code_, 0);

    cv::Mat want_half, want;
    if (second == vxc::NV12) {
      const cv::Mat y = f1.rowRange(0, h);
      const cv::Mat uv = f1.rowRange(h, h * 3 / 2).clone().reshape(2, h / 2);
      cv::resize(y, want_half, cv::Size(w / 2, h / 2), 0, 0, cv::INTER_AREA);
      const std::vector<float> slots = vxc::AeMetalTestPeer::DeviceCustom(metal);
      want = ConvertedSamples(want_half, uv, slots.data(), cv::Size(64, 64)) * 255.0;
    } else {
      cv::resize(f1, want_half, cv::Size(w / 2, h / 2), 0, 0, cv::INTER_AREA);
      cv::Mat half_f, bilinear;
      want_half.convertTo(half_f, CV_32F);
      cv::resize(half_f, bilinear, cv::Size(64, 64), 0, 0, cv::INTER_LINEAR);
      cv::cvtColor(bilinear, want, cv::COLOR_BGRA2BGR);
    }
    ASSERT_EQ(metal.stats.size(), cv::Size(64, 64));
    ASSERT_EQ(metal.stats.type(), CV_8UC3);
    cv::Mat got_f;
    metal.stats.convertTo(got_f, CV_32F);
    cv::Mat err = cv::abs(got_f - want);
    double worst = 0;
    cv::minMaxLoc(err.reshape(1), nullptr, &worst);
    EXPECT_LE(worst, 0.5 + 1e-3);

    const std::shared_ptr<vxc::MetalTexture> half = vxc::AeMetalTestPeer::Half(metal);
    ASSERT_TRUE(half);
    ASSERT_EQ(half->pixel_format_, second == vxc::NV12 ? vxc::kR8Unorm : vxc::kRGBA8Unorm);
    cv::Mat got_half(h / 2, w / 2, want_half.type());
    ASSERT_EQ(half->Download(got_half).code_, 0);
    EXPECT_EQ(cv::norm(got_half, want_half, cv::NORM_INF), 0);
  }
}

// The white-balance gains of a frame go to slots 5 (red) and 6 (blue) of the
// parameter block: on the host as the engine gives them, on the device with
// the curves the frame is applied with (the first frame's own, a later
// frame's those of the frame before). With the face white-balance table at
// red 1.25 and blue 0.8 for every colour temperature and a face held from the
// first frame on (the face state entered at once), the gains are those from
// the second frame on (the first settles the engine, whose own gains stand);
// with white balance off both slots are 1.
TEST(AeMetal, WhiteBalanceGainsFillTheirSlots) {
  const int w = 160, h = 90;
  const Photo photo = Astronaut(0.45, w, h);
  const cv::Mat frame = AsFormat(photo.bgr, vxc::BGRA32, vxc::BT601, vxc::FULL_RANGE);
  const vxc::ae::FaceParam f = FaceOver(photo.face);
  for (const bool awb : {true, false}) {
    SCOPED_TRACE(awb ? "white balance on" : "white balance off");
    MetalTuned metal(SizeConfig(w, h));
    metal.tuning.faceluma.in_state_thr = 1;
    for (auto& e : metal.awb_.GetAwbParam()->facewb_blend_lut) {
      e.r = 1.25f;
      e.b = 0.8f;
    }
    ASSERT_EQ(metal.Init().code_, 0);
    metal.awb_enable_ = awb;
    const float want_r = awb ? 1.25f : 1.0f, want_b = awb ? 0.8f : 1.0f;
    std::vector<float> before;
    for (int k = 0; k < 4; ++k) {
      Buffers b = MakeBuffers(frame, vxc::BGRA32, w, h);
      vxc::ae::AeParams params = FrameParams(k, {f});
      ASSERT_EQ(metal.Process(b.src->cv_px_buf_, b.dst->cv_px_buf_, params).code_, 0) << k;
      const std::vector<float> host = vxc::AeMetalTestPeer::Custom(metal);
      const std::vector<float> device = vxc::AeMetalTestPeer::DeviceCustom(metal);
      if (k > 0) {
        EXPECT_FLOAT_EQ(host[vxc::CUSTOM_AWB_RG], want_r) << k;
        EXPECT_FLOAT_EQ(host[vxc::CUSTOM_AWB_BG], want_b) << k;
      }
      const std::vector<float>& applied = k == 0 ? host : before;
      EXPECT_EQ(device[vxc::CUSTOM_AWB_RG], applied[vxc::CUSTOM_AWB_RG]) << k;
      EXPECT_EQ(device[vxc::CUSTOM_AWB_BG], applied[vxc::CUSTOM_AWB_BG]) << k;
      before = host;
    }
  }
}

// The face exposure pass writes one line a face named after the back end
// ("metal" once it has processed a frame) directly followed by "face_ae_"
// and the track id, with the face's measured luma, the mean of its 8-bit
// face image (OpenCV's, of the pass's 16-bit gamma image scaled by 1/256)
// and its new ratio, and a "hpc_debug" line with the same ratio.
TEST(AeMetal, FaceExposureLinesNameTheBackEndAndTheTrack) {
  const int w = 160, h = 90;
  const Photo photo = Astronaut(0.45, w, h);
  const cv::Mat frame = AsFormat(photo.bgr, vxc::BGRA32, vxc::BT601, vxc::FULL_RANGE);
  MetalTuned metal(SizeConfig(w, h));
  ASSERT_EQ(metal.Init().code_, 0);
  metal.global_face_ae_ = false;
  Buffers b = MakeBuffers(frame, vxc::BGRA32, w, h);
  vxc::ae::AeParams params = FrameParams(0, {FaceOver(photo.face)});
  ASSERT_EQ(metal.Process(b.src->cv_px_buf_, b.dst->cv_px_buf_, params).code_, 0);
  int id = -1;
  for (const auto& [track, valid] : metal.face_valid_map_) {
    if (valid) {
      id = track;
      break;
    }
  }
  ASSERT_GE(id, 0) << "the face was not taken";
  // The face pass's own inputs: eight rising gain curves, a luma ratio and
  // a source mean.
  std::vector<vxc::crvimg_ae_gains> gains(8);
  for (int k = 0; k < 8; ++k) {
    gains[k].index = static_cast<float>(k);
    for (int i = 0; i < 256; ++i) gains[k].curve[i] = static_cast<uint16_t>(std::min(65535.0, 257.0 * i * (1 + 0.1 * k)));
  }
  ASSERT_EQ(metal.UploadAeGains(gains.data()).code_, 0);
  const float slots[2] = {1.3f, 30000.0f};
  ASSERT_EQ(metal.UploadCustomParams(slots, vxc::CUSTOM_LUMA_RATIO, 2).code_, 0);
  crv::testing::LogCapture log;
  std::shared_ptr<vxc::MetalCommandBuffer> cmd;
  ASSERT_EQ(metal.ApplyFaceAeMetal(cmd, {}, false, 0, 0, 2048).code_, 0);
  const std::string text = log.Text();
  std::ostringstream head;
  head << "metalface_ae_" << id << " face_y_val:";
  const size_t at = text.find(head.str());
  ASSERT_NE(at, std::string::npos) << text;
  const size_t start = text.rfind('\n', at) == std::string::npos ? 0 : text.rfind('\n', at) + 1;
  EXPECT_NE(text.substr(start, at - start).find(" I "), std::string::npos) << "not an info line: " << text;
  const std::string line = text.substr(at, text.find('\n', at) - at);
  double face_y = 0, gamma_mean = 0, ratio = 0;
  ASSERT_EQ(std::sscanf(line.c_str() + head.str().size(), "%lf gamma_mean:%lf luma_ratio_face:%lf", &face_y,
                        &gamma_mean, &ratio),
            3)
      << line;
  cv::Mat face8;
  vxc::AeMetalTestPeer::FaceGammaImage(metal, 0).convertTo(face8, CV_8U, 1.0 / 256);
  std::ostringstream tail;
  tail << " gamma_mean:" << cv::mean(face8)[0] << " luma_ratio_face:" << metal.face_luma_ratios().at(id);
  EXPECT_NE(line.find(tail.str()), std::string::npos) << line;
  EXPECT_GT(face_y, 0) << line;
  std::ostringstream debug;
  debug << "hpc_debug " << id << " luma_ratio_face_map_:" << metal.face_luma_ratios().at(id);
  EXPECT_NE(text.find(debug.str()), std::string::npos) << text;
}
