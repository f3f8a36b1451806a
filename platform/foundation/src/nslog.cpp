/*
 * Sends a printf-style message to syslog at notice level, ignoring a null format.
 */
#include "foundation/nslog.h"

#include <syslog.h>

#include <cstdarg>

namespace foundation {

void NSLog(const char* format, ...) {
  if (format == nullptr) return;
  va_list args;
  va_start(args, format);
  ::vsyslog(LOG_NOTICE, format, args);
  va_end(args);
}

}  // namespace foundation
