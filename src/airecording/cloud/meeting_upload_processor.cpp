#include "airecording/cloud/meeting_upload_processor.h"

#include "llog/llog.h"

namespace Rureva {

MeetingUploadProcessor::MeetingUploadProcessor(const QString& local_meeting_id, QObject* parent)
    : QObject(parent), local_meeting_id_(local_meeting_id) {
  retry_timer_.setSingleShot(true);
  summary_timer_.setSingleShot(true);
}

MeetingUploadProcessor::~MeetingUploadProcessor() = default;

void MeetingUploadProcessor::SetState(UploadState state) {
  if (state_ == state) return;
  state_ = state;
  emit StateChanged(state);
}

void MeetingUploadProcessor::StartUpload() {
  LLOGI << "MeetingUploadProcessor::StartUpload: called, meeting_id=" << local_meeting_id_.toStdString();
  SetState(UploadState::GettingId);
}

void MeetingUploadProcessor::CancelUpload() {
  if (state_ != UploadState::Idle) SetState(UploadState::Idle);
  LLOGI << "MeetingUploadProcessor::CancelUpload: called, meeting_id = " << local_meeting_id_.toStdString();
  retry_timer_.stop();
  summary_timer_.stop();
}

}  // namespace Rureva
