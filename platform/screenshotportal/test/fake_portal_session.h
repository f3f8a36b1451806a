#pragma once

// A private session bus (dbus-daemon in a 0700 folder of the test's own,
// with no service activation) and a stand-in desktop portal on it
// (fake_portal.py), each started and stopped by the test.

#include <QtCore/QProcess>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>

namespace fake_portal {

class PrivateBus {
 public:
  ~PrivateBus() { Stop(); }
  // Starts the daemon with its socket in `folder`; the address, or empty.
  QString Start(const QString& folder);
  void Stop();
  QString address() const { return address_; }

 private:
  std::unique_ptr<QProcess> daemon_;
  QString address_;
};

class Portal {
 public:
  ~Portal() { Stop(); }
  // Starts the stand-in with `mode` (see fake_portal.py) on the bus at
  // `address`; true once it owns the portal's name.
  bool Start(const QString& address, const QString& mode, const QString& source_png = QString(),
             const QString& out_dir = QString(), const QString& uri = QString());
  void Stop();
  // What it reported so far, one line per call or Close.
  QStringList Lines();

 private:
  std::unique_ptr<QProcess> process_;
  QStringList lines_;
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const QByteArray& value);
  ~ScopedEnv();

 private:
  const char* name_;
  QByteArray old_;
  bool had_;
};

}  // namespace fake_portal
