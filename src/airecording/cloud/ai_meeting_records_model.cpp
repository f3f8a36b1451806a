#include "airecording/cloud/ai_meeting_records_model.h"

#include <QtCore/QDateTime>
#include <QtCore/QJsonArray>
#include <QtCore/QMutexLocker>

#include <algorithm>

#include "airecording/helper/ai_record_params_manager.h"
#include "airecording/helper/ai_recording_enums.h"

namespace Rureva {

namespace {

using MarkTypeE = AiRecordingEnums::MarkType;

// A meeting is named by when it began, in local time; a record written
// before that text was kept is named from its start in seconds.
QString RecordTitle(const QJsonObject& record) {
  const QString written = record.value(QStringLiteral("formatDatetime")).toString();
  if (!written.isEmpty()) return written;
  const qint64 start = record.value(QStringLiteral("startTime")).toVariant().toLongLong();
  if (start > 0) {
    return QDateTime::fromSecsSinceEpoch(start).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
  }
  return record.value(QStringLiteral("localMeetingId")).toString();
}

qint64 RecordStart(const QJsonObject& record) {
  return record.value(QStringLiteral("startTime")).toVariant().toLongLong();
}

}  // namespace

AiMeetingRecordsModel::AiMeetingRecordsModel(QObject* parent) : QAbstractListModel(parent) {}

int AiMeetingRecordsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(records_.size());
}

QVariant AiMeetingRecordsModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  const QJsonObject& r = records_.at(index.row());
  switch (role) {
    case Qt::DisplayRole:
    case TitleRole: return RecordTitle(r);
    case MeetingIdRole: return r.value(QStringLiteral("localMeetingId")).toString();
    case DurationRole:
      return AiRecordingEnums::FormatDisplayTime(r.value(QStringLiteral("duration")).toVariant().toLongLong());
    case FinishedRole: return r.contains(QStringLiteral("endTime"));
    case DeviceRole: {
      const QString type = r.value(QStringLiteral("deviceType")).toString();
      const QString id = r.value(QStringLiteral("deviceId")).toString();
      return type.isEmpty() || id.isEmpty() ? type + id : type + QStringLiteral(" ") + id;
    }
    case LanguageRole: return r.value(QStringLiteral("language")).toString();
    case FileCountRole: return int(r.value(QStringLiteral("files")).toArray().size());
    case UploadedFileCountRole: {
      const QJsonArray files = r.value(QStringLiteral("files")).toArray();
      return int(std::count_if(files.begin(), files.end(), [](const QJsonValue& f) {
        return f.toObject().value(QStringLiteral("status")).toInt() == int(FileUploadStatus::Uploaded);
      }));
    }
    case MarkCountRole: return int(r.value(QStringLiteral("dotTask")).toArray().size());
    case CloudMeetingIdRole: return r.value(QStringLiteral("meetingId")).toString();
    default: return {};
  }
}

QHash<int, QByteArray> AiMeetingRecordsModel::roleNames() const {
  return {{MeetingIdRole, "meetingId"},
          {TitleRole, "title"},
          {DurationRole, "duration"},
          {FinishedRole, "finished"},
          {DeviceRole, "device"},
          {LanguageRole, "language"},
          {FileCountRole, "fileCount"},
          {UploadedFileCountRole, "uploadedFileCount"},
          {MarkCountRole, "markCount"},
          {CloudMeetingIdRole, "cloudMeetingId"}};
}

void AiMeetingRecordsModel::reload() {
  QJsonArray store;
  {
    QMutexLocker locker(&StoreMutex());
    if (!LoadStore(store, "AiMeetingRecordsModel")) return;
  }
  QList<QJsonObject> records;
  for (const QJsonValue& value : store) {
    const QJsonObject record = value.toObject();
    if (!record.value(QStringLiteral("localMeetingId")).toString().isEmpty()) records.append(record);
  }
  // Newest first; the store keeps them in the order they were made, which
  // a replaced record does not follow.
  std::stable_sort(records.begin(), records.end(),
                   [](const QJsonObject& a, const QJsonObject& b) { return RecordStart(a) > RecordStart(b); });
  const bool count_changed = records.size() != records_.size();
  beginResetModel();
  records_ = records;
  endResetModel();
  if (count_changed) emit countChanged();
}

QVariantMap AiMeetingRecordsModel::MarkOfEntry(const QJsonObject& entry) {
  const qint64 position = entry.value(QStringLiteral("secondTime")).toVariant().toLongLong();
  QVariantMap mark;
  mark[QStringLiteral("markId")] = entry.value(QStringLiteral("markId")).toString();
  mark[QStringLiteral("secondTime")] = position;
  mark[QStringLiteral("displayTime")] = AiRecordingEnums::FormatDisplayTime(position);
  int type = int(MarkTypeE::Normal);
  QString text, photo;
  QStringList screens;
  for (const QJsonValue& value : entry.value(QStringLiteral("dotDetailList")).toArray()) {
    const QJsonObject detail = value.toObject();
    const QString kind = detail.value(QStringLiteral("dotType")).toString();
    const QString path = detail.value(QStringLiteral("file_path")).toString();
    if (kind == QLatin1String("fulltext")) {
      type = int(MarkTypeE::Text);
      text = detail.value(QStringLiteral("data")).toString();
    } else if (kind == QLatin1String("photo")) {
      type = int(MarkTypeE::Preview);
      photo = path;
    } else if (kind == QLatin1String("screen_shot")) {
      type = int(MarkTypeE::ScreenShot);
      if (!path.isEmpty()) screens << path;
    } else if (kind == QLatin1String("audio") ||
               (kind == QLatin1String("common") && detail.contains(QStringLiteral("file_path")))) {
      // An audio mark's detail carries the key of its clip's path, null
      // until the clip is made; a plain mark's has none.
      type = int(MarkTypeE::Audio);
    }
  }
  // A screenshot mark whose pictures were never taken keeps no detail.
  if (type == int(MarkTypeE::Normal) && entry.value(QStringLiteral("isExistScreenShot")).toBool()) {
    type = int(MarkTypeE::ScreenShot);
  }
  mark[QStringLiteral("dotType")] = type;
  mark[QStringLiteral("textContent")] = text;
  mark[QStringLiteral("photoPath")] = photo;
  mark[QStringLiteral("screenShotPaths")] = screens;
  return mark;
}

QVariantList AiMeetingRecordsModel::marksOf(const QString& meeting_id) const {
  QVariantList marks;
  if (meeting_id.isEmpty()) return marks;
  const QJsonObject record = AiRecordParamsManager::LoadMeetingRecord(meeting_id);
  for (const QJsonValue& value : record.value(QStringLiteral("dotTask")).toArray()) {
    marks.append(MarkOfEntry(value.toObject()));
  }
  return marks;
}

}  // namespace Rureva
