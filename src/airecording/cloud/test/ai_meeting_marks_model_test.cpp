/*
 * Reads two list models the way a view does, by row and role name, and checks what they show and
 * announce. The marks list is fed by calling its handlers directly, and each real change has to
 * raise exactly one signal while a call for an unknown mark raises none. The records list is
 * filled from a JSON store that the test writes first, so the store must be in place before the
 * view model is built. Small helpers turn role names into role numbers; one test pins those
 * numbers themselves.
 */
#include <gtest/gtest.h>

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtTest/QAbstractItemModelTester>
#include <QtTest/QSignalSpy>

#include <iterator>

#include "airecording/cloud/ai_meeting_marks_model.h"
#include "airecording/cloud/ai_recording_view_model.h"
#include "airecording/helper/ai_record_helper.h"
#include "airecording/helper/ai_record_params_manager.h"

namespace {

using Rureva::AiMeetingMarksModel;
using Rureva::AiRecordingEnums;

AiRecordingEnums::MeetingMarkInfo MarkAt(qint64 ms, AiRecordingEnums::MarkType type) {
  AiRecordingEnums::MeetingMarkInfo mark;
  Rureva::AiRecordHelper::InitMeetingMarkInfo(mark, ms, type);
  return mark;
}

// What a list view would read of a row, by the role names it binds to.
QVariant Cell(const AiMeetingMarksModel& model, int row, const QByteArray& role) {
  // The lookup runs backwards from name to number. A name the model does not have gives 0, which
  // is Qt::DisplayRole, so a misspelt role reads the display text instead of failing.
  return model.data(model.index(row), model.roleNames().key(role));
}

// The list follows the marks of the recording: rows come in order, go by
// mark id, and change in place; Qt's own model checker watches every step.
TEST(AiMeetingMarksModelTest, RowsFollowTheMarksOfTheRecording) {
  Rureva::AiRecordingViewModel view_model;
  AiMeetingMarksModel& model = *view_model.meetingMarksModel();
  // In Fatal mode a broken model rule, such as a row inserted without its begin and end calls,
  // aborts the program at once. The tester is declared after the view model that owns the list, so
  // it is destroyed first.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  QSignalSpy count(&model, &AiMeetingMarksModel::countChanged);

  model.onRecordingMeetingDotAppended(MarkAt(3723456, AiRecordingEnums::MarkType::Normal));
  model.onRecordingMeetingDotAppended(MarkAt(5000, AiRecordingEnums::MarkType::Text));
  model.onRecordingMeetingDotAppended(MarkAt(9000, AiRecordingEnums::MarkType::Audio));
  ASSERT_EQ(model.rowCount(), 3);
  EXPECT_EQ(count.count(), 3);
  // The mark id is the position in milliseconds written as text. The display time drops the rest
  // below a second: 3723456 ms is 3600 + 120 + 3 seconds and 456 ms, hence 01:02:03.
  EXPECT_EQ(Cell(model, 0, "markId").toString(), "3723456");
  EXPECT_EQ(Cell(model, 0, "displayTime").toString(), "01:02:03");
  EXPECT_EQ(Cell(model, 1, "dotType").toInt(), int(AiRecordingEnums::MarkType::Text));

  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  model.onRecordingMeetingDotDetailTextChanged("5000", "ship on Friday");
  // No mark has the id 404, so this call must change nothing and stay silent. The three calls
  // around it that do find their mark make up the 3 dataChanged signals expected below.
  model.onRecordingMeetingDotDetailTextChanged("404", "nobody");
  model.onRecordingAudioMarkStateChanged("9000", int(AiRecordingEnums::AudioMarkState::Uploading));
  model.onRecordingAudioMarkResultChanged("9000", AiRecordingEnums::AudioMarkResult::Success, "a short summary");
  EXPECT_EQ(changed.count(), 3);
  EXPECT_EQ(Cell(model, 1, "textContent").toString(), "ship on Friday");
  EXPECT_EQ(Cell(model, 2, "audioMarkState").toInt(), int(AiRecordingEnums::AudioMarkState::Uploading));
  EXPECT_EQ(Cell(model, 2, "audioResult").toInt(), int(AiRecordingEnums::AudioMarkResult::Success));
  EXPECT_EQ(Cell(model, 2, "audioResultText").toString(), "a short summary");

  model.onRecordingMeetingDotRemoved("5000");
  // The second removal finds no mark with this id any more and must neither drop another row nor
  // signal.
  model.onRecordingMeetingDotRemoved("5000");
  ASSERT_EQ(model.rowCount(), 2);
  EXPECT_EQ(Cell(model, 1, "markId").toString(), "9000");
  EXPECT_EQ(Cell(model, 1, "audioResultText").toString(), "a short summary");

  model.onRecordingMeetingDotsCleared();
  EXPECT_EQ(model.rowCount(), 0);
  // Three appends, one removal that found its mark and one clearing make 5; the repeated removal
  // adds nothing.
  EXPECT_EQ(count.count(), 5);
  // With no rows left, index(0) is an invalid index, and data() has to answer it with an invalid
  // QVariant.
  EXPECT_FALSE(Cell(model, 0, "markId").isValid());
}


// The list's roles carry the numbers a view binds to, from the first user
// role on in the order of the mark record's fields, and the two flags say
// which marks hold pictures.
TEST(AiMeetingMarksModelTest, RolesAreNumberedInTheOrderOfTheMarkFields) {
  AiMeetingMarksModel model;
  // Qt::UserRole is 256, so the first role is 257 and the twelfth 268. A new field put in the
  // middle would shift the numbers after it and break a view that binds by number.
  const struct {
    const char* name;
    int number;
  } roles[] = {{"markId", 257},          {"secondTime", 258},      {"displayTime", 259},
               {"dotType", 260},         {"textContent", 261},     {"isExistScreenShot", 262},
               {"isExistPhoto", 263},    {"screenShotPaths", 264}, {"photoPath", 265},
               {"audioMarkState", 266},  {"audioResult", 267},     {"audioResultText", 268}};
  const QHash<int, QByteArray> names = model.roleNames();
  // The size check catches an extra role, which the loop over the expected names would miss.
  EXPECT_EQ(names.size(), int(std::size(roles)));
  for (const auto& r : roles) EXPECT_EQ(names.value(r.number).toStdString(), r.name) << r.number;

  model.onRecordingMeetingDotAppended(MarkAt(1000, AiRecordingEnums::MarkType::ScreenShot));
  model.onRecordingMeetingDotAppended(MarkAt(2000, AiRecordingEnums::MarkType::Preview));
  model.onRecordingMeetingDotAppended(MarkAt(3000, AiRecordingEnums::MarkType::Text));
  const struct {
    int row;
    bool screen_shot, photo;
  } rows[] = {{0, true, false}, {1, false, true}, {2, false, false}};
  for (const auto& r : rows) {
    EXPECT_EQ(model.data(model.index(r.row), 262), QVariant(r.screen_shot)) << r.row;
    EXPECT_EQ(model.data(model.index(r.row), 263), QVariant(r.photo)) << r.row;
  }
  EXPECT_EQ(model.data(model.index(0), 257).toString(), "1000");
  // The display role gives the mark id as well, so a plain view without named roles still shows
  // something.
  EXPECT_EQ(model.data(model.index(0), Qt::DisplayRole).toString(), "1000");
  EXPECT_EQ(model.data(model.index(1), 268), QVariant(QString()));
}
}  // namespace

namespace {

// Replaces the whole store and creates its folder if needed. The file is closed when the helper
// returns, so a model may read it right after. ASSERT_TRUE leaves only this helper, not the test
// that called it.
void WriteStore(const QByteArray& text) {
  const QString path = Rureva::StoreFilePath();
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(text);
}

QVariant RecordCell(const Rureva::AiMeetingRecordsModel& model, int row, const QByteArray& role) {
  return model.data(model.index(row), model.roleNames().key(role));
}

}  // namespace

// Every meeting of the store is listed newest first, whatever the store's
// order (a replaced record goes to its end), named by the local start the
// record keeps or, without it, by its start in seconds; the marks are read
// back by kind from their stored details, including the forms this system
// never writes. A store that cannot be read leaves the list as it was.
TEST(AiMeetingRecordsModelTest, ListsTheStoredMeetingsNewestFirstWithTheirMarks) {
  // The start is built from local time, so the title expected for A, 2026-05-04 08:09:10, holds in
  // the machine's own time zone.
  const qint64 start_a = QDateTime(QDate(2026, 5, 4), QTime(8, 9, 10)).toSecsSinceEpoch();
  // A starts first, C two days later and B one day later, but they are stored as A, C, B. Neither
  // the stored order nor its reverse gives the expected C, B, A, so only real sorting passes.
  WriteStore(QStringLiteral(R"([
    {"localMeetingId": "A", "startTime": %1, "duration": 61000, "files": [], "dotTask": [
       {"markId": "m1", "secondTime": 1000, "isExistScreenShot": true, "isExistPhoto": false, "dotDetailList": []},
       {"markId": "m2", "secondTime": 2000, "isExistScreenShot": false, "isExistPhoto": false,
        "dotDetailList": [{"dotType": "audio", "file_path": "/clip.mp3", "data": null}]},
       {"markId": "m3", "secondTime": 3000, "isExistScreenShot": false, "isExistPhoto": false,
        "dotDetailList": [{"dotType": "common", "file_path": null, "data": null}]},
       {"markId": "m4", "secondTime": 4000, "isExistScreenShot": false, "isExistPhoto": false,
        "dotDetailList": [{"dotType": "common", "data": null}]},
       {"markId": "m5", "secondTime": 5000, "isExistScreenShot": false, "isExistPhoto": false,
        "dotDetailList": [{"dotType": "screen_shot", "file_path": "/s1.png", "data": null},
                          {"dotType": "screen_shot", "file_path": "/s2.png", "data": null}]},
       {"markId": "m6", "secondTime": 6000, "isExistScreenShot": false, "isExistPhoto": true,
        "dotDetailList": [{"dotType": "photo", "file_path": "/p.png", "data": "cloud/p.png"}]},
       {"markId": "m7", "secondTime": 7000, "isExistScreenShot": false, "isExistPhoto": false,
        "dotDetailList": [{"dotType": "fulltext", "data": "Budget agreed"}]}]},
    {"localMeetingId": "C", "startTime": %2, "formatDatetime": "2026-05-06 10:00:00", "duration": 0,
     "endTime": %2, "deviceType": "QTR3", "deviceId": "Q3", "language": "de-DE",
     "files": [{"file_name": "a", "status": 2}, {"file_name": "b", "status": 1}, {"file_name": "c", "status": 0}]},
    {"localMeetingId": "B", "startTime": %3, "formatDatetime": "2026-05-05 09:00:00", "duration": 3723000}
  ])")
                 .arg(start_a)
                 .arg(start_a + 2 * 86400)
                 .arg(start_a + 86400)
                 .toUtf8());
  // The list is filled while the view model is built: no reload() is called before the rows are
  // counted.
  Rureva::AiRecordingViewModel view_model;
  Rureva::AiMeetingRecordsModel& model = *view_model.meetingRecordsModel();
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  ASSERT_EQ(model.rowCount(), 3);
  const QStringList ids = {RecordCell(model, 0, "meetingId").toString(), RecordCell(model, 1, "meetingId").toString(),
                           RecordCell(model, 2, "meetingId").toString()};
  EXPECT_EQ(ids, (QStringList{"C", "B", "A"}));
  EXPECT_EQ(RecordCell(model, 0, "title").toString(), "2026-05-06 10:00:00");
  EXPECT_EQ(RecordCell(model, 2, "title").toString(), "2026-05-04 08:09:10");
  EXPECT_EQ(RecordCell(model, 1, "duration").toString(), "01:02:03");
  EXPECT_EQ(RecordCell(model, 0, "device").toString(), "QTR3 Q3");
  EXPECT_EQ(RecordCell(model, 0, "fileCount").toInt(), 3);
  // C's three files have the statuses 2, 1 and 0, and only status 2 counts as uploaded.
  EXPECT_EQ(RecordCell(model, 0, "uploadedFileCount").toInt(), 1);
  // C has an endTime but a duration of 0, while A has a duration and no endTime, so the length
  // cannot be what decides this.
  EXPECT_TRUE(RecordCell(model, 0, "finished").toBool());
  EXPECT_FALSE(RecordCell(model, 2, "finished").toBool());

  struct Want {
    const char* id;
    int type;
    const char* time;
    QStringList screens;
    const char* photo;
    const char* text;
  };
  // m1 gets its kind from the flag alone, as its detail list is empty; m5 gets the same kind from
  // its details, though its flag is false. For "common" details the mere presence of file_path
  // matters: m3 has the key with a null value and counts as audio (1), m4 lacks it and is a plain
  // mark (0). The photo of m6 is shown by its file_path, not by the name under data.
  const Want want[] = {{"m1", 4, "00:00:01", {}, "", ""},
                       {"m2", 1, "00:00:02", {}, "", ""},
                       {"m3", 1, "00:00:03", {}, "", ""},
                       {"m4", 0, "00:00:04", {}, "", ""},
                       {"m5", 4, "00:00:05", {"/s1.png", "/s2.png"}, "", ""},
                       {"m6", 3, "00:00:06", {}, "/p.png", ""},
                       {"m7", 2, "00:00:07", {}, "", "Budget agreed"}};
  const QVariantList marks = model.marksOf("A");
  // Stops the test on a wrong size, since the loop below indexes the list without a check.
  ASSERT_EQ(marks.size(), 7);
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(want[i].id);
    const QVariantMap m = marks[i].toMap();
    EXPECT_EQ(m["markId"].toString(), want[i].id);
    EXPECT_EQ(m["dotType"].toInt(), want[i].type);
    EXPECT_EQ(m["displayTime"].toString(), want[i].time);
    EXPECT_EQ(m["screenShotPaths"].toStringList(), want[i].screens);
    EXPECT_EQ(m["photoPath"].toString(), want[i].photo);
    EXPECT_EQ(m["textContent"].toString(), want[i].text);
  }
  // B has no dotTask key at all and "nobody" is not in the store; both give an empty list.
  EXPECT_TRUE(model.marksOf("B").isEmpty());
  EXPECT_TRUE(model.marksOf("nobody").isEmpty());

  // This is valid JSON, but its top level is an object where a list is expected, so the reload
  // must keep the three rows.
  WriteStore("{\"not\": \"a list\"}");
  model.reload();
  EXPECT_EQ(model.rowCount(), 3);
  // Removes the store last, so that it does not show up in a test that runs later on the same
  // path.
  QFile::remove(Rureva::StoreFilePath());
}
