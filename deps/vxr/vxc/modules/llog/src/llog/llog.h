#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "llog/llog_message.h"

namespace crv {

// Process-wide switches; the system leaves them at their defaults.
extern bool log_to_stderr;         // false: only warnings and errors go to stderr
extern bool warn_error_to_stderr;  // true

class Configuration {
 public:
  static Configuration& GetInstance();
  // kind 0: threshold from "VERBOSE", "INFO", "WARNING" or "ERROR" (exact text).
  // kind 1: duplicate log file at `value`; returns true when it could not be opened.
  bool Configure(int kind, const std::string& value);

  int threshold() const { return threshold_; }

 private:
  Configuration() = default;
  int threshold_ = 0;
};

class LLog {
 public:
  static LLog& Instance();

  LLog& operator<<(const LLogMessage& message);

  // Opens the duplicate file ("a+" when append, else "w+"), replacing one
  // already open. Returns true when the file could not be opened.
  bool DupLogToFile(const std::string& path, bool append);
  // The camera extension's daily switch: closes the open file, opens `path` in "a+".
  bool DupLogToFile(const std::string& path);

  ~LLog();

 private:
  LLog() = default;
  bool OpenLocked(const std::string& path, const char* mode);

  FILE* file_ = nullptr;
  std::mutex mutex_;
};

}  // namespace crv
