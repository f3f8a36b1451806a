/*
 * Reads and writes the JSON file of meeting records and edits single records in memory. A change
 * runs as load, find the record by key, edit it, put it back in the array and save, with the store
 * mutex held throughout so that no other change slips in between. The find and edit functions
 * touch neither the disk nor the mutex, so nothing they do lasts until SaveStore succeeds. JSON
 * arrays and objects are handed out as copies, which is why each edit writes its array back into
 * the record.
 */
#include "airecording/helper/ai_record_params_manager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QSaveFile>
#include <string>

#include "llog/llog.h"
#include "utilities/helper/path_helper.h"

namespace Rureva {

namespace {

constexpr int kStoreSaveAttempts = 3;

// Building a std::string from a null pointer is undefined, so a null tag is logged as "null".
std::string StoreTagText(const char* tag) { return tag != nullptr ? tag : "null"; }

// A missing key or a value of another type reads as an empty string, and so compares equal to an
// empty search value.
QString StoreStringOf(const QJsonValue& value) {
  return value.isString() ? value.toString() : QString();
}

}  // namespace

// Recursive, so a thread already holding it can call another store operation without deadlocking.
QRecursiveMutex& StoreMutex() {
  // Never destroyed: store operations may still run while statics go away.
  static QRecursiveMutex* mutex = new QRecursiveMutex;
  return *mutex;
}

// Worked out once and kept. It lies under the application data location and does not follow the AI
// recording folder chosen in the settings.
QString StoreFilePath() {
  static const QString path =
      PathHelper::GetAppLocationDataLocation() + "/airecordingcache/ai_record_params.json";
  return path;
}

// Expects the path of the file, not of the folder; missing parent folders are created as well.
bool EnsureStoreDirectory(const QString& path) {
  const QDir dir = QFileInfo(path).dir();
  if (dir.exists()) return true;
  if (!QDir().mkpath(dir.path())) {
    LLOGE << "[EnsureStoreDirectory] Failed to create directory: " << dir.path().toStdString();
    return false;
  }
  return true;
}

// A missing or zero-length file is a valid empty store and returns true. On false the caller's
// array is left untouched, so it must not be saved as if it had been loaded.
bool LoadStore(QJsonArray& store, const char* tag) {
  const std::string t = StoreTagText(tag);
  const QString path = StoreFilePath();
  QFile file(path);
  if (!file.exists()) {
    store = QJsonArray();
    LLOGI << "[" << t << "] Store file missing, start with empty list";
    return true;
  }
  if (!file.open(QIODevice::ReadOnly)) {
    LLOGE << "[" << t << "] Unable to open store for read: " << file.errorString().toStdString();
    return false;
  }
  const QByteArray bytes = file.readAll();
  file.close();
  if (bytes.isEmpty()) {
    store = QJsonArray();
    LLOGI << "[" << t << "] Store empty, using empty list";
    return true;
  }
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
  // Valid JSON whose root is not an array is refused too; the logged parse error then reports no
  // error.
  if (error.error != QJsonParseError::NoError || !doc.isArray()) {
    LLOGE << "[" << t << "] Broken JSON, error=" << error.errorString().toStdString()
          << ", offset=" << error.offset;
    return false;
  }
  store = doc.array();
  return true;
}

// Writes the whole array through QSaveFile, which fills a temporary file and replaces the store
// only on commit, so a failed attempt leaves the previous store readable. Up to three attempts
// follow each other without a pause.
bool SaveStore(const QJsonArray& store, const char* tag) {
  const std::string t = StoreTagText(tag);
  const QString path = StoreFilePath();
  if (!EnsureStoreDirectory(path)) {
    LLOGE << "[" << t << "] Failed to ensure store directory: " << path.toStdString();
    return false;
  }
  const QByteArray bytes = QJsonDocument(store).toJson(QJsonDocument::Indented);
  // No event processing between attempts: the caller holds the store lock and
  // an unsaved copy, and a nested store operation run from an event would be
  // overwritten by that older copy.
  for (int attempt = 1; attempt <= kStoreSaveAttempts; ++attempt) {
    const bool last = attempt == kStoreSaveAttempts;
    // A new object for each attempt, so no error state or partial data carries over from the one
    // before.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      if (last) {
        LLOGE << "[" << t << "] Unable to open store for write after " << kStoreSaveAttempts
              << " attempts: " << file.errorString().toStdString();
        return false;
      }
      LLOGW << "[" << t << "] Attempt " << attempt << "/" << kStoreSaveAttempts
            << " - Unable to open store for write: " << file.errorString().toStdString()
            << ", retrying...";
      continue;
    }
    // Bytes that fit the file's buffer reach the disk only when it is
    // flushed, and a failed flush does not stop the commit: unchecked, a
    // full disk would replace the store with its first bytes and the save
    // would still be reported done.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
      LLOGE << "[" << t << "] Failed to write all bytes, size=" << bytes.size();
      // Marks the temporary file to be discarded, so the bytes written so far cannot replace the
      // store.
      file.cancelWriting();
      if (last) return false;
      LLOGW << "[" << t << "] Attempt " << attempt << "/" << kStoreSaveAttempts
            << " - Write failed, retrying...";
      continue;
    }
    if (!file.commit()) {
      if (last) {
        LLOGE << "[" << t << "] Commit failed after " << kStoreSaveAttempts
              << " attempts: " << file.errorString().toStdString()
              << ", path=" << path.toStdString();
        return false;
      }
      LLOGW << "[" << t << "] Attempt " << attempt << "/" << kStoreSaveAttempts
            << " - Commit failed: " << file.errorString().toStdString()
            << ", path=" << path.toStdString() << ", retrying...";
      continue;
    }
    if (attempt == 1) {
      LLOGI << "[" << t << "] Store saved, record_count=" << store.size();
    } else {
      LLOGI << "[" << t << "] Store saved successfully after " << attempt
            << " attempts, record_count=" << store.size();
    }
    return true;
  }
  // The last attempt returns on every branch, so this is reached only if the attempt count were
  // below one.
  return false;
}

// Searches from the end, so the last of several matches wins: for keys A, B, A a search for A
// gives 2. Returns -1 when nothing matches.
int FindRecordIndexByKey(const QJsonArray& store, const QString& key, const QString& value) {
  for (int i = static_cast<int>(store.size()) - 1; i >= 0; --i) {
    if (StoreStringOf(store.at(i).toObject().value(key)) == value) return i;
  }
  return -1;
}

int FindMeetingIndex(const QJsonArray& store, const QString& local_meeting_id) {
  return FindRecordIndexByKey(store, QStringLiteral("localMeetingId"), local_meeting_id);
}

// Searches from the front, unlike the record search, so the first of several equal names is found.
int FindFileIndex(const QJsonArray& files, const QString& file_name) {
  for (int i = 0; i < files.size(); ++i) {
    if (StoreStringOf(files.at(i).toObject().value("file_name")) == file_name) return i;
  }
  return -1;
}

// A record without "files" gets a new array. The name is not compared with existing entries, so
// adding it twice gives two entries.
void AppendFileRecord(QJsonObject& record, const QString& file_name, const QString& file_path,
                      const QString& file_type, int slice_index) {
  QJsonArray files = record.value("files").toArray();
  QJsonObject entry;
  entry["file_name"] = file_name;
  entry["file_path"] = file_path;
  entry["status"] = static_cast<int>(FileUploadStatus::Pending);
  entry["slice_index"] = slice_index;
  entry["file_type"] = file_type;
  files.append(entry);
  record["files"] = files;
}

// Returns false and leaves the record as it was when the name is not listed.
bool UpdateFileStatus(QJsonObject& record, const QString& file_name, FileUploadStatus status) {
  QJsonArray files = record.value("files").toArray();
  const int index = FindFileIndex(files, file_name);
  if (index < 0) return false;
  QJsonObject entry = files.at(index).toObject();
  entry["status"] = static_cast<int>(status);
  // The entry is a copy, so it goes back into the array and the array back into the record;
  // without both steps the new status would be lost.
  files[index] = entry;
  record["files"] = files;
  return true;
}

// Adds one "dotTask" entry whose "dotDetailList" depends on the mark type. Most types give one
// detail; screenshots give one per path, so two monitors give two and no paths give an empty list.
void AppendDotTaskItemToRecord(QJsonObject& record,
                               const AiRecordingEnums::MeetingMarkInfo& mark) {
  using MarkType = AiRecordingEnums::MarkType;
  QJsonArray dots = record.value("dotTask").toArray();
  QJsonObject entry;
  entry["markId"] = mark.mark_id;
  // Holds milliseconds for marks set up by InitMeetingMarkInfo, despite the key's name.
  entry["secondTime"] = mark.second_time;
  entry["isExistScreenShot"] = mark.is_exist_screen_shot;
  entry["isExistPhoto"] = mark.is_exist_photo;
  QJsonArray details;
  QJsonObject detail;
  switch (mark.dot_type) {
    case MarkType::Normal:
      detail["dotType"] = "common";
      detail["data"] = QJsonValue::Null;
      details.append(detail);
      break;
    case MarkType::Audio:
      detail["dotType"] = "common";
      // Audio shares the "common" type with normal marks; the "file_path" key, present but null,
      // is what tells them apart.
      detail["file_path"] = QJsonValue::Null;
      detail["data"] = QJsonValue::Null;
      details.append(detail);
      break;
    case MarkType::Text:
      detail["dotType"] = "fulltext";
      detail["data"] = mark.text_content;
      details.append(detail);
      break;
    case MarkType::Preview:
      detail["dotType"] = "photo";
      detail["file_path"] = mark.photo_path;
      detail["data"] = QJsonValue::Null;
      details.append(detail);
      break;
    case MarkType::ScreenShot:
      for (const QString& shot : mark.screen_shot_paths) {
        QJsonObject d;
        d["dotType"] = "screen_shot";
        d["file_path"] = shot;
        d["data"] = QJsonValue::Null;
        details.append(d);
      }
      break;
    default:
      // Other types store their number here instead of a text, so a reader of "dotType" can meet
      // both kinds of value.
      detail["dotType"] = static_cast<int>(mark.dot_type);
      details.append(detail);
      break;
  }
  entry["dotDetailList"] = details;
  dots.append(entry);
  record["dotTask"] = dots;
}

// Gives the first match, or -1 when the id is not found or the record has no marks.
int FindDotTaskIndexByMarkId(QJsonObject& record, const QString& mark_id) {
  const QJsonArray dots = record.value("dotTask").toArray();
  for (int i = 0; i < dots.size(); ++i) {
    if (StoreStringOf(dots.at(i).toObject().value("markId")) == mark_id) return i;
  }
  return -1;
}

// Removes every entry with this id and returns how many went: from 1500, 2000, 1500, removing 1500
// keeps 2000 and returns 2. The order of the rest is kept.
int RemoveDotTaskItemsByMarkId(QJsonObject& record, const QString& mark_id) {
  const QJsonArray dots = record.value("dotTask").toArray();
  QJsonArray kept;
  int removed = 0;
  for (const QJsonValue& v : dots) {
    if (StoreStringOf(v.toObject().value("markId")) == mark_id) {
      ++removed;
    } else {
      kept.append(v);
    }
  }
  // Written even when nothing was removed, so a record without "dotTask" gains an empty array.
  record["dotTask"] = kept;
  return removed;
}

// Empty when the record has no cache path or holds something other than a string there, so callers
// need to test for that before using it as a folder.
QString ResolveCachePath(const QJsonObject& record) {
  return StoreStringOf(record.value("cachePath"));
}

}  // namespace Rureva
