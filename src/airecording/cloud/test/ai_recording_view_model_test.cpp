#include <gtest/gtest.h>

#include <QtTest/QSignalSpy>

#include "airecording/cloud/ai_recording_view_model.h"

namespace {

using MeetingState = Rureva::AiRecordingEnums::MeetingState;

// The reminders reach QML only while they make sense: the start reminder
// when nothing records, the stop reminder while a recording runs, both only
// for a logged-in user.
TEST(AiRecordingViewModelTest, RemindersReachQmlOnlyInTheirStates) {
  enum Login { kNoAccount, kLoggedOut, kLoggedIn };
  struct Case {
    MeetingState state;
    Login login;
    int start;
    int stop;
  };
  const Case cases[] = {
      {MeetingState::Idle, kLoggedIn, 1, 0},
      {MeetingState::Recording, kLoggedIn, 0, 1},
      {MeetingState::Paused, kLoggedIn, 0, 1},
      {MeetingState::Uploading, kLoggedIn, 1, 0},
      {MeetingState::Summarizing, kLoggedIn, 1, 0},
      {MeetingState::SummaryCompleted, kLoggedIn, 1, 0},
      {MeetingState::Idle, kLoggedOut, 0, 0},
      {MeetingState::Recording, kLoggedOut, 0, 0},
      {MeetingState::Idle, kNoAccount, 0, 0},
      {MeetingState::Paused, kNoAccount, 0, 0},
  };
  for (const Case& c : cases) {
    Rureva::AiRecordingViewModel view_model;
    if (c.login != kNoAccount) {
      const bool logged_in = c.login == kLoggedIn;
      view_model.SetLoginFunction([logged_in] { return logged_in; });
    }
    view_model.onCurrentMeetingIdChanged("m1");
    view_model.onMeetingStateChanged("m1", c.state);
    ASSERT_EQ(view_model.currentState(), c.state);
    QSignalSpy start(&view_model, &Rureva::AiRecordingViewModel::remindStartMeeting);
    QSignalSpy stop(&view_model, &Rureva::AiRecordingViewModel::remindStopMeeting);
    view_model.onRemindStartMeetingSlot();
    view_model.onRemindStopMeetingSlot();
    EXPECT_EQ(start.count(), c.start) << int(c.state) << " login " << c.login;
    EXPECT_EQ(stop.count(), c.stop) << int(c.state) << " login " << c.login;
  }
}

// A start that the checks refuse tells nothing; a stop always says the
// running recording no longer came from a reminder.
TEST(AiRecordingViewModelTest, AStopSaysTheRecordingNoLongerCameFromAReminder) {
  Rureva::AiRecordingViewModel view_model;
  QSignalSpy through(&view_model, &Rureva::AiRecordingViewModel::startMeetingThroughRemind);
  view_model.SetStopFunction([](bool) { return false; });
  EXPECT_FALSE(view_model.stopRecording(false));
  EXPECT_EQ(through.count(), 0);
  view_model.SetStopFunction([](bool) { return true; });
  EXPECT_TRUE(view_model.stopRecording(false));
  ASSERT_EQ(through.count(), 1);
  EXPECT_FALSE(through.at(0).at(0).toBool());
}

}  // namespace
