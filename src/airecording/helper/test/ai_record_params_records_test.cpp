/*
 * Drives the static record functions of AiRecordParamsManager against a JSON store on disk and
 * checks what they return, write and log. A test creates records in its own temporary folder or
 * writes store bytes by hand, runs the operation, then reads the result back through LoadStore, as
 * raw bytes, or through PythonView. Raw bytes show that a refused or pointless call left the store
 * untouched. Log checks open a LogCapture before the call whose line they look for, since several
 * outcomes differ only in their log line.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QProcess>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <ctime>
#include <functional>

#include "local_zone.h"
#include "airecording/helper/ai_record_params_manager.h"
#include "llog/log_capture.h"
#include "store_test_fixture.h"
#include "utilities/test/file_size_limit.h"
#include "airecording/helper/meeting_debug_folder.h"

namespace {

using Rureva::AiRecordParamsManager;
using Rureva::FileUploadStatus;

// GoogleTest builds a new fixture object for each test, so every test gets its own root_ and the
// short meeting ids can be reused from test to test.
class RecordsTest : public airecording_store_testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // A fatal failure in SetUp keeps the test body from running, so no test works with paths under
    // a folder that was not made.
    ASSERT_TRUE(root_.isValid());
  }
  // A source that passes the account, camera and serial checks. Tests that want a refusal copy it
  // and spoil one field, so the refusal can come from that field alone.
  static Rureva::MeetingRecordSource Source() {
    Rureva::MeetingRecordSource s;
    s.has_account = true;
    s.user_id = "u1";
    s.has_camera = true;
    s.serial_number = "SN123";
    s.is_qtr3 = true;
    return s;
  }
  // EXPECT is used because the ASSERT macros return without a value and cannot stand in a function
  // that returns one. mkpath also succeeds on an existing folder, so creating the same id twice
  // works.
  QString MeetingFolder(const QString& id) {
    const QString path = root_.filePath(id);
    EXPECT_TRUE(QDir().mkpath(path));
    return path;
  }
  // The meeting folder is made before the call, even when the creation is then refused. Tests that
  // need the folder missing or blocked must call CreateMeetingRecord directly.
  bool Create(const QString& id, const Rureva::MeetingRecordSource& s = Source()) {
    return AiRecordParamsManager::CreateMeetingRecord(id, 1700000000, MeetingFolder(id), true,
                                                      "en", s);
  }
  // A failed load is recorded as a test failure but still returns an array, so callers that index
  // into the result should have checked its size or know what they stored.
  static QJsonArray Store() {
    QJsonArray s;
    EXPECT_TRUE(Rureva::LoadStore(s, "test"));
    return s;
  }
  // Removes the folder and everything left in it when the fixture is destroyed.
  QTemporaryDir root_;
};

TEST_F(RecordsTest, CreateWritesTheRecordAndReplacesAnOldOne) {
  ASSERT_TRUE(Create("m1"));
  ASSERT_TRUE(Create("m2"));
  // Gives the first "m1" a file, so that the empty list checked below proves the second creation
  // started afresh instead of merging into the old record.
  AiRecordParamsManager::TrackOggSlice("m1", "audio_media_0.opus", "/x/a0.opus", 0);
  ASSERT_TRUE(Create("m1"));
  const QJsonArray store = Store();
  ASSERT_EQ(store.size(), 2);
  // The old "m1" at index 0 is dropped and the new one appended, so the order m1,m2 becomes m2,m1.
  const QJsonObject r = store[1].toObject();
  EXPECT_EQ(r["localMeetingId"].toString(), "m1");
  EXPECT_TRUE(r["files"].toArray().isEmpty());
  EXPECT_EQ(r["deviceType"].toString(), "QTR3");
  EXPECT_EQ(r["deviceId"].toString(), "SN123");
  EXPECT_EQ(r["startTime"].toInteger(), 1700000000);
  EXPECT_EQ(r["clientSource"].toString(), "VEYRA_CONTROLLER");
  EXPECT_TRUE(r["isSummaryOpen"].toBool());
  EXPECT_FALSE(r["timezone"].toString().isEmpty());
  // Creation also makes the mark folder inside the meeting folder; the helper made only the outer
  // one.
  EXPECT_TRUE(QDir(root_.filePath("m1/markscache")).exists());
  EXPECT_EQ(PythonView(), "2 m2,m1");
}

TEST_F(RecordsTest, CreateRefusesWithoutAccountCameraOrSerial) {
  ASSERT_TRUE(Create("keep"));
  // The refused calls reuse the id "keep", which already has a record. If the old record were
  // dropped before the source was checked, these bytes would change.
  const QByteArray before = ReadStoreBytes();
  Rureva::MeetingRecordSource no_account = Source();
  no_account.has_account = false;
  Rureva::MeetingRecordSource no_camera = Source();
  no_camera.has_camera = false;
  Rureva::MeetingRecordSource unknown = Source();
  // The text "Unknown" counts as no serial number, just like the empty string below.
  unknown.serial_number = "Unknown";
  Rureva::MeetingRecordSource empty = Source();
  empty.serial_number.clear();
  for (const auto& s : {no_account, no_camera, unknown, empty}) {
    EXPECT_FALSE(Create("keep", s));
    EXPECT_EQ(ReadStoreBytes(), before);
  }
}

// Every key of a new record, read back by an independent JSON reader.
TEST_F(RecordsTest, CreateFillsEveryKeyOfTheRecord) {
  // A zone far from UTC, so that a universal time stamp shows.
  const FarLocalZone zone;
  // Checks that the zone took effect. With a local offset of zero, a stamp written in universal
  // time would pass the range check further down unnoticed.
  ASSERT_EQ(QDateTime::currentDateTime().offsetFromUtc(), FarLocalZone::kOffsetSeconds);
  struct Case {
    bool veyra;
    bool qtr3;
    const char* type;
  };
  // The first row sets both flags and expects VEYRA, so is_veyra wins over is_qtr3; with neither
  // flag the type is QTR2.
  const Case cases[] = {{true, true, "VEYRA"}, {false, true, "QTR3"}, {false, false, "QTR2"}};
  for (const Case& c : cases) {
    Rureva::MeetingRecordSource s = Source();
    s.is_veyra = c.veyra;
    s.is_qtr3 = c.qtr3;
    s.user_id = "user-9";
    s.serial_number = "SN-77";
    // Together with the time taken after the call, this brackets the moment at which the record
    // can have been stamped.
    const QDateTime before = QDateTime::currentDateTime();
    ASSERT_TRUE(AiRecordParamsManager::CreateMeetingRecord("k", 1700000123, MeetingFolder("k"),
                                                           false, "zh", s));
    const QDateTime after = QDateTime::currentDateTime();
    QProcess p;
    // Reads the last record and prints it with sorted keys, so the whole text can be compared and
    // an extra or missing key fails as well. The three keys left out depend on the clock, the zone
    // or the temporary path and are checked separately below.
    p.start("/usr/bin/python3",
            {"-c",
             "import json,sys; r=json.load(open(sys.argv[1]))[-1]; "
             "print(json.dumps({k: r[k] for k in sorted(r) if k not in "
             "('formatDatetime','timezone','cachePath')}, sort_keys=True))",
             Rureva::StoreFilePath()});
    ASSERT_TRUE(p.waitForFinished(60000));
    // Only the device type varies between the cases. The rest fixes the starting state of a
    // record: duration 0, no files, no marks, and the summary flag and language as passed in.
    const std::string want =
        std::string(R"({"clientSource": "VEYRA_CONTROLLER", "deviceId": "SN-77", "deviceType": ")") +
        c.type +
        R"(", "dotTask": [], "duration": 0, "files": [], "isSummaryOpen": false, )"
        R"("isTranscriptOnly": false, "language": "zh", "localMeetingId": "k", )"
        R"("startTime": 1700000123, "userCloudTranscription": true, "userId": "user-9"})";
    EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()).trimmed().toStdString(), want)
        << c.type;
    const QJsonObject r = AiRecordParamsManager::LoadMeetingRecord("k");
    EXPECT_EQ(r["cachePath"].toString(), root_.filePath("k"));
    const QString stamp = r["formatDatetime"].toString();
    // The text carries no zone, so it is parsed as local time; a stamp written in universal time
    // would land a whole zone offset away from the bracket.
    const QDateTime at = QDateTime::fromString(stamp, "yyyy-MM-dd hh:mm:ss");
    ASSERT_TRUE(at.isValid()) << stamp.toStdString();
    // The stamp has whole seconds, so the lower bound is cut to its own second. With a start at
    // 12:00:05.700 the stamp reads 12:00:05, which would otherwise count as too early.
    EXPECT_GE(at, before.addMSecs(-before.time().msec()));
    EXPECT_LE(at, after);
    EXPECT_FALSE(r["timezone"].toString().isEmpty());
  }
}

// Only the last stored record of an id is replaced; earlier ones stay where
// they are and the new one goes to the end.
TEST_F(RecordsTest, CreateReplacesOnlyTheLastRecordOfTheId) {
  // The ids run d,o,d,z. Creating "d" takes out index 2 and appends, which gives d,o,z,d.
  WriteStoreBytes(R"([{"localMeetingId": "d", "tag": "first"},
    {"localMeetingId": "o"}, {"localMeetingId": "d", "tag": "second"},
    {"localMeetingId": "z"}])");
  crv::testing::LogCapture log;
  ASSERT_TRUE(Create("d"));
  EXPECT_TRUE(log.Contains("[CreateMeetingRecord] Existing record replaced, meeting_id=d"));
  EXPECT_EQ(PythonView(), "4 d,o,z,d");
  const QJsonArray store = Store();
  EXPECT_EQ(store[0].toObject()["tag"].toString(), "first");
  // The replaced record had a tag; its absence shows that nothing of the old record is carried
  // over.
  EXPECT_FALSE(store[3].toObject().contains("tag"));
}

// The loaders name their caller in their lines and tell an unreadable store
// from a missing record only there.
TEST_F(RecordsTest, LoadersLogUnderTheirCallersTag) {
  // Both records share one cloud id, and the lookup below expects "b": the last match wins.
  WriteStoreBytes(R"([{"localMeetingId": "a", "meetingId": "c-1"},
    {"localMeetingId": "b", "meetingId": "c-1"}])");
  crv::testing::LogCapture log;
  EXPECT_TRUE(AiRecordParamsManager::LoadMeetingRecord("none").isEmpty());
  EXPECT_TRUE(log.Contains("[LoadMeetingRecord] Record missing, localMeetingId=none"))
      << log.Text();
  EXPECT_EQ(AiRecordParamsManager::LoadRecordByCloudId("c-1")["localMeetingId"].toString(), "b");
  EXPECT_TRUE(AiRecordParamsManager::LoadRecordByCloudId("c-2").isEmpty());
  EXPECT_TRUE(log.Contains("[LoadRecordByCloudId] Record missing, meetingId=c-2")) << log.Text();
  EXPECT_TRUE(AiRecordParamsManager::GetCloudMeetingIdFormJson("none").isEmpty());
  // Cut-off JSON that cannot be parsed. The loader returns an empty object as it does for a
  // missing record, so only the error line tells the two apart.
  WriteStoreBytes("[{");
  EXPECT_TRUE(Rureva::LoadRecordByField("meetingId", "c-1", "Probe").isEmpty());
  EXPECT_TRUE(log.ContainsError("[Probe] Failed to load store, meetingId=c-1")) << log.Text();
}

// A finalized meeting's end and duration are overwritten by a later call.
TEST_F(RecordsTest, FinalizeOverwritesAnEarlierEnd) {
  // The record already has an end and a duration, and an unrelated key that has to survive the
  // update.
  WriteStoreBytes(R"([{"localMeetingId": "f", "endTime": 5, "duration": 1, "keep": "x"}])");
  const qint64 before = QDateTime::currentSecsSinceEpoch();
  // The duration is larger than 4294967295, so passing it through a 32-bit integer anywhere on the
  // way would change the value read back.
  AiRecordParamsManager::FinalizeMeetingRecord("f", 7200000123LL);
  const qint64 after = QDateTime::currentSecsSinceEpoch();
  const QJsonObject r = Store()[0].toObject();
  EXPECT_EQ(r["duration"].toInteger(), 7200000123LL);
  EXPECT_GE(r["endTime"].toInteger(), before);
  EXPECT_LE(r["endTime"].toInteger(), after);
  EXPECT_EQ(r["keep"].toString(), "x");
}

// A name listed twice: only the first entry changes, whatever its status.
TEST_F(RecordsTest, StatusChangesTheFirstEntryOfTheName) {
  // The first "a.opus" is already at 2 (uploaded) and the second at 0 (pending). Marking the name
  // takes the first from 2 back to 1 and must not prefer the pending one.
  WriteStoreBytes(R"([{"localMeetingId": "t", "files": [
    {"file_name": "a.opus", "status": 2}, {"file_name": "b.opus", "status": 0},
    {"file_name": "a.opus", "status": 0}]}])");
  AiRecordParamsManager::MarkFileAsUploading("t", "a.opus");
  QJsonArray files = Store()[0].toObject()["files"].toArray();
  // The default of -1 keeps a missing or non-numeric status from passing as 0, which is a real
  // status.
  EXPECT_EQ(files[0].toObject()["status"].toInt(-1), 1);
  EXPECT_EQ(files[1].toObject()["status"].toInt(-1), 0);
  EXPECT_EQ(files[2].toObject()["status"].toInt(-1), 0);
  crv::testing::LogCapture log;
  AiRecordParamsManager::MarkFileAsUploaded("t", "a.opus");
  EXPECT_TRUE(log.Contains(
      "[MarkFileAsUploaded] File marked uploaded, meeting_id=t, file_name=a.opus"));
  files = Store()[0].toObject()["files"].toArray();
  EXPECT_EQ(files[0].toObject()["status"].toInt(-1), 2);
  EXPECT_EQ(files[2].toObject()["status"].toInt(-1), 0);
  // A name that is not in the list must only be logged; the store stays the same byte for byte.
  const QByteArray before = ReadStoreBytes();
  AiRecordParamsManager::MarkFileAsUploading("t", "c.opus");
  EXPECT_TRUE(log.Contains("[MarkFileAsUploading] File not found, meeting_id=t, file_name=c.opus"));
  EXPECT_EQ(ReadStoreBytes(), before);
}

// Offsets are in seconds. Hours east are padded to two digits and hours west are not: 19800 gives
// +05:30, while -12600 gives -3:30. Leftover seconds are dropped, so -3599 shows 59 minutes.
TEST_F(RecordsTest, UtcOffsetTexts) {
  struct Case {
    int offset;
    const char* text;
  };
  const Case cases[] = {{0, "UTC+00:00"},     {19800, "UTC+05:30"},  {-18000, "UTC-5:00"},
                        {-12600, "UTC-3:30"}, {-36000, "UTC-10:00"},
                        // Under an hour west the hour count is 0 and keeps its "+".
                        {-1800, "UTC+00:30"}, {-3599, "UTC+00:59"},   {-3600, "UTC-1:00"},
                        {20700, "UTC+05:45"}, {50400, "UTC+14:00"}};
  for (const Case& c : cases) {
    EXPECT_EQ(AiRecordParamsManager::UtcOffsetText(c.offset).toStdString(), c.text) << c.offset;
  }
}

TEST_F(RecordsTest, UploadStatesAndPendingList) {
  ASSERT_TRUE(Create("m"));
  // Three slices and one mp3 are tracked, and slice 2 is then set to uploading, which leaves three
  // pending files.
  AiRecordParamsManager::TrackOggSlice("m", "audio_media_1.opus", "/f/1.opus", 1);
  AiRecordParamsManager::TrackOggSlice("m", "audio_media_2.opus", "/f/2.opus", 2);
  AiRecordParamsManager::TrackMp3File("m", "audio_paly_0.mp3", "/f/p.mp3");
  AiRecordParamsManager::TrackOggSlice("m", "audio_media_3.opus", "/f/3.opus", 3);
  AiRecordParamsManager::MarkFileAsUploading("m", "audio_media_2.opus");
  AiRecordParamsManager::StoreInitMeetingResponse("m", QJsonObject{{"meetingId", "cloud-7"}});

  // The mp3 was tracked third but is expected first; the slices follow in the order they were
  // tracked. Each entry also carries the cloud id taken from the stored reply.
  QList<Rureva::FileInfo> pending = AiRecordParamsManager::ListPendingUploadFiles("m");
  ASSERT_EQ(pending.size(), 3);
  EXPECT_EQ(pending[0].file_name, "audio_paly_0.mp3");
  EXPECT_EQ(pending[0].file_path, "/f/p.mp3");
  EXPECT_EQ(pending[0].file_type, "audio_play");
  EXPECT_EQ(pending[0].slice_index, 0);
  EXPECT_EQ(pending[1].file_type, "audio_media");
  EXPECT_EQ(pending[1].slice_index, 1);
  EXPECT_EQ(pending[2].slice_index, 3);
  EXPECT_EQ(pending[2].server_meeting_id, "cloud-7");
  EXPECT_EQ(pending[2].meeting_id, "m");

  crv::testing::LogCapture log;
  AiRecordParamsManager::ResetUploadingFilesToPending("m");
  EXPECT_TRUE(log.Contains("Reset file to pending, meeting_id=m, file_name=audio_media_2.opus"));
  // Slice 2 is pending again, so the list grows from three to four.
  EXPECT_EQ(AiRecordParamsManager::ListPendingUploadFiles("m").size(), 4);

  // The next three calls have nothing to change: no file is uploading, the file name is unknown,
  // the meeting is unknown. None of them may alter the store.
  const QByteArray before = ReadStoreBytes();
  AiRecordParamsManager::ResetUploadingFilesToPending("m");
  AiRecordParamsManager::MarkFileAsUploaded("m", "no_such_file");
  AiRecordParamsManager::FinalizeMeetingRecord("absent", 10);
  EXPECT_EQ(ReadStoreBytes(), before);

  // An uploaded file leaves the pending list, which brings the count from four back to three.
  AiRecordParamsManager::MarkFileAsUploaded("m", "audio_paly_0.mp3");
  AiRecordParamsManager::FinalizeMeetingRecord("m", 5000);
  const QJsonObject r = Store()[0].toObject();
  EXPECT_EQ(r["duration"].toInteger(), 5000);
  EXPECT_TRUE(r.contains("endTime"));
  EXPECT_EQ(AiRecordParamsManager::ListPendingUploadFiles("m").size(), 3);
}

// The search resumes one character after each hit, so overlapping matches are counted too: "aa"
// occurs twice in "aaa".
int Occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Every entry at uploading goes back to pending in one save; a record with
// none is not written and says so.
TEST_F(RecordsTest, ResetTurnsEveryUploadingFileBackInOneSave) {
  ASSERT_TRUE(Create("m"));
  AiRecordParamsManager::TrackOggSlice("m", "audio_media_1.opus", "/f/1.opus", 1);
  AiRecordParamsManager::TrackOggSlice("m", "audio_media_2.opus", "/f/2.opus", 2);
  AiRecordParamsManager::TrackMp3File("m", "audio_paly_0.mp3", "/f/p.mp3");
  // Two files are left at uploading and one at uploaded. The reset has to turn back the first two
  // and leave the uploaded one, or it would be sent again.
  AiRecordParamsManager::MarkFileAsUploading("m", "audio_media_1.opus");
  AiRecordParamsManager::MarkFileAsUploading("m", "audio_paly_0.mp3");
  AiRecordParamsManager::MarkFileAsUploaded("m", "audio_media_2.opus");

  {
    crv::testing::LogCapture log;
    AiRecordParamsManager::ResetUploadingFilesToPending("m");
    const std::string text = log.Text();
    // One line per file, but a single summary and a single save: saving inside the loop would show
    // up here as two saves.
    EXPECT_EQ(Occurrences(text, "Reset file to pending, meeting_id=m, file_name="), 2) << text;
    EXPECT_EQ(Occurrences(text, "Reset uploading files to pending, meeting_id=m"), 1) << text;
    EXPECT_EQ(Occurrences(text, "[ResetUploadingFilesToPending] Store saved"), 1) << text;
  }
  const QJsonArray files = Store()[0].toObject()["files"].toArray();
  ASSERT_EQ(files.size(), 3);
  EXPECT_EQ(files[0].toObject()["status"].toInt(-1), static_cast<int>(FileUploadStatus::Pending));
  EXPECT_EQ(files[1].toObject()["status"].toInt(-1), static_cast<int>(FileUploadStatus::Uploaded));
  EXPECT_EQ(files[2].toObject()["status"].toInt(-1), static_cast<int>(FileUploadStatus::Pending));

  // The second reset finds nothing at uploading, so it must not save at all.
  crv::testing::LogCapture again;
  AiRecordParamsManager::ResetUploadingFilesToPending("m");
  const std::string text = again.Text();
  EXPECT_TRUE(again.Contains("No uploading files to reset, meeting_id=m")) << text;
  EXPECT_EQ(Occurrences(text, "Store saved"), 0) << text;
  EXPECT_EQ(Occurrences(text, "Reset uploading files to pending"), 0) << text;
}

// A store written by hand: entries without a status count as pending, a slice
// number that is missing or not an integer reads as 0, and a cloud id that is
// not a string reads as none.
TEST_F(RecordsTest, PendingListReadsEntriesAsStored) {
  // The cloud id is a number, the mp3 has no slice number, and the last slice has its number as
  // text and no status. The entry at status 1 is the only one that must be left out.
  WriteStoreBytes(R"([{"localMeetingId": "m", "meetingId": 77, "files": [
    {"file_name": "audio_media_1.opus", "file_path": "/a/1.opus", "status": 0,
     "slice_index": 1, "file_type": "audio_media"},
    {"file_name": "audio_media_2.opus", "file_path": "/a/2.opus", "status": 1,
     "slice_index": 2, "file_type": "audio_media"},
    {"file_name": "audio_paly_0.mp3", "file_path": "/a/p.mp3", "status": 0,
     "file_type": "audio_play"},
    {"file_name": "audio_media_3.opus", "file_path": "/a/3.opus",
     "slice_index": "3", "file_type": "audio_media"}]}])");
  crv::testing::LogCapture log;
  const QList<Rureva::FileInfo> pending = AiRecordParamsManager::ListPendingUploadFiles("m");
  EXPECT_TRUE(log.Contains("meeting_id=m, pending=3")) << log.Text();
  ASSERT_EQ(pending.size(), 3);
  const struct {
    const char* name;
    const char* path;
    const char* type;
    int slice;
  } want[] = {{"audio_paly_0.mp3", "/a/p.mp3", "audio_play", 0},
              {"audio_media_1.opus", "/a/1.opus", "audio_media", 1},
              {"audio_media_3.opus", "/a/3.opus", "audio_media", 0}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(pending[i].file_name.toStdString(), want[i].name) << i;
    EXPECT_EQ(pending[i].file_path.toStdString(), want[i].path) << i;
    EXPECT_EQ(pending[i].file_type.toStdString(), want[i].type) << i;
    EXPECT_EQ(pending[i].slice_index, want[i].slice) << i;
    EXPECT_TRUE(pending[i].server_meeting_id.isEmpty()) << i;
    EXPECT_EQ(pending[i].meeting_id, "m") << i;
    // Entries from the "files" list are not marks, so the mark flag stays off.
    EXPECT_FALSE(pending[i].is_dot_media) << i;
  }
}

// A reply is merged into the record, but keys that the client itself maintains keep their local
// values. Here the cloud id and the storage flag are taken over, while the folder, files, marks
// and local id are not.
TEST_F(RecordsTest, ReplyCannotOverwriteLocalKeys) {
  ASSERT_TRUE(Create("m"));
  AiRecordParamsManager::TrackOggSlice("m", "audio_media_0.opus", "/f/0.opus", 0);
  const QString folder = root_.filePath("m");
  // Taken before the reply arrives, so the comparison below does not depend on what a new record
  // holds under this key.
  const QJsonValue marks_before = AiRecordParamsManager::LoadMeetingRecord("m").value("dotTask");
  // Files and marks named by the reply would be uploaded from wherever they
  // point, and its folder deleted at the end.
  const QJsonArray foreign_files = {QJsonObject{{"file_name", "id_rsa"}, {"file_path", "/home/u/.ssh/id_rsa"},
                                                {"status", 0}, {"file_type", "audio_media"}, {"slice_index", 1}}};
  const QJsonArray foreign_marks = {QJsonObject{
      {"markId", "1"},
      {"dotDetailList", QJsonArray{QJsonObject{{"dotType", "picture"}, {"file_path", "/etc/shadow"}}}}}};
  AiRecordParamsManager::StoreInitMeetingResponse(
      "m", QJsonObject{{"meetingId", "c1"},
                       {"isStorageLimitReached", true},
                       {"cachePath", root_.path()},
                       {"files", foreign_files},
                       {"dotTask", foreign_marks},
                       {"localMeetingId", "other"}});
  const QJsonObject r = AiRecordParamsManager::LoadMeetingRecord("m");
  EXPECT_EQ(r["cachePath"].toString(), folder);
  EXPECT_EQ(r["files"].toArray().size(), 1);
  EXPECT_EQ(r["files"].toArray().at(0).toObject().value("file_path").toString(), "/f/0.opus");
  EXPECT_EQ(r.value("dotTask"), marks_before);
  // The record must still be found under its own id; taking over the reply's id would make it
  // unreachable for every later call with "m".
  EXPECT_TRUE(AiRecordParamsManager::LoadMeetingRecord("other").isEmpty());
  EXPECT_EQ(AiRecordParamsManager::GetCloudMeetingIdFormJson("m"), "c1");
  EXPECT_TRUE(r["isStorageLimitReached"].toBool());
}

TEST_F(RecordsTest, DeleteRemovesOnlyTheMeetingsOwnFolder) {
  // A neighbour meeting and a foreign folder that a bad record points at.
  ASSERT_TRUE(Create("m"));
  ASSERT_TRUE(Create("n"));
  // Puts a file into the folder, so the deletion has to remove contents as well as an empty
  // directory.
  QFile slice(root_.filePath("m/audio_media_0.opus"));
  ASSERT_TRUE(slice.open(QIODevice::WriteOnly));
  slice.close();
  // The recorder's debug dump of each meeting, beside its folder.
  for (const char* id : {"m", "n"}) {
    // The dump folder lies next to the meeting folder, with "_debug" added to its name: "m" goes
    // with "m_debug". Both meetings get one, to show that only the deleted meeting's dump goes.
    const QString dump = Rureva::MeetingDebugFolder(root_.filePath(id));
    ASSERT_TRUE(QDir().mkpath(dump));
    QFile pcm(dump + "/mic_resampled_48000hz_mono.pcm");
    ASSERT_TRUE(pcm.open(QIODevice::WriteOnly));
  }
  AiRecordParamsManager::DeleteMeetingRecordAndCache("m");
  EXPECT_FALSE(QDir(root_.filePath("m")).exists());
  EXPECT_FALSE(QFileInfo::exists(root_.filePath("m_debug")));
  EXPECT_TRUE(QFileInfo::exists(root_.filePath("n_debug/mic_resampled_48000hz_mono.pcm")));
  EXPECT_TRUE(QDir(root_.filePath("n/markscache")).exists());
  EXPECT_EQ(PythonView(), "1 n");

  QTemporaryDir foreign;
  ASSERT_TRUE(foreign.isValid());
  ASSERT_TRUE(QDir().mkpath(foreign.filePath("precious")));
  {
    // Held over load, change and save, so no other holder of the mutex can write in between. The
    // block ends before the deletion, which therefore runs without this thread holding it.
    QMutexLocker lock(&Rureva::StoreMutex());
    QJsonArray store = Store();
    QJsonObject r = store[0].toObject();
    // Points the remaining record "n" at a folder that does not bear the meeting's name.
    r["cachePath"] = foreign.path();
    store[0] = r;
    ASSERT_TRUE(Rureva::SaveStore(store, "test"));
  }
  crv::testing::LogCapture log;
  AiRecordParamsManager::DeleteMeetingRecordAndCache("n");
  EXPECT_TRUE(QDir(foreign.filePath("precious")).exists());
  // The folder is refused with an error, but the record itself is still removed, as the empty
  // store below shows.
  EXPECT_TRUE(log.ContainsError("Refusing to delete"));
  EXPECT_EQ(PythonView(), "0");

  AiRecordParamsManager::DeleteMeetingRecordAndCache("absent");
  EXPECT_TRUE(log.Contains("Meeting not found, meeting_id=absent"));
}

TEST_F(RecordsTest, DeleteLeavesALinkedFolderAlone) {
  // A meeting folder replaced by a link to elsewhere: the target survives.
  QTemporaryDir foreign;
  ASSERT_TRUE(foreign.isValid());
  ASSERT_TRUE(QDir().mkpath(foreign.filePath("precious")));
  ASSERT_TRUE(Create("l"));
  // The real folder has to go first, because a link cannot be created where something already
  // exists.
  ASSERT_TRUE(QDir(root_.filePath("l")).removeRecursively());
  ASSERT_TRUE(QFile::link(foreign.path(), root_.filePath("l")));
  AiRecordParamsManager::DeleteMeetingRecordAndCache("l");
  EXPECT_TRUE(QDir(foreign.filePath("precious")).exists());
  // The record is dropped even though the folder behind the link is left as it was.
  EXPECT_EQ(PythonView(), "0");
}

TEST_F(RecordsTest, DeleteLeavesADebugDumpLinkedElsewhereAlone) {
  QTemporaryDir foreign;
  ASSERT_TRUE(foreign.isValid());
  ASSERT_TRUE(QDir().mkpath(foreign.filePath("precious")));
  ASSERT_TRUE(Create("d"));
  // Only the dump is a link here; the meeting folder is real and is still expected to be deleted.
  ASSERT_TRUE(QFile::link(foreign.path(), Rureva::MeetingDebugFolder(root_.filePath("d"))));
  AiRecordParamsManager::DeleteMeetingRecordAndCache("d");
  EXPECT_FALSE(QDir(root_.filePath("d")).exists());
  EXPECT_TRUE(QDir(foreign.filePath("precious")).exists());
}

// Each operation that changes a record says which step stopped it: a store
// it cannot read, a meeting it cannot find, a save that failed after every
// attempt. Nothing is written in any of these cases.
TEST_F(RecordsTest, EveryRecordCycleNamesTheStepThatStoppedIt) {
  using Op = std::function<void(const QString&)>;
  // One row per operation: its log tag, the call, and the texts that differ. RemoveMeetingRecord
  // words a missing meeting differently from the others, so that text is kept in the table.
  const struct {
    const char* name;
    Op run;
    const char* suffix;  // what the status operations add to their lines
    const char* missing;
  } ops[] = {
      {"FinalizeMeetingRecord", [](const QString& id) { AiRecordParamsManager::FinalizeMeetingRecord(id, 9); },
       "", "Meeting missing"},
      {"RemoveMeetingRecord", [](const QString& id) { AiRecordParamsManager::RemoveMeetingRecord(id); }, "",
       "Meeting not found"},
      {"StoreInitMeetingResponse",
       [](const QString& id) { AiRecordParamsManager::StoreInitMeetingResponse(id, {{"meetingId", "c9"}}); }, "",
       "Meeting missing"},
      {"TrackOggSlice",
       [](const QString& id) { AiRecordParamsManager::TrackOggSlice(id, "audio_media_4.opus", "/f/4.opus", 4); },
       "", "Meeting missing"},
      {"TrackMp3File",
       [](const QString& id) { AiRecordParamsManager::TrackMp3File(id, "audio_paly_0.mp3", "/f/p.mp3"); }, "",
       "Meeting missing"},
      {"MarkFileAsUploading",
       [](const QString& id) { AiRecordParamsManager::MarkFileAsUploading(id, "a.opus"); }, ", file_name=a.opus",
       "Meeting missing"},
      {"MarkFileAsUploaded", [](const QString& id) { AiRecordParamsManager::MarkFileAsUploaded(id, "a.opus"); },
       ", file_name=a.opus", "Meeting missing"},
      {"ResetUploadingFilesToPending",
       [](const QString& id) { AiRecordParamsManager::ResetUploadingFilesToPending(id); }, "",
       "Meeting missing"},
  };
  // A store too big to be written under the file size limit below; the log
  // file may still grow by a mebibyte.
  const qint64 log_size = QFileInfo(QString::fromStdString(crv::testing::LogCapture::Path())).size();
  // The limit is the present log size plus 1 MiB and the filler is 1 MiB longer than that. With a
  // log of 200000 bytes the limit is 1248576 and the filler 2297152, so the log can grow while the
  // store cannot be written.
  const rlim_t limit = rlim_t(log_size + (1 << 20));
  const QString filler(int(limit) + (1 << 20), QChar('x'));
  // The padding sits in another record, so that removing "m" still leaves
  // a store too big to be written.
  const QByteArray big =
      QJsonDocument(QJsonArray{QJsonObject{{"localMeetingId", "o"}, {"pad", filler}},
                               QJsonObject{{"localMeetingId", "m"},
                                           {"files", QJsonArray{QJsonObject{{"file_name", "a.opus"}, {"status", 1}}}}}})
          .toJson(QJsonDocument::Compact);
  for (const auto& op : ops) {
    const std::string head = std::string("[") + op.name + "] ";
    // Written anew for each operation, since the previous round leaves the big store behind.
    WriteStoreBytes("[{");
    {
      crv::testing::LogCapture log;
      op.run("m");
      EXPECT_TRUE(log.ContainsError(head + "Failed to load store, meeting_id=m" + op.suffix)) << log.Text();
      EXPECT_EQ(ReadStoreBytes(), "[{");
    }
    // Serves both blocks below: the missing meeting must not write, and the failing save must
    // leave these bytes as they are.
    WriteStoreBytes(big);
    {
      crv::testing::LogCapture log;
      op.run("zz");
      EXPECT_TRUE(log.ContainsAt('W', head + op.missing + ", meeting_id=zz")) << op.name;
      EXPECT_FALSE(log.Contains("file_name=a.opus")) << op.name << ": the missing meeting's line has no file";
    }
    {
      crv::testing::LogCapture log;
      {
        // Kept in a block of its own so that the limit is lifted before the log and the store are
        // read.
        veyra_test::FileSizeLimit hold(limit, false);
        op.run("m");
      }
      EXPECT_TRUE(log.ContainsError(head + "Failed to save store, meeting_id=m" + op.suffix)) << op.name;
      // A failed save must leave the previous store whole, not cut short or emptied.
      EXPECT_EQ(ReadStoreBytes(), big) << op.name;
    }
  }
  crv::testing::LogCapture log;
  EXPECT_TRUE(AiRecordParamsManager::ListPendingUploadFiles("zz").isEmpty());
  EXPECT_TRUE(log.ContainsAt('W', "[ListPendingUploadFiles] Meeting missing, meeting_id=zz")) << log.Text();
  // Replaces the big store with a small one, so the closing check covers an operation that
  // succeeds.
  WriteStoreBytes(R"([{"localMeetingId": "m", "files": [{"file_name": "a.opus", "status": 0}]}])");
  AiRecordParamsManager::MarkFileAsUploading("m", "a.opus");
  EXPECT_TRUE(log.ContainsAt('I', "[MarkFileAsUploading] File marked uploading, meeting_id=m, file_name=a.opus"))
      << log.Text();
}

// What a creation says for each way it ends: the reason it refused, the
// failed load or save, the mark folder it could not make, or the record
// made; no success line after a refusal.
TEST_F(RecordsTest, CreationLogsWhyItStoppedOrThatItSucceeded) {
  Rureva::MeetingRecordSource no_account = Source();
  no_account.has_account = false;
  Rureva::MeetingRecordSource no_camera = Source();
  no_camera.has_camera = false;
  Rureva::MeetingRecordSource unknown = Source();
  unknown.serial_number = "Unknown";
  // Pairs each spoiled source with the reason expected in the log; the return value is false for
  // all of them, so only the line tells them apart.
  const struct {
    Rureva::MeetingRecordSource source;
    const char* line;
  } refusals[] = {{no_account, "User information not found, meeting_id=c"},
                  {no_camera, "Camera not found, meeting_id=c"},
                  {unknown, "Device ID not found, meeting_id=c"}};
  for (const auto& r : refusals) {
    crv::testing::LogCapture log;
    EXPECT_FALSE(Create("c", r.source));
    EXPECT_TRUE(log.ContainsError(std::string("[CreateMeetingRecord] ") + r.line)) << log.Text();
    EXPECT_FALSE(log.Contains("Meeting record created")) << r.line;
  }
  {
    WriteStoreBytes("[{");
    crv::testing::LogCapture log;
    EXPECT_FALSE(Create("c"));
    EXPECT_TRUE(log.ContainsError("[CreateMeetingRecord] Failed to load store, meeting_id=c")) << log.Text();
    EXPECT_EQ(ReadStoreBytes(), "[{");
  }
  // Clears away the unreadable store so that the next block starts from its own content.
  RemoveStoreFolder();
  {
    // Big enough that no save goes through under the size limit.
    const qint64 log_size = QFileInfo(QString::fromStdString(crv::testing::LogCapture::Path())).size();
    const rlim_t limit = rlim_t(log_size + (1 << 20));
    // The padding sits in a record of another id, so creating "c" cannot shrink the store by
    // replacing it.
    WriteStoreBytes(QJsonDocument(QJsonArray{QJsonObject{{"localMeetingId", "o"},
                                                         {"pad", QString(int(limit) + (1 << 20), QChar('x'))}}})
                        .toJson(QJsonDocument::Compact));
    crv::testing::LogCapture log;
    // Starts as true, so the check below passes only if the call really returned false.
    bool created = true;
    {
      veyra_test::FileSizeLimit hold(limit, false);
      created = Create("c");
    }
    EXPECT_FALSE(created);
    EXPECT_TRUE(log.ContainsError("[CreateMeetingRecord] Failed to save store, meeting_id=c")) << log.Text();
    EXPECT_FALSE(log.Contains("Meeting record created"));
  }
  // Drops the big store; the final count of two records relies on starting empty here.
  RemoveStoreFolder();
  {
    crv::testing::LogCapture log;
    EXPECT_TRUE(Create("c"));
    EXPECT_TRUE(log.ContainsAt('I', "[CreateMeetingRecord] Meeting record created, meeting_id=c")) << log.Text();
    EXPECT_FALSE(log.Contains("mkpath failed")) << log.Text();
  }
  {
    // A file where the mark folder should go: the record is made all the same.
    const QString folder = root_.filePath("f");
    ASSERT_TRUE(QDir().mkpath(folder));
    // mkpath cannot make a directory where a plain file has that name, which forces the warning
    // without touching permissions.
    QFile blocker(QDir(folder).filePath("markscache"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    crv::testing::LogCapture log;
    EXPECT_TRUE(AiRecordParamsManager::CreateMeetingRecord("f", 1700000000, folder, true, "en", Source()));
    EXPECT_TRUE(log.ContainsAt('W', "[CreateMeetingRecord] markscache mkpath failed, path=" +
                                        QDir(folder).filePath("markscache").toStdString()))
        << log.Text();
    EXPECT_TRUE(log.ContainsAt('I', "[CreateMeetingRecord] Meeting record created, meeting_id=f"));
    // "c" comes from the block before and "f" from this one, so the warning did not keep the
    // record out of the store.
    EXPECT_EQ(PythonView(), "2 c,f");
  }
}

// The line each successful change of a record ends with.
TEST_F(RecordsTest, EveryRecordChangeReportsItsSuccess) {
  ASSERT_TRUE(Create("s"));
  // The rows run in order and build on each other: "s" is used until the sixth row deletes it, the
  // seventh creates "r", and the last removes it. Moving a row can break those after it.
  const struct {
    std::function<void()> run;
    const char* line;
  } changes[] = {
      {[] { AiRecordParamsManager::TrackOggSlice("s", "audio_media_1.opus", "/f/1.opus", 1); },
       "[TrackOggSlice] OGG slice tracked, meeting_id=s, slice_name=audio_media_1.opus"},
      {[] { AiRecordParamsManager::TrackMp3File("s", "audio_paly_0.mp3", "/f/p.mp3"); },
       "[TrackMp3File] MP3 tracked, meeting_id=s"},
      {[] { AiRecordParamsManager::FinalizeMeetingRecord("s", 60000); },
       "[FinalizeMeetingRecord] Meeting record finalized, meeting_id=s"},
      {[] { AiRecordParamsManager::StoreInitMeetingResponse("s", {{"meetingId", "c1"}, {"title", "t"}}); },
       "[StoreInitMeetingResponse] Stored response fields= 2, meeting_id=s"},
      {[] { AiRecordParamsManager::StoreInitMeetingResponse("s", {}); },
       "[StoreInitMeetingResponse] Response empty, skip update"},
      {[] { AiRecordParamsManager::DeleteMeetingRecordAndCache("s"); },
       "[DeleteMeetingRecordAndCache] meeting_id=s"},
      {[this] { ASSERT_TRUE(Create("r")); },
       "[CreateMeetingRecord] Meeting record created, meeting_id=r"},
      {[] { AiRecordParamsManager::RemoveMeetingRecord("r"); }, "[RemoveMeetingRecord] Meeting removed, meeting_id=r"},
  };
  for (const auto& c : changes) {
    // A new capture for each row, so a line from an earlier change cannot satisfy the check.
    crv::testing::LogCapture log;
    c.run();
    EXPECT_TRUE(log.ContainsAt('I', c.line)) << log.Text();
  }
  // Both records are gone by now, which also confirms that the two removals took effect in the
  // store.
  EXPECT_EQ(PythonView(), "0");
}

// A record whose folder is a plain file of the meeting's name deletes
// nothing: neither the file nor a debug dump beside it.
TEST_F(RecordsTest, DeleteLeavesAFileInTheFoldersPlaceAlone) {
  const QString path = root_.filePath("x");
  // A plain file takes the exact path that the record will name as its folder, so the path and
  // name fit and only the kind of entry is wrong.
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("keep");
  file.close();
  const QString debug = Rureva::MeetingDebugFolder(path);
  ASSERT_TRUE(QDir().mkpath(debug));
  // Called directly because the Create helper would first try to make a folder at this path and
  // fail on the file.
  ASSERT_TRUE(AiRecordParamsManager::CreateMeetingRecord("x", 1, path, false, "en", Source()));
  AiRecordParamsManager::DeleteMeetingRecordAndCache("x");
  EXPECT_TRUE(QFileInfo(path).isFile());
  EXPECT_TRUE(QDir(debug).exists());
  // Nothing on disk was deleted, yet the record is still taken out of the store.
  EXPECT_EQ(PythonView(), "0");
}

}  // namespace
