#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "Utils/camfx_api.h"

namespace vxc {

// Result codes of the imaging library. The values are sparse on purpose:
// each family of back ends owns its own block.
enum errCode : int32_t {
  kOk = 0,
  kNotImplement = -2,
  kUnsupport = -3,
  kException = -4,
  kCanceled = -5,
  kInvalidParam = -10,
  kUninited = -11,
  kEagain = -20,
  kEof = -21,
  kMetalError = -30,
  kOpencl2Error = -40,
  kOpenglError = -50,
  kVulkanError = -60,
  kOpencvError = -80,
};

// The fixed text of a code, with its trailing blank ("unknown " for a code
// without a text of its own).
CAMFX_API const char* ErrCodeText(errCode code);

// The value every imaging operation returns instead of throwing; libcamfx
// exports it with the operations that take or return it.
class CAMFX_API aError {
 public:
  aError() = default;
  aError(errCode code, const std::string& message, const std::string& module);

  // "<code>:<code text><message>", e.g. "-10:invalid param src.channels() != 1".
  std::string toString() const;

  errCode code_ = static_cast<errCode>(-1);
  std::string message_;
  std::string module_ = "vxc";
};

CAMFX_API std::ostream& operator<<(std::ostream& os, aError error);

}  // namespace vxc
