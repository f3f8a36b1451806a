#pragma once

// How the Metal exposure back end reports a failure: a failed check is
// logged at error level, where it was detected, with the operation's name,
// and returned with the check as its message; a failed callee is logged and
// returned unchanged.

#include <string>

#include "Utils/aError.h"
#include "llog/llog.h"

namespace vxc {

inline aError AeMetalFailAt(const char* file, int line, const char* function, errCode code, const std::string& check) {
  ::crv::LLogMessage(file, function, line, ::crv::kError) << "vxc: " << function << ": " << check;
  return aError(code, check, "vxc");
}

}  // namespace vxc

#define AE_METAL_FAIL(function, code, check) \
  ::vxc::AeMetalFailAt(::crv::LLogBaseName(__FILE__), __LINE__, (function), (code), (check))

#define AE_METAL_TRY(expr)                 \
  do {                                     \
    const ::vxc::aError ae_err = (expr);   \
    if (ae_err.code_ != ::vxc::kOk) {      \
      LLOGE << "vxc: " << ae_err;          \
      return ae_err;                       \
    }                                      \
  } while (0)
