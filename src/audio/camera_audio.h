#pragma once

// The audio capture devices of the machine as microphone records.

#include <QMutex>
#include <QObject>
#include <QList>

#include "preview_record_session/audio_device_info.h"

namespace Rureva {

class QtAudioCapture : public QObject {
  Q_OBJECT

 public:
  static QtAudioCapture* Instance();
  void GetAudioInputDevices(QList<AudioDeviceInfo>& devices);

 private:
  QMutex mutex_;
};

}  // namespace Rureva
