/*
 * Finds names for capture files, saves photos, and turns recording times, finish reasons and
 * recorder errors into text. These are free functions that keep no state between calls. A photo
 * passes through the name search, is encoded into a temporary file and is then renamed, and the
 * temporary ending is one the name search also looks for.
 */
#include "previewer/capture_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include "llog/llog.h"
#include "preview_record_session/session_helper.h"

namespace Rureva {
namespace {

bool CaptureNameTaken(const QString& path) {
  // The movie writer writes under "<name>.partial" until the file is finished.
  return QFileInfo::exists(path) || QFileInfo::exists(path + ".partial");
}

}  // namespace

QString UniqueCaptureFilePath(const QString& folder, const QDateTime& when, const QString& suffix) {
  const QString stem = folder + "/" + when.toString("yyyyMMdd-hhmmss");
  QString path = stem + "." + suffix;
  // Nothing is created here, so a name counts as taken only once its file or .partial file exists.
  // The number is added to the bare stem: a third capture in the same second ends in "-2".
  for (int n = 1; CaptureNameTaken(path); ++n) path = stem + "-" + QString::number(n) + "." + suffix;
  return path;
}

QString RecordingTimeText(qint64 seconds) {
  const auto two = [](qint64 v) { return v < 10 ? "0" + QString::number(v) : QString::number(v); };
  // 7265 seconds give 7265 / 60 = 121 and 7265 % 60 = 5, so "121:05"; there is no hour part.
  return two(seconds / 60) + ":" + two(seconds % 60);
}

PhotoResult CapturePhotoFile(const QVideoFrame& frame, const QString& folder, const QDateTime& when) {
  PhotoResult result;
  result.path = UniqueCaptureFilePath(folder, when, "JPG");
  const QImage image = convertQVideoFrameToQImage(frame);
  const QString temp = result.path + ".partial";
  // The format is named because QImage could not tell it from a path ending in .partial.
  if (!image.isNull() && image.save(temp, "JPG", 100)) {
    // QFile::rename does not overwrite, so the target has to be gone first.
    QFile::remove(result.path);
    result.written = QFile::rename(temp, result.path);
  }
  // After a successful rename this finds nothing; otherwise it removes the leftover.
  QFile::remove(temp);
  // On failure the path stays filled in, so callers have to test written.
  if (!result.written) {
    LLOGE << "failed to save the photo " << result.path.toStdString();
    return result;
  }
  result.size_bytes = QFileInfo(result.path).size();
  return result;
}

QString FinishReasonText(PreviewRecordEnums::FinishRecordReason reason) {
  using R = PreviewRecordEnums::FinishRecordReason;
  switch (reason) {
    case R::Default: return "default";
    case R::MainWindowClicked: return "main_window_clicked";
    case R::SwitchToolbar: return "switch_toolbar";
    case R::AppClosed: return "app_closed";
    case R::CameraDisconnected: return "camera_disconnected";
    case R::Minimum: return "minimum";
    case R::InsufficientDiskSpace: return "insufficient_disk_space";
    case R::Others: return "others";
  }
  return "others";
}

RecordErrorOutcome OutcomeOfRecordError(PreviewRecordEnums::RecorderError error) {
  using E = PreviewRecordEnums::RecorderError;
  using R = PreviewRecordEnums::FinishRecordReason;
  RecordErrorOutcome o;
  switch (error) {
    case E::ResourceError: {
      o.reason = R::InsufficientDiskSpace;
      o.message = QCoreApplication::translate("QObject", "video_disk_no_enough");
      if (o.message.isEmpty()) o.message = QCoreApplication::translate("QObject", "video_record_error");
      break;
    }
    case E::CameraDisconnected:
      o.reason = R::CameraDisconnected;
      o.message = "screen_stuttering";
      break;
    case E::AudioDeviceLost:
      o.reason = R::Others;
      o.message = "recording_stop_tip_because_mic_disconnect";
      break;
    case E::InsufficientDiskSpace:
      o.reason = R::InsufficientDiskSpace;
      o.message = "recording_stop_tip_because_storage_lower_200MB";
      break;
    // NoError gets the general error text too.
    case E::NoError:
    case E::AudioDeviceOpenError:
    case E::Unknown:
      o.reason = R::Others;
      o.message = QCoreApplication::translate("QObject", "video_record_error");
      break;
  }
  return o;
}

}  // namespace Rureva
