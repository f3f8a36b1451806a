#pragma once

// The libusb work of the simple class: the firmware upload with its wait for
// the camera's return, the log download and the switch back. The controller
// and facade operations are thin callers of these.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "uvc_camera.h"

namespace pusb {
struct Context;
struct DeviceHandle;
}  // namespace pusb

namespace uvc {
namespace usbjobs {

// Where a camera sits on the bus: the bus number and the hub port path, as a
// camera's location id packs them (bus in the top byte, one nibble per port).
struct UsbLocation {
  bool known = false;
  uint8_t bus_number = 0;
  std::vector<uint8_t> port_path;
};
UsbLocation LocationFromId(uint32_t location_id);

// Serialises the simple-class jobs of this process: every camera in the
// simple class answers under the same ids.
std::timed_mutex& SimpleClassJobMutex();

// Largest firmware file the upload record and the padded image can describe.
constexpr uint64_t kMaxFirmwareFileSize = 0xFFFFFFFFull - 0x80000ull + 1ull;

// Target file name on the camera for a product id; empty when there is none.
std::string FirmwareTargetName(uint16_t product_id);

// One pass over the attached cameras: true when the camera of `before` is back
// with a changed firmware version.
using CameraReturnProbe = std::function<bool(const DeviceInfo& before)>;
bool ProbeCameraListOnce(const DeviceInfo& before);

// The upload and the wait for the camera's return. `location` names the
// camera's port; an unknown location takes the first simple-class device.
bool RunFirmwareUpgrade(const DeviceInfo& info, uint16_t product_id, uint64_t file_size,
                        const std::string& file_path, FirmwareUpgradeCallback& callback,
                        const UsbLocation& location, const CameraReturnProbe& probe);

// Fetches the camera's log files into `folder`. Creates the context and
// opens the device when none is held, and leaves both open. 0 when every
// file arrived, -1 otherwise.
int DownloadLogFiles(pusb::Context*& context, pusb::DeviceHandle*& handle, uint16_t vendor_id,
                     uint16_t product_id, const std::string& folder);

// Sends the camera back to its video class when a device handle is held,
// closes the handle and ends the context.
void LeaveSimpleClass(pusb::Context*& context, pusb::DeviceHandle*& handle);

}  // namespace usbjobs
}  // namespace uvc
