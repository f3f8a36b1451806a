#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include "airecording/helper/ai_record_params_manager.h"
#include "llog/log_capture.h"
#include "store_test_fixture.h"

namespace {

using Rureva::AiRecordingEnums;
using Rureva::AiRecordParamsManager;
using MarkType = Rureva::AiRecordingEnums::MarkType;

class MarksTest : public airecording_store_testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_TRUE(dir_.isValid());
    Rureva::MeetingRecordSource s;
    s.has_account = s.has_camera = true;
    s.serial_number = "SN";
    ASSERT_TRUE(AiRecordParamsManager::CreateMeetingRecord("m", 1, dir_.filePath("m"), false,
                                                           "en", s));
  }
  QString File(const QString& name) {
    const QString path = dir_.filePath("m/markscache/" + name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    return path;
  }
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
  ASSERT_EQ(pending.size(), 3);
  EXPECT_EQ(pending[0].file_type, "photo");
  EXPECT_EQ(pending[1].file_name, "s0.png");
  EXPECT_TRUE(pending[2].is_dot_media);
  EXPECT_EQ(pending[2].mark_id, "300");

  EXPECT_TRUE(AiRecordParamsManager::UpdateMarkCacheFilePath("m", "100", File("clip.mp3")));
  EXPECT_FALSE(AiRecordParamsManager::UpdateMarkCacheFilePath("m", "400", "/x"));
  EXPECT_FALSE(AiRecordParamsManager::UpdateMarkData("m", "400", "obj"));
  EXPECT_EQ(AiRecordParamsManager::ListPendingDotMediaUploads("m").size(), 4);

  crv::testing::LogCapture log;
  EXPECT_TRUE(AiRecordParamsManager::UpdateMarkData("m", "300", "obj-s0"));
  EXPECT_TRUE(AiRecordParamsManager::UpdateMarkDataForLocalFile("m", "300",
                                                                shots.screen_shot_paths[1], "obj-s1"));
  EXPECT_TRUE(log.Contains("markId=300, detailIndex=1"));
  EXPECT_FALSE(AiRecordParamsManager::UpdateMarkDataForLocalFile(
      "m", "300", shots.screen_shot_paths[1].toUpper(), "obj"));
  EXPECT_FALSE(AiRecordParamsManager::UpdateMarkDataForLocalFile("m", "300", "", "obj"));
  QFile::remove(photo.photo_path);
  pending = AiRecordParamsManager::ListPendingDotMediaUploads("m");
  ASSERT_EQ(pending.size(), 1);
  EXPECT_EQ(pending[0].file_type, "audio_mark_clip");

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
  ASSERT_TRUE(AiRecordParamsManager::AppendMark("m", text));
  EXPECT_EQ(AiRecordParamsManager::LoadMarkPoints("m").size(), 0);  // empty text is not sent
  EXPECT_TRUE(AiRecordParamsManager::UpdateFulltextMarkContent("m", "10", "note"));
  EXPECT_EQ(AiRecordParamsManager::LoadMarkPoints("m").size(), 1);  // the first one only
  EXPECT_FALSE(AiRecordParamsManager::UpdateFulltextMarkContent("m", "99", "x"));
  EXPECT_FALSE(AiRecordParamsManager::AppendMark("absent", text));

  const QByteArray before = ReadStoreBytes();
  EXPECT_FALSE(AiRecordParamsManager::RemoveMark("m", "99"));
  EXPECT_EQ(ReadStoreBytes(), before);
  crv::testing::LogCapture log;
  EXPECT_TRUE(AiRecordParamsManager::RemoveMark("m", "10"));
  EXPECT_TRUE(log.Contains("markId=10, count=2"));
  EXPECT_EQ(AiRecordParamsManager::LoadAllMeetingRecords().size(), 1);
}

TEST(MarksUploadFormTest, CloudArrayFromStoredEntries) {
  const QJsonDocument in = QJsonDocument::fromJson(R"([
    {"markId":"1","dotDetailList":[{"dotType":"photo","data":0,"file_path":"/a"},
                                   {"dotType":"photo","data":"  "},
                                   {"dotType":"photo","data":null}]},
    7])");
  const QJsonDocument expected = QJsonDocument::fromJson(R"([
    {"dotDetailList":[{"dotType":"photo","data":"0"},{"dotType":"photo","data":"  "}]},
    {"dotDetailList":[]}])");
  EXPECT_EQ(AiRecordParamsManager::DotTasksForCloudUpload(in.array()), expected.array());
}

}  // namespace
