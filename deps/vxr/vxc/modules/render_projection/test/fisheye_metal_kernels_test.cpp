// The dual-fisheye window kernels one at a time on the Metal device, with
// parameter records, maps and lens images written by a numpy script from the
// kernels' formulas (fisheye_metal_kernels_oracle.py), against the script's
// double-precision results.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "metal/metal_buffer.h"
#include "metal/metal_command_buffer.h"
#include "metal/metal_compute_encoder.h"
#include "metal/metal_context.h"
#include "metal/metal_texture.h"
#include "llog/log_capture.h"
#include "mtl/metal.h"
#include "render_projection/fisheye2plane_render/fisheye_maps.h"
#include "render_projection/fisheye2plane_render/fisheye_render.h"
#include "render_projection/fisheye2plane_render/fisheye_render_metal.h"

namespace {

using namespace vxc;  // NOLINT: test file

// The script's files, written once for the whole program.
class KernelOracle {
 public:
  static const KernelOracle& Get() {
    static KernelOracle o;
    return o;
  }
  std::vector<char> Bytes(const std::string& name) const {
    std::ifstream f(dir_ + "/" + name, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  // A matrix of `type` with `rows` rows and `cols` columns, which the file
  // must fill exactly.
  cv::Mat Mat(const std::string& name, int rows, int cols, int type) const {
    const std::vector<char> b = Bytes(name);
    cv::Mat m(rows, cols, type);
    if (b.size() != m.total() * m.elemSize()) return cv::Mat();
    std::memcpy(m.data, b.data(), b.size());
    return m;
  }
  ~KernelOracle() {
    const std::string cmd = "rm -rf '" + dir_ + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir_.c_str());
  }

 private:
  KernelOracle() {
    char dir[] = "/tmp/fisheye_kernels_XXXXXX";
    if (mkdtemp(dir) == nullptr) std::abort();
    dir_ = dir;
    const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_FISHEYE_KERNEL_ORACLE + " " + dir_;
    if (std::system(cmd.c_str()) != 0) std::abort();
  }
  std::string dir_;
};

constexpr int kUvW = 25, kUvH = 17, kUvCases = 12;

class FisheyeKernels : public ::testing::Test {
 protected:
  void SetUp() override {
    // Initialising a renderer makes the kernels of its source known.
    ASSERT_EQ(renderer_.Init(BIT_8, GRAY).code_, 0);
    ctx_ = MetalContext::GetDefaultContext();
    ASSERT_TRUE(ctx_);
  }
  std::shared_ptr<MetalTexture> Texture(int w, int h, MetalPixelFormat f) { return ctx_->NewTexture(w, h, f, 3, 0); }
  std::shared_ptr<MetalTexture> Texture(const cv::Mat& m, MetalPixelFormat f) {
    auto t = Texture(m.cols, m.rows, f);
    EXPECT_EQ(t->Upload(m).code_, 0);
    return t;
  }
  std::shared_ptr<MetalBuffer> Buffer(const void* data, size_t bytes) {
    auto b = ctx_->NewBuffer(bytes, true);
    b->Upload(data, static_cast<uint32_t>(bytes), 0);
    return b;
  }
  // One pass of `kernel` over `grid`'s size with these textures and buffer 0.
  void Run(const char* kernel, const std::vector<std::shared_ptr<MetalTexture>>& textures,
           const std::shared_ptr<MetalBuffer>& buffer, const std::shared_ptr<MetalTexture>& grid) {
    auto pl = ctx_->NewPipelineState(kFisheye2PlaneMetalKey, kFisheye2PlaneMetalSource, kernel);
    ASSERT_TRUE(pl) << kernel;
    auto cmd = ctx_->NewCommandBuffer();
    auto enc = ctx_->NewComputeCommandEncoder(cmd);
    ASSERT_TRUE(enc);
    ASSERT_EQ(enc->SetComputePipelineSate(pl).code_, 0);
    for (size_t i = 0; i < textures.size(); ++i) ASSERT_EQ(enc->SetTexture(textures[i], int(i), false).code_, 0);
    if (buffer) ASSERT_EQ(enc->SetBuffer(buffer, 0, 0, false).code_, 0);
    ASSERT_EQ(enc->Dispatch(uint32_t(grid->GetWidth()), uint32_t(grid->GetHeight())).code_, 0);
    ASSERT_EQ(enc->EndEncoding().code_, 0);
    ASSERT_EQ(cmd->Commit().code_, 0);
    ASSERT_EQ(cmd->WaitUntilCompleted().code_, 0);
  }
  cv::Mat Download(const std::shared_ptr<MetalTexture>& t, int type) {
    cv::Mat m(t->GetHeight(), t->GetWidth(), type);
    EXPECT_EQ(t->Download(m).code_, 0);
    return m;
  }

  Fisheye2PlaneRenderMetal renderer_;
  std::shared_ptr<MetalContext> ctx_;
};

// Each panorama pixel's direction: latitude from the top row to the bottom
// one, longitude falling from a full turn; the centre column of a map 8
// wide points at (-sin t, 0, cos t).
TEST_F(FisheyeKernels, PanoramaDirectionsFollowTheirRowAndColumn) {
  const int sizes[2][2] = {{8, 5}, {16, 9}};
  for (const auto& s : sizes) {
    const int w = s[0], h = s[1];
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    auto t = Texture(w, h, kRGBA32Float);
    Run("calc_pano_to_sphere", {t}, nullptr, t);
    const cv::Mat got = Download(t, CV_32FC4);
    const cv::Mat want = KernelOracle::Get().Mat("sphere_" + std::to_string(w) + "x" + std::to_string(h) + ".bin", h,
                                                 w, CV_64FC4);
    ASSERT_FALSE(want.empty());
    cv::Mat got64;
    got.convertTo(got64, CV_64F);
    EXPECT_LT(cv::norm(got64, want, cv::NORM_INF), 2e-6);
    if (w == 8) {
      for (int y = 0; y < h; ++y) {
        const double th = y * M_PI / (h - 1);
        const cv::Vec4f v = got.at<cv::Vec4f>(y, 4);
        EXPECT_NEAR(v[0], -std::sin(th), 1e-6);
        EXPECT_NEAR(v[1], 0.0, 1e-6);
        EXPECT_NEAR(v[2], std::cos(th), 1e-6);
        EXPECT_EQ(v[3], 255.f);
      }
    }
  }
}

// The renderer's own single passes: given a command buffer they are only
// encoded, and the texture is written when the caller commits; without one
// they are complete on return. Both give what the kernels give alone.
TEST_F(FisheyeKernels, SinglePassesOnTheCallersCommandBufferOrTheirOwn) {
  auto want = Texture(16, 9, kRGBA32Float);
  Run("calc_pano_to_sphere", {want}, nullptr, want);
  const cv::Mat directions = Download(want, CV_32FC4);
  auto t = Texture(16, 9, kRGBA32Float);
  auto cmd = ctx_->NewCommandBuffer();
  ASSERT_TRUE(cmd);
  renderer_.CalcPano2SphereMap(t, cmd);
  EXPECT_EQ(cv::norm(Download(t, CV_32FC4), cv::NORM_INF), 0) << "written before the commit";
  ASSERT_EQ(cmd->Commit().code_, 0);
  ASSERT_EQ(cmd->WaitUntilCompleted().code_, 0);
  EXPECT_EQ(cv::norm(Download(t, CV_32FC4), directions, cv::NORM_INF), 0);
  auto own = Texture(16, 9, kRGBA32Float);
  renderer_.CalcPano2SphereMap(own, nullptr);
  EXPECT_EQ(cv::norm(Download(own, CV_32FC4), directions, cv::NORM_INF), 0);

  const std::vector<char> recs = KernelOracle::Get().Bytes("uv_records.bin");
  ASSERT_GE(recs.size(), size_t(256));
  auto params = Buffer(recs.data(), 256);
  auto uvWant = Texture(kUvW, kUvH, kRG32Float);
  Run("create_uv_map", {uvWant}, params, uvWant);
  auto uv = Texture(kUvW, kUvH, kRG32Float);
  renderer_.CreateUVMap(uv, params, nullptr, nullptr);
  EXPECT_EQ(cv::norm(Download(uv, CV_32FC2), Download(uvWant, CV_32FC2), cv::NORM_INF), 0);
}

// The window UV maps of eleven parameter records: turned, unnormalised and
// zero still rotations (the zero one is inverted to a half turn about x),
// eyes inside and outside the unit sphere, Panini blends, a negative Panini
// distance with and without the blend, and a distance at which the Panini
// model refuses the window's sides.
TEST_F(FisheyeKernels, WindowUvMapsOfParameterRecords) {
  const KernelOracle& o = KernelOracle::Get();
  const std::vector<char> recs = o.Bytes("uv_records.bin");
  ASSERT_EQ(recs.size(), size_t(256 * kUvCases));
  const cv::Mat want = o.Mat("uv_expect.bin", kUvCases * kUvH, kUvW, CV_64FC2);
  ASSERT_FALSE(want.empty());
  const char* names[kUvCases] = {"plain",          "turned still rotation", "unnormalised still rotation",
                                 "zero still rotation", "eye inside",      "eye outside",
                                 "panini blend",   "panini alone, d 0",     "panini with a negative distance",
                                 "no panini, negative distance", "panini refusing the sides",
                                 "scaled inverse projection"};
  for (int c = 0; c < kUvCases; ++c) {
    SCOPED_TRACE(names[c]);
    auto params = Buffer(recs.data() + 256 * c, 256);
    auto t = Texture(kUvW, kUvH, kRG32Float);
    Run("create_uv_map", {t}, params, t);
    const cv::Mat got = Download(t, CV_32FC2);
    int misses = 0, worst_x = -1, worst_y = -1;
    double worst = 0;
    for (int y = 0; y < kUvH; ++y) {
      for (int x = 0; x < kUvW; ++x) {
        const cv::Vec2d w = want.at<cv::Vec2d>(c * kUvH + y, x);
        const cv::Vec2f g = got.at<cv::Vec2f>(y, x);
        if (w[0] == -1.0 && w[1] == -1.0) {
          ++misses;
          EXPECT_EQ(g, cv::Vec2f(-1.f, -1.f)) << x << "," << y;
          continue;
        }
        if (!std::isfinite(g[0]) || !std::isfinite(g[1])) {
          ADD_FAILURE() << "not a number at " << x << "," << y;
          continue;
        }
        // The longitude is a fraction of a turn: 0 and 1 are one place.
        const double du = std::fabs(g[0] - w[0]), d = std::max(std::min(du, 1.0 - du), std::fabs(g[1] - w[1]));
        if (d > worst) worst = d, worst_x = x, worst_y = y;
      }
    }
    EXPECT_LT(worst, 2e-4) << "at " << worst_x << "," << worst_y;
    if (c == 8) EXPECT_EQ(misses, kUvW * kUvH);
    if (c == 5 || c == 10) EXPECT_GT(misses, 0);
  }
}

// The window's lens maps and weights pulled through a UV map: the panorama
// size is lens 0's map's (also for a weight map of another size), positions
// outside are clamped ((-1, -1) to the top-left texel, a NaN to the first
// texel, infinities to the edges: a texel of the window that no lens sees
// would show lens 0's weight at the first texel, not 0), and the marker texels
// of a lens map are interpolated like any other value.
TEST_F(FisheyeKernels, RemapPullsPanoramaMapsThroughTheUvMap) {
  const KernelOracle& o = KernelOracle::Get();
  const cv::Mat m0 = o.Mat("remap_m0.bin", 7, 12, CV_32FC2), m1 = o.Mat("remap_m1.bin", 7, 12, CV_32FC2);
  const cv::Mat a0 = o.Mat("remap_a0.bin", 5, 9, CV_32FC1), a1 = o.Mat("remap_a1.bin", 8, 13, CV_32FC1);
  const cv::Mat uv = o.Mat("remap_uv.bin", 6, 10, CV_32FC2);
  ASSERT_FALSE(m0.empty() || m1.empty() || a0.empty() || a1.empty() || uv.empty());
  auto o0 = Texture(10, 6, kRG32Float), o1 = Texture(10, 6, kRG32Float);
  auto w0 = Texture(10, 6, kR32Float), w1 = Texture(10, 6, kR32Float);
  Run("remap_with_pano",
      {Texture(m0, kRG32Float), Texture(m1, kRG32Float), Texture(a0, kR32Float), Texture(a1, kR32Float),
       Texture(uv, kRG32Float), Texture(12, 7, kRGBA32Float), o0, o1, w0, w1},
      nullptr, o0);
  const struct {
    const char* name;
    std::shared_ptr<MetalTexture> tex;
    int type;
  } outs[4] = {{"o0", o0, CV_32FC2}, {"o1", o1, CV_32FC2}, {"w0", w0, CV_32FC1}, {"w1", w1, CV_32FC1}};
  for (const auto& out : outs) {
    SCOPED_TRACE(out.name);
    const cv::Mat want = o.Mat(std::string("remap_expect_") + out.name + ".bin", 6, 10, CV_MAKETYPE(CV_64F, CV_MAT_CN(out.type)));
    ASSERT_FALSE(want.empty());
    cv::Mat got;
    Download(out.tex, out.type).convertTo(got, CV_64F);
    EXPECT_LT(cv::norm(got, want, cv::NORM_INF), 1e-5);
  }
}

// A pass with one of its textures left unbound writes nothing.
TEST_F(FisheyeKernels, PassesWithATextureMissingWriteNothing) {
  const cv::Mat map(4, 6, CV_32FC2, cv::Scalar(0.5f, 0.5f)), weight(4, 6, CV_32FC1, cv::Scalar(1.f));
  const cv::Mat lens(4, 6, CV_8UC2, cv::Scalar(100, 200));
  const struct {
    const char* kernel;
    int count;  // textures of the pass
    int outputs[4];
  } passes[2] = {{"remap_with_pano", 10, {6, 7, 8, 9}}, {"render_pano", 7, {6, -1, -1, -1}}};
  const float settings[6] = {255.f, 255.f, 255.f, 0.f, 0.f, 0.f};
  int32_t raw[6];
  std::memcpy(raw, settings, sizeof(raw));
  raw[4] = 0;
  raw[5] = 3;
  for (const auto& pass : passes) {
    for (int missing = 0; missing < pass.count; ++missing) {
      if (std::string(pass.kernel) == "remap_with_pano" && missing == 5) continue;  // bound, never read
      SCOPED_TRACE(testing::Message() << pass.kernel << " without texture " << missing);
      std::vector<std::shared_ptr<MetalTexture>> tex;
      for (int i = 0; i < pass.count; ++i) {
        const bool render = std::string(pass.kernel) == "render_pano";
        const bool isOut = std::find(std::begin(pass.outputs), std::end(pass.outputs), i) != std::end(pass.outputs);
        if (isOut) {
          const bool twoCh = render || i < 8;
          const cv::Mat sentinel(4, 6, render ? CV_8UC4 : twoCh ? CV_32FC2 : CV_32FC1, cv::Scalar::all(7));
          tex.push_back(Texture(sentinel, render ? kRGBA8Unorm : twoCh ? kRG32Float : kR32Float));
        } else if (render) {
          tex.push_back(i < 2 ? Texture(lens, kRG8Unorm) : i < 4 ? Texture(map, kRG32Float) : Texture(weight, kR32Float));
        } else {
          tex.push_back(i < 2 || i == 4 ? Texture(map, kRG32Float) : i == 5 ? Texture(6, 4, kRGBA32Float)
                                                                            : Texture(weight, kR32Float));
        }
      }
      const std::shared_ptr<MetalTexture> grid = tex[pass.outputs[0]];
      tex[missing] = nullptr;
      auto pl = ctx_->NewPipelineState(kFisheye2PlaneMetalKey, kFisheye2PlaneMetalSource, pass.kernel);
      ASSERT_TRUE(pl);
      auto cmd = ctx_->NewCommandBuffer();
      auto enc = ctx_->NewComputeCommandEncoder(cmd);
      ASSERT_EQ(enc->SetComputePipelineSate(pl).code_, 0);
      for (int i = 0; i < pass.count; ++i) {
        if (tex[i]) ASSERT_EQ(enc->SetTexture(tex[i], i, false).code_, 0);
      }
      if (std::string(pass.kernel) == "render_pano") ASSERT_EQ(enc->SetBuffer(Buffer(raw, sizeof(raw)), 0, 0, false).code_, 0);
      ASSERT_EQ(enc->Dispatch(6, 4).code_, 0);
      ASSERT_EQ(enc->EndEncoding().code_, 0);
      ASSERT_EQ(cmd->Commit().code_, 0);
      ASSERT_EQ(cmd->WaitUntilCompleted().code_, 0);
      for (int o : pass.outputs) {
        if (o < 0 || !tex[o]) continue;
        const int type = o == 6 && std::string(pass.kernel) == "render_pano" ? CV_8UC4 : o < 8 ? CV_32FC2 : CV_32FC1;
        const cv::Mat got = Download(tex[o], type);
        EXPECT_EQ(cv::norm(got - cv::Scalar::all(7), cv::NORM_INF), 0.0) << "output " << o;
      }
    }
  }
}

class FisheyeRenderPass : public FisheyeKernels {
 protected:
  struct Settings {
    float max_val[4];
    int32_t format;
    int32_t pano_cam_index;
  };
  // The window of the two lens images through the oracle's window maps and
  // weights (9 x 7, drawn into a window of 13 x 10).
  cv::Mat Render(const cv::Mat lens[2], MetalPixelFormat lensFormat, const Settings& s) {
    const KernelOracle& o = KernelOracle::Get();
    std::vector<std::shared_ptr<MetalTexture>> tex;
    for (int k = 0; k < 2; ++k) tex.push_back(Texture(lens[k], lensFormat));
    for (int k = 0; k < 2; ++k) tex.push_back(Texture(o.Mat("render_map_" + std::to_string(k) + ".bin", 7, 9, CV_32FC2), kRG32Float));
    for (int k = 0; k < 2; ++k) tex.push_back(Texture(o.Mat("render_alpha_" + std::to_string(k) + ".bin", 7, 9, CV_32FC1), kR32Float));
    auto out = Texture(13, 10, kRGBA8Unorm);
    tex.push_back(out);
    Run("render_pano", tex, Buffer(&s, sizeof(s)), out);
    return Download(out, CV_8UC4);
  }
};

// Two 8-bit lens images blended by their weights, for each choice of lenses
// (none, lens 0, lens 1, both), with the channels' upper bounds below 255.
TEST_F(FisheyeRenderPass, LensChoicesBlendByWeight) {
  const KernelOracle& o = KernelOracle::Get();
  const cv::Mat lens[2] = {o.Mat("render_lens8_0.bin", 14, 20, CV_8UC2), o.Mat("render_lens8_1.bin", 12, 18, CV_8UC2)};
  const cv::Mat want = o.Mat("render_expect8.bin", 4 * 10, 13, CV_64FC2);
  ASSERT_FALSE(lens[0].empty() || lens[1].empty() || want.empty());
  // Bits above the two lenses' choose nothing: 7 is 3.
  for (int index : {0, 1, 2, 3, 7}) {
    SCOPED_TRACE(testing::Message() << "pano_cam_index " << index);
    const cv::Mat got = Render(lens, kRG8Unorm, {{200.f, 180.f, 255.f, 0.f}, 0, index});
    int off = 0, halves = 0;
    for (int y = 0; y < 10; ++y) {
      for (int x = 0; x < 13; ++x) {
        const cv::Vec4b g = got.at<cv::Vec4b>(y, x);
        EXPECT_EQ(g[2], 0);
        EXPECT_EQ(g[3], 255);
        const cv::Vec2d w = want.at<cv::Vec2d>((index & 3) * 10 + y, x);
        for (int c = 0; c < 2; ++c) {
          // The stored byte is the value rounded; at a value a hair from a
          // half the single-precision sum may fall on either side.
          const double frac = w[c] - std::floor(w[c]);
          if (std::fabs(frac - 0.5) < 1e-3) {
            ++halves;
            EXPECT_LE(std::fabs(g[c] - w[c]), 0.5 + 1e-3) << x << "," << y << " channel " << c;
            continue;
          }
          if (g[c] != std::lround(w[c])) {
            ++off;
            EXPECT_LE(std::abs(g[c] - std::lround(w[c])), 1) << x << "," << y << " channel " << c << " want " << w[c];
          }
        }
      }
    }
    // A lens value a hair from a whole level may be truncated to its
    // neighbour in single precision: a level, in a few places at most.
    EXPECT_LE(off, 4);
    if (index == 0) EXPECT_EQ(cv::norm(got - cv::Scalar(0, 0, 0, 255), cv::NORM_INF), 0.0);
  }
}

// Format 1: 16-bit lens samples blended as 16-bit values, handed out as their
// low and high byte; a sample of 0x1234 everywhere is (0x34, 0x12).
TEST_F(FisheyeRenderPass, SixteenBitSamplesAreHandedOutAsTheirBytes) {
  const KernelOracle& o = KernelOracle::Get();
  const cv::Mat lens[2] = {o.Mat("render_lens16_0.bin", 14, 20, CV_16UC1), o.Mat("render_lens16_1.bin", 12, 18, CV_16UC1)};
  const cv::Mat want = o.Mat("render_expect16.bin", 10, 13, CV_64FC2);
  ASSERT_FALSE(lens[0].empty() || lens[1].empty() || want.empty());
  const cv::Mat flat[2] = {cv::Mat(14, 20, CV_16UC1, cv::Scalar(0x1234)), cv::Mat(12, 18, CV_16UC1, cv::Scalar(0x1234))};
  const cv::Mat one = Render(flat, kR16Unorm, {{255.f, 255.f, 255.f, 0.f}, 1, 3});
  int covered = 0;
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 13; ++x) {
      // Where neither lens has a weight the window is black.
      const bool seen = want.at<cv::Vec2d>(y, x)[0] > 0;
      covered += seen;
      EXPECT_EQ(one.at<cv::Vec4b>(y, x), seen ? cv::Vec4b(0x34, 0x12, 0, 255) : cv::Vec4b(0, 0, 0, 255)) << x << "," << y;
    }
  }
  EXPECT_GT(covered, 13 * 10 / 2);
  EXPECT_LT(covered, 13 * 10);

  const cv::Mat got = Render(lens, kR16Unorm, {{255.f, 255.f, 255.f, 0.f}, 1, 3});
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 13; ++x) {
      const cv::Vec4b g = got.at<cv::Vec4b>(y, x);
      const double v = g[0] + 256.0 * g[1], w = std::floor(want.at<cv::Vec2d>(y, x)[0] + 0.5);
      EXPECT_LE(std::fabs(v - w), 1.0) << x << "," << y;
    }
  }
}

// The renderer's value tables: sample maxima by depth (16 bits are handed
// out as bytes, so their maximum is 255), black levels of the YUV layouts'
// chroma, and the four-buffer frame regrouped into planes of two lenses.
TEST(FisheyeRendererTables, MaximaBlackLevelsAndPlanes) {
  using R = Fisheye2PlaneRenderMetal;
  struct MaxCase {
    eBitType bit;
    float m;
  };
  const MaxCase maxima[] = {{BIT_8, 255.f}, {BIT_10, 1023.f}, {BIT_12, 4095.f}, {BIT_16, 255.f}};
  for (const MaxCase& c : maxima) EXPECT_EQ(R::GetMaxVal(c.bit), cv::Vec4f(c.m, c.m, c.m, 0.f)) << c.bit;
  struct BlackCase {
    ePixelFormat format;
    eBitType bit;
    int plane;
    cv::Vec4f want;
  };
  const BlackCase blacks[] = {
      {NV12, BIT_8, 0, {0, 128, 128, 0}},         {NV12, BIT_12, 1, {2048, 2048, 2048, 0}},
      {GRAY, BIT_8, 1, {0, 0, 0, 0}},             {YUV420, BIT_10, 2, {512, 512, 512, 0}},
      {YUV420, BIT_10, 0, {0, 512, 512, 0}},      {YUV420, BIT_16, 1, {128, 128, 128, 0}},
      {NV12, BIT_8, 3, {0, 128, 128, 0}},         {NV21, BIT_8, 1, {0, 0, 0, 0}},
      {BGR24, BIT_12, 0, {0, 0, 0, 0}},
  };
  for (const BlackCase& c : blacks)
    EXPECT_EQ(R::GetBlackVal(c.format, c.bit, c.plane), c.want) << c.format << " " << c.bit << " " << c.plane;

  std::vector<TkAlgoBuffer> four;
  for (int i = 0; i < 4; ++i) four.emplace_back(MAT, any(cv::Mat(2, 2, CV_8UC1, cv::Scalar(i))));
  std::vector<std::vector<cv::Mat>> planes;
  ASSERT_TRUE(R::SplitFrameToYUVPlanes(four, planes));
  ASSERT_EQ(planes.size(), 2u);
  for (int p = 0; p < 2; ++p) {
    ASSERT_EQ(planes[p].size(), 2u);
    for (int k = 0; k < 2; ++k) EXPECT_EQ(planes[p][k].at<uchar>(0, 0), 2 * p + k);
  }
  std::vector<std::vector<cv::Mat>> kept(1, std::vector<cv::Mat>(1, cv::Mat(1, 1, CV_8UC1, cv::Scalar(9))));
  four.pop_back();
  EXPECT_FALSE(R::SplitFrameToYUVPlanes(four, kept));
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0][0].at<uchar>(0, 0), 9);
}

struct DeviceFailure {
  const char* name;
  std::function<void()> arm;
  const char* check;
};

// A renderer whose device objects cannot be made (no device, a pipeline or
// a parameter buffer refused) does not open: -30 and the object named in
// the log, rather than an open renderer with nothing to draw with. Nothing
// is left half made: the next open of the same facade succeeds and draws.
TEST(FisheyeMetalInit, DeviceObjectsThatCannotBeMadeFailTheOpen) {
  const DeviceFailure cases[] = {
      {"no device", [] { mtl::hooks().no_device = true; }, "nullptr == context_"},
      {"a pipeline", [] { mtl::hooks().fail_pipeline = 1; }, "nullptr == pipeline"},
      {"a parameter buffer", [] { mtl::hooks().fail_allocation = 1; }, "nullptr == buffer"},
  };
  auto maps = std::make_shared<FisheyeMaps>();
  cv::Mat m(32, 64, CV_32FC2);
  for (int y = 0; y < m.rows; ++y) {
    for (int x = 0; x < m.cols; ++x) m.at<cv::Vec2f>(y, x) = cv::Vec2f(float(x) / m.cols, float(y) / m.rows);
  }
  maps->pano2fisheye_map0_ = m;
  maps->pano2fisheye_map1_ = m;
  TkRenderProjectParam p;
  p.fov = 60;
  p.aspect = 2.f;
  p.viewSize = cv::Point(16, 8);
  const cv::Mat lens(16, 16, CV_8UC2, cv::Scalar(90, 30));
  for (const DeviceFailure& c : cases) {
    SCOPED_TRACE(c.name);
    // The process-wide context is made again for this case, so that a
    // missing device is seen; the one every other test uses is put back.
    std::shared_ptr<MetalContext> saved;
    {
      std::lock_guard<std::mutex> lock(MetalContext::mtx_);
      saved = MetalContext::default_context_;
      if (c.check == std::string("nullptr == context_")) MetalContext::default_context_.reset();
    }
    Fisheye2PlaneRender r;
    crv::testing::LogCapture log;
    c.arm();
    const aError e = r.Open(METAL, BIT_8, GRAY);
    mtl::hooks().no_device = false;
    mtl::hooks().fail_pipeline = 0;
    mtl::hooks().fail_allocation = 0;
    {
      std::lock_guard<std::mutex> lock(MetalContext::mtx_);
      MetalContext::default_context_ = saved;
    }
    EXPECT_EQ(e.code_, -30);
    EXPECT_TRUE(log.ContainsError("fisheye_render_metal:")) << log.Text();
    EXPECT_TRUE(log.ContainsError(std::string("Init: ") + c.check)) << log.Text();
    TkAlgoBuffer out;
    EXPECT_EQ(r.RenderWindow({TkAlgoBuffer(MAT, any(lens)), TkAlgoBuffer(MAT, any(lens))}, out).code_, -11);
    ASSERT_EQ(r.Open(METAL, BIT_8, GRAY).code_, 0);
    ASSERT_EQ(r.UpdateParam(p, maps).code_, 0);
    ASSERT_EQ(r.RenderWindow({TkAlgoBuffer(MAT, any(lens)), TkAlgoBuffer(MAT, any(lens))}, out).code_, 0);
    const cv::Mat window = any_cast<cv::Mat>(out.GetBuffer());
    ASSERT_EQ(window.type(), CV_8UC4);
    EXPECT_EQ(window.at<cv::Vec4b>(4, 8), cv::Vec4b(90, 30, 0, 255));
  }
}

}  // namespace
