/*
 * Runs the two child processes the tests need, a private dbus-daemon and a Python portal script on
 * it, and swaps environment variables for a scope. The bus comes first, because the address it
 * prints is handed to the portal process. Both starts block until the child has printed a line or
 * a deadline passes. Both stops ask with terminate, wait up to ten seconds, then kill.
 */
#include "fake_portal_session.h"

#include <sys/stat.h>

#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QThread>

namespace fake_portal {

QString PrivateBus::Start(const QString& folder) {
  QDir().mkpath(folder);
  ::chmod(QFile::encodeName(folder).constData(), 0700);
  const QString config = folder + "/bus.conf";
  QFile file(config);
  if (!file.open(QIODevice::WriteOnly)) return QString();
  // The policy lets a client own any name, which the portal script needs to claim its own. With
  // folder "/x/runtime" the daemon listens on unix:path=/x/runtime/bus.
  file.write(QString("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                     " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                     "<busconfig><type>session</type><listen>unix:path=%1/bus</listen>"
                     "<auth>EXTERNAL</auth>"
                     "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                     "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                 .arg(folder)
                 .toUtf8());
  file.close();
  daemon_ = std::make_unique<QProcess>();
  daemon_->start("dbus-daemon", {"--nofork", "--print-address", "--config-file=" + config});
  if (!daemon_->waitForStarted(10000)) return QString();
  QDeadlineTimer deadline(30000);
  while (!daemon_->canReadLine() && !deadline.hasExpired()) daemon_->waitForReadyRead(100);
  // When no line came in time this reads nothing, so the address is empty, which callers take as
  // failure.
  address_ = QString::fromUtf8(daemon_->readLine()).trimmed();
  return address_;
}

void PrivateBus::Stop() {
  if (!daemon_) return;
  daemon_->terminate();
  if (!daemon_->waitForFinished(10000)) {
    daemon_->kill();
    daemon_->waitForFinished(10000);
  }
  daemon_.reset();
}

bool Portal::Start(const QString& address, const QString& mode, const QString& source_png, const QString& out_dir,
                   const QString& uri) {
  Stop();
  // Cleared after Stop, which itself still collects the old process's last lines.
  lines_.clear();
  process_ = std::make_unique<QProcess>();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DBUS_SESSION_BUS_ADDRESS", address);
  process_->setProcessEnvironment(env);
  process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_->start("/usr/bin/python3", {FAKE_PORTAL_SCRIPT, mode, source_png, out_dir, uri});
  if (!process_->waitForStarted(10000)) return false;
  QDeadlineTimer deadline(60000);
  while (!deadline.hasExpired() && process_->state() == QProcess::Running) {
    // The first line decides: "ready" is success, anything else failure. It is consumed here and
    // so never appears in Lines().
    if (process_->canReadLine()) return process_->readLine().trimmed() == "ready";
    process_->waitForReadyRead(100);
  }
  return false;
}

void Portal::Stop() {
  if (!process_) return;
  // Unread output would be lost with the process object, so it is gathered first.
  Lines();
  process_->terminate();
  if (!process_->waitForFinished(10000)) {
    process_->kill();
    process_->waitForFinished(10000);
  }
  process_.reset();
}

QStringList Portal::Lines() {
  if (process_) {
    process_->waitForReadyRead(50);
    while (process_->canReadLine()) lines_ << QString::fromUtf8(process_->readLine()).trimmed();
  }
  return lines_;
}

ScopedEnv::ScopedEnv(const char* name, const QByteArray& value)
    : name_(name), old_(qgetenv(name)), had_(qEnvironmentVariableIsSet(name)) {
  // A null value unsets the variable, while an empty but non-null one sets it to empty. The name's
  // pointer is kept, not copied, so it must outlive the object.
  if (value.isNull()) {
    qunsetenv(name);
  } else {
    qputenv(name, value);
  }
}

ScopedEnv::~ScopedEnv() {
  if (had_) {
    qputenv(name_, old_);
  } else {
    qunsetenv(name_);
  }
}

}  // namespace fake_portal
