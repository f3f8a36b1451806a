#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QTimer>

#include "airecording/helper/ai_recording_enums.h"

namespace Rureva {

// Uploads one finished meeting to the AI meeting service and follows its
// summary. Lives on the GUI thread; every state change is signalled inside
// the call that makes it.
class MeetingUploadProcessor : public QObject {
  Q_OBJECT

 public:
  using UploadState = AiRecordingEnums::MeetingUploadState;

  MeetingUploadProcessor(const QString& local_meeting_id, QObject* parent);
  ~MeetingUploadProcessor() override;

  void StartUpload();
  void CancelUpload();
  UploadState State() const { return state_; }
  const QString& LocalMeetingId() const { return local_meeting_id_; }

 signals:
  void UploadCompleted(QString local_meeting_id);
  void StateChanged(Rureva::AiRecordingEnums::MeetingUploadState state);
  void ProgressUpdated(QString local_meeting_id, double progress);
  void SummaryFinished(QString local_meeting_id, Rureva::AiRecordingEnums::SummaryResult result,
                       const QString& link = QString());

 protected:
  void SetState(UploadState state);

 private:
  QString local_meeting_id_;
  UploadState state_ = UploadState::Idle;
  QTimer retry_timer_;
  QTimer summary_timer_;
};

}  // namespace Rureva
