#include "audio/camera_audio.h"

#include <QVariantMap>

#include <memory>

#include "llog/llog.h"
#include "utilities/mac/mac_ui_helper.h"

namespace Rureva {

QtAudioCapture* QtAudioCapture::Instance() {
  static std::unique_ptr<QtAudioCapture> instance(new QtAudioCapture);
  return instance.get();
}

void QtAudioCapture::GetAudioInputDevices(QList<AudioDeviceInfo>& devices) {
  devices.clear();
  QMutexLocker lock(&mutex_);
  const QVariantList maps = AvailableAudioDevices();
  int index = 0;
  for (const QVariant& v : maps) {
    const QVariantMap m = v.toMap();
    const QString unique_id = m.value("uniqueID").toString();
    const QString name = m.value("localizedName").toString();
    LLOGI << "[audio] uniqueID : " << unique_id.toStdString();
    LLOGI << "[audio] localizedName : " << name.toStdString();
    LLOGI << "[audio] modeId : " << m.value("modelID").toString().toStdString();
    AudioDeviceInfo info;
    info.name = name;
    info.unique_id = unique_id;
    info.kind = QStringLiteral("default");
    info.index = index++;
    devices.append(info);
  }
}

}  // namespace Rureva
