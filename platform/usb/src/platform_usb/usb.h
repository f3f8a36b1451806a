#pragma once

// The libusb calls the camera's hot-plug watcher, simple-class mode, firmware
// upload and log download make, behind one narrow interface. The real backend
// is libusb 1.0; the simulated one routes the same calls to the simulated USB
// bus. The backend is chosen at each call from VEYRA_SIMULATOR: unset or
// empty selects libusb, "in-process" the simulated bus of this process, and
// any other value is the socket path of a simulator host whose bus is used.
// A context and the devices and handles it gave out belong to the backend
// that made them.
//
// Codes, event values, flags and log levels have libusb's numeric values.

#include <sys/types.h>

#include <cstdint>

struct timeval;

namespace pusb {

struct Context;       // opaque
struct Device;        // opaque
struct DeviceHandle;  // opaque

enum Error : int {
  kSuccess = 0,
  kErrorIo = -1,
  kErrorInvalidParam = -2,
  kErrorAccess = -3,
  kErrorNoDevice = -4,
  kErrorNotFound = -5,
  kErrorBusy = -6,
  kErrorTimeout = -7,
  kErrorOverflow = -8,
  kErrorPipe = -9,
  kErrorInterrupted = -10,
  kErrorNoMem = -11,
  kErrorNotSupported = -12,
  kErrorOther = -99,
};

enum HotplugEvent : int { kHotplugDeviceArrived = 1, kHotplugDeviceLeft = 2 };
constexpr int kHotplugMatchAny = -1;
constexpr uint32_t kCapHasHotplug = 0x0001;
constexpr int kLogCbGlobal = 1;
enum LogLevel : int { kLogNone = 0, kLogError = 1, kLogWarning = 2, kLogInfo = 3, kLogDebug = 4 };

struct DeviceDescriptor {
  uint8_t bLength = 0;
  uint8_t bDescriptorType = 0;
  uint16_t bcdUSB = 0;
  uint8_t bDeviceClass = 0;
  uint8_t bDeviceSubClass = 0;
  uint8_t bDeviceProtocol = 0;
  uint8_t bMaxPacketSize0 = 0;
  uint16_t idVendor = 0;
  uint16_t idProduct = 0;
  uint16_t bcdDevice = 0;
  uint8_t iManufacturer = 0;
  uint8_t iProduct = 0;
  uint8_t iSerialNumber = 0;
  uint8_t bNumConfigurations = 0;
};

using HotplugCallbackHandle = int;
using HotplugCallbackFn = int (*)(Context* ctx, Device* device, int event, void* user_data);
using LogCallback = void (*)(Context* ctx, int level, const char* message);

int Init(Context** ctx);
void Exit(Context* ctx);
int HasCapability(uint32_t capability);
int SetDebug(Context* ctx, int level);
void SetLogCb(Context* ctx, LogCallback callback, int mode);
// libusb's name of a code, or nullptr when it has none.
const char* ErrorName(int code);

int HotplugRegisterCallback(Context* ctx, int events, int flags, int vendor_id, int product_id,
                            int device_class, HotplugCallbackFn callback, void* user_data,
                            HotplugCallbackHandle* handle);
void HotplugDeregisterCallback(Context* ctx, HotplugCallbackHandle handle);
int HandleEventsTimeoutCompleted(Context* ctx, timeval* tv, int* completed);

ssize_t GetDeviceList(Context* ctx, Device*** list);
void FreeDeviceList(Device** list, int unref_devices);
int GetDeviceDescriptor(Device* device, DeviceDescriptor* descriptor);
uint8_t GetBusNumber(Device* device);
int GetPortNumbers(Device* device, uint8_t* port_numbers, int length);

int Open(Device* device, DeviceHandle** handle);
DeviceHandle* OpenDeviceWithVidPid(Context* ctx, uint16_t vendor_id, uint16_t product_id);
void Close(DeviceHandle* handle);
int ClaimInterface(DeviceHandle* handle, int interface_number);
int ReleaseInterface(DeviceHandle* handle, int interface_number);
int ControlTransfer(DeviceHandle* handle, uint8_t request_type, uint8_t request, uint16_t value,
                    uint16_t index, unsigned char* data, uint16_t length, unsigned int timeout_ms);
int BulkTransfer(DeviceHandle* handle, unsigned char endpoint, unsigned char* data, int length,
                 int* transferred, unsigned int timeout_ms);

// A pause between USB steps: real time on the real backend, simulated bus
// time (instant) on the simulated one.
void Pause(unsigned int ms);

// True when a simulated backend is in use.
bool IsSimulated();

constexpr const char kInProcessSimulator[] = "in-process";

}  // namespace pusb
