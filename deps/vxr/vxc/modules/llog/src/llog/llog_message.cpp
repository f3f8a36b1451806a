/*
 * Builds one log line in a string stream and hands it to the process-wide sink on destruction. The
 * constructor writes the head, so the time shown is that of the statement's start; insertions
 * append to it.
 */
#include "llog/llog_message.h"

#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "llog/llog.h"
#include "llog/string_printf.h"

namespace crv {

namespace {
const char* const kLevelLetters[4] = {"V", "I", "W", "E"};

const char* LevelLetter(int level) {
  // LLOG takes any integer as level, so the table index is checked first.
  if (level < 0 || level > 3) return "?";
  return kLevelLetters[level];
}
}  // namespace

uint64_t GetTid() { return static_cast<uint64_t>(syscall(SYS_gettid)); }

unsigned long GetPid() { return static_cast<unsigned long>(getpid()); }

std::string GetTimeStr() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  const long long micros = static_cast<long long>(tv.tv_sec) * 1000000LL + tv.tv_usec;
  // Whole seconds drop out of the remainder: 45678 microseconds give 45, printed as .045.
  const int millis = static_cast<int>((micros / 1000) % 1000);
  time_t secs = tv.tv_sec;
  struct tm local;
  // The reentrant call fills a local struct, as several threads may log at once.
  localtime_r(&secs, &local);
  char calendar[32];
  strftime(calendar, sizeof(calendar), "%m-%d %T", &local);
  return StringPrintf("[%s.%03d]", calendar, millis);
}

LLogMessage::LLogMessage(const std::string& file, const std::string& /*function*/, int line,
                         int level)
    : fatal_(false), level_(level) {
  stream_ << GetHead(file, line);
}

LLogMessage::LLogMessage(const std::string& condition, const std::string& file,
                         const std::string& /*function*/, int line)
    : fatal_(true), level_(kError) {
  stream_ << GetHead(file, line) << "[" << "Check failed (" << condition << ") "
          << ParseFileName(file) << ":" << line << "]";
}

// The newline comes first because the sink writes the text as it is, and the abort comes last so
// that the line gets out.
LLogMessage::~LLogMessage() {
  stream_ << "\n";
  LLog::Instance() << *this;
  if (fatal_) abort();
}

LLogMessage& LLogMessage::operator<<(const char* value) {
  // Streaming a null character pointer is undefined behaviour, so the word is written instead.
  if (value == nullptr)
    stream_ << "null";
  else
    stream_ << value;
  return *this;
}

LLogMessage& LLogMessage::operator<<(const std::string& value) {
  stream_.write(value.data(), static_cast<std::streamsize>(value.size()));
  return *this;
}

std::string LLogMessage::GetHead(const std::string& file, int line) const {
  const std::string position = StringPrintf("%s:%04d", ParseFileName(file).c_str(), line);
  // LogCapture::ContainsAt finds the level letter by the single spaces around it, so this spacing
  // must stay.
  return StringPrintf("%s  %lu %lu %s %s:  ", GetTimeStr().c_str(), GetPid(),
                      static_cast<unsigned long>(GetTid()), LevelLetter(level_),
                      position.c_str());
}

std::string LLogMessage::ParseFileName(const std::string& path) const {
  // The logging macros already pass a base name, which comes back unchanged; a full path such as
  // a/b.cpp gives b.cpp.
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return path;
  return path.substr(slash + 1);
}

}  // namespace crv
