#include "app_monitor/crash_monitor/crashpad_wrapper.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>
#include <QtCore/QUrl>
#include <QtNetwork/QHttpMultiPart>
#include <QtNetwork/QLocalServer>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include "crashpad/crash_handler.h"
#include "llog/llog.h"
#include "utilities/helper/helper.h"
#include "utilities/helper/regular_file.h"

namespace atelier {
namespace {
// A report is a text page or two plus the memory map; far larger ones are
// not the handler's.
constexpr qint64 kCrashReportMaxBytes = 16 * 1024 * 1024;
}  // namespace

CrashpadWrapper::CrashpadWrapper(QObject* parent) : QObject(parent) {}

CrashpadWrapper::~CrashpadWrapper() {
  qDeleteAll(client_sockets_);
  client_sockets_.clear();
  delete local_server_;
  delete socket_client_;
}

QString CrashpadWrapper::DatabasePath() {
  const QStringList locations = QStandardPaths::standardLocations(QStandardPaths::AppLocalDataLocation);
  const QString base = locations.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)
                                           : locations.first();
  return base + "/crashes";
}

bool CrashpadWrapper::InitCrashpad(bool is_main_process, const std::string& process_name,
                                   const std::string& log_dir) {
  is_main_process_ = is_main_process;
  process_name_ = QString::fromUtf8(process_name.c_str());
  log_dir_ = log_dir;
  if (is_main_process_) return InitCrashpadMain();
  if (!crashpad_client_) return false;
  const bool ok = InitDatabaseSub();
  InitAnnotationContext();
  return ok;
}

void CrashpadWrapper::InitAnnotationContext(const std::map<std::string, std::string>& annotations) {
  if (&annotations == &annotations_) return;
  annotations_ = annotations;
}

void CrashpadWrapper::InitAnnotationContext() {
  if (!crashpad_client_) {
    LLOGE << "crashpad_client_ is null";
    return;
  }
  platform::crashpad::SetProcessAnnotations(annotations_);
}

bool CrashpadWrapper::InitDatabaseSub() {
  auto database = platform::crashpad::CrashReportDatabase::Initialize(DatabasePath().toStdString());
  if (!database) {
    LLOGE << "Failed to initialize crash report database.";
    return false;
  }
  return database->SetUploadsEnabled(true);
}

bool CrashpadWrapper::InitCrashpadMain() {
  LLOGI << "install crash handler..";
  if (!crashpad_client_) {
    LLOGE << "crashpad_client_ is null";
    return false;
  }
  const std::string database_path = DatabasePath().toStdString();
  InitAnnotationContext();
  const std::string url = Rureva::Helper::GetCrashpadServerUrl();
  annotations_["log_dir"] = log_dir_;
  auto database = platform::crashpad::CrashReportDatabase::Initialize(database_path);
  if (!database) {
    LLOGE << "Failed to initialize crash report database.";
    return false;
  }
  database->SetUploadsEnabled(true);
  platform::crashpad::StartHandler(database_path, url, annotations_);
  database.reset();
  UploadPending(url);
  return true;
}

void CrashpadWrapper::UploadPending(const std::string& url) {
  auto database = platform::crashpad::CrashReportDatabase::Initialize(DatabasePath().toStdString());
  if (!database || !database->UploadsEnabled() || database->PendingReports().empty()) return;
  if (!network_) network_ = new QNetworkAccessManager(this);
  const QUrl endpoint(QString::fromStdString(url));
  if (!endpoint.isValid() || endpoint.scheme() != "https") return;
  const std::string databasePath = database->path();
  for (const std::string& report : database->PendingReports()) {
    // Read here, from the descriptor that was checked: a link or FIFO put in
    // place of a listed report is refused, never followed or waited on.
    const QString report_path = QString::fromStdString(report);
    QByteArray body;
    const Rureva::RegularFileError read = Rureva::ReadRegularFile(report_path, kCrashReportMaxBytes, &body);
    if (read != Rureva::RegularFileError::kNone) {
      LLOGW << "crash report " << report << " not sent: " << Rureva::RegularFileErrorText(read);
      continue;
    }
    auto* multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QString("form-data; name=\"upload_file_minidump\"; filename=\"%1\"")
                       .arg(QFileInfo(report_path).fileName()));
    part.setBody(body);
    multi->append(part);
    QNetworkRequest request(endpoint);
    request.setTransferTimeout(30000);
    QNetworkReply* reply = network_->post(request, multi);
    multi->setParent(reply);
    connect(reply, &QNetworkReply::finished, this, [reply, report, databasePath] {
      const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
      if (reply->error() == QNetworkReply::NoError && status >= 200 && status < 300) {
        if (auto db = platform::crashpad::CrashReportDatabase::Initialize(databasePath)) db->MarkUploaded(report);
      }
      reply->deleteLater();
    });
  }
}

void CrashpadWrapper::UninitCrashpad() {
  if (is_main_process_) {
    UninitCrashpadMain();
  } else {
    UninitCrashpadSub();
  }
}

void CrashpadWrapper::UninitCrashpadMain() {
  qDeleteAll(client_sockets_);
  client_sockets_.clear();
  delete local_server_;
  local_server_ = nullptr;
}

void CrashpadWrapper::UninitCrashpadSub() {
  qDeleteAll(client_sockets_);
  client_sockets_.clear();
  delete socket_client_;
  socket_client_ = nullptr;
}

void CrashpadWrapper::OnSocketClientConnect() {
  if (!local_server_) {
    LLOGE << "local_server_ is null";
    return;
  }
  QLocalSocket* socket = local_server_->nextPendingConnection();
  if (!socket) {
    LLOGE << "socket_client is null";
    return;
  }
  connect(socket, &QLocalSocket::disconnected, this, &CrashpadWrapper::OnSocketClientDisconnect);
  client_sockets_.append(socket);
  socket->write(QString::fromStdWString(ipc_name_).toUtf8());
}

void CrashpadWrapper::OnSocketClientDisconnect() {
  auto* socket = qobject_cast<QLocalSocket*>(sender());
  if (!socket) return;
  client_sockets_.removeAll(socket);
}

void CrashpadWrapper::OnSocketReadyReadHandler() {
  auto* socket = qobject_cast<QLocalSocket*>(sender());
  if (!socket) return;
  ipc_name_ = QString::fromUtf8(socket->readAll()).toStdWString();
  if (ipc_name_.empty()) {
    LLOGE << "ipc_name is empty";
    return;
  }
  if (crashpad_client_) {
    InitDatabaseSub();
    InitAnnotationContext();
  }
}

void CrashpadWrapper::OnSocketConnectedHandler() { LLOGI << "socket connect"; }
void CrashpadWrapper::OnSocketDisconnectedHandler() { LLOGI << "socket disconnect"; }
void CrashpadWrapper::OnSocketErrorHandler(QLocalSocket::LocalSocketError error) {
  LLOGI << "socket error" << static_cast<int>(error);
}

}  // namespace atelier
