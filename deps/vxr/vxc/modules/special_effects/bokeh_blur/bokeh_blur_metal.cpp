/*
 * Blurs an I420 frame in place on the GPU, guided by a float mask that is turned into a per-texel
 * CoC texture. Init fixes the frame size and mode and prepares most pipelines and textures;
 * BlurYUV refuses to run until it has succeeded. BlurYUV commits the CoC passes first, uploads the
 * frame while they run, then blurs at the working size. When that size differs from the frame's, a
 * further command buffer blends the result with the original at full size. The passes hand results
 * on through member textures, so their order and the waits between buffers matter.
 */
#include "bokeh_blur/bokeh_blur_metal.h"

#include <algorithm>
#include <cstring>

#include <opencv2/core.hpp>

#include "bokeh_blur/bokeh_blur_internal.h"
#include "bokeh_blur/bokeh_blur_kernels.h"
#include "bokeh_blur/merge_images.h"
#include "llog/llog.h"
#include "metal/metal_buffer.h"
#include "metal/metal_command_buffer.h"
#include "metal/metal_compute_encoder.h"
#include "metal/metal_compute_pipeline.h"
#include "metal/metal_context.h"
#include "metal/metal_texture.h"
#include "metal/mps_resources.h"
#include "mtl/metal.h"

namespace vxc {

namespace bokeh_internal {

aError NewCommandBuffer(const char* operation, const std::shared_ptr<MetalContext>& ctx,
                        std::shared_ptr<MetalCommandBuffer>& cmd) {
  if (!ctx) return MetalCheckFailed(operation, "nullptr == ctx_", kMetalError);
  cmd = ctx->NewCommandBuffer();
  if (!cmd) return MetalCheckFailed(operation, "nullptr == cmd", kMetalError);
  return MetalOk();
}

// Expects a buffer that has already been committed. It is separate from CommitAndWait because
// GetCoc commits its buffer and BlurYUV waits for it only after uploading the frame.
aError Wait(const char* operation, const std::shared_ptr<MetalCommandBuffer>& cmd) {
  if (!cmd) return MetalCheckFailed(operation, "nullptr == cmd", kMetalError);
  aError err = cmd->WaitUntilCompleted();
  if (err.code_ != kOk) {
    LogMetalError(err);
    return err;
  }
  // The device fails a buffer whose work could not run; its results are not
  // to be used.
  mtl::CommandBuffer* native = mtl::As<mtl::CommandBuffer>(cmd->metal_id_);
  if (native == nullptr || native->status() != mtl::kStatusCompleted) {
    return MetalCheckFailed(operation, "command buffer failed", kMetalError);
  }
  return MetalOk();
}

aError CommitAndWait(const char* operation, const std::shared_ptr<MetalCommandBuffer>& cmd) {
  if (!cmd) return MetalCheckFailed(operation, "nullptr == cmd", kMetalError);
  aError err = cmd->Commit();
  if (err.code_ != kOk) {
    LogMetalError(err);
    return err;
  }
  return Wait(operation, cmd);
}

// A constructor can't return an error, so a failed Create is stored like that of any later call
// and comes out of Finish.
PassEncoder::PassEncoder(const std::shared_ptr<MetalCommandBuffer>& cmd)
    : encoder_(std::make_shared<MetalComputeCommandEncoder>()) {
  Keep(encoder_->Create(cmd));
}

PassEncoder::~PassEncoder() = default;

// Only the first error is kept. Once failed_ is set, the chained calls do nothing, so a chain can
// be written without checks and Finish still reports the original cause, not a follow-up error.
void PassEncoder::Keep(const aError& err) {
  if (!failed_ && err.code_ != kOk) {
    failed_ = true;
    error_ = err;
  }
}

PassEncoder& PassEncoder::Pipeline(const std::shared_ptr<MetalComputePipelineState>& cpl) {
  if (!failed_) Keep(encoder_->SetComputePipelineSate(cpl));
  return *this;
}

PassEncoder& PassEncoder::Texture(const std::shared_ptr<MetalTexture>& texture, int index, bool written) {
  if (!failed_) Keep(encoder_->SetTexture(texture, index, written));
  return *this;
}

PassEncoder& PassEncoder::Plane(const std::shared_ptr<MetalTexture>& texture, int plane, int index, bool written) {
  if (failed_) return *this;
  // The id is read through the pointer here, so a null texture has to become a stored error before
  // the dereference; Texture passes its pointer on instead.
  if (!texture) {
    Keep(MetalCheckFailed("SetTexture", "!texture", kInvalidParam));
    return *this;
  }
  Keep(encoder_->SetTexture(texture->GetSharedTextureId(plane), index, written));
  return *this;
}

PassEncoder& PassEncoder::Buffer(const std::shared_ptr<MetalBuffer>& buffer, int index) {
  if (!failed_) Keep(encoder_->SetBuffer(buffer, index, 0, false));
  return *this;
}

PassEncoder& PassEncoder::Dispatch(int width, int height) {
  if (!failed_) Keep(encoder_->Dispatch(static_cast<uint32_t>(width), static_cast<uint32_t>(height)));
  return *this;
}

// Takes the grid from the texture that the pass writes, one thread position per texel, so the grid
// can't drift from the output size.
PassEncoder& PassEncoder::DispatchOver(const std::shared_ptr<MetalTexture>& texture) {
  if (failed_) return *this;
  if (!texture) {
    Keep(MetalCheckFailed("Dispatch", "!texture", kInvalidParam));
    return *this;
  }
  return Dispatch(texture->width_, texture->height_);
}

// Must end every chain: it is the one place where a stored error reaches the caller. A buffer
// whose encoding failed is not committed, since the Config methods return this error and their
// callers stop on it.
aError PassEncoder::Finish() {
  if (!failed_) Keep(encoder_->EndEncoding());
  if (failed_) {
    LogMetalError(error_);
    return error_;
  }
  return MetalOk();
}

}  // namespace bokeh_internal

namespace {

constexpr const char* kBokehLibraryKey = "bokeh_blur_metal_kernel_srcs";
constexpr int kBokehReadWrite = 3;
constexpr int kBokehDefaultStorage = -1;

// The first I420 plane rows of `image` as a view, and its two chroma planes.
struct BokehI420 {
  int width = 0, height = 0, chroma_rows = 0;
  cv::Mat luma, u, v;
};

// Splits by the packed I420 layout, without copying. A 1280 x 1080 image gives chroma_rows 360 and
// height 720: luma is the first 921600 bytes, u the next 640 * 360 = 230400, v the same number
// after it. Integer division leaves spare rows out when the row count is no multiple of three.
BokehI420 BokehI420Of(const cv::Mat& image) {
  BokehI420 p;
  p.width = image.cols;
  p.chroma_rows = image.rows / 3;
  p.height = p.chroma_rows * 2;
  // The const is cast away because DownloadI420 writes through these views. They own nothing, so
  // the image's data must outlive them.
  uint8_t* base = const_cast<uint8_t*>(image.data);
  p.luma = cv::Mat(p.height, p.width, CV_8UC1, base, static_cast<size_t>(p.width));
  uint8_t* u = base + static_cast<size_t>(p.height) * p.width;
  const size_t plane = static_cast<size_t>(p.chroma_rows) * (p.width / 2);
  p.u = cv::Mat(p.chroma_rows, p.width / 2, CV_8UC1, u, static_cast<size_t>(p.width / 2));
  p.v = cv::Mat(p.chroma_rows, p.width / 2, CV_8UC1, u + plane, static_cast<size_t>(p.width / 2));
  return p;
}

}  // namespace

BokehBlurMetal::BokehBlurMetal() = default;

BokehBlurMetal::~BokehBlurMetal() = default;

// Drops whatever depends on the Init arguments, so that the Ensure methods, which keep what they
// find, build it anew. The context stays, as it does not depend on them.
void BokehBlurMetal::ReleaseResources() {
  box_filter_.reset();
  radius_buf_.reset();
  resize_uv_tex_.reset();
  resize_y_tex_.reset();
  remap_uv_tex_.reset();
  remap_y_tex_.reset();
  diffusion_uv_tex_.reset();
  diffusion_y_tex_.reset();
  coc_resize_tex_.reset();
  coc_box_tex_.reset();
  coc_filter_tex_.reset();
  coc_img_tex_.reset();
  coc_tex_.reset();
  dst_shared_tex_.reset();
  src_shared_tex_.reset();
  ori_uv_tex_.reset();
  ori_y_tex_.reset();
  background_uv_cpl_.reset();
  background_y_cpl_.reset();
  resize_srcuv_cpl_.reset();
  resize_srcy_cpl_.reset();
  gaussian_blur_v_cpl_.reset();
  gaussian_blur_h_cpl_.reset();
  resize_threshold_cpl_.reset();
  yuv2rgba_cpl_.reset();
  blend_bgra_cpl_.reset();
  remap_uv_cpl_.reset();
  remap_y_cpl_.reset();
  blur_uv_cpl_.reset();
  blur_y_cpl_.reset();
  work_width_ = work_height_ = 0;
  low_mode_ = false;
}

aError BokehBlurMetal::EnsureTexture(const char* operation, const char* name, std::shared_ptr<MetalTexture>& tex,
                                     int width, int height, int format) {
  // Size and format must all match for reuse, which makes repeated calls with an unchanged frame
  // or mask cheap. Otherwise the old texture is let go before the new one is requested, and a
  // failure leaves tex null.
  if (tex && tex->width_ == width && tex->height_ == height && tex->pixel_format_ == format) return MetalOk();
  tex.reset();
  if (ctx_) {
    tex = ctx_->NewTexture(width, height, static_cast<MetalPixelFormat>(format), kBokehReadWrite,
                           kBokehDefaultStorage);
  }
  if (!tex) return MetalCheckFailed(operation, std::string("nullptr == ") + name, kMetalError);
  return MetalOk();
}

aError BokehBlurMetal::EnsurePipeline(const char* operation, const char* name,
                                      std::shared_ptr<MetalComputePipelineState>& cpl, const char* function) {
  // An existing pipeline is kept whatever `function` asks for. Choosing another kernel for the
  // same member therefore works only after ReleaseResources, which Init calls when its arguments
  // change.
  if (cpl) return MetalOk();
  if (ctx_) cpl = ctx_->NewPipelineState(kBokehLibraryKey, bokeh_blur_metal_kernel_srcs, function);
  if (!cpl) return MetalCheckFailed(operation, std::string("nullptr == ") + name, kMetalError);
  return MetalOk();
}

// Prepares what only the reduced-size path needs, on the first frame that takes it. `width` and
// `height` are the full frame's: coc_resize_tex_ has that size because the luma blend fills it per
// output texel, while the resize textures have the working size.
aError BokehBlurMetal::EnsureReducedPassResources(const char* op, int width, int height) {
  aError err;
  if ((err = EnsureTexture(op, "resize_y_tex_", resize_y_tex_, work_width_, work_height_, kR8Unorm)).code_ != kOk) {
    return err;
  }
  if ((err = EnsureTexture(op, "resize_uv_tex_", resize_uv_tex_, work_width_ / 2, work_height_ / 2, kRG8Unorm))
          .code_ != kOk) {
    return err;
  }
  if ((err = EnsureTexture(op, "coc_resize_tex_", coc_resize_tex_, width, height, kR32Float)).code_ != kOk) {
    return err;
  }
  if ((err = EnsurePipeline(op, "remap_y_cpl_", remap_y_cpl_, low_mode_ ? "convert_to_src_ylow" : "convert_to_src_y"))
          .code_ != kOk) {
    return err;
  }
  return EnsurePipeline(op, "remap_uv_cpl_", remap_uv_cpl_, low_mode_ ? "convert_to_src_uvlow" : "convert_to_src_uv");
}

// The textures made in Init have the size given there, so a frame of another size needs a new Init
// first.
aError BokehBlurMetal::CheckFrame(const char* operation, int width, int height) const {
  if (!init_done_) return MetalCheckFailed(operation, "Init has not succeeded", kUninited);
  if (width != init_args_.width || height != init_args_.height) {
    return MetalCheckFailed(operation, "frame size != Init size", kInvalidParam);
  }
  return MetalOk();
}

// Checks the type only. Any mask size passes, since the first CoC pass resamples to the working
// size.
aError BokehBlurMetal::CheckMask(const char* operation, const cv::Mat& mask) const {
  if (mask.empty() || mask.dims != 2 || mask.type() != CV_32FC1) {
    return MetalCheckFailed(operation, "mask is not a CV_32FC1 image", kInvalidParam);
  }
  return MetalOk();
}

// The planes are located by offsets from the first byte with no row padding, so the data must be
// continuous. The width must be even to halve for chroma, and three rows are the least that yield
// one chroma row.
aError BokehBlurMetal::CheckI420(const char* operation, const cv::Mat& image) const {
  if (image.empty() || image.dims != 2 || image.type() != CV_8UC1 || !image.isContinuous() || image.cols % 2 != 0 ||
      image.rows < 3) {
    return MetalCheckFailed(operation, "image is not a continuous CV_8UC1 I420 image of even width", kInvalidParam);
  }
  return MetalOk();
}

aError BokehBlurMetal::Init(int width, int height, bool spot, int mode) {
  const char* op = "Init";
  const InitArgs args{width, height, mode, spot};
  // Repeating Init with the same arguments keeps all resources, and the Ensure calls below return
  // at once. Different arguments can change both sizes and kernel names, so everything goes.
  if (init_called_ && !(args == init_args_)) ReleaseResources();
  init_called_ = true;
  init_args_ = args;
  // Stays false until the last step, so after an Init that fails halfway CheckFrame rejects frames
  // instead of letting them meet null pipelines or textures.
  init_done_ = false;
  RegisterBokehBlurKernels();

  if (!ctx_) ctx_ = MetalContext::GetDefaultContext();
  if (!ctx_) return MetalCheckFailed(op, "nullptr == ctx_", kMetalError);
  if (!radius_buf_) radius_buf_ = ctx_->NewBuffer(sizeof(int32_t), true);
  if (!radius_buf_) return MetalCheckFailed(op, "nullptr == radius_buf_", kMetalError);

  // A square frame counts as portrait.
  const bool landscape = height < width;
  aError err;
  // Mode 0 works at a fixed small size whatever the frame: 1920 x 1080 is blurred at 480 x 272,
  // and 1080 x 1920 at 272 x 480.
  if (mode == 0) {
    low_mode_ = true;
    work_width_ = landscape ? 480 : 272;
    work_height_ = landscape ? 272 : 480;
    if ((err = EnsurePipeline(op, "resize_srcy_cpl_", resize_srcy_cpl_, "resize_src_area")).code_ != kOk) return err;
    if ((err = EnsurePipeline(op, "resize_srcuv_cpl_", resize_srcuv_cpl_, "resize_src_area")).code_ != kOk) return err;
  } else {
    low_mode_ = false;
    // The shorter side decides. 1280 x 720 has 720 < 721 and is blurred at its own size; 1920 x
    // 1080 drops to 1280 x 720. With equal sizes no resize pipeline is made, which is sound
    // because BlurYUV then takes the path that doesn't use one.
    if (std::min(width, height) < 721) {
      work_width_ = width;
      work_height_ = height;
    } else {
      work_width_ = landscape ? 1280 : 720;
      work_height_ = landscape ? 720 : 1280;
      if ((err = EnsurePipeline(op, "resize_srcy_cpl_", resize_srcy_cpl_, "resize_src_y")).code_ != kOk) return err;
      if ((err = EnsurePipeline(op, "resize_srcuv_cpl_", resize_srcuv_cpl_, "resize_src_y")).code_ != kOk) return err;
    }
  }
  if ((err = EnsureTexture(op, "ori_y_tex_", ori_y_tex_, width, height, kR8Unorm)).code_ != kOk) return err;
  if ((err = EnsureTexture(op, "ori_uv_tex_", ori_uv_tex_, width / 2, height / 2, kRG8Unorm)).code_ != kOk) return err;
  if ((err = EnsurePipeline(op, "resize_threshold_cpl_", resize_threshold_cpl_,
                            mode == 3 ? "resize_and_coc" : "resize_and_threshold_coc"))
          .code_ != kOk) {
    return err;
  }
  if ((err = EnsurePipeline(op, "gaussian_blur_h_cpl_", gaussian_blur_h_cpl_, "gaussian_blur_h")).code_ != kOk) {
    return err;
  }
  if ((err = EnsurePipeline(op, "gaussian_blur_v_cpl_", gaussian_blur_v_cpl_, "gaussian_blur_v")).code_ != kOk) {
    return err;
  }
  // The spot kernels differ between mode 0 and the others, while the plain blur uses one pair for
  // every mode.
  const char* blur_y = spot ? (low_mode_ ? "cpu_image_blur_y_spot" : "image_blur_y_spot") : "image_blur_y";
  const char* blur_uv = spot ? (low_mode_ ? "cpu_image_blur_uv_spot" : "image_blur_uv_spot") : "image_blur_uv";
  if ((err = EnsurePipeline(op, "blur_y_cpl_", blur_y_cpl_, blur_y)).code_ != kOk) return err;
  if ((err = EnsurePipeline(op, "blur_uv_cpl_", blur_uv_cpl_, blur_uv)).code_ != kOk) return err;
  if ((err = EnsureTexture(op, "coc_img_tex_", coc_img_tex_, work_width_, work_height_, kR32Float)).code_ != kOk) {
    return err;
  }
  if ((err = EnsureTexture(op, "coc_filter_tex_", coc_filter_tex_, work_width_, work_height_, kR32Float)).code_ !=
      kOk) {
    return err;
  }
  if ((err = EnsureTexture(op, "diffusion_y_tex_", diffusion_y_tex_, work_width_, work_height_, kR8Unorm)).code_ !=
      kOk) {
    return err;
  }
  if ((err = EnsureTexture(op, "diffusion_uv_tex_", diffusion_uv_tex_, work_width_ / 2, work_height_ / 2,
                           kRG8Unorm))
          .code_ != kOk) {
    return err;
  }
  init_done_ = true;
  return MetalOk();
}

// Commits the CoC passes and returns without waiting. The caller must wait on `cmd` before using
// coc_img_tex_ or starting another call that uploads to coc_tex_.
aError BokehBlurMetal::GetCoc(cv::Mat& mask, std::shared_ptr<MetalCommandBuffer>& cmd) {
  const char* op = "GetCoc";
  aError err = CheckMask(op, mask);
  if (err.code_ != kOk) return err;
  // A mask of another size than the last one gets a texture of its own size:
  // the CoC pass resamples any size.
  if ((err = EnsureTexture(op, "coc_tex_", coc_tex_, mask.cols, mask.rows, kR32Float)).code_ != kOk) return err;
  if ((err = coc_tex_->Upload(mask)).code_ != kOk) return err;
  err = ConfigPreProcessCmdBuf(cmd);
  if (err.code_ != kOk) {
    LogMetalError(err);
    return err;
  }
  err = cmd->Commit();
  if (err.code_ != kOk) LogMetalError(err);
  return err;
}

// Three passes in one buffer: resample the mask into a CoC at the working size, then blur it
// horizontally and vertically. coc_filter_tex_ holds the step in between, so no pass reads the
// texture it writes, and the final CoC ends up back in coc_img_tex_, where the blur passes look
// for it.
aError BokehBlurMetal::ConfigPreProcessCmdBuf(std::shared_ptr<MetalCommandBuffer>& cmd) {
  aError err = bokeh_internal::NewCommandBuffer("ConfigPreProcessCmdBuf", ctx_, cmd);
  if (err.code_ != kOk) return err;
  bokeh_internal::PassEncoder enc(cmd);
  enc.Pipeline(resize_threshold_cpl_).Texture(coc_tex_, 0).Texture(coc_img_tex_, 1, true);
  enc.Dispatch(work_width_, work_height_);
  enc.Pipeline(gaussian_blur_h_cpl_).Texture(coc_img_tex_, 0).Texture(coc_filter_tex_, 1, true);
  enc.Dispatch(work_width_, work_height_);
  enc.Pipeline(gaussian_blur_v_cpl_).Texture(coc_filter_tex_, 0).Texture(coc_img_tex_, 1, true);
  enc.Dispatch(work_width_, work_height_);
  return enc.Finish();
}

// For frames already at the working size: the blur reads the uploaded planes directly. Both passes
// share one CoC texture, which has twice the chroma plane's width and height.
aError BokehBlurMetal::ConfigBlurCmdBuf(std::shared_ptr<MetalCommandBuffer>& cmd) {
  aError err = bokeh_internal::NewCommandBuffer("ConfigBlurCmdBuf", ctx_, cmd);
  if (err.code_ != kOk) return err;
  bokeh_internal::PassEncoder enc(cmd);
  enc.Pipeline(blur_y_cpl_).Texture(ori_y_tex_, 0).Texture(coc_img_tex_, 1).Texture(diffusion_y_tex_, 2, true);
  enc.Buffer(radius_buf_, 0).Dispatch(work_width_, work_height_);
  enc.Pipeline(blur_uv_cpl_).Texture(ori_uv_tex_, 0).Texture(coc_img_tex_, 1).Texture(diffusion_uv_tex_, 2, true);
  enc.Buffer(radius_buf_, 0).Dispatch(work_width_ / 2, work_height_ / 2);
  return enc.Finish();
}

// The resize passes must come before the blurs, which read resize_y_tex_ and resize_uv_tex_ in
// place of the uploaded planes. The output goes to the same diffusion textures as in
// ConfigBlurCmdBuf, but at a size below or other than the frame's.
aError BokehBlurMetal::ConfigResizeBlurCmdBuf(std::shared_ptr<MetalCommandBuffer>& cmd) {
  aError err = bokeh_internal::NewCommandBuffer("ConfigResizeBlurCmdBuf", ctx_, cmd);
  if (err.code_ != kOk) return err;
  bokeh_internal::PassEncoder enc(cmd);
  enc.Pipeline(resize_srcy_cpl_).Texture(ori_y_tex_, 0).Texture(resize_y_tex_, 1, true);
  enc.Dispatch(work_width_, work_height_);
  enc.Pipeline(resize_srcuv_cpl_).Texture(ori_uv_tex_, 0).Texture(resize_uv_tex_, 1, true);
  enc.Dispatch(work_width_ / 2, work_height_ / 2);
  enc.Pipeline(blur_y_cpl_).Texture(resize_y_tex_, 0).Texture(coc_img_tex_, 1).Texture(diffusion_y_tex_, 2, true);
  enc.Buffer(radius_buf_, 0).Dispatch(work_width_, work_height_);
  enc.Pipeline(blur_uv_cpl_).Texture(resize_uv_tex_, 0).Texture(coc_img_tex_, 1).Texture(diffusion_uv_tex_, 2, true);
  enc.Buffer(radius_buf_, 0).Dispatch(work_width_ / 2, work_height_ / 2);
  return enc.Finish();
}

// Brings the blur back to frame size and mixes it with the original planes by the CoC. The luma
// pass must run first: besides its own output it writes the resampled CoC to coc_resize_tex_,
// which the chroma pass reads.
aError BokehBlurMetal::ConfigConvertToSrcCmdBuf(std::shared_ptr<MetalCommandBuffer>& cmd) {
  aError err = bokeh_internal::NewCommandBuffer("ConfigConvertToSrcCmdBuf", ctx_, cmd);
  if (err.code_ != kOk) return err;
  bokeh_internal::PassEncoder enc(cmd);
  enc.Pipeline(remap_y_cpl_).Texture(diffusion_y_tex_, 0).Texture(ori_y_tex_, 1).Texture(coc_img_tex_, 2);
  enc.Texture(remap_y_tex_, 3, true).Texture(coc_resize_tex_, 4, true).DispatchOver(remap_y_tex_);
  enc.Pipeline(remap_uv_cpl_).Texture(diffusion_uv_tex_, 0).Texture(ori_uv_tex_, 1).Texture(coc_resize_tex_, 2);
  enc.Texture(remap_uv_tex_, 3, true).DispatchOver(remap_uv_tex_);
  return enc.Finish();
}

// Hands the interleaved chroma back in `chroma`, so that DownloadI420 can reuse it as a buffer
// that already fits the chroma texture.
aError BokehBlurMetal::UploadI420(const cv::Mat& image, cv::Mat& chroma) {
  const BokehI420 planes = BokehI420Of(image);
  aError err = ori_y_tex_->Upload(planes.luma);
  if (err.code_ != kOk) return err;
  chroma = MergeImages(planes.u, planes.v);
  return ori_uv_tex_->Upload(chroma);
}

void BokehBlurMetal::DownloadI420(cv::Mat& image, cv::Mat& chroma, const std::shared_ptr<MetalTexture>& y,
                                  const std::shared_ptr<MetalTexture>& uv) {
  BokehI420 planes = BokehI420Of(image);
  // The luma view lies on the image itself, so this writes the frame's rows directly; chroma needs
  // the detour through a split because the texture holds u and v interleaved.
  y->Download(planes.luma);
  uv->Download(chroma);
  // Each chroma plane goes back as the packed block of its own samples.
  cv::Mat split[2];
  cv::split(chroma, split);
  // copyTo writes into the image only because size and type match the view. With a mismatch OpenCV
  // would allocate new memory for the view and leave the frame unchanged.
  split[0].copyTo(planes.u);
  split[1].copyTo(planes.v);
}

// Replaces the frame with its blurred version. The frame is first written in DownloadI420, after
// the last GPU wait, so an error return leaves its pixels as they were.
aError BokehBlurMetal::BlurYUV(cv::Mat& yuv, cv::Mat& mask, int radius) {
  const char* op = "BlurYUV";
  aError err = CheckI420(op, yuv);
  if (err.code_ != kOk) return err;
  if ((err = CheckFrame(op, yuv.cols, yuv.rows / 3 * 2)).code_ != kOk) return err;
  if ((err = CheckMask(op, mask)).code_ != kOk) return err;

  std::shared_ptr<MetalCommandBuffer> coc_cmd;
  err = GetCoc(mask, coc_cmd);
  if (err.code_ != kOk) {
    LogMetalError(err);
    return err;
  }
  // The frame goes up while the CoC is being prepared.
  cv::Mat chroma;
  aError upload = UploadI420(yuv, chroma);
  // A radius of 0 or below becomes 1. The 32-bit type matches the size radius_buf_ was created
  // with.
  const int32_t r = std::max(radius, 1);
  radius_buf_->Upload(&r);
  // The wait comes before the upload result is looked at, so a failed upload doesn't return while
  // the CoC passes are still using their textures. Uploading alongside them is possible because
  // they touch neither the frame textures nor radius_buf_.
  err = bokeh_internal::Wait(op, coc_cmd);
  if (err.code_ != kOk) return err;
  if (upload.code_ != kOk) return upload;

  const int width = yuv.cols;
  const int height = yuv.rows / 3 * 2;
  std::shared_ptr<MetalCommandBuffer> cmd;
  // Chooses the direct path when no resizing is needed, including a mode 0 frame that happens to
  // be 480 x 272.
  if (height == work_height_ && width == work_width_) {
    if ((err = ConfigBlurCmdBuf(cmd)).code_ != kOk) {
      LogMetalError(err);
      return err;
    }
    if ((err = bokeh_internal::CommitAndWait(op, cmd)).code_ != kOk) return err;
    DownloadI420(yuv, chroma, diffusion_y_tex_, diffusion_uv_tex_);
    return MetalOk();
  }

  // These outputs have the frame's size. For a 1920 x 1620 image that is 1920 x 1080 for luma and
  // 960 x 540 for chroma, 540 being rows / 3.
  if ((err = EnsureTexture(op, "remap_y_tex_", remap_y_tex_, width, height, kR8Unorm)).code_ != kOk) return err;
  if ((err = EnsureTexture(op, "remap_uv_tex_", remap_uv_tex_, width / 2, yuv.rows / 3, kRG8Unorm)).code_ != kOk) {
    return err;
  }
  if ((err = EnsureReducedPassResources(op, width, height)).code_ != kOk) return err;
  if ((err = ConfigResizeBlurCmdBuf(cmd)).code_ != kOk) {
    LogMetalError(err);
    return err;
  }
  if ((err = bokeh_internal::CommitAndWait(op, cmd)).code_ != kOk) return err;
  // The blend goes into a second buffer, encoded only after the first has completed without error,
  // so it never reads diffusion textures from a failed blur.
  if ((err = ConfigConvertToSrcCmdBuf(cmd)).code_ != kOk) {
    LogMetalError(err);
    return err;
  }
  if ((err = bokeh_internal::CommitAndWait(op, cmd)).code_ != kOk) return err;
  DownloadI420(yuv, chroma, remap_y_tex_, remap_uv_tex_);
  return MetalOk();
}

}  // namespace vxc
