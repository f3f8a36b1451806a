#pragma once

// The exported renderer calls run their work through RenderGuarded, so that
// an exception of the image library, of an allocation or of a payload cast
// becomes an error result and never reaches the caller.

#include <new>
#include <typeinfo>

#include <opencv2/core.hpp>

#include "Utils/aError.h"
#include "llog/llog_message.h"

namespace vxc {

template <typename Body>
aError RenderGuarded(const char* function, Body&& body) {
  try {
    return body();
  } catch (const std::bad_cast& e) {
    LLOGE << "vxc: " << function << ": a buffer does not hold what its kind says (" << e.what() << ")";
    return aError(kInvalidParam, "buffer payload does not match its kind", "vxc");
  } catch (const cv::Exception& e) {
    LLOGE << "vxc: " << function << ": " << e.what();
    return aError(kOpencvError, e.err, "vxc");
  } catch (const std::bad_alloc&) {
    LLOGE << "vxc: " << function << ": out of memory";
    return aError(kException, "out of memory", "vxc");
  } catch (const std::exception& e) {
    LLOGE << "vxc: " << function << ": " << e.what();
    return aError(kException, e.what(), "vxc");
  }
}

}  // namespace vxc
