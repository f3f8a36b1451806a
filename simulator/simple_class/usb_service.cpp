#include "usb_service.h"

#include <deque>
#include <mutex>
#include <utility>

#include "camera_binding.h"
#include "sim/sim_host.h"
#include "sim/sim_wire.h"
#include "usb_bus.h"

namespace sim {
namespace {

struct UsbSvcEvent {
  int64_t sequence;
  bool arrived;
  UsbBus::DeviceRecord record;
};

// Recent hot-plug events, numbered, for clients that poll.
class UsbSvcEventLog {
 public:
  static UsbSvcEventLog& Instance() {
    static UsbSvcEventLog* log = new UsbSvcEventLog();
    return *log;
  }
  void Add(const UsbBus::DeviceRecord& record, bool arrived) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(UsbSvcEvent{next_++, arrived, record});
    while (events_.size() > 1024) events_.pop_front();
  }
  int64_t Since(int64_t from, std::vector<UsbSvcEvent>& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& e : events_) {
      if (from >= 0 && e.sequence >= from) out.push_back(e);
    }
    return next_;
  }

 private:
  UsbSvcEventLog() {
    UsbBus::Instance().AddListener(
        [this](const UsbBus::DeviceRecord& record, bool arrived) { Add(record, arrived); });
  }
  std::mutex mutex_;
  std::deque<UsbSvcEvent> events_;
  int64_t next_ = 0;
};

void UsbSvcWriteDevice(WireWriter& w, const UsbBus::DeviceRecord& d) {
  const UsbDeviceIdentity id = d.model->Identity();
  w.I64(static_cast<int64_t>(d.id));
  w.U32(id.vendor_id);
  w.U32(id.product_id);
  w.U32(id.bcd_device);
  w.U8(id.device_class);
  w.U8(d.bus_number);
  w.Bytes(d.port_path);
}

std::shared_ptr<UsbDeviceModel> UsbSvcFind(int64_t id) {
  for (const auto& d : UsbBus::Instance().Devices()) {
    if (static_cast<int64_t>(d.id) == id) return d.model;
  }
  return nullptr;
}

}  // namespace

bool HandleUsbRequest(const uint8_t* request, size_t size, std::vector<uint8_t>& reply) {
  UsbSvcEventLog::Instance();
  WireReader r(request, size);
  WireWriter w;
  uint8_t op = 0;
  if (!r.U8(op)) return false;
  UsbBus& bus = UsbBus::Instance();
  switch (op) {
    case 'L': {
      const auto devices = bus.Devices();
      w.I32(0);
      w.U32(static_cast<uint32_t>(devices.size()));
      for (const auto& d : devices) UsbSvcWriteDevice(w, d);
      break;
    }
    case 'c':
    case 'r': {
      int64_t id;
      int32_t iface;
      if (!r.I64(id) || !r.I32(iface)) return false;
      auto model = UsbSvcFind(id);
      if (!model) {
        w.I32(kUsbErrorNoDevice);
      } else {
        w.I32(op == 'c' ? model->ClaimInterface(iface) : model->ReleaseInterface(iface));
      }
      break;
    }
    case 'T': {
      int64_t id;
      uint8_t type, req;
      uint32_t value, index, length, timeout;
      std::vector<uint8_t> out;
      if (!r.I64(id) || !r.U8(type) || !r.U8(req) || !r.U32(value) || !r.U32(index) ||
          !r.U32(length) || !r.U32(timeout) || !r.Bytes(out) || length > 0xFFFF) {
        return false;
      }
      std::vector<uint8_t> data(length, 0);
      if (!(type & 0x80)) {
        if (out.size() != length) return false;
        data = out;
      }
      auto model = UsbSvcFind(id);
      const int rc = model ? model->ControlTransfer(type, req, static_cast<uint16_t>(value),
                                                    static_cast<uint16_t>(index), data.data(),
                                                    static_cast<uint16_t>(length), timeout)
                           : kUsbErrorNoDevice;
      w.I32(rc);
      if ((type & 0x80) && rc > 0) {
        w.Bytes(data.data(), static_cast<size_t>(rc));
      } else {
        w.Bytes(nullptr, 0);
      }
      break;
    }
    case 'B': {
      int64_t id;
      uint8_t endpoint;
      uint32_t length, timeout;
      std::vector<uint8_t> out;
      if (!r.I64(id) || !r.U8(endpoint) || !r.U32(length) || !r.U32(timeout) || !r.Bytes(out) ||
          length > kUsbServiceMaxTransfer) {
        return false;
      }
      const bool in = (endpoint & 0x80) != 0;
      std::vector<uint8_t> data(length, 0);
      if (!in) {
        if (out.size() != length) return false;
        data = std::move(out);
      }
      auto model = UsbSvcFind(id);
      int moved = 0;
      const int rc = model ? model->BulkTransfer(endpoint, data.data(), static_cast<int>(length),
                                                 &moved, timeout)
                           : kUsbErrorNoDevice;
      w.I32(rc);
      w.I32(moved);
      if (in && moved > 0) {
        w.Bytes(data.data(), static_cast<size_t>(moved));
      } else {
        w.Bytes(nullptr, 0);
      }
      break;
    }
    case 'P': {
      uint32_t ms;
      if (!r.U32(ms)) return false;
      bus.Advance(ms);
      w.I32(0);
      break;
    }
    case 'E': {
      int64_t from;
      if (!r.I64(from)) return false;
      std::vector<UsbSvcEvent> events;
      const int64_t next = UsbSvcEventLog::Instance().Since(from, events);
      w.I32(0);
      w.I64(next);
      w.U32(static_cast<uint32_t>(events.size()));
      for (const auto& e : events) {
        w.U8(e.arrived ? 1 : 0);
        UsbSvcWriteDevice(w, e.record);
      }
      break;
    }
    case 'H':
      w.I32(bus.InitFailure());
      w.U8(bus.HotplugSupported() ? 1 : 0);
      break;
    default:
      return false;
  }
  reply = std::move(w.buffer());
  return true;
}

void RegisterUsbService(SimHost& host) {
  UsbSvcEventLog::Instance();
  host.RegisterService(kServiceUsb, [](uint64_t, const uint8_t* request, size_t size,
                                       std::vector<uint8_t>& reply) {
    return HandleUsbRequest(request, size, reply);
  });
}

}  // namespace sim
