/*
 * Declares the wrapper of one named shader function taken from a library.
 */
#pragma once

#include <memory>

#include "metal/metal_resources.h"

namespace vxc {

class MetalLibrary;

class MetalFunction : public MetalResourceOnDevice {
 public:
  aError Create(const std::shared_ptr<MetalLibrary>& library, const char* name);
};

}  // namespace vxc
