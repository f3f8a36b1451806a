#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "metal/cv_pixel_buffer_pack.h"
#include "metal/metal_compute_encoder.h"
#include "metal/metal_sampler.h"
#include "metal/metal_texture.h"

namespace vxc {

class MetalDevice;
class MetalCommandQueue;
class MetalLibrary;
class MetalComputePipelineState;
class MetalCommandBuffer;
class MetalComputeCommandEncoder;
class MetalBlitCommandEncoder;
class MetalBuffer;
class MetalSharedEvent;

// The one entry point of the GPU layer: a device, its command queue, the
// cache of shader libraries compiled from source text, and the factory of
// every other GPU object.
class MetalContext {
 public:
  ~MetalContext();

  // The process-wide context, created at first use; empty when there is no
  // usable GPU (creation is tried again at the next call).
  static std::shared_ptr<MetalContext> GetDefaultContext();
  // Makes the default context on the given native device; -12 when one exists.
  static aError SetDefaultContext(void* device);

  aError Init(int device_index);
  aError Init(void* device);

  std::shared_ptr<MetalDevice> GetDevice() const { return device_; }

  // Compiles `source` once per key and builds a new pipeline state per call.
  std::shared_ptr<MetalComputePipelineState> NewPipelineState(const std::string& key, const char* source,
                                                              const std::string& function_name);
  std::shared_ptr<MetalComputePipelineState> NewPipelineStateWithFile(const std::string& path,
                                                                      const std::string& function_name);
  std::shared_ptr<MetalSampler> NewSampler(MetalSamplerAddressMode address_mode, MetalSamplerFilter min_filter,
                                           MetalSamplerFilter mag_filter, bool normalized);
  std::shared_ptr<MetalCommandBuffer> NewCommandBuffer();
  std::shared_ptr<MetalComputeCommandEncoder> NewComputeCommandEncoder(
      const std::shared_ptr<MetalCommandBuffer>& command_buffer);
  std::shared_ptr<MetalComputeCommandEncoder> NewComputeCommandEncoderWithDispatchType(
      const std::shared_ptr<MetalCommandBuffer>& command_buffer, MetalDispatchType type);
  std::shared_ptr<MetalBlitCommandEncoder> NewBlitCommandEncoder(
      const std::shared_ptr<MetalCommandBuffer>& command_buffer);
  std::shared_ptr<MetalTexture> NewTexture(int width, int height, MetalPixelFormat format,
                                           MetalTextureUsage usage, MetalStorageMode storage);
  std::shared_ptr<MetalTexture> NewTexture(CVPixelBufferRef buffer, MetalPixelFormat format);
  std::shared_ptr<MetalTexture> NewPixelbufTexture(int width, int height, MetalPixelFormat format);
  aError GetMetalSharedTextures(CVPixelBufferRef buffer, std::shared_ptr<MetalTexture>& texture,
                                MetalTextureUsage usage, MetalPixelFormat format);
  std::shared_ptr<MetalBuffer> NewBuffer(size_t length, bool shared);
  std::shared_ptr<MetalBuffer> NewBuffer(void* native_buffer, size_t length);
  std::shared_ptr<MetalSharedEvent> NewSharedEvent(const char* label);

  static std::mutex mtx_;
  static std::shared_ptr<MetalContext> default_context_;

 private:
  MetalContext() = default;
  std::shared_ptr<MetalComputePipelineState> BuildPipeline(const std::shared_ptr<MetalLibrary>& library,
                                                           const std::string& function_name);

  std::shared_ptr<MetalDevice> device_;
  std::shared_ptr<MetalCommandQueue> queue_;
  std::map<std::string, std::shared_ptr<MetalLibrary>> libraries_;
};

}  // namespace vxc
