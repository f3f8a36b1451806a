// The seam's calls sent to the simulated USB bus of a simulator host over its
// socket (VEYRA_SIMULATOR names the socket).

#include <sys/time.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform_usb/backend.h"
#include "sim/sim_client.h"
#include "sim/sim_wire.h"
#include "simple_class/camera_binding.h"
#include "simple_class/usb_service.h"

namespace pusb {

// Answers the Backend calls by exchanging messages with a simulator host. A request starts with a
// service byte and a one-letter operation, and the reply is read field by field in a fixed order,
// so both ends must agree on it. Devices are snapshots decoded from replies, and later calls name
// them to the host by id. Hot-plug events are polled for: a context keeps the position of the next
// event, and the thread that handles events fetches from there and runs the callbacks. Socket
// channels are opened as needed and shared by the contexts of one backend object.
struct RemoteUsbDevice {
  int64_t id = 0;
  DeviceDescriptor descriptor;
  uint8_t bus_number = 0;
  std::vector<uint8_t> port_path;
};

// The device is a copy, so the handle outlives the list it came from. The claims are kept on this
// side and checked before a release is sent.
struct RemoteUsbHandle {
  RemoteUsbDevice device;
  std::set<int> claimed;
};

namespace {

// Unlike a position in the event stream, which the context keeps for all its registrations, these
// filters belong to one callback.
struct RemoteUsbRegistration {
  int events;
  int vendor_id;
  int product_id;
  int device_class;
  HotplugCallbackFn callback;
  void* user_data;
};

// The mutex guards the members below. It is released around socket calls and user callbacks, which
// may be slow or come back into this backend.
struct RemoteUsbContext {
  std::mutex mutex;
  // Position in the host's event stream from which the next poll asks; -1 until the host has given
  // one.
  int64_t next_event = -1;
  std::map<HotplugCallbackHandle, RemoteUsbRegistration> registrations;
  HotplugCallbackHandle next_handle = 1;
};

RemoteUsbContext* RemCtx(Context* ctx) { return reinterpret_cast<RemoteUsbContext*>(ctx); }
RemoteUsbDevice* RemDev(Device* device) { return reinterpret_cast<RemoteUsbDevice*>(device); }
RemoteUsbHandle* RemHandle(DeviceHandle* handle) {
  return reinterpret_cast<RemoteUsbHandle*>(handle);
}

// The fields must be read in the order the host writes them. A reply that ends early gives false
// and leaves the device partly filled, so callers must throw it away.
bool RemReadDevice(sim::WireReader& r, RemoteUsbDevice& d) {
  uint32_t vid, pid, bcd;
  uint8_t cls;
  if (!r.I64(d.id) || !r.U32(vid) || !r.U32(pid) || !r.U32(bcd) || !r.U8(cls) ||
      !r.U8(d.bus_number) || !r.Bytes(d.port_path)) {
    return false;
  }
  d.descriptor = DeviceDescriptor{};
  d.descriptor.bLength = 18;
  d.descriptor.bDescriptorType = 1;
  d.descriptor.bcdUSB = 0x0200;
  d.descriptor.bDeviceClass = cls;
  d.descriptor.bMaxPacketSize0 = 64;
  // Ids travel as 32-bit values and are cut to the 16 bits a USB descriptor has, so 0x1234 passes
  // through unchanged.
  d.descriptor.idVendor = static_cast<uint16_t>(vid);
  d.descriptor.idProduct = static_cast<uint16_t>(pid);
  d.descriptor.bcdDevice = static_cast<uint16_t>(bcd);
  d.descriptor.bNumConfigurations = 1;
  return true;
}

// Tests the event bit first, then the three ids, where kHotplugMatchAny accepts every value. The
// ids come from the descriptor snapshot, so a departed device can still be matched.
bool RemMatches(const RemoteUsbRegistration& reg, const DeviceDescriptor& d, bool arrived) {
  const int event = arrived ? kHotplugDeviceArrived : kHotplugDeviceLeft;
  if ((reg.events & event) == 0) return false;
  if (reg.vendor_id != kHotplugMatchAny && reg.vendor_id != d.idVendor) return false;
  if (reg.product_id != kHotplugMatchAny && reg.product_id != d.idProduct) return false;
  if (reg.device_class != kHotplugMatchAny && reg.device_class != d.bDeviceClass) return false;
  return true;
}

constexpr int kRemHotplugEnumerate = 1;
// A transfer's reply may take as long as the transfer's own deadline.
constexpr int kRemSlackMs = 5000;

// Holds only the socket path and the open channels; what belongs to one context or handle is kept
// in that object.
class RemoteBackendImpl : public Backend {
 public:
  explicit RemoteBackendImpl(std::string socket_path) : socket_path_(std::move(socket_path)) {}

  int Init(Context** ctx) override {
    *ctx = nullptr;
    std::vector<uint8_t> reply;
    int32_t failure = 0;
    // No answer from the host counts as a missing device, and an answer too short to read as
    // kErrorOther. A failure code sent by the host is returned unchanged.
    if (!Call({'H'}, reply, 0)) return kErrorNoDevice;
    sim::WireReader r(reply);
    if (!r.I32(failure)) return kErrorOther;
    if (failure != 0) return failure;
    auto* rc = new RemoteUsbContext();
    // Fetches the current position and drops the events that come with it. If this fails the
    // position is -1, and the first poll starts from that value.
    rc->next_event = NextEvent(-1);
    *ctx = reinterpret_cast<Context*>(rc);
    return kSuccess;
  }

  void Exit(Context* ctx) override { delete RemCtx(ctx); }

  int HasCapability(uint32_t capability) override {
    if (capability != kCapHasHotplug) return 0;
    std::vector<uint8_t> reply;
    if (!Call({'H'}, reply, 0)) return 0;
    sim::WireReader r(reply);
    int32_t failure;
    uint8_t hotplug = 0;
    // The status is read first because it precedes the hot-plug byte in the reply. If either is
    // missing, hot-plug counts as unsupported.
    return r.I32(failure) && r.U8(hotplug) ? hotplug : 0;
  }

  // Debug levels are accepted and ignored, as this backend sends no log messages.
  int SetDebug(Context*, int) override { return kSuccess; }
  void SetLogCb(Context*, LogCallback, int) override {}

  int HotplugRegisterCallback(Context* ctx, int events, int flags, int vendor_id, int product_id,
                              int device_class, HotplugCallbackFn callback, void* user_data,
                              HotplugCallbackHandle* handle) override {
    RemoteUsbContext* rc = RemCtx(ctx);
    if (rc == nullptr || callback == nullptr) return kErrorInvalidParam;
    // Costs a round trip to the host, so a lost connection also shows up here as
    // kErrorNotSupported.
    if (HasCapability(kCapHasHotplug) == 0) return kErrorNotSupported;
    const RemoteUsbRegistration reg{events, vendor_id, product_id, device_class, callback,
                                    user_data};
    HotplugCallbackHandle h;
    {
      std::lock_guard<std::mutex> lock(rc->mutex);
      h = rc->next_handle++;
      rc->registrations[h] = reg;
    }
    // Stored before the enumeration, so a callback can already look up its own handle.
    if (handle != nullptr) *handle = h;
    if (flags & kRemHotplugEnumerate) {
      // The listed devices live until this loop ends. A callback must open a device it wants to
      // use afterwards and not keep the pointer.
      for (auto& d : List()) {
        if (RemMatches(reg, d.descriptor, true)) {
          callback(ctx, reinterpret_cast<Device*>(&d), kHotplugDeviceArrived, user_data);
        }
      }
    }
    return kSuccess;
  }

  void HotplugDeregisterCallback(Context* ctx, HotplugCallbackHandle handle) override {
    RemoteUsbContext* rc = RemCtx(ctx);
    if (rc == nullptr) return;
    std::lock_guard<std::mutex> lock(rc->mutex);
    rc->registrations.erase(handle);
  }

  // Polls the host for hot-plug events until some arrive or the time is up.
  int HandleEventsTimeoutCompleted(Context* ctx, timeval* tv, int* completed) override {
    RemoteUsbContext* rc = RemCtx(ctx);
    if (rc == nullptr) return kErrorInvalidParam;
    const auto budget = tv == nullptr ? std::chrono::microseconds(60LL * 1000 * 1000)
                                      : std::chrono::seconds(tv->tv_sec) +
                                            std::chrono::microseconds(tv->tv_usec);
    // The steady clock keeps the wait right when the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + budget;
    for (;;) {
      std::vector<std::pair<bool, RemoteUsbDevice>> events;
      int64_t from;
      {
        // Held only to read the position; the socket call that follows must not block
        // registrations from other threads.
        std::lock_guard<std::mutex> lock(rc->mutex);
        from = rc->next_event;
      }
      const int64_t next = Events(from, events);
      {
        std::lock_guard<std::mutex> lock(rc->mutex);
        // A failed poll returns -1 and leaves the position alone, so the next one asks from the
        // same place.
        if (next >= 0) rc->next_event = next;
      }
      for (auto& e : events) Deliver(ctx, rc, e.second, e.first);
      // Tested after the poll, so even a zero timeout or a completed flag that is already set gets
      // one look at the host.
      if (!events.empty() || (completed != nullptr && *completed != 0) ||
          std::chrono::steady_clock::now() >= deadline) {
        return kSuccess;
      }
      // Limits the load on the host. With a budget of 50 ms and quick replies, polls happen at
      // about 0, 20, 40 and 60 ms, and the last one ends the call.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // If the host cannot be reached, the result is an empty list with count 0 and not an error code.
  // The caller must free that list too.
  ssize_t GetDeviceList(Context*, Device*** list) override {
    const auto devices = List();
    auto** out = new Device*[devices.size() + 1];
    for (size_t i = 0; i < devices.size(); ++i) {
      out[i] = reinterpret_cast<Device*>(new RemoteUsbDevice(devices[i]));
    }
    out[devices.size()] = nullptr;
    *list = out;
    return static_cast<ssize_t>(devices.size());
  }

  // The devices are deleted with the list whatever the unref argument says. One that is still
  // needed must be opened first, since opening makes a copy.
  void FreeDeviceList(Device** list, int) override {
    if (list == nullptr) return;
    for (Device** p = list; *p != nullptr; ++p) delete RemDev(*p);
    delete[] list;
  }

  // Answered from the snapshot without asking the host, so it also works for a device that has
  // since been unplugged.
  int GetDeviceDescriptor(Device* device, DeviceDescriptor* descriptor) override {
    *descriptor = RemDev(device)->descriptor;
    return kSuccess;
  }
  uint8_t GetBusNumber(Device* device) override { return RemDev(device)->bus_number; }
  int GetPortNumbers(Device* device, uint8_t* port_numbers, int length) override {
    const auto& path = RemDev(device)->port_path;
    // The whole path must fit: three ports with length 2 give kErrorOverflow and nothing is
    // written.
    if (length < 0 || static_cast<size_t>(length) < path.size()) return kErrorOverflow;
    for (size_t i = 0; i < path.size(); ++i) port_numbers[i] = path[i];
    return static_cast<int>(path.size());
  }

  int Open(Device* device, DeviceHandle** handle) override {
    *handle = nullptr;
    // Lists again to learn whether the device is still there. The handle gets the fresh snapshot,
    // while the caller's device is only read for its id.
    for (const auto& d : List()) {
      if (d.id == RemDev(device)->id) {
        *handle = reinterpret_cast<DeviceHandle*>(new RemoteUsbHandle{d, {}});
        return kSuccess;
      }
    }
    return kErrorNoDevice;
  }

  DeviceHandle* OpenDeviceWithVidPid(Context*, uint16_t vendor_id, uint16_t product_id) override {
    // The first match in the host's order wins; a failed listing looks the same as no match.
    for (const auto& d : List()) {
      if (d.descriptor.idVendor == vendor_id && d.descriptor.idProduct == product_id) {
        return reinterpret_cast<DeviceHandle*>(new RemoteUsbHandle{d, {}});
      }
    }
    return nullptr;
  }

  void Close(DeviceHandle* handle) override { delete RemHandle(handle); }

  int ClaimInterface(DeviceHandle* handle, int interface_number) override {
    RemoteUsbHandle* h = RemHandle(handle);
    const int rc = InterfaceCall('c', h->device.id, interface_number);
    // Noted only when the host agrees, so a refused claim cannot be released later.
    if (rc == kSuccess) h->claimed.insert(interface_number);
    return rc;
  }

  int ReleaseInterface(DeviceHandle* handle, int interface_number) override {
    RemoteUsbHandle* h = RemHandle(handle);
    // The claim is dropped before the host is asked, so a release that fails on the way is not
    // sent a second time.
    if (h->claimed.erase(interface_number) == 0) return kErrorNotFound;
    return InterfaceCall('r', h->device.id, interface_number);
  }

  int ControlTransfer(DeviceHandle* handle, uint8_t request_type, uint8_t request, uint16_t value,
                      uint16_t index, unsigned char* data, uint16_t length,
                      unsigned int timeout_ms) override {
    sim::WireWriter w;
    w.U8(sim::kServiceUsb);
    w.U8('T');
    w.I64(RemHandle(handle)->device.id);
    w.U8(request_type);
    w.U8(request);
    w.U32(value);
    w.U32(index);
    w.U32(length);
    w.U32(timeout_ms);
    // The top bit of the request type gives the direction in USB: 0xC0 reads from the device and
    // 0x40 writes to it.
    const bool in = (request_type & 0x80) != 0;
    // A read sends no data, only the length wanted; a write sends its bytes along.
    w.Bytes(in ? nullptr : data, in ? 0 : length);
    std::vector<uint8_t> reply;
    if (!CallRaw(w.buffer(), reply, timeout_ms)) return kErrorNoDevice;
    sim::WireReader r(reply);
    int32_t rc;
    std::vector<uint8_t> back;
    // The size must be checked before the copy below, because the caller's buffer has room for
    // length bytes only.
    if (!r.I32(rc) || !r.Bytes(back) || back.size() > length) return kErrorIo;
    if (in && !back.empty()) std::copy(back.begin(), back.end(), data);
    return rc;
  }

  int BulkTransfer(DeviceHandle* handle, unsigned char endpoint, unsigned char* data, int length,
                   int* transferred, unsigned int timeout_ms) override {
    // Set at the start so that each early return leaves 0 there.
    if (transferred != nullptr) *transferred = 0;
    // The negative test comes first, as the cast would turn -1 into a huge unsigned number.
    if (length < 0 || static_cast<uint32_t>(length) > sim::kUsbServiceMaxTransfer) {
      return kErrorInvalidParam;
    }
    sim::WireWriter w;
    w.U8(sim::kServiceUsb);
    w.U8('B');
    w.I64(RemHandle(handle)->device.id);
    w.U8(endpoint);
    w.U32(static_cast<uint32_t>(length));
    w.U32(timeout_ms);
    // The top bit of the endpoint address gives the direction: 0x81 reads and 0x02 writes.
    const bool in = (endpoint & 0x80) != 0;
    w.Bytes(in ? nullptr : data, in ? 0 : static_cast<size_t>(length));
    std::vector<uint8_t> reply;
    if (!CallRaw(w.buffer(), reply, timeout_ms)) return kErrorNoDevice;
    sim::WireReader r(reply);
    int32_t rc, moved;
    std::vector<uint8_t> back;
    // More data than was asked for is treated as a broken reply and nothing is copied.
    if (!r.I32(rc) || !r.I32(moved) || !r.Bytes(back) || back.size() > static_cast<size_t>(length)) {
      return kErrorIo;
    }
    if (in && !back.empty()) std::copy(back.begin(), back.end(), data);
    if (transferred != nullptr) *transferred = moved;
    return rc;
  }

  void Pause(unsigned int ms) override {
    sim::WireWriter w;
    w.U8(sim::kServiceUsb);
    w.U8('P');
    w.U32(ms);
    std::vector<uint8_t> reply;
    // The reply is read but not examined, since the method has no way to report a failure.
    CallRaw(w.buffer(), reply, 0);
  }

 private:
  sim::RemoteChannel& Channel(unsigned extra_ms) {
    // One channel per deadline class keeps a long transfer's wait from
    // shortening the others.
    std::lock_guard<std::mutex> lock(mutex_);
    const int timeout = sim::SimClientTimeoutMs() + static_cast<int>(extra_ms);
    // The key is the full timeout: a base of 3000 ms with 6000 ms extra uses the channel filed
    // under 9000. Entries are not removed while the backend lives, so the returned reference stays
    // valid after the lock is released.
    auto& slot = channels_[timeout];
    if (!slot) slot = std::make_unique<sim::RemoteChannel>(socket_path_, timeout);
    return *slot;
  }

  // A transfer with a 1000 ms deadline waits 1000 + 5000 ms on top of the base timeout, so the
  // host can report the device's own timeout before the socket gives up. Zero means the base
  // timeout alone.
  bool CallRaw(const std::vector<uint8_t>& request, std::vector<uint8_t>& reply, unsigned extra_ms) {
    return Channel(extra_ms == 0 ? 0 : extra_ms + kRemSlackMs).Call(request, reply) == 0;
  }

  // For requests that are a bare operation letter: the service byte is put in front, so {'L'} goes
  // out as two bytes.
  bool Call(std::vector<uint8_t> body, std::vector<uint8_t>& reply, unsigned extra_ms) {
    body.insert(body.begin(), sim::kServiceUsb);
    return CallRaw(body, reply, extra_ms);
  }

  // Failure and an empty bus look the same to callers: both give an empty vector.
  std::vector<RemoteUsbDevice> List() {
    std::vector<RemoteUsbDevice> out;
    std::vector<uint8_t> reply;
    if (!Call({'L'}, reply, 0)) return out;
    sim::WireReader r(reply);
    int32_t rc;
    uint32_t n;
    if (!r.I32(rc) || !r.U32(n)) return out;
    for (uint32_t i = 0; i < n; ++i) {
      RemoteUsbDevice d;
      // One unreadable device discards the whole list, because the fields after it can no longer
      // be located.
      if (!RemReadDevice(r, d)) return {};
      out.push_back(std::move(d));
    }
    return out;
  }

  int64_t NextEvent(int64_t from) {
    std::vector<std::pair<bool, RemoteUsbDevice>> ignored;
    return Events(from, ignored);
  }

  // Asks for what happened from the given position on, appends it to events and returns the
  // position for the next request, or -1 when the exchange fails.
  int64_t Events(int64_t from, std::vector<std::pair<bool, RemoteUsbDevice>>& events) {
    sim::WireWriter w;
    w.U8(sim::kServiceUsb);
    w.U8('E');
    w.I64(from);
    std::vector<uint8_t> reply;
    if (!CallRaw(w.buffer(), reply, 0)) return -1;
    sim::WireReader r(reply);
    int32_t rc;
    int64_t next;
    uint32_t n;
    if (!r.I32(rc) || !r.I64(next) || !r.U32(n)) return -1;
    for (uint32_t i = 0; i < n; ++i) {
      uint8_t arrived;
      RemoteUsbDevice d;
      if (!r.U8(arrived) || !RemReadDevice(r, d)) return -1;
      events.emplace_back(arrived != 0, std::move(d));
    }
    return next;
  }

  // Picks the matching registrations under the lock and calls them after releasing it, so a
  // callback may register or deregister. They are called one after another with the same device
  // object.
  void Deliver(Context* ctx, RemoteUsbContext* rc, RemoteUsbDevice& device, bool arrived) {
    std::vector<std::pair<HotplugCallbackHandle, RemoteUsbRegistration>> targets;
    {
      std::lock_guard<std::mutex> lock(rc->mutex);
      for (const auto& entry : rc->registrations) {
        if (RemMatches(entry.second, device.descriptor, arrived)) targets.push_back(entry);
      }
    }
    for (const auto& t : targets) {
      const int result = t.second.callback(ctx, reinterpret_cast<Device*>(&device),
                                           arrived ? kHotplugDeviceArrived : kHotplugDeviceLeft,
                                           t.second.user_data);
      // A nonzero result ends the registration, as libusb does.
      if (result != 0) HotplugDeregisterCallback(ctx, t.first);
    }
  }

  // Claim and release differ only in the operation letter. No reply gives kErrorNoDevice, an
  // unreadable one kErrorIo, and otherwise the host's own result is returned.
  int InterfaceCall(uint8_t op, int64_t id, int interface_number) {
    sim::WireWriter w;
    w.U8(sim::kServiceUsb);
    w.U8(op);
    w.I64(id);
    w.I32(interface_number);
    std::vector<uint8_t> reply;
    if (!CallRaw(w.buffer(), reply, 0)) return kErrorNoDevice;
    sim::WireReader r(reply);
    int32_t rc;
    return r.I32(rc) ? rc : kErrorIo;
  }

  std::string socket_path_;
  // Guards the channel map during lookup only; the exchange itself runs after it is released.
  std::mutex mutex_;
  std::map<int, std::unique_ptr<sim::RemoteChannel>> channels_;
};

}  // namespace

// Each call makes a separate backend that the caller owns. Nothing is sent to the host until the
// first request, so a wrong path shows up in Init and not here.
std::unique_ptr<Backend> MakeRemoteSimulatedBackend(const std::string& socket_path) {
  return std::make_unique<RemoteBackendImpl>(socket_path);
}

}  // namespace pusb
