#include "system_log.h"

#include <syslog.h>

extern "C" {

// The texts are data, never a format: a "%n" in them is written as it is.
void apple_log(const char* text) { ::syslog(LOG_NOTICE, "%s", text != nullptr ? text : ""); }

void apple_log_with_level(const char* level, const char* text) {
  ::syslog(LOG_NOTICE, "%s %s", level != nullptr ? level : "", text != nullptr ? text : "");
}

}  // extern "C"
