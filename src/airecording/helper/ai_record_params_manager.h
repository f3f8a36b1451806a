#pragma once

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QRecursiveMutex>
#include <QtCore/QString>

#include "airecording/helper/ai_recording_enums.h"

namespace Rureva {

// The meeting-record store "ai_record_params.json": one JSON array of meeting
// records, read and rewritten whole by every operation. Callers take
// StoreMutex() around each load-change-save cycle.

QRecursiveMutex& StoreMutex();

QString StoreFilePath();
bool EnsureStoreDirectory(const QString& path);

// A store that cannot be parsed is never overwritten: the load fails, and the
// damaged bytes are also copied aside (StoreFilePath() + ".damaged-<time>")
// so that they survive whatever the user does with the file.
bool LoadStore(QJsonArray& store, const char* tag);
bool SaveStore(const QJsonArray& store, const char* tag);

int FindRecordIndexByKey(const QJsonArray& store, const QString& key, const QString& value);
int FindMeetingIndex(const QJsonArray& store, const QString& local_meeting_id);
int FindFileIndex(const QJsonArray& files, const QString& file_name);
void AppendFileRecord(QJsonObject& record, const QString& file_name, const QString& file_path,
                      const QString& file_type, int slice_index);
bool UpdateFileStatus(QJsonObject& record, const QString& file_name, FileUploadStatus status);
void AppendDotTaskItemToRecord(QJsonObject& record,
                               const AiRecordingEnums::MeetingMarkInfo& mark);
int FindDotTaskIndexByMarkId(QJsonObject& record, const QString& mark_id);
int RemoveDotTaskItemsByMarkId(QJsonObject& record, const QString& mark_id);
QString ResolveCachePath(const QJsonObject& record);

}  // namespace Rureva

namespace Rureva {

QJsonObject LoadRecordByField(const QString& key, const QString& value, const char* tag);

// What a new meeting record takes from the signed-in account and the active
// camera at the start of a recording.
struct MeetingRecordSource {
  bool has_account = false;
  QString user_id;
  bool has_camera = false;
  QString serial_number;
  bool is_veyra = false;
  bool is_qtr3 = false;
};

// Record and file operations over the store; each runs one whole
// load-change-save cycle under StoreMutex().
class AiRecordParamsManager {
 public:
  static QJsonObject LoadMeetingRecord(const QString& meeting_id);
  static QString GetCloudMeetingIdFormJson(const QString& meeting_id);
  static bool CreateMeetingRecord(const QString& meeting_id, long long start_time,
                                  const QString& folder, bool summary, const QString& language,
                                  const MeetingRecordSource& source);
  static void FinalizeMeetingRecord(const QString& meeting_id, long long duration_ms);
  static void RemoveMeetingRecord(const QString& meeting_id);
  // Removes the record and its folder; the folder only when it is the
  // meeting's own (named by the meeting id, not a link).
  static void DeleteMeetingRecordAndCache(const QString& meeting_id);
  // Copies the cloud's answer into the record, except the keys that only this
  // system writes ("localMeetingId", "cachePath", "files", "dotTask").
  static void StoreInitMeetingResponse(const QString& meeting_id, const QJsonObject& answer);
  static void TrackOggSlice(const QString& meeting_id, const QString& name, const QString& path,
                            int slice);
  static void TrackMp3File(const QString& meeting_id, const QString& name, const QString& path);
  static void MarkFileAsUploaded(const QString& meeting_id, const QString& name);
  static void MarkFileAsUploading(const QString& meeting_id, const QString& name);
  static void ResetUploadingFilesToPending(const QString& meeting_id);
  static QList<FileInfo> ListPendingUploadFiles(const QString& meeting_id);

  // Marks.
  static QList<FileInfo> ListPendingDotMediaUploads(const QString& meeting_id);
  static QJsonObject LoadRecordByCloudId(const QString& cloud_meeting_id);
  static bool AppendMark(const QString& meeting_id, const AiRecordingEnums::MeetingMarkInfo& mark);
  static bool RemoveMark(const QString& meeting_id, const QString& mark_id);
  static bool UpdateMarkCacheFilePath(const QString& meeting_id, const QString& mark_id,
                                      const QString& path);
  static bool UpdateFulltextMarkContent(const QString& meeting_id, const QString& mark_id,
                                        const QString& text);
  static bool UpdateMarkData(const QString& meeting_id, const QString& mark_id,
                             const QString& data);
  static bool UpdateMarkDataForLocalFile(const QString& meeting_id, const QString& mark_id,
                                         const QString& local_path, const QString& data);
  static QJsonArray DotTasksForCloudUpload(const QJsonArray& marks);
  static QJsonArray LoadMarkPoints(const QString& meeting_id);
  static QList<QJsonObject> LoadAllMeetingRecords();

  // "UTC%1%2:%3" text of an offset from UTC in seconds, for zones without an id.
  static QString UtcOffsetText(int offset_seconds);

  AiRecordParamsManager() = delete;
};

}  // namespace Rureva
