#pragma once

#include <memory>

#include "render_projection/equi2plane_render/equi2plane_render_base.h"

namespace vxc {

class MetalContext;
class MetalComputePipelineState;
class MetalBuffer;
class MetalTexture;

// Renders the window on the Metal device: every pixel's ray is computed in
// the kernel, from images, pixel buffers or caller-owned float buffers.
class TkEqui2PlaneRenderMetal : public TkEqui2PlaneRenderBase {
 public:
  TkEqui2PlaneRenderMetal();
  ~TkEqui2PlaneRenderMetal() override;
  aError Init(int width, int height, RenderGPUDeviceInfo device) override;
  aError UpdateParam(const TkRenderProjectParam& param) override;
  aError RenderWindow(const std::vector<TkAlgoBuffer>& inFrames, TkAlgoBuffer* outFrame) override;

 private:
  aError UploadParams();
  aError RenderBuffers(const GpuBufferFrame& input, const GpuBufferFrame& output);
  aError RenderMat(const cv::Mat& input, cv::Mat& output);
  aError RenderPixelBuffers(__CVBuffer* src, __CVBuffer* dst);
  aError RunTextureKernel(const std::shared_ptr<MetalTexture>& src, const std::shared_ptr<MetalTexture>& dst);

  std::shared_ptr<MetalContext> ctx_;
  std::shared_ptr<MetalComputePipelineState> pls_tex_;
  std::shared_ptr<MetalComputePipelineState> pls_buffer_;
  std::shared_ptr<MetalComputePipelineState> pls_buffer_half_;
  std::shared_ptr<MetalComputePipelineState> pls_calculate_uv_;
  std::shared_ptr<MetalBuffer> param_buf_;
  std::shared_ptr<MetalBuffer> inner_output_buffer_;
  std::shared_ptr<MetalBuffer> input_buffer_info_buf_;
  std::shared_ptr<MetalBuffer> output_buffer_info_buf_;
  std::shared_ptr<MetalTexture> uv_map_tex_;
  void* outer_cud_device_id_ = nullptr;
  // Images are uploaded into textures of their own; pixel buffers are
  // viewed through separate textures, so that an upload never lands in a
  // pixel buffer an earlier caller handed in.
  std::shared_ptr<MetalTexture> src_tex_;
  std::shared_ptr<MetalTexture> dst_tex_;
  std::shared_ptr<MetalTexture> pb_src_tex_;
  std::shared_ptr<MetalTexture> pb_dst_tex_;
};

}  // namespace vxc
