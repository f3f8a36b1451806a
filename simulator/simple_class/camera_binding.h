#pragma once

// Joins a simulated camera to its simple-class device: when the camera is
// told to switch, the device appears on the simulated USB bus at the camera's
// bus and port path, under the ids the camera's product and firmware version
// call for; when the device is sent back, the camera returns as a video
// device after its restart, under a new firmware version when it accepted an
// image.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "simple_class_device.h"

namespace sim {

class SimCamera;
class SimHost;
class SimBus;

// Service byte of the simulated USB bus on the simulator socket.
constexpr uint8_t kServiceUsb = 'U';

struct SimpleClassOptions {
  uint64_t enumerate_delay_ms = 3000;
  uint64_t restart_delay_ms = 8000;
  // camera-side path -> contents; the camera's three log files by default
  std::map<std::string, std::string> files;
};

// The log files a camera serves when it is given none: camera-side path ->
// contents.
std::map<std::string, std::string> DefaultCameraLogFiles();

// The ids a camera of `product_id` at `firmware_version` answers under in the
// simple class.
void SimpleClassIdsFor(uint16_t product_id, const std::string& firmware_version,
                       uint16_t* vendor_id, uint16_t* simple_product_id);

// The version a camera reports after taking a new image: the build number
// goes up by one.
std::string NextFirmwareVersion(const std::string& version);

class SimpleClassBinding : public std::enable_shared_from_this<SimpleClassBinding> {
 public:
  static std::shared_ptr<SimpleClassBinding> Bind(std::shared_ptr<SimCamera> camera,
                                                  SimpleClassOptions options = SimpleClassOptions());

  // Faults for every simple-class session from now on.
  void SetFaults(const SimpleClassFaults& faults);
  // The device of the current (or last) session, null before the first.
  std::shared_ptr<SimpleClassDevice> device() const;
  // Images the camera accepted, newest last.
  int accepted_images() const;

 private:
  SimpleClassBinding(std::weak_ptr<SimCamera> camera, SimpleClassOptions options);
  void OnCameraState(SimCamera& camera, int state);
  void OnReturn(const SimpleClassReturn& info);

  std::weak_ptr<SimCamera> camera_;
  const SimpleClassOptions options_;
  mutable std::mutex mutex_;
  SimpleClassFaults faults_;
  std::shared_ptr<SimpleClassDevice> device_;
  int accepted_ = 0;
};

}  // namespace sim
