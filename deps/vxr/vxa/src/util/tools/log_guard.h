#pragma once

#include <string>

namespace vxa {
namespace log_util {

// Logs one error line when the watched status is non-zero as the scope ends.
class LogGuard {
 public:
  LogGuard(std::string&& scope_name, int* code);
  ~LogGuard();

  LogGuard(const LogGuard&) = delete;
  LogGuard& operator=(const LogGuard&) = delete;

 private:
  int* code_;
  std::string scope_name_;
};

}  // namespace log_util
}  // namespace vxa
