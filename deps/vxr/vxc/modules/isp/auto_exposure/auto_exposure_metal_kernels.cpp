// Statistics and face-image kernels of the Metal exposure back end and the
// shader library source that lists every kernel of the back end; the
// registration of all of them.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <vector>

#include "auto_exposure_metal.h"
#include "auto_exposure_metal_curve.h"
#include "mtl/kernel.h"
#include "mtl/metal.h"

namespace vxc {

namespace {

// Bilinear taps of one output coordinate: the output pixel's centre mapped
// into the source, clamped to its first and last pixel.
struct AeTap {
  int i0, i1;
  float w1;
};

inline AeTap AeLinearTap(uint32_t out, int src_size, int dst_size) {
  const float f = (static_cast<float>(out) + 0.5f) * static_cast<float>(src_size) / static_cast<float>(dst_size) - 0.5f;
  AeTap t;
  const float fl = std::floor(f);
  t.i0 = static_cast<int>(fl);
  t.w1 = f - fl;
  t.i1 = t.i0 + 1;
  if (t.i0 < 0) {
    t.i0 = t.i1 = 0;
    t.w1 = 0;
  } else if (t.i1 >= src_size) {
    t.i0 = t.i1 = src_size - 1;
    t.w1 = 0;
  }
  return t;
}

// An 8-bit image of four channels (a BGRA frame) or one (a luma plane)
// resized by sampling the source bilinearly at each output pixel's centre;
// values round to nearest, halves up (a 2 x 2 reduction gives the rounded
// mean of each block).
void AeResizeLinearKernelBlock(const mtl::KernelArgs& a, const mtl::GridBlock& b) {
  mtl::Texture* src = a.texture(0);
  mtl::Texture* dst = a.texture(1);
  if (src == nullptr || dst == nullptr) return;
  const int n = mtl::PixelFormatSize(src->pixelFormat());
  if ((n != 4 && n != 1) || mtl::PixelFormatSize(dst->pixelFormat()) != n) return;
  const int sw = src->width(), sh = src->height(), dw = dst->width(), dh = dst->height();
  const uint32_t xe = std::min<uint32_t>(b.x_end, static_cast<uint32_t>(dw));
  const uint32_t ye = std::min<uint32_t>(b.y_end, static_cast<uint32_t>(dh));
  for (uint32_t y = b.y_begin; y < ye; ++y) {
    const AeTap ty = AeLinearTap(y, sh, dh);
    const uint8_t* r0 = src->RowBytes(ty.i0);
    const uint8_t* r1 = src->RowBytes(ty.i1);
    uint8_t* d = dst->RowBytes(static_cast<int>(y));
    for (uint32_t x = b.x_begin; x < xe; ++x) {
      const AeTap tx = AeLinearTap(x, sw, dw);
      for (int k = 0; k < n; ++k) {
        const float top = r0[n * tx.i0 + k] * (1 - tx.w1) + r0[n * tx.i1 + k] * tx.w1;
        const float bottom = r1[n * tx.i0 + k] * (1 - tx.w1) + r1[n * tx.i1 + k] * tx.w1;
        const float v = top * (1 - ty.w1) + bottom * ty.w1;
        d[n * x + k] = static_cast<uint8_t>(std::clamp(std::floor(v + 0.5f), 0.0f, 255.0f));
      }
    }
  }
}

// The kernels' one sampler: normalised coordinates, clamped to the edge,
// linear filter. A coordinate far outside (or not a number) is held well
// outside the texture first, so that the texel index stays in range.
inline mtl::float4 AeSampleLinear(const mtl::Texture& t, float u, float v) {
  constexpr float kFar = 1e7f;
  float x = u * static_cast<float>(t.width()), y = v * static_cast<float>(t.height());
  if (!(std::fabs(x) < kFar)) x = x > 0.f ? kFar : -kFar;
  if (!(std::fabs(y) < kFar)) y = y > 0.f ? kFar : -kFar;
  const float fx = x - 0.5f, fy = y - 0.5f;
  const float flx = std::floor(fx), fly = std::floor(fy);
  const float ax = fx - flx, ay = fy - fly;
  const int x0 = static_cast<int>(flx), y0 = static_cast<int>(fly);
  const int w = t.width() - 1, h = t.height() - 1;
  const int cx0 = std::clamp(x0, 0, w), cx1 = std::clamp(x0 + 1, 0, w);
  const int cy0 = std::clamp(y0, 0, h), cy1 = std::clamp(y0 + 1, 0, h);
  return mtl::mix(mtl::mix(t.Read(cx0, cy0), t.Read(cx1, cy0), ax), mtl::mix(t.Read(cx0, cy1), t.Read(cx1, cy1), ax), ay);
}

// Face images: the face rectangle sampled on a 128 x 128 lattice and reduced
// to a 16 x 16 image of area means. One threadgroup of 8 x 8 threads makes
// one pair of output values; each thread takes two neighbouring samples of
// one lattice row, and the group adds its rows in three barrier steps.
constexpr int kFaceLattice = 128;
constexpr int kFaceGroup = 8;

void AeFaceSamples(const mtl::KernelArgs& a, const mtl::ThreadIds& t) {
  const uint32_t* roi = a.buffer_as<const uint32_t>(0);
  const float* custom = a.buffer_as<const float>(2);
  mtl::Texture* src = a.texture(0);
  auto* slots = reinterpret_cast<uint16_t*>(a.threadgroup(0));
  uint16_t sum = 0;
  // A single-channel texture is the luma plane of an NV12 frame, taken as it
  // stands (video-range luma keeps its offset); a BGRA frame's luma is
  // weighted from its channels.
  const bool plane = src != nullptr && mtl::PixelFormatSize(src->pixelFormat()) == 1;
  if (roi != nullptr && (custom != nullptr || plane) && src != nullptr) {
    const float sw = static_cast<float>(src->width()), sh = static_cast<float>(src->height());
    const float row = static_cast<float>(roi[1]) + static_cast<float>(t.gid.y) * static_cast<float>(roi[3]) / kFaceLattice;
    for (uint32_t k = 0; k < 2; ++k) {
      const uint32_t j = 2 * t.gid.x + k;
      const float col = static_cast<float>(roi[0]) + static_cast<float>(j) * static_cast<float>(roi[2]) / kFaceLattice;
      const mtl::float4 c = AeSampleLinear(*src, (col + 0.5f) / sw, (row + 0.5f) / sh);
      // Channels in the frame's byte order: blue, green, red.
      const float luma = (plane ? c.x : c.z * custom[8] + c.y * custom[9] + c.x * custom[10]) * 255.0f + 0.5f;
      sum = static_cast<uint16_t>(sum + static_cast<uint16_t>(std::max(luma, 0.0f)));
    }
  }
  slots[t.tid.y * kFaceGroup + t.tid.x] = sum;
}

// Rows of the group's slots folded onto row 0: the row `step` below is added
// to rows that are multiples of 2 x step.
template <uint32_t step>
void AeFaceFold(const mtl::KernelArgs& a, const mtl::ThreadIds& t) {
  auto* slots = reinterpret_cast<uint16_t*>(a.threadgroup(0));
  if (t.tid.y % (2 * step) == 0) {
    const uint32_t i = t.tid.y * kFaceGroup + t.tid.x;
    slots[i] = static_cast<uint16_t>(slots[i] + slots[i + step * kFaceGroup]);
  }
}

void AeFaceStore(const mtl::KernelArgs& a, const mtl::ThreadIds& t) {
  if (t.tid.x != 0 || t.tid.y != 0) return;
  const auto* slots = reinterpret_cast<const uint16_t*>(a.threadgroup(0));
  uint16_t* dst = a.buffer_as<uint16_t>(1);
  if (dst == nullptr) return;
  const uint32_t left = slots[0] + slots[1] + slots[2] + slots[3];
  const uint32_t right = slots[4] + slots[5] + slots[6] + slots[7];
  const uint32_t at = 2 * (t.group.y * kFaceGroup + t.group.x);
  dst[at] = static_cast<uint16_t>(((left + 32) / 64) * 256);
  dst[at + 1] = static_cast<uint16_t>(((right + 32) / 64) * 256);
}

}  // namespace

const char* const kAeKernelSource = R"(// Auto-exposure kernels.
library isp_auto_exposure_kernel_srcs
kernel InterpCurve_8u_to_16u_1d
kernel InterpCurve_16u_to_16u_1d
kernel InterpCurve255_to_65535
kernel ApplyLutU8_U16
kernel ApplyAeLutU8_U16f
kernel ApplyAeTonemapNoFacesLutU8_U16f
kernel ApplyAeTonemapMixFacesLutU8_U16f
kernel Apply_igma_ae_gma_U16_U16f
kernel Apply_ae_gma_U16_U16f
kernel ApplyLutU16
kernel GetAeFaceNoGmaImage
kernel GetToneFaceNogmaImage
kernel ApplyLutStatisticImagef
kernel LumaTargetAeGamma
kernel LeProcAeMeanf
kernel LeProcGpuAeMean
kernel Apply_facebuf_igma_ae_gma_U16
kernel Apply_facebuf_gpu_ae_gma_U8
kernel ApplyAeTonemapMixFacesLtm
kernel ApplyAeTonemapMixFacesLtmNv12
kernel ResizeLinearStatisticImage
kernel GetFaceRoiImageU16
kernel GetFaceRoiImageU16Nv12
kernel ResizeLinearStatisticImageNv12
kernel ResizeAreaAwbImage
kernel ResizeAreaAwbImageNv12
kernel resize_area_for_awb
kernel ApplyAeTonemapMixLutU8_U16f
kernel ApplyAeTonemapFaceLutU8_U16f
kernel ApplyLutStatisticImage
kernel LumaTargetAeGamma0
kernel LeFaceRoiMeanU8f
kernel LeFaceRoiMeanf
kernel Apply_facebuf_ae_gma_U8
)";

void RegisterAeKernels() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterAeCurveKernels();
    mtl::KernelDef resize;
    resize.block = AeResizeLinearKernelBlock;
    mtl::RegisterKernel("ResizeLinearStatisticImage", resize);
    mtl::KernelDef face;
    face.phases = {AeFaceSamples, AeFaceFold<1>, AeFaceFold<2>, AeFaceFold<4>, AeFaceStore};
    mtl::RegisterKernel("GetFaceRoiImageU16", face);
    mtl::RegisterKernel("GetFaceRoiImageU16Nv12", face);
    RegisterAeStatisticKernels();
  });
}

}  // namespace vxc
