#pragma once

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtNetwork/QLocalSocket>

#include <map>
#include <memory>
#include <string>

class QLocalServer;
class QNetworkAccessManager;

namespace platform {
namespace crashpad {
class CrashReportDatabase;
}  // namespace crashpad
}  // namespace platform

namespace atelier {

// Crash capture of one process: the report database in "crashes", the
// process's annotations and, in the main process, the crash handler. Reports
// leave the machine only while the user consents to data collection.
class CrashpadWrapper : public QObject {
  Q_OBJECT
 public:
  explicit CrashpadWrapper(QObject* parent = nullptr);
  ~CrashpadWrapper() override;

  bool InitCrashpad(bool is_main_process, const std::string& process_name, const std::string& log_dir);
  void InitAnnotationContext(const std::map<std::string, std::string>& annotations);
  void InitAnnotationContext();
  bool InitDatabaseSub();
  void UninitCrashpad();
  void UninitCrashpadMain();
  void UninitCrashpadSub();

  const std::map<std::string, std::string>& annotations() const { return annotations_; }
  // The report database folder of this application.
  static QString DatabasePath();

 public slots:
  void OnSocketClientConnect();
  void OnSocketClientDisconnect();
  void OnSocketReadyReadHandler();
  void OnSocketConnectedHandler();
  void OnSocketDisconnectedHandler();
  void OnSocketErrorHandler(QLocalSocket::LocalSocketError error);

 private:
  bool InitCrashpadMain();
  void UploadPending(const std::string& url);

  std::map<std::string, std::string> annotations_;
  bool is_main_process_ = false;
  QString process_name_;
  std::string log_dir_;
  std::wstring ipc_name_;
  QLocalServer* local_server_ = nullptr;
  QLocalSocket* socket_client_ = nullptr;
  QList<QLocalSocket*> client_sockets_;
  bool crashpad_client_ = true;
  QNetworkAccessManager* network_ = nullptr;
};

}  // namespace atelier
