#pragma once

// Recording and photo files of the camera previewer: names from the local
// date and time, the recording time text, photos written from a preview
// frame, and what the user is told when a recording ends with an error.

#include <QDateTime>
#include <QString>
#include <QVideoFrame>

#include "preview_record_session/preview_record_enums.h"

namespace Rureva {

// "<folder>/yyyyMMdd-hhmmss.<suffix>"; when that name is taken (an earlier
// file of the same second, or one still being written) "-1", "-2", ... is
// added before the suffix, so that a later file never replaces an earlier.
QString UniqueCaptureFilePath(const QString& folder, const QDateTime& when, const QString& suffix);

// Minutes and seconds of a recording, each at least two digits: "62:05".
QString RecordingTimeText(qint64 seconds);

struct PhotoResult {
  bool written = false;
  QString path;
  qint64 size_bytes = 0;
};
// Saves the frame as a JPEG (quality 100) under a unique name in `folder`.
// Written under a temporary name first; nothing is left behind on failure.
PhotoResult CapturePhotoFile(const QVideoFrame& frame, const QString& folder, const QDateTime& when);

// The analytics text of a finish reason ("app_closed", ...).
QString FinishReasonText(PreviewRecordEnums::FinishRecordReason reason);

struct RecordErrorOutcome {
  PreviewRecordEnums::FinishRecordReason reason = PreviewRecordEnums::FinishRecordReason::Others;
  QString message;  // a translation key, or an already translated text
};
RecordErrorOutcome OutcomeOfRecordError(PreviewRecordEnums::RecorderError error);

}  // namespace Rureva
