/*
 * Makes a throwaway CA and a server certificate in a temporary folder, runs a Python HTTPS server
 * on them as a child process, and lets tests put files under the served root. Start() has to
 * succeed before the port, host and addresses mean anything, because the port is read from the
 * server's first line of output. A failed openssl run or server start leaves its text in error_.
 * Two free functions build firmware packages and turn the event loop while a test waits for a
 * condition.
 */
#include "https_fixture.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslConfiguration>

HttpsFixture::HttpsFixture(const QString& script)
    : script_(script.isEmpty() ? QStringLiteral(NETWORK_TEST_DIR "/https_server.py") : script) {
  // The CA's and the server's private keys are written here without a passphrase, so access is
  // limited to the owner.
  QFile::setPermissions(dir_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// This body runs before the members are destroyed, so the server is stopped before its folder is
// removed.
HttpsFixture::~HttpsFixture() {
  if (server_ && server_->state() != QProcess::NotRunning) {
    server_->terminate();
    if (!server_->waitForFinished(10000)) {
      server_->kill();
      server_->waitForFinished(10000);
    }
  }
}

bool HttpsFixture::RunOpenssl(const QStringList& args) {
  QProcess openssl;
  openssl.setWorkingDirectory(dir_.path());
  openssl.start("openssl", args);
  if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0) {
    error_ = "openssl " + args.join(' ') + ": " + QString::fromUtf8(openssl.readAllStandardError());
    return false;
  }
  return true;
}

bool HttpsFixture::WriteFile(const QString& relative, const QByteArray& data) const {
  const QString path = dir_.filePath(relative);
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

bool HttpsFixture::Start() {
  if (!dir_.isValid()) {
    error_ = "no temporary folder";
    return false;
  }
  if (!WriteFile("server.ext", "subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                               "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"))
    return false;
  // Elliptic-curve keys: an RSA key costs the openssl tool a quarter of a
  // second of processor time to make, and each fixture makes two.
  const QStringList key{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  // The third run signs with what the first two leave in the folder: ca.pem and ca.key, then
  // server.csr. The chain stops at the first failure.
  if (!RunOpenssl(QStringList{"req", "-x509"} + key +
                  QStringList{"-days", "2", "-subj", "/CN=test-ca", "-keyout", "ca.key", "-out", "ca.pem"}) ||
      !RunOpenssl(QStringList{"req"} + key +
                  QStringList{"-subj", "/CN=localhost", "-keyout", "server.key", "-out", "server.csr"}) ||
      !RunOpenssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                   "-days", "2", "-extfile", "server.ext", "-out", "server.pem"}))
    return false;
  server_ = std::make_unique<QProcess>();
  server_->setProcessChannelMode(QProcess::SeparateChannels);
  server_->start("/usr/bin/python3", {script_, dir_.path(),
                                      dir_.filePath("server.pem"), dir_.filePath("server.key")});
  if (!server_->waitForStarted(30000)) {
    error_ = "python3 did not start";
    return false;
  }
  // Output can arrive in pieces, so this waits for a whole line; the 30 seconds apply to each
  // wait.
  while (!server_->canReadLine()) {
    if (!server_->waitForReadyRead(30000)) {
      error_ = "server did not report its port: " + QString::fromUtf8(server_->readAllStandardError());
      return false;
    }
  }
  // Text that is not a number converts to 0, which makes the start fail.
  port_ = static_cast<quint16>(server_->readLine().trimmed().toUInt());
  return port_ != 0;
}

void HttpsFixture::TrustCa() const {
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.addCaCertificates(QSslCertificate::fromPath(caPath()));
  QSslConfiguration::setDefaultConfiguration(tls);
}

QByteArray FirmwarePackage(const QByteArray& payload, bool signed_package) {
  // A payload of 1000 bytes gives 1016 bytes unsigned and 1272 signed.
  QByteArray package = payload + QCryptographicHash::hash(payload, QCryptographicHash::Md5);
  if (signed_package) package += QByteArray(256, 's');
  return package;
}

bool RunEventsUntil(const std::function<bool()>& done, int timeout_ms, int slice_ms) {
  QDeadlineTimer deadline(timeout_ms);
  // The condition is tested before the deadline, so one met during the last slice still counts.
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, slice_ms);
  }
  return true;
}
