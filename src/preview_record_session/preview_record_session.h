#pragma once

// The one object through which the preview controller reaches the camera's
// preview and recording: it owns the previewer and the recorder, re-emits
// their signals, forwards commands and hands out the newest frame.

#include <QObject>
#include <QString>
#include <QVideoFrame>
#include <memory>

#include "preview_record_session/previewer.h"
#include "preview_record_session/recorder.h"

namespace avf {
class V4l2Io;
}

namespace cv {
class Mat;
}

namespace Rureva {

class MacCameraPreviewer;
class MacCameraRecorder;

class PreviewRecordSession : public QObject {
  Q_OBJECT

 public:
  // `io` null: the capture kernel chosen at run time.
  explicit PreviewRecordSession(QObject* parent = nullptr, std::shared_ptr<avf::V4l2Io> io = nullptr);
  ~PreviewRecordSession() override;

  void StartPreview(const PreviewerParam& param);
  // Reopens the preview after a capture error without waiting for the
  // device; previewRestartFinished() follows.
  void RestartPreview(const PreviewerParam& param);
  void StopPreview();
  void StartRecording(const RecorderParam& param);
  void StopRecording();
  void PauseRecording();
  void ResumeRecording();
  void SetMuteRecording(bool mute);
  bool IsMuteRecording() const;
  QVideoFrame GetVideoFrame() const;
  QString GetRecordFile() const;
  PreviewRecordEnums::RecorderState GetRecorderState() const;
  void SetDebugMode(bool on);
  bool IsRecording() const;
  void FailRecording(PreviewRecordEnums::RecorderError error);
  void GetCurrentVideoFrame(cv::Mat& out) const;
  QString GenerateThumbnails(const QString& path) const;

  Previewer* previewer() const;
  Recorder* recorder() const;

 signals:
  void updateVideoFrame(QVideoFrame frame);
  void previewerStateChanged(PreviewRecordEnums::PreviewState state);
  void previewerError(PreviewRecordEnums::PreviewError err, QString error);
  void previewRestartFinished(bool started);
  void recordingStateChanged(PreviewRecordEnums::RecorderState state, PreviewRecordEnums::RecorderError error);
  void durationChanged(qint64 duration);

 private:
  MacCameraPreviewer* previewer_;
  MacCameraRecorder* recorder_;
};

}  // namespace Rureva
