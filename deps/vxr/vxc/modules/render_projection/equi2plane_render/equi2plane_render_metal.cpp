/*
 * Maps each pixel of an output window to a position in an equirectangular frame and blends the
 * four source pixels around it, using compute kernels defined here as grid-block functions. Init
 * registers the kernels and builds their pipelines, UpdateParam packs the projection into one
 * shared parameter record, and RenderWindow then chooses a path by buffer type; it refuses to run
 * until both have succeeded once. Images and pixel buffers meet in one texture kernel, while
 * caller-owned buffers go through a float or half-float kernel, a scratch buffer and a row copy.
 * The render paths wait for the device to finish before they report success.
 */
#include "render_projection/kernel_math.h"
#include "render_projection/equi2plane_render/equi2plane_render_metal.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <mutex>

#include "hpc/hpctrace/hpctrace.h"
#include "hpc/metal/metal_blit_encoder.h"
#include "hpc/metal/metal_buffer.h"
#include "hpc/metal/metal_command_buffer.h"
#include "hpc/metal/metal_compute_encoder.h"
#include "hpc/metal/metal_context.h"
#include "hpc/metal/metal_device.h"
#include "hpc/metal/metal_texture.h"
#include "llog/llog_message.h"
#include "mtl/kernel.h"
#include "mtl/metal.h"

namespace vxc {

namespace {

// Records as the kernels read them.
struct alignas(16) E2pOmniParams {
  // Both matrices are column-major: row r, column c sits at index c * 4 + r, which is how E2pOmni
  // indexes them.
  float invProj[16];
  float invView[16];
  // Ray origin relative to the centre of the unit sphere; the first three components are read.
  float eye[4];
  // Window size in pixels, held as float because the kernels divide by size - 1.
  float dstSize[2];
  float distance;
  float pad;
};
struct E2pPaniniParams {
  float dstSize[2];
  float center[2];
  float focal[2];
  float invFocal[2];
  float distance;
  float pad;
};
// The members end at byte 228 (160 + 40 + 8 + 16 + 4), and the 16-byte alignment rounds the record
// up to 240.
struct alignas(16) E2pParams {
  E2pOmniParams omniParams;
  E2pPaniniParams paniniParams;
  float mapSize[2];
  float rotation[4];
  float paniniAlpha;
};
// UploadParams copies the record as raw bytes and the kernels read it back at fixed offsets, so a
// reordered, added or resized field has to stop the build here rather than shift every value after
// it.
static_assert(sizeof(E2pOmniParams) == 160, "Metal Alignment Error");
static_assert(sizeof(E2pPaniniParams) == 40, "Metal Alignment Error");
static_assert(sizeof(E2pParams) == 240, "Metal Alignment Error");
static_assert(offsetof(E2pParams, paniniParams) == 160 && offsetof(E2pParams, mapSize) == 200 &&
                  offsetof(E2pParams, rotation) == 208 && offsetof(E2pParams, paniniAlpha) == 224,
              "Metal Alignment Error");

// The kernel names must stay identical in three places: this text, the RegisterKernel calls and
// the NewPipelineState calls in Init.
const char* const kEqui2PlaneSource = R"(// Equirectangular-to-plane window kernels.
library equi2plane_render_metal
kernel calculateUVMap
kernel renderWindow
kernel renderWindowBuffer
kernel renderWindowBufferHalf
)";

using kmath::V3;

// Solves |o + t * d| = 1 for t, the crossing of a ray with the unit sphere. For o = (0, 0, 0.5)
// and d = (0, 0, -1): a = 1, b = -1, c = -0.75, disc = 4, so t1 = 1.5 and t2 = -0.5; t1 is taken
// and out becomes (0, 0, -1). On false, out is left as it was.
bool E2pIntersect(V3 o, V3 d, V3& out) {
  const float a = kmath::Dot(d, d);
  if (a < 1e-8f) return false;
  const float b = 2.f * kmath::Dot(o, d), c = kmath::Dot(o, o) - 1.f;
  const float disc = b * b - 4.f * a * c;
  if (disc < 0.f) return false;
  const float sq = std::sqrt(disc);
  const float t1 = (-b + sq) / (2.f * a), t2 = (-b - sq) / (2.f * a);
  // Since a is positive, t1 is never below t2. From inside the sphere the roots have opposite
  // signs and the larger one is the hit ahead of the eye.
  const float t = std::fabs(o.z) < 1.f ? std::max(t1, t2) : (t1 > 0.f ? t1 : t2);
  out = kmath::Add(o, kmath::Mul(d, t));
  return true;
}

// Unprojects a window pixel to a world direction and intersects that ray, started at the eye, with
// the sphere.
bool E2pOmni(float x, float y, const E2pOmniParams& p, V3& out) {
  // Pixel centres span the full range: x = 0 gives -1 and x = dstSize[0] - 1 gives 1, so in a
  // window 1921 wide column 960 gives 0. The y axis is flipped, so row 0 is at +1, the top.
  const float ndc[4] = {2.f * x / (p.dstSize[0] - 1.f) - 1.f, 1.f - 2.f * y / (p.dstSize[1] - 1.f), -1.f, 1.f};
  float e[4], w[3];
  for (int r = 0; r < 4; ++r) {
    e[r] = 0.f;
    for (int c = 0; c < 4; ++c) e[r] += p.invProj[c * 4 + r] * ndc[c];
  }
  // The vector is used as a direction, so the translation column of invView and the component e[3]
  // stay out of it; the position comes from eye alone.
  for (int r = 0; r < 3; ++r) w[r] = p.invView[r] * e[0] + p.invView[4 + r] * e[1] + p.invView[8 + r] * e[2];
  // A zero-length direction turns into NaN in the division below. NaN passes both comparisons in
  // E2pIntersect, so the kernels' finiteness test is what finally turns such a pixel into zeros.
  const float n = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
  return E2pIntersect({p.eye[0], p.eye[1], p.eye[2]}, {w[0] / n, w[1] / n, w[2] / n}, out);
}

// Ray of the second projection, evaluated only when paniniAlpha is above 0.
bool E2pPanini(float x, float y, const E2pPaniniParams& p, V3& out) { return kmath::PaniniRay(x, y, p, out); }

// Source position in pixels of a window pixel; x < 0 when its ray misses.
mtl::float2 E2pCalculateUV(float x, float y, const E2pParams& p) {
  // s is the sphere point of the perspective ray, q that of the Panini ray, and m the blend of the
  // two.
  V3 s{0, 0, 0};
  if (!E2pOmni(x, y, p.omniParams, s)) return {-1.f, -1.f};
  // With paniniAlpha at 0, q stays equal to s, the angle between them is about 0 and the blend
  // leaves m at s.
  V3 q = s;
  if (p.paniniAlpha > 0.f && !E2pPanini(x, y, p.paniniParams, q)) return {-1.f, -1.f};
  V3 m = s;
  // Rounding can push the dot product of two unit vectors slightly past 1, where acos would return
  // NaN; the clamp prevents that.
  const float theta = std::acos(std::min(std::max(kmath::Dot(s, q), -1.f), 1.f));
  const float st = std::sin(theta);
  // Spherical interpolation from s (t = 0) to q (t = 1), which keeps m on the sphere. At 90
  // degrees and t = 0.5 both weights are sin(45) / sin(90) = 0.707. When the two points nearly
  // coincide, the division by st would be close to 0 / 0, so m simply stays s.
  if (theta >= 1e-6f && std::fabs(st) >= 1e-8f) {
    const float t = p.paniniAlpha;
    m = kmath::Add(kmath::Mul(s, std::sin((1.f - t) * theta) / st), kmath::Mul(q, std::sin(t * theta) / st));
  }
  // The rotation, a quaternion in x, y, z, w order, comes after the blend so that both projections
  // turn together.
  m = kmath::Rotate(p.rotation, m);
  const float pi = static_cast<float>(M_PI);
  // Looking along -z gives phi = pi, the middle of the map, and m.y = 1 gives th = 0, its top row.
  // For m = (0, 0, -1) and a 4096 x 2048 map the result is (2047.5, 1023.5). A real hit therefore
  // never comes out as -1, which leaves that value free to mark a miss.
  const float phi = std::atan2(m.x, -m.z) + pi;
  const float th = std::acos(std::min(std::max(m.y, -1.f), 1.f));
  return {phi / (2.f * pi) * (p.mapSize[0] - 1.f), th / pi * (p.mapSize[1] - 1.f)};
}

// Bilinear weights and neighbours of a position inside [0, w) x [0, h);
// neighbours past the last column or row read that column or row.
struct E2pTaps {
  // x0, y0 is the upper-left neighbour and x1, y1 the lower-right one; fx and fy are the shares
  // given to the x1 column and the y1 row.
  int x0, x1, y0, y1;
  float fx, fy;
};
// For w = 4, uv.x = 2.25 gives x0 = 2, x1 = 3, fx = 0.25, while uv.x = 3.25 is clamped to 3 and
// gives x0 = x1 = 3, fx = 0. Both w and h must be at least 1, or the indices turn negative.
E2pTaps E2pTapsAt(mtl::float2 uv, int w, int h) {
  // Written so that a NaN lands on 0 instead of reaching the conversion.
  const float px = uv.x >= 0.f ? std::min(uv.x, static_cast<float>(w - 1)) : 0.f;
  const float py = uv.y >= 0.f ? std::min(uv.y, static_cast<float>(h - 1)) : 0.f;
  E2pTaps t;
  t.x0 = static_cast<int>(px);
  t.y0 = static_cast<int>(py);
  t.fx = px - t.x0;
  t.fy = py - t.y0;
  t.x1 = std::min(t.x0 + 1, w - 1);
  t.y1 = std::min(t.y0 + 1, h - 1);
  return t;
}

// Resamples four-channel pixels of type Sample from one linear buffer to another. Both frames may
// restrict the work to a region of interest; the map then covers just the input region and the
// window just the output region.
template <class Sample>
void E2pBufferKernel(const mtl::KernelArgs& args, const mtl::GridBlock& b) {
  // These slot numbers must match the SetBuffer calls in RenderBuffers.
  const Sample* in = args.buffer_as<const Sample>(0);
  const FrameInfo* ii = args.buffer_as<const FrameInfo>(1);
  Sample* out = args.buffer_as<Sample>(2);
  const FrameInfo* oi = args.buffer_as<const FrameInfo>(3);
  const E2pParams* p = args.buffer_as<const E2pParams>(4);
  // A missing binding makes the block return without writing and without reporting an error.
  if (!in || !ii || !out || !oi || !p) return;
  const uint32_t xe = std::min(b.x_end, oi->width), ye = std::min(b.y_end, oi->height);
  const int ix = ii->use_roi ? static_cast<int>(ii->roi.x) : 0, iy = ii->use_roi ? static_cast<int>(ii->roi.y) : 0;
  // Taking the size of the region instead of the frame keeps the clamping in E2pTapsAt inside the
  // region, so pixels around it never bleed into its edge.
  const int iw = ii->use_roi ? static_cast<int>(ii->roi.width) : static_cast<int>(ii->width);
  const int ih = ii->use_roi ? static_cast<int>(ii->roi.height) : static_cast<int>(ii->height);
  for (uint32_t y = b.y_begin; y < ye; ++y) {
    for (uint32_t x = b.x_begin; x < xe; ++x) {
      // Pitch counts pixels, not bytes: with pitch 1000, pixel (3, 2) starts at sample (2 * 1000 +
      // 3) * 4 = 8012. The size_t cast keeps the product out of 32-bit arithmetic.
      Sample* o = out + (static_cast<size_t>(y) * oi->pitch + x) * 4;
      int wx = static_cast<int>(x), wy = static_cast<int>(y);
      // Pixels outside the output region are set to zero rather than skipped, because
      // RenderBuffers later copies whole rows of the scratch buffer to the caller. Anything the
      // caller had there, within the frame's width, is overwritten.
      if (oi->use_roi) {
        if (x < oi->roi.x || y < oi->roi.y || x >= oi->roi.x + oi->roi.width || y >= oi->roi.y + oi->roi.height) {
          for (int k = 0; k < 4; ++k) o[k] = Sample(0.f);
          continue;
        }
        // The projection expects coordinates that start at the window's own corner, so the
        // region's origin is taken off.
        wx -= static_cast<int>(oi->roi.x);
        wy -= static_cast<int>(oi->roi.y);
      }
      const mtl::float2 uv = E2pCalculateUV(static_cast<float>(wx), static_cast<float>(wy), *p);
      // No source, as for the CPU renderer: the (-1, -1) of a failed ray, or
      // a position that is not finite (parameters at the edge of floats).
      if (!(uv.x >= 0.f) || !std::isfinite(uv.x) || !std::isfinite(uv.y)) {
        for (int k = 0; k < 4; ++k) o[k] = Sample(0.f);
        continue;
      }
      const E2pTaps t = E2pTapsAt(uv, iw, ih);
      // The region's origin is added only here, after the neighbours were clamped in region
      // coordinates.
      auto at = [&](int cx, int cy) { return in + (static_cast<size_t>(iy + cy) * ii->pitch + (ix + cx)) * 4; };
      const Sample *a = at(t.x0, t.y0), *bb = at(t.x1, t.y0), *c = at(t.x0, t.y1), *d = at(t.x1, t.y1);
      for (int k = 0; k < 4; ++k) {
        // The four weights add up to 1: fx = 0.25 and fy = 0.5 give 0.375, 0.125, 0.375 and 0.125.
        const float v = float(a[k]) * (1 - t.fx) * (1 - t.fy) + float(bb[k]) * t.fx * (1 - t.fy) +
                        float(c[k]) * (1 - t.fx) * t.fy + float(d[k]) * t.fx * t.fy;
        o[k] = Sample(v);
      }
    }
  }
}

// Every renderer's Init calls this, but the registration is shared by the whole process, so it
// runs once, whichever thread gets there first.
void RegisterEqui2PlaneKernels() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Stores the source position itself in the first two channels; a pixel whose ray misses holds
    // (-1, -1).
    mtl::KernelDef uv;
    uv.block = [](const mtl::KernelArgs& args, const mtl::GridBlock& b) {
      mtl::Texture* map = args.texture(0);
      const E2pParams* p = args.buffer_as<const E2pParams>(0);
      if (!map || !p) return;
      const uint32_t xe = std::min<uint32_t>(b.x_end, map->width()), ye = std::min<uint32_t>(b.y_end, map->height());
      for (uint32_t y = b.y_begin; y < ye; ++y) {
        for (uint32_t x = b.x_begin; x < xe; ++x) {
          const mtl::float2 v = E2pCalculateUV(float(x), float(y), *p);
          map->Write(mtl::float4(v.x, v.y, 0.f, 0.f), int(x), int(y));
        }
      }
    };
    mtl::RegisterKernel("calculateUVMap", uv);
    mtl::KernelDef tex;
    // Texture counterpart of E2pBufferKernel, without regions. Its parameter record sits in buffer
    // slot 0, not 4, and RunTextureKernel binds it there.
    tex.block = [](const mtl::KernelArgs& args, const mtl::GridBlock& b) {
      mtl::Texture* src = args.texture(0);
      mtl::Texture* dst = args.texture(1);
      const E2pParams* p = args.buffer_as<const E2pParams>(0);
      // An empty source has no pixel to read: the clamp to width - 1 would produce index -1.
      if (!src || !dst || !p || src->width() < 1 || src->height() < 1) return;
      const uint32_t xe = std::min<uint32_t>(b.x_end, dst->width()), ye = std::min<uint32_t>(b.y_end, dst->height());
      for (uint32_t y = b.y_begin; y < ye; ++y) {
        for (uint32_t x = b.x_begin; x < xe; ++x) {
          const mtl::float2 v = E2pCalculateUV(float(x), float(y), *p);
          if (!(v.x >= 0.f) || !std::isfinite(v.x) || !std::isfinite(v.y)) {
            dst->Write(mtl::float4(0.f), int(x), int(y));
            continue;
          }
          const E2pTaps t = E2pTapsAt(v, src->width(), src->height());
          // All four channels are weighted alike, so the result does not depend on whether the
          // texture holds BGRA or RGBA data.
          const mtl::float4 r = src->Read(t.x0, t.y0) * ((1 - t.fx) * (1 - t.fy)) +
                                src->Read(t.x1, t.y0) * (t.fx * (1 - t.fy)) +
                                src->Read(t.x0, t.y1) * ((1 - t.fx) * t.fy) + src->Read(t.x1, t.y1) * (t.fx * t.fy);
          dst->Write(r, int(x), int(y));
        }
      }
    };
    mtl::RegisterKernel("renderWindow", tex);
    mtl::KernelDef f32;
    f32.block = E2pBufferKernel<float>;
    mtl::RegisterKernel("renderWindowBuffer", f32);
    mtl::KernelDef f16;
    f16.block = E2pBufferKernel<cv::float16_t>;
    mtl::RegisterKernel("renderWindowBufferHalf", f16);
  });
}

// Logs a failure where it is first detected and builds the error for it. The function name and the
// check text are what identify the failing test in the log.
aError E2pRefuse(const char* function, errCode code, const std::string& check) {
  crv::LLogMessage("equi2plane_render_metal", function, __LINE__, crv::kError) << "vxc: " << function << ": " << check;
  return aError(code, check, "vxc");
}

// Logs an error that came from a callee and returns it unchanged, so one failure can appear in the
// log once for each level it passes through.
aError E2pPass(const char* function, const aError& err) {
  crv::LLogMessage("equi2plane_render_metal", function, __LINE__, crv::kError) << "vxc: " << err;
  return err;
}

// The layout of a buffer frame: sizes, element size, pitch, region, and a
// buffer long enough for every row it names.
aError E2pCheckFrame(const FrameInfo& info, void* data, uint32_t eleSize, cv::Size expected, bool isInput) {
  const char* fn = "RunCmdRender";
  if (info.width == 0 || info.height == 0 || info.pitch == 0 || info.element_size == 0)
    return E2pRefuse(fn, kInvalidParam, "info.width == 0 || info.height == 0 || info.pitch == 0 || info.element_size == 0");
  // Element size is bytes per pixel, not per channel: 8 for half floats and 16 for floats.
  if (info.element_size != eleSize) return E2pRefuse(fn, kInvalidParam, "info.element_size != ele_size");
  if (info.pitch < info.width) return E2pRefuse(fn, kInvalidParam, "info.pitch < info.width");
  // With a region, the region must have the expected size and the frame around it may be larger;
  // without one, the frame itself must match exactly.
  if (info.use_roi) {
    if (!info.ValidRoi()) return E2pRefuse(fn, kInvalidParam, "!info.ValidRoi()");
    if (info.roi.width != uint32_t(expected.width) || info.roi.height != uint32_t(expected.height))
      return E2pRefuse(fn, kInvalidParam, isInput ? "roi.width != mapSize_.width || roi.height != mapSize_.height"
                                                  : "roi.width != viewSize_.width || roi.height != viewSize_.height");
  } else if (info.width != uint32_t(expected.width) || info.height != uint32_t(expected.height)) {
    return E2pRefuse(fn, kInvalidParam, isInput ? "info.width != mapSize_.width || info.height != mapSize_.height"
                                                : "info.width != viewSize_.width || info.height != viewSize_.height");
  }
  const uint64_t need = uint64_t(info.height) * info.pitch * info.element_size;
  mtl::Buffer* native = mtl::As<mtl::Buffer>(data);
  if (native == nullptr) return E2pRefuse(fn, kInvalidParam, "data is not a Metal buffer");
  if (need > native->length()) return E2pRefuse(fn, kInvalidParam, "buffer length < height * pitch * element_size");
  // This limit lets RenderBuffers compute its row offsets in 32 bits. A 16384 x 16384 frame at 16
  // bytes per pixel needs 4294967296 bytes, one more than UINT32_MAX, and is refused; at 8 bytes
  // it passes.
  if (need > UINT32_MAX) return E2pRefuse(fn, kInvalidParam, "height * pitch * element_size > UINT32_MAX");
  return aError(kOk, "", "vxc");
}

// Fills in whichever of the two is missing: an encoder already there is kept, and a command buffer
// already there is reused for the new encoder.
aError E2pEncoder(const std::shared_ptr<MetalContext>& ctx, std::shared_ptr<MetalCommandBuffer>& cmd,
                  std::shared_ptr<MetalComputeCommandEncoder>& enc) {
  if (!ctx) return E2pRefuse("check_encoder", kMetalError, "nullptr == ctx");
  if (enc) return aError(kOk, "", "vxc");
  if (!cmd) cmd = ctx->NewCommandBuffer();
  if (!cmd) return E2pRefuse("check_encoder", kMetalError, "nullptr == cmd_buf");
  enc = ctx->NewComputeCommandEncoder(cmd);
  if (!enc) return E2pRefuse("check_encoder", kMetalError, "nullptr == encoder");
  return aError(kOk, "", "vxc");
}

// Evaluates expr once and, on an error, logs it and returns from the enclosing function, which
// must itself return aError. The do/while form makes it behave as a single statement.
#define E2P_TRY(fn, expr)                          \
  do {                                             \
    const aError e2p_err = (expr);                 \
    if (e2p_err.code_ != kOk) return E2pPass(fn, e2p_err); \
  } while (0)

}  // namespace

TkEqui2PlaneRenderMetal::TkEqui2PlaneRenderMetal() = default;
TkEqui2PlaneRenderMetal::~TkEqui2PlaneRenderMetal() = default;

aError TkEqui2PlaneRenderMetal::Init(int width, int height, RenderGPUDeviceInfo device) {
  hpc::TraceScope trace("TkEqui2PlaneRenderMetal::Init");
  // Kept for the device check that RenderWindow makes on caller-owned buffers; a null id leaves an
  // earlier one in place.
  if (device.device_id != nullptr) outer_cud_device_id_ = device.device_id;
  const aError base = TkEqui2PlaneRenderBase::Init(width, height, device);
  if (base.code_ != kOk) return E2pPass("Init", base);
  // Cleared before the pipelines are rebuilt, so a failure in any step below leaves RenderWindow
  // answering kUninited instead of using a half-built set.
  initialized_ = false;
  ctx_ = MetalContext::GetDefaultContext();
  if (!ctx_) return E2pRefuse("Init", kMetalError, "nullptr == ctx_");
  // Has to precede the NewPipelineState calls, which ask for these kernels by name.
  RegisterEqui2PlaneKernels();
  const char* key = "equi2plane_render_metal";
  pls_calculate_uv_ = ctx_->NewPipelineState(key, kEqui2PlaneSource, "calculateUVMap");
  if (!pls_calculate_uv_) return E2pRefuse("Init", kMetalError, "nullptr == pls_calculate_uv_");
  pls_tex_ = ctx_->NewPipelineState(key, kEqui2PlaneSource, "renderWindow");
  if (!pls_tex_) return E2pRefuse("Init", kMetalError, "nullptr == pls_tex_");
  pls_buffer_ = ctx_->NewPipelineState(key, kEqui2PlaneSource, "renderWindowBuffer");
  if (!pls_buffer_) return E2pRefuse("Init", kMetalError, "nullptr == pls_buffer_");
  pls_buffer_half_ = ctx_->NewPipelineState(key, kEqui2PlaneSource, "renderWindowBufferHalf");
  if (!pls_buffer_half_) return E2pRefuse("Init", kMetalError, "nullptr == pls_buffer_half_");
  initialized_ = true;
  return aError(kOk, "", "vxc");
}

aError TkEqui2PlaneRenderMetal::UpdateParam(const TkRenderProjectParam& param) {
  // Setting the same parameters again costs one comparison and uploads nothing.
  if (last_param_ && *last_param_ == param) return aError(kOk, "", "vxc");
  const aError base = TkEqui2PlaneRenderBase::UpdateParam(param);
  if (base.code_ != kOk) return E2pPass("UpdateParam", base);
  // Runs after the base call because it takes its values from projection_ and viewSize_, not from
  // param.
  const aError up = UploadParams();
  if (up.code_ != kOk) return E2pPass("UpdateParam", up);
  // Remembered only once uploaded: a refused or failed set is tried again.
  last_param_ = std::make_shared<TkRenderProjectParam>(param);
  return aError(kOk, "", "vxc");
}

aError TkEqui2PlaneRenderMetal::UploadParams() {
  hpc::TraceScope trace("RunCmdCalculateUV upload");
  if (!ctx_) return E2pRefuse("RunCmdCalculateUV", kMetalError, "nullptr == ctx_");
  if (!uv_map_tex_ || uv_map_tex_->GetWidth() != viewSize_.width || uv_map_tex_->GetHeight() != viewSize_.height) {
    // Dropped before the new texture is requested: if that fails, the pointer stays null and
    // RenderWindow refuses to run.
    uv_map_tex_.reset();
    auto tex = ctx_->NewTexture(viewSize_.width, viewSize_.height, kRG32Float, 3, -1);
    if (!tex) return E2pRefuse("RunCmdCalculateUV", kMetalError, "nullptr == uv_map_tex_");
    uv_map_tex_ = tex;
  }
  // Created once and overwritten on later updates, since the record's size never changes.
  if (!param_buf_) param_buf_ = ctx_->NewBuffer(sizeof(E2pParams), true);
  if (!param_buf_) return E2pRefuse("RunCmdCalculateUV", kMetalError, "nullptr == param_buf_");
  const TkInnerProjectParam inner = projection_.GetInnerParam();
  const TkRenderProjectParam& p = projection_.GetParam();
  E2pParams rec{};
  // The byte counts come from the source arrays, so the fields of TkInnerProjectParam must not
  // grow beyond their counterparts in the record.
  std::memcpy(rec.omniParams.invProj, inner.invProj, sizeof(inner.invProj));
  std::memcpy(rec.omniParams.invView, inner.invView, sizeof(inner.invView));
  std::memcpy(rec.omniParams.eye, inner.eye, sizeof(inner.eye));
  rec.omniParams.dstSize[0] = rec.paniniParams.dstSize[0] = static_cast<float>(p.viewSize.x);
  rec.omniParams.dstSize[1] = rec.paniniParams.dstSize[1] = static_cast<float>(p.viewSize.y);
  rec.omniParams.distance = rec.paniniParams.distance = p.distance;
  std::memcpy(rec.paniniParams.center, inner.center, sizeof(inner.center));
  std::memcpy(rec.paniniParams.focal, inner.focal, sizeof(inner.focal));
  std::memcpy(rec.paniniParams.invFocal, inner.invFocal, sizeof(inner.invFocal));
  // The kernels scale source positions by this size and not by that of the bound input, which is
  // why each render path insists that the input matches mapSize_.
  rec.mapSize[0] = static_cast<float>(mapSize_.width);
  rec.mapSize[1] = static_cast<float>(mapSize_.height);
  // Copied member by member so that the x, y, z, w order does not depend on how the rotation type
  // lays out its fields.
  const float q[4] = {p.rotation.x, p.rotation.y, p.rotation.z, p.rotation.w};
  std::memcpy(rec.rotation, q, sizeof(q));
  rec.paniniAlpha = p.paniniAlpha;
  param_buf_->Upload(&rec, sizeof(rec), 0);
  return aError(kOk, "", "vxc");
}

aError TkEqui2PlaneRenderMetal::RenderWindow(const std::vector<TkAlgoBuffer>& inFrames, TkAlgoBuffer* outFrame) {
  if (!initialized_) return E2pRefuse("RenderWindow", kUninited, "!initialized_");
  hpc::TraceScope trace("TkEqui2PlaneRenderMetal::RenderWindow");
  if (inFrames.size() != 1) return E2pRefuse("RenderWindow", kInvalidParam, "inFrames.size() != 1");
  if (outFrame == nullptr) return E2pRefuse("RenderWindow", kInvalidParam, "outFrame == nullptr");
  if (!uv_map_tex_ || !param_buf_) {
    LLOGE << "vxc: " << "Please call UpdateParam() at least once before using RenderWindow()";
    return aError(kException, "", "vxc");
  }
  // Each path handles input and output of one kind; there is no conversion between kinds.
  if (outFrame->GetBufferType() != inFrames[0].GetBufferType())
    return E2pRefuse("RenderWindow", kInvalidParam, "outFrame->GetBufferType() != inFrames[0].GetBufferType()");
  switch (inFrames[0].GetBufferType()) {
    case MAT: {
      const cv::Mat inputMat = any_cast<cv::Mat>(inFrames[0].GetBuffer());
      cv::Mat outputMat = any_cast<cv::Mat>(outFrame->GetBuffer());
      if (inputMat.empty()) return E2pRefuse("RenderWindow", kInvalidParam, "inputMat.empty()");
      if (inputMat.cols != mapSize_.width || inputMat.rows != mapSize_.height)
        return E2pRefuse("RenderWindow", kInvalidParam,
                         "inputMat.cols != mapSize_.width || inputMat.rows != mapSize_.height");
      if (inputMat.type() != CV_8UC3 && inputMat.type() != CV_8UC4)
        return E2pRefuse("RenderWindow", kInvalidParam, "inputMat.type() != CV_8UC3 && inputMat.type() != CV_8UC4");
      cv::Mat src = inputMat;
      // The texture path works on four channels, so BGR input gets an alpha channel here and loses
      // it again after rendering.
      if (inputMat.type() == CV_8UC3) cv::cvtColor(inputMat, src, cv::COLOR_BGR2BGRA);
      cv::Mat bgra;
      if (inputMat.type() == CV_8UC4) {
        // create keeps the existing memory when size and type already match, so a fitting output
        // image is filled in place. Otherwise it allocates anew, which only the local header knows
        // about; the frame is therefore reassigned at the end. The output's type follows that of
        // the input.
        outputMat.create(viewSize_, CV_8UC4);
        bgra = outputMat;
      } else {
        bgra.create(viewSize_, CV_8UC4);
      }
      const aError err = RenderMat(src, bgra);
      if (err.code_ != kOk) return E2pPass("RenderWindow", err);
      if (inputMat.type() == CV_8UC3) cv::cvtColor(bgra, outputMat, cv::COLOR_BGRA2BGR);
      *outFrame = TkAlgoBuffer(MAT, any(outputMat));
      return aError(kOk, "", "vxc");
    }
    case PIXEL_BUFFER: {
      const aError err = RenderPixelBuffers(any_cast<__CVBuffer*>(inFrames[0].GetBuffer()),
                                            any_cast<__CVBuffer*>(outFrame->GetBuffer()));
      if (err.code_ != kOk) return E2pPass("RenderWindow", err);
      return err;
    }
    case MTL_BUFFER_FRAME: {
      // A Metal buffer belongs to the device that created it, so the caller's device has to be the
      // one this context runs on.
      if (outer_cud_device_id_ != nullptr && outer_cud_device_id_ != ctx_->GetDevice()->metal_id_)
        return E2pRefuse("RenderWindow", kMetalError, "outer_cud_device_id_ != ctx_->GetDevice()->Getid()");
      if (outer_cud_device_id_ == nullptr)
        LLOGE << "When using MTLBufferFrame, a device must be provided in Open() call.";
      const aError err = RenderBuffers(any_cast<GpuBufferFrame>(inFrames[0].GetBuffer()),
                                       any_cast<GpuBufferFrame>(outFrame->GetBuffer()));
      if (err.code_ != kOk) return E2pPass("RenderWindow", err);
      return err;
    }
    default:
      return aError(kUnsupport, "", "vxc");
  }
}

// Runs one complete pass, from a fresh command buffer to its completion, for both the image and
// the pixel buffer path.
aError TkEqui2PlaneRenderMetal::RunTextureKernel(const std::shared_ptr<MetalTexture>& src,
                                                 const std::shared_ptr<MetalTexture>& dst) {
  hpc::TraceScope trace("RunCmdRender run");
  std::shared_ptr<MetalCommandBuffer> cmd;
  std::shared_ptr<MetalComputeCommandEncoder> enc;
  E2P_TRY("RunCmdRender", E2pEncoder(ctx_, cmd, enc));
  E2P_TRY("RunCmdRender", enc->SetComputePipelineSate(pls_tex_));
  // Source in slot 0 and destination in slot 1, as the renderWindow kernel reads them.
  E2P_TRY("RunCmdRender", enc->SetTexture(src, 0, false));
  E2P_TRY("RunCmdRender", enc->SetTexture(dst, 1, false));
  E2P_TRY("RunCmdRender", enc->SetBuffer(param_buf_, 0, 0, false));
  // One grid point for each destination pixel.
  E2P_TRY("RunCmdRender", enc->Dispatch(uint32_t(dst->GetWidth()), uint32_t(dst->GetHeight())));
  E2P_TRY("RunCmdRender", enc->EndEncoding());
  E2P_TRY("RunCmdRender", cmd->Commit());
  // RenderMat downloads the destination right after this returns, and pixel buffers go straight
  // back to the caller, so the kernel must have finished.
  E2P_TRY("RunCmdRender", cmd->WaitUntilCompleted());
  return aError(kOk, "", "vxc");
}

aError TkEqui2PlaneRenderMetal::RenderMat(const cv::Mat& input, cv::Mat& output) {
  const char* fn = "RunCmdRender";
  if (input.empty()) return E2pRefuse(fn, kInvalidParam, "input.empty()");
  if (output.empty()) return E2pRefuse(fn, kInvalidParam, "output.empty()");
  if (input.type() != CV_8UC4) return E2pRefuse(fn, kInvalidParam, "input.type() != CV_8UC4");
  if (output.type() != CV_8UC4) return E2pRefuse(fn, kInvalidParam, "output.type() != CV_8UC4");
  // Reused from frame to frame and replaced only when the output size changes.
  if (!dst_tex_ || dst_tex_->GetWidth() != output.cols || dst_tex_->GetHeight() != output.rows) {
    dst_tex_ = ctx_->NewTexture(output.cols, output.rows, kRGBA8Unorm, 3, -1);
    if (!dst_tex_) return E2pRefuse(fn, kMetalError, "nullptr == dst_tex_");
  }
  if (!src_tex_) {
    src_tex_ = ctx_->NewTexture(mapSize_.width, mapSize_.height, kRGBA8Unorm, 1, -1);
    if (!src_tex_) return E2pRefuse(fn, kMetalError, "nullptr == src_tex_");
  }
  if (!param_buf_) return E2pRefuse(fn, kException, "nullptr == param_buf_");
  {
    hpc::TraceScope up("RunCmdRender upload");
    E2P_TRY(fn, src_tex_->Upload(input));
  }
  const aError run = RunTextureKernel(src_tex_, dst_tex_);
  // Returned directly because RunTextureKernel has already logged the error.
  if (run.code_ != kOk) return run;
  hpc::TraceScope down("RunCmdRender download");
  E2P_TRY(fn, dst_tex_->Download(output));
  return aError(kOk, "", "vxc");
}

aError TkEqui2PlaneRenderMetal::RenderPixelBuffers(__CVBuffer* src, __CVBuffer* dst) {
  const char* fn = "RunCmdRender";
  if (src == nullptr) return E2pRefuse(fn, kInvalidParam, "src == nullptr");
  if (dst == nullptr) return E2pRefuse(fn, kInvalidParam, "dst == nullptr");
  // The textures are views of the caller's pixel buffers, so the kernel writes the result straight
  // into dst with no download step.
  E2P_TRY(fn, ctx_->GetMetalSharedTextures(src, pb_src_tex_, 1, kInvalid));
  E2P_TRY(fn, ctx_->GetMetalSharedTextures(dst, pb_dst_tex_, 3, kInvalid));
  // The sizes are read from the textures, so they can only be checked once both buffers have been
  // wrapped.
  if (pb_src_tex_->GetWidth() != mapSize_.width || pb_src_tex_->GetHeight() != mapSize_.height)
    return E2pRefuse(fn, kInvalidParam,
                     "src_tex_->Width() != mapSize_.width || src_tex_->Height() != mapSize_.height");
  if (pb_dst_tex_->GetWidth() != viewSize_.width || pb_dst_tex_->GetHeight() != viewSize_.height)
    return E2pRefuse(fn, kInvalidParam,
                     "dst_tex_->Width() != viewSize_.width || dst_tex_->Height() != viewSize_.height");
  if (!param_buf_) return E2pRefuse(fn, kException, "nullptr == param_buf_");
  return RunTextureKernel(pb_src_tex_, pb_dst_tex_);
}

// Validates both frames, renders into a scratch buffer and copies the visible part of each row to
// the caller's buffer, all in a single command buffer.
aError TkEqui2PlaneRenderMetal::RenderBuffers(const GpuBufferFrame& input, const GpuBufferFrame& output) {
  const char* fn = "RunCmdRender";
  if (input.data == nullptr) return E2pRefuse(fn, kInvalidParam, "input.data == nullptr");
  if (output.data == nullptr) return E2pRefuse(fn, kInvalidParam, "output.data == nullptr");
  // One pipeline reads and writes a single sample type, so input and output must share it.
  if (input.info.is16f != output.info.is16f) return E2pRefuse(fn, kInvalidParam, "input.info.is16f != output.info.is16f");
  // Four channels of 2 or 4 bytes each.
  const uint32_t ele = input.info.is16f ? 8 : 16;
  aError err = E2pCheckFrame(input.info, input.data, ele, mapSize_, true);
  if (err.code_ != kOk) return err;
  err = E2pCheckFrame(output.info, output.data, ele, viewSize_, false);
  if (err.code_ != kOk) return err;
  if (!param_buf_) return E2pRefuse(fn, kException, "nullptr == param_buf_");
  if (!input_buffer_info_buf_) input_buffer_info_buf_ = ctx_->NewBuffer(sizeof(FrameInfo), true);
  if (!input_buffer_info_buf_) return E2pRefuse(fn, kMetalError, "nullptr == input_buffer_info_buf_");
  if (!output_buffer_info_buf_) output_buffer_info_buf_ = ctx_->NewBuffer(sizeof(FrameInfo), true);
  if (!output_buffer_info_buf_) return E2pRefuse(fn, kMetalError, "nullptr == output_buffer_info_buf_");
  const uint64_t inLen = uint64_t(input.info.height) * input.info.pitch * ele;
  const uint64_t outLen = uint64_t(output.info.height) * output.info.pitch * ele;
  auto inBuf = ctx_->NewBuffer(input.data, inLen);
  if (!inBuf) return E2pRefuse(fn, kMetalError, "input_buffer == nullptr");
  auto outBuf = ctx_->NewBuffer(output.data, outLen);
  if (!outBuf) return E2pRefuse(fn, kMetalError, "output_buffer == nullptr");
  // Grows when a frame needs more room and is otherwise reused, so bytes between a row's width and
  // its pitch can be left over from an earlier frame. The kernel writes every pixel within the
  // width, and only those are copied out.
  if (!inner_output_buffer_ || inner_output_buffer_->Size() < outLen) {
    inner_output_buffer_ = ctx_->NewBuffer(outLen, false);
    if (!inner_output_buffer_) return E2pRefuse(fn, kMetalError, "inner_output_buffer_ == nullptr");
  }
  {
    hpc::TraceScope up("RunCmdRender upload");
    input_buffer_info_buf_->Upload(&input.info, sizeof(FrameInfo), 0);
    output_buffer_info_buf_->Upload(&output.info, sizeof(FrameInfo), 0);
  }
  hpc::TraceScope run("RunCmdRender run");
  std::shared_ptr<MetalCommandBuffer> cmd;
  std::shared_ptr<MetalComputeCommandEncoder> enc;
  E2P_TRY(fn, E2pEncoder(ctx_, cmd, enc));
  E2P_TRY(fn, enc->SetComputePipelineSate(input.info.is16f ? pls_buffer_half_ : pls_buffer_));
  E2P_TRY(fn, enc->SetTexture(uv_map_tex_, 0, false));
  E2P_TRY(fn, enc->SetBuffer(inBuf, 0, 0, true));
  E2P_TRY(fn, enc->SetBuffer(input_buffer_info_buf_, 1, 0, false));
  E2P_TRY(fn, enc->SetBuffer(inner_output_buffer_, 2, 0, false));
  E2P_TRY(fn, enc->SetBuffer(output_buffer_info_buf_, 3, 0, false));
  E2P_TRY(fn, enc->SetBuffer(param_buf_, 4, 0, false));
  // Covers the whole output frame, not only its region, because the kernel also clears the pixels
  // outside the region.
  E2P_TRY(fn, enc->Dispatch(output.info.width, output.info.height));
  // Metal allows one open encoder per command buffer, so the compute encoder has to end before the
  // blit encoder begins. Sharing cmd places the copy after the kernel.
  E2P_TRY(fn, enc->EndEncoding());
  auto blit = ctx_->NewBlitCommandEncoder(cmd);
  if (!blit) return E2pRefuse(fn, kMetalError, "nullptr == blit");
  // Row by row: the bytes of a row past its width belong to the caller.
  const uint32_t rowBytes = output.info.width * ele, stride = output.info.pitch * ele;
  for (uint32_t y = 0; y < output.info.height; ++y) {
    E2P_TRY(fn, blit->CopyFromBuffer(inner_output_buffer_, outBuf, y * stride, y * stride, rowBytes));
  }
  E2P_TRY(fn, blit->EndEncoding());
  E2P_TRY(fn, cmd->Commit());
  // Once this returns, the caller's buffer holds the finished frame.
  E2P_TRY(fn, cmd->WaitUntilCompleted());
  return aError(kOk, "", "vxc");
}

}  // namespace vxc
