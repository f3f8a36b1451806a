// The meeting-record store (ai_record_params.json in the application's data
// folder), which the user and other programs can change between runs: the
// input's first byte picks the operation of the recorder or the uploader
// that runs on the store (most of them write it back), the rest is the
// store file. A store that cannot be read must be left as it is, byte for
// byte.

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "airecording/helper/ai_record_params_manager.h"
#include "qt_fuzz_support.h"

namespace {

QByteArray ReadStoreFile() {
  QFile file(Rureva::StoreFilePath());
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  veyra_fuzz::StartQtApplication();
  const int operation = data[0] % 14;
  ++data;
  --size;
  using Rureva::AiRecordParamsManager;
  const QString path = Rureva::StoreFilePath();
  // Damaged stores are copied aside; one input's copy must not meet the next.
  QDir(QFileInfo(path).path()).removeRecursively();
  if (!Rureva::EnsureStoreDirectory(path)) std::abort();
  veyra_fuzz::WriteInputFile(path.toStdString(), data, size);
  const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

  QJsonArray store;
  const bool readable = Rureva::LoadStore(store, "fuzz");

  const QString meeting = QStringLiteral("M1");
  const QString mark = QStringLiteral("K1");
  const QString file = QStringLiteral("a.ogg");
  // Every operation reads and rewrites the whole store: one of them per
  // input after the reads keeps the run fast.
  switch (operation) {
    case 0: {
      (void)AiRecordParamsManager::LoadAllMeetingRecords();
      const QJsonObject record = AiRecordParamsManager::LoadMeetingRecord(meeting);
      (void)AiRecordParamsManager::GetCloudMeetingIdFormJson(meeting);
      (void)AiRecordParamsManager::LoadRecordByCloudId(QStringLiteral("C1"));
      (void)AiRecordParamsManager::DotTasksForCloudUpload(record.value(QStringLiteral("dotTask")).toArray());
      (void)Rureva::ResolveCachePath(record);
      break;
    }
    case 1: (void)AiRecordParamsManager::ListPendingUploadFiles(meeting); break;
    case 2: (void)AiRecordParamsManager::ListPendingDotMediaUploads(meeting); break;
    case 3:
      (void)AiRecordParamsManager::DotTasksForCloudUpload(AiRecordParamsManager::LoadMarkPoints(meeting));
      break;
    case 4: AiRecordParamsManager::ResetUploadingFilesToPending(meeting); break;
    case 5:
      AiRecordParamsManager::MarkFileAsUploading(meeting, file);
      AiRecordParamsManager::MarkFileAsUploaded(meeting, file);
      break;
    case 6:
      AiRecordParamsManager::TrackOggSlice(meeting, QStringLiteral("b.ogg"), QStringLiteral("/tmp/b.ogg"), 2);
      AiRecordParamsManager::TrackMp3File(meeting, QStringLiteral("c.mp3"), QStringLiteral("/tmp/c.mp3"));
      break;
    case 7: (void)AiRecordParamsManager::UpdateMarkData(meeting, mark, QStringLiteral("{}")); break;
    case 8: (void)AiRecordParamsManager::UpdateFulltextMarkContent(meeting, mark, QStringLiteral("text")); break;
    case 9: (void)AiRecordParamsManager::UpdateMarkCacheFilePath(meeting, mark, QStringLiteral("/tmp/k.png")); break;
    case 10:
      (void)AiRecordParamsManager::UpdateMarkDataForLocalFile(meeting, mark, QStringLiteral("/tmp/k.png"),
                                                              QStringLiteral("{}"));
      break;
    case 11: (void)AiRecordParamsManager::RemoveMark(meeting, mark); break;
    case 12:
      AiRecordParamsManager::StoreInitMeetingResponse(meeting, QJsonObject{{QStringLiteral("meetingId"), "C2"}});
      break;
    default:
      AiRecordParamsManager::FinalizeMeetingRecord(meeting, 60000);
      AiRecordParamsManager::RemoveMeetingRecord(QStringLiteral("M2"));
      break;
  }

  if (!readable && ReadStoreFile() != input) {
    std::fprintf(stderr, "meeting_record_store: a store that could not be read was overwritten\n");
    std::abort();
  }
  return 0;
}
