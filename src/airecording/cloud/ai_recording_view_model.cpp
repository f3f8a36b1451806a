#include "airecording/cloud/ai_recording_view_model.h"

#include "airecording/helper/ai_record_helper.h"
#include "llog/llog.h"
#include "settings/app_settings.h"

namespace Rureva {

namespace {

AiRecordingViewModel::ScreenRecordingPermission& ScreenPermissionSlot() {
  static AiRecordingViewModel::ScreenRecordingPermission permission;
  return permission;
}

// A mark operation that is not installed sets no mark.
template <typename Operation, typename... Args>
bool CallMarkOperation(const Operation& operation, const Args&... args) {
  return operation && operation(args...);
}

}  // namespace

void AiRecordingViewModel::SetScreenRecordingPermission(ScreenRecordingPermission permission) {
  ScreenPermissionSlot() = std::move(permission);
}

AiRecordingViewModel::AiRecordingViewModel(QObject* parent)
    : QObject(parent), marks_model_(new AiMeetingMarksModel(this)), records_model_(new AiMeetingRecordsModel(this)) {
  records_model_->reload();
}

int AiRecordingViewModel::startRecording(bool alllow_muted, bool is_remind_meeting) {
  const RecordingGateResult gates = AiRecordHelper::EvaluateRecordingGates(alllow_muted);
  if (gates.code >= 1 && gates.code <= 11) {
    LLOGW << "startRecording: refused by check " << gates.code << ", muted=" << gates.muted;
    return gates.code;
  }
  if (!start_ || !start_()) {
    LLOGE << "Failed to start meeting";
    return -1;
  }
  emit startMeetingThroughRemind(is_remind_meeting);
  return 0;
}

bool AiRecordingViewModel::stopRecording(bool wait_for_exit) {
  if (!stop_ || !stop_(wait_for_exit)) {
    LLOGE << "Failed to stop meeting";
    return false;
  }
  emit startMeetingThroughRemind(false);
  return true;
}

bool AiRecordingViewModel::pauseRecording() { return pause_ && pause_(); }

bool AiRecordingViewModel::continueRecording() { return resume_ && resume_(); }

bool AiRecordingViewModel::cancelRecording() {
  if (!cancel_ || !cancel_()) {
    LLOGE << "Failed to cancel meeting";
    return false;
  }
  emit startMeetingThroughRemind(false);
  return true;
}

bool AiRecordingViewModel::meetingServiceConfigured() const {
  return !AppSettings::Singleton()->aiMeetingHost().trimmed().isEmpty();
}

bool AiRecordingViewModel::markNormal() { return CallMarkOperation(marks_.common, current_meeting_id_); }

bool AiRecordingViewModel::markAudio() { return CallMarkOperation(marks_.audio, current_meeting_id_); }

bool AiRecordingViewModel::markText() { return CallMarkOperation(marks_.text, current_meeting_id_, QString()); }

bool AiRecordingViewModel::markPreview() { return CallMarkOperation(marks_.photo, current_meeting_id_); }

bool AiRecordingViewModel::markScreenShot() {
  const ScreenRecordingPermission& permission = ScreenPermissionSlot();
  if (!permission.granted || !permission.granted()) {
    LLOGE << "Screen recording permission is required but not granted";
    if (permission.request) permission.request();
    return false;
  }
  return CallMarkOperation(marks_.screen_shot, current_meeting_id_);
}

bool AiRecordingViewModel::updatemarkText(const QString& mark_id, const QString& text) {
  return CallMarkOperation(marks_.update_text, current_meeting_id_, mark_id, text);
}

bool AiRecordingViewModel::deleteMark(const QString& mark_id) {
  return CallMarkOperation(marks_.remove, current_meeting_id_, mark_id);
}

void AiRecordingViewModel::SetShowPopup(bool show) {
  if (should_show_popup_ == show) return;
  should_show_popup_ = show;
  emit shouldShowPopupChanged();
}

void AiRecordingViewModel::onCurrentMeetingIdChanged(const QString& meeting_id) {
  if (meeting_id == current_meeting_id_) return;
  current_meeting_id_ = meeting_id;
  emit currentMeetingIdChanged();
  SetShowPopup(true);
}

void AiRecordingViewModel::onMeetingStateChanged(const QString& meeting_id, MeetingState state) {
  // Each step of a meeting's life changes its record (made, finished,
  // uploaded, removed): the list shows the store as it is now.
  records_model_->reload();
  if (state == MeetingState::Summarizing && !has_new_record_) {
    has_new_record_ = true;
    emit hasNewRecordChanged();
  }
  if (meeting_id != current_meeting_id_ || state == current_state_) return;
  current_state_ = state;
  emit currentStateChanged();
}

void AiRecordingViewModel::onMeetingUploadProgressUpdated(const QString& meeting_id, double progress) {
  if (meeting_id != current_meeting_id_ || progress == current_upload_progress_) return;
  current_upload_progress_ = progress;
  emit currentUploadProgressChanged();
}

void AiRecordingViewModel::onMeetingDurationUpdated(const QString& meeting_id, const QString& duration_text) {
  if (meeting_id != current_meeting_id_ || duration_text == current_duration_text_) return;
  current_duration_text_ = duration_text;
  emit currentDurationTextChanged();
}

void AiRecordingViewModel::onUploadProcessorCountChanged(int count) {
  if (count == upload_processor_count_) return;
  upload_processor_count_ = count;
  emit uploadProcessorCountChanged();
}

void AiRecordingViewModel::onNetworkUnavailableOnRecordingStop() {
  if (current_state_ != MeetingState::Recording && current_state_ != MeetingState::Paused) SetShowPopup(false);
  emit networkUnavailableOnRecordingStop();
}

void AiRecordingViewModel::onRecordingReachedMaxDuration(const QString& meeting_id) {
  if (meeting_id != current_meeting_id_) return;
  stopRecording(false);
  emit recordingReachedMaxDuration(meeting_id);
}

void AiRecordingViewModel::onDiskSpaceNotEnoughDuringRecording(const QString& meeting_id) {
  if (meeting_id != current_meeting_id_) return;
  stopRecording(false);
  emit diskSpaceNotEnoughDuringRecording(meeting_id);
}

bool AiRecordingViewModel::Recording() const {
  return current_state_ == MeetingState::Recording || current_state_ == MeetingState::Paused;
}

bool AiRecordingViewModel::LoggedIn() const { return logged_in_ && logged_in_(); }

void AiRecordingViewModel::onRemindStartMeetingSlot() {
  if (Recording() || !LoggedIn()) return;
  emit remindStartMeeting();
}

void AiRecordingViewModel::onRemindStopMeetingSlot() {
  if (!Recording() || !LoggedIn()) return;
  emit remindStopMeeting();
}

}  // namespace Rureva
