// The blur of camera pixel buffers: the planes of the source and the
// destination are bound to the kernels as textures over the buffers' own
// memory, so no frame data is copied on the host.

#include <algorithm>

#include <opencv2/core.hpp>

#include "bokeh_blur/bokeh_blur_internal.h"
#include "bokeh_blur/bokeh_blur_metal.h"
#include "llog/llog.h"
#include "metal/metal_buffer.h"
#include "metal/metal_command_buffer.h"
#include "metal/metal_context.h"
#include "metal/metal_texture.h"

namespace vxc {

// Both buffers must be non-null, because they are used here before any test. The frame size is
// checked first, then dst against the source, so a mismatch is refused before either buffer is
// wrapped. On success src_shared_tex_ and dst_shared_tex_ are what the Share builders bind.
aError BokehBlurMetal::WrapBuffers(const char* operation, CVPixelBufferRef src, CVPixelBufferRef dst) {
  const CVPixelBufferPack pack(src);
  aError err = CheckFrame(operation, static_cast<int>(pack.width_), static_cast<int>(pack.height_));
  if (err.code_ != kOk) return err;
  if (dst->PixelFormatType() != ::corevideo::fmt::k32BGRA || dst->Width() != pack.width_ ||
      dst->Height() != pack.height_) {
    return MetalCheckFailed(operation, "dst is not a 32-bit BGRA buffer of the source's size", kInvalidParam);
  }
  // A wrapping that failed half way is dropped, so that the next call with
  // the same buffer wraps it afresh rather than finding the broken one.
  err = ctx_->GetMetalSharedTextures(src, src_shared_tex_, 1, kInvalid);
  if (err.code_ != kOk) {
    src_shared_tex_.reset();
    LogMetalError(err);
    return err;
  }
  // The kernels read 8-bit luma and chroma planes.
  if (src_shared_tex_->PlaneCount() != 2 || src_shared_tex_->pixel_format_ != kR8Unorm) {
    return MetalCheckFailed(operation, "src is not an 8-bit two-plane 4:2:0 buffer", kInvalidParam);
  }
  err = ctx_->GetMetalSharedTextures(dst, dst_shared_tex_, 2, kInvalid);
  if (err.code_ != kOk) {
    dst_shared_tex_.reset();
    LogMetalError(err);
    return err;
  }
  return MetalOk();
}

// Runs the CoC preparation, then one of two routes. If the working size equals the frame size, the
// blur reads the source planes directly. Otherwise the frame is reduced, blurred and blended back.
// With mode 1, a 1280 x 720 frame takes the first route and a 1920 x 1080 frame, worked on at 1280
// x 720, takes the second.
aError BokehBlurMetal::BlurYUV(CVPixelBufferRef src, cv::Mat& mask, int radius, CVPixelBufferRef dst) {
  const char* op = "BlurYUV";
  if (src == nullptr || dst == nullptr) {
    return aError(kInvalidParam, "input or output CVPixelBufferRef can't nullptr", "vxc");
  }
  aError err = WrapBuffers(op, src, dst);
  if (err.code_ != kOk) return err;
  if ((err = CheckMask(op, mask)).code_ != kOk) return err;
  const int width = static_cast<int>(src->Width());
  const int height = static_cast<int>(src->Height());

  std::shared_ptr<MetalCommandBuffer> coc_cmd;
  // GetCoc returns with its work committed but not finished, so the radius upload below can
  // overlap with the GPU's work on the mask.
  err = GetCoc(mask, coc_cmd);
  if (err.code_ != kOk) {
    LogMetalError(err);
    return err;
  }
  // Both blur passes bind radius_buf_, so the value has to be in place before a blur command
  // buffer is committed.
  const int32_t r = std::max(radius, 1);
  radius_buf_->Upload(&r);
  // The blur passes read the CoC, so its preparation must have ended, and ended well, before they
  // are submitted.
  if ((err = bokeh_internal::Wait(op, coc_cmd)).code_ != kOk) return err;

  std::shared_ptr<MetalCommandBuffer> cmd;
  if (width == work_width_ && height == work_height_) {
    if ((err = EnsureTexture(op, "remap_y_tex_", remap_y_tex_, width, height, kR8Unorm)).code_ != kOk) return err;
    // 4:2:0 chroma has half the luma size on both axes and two channels per texel: a 1280 x 720
    // frame needs a 640 x 360 plane.
    if ((err = EnsureTexture(op, "remap_uv_tex_", remap_uv_tex_, width / 2, height / 2, kRG8Unorm)).code_ != kOk) {
      return err;
    }
    if ((err = EnsurePipeline(op, "yuv2rgba_cpl_", yuv2rgba_cpl_, "yuv2rgba")).code_ != kOk) return err;
    if ((err = ConfigBlurCmdBufShare(cmd)).code_ != kOk) {
      LogMetalError(err);
      return err;
    }
    return bokeh_internal::CommitAndWait(op, cmd);
  }

  // The reduced-size passes, then the blend and conversion straight into
  // the destination: no frame-size plane or CoC is written on the way.
  if ((err = EnsureTexture(op, "resize_y_tex_", resize_y_tex_, work_width_, work_height_, kR8Unorm)).code_ != kOk) {
    return err;
  }
  if ((err = EnsureTexture(op, "resize_uv_tex_", resize_uv_tex_, work_width_ / 2, work_height_ / 2, kRG8Unorm))
          .code_ != kOk) {
    return err;
  }
  // Pipelines are kept once made, so the variant chosen by low_mode_ stays in use until the
  // resources are released.
  if ((err = EnsurePipeline(op, "blend_bgra_cpl_", blend_bgra_cpl_, low_mode_ ? "blend_to_bgra_low" : "blend_to_bgra"))
          .code_ != kOk) {
    return err;
  }
  if ((err = ConfigResizeBlurCmdBufShare(cmd)).code_ != kOk) {
    LogMetalError(err);
    return err;
  }
  // The blurred planes are finished before the blend that samples them is submitted. The next
  // builder then puts a new command buffer into cmd, so this one must be done with by then.
  if ((err = bokeh_internal::CommitAndWait(op, cmd)).code_ != kOk) return err;
  if ((err = ConfigBlendToBgraCmdBufShare(cmd)).code_ != kOk) {
    LogMetalError(err);
    return err;
  }
  return bokeh_internal::CommitAndWait(op, cmd);
}

// Reads the blurred working-size planes, the CoC and the original source planes, and writes BGRA
// into the destination. The blurred planes must already be complete, since this command buffer
// holds no blur pass.
aError BokehBlurMetal::ConfigBlendToBgraCmdBufShare(std::shared_ptr<MetalCommandBuffer>& cmd) {
  aError err = bokeh_internal::NewCommandBuffer("ConfigBlendToBgraCmdBufShare", ctx_, cmd);
  if (err.code_ != kOk) return err;
  bokeh_internal::PassEncoder enc(cmd);
  enc.Pipeline(blend_bgra_cpl_).Texture(diffusion_y_tex_, 0).Texture(diffusion_uv_tex_, 1).Texture(coc_img_tex_, 2);
  // Plane takes the plane index and then the binding slot, so the chroma plane 1 goes to slot 4. A
  // trailing true marks the texture that the pass writes.
  enc.Plane(src_shared_tex_, 0, 3).Plane(src_shared_tex_, 1, 4).Texture(dst_shared_tex_, 5, true);
  // ori_y_tex_ is not bound as an image here; it just supplies the size of the dispatch.
  enc.DispatchOver(ori_y_tex_);
  return enc.Finish();
}

// Encodes luma blur, chroma blur and conversion in that order, because the conversion reads the
// two remap planes that the blurs write. The caller must have made those planes and yuv2rgba_cpl_
// beforehand.
aError BokehBlurMetal::ConfigBlurCmdBufShare(std::shared_ptr<MetalCommandBuffer>& cmd) {
  aError err = bokeh_internal::NewCommandBuffer("ConfigBlurCmdBufShare", ctx_, cmd);
  if (err.code_ != kOk) return err;
  bokeh_internal::PassEncoder enc(cmd);
  enc.Pipeline(blur_y_cpl_).Plane(src_shared_tex_, 0, 0).Texture(coc_img_tex_, 1).Texture(remap_y_tex_, 2, true);
  enc.Buffer(radius_buf_, 0).Dispatch(work_width_, work_height_);
  enc.Pipeline(blur_uv_cpl_).Plane(src_shared_tex_, 1, 0).Texture(coc_img_tex_, 1).Texture(remap_uv_tex_, 2, true);
  enc.Buffer(radius_buf_, 0).Dispatch(work_width_ / 2, work_height_ / 2);
  enc.Pipeline(yuv2rgba_cpl_).Texture(remap_y_tex_, 0).Texture(remap_uv_tex_, 1).Texture(dst_shared_tex_, 2, true);
  enc.DispatchOver(ori_y_tex_);
  return enc.Finish();
}

// Shrinks both source planes to the working size, then blurs the shrunken copies into the
// diffusion planes. The resize passes must come first, as the blurs read their output.
aError BokehBlurMetal::ConfigResizeBlurCmdBufShare(std::shared_ptr<MetalCommandBuffer>& cmd) {
  aError err = bokeh_internal::NewCommandBuffer("ConfigResizeBlurCmdBufShare", ctx_, cmd);
  if (err.code_ != kOk) return err;
  bokeh_internal::PassEncoder enc(cmd);
  enc.Pipeline(resize_srcy_cpl_).Plane(src_shared_tex_, 0, 0).Texture(resize_y_tex_, 1, true);
  enc.Dispatch(work_width_, work_height_);
  enc.Pipeline(resize_srcuv_cpl_).Plane(src_shared_tex_, 1, 0).Texture(resize_uv_tex_, 1, true);
  enc.Dispatch(work_width_ / 2, work_height_ / 2);
  enc.Pipeline(blur_y_cpl_).Texture(resize_y_tex_, 0).Texture(coc_img_tex_, 1).Texture(diffusion_y_tex_, 2, true);
  enc.Buffer(radius_buf_, 0).Dispatch(work_width_, work_height_);
  enc.Pipeline(blur_uv_cpl_).Texture(resize_uv_tex_, 0).Texture(coc_img_tex_, 1).Texture(diffusion_uv_tex_, 2, true);
  enc.Buffer(radius_buf_, 0).Dispatch(work_width_ / 2, work_height_ / 2);
  return enc.Finish();
}

// Does the blend and the conversion in three passes, through frame-size planes. The remap planes,
// coc_resize_tex_ and the pipelines must exist before the call, since nothing is made here.
aError BokehBlurMetal::ConfigConvertToSrcCmdBufShare(std::shared_ptr<MetalCommandBuffer>& cmd) {
  aError err = bokeh_internal::NewCommandBuffer("ConfigConvertToSrcCmdBufShare", ctx_, cmd);
  if (err.code_ != kOk) return err;
  bokeh_internal::PassEncoder enc(cmd);
  enc.Pipeline(remap_y_cpl_).Texture(diffusion_y_tex_, 0).Plane(src_shared_tex_, 0, 1).Texture(coc_img_tex_, 2);
  // The luma pass also writes coc_resize_tex_, which the chroma pass below takes as its CoC input,
  // so the two cannot be swapped.
  enc.Texture(remap_y_tex_, 3, true).Texture(coc_resize_tex_, 4, true).DispatchOver(remap_y_tex_);
  enc.Pipeline(remap_uv_cpl_).Texture(diffusion_uv_tex_, 0).Plane(src_shared_tex_, 1, 1).Texture(coc_resize_tex_, 2);
  enc.Texture(remap_uv_tex_, 3, true).DispatchOver(remap_uv_tex_);
  enc.Pipeline(yuv2rgba_cpl_).Texture(remap_y_tex_, 0).Texture(remap_uv_tex_, 1).Texture(dst_shared_tex_, 2, true);
  enc.DispatchOver(remap_y_tex_);
  return enc.Finish();
}

}  // namespace vxc
