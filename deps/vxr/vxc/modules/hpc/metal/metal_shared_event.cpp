#include "metal/metal_shared_event.h"

#include <map>
#include <mutex>

#include "llog/llog.h"
#include "metal/metal_device.h"
#include "mtl/metal.h"

namespace vxc {

namespace {

// One serial listener queue per label pointer (compared by address), kept
// for the life of the process.
class DispatchQueues {
 public:
  ~DispatchQueues() {
    for (auto& entry : queues_) entry.second->Release();
  }
  mtl::DispatchQueue* Get(const char* label) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = queues_.find(label);
    if (it != queues_.end()) return it->second;
    mtl::DispatchQueue* queue = mtl::DispatchQueue::Create(label);
    queues_[label] = queue;
    LLOGI << "dispatch queue create: " << (label != nullptr ? label : "null");
    return queue;
  }

 private:
  std::mutex mutex_;
  std::map<const char*, mtl::DispatchQueue*> queues_;
};

DispatchQueues& dispatch_queues() {
  // The sink is made first so that it outlives the queues: their threads
  // finish queued listener callbacks, which may log, when the table goes at exit.
  crv::LLog::Instance();
  static DispatchQueues queues;
  return queues;
}

}  // namespace

// The listener goes first, then the event, and the device last (the base).
MetalSharedEvent::~MetalSharedEvent() {
  if (listener_ != nullptr) {
    mtl::Release(listener_);
    listener_ = nullptr;
  }
  if (metal_id_ != nullptr) {
    mtl::Release(metal_id_);
    metal_id_ = nullptr;
  }
}

aError MetalSharedEvent::Create(const std::shared_ptr<MetalDevice>& device, const char* label) {
  if (!device) return MetalCheckFailed("Create", "nullptr == device", kMetalError);
  mtl::Device* native = mtl::As<mtl::Device>(device->metal_id_);
  mtl::SharedEvent* event = native != nullptr ? native->newSharedEvent() : nullptr;
  if (event == nullptr) return MetalCheckFailed("Create", "nullptr == metal_id_", kMetalError);
  metal_id_ = mtl::Handle(event);
  mtl::DispatchQueue* queue = dispatch_queues().Get(label);
  listener_ = mtl::Handle(mtl::SharedEventListener::Create(queue));
  if (listener_ == nullptr) return MetalCheckFailed("Create", "nullptr == listener_", kMetalError);
  device_ = device;
  return MetalOk();
}

aError MetalSharedEvent::SetNotifyListener(int wait_value, int signal_value, const std::function<void()>& callback) {
  mtl::SharedEvent* event = mtl::As<mtl::SharedEvent>(metal_id_);
  if (event == nullptr) return MetalCheckFailed("SetNotifyListener", "nullptr == metal_id_", kUninited);
  const uint64_t signal = static_cast<uint64_t>(static_cast<int64_t>(signal_value));
  std::function<void()> copy = callback;
  event->notifyListener(mtl::As<mtl::SharedEventListener>(listener_),
                        static_cast<uint64_t>(static_cast<int64_t>(wait_value)),
                        [copy, signal](mtl::SharedEvent* e, uint64_t) {
                          if (copy) copy();
                          e->setSignaledValue(signal);
                        });
  return MetalOk();
}

aError MetalSharedEvent::SetSignalValue(int value) {
  mtl::SharedEvent* event = mtl::As<mtl::SharedEvent>(metal_id_);
  if (event == nullptr) return MetalCheckFailed("SetSignalValue", "nullptr == metal_id_", kUninited);
  event->setSignaledValue(static_cast<uint64_t>(static_cast<int64_t>(value)));
  return MetalOk();
}

}  // namespace vxc
