/*
 * Formats printf-style messages and writes each as one line to a file descriptor. One macro stamps
 * out the letter methods: each formats the caller's text into a stack buffer and hands it to
 * `output`, which adds the head and makes a single `write` call. Lines go to descriptor 1 until
 * `setup` has opened a file.
 */
#include "llog/stlog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "llog/llog.h"

namespace crv {

STLog Log;

namespace {
constexpr size_t kStLogBufferSize = 1024;
}

void STLog::setup(const char* path) {
  if (inited_) {
    fputs("log instance have inited\n", stderr);
    return;
  }
  // A failed open leaves `fd_` and `inited_` as they were, so `setup` may be tried again. With
  // O_APPEND two loggers on one file add lines instead of overwriting each other's.
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_DSYNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    fprintf(stderr, "STLog::setup(file=%s) failed: %s\n", path, strerror(errno));
    return;
  }
  fd_ = fd;
  inited_ = true;
}

#define CRV_STLOG_LEVEL(name, letter)                 \
  void STLog::name(const char* tag, const char* format, ...) { \
    char text[kStLogBufferSize] = {0};                \
    va_list ap;                                       \
    va_start(ap, format);                             \
    vsnprintf(text, sizeof(text), format, ap);        \
    va_end(ap);                                       \
    output(tag == nullptr ? "crv" : tag, letter, text); \
  }

CRV_STLOG_LEVEL(v, "V")
CRV_STLOG_LEVEL(d, "D")
CRV_STLOG_LEVEL(i, "I")
CRV_STLOG_LEVEL(w, "W")
CRV_STLOG_LEVEL(e, "E")
#undef CRV_STLOG_LEVEL

void STLog::output(const char* tag, const char* letter, char* text) {
  char line[kStLogBufferSize] = {0};
  snprintf(line, sizeof(line), "%s  %lu %lu %s %s:  %s\n", GetTimeStr().c_str(), GetPid(),
           static_cast<unsigned long>(GetTid()), letter, tag, text);
  const size_t length = strnlen(line, sizeof(line) - 1);
  int fd = fd_;
  // Applies to descriptor 1 alone; a log file keeps its warnings and errors.
  if (fd == 1 && warn_error_to_stderr && (letter[0] == 'E' || letter[0] == 'W')) fd = 2;
  const ssize_t written = write(fd, line, length);
  if (written < static_cast<ssize_t>(length)) {
    fprintf(stderr, "log write not complete, %d/%d(%s)\n", static_cast<int>(written),
            static_cast<int>(length), strerror(errno));
  }
}

}  // namespace crv
