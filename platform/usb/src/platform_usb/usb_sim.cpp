// The seam's calls routed to the simulated USB bus of the simulator.

#include <sys/time.h>

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform_usb/backend.h"
#include "simple_class/usb_bus.h"

namespace pusb {

// The opaque types of the seam, as this backend defines them.
struct SimUsbDevice {
  // Copied from the bus. Calls reach the device through record.model, while record.id tells
  // whether it is still attached.
  sim::UsbBus::DeviceRecord record;
  // References held on a device of a device list; a device handed to a
  // hot-plug callback or kept by a handle is a copy outside the count.
  int references = 0;
};

// Holds its own copy of the device, so a handle stays usable after the list it was opened from has
// been freed.
struct SimUsbHandle {
  SimUsbDevice device;
  // Interface numbers claimed through this handle; ReleaseInterface refuses a number that is not
  // in here.
  std::set<int> claimed;
};

namespace {

// What a registration asks for. The three ids are compared with the device unless they hold
// kHotplugMatchAny, and events is a bit mask.
struct SimUsbRegistration {
  int events;
  int vendor_id;
  int product_id;
  int device_class;
  HotplugCallbackFn callback;
  void* user_data;
  uint64_t first_event = 0;  // events before the registration are not its own
};

// One arrival or departure waiting for HandleEventsTimeoutCompleted. The sequence number lets a
// registration skip what happened before it.
struct SimUsbEvent {
  sim::UsbBus::DeviceRecord record;
  bool arrived;
  uint64_t sequence;
};

// Links the bus listener, which only queues events, with the event call, which runs the callbacks.
// The mutex guards the queue, the registrations and both counters.
struct SimUsbContext {
  int listener_id = 0;
  int debug_level = 0;
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<SimUsbEvent> pending;
  std::map<HotplugCallbackHandle, SimUsbRegistration> registrations;
  // Goes up with each registration, so a removed handle's number is not given out again.
  HotplugCallbackHandle next_handle = 1;
  uint64_t next_event = 0;
};

// The cast is valid only for a context made by this backend's Init; one from another backend has a
// different layout.
SimUsbContext* SimCtx(Context* ctx) { return reinterpret_cast<SimUsbContext*>(ctx); }
SimUsbDevice* SimDev(Device* device) { return reinterpret_cast<SimUsbDevice*>(device); }
SimUsbHandle* SimHandle(DeviceHandle* handle) { return reinterpret_cast<SimUsbHandle*>(handle); }

std::mutex sim_log_mutex;
LogCallback sim_log_callback = nullptr;

// Passes a message on if its level is no higher than the context's debug level: at debug level 3 a
// level 3 message goes out and a level 4 message is dropped. A null context drops it too. The
// callback runs outside the lock, so it may set a new one.
void SimUsbLog(SimUsbContext* ctx, int level, const char* message) {
  LogCallback callback;
  {
    std::lock_guard<std::mutex> lock(sim_log_mutex);
    callback = sim_log_callback;
  }
  if (callback != nullptr && ctx != nullptr && ctx->debug_level >= level) {
    callback(reinterpret_cast<Context*>(ctx), level, message);
  }
}

// Delivers the messages a test queued for the library to log; one without a
// context passes no level filter but the callback's, and an empty text goes
// out as no message at all (a null pointer).
void SimUsbLogQueued(SimUsbContext* ctx) {
  // The texts belong to the list taken here, which lives until the loop ends. A callback that
  // wants to keep a message must copy it.
  for (const auto& m : sim::UsbBus::Instance().TakeLibraryMessages()) {
    if (m.with_context) {
      SimUsbLog(ctx, m.level, m.text.empty() ? nullptr : m.text.c_str());
      continue;
    }
    LogCallback callback;
    {
      std::lock_guard<std::mutex> lock(sim_log_mutex);
      callback = sim_log_callback;
    }
    if (callback != nullptr) callback(nullptr, m.level, m.text.empty() ? nullptr : m.text.c_str());
  }
}

// With events set to arrivals only, vendor 0x1234 and the other two ids set to match any, the
// arrival of a 0x1234 device passes, its departure fails on the mask, and a 0x1235 device fails on
// the vendor.
bool SimUsbMatches(const SimUsbRegistration& reg, const sim::UsbDeviceIdentity& id, bool arrived) {
  const int event = arrived ? kHotplugDeviceArrived : kHotplugDeviceLeft;
  if ((reg.events & event) == 0) return false;
  if (reg.vendor_id != kHotplugMatchAny && reg.vendor_id != id.vendor_id) return false;
  if (reg.product_id != kHotplugMatchAny && reg.product_id != id.product_id) return false;
  if (reg.device_class != kHotplugMatchAny && reg.device_class != id.device_class) return false;
  return true;
}

constexpr int kSimHotplugEnumerate = 1;

// Keeps no members of its own. State lives in the contexts and handles it gives out, in the shared
// log callback and in the single UsbBus.
class SimulatedBackendImpl : public Backend {
 public:
  int Init(Context** ctx) override {
    sim::UsbBus& bus = sim::UsbBus::Instance();
    if (bus.InitFailure() != 0) {
      *ctx = nullptr;
      return bus.InitFailure();
    }
    auto* sc = new SimUsbContext();
    // The listener only stores the event and wakes a waiter; user callbacks run later, on the
    // thread that handles events. Numbering and queueing share one lock, so the queue stays in
    // sequence order.
    sc->listener_id = bus.AddListener([sc](const sim::UsbBus::DeviceRecord& record, bool arrived) {
      {
        std::lock_guard<std::mutex> lock(sc->mutex);
        sc->pending.push_back(SimUsbEvent{record, arrived, sc->next_event++});
      }
      // Notifying after the lock is released spares the woken thread from blocking on it at once.
      sc->cv.notify_all();
    });
    *ctx = reinterpret_cast<Context*>(sc);
    return kSuccess;
  }

  void Exit(Context* ctx) override {
    SimUsbContext* sc = SimCtx(ctx);
    if (sc == nullptr) return;
    // The listener holds a raw pointer to the context, so it must be removed before the context is
    // deleted.
    sim::UsbBus::Instance().RemoveListener(sc->listener_id);
    delete sc;
  }

  int HasCapability(uint32_t capability) override {
    if (capability == kCapHasHotplug) return sim::UsbBus::Instance().HotplugSupported() ? 1 : 0;
    return 0;
  }

  // A null context is accepted and changes nothing.
  int SetDebug(Context* ctx, int level) override {
    if (ctx != nullptr) SimCtx(ctx)->debug_level = level;
    return kSuccess;
  }

  void SetLogCb(Context* ctx, LogCallback callback, int mode) override {
    (void)ctx;
    // A mode without the global bit leaves the callback as it was.
    if (mode & kLogCbGlobal) {
      std::lock_guard<std::mutex> lock(sim_log_mutex);
      sim_log_callback = callback;
    }
  }

  int HotplugRegisterCallback(Context* ctx, int events, int flags, int vendor_id, int product_id,
                              int device_class, HotplugCallbackFn callback, void* user_data,
                              HotplugCallbackHandle* handle) override {
    SimUsbContext* sc = SimCtx(ctx);
    if (sc == nullptr || callback == nullptr) return kErrorInvalidParam;
    if (!sim::UsbBus::Instance().HotplugSupported()) return kErrorNotSupported;
    // Asked last, so a call refused for a bad argument or missing hot-plug support does not use up
    // a registration of the bus.
    if (!sim::UsbBus::Instance().TakeHotplugRegistration()) return kErrorNoMem;
    SimUsbRegistration reg{events, vendor_id, product_id, device_class, callback, user_data};
    HotplugCallbackHandle h;
    {
      std::lock_guard<std::mutex> lock(sc->mutex);
      // Taken under the same lock as the insertion. If events 0 to 4 are still queued, next_event
      // is 5 and this registration starts with event 5. Without this, a device whose arrival is
      // still queued could be reported by the enumeration below and again from the queue.
      reg.first_event = sc->next_event;
      h = sc->next_handle++;
      sc->registrations[h] = reg;
    }
    // Stored before the enumeration, so a callback can already find its own handle there.
    if (handle != nullptr) *handle = h;
    if (flags & kSimHotplugEnumerate) {
      for (const auto& record : sim::UsbBus::Instance().Devices()) {
        if (!SimUsbMatches(reg, record.model->Identity(), true)) continue;
        // The device lives on the stack for one callback. A callback that wants to go on using it
        // must open it, which makes a copy.
        SimUsbDevice device{record};
        callback(ctx, reinterpret_cast<Device*>(&device), kHotplugDeviceArrived, user_data);
      }
    }
    return kSuccess;
  }

  void HotplugDeregisterCallback(Context* ctx, HotplugCallbackHandle handle) override {
    SimUsbContext* sc = SimCtx(ctx);
    if (sc == nullptr) return;
    std::lock_guard<std::mutex> lock(sc->mutex);
    sc->registrations.erase(handle);
  }

  // Waits for queued events, takes them all at once and runs the matching callbacks on the calling
  // thread. Running out of time is no error: it returns kSuccess with no callback run.
  int HandleEventsTimeoutCompleted(Context* ctx, timeval* tv, int* completed) override {
    SimUsbContext* sc = SimCtx(ctx);
    if (sc == nullptr) return kErrorInvalidParam;
    std::deque<SimUsbEvent> events;
    // The bus is told the wait in microseconds: 2 s and 500000 us become 2500000, and a null tv
    // becomes INT64_MAX.
    sim::UsbBus::Instance().NoteEventWait(
        tv == nullptr ? INT64_MAX : static_cast<int64_t>(tv->tv_sec) * 1000000 + tv->tv_usec);
    {
      std::unique_lock<std::mutex> lock(sc->mutex);
      // Waits only when there is nothing to deliver and the caller's flag is not already set.
      if (sc->pending.empty() && (completed == nullptr || *completed == 0)) {
        // A null tv is limited to 60 seconds here, so even then the call returns in the end.
        const auto wait = tv == nullptr
                              ? std::chrono::microseconds(60LL * 1000 * 1000)
                              : std::chrono::seconds(tv->tv_sec) +
                                    std::chrono::microseconds(tv->tv_usec);
        sc->cv.wait_for(lock, wait, [sc] { return !sc->pending.empty(); });
      }
      // Swapping empties the queue in one step. The events are then handled without the lock, so
      // the listener can add more and callbacks can register or deregister.
      events.swap(sc->pending);
    }
    for (const auto& event : events) {
      const sim::UsbDeviceIdentity id = event.record.model->Identity();
      // Collected anew for each event, so a registration removed while one event is handled gets
      // none of the later ones. Copies are needed because callbacks may change the map.
      std::vector<std::pair<HotplugCallbackHandle, SimUsbRegistration>> targets;
      {
        std::lock_guard<std::mutex> lock(sc->mutex);
        for (const auto& entry : sc->registrations) {
          if (event.sequence >= entry.second.first_event &&
              SimUsbMatches(entry.second, id, event.arrived)) {
            targets.push_back(entry);
          }
        }
      }
      for (const auto& target : targets) {
        SimUsbDevice device{event.record};
        const int rc = target.second.callback(
            ctx, reinterpret_cast<Device*>(&device),
            event.arrived ? kHotplugDeviceArrived : kHotplugDeviceLeft, target.second.user_data);
        // A nonzero result ends the registration, as in libusb. The lock must be free here because
        // the deregistration takes it.
        if (rc != 0) HotplugDeregisterCallback(ctx, target.first);
      }
    }
    return kSuccess;
  }

  ssize_t GetDeviceList(Context* ctx, Device*** list) override {
    // Queued messages go out first, ahead of this call's own debug line.
    SimUsbLogQueued(SimCtx(ctx));
    const auto records = sim::UsbBus::Instance().Devices();
    SimUsbLog(SimCtx(ctx), kLogDebug,
              ("simulated bus lists " + std::to_string(records.size()) + " devices").c_str());
    // The extra slot holds the null pointer that FreeDeviceList stops at.
    auto** out = new Device*[records.size() + 1];
    for (size_t i = 0; i < records.size(); ++i) {
      out[i] = reinterpret_cast<Device*>(new SimUsbDevice{records[i], 1});
    }
    // Reported to the bus so that it can tell whether lists and references are given back. A list
    // of three adds 3 references and 1 list.
    sim::UsbBus::Instance().NoteDeviceReferences(static_cast<int64_t>(records.size()));
    sim::UsbBus::Instance().NoteDeviceLists(1);
    out[records.size()] = nullptr;
    *list = out;
    return static_cast<ssize_t>(records.size());
  }

  void FreeDeviceList(Device** list, int unref_devices) override {
    if (list == nullptr) return;
    sim::UsbBus::Instance().NoteDeviceLists(-1);
    // As in libusb, a list freed without "unref" leaves its devices
    // referenced (and so alive); the bus counts what stays behind.
    if (unref_devices != 0) {
      int64_t released = 0;
      for (Device** p = list; *p != nullptr; ++p) {
        SimUsbDevice* d = SimDev(*p);
        ++released;
        // Each listed device starts with one reference, so this normally brings it to zero and
        // deletes it.
        if (--d->references == 0) delete d;
      }
      // Balances the count from GetDeviceList: three devices freed with unref report -3.
      sim::UsbBus::Instance().NoteDeviceReferences(-released);
    }
    delete[] list;
  }

  int GetDeviceDescriptor(Device* device, DeviceDescriptor* descriptor) override {
    const sim::UsbDeviceIdentity id = SimDev(device)->record.model->Identity();
    *descriptor = DeviceDescriptor{};
    // The descriptor has been cleared by now, so a caller that ignores the error reads zeros and
    // not old data.
    if (id.descriptor_error != 0) return id.descriptor_error;
    // Length 18 and type 1 are what the USB standard sets for a device descriptor. The string
    // indexes stay zero, which means the device offers no strings.
    descriptor->bLength = 18;
    descriptor->bDescriptorType = 1;
    descriptor->bcdUSB = 0x0200;
    descriptor->bDeviceClass = id.device_class;
    descriptor->bMaxPacketSize0 = 64;
    descriptor->idVendor = id.vendor_id;
    descriptor->idProduct = id.product_id;
    descriptor->bcdDevice = id.bcd_device;
    descriptor->bNumConfigurations = 1;
    return kSuccess;
  }

  uint8_t GetBusNumber(Device* device) override { return SimDev(device)->record.bus_number; }

  int GetPortNumbers(Device* device, uint8_t* port_numbers, int length) override {
    const auto& path = SimDev(device)->record.port_path;
    // A path of three ports with length 2 is refused before a byte is written; length 3 is enough.
    if (length < 0 || static_cast<size_t>(length) < path.size()) return kErrorOverflow;
    for (size_t i = 0; i < path.size(); ++i) port_numbers[i] = path[i];
    return static_cast<int>(path.size());
  }

  int Open(Device* device, DeviceHandle** handle) override {
    *handle = nullptr;
    const SimUsbDevice* d = SimDev(device);
    // The device may have been unplugged since it was listed, so the bus is asked again by id.
    if (!sim::UsbBus::Instance().IsAttached(d->record.id)) return kErrorNoDevice;
    *handle = reinterpret_cast<DeviceHandle*>(new SimUsbHandle{*d, {}});
    return kSuccess;
  }

  // Opens the first match in the bus's order, so of two identical devices the later one cannot be
  // reached this way.
  DeviceHandle* OpenDeviceWithVidPid(Context* ctx, uint16_t vendor_id,
                                     uint16_t product_id) override {
    SimUsbLogQueued(SimCtx(ctx));
    for (const auto& record : sim::UsbBus::Instance().Devices()) {
      const sim::UsbDeviceIdentity id = record.model->Identity();
      if (id.vendor_id == vendor_id && id.product_id == product_id) {
        return reinterpret_cast<DeviceHandle*>(new SimUsbHandle{SimUsbDevice{record}, {}});
      }
    }
    SimUsbLog(SimCtx(ctx), kLogDebug, "no device with the requested ids");
    return nullptr;
  }

  void Close(DeviceHandle* handle) override { delete SimHandle(handle); }

  int ClaimInterface(DeviceHandle* handle, int interface_number) override {
    SimUsbHandle* h = SimHandle(handle);
    if (!Attached(h)) return kErrorNoDevice;
    const int rc = h->device.record.model->ClaimInterface(interface_number);
    // Recorded only after the model agrees, so claimed holds nothing that was refused.
    if (rc == kSuccess) h->claimed.insert(interface_number);
    return rc;
  }

  int ReleaseInterface(DeviceHandle* handle, int interface_number) override {
    SimUsbHandle* h = SimHandle(handle);
    // The claim is forgotten before the attachment check. After an unplug the first release gives
    // kErrorNoDevice and a second one kErrorNotFound.
    if (h->claimed.erase(interface_number) == 0) return kErrorNotFound;
    if (!Attached(h)) return kErrorNoDevice;
    return h->device.record.model->ReleaseInterface(interface_number);
  }

  int ControlTransfer(DeviceHandle* handle, uint8_t request_type, uint8_t request, uint16_t value,
                      uint16_t index, unsigned char* data, uint16_t length,
                      unsigned int timeout_ms) override {
    SimUsbHandle* h = SimHandle(handle);
    if (!Attached(h)) return kErrorNoDevice;
    return h->device.record.model->ControlTransfer(request_type, request, value, index, data,
                                                   length, timeout_ms);
  }

  int BulkTransfer(DeviceHandle* handle, unsigned char endpoint, unsigned char* data, int length,
                   int* transferred, unsigned int timeout_ms) override {
    SimUsbHandle* h = SimHandle(handle);
    int moved = 0;
    int rc = kErrorNoDevice;
    if (Attached(h)) {
      rc = h->device.record.model->BulkTransfer(endpoint, data, length, &moved, timeout_ms);
    }
    // Written on failure too: a detached device reports 0 bytes moved.
    if (transferred != nullptr) *transferred = moved;
    return rc;
  }

  // Hands the time to the bus and does not itself sleep.
  void Pause(unsigned int ms) override { sim::UsbBus::Instance().Advance(ms); }

 private:
  // Asked of the bus on each call, since the copy in the handle does not change when the device is
  // unplugged.
  static bool Attached(const SimUsbHandle* h) {
    return sim::UsbBus::Instance().IsAttached(h->device.record.id);
  }
};

}  // namespace

Backend& SimulatedBackend() {
  // One object shared by all callers, created on the first call.
  static SimulatedBackendImpl backend;
  return backend;
}

}  // namespace pusb
