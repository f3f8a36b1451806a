/*
 * Holds the state and error handling common to recorders, plus two timers that watch a running
 * recording. A watchdog or a failure first claims the error and then calls the subclass's
 * stopRecording(), so the state changes that follow carry that error to listeners.
 */
#include "preview_record_session/recorder.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QStorageInfo>

namespace Rureva {

Recorder::Recorder(QObject* parent)
    : QObject(parent), camera_status_timer_(new QTimer(this)), disk_space_timer_(new QTimer(this)) {
  PreviewRecordEnums::RegisterMetaTypes();
  // Fires once, 5 seconds after the start, while the disk check repeats every 3 seconds.
  camera_status_timer_->setSingleShot(true);
  camera_status_timer_->setInterval(kCameraStatusTimeoutMs);
  disk_space_timer_->setInterval(kDiskSpaceIntervalMs);
  connect(camera_status_timer_, &QTimer::timeout, this, &Recorder::onCheckCameraRecordStatusTimeout);
  connect(disk_space_timer_, &QTimer::timeout, this, &Recorder::onCheckRecordDiskSpaceTimeout);
  free_space_ = &Recorder::VolumeFreeBytes;
}

qint64 Recorder::VolumeFreeBytes(const QString& folder) {
  QStorageInfo info(folder);
  info.refresh();
  return info.isValid() ? info.bytesAvailable() : -1;
}

// A QTimer must be started and stopped on its own thread, while a recording may fail on another.
// Queued calls move the work there and keep the order of starts and stops.
void Recorder::StartWatchdogs() {
  QMetaObject::invokeMethod(camera_status_timer_, "start", Qt::QueuedConnection);
  QMetaObject::invokeMethod(disk_space_timer_, "start", Qt::QueuedConnection);
}

void Recorder::StopWatchdogs() {
  QMetaObject::invokeMethod(camera_status_timer_, "stop", Qt::QueuedConnection);
  QMetaObject::invokeMethod(disk_space_timer_, "stop", Qt::QueuedConnection);
}

bool Recorder::TrySetError(PreviewRecordEnums::RecorderError error) {
  auto expected = PreviewRecordEnums::RecorderError::NoError;
  // Succeeds only while no error is set, so of several simultaneous failures one is kept and one
  // caller stops the recording.
  return error_.compare_exchange_strong(expected, error);
}

void Recorder::FailRecording(PreviewRecordEnums::RecorderError error) {
  if (TrySetError(error)) stopRecording();
}

PreviewRecordEnums::RecorderState Recorder::ExchangeState(PreviewRecordEnums::RecorderState state) {
  const auto previous = state_.exchange(state);
  if (previous != state) emit recordingStateChanged(state, error_.load());
  return previous;
}

void Recorder::onCheckCameraRecordStatusTimeout() {
  camera_status_timer_->stop();
  if (last_duration_.load() != 0) return;
  const auto s = state();
  // The state is tested before TrySetError(), so a late timeout leaves no error on an idle
  // recorder.
  if ((s == PreviewRecordEnums::RecorderState::Starting || IsRecordingState(s)) &&
      TrySetError(PreviewRecordEnums::RecorderError::CameraDisconnected)) {
    stopRecording();
  }
}

void Recorder::onCheckRecordDiskSpaceTimeout() {
  const QString folder = QFileInfo(param_.file_path).absolutePath();
  const qint64 free_bytes = free_space_ ? free_space_(folder) : -1;
  const float free_mib = float(double(free_bytes) / 1024.0 / 1024.0);
  // Exactly 500 MiB (524288000 bytes) already ends the recording. An unknown amount, -1, is below
  // the limit too and is treated as a full disk.
  if (free_mib <= kMinimumFreeMiB && IsRecordingState(state()) &&
      TrySetError(PreviewRecordEnums::RecorderError::InsufficientDiskSpace)) {
    stopRecording();
  }
}

}  // namespace Rureva
