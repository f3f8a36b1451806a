#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "metal/metal_resources.h"

namespace vxc {

class MetalCommandBuffer;
class MetalComputePipelineState;
class MetalTexture;
class MetalBuffer;
class MetalSampler;

// 0 serial, any other value concurrent.
using MetalDispatchType = int32_t;

// Records compute work into one command buffer. A pipeline binding lasts
// for one dispatch; resources marked for sync are made visible to the CPU
// by a blit pass after the compute pass.
class MetalComputeCommandEncoder : public MetalResourceOnDevice {
 public:
  ~MetalComputeCommandEncoder() override;

  aError Create(const std::shared_ptr<MetalCommandBuffer>& command_buffer);
  aError CreateWithDispatchType(const std::shared_ptr<MetalCommandBuffer>& command_buffer,
                                MetalDispatchType type);
  aError SetComputePipelineSate(const std::shared_ptr<MetalComputePipelineState>& cpls);
  aError SetTexture(const std::shared_ptr<MetalTexture>& texture, int index, bool sync);
  aError SetTexture(void* native_id, int index, bool sync);
  aError SetBuffer(const std::shared_ptr<MetalBuffer>& buffer, int index, int offset, bool sync);
  aError SetSampler(const std::shared_ptr<MetalSampler>& sampler, int index);
  aError SetThreadgroupMemoryLength(int length, int index);
  aError Dispatch(uint32_t width, uint32_t height);
  aError DispatchByGroup(uint32_t group_width, uint32_t group_height, uint32_t width, uint32_t height);
  aError EndEncoding();

  std::shared_ptr<MetalCommandBuffer> command_buffer_;
  std::shared_ptr<MetalComputePipelineState> cpls_;
  std::vector<void*> buffers_to_sync_;
  std::vector<void*> textures_to_sync_;
  bool is_encoded_ = false;

 private:
  aError CreateNative(const std::shared_ptr<MetalCommandBuffer>& command_buffer, int type);
  aError Encode(uint32_t group_width, uint32_t group_height, uint32_t width, uint32_t height);
};

}  // namespace vxc
