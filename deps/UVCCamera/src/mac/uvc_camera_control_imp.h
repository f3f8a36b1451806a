#pragma once

// The video-control channel to one camera: finds the camera's USB device and
// its UVC video-control interface, reads the unit ids of the processing unit,
// the camera terminal and the three vendor extension units, and sends UVC
// class control requests to them one at a time.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "uvc_camera.h"

namespace iokit {
class UsbInterface;
struct IOUSBDevRequest;
}  // namespace iokit

// UVC class request codes.
enum UVCRequestCode : int {
  kUVCSetCur = 0x01,
  kUVCGetCur = 0x81,
  kUVCGetMin = 0x82,
  kUVCGetMax = 0x83,
  kUVCGetRes = 0x84,
  kUVCGetLen = 0x85,
  kUVCGetInfo = 0x86,
  kUVCGetDef = 0x87,
};

struct IONamedValue {
  int value;
  const char* name;
};

// Text of a return code of the USB layer.
std::string stringFromReturn(int code);
// Name of the first pair of `table` (ended by a null name) whose value
// matches, else "0x%x (UNDEFINED)".
std::string IOFindNameForValue(int value, const IONamedValue* table);
// True for the codes that mean the device is gone.
bool IsDeviceGoneReturn(int code);

class MacUVCCameraControlImp {
 public:
  static std::shared_ptr<MacUVCCameraControlImp> InitWithUVCCameraInfo(UVCCameraInfo info);
  static std::vector<UVCCameraInfo> GetUVCCameraList();

  ~MacUVCCameraControlImp();
  MacUVCCameraControlImp(const MacUVCCameraControlImp&) = delete;
  MacUVCCameraControlImp& operator=(const MacUVCCameraControlImp&) = delete;

  bool FindControllerInterfaceForServiceObject();
  bool SendControllerRequeset(iokit::IOUSBDevRequest request);
  bool GetData(int request_code, int selector, int unit_id, int length, void* data);
  bool SetData(int selector, int unit_id, int length, void* data);
  // As GetData and SetData, with the USB layer's return code (kUVCReturn*):
  // callers can tell a control this system cannot reach from a failed transfer.
  int GetDataReturn(int request_code, int selector, int unit_id, int length, void* data);
  int SetDataReturn(int selector, int unit_id, int length, void* data);
  uint8_t GetCapabilities(uint8_t unit_id, uint8_t selector);
  uint8_t UnitId(const std::string& key);

  // The lock of the physical camera, shared by every channel open to it, so
  // that its standard and vendor controllers never have two requests on the
  // wire at once. Recursive: an operation holds it across its requests.
  std::recursive_mutex& lock() { return *lock_; }

  // The shared lock of the camera with this identity (created on first use,
  // gone with its last channel).
  static std::shared_ptr<std::recursive_mutex> CameraLock(const UVCCameraInfo& info);

 private:
  explicit MacUVCCameraControlImp(UVCCameraInfo info);
  void ReleaseInterfaceLocked();
  int32_t SendRequestLocked(iokit::IOUSBDevRequest& request);  // an iokit::IOReturn
  int TransferReturn(uint8_t request_type, int request_code, int selector, int unit_id, int length,
                     void* data);

  uint8_t interface_number_ = 0;
  std::map<std::string, uint8_t> unit_ids_;
  bool opened_ = false;
  std::shared_ptr<iokit::UsbInterface> interface_;
  std::shared_ptr<std::recursive_mutex> lock_;
  UVCCameraInfo info_;
};

class MacUVCCameraControl {
 public:
  explicit MacUVCCameraControl(UVCCameraInfo info);

  bool GetData(int request_code, int selector, int unit_id, int length, void* data);
  bool SetData(int selector, int unit_id, int length, void* data);
  int GetDataReturn(int request_code, int selector, int unit_id, int length, void* data);
  int SetDataReturn(int selector, int unit_id, int length, void* data);
  uint8_t GetCapabilities(uint8_t unit_id, uint8_t selector);
  int GetExtensionUnitId();
  int GetExtensionUnit2Id();
  int GetExtensionUnit3Id();
  int GetProcessUnitId();
  int GetTerminalId();

  // Holds the channel's lock until the returned lock goes away, so that the
  // requests of one operation are not interleaved with other threads'.
  std::unique_lock<std::recursive_mutex> LockChannel();

  static std::vector<UVCCameraInfo> GetUVCCameraList(bool& has_virtual_camera);
  static void GetMediaFormatList(const UVCCameraInfo& info, std::vector<UVCMediaFormat>& formats);

 private:
  std::shared_ptr<MacUVCCameraControlImp> imp_;
};

// True for the supported camera ids.
bool IsSupportedUVCCamera(uint16_t vendor_id, uint16_t product_id);
