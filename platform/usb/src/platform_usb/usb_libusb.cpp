// libusb 1.0 behind the seam. The opaque types are libusb's own objects.

#include <libusb.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "platform_usb/backend.h"

namespace pusb {
namespace {

// Carries the Backend calls through to libusb by casting pointers, so contexts, devices and
// handles need no wrapper objects. Callbacks need more, because libusb's argument types differ
// from the seam's. A hot-plug callback sits in a heap record that libusb hands back to a
// trampoline, and log messages reach one callback shared by the whole process. The hot-plug
// records stay in a map under a mutex until they are deregistered or their context exits. A
// context comes from Init and must go to Exit last.
libusb_context* LuCtx(Context* ctx) { return reinterpret_cast<libusb_context*>(ctx); }
libusb_device* LuDev(Device* device) { return reinterpret_cast<libusb_device*>(device); }
libusb_device_handle* LuHandle(DeviceHandle* handle) {
  return reinterpret_cast<libusb_device_handle*>(handle);
}

// libusb calls back with its own types; the seam's callbacks take ours.
struct LuHotplugTarget {
  HotplugCallbackFn callback;
  void* user_data;
};

// Guards the map below. It is not held while libusb is called, since libusb may run a callback
// that comes back into this backend.
std::mutex lu_hotplug_mutex;
// Owns the records. The context is part of the key so that equal handle values from two contexts
// stay apart and Exit can pick out its own entries.
std::map<std::pair<Context*, HotplugCallbackHandle>, LuHotplugTarget*> lu_hotplug_targets;

// Runs inside libusb's event handling, or inside the registration call when enumeration was asked
// for. The callback's result goes back to libusb, where a nonzero value ends the registration; the
// record itself stays in the map until HotplugDeregisterCallback or Exit deletes it.
int LIBUSB_CALL LuHotplugTrampoline(libusb_context* ctx, libusb_device* device,
                                    libusb_hotplug_event event, void* user_data) {
  auto* target = static_cast<LuHotplugTarget*>(user_data);
  return target->callback(reinterpret_cast<Context*>(ctx), reinterpret_cast<Device*>(device),
                          static_cast<int>(event), target->user_data);
}

std::mutex lu_log_mutex;
LogCallback lu_log_callback = nullptr;

void LIBUSB_CALL LuLogTrampoline(libusb_context* ctx, enum libusb_log_level level,
                                 const char* message) {
  // The pointer is copied under the lock and called after it is released, so a callback may itself
  // call SetLogCb without deadlocking.
  LogCallback callback;
  {
    std::lock_guard<std::mutex> lock(lu_log_mutex);
    callback = lu_log_callback;
  }
  if (callback != nullptr) callback(reinterpret_cast<Context*>(ctx), static_cast<int>(level), message);
}

class LibusbBackendImpl : public Backend {
 public:
  int Init(Context** ctx) override {
    libusb_context* lu = nullptr;
    const int rc = libusb_init(&lu);
    *ctx = reinterpret_cast<Context*>(lu);
    return rc;
  }
  // No thread may still be handling events for this context, because a late callback would read a
  // deleted record.
  void Exit(Context* ctx) override {
    {
      // Registrations end with their context.
      std::lock_guard<std::mutex> lock(lu_hotplug_mutex);
      for (auto it = lu_hotplug_targets.begin(); it != lu_hotplug_targets.end();) {
        if (it->first.first == ctx) {
          delete it->second;
          // erase returns the next valid iterator, so the loop must not advance it a second time.
          it = lu_hotplug_targets.erase(it);
        } else {
          ++it;
        }
      }
    }
    libusb_exit(LuCtx(ctx));
  }
  int HasCapability(uint32_t capability) override { return libusb_has_capability(capability); }
  int SetDebug(Context* ctx, int level) override {
    return libusb_set_option(LuCtx(ctx), LIBUSB_OPTION_LOG_LEVEL, level);
  }
  void SetLogCb(Context* ctx, LogCallback callback, int mode) override {
    if (mode & kLogCbGlobal) {
      // The callback is stored before the trampoline is installed, so the first message already
      // finds it.
      std::lock_guard<std::mutex> lock(lu_log_mutex);
      lu_log_callback = callback;
    }
    libusb_set_log_cb(LuCtx(ctx), callback != nullptr ? LuLogTrampoline : nullptr, mode);
  }
  int HotplugRegisterCallback(Context* ctx, int events, int flags, int vendor_id, int product_id,
                              int device_class, HotplugCallbackFn callback, void* user_data,
                              HotplugCallbackHandle* handle) override {
    // The record must exist before libusb is called, as enumeration can run the trampoline before
    // registration returns.
    auto* target = new LuHotplugTarget{callback, user_data};
    libusb_hotplug_callback_handle lu_handle = 0;
    const int rc = libusb_hotplug_register_callback(
        LuCtx(ctx), events, flags, vendor_id, product_id, device_class, LuHotplugTrampoline,
        target, &lu_handle);
    // A refused registration leaves nothing in libusb that points to the record, so it is deleted
    // here and the caller's handle is not written.
    if (rc != LIBUSB_SUCCESS) {
      delete target;
      return rc;
    }
    if (handle != nullptr) *handle = lu_handle;
    std::lock_guard<std::mutex> lock(lu_hotplug_mutex);
    lu_hotplug_targets[{ctx, lu_handle}] = target;
    return rc;
  }
  void HotplugDeregisterCallback(Context* ctx, HotplugCallbackHandle handle) override {
    // libusb lets go of the registration first; deleting the record before that would leave libusb
    // holding a dangling pointer.
    libusb_hotplug_deregister_callback(LuCtx(ctx), handle);
    std::lock_guard<std::mutex> lock(lu_hotplug_mutex);
    auto it = lu_hotplug_targets.find({ctx, handle});
    // An unknown or already removed handle finds no entry and deletes nothing.
    if (it != lu_hotplug_targets.end()) {
      delete it->second;
      lu_hotplug_targets.erase(it);
    }
  }
  // Hot-plug callbacks run on the thread that makes this call. A nonzero value in completed lets
  // libusb return without waiting.
  int HandleEventsTimeoutCompleted(Context* ctx, timeval* tv, int* completed) override {
    return libusb_handle_events_timeout_completed(LuCtx(ctx), tv, completed);
  }
  // The caller gets libusb's own array, so it must go back through FreeDeviceList and not be
  // deleted. On failure the count is a negative error code and the list is null.
  ssize_t GetDeviceList(Context* ctx, Device*** list) override {
    libusb_device** lu_list = nullptr;
    const ssize_t n = libusb_get_device_list(LuCtx(ctx), &lu_list);
    *list = reinterpret_cast<Device**>(lu_list);
    return n;
  }
  void FreeDeviceList(Device** list, int unref_devices) override {
    libusb_free_device_list(reinterpret_cast<libusb_device**>(list), unref_devices);
  }
  int GetDeviceDescriptor(Device* device, DeviceDescriptor* descriptor) override {
    libusb_device_descriptor d{};
    const int rc = libusb_get_device_descriptor(LuDev(device), &d);
    // On failure the caller's descriptor keeps its earlier contents.
    if (rc != LIBUSB_SUCCESS) return rc;
    descriptor->bLength = d.bLength;
    descriptor->bDescriptorType = d.bDescriptorType;
    descriptor->bcdUSB = d.bcdUSB;
    descriptor->bDeviceClass = d.bDeviceClass;
    descriptor->bDeviceSubClass = d.bDeviceSubClass;
    descriptor->bDeviceProtocol = d.bDeviceProtocol;
    descriptor->bMaxPacketSize0 = d.bMaxPacketSize0;
    descriptor->idVendor = d.idVendor;
    descriptor->idProduct = d.idProduct;
    descriptor->bcdDevice = d.bcdDevice;
    descriptor->iManufacturer = d.iManufacturer;
    descriptor->iProduct = d.iProduct;
    descriptor->iSerialNumber = d.iSerialNumber;
    descriptor->bNumConfigurations = d.bNumConfigurations;
    return rc;
  }
  uint8_t GetBusNumber(Device* device) override { return libusb_get_bus_number(LuDev(device)); }
  int GetPortNumbers(Device* device, uint8_t* port_numbers, int length) override {
    return libusb_get_port_numbers(LuDev(device), port_numbers, length);
  }
  // A failed open stores a null handle, because lu is only set on success.
  int Open(Device* device, DeviceHandle** handle) override {
    libusb_device_handle* lu = nullptr;
    const int rc = libusb_open(LuDev(device), &lu);
    *handle = reinterpret_cast<DeviceHandle*>(lu);
    return rc;
  }
  DeviceHandle* OpenDeviceWithVidPid(Context* ctx, uint16_t vendor_id,
                                     uint16_t product_id) override {
    return reinterpret_cast<DeviceHandle*>(
        libusb_open_device_with_vid_pid(LuCtx(ctx), vendor_id, product_id));
  }
  void Close(DeviceHandle* handle) override { libusb_close(LuHandle(handle)); }
  int ClaimInterface(DeviceHandle* handle, int interface_number) override {
    return libusb_claim_interface(LuHandle(handle), interface_number);
  }
  int ReleaseInterface(DeviceHandle* handle, int interface_number) override {
    return libusb_release_interface(LuHandle(handle), interface_number);
  }
  // The result is the number of bytes moved or a negative error code, unlike BulkTransfer, which
  // returns a status and reports the bytes through transferred.
  int ControlTransfer(DeviceHandle* handle, uint8_t request_type, uint8_t request, uint16_t value,
                      uint16_t index, unsigned char* data, uint16_t length,
                      unsigned int timeout_ms) override {
    return libusb_control_transfer(LuHandle(handle), request_type, request, value, index, data,
                                   length, timeout_ms);
  }
  // After a timeout, transferred can still be above zero, so a caller must look at it as well as
  // at the status.
  int BulkTransfer(DeviceHandle* handle, unsigned char endpoint, unsigned char* data, int length,
                   int* transferred, unsigned int timeout_ms) override {
    return libusb_bulk_transfer(LuHandle(handle), endpoint, data, length, transferred, timeout_ms);
  }
  void Pause(unsigned int ms) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
};

}  // namespace

Backend& LibusbBackend() {
  // Built on the first call, and the language makes that initialization thread-safe. Later calls
  // share the same object.
  static LibusbBackendImpl backend;
  return backend;
}

}  // namespace pusb
