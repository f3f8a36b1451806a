#pragma once

// The USB side of the camera layer: the attached USB devices with their
// identity, a device's interfaces and class-specific descriptors, and class
// control requests to the units of a UVC video-control interface, all on top
// of the kernel seam. Results follow the IOKit conventions the camera layer
// was written against (IOReturn codes, IOUSBDevRequest).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace iokit {

class KernelSeam;

using IOReturn = int32_t;

constexpr IOReturn kIOReturnSuccess = 0;
constexpr IOReturn kIOReturnError = static_cast<IOReturn>(0xE00002BC);
constexpr IOReturn kIOReturnNoMemory = static_cast<IOReturn>(0xE00002BD);
constexpr IOReturn kIOReturnNoDevice = static_cast<IOReturn>(0xE00002C0);
constexpr IOReturn kIOReturnNotPrivileged = static_cast<IOReturn>(0xE00002C1);
constexpr IOReturn kIOReturnBadArgument = static_cast<IOReturn>(0xE00002C2);
constexpr IOReturn kIOReturnExclusiveAccess = static_cast<IOReturn>(0xE00002C5);
constexpr IOReturn kIOReturnUnsupported = static_cast<IOReturn>(0xE00002C7);
constexpr IOReturn kIOReturnIOError = static_cast<IOReturn>(0xE00002CA);
constexpr IOReturn kIOReturnNotOpen = static_cast<IOReturn>(0xE00002CD);
constexpr IOReturn kIOReturnBusy = static_cast<IOReturn>(0xE00002D5);
constexpr IOReturn kIOReturnTimeout = static_cast<IOReturn>(0xE00002D6);
constexpr IOReturn kIOReturnNotAttached = static_cast<IOReturn>(0xE00002D9);
constexpr IOReturn kIOReturnNoSpace = static_cast<IOReturn>(0xE00002DB);
constexpr IOReturn kIOReturnNotPermitted = static_cast<IOReturn>(0xE00002E2);
constexpr IOReturn kIOReturnUnderrun = static_cast<IOReturn>(0xE00002E7);
constexpr IOReturn kIOReturnNotResponding = static_cast<IOReturn>(0xE00002ED);
// A stalled control endpoint.
constexpr IOReturn kIOUSBPipeStalled = static_cast<IOReturn>(0xE000404F);

// The USB location of a device as the camera layer numbers it, from its bus
// number and its port path ("1.4.2", "0" or empty for the root hub): the
// bus in bits 24..31, then one nibble per port, highest level first. False
// for a port path that is not a dotted list of at most six port numbers.
bool UsbLocationId(unsigned long busnum, const std::string& devpath, uint32_t* out);

// Maps a (positive) errno of the kernel interface to a return code.
IOReturn IOReturnFromErrno(int err);

struct IOUSBDevRequest {
  uint8_t bmRequestType = 0;
  uint8_t bRequest = 0;
  uint16_t wValue = 0;
  uint16_t wIndex = 0;
  uint16_t wLength = 0;
  void* pData = nullptr;
  uint32_t wLenDone = 0;
};

// One attached USB device. Missing numeric properties keep all bits set.
struct UsbDeviceEntry {
  std::string sysfs_name;  // e.g. "1-2.3"
  bool has_name = false;
  std::string name;  // product string, at most 127 characters
  uint16_t vendor_id = 0xFFFF;
  uint16_t product_id = 0xFFFF;
  // Bus number in bits 24..31, then one nibble per port of the port path.
  uint32_t location_id = 0xFFFFFFFF;
};

// The attached USB devices in a stable order (hubs included).
std::vector<UsbDeviceEntry> ListUsbDevices();

// A video capture device of the system, in the system's order.
struct CaptureDevice {
  std::string node;  // "/dev/video0"
  std::string usb_sysfs_name;
  uint16_t vendor_id = 0xFFFF;
  uint16_t product_id = 0xFFFF;
  uint32_t location_id = 0xFFFFFFFF;
};
std::vector<CaptureDevice> ListCaptureDevices();

// One range of frame rates of a capture size. A size with several discrete
// frame intervals has one entry per interval, in the driver's order.
struct CaptureFormat {
  uint32_t width = 0;
  uint32_t height = 0;
  double min_rate = 0;
  double max_rate = 0;
};
// The capture formats of a video node, in the driver's order; false when the
// node cannot be opened.
bool ListCaptureFormats(const std::string& node, std::vector<CaptureFormat>& formats);

// An interface of a USB device with the descriptors of its configuration and
// the video node it drives. Control requests go to its units.
class UsbInterface {
 public:
  // The first interface of `device` with the given class and subclass, or
  // nullptr.
  static std::shared_ptr<UsbInterface> Find(const UsbDeviceEntry& device, uint8_t interface_class,
                                            uint8_t interface_subclass);
  ~UsbInterface();

  UsbInterface(const UsbInterface&) = delete;
  UsbInterface& operator=(const UsbInterface&) = delete;

  uint8_t GetInterfaceNumber() const { return interface_number_; }
  // The next descriptor of `type` after `current` (nullptr: after the
  // interface descriptor) that still belongs to this interface, or nullptr.
  const uint8_t* FindNextAssociatedDescriptor(const uint8_t* current, uint8_t type) const;
  // One past the last byte of the configuration descriptor set.
  const uint8_t* ConfigurationEnd() const;

  // Opens the interface's video node for this process.
  IOReturn USBInterfaceOpen();
  IOReturn USBInterfaceClose();
  // Sends one class request to a unit of this interface on the default pipe.
  // Works whether or not the interface is open.
  IOReturn ControlRequest(uint8_t pipe, IOUSBDevRequest& request);

 private:
  UsbInterface() = default;
  IOReturn ExtensionRequest(int fd, IOUSBDevRequest& request);
  IOReturn StandardRequest(int fd, uint8_t entity_subtype, IOUSBDevRequest& request);

  std::shared_ptr<KernelSeam> seam_;
  std::string sysfs_name_;
  std::string node_;
  uint8_t interface_number_ = 0;
  std::vector<uint8_t> config_;                        // configuration descriptor set
  size_t interface_offset_ = 0;                        // of the interface descriptor in config_
  std::vector<std::pair<uint8_t, uint8_t>> entities_;  // (unit id, descriptor subtype)
  int fd_ = -1;                                        // opened by USBInterfaceOpen
  int request_fd_ = -1;  // used by requests while the interface is not open
};

}  // namespace iokit
