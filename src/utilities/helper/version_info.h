#pragma once

#include <QtCore/QMetaType>
#include <QtCore/QString>

namespace Rureva {

// A camera's identity as the firmware-update check asks about it.
struct CameraVersionInfo {
  QString serial_num_;
  QString firmware_version_;  // as the camera reports it, "v1.4.8.8_build1"
  quint16 pid_ = 0;
};

// One answer of the client or firmware update check.
struct VersionInfo {
  bool success_ = false;    // the service answered with a usable version record
  bool important_ = false;  // "important_tag"
  bool forced_ = false;     // client update only: the update is forced
  QString new_version_;     // the offered version
  QString download_url_;
  QString serial_num_;      // firmware check only: the camera that was asked about
  QString notes_;           // release notes, one per line
  quint16 pid_ = 0x4C01;    // the first-generation camera until an answer names one
};

}  // namespace Rureva

Q_DECLARE_METATYPE(Rureva::VersionInfo)
