// The curve passes of the Metal back end on the CPU device against numpy's
// and scipy's interpolators on the same curves and images: tables widened to
// 65536 entries, the final curve pass of an 8-bit frame, the 16-bit plane
// pass and the tone pass with faces blended through a weight map.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numeric>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "auto_exposure_cpu.h"
#include "auto_exposure_metal.h"
#include "auto_exposure_metal_curve.h"
#include "metal/metal_buffer.h"
#include "metal/metal_command_buffer.h"
#include "metal/metal_compute_encoder.h"
#include "metal/metal_context.h"
#include "metal/metal_texture.h"
#include "metal/cv_pixel_buffer_pack.h"
#include "mtl/device_limits.h"
#include "mtl/metal.h"
#include "origin_v3/crvimg_param.h"
#include "render_projection/any"
#include "render_projection/fisheye2plane_render/fisheye_render.h"
#include "test/ae_frame_records.h"
#include "test/ae_metal_peer.h"
#include "test/oracle_folder.h"

namespace {

constexpr int kH = 20, kW = 24;

// The oracle's files, written once for the whole test program.
class Oracle : public ae_test::OracleFolder {
 public:
  static const Oracle& Get() {
    static Oracle o;
    return o;
  }

 private:
  Oracle() : OracleFolder("ae_metal_curve") { Run("ae_metal_curve_oracle.py"); }
};

using ae_test::CurveRow16;

class CurvePasses : public ::testing::Test {
 protected:
  void SetUp() override {
    vxc::ae::AeConfig config;
    config.src_w_ = kW;
    config.src_h_ = kH;
    ae_ = std::make_unique<vxc::AutoExposureMetal>(config);
    ASSERT_EQ(ae_->Init().code_, 0);
    ctx_ = vxc::MetalContext::GetDefaultContext();
    ASSERT_TRUE(ctx_);
  }
  std::shared_ptr<vxc::MetalBuffer> Buffer(const void* data, size_t bytes) {
    auto b = ctx_->NewBuffer(bytes, true);
    if (data != nullptr) b->Upload(data, static_cast<uint32_t>(bytes), 0);
    return b;
  }
  std::shared_ptr<vxc::MetalTexture> Texture(const cv::Mat& m, vxc::MetalPixelFormat f) {
    auto t = ctx_->NewTexture(m.cols, m.rows, f, 3, -1);
    EXPECT_EQ(t->Upload(m).code_, 0);
    return t;
  }
  static void Run(const std::shared_ptr<vxc::MetalCommandBuffer>& cmd) {
    ASSERT_EQ(cmd->Commit().code_, 0);
    ASSERT_EQ(cmd->WaitUntilCompleted().code_, 0);
  }
  // One frame-sized pass of pl: the buffers at indices 0, 1, ..., the source
  // texture (when given) at 0 and dst at 1; returns what dst holds after it.
  cv::Mat ApplyPass(const std::shared_ptr<vxc::MetalComputePipelineState>& pl,
                    const std::vector<std::shared_ptr<vxc::MetalBuffer>>& buffers,
                    const std::shared_ptr<vxc::MetalTexture>& src, const std::shared_ptr<vxc::MetalTexture>& dst) {
    cv::Mat got;
    auto cmd = ctx_->NewCommandBuffer();
    vxc::MetalComputeCommandEncoder enc;
    EXPECT_EQ(enc.Create(cmd).code_, 0);
    EXPECT_EQ(enc.SetComputePipelineSate(pl).code_, 0);
    for (size_t b = 0; b < buffers.size(); ++b) EXPECT_EQ(enc.SetBuffer(buffers[b], int(b), 0, false).code_, 0);
    if (src) EXPECT_EQ(enc.SetTexture(src, 0, false).code_, 0);
    EXPECT_EQ(enc.SetTexture(dst, 1, true).code_, 0);
    EXPECT_EQ(enc.Dispatch(kW, kH).code_, 0);
    EXPECT_EQ(enc.EndEncoding().code_, 0);
    EXPECT_EQ(cmd->Commit().code_, 0);
    EXPECT_EQ(cmd->WaitUntilCompleted().code_, 0);
    got.create(kH, kW, CV_16UC4);
    EXPECT_EQ(dst->Download(got).code_, 0);
    return got;
  }
  // Largest difference of a 16-bit image from the oracle's, and how many
  // values differ at all.
  static std::pair<int, int> Compare(const cv::Mat& got, const std::vector<uint16_t>& want) {
    int worst = 0, off = 0;
    const cv::Mat flat = got.reshape(1, 1);
    EXPECT_EQ(flat.total(), want.size());
    for (size_t i = 0; i < want.size() && i < flat.total(); ++i) {
      const int d = std::abs(int(flat.at<uint16_t>(0, int(i))) - int(want[i]));
      worst = std::max(worst, d);
      off += d != 0;
    }
    return {worst, off};
  }
  // The frame's 8-bit image as a texture of 16-bit texels (0..255) with
  // alpha 255.
  cv::Mat Image16() {
    const auto img = Oracle::Get().Read<uint8_t>("img.bin", kH * kW * 3);
    cv::Mat m(kH, kW, CV_16UC4);
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        const uint8_t* p = &img[(y * kW + x) * 3];
        m.at<cv::Vec4w>(y, x) = cv::Vec4w(p[0], p[1], p[2], 255);
      }
    }
    return m;
  }
  static std::vector<uint16_t> Bgr(const cv::Mat& m) {
    std::vector<uint16_t> v;
    for (int y = 0; y < m.rows; ++y) {
      for (int x = 0; x < m.cols; ++x) {
        const cv::Vec4w p = m.at<cv::Vec4w>(y, x);
        v.insert(v.end(), {p[0], p[1], p[2]});
        EXPECT_EQ(p[3], 255) << x << "," << y;
      }
    }
    return v;
  }
  std::unique_ptr<vxc::AutoExposureMetal> ae_;
  std::shared_ptr<vxc::MetalContext> ctx_;
};

// Every 8-bit curve of the table, widened on the device, equals numpy's
// linear interpolation at v * 255 / 65535 rounded, entry by entry, and the
// CPU back end's widening; the 16-bit ones are within one of numpy's and
// keep both ends.
TEST_F(CurvePasses, TablesWidenedLikeNumpyAndTheCpuBackEnd) {
  const Oracle& o = Oracle::Get();
  const auto c8 = o.Read<uint8_t>("c8.bin", 7 * 256);
  const auto t8 = o.Read<uint16_t>("t8.bin", 7 * 65536);
  auto dst = Buffer(nullptr, 131072);
  for (int k = 0; k < 7; ++k) {
    auto src = Buffer(c8.data() + 256 * k, 256);
    std::shared_ptr<vxc::MetalCommandBuffer> cmd;
    ASSERT_EQ(ae_->ConfigConvertParamGammaCmdbuf(cmd, src, dst).code_, 0);
    ASSERT_TRUE(cmd);
    Run(cmd);
    cv::Mat got(1, 65536, CV_16U);
    dst->Download(got.data, 131072, 0);
    const std::vector<uint16_t> want(t8.begin() + 65536 * k, t8.begin() + 65536 * (k + 1));
    EXPECT_EQ(Compare(got, want), std::make_pair(0, 0)) << "8-bit curve " << k;
    cv::Mat curve(1, 256, CV_8U, const_cast<uint8_t*>(c8.data() + 256 * k));
    const cv::Mat cpu = vxc::AutoExposureBase::InterpCurveU16_255_65535(curve);
    EXPECT_EQ(cv::norm(cpu, got, cv::NORM_INF), 0) << "8-bit curve " << k;
  }
  const auto c16 = o.Read<uint16_t>("c16.bin", 6 * 256);
  const auto t16 = o.Read<uint16_t>("t16.bin", 6 * 65536);
  for (int k = 0; k < 6; ++k) {
    auto src = Buffer(c16.data() + 256 * k, 512);
    std::shared_ptr<vxc::MetalCommandBuffer> cmd;
    ASSERT_EQ(ae_->ConfigConvertAeGainCurveCmdbuf(cmd, src, dst).code_, 0);
    Run(cmd);
    cv::Mat got(1, 65536, CV_16U);
    dst->Download(got.data, 131072, 0);
    const std::vector<uint16_t> want(t16.begin() + 65536 * k, t16.begin() + 65536 * (k + 1));
    // The index is computed in single precision: on a steep 16-bit curve
    // its error reaches the rounding of the output.
    EXPECT_LE(Compare(got, want).first, 1) << "16-bit curve " << k;
    EXPECT_EQ(got.at<uint16_t>(0, 0), c16[256 * k]) << "16-bit curve " << k;
    EXPECT_EQ(got.at<uint16_t>(0, 65535), c16[256 * k + 255]) << "16-bit curve " << k;
  }
}

// A grid wider than the table, and a table buffer longer than 65536 entries:
// nothing is written past the last pair.
TEST_F(CurvePasses, WideningWritesNothingPastTheTable) {
  const Oracle& o = Oracle::Get();
  const auto c8 = o.Read<uint8_t>("c8.bin", 7 * 256);
  const auto t8 = o.Read<uint16_t>("t8.bin", 7 * 65536);
  std::vector<uint8_t> init(131072 + 4096, 0xAB);
  auto dst = Buffer(init.data(), init.size());
  auto src = Buffer(c8.data() + 256, 256);
  auto pl = ctx_->NewPipelineState("isp_auto_exposure_kernel_srcs", vxc::kAeKernelSource, "InterpCurve_8u_to_16u_1d");
  ASSERT_TRUE(pl);
  auto cmd = ctx_->NewCommandBuffer();
  vxc::MetalComputeCommandEncoder enc;
  ASSERT_EQ(enc.Create(cmd).code_, 0);
  ASSERT_EQ(enc.SetComputePipelineSate(pl).code_, 0);
  ASSERT_EQ(enc.SetBuffer(dst, 0, 0, false).code_, 0);
  ASSERT_EQ(enc.SetBuffer(src, 1, 0, false).code_, 0);
  ASSERT_EQ(enc.DispatchByGroup(128, 1, 32768 + 1024, 1).code_, 0);
  ASSERT_EQ(enc.EndEncoding().code_, 0);
  Run(cmd);
  std::vector<uint8_t> got(init.size());
  dst->Download(got.data(), static_cast<uint32_t>(got.size()), 0);
  EXPECT_EQ(std::memcmp(got.data(), t8.data() + 65536, 131072), 0);
  EXPECT_EQ(std::vector<uint8_t>(got.begin() + 131072, got.end()), std::vector<uint8_t>(4096, 0xAB));
}

// The 8-bit frame exposure over 8-bit curves, integer chain, against the
// numpy chain written from its steps: within one level, black stays black
// and a fully bright channel is 255.
TEST_F(CurvePasses, EightBitCurvesExposeAnEightBitFrameLikeNumpy) {
  const Oracle& o = Oracle::Get();
  const auto c = o.Read<uint8_t>("curves8.bin", 3 * 256);
  auto inv = Buffer(c.data(), 256), ae = Buffer(c.data() + 256, 256), gma = Buffer(c.data() + 512, 256);
  auto src = Texture(Image16(), vxc::kRGBA16Uint);
  auto dst = ctx_->NewTexture(kW, kH, vxc::kRGBA16Uint, 3, -1);
  auto pl = ctx_->NewPipelineState("isp_auto_exposure_kernel_srcs", vxc::kAeKernelSource, "ApplyLutU8_U16");
  ASSERT_TRUE(pl);
  const cv::Mat got = ApplyPass(pl, {inv, ae, gma}, src, dst);
  const auto want = o.Read<uint16_t>("lut8.bin", kH * kW * 3);
  cv::Mat bgr(1, int(want.size()), CV_16U);
  const auto b = Bgr(got);
  std::memcpy(bgr.data, b.data(), b.size() * 2);
  EXPECT_LE(Compare(bgr, want).first, 1);
  EXPECT_EQ(got.at<cv::Vec4w>(0, 0), cv::Vec4w(0, 0, 0, 255));
  EXPECT_EQ(got.at<cv::Vec4w>(0, 7), cv::Vec4w(255, 255, 255, 255));
}

// The final pass of an 8-bit frame over the frame's 16-bit curve buffers:
// inverse gamma, exposure (as its pair table) and tone map through the gray,
// gamma. Black, white, the colour cube's corners, near-black pixels whose
// linear gray lies between 0 and 1, and random pixels, within one level of
// scipy's chain (float rounding at the halves), nearly all equal; with the
// frame's exposure curve and with one that lifts the shadows steeply.
TEST_F(CurvePasses, FinalCurvesOfAnEightBitFrameFollowNumpy) {
  const Oracle& o = Oracle::Get();
  const auto c = o.Read<uint16_t>("curves.bin", 5 * 256);
  const auto lift = o.Read<uint16_t>("ae_lift.bin", 256);
  const auto bufs = vxc::AeMetalTestPeer::FinalCurveBuffers(*ae_);
  ASSERT_EQ(bufs.size(), 4u);
  const struct {
    cv::Mat ae;
    const char* want;
    cv::Vec4w near_black;  // pixel (4, 2): blue 0, green 0, red 2
  } cases[] = {{CurveRow16(c, 256), "final.bin", {0, 0, 0, 255}}, {CurveRow16(lift, 0), "final_lift.bin", {0, 0, 3, 255}}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.want);
    cv::Mat ae_pairs;
    vxc::convertLUTToLutPair(k.ae, ae_pairs);
    ASSERT_EQ(ae_pairs.total(), 512u);
    bufs[0]->Upload(c.data(), 512, 0);
    bufs[1]->Upload(ae_pairs.data, 1024, 0);
    bufs[2]->Upload(c.data() + 512, 512, 0);
    bufs[3]->Upload(c.data() + 768, 512, 0);
    auto src = Texture(Image16(), vxc::kRGBA16Uint);
    auto dst = ctx_->NewTexture(kW, kH, vxc::kRGBA16Uint, 3, -1);
    ASSERT_EQ(ae_->ApplyCurvesFinal(src, dst).code_, 0);
    cv::Mat got(kH, kW, CV_16UC4);
    ASSERT_EQ(dst->Download(got).code_, 0);
    const auto want = o.Read<uint16_t>(k.want, kH * kW * 3);
    cv::Mat bgr(1, int(want.size()), CV_16U);
    const auto b = Bgr(got);
    std::memcpy(bgr.data, b.data(), b.size() * 2);
    const auto [worst, off] = Compare(bgr, want);
    EXPECT_LE(worst, 1);
    EXPECT_LE(off, 3);
    // Black stays black; white stays white.
    EXPECT_EQ(got.at<cv::Vec4w>(0, 0), cv::Vec4w(0, 0, 0, 255));
    EXPECT_EQ(got.at<cv::Vec4w>(0, 7), cv::Vec4w(255, 255, 255, 255));
    EXPECT_EQ(got.at<cv::Vec4w>(2, 4), k.near_black);
  }
}

// The final pass's kernel given a curve buffer shorter than it reads (the
// exposure curve as a plain 256-entry curve where its 256 pairs belong), or
// no source: it writes nothing rather than read past what it was given.
TEST_F(CurvePasses, FinalPassKernelWithAShortCurveOrNoSourceWritesNothing) {
  const Oracle& o = Oracle::Get();
  const auto c = o.Read<uint16_t>("curves.bin", 5 * 256);
  cv::Mat ae_pairs;
  vxc::convertLUTToLutPair(CurveRow16(c, 256), ae_pairs);
  auto pl = ctx_->NewPipelineState("isp_auto_exposure_kernel_srcs", vxc::kAeKernelSource, "ApplyAeTonemapNoFacesLutU8_U16f");
  ASSERT_TRUE(pl);
  const cv::Mat marker(kH, kW, CV_16UC4, cv::Scalar(7, 7, 7, 7));
  const struct {
    const char* what;
    size_t bytes[4];  // inverse gamma, exposure pairs, tone map, gamma
    bool source;
  } cases[] = {{"all given", {512, 1024, 512, 512}, true},   {"short inverse gamma", {510, 1024, 512, 512}, true},
               {"exposure without pairs", {512, 512, 512, 512}, true}, {"short tone map", {512, 1024, 510, 512}, true},
               {"short gamma", {512, 1024, 512, 510}, true},  {"no source", {512, 1024, 512, 512}, false}};
  const void* data[4] = {c.data(), ae_pairs.data, c.data() + 512, c.data() + 768};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    auto dst = Texture(marker, vxc::kRGBA16Uint);
    std::vector<std::shared_ptr<vxc::MetalBuffer>> buffers;
    for (int b = 0; b < 4; ++b) buffers.push_back(Buffer(data[b], k.bytes[b]));
    const cv::Mat got = ApplyPass(pl, buffers, k.source ? Texture(Image16(), vxc::kRGBA16Uint) : nullptr, dst);
    const bool untouched = cv::norm(got, marker, cv::NORM_INF) == 0;
    EXPECT_EQ(untouched, std::string(k.what) != "all given");
  }
}

class FinalOracle : public ae_test::OracleFolder {
 public:
  FinalOracle() : OracleFolder("ae_metal_final") {}
  using OracleFolder::Read;
  using OracleFolder::Run;
  using OracleFolder::Write;
};

// The final pass after frames processed through the public path only: it
// reads the inverse gamma and gamma of the frame's records (the gamma as
// rebuilt from the tone curve), the tone curve and the exposure curve that
// the last parameter upload sent. A mix strength of 0 makes that exposure
// curve the line 256 i. Within one level of numpy's chain over the same
// curves, nearly all equal, and not black. A second frame whose record
// carries another gamma (exponent 1/1.6) is followed: its upload sends the
// new inverse gamma and gamma with the first frame's tone curve.
TEST_F(CurvePasses, FinalPassAfterAFrameReadsTheFramesCurves) {
  const Oracle& o = Oracle::Get();
  vxc::origin_v3::crvimg_param_t tuning = vxc::origin_v3::crvimg_a3_param;
  std::fill(std::begin(tuning.mix_strength), std::end(tuning.mix_strength), 0.0);
  tuning.gamma_adjust_enable = 1;
  vxc::ae::AeConfig config;
  config.src_w_ = kW;
  config.src_h_ = kH;
  vxc::AutoExposureMetal ae(config);
  ae.param_ = &tuning;
  ae.pixel_format_ = vxc::BGRA32;
  ASSERT_EQ(ae.Init().code_, 0);

  const auto img = o.Read<uint8_t>("img.bin", kH * kW * 3);
  cv::Mat frame(kH, kW, CV_8UC4);
  for (int i = 0; i < kH * kW; ++i) frame.at<cv::Vec4b>(i / kW, i % kW) = cv::Vec4b(img[3 * i], img[3 * i + 1], img[3 * i + 2], 255);
  vxc::CVPixelBufferPack src(kW, kH, corevideo::fmt::k32BGRA, false), out(kW, kH, corevideo::fmt::k32BGRA, false);
  ASSERT_EQ(src.Upload(frame).code_, 0);
  auto record = [](double exponent) {
    std::vector<uint8_t> rec = ae_test::StaticRecord();
    for (int i = 0; i < 256; ++i) {
      const uint16_t v = static_cast<uint16_t>(std::lround(16383 * std::pow(i / 255.0, 1 / exponent)));
      std::memcpy(rec.data() + 4148 + 2 * i, &v, 2);
    }
    return rec;
  };
  auto row16 = [](const cv::Mat& m) {
    cv::Mat t;
    m.reshape(1, 1).convertTo(t, CV_16U);
    EXPECT_EQ(t.total(), 256u);
    return std::vector<uint16_t>(t.begin<uint16_t>(), t.end<uint16_t>());
  };
  std::vector<uint16_t> ae_line(256);
  for (int i = 0; i < 256; ++i) ae_line[i] = static_cast<uint16_t>(256 * i);

  std::vector<uint16_t> sent_tone;
  std::vector<uint16_t> first_want;
  const double exponents[2] = {2.2, 1.6};
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(testing::Message() << "frame " << k);
    vxc::ae::AeParams params;
    params.static_vec_ = record(exponents[k]);
    params.dynamic_vec_ = ae_test::DynamicRecord();
    params.frame_time_ = 33.3 * k;
    params.h_fov_cam_ = 1.0;
    params.aspect_ = 1.0;
    ASSERT_EQ(ae.Process(src.cv_px_buf_, out.cv_px_buf_, params).code_, 0);
    // The first frame is sent with its own tone curve, the second with the
    // first one's.
    if (k == 0) sent_tone = row16(ae.tone_curve_);
    const std::vector<uint16_t> inv = row16(ae.inv_gamma_curve_), gamma = row16(ae.out_gamma_curve_);
    // The records' gamma as they were written: the linear value of level
    // 128 is 65535 (128/255)^exponent.
    EXPECT_NEAR(inv[128], 65535 * std::pow(128 / 255.0, exponents[k]), 0.01 * 65535);

    const std::vector<uint16_t>* parts[] = {&inv, &ae_line, &sent_tone, &gamma};
    std::vector<uint16_t> curves;
    for (const std::vector<uint16_t>* c : parts) {
      curves.insert(curves.end(), c->begin(), c->end());
    }
    FinalOracle oracle;
    const int32_t size[2] = {kW, kH};
    oracle.Write("size.bin", size, sizeof(size));
    oracle.Write("img.bin", img.data(), img.size());
    oracle.Write("curves.bin", curves.data(), curves.size() * 2);
    oracle.Run("ae_metal_final_oracle.py");
    const auto want = oracle.Read<uint16_t>("final.bin", kH * kW * 3);

    auto src16 = Texture(Image16(), vxc::kRGBA16Uint);
    auto dst = Texture(cv::Mat(kH, kW, CV_16UC4, cv::Scalar(7, 7, 7, 7)), vxc::kRGBA16Uint);
    ASSERT_EQ(ae.ApplyCurvesFinal(src16, dst).code_, 0);
    cv::Mat got(kH, kW, CV_16UC4);
    ASSERT_EQ(dst->Download(got).code_, 0);
    const auto b = Bgr(got);
    cv::Mat bgr(1, int(b.size()), CV_16U);
    std::memcpy(bgr.data, b.data(), b.size() * 2);
    const auto [worst, off] = Compare(bgr, want);
    EXPECT_LE(worst, 1);
    EXPECT_LE(off, 3);
    // Not a black frame: numpy's frame keeps most of the source's level,
    // and white stays white.
    const double want_mean = std::accumulate(want.begin(), want.end(), 0.0) / want.size();
    EXPECT_GT(want_mean, 0.5 * std::accumulate(img.begin(), img.end(), 0.0) / img.size());
    EXPECT_EQ(got.at<cv::Vec4w>(0, 7), cv::Vec4w(255, 255, 255, 255));
    if (k == 0) {
      first_want = want;
    } else {
      // The second gamma changes the frame where the tone gain is far from
      // 1 (gamma and inverse gamma cancel elsewhere).
      int changed = 0;
      for (size_t i = 0; i < want.size(); ++i) changed += std::abs(int(want[i]) - int(first_want[i])) > 2;
      EXPECT_GT(changed, int(want.size()) / 10);
    }
  }
}

// The 16-bit plane pass, with the inverse gamma curve and on a plane that is
// linear already; 0, 1, 65534 and 65535 among the inputs.
TEST_F(CurvePasses, SixteenBitPlaneFollowsNumpy) {
  const Oracle& o = Oracle::Get();
  const auto c = o.Read<uint16_t>("curves.bin", 5 * 256);
  std::vector<float> f[3];
  for (int k = 0; k < 3; ++k) {
    const int row = k == 0 ? 0 : k == 1 ? 1 : 3;
    for (int i = 0; i < 256; ++i) f[k].push_back(c[256 * row + i] / 257.0f);
  }
  auto inv = Buffer(f[0].data(), 1024), ae = Buffer(f[1].data(), 1024), gma = Buffer(f[2].data(), 1024);
  const auto plane = o.Read<uint16_t>("plane.bin", kH * kW);
  cv::Mat p(kH, kW, CV_16U, const_cast<uint16_t*>(plane.data()));
  auto src = Texture(p, vxc::kR16Uint);
  auto ae_tex = ctx_->NewTexture(kW, kH, vxc::kR16Uint, 3, -1);
  auto gma_tex = ctx_->NewTexture(kW, kH, vxc::kR16Uint, 3, -1);
  auto igma_pl = ctx_->NewPipelineState("isp_auto_exposure_kernel_srcs", vxc::kAeKernelSource, "Apply_igma_ae_gma_U16_U16f");
  auto lin_pl = ctx_->NewPipelineState("isp_auto_exposure_kernel_srcs", vxc::kAeKernelSource, "Apply_ae_gma_U16_U16f");
  ASSERT_TRUE(igma_pl && lin_pl);

  // Given a command buffer that holds work, the pass starts a new one.
  auto held = ctx_->NewCommandBuffer();
  std::shared_ptr<vxc::MetalCommandBuffer> cmd = held;
  ASSERT_EQ(ae_->ConfigApplyAeCmdbuf(cmd, igma_pl, inv, ae, gma, src, ae_tex, gma_tex).code_, 0);
  ASSERT_TRUE(cmd);
  EXPECT_NE(cmd, held);
  Run(cmd);
  cv::Mat got_ae(kH, kW, CV_16U), got_gma(kH, kW, CV_16U);
  ASSERT_EQ(ae_tex->Download(got_ae).code_, 0);
  ASSERT_EQ(gma_tex->Download(got_gma).code_, 0);
  EXPECT_LE(Compare(got_ae, o.Read<uint16_t>("plane_ae.bin", kH * kW)).first, 1);
  EXPECT_LE(Compare(got_gma, o.Read<uint16_t>("plane_gma.bin", kH * kW)).first, 1);
  EXPECT_EQ(got_gma.at<uint16_t>(0, 0), 0);
  EXPECT_EQ(got_gma.at<uint16_t>(0, 7), 65535);

  ASSERT_EQ(ae_->ConfigApplyAeCmdbuf(cmd, lin_pl, inv, ae, gma, src, ae_tex, gma_tex).code_, 0);
  Run(cmd);
  ASSERT_EQ(gma_tex->Download(got_gma).code_, 0);
  EXPECT_LE(Compare(got_gma, o.Read<uint16_t>("plane_gma_linear.bin", kH * kW)).first, 1);
}

// The tone pass reads a source texel at the 8-bit code below it: a source of
// 16-bit texels a little more than half way between two codes comes out as
// the frame of the lower codes.
TEST_F(CurvePasses, ToneFrameTexelBetweenTwoCodesIsReadAtTheLowerOne) {
  const Oracle& o = Oracle::Get();
  const auto c = o.Read<uint16_t>("curves.bin", 5 * 256);
  ASSERT_EQ(ae_->UploadStaticCurves(CurveRow16(c, 0), CurveRow16(c, 768), CurveRow16(c, 1024)).code_, 0);
  auto ae = Buffer(c.data() + 256, 512), tone = Buffer(c.data() + 512, 512);
  const auto fc = o.Read<uint16_t>("face_curves.bin", 4 * 256);
  auto face_ae = Buffer(fc.data(), 1024), face_tone = Buffer(fc.data() + 512, 1024);
  ASSERT_EQ(ae_->UploadFaceAeInfo(vxc::FaceAeInfo{}).code_, 0);
  auto pl = ctx_->NewPipelineState("isp_auto_exposure_kernel_srcs", vxc::kAeKernelSource, "ApplyAeTonemapMixFacesLutU8_U16f");
  ASSERT_TRUE(pl);
  const int n = 16;
  cv::Mat codes(n, n, CV_8UC4), between(n, n, CV_16UC4);
  for (int i = 0; i < n * n; ++i) {
    const int k[3] = {i % 255, (i + 85) % 255, (i + 170) % 255};
    codes.at<cv::Vec4b>(i / n, i % n) = cv::Vec4b(k[0], k[1], k[2], 255);
    // 0.6 of the way to the next code.
    between.at<cv::Vec4w>(i / n, i % n) = cv::Vec4w(k[0] * 257 + 154, k[1] * 257 + 154, k[2] * 257 + 154, 65535);
  }
  const auto run = [&](const cv::Mat& image, vxc::MetalPixelFormat format) {
    auto src = Texture(image, format);
    auto dst = ctx_->NewTexture(n, n, vxc::kRGBA16Uint, 3, -1);
    std::shared_ptr<vxc::MetalCommandBuffer> cmd;
    EXPECT_EQ(ae_->ConfigApplyAeTonemapCmdbuf(cmd, pl, ae, tone, face_ae, face_tone, src, dst).code_, 0);
    cv::Mat got(n, n, CV_16UC4);
    if (cmd) {
      Run(cmd);
      EXPECT_EQ(dst->Download(got).code_, 0);
    }
    return got;
  };
  const cv::Mat lower = run(codes, vxc::kRGBA8Unorm), mid = run(between, vxc::kRGBA16Unorm);
  EXPECT_EQ(cv::norm(lower, mid, cv::NORM_INF), 0);
  // The codes above give another frame: the test can tell them apart.
  EXPECT_GT(cv::norm(lower, run(codes + cv::Scalar(1, 1, 1, 0), vxc::kRGBA8Unorm), cv::NORM_INF), 0);
}

// The tone pass of an 8-bit frame with white balance and two overlapping
// faces, each with its own curves, blended through a half-precision weight
// map sampled bilinearly (scipy's map_coordinates); with no face counted,
// the global curves alone.
TEST_F(CurvePasses, FacesBlendThroughTheWeightMapLikeScipy) {
  const Oracle& o = Oracle::Get();
  const auto c = o.Read<uint16_t>("curves.bin", 5 * 256);
  ASSERT_EQ(ae_->UploadStaticCurves(CurveRow16(c, 0), CurveRow16(c, 768), CurveRow16(c, 1024)).code_, 0);
  const auto awb = o.Read<float>("awb.bin", 2);
  float wb[2] = {awb[0], awb[1]};
  ASSERT_EQ(ae_->UploadCustomParams(wb, vxc::CUSTOM_AWB_RG, 2).code_, 0);
  auto ae = Buffer(c.data() + 256, 512), tone = Buffer(c.data() + 512, 512);
  const auto fc = o.Read<uint16_t>("face_curves.bin", 4 * 256);
  auto face_ae = Buffer(fc.data(), 1024), face_tone = Buffer(fc.data() + 512, 1024);
  const auto wmap = o.Read<uint16_t>("wmap.bin", 25 * 50);
  cv::Mat w(25, 50, CV_16F, const_cast<uint16_t*>(wmap.data()));
  auto wtex = Texture(w, vxc::kR16Float);
  const auto rects = o.Read<int32_t>("rects.bin", 8);
  const auto wroi = o.Read<float>("wroi.bin", 8);

  const auto img = o.Read<uint8_t>("img.bin", kH * kW * 3);
  cv::Mat bgra(kH, kW, CV_8UC4);
  for (int i = 0; i < kH * kW; ++i) bgra.at<cv::Vec4b>(i / kW, i % kW) = cv::Vec4b(img[3 * i], img[3 * i + 1], img[3 * i + 2], 255);
  auto src = Texture(bgra, vxc::kRGBA8Unorm);
  auto dst = ctx_->NewTexture(kW, kH, vxc::kRGBA16Uint, 3, -1);
  auto pl = ctx_->NewPipelineState("isp_auto_exposure_kernel_srcs", vxc::kAeKernelSource, "ApplyAeTonemapMixFacesLutU8_U16f");
  ASSERT_TRUE(pl);

  vxc::FaceAeInfo info{};
  for (int n = 0; n < 2; ++n) {
    std::memcpy(info.face_ae[n].face_roi, &rects[4 * n], 16);
    std::memcpy(info.face_ae[n].weight_roi, &wroi[4 * n], 16);
  }
  const auto check = [&](const char* what, const char* want_file) {
    cv::Mat got(kH, kW, CV_16UC4);
    ASSERT_EQ(dst->Download(got).code_, 0);
    const auto want = o.Read<uint16_t>(want_file, kH * kW * 3);
    const auto b = Bgr(got);
    cv::Mat m(1, int(b.size()), CV_16U, const_cast<uint16_t*>(b.data()));
    const auto [worst, off] = Compare(m, want);
    EXPECT_LE(worst, 1) << what;
    EXPECT_LE(off, int(want.size()) / 50) << what;
  };

  // Through the back end's own blocks, no face counted (the rectangles are
  // there but not read).
  ASSERT_EQ(ae_->UploadFaceAeInfo(info).code_, 0);
  std::shared_ptr<vxc::MetalCommandBuffer> cmd;
  ASSERT_EQ(ae_->ConfigApplyAeTonemapCmdbuf(cmd, pl, ae, tone, face_ae, face_tone, src, dst).code_, 0);
  ASSERT_TRUE(cmd);
  // A given command buffer is encoded into.
  const auto given = cmd;
  ASSERT_EQ(ae_->ConfigApplyAeTonemapCmdbuf(cmd, pl, ae, tone, face_ae, face_tone, src, dst).code_, 0);
  EXPECT_EQ(cmd, given);
  Run(cmd);
  check("no face", "noface.bin");

  // Two faces over the weight map of the oracle, bound as the tone pass
  // binds its arguments; the static block carries the gamma pairs.
  info.roi_cnt[0] = 2;
  auto info_buf = Buffer(&info, sizeof(info));
  cv::Mat pairs;
  vxc::convertLUTToLutPair(CurveRow16(c, 768), pairs);
  ASSERT_EQ(pairs.cols, 512);
  EXPECT_EQ(pairs.at<uint16_t>(0, 510), c[768 + 255]);
  EXPECT_EQ(pairs.at<uint16_t>(0, 511), c[768 + 255]);
  std::vector<uint16_t> block(vxc::kAeStaticCurveElements, 0);
  std::memcpy(&block[vxc::IGAMMA_IDX], c.data(), 512);
  std::memcpy(&block[vxc::GAMMA_IDX], pairs.data, 1024);
  std::memcpy(&block[vxc::ICE_IDX], c.data() + 1024, 512);
  auto statics = Buffer(block.data(), block.size() * 2);
  float custom[vxc::kAeCustomParams] = {};
  custom[vxc::CUSTOM_AWB_RG] = awb[0];
  custom[vxc::CUSTOM_AWB_BG] = awb[1];
  auto custom_buf = Buffer(custom, sizeof(custom));
  cmd = ctx_->NewCommandBuffer();
  vxc::MetalComputeCommandEncoder enc;
  ASSERT_EQ(enc.Create(cmd).code_, 0);
  ASSERT_EQ(enc.SetComputePipelineSate(pl).code_, 0);
  const std::shared_ptr<vxc::MetalBuffer> bufs[] = {statics, ae, tone, face_ae, face_tone, custom_buf, info_buf};
  for (int k = 0; k < 7; ++k) ASSERT_EQ(enc.SetBuffer(bufs[k], k, 0, false).code_, 0);
  ASSERT_EQ(enc.SetTexture(src, 0, false).code_, 0);
  ASSERT_EQ(enc.SetTexture(wtex, 1, false).code_, 0);
  ASSERT_EQ(enc.SetTexture(dst, 2, true).code_, 0);
  ASSERT_EQ(enc.Dispatch(kW, kH).code_, 0);
  ASSERT_EQ(enc.EndEncoding().code_, 0);
  Run(cmd);
  check("two faces", "faces.bin");
}

// The statistics image on the device: its gray pairs and the group sums of
// source and raw gray equal OpenCV's gray of the same pixels; the means and
// light-value index follow; the luma-target image takes the gain curve the
// frame's mean and luma ratio select (below the first curve, between two,
// above the last); in the same encoder, the white-balance means of the
// texture follow scipy's bilinear lattice through the inverse gamma; then
// fixed curves over the gray image, with the sums of the result, within one
// of numpy's interpolation.
TEST_F(CurvePasses, LumaTargetFromTheStatisticsImage) {
  const Oracle& o = Oracle::Get();
  // The device's usual width (two groups) and the narrowest Init accepts:
  // eight groups of 256, whose totals are collected before the reduction
  // and whose threads build the selected gain curve one entry each.
  for (const uint32_t limit : {1024u, 256u}) {
    SCOPED_TRACE(testing::Message() << "threads per group " << limit);
    mtl::SetMaxThreadsPerThreadgroup("ApplyLutStatisticImagef", limit);
    vxc::ae::AeConfig config;
    config.src_w_ = kW;
    config.src_h_ = kH;
    vxc::AutoExposureMetal m(config);
    const vxc::aError init = m.Init();
    mtl::hooks().Reset();
    ASSERT_EQ(init.code_, 0);
    ASSERT_EQ(vxc::AeMetalTestPeer::Widths(m)[0], int32_t(limit));
    const auto c = o.Read<uint16_t>("curves.bin", 5 * 256);
    ASSERT_EQ(m.UploadStaticCurves(CurveRow16(c, 0), CurveRow16(c, 768), CurveRow16(c, 1024)).code_, 0);
    const auto gcurves = o.Read<uint16_t>("gains.bin", 8 * 256);
    std::vector<vxc::crvimg_ae_gains> gains(8);
    const float index[8] = {0.5f, 0.7f, 0.85f, 1.0f, 1.2f, 1.5f, 2.0f, 3.0f};
    for (int k = 0; k < 8; ++k) {
      gains[k].index = index[k];
      std::memcpy(gains[k].curve, &gcurves[256 * k], 512);
    }
    ASSERT_EQ(m.UploadAeGains(gains.data()).code_, 0);

    const auto stat = o.Read<uint8_t>("stat.bin", 64 * 64 * 3);
    cv::Mat bgra(64, 64, CV_8UC4);
    for (int i = 0; i < 64 * 64; ++i) bgra.at<cv::Vec4b>(i / 64, i % 64) = cv::Vec4b(stat[3 * i], stat[3 * i + 1], stat[3 * i + 2], 255);
    auto tex = Texture(bgra, vxc::kRGBA8Unorm);
    const auto g8 = o.Read<uint32_t>("stat_g8.bin", 4096);
    const auto g16 = o.Read<uint16_t>("stat_g16.bin", 4096);
    const auto r16 = o.Read<uint32_t>("stat_r16.bin", 4096);
    const auto means = o.Read<double>("stat_means.bin", 3);
    const auto lt = o.Read<uint16_t>("luma_target.bin", 3 * 4096);
    const auto awb_want = o.Read<uint8_t>("awb_means.bin", 32 * 24 * 3);
    const float ratios[3] = {0.1f, 1.3f, 10.0f};
    for (int r = 0; r < 3; ++r) {
      const float slots[2] = {500.0f, ratios[r]};
      ASSERT_EQ(m.UploadCustomParams(slots, vxc::CUSTOM_EV_FACTOR, 2).code_, 0);
      std::shared_ptr<vxc::MetalCommandBuffer> cmd;
      ASSERT_EQ(m.ConfigApplyCurveStatisticCmdbuf(cmd, tex).code_, 0);
      Run(cmd);
      std::vector<uint16_t> gray(4096), target(4096);
      std::vector<uint32_t> sums;
      float custom[vxc::kAeCustomParams];
      ASSERT_EQ(m.ReadStatistics(gray.data(), &sums, target.data(), custom).code_, 0);
      EXPECT_EQ(gray, g16);
      const size_t groups = sums.size() / 2, per = 4096 / groups;
      ASSERT_GE(groups, 1u);
      for (size_t k = 0; k < groups; ++k) {
        uint32_t a = 0, b = 0;
        for (size_t i = k * per; i < (k + 1) * per; ++i) a += g8[i], b += r16[i];
        EXPECT_EQ(sums[k], a) << "group " << k;
        EXPECT_EQ(sums[groups + k], b) << "group " << k;
      }
      EXPECT_EQ(custom[vxc::CUSTOM_SRC_MEAN], float(means[0]));
      EXPECT_FLOAT_EQ(custom[vxc::CUSTOM_RAW_MEAN], float(means[1]));
      EXPECT_NEAR(custom[vxc::CUSTOM_LV_INDEX], means[2], 1e-3);
      EXPECT_EQ(target, std::vector<uint16_t>(lt.begin() + 4096 * r, lt.begin() + 4096 * (r + 1))) << "ratio " << ratios[r];
      // The white-balance means of the same texture, in the same encoder.
      std::vector<uint8_t> awb(32 * 24 * 4);
      ASSERT_EQ(m.ReadCurveStatistics(awb.data(), nullptr, nullptr).code_, 0);
      int worst = 0;
      for (int i = 0; i < 32 * 24; ++i) {
        for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(int(awb[4 * i + k]) - int(awb_want[3 * i + k])));
        EXPECT_EQ(awb[4 * i + 3], 255) << "cell " << i;
      }
      // A sample on a rounding edge may move a cell's mean by one level.
      EXPECT_LE(worst, 1);
    }

    auto ae = Buffer(c.data() + 256, 512), gma = Buffer(c.data() + 768, 512);
    std::shared_ptr<vxc::MetalCommandBuffer> cmd;
    ASSERT_EQ(m.ConfigLeProcAeMeanCmdbuf(cmd, ae, gma).code_, 0);
    Run(cmd);
    std::vector<uint16_t> gray(4096);
    std::vector<uint32_t> sums;
    ASSERT_EQ(m.ReadStatistics(gray.data(), &sums, nullptr, nullptr).code_, 0);
    const auto want = o.Read<uint16_t>("leproc.bin", 4096);
    cv::Mat got(1, 4096, CV_16U, gray.data());
    EXPECT_LE(Compare(got, want).first, 1);
    const size_t groups = sums.size() / 2, per = 4096 / groups;
    for (size_t k = 0; k < groups; ++k) {
      uint32_t a = 0;
      for (size_t i = k * per; i < (k + 1) * per; ++i) a += gray[i];
      EXPECT_EQ(sums[k], a) << "group " << k;
    }
  }
}

// The global exposure controller's step over a table of cases: below, inside
// and above the light-value table, limited to the ratio's maximum and
// minimum outside the target's band, unlimited inside it, an EV of zero,
// and the luma-range ratio converging; against OpenCV's resize of the
// weights and numpy.
TEST_F(CurvePasses, LumaTargetControllerStep) {
  const Oracle& o = Oracle::Get();
  auto& p = vxc::origin_v3::crvimg_a3_param;
  struct Saved {
    vxc::origin_v3::crvimg_param_t& p;
    vxc::origin_v3::crvimg_luma_s luma;
    vxc::origin_v3::crvimg_lumarange_s range;
    vxc::origin_v3::crvimg_conver_rate_info_s conv;
    vxc::origin_v3::crvimg_lumaratio_thr_s thr;
    ~Saved() { p.luma = luma, p.lumarange = range, p.conver_rate_info = conv, p.lumaratio_thr = thr; }
  } saved{p, p.luma, p.lumarange, p.conver_rate_info, p.lumaratio_thr};
  const auto w = o.Read<uint8_t>("ctl_weights.bin", 64 * 64);
  std::memcpy(&p.luma.weight[0][0], w.data(), w.size());
  const auto lut = o.Read<uint16_t>("ctl_lut.bin", 9);
  p.luma.lumatg_lut.clear();
  for (int k = 0; k < 3; ++k) p.luma.lumatg_lut.push_back({lut[3 * k], lut[3 * k + 1], lut[3 * k + 2]});
  p.conver_rate_info.gain_conver_step = 0.5f;
  p.conver_rate_info.conver_step = 0.25f;
  p.lumaratio_thr.luma_ratio_max[0] = 4.0f;
  p.lumaratio_thr.luma_ratio_min[0] = 0.25f;
  p.lumarange.luma_range_conver_rate = 0.3;
  const auto images = o.Read<uint16_t>("ctl_images.bin", 2 * 36 * 48);
  const auto cases = o.Read<double>("ctl_cases.bin", 6 * 7);
  const auto want = o.Read<double>("ctl_want.bin", 6 * 4);
  for (int k = 0; k < 6; ++k) {
    const double* c = &cases[7 * k];
    p.lumarange.enable = static_cast<uint8_t>(c[5]);
    p.lumarange.bias_enable = static_cast<uint8_t>(c[6]);
    vxc::ae::AeConfig config;
    config.src_w_ = kW;
    config.src_h_ = kH;
    vxc::AutoExposureMetal ae(config);
    cv::Mat img(36, 48, CV_16U, const_cast<uint16_t*>(&images[36 * 48 * static_cast<int>(c[0])]));
    double ratio = c[3], range = c[4];
    ASSERT_EQ(ae.CalcuLumaTargetV3Metal(img, c[2], 0, ratio, range, c[1]).code_, 0) << "case " << k;
    EXPECT_NEAR(ratio, want[4 * k], 1e-6) << "case " << k;
    EXPECT_NEAR(range, want[4 * k + 1], 1e-9) << "case " << k;
    EXPECT_NEAR(ae.luma_ratio_tg(), want[4 * k + 2], 1e-6) << "case " << k;
    EXPECT_NEAR(ae.luma_ratio_cur(), want[4 * k + 3], 1e-6) << "case " << k;
  }
  // Only a 16-bit one-channel image is measured; the ratio is left alone.
  vxc::ae::AeConfig config;
  vxc::AutoExposureMetal ae(config);
  double ratio = 2.0, range = 1.0;
  EXPECT_EQ(ae.CalcuLumaTargetV3Metal(cv::Mat(8, 8, CV_8U, cv::Scalar(9)), 8.0, 0, ratio, range, 1500).code_, -10);
  EXPECT_EQ(ratio, 2.0);
}

// The face exposure kernels, bound as the face passes bind them: the
// statistics image in place through the gain curve that the parameter
// block's mean and ratio select, with its group sums; three packed face
// images linearised, exposed and through gamma; one face's exposure values
// mixed through the two curves its own gamma mean picks.
TEST_F(CurvePasses, FaceExposureKernelsFollowNumpy) {
  const Oracle& o = Oracle::Get();
  const auto c = o.Read<uint16_t>("curves.bin", 5 * 256);
  cv::Mat pairs;
  vxc::convertLUTToLutPair(CurveRow16(c, 768), pairs);
  std::vector<uint16_t> block(vxc::kAeStaticCurveElements, 0);
  std::memcpy(&block[vxc::IGAMMA_IDX], c.data(), 512);
  std::memcpy(&block[vxc::GAMMA_IDX], pairs.data, 1024);
  std::memcpy(&block[vxc::ICE_IDX], c.data() + 1024, 512);
  auto statics = Buffer(block.data(), block.size() * 2);
  const auto gcurves = o.Read<uint16_t>("gains.bin", 8 * 256);
  std::vector<vxc::crvimg_ae_gains> g(8);
  for (int k = 0; k < 8; ++k) std::memcpy(g[k].curve, &gcurves[256 * k], 512), g[k].index = float(k);
  auto gains = Buffer(g.data(), g.size() * sizeof(g[0]));
  float custom[vxc::kAeCustomParams] = {};
  custom[vxc::CUSTOM_SRC_MEAN] = 30000.0f;
  custom[vxc::CUSTOM_LUMA_RATIO] = 1.3f;
  auto custom_buf = Buffer(custom, sizeof(custom));
  const auto run = [&](const char* kernel, const std::vector<std::pair<int, std::shared_ptr<vxc::MetalBuffer>>>& bufs,
                       uint32_t group, uint32_t grid) {
    auto pl = ctx_->NewPipelineState("isp_auto_exposure_kernel_srcs", vxc::kAeKernelSource, kernel);
    ASSERT_TRUE(pl) << kernel;
    auto cmd = ctx_->NewCommandBuffer();
    vxc::MetalComputeCommandEncoder enc;
    ASSERT_EQ(enc.Create(cmd).code_, 0);
    ASSERT_EQ(enc.SetComputePipelineSate(pl).code_, 0);
    for (const auto& [i, b] : bufs) ASSERT_EQ(enc.SetBuffer(b, i, 0, false).code_, 0);
    ASSERT_EQ(enc.SetThreadgroupMemoryLength(16384, 0).code_, 0);
    ASSERT_EQ(enc.DispatchByGroup(group, 1, grid, 1).code_, 0);
    ASSERT_EQ(enc.EndEncoding().code_, 0);
    Run(cmd);
  };

  // The statistics image, 64 x 64, in groups of 256.
  const auto g16 = o.Read<uint16_t>("stat_g16.bin", 4096);
  auto image = Buffer(g16.data(), 8192), sums = Buffer(nullptr, 64);
  const uint32_t dsize[2] = {64, 64};
  auto size = Buffer(dsize, 8);
  run("LeProcGpuAeMean", {{1, statics}, {2, image}, {3, sums}, {4, size}, {5, gains}, {6, custom_buf}}, 256, 2048);
  std::vector<uint16_t> got(4096);
  image->Download(got.data(), 8192, 0);
  EXPECT_EQ(got, o.Read<uint16_t>("gpu_mean.bin", 4096));
  std::vector<uint32_t> s(8);
  sums->Download(s.data(), 32, 0);
  for (int k = 0; k < 8; ++k) {
    uint32_t want = 0;
    for (int i = 512 * k; i < 512 * (k + 1); ++i) want += got[i];
    EXPECT_EQ(s[k], want) << "group " << k;
  }

  // Three packed face images; a grid wider than the images writes nothing
  // past them.
  const auto faces = o.Read<uint16_t>("faces3.bin", 768);
  auto face_buf = Buffer(faces.data(), 1536);
  std::vector<uint16_t> fill(1024, 0x5A5A);
  auto ae_buf = Buffer(fill.data(), 2048), gma_buf = Buffer(fill.data(), 2048);
  const uint32_t fsize[2] = {256, 3};
  auto fsize_buf = Buffer(fsize, 8);
  run("Apply_facebuf_igma_ae_gma_U16",
      {{0, statics}, {1, gains}, {2, custom_buf}, {3, face_buf}, {4, ae_buf}, {5, gma_buf}, {6, fsize_buf}}, 256, 512);
  std::vector<uint16_t> ae(1024), gma(1024);
  ae_buf->Download(ae.data(), 2048, 0);
  gma_buf->Download(gma.data(), 2048, 0);
  EXPECT_EQ(std::vector<uint16_t>(ae.begin(), ae.begin() + 768), o.Read<uint16_t>("faces3_ae.bin", 768));
  EXPECT_EQ(std::vector<uint16_t>(gma.begin(), gma.begin() + 768), o.Read<uint16_t>("faces3_gma.bin", 768));
  EXPECT_EQ(std::vector<uint16_t>(ae.begin() + 768, ae.end()), std::vector<uint16_t>(256, 0x5A5A));

  // The first face through its own mean's pair of curves; the second
  // face's image, right after it, keeps the values the pass before gave.
  auto mean = Buffer(nullptr, 4);
  run("Apply_facebuf_gpu_ae_gma_U8", {{1, statics}, {2, ae_buf}, {3, gma_buf}, {4, gains}, {5, mean}}, 128, 128);
  gma_buf->Download(gma.data(), 2048, 0);
  EXPECT_EQ(std::vector<uint16_t>(gma.begin(), gma.begin() + 256), o.Read<uint16_t>("face_mix.bin", 256));
  const auto gma3 = o.Read<uint16_t>("faces3_gma.bin", 768);
  EXPECT_EQ(std::vector<uint16_t>(gma.begin() + 256, gma.begin() + 768), std::vector<uint16_t>(gma3.begin() + 256, gma3.end()));
  float m = 0;
  mean->Download(&m, 4, 0);
  EXPECT_EQ(m, o.Read<float>("face_mix_mean.bin", 1)[0]);

  // The luma-target pass over a source image shorter than its destination:
  // the pairs the source holds are written, those past its end are not.
  auto short_src = Buffer(g16.data(), 2048), group_sums = Buffer(nullptr, 64);
  std::vector<uint16_t> mark(4096, 0x5A5A);
  auto target = Buffer(mark.data(), 8192);
  run("LumaTargetAeGamma",
      {{0, statics}, {1, short_src}, {2, group_sums}, {3, target}, {4, size}, {5, gains}, {6, custom_buf}}, 256, 2048);
  std::vector<uint16_t> lt(4096);
  target->Download(lt.data(), 8192, 0);
  EXPECT_NE(std::vector<uint16_t>(lt.begin(), lt.begin() + 1024), std::vector<uint16_t>(1024, 0x5A5A));
  EXPECT_EQ(std::vector<uint16_t>(lt.begin() + 1024, lt.end()), std::vector<uint16_t>(3072, 0x5A5A));
}

// A frame of uniform gray with one face: after the frame, the face pass
// gives the face track the gamma mean numpy finds for that gray through the
// same curves, and the ratio that the face luma model's target and
// measurement of the exposed face image make; without faces nothing is set.
TEST_F(CurvePasses, FaceRatioOfAUniformFace) {
  const Oracle& o = Oracle::Get();
  const int w = 320, h = 180;
  vxc::ae::AeConfig config;
  config.src_w_ = w;
  config.src_h_ = h;
  vxc::AutoExposureMetal ae(config);
  ASSERT_EQ(ae.Init().code_, 0);
  ae.pixel_format_ = vxc::BGRA32;
  vxc::CVPixelBufferPack src(w, h, corevideo::fmt::k32BGRA, false), dst(w, h, corevideo::fmt::k32BGRA, false);
  ASSERT_EQ(src.Upload(cv::Mat(h, w, CV_8UC4, cv::Scalar(60, 60, 60, 255))).code_, 0);
  std::shared_ptr<vxc::MetalCommandBuffer> cmd;
  ASSERT_EQ(ae.ApplyFaceAeMetal(cmd, {}, false, 0, 0, 2048).code_, 0);
  EXPECT_TRUE(cmd);
  EXPECT_TRUE(ae.face_luma_ratios().empty());

  vxc::ae::AeParams params;
  params.static_vec_ = ae_test::StaticRecord();
  params.dynamic_vec_ = ae_test::DynamicRecord();
  vxc::ae::FaceParam f;
  f.box_[0] = 100, f.box_[1] = 50, f.box_[2] = 64, f.box_[3] = 64;
  f.score_ = 0.9f;
  params.faces_ = {f};
  ASSERT_EQ(ae.Process(src.cv_px_buf_, dst.cv_px_buf_, params).code_, 0);

  const auto c = o.Read<uint16_t>("curves.bin", 5 * 256);
  ASSERT_EQ(ae.UploadStaticCurves(CurveRow16(c, 0), CurveRow16(c, 768), CurveRow16(c, 1024)).code_, 0);
  const auto gcurves = o.Read<uint16_t>("gains.bin", 8 * 256);
  std::vector<vxc::crvimg_ae_gains> g(8);
  for (int k = 0; k < 8; ++k) std::memcpy(g[k].curve, &gcurves[256 * k], 512), g[k].index = float(k);
  ASSERT_EQ(ae.UploadAeGains(g.data()).code_, 0);
  const float slots[2] = {1.3f, 30000.0f};  // luma ratio, source mean
  ASSERT_EQ(ae.UploadCustomParams(slots, vxc::CUSTOM_LUMA_RATIO, 2).code_, 0);
  cmd.reset();
  ASSERT_EQ(ae.ApplyFaceAeMetal(cmd, {}, false, 0, 0, 2048).code_, 0);
  ASSERT_EQ(ae.face_luma_ratios().size(), 1u);
  const auto want = o.Read<float>("face_uniform.bin", 2);
  ASSERT_EQ(ae.face_gamma_means().size(), 1u);
  EXPECT_EQ(ae.face_gamma_means().begin()->second, want[0]);
  auto& param = vxc::origin_v3::crvimg_a3_param;
  vxc::origin_v3::FaceLuma model;
  const double target = model.Target_Calc(&param, 2048);
  const double face_y = model.Statis_Calc(&param, cv::Mat(16, 16, CV_8U, cv::Scalar(want[1])));
  ASSERT_GT(face_y, 0);
  EXPECT_NEAR(ae.face_luma_ratios().begin()->second, 1 + param.faceluma.gain_conver_step * (target / face_y - 1), 1e-9);
}

// The face pass first exposes the statistics image in place through the
// gain curve its parameter block selects, with new group sums: after a
// statistics pass over the oracle's image, the image is numpy's chain of
// that curve and gamma, and each group's sum the sum of its new values.
TEST_F(CurvePasses, TheFacePassExposesTheStatisticsImageWithItsSums) {
  const Oracle& o = Oracle::Get();
  const auto c = o.Read<uint16_t>("curves.bin", 5 * 256);
  ASSERT_EQ(ae_->UploadStaticCurves(CurveRow16(c, 0), CurveRow16(c, 768), CurveRow16(c, 1024)).code_, 0);
  const auto gcurves = o.Read<uint16_t>("gains.bin", 8 * 256);
  std::vector<vxc::crvimg_ae_gains> g(8);
  for (int k = 0; k < 8; ++k) std::memcpy(g[k].curve, &gcurves[256 * k], 512), g[k].index = float(k);
  ASSERT_EQ(ae_->UploadAeGains(g.data()).code_, 0);
  const auto stat = o.Read<uint8_t>("stat.bin", 64 * 64 * 3);
  cv::Mat bgra(64, 64, CV_8UC4);
  for (int i = 0; i < 64 * 64; ++i) bgra.at<cv::Vec4b>(i / 64, i % 64) = cv::Vec4b(stat[3 * i], stat[3 * i + 1], stat[3 * i + 2], 255);
  auto tex = Texture(bgra, vxc::kRGBA8Unorm);
  std::shared_ptr<vxc::MetalCommandBuffer> cmd;
  ASSERT_EQ(ae_->ConfigApplyCurveStatisticCmdbuf(cmd, tex).code_, 0);
  Run(cmd);
  std::vector<uint16_t> gray(4096);
  ASSERT_EQ(ae_->ReadStatistics(gray.data(), nullptr, nullptr, nullptr).code_, 0);
  ASSERT_EQ(gray, o.Read<uint16_t>("stat_g16.bin", 4096));
  const float slots[2] = {1.3f, 30000.0f};  // luma ratio, source mean
  ASSERT_EQ(ae_->UploadCustomParams(slots, vxc::CUSTOM_LUMA_RATIO, 2).code_, 0);
  cmd.reset();
  ASSERT_EQ(ae_->ApplyFaceAeMetal(cmd, {}, false, 0, 0, 2048).code_, 0);
  std::vector<uint32_t> sums;
  ASSERT_EQ(ae_->ReadStatistics(gray.data(), &sums, nullptr, nullptr).code_, 0);
  const auto want = o.Read<uint16_t>("gpu_mean.bin", 4096);
  EXPECT_EQ(gray, want);
  const size_t groups = sums.size() / 2, per = 4096 / groups;
  ASSERT_GE(groups, 1u);
  for (size_t k = 0; k < groups; ++k) {
    uint32_t total = 0;
    for (size_t i = k * per; i < (k + 1) * per; ++i) total += want[i];
    EXPECT_EQ(sums[k], total) << "group " << k;
  }
}

// After a frame with two faces, one in each half of a frame grey 60 on the
// left and 160 on the right, the curve statistics cut each face's linear
// image into its own slot, in track order: the frame's grey through the
// inverse of the record's gamma curve (exponent 1/2.2), 65535 (v/255)^2.2,
// within 1.5%; the two face and tone images are written and the slots
// after them are not.
TEST_F(CurvePasses, CurveStatisticsCutEachFaceIntoItsSlot) {
  const int w = 320, h = 180;
  vxc::ae::AeConfig config;
  config.src_w_ = w;
  config.src_h_ = h;
  vxc::AutoExposureMetal ae(config);
  ASSERT_EQ(ae.Init().code_, 0);
  ae.pixel_format_ = vxc::BGRA32;
  cv::Mat frame(h, w, CV_8UC4, cv::Scalar(60, 60, 60, 255));
  frame.colRange(w / 2, w).setTo(cv::Scalar(160, 160, 160, 255));
  vxc::CVPixelBufferPack src(w, h, corevideo::fmt::k32BGRA, false), dst(w, h, corevideo::fmt::k32BGRA, false);
  ASSERT_EQ(src.Upload(frame).code_, 0);
  vxc::ae::AeParams params;
  params.static_vec_ = ae_test::StaticRecord();
  params.dynamic_vec_ = ae_test::DynamicRecord();
  vxc::ae::FaceParam left, right;
  left.box_[0] = 20, left.box_[1] = 40, left.box_[2] = 64, left.box_[3] = 64;
  right = left;
  right.box_[0] = 220;
  left.score_ = right.score_ = 0.9f;
  params.faces_ = {left, right};
  ASSERT_EQ(ae.Process(src.cv_px_buf_, dst.cv_px_buf_, params).code_, 0);
  auto stat = Texture(cv::Mat(64, 64, CV_8UC4, cv::Scalar(90, 90, 90, 255)), vxc::kRGBA8Unorm);
  std::shared_ptr<vxc::MetalCommandBuffer> cmd;
  ASSERT_EQ(ae.ConfigApplyCurveStatisticCmdbuf(cmd, stat).code_, 0);
  Run(cmd);
  std::vector<uint16_t> faces(4 * 256), tones(4 * 64 * 64);
  ASSERT_EQ(ae.ReadCurveStatistics(nullptr, faces.data(), tones.data()).code_, 0);
  const double want[2] = {65535 * std::pow(60 / 255.0, 2.2), 65535 * std::pow(160 / 255.0, 2.2)};
  for (int n = 0; n < 2; ++n) {
    for (int i = 0; i < 256; ++i) {
      ASSERT_NEAR(faces[256 * n + i], want[n], 0.015 * want[n]) << "face " << n << " value " << i;
    }
    EXPECT_GT(*std::min_element(tones.begin() + 4096 * n, tones.begin() + 4096 * (n + 1)), 0) << "tone image " << n;
  }
  EXPECT_EQ(*std::max_element(tones.begin() + 2 * 4096, tones.end()), 0);
  EXPECT_EQ(*std::max_element(faces.begin() + 2 * 256, faces.end()), 0) << "face slots after the two faces";
}

// The EV map rendered on the device into its 65 x 65 pixel buffer. The
// device's window kernels measure the panorama's longitude from the meridian
// opposite the CPU window's, so the device's map of a view equals, within
// one 16-bit step, the CPU back end's render of the same lens and panorama
// maps with the still orientation turned half a turn about the vertical:
// a quarter turn (w, x, y, z) = (c, 0, c, 0), c = 0.7071068, is (-c, 0, c, 0)
// for the CPU window. The view is turned away from the panorama's seam,
// where the CPU window wraps and the device's clamps. The device's own
// orientation is handed to its renderer as it came. Without panorama maps
// nothing is handed out.
TEST(MetalEvMap, RenderedLikeTheCpuBackEnd) {
  vxc::CrvImg_BeISP_StaticData_t sd{};
  vxc::CrvImg_BeISP_DynamicData_t dd{};
  ae_test::EvMapStatic(sd);
  ae_test::EvMapDynamic(dd);
  vxc::ae::AeParams params;
  vxc::AutoExposureMetal metal((vxc::ae::AeConfig()));
  ASSERT_EQ(metal.Init().code_, 0);
  EXPECT_NE(metal.RenderEvmap(params, sd, dd).code_, 0);
  EXPECT_EQ(params.ev_map_buffer_, nullptr);
  ae_test::EvMapView(params);
  params.rot_a_ = {0.7071068, 0, 0.7071068, 0};
  vxc::ae::AeParams cpu_params = params;
  cpu_params.rot_a_ = {-0.7071068, 0, 0.7071068, 0};
  ASSERT_EQ(metal.RenderEvmap(params, sd, dd).code_, 0);
  ASSERT_NE(params.ev_map_buffer_, nullptr);
  vxc::AutoExposureCpu cpu((vxc::ae::AeConfig()));
  ASSERT_EQ(cpu.RenderEvmap(cpu_params, sd, dd).code_, 0);
  ASSERT_EQ(cpu_params.ev_map_.type(), CV_8UC4);
  vxc::CVPixelBufferPack pack(params.ev_map_buffer_);
  cv::Mat bytes(65, 65, CV_8UC4);
  ASSERT_EQ(pack.Download(bytes).code_, 0);
  cv::Mat got, want;
  cv::extractChannel(vxc::ReinterpretCVMat<CV_16UC2>(bytes), got, 0);
  cv::extractChannel(vxc::ReinterpretCVMat<CV_16UC2>(cpu_params.ev_map_), want, 0);
  double lo = 0, hi = 0;
  cv::minMaxLoc(want, &lo, &hi);
  EXPECT_GT(hi - lo, 1000) << "the map should vary over the view";
  cv::Mat diff;
  cv::absdiff(got, want, diff);
  EXPECT_LE(cv::norm(diff, cv::NORM_INF), 1);
}

// The window renderer takes the second lens's EV map first: the device's
// map equals a render of numpy's two lens maps (the first lens radial, from
// 1 at its centre towards 2, the second flat at 1) handed over in that
// order, and differs from the render of the other order.
class EvMapOracle : public ae_test::OracleFolder {
 public:
  EvMapOracle() : OracleFolder("ae_metal_evmap") {}
  using OracleFolder::Read;
  using OracleFolder::Run;
  using OracleFolder::Write;
};

TEST(MetalEvMap, TheSecondLensMapGoesFirstToTheRenderer) {
  vxc::CrvImg_BeISP_StaticData_t sd{};
  vxc::CrvImg_BeISP_DynamicData_t dd{};
  ae_test::EvMapStatic(sd);
  ae_test::EvMapDynamic(dd);
  EvMapOracle o;
  const std::string cases =
      "[{\"mode\":272,\"extent\":2048,\"c\":4,\"e\":4,\"n\":20,\"n_e\":10,\"dx\":[0,0],\"dy\":[0,0],"
      "\"gain\":[2,1],\"power\":[1,1],\"ratio\":[0,0]}]";
  // The record is packed: its mode is read by value, not bound by reference.
  const int isp_mode = sd.isp_mode;
  ASSERT_EQ(272, isp_mode);
  o.Write("cases.json", cases.data(), cases.size());
  o.Run("ae_evmap_oracle.py");
  const auto raw = o.Read<uint16_t>("raw.bin", 2 * 65 * 65);
  cv::Mat lens[2];
  for (int k = 0; k < 2; ++k) {
    // 1024 is gain 1 in the oracle's maps, 65535 / 4 in the renderer's input.
    cv::Mat(65, 65, CV_16U, const_cast<uint16_t*>(raw.data()) + k * 65 * 65).convertTo(lens[k], CV_16U, 65535.0 / 4096.0);
  }
  vxc::ae::AeParams params;
  ae_test::EvMapView(params);
  params.rot_a_ = {0.7071068, 0, 0.7071068, 0};
  vxc::AutoExposureMetal metal((vxc::ae::AeConfig()));
  ASSERT_EQ(metal.Init().code_, 0);
  ASSERT_EQ(metal.RenderEvmap(params, sd, dd).code_, 0);
  ASSERT_NE(params.ev_map_buffer_, nullptr);
  cv::Mat got(65, 65, CV_8UC4);
  ASSERT_EQ(vxc::CVPixelBufferPack(params.ev_map_buffer_).Download(got).code_, 0);
  auto render = [&](const cv::Mat& first, const cv::Mat& second) {
    vxc::Fisheye2PlaneRender r;
    EXPECT_EQ(r.Open(vxc::METAL, vxc::BIT_16, vxc::GRAY).code_, 0);
    EXPECT_EQ(r.UpdateParam(metal.render_param_, metal.fisheye_maps_).code_, 0);
    std::vector<vxc::TkAlgoBuffer> inputs;
    inputs.emplace_back(vxc::MAT, vxc::any(first));
    inputs.emplace_back(vxc::MAT, vxc::any(second));
    vxc::CVPixelBufferPack pack(65, 65, corevideo::fmt::k32BGRA, true);
    vxc::TkAlgoBuffer out(vxc::PIXEL_BUFFER, vxc::any(pack.cv_px_buf_));
    EXPECT_EQ(r.RenderWindow(inputs, &out).code_, 0);
    cv::Mat bytes(65, 65, CV_8UC4);
    EXPECT_EQ(pack.Download(bytes).code_, 0);
    return bytes;
  };
  cv::Mat want = render(lens[1], lens[0]), swapped = render(lens[0], lens[1]);
  EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0);
  cv::Mat g16, s16;
  cv::extractChannel(vxc::ReinterpretCVMat<CV_16UC2>(got), g16, 0);
  cv::extractChannel(vxc::ReinterpretCVMat<CV_16UC2>(swapped), s16, 0);
  EXPECT_GT(cv::norm(g16, s16, cv::NORM_INF), 1000) << "the two orders should render apart";
}

// The face images of the statistics pass against scipy's bilinear sampling
// of the rectangle and OpenCV's gray: the 16 x 16 area means of the 8-bit
// gray, linearised (a sample on a rounding edge may move a mean by one
// level), and the 64 x 64 linear tone image.
TEST_F(CurvePasses, FaceImagesOfTheRectangleFollowScipy) {
  const Oracle& o = Oracle::Get();
  const auto c = o.Read<uint16_t>("curves.bin", 5 * 256);
  std::vector<uint16_t> block(vxc::kAeStaticCurveElements, 0);
  std::memcpy(&block[vxc::IGAMMA_IDX], c.data(), 512);
  auto statics = Buffer(block.data(), block.size() * 2);
  const auto img = o.Read<uint8_t>("fsrc.bin", 30 * 40 * 3);
  cv::Mat bgra(30, 40, CV_8UC4);
  for (int i = 0; i < 30 * 40; ++i) bgra.at<cv::Vec4b>(i / 40, i % 40) = cv::Vec4b(img[3 * i], img[3 * i + 1], img[3 * i + 2], 255);
  auto src = Texture(bgra, vxc::kRGBA8Unorm);
  const auto roi = o.Read<uint32_t>("froi.bin", 4);
  auto roi_buf = Buffer(roi.data(), 16);
  vxc::FaceAeRoi face{};
  for (int k = 0; k < 4; ++k) face.face_roi[k] = static_cast<int32_t>(roi[k]);
  auto face_buf = Buffer(&face, sizeof(face));
  auto ae_img = Buffer(nullptr, 512), tone_img = Buffer(nullptr, 8192);
  auto ae_pl = ctx_->NewPipelineState("isp_auto_exposure_kernel_srcs", vxc::kAeKernelSource, "GetAeFaceNoGmaImage");
  auto tone_pl = ctx_->NewPipelineState("isp_auto_exposure_kernel_srcs", vxc::kAeKernelSource, "GetToneFaceNogmaImage");
  ASSERT_TRUE(ae_pl && tone_pl);
  auto cmd = ctx_->NewCommandBuffer();
  vxc::MetalComputeCommandEncoder enc;
  ASSERT_EQ(enc.Create(cmd).code_, 0);
  ASSERT_EQ(enc.SetComputePipelineSate(ae_pl).code_, 0);
  ASSERT_EQ(enc.SetBuffer(statics, 0, 0, false).code_, 0);
  ASSERT_EQ(enc.SetBuffer(roi_buf, 1, 0, false).code_, 0);
  ASSERT_EQ(enc.SetBuffer(ae_img, 2, 0, false).code_, 0);
  ASSERT_EQ(enc.SetTexture(src, 0, false).code_, 0);
  ASSERT_EQ(enc.DispatchByGroup(8, 8, 64, 128).code_, 0);
  ASSERT_EQ(enc.SetComputePipelineSate(tone_pl).code_, 0);
  ASSERT_EQ(enc.SetBuffer(statics, 0, 0, false).code_, 0);
  ASSERT_EQ(enc.SetBuffer(tone_img, 1, 0, false).code_, 0);
  ASSERT_EQ(enc.SetBuffer(face_buf, 2, 0, false).code_, 0);
  ASSERT_EQ(enc.SetTexture(src, 0, false).code_, 0);
  ASSERT_EQ(enc.DispatchByGroup(256, 1, 2048, 1).code_, 0);
  ASSERT_EQ(enc.EndEncoding().code_, 0);
  Run(cmd);
  std::vector<uint16_t> got(256);
  ae_img->Download(got.data(), 512, 0);
  const auto means = o.Read<uint32_t>("face_means8.bin", 256);
  int moved = 0;
  for (int i = 0; i < 256; ++i) {
    const uint32_t m = means[i];
    const bool exact = got[i] == c[m];
    const bool next = (m > 0 && got[i] == c[m - 1]) || (m < 255 && got[i] == c[m + 1]);
    EXPECT_TRUE(exact || next) << "pixel " << i << ": " << got[i] << " for mean " << m;
    moved += !exact;
  }
  EXPECT_LE(moved, 8);
  std::vector<uint16_t> tone(4096);
  tone_img->Download(tone.data(), 8192, 0);
  cv::Mat t(1, 4096, CV_16U, tone.data());
  const auto [worst, off] = Compare(t, o.Read<uint16_t>("face_tone.bin", 4096));
  // One level of a channel's rounding moves its linear value by the inverse
  // gamma curve's step there.
  EXPECT_LE(worst, 700);
  EXPECT_LE(off, 4096 / 50);
}

// The frame's tone-mapping pass over 2 x 2 blocks, with curves that are the
// identity on the shift-mapped 16-bit scale (8-bit value v is 256 v) and an
// exposure curve that doubles: every pixel comes out doubled, its block's
// detail kept, the odd last column and row included. A face of weight 0
// takes its ratio instead of the curve's gain over its rectangle of blocks;
// with the exposure-gain curves on, the EV map's ratio picks between the
// two curves whose gain indices surround it. Within 3 levels: the block's
// mean is rounded to 8 bits before its factor is taken.
// The NV12 tone-mapping pass with one of its three buffers (the static
// curves, the exposure pairs, the parameters) or one of its four planes
// unbound writes nothing: the destination planes keep what they held.
// Bound in full it writes both.
TEST_F(CurvePasses, Nv12BlockToneMappingWithoutABufferWritesNothing) {
  const int w = 8, h = 6;
  std::vector<uint16_t> block(vxc::kAeStaticCurveElements, 0), ae(512, 0);
  auto statics = Buffer(block.data(), block.size() * 2), ae_buf = Buffer(ae.data(), 1024), tone = Buffer(nullptr, 512);
  float custom[vxc::kAeCustomParams] = {};
  auto custom_buf = Buffer(custom, sizeof(custom));
  vxc::FaceAeInfo info{};
  auto info_buf = Buffer(&info, sizeof(info));
  auto wmap = Texture(cv::Mat(25, 50, CV_16F, cv::Scalar(0)), vxc::kR16Float);
  auto sy = Texture(cv::Mat(h, w, CV_8U, cv::Scalar(100)), vxc::kR8Unorm);
  auto suv = Texture(cv::Mat(h / 2, w / 2, CV_8UC2, cv::Scalar(128, 128)), vxc::kRG8Unorm);
  auto pl = ctx_->NewPipelineState("isp_auto_exposure_kernel_srcs", vxc::kAeKernelSource, "ApplyAeTonemapMixFacesLtmNv12");
  ASSERT_TRUE(pl);
  // 0..4: a buffer; 11..14: a texture (the source planes, then the
  // destination planes).
  for (const int missing : {-1, 0, 1, 3, 11, 12, 13, 14}) {
    auto dy = Texture(cv::Mat(h, w, CV_8U, cv::Scalar(77)), vxc::kR8Unorm);
    auto duv = Texture(cv::Mat(h / 2, w / 2, CV_8UC2, cv::Scalar(77, 77)), vxc::kRG8Unorm);
    auto cmd = ctx_->NewCommandBuffer();
    vxc::MetalComputeCommandEncoder enc;
    ASSERT_EQ(enc.Create(cmd).code_, 0);
    ASSERT_EQ(enc.SetComputePipelineSate(pl).code_, 0);
    const std::shared_ptr<vxc::MetalBuffer> bufs[] = {statics, ae_buf, tone, custom_buf, info_buf};
    for (int k = 0; k < 5; ++k) {
      if (k != missing) ASSERT_EQ(enc.SetBuffer(bufs[k], k, 0, false).code_, 0);
    }
    ASSERT_EQ(enc.SetTexture(wmap, 0, false).code_, 0);
    const std::shared_ptr<vxc::MetalTexture> planes[] = {sy, suv, dy, duv};
    for (int t = 1; t <= 4; ++t) {
      if (10 + t != missing) ASSERT_EQ(enc.SetTexture(planes[t - 1], t, t >= 3).code_, 0);
    }
    ASSERT_EQ(enc.Dispatch(w / 2, h / 2).code_, 0);
    ASSERT_EQ(enc.EndEncoding().code_, 0);
    Run(cmd);
    cv::Mat y(h, w, CV_8U), uv(h / 2, w / 2, CV_8UC2);
    ASSERT_EQ(dy->Download(y).code_, 0);
    ASSERT_EQ(duv->Download(uv).code_, 0);
    const double y_off = cv::norm(y, cv::Mat(h, w, CV_8U, cv::Scalar(77)), cv::NORM_INF);
    const double uv_off = cv::norm(uv, cv::Mat(h / 2, w / 2, CV_8UC2, cv::Scalar(77, 77)), cv::NORM_INF);
    if (missing < 0) {
      EXPECT_GT(y_off, 0) << "all bound";
      EXPECT_GT(uv_off, 0) << "all bound";
    } else {
      EXPECT_EQ(y_off, 0) << "binding " << missing << " left out";
      EXPECT_EQ(uv_off, 0) << "binding " << missing << " left out";
    }
  }
}

// The NV12 block tone mapping against numpy's transcription of the pass: a
// frame of random luma and chroma in BT.709 video range, white balance on
// blue and red, a brightening exposure curve and gamma pairs; once with the
// EV-map gain off and once with a map whose ratio 0.45 lies between two
// gain indices; and in full range with a black block. Within one level (a
// block's colour rounded on the other side of a half).
class Nv12Oracle : public ae_test::OracleFolder {
 public:
  Nv12Oracle() : OracleFolder("ae_metal_nv12") {}
  using OracleFolder::Read;
  using OracleFolder::Run;
  using OracleFolder::Write;
};

TEST_F(CurvePasses, Nv12BlockToneMappingFollowsNumpy) {
  const int w = 16, h = 12;
  cv::Mat y(h, w, CV_8U), uv(h / 2, w / 2, CV_8UC2);
  cv::RNG rng(12);
  rng.fill(y, cv::RNG::UNIFORM, 40, 200);
  rng.fill(uv, cv::RNG::UNIFORM, 100, 157);
  std::vector<uint16_t> curves(3 * 256), block(vxc::kAeStaticCurveElements, 0), ae_pairs(512);
  for (int i = 0; i < 256; ++i) {
    const double x = i / 255.0;
    curves[i] = uint16_t(std::lround(65535 * std::pow(x, 2.2)));                     // inverse gamma
    curves[256 + i] = uint16_t(std::lround(65535 * std::pow(x, 1 / 2.2)));           // gamma
    curves[512 + i] = uint16_t(std::lround(65535 * std::min(1.0, x * (1.6 - 0.5 * x))));  // exposure
  }
  std::memcpy(&block[vxc::IGAMMA_IDX], curves.data(), 512);
  for (int i = 0; i < 256; ++i) {
    const int j = std::min(i + 1, 255);
    block[vxc::GAMMA_IDX + 2 * i] = curves[256 + i];
    block[vxc::GAMMA_IDX + 2 * i + 1] = curves[256 + j];
    ae_pairs[2 * i] = curves[512 + i];
    ae_pairs[2 * i + 1] = curves[512 + j];
  }
  float custom[vxc::kAeCustomParams] = {};
  custom[vxc::CUSTOM_AWB_RG] = 1.1f;
  custom[vxc::CUSTOM_AWB_BG] = 0.9f;
  const float rgb2yuv[9] = {0.182586f, 0.628254f, 0.063423f, -0.098397f, -0.338572f, 0.439216f,
                            0.439216f, -0.398942f, -0.040274f};
  const float yuv2rgb[9] = {1.16438f, 0, 1.79274f, 1.16438f, -0.213249f, -0.532909f, 1.16438f, 2.1124f, 0};
  std::copy(rgb2yuv, rgb2yuv + 9, custom + vxc::CUSTOM_YUV_OFS);
  custom[vxc::CUSTOM_YUV_OFS + 9] = 0.0625f;
  std::copy(yuv2rgb, yuv2rgb + 9, custom + vxc::CUSTOM_RGB_OFS);
  custom[vxc::CUSTOM_RGB_OFS + 9] = 0.0625f;
  // Gain curve k lifts its input by 1 + 0.1 k, bent towards the top.
  cv::Mat gains(8, 256, CV_32F);
  for (int k = 0; k < 8; ++k) {
    for (int x = 0; x < 256; ++x) gains.at<float>(k, x) = std::min(1.0f, x / 255.0f * (1.0f + 0.1f * k) * (1.0f - 0.05f * x / 255.0f));
  }
  cv::Mat gains16;
  gains.convertTo(gains16, CV_16F);
  const uint16_t ev_value = 36408;
  auto statics = Buffer(block.data(), block.size() * 2), ae_buf = Buffer(ae_pairs.data(), 1024), tone = Buffer(nullptr, 512);
  vxc::FaceAeInfo info{};
  auto info_buf = Buffer(&info, sizeof(info));
  auto wmap = Texture(cv::Mat(25, 50, CV_16F, cv::Scalar(0)), vxc::kR16Float);
  auto sy = Texture(y, vxc::kR8Unorm);
  auto suv = Texture(uv, vxc::kRG8Unorm);
  auto evmap = Texture(cv::Mat(65, 65, CV_8UC4, cv::Scalar(ev_value & 255, ev_value >> 8, 0, 0)), vxc::kRGBA8Unorm);
  auto gain_tex = Texture(gains16, vxc::kR16Float);
  auto pl = ctx_->NewPipelineState("isp_auto_exposure_kernel_srcs", vxc::kAeKernelSource, "ApplyAeTonemapMixFacesLtmNv12");
  ASSERT_TRUE(pl);
  // BT.709 full range, for the frame with a black block.
  const float rgb2yuv_full[9] = {0.2126f, 0.7152f, 0.0722f, -0.114572f, -0.385428f, 0.5f, 0.5f, -0.454153f, -0.045847f};
  const float yuv2rgb_full[9] = {1, 0, 1.5748f, 1, -0.187324f, -0.468124f, 1, 1.8556f, 0};
  const struct {
    const char* what;
    bool ev_gain, full_range;
  } settings[] = {{"video range", false, false}, {"video range, EV-map gain", true, false}, {"full range, a black block", false, true}};
  for (const auto& setting : settings) {
    SCOPED_TRACE(setting.what);
    const bool ev_gain = setting.ev_gain;
    for (int k = 0; k < 8; ++k) custom[vxc::CUSTOM_AE_GAIN_OFS + k] = ev_gain ? 0.1f * (k + 1) : -1.0f;
    if (setting.full_range) {
      // A block of luma 0 under a strong colour: its mean luma less the
      // offset is 0, so it takes the new luma as it is.
      std::copy(rgb2yuv_full, rgb2yuv_full + 9, custom + vxc::CUSTOM_YUV_OFS);
      std::copy(yuv2rgb_full, yuv2rgb_full + 9, custom + vxc::CUSTOM_RGB_OFS);
      custom[vxc::CUSTOM_YUV_OFS + 9] = custom[vxc::CUSTOM_RGB_OFS + 9] = 0;
      y(cv::Rect(0, 0, 2, 2)).setTo(0);
      uv.at<cv::Vec2b>(0, 0) = cv::Vec2b(200, 200);
      sy = Texture(y, vxc::kR8Unorm);
      suv = Texture(uv, vxc::kRG8Unorm);
    }
    Nv12Oracle o;
    const int32_t size[2] = {w, h};
    o.Write("size.bin", size, sizeof(size));
    o.Write("y.bin", y.data, y.total());
    o.Write("uv.bin", uv.data, uv.total() * 2);
    o.Write("curves.bin", curves.data(), curves.size() * 2);
    o.Write("custom.bin", custom, sizeof(custom));
    o.Write("gains.bin", gains16.data, gains16.total() * 2);
    o.Write("ev.bin", &ev_value, 2);
    o.Run("ae_metal_nv12_oracle.py");
    const auto want_y = o.Read<uint8_t>("out_y.bin", w * h);
    const auto want_uv = o.Read<uint8_t>("out_uv.bin", w * h / 2);
    auto dy = Texture(cv::Mat(h, w, CV_8U, cv::Scalar(0)), vxc::kR8Unorm);
    auto duv = Texture(cv::Mat(h / 2, w / 2, CV_8UC2, cv::Scalar(0, 0)), vxc::kRG8Unorm);
    auto cmd = ctx_->NewCommandBuffer();
    vxc::MetalComputeCommandEncoder enc;
    ASSERT_EQ(enc.Create(cmd).code_, 0);
    ASSERT_EQ(enc.SetComputePipelineSate(pl).code_, 0);
    const std::shared_ptr<vxc::MetalBuffer> bufs[] = {statics, ae_buf, tone, Buffer(custom, sizeof(custom)), info_buf};
    for (int k = 0; k < 5; ++k) ASSERT_EQ(enc.SetBuffer(bufs[k], k, 0, false).code_, 0);
    ASSERT_EQ(enc.SetTexture(wmap, 0, false).code_, 0);
    ASSERT_EQ(enc.SetTexture(sy, 1, false).code_, 0);
    ASSERT_EQ(enc.SetTexture(suv, 2, false).code_, 0);
    ASSERT_EQ(enc.SetTexture(dy, 3, true).code_, 0);
    ASSERT_EQ(enc.SetTexture(duv, 4, true).code_, 0);
    ASSERT_EQ(enc.SetTexture(evmap, 5, false).code_, 0);
    ASSERT_EQ(enc.SetTexture(gain_tex, 6, false).code_, 0);
    ASSERT_EQ(enc.Dispatch(w / 2, h / 2).code_, 0);
    ASSERT_EQ(enc.EndEncoding().code_, 0);
    Run(cmd);
    cv::Mat got_y(h, w, CV_8U), got_uv(h / 2, w / 2, CV_8UC2);
    ASSERT_EQ(dy->Download(got_y).code_, 0);
    ASSERT_EQ(duv->Download(got_uv).code_, 0);
    const cv::Mat ny(h, w, CV_8U, const_cast<uint8_t*>(want_y.data()));
    const cv::Mat nuv(h / 2, w / 2, CV_8UC2, const_cast<uint8_t*>(want_uv.data()));
    EXPECT_LE(cv::norm(got_y, ny, cv::NORM_INF), 1);
    EXPECT_LE(cv::norm(got_uv, nuv, cv::NORM_INF), 1);
    // The pass changes the frame: the exposure curve lifts it well above
    // its source.
    EXPECT_GT(cv::mean(ny)[0], cv::mean(y)[0] + 10);
    if (setting.full_range) EXPECT_GT(ny.at<uint8_t>(0, 0), 20);
  }
}

TEST_F(CurvePasses, BlockToneMappingScalesEveryPixelOfTheBlock) {
  const int w = 9, h = 7;  // odd: the last blocks take the extra column and row
  cv::Mat bgra(h, w, CV_8UC4);
  cv::RNG rng(7);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      bgra.at<cv::Vec4b>(y, x) = cv::Vec4b(rng.uniform(60, 71), rng.uniform(60, 71), rng.uniform(60, 71), 255);
    }
  }
  std::vector<uint16_t> block(vxc::kAeStaticCurveElements, 0), ae(512);
  for (int i = 0; i < 256; ++i) {
    block[vxc::IGAMMA_IDX + i] = uint16_t(256 * i);
    block[vxc::GAMMA_IDX + 2 * i] = uint16_t(256 * i);
    block[vxc::GAMMA_IDX + 2 * i + 1] = uint16_t(256 * std::min(i + 1, 255));
    ae[2 * i] = uint16_t(std::min(65535, 512 * i));
    ae[2 * i + 1] = uint16_t(std::min(65535, 512 * std::min(i + 1, 255)));
  }
  auto statics = Buffer(block.data(), block.size() * 2), ae_buf = Buffer(ae.data(), 1024), tone = Buffer(nullptr, 512);
  float custom[vxc::kAeCustomParams] = {};
  custom[vxc::CUSTOM_AWB_RG] = custom[vxc::CUSTOM_AWB_BG] = 1.0f;
  const float y601[3] = {0.299f, 0.587f, 0.114f};
  std::copy(y601, y601 + 3, custom + vxc::CUSTOM_YUV_OFS);
  auto src = Texture(bgra, vxc::kRGBA8Unorm);
  auto wmap = Texture(cv::Mat(25, 50, CV_16F, cv::Scalar(0)), vxc::kR16Float);
  // EV map of value 36408: EV 2275.5, ratio 1024 / EV = 0.45, between the
  // gain indices 0.4 and 0.5 of curves 3 and 4 (gains 1.3 and 1.4).
  auto evmap = Texture(cv::Mat(65, 65, CV_8UC4, cv::Scalar(36408 & 255, 36408 >> 8, 0, 0)), vxc::kRGBA8Unorm);
  cv::Mat gains(8, 256, CV_32F);
  for (int k = 0; k < 8; ++k) {
    for (int x = 0; x < 256; ++x) gains.at<float>(k, x) = std::min(1.0f, x / 255.0f * (1.0f + 0.1f * k));
  }
  cv::Mat gains16;
  gains.convertTo(gains16, CV_16F);
  auto gain_tex = Texture(gains16, vxc::kR16Float);
  auto pl = ctx_->NewPipelineState("isp_auto_exposure_kernel_srcs", vxc::kAeKernelSource, "ApplyAeTonemapMixFacesLtm");
  ASSERT_TRUE(pl);

  struct Setting {
    const char* what;
    bool face;      // a face over blocks (1, 1) to (2, 2), ratio 1.5, weight 0
    bool ev_gains;  // the exposure-gain curves and EV map on
    double inside, outside;  // factor of the pixels in and out of the face
  };
  const Setting settings[] = {{"curve only", false, false, 2.0, 2.0},
                      {"face", true, false, 1.5, 2.0},
                      {"ev-map gain", false, true, 2.0 * 1.35, 2.0 * 1.35}};
  for (const Setting& r : settings) {
    vxc::FaceAeInfo info{};
    if (r.face) {
      info.roi_cnt[0] = 1;
      const int32_t roi[4] = {1, 1, 2, 2};
      std::copy(roi, roi + 4, info.face_ae[0].face_roi);
      const float wr[4] = {0, 0, 1, 1};
      std::copy(wr, wr + 4, info.face_ae[0].weight_roi);
      info.face_luma_ratio[0] = 1.5f;
    }
    for (int k = 0; k < 8; ++k) custom[vxc::CUSTOM_AE_GAIN_OFS + k] = r.ev_gains ? 0.1f * (k + 1) : -1.0f;
    auto custom_buf = Buffer(custom, sizeof(custom)), info_buf = Buffer(&info, sizeof(info));
    auto dst = ctx_->NewTexture(w, h, vxc::kRGBA8Unorm, 3, -1);
    auto cmd = ctx_->NewCommandBuffer();
    vxc::MetalComputeCommandEncoder enc;
    ASSERT_EQ(enc.Create(cmd).code_, 0);
    ASSERT_EQ(enc.SetComputePipelineSate(pl).code_, 0);
    const std::shared_ptr<vxc::MetalBuffer> bufs[] = {statics, ae_buf, tone, custom_buf, info_buf};
    for (int k = 0; k < 5; ++k) ASSERT_EQ(enc.SetBuffer(bufs[k], k, 0, false).code_, 0);
    ASSERT_EQ(enc.SetTexture(src, 0, false).code_, 0);
    ASSERT_EQ(enc.SetTexture(wmap, 1, false).code_, 0);
    ASSERT_EQ(enc.SetTexture(dst, 2, true).code_, 0);
    if (r.ev_gains) {
      ASSERT_EQ(enc.SetTexture(evmap, 3, false).code_, 0);
      ASSERT_EQ(enc.SetTexture(gain_tex, 4, false).code_, 0);
    }
    ASSERT_EQ(enc.Dispatch(w / 2, h / 2).code_, 0);
    ASSERT_EQ(enc.EndEncoding().code_, 0);
    Run(cmd);
    cv::Mat got(h, w, CV_8UC4);
    ASSERT_EQ(dst->Download(got).code_, 0);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        // The block of the pixel: the odd last row belongs to the last one.
        const int bx = std::min(x / 2, w / 2 - 1), by = std::min(y / 2, h / 2 - 1);
        const bool in = r.face && bx >= 1 && bx <= 2 && by >= 1 && by <= 2;
        const double f = in ? r.inside : r.outside;
        for (int c = 0; c < 3; ++c) {
          const double want = bgra.at<cv::Vec4b>(y, x)[c] * f;
          EXPECT_NEAR(got.at<cv::Vec4b>(y, x)[c], want, 3.0) << r.what << " at " << x << "," << y << " channel " << c;
        }
        EXPECT_EQ(got.at<cv::Vec4b>(y, x)[3], 255) << r.what << " at " << x << "," << y;
      }
    }
  }
}

// The EV-map gain of the block tone mapping over a table of maps and gain
// indices, on a uniform gray frame with identity curves: the frame comes
// out scaled by the gain curves' factor at the ratio 1024 / EV. An EV at
// or below 1024 gives ratio 1: above the largest index and equal to it
// both take curve 7, equal to the smallest and below it curve 0. A map
// value whose low byte moves the ratio across an index: 0x40FF gives EV
// 1039.95 and ratio 0.98466, between the indices 0.984 and 0.99 (curves 6
// and 7, factors 1.6 and 1.7), mostly curve 6.
TEST_F(CurvePasses, EvMapRatioPicksTheGainCurvesAroundIt) {
  const int w = 4, h = 4, level = 100;
  std::vector<uint16_t> block(vxc::kAeStaticCurveElements, 0), ae(512);
  for (int i = 0; i < 256; ++i) {
    block[vxc::IGAMMA_IDX + i] = uint16_t(256 * i);
    block[vxc::GAMMA_IDX + 2 * i] = ae[2 * i] = uint16_t(256 * i);
    block[vxc::GAMMA_IDX + 2 * i + 1] = ae[2 * i + 1] = uint16_t(256 * std::min(i + 1, 255));
  }
  auto statics = Buffer(block.data(), block.size() * 2), ae_buf = Buffer(ae.data(), 1024), tone = Buffer(nullptr, 512);
  vxc::FaceAeInfo info{};
  auto info_buf = Buffer(&info, sizeof(info));
  auto src = Texture(cv::Mat(h, w, CV_8UC4, cv::Scalar(level, level, level, 255)), vxc::kRGBA8Unorm);
  auto wmap = Texture(cv::Mat(25, 50, CV_16F, cv::Scalar(1)), vxc::kR16Float);
  // Gain curve k multiplies its input by 1 + 0.1 k.
  cv::Mat gains(8, 256, CV_32F);
  for (int k = 0; k < 8; ++k) {
    for (int x = 0; x < 256; ++x) gains.at<float>(k, x) = std::min(1.0f, x / 255.0f * (1.0f + 0.1f * k));
  }
  cv::Mat gains16;
  gains.convertTo(gains16, CV_16F);
  auto gain_tex = Texture(gains16, vxc::kR16Float);
  auto pl = ctx_->NewPipelineState("isp_auto_exposure_kernel_srcs", vxc::kAeKernelSource, "ApplyAeTonemapMixFacesLtm");
  ASSERT_TRUE(pl);
  const auto ramp = [](float first) {
    std::array<float, 8> v{};
    for (int k = 0; k < 8; ++k) v[k] = first + 0.1f * k;
    return v;
  };
  const struct {
    const char* what;
    int ev_value;  // E of the map, 16 bits
    std::array<float, 8> index;
  } cases[] = {
      {"ratio above the largest index", 0, ramp(0.1f)},
      {"ratio equal to the largest index", 0, ramp(0.3f)},
      {"ratio equal to the smallest index", 0, ramp(1.0f)},
      {"ratio below the smallest index", 0, ramp(1.1f)},
      {"low byte across an index", 0x40FF, {0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.984f, 0.99f}},
      {"high byte", 0x8E38, ramp(0.1f)},
  };
  for (const auto& c : cases) {
    // The factor of the gain curves' rule: the two curves around the ratio,
    // weighted by its distance to their indices.
    const double ev = std::max(4096.0 * c.ev_value / 65535.0, 1024.0), r = 1024.0 / ev;
    double want;
    if (r < c.index[0]) {
      want = 1.0;
    } else if (r >= c.index[7]) {
      want = 1.7;
    } else {
      int k = 1;
      while (!(r < c.index[k])) ++k;
      want = ((1 + 0.1 * (k - 1)) * (c.index[k] - r) + (1 + 0.1 * k) * (r - c.index[k - 1])) / (c.index[k] - c.index[k - 1]);
    }
    float custom[vxc::kAeCustomParams] = {};
    custom[vxc::CUSTOM_AWB_RG] = custom[vxc::CUSTOM_AWB_BG] = 1.0f;
    const float y601[3] = {0.299f, 0.587f, 0.114f};
    std::copy(y601, y601 + 3, custom + vxc::CUSTOM_YUV_OFS);
    std::copy(c.index.begin(), c.index.end(), custom + vxc::CUSTOM_AE_GAIN_OFS);
    auto evmap = Texture(cv::Mat(65, 65, CV_8UC4, cv::Scalar(c.ev_value & 255, c.ev_value >> 8, 0, 0)), vxc::kRGBA8Unorm);
    auto dst = ctx_->NewTexture(w, h, vxc::kRGBA8Unorm, 3, -1);
    auto cmd = ctx_->NewCommandBuffer();
    vxc::MetalComputeCommandEncoder enc;
    ASSERT_EQ(enc.Create(cmd).code_, 0);
    ASSERT_EQ(enc.SetComputePipelineSate(pl).code_, 0);
    const std::shared_ptr<vxc::MetalBuffer> bufs[] = {statics, ae_buf, tone, Buffer(custom, sizeof(custom)), info_buf};
    for (int k = 0; k < 5; ++k) ASSERT_EQ(enc.SetBuffer(bufs[k], k, 0, false).code_, 0);
    ASSERT_EQ(enc.SetTexture(src, 0, false).code_, 0);
    ASSERT_EQ(enc.SetTexture(wmap, 1, false).code_, 0);
    ASSERT_EQ(enc.SetTexture(dst, 2, true).code_, 0);
    ASSERT_EQ(enc.SetTexture(evmap, 3, false).code_, 0);
    ASSERT_EQ(enc.SetTexture(gain_tex, 4, false).code_, 0);
    ASSERT_EQ(enc.Dispatch(w / 2, h / 2).code_, 0);
    ASSERT_EQ(enc.EndEncoding().code_, 0);
    Run(cmd);
    cv::Mat got(h, w, CV_8UC4);
    ASSERT_EQ(dst->Download(got).code_, 0);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        for (int ch = 0; ch < 3; ++ch) {
          EXPECT_NEAR(got.at<cv::Vec4b>(y, x)[ch], level * want, 1.5) << c.what << " (factor " << want << ") at " << x << "," << y;
        }
      }
    }
  }
}

// A table of n values becomes n pairs (value, next value), the last paired
// with itself; nothing is written past the 2n values.
TEST(CurvePairs, EachValueWithTheNextAndNothingPastTheEnd) {
  const struct {
    std::vector<uint16_t> lut, pairs;
  } cases[] = {{{1, 2, 3}, {1, 2, 2, 3, 3, 3}}, {{700}, {700, 700}}, {{5, 9}, {5, 9, 9, 9}}};
  for (const auto& c : cases) {
    const int n = static_cast<int>(c.lut.size());
    cv::Mat wide(1, 2 * n + 4, CV_16U, cv::Scalar(0xBEEF));
    cv::Mat pairs = wide.colRange(0, 2 * n);
    vxc::convertLUTToLutPair(cv::Mat(1, n, CV_16U, const_cast<uint16_t*>(c.lut.data())), pairs);
    ASSERT_EQ(pairs.data, wide.data) << n;
    EXPECT_EQ(std::vector<uint16_t>(wide.ptr<uint16_t>(0), wide.ptr<uint16_t>(0) + 2 * n), c.pairs) << n;
    for (int k = 2 * n; k < wide.cols; ++k) EXPECT_EQ(wide.at<uint16_t>(0, k), 0xBEEF) << n << " " << k;
  }
}

// One kernel of the library run on its own: buffers and textures bound at
// the given indices, a grid in groups of the given shape.
struct CurveKernelRun {
  struct Tex {
    int index;
    std::shared_ptr<vxc::MetalTexture> tex;
    bool write;
  };
  std::vector<std::pair<int, std::shared_ptr<vxc::MetalBuffer>>> buffers;
  std::vector<Tex> textures;
  uint32_t group_w = 0, group_h = 0;  // 0: the encoder's plain dispatch
  uint32_t grid_w = 0, grid_h = 0;
  int group_bytes = 0;
};

void RunCurveKernel(const std::shared_ptr<vxc::MetalContext>& ctx, const char* kernel, const CurveKernelRun& r) {
  auto pl = ctx->NewPipelineState("isp_auto_exposure_kernel_srcs", vxc::kAeKernelSource, kernel);
  ASSERT_TRUE(pl) << kernel;
  auto cmd = ctx->NewCommandBuffer();
  vxc::MetalComputeCommandEncoder enc;
  ASSERT_EQ(enc.Create(cmd).code_, 0);
  ASSERT_EQ(enc.SetComputePipelineSate(pl).code_, 0);
  for (const auto& [i, b] : r.buffers) ASSERT_EQ(enc.SetBuffer(b, i, 0, false).code_, 0) << kernel;
  for (const auto& t : r.textures) ASSERT_EQ(enc.SetTexture(t.tex, t.index, t.write).code_, 0) << kernel;
  if (r.group_bytes > 0) ASSERT_EQ(enc.SetThreadgroupMemoryLength(r.group_bytes, 0).code_, 0);
  if (r.group_w == 0) {
    ASSERT_EQ(enc.Dispatch(r.grid_w, r.grid_h).code_, 0);
  } else {
    ASSERT_EQ(enc.DispatchByGroup(r.group_w, r.group_h, r.grid_w, r.grid_h).code_, 0);
  }
  ASSERT_EQ(enc.EndEncoding().code_, 0);
  ASSERT_EQ(cmd->Commit().code_, 0);
  ASSERT_EQ(cmd->WaitUntilCompleted().code_, 0);
}

// The float-curve kernels of an 8-bit frame against scipy's chain written
// from their steps: exposure alone; exposure and tone map with one face
// whose position in its rectangle is the weight map's position; and the
// kernel that writes only a face rectangle, its face curve through gamma
// and back, its weight-map position offset and scaled. Within one level
// (single against double precision at the halves), nearly all equal; the
// face kernel leaves every pixel outside the rectangle as it was.
// A curve pass missing a curve or its output writes nothing: the 16-bit
// plane pass without its exposure curve or without its gamma output, the
// tone pass without its exposure curve.
TEST_F(CurvePasses, CurvePassesMissingACurveOrTheirOutputWriteNothing) {
  std::vector<float> ramp(256);
  for (int i = 0; i < 256; ++i) ramp[i] = static_cast<float>(i);
  auto gma = Buffer(ramp.data(), 1024);
  auto src = Texture(cv::Mat(kH, kW, CV_16U, cv::Scalar(30000)), vxc::kR16Uint);
  auto kept = Texture(cv::Mat(kH, kW, CV_16U, cv::Scalar(7)), vxc::kR16Uint);
  RunCurveKernel(ctx_, "Apply_ae_gma_U16_U16f", {{{2, gma}}, {{0, src, false}, {2, kept, true}}, 0, 0, kW, kH});
  cv::Mat got(kH, kW, CV_16U);
  ASSERT_EQ(kept->Download(got).code_, 0);
  EXPECT_EQ(cv::norm(got, cv::Mat(kH, kW, CV_16U, cv::Scalar(7)), cv::NORM_INF), 0);
  RunCurveKernel(ctx_, "Apply_igma_ae_gma_U16_U16f", {{{0, gma}, {1, gma}, {2, gma}}, {{0, src, false}, {1, kept, true}}, 0, 0, kW, kH});
  ASSERT_EQ(kept->Download(got).code_, 0);
  EXPECT_EQ(cv::norm(got, cv::Mat(kH, kW, CV_16U, cv::Scalar(7)), cv::NORM_INF), 0);

  std::vector<uint16_t> statics(vxc::kAeStaticCurveElements, 0), curve(256, 1000);
  float custom[vxc::kAeCustomParams] = {};
  custom[vxc::CUSTOM_AWB_RG] = custom[vxc::CUSTOM_AWB_BG] = 1.0f;
  const vxc::FaceAeInfo info{};
  auto frame = Texture(cv::Mat(kH, kW, CV_8UC4, cv::Scalar(90, 100, 110, 255)), vxc::kRGBA8Unorm);
  auto out = Texture(cv::Mat(kH, kW, CV_16UC4, cv::Scalar(7, 7, 7, 7)), vxc::kRGBA16Uint);
  RunCurveKernel(ctx_, "ApplyAeTonemapMixFacesLutU8_U16f",
                 {{{0, Buffer(statics.data(), statics.size() * 2)}, {2, Buffer(curve.data(), 512)}, {5, Buffer(custom, sizeof(custom))},
                   {6, Buffer(&info, sizeof(info))}},
                  {{0, frame, false}, {2, out, true}},
                  0, 0, kW, kH});
  cv::Mat got4(kH, kW, CV_16UC4);
  ASSERT_EQ(out->Download(got4).code_, 0);
  EXPECT_EQ(cv::norm(got4, cv::Mat(kH, kW, CV_16UC4, cv::Scalar(7, 7, 7, 7)), cv::NORM_INF), 0);
}

TEST_F(CurvePasses, FloatCurveKernelsOfAnEightBitFrameFollowScipy) {
  const Oracle& o = Oracle::Get();
  const auto fc = o.Read<float>("float_curves.bin", 6 * 256);
  const auto curve = [&](int k) { return Buffer(fc.data() + 256 * k, 1024); };
  auto inv = curve(0), ae = curve(1), tone = curve(2), gma = curve(3), fae = curve(4), ftone = curve(5);
  auto src = Texture(Image16(), vxc::kRGBA16Uint);
  const auto wmap = o.Read<uint16_t>("wmap.bin", 25 * 50);
  auto wtex = Texture(cv::Mat(25, 50, CV_16F, const_cast<uint16_t*>(wmap.data())), vxc::kR16Float);
  const auto rects = o.Read<int32_t>("rects.bin", 8);
  const auto wroi = o.Read<float>("wroi.bin", 8);
  const auto check = [&](const std::shared_ptr<vxc::MetalTexture>& dst, const char* file) {
    cv::Mat got(kH, kW, CV_16UC4);
    EXPECT_EQ(dst->Download(got).code_, 0);
    std::vector<uint16_t> bgr;
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        const cv::Vec4w p = got.at<cv::Vec4w>(y, x);
        bgr.insert(bgr.end(), {p[0], p[1], p[2]});
      }
    }
    const auto want = o.Read<uint16_t>(file, kH * kW * 3);
    const auto [worst, off] = Compare(cv::Mat(1, int(bgr.size()), CV_16U, bgr.data()), want);
    EXPECT_LE(worst, 1) << file;
    EXPECT_LE(off, int(want.size()) / 50) << file;
    return got;
  };

  auto dst = ctx_->NewTexture(kW, kH, vxc::kRGBA16Uint, 3, -1);
  RunCurveKernel(ctx_, "ApplyAeLutU8_U16f",
            {{{0, inv}, {1, ae}, {2, gma}}, {{0, src, false}, {1, dst, true}}, 0, 0, kW, kH});
  cv::Mat got = check(dst, "aelut.bin");
  EXPECT_EQ(got.at<cv::Vec4w>(0, 0), cv::Vec4w(0, 0, 0, 255));
  EXPECT_EQ(got.at<cv::Vec4w>(0, 7), cv::Vec4w(255, 255, 255, 255));
  // Without a source frame bound it writes nothing.
  auto kept = Texture(cv::Mat(kH, kW, CV_16UC4, cv::Scalar(7, 7, 7, 7)), vxc::kRGBA16Uint);
  RunCurveKernel(ctx_, "ApplyAeLutU8_U16f", {{{0, inv}, {1, ae}, {2, gma}}, {{1, kept, true}}, 0, 0, kW, kH});
  ASSERT_EQ(kept->Download(got).code_, 0);
  EXPECT_EQ(cv::norm(got, cv::Mat(kH, kW, CV_16UC4, cv::Scalar(7, 7, 7, 7)), cv::NORM_INF), 0);

  const uint32_t roi[4] = {uint32_t(rects[0]), uint32_t(rects[1]), uint32_t(rects[2]), uint32_t(rects[3])};
  dst = ctx_->NewTexture(kW, kH, vxc::kRGBA16Uint, 3, -1);
  RunCurveKernel(ctx_, "ApplyAeTonemapMixLutU8_U16f",
            {{{0, inv}, {1, ae}, {2, tone}, {3, fae}, {4, ftone}, {5, gma}, {6, Buffer(roi, 16)}},
             {{0, src, false}, {1, wtex, false}, {2, dst, true}},
             0, 0, kW, kH});
  check(dst, "mixlut.bin");

  // The destination starts at 7 in every channel; the grid is the
  // rectangle's size.
  auto face_dst = Texture(cv::Mat(kH, kW, CV_16UC4, cv::Scalar(7, 7, 7, 7)), vxc::kRGBA16Uint);
  RunCurveKernel(ctx_, "ApplyAeTonemapFaceLutU8_U16f",
            {{{0, inv}, {1, ae}, {2, tone}, {3, gma}, {4, fae}, {5, ftone}, {6, Buffer(&rects[4], 16)}, {7, Buffer(&wroi[4], 16)}},
             {{0, src, false}, {1, wtex, false}, {2, face_dst, true}},
             0, 0, uint32_t(rects[6]), uint32_t(rects[7])});
  got = check(face_dst, "facelut.bin");
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const bool in = x >= rects[4] && x < rects[4] + rects[6] && y >= rects[5] && y < rects[5] + rects[7];
      EXPECT_EQ(got.at<cv::Vec4w>(y, x)[3], in ? 255 : 7) << x << "," << y;
    }
  }
  // A rectangle from (-3, -2), 8 x 6: its part inside the frame, columns
  // 0..4 of rows 0..3, is written, and nothing else.
  const int32_t corner[4] = {-3, -2, 8, 6};
  face_dst = Texture(cv::Mat(kH, kW, CV_16UC4, cv::Scalar(7, 7, 7, 7)), vxc::kRGBA16Uint);
  RunCurveKernel(ctx_, "ApplyAeTonemapFaceLutU8_U16f",
                 {{{0, inv}, {1, ae}, {2, tone}, {3, gma}, {4, fae}, {5, ftone}, {6, Buffer(corner, 16)}, {7, Buffer(&wroi[4], 16)}},
                  {{0, src, false}, {1, wtex, false}, {2, face_dst, true}},
                  0, 0, 8, 6});
  ASSERT_EQ(face_dst->Download(got).code_, 0);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) EXPECT_EQ(got.at<cv::Vec4w>(y, x)[3], x < 5 && y < 4 ? 255 : 7) << x << "," << y;
  }
}

// The statistics image of 8-bit texels through 8-bit curves: its linear
// gray pairs and the group sums of source and raw gray against OpenCV's
// gray of the curves' rounded values; then the gray image through fixed
// exposure and gamma curves into a second buffer, the first unchanged.
TEST_F(CurvePasses, StatisticKernelsOfEightBitCurvesFollowOpenCv) {
  const Oracle& o = Oracle::Get();
  const auto stat = o.Read<uint8_t>("stat.bin", 64 * 64 * 3);
  cv::Mat s16(64, 64, CV_16UC4);
  for (int i = 0; i < 64 * 64; ++i) s16.at<cv::Vec4w>(i / 64, i % 64) = cv::Vec4w(stat[3 * i], stat[3 * i + 1], stat[3 * i + 2], 255);
  auto tex = Texture(s16, vxc::kRGBA16Uint);
  const auto inv8 = o.Read<uint8_t>("curves8.bin", 3 * 256);
  const auto ice8 = o.Read<uint8_t>("inv_ce8.bin", 256);
  const uint32_t dsize[2] = {64, 64};
  auto size = Buffer(dsize, 8), image = Buffer(nullptr, 8192), sums = Buffer(nullptr, 64);
  RunCurveKernel(ctx_, "ApplyLutStatisticImage",
            {{{0, Buffer(ice8.data(), 256)}, {1, Buffer(inv8.data(), 256)}, {2, image}, {3, sums}, {4, size}},
             {{0, tex, false}},
             256, 1, 2048, 1, 16384});
  std::vector<uint16_t> gray(4096);
  image->Download(gray.data(), 8192, 0);
  EXPECT_EQ(gray, o.Read<uint16_t>("stat8_g16.bin", 4096));
  std::vector<uint32_t> s(16);
  sums->Download(s.data(), 64, 0);
  const auto g8 = o.Read<uint32_t>("stat_g8.bin", 4096);
  const auto r16 = o.Read<uint32_t>("stat8_r16.bin", 4096);
  for (int k = 0; k < 8; ++k) {
    uint32_t a = 0, b = 0;
    for (int i = 512 * k; i < 512 * (k + 1); ++i) a += g8[i], b += r16[i];
    EXPECT_EQ(s[k], a) << "group " << k;
    EXPECT_EQ(s[8 + k], b) << "group " << k;
  }

  // An image of 64 x 60 over the same texture: 1920 threads of the 2048 of
  // whole groups hold pixels; the rest add nothing and write nothing.
  const uint32_t short_size[2] = {64, 60};
  std::vector<uint16_t> marks(4096, 0x5A5A);
  auto short_image = Buffer(marks.data(), 8192), short_sums = Buffer(nullptr, 64);
  RunCurveKernel(ctx_, "ApplyLutStatisticImage",
                 {{{0, Buffer(ice8.data(), 256)}, {1, Buffer(inv8.data(), 256)}, {2, short_image}, {3, short_sums},
                   {4, Buffer(short_size, 8)}},
                  {{0, tex, false}},
                  256, 1, 2048, 1, 16384});
  short_image->Download(gray.data(), 8192, 0);
  const auto g16_8 = o.Read<uint16_t>("stat8_g16.bin", 4096);
  EXPECT_EQ(std::vector<uint16_t>(gray.begin(), gray.begin() + 3840), std::vector<uint16_t>(g16_8.begin(), g16_8.begin() + 3840));
  EXPECT_EQ(std::vector<uint16_t>(gray.begin() + 3840, gray.end()), std::vector<uint16_t>(256, 0x5A5A));
  short_sums->Download(s.data(), 64, 0);
  for (int k = 0; k < 8; ++k) {
    uint32_t a = 0, b = 0;
    for (int i = 512 * k; i < std::min(512 * (k + 1), 3840); ++i) a += g8[i], b += r16[i];
    EXPECT_EQ(s[k], a) << "64 x 60, group " << k;
    EXPECT_EQ(s[8 + k], b) << "64 x 60, group " << k;
  }

  const auto c = o.Read<uint16_t>("curves.bin", 5 * 256);
  const auto g16 = o.Read<uint16_t>("stat_g16.bin", 4096);
  auto from = Buffer(g16.data(), 8192), to = Buffer(nullptr, 8192);
  RunCurveKernel(ctx_, "LumaTargetAeGamma0",
            {{{0, Buffer(c.data() + 256, 512)}, {1, Buffer(c.data() + 768, 512)}, {2, from}, {3, to}, {4, size}},
             {},
             256, 1, 2048, 1});
  std::vector<uint16_t> out(4096), kept(4096);
  to->Download(out.data(), 8192, 0);
  from->Download(kept.data(), 8192, 0);
  EXPECT_EQ(out, o.Read<uint16_t>("luma0.bin", 4096));
  EXPECT_EQ(kept, g16);
}

// The face kernels that measure a rectangle after exposure: its 64 x 64
// 8-bit image from scipy's bilinear lattice (a sample on a rounding edge
// may move a byte by one) with the group sums of the bytes; its own pixels
// through the float chain of their gray, zeros past the rectangle; packed
// 16-bit face images through fixed curves to bytes, nothing written past
// the faces.
TEST_F(CurvePasses, FaceMeanKernelsFollowScipy) {
  const Oracle& o = Oracle::Get();
  const auto c = o.Read<uint16_t>("curves.bin", 5 * 256);
  cv::Mat pairs;
  vxc::convertLUTToLutPair(CurveRow16(c, 768), pairs);
  std::vector<uint16_t> block(vxc::kAeStaticCurveElements, 0);
  std::memcpy(&block[vxc::IGAMMA_IDX], c.data(), 512);
  std::memcpy(&block[vxc::GAMMA_IDX], pairs.data, 1024);
  auto statics = Buffer(block.data(), block.size() * 2), ae = Buffer(c.data() + 256, 512), gma = Buffer(c.data() + 768, 512);

  const auto img = o.Read<uint8_t>("fsrc.bin", 30 * 40 * 3);
  cv::Mat bgra(30, 40, CV_8UC4);
  for (int i = 0; i < 30 * 40; ++i) bgra.at<cv::Vec4b>(i / 40, i % 40) = cv::Vec4b(img[3 * i], img[3 * i + 1], img[3 * i + 2], 255);
  const auto roi = o.Read<uint32_t>("froi.bin", 4);
  vxc::FaceAeRoi face{};
  for (int k = 0; k < 4; ++k) face.face_roi[k] = static_cast<int32_t>(roi[k]);
  auto bytes = Buffer(nullptr, 4096), sums = Buffer(nullptr, 16);
  RunCurveKernel(ctx_, "LeFaceRoiMeanU8f",
            {{{0, statics}, {1, ae}, {3, bytes}, {4, sums}, {5, Buffer(&face, sizeof(face))}},
             {{0, Texture(bgra, vxc::kRGBA8Unorm), false}},
             256, 1, 1024, 1, 16384});
  std::vector<uint8_t> got(4096);
  bytes->Download(got.data(), 4096, 0);
  const auto want = o.Read<uint8_t>("face_roi_u8.bin", 4096);
  int worst = 0, off = 0;
  for (int i = 0; i < 4096; ++i) {
    const int d = std::abs(int(got[i]) - int(want[i]));
    worst = std::max(worst, d);
    off += d != 0;
  }
  EXPECT_LE(worst, 1);
  EXPECT_LE(off, 4096 / 50);
  std::vector<uint32_t> s(4);
  sums->Download(s.data(), 16, 0);
  for (int k = 0; k < 4; ++k) {
    uint32_t total = 0, oracle = 0;
    for (int i = 1024 * k; i < 1024 * (k + 1); ++i) total += got[i], oracle += want[i];
    EXPECT_EQ(s[k], total) << "group " << k;
    EXPECT_NEAR(s[k], oracle, 1024 / 50) << "group " << k;
  }

  // Without its exposure curve bound the kernel writes nothing.
  std::vector<uint8_t> held(4096, 0xAB);
  auto untouched = Buffer(held.data(), held.size());
  RunCurveKernel(ctx_, "LeFaceRoiMeanU8f",
                 {{{0, statics}, {3, untouched}, {4, Buffer(nullptr, 16)}, {5, Buffer(&face, sizeof(face))}},
                  {{0, Texture(bgra, vxc::kRGBA8Unorm), false}},
                  256, 1, 1024, 1, 16384});
  untouched->Download(got.data(), 4096, 0);
  EXPECT_EQ(got, held);

  // The frame's rectangle 0, 12 x 10 pixels, two a thread: 60 threads of
  // the 128 of two groups of 64 read pixels.
  const auto fc = o.Read<float>("float_curves.bin", 6 * 256);
  const auto rects = o.Read<int32_t>("rects.bin", 8);
  const uint32_t r0[4] = {uint32_t(rects[0]), uint32_t(rects[1]), uint32_t(rects[2]), uint32_t(rects[3])};
  std::vector<uint16_t> fill(256 + 64, 0x5A5A);
  auto values = Buffer(fill.data(), fill.size() * 2), fsums = Buffer(nullptr, 8);
  RunCurveKernel(ctx_, "LeFaceRoiMeanf",
            {{{0, Buffer(fc.data(), 1024)}, {1, Buffer(fc.data() + 256, 1024)}, {2, Buffer(fc.data() + 768, 1024)},
              {3, values}, {4, fsums}, {5, Buffer(r0, 16)}},
             {{0, Texture(Image16(), vxc::kRGBA16Uint), false}},
             64, 1, 128, 1, 16384});
  std::vector<uint16_t> v(fill.size());
  values->Download(v.data(), uint32_t(v.size() * 2), 0);
  const auto vwant = o.Read<uint16_t>("face_roi_f.bin", 256);
  const auto [vworst, voff] = Compare(cv::Mat(1, 256, CV_16U, v.data()), vwant);
  EXPECT_LE(vworst, 1);
  EXPECT_LE(voff, 3);
  for (int i = 120; i < 256; ++i) EXPECT_EQ(v[i], 0) << "value " << i;
  for (size_t i = 256; i < v.size(); ++i) EXPECT_EQ(v[i], 0x5A5A) << "value " << i;
  uint32_t fs[2];
  fsums->Download(fs, 8, 0);
  for (int k = 0; k < 2; ++k) {
    uint32_t total = 0;
    for (int i = 128 * k; i < 128 * (k + 1); ++i) total += v[i];
    EXPECT_EQ(fs[k], total) << "group " << k;
  }

  const auto faces = o.Read<uint16_t>("faces3.bin", 768);
  const uint32_t fsize[2] = {256, 3};
  std::vector<uint8_t> init(1024, 0xAB);
  auto out = Buffer(init.data(), init.size());
  RunCurveKernel(ctx_, "Apply_facebuf_ae_gma_U8",
            {{{0, ae}, {1, gma}, {2, Buffer(faces.data(), 1536)}, {3, out}, {4, Buffer(fsize, 8)}}, {}, 64, 1, 256, 1});
  std::vector<uint8_t> b(1024);
  out->Download(b.data(), 1024, 0);
  EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 768), o.Read<uint8_t>("facebuf_u8.bin", 768));
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 768, b.end()), std::vector<uint8_t>(256, 0xAB));
}

// A 16-bit image through an 8-bit curve, channel by channel: numpy's
// interpolation at v * 255 / 65535, rounded, for 0, 1, 65534, 65535 and
// random values; the fourth channel is 65535.
TEST_F(CurvePasses, SixteenBitImageThroughAnEightBitCurveFollowsNumpy) {
  const Oracle& o = Oracle::Get();
  const auto c8 = o.Read<uint8_t>("curves8.bin", 3 * 256);
  const auto u16 = o.Read<uint16_t>("u16.bin", kH * kW * 3);
  cv::Mat img(kH, kW, CV_16UC4);
  for (int i = 0; i < kH * kW; ++i) img.at<cv::Vec4w>(i / kW, i % kW) = cv::Vec4w(u16[3 * i], u16[3 * i + 1], u16[3 * i + 2], 9);
  auto dst = ctx_->NewTexture(kW, kH, vxc::kRGBA16Uint, 3, -1);
  RunCurveKernel(ctx_, "ApplyLutU16",
            {{{0, Buffer(c8.data() + 512, 256)}}, {{0, Texture(img, vxc::kRGBA16Uint), false}, {1, dst, true}}, 0, 0, kW, kH});
  cv::Mat got(kH, kW, CV_16UC4);
  ASSERT_EQ(dst->Download(got).code_, 0);
  std::vector<uint16_t> bgr;
  for (int i = 0; i < kH * kW; ++i) {
    const cv::Vec4w p = got.at<cv::Vec4w>(i / kW, i % kW);
    bgr.insert(bgr.end(), {p[0], p[1], p[2]});
    EXPECT_EQ(p[3], 65535) << "pixel " << i;
  }
  EXPECT_EQ(bgr, o.Read<uint16_t>("u16_lut.bin", kH * kW * 3));
}

// The table widened on a two-dimensional grid: pair index y * width + x
// over the given size, as numpy's table of the same curve; two shapes of
// the same 32768 pairs.
TEST_F(CurvePasses, TableWidenedOnATwoDimensionalGridFollowsNumpy) {
  const Oracle& o = Oracle::Get();
  const auto c8 = o.Read<uint8_t>("c8.bin", 7 * 256);
  const auto t8 = o.Read<uint16_t>("t8.bin", 7 * 65536);
  const uint32_t shapes[][2] = {{256, 128}, {64, 512}};
  for (int k : {1, 6}) {
    for (const auto& sh : shapes) {
      auto dst = Buffer(nullptr, 131072);
      RunCurveKernel(ctx_, "InterpCurve255_to_65535",
                {{{0, dst}, {1, Buffer(c8.data() + 256 * k, 256)}, {2, Buffer(sh, 8)}}, {}, 16, 16, sh[0], sh[1]});
      std::vector<uint16_t> got(65536);
      dst->Download(got.data(), 131072, 0);
      EXPECT_EQ(got, std::vector<uint16_t>(t8.begin() + 65536 * k, t8.begin() + 65536 * (k + 1))) << "curve " << k << ", " << sh[0] << " x " << sh[1];
    }
  }
}


}  // namespace
