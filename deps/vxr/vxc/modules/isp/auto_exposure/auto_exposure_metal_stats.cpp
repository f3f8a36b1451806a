// The statistics side of the Metal exposure back end: the kernels that reduce
// a BGRA or NV12 frame to the 64 x 64 statistics image and the 64 x 64
// white-balance image, the command buffers that run them, and the face
// images of the valid face tracks.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "auto_exposure_metal.h"
#include "auto_exposure_metal_curve.h"
#include "auto_exposure_metal_fail.h"
#include "llog/llog.h"
#include "metal/metal_buffer.h"
#include "metal/metal_command_buffer.h"
#include "metal/metal_compute_encoder.h"
#include "metal/metal_context.h"
#include "metal/metal_texture.h"
#include "mtl/kernel.h"
#include "mtl/metal.h"

namespace vxc {

namespace {

const char* const kAeStatsLibraryKey = "isp_auto_exposure_kernel_srcs";
constexpr int kAeStatsFaceBytes = 16 * 16 * 2;  // one 16 x 16 face image of 16-bit values
constexpr uint32_t kAeAwbGroup = 16;            // lattice points a side for one white-balance pixel

// Slots of the kernels' parameter block that carry the YUV-to-RGB rows and
// the luma offset taken from Y.
constexpr int kAeStatsSlotYuvToRgb = CUSTOM_RGB_OFS;
constexpr int kAeStatsSlotLumaOffset = CUSTOM_RGB_OFS + 9;

// ---------------------------------------------------------------- kernels

// 8-bit normalised texels as the sampler reads them.
struct AeStatsUnorm8 {
  float v[256];
  AeStatsUnorm8() {
    for (int i = 0; i < 256; ++i) v[i] = static_cast<float>(i) / 255.f;
  }
};
const AeStatsUnorm8 kAeStatsUnorm8;

// The two texels and the weight of the second that a linear, clamped-to-edge
// sampler takes along one axis of `size` texels at a normalised coordinate.
struct AeTap8 {
  int a, b;
  float t;
};

inline AeTap8 AeTapAt(float coord, int size) {
  const float f = coord * static_cast<float>(size) - 0.5f;
  const float fl = std::floor(f);
  const int i = static_cast<int>(fl);
  return {std::clamp(i, 0, size - 1), std::clamp(i + 1, 0, size - 1), f - fl};
}

// A linear sample of an 8-bit texture of `n` channels (1, 2 or 4) from its
// taps; channels in the texture's memory order.
inline void AeSample8(const mtl::Texture& t, int n, const AeTap8& x, const AeTap8& y, float out[4]) {
  const uint8_t* r0 = t.RowBytes(y.a);
  const uint8_t* r1 = t.RowBytes(y.b);
  for (int k = 0; k < n; ++k) {
    const float top = kAeStatsUnorm8.v[r0[n * x.a + k]] * (1.f - x.t) + kAeStatsUnorm8.v[r0[n * x.b + k]] * x.t;
    const float bottom = kAeStatsUnorm8.v[r1[n * x.a + k]] * (1.f - x.t) + kAeStatsUnorm8.v[r1[n * x.b + k]] * x.t;
    out[k] = top * (1.f - y.t) + bottom * y.t;
  }
}

inline void AeSample8(const mtl::Texture& t, int n, float u, float v, float out[4]) {
  AeSample8(t, n, AeTapAt(u, t.width()), AeTapAt(v, t.height()), out);
}

bool AeIs8Bit(const mtl::Texture* t, int n) { return t != nullptr && mtl::PixelFormatSize(t->pixelFormat()) == n; }

// Luma and chroma samples to blue, green and red in 0..1 with the YUV-to-RGB
// rows of the parameter block: luma less its offset, chroma about 0.5.
inline void AeYuvToBgr(const float* p, float y, float u, float v, float bgr[3]) {
  y -= p[kAeStatsSlotLumaOffset];
  u -= 0.5f;
  v -= 0.5f;
  const float* m = p + kAeStatsSlotYuvToRgb;
  bgr[2] = std::clamp(y * m[0] + u * m[1] + v * m[2], 0.f, 1.f);
  bgr[1] = std::clamp(y * m[3] + u * m[4] + v * m[5], 0.f, 1.f);
  bgr[0] = std::clamp(y * m[6] + u * m[7] + v * m[8], 0.f, 1.f);
}

// The statistics image of an NV12 frame: the half-size luma and the chroma
// plane (one size) sampled at each output pixel's centre and converted.
void AeStatNv12KernelBlock(const mtl::KernelArgs& a, const mtl::GridBlock& b) {
  const float* p = a.buffer_as<const float>(0);
  mtl::Texture* ty = a.texture(0);
  mtl::Texture* tuv = a.texture(1);
  mtl::Texture* dst = a.texture(2);
  if (p == nullptr || !AeIs8Bit(ty, 1) || !AeIs8Bit(tuv, 2) || dst == nullptr) return;
  const float dw = static_cast<float>(dst->width()), dh = static_cast<float>(dst->height());
  const uint32_t xe = std::min<uint32_t>(b.x_end, static_cast<uint32_t>(dst->width()));
  const uint32_t ye = std::min<uint32_t>(b.y_end, static_cast<uint32_t>(dst->height()));
  for (uint32_t y = b.y_begin; y < ye; ++y) {
    for (uint32_t x = b.x_begin; x < xe; ++x) {
      const float u = (static_cast<float>(x) + 0.5f) / dw, v = (static_cast<float>(y) + 0.5f) / dh;
      float l[4], c[4], bgr[3];
      AeSample8(*ty, 1, u, v, l);
      AeSample8(*tuv, 2, u, v, c);
      AeYuvToBgr(p, l[0], c[0], c[1], bgr);
      dst->Write(mtl::float4(bgr[0], bgr[1], bgr[2], 1.f), static_cast<int>(x), static_cast<int>(y));
    }
  }
}

// The white-balance image: a lattice of 16 x 16 bilinear samples for every
// output pixel (1024 x 1024 for the 64 x 64 image), each sample's channels
// truncated to 8 bits, the group's rounded mean written. One threadgroup of
// 16 x 16 threads makes one output pixel; a block of rows makes the groups
// whose first row it holds, each from its own lattice points, so that no
// group is split between blocks (the sums are whole numbers: the order of
// the additions does not matter).
// Texel rows of an 8-bit texture blended horizontally at a run of lattice
// columns (the first `m` of its `n` channels), the last two rows kept.
class AeLatticeRows {
 public:
  AeLatticeRows(const mtl::Texture& t, int n, int m, uint32_t first_col, size_t cols, float lattice_width)
      : t_(t), n_(n), m_(m), taps_(cols) {
    for (size_t j = 0; j < cols; ++j) {
      taps_[j] = AeTapAt((static_cast<float>(first_col + j) + 0.5f) / lattice_width, t.width());
    }
    for (auto& r : rows_) r.resize(cols * static_cast<size_t>(m));
  }

  // Row y, leaving the row `keep` (if held) in place.
  const float* Row(int y, int keep = -1) {
    for (int i = 0; i < 2; ++i) {
      if (index_[i] == y) return rows_[i].data();
    }
    const int slot = index_[0] == keep ? 1 : (index_[1] == keep ? 0 : next_);
    next_ = slot ^ 1;
    index_[slot] = y;
    const uint8_t* r = t_.RowBytes(y);
    float* out = rows_[slot].data();
    for (size_t j = 0; j < taps_.size(); ++j) {
      const AeTap8& x = taps_[j];
      for (int k = 0; k < m_; ++k) {
        out[j * m_ + k] = kAeStatsUnorm8.v[r[n_ * x.a + k]] * (1.f - x.t) + kAeStatsUnorm8.v[r[n_ * x.b + k]] * x.t;
      }
    }
    return out;
  }

 private:
  const mtl::Texture& t_;
  int n_, m_;
  std::vector<AeTap8> taps_;
  std::vector<float> rows_[2];
  int index_[2] = {-1, -1};
  int next_ = 0;
};

template <bool kNv12>
void AeAwbKernelBlock(const mtl::KernelArgs& a, const mtl::GridBlock& b) {
  const float* p = kNv12 ? a.buffer_as<const float>(0) : nullptr;
  mtl::Texture* src = a.texture(0);
  mtl::Texture* tuv = kNv12 ? a.texture(1) : nullptr;
  mtl::Texture* dst = a.texture(kNv12 ? 2 : 1);
  if (dst == nullptr) return;
  if (kNv12 ? (p == nullptr || !AeIs8Bit(src, 1) || !AeIs8Bit(tuv, 2)) : !AeIs8Bit(src, 4)) return;
  const uint32_t gw = static_cast<uint32_t>(dst->width()), gh = static_cast<uint32_t>(dst->height());
  const float lw = static_cast<float>(gw * kAeAwbGroup), lh = static_cast<float>(gh * kAeAwbGroup);
  const uint32_t gx0 = (b.x_begin + kAeAwbGroup - 1) / kAeAwbGroup;
  const uint32_t gx1 = std::min(gw, (b.x_end + kAeAwbGroup - 1) / kAeAwbGroup);
  if (gx0 >= gx1) return;
  const size_t cols = (gx1 - gx0) * kAeAwbGroup;
  // Each lattice row is a vertical blend of two texel rows, each first
  // blended horizontally at every lattice column; lattice rows that fall
  // between the same texel rows share those (the sums are whole numbers and
  // every sample is blended exactly as a sampler blends it).
  AeLatticeRows luma(*src, kNv12 ? 1 : 4, kNv12 ? 1 : 3, gx0 * kAeAwbGroup, cols, lw);
  std::unique_ptr<AeLatticeRows> chroma;
  if (kNv12) chroma = std::make_unique<AeLatticeRows>(*tuv, 2, 2, gx0 * kAeAwbGroup, cols, lw);
  std::vector<uint32_t> sums(3 * (gx1 - gx0));
  for (uint32_t gy = (b.y_begin + kAeAwbGroup - 1) / kAeAwbGroup; gy * kAeAwbGroup < b.y_end && gy < gh; ++gy) {
    std::fill(sums.begin(), sums.end(), 0u);
    for (uint32_t ty = 0; ty < kAeAwbGroup; ++ty) {
      const float v = (static_cast<float>(gy * kAeAwbGroup + ty) + 0.5f) / lh;
      const AeTap8 yl = AeTapAt(v, src->height());
      const float* l0 = luma.Row(yl.a);
      const float* l1 = luma.Row(yl.b, yl.a);
      const float* c0 = nullptr;
      const float* c1 = nullptr;
      AeTap8 yc{};
      if (kNv12) {
        yc = AeTapAt(v, tuv->height());
        c0 = chroma->Row(yc.a);
        c1 = chroma->Row(yc.b, yc.a);
      }
      for (size_t j = 0; j < cols; ++j) {
        uint32_t* sum = &sums[3 * (j / kAeAwbGroup)];
        float c[3];
        if (kNv12) {
          const float l = l0[j] * (1.f - yl.t) + l1[j] * yl.t;
          const float u = c0[2 * j] * (1.f - yc.t) + c1[2 * j] * yc.t;
          const float w = c0[2 * j + 1] * (1.f - yc.t) + c1[2 * j + 1] * yc.t;
          AeYuvToBgr(p, l, u, w, c);
        } else {
          for (int k = 0; k < 3; ++k) c[k] = l0[3 * j + k] * (1.f - yl.t) + l1[3 * j + k] * yl.t;
        }
        for (int k = 0; k < 3; ++k) sum[k] += static_cast<uint32_t>(c[k] * 255.f);
      }
    }
    for (uint32_t gx = gx0; gx < gx1; ++gx) {
      mtl::float4 out(1.f);
      for (int k = 0; k < 3; ++k) {
        out[k] = static_cast<float>((sums[3 * (gx - gx0) + k] + 128) / (kAeAwbGroup * kAeAwbGroup)) / 255.f;
      }
      dst->Write(out, static_cast<int>(gx), static_cast<int>(gy));
    }
  }
}

}  // namespace

void RegisterAeStatisticKernels() {
  mtl::KernelDef stat;
  stat.block = AeStatNv12KernelBlock;
  mtl::RegisterKernel("ResizeLinearStatisticImageNv12", stat);
  mtl::KernelDef awb;
  awb.block = AeAwbKernelBlock<false>;
  mtl::RegisterKernel("ResizeAreaAwbImage", awb);
  mtl::KernelDef awb_nv12;
  awb_nv12.block = AeAwbKernelBlock<true>;
  mtl::RegisterKernel("ResizeAreaAwbImageNv12", awb_nv12);
}

// ---------------------------------------------------------------- host side

void AutoExposureMetal::SetColourSlots() {
  // The first frame's colour space sets the conversions for the object's
  // life; a colour space without tables leaves them for the next frame.
  if (custom_params_[CUSTOM_YUV_OFS] != 0.0f) return;
  if (!AeColourConversionSlots(static_cast<int>(yuv_enc_), static_cast<int>(color_range_), custom_params_)) return;
  custom_params_buf_->Upload(custom_params_, sizeof(custom_params_), 0);
}

aError AutoExposureMetal::ConfigGetStatisticImagesCmdbuf(std::shared_ptr<MetalCommandBuffer>& cmd_buf) {
  const bool nv12 = pixel_format_ == NV12;
  // The pipelines are made by the first frame, for its pixel format; a frame
  // of the other format makes that format's kernels in their place. One that
  // fails leaves all four to be made again by the next frame.
  if (!get_face_roi_images_pl_ || stat_pl_nv12_ != nv12) {
    get_statistic_image_pl_[0].reset();
    get_statistic_image_pl_[1].reset();
    get_awb_image_pl_.reset();
    get_face_roi_images_pl_.reset();
    const auto make = [&](const char* kernel) { return ctx_->NewPipelineState(kAeStatsLibraryKey, kAeKernelSource, kernel); };
    auto stat0 = make("ResizeLinearStatisticImage");
    if (!stat0) return AE_METAL_FAIL("ConfigGetStatisticImagesCmdbuf", kMetalError, "!get_statistic_image_pl_[0]");
    auto stat1 = make(nv12 ? "ResizeLinearStatisticImageNv12" : "ResizeLinearStatisticImage");
    if (!stat1) return AE_METAL_FAIL("ConfigGetStatisticImagesCmdbuf", kMetalError, "!get_statistic_image_pl_[1]");
    auto awb = make(nv12 ? "ResizeAreaAwbImageNv12" : "ResizeAreaAwbImage");
    if (!awb) return AE_METAL_FAIL("ConfigGetStatisticImagesCmdbuf", kMetalError, "!get_awb_image_pl_");
    auto face = make(nv12 ? "GetFaceRoiImageU16Nv12" : "GetFaceRoiImageU16");
    if (!face) return AE_METAL_FAIL("ConfigGetStatisticImagesCmdbuf", kMetalError, "!get_face_roi_images_pl_");
    get_statistic_image_pl_[0] = std::move(stat0);
    get_statistic_image_pl_[1] = std::move(stat1);
    get_awb_image_pl_ = std::move(awb);
    get_face_roi_images_pl_ = std::move(face);
    stat_pl_nv12_ = nv12;
  }
  if (!cmd_buf) cmd_buf = ctx_->NewCommandBuffer();
  if (!cmd_buf) return AE_METAL_FAIL("ConfigGetStatisticImagesCmdbuf", kMetalError, "!cmd_buf");
  auto enc = std::make_shared<MetalComputeCommandEncoder>();
  AE_METAL_TRY(enc->Create(cmd_buf));
  const uint32_t aw = static_cast<uint32_t>(awb_bgr_img_tex_->GetWidth());
  const uint32_t ah = static_cast<uint32_t>(awb_bgr_img_tex_->GetHeight());
  // The frame (or its luma plane) halved; for NV12 that is the chroma
  // plane's size.
  AE_METAL_TRY(enc->SetComputePipelineSate(get_statistic_image_pl_[0]));
  if (nv12) {
    AE_METAL_TRY(enc->SetTexture(src_tex_->GetSharedTextureId(0), 0, false));
  } else {
    AE_METAL_TRY(enc->SetTexture(src_tex_, 0, false));
  }
  AE_METAL_TRY(enc->SetTexture(stat_imgs_tex_[0], 1, false));
  AE_METAL_TRY(enc->Dispatch(static_cast<uint32_t>(stat_imgs_tex_[0]->GetWidth()),
                             static_cast<uint32_t>(stat_imgs_tex_[0]->GetHeight())));
  // The statistics image, then the white-balance image, both from the
  // half-size frame (with the chroma plane for NV12).
  AE_METAL_TRY(enc->SetComputePipelineSate(get_statistic_image_pl_[1]));
  if (nv12) {
    AE_METAL_TRY(enc->SetBuffer(custom_params_buf_, 0, 0, false));
    AE_METAL_TRY(enc->SetTexture(stat_imgs_tex_[0], 0, false));
    AE_METAL_TRY(enc->SetTexture(src_tex_->GetSharedTextureId(1), 1, false));
    AE_METAL_TRY(enc->SetTexture(stat_imgs_tex_[1], 2, true));
  } else {
    AE_METAL_TRY(enc->SetTexture(stat_imgs_tex_[0], 0, false));
    AE_METAL_TRY(enc->SetTexture(stat_imgs_tex_[1], 1, true));
  }
  AE_METAL_TRY(enc->Dispatch(static_cast<uint32_t>(stat_imgs_tex_[1]->GetWidth()),
                             static_cast<uint32_t>(stat_imgs_tex_[1]->GetHeight())));
  AE_METAL_TRY(enc->SetComputePipelineSate(get_awb_image_pl_));
  if (nv12) {
    AE_METAL_TRY(enc->SetBuffer(custom_params_buf_, 0, 0, false));
    AE_METAL_TRY(enc->SetTexture(stat_imgs_tex_[0], 0, false));
    AE_METAL_TRY(enc->SetTexture(src_tex_->GetSharedTextureId(1), 1, false));
    AE_METAL_TRY(enc->SetTexture(awb_bgr_img_tex_, 2, true));
  } else {
    AE_METAL_TRY(enc->SetTexture(stat_imgs_tex_[0], 0, false));
    AE_METAL_TRY(enc->SetTexture(awb_bgr_img_tex_, 1, true));
  }
  AE_METAL_TRY(enc->DispatchByGroup(kAeAwbGroup, kAeAwbGroup, aw * kAeAwbGroup, ah * kAeAwbGroup));
  AE_METAL_TRY(EncodeFaceImages(enc.get()));
  AE_METAL_TRY(enc->EndEncoding());
  return aError(kOk, "", "vxc");
}

std::vector<int> AutoExposureMetal::ValidFaceTracks() {
  std::vector<int> ids;
  for (const auto& [id, track] : tracker_.GetTracks()) {
    (void)track;
    const auto valid = face_valid_map_.find(id);
    if (valid != face_valid_map_.end() && valid->second) ids.push_back(id);
  }
  return ids;
}

aError AutoExposureMetal::EncodeFaceImages(MetalComputeCommandEncoder* enc) {
  const size_t count = tracker_.GetTracks().size();
  if (count == 0) return aError(kOk, "", "vxc");
  if (face_rois_buf_->Size() < count * 16) {
    face_rois_buf_ = ctx_->NewBuffer(count * 16, true);
    if (!face_rois_buf_) return AE_METAL_FAIL("ConfigGetStatisticImagesCmdbuf", kMetalError, "!face_rois_buf_");
    face_gray_images_buf_ = ctx_->NewBuffer(count * kAeStatsFaceBytes, true);
    if (!face_gray_images_buf_) {
      return AE_METAL_FAIL("ConfigGetStatisticImagesCmdbuf", kMetalError, "!face_gray_images_buf_");
    }
  }
  const bool nv12 = pixel_format_ == NV12;
  std::vector<uint32_t> rois(count * 4, 0);
  const std::vector<int> ids = ValidFaceTracks();
  for (size_t n = 0; n < ids.size(); ++n) {
    const int id = ids[n];
    // The track's box as the tracker left it (inside the frame), or an
    // all-zero box: the sampler clamps every lattice point to the frame.
    const auto box_it = face_box_map_.find(id);
    const cv::Rect box = box_it == face_box_map_.end() ? cv::Rect() : box_it->second;
    rois[4 * n] = static_cast<uint32_t>(std::max(box.x, 0));
    rois[4 * n + 1] = static_cast<uint32_t>(std::max(box.y, 0));
    rois[4 * n + 2] = static_cast<uint32_t>(std::max(box.width, 0));
    rois[4 * n + 3] = static_cast<uint32_t>(std::max(box.height, 0));
    AE_METAL_TRY(enc->SetComputePipelineSate(get_face_roi_images_pl_));
    AE_METAL_TRY(enc->SetBuffer(face_rois_buf_, 0, static_cast<int>(n * 16), false));
    AE_METAL_TRY(enc->SetBuffer(face_gray_images_buf_, 1, static_cast<int>(n * kAeStatsFaceBytes), true));
    if (nv12) {
      AE_METAL_TRY(enc->SetTexture(src_tex_->GetSharedTextureId(0), 0, false));
    } else {
      AE_METAL_TRY(enc->SetBuffer(custom_params_buf_, 2, 0, false));
      AE_METAL_TRY(enc->SetTexture(src_tex_, 0, false));
    }
    AE_METAL_TRY(enc->SetThreadgroupMemoryLength(64 * sizeof(uint16_t), 0));
    AE_METAL_TRY(enc->DispatchByGroup(8, 8, 64, 128));
  }
  // Shared storage, written before the buffer is committed.
  face_rois_buf_->Upload(rois.data(), static_cast<uint32_t>(rois.size() * sizeof(uint32_t)), 0);
  return aError(kOk, "", "vxc");
}

void AutoExposureMetal::StoreDeviceFaceImages() {
  // The images were packed in this order by the statistics pass.
  const std::vector<int> ids = ValidFaceTracks();
  for (size_t n = 0; n < ids.size(); ++n) {
    cv::Mat wide(16, 16, CV_16U);
    face_gray_images_buf_->Download(wide.data, kAeStatsFaceBytes, static_cast<uint32_t>(n * kAeStatsFaceBytes));
    StoreFaceImage(ids[n], wide);
  }
}

}  // namespace vxc

