/*
 * Ties one previewer and one recorder together behind a single object. Commands are forwarded
 * straight to them and their signals are chained to the session's own, so listeners need not know
 * either object. Frames always come from the previewer's stored newest frame, whether handed out
 * as is, converted to a matrix or saved as a thumbnail.
 */
#include "preview_record_session/preview_record_session.h"

#include <QFile>
#include <opencv2/core.hpp>

#include "llog/llog.h"
#include "preview_record_session/mac/mac_camera_previewer.h"
#include "preview_record_session/mac/mac_camera_recorder.h"
#include "preview_record_session/session_helper.h"

namespace Rureva {

// The recorder is built with previewer_, so the previewer must be initialised first; the order of
// the members in the class decides this.
PreviewRecordSession::PreviewRecordSession(QObject* parent, std::shared_ptr<avf::V4l2Io> io)
    : QObject(parent),
      previewer_(new MacCameraPreviewer(this, std::move(io))),
      recorder_(new MacCameraRecorder(previewer_, this)) {
  connect(previewer_, &Previewer::updateVideoFrame, this, &PreviewRecordSession::updateVideoFrame);
  connect(previewer_, &Previewer::previewerStateChanged, this, &PreviewRecordSession::previewerStateChanged);
  connect(previewer_, &Previewer::previewerError, this, &PreviewRecordSession::previewerError);
  connect(previewer_, &MacCameraPreviewer::restartFinished, this, &PreviewRecordSession::previewRestartFinished);
  connect(recorder_, &Recorder::recordingStateChanged, this, &PreviewRecordSession::recordingStateChanged);
  connect(recorder_, &Recorder::durationChanged, this, &PreviewRecordSession::durationChanged);
}

PreviewRecordSession::~PreviewRecordSession() {
  previewer_->stopCapture();
  recorder_->stopRecording();
  // The recorder uses the previewer until it is gone: delete it first.
  delete recorder_;
  delete previewer_;
}

void PreviewRecordSession::StartPreview(const PreviewerParam& param) { previewer_->startCapture(param); }
void PreviewRecordSession::RestartPreview(const PreviewerParam& param) { previewer_->restartCaptureAsync(param); }
void PreviewRecordSession::StopPreview() { previewer_->stopCapture(); }
void PreviewRecordSession::StartRecording(const RecorderParam& param) { recorder_->startRecording(param); }
void PreviewRecordSession::StopRecording() { recorder_->stopRecording(); }
void PreviewRecordSession::PauseRecording() { recorder_->pause(); }
void PreviewRecordSession::ResumeRecording() { recorder_->resume(); }
void PreviewRecordSession::SetMuteRecording(bool mute) { recorder_->SetMuteRecording(mute); }
bool PreviewRecordSession::IsMuteRecording() const { return recorder_->mute(); }
QVideoFrame PreviewRecordSession::GetVideoFrame() const { return previewer_->currentFrame(); }
// Path from the latest start request; it stays available after the recording has ended or failed.
QString PreviewRecordSession::GetRecordFile() const { return recorder_->param().file_path; }
PreviewRecordEnums::RecorderState PreviewRecordSession::GetRecorderState() const { return recorder_->state(); }
void PreviewRecordSession::SetDebugMode(bool on) { recorder_->setDebugMode(on); }
bool PreviewRecordSession::IsRecording() const { return IsRecordingState(recorder_->state()); }
void PreviewRecordSession::FailRecording(PreviewRecordEnums::RecorderError error) { recorder_->FailRecording(error); }
Previewer* PreviewRecordSession::previewer() const { return previewer_; }
Recorder* PreviewRecordSession::recorder() const { return recorder_; }

void PreviewRecordSession::GetCurrentVideoFrame(cv::Mat& out) const {
  const QVideoFrame frame = previewer_->currentFrame();
  // Without a valid frame `out` keeps its previous content, so a caller that must tell the cases
  // apart should pass an empty matrix.
  if (!frame.isValid()) return;
  out = convertQVideoFrameToMat(frame);
}

// Returns `path` on success and an empty string on any failure. The image is written beside the
// target and then renamed, so a partly written JPG does not appear under the final name.
QString PreviewRecordSession::GenerateThumbnails(const QString& path) const {
  if (previewer_->state() != PreviewRecordEnums::PreviewState::Previewing) {
    LLOGE << "GenerateThumbnails: previewer is not previewing, state: " << int(previewer_->state());
    return QString();
  }
  const QVideoFrame frame = previewer_->currentFrame();
  if (!frame.isValid()) {
    LLOGE << "GenerateThumbnails: current video frame is invalid";
    return QString();
  }
  const QImage image = convertQVideoFrameToQImage(frame);
  if (image.isNull()) {
    LLOGE << "GenerateThumbnails: convert video frame to QImage failed";
    return QString();
  }
  const QSize size = ThumbnailSizeFor(image.width(), image.height());
  // The size is already computed from the image's dimensions, so scaling takes it exactly instead
  // of fitting the image inside it.
  const QImage thumb = image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  const QString temp = path + ".partial";
  // QFile::rename() does not overwrite, so the old file has to go first. remove() also returns
  // false when there was no file, which the exists() test accepts; a file that cannot be deleted
  // fails the save. The format is named because the ".partial" suffix does not reveal it.
  const bool saved = thumb.save(temp, "JPG", 100) && (QFile::remove(path) || !QFile::exists(path)) &&
                     QFile::rename(temp, path);
  // Clears the leftover after a failure; after a successful rename nothing is left under this
  // name.
  QFile::remove(temp);
  if (!saved) {
    LLOGE << "GenerateThumbnails: failed to save JPG: " << path.toStdString();
    return QString();
  }
  return path;
}

}  // namespace Rureva
