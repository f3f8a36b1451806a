// The extension's system-log functions for C callers: one line each, the
// texts written as they are (never read as a format), the level first.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

#include "system_log.h"

namespace {

// What the two functions write while the system log copies every line to
// standard error.
std::string SlWrittenToStandardError(void (*write_lines)()) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const int saved = ::dup(2);
  ::dup2(fds[1], 2);
  ::openlog("ext-log-test", LOG_PERROR, LOG_USER);
  write_lines();
  ::closelog();
  ::dup2(saved, 2);
  ::close(saved);
  ::close(fds[1]);
  std::string out;
  char chunk[256];
  for (ssize_t n; (n = ::read(fds[0], chunk, sizeof(chunk))) > 0;) out.append(chunk, size_t(n));
  ::close(fds[0]);
  return out;
}

TEST(ExtensionSystemLog, EachCallWritesOneLineWithTheLevelFirst) {
  const std::string out = SlWrittenToStandardError([] {
    apple_log("camera bound: 100%s done");
    apple_log_with_level("error", "stream stopped");
    apple_log_with_level("info", "");
  });
  EXPECT_EQ(out,
            "ext-log-test: camera bound: 100%s done\n"
            "ext-log-test: error stream stopped\n"
            "ext-log-test: info \n");
}

}  // namespace
