#pragma once

// The simulated USB bus: the device side that the simulated libusb backend
// talks to. Devices are attached at a bus number and port path, receive the
// control and bulk transfers addressed to them, and see simulated time pass
// whenever the host pauses. Hot-plug listeners hear every attach and detach.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

// Result codes of the transfers, with the numeric values libusb uses.
enum UsbResult : int {
  kUsbSuccess = 0,
  kUsbErrorIo = -1,
  kUsbErrorInvalidParam = -2,
  kUsbErrorAccess = -3,
  kUsbErrorNoDevice = -4,
  kUsbErrorNotFound = -5,
  kUsbErrorBusy = -6,
  kUsbErrorTimeout = -7,
  kUsbErrorOverflow = -8,
  kUsbErrorPipe = -9,
  kUsbErrorNoMem = -11,
  kUsbErrorNotSupported = -12,
  kUsbErrorOther = -99,
};

struct UsbDeviceIdentity {
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  uint16_t bcd_device = 0;
  uint8_t device_class = 0;
  // A device whose descriptor cannot be read answers with this code (0 = readable).
  int descriptor_error = 0;
};

// One device as the bus sees it. Calls arrive without any bus lock held, so a
// model may attach or detach devices (itself included) from inside a call.
class UsbDeviceModel {
 public:
  virtual ~UsbDeviceModel() = default;
  virtual UsbDeviceIdentity Identity() const = 0;
  // 0 or a negative UsbResult.
  virtual int ClaimInterface(int interface_number) = 0;
  virtual int ReleaseInterface(int interface_number) = 0;
  // Bytes moved, or a negative UsbResult. A timeout of 0 means "no limit".
  virtual int ControlTransfer(uint8_t request_type, uint8_t request, uint16_t value, uint16_t index,
                              uint8_t* data, uint16_t length, unsigned timeout_ms) = 0;
  // 0 or a negative UsbResult; `transferred` receives the bytes moved.
  virtual int BulkTransfer(uint8_t endpoint, uint8_t* data, int length, int* transferred,
                           unsigned timeout_ms) = 0;
  // Simulated time has reached `now_ms`.
  virtual void OnTimeAdvanced(uint64_t now_ms) { (void)now_ms; }
};

class UsbBus {
 public:
  using DeviceId = uint64_t;

  struct DeviceRecord {
    DeviceId id = 0;
    std::shared_ptr<UsbDeviceModel> model;
    uint8_t bus_number = 0;
    std::vector<uint8_t> port_path;
  };

  // arrived true on attach, false on detach.
  using Listener = std::function<void(const DeviceRecord& device, bool arrived)>;

  static UsbBus& Instance();

  DeviceId Attach(std::shared_ptr<UsbDeviceModel> model, uint8_t bus_number,
                  std::vector<uint8_t> port_path);
  // Detaching an unknown or already detached device does nothing.
  void Detach(DeviceId id);
  bool IsAttached(DeviceId id) const;
  std::vector<DeviceRecord> Devices() const;

  int AddListener(Listener listener);
  void RemoveListener(int listener_id);

  // Simulated time. Advance runs the actions that fall due, in time order,
  // and tells every attached device the new time.
  uint64_t NowMs() const;
  void Advance(uint64_t ms);
  void Schedule(uint64_t delay_ms, std::function<void()> action);

  // Host-side faults: a failing context creation (0 = none) and a library
  // without hot-plug support.
  void SetInitFailure(int code);
  int InitFailure() const;
  void SetHotplugSupported(bool supported);
  bool HotplugSupported() const;
  // Hot-plug registrations fail once `successes` of them have succeeded
  // (-1 = never). TakeHotplugRegistration answers whether the next may succeed.
  void SetHotplugRegistrationFailure(int successes);
  bool TakeHotplugRegistration();
  // Listeners currently registered: every live host context holds one.
  size_t ListenerCount() const;
  // The longest wait, in microseconds, a host asked for when handling events.
  void NoteEventWait(int64_t us);
  int64_t LongestEventWait() const;
  // References the host holds on listed devices, as libusb counts them: a
  // device list takes one per device, freeing it with "unref" gives them
  // back. Anything left once a job is over is a leaked device.
  void NoteDeviceReferences(int64_t delta);
  int64_t DeviceReferences() const;
  // Device lists the host holds: listing takes one, even an empty list,
  // freeing it gives it back.
  void NoteDeviceLists(int64_t delta);
  int64_t DeviceLists() const;
  // A message the simulated library logs, at libusb's `level`, the next
  // time a host context lists or opens devices; `with_context` false sends
  // it without a context, as libusb does for messages of no context. An
  // empty text is delivered as no message (null).
  struct LibraryMessage {
    int level = 0;
    std::string text;
    bool with_context = true;
  };
  void QueueLibraryMessage(LibraryMessage message);
  std::vector<LibraryMessage> TakeLibraryMessages();

  // Forgets every device without hot-plug events, drops the schedule and the
  // faults, and sets the clock to 0. Listeners stay.
  void Reset();

 private:
  UsbBus() = default;
  void Notify(const DeviceRecord& device, bool arrived);

  mutable std::mutex mutex_;
  std::map<DeviceId, DeviceRecord> devices_;
  DeviceId next_id_ = 1;
  std::map<int, Listener> listeners_;
  int next_listener_ = 1;
  uint64_t now_ms_ = 0;
  uint64_t schedule_seq_ = 0;
  // (due time, sequence) keeps equal-time actions in the order scheduled.
  std::map<std::pair<uint64_t, uint64_t>, std::function<void()>> schedule_;
  int init_failure_ = 0;
  bool hotplug_supported_ = true;
  int registrations_left_ = -1;
  int64_t longest_event_wait_us_ = 0;
  int64_t device_references_ = 0;
  int64_t device_lists_ = 0;
  std::vector<LibraryMessage> library_messages_;
};

}  // namespace sim
