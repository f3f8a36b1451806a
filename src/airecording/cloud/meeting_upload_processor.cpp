/*
 * Takes one meeting through its upload as a chain of requests in which each answer's handler
 * starts the next step. The chain obtains a cloud id, sends the pending files, then the meeting's
 * details and marks, announces the end and polls for the summary. Post and Send put a request on
 * the wire, and Finish sorts its outcome into retry, failure or the handler. The current state
 * names the step and is also what stops a late timer or retry from acting after a cancel. Failure
 * and success both end in Conclude, which reports once per start.
 */
#include "airecording/cloud/meeting_upload_processor.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>
#include <QtNetwork/QSslCertificate>

#include <algorithm>
#include <atomic>
#include <limits>

#include "llog/llog.h"
#include "settings/app_settings.h"

namespace Rureva {

namespace {

constexpr int kMaxAttempts = 3;
// This is 1,048,576 bytes; an answer of exactly that size still passes, one byte more is aborted.
constexpr qint64 kMaxReplyBytes = 1 << 20;

constexpr int kDefaultExchangeMs = 30000;
// An upload may take its base time plus one second for each of these many
// bytes, so a large file on a slow line is not cut off.
constexpr qint64 kUploadBytesPerSecond = 64 * 1024;
// Seconds without any byte before a transfer counts as stalled.
constexpr int kStallMs = 30000;

// These settings are shared by all processors in the process. They are read when a timer or
// request starts, so a change leaves those already running as they are.
std::atomic<int> g_retry_ms{2000};
std::atomic<int> g_summary_poll_ms{5000};
std::atomic<int> g_exchange_ms{kDefaultExchangeMs};

const char* const kAnswerTooLarge = "veyraAnswerTooLarge";
const char* const kExchangeTimedOut = "veyraExchangeTimedOut";

// Every request of the upload goes only where it was sent: a redirect is
// followed only to the same scheme, host and port, so neither a plain-text
// address nor another host ever sees the meeting.
void PrepareUploadRequest(QNetworkRequest& request) {
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
  request.setTransferTimeout(kStallMs);
}

// Bounds an answer as it arrives: past the size cap or past the time limit
// of the whole exchange the reply is aborted and marked with the reason.
void GuardReply(QNetworkReply* reply, int time_limit_ms) {
  // Two counts are compared because progress reports give the bytes received, while readyRead
  // passes 0 and relies on what is buffered. The property is set before abort, since abort emits
  // finished at once and Finish reads the property there. It also stops a second abort.
  const auto check_size = [reply](qint64 received) {
    if (received <= kMaxReplyBytes && reply->bytesAvailable() <= kMaxReplyBytes) return;
    if (reply->property(kAnswerTooLarge).toBool()) return;
    reply->setProperty(kAnswerTooLarge, true);
    reply->abort();
  };
  // Taking the larger of the two lets an announced length end the exchange early: a total of
  // 2,097,152 aborts at the first report, before the body is in. An unknown total is -1, and then
  // the received count decides.
  QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [check_size](qint64 received, qint64 total) {
    check_size(std::max(received, total));
  });
  QObject::connect(reply, &QNetworkReply::readyRead, reply, [check_size] { check_size(0); });
  // The timer is a child of the reply and goes with it. Unlike the transfer timeout, which
  // restarts whenever bytes move, it limits the exchange as a whole, so a slow trickle of bytes
  // also ends.
  auto* deadline = new QTimer(reply);
  deadline->setSingleShot(true);
  QObject::connect(deadline, &QTimer::timeout, reply, [reply] {
    if (reply->isFinished()) return;
    reply->setProperty(kExchangeTimedOut, true);
    reply->abort();
  });
  deadline->start(time_limit_ms);
}

// A header that the service asks the upload to carry must be a plain token.
bool UploadHeaderNameUsable(const QString& name) {
  static const QRegularExpression token(QStringLiteral("^[A-Za-z0-9!#$%&'*+.^_`|~-]+$"));
  return token.match(name).hasMatch();
}

// A carriage return or line feed would end the header line and let the rest of the value be read
// as further headers. An empty value passes.
bool UploadHeaderValueUsable(const QString& value) {
  return !value.contains(QLatin1Char('\r')) && !value.contains(QLatin1Char('\n'));
}

// Copies the listed keys with their JSON types kept. A key the record lacks is left out of the
// body instead of being sent as null.
QJsonObject RecordFields(const QJsonObject& record, std::initializer_list<const char*> keys) {
  QJsonObject out;
  for (const char* key : keys) {
    const QString k = QString::fromLatin1(key);
    if (record.contains(k)) out.insert(k, record.value(k));
  }
  return out;
}

}  // namespace

void MeetingUploadProcessor::SetIntervals(int retry_ms, int summary_poll_ms) {
  g_retry_ms = retry_ms;
  g_summary_poll_ms = summary_poll_ms;
}

// Zero or a negative limit restores the default of 30000 ms.
void MeetingUploadProcessor::SetExchangeTimeLimit(int ms) { g_exchange_ms = ms > 0 ? ms : kDefaultExchangeMs; }

MeetingUploadProcessor::MeetingUploadProcessor(const QString& local_meeting_id, QObject* parent)
    : QObject(parent), local_meeting_id_(local_meeting_id) {
  retry_timer_.setSingleShot(true);
  summary_timer_.setSingleShot(true);
  // The timer runs whatever step Send stored last; after a cancel or a conclusion the step is
  // empty and nothing happens.
  connect(&retry_timer_, &QTimer::timeout, this, [this] {
    if (retry_step_) retry_step_();
  });
  connect(&summary_timer_, &QTimer::timeout, this, &MeetingUploadProcessor::CheckSummary);
}

MeetingUploadProcessor::~MeetingUploadProcessor() {
  if (reply_) {
    // Abort emits finished synchronously, so the connection is cut first; otherwise Finish would
    // run on a processor that is being destroyed.
    reply_->disconnect(this);
    reply_->abort();
  }
}

void MeetingUploadProcessor::SetState(UploadState state) {
  if (state_ == state) return;
  state_ = state;
  emit StateChanged(state);
}

void MeetingUploadProcessor::StartUpload() {
  LLOGI << "MeetingUploadProcessor::StartUpload: called, meeting_id=" << local_meeting_id_.toStdString();
  // Clearing the flag lets a processor that has already concluded report a result again.
  concluded_ = false;
  SetState(UploadState::GettingId);
  // The network set-up and the first request wait for the event loop: the
  // caller learns of the new state before any answer can arrive.
  QTimer::singleShot(0, this, [this] {
    // A CancelUpload between the call and this turn of the event loop has set the state to Idle,
    // and the start is then dropped.
    if (state_ != UploadState::GettingId) return;
    host_ = AppSettings::Singleton()->aiMeetingHost().trimmed();
    if (host_.isEmpty()) {
      Fail(QStringLiteral("no AI meeting service host is set"));
      return;
    }
    // The certificates from the settings file are added to the default ones. A file that yields
    // none causes a warning, and the upload goes on with the defaults alone.
    tls_ = QSslConfiguration::defaultConfiguration();
    const QString ca_file = AppSettings::Singleton()->aiMeetingCaFile();
    if (!ca_file.isEmpty()) {
      const auto certificates = QSslCertificate::fromPath(ca_file);
      if (certificates.isEmpty()) LLOGW << "MeetingUploadProcessor: no certificate in " << ca_file.toStdString();
      tls_.addCaCertificates(certificates);
    }
    if (!network_) network_ = new QNetworkAccessManager(this);
    GetCloudId();
  });
}

// Ends the run without SummaryFinished; listeners see the state change to Idle. It can be called
// in any state, also when no request is open.
void MeetingUploadProcessor::CancelUpload() {
  if (state_ != UploadState::Idle) SetState(UploadState::Idle);
  LLOGI << "MeetingUploadProcessor::CancelUpload: called, meeting_id = " << local_meeting_id_.toStdString();
  retry_timer_.stop();
  summary_timer_.stop();
  retry_step_ = nullptr;
  if (reply_) {
    QNetworkReply* reply = reply_;
    // The member is cleared and the signals are cut before abort, because abort emits finished at
    // once and Finish would take the cancelled request for a failed one and schedule a retry.
    reply_ = nullptr;
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
  }
  files_.clear();
}

// ---- requests

void MeetingUploadProcessor::Post(const QString& path, const QJsonObject& body, Handler handler) {
  // The body and address are built once and captured by value, so a retry sends the same bytes
  // even if the meeting's record has changed since.
  const QByteArray payload = QJsonDocument(body).toJson(QJsonDocument::Compact);
  const QUrl url(QStringLiteral("https://%1/ai-meeting/v1/%2").arg(host_, path));
  Send(
      [this, url, payload] {
        QNetworkRequest request(url);
        request.setSslConfiguration(tls_);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        PrepareUploadRequest(request);
        QNetworkReply* reply = network_->post(request, payload);
        GuardReply(reply, g_exchange_ms.load());
        return reply;
      },
      std::move(handler), true);
}

void MeetingUploadProcessor::Send(const std::function<QNetworkReply*()>& send, Handler handler, bool json_reply) {
  // The state at the time of sending is kept with the request. A retry that fires after the
  // processor has moved to another state does nothing.
  const UploadState step = state_;
  retry_step_ = [this, send, handler, json_reply, step] {
    if (state_ != step) return;
    QNetworkReply* reply = send();
    // A null reply means the request could not even be built, for example because the file cannot
    // be opened. That fails the upload at once, without using up the retries.
    if (!reply) {
      Fail(QStringLiteral("the request could not be made"));
      return;
    }
    reply_ = reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply, handler, json_reply] {
      Finish(reply, handler, json_reply);
    });
  };
  // The count starts anew for each request, so an earlier request that needed two attempts leaves
  // the next one its full three.
  attempts_ = 0;
  retry_step_();
}

// The order of the checks matters. A certificate failure has no HTTP status and would pass for a
// network error worth retrying, and a reply aborted for its size would be reported as a refusal,
// so both are sorted out before the general tests.
void MeetingUploadProcessor::Finish(QNetworkReply* reply, Handler handler, bool json_reply) {
  reply->deleteLater();
  if (reply_ == reply) reply_ = nullptr;
  // The status is 0 when no HTTP answer arrived. Together with an error that counts as a
  // connection problem and is retried, like a status of 500 or more.
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  const QNetworkReply::NetworkError error = reply->error();
  const bool timed_out = reply->property(kExchangeTimedOut).toBool();
  const bool server_side = timed_out || status >= 500 || (status == 0 && error != QNetworkReply::NoError);
  if (error == QNetworkReply::SslHandshakeFailedError) {
    Fail(QStringLiteral("the service's certificate is not trusted: ") + reply->errorString());
    return;
  }
  if (reply->property(kAnswerTooLarge).toBool()) {
    Fail(QStringLiteral("the service's answer is larger than %1 bytes").arg(kMaxReplyBytes));
    return;
  }
  if (error == QNetworkReply::InsecureRedirectError || error == QNetworkReply::TooManyRedirectsError ||
      (status >= 300 && status < 400)) {
    Fail(QStringLiteral("the service sent the request elsewhere (%1): ")
             .arg(status) + reply->header(QNetworkRequest::LocationHeader).toUrl().toString());
    return;
  }
  if (timed_out) {
    LLOGW << "MeetingUploadProcessor: the exchange took too long, meeting_id=" << local_meeting_id_.toStdString();
    Retry();
    return;
  }
  if (server_side) {
    LLOGW << "MeetingUploadProcessor: request failed, status=" << status << ", error="
          << reply->errorString().toStdString() << ", meeting_id=" << local_meeting_id_.toStdString();
    Retry();
    return;
  }
  // What is left here, such as status 403, would not improve by repeating the same request, so it
  // fails without a retry.
  if (error != QNetworkReply::NoError || status < 200 || status >= 300) {
    Fail(QStringLiteral("the service refused the request, status %1").arg(status));
    return;
  }
  // File uploads end here: their success is judged by the status alone and the answer's body is
  // not parsed.
  if (!json_reply) {
    handler(QJsonObject());
    return;
  }
  const QByteArray body = reply->read(kMaxReplyBytes);
  QJsonParseError parse_error;
  const QJsonDocument doc = QJsonDocument::fromJson(body, &parse_error);
  if (!doc.isObject()) {
    Fail(QStringLiteral("the service's answer is not a JSON object"));
    return;
  }
  const QJsonObject answer = doc.object();
  // Code 0 means success. A missing or non-numeric code reads as -1 and so counts as a failure,
  // even with status 200.
  if (answer.value(QStringLiteral("code")).toInt(-1) != 0) {
    Fail(QStringLiteral("the service answered code %1: %2")
             .arg(answer.value(QStringLiteral("code")).toInt(-1))
             .arg(answer.value(QStringLiteral("message")).toString()));
    return;
  }
  // An answer without a data object reaches the handler as an empty one, so handlers must cope
  // with missing fields.
  handler(answer.value(QStringLiteral("data")).toObject());
}

void MeetingUploadProcessor::Retry() {
  // With the default of 2000 ms the first failure waits 2000 ms, the second 4000 ms, and the third
  // ends the upload.
  if (++attempts_ >= kMaxAttempts) {
    Fail(QStringLiteral("the service could not be reached"));
    return;
  }
  retry_timer_.start(g_retry_ms.load() * attempts_);
}

// The reason goes to the log alone; listeners get the Failed result with an empty link.
void MeetingUploadProcessor::Fail(const QString& why) {
  LLOGE << "MeetingUploadProcessor: upload failed, meeting_id=" << local_meeting_id_.toStdString() << ": "
        << why.toStdString();
  Conclude(AiRecordingEnums::SummaryResult::Failed, QString());
}

// The first call decides the result and later ones are ignored until StartUpload runs again.
// Timers, the stored step and the file list are cleared before the signals go out. A listener must
// not delete the processor directly inside SummaryFinished, because members are still read after
// it.
void MeetingUploadProcessor::Conclude(AiRecordingEnums::SummaryResult result, const QString& link) {
  if (concluded_) return;
  concluded_ = true;
  retry_timer_.stop();
  summary_timer_.stop();
  retry_step_ = nullptr;
  files_.clear();
  SetState(result == AiRecordingEnums::SummaryResult::Failed ? UploadState::Failed : UploadState::Completed);
  emit SummaryFinished(local_meeting_id_, result, link);
  if (result == AiRecordingEnums::SummaryResult::CannotGenerate_CloudLimited) DeleteCloudMeeting();
}

// ---- the steps

void MeetingUploadProcessor::GetCloudId() {
  const QJsonObject record = AiRecordParamsManager::LoadMeetingRecord(local_meeting_id_);
  if (record.isEmpty()) {
    Fail(QStringLiteral("the meeting has no record"));
    return;
  }
  // Shared by a new meeting and a resumed one: the argument is the create answer for the first and
  // the stored record for the second. The id is read back from the record store in both cases, so
  // the answer has to be stored before this runs.
  const auto take_id = [this](const QJsonObject& stored) {
    cloud_meeting_id_ = AiRecordParamsManager::GetCloudMeetingIdFormJson(local_meeting_id_);
    if (cloud_meeting_id_.isEmpty()) {
      Fail(QStringLiteral("the service gave the meeting no id"));
      return;
    }
    // With the cloud storage full no file is sent; the run ends here, and Conclude then asks the
    // service to delete the meeting just obtained.
    if (stored.value(QStringLiteral("isStorageLimitReached")).toBool(false)) {
      LLOGW << "MeetingUploadProcessor: cloud storage is full, meeting_id=" << local_meeting_id_.toStdString();
      Conclude(AiRecordingEnums::SummaryResult::CannotGenerate_CloudLimited, QString());
      return;
    }
    UploadFiles();
  };
  // A meeting that already has a cloud id, for instance from an earlier attempt, keeps it and no
  // second one is created.
  if (!AiRecordParamsManager::GetCloudMeetingIdFormJson(local_meeting_id_).isEmpty()) {
    take_id(record);
    return;
  }
  const QJsonObject body = RecordFields(
      record, {"localMeetingId", "startTime", "userId", "deviceType", "deviceId", "language", "formatDatetime",
               "timezone", "isTranscriptOnly", "isSummaryOpen", "userCloudTranscription", "clientSource"});
  Post(QStringLiteral("meeting/create"), body, [this, take_id](const QJsonObject& data) {
    AiRecordParamsManager::StoreInitMeetingResponse(local_meeting_id_, data);
    take_id(data);
  });
}

void MeetingUploadProcessor::UploadFiles() {
  SetState(UploadState::UploadingFiles);
  files_ = AiRecordParamsManager::ListPendingUploadFiles(local_meeting_id_);
  // The marking covers the meeting's own files; the media files of marks are appended afterwards
  // and are tracked through their mark data instead.
  for (const FileInfo& file : files_) AiRecordParamsManager::MarkFileAsUploading(local_meeting_id_, file.file_name);
  files_ += AiRecordParamsManager::ListPendingDotMediaUploads(local_meeting_id_);
  for (FileInfo& file : files_) file.server_meeting_id = cloud_meeting_id_;
  // The total is fixed here, because the list shrinks as files are reported and could not serve as
  // the divisor for the progress.
  files_total_ = files_.size();
  files_done_ = 0;
  EmitProgress(0.0);
  UploadNextFile();
}

void MeetingUploadProcessor::UploadNextFile() {
  // An empty list, whether from the start or after the last file, leads on to the meeting's
  // details.
  if (files_.isEmpty()) {
    UploadInfo();
    return;
  }
  // The file stays at the head of the list until ReportFile's request succeeds, so files go up
  // strictly one after another.
  const FileInfo file = files_.first();
  const QJsonObject body{{"meetingId", cloud_meeting_id_},
                         {"fileType", file.file_type},
                         {"index", file.slice_index},
                         {"suffix", QFileInfo(file.file_path).suffix()}};
  // The answer's address and headers are put into a copy of the entry. A missing field becomes an
  // empty string; an empty address is turned down in PutFile, while empty headers are simply not
  // sent.
  Post(QStringLiteral("file/upload-url"), body, [this, file](const QJsonObject& data) {
    FileInfo target = file;
    target.file_url = data.value(QStringLiteral("fileUrl")).toString();
    target.file_object_name = data.value(QStringLiteral("fileObjectName")).toString();
    const QJsonObject header = data.value(QStringLiteral("fileHeader")).toObject();
    target.header_name = header.value(QStringLiteral("name")).toString();
    target.header_value = header.value(QStringLiteral("value")).toString();
    target.content_type = data.value(QStringLiteral("contentType")).toString();
    target.content_md5 = data.value(QStringLiteral("contentMd5")).toString();
    PutFile(target);
  });
}

void MeetingUploadProcessor::PutFile(const FileInfo& file) {
  const QUrl url(file.file_url);
  // The address comes from the service's answer: only an HTTPS address is
  // given the meeting's audio, and only headers that cannot split the request.
  if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
    Fail(QStringLiteral("the upload address is not an HTTPS address: ") + file.file_url);
    return;
  }
  if ((!file.header_name.isEmpty() && !UploadHeaderNameUsable(file.header_name)) ||
      !UploadHeaderValueUsable(file.header_value) || !UploadHeaderValueUsable(file.content_type) ||
      !UploadHeaderValueUsable(file.content_md5)) {
    Fail(QStringLiteral("the upload headers are not usable"));
    return;
  }
  Send(
      [this, file, url]() -> QNetworkReply* {
        // The file is opened inside the send step, so a retry reads it again from the first byte.
        auto* data = new QFile(file.file_path);
        if (!data->open(QIODevice::ReadOnly)) {
          delete data;
          LLOGE << "MeetingUploadProcessor: cannot read " << file.file_path.toStdString();
          return nullptr;
        }
        QNetworkRequest request(url);
        request.setSslConfiguration(tls_);
        PrepareUploadRequest(request);
        if (!file.content_type.isEmpty()) request.setHeader(QNetworkRequest::ContentTypeHeader, file.content_type);
        if (!file.content_md5.isEmpty()) request.setRawHeader("Content-MD5", file.content_md5.toLatin1());
        if (!file.header_name.isEmpty()) request.setRawHeader(file.header_name.toLatin1(), file.header_value.toUtf8());
        QNetworkReply* reply = network_->put(request, data);
        // The request reads from the file while it runs, so the reply owns it and both are freed
        // together.
        data->setParent(reply);
        // With the default limit the base is 4 x 30000 = 120000 ms. A file of 67,108,864 bytes
        // adds 1,024,000 ms, which makes 1,144,000 ms. The sum is formed in 64 bits and capped to
        // what the timer's int can hold.
        GuardReply(reply, int(std::min<qint64>(4 * g_exchange_ms.load() + data->size() * 1000 / kUploadBytesPerSecond,
                                               std::numeric_limits<int>::max())));
        connect(reply, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64 total) {
          // The total can be 0 or -1 when nothing is sent or the size is unknown; the test avoids
          // a division by zero and a negative fraction.
          if (total > 0) EmitProgress(double(sent) / double(total));
        });
        return reply;
      },
      [this, file](const QJsonObject&) { ReportFile(file); }, false);
}

// Tells the service which stored object belongs to the file. Local bookkeeping changes only after
// the service has confirmed, so a failed report leaves the file unmarked as uploaded.
void MeetingUploadProcessor::ReportFile(const FileInfo& file) {
  const QJsonObject body{{"meetingId", cloud_meeting_id_},
                         {"fileType", file.file_type},
                         {"index", file.slice_index},
                         {"fileObjectName", file.file_object_name}};
  Post(QStringLiteral("file/report"), body, [this, file](const QJsonObject&) {
    if (file.is_dot_media) {
      // For a mark's media file the object name is written to the mark, and that needs all four
      // values; otherwise the mark is left as it is and the upload still moves on.
      if (!file.meeting_id.isEmpty() && !file.mark_id.isEmpty() && !file.file_path.isEmpty() &&
          !file.file_object_name.isEmpty()) {
        AiRecordParamsManager::UpdateMarkDataForLocalFile(file.meeting_id, file.mark_id, file.file_path,
                                                         file.file_object_name);
      }
    } else {
      AiRecordParamsManager::MarkFileAsUploaded(local_meeting_id_, file.file_name);
    }
    if (!files_.isEmpty()) files_.removeFirst();
    ++files_done_;
    // The fraction drops to 0 as the count rises by one, so the progress does not jump: with four
    // files, (1 + 1.0) / 4 and (2 + 0.0) / 4 are both 0.5.
    EmitProgress(0.0);
    UploadNextFile();
  });
}

void MeetingUploadProcessor::UploadInfo() {
  SetState(UploadState::UploadingInfo);
  // The record is loaded again because the create answer may have been stored since GetCloudId
  // read it.
  const QJsonObject record = AiRecordParamsManager::LoadMeetingRecord(local_meeting_id_);
  if (record.isEmpty()) {
    Fail(QStringLiteral("the meeting's record is gone"));
    return;
  }
  const QJsonObject body =
      RecordFields(record, {"localMeetingId", "meetingId", "startTime", "endTime", "duration", "deviceId"});
  Post(QStringLiteral("meeting/info"), body, [this](const QJsonObject&) { UploadMarks(); });
}

void MeetingUploadProcessor::UploadMarks() {
  SetState(UploadState::UploadingMarkPoints);
  // Marks are read after the files are done, since ReportFile updates mark data with the names of
  // the uploaded objects.
  const QJsonArray marks =
      AiRecordParamsManager::DotTasksForCloudUpload(AiRecordParamsManager::LoadMarkPoints(local_meeting_id_));
  // A meeting without marks skips the request and goes straight to the finish notice.
  if (marks.isEmpty()) {
    Notify();
    return;
  }
  const QJsonObject record = AiRecordParamsManager::LoadRecordByCloudId(cloud_meeting_id_);
  if (record.isEmpty()) {
    Fail(QStringLiteral("no record holds the cloud meeting ") + cloud_meeting_id_);
    return;
  }
  const QJsonObject body{{"meetingId", cloud_meeting_id_},
                         {"deviceId", record.value(QStringLiteral("deviceId")).toString()},
                         {"dotTask", marks}};
  Post(QStringLiteral("meeting/marks"), body, [this](const QJsonObject&) { Notify(); });
}

void MeetingUploadProcessor::Notify() {
  SetState(UploadState::Notifying);
  Post(QStringLiteral("meeting/finish"), QJsonObject{{"meetingId", cloud_meeting_id_}}, [this](const QJsonObject&) {
    SetState(UploadState::CheckingSummary);
    emit UploadCompleted(local_meeting_id_);
    // A listener of UploadCompleted may have cancelled the upload, which leaves the state at Idle;
    // polling then must not begin.
    if (state_ == UploadState::CheckingSummary) CheckSummary();
  });
}

void MeetingUploadProcessor::CheckSummary() {
  if (state_ != UploadState::CheckingSummary) return;
  Post(QStringLiteral("meeting/summary"), QJsonObject{{"meetingId", cloud_meeting_id_}},
       [this](const QJsonObject& data) {
         if (data.value(QStringLiteral("status")).toString() != QLatin1String("done")) {
           // Polling has no count limit here: it goes on until the service answers done, a request
           // fails for good or the upload is cancelled. Each poll is a new request with its own
           // three attempts.
           summary_timer_.start(g_summary_poll_ms.load());
           return;
         }
         const int number = data.value(QStringLiteral("result")).toInt(-1);
         // The range test relies on the enumerators between these two being contiguous; a result
         // added after the last one is treated as Failed until this bound moves with it.
         const bool known = number >= int(AiRecordingEnums::SummaryResult::Success) &&
                            number <= int(AiRecordingEnums::SummaryResult::CannotGenerate_AudioFileNotUploaded);
         if (!known) LLOGW << "MeetingUploadProcessor: unknown summary result " << number;
         Conclude(known ? AiRecordingEnums::SummaryResult(number) : AiRecordingEnums::SummaryResult::Failed,
                  data.value(QStringLiteral("link")).toString());
       });
}

void MeetingUploadProcessor::DeleteCloudMeeting() {
  // Without an id or a host there is nothing to address. The request is sent once, and a failure
  // is merely logged.
  if (cloud_meeting_id_.isEmpty() || host_.isEmpty()) return;
  // The processor is released right after its last word; the request has an
  // owner of its own that goes when the answer is in.
  auto* network = new QNetworkAccessManager(QCoreApplication::instance());
  QNetworkRequest request(QUrl(QStringLiteral("https://%1/ai-meeting/v1/meeting/delete").arg(host_)));
  request.setSslConfiguration(tls_);
  request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
  PrepareUploadRequest(request);
  QNetworkReply* reply =
      network->post(request, QJsonDocument(QJsonObject{{"meetingId", cloud_meeting_id_}}).toJson(QJsonDocument::Compact));
  GuardReply(reply, g_exchange_ms.load());
  // The meeting id is copied because the processor may be gone when the answer arrives.
  const std::string id = local_meeting_id_.toStdString();
  // The manager is the connection's context and the reply's parent, so deleting it later frees
  // both.
  connect(reply, &QNetworkReply::finished, network, [reply, network, id] {
    if (reply->error() != QNetworkReply::NoError)
      LLOGW << "MeetingUploadProcessor: cloud meeting not deleted, meeting_id=" << id << ": "
            << reply->errorString().toStdString();
    network->deleteLater();
  });
}

// The result lies between 0 and 1. With four files, one done and the second half sent, it is (1 +
// 0.5) / 4 = 0.375; without files it is 1. A retried file starts from 0 again, so the value can
// fall back.
void MeetingUploadProcessor::EmitProgress(double running_fraction) {
  const double progress =
      files_total_ == 0 ? 1.0 : std::min(1.0, (double(files_done_) + running_fraction) / double(files_total_));
  emit ProgressUpdated(local_meeting_id_, progress);
}

}  // namespace Rureva
