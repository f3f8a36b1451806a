#pragma once

// The process's local time zone set to "XST-05:30" (five and a half hours
// east of UTC, far enough that local and universal times tell apart) for the
// life of the object, then put back as it was.

#include <QByteArray>
#include <QtGlobal>

#include <ctime>

class FarLocalZone {
 public:
  FarLocalZone() : old_(qgetenv("TZ")), had_(qEnvironmentVariableIsSet("TZ")) {
    qputenv("TZ", "XST-05:30");
    tzset();
  }
  ~FarLocalZone() {
    if (had_) qputenv("TZ", old_); else qunsetenv("TZ");
    tzset();
  }
  FarLocalZone(const FarLocalZone&) = delete;
  FarLocalZone& operator=(const FarLocalZone&) = delete;

  static constexpr int kOffsetSeconds = 19800;

 private:
  QByteArray old_;
  bool had_;
};
