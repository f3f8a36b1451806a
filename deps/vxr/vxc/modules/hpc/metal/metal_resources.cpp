/*
 * Releases native references when wrappers die and builds the error values the GPU wrappers
 * return.
 */
#include "metal/metal_resources.h"

#include "llog/llog.h"
#include "mtl/object.h"

namespace vxc {

MetalResource::~MetalResource() {
  if (metal_id_ != nullptr) {
    mtl::Release(metal_id_);
    metal_id_ = nullptr;
  }
}

// Runs before the base destructor, so the device share goes before the native object.
MetalResourceOnDevice::~MetalResourceOnDevice() { device_.reset(); }

aError MetalOk() { return aError(kOk, "", "vxc"); }

aError MetalCheckFailed(const char* operation, const std::string& condition, errCode code) {
  LLOGE << "vxc: " << operation << ": " << condition;
  return aError(code, condition, "vxc");
}

void LogMetalError(const aError& error) { LLOGE << "vxc: " << error; }

}  // namespace vxc
