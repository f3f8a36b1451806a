#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QJsonObject>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <memory>
#include <string>

class QNetworkAccessManager;
class QNetworkReply;

namespace Rureva {

// The address of `path` on the common service host the settings chose;
// invalid while no host is set, so nothing is sent anywhere.
QUrl LogServiceUrl(const QString& path);

// Asks the common service for the temporary object-storage credentials, the
// bucket, the endpoint and the object key of one log upload. One requester
// posts at most one request.
class OssTokenRequester : public QObject {
  Q_OBJECT

 public:
  struct OssUploadParam {
    std::string accessKeyId;
    std::string accessKeySecret;
    std::string securityToken;
    std::string bucket;
    std::string endpoint;
    std::string key;
    std::string region;
    std::string url;
  };

  static const char* const kAccessKeyId;
  static const char* const kAccessKeySecret;
  static const char* const kBucket;
  static const char* const kEndpoint;
  static const char* const kKey;
  static const char* const kRegion;
  static const char* const kSecurityToken;
  static const char* const kUrl;

  explicit OssTokenRequester(QObject* parent = nullptr);

  // Posts the request; false, sending nothing, when this requester has
  // already posted one. Without a service host the answer is a failure.
  bool Request(const QString& fileType, const QString& remark);
  QByteArray GenerateJsonContent(const QString& fileType, const QString& remark) const;
  bool ParseDataObject(const QJsonObject& data);
  std::shared_ptr<OssUploadParam> GetParam() const { return param_; }

 signals:
  void finished(bool success, std::shared_ptr<Rureva::OssTokenRequester::OssUploadParam> param);

 public slots:
  void onReply(QNetworkReply* reply);

 private:
  std::shared_ptr<OssUploadParam> param_;
  QNetworkAccessManager* manager_ = nullptr;
  bool posted_ = false;
};

}  // namespace Rureva

Q_DECLARE_METATYPE(std::shared_ptr<Rureva::OssTokenRequester::OssUploadParam>)
