#include "auto_exposure_metal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "auto_exposure_cpu.h"
#include "hpc/cv/cvt_color.h"
#include "llog/llog.h"
#include "metal/metal_buffer.h"
#include "metal/metal_command_buffer.h"
#include "metal/metal_compute_encoder.h"
#include "metal/metal_context.h"
#include "metal/metal_sampler.h"
#include "metal/metal_texture.h"
#include "origin_v3/crvimg_debug.h"

namespace vxc {

namespace {

const char* const kAeLibraryKey = "isp_auto_exposure_kernel_srcs";
constexpr int kStatSize = 64;  // side of the statistics image the algorithm reads
constexpr int kFaceCapacity = 4;       // faces the face buffers hold at first
constexpr int kFaceSide = 16;          // side of a face image
constexpr int kFaceImageBytes = kFaceSide * kFaceSide * 2;

aError AeFail(const char* function, errCode code, const std::string& check) {
  LLOGE << "vxc: " << function << ": " << check;
  return aError(code, check, "vxc");
}

#define AE_TRY(expr)               \
  do {                             \
    const aError ae_err = (expr);  \
    if (ae_err.code_ != kOk) {     \
      LLOGE << "vxc: " << ae_err;  \
      return ae_err;               \
    }                              \
  } while (0)

bool MtlHasData(const cv::Mat& m) { return m.data != nullptr && m.dims > 0 && m.total() > 0; }

bool IsNv12(uint32_t type) { return type == corevideo::fmt::k420BiPlanarVideo || type == corevideo::fmt::k420BiPlanarFull; }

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
  if (!ctx_) return AeFail("Init", kMetalError, "nullptr == ctx_");
  RegisterAeKernels();
  apply_ae_ltm_pl_ = ctx_->NewPipelineState(kAeLibraryKey, kAeKernelSource, "ApplyAeTonemapMixFacesLtm");
  if (!apply_ae_ltm_pl_) return AeFail("Init", kMetalError, "!apply_ae_ltm_pl_");
  apply_ae_ltm_nv12_pl_ = ctx_->NewPipelineState(kAeLibraryKey, kAeKernelSource, "ApplyAeTonemapMixFacesLtmNv12");
  if (!apply_ae_ltm_nv12_pl_) return AeFail("Init", kMetalError, "!apply_ae_ltm_nv12_pl_");
  // The statistics pipelines are made by the first frame, for its format.
  get_statistic_image_pl_[0].reset();
  get_statistic_image_pl_[1].reset();
  get_awb_image_pl_.reset();
  get_face_roi_images_pl_.reset();
  stat_imgs_tex_[1] = ctx_->NewTexture(kStatSize, kStatSize, kRGBA8Unorm, 3, -1);
  if (!stat_imgs_tex_[1]) return AeFail("Init", kMetalError, "!stat_imgs_tex_[1]");
  awb_bgr_img_tex_ = ctx_->NewTexture(kStatSize, kStatSize, kRGBA8Unorm, 3, -1);
  if (!awb_bgr_img_tex_) return AeFail("Init", kMetalError, "!awb_bgr_img_tex_");
  linear_sampler_ = ctx_->NewSampler(kAddressClampToEdge, kSamplerLinear, kSamplerLinear, true);
  if (!linear_sampler_) return AeFail("Init", kMetalError, "!linear_sampler_");
  custom_params_buf_ = ctx_->NewBuffer(sizeof(custom_params_), true);
  face_rois_buf_ = ctx_->NewBuffer(16 * kFaceCapacity, true);
  face_gray_images_buf_ = ctx_->NewBuffer(kFaceImageBytes * kFaceCapacity, true);
  if (!custom_params_buf_ || !face_rois_buf_ || !face_gray_images_buf_) {
    return AeFail("Init", kMetalError, "!face_rois_buf_");
  }
  apply_param_buf_ = ctx_->NewBuffer(sizeof(AeApplyBlock), true);
  inv_gamma_buf_ = ctx_->NewBuffer(65536 * sizeof(uint16_t), true);
  out_gamma_buf_ = ctx_->NewBuffer(65536 * sizeof(uint16_t), true);
  if (!apply_param_buf_ || !inv_gamma_buf_ || !out_gamma_buf_) return AeFail("Init", kMetalError, "!params_buf_");
  AE_TRY(InitCurvePasses());
  src_tex_.reset();
  dst_tex_.reset();
  stat_imgs_tex_[0].reset();
  gain_map_tex_.reset();
  colour_slots_sent_ = false;
  return aError(kOk, "", "vxc");
}

aError AutoExposureMetal::UpdateSharedTexure(CVPixelBufferRef src, CVPixelBufferRef dst) {
  const int w = static_cast<int>(src->Width()), h = static_cast<int>(src->Height());
  const auto make = [&](std::shared_ptr<MetalTexture>& t, int tw, int th, MetalPixelFormat f) {
    if (t && t->GetWidth() == tw && t->GetHeight() == th && t->pixel_format_ == f) return true;
    t = ctx_->NewTexture(tw, th, f, 3, -1);
    return t != nullptr;
  };
  const bool nv12 = IsNv12(src->PixelFormatType());
  AE_TRY(ctx_->GetMetalSharedTextures(src, src_tex_, 3, nv12 ? kInvalid : kRGBA8Unorm));
  AE_TRY(ctx_->GetMetalSharedTextures(dst, dst_tex_, 3, nv12 ? kInvalid : kRGBA8Unorm));
  if (nv12 && (src_tex_->PlaneCount() != 2 || dst_tex_->PlaneCount() != 2)) {
    return AeFail("UpdateSharedTexure", kInvalidParam, "NV12 frame without two planes");
  }
  if (!make(stat_imgs_tex_[0], w / 2, h / 2, nv12 ? kR8Unorm : kRGBA8Unorm) || !make(gain_map_tex_, w, h, kR32Float)) {
    return AeFail("UpdateSharedTexure", kMetalError, "nullptr == statistic texture");
  }
  return aError(kOk, "", "vxc");
}

aError AutoExposureMetal::UpdataParamsBuf(const cv::Mat& curve, float r_gain, float b_gain, bool wb) {
  const cv::Mat c16 = Table16(curve);
  if (c16.cols < 256) return AeFail("UpdataParamsBuf", kInvalidParam, "curve.cols < 256");
  block_.gain_lut[0] = 0;
  for (int i = 1; i < 256; ++i) block_.gain_lut[i] = static_cast<float>(c16.at<uint16_t>(0, i)) / i / 257;
  block_.r_gain = r_gain;
  block_.b_gain = b_gain;
  block_.apply_wb = wb ? 1 : 0;
  const cv::Mat inv = Table16(inv_gamma_curve_), out = Table16(out_gamma_curve_);
  const auto table_ok = [](const cv::Mat& t) { return t.cols == 256 || t.cols >= 65536; };
  if (!table_ok(inv) || !table_ok(out)) return AeFail("UpdataParamsBuf", kInvalidParam, "gamma table size");
  block_.inv_direct = inv.cols >= 65536 ? 1 : 0;
  block_.out_direct = out.cols >= 65536 ? 1 : 0;
  inv_gamma_buf_->Upload(inv.data, static_cast<uint32_t>(std::min(inv.cols, 65536) * 2), 0);
  out_gamma_buf_->Upload(out.data, static_cast<uint32_t>(std::min(out.cols, 65536) * 2), 0);
  LumaWeights(block_.luma_w);
  return aError(kOk, "", "vxc");
}

// The luma weights of red, green and blue in the colour space set for this
// frame.
void AutoExposureMetal::LumaWeights(float w[3]) const {
  cv::Mat unit(1, 3, CV_32FC3, cv::Scalar(0, 0, 0)), grey;
  unit.at<cv::Vec3f>(0, 0) = cv::Vec3f(0, 0, 1);
  unit.at<cv::Vec3f>(0, 1) = cv::Vec3f(0, 1, 0);
  unit.at<cv::Vec3f>(0, 2) = cv::Vec3f(1, 0, 0);
  if (ConvertImageFormat(unit, BGR24, GRAY, grey, true, color_range_, yuv_enc_).code_ != kOk) {
    w[0] = 0.299f, w[1] = 0.587f, w[2] = 0.114f;
    return;
  }
  for (int k = 0; k < 3; ++k) w[k] = grey.at<float>(0, k);
}

aError AutoExposureMetal::RunApply(int mode, const std::shared_ptr<MetalTexture>& src,
                                   const std::shared_ptr<MetalTexture>& dst) {
  if (pixel_format_ == NV12) return RunApplyNv12(mode);
  block_.mode = mode;
  block_.width = src->GetWidth();
  block_.height = src->GetHeight();
  apply_param_buf_->Upload(&block_, sizeof(block_), 0);
  auto cmd = ctx_->NewCommandBuffer();
  auto enc = cmd ? ctx_->NewComputeCommandEncoder(cmd) : nullptr;
  if (!enc) return AeFail("ConfigApplyAeLtmCmdbuf", kMetalError, "nullptr == encoder");
  AE_TRY(enc->SetComputePipelineSate(apply_ae_ltm_pl_));
  AE_TRY(enc->SetTexture(src, 0, false));
  if (mode != 1) AE_TRY(enc->SetTexture(dst, 1, true));
  AE_TRY(enc->SetTexture(gain_map_tex_, 2, mode == 1));
  AE_TRY(enc->SetBuffer(apply_param_buf_, 0, 0, false));
  AE_TRY(enc->SetBuffer(inv_gamma_buf_, 1, 0, false));
  AE_TRY(enc->SetBuffer(out_gamma_buf_, 2, 0, false));
  AE_TRY(enc->Dispatch(static_cast<uint32_t>(block_.width), static_cast<uint32_t>(block_.height)));
  AE_TRY(enc->EndEncoding());
  AE_TRY(cmd->Commit());
  pending_apply_ = cmd;
  return aError(kOk, "", "vxc");
}

aError AutoExposureMetal::RunApplyNv12(int mode) {
  block_.mode = mode;
  block_.width = src_tex_->GetWidth();
  block_.height = src_tex_->GetHeight();
  block_.yuv_enc = yuv_enc_;
  block_.color_range = color_range_;
  apply_param_buf_->Upload(&block_, sizeof(block_), 0);
  auto cmd = ctx_->NewCommandBuffer();
  auto enc = cmd ? ctx_->NewComputeCommandEncoder(cmd) : nullptr;
  if (!enc) return AeFail("ConfigApplyAeLtmCmdbuf", kMetalError, "nullptr == encoder");
  AE_TRY(enc->SetComputePipelineSate(apply_ae_ltm_nv12_pl_));
  AE_TRY(enc->SetTexture(src_tex_->GetSharedTextureId(0), 0, false));
  AE_TRY(enc->SetTexture(src_tex_->GetSharedTextureId(1), 1, false));
  if (mode != 1) {
    AE_TRY(enc->SetTexture(dst_tex_->GetSharedTextureId(0), 2, true));
    AE_TRY(enc->SetTexture(dst_tex_->GetSharedTextureId(1), 3, true));
  }
  AE_TRY(enc->SetTexture(gain_map_tex_, 4, mode == 1));
  AE_TRY(enc->SetBuffer(apply_param_buf_, 0, 0, false));
  AE_TRY(enc->SetBuffer(inv_gamma_buf_, 1, 0, false));
  AE_TRY(enc->SetBuffer(out_gamma_buf_, 2, 0, false));
  AE_TRY(enc->Dispatch(static_cast<uint32_t>(block_.width / 2), static_cast<uint32_t>(block_.height / 2)));
  AE_TRY(enc->EndEncoding());
  AE_TRY(cmd->Commit());
  pending_apply_ = cmd;
  return aError(kOk, "", "vxc");
}

aError AutoExposureMetal::Process(CVPixelBufferRef src, CVPixelBufferRef dst, ae::AeParams& params) {
  std::lock_guard<std::mutex> lock(mutex_);
  compute_name_ = "metal";
  last_gpu_ms_ = 0;
  if (!ctx_ || !apply_ae_ltm_pl_) return AeFail("Process", kUninited, "!apply_ae_ltm_pl_");
  if (src == nullptr || dst == nullptr) return AeFail("Process", kInvalidParam, "nullptr == src || nullptr == dst");
  const uint32_t type = src->PixelFormatType();
  const bool nv12 = IsNv12(type);
  if (type != corevideo::fmt::k32BGRA && !nv12) return AeFail("Process", kInvalidParam, "pixel format is neither BGRA nor NV12");
  if (dst->PixelFormatType() != type) return AeFail("Process", kInvalidParam, "src and dst formats differ");
  if (src->Width() != dst->Width() || src->Height() != dst->Height()) {
    return AeFail("Process", kInvalidParam, "src and dst sizes differ");
  }
  if (src->Width() < 2 || src->Height() < 2) return AeFail("Process", kInvalidParam, "frame smaller than 2 x 2");
  const ePixelFormat fmt = nv12 ? NV12 : BGRA32;
  pixel_format_ = fmt;
  // An NV12 frame of an odd side is refused here.
  AE_TRY(ResetProcSize(static_cast<int>(src->Width()), static_cast<int>(src->Height())));
  AE_TRY(UpdateSharedTexure(src, dst));
  SetColourSlots();
  // The frame's records come first: a refused frame starts no pass and
  // leaves dst as it was.
  AlgoLog("========> Frame: %lu", static_cast<unsigned long>(frame_idx_));
  (void)InitGlmParams(params);
  CrvImg_BeISP_StaticData_t s;
  CrvImg_BeISP_DynamicData_t d;
  float ev = 0;
  AE_TRY(ParseAeParams(params, s, d, ev));
  if (ev == 0) {
    if (param_->algo_log_enable != 0) LLOGI << "ev is zero, please check!";
    CopyCVPixelBuffer(src, dst);
    frame_idx_ += 1;
    return aError(kOk, "", "vxc");
  }
  const std::shared_ptr<MetalTexture>& frame_tex = src_tex_;
  const std::shared_ptr<MetalTexture>& out_tex = dst_tex_;

  // Whatever path leaves this function, the device is done with dst first.
  CommittedPass apply_pass;
  struct Clear {
    std::shared_ptr<MetalCommandBuffer>& p;
    ~Clear() { p.reset(); }
  } clear{pending_apply_};

  // From the second frame on, the curves and gains held from the previous
  // frame are applied while this frame's are computed.
  const bool held = delay_apply_ && MtlHasData(held_curve_) && (!awb_enable_ || (held_wb_gains_[0] > 0 && held_wb_gains_[1] > 0));
  // Faces known or coming blend this frame's face gains into the map: that
  // waits for this frame's analysis.
  const bool may_blend = !global_face_ae_ && (!tracker_.GetTracks().empty() || !params.faces_.empty());
  CommittedPass stat_pass;
  std::shared_ptr<MetalCommandBuffer> stat_cmd;
  AE_TRY(ConfigGetStatisticImagesCmdbuf(stat_cmd));
  AE_TRY(stat_cmd->Commit());
  stat_pass.Set(stat_cmd);
  bool applied_early = false;
  if (held && !may_blend && !(reverse_src_evmap_ && ev_map_enable_)) {
    AE_TRY(UpdataParamsBuf(held_curve_, held_wb_gains_[0], held_wb_gains_[1], awb_enable_));
    AE_TRY(RunApply(0, frame_tex, out_tex));
    apply_pass.Set(pending_apply_);
    applied_early = true;
  }
  last_gpu_ms_ += stat_pass.Wait();

  cv::Mat l;
  if (ev_map_enable_) {
    (void)RenderEvmap(params, s, d);
    if (params.ev_map_buffer_ != nullptr) {
      // Two 16-bit values a pixel, read as the CPU back end reads its map.
      CVPixelBufferPack map(params.ev_map_buffer_);
      cv::Mat bytes(static_cast<int>(map.height_), static_cast<int>(map.width_), CV_8UC4);
      AE_TRY(map.Download(bytes));
      ReinterpretCVMat<CV_16UC2>(bytes).convertTo(l, CV_16U, 0.0625009536743164);
    }
  }
  (void)GetValidFaceRois(params.faces_, ev);
  {
    std::shared_ptr<MetalCommandBuffer> face_cmd;
    std::vector<int> face_ids;
    AE_TRY(ConfigGetFaceImagesCmdbuf(face_cmd, face_ids));
    if (!face_ids.empty()) {
      CommittedPass face_pass;
      AE_TRY(face_cmd->Commit());
      face_pass.Set(face_cmd);
      last_gpu_ms_ += face_pass.Wait();
      StoreDeviceFaceImages(face_ids);
    }
  }
  const bool faces_blend = !global_face_ae_ && !tracker_.GetTracks().empty();

  // Statistics: the device's 64 x 64 images of the frame; the white-balance
  // one brought to the engine's grid.
  cv::Mat stats, awb_img;
  {
    cv::Mat stats_bgra(kStatSize, kStatSize, CV_8UC4);
    AE_TRY(stat_imgs_tex_[1]->Download(stats_bgra));
    cv::cvtColor(stats_bgra, stats, cv::COLOR_BGRA2BGR);
    cv::Mat awb_bgra(awb_bgr_img_tex_->GetHeight(), awb_bgr_img_tex_->GetWidth(), CV_8UC4), awb_bgr;
    AE_TRY(awb_bgr_img_tex_->Download(awb_bgra));
    cv::cvtColor(awb_bgra, awb_bgr, cv::COLOR_BGRA2BGR);
    cv::resize(awb_bgr, awb_img, awb_stat_size_, 0, 0, cv::INTER_AREA);
  }
  (void)CalcuGlobalCurves(stats, BGR24, l, ev, ae_curve_, tone_curve_);

  cv::Mat mixed;
  if (param_->tonecurve.enable != 0 && MtlHasData(tone_curve_) && MtlHasData(ae_curve_)) {
    mixed = CurveMix(CurveMix(gamma_curve_, tone_curve_, 0), inv_gamma_curve_, 0);
    const double a = 2 * std::atan(std::tan(params.h_fov_cam_ * 0.5) * params.aspect_);
    const double fov_d = (a + 2 * std::asin(std::clamp(params.proj_distance_ * std::sin(a * 0.5), -1.0, 1.0))) *
                         57.29577951308232;
    const int fov = std::isfinite(fov_d) ? static_cast<int>(fov_d) : 0;
    mixed = CurveMix(ae_curve_, mixed, fov);
    if (param_->tonecurve.BP_enable != 0 || param_->gamma_adjust_enable != 0) {
      (void)CalcuGammaCurves(tone_curve_, out_gamma_curve_);
    }
  } else {
    mixed = ae_curve_.clone();
  }
  float r = 1.0f, b = 1.0f;
  if (awb_enable_) {
    (void)CalcuAwbGain(awb_img, BGR24, &d, r, b, grw_rg_, grw_bg_, tg_rg_, tg_bg_, sky_cnt_);
  }
  const float gr = held_wb_gains_[0] > 0 ? held_wb_gains_[0] : r;
  const float gb = held_wb_gains_[1] > 0 ? held_wb_gains_[1] : b;
  if (awb_enable_ && delay_apply_) {
    held_wb_gains_[0] = r;
    held_wb_gains_[1] = b;
  }
  const cv::Mat c = MtlHasData(held_curve_) ? held_curve_ : mixed;
  if (!MtlHasData(c)) return AeFail("Process", kInvalidParam, "no exposure curve for the frame");
  if (!applied_early) {
    AE_TRY(UpdataParamsBuf(c, gr, gb, awb_enable_));
    if (faces_blend) {
      // The gain map on the device, the faces' gains blended in on the host,
      // then the frame through the blended map.
      AE_TRY(RunApply(1, frame_tex, out_tex));
      apply_pass.Set(pending_apply_);
      last_gpu_ms_ += apply_pass.Wait();
      cv::Mat gain_map(gain_map_tex_->GetHeight(), gain_map_tex_->GetWidth(), CV_32F);
      AE_TRY(gain_map_tex_->Download(gain_map));
      cv::Mat gain_lut(1, 256, CV_32F, block_.gain_lut);
      BlendFaceGains(gain_lut, gain_map);
      AE_TRY(gain_map_tex_->Upload(gain_map));
      AE_TRY(RunApply(2, frame_tex, out_tex));
    } else {
      AE_TRY(RunApply(0, frame_tex, out_tex));
    }
    apply_pass.Set(pending_apply_);
  }
  if (delay_apply_) held_curve_ = mixed.clone();
  last_gpu_ms_ += apply_pass.Wait();
  frame_idx_ += 1;
  LLOGI << "[ALGO] metal frame gpu cost: " << last_gpu_ms_ << " ms";
  return aError(kOk, "", "vxc");
}

}  // namespace vxc

#undef AE_TRY
