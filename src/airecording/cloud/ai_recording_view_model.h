#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

#include <functional>

#include "airecording/cloud/ai_meeting_marks_model.h"
#include "airecording/cloud/ai_meeting_records_model.h"
#include "airecording/helper/ai_recording_enums.h"

namespace Rureva {

// The recording state that QML shows: the current meeting, its state,
// duration and upload progress, and the number of meetings still uploading.
// Stops go to the meeting manager through the stop function it installs.
class AiRecordingViewModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString currentMeetingId READ currentMeetingId NOTIFY currentMeetingIdChanged)
  Q_PROPERTY(int currentState READ currentStateValue NOTIFY currentStateChanged)
  Q_PROPERTY(QString currentDurationText READ currentDurationText NOTIFY currentDurationTextChanged)
  Q_PROPERTY(double currentUploadProgress READ currentUploadProgress NOTIFY currentUploadProgressChanged)
  Q_PROPERTY(int uploadProcessorCount READ uploadProcessorCount NOTIFY uploadProcessorCountChanged)
  Q_PROPERTY(bool shouldShowPopup READ shouldShowPopup NOTIFY shouldShowPopupChanged)
  Q_PROPERTY(bool hasNewRecord READ hasNewRecord NOTIFY hasNewRecordChanged)
  Q_PROPERTY(Rureva::AiMeetingMarksModel* meetingMarksModel READ meetingMarksModel CONSTANT)
  // Every meeting on disk, also those of earlier runs.
  Q_PROPERTY(Rureva::AiMeetingRecordsModel* meetingRecordsModel READ meetingRecordsModel CONSTANT)

 public:
  using MeetingState = AiRecordingEnums::MeetingState;
  using StopFunction = std::function<bool(bool wait_for_exit)>;
  using StartFunction = std::function<bool()>;
  using LoginFunction = std::function<bool()>;

  // The meeting manager's mark operations, each taking the meeting id first.
  struct MarkOperations {
    std::function<bool(const QString&)> common;
    std::function<bool(const QString&)> audio;
    std::function<bool(const QString&, const QString&)> text;
    std::function<bool(const QString&)> screen_shot;
    std::function<bool(const QString&)> photo;
    std::function<bool(const QString&, const QString&, const QString&)> update_text;  // meeting, mark, text
    std::function<bool(const QString&, const QString&)> remove;                       // meeting, mark
  };
  // Whether this program may capture the screen, and how to ask for it;
  // installed once by the application. Without it screen marks are refused.
  struct ScreenRecordingPermission {
    std::function<bool()> granted;
    std::function<void()> request;
  };

  explicit AiRecordingViewModel(QObject* parent = nullptr);

  void SetStopFunction(StopFunction stop) { stop_ = std::move(stop); }
  void SetStartFunction(StartFunction start) { start_ = std::move(start); }
  void SetMarkOperations(MarkOperations operations) { marks_ = std::move(operations); }
  // The meeting manager's pause, continue and cancel of the current meeting.
  void SetPauseFunctions(StartFunction pause, StartFunction resume, StartFunction cancel) {
    pause_ = std::move(pause);
    resume_ = std::move(resume);
    cancel_ = std::move(cancel);
  }
  static void SetScreenRecordingPermission(ScreenRecordingPermission permission);
  // Whether a user is logged in; without it nobody is.
  void SetLoginFunction(LoginFunction logged_in) { logged_in_ = std::move(logged_in); }

  QString currentMeetingId() const { return current_meeting_id_; }
  MeetingState currentState() const { return current_state_; }
  int currentStateValue() const { return int(current_state_); }
  QString currentDurationText() const { return current_duration_text_; }
  double currentUploadProgress() const { return current_upload_progress_; }
  int uploadProcessorCount() const { return upload_processor_count_; }
  bool shouldShowPopup() const { return should_show_popup_; }
  bool hasNewRecord() const { return has_new_record_; }
  AiMeetingMarksModel* meetingMarksModel() const { return marks_model_; }
  AiMeetingRecordsModel* meetingRecordsModel() const { return records_model_; }

  // Runs the recording checks and starts a meeting when they pass: 0 when it
  // started, the refusing check's code (1 to 11) for QML to prompt on, or -1
  // when the checks passed but the meeting could not start.
  Q_INVOKABLE int startRecording(bool alllow_muted, bool is_remind_meeting);
  Q_INVOKABLE bool stopRecording(bool wait_for_exit);
  Q_INVOKABLE bool pauseRecording();
  Q_INVOKABLE bool continueRecording();
  // Discards the current meeting: nothing of it is kept or uploaded.
  Q_INVOKABLE bool cancelRecording();
  // Whether meetings go to a summary service at all; without one they stay
  // on this computer and their summaries fail.
  Q_INVOKABLE bool meetingServiceConfigured() const;

  // Marks of the current meeting; false when the mark was not set.
  Q_INVOKABLE bool markNormal();
  Q_INVOKABLE bool markAudio();
  // A text mark starts empty; the user writes its text afterwards.
  Q_INVOKABLE bool markText();
  Q_INVOKABLE bool markPreview();
  // Refused without the screen-recording permission, which is then asked for.
  Q_INVOKABLE bool markScreenShot();
  Q_INVOKABLE bool updatemarkText(const QString& mark_id, const QString& text);
  Q_INVOKABLE bool deleteMark(const QString& mark_id);

 public slots:
  void onCurrentMeetingIdChanged(const QString& meeting_id);
  void onMeetingStateChanged(const QString& meeting_id, Rureva::AiRecordingEnums::MeetingState state);
  void onMeetingUploadProgressUpdated(const QString& meeting_id, double progress);
  void onMeetingDurationUpdated(const QString& meeting_id, const QString& duration_text);
  void onUploadProcessorCountChanged(int count);
  void onNetworkUnavailableOnRecordingStop();
  void onRecordingReachedMaxDuration(const QString& meeting_id);
  void onDiskSpaceNotEnoughDuringRecording(const QString& meeting_id);
  // A meeting program went into a call: QML offers to record it, unless a
  // recording runs already or nobody is logged in.
  void onRemindStartMeetingSlot();
  // The calls ended: QML offers to stop the running recording.
  void onRemindStopMeetingSlot();

 signals:
  void currentMeetingIdChanged();
  void currentStateChanged();
  void currentDurationTextChanged();
  void currentUploadProgressChanged();
  void uploadProcessorCountChanged();
  void shouldShowPopupChanged();
  void hasNewRecordChanged();
  void startMeetingThroughRemind(bool is_remind_meeting);
  void remindStartMeeting();
  void remindStopMeeting();
  void networkUnavailableOnRecordingStop();
  void recordingReachedMaxDuration(const QString& meeting_id);
  void diskSpaceNotEnoughDuringRecording(const QString& meeting_id);
  void audioSourceStartFailed(bool microphone_failed, bool speaker_failed);
  void summaryCompleted(const QString& meeting_id, Rureva::AiRecordingEnums::SummaryResult result,
                        const QString& link, const QString& meeting_start_time);

 private:
  void SetShowPopup(bool show);
  bool Recording() const;
  bool LoggedIn() const;

  AiMeetingMarksModel* marks_model_;  // a child
  AiMeetingRecordsModel* records_model_;  // a child
  StopFunction stop_;
  StartFunction start_;
  MarkOperations marks_;
  StartFunction pause_;
  StartFunction resume_;
  StartFunction cancel_;
  LoginFunction logged_in_;
  QString current_meeting_id_;
  MeetingState current_state_ = MeetingState::Idle;
  QString current_duration_text_;
  double current_upload_progress_ = 0.0;
  int upload_processor_count_ = 0;
  bool should_show_popup_ = false;
  bool has_new_record_ = false;
};

}  // namespace Rureva
