/*
 * Looks up a function by name in a shader library and wraps the native object found.
 */
#include "metal/metal_function.h"

#include "metal/metal_library.h"
#include "mtl/metal.h"

namespace vxc {

aError MetalFunction::Create(const std::shared_ptr<MetalLibrary>& library, const char* name) {
  if (metal_id_ != nullptr) return aError(kMetalError, "Duplicate create MetalFunction.", "vxc");
  mtl::Library* native = library ? mtl::As<mtl::Library>(library->metal_id_) : nullptr;
  // An empty library, a null name and an unknown name all end in the same error below.
  mtl::Function* function = native != nullptr && name != nullptr ? native->newFunctionWithName(name) : nullptr;
  if (function == nullptr) return aError(kMetalError, "Create MetalFunction failed.", "vxc");
  metal_id_ = mtl::Handle(function);
  device_ = library->device_;
  return MetalOk();
}

}  // namespace vxc
