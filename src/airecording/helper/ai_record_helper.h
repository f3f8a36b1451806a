#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

#include "airecording/helper/ai_recording_enums.h"

namespace Rureva {

enum class MeetingMarkPathRole : int {
  AudioOpus = 0,
  PhotoJpg = 1,
  ScreenMarkJpg = 2,
};

// Stateless helpers of the meeting records; GUI thread.
class AiRecordHelper {
 public:
  // More than 200 MB free on the volume of the AI recording folder.
  static bool DiskSpaceEnoughForRecording();
  // A new local meeting id "yyyyMMdd_hhmmss_DDD_<serial tail>" and its folder
  // inside the AI recording folder; `camera_serial` is the active camera's
  // serial number, empty when there is none. The outputs are written even
  // when the folder cannot be created (false).
  static bool GenerateLocalMeetingId(QString& meeting_id, QString& folder_path,
                                     const QString& camera_serial);
  static void InitMeetingMarkInfo(AiRecordingEnums::MeetingMarkInfo& mark_info,
                                  qint64 position_ms, AiRecordingEnums::MarkType type);
  static bool ResolveMeetingMarkPath(const QString& recording_folder_path, MeetingMarkPathRole role,
                                     const QString& mark_id, int monitor_index, QString& out_path);
  // The AI recording folder of the settings, put back to the default when the
  // folder named there is gone.
  static QString EnsureAiRecordingFolderSetting(bool log_state);

  // The languages a meeting can be transcribed in, "AUTO" first; the order is
  // the picker's.
  static const QList<QString>& TranscriptionLanguageCodes();
  // The codes' labels in the current interface language.
  static QList<QString> TranscriptionLanguageDisplayLabels();

  AiRecordHelper() = delete;
};

}  // namespace Rureva
