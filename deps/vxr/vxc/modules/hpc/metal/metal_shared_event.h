#pragma once

#include <functional>
#include <memory>

#include "metal/metal_resources.h"

namespace vxc {

class MetalSharedEvent : public MetalResourceOnDevice {
 public:
  ~MetalSharedEvent() override;

  // Events made with the same label pointer share one serial listener queue.
  aError Create(const std::shared_ptr<MetalDevice>& device, const char* label);
  // Once the event reaches `wait_value`, runs `callback` on the label's queue
  // and then sets the event to `signal_value`.
  aError SetNotifyListener(int wait_value, int signal_value, const std::function<void()>& callback);
  aError SetSignalValue(int value);

  void* listener_ = nullptr;
};

}  // namespace vxc
