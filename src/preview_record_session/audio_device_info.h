#pragma once

// The record of one microphone as the audio controller lists it. Recording
// copies it whole and reads the name (for the log) and the unique id (to
// choose the capture device).

#include <QCoreApplication>
#include <QString>

namespace Rureva {

struct AudioDeviceInfo {
  QString name = QCoreApplication::translate("AudioDeviceInfo", "None");
  QString unique_id = QCoreApplication::translate("AudioDeviceInfo", "None");
  QString kind = QStringLiteral("default");
  int index = 0;
  int channels = 0;
  int sample_rate = 0;
};

}  // namespace Rureva
