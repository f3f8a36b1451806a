#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QTimer>
#include <QtNetwork/QSslConfiguration>

#include <functional>

#include "airecording/helper/ai_record_params_manager.h"
#include "airecording/helper/ai_recording_enums.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace Rureva {

// Uploads one finished meeting to the AI meeting service and follows its
// summary. Lives on the GUI thread; every state change is signalled inside
// the call that makes it.
//
// The service is asked over HTTPS at the host of the settings, one request at
// a time, each a JSON object answered by {"code": 0, "data": {...}}:
//   meeting/create     the meeting's creation fields  -> the cloud meeting
//   file/upload-url    meetingId, fileType, index, suffix -> where to PUT it
//   file/report        meetingId, fileType, index, fileObjectName
//   meeting/info       the meeting's times, length and camera
//   meeting/marks      meetingId, deviceId, dotTask
//   meeting/finish     meetingId
//   meeting/summary    meetingId -> status "processing" or "done" with
//                      result (a summary result number) and link
//   meeting/delete     meetingId (after the cloud refused for lack of room)
// Transport errors and server errors are retried a few times; a refusal
// (another code, a client error) ends the upload as failed.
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

  // Waits between retries (times the attempt) and between summary polls.
  static void SetIntervals(int retry_ms, int summary_poll_ms);
  // The time one request and its answer may take as a whole, however
  // steadily bytes arrive; an upload has more for each of its bytes. 0
  // restores the usual limit.
  static void SetExchangeTimeLimit(int ms);

 signals:
  void UploadCompleted(QString local_meeting_id);
  void StateChanged(Rureva::AiRecordingEnums::MeetingUploadState state);
  void ProgressUpdated(QString local_meeting_id, double progress);
  void SummaryFinished(QString local_meeting_id, Rureva::AiRecordingEnums::SummaryResult result,
                       const QString& link = QString());

 protected:
  void SetState(UploadState state);

 private:
  using Handler = std::function<void(const QJsonObject& data)>;

  void Post(const QString& path, const QJsonObject& body, Handler handler);
  void Send(const std::function<QNetworkReply*()>& send, Handler handler, bool json_reply);
  void Finish(QNetworkReply* reply, Handler handler, bool json_reply);
  void Retry();
  void Fail(const QString& why);
  void Conclude(AiRecordingEnums::SummaryResult result, const QString& link);

  void GetCloudId();
  void UploadFiles();
  void UploadNextFile();
  void PutFile(const FileInfo& file);
  void ReportFile(const FileInfo& file);
  void UploadInfo();
  void UploadMarks();
  void Notify();
  void CheckSummary();
  void DeleteCloudMeeting();
  void EmitProgress(double running_fraction);

  QString local_meeting_id_;
  QString cloud_meeting_id_;
  UploadState state_ = UploadState::Idle;
  QTimer retry_timer_;
  QTimer summary_timer_;
  QNetworkAccessManager* network_ = nullptr;
  QSslConfiguration tls_;
  QString host_;
  QPointer<QNetworkReply> reply_;
  std::function<void()> retry_step_;
  int attempts_ = 0;
  QList<FileInfo> files_;
  int files_total_ = 0;
  int files_done_ = 0;
  bool concluded_ = false;
};

}  // namespace Rureva
