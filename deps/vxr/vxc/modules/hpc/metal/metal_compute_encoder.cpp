/*
 * Records compute dispatches into a command buffer's native encoder. A round binds a pipeline
 * state, then its textures, buffers and samplers, then dispatches; cpls_ gates these steps and
 * dispatching clears it, so the next round starts with a new binding. Resources marked for sync
 * gather in two lists, which EndEncoding walks in a separate blit pass on the same command buffer.
 * Committing that buffer is left to the caller.
 */
#include "metal/metal_compute_encoder.h"

#include "metal/metal_buffer.h"
#include "metal/metal_command_buffer.h"
#include "metal/metal_compute_pipeline.h"
#include "metal/metal_sampler.h"
#include "metal/metal_texture.h"
#include "mtl/metal.h"

namespace vxc {

namespace {

mtl::ComputeCommandEncoder* ComputeOf(void* handle) { return mtl::As<mtl::ComputeCommandEncoder>(handle); }

}  // namespace

// Drops the pipeline and command buffer shares first; the base destructors then let go of the
// device and, last, the native encoder.
MetalComputeCommandEncoder::~MetalComputeCommandEncoder() {
  cpls_.reset();
  command_buffer_.reset();
}

// A negative type asks for an encoder without an explicit dispatch type. Members are filled in
// only once the native encoder exists, so a failed call leaves the wrapper empty.
aError MetalComputeCommandEncoder::CreateNative(const std::shared_ptr<MetalCommandBuffer>& command_buffer, int type) {
  if (metal_id_ != nullptr) return aError(kMetalError, "Duplicate create MetalComputeCommandEncoder.", "vxc");
  mtl::CommandBuffer* cb = command_buffer ? mtl::As<mtl::CommandBuffer>(command_buffer->metal_id_) : nullptr;
  mtl::ComputeCommandEncoder* encoder = nullptr;
  if (cb != nullptr) {
    encoder = type < 0 ? cb->computeCommandEncoder() : cb->computeCommandEncoderWithDispatchType(type);
  }
  if (encoder == nullptr) return aError(kMetalError, "Create MetalComputeCommandEncoder failed.", "vxc");
  metal_id_ = mtl::Handle(encoder);
  device_ = command_buffer->device_;
  command_buffer_ = command_buffer;
  return MetalOk();
}

aError MetalComputeCommandEncoder::Create(const std::shared_ptr<MetalCommandBuffer>& command_buffer) {
  return CreateNative(command_buffer, -1);
}

aError MetalComputeCommandEncoder::CreateWithDispatchType(const std::shared_ptr<MetalCommandBuffer>& command_buffer,
                                                          MetalDispatchType type) {
  return CreateNative(command_buffer, type == 0 ? mtl::kDispatchSerial : mtl::kDispatchConcurrent);
}

aError MetalComputeCommandEncoder::SetComputePipelineSate(const std::shared_ptr<MetalComputePipelineState>& cpls) {
  // A pipeline state whose creation failed counts as none: its zero thread
  // counts would divide by zero when the dispatch sizes its threadgroups.
  if (!cpls || cpls->metal_id_ == nullptr || cpls->thread_execution_width_ == 0) {
    return MetalCheckFailed("SetComputePipelineSate", "!cpls", kInvalidParam);
  }
  // A second pipeline is refused until the first has been dispatched, which catches a forgotten
  // dispatch.
  if (cpls_) return MetalCheckFailed("SetComputePipelineSate", "nullptr != cpls_", kMetalError);
  ComputeOf(metal_id_)->setComputePipelineState(mtl::As<mtl::ComputePipelineState>(cpls->metal_id_));
  cpls_ = cpls;
  return MetalOk();
}

aError MetalComputeCommandEncoder::SetTexture(const std::shared_ptr<MetalTexture>& texture, int index, bool sync) {
  if (!texture) return MetalCheckFailed("SetTexture", "!texture", kInvalidParam);
  if (!cpls_) return MetalCheckFailed("SetTexture", "!cpls_", kMetalError);
  void* id = texture->NativeTexture();
  if (id == nullptr) return MetalCheckFailed("SetTexture", "!tex_id", kInvalidParam);
  ComputeOf(metal_id_)->setTexture(mtl::As<mtl::Texture>(id), index);
  // Only the bare pointer is stored, without a reference, so the texture has to stay alive until
  // EndEncoding has run.
  if (sync) textures_to_sync_.push_back(id);
  return MetalOk();
}

aError MetalComputeCommandEncoder::SetTexture(void* native_id, int index, bool sync) {
  if (native_id == nullptr) return MetalCheckFailed("SetTexture", "!native_id", kInvalidParam);
  if (!cpls_) return MetalCheckFailed("SetTexture", "!cpls_", kMetalError);
  ComputeOf(metal_id_)->setTexture(mtl::As<mtl::Texture>(native_id), index);
  if (sync) textures_to_sync_.push_back(native_id);
  return MetalOk();
}

aError MetalComputeCommandEncoder::SetBuffer(const std::shared_ptr<MetalBuffer>& buffer, int index, int offset,
                                             bool sync) {
  if (!buffer) return MetalCheckFailed("SetBuffer", "!buffer", kInvalidParam);
  if (!cpls_) return MetalCheckFailed("SetBuffer", "!cpls_", kMetalError);
  ComputeOf(metal_id_)->setBuffer(mtl::As<mtl::Buffer>(buffer->metal_id_), static_cast<size_t>(offset), index);
  if (sync) buffers_to_sync_.push_back(buffer->metal_id_);
  return MetalOk();
}

aError MetalComputeCommandEncoder::SetSampler(const std::shared_ptr<MetalSampler>& sampler, int index) {
  if (!sampler) return MetalCheckFailed("SetSampler", "!sampler", kInvalidParam);
  if (!cpls_) return MetalCheckFailed("SetSampler", "!cpls_", kMetalError);
  ComputeOf(metal_id_)->setSamplerState(mtl::As<mtl::SamplerState>(sampler->metal_id_), index);
  return MetalOk();
}

aError MetalComputeCommandEncoder::SetThreadgroupMemoryLength(int length, int index) {
  if (!cpls_) return MetalCheckFailed("SetThreadgroupMemoryLength", "!cpls_", kMetalError);
  ComputeOf(metal_id_)->setThreadgroupMemoryLength(static_cast<size_t>(length), index);
  return MetalOk();
}

// Rounds the grid up to whole threadgroups: 100 x 50 threads in groups of 32 x 32 give (100 + 31)
// / 32 = 4 by (50 + 31) / 32 = 2 groups. These launch 128 x 64 threads, so a kernel can see
// positions outside the grid and has to allow for them. Both group sides are divisors and must not
// be zero.
aError MetalComputeCommandEncoder::Encode(uint32_t tx, uint32_t ty, uint32_t width, uint32_t height) {
  const uint32_t gx = (width + tx - 1) / tx;
  const uint32_t gy = (height + ty - 1) / ty;
  ComputeOf(metal_id_)->dispatchThreadgroups({static_cast<int>(gx), static_cast<int>(gy), 1},
                                             {static_cast<int>(tx), static_cast<int>(ty), 1});
  cpls_.reset();
  return MetalOk();
}

aError MetalComputeCommandEncoder::Dispatch(uint32_t width, uint32_t height) {
  if (!cpls_) return MetalCheckFailed("Dispatch", "!cpls_", kMetalError);
  const uint32_t w = cpls_->thread_execution_width_;
  const uint32_t m = cpls_->max_total_threads_per_threadgroup_;
  uint32_t tx, ty;
  // A grid one thread wide or high gets a group just as thin: with an execution width of 32, a 1 x
  // 100 grid runs as 4 groups of 1 x 32.
  if (width == 1) {
    tx = 1;
    ty = w;
  } else if (height == 1) {
    tx = w;
    ty = 1;
  } else {
    tx = w;
    // The division rounds down, which keeps the group within the pipeline's limit: 1000 / 32 gives
    // 31 rows, or 992 threads.
    ty = m / w;
  }
  return Encode(tx, ty, width, height);
}

// Here width and height count threads, not groups. With an execution width of 32 and a limit of
// 1024, a group of 8 x 8 passes, 8 x 2 fails because 16 is no multiple of 32, and 64 x 32 fails
// because 2048 is over the limit.
aError MetalComputeCommandEncoder::DispatchByGroup(uint32_t group_width, uint32_t group_height, uint32_t width,
                                                   uint32_t height) {
  if (!cpls_) return MetalCheckFailed("DispatchByGroup", "!cpls_", kMetalError);
  const uint32_t threads = group_width * group_height;
  if (threads > cpls_->max_total_threads_per_threadgroup_) {
    return MetalCheckFailed("DispatchByGroup", "group_width * group_height > max_total_threads_per_threadgroup",
                            kInvalidParam);
  }
  if (threads % cpls_->thread_execution_width_ != 0) {
    return MetalCheckFailed("DispatchByGroup", "group_width * group_height % thread_execution_width != 0",
                            kInvalidParam);
  }
  // A zero-sized threadgroup passes the checks above but launches nothing.
  if (group_width == 0 || group_height == 0) {
    return MetalCheckFailed("DispatchByGroup", "group_width == 0 || group_height == 0", kInvalidParam);
  }
  return Encode(group_width, group_height, width, height);
}

aError MetalComputeCommandEncoder::EndEncoding() {
  if (is_encoded_) return MetalCheckFailed("EndEncoding", "is_encoded_", kMetalError);
  if (cpls_) return MetalCheckFailed("EndEncoding", "nullptr != cpls_", kMetalError);
  ComputeOf(metal_id_)->endEncoding();
  // Set before the blit pass, so a failure below cannot be retried: the native encoder has ended,
  // and a second call stops at the first check.
  is_encoded_ = true;
  if (textures_to_sync_.empty() && buffers_to_sync_.empty()) return MetalOk();
  mtl::CommandBuffer* cb = mtl::As<mtl::CommandBuffer>(command_buffer_->metal_id_);
  // Metal allows one open encoder per command buffer, so this one can be made only after the
  // compute encoder has ended.
  mtl::BlitCommandEncoder* blit = cb != nullptr ? cb->blitCommandEncoder() : nullptr;
  if (blit == nullptr) return MetalCheckFailed("EndEncoding", "!blit_comand_encoder", kMetalError);
  mtl::Ref<mtl::BlitCommandEncoder> pass = mtl::Ref<mtl::BlitCommandEncoder>::Adopt(blit);
  for (void* t : textures_to_sync_) blit->synchronizeResource(static_cast<mtl::Object*>(t));
  for (void* b : buffers_to_sync_) {
    // SetBuffer stores the wrapper's id untested, so a null one shows up only here. The blit
    // encoder is still ended before returning, since an open encoder would block the commit.
    if (b == nullptr) {
      blit->endEncoding();
      return MetalCheckFailed("EndEncoding", "!buf_id", kMetalError);
    }
    blit->synchronizeResource(static_cast<mtl::Object*>(b));
  }
  blit->endEncoding();
  return MetalOk();
}

}  // namespace vxc
