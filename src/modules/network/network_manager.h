#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QJsonObject>
#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <functional>
#include <map>
#include <memory>

#include "utilities/helper/version_info.h"

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

namespace Rureva {

class ClientUpgradeTask;
class FirmwareUpgradeTask;

// Everything one request needs: which identifying headers it carries and
// their values. Callers start from an empty record and set what they need.
struct NetworkParams {
  QNetworkRequest* request_ = nullptr;
  QString firmware_version_;
  QString serial_num_;
  bool json_body_ = false;
  bool is_https_ = false;
  bool send_device_info_ = false;
  bool send_client_id_ = false;
  QString user_token_;
  QString device_id_;
  bool send_user_token_ = false;
  bool send_device_id_ = false;
  QString upload_temp_token_;
  bool send_upload_temp_token_ = false;
  std::map<QByteArray, QByteArray> extra_headers_;
};

// The offered translation package.
struct TranslationInfo {
  QString app_;
  bool is_enabled_ = false;
  QString url_;
  QString version_;
};

// Product id to the path of its firmware check; the signed path from the
// product's lowest signed firmware version on.
QString FirmwareCheckPath(quint16 pid, const QString& firmware_version);
// Whether a firmware package of `version` for product `pid` carries a
// signature block before its digest.
bool UseSignedFirmwarePackage(unsigned short pid, const QString& version);
// The key of the release notes for an application language.
QString ReleaseNotesKey(const QString& language);
// Reads an update-service answer. `firmware` selects the stricter reading of
// the firmware check; `language` picks the notes.
VersionInfo ParseUpdateAnswer(int http_status, const QByteArray& body, bool firmware, const QString& language);
// Reads a translation-check answer; false when the service refused it.
bool ParseTranslationAnswer(int http_status, const QByteArray& body, TranslationInfo& info);
// Whether a firmware package's MD5 matches its payload. The 16-byte digest
// follows the payload and is itself followed by the 256-byte signature block
// of a signed package.
bool FirmwarePackageDigestMatches(const QByteArray& package, bool signed_package);
// Why a finished download is refused; empty when it is accepted.
QString DownloadFailureReason(int http_status, int network_error, const QString& error_text, qint64 body_size,
                              bool has_content_length, qint64 content_length, bool compressed);

// The application's one HTTP client. Every request carries the same TLS
// settings (peers are always verified) and the identifying headers its record
// asks for. Replies belong to the caller, who releases them with deleteLater.
class NetWorkManager : public QObject {
  Q_OBJECT

 public:
  static NetWorkManager* Singleton();
  ~NetWorkManager() override;

  QNetworkReply* Get(const QString& url, const QMap<QString, QString>& query, NetworkParams params, int timeout_ms);
  QNetworkReply* Get(const QString& url, NetworkParams& params, int timeout_ms);
  QNetworkReply* Get(const QString& url, int timeout_ms);
  QNetworkReply* Post(const QString& url, const QJsonObject& body, NetworkParams params, int timeout_ms);
  QNetworkReply* Post(const QString& url, const QByteArray& body, NetworkParams& params, int timeout_ms);
  void InitNetworkRequest(const NetworkParams& params);

  // The address of `url` with `query` appended in ascending key order, keys
  // and values percent-encoded so that no value can add a parameter.
  static QString UrlWithQuery(const QString& url, const QMap<QString, QString>& query);

  // Host names (with ":port" when not 443) of the common service. Nothing is
  // asked of the service while the chosen host is empty.
  static void SetCommonServiceHosts(const QString& production, const QString& test);
  // "https://<host>/app/v1/common/", or empty when that host is not set.
  static QString CommonServiceBase(bool honour_test_switch);

  // The update checks. Each sent check hands its task exactly one answer
  // (`CheckNewCallBack`), also when it fails; a task destroyed before then
  // is not called. False when nothing was sent (no task, no host). The
  // firmware check is aborted by the task's `shouldClose()`.
  bool GetClientVerInfo(ClientUpgradeTask* task);
  bool CheckNewFirmware(const CameraVersionInfo& info, FirmwareUpgradeTask* task);

  // Fetches the package at the task's `GetDownloadUrl()` as given, reporting
  // progress to `DownloadingCallBack` and the end, once, to
  // `DownloadedCallBack` with the verdict of the transfer and the whole
  // body; the end also goes to usage analytics. The task's `shouldClose()`
  // aborts it; nothing is retried. The package's digest is the task's to
  // check.
  void DownloadFirmware(FirmwareUpgradeTask* task);

  // The translation package: check, then download and unpack when the
  // offered version differs from the stored one.
  bool UpdateTranslation();
  void UpdateTranslation(const TranslationInfo& info);
  bool ExtractTranslationFile(const QString& zip_path);
  // Where packages are unpacked; the application's translation folder unless
  // set (tests).
  static void SetTranslationDirOverride(const QString& dir);
  // Called after every translation attempt with whether the package was
  // installed (tests and the shell's reload).
  void SetTranslationFinishedHook(std::function<void(bool installed)> hook);

 private:
  NetWorkManager();
  QNetworkReply* StartGet(const QString& url, NetworkParams& params, int timeout_ms);
  QString TranslationDir() const;

  QNetworkAccessManager* manager_ = nullptr;
  std::function<void(bool)> translation_finished_;
};

}  // namespace Rureva
