#pragma once

// The record a preview is opened with, and the abstract preview source that
// the preview-record session drives.

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QVideoFrame>
#include <atomic>

#include "preview_record_session/preview_record_enums.h"

namespace Rureva {

// The virtual camera's capture-device id.
inline constexpr const char* kVirtualCameraDeviceId = "4BA85DDE-7965-43F0-BEF3-EF2BD91FB4D3";

struct PreviewerParam {
  QByteArray device_id;    // unique id of the capture device to open
  QByteArray device_name;  // the physical camera's capture-device id
  int32_t width = 1920;
  int32_t height = 1080;
  int32_t fps = 30;
  bool is_virtual = false;
};

class Previewer : public QObject {
  Q_OBJECT

 public:
  explicit Previewer(QObject* parent = nullptr) : QObject(parent) {}
  ~Previewer() override = default;

  virtual void startCapture(const PreviewerParam& param) = 0;
  virtual void stopCapture() = 0;

  PreviewRecordEnums::PreviewState state() const { return state_.load(); }
  // A copy of the newest frame (shares its pixels).
  QVideoFrame currentFrame() const {
    QMutexLocker lock(&frame_mutex_);
    return video_frame_;
  }

 signals:
  void updateVideoFrame(QVideoFrame frame);
  void previewerStateChanged(PreviewRecordEnums::PreviewState state);
  void previewerError(PreviewRecordEnums::PreviewError error, QString error_msg);
  void resolutionChanged(int new_width, int new_height, int fps);

 protected:
  // Exchanges the state; the signal follows only a real change.
  void SetState(PreviewRecordEnums::PreviewState state) {
    if (state_.exchange(state) != state) emit previewerStateChanged(state);
  }
  void StoreFrame(const QVideoFrame& frame) {
    QMutexLocker lock(&frame_mutex_);
    video_frame_ = frame;
  }
  void ClearFrame() { StoreFrame(QVideoFrame()); }

  std::atomic<PreviewRecordEnums::PreviewState> state_{PreviewRecordEnums::PreviewState::PreviewNull};
  mutable QMutex frame_mutex_;
  QVideoFrame video_frame_;
};

}  // namespace Rureva
