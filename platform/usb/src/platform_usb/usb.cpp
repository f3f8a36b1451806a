/*
 * Forwards each USB call to a backend picked at that moment from the environment.
 * PusbActiveBackend makes the choice, and the public functions pass their arguments and results
 * through unchanged. ErrorName alone goes straight to libusb. No function remembers which backend
 * made a context, device or handle, so VEYRA_SIMULATOR has to keep its value from Init to Exit and
 * from Open to Close.
 */
#include "platform_usb/usb.h"

#include <libusb.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform_usb/backend.h"

namespace pusb {
namespace {

// The variable is read on every call, so a process (a test) may move to
// another simulator; each host keeps its own backend for the process's life.
Backend& PusbActiveBackend() {
  const char* path = std::getenv("VEYRA_SIMULATOR");
  if (path == nullptr || path[0] == '\0') return LibusbBackend();
  // Converted to a string so that the text is compared and not the pointers.
  if (std::string(path) == kInProcessSimulator) return SimulatedBackend();
  // The mutex and the map are allocated once and never freed, so calls made while static objects
  // are being destroyed still find them.
  static std::mutex* mutex = new std::mutex();
  static auto* remotes = new std::map<std::string, std::unique_ptr<Backend>>();
  // Guards the lookup and the creation only. It is released on return, so the USB call itself runs
  // without this lock.
  std::lock_guard<std::mutex> lock(*mutex);
  // A new path gets an empty slot here, which the next line fills; later calls with the same path
  // find the same backend and its state.
  auto& slot = (*remotes)[path];
  if (!slot) slot = MakeRemoteSimulatedBackend(path);
  // The reference stays good when other paths are added, since each backend is a heap object and
  // no entry is ever erased.
  return *slot;
}

}  // namespace

// Compares object identity, so both the in-process bus and a remote host count as simulated. The
// answer follows the variable as it is now, not as it was at Init.
bool IsSimulated() { return &PusbActiveBackend() != &LibusbBackend(); }

int Init(Context** ctx) { return PusbActiveBackend().Init(ctx); }
// Reaches the backend selected now, which must be the one whose Init made the context.
void Exit(Context* ctx) { PusbActiveBackend().Exit(ctx); }
int HasCapability(uint32_t capability) { return PusbActiveBackend().HasCapability(capability); }
int SetDebug(Context* ctx, int level) { return PusbActiveBackend().SetDebug(ctx, level); }
void SetLogCb(Context* ctx, LogCallback callback, int mode) {
  PusbActiveBackend().SetLogCb(ctx, callback, mode);
}

const char* ErrorName(int code) {
  // libusb's names are a pure table; both backends share them.
  return libusb_error_name(code);
}

int HotplugRegisterCallback(Context* ctx, int events, int flags, int vendor_id, int product_id,
                            int device_class, HotplugCallbackFn callback, void* user_data,
                            HotplugCallbackHandle* handle) {
  // The callback and its user data are passed on as they are, with no wrapper kept here, so the
  // handle has meaning only to the backend that filled it in.
  return PusbActiveBackend().HotplugRegisterCallback(ctx, events, flags, vendor_id, product_id,
                                                     device_class, callback, user_data, handle);
}
void HotplugDeregisterCallback(Context* ctx, HotplugCallbackHandle handle) {
  PusbActiveBackend().HotplugDeregisterCallback(ctx, handle);
}
int HandleEventsTimeoutCompleted(Context* ctx, timeval* tv, int* completed) {
  return PusbActiveBackend().HandleEventsTimeoutCompleted(ctx, tv, completed);
}

ssize_t GetDeviceList(Context* ctx, Device*** list) {
  return PusbActiveBackend().GetDeviceList(ctx, list);
}
void FreeDeviceList(Device** list, int unref_devices) {
  // The list has to be freed under the same selection that GetDeviceList ran with.
  PusbActiveBackend().FreeDeviceList(list, unref_devices);
}
int GetDeviceDescriptor(Device* device, DeviceDescriptor* descriptor) {
  return PusbActiveBackend().GetDeviceDescriptor(device, descriptor);
}
uint8_t GetBusNumber(Device* device) { return PusbActiveBackend().GetBusNumber(device); }
int GetPortNumbers(Device* device, uint8_t* port_numbers, int length) {
  return PusbActiveBackend().GetPortNumbers(device, port_numbers, length);
}

int Open(Device* device, DeviceHandle** handle) {
  return PusbActiveBackend().Open(device, handle);
}
DeviceHandle* OpenDeviceWithVidPid(Context* ctx, uint16_t vendor_id, uint16_t product_id) {
  return PusbActiveBackend().OpenDeviceWithVidPid(ctx, vendor_id, product_id);
}
void Close(DeviceHandle* handle) { PusbActiveBackend().Close(handle); }
int ClaimInterface(DeviceHandle* handle, int interface_number) {
  return PusbActiveBackend().ClaimInterface(handle, interface_number);
}
int ReleaseInterface(DeviceHandle* handle, int interface_number) {
  return PusbActiveBackend().ReleaseInterface(handle, interface_number);
}
int ControlTransfer(DeviceHandle* handle, uint8_t request_type, uint8_t request, uint16_t value,
                    uint16_t index, unsigned char* data, uint16_t length, unsigned int timeout_ms) {
  return PusbActiveBackend().ControlTransfer(handle, request_type, request, value, index, data,
                                             length, timeout_ms);
}
int BulkTransfer(DeviceHandle* handle, unsigned char endpoint, unsigned char* data, int length,
                 int* transferred, unsigned int timeout_ms) {
  return PusbActiveBackend().BulkTransfer(handle, endpoint, data, length, transferred, timeout_ms);
}

// Takes no context, so the variable's current value alone decides whose clock is used.
void Pause(unsigned int ms) { PusbActiveBackend().Pause(ms); }

}  // namespace pusb
