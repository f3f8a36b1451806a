#pragma once

#include <memory>
#include <vector>

#include "render_projection/fisheye2plane_render/fisheye_render_base.h"

namespace vxc {

class MetalContext;
class MetalComputePipelineState;
class MetalBuffer;
class MetalCommandBuffer;
class MetalTexture;

// The kernels' source text and the library key it is compiled under; the
// kernels it names exist once a renderer has been initialised.
extern const char* const kFisheye2PlaneMetalKey;
extern const char* const kFisheye2PlaneMetalSource;

// Renders the window on the Metal device: the window's UV map, the window
// maps of both lenses and the blended window, in three passes per frame.
class Fisheye2PlaneRenderMetal : public Fisheye2PlaneRenderBase {
 public:
  Fisheye2PlaneRenderMetal();
  ~Fisheye2PlaneRenderMetal() override;
  aError Init(eBitType bit, ePixelFormat format) override;
  aError RenderWindow(const std::vector<TkAlgoBuffer>& inputs, TkAlgoBuffer& output) override;

  // The largest sample of each channel for a bit depth, in 8-bit units.
  static cv::Vec4f GetMaxVal(eBitType bit);
  // The black level of each channel of a plane: the chroma channels of
  // YUV layouts sit at half the range, luma and every other layout at 0.
  static cv::Vec4f GetBlackVal(ePixelFormat format, eBitType bit, int plane);
  // Four buffers, lens-minor, as two planes of two lens images; any other
  // count is refused and leaves planes as they were.
  static bool SplitFrameToYUVPlanes(const std::vector<TkAlgoBuffer>& inputs, std::vector<std::vector<cv::Mat>>& planes);

  // Single passes after Init: the panorama direction map, and the window's
  // UV map from a parameter buffer (extraBuffer is not read). Given a
  // command buffer, the pass is only encoded on it and the caller commits;
  // without one, it runs on a command buffer of its own and is complete on
  // return.
  void CalcPano2SphereMap(const std::shared_ptr<MetalTexture>& texture,
                          const std::shared_ptr<MetalCommandBuffer>& commandBuffer);
  void CreateUVMap(const std::shared_ptr<MetalTexture>& texture, const std::shared_ptr<MetalBuffer>& paramBuffer,
                   const std::shared_ptr<MetalBuffer>& extraBuffer,
                   const std::shared_ptr<MetalCommandBuffer>& commandBuffer);

 private:
  aError Prepare(int inputFormat);
  aError Process(const std::shared_ptr<MetalTexture>& lens0, const std::shared_ptr<MetalTexture>& lens1,
                 const std::shared_ptr<MetalTexture>& out);
  aError MakeTexture(std::shared_ptr<MetalTexture>& tex, int w, int h, int format);
  aError RunSinglePass(const std::shared_ptr<MetalComputePipelineState>& pipeline,
                       const std::shared_ptr<MetalTexture>& texture, const std::shared_ptr<MetalBuffer>& params,
                       std::shared_ptr<MetalCommandBuffer> commandBuffer);

  TkRenderProjectParam render_param_;
  std::shared_ptr<MetalContext> context_;
  std::shared_ptr<MetalComputePipelineState> uv_map_pipeline_;
  std::shared_ptr<MetalComputePipelineState> pano2sphere_pipeline_;
  std::shared_ptr<MetalComputePipelineState> remap_pipeline_;
  std::shared_ptr<MetalComputePipelineState> render_pipeline_;
  std::shared_ptr<MetalBuffer> projection_params_buffer_;
  std::shared_ptr<MetalBuffer> render_params_buffer_;
  std::shared_ptr<MetalTexture> uv_map_texture_;
  std::vector<std::shared_ptr<MetalTexture>> pano2fisheye_map_textures_;
  std::vector<std::shared_ptr<MetalTexture>> pano_alpha_textures_;
  std::vector<std::shared_ptr<MetalTexture>> input_textures_;
  std::shared_ptr<MetalTexture> output_texture_;
  // Views of pixel buffers: the lenses of every plane, then the output.
  std::vector<std::shared_ptr<MetalTexture>> pb_textures_;
  std::vector<std::shared_ptr<MetalTexture>> render2fisheye_map_textures_;
  std::vector<std::shared_ptr<MetalTexture>> render_alpha_textures_;
  std::shared_ptr<MetalTexture> pano2sphere_map_texture_;
};

}  // namespace vxc
