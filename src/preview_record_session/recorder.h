#pragma once

// The recording side of the preview-record session: state, error, the
// parameters of the current recording and the two watchdogs that end a
// recording whose duration stalls or whose disk runs low.

#include <QObject>
#include <QString>
#include <QTimer>
#include <atomic>
#include <functional>

#include "preview_record_session/audio_device_info.h"
#include "preview_record_session/preview_record_enums.h"

namespace Rureva {

struct RecorderParam {
  QString file_path;
  bool mute = false;
  AudioDeviceInfo audio_device;
};

class Recorder : public QObject {
  Q_OBJECT

 public:
  static constexpr int kCameraStatusTimeoutMs = 5000;
  static constexpr int kDiskSpaceIntervalMs = 3000;
  static constexpr float kMinimumFreeMiB = 500.0f;

  explicit Recorder(QObject* parent = nullptr);
  ~Recorder() override = default;

  virtual void startRecording(const RecorderParam& param) = 0;
  virtual void stopRecording() = 0;
  virtual void pause() = 0;
  virtual void resume() = 0;
  virtual void SetMuteRecording(bool mute) { mute_ = mute; }

  void StartWatchdogs();
  void StopWatchdogs();
  // Ends the recording with `error` unless another error ended it first.
  void FailRecording(PreviewRecordEnums::RecorderError error);

  PreviewRecordEnums::RecorderState state() const { return state_.load(); }
  PreviewRecordEnums::RecorderError error() const { return error_.load(); }
  const RecorderParam& param() const { return param_; }
  bool mute() const { return mute_; }
  qint64 lastDuration() const { return last_duration_.load(); }
  void setDebugMode(bool on) { debug_mode_ = on; }
  bool debugMode() const { return debug_mode_; }

  // Free bytes of the volume holding a folder, -1 when it cannot be told.
  using FreeSpaceQuery = std::function<qint64(const QString& folder)>;
  void SetFreeSpaceQuery(FreeSpaceQuery query) { free_space_ = std::move(query); }
  // The query a recorder starts with: what the system reports for the volume.
  static qint64 VolumeFreeBytes(const QString& folder);

 signals:
  void recordingStateChanged(PreviewRecordEnums::RecorderState state, PreviewRecordEnums::RecorderError error);
  void durationChanged(qint64 duration);

 public slots:
  void onCheckCameraRecordStatusTimeout();
  void onCheckRecordDiskSpaceTimeout();

 protected:
  // Exchanges the state and emits the change with the current error.
  PreviewRecordEnums::RecorderState ExchangeState(PreviewRecordEnums::RecorderState state);
  bool TrySetError(PreviewRecordEnums::RecorderError error);

  std::atomic<PreviewRecordEnums::RecorderState> state_{PreviewRecordEnums::RecorderState::Idle};
  RecorderParam param_;
  std::atomic<qint64> last_duration_{0};
  bool debug_mode_ = false;
  std::atomic<PreviewRecordEnums::RecorderError> error_{PreviewRecordEnums::RecorderError::NoError};
  bool mute_ = false;
  QTimer* camera_status_timer_;
  QTimer* disk_space_timer_;
  FreeSpaceQuery free_space_;
};

}  // namespace Rureva
