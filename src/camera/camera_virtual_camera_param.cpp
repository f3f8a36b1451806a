// Virtual-camera part of preset scenes and the reset of this camera's
// virtual-camera parameters, through the virtual-camera client's hooks.

#include <mutex>
#include <utility>

#include "camera/camera_corv.h"

namespace Rureva {

namespace {

struct VirtualCameraHookTable {
  std::mutex mutex;
  CameraCorv::VirtualCameraInfoSource source;
  CameraCorv::VirtualCameraReset reset;
};

VirtualCameraHookTable& VirtualCameraHooks() {
  static VirtualCameraHookTable table;
  return table;
}

}  // namespace

void CameraCorv::SetVirtualCameraHooks(VirtualCameraInfoSource source, VirtualCameraReset reset) {
  std::lock_guard<std::mutex> lock(VirtualCameraHooks().mutex);
  VirtualCameraHooks().source = std::move(source);
  VirtualCameraHooks().reset = std::move(reset);
}

VirtualCameraInfo CameraCorv::AddCurrentVirtualCameraInfo() {
  VirtualCameraInfoSource source;
  {
    std::lock_guard<std::mutex> lock(VirtualCameraHooks().mutex);
    source = VirtualCameraHooks().source;
  }
  return source ? source(device_name_, serial_num_) : VirtualCameraInfo();
}

VirtualCameraInfo CameraCorv::UpdateCurrentVirtualCameraInfo() { return AddCurrentVirtualCameraInfo(); }

void CameraCorv::ResetVirtualCameraParam() {
  VirtualCameraReset reset;
  {
    std::lock_guard<std::mutex> lock(VirtualCameraHooks().mutex);
    reset = VirtualCameraHooks().reset;
  }
  if (reset) reset(device_name_, serial_num_);
}

}  // namespace Rureva
