#pragma once

#include <cstdint>
#include <memory>

#include "llog/llog_message.h"

namespace vxa {

// Vision log level: each value lets through its own severity and every
// lower-numbered one.
enum VxaLogLevel : int32_t {
  kVxaLogNone = 0,
  kVxaLogError = 1,
  kVxaLogWarning = 2,
  kVxaLogInfo = 3,
  kVxaLogDebug = 4,
  kVxaLogVerbose = 5,
};

extern int32_t g_log_level;

void SetLogLevel(VxaLogLevel level);
int32_t& GetLogLevel();

// printf-style formatting into a fresh 1000-byte array (at most 999 characters).
std::shared_ptr<char> AnalyzeLogFunc(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Name of a vision error code; never null.
const char* StrErrorCode(int code);

namespace log_internal {
// Streams the formatted text, or "null" when there is none.
inline void Emit(const char* file, const char* function, int line, int process_level,
                 const std::shared_ptr<char>& text) {
  crv::LLogMessage message(file, function, line, process_level);
  if (text) {
    message << text.get();
  } else {
    message << "null";
  }
}
}  // namespace log_internal

}  // namespace vxa

// The statement below the level costs one comparison: nothing is formatted.
#define VXA_LOG_AT(min_level, process_level, ...)                                            \
  do {                                                                                       \
    if (::vxa::g_log_level >= (min_level)) {                                                 \
      ::vxa::log_internal::Emit(::crv::LLogBaseName(__FILE__), __func__, __LINE__,           \
                                (process_level), ::vxa::AnalyzeLogFunc(__VA_ARGS__));        \
    }                                                                                        \
  } while (0)

// As VXA_LOG_AT, under a fixed line number: for records whose origin line
// is part of what they say (kept as it always was, wherever the call sits).
#define VXA_LOG_AT_LINE(line, min_level, process_level, ...)                                 \
  do {                                                                                       \
    if (::vxa::g_log_level >= (min_level)) {                                                 \
      ::vxa::log_internal::Emit(::crv::LLogBaseName(__FILE__), __func__, (line),             \
                                (process_level), ::vxa::AnalyzeLogFunc(__VA_ARGS__));        \
    }                                                                                        \
  } while (0)

#define VXA_LOGE(...) VXA_LOG_AT(1, ::crv::kError, __VA_ARGS__)
#define VXA_LOGW(...) VXA_LOG_AT(2, ::crv::kWarning, __VA_ARGS__)
#define VXA_LOGI(...) VXA_LOG_AT(3, ::crv::kInfo, __VA_ARGS__)
#define VXA_LOGD(...) VXA_LOG_AT(4, ::crv::kInfo, __VA_ARGS__)
#define VXA_LOGV(...) VXA_LOG_AT(5, ::crv::kVerbose, __VA_ARGS__)
// Always written, whatever the vision level.
#define VXA_LOG_ALWAYS(...)                                                                   \
  ::vxa::log_internal::Emit(::crv::LLogBaseName(__FILE__), __func__, __LINE__, ::crv::kVerbose, \
                            ::vxa::AnalyzeLogFunc(__VA_ARGS__))
