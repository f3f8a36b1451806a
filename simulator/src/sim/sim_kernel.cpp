/*
 * Plays the operating system's side of USB cameras: sysfs files, video nodes, control ioctls and
 * frame streaming. Paths are answered from EntriesLocked, a fresh list of the SimBus cameras in
 * the kUvc state. Open turns a node path into a numbered handle, which Ioctl and Poll look up
 * again on each call. Control ioctls become ControlRequest calls on the camera. A frame takes the
 * path QBUF, Poll, which runs the frame clock and renders, and DQBUF. mutex_ guards handles,
 * caches and streaming state, and is released during control requests and rendering.
 */
#include "sim/sim_kernel.h"

#include <fcntl.h>
#include <linux/usb/video.h>
#include <linux/uvcvideo.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <tuple>

#include "sim/sim_camera.h"
#include "sim/sim_video.h"

namespace sim {

namespace {

constexpr const char* kSimUsbDevices = "/sys/bus/usb/devices";
constexpr const char* kSimClassVideo = "/sys/class/video4linux";

// 0x1a becomes 001a; the padding keeps the four digits that sysfs shows for ids.
std::string SimHex4(uint16_t v) {
  char buf[8];
  std::snprintf(buf, sizeof(buf), "%04x", v);
  return buf;
}

// Bus 1 with ports 2 and 3 gives 1-2.3, the name sysfs uses: the port chain from the root hub,
// joined by dots.
std::string SimDevName(const CameraIdentity& id) {
  std::string name = std::to_string(id.busnum) + "-";
  for (size_t i = 0; i < id.port_path.size(); ++i) {
    if (i) name += ".";
    name += std::to_string(id.port_path[i]);
  }
  return name;
}

// The port chain alone, so bus 1 with ports 2 and 3 gives 2.3.
std::string SimDevPath(const CameraIdentity& id) {
  std::string out;
  for (size_t i = 0; i < id.port_path.size(); ++i) {
    if (i) out += ".";
    out += std::to_string(id.port_path[i]);
  }
  return out;
}

// Matches whole path components: /sys/class/video4linux2 does not match the prefix
// /sys/class/video4linux, because the next character must be a slash. An exact match gives an
// empty rest; a mismatch leaves rest as it was.
bool SimSplitPrefix(const std::string& path, const std::string& prefix, std::string* rest) {
  if (path == prefix) {
    rest->clear();
    return true;
  }
  if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
      path[prefix.size()] == '/') {
    *rest = path.substr(prefix.size() + 1);
    return true;
  }
  return false;
}

// The V4L2 id that the camera layer's roll mapping gives the camera
// terminal's roll (the driver has no standard id for it).
constexpr uint32_t kSimRollControlId = 0x009A0900 + 0x80;

// How the driver maps a V4L2 control onto a unit control.
struct SimCtrlMapping {
  uint32_t id;
  Unit unit;
  uint8_t selector;
  uint16_t size;   // bytes of the unit control
  uint8_t offset;  // byte offset of the field
  uint8_t width;   // bytes of the field
  // How the field's bytes are read. kMenuExposure turns a mode bit into a menu index, and
  // kRelative pairs a direction byte with a speed byte; the other kinds hold a little-endian
  // number.
  enum Kind { kSigned, kUnsigned, kBoolean, kMenuDirect, kMenuExposure, kRelative } kind;
};

// Pan and tilt share one 8-byte control at offsets 0 and 4, and their speeds share a 4-byte one,
// so writing one half has to carry the other along (see written_ in V4l2Control).
const SimCtrlMapping kSimMappings[] = {
    {V4L2_CID_BRIGHTNESS, Unit::kProcessing, 0x02, 2, 0, 2, SimCtrlMapping::kSigned},
    {V4L2_CID_CONTRAST, Unit::kProcessing, 0x03, 2, 0, 2, SimCtrlMapping::kUnsigned},
    {V4L2_CID_POWER_LINE_FREQUENCY, Unit::kProcessing, 0x05, 1, 0, 1, SimCtrlMapping::kMenuDirect},
    {V4L2_CID_SATURATION, Unit::kProcessing, 0x07, 2, 0, 2, SimCtrlMapping::kUnsigned},
    {V4L2_CID_SHARPNESS, Unit::kProcessing, 0x08, 2, 0, 2, SimCtrlMapping::kUnsigned},
    {V4L2_CID_WHITE_BALANCE_TEMPERATURE, Unit::kProcessing, 0x0A, 2, 0, 2,
     SimCtrlMapping::kUnsigned},
    {V4L2_CID_AUTO_WHITE_BALANCE, Unit::kProcessing, 0x0B, 1, 0, 1, SimCtrlMapping::kBoolean},
    {V4L2_CID_EXPOSURE_AUTO, Unit::kTerminal, 0x02, 1, 0, 1, SimCtrlMapping::kMenuExposure},
    {V4L2_CID_FOCUS_ABSOLUTE, Unit::kTerminal, 0x06, 2, 0, 2, SimCtrlMapping::kUnsigned},
    {V4L2_CID_FOCUS_AUTO, Unit::kTerminal, 0x08, 1, 0, 1, SimCtrlMapping::kBoolean},
    {V4L2_CID_ZOOM_ABSOLUTE, Unit::kTerminal, 0x0B, 2, 0, 2, SimCtrlMapping::kUnsigned},
    {V4L2_CID_PAN_ABSOLUTE, Unit::kTerminal, 0x0D, 8, 0, 4, SimCtrlMapping::kSigned},
    {V4L2_CID_TILT_ABSOLUTE, Unit::kTerminal, 0x0D, 8, 4, 4, SimCtrlMapping::kSigned},
    {V4L2_CID_PAN_SPEED, Unit::kTerminal, 0x0E, 4, 0, 2, SimCtrlMapping::kRelative},
    {V4L2_CID_TILT_SPEED, Unit::kTerminal, 0x0E, 4, 2, 2, SimCtrlMapping::kRelative},
    // Present only while a mapping for it was added (MapRollControl).
    {kSimRollControlId, Unit::kTerminal, 0x0F, 2, 0, 2, SimCtrlMapping::kSigned},
};

// Exposure-mode menu entries and the mode bits they stand for.
const uint8_t kSimExposureMenu[4] = {2, 1, 4, 8};

// The buffer must reach to the end of the field; callers size it to the mapping's size.
int64_t SimDecodeField(const SimCtrlMapping& m, const std::vector<uint8_t>& b) {
  if (m.kind == SimCtrlMapping::kRelative) {
    // Direction FF is -1 as a signed byte, so FF 05 reads as -5 and 01 05 as 5; a zero direction
    // reads as 0 whatever the speed.
    const int8_t dir = static_cast<int8_t>(b[m.offset]);
    const int speed = b[m.offset + 1];
    return dir == 0 ? 0 : dir > 0 ? speed : -speed;
  }
  uint64_t v = 0;
  for (int i = 0; i < m.width; ++i) v |= uint64_t(b[m.offset + i]) << (8 * i);
  // Extends the sign: bytes F6 FF give 0xFFF6, whose top bit is set, so the upper bits are filled
  // and the result is -10. The width test keeps the shift below 64.
  if (m.kind == SimCtrlMapping::kSigned && m.width < 8 && (v >> (8 * m.width - 1)) & 1) {
    v |= ~uint64_t(0) << (8 * m.width);
  }
  if (m.kind == SimCtrlMapping::kMenuExposure) {
    // Mode bit 8 is the last entry, so it reads as 3; a value outside the menu reads as 0.
    for (int i = 0; i < 4; ++i) {
      if (kSimExposureMenu[i] == v) return i;
    }
    return 0;
  }
  return static_cast<int64_t>(v);
}

// Changes the bytes of one field and leaves the rest of the buffer alone, so the caller can pass
// in the current bytes of the neighbouring fields.
void SimEncodeField(const SimCtrlMapping& m, int64_t value, std::vector<uint8_t>& b) {
  if (m.kind == SimCtrlMapping::kRelative) {
    // -300 is stored as direction FF and speed FF, since the speed byte stops at 255.
    b[m.offset] = value == 0 ? 0 : value > 0 ? 1 : 0xFF;
    b[m.offset + 1] = static_cast<uint8_t>(std::min<int64_t>(value < 0 ? -value : value, 0xFF));
    return;
  }
  // The mask keeps the index inside the four entries; S_CTRL has already refused values outside 0
  // to 3.
  if (m.kind == SimCtrlMapping::kMenuExposure) value = kSimExposureMenu[value & 3];
  for (int i = 0; i < m.width; ++i)
    b[m.offset + i] = static_cast<uint8_t>((uint64_t(value) >> (8 * i)) & 0xFF);
}

const SimCtrlMapping* SimFindMapping(uint32_t id) {
  for (const auto& m : kSimMappings) {
    if (m.id == id) return &m;
  }
  return nullptr;
}

}  // namespace

void SimBus::Attach(std::shared_ptr<SimCamera> camera) {
  std::lock_guard<std::mutex> lock(mutex_);
  cameras_.push_back(std::move(camera));
}

// Compares pointers; detaching a camera that is not attached changes nothing.
void SimBus::Detach(const std::shared_ptr<SimCamera>& camera) {
  std::lock_guard<std::mutex> lock(mutex_);
  cameras_.erase(std::remove(cameras_.begin(), cameras_.end(), camera), cameras_.end());
}

// Returns a copy, so callers can walk it without the bus lock while cameras come and go.
std::vector<std::shared_ptr<SimCamera>> SimBus::Cameras() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cameras_;
}

// State behind one open handle. The camera is held weakly, so an open handle does not keep a
// detached camera alive, and generation is the camera's at Open: once the two differ the handle
// answers -ENODEV. The kernel holds a buffer index in one place at a time: queued, rendering or
// done.
struct SimKernel::Node {
  std::weak_ptr<SimCamera> camera;
  uint64_t generation = 0;
  int index = 0;  // 0 capture node, 1 metadata node

  // Streaming state of a capture node, guarded by the kernel's mutex.
  struct Frame {
    uint32_t index = 0;
    std::vector<uint8_t> bytes;
    int64_t stamp_us = 0;
    uint32_t sequence = 0;
  };
  SimFrameSize format;  // one interval: the current one
  uint32_t buffer_count = 0;
  uint32_t buffer_length = 0;
  std::deque<uint32_t> queued;
  std::deque<Frame> done;
  // Index of the buffer being filled while Poll has released the lock, UINT32_MAX when there is
  // none.
  uint32_t rendering = UINT32_MAX;
  bool streaming = false;
  uint32_t sequence = 0;
  // When the next frame is due; Poll moves it on with each frame.
  std::chrono::steady_clock::time_point next_due;
};

// A snapshot made for one call. It holds the camera strongly, so the camera outlives the lookup.
struct SimKernel::Entry {
  std::shared_ptr<SimCamera> camera;
  CameraIdentity id;
  std::string dev;     // "1-2"
  int video_base = 0;  // the capture node is video<video_base>
};

SimKernel::SimKernel(std::shared_ptr<SimBus> bus) : bus_(std::move(bus)) {}
SimKernel::~SimKernel() = default;

std::vector<SimKernel::Entry> SimKernel::EntriesLocked() const {
  std::vector<Entry> out;
  auto cams = bus_->Cameras();
  for (size_t i = 0; i < cams.size(); ++i) {
    if (cams[i]->state() != UsbState::kUvc) continue;
    Entry e;
    e.camera = cams[i];
    e.id = cams[i]->identity();
    e.dev = SimDevName(e.id);
    // i counts every attached camera, whatever its state, so one that leaves kUvc for a while does
    // not renumber the others: with the second of three away, the nodes are video0, video1, video4
    // and video5.
    e.video_base = static_cast<int>(2 * i);
    out.push_back(e);
  }
  return out;
}

int SimKernel::ReadFile(const std::string& path, std::string& content) {
  std::string rest;
  // A video node's "device" is the camera's first interface, so its parent
  // is the USB device itself.
  if (SimSplitPrefix(path, kSimClassVideo, &rest)) {
    // "/sys/class/video4linux/video0/device/../idVendor" leaves node video0 and file idVendor,
    // which is read again as "/sys/bus/usb/devices/1-2/idVendor" if camera 1-2 owns video0. This
    // runs before the lock is taken, because the nested call locks mutex_ itself.
    const std::string link = "/device/../";
    const size_t at = rest.find(link);
    if (at != std::string::npos) {
      const std::string node = rest.substr(0, at);
      const std::string file = rest.substr(at + link.size());
      if (file.empty() || file.find('/') != std::string::npos) return -ENOENT;
      for (const auto& e : EntriesLocked()) {
        for (int n = 0; n < 2; ++n) {
          if (node == "video" + std::to_string(e.video_base + n))
            return ReadFile(std::string(kSimUsbDevices) + "/" + e.dev + "/" + file, content);
        }
      }
      return -ENOENT;
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  const auto entries = EntriesLocked();
  if (SimSplitPrefix(path, kSimUsbDevices, &rest) && !rest.empty()) {
    const size_t slash = rest.find('/');
    if (slash == std::string::npos) return -EISDIR;
    const std::string dir = rest.substr(0, slash);
    const std::string file = rest.substr(slash + 1);
    // The root hub is made up from the cameras on its bus, so usb1 exists while a listed camera
    // has bus number 1.
    if (dir.compare(0, 3, "usb") == 0) {
      for (const auto& e : entries) {
        if (dir == "usb" + std::to_string(e.id.busnum)) {
          if (file == "idVendor")
            content = "1d6b\n";
          else if (file == "idProduct")
            content = "0002\n";
          else if (file == "busnum")
            content = std::to_string(e.id.busnum) + "\n";
          else if (file == "devpath")
            content = "0\n";
          else if (file == "product")
            content = "xHCI Host Controller\n";
          else
            return -ENOENT;
          return 0;
        }
      }
      return -ENOENT;
    }
    for (const auto& e : entries) {
      if (dir == e.dev) {
        if (file == "idVendor")
          content = SimHex4(e.id.vendor_id) + "\n";
        else if (file == "idProduct")
          content = SimHex4(e.id.product_id) + "\n";
        else if (file == "busnum")
          content = std::to_string(e.id.busnum) + "\n";
        else if (file == "devpath")
          content = SimDevPath(e.id) + "\n";
        else if (file == "product")
          content = e.id.name + "\n";
        else if (file == "manufacturer")
          content = e.id.manufacturer + "\n";
        else if (file == "serial")
          content = e.id.serial + "\n";
        else if (file == "bNumInterfaces")
          content = " 2\n";
        else if (file == "descriptors") {
          // Copied by range, because descriptors are binary and may hold zero bytes.
          const auto d = e.camera->Descriptors();
          content.assign(d.begin(), d.end());
        } else {
          return -ENOENT;
        }
        return 0;
      }
      // Each camera has two interfaces, such as 1-2:1.0 for video control and 1-2:1.1 for video
      // streaming; the video4linux folder hangs on the first.
      for (int intf = 0; intf < 2; ++intf) {
        const std::string idir = e.dev + ":1." + std::to_string(intf);
        if (dir != idir) continue;
        if (file == "bInterfaceClass")
          content = "0e\n";
        else if (file == "bInterfaceSubClass")
          content = intf == 0 ? "01\n" : "02\n";
        else if (file == "bInterfaceNumber")
          content = intf == 0 ? "00\n" : "01\n";
        else if (file == "bAlternateSetting")
          content = " 0\n";
        else if (intf == 0 && file.compare(0, 12, "video4linux/") == 0) {
          for (int n = 0; n < 2; ++n) {
            const std::string node = "video" + std::to_string(e.video_base + n);
            // Index 0 is the capture node and 1 the metadata node, the same numbers that
            // Node::index holds.
            if (file == "video4linux/" + node + "/index") {
              content = std::to_string(n) + "\n";
              return 0;
            }
            if (file == "video4linux/" + node + "/name") {
              content = e.id.name + "\n";
              return 0;
            }
          }
          return -ENOENT;
        } else {
          return -ENOENT;
        }
        return 0;
      }
    }
    return -ENOENT;
  }
  if (SimSplitPrefix(path, kSimClassVideo, &rest) && !rest.empty()) {
    for (const auto& e : entries) {
      for (int n = 0; n < 2; ++n) {
        const std::string node = "video" + std::to_string(e.video_base + n);
        if (rest == node + "/index") {
          content = std::to_string(n) + "\n";
          return 0;
        }
        if (rest == node + "/name") {
          content = e.id.name + "\n";
          return 0;
        }
      }
    }
  }
  return -ENOENT;
}

int SimKernel::ListDir(const std::string& path, std::vector<std::string>& names) {
  std::lock_guard<std::mutex> lock(mutex_);
  names.clear();
  const auto entries = EntriesLocked();
  std::string rest;
  if (path == kSimUsbDevices) {
    for (const auto& e : entries) {
      const std::string hub = "usb" + std::to_string(e.id.busnum);
      // Cameras on one bus share its hub, so the hub is listed once.
      if (std::find(names.begin(), names.end(), hub) == names.end()) names.push_back(hub);
      names.push_back(e.dev);
      names.push_back(e.dev + ":1.0");
      names.push_back(e.dev + ":1.1");
    }
    return 0;
  }
  if (path == kSimClassVideo) {
    for (const auto& e : entries) {
      names.push_back("video" + std::to_string(e.video_base));
      names.push_back("video" + std::to_string(e.video_base + 1));
    }
    return 0;
  }
  // Below a device, the folder that names a camera's video nodes can be listed; other folders give
  // -ENOENT.
  if (SimSplitPrefix(path, kSimUsbDevices, &rest)) {
    for (const auto& e : entries) {
      if (rest == e.dev + ":1.0/video4linux") {
        names.push_back("video" + std::to_string(e.video_base));
        names.push_back("video" + std::to_string(e.video_base + 1));
        return 0;
      }
    }
  }
  return -ENOENT;
}

int SimKernel::Open(const std::string& path, int flags) {
  (void)flags;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& e : EntriesLocked()) {
    for (int n = 0; n < 2; ++n) {
      if (path == "/dev/video" + std::to_string(e.video_base + n)) {
        // Counted down by opens of a node that exists: after FailOpens(EBUSY, 2) two such opens
        // return -EBUSY and the third goes through.
        if (open_failures_ > 0) {
          --open_failures_;
          return -open_error_;
        }
        auto node = std::make_shared<Node>();
        node->camera = e.camera;
        node->generation = e.camera->Generation();
        node->index = n;
        const auto sizes = e.camera->FrameSizes();
        if (!sizes.empty()) {
          node->format = sizes.front();
          // Keeps the first interval as the current one. An empty list stays empty, and the frame
          // clock then runs at 30 fps.
          node->format.intervals.resize(std::min<size_t>(1, node->format.intervals.size()));
        }
        const int handle = next_handle_++;
        handles_[handle] = node;
        return handle;
      }
    }
  }
  return -ENOENT;
}

// error is a positive errno, which Open negates; a count of 0 ends the failures.
void SimKernel::FailOpens(int error, int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  open_error_ = error;
  open_failures_ = count;
}

int SimKernel::Close(int handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = handles_.find(handle);
  if (it == handles_.end()) return -EBADF;
  for (auto& v : video_) {
    // streamer is a plain pointer to a Node, so it has to be cleared before the Node can go.
    // Clearing it also lets another handle request buffers.
    if (v.second.streamer == it->second.get()) v.second.streamer = nullptr;
  }
  // A Poll that is rendering for this handle holds its own reference to the Node; it finds
  // streaming off, drops the frame and returns -EBADF.
  it->second->streaming = false;
  handles_.erase(it);
  video_wake_.notify_all();
  return 0;
}

int SimKernel::OpenHandles() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(handles_.size());
}

int SimKernel::Ioctl(int handle, IoctlCall& call) {
  // The copied pointer keeps the Node alive if another thread closes the handle during the call.
  // The lock is dropped after the lookup because the functions called below take it themselves.
  std::shared_ptr<Node> node;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = handles_.find(handle);
    if (it == handles_.end()) return -EBADF;
    node = it->second;
  }
  std::shared_ptr<SimCamera> camera = node->camera.lock();
  // The handle belongs to the camera as it was at Open. Detachment, another USB state or a new
  // generation makes it stale.
  if (!camera || camera->state() != UsbState::kUvc || camera->Generation() != node->generation) {
    return -ENODEV;
  }
  switch (call.request) {
    case VIDIOC_QUERYCAP: {
      if (call.arg.size() != sizeof(v4l2_capability)) return -EINVAL;
      v4l2_capability cap{};
      std::snprintf(reinterpret_cast<char*>(cap.driver), sizeof(cap.driver), "uvcvideo");
      std::snprintf(reinterpret_cast<char*>(cap.card), sizeof(cap.card), "%s",
                    camera->identity().name.c_str());
      cap.device_caps = node->index == 0 ? (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING)
                                         : (V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING);
      cap.capabilities = cap.device_caps | V4L2_CAP_DEVICE_CAPS;
      std::memcpy(call.arg.data(), &cap, sizeof(cap));
      return 0;
    }
    case UVCIOC_CTRL_QUERY:
      if (node->index != 0) return -ENOTTY;
      return XuQuery(*camera, node->generation, call);
    case VIDIOC_QUERYCTRL:
    case VIDIOC_G_CTRL:
    case VIDIOC_S_CTRL:
      if (node->index != 0) return -ENOTTY;
      return V4l2Control(*camera, call);
    case VIDIOC_ENUM_FMT:
    case VIDIOC_ENUM_FRAMESIZES:
    case VIDIOC_ENUM_FRAMEINTERVALS:
      if (node->index != 0) return -EINVAL;
      return EnumFormats(*camera, call);
    default:
      return StreamIoctl(*node, *camera, call);
  }
}

// Passes an extension unit request to the camera once the unit, the selector, the size and the
// direction have been checked, so that a bad request fails here with its own error code.
int SimKernel::XuQuery(SimCamera& camera, uint64_t generation, IoctlCall& call) {
  if (call.arg.size() != sizeof(uvc_xu_control_query)) return -EINVAL;
  uvc_xu_control_query q;
  std::memcpy(&q, call.arg.data(), sizeof(q));
  // The payload travels in call.data rather than through the struct's pointer, so its length has
  // to agree with q.size.
  if (call.data.size() != q.size) return -EFAULT;
  Unit unit;
  // An id of 0 stands for a unit the camera lacks, so without the nonzero tests a request for unit
  // 0 would match an absent unit.
  if (q.unit != 0 && q.unit == camera.UnitId(Unit::kXu1))
    unit = Unit::kXu1;
  else if (q.unit != 0 && q.unit == camera.UnitId(Unit::kXu2))
    unit = Unit::kXu2;
  else if (q.unit != 0 && q.unit == camera.UnitId(Unit::kXu3))
    unit = Unit::kXu3;
  else
    return -ENOENT;
  // Selector 1 is bit 0 and selector 32 is bit 31, hence the range test before the shift.
  if (q.selector < 1 || q.selector > 32 ||
      !(camera.ControlBitmap(unit) & (1u << (q.selector - 1)))) {
    return -ENOENT;
  }
  // The driver learns a control's size and flags once and keeps them.
  const auto key =
      std::make_tuple(static_cast<const SimCamera*>(&camera), generation, q.unit, q.selector);
  std::pair<uint16_t, uint8_t> info;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // The generation is part of the key, so a camera with a new generation is asked again.
    auto it = xu_info_.find(key);
    if (it != xu_info_.end()) {
      info = it->second;
    } else {
      // The camera is asked without the lock. Two threads may both miss and ask; they store under
      // the same key, and the later answer stays.
      lock.unlock();
      uint8_t len[2] = {0, 0};
      uint8_t flags = 0;
      uint16_t done = 0;
      int rc = camera.ControlRequest(UVC_GET_LEN, q.unit, q.selector, len, 2, &done);
      if (rc == 0 && done != 2) rc = -EIO;
      if (rc == 0) {
        rc = camera.ControlRequest(UVC_GET_INFO, q.unit, q.selector, &flags, 1, &done);
        if (rc == 0 && done != 1) rc = -EIO;
      }
      if (rc != 0) return rc;
      // Low byte first: 04 01 is a size of 260.
      info = {static_cast<uint16_t>(len[0] | (len[1] << 8)), flags};
      lock.lock();
      xu_info_[key] = info;
    }
  }
  // The length and flags requests have fixed sizes of 2 and 1 bytes; the others use the control's
  // own size.
  uint16_t expected = info.first;
  uint8_t need = 0;
  switch (q.query) {
    case UVC_GET_LEN:
      expected = 2;
      break;
    case UVC_GET_INFO:
      expected = 1;
      break;
    case UVC_GET_CUR:
      need = UVC_CONTROL_CAP_GET;
      break;
    case UVC_SET_CUR:
      need = UVC_CONTROL_CAP_SET;
      break;
    case UVC_GET_MIN:
    case UVC_GET_MAX:
    case UVC_GET_RES:
    case UVC_GET_DEF:
      need = UVC_CONTROL_CAP_GET;
      break;
    default:
      return -EINVAL;
  }
  // A wrong size gives -ENOBUFS, and a direction that the control's flags do not permit gives
  // -EBADRQC; in neither case is the request sent on.
  if (q.size != expected) return -ENOBUFS;
  if (need && !(info.second & need)) return -EBADRQC;
  uint16_t done = 0;
  int rc = camera.ControlRequest(q.query, q.unit, q.selector, call.data.data(), q.size, &done);
  if (rc != 0) return rc;
  if (q.query != UVC_SET_CUR && done != q.size) return -EIO;
  return 0;
}

// Translates a V4L2 control into UVC requests on the unit and selector that kSimMappings names.
// QUERYCTRL reports the range, G_CTRL reads the device, and S_CTRL validates the value, merges the
// field into the whole control and writes that.
int SimKernel::V4l2Control(SimCamera& camera, IoctlCall& call) {
  uint32_t id = 0;
  if (call.request == VIDIOC_QUERYCTRL) {
    if (call.arg.size() != sizeof(v4l2_queryctrl)) return -EINVAL;
    // id is the first member of both structs, so it can be read before the rest is decoded.
    std::memcpy(&id, call.arg.data(), sizeof(id));
  } else {
    if (call.arg.size() != sizeof(v4l2_control)) return -EINVAL;
    std::memcpy(&id, call.arg.data(), sizeof(id));
  }
  const SimCtrlMapping* m = SimFindMapping(id);
  // Until roll has been mapped its id is as unknown as one missing from the table, even on a
  // camera that supports it.
  if (!m || (id == kSimRollControlId && !roll_mapped_)) return -EINVAL;
  const uint8_t unit_id = camera.UnitId(m->unit);
  if (unit_id == 0 || !(camera.ControlBitmap(m->unit) & (1u << (m->selector - 1)))) return -EINVAL;

  // Reads the control at its full size. A shorter answer becomes -EIO, so the decoding below can
  // rely on m->size bytes.
  auto query = [&](uint8_t request, std::vector<uint8_t>& buf) {
    buf.assign(m->size, 0);
    uint16_t done = 0;
    int rc = camera.ControlRequest(request, unit_id, m->selector, buf.data(), m->size, &done);
    if (rc == 0 && done != m->size) rc = -EIO;
    return rc;
  };

  std::vector<uint8_t> mn, mx, res, def;
  auto load_range = [&]() {
    int rc = query(UVC_GET_MIN, mn);
    if (rc == 0) rc = query(UVC_GET_MAX, mx);
    if (rc == 0) rc = query(UVC_GET_RES, res);
    if (rc == 0) rc = query(UVC_GET_DEF, def);
    return rc;
  };

  if (call.request == VIDIOC_QUERYCTRL) {
    int rc = load_range();
    if (rc != 0) return rc;
    v4l2_queryctrl qc{};
    qc.id = id;
    std::snprintf(reinterpret_cast<char*>(qc.name), sizeof(qc.name), "ctrl %02x", m->selector);
    switch (m->kind) {
      case SimCtrlMapping::kBoolean:
        qc.type = V4L2_CTRL_TYPE_BOOLEAN;
        qc.minimum = 0;
        qc.maximum = 1;
        qc.step = 1;
        qc.default_value = static_cast<int32_t>(SimDecodeField(*m, def));
        break;
      case SimCtrlMapping::kMenuDirect:
        qc.type = V4L2_CTRL_TYPE_MENU;
        qc.minimum = 0;
        // The camera's maximum is the last menu index, so a maximum of 2 offers entries 0, 1 and
        // 2.
        qc.maximum = static_cast<int32_t>(SimDecodeField(*m, mx));
        qc.step = 1;
        qc.default_value = static_cast<int32_t>(SimDecodeField(*m, def));
        break;
      case SimCtrlMapping::kMenuExposure:
        qc.type = V4L2_CTRL_TYPE_MENU;
        qc.minimum = 0;
        qc.maximum = 3;
        qc.step = 1;
        qc.default_value = static_cast<int32_t>(SimDecodeField(*m, def));
        break;
      case SimCtrlMapping::kRelative:
        qc.type = V4L2_CTRL_TYPE_INTEGER;
        // The camera reports speed without a sign, so a maximum byte of 10 becomes the range -10
        // to 10, the sign giving the direction.
        qc.maximum = mx[m->offset + 1];
        qc.minimum = -qc.maximum;
        qc.step = std::max<int>(1, res[m->offset + 1]);
        qc.default_value = 0;
        break;
      default:
        qc.type = V4L2_CTRL_TYPE_INTEGER;
        qc.minimum = static_cast<int32_t>(SimDecodeField(*m, mn));
        qc.maximum = static_cast<int32_t>(SimDecodeField(*m, mx));
        qc.step = static_cast<int32_t>(SimDecodeField(*m, res));
        qc.default_value = static_cast<int32_t>(SimDecodeField(*m, def));
        break;
    }
    std::memcpy(call.arg.data(), &qc, sizeof(qc));
    return 0;
  }

  v4l2_control ctrl{};
  std::memcpy(&ctrl, call.arg.data(), sizeof(ctrl));
  std::vector<uint8_t> cur;
  if (call.request == VIDIOC_G_CTRL) {
    int rc = query(UVC_GET_CUR, cur);
    if (rc != 0) return rc;
    ctrl.value = static_cast<int32_t>(SimDecodeField(*m, cur));
    std::memcpy(call.arg.data(), &ctrl, sizeof(ctrl));
    return 0;
  }
  // S_CTRL: validate and clamp as the driver does, then write the whole
  // control (a field shares its control with its neighbours).
  int64_t value = ctrl.value;
  switch (m->kind) {
    case SimCtrlMapping::kBoolean:
      value = value ? 1 : 0;
      break;
    case SimCtrlMapping::kMenuDirect: {
      int rc = query(UVC_GET_MAX, mx);
      if (rc != 0) return rc;
      if (value < 0 || value > SimDecodeField(*m, mx)) return -ERANGE;
      break;
    }
    case SimCtrlMapping::kMenuExposure: {
      if (value < 0 || value > 3) return -ERANGE;
      int rc = query(UVC_GET_RES, res);
      if (rc != 0) return rc;
      // For this control the resolution byte is a bitmap of supported modes: with 03, entries 0
      // (bit 2) and 1 (bit 1) pass, and entry 2 (bit 4) gives -EINVAL.
      if (!(res[0] & kSimExposureMenu[value])) return -EINVAL;
      break;
    }
    case SimCtrlMapping::kRelative: {
      int rc = query(UVC_GET_MAX, mx);
      if (rc != 0) return rc;
      const int64_t lim = mx[m->offset + 1];
      // Speeds beyond the limit are clipped, not refused: with a limit of 10, -50 becomes -10.
      value = std::max(-lim, std::min(lim, value));
      break;
    }
    default: {
      int rc = load_range();
      if (rc != 0) return rc;
      const int64_t lo = SimDecodeField(*m, mn), hi = SimDecodeField(*m, mx);
      const int64_t step = std::max<int64_t>(1, SimDecodeField(*m, res));
      value = std::max(lo, std::min(hi, value));
      // Rounds to the nearest step counted from lo: with lo 0, hi 95 and step 10, 47 becomes 50.
      // 95 becomes 100, which the next line brings back to 95.
      value = lo + ((value - lo + step / 2) / step) * step;
      value = std::min(value, hi);
      break;
    }
  }
  // The driver keeps the value it last wrote and fills the other fields of
  // the control from it (or from the device the first time).
  const auto key = std::make_tuple(static_cast<const SimCamera*>(&camera), camera.Generation(),
                                   unit_id, m->selector);
  // Pan covers 4 of 8 bytes, so the tilt bytes must be filled in before the write, or setting pan
  // would reset tilt. A field that spans its whole control starts from zeros, since each byte is
  // overwritten.
  if (m->width < m->size) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto it = written_.find(key);
    if (it != written_.end()) {
      cur = it->second;
    } else {
      lock.unlock();
      int rc = query(UVC_GET_CUR, cur);
      if (rc != 0) return rc;
    }
  } else {
    cur.assign(m->size, 0);
  }
  SimEncodeField(*m, value, cur);
  uint16_t done = 0;
  const int rc =
      camera.ControlRequest(UVC_SET_CUR, unit_id, m->selector, cur.data(), m->size, &done);
  if (rc == 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Stored after a successful write, so a refused value is not carried into the next one. Pan
    // and tilt have the same selector and hence share an entry.
    written_[key] = cur;
  }
  return rc;
}

// Clients count the index up from 0 until -EINVAL marks the end of the list.
int SimKernel::EnumFormats(SimCamera& camera, IoctlCall& call) {
  const auto sizes = camera.FrameSizes();
  if (call.request == VIDIOC_ENUM_FMT) {
    if (call.arg.size() != sizeof(v4l2_fmtdesc)) return -EINVAL;
    v4l2_fmtdesc f;
    std::memcpy(&f, call.arg.data(), sizeof(f));
    // Holds each format code once, in order of first appearance, since the camera's list repeats a
    // code for each of its sizes.
    std::vector<uint32_t> fourccs;
    for (const auto& s : sizes) {
      if (std::find(fourccs.begin(), fourccs.end(), s.fourcc) == fourccs.end())
        fourccs.push_back(s.fourcc);
    }
    if (f.type != V4L2_BUF_TYPE_VIDEO_CAPTURE || f.index >= fourccs.size()) return -EINVAL;
    f.pixelformat = fourccs[f.index];
    f.flags = f.pixelformat == v4l2_fourcc('M', 'J', 'P', 'G') ? V4L2_FMT_FLAG_COMPRESSED : 0;
    std::memcpy(call.arg.data(), &f, sizeof(f));
    return 0;
  }
  if (call.request == VIDIOC_ENUM_FRAMESIZES) {
    if (call.arg.size() != sizeof(v4l2_frmsizeenum)) return -EINVAL;
    v4l2_frmsizeenum fs;
    std::memcpy(&fs, call.arg.data(), sizeof(fs));
    uint32_t n = 0;
    for (const auto& s : sizes) {
      if (s.fourcc != fs.pixel_format) continue;
      // n counts sizes of the requested code alone, so index 1 is that code's second size even
      // with other codes in between.
      if (n++ == fs.index) {
        fs.type = V4L2_FRMSIZE_TYPE_DISCRETE;
        fs.discrete.width = s.width;
        fs.discrete.height = s.height;
        std::memcpy(call.arg.data(), &fs, sizeof(fs));
        return 0;
      }
    }
    return -EINVAL;
  }
  if (call.arg.size() != sizeof(v4l2_frmivalenum)) return -EINVAL;
  v4l2_frmivalenum fi;
  std::memcpy(&fi, call.arg.data(), sizeof(fi));
  for (const auto& s : sizes) {
    if (s.fourcc != fi.pixel_format || s.width != fi.width || s.height != fi.height) continue;
    if (fi.index >= s.intervals.size()) return -EINVAL;
    fi.type = V4L2_FRMIVAL_TYPE_DISCRETE;
    fi.discrete.numerator = s.intervals[fi.index].first;
    fi.discrete.denominator = s.intervals[fi.index].second;
    std::memcpy(call.arg.data(), &fi, sizeof(fi));
    return 0;
  }
  return -EINVAL;
}


namespace {

// A larger REQBUFS count is cut to this, and the client reads the granted number back from the
// struct.
constexpr uint32_t kSimMaxBuffers = 8;
// Gives each buffer its own offset, 16 MiB apart: buffer 3 is at 50331648. The highest, for index
// 7, still fits in 32 bits.
constexpr uint32_t kSimBufferOffsetStride = 1u << 24;

// The exact size test guards the copy; a caller built with a struct of another size gets false,
// which the ioctls turn into -EINVAL.
template <typename T>
bool SimLoadArg(const IoctlCall& call, T* out) {
  if (call.arg.size() != sizeof(T)) return false;
  std::memcpy(out, call.arg.data(), sizeof(T));
  return true;
}

// Does not test the size itself: it relies on an earlier SimLoadArg of the same type.
template <typename T>
void SimStoreArg(IoctlCall& call, const T& v) {
  std::memcpy(call.arg.data(), &v, sizeof(T));
}

}  // namespace

// The same test as in Ioctl, needed again by Poll because a camera can leave while it waits.
bool SimKernel::NodeGoneLocked(const Node& node) const {
  auto camera = node.camera.lock();
  return !camera || camera->state() != UsbState::kUvc || camera->Generation() != node.generation;
}

// While stalled, Poll starts no new frame and runs into its timeout; frames already done are still
// handed out. The wake-up lets waiting polls see the change at once.
void SimKernel::SetVideoStalled(const SimCamera& camera, bool stalled) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    video_[&camera].stalled = stalled;
  }
  video_wake_.notify_all();
}

// Counts frames that fell due with no buffer queued; a camera without streaming state yet reports
// 0.
uint64_t SimKernel::MissedFrames(const SimCamera& camera) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = video_.find(&camera);
  return it == video_.end() ? 0 : it->second.missed;
}

std::pair<uint32_t, uint32_t> SimKernel::StreamInterval(const SimCamera& camera) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = video_.find(&camera);
  // {0, 0} tells the caller that nothing is streaming; holding buffers is not enough.
  if (it == video_.end() || !it->second.streamer || !it->second.streamer->streaming) return {0, 0};
  // The interval the frame clock runs at (30 fps when the format names none).
  const auto& intervals = it->second.streamer->format.intervals;
  return intervals.empty() ? std::make_pair(1u, 30u) : intervals[0];
}

// Runs under mutex_ from start to end, so format, queues and buffer owner change together. The
// lambda gives its many returns one exit, where waiting polls are woken to look at the new state.
int SimKernel::StreamIoctl(Node& h, SimCamera& camera, IoctlCall& call) {
  const bool capture = h.index == 0;
  std::lock_guard<std::mutex> lock(mutex_);
  CameraVideo& video = video_[&camera];
  const int rc = [&]() -> int {
    switch (call.request) {
      case VIDIOC_G_FMT:
      case VIDIOC_S_FMT:
      case VIDIOC_TRY_FMT: {
        v4l2_format f;
        if (!SimLoadArg(call, &f)) return -EINVAL;
        if (!capture || f.type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return -EINVAL;
        // G_FMT reports this value as it is; TRY_FMT works out an answer without storing it.
        SimFrameSize chosen = h.format;
        if (call.request != VIDIOC_G_FMT) {
          const auto formats = camera.FrameSizes();
          // Like the driver: the nearest size of the requested code, else of the first code.
          uint32_t code = f.fmt.pix.pixelformat;
          if (std::none_of(formats.begin(), formats.end(),
                           [&](const SimFrameSize& x) { return x.fourcc == code; })) {
            if (formats.empty()) return -EINVAL;
            code = formats.front().fourcc;
          }
          // Distance is the width difference plus the height difference. For 1200x700, 640x480 is
          // 780 away, 1280x720 is 100 away and 1920x1080 is 1100 away, so 1280x720 wins; on a tie
          // the earlier size stays.
          long best = -1;
          for (const auto& x : formats) {
            if (x.fourcc != code) continue;
            const long d = std::labs(long(x.width) - long(f.fmt.pix.width)) +
                           std::labs(long(x.height) - long(f.fmt.pix.height));
            if (best < 0 || d < best) {
              best = d;
              chosen = x;
            }
          }
          chosen.intervals.resize(std::min<size_t>(1, chosen.intervals.size()));
          if (call.request == VIDIOC_S_FMT) {
            // buffer_length was worked out from the format at REQBUFS, so the format stays fixed
            // until the buffers are freed.
            if (h.buffer_count) return -EBUSY;
            h.format = chosen;
          }
        }
        f.fmt.pix.pixelformat = chosen.fourcc;
        f.fmt.pix.width = chosen.width;
        f.fmt.pix.height = chosen.height;
        f.fmt.pix.field = V4L2_FIELD_NONE;
        // YUYV takes 2 bytes per pixel, so a width of 640 gives 1280; other codes report a line
        // length of 0.
        f.fmt.pix.bytesperline =
            chosen.fourcc == v4l2_fourcc('Y', 'U', 'Y', 'V') ? chosen.width * 2 : 0;
        f.fmt.pix.sizeimage = FrameSizeImage(chosen.fourcc, int(chosen.width), int(chosen.height));
        SimStoreArg(call, f);
        return 0;
      }
      case VIDIOC_G_PARM:
      case VIDIOC_S_PARM: {
        v4l2_streamparm p;
        if (!SimLoadArg(call, &p)) return -EINVAL;
        if (!capture || p.type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return -EINVAL;
        if (call.request == VIDIOC_S_PARM) {
          const auto& want = p.parm.capture.timeperframe;
          // Intervals are compared as rates. A wish for 1/50 is rate 50; with 1/30 and 1/60 on
          // offer the distances are 20 and 10, so 1/60 is chosen. A zero numerator counts as rate
          // 0 and picks the slowest.
          const double want_rate = want.numerator ? double(want.denominator) / want.numerator : 0.0;
          // Searches the camera's own list, because h.format keeps just the current interval.
          for (const auto& x : camera.FrameSizes()) {
            if (x.fourcc != h.format.fourcc || x.width != h.format.width ||
                x.height != h.format.height) {
              continue;
            }
            double best = -1;
            for (const auto& iv : x.intervals) {
              if (!iv.first) continue;
              const double d = std::fabs(double(iv.second) / iv.first - want_rate);
              if (best < 0 || d < best) {
                best = d;
                h.format.intervals = {iv};
              }
            }
          }
        }
        p.parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
        if (!h.format.intervals.empty()) {
          p.parm.capture.timeperframe.numerator = h.format.intervals[0].first;
          p.parm.capture.timeperframe.denominator = h.format.intervals[0].second;
        }
        SimStoreArg(call, p);
        return 0;
      }
      case VIDIOC_REQBUFS: {
        v4l2_requestbuffers r;
        if (!SimLoadArg(call, &r)) return -EINVAL;
        if (!capture || r.type != V4L2_BUF_TYPE_VIDEO_CAPTURE || r.memory != V4L2_MEMORY_MMAP)
          return -EINVAL;
        // A frame being rendered still occupies a buffer, so the set cannot be replaced until Poll
        // has finished with it.
        if (h.streaming || h.rendering != UINT32_MAX) return -EBUSY;
        // Like a camera's driver, only the handle that holds the buffers may
        // request or free them while it has them.
        if (video.streamer && video.streamer != &h) return -EBUSY;
        h.queued.clear();
        h.done.clear();
        h.buffer_count = std::min(r.count, kSimMaxBuffers);
        h.buffer_length = FrameSizeImage(h.format.fourcc, int(h.format.width), int(h.format.height));
        r.count = h.buffer_count;
        // Ownership begins with the buffers, before STREAMON. A count of 0 frees them and lets
        // another handle stream.
        video.streamer = h.buffer_count ? &h : nullptr;
        SimStoreArg(call, r);
        return 0;
      }
      case VIDIOC_QUERYBUF:
      case VIDIOC_QBUF: {
        v4l2_buffer b;
        if (!SimLoadArg(call, &b)) return -EINVAL;
        if (b.type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b.index >= h.buffer_count) return -EINVAL;
        if (call.request == VIDIOC_QUERYBUF) {
          b.memory = V4L2_MEMORY_MMAP;
          b.length = h.buffer_length;
          b.m.offset = b.index * kSimBufferOffsetStride;
          SimStoreArg(call, b);
          return 0;
        }
        // A buffer the kernel already has, whether waiting, finished or being rendered, is
        // refused; otherwise one index could be filled twice.
        if (std::find(h.queued.begin(), h.queued.end(), b.index) != h.queued.end() ||
            std::any_of(h.done.begin(), h.done.end(),
                        [&](const Node::Frame& f) { return f.index == b.index; }) ||
            h.rendering == b.index) {
          return -EINVAL;
        }
        h.queued.push_back(b.index);
        return 0;
      }
      case VIDIOC_DQBUF: {
        v4l2_buffer b;
        if (!SimLoadArg(call, &b)) return -EINVAL;
        if (b.type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return -EINVAL;
        // Does not wait. A client calls Poll first, since that is where frames are made.
        if (h.done.empty()) return -EAGAIN;
        Node::Frame f = std::move(h.done.front());
        h.done.pop_front();
        b.index = f.index;
        b.bytesused = uint32_t(f.bytes.size());
        b.memory = V4L2_MEMORY_MMAP;
        b.m.offset = f.index * kSimBufferOffsetStride;
        b.length = h.buffer_length;
        b.sequence = f.sequence;
        b.flags = V4L2_BUF_FLAG_MAPPED | V4L2_BUF_FLAG_DONE | V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
        b.field = V4L2_FIELD_NONE;
        b.timestamp.tv_sec = f.stamp_us / 1000000;
        b.timestamp.tv_usec = f.stamp_us % 1000000;
        SimStoreArg(call, b);
        // The frame's bytes leave in call.data, not through a mapping at m.offset.
        call.data = std::move(f.bytes);
        return 0;
      }
      case VIDIOC_STREAMON:
      case VIDIOC_STREAMOFF: {
        if (call.arg.size() != sizeof(int)) return -EINVAL;
        if (!capture) return -EINVAL;
        if (call.request == VIDIOC_STREAMON) {
          if (!h.buffer_count) return -EINVAL;
          // A second STREAMON changes nothing, so it does not restart the frame clock.
          if (!h.streaming) {
            h.streaming = true;
            h.next_due = std::chrono::steady_clock::now();
            const auto& iv = h.format.intervals.empty() ? std::make_pair(1u, 30u) : h.format.intervals[0];
            // The rate is cut to whole frames per second: 1/30 gives 30, and 2/15 gives 7.
            camera.SetStreamFormat(h.format.width, h.format.height,
                                   uint16_t(iv.second / std::max(1u, iv.first)));
          }
          return 0;
        }
        // The buffers stay allocated but leave both queues, so the client has to queue them again
        // before the next start.
        h.streaming = false;
        h.queued.clear();
        h.done.clear();
        return 0;
      }
      default:
        return -ENOTTY;
    }
  }();
  video_wake_.notify_all();
  return rc;
}

// Returns 1 when a frame can be dequeued, 0 on timeout, or a negative errno. The frame clock
// advances inside this loop, on the caller's thread, so frames are made while someone polls.
int SimKernel::Poll(int handle, int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  std::unique_lock<std::mutex> lock(mutex_);
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(0, timeout_ms));
  // A camera that leaves the bus does not tell the kernel; look again this often.
  const auto slice = std::chrono::milliseconds(10);
  for (;;) {
    // Looked up again on each pass, because the handle may have been closed while the lock was
    // released.
    auto it = handles_.find(handle);
    if (it == handles_.end()) return -EBADF;
    std::shared_ptr<Node> h = it->second;
    std::shared_ptr<SimCamera> camera = h->camera.lock();
    if (NodeGoneLocked(*h)) return -ENODEV;
    // Tested before the deadline, so a frame whose rendering ran past it still counts, and a
    // timeout of 0 reports what is ready without rendering.
    if (!h->done.empty()) return 1;
    const auto now = Clock::now();
    if (now >= deadline) return 0;
    const CameraVideo& video = video_[camera.get()];
    if (!h->streaming || video.stalled || h->rendering != UINT32_MAX) {
      video_wake_.wait_until(lock, std::min(deadline, now + slice));
      continue;
    }
    if (now < h->next_due) {
      video_wake_.wait_until(lock, std::min({deadline, h->next_due, now + slice}));
      continue;
    }
    const auto& iv = h->format.intervals.empty() ? std::make_pair(1u, 30u) : h->format.intervals[0];
    // An interval of 1/30 gives 33333 microseconds; max guards the division against a zero
    // denominator.
    const auto period = std::chrono::microseconds(int64_t(iv.first) * 1000000 / std::max(1u, iv.second));
    // Take a period of 33 ms and a frame due at 0. A poll at 50 ms leaves next_due at 33, so one
    // more frame follows at once; a poll at 200 ms moves it to 233. The skipped periods use no
    // sequence numbers and are not counted as missed.
    h->next_due += period;
    // A camera that fell behind catches up rather than bursting.
    if (h->next_due + period < now) h->next_due = now + period;
    // Taken before the buffer check, so a missed frame shows as a gap: if number 4 finds no
    // buffer, the next frame delivered is 5 or later.
    const uint32_t sequence = h->sequence++;
    if (h->queued.empty()) {
      ++video_[camera.get()].missed;
      continue;
    }
    const uint32_t index = h->queued.front();
    h->queued.pop_front();
    h->rendering = index;
    // Copied because S_PARM may change h->format once the lock is released.
    const SimFrameSize format = h->format;
    // Rendering runs unlocked, so ioctls and polls on other handles go on meanwhile. h->rendering
    // keeps this buffer from being queued again and a second poll from starting another frame.
    lock.unlock();
    Node::Frame frame;
    frame.index = index;
    frame.sequence = sequence;
    const auto scene_video = camera->SceneVideoSource();
    const bool ok = EncodeFrame(PoseOf(*camera), format.fourcc, int(format.width),
                                int(format.height), sequence, frame.bytes, scene_video.get());
    frame.stamp_us =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
    lock.lock();
    h->rendering = UINT32_MAX;
    if (!h->streaming || !ok) {
      // A failed rendering puts the buffer back at the front, which keeps the queue's order. If
      // the stream is off by now the frame is dropped and the buffer is left out of the queue.
      if (h->streaming) h->queued.push_front(index);
      video_wake_.notify_all();
      continue;
    }
    // The next pass finds the frame in done and returns 1, unless the handle or the camera has
    // gone in the meantime.
    h->done.push_back(std::move(frame));
    video_wake_.notify_all();
  }
}

}  // namespace sim
