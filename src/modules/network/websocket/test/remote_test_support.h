#pragma once

// Shared pieces of the remote-control tests: the application object with a
// private home, the Python message modules generated from the schemas, a
// phone (a WebSocket client in Python that is not ours), an HTTP client in
// Python for the page proxy, and a stand-in page host on loopback.

#include <QtCore/QByteArray>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <memory>

namespace remote_test {

// Processes events until `done` answers true or `timeout_ms` has passed.
bool WaitUntil(const std::function<bool()>& done, int timeout_ms = 20000);

// This run's private folder (0700) and the folder of the generated Python
// message modules.
QString RunFolder();
QString PythonModules();

// Runs /usr/bin/python3 with the message modules on its path; the exit code,
// stdout in `out`, stderr in `err`.
int RunPython(const QStringList& arguments, QByteArray* out, QByteArray* err, int timeout_ms = 60000,
              const QByteArray& input = QByteArray());

// A phone: one Python process holding any number of named connections; see
// test/phone.py for the commands.
class Phone {
 public:
  Phone();
  ~Phone();
  QJsonObject Command(const QJsonObject& command, int timeout_ms = 120000);
  QJsonObject Connect(const QString& id, const QString& url, const QString& origin);
  QJsonObject Send(const QString& id, const QJsonObject& request);
  QJsonObject Recv(const QString& id, double timeout_s = 10);
  // The first response with `key` true (and, for value notifications, the
  // given paramType name); the ones before it are in "skipped".
  QJsonObject RecvUntil(const QString& id, const QString& key, const QString& param = QString(),
                        double timeout_s = 15);
  // Every response until `quiet_s` seconds pass without one.
  QJsonArray Drain(const QString& id, double quiet_s = 1.0);
  QJsonObject Close(const QString& id);
  QJsonObject WaitClosed(const QString& id, double timeout_s = 15);

 private:
  QProcess process_;
  QByteArray buffer_;
};

// Request records as the phone's dict form (proto field names).
QJsonObject ControlRequestOf(const QString& token);
QJsonObject HeartbeatRequestOf();
QJsonObject ValueChangeOf(const QString& serial, const QString& param, const QString& value);
QJsonObject ValueChangeWith(const QString& serial, const QString& param, const QString& field,
                            const QJsonObject& record);

// A token stored in the settings `age_s` seconds ago.
QString StoredToken(qint64 age_s = 0);

// The stand-in page host: HTTPS on loopback with a certificate of a CA made
// for this run, trusted by this process's TLS configuration.
class PageHost {
 public:
  PageHost();
  ~PageHost();
  bool Started() const { return port_ != 0; }
  quint16 port() const { return port_; }
  QString Host() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }
  // The requests it received, oldest first (method, path, headers).
  QJsonArray Requests() const;
  void ClearRequests() const;

 private:
  QProcess process_;
  QString folder_;
  quint16 port_ = 0;
};

// One raw HTTP exchange with Python's socket module: sends `request` (in
// pieces, `pause_ms` apart, when given several) and reads until the server
// closes. Returns status, reason, headers (lower-case names), header_names
// (as sent, in order), body (base64), bytes, "closed" and "reset" (the
// connection was reset rather than closed).
QJsonObject HttpExchange(quint16 port, const QList<QByteArray>& pieces, int pause_ms = 0, double timeout_s = 30);

// The resident memory of this process in kilobytes (from /proc).
long ResidentKb();

}  // namespace remote_test
