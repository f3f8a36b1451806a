/*
 * Draws the window on the Metal device in three compute passes: window pixel to panorama position,
 * panorama position to lens positions and weights, and lens samples to blended output. The passes
 * hand their results on through textures kept between frames. Init registers the kernels and
 * builds the pipelines; for each frame RenderWindow checks the inputs, Prepare uploads maps,
 * weights and parameters, and Process encodes the passes and waits for them. The kernel bodies are
 * C++ blocks that find their textures by slot number, so those numbers have to agree with the
 * arrays in Process.
 */
#include "render_projection/kernel_math.h"
#include "render_projection/fisheye2plane_render/fisheye_render_metal.h"
#include "render_projection/fisheye2plane_render/fisheye_render_cpu.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <mutex>

#include "hpc/metal/metal_buffer.h"
#include "hpc/metal/metal_command_buffer.h"
#include "hpc/metal/metal_compute_encoder.h"
#include "hpc/metal/metal_context.h"
#include "hpc/metal/metal_texture.h"
#include "llog/llog_message.h"
#include "mtl/kernel.h"
#include "mtl/metal.h"

namespace vxc {

const char* const kFisheye2PlaneMetalKey = "fisheye2plane_render_metal";
// The four kernel names recur in RegisterFisheyeKernels and in Init, so a rename has to be made in
// all three places.
const char* const kFisheye2PlaneMetalSource = R"(// Dual-fisheye window kernels.
library fisheye2plane_render_metal
kernel create_uv_map
kernel calc_pano_to_sphere
kernel remap_with_pano
kernel render_pano
)";

namespace {

// Parameter records are copied to the device buffers byte for byte and read back through the same
// structs, so member order and padding are part of the contract between Prepare and the kernels.
struct alignas(16) FmOmniParams {
  float invProj[16];
  float invView[16];
  float eye[4];
  float dstSize[2];
  float distance;
  float pad;
};
struct FmPaniniParams {
  float dstSize[2];
  float center[2];
  float focal[2];
  float invFocal[2];
  float distance;
  float pad;
};
struct alignas(16) FmParams {
  FmOmniParams omniParams;
  FmPaniniParams paniniParams;
  float mapSize[2];
  float rotation[4];
  float stillQuat[4];
  float paniniAlpha;
};
struct FmRenderParams {
  float max_val[4];
  int32_t format;
  int32_t pano_cam_index;
};
// The offsets add up as 160 bytes of FmOmniParams, 40 of FmPaniniParams and 8 of mapSize, which
// puts rotation at 208, stillQuat at 224 and paniniAlpha at 240. The 16-byte alignment then rounds
// the 244 bytes used up to 256.
static_assert(sizeof(FmParams) == 256 && offsetof(FmParams, stillQuat) == 224 &&
                  offsetof(FmParams, paniniAlpha) == 240,
              "Metal Alignment Error");
static_assert(sizeof(FmRenderParams) == 24, "Metal Alignment Error");


using kmath::V3;

// Casts a ray from the eye through a window pixel and gives the point where it meets the unit
// sphere around the origin, or false when the ray's line passes the sphere by.
bool FmOmni(float x, float y, const FmOmniParams& p, V3& out) {
  // Pixel centres span the full range: x = 0 gives -1 and x = width - 1 gives 1, while y is
  // flipped so that the top row gives 1. A window side of one pixel would divide by zero, which is
  // why RenderWindow asks for at least two.
  const float ndc[4] = {2.f * x / (p.dstSize[0] - 1.f) - 1.f, 1.f - 2.f * y / (p.dstSize[1] - 1.f), -1.f, 1.f};
  float e[4], w[3];
  for (int r = 0; r < 4; ++r) {
    e[r] = 0.f;
    // The matrices are stored by columns, so element (r, c) lies at c * 4 + r.
    for (int c = 0; c < 4; ++c) e[r] += p.invProj[c * 4 + r] * ndc[c];
  }
  // Only the rotation part of invView is applied, as this is a direction; the ray's origin comes
  // from eye.
  for (int r = 0; r < 3; ++r) w[r] = p.invView[r] * e[0] + p.invView[4 + r] * e[1] + p.invView[8 + r] * e[2];
  const float n = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
  const V3 o{p.eye[0], p.eye[1], p.eye[2]}, d{w[0] / n, w[1] / n, w[2] / n};
  // Solves |o + t * d|^2 = 1 for t. With the eye at the origin b is 0, c is -1 and disc is 4, so
  // the roots are 1 and -1.
  const float a = kmath::Dot(d, d), b = 2.f * kmath::Dot(o, d), c = kmath::Dot(o, o) - 1.f;
  const float disc = b * b - 4.f * a * c;
  if (disc < 0.f) return false;
  const float sq = std::sqrt(disc), t1 = (-b + sq) / (2.f * a), t2 = (-b - sq) / (2.f * a);
  // t1 is the larger root because a is positive. From inside the sphere the roots have opposite
  // signs, and the larger one is the point ahead of the eye.
  const float t = std::fabs(o.z) < 1.f ? std::max(t1, t2) : (t1 > 0.f ? t1 : t2);
  out = kmath::Add(o, kmath::Mul(d, t));
  return true;
}

bool FmPanini(float x, float y, const FmPaniniParams& p, V3& out) { return kmath::PaniniRay(x, y, p, out); }

// Normalised panorama position of a window pixel, (-1, -1) for a miss.
mtl::float2 FmCalculateUV(float x, float y, const FmParams& p) {
  V3 s{0, 0, 0};
  if (!FmOmni(x, y, p.omniParams, s)) return {-1.f, -1.f};
  V3 q = s;
  // Without a Panini share q stays equal to s and the blend below is skipped. A miss of the Panini
  // ray discards the pixel even if the first ray hit.
  if (p.paniniAlpha > 0.f && !FmPanini(x, y, p.paniniParams, q)) return {-1.f, -1.f};
  // Rounding can push the dot product of two unit vectors slightly past 1, where acos would answer
  // NaN.
  const float theta = std::acos(std::min(std::max(kmath::Dot(s, q), -1.f), 1.f));
  // Spherical interpolation from s to q by paniniAlpha, which keeps the result on the unit sphere.
  // At a right angle and a share of 0.5 both weights are sin(45°) / 1, about 0.707. Nearly equal
  // directions are left alone, since st would be close to zero.
  if (theta >= 1e-6f) {
    const float st = std::sin(theta), t = p.paniniAlpha;
    s = kmath::Add(kmath::Mul(s, std::sin((1.f - t) * theta) / st), kmath::Mul(q, std::sin(t * theta) / st));
  }
  const float* e = p.stillQuat;
  const float n = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2] + e[3] * e[3]);
  // The normalised conjugate, in x, y, z, w order, undoes the rotation held in stillQuat, which
  // Prepare fills from extraRotation.
  const float inv[4] = {n > 0 ? -e[0] / n : 1.f, n > 0 ? -e[1] / n : 0.f, n > 0 ? -e[2] / n : 0.f,
                        n > 0 ? e[3] / n : 0.f};
  s = kmath::Rotate(inv, s);
  const float pi = static_cast<float>(M_PI);
  // Longitude runs over 0 to 2 pi and the polar angle from 0 at +y to pi at -y. The direction (0,
  // 0, 1) lands in the middle of the panorama at (0.5, 0.5), and (1, 0, 0) at (0.25, 0.5).
  const float phi = std::atan2(-s.x, s.z) + pi;
  const float th = std::acos(std::min(std::max(s.y, -1.f), 1.f));
  return {phi / (2.f * pi), th / pi};
}

// Bilinear read at a texel position, clamped to the texture.
mtl::float4 FmSample(const mtl::Texture& t, float x, float y) {
  const int w = t.width(), h = t.height();
  // The clamp of the shading language (fmin of fmax): a NaN takes the lower
  // bound, as fmax answers the number beside a NaN, and never reaches the
  // conversion to int.
  x = x >= 0.f ? std::min(x, float(w - 1)) : 0.f;
  y = y >= 0.f ? std::min(y, float(h - 1)) : 0.f;
  // At the last column or row the neighbour is the texel itself, so no read leaves the texture.
  const int ix = int(x), iy = int(y), nx = std::min(ix + 1, w - 1), ny = std::min(iy + 1, h - 1);
  // rx and ry are the shares of the nearer-to-origin texel: x = 2.25 takes 0.75 of column 2 and
  // 0.25 of column 3.
  const float rx = 1.f - (x - ix), ry = 1.f - (y - iy);
  return t.Read(ix, iy) * (rx * ry) + t.Read(nx, iy) * ((1 - rx) * ry) + t.Read(ix, ny) * (rx * (1 - ry)) +
         t.Read(nx, ny) * ((1 - rx) * (1 - ry));
}

// The conversion of the shading language from a float to a 32-bit unsigned
// integer: towards zero, saturated at both ends, and 0 for a NaN (a blend of
// weights that are not finite, or a half-float lens sample that is not).
uint32_t FmToUint(float v) {
  // Written as a negated comparison so that a NaN, which compares false with everything, also ends
  // here.
  if (!(v > 0.f)) return 0u;
  // 2^32 is exact as a float while 2^32 - 1 is not, so the bound is tested with >=. A conversion
  // from beyond the range would be undefined in C++.
  if (v >= 4294967296.f) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(v);
}

// Runs fn over the texels of one grid block. The block's ends are exclusive and are cut to the
// bound texture, so a block reaching past its edge writes nothing outside.
template <class Fn>
void FmEach(const mtl::GridBlock& b, const mtl::Texture& bound, Fn fn) {
  const uint32_t xe = std::min<uint32_t>(b.x_end, bound.width()), ye = std::min<uint32_t>(b.y_end, bound.height());
  for (uint32_t y = b.y_begin; y < ye; ++y) {
    for (uint32_t x = b.x_begin; x < xe; ++x) fn(int(x), int(y));
  }
}

// Registers the kernels once per process, however many renderers are initialised and from
// whichever threads.
void RegisterFisheyeKernels() {
  static std::once_flag once;
  std::call_once(once, [] {
    mtl::KernelDef uv;
    uv.block = [](const mtl::KernelArgs& a, const mtl::GridBlock& b) {
      mtl::Texture* t = a.texture(0);
      const FmParams* p = a.buffer_as<const FmParams>(0);
      // A missing binding makes the kernel leave its output untouched; the kernels below do the
      // same.
      if (!t || !p) return;
      FmEach(b, *t, [&](int x, int y) {
        const mtl::float2 v = FmCalculateUV(float(x), float(y), *p);
        t->Write(mtl::float4(v.x, v.y, 0.f, 0.f), x, y);
      });
    };
    mtl::RegisterKernel("create_uv_map", uv);
    mtl::KernelDef sphere;
    sphere.block = [](const mtl::KernelArgs& a, const mtl::GridBlock& b) {
      mtl::Texture* t = a.texture(0);
      if (!t) return;
      // The height is taken as at least 2, so that H - 1 below is never zero for a one-row
      // texture.
      const float pi = 3.14159265358979323846f, W = float(t->width()), H = float(std::max(t->height(), 2));
      FmEach(b, *t, [&](int x, int y) {
        // Rows reach both poles, from 0 to pi, hence H - 1. Columns go once round, and column W
        // would repeat column 0, hence W: with W = 4 the angles are 2 pi, 3/2 pi, pi and 1/2 pi.
        const float th = y * pi / (H - 1), ph = 2 * pi - x * 2 * pi / W;
        t->Write(mtl::float4(std::sin(th) * std::cos(ph), std::sin(th) * std::sin(ph), std::cos(th), 255.f), x, y);
      });
    };
    mtl::RegisterKernel("calc_pano_to_sphere", sphere);
    mtl::KernelDef remap;
    remap.block = [](const mtl::KernelArgs& a, const mtl::GridBlock& b) {
      // The slot numbers are the indices of remapTex in Process: 0 to 3 are the panorama maps and
      // weights, 4 the UV map, and 6 to 9 the outputs at window size.
      mtl::Texture *m0 = a.texture(0), *m1 = a.texture(1), *a0 = a.texture(2), *a1 = a.texture(3), *uv = a.texture(4);
      mtl::Texture *o0 = a.texture(6), *o1 = a.texture(7), *w0 = a.texture(8), *w1 = a.texture(9);
      if (!m0 || !m1 || !a0 || !a1 || !uv || !o0 || !o1 || !w0 || !w1) return;
      FmEach(b, *o0, [&](int x, int y) {
        // Every position is clamped into the panorama, the miss marker
        // (-1, -1) and values that are not finite included.
        const mtl::float4 c = uv->Read(x, y);
        // Scaled like the sphere map, by the width across and by height - 1 down. The result is a
        // texel position on map 0's grid, and all four textures are read at it.
        const float px = c.x * m0->width(), py = c.y * (m0->height() - 1);
        o0->Write(FmSample(*m0, px, py), x, y);
        o1->Write(FmSample(*m1, px, py), x, y);
        w0->Write(FmSample(*a0, px, py), x, y);
        w1->Write(FmSample(*a1, px, py), x, y);
      });
    };
    mtl::RegisterKernel("remap_with_pano", remap);
    mtl::KernelDef render;
    render.block = [](const mtl::KernelArgs& a, const mtl::GridBlock& b) {
      // Slots follow renderTex in Process: two lens images, two position maps, two weights and the
      // output.
      mtl::Texture* lens[2] = {a.texture(0), a.texture(1)};
      mtl::Texture* maps[2] = {a.texture(2), a.texture(3)};
      mtl::Texture* alphas[2] = {a.texture(4), a.texture(5)};
      mtl::Texture* out = a.texture(6);
      const FmRenderParams* p = a.buffer_as<const FmRenderParams>(0);
      if (!out || !p || !maps[0] || !maps[1] || !alphas[0] || !alphas[1] || !lens[0] || !lens[1]) return;
      const float W = float(std::max(out->width(), 2)), H = float(std::max(out->height(), 2));
      FmEach(b, *out, [&](int x, int y) {
        // Stretches the output over the window maps corner to corner, since a pixel buffer may
        // differ in size from the window. With 1920 map columns and a 960 wide output, x = 959
        // reads column 959 * 1919 / 959 = 1919.
        const float xx = x * (maps[0]->width() - 1) / (W - 1), yy = y * (maps[0]->height() - 1) / (H - 1);
        float color[2] = {0.f, 0.f}, alphaSum = 0.f;
        for (int k = 0; k < 2; ++k) {
          // A bit mask of the lenses to draw: 1 is lens 0 alone, 2 is lens 1 alone and 3 is both.
          if (!(p->pano_cam_index & (1 << k))) continue;
          const float alpha = FmSample(*alphas[k], xx, yy).x;
          // Negated so that a NaN weight skips the lens as zero and negative ones do; alphaSum
          // therefore only adds up positive weights.
          if (!(alpha > 0.f)) continue;
          const mtl::float4 m = FmSample(*maps[k], xx, yy);
          // The maps hold normalised lens positions, so they are scaled by each lens image's own
          // size, and the two images need not match.
          const mtl::float4 s = FmSample(*lens[k], m.x * lens[k]->width(), m.y * lens[k]->height());
          if (p->format == 1) {
            // 16-bit samples are blended as 16-bit values and only then
            // handed out as their two bytes.
            color[0] += std::min(std::max(s.x * 65535.f, 0.f), 65535.f) * alpha;
          } else {
            // Each channel is cut down to a whole byte value before weighting, so an interpolated
            // 100.7 counts as 100. Samples above 1, which a half-float texture can hold, are
            // limited to 255.
            color[0] += std::min(std::max(float(FmToUint(std::max(s.x * 255.f, 0.f))), 0.f), 255.f) * alpha;
            color[1] += std::min(std::max(float(FmToUint(std::max(s.y * 255.f, 0.f))), 0.f), 255.f) * alpha;
          }
          alphaSum += alpha;
        }
        // Where no lens contributed the colour sums are zero too, and dividing by 1 keeps them so
        // instead of giving NaN.
        if (alphaSum <= 0.f) alphaSum = 1.f;
        float r, g;
        if (p->format == 1) {
          // Adding 0.5 before the truncation rounds to nearest, and the cap keeps the high byte
          // within 255. A blend of 4660, or 0x1234, is handed out as low byte 52 and high byte 18.
          const uint32_t v = FmToUint(std::min(color[0] / alphaSum + 0.5f, 65535.f));
          r = std::min(float(v & 0xFF), p->max_val[0]);
          g = std::min(float(v >> 8), p->max_val[1]);
        } else {
          // Dividing by the summed weights keeps the brightness when they do not add up to 1:
          // values 100 and 200 with weights 0.2 and 0.6 sum to 140, and 140 / 0.8 is 175.
          r = std::min(color[0] / alphaSum + 0.5f, p->max_val[0]);
          g = std::min(color[1] / alphaSum + 0.5f, p->max_val[1]);
        }
        // The output takes normalised values, so an 8-bit RGBA texture ends up with the two
        // channels, then 0 and 255, the pixel layout the CPU back end packs for two inputs.
        out->Write(mtl::float4(r / 255.f, g / 255.f, 0.f, 1.f), x, y);
      });
    };
    mtl::RegisterKernel("render_pano", render);
  });
}

aError FmRefuse(const char* function, errCode code, const char* check) {
  crv::LLogMessage("fisheye_render_metal", function, __LINE__, crv::kError) << "vxc: " << function << ": " << check;
  return aError(code, check, "vxc");
}

// A macro because it has to return from the calling function, which must itself return aError. The
// expression is evaluated once, and the do-while form lets it stand as the single statement of an
// if or a for.
#define FM_TRY(expr)                                                                            \
  do {                                                                                          \
    const aError fm_err = (expr);                                                               \
    if (fm_err.code_ != kOk) {                                                                  \
      crv::LLogMessage("fisheye_render_metal", "RenderWindow", __LINE__, crv::kError) << "vxc: " << fm_err; \
      return fm_err;                                                                            \
    }                                                                                           \
  } while (0)

}  // namespace

Fisheye2PlaneRenderMetal::Fisheye2PlaneRenderMetal() = default;
Fisheye2PlaneRenderMetal::~Fisheye2PlaneRenderMetal() = default;

aError Fisheye2PlaneRenderMetal::Init(eBitType bit, ePixelFormat format) {
  config_.bit_type = bit;
  config_.pixel_format = format;
  context_ = MetalContext::GetDefaultContext();
  if (!context_) return FmRefuse("Init", kMetalError, "nullptr == context_");
  // The kernels are registered before the pipelines are requested by the same names.
  RegisterFisheyeKernels();
  const char* key = kFisheye2PlaneMetalKey;
  const char* src = kFisheye2PlaneMetalSource;
  uv_map_pipeline_ = context_->NewPipelineState(key, src, "create_uv_map");
  render_pipeline_ = context_->NewPipelineState(key, src, "render_pano");
  pano2sphere_pipeline_ = context_->NewPipelineState(key, src, "calc_pano_to_sphere");
  remap_pipeline_ = context_->NewPipelineState(key, src, "remap_with_pano");
  if (!uv_map_pipeline_ || !render_pipeline_ || !pano2sphere_pipeline_ || !remap_pipeline_)
    return FmRefuse("Init", kMetalError, "nullptr == pipeline");
  // Both buffers have a fixed size and live as long as the renderer; Prepare overwrites their
  // contents for each frame.
  projection_params_buffer_ = context_->NewBuffer(sizeof(FmParams), true);
  render_params_buffer_ = context_->NewBuffer(sizeof(FmRenderParams), true);
  if (!projection_params_buffer_ || !render_params_buffer_) return FmRefuse("Init", kMetalError, "nullptr == buffer");
  return aError(kOk, "", "vxc");
}

// The largest sample value of a bit depth, such as 2^10 - 1 = 1023 for BIT_10. Types other than
// BIT_10 and BIT_12 get 255.
cv::Vec4f Fisheye2PlaneRenderMetal::GetMaxVal(eBitType bit) {
  const float m = bit == BIT_12 ? 4095.f : bit == BIT_10 ? 1023.f : 255.f;
  return cv::Vec4f(m, m, m, 0.f);
}

// Black in a YUV format needs chroma at half the range, 128 of 256 or 512 of 1024, while other
// formats use zero throughout. In planes 1 and 2 every colour component is chroma; otherwise the
// first one is luma and stays 0.
cv::Vec4f Fisheye2PlaneRenderMetal::GetBlackVal(ePixelFormat format, eBitType bit, int plane) {
  float v = 0.f;
  if (format == NV12 || format == YUV420) v = bit == BIT_12 ? 2048.f : bit == BIT_10 ? 512.f : 128.f;
  if (plane == 1 || plane == 2) return cv::Vec4f(v, v, v, 0.f);
  return cv::Vec4f(0.f, v, v, 0.f);
}

bool Fisheye2PlaneRenderMetal::SplitFrameToYUVPlanes(const std::vector<TkAlgoBuffer>& inputs,
                                                     std::vector<std::vector<cv::Mat>>& planes) {
  return Fisheye2PlaneRenderCpu::SplitFrameToYUVPlanes(inputs, planes);
}

// Keeps the texture while its size holds and replaces it otherwise. The format is not compared, so
// a given slot has to be used with one format throughout; for the lens slots it follows from the
// bit type given to Init.
aError Fisheye2PlaneRenderMetal::MakeTexture(std::shared_ptr<MetalTexture>& tex, int w, int h, int format) {
  if (tex && tex->GetWidth() == w && tex->GetHeight() == h) return aError(kOk, "", "vxc");
  tex = context_->NewTexture(w, h, static_cast<MetalPixelFormat>(format), 3, 0);
  if (!tex) return FmRefuse("RenderWindow", kMetalError, "nullptr == texture");
  return aError(kOk, "", "vxc");
}

// Brings the device state up to date for one frame and has to run before Process. It relies on
// RenderWindow having checked the projection and the maps. Uploads are repeated on every call, so
// values changed in place in the shared maps are picked up, while textures are only made anew when
// a size changes.
aError Fisheye2PlaneRenderMetal::Prepare(int inputFormat) {
  const FisheyeMaps& maps = *fisheye_maps_;
  render_param_ = projection_->GetParam();
  const cv::Mat& m0 = maps.pano2fisheye_map0_;
  pano2fisheye_map_textures_.resize(2);
  // Both textures take map 0's size, which holds because RenderWindow refuses maps of different
  // sizes.
  FM_TRY(MakeTexture(pano2fisheye_map_textures_[0], m0.cols, m0.rows, kRG32Float));
  FM_TRY(MakeTexture(pano2fisheye_map_textures_[1], m0.cols, m0.rows, kRG32Float));
  FM_TRY(pano2fisheye_map_textures_[0]->Upload(m0));
  FM_TRY(pano2fisheye_map_textures_[1]->Upload(maps.pano2fisheye_map1_));
  // Without a blend map lens 0 carries the whole window and lens 1 none.
  const cv::Mat alpha0 =
      maps.alpha_blend_map_.empty() ? cv::Mat(100, 200, CV_32FC1, cv::Scalar(1.f)) : maps.alpha_blend_map_;
  // The two weights add up to 1 at every texel: 0.3 for lens 0 leaves 0.7 for lens 1.
  const cv::Mat alpha1 = 1.0 - alpha0;
  pano_alpha_textures_.resize(2);
  FM_TRY(MakeTexture(pano_alpha_textures_[0], alpha0.cols, alpha0.rows, kR32Float));
  FM_TRY(MakeTexture(pano_alpha_textures_[1], alpha1.cols, alpha1.rows, kR32Float));
  FM_TRY(pano_alpha_textures_[0]->Upload(alpha0));
  FM_TRY(pano_alpha_textures_[1]->Upload(alpha1));

  const TkInnerProjectParam inner = projection_->GetInnerParam();
  // Value-initialised, so members not set below reach the device as zero.
  FmParams rec{};
  std::memcpy(rec.omniParams.invProj, inner.invProj, sizeof(inner.invProj));
  std::memcpy(rec.omniParams.invView, inner.invView, sizeof(inner.invView));
  std::memcpy(rec.omniParams.eye, inner.eye, sizeof(inner.eye));
  rec.omniParams.dstSize[0] = rec.paniniParams.dstSize[0] = float(render_param_.viewSize.x);
  rec.omniParams.dstSize[1] = rec.paniniParams.dstSize[1] = float(render_param_.viewSize.y);
  rec.omniParams.distance = rec.paniniParams.distance = render_param_.distance;
  std::memcpy(rec.paniniParams.center, inner.center, sizeof(inner.center));
  std::memcpy(rec.paniniParams.focal, inner.focal, sizeof(inner.focal));
  std::memcpy(rec.paniniParams.invFocal, inner.invFocal, sizeof(inner.invFocal));
  const TkQuat& q = render_param_.rotation;
  const TkQuat& e = render_param_.extraRotation;
  // Copied by name into x, y, z, w order, which the kernel's quaternion code expects,
  // independently of how TkQuat lays out its members.
  const float rq[4] = {q.x, q.y, q.z, q.w}, eq[4] = {e.x, e.y, e.z, e.w};
  std::memcpy(rec.rotation, rq, sizeof(rq));
  std::memcpy(rec.stillQuat, eq, sizeof(eq));
  rec.paniniAlpha = render_param_.paniniAlpha;
  projection_params_buffer_->Upload(&rec, sizeof(rec), 0);

  const int w = render_param_.viewSize.x, h = render_param_.viewSize.y;
  FM_TRY(MakeTexture(uv_map_texture_, w, h, kRG32Float));
  render2fisheye_map_textures_.resize(2);
  render_alpha_textures_.resize(2);
  for (int k = 0; k < 2; ++k) {
    FM_TRY(MakeTexture(render2fisheye_map_textures_[k], w, h, kRG32Float));
    FM_TRY(MakeTexture(render_alpha_textures_[k], w, h, kR32Float));
  }
  // The sphere map depends on nothing but the panorama's size, so its pass is run only when that
  // changes. It uses a command buffer of its own and has finished before Process starts.
  if (!pano2sphere_map_texture_ || pano2sphere_map_texture_->GetWidth() != m0.cols ||
      pano2sphere_map_texture_->GetHeight() != m0.rows) {
    FM_TRY(MakeTexture(pano2sphere_map_texture_, m0.cols, m0.rows, kRGBA32Float));
    FM_TRY(RunSinglePass(pano2sphere_pipeline_, pano2sphere_map_texture_, nullptr, nullptr));
  }
  const eBitType bit = config_.bit_type;
  FmRenderParams rp{};
  const float m = bit == BIT_12 ? 4095.f : bit == BIT_10 ? 1023.f : 255.f;
  rp.max_val[0] = rp.max_val[1] = rp.max_val[2] = m;
  // 0 stands for byte pairs, 1 for 16-bit normalised samples and 2 for half floats; render_pano
  // gives only 1 a path of its own.
  rp.format = inputFormat;
  rp.pano_cam_index = 3;
  render_params_buffer_->Upload(&rp, sizeof(rp), 0);
  return aError(kOk, "", "vxc");
}

// Runs one kernel over every texel of the texture in slot 0. With a null commandBuffer it creates
// one, commits it and waits, so the result is ready on return. With a given one the pass is only
// encoded, and the caller has to commit it.
aError Fisheye2PlaneRenderMetal::RunSinglePass(const std::shared_ptr<MetalComputePipelineState>& pipeline,
                                               const std::shared_ptr<MetalTexture>& texture,
                                               const std::shared_ptr<MetalBuffer>& params,
                                               std::shared_ptr<MetalCommandBuffer> commandBuffer) {
  if (!context_ || !pipeline || !texture) return FmRefuse("RenderWindow", kUninited, "!context_ || !pipeline || !texture");
  const bool own = !commandBuffer;
  if (own) commandBuffer = context_->NewCommandBuffer();
  auto enc = commandBuffer ? context_->NewComputeCommandEncoder(commandBuffer) : nullptr;
  if (!enc) return FmRefuse("RenderWindow", kMetalError, "nullptr == encoder");
  FM_TRY(enc->SetComputePipelineSate(pipeline));
  FM_TRY(enc->SetTexture(texture, 0, false));
  // Optional because calc_pano_to_sphere reads no buffer.
  if (params) FM_TRY(enc->SetBuffer(params, 0, 0, false));
  FM_TRY(enc->Dispatch(uint32_t(texture->GetWidth()), uint32_t(texture->GetHeight())));
  FM_TRY(enc->EndEncoding());
  if (own) {
    FM_TRY(commandBuffer->Commit());
    FM_TRY(commandBuffer->WaitUntilCompleted());
  }
  return aError(kOk, "", "vxc");
}

void Fisheye2PlaneRenderMetal::CalcPano2SphereMap(const std::shared_ptr<MetalTexture>& texture,
                                                  const std::shared_ptr<MetalCommandBuffer>& commandBuffer) {
  RunSinglePass(pano2sphere_pipeline_, texture, nullptr, commandBuffer);
}

void Fisheye2PlaneRenderMetal::CreateUVMap(const std::shared_ptr<MetalTexture>& texture,
                                           const std::shared_ptr<MetalBuffer>& paramBuffer,
                                           const std::shared_ptr<MetalBuffer>& /*extraBuffer*/,
                                           const std::shared_ptr<MetalCommandBuffer>& commandBuffer) {
  RunSinglePass(uv_map_pipeline_, texture, paramBuffer, commandBuffer);
}

// Encodes the three passes into one command buffer. Their order is fixed by the data:
// remap_with_pano reads the UV map that create_uv_map writes, and render_pano reads the positions
// and weights that remap_with_pano writes.
aError Fisheye2PlaneRenderMetal::Process(const std::shared_ptr<MetalTexture>& lens0,
                                         const std::shared_ptr<MetalTexture>& lens1,
                                         const std::shared_ptr<MetalTexture>& out) {
  auto cmd = context_->NewCommandBuffer();
  auto enc = cmd ? context_->NewComputeCommandEncoder(cmd) : nullptr;
  if (!enc) return FmRefuse("RenderWindow", kMetalError, "nullptr == encoder");
  FM_TRY(enc->SetComputePipelineSate(uv_map_pipeline_));
  FM_TRY(enc->SetTexture(uv_map_texture_, 0, false));
  FM_TRY(enc->SetBuffer(projection_params_buffer_, 0, 0, false));
  FM_TRY(enc->Dispatch(uint32_t(uv_map_texture_->GetWidth()), uint32_t(uv_map_texture_->GetHeight())));
  FM_TRY(enc->SetComputePipelineSate(remap_pipeline_));
  const std::shared_ptr<MetalTexture> remapTex[10] = {
      pano2fisheye_map_textures_[0], pano2fisheye_map_textures_[1], pano_alpha_textures_[0], pano_alpha_textures_[1],
      uv_map_texture_,               pano2sphere_map_texture_,      render2fisheye_map_textures_[0],
      render2fisheye_map_textures_[1], render_alpha_textures_[0],   render_alpha_textures_[1]};
  // The array index is the slot number the kernel asks for, so entries cannot be reordered on one
  // side alone.
  for (int i = 0; i < 10; ++i) FM_TRY(enc->SetTexture(remapTex[i], i, false));
  FM_TRY(enc->Dispatch(uint32_t(render2fisheye_map_textures_[0]->GetWidth()),
                       uint32_t(render2fisheye_map_textures_[0]->GetHeight())));
  FM_TRY(enc->SetComputePipelineSate(render_pipeline_));
  const std::shared_ptr<MetalTexture> renderTex[7] = {lens0, lens1, render2fisheye_map_textures_[0],
                                                      render2fisheye_map_textures_[1], render_alpha_textures_[0],
                                                      render_alpha_textures_[1], out};
  for (int i = 0; i < 7; ++i) FM_TRY(enc->SetTexture(renderTex[i], i, false));
  FM_TRY(enc->SetBuffer(render_params_buffer_, 0, 0, false));
  // Covers the output's own size, unlike the two passes before, which cover the window's.
  FM_TRY(enc->Dispatch(uint32_t(out->GetWidth()), uint32_t(out->GetHeight())));
  FM_TRY(enc->EndEncoding());
  FM_TRY(cmd->Commit());
  // Waiting here lets RenderWindow download the output, or the caller use the pixel buffer, as
  // soon as this returns.
  FM_TRY(cmd->WaitUntilCompleted());
  return aError(kOk, "", "vxc");
}

aError Fisheye2PlaneRenderMetal::RenderWindow(const std::vector<TkAlgoBuffer>& inputs, TkAlgoBuffer& output) {
  if (!context_ || !render_pipeline_) return FmRefuse("RenderWindow", kUninited, "!context_");
  // Lists of pixel buffers are counted where they are drawn; an image path
  // needs both lens images.
  if (inputs.empty() || (inputs.size() < 2 && inputs[0].GetBufferType() != PIXEL_BUFFER))
    return FmRefuse("RenderWindow", kInvalidParam, "inputs.size() < 2");
  if (!projection_ || !fisheye_maps_) return FmRefuse("RenderWindow", kUninited, "!projection_ || !fisheye_maps_");
  const FisheyeMaps& maps = *fisheye_maps_;
  // The maps are uploaded into two-channel float textures sized after map 0, so any other type or
  // a differing size has to be stopped here.
  if (maps.pano2fisheye_map0_.type() != CV_32FC2 || maps.pano2fisheye_map1_.type() != CV_32FC2 ||
      maps.pano2fisheye_map0_.size() != maps.pano2fisheye_map1_.size() || maps.pano2fisheye_map0_.empty())
    return FmRefuse("RenderWindow", kInvalidParam, "pano2fisheye maps are not two CV_32FC2 maps of one size");
  if (!maps.alpha_blend_map_.empty() && maps.alpha_blend_map_.type() != CV_32FC1)
    return FmRefuse("RenderWindow", kInvalidParam, "alpha_blend_map_.type() != CV_32FC1");
  const cv::Point vs = projection_->GetParam().viewSize;
  // FmOmni divides by the window size minus one, so a side of one pixel has no valid ray.
  if (vs.x < 2 || vs.y < 2) return FmRefuse("RenderWindow", kInvalidParam, "param.viewSize.x < 2 || param.viewSize.y < 2");
  const bool wide = config_.bit_type == BIT_12 || config_.bit_type == BIT_16;
  const TkAlgoBufferType inKind = inputs[0].GetBufferType(), outKind = output.GetBufferType();

  // Lens images in matrices give either a new matrix, when output is NONE, or a drawing into the
  // caller's pixel buffer. An output that already holds a MAT is not accepted and ends at the
  // refusal below.
  if (inKind == MAT && (outKind == NONE || outKind == PIXEL_BUFFER)) {
    // Lens images are two 8-bit channels under 8 bits and 16-bit grey under
    // 12 or 16: no lens texture takes the images of any other bit type.
    if (!wide && config_.bit_type != BIT_8)
      return FmRefuse("RenderWindow", kUnsupport, "lens images of this bit type have no texture");
    const cv::Mat A = any_cast<cv::Mat>(inputs[0].GetBuffer()), B = any_cast<cv::Mat>(inputs[1].GetBuffer());
    const int want = wide ? CV_16UC1 : CV_8UC2;
    if (A.type() != want || B.type() != want) return FmRefuse("RenderWindow", kInvalidParam, "lens image type != bit type");
    // Called after the image checks, so a refused lens image costs no uploads.
    FM_TRY(Prepare(wide ? 1 : 0));
    input_textures_.resize(2);
    FM_TRY(MakeTexture(input_textures_[0], A.cols, A.rows, wide ? kR16Unorm : kRG8Unorm));
    FM_TRY(MakeTexture(input_textures_[1], B.cols, B.rows, wide ? kR16Unorm : kRG8Unorm));
    FM_TRY(input_textures_[0]->Upload(A));
    FM_TRY(input_textures_[1]->Upload(B));
    if (outKind == PIXEL_BUFFER) {
      __CVBuffer* pb = any_cast<__CVBuffer*>(output.GetBuffer());
      if (pb == nullptr) return FmRefuse("RenderWindow", kInvalidParam, "output pixel buffer == nullptr");
      pb_textures_.resize(1);
      // The last pass writes through a texture view of the pixel buffer, so this path has no
      // download step.
      FM_TRY(context_->GetMetalSharedTextures(pb, pb_textures_[0], 3, kInvalid));
      return Process(input_textures_[0], input_textures_[1], pb_textures_[0]);
    }
    FM_TRY(MakeTexture(output_texture_, vs.x, vs.y, kRGBA8Unorm));
    FM_TRY(Process(input_textures_[0], input_textures_[1], output_texture_));
    // cv::Mat takes rows first, hence y before x.
    cv::Mat image(vs.y, vs.x, CV_8UC4, cv::Scalar::all(0));
    FM_TRY(output_texture_->Download(image));
    output = TkAlgoBuffer(MAT, any(image));
    return aError(kOk, "", "vxc");
  }
  if (inKind == PIXEL_BUFFER) {
    if (inputs.size() != 2 && inputs.size() != 4) {
      crv::LLogMessage("fisheye_render_metal", "RenderWindowPixelBuffer", __LINE__, crv::kError)
          << "vxc: " << "RenderWindowPixelBuffer" << ": " << "true";
      return aError(kInvalidParam, "", "vxc");
    }
    const size_t n = inputs.size();
    std::vector<__CVBuffer*> lenses(n);
    for (size_t i = 0; i < n; ++i) lenses[i] = any_cast<__CVBuffer*>(inputs[i].GetBuffer());
    __CVBuffer* out = any_cast<__CVBuffer*>(output.GetBuffer());
    if (!lenses[0] || !lenses[1] || !out) return FmRefuse("RenderWindow", kInvalidParam, "pixel buffer == nullptr");
    // Views of every plane's lenses, then of the output. The first plane
    // is the one drawn, so only its views must exist; the second plane's
    // are made for its lenses and not looked at.
    pb_textures_.resize(n + 1);
    FM_TRY(context_->GetMetalSharedTextures(lenses[0], pb_textures_[0], 3, kInvalid));
    FM_TRY(context_->GetMetalSharedTextures(lenses[1], pb_textures_[1], 3, kInvalid));
    for (size_t i = 2; i < n; ++i) context_->GetMetalSharedTextures(lenses[i], pb_textures_[i], 3, kInvalid);
    FM_TRY(context_->GetMetalSharedTextures(out, pb_textures_[n], 3, kInvalid));
    int format = 0;
    // The lens buffer itself decides between the two 16-bit kinds, which is why its view must
    // exist before Prepare is called.
    if (wide) format = pb_textures_[0]->pixel_format_ == kR16Float ? 2 : 1;
    FM_TRY(Prepare(format));
    return Process(pb_textures_[0], pb_textures_[1], pb_textures_[n]);
  }
  // Nothing was rendered for this pair of buffer kinds.
  return FmRefuse("RenderWindow", kInvalidParam, "no render for these input and output buffer kinds");
}

}  // namespace vxc
