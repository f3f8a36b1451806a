#include <QFileInfo>
#include <QJsonValue>
#include <QMutexLocker>
#include <QVariant>
#include <functional>
#include <string>

#include "airecording/helper/ai_record_params_manager.h"
#include "llog/llog.h"

namespace Rureva {

namespace {

std::string MarkStd(const QString& s) { return s.toStdString(); }

QString MarkStringOf(const QJsonValue& v) { return v.isString() ? v.toString() : QString(); }

// The medium kind of a detail; empty for details without a medium.
QString MarkMediumKind(const QJsonObject& detail) {
  const QString type = MarkStringOf(detail.value("dotType"));
  if (type == "common") return detail.contains("file_path") ? "audio_mark_clip" : QString();
  if (type == "audio") return "audio_mark_clip";
  if (type == "photo") return "photo";
  if (type == "screen_shot") return "screen_shot";
  return {};
}

bool MarkHasCloudData(const QJsonObject& detail) {
  const QJsonValue data = detail.value("data");
  return data.isString() && !data.toString().trimmed().isEmpty();
}

// One load-change-save cycle on a meeting's marks; `change` logs its own
// refusals and returns false to save nothing.
bool RunMarkCycle(const char* op, const QString& id,
                  const std::function<bool(QJsonObject&)>& change) {
  QMutexLocker lock(&StoreMutex());
  QJsonArray store;
  if (!LoadStore(store, op)) {
    LLOGW << "[" << op << "] Load failed, meeting_id=" << MarkStd(id);
    return false;
  }
  const int index = FindMeetingIndex(store, id);
  if (index < 0) {
    LLOGW << "[" << op << "] Meeting missing, meeting_id=" << MarkStd(id);
    return false;
  }
  QJsonObject record = store.at(index).toObject();
  if (!change(record)) return false;
  store[index] = record;
  if (!SaveStore(store, op)) {
    LLOGW << "[" << op << "] Save failed, meeting_id=" << MarkStd(id);
    return false;
  }
  return true;
}

// Finds the first entry of the mark and hands its detail list to `edit`,
// which changes one detail; writes everything back on success.
bool EditMarkDetails(const char* op, const QString& id, const QString& mark_id,
                     QJsonObject& record, const std::function<bool(QJsonArray&)>& edit) {
  const int index = FindDotTaskIndexByMarkId(record, mark_id);
  if (index < 0) {
    LLOGW << "[" << op << "] Mark not found, meeting_id=" << MarkStd(id)
          << ", markId=" << MarkStd(mark_id);
    return false;
  }
  QJsonArray dots = record.value("dotTask").toArray();
  QJsonObject entry = dots.at(index).toObject();
  QJsonArray details = entry.value("dotDetailList").toArray();
  if (details.isEmpty()) {
    LLOGW << "[" << op << "] Empty dotDetailList, markId=" << MarkStd(mark_id);
    return false;
  }
  if (!edit(details)) return false;
  entry["dotDetailList"] = details;
  dots[index] = entry;
  record["dotTask"] = dots;
  return true;
}

}  // namespace

bool AiRecordParamsManager::AppendMark(const QString& meeting_id,
                                       const AiRecordingEnums::MeetingMarkInfo& mark) {
  const char* op = "AppendMark";
  if (!RunMarkCycle(op, meeting_id, [&](QJsonObject& r) {
        AppendDotTaskItemToRecord(r, mark);
        return true;
      })) {
    return false;
  }
  LLOGI << "[" << op << "] Mark added, meeting_id=" << MarkStd(meeting_id)
        << ", markId=" << MarkStd(mark.mark_id);
  return true;
}

bool AiRecordParamsManager::RemoveMark(const QString& meeting_id, const QString& mark_id) {
  const char* op = "RemoveMark";
  int count = 0;
  if (!RunMarkCycle(op, meeting_id, [&](QJsonObject& r) {
        count = RemoveDotTaskItemsByMarkId(r, mark_id);
        if (count > 0) return true;
        LLOGW << "[" << op << "] Mark not found, meeting_id=" << MarkStd(meeting_id)
              << ", markId=" << MarkStd(mark_id);
        return false;
      })) {
    return false;
  }
  LLOGI << "[" << op << "] Removed marks, meeting_id=" << MarkStd(meeting_id)
        << ", markId=" << MarkStd(mark_id) << ", count=" << count;
  return true;
}

bool AiRecordParamsManager::UpdateMarkCacheFilePath(const QString& meeting_id,
                                                    const QString& mark_id, const QString& path) {
  const char* op = "UpdateMarkCacheFilePath";
  if (!RunMarkCycle(op, meeting_id, [&](QJsonObject& r) {
        return EditMarkDetails(op, meeting_id, mark_id, r, [&](QJsonArray& details) {
          QJsonObject d = details.at(0).toObject();
          if (MarkMediumKind(d) != "audio_mark_clip") {
            LLOGW << "[" << op << "] Not an audio mark, markId=" << MarkStd(mark_id)
                  << ", dotType=" << MarkStd(MarkStringOf(d.value("dotType")));
            return false;
          }
          d["file_path"] = path;
          details[0] = d;
          return true;
        });
      })) {
    return false;
  }
  LLOGI << "[" << op << "] Updated, meeting_id=" << MarkStd(meeting_id)
        << ", markId=" << MarkStd(mark_id);
  return true;
}

bool AiRecordParamsManager::UpdateFulltextMarkContent(const QString& meeting_id,
                                                      const QString& mark_id,
                                                      const QString& text) {
  const char* op = "UpdateFulltextMarkContent";
  if (!RunMarkCycle(op, meeting_id, [&](QJsonObject& r) {
        return EditMarkDetails(op, meeting_id, mark_id, r, [&](QJsonArray& details) {
          QJsonObject d = details.at(0).toObject();
          if (MarkStringOf(d.value("dotType")) != "fulltext") {
            LLOGW << "[" << op << "] Not fulltext mark, markId=" << MarkStd(mark_id);
            return false;
          }
          d["data"] = text;
          details[0] = d;
          return true;
        });
      })) {
    return false;
  }
  LLOGI << "[" << op << "] Updated, meeting_id=" << MarkStd(meeting_id)
        << ", markId=" << MarkStd(mark_id);
  return true;
}

bool AiRecordParamsManager::UpdateMarkData(const QString& meeting_id, const QString& mark_id,
                                           const QString& data) {
  const char* op = "UpdateMarkData";
  if (!RunMarkCycle(op, meeting_id, [&](QJsonObject& r) {
        return EditMarkDetails(op, meeting_id, mark_id, r, [&](QJsonArray& details) {
          QJsonObject d = details.at(0).toObject();
          if (MarkMediumKind(d).isEmpty()) {
            LLOGW << "[" << op << "] Not audio/screenshot/photo mark, markId="
                  << MarkStd(mark_id) << ", dotType=" << MarkStd(MarkStringOf(d.value("dotType")));
            return false;
          }
          d["data"] = data;
          details[0] = d;
          return true;
        });
      })) {
    return false;
  }
  LLOGI << "[" << op << "] Updated cloud data, meeting_id=" << MarkStd(meeting_id)
        << ", markId=" << MarkStd(mark_id);
  return true;
}

bool AiRecordParamsManager::UpdateMarkDataForLocalFile(const QString& meeting_id,
                                                       const QString& mark_id,
                                                       const QString& local_path,
                                                       const QString& data) {
  const char* op = "UpdateMarkDataForLocalFile";
  if (local_path.isEmpty()) {
    LLOGW << "[" << op << "] empty local_file_path, markId=" << MarkStd(mark_id);
    return false;
  }
  const QString target = QFileInfo(local_path).absoluteFilePath();
  int matched = -1;
  if (!RunMarkCycle(op, meeting_id, [&](QJsonObject& r) {
        return EditMarkDetails(op, meeting_id, mark_id, r, [&](QJsonArray& details) {
          for (int i = 0; i < details.size(); ++i) {
            QJsonObject d = details.at(i).toObject();
            const QString stored = MarkStringOf(d.value("file_path"));
            const QString path = stored.isEmpty() ? QString() : QFileInfo(stored).absoluteFilePath();
            if (path.isEmpty() || path != target) continue;
            if (MarkMediumKind(d).isEmpty()) {
              LLOGW << "[" << op << "] Not a media detail, markId=" << MarkStd(mark_id)
                    << ", dotType=" << MarkStd(MarkStringOf(d.value("dotType")));
              return false;
            }
            d["data"] = data;
            details[i] = d;
            matched = i;
            return true;
          }
          LLOGW << "[" << op << "] No detail matches local path, markId=" << MarkStd(mark_id)
                << ", path=" << MarkStd(local_path);
          return false;
        });
      })) {
    return false;
  }
  LLOGI << "[" << op << "] Updated cloud data, meeting_id=" << MarkStd(meeting_id)
        << ", markId=" << MarkStd(mark_id) << ", detailIndex=" << matched;
  return true;
}

QList<FileInfo> AiRecordParamsManager::ListPendingDotMediaUploads(const QString& meeting_id) {
  const char* op = "ListPendingDotMediaUploads";
  const QJsonObject record = LoadMeetingRecord(meeting_id);
  if (record.isEmpty()) {
    LLOGI << "[" << op << "] Meeting missing, meeting_id=" << MarkStd(meeting_id);
    return {};
  }
  const QString cloud_id = MarkStringOf(record.value("meetingId"));
  QList<FileInfo> result;
  for (const QJsonValue& ev : record.value("dotTask").toArray()) {
    const QJsonObject entry = ev.toObject();
    const QString mark_id = MarkStringOf(entry.value("markId"));
    if (mark_id.isEmpty()) continue;
    for (const QJsonValue& dv : entry.value("dotDetailList").toArray()) {
      const QJsonObject d = dv.toObject();
      const QString kind = MarkMediumKind(d);
      if (kind.isEmpty() || MarkHasCloudData(d)) continue;
      const QString path = MarkStringOf(d.value("file_path"));
      if (path.isEmpty()) continue;
      const QFileInfo info(path);
      if (!info.exists() || !info.isFile()) continue;
      FileInfo f;
      f.file_name = info.fileName();
      f.file_path = path;
      f.file_type = kind;
      f.slice_index = 0;
      f.server_meeting_id = cloud_id;
      f.meeting_id = meeting_id;
      f.is_dot_media = true;
      f.mark_id = mark_id;
      result.append(f);
    }
  }
  LLOGI << "[" << op << "] meeting_id=" << MarkStd(meeting_id) << ", pending=" << result.size();
  return result;
}

QJsonObject AiRecordParamsManager::LoadRecordByCloudId(const QString& cloud_meeting_id) {
  return LoadRecordByField(QStringLiteral("meetingId"), cloud_meeting_id, "LoadRecordByCloudId");
}

QJsonArray AiRecordParamsManager::LoadMarkPoints(const QString& meeting_id) {
  const QJsonObject record = LoadMeetingRecord(meeting_id);
  if (!record.contains("dotTask")) {
    LLOGI << "[LoadMarkPoints] No mark points, meeting_id=" << MarkStd(meeting_id);
    return {};
  }
  QJsonArray result;
  for (const QJsonValue& ev : record.value("dotTask").toArray()) {
    const QJsonObject entry = ev.toObject();
    const QJsonArray details = entry.value("dotDetailList").toArray();
    if (details.size() == 1) {
      const QJsonObject d = details.at(0).toObject();
      const QJsonValue data = d.value("data");
      if (MarkStringOf(d.value("dotType")) == "fulltext" &&
          (!data.isString() || data.toString().trimmed().isEmpty())) {
        LLOGI << "[LoadMarkPoints] Drop empty text mark from upload, meeting_id="
              << MarkStd(meeting_id) << ", markId=" << MarkStd(MarkStringOf(entry.value("markId")));
        continue;
      }
    }
    result.append(entry);
  }
  LLOGI << "[LoadMarkPoints] meeting_id=" << MarkStd(meeting_id) << ", count=" << result.size();
  return result;
}

QJsonArray AiRecordParamsManager::DotTasksForCloudUpload(const QJsonArray& marks) {
  QJsonArray result;
  for (const QJsonValue& ev : marks) {
    const QJsonObject entry = ev.toObject();
    QJsonObject out;
    if (entry.contains("secondTime")) out["secondTime"] = entry.value("secondTime");
    if (entry.contains("isExistScreenShot")) {
      out["isExistScreenShot"] = entry.value("isExistScreenShot");
    }
    if (entry.contains("isExistPhoto")) out["isExistPhoto"] = entry.value("isExistPhoto");
    QJsonArray details;
    for (const QJsonValue& dv : entry.value("dotDetailList").toArray()) {
      const QJsonObject d = dv.toObject();
      const QJsonValue data = d.value("data");
      if (data.isUndefined() || data.isNull()) continue;
      QJsonObject o;
      o["dotType"] = d.value("dotType").toVariant().toString();
      o["data"] = data.isString() ? data.toString() : data.toVariant().toString();
      details.append(o);
    }
    out["dotDetailList"] = details;
    result.append(out);
  }
  return result;
}

QList<QJsonObject> AiRecordParamsManager::LoadAllMeetingRecords() {
  const char* op = "LoadAllMeetingRecords";
  QMutexLocker lock(&StoreMutex());
  QJsonArray store;
  if (!LoadStore(store, op)) {
    LLOGE << "[" << op << "] Failed to load store";
    return {};
  }
  QList<QJsonObject> result;
  for (const QJsonValue& v : store) result.append(v.toObject());
  LLOGI << "[" << op << "] Loaded " << result.size() << " meeting records";
  return result;
}

}  // namespace Rureva
