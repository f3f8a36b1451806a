/*
 * Sends UVC control requests to supported cameras through the iokit layer, and lists those cameras
 * and their capture formats. MacUVCCameraControl is a thin front over a MacUVCCameraControlImp and
 * answers with failure values when it has none. In the imp, gets and sets meet in TransferReturn,
 * which builds the request, hands it to SendRequestLocked and looks the interface up again after a
 * fault. That lookup also reads the unit ids that callers need to address a control out of the
 * descriptors. Imps for the same camera share one recursive lock, so their requests take turns.
 */
#include "mac/uvc_camera_control_imp.h"

#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "iokit/iokit_usb.h"
#include "llog/llog.h"
#include "llog/string_printf.h"

namespace {

// Keys of unit_ids_: the interface lookup writes them and the id getters at the end of
// MacUVCCameraControl read them.
constexpr const char* kKeyProcessingUnit = "UVC_PROCESSING_UNIT_ID";
constexpr const char* kKeyInputTerminal = "UVC_INPUT_TERMINAL_ID";
constexpr const char* kKeyExtensionUnit = "UVC_EXTENSION_UNIT_ID";
constexpr const char* kKeyExtensionUnit2 = "UVC_EXTENSION_UNIT2_ID";
constexpr const char* kKeyExtensionUnit3 = "UVC_EXTENSION_UNIT3_ID";
// Written in the form ChannelGuidText produces, with the first three groups already in reading
// order.
constexpr const char* kGuidExtensionUnit = "FAF1672D-B71B-4793-8C91-7B1C9B7F95F8";
constexpr const char* kGuidExtensionUnit2 = "E307E649-4618-A3FF-82FC-2D8B5F216773";
constexpr const char* kGuidExtensionUnit3 = "A8BD5DF2-1A98-474E-8DD0-D92672D194FA";

// The codes are above INT_MAX as literals, so they are cast to compare equal to signed return
// values. The table ends at the null name, not at value 0, because 0 is itself a listed code.
const IONamedValue kReturnNames[] = {
    {0, "success"},
    {static_cast<int>(0xE0000001), "unanticipated driver error"},
    {static_cast<int>(0xE00002BC), "general error"},
    {static_cast<int>(0xE00002BD), "memory allocation error"},
    {static_cast<int>(0xE00002BE), "resource shortage"},
    {static_cast<int>(0xE00002BF), "Mach IPC failure"},
    {static_cast<int>(0xE00002C0), "no such device"},
    {static_cast<int>(0xE00002C1), "privilege violation"},
    {static_cast<int>(0xE00002C2), "invalid argument"},
    {static_cast<int>(0xE00002C3), "device is read locked"},
    {static_cast<int>(0xE00002C4), "device is write locked"},
    {static_cast<int>(0xE00002C5), "device is exclusive access"},
    {static_cast<int>(0xE00002C6), "bad IPC message ID"},
    {static_cast<int>(0xE00002C7), "unsupported function"},
    {static_cast<int>(0xE00002C8), "virtual memory error"},
    {static_cast<int>(0xE00002C9), "internal driver error"},
    {static_cast<int>(0xE00002CA), "I/O error"},
    {static_cast<int>(0xE00002CC), "cannot acquire lock"},
    {static_cast<int>(0xE00002CD), "device is not open"},
    {static_cast<int>(0xE00002CE), "device is not readable"},
    {static_cast<int>(0xE00002CF), "device is not writeable"},
    {static_cast<int>(0xE00002D0), "alignment error"},
    {static_cast<int>(0xE00002D1), "media error"},
    {static_cast<int>(0xE00002D2), "device is still open"},
    {static_cast<int>(0xE00002D3), "rld failure"},
    {static_cast<int>(0xE00002D4), "DMA failure"},
    {static_cast<int>(0xE00002D5), "device is busy"},
    {static_cast<int>(0xE00002D6), "I/O timeout"},
    {static_cast<int>(0xE00002D7), "device is offline"},
    {static_cast<int>(0xE00002D8), "device is not ready"},
    {static_cast<int>(0xE00002D9), "device/channel is not attached"},
    {static_cast<int>(0xE00002DA), "no DMA channels available"},
    {static_cast<int>(0xE00002DB), "no space for data"},
    {static_cast<int>(0xE00002DD), "device port already exists"},
    {static_cast<int>(0xE00002DE), "cannot wire physical memory"},
    {static_cast<int>(0xE00002DF), "no interrupt attached"},
    {static_cast<int>(0xE00002E0), "no DMA frames enqueued"},
    {static_cast<int>(0xE00002E1), "message is too large"},
    {static_cast<int>(0xE00002E2), "operation is not permitted"},
    {static_cast<int>(0xE00002E3), "device is without power"},
    {static_cast<int>(0xE00002E4), "media is not present"},
    {static_cast<int>(0xE00002E5), "media is not formatted"},
    {static_cast<int>(0xE00002E6), "unsupported mode"},
    {static_cast<int>(0xE00002E7), "data underrun"},
    {static_cast<int>(0xE00002E8), "data overrun"},
    {static_cast<int>(0xE00002E9), "device error"},
    {static_cast<int>(0xE00002EA), "no completion routine"},
    {static_cast<int>(0xE00002EB), "operation was aborted"},
    {static_cast<int>(0xE00002EC), "bus bandwidth would be exceeded"},
    {static_cast<int>(0xE00002ED), "device is not responding"},
    {0, nullptr},
};

// Identifies a camera by port and model; both device lists and the lock registry are matched on
// this text, so its format must stay the same for all of them. Location 0x14100000, vendor 0x2E1A
// and product 0x4C01 give "0x141000002e1a4c01". The last eight digits are fixed in width, so the
// unpadded location stays unambiguous.
std::string ChannelUniqueId(uint32_t location_id, uint16_t vendor_id, uint16_t product_id) {
  return crv::StringPrintf("0x%x%04x%04x", location_id, vendor_id, product_id);
}

// The extension-unit GUID of a descriptor (bytes 4..19) as upper-case text.
std::string ChannelGuidText(const uint8_t* d) {
  // The first three groups are stored low byte first and are turned round here; the last eight
  // bytes keep their order. Stored bytes 2D 67 F1 FA print as FAF1672D. The caller must have
  // checked that the descriptor reaches byte 19.
  return crv::StringPrintf("%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                           d[7], d[6], d[5], d[4], d[9], d[8], d[11], d[10], d[12], d[13], d[14],
                           d[15], d[16], d[17], d[18], d[19]);
}

bool ChannelSameTextNoCase(const std::string& a, const char* b) {
  // The length is compared first, so a mere prefix does not match.
  return a.size() == std::strlen(b) && strncasecmp(a.c_str(), b, a.size()) == 0;
}

}  // namespace

// A null table is allowed and finds nothing. An unlisted value still gives readable text: 5
// becomes "0x5 (UNDEFINED)".
std::string IOFindNameForValue(int value, const IONamedValue* table) {
  for (const IONamedValue* p = table; p && p->name; ++p) {
    if (p->value == value) return p->name;
  }
  return crv::StringPrintf("0x%x (UNDEFINED)", static_cast<unsigned>(value));
}

std::string stringFromReturn(int code) { return IOFindNameForValue(code, kReturnNames); }

// After one of these codes SendRequestLocked drops the interface, so that it is searched for
// afresh instead of being used again.
bool IsDeviceGoneReturn(int code) {
  return code == iokit::kIOReturnNoDevice || code == iokit::kIOReturnNotAttached ||
         code == iokit::kIOReturnNotResponding;
}

bool IsSupportedUVCCamera(uint16_t vendor_id, uint16_t product_id) {
  if (vendor_id != 0x2E1A) return false;
  // 0x4C02 lies between the accepted values but is not accepted itself.
  return product_id == 0x4C01 || (product_id >= 0x4C03 && product_id <= 0x4C06) ||
         product_id == 0x00C2;
}

// Gives every imp of one camera the same mutex. The registry holds only weak pointers, so a mutex
// lives as long as its users and not as long as the program.
std::shared_ptr<std::recursive_mutex> MacUVCCameraControlImp::CameraLock(const UVCCameraInfo& info) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::weak_ptr<std::recursive_mutex>> registry;
  const std::string key = ChannelUniqueId(info.location_id, info.vendor_id, info.product_id);
  std::lock_guard<std::mutex> guard(registry_mutex);
  for (auto it = registry.begin(); it != registry.end();) {
    // Expired entries are swept on each call, so cameras that come and go on different ports don't
    // pile up in the map.
    it = it->second.expired() ? registry.erase(it) : std::next(it);
  }
  // For a new key, operator[] makes an empty weak pointer whose lock() is null, so new and expired
  // entries take the same path below.
  std::shared_ptr<std::recursive_mutex> lock = registry[key].lock();
  if (!lock) {
    lock = std::make_shared<std::recursive_mutex>();
    registry[key] = lock;
  }
  return lock;
}

// Members are initialised in the order of their declaration, so lock_ has to be declared before
// info_: CameraLock must read info before it is moved from.
MacUVCCameraControlImp::MacUVCCameraControlImp(UVCCameraInfo info)
    : lock_(CameraLock(info)), info_(std::move(info)) {}

MacUVCCameraControlImp::~MacUVCCameraControlImp() {
  // The guard ends with the destructor's body, before lock_ lets go of the mutex.
  std::lock_guard<std::recursive_mutex> guard(*lock_);
  ReleaseInterfaceLocked();
}

// The caller holds *lock_. unit_ids_ is left alone, so the ids stay readable until the next lookup
// clears them.
void MacUVCCameraControlImp::ReleaseInterfaceLocked() {
  // After the opener's close this reports "not open", which is fine.
  if (opened_ && interface_) interface_->USBInterfaceClose();
  interface_.reset();
  // Cleared together with the interface; a mark left set would keep the next interface from being
  // opened.
  opened_ = false;
}

std::vector<UVCCameraInfo> MacUVCCameraControlImp::GetUVCCameraList() {
  std::vector<UVCCameraInfo> list;
  for (const auto& d : iokit::ListUsbDevices()) {
    if (!d.has_name) continue;
    if (!IsSupportedUVCCamera(d.vendor_id, d.product_id)) continue;
    UVCCameraInfo info;
    info.location_id = d.location_id;
    info.vendor_id = d.vendor_id;
    info.product_id = d.product_id;
    info.name = d.name;
    info.unique_id = ChannelUniqueId(d.location_id, d.vendor_id, d.product_id);
    // Stays -1 when no capture device has the same unique id.
    info.capture_index = -1;
    list.push_back(info);
  }
  const auto capture = iokit::ListCaptureDevices();
  for (size_t i = 0; i < capture.size(); ++i) {
    const auto& c = capture[i];
    if (!IsSupportedUVCCamera(c.vendor_id, c.product_id)) continue;
    const std::string unique_id = ChannelUniqueId(c.location_id, c.vendor_id, c.product_id);
    for (auto& info : list) {
      // The index is the position in the full capture list, counted before unsupported devices are
      // skipped: a supported camera behind two other devices gets 2.
      if (info.unique_id == unique_id) info.capture_index = static_cast<int32_t>(i);
    }
  }
  return list;
}

// Returns null when the camera is not connected or has no control interface. Missing unit ids are
// no reason to fail; they read as 0 later.
std::shared_ptr<MacUVCCameraControlImp> MacUVCCameraControlImp::InitWithUVCCameraInfo(
    UVCCameraInfo info) {
  bool present = false;
  for (const auto& d : iokit::ListUsbDevices()) {
    if (d.location_id == info.location_id && d.vendor_id == info.vendor_id &&
        d.product_id == info.product_id) {
      present = true;
      break;
    }
  }
  if (!present) return nullptr;
  std::shared_ptr<MacUVCCameraControlImp> imp(new MacUVCCameraControlImp(std::move(info)));
  if (!imp->FindControllerInterfaceForServiceObject()) return nullptr;
  return imp;
}

// Finds the camera by vendor, product and location, takes its control interface and collects the
// unit ids. The result says only whether an interface was found: from there on, missing or
// malformed descriptors end the parsing early but still return true. The old interface and ids are
// dropped first, so a failed lookup leaves neither behind.
bool MacUVCCameraControlImp::FindControllerInterfaceForServiceObject() {
  std::lock_guard<std::recursive_mutex> guard(*lock_);
  ReleaseInterfaceLocked();
  unit_ids_.clear();

  const iokit::UsbDeviceEntry* device = nullptr;
  // Must stay a named local, as device points into it.
  const auto devices = iokit::ListUsbDevices();
  for (const auto& d : devices) {
    if (d.vendor_id == info_.vendor_id && d.product_id == info_.product_id &&
        d.location_id == info_.location_id) {
      device = &d;
      break;
    }
  }
  if (!device) return false;
  // Class 14 is USB video and subclass 1 its control interface.
  interface_ = iokit::UsbInterface::Find(*device, 14, 1);
  if (!interface_) return false;
  interface_number_ = interface_->GetInterfaceNumber();

  // 0x24 marks a class-specific interface descriptor, and subtype 1 in byte 2 the header that
  // precedes the units.
  const uint8_t* header = interface_->FindNextAssociatedDescriptor(nullptr, 0x24);
  if (!header || header[0] < 3 || header[2] != 1) return true;
  if (header[0] < 7) return true;
  // The total length is stored low byte first and counts the header itself: bytes 0x67 0x00 mean
  // 103, so a 13-byte header leaves 90 bytes of units to walk.
  const uint16_t total = static_cast<uint16_t>(header[5] | (header[6] << 8));
  if (header[0] >= total) return true;
  const uint8_t* config_end = interface_->ConfigurationEnd();
  // The total comes from the device, so the walk is also held within the configuration data.
  const uint8_t* end = header + total < config_end ? header + total : config_end;
  const uint8_t* p = header + header[0];
  while (p + 1 < end) {
    const uint8_t len = p[0];
    // A zero length would keep the loop in place forever, and one past the end would read outside
    // the block.
    if (len == 0 || p + len > end) break;
    // Each field is read only if the descriptor's own length reaches it: a length of 8 covers
    // offset 7 but not 14.
    auto covers = [len](int offset) { return offset < len; };
    if (covers(2) && p[1] == 0x24) {
      const uint8_t subtype = p[2];
      // Byte 14 is the size of the control bitmap of a camera terminal. Shorter input terminals,
      // which have no such field, are passed over.
      if (subtype == 2 && covers(14) && p[14] != 0 && covers(3)) {
        unit_ids_[kKeyInputTerminal] = p[3];
      } else if (subtype == 5 && covers(7) && p[7] != 0) {
        unit_ids_[kKeyProcessingUnit] = p[3];
      } else if (subtype == 6 && covers(21)) {
        // Byte 21 counts the input pins, and their source ids come before the bitmap size: with
        // one pin it is at offset 23, with two at 24. A descriptor that covers byte 21 also holds
        // the whole GUID.
        const int control_size_at = 22 + p[21];
        if (covers(control_size_at) && p[control_size_at] != 0) {
          const std::string guid = ChannelGuidText(p);
          if (ChannelSameTextNoCase(guid, kGuidExtensionUnit)) unit_ids_[kKeyExtensionUnit] = p[3];
          if (ChannelSameTextNoCase(guid, kGuidExtensionUnit2))
            unit_ids_[kKeyExtensionUnit2] = p[3];
          if (ChannelSameTextNoCase(guid, kGuidExtensionUnit3))
            unit_ids_[kKeyExtensionUnit3] = p[3];
        }
      }
    }
    p += len;
  }
  return true;
}

// Works on a copy of the request, so the transferred length in wLenDone does not reach the caller.
bool MacUVCCameraControlImp::SendControllerRequeset(iokit::IOUSBDevRequest request) {
  std::lock_guard<std::recursive_mutex> guard(*lock_);
  return SendRequestLocked(request) == iokit::kIOReturnSuccess;
}

// The caller holds *lock_. Makes sure there is an interface, opens it if it is not marked open,
// sends the request and closes it again if this call opened it. The code returned is that of the
// failed open or of the request; a failing close is only logged.
int32_t MacUVCCameraControlImp::SendRequestLocked(iokit::IOUSBDevRequest& request) {
  if (!interface_) {
    // An interface dropped after an earlier fault is found again here, on the next request.
    if (!FindControllerInterfaceForServiceObject() || !interface_) {
      LLOGE << "controller interface is null";
      return iokit::kIOReturnNoDevice;
    }
  }
  bool opener = false;
  if (!opened_) {
    const iokit::IOReturn rc = interface_->USBInterfaceOpen();
    // opened_ stays false here, so the next request tries to open again, and this call has nothing
    // to close.
    if (rc == iokit::kIOReturnExclusiveAccess) {
      // Another client holds the interface; requests still reach the device.
    } else if (rc != iokit::kIOReturnSuccess) {
      LLOGE << "open usb failed! rc = " << rc << ", info: " << stringFromReturn(rc);
      if (IsDeviceGoneReturn(rc)) ReleaseInterfaceLocked();
      return rc;
    } else {
      opened_ = true;
      opener = true;
    }
  }
  if (!interface_) {
    LLOGE << "controller interface released before request";
    return iokit::kIOReturnNoDevice;
  }
  request.wLenDone = 0;
  // Pipe 0 is the default control pipe.
  const iokit::IOReturn rc = interface_->ControlRequest(0, request);
  if (rc != iokit::kIOReturnSuccess) {
    // A control the system cannot reach is not a transfer fault; the caller
    // reports it once.
    if (rc != iokit::kIOReturnUnsupported) LLOGI << "rc1: " << rc << ", info1: " << stringFromReturn(rc);
    if (IsDeviceGoneReturn(rc)) ReleaseInterfaceLocked();
  }
  // Only the call that did the opening closes. The other two tests matter because a device-gone
  // code just above has already released the interface.
  if (opener && opened_ && interface_) {
    const iokit::IOReturn rc2 = interface_->USBInterfaceClose();
    if (rc2 != iokit::kIOReturnSuccess) {
      LLOGI << "rc2: " << rc2 << ", info2: " << stringFromReturn(rc2);
      ReleaseInterfaceLocked();
    }
    // The mark stays set after a good close: later requests until the next
    // lookup go out on the interface's own request handle without opening it.
  }
  return rc;
}

// Common path of gets and sets. A failed request is not sent again: the lookup only prepares for
// the next one, and the caller gets the first error code.
int MacUVCCameraControlImp::TransferReturn(uint8_t request_type, int request_code, int selector,
                                           int unit_id, int length, void* data) {
  // The interface number is rewritten by a lookup after a failed request on
  // another thread; read it and send under the same lock.
  std::lock_guard<std::recursive_mutex> guard(*lock_);
  iokit::IOUSBDevRequest r;
  r.bmRequestType = request_type;
  r.bRequest = static_cast<uint8_t>(request_code);
  // The selector goes in the high byte: selector 2 gives 0x0200.
  r.wValue = static_cast<uint16_t>(selector << 8);
  // Unit in the high byte, interface in the low one: unit 3 on interface 1 gives 0x0301.
  r.wIndex = static_cast<uint16_t>((unit_id << 8) | interface_number_);
  r.wLength = static_cast<uint16_t>(length);
  r.pData = data;
  const iokit::IOReturn rc = SendRequestLocked(r);
  // Look the interface up again after a transfer fault (the camera may have
  // re-enumerated); a control the system cannot reach says nothing about the
  // interface.
  if (rc != iokit::kIOReturnSuccess && rc != iokit::kIOReturnUnsupported) {
    // This rebuilds unit_ids_ as well, so an id fetched before the fault may no longer match, and
    // UnitId can return 0 if the camera is gone.
    FindControllerInterfaceForServiceObject();
  }
  return rc;
}

int MacUVCCameraControlImp::GetDataReturn(int request_code, int selector, int unit_id, int length,
                                          void* data) {
  // 0xA1 is a class request to an interface, from device to host.
  return TransferReturn(0xA1, request_code, selector, unit_id, length, data);
}

int MacUVCCameraControlImp::SetDataReturn(int selector, int unit_id, int length, void* data) {
  // 0x21 is the same kind of request from host to device.
  return TransferReturn(0x21, kUVCSetCur, selector, unit_id, length, data);
}

bool MacUVCCameraControlImp::GetData(int request_code, int selector, int unit_id, int length,
                                     void* data) {
  return GetDataReturn(request_code, selector, unit_id, length, data) == iokit::kIOReturnSuccess;
}

bool MacUVCCameraControlImp::SetData(int selector, int unit_id, int length, void* data) {
  return SetDataReturn(selector, unit_id, length, data) == iokit::kIOReturnSuccess;
}

// Returns the GET_INFO bits. A failed request gives 0 too, so the caller can't tell it from a
// control that reports no abilities.
uint8_t MacUVCCameraControlImp::GetCapabilities(uint8_t unit_id, uint8_t selector) {
  uint8_t info = 0;
  if (!GetData(kUVCGetInfo, selector, unit_id, 1, &info)) return 0;
  return info;
}

uint8_t MacUVCCameraControlImp::UnitId(const std::string& key) {
  std::lock_guard<std::recursive_mutex> guard(*lock_);
  auto it = unit_ids_.find(key);
  // 0 stands for "not found"; the lookup stores an id only for a unit whose control bitmap size is
  // not 0.
  return it == unit_ids_.end() ? 0 : it->second;
}

// imp_ is null when the camera is absent or has no control interface; the calls that go through it
// then return false, 0 or kIOReturnNoDevice.
MacUVCCameraControl::MacUVCCameraControl(UVCCameraInfo info)
    : imp_(MacUVCCameraControlImp::InitWithUVCCameraInfo(std::move(info))) {}

bool MacUVCCameraControl::GetData(int request_code, int selector, int unit_id, int length,
                                  void* data) {
  return imp_ ? imp_->GetData(request_code, selector, unit_id, length, data) : false;
}

bool MacUVCCameraControl::SetData(int selector, int unit_id, int length, void* data) {
  return imp_ ? imp_->SetData(selector, unit_id, length, data) : false;
}

int MacUVCCameraControl::GetDataReturn(int request_code, int selector, int unit_id, int length,
                                       void* data) {
  return imp_ ? imp_->GetDataReturn(request_code, selector, unit_id, length, data)
              : iokit::kIOReturnNoDevice;
}

int MacUVCCameraControl::SetDataReturn(int selector, int unit_id, int length, void* data) {
  return imp_ ? imp_->SetDataReturn(selector, unit_id, length, data) : iokit::kIOReturnNoDevice;
}

uint8_t MacUVCCameraControl::GetCapabilities(uint8_t unit_id, uint8_t selector) {
  return imp_ ? imp_->GetCapabilities(unit_id, selector) : 0;
}

int MacUVCCameraControl::GetExtensionUnitId() { return imp_ ? imp_->UnitId(kKeyExtensionUnit) : 0; }
int MacUVCCameraControl::GetExtensionUnit2Id() {
  return imp_ ? imp_->UnitId(kKeyExtensionUnit2) : 0;
}
int MacUVCCameraControl::GetExtensionUnit3Id() {
  return imp_ ? imp_->UnitId(kKeyExtensionUnit3) : 0;
}
int MacUVCCameraControl::GetProcessUnitId() { return imp_ ? imp_->UnitId(kKeyProcessingUnit) : 0; }
int MacUVCCameraControl::GetTerminalId() { return imp_ ? imp_->UnitId(kKeyInputTerminal) : 0; }

// Lets a caller keep several requests together without another control for the same camera coming
// between them; the holder's own calls still pass, as the mutex is recursive. The lock does not
// keep the mutex alive, so it must be released before this object goes, and on the thread that
// took it. Without an imp it owns nothing, which owns_lock() shows.
std::unique_lock<std::recursive_mutex> MacUVCCameraControl::LockChannel() {
  if (!imp_) return std::unique_lock<std::recursive_mutex>();
  return std::unique_lock<std::recursive_mutex>(imp_->lock());
}

std::vector<UVCCameraInfo> MacUVCCameraControl::GetUVCCameraList(bool& has_virtual_camera) {
  (void)has_virtual_camera;
  return MacUVCCameraControlImp::GetUVCCameraList();
}

// Appends to formats without clearing it, and leaves it untouched when no capture device matches
// or its formats can't be listed.
void MacUVCCameraControl::GetMediaFormatList(const UVCCameraInfo& info,
                                             std::vector<UVCMediaFormat>& formats) {
  std::string node;
  for (const auto& c : iokit::ListCaptureDevices()) {
    if (ChannelUniqueId(c.location_id, c.vendor_id, c.product_id) == info.unique_id) {
      node = c.node;
      break;
    }
  }
  if (node.empty()) return;
  std::vector<iokit::CaptureFormat> list;
  if (!iokit::ListCaptureFormats(node, list)) return;
  auto add = [&formats](int32_t w, int32_t h, int32_t fps) {
    for (const auto& f : formats) {
      // Entries the caller passed in count as duplicates too.
      if (f.width == w && f.height == h && f.fps == fps) return;
    }
    UVCMediaFormat f;
    f.width = w;
    f.height = h;
    f.fps = fps;
    formats.push_back(f);
  };
  for (const auto& f : list) {
    const int32_t w = static_cast<int32_t>(f.width), h = static_cast<int32_t>(f.height);
    // Only the two ends of a rate range are listed, cut to whole numbers: 15 to 29.97 gives 29 and
    // 15. With equal ends the second add finds the first and does nothing.
    add(w, h, static_cast<int32_t>(std::trunc(f.max_rate)));
    add(w, h, static_cast<int32_t>(std::trunc(f.min_rate)));
  }
}

static_assert(kUVCReturnSuccess == iokit::kIOReturnSuccess &&
                  kUVCReturnError == iokit::kIOReturnError &&
                  kUVCReturnUnsupported == iokit::kIOReturnUnsupported,
              "the command layer passes the USB layer's return codes through");
