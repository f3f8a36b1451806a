#include "metal/metal_command_queue.h"

#include "llog/llog.h"
#include "metal/metal_device.h"
#include "mtl/metal.h"

namespace vxc {

aError MetalCommandQueue::Create(const std::shared_ptr<MetalDevice>& device) {
  // Completion handlers run on the device's threads, which are joined at exit;
  // making the log sink now lets it outlive them.
  crv::LLog::Instance();
  if (metal_id_ != nullptr) return aError(kMetalError, "Duplicate create MetalCommandQueue.", "vxc");
  mtl::Device* native = device ? mtl::As<mtl::Device>(device->metal_id_) : nullptr;
  mtl::CommandQueue* queue = native != nullptr ? native->newCommandQueue() : nullptr;
  if (queue == nullptr) return aError(kMetalError, "Create commandqueue failed.", "vxc");
  metal_id_ = mtl::Handle(queue);
  device_ = device;
  return MetalOk();
}

}  // namespace vxc
