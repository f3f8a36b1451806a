/*
 * Sends one log archive to object storage through a chain of signals. Execute asks the token
 * requester for credentials, its answer leads to PutFile, and the result goes through
 * logFileUploadDone to OnFileUploadDone, which reports the stored key; onReply then reads the log
 * id. finished_ is set before uploadFinsined goes out, and OnFileUploadDone and onReply return
 * early once it is set. The cancel flag is looked at between the steps only. The CA path is shared
 * by all uploaders of the process, under its own lock.
 */
#include "modules/log_uploader/oss_log_uploader.h"

#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QMutex>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include <atomic>

#include "llog/llog.h"
#include "oss/oss_client.h"

namespace Rureva {

namespace {

// Numbers the runs, from 1 on, so that the log lines of different uploaders can be told apart;
// atomic because uploaders may live on different threads.
std::atomic<int> g_oss_upload_counter{0};

struct OssCaSetting {
  QMutex lock;
  std::string path;
};

// Built on first use, which the language makes safe across threads, so no start-up order matters.
OssCaSetting& OssCa() {
  static OssCaSetting setting;
  return setting;
}

// The service names the endpoint as a host; an address with any scheme but
// https is kept as it is, and the upload refuses it.
std::string OssEndpointUrl(const std::string& endpoint) {
  if (endpoint.find("://") != std::string::npos) return endpoint;
  // A port does not count as a scheme: "host:8443" has no "://" and becomes an https address with
  // that port.
  return "https://" + endpoint;
}

}  // namespace

void OssExportLogUploader::SetObjectStorageCaFile(const std::string& path) {
  QMutexLocker locker(&OssCa().lock);
  OssCa().path = path;
}

// The requester gets no QObject parent because the shared pointer owns it; a parent would delete
// it a second time. The manager is a child and goes with the uploader.
OssExportLogUploader::OssExportLogUploader(const TaskInfo& task, QObject* parent)
    : QObject(parent),
      task_(task),
      token_requester_(std::make_shared<OssTokenRequester>()),
      manager_(new QNetworkAccessManager(this)) {
  connect(token_requester_.get(), &OssTokenRequester::finished, this, &OssExportLogUploader::onRequestFinished);
  connect(manager_, &QNetworkAccessManager::finished, this, &OssExportLogUploader::onReply);
  // Emitted on the uploader's own thread, this signal calls OnFileUploadDone directly, before the
  // emit returns.
  connect(this, &OssExportLogUploader::logFileUploadDone, this, &OssExportLogUploader::OnFileUploadDone);
}

OssExportLogUploader::~OssExportLogUploader() = default;

// Good for one run per uploader: the requester posts only once, so a second call would get no
// answer.
void OssExportLogUploader::Execute() {
  counter_ = ++g_oss_upload_counter;
  LLOGI << "[OssExportLogUploader]: Execute " << counter_;
  token_requester_->Request(QStringLiteral("zip"), task_.remark);
}

void OssExportLogUploader::onRequestFinished(bool success,
                                             std::shared_ptr<OssTokenRequester::OssUploadParam> param) {
  LLOGI << "[OssExportLogUploader]: onRequestFinished " << counter_;
  if (!success) {
    LLOGI << "Fail to upload.";
    emit logFileUploadDone(false);
    return;
  }
  if (!param) {
    LLOGW << "Param is empty.";
    emit logFileUploadDone(false);
    return;
  }
  // A cancel that came while the credentials were fetched ends the run here, before anything is
  // stored.
  if (cancel_) {
    finished_ = true;
    emit uploadFinsined(false, log_id_);
    return;
  }
  emit logFileUploadDone(PutFile(*param));
}

bool OssExportLogUploader::PutFile(const OssTokenRequester::OssUploadParam& param) {
  {
    // Opened only to find an unreadable archive early; the scope closes it before the upload opens
    // the path itself.
    QFile file(task_.path);
    if (!file.open(QIODevice::ReadOnly)) {
      LLOGE << "Failed to open log file: " << task_.path.toStdString();
      return false;
    }
  }
  oss::PutTarget target;
  target.endpoint = OssEndpointUrl(param.endpoint);
  target.bucket = param.bucket;
  target.key = param.key;
  target.access_key_id = param.accessKeyId;
  target.access_key_secret = param.accessKeySecret;
  target.security_token = param.securityToken;
  {
    // The path is copied under the lock, which is released before the blocking upload, so a long
    // transfer does not hold up other users of the setting.
    QMutexLocker locker(&OssCa().lock);
    target.ca_file = OssCa().path;
  }
  const oss::PutResult result = oss::PutObjectFromFile(target, task_.path.toStdString());
  if (result.ok) {
    LLOGI << "Upload log successfully.";
    return true;
  }
  LLOGI << "Failed to upload app log.Error code: " << result.error_code << "Error message: " << result.error_message;
  return false;
}

void OssExportLogUploader::OnFileUploadDone(bool success) {
  if (finished_) return;
  // PutFile does not see the flag, so a cancel during the transfer takes effect here: the object
  // may already be stored, but its key is not reported.
  if (cancel_) {
    finished_ = true;
    emit uploadFinsined(false, log_id_);
    return;
  }
  const auto param = token_requester_->GetParam();
  // Only a stored object is reported to the service; a failed upload ends below without a
  // callback.
  if (success && param) {
    ReportUploadStatus(true, param->key);
    return;
  }
  finished_ = true;
  emit uploadFinsined(false, log_id_);
}

void OssExportLogUploader::ReportUploadStatus(bool success, const std::string& key) {
  LLOGI << "[OssExportLogUploader]: ReportUploadStatus " << counter_;
  const QUrl url = LogServiceUrl(QStringLiteral("/app/service/common/callback"));
  QJsonObject body;
  body["key"] = QString::fromStdString(key);
  body["successFlag"] = success;
  body["type"] = "veyra";
  QNetworkRequest request(url);
  request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
  request.setOriginatingObject(this);
  // A connection that stays silent for 30 seconds is aborted and reaches onReply as an error, so a
  // stalled service cannot keep the run open.
  request.setTransferTimeout(30000);
  // Without a host the post fails at once and ends the upload as a failure.
  manager_->post(request, QJsonDocument(body).toJson(QJsonDocument::Indented));
}

void OssExportLogUploader::onReply(QNetworkReply* reply) {
  if (reply->request().originatingObject() != this) return;
  // Deletion waits for the event loop, so the reply can still be read below.
  reply->deleteLater();
  if (finished_) return;
  // Set ahead of the checks, since each branch below ends the run with exactly one signal.
  finished_ = true;
  if (reply->error() != QNetworkReply::NoError) {
    LLOGW << "[OssExportLogUploader] NetworkError err.";
    emit uploadFinsined(false, log_id_);
    return;
  }
  LLOGI << "[OssExportLogUploader]: onReply " << counter_;
  if (cancel_) {
    LLOGW << "[OssExportLogUploader] cancel_.";
    emit uploadFinsined(false, log_id_);
    return;
  }
  const QJsonDocument doc = QJsonDocument::fromJson(reply->readAll());
  if (!doc.isObject()) {
    LLOGW << "[OssExportLogUploader] Reply is not in json format.";
    emit uploadFinsined(false, log_id_);
    return;
  }
  const QJsonObject root = doc.object();
  if (!root.contains("data")) {
    LLOGW << "No data block in json.";
    emit uploadFinsined(false, log_id_);
    return;
  }
  const QJsonObject data = root.value("data").toObject();
  if (!data.contains("logId")) {
    emit uploadFinsined(false, log_id_);
    return;
  }
  // Going through QVariant also accepts a numeric id: 4711 becomes "4711", where the JSON value's
  // own toString would give an empty text.
  log_id_ = data.value("logId").toVariant().toString();
  emit uploadFinsined(true, log_id_);
}

}  // namespace Rureva
