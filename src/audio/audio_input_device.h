#pragma once

// The input devices of the sound server and the input volume of the chosen
// microphone, kept current by the server's change events.

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace coreaudio {
class EventWatcher;
}

namespace Rureva {

struct AudioInputDeviceName {
  QString name;        // shown to the user
  QString uid;         // the server's stable identifier
  uint32_t device_id = 0;  // the server's object number
};

class AudioInputDeviceManager {
 public:
  // Devices that record (monitors of outputs are left out); the list stays
  // as it was when the server does not answer.
  static void GetAudioInputDeviceNames(std::vector<AudioInputDeviceName>& names);
};

class AudioInputDeviceController : public QObject {
  Q_OBJECT
  Q_PROPERTY(float volume READ volume WRITE setVolume NOTIFY volumeChanged)

 public:
  explicit AudioInputDeviceController(QObject* parent = nullptr);
  ~AudioInputDeviceController() override;

  // Watches the device of that name; without one, the volume keeps its value.
  void UpdateDefaultDevice(const QString& name);
  float GetVolume();
  void SetVolume(float value);

  float volume() const;
  void setVolume(float value);

 signals:
  void volumeChanged();

 private:
  void OnServerEvent(uint32_t index);

  mutable std::mutex mutex_;
  float volume_ = 0.0f;
  uint32_t device_id_ = 0;
  std::string device_uid_;
  int32_t channel_count_ = -1;
  // The detection run and the user's choice update the device from threads
  // of their own: one at a time, or both would stop and free one listener.
  std::mutex update_mutex_;
  std::unique_ptr<coreaudio::EventWatcher> listener_;  // guarded by update_mutex_
};

}  // namespace Rureva
