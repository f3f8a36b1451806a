#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

#include <atomic>
#include <memory>
#include <string>

#include "modules/log_uploader/oss_token_requester.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace Rureva {

// Uploads one log archive: temporary credentials from the common service,
// a signed upload to object storage, then the object key reported to the
// service, whose answer carries the log id support asks for. Lives on the
// thread that made it; the upload itself blocks that thread.
class OssExportLogUploader : public QObject {
  Q_OBJECT

 public:
  struct TaskInfo {
    QString path;
    QString remark;
  };

  OssExportLogUploader(const TaskInfo& task, QObject* parent = nullptr);
  ~OssExportLogUploader() override;

  void Execute();
  // Any thread.
  void setCancelFlag(bool cancel) { cancel_ = cancel; }
  void ReportUploadStatus(bool success, const std::string& key);

  // An extra CA bundle the object-storage upload trusts besides the
  // system's (a private deployment's or a test's); empty: the system's only.
  static void SetObjectStorageCaFile(const std::string& path);

 signals:
  void logFileUploadDone(bool success);
  void uploadFinsined(bool success, QString log_id);

 public slots:
  void onRequestFinished(bool success, std::shared_ptr<Rureva::OssTokenRequester::OssUploadParam> param);
  void onReply(QNetworkReply* reply);

 private:
  void OnFileUploadDone(bool success);
  bool PutFile(const OssTokenRequester::OssUploadParam& param);

  std::atomic<bool> cancel_{false};
  TaskInfo task_;
  std::shared_ptr<OssTokenRequester> token_requester_;
  QNetworkAccessManager* manager_ = nullptr;
  QString log_id_;
  int counter_ = 0;
  bool finished_ = false;
};

}  // namespace Rureva
