#pragma once

#include <QtCore/QMetaType>
#include <QtCore/QString>

namespace Rureva {

// A camera's identity as the firmware-update check asks about it.
struct CameraVersionInfo {
  QString serial_num;
  QString version;
  quint16 pid = 0;
};

// One answer of the firmware-update check for a camera.
struct VersionInfo {
  bool success = false;    // the service answered with a firmware record
  bool important = false;  // "important_tag"
  bool forced = false;     // client update only: the update is forced
  QString version;         // the newest firmware version
  QString download_url;
  QString serial_num;      // the camera that was asked about
  QString update_notes;    // one note per line
  quint16 pid = 0x4C01;  // the first-generation camera until an answer names one
};

}  // namespace Rureva

Q_DECLARE_METATYPE(Rureva::VersionInfo)
