#include "usb_bus.h"

#include <utility>

namespace sim {

UsbBus& UsbBus::Instance() {
  static UsbBus* bus = new UsbBus();  // never destroyed: hosts may outlive statics
  return *bus;
}

UsbBus::DeviceId UsbBus::Attach(std::shared_ptr<UsbDeviceModel> model, uint8_t bus_number,
                                std::vector<uint8_t> port_path) {
  DeviceRecord record;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    record.id = next_id_++;
    record.model = std::move(model);
    record.bus_number = bus_number;
    record.port_path = std::move(port_path);
    devices_[record.id] = record;
  }
  Notify(record, true);
  return record.id;
}

void UsbBus::Detach(DeviceId id) {
  DeviceRecord record;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = devices_.find(id);
    if (it == devices_.end()) return;
    record = it->second;
    devices_.erase(it);
  }
  Notify(record, false);
}

bool UsbBus::IsAttached(DeviceId id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return devices_.count(id) != 0;
}

std::vector<UsbBus::DeviceRecord> UsbBus::Devices() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<DeviceRecord> out;
  out.reserve(devices_.size());
  for (const auto& entry : devices_) out.push_back(entry.second);
  return out;
}

int UsbBus::AddListener(Listener listener) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int id = next_listener_++;
  listeners_[id] = std::move(listener);
  return id;
}

void UsbBus::RemoveListener(int listener_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  listeners_.erase(listener_id);
}

void UsbBus::Notify(const DeviceRecord& device, bool arrived) {
  std::vector<Listener> listeners;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& entry : listeners_) listeners.push_back(entry.second);
  }
  for (const auto& listener : listeners) listener(device, arrived);
}

uint64_t UsbBus::NowMs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return now_ms_;
}

void UsbBus::Advance(uint64_t ms) {
  uint64_t target;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    target = now_ms_ + ms;
  }
  // Actions run one at a time without the lock, at their own due time, so an
  // action may schedule more work or attach and detach devices.
  for (;;) {
    std::function<void()> action;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = schedule_.begin();
      if (it == schedule_.end() || it->first.first > target) break;
      if (it->first.first > now_ms_) now_ms_ = it->first.first;
      action = std::move(it->second);
      schedule_.erase(it);
    }
    action();
  }
  std::vector<DeviceRecord> devices;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (target > now_ms_) now_ms_ = target;
    for (const auto& entry : devices_) devices.push_back(entry.second);
  }
  for (const auto& device : devices) device.model->OnTimeAdvanced(target);
}

void UsbBus::Schedule(uint64_t delay_ms, std::function<void()> action) {
  std::lock_guard<std::mutex> lock(mutex_);
  schedule_[{now_ms_ + delay_ms, schedule_seq_++}] = std::move(action);
}

void UsbBus::SetInitFailure(int code) {
  std::lock_guard<std::mutex> lock(mutex_);
  init_failure_ = code;
}

int UsbBus::InitFailure() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return init_failure_;
}

void UsbBus::SetHotplugSupported(bool supported) {
  std::lock_guard<std::mutex> lock(mutex_);
  hotplug_supported_ = supported;
}

bool UsbBus::HotplugSupported() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return hotplug_supported_;
}

void UsbBus::SetHotplugRegistrationFailure(int successes) {
  std::lock_guard<std::mutex> lock(mutex_);
  registrations_left_ = successes;
}

bool UsbBus::TakeHotplugRegistration() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (registrations_left_ < 0) return true;
  if (registrations_left_ == 0) return false;
  --registrations_left_;
  return true;
}

size_t UsbBus::ListenerCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return listeners_.size();
}

void UsbBus::NoteEventWait(int64_t us) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (us > longest_event_wait_us_) longest_event_wait_us_ = us;
}

int64_t UsbBus::LongestEventWait() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return longest_event_wait_us_;
}

void UsbBus::NoteDeviceReferences(int64_t delta) {
  std::lock_guard<std::mutex> lock(mutex_);
  device_references_ += delta;
}

int64_t UsbBus::DeviceReferences() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return device_references_;
}

void UsbBus::NoteDeviceLists(int64_t delta) {
  std::lock_guard<std::mutex> lock(mutex_);
  device_lists_ += delta;
}

int64_t UsbBus::DeviceLists() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return device_lists_;
}

void UsbBus::QueueLibraryMessage(LibraryMessage message) {
  std::lock_guard<std::mutex> lock(mutex_);
  library_messages_.push_back(std::move(message));
}

std::vector<UsbBus::LibraryMessage> UsbBus::TakeLibraryMessages() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<LibraryMessage> out;
  out.swap(library_messages_);
  return out;
}

void UsbBus::Reset() {
  std::map<std::pair<uint64_t, uint64_t>, std::function<void()>> dropped;
  std::map<DeviceId, DeviceRecord> gone;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    gone.swap(devices_);
    dropped.swap(schedule_);
    now_ms_ = 0;
    init_failure_ = 0;
    hotplug_supported_ = true;
    registrations_left_ = -1;
    longest_event_wait_us_ = 0;
    device_references_ = 0;
    device_lists_ = 0;
    library_messages_.clear();
  }
  // Models and actions are destroyed outside the lock.
}

}  // namespace sim
