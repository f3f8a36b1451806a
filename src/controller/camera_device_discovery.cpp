/*
 * Compares a fresh list of attached cameras with the one kept from the last change and signals the
 * outcome. A device marked as returned to the bus forces a change even when both lists agree. The
 * marks have their own mutex, since they may be set from another thread during a scan.
 */
#include "controller/camera_device_discovery.h"

#include "llog/llog.h"

namespace Rureva {

// With equal sizes and unique identifiers, finding each previous device in the current list is
// enough: {A, B} against {B, A} is no change, {A, B} against {A, C} is one.
bool CameraDeviceDiscovery::HandleDeviceChanged(const std::vector<UVCCameraInfo>& previous,
                                                const std::vector<UVCCameraInfo>& current) {
  if (previous.size() != current.size()) return true;
  for (const auto& p : previous) {
    bool found = false;
    for (const auto& c : current) {
      if (c.unique_id == p.unique_id) {
        found = true;
        break;
      }
    }
    if (!found) return true;
  }
  return false;
}

void CameraDeviceDiscovery::MarkReenumerated(const std::string& unique_id) {
  std::lock_guard<std::mutex> lock(reenumerated_mutex_);
  reenumerated_.insert(unique_id);
}

bool CameraDeviceDiscovery::TakeReenumerated(const std::vector<UVCCameraInfo>& current) {
  std::lock_guard<std::mutex> lock(reenumerated_mutex_);
  bool any = false;
  // erase stands left of the || so that it runs for each device; the other way round, the first
  // hit would leave later marks in place.
  for (const auto& c : current) any = reenumerated_.erase(c.unique_id) > 0 || any;
  return any;
}

void CameraDeviceDiscovery::onScanDevice() {
  LLOGI << "[device-scan] CameraDeviceDiscovery::onScanDevice begin";
  std::vector<UVCCameraInfo> current;
  bool has_virtual_camera = false;
  uvc::GetUVCCameraList(current, has_virtual_camera);
  LLOGI << "[device-scan] GetUVCCameraList done, count=" << current.size()
        << ", has_virtual_camera=" << (has_virtual_camera ? 1 : 0);
  if (current.empty()) LLOGI << "[device-scan] detect no camera!";
  const bool reenumerated = TakeReenumerated(current);
  if (reenumerated) LLOGI << "[device-scan] a camera came back on the bus since the last scan";
  if (reenumerated || HandleDeviceChanged(camera_infos_, current)) {
    LLOGI << "[device-scan] device list changed, emit cameraListChanged (prev=" << camera_infos_.size()
          << ", curr=" << current.size() << ")";
    // Stored before the signal, so a receiver of cameraListChanged reads the new list.
    camera_infos_ = std::move(current);
    emit cameraListChanged();
  } else {
    LLOGI << "[device-scan] device list unchanged (prev=" << camera_infos_.size() << ", curr=" << current.size()
          << "), emit newDeviceNotFound";
    emit newDeviceNotFound();
  }
  // Sent last and in both cases, so it marks the end of the scan.
  emit detectDeviceFinisned();
}

}  // namespace Rureva
