// Background replacement: the person mask, smoothed by a 3 x 3 box filter
// and brought to the frame size, weighs the frame against a stored
// background picture by a steep logistic step at 0.8.

#include <opencv2/core.hpp>

#include "bokeh_blur/bokeh_blur_internal.h"
#include "bokeh_blur/bokeh_blur_metal.h"
#include "bokeh_blur/merge_images.h"
#include "llog/llog.h"
#include "metal/metal_command_buffer.h"
#include "metal/metal_context.h"
#include "metal/metal_texture.h"
#include "metal/mps_resources.h"

namespace vxc {

// Composites a person over a stored picture on the GPU. UpdateBackGround must succeed first: it
// leaves the picture in two textures that later frames reuse. Each BackGroundCap overload then
// checks its input, has PrepareBackGround ready the mask, filter and pipelines, records a command
// buffer with its own Config method and blocks until that has run. The pixel buffer form ends in a
// colour conversion, while the cv::Mat form writes I420 back into the image it was given.
aError BokehBlurMetal::UpdateBackGround(const cv::Mat& background) {
  const char* op = "UpdateBackGround";
  if (!init_done_) return MetalCheckFailed(op, "Init has not succeeded", kUninited);
  aError err = CheckI420(op, background);
  if (err.code_ != kOk) return err;
  const int width = background.cols;
  // An I420 Mat has 3/2 as many rows as the picture: 1080 rows of 1280 give chroma_rows 360 and
  // height 720.
  const int chroma_rows = background.rows / 3;
  const int height = chroma_rows * 2;
  // Sized by the background, not the frame; the kernels stretch it over the output.
  if ((err = EnsureTexture(op, "remap_y_tex_", remap_y_tex_, width, height, kR8Unorm)).code_ != kOk) return err;
  if ((err = EnsureTexture(op, "remap_uv_tex_", remap_uv_tex_, width / 2, chroma_rows, kRG8Unorm)).code_ != kOk) {
    return err;
  }
  const uint8_t* base = background.data;
  // The three Mats are headers over the caller's memory, addressed as one packed block with no row
  // padding. For 1280 x 720, U starts at byte 921600 and V 230400 bytes later.
  const cv::Mat luma(height, width, CV_8UC1, const_cast<uint8_t*>(base), static_cast<size_t>(width));
  const uint8_t* cb = base + static_cast<size_t>(height) * width;
  const size_t plane = static_cast<size_t>(chroma_rows) * (width / 2);
  const cv::Mat u(chroma_rows, width / 2, CV_8UC1, const_cast<uint8_t*>(cb), static_cast<size_t>(width / 2));
  const cv::Mat v(chroma_rows, width / 2, CV_8UC1, const_cast<uint8_t*>(cb + plane), static_cast<size_t>(width / 2));
  if ((err = remap_y_tex_->Upload(luma)).code_ != kOk) return err;
  return remap_uv_tex_->Upload(MergeImages(u, v));
}

// Everything that can fail before encoding is done here, so the Config methods can assume the
// textures and pipelines exist. The mask may have a size of its own; width and height are the
// frame's.
aError BokehBlurMetal::PrepareBackGround(const char* operation, int width, int height, const cv::Mat& mask,
                                         bool convert) {
  aError err = CheckMask(operation, mask);
  if (err.code_ != kOk) return err;
  if (!remap_y_tex_ || !remap_uv_tex_) {
    return MetalCheckFailed(operation, "no background stored (UpdateBackGround)", kUninited);
  }
  if ((err = EnsureTexture(operation, "coc_tex_", coc_tex_, mask.cols, mask.rows, kR32Float)).code_ != kOk) {
    return err;
  }
  // Frame-size mask, written by the luma pass and read by the chroma pass.
  if ((err = EnsureTexture(operation, "coc_resize_tex_", coc_resize_tex_, width, height, kR32Float)).code_ != kOk) {
    return err;
  }
  if ((err = coc_tex_->Upload(mask)).code_ != kOk) return err;
  if ((err = EnsureTexture(operation, "coc_box_tex_", coc_box_tex_, mask.cols, mask.rows, kR32Float)).code_ != kOk) {
    return err;
  }
  if (!box_filter_) {
    auto filter = std::make_shared<MPSBoxFilter>();
    err = filter->Create(ctx_->GetDevice(), 3, 3);
    if (err.code_ != kOk) {
      LogMetalError(err);
      return err;
    }
    filter->SetEdgeMode(1);
    // Stored only once Create has succeeded, so after a failure the member stays null and the next
    // call tries again.
    box_filter_ = filter;
  }
  if ((err = EnsurePipeline(operation, "background_y_cpl_", background_y_cpl_, "change_background_y")).code_ != kOk) {
    return err;
  }
  if ((err = EnsurePipeline(operation, "background_uv_cpl_", background_uv_cpl_, "change_background_uv")).code_ !=
      kOk) {
    return err;
  }
  // Only the pixel buffer form converts to RGBA, so the other one does not need this pipeline.
  if (convert) return EnsurePipeline(operation, "yuv2rgba_cpl_", yuv2rgba_cpl_, "yuv2rgba");
  return MetalOk();
}

aError BokehBlurMetal::BackGroundCap(CVPixelBufferRef src, const cv::Mat& mask, CVPixelBufferRef dst) {
  const char* op = "BackGroundCap";
  if (src == nullptr || dst == nullptr) {
    return aError(kInvalidParam, "input or output CVPixelBufferRef can't nullptr", "vxc");
  }
  aError err = WrapBuffers(op, src, dst);
  if (err.code_ != kOk) return err;
  err = PrepareBackGround(op, static_cast<int>(src->Width()), static_cast<int>(src->Height()), mask, true);
  if (err.code_ != kOk) return err;
  std::shared_ptr<MetalCommandBuffer> cmd;
  if ((err = ConfigBackGroundCapCmdBufShare(cmd)).code_ != kOk) {
    LogMetalError(err);
    return err;
  }
  return bokeh_internal::CommitAndWait(op, cmd);
}

aError BokehBlurMetal::BackGroundCap(cv::Mat& image, const cv::Mat& mask) {
  const char* op = "BackGroundCap";
  aError err = CheckI420(op, image);
  if (err.code_ != kOk) return err;
  const int width = image.cols;
  // Divides before multiplying, as UpdateBackGround does: 1080 rows give 720.
  const int height = image.rows / 3 * 2;
  if ((err = CheckFrame(op, width, height)).code_ != kOk) return err;
  if ((err = PrepareBackGround(op, width, height, mask, false)).code_ != kOk) return err;
  cv::Mat chroma;
  if ((err = UploadI420(image, chroma)).code_ != kOk) return err;
  std::shared_ptr<MetalCommandBuffer> cmd;
  if ((err = ConfigBackGroundCapCmdBuf(cmd)).code_ != kOk) {
    LogMetalError(err);
    return err;
  }
  // A failed run returns here, before any result is copied back into the image.
  if ((err = bokeh_internal::CommitAndWait(op, cmd)).code_ != kOk) return err;
  DownloadI420(image, chroma, ori_y_tex_, ori_uv_tex_);
  return MetalOk();
}

aError BokehBlurMetal::ConfigBackGroundCapCmdBufShare(std::shared_ptr<MetalCommandBuffer>& cmd) {
  const char* op = "ConfigBackGroundCapCmdBufShare";
  aError err = bokeh_internal::NewCommandBuffer(op, ctx_, cmd);
  if (err.code_ != kOk) return err;
  if (!box_filter_) return MetalCheckFailed(op, "nullptr == box_filter_", kMetalError);
  // Encoded before the compute encoder is opened, since Metal allows one active encoder per
  // command buffer.
  box_filter_->Encode2CommandBuffer(cmd, coc_tex_, coc_box_tex_);
  bokeh_internal::PassEncoder enc(cmd);
  // The frame's weight is 1 / (1 + exp(-20 (m - 0.8))): a mask of 0.9 gives 0.88, 0.8 gives 0.5
  // and 0.5 gives 0.002. Exactly 1 keeps the frame's value.
  enc.Pipeline(background_y_cpl_).Plane(src_shared_tex_, 0, 0).Texture(remap_y_tex_, 1).Texture(coc_box_tex_, 2);
  enc.Texture(ori_y_tex_, 3, true).Texture(coc_resize_tex_, 4, true).DispatchOver(ori_y_tex_);
  // Must follow the luma pass, which fills coc_resize_tex_. Each chroma texel uses the mean of its
  // 2 x 2 mask texels: 1, 1, 1, 0 give 0.75 and a weight of 0.27.
  enc.Pipeline(background_uv_cpl_).Plane(src_shared_tex_, 1, 0).Texture(remap_uv_tex_, 1).Texture(coc_resize_tex_, 2);
  enc.Texture(ori_uv_tex_, 3, true).DispatchOver(ori_uv_tex_);
  // Reads the planes the two passes above have just composited, so it comes last.
  enc.Pipeline(yuv2rgba_cpl_).Texture(ori_y_tex_, 0).Texture(ori_uv_tex_, 1).Texture(dst_shared_tex_, 2, true);
  enc.DispatchOver(ori_y_tex_);
  return enc.Finish();
}

// The frame's planes were uploaded into ori_y_tex_ and ori_uv_tex_, which
// the passes read and overwrite texel by texel. The grid is the frame's
// size, whatever the size of the stored background.
aError BokehBlurMetal::ConfigBackGroundCapCmdBuf(std::shared_ptr<MetalCommandBuffer>& cmd) {
  const char* op = "ConfigBackGroundCapCmdBuf";
  aError err = bokeh_internal::NewCommandBuffer(op, ctx_, cmd);
  if (err.code_ != kOk) return err;
  if (!box_filter_) return MetalCheckFailed(op, "nullptr == box_filter_", kMetalError);
  // Smoothing pulls the cut inwards: a mask texel of 1 beside a straight edge averages 6/9, which
  // weighs the frame at only about 0.07.
  box_filter_->Encode2CommandBuffer(cmd, coc_tex_, coc_box_tex_);
  bokeh_internal::PassEncoder enc(cmd);
  enc.Pipeline(background_y_cpl_).Texture(ori_y_tex_, 0).Texture(remap_y_tex_, 1).Texture(coc_box_tex_, 2);
  enc.Texture(ori_y_tex_, 3, true).Texture(coc_resize_tex_, 4, true).DispatchOver(ori_y_tex_);
  enc.Pipeline(background_uv_cpl_).Texture(ori_uv_tex_, 0).Texture(remap_uv_tex_, 1).Texture(coc_resize_tex_, 2);
  enc.Texture(ori_uv_tex_, 3, true).DispatchOver(ori_uv_tex_);
  // There is no colour pass: the result stays in the two planes for DownloadI420.
  return enc.Finish();
}

}  // namespace vxc
