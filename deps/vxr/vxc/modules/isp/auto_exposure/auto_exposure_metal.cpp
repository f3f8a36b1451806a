#include "auto_exposure_metal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "auto_exposure_cpu.h"
#include "auto_exposure_metal_fail.h"
#include "auto_exposure_metal_curve.h"
#include "Utils/global_config.h"
#include "Utils/performance_test.h"
#include "hpc/cv/cvt_color.h"
#include "llog/llog.h"
#include "metal/metal_buffer.h"
#include "metal/metal_command_buffer.h"
#include "metal/metal_compute_encoder.h"
#include "metal/metal_compute_pipeline.h"
#include "metal/metal_context.h"
#include "metal/metal_texture.h"
#include "origin_v3/crvimg_debug.h"

namespace vxc {

namespace {

const char* const kAeLibraryKey = "isp_auto_exposure_kernel_srcs";
constexpr int kStatSize = 64;  // side of the statistics image the algorithm reads

bool MtlHasData(const cv::Mat& m) { return m.data != nullptr && m.dims > 0 && m.total() > 0; }

// A pass the device was handed: whatever way the frame leaves, the device
// has finished writing before the caller sees the destination again.
class CommittedPass {
 public:
  ~CommittedPass() { Wait(); }
  void Set(std::shared_ptr<MetalCommandBuffer> cmd) { cmd_ = std::move(cmd); }
  double Wait() {
    if (!cmd_) return 0;
    (void)cmd_->WaitUntilCompleted();
    const double ms = cmd_->GPUCostInMs();
    cmd_.reset();
    return ms;
  }
  bool active() const { return cmd_ != nullptr; }

 private:
  std::shared_ptr<MetalCommandBuffer> cmd_;
};

// The 16-bit table of a curve as the host pipeline reads it.
cv::Mat Table16(const cv::Mat& lut) {
  cv::Mat t;
  lut.reshape(1, 1).convertTo(t, CV_16U);
  return t.isContinuous() ? t : t.clone();
}

}  // namespace

AutoExposureMetal::AutoExposureMetal(ae::AeConfig config) : AutoExposureBase(std::move(config)) {}

AutoExposureMetal::~AutoExposureMetal() = default;

aError AutoExposureMetal::Init() {
  ctx_ = MetalContext::GetDefaultContext();
  if (!ctx_) return AE_METAL_FAIL("Init", kMetalError, "!ctx_");
  RegisterAeKernels();
  // Every pipeline a frame runs, in one place and before any device memory:
  // a library that does not compile fails at the first of them.
  struct Pipe {
    std::shared_ptr<MetalComputePipelineState>* pl;
    const char* kernel;
    const char* check;
  };
  const Pipe pipes[] = {
      {&calu_curve_pl_, "InterpCurve_8u_to_16u_1d", "!calu_curve_pl_"},
      {&calu_curve_16u_pl_, "InterpCurve_16u_to_16u_1d", "!calu_curve_16u_pl_"},
      {&apply_ae_8u_pl_, "ApplyAeTonemapMixFacesLutU8_U16f", "!apply_ae_8u_pl_"},
      {&apply_ae_ltm_pl_, "ApplyAeTonemapMixFacesLtm", "!apply_ae_ltm_pl_"},
      {&apply_ae_ltm_nv12_pl_, "ApplyAeTonemapMixFacesLtmNv12", "!apply_ae_ltm_nv12_pl_"},
      {&apply_no_face_ae_8u_pl_, "ApplyAeTonemapNoFacesLutU8_U16f", "!apply_no_face_ae_8u_pl_"},
      {&apply_face_roi_ae_8u_pl_, "ApplyAeTonemapFaceLutU8_U16f", "!apply_face_roi_ae_8u_pl_"},
      {&apply_igma_ae_gma_16u_pl_, "Apply_igma_ae_gma_U16_U16f", "!apply_igma_ae_gma_16u_pl_"},
      {&apply_ae_gma_16u_pl_, "Apply_ae_gma_U16_U16f", "!apply_ae_gma_16u_pl_"},
      {&lut_statistic_pl_, "ApplyLutStatisticImagef", "!lut_statistic_pl_"},
      {&leproc_ae_mean_pl_, "LeProcAeMeanf", "!leproc_ae_mean_pl_"},
      {&leproc_gpu_ae_mean_pl_, "LeProcGpuAeMean", "!leproc_gpu_ae_mean_pl_"},
      {&le_face_roi_mean_pl_, "LeFaceRoiMeanU8f", "!le_face_roi_mean_pl_"},
      {&luma_target_leproc_ae_pl_, "LumaTargetAeGamma", "!luma_target_leproc_ae_pl_"},
      {&apply_face_igma_ae_gma_pl_, "Apply_facebuf_igma_ae_gma_U16", "!apply_face_igma_ae_gma_pl_"},
      {&apply_face_ae_gma_u8_pl_, "Apply_facebuf_ae_gma_U8", "!apply_face_ae_gma_u8_pl_"},
      {&apply_face_gpu_ae_gma_u8_pl_, "Apply_facebuf_gpu_ae_gma_U8", "!apply_face_gpu_ae_gma_u8_pl_"},
      {&resize_area_for_awb_pl_, "resize_area_for_awb", "!resize_area_for_awb_pl_"},
      {&get_ae_face_image_pl_, "GetAeFaceNoGmaImage", "!get_ae_face_image_pl_"},
      {&get_tone_face_image_mean_pl_, "GetToneFaceNogmaImage", "!get_tone_face_image_mean_pl_"},
  };
  for (const Pipe& p : pipes) {
    *p.pl = ctx_->NewPipelineState(kAeLibraryKey, kAeKernelSource, p.kernel);
    if (!*p.pl) return AE_METAL_FAIL("Init", kMetalError, p.check);
  }
  // The statistics pipelines are made by the first frame, for its format.
  get_statistic_image_pl_[0].reset();
  get_statistic_image_pl_[1].reset();
  get_awb_image_pl_.reset();
  get_face_roi_images_pl_.reset();

  stat_group_width_ = static_cast<int32_t>(std::min<uint32_t>(lut_statistic_pl_->max_total_threads_per_threadgroup_, 1024));
  curve_group_width_ =
      static_cast<int32_t>(std::min<uint32_t>(std::max<uint32_t>(1, calu_curve_pl_->max_total_threads_per_threadgroup_), 128));
  LLOGI << "MaxThreadsPerThreadgroup():" << stat_group_width_;
  // The luma-target and face passes select entry j of the gain curve in
  // thread j of one group: a narrower group would leave entries unset.
  if (stat_group_width_ < 256) return AE_METAL_FAIL("Init", kMetalError, "threads per group < 256");

  auto texture = [&](std::shared_ptr<MetalTexture>& tex, int w, int h, MetalPixelFormat format) {
    tex = ctx_->NewTexture(w, h, format, 3, -1);
    return tex != nullptr;
  };
  auto buffer = [&](std::shared_ptr<MetalBuffer>& buf, size_t bytes) {
    buf = ctx_->NewBuffer(bytes, true);
    return buf != nullptr;
  };
  const int face_w = face_img_size_.width, face_h = face_img_size_.height;
  if (!texture(face_src_tex_, face_w, face_h, kR16Uint)) return AE_METAL_FAIL("Init", kMetalError, "!face_src_tex_");
  if (!texture(face_ae_tex_, face_w, face_h, kR16Uint)) return AE_METAL_FAIL("Init", kMetalError, "!face_ae_tex_");
  if (!texture(face_dst_tex_, face_w, face_h, kR16Uint)) return AE_METAL_FAIL("Init", kMetalError, "!face_dst_tex_");
  if (!texture(face_weight_map_tex_, 50, 25, kR16Float)) {
    return AE_METAL_FAIL("Init", kMetalError, "!face_weight_map_tex_");
  }
  cv::Mat weight_half;
  face_weight_map_.convertTo(weight_half, CV_16F, 1, 0);
  AE_METAL_TRY(face_weight_map_tex_->Upload(weight_half));

  if (!texture(ae_gain_curves_tex_, AEGAIN_CURVE_SIZE, AEGAIN_CURVE_NUM, kR16Float)) {
    return AE_METAL_FAIL("Init", kMetalError, "!ae_gain_curves_tex_");
  }
  if (!texture(stat_imgs_tex_[1], kStatSize, kStatSize, kRGBA8Unorm)) {
    return AE_METAL_FAIL("Init", kMetalError, "!stat_imgs_tex_[1]");
  }
  if (!texture(awb_bgr_img_tex_, kStatSize, kStatSize, kRGBA8Unorm)) {
    return AE_METAL_FAIL("Init", kMetalError, "!awb_bgr_img_tex_");
  }

  if (!buffer(dispatch_size_buf_, 8)) return AE_METAL_FAIL("Init", kMetalError, "!dispatch_size_buf_");
  const int32_t dispatch_size[2] = {kStatSize, kStatSize};
  dispatch_size_buf_->Upload(dispatch_size, sizeof(dispatch_size), 0);

  struct Buf {
    std::shared_ptr<MetalBuffer>* buf;
    size_t bytes;
    const char* check;
  };
  const Buf curves[] = {
      {&static_curves_buf_, kAeStaticCurveElements * sizeof(uint16_t), "!static_curves_buf_"},
      {&gamma_curve_buf_, 512, "!gamma_curve_buf_"},
      {&gamma_curve_8_buf_, 256, "!gamma_curve_8_buf_"},
      {&wide_gamma_curve_buf_, 131072, "!wide_gamma_curve_buf_"},
      {&ce_curve_buf_, 512, "!ce_curve_buf_"},
      {&inv_gamma_curve_buf_, 512, "!inv_gamma_curve_buf_"},
      {&inv_ce_curve_buf_, 512, "!inv_ce_curve_buf_"},
      {&ae_curve_buf_, 1024, "!ae_curve_buf_"},
      {&tonemap_curve_buf_, 512, "!tonemap_curve_buf_"},
      {&custom_params_buf_, sizeof(custom_params_), "!custom_params_buf_"},
      {&ae_gain_param_buf_, AEGAIN_CURVE_NUM * sizeof(crvimg_ae_gains), "!ae_gain_param_buf_"},
  };
  for (const Buf& b : curves) {
    if (!buffer(*b.buf, b.bytes)) return AE_METAL_FAIL("Init", kMetalError, b.check);
  }

  const int stat_pixels = kStatSize * kStatSize;
  const int groups = (stat_pixels + 2 * stat_group_width_ - 1) / (2 * stat_group_width_);
  stat_sum_offset_ = (2 * stat_pixels + 63) / 64 * 64;
  if (!buffer(statistic_image_data_buf_, static_cast<size_t>(stat_sum_offset_ + (8 * groups + 63) / 64 * 64))) {
    return AE_METAL_FAIL("Init", kMetalError, "!statistic_image_data_buf_");
  }

  const size_t faces = max_face_num_;
  const size_t face_bytes = 2 * static_cast<size_t>(face_w * face_h);
  const size_t tone_bytes = 2 * static_cast<size_t>(face_tone_img_size_.width * face_tone_img_size_.height);
  const Buf images[] = {
      {&luma_target_image_buf_, 2 * static_cast<size_t>(stat_pixels), "!luma_target_image_buf_"},
      {&awb_mean_image_buf_, 4 * 32 * 24, "!awb_mean_image_buf_"},
      {&face_rois_buf_, 16 * faces, "!face_rois_buf_"},
      {&face_gray_images_buf_, faces * face_bytes, "!face_gray_images_buf_"},
      {&face_ae_images_buf_, faces * face_bytes, "!face_ae_images_buf_"},
      {&face_igma_tone_images_buf_, tone_bytes * faces, "!face_igma_tone_images_buf_"},
      {&face_gma_means_images_buf_, (face_bytes + 4) * faces, "!face_gma_means_images_buf_"},
      {&face_ae_curves_buf_, 512 * faces, "!face_ae_curves_buf_"},
      {&face_tonemap_curves_buf_, 512 * faces, "!face_tonemap_curves_buf_"},
      {&face_ae_rois_buf_, sizeof(FaceAeInfo), "!face_ae_rois_buf_"},
      // The face pass reads its image size and face count from it: a frame
      // with faces would write through an empty buffer.
      {&face_image_info_buf_, 8, "!face_image_info_buf_"},
      {&debug_buf_, 256, "!debug_buf_"},
  };
  for (const Buf& b : images) {
    if (!buffer(*b.buf, b.bytes)) return AE_METAL_FAIL("Init", kMetalError, b.check);
  }

  // The luma-target pass and the face passes select from these curves:
  // the tuning's first set, which nothing writes after construction.
  AE_METAL_TRY(UploadAeGainParams());
  // A new parameter buffer starts as the host block is: colour slots set by
  // an earlier frame are not written again.
  custom_params_buf_->Upload(custom_params_, sizeof(custom_params_), 0);

  ae_gain_curves_.release();
  evmap_tex_.reset();
  src_tex_.reset();
  dst_tex_.reset();
  stat_imgs_tex_[0].reset();
  LLOGI << "finish init";
  return aError(kOk, "", "vxc");
}

aError AutoExposureMetal::UpdateSharedTexure(CVPixelBufferRef src, CVPixelBufferRef dst) {
  if (static_cast<int>(dst->Width()) != src_w_ || static_cast<int>(dst->Height()) != src_h_) {
    return AE_METAL_FAIL("UpdateSharedTexure", kInvalidParam,
                         "CVPixelBufferGetWidth(dst_buf) != src_w_ || CVPixelBufferGetHeight(dst_buf) != src_h_");
  }
  if (pixel_format_ != BGRA32 && pixel_format_ != NV12) return aError(kOk, "", "vxc");
  const bool nv12 = pixel_format_ == NV12;
  // Fresh texture objects every frame: a texture left from an in-place frame
  // is both the source and the destination, and rewrapping one of them
  // would move the other.
  src_tex_.reset();
  dst_tex_.reset();
  // One buffer checked against the frame's layout and wrapped: NV12 as two
  // planes read and written, BGRA read (source) or written (destination).
  auto wrap = [&](CVPixelBufferRef buf, decltype(src_tex_)& tex, const char* planeText, const char* formatText,
                  int bgraUsage) -> aError {
    if (nv12) {
      if (buf->PlaneCount() != 2) return AE_METAL_FAIL("UpdateSharedTexure", kInvalidParam, planeText);
      AE_METAL_TRY(ctx_->GetMetalSharedTextures(buf, tex, 3, kInvalid));
    } else {
      if (buf->PixelFormatType() != corevideo::fmt::k32BGRA) {
        return AE_METAL_FAIL("UpdateSharedTexure", kInvalidParam, formatText);
      }
      AE_METAL_TRY(ctx_->GetMetalSharedTextures(buf, tex, bgraUsage, kRGBA8Unorm));
    }
    return aError(kOk, "", "vxc");
  };
  // Each failure is logged once, where it happens. A frame processed in
  // place is written through its source texture, which then needs write
  // usage as well: a device refuses a kernel that writes a read-only texture.
  const aError wrapped = wrap(src, src_tex_, "CVPixelBufferGetPlaneCount(src_buf) != 2",
                              "CVPixelBufferGetPixelFormatType(src_buf) != kCVPixelFormatType_32BGRA",
                              dst == src ? 3 : 1);
  if (wrapped.code_ != kOk) return wrapped;
  if (dst == src) {
    dst_tex_ = src_tex_;
  } else {
    const aError out = wrap(dst, dst_tex_, "CVPixelBufferGetPlaneCount(dst_buf) != 2",
                            "CVPixelBufferGetPixelFormatType(dst_buf) != kCVPixelFormatType_32BGRA", 2);
    if (out.code_ != kOk) return out;
  }
  // The half-size image follows the width only. Its texel format follows the
  // frame's too: the halving kernel writes only a texture of the source's
  // texel size, so one kept from frames of the other format would hand the
  // statistics passes what those frames left.
  const MetalPixelFormat half_format = nv12 ? kR8Unorm : kRGBA8Unorm;
  // A frame without a whole 2 x 2 block has no half-size image, also when
  // one of the last frame's width is at hand: its passes would cover no
  // pixel and leave the destination unwritten.
  if (src_w_ / 2 == 0 || src_h_ / 2 == 0) return AE_METAL_FAIL("UpdateSharedTexure", kMetalError, "!stat_imgs_tex_[0]");
  if (!stat_imgs_tex_[0] || stat_imgs_tex_[0]->GetWidth() != src_w_ / 2 ||
      stat_imgs_tex_[0]->pixel_format_ != half_format) {
    stat_imgs_tex_[0] = ctx_->NewTexture(src_w_ / 2, src_h_ / 2, half_format, 3, -1);
    if (!stat_imgs_tex_[0]) return AE_METAL_FAIL("UpdateSharedTexure", kMetalError, "!stat_imgs_tex_[0]");
  }
  return aError(kOk, "", "vxc");
}

aError AutoExposureMetal::UpdataParamsBuf(const ae::AeParams& params) {
  // The exposure curve with the tone curve mixed in by the view angle, as
  // the shared algorithm last computed them. A tone curve switched off is
  // all zeros: mixed in, it would send the whole frame to black, so the
  // exposure curve then goes alone.
  cv::Mat mixed;
  if (param_->tonecurve.enable != 0 && MtlHasData(tone_curve_) && MtlHasData(ae_curve_)) {
    mixed = CurveMix(CurveMix(gamma_curve_, tone_curve_, 0), inv_gamma_curve_, 0);
    const double a = 2 * std::atan(std::tan(params.h_fov_cam_ * 0.5) * params.aspect_);
    const double fov_d = (a + 2 * std::asin(std::clamp(params.proj_distance_ * std::sin(a * 0.5), -1.0, 1.0))) *
                         57.29577951308232;
    const int fov = std::isfinite(fov_d) ? static_cast<int>(fov_d) : 0;
    mixed = CurveMix(ae_curve_, mixed, fov);
  } else {
    mixed = ae_curve_;
  }
  // A curve without 256 entries is not sent (the buffers hold 256); the
  // other blocks still are.
  const cv::Mat ae = Table16(mixed);
  if (ae.cols == 256) {
    cv::Mat pairs;
    convertLUTToLutPair(ae, pairs);
    ae_curve_buf_->Upload(pairs.data, 1024, 0);
  } else {
    (void)AE_METAL_FAIL("UpdataParamsBuf", kInvalidParam, "exposure curve without 256 entries");
  }
  if (MtlHasData(tone_curve_)) {
    const cv::Mat tone = Table16(tone_curve_);
    if (tone.cols == 256) tonemap_curve_buf_->Upload(tone.data, 512, 0);
  }
  // The gamma the pass applies is rebuilt from the tone curve on every
  // upload, whatever the tone switches say.
  (void)CalcuGammaCurves(tone_curve_, out_gamma_curve_);
  (void)UploadStaticCurves(inv_gamma_curve_, out_gamma_curve_, inv_evmap_curve_);
  // The final curve pass reads the same inverse gamma and gamma, each as a
  // plain curve of 256 16-bit values rather than from the static block.
  const cv::Mat inv_gamma = Table16(inv_gamma_curve_), gamma = Table16(out_gamma_curve_);
  if (inv_gamma.cols == 256) inv_gamma_curve_buf_->Upload(inv_gamma.data, 512, 0);
  if (gamma.cols == 256) gamma_curve_buf_->Upload(gamma.data, 512, 0);

  // The EV-map gain follows the records' map mode and the tuning switch.
  if (reverse_src_evmap_) {
    const auto* lut = param_->ae_gain_lut[0];
    if (ae_gain_curves_.empty()) {
      cv::Mat c(AEGAIN_CURVE_NUM, AEGAIN_CURVE_SIZE, CV_16U);
      for (int k = 0; k < AEGAIN_CURVE_NUM; ++k) std::memcpy(c.ptr<uint16_t>(k), lut[k].gain_curve, AEGAIN_CURVE_SIZE * 2);
      cv::Mat half;
      c.convertTo(half, CV_16F, 1.0 / 65535);
      AE_METAL_TRY(ae_gain_curves_tex_->Upload(half));
      ae_gain_curves_ = half;
    }
    for (int k = 0; k < AEGAIN_CURVE_NUM; ++k) custom_params_[CUSTOM_AE_GAIN_OFS + k] = lut[k].ratio_thr;
  } else {
    custom_params_[CUSTOM_AE_GAIN_OFS] = -1.0f;
  }
  custom_params_buf_->Upload(custom_params_, sizeof(custom_params_), 0);

  // The valid face tracks (ascending id, at most four), their regions on the
  // grid of 2 x 2 blocks and the weight map laid over each as the shared
  // algorithm lays it, and each one's exposure ratio. A frame without faces
  // sends none, so no region of an earlier frame stays lit.
  FaceAeInfo info{};
  if (face_num_[0] > 0 && !global_face_ae_) {
    const cv::Rect frame(0, 0, src_w_, src_h_);
    int n = 0;
    for (const auto& [id, track] : tracker_.GetTracks()) {
      (void)track;
      if (n == 4) break;
      const auto valid = face_valid_map_.find(id);
      if (valid == face_valid_map_.end() || !valid->second) continue;
      // A track the shared algorithm has not yet given a gain (one first seen
      // this frame) is applied at the frame's ratio, not at zero.
      const auto gain = face_gain_map_.find(id);
      info.face_luma_ratio[n] =
          static_cast<float>(static_cast<double>(luma_ratio_cur_) * (gain != face_gain_map_.end() ? gain->second : 1.0));
      FaceAeRoi& e = info.face_ae[n];
      ++n;
      const auto region = face_region_map_.find(id);
      if (region == face_region_map_.end()) continue;
      const FaceRegionInfo& r = region->second;
      const cv::Rect roi = r.roi & frame;
      if (roi.width <= 0 || roi.height <= 0 || !(r.rel_w > 0) || !(r.rel_h > 0)) continue;
      const float fw = static_cast<float>(r.roi.width) / r.rel_w, fh = static_cast<float>(r.roi.height) / r.rel_h;
      const int ox = std::max(0, static_cast<int>(r.rel_x * fw)) + (roi.x - r.roi.x);
      const int oy = std::max(0, static_cast<int>(r.rel_y * fh)) + (roi.y - r.roi.y);
      const float mw = static_cast<float>(std::max(static_cast<int>(fw), ox + roi.width));
      const float mh = static_cast<float>(std::max(static_cast<int>(fh), oy + roi.height));
      const int x0 = roi.x / 2, y0 = roi.y / 2;
      e.face_roi[0] = x0;
      e.face_roi[1] = y0;
      e.face_roi[2] = std::max(1, (roi.x + roi.width + 1) / 2 - x0);
      e.face_roi[3] = std::max(1, (roi.y + roi.height + 1) / 2 - y0);
      e.weight_roi[0] = static_cast<float>(ox) / mw;
      e.weight_roi[1] = static_cast<float>(oy) / mh;
      e.weight_roi[2] = static_cast<float>(roi.width) / mw;
      e.weight_roi[3] = static_cast<float>(roi.height) / mh;
    }
    info.roi_cnt[0] = face_num_[0];
  }
  AE_METAL_TRY(UploadFaceAeInfo(info));
  if (face_num_[0] > 0) {
    const int32_t image_info[2] = {face_img_size_.width * face_img_size_.height, face_num_[0]};
    face_image_info_buf_->Upload(image_info, sizeof(image_info), 0);
  }
  return aError(kOk, "", "vxc");
}

aError AutoExposureMetal::ConfigApplyAeLtmCmdbuf(std::shared_ptr<MetalCommandBuffer>& cmd_buf) {
  if (!cmd_buf) cmd_buf = ctx_->NewCommandBuffer();
  if (!cmd_buf) return AE_METAL_FAIL("ConfigApplyAeLtmCmdbuf", kMetalError, "!cmd_buf");
  MetalComputeCommandEncoder enc;
  AE_METAL_TRY(enc.Create(cmd_buf));
  const bool nv12 = pixel_format_ == NV12;
  (void)enc.SetComputePipelineSate(nv12 ? apply_ae_ltm_nv12_pl_ : apply_ae_ltm_pl_);
  (void)enc.SetBuffer(static_curves_buf_, 0, 0, false);
  (void)enc.SetBuffer(ae_curve_buf_, 1, 0, false);
  (void)enc.SetBuffer(tonemap_curve_buf_, 2, 0, false);
  (void)enc.SetBuffer(custom_params_buf_, 3, 0, false);
  (void)enc.SetBuffer(face_ae_rois_buf_, 4, 0, false);
  if (nv12) {
    (void)enc.SetTexture(face_weight_map_tex_, 0, false);
    (void)enc.SetTexture(src_tex_->GetSharedTextureId(0), 1, false);
    (void)enc.SetTexture(src_tex_->GetSharedTextureId(1), 2, false);
    (void)enc.SetTexture(dst_tex_->GetSharedTextureId(0), 3, true);
    (void)enc.SetTexture(dst_tex_->GetSharedTextureId(1), 4, true);
    if (evmap_tex_) {
      (void)enc.SetTexture(evmap_tex_, 5, false);
      (void)enc.SetTexture(ae_gain_curves_tex_, 6, false);
    }
  } else {
    (void)enc.SetTexture(src_tex_, 0, false);
    (void)enc.SetTexture(face_weight_map_tex_, 1, false);
    (void)enc.SetTexture(dst_tex_, 2, true);
    if (evmap_tex_) {
      (void)enc.SetTexture(evmap_tex_, 3, false);
      (void)enc.SetTexture(ae_gain_curves_tex_, 4, false);
    }
  }
  AE_METAL_TRY(enc.Dispatch(static_cast<uint32_t>(dst_tex_->GetWidth() / 2), static_cast<uint32_t>(dst_tex_->GetHeight() / 2)));
  AE_METAL_TRY(enc.EndEncoding());
  return aError(kOk, "", "vxc");
}

aError AutoExposureMetal::Process(CVPixelBufferRef src, CVPixelBufferRef dst, ae::AeParams& params) {
  if (pixel_format_ != BGRA32 && pixel_format_ != NV12) {
    return AE_METAL_FAIL("Process", kInvalidParam, "ePixelFormat::BGRA32 != format_ && ePixelFormat::NV12 != format_");
  }
  std::lock_guard<std::mutex> lock(mutex_);
  TimeLogger timer(__FILE__, "Process", enable_perf_log);
  compute_name_ = "metal";
  if (!ctx_ || !apply_ae_ltm_pl_) return AE_METAL_FAIL("Process", kUninited, "!apply_ae_ltm_pl_");
  if (src == nullptr || dst == nullptr) return AE_METAL_FAIL("Process", kInvalidParam, "nullptr == src || nullptr == dst");
  const int w = static_cast<int>(src->Width()), h = static_cast<int>(src->Height());
  if (w != src_w_ || h != src_h_) {
    // An NV12 frame of an odd side is refused here.
    AE_METAL_TRY(ResetProcSize(w, h));
    src_tex_.reset();
    dst_tex_.reset();
  }
  AE_METAL_TRY(UpdateSharedTexure(src, dst));
  SetColourSlots();

  // The frame's records come first: a refused frame starts no pass and
  // leaves dst as it was.
  CrvImg_BeISP_StaticData_t s;
  CrvImg_BeISP_DynamicData_t d;
  float ev = 0;
  AE_METAL_TRY(ParseAeParams(params, s, d, ev));
  timer.Mark("ParseParams");
  if (ev == 0) {
    if (param_->algo_log_enable != 0) LLOGI << "ev is zero, please check!";
    CopyCVPixelBuffer(src, dst);
    frame_idx_ += 1;
    return aError(kOk, "", "vxc");
  }
  cv::Mat l;
  // Without a map rendered for this frame the last one stays bound.
  if (ev_map_enable_) {
    (void)RenderEvmap(params, s, d);
    timer.Mark("RenderEvmap");
    if (params.ev_map_buffer_ != nullptr) {
      // Two 16-bit values a pixel, read as the CPU back end reads its map.
      CVPixelBufferPack map(params.ev_map_buffer_);
      cv::Mat bytes(static_cast<int>(map.height_), static_cast<int>(map.width_), CV_8UC4);
      AE_METAL_TRY(map.Download(bytes));
      ReinterpretCVMat<CV_16UC2>(bytes).convertTo(l, CV_16U, 0.0625009536743164);
      AE_METAL_TRY(ctx_->GetMetalSharedTextures(params.ev_map_buffer_, evmap_tex_, 1, kRGBA8Unorm));
    }
  }
  (void)GetValidFaceRois(params.faces_, ev);

  // Whatever path leaves this function after a commit, the device is done
  // with dst first.
  CommittedPass apply_pass, stat_pass;
  std::shared_ptr<MetalCommandBuffer> ae_cmd, stat_cmd;
  AE_METAL_TRY(ConfigApplyAeLtmCmdbuf(ae_cmd));
  // Statistics and the images of the valid faces in one command buffer.
  AE_METAL_TRY(ConfigGetStatisticImagesCmdbuf(stat_cmd));
  AE_METAL_TRY(stat_cmd->Commit());
  stat_pass.Set(stat_cmd);
  // From the second frame on, the curves, gains and face ratios the
  // previous frame computed are applied while this frame's are computed.
  const bool ready = prev_frame_ready_;
  if (ready) {
    (void)UpdataParamsBuf(params);
    AE_METAL_TRY(ae_cmd->Commit());
    apply_pass.Set(ae_cmd);
  }
  const double stat_ms = stat_pass.Wait();
  timer.Mark("StatisticImagesCmdbuf");
  LLOGI << "Preproc GPUExec total: " << stat_ms;
  StoreDeviceFaceImages();

  // Statistics: the device's 64 x 64 images of the frame; the white-balance
  // one brought to the engine's grid.
  cv::Mat stats, awb_img;
  {
    cv::Mat stats_bgra(kStatSize, kStatSize, CV_8UC4);
    AE_METAL_TRY(stat_imgs_tex_[1]->Download(stats_bgra));
    cv::cvtColor(stats_bgra, stats, cv::COLOR_BGRA2BGR);
    cv::Mat awb_bgra(awb_bgr_img_tex_->GetHeight(), awb_bgr_img_tex_->GetWidth(), CV_8UC4), awb_bgr;
    AE_METAL_TRY(awb_bgr_img_tex_->Download(awb_bgra));
    cv::cvtColor(awb_bgra, awb_bgr, cv::COLOR_BGRA2BGR);
    cv::resize(awb_bgr, awb_img, awb_stat_size_, 0, 0, cv::INTER_AREA);
  }
  timer.Mark("GetStatImages");
  AE_METAL_TRY(CalcuGlobalCurves(stats, BGR24, l, ev, ae_curve_, tone_curve_));
  timer.Mark("CalcuGlobalCurves");
  float r = 1.0f, b = 1.0f;
  if (awb_enable_) {
    (void)CalcuAwbGain(awb_img, BGR24, &d, r, b, grw_rg_, grw_bg_, tg_rg_, tg_bg_, sky_cnt_);
    timer.Mark("CalcuAwbGain");
  }
  custom_params_[CUSTOM_AWB_RG] = r;
  custom_params_[CUSTOM_AWB_BG] = b;
  if (!ready) {
    // The first frame (again after a reset) is applied with its own curves.
    if (!MtlHasData(ae_curve_) || !MtlHasData(tone_curve_)) {
      return AE_METAL_FAIL("Process", kInvalidParam, "global_ae_curve_.empty() || global_tone_curve_.empty()");
    }
    prev_frame_ready_ = true;
    (void)UpdataParamsBuf(params);
    AE_METAL_TRY(ae_cmd->Commit());
    apply_pass.Set(ae_cmd);
  }
  const double ae_ms = apply_pass.Wait();
  timer.Mark("WaitGPU");
  LLOGI << "AE GPUExec total: " << ae_ms;
  frame_idx_ += 1;
  return aError(kOk, "", "vxc");
}

}  // namespace vxc

