/*
 * Pins down the enums, the time formatter and the default-built records of ai_recording_enums.h.
 * The enum tests look names and numbers up in Qt's meta-object at run time, while the other two
 * use the C++ declarations directly. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <QMetaEnum>

#include <iterator>
#include <vector>

#include "airecording/helper/ai_recording_enums.h"

namespace {

using Rureva::AiRecordingEnums;

TEST(AiRecordingEnumsTest, KeysAreKnownByNameWithFixedValues) {
  struct Case {
    const char* enum_name;
    const char* key;
    int value;
  };
  const Case cases[] = {
      {"MeetingState", "Recording", 1},
      {"RecordingState", "Recording", 1},
      {"MeetingState", "SummaryCompleted", 5},
      {"RecordingState", "Cancelling", 4},
      {"SummaryResult", "CannotGenerate_AudioFileNotUploaded", 7},
      {"MeetingUploadState", "Failed", 8},
      {"MarkType", "ScreenShot", 4},
      {"AudioMarkState", "Failed", 9},
      {"AudioMarkResult", "Failed_SummaryFailed", 5},
  };
  const QMetaObject& mo = AiRecordingEnums::staticMetaObject;
  // Key names repeat across enums: "Recording" is in two of them and "Failed" in several. With
  // this class info at "false", Qt does not register the scoped enums' keys unscoped in QML, where
  // such names would collide. If the entry is missing, value() gives a null pointer and the check
  // fails without a crash.
  EXPECT_STREQ(mo.classInfo(mo.indexOfClassInfo("RegisterEnumClassesUnscoped")).value(), "false");
  for (const Case& c : cases) {
    const int index = mo.indexOfEnumerator(c.enum_name);
    // An unknown name gives -1, so the test stops here rather than go on with an invalid
    // enumerator.
    ASSERT_GE(index, 0) << c.enum_name;
    const QMetaEnum e = mo.enumerator(index);
    EXPECT_TRUE(e.isScoped()) << c.enum_name;
    bool ok = false;
    // keyToValue returns -1 for an unknown key; ok tells a failed lookup from a real value.
    EXPECT_EQ(e.keyToValue(c.key, &ok), c.value) << c.enum_name << "." << c.key;
    EXPECT_TRUE(ok);
  }
}

// Every key of every enum, in declaration order, with its number: the
// numbers cross signals, QML and the cloud service, so none may move.
TEST(AiRecordingEnumsTest, EveryEnumHoldsExactlyItsKeysInOrder) {
  struct Case {
    const char* enum_name;
    std::vector<const char*> keys;  // key i has the value i
  };
  const Case cases[] = {
      {"SummaryResult",
       {"Success", "Failed", "CannotGenerate_InsufficientRights", "CannotGenerate_DailyLimitReached",
        "CannotGenerate_AutoSummaryDisabled", "CannotGenerate_TransTimeLimitReached", "CannotGenerate_CloudLimited",
        "CannotGenerate_AudioFileNotUploaded"}},
      {"MeetingState", {"Idle", "Recording", "Paused", "Uploading", "Summarizing", "SummaryCompleted"}},
      {"MeetingUploadState",
       {"Idle", "GettingId", "UploadingFiles", "UploadingInfo", "UploadingMarkPoints", "Notifying", "CheckingSummary",
        "Completed", "Failed"}},
      {"RecordingState", {"Idle", "Recording", "Paused", "Stopping", "Cancelling"}},
      {"MarkType", {"Normal", "Audio", "Text", "Preview", "ScreenShot"}},
      {"AudioMarkState",
       {"None", "EncodingAudio", "EnsuringCloudId", "RequestingUrl", "Uploading", "ReportingFile", "SubmittingTask",
        "Polling", "Completed", "Failed"}},
      {"AudioMarkResult",
       {"None", "Success", "Failed", "Failed_InfoNotEnough", "Failed_TransFailed", "Failed_SummaryFailed"}},
  };
  const QMetaObject& mo = AiRecordingEnums::staticMetaObject;
  // enumeratorCount() includes inherited enums, and taking off the offset leaves those the class
  // itself declares. An enum added there fails this check until it gets a row in the table.
  EXPECT_EQ(mo.enumeratorCount() - mo.enumeratorOffset(), static_cast<int>(std::size(cases)));
  for (const Case& c : cases) {
    const int index = mo.indexOfEnumerator(c.enum_name);
    ASSERT_GE(index, 0) << c.enum_name;
    const QMetaEnum e = mo.enumerator(index);
    EXPECT_TRUE(e.isScoped()) << c.enum_name;
    // This has to be an assertion that stops the test: the loop below indexes c.keys by the enum's
    // own key count and would run past the end of a shorter list.
    ASSERT_EQ(e.keyCount(), static_cast<int>(c.keys.size())) << c.enum_name;
    for (int i = 0; i < e.keyCount(); ++i) {
      EXPECT_STREQ(e.key(i), c.keys[i]) << c.enum_name << " " << i;
      // For example, "Polling" is eighth in AudioMarkState, so its value must be 7. A key inserted
      // before it would shift it and fail here.
      EXPECT_EQ(e.value(i), i) << c.enum_name << "." << c.keys[i];
    }
  }
}

TEST(AiRecordingEnumsTest, DisplayTimeOfMarkPositions) {
  struct Case {
    qint64 ms;
    const char* text;
  };
  // Part seconds are dropped, not rounded: 3723456 ms is 1 h, 2 min, 3 s and 456 ms, and 59999 ms
  // stays at 59 s. Hours run on past a day, so 360000000 ms reads as 100 hours.
  const Case cases[] = {
      {0, "00:00:00"},          {3723456, "01:02:03"}, {59999, "00:00:59"},
      {360000000, "100:00:00"}, {3599999, "00:59:59"}, {60000, "00:01:00"},
      {7199999, "01:59:59"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AiRecordingEnums::FormatDisplayTime(c.ms).toStdString(), c.text) << c.ms;
  }
}

TEST(AiRecordingEnumsTest, DefaultRecords) {
  // A const object without an initializer compiles only if the type has its own default
  // constructor or gives every plain field a default.
  const AiRecordingEnums::MeetingMarkInfo mark;
  EXPECT_EQ(mark.second_time, 0);
  EXPECT_EQ(mark.dot_type, AiRecordingEnums::MarkType::Normal);
  EXPECT_FALSE(mark.is_exist_photo);
  EXPECT_FALSE(mark.is_exist_screen_shot);
  // A fresh mark has neither a processing step nor an outcome yet: the marks
  // list shows a new plain mark without an audio state.
  EXPECT_EQ(mark.audio_mark_state, AiRecordingEnums::AudioMarkState::None);
  EXPECT_EQ(mark.audio_result, AiRecordingEnums::AudioMarkResult::None);
  EXPECT_TRUE(mark.mark_id.isEmpty() && mark.display_time.isEmpty() && mark.text_content.isEmpty());
  EXPECT_TRUE(mark.screen_shot_paths.isEmpty() && mark.photo_path.isEmpty() && mark.audio_result_text.isEmpty());
  const Rureva::FileInfo file;
  EXPECT_EQ(file.slice_index, -1);
  EXPECT_FALSE(file.is_dot_media);
  EXPECT_TRUE(QMetaType::fromType<AiRecordingEnums::MeetingMarkInfo>().isValid());
  // The store keeps these numbers as a file entry's "status".
  EXPECT_EQ(static_cast<int>(Rureva::FileUploadStatus::Pending), 0);
  EXPECT_EQ(static_cast<int>(Rureva::FileUploadStatus::Uploading), 1);
  EXPECT_EQ(static_cast<int>(Rureva::FileUploadStatus::Uploaded), 2);
}

}  // namespace
