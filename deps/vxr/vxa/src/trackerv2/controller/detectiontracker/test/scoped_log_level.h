#pragma once

// The vision library's log level for as long as a test (or its fixture)
// holds the object, the level before it restored afterwards.

#include "util/vxa_log.h"

namespace trktest {

class ScopedLogLevel {
 public:
  explicit ScopedLogLevel(vxa::VxaLogLevel level) : before_(vxa::GetLogLevel()) { vxa::SetLogLevel(level); }
  ~ScopedLogLevel() { vxa::SetLogLevel(static_cast<vxa::VxaLogLevel>(before_)); }
  ScopedLogLevel(const ScopedLogLevel&) = delete;
  ScopedLogLevel& operator=(const ScopedLogLevel&) = delete;

 private:
  int32_t before_;
};

}  // namespace trktest
