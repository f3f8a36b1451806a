/*
 * Builds shader libraries, either by compiling source text or by loading a file, and passes the
 * native error text on in the returned error.
 */
#include "metal/metal_library.h"

#include "metal/metal_device.h"
#include "mtl/metal.h"

namespace vxc {

// Needs a non-empty device pointer. A failed call leaves metal_id_ null, and MetalFunction::Create
// then reports a failure of its own for such a library.
aError MetalLibrary::Create(const std::shared_ptr<MetalDevice>& device, const char* source) {
  if (metal_id_ != nullptr) return aError(kMetalError, "Duplicate create MetalLibrary.", "vxc");
  std::string error;
  mtl::Library* library = mtl::As<mtl::Device>(device->metal_id_)
                              ->newLibraryWithSource(source != nullptr ? source : "", &error);
  if (library == nullptr) return aError(kMetalError, "Create MetalLibrary failed: " + error, "vxc");
  metal_id_ = mtl::Handle(library);
  device_ = device;
  return MetalOk();
}

aError MetalLibrary::CreateWithMetallib(const std::shared_ptr<MetalDevice>& device, const char* path) {
  if (metal_id_ != nullptr) return aError(kMetalError, "Duplicate create MetalLibrary.", "vxc");
  std::string error;
  mtl::Library* library =
      mtl::As<mtl::Device>(device->metal_id_)->newLibraryWithFile(path != nullptr ? path : "", &error);
  if (library == nullptr) return aError(kMetalError, "Create MetalLibrary failed: " + error, "vxc");
  metal_id_ = mtl::Handle(library);
  device_ = device;
  return MetalOk();
}

}  // namespace vxc
