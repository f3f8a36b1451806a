/*
 * Forwards both probes to MetalContext and MetalDevice, so callers of the header need not include
 * the GPU layer's own headers.
 */
#include "hpc/common/metal_context_probe.h"

#include "metal/metal_context.h"
#include "metal/metal_device.h"

namespace vxc {
namespace metal_feature {

bool DefaultMetalContextExists() { return MetalContext::GetDefaultContext() != nullptr; }

void DefaultMetalMaxTextureSize2D(int& width, int& height) {
  MetalDevice::MaxTextureSize2D(width, height);
}

}  // namespace metal_feature
}  // namespace vxc
