#pragma once

#include <functional>
#include <memory>

#include "metal/metal_resources.h"

namespace vxc {

class MetalCommandQueue;
class MetalTexture;

class MetalCommandBuffer : public MetalResourceOnDevice {
 public:
  ~MetalCommandBuffer() override;

  aError Create(const std::shared_ptr<MetalCommandQueue>& queue);
  // The recorded work runs when the buffer is committed.
  aError Commit();
  aError WaitUntilCompleted();
  double GPUStartTime() const;
  double GPUEndTime() const;
  double GPUCostInMs() const;
  // Event values are widened with their sign to 64 bits.
  aError SignalEvent(void* metal_event_id, int value);
  aError WaitEvent(void* metal_event_id, int value);
  // The handler runs once, on another thread, after the work has completed.
  void AddCompleteHandler(const std::function<void()>& handler);
  void CopyTexture(const std::shared_ptr<MetalTexture>& src, const std::shared_ptr<MetalTexture>& dst);

  std::shared_ptr<MetalCommandQueue> queue_;
};

}  // namespace vxc
