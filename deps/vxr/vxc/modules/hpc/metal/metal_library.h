/*
 * Declares a shader library that comes from either source text or a file, filled once.
 */
#pragma once

#include <memory>

#include "metal/metal_resources.h"

namespace vxc {

class MetalLibrary : public MetalResourceOnDevice {
 public:
  aError Create(const std::shared_ptr<MetalDevice>& device, const char* source);
  aError CreateWithMetallib(const std::shared_ptr<MetalDevice>& device, const char* path);
};

}  // namespace vxc
