/*
 * Builds the printable form of an error from its number, the fixed text of its code and its
 * message. Streaming an error writes that same string.
 */
#include "Utils/aError.h"

#include <ostream>
#include <utility>

namespace vxc {

const char* ErrCodeText(errCode code) {
  switch (code) {
    case kOk: return "ok ";
    case kNotImplement: return "not implement ";
    case kUnsupport: return "unspport ";
    case kException: return "exception ";
    case kCanceled: return "canceled ";
    case kInvalidParam: return "invalid param ";
    case kUninited: return "uninited ";
    case kEagain: return "eagain ";
    case kEof: return "eof ";
    case kMetalError: return "metal error ";
    case kOpencl2Error: return "opencl2 error ";
    case kOpenglError: return "opengl error ";
    case kVulkanError: return "vulkan error ";
    case kOpencvError: return "opencv error ";
  }
  // Values that are not enumerators end here too, such as the -1 of a default-constructed error.
  return "unknown ";
}

aError::aError(errCode code, const std::string& message, const std::string& module)
    : code_(code), message_(message), module_(module) {}

std::string aError::toString() const {
  std::string text = std::to_string(static_cast<int32_t>(code_));
  text += ':';
  text += ErrCodeText(code_);
  // No separator is needed because the code text ends in a blank; with an empty message that blank
  // stays, as in "0:ok ".
  text += message_;
  return text;
}

std::ostream& operator<<(std::ostream& os, aError error) { return os << error.toString(); }

}  // namespace vxc
