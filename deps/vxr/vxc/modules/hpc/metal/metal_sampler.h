#pragma once

#include <memory>

#include "metal/metal_resources.h"

namespace vxc {

// 1 linear, any other value nearest; -1 as magnification filter means "as
// the minification filter".
enum MetalSamplerFilter : int { kSamplerNearest = 0, kSamplerLinear = 1, kSamplerSameAsMin = -1 };
// 3 mirror repeat, 4 clamp to zero, any other value clamp to edge.
enum MetalSamplerAddressMode : int { kAddressClampToEdge = 0, kAddressMirrorRepeat = 3, kAddressClampToZero = 4 };

int GetSamplerFilter(MetalSamplerFilter filter);
int GetSamplerAddressMode(MetalSamplerAddressMode mode);

class MetalSampler : public MetalResourceOnDevice {
 public:
  aError Create(const std::shared_ptr<MetalDevice>& device, MetalSamplerAddressMode address_mode,
                MetalSamplerFilter min_filter, MetalSamplerFilter mag_filter, bool normalized);
};

}  // namespace vxc
