#pragma once

// Records the audio of one AI meeting at a time: the system audio and the
// microphone, captured together in 10 ms slices, resampled to 48 kHz mono,
// aligned or mixed, and written as one whole-meeting MP3, five-minute Opus
// slices and a 30-second ring from which audio marks take Opus clips.

#include <QFuture>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "airecording/audio/speaker_audio_capture_mac.h"
#include "preview_record_session/audio_device_info.h"

struct SwrContext;

namespace Rureva {

class AlignHandler;
class AudioEncoderFFmpeg;

// What the recorder uses of the rest of the application: the microphone
// chosen in the audio controller, the object that announces a new choice
// (its signal audioDeviceIndexChanged()), and the user's mute switch for
// recording. Until the application installs its own, no microphone is
// chosen (the default input is recorded) and nothing is muted.
class AiRecorderServices {
 public:
  virtual ~AiRecorderServices() = default;
  virtual AudioDeviceInfo CurrentMicDevice() { return AudioDeviceInfo(); }
  virtual QObject* MicDeviceNotifier() { return nullptr; }
  virtual bool MuteRecording() { return false; }
};

class AiRecorder : public QObject {
  Q_OBJECT

 public:
  enum RecorderState : int32_t { Idle = 0, Recording = 1, Paused = 2, Stopping = 3, Cancelling = 4 };

  static constexpr size_t kSliceSamples = 14400000;  // 5 minutes at 48 kHz
  static constexpr size_t kMarkRingSamples = 1440000;  // 30 seconds

  // Services of every recorder made afterwards.
  static void SetDefaultServices(std::shared_ptr<AiRecorderServices> services);

  explicit AiRecorder(QObject* parent = nullptr);
  ~AiRecorder() override;

  bool StartRecording(QString& meeting_id, QString& meeting_folder);
  bool StopRecording(bool wait_for_exit);
  bool CancelRecording();
  bool PauseRecording();
  bool ContinueRecording();
  RecorderState GetState() const { return RecorderState(state_.load()); }
  uint64_t GetRecordedDurationMs() const;

  bool CopyMarkAudioRingPcm(const QString& meeting_id, std::vector<float>& out);
  bool WriteMarkOpusFromRingBuffer(const QString& meeting_id, const QString& opus_output_path);
  static bool EncodePcm48kMonoToOpusAtPath(const QString& path, const std::vector<float>& pcm);
  // False when the slice could not be written whole (nothing, or a short file).
  static bool EncodeSlice(const std::vector<float>& pcm, unsigned long output_frames, const QString& path);

  // Length of a regular slice in 48 kHz samples; tests shorten it.
  void SetSliceLength(size_t samples) { slice_samples_ = samples ? samples : kSliceSamples; }

  struct AudioProcessingTask {
    std::vector<uint8_t> speaker_data;
    std::vector<uint8_t> mic_data;
    uint64_t speaker_frames = 0;
    uint64_t mic_frames = 0;
    uint64_t target_frames = 0;
    AudioCaptureFormat speaker_format;
    AudioCaptureFormat mic_format;
    int64_t timestamp_ms = 0;
    bool has_speaker = false;
    bool has_mic = false;
  };

  // The capture callback's target; public for the capture and for tests.
  void ProcessSyncAudioData(const uint8_t* speaker_data, const uint8_t* mic_data, uint64_t speaker_frames,
                            uint64_t mic_frames, const AudioCaptureFormat& speaker_format,
                            const AudioCaptureFormat& mic_format, int64_t timestamp_ms);

  static void MixAudio(const std::vector<float>& speaker, size_t speaker_frames, const std::vector<float>& mic,
                       size_t mic_frames, std::vector<float>& mixed);
  static void EnsureFixedFrameCount(std::vector<float>& samples, uint64_t target_frames, std::deque<float>& leftover,
                                    const char* label);

 public slots:
  void onSpeakerDeviceChanged();
  void onMicDeviceChanged();

 signals:
  void captureError(const QString& error);
  void audioSourceStartFailed(bool microphone_failed, bool speaker_failed);
  void encodingError();
  void oggSliceReady(const QString& meeting_id, const QString& slice_name, const QString& slice_path, int slice_index,
                     bool check_disk_space);
  void mp3FileReady(const QString& meeting_id, const QString& mp3_name, const QString& mp3_path);
  void allMettingFileFlushComplete(const QString& meeting_id);

 private:
  friend struct AiRecorderTestPeer;

  bool InitializeResampler(SwrContext*& context, int sample_rate, int channels, AudioSampleFormat format,
                           const QString& name);
  void RestartAudioCapture();
  void ApplyStopRecordingFlushComplete(const QString& meeting_id);
  QString GetSelectedMicDeviceId();
  SpeakerAudioCapture::SyncCallback CaptureCallback();

  void AudioProcessingThread();
  void ProcessAudioTask(const AudioProcessingTask& task);
  bool ResampleAudio(const uint8_t* data, uint64_t frames, const AudioCaptureFormat& format, SwrContext* resampler,
                     std::vector<float>& out, uint64_t& out_frames);
  void ClearQueuedAudioTasks();
  void StartProcessingThread();
  void StopProcessingThread();
  void WriteMixedAudioBuffer(const std::vector<float>& mixed);
  void StartSliceJob(std::vector<float> samples, int index, bool final_slice);
  void FreeResamplers();
  // Closes the debug dumps that are open; `why` ends each log line.
  void CloseDebugDumps(const char* why);

  std::shared_ptr<AiRecorderServices> services_;
  std::unique_ptr<AudioEncoderFFmpeg> encoder_;
  std::shared_ptr<AlignHandler> align_handler_;
  std::atomic<int32_t> state_{Idle};
  std::atomic<uint64_t> recorded_samples_{0};
  QString meeting_folder_;
  QString meeting_id_;
  std::mutex meeting_id_mutex_;  // the mark path reads the id on other threads
  std::mutex resampler_mutex_;
  SwrContext* speaker_resampler_ = nullptr;
  SwrContext* mic_resampler_ = nullptr;
  std::vector<float> slice_buffer_;
  int32_t slice_index_ = 0;
  size_t slice_samples_ = kSliceSamples;
  std::deque<AudioProcessingTask> task_queue_;
  std::mutex data_mutex_;
  std::condition_variable task_cv_;
  std::thread processing_thread_;
  std::atomic<bool> stop_processing_{false};
  std::deque<float> speaker_leftover_;
  std::deque<float> mic_leftover_;
  std::deque<float> mark_ring_;
  QThreadPool slice_pool_;
  QFuture<void> flush_future_;
  std::ofstream speaker_pcm_file_;
  std::ofstream mic_pcm_file_;
  std::ofstream algorithm_pcm_file_;
  AudioDeviceInfo mic_device_;
};

}  // namespace Rureva
