#pragma once

#include <QtCore/QList>
#include <QtCore/QMetaType>
#include <QtCore/QObject>
#include <QtCore/QString>

namespace Rureva {

// Carries the enums that the meeting code, the cloud client and QML share.
// Never instantiated; keys are reached only through their enum's name because
// several enums share key names.
class AiRecordingEnums : public QObject {
  Q_OBJECT
  Q_CLASSINFO("RegisterEnumClassesUnscoped", "false")

 public:
  enum class SummaryResult : int {
    Success = 0,
    Failed = 1,
    CannotGenerate_InsufficientRights = 2,
    CannotGenerate_DailyLimitReached = 3,
    CannotGenerate_AutoSummaryDisabled = 4,
    CannotGenerate_TransTimeLimitReached = 5,
    CannotGenerate_CloudLimited = 6,
    CannotGenerate_AudioFileNotUploaded = 7,
  };
  Q_ENUM(SummaryResult)

  enum class MeetingState : int {
    Idle = 0,
    Recording = 1,
    Paused = 2,
    Uploading = 3,
    Summarizing = 4,
    SummaryCompleted = 5,
  };
  Q_ENUM(MeetingState)

  enum class MeetingUploadState : int {
    Idle = 0,
    GettingId = 1,
    UploadingFiles = 2,
    UploadingInfo = 3,
    UploadingMarkPoints = 4,
    Notifying = 5,
    CheckingSummary = 6,
    Completed = 7,
    Failed = 8,
  };
  Q_ENUM(MeetingUploadState)

  enum class RecordingState : int {
    Idle = 0,
    Recording = 1,
    Paused = 2,
    Stopping = 3,
    Cancelling = 4,
  };
  Q_ENUM(RecordingState)

  enum class MarkType : int {
    Normal = 0,
    Audio = 1,
    Text = 2,
    Preview = 3,
    ScreenShot = 4,
  };
  Q_ENUM(MarkType)

  enum class AudioMarkState : int {
    None = 0,
    EncodingAudio = 1,
    EnsuringCloudId = 2,
    RequestingUrl = 3,
    Uploading = 4,
    ReportingFile = 5,
    SubmittingTask = 6,
    Polling = 7,
    Completed = 8,
    Failed = 9,
  };
  Q_ENUM(AudioMarkState)

  enum class AudioMarkResult : int {
    None = 0,
    Success = 1,
    Failed = 2,
    Failed_InfoNotEnough = 3,
    Failed_TransFailed = 4,
    Failed_SummaryFailed = 5,
  };
  Q_ENUM(AudioMarkResult)

  // One mark of a meeting; positions are milliseconds of recorded audio.
  struct MeetingMarkInfo {
    QString mark_id;
    qint64 second_time = 0;
    QString display_time;
    MarkType dot_type = MarkType::Normal;
    QString text_content;
    bool is_exist_screen_shot = false;
    bool is_exist_photo = false;
    QList<QString> screen_shot_paths;
    QString photo_path;
    AudioMarkState audio_mark_state = AudioMarkState::None;
    AudioMarkResult audio_result = AudioMarkResult::None;
    QString audio_result_text;
  };

  // "%1:%2:%3" of a position in milliseconds; hours are never cut.
  static QString FormatDisplayTime(qint64 position_ms);

  AiRecordingEnums() = delete;
};

// One file of a meeting waiting for upload.
struct FileInfo {
  QString file_name;
  QString file_path;
  QString file_type;
  int slice_index = -1;
  QString server_meeting_id;
  QString meeting_id;
  QString file_url;
  QString file_object_name;
  QString header_name;
  QString header_value;
  QString content_type;
  QString content_md5;
  bool is_dot_media = false;
  QString mark_id;
};

// Upload state of a "files" entry of the meeting-record store.
enum class FileUploadStatus : int {
  Pending = 0,
  Uploading = 1,
  Uploaded = 2,
};

}  // namespace Rureva

Q_DECLARE_METATYPE(Rureva::AiRecordingEnums::MeetingMarkInfo)
Q_DECLARE_METATYPE(Rureva::FileInfo)
