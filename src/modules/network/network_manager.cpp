/*
 * Sends the application's HTTP requests and turns the answers into update, firmware and
 * translation results. Requests pass through one place that sets TLS and the identifying headers,
 * and the service addresses are built from a host record guarded by a mutex. Each operation
 * returns at once; its work continues in a handler of the reply's finished signal, which parses
 * the answer with the free functions, informs the task if it still exists and releases the reply.
 * The translation update chains two such requests, then unpacks the package and records its
 * version. The handlers need a running event loop.
 */
#include "modules/network/network_manager.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QMutex>
#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtCore/QUrlQuery>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>
#include <QtNetwork/QSslConfiguration>
#include <QtNetwork/QSslError>

#include "llog/llog.h"
#include "modules/analysis/event_tracker.h"
#include "modules/network/client_upgrade_task.h"
#include "modules/network/firmware_upgrade_task.h"
#include "settings/app_settings.h"
#include "utilities/helper/helper.h"
#include "utilities/helper/path_helper.h"
#include "utilities/helper/zip_helper.h"

namespace Rureva {

namespace {

// One product's firmware check: the two service paths and the version that decides between them.
struct NetFirmwarePathRow {
  quint16 pid;
  const char* lowest_signed;
  const char* plain;
  const char* signed_path;
};

const NetFirmwarePathRow kNetFirmwarePaths[] = {
    {0x4C01, "v1.4.8.8_build1", "upgrade/veyra_firmware", "upgrade/veyra_firmware_v2"},
    {0x4C02, "v6.0.6.8_build1", "upgrade/veyraqtr3_firmware", "upgrade/veyraqtr3_firmware_v2"},
    {0x4C03, "v3.3.0.8_build1", "upgrade/veyraqtr2host_firmware", "upgrade/veyraqtr2host_firmware_v2"},
    {0x4C04, "v3.3.0.8_build1", "upgrade/veyraqtr2gimbal_firmware", "upgrade/veyraqtr2gimbal_firmware_v2"},
    {0x4C05, "v0.3.5.8_build1", "upgrade/veyraqtr3host_firmware", "upgrade/veyraqtr3host_firmware_v2"},
    {0x4C06, "v0.3.5.8_build1", "upgrade/veyraqtr3gimbal_firmware", "upgrade/veyraqtr3gimbal_firmware_v2"},
};

// Null for a product that is not in the table; both callers handle that case themselves.
const NetFirmwarePathRow* NetFindFirmwareRow(quint16 pid) {
  for (const auto& row : kNetFirmwarePaths) {
    if (row.pid == pid) return &row;
  }
  return nullptr;
}

// The lock guards all three strings, which static functions may read and write from different
// threads. Readers copy a string out while they hold it.
struct NetServiceHosts {
  QMutex lock;
  QString production;
  QString test;
  QString translation_dir;
};

NetServiceHosts& NetHosts() {
  static NetServiceHosts hosts;
  return hosts;
}

// A missing member, or one that is not an object, becomes an empty object. Lookups can therefore
// be chained through an incomplete answer without a check at each level.
QJsonObject NetObjectMember(const QJsonObject& object, const char* key) {
  const QJsonValue value = object.value(QLatin1String(key));
  return value.isObject() ? value.toObject() : QJsonObject();
}

// A missing or non-numeric code counts as 0, the success value, so callers have to judge the rest
// of the answer by its own members.
int NetAnswerCode(const QJsonObject& root) {
  const QJsonValue code = root.value(QLatin1String("code"));
  return code.isDouble() ? code.toInt() : 0;
}

// When the most recent firmware download started, in milliseconds since the
// epoch; touched only on the event-loop thread.
qint64 g_net_download_start_ms = 0;

bool NetIsHttps(const QString& url) { return url.startsWith(QLatin1String("https")); }

// Only logs; the result is still delivered by the finished signal, which follows an error as well.
// The reply is also the context object, so the connections end with it.
void NetLogReplyError(QNetworkReply* reply, bool as_error) {
  QObject::connect(reply, &QNetworkReply::errorOccurred, reply, [reply, as_error](QNetworkReply::NetworkError code) {
    if (as_error) {
      LLOGE << "ERROR CODE: " << static_cast<int>(code) << ", ERROR INFO: " << reply->errorString().toStdString();
    } else {
      LLOGI << "ERROR CODE: " << static_cast<int>(code) << ", ERROR INFO: " << reply->errorString().toStdString();
    }
  });
  // The errors are logged and not ignored, so a connection whose certificate fails verification is
  // still refused by Qt.
  QObject::connect(reply, &QNetworkReply::sslErrors, reply, [](const QList<QSslError>& errors) {
    LLOGE << "SSL ERROR! size: " << errors.size();
    for (const auto& error : errors) LLOGE << "ERROR INFO: " << error.errorString().toStdString();
  });
}

}  // namespace

QString FirmwareCheckPath(quint16 pid, const QString& firmware_version) {
  const NetFirmwarePathRow* row = NetFindFirmwareRow(pid);
  // An unknown product falls back to the same path as the plain one of the first table row,
  // whatever its version is.
  if (!row) return QStringLiteral("upgrade/veyra_firmware");
  return QLatin1String(Helper::IsNewerOrEqualVersionIgnoreBuild(firmware_version, QLatin1String(row->lowest_signed))
                           ? row->signed_path
                           : row->plain);
}

bool UseSignedFirmwarePackage(unsigned short pid, const QString& version) {
  const NetFirmwarePathRow* row = NetFindFirmwareRow(pid);
  // Strictly newer, unlike the path choice above: a package whose version equals lowest_signed is
  // treated as unsigned, and so is any package of an unknown product.
  return row && Helper::IsNewerVersionIgnoreBuild(version, QLatin1String(row->lowest_signed));
}

// Matches the whole name, case included: "fr" gives "fr_fr", while an unlisted name such as "pt"
// gives "en_us".
QString ReleaseNotesKey(const QString& language) {
  static const char* const kKeys[][2] = {
      {"Chinese-Traditional", "zh_tw"}, {"ko", "ko_kr"}, {"Chinese-Simplified", "zh_cn"}, {"es", "es_es"},
      {"ja", "ja_jp"}, {"fr", "fr_fr"}, {"de", "de_de"}, {"it", "it_it"}, {"ru", "ru_ru"}};
  for (const auto& entry : kKeys) {
    if (language == QLatin1String(entry[0])) return QLatin1String(entry[1]);
  }
  return QStringLiteral("en_us");
}

// The result is filled in from the top, and success_ is set only at the very end, so each early
// return hands back a record that was never marked successful.
VersionInfo ParseUpdateAnswer(int http_status, const QByteArray& body, bool firmware, const QString& language) {
  VersionInfo info;
  if (http_status != 200) {
    LLOGE << "response status code: " << http_status << "\n result : \n" << body.toStdString();
    return info;
  }
  const QJsonObject root = QJsonDocument::fromJson(body).object();
  const int code = NetAnswerCode(root);
  if (code != 0) {
    LLOGE << (firmware ? "check new firmware return code : " : "check new client return code : ") << code;
    return info;
  }
  // The firmware check insists on both nested objects. The client check goes on without them, and
  // the fields read below then come out empty.
  if (firmware && (!root.value(QLatin1String("data")).isObject() ||
                   !root.value(QLatin1String("data")).toObject().value(QLatin1String("appVersion")).isObject())) {
    LLOGE << "check new firmware failed";
    return info;
  }
  const QJsonObject version = NetObjectMember(NetObjectMember(root, "data"), "appVersion");
  info.new_version_ = version.value(QLatin1String("version")).toString();
  info.download_url_ = version.value(QLatin1String("download_url")).toString();
  info.important_ = version.value(QLatin1String("important_tag")).toBool(false);
  if (!firmware) info.forced_ = version.value(QLatin1String("forced")).toBool(false);
  if (firmware) {
    LLOGI << "get new fw version: " << info.new_version_.toStdString();
  } else {
    LLOGI << "get new client version: " << info.new_version_.toStdString();
  }
  const QJsonObject descriptions = NetObjectMember(version, "descriptions");
  const QString key = ReleaseNotesKey(language);
  // English replaces a language that has no entry at all. An entry that exists but has no usable
  // note gives empty notes, without a second try in English.
  const QJsonObject entry = descriptions.contains(key) ? NetObjectMember(descriptions, key.toLatin1().constData())
                                                       : NetObjectMember(descriptions, "en_us");
  info.notes_ = entry.value(QLatin1String("note")).toString();
  info.success_ = true;
  return info;
}

// Info is left untouched when this returns false. Members missing from an accepted answer become
// empty strings, and the caller checks for an empty url before downloading.
bool ParseTranslationAnswer(int http_status, const QByteArray& body, TranslationInfo& info) {
  if (http_status != 200) {
    LLOGE << "response status code: " << http_status << "\n result : \n" << body.toStdString();
    return false;
  }
  const QJsonObject root = QJsonDocument::fromJson(body).object();
  const int code = NetAnswerCode(root);
  if (code != 0) {
    LLOGE << "check new client return code : " << code;
    return false;
  }
  const QJsonObject record = NetObjectMember(NetObjectMember(root, "data"), "translation");
  info.app_ = record.value(QLatin1String("app")).toString();
  info.is_enabled_ = record.value(QLatin1String("isEnabled")).toBool(false);
  info.url_ = record.value(QLatin1String("url")).toString();
  info.version_ = record.value(QLatin1String("version")).toString();
  LLOGI << "get new translation version: " << info.version_.toStdString();
  return true;
}

bool FirmwarePackageDigestMatches(const QByteArray& package, bool signed_package) {
  // A signed package of 1000 bytes has a trailer of 272, so its payload is bytes 0 to 727, the
  // digest starts at 728 and the signature at 744. Unsigned, the same size gives a payload of 984
  // bytes.
  const qsizetype trailer = 16 + (signed_package ? 256 : 0);
  const qsizetype payload = package.size() - trailer;
  // Also rejects a package no longer than its trailer, for which the size would be zero or
  // negative and must not reach the hash.
  if (payload <= 0) return false;
  const QByteArray calc = QCryptographicHash::hash(QByteArrayView(package.constData(), payload),
                                                   QCryptographicHash::Md5);
  return calc == package.mid(payload, 16);
}

QString DownloadFailureReason(int http_status, int network_error, const QString& error_text, qint64 body_size,
                              bool has_content_length, qint64 content_length, bool compressed) {
  // Both values are needed: a transfer cut off halfway can already have status 200 and still carry
  // a network error. The fallback text keeps the reason from being empty, which would mean
  // success.
  if (http_status != 200 || network_error != 0) return error_text.isEmpty() ? QStringLiteral("request failed") : error_text;
  if (body_size == 0) return QStringLiteral("empty response body");
  // Content-Length counts the bytes as sent, while the body has been decompressed by then, so the
  // two are comparable only without compression. 900 announced and 850 received is a mismatch.
  if (!compressed && has_content_length && content_length != body_size) return QStringLiteral("response body size mismatch");
  return QString();
}

// Created on the first call and tied to that caller's thread, as is its access manager; requests
// have to be started from the same thread.
NetWorkManager* NetWorkManager::Singleton() {
  static NetWorkManager manager;
  return &manager;
}

NetWorkManager::NetWorkManager() : manager_(new QNetworkAccessManager()) {}

// The access manager was created without a parent, so nothing else deletes it.
NetWorkManager::~NetWorkManager() { delete manager_; }

// Works on the request that params points to and does nothing when that is null. The URL and the
// timeout are left to the caller.
void NetWorkManager::InitNetworkRequest(const NetworkParams& params) {
  QNetworkRequest* request = params.request_;
  if (!request) return;
  QSslConfiguration tls = request->sslConfiguration();
  tls.setProtocol(QSsl::SecureProtocols);
  tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
  request->setSslConfiguration(tls);
  if (params.json_body_) request->setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
  // Device info already includes the client id, so send_client_id_ matters only when
  // send_device_info_ is off.
  if (params.send_device_info_) {
    request->setRawHeader("X-Client-Id", Helper::GetHostUUID().toUtf8());
    request->setRawHeader("X-Device-Serial", params.serial_num_.toUtf8());
    request->setRawHeader("X-Firmware-Version", params.firmware_version_.toUtf8());
  } else if (params.send_client_id_) {
    request->setRawHeader("X-Client-Id", Helper::GetHostUUID().toUtf8());
  }
  if (params.send_user_token_) request->setRawHeader("X-User-Token", params.user_token_.toUtf8());
  if (params.send_device_id_) request->setRawHeader("deviceId", params.device_id_.toUtf8());
  if (params.send_upload_temp_token_) request->setRawHeader("x-upload-temp-token", params.upload_temp_token_.toUtf8());
  // Applied last on purpose to note when adding headers: setRawHeader replaces a value of the same
  // name, so an extra header wins over those set above.
  for (const auto& [name, value] : params.extra_headers_) request->setRawHeader(name, value);
}

// The first separator is a question mark, so url must not have a query yet. A map of a to "1" and
// b to "x&y" appends "?a=1&b=x%26y"; an empty map leaves url unchanged.
QString NetWorkManager::UrlWithQuery(const QString& url, const QMap<QString, QString>& query) {
  QString text = url;
  bool first = true;
  for (auto it = query.cbegin(); it != query.cend(); ++it) {
    text += first ? QLatin1Char('?') : QLatin1Char('&');
    first = false;
    text += QString::fromLatin1(QUrl::toPercentEncoding(it.key()));
    text += QLatin1Char('=');
    text += QString::fromLatin1(QUrl::toPercentEncoding(it.value()));
  }
  return text;
}

QNetworkReply* NetWorkManager::StartGet(const QString& url, NetworkParams& params, int timeout_ms) {
  QNetworkRequest request;
  params.request_ = &request;
  params.json_body_ = false;
  params.is_https_ = NetIsHttps(url);
  InitNetworkRequest(params);
  request.setUrl(QUrl(url, QUrl::TolerantMode));
  // Zero or a negative value leaves the transfer timeout unset, which the firmware download relies
  // on.
  if (timeout_ms > 0) request.setTransferTimeout(timeout_ms);
  QNetworkReply* reply = manager_->get(request);
  // The request lives on this stack frame and params belongs to the caller, so the pointer is
  // cleared before it would dangle. Qt keeps its own copy of the request for the reply.
  params.request_ = nullptr;
  return reply;
}

QNetworkReply* NetWorkManager::Get(const QString& url, const QMap<QString, QString>& query, NetworkParams params,
                                   int timeout_ms) {
  return StartGet(UrlWithQuery(url, query), params, timeout_ms);
}

QNetworkReply* NetWorkManager::Get(const QString& url, NetworkParams& params, int timeout_ms) {
  return StartGet(url, params, timeout_ms);
}

QNetworkReply* NetWorkManager::Get(const QString& url, int timeout_ms) {
  NetworkParams params;
  return StartGet(url, params, timeout_ms);
}

QNetworkReply* NetWorkManager::Post(const QString& url, const QJsonObject& body, NetworkParams params, int timeout_ms) {
  QNetworkRequest request;
  // Params is a copy here, so the pointer to the local request disappears with it and needs no
  // clearing.
  params.request_ = &request;
  params.json_body_ = true;
  params.is_https_ = NetIsHttps(url);
  InitNetworkRequest(params);
  request.setUrl(QUrl(url, QUrl::TolerantMode));
  if (timeout_ms > 0) request.setTransferTimeout(timeout_ms);
  return manager_->post(request, QJsonDocument(body).toJson(QJsonDocument::Indented));
}

QNetworkReply* NetWorkManager::Post(const QString& url, const QByteArray& body, NetworkParams& params, int timeout_ms) {
  QNetworkRequest fresh;
  // A caller may supply its own prepared request, which is then completed and sent, with
  // json_body_ left as the caller set it. Otherwise a local one is used, and the pointer is
  // cleared again after sending.
  const bool own_request = params.request_ == nullptr;
  if (own_request) {
    params.request_ = &fresh;
    params.json_body_ = false;
  }
  params.is_https_ = NetIsHttps(url);
  InitNetworkRequest(params);
  params.request_->setUrl(QUrl(url, QUrl::TolerantMode));
  if (timeout_ms > 0) params.request_->setTransferTimeout(timeout_ms);
  QNetworkReply* reply = manager_->post(*params.request_, body);
  if (own_request) params.request_ = nullptr;
  return reply;
}

void NetWorkManager::SetCommonServiceHosts(const QString& production, const QString& test) {
  NetServiceHosts& hosts = NetHosts();
  QMutexLocker locker(&hosts.lock);
  hosts.production = production;
  hosts.test = test;
}

QString NetWorkManager::CommonServiceBase(bool honour_test_switch) {
  NetServiceHosts& hosts = NetHosts();
  // Held until the function returns. QMutex is not recursive by default, so nothing called from
  // here may come back for the host record.
  QMutexLocker locker(&hosts.lock);
  QString host = hosts.production;
  if (honour_test_switch && AppSettings::Singleton()->useTestServer()) {
    LLOGI << "use test";
    host = hosts.test;
  }
  if (host.isEmpty()) return QString();
  return QStringLiteral("https://") + host + QStringLiteral("/app/v1/common/");
}

bool NetWorkManager::GetClientVerInfo(ClientUpgradeTask* task) {
  if (!task) return false;
  const QString base = CommonServiceBase(true);
  if (base.isEmpty()) return false;
  NetworkParams params;
  params.send_client_id_ = true;
  QNetworkReply* reply = Get(base + QStringLiteral("upgrade/veyra_controller_mac"), params, 30000);
  NetLogReplyError(reply, false);
  // Finished is also emitted after an error or a timeout, and that is what gives the task its one
  // answer. The guarded pointer covers a task destroyed while the request is running.
  connect(reply, &QNetworkReply::finished, this, [reply, target = QPointer<ClientUpgradeTask>(task)]() {
    // Without any HTTP response the attribute is invalid and converts to 0, which the parser
    // rejects like any status other than 200.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const VersionInfo info = ParseUpdateAnswer(status, reply->readAll(), false, AppSettings::Singleton()->curLanguage());
    if (target) target->CheckNewCallBack(info);
    reply->deleteLater();
  });
  return true;
}

bool NetWorkManager::CheckNewFirmware(const CameraVersionInfo& info, FirmwareUpgradeTask* task) {
  if (!task) return false;
  const QString base = CommonServiceBase(true);
  if (base.isEmpty()) return false;
  NetworkParams params;
  params.send_device_info_ = true;
  params.serial_num_ = info.serial_num_;
  params.firmware_version_ = info.firmware_version_;
  QNetworkReply* reply = Get(base + FirmwareCheckPath(info.pid_, info.firmware_version_), params, 30000);
  // Aborting also emits finished, so a task that closes but still exists gets its callback with an
  // unsuccessful answer.
  connect(task, &FirmwareUpgradeTask::shouldClose, reply, &QNetworkReply::abort);
  NetLogReplyError(reply, true);
  connect(reply, &QNetworkReply::finished, this, [reply, info, target = QPointer<FirmwareUpgradeTask>(task)]() {
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    VersionInfo answer = ParseUpdateAnswer(status, reply->readAll(), true, AppSettings::Singleton()->curLanguage());
    // The service's answer is not read for these two values; they come from the camera that was
    // asked about, so that the task can tell which camera the answer belongs to.
    if (answer.success_) {
      answer.pid_ = info.pid_;
      answer.serial_num_ = info.serial_num_;
    }
    if (target) target->CheckNewCallBack(answer);
    reply->deleteLater();
  });
  return true;
}

void NetWorkManager::DownloadFirmware(FirmwareUpgradeTask* task) {
  if (!task) return;
  const QString url = task->GetDownloadUrl();
  LLOGI << "DownloadFirmware: url: " << url.toStdString();
  g_net_download_start_ms = QDateTime::currentMSecsSinceEpoch();
  // No timeout is set and no identifying headers are added, since the default record asks for
  // none.
  QNetworkReply* reply = Get(url, 0);
  const QPointer<FirmwareUpgradeTask> target(task);
  connect(task, &FirmwareUpgradeTask::shouldClose, reply, &QNetworkReply::abort);
  connect(reply, &QNetworkReply::finished, this, [reply, target]() {
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const int error = static_cast<int>(reply->error());
    const QByteArray body = reply->readAll();
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    const bool compressed = !reply->rawHeader("Content-Encoding").isEmpty();
    const QString reason = DownloadFailureReason(status, error, reply->errorString(), body.size(), length.isValid(),
                                                 length.toLongLong(), compressed);
    LLOGI << "DownloadFirmware finished, http_code: " << status << ", error_code: " << error
          << ", size: " << body.size() << ", content_length: " << length.toLongLong()
          << ", compressed: " << (compressed ? 1 : 0);
    if (!reason.isEmpty()) LLOGE << "DownloadFirmware failed: " << reason.toStdString();
    // The body is passed on even when the transfer failed, so the first argument has to be checked
    // before the body is used.
    if (target) target->DownloadedCallBack(reason.isEmpty(), body);
    EventTracker::getInstance()->ReportFinishDownloadFirmwareEvent(
        reason.isEmpty(), QDateTime::currentMSecsSinceEpoch() - g_net_download_start_ms, reason.toStdString());
    reply->deleteLater();
  });
  connect(reply, &QNetworkReply::downloadProgress, this, [target](qint64 received, qint64 total) {
    LLOGI << "download firmware, bytesReceived: " << received << "; bytesTotal:" << total;
    // Without an announced total (-1) or with a total of 0 the quotient is
    // negative or not finite; the task keeps only values that raise its
    // progress and caps the others.
    if (target) target->DownloadingCallBack(static_cast<double>(received) / static_cast<double>(total));
  });
}

void NetWorkManager::SetTranslationDirOverride(const QString& dir) {
  NetServiceHosts& hosts = NetHosts();
  QMutexLocker locker(&hosts.lock);
  hosts.translation_dir = dir;
}

void NetWorkManager::SetTranslationFinishedHook(std::function<void(bool)> hook) {
  translation_finished_ = std::move(hook);
}

// Looked up on each use, so an override set later applies to the next unpacking.
QString NetWorkManager::TranslationDir() const {
  NetServiceHosts& hosts = NetHosts();
  QMutexLocker locker(&hosts.lock);
  return hosts.translation_dir.isEmpty() ? PathHelper::GetCrvTranslationFileDir() : hosts.translation_dir;
}

bool NetWorkManager::UpdateTranslation() {
  // The test switch is not consulted here: translations come from the production host even when
  // the update checks use the test host.
  const QString base = CommonServiceBase(false);
  if (base.isEmpty()) return false;
  QNetworkReply* reply = Get(base + QStringLiteral("translation/veyra"), 30000);
  connect(reply, &QNetworkReply::finished, this, [this, reply]() {
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    TranslationInfo info;
    const bool ok = ParseTranslationAnswer(status, reply->readAll(), info);
    reply->deleteLater();
    if (ok) {
      // The second step reports to the hook itself, so this handler calls it only when the check
      // failed.
      UpdateTranslation(info);
    } else if (translation_finished_) {
      translation_finished_(false);
    }
  });
  return true;
}

void NetWorkManager::UpdateTranslation(const TranslationInfo& info) {
  const auto finish = [this](bool installed) {
    if (translation_finished_) translation_finished_(installed);
  };
  const QString stored = AppSettings::Singleton()->CurrentTranslationVersion();
  // Compares for equality only, so any different version is installed, an older one included. With
  // nothing stored yet, the download goes ahead.
  if (!stored.isEmpty() && stored == info.version_) {
    LLOGI << " Translation is latest! version: " << stored.toStdString();
    finish(false);
    return;
  }
  if (info.url_.isEmpty()) {
    LLOGE << " Download url is empty";
    finish(false);
    return;
  }
  QNetworkReply* reply = Get(info.url_, 60000);
  connect(reply, &QNetworkReply::finished, this, [this, reply, info, finish]() {
    if (reply->error() != QNetworkReply::NoError) {
      reply->deleteLater();
      finish(false);
      return;
    }
    const QByteArray body = reply->readAll();
    reply->deleteLater();
    const QString dir = TranslationDir();
    QDir().mkpath(dir);
    const QString package = dir + QStringLiteral("/translation.zip");
    // Opening for reading and writing does not truncate. If a 900-byte package were left over,
    // writing 500 new bytes would keep 400 old ones at the end, where a zip file has its
    // directory.
    QFile::remove(package);
    QFile file(package);
    if (!file.open(QIODevice::ReadWrite)) {
      LLOGE << "failed to convert reply to download image";
      finish(false);
      return;
    }
    file.write(body);
    // Closing flushes the buffered data, so that the extraction, which opens the file by path,
    // sees the whole package.
    file.close();
    const bool installed = ExtractTranslationFile(package);
    // Recorded only after every entry was unpacked; after a failure the stored version still
    // differs and the next check tries again.
    if (installed) AppSettings::Singleton()->SetTranslationVersion(info.version_);
    if (!QFile::remove(package)) LLOGW << "failed to remove " << package.toStdString();
    finish(installed);
  });
}

// Stops at the first entry that fails and returns false; files written before that stay in the
// folder. An unreadable or empty package fails as well.
bool NetWorkManager::ExtractTranslationFile(const QString& zip_path) {
  const QString dir = TranslationDir();
  QDir().mkpath(dir);
  // Opened once for the whole package: its directory is read and checked
  // once, not again for every entry.
  ZipHelper::Archive archive(zip_path);
  const QStringList entries = archive.FileList();
  if (entries.isEmpty()) {
    LLOGE << "failed to get file list from translation zip file.";
    return false;
  }
  for (const QString& name : entries) {
    const int slash = name.indexOf(QLatin1Char('/'));
    // Drops the first folder of the name: "pack/fr/a.qm" becomes "fr/a.qm", and "a.qm" stays as it
    // is. The folder entry "pack/" itself becomes empty and is skipped.
    const QString relative = slash < 0 ? name : name.mid(slash + 1);
    if (relative.isEmpty()) continue;
    // Checked after the first folder is removed, because this is the part joined to the target
    // folder. "pack//etc/x" looks relative as a whole but leaves "/etc/x", which is refused.
    if (!ZipHelper::IsSafeEntryName(relative) || QDir::isAbsolutePath(relative)) {
      LLOGE << "failed to extract file: " << name.toStdString();
      return false;
    }
    const QString target = dir + QLatin1Char('/') + relative;
    const QString parent = QFileInfo(target).absolutePath();
    if (!QDir().mkpath(parent)) {
      LLOGE << "failed to create directory: " << parent.toStdString();
      return false;
    }
    // The archive is asked for the entry by its full original name; only the target uses the
    // shortened one.
    if (archive.ExtractFile(name, target).isEmpty()) {
      LLOGE << "failed to extract file: " << name.toStdString();
      return false;
    }
  }
  return true;
}

}  // namespace Rureva
