#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QProcess>
#include <QtCore/QString>
#include <QtCore/QTemporaryDir>

#include <functional>
#include <memory>

// A loopback HTTPS server (Python's http.server) with a certificate from a
// throwaway CA made with the openssl tool, in a private temporary folder.
// The server runs until the fixture is destroyed.
class HttpsFixture {
 public:
  // `script` is the server program, run as `script ROOT CERT KEY`; empty:
  // the network tests' own server.
  explicit HttpsFixture(const QString& script = QString());
  ~HttpsFixture();

  bool Start();
  quint16 port() const { return port_; }
  QString root() const { return dir_.path(); }
  QString caPath() const { return dir_.filePath("ca.pem"); }
  QString host() const { return QStringLiteral("localhost:%1").arg(port_); }
  QString url(const QString& path) const { return QStringLiteral("https://localhost:%1%2").arg(port_).arg(path); }
  // Writes a file under the served root (folders are created).
  bool WriteFile(const QString& relative, const QByteArray& data) const;
  QString error() const { return error_; }
  // Adds this server's CA to the process's default TLS configuration.
  void TrustCa() const;

 private:
  bool RunOpenssl(const QStringList& args);

  QString script_;
  QTemporaryDir dir_;
  std::unique_ptr<QProcess> server_;
  quint16 port_ = 0;
  QString error_;
};

// A firmware package as the update service delivers it: payload, MD5 of the
// payload, then the 256-byte signature block of a signed package.
QByteArray FirmwarePackage(const QByteArray& payload, bool signed_package);

// Runs the event loop until `done` holds; false when `timeout_ms` passed first.
bool RunEventsUntil(const std::function<bool()>& done, int timeout_ms, int slice_ms);

// Stands in for a task whose shouldClose() aborts its pending requests.
class AbortSource : public QObject {
  Q_OBJECT
 signals:
  void shouldClose();
};
