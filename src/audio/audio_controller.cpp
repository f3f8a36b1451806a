/*
 * Keeps the microphone list and the current choice in step with the sound server, the saved
 * setting and the interface. A detection run lists the devices on detect_thread_ and settles on
 * one; a choice by index is applied on the caller's thread and leaves only the volume watch to
 * volume_thread_. Both write the shared state under state_mutex_, and choice_serial_ tells a run
 * that a choice came meanwhile. Signals go out with the mutex released, because a directly
 * connected slot may call a getter that locks it.
 */
#include "audio/audio_controller.h"

#include <pthread.h>

#include <QQmlEngine>
#include <QTimer>

#include "audio/audio_input_device.h"
#include "audio/camera_audio.h"
#include "llog/llog.h"
#include "settings/app_settings.h"

namespace Rureva {
namespace {

QString NoDeviceText() { return AudioDeviceInfo().name; }

}  // namespace

void AudioControllerServices::RunLater(int ms, QObject* context, std::function<void()> fn) {
  QTimer::singleShot(ms, context, std::move(fn));
}

AudioController::AudioController(QObject* parent, std::shared_ptr<AudioControllerServices> services)
    : QObject(parent),
      services_(services ? std::move(services) : std::make_shared<AudioControllerServices>()),
      volume_controller_(new AudioInputDeviceController(this)) {
  current_device_name_ = AppSettings::Singleton()->audioDevice();
  qmlRegisterSingletonInstance("Rureva", 1, 0, "AudioInputDeviceController", volume_controller_);
}

AudioController::~AudioController() {
  // Both threads use this object and its volume controller, a child that QObject's destructor
  // deletes later, so they must end here. Destroying a joinable std::thread would also terminate
  // the program.
  if (detect_thread_.joinable()) detect_thread_.join();
  if (volume_thread_.joinable()) volume_thread_.join();
}

QStringList AudioController::audioDevices() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return audio_devices_;
}

int AudioController::deviceIndex() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  // After a run that finds no device the name is empty but the record keeps its old index, so 0 is
  // returned instead.
  return current_device_name_.isEmpty() ? 0 : current_device_.index;
}

AudioDeviceInfo AudioController::currentDevice() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return current_device_;
}

bool AudioController::isSelectedMicrophoneFromCamera() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  const QString& name = current_device_name_;
  if (name.isEmpty() || name == NoDeviceText()) return false;
  for (const char* model : {"Veyra 2", "Veyra 2C", "Veyra 2 Pro", "Veyra 2C Pro"}) {
    // A partial match without the maker's name: "Other VEYRA 2C" counts here, though
    // hasVeyraAudioDevice and the host-volume flag pass it over.
    if (name.contains(QLatin1String(model), Qt::CaseInsensitive)) return true;
  }
  return false;
}

bool AudioController::supportAllowHostAdjustVolume() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return support_allow_host_adjust_volume_;
}

bool AudioController::audioDeviceValid() const { return services_->AudioDeviceValid(currentDevice().name); }

bool AudioController::hasVeyraAudioDevice() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  for (const QString& name : audio_devices_) {
    if (name.contains(QLatin1String("Corvana Veyra"), Qt::CaseInsensitive)) return true;
  }
  return false;
}

float AudioController::audioVolume() const { return volume_controller_->volume(); }

// Locks state_mutex_ itself, so callers must have released it: one thread cannot take a std::mutex
// twice. They call it before emitting, so that listeners read the new flag.
void AudioController::applySupportHostVolumeFlag() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  support_allow_host_adjust_volume_ = current_device_name_.contains(QLatin1String("Corvana Veyra 2"), Qt::CaseInsensitive);
}

void AudioController::clearSupportHostVolumeWhenNoCamera() {
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    support_allow_host_adjust_volume_ = false;
  }
  emit supportAllowHostAdjustVolumeChanged();
}

void AudioController::detectUnlessHostChangeDebouncing() {
  if (!host_change_debouncing_) detectAudioDevice();
}

void AudioController::onDeviceChanged() {
  // The first change opens the window and later ones do not extend it: changes at 0, 400 and 900
  // ms give one run at about 1000 ms.
  if (host_change_debouncing_) return;
  host_change_debouncing_ = true;
  services_->RunLater(1000, this, [this] {
    LLOGI << "onDeviceChanged";
    detectAudioDevice();
    host_change_debouncing_ = false;
  });
}

void AudioController::detectAudioDevice() {
  if (!services_->HasActiveCamera()) return;
  if (detecting_) {
    LLOGI << "audio device checking";
    return;
  }
  // A finished run has cleared detecting_ but its thread is still joinable, and assigning over a
  // joinable std::thread terminates the program.
  if (detect_thread_.joinable()) detect_thread_.join();
  detecting_ = true;
  detect_thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "audio-detect");
    DetectRun();
  });
}

void AudioController::DetectRun() {
  LLOGI << "begin detect audio device";
  const QString saved = AppSettings::Singleton()->audioDevice();
  uint64_t choice_at_start;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    choice_at_start = choice_serial_;
  }
  services_->DetectionListing();
  QList<AudioDeviceInfo> listed;
  QtAudioCapture::Instance()->GetAudioInputDevices(listed);
  QStringList names;
  QString first_camera_name;
  AudioDeviceInfo matched, first_camera;
  bool found = false;
  for (const AudioDeviceInfo& d : listed) {
    names.append(d.name);
    // Until a name matches, matched merely holds the last device looked at, so it may be read only
    // when found is true. Of two devices with the saved name the first is kept.
    if (!found) {
      found = d.name == saved;
      matched = d;
    }
    // This test minds case, unlike the getters: "corvana veyra 2 mic" is not taken as a camera
    // here.
    if (d.name.contains(QLatin1String("Corvana")) && first_camera_name.isEmpty()) {
      first_camera_name = d.name;
      first_camera = d;
    }
    LLOGI << "audio input device :" << d.name.toStdString();
  }
  LLOGI << " detectAudioDevice current audio device : ; audio_devices_: " << names.size()
        << "; first_veyra_name:  " << first_camera_name.toStdString() << "; audio_device_exist: " << found;
  if (listed.isEmpty()) {
    {
      std::lock_guard<std::mutex> lock(state_mutex_);
      audio_devices_.clear();
      devices_.clear();
      current_device_name_.clear();
    }
    AppSettings::Singleton()->saveAudioDevice(QString());
    emit audioDevicesChanged();
    emit audioDeviceIndexChanged();
    emit isSelectedMicrophoneFromCameraChanged();
    emit hasVeyraAudioDeviceChanged();
    LLOGE << "not find audio device!";
    // This early return must clear the flag too, or detectAudioDevice would turn away every later
    // request.
    detecting_ = false;
    return;
  }
  // Only a microphone that was saved can be lost: with none saved, the
  // first one taken is no loss, and a recording must not fail for it.
  bool lost = false;
  bool user_chose = false;
  QString chosen;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    audio_devices_ = names;
    devices_ = listed;
    if (choice_serial_ != choice_at_start) {
      // The user chose while this run listed: the choice stands, at its
      // place in the new list.
      user_chose = true;
      // names and listed share one order, so an index in one fits the other. A chosen name missing
      // from the new list gives -1 and leaves the record as it was.
      const int at = names.indexOf(current_device_name_);
      if (at >= 0) current_device_ = listed.at(at);
    } else if (found) {
      current_device_name_ = saved;
      current_device_ = matched;
    } else if (!first_camera_name.isEmpty()) {
      current_device_name_ = first_camera_name;
      current_device_ = first_camera;
      lost = !saved.isEmpty();
    } else {
      // The record follows the name: a recording must not take another
      // microphone than the one the list shows as chosen.
      current_device_name_ = listed.front().name;
      current_device_ = listed.front();
      lost = !saved.isEmpty();
    }
    chosen = current_device_name_;
  }
  // Only the camera fallback is saved. When the first listed device steps in, the old name stays
  // in the settings, so a later run that lists it again goes back to it.
  if (!user_chose && !found && !first_camera_name.isEmpty()) AppSettings::Singleton()->saveAudioDevice(first_camera_name);
  if (lost) emit audioInputLostDuringRecording();
  applySupportHostVolumeFlag();
  emit supportAllowHostAdjustVolumeChanged();
  emit audioDevicesChanged();
  emit audioDeviceIndexChanged();
  emit isSelectedMicrophoneFromCameraChanged();
  emit hasVeyraAudioDeviceChanged();
  emit audioDeviceValidChanged();
  LLOGI << "audio device checking showAudioVolumeSettingChanged";
  services_->ShowAudioVolumeSettingChanged();
  // Comes before detecting_ is cleared, so whoever waits for the run to end finds the volume watch
  // already moved.
  volume_controller_->UpdateDefaultDevice(chosen);
  detecting_ = false;
  LLOGI << "end detect audio device";
}

void AudioController::setAudioDeviceIndex(int index) {
  if (index < 0) {
    LLOGW << "assert failed!";
    return;
  }
  QString name;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    // Raised under the same lock that stores the choice, so a run comparing serials sees both or
    // neither.
    ++choice_serial_;
    // With two devices, index 1 is the last one, and 2 or more chooses no microphone.
    if (index < devices_.size()) {
      current_device_ = devices_.at(index);
      current_device_name_ = current_device_.name;
    } else {
      current_device_ = AudioDeviceInfo();
      current_device_name_ = NoDeviceText();
    }
    name = current_device_name_;
  }
  AppSettings::Singleton()->saveAudioDevice(name);
  applySupportHostVolumeFlag();
  emit audioDeviceIndexChanged();
  emit isSelectedMicrophoneFromCameraChanged();
  emit supportAllowHostAdjustVolumeChanged();
  emit audioDeviceValidChanged();
  services_->ShowAudioVolumeSettingChanged();
  updateInputDefaultDeviceInBackground();
  emit inputDeviceSwitchedByUser();
}

void AudioController::updateInputDefaultDeviceInBackground() {
  // Joined by the next request and by the destructor, so it never outlives
  // the controller.
  if (volume_thread_.joinable()) volume_thread_.join();
  QString name;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    name = current_device_name_;
  }
  // The name is captured by value, so the worker needs no lock and a later choice cannot alter it
  // midway.
  volume_thread_ = std::thread([this, name] {
    pthread_setname_np(pthread_self(), "audio-volume");
    volume_controller_->UpdateDefaultDevice(name);
  });
}

}  // namespace Rureva
