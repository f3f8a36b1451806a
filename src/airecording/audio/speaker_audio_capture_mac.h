#pragma once

// Delivers the system audio (the speaker) and one microphone in lock-step:
// each source's blocks are queued as they come, and a sync thread cuts both
// streams into slices of 10 ms of wall-clock time and hands every pair, with
// both formats and the slice time, to one callback. A source short of audio
// for a slice is replaced by silence; a source that fails to start is
// absent. Also lists the sound devices and reports changes of the default
// output.

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace coreaudio {
class CaptureStream;
class EventWatcher;
}  // namespace coreaudio

namespace Rureva {

class ScreenCaptureAudio;

enum AudioSampleFormat : int32_t { Float32 = 1, Int16 = 2, Int32 = 3 };
enum AudioSourceType : int32_t { Speaker = 1, Microphone = 2 };

struct AudioCaptureFormat {
  int32_t sample_rate = 0;
  int32_t channels = 0;
  int32_t sample_format = 0;
  int32_t bytes_per_frame = 0;
};

struct CaptureDeviceInfo {
  QString name;
  QString uid;
  QString id;  // the sound server's object number, in decimal
  AudioSourceType type = Speaker;
  int32_t sample_rate = 48000;
  int32_t channels = 2;
};

class SpeakerAudioCapture : public QObject {
  Q_OBJECT

 public:
  using SyncCallback = std::function<void(const uint8_t* speaker_data, const uint8_t* mic_data,
                                          uint64_t speaker_frames, uint64_t mic_frames,
                                          AudioCaptureFormat speaker_format, AudioCaptureFormat mic_format,
                                          int64_t timestamp_ms)>;

  static SpeakerAudioCapture* Instance();

  explicit SpeakerAudioCapture(QObject* parent = nullptr);
  ~SpeakerAudioCapture() override;

  // The microphone text is empty for the default input, else the decimal
  // object number of a device of GetMicrophoneDevices().
  bool StartCaptureSync(const QString& speaker_device, const QString& mic_device, SyncCallback callback);
  void StopCapture();

  std::vector<CaptureDeviceInfo> GetDevices(AudioSourceType type);
  std::vector<CaptureDeviceInfo> GetMicrophoneDevices() { return GetDevices(Microphone); }

  AudioCaptureFormat SpeakerFormat() const;
  AudioCaptureFormat MicFormat() const;
  bool IsCapturing() const { return speaker_active_ || mic_active_; }

 signals:
  void captureError(const QString& error);
  void audioSourceStartFailed(bool microphone_failed, bool speaker_failed);
  void deviceChanged();
  void deviceDisconnected();

 public slots:
  void OnDeviceChanged();

 private:
  bool InitializeSpeakerMacAudio(const QString& speaker_device);
  bool InitializeMicrophoneMacAudio(const QString& mic_device);
  void CleanupSpeakerMacAudio();
  void CleanupMicrophoneMacAudio();
  void PushSpeakerFrame(const float* data, uint64_t frames, int64_t timestamp_ms);
  void PushMicFrame(const float* data, uint64_t frames, int64_t timestamp_ms);
  void SyncTimeSliceThreadMac();
  void StartDeviceMonitoring();
  void StopDeviceMonitoring();
  void SetSpeakerFormat(const AudioCaptureFormat& f);
  void SetMicFormat(const AudioCaptureFormat& f);

  std::atomic<bool> speaker_active_{false};
  std::atomic<bool> mic_active_{false};
  CaptureDeviceInfo speaker_source_;
  CaptureDeviceInfo mic_source_;
  mutable std::mutex format_mutex_;  // the two formats and the sources' rate and channels
  AudioCaptureFormat speaker_format_;
  AudioCaptureFormat mic_format_;
  std::atomic<bool> stop_{false};
  std::thread sync_thread_;
  std::mutex callback_mutex_;
  SyncCallback sync_callback_;
  std::mutex speaker_queue_mutex_;
  std::deque<std::vector<uint8_t>> speaker_queue_;
  std::mutex mic_queue_mutex_;
  std::deque<std::vector<uint8_t>> mic_queue_;
  const size_t max_queue_blocks_ = 50;
  std::vector<uint8_t> speaker_accum_;
  std::vector<uint8_t> mic_accum_;
  std::vector<uint8_t> speaker_silence_;
  std::vector<uint8_t> mic_silence_;
  int64_t start_time_ms_ = 0;
  std::unique_ptr<coreaudio::CaptureStream> mic_unit_;
  std::unique_ptr<ScreenCaptureAudio> screen_audio_;
  std::unique_ptr<coreaudio::EventWatcher> device_watcher_;
  std::mutex default_sink_mutex_;
  std::string default_sink_;
  QString speaker_device_;
  QString mic_device_;
};

}  // namespace Rureva
