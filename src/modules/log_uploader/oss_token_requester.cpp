/*
 * Fetches the upload credentials from the common service with a single JSON post. Request builds
 * the body and sends it, onReply checks the answer layer by layer, and ParseDataObject turns its
 * data block into param_. The outcome is told through the finished signal, with the parameters on
 * success and null on failure. GetParam gives the same object afterwards and stays null until a
 * reply was parsed in full.
 */
#include "modules/log_uploader/oss_token_requester.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QLocale>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include "llog/llog.h"
#include "modules/network/network_manager.h"
#include "utilities/helper/helper.h"

namespace Rureva {

// These names must match the fields of the service's data block exactly; ParseDataObject requires
// all eight.
const char* const OssTokenRequester::kAccessKeyId = "accessKeyId";
const char* const OssTokenRequester::kAccessKeySecret = "accessKeySecret";
const char* const OssTokenRequester::kBucket = "bucket";
const char* const OssTokenRequester::kEndpoint = "endpoint";
const char* const OssTokenRequester::kKey = "key";
const char* const OssTokenRequester::kRegion = "region";
const char* const OssTokenRequester::kSecurityToken = "securityToken";
const char* const OssTokenRequester::kUrl = "url";

namespace {

// Decided once per process, from the system locale's territory.
QString OssRequestCountry() {
  static const QString country = QLocale::system().territory() == QLocale::China ? "CN" : "US";
  return country;
}

}  // namespace

// setPath replaces whatever path the base has, so `path` must be the full one and start with a
// slash. Callers can test the result with isValid.
QUrl LogServiceUrl(const QString& path) {
  const QString base = NetWorkManager::CommonServiceBase(true);
  if (base.isEmpty()) return QUrl();
  QUrl url(base);
  url.setPath(path);
  return url;
}

OssTokenRequester::OssTokenRequester(QObject* parent) : QObject(parent), manager_(new QNetworkAccessManager(this)) {
  // Registered so that the shared pointer can travel as a signal argument through queued
  // connections.
  qRegisterMetaType<std::shared_ptr<OssUploadParam>>();
  connect(manager_, &QNetworkAccessManager::finished, this, &OssTokenRequester::onReply);
}

QByteArray OssTokenRequester::GenerateJsonContent(const QString& fileType, const QString& remark) const {
  QJsonObject body;
  body["appLocalId"] = 0;
  body["country"] = OssRequestCountry();
  // The serial sent is the host's UUID, not one read from a camera.
  body["deviceSerial"] = Helper::GetHostUUID();
  body["fileType"] = fileType;
  body["remark"] = remark;
  body["type"] = "veyra";
  return QJsonDocument(body).toJson(QJsonDocument::Indented);
}

// True means that an answer will come through finished, not that anything was sent: without a host
// it is true as well, and the failure follows.
bool OssTokenRequester::Request(const QString& fileType, const QString& remark) {
  if (posted_) {
    LLOGI << "Request has been already posted.";
    return false;
  }
  // Set before the host is checked, so a requester that found no host is used up too; a new try
  // needs a new requester.
  posted_ = true;
  const QUrl url = LogServiceUrl(QStringLiteral("/app/service/common/info"));
  if (!url.isValid()) {
    LLOGI << "log upload skipped: no common service host is set";
    // Answered from the event loop, as a reply would be.
    QTimer::singleShot(0, this, [this] { emit finished(false, nullptr); });
    return true;
  }
  QNetworkRequest request(url);
  request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
  request.setOriginatingObject(this);
  // A transfer that stalls for 30 seconds ends as a network error, which onReply turns into a
  // failed finish.
  request.setTransferTimeout(30000);
  manager_->post(request, GenerateJsonContent(fileType, remark));
  return true;
}

// Checks all fields before it stores anything, so a block with one missing leaves param_ as it
// was.
bool OssTokenRequester::ParseDataObject(const QJsonObject& data) {
  for (const char* key : {kAccessKeyId, kAccessKeySecret, kBucket, kEndpoint, kKey, kRegion, kSecurityToken, kUrl}) {
    // Only presence is checked, not type or content.
    if (!data.contains(QLatin1String(key))) {
      LLOGW << "Data block is not integrete.";
      return false;
    }
  }
  // A value that is not a string becomes an empty text: a region of 7 passes the check above and
  // is stored as "".
  auto text = [&data](const char* key) { return data.value(QLatin1String(key)).toString().toStdString(); };
  auto param = std::make_shared<OssUploadParam>();
  param->accessKeyId = text(kAccessKeyId);
  param->accessKeySecret = text(kAccessKeySecret);
  param->securityToken = text(kSecurityToken);
  param->bucket = text(kBucket);
  param->endpoint = text(kEndpoint);
  param->key = text(kKey);
  param->region = text(kRegion);
  param->url = text(kUrl);
  // Assigned once complete, so GetParam never hands out a half-filled object.
  param_ = param;
  return true;
}

void OssTokenRequester::onReply(QNetworkReply* reply) {
  if (reply->request().originatingObject() != this) return;
  reply->deleteLater();
  // Besides connection failures and the timeout, Qt also reports HTTP error statuses such as 404
  // or 500 here, so their bodies are not parsed.
  if (reply->error() != QNetworkReply::NoError) {
    emit finished(false, nullptr);
    return;
  }
  const QJsonDocument doc = QJsonDocument::fromJson(reply->readAll());
  if (!doc.isObject()) {
    LLOGW << "Reply is not in json format.";
    emit finished(false, nullptr);
    return;
  }
  const QJsonObject root = doc.object();
  if (!root.contains("data")) {
    LLOGW << "No data block in json.";
    emit finished(false, nullptr);
    return;
  }
  // A data value that is not an object turns into an empty one and fails on the first missing
  // field.
  if (!ParseDataObject(root.value("data").toObject())) {
    LLOGW << "Fail to parse data.";
    emit finished(false, nullptr);
    return;
  }
  // param_ was set by the parse just above, so a success always carries parameters.
  emit finished(true, param_);
}

}  // namespace Rureva
