/*
 * Follows the input volume of one microphone, found by its description, through the sound server.
 * UpdateDefaultDevice picks the device and starts a listener, whose events lead to OnServerEvent
 * and a fresh GetVolume; setVolume goes the other way, from the interface to the server.
 * update_mutex_ is taken before mutex_, never after it, and mutex_ is not held over server calls
 * or signals.
 */
#include "audio/audio_input_device.h"

#include <cmath>

#include "coreaudio/pulse_audio.h"
#include "llog/llog.h"

namespace Rureva {
namespace {

// Volumes closer than 1e-7 are the same volume; the difference is taken in
// double so that the bound is 1e-7 itself, not its nearest float.
bool VolumeDiffers(float a, float b) { return std::fabs(double(a) - double(b)) > 1e-7; }

}  // namespace

// Adds to names without clearing it, so a caller that wants the devices of one query alone passes
// an empty list.
void AudioInputDeviceManager::GetAudioInputDeviceNames(std::vector<AudioInputDeviceName>& names) {
  std::vector<coreaudio::DeviceInfo> devices;
  if (!coreaudio::ListDevices(coreaudio::Direction::Input, &devices) || devices.empty()) return;
  for (const auto& d : devices) {
    if (d.name.empty()) continue;
    AudioInputDeviceName entry;
    entry.name = QString::fromStdString(d.description);
    entry.uid = QString::fromStdString(d.name);
    entry.device_id = d.index;
    names.push_back(entry);
  }
}

AudioInputDeviceController::AudioInputDeviceController(QObject* parent) : QObject(parent) {}

AudioInputDeviceController::~AudioInputDeviceController() {
  std::lock_guard<std::mutex> update(update_mutex_);
  if (listener_) listener_->Stop();
}

float AudioInputDeviceController::volume() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return volume_;
}

void AudioInputDeviceController::UpdateDefaultDevice(const QString& name) {
  std::lock_guard<std::mutex> update(update_mutex_);
  std::vector<AudioInputDeviceName> names;
  AudioInputDeviceManager::GetAudioInputDeviceNames(names);
  if (listener_) {
    // Stopped while mutex_ is free: an event handler still at work needs that mutex to finish.
    listener_->Stop();
    listener_.reset();
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Forgotten before the search, so an unknown name leaves no device: GetVolume then returns 0
    // and SetVolume does nothing, while volume_ stays.
    device_id_ = 0;
    device_uid_.clear();
  }
  const AudioInputDeviceName* found = nullptr;
  for (const auto& n : names) {
    if (n.name == name) {
      found = &n;
      break;
    }
  }
  if (!found) return;
  coreaudio::DeviceInfo info;
  const bool readable = coreaudio::FindSource(found->uid.toStdString(), &info);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    device_id_ = found->device_id;
    device_uid_ = found->uid.toStdString();
    channel_count_ = readable ? info.channels : 0;
  }
  // The listener is in place before the volume is read, so that no change
  // made after the read is missed.
  listener_ = std::make_unique<coreaudio::EventWatcher>();
  const uint32_t watched = found->device_id;
  if (!listener_->Start([this, watched](coreaudio::EventKind kind, uint32_t index) {
        if (kind == coreaudio::EventKind::SourceChanged && index == watched) OnServerEvent(index);
      })) {
    // The volume is still read once below, but later changes on the server are not followed.
    listener_.reset();
  }
  const float v = GetVolume();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    volume_ = v;
  }
  emit volumeChanged();
}

void AudioInputDeviceController::OnServerEvent(uint32_t) {
  const float v = GetVolume();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!VolumeDiffers(v, volume_)) return;  // another property of the device changed
    volume_ = v;
  }
  emit volumeChanged();
}

float AudioInputDeviceController::GetVolume() {
  std::string uid;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Number 0 alone does not mean no device: with index 0 and uid "zeromic" the volume is read.
    if (device_id_ == 0 && device_uid_.empty()) return 0.0f;
    uid = device_uid_;
  }
  std::vector<float> channels;
  if (!coreaudio::GetSourceVolume(uid, &channels) || channels.empty()) return 0.0f;
  float sum = 0;
  for (float c : channels) sum += c;
  // Channels at 0.4 and 0.6 give 0.5; the check above keeps an empty list from dividing by zero.
  return sum / float(channels.size());
}

void AudioInputDeviceController::SetVolume(float value) {
  std::string uid;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (device_uid_.empty()) return;
    uid = device_uid_;
  }
  if (!coreaudio::SetSourceVolume(uid, value)) LLOGW << "cannot set the input volume of " << uid;
}

void AudioInputDeviceController::setVolume(float value) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!VolumeDiffers(value, volume_)) return;
    // Held even when no device is watched: SetVolume then returns early, yet volumeChanged still
    // goes out and volume() gives this value.
    volume_ = value;
  }
  SetVolume(value);
  emit volumeChanged();
}

}  // namespace Rureva
