/*
 * Finds USB devices and cameras by reading sysfs, and carries USB control requests to a camera
 * through its V4L2 node. UsbInterface::Find begins the request path: it picks an interface, copies
 * the configuration descriptor and records the unit ids. ControlRequest checks those ids, then
 * hands the request to the extension-unit ioctl or to a table that turns standard UVC controls
 * into V4L2 ones. Kernel access goes through a KernelSeam, whose negative errno results
 * IOReturnFromErrno converts to result codes. Calling USBInterfaceOpen first is optional, because
 * ControlRequest opens a handle of its own when none is open.
 */
#include "iokit/iokit_usb.h"

#include <fcntl.h>
#include <linux/usb/video.h>
#include <linux/uvcvideo.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "iokit/kernel_seam.h"

namespace iokit {

namespace {

constexpr const char* kUsbDevicesDir = "/sys/bus/usb/devices";
constexpr const char* kVideoClassDir = "/sys/class/video4linux";

// Strips newlines and carriage returns at the end only, but spaces at both ends. The end goes
// first, so a string of nothing but spaces is already empty when the front is scanned.
std::string IoTrim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return s.substr(i);
}

// Leaves *out untouched on failure. An attribute that exists but is blank still succeeds with an
// empty string, which is why IoReadNumber tests for that separately.
bool IoReadText(KernelSeam& seam, const std::string& path, std::string* out) {
  std::string content;
  if (seam.ReadFile(path, content) != 0) return false;
  *out = IoTrim(content);
  return true;
}

// Succeeds only if the whole trimmed text is a number in the given base and at most max. On
// failure *out keeps its value, so callers can preset a default and ignore the result.
bool IoReadNumber(KernelSeam& seam, const std::string& path, int base, unsigned long max,
                  unsigned long* out) {
  std::string text;
  if (!IoReadText(seam, path, &text) || text.empty()) return false;
  char* end = nullptr;
  // strtoul reports overflow only through errno, and a success does not reset it, so a stale value
  // here would reject good input.
  errno = 0;
  const unsigned long v = std::strtoul(text.c_str(), &end, base);
  // Text left after the digits fails the read: "12ab" is refused in base 10 but gives 0x12AB in
  // base 16.
  if (errno != 0 || *end != '\0' || v > max) return false;
  *out = v;
  return true;
}

// Returns the number of a "videoN" name, or -1 for other names, so callers use a negative result
// as the filter: "video10" gives 10, "video" and "video1a" give -1.
int IoVideoNumber(const std::string& name) {
  if (name.compare(0, 5, "video") != 0 || name.size() == 5) return -1;
  for (size_t i = 5; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return -1;
  }
  return std::atoi(name.c_str() + 5);
}

// Reads what it can: an attribute that is missing or malformed leaves its field at the default,
// and the entry is returned all the same.
UsbDeviceEntry IoReadDevice(KernelSeam& seam, const std::string& name) {
  UsbDeviceEntry e;
  e.sysfs_name = name;
  const std::string dir = std::string(kUsbDevicesDir) + "/" + name;
  unsigned long v = 0;
  if (IoReadNumber(seam, dir + "/idVendor", 16, 0xFFFF, &v)) e.vendor_id = static_cast<uint16_t>(v);
  if (IoReadNumber(seam, dir + "/idProduct", 16, 0xFFFF, &v))
    e.product_id = static_cast<uint16_t>(v);
  unsigned long bus = 0;
  std::string devpath;
  uint32_t location = 0;
  // A location needs the bus number, the port path and a path that UsbLocationId can encode; if
  // one of these fails, location_id keeps its default.
  if (IoReadNumber(seam, dir + "/busnum", 10, 0xFF, &bus) &&
      IoReadText(seam, dir + "/devpath", &devpath) && UsbLocationId(bus, devpath, &location)) {
    e.location_id = location;
  }
  std::string product;
  if (IoReadText(seam, dir + "/product", &product)) {
    // has_name tells a device without a product string from one whose string is empty. The name is
    // cut to 127 bytes, not characters.
    e.has_name = true;
    e.name = product.substr(0, 127);
  }
  return e;
}

// The video nodes of one interface folder; the capture node (index 0) first.
std::vector<std::string> IoInterfaceNodes(KernelSeam& seam, const std::string& intf_dir) {
  std::vector<std::string> names;
  // An interface with no video4linux folder has no video nodes, so this is an ordinary empty
  // result.
  if (seam.ListDir(intf_dir + "/video4linux", names) != 0) return {};
  std::vector<std::pair<int, std::string>> ranked;
  for (const auto& n : names) {
    if (IoVideoNumber(n) < 0) continue;
    unsigned long index = 0;
    // A node whose index cannot be read gets the highest rank value, so it can come first only if
    // no node has a lower index.
    if (!IoReadNumber(seam, intf_dir + "/video4linux/" + n + "/index", 10, 255, &index))
      index = 255;
    // The index dominates the sort key and the node number breaks ties: video7 with index 0 gets
    // 7, and video2 with index 1 gets 65538, so video7 comes first. Find relies on this when it
    // takes the front node.
    ranked.push_back({static_cast<int>(index) * 65536 + IoVideoNumber(n), n});
  }
  std::sort(ranked.begin(), ranked.end());
  std::vector<std::string> out;
  for (const auto& r : ranked) out.push_back(r.second);
  return out;
}

// How a standard UVC control appears among the V4L2 controls. Controls
// missing from the table cannot be reached (the driver's query ioctl serves
// extension units only), so requests to them answer "unsupported"; so do
// requests to a control that needs a driver mapping the driver lacks.
struct IoField {
  uint32_t cid;
  // Offset and width are in bytes within the UVC payload, not within the V4L2 value, which is a
  // single 32-bit integer per field.
  uint8_t offset;
  uint8_t width;
  // The kind selects the conversion in IoEncodeField and IoDecodeField. Kinds without a case of
  // their own there are copied as plain little-endian integers.
  enum Kind { kSigned, kUnsigned, kBoolean, kMenu, kExposureMenu, kRelative } kind;
};
struct IoStandardControl {
  uint8_t subtype;  // UVC_VC_INPUT_TERMINAL or UVC_VC_PROCESSING_UNIT
  uint8_t selector;
  // Payload size in bytes. StandardRequest reports it for UVC_GET_LEN and demands it as wLength
  // for value requests, so the fields must fit inside it.
  uint16_t length;
  // One UVC control may cover two V4L2 controls: absolute pan/tilt is 8 bytes, with pan in bytes 0
  // to 3 and tilt in bytes 4 to 7. Only the first field_count entries are valid.
  IoField fields[2];
  int field_count;
  // When set, StandardRequest first asks the driver whether the control exists, so that its
  // absence is reported as unsupported.
  bool needs_mapping = false;
};

// Rows are looked up by subtype and selector together, because selector numbers are only
// meaningful within one kind of unit. A row's order in the table has no effect as long as that
// pair is unique.
const IoStandardControl kIoStandardControls[] = {
    {UVC_VC_PROCESSING_UNIT,
     UVC_PU_BRIGHTNESS_CONTROL,
     2,
     {{V4L2_CID_BRIGHTNESS, 0, 2, IoField::kSigned}, {}},
     1},
    {UVC_VC_PROCESSING_UNIT,
     UVC_PU_CONTRAST_CONTROL,
     2,
     {{V4L2_CID_CONTRAST, 0, 2, IoField::kUnsigned}, {}},
     1},
    {UVC_VC_PROCESSING_UNIT,
     UVC_PU_POWER_LINE_FREQUENCY_CONTROL,
     1,
     {{V4L2_CID_POWER_LINE_FREQUENCY, 0, 1, IoField::kMenu}, {}},
     1},
    {UVC_VC_PROCESSING_UNIT,
     UVC_PU_SATURATION_CONTROL,
     2,
     {{V4L2_CID_SATURATION, 0, 2, IoField::kUnsigned}, {}},
     1},
    {UVC_VC_PROCESSING_UNIT,
     UVC_PU_SHARPNESS_CONTROL,
     2,
     {{V4L2_CID_SHARPNESS, 0, 2, IoField::kUnsigned}, {}},
     1},
    {UVC_VC_PROCESSING_UNIT,
     UVC_PU_WHITE_BALANCE_TEMPERATURE_CONTROL,
     2,
     {{V4L2_CID_WHITE_BALANCE_TEMPERATURE, 0, 2, IoField::kUnsigned}, {}},
     1},
    {UVC_VC_PROCESSING_UNIT,
     UVC_PU_WHITE_BALANCE_TEMPERATURE_AUTO_CONTROL,
     1,
     {{V4L2_CID_AUTO_WHITE_BALANCE, 0, 1, IoField::kBoolean}, {}},
     1},
    {UVC_VC_INPUT_TERMINAL,
     UVC_CT_AE_MODE_CONTROL,
     1,
     {{V4L2_CID_EXPOSURE_AUTO, 0, 1, IoField::kExposureMenu}, {}},
     1},
    {UVC_VC_INPUT_TERMINAL,
     UVC_CT_FOCUS_ABSOLUTE_CONTROL,
     2,
     {{V4L2_CID_FOCUS_ABSOLUTE, 0, 2, IoField::kUnsigned}, {}},
     1},
    {UVC_VC_INPUT_TERMINAL,
     UVC_CT_FOCUS_AUTO_CONTROL,
     1,
     {{V4L2_CID_FOCUS_AUTO, 0, 1, IoField::kBoolean}, {}},
     1},
    {UVC_VC_INPUT_TERMINAL,
     UVC_CT_ZOOM_ABSOLUTE_CONTROL,
     2,
     {{V4L2_CID_ZOOM_ABSOLUTE, 0, 2, IoField::kUnsigned}, {}},
     1},
    {UVC_VC_INPUT_TERMINAL,
     UVC_CT_PANTILT_ABSOLUTE_CONTROL,
     8,
     {{V4L2_CID_PAN_ABSOLUTE, 0, 4, IoField::kSigned},
      {V4L2_CID_TILT_ABSOLUTE, 4, 4, IoField::kSigned}},
     2},
    {UVC_VC_INPUT_TERMINAL,
     UVC_CT_PANTILT_RELATIVE_CONTROL,
     4,
     {{V4L2_CID_PAN_SPEED, 0, 2, IoField::kRelative},
      {V4L2_CID_TILT_SPEED, 2, 2, IoField::kRelative}},
     2},
    {UVC_VC_INPUT_TERMINAL,
     UVC_CT_ROLL_ABSOLUTE_CONTROL,
     2,
     {{kRollAbsoluteControlId, 0, 2, IoField::kSigned}, {}},
     1,
     true},
};

// Exposure-mode menu entries (V4L2) and the UVC mode bits they stand for.
const uint8_t kIoExposureModeBits[4] = {2, 1, 4, 8};

// The cast to unsigned keeps the two's complement bits, so negative values need no special case:
// -2 with width 2 is stored as FE FF.
void IoPutLe(uint8_t* p, int width, int64_t v) {
  for (int i = 0; i < width; ++i) p[i] = static_cast<uint8_t>((uint64_t(v) >> (8 * i)) & 0xFF);
}
int64_t IoGetLe(const uint8_t* p, int width, bool is_signed) {
  uint64_t v = 0;
  for (int i = 0; i < width; ++i) v |= uint64_t(p[i]) << (8 * i);
  // Sign extension fills the bits above the field: FE FF reads as 0xFFFE, bit 15 is set, and the
  // result is -2 instead of 65534. The width test avoids a shift by 64, which is undefined.
  if (is_signed && width < 8 && ((v >> (8 * width - 1)) & 1)) v |= ~uint64_t(0) << (8 * width);
  return static_cast<int64_t>(v);
}

// Writes one field of a reply from a V4L2 value.
void IoEncodeField(const IoField& f, int64_t value, uint8_t* data) {
  uint8_t* p = data + f.offset;
  switch (f.kind) {
    case IoField::kExposureMenu:
      // The menu value is an index and the reply is a mode bit: index 0 (auto) becomes 2 and index
      // 1 (manual) becomes 1. A value outside the table yields 0, no mode.
      p[0] = (value >= 0 && value < 4) ? kIoExposureModeBits[value] : 0;
      break;
    case IoField::kRelative:
      // A relative field is a direction byte followed by a speed byte. A V4L2 speed of -3 becomes
      // FF 03, 3 becomes 01 03, and 0 becomes 00 00.
      p[0] = value == 0 ? 0 : value > 0 ? 1 : 0xFF;
      // The speed has one byte, so larger magnitudes saturate at 255 instead of wrapping.
      p[1] = static_cast<uint8_t>(std::min<int64_t>(value < 0 ? -value : value, 0xFF));
      break;
    default:
      IoPutLe(p, f.width, value);
      break;
  }
}

// Reads one field of a SET payload as a V4L2 value; false when the payload
// names nothing V4L2 can express.
bool IoDecodeField(const IoField& f, const uint8_t* data, int32_t* value) {
  const uint8_t* p = data + f.offset;
  switch (f.kind) {
    case IoField::kExposureMenu:
      // The reverse of the lookup in IoEncodeField. The byte must equal exactly one mode bit, so 4
      // gives index 2, while 0 or a combination such as 3 is refused.
      for (int i = 0; i < 4; ++i) {
        if (kIoExposureModeBits[i] == p[0]) {
          *value = i;
          return true;
        }
      }
      return false;
    case IoField::kRelative:
      *value = p[0] == 0 ? 0 : p[0] == 1 ? p[1] : p[0] == 0xFF ? -int32_t(p[1]) : 0;
      // Only stop, forward and backward are valid directions. With direction 0 the speed byte is
      // ignored and the value is 0.
      return p[0] == 0 || p[0] == 1 || p[0] == 0xFF;
    case IoField::kSigned:
      *value = static_cast<int32_t>(IoGetLe(p, f.width, true));
      return true;
    // Booleans and plain menus are passed on as unsigned numbers; their range is not checked here.
    default:
      *value = static_cast<int32_t>(IoGetLe(p, f.width, false));
      return true;
  }
}

}  // namespace

// Expects a positive errno, so callers negate what the seam returned. Codes not listed become the
// general error. ControlRequest decides from the result whether to keep its handle, so moving an
// errno to another group can change that too.
IOReturn IOReturnFromErrno(int err) {
  switch (err) {
    case 0:
      return kIOReturnSuccess;
    case ENODEV:
    case ENXIO:
    case ESHUTDOWN:
      return kIOReturnNoDevice;
    case ECONNREFUSED:
    case ECONNRESET:
      return kIOReturnNotResponding;
    case EPIPE:
      return kIOUSBPipeStalled;
    case ETIMEDOUT:
      return kIOReturnTimeout;
    case EBUSY:
      return kIOReturnBusy;
    case EACCES:
    case EPERM:
      return kIOReturnNotPrivileged;
    case ENOBUFS:
    case EINVAL:
    case ERANGE:
    case EFAULT:
      return kIOReturnBadArgument;
    case EBADRQC:
    case ENOTTY:
    case EOPNOTSUPP:
    case ENOENT:
      return kIOReturnUnsupported;
    case EIO:
    case EPROTO:
      return kIOReturnIOError;
    case ENOMEM:
      return kIOReturnNoMemory;
    default:
      return kIOReturnError;
  }
}

std::vector<UsbDeviceEntry> ListUsbDevices() {
  auto seam = CurrentKernelSeam();
  std::vector<std::string> names;
  if (seam->ListDir(kUsbDevicesDir, names) != 0) return {};
  // The order is by text, not by number, so "1-10" comes before "1-2".
  std::sort(names.begin(), names.end());
  std::vector<UsbDeviceEntry> out;
  for (const auto& n : names) {
    // sysfs names an interface after its device plus a colon, as in "1-2:1.0" for device "1-2".
    if (n.find(':') != std::string::npos) continue;  // interfaces
    out.push_back(IoReadDevice(*seam, n));
  }
  return out;
}

// Joins two sysfs trees: the USB tree tells which device owns a node, and the video class tree
// tells which nodes exist. A failure to list the USB tree only loses the ownership details.
std::vector<CaptureDevice> ListCaptureDevices() {
  auto seam = CurrentKernelSeam();
  // Which USB device drives each video node.
  std::map<std::string, UsbDeviceEntry> owner;
  std::vector<std::string> names;
  if (seam->ListDir(kUsbDevicesDir, names) == 0) {
    std::map<std::string, UsbDeviceEntry> devices;
    for (const auto& n : names) {
      const size_t colon = n.find(':');
      if (colon == std::string::npos) continue;
      const std::string dev = n.substr(0, colon);
      for (const auto& node : IoInterfaceNodes(*seam, std::string(kUsbDevicesDir) + "/" + n)) {
        // Several interfaces and nodes can belong to one device, so its attributes are read once
        // and then reused.
        if (!devices.count(dev)) devices[dev] = IoReadDevice(*seam, dev);
        owner[node] = devices[dev];
      }
    }
  }
  std::vector<std::string> nodes;
  if (seam->ListDir(kVideoClassDir, nodes) != 0) return {};
  std::vector<std::pair<int, std::string>> ordered;
  for (const auto& n : nodes) {
    if (IoVideoNumber(n) < 0) continue;
    unsigned long index = 0;
    // Only a node with a readable, nonzero index is dropped; if the index cannot be read, the node
    // stays in the list.
    if (IoReadNumber(*seam, std::string(kVideoClassDir) + "/" + n + "/index", 10, 255, &index) &&
        index != 0) {
      continue;  // metadata and secondary nodes
    }
    // Sorting on the number puts video2 before video10, which a sort by name would not.
    ordered.push_back({IoVideoNumber(n), n});
  }
  std::sort(ordered.begin(), ordered.end());
  std::vector<CaptureDevice> out;
  for (const auto& o : ordered) {
    CaptureDevice c;
    c.node = "/dev/" + o.second;
    auto it = owner.find(o.second);
    // A node without a USB owner is still listed, with its USB fields left at their defaults.
    if (it != owner.end()) {
      c.usb_sysfs_name = it->second.sysfs_name;
      c.vendor_id = it->second.vendor_id;
      c.product_id = it->second.product_id;
      c.location_id = it->second.location_id;
    }
    out.push_back(c);
  }
  return out;
}

// Appends to formats without clearing it. False means only that the node could not be opened; a
// node that offers no usable format gives true and adds nothing.
bool ListCaptureFormats(const std::string& node, std::vector<CaptureFormat>& formats) {
  auto seam = CurrentKernelSeam();
  const int fd = seam->Open(node, O_RDWR | O_NONBLOCK);
  if (fd < 0) return false;
  // Enumeration normally ends when the driver rejects an index. The fixed limits on the three
  // loops also end it for a driver that never does.
  for (uint32_t fi = 0; fi < 64; ++fi) {
    v4l2_fmtdesc fmt{};
    fmt.index = fi;
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (seam->Ioctl(fd, VIDIOC_ENUM_FMT, &fmt) != 0) break;
    for (uint32_t si = 0; si < 256; ++si) {
      v4l2_frmsizeenum size{};
      size.index = si;
      size.pixel_format = fmt.pixelformat;
      if (seam->Ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) != 0) break;
      // Only discrete sizes have a definite width and height to report, so a pixel format with a
      // size range adds no entries from it.
      if (size.type != V4L2_FRMSIZE_TYPE_DISCRETE) break;
      CaptureFormat cf;
      cf.width = size.discrete.width;
      cf.height = size.discrete.height;
      // Each discrete interval is a range of its own (minimum = maximum); a
      // stepwise or continuous set is one range.
      for (uint32_t ii = 0; ii < 256; ++ii) {
        v4l2_frmivalenum ival{};
        ival.index = ii;
        ival.pixel_format = fmt.pixelformat;
        ival.width = cf.width;
        ival.height = cf.height;
        if (seam->Ioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &ival) != 0) break;
        if (ival.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
          // The numerator becomes the divisor below, so an interval of zero is skipped and the
          // next one is tried.
          if (!ival.discrete.numerator) continue;
          // V4L2 gives the time per frame, and the rate is its inverse: 1/30 of a second becomes
          // 30.
          cf.min_rate = cf.max_rate = double(ival.discrete.denominator) / ival.discrete.numerator;
          formats.push_back(cf);
          continue;
        }
        if (ival.stepwise.min.numerator && ival.stepwise.max.numerator) {
          // Inverting swaps the ends: the shortest interval gives the highest rate. Intervals from
          // 1/60 to 1/5 become a range of 5 to 60.
          cf.max_rate = double(ival.stepwise.min.denominator) / ival.stepwise.min.numerator;
          cf.min_rate = double(ival.stepwise.max.denominator) / ival.stepwise.max.numerator;
          formats.push_back(cf);
        }
        break;
      }
    }
  }
  seam->Close(fd);
  return true;
}

// Returns the first interface of the device, in name order, with the given class and subclass.
// Once one matches, a later failure returns null instead of trying the next interface.
std::shared_ptr<UsbInterface> UsbInterface::Find(const UsbDeviceEntry& device,
                                                 uint8_t interface_class,
                                                 uint8_t interface_subclass) {
  auto seam = CurrentKernelSeam();
  std::vector<std::string> names;
  if (seam->ListDir(kUsbDevicesDir, names) != 0) return nullptr;
  std::sort(names.begin(), names.end());
  // The colon keeps "1-2" from also matching interfaces of a device behind it, such as
  // "1-2.1:1.0".
  const std::string prefix = device.sysfs_name + ":";
  for (const auto& n : names) {
    if (n.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string dir = std::string(kUsbDevicesDir) + "/" + n;
    unsigned long cls = 0, sub = 0, number = 0;
    if (!IoReadNumber(*seam, dir + "/bInterfaceClass", 16, 0xFF, &cls) ||
        !IoReadNumber(*seam, dir + "/bInterfaceSubClass", 16, 0xFF, &sub) ||
        cls != interface_class || sub != interface_subclass) {
      continue;
    }
    if (!IoReadNumber(*seam, dir + "/bInterfaceNumber", 16, 0xFF, &number)) return nullptr;
    const auto nodes = IoInterfaceNodes(*seam, dir);
    if (nodes.empty()) return nullptr;  // no driver bound: nothing can reach the units
    std::string blob;
    if (seam->ReadFile(std::string(kUsbDevicesDir) + "/" + device.sysfs_name + "/descriptors",
                       blob) != 0) {
      return nullptr;
    }
    const auto* b = reinterpret_cast<const uint8_t*>(blob.data());
    // The blob must start with an 18-byte device descriptor followed by a configuration descriptor
    // of at least 9 bytes. The size test comes first because the others, and the length read
    // below, index up to byte 21.
    if (blob.size() < 18 + 9 || b[0] != 18 || b[1] != 0x01 || b[18] < 9 || b[19] != 0x02)
      return nullptr;
    // Bytes 20 and 21 hold the configuration's total length, low byte first: 34 01 means 0x134, or
    // 308 bytes. It is capped at the data present, so the copy below cannot run past the blob.
    const size_t total = std::min<size_t>(b[20] | (b[21] << 8), blob.size() - 18);
    std::shared_ptr<UsbInterface> intf(new UsbInterface());
    // The object keeps the seam it was found through, so its handles are opened and closed on the
    // same one.
    intf->seam_ = seam;
    intf->sysfs_name_ = n;
    intf->node_ = "/dev/" + nodes.front();
    intf->interface_number_ = static_cast<uint8_t>(number);
    intf->config_.assign(b + 18, b + 18 + total);
    // Locate the interface descriptor (alternate setting 0).
    const auto& c = intf->config_;
    size_t off = 0;
    bool found = false;
    // Each descriptor starts with its own length. A length below 2 would stall the walk and one
    // past the end would overrun the copy, so either stops it.
    while (off + 2 <= c.size() && c[off] >= 2 && off + c[off] <= c.size()) {
      if (c[off + 1] == 0x04 && c[off] >= 9 && c[off + 2] == number && c[off + 3] == 0) {
        // This must be set before the loop below, because FindNextAssociatedDescriptor starts from
        // it when given null.
        intf->interface_offset_ = off;
        found = true;
        break;
      }
      off += c[off];
    }
    if (!found) return nullptr;
    // The units this interface carries.
    for (const uint8_t* d = intf->FindNextAssociatedDescriptor(nullptr, 0x24); d;
         d = intf->FindNextAssociatedDescriptor(d, 0x24)) {
      // The id is in byte 3, so shorter descriptors cannot name a unit.
      if (d[0] < 4) continue;
      const uint8_t subtype = d[2];
      if (subtype == UVC_VC_PROCESSING_UNIT || subtype == UVC_VC_EXTENSION_UNIT) {
        // Stored as id and subtype; ControlRequest uses the id to accept a request and the subtype
        // to route it.
        intf->entities_.push_back({d[3], subtype});
      } else if (subtype == UVC_VC_INPUT_TERMINAL && d[0] >= 6 && (d[4] | (d[5] << 8)) == 0x0201) {
        // Only terminals of type 0x0201, the camera type, are kept, since the input terminal rows
        // of the table are camera controls.
        intf->entities_.push_back({d[3], subtype});
      }
    }
    return intf;
  }
  return nullptr;
}

UsbInterface::~UsbInterface() {
  if (fd_ >= 0) seam_->Close(fd_);
  if (request_fd_ >= 0) seam_->Close(request_fd_);
}

const uint8_t* UsbInterface::ConfigurationEnd() const { return config_.data() + config_.size(); }

// Steps from current, or from the interface descriptor when it is null, to the next descriptor of
// the given type. A non-null current must point to the start of a descriptor in config_, and the
// result points there too, so it is valid only as long as this object.
const uint8_t* UsbInterface::FindNextAssociatedDescriptor(const uint8_t* current,
                                                          uint8_t type) const {
  const uint8_t* base = config_.data();
  const uint8_t* end = ConfigurationEnd();
  const uint8_t* p = current ? current : base + interface_offset_;
  if (p < base || p >= end || p[0] == 0) return nullptr;
  p += p[0];
  while (p + 2 <= end && p[0] >= 2 && p + p[0] <= end) {
    // Type 0x04 is an interface and 0x0B an interface association. Going on would return
    // descriptors that belong to another interface.
    if (p[1] == 0x04 || p[1] == 0x0B) return nullptr;  // the next interface begins
    if (p[1] == type) return p;
    p += p[0];
  }
  return nullptr;
}

IOReturn UsbInterface::USBInterfaceOpen() {
  // Opening twice succeeds and keeps the existing handle, but opens are not counted: one close
  // ends them all.
  if (fd_ >= 0) return kIOReturnSuccess;
  const int fd = seam_->Open(node_, O_RDWR | O_NONBLOCK);
  if (fd < 0) {
    // Busy and missing nodes are handled here because IOReturnFromErrno would report them as busy
    // and unsupported, which do not fit a failed open.
    if (fd == -EBUSY) return kIOReturnExclusiveAccess;
    if (fd == -ENOENT) return kIOReturnNoDevice;
    return IOReturnFromErrno(-fd);
  }
  fd_ = fd;
  return kIOReturnSuccess;
}

IOReturn UsbInterface::USBInterfaceClose() {
  if (fd_ < 0) return kIOReturnNotOpen;
  const int rc = seam_->Close(fd_);
  // The handle is forgotten even if the close failed, so neither a later close nor the destructor
  // uses that number again. The separate request handle is not affected.
  fd_ = -1;
  return rc == 0 ? kIOReturnSuccess : IOReturnFromErrno(-rc);
}

// Validates the request, finds the addressed unit and routes by its kind. The high byte of wIndex
// is the unit and the low byte the interface: 0x0300 means unit 3 on interface 0.
IOReturn UsbInterface::ControlRequest(uint8_t pipe, IOUSBDevRequest& request) {
  request.wLenDone = 0;
  if (pipe != 0) return kIOReturnBadArgument;
  // 0xA1 is a class request to an interface that reads, and 0x21 is one that writes; other request
  // types have no route through the video driver.
  if ((request.bmRequestType != 0xA1 && request.bmRequestType != 0x21) ||
      (request.wIndex & 0xFF) != interface_number_ || (request.wLength && !request.pData)) {
    return kIOReturnBadArgument;
  }
  // The direction must agree with the request code: UVC_SET_CUR has to be a write and everything
  // else a read.
  if ((request.bmRequestType == 0x21) != (request.bRequest == UVC_SET_CUR))
    return kIOReturnBadArgument;
  const uint8_t unit = static_cast<uint8_t>(request.wIndex >> 8);
  uint8_t subtype = 0;
  for (const auto& e : entities_) {
    if (e.first == unit) subtype = e.second;
  }
  if (!subtype) return kIOUSBPipeStalled;  // the device stalls requests to units it lacks
  // Without an open interface, requests use a node handle of their own that
  // stays open as long as this object (opening the node per request would
  // wake the device from autosuspend every time).
  int fd = fd_;
  if (fd < 0) {
    if (request_fd_ < 0) {
      const int opened = seam_->Open(node_, O_RDWR | O_NONBLOCK);
      if (opened < 0) return opened == -ENOENT ? kIOReturnNoDevice : IOReturnFromErrno(-opened);
      request_fd_ = opened;
    }
    fd = request_fd_;
  }
  const IOReturn rc = subtype == UVC_VC_EXTENSION_UNIT ? ExtensionRequest(fd, request)
                                                       : StandardRequest(fd, subtype, request);
  // Only the handle owned by requests is dropped here, never the one from USBInterfaceOpen. A
  // stall, a bad argument or an unsupported control concerns the request and not the handle, so
  // those results keep it open.
  if (fd == request_fd_ && rc != kIOReturnSuccess && rc != kIOUSBPipeStalled &&
      rc != kIOReturnBadArgument && rc != kIOReturnUnsupported) {
    // The handle may be stale (device gone, simulator reconnected): reopen next time.
    seam_->Close(request_fd_);
    request_fd_ = -1;
  }
  if (rc == kIOReturnSuccess) request.wLenDone = request.wLength;
  return rc;
}

// The driver works directly on the caller's buffer, so pData must hold wLength bytes. Unit,
// selector, request code and size pass through unchanged, and the driver judges them.
IOReturn UsbInterface::ExtensionRequest(int fd, IOUSBDevRequest& request) {
  uvc_xu_control_query q{};
  q.unit = static_cast<uint8_t>(request.wIndex >> 8);
  q.selector = static_cast<uint8_t>(request.wValue >> 8);
  q.query = request.bRequest;
  q.size = request.wLength;
  q.data = static_cast<uint8_t*>(request.pData);
  const int rc = seam_->Ioctl(fd, UVCIOC_CTRL_QUERY, &q);
  return rc < 0 ? IOReturnFromErrno(-rc) : kIOReturnSuccess;
}

// GET_LEN and GET_INFO are answered before the length check because their replies have fixed sizes
// of 2 and 1 bytes, whatever the control's own length is.
IOReturn UsbInterface::StandardRequest(int fd, uint8_t entity_subtype, IOUSBDevRequest& request) {
  const uint8_t selector = static_cast<uint8_t>(request.wValue >> 8);
  const IoStandardControl* control = nullptr;
  for (const auto& c : kIoStandardControls) {
    if (c.subtype == entity_subtype && c.selector == selector) control = &c;
  }
  // Controls the video driver does not expose cannot be reached.
  if (!control) return kIOReturnUnsupported;
  if (control->needs_mapping) {
    v4l2_queryctrl qc{};
    qc.id = control->fields[0].cid;
    const int rc = seam_->Ioctl(fd, VIDIOC_QUERYCTRL, &qc);
    // Here -EINVAL means the driver does not know the control. The general mapping would blame the
    // caller with a bad argument instead.
    if (rc == -EINVAL) return kIOReturnUnsupported;
    if (rc < 0) return IOReturnFromErrno(-rc);
  }
  uint8_t* data = static_cast<uint8_t*>(request.pData);
  if (request.bRequest == UVC_GET_LEN) {
    if (request.wLength != 2) return kIOReturnBadArgument;
    IoPutLe(data, 2, control->length);
    return kIOReturnSuccess;
  }
  if (request.bRequest == UVC_GET_INFO) {
    if (request.wLength != 1) return kIOReturnBadArgument;
    // The first field speaks for the whole control, so a two-field control takes its access flags
    // from pan alone.
    v4l2_queryctrl qc{};
    qc.id = control->fields[0].cid;
    const int rc = seam_->Ioctl(fd, VIDIOC_QUERYCTRL, &qc);
    if (rc < 0) return IOReturnFromErrno(-rc);
    data[0] = static_cast<uint8_t>(
        UVC_CONTROL_CAP_GET | ((qc.flags & V4L2_CTRL_FLAG_READ_ONLY) ? 0 : UVC_CONTROL_CAP_SET));
    return kIOReturnSuccess;
  }
  if (request.wLength != control->length) return kIOReturnBadArgument;
  // Each field is a separate ioctl, so a pan/tilt write is not applied as one step: if tilt fails,
  // pan has already been set.
  for (int i = 0; i < control->field_count; ++i) {
    const IoField& f = control->fields[i];
    switch (request.bRequest) {
      case UVC_GET_CUR: {
        v4l2_control c{f.cid, 0};
        const int rc = seam_->Ioctl(fd, VIDIOC_G_CTRL, &c);
        if (rc < 0) return IOReturnFromErrno(-rc);
        IoEncodeField(f, c.value, data);
        break;
      }
      case UVC_SET_CUR: {
        v4l2_control c{f.cid, 0};
        if (!IoDecodeField(f, data, &c.value)) return kIOReturnBadArgument;
        const int rc = seam_->Ioctl(fd, VIDIOC_S_CTRL, &c);
        if (rc < 0) return IOReturnFromErrno(-rc);
        break;
      }
      case UVC_GET_MIN:
      case UVC_GET_MAX:
      case UVC_GET_RES:
      case UVC_GET_DEF: {
        v4l2_queryctrl qc{};
        qc.id = f.cid;
        const int rc = seam_->Ioctl(fd, VIDIOC_QUERYCTRL, &qc);
        if (rc < 0) return IOReturnFromErrno(-rc);
        if (f.kind == IoField::kExposureMenu && request.bRequest == UVC_GET_RES) {
          // The modes offered, as the mode bitmap.
          uint8_t bits = 0;
          // Limiting the range to 0 through 3 keeps the index inside the table. A menu from 1 to 3
          // gives 1 | 4 | 8 = 13.
          for (int m = std::max(0, qc.minimum); m <= std::min(3, qc.maximum); ++m)
            bits |= kIoExposureModeBits[m];
          data[f.offset] = bits;
          break;
        }
        int64_t v = request.bRequest == UVC_GET_MIN   ? qc.minimum
                    : request.bRequest == UVC_GET_MAX ? qc.maximum
                    : request.bRequest == UVC_GET_RES ? qc.step
                                                      : qc.default_value;
        // IoEncodeField would write a direction taken from the sign, so ranges of relative
        // controls bypass it.
        if (f.kind == IoField::kRelative) {
          // Ranges of a relative control are speeds; the direction byte is 0.
          data[f.offset] = 0;
          data[f.offset + 1] = static_cast<uint8_t>(std::min<int64_t>(v < 0 ? -v : v, 0xFF));
          break;
        }
        IoEncodeField(f, v, data);
        break;
      }
      default:
        return kIOReturnBadArgument;
    }
  }
  return kIOReturnSuccess;
}

// Packs the bus number into the top byte and one port per 4 bits below it, from the root outward:
// bus 1 with path "2.3" gives 0x01230000. An empty path or "0" gives the bus part alone. *out is
// written only on success.
bool UsbLocationId(unsigned long busnum, const std::string& devpath, uint32_t* out) {
  uint32_t location = static_cast<uint32_t>(busnum & 0xFF) << 24;
  if (devpath.empty() || devpath == "0") {
    *out = location;
    return true;
  }
  int shift = 20;
  size_t start = 0;
  for (;;) {
    const size_t dot = devpath.find('.', start);
    const std::string port_text =
        devpath.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    char* end = nullptr;
    const unsigned long port = std::strtoul(port_text.c_str(), &end, 10);
    // Six ports fit, at shifts 20 down to 0; a seventh finds the shift negative and fails before
    // it is used. Empty parts, as in "1..2", and port 0 fail as well.
    if (port_text.empty() || *end != '\0' || port == 0 || shift < 0) return false;
    // A port above 15 is stored as 15 so that it cannot spill into the bits of the level above;
    // such ports therefore share one value.
    location |= static_cast<uint32_t>(std::min<unsigned long>(port, 0xF)) << shift;
    shift -= 4;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  *out = location;
  return true;
}

}  // namespace iokit
