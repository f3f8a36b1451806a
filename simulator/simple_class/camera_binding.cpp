#include "camera_binding.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "sim/sim_camera.h"
#include "sim/sim_extensions.h"
#include "sim/sim_host.h"
#include "sim/sim_kernel.h"
#include "usb_service.h"

namespace sim {
namespace {

struct ScThreshold {
  uint16_t product_id;
  int version[4];
};

// The first firmware of each camera that answers under the new ids.
constexpr ScThreshold kScThresholds[] = {
    {0x4C01, {1, 4, 8, 8}}, {0x4C02, {6, 0, 6, 8}}, {0x4C03, {3, 3, 0, 8}},
    {0x4C04, {3, 3, 0, 8}}, {0x4C05, {0, 3, 5, 8}}, {0x4C06, {0, 3, 5, 8}},
};

bool ScParseVersion(const std::string& text, int v[5]) {
  if (std::sscanf(text.c_str(), "v%d.%d.%d.%d_build%d", &v[0], &v[1], &v[2], &v[3], &v[4]) == 5) {
    return true;
  }
  return std::sscanf(text.c_str(), "v%d.%d.%d.%d_fac_build%d", &v[0], &v[1], &v[2], &v[3],
                     &v[4]) == 5;
}

std::map<std::string, std::string> ScDefaultFiles() {
  return {
      {"A:\\AFLOG\\factory\\COMMON.txt", "boot ok\nsensor ok\nusb3 link up\n"},
      {"A:\\AFLOG\\factory\\STAT.txt", "uptime 3600\nresets 0\n"},
      {"A:\\AFLOG\\factory\\FOCUS.txt", "af passes 12\n"},
  };
}

}  // namespace

std::map<std::string, std::string> DefaultCameraLogFiles() { return ScDefaultFiles(); }

void SimpleClassIdsFor(uint16_t product_id, const std::string& firmware_version,
                       uint16_t* vendor_id, uint16_t* simple_product_id) {
  bool use_new = true;
  int v[5] = {};
  for (const auto& row : kScThresholds) {
    if (row.product_id != product_id || !ScParseVersion(firmware_version, v)) continue;
    for (int i = 0; i < 4; ++i) {
      if (v[i] != row.version[i]) {
        use_new = v[i] > row.version[i];
        break;
      }
    }
  }
  *vendor_id = use_new ? 0x2E1A : 0x4255;
  *simple_product_id = use_new ? 0x4C07 : 0x1234;
}

std::string NextFirmwareVersion(const std::string& version) {
  const size_t pos = version.rfind("build");
  if (pos != std::string::npos) {
    const std::string digits = version.substr(pos + 5);
    if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos) {
      return version.substr(0, pos + 5) + std::to_string(std::stoll(digits) + 1);
    }
  }
  return version + "_1";
}

SimpleClassBinding::SimpleClassBinding(std::weak_ptr<SimCamera> camera, SimpleClassOptions options)
    : camera_(std::move(camera)), options_(std::move(options)) {}

std::shared_ptr<SimpleClassBinding> SimpleClassBinding::Bind(std::shared_ptr<SimCamera> camera,
                                                             SimpleClassOptions options) {
  if (options.files.empty()) options.files = ScDefaultFiles();
  std::shared_ptr<SimpleClassBinding> binding(new SimpleClassBinding(camera, std::move(options)));
  std::weak_ptr<SimpleClassBinding> weak = binding;
  camera->AddStateListener([weak](SimCamera& cam, UsbState state) {
    if (auto self = weak.lock()) self->OnCameraState(cam, static_cast<int>(state));
  });
  return binding;
}

void SimpleClassBinding::SetFaults(const SimpleClassFaults& faults) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_ = faults;
}

std::shared_ptr<SimpleClassDevice> SimpleClassBinding::device() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return device_;
}

int SimpleClassBinding::accepted_images() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return accepted_;
}

void SimpleClassBinding::OnCameraState(SimCamera& camera, int state) {
  if (state == static_cast<int>(UsbState::kSimpleClass)) {
    const CameraIdentity id = camera.identity();
    SimpleClassDevice::Config config;
    SimpleClassIdsFor(id.product_id, id.firmware_version, &config.vendor_id, &config.product_id);
    config.bus_number = id.busnum;
    config.port_path = id.port_path;
    config.enumerate_delay_ms = options_.enumerate_delay_ms;
    config.files = options_.files;
    auto device = std::make_shared<SimpleClassDevice>(config);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      device->SetFaults(faults_);
      device_ = device;
    }
    std::weak_ptr<SimpleClassBinding> weak = shared_from_this();
    device->EnterSimpleClass([weak](const SimpleClassReturn& info) {
      if (auto self = weak.lock()) self->OnReturn(info);
    });
    return;
  }
  // Pulled off the bus (or brought back by other means) while in the simple
  // class: the device goes with it.
  std::shared_ptr<SimpleClassDevice> device;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    device = device_;
  }
  if (device && state == static_cast<int>(UsbState::kDetached)) device->Unplug();
}

void SimpleClassBinding::OnReturn(const SimpleClassReturn& info) {
  auto camera = camera_.lock();
  if (!camera) return;
  if (info.unplugged) {
    if (camera->state() == UsbState::kSimpleClass) camera->Unplug();
    return;
  }
  std::string version;
  if (info.accepted) {
    version = NextFirmwareVersion(camera->identity().firmware_version);
    std::lock_guard<std::mutex> lock(mutex_);
    ++accepted_;
  }
  std::weak_ptr<SimCamera> weak = camera;
  UsbBus::Instance().Schedule(options_.restart_delay_ms, [weak, version] {
    auto cam = weak.lock();
    if (cam && cam->state() == UsbState::kSimpleClass) cam->ReturnToUvc(version);
  });
}

void AdvanceSimpleClassTime(int64_t ms) {
  if (ms > 0) UsbBus::Instance().Advance(static_cast<uint64_t>(ms));
}

void InstallSimpleClass(SimHost& host, std::shared_ptr<SimBus> bus, bool check_image_digest) {
  // The bindings live as long as the host program.
  static std::vector<std::shared_ptr<SimpleClassBinding>>* bindings =
      new std::vector<std::shared_ptr<SimpleClassBinding>>();
  for (const auto& camera : bus->Cameras()) {
    bindings->push_back(SimpleClassBinding::Bind(camera));
    if (check_image_digest) {
      SimpleClassFaults checks;
      checks.check_image_digest = true;
      bindings->back()->SetFaults(checks);
    }
  }
  RegisterUsbService(host);
}

}  // namespace sim
