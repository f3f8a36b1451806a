/*
 * Colours a frame on the Metal device with the current lookup table. Init builds the pipeline, the
 * parameter buffer and the textures once, and both Process forms then do the same three things:
 * put the frame behind src_tex_, leave a small RGB copy in low_res_mat_, and call RunLut. RunLut
 * turns that copy into the blended table, uploads it with the two strengths, and runs the kernel
 * from src_tex_ into dst_tex_. Init has to succeed and a style callback has to be set before the
 * first Process, and the shared members mean that one frame must finish before the next begins.
 */
#include "isp/neural_lut_smooth/neural_lut_smooth_metal.h"

#include <opencv2/imgproc.hpp>

#include "Utils/global_config.h"
#include "Utils/performance_test.h"
#include "corevideo/corevideo.h"
#include "hpc/cv/cvt_color.h"
#include "llog/llog.h"
#include "metal/metal_buffer.h"
#include "metal/metal_command_buffer.h"
#include "metal/metal_compute_encoder.h"
#include "metal/metal_compute_pipeline.h"
#include "metal/metal_context.h"
#include "metal/metal_sampler.h"
#include "metal/metal_texture.h"

namespace vxc {

namespace {

// One usage value serves both the textures created here and those mapped from pixel buffers,
// because src_tex_ and dst_tex_ can stand for either kind.
constexpr MetalTextureUsage kNeuralLutReadWrite = 3;

// Logs failures alone and hands the error back unchanged, so a success may be passed through it
// silently. An error that already went through here is returned plainly by the callers, which
// keeps it to one log line.
aError NeuralLutPass(const aError& err) {
  if (err.code_ != kOk) LLOGE << "vxc: " << err;
  return err;
}

}  // namespace

NeuralLutSmoothMetal::NeuralLutSmoothMetal(int width, int height) : NeuralLutSmoothBase(width, height) {}

NeuralLutSmoothMetal::~NeuralLutSmoothMetal() = default;

// The base class goes first because lut_tex_ below takes its size from lut_mat_, which this class
// does not fill itself. The kernels are registered before the pipeline looks up "lut_smooth" by
// name.
aError NeuralLutSmoothMetal::Init() {
  aError err = NeuralLutSmoothBase::Init();
  if (err.code_ != kOk) return NeuralLutPass(err);
  RegisterNeuralLutKernels();
  ctx_ = MetalContext::GetDefaultContext();
  if (!ctx_) return NeuralLutCheckFailed("Init", "!ctx_", kMetalError);
  lut_smooth_pl_ = ctx_->NewPipelineState("neural_lut_metal_kernel_srcs", neural_lut_metal_kernel_srcs, "lut_smooth");
  if (!lut_smooth_pl_) return NeuralLutCheckFailed("Init", "!lut_smooth_pl_", kMetalError);
  lut_param_buf_ = ctx_->NewBuffer(sizeof(NeuralLutParams), true);
  if (!lut_param_buf_) return NeuralLutCheckFailed("Init", "!lut_param_buf_", kMetalError);
  src_tex_ = ctx_->NewTexture(width_, height_, kRGBA8Unorm, kNeuralLutReadWrite, -1);
  if (!src_tex_) return NeuralLutCheckFailed("Init", "!src_tex_", kMetalError);
  dst_tex_ = ctx_->NewTexture(width_, height_, kRGBA8Unorm, kNeuralLutReadWrite, -1);
  if (!dst_tex_) return NeuralLutCheckFailed("Init", "!dst_tex_", kMetalError);
  // An integer format, unlike the normalised frame textures: the kernel reads table entries as
  // whole numbers 0 to 255, not as fractions of 1.
  lut_tex_ = ctx_->NewTexture(lut_mat_.cols, lut_mat_.rows, kRGBA8Uint, kNeuralLutReadWrite, -1);
  if (!lut_tex_) return NeuralLutCheckFailed("Init", "!lut_tex_", kMetalError);
  low_res_tex_ = ctx_->NewTexture(low_res_size_.width, low_res_size_.height, kRGBA8Unorm, kNeuralLutReadWrite, -1);
  if (!low_res_tex_) return NeuralLutCheckFailed("Init", "!low_res_tex_", kMetalError);
  sl_clamp_egde_ = ctx_->NewSampler(kAddressClampToEdge, kSamplerLinear, kSamplerLinear, true);
  if (!sl_clamp_egde_) return NeuralLutCheckFailed("Init", "!sl_clamp_egde_", kMetalError);
  return aError(kOk, "", "vxc");
}

// Encodes one kernel run but does not commit it; that is left to the caller. The slots must agree
// with the kernel's arguments: source 0, table 1, output 2, and the parameter block in buffer slot
// 0.
aError NeuralLutSmoothMetal::ConfigLutSmoothCmdbuf(std::shared_ptr<MetalCommandBuffer>& cmd_buf,
                                                   const std::shared_ptr<MetalTexture>& src,
                                                   const std::shared_ptr<MetalTexture>& dst) {
  cmd_buf = ctx_->NewCommandBuffer();
  if (!cmd_buf) return NeuralLutCheckFailed("ConfigLutSmoothCmdbuf", "!cmd_buf", kMetalError);
  if (!src || !dst) return NeuralLutCheckFailed("ConfigLutSmoothCmdbuf", "!src || !dst", kMetalError);
  MetalComputeCommandEncoder encoder;
  aError err = encoder.Create(cmd_buf);
  if (err.code_ != kOk) return NeuralLutPass(err);
  err = encoder.SetComputePipelineSate(lut_smooth_pl_);
  if (err.code_ != kOk) return NeuralLutPass(err);
  if ((err = encoder.SetTexture(src, 0, false)).code_ != kOk) return NeuralLutPass(err);
  if ((err = encoder.SetTexture(lut_tex_, 1, false)).code_ != kOk) return NeuralLutPass(err);
  if ((err = encoder.SetTexture(dst, 2, true)).code_ != kOk) return NeuralLutPass(err);
  if ((err = encoder.SetBuffer(lut_param_buf_, 0, 0, false)).code_ != kOk) return NeuralLutPass(err);
  // The grid is taken from the output texture, so it follows whatever texture is passed in rather
  // than width_ and height_.
  err = encoder.Dispatch(static_cast<uint32_t>(dst->width_), static_cast<uint32_t>(dst->height_));
  if (err.code_ != kOk) return NeuralLutPass(err);
  // Metal requires the encoder to be ended before its command buffer is committed.
  return NeuralLutPass(encoder.EndEncoding());
}

// Expects low_res_mat_, src_tex_ and dst_tex_ to belong to the current frame already, since it
// takes none of them as arguments.
aError NeuralLutSmoothMetal::RunLut(const cv::Mat& feature, float lut_alpha, float total, float lumi) {
  cv::Mat lut;
  aError err = UpdateNeuralLut(low_res_mat_, feature, lut_alpha, lut);
  if (err.code_ != kOk) return NeuralLutPass(err);
  cv::Mat lut4;
  // Adds a fourth byte to each entry, as lut_tex_ has four channels; the order of the first three
  // stays as it was.
  cv::cvtColor(lut, lut4, cv::COLOR_BGR2BGRA);
  err = lut_tex_->Upload(lut4);
  if (err.code_ != kOk) return NeuralLutPass(err);
  // The two strengths change per frame; the range, stride and size in the same block are left as
  // they are and uploaded along with them.
  lut_params_.lumi = lumi;
  lut_params_.total = total;
  lut_param_buf_->Upload(&lut_params_);
  std::shared_ptr<MetalCommandBuffer> cmd;
  err = ConfigLutSmoothCmdbuf(cmd, src_tex_, dst_tex_);
  if (err.code_ != kOk) return err;
  cmd->Commit();
  // Waiting here lets the caller download a finished frame, and lets the next frame overwrite the
  // table and the parameters without disturbing a running kernel.
  cmd->WaitUntilCompleted();
  return aError(kOk, "", "vxc");
}

aError NeuralLutSmoothMetal::Process(const cv::Mat& src, cv::Mat& dst, const cv::Mat& feature, float lut_alpha,
                                     float total, float lumi) {
  if (!fn_update_lut_) return NeuralLutCheckFailed("Process", "!fn_update_lut_", kInvalidParam);
  if (!ctx_ || !src_tex_ || !dst_tex_ || !lut_tex_ || !lut_param_buf_ || !lut_smooth_pl_)
    return NeuralLutCheckFailed("Process", "!ctx_", kMetalError);
  TimeLogger timer(__FILE__, "Process", enable_perf_log);
  // Every format other than these two is taken to have three channels.
  const int channels = pixel_format_ == BGRA32 || pixel_format_ == RGBA32 ? 4 : 3;
  if (src.empty() || src.depth() != CV_8U || src.channels() != channels)
    return NeuralLutCheckFailed("Process", "src does not match the pixel format", kInvalidParam);
  cv::Mat bgra;
  aError err = ConvertImageFormat(src, pixel_format_, BGRA32, bgra, false, FULL_RANGE, BT601);
  if (err.code_ != kOk) return NeuralLutPass(err);
  err = src_tex_->Upload(bgra);
  if (err.code_ != kOk) return NeuralLutPass(err);
  timer.Mark("UploadSrc");
  cv::Mat small;
  // Shrinks the converted frame rather than src, so the style model gets RGB whatever the caller's
  // pixel format is.
  cv::resize(bgra, small, low_res_size_, 0, 0, cv::INTER_LINEAR);
  cv::cvtColor(small, low_res_mat_, cv::COLOR_BGRA2RGB);
  err = RunLut(feature, lut_alpha, total, lumi);
  if (err.code_ != kOk) return err;
  timer.Mark("LutSmoonthMetal");
  // All reading of src is over by now, so writing dst cannot disturb the input of this frame.
  dst.create(bgra.size(), bgra.type());
  err = dst_tex_->Download(dst);
  if (err.code_ != kOk) return NeuralLutPass(err);
  err = ConvertImageFormat(dst, BGRA32, pixel_format_, dst, false, FULL_RANGE, BT601);
  if (err.code_ != kOk) return NeuralLutPass(err);
  timer.Mark("DownloadOut");
  return aError(kOk, "", "vxc");
}

// Works on the memory of the pixel buffers through shared textures, so there is no upload and no
// download: the kernel's output is in dst once RunLut returns.
aError NeuralLutSmoothMetal::Process(CVPixelBufferRef src, CVPixelBufferRef dst, const cv::Mat& feature,
                                     float lut_alpha, float total, float lumi) {
  if (!fn_update_lut_) return NeuralLutCheckFailed("Process", "!fn_update_lut_", kInvalidParam);
  if (!ctx_ || !lut_tex_ || !lut_param_buf_ || !lut_smooth_pl_)
    return NeuralLutCheckFailed("Process", "!ctx_", kMetalError);
  // Both buffers are read and written as BGRA frames of the opened size.
  auto fits = [this](CVPixelBufferRef b) {
    return b != nullptr && b->PixelFormatType() == corevideo::fmt::k32BGRA &&
           b->Width() == static_cast<size_t>(width_) && b->Height() == static_cast<size_t>(height_);
  };
  // The size check also protects the frame header built below, which would reach past the memory
  // of a smaller buffer.
  if (!fits(src) || !fits(dst))
    return NeuralLutCheckFailed("Process", "pixel buffers must be BGRA of the opened size", kInvalidParam);
  TimeLogger timer(__FILE__, "Process", enable_perf_log);
  aError err = ctx_->GetMetalSharedTextures(src, src_tex_, kNeuralLutReadWrite, kInvalid);
  if (err.code_ != kOk) return NeuralLutPass(err);
  err = ctx_->GetMetalSharedTextures(dst, dst_tex_, kNeuralLutReadWrite, kInvalid);
  if (err.code_ != kOk) return NeuralLutPass(err);
  timer.Mark("GetMetalTextureSrc");
  // The CPU may touch the base address only between lock and unlock. The lock covers just the
  // shrinking; low_res_mat_ has its own memory and stays valid afterwards.
  if (src->LockBaseAddress(0) != corevideo::kReturnSuccess)
    return NeuralLutCheckFailed("Process", "lock of the source buffer failed", kMetalError);
  // Rows may be padded, so the buffer's own step is used. A reported step of 0 falls back to tight
  // rows, 2560 bytes for a width of 640.
  size_t step = src->BytesPerRowOfPlane(0);
  if (step == 0) step = static_cast<size_t>(width_) * 4;
  {
    const cv::Mat frame(height_, width_, CV_8UC4, src->BaseAddressOfPlane(0), step);
    cv::Mat small;
    cv::resize(frame, small, low_res_size_, 0, 0, cv::INTER_LINEAR);
    cv::cvtColor(small, low_res_mat_, cv::COLOR_BGRA2RGB);
  }
  src->UnlockBaseAddress(0);
  err = RunLut(feature, lut_alpha, total, lumi);
  if (err.code_ != kOk) return err;
  timer.Mark("LutSmoonthMetal");
  return aError(kOk, "", "vxc");
}

// Rebuilds what depends on the frame size and keeps the pipeline, the table and the frame counter,
// so the style carries on. If a texture cannot be made its pointer is left null, and the cv::Mat
// form of Process then refuses to run.
aError NeuralLutSmoothMetal::Reset(int width, int height) {
  if (!ctx_) return NeuralLutCheckFailed("Reset", "!ctx_", kMetalError);
  width_ = width;
  height_ = height;
  src_tex_ = ctx_->NewTexture(width_, height_, kRGBA8Unorm, kNeuralLutReadWrite, -1);
  if (!src_tex_) return NeuralLutCheckFailed("Reset", "!src_tex_", kMetalError);
  dst_tex_ = ctx_->NewTexture(width_, height_, kRGBA8Unorm, kNeuralLutReadWrite, -1);
  if (!dst_tex_) return NeuralLutCheckFailed("Reset", "!dst_tex_", kMetalError);
  return aError(kOk, "", "vxc");
}

}  // namespace vxc
