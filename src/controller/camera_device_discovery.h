#pragma once

#include <QtCore/QObject>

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

 public slots:
  void onScanDevice();

 signals:
  void detectDeviceFinisned();
  void newDeviceNotFound();
  void cameraListChanged();

 private:
  std::vector<UVCCameraInfo> camera_infos_;
};

}  // namespace Rureva
