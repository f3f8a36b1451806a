#pragma once

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QString>

#include "app_monitor/crash_monitor/crashpad_wrapper.h"

namespace crash_test {

// For tests: a plain file where the crash database folder goes, so that a
// crash monitor set up meanwhile starts no handler. Removed again at the end
// of the scope.
class CrashDatabaseBlocker {
 public:
  CrashDatabaseBlocker() : path_(atelier::CrashpadWrapper::DatabasePath()) {
    QDir(path_).removeRecursively();
    QDir().mkpath(QFileInfo(path_).absolutePath());
    QFile file(path_);
    blocked_ = file.open(QIODevice::WriteOnly);
  }
  ~CrashDatabaseBlocker() { QFile::remove(path_); }
  CrashDatabaseBlocker(const CrashDatabaseBlocker&) = delete;
  CrashDatabaseBlocker& operator=(const CrashDatabaseBlocker&) = delete;

  bool blocked() const { return blocked_; }

 private:
  QString path_;
  bool blocked_ = false;
};

}  // namespace crash_test
