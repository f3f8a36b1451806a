/*
 * Filters finished log lines by level, writes them to the console and copies them to an optional
 * file. Configuration holds the threshold and LLog owns the file; both are created on first use.
 * One mutex covers console and file output, so lines from several threads do not mix.
 */
#include "llog/llog.h"

#include <cstdio>

namespace crv {

bool log_to_stderr = false;
bool warn_error_to_stderr = true;

Configuration& Configuration::GetInstance() {
  static Configuration instance;
  return instance;
}

bool Configuration::Configure(int kind, const std::string& value) {
  switch (kind) {
    case 0:
      // Text that matches no name leaves the threshold as it was.
      if (value == "VERBOSE")
        threshold_ = kVerbose;
      else if (value == "INFO")
        threshold_ = kInfo;
      else if (value == "WARNING")
        threshold_ = kWarning;
      else if (value == "ERROR")
        threshold_ = kError;
      return true;
    case 1:
#ifdef CRV_LLOG_DAILY_FILE
      return LLog::Instance().DupLogToFile(value);
#else
      return LLog::Instance().DupLogToFile(value, true);
#endif
    default:
      return false;
  }
}

LLog& LLog::Instance() {
  static LLog instance;
  return instance;
}

LLog::~LLog() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_ != nullptr) {
    fclose(file_);
    file_ = nullptr;
  }
}

LLog& LLog::operator<<(const LLogMessage& message) {
  const int level = message.level();
  if (level < Configuration::GetInstance().threshold()) return *this;
  // The text is built before locking, to hold the mutex only while writing.
  const std::string text = message.str();

  std::lock_guard<std::mutex> lock(mutex_);
  const bool to_stdout = !log_to_stderr && (level <= kInfo || !warn_error_to_stderr);
  FILE* console = to_stdout ? stdout : stderr;
  fwrite(text.data(), 1, text.size(), console);
  if (to_stdout) fflush(stdout);
  if (file_ != nullptr) {
    fwrite(text.data(), 1, text.size(), file_);
    // A failed check aborts right after this call, and abort need not flush buffered streams.
    fflush(file_);
  }
  return *this;
}

// The caller must hold mutex_. A failed open leaves file_ null, so logging continues on the
// console alone. The failure is reported with fputs because going through operator<< would lock
// the same mutex again.
bool LLog::OpenLocked(const std::string& path, const char* mode) {
  if (file_ != nullptr) {
    fclose(file_);
    file_ = nullptr;
  }
  file_ = fopen(path.c_str(), mode);
  if (file_ == nullptr) {
    fputs(" open log file err........\n", stderr);
    fflush(stderr);
    return true;
  }
  return false;
}

bool LLog::DupLogToFile(const std::string& path, bool append) {
  std::lock_guard<std::mutex> lock(mutex_);
  return OpenLocked(path, append ? "a+" : "w+");
}

bool LLog::DupLogToFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  return OpenLocked(path, "a+");
}

}  // namespace crv
