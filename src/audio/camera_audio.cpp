#include "audio/camera_audio.h"

#include <memory>

#include "coreaudio/pulse_audio.h"
#include "llog/llog.h"

namespace Rureva {

QtAudioCapture* QtAudioCapture::Instance() {
  static std::unique_ptr<QtAudioCapture> instance(new QtAudioCapture);
  return instance.get();
}

// The list comes from the sound server the recordings capture from, so a
// microphone chosen here is one the recorder can open, also where the rest
// of the machine's facts are scripted (the simulated application).
void QtAudioCapture::GetAudioInputDevices(QList<AudioDeviceInfo>& devices) {
  devices.clear();
  QMutexLocker lock(&mutex_);
  std::vector<coreaudio::DeviceInfo> inputs;
  if (!coreaudio::ListDevices(coreaudio::Direction::Input, &inputs)) {
    LLOGW << "[audio] the sound server did not list its microphones";
    return;
  }
  int index = 0;
  for (const coreaudio::DeviceInfo& d : inputs) {
    AudioDeviceInfo info;
    info.name = QString::fromStdString(d.description);
    info.unique_id = QString::fromStdString(d.name);
    LLOGI << "[audio] uniqueID : " << d.name;
    LLOGI << "[audio] localizedName : " << d.description;
    info.kind = QStringLiteral("default");
    info.index = index++;
    devices.append(info);
  }
}

}  // namespace Rureva
