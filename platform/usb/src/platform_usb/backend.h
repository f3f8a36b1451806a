/*
 * Defines the interface that the free functions of usb.h forward to, and declares where its
 * implementations come from. Its methods mirror those functions one for one, except ErrorName and
 * IsSimulated, which need no backend method. Contexts, devices and handles are opaque here, so
 * each must go back to the backend that gave it out.
 */
#pragma once

// The two implementations behind the functions of usb.h.

#include <memory>
#include <string>

#include "platform_usb/usb.h"

namespace pusb {

class Backend {
 public:
  // Virtual because remote backends are owned, and so deleted, through a pointer to this base.
  virtual ~Backend() = default;
  virtual int Init(Context** ctx) = 0;
  virtual void Exit(Context* ctx) = 0;
  virtual int HasCapability(uint32_t capability) = 0;
  virtual int SetDebug(Context* ctx, int level) = 0;
  virtual void SetLogCb(Context* ctx, LogCallback callback, int mode) = 0;
  virtual int HotplugRegisterCallback(Context* ctx, int events, int flags, int vendor_id,
                                      int product_id, int device_class, HotplugCallbackFn callback,
                                      void* user_data, HotplugCallbackHandle* handle) = 0;
  virtual void HotplugDeregisterCallback(Context* ctx, HotplugCallbackHandle handle) = 0;
  virtual int HandleEventsTimeoutCompleted(Context* ctx, timeval* tv, int* completed) = 0;
  virtual ssize_t GetDeviceList(Context* ctx, Device*** list) = 0;
  virtual void FreeDeviceList(Device** list, int unref_devices) = 0;
  virtual int GetDeviceDescriptor(Device* device, DeviceDescriptor* descriptor) = 0;
  virtual uint8_t GetBusNumber(Device* device) = 0;
  virtual int GetPortNumbers(Device* device, uint8_t* port_numbers, int length) = 0;
  virtual int Open(Device* device, DeviceHandle** handle) = 0;
  virtual DeviceHandle* OpenDeviceWithVidPid(Context* ctx, uint16_t vendor_id,
                                             uint16_t product_id) = 0;
  virtual void Close(DeviceHandle* handle) = 0;
  virtual int ClaimInterface(DeviceHandle* handle, int interface_number) = 0;
  virtual int ReleaseInterface(DeviceHandle* handle, int interface_number) = 0;
  virtual int ControlTransfer(DeviceHandle* handle, uint8_t request_type, uint8_t request,
                              uint16_t value, uint16_t index, unsigned char* data, uint16_t length,
                              unsigned int timeout_ms) = 0;
  virtual int BulkTransfer(DeviceHandle* handle, unsigned char endpoint, unsigned char* data,
                           int length, int* transferred, unsigned int timeout_ms) = 0;
  // Part of the interface so that a wait follows the same clock as the backend's bus.
  virtual void Pause(unsigned int ms) = 0;
};

// Must return the same object on every call, because IsSimulated compares its address with that of
// the active backend. The two functions returning references keep ownership, while the remote
// factory hands a new object to its caller.
Backend& LibusbBackend();
// The simulated USB bus of this process.
Backend& SimulatedBackend();
// The simulated USB bus of the simulator host at `socket_path`.
std::unique_ptr<Backend> MakeRemoteSimulatedBackend(const std::string& socket_path);

}  // namespace pusb
