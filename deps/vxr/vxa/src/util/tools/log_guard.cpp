/*
 * Keeps a pointer to a status and reads it only on destruction, so the status must outlive the
 * guard.
 */
#include "util/tools/log_guard.h"

#include "util/vxa_log.h"

namespace vxa {
namespace log_util {

LogGuard::LogGuard(std::string&& scope_name, int* code)
    : code_(code), scope_name_(std::move(scope_name)) {}

LogGuard::~LogGuard() {
  if (code_ != nullptr && *code_ != 0) {
    VXA_LOGE("%s, err_str:%s, err_code: %d", scope_name_.c_str(), StrErrorCode(*code_), *code_);
  }
}

}  // namespace log_util
}  // namespace vxa
