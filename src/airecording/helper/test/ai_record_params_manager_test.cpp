#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "airecording/helper/ai_record_params_manager.h"
#include "llog/log_capture.h"
#include "helper_test_env.h"
#include "store_test_fixture.h"
#include "utilities/test/file_size_limit.h"

// Renames onto a chosen target fail with EIO while a RenameRefusal is armed,
// as a volume that goes bad between the write and the rename refuses them;
// every other rename goes through. These definitions stand in for the C
// library's, so they also see the renames inside Qt.
namespace {
std::atomic<int> refused_renames_left{0};
std::atomic<int> refused_renames{0};
std::string refused_rename_target;  // set only while nothing is refused

bool RefuseRenameTo(const char* target) {
  if (refused_renames_left.load() <= 0 || target == nullptr || refused_rename_target != target) return false;
  --refused_renames_left;
  ++refused_renames;
  errno = EIO;
  return true;
}
}  // namespace

extern "C" __attribute__((visibility("default"))) int rename(const char* from, const char* to) noexcept {
  if (RefuseRenameTo(to)) return -1;
  return int(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0));
}

extern "C" __attribute__((visibility("default"))) int renameat2(int from_dir, const char* from, int to_dir,
                                                               const char* to, unsigned int flags) noexcept {
  if (to_dir == AT_FDCWD && RefuseRenameTo(to)) return -1;
  return int(::syscall(SYS_renameat2, from_dir, from, to_dir, to, flags));
}

namespace {

// Refuses the next `times` renames onto `target`.
class RenameRefusal {
 public:
  RenameRefusal(const QString& target, int times) {
    refused_rename_target = QFile::encodeName(target).toStdString();
    refused_renames = 0;
    refused_renames_left = times;
  }
  ~RenameRefusal() { refused_renames_left = 0; }
  int refused() const { return refused_renames.load(); }
};

using airecording_store_testing::StoreTest;

using Rureva::AiRecordingEnums;

// The store's own log lines since `log` began, each as its level letter and
// the text after the source position ("W [S] Attempt 1/3 - ...").
std::vector<std::string> StoreLines(const crv::testing::LogCapture& log, const std::string& tag) {
  std::vector<std::string> lines;
  std::istringstream in(log.Text());
  std::string line;
  const std::string head = "[" + tag + "] ";
  while (std::getline(in, line)) {
    const size_t at = line.find(":  " + head);
    if (at == std::string::npos) continue;
    const size_t letter = line.rfind(' ', line.rfind(' ', at) - 1) + 1;
    lines.push_back(line.substr(letter, 1) + " " + line.substr(at + 3));
  }
  return lines;
}

// While a veyra_test::FileSizeLimit lives, writes past its limit fail with
// EFBIG; the log file and the store's temporary file are the only files
// written meanwhile.
using veyra_test::FileSizeLimit;

// At least `bytes` bytes once written.
QJsonArray RecordsOfSize(qint64 bytes) {
  QJsonArray store;
  const QString filler(4000, QChar('x'));
  for (qint64 i = 0; i <= bytes / 4000; ++i) {
    store.append(QJsonObject{{"localMeetingId", QString::number(i)}, {"cachePath", filler}});
  }
  return store;
}

TEST_F(StoreTest, MissingThenSavedThenLoaded) {
  crv::testing::LogCapture log;
  QJsonArray store{QJsonObject{{"x", 1}}};
  ASSERT_TRUE(Rureva::LoadStore(store, "T1"));
  EXPECT_TRUE(store.isEmpty());
  EXPECT_TRUE(log.Contains("[T1] Store file missing, start with empty list"));

  store.append(Record("a"));
  store.append(Record("b"));
  ASSERT_TRUE(Rureva::SaveStore(store, nullptr));
  EXPECT_TRUE(log.Contains("[null] Store saved, record_count=2"));
  EXPECT_EQ(PythonView(), "2 a,b");
  EXPECT_FALSE(ReadStoreBytes().startsWith("[{"));  // indented form

  QJsonArray again;
  ASSERT_TRUE(Rureva::LoadStore(again, "T2"));
  EXPECT_EQ(again, store);
}

TEST_F(StoreTest, EmptyFileLoadsAsEmptyList) {
  WriteStoreBytes("");
  crv::testing::LogCapture log;
  QJsonArray store{1};
  ASSERT_TRUE(Rureva::LoadStore(store, "E"));
  EXPECT_TRUE(store.isEmpty());
  EXPECT_TRUE(log.Contains("[E] Store empty, using empty list"));
}

TEST_F(StoreTest, DamagedStoreIsReportedAndNoLaterOperationWritesOverIt) {
  const QByteArray cases[] = {"   \n", "{\"localMeetingId\":\"a\"}", "42",
                              "[{\"localMeetingId\":\"a\"", "[1,]"};
  for (const QByteArray& bytes : cases) {
    RemoveStoreFolder();
    WriteStoreBytes(bytes);
    crv::testing::LogCapture log;
    QJsonArray store{QJsonObject{{"keep", true}}};
    EXPECT_FALSE(Rureva::LoadStore(store, "D")) << bytes.constData();
    EXPECT_FALSE(Rureva::LoadStore(store, "D")) << bytes.constData();
    EXPECT_EQ(store.size(), 1);
    // The line carries the JSON parser's own text and offset for these bytes.
    QJsonParseError parsed{};
    QJsonDocument::fromJson(bytes, &parsed);
    const std::string line = "[D] Broken JSON, error=" + parsed.errorString().toStdString() +
                             ", offset=" + std::to_string(parsed.offset);
    EXPECT_TRUE(log.ContainsError(line)) << line << "\n" << log.Text();

    // Operations that would change the store give up instead of replacing it.
    Rureva::AiRecordingEnums::MeetingMarkInfo mark;
    mark.mark_id = "k1";
    EXPECT_FALSE(Rureva::AiRecordParamsManager::AppendMark("a", mark)) << bytes.constData();
    Rureva::AiRecordParamsManager::TrackMp3File("a", "audio_paly_0.mp3", "/m/a.mp3");
    Rureva::AiRecordParamsManager::RemoveMeetingRecord("a");
    EXPECT_EQ(ReadStoreBytes(), bytes);
    // The store's folder holds the store file alone: nothing was written beside it.
    EXPECT_EQ(QFileInfo(Rureva::StoreFilePath()).dir().entryList(QDir::Files | QDir::Hidden),
              QStringList{"ai_record_params.json"});
  }
}

TEST_F(StoreTest, FailedSavesKeepTheFormerFile) {
  // A folder where the store's temporary file must go makes every attempt fail.
  QJsonArray store{Record("old")};
  ASSERT_TRUE(Rureva::SaveStore(store, "S"));
  const QByteArray before = ReadStoreBytes();
  const QString path = Rureva::StoreFilePath();
  ASSERT_TRUE(QFile::rename(path, path + ".held"));
  ASSERT_TRUE(QDir().mkpath(path));

  crv::testing::LogCapture log;
  store.append(Record("new"));
  EXPECT_FALSE(Rureva::SaveStore(store, "S"));
  QSaveFile probe(path);
  ASSERT_FALSE(probe.open(QIODevice::WriteOnly | QIODevice::Truncate));
  const std::string why = probe.errorString().toStdString();
  const std::vector<std::string> want = {
      "W [S] Attempt 1/3 - Unable to open store for write: " + why + ", retrying...",
      "W [S] Attempt 2/3 - Unable to open store for write: " + why + ", retrying...",
      "E [S] Unable to open store for write after 3 attempts: " + why};
  EXPECT_EQ(StoreLines(log, "S"), want) << log.Text();

  ASSERT_TRUE(QDir(path).removeRecursively());
  ASSERT_TRUE(QFile::rename(path + ".held", path));
  EXPECT_EQ(ReadStoreBytes(), before);
}

TEST_F(StoreTest, AFailedWriteIsRetriedTwiceAndASecondAttemptCanSucceed) {
  // The store is written straight to its temporary file, and a size limit on
  // files makes that write stop short; the log file stays below the limit.
  QJsonArray old{Record("old")};
  ASSERT_TRUE(Rureva::SaveStore(old, "S"));
  const QByteArray before = ReadStoreBytes();
  const QString folder = QFileInfo(Rureva::StoreFilePath()).path();
  const qint64 log_size = QFileInfo(QString::fromStdString(crv::testing::LogCapture::Path())).size();
  const rlim_t limit = rlim_t(log_size + (1 << 20));
  const QJsonArray big = RecordsOfSize(qint64(limit) + (1 << 20));
  const qint64 big_bytes = QJsonDocument(big).toJson(QJsonDocument::Indented).size();
  ASSERT_GT(big_bytes, qint64(limit));
  const std::string size_line = "E [W] Failed to write all bytes, size=" + std::to_string(big_bytes);

  {
    crv::testing::LogCapture log;
    bool saved = true;
    {
      FileSizeLimit hold(limit, false);
      saved = Rureva::SaveStore(big, "W");
    }
    EXPECT_FALSE(saved);
    const std::vector<std::string> want = {
        size_line, "W [W] Attempt 1/3 - Write failed, retrying...",
        size_line, "W [W] Attempt 2/3 - Write failed, retrying...",
        size_line};
    EXPECT_EQ(StoreLines(log, "W"), want) << log.Text();
    EXPECT_EQ(ReadStoreBytes(), before);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"ai_record_params.json"})
        << "a cancelled attempt leaves no temporary file";
  }
  {
    crv::testing::LogCapture log;
    bool saved = false;
    {
      FileSizeLimit hold(limit, true);
      saved = Rureva::SaveStore(big, "W");
    }
    EXPECT_TRUE(saved);
    const std::vector<std::string> want = {
        size_line, "W [W] Attempt 1/3 - Write failed, retrying...",
        "I [W] Store saved successfully after 2 attempts, record_count=" + std::to_string(big.size())};
    EXPECT_EQ(StoreLines(log, "W"), want) << log.Text();
    QJsonArray back;
    ASSERT_TRUE(Rureva::LoadStore(back, "W"));
    EXPECT_EQ(back, big);
    EXPECT_EQ(PythonView().section(' ', 0, 0), QString::number(big.size()));
  }
}

TEST_F(StoreTest, AStoreThatFitsTheWriteBufferIsNotCommittedWhenItsFlushFails) {
  // A small store stays in the file's buffer until it is flushed; the size
  // limit refuses that flush once and is lifted by the refusal, so the first
  // attempt fails and the second writes the whole store.
  ASSERT_TRUE(Rureva::SaveStore(QJsonArray{Record("old")}, "C"));
  const QJsonArray store{Record("a"), Record("b")};
  const qint64 size = QJsonDocument(store).toJson(QJsonDocument::Indented).size();
  crv::testing::LogCapture log;
  bool saved = false;
  {
    FileSizeLimit hold(16, true);
    saved = Rureva::SaveStore(store, "C");
  }
  EXPECT_TRUE(saved);
  const std::vector<std::string> want = {
      "E [C] Failed to write all bytes, size=" + std::to_string(size),
      "W [C] Attempt 1/3 - Write failed, retrying...",
      "I [C] Store saved successfully after 2 attempts, record_count=2"};
  EXPECT_EQ(StoreLines(log, "C"), want) << log.Text();
  EXPECT_EQ(PythonView(), "2 a,b") << ReadStoreBytes().constData();
}

// A commit whose rename fails is retried, up to three attempts in all; each
// line names the error as Qt gives it and the store's path, and a store
// that is never committed leaves the old one in place.
TEST_F(StoreTest, ACommitThatFailsIsRetriedAndTheLastFailureKeepsTheOldStore) {
  // The error text Qt gives a save whose rename fails this way.
  QString qt_error;
  {
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    // An existing target, as the store is: Qt renames onto it.
    const QString probe_path = scratch.filePath("probe.json");
    {
      QFile existing(probe_path);
      ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    }
    RenameRefusal refusal(probe_path, 1);
    QSaveFile probe(probe_path);
    ASSERT_TRUE(probe.open(QIODevice::WriteOnly));
    probe.write("[]");
    ASSERT_FALSE(probe.commit());
    ASSERT_EQ(refusal.refused(), 1);
    qt_error = probe.errorString();
  }
  ASSERT_FALSE(qt_error.isEmpty());
  const std::string path = Rureva::StoreFilePath().toStdString();
  const std::string error = qt_error.toStdString();
  const QJsonArray store{Record("a"), Record("b")};

  const struct {
    int refusals;
    bool saved;
    std::vector<std::string> lines;
    const char* view;
  } cases[] = {
      {1, true,
       {"W [C] Attempt 1/3 - Commit failed: " + error + ", path=" + path + ", retrying...",
        "I [C] Store saved successfully after 2 attempts, record_count=2"},
       "2 a,b"},
      {2, true,
       {"W [C] Attempt 1/3 - Commit failed: " + error + ", path=" + path + ", retrying...",
        "W [C] Attempt 2/3 - Commit failed: " + error + ", path=" + path + ", retrying...",
        "I [C] Store saved successfully after 3 attempts, record_count=2"},
       "2 a,b"},
      {3, false,
       {"W [C] Attempt 1/3 - Commit failed: " + error + ", path=" + path + ", retrying...",
        "W [C] Attempt 2/3 - Commit failed: " + error + ", path=" + path + ", retrying...",
        "E [C] Commit failed after 3 attempts: " + error + ", path=" + path},
       "1 old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusals);
    RemoveStoreFolder();
    ASSERT_TRUE(Rureva::SaveStore(QJsonArray{Record("old")}, "C"));
    crv::testing::LogCapture log;
    bool saved = !c.saved;
    {
      RenameRefusal refusal(Rureva::StoreFilePath(), c.refusals);
      saved = Rureva::SaveStore(store, "C");
      EXPECT_EQ(refusal.refused(), c.refusals);
    }
    EXPECT_EQ(saved, c.saved);
    EXPECT_EQ(StoreLines(log, "C"), c.lines) << log.Text();
    EXPECT_EQ(PythonView(), c.view) << ReadStoreBytes().constData();
    // No temporary file of a failed attempt stays beside the store.
    EXPECT_EQ(QFileInfo(Rureva::StoreFilePath()).dir().entryList(QDir::Files | QDir::Hidden),
              QStringList{"ai_record_params.json"});
  }
}

TEST_F(StoreTest, AStoreThatCannotBeOpenedOrWhoseFolderCannotBeMadeIsReported) {
  // A folder where the file should be cannot be read as the store.
  ASSERT_TRUE(QDir().mkpath(Rureva::StoreFilePath()));
  {
    crv::testing::LogCapture log;
    QJsonArray store{QJsonObject{{"keep", true}}};
    EXPECT_FALSE(Rureva::LoadStore(store, "R"));
    EXPECT_EQ(store, (QJsonArray{QJsonObject{{"keep", true}}}));
    QFile probe(Rureva::StoreFilePath());
    ASSERT_FALSE(probe.open(QIODevice::ReadOnly));
    const std::vector<std::string> want = {"E [R] Unable to open store for read: " +
                                           probe.errorString().toStdString()};
    EXPECT_EQ(StoreLines(log, "R"), want) << log.Text();
  }
  // A plain file where the store's folder should be: the folder cannot be made.
  RemoveStoreFolder();
  const QString folder = QFileInfo(Rureva::StoreFilePath()).path();
  {
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.write("not a folder");
  }
  {
    crv::testing::LogCapture log;
    EXPECT_FALSE(Rureva::SaveStore(QJsonArray{Record("a")}, "F"));
    EXPECT_TRUE(log.ContainsError("[EnsureStoreDirectory] Failed to create directory: " +
                                  folder.toStdString()))
        << log.Text();
    const std::vector<std::string> want = {"E [F] Failed to ensure store directory: " +
                                           Rureva::StoreFilePath().toStdString()};
    EXPECT_EQ(StoreLines(log, "F"), want) << log.Text();
    EXPECT_FALSE(Rureva::EnsureStoreDirectory(Rureva::StoreFilePath()));
  }
  QFile::remove(folder);
  // Every missing parent is made, and an existing folder is simply accepted.
  QTemporaryDir base;
  const QString deep = base.path() + "/a/b/c/ai_record_params.json";
  EXPECT_TRUE(Rureva::EnsureStoreDirectory(deep));
  EXPECT_TRUE(QFileInfo(base.path() + "/a/b/c").isDir());
  EXPECT_TRUE(Rureva::EnsureStoreDirectory(deep));
}

TEST_F(StoreTest, NestedStoreOperationFromAnEventIsNotLost) {
  // Another store operation queued on this thread while one holds the lock
  // must not run inside the save and be overwritten by the older copy.
  ASSERT_TRUE(Rureva::SaveStore(QJsonArray{Record("first")}, "N"));
  auto nested = [] {
    QMutexLocker lock(&Rureva::StoreMutex());
    QJsonArray s;
    ASSERT_TRUE(Rureva::LoadStore(s, "Nested"));
    s.append(Record("nested"));
    ASSERT_TRUE(Rureva::SaveStore(s, "Nested"));
  };
  {
    QMutexLocker lock(&Rureva::StoreMutex());
    QJsonArray s;
    ASSERT_TRUE(Rureva::LoadStore(s, "Outer"));
    QTimer::singleShot(0, QCoreApplication::instance(), nested);
    s.append(Record("outer"));
    ASSERT_TRUE(Rureva::SaveStore(s, "Outer"));
  }
  QCoreApplication::processEvents();
  EXPECT_EQ(PythonView(), "3 first,outer,nested");
}

TEST_F(StoreTest, LookupsFindTheRightEntries) {
  QJsonArray store{Record("m1"), Record("m2"), QJsonObject{{"localMeetingId", 5}}, Record("m1"),
                   QJsonValue(7)};
  EXPECT_EQ(Rureva::FindMeetingIndex(store, "m1"), 3);  // the newest one
  EXPECT_EQ(Rureva::FindMeetingIndex(store, "m2"), 1);
  EXPECT_EQ(Rureva::FindMeetingIndex(store, "zz"), -1);
  EXPECT_EQ(Rureva::FindMeetingIndex(store, ""), 4);  // non-object reads as empty
  EXPECT_EQ(Rureva::FindRecordIndexByKey(store, "cachePath", ""), 4);

  QJsonObject record;
  Rureva::AppendFileRecord(record, "audio_media_0.opus", "/m/a0.opus", "audio_media", 0);
  Rureva::AppendFileRecord(record, "audio_media_0.opus", "/m/a0b.opus", "audio_media", 0);
  EXPECT_TRUE(Rureva::UpdateFileStatus(record, "audio_media_0.opus",
                                       Rureva::FileUploadStatus::Uploaded));
  EXPECT_FALSE(Rureva::UpdateFileStatus(record, "none", Rureva::FileUploadStatus::Uploaded));
  const QJsonArray files = record["files"].toArray();
  ASSERT_EQ(files.size(), 2);
  EXPECT_EQ(files[0]["status"].toInt(), 2);
  EXPECT_EQ(files[1]["status"].toInt(), 0);
  EXPECT_EQ(files[1]["file_path"].toString(), "/m/a0b.opus");
  EXPECT_EQ(Rureva::ResolveCachePath(QJsonObject{{"cachePath", 3}}), "");
  EXPECT_EQ(Rureva::ResolveCachePath(QJsonObject{{"cachePath", "/m/c"}}), "/m/c");
}

TEST_F(StoreTest, AnEmptyNameIsFoundOnlyWhereAnEntryHasIt) {
  // Nothing past the last entry is read as an entry without a name.
  const QJsonArray two{Record("m1"), Record("m2")};
  EXPECT_EQ(Rureva::FindMeetingIndex(two, ""), -1);
  EXPECT_EQ(Rureva::FindMeetingIndex(QJsonArray(), ""), -1);
  EXPECT_EQ(Rureva::FindMeetingIndex(QJsonArray{Record(""), Record("m2")}, ""), 0);

  QJsonObject record;
  EXPECT_EQ(Rureva::FindFileIndex(QJsonArray(), ""), -1);
  Rureva::AppendFileRecord(record, "audio_media_3.opus", "/m/a3.opus", "audio_media", 3);
  EXPECT_EQ(Rureva::FindFileIndex(record["files"].toArray(), ""), -1);
  EXPECT_FALSE(Rureva::UpdateFileStatus(record, "", Rureva::FileUploadStatus::Uploaded));
  EXPECT_EQ(record["files"].toArray().size(), 1);

  EXPECT_EQ(Rureva::FindDotTaskIndexByMarkId(record, ""), -1);
  AiRecordingEnums::MeetingMarkInfo mark;
  mark.mark_id = "10";
  Rureva::AppendDotTaskItemToRecord(record, mark);
  EXPECT_EQ(Rureva::FindDotTaskIndexByMarkId(record, ""), -1);
  EXPECT_EQ(Rureva::RemoveDotTaskItemsByMarkId(record, ""), 0);
  EXPECT_EQ(record["dotTask"].toArray().size(), 1);
}

TEST_F(StoreTest, FileEntriesCarryTheirNamePathTypeAndSlice) {
  QJsonObject record{{"files", QJsonArray{QJsonObject{{"file_name", "audio_paly_0.mp3"}}}}};
  Rureva::AppendFileRecord(record, "audio_media_7.opus", "/m/a7.opus", "audio_media", 7);
  EXPECT_TRUE(Rureva::UpdateFileStatus(record, "audio_media_7.opus", Rureva::FileUploadStatus::Uploading));
  const QJsonArray files = record["files"].toArray();
  ASSERT_EQ(files.size(), 2);
  EXPECT_EQ(files[1].toObject(),
            QJsonDocument::fromJson(R"({"file_name":"audio_media_7.opus","file_path":"/m/a7.opus",)"
                                    R"("status":1,"slice_index":7,"file_type":"audio_media"})")
                .object());
  // A name is matched whole: a longer name or another case is another file.
  EXPECT_EQ(Rureva::FindFileIndex(files, "audio_media_7"), -1);
  EXPECT_EQ(Rureva::FindFileIndex(files, "AUDIO_MEDIA_7.OPUS"), -1);
  EXPECT_EQ(Rureva::FindMeetingIndex(QJsonArray{Record("Abc")}, "abc"), -1);
}

TEST_F(StoreTest, MarkEntriesByKind) {
  using MarkType = AiRecordingEnums::MarkType;
  struct Case {
    MarkType type;
    QStringList shots;
    const char* expected_details;
  };
  const Case cases[] = {
      {MarkType::Normal, {}, R"([{"data":null,"dotType":"common"}])"},
      {MarkType::Audio, {}, R"([{"data":null,"dotType":"common","file_path":null}])"},
      {MarkType::Text, {}, R"([{"data":"hello","dotType":"fulltext"}])"},
      {MarkType::Preview, {}, R"([{"data":null,"dotType":"photo","file_path":"/p.jpg"}])"},
      {MarkType::ScreenShot,
       {"/s1.png", "/s2.png"},
       R"([{"data":null,"dotType":"screen_shot","file_path":"/s1.png"},)"
       R"({"data":null,"dotType":"screen_shot","file_path":"/s2.png"}])"},
      {MarkType::ScreenShot, {}, "[]"},
      {static_cast<MarkType>(9), {}, R"([{"dotType":9}])"},
  };
  for (const Case& c : cases) {
    AiRecordingEnums::MeetingMarkInfo mark;
    mark.mark_id = "1500";
    mark.second_time = 1500;
    mark.dot_type = c.type;
    mark.text_content = "hello";
    mark.photo_path = "/p.jpg";
    mark.screen_shot_paths = c.shots;
    mark.is_exist_screen_shot = true;
    mark.is_exist_photo = false;
    QJsonObject record;
    Rureva::AppendDotTaskItemToRecord(record, mark);
    const QJsonObject entry = record["dotTask"].toArray().at(0).toObject();
    EXPECT_EQ(entry["markId"].toString(), "1500");
    EXPECT_EQ(entry["secondTime"].toInteger(), 1500);
    EXPECT_EQ(entry["isExistScreenShot"], QJsonValue(true));
    EXPECT_EQ(entry["isExistPhoto"], QJsonValue(false));
    const QJsonDocument expected = QJsonDocument::fromJson(c.expected_details);
    EXPECT_EQ(entry["dotDetailList"].toArray(), expected.array())
        << static_cast<int>(c.type) << " "
        << QJsonDocument(entry["dotDetailList"].toArray()).toJson().constData();
  }

  QJsonObject record;
  EXPECT_EQ(Rureva::RemoveDotTaskItemsByMarkId(record, "1"), 0);
  EXPECT_TRUE(record["dotTask"].isArray());
  AiRecordingEnums::MeetingMarkInfo a;
  a.mark_id = "10";
  AiRecordingEnums::MeetingMarkInfo b;
  b.mark_id = "20";
  Rureva::AppendDotTaskItemToRecord(record, a);
  Rureva::AppendDotTaskItemToRecord(record, b);
  Rureva::AppendDotTaskItemToRecord(record, a);
  EXPECT_EQ(Rureva::FindDotTaskIndexByMarkId(record, "20"), 1);
  EXPECT_EQ(Rureva::RemoveDotTaskItemsByMarkId(record, "10"), 2);
  EXPECT_EQ(Rureva::FindDotTaskIndexByMarkId(record, "20"), 0);
  EXPECT_EQ(Rureva::FindDotTaskIndexByMarkId(record, "10"), -1);
}

}  // namespace
