/*
 * Declares the command queue wrapper, which Create fills once per object.
 */
#pragma once

#include <memory>

#include "metal/metal_resources.h"

namespace vxc {

class MetalCommandQueue : public MetalResourceOnDevice {
 public:
  aError Create(const std::shared_ptr<MetalDevice>& device);
};

}  // namespace vxc
