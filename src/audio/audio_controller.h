#pragma once

// The microphone list, the user's choice among it, whether that microphone
// is the camera's own, and its input volume, for the interface, the camera
// preview and the meeting recorder.

#include <QList>
#include <QObject>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "preview_record_session/audio_device_info.h"

namespace Rureva {

class AudioInputDeviceController;

// What the controller uses of the camera controller: whether a camera is
// active, whether a microphone name belongs to a connected camera whose
// audio device is valid, and the request to re-read the camera's
// host-volume setting. Until the application installs its own, a camera is
// taken as active and every microphone as valid.
class AudioControllerServices {
 public:
  virtual ~AudioControllerServices() = default;
  virtual bool HasActiveCamera() { return true; }
  virtual bool AudioDeviceValid(const QString& name) { return name != AudioDeviceInfo().name; }
  virtual void ShowAudioVolumeSettingChanged() {}
  // Called on the detection thread once a run has noted the user's last
  // choice and before it asks the sound server for the devices.
  virtual void DetectionListing() {}
  // Runs `fn` on the thread of `context` once `ms` milliseconds have passed
  // (a single-shot timer), unless `context` is gone by then.
  virtual void RunLater(int ms, QObject* context, std::function<void()> fn);
};

class AudioController : public QObject {
  Q_OBJECT
  Q_PROPERTY(QStringList audioDevices READ audioDevices NOTIFY audioDevicesChanged)
  Q_PROPERTY(int audioDeviceIndex READ deviceIndex WRITE setAudioDeviceIndex NOTIFY audioDeviceIndexChanged)
  Q_PROPERTY(bool isSelectedMicrophoneFromCamera READ isSelectedMicrophoneFromCamera NOTIFY isSelectedMicrophoneFromCameraChanged)
  Q_PROPERTY(bool supportAllowHostAdjustVolume READ supportAllowHostAdjustVolume NOTIFY supportAllowHostAdjustVolumeChanged)
  Q_PROPERTY(bool audioDeviceValid READ audioDeviceValid NOTIFY audioDeviceValidChanged)
  Q_PROPERTY(bool hasVeyraAudioDevice READ hasVeyraAudioDevice NOTIFY hasVeyraAudioDeviceChanged)

 public:
  explicit AudioController(QObject* parent = nullptr,
                           std::shared_ptr<AudioControllerServices> services = nullptr);
  ~AudioController() override;

  QStringList audioDevices() const;
  int deviceIndex() const;
  bool isSelectedMicrophoneFromCamera() const;
  bool supportAllowHostAdjustVolume() const;
  bool audioDeviceValid() const;
  bool hasVeyraAudioDevice() const;
  float audioVolume() const;
  AudioDeviceInfo currentDevice() const;
  AudioInputDeviceController* volumeController() const { return volume_controller_; }

  void detectUnlessHostChangeDebouncing();
  Q_INVOKABLE void detectAudioDevice();
  // True while a detection run is going on.
  bool detecting() const { return detecting_; }

 public slots:
  void setAudioDeviceIndex(int index);
  void clearSupportHostVolumeWhenNoCamera();
  void onDeviceChanged();

 signals:
  void audioDevicesChanged();
  void audioDeviceIndexChanged();
  void isSelectedMicrophoneFromCameraChanged();
  void hasVeyraAudioDeviceChanged();
  void audioDeviceValidChanged();
  void supportAllowHostAdjustVolumeChanged();
  void audioInputLostDuringRecording();
  void inputDeviceSwitchedByUser();

 private:
  void DetectRun();
  void applySupportHostVolumeFlag();
  void updateInputDefaultDeviceInBackground();

  std::shared_ptr<AudioControllerServices> services_;
  AudioInputDeviceController* volume_controller_;
  mutable std::mutex state_mutex_;  // the device list, the choice and the flags below
  QStringList audio_devices_;
  QList<AudioDeviceInfo> devices_;
  QString current_device_name_;
  AudioDeviceInfo current_device_;
  // Counts the user's choices: a detection run that lists while the user
  // chooses leaves that choice as it is.
  uint64_t choice_serial_ = 0;
  bool support_allow_host_adjust_volume_ = false;
  bool host_change_debouncing_ = false;
  std::atomic<bool> detecting_{false};
  std::thread detect_thread_;
  std::thread volume_thread_;
};

}  // namespace Rureva
