#pragma once

#include <cstdint>
#include <sstream>
#include <string>

namespace crv {

enum LogLevel : int { kVerbose = 0, kInfo = 1, kWarning = 2, kError = 3 };

// One log statement: the head is written when it starts, insertions append,
// and the finished line goes to the process-wide sink when it ends. A
// failed-check statement aborts the process after its line is written.
class LLogMessage {
 public:
  LLogMessage(const std::string& file, const std::string& function, int line, int level);
  LLogMessage(const std::string& condition, const std::string& file, const std::string& function,
              int line);
  ~LLogMessage();

  LLogMessage(const LLogMessage&) = delete;
  LLogMessage& operator=(const LLogMessage&) = delete;

  template <typename T>
  LLogMessage& operator<<(const T& value) {
    stream_ << value;
    return *this;
  }
  LLogMessage& operator<<(const char* value);
  LLogMessage& operator<<(char* value) { return *this << static_cast<const char*>(value); }
  LLogMessage& operator<<(const std::string& value);

  std::string GetHead(const std::string& file, int line) const;
  std::string ParseFileName(const std::string& path) const;

  int level() const { return level_; }
  bool fatal() const { return fatal_; }
  std::string str() const { return stream_.str(); }

 private:
  std::ostringstream stream_;
  bool fatal_ = false;
  int level_ = kInfo;
};

uint64_t GetTid();
unsigned long GetPid();
std::string GetTimeStr();

// Base name of a compile-time path, computed where the statement is written.
constexpr const char* LLogBaseName(const char* path) {
  const char* base = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/') base = p + 1;
  }
  return base;
}

}  // namespace crv

#define LLOG(level) ::crv::LLogMessage(::crv::LLogBaseName(__FILE__), __func__, __LINE__, (level))
#define LLOGV LLOG(::crv::kVerbose)
#define LLOGI LLOG(::crv::kInfo)
#define LLOGW LLOG(::crv::kWarning)
#define LLOGE LLOG(::crv::kError)

// Logs "[Check failed (cond) file:line]" plus any inserted text, then aborts.
// The statement is only built when the condition is false.
#define LCHECK(cond)                                                                        \
  if (cond) {                                                                               \
  } else                                                                                    \
    ::crv::LLogMessage(#cond, ::crv::LLogBaseName(__FILE__), __func__, __LINE__)
