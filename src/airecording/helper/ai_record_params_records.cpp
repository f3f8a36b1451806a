#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonValue>
#include <QMutexLocker>
#include <QTimeZone>
#include <cstdlib>
#include <functional>
#include <string>

#include "airecording/helper/ai_record_params_manager.h"
#include "llog/llog.h"
#include "airecording/helper/meeting_debug_folder.h"

namespace Rureva {

namespace {

std::string RecStd(const QString& s) { return s.toStdString(); }

// One load-change-save cycle on the record of a meeting. `change` returns
// false to stop without saving (it logs its own reason).
bool RunRecordCycle(const char* op, const QString& id, const QString& suffix,
                    const std::function<bool(QJsonObject&)>& change,
                    const char* missing_text = "Meeting missing, meeting_id=") {
  QMutexLocker lock(&StoreMutex());
  QJsonArray store;
  if (!LoadStore(store, op)) {
    LLOGE << "[" << op << "] Failed to load store, meeting_id=" << RecStd(id) << RecStd(suffix);
    return false;
  }
  const int index = FindMeetingIndex(store, id);
  if (index < 0) {
    LLOGW << "[" << op << "] " << missing_text << RecStd(id);
    return false;
  }
  QJsonObject record = store.at(index).toObject();
  if (!change(record)) return false;
  store[index] = record;
  if (!SaveStore(store, op)) {
    LLOGE << "[" << op << "] Failed to save store, meeting_id=" << RecStd(id) << RecStd(suffix);
    return false;
  }
  return true;
}

}  // namespace

QJsonObject LoadRecordByField(const QString& key, const QString& value, const char* tag) {
  const std::string t = tag != nullptr ? tag : "null";
  QMutexLocker lock(&StoreMutex());
  QJsonArray store;
  if (!LoadStore(store, tag)) {
    LLOGE << "[" << t << "] Failed to load store, " << RecStd(key) << "=" << RecStd(value);
    return {};
  }
  const int index = FindRecordIndexByKey(store, key, value);
  if (index < 0) {
    LLOGW << "[" << t << "] Record missing, " << RecStd(key) << "=" << RecStd(value);
    return {};
  }
  return store.at(index).toObject();
}

QJsonObject AiRecordParamsManager::LoadMeetingRecord(const QString& meeting_id) {
  return LoadRecordByField(QStringLiteral("localMeetingId"), meeting_id, "LoadMeetingRecord");
}

QString AiRecordParamsManager::GetCloudMeetingIdFormJson(const QString& meeting_id) {
  const QJsonValue v = LoadMeetingRecord(meeting_id).value("meetingId");
  return v.isString() ? v.toString() : QString();
}

QString AiRecordParamsManager::UtcOffsetText(int offset_seconds) {
  const int hours = offset_seconds / 3600;
  const int minutes = std::abs((offset_seconds % 3600) / 60);
  QString hour_text = QString::number(std::abs(hours)).rightJustified(hours < 0 ? 1 : 2, '0');
  if (hours < 0) hour_text.prepend('-');
  return QStringLiteral("UTC%1%2:%3")
      .arg(offset_seconds > -3600 ? "+" : "")
      .arg(hour_text)
      .arg(minutes, 2, 10, QLatin1Char('0'));
}

bool AiRecordParamsManager::CreateMeetingRecord(const QString& meeting_id, long long start_time,
                                                const QString& folder, bool summary,
                                                const QString& language,
                                                const MeetingRecordSource& source) {
  const char* op = "CreateMeetingRecord";
  const std::string id = RecStd(meeting_id);
  QMutexLocker lock(&StoreMutex());
  QJsonArray store;
  if (!LoadStore(store, op)) {
    LLOGE << "[" << op << "] Failed to load store, meeting_id=" << id;
    return false;
  }
  const int old = FindMeetingIndex(store, meeting_id);
  if (old >= 0) {
    store.removeAt(old);
    LLOGI << "[" << op << "] Existing record replaced, meeting_id=" << id;
  }
  QJsonObject record;
  record["localMeetingId"] = meeting_id;
  record["startTime"] = start_time;
  record["cachePath"] = folder;
  record["duration"] = 0;
  record["files"] = QJsonArray();
  record["dotTask"] = QJsonArray();
  if (!source.has_account) {
    LLOGE << "[" << op << "] User information not found, meeting_id=" << id;
    return false;
  }
  record["userId"] = source.user_id;
  if (!source.has_camera) {
    LLOGE << "[" << op << "] Camera not found, meeting_id=" << id;
    return false;
  }
  if (source.serial_number.isEmpty() || source.serial_number == "Unknown") {
    LLOGE << "[" << op << "] Device ID not found, meeting_id=" << id;
    return false;
  }
  record["deviceType"] = source.is_veyra ? "VEYRA" : (source.is_qtr3 ? "QTR3" : "QTR2");
  record["deviceId"] = source.serial_number;
  record["language"] = language;
  const QDateTime now = QDateTime::currentDateTime();
  record["formatDatetime"] = now.toString("yyyy-MM-dd hh:mm:ss");
  const QTimeZone zone = QTimeZone::systemTimeZone();
  if (!zone.isValid()) {
    LLOGE << "[" << op << "] System timezone not valid, meeting_id=" << id;
    return false;
  }
  QString zone_text = QString::fromUtf8(zone.id());
  if (zone_text.isEmpty()) zone_text = UtcOffsetText(zone.offsetFromUtc(now));
  record["timezone"] = zone_text;
  record["isTranscriptOnly"] = false;
  record["isSummaryOpen"] = summary;
  record["userCloudTranscription"] = true;
  record["clientSource"] = "VEYRA_CONTROLLER";
  store.append(record);
  if (!SaveStore(store, op)) {
    LLOGE << "[" << op << "] Failed to save store, meeting_id=" << id;
    return false;
  }
  const QString marks = QDir::cleanPath(QDir(folder).filePath("markscache"));
  if (!QDir().mkpath(marks)) {
    LLOGW << "[" << op << "] markscache mkpath failed, path=" << RecStd(marks);
  }
  LLOGI << "[" << op << "] Meeting record created, meeting_id=" << id;
  return true;
}

void AiRecordParamsManager::FinalizeMeetingRecord(const QString& meeting_id,
                                                  long long duration_ms) {
  const char* op = "FinalizeMeetingRecord";
  if (RunRecordCycle(op, meeting_id, {}, [&](QJsonObject& r) {
        r["endTime"] = QDateTime::currentSecsSinceEpoch();
        r["duration"] = static_cast<qint64>(duration_ms);
        return true;
      })) {
    LLOGI << "[" << op << "] Meeting record finalized, meeting_id=" << RecStd(meeting_id);
  }
}

void AiRecordParamsManager::RemoveMeetingRecord(const QString& meeting_id) {
  const char* op = "RemoveMeetingRecord";
  QMutexLocker lock(&StoreMutex());
  QJsonArray store;
  if (!LoadStore(store, op)) {
    LLOGE << "[" << op << "] Failed to load store, meeting_id=" << RecStd(meeting_id);
    return;
  }
  const int index = FindMeetingIndex(store, meeting_id);
  if (index < 0) {
    LLOGW << "[" << op << "] Meeting not found, meeting_id=" << RecStd(meeting_id);
    return;
  }
  store.removeAt(index);
  if (!SaveStore(store, op)) {
    LLOGE << "[" << op << "] Failed to save store, meeting_id=" << RecStd(meeting_id);
    return;
  }
  LLOGI << "[" << op << "] Meeting removed, meeting_id=" << RecStd(meeting_id);
}

void AiRecordParamsManager::DeleteMeetingRecordAndCache(const QString& meeting_id) {
  const char* op = "DeleteMeetingRecordAndCache";
  LLOGI << "[" << op << "] meeting_id=" << RecStd(meeting_id);
  const QString folder = ResolveCachePath(LoadMeetingRecord(meeting_id));
  RemoveMeetingRecord(meeting_id);
  if (folder.isEmpty()) return;
  const QFileInfo info(folder);
  if (!info.exists()) return;
  // The folder named in a record is the meeting's own, named by its id; any
  // other path (a parent, a link, a foreign folder) is left alone.
  const QString clean = QDir::cleanPath(info.absoluteFilePath());
  const QFileInfo clean_info(clean);
  const QString parent = QFileInfo(clean_info.absolutePath()).canonicalFilePath();
  if (meeting_id.isEmpty() || clean_info.fileName() != meeting_id || clean_info.isSymLink() ||
      !clean_info.isDir() || parent.isEmpty() ||
      clean_info.canonicalFilePath() != parent + "/" + meeting_id) {
    LLOGE << "[" << op << "] Refusing to delete a folder that is not the meeting's own, path="
          << RecStd(folder) << ", meeting_id=" << RecStd(meeting_id);
    return;
  }
  QDir(clean).removeRecursively();
  // The debug dump beside it goes with it, under the same rule: a real
  // folder in the same parent, never a link followed elsewhere.
  const QFileInfo debug(MeetingDebugFolder(clean));
  if (debug.isDir() && !debug.isSymLink() && QFileInfo(debug.absolutePath()).canonicalFilePath() == parent) {
    QDir(debug.absoluteFilePath()).removeRecursively();
  }
}

void AiRecordParamsManager::StoreInitMeetingResponse(const QString& meeting_id,
                                                     const QJsonObject& answer) {
  const char* op = "StoreInitMeetingResponse";
  if (answer.isEmpty()) {
    LLOGI << "[" << op << "] Response empty, skip update";
    return;
  }
  static const QStringList kLocalKeys = {"localMeetingId", "cachePath", "files", "dotTask"};
  if (RunRecordCycle(op, meeting_id, {}, [&](QJsonObject& r) {
        for (auto it = answer.begin(); it != answer.end(); ++it) {
          if (kLocalKeys.contains(it.key())) {
            LLOGW << "[" << op << "] Ignored reply member that only this system writes, key="
                  << RecStd(it.key()) << ", meeting_id=" << RecStd(meeting_id);
            continue;
          }
          r[it.key()] = it.value();
        }
        return true;
      })) {
    LLOGI << "[" << op << "] Stored response fields= " << answer.size()
          << ", meeting_id=" << RecStd(meeting_id);
  }
}

void AiRecordParamsManager::TrackOggSlice(const QString& meeting_id, const QString& name,
                                          const QString& path, int slice) {
  const char* op = "TrackOggSlice";
  if (RunRecordCycle(op, meeting_id, {}, [&](QJsonObject& r) {
        AppendFileRecord(r, name, path, "audio_media", slice);
        return true;
      })) {
    LLOGI << "[" << op << "] OGG slice tracked, meeting_id=" << RecStd(meeting_id)
          << ", slice_name=" << RecStd(name);
  }
}

void AiRecordParamsManager::TrackMp3File(const QString& meeting_id, const QString& name,
                                         const QString& path) {
  const char* op = "TrackMp3File";
  if (RunRecordCycle(op, meeting_id, {}, [&](QJsonObject& r) {
        AppendFileRecord(r, name, path, "audio_play", 0);
        return true;
      })) {
    LLOGI << "[" << op << "] MP3 tracked, meeting_id=" << RecStd(meeting_id);
  }
}

namespace {

void MarkRecordFileStatus(const char* op, const char* done_text, const QString& id,
                          const QString& name, FileUploadStatus status) {
  const QString suffix = ", file_name=" + name;
  if (RunRecordCycle(op, id, suffix, [&](QJsonObject& r) {
        if (UpdateFileStatus(r, name, status)) return true;
        LLOGW << "[" << op << "] File not found, meeting_id=" << RecStd(id) << RecStd(suffix);
        return false;
      })) {
    LLOGI << "[" << op << "] " << done_text << RecStd(id) << RecStd(suffix);
  }
}

}  // namespace

void AiRecordParamsManager::MarkFileAsUploaded(const QString& meeting_id, const QString& name) {
  MarkRecordFileStatus("MarkFileAsUploaded", "File marked uploaded, meeting_id=", meeting_id,
                       name, FileUploadStatus::Uploaded);
}

void AiRecordParamsManager::MarkFileAsUploading(const QString& meeting_id, const QString& name) {
  MarkRecordFileStatus("MarkFileAsUploading", "File marked uploading, meeting_id=", meeting_id,
                       name, FileUploadStatus::Uploading);
}

void AiRecordParamsManager::ResetUploadingFilesToPending(const QString& meeting_id) {
  const char* op = "ResetUploadingFilesToPending";
  const std::string id = RecStd(meeting_id);
  if (RunRecordCycle(op, meeting_id, {}, [&](QJsonObject& r) {
        QJsonArray files = r.value("files").toArray();
        int changed = 0;
        for (int i = 0; i < files.size(); ++i) {
          QJsonObject entry = files.at(i).toObject();
          if (entry.value("status").toInt(0) != static_cast<int>(FileUploadStatus::Uploading)) {
            continue;
          }
          entry["status"] = static_cast<int>(FileUploadStatus::Pending);
          files[i] = entry;
          ++changed;
          LLOGI << "[" << op << "] Reset file to pending, meeting_id=" << id
                << ", file_name=" << RecStd(entry.value("file_name").toString());
        }
        if (changed == 0) {
          LLOGI << "[" << op << "] No uploading files to reset, meeting_id=" << id;
          return false;
        }
        r["files"] = files;
        return true;
      })) {
    LLOGI << "[" << op << "] Reset uploading files to pending, meeting_id=" << id;
  }
}

QList<FileInfo> AiRecordParamsManager::ListPendingUploadFiles(const QString& meeting_id) {
  const char* op = "ListPendingUploadFiles";
  const QJsonObject record = LoadMeetingRecord(meeting_id);
  if (record.isEmpty()) {
    LLOGW << "[" << op << "] Meeting missing, meeting_id=" << RecStd(meeting_id);
    return {};
  }
  const QJsonValue cloud = record.value("meetingId");
  QList<FileInfo> mp3;
  QList<FileInfo> others;
  for (const QJsonValue& v : record.value("files").toArray()) {
    const QJsonObject entry = v.toObject();
    if (entry.value("status").toInt(0) != static_cast<int>(FileUploadStatus::Pending)) continue;
    FileInfo f;
    f.file_name = entry.value("file_name").toString();
    f.file_path = entry.value("file_path").toString();
    f.file_type = entry.value("file_type").toString();
    f.slice_index = entry.value("slice_index").toInt(0);
    f.server_meeting_id = cloud.isString() ? cloud.toString() : QString();
    f.meeting_id = meeting_id;
    (f.file_type == "audio_play" ? mp3 : others).append(f);
  }
  mp3.append(others);
  LLOGI << "[" << op << "] meeting_id=" << RecStd(meeting_id) << ", pending=" << mp3.size();
  return mp3;
}

}  // namespace Rureva
