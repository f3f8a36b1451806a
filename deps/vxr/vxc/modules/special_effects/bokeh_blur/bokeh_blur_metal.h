#pragma once

// GPU background blur of camera frames driven by a person mask, and the
// compositing of the person over a stored background picture.

#include <memory>
#include <string>

#include "Utils/aError.h"
#include "metal/cv_pixel_buffer_pack.h"

namespace cv {
class Mat;
}

namespace vxc {

class MetalContext;
class MetalComputePipelineState;
class MetalTexture;
class MetalBuffer;
class MetalCommandBuffer;
class MPSBoxFilter;

// What every background blur offers, whatever it runs on.
class ImageBlurBase {
 public:
  virtual ~ImageBlurBase() = default;
  virtual aError Init(int width, int height, bool spot, int mode) = 0;
  virtual aError BlurYUV(cv::Mat& yuv, cv::Mat& mask, int radius) = 0;
  virtual aError BackGroundCap(cv::Mat& image, const cv::Mat& mask) = 0;
  virtual aError UpdateBackGround(const cv::Mat& background) = 0;
  virtual aError BlurYUV(CVPixelBufferRef src, cv::Mat& mask, int radius, CVPixelBufferRef dst) = 0;
  virtual aError BackGroundCap(CVPixelBufferRef src, const cv::Mat& mask, CVPixelBufferRef dst) = 0;
};

// The blur spreads each background pixel into a disc whose size follows its
// circle of confusion (CoC: 0 sharp, 1 fully blurred), computed from the
// mask at a reduced working size and blended back into the frame.
//
// Init's mode: 0 takes a person matte and blurs at a small fixed working
// size (480 x 272, or 272 x 480 for a frame that is not wider than tall);
// 3 takes a ready CoC map; any other value takes a person matte and blurs
// at the frame size, capped at 1280 x 720 (720 x 1280). Init's spot gives
// bright texels exponentially more weight, so that highlights turn into
// bright discs.
//
// Frames are I420 images (BlurYUV and BackGroundCap on cv::Mat: the luma
// rows, then the U and the V plane) or two-plane 8-bit 4:2:0 pixel buffers
// (NV12) converted into 32-bit BGRA pixel buffers, always of the size given
// to Init. Masks are single-channel 32-bit float images of any size. A
// radius below 1 blurs as a radius of 1.
//
// Resources are made on first use and kept; a resource that cannot be made
// ends the call with -30 and "nullptr == <member>", and the next call tries
// again. One object serves one stream of frames from one thread at a time;
// every call waits for its GPU work.
class BokehBlurMetal : public ImageBlurBase {
 public:
  BokehBlurMetal();
  ~BokehBlurMetal() override;
  BokehBlurMetal(const BokehBlurMetal&) = delete;
  BokehBlurMetal& operator=(const BokehBlurMetal&) = delete;

  // Called again with the same values it only makes what a failed call left
  // missing; with other values it starts over.
  aError Init(int width, int height, bool spot, int mode) override;
  // Blurs an I420 image in place.
  aError BlurYUV(cv::Mat& yuv, cv::Mat& mask, int radius) override;
  // Keeps the person of an I420 image and shows the stored background
  // elsewhere, in place.
  aError BackGroundCap(cv::Mat& image, const cv::Mat& mask) override;
  // Stores an I420 picture of any even size as the background.
  aError UpdateBackGround(const cv::Mat& background) override;
  aError BlurYUV(CVPixelBufferRef src, cv::Mat& mask, int radius, CVPixelBufferRef dst) override;
  aError BackGroundCap(CVPixelBufferRef src, const cv::Mat& mask, CVPixelBufferRef dst) override;

  // Uploads the mask and commits the CoC preparation into a new `cmd`
  // without waiting for it.
  aError GetCoc(cv::Mat& mask, std::shared_ptr<MetalCommandBuffer>& cmd);

  // Each builder makes a new command buffer in `cmd` and encodes its passes
  // without committing it.
  aError ConfigPreProcessCmdBuf(std::shared_ptr<MetalCommandBuffer>& cmd);
  aError ConfigBlurCmdBuf(std::shared_ptr<MetalCommandBuffer>& cmd);
  aError ConfigResizeBlurCmdBuf(std::shared_ptr<MetalCommandBuffer>& cmd);
  aError ConfigConvertToSrcCmdBuf(std::shared_ptr<MetalCommandBuffer>& cmd);
  aError ConfigBlurCmdBufShare(std::shared_ptr<MetalCommandBuffer>& cmd);
  aError ConfigResizeBlurCmdBufShare(std::shared_ptr<MetalCommandBuffer>& cmd);
  aError ConfigConvertToSrcCmdBufShare(std::shared_ptr<MetalCommandBuffer>& cmd);
  // The blend back into the frame and the conversion to BGRA in one pass,
  // without frame-size intermediate planes: what the pixel-buffer blur uses.
  aError ConfigBlendToBgraCmdBufShare(std::shared_ptr<MetalCommandBuffer>& cmd);
  aError ConfigBackGroundCapCmdBuf(std::shared_ptr<MetalCommandBuffer>& cmd);
  aError ConfigBackGroundCapCmdBufShare(std::shared_ptr<MetalCommandBuffer>& cmd);

  int work_width_ = 0;
  int work_height_ = 0;
  bool low_mode_ = false;
  std::shared_ptr<MetalContext> ctx_;
  std::shared_ptr<MetalComputePipelineState> blur_y_cpl_;
  std::shared_ptr<MetalComputePipelineState> blur_uv_cpl_;
  std::shared_ptr<MetalComputePipelineState> remap_y_cpl_;
  std::shared_ptr<MetalComputePipelineState> remap_uv_cpl_;
  std::shared_ptr<MetalComputePipelineState> yuv2rgba_cpl_;
  std::shared_ptr<MetalComputePipelineState> blend_bgra_cpl_;
  std::shared_ptr<MetalComputePipelineState> resize_threshold_cpl_;
  std::shared_ptr<MetalComputePipelineState> gaussian_blur_h_cpl_;
  std::shared_ptr<MetalComputePipelineState> gaussian_blur_v_cpl_;
  std::shared_ptr<MetalComputePipelineState> resize_srcy_cpl_;
  std::shared_ptr<MetalComputePipelineState> resize_srcuv_cpl_;
  std::shared_ptr<MetalComputePipelineState> background_y_cpl_;
  std::shared_ptr<MetalComputePipelineState> background_uv_cpl_;
  std::shared_ptr<MetalTexture> ori_y_tex_;
  std::shared_ptr<MetalTexture> ori_uv_tex_;
  std::shared_ptr<MetalTexture> src_shared_tex_;
  std::shared_ptr<MetalTexture> dst_shared_tex_;
  std::shared_ptr<MetalTexture> coc_tex_;
  std::shared_ptr<MetalTexture> coc_img_tex_;
  std::shared_ptr<MetalTexture> coc_filter_tex_;
  std::shared_ptr<MetalTexture> coc_box_tex_;
  std::shared_ptr<MetalTexture> coc_resize_tex_;
  std::shared_ptr<MetalTexture> diffusion_y_tex_;
  std::shared_ptr<MetalTexture> diffusion_uv_tex_;
  std::shared_ptr<MetalTexture> remap_y_tex_;
  std::shared_ptr<MetalTexture> remap_uv_tex_;
  std::shared_ptr<MetalTexture> resize_y_tex_;
  std::shared_ptr<MetalTexture> resize_uv_tex_;
  std::shared_ptr<MetalBuffer> radius_buf_;
  std::shared_ptr<MPSBoxFilter> box_filter_;

 private:
  // The arguments of the last Init, and whether it completed.
  struct InitArgs {
    int width = 0, height = 0, mode = 0;
    bool spot = false;
    bool operator==(const InitArgs& o) const {
      return width == o.width && height == o.height && mode == o.mode && spot == o.spot;
    }
  };

  void ReleaseResources();
  // Makes `tex` when it is absent or of another size; -30 otherwise.
  aError EnsureTexture(const char* operation, const char* name, std::shared_ptr<MetalTexture>& tex, int width,
                       int height, int format);
  // The working-size planes, the full-size CoC and the two conversion
  // pipelines that every reduced-size blur pass uses.
  aError EnsureReducedPassResources(const char* operation, int width, int height);
  aError EnsurePipeline(const char* operation, const char* name, std::shared_ptr<MetalComputePipelineState>& cpl,
                        const char* function);
  // Checks that Init completed and that the frame has its size.
  aError CheckFrame(const char* operation, int width, int height) const;
  aError CheckMask(const char* operation, const cv::Mat& mask) const;
  aError CheckI420(const char* operation, const cv::Mat& image) const;
  // Checks a source and destination pair and binds them as textures.
  aError WrapBuffers(const char* operation, CVPixelBufferRef src, CVPixelBufferRef dst);
  // Uploads the mask and makes what the compositing passes need.
  aError PrepareBackGround(const char* operation, int width, int height, const cv::Mat& mask, bool convert);
  aError UploadI420(const cv::Mat& image, cv::Mat& chroma);
  void DownloadI420(cv::Mat& image, cv::Mat& chroma, const std::shared_ptr<MetalTexture>& y,
                    const std::shared_ptr<MetalTexture>& uv);

  InitArgs init_args_;
  bool init_called_ = false;
  bool init_done_ = false;
};

}  // namespace vxc
