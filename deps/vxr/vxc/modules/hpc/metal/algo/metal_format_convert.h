#pragma once

#include <memory>

namespace vxc {

class MetalContext;
class MetalComputePipelineState;
class MetalTexture;
class MetalCommandBuffer;

// Library text of the format conversion, resize, blur and copy kernels,
// compiled under the key "metal_algo_resource".
extern const char* const metal_algo_resource;

// Converts between 8-bit normalised textures and float textures holding 0..255.
class MetalAlgoFormatConvert {
 public:
  MetalAlgoFormatConvert();
  ~MetalAlgoFormatConvert();

  // With an empty command buffer the call commits its own and waits for it.
  void Convert8UTo32F(const std::shared_ptr<MetalTexture>& src, const std::shared_ptr<MetalTexture>& dst,
                      std::shared_ptr<MetalCommandBuffer> command_buffer);
  void Convert32FTo8U(const std::shared_ptr<MetalTexture>& src, const std::shared_ptr<MetalTexture>& dst,
                      std::shared_ptr<MetalCommandBuffer> command_buffer);

  std::shared_ptr<MetalContext> context_;
  std::shared_ptr<MetalComputePipelineState> pipeline_32f_to_8u_;
  std::shared_ptr<MetalComputePipelineState> pipeline_8u_to_32f_;

 private:
  void Run(const std::shared_ptr<MetalComputePipelineState>& pipeline, const std::shared_ptr<MetalTexture>& src,
           const std::shared_ptr<MetalTexture>& dst, std::shared_ptr<MetalCommandBuffer> command_buffer);
};

}  // namespace vxc
