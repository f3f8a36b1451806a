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
