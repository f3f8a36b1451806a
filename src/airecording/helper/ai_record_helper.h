#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>

#include "airecording/helper/ai_recording_enums.h"

namespace Rureva {

enum class MeetingMarkPathRole : int {
  AudioOpus = 0,
  PhotoJpg = 1,
  ScreenMarkJpg = 2,
};

// The outcome of the checks made before a meeting starts: 0 passes; 1 no
// camera, 2 unsupported system, 3 microphone permission being asked, 4
// microphone permission denied, 5 no screen-recording permission, 7 nobody
// logged in, 8 privacy agreement not accepted, 9 too little disk space, 10
// camera privacy mode on, 11 microphone muted. `muted` is set by the last
// check even when its code is ignored.
struct RecordingGateResult {
  int code = 0;
  QString message;
  bool muted = false;
};

// What the checks need to know of the rest of the application; each one that
// is missing reads as absent (no camera, nobody logged in, not muted).
struct RecordingGateSource {
  std::function<bool()> has_camera;
  std::function<bool()> camera_privacy_mode;
  std::function<bool()> logged_in;
  std::function<bool()> recording_muted;
  // The active camera lets the host set its microphone volume.
  std::function<bool()> host_adjust_volume_supported;
  std::function<double()> microphone_volume;
  std::function<bool()> screen_recording_permission;
  std::function<void()> request_screen_recording_permission;
};

// Stateless helpers of the meeting records; GUI thread.
class AiRecordHelper {
 public:
  // Installed once by the application before the first meeting starts.
  static void SetRecordingGateSource(RecordingGateSource source);
  // Runs the checks in order and stops at the first that fails; with
  // `ignore_muted` a muted microphone is reported but does not refuse.
  static RecordingGateResult EvaluateRecordingGates(bool ignore_muted);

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
