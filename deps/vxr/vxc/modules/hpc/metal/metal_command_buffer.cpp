/*
 * Wraps one Metal command buffer: work is encoded into it, Commit submits it, and
 * WaitUntilCompleted blocks until the GPU has finished. Event signals, event waits, completion
 * handlers and texture copies must be added before Commit. The GPU times are meaningful only after
 * completion.
 */
#include "metal/metal_command_buffer.h"

#include "llog/llog.h"
#include "metal/metal_command_queue.h"
#include "metal/metal_texture.h"
#include "mtl/metal.h"

namespace vxc {

MetalCommandBuffer::~MetalCommandBuffer() { queue_.reset(); }

// Metal lets a command buffer be committed once, so each new batch of work needs a new object;
// this one refuses a second Create.
aError MetalCommandBuffer::Create(const std::shared_ptr<MetalCommandQueue>& queue) {
  if (metal_id_ != nullptr) return aError(kMetalError, "Duplicate create MetalCommandBuffer.", "vxc");
  mtl::CommandQueue* native = queue ? mtl::As<mtl::CommandQueue>(queue->metal_id_) : nullptr;
  mtl::CommandBuffer* buffer = native != nullptr ? native->commandBuffer() : nullptr;
  if (buffer == nullptr) return aError(kMetalError, "Create MetalCommandBuffer failed.", "vxc");
  metal_id_ = mtl::Handle(buffer);
  device_ = queue->device_;
  queue_ = queue;
  return MetalOk();
}

aError MetalCommandBuffer::Commit() {
  mtl::CommandBuffer* cb = mtl::As<mtl::CommandBuffer>(metal_id_);
  if (cb == nullptr) return aError(kMetalError, "MetalCommandBuffer is not created.", "vxc");
  cb->commit();
  return MetalOk();
}

// Must follow Commit, as Metal has nothing to wait for in an uncommitted buffer.
aError MetalCommandBuffer::WaitUntilCompleted() {
  mtl::CommandBuffer* cb = mtl::As<mtl::CommandBuffer>(metal_id_);
  if (cb == nullptr) return aError(kMetalError, "MetalCommandBuffer is not created.", "vxc");
  cb->waitUntilCompleted();
  return MetalOk();
}

double MetalCommandBuffer::GPUStartTime() const {
  mtl::CommandBuffer* cb = mtl::As<mtl::CommandBuffer>(metal_id_);
  return cb != nullptr ? cb->GPUStartTime() : 0.0;
}

double MetalCommandBuffer::GPUEndTime() const {
  mtl::CommandBuffer* cb = mtl::As<mtl::CommandBuffer>(metal_id_);
  return cb != nullptr ? cb->GPUEndTime() : 0.0;
}

// Metal reports seconds, so a run from 2.000 to 2.004 gives 4 ms. Without a native buffer both
// times are 0 and so is the result.
double MetalCommandBuffer::GPUCostInMs() const { return (GPUEndTime() - GPUStartTime()) * 1000.0; }

// The GPU sets the event to value when it reaches this point, after the commands encoded earlier.
aError MetalCommandBuffer::SignalEvent(void* metal_event_id, int value) {
  mtl::SharedEvent* event = mtl::As<mtl::SharedEvent>(metal_event_id);
  if (event == nullptr) return MetalCheckFailed("SignalEvent", "nullptr == metal_event_id", kInvalidParam);
  mtl::CommandBuffer* cb = mtl::As<mtl::CommandBuffer>(metal_id_);
  if (cb == nullptr) return aError(kMetalError, "MetalCommandBuffer is not created.", "vxc");
  cb->encodeSignalEvent(event, static_cast<uint64_t>(static_cast<int64_t>(value)));
  return MetalOk();
}

// Holds back the commands encoded after this point until the event reaches at least value. The CPU
// does not block here.
aError MetalCommandBuffer::WaitEvent(void* metal_event_id, int value) {
  mtl::SharedEvent* event = mtl::As<mtl::SharedEvent>(metal_event_id);
  if (event == nullptr) return MetalCheckFailed("WaitEvent", "nullptr == metal_event_id", kInvalidParam);
  mtl::CommandBuffer* cb = mtl::As<mtl::CommandBuffer>(metal_id_);
  if (cb == nullptr) return aError(kMetalError, "MetalCommandBuffer is not created.", "vxc");
  cb->encodeWaitForEvent(event, static_cast<uint64_t>(static_cast<int64_t>(value)));
  return MetalOk();
}

void MetalCommandBuffer::AddCompleteHandler(const std::function<void()>& handler) {
  mtl::CommandBuffer* cb = mtl::As<mtl::CommandBuffer>(metal_id_);
  if (cb == nullptr || !handler) return;
  // The handler arrives by reference and may be gone when the GPU finishes, so the callback
  // captures its own copy. Metal calls it on a thread of its own.
  std::function<void()> copy = handler;
  cb->addCompletedHandler([copy](mtl::CommandBuffer*) { copy(); });
}

void MetalCommandBuffer::CopyTexture(const std::shared_ptr<MetalTexture>& src,
                                     const std::shared_ptr<MetalTexture>& dst) {
  mtl::Texture* src_id = src ? mtl::As<mtl::Texture>(src->NativeTexture()) : nullptr;
  if (src_id == nullptr) {
    LLOGE << "vxc: " << "CopyTexture" << ": " << "!src_id";
    return;
  }
  mtl::Texture* dst_id = dst ? mtl::As<mtl::Texture>(dst->NativeTexture()) : nullptr;
  if (dst_id == nullptr) {
    LLOGE << "vxc: " << "CopyTexture" << ": " << "!dst_id";
    return;
  }
  mtl::CommandBuffer* cb = mtl::As<mtl::CommandBuffer>(metal_id_);
  if (cb == nullptr) return;
  // Opens an encoder of its own, so no other encoder may be open on this command buffer at this
  // moment.
  mtl::BlitCommandEncoder* blit = cb->blitCommandEncoder();
  if (blit == nullptr) return;
  blit->copyFromTexture(src_id, 0, 0, {0, 0, 0}, {src->width_, src->height_, 1}, dst_id, 0, 0, {0, 0, 0});
  // Ending here lets the caller open the next encoder or commit straight away.
  blit->endEncoding();
  blit->Release();
}

}  // namespace vxc
