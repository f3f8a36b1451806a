#include <gtest/gtest.h>

#include <QtTest/QAbstractItemModelTester>
#include <QtTest/QSignalSpy>

#include "airecording/cloud/ai_meeting_marks_model.h"
#include "airecording/cloud/ai_recording_view_model.h"
#include "airecording/helper/ai_record_helper.h"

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
  return model.data(model.index(row), model.roleNames().key(role));
}

// The list follows the marks of the recording: rows come in order, go by
// mark id, and change in place; Qt's own model checker watches every step.
TEST(AiMeetingMarksModelTest, RowsFollowTheMarksOfTheRecording) {
  Rureva::AiRecordingViewModel view_model;
  AiMeetingMarksModel& model = *view_model.meetingMarksModel();
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  QSignalSpy count(&model, &AiMeetingMarksModel::countChanged);

  model.onRecordingMeetingDotAppended(MarkAt(3723456, AiRecordingEnums::MarkType::Normal));
  model.onRecordingMeetingDotAppended(MarkAt(5000, AiRecordingEnums::MarkType::Text));
  model.onRecordingMeetingDotAppended(MarkAt(9000, AiRecordingEnums::MarkType::Audio));
  ASSERT_EQ(model.rowCount(), 3);
  EXPECT_EQ(count.count(), 3);
  EXPECT_EQ(Cell(model, 0, "markId").toString(), "3723456");
  EXPECT_EQ(Cell(model, 0, "displayTime").toString(), "01:02:03");
  EXPECT_EQ(Cell(model, 1, "dotType").toInt(), int(AiRecordingEnums::MarkType::Text));

  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  model.onRecordingMeetingDotDetailTextChanged("5000", "ship on Friday");
  model.onRecordingMeetingDotDetailTextChanged("404", "nobody");
  model.onRecordingAudioMarkStateChanged("9000", int(AiRecordingEnums::AudioMarkState::Uploading));
  model.onRecordingAudioMarkResultChanged("9000", AiRecordingEnums::AudioMarkResult::Success, "a short summary");
  EXPECT_EQ(changed.count(), 3);
  EXPECT_EQ(Cell(model, 1, "textContent").toString(), "ship on Friday");
  EXPECT_EQ(Cell(model, 2, "audioMarkState").toInt(), int(AiRecordingEnums::AudioMarkState::Uploading));
  EXPECT_EQ(Cell(model, 2, "audioResult").toInt(), int(AiRecordingEnums::AudioMarkResult::Success));
  EXPECT_EQ(Cell(model, 2, "audioResultText").toString(), "a short summary");

  model.onRecordingMeetingDotRemoved("5000");
  model.onRecordingMeetingDotRemoved("5000");
  ASSERT_EQ(model.rowCount(), 2);
  EXPECT_EQ(Cell(model, 1, "markId").toString(), "9000");
  EXPECT_EQ(Cell(model, 1, "audioResultText").toString(), "a short summary");

  model.onRecordingMeetingDotsCleared();
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(count.count(), 5);
  EXPECT_FALSE(Cell(model, 0, "markId").isValid());
}

}  // namespace
