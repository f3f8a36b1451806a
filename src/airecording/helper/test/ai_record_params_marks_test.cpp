/*
 * Exercises the mark operations of AiRecordParamsManager on a real store file that holds one
 * meeting, "m". Some tests add marks through AppendMark. Others load the store, put a hand-built
 * dotTask list into its first record and save it, which allows details the public calls would not
 * produce. The results are then checked through return values, log lines, records read back and,
 * for refused changes, the store's unchanged bytes. The last test needs no store, as it converts
 * an array in memory.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <iterator>

#include "airecording/helper/ai_record_params_manager.h"
#include "llog/log_capture.h"
#include "store_test_fixture.h"

namespace {

using Rureva::AiRecordingEnums;
using Rureva::AiRecordParamsManager;
using MarkType = Rureva::AiRecordingEnums::MarkType;

// Each test gets its own instance, and so its own scratch folder and a freshly created meeting
// "m".
class MarksTest : public airecording_store_testing::StoreTest {
 protected:
  // The base set-up has to run before the meeting is created. A failed ASSERT here makes gtest
  // skip the test body, so no test runs without its meeting.
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_TRUE(dir_.isValid());
    Rureva::MeetingRecordSource s;
    s.has_account = s.has_camera = true;
    s.serial_number = "SN";
    // Tests that edit the store by hand rely on this record being at index 0, and File() relies on
    // m/markscache existing afterwards, since it does not create that folder itself.
    ASSERT_TRUE(AiRecordParamsManager::CreateMeetingRecord("m", 1, dir_.filePath("m"), false,
                                                           "en", s));
  }
  // Puts a one-byte file into the meeting's mark folder and returns its path, because the pending
  // list leaves out details whose file is not on disk. EXPECT is used since ASSERT cannot be used
  // in a function that returns a value.
  QString File(const QString& name) {
    const QString path = dir_.filePath("m/markscache/" + name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    return path;
  }
  // The id doubles as the time, so "300" gives second_time 300; an id that is not a number would
  // give 0.
  static AiRecordingEnums::MeetingMarkInfo Mark(const QString& id, MarkType type) {
    AiRecordingEnums::MeetingMarkInfo m;
    m.mark_id = id;
    m.second_time = id.toLongLong();
    m.dot_type = type;
    return m;
  }
  QTemporaryDir dir_;
};

TEST_F(MarksTest, MediaPendingUntilTheirCloudDataIsStored) {
  auto audio = Mark("100", MarkType::Audio);
  auto photo = Mark("200", MarkType::Preview);
  photo.photo_path = File("p.jpg");
  auto shots = Mark("300", MarkType::ScreenShot);
  shots.screen_shot_paths = {File("s0.png"), File("s1.png")};
  auto plain = Mark("400", MarkType::Normal);
  for (const auto& m : {audio, photo, shots, plain}) {
    ASSERT_TRUE(AiRecordParamsManager::AppendMark("m", m));
  }
  // The audio clip has no path yet, so it is not listed.
  QList<Rureva::FileInfo> pending = AiRecordParamsManager::ListPendingDotMediaUploads("m");
  // One photo and two screenshots make 3. They come in the order of the marks, then of the details
  // within a mark, and the indexes below depend on that.
  ASSERT_EQ(pending.size(), 3);
  EXPECT_EQ(pending[0].file_type, "photo");
  EXPECT_EQ(pending[1].file_name, "s0.png");
  EXPECT_TRUE(pending[2].is_dot_media);
  EXPECT_EQ(pending[2].mark_id, "300");

  // With a path to an existing file the clip becomes the fourth pending medium.
  EXPECT_TRUE(AiRecordParamsManager::UpdateMarkCacheFilePath("m", "100", File("clip.mp3")));
  // Audio and plain marks share the dotType "common"; an audio detail carries a file_path key,
  // null until the clip is known, while a plain one has none. Mark 400 therefore takes neither a
  // path nor cloud data.
  EXPECT_FALSE(AiRecordParamsManager::UpdateMarkCacheFilePath("m", "400", "/x"));
  EXPECT_FALSE(AiRecordParamsManager::UpdateMarkData("m", "400", "obj"));
  EXPECT_EQ(AiRecordParamsManager::ListPendingDotMediaUploads("m").size(), 4);

  crv::testing::LogCapture log;
  // This call names no file and fills the first screenshot, so the second one needs the call that
  // takes a path.
  EXPECT_TRUE(AiRecordParamsManager::UpdateMarkData("m", "300", "obj-s0"));
  EXPECT_TRUE(AiRecordParamsManager::UpdateMarkDataForLocalFile("m", "300",
                                                                shots.screen_shot_paths[1], "obj-s1"));
  EXPECT_TRUE(log.Contains("markId=300, detailIndex=1"));
  // Paths are compared case-sensitively, so the upper-case form names no detail.
  EXPECT_FALSE(AiRecordParamsManager::UpdateMarkDataForLocalFile(
      "m", "300", shots.screen_shot_paths[1].toUpper(), "obj"));
  EXPECT_FALSE(AiRecordParamsManager::UpdateMarkDataForLocalFile("m", "300", "", "obj"));
  // The photo still has no cloud data, but without its file there is nothing to upload. Of the 4
  // pending media, 2 now have data and 1 is gone, which leaves the audio clip.
  QFile::remove(photo.photo_path);
  pending = AiRecordParamsManager::ListPendingDotMediaUploads("m");
  ASSERT_EQ(pending.size(), 1);
  EXPECT_EQ(pending[0].file_type, "audio_mark_clip");

  // The upload form leaves out mark ids, local paths and details whose data is still null. A mark
  // that loses all its details this way stays, with an empty list.
  const QJsonArray sent =
      AiRecordParamsManager::DotTasksForCloudUpload(AiRecordParamsManager::LoadMarkPoints("m"));
  const QJsonDocument expected = QJsonDocument::fromJson(R"([
    {"secondTime":100,"isExistScreenShot":false,"isExistPhoto":false,"dotDetailList":[]},
    {"secondTime":200,"isExistScreenShot":false,"isExistPhoto":false,"dotDetailList":[]},
    {"secondTime":300,"isExistScreenShot":false,"isExistPhoto":false,"dotDetailList":[
      {"dotType":"screen_shot","data":"obj-s0"},{"dotType":"screen_shot","data":"obj-s1"}]},
    {"secondTime":400,"isExistScreenShot":false,"isExistPhoto":false,"dotDetailList":[]}])");
  EXPECT_EQ(sent, expected.array()) << QJsonDocument(sent).toJson().constData();
}

TEST_F(MarksTest, TextMarksDuplicatesAndRemoval) {
  auto text = Mark("10", MarkType::Text);
  ASSERT_TRUE(AiRecordParamsManager::AppendMark("m", text));
  // Appending does not look for an existing id, so two entries with id "10" are now stored.
  ASSERT_TRUE(AiRecordParamsManager::AppendMark("m", text));
  EXPECT_EQ(AiRecordParamsManager::LoadMarkPoints("m").size(), 0);  // empty text is not sent
  EXPECT_TRUE(AiRecordParamsManager::UpdateFulltextMarkContent("m", "10", "note"));
  EXPECT_EQ(AiRecordParamsManager::LoadMarkPoints("m").size(), 1);  // the first one only
  EXPECT_FALSE(AiRecordParamsManager::UpdateFulltextMarkContent("m", "99", "x"));
  EXPECT_FALSE(AiRecordParamsManager::AppendMark("absent", text));

  // Comparing the bytes shows that removing an unknown id leaves the file exactly as it was.
  const QByteArray before = ReadStoreBytes();
  EXPECT_FALSE(AiRecordParamsManager::RemoveMark("m", "99"));
  EXPECT_EQ(ReadStoreBytes(), before);
  crv::testing::LogCapture log;
  // Removal takes every entry with the id, unlike the text update above, which changed one of the
  // two.
  EXPECT_TRUE(AiRecordParamsManager::RemoveMark("m", "10"));
  EXPECT_TRUE(log.Contains("markId=10, count=2"));
  // The meeting record itself outlives its last mark.
  EXPECT_EQ(AiRecordParamsManager::LoadAllMeetingRecords().size(), 1);

  // A mark stored once is removed too, and the others stay in their order.
  for (const char* id : {"1", "2", "3"}) {
    ASSERT_TRUE(AiRecordParamsManager::AppendMark("m", Mark(id, MarkType::Normal)));
  }
  EXPECT_TRUE(AiRecordParamsManager::RemoveMark("m", "2"));
  EXPECT_TRUE(log.Contains("markId=2, count=1"));
  QStringList left;
  for (const QJsonValue& v : AiRecordParamsManager::LoadMarkPoints("m")) {
    left << v["markId"].toString();
  }
  EXPECT_EQ(left, (QStringList{"1", "3"}));
}

// Which stored details are handed out as mark media still to be uploaded, and
// with which fields: a hand-written store, read back through the listing.
TEST_F(MarksTest, PendingMediaFollowDetailKindCloudDataAndFile) {
  // The files for the uploaded photo, the "Photo" kind and the text detail exist too, so a missing
  // file cannot be the reason they are left out.
  const QString f1 = File("a.jpg"), f2 = File("b.jpg"), f3 = File("c.jpg"), f4 = File("d.opus"),
                f5 = File("e.opus"), f6 = File("f.jpg"), f7 = File("g.txt");
  const QString folder = dir_.filePath("m/markscache/sub.png");
  ASSERT_TRUE(QDir().mkpath(folder));
  // An undefined value would leave the data key out. The {} passed further down builds a null
  // value, so there the key is stored as null.
  auto detail = [](const char* type, const QString& path, const QJsonValue& data) {
    QJsonObject d{{"dotType", type}, {"file_path", path}};
    if (!data.isUndefined()) d["data"] = data;
    return d;
  };
  // Five of these eleven are expected back: a.jpg, b.jpg, d.opus, e.opus and a.jpg once more as a
  // screenshot. Only a string with something besides blanks counts as cloud data, so the number
  // and the empty array leave their details pending.
  const QJsonArray first{
      detail("photo", f1, "  \t"),                            // blanks are no cloud data
      detail("photo", f2, 0),                                 // nor is a number
      detail("photo", f3, " obj "),                           // uploaded already
      detail("audio", f4, QJsonValue::Null),                  // read as an audio clip
      QJsonObject{{"dotType", "common"}, {"file_path", f5}},  // an audio mark's clip
      QJsonObject{{"dotType", "common"}, {"data", QJsonValue::Null}},  // a plain mark
      detail("screen_shot", folder, QJsonValue::Null),        // a folder, not a file
      detail("screen_shot", f1 + ".gone", QJsonValue::Null),  // no such file
      detail("Photo", f6, QJsonValue::Null),                  // kinds are case-sensitive
      detail("fulltext", f7, QJsonValue::Null),               // text carries no medium
      detail("screen_shot", f1, QJsonArray{}),                // same file again, listed again
  };
  QJsonArray store;
  ASSERT_TRUE(Rureva::LoadStore(store, "test"));
  // toObject() returns a copy, so the edited record must be put back into the array before saving.
  QJsonObject record = store.at(0).toObject();
  record["meetingId"] = "cloud-1";
  // The second and third marks hold a photo that would qualify, so only their ids, one empty and
  // one a number, keep them off the list.
  record["dotTask"] = QJsonArray{
      QJsonObject{{"markId", "k1"}, {"dotDetailList", first}},
      QJsonObject{{"markId", ""}, {"dotDetailList", QJsonArray{detail("photo", f1, {})}}},
      QJsonObject{{"markId", 7}, {"dotDetailList", QJsonArray{detail("photo", f1, {})}}},
      QJsonObject{{"markId", "k2"}, {"dotDetailList", QJsonArray{detail("photo", f2, {})}}},
  };
  store[0] = record;
  ASSERT_TRUE(Rureva::SaveStore(store, "test"));

  struct Want {
    QString name, path, type, mark;
  };
  const Want want[] = {{"a.jpg", f1, "photo", "k1"},         {"b.jpg", f2, "photo", "k1"},
                       {"d.opus", f4, "audio_mark_clip", "k1"}, {"e.opus", f5, "audio_mark_clip", "k1"},
                       {"a.jpg", f1, "screen_shot", "k1"},   {"b.jpg", f2, "photo", "k2"}};
  const QList<Rureva::FileInfo> got = AiRecordParamsManager::ListPendingDotMediaUploads("m");
  // A fatal check, because the loop uses the same index for both lists and would run past the end
  // of the shorter one.
  ASSERT_EQ(got.size(), int(std::size(want)));
  for (int i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].file_name, want[i].name);
    EXPECT_EQ(got[i].file_path, want[i].path);
    EXPECT_EQ(got[i].file_type, want[i].type);
    EXPECT_EQ(got[i].mark_id, want[i].mark);
    EXPECT_EQ(got[i].slice_index, 0);
    EXPECT_EQ(got[i].server_meeting_id, "cloud-1");
    EXPECT_EQ(got[i].meeting_id, "m");
    EXPECT_TRUE(got[i].is_dot_media);
    EXPECT_TRUE(got[i].file_url.isEmpty() && got[i].file_object_name.isEmpty() &&
                got[i].content_md5.isEmpty());
  }
}

// The local-file update picks its detail by absolute path, relative paths
// taken against the current folder; only string paths take part.
TEST_F(MarksTest, LocalFileUpdateMatchesTheDetailByAbsolutePath) {
  const QString here = QDir::currentPath();
  QJsonArray store;
  ASSERT_TRUE(Rureva::LoadStore(store, "test"));
  QJsonObject record = store.at(0).toObject();
  // The test creates none of these files; matching works on the paths alone. The numeric path
  // would match "5" below if numbers were read as text.
  const QJsonArray details{
      QJsonObject{{"dotType", "photo"}, {"file_path", 5}, {"data", QJsonValue::Null}},
      QJsonObject{{"dotType", "fulltext"}, {"file_path", here + "/t.txt"}, {"data", "note"}},
      QJsonObject{{"dotType", "photo"}, {"file_path", here + "/p.jpg"}, {"data", QJsonValue::Null}},
  };
  record["dotTask"] = QJsonArray{QJsonObject{{"markId", "k"}, {"dotDetailList", details}}};
  store[0] = record;
  ASSERT_TRUE(Rureva::SaveStore(store, "test"));
  const QByteArray before = ReadStoreBytes();

  crv::testing::LogCapture log;
  EXPECT_FALSE(AiRecordParamsManager::UpdateMarkDataForLocalFile("m", "k", "5", "x"));
  EXPECT_TRUE(log.Contains("No detail matches local path, markId=k, path=5")) << log.Text();
  // "t.txt" becomes the absolute path of the second detail, so a match is found and then refused
  // because of its kind.
  EXPECT_FALSE(AiRecordParamsManager::UpdateMarkDataForLocalFile("m", "k", "t.txt", "x"));
  EXPECT_TRUE(log.Contains("Not a media detail, markId=k, dotType=fulltext")) << log.Text();
  EXPECT_EQ(ReadStoreBytes(), before);

  EXPECT_TRUE(AiRecordParamsManager::UpdateMarkDataForLocalFile("m", "k", "p.jpg", "obj"));
  EXPECT_TRUE(log.Contains("markId=k, detailIndex=2")) << log.Text();
  // Comparing the whole list shows that only the third detail's data changed.
  QJsonArray want = details;
  QJsonObject third = want[2].toObject();
  third["data"] = "obj";
  want[2] = third;
  const QJsonObject stored = AiRecordParamsManager::LoadMeetingRecord("m");
  EXPECT_EQ(stored["dotTask"][0]["dotDetailList"].toArray(), want);
}

// A detail that stored its file relative to the working folder is found by
// the file's absolute path.
TEST_F(MarksTest, LocalFileUpdateFindsADetailStoredWithARelativePath) {
  QJsonArray store;
  ASSERT_TRUE(Rureva::LoadStore(store, "test"));
  QJsonObject record = store.at(0).toObject();
  const QJsonArray details{
      QJsonObject{{"dotType", "photo"}, {"file_path", "sub/q.jpg"}, {"data", QJsonValue::Null}},
  };
  record["dotTask"] = QJsonArray{QJsonObject{{"markId", "k"}, {"dotDetailList", details}}};
  store[0] = record;
  ASSERT_TRUE(Rureva::SaveStore(store, "test"));
  // Here the stored side is the relative one, so both paths have to be made absolute before they
  // are compared.
  EXPECT_TRUE(AiRecordParamsManager::UpdateMarkDataForLocalFile("m", "k", QDir::currentPath() + "/sub/q.jpg", "obj"));
  const QJsonObject stored = AiRecordParamsManager::LoadMeetingRecord("m");
  EXPECT_EQ(stored["dotTask"][0]["dotDetailList"][0]["data"].toString(), "obj");
  // The match does not rewrite the stored path, which stays relative.
  EXPECT_EQ(stored["dotTask"][0]["dotDetailList"][0]["file_path"].toString(), "sub/q.jpg");
}

// The first detail naming the file decides, whether it is the list's first
// one or a detail that takes no cloud data; later matches are not looked at.
TEST_F(MarksTest, LocalFileUpdateStopsAtTheFirstDetailNamingTheFile) {
  const QString shot = File("s.png");
  QJsonArray store;
  ASSERT_TRUE(Rureva::LoadStore(store, "test"));
  QJsonObject record = store.at(0).toObject();
  const QJsonObject media{{"dotType", "screen_shot"}, {"file_path", shot}, {"data", QJsonValue::Null}};
  const QJsonObject text{{"dotType", "fulltext"}, {"file_path", shot}, {"data", "t"}};
  // Both marks end with a media detail that would accept the data, so an update that searched on
  // past the first match would show up there.
  record["dotTask"] = QJsonArray{
      QJsonObject{{"markId", "first"}, {"dotDetailList", QJsonArray{media, media}}},
      QJsonObject{{"markId", "text"}, {"dotDetailList", QJsonArray{text, media}}}};
  store[0] = record;
  ASSERT_TRUE(Rureva::SaveStore(store, "test"));

  crv::testing::LogCapture log;
  EXPECT_TRUE(AiRecordParamsManager::UpdateMarkDataForLocalFile("m", "first", shot, "obj"));
  EXPECT_TRUE(log.Contains(
      "[UpdateMarkDataForLocalFile] Updated cloud data, meeting_id=m, markId=first, detailIndex=0"))
      << log.Text();
  // Taken after the first update, which did change the file; only the refused one must leave it
  // alone.
  const QByteArray before = ReadStoreBytes();
  EXPECT_FALSE(AiRecordParamsManager::UpdateMarkDataForLocalFile("m", "text", shot, "obj"));
  EXPECT_TRUE(log.Contains("Not a media detail, markId=text, dotType=fulltext")) << log.Text();
  EXPECT_EQ(ReadStoreBytes(), before);

  const QJsonArray dots = AiRecordParamsManager::LoadMeetingRecord("m")["dotTask"].toArray();
  EXPECT_EQ(dots[0]["dotDetailList"][0]["data"].toString(), "obj");
  EXPECT_TRUE(dots[0]["dotDetailList"][1]["data"].isNull());
  EXPECT_TRUE(dots[1]["dotDetailList"][1]["data"].isNull());
}

// Every stored element comes back in order, one that is no object as an
// empty record.
TEST_F(MarksTest, AllRecordsInStoredOrder) {
  // The bare 5 keeps its place as an empty record, so positions in the result equal positions in
  // the store.
  WriteStoreBytes(R"([{"localMeetingId": "a"}, 5, {"localMeetingId": "b"}])");
  crv::testing::LogCapture log;
  const QList<QJsonObject> all = AiRecordParamsManager::LoadAllMeetingRecords();
  ASSERT_EQ(all.size(), 3);
  EXPECT_EQ(all[0]["localMeetingId"].toString(), "a");
  EXPECT_TRUE(all[1].isEmpty());
  EXPECT_EQ(all[2]["localMeetingId"].toString(), "b");
  EXPECT_TRUE(log.Contains("[LoadAllMeetingRecords] Loaded 3 meeting records")) << log.Text();
  // A store that cannot be parsed also gives an empty list, so the error line is what tells it
  // from a store without records.
  WriteStoreBytes("{");
  EXPECT_TRUE(AiRecordParamsManager::LoadAllMeetingRecords().isEmpty());
  EXPECT_TRUE(log.ContainsError("[LoadAllMeetingRecords] Failed to load store")) << log.Text();
}

TEST(MarksUploadFormTest, CloudArrayFromStoredEntries) {
  // Number 0 is sent as "0", the blanks go through as they are, null drops its detail and dotType
  // 3 becomes "3". The bare 7 still yields an entry with an empty detail list, and secondTime is
  // left out where the input has none.
  const QJsonDocument in = QJsonDocument::fromJson(R"([
    {"markId":"1","dotDetailList":[{"dotType":"photo","data":0,"file_path":"/a"},
                                   {"dotType":"photo","data":"  "},
                                   {"dotType":"photo","data":null},
                                   {"dotType":3,"data":"n"}]},
    7])");
  const QJsonDocument expected = QJsonDocument::fromJson(R"([
    {"dotDetailList":[{"dotType":"photo","data":"0"},{"dotType":"photo","data":"  "},
                      {"dotType":"3","data":"n"}]},
    {"dotDetailList":[]}])");
  EXPECT_EQ(AiRecordParamsManager::DotTasksForCloudUpload(in.array()), expected.array());
}

}  // namespace
