#pragma once

#include <QtCore/QObject>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "uvc_camera.h"

namespace Rureva {

// Lists the attached cameras on the discovery thread and tells whether the
// set of devices changed since the last scan that found a change.
class CameraDeviceDiscovery : public QObject {
  Q_OBJECT
 public:
  explicit CameraDeviceDiscovery(QObject* parent = nullptr) : QObject(parent) {}

  // The device list of the last changed scan. Read on the main thread only
  // while no scan runs (the controller's scan flag guarantees it).
  const std::vector<UVCCameraInfo>& GetCameraInfos() const { return camera_infos_; }
  // True when the device sets differ (by unique identifier; order and
  // capture index do not matter).
  static bool HandleDeviceChanged(const std::vector<UVCCameraInfo>& previous,
                                  const std::vector<UVCCameraInfo>& current);
  // The device `unique_id` left the bus and came back (a simple-class job
  // sends a camera away and back within one scan's time): the next scan
  // that lists it counts as a change, whatever the last one found. Any
  // thread.
  void MarkReenumerated(const std::string& unique_id);

 public slots:
  void onScanDevice();

 signals:
  void detectDeviceFinisned();
  void newDeviceNotFound();
  void cameraListChanged();

 private:
  // Takes the marks of the devices in `current` (a device not listed keeps
  // its mark until it is); true when there was one.
  bool TakeReenumerated(const std::vector<UVCCameraInfo>& current);

  std::vector<UVCCameraInfo> camera_infos_;
  std::mutex reenumerated_mutex_;
  std::set<std::string> reenumerated_;
};

}  // namespace Rureva
